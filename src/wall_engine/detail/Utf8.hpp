#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace wall_engine::detail {

/// Decodes the UTF-8 sequence at `text[i]` (RFC 3629: shortest form, no surrogates, at most
/// U+10FFFF). Yields the code point and advances `i` past the sequence, or yields nothing and
/// leaves `i` alone when the bytes there are not a valid sequence. `i` must be below text.size().
std::optional<char32_t> decodeUtf8(std::string_view text, std::size_t& i);

}  // namespace wall_engine::detail
