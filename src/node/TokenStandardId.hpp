#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace node {

/// The identifier of a token: a bech32 text with hrp "zts" and a core of exactly 10 bytes.
class TokenStandardId {
public:
  /// Longest text accepted when parsing.
  static constexpr std::size_t maxTextLength = 90;

  /// The empty identifier: empty hrp, no core bytes, empty text form.
  TokenStandardId() = default;

  /// Parses a bech32 text of at most 90 characters. Throws Bech32Error or InvalidPaddingError
  /// when it is no valid bech32, TokenStandardError when the hrp is not "zts" or the core is not
  /// 10 bytes long.
  static TokenStandardId parse(std::string_view text);

  /// The human-readable part: "zts" once parsed.
  const std::string& hrp() const { return hrp_; }

  /// The decoded data bytes: 10 once parsed.
  const std::vector<std::uint8_t>& core() const { return core_; }

  /// The lower-case bech32 text form (26 characters once parsed).
  const std::string& text() const { return text_; }

  friend bool operator==(const TokenStandardId& a, const TokenStandardId& b) {
    return a.text_ == b.text_;
  }

private:
  std::string hrp_;
  std::vector<std::uint8_t> core_;
  std::string text_;
};

}  // namespace node

/// Hash value of a TokenStandardId: that of its text form.
template <>
struct std::hash<node::TokenStandardId> {
  std::size_t operator()(const node::TokenStandardId& t) const {
    return std::hash<std::string>{}(t.text());
  }
};
