// The entry points of document and fragment parsing.
#include "html/Node.hpp"
#include "html/detail/TreeBuilder.hpp"

namespace html {

Document parseDocument(std::string_view text) {
  Document document;
  document.createNode(NodeKind::document);
  detail::TreeBuilder builder(document, text);
  builder.run();
  return document;
}

Document parseFragment(std::string_view text, std::string_view contextName,
                       Namespace contextNamespace) {
  Document document;
  document.createNode(NodeKind::documentFragment);
  detail::TreeBuilder builder(document, text);
  builder.setFragmentContext(contextName, contextNamespace);
  builder.run();
  return document;
}

}  // namespace html
