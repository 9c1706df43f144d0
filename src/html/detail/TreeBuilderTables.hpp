#pragma once

#include <cstdint>
#include <string_view>

#include "html/Node.hpp"
#include "html/Tags.hpp"
#include "html/Tokenizer.hpp"

namespace html::detail {

/// The element sets (bit per `ElementSet`) that `element` belongs to.
std::uint8_t elementSets(const Node& element);

/// Elements that "generate implied end tags" pops.
bool hasImpliedEndTag(Tag tag);
/// Elements that "generate all implied end tags thoroughly" pops.
bool hasImpliedEndTagThoroughly(Tag tag);

/// The SVG element name for a lower-cased tag name ("foreignobject" -> "foreignObject").
std::string_view adjustedSvgTagName(std::string_view name);
/// The SVG attribute name for a lower-cased one ("viewbox" -> "viewBox"); empty when unchanged.
std::string_view adjustedSvgAttributeName(std::string_view name);

/// A namespaced attribute of foreign content ("xlink:href" -> xlink, "href").
struct ForeignAttribute {
  std::string_view qualifiedName;
  std::string_view localName;
  Namespace ns;
};
/// The adjusted form of a foreign attribute name, or null when it has none.
const ForeignAttribute* adjustedForeignAttribute(std::string_view name);

/// The quirks mode that a DOCTYPE token selects.
QuirksMode quirksModeForDoctype(const Token& token);

/// True when the tag token has a "type" attribute whose value is "hidden" in any ASCII case.
bool hasTypeHidden(const Token& token);

}  // namespace html::detail
