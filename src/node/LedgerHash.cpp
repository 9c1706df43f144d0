#include "node/LedgerHash.hpp"

#include <array>

#include "node/Errors.hpp"

namespace node {

namespace {

constexpr std::size_t hashTextLength = 64;
constexpr std::size_t hashByteLength = 32;

// The value of each hex digit, by byte; 0xFF for every other byte.
constexpr std::array<std::uint8_t, 256> hexValues = [] {
  std::array<std::uint8_t, 256> table{};
  table.fill(0xFF);
  for (int c = '0'; c <= '9'; ++c) table[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) table[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) table[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'A' + 10);
  return table;
}();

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
    std::uint8_t invalid = 0;
    for (std::size_t i = 0; i < hashByteLength; ++i) {
      const std::uint8_t high = hexValues[static_cast<unsigned char>(text[2 * i])];
      const std::uint8_t low = hexValues[static_cast<unsigned char>(text[2 * i + 1])];
      invalid |= static_cast<std::uint8_t>(high | low);
      hash.bytes_[i] = static_cast<std::uint8_t>((high << 4) | (low & 0x0F));
    }
    // A digit's value is below 16; 0xFF marks any other byte.
    if (invalid < 16) {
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
