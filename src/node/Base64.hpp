#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace node {

/// Decodes base64 (RFC 4648, section 4: standard alphabet, padding required). Nothing else is
/// accepted: no whitespace, no URL-safe alphabet, no missing padding, and the bits that padding
/// leaves over in the last character must be zero, so every byte string has exactly one text.
/// The empty text gives no bytes. Throws Base64Error naming the first fault and its offset.
std::vector<std::uint8_t> decodeBase64(std::string_view text);

/// Encodes bytes as base64 (RFC 4648, section 4) with padding.
std::string encodeBase64(std::span<const std::uint8_t> bytes);

}  // namespace node
