/*
 * Static tables and small lookups that the tree builder consults. They cover which element sets an
 * element belongs to (scope boundaries, special, reset-mode stops), which tags have implied end
 * tags, SVG tag and attribute case adjustment, namespaced foreign attributes, the quirks mode a
 * doctype token implies, and the hidden input check. Element sets are bit masks; the HTML ones are
 * computed at compile time into an array indexed by Tag, and elementSets picks a mask by
 * namespace. The SVG name tables are checked at compile time to be sorted so lookup can binary
 * search them. The case-insensitive comparisons fold only ASCII A to Z.
 */
#include "html/detail/TreeBuilderTables.hpp"

#include <algorithm>
#include <array>

#include "html/detail/TreeBuilder.hpp"

namespace html::detail {
namespace {

// Each ElementSet value is a bit position in one byte, so set numbers must stay below 8; a higher
// one would be cut off by the cast and give 0.
constexpr std::uint8_t bit(ElementSet set) { return static_cast<std::uint8_t>(1u << set); }

// Elements that stop the default, list item and button scope searches. Table scope is a separate
// bit because only html, table and template stop it.
constexpr std::uint8_t scopeBoundary =
    bit(defaultScopeSet) | bit(listItemScopeSet) | bit(buttonScopeSet);
// Address, div and p carry specialSet alone, so they count as special but stay out of
// specialButAddressDivPSet.
constexpr std::uint8_t special = bit(specialSet) | bit(specialButAddressDivPSet);

// One row of htmlTagSets: a tag and the OR of the set bits it belongs to, before htmlElementSet is
// added.
struct TagSets {
  Tag tag;
  std::uint8_t sets;
};

// Membership of HTML elements in the element sets: the scopes of "has an element in scope", the
// special category, and the elements that "reset the insertion mode appropriately" stops at.
// A select bounds the scopes: its content is parsed by the "in body" rules, and markup inside it
// must not close a p, li, heading, button or formatting element that is open around it.
constexpr TagSets htmlTagSets[] = {
    {Tag::address, bit(specialSet)},
    {Tag::applet, scopeBoundary | special},
    {Tag::area, special},
    {Tag::article, special},
    {Tag::aside, special},
    {Tag::base, special},
    {Tag::basefont, special},
    {Tag::bgsound, special},
    {Tag::blockquote, special},
    {Tag::body, special | bit(resetModeSet)},
    {Tag::br, special},
    {Tag::button, bit(buttonScopeSet) | special},
    {Tag::caption, scopeBoundary | special | bit(resetModeSet)},
    {Tag::center, special},
    {Tag::col, special},
    {Tag::colgroup, special | bit(resetModeSet)},
    {Tag::dd, special},
    {Tag::details, special},
    {Tag::dir, special},
    {Tag::div, bit(specialSet)},
    {Tag::dl, special},
    {Tag::dt, special},
    {Tag::embed, special},
    {Tag::fieldset, special},
    {Tag::figcaption, special},
    {Tag::figure, special},
    {Tag::footer, special},
    {Tag::form, special},
    {Tag::frame, special},
    {Tag::frameset, special | bit(resetModeSet)},
    {Tag::h1, special},
    {Tag::h2, special},
    {Tag::h3, special},
    {Tag::h4, special},
    {Tag::h5, special},
    {Tag::h6, special},
    {Tag::head, special | bit(resetModeSet)},
    {Tag::header, special},
    {Tag::hgroup, special},
    {Tag::hr, special},
    {Tag::html, scopeBoundary | bit(tableScopeSet) | special | bit(resetModeSet)},
    {Tag::iframe, special},
    {Tag::img, special},
    {Tag::input, special},
    {Tag::keygen, special},
    {Tag::li, special},
    {Tag::link, special},
    {Tag::listing, special},
    {Tag::main, special},
    {Tag::marquee, scopeBoundary | special},
    {Tag::menu, special},
    {Tag::meta, special},
    {Tag::nav, special},
    {Tag::noembed, special},
    {Tag::noframes, special},
    {Tag::noscript, special},
    {Tag::object, scopeBoundary | special},
    {Tag::ol, bit(listItemScopeSet) | special},
    {Tag::p, bit(specialSet)},
    {Tag::param, special},
    {Tag::plaintext, special},
    {Tag::pre, special},
    {Tag::script, special},
    {Tag::search, special},
    {Tag::section, special},
    {Tag::select, scopeBoundary | special},
    {Tag::source, special},
    {Tag::style, special},
    {Tag::summary, special},
    {Tag::table, scopeBoundary | bit(tableScopeSet) | special | bit(resetModeSet)},
    {Tag::tbody, special | bit(resetModeSet)},
    {Tag::td, scopeBoundary | special | bit(resetModeSet)},
    {Tag::template_, scopeBoundary | bit(tableScopeSet) | special | bit(resetModeSet)},
    {Tag::textarea, special},
    {Tag::tfoot, special | bit(resetModeSet)},
    {Tag::th, scopeBoundary | special | bit(resetModeSet)},
    {Tag::thead, special | bit(resetModeSet)},
    {Tag::title, special},
    {Tag::tr, special | bit(resetModeSet)},
    {Tag::track, special},
    {Tag::ul, bit(listItemScopeSet) | special},
    {Tag::wbr, special},
    {Tag::xmp, special},
};

// Tags missing from htmlTagSets start at 0 and end up with htmlElementSet only, so an unlisted
// HTML element bounds no scope and is not special.
constexpr std::array<std::uint8_t, tagCount> buildHtmlSets() {
  std::array<std::uint8_t, tagCount> sets{};
  for (const TagSets& entry : htmlTagSets)
    sets[static_cast<std::size_t>(entry.tag)] = entry.sets | bit(htmlElementSet);
  // Slot 0 is overwritten with htmlElementSet alone, dropping any bits a table row gave it; the
  // loop below gives every other slot that bit too.
  sets[0] = bit(htmlElementSet);
  for (std::size_t t = 1; t < tagCount; ++t) sets[t] |= bit(htmlElementSet);
  return sets;
}

// Indexed by the Tag value, so an HTML element's tag must be below tagCount for elementSets to
// read inside the array.
constexpr std::array<std::uint8_t, tagCount> htmlSets = buildHtmlSets();

// The MathML text integration points, annotation-xml, and the SVG HTML integration points
// bound the default scopes and are special.
constexpr std::uint8_t foreignBoundary = scopeBoundary | special;

// lower is the all-lowercase name the tokenizer produces; adjusted is the mixed-case spelling the
// tree gets.
struct NamePair {
  std::string_view lower;
  std::string_view adjusted;
};

// Must stay sorted by lower with no duplicates; the static_assert below fails the build otherwise,
// and lookup's binary search depends on it.
constexpr NamePair svgTagNames[] = {
    {"altglyph", "altGlyph"},
    {"altglyphdef", "altGlyphDef"},
    {"altglyphitem", "altGlyphItem"},
    {"animatecolor", "animateColor"},
    {"animatemotion", "animateMotion"},
    {"animatetransform", "animateTransform"},
    {"clippath", "clipPath"},
    {"feblend", "feBlend"},
    {"fecolormatrix", "feColorMatrix"},
    {"fecomponenttransfer", "feComponentTransfer"},
    {"fecomposite", "feComposite"},
    {"feconvolvematrix", "feConvolveMatrix"},
    {"fediffuselighting", "feDiffuseLighting"},
    {"fedisplacementmap", "feDisplacementMap"},
    {"fedistantlight", "feDistantLight"},
    {"fedropshadow", "feDropShadow"},
    {"feflood", "feFlood"},
    {"fefunca", "feFuncA"},
    {"fefuncb", "feFuncB"},
    {"fefuncg", "feFuncG"},
    {"fefuncr", "feFuncR"},
    {"fegaussianblur", "feGaussianBlur"},
    {"feimage", "feImage"},
    {"femerge", "feMerge"},
    {"femergenode", "feMergeNode"},
    {"femorphology", "feMorphology"},
    {"feoffset", "feOffset"},
    {"fepointlight", "fePointLight"},
    {"fespecularlighting", "feSpecularLighting"},
    {"fespotlight", "feSpotLight"},
    {"fetile", "feTile"},
    {"feturbulence", "feTurbulence"},
    {"foreignobject", "foreignObject"},
    {"glyphref", "glyphRef"},
    {"lineargradient", "linearGradient"},
    {"radialgradient", "radialGradient"},
    {"textpath", "textPath"},
};

// Same ordering rule as svgTagNames. A name not listed here is left as it is by the caller,
// because adjustedSvgAttributeName returns empty for it.
constexpr NamePair svgAttributeNames[] = {
    {"attributename", "attributeName"},
    {"attributetype", "attributeType"},
    {"basefrequency", "baseFrequency"},
    {"baseprofile", "baseProfile"},
    {"calcmode", "calcMode"},
    {"clippathunits", "clipPathUnits"},
    {"diffuseconstant", "diffuseConstant"},
    {"edgemode", "edgeMode"},
    {"filterunits", "filterUnits"},
    {"glyphref", "glyphRef"},
    {"gradienttransform", "gradientTransform"},
    {"gradientunits", "gradientUnits"},
    {"kernelmatrix", "kernelMatrix"},
    {"kernelunitlength", "kernelUnitLength"},
    {"keypoints", "keyPoints"},
    {"keysplines", "keySplines"},
    {"keytimes", "keyTimes"},
    {"lengthadjust", "lengthAdjust"},
    {"limitingconeangle", "limitingConeAngle"},
    {"markerheight", "markerHeight"},
    {"markerunits", "markerUnits"},
    {"markerwidth", "markerWidth"},
    {"maskcontentunits", "maskContentUnits"},
    {"maskunits", "maskUnits"},
    {"numoctaves", "numOctaves"},
    {"pathlength", "pathLength"},
    {"patterncontentunits", "patternContentUnits"},
    {"patterntransform", "patternTransform"},
    {"patternunits", "patternUnits"},
    {"pointsatx", "pointsAtX"},
    {"pointsaty", "pointsAtY"},
    {"pointsatz", "pointsAtZ"},
    {"preservealpha", "preserveAlpha"},
    {"preserveaspectratio", "preserveAspectRatio"},
    {"primitiveunits", "primitiveUnits"},
    {"refx", "refX"},
    {"refy", "refY"},
    {"repeatcount", "repeatCount"},
    {"repeatdur", "repeatDur"},
    {"requiredextensions", "requiredExtensions"},
    {"requiredfeatures", "requiredFeatures"},
    {"specularconstant", "specularConstant"},
    {"specularexponent", "specularExponent"},
    {"spreadmethod", "spreadMethod"},
    {"startoffset", "startOffset"},
    {"stddeviation", "stdDeviation"},
    {"stitchtiles", "stitchTiles"},
    {"surfacescale", "surfaceScale"},
    {"systemlanguage", "systemLanguage"},
    {"tablevalues", "tableValues"},
    {"targetx", "targetX"},
    {"targety", "targetY"},
    {"textlength", "textLength"},
    {"viewbox", "viewBox"},
    {"viewtarget", "viewTarget"},
    {"xchannelselector", "xChannelSelector"},
    {"ychannelselector", "yChannelSelector"},
    {"zoomandpan", "zoomAndPan"},
};

// Each row maps a qualified name as written in the markup to a local name and a namespace. The
// bare "xmlns" keeps "xmlns" as its local name.
constexpr ForeignAttribute foreignAttributes[] = {
    {"xlink:actuate", "actuate", Namespace::xlink},
    {"xlink:arcrole", "arcrole", Namespace::xlink},
    {"xlink:href", "href", Namespace::xlink},
    {"xlink:role", "role", Namespace::xlink},
    {"xlink:show", "show", Namespace::xlink},
    {"xlink:title", "title", Namespace::xlink},
    {"xlink:type", "type", Namespace::xlink},
    {"xml:lang", "lang", Namespace::xml},
    {"xml:space", "space", Namespace::xml},
    {"xmlns", "xmlns", Namespace::xmlns},
    {"xmlns:xlink", "xlink", Namespace::xmlns},
};

// Uses strict less-than, so two equal neighbours fail the check as well as a pair out of order.
template <std::size_t N>
constexpr bool sortedByLowerName(const NamePair (&pairs)[N]) {
  for (std::size_t i = 1; i < N; ++i)
    if (!(pairs[i - 1].lower < pairs[i].lower)) return false;
  return true;
}
static_assert(sortedByLowerName(svgTagNames));
static_assert(sortedByLowerName(svgAttributeNames));

// lower_bound finds the first pair whose lower is not below name. Only an exact match returns
// adjusted, otherwise an empty view. Example: "clippath" gives "clipPath", while "clip" lands on
// "clippath", does not match, and gives empty.
template <std::size_t N>
std::string_view lookup(const NamePair (&pairs)[N], std::string_view name) {
  const auto* it = std::lower_bound(std::begin(pairs), std::end(pairs), name,
                                    [](const NamePair& pair, std::string_view n) { return pair.lower < n; });
  if (it != std::end(pairs) && it->lower == name) return it->adjusted;
  return {};
}

// Both sides are folded by adding 32 to A to Z only, so bytes outside ASCII letters must match
// exactly. Example: "-//w3c//dtd html 3.2//en" starts with "-//W3C//DTD HTML 3.2//".
bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = text[i], b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = char(a + 32);
    if (b >= 'A' && b <= 'Z') b = char(b + 32);
    if (a != b) return false;
  }
  return true;
}

// A prefix match over equal lengths is a full match, so the sizes are compared first.
bool equalsIgnoringCase(std::string_view text, std::string_view other) {
  return text.size() == other.size() && startsWithIgnoringCase(text, other);
}

// Public identifier prefixes that put a document into quirks mode.
constexpr std::string_view quirksPublicPrefixes[] = {
    "+//Silmaril//dtd html Pro v0r11 19970101//",
    "-//AS//DTD HTML 3.0 asWedit + extensions//",
    "-//AdvaSoft Ltd//DTD HTML 3.0 asWedit + extensions//",
    "-//IETF//DTD HTML 2.0 Level 1//",
    "-//IETF//DTD HTML 2.0 Level 2//",
    "-//IETF//DTD HTML 2.0 Strict Level 1//",
    "-//IETF//DTD HTML 2.0 Strict Level 2//",
    "-//IETF//DTD HTML 2.0 Strict//",
    "-//IETF//DTD HTML 2.0//",
    "-//IETF//DTD HTML 2.1E//",
    "-//IETF//DTD HTML 3.0//",
    "-//IETF//DTD HTML 3.2 Final//",
    "-//IETF//DTD HTML 3.2//",
    "-//IETF//DTD HTML 3//",
    "-//IETF//DTD HTML Level 0//",
    "-//IETF//DTD HTML Level 1//",
    "-//IETF//DTD HTML Level 2//",
    "-//IETF//DTD HTML Level 3//",
    "-//IETF//DTD HTML Strict Level 0//",
    "-//IETF//DTD HTML Strict Level 1//",
    "-//IETF//DTD HTML Strict Level 2//",
    "-//IETF//DTD HTML Strict Level 3//",
    "-//IETF//DTD HTML Strict//",
    "-//IETF//DTD HTML//",
    "-//Metrius//DTD Metrius Presentational//",
    "-//Microsoft//DTD Internet Explorer 2.0 HTML Strict//",
    "-//Microsoft//DTD Internet Explorer 2.0 HTML//",
    "-//Microsoft//DTD Internet Explorer 2.0 Tables//",
    "-//Microsoft//DTD Internet Explorer 3.0 HTML Strict//",
    "-//Microsoft//DTD Internet Explorer 3.0 HTML//",
    "-//Microsoft//DTD Internet Explorer 3.0 Tables//",
    "-//Netscape Comm. Corp.//DTD HTML//",
    "-//Netscape Comm. Corp.//DTD Strict HTML//",
    "-//O'Reilly and Associates//DTD HTML 2.0//",
    "-//O'Reilly and Associates//DTD HTML Extended 1.0//",
    "-//O'Reilly and Associates//DTD HTML Extended Relaxed 1.0//",
    "-//SQ//DTD HTML 2.0 HoTMetaL + extensions//",
    "-//SoftQuad Software//DTD HoTMetaL PRO 6.0::19990601::extensions to HTML 4.0//",
    "-//SoftQuad//DTD HoTMetaL PRO 4.0::19971010::extensions to HTML 4.0//",
    "-//Spyglass//DTD HTML 2.0 Extended//",
    "-//Sun Microsystems Corp.//DTD HotJava HTML//",
    "-//Sun Microsystems Corp.//DTD HotJava Strict HTML//",
    "-//W3C//DTD HTML 3 1995-03-24//",
    "-//W3C//DTD HTML 3.2 Draft//",
    "-//W3C//DTD HTML 3.2 Final//",
    "-//W3C//DTD HTML 3.2//",
    "-//W3C//DTD HTML 3.2S Draft//",
    "-//W3C//DTD HTML 4.0 Frameset//",
    "-//W3C//DTD HTML 4.0 Transitional//",
    "-//W3C//DTD HTML Experimental 19960712//",
    "-//W3C//DTD HTML Experimental 970421//",
    "-//W3C//DTD W3 HTML//",
    "-//W3O//DTD W3 HTML 3.0//",
    "-//WebTechs//DTD Mozilla HTML 2.0//",
    "-//WebTechs//DTD Mozilla HTML//",
};

}  // namespace

// Foreign elements never get htmlElementSet. MathML mi, mo, mn, ms, mtext and annotation-xml, and
// SVG foreignObject, desc and title, get foreignBoundary; every other foreign element gets 0 and
// is in no set at all.
std::uint8_t elementSets(const Node& element) {
  if (element.ns == Namespace::html) return htmlSets[static_cast<std::size_t>(element.tag)];
  if (element.ns == Namespace::mathml) {
    switch (element.tag) {
      case Tag::mi:
      case Tag::mo:
      case Tag::mn:
      case Tag::ms:
      case Tag::mtext:
      case Tag::annotationXml: return foreignBoundary;
      default: return 0;
    }
  }
  if (element.ns == Namespace::svg) {
    switch (element.tag) {
      case Tag::foreignObject:
      case Tag::desc:
      case Tag::title: return foreignBoundary;
      default: return 0;
    }
  }
  return 0;
}

// The tags that "generate implied end tags" pops. Only the Tag is given, so the namespace is not
// checked here.
bool hasImpliedEndTag(Tag tag) {
  switch (tag) {
    case Tag::dd:
    case Tag::dt:
    case Tag::li:
    case Tag::optgroup:
    case Tag::option:
    case Tag::p:
    case Tag::rb:
    case Tag::rp:
    case Tag::rt:
    case Tag::rtc: return true;
    default: return false;
  }
}

// Adds the table parts to the hasImpliedEndTag tags; any other tag falls through to that narrower
// check.
bool hasImpliedEndTagThoroughly(Tag tag) {
  switch (tag) {
    case Tag::caption:
    case Tag::colgroup:
    case Tag::tbody:
    case Tag::td:
    case Tag::tfoot:
    case Tag::th:
    case Tag::thead:
    case Tag::tr: return true;
    default: return hasImpliedEndTag(tag);
  }
}

// Falls back to the input, so any name without a row, such as "rect", is kept unchanged.
std::string_view adjustedSvgTagName(std::string_view name) {
  std::string_view adjusted = lookup(svgTagNames, name);
  return adjusted.empty() ? name : adjusted;
}

// Unlike the tag version, this returns an empty view when no adjustment applies, and the caller
// then keeps the original name.
std::string_view adjustedSvgAttributeName(std::string_view name) {
  return lookup(svgAttributeNames, name);
}

// Every qualified name in the table is at least 5 bytes long ("xmlns") and starts with 'x', so
// other names skip the linear scan. The pointer returned is into the static table.
const ForeignAttribute* adjustedForeignAttribute(std::string_view name) {
  if (name.size() < 5 || name[0] != 'x') return nullptr;
  for (const ForeignAttribute& attribute : foreignAttributes)
    if (attribute.qualifiedName == name) return &attribute;
  return nullptr;
}

// The checks run in a fixed order: the quirks conditions first, then limited quirks, then no
// quirks. Example: public id "-//W3C//DTD HTML 4.01 Transitional//EN" with no system id returns
// quirks at the first html401 test; with a system id present it returns limitedQuirks.
QuirksMode quirksModeForDoctype(const Token& token) {
  const std::string_view publicId = token.publicId;
  const std::string_view systemId = token.systemId;
  // The doctype name is compared exactly here, not ignoring case.
  if (token.forceQuirks || !token.hasName || token.name != "html") return QuirksMode::quirks;
  // hasPublicId separates a missing id from an empty one. An empty id matches none of the
  // prefixes, because startsWithIgnoringCase rejects text shorter than the prefix.
  if (token.hasPublicId) {
    if (equalsIgnoringCase(publicId, "-//W3O//DTD W3 HTML Strict 3.0//EN//") ||
        equalsIgnoringCase(publicId, "-/W3C/DTD HTML 4.0 Transitional/EN") ||
        equalsIgnoringCase(publicId, "HTML"))
      return QuirksMode::quirks;
    for (std::string_view prefix : quirksPublicPrefixes)
      if (startsWithIgnoringCase(publicId, prefix)) return QuirksMode::quirks;
  }
  // The system id is compared whole, ignoring ASCII case, and only when one was given.
  if (token.hasSystemId &&
      equalsIgnoringCase(systemId, "http://www.ibm.com/data/dtd/v11/ibmxhtml1-transitional.dtd"))
    return QuirksMode::quirks;
  // html401 is computed once and used twice: once for quirks when there is no system id, once for
  // limited quirks when there is one.
  if (token.hasPublicId) {
    const bool html401 = startsWithIgnoringCase(publicId, "-//W3C//DTD HTML 4.01 Frameset//") ||
                         startsWithIgnoringCase(publicId, "-//W3C//DTD HTML 4.01 Transitional//");
    if (html401 && !token.hasSystemId) return QuirksMode::quirks;
    if (startsWithIgnoringCase(publicId, "-//W3C//DTD XHTML 1.0 Frameset//") ||
        startsWithIgnoringCase(publicId, "-//W3C//DTD XHTML 1.0 Transitional//"))
      return QuirksMode::limitedQuirks;
    // Reached only with a system id, because the same html401 case without one has already
    // returned quirks above.
    if (html401 && token.hasSystemId) return QuirksMode::limitedQuirks;
  }
  return QuirksMode::noQuirks;
}

// The first attribute named exactly "type" decides and the rest are ignored. Its value matches
// "hidden" ignoring ASCII case, so "HIDDEN" counts but " hidden" with a space does not.
bool hasTypeHidden(const Token& token) {
  for (const TokenAttribute& attribute : token.attributes)
    if (attribute.name == "type") return equalsIgnoringCase(attribute.value, "hidden");
  return false;
}

}  // namespace html::detail
