// Checks shared by the fuzz targets of the sanitiser and of the wall page road: what sanitised
// output and a wall page may hold.
#pragma once

#include <string>
#include <string_view>

namespace fuzz_support {

/// Writes what went wrong, the input and the outputs to standard error and aborts.
[[noreturn]] void fail(std::string_view what, std::string_view input, std::string_view once,
                       std::string_view twice = {});

/// Stops unless `once` (the sanitiser's output for `input`), parsed again as a div fragment, holds
/// only elements and attributes that the policy allows, no script-capable URL in href, src, cite or
/// longdesc, and no template delimiter.
void audit(std::string_view input, std::string_view once);

/// Stops unless the marker element `marker` of `page` (parsed as a document) holds only what the
/// policy allows, the message line's own markup excepted, and the page no template delimiter.
void auditPage(std::string_view input, std::string_view once, const std::string& page, std::string_view marker);

}  // namespace fuzz_support
