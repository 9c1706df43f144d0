#include "html/Nesting.hpp"

#include <cstdint>

#include "html/detail/TreeBuilder.hpp"
#include "html/detail/TreeBuilderTables.hpp"

namespace html {
namespace {

bool isHeading(Tag tag) {
  switch (tag) {
    case Tag::h1:
    case Tag::h2:
    case Tag::h3:
    case Tag::h4:
    case Tag::h5:
    case Tag::h6: return true;
    default: return false;
  }
}

// The elements that insert a marker into the list of active formatting elements.
bool insertsFormattingMarker(Tag tag) {
  switch (tag) {
    case Tag::applet:
    case Tag::caption:
    case Tag::marquee:
    case Tag::object:
    case Tag::td:
    case Tag::th:
    case Tag::template_: return true;
    default: return false;
  }
}

}  // namespace

Nesting Nesting::insideItems() {
  Nesting nesting;
  nesting.inListItem_ = true;
  nesting.inDefinition_ = true;
  return nesting;
}

Nesting Nesting::insideItemsAndLink() {
  Nesting nesting = insideItems();
  nesting.inLink_ = true;
  return nesting;
}

const Node* unguardedAncestor(std::span<const Node* const> ancestors) {
  bool behindFormattingMarker = false;  // a marker of the list of active formatting elements lies between
  for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
    const Node& element = **it;
    if (element.ns != Namespace::html) continue;
    const Tag tag = element.tag != Tag::unknown ? element.tag : tagFromName(element.name);
    if (tag == Tag::a && !behindFormattingMarker) return &element;
    if (tag == Tag::select || tag == Tag::noscript) return &element;
    if (insertsFormattingMarker(tag)) behindFormattingMarker = true;
  }
  return nullptr;
}

Nesting Nesting::inside(const Node& element) const {
  Nesting nesting = *this;
  const bool html = element.ns == Namespace::html;
  const std::uint8_t sets = detail::elementSets(element);
  if (html && element.tag == Tag::a) nesting.inLink_ = true;
  // An a start tag closes an open link only when it is in scope. (Every element that inserts a
  // marker into the list of active formatting elements bounds the scope.) Past a boundary the
  // open link is only taken off the stack of open elements, and the new link nests as written.
  if ((sets & (1u << detail::defaultScopeSet)) != 0) nesting.inLink_ = false;
  // The li, dd and dt start tags look for an open item to close up to the nearest special
  // element other than address, div and p (the MathML and SVG ones included).
  if ((sets & (1u << detail::specialButAddressDivPSet)) != 0) {
    nesting.inListItem_ = html && element.tag == Tag::li;
    nesting.inDefinition_ = html && (element.tag == Tag::dd || element.tag == Tag::dt);
  }
  nesting.inHeading_ = html && isHeading(element.tag);
  return nesting;
}

bool Nesting::cannotHold(const Node& element) const {
  if (element.ns != Namespace::html) return false;
  switch (element.tag) {
    case Tag::a: return inLink_;
    case Tag::li: return inListItem_;
    case Tag::dd:
    case Tag::dt: return inDefinition_;
    default: return inHeading_ && isHeading(element.tag);
  }
}

}  // namespace html
