#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "node/detail/Bech32Parts.hpp"

namespace node {

/// An account address: a bech32 text (BIP-173) of a human-readable part and a core of bytes.
/// Its parts are immutable and shared between copies.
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
  /// checked. Throws Bech32Error or InvalidPaddingError. A text parsed a short while before on
  /// the same thread gives the same parts again without being decoded anew.
  static LedgerAddress parse(std::string_view text);

  /// The human-readable part, in lower case.
  const std::string& hrp() const { return parts().hrp; }

  /// The decoded data bytes.
  const std::vector<std::uint8_t>& core() const { return parts().core; }

  /// The lower-case bech32 text form.
  const std::string& text() const { return parts().text; }

  friend bool operator==(const LedgerAddress& a, const LedgerAddress& b) {
    return a.hrp() == b.hrp() && a.core() == b.core();
  }

private:
  using Parts = detail::Bech32Parts;

  const Parts& parts() const;

  // None for the empty address. A page holds thousands of addresses, most of them the same few
  // accounts: a copy shares the parts instead of holding heap blocks of its own.
  std::shared_ptr<const Parts> parts_;
};

}  // namespace node

/// Hash value of a LedgerAddress: that of its text form.
template <>
struct std::hash<node::LedgerAddress> {
  std::size_t operator()(const node::LedgerAddress& a) const {
    return std::hash<std::string>{}(a.text());
  }
};
