#include "node/LedgerHash.hpp"

#include "node/Errors.hpp"

namespace node {

namespace {

constexpr std::size_t hashTextLength = 64;
constexpr std::size_t hashByteLength = 32;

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
