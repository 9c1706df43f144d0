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
/// or dt in a dd or dt) is written as its children alone, and a carriage return as "&#13;". The
/// page's marker may stand in a list item, so an li, dd or dt outside a list of the message's own
/// is written as its children alone too. When the parser moved nodes to repair the markup, the
/// result is sanitised again until it settles; a message whose result does not settle within a
/// few passes comes back as escaped text.
class HtmlSanitizer {
public:
  /// The result in the message form: a childless br, hr, img or wbr written with " />"; "&", "<"
  /// and ">" escaped in text and attribute values, the double quote in attribute values.
  std::string sanitize(std::string_view text) const;

  /// The result as it stands in its message line on the wall page, the line's own bytes there:
  /// inside the line's link, so a link of the message outside a table cell of its own (which would
  /// close the line's link and move the message out of it) is written as its children alone; and
  /// in the page's normal form, as the page update writes the page back (html::serializePage):
  /// void elements without a slash, U+00A0 written as "&nbsp;", "<" and ">" unescaped in attribute
  /// values. Parsed on the page it gives the tree it was written from, so every later update
  /// writes it back byte for byte.
  std::string sanitizeForLine(std::string_view text) const;
};

}  // namespace wall_engine
