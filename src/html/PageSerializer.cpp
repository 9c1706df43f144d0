// The page form of HTML serialisation (see serializePage in Node.hpp).
#include "html/Node.hpp"

#include <cstdint>
#include <utility>
#include <vector>

#include <sys/mman.h>

#include "html/ByteSearch.hpp"
#include "html/Nesting.hpp"
#include "html/detail/PageWriter.hpp"

namespace html {
namespace {

Tag tagOf(const Node& element) {
  return element.tag != Tag::unknown ? element.tag : tagFromName(element.name);
}

bool isVoidTag(Tag tag) {
  switch (tag) {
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
bool isRawTextTag(Tag tag) {
  switch (tag) {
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

// The first byte at or after `from` that may need a replacement in `mode`, or data.size() when
// there is none: U+0026 AMPERSAND, U+003C LESS-THAN SIGN and U+003E GREATER-THAN SIGN in text,
// U+0022 QUOTATION MARK in attribute values, the lead byte C2 of U+00A0 NO-BREAK SPACE and U+000D
// CARRIAGE RETURN in both, and U+007B LEFT CURLY BRACKET under the brace guard. A carriage return
// in the tree came from a character reference (the parser turns raw ones into line feeds), so it
// is written as one again: written raw, it would come back from the next parse as a line feed.
template <Escape mode, bool guardBraces>
std::size_t findCandidate(std::string_view data, std::size_t from) {
  const char* const begin = data.data();
  const char* const end = begin + data.size();
  const char* const at = begin + from;
  const char* found = end;
  if constexpr (mode == Escape::text && guardBraces)
    found = findFirstOf<'&', '\r', '\xC2', '<', '>', '{'>(at, end);
  else if constexpr (mode == Escape::text)
    found = findFirstOf<'&', '\r', '\xC2', '<', '>'>(at, end);
  else if constexpr (mode == Escape::attribute && guardBraces)
    found = findFirstOf<'&', '\r', '\xC2', '"', '{'>(at, end);
  else if constexpr (mode == Escape::attribute)
    found = findFirstOf<'&', '\r', '\xC2', '"'>(at, end);
  else if constexpr (guardBraces)
    found = findFirstOf<'{'>(at, end);
  return static_cast<std::size_t>(found - begin);
}

template <Escape mode, bool guardBraces>
void appendEscapedAs(std::string& out, std::string_view data) {
  std::size_t runStart = 0;
  std::size_t i = findCandidate<mode, guardBraces>(data, 0);
  while (i < data.size()) {
    std::string_view replacement;
    std::size_t consumed = 1;
    switch (data[i]) {
      case '&': replacement = "&amp;"; break;
      case '<': replacement = "&lt;"; break;
      case '>': replacement = "&gt;"; break;
      case '"': replacement = "&quot;"; break;
      case '\r': replacement = "&#13;"; break;
      case '\xC2':  // U+00A0 NO-BREAK SPACE is C2 A0 in UTF-8
        if (i + 1 < data.size() && data[i + 1] == '\xA0') {
          replacement = "&nbsp;";
          consumed = 2;
        }
        break;
      case '{':
        if (i + 1 < data.size() && (data[i + 1] == '{' || data[i + 1] == '%')) replacement = "&#123;";
        break;
      default: break;
    }
    if (!replacement.empty()) {
      out.append(data.data() + runStart, i - runStart);
      out.append(replacement);
      runStart = i + consumed;
    }
    i = findCandidate<mode, guardBraces>(data, i + consumed);
  }
  out.append(data.data() + runStart, data.size() - runStart);
}

void appendEscaped(std::string& out, std::string_view data, Escape mode, bool guardBraces) {
  switch (mode) {
    case Escape::text:
      return guardBraces ? appendEscapedAs<Escape::text, true>(out, data)
                         : appendEscapedAs<Escape::text, false>(out, data);
    case Escape::attribute:
      return guardBraces ? appendEscapedAs<Escape::attribute, true>(out, data)
                         : appendEscapedAs<Escape::attribute, false>(out, data);
    case Escape::none:
      return guardBraces ? appendEscapedAs<Escape::none, true>(out, data) : (void)out.append(data);
  }
}

void appendQualifiedName(std::string& out, const Node& element) {
  if (std::string_view prefix = namespacePrefix(element.ns); !prefix.empty()) {
    out.append(prefix);
    out.push_back(':');
  }
  out.append(element.name);
}

void appendStartTag(std::string& out, const Node& element, bool guardBraces) {
  out.push_back('<');
  appendQualifiedName(out, element);
  for (const Attribute& attribute : element.attributes) {
    out.push_back(' ');
    if (attribute.ns == Namespace::none) {
      out.append(attribute.name);
    } else if (attribute.ns == Namespace::xmlns && attribute.name == "xmlns") {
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
  appendQualifiedName(out, element);
  out.push_back('>');
}

// The node whose children an element's content is: a template's content fragment.
const Node* childrenOf(const Node& node) {
  if (node.kind == NodeKind::element && node.templateContents != nullptr && node.ns == Namespace::html &&
      tagOf(node) == Tag::template_)
    return node.templateContents;
  return &node;
}

// The size of the output before escapes: names, values, data and markup, walked in the same
// order as the serialiser, so that the output is allocated once for typical pages.
std::size_t unescapedSize(const Node& node) {
  std::size_t size = 0;
  std::vector<const Node*> open;
  const Node* current = childrenOf(node)->firstChild;
  while (true) {
    if (current == nullptr) {
      if (open.empty()) break;
      current = open.back()->nextSibling;
      open.pop_back();
      continue;
    }
    switch (current->kind) {
      case NodeKind::element: {
        size += 2 * current->name.size() + 5 + 2 * namespacePrefix(current->ns).size();
        for (const Attribute& attribute : current->attributes)
          size += attribute.name.size() + attribute.value.size() + 10;
        const Node* children = childrenOf(*current);
        if (children->firstChild != nullptr) {
          open.push_back(current);
          current = children->firstChild;
          continue;
        }
        break;
      }
      case NodeKind::text:
      case NodeKind::comment: size += current->data.size() + 7; break;
      case NodeKind::doctype:
        size += current->name.size() + current->publicId().size() + current->systemId().size() + 17;
        break;
      case NodeKind::document:
      case NodeKind::documentFragment: break;
    }
    current = current->nextSibling;
  }
  return size;
}

// A large output buffer is fresh memory that the writes fault in page by page; asking for huge
// pages on its 2 MiB aligned interior saves most of those faults. Only a hint: nothing changes
// when the kernel declines.
void adviseHugePages([[maybe_unused]] std::string& out) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t hugePageBytes = std::uintptr_t{2} << 20;
  if (out.capacity() < 2 * hugePageBytes) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(out.data());
  const std::uintptr_t end = begin + out.capacity();
  const std::uintptr_t first = (begin + hugePageBytes - 1) & ~(hugePageBytes - 1);
  const std::uintptr_t last = end & ~(hugePageBytes - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

// The plain start tag of `element`, as appendStartTag writes it without the brace guard.
void appendPlainStartTag(std::string& out, const Node& element) { appendStartTag(out, element, false); }

}  // namespace

namespace detail {

PageWriter::PageWriter(const Node& root, const PageSerializeOptions& options) : options_(options) {
  open_.push_back({&root, options.braceGuard == &root, Nesting(), false, false, false});
}

void PageWriter::textTaken() {
  taken_ += out_.size();
  out_.clear();
}

// Whether the plain start tag of `element`, whose tags are written outside a template's contents,
// is the guard's start tag.
bool PageWriter::isGuardTag(const Node& element) {
  const std::string_view tag = options_.braceGuardStartTag;
  if (tag.empty() || element.ns != Namespace::html) return false;
  if (tag.size() < element.name.size() + 2 || tag.compare(1, element.name.size(), element.name) != 0) return false;
  for (const Attribute& attribute : element.attributes)
    if (attribute.ns != Namespace::none) return false;
  scratch_.clear();
  appendPlainStartTag(scratch_, element);
  return scratch_ == tag;
}

// Notes the place of a guard element whose start tag the output now ends with; the innermost
// open element is its parent.
void PageWriter::guardStartTagWritten() {
  if (++guardPlace_.count > 1) return;
  guardPlace_.afterStartTag = position();
  ancestors_.clear();
  for (std::size_t i = 1; i < open_.size(); ++i)
    if (open_[i].tagsWritten) ancestors_.push_back(open_[i].element);
  if (const Node* ancestor = unguardedAncestor(ancestors_)) guardPlace_.unguardedAncestor = ancestor->name;
  ancestors_.clear();
}

void PageWriter::writeNode(const Node& node) { writeNodes(&node, node.nextSibling); }

void PageWriter::writeNodesFrom(const Node* first) { writeNodes(first, nullptr); }

void PageWriter::openElement(const Node& element) {
  Open& parent = open_.back();
  parent.hadChild = true;
  const Tag tag = element.ns == Namespace::html ? tagOf(element) : Tag::unknown;
  const bool inTemplate = parent.inTemplate || tag == Tag::template_;
  if (parent.nesting.cannotHold(element)) {
    open_.push_back({&element, parent.guarded || options_.braceGuard == &element, parent.nesting, false, false,
                     inTemplate});
    return;
  }
  const bool startsGuard = !parent.inTemplate && isGuardTag(element);
  const bool guarded = parent.guarded || options_.braceGuard == &element || (startsGuard && guardPlace_.count == 0);
  appendStartTag(out_, element, guarded);
  if (startsGuard) guardStartTagWritten();
  if (tag == Tag::pre || tag == Tag::textarea || tag == Tag::listing) afterLineFeedDrop_ = position();
  const Nesting nesting = parent.nesting.inside(element);
  open_.push_back({&element, guarded, nesting, true, false, inTemplate});
}

void PageWriter::closeElement() {
  const Open done = open_.back();
  open_.pop_back();
  if (!done.tagsWritten) return;
  // Written as writeNodes writes it: a void-listed element without children has no end tag.
  const Tag tag = done.element->ns == Namespace::html ? tagOf(*done.element) : Tag::unknown;
  if (done.hadChild || !isVoidTag(tag)) appendEndTag(out_, *done.element);
}

// Writes the siblings from `current` up to `end` (exclusive; null: to the last) and everything
// below them, as children of the innermost open element. An iterative depth-first walk: the
// elements entered here are pushed on `open_` and popped again before it returns.
void PageWriter::writeNodes(const Node* current, const Node* end) {
  const std::size_t base = open_.size();
  if (current != end) open_.back().hadChild = true;
  bool guarded = open_.back().guarded;
  std::string& out = out_;
  while (true) {
    if (current == nullptr || (current == end && open_.size() == base)) {
      if (open_.size() == base) break;
      const Open done = open_.back();
      open_.pop_back();
      if (done.tagsWritten) appendEndTag(out, *done.element);
      guarded = open_.back().guarded;
      current = done.element->nextSibling;
      continue;
    }
    switch (current->kind) {
      case NodeKind::element: {
        const Tag tag = current->ns == Namespace::html ? tagOf(*current) : Tag::unknown;
        const Node* children =
            tag == Tag::template_ && current->templateContents != nullptr ? current->templateContents : current;
        const bool parentInTemplate = open_.back().inTemplate;
        const bool inTemplate = parentInTemplate || tag == Tag::template_;
        const Nesting nesting = open_.back().nesting;
        if (nesting.cannotHold(*current)) {
          if (children->firstChild == nullptr) break;
          const bool childrenGuarded = guarded || options_.braceGuard == current;
          open_.push_back({current, childrenGuarded, nesting, false, true, inTemplate});
          guarded = childrenGuarded;
          current = children->firstChild;
          continue;
        }
        const bool startsGuard = !parentInTemplate && isGuardTag(*current);
        const bool elementGuarded =
            guarded || options_.braceGuard == current || (startsGuard && guardPlace_.count == 0);
        appendStartTag(out, *current, elementGuarded);
        if (startsGuard) guardStartTagWritten();
        if (children->firstChild == nullptr) {
          if (!isVoidTag(tag)) appendEndTag(out, *current);
          break;
        }
        if (tag == Tag::pre || tag == Tag::textarea || tag == Tag::listing) afterLineFeedDrop_ = position();
        // A void-listed element with children (the parser gives command, an obsolete element,
        // ordinary content) keeps them and its end tag: skipping them would lose page text.
        open_.push_back({current, elementGuarded, nesting.inside(*current), true, true, inTemplate});
        guarded = elementGuarded;
        current = children->firstChild;
        continue;
      }
      case NodeKind::text: {
        const Node* parent = current->parent;
        const bool raw = parent != nullptr && parent->kind == NodeKind::element &&
                         parent->ns == Namespace::html && isRawTextTag(tagOf(*parent));
        if (position() == afterLineFeedDrop_ && current->data.starts_with('\n')) out.push_back('\n');
        appendEscaped(out, current->data, raw ? Escape::none : Escape::text, guarded);
        break;
      }
      case NodeKind::comment:
        out.append("<!--");
        out.append(current->data);
        out.append("-->");
        break;
      case NodeKind::doctype:
        out.append("<!DOCTYPE ");
        out.append(current->name);
        if (!current->publicId().empty() || !current->systemId().empty()) {
          out.append(" \"");
          out.append(current->publicId());
          out.append("\" \"");
          out.append(current->systemId());
          out.push_back('"');
        }
        out.push_back('>');
        break;
      case NodeKind::document:
      case NodeKind::documentFragment: break;
    }
    current = current->nextSibling;
  }
}

}  // namespace detail

std::string serializePage(const Node& node, const PageSerializeOptions& options, PageGuardPlace& guard) {
  detail::PageWriter writer(node, options);
  const std::size_t expected = unescapedSize(node);
  writer.text().reserve(expected + expected / 16 + 64);
  adviseHugePages(writer.text());
  writer.writeNodesFrom(childrenOf(node)->firstChild);
  guard = writer.guardPlace();
  return std::move(writer.text());
}

std::string serializePage(const Node& node, const PageSerializeOptions& options) {
  PageGuardPlace guard;
  return serializePage(node, options, guard);
}

}  // namespace html
