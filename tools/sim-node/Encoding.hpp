#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace sim_node {

/// Appends the bytes as lower-case hexadecimal digits.
void appendHex(std::string& out, std::span<const std::uint8_t> bytes);

/// Appends the bytes as standard base64 with padding (RFC 4648, section 4).
void appendBase64(std::string& out, std::span<const std::uint8_t> bytes);

/// The bech32 text (BIP-173) of `bytes` regrouped into 5-bit groups with padding, under `hrp`.
std::string bech32Text(std::string_view hrp, std::span<const std::uint8_t> bytes);

/// Appends `text` (UTF-8) as a JSON string in quotes, escaped the way the node escapes: quotation
/// mark, reverse solidus and control characters, and also "<", ">", "&", U+2028 and U+2029.
void appendJsonString(std::string& out, std::string_view text);

}  // namespace sim_node
