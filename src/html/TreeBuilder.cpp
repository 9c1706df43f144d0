// The entry points of document and fragment parsing.
#include "html/Node.hpp"
#include "html/detail/TreeBuilder.hpp"

namespace html {
namespace {

// A first guess at the number of nodes a parse makes: one per few bytes of markup, plus the
// elements that the parser adds (html, head, body, a fragment's context and root).
std::size_t expectedNodes(std::string_view text) { return text.size() / 8 + 16; }

}  // namespace

Document parseDocument(std::string_view text) {
  Document document;
  document.reserveNodes(expectedNodes(text));
  document.createNode(NodeKind::document);
  detail::TreeBuilder builder(document, text);
  builder.run();
  return document;
}

Document parseFragment(std::string_view text, std::string_view contextName,
                       Namespace contextNamespace) {
  Document document;
  document.reserveNodes(expectedNodes(text));
  document.createNode(NodeKind::documentFragment);
  detail::TreeBuilder builder(document, text);
  builder.setFragmentContext(contextName, contextNamespace);
  builder.run();
  return document;
}

}  // namespace html
