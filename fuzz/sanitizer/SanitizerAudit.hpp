// Checks shared by the fuzz targets of the sanitiser and of the wall page road: what sanitised
// output and a wall page may hold, judged by support/MarkupDangers (rules written from what makes
// markup dangerous, not from the sanitiser's policy).
#pragma once

#include <string>
#include <string_view>

namespace fuzz_support {

/// Writes what went wrong, the input and the outputs to standard error and aborts.
[[noreturn]] void fail(std::string_view what, std::string_view input, std::string_view once,
                       std::string_view twice = {});

/// Stops unless `once` (the sanitiser's output for `input`), parsed again as a div fragment, holds
/// nothing dangerous (test_support::markupDangers).
void audit(std::string_view input, std::string_view once);

/// Stops unless the marker element `marker` of `page` (parsed as a document) holds nothing
/// dangerous, the message line's own grey span excepted, and the page no template delimiter.
void auditPage(std::string_view input, std::string_view once, const std::string& page, std::string_view marker);

}  // namespace fuzz_support
