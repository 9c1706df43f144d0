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

/// The identifier of a token: a bech32 text with hrp "zts" and a core of exactly 10 bytes. Its
/// parts are immutable and shared between copies.
class TokenStandardId {
public:
  /// Longest text accepted when parsing.
  static constexpr std::size_t maxTextLength = 90;

  /// The empty identifier: empty hrp, no core bytes, empty text form.
  TokenStandardId() = default;

  /// Parses a bech32 text of at most 90 characters. Throws Bech32Error or InvalidPaddingError
  /// when it is no valid bech32, TokenStandardError when the hrp is not "zts" or the core is not
  /// 10 bytes long. A text parsed a short while before on the same thread gives the same parts
  /// again without being decoded anew.
  static TokenStandardId parse(std::string_view text);

  /// The human-readable part: "zts" once parsed.
  const std::string& hrp() const { return parts().hrp; }

  /// The decoded data bytes: 10 once parsed.
  const std::vector<std::uint8_t>& core() const { return parts().core; }

  /// The lower-case bech32 text form (26 characters once parsed).
  const std::string& text() const { return parts().text; }

  friend bool operator==(const TokenStandardId& a, const TokenStandardId& b) {
    return a.text() == b.text();
  }

private:
  using Parts = detail::Bech32Parts;

  const Parts& parts() const;

  // None for the empty identifier. Every block names a token, most of them the same few.
  std::shared_ptr<const Parts> parts_;
};

}  // namespace node

/// Hash value of a TokenStandardId: that of its text form.
template <>
struct std::hash<node::TokenStandardId> {
  std::size_t operator()(const node::TokenStandardId& t) const {
    return std::hash<std::string>{}(t.text());
  }
};
