#pragma once

#include "html/Node.hpp"

namespace html {

/// What a parser reading serialised markup knows at a point inside it, as far as the "in body"
/// start tag rules close an open element instead of nesting the new one in it: an a start tag
/// closes an open link in scope (adoption agency algorithm), a heading start tag closes a heading
/// that is the current node, an li start tag an open li, a dd or dt start tag an open dd or dt.
/// Error recovery (foster parenting, the adoption agency algorithm) builds trees that hold an
/// element where its start tag cannot put it; a serialiser walks the tree with a Nesting per open
/// element and writes such an element's children without its tags, so that the markup parses
/// back into the tree it writes. Elements are recognised by their namespace and interned tag.
class Nesting {
public:
  /// The nesting inside `element`, whose start tag is written at this point.
  Nesting inside(const Node& element) const;
  /// True when a start tag of `element` written at this point would close an open element.
  bool cannotHold(const Node& element) const;

private:
  bool inLink_ = false;        // an a is open and in scope
  bool inListItem_ = false;    // the search of an li start tag would find an open li
  bool inDefinition_ = false;  // the search of a dd or dt start tag would find an open dd or dt
  bool inHeading_ = false;     // the current node is h1 to h6
};

}  // namespace html
