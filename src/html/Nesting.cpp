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

// Elements whose content reparsesInPlace does not know: it is parsed by rules of its own (select,
// template, frameset, head), as raw text, or in another tokenizer state.
bool knowsNothingInside(Tag tag) {
  switch (tag) {
    case Tag::select:
    case Tag::option:
    case Tag::optgroup:
    case Tag::selectedcontent:
    case Tag::template_:
    case Tag::frameset:
    case Tag::head:
    case Tag::noscript:
    case Tag::noframes:
    case Tag::noembed:
    case Tag::iframe:
    case Tag::xmp:
    case Tag::textarea:
    case Tag::title:
    case Tag::style:
    case Tag::script:
    case Tag::plaintext: return true;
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

Nesting Nesting::insideLink() {
  Nesting nesting = insideItems();
  nesting.inLink_ = true;
  nesting.rubyAround_ = true;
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
  // "Has a p element in button scope", "has a ruby element in scope".
  if ((sets & (1u << detail::buttonScopeSet)) != 0) nesting.inParagraph_ = false;
  if (html && element.tag == Tag::p) nesting.inParagraph_ = true;
  if ((sets & (1u << detail::defaultScopeSet)) != 0) {
    nesting.inRuby_ = false;
    nesting.rubyAround_ = false;
  }
  if (html && element.tag == Tag::ruby) nesting.inRuby_ = true;
  nesting.current_ = html ? element.tag : Tag::unknown;
  if (!html || knowsNothingInside(element.tag)) nesting.unknown_ = true;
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

bool Nesting::reparsesInPlace(const Node& element) const {
  if (unknown_ || element.ns != Namespace::html || cannotHold(element)) return false;
  const Tag tag = element.tag;
  // Tables, their sections, rows and column groups take only their own parts ("in table",
  // "in table body", "in row", "in column group" insertion modes); anything else is
  // foster-parented or closes them.
  switch (current_) {
    case Tag::table:
      return tag == Tag::caption || tag == Tag::colgroup || tag == Tag::tbody || tag == Tag::thead ||
             tag == Tag::tfoot;
    case Tag::tbody:
    case Tag::thead:
    case Tag::tfoot: return tag == Tag::tr;
    case Tag::tr: return tag == Tag::td || tag == Tag::th;
    case Tag::colgroup: return tag == Tag::col;
    default: break;
  }
  // The start tags of the "in body" insertion mode.
  switch (tag) {
    // Table parts outside their own parents are ignored, or close a cell or caption.
    case Tag::caption:
    case Tag::col:
    case Tag::colgroup:
    case Tag::tbody:
    case Tag::td:
    case Tag::tfoot:
    case Tag::th:
    case Tag::thead:
    case Tag::tr: return false;
    // These close a p element in button scope first (table: in no-quirks mode; in quirks mode it
    // closes nothing, so markup that passes here parses alike in both).
    case Tag::address:
    case Tag::article:
    case Tag::aside:
    case Tag::blockquote:
    case Tag::center:
    case Tag::details:
    case Tag::dialog:
    case Tag::dir:
    case Tag::div:
    case Tag::dl:
    case Tag::fieldset:
    case Tag::figcaption:
    case Tag::figure:
    case Tag::footer:
    case Tag::header:
    case Tag::hgroup:
    case Tag::main:
    case Tag::menu:
    case Tag::nav:
    case Tag::ol:
    case Tag::p:
    case Tag::search:
    case Tag::section:
    case Tag::summary:
    case Tag::ul:
    case Tag::h1:
    case Tag::h2:
    case Tag::h3:
    case Tag::h4:
    case Tag::h5:
    case Tag::h6:
    case Tag::pre:
    case Tag::listing:
    case Tag::li:
    case Tag::dd:
    case Tag::dt:
    case Tag::table:
    case Tag::hr: return !inParagraph_;
    // With a ruby in scope, these generate implied end tags (rt: but for rtc), which close the
    // element they stand in when it is one that such end tags close.
    case Tag::rb:
    case Tag::rtc:
    case Tag::rp:
    case Tag::rt:
      return !inRuby_ || !detail::hasImpliedEndTag(current_) || (tag == Tag::rt && current_ == Tag::rtc);
    // A formatting element: the list of active formatting elements holds only open elements, so
    // nothing is reconstructed before it, and the three-of-a-kind limit changes only the list.
    case Tag::a:
    case Tag::b:
    case Tag::big:
    case Tag::code:
    case Tag::em:
    case Tag::font:
    case Tag::i:
    case Tag::s:
    case Tag::small:
    case Tag::strike:
    case Tag::strong:
    case Tag::tt:
    case Tag::u:
    // Void elements that are inserted and popped.
    case Tag::area:
    case Tag::br:
    case Tag::embed:
    case Tag::img:
    case Tag::keygen:
    case Tag::wbr:
    case Tag::param:
    case Tag::source:
    case Tag::track: return true;
    // Start tags with rules of their own: head elements, form controls, raw text, foreign
    // content, markers, frames.
    case Tag::html:
    case Tag::base:
    case Tag::basefont:
    case Tag::bgsound:
    case Tag::link:
    case Tag::meta:
    case Tag::noframes:
    case Tag::script:
    case Tag::style:
    case Tag::template_:
    case Tag::title:
    case Tag::body:
    case Tag::frameset:
    case Tag::frame:
    case Tag::head:
    case Tag::form:
    case Tag::plaintext:
    case Tag::button:
    case Tag::nobr:
    case Tag::applet:
    case Tag::marquee:
    case Tag::object:
    case Tag::input:
    case Tag::image:
    case Tag::textarea:
    case Tag::xmp:
    case Tag::iframe:
    case Tag::noembed:
    case Tag::noscript:
    case Tag::select:
    case Tag::option:
    case Tag::optgroup:
    case Tag::selectedcontent:
    case Tag::math:
    case Tag::svg: return false;
    // "Any other start tag".
    default: return true;
  }
}

bool Nesting::reparsesTextInPlace(std::string_view data) const {
  if (unknown_) return false;
  switch (current_) {
    case Tag::table:
    case Tag::tbody:
    case Tag::thead:
    case Tag::tfoot:
    case Tag::tr:
    case Tag::colgroup:
      for (const char c : data)
        if (!detail::isHtmlWhitespace(c)) return false;
      return true;
    default: return true;
  }
}

bool Nesting::cannotHold(const Node& element) const {
  if (element.ns != Namespace::html) return false;
  switch (element.tag) {
    case Tag::a: return inLink_;
    case Tag::li: return inListItem_;
    case Tag::dd:
    case Tag::dt: return inDefinition_;
    // With a ruby around the markup in scope, these generate implied end tags (rt: but for rtc),
    // which would close the element they stand in; inside a ruby of the markup's own they would
    // close it where the markup is parsed alone too (reparsesInPlace).
    case Tag::rb:
    case Tag::rtc:
    case Tag::rp:
    case Tag::rt:
      return rubyAround_ && !inRuby_ && detail::hasImpliedEndTag(current_) &&
             !(element.tag == Tag::rt && current_ == Tag::rtc);
    default: return inHeading_ && isHeading(element.tag);
  }
}

}  // namespace html
