#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wall_engine::detail {

/// The check that an element attribute rule applies to the attribute's value.
enum class ValueCheck : std::uint8_t { none, url, link };

/// An attribute that is allowed on one element only, with the check on its value.
struct ElementAttributeRule {
  std::string_view element;    // upper case
  std::string_view attribute;  // as the parser leaves it: lower case
  ValueCheck check = ValueCheck::none;
};

/// Elements that survive pruning, in upper case. H7 and H8 are deliberate members.
inline constexpr std::array<std::string_view, 62> allowedElements{
    "H1",     "H2",      "H3",   "H4",     "H5",    "H6",         "H7",     "H8",
    "BR",     "B",       "I",    "STRONG", "EM",    "A",          "PRE",    "CODE",
    "IMG",    "TT",      "DIV",  "INS",    "DEL",   "SUP",        "SUB",    "P",
    "OL",     "UL",      "TABLE", "THEAD", "TBODY", "TFOOT",      "BLOCKQUOTE", "DL",
    "DT",     "DD",      "KBD",  "Q",      "SAMP",  "VAR",        "HR",     "RUBY",
    "RT",     "RP",      "LI",   "TR",     "TD",    "TH",         "S",      "STRIKE",
    "SUMMARY", "DETAILS", "CAPTION", "FIGURE", "FIGCAPTION", "ABBR", "BDO", "CITE",
    "DFN",    "MARK",    "SMALL", "SPAN",  "TIME",  "WBR"};

/// Attributes allowed with any value on every allowed element.
inline constexpr std::array<std::string_view, 71> commonAttributes{
    "abbr",     "accept",      "accept-charset", "accesskey",        "action",
    "align",    "alt",         "aria-describedby", "aria-hidden",    "aria-label",
    "aria-labelledby", "axis", "border",         "cellpadding",      "cellspacing",
    "char",     "charoff",     "charset",        "checked",          "clear",
    "cols",     "colspan",     "color",          "compact",          "coords",
    "datetime", "dir",         "disabled",       "enctype",          "for",
    "frame",    "headers",     "height",         "hreflang",         "hspace",
    "ismap",    "label",       "lang",           "maxlength",        "media",
    "method",   "multiple",    "name",           "nohref",           "noshade",
    "nowrap",   "open",        "prompt",         "readonly",         "rel",
    "rev",      "rows",        "rowspan",        "rules",            "scope",
    "selected", "shape",       "size",           "span",             "start",
    "summary",  "tabindex",    "target",         "title",            "type",
    "usemap",   "valign",      "value",          "vspace",           "width",
    "itemprop"};

/// Attributes allowed on one element only, each with its value check.
inline constexpr std::array<ElementAttributeRule, 9> elementAttributeRules{{
    {"A", "href", ValueCheck::link},
    {"IMG", "src", ValueCheck::url},
    {"IMG", "longdesc", ValueCheck::url},
    {"DIV", "itemscope", ValueCheck::none},
    {"DIV", "itemtype", ValueCheck::none},
    {"BLOCKQUOTE", "cite", ValueCheck::url},
    {"DEL", "cite", ValueCheck::url},
    {"INS", "cite", ValueCheck::url},
    {"Q", "cite", ValueCheck::url},
}};

/// Common attributes refused on one element all the same. `name` on img makes the image a named
/// property of `document` and `window` (HTML standard, "named access on the Window object" and
/// "the Document object's supported property names"): <img name="getElementById"> or
/// <img name="cookie"> would shadow what the site's own scripts use (DOM clobbering). No other
/// allowed element gets such a property from its name.
struct RefusedAttribute {
  std::string_view element;    // upper case
  std::string_view attribute;  // lower case
};
inline constexpr std::array<RefusedAttribute, 1> refusedAttributes{{
    {"IMG", "name"},
}};

/// The tables of an allowlist policy: the allowed elements (upper case), the common attributes,
/// the element attribute rules and the refused attributes. The sanitiser's own are policyTables;
/// tests give others, with a fault planted, to show that their checks catch it.
struct PolicyTables {
  std::span<const std::string_view> allowedElements;
  std::span<const std::string_view> commonAttributes;
  std::span<const ElementAttributeRule> elementAttributeRules;
  std::span<const RefusedAttribute> refusedAttributes;
};

/// The sanitiser's policy.
inline constexpr PolicyTables policyTables{allowedElements, commonAttributes, elementAttributeRules,
                                           refusedAttributes};

/// A set of names, looked up among the few that share a name's length and first byte (each taken
/// modulo 32) instead of searching them all.
class NameSet {
public:
  explicit NameSet(std::span<const std::string_view> names);
  bool contains(std::string_view name) const {
    const std::size_t group = groupOf(name);
    for (std::size_t i = start_[group]; i < start_[group + 1]; ++i)
      if (names_[i] == name) return true;
    return false;
  }

private:
  static constexpr std::size_t groupCount = 32 * 32;
  static std::size_t groupOf(std::string_view name) {
    const unsigned first = name.empty() ? 0 : static_cast<unsigned char>(name.front());
    return (name.size() % 32) * 32 + first % 32;
  }
  std::vector<std::string_view> names_;                // by group
  std::array<std::uint32_t, groupCount + 1> start_{};  // the first name of each group in names_
};

/// Elements written without an end tag when they have no children, in lower case.
inline constexpr std::array<std::string_view, 14> voidElements{
    "area", "base", "br",   "col",   "embed",  "hr",    "img",
    "input", "link", "meta", "param", "source", "track", "wbr"};

/// Converts an element's local name to upper case by the Unicode case mapping (full mapping, not
/// language-specific), as far as it matters for the allowed list: ASCII letters, and the few
/// characters outside ASCII whose upper case is ASCII ("ı" -> "I", "ſ" -> "S", "ß" -> "SS", the
/// Latin ligatures U+FB00..U+FB06). Any other character is kept unchanged, so a name holding one
/// can never match an allowed name.
std::string toUpperName(std::string_view name);

/// True when `lowerName` (an element's local name in lower case) is a void element.
bool isVoidElement(std::string_view lowerName);

}  // namespace wall_engine::detail
