// The "text" and "in template" insertion modes and the modes after the body: "after body",
// "in frameset", "after frameset", "after after body" and "after after frameset".
#include "html/detail/TreeBuilder.hpp"

namespace html::detail {
// Characters are appended to the open raw-text or RCDATA element. Any end tag closes that element
// and goes back to originalMode_. End of file also closes it, but then reprocesses the token in
// the restored mode so that mode can finish the document.
void TreeBuilder::text(Token& token) {
  switch (token.kind) {
    case TokenKind::characters: return insertCharacters(token.data);
    case TokenKind::endOfFile:
      pop();
      mode_ = originalMode_;
      return process(token);
    case TokenKind::endTag:
      pop();
      mode_ = originalMode_;
      return;
    default: return;
  }
}

void TreeBuilder::inTemplate(Token& token) {
  switch (token.kind) {
    case TokenKind::characters:
    case TokenKind::comment:
    case TokenKind::doctype: return inBody(token);
    case TokenKind::startTag: {
      InsertionMode next = InsertionMode::inBody;
      switch (tokenTag(token)) {
        case Tag::base:
        case Tag::basefont:
        case Tag::bgsound:
        case Tag::link:
        case Tag::meta:
        case Tag::noframes:
        case Tag::script:
        case Tag::style:
        case Tag::template_:
        case Tag::title: return inHead(token);
        case Tag::caption:
        case Tag::colgroup:
        case Tag::tbody:
        case Tag::tfoot:
        case Tag::thead: next = InsertionMode::inTable; break;
        case Tag::col: next = InsertionMode::inColumnGroup; break;
        case Tag::tr: next = InsertionMode::inTableBody; break;
        case Tag::td:
        case Tag::th: next = InsertionMode::inRow; break;
        default: break;
      }
      // The template's own entry on templateModes_ is overwritten as well as mode_, so a later
      // resetInsertionMode while this template is open resumes in the chosen mode. For example, a
      // tr start tag makes both inTableBody, and the token is then reprocessed there.
      templateModes_.back() = next;
      mode_ = next;
      return process(token);
    }
    case TokenKind::endTag:
      if (token.name == "template") return inHead(token);
      return;
    case TokenKind::endOfFile:
      // With no template on the stack, end of file ends the parse. Otherwise the template is
      // closed, its formatting entries and its templateModes_ entry are dropped, and the mode is
      // reset before the token is reprocessed. Nested templates are therefore unwound one per
      // pass.
      if (topmostIndexOf(Tag::template_) < 0) return stopParsing();
      popUntil(Tag::template_);
      clearFormattingToLastMarker();
      templateModes_.pop_back();
      resetInsertionMode();
      return process(token);
  }
}

void TreeBuilder::afterBody(Token& token) {
  switch (token.kind) {
    case TokenKind::characters: {
      // Leading whitespace is handled as in body without leaving this mode; only the rest of the
      // run falls through to switch to inBody. For example, "  x" inserts the two spaces, then "x"
      // is reprocessed in body.
      const std::size_t blank = leadingWhitespace(token.data);
      if (blank > 0) inBodyCharacters(std::string_view(token.data).substr(0, blank));
      if (blank == token.data.size()) return;
      token.data.erase(0, blank);
      break;
    }
    // Comments after the body go under stack_.front(), the html element, rather than under the
    // current node.
    case TokenKind::comment: return insertCommentAt(token, stack_.front().node);
    case TokenKind::doctype: return;
    case TokenKind::startTag:
      if (token.name == "html") return inBody(token);
      break;
    case TokenKind::endTag:
      if (token.name == "html") {
        // When parsing a fragment (context_ set), the html end tag is ignored and the mode stays
        // afterBody.
        if (context_ != nullptr) return;
        mode_ = InsertionMode::afterAfterBody;
        return;
      }
      break;
    case TokenKind::endOfFile: return stopParsing();
  }
  // Any other start or end tag returns the parser to inBody and is handled there.
  mode_ = InsertionMode::inBody;
  process(token);
}

void TreeBuilder::inFrameset(Token& token) {
  switch (token.kind) {
    case TokenKind::characters: return insertCharacters(whitespaceOnly(token.data));
    case TokenKind::comment: return insertComment(token);
    case TokenKind::doctype: return;
    case TokenKind::startTag:
      switch (tokenTag(token)) {
        case Tag::html: return inBody(token);
        case Tag::frameset: insertHtmlElement(token); return;
        case Tag::frame:
          insertHtmlElement(token);
          pop();
          return;
        case Tag::noframes: return inHead(token);
        default: return;
      }
    case TokenKind::endTag:
      if (token.name == "frameset") {
        if (stack_.size() == 1) return;  // the root html element: fragment case
        pop();
        // The mode changes only outside fragment parsing, and only when the new current node is
        // not another frameset. Nested framesets therefore stay in inFrameset until the outermost
        // one closes.
        if (context_ == nullptr && !currentNode()->isHtml(Tag::frameset))
          mode_ = InsertionMode::afterFrameset;
      }
      return;
    case TokenKind::endOfFile: return stopParsing();
  }
}

void TreeBuilder::afterFrameset(Token& token) {
  switch (token.kind) {
    case TokenKind::characters: return insertCharacters(whitespaceOnly(token.data));
    case TokenKind::comment: return insertComment(token);
    case TokenKind::doctype: return;
    case TokenKind::startTag:
      if (token.name == "html") return inBody(token);
      if (token.name == "noframes") return inHead(token);
      return;
    case TokenKind::endTag:
      if (token.name == "html") mode_ = InsertionMode::afterAfterFrameset;
      return;
    case TokenKind::endOfFile: return stopParsing();
  }
}

void TreeBuilder::afterAfterBody(Token& token) {
  switch (token.kind) {
    // Comments here become children of the document node, placed after the html element.
    case TokenKind::comment: return insertCommentAt(token, documentNode_);
    case TokenKind::doctype: return inBody(token);
    // As in afterBody, leading whitespace is inserted without a mode change, and only
    // non-whitespace characters send the token back to inBody.
    case TokenKind::characters: {
      const std::size_t blank = leadingWhitespace(token.data);
      if (blank > 0) inBodyCharacters(std::string_view(token.data).substr(0, blank));
      if (blank == token.data.size()) return;
      token.data.erase(0, blank);
      break;
    }
    case TokenKind::startTag:
      if (token.name == "html") return inBody(token);
      break;
    case TokenKind::endOfFile: return stopParsing();
    default: break;
  }
  mode_ = InsertionMode::inBody;
  process(token);
}

void TreeBuilder::afterAfterFrameset(Token& token) {
  switch (token.kind) {
    case TokenKind::comment: return insertCommentAt(token, documentNode_);
    case TokenKind::doctype: return inBody(token);
    case TokenKind::characters: {
      // Unlike afterAfterBody, characters never switch back to inBody: only what whitespaceOnly
      // keeps is inserted, and the token is then dropped.
      const std::string blank = whitespaceOnly(token.data);
      if (!blank.empty()) inBodyCharacters(blank);
      return;
    }
    case TokenKind::startTag:
      if (token.name == "html") return inBody(token);
      if (token.name == "noframes") return inHead(token);
      return;
    case TokenKind::endOfFile: return stopParsing();
    default: return;
  }
}

}  // namespace html::detail
