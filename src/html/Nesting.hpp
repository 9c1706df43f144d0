#pragma once

#include <span>
#include <string_view>

#include "html/Node.hpp"

namespace html {

/// What a parser reading serialised markup knows at a point inside it, as far as the "in body"
/// start tag rules close an open element instead of nesting the new one in it: an a start tag
/// closes an open link in scope (adoption agency algorithm), a heading start tag closes a heading
/// that is the current node, an li start tag an open li, a dd or dt start tag an open dd or dt,
/// a ruby part's start tag with a ruby around the markup in scope the p, li, dd, dt or ruby part it
/// stands in.
/// Error recovery (foster parenting, the adoption agency algorithm) builds trees that hold an
/// element where its start tag cannot put it; a serialiser walks the tree with a Nesting per open
/// element and writes such an element's children without its tags, so that the markup parses
/// back into the tree it writes. Elements are recognised by their namespace and interned tag.
class Nesting {
public:
  /// The nesting at the top of markup that goes where the open elements around it are not known:
  /// as if an li, a dd and a dt were open, so that an li, dd or dt start tag at its top, whose
  /// search for an open item to close passes div, address, p and every element that is not
  /// special, is written as its children alone and closes nothing around the markup.
  static Nesting insideItems();
  /// The nesting at the top of markup written inside a link whose start tag is written around it
  /// (a message in its line's link), where the open elements around the link are not known: as
  /// insideItems; an a start tag at its top would run the adoption agency algorithm on that link,
  /// so it is written as its children alone; and as if a ruby were in scope, so that a ruby part
  /// (rb, rtc, rp, rt) in an element that implied end tags close (a p, an li, another ruby part)
  /// is written as its children alone.
  static Nesting insideLink();

  /// The nesting inside `element`, whose start tag is written at this point.
  Nesting inside(const Node& element) const;
  /// True when a start tag of `element` written at this point would close an open element.
  bool cannotHold(const Node& element) const;

  /// True when a start tag of `element` written at this point, in balanced markup (every end tag
  /// closes the element of its own start tag, as a tree's serialisation does), is taken by the
  /// parser as a child of the element that the point is in, with nothing closed, reopened or
  /// moved: so markup that holds `element` there parses back with it there. Known for HTML
  /// elements in HTML content; false for what it is not known for (foreign content, select,
  /// template and raw text content, elements that change the tokenizer's state), for an element
  /// that cannotHold, for one whose start tag would close an open p (a p in button scope), for a
  /// ruby part whose ruby is in scope and whose start tag would close the element it is in, for a
  /// table part outside its own parent (a tr outside tbody, thead or tfoot, a td or th outside a
  /// tr, a caption, colgroup or section outside a table) and for anything else in a table, table
  /// section or row (which the parser would foster-parent). In balanced markup the list of active
  /// formatting elements holds only open elements, so nothing is reconstructed.
  bool reparsesInPlace(const Node& element) const;
  /// True when text `data` (not empty) written at this point becomes a child of the element that
  /// the point is in: anything but text in a table, table section, row or column group that is
  /// not all white space (the parser would foster-parent it), or text in what reparsesInPlace
  /// does not know.
  bool reparsesTextInPlace(std::string_view data) const;

private:
  bool inLink_ = false;        // an a is open and in scope
  bool inListItem_ = false;    // the search of an li start tag would find an open li
  bool inDefinition_ = false;  // the search of a dd or dt start tag would find an open dd or dt
  bool inHeading_ = false;     // the current node is h1 to h6
  bool inParagraph_ = false;   // a p is open and in button scope
  bool inRuby_ = false;        // a ruby of the markup's own is open and in scope
  bool rubyAround_ = false;    // a ruby around the markup may be open and in scope
  bool unknown_ = false;       // the point is in content whose parse reparsesInPlace does not know
  Tag current_ = Tag::unknown;  // the HTML element that the point is in; unknown at the top
};

/// The innermost of `ancestors` (HTML, SVG or MathML elements whose start tags are written around a
/// point of serialised markup, outermost first) that markup written at that point from
/// Nesting::insideItems() may not stay inside when the text is parsed again, or that a browser
/// reads otherwise than this parser; null when there is none. The markup is taken to be balanced
/// (every end tag closes the element of its own start tag, as a parse of it gives it) and to hold
/// HTML elements only, none of them a form control, select, option, optgroup, button, nobr,
/// template or raw text element, as a sanitised message is; and to start with an a start tag.
/// Such markup cannot leave:
///  - an li, dd or dt: its own li, dd and dt start tags at the top close nothing (insideItems);
///  - a p: a p around the point with no button scope boundary between was closed by the start
///    tag of the element holding the point, if that was one that closes a p, like div (a tree
///    that error recovery built may hold such a div in such a p: the next parse closes the p
///    before the div, which keeps what follows its start tag);
///  - a heading: only a heading that is the current node is closed by a heading start tag;
///  - a ruby: its parts' start tags close only an element of the markup's own that they stand in
///    (which markup written from insideLink does not hold), never the markup's first element, an a;
///  - a formatting element but a: an end tag runs the adoption agency algorithm on it only when
///    its own element is gone from the stack of open elements, or is not the current node and
///    gone from the list of active formatting elements, and a balanced text leaves neither so;
///  - a td, th, caption (their table parts' start tags are only written inside a table of the
///    markup's own), and the integration points of SVG and MathML content, whose content is HTML.
/// Refused are:
///  - a with no td, th, caption, object, applet, marquee or template between: an a start tag runs
///    the adoption agency algorithm on it, which moves the element holding the point out of it
///    and everything in that element into a new a;
///  - select: browsers that parse select content the older way drop every element in it;
///  - noscript: a browser that runs scripts reads its content as text up to "</noscript>", which
///    an attribute value written in the page form (without escaping "<") may hold.
const Node* unguardedAncestor(std::span<const Node* const> ancestors);

}  // namespace html
