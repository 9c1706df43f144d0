#include "Encoding.hpp"

#include <array>
#include <vector>

namespace sim_node {

namespace {

constexpr std::string_view hexDigits = "0123456789abcdef";
constexpr std::string_view base64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view bech32Charset = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

// BIP-173, "Checksum": the BCH code's generator.
std::uint32_t bech32Polymod(const std::vector<std::uint8_t>& values) {
  constexpr std::array<std::uint32_t, 5> generator = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3};
  std::uint32_t chk = 1;
  for (std::uint8_t value : values) {
    // The five bits about to be shifted out of the 30-bit checksum choose which generator words
    // are folded back in.
    std::uint32_t top = chk >> 25;
    // Keeping only the low 25 bits before the shift holds the checksum within 30 bits.
    chk = ((chk & 0x1ffffff) << 5) ^ value;
    for (int i = 0; i < 5; ++i) {
      if ((top >> i) & 1) chk ^= generator[i];
    }
  }
  return chk;
}

}  // namespace

void appendHex(std::string& out, std::span<const std::uint8_t> bytes) {
  for (std::uint8_t b : bytes) {
    // Writes the high nibble first, so byte 0xa5 appends "a5".
    out.push_back(hexDigits[b >> 4]);
    out.push_back(hexDigits[b & 0xf]);
  }
}

void appendBase64(std::string& out, std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  // Each full three-byte group packs into 24 bits and yields four characters. For example, the
  // bytes "Man" give "TWFu".
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out.push_back(base64Alphabet[(n >> 18) & 63]);
    out.push_back(base64Alphabet[(n >> 12) & 63]);
    out.push_back(base64Alphabet[(n >> 6) & 63]);
    out.push_back(base64Alphabet[n & 63]);
  }
  // A tail of one byte yields two characters and "==". A tail of two bytes yields three characters
  // and "=". An empty span appends nothing.
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    std::uint32_t n = std::uint32_t{bytes[i]} << 16;
    out.push_back(base64Alphabet[(n >> 18) & 63]);
    out.push_back(base64Alphabet[(n >> 12) & 63]);
    out += "==";
  } else if (rest == 2) {
    std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out.push_back(base64Alphabet[(n >> 18) & 63]);
    out.push_back(base64Alphabet[(n >> 12) & 63]);
    out.push_back(base64Alphabet[(n >> 6) & 63]);
    out.push_back('=');
  }
}

std::string bech32Text(std::string_view hrp, std::span<const std::uint8_t> bytes) {
  // BIP-173, "Bech32": regroup 8-bit bytes into 5-bit groups, padding the last one with zeros.
  std::vector<std::uint8_t> groups;
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::uint8_t b : bytes) {
    // High bits of acc are lost when the unsigned value wraps, which is harmless: each group is
    // masked to five bits, and fewer than five bits are left pending after each byte.
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      groups.push_back(static_cast<std::uint8_t>((acc >> bits) & 31));
    }
  }
  // Pads the last group with zeros. For example, the single byte 0xff gives group 31, then (0xff
  // << 2) & 31 = 28.
  if (bits > 0) groups.push_back(static_cast<std::uint8_t>((acc << (5 - bits)) & 31));

  std::vector<std::uint8_t> values;
  // The checksum also covers the prefix, expanded as the high three bits of each character, a
  // zero, then the low five bits of each character.
  for (char c : hrp) values.push_back(static_cast<std::uint8_t>(static_cast<unsigned char>(c) >> 5));
  values.push_back(0);
  for (char c : hrp) values.push_back(static_cast<std::uint8_t>(static_cast<unsigned char>(c) & 31));
  values.insert(values.end(), groups.begin(), groups.end());
  // Six zero groups leave room for the checksum, and the XOR with 1 is the bech32 constant.
  values.insert(values.end(), 6, 0);
  std::uint32_t checksum = bech32Polymod(values) ^ 1;

  std::string text(hrp);
  text.push_back('1');
  for (std::uint8_t g : groups) text.push_back(bech32Charset[g]);
  // Writes the 30-bit checksum as six five-bit groups, most significant first.
  for (int i = 0; i < 6; ++i) text.push_back(bech32Charset[(checksum >> (5 * (5 - i))) & 31]);
  return text;
}

void appendJsonString(std::string& out, std::string_view text) {
  out.push_back('"');
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(hexDigits[c >> 4]);
          out.push_back(hexDigits[c & 0xf]);
        } else if (c == 0xe2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xa8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xa9)) {
          // U+2028 LINE SEPARATOR and U+2029 PARAGRAPH SEPARATOR.
          out += static_cast<unsigned char>(text[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
          // Skips the two continuation bytes already written as part of the escape.
          i += 2;
        } else {
          // All other bytes, including UTF-8 multi-byte sequences, are copied as they are, without
          // any UTF-8 validation.
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

}  // namespace sim_node
