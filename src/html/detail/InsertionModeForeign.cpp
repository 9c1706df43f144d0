// "The rules for parsing tokens in foreign content".
#include "html/detail/TreeBuilder.hpp"

#include <algorithm>

namespace html::detail {
namespace {

// Start tags that break out of SVG and MathML back into HTML.
bool breaksOutOfForeignContent(const Token& token) {
  switch (tagFromName(token.name)) {
    case Tag::b:
    case Tag::big:
    case Tag::blockquote:
    case Tag::body:
    case Tag::br:
    case Tag::center:
    case Tag::code:
    case Tag::dd:
    case Tag::div:
    case Tag::dl:
    case Tag::dt:
    case Tag::em:
    case Tag::embed:
    case Tag::h1:
    case Tag::h2:
    case Tag::h3:
    case Tag::h4:
    case Tag::h5:
    case Tag::h6:
    case Tag::head:
    case Tag::hr:
    case Tag::i:
    case Tag::img:
    case Tag::li:
    case Tag::listing:
    case Tag::menu:
    case Tag::meta:
    case Tag::nobr:
    case Tag::ol:
    case Tag::p:
    case Tag::pre:
    case Tag::ruby:
    case Tag::s:
    case Tag::small:
    case Tag::span:
    case Tag::strong:
    case Tag::strike:
    case Tag::sub:
    case Tag::sup:
    case Tag::table:
    case Tag::tt:
    case Tag::u:
    case Tag::ul:
    case Tag::var: return true;
    // A font tag breaks out only when it carries a color, face or size attribute; without them it
    // stays a foreign element.
    case Tag::font:
      return std::any_of(token.attributes.begin(), token.attributes.end(), [](const TokenAttribute& a) {
        return a.name == "color" || a.name == "face" || a.name == "size";
      });
    default: return false;
  }
}

}  // namespace

void TreeBuilder::processForeignContent(Token& token) {
  switch (token.kind) {
    // The tokenizer passes U+0000 through unchanged in the data state, so it is replaced here. A
    // run made only of whitespace and NULs leaves framesetOk_ unchanged.
    case TokenKind::characters: {
      bool other = false;
      std::string replaced;
      for (char c : token.data) {
        if (c == '\0') {
          replaced.append("\xEF\xBF\xBD");  // U+FFFD REPLACEMENT CHARACTER
          continue;
        }
        if (!isHtmlWhitespace(c)) other = true;
        replaced.push_back(c);
      }
      insertCharacters(replaced);
      if (other) framesetOk_ = false;
      return;
    }
    case TokenKind::comment: return insertComment(token);
    case TokenKind::doctype: return;
    case TokenKind::startTag: {
      if (breaksOutOfForeignContent(token)) {
        // Foreign elements are popped until the current node is HTML or an integration point. The
        // current insertion mode then handles the start tag as HTML, without a mode reset.
        while (true) {
          const Node* node = currentNode();
          if (isMathMlTextIntegrationPoint(*node) || isHtmlIntegrationPoint(*node) ||
              node->ns == Namespace::html)
            break;
          pop();
        }
        return processInMode(mode_, token);
      }
      // The new element takes the namespace of the adjusted current node, so content nested in svg
      // or math stays in that namespace.
      const Namespace ns = adjustedCurrentNode()->ns;
      insertForeignElement(token, ns);
      if (token.selfClosing) pop();
      return;
    }
    case TokenKind::endTag: {
      // These end tags are treated like breakout start tags: foreign elements are popped, then the
      // current mode handles the tag.
      if (token.name == "br" || token.name == "p") {
        while (true) {
          const Node* node = currentNode();
          if (isMathMlTextIntegrationPoint(*node) || isHtmlIntegrationPoint(*node) ||
              node->ns == Namespace::html)
            break;
          pop();
        }
        return processInMode(mode_, token);
      }
      // Only a script end tag whose current node is an SVG script closes that element at once.
      if (token.name == "script" && currentNode()->is(Namespace::svg, Tag::script)) return pop();
      if (stack_.size() == 1) return;  // the topmost element: fragment case
      // Walk down through foreign elements for one whose lower-cased name matches; the first
      // HTML element on the way hands the token to the current insertion mode.
      // (The token's name is lower case already.)
      const Tag tag = tokenTag(token);
      // The match counts only if it lies above the nearest HTML element on the stack. For example,
      // with the stack html(0) body(1) svg(2) g(3) and the end tag svg, match is 2 and html is 1,
      // so svg and g are popped.
      const std::int32_t match = std::max(topmostIndexOf(Namespace::svg, token.name, tag),
                                          topmostIndexOf(Namespace::mathml, token.name, tag));
      const std::int32_t html = stack_.back().topmost[htmlElementSet];
      if (match > html) {
        while (static_cast<std::int32_t>(stack_.size()) > match) pop();
        return;
      }
      return processInMode(mode_, token);
    }
    // End of file is never handled as foreign content; it goes to the current mode.
    case TokenKind::endOfFile: return processInMode(mode_, token);
  }
}

}  // namespace html::detail
