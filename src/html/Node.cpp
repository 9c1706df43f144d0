#include "html/Node.hpp"

#include <deque>

namespace html {

// Nodes live in a deque: stable addresses, and freeing walks the storage, never the tree.
struct Document::Arena {
  std::deque<Node> nodes;
};

void Node::appendChild(Node* child) { insertBefore(child, nullptr); }

void Node::insertBefore(Node* child, Node* reference) {
  child->parent = this;
  if (reference == nullptr) {
    child->previousSibling = lastChild;
    child->nextSibling = nullptr;
    if (lastChild != nullptr)
      lastChild->nextSibling = child;
    else
      firstChild = child;
    lastChild = child;
    return;
  }
  child->nextSibling = reference;
  child->previousSibling = reference->previousSibling;
  if (reference->previousSibling != nullptr)
    reference->previousSibling->nextSibling = child;
  else
    firstChild = child;
  reference->previousSibling = child;
}

void Node::remove() {
  if (parent == nullptr) return;
  if (previousSibling != nullptr)
    previousSibling->nextSibling = nextSibling;
  else
    parent->firstChild = nextSibling;
  if (nextSibling != nullptr)
    nextSibling->previousSibling = previousSibling;
  else
    parent->lastChild = previousSibling;
  parent = nullptr;
  previousSibling = nullptr;
  nextSibling = nullptr;
}

Document::Document() : arena_(std::make_unique<Arena>()) {}
Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

Node* Document::createNode(NodeKind kind) {
  Node& node = arena_->nodes.emplace_back();
  node.kind = kind;
  if (root_ == nullptr && (kind == NodeKind::document || kind == NodeKind::documentFragment))
    root_ = &node;
  return &node;
}

}  // namespace html
