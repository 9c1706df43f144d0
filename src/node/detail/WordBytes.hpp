#pragma once

#include <cstdint>

namespace node::detail {

/// A word with `value` in each of its eight bytes.
constexpr std::uint64_t eachByte(std::uint8_t value) { return 0x0101010101010101ULL * value; }

/// The top bit of each byte of `bytes` that lies in [low, high], for bytes below 0x80 (a byte at
/// 0x80 or above must be ruled out apart): eight bytes are checked at once, one per byte of the
/// word. Such a byte lies in [low, high] exactly when adding 0x80 - low sets its top bit and
/// adding 0x7F - high leaves it clear, and neither sum carries into the next byte.
constexpr std::uint64_t bytesWithin(std::uint64_t bytes, std::uint8_t low, std::uint8_t high) {
  return (bytes + eachByte(static_cast<std::uint8_t>(0x80 - low))) &
         ~(bytes + eachByte(static_cast<std::uint8_t>(0x7F - high))) & eachByte(0x80);
}

}  // namespace node::detail
