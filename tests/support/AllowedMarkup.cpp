#include "support/AllowedMarkup.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "html/Node.hpp"

namespace test_support {

namespace {

// The allowed elements, in lower case: the headings run to h8.
constexpr std::array<std::string_view, 62> elements{
    "h1",      "h2",      "h3",     "h4",    "h5",         "h6",   "h7",         "h8",    "br",   "b",
    "i",       "strong",  "em",     "a",     "pre",        "code", "img",        "tt",    "div",  "ins",
    "del",     "sup",     "sub",    "p",     "ol",         "ul",   "table",      "thead", "tbody", "tfoot",
    "blockquote", "dl",   "dt",     "dd",    "kbd",        "q",    "samp",       "var",   "hr",   "ruby",
    "rt",      "rp",      "li",     "tr",    "td",         "th",   "s",          "strike", "summary", "details",
    "caption", "figure",  "figcaption", "abbr", "bdo",     "cite", "dfn",        "mark",  "small", "span",
    "time",    "wbr"};

// Attributes allowed with any value on every allowed element.
constexpr std::array<std::string_view, 71> anyElementAttributes{
    "abbr",      "accept",    "accept-charset", "accesskey", "action",   "align",     "alt",
    "aria-describedby", "aria-hidden", "aria-label", "aria-labelledby", "axis", "border", "cellpadding",
    "cellspacing", "char",    "charoff",        "charset",   "checked",  "clear",     "cols",
    "colspan",   "color",     "compact",        "coords",    "datetime", "dir",       "disabled",
    "enctype",   "for",       "frame",          "headers",   "height",   "hreflang",  "hspace",
    "ismap",     "label",     "lang",           "maxlength", "media",    "method",    "multiple",
    "name",      "nohref",    "noshade",        "nowrap",    "open",     "prompt",    "readonly",
    "rel",       "rev",       "rows",           "rowspan",   "rules",    "scope",     "selected",
    "shape",     "size",      "span",           "start",     "summary",  "tabindex",  "target",
    "title",     "type",      "usemap",         "valign",    "value",    "vspace",    "width",
    "itemprop"};

// What an attribute allowed on one element only may hold.
enum class Schemes { any, web, webAndMail };

struct OneElementAttribute {
  std::string_view element;
  std::string_view attribute;
  Schemes schemes;
};

constexpr std::array<OneElementAttribute, 9> oneElementAttributes{{
    {"a", "href", Schemes::webAndMail},
    {"img", "src", Schemes::web},
    {"img", "longdesc", Schemes::web},
    {"div", "itemscope", Schemes::any},
    {"div", "itemtype", Schemes::any},
    {"blockquote", "cite", Schemes::web},
    {"del", "cite", Schemes::web},
    {"ins", "cite", Schemes::web},
    {"q", "cite", Schemes::web},
}};

// Refused although they are allowed on any element: an img's name would shadow properties of
// document and window that the site's scripts use.
constexpr std::array<std::pair<std::string_view, std::string_view>, 1> refusedAttributes{{{"img", "name"}}};

template <class List>
bool holds(const List& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// The element's name as its upper case reads, lowered again: the parser lowers ASCII letters only,
// and a few characters outside ASCII have ASCII upper cases (Unicode SpecialCasing: "ı" is "I",
// "ſ" is "S", "ß" is "SS", the Latin ligatures U+FB00..U+FB06 are their letters).
std::string asciiNameOf(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> special[] = {
      {"\xC4\xB1", "i"},      {"\xC5\xBF", "s"},       {"\xC3\x9F", "ss"},      {"\xEF\xAC\x80", "ff"},
      {"\xEF\xAC\x81", "fi"}, {"\xEF\xAC\x82", "fl"},  {"\xEF\xAC\x83", "ffi"}, {"\xEF\xAC\x84", "ffl"},
      {"\xEF\xAC\x85", "st"}, {"\xEF\xAC\x86", "st"}};
  std::string ascii;
  while (!name.empty()) {
    bool replaced = false;
    for (const auto& [from, to] : special) {
      if (name.starts_with(from)) {
        ascii += to;
        name.remove_prefix(from.size());
        replaced = true;
        break;
      }
    }
    if (replaced) continue;
    const char c = name.front();
    ascii += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    name.remove_prefix(1);
  }
  return ascii;
}

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The scheme of a URI reference (RFC 3986, section 3.1) in lower case: empty for a relative
// reference, nothing when the value is no URI reference (a colon in its first path segment).
std::optional<std::string> schemeOf(std::string_view value) {
  const std::size_t end = value.find_first_of(":/?#");
  if (end == std::string_view::npos || value[end] != ':') return std::string{};
  const std::string_view scheme = value.substr(0, end);
  if (scheme.empty() || !isAsciiLetter(scheme.front())) return std::nullopt;
  std::string lower;
  for (char c : scheme) {
    if (!isAsciiLetter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return std::nullopt;
    lower += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return lower;
}

bool allowedScheme(const std::optional<std::string>& scheme, Schemes schemes) {
  if (schemes == Schemes::any) return true;
  if (!scheme) return false;
  return scheme->empty() || *scheme == "http" || *scheme == "https" ||
         (schemes == Schemes::webAndMail && *scheme == "mailto");
}

// The value as a browser reads a URL: every space and control character taken out.
std::string asBrowserReads(std::string_view value) {
  std::string squeezed;
  for (char c : value)
    if (static_cast<unsigned char>(c) > 0x20 && c != 0x7F) squeezed += c;
  return squeezed;
}

void auditElement(const html::Node& element, std::vector<std::string>& violations) {
  const std::string name = asciiNameOf(element.name);
  if (element.ns != html::Namespace::html || !holds(elements, name)) {
    violations.push_back("element " + element.name);
    return;
  }
  for (const html::Attribute& attribute : element.attributes) {
    const std::string& key = attribute.name;
    const auto rule = std::find_if(oneElementAttributes.begin(), oneElementAttributes.end(),
                                   [&](const OneElementAttribute& r) { return r.element == name && r.attribute == key; });
    const bool refused = std::find(refusedAttributes.begin(), refusedAttributes.end(),
                                   std::pair<std::string_view, std::string_view>{name, key}) != refusedAttributes.end();
    if (attribute.ns != html::Namespace::none || key == "id" || key == "class" || refused) {
      violations.push_back("attribute " + key + " on " + element.name);
      continue;
    }
    if (holds(anyElementAttributes, key)) continue;
    if (rule == oneElementAttributes.end()) {
      violations.push_back("attribute " + key + "=" + attribute.value + " on " + element.name);
      continue;
    }
    if (!allowedScheme(schemeOf(asBrowserReads(attribute.value)), rule->schemes))
      violations.push_back("URL as a browser reads it: " + attribute.value);
    if (!allowedScheme(schemeOf(attribute.value), rule->schemes))
      violations.push_back("attribute " + key + "=" + attribute.value + " on " + element.name);
  }
}

}  // namespace

std::vector<std::string> markupViolations(std::string_view line) {
  std::vector<std::string> violations;
  if (line.find("{{") != std::string_view::npos || line.find("{%") != std::string_view::npos)
    violations.push_back("template delimiter");
  const html::Document document = html::parseFragment(line, "div", html::Namespace::html);
  std::vector<const html::Node*> pending{document.root()};
  while (!pending.empty()) {
    const html::Node* node = pending.back();
    pending.pop_back();
    for (const html::Node* child = node->firstChild; child != nullptr; child = child->nextSibling)
      pending.push_back(child);
    if (node->templateContents != nullptr) violations.push_back("template contents in " + node->name);
    if (node->kind == html::NodeKind::element) auditElement(*node, violations);
  }
  return violations;
}

}  // namespace test_support
