#include "support/MarkupDangers.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "html/Node.hpp"

namespace test_support {

namespace {

// Elements by what makes them dangerous on a page that anyone can write on.
struct DangerousElement {
  std::string_view name;
  std::string_view danger;
};
constexpr std::array<DangerousElement, 18> dangerousElements{{
    {"script", "runs script"},
    {"iframe", "loads a document"},
    {"frame", "loads a document"},
    {"frameset", "loads a document"},
    {"object", "loads a document"},
    {"embed", "loads a document"},
    {"applet", "loads a document"},
    {"portal", "loads a document"},
    {"fencedframe", "loads a document"},
    {"link", "loads a document"},
    {"meta", "loads a document"},  // http-equiv="refresh"
    {"base", "sends the page's links elsewhere"},
    {"form", "submits a form"},
    {"button", "submits a form"},
    {"input", "submits a form"},
    {"isindex", "submits a form"},
    {"style", "styles the page"},
    {"template", "hides markup from the checks"},
}};

// Attributes whose value is a URL that a browser loads or follows, on any element.
constexpr std::array<std::string_view, 16> urlAttributes{
    "href",     "src",        "srcset", "cite",     "longdesc", "poster", "data",   "codebase",
    "classid",  "archive",    "background", "ping", "manifest", "lowsrc", "dynsrc", "profile"};

// Elements whose name attribute becomes a property of document or window.
constexpr std::array<std::string_view, 5> namedOnDocument{"img", "form", "embed", "object", "iframe"};

template <class List>
bool holds(const List& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiAlphanumeric(char c) { return isAsciiAlpha(c) || (c >= '0' && c <= '9'); }
bool isC0ControlOrSpace(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// The URLs of a value: the whole value, or for srcset and ping each of its parts (candidates
// separated by commas, each a URL and descriptors; URLs separated by white space).
std::vector<std::string_view> urlsOf(std::string_view attribute, std::string_view value) {
  if (attribute != "srcset" && attribute != "ping") return {value};
  std::vector<std::string_view> urls;
  std::size_t at = 0;
  while (at < value.size()) {
    const std::size_t end = value.find_first_of(" \t\n\f\r,", at);
    const std::size_t stop = end == std::string_view::npos ? value.size() : end;
    if (stop > at) urls.push_back(value.substr(at, stop - at));
    at = stop + 1;
  }
  return urls;
}

void judgeElement(const html::Node& element, std::vector<std::string>& dangers) {
  if (element.ns != html::Namespace::html) {
    dangers.push_back("element " + element.name + ": outside the HTML namespace");
    return;
  }
  const auto dangerous = std::find_if(dangerousElements.begin(), dangerousElements.end(),
                                      [&](const DangerousElement& d) { return d.name == element.name; });
  if (dangerous != dangerousElements.end())
    dangers.push_back("element " + element.name + ": " + std::string(dangerous->danger));
  if (element.name == "div" && element.attributes.size() == 1 && element.attributes[0].name == "class" &&
      element.attributes[0].value == "excerpt")
    dangers.push_back("element div: the page's marker");
  for (const html::Attribute& attribute : element.attributes) {
    const std::string& name = attribute.name;
    const std::string on = "attribute " + name + " on " + element.name + ": ";
    if (attribute.ns != html::Namespace::none || name.find(':') != std::string::npos || name == "xmlns")
      dangers.push_back(on + "in a namespace");
    if (name.size() >= 2 && (name[0] == 'o' || name[0] == 'O') && (name[1] == 'n' || name[1] == 'N'))
      dangers.push_back(on + "an event handler");
    if (name == "style") dangers.push_back(on + "styles the page");
    if (name == "srcdoc") dangers.push_back(on + "loads a document");
    if (name == "formaction") dangers.push_back(on + "submits a form");
    if (name == "id" || (name == "name" && holds(namedOnDocument, element.name)))
      dangers.push_back(on + "a name on document or window");
    if (holds(urlAttributes, name) || (name == "action" && element.name == "form")) {
      for (const std::string_view url : urlsOf(name, attribute.value)) {
        const std::string scheme = browserScheme(url);
        if (!scheme.empty() && scheme != "http" && scheme != "https" && scheme != "mailto")
          dangers.push_back(on + "URL with the scheme " + scheme);
      }
    }
  }
}

}  // namespace

std::string browserScheme(std::string_view url) {
  // The URL parser's input: leading and trailing C0 controls and spaces removed, every ASCII tab
  // and newline removed; then the scheme start state: an ASCII letter, then letters, digits,
  // "+", "-" and ".", up to a ":". Anything else before the ":" makes it a relative URL.
  while (!url.empty() && isC0ControlOrSpace(url.front())) url.remove_prefix(1);
  while (!url.empty() && isC0ControlOrSpace(url.back())) url.remove_suffix(1);
  std::string scheme;
  for (const char c : url) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c == ':') return scheme;
    const bool fits = scheme.empty() ? isAsciiAlpha(c) : isAsciiAlphanumeric(c) || c == '+' || c == '-' || c == '.';
    if (!fits) return {};
    scheme += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return {};
}

std::vector<std::string> markupDangers(std::string_view markup) {
  std::vector<std::string> dangers;
  if (markup.find("{{") != std::string_view::npos || markup.find("{%") != std::string_view::npos)
    dangers.push_back("template delimiter");
  const html::Document document = html::parseFragment(markup, "div", html::Namespace::html);
  for (std::string& danger : treeDangers(*document.root())) dangers.push_back(std::move(danger));
  return dangers;
}

std::vector<std::string> treeDangers(const html::Node& root) {
  std::vector<std::string> dangers;
  // Depth first, in document order, without recursion.
  std::vector<const html::Node*> pending;
  for (const html::Node* child = root.lastChild; child != nullptr; child = child->previousSibling)
    pending.push_back(child);
  while (!pending.empty()) {
    const html::Node* node = pending.back();
    pending.pop_back();
    if (node->kind != html::NodeKind::element) continue;
    judgeElement(*node, dangers);
    const html::Node* children = node->templateContents != nullptr ? node->templateContents : node;
    for (const html::Node* child = children->lastChild; child != nullptr; child = child->previousSibling)
      pending.push_back(child);
  }
  return dangers;
}

}  // namespace test_support
