// Feeds arbitrary text to HtmlSanitizer. Besides crashes and sanitizer reports it stops on:
// - output that, parsed again as a div fragment, holds an element or attribute that the policy
//   refuses, a script-capable URL in href, src, cite or longdesc, or a template delimiter;
// - output that a second pass changes: sanitising the output must give it back byte for byte;
//   likewise the escaped text that a message which does not settle would go out as;
// - a wall page that does not settle. The output is rendered as a message line and put on a page
//   that holds an older line (P1), and the page is updated twice without lines (P2, P3). P2 is where the line has been
//   through one update, so it is in the page's normal form: P3 must be P2 byte for byte, with the
//   one line feed that every update puts behind the marker added there. The marker element of P2
//   must hold nothing that the policy refuses either (the line's own span style excepted).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "html/Node.hpp"
#include "wall_engine/Settings.hpp"
#include "wall_engine/messages/HtmlSanitizer.hpp"
#include "wall_engine/messages/MessageLine.hpp"
#include "wall_engine/messages/detail/SanitizerPasses.hpp"
#include "wall_engine/messages/detail/SanitizerPolicy.hpp"
#include "wall_engine/messages/detail/UrlCheck.hpp"
#include "wall_engine/site/detail/WallPageText.hpp"

namespace {

namespace detail = wall_engine::detail;

void write(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }

[[noreturn]] void fail(std::string_view what, std::string_view input, std::string_view once,
                       std::string_view twice = {}) {
  write(what);
  write("\n--- input:\n");
  write(input);
  write("\n--- output:\n");
  write(once);
  write("\n--- output of a second pass:\n");
  write(twice);
  write("\n");
  std::abort();
}

bool runsScript(std::string_view value) {
  std::string squeezed;
  for (char c : value)
    if (static_cast<unsigned char>(c) > 0x20)
      squeezed += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  for (std::string_view scheme : {"javascript:", "vbscript:", "data:"})
    if (squeezed.starts_with(scheme)) return true;
  return false;
}

bool isUrlAttribute(std::string_view name) {
  return name == "href" || name == "src" || name == "cite" || name == "longdesc";
}

bool attributeAllowed(std::string_view upperElement, const html::Attribute& attribute) {
  if (attribute.ns != html::Namespace::none || attribute.name == "id" || attribute.name == "class")
    return false;
  if (detail::isCommonAttribute(attribute.name)) return true;
  const detail::ElementAttributeRule* rule = detail::findElementAttributeRule(upperElement, attribute.name);
  if (rule == nullptr) return false;
  switch (rule->check) {
    case detail::ValueCheck::none: return true;
    case detail::ValueCheck::url: return detail::passesUrlCheck(attribute.value);
    case detail::ValueCheck::link: return detail::passesLinkCheck(attribute.value);
  }
  return false;
}

void audit(std::string_view input, std::string_view once) {
  if (once.find("{{") != std::string_view::npos || once.find("{%") != std::string_view::npos)
    fail("template delimiter in the output", input, once);
  const html::Document document = html::parseFragment(once, "div", html::Namespace::html);
  std::vector<const html::Node*> pending{document.root()};
  while (!pending.empty()) {
    const html::Node* node = pending.back();
    pending.pop_back();
    for (const html::Node* child = node->firstChild; child != nullptr; child = child->nextSibling)
      pending.push_back(child);
    if (node->templateContents != nullptr) fail("template contents in the output", input, once);
    if (node->kind != html::NodeKind::element) continue;
    const std::string upper = detail::toUpperName(node->name);
    if (node->ns != html::Namespace::html || !detail::isAllowedElement(upper))
      fail("element that is not allowed: " + node->name, input, once);
    for (const html::Attribute& attribute : node->attributes) {
      if (isUrlAttribute(attribute.name) && runsScript(attribute.value)) fail("script URL: " + attribute.value, input, once);
      if (!attributeAllowed(upper, attribute))
        fail("attribute that is not allowed: " + attribute.name, input, once);
    }
  }
}

constexpr std::string_view marker = "<div class=\"excerpt\">";
// A wall page with front matter, one older message line and text after the marker element.
constexpr std::string_view wallPage =
    "---\nlayout: page\ntitle: Wall\n---\n<h1>Wall</h1>\n<div class=\"excerpt\">\n"
    "\t\t\t\t<a href=\"https://explorer.zenon.network/transaction/"
    "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100\"><span style=\"color:grey;\">"
    "2023-11-14 22:13:20 UTC:</span> older <b>message</b> <i>here</i></a><br>\n"
    "</div>\n<p>Older messages</p>\n";

// Checks the elements in the marker element of `page` (parsed as a document) against the policy.
// The message line's own markup passes: its link's href is an https URL, its span carries the
// one style attribute that the line writes.
void auditPage(std::string_view input, std::string_view once, const std::string& page) {
  if (page.find("{{") != std::string::npos || page.find("{%") != std::string::npos)
    fail("template delimiter on the page:\n" + page, input, once);
  const html::Document document = html::parseDocument(page);
  std::vector<const html::Node*> pending{document.root()};
  const html::Node* excerpt = nullptr;
  while (!pending.empty() && excerpt == nullptr) {
    const html::Node* node = pending.back();
    pending.pop_back();
    for (const html::Node* child = node->firstChild; child != nullptr; child = child->nextSibling)
      pending.push_back(child);
    if (node->is(html::Namespace::html, "div") && node->attributes.size() == 1 &&
        node->attributes[0].name == "class" && node->attributes[0].value == "excerpt")
      excerpt = node;
  }
  if (excerpt == nullptr) fail("no marker element on the page:\n" + page, input, once);
  pending.assign(1, excerpt);
  while (!pending.empty()) {
    const html::Node* node = pending.back();
    pending.pop_back();
    for (const html::Node* child = node->firstChild; child != nullptr; child = child->nextSibling)
      pending.push_back(child);
    if (node == excerpt || node->kind != html::NodeKind::element) continue;
    if (node->templateContents != nullptr) fail("template contents on the page:\n" + page, input, once);
    const std::string upper = detail::toUpperName(node->name);
    if (node->ns != html::Namespace::html || !detail::isAllowedElement(upper))
      fail("element that is not allowed on the page: " + node->name + "\n" + page, input, once);
    for (const html::Attribute& attribute : node->attributes) {
      if (upper == "SPAN" && attribute.name == "style" && attribute.value == "color:grey;") continue;
      if (isUrlAttribute(attribute.name) && runsScript(attribute.value))
        fail("script URL on the page: " + attribute.value + "\n" + page, input, once);
      if (!attributeAllowed(upper, attribute))
        fail("attribute that is not allowed on the page: " + attribute.name + "\n" + page, input, once);
    }
  }
}

std::string updated(const std::string& page, const std::vector<std::string>& lines) {
  std::optional<std::string> text = wall_engine::detail::updatedWallText(page, lines, marker);
  if (!text) {
    std::fprintf(stderr, "the marker is gone from the page:\n%s\n", page.c_str());
    std::abort();
  }
  return std::move(*text);
}

// Puts the sanitised text on the page as the message line of a block and updates the page twice.
void checkPageRoad(std::string_view input, const std::string& once) {
  static const wall_engine::EngineSettings settings;
  const boost::json::object record{
      {"hash", "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"},
      {"time", "1700000000"},
      {"data", once}};
  const std::string line = wall_engine::renderMessageLine(boost::json::serialize(record), settings);
  const std::string first = updated(std::string(wallPage), {line});
  const std::string second = updated(first, {});
  const std::string third = updated(second, {});
  const std::size_t at = second.find(marker) + marker.size();
  const std::string expected = second.substr(0, at) + "\n" + second.substr(at);
  if (third != expected)
    fail("the page changes again on its third update\n--- second page:\n" + second + "\n--- third page:\n" + third,
         input, once);
  auditPage(input, once, second);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const wall_engine::HtmlSanitizer sanitizer;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string once = sanitizer.sanitize(input);
  audit(input, once);
  const std::string twice = sanitizer.sanitize(once);
  if (twice != once) fail("the output is not a fixed point", input, once, twice);
  // What a message that does not settle would go out as must be settled text itself.
  const std::string escaped = detail::escapedMessage(input);
  const std::string escapedAgain = sanitizer.sanitize(escaped);
  if (escapedAgain != escaped) fail("the escaped message is not a fixed point", input, escaped, escapedAgain);
  checkPageRoad(input, once);
  return 0;
}
