#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace node {

/// The hash of a momentum or an account block: 32 bytes, written as 64 lower-case hex digits.
class LedgerHash {
public:
  /// The empty hash: no bytes, empty text form.
  LedgerHash() = default;

  /// Parses 64 hexadecimal digits of either case. Throws HashParseError: for a character other
  /// than a hex digit or a blank (U+0020), whatever the length, naming the whole text; else for
  /// a text that is not exactly 64 characters, all of them digits, "Invalid hash length".
  static LedgerHash parse(std::string_view text);

  /// The hash's bytes: 32, or none for the empty hash.
  std::span<const std::uint8_t> bytes() const {
    return {bytes_.data(), parsed_ ? bytes_.size() : 0};
  }

  /// Two lower-case hex digits per byte, in byte order.
  std::string text() const;

  friend bool operator==(const LedgerHash& a, const LedgerHash& b) {
    return a.parsed_ == b.parsed_ && a.bytes_ == b.bytes_;
  }

private:
  // Held in place: records carry several hashes each, and pages hold thousands of records.
  std::array<std::uint8_t, 32> bytes_{};
  bool parsed_ = false;
};

}  // namespace node

/// Hash value of a LedgerHash: that of its text form.
template <>
struct std::hash<node::LedgerHash> {
  std::size_t operator()(const node::LedgerHash& h) const {
    return std::hash<std::string>{}(h.text());
  }
};
