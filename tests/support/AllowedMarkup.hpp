#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace test_support {

/// Everything in a sanitised line, parsed again as a div fragment, that may not appear on the wall
/// page, one text per finding: template delimiters, template contents, elements outside the HTML
/// namespace or the allowed list, attributes refused on their element, and URL values whose scheme
/// (as written, or as a browser reads it with white space and control characters taken out) is not
/// allowed. The lists are the test's own, written from the sanitiser's policy as documented, so
/// that a wrong entry in the sanitiser's tables shows.
std::vector<std::string> markupViolations(std::string_view line);

}  // namespace test_support
