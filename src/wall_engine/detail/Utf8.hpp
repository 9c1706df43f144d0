#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace wall_engine::detail {

/// Decodes the UTF-8 sequence at `text[i]` (RFC 3629: shortest form, no surrogates, at most
/// U+10FFFF). Yields the code point and advances `i` past the sequence, or yields nothing and
/// leaves `i` alone when the bytes there are not a valid sequence. `i` must be below text.size().
std::optional<char32_t> decodeUtf8(std::string_view text, std::size_t& i);

/// Checks a text given in pieces for well-formed UTF-8 (Unicode Table 3-7) and finds the offset
/// of the first byte that does not begin a well-formed sequence, also when a sequence spans
/// pieces. After a malformed sequence it checks nothing more.
class Utf8Check {
public:
  /// Checks the next piece of the text; false once the text holds a malformed sequence.
  bool add(std::string_view piece);
  /// Checks the end of the text (a sequence cut short by it is malformed); false as add.
  bool finish();
  /// The offset of the first malformed sequence, when there is one.
  std::optional<std::size_t> malformedAt() const { return malformedAt_; }

private:
  std::size_t offset_ = 0;  // offset of the next piece's first byte
  std::string pending_;     // the start of a sequence that the last piece cut short
  std::optional<std::size_t> malformedAt_;
};

}  // namespace wall_engine::detail
