// The insertion modes before the body: "initial", "before html", "before head", "in head",
// "in head noscript" and "after head".
#include "html/detail/TreeBuilder.hpp"

#include "html/detail/TreeBuilderTables.hpp"

namespace html::detail {

// Leading whitespace is ignored. If other characters remain, only they reach the fallback below,
// which sets quirks mode and reprocesses them in beforeHtml.
void TreeBuilder::initial(Token& token) {
  switch (token.kind) {
    case TokenKind::characters: {
      const std::size_t blank = leadingWhitespace(token.data);
      if (blank == token.data.size()) return;  // ignored
      token.data.erase(0, blank);
      break;
    }
    case TokenKind::comment: return insertCommentAt(token, documentNode_);
    case TokenKind::doctype: {
      // A doctype token becomes a node under the document, and quirks mode is decided from the
      // token's ids before the mode advances.
      Node* doctype = document_.createNode(NodeKind::doctype);
      doctype->name = token.name;
      doctype->setDoctypeIds(token.publicId, token.systemId);
      documentNode_->appendChild(doctype);
      setQuirksFromDoctype(token);
      mode_ = InsertionMode::beforeHtml;
      return;
    }
    default: break;
  }
  // Anything else: no DOCTYPE, quirks mode.
  document_.setQuirksMode(QuirksMode::quirks);
  mode_ = InsertionMode::beforeHtml;
  process(token);
}

void TreeBuilder::beforeHtml(Token& token) {
  switch (token.kind) {
    case TokenKind::doctype: return;
    case TokenKind::comment: return insertCommentAt(token, documentNode_);
    case TokenKind::characters: {
      const std::size_t blank = leadingWhitespace(token.data);
      if (blank == token.data.size()) return;
      token.data.erase(0, blank);
      break;
    }
    case TokenKind::startTag:
      if (token.name == "html") {
        // An html element built from the token keeps its attributes; the implied one made below
        // gets none.
        Node* html = createElement(Namespace::html, token.name, Tag::html, token.attributes);
        documentNode_->appendChild(html);
        push(html);
        mode_ = InsertionMode::beforeHead;
        return;
      }
      break;
    case TokenKind::endTag:
      // Other end tags are ignored. head, body, html and br fall through and imply the html
      // element.
      if (token.name != "head" && token.name != "body" && token.name != "html" && token.name != "br")
        return;
      break;
    default: break;
  }
  Node* html = document_.createElement(Namespace::html, "html");
  documentNode_->appendChild(html);
  push(html);
  mode_ = InsertionMode::beforeHead;
  process(token);
}

void TreeBuilder::beforeHead(Token& token) {
  switch (token.kind) {
    case TokenKind::characters: {
      const std::size_t blank = leadingWhitespace(token.data);
      if (blank == token.data.size()) return;
      token.data.erase(0, blank);
      break;
    }
    case TokenKind::comment: return insertComment(token);
    case TokenKind::doctype: return;
    case TokenKind::startTag:
      if (token.name == "html") return inBody(token);
      if (token.name == "head") {
        // headElement_ is kept so that afterHead can push the head back for head content that
        // comes late.
        headElement_ = insertHtmlElement(token);
        mode_ = InsertionMode::inHead;
        return;
      }
      break;
    case TokenKind::endTag:
      if (token.name != "head" && token.name != "body" && token.name != "html" && token.name != "br")
        return;
      break;
    default: break;
  }
  // An implied head is created for anything else, including end tags head, body, html and br, and
  // the token is reprocessed in inHead.
  headElement_ = insertCreated(document_.createElement(Namespace::html, "head"));
  mode_ = InsertionMode::inHead;
  process(token);
}

void TreeBuilder::inHead(Token& token) {
  switch (token.kind) {
    case TokenKind::characters: {
      const std::size_t blank = leadingWhitespace(token.data);
      // Leading whitespace is inserted into head even when other text follows. The rest of the run
      // then closes head and is reprocessed in afterHead.
      insertCharacters(std::string_view(token.data).substr(0, blank));
      if (blank == token.data.size()) return;
      token.data.erase(0, blank);
      break;
    }
    case TokenKind::comment: return insertComment(token);
    case TokenKind::doctype: return;
    case TokenKind::startTag:
      switch (tokenTag(token)) {
        case Tag::html: return inBody(token);
        case Tag::base:
        case Tag::basefont:
        case Tag::bgsound:
        case Tag::link:
        case Tag::meta:
          insertHtmlElement(token);
          pop();
          return;
        case Tag::title: return insertGenericRcdata(token, TokenizerState::rcdata);
        case Tag::noframes:
        case Tag::style: return insertGenericRcdata(token, TokenizerState::rawtext);
        case Tag::noscript:  // scripting is disabled
          insertHtmlElement(token);
          mode_ = InsertionMode::inHeadNoscript;
          return;
        case Tag::script: return insertGenericRcdata(token, TokenizerState::scriptData);
        // A template pushes a formatting marker and an inTemplate entry on templateModes_. The
        // template end tag below pops both after closing the element, as inTemplate's end-of-file
        // path does.
        case Tag::template_:
          insertHtmlElement(token);
          insertMarker();
          framesetOk_ = false;
          mode_ = InsertionMode::inTemplate;
          templateModes_.push_back(InsertionMode::inTemplate);
          return;
        case Tag::head: return;
        default: break;
      }
      break;
    case TokenKind::endTag:
      switch (tokenTag(token)) {
        case Tag::head:
          pop();
          mode_ = InsertionMode::afterHead;
          return;
        case Tag::body:
        case Tag::html:
        case Tag::br: break;
        case Tag::template_:
          // A template end tag is ignored when no template is open.
          if (topmostIndexOf(Tag::template_) < 0) return;
          generateImpliedEndTagsThoroughly();
          popUntil(Tag::template_);
          clearFormattingToLastMarker();
          templateModes_.pop_back();
          resetInsertionMode();
          return;
        // Other end tags are ignored without closing head.
        default: return;
      }
      break;
    default: break;
  }
  pop();  // the head element
  mode_ = InsertionMode::afterHead;
  process(token);
}

void TreeBuilder::inHeadNoscript(Token& token) {
  switch (token.kind) {
    case TokenKind::doctype: return;
    // Comments inside noscript are inserted the same way as in head.
    case TokenKind::comment: return inHead(token);
    case TokenKind::characters: {
      const std::size_t blank = leadingWhitespace(token.data);
      insertCharacters(std::string_view(token.data).substr(0, blank));
      if (blank == token.data.size()) return;
      token.data.erase(0, blank);
      break;
    }
    case TokenKind::startTag:
      switch (tokenTag(token)) {
        case Tag::html: return inBody(token);
        case Tag::basefont:
        case Tag::bgsound:
        case Tag::link:
        case Tag::meta:
        case Tag::noframes:
        case Tag::style: return inHead(token);
        case Tag::head:
        case Tag::noscript: return;
        default: break;
      }
      break;
    case TokenKind::endTag:
      if (token.name == "noscript") {
        pop();
        mode_ = InsertionMode::inHead;
        return;
      }
      // A br end tag falls through to close noscript; other end tags are ignored.
      if (token.name != "br") return;
      break;
    default: break;
  }
  pop();  // the noscript element
  mode_ = InsertionMode::inHead;
  process(token);
}

void TreeBuilder::afterHead(Token& token) {
  switch (token.kind) {
    case TokenKind::characters: {
      const std::size_t blank = leadingWhitespace(token.data);
      insertCharacters(std::string_view(token.data).substr(0, blank));
      if (blank == token.data.size()) return;
      token.data.erase(0, blank);
      break;
    }
    case TokenKind::comment: return insertComment(token);
    case TokenKind::doctype: return;
    case TokenKind::startTag:
      switch (tokenTag(token)) {
        case Tag::html: return inBody(token);
        case Tag::body:
          insertHtmlElement(token);
          framesetOk_ = false;
          mode_ = InsertionMode::inBody;
          return;
        case Tag::frameset:
          insertHtmlElement(token);
          mode_ = InsertionMode::inFrameset;
          return;
        case Tag::base:
        case Tag::basefont:
        case Tag::bgsound:
        case Tag::link:
        case Tag::meta:
        case Tag::noframes:
        case Tag::script:
        case Tag::style:
        case Tag::template_:
        case Tag::title: {
          // Head content after the head is inserted into headElement_ by pushing it back for the
          // call. It is then removed from wherever it sits on the stack, because inHead can leave
          // an element open above it; a template start tag, for example, stays open.
          push(headElement_);
          inHead(token);
          removeFromStack(stackIndexOf(headElement_));
          return;
        }
        case Tag::head: return;
        default: break;
      }
      break;
    case TokenKind::endTag:
      switch (tokenTag(token)) {
        // A template end tag is handled as in head, which ignores it when no template is open.
        case Tag::template_: return inHead(token);
        case Tag::body:
        case Tag::html:
        case Tag::br: break;
        default: return;
      }
      break;
    default: break;
  }
  // An implied body is inserted. framesetOk_ is not cleared here, unlike the explicit body start
  // tag above.
  insertCreated(document_.createElement(Namespace::html, "body"));
  mode_ = InsertionMode::inBody;
  process(token);
}

}  // namespace html::detail
