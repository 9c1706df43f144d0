#pragma once

#include <string>
#include <string_view>

namespace wall_engine {

/// The allowlist HTML sanitiser for wall messages. Never fails.
///
/// The text is parsed as an HTML fragment in a `div` context; elements outside the allowed list go
/// with everything inside them, attributes that the policy refuses go, and what remains is written
/// back as HTML. In the result every "{" directly followed by "{" or "%" is written as "&#123;", so
/// that the page's template engine finds no tag or output delimiter in a message.
class HtmlSanitizer {
public:
  std::string sanitize(std::string_view text) const;
};

}  // namespace wall_engine
