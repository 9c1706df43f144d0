// Parsing a document while its page form is written out (see streamPage in PageStream.hpp).
#include "html/PageStream.hpp"

#include <cstdint>
#include <vector>

#include "html/detail/PageWriter.hpp"
#include "html/detail/TreeBuilder.hpp"

namespace html {
namespace {

// The writer's text goes to the sink in pieces of about this size.
constexpr std::size_t sinkPieceBytes = 64 * 1024;

// The first guess at the number of nodes: only the open part of the tree is held.
constexpr std::size_t expectedNodes = 256;

// When the parse can no longer change a node
// ------------------------------------------
// Tree construction changes the tree only in these ways (scripting off, no document.write):
//  (a) it inserts a node as the last child of an element on the stack of open elements (the
//      current node; the html element for comments after the body; the common ancestor of the
//      adoption agency algorithm) or of a template's contents, and "insert a character" extends
//      a text node that is the last child there;
//  (b) foster parenting inserts a node, or extends a text node, directly before the last table
//      on the stack of open elements, in that table's parent;
//  (c) the adoption agency algorithm, for a formatting element F that is on the stack and in the
//      list of active formatting elements, moves nodes that lie inside F (the furthest block,
//      clones of the elements between) and appends the outcome to the element below F on the
//      stack, the common ancestor (or foster-parents it when that is a table part);
//  (d) a later html or body start tag adds attributes to the html or the body element;
//  (e) a frameset start tag removes the body element while the frameset-ok flag is "ok";
//  (f) in the "after head" mode the head element goes back on the stack and gains children;
//  (g) comments are appended to the document.
// Elements leave the stack of open elements from the top, except: the adoption agency removes F
// and the elements above it up to the furthest block; an a start tag removes an older a that is
// in the list; the form end tag removes the form element (its descendants stay open); the
// "after head" mode takes the head element off again.
//
// So the streamer starts only once the frameset-ok flag is "not ok" and the body element stands
// second on the stack ((e) and (f) are then over: the body stays there until the end), and it
// writes a spine of elements from the document down: each is the last child of the one before
// and the next entry of the stack of open elements, and none is of a kind that one of the ways
// above can still change from outside or remove from the middle of the stack:
//  - not a formatting element in the list of active formatting elements ((c) moves nodes inside
//    it; an element joins the list only when it is made, so one written is never in it later);
//  - not a table or a table part ((b) inserts before the table, the text before it may grow),
//    not template (its contents), select, option, optgroup (select parsing rewrites content at
//    the select's end), pre, textarea, listing (a line feed at their start is dropped), raw text
//    and RCDATA elements, form (removed from the middle of the stack), head, frameset, and no
//    element outside the HTML namespace;
//  - html and body can gain attributes (d): their start tags are written when the spine reaches
//    them, and if one of them gains an attribute later the page is given up (the caller then
//    serialises the whole tree).
// Below the innermost written element W, the open elements above it on the stack all lie in the
// subtree of the next one, X (which must be W's last child): what (a) to (c) insert goes to their
// ends, before a table among them, or to the end of W (after X). So all children of W before X
// are final and are written and freed, unless X is a table (then text before it may still grow
// and foster-parented elements stand before it, open: nothing of W is written until it closes).
// When W is the current node, all its children are final but a last text node, which may grow.
// When W leaves the stack, all of its children are final and its end tag follows.
//
// A written node is freed, unless the tree builder still refers to it: an element in the list
// of active formatting elements (cloned when the formatting is reconstructed), the form element
// pointer, the head element; those keep their own memory but lose their children. Every freed
// node is checked to be off the stack of open elements, and every written element that leaves
// the spine to have left the stack: a failed check gives up the page, as (d) does.
class PageStreamer final : public detail::TokenObserver {
public:
  PageStreamer(Document& document, detail::TreeBuilder& builder, PageSink& sink, const PageSerializeOptions& options)
      : document_(document), builder_(builder), sink_(sink), writer_(*document.root(), options) {
    written_.push_back(document.root());
  }

  void tokenProcessed() override;
  /// Writes the rest, once the parse is over.
  void finish();
  PageGivenUp givenUp() const { return givenUp_; }
  const PageGuardPlace& guardPlace() const { return writer_.guardPlace(); }

private:
  bool rootAttributesChanged() const {
    return (html_ != nullptr && html_->attributes.size() != htmlAttributes_) ||
           (body_ != nullptr && body_->attributes.size() != bodyAttributes_);
  }
  bool closeLeftElements();
  void writeChild(Node* child);
  void release(Node* node);
  bool pinned(const Node* node) const;
  static bool mayBeWritten(const Node& element);
  void flush(bool all);
  void giveUp(PageGivenUp reason) {
    if (!failed_) givenUp_ = reason;
    failed_ = true;
  }

  Document& document_;
  detail::TreeBuilder& builder_;
  PageSink& sink_;
  detail::PageWriter writer_;
  // The written spine: the document, then elements whose start tags are written and whose end
  // tags are due; written_[i] is entry i - 1 of the stack of open elements.
  std::vector<Node*> written_;
  bool started_ = false;
  bool failed_ = false;
  PageGivenUp givenUp_ = PageGivenUp::no;
  Node* html_ = nullptr;  // the html element once its start tag is written
  std::size_t htmlAttributes_ = 0;
  Node* body_ = nullptr;  // the body element once its start tag is written
  std::size_t bodyAttributes_ = 0;
  std::vector<Node*> releasing_;
  bool guardReported_ = false;
};

bool PageStreamer::mayBeWritten(const Node& element) {
  if (element.kind != NodeKind::element || element.ns != Namespace::html) return false;
  if ((element.builderFlags & detail::inFormattingListFlag) != 0) return false;
  switch (element.tag) {
    case Tag::head:
    case Tag::table:
    case Tag::caption:
    case Tag::colgroup:
    case Tag::col:
    case Tag::tbody:
    case Tag::thead:
    case Tag::tfoot:
    case Tag::tr:
    case Tag::td:
    case Tag::th:
    case Tag::template_:
    case Tag::select:
    case Tag::option:
    case Tag::optgroup:
    case Tag::pre:
    case Tag::textarea:
    case Tag::listing:
    case Tag::form:
    case Tag::frameset:
    case Tag::frame:
    case Tag::script:
    case Tag::style:
    case Tag::xmp:
    case Tag::iframe:
    case Tag::noembed:
    case Tag::noframes:
    case Tag::plaintext:
    case Tag::title: return false;
    default: return true;
  }
}

bool PageStreamer::pinned(const Node* node) const {
  return (node->builderFlags & detail::inFormattingListFlag) != 0 || node == builder_.formElement() ||
         node == builder_.headElement() || node == html_ || node == body_;
}

void PageStreamer::tokenProcessed() {
  if (failed_) return;
  const std::vector<detail::OpenElement>& stack = builder_.openElements();
  if (!started_) {
    if (builder_.framesetOk() || stack.size() < 2 || !stack[1].node->isHtml(Tag::body)) return;
    started_ = true;
  }
  if (rootAttributesChanged()) return giveUp(PageGivenUp::rootAttributes);
  for (;;) {
    if (!closeLeftElements()) return;
    Node* parent = written_.back();
    const std::size_t next = written_.size() - 1;
    if (next >= stack.size()) {
      // The innermost written element is the current node: all but a last text node is final.
      while (Node* child = parent->firstChild) {
        if (child == parent->lastChild && child->kind == NodeKind::text) break;
        writeChild(child);
      }
      break;
    }
    Node* open = stack[next].node;
    if (open->parent != parent || open != parent->lastChild || open->isHtml(Tag::table)) break;
    while (parent->firstChild != open) writeChild(parent->firstChild);
    if (!mayBeWritten(*open)) break;
    writer_.openElement(*open);
    written_.push_back(open);
    if (open->isHtml(Tag::html)) {
      html_ = open;
      htmlAttributes_ = open->attributes.size();
    } else if (open->isHtml(Tag::body)) {
      body_ = open;
      bodyAttributes_ = open->attributes.size();
    }
  }
  flush(false);
}

// Closes the innermost written elements that have left the stack of open elements: all their
// children are final. False when one has left the spine's place on the stack but not the stack.
bool PageStreamer::closeLeftElements() {
  const std::vector<detail::OpenElement>& stack = builder_.openElements();
  while (written_.size() > 1) {
    Node* top = written_.back();
    const std::size_t index = written_.size() - 2;
    if (index < stack.size() && stack[index].node == top) return true;
    if ((top->builderFlags & detail::onStackFlag) != 0) {
      giveUp(PageGivenUp::unexpectedTree);
      return false;
    }
    while (Node* child = top->firstChild) writeChild(child);
    writer_.closeElement();
    written_.pop_back();
    top->remove();
    release(top);
  }
  return !failed_;
}

void PageStreamer::writeChild(Node* child) {
  writer_.writeNode(*child);
  child->remove();
  release(child);
}

// Frees `node` and everything below it, but the nodes that the tree builder still refers to.
void PageStreamer::release(Node* node) {
  releasing_.push_back(node);
  while (!releasing_.empty()) {
    Node* current = releasing_.back();
    releasing_.pop_back();
    for (Node* child = current->firstChild; child != nullptr; child = child->nextSibling) releasing_.push_back(child);
    if (current->templateContents != nullptr) releasing_.push_back(current->templateContents);
    // An open element here breaks the rule of what is final: give the page up, keep the node.
    const bool open = (current->builderFlags & detail::onStackFlag) != 0;
    if (open) giveUp(PageGivenUp::unexpectedTree);
    if (open || pinned(current)) {
      current->parent = nullptr;
      current->previousSibling = nullptr;
      current->nextSibling = nullptr;
      current->firstChild = nullptr;
      current->lastChild = nullptr;
      current->templateContents = nullptr;
    } else {
      document_.releaseNode(current);
    }
  }
}

void PageStreamer::flush(bool all) {
  std::string& text = writer_.text();
  const PageGuardPlace& guard = writer_.guardPlace();
  if (!guardReported_ && guard.count > 0) {
    // The sink learns of the guard element when what it got ends with its start tag.
    const std::size_t before = text.size() - (writer_.position() - guard.afterStartTag);
    sink_.write(std::string_view(text).substr(0, before));
    guardReported_ = true;
    sink_.guardStartTagWritten(guard.unguardedAncestor);
    sink_.write(std::string_view(text).substr(before));
    writer_.textTaken();
    return;
  }
  if (text.size() < sinkPieceBytes && !(all && !text.empty())) return;
  sink_.write(text);
  writer_.textTaken();
}

void PageStreamer::finish() {
  if (!failed_ && rootAttributesChanged()) giveUp(PageGivenUp::rootAttributes);
  if (failed_) return;
  // The parse is over: everything left is final.
  while (written_.size() > 1) {
    writer_.writeNodesFrom(written_.back()->firstChild);
    writer_.closeElement();
    written_.pop_back();
  }
  writer_.writeNodesFrom(document_.root()->firstChild);
  flush(true);
}

}  // namespace

PageStreamResult streamPage(TextSource& source, PageSink& sink, const PageSerializeOptions& options) {
  Document document;
  document.reserveNodes(expectedNodes);
  document.createNode(NodeKind::document);
  PageSerializeOptions streamed = options;
  streamed.braceGuard = nullptr;
  detail::TreeBuilder builder(document, source);
  PageStreamer streamer(document, builder, sink, streamed);
  builder.setTokenObserver(&streamer);
  builder.run();
  streamer.finish();
  return {streamer.givenUp(), document.peakNodes(), streamer.guardPlace(), document.workExhausted()};
}

}  // namespace html
