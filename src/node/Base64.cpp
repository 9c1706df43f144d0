/*
 * Converts between bytes and padded standard base64 text in both directions, with a decoder that
 * rejects any text the encoder would not produce itself. A 256-entry table built at compile time
 * maps each input byte to its 6-bit value or to one of two marker values. The decoder's main loop
 * tests all four characters of a quantum with one mask, and calls failAt only to find which
 * character failed and why. Full quanta go through that loop, and the last quantum is handled on
 * its own because only it may carry padding.
 */
#include "node/Base64.hpp"

#include <array>

#include "node/Errors.hpp"

namespace node {

namespace {

// Index order gives each character its 6-bit value: 'A' is 0, 'a' is 26, '0' is 52 and '/' is 63.
// encodeBase64 indexes this directly, and decodeTable inverts it.
constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::uint8_t invalid = 0xff;
constexpr std::uint8_t padding = 0xfe;

// RFC 4648, Table 1: the value of each character of the base64 alphabet; '=' is the pad.
constexpr std::array<std::uint8_t, 256> decodeTable = [] {
  std::array<std::uint8_t, 256> table{};
  table.fill(invalid);
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  table['='] = padding;
  return table;
}();

// The first character of text[begin, end) that is no alphabet character; throws for it.
[[noreturn]] void failAt(std::string_view text, std::size_t begin, std::size_t end) {
  for (std::size_t i = begin; i < end; ++i) {
    std::uint8_t v = decodeTable[static_cast<unsigned char>(text[i])];
    if (v == padding) {
      throw errors::base64MisplacedPadding(i);
    }
    if (v == invalid) {
      throw errors::base64InvalidCharacter(static_cast<unsigned char>(text[i]), i);
    }
  }
  throw errors::base64MisplacedPadding(begin);  // not reached: the caller saw a fault
}

}  // namespace

std::vector<std::uint8_t> decodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) {
    throw errors::base64InvalidLength(text.size());
  }
  std::vector<std::uint8_t> bytes;
  if (text.empty()) {
    return bytes;
  }
  const std::size_t fullEnd = text.size() - 4;  // every quantum before the last one is full
  // The output is sized at three bytes per quantum up front, then shrunk at the end by the one or
  // two bytes that padding drops.
  bytes.resize(text.size() / 4 * 3);
  std::uint8_t* out = bytes.data();
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < fullEnd; i += 4) {
    std::uint8_t a = decodeTable[in[i]];
    std::uint8_t b = decodeTable[in[i + 1]];
    std::uint8_t c = decodeTable[in[i + 2]];
    std::uint8_t d = decodeTable[in[i + 3]];
    if ((a | b | c | d) & 0xc0) {  // invalid and padding both have the top bits set
      failAt(text, i, i + 4);
    }
    std::uint32_t quantum = (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) |
                            (std::uint32_t{c} << 6) | d;
    out[0] = static_cast<std::uint8_t>(quantum >> 16);
    out[1] = static_cast<std::uint8_t>(quantum >> 8);
    out[2] = static_cast<std::uint8_t>(quantum);
    out += 3;
  }

  // RFC 4648, section 4: the final quantum holds 1, 2 or 3 bytes, padded with "==" or "=".
  const std::size_t i = fullEnd;
  std::uint8_t a = decodeTable[in[i]];
  std::uint8_t b = decodeTable[in[i + 1]];
  std::uint8_t c = decodeTable[in[i + 2]];
  std::uint8_t d = decodeTable[in[i + 3]];
  // Padding may only fill the last one or two positions, so any marker in the first two characters
  // is a fault. failAt then reports '=' as misplaced, or any other byte as invalid.
  if ((a | b) & 0xc0) {
    failAt(text, i, i + 2);
  }
  std::size_t kept = 3;
  // Padding in d picks the byte count: "xx==" keeps 1 and "xxx=" keeps 2. A '=' in c with none in
  // d leaves kept at 3, and the next check catches it as misplaced padding.
  if (d == padding) {
    kept = c == padding ? 1 : 2;
  }
  if (kept == 3 && ((c | d) & 0xc0)) {
    failAt(text, i + 2, i + 4);
  }
  if (kept == 2 && (c & 0xc0)) {
    failAt(text, i + 2, i + 3);
  }
  // Only characters that carry data enter the quantum. For "TQ==", T=19 and Q=16 give 19<<18 |
  // 16<<12, whose top byte is 77, and 16 & 0x0f is 0, so the pad check below passes. "TR==" (R=17)
  // throws instead.
  std::uint32_t quantum = (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12);
  if (kept >= 2) {
    quantum |= std::uint32_t{c} << 6;
  }
  if (kept == 3) {
    quantum |= d;
  }
  // RFC 4648, section 3.5: the pad bits of the last character must be zero (canonical text).
  if (kept == 1 && (b & 0x0f) != 0) {
    throw errors::base64NonZeroTrailingBits(text[i + 1], i + 1);
  }
  if (kept == 2 && (c & 0x03) != 0) {
    throw errors::base64NonZeroTrailingBits(text[i + 2], i + 2);
  }
  out[0] = static_cast<std::uint8_t>(quantum >> 16);
  if (kept >= 2) {
    out[1] = static_cast<std::uint8_t>(quantum >> 8);
  }
  if (kept == 3) {
    out[2] = static_cast<std::uint8_t>(quantum);
  }
  bytes.resize(bytes.size() - (3 - kept));
  return bytes;
}

std::string encodeBase64(std::span<const std::uint8_t> bytes) {
  std::string text;
  // Each started group of three bytes yields four characters, so 1 byte reserves 4 and 4 bytes
  // reserve 8.
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t quantum =
        (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    text += alphabet[(quantum >> 18) & 0x3f];
    text += alphabet[(quantum >> 12) & 0x3f];
    text += alphabet[(quantum >> 6) & 0x3f];
    text += alphabet[quantum & 0x3f];
  }
  // One or two left-over bytes are shifted into the top of a quantum and padded. Byte 77 gives
  // values 19 and 16, that is "TQ==", and the zero low bits are exactly what the decoder demands.
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    std::uint32_t quantum = std::uint32_t{bytes[i]} << 16;
    text += alphabet[(quantum >> 18) & 0x3f];
    text += alphabet[(quantum >> 12) & 0x3f];
    text += "==";
  } else if (rest == 2) {
    std::uint32_t quantum = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    text += alphabet[(quantum >> 18) & 0x3f];
    text += alphabet[(quantum >> 12) & 0x3f];
    text += alphabet[(quantum >> 6) & 0x3f];
    text += '=';
  }
  return text;
}

}  // namespace node
