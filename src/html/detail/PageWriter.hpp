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
  /// The output position counted from the start of the text, text taken included.
  std::size_t position() const { return taken_ + out_.size(); }

  /// Where the element named by `braceGuardStartTag` stands in the text written so far (see
  /// PageGuardPlace); its count grows as more of the page is written.
  const PageGuardPlace& guardPlace() const { return guardPlace_; }

private:
  // An element whose end tag is still due, with whether it is (inside) the brace-guarded
  // element, the nesting that a parser of the output knows inside it, whether its tags are
  // written (an element that no markup can put where it stands, see Nesting, is written as its
  // children alone), whether it has had a child so far, and whether it lies in a template's
  // contents (which the parser keeps out of the document tree).
  struct Open {
    const Node* element;
    bool guarded;
    Nesting nesting;
    bool tagsWritten;
    bool hadChild;
    bool inTemplate;
  };

  void writeNodes(const Node* current, const Node* end);
  bool isGuardTag(const Node& element);
  void guardStartTagWritten();

  const PageSerializeOptions& options_;
  std::vector<Open> open_;
  std::string out_;
  std::size_t taken_ = 0;  // bytes handed over by textTaken
  PageGuardPlace guardPlace_;
  std::vector<const Node*> ancestors_;
  // The output position right after a pre, textarea or listing start tag: the parser drops a
  // line feed that directly follows one, so text written there that begins with one gets one
  // more.
  std::size_t afterLineFeedDrop_ = std::string::npos;
  std::string scratch_;
};

}  // namespace html::detail
