#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace node {

/// A decoded bech32 text (BIP-173): the human-readable part in lower case and the data part's
/// 5-bit groups without the six checksum groups.
struct Bech32Data {
  std::string hrp;
  std::vector<std::uint8_t> groups;
};

/// Longest bech32 text that BIP-173 allows.
inline constexpr std::size_t bech32MaxLength = 90;

/// Decodes a bech32 text (BIP-173 checksum, not bech32m) of at most `maxLength` characters.
/// Throws Bech32Error naming the fault: too long, a character outside U+0021..U+007E, mixed
/// case, no separator, an empty human-readable part, a checksum shorter than six characters, a
/// data character outside the bech32 alphabet, or a wrong checksum.
Bech32Data decodeBech32(std::string_view text, std::size_t maxLength = bech32MaxLength);

/// Encodes `hrp` and 5-bit `groups` as a lower-case bech32 text with its checksum. Throws
/// Bech32Error when the hrp is empty or holds a character outside U+0021..U+007E, when a group
/// exceeds 31, or when the text would be longer than `maxLength`.
std::string encodeBech32(std::string_view hrp, std::span<const std::uint8_t> groups,
                         std::size_t maxLength = bech32MaxLength);

/// Regroups `from`-bit groups into `to`-bit groups, most significant bit first (widths 1 to 8).
/// With `pad`, left-over bits form one more group filled with zeros. Without it, left-over bits
/// throw InvalidPaddingError: "Illegal zero padding" when `from` or more remain, "Non zero" when
/// they are not all zero. A group wider than `from` bits throws Bech32Error.
std::vector<std::uint8_t> regroupBits(std::span<const std::uint8_t> groups, int from, int to,
                                      bool pad);

}  // namespace node
