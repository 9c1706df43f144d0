/*
 * Holds the checks shared by the fuzz targets. audit runs markupDangers over sanitiser output.
 * auditPage parses a wall page, finds the marker element, takes the message line's grey span style
 * off inside it and runs treeDangers over that subtree. Any finding goes through fail, which
 * writes a report and aborts, so a check returns only when it found nothing.
 */
#include "SanitizerAudit.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "html/Node.hpp"
#include "support/MarkupDangers.hpp"

namespace fuzz_support {

namespace {

// Writes by explicit size, so NUL bytes in fuzzed input reach the report too.
void write(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }

// Puts each danger on its own line, the last one included; no dangers give an empty string.
std::string joined(const std::vector<std::string>& dangers) {
  std::string text;
  for (const std::string& danger : dangers) text += danger + "\n";
  return text;
}

}  // namespace

void fail(std::string_view what, std::string_view input, std::string_view once, std::string_view twice) {
  write(what);
  write("\n--- input:\n");
  write(input);
  write("\n--- output:\n");
  write(once);
  write("\n--- output of a second pass:\n");
  write(twice);
  write("\n");
  std::abort();
}

void audit(std::string_view input, std::string_view once) {
  const std::vector<std::string> dangers = test_support::markupDangers(once);
  if (!dangers.empty()) fail("dangerous output:\n" + joined(dangers), input, once);
}

// The message line's own markup passes: its link's href is an https URL, its span carries the
// one style attribute that the line writes, which is taken off before the check.
void auditPage(std::string_view input, std::string_view once, const std::string& page, std::string_view marker) {
  // Scans the whole page text, not only the marker subtree.
  if (page.find("{{") != std::string::npos || page.find("{%") != std::string::npos)
    fail("template delimiter on the page:\n" + page, input, once);
  const html::Document document = html::parseDocument(page);
  std::vector<html::Node*> pending{document.root()};
  html::Node* excerpt = nullptr;
  // Walks depth-first with a stack, pushing children first to last, so the last child is visited
  // first. A div matches when its single attribute, rebuilt as a start tag, equals `marker`:
  // class="excerpt" gives `<div class="excerpt">`.
  while (!pending.empty() && excerpt == nullptr) {
    html::Node* node = pending.back();
    pending.pop_back();
    for (html::Node* child = node->firstChild; child != nullptr; child = child->nextSibling) pending.push_back(child);
    if (node->is(html::Namespace::html, "div") && node->attributes.size() == 1 &&
        marker == "<div " + node->attributes[0].name + "=\"" + node->attributes[0].value + "\">")
      excerpt = node;
  }
  if (excerpt == nullptr) fail("no marker element on the page:\n" + page, input, once);
  // Restarts the walk from the marker element, so only its subtree loses the grey style.
  pending.assign(1, excerpt);
  while (!pending.empty()) {
    html::Node* node = pending.back();
    pending.pop_back();
    for (html::Node* child = node->firstChild; child != nullptr; child = child->nextSibling) pending.push_back(child);
    // Only a span whose sole attribute is exactly style="color:grey;" is cleared; a span with more
    // attributes keeps them all for the check.
    if (node->is(html::Namespace::html, "span") && node->attributes.size() == 1 &&
        node->attributes[0].name == "style" && node->attributes[0].value == "color:grey;")
      node->attributes.clear();
  }
  const std::vector<std::string> dangers = test_support::treeDangers(*excerpt);
  if (!dangers.empty()) fail("dangerous markup on the page:\n" + joined(dangers) + page, input, once);
}

}  // namespace fuzz_support
