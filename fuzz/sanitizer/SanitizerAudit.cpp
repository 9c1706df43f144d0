#include "SanitizerAudit.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "html/Node.hpp"
#include "wall_engine/messages/detail/SanitizerPolicy.hpp"
#include "wall_engine/messages/detail/UrlCheck.hpp"

namespace fuzz_support {

namespace detail = wall_engine::detail;

namespace {

void write(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }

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

}  // namespace

void fail(std::string_view what, std::string_view input, std::string_view once, std::string_view twice) {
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

// Checks the elements in the marker element of `page` (parsed as a document) against the policy.
// The message line's own markup passes: its link's href is an https URL, its span carries the
// one style attribute that the line writes.
void auditPage(std::string_view input, std::string_view once, const std::string& page, std::string_view marker) {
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
        marker == "<div " + node->attributes[0].name + "=\"" + node->attributes[0].value + "\">")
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

}  // namespace fuzz_support
