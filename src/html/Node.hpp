#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "html/Tags.hpp"

namespace html {

/// Namespaces of elements and of adjusted foreign attributes.
enum class Namespace : std::uint8_t { none, html, svg, mathml, xlink, xml, xmlns };

/// The kinds of node in a parsed tree.
enum class NodeKind : std::uint8_t { document, documentFragment, element, text, comment, doctype };

/// Quirks mode of a parsed document.
enum class QuirksMode : std::uint8_t { noQuirks, limitedQuirks, quirks };

/// One attribute of an element, in source order.
struct Attribute {
  std::string name;   // local name: lower-cased for HTML, adjusted for SVG/MathML ("viewBox", "href")
  std::string value;
  Namespace ns = Namespace::none;  // xlink, xml or xmlns for adjusted foreign attributes
};

class Document;

/// The identifiers of a doctype node, kept apart from the node: few documents have a doctype,
/// and every node of a tree would carry their room.
struct DoctypeIds {
  std::string publicId;
  std::string systemId;
};

/// A node of the tree. Nodes are owned by their Document and live as long as it does; removing a
/// node from its parent only unlinks it.
struct Node {
  NodeKind kind = NodeKind::element;
  Namespace ns = Namespace::none;  // elements only
  Tag tag = Tag::unknown;          // elements only: the interned local name
  std::uint8_t builderFlags = 0;   // scratch bits of the tree builder while it runs
  std::string name;                // element local name; doctype name
  std::vector<Attribute> attributes;
  std::string data;                // text and comment data
  std::unique_ptr<DoctypeIds> doctypeIds;  // doctype only; null when it has neither identifier

  Node* parent = nullptr;
  Node* firstChild = nullptr;
  Node* lastChild = nullptr;
  Node* previousSibling = nullptr;
  Node* nextSibling = nullptr;
  Node* templateContents = nullptr;  // a `template` element's content fragment

  /// A doctype's public and system identifiers; empty when missing.
  std::string_view publicId() const { return doctypeIds ? std::string_view(doctypeIds->publicId) : std::string_view(); }
  std::string_view systemId() const { return doctypeIds ? std::string_view(doctypeIds->systemId) : std::string_view(); }
  /// Sets a doctype's identifiers.
  void setDoctypeIds(std::string_view publicId, std::string_view systemId);

  /// True for an element in namespace `n` with local name `localName`.
  bool is(Namespace n, std::string_view localName) const {
    return kind == NodeKind::element && ns == n && name == localName;
  }
  /// True for an element in namespace `n` whose interned local name is `t`.
  bool is(Namespace n, Tag t) const { return kind == NodeKind::element && ns == n && tag == t; }
  /// True for an HTML element whose interned local name is `t`.
  bool isHtml(Tag t) const { return kind == NodeKind::element && ns == Namespace::html && tag == t; }
  /// Appends `child` (unlinked) as the last child.
  void appendChild(Node* child);
  /// Inserts `child` (unlinked) before `reference`, a child of this node (null appends).
  void insertBefore(Node* child, Node* reference);
  /// Unlinks this node from its parent; its subtree stays attached to it.
  void remove();
};

/// A parsed tree and the arena that owns its nodes. Freeing it never recurses on the tree's depth.
class Document {
public:
  Document();
  ~Document();
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  /// The document node (document parsing) or the fragment root (fragment parsing), whose children
  /// are the parsed nodes.
  Node* root() const { return root_; }
  QuirksMode quirksMode() const { return quirksMode_; }
  void setQuirksMode(QuirksMode mode) { quirksMode_ = mode; }

  /// True when the parser put a node somewhere other than into the current node (foster
  /// parenting) or moved nodes already in the tree (the adoption agency algorithm with a furthest
  /// block, the copy of the selected option into a selectedcontent). Only such repairs build trees
  /// that markup cannot express, like a link inside a link: without them, the tree's serialisation
  /// parses back into the same tree.
  bool hasMovedNodes() const { return movedNodes_; }
  void noteMovedNodes() { movedNodes_ = true; }

  /// True when the parse used up its bound on the work that markup can multiply (rebuilding and
  /// adopting formatting elements, rearranging the stack of open elements: in proportion to the
  /// input's size). A fragment parse then stopped: its tree holds the input up to that point. A
  /// document parse went on to the end without rebuilding or adopting formatting elements: its
  /// tree holds every element and all the text of the input, but it is not the tree that the
  /// standard's algorithm (a browser) builds.
  bool workExhausted() const { return workExhausted_; }
  void noteWorkExhausted() { workExhausted_ = true; }

  /// Makes a new unlinked node owned by this document.
  Node* createNode(NodeKind kind);
  /// Makes a new unlinked element owned by this document, with its `tag` set from the name.
  Node* createElement(Namespace ns, std::string_view localName);
  /// Gives back an unlinked node that nothing refers to any more: it is cleared and reused by a
  /// later createNode. The document and fragment root is never given back.
  void releaseNode(Node* node);
  /// The number of nodes made and not given back, and the most there were at any time.
  std::size_t liveNodes() const;
  std::size_t peakNodes() const;
  /// Hints that about `count` more nodes are about to be made, so that they come from one block:
  /// a parser sizes it from its input, a short fragment then costs one small block.
  void reserveNodes(std::size_t count);

  struct Arena;

private:
  static std::unique_ptr<Arena> takeArena();
  void giveBackArena();
  std::unique_ptr<Arena> arena_;
  Node* root_ = nullptr;
  QuirksMode quirksMode_ = QuirksMode::noQuirks;
  bool movedNodes_ = false;
  bool workExhausted_ = false;
};

/// Parses a whole document by the WHATWG tree-construction rules, scripting off. Never fails:
/// invalid UTF-8 becomes U+FFFD, parse errors are recovered from as the standard says.
Document parseDocument(std::string_view text);

/// Parses a fragment with a context element (`contextName` in namespace `contextNamespace`), as
/// the WHATWG fragment parsing algorithm does, scripting off. The root is a documentFragment
/// node holding the children that the algorithm returns.
Document parseFragment(std::string_view text, std::string_view contextName,
                       Namespace contextNamespace = Namespace::html);

/// Options of the page serialiser.
struct PageSerializeOptions {
  /// Inside this element's subtree (text and attribute values), every "{" that is directly
  /// followed by "{" or "%" is written as "&#123;", so template delimiters cannot form.
  const Node* braceGuard = nullptr;
  /// The same for the first HTML element, in the order of the output, whose start tag written
  /// without that guard is exactly this text (a page's marker element); elements in a template's
  /// contents, which the parser keeps out of the document, and elements written as their children
  /// alone (see Nesting) are not taken. Empty: no such element.
  std::string_view braceGuardStartTag;
};

/// Where the page form holds the element that PageSerializeOptions::braceGuardStartTag names.
struct PageGuardPlace {
  /// The position in the text right after the first such element's start tag; npos: there is
  /// none.
  std::size_t afterStartTag = std::string::npos;
  /// The local name of the first one's ancestor that markup written at that position cannot be
  /// kept inside (see unguardedAncestor in Nesting.hpp); empty when there is none.
  std::string unguardedAncestor;
  /// How many elements the text holds that would be taken for it.
  std::size_t count = 0;
};

/// Serialises the children of `node` (a template's contents for a template) in the page form:
/// HTML fragment serialisation with the void list that includes command and keygen, "&nbsp;" for
/// U+00A0, "&#13;" for U+000D (written raw, the next parse would read it as a line feed), no
/// "<"/">" escaping in attribute values, one extra line feed after pre/textarea/listing when
/// their text starts with one, and text of the raw-text parents style, script, xmp, iframe,
/// noembed, noframes and plaintext unescaped. Text in noscript is escaped: the parser runs with
/// scripting disabled and reads noscript content as markup. A void element that has children (the
/// parser gives command ordinary content) is written with them and its end tag, losing nothing.
std::string serializePage(const Node& node, const PageSerializeOptions& options = {});
/// serializePage, which also tells where the element named by `options.braceGuardStartTag` is.
std::string serializePage(const Node& node, const PageSerializeOptions& options, PageGuardPlace& guard);

}  // namespace html
