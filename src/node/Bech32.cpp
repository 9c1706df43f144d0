/*
 * Encodes and decodes bech32 texts, and regroups bit strings between group widths. Both text
 * directions run each 5-bit value through polymodStep, starting from the state that hrpPolymod
 * derives from the lower-cased human-readable part. The encoder appends six checksum groups taken
 * from the final state. The decoder accepts a text only when feeding it every data and checksum
 * group ends in state 1. regroupBits does not touch the checksum; it converts bytes to 5-bit
 * groups and back around the text functions.
 */
#include "node/Bech32.hpp"

#include <array>

#include "node/Errors.hpp"

namespace node {

namespace {

// BIP-173, "Bech32": the 32 data characters, by value.
constexpr std::string_view charset = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

constexpr std::int8_t noValue = -1;

// Indexed by ASCII code. Only the 32 charset characters map to their positions; every other entry,
// upper-case letters included, is noValue, which is why decoding lowers letters first.
constexpr std::array<std::int8_t, 128> charsetValues = [] {
  std::array<std::int8_t, 128> table{};
  table.fill(noValue);
  for (std::size_t i = 0; i < charset.size(); ++i) {
    table[static_cast<unsigned char>(charset[i])] = static_cast<std::int8_t>(i);
  }
  return table;
}();

constexpr std::size_t checksumLength = 6;

// BIP-173, "Checksum": the BCH code's polymod over GF(32).
std::uint32_t polymodStep(std::uint32_t chk, std::uint8_t value) {
  constexpr std::array<std::uint32_t, 5> generator = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa,
                                                      0x3d4233dd, 0x2a1462b3};
  // The state holds 30 bits. Its top 5 bits are shifted out, and each set bit folds one generator
  // constant back in; all five constants lie below 2^30.
  std::uint32_t top = chk >> 25;
  chk = ((chk & 0x1ffffff) << 5) ^ value;
  for (int i = 0; i < 5; ++i) {
    if ((top >> i) & 1) {
      chk ^= generator[static_cast<std::size_t>(i)];
    }
  }
  return chk;
}

// The polymod state after the expanded human-readable part (high bits, 0, low bits).
std::uint32_t hrpPolymod(std::string_view hrp) {
  // Feeds the high 3 bits of each character, then a 0, then the low 5 bits, starting from state 1.
  // For hrp "a" (0x61) the values fed are 3, 0, 1.
  std::uint32_t chk = 1;
  for (char c : hrp) {
    chk = polymodStep(chk, static_cast<std::uint8_t>(static_cast<unsigned char>(c) >> 5));
  }
  chk = polymodStep(chk, 0);
  for (char c : hrp) {
    chk = polymodStep(chk, static_cast<std::uint8_t>(static_cast<unsigned char>(c) & 0x1f));
  }
  return chk;
}

bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
char toLower(char c) { return isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

Bech32Data decodeBech32(std::string_view text, std::size_t maxLength) {
  if (text.size() > maxLength) {
    throw errors::bech32TooLong(text.size(), maxLength);
  }
  bool lower = false;
  bool upper = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x21 || byte > 0x7e) {
      throw errors::bech32InvalidCharacter(byte, i);
    }
    lower = lower || isLower(text[i]);
    upper = upper || isUpper(text[i]);
  }
  if (lower && upper) {
    throw errors::bech32MixedCase(text);
  }
  // The last '1' is the separator, because '1' is not in the data charset while the human-readable
  // part may contain '1' itself.
  const std::size_t separator = text.rfind('1');
  if (separator == std::string_view::npos) {
    throw errors::bech32NoSeparator(text);
  }
  if (separator == 0) {
    throw errors::bech32EmptyHrp(text);
  }
  // At least six characters must follow the separator to hold the checksum; the data part itself
  // may be empty.
  if (text.size() - separator - 1 < checksumLength) {
    throw errors::bech32ChecksumTooShort(text);
  }

  Bech32Data decoded;
  decoded.hrp.reserve(separator);
  for (std::size_t i = 0; i < separator; ++i) {
    decoded.hrp += toLower(text[i]);
  }
  std::uint32_t chk = hrpPolymod(decoded.hrp);
  const std::size_t dataLength = text.size() - separator - 1 - checksumLength;
  decoded.groups.reserve(dataLength);
  // Every character after the separator feeds the checksum, but only the first dataLength values
  // are kept, which leaves out the six checksum groups. The earlier scan limited each byte to
  // 0x21..0x7e, so the table index stays below 128.
  for (std::size_t i = separator + 1; i < text.size(); ++i) {
    std::int8_t value = charsetValues[static_cast<unsigned char>(toLower(text[i]))];
    if (value == noValue) {
      throw errors::bech32InvalidDataCharacter(text[i], i, text);
    }
    chk = polymodStep(chk, static_cast<std::uint8_t>(value));
    if (decoded.groups.size() < dataLength) {
      decoded.groups.push_back(static_cast<std::uint8_t>(value));
    }
  }
  if (chk != 1) {
    throw errors::bech32InvalidChecksum(text);
  }
  return decoded;
}

std::string encodeBech32(std::string_view hrp, std::span<const std::uint8_t> groups,
                         std::size_t maxLength) {
  if (hrp.empty()) {
    throw errors::bech32InvalidHrp(hrp);
  }
  std::string text;
  text.reserve(hrp.size() + 1 + groups.size() + checksumLength);
  for (char c : hrp) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x21 || byte > 0x7e) {
      throw errors::bech32InvalidHrp(hrp);
    }
    text += toLower(c);
  }
  const std::size_t length = hrp.size() + 1 + groups.size() + checksumLength;
  if (length > maxLength) {
    throw errors::bech32TooLong(length, maxLength);
  }
  // The checksum runs over the lower-cased hrp already written to text, matching what decodeBech32
  // computes after lowering.
  std::uint32_t chk = hrpPolymod(text);
  text += '1';
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (groups[i] > 31) {
      throw errors::groupValueTooLarge(groups[i], i, 5);
    }
    chk = polymodStep(chk, groups[i]);
    text += charset[groups[i]];
  }
  // Six zero groups stand in for the checksum positions, and xor 1 makes the decoder's final state
  // come out as 1. The resulting 30 bits are emitted as six 5-bit characters, highest first.
  for (std::size_t i = 0; i < checksumLength; ++i) {
    chk = polymodStep(chk, 0);
  }
  chk ^= 1;
  for (std::size_t i = 0; i < checksumLength; ++i) {
    text += charset[(chk >> (5 * (checksumLength - 1 - i))) & 0x1f];
  }
  return text;
}

// BIP-173, "convertbits" of the reference implementation, with its two padding faults told apart.
std::vector<std::uint8_t> regroupBits(std::span<const std::uint8_t> groups, int from, int to,
                                      bool pad) {
  if (from < 1 || from > 8 || to < 1 || to > 8) {
    throw errors::invalidGroupWidths(from, to);
  }
  const std::uint32_t maxOut = (1u << to) - 1;
  std::uint32_t acc = 0;
  int bits = 0;
  std::vector<std::uint8_t> out;
  out.reserve(groups.size() * static_cast<std::size_t>(from) / static_cast<std::size_t>(to) + 1);
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if ((groups[i] >> from) != 0) {
      throw errors::groupValueTooLarge(groups[i], i, from);
    }
    acc = ((acc << from) | groups[i]) & 0xffff;  // at most 7 + 8 bits are ever pending
    bits += from;
    while (bits >= to) {
      bits -= to;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & maxOut));
    }
  }
  // Example, one byte 0xff from 8 to 5 bits: the loop emits 31 and keeps 3 bits. With pad these
  // become (0xff << 2) & 31 = 28, giving [31, 28]. Without pad, the same 3 bits are non-zero, so
  // nonZeroPadding throws.
  if (pad) {
    if (bits > 0) {
      out.push_back(static_cast<std::uint8_t>((acc << (to - bits)) & maxOut));
    }
  } else if (bits >= from) {
    throw errors::illegalZeroPadding();
  } else if (((acc << (to - bits)) & maxOut) != 0) {
    throw errors::nonZeroPadding();
  }
  return out;
}

}  // namespace node
