#pragma once

#include <string>
#include <string_view>

#include "html/Node.hpp"

namespace tree_dump {

/// The html5lib tree-construction dump of the children of `root` (a document or fragment root):
/// one line per node, "| " and two spaces per level, "svg "/"math " before foreign element names,
/// attributes sorted by their dumped name, a template's contents under a "content" line. Lines are
/// joined by line feeds; there is no line feed at the end.
std::string dumpTree(const html::Node& root);

/// Parses `text` as a fragment in the context element named by `context` ("div", "svg path",
/// "math mi": an html5lib #document-fragment line) and dumps the fragment root's children.
std::string dumpFragment(std::string_view text, std::string_view context);

/// Parses `text` as a whole document and dumps the document's children.
std::string dumpDocument(std::string_view text);

}  // namespace tree_dump
