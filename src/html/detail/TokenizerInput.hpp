#pragma once

#include <string>
#include <string_view>

namespace html::detail {

/// Input stream preprocessing: decodes `bytes` as UTF-8 the way the WHATWG Encoding standard's
/// UTF-8 decoder does (each maximal invalid subsequence becomes one U+FFFD; a byte-order mark is
/// kept as U+FEFF), then turns every CR LF pair and every lone CR into one LF.
std::string preprocessInput(std::string_view bytes);

/// Whether preprocessInput would change `bytes`: true when they hold a CR or are not valid UTF-8.
bool needsPreprocessing(std::string_view bytes);

}  // namespace html::detail
