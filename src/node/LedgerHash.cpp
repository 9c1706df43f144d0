#include "node/LedgerHash.hpp"

#include <array>
#include <bit>
#include <cstring>

#include "node/Errors.hpp"
#include "node/detail/WordBytes.hpp"

namespace node {

namespace {

constexpr std::size_t hashTextLength = 64;
constexpr std::size_t hashByteLength = 32;

// Eight characters of a hash text read as one word, the first in the lowest byte.
std::uint64_t eightCharacters(const char* text) {
  std::uint64_t word = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&word, text, 8);
  } else {
    for (int i = 0; i < 8; ++i) word |= std::uint64_t{static_cast<unsigned char>(text[i])} << (8 * i);
  }
  return word;
}

// Decodes eight hex digits of either case into four bytes (`out`); false when any of the eight
// characters is no hex digit. All eight are worked on at once, one per byte of a word.
bool decodeEight(const char* text, std::uint8_t* out) {
  using detail::eachByte;
  const std::uint64_t word = eightCharacters(text);
  constexpr std::uint64_t top = eachByte(0x80);
  const std::uint64_t digit = detail::bytesWithin(word, '0', '9');
  // Setting the 0x20 bit turns 'A'..'F' into 'a'..'f' and leaves no other byte in that range.
  const std::uint64_t letter = detail::bytesWithin(word | eachByte(0x20), 'a', 'f');
  if ((word & top) != 0 || (digit | letter) != top) return false;
  // A digit's value is its low four bits; a letter's, its low four bits and 9.
  const std::uint64_t values = (word & eachByte(0x0F)) + (letter >> 7) * 9;
  // Each pair of values (first in the lower byte) becomes one byte, first value high.
  std::uint64_t pairs = ((values & 0x00FF00FF00FF00FFULL) << 4) | ((values >> 8) & 0x00FF00FF00FF00FFULL);
  pairs = (pairs | (pairs >> 8)) & 0x0000FFFF0000FFFFULL;
  pairs = (pairs | (pairs >> 16)) & 0x00000000FFFFFFFFULL;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &pairs, 4);
  } else {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(pairs >> (8 * i));
  }
  return true;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

}  // namespace

LedgerHash LedgerHash::parse(std::string_view text) {
  // Every hash of a page goes through here: 64 digits are decoded in one pass, and only a text
  // that is not 64 digits takes the checks below to find its error.
  if (text.size() == hashTextLength) {
    LedgerHash hash;
    bool valid = true;
    for (std::size_t i = 0; i < hashTextLength / 8; ++i) valid &= decodeEight(text.data() + 8 * i, &hash.bytes_[4 * i]);
    if (valid) {
      hash.parsed_ = true;
      return hash;
    }
  }
  // Blanks (U+0020 SPACE) are skipped; any other non-hex character fails first, whatever the
  // length, and names the whole text as given.
  std::size_t digits = 0;
  for (char c : text) {
    if (c == ' ') {
      continue;
    }
    if (hexValue(c) < 0) {
      throw errors::nonHexCharacter(text);
    }
    ++digits;
  }
  // A hash is 32 bytes: the text must be 64 characters, all of them digits, so that a blank
  // never shortens the hash or shifts its digits by a nibble.
  if (text.size() != hashTextLength || digits != hashTextLength) {
    throw errors::invalidHashLength();
  }
  LedgerHash hash;
  hash.parsed_ = true;
  for (std::size_t i = 0; i < hashByteLength; ++i) {
    hash.bytes_[i] =
        static_cast<std::uint8_t>((hexValue(text[2 * i]) << 4) | hexValue(text[2 * i + 1]));
  }
  return hash;
}

std::string LedgerHash::text() const {
  constexpr std::string_view digits = "0123456789abcdef";
  std::string text;
  text.reserve(bytes().size() * 2);
  for (std::uint8_t byte : bytes()) {
    text += digits[byte >> 4];
    text += digits[byte & 0x0f];
  }
  return text;
}

}  // namespace node
