#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "node/Records.hpp"
#include "wall_engine/Settings.hpp"

namespace wall_engine {

/// The data text of a block's data bytes, one code point per character: the UTF-8 decoding when
/// the bytes are valid UTF-8 (shortest forms only, no surrogates, at most U+10FFFF), otherwise one
/// character per byte, U+0000 to U+00FF.
std::u32string dataText(std::span<const std::uint8_t> data);

/// The WallMessage record text for a block hash text, a timestamp and a message text (UTF-8):
/// `{ "hash": "…", "time": "…", "data": "…" }`, each value escaped as the content of a JSON string
/// (quotation mark, backslash and U+0000 to U+001F escaped, every other character unchanged).
std::string wallMessageRecord(std::string_view hash, std::int64_t time, std::string_view text);

/// The message lines of one page, in page order of the momentums and block order within each,
/// each rendered and printed by formatHTML. A block that cannot be read or rendered prints the
/// line "Exception was caught while trying to read data: " and the error text, and the next
/// block is handled. Throws WallMessageError when the page holds no momentum list.
std::vector<std::string> extractMomentumData(const node::DetailedMomentumPage& page,
                                             const EngineSettings& settings);

}  // namespace wall_engine
