// The table insertion modes: "in table", "in table text", "in caption", "in column group",
// "in table body", "in row" and "in cell".
#include "html/detail/TreeBuilder.hpp"

#include "html/detail/TreeBuilderTables.hpp"

namespace html::detail {

void TreeBuilder::inTableAnythingElse(Token& token) {
  // Foster parenting: process by the "in body" rules with insertion redirected before the table.
  fosterParenting_ = true;
  inBody(token);
  fosterParenting_ = false;
}

void TreeBuilder::inTable(Token& token) {
  switch (token.kind) {
    case TokenKind::characters: {
      const Node* node = currentNode();
      // Text straight inside a table-structure element is buffered in "in table text" mode; text
      // anywhere else is foster-parented at once.
      if (node->ns == Namespace::html &&
          (node->tag == Tag::table || node->tag == Tag::tbody || node->tag == Tag::template_ ||
           node->tag == Tag::tfoot || node->tag == Tag::thead || node->tag == Tag::tr)) {
        // The buffer is reset and the current mode is saved before the same token is processed
        // again in the new mode.
        pendingTableText_.clear();
        pendingTableTextHasNonSpace_ = false;
        originalMode_ = mode_;
        mode_ = InsertionMode::inTableText;
        return process(token);
      }
      return inTableAnythingElse(token);
    }
    case TokenKind::comment: return insertComment(token);
    case TokenKind::doctype: return;
    case TokenKind::startTag:
      switch (tokenTag(token)) {
        case Tag::caption:
          // Entries are popped until one of these is the current node, so a caption sits directly
          // in the table.
          clearStackBackTo({Tag::table, Tag::template_, Tag::html});
          insertMarker();
          insertHtmlElement(token);
          mode_ = InsertionMode::inCaption;
          return;
        case Tag::colgroup:
          clearStackBackTo({Tag::table, Tag::template_, Tag::html});
          insertHtmlElement(token);
          mode_ = InsertionMode::inColumnGroup;
          return;
        case Tag::col:
          clearStackBackTo({Tag::table, Tag::template_, Tag::html});
          // A col with no colgroup gets an implied colgroup, then the col is processed again in
          // column group mode.
          insertCreated(document_.createElement(Namespace::html, "colgroup"));
          mode_ = InsertionMode::inColumnGroup;
          return process(token);
        case Tag::tbody:
        case Tag::tfoot:
        case Tag::thead:
          clearStackBackTo({Tag::table, Tag::template_, Tag::html});
          insertHtmlElement(token);
          mode_ = InsertionMode::inTableBody;
          return;
        case Tag::td:
        case Tag::th:
        case Tag::tr:
          clearStackBackTo({Tag::table, Tag::template_, Tag::html});
          // A cell or row outside any table section gets an implied tbody, then the token is
          // processed again.
          insertCreated(document_.createElement(Namespace::html, "tbody"));
          mode_ = InsertionMode::inTableBody;
          return process(token);
        case Tag::table:
          // A table start tag inside a table closes the open table and is processed again; with no
          // table in table scope it is ignored.
          if (!hasInScope(Tag::table, tableScopeSet)) return;
          popUntil(Tag::table);
          resetInsertionMode();
          return process(token);
        case Tag::style:
        case Tag::script:
        case Tag::template_: return inHead(token);
        case Tag::input:
          // A hidden input goes straight into the table and is popped; any other input is
          // foster-parented.
          if (!hasTypeHidden(token)) return inTableAnythingElse(token);
          insertHtmlElement(token);
          pop();
          return;
        case Tag::form: {
          // Inside a template the form is inserted whatever the form element pointer holds, and
          // the pointer stays as it is (as browsers do; the standard drops it there).
          const bool inTemplateElement = topmostIndexOf(Tag::template_) >= 0;
          if (formElement_ != nullptr && !inTemplateElement) return;
          Node* form = insertHtmlElement(token);
          if (!inTemplateElement) formElement_ = form;
          // The form is popped at once, so it stays empty inside the table.
          pop();
          return;
        }
        default: return inTableAnythingElse(token);
      }
    case TokenKind::endTag:
      switch (tokenTag(token)) {
        case Tag::table:
          if (!hasInScope(Tag::table, tableScopeSet)) return;
          popUntil(Tag::table);
          resetInsertionMode();
          return;
        case Tag::body:
        case Tag::caption:
        case Tag::col:
        case Tag::colgroup:
        case Tag::html:
        case Tag::tbody:
        case Tag::td:
        case Tag::tfoot:
        case Tag::th:
        case Tag::thead:
        // These end tags have no effect in a table and are ignored.
        case Tag::tr: return;
        case Tag::template_: return inHead(token);
        default: return inTableAnythingElse(token);
      }
    case TokenKind::endOfFile: return inBody(token);
  }
}

void TreeBuilder::inTableText(Token& token) {
  if (token.kind == TokenKind::characters) {
    // NULs are dropped and everything else is buffered until a token that is not characters
    // arrives.
    for (char c : token.data) {
      if (c == '\0') continue;
      pendingTableText_.push_back(c);
      if (!isHtmlWhitespace(c)) pendingTableTextHasNonSpace_ = true;
    }
    return;
  }
  // Buffered whitespace alone, such as "  ", is inserted in the table itself. A buffer like "a "
  // is foster-parented as a whole, whitespace included.
  if (pendingTableTextHasNonSpace_) {
    // Text with other than whitespace is foster-parented as "in table" "anything else" does.
    fosterParenting_ = true;
    inBodyCharacters(pendingTableText_);
    fosterParenting_ = false;
  } else {
    insertCharacters(pendingTableText_);
  }
  pendingTableText_.clear();
  pendingTableTextHasNonSpace_ = false;
  // The saved mode is restored, and the token that ended the run is processed there.
  mode_ = originalMode_;
  process(token);
}

void TreeBuilder::inCaption(Token& token) {
  // Tokens that are not tags get `unknown`, so every tag comparison below fails for them.
  const Tag tag = token.kind == TokenKind::startTag || token.kind == TokenKind::endTag
                      ? tokenTag(token)
                      : Tag::unknown;
  const bool closesCaption =
      (token.kind == TokenKind::endTag && (tag == Tag::caption || tag == Tag::table)) ||
      (token.kind == TokenKind::startTag &&
       (tag == Tag::caption || tag == Tag::col || tag == Tag::colgroup || tag == Tag::tbody ||
        tag == Tag::td || tag == Tag::tfoot || tag == Tag::th || tag == Tag::thead || tag == Tag::tr));
  if (closesCaption) {
    if (!hasInScope(Tag::caption, tableScopeSet)) return;
    generateImpliedEndTags();
    popUntil(Tag::caption);
    clearFormattingToLastMarker();
    mode_ = InsertionMode::inTable;
    // `</caption>` is used up by closing the caption; every other closing token is processed again
    // in table mode.
    if (token.kind == TokenKind::endTag && tag == Tag::caption) return;
    return process(token);
  }
  // These end tags are ignored in a caption; everything else follows the "in body" rules.
  if (token.kind == TokenKind::endTag &&
      (tag == Tag::body || tag == Tag::col || tag == Tag::colgroup || tag == Tag::html ||
       tag == Tag::tbody || tag == Tag::td || tag == Tag::tfoot || tag == Tag::th ||
       tag == Tag::thead || tag == Tag::tr))
    return;
  inBody(token);
}

void TreeBuilder::inColumnGroup(Token& token) {
  switch (token.kind) {
    case TokenKind::characters: {
      // Each character token on its own. Without a colgroup to close (a template's or the
      // fragment's root is the current node), white space is inserted and the rest is ignored.
      if (!currentNode()->isHtml(Tag::colgroup)) return insertCharacters(whitespaceOnly(token.data));
      // For "  x", the two spaces are inserted and the token is cut to "x". The code below then
      // closes the colgroup and reprocesses "x" in table mode.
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
        case Tag::col:
          insertHtmlElement(token);
          pop();
          return;
        case Tag::template_: return inHead(token);
        default: break;
      }
      break;
    case TokenKind::endTag:
      switch (tokenTag(token)) {
        case Tag::colgroup:
          // With no colgroup as the current node, such as a template's, the end tag is ignored.
          if (!currentNode()->isHtml(Tag::colgroup)) return;
          pop();
          mode_ = InsertionMode::inTable;
          return;
        case Tag::col: return;
        case Tag::template_: return inHead(token);
        default: break;
      }
      break;
    case TokenKind::endOfFile: return inBody(token);
  }
  // Any other token closes the colgroup and is processed again in table mode; with no colgroup to
  // close, it is ignored.
  if (!currentNode()->isHtml(Tag::colgroup)) return;
  pop();
  mode_ = InsertionMode::inTable;
  process(token);
}

void TreeBuilder::inTableBody(Token& token) {
  // These are the stop tags for clearing back to a table-body context; `clearStackBackTo` pops
  // until one of them is the current node.
  const auto tableBodyContext = {Tag::tbody, Tag::tfoot, Tag::thead, Tag::template_, Tag::html};
  if (token.kind == TokenKind::startTag) {
    switch (tokenTag(token)) {
      case Tag::tr:
        clearStackBackTo(tableBodyContext);
        insertHtmlElement(token);
        mode_ = InsertionMode::inRow;
        return;
      case Tag::th:
      case Tag::td:
        clearStackBackTo(tableBodyContext);
        // A cell with no row gets an implied tr, then the cell is processed again in row mode.
        insertCreated(document_.createElement(Namespace::html, "tr"));
        mode_ = InsertionMode::inRow;
        return process(token);
      case Tag::caption:
      case Tag::col:
      case Tag::colgroup:
      case Tag::tbody:
      case Tag::tfoot:
      case Tag::thead:
        // A new section or table part closes the open tbody, thead or tfoot, then the token is
        // processed again in table mode.
        if (!hasInScope({Tag::tbody, Tag::thead, Tag::tfoot}, tableScopeSet)) return;
        clearStackBackTo(tableBodyContext);
        pop();
        mode_ = InsertionMode::inTable;
        return process(token);
      default: break;
    }
  } else if (token.kind == TokenKind::endTag) {
    switch (const Tag tag = tokenTag(token)) {
      case Tag::tbody:
      case Tag::tfoot:
      case Tag::thead:
        if (!hasInScope(tag, tableScopeSet)) return;
        clearStackBackTo(tableBodyContext);
        pop();
        mode_ = InsertionMode::inTable;
        return;
      case Tag::table:
        if (!hasInScope({Tag::tbody, Tag::thead, Tag::tfoot}, tableScopeSet)) return;
        clearStackBackTo(tableBodyContext);
        pop();
        mode_ = InsertionMode::inTable;
        return process(token);
      case Tag::body:
      case Tag::caption:
      case Tag::col:
      case Tag::colgroup:
      case Tag::html:
      case Tag::td:
      case Tag::th:
      case Tag::tr: return;
      default: break;
    }
  }
  // Every other token follows the "in table" rules.
  inTable(token);
}

void TreeBuilder::inRow(Token& token) {
  const auto tableRowContext = {Tag::tr, Tag::template_, Tag::html};
  if (token.kind == TokenKind::startTag) {
    switch (tokenTag(token)) {
      case Tag::th:
      case Tag::td:
        clearStackBackTo(tableRowContext);
        insertHtmlElement(token);
        mode_ = InsertionMode::inCell;
        // The marker pushed after the cell keeps formatting from outside the cell out of its
        // reconstruction and adoption.
        insertMarker();
        return;
      case Tag::caption:
      case Tag::col:
      case Tag::colgroup:
      case Tag::tbody:
      case Tag::tfoot:
      case Tag::thead:
      case Tag::tr:
        if (!hasInScope(Tag::tr, tableScopeSet)) return;
        clearStackBackTo(tableRowContext);
        pop();
        mode_ = InsertionMode::inTableBody;
        return process(token);
      default: break;
    }
  } else if (token.kind == TokenKind::endTag) {
    switch (const Tag tag = tokenTag(token)) {
      case Tag::tr:
        if (!hasInScope(Tag::tr, tableScopeSet)) return;
        clearStackBackTo(tableRowContext);
        pop();
        mode_ = InsertionMode::inTableBody;
        return;
      case Tag::table:
        if (!hasInScope(Tag::tr, tableScopeSet)) return;
        clearStackBackTo(tableRowContext);
        pop();
        mode_ = InsertionMode::inTableBody;
        return process(token);
      case Tag::tbody:
      case Tag::tfoot:
      case Tag::thead:
        // A section end tag closes the row only when that section and a row are both in table
        // scope.
        if (!hasInScope(tag, tableScopeSet) || !hasInScope(Tag::tr, tableScopeSet)) return;
        clearStackBackTo(tableRowContext);
        pop();
        mode_ = InsertionMode::inTableBody;
        return process(token);
      case Tag::body:
      case Tag::caption:
      case Tag::col:
      case Tag::colgroup:
      case Tag::html:
      case Tag::td:
      case Tag::th: return;
      default: break;
    }
  }
  inTable(token);
}

void TreeBuilder::closeCell() {
  generateImpliedEndTags();
  // Whichever of td or th is open is closed, together with the formatting entries back to the
  // cell's marker.
  popUntilOneOf({Tag::td, Tag::th});
  clearFormattingToLastMarker();
  mode_ = InsertionMode::inRow;
}

void TreeBuilder::inCell(Token& token) {
  if (token.kind == TokenKind::startTag) {
    switch (tokenTag(token)) {
      case Tag::caption:
      case Tag::col:
      case Tag::colgroup:
      case Tag::tbody:
      case Tag::td:
      case Tag::tfoot:
      case Tag::th:
      case Tag::thead:
      case Tag::tr:
        // A table-structure start tag inside a cell closes the cell first, then is processed again
        // in row mode.
        if (!hasInScope({Tag::td, Tag::th}, tableScopeSet)) return;
        closeCell();
        return process(token);
      default: break;
    }
  } else if (token.kind == TokenKind::endTag) {
    switch (const Tag tag = tokenTag(token)) {
      case Tag::td:
      case Tag::th:
        if (!hasInScope(tag, tableScopeSet)) return;
        generateImpliedEndTags();
        popUntil(tag);
        clearFormattingToLastMarker();
        mode_ = InsertionMode::inRow;
        return;
      case Tag::body:
      case Tag::caption:
      case Tag::col:
      case Tag::colgroup:
      case Tag::html: return;
      case Tag::table:
      case Tag::tbody:
      case Tag::tfoot:
      case Tag::thead:
      case Tag::tr:
        // These end tags close the cell first, then are processed again so that row mode handles
        // them.
        if (!hasInScope(tag, tableScopeSet)) return;
        closeCell();
        return process(token);
      default: break;
    }
  }
  // Every other token follows the "in body" rules inside the cell.
  inBody(token);
}

}  // namespace html::detail
