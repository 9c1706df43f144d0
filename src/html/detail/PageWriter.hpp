#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "html/Nesting.hpp"
#include "html/Node.hpp"

namespace html::detail {

/// The page form of HTML serialisation (see serializePage), written piece by piece: whole
/// subtrees, or an element's start tag now and its end tag later, so that a tree can be written
/// while it is still being built. The pieces must come in tree order; the text is the same as
/// serializePage gives for the whole tree.
class PageWriter {
public:
  /// Writes below `root` (not written itself: its children are the top level).
  PageWriter(const Node& root, const PageSerializeOptions& options);

  /// Writes `node` and everything below it (a template's contents in place of its children) as
  /// the next child of the innermost open element.
  void writeNode(const Node& node);
  /// Writes the children of the innermost open element from `first` on, to its last child.
  void writeNodesFrom(const Node* first);
  /// Writes the start tag of `element`, the next child of the innermost open element, which
  /// becomes the innermost open element; its children follow.
  void openElement(const Node& element);
  /// Writes the end tag of the innermost open element and closes it.
  void closeElement();
  /// The number of open elements (openElement without closeElement).
  std::size_t openElements() const { return open_.size() - 1; }

  /// The text written since the last takeText, which hands it over.
  std::string& text() { return out_; }
  /// Forgets the text written so far (after the caller took it).
  void textTaken();

private:
  // An element whose end tag is still due, with whether it is (inside) the brace-guarded
  // element, the nesting that a parser of the output knows inside it, whether its tags are
  // written (an element that no markup can put where it stands, see Nesting, is written as its
  // children alone), and whether it has had a child so far.
  struct Open {
    const Node* element;
    bool guarded;
    Nesting nesting;
    bool tagsWritten;
    bool hadChild;
  };

  void writeNodes(const Node* current, const Node* end);
  bool startsGuard(const Node& element);
  std::size_t position() const { return taken_ + out_.size(); }

  const PageSerializeOptions& options_;
  std::vector<Open> open_;
  std::string out_;
  std::size_t taken_ = 0;  // bytes handed over by textTaken
  bool guardFound_ = false;
  // The output position right after a pre, textarea or listing start tag: the parser drops a
  // line feed that directly follows one, so text written there that begins with one gets one
  // more.
  std::size_t afterLineFeedDrop_ = std::string::npos;
  std::string scratch_;
};

}  // namespace html::detail
