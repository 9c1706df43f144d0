// The page form of HTML serialisation (see serializePage in Node.hpp).
#include "html/Node.hpp"

#include <vector>

namespace html {
namespace {

Tag tagOf(const Node& element) {
  return element.tag != Tag::unknown ? element.tag : tagFromName(element.name);
}

bool isVoid(const Node& element) {
  if (element.ns != Namespace::html) return false;
  switch (tagOf(element)) {
    case Tag::area:
    case Tag::base:
    case Tag::br:
    case Tag::col:
    case Tag::command:
    case Tag::embed:
    case Tag::hr:
    case Tag::img:
    case Tag::input:
    case Tag::keygen:
    case Tag::link:
    case Tag::meta:
    case Tag::param:
    case Tag::source:
    case Tag::track:
    case Tag::wbr: return true;
    default: return false;
  }
}

// Parents whose text the parser reads as raw text, so it is written back unchanged. noscript is
// not one of them: with scripting disabled its content is parsed as markup, and writing its text
// unescaped would turn "&lt;/noscript&gt;&lt;script&gt;" into a live script on the next parse.
bool isRawTextParent(const Node* parent) {
  if (parent == nullptr || parent->kind != NodeKind::element || parent->ns != Namespace::html)
    return false;
  switch (tagOf(*parent)) {
    case Tag::style:
    case Tag::script:
    case Tag::xmp:
    case Tag::iframe:
    case Tag::noembed:
    case Tag::noframes:
    case Tag::plaintext: return true;
    default: return false;
  }
}

std::string_view namespacePrefix(Namespace ns) {
  switch (ns) {
    case Namespace::xlink: return "xlink";
    case Namespace::xml: return "xml";
    case Namespace::xmlns: return "xmlns";
    default: return {};
  }
}

enum class Escape { text, attribute, none };

// Appends `data` with the escapes of `mode`; with `guardBraces`, a "{" directly followed by "{"
// or "%" becomes "&#123;" so that no template delimiter can form.
void appendEscaped(std::string& out, std::string_view data, Escape mode, bool guardBraces) {
  std::size_t runStart = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const char c = data[i];
    std::string_view replacement;
    std::size_t consumed = 1;
    switch (c) {
      case '&':
        if (mode != Escape::none) replacement = "&amp;";
        break;
      case '<':
        if (mode == Escape::text) replacement = "&lt;";
        break;
      case '>':
        if (mode == Escape::text) replacement = "&gt;";
        break;
      case '"':
        if (mode == Escape::attribute) replacement = "&quot;";
        break;
      case '\xC2':  // U+00A0 NO-BREAK SPACE is C2 A0 in UTF-8
        if (mode != Escape::none && i + 1 < data.size() && data[i + 1] == '\xA0') {
          replacement = "&nbsp;";
          consumed = 2;
        }
        break;
      case '{':
        if (guardBraces && i + 1 < data.size() && (data[i + 1] == '{' || data[i + 1] == '%'))
          replacement = "&#123;";
        break;
      default: break;
    }
    if (replacement.empty()) continue;
    out.append(data.substr(runStart, i - runStart));
    out.append(replacement);
    i += consumed - 1;
    runStart = i + 1;
  }
  out.append(data.substr(runStart));
}

void appendStartTag(std::string& out, const Node& element, bool guardBraces) {
  out.push_back('<');
  if (std::string_view prefix = namespacePrefix(element.ns); !prefix.empty()) {
    out.append(prefix);
    out.push_back(':');
  }
  out.append(element.name);
  for (const Attribute& attribute : element.attributes) {
    out.push_back(' ');
    if (attribute.ns == Namespace::xmlns && attribute.name == "xmlns") {
      out.append("xmlns");
    } else {
      if (std::string_view prefix = namespacePrefix(attribute.ns); !prefix.empty()) {
        out.append(prefix);
        out.push_back(':');
      }
      out.append(attribute.name);
    }
    out.append("=\"");
    appendEscaped(out, attribute.value, Escape::attribute, guardBraces);
    out.push_back('"');
  }
  out.push_back('>');
}

void appendEndTag(std::string& out, const Node& element) {
  out.append("</");
  if (std::string_view prefix = namespacePrefix(element.ns); !prefix.empty()) {
    out.append(prefix);
    out.push_back(':');
  }
  out.append(element.name);
  out.push_back('>');
}

// The node whose children an element's content is: a template's content fragment.
const Node* childrenOf(const Node& node) {
  if (node.kind == NodeKind::element && node.templateContents != nullptr && node.ns == Namespace::html &&
      tagOf(node) == Tag::template_)
    return node.templateContents;
  return &node;
}

}  // namespace

std::string serializePage(const Node& node, const PageSerializeOptions& options) {
  std::string out;
  // Iterative depth-first walk: `open` holds the elements whose end tags are still due, and
  // `guardDepth` how many of them are (inside) the brace-guarded element.
  struct Open {
    const Node* element;
    bool guarded;
  };
  std::vector<Open> open;
  bool guarded = options.braceGuard == &node;
  const Node* container = childrenOf(node);
  const Node* current = container->firstChild;
  while (true) {
    if (current == nullptr) {
      if (open.empty()) break;
      const Open done = open.back();
      open.pop_back();
      appendEndTag(out, *done.element);
      guarded = open.empty() ? options.braceGuard == &node : open.back().guarded;
      current = done.element->nextSibling;
      continue;
    }
    switch (current->kind) {
      case NodeKind::element: {
        const bool elementGuarded = guarded || options.braceGuard == current;
        appendStartTag(out, *current, elementGuarded);
        const Node* children = childrenOf(*current);
        if (children->firstChild == nullptr) {
          if (!isVoid(*current)) appendEndTag(out, *current);
          break;
        }
        // A void-listed element with children (the parser gives command, an obsolete element,
        // ordinary content) keeps them and its end tag: skipping them would lose page text.
        const Tag tag = current->ns == Namespace::html ? tagOf(*current) : Tag::unknown;
        if ((tag == Tag::pre || tag == Tag::textarea || tag == Tag::listing) &&
            children->firstChild->kind == NodeKind::text && !children->firstChild->data.empty() &&
            children->firstChild->data.front() == '\n')
          out.push_back('\n');
        open.push_back({current, elementGuarded});
        guarded = elementGuarded;
        current = children->firstChild;
        continue;
      }
      case NodeKind::text:
        appendEscaped(out, current->data, isRawTextParent(current->parent) ? Escape::none : Escape::text,
                      guarded);
        break;
      case NodeKind::comment:
        out.append("<!--");
        out.append(current->data);
        out.append("-->");
        break;
      case NodeKind::doctype:
        out.append("<!DOCTYPE ");
        out.append(current->name);
        if (!current->publicId.empty() || !current->systemId.empty()) {
          out.append(" \"");
          out.append(current->publicId);
          out.append("\" \"");
          out.append(current->systemId);
          out.push_back('"');
        }
        out.push_back('>');
        break;
      case NodeKind::document:
      case NodeKind::documentFragment: break;
    }
    current = current->nextSibling;
  }
  return out;
}

}  // namespace html
