/*
 * Renders a parsed HTML tree as html5lib tree-construction test text, and parses a document or a
 * fragment before dumping it. dumpTree walks the nodes depth first with a stack of pending items,
 * each carrying its indent level, and appends one line per node through appendLine.
 * attributeNameString adds a namespace prefix to attribute names before they are sorted.
 */
#include "TreeDump.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace tree_dump {
namespace {

// The line feed goes before each line except the first, so the result never ends in one; depth 2
// gives "| " plus four spaces.
void appendLine(std::string& out, int depth, std::string_view text) {
  if (!out.empty()) out.push_back('\n');
  out.append("| ");
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
  out.append(text);
}

// Only the xlink, xml and xmlns namespaces get a prefix, joined to the name by a space, as in
// "xlink href"; every other attribute keeps its bare name.
std::string attributeNameString(const html::Attribute& attribute) {
  switch (attribute.ns) {
    case html::Namespace::xlink: return "xlink " + attribute.name;
    case html::Namespace::xml: return "xml " + attribute.name;
    case html::Namespace::xmlns: return "xmlns " + attribute.name;
    default: return attribute.name;
  }
}

}  // namespace

// Walked with an explicit stack, so that nesting depth costs no call stack.
std::string dumpTree(const html::Node& root) {
  std::string out;
  struct Item {
    const html::Node* node;
    int depth;
    bool contentLabel;  // the "content" line of a template, followed by its fragment's children
  };
  std::vector<Item> pending;
  // Children are pushed last to first, so the first child ends up on top of the stack and is
  // dumped first, keeping document order.
  auto pushChildren = [&pending](const html::Node& parent, int depth) {
    std::vector<const html::Node*> children;
    for (const html::Node* child = parent.firstChild; child != nullptr; child = child->nextSibling)
      children.push_back(child);
    for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back({*it, depth, false});
  };
  pushChildren(root, 0);
  while (!pending.empty()) {
    const Item item = pending.back();
    pending.pop_back();
    const html::Node& node = *item.node;
    if (item.contentLabel) {
      appendLine(out, item.depth, "content");
      pushChildren(node, item.depth + 1);
      continue;
    }
    switch (node.kind) {
      case html::NodeKind::element: {
        std::string name = node.ns == html::Namespace::svg      ? "svg "
                           : node.ns == html::Namespace::mathml ? "math "
                                                                : "";
        appendLine(out, item.depth, "<" + name + node.name + ">");
        std::vector<std::pair<std::string, std::string>> attributes;
        for (const html::Attribute& attribute : node.attributes)
          attributes.emplace_back(attributeNameString(attribute), attribute.value);
        // Sorting the pairs orders attributes by their dumped name, and by value only when two
        // names are equal.
        std::sort(attributes.begin(), attributes.end());
        for (const auto& [attributeName, value] : attributes)
          appendLine(out, item.depth + 1, attributeName + "=\"" + value + "\"");
        pushChildren(node, item.depth + 1);
        // This item is pushed after the children, so it is popped first: the "content" line and
        // the fragment's children come before the template element's own children.
        if (node.templateContents != nullptr) pending.push_back({node.templateContents, item.depth + 1, true});
        break;
      }
      case html::NodeKind::text: appendLine(out, item.depth, "\"" + node.data + "\""); break;
      case html::NodeKind::comment: appendLine(out, item.depth, "<!-- " + node.data + " -->"); break;
      case html::NodeKind::doctype: {
        std::string text = "<!DOCTYPE " + node.name;
        // Both identifiers are printed, each in quotes, when either is non-empty, so an empty one
        // shows as "".
        if (!node.publicId().empty() || !node.systemId().empty())
          text += " \"" + std::string(node.publicId()) + "\" \"" + std::string(node.systemId()) + "\"";
        appendLine(out, item.depth, text + ">");
        break;
      }
      default: break;
    }
  }
  return out;
}

std::string dumpFragment(std::string_view text, std::string_view context) {
  html::Namespace ns = html::Namespace::html;
  // A prefix picks the context element's namespace and is stripped: "svg path" parses in the SVG
  // element path, while "div" stays in the HTML namespace unchanged.
  if (context.starts_with("svg ")) {
    ns = html::Namespace::svg;
    context.remove_prefix(4);
  } else if (context.starts_with("math ")) {
    ns = html::Namespace::mathml;
    context.remove_prefix(5);
  }
  const html::Document document = html::parseFragment(text, context, ns);
  return dumpTree(*document.root());
}

std::string dumpDocument(std::string_view text) {
  const html::Document document = html::parseDocument(text);
  return dumpTree(*document.root());
}

}  // namespace tree_dump
