// Feeds arbitrary text to HtmlSanitizer. Besides crashes and sanitizer reports it stops on:
// output that, parsed again as a div fragment, holds an element or attribute that the policy
// refuses, a script-capable URL in href, src, cite or longdesc, or a template delimiter; and
// output that a second pass changes (the output must be a fixed point; see convergeMode).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "html/Node.hpp"
#include "wall_engine/messages/HtmlSanitizer.hpp"
#include "wall_engine/messages/detail/SanitizerPolicy.hpp"
#include "wall_engine/messages/detail/UrlCheck.hpp"

namespace {

namespace detail = wall_engine::detail;

[[noreturn]] void fail(std::string_view what, std::string_view input, std::string_view once,
                       std::string_view twice = {}) {
  std::fprintf(stderr, "%.*s\n--- input:\n%.*s\n--- output:\n%.*s\n--- output of a second pass:\n%.*s\n",
               static_cast<int>(what.size()), what.data(), static_cast<int>(input.size()), input.data(),
               static_cast<int>(once.size()), once.data(), static_cast<int>(twice.size()), twice.data());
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

// With WALL_FUZZ_CONVERGE set in the environment, output that a second pass changes is accepted
// when every later pass gives safe output and the passes reach a fixed point. Trees that the
// parser's error recovery builds but HTML markup cannot express (a link inside a link, an li or dd
// inside its own kind, put there by foster parenting; a heading directly inside a heading, put
// there by the adoption agency algorithm) change once more when the output is parsed again; this
// mode lets a long run look past them for anything else.
bool convergeMode() {
  static const bool on = std::getenv("WALL_FUZZ_CONVERGE") != nullptr;
  return on;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const wall_engine::HtmlSanitizer sanitizer;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string once = sanitizer.sanitize(input);
  audit(input, once);
  std::string current = once;
  std::string next = sanitizer.sanitize(current);
  for (int pass = 2; next != current; ++pass) {
    if (!convergeMode() || pass > 8) fail("the output is not a fixed point", input, current, next);
    audit(input, next);
    current = std::move(next);
    next = sanitizer.sanitize(current);
  }
  return 0;
}
