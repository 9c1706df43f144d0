#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace node {

/// An account address: a bech32 text (BIP-173) of a human-readable part and a core of bytes.
class LedgerAddress {
public:
  /// Longest text form of an address.
  static constexpr std::size_t maxTextLength = 40;

  /// The empty address: empty hrp, no core bytes, empty text form.
  LedgerAddress() = default;

  /// Builds an address from its parts. Throws Bech32Error when the text form would be no valid
  /// bech32 text of at most 40 characters.
  LedgerAddress(std::string hrp, std::vector<std::uint8_t> core);

  /// Parses a bech32 text of at most 40 characters; neither the hrp nor the core length is
  /// checked. Throws Bech32Error or InvalidPaddingError.
  static LedgerAddress parse(std::string_view text);

  /// The human-readable part, in lower case.
  const std::string& hrp() const { return hrp_; }

  /// The decoded data bytes.
  const std::vector<std::uint8_t>& core() const { return core_; }

  /// The lower-case bech32 text form.
  const std::string& text() const { return text_; }

  friend bool operator==(const LedgerAddress& a, const LedgerAddress& b) {
    return a.hrp_ == b.hrp_ && a.core_ == b.core_;
  }

private:
  std::string hrp_;
  std::vector<std::uint8_t> core_;
  std::string text_;
};

}  // namespace node

/// Hash value of a LedgerAddress: that of its text form.
template <>
struct std::hash<node::LedgerAddress> {
  std::size_t operator()(const node::LedgerAddress& a) const {
    return std::hash<std::string>{}(a.text());
  }
};
