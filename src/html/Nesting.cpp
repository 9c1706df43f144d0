#include "html/Nesting.hpp"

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

// The elements that bound "has an element in scope": an a start tag closes an open link only
// when it is in scope. (Every element that inserts a marker into the list of active formatting
// elements is one of them.) Past a boundary, the open link is only taken off the stack of open
// elements, and the new link nests in the boundary element as written.
bool boundsScope(const Node& element) {
  return (detail::elementSets(element) & (1u << detail::defaultScopeSet)) != 0;
}

// The special elements other than address, div and p, at which the li, dd and dt start tags stop
// looking for an open item to close (the MathML and SVG ones included).
bool stopsItemSearch(const Node& element) {
  return (detail::elementSets(element) & (1u << detail::specialButAddressDivPSet)) != 0;
}

}  // namespace

Nesting Nesting::inside(const Node& element) const {
  Nesting nesting = *this;
  const bool html = element.ns == Namespace::html;
  if (html && element.tag == Tag::a) nesting.inLink_ = true;
  if (boundsScope(element)) nesting.inLink_ = false;
  if (stopsItemSearch(element)) {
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
