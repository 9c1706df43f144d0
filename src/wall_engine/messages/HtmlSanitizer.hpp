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
///
/// The result is settled: sanitising it again gives it back unchanged, so what a browser or the
/// next page update parses is the tree that was approved. An element that no markup can put where
/// error recovery put it (a link in a link, a heading directly in a heading, an li in an li, a dd
/// or dt in a dd or dt) is written as its children alone, and a carriage return as "&#13;". When
/// the parser moved nodes to repair the markup, the result is sanitised again until it settles;
/// a message whose result does not settle within a few passes comes back as escaped text.
class HtmlSanitizer {
public:
  std::string sanitize(std::string_view text) const;
};

}  // namespace wall_engine
