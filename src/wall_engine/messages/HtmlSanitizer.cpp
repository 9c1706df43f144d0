#include "wall_engine/messages/HtmlSanitizer.hpp"

#include <vector>

#include "html/Node.hpp"
#include "wall_engine/messages/detail/SanitizerPolicy.hpp"
#include "wall_engine/messages/detail/UrlCheck.hpp"

namespace wall_engine {
namespace {

bool allowsAttribute(std::string_view upperElement, const html::Attribute& attribute) {
  // Attributes in the xlink, xml or xmlns namespace belong to foreign elements only.
  if (attribute.ns != html::Namespace::none) return false;
  if (attribute.name == "id" || attribute.name == "class") return false;
  if (detail::isRefusedAttribute(upperElement, attribute.name)) return false;
  if (detail::isCommonAttribute(attribute.name)) return true;
  const detail::ElementAttributeRule* rule =
      detail::findElementAttributeRule(upperElement, attribute.name);
  if (rule == nullptr) return false;
  switch (rule->check) {
    case detail::ValueCheck::none:
      return true;
    case detail::ValueCheck::url:
      return detail::passesUrlCheck(attribute.value);
    case detail::ValueCheck::link:
      return detail::passesLinkCheck(attribute.value);
  }
  return false;
}

// Keeps an allowed element and drops the attributes that the policy refuses; false when the
// element itself is not allowed. Only HTML elements can be allowed: an "a" or "img" inside svg or
// math content is a foreign element.
bool keepElement(html::Node& element) {
  if (element.ns != html::Namespace::html) return false;
  const std::string upperName = detail::toUpperName(element.name);
  if (!detail::isAllowedElement(upperName)) return false;
  std::erase_if(element.attributes,
                [&](const html::Attribute& attribute) { return !allowsAttribute(upperName, attribute); });
  return true;
}

// Removes every element that is not allowed, with its whole subtree (a template's contents
// included), without recursion.
void prune(html::Node& root) {
  std::vector<html::Node*> pending{&root};
  while (!pending.empty()) {
    html::Node* parent = pending.back();
    pending.pop_back();
    // From the last child to the first, so that a removal never moves a child still to be visited.
    for (html::Node* child = parent->lastChild; child != nullptr;) {
      html::Node* previous = child->previousSibling;
      if (child->kind == html::NodeKind::element) {
        if (keepElement(*child))
          pending.push_back(child);
        else
          child->remove();
      }
      child = previous;
    }
  }
}

template <typename Replacement>
void appendEscaped(std::string& out, std::string_view text, Replacement replacement) {
  std::size_t runStart = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::string_view escaped = replacement(text[i]);
    if (escaped.empty()) continue;
    out.append(text.data() + runStart, i - runStart);
    out += escaped;
    runStart = i + 1;
  }
  out.append(text.data() + runStart, text.size() - runStart);
}

void appendTextEscaped(std::string& out, std::string_view text) {
  appendEscaped(out, text, [](char c) -> std::string_view {
    switch (c) {
      case '&': return "&amp;";
      case '<': return "&lt;";
      case '>': return "&gt;";
      default: return {};
    }
  });
}

void appendAttributeEscaped(std::string& out, std::string_view value) {
  appendEscaped(out, value, [](char c) -> std::string_view {
    switch (c) {
      case '&': return "&amp;";
      case '<': return "&lt;";
      case '>': return "&gt;";
      case '"': return "&quot;";
      default: return {};
    }
  });
}

std::string asciiLower(std::string_view name) {
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

void appendEndTag(std::string& out, const html::Node& element) {
  out += "</";
  out += element.name;
  out += '>';
}

// Writes the element's start tag; true when its children are to be written next.
bool writeElementStart(std::string& out, const html::Node& element) {
  out += '<';
  out += element.name;
  for (const html::Attribute& attribute : element.attributes) {
    out += ' ';
    out += attribute.name;
    out += "=\"";
    appendAttributeEscaped(out, attribute.value);
    out += '"';
  }
  if (element.firstChild != nullptr) {
    out += '>';
    // The parser drops one line feed directly after a pre start tag ("in body" insertion mode),
    // so a pre whose text begins with a line feed gets one more, or the line feed would be lost
    // when the page is parsed.
    const html::Node* first = element.firstChild;
    if (element.name == "pre" && first->kind == html::NodeKind::text && first->data.starts_with('\n'))
      out += '\n';
    return true;
  }
  if (detail::isVoidElement(asciiLower(element.name)))
    out += " />";
  else {
    out += '>';
    appendEndTag(out, element);
  }
  return false;
}

// Writes the children of `root` depth first in document order, walking the tree's links instead
// of recursing, so nesting depth costs no stack.
std::string write(const html::Node& root) {
  std::string out;
  const html::Node* node = root.firstChild;
  while (node != nullptr) {
    if (node->kind == html::NodeKind::element) {
      if (writeElementStart(out, *node)) {
        node = node->firstChild;
        continue;
      }
    } else if (node->kind == html::NodeKind::text) {
      appendTextEscaped(out, node->data);
    }
    while (node != &root && node->nextSibling == nullptr) {
      node = node->parent;
      if (node != &root) appendEndTag(out, *node);
    }
    node = node == &root ? nullptr : node->nextSibling;
  }
  return out;
}

// Writes every "{" that is directly followed by "{" or "%" as "&#123;", left to right over the
// whole output, so that no Liquid output ("{{") or tag ("{%") delimiter reaches the page.
std::string guardTemplateDelimiters(std::string text) {
  const auto opensDelimiter = [&](std::size_t i) {
    return text[i] == '{' && i + 1 < text.size() && (text[i + 1] == '{' || text[i + 1] == '%');
  };
  std::size_t i = text.find('{');
  while (i != std::string::npos && !opensDelimiter(i)) i = text.find('{', i + 1);
  if (i == std::string::npos) return text;
  std::string guarded(text, 0, i);
  for (; i < text.size(); ++i) {
    if (opensDelimiter(i))
      guarded += "&#123;";
    else
      guarded += text[i];
  }
  return guarded;
}

}  // namespace

std::string HtmlSanitizer::sanitize(std::string_view text) const {
  html::Document document = html::parseFragment(text, "div", html::Namespace::html);
  prune(*document.root());
  return guardTemplateDelimiters(write(*document.root()));
}

}  // namespace wall_engine
