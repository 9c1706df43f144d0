// The "in body" insertion mode, with the adoption agency algorithm.
#include "html/detail/TreeBuilder.hpp"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "html/detail/TreeBuilderTables.hpp"

namespace html::detail {
namespace {

// Adds the token's attributes that `element` (the html or body element) lacks. `names` holds the
// element's attribute names, filled on first use, so repeated tags stay linear.
void addMissingAttributes(Node* element, const std::vector<TokenAttribute>& attributes,
                          std::unordered_set<std::string>& names) {
  // With no attributes on the token there is nothing to merge, so `names` is not filled
  // needlessly.
  if (attributes.empty()) return;
  // An empty set means it has not been filled yet, so it is seeded from the element's current
  // attributes. After the first merge it already holds every name seen, so later calls skip this
  // scan.
  if (names.empty())
    for (const Attribute& existing : element->attributes) names.insert(existing.name);
  // `insert(...).second` is true only for a name not yet present. The element's existing value
  // wins, and among duplicates in one token the first wins: two `class` attributes on the token
  // add only the first.
  for (const TokenAttribute& attribute : attributes)
    if (names.insert(attribute.name).second)
      element->attributes.push_back(Attribute{attribute.name, attribute.value, Namespace::none});
}

}  // namespace

void TreeBuilder::inBody(Token& token) {
  switch (token.kind) {
    case TokenKind::characters: return inBodyCharacters(token.data);
    case TokenKind::comment: return insertComment(token);
    case TokenKind::doctype: return;
    case TokenKind::startTag: return inBodyStartTag(token, tokenTag(token));
    case TokenKind::endTag: return inBodyEndTag(token, tokenTag(token));
    case TokenKind::endOfFile:
      // An open template mode means end of file must unwind the templates before parsing can stop.
      if (!templateModes_.empty()) return inTemplate(token);
      return stopParsing();
  }
}

void TreeBuilder::inBodyCharacters(std::string_view data) {
  // U+0000 NULL is dropped; everything else is inserted after reconstructing the formatting.
  if (data.find('\0') != std::string_view::npos) {
    // The copy is made only when a NUL is present, so the common case inserts `data` without
    // allocating. For example, "a\0b" becomes "ab", and "\0\0" becomes empty and is dropped.
    std::string kept;
    kept.reserve(data.size());
    for (char c : data)
      if (c != '\0') kept.push_back(c);
    if (kept.empty()) return;
    reconstructFormatting();
    insertCharacters(kept);
    // Any character other than leading whitespace clears frameset-ok. For "  x", leadingWhitespace
    // returns 2, which is not 3, so a frameset can no longer replace the body.
    if (leadingWhitespace(kept) != kept.size()) framesetOk_ = false;
    return;
  }
  if (data.empty()) return;
  reconstructFormatting();
  insertCharacters(data);
  // The flag test comes first, so once frameset-ok is false the whitespace scan is skipped.
  if (framesetOk_ && leadingWhitespace(data) != data.size()) framesetOk_ = false;
}

void TreeBuilder::inBodyStartTag(Token& token, Tag tag) {
  switch (tag) {
    case Tag::html:
      // Inside a template an html start tag is ignored; otherwise its new attributes go onto the
      // root, which is always `stack_.front()`.
      if (topmostIndexOf(Tag::template_) >= 0) return;
      return addMissingAttributes(stack_.front().node, token.attributes, rare().htmlAttributeNames);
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
    case Tag::body:
      // Body attributes are merged only when the second stack entry is the body and no template is
      // open; otherwise the tag is ignored.
      if (stack_.size() < 2 || !stack_[1].node->isHtml(Tag::body) ||
          topmostIndexOf(Tag::template_) >= 0)
        return;
      framesetOk_ = false;
      return addMissingAttributes(stack_[1].node, token.attributes, rare().bodyAttributeNames);
    case Tag::frameset: {
      // A frameset replaces the body only while frameset-ok is still true.
      if (stack_.size() < 2 || !stack_[1].node->isHtml(Tag::body) || !framesetOk_) return;
      // The body leaves the tree first, then every entry above the html element is popped, so the
      // frameset is inserted as the root's child.
      stack_[1].node->remove();
      while (stack_.size() > 1) pop();
      insertHtmlElement(token);
      mode_ = InsertionMode::inFrameset;
      return;
    }
    case Tag::address:
    case Tag::article:
    case Tag::aside:
    case Tag::blockquote:
    case Tag::center:
    case Tag::details:
    case Tag::dialog:
    case Tag::dir:
    case Tag::div:
    case Tag::dl:
    case Tag::fieldset:
    case Tag::figcaption:
    case Tag::figure:
    case Tag::footer:
    case Tag::header:
    case Tag::hgroup:
    case Tag::main:
    case Tag::menu:
    case Tag::nav:
    case Tag::ol:
    case Tag::p:
    case Tag::search:
    case Tag::section:
    case Tag::summary:
    case Tag::ul:
      // Each of these block elements closes an open p in button scope first, so p never contains
      // them.
      if (hasInScope(Tag::p, buttonScopeSet)) closePElement();
      insertHtmlElement(token);
      return;
    case Tag::h1:
    case Tag::h2:
    case Tag::h3:
    case Tag::h4:
    case Tag::h5:
    case Tag::h6: {
      if (hasInScope(Tag::p, buttonScopeSet)) closePElement();
      const Node* node = currentNode();
      // The comparison assumes h1 to h6 are contiguous in `Tag`. A heading directly inside another
      // heading closes it, so `<h1><h2>` gives two siblings.
      if (node->ns == Namespace::html && node->tag >= Tag::h1 && node->tag <= Tag::h6) pop();
      insertHtmlElement(token);
      return;
    }
    case Tag::pre:
    case Tag::listing:
      if (hasInScope(Tag::p, buttonScopeSet)) closePElement();
      insertHtmlElement(token);
      // A pre or listing start tag raises the same line-feed flag as textarea does.
      ignoreLineFeed_ = true;
      framesetOk_ = false;
      return;
    case Tag::form: {
      const bool inTemplateElement = topmostIndexOf(Tag::template_) >= 0;
      // Outside a template, a second form is ignored while the form element pointer is set. Inside
      // a template the form is inserted, but the pointer is neither checked nor updated.
      if (formElement_ != nullptr && !inTemplateElement) return;
      if (hasInScope(Tag::p, buttonScopeSet)) closePElement();
      Node* form = insertHtmlElement(token);
      if (!inTemplateElement) formElement_ = form;
      return;
    }
    case Tag::li: {
      framesetOk_ = false;
      const std::int32_t li = topmostIndexOf(Tag::li);
      // The li is closed only if no element of that special set lies above it on the stack.
      // Equality covers the li being that topmost entry itself. For example, with `ul li div` the
      // div is excluded from the set, so the li still closes; with `ul li table` it does not.
      if (li >= 0 && li >= stack_.back().topmost[specialButAddressDivPSet]) {
        generateImpliedEndTags(Tag::li);
        popUntil(Tag::li);
      }
      if (hasInScope(Tag::p, buttonScopeSet)) closePElement();
      insertHtmlElement(token);
      return;
    }
    case Tag::dd:
    case Tag::dt: {
      framesetOk_ = false;
      const std::int32_t dd = topmostIndexOf(Tag::dd);
      const std::int32_t dt = topmostIndexOf(Tag::dt);
      // Both indexes are -1 when absent, so the max picks whichever of dd and dt is nearer the
      // top, or stays -1.
      const std::int32_t found = std::max(dd, dt);
      if (found >= 0 && found >= stack_.back().topmost[specialButAddressDivPSet]) {
        // The max came from one of the two indexes, so comparing with `dd` recovers which tag to
        // close.
        const Tag close = found == dd ? Tag::dd : Tag::dt;
        generateImpliedEndTags(close);
        popUntil(close);
      }
      if (hasInScope(Tag::p, buttonScopeSet)) closePElement();
      insertHtmlElement(token);
      return;
    }
    case Tag::plaintext:
      if (hasInScope(Tag::p, buttonScopeSet)) closePElement();
      insertHtmlElement(token);
      // The tokenizer is put in plaintext state, and nothing here ever switches it back.
      tokenizer_.setState(TokenizerState::plaintext);
      return;
    case Tag::button:
      // A button inside an open button closes the outer one first, so buttons never nest.
      if (hasInScope(Tag::button, defaultScopeSet)) {
        generateImpliedEndTags();
        popUntil(Tag::button);
      }
      reconstructFormatting();
      insertHtmlElement(token);
      framesetOk_ = false;
      return;
    case Tag::a: {
      // An `a` start tag while an `a` is active after the last marker first closes that earlier
      // `a` with the adoption agency.
      if (hasFormattingAfterLastMarker(Tag::a)) {
        Node* previous = nullptr;
        auto index = formatting_.size();
        // The scan walks back from the end and stops at a marker (a null node), so only entries
        // after the last marker are seen.
        for (; index > 0; --index) {
          const FormattingEntry& entry = formatting_[index - 1];
          if (entry.node == nullptr) break;
          if (entry.node->tag == Tag::a) {
            previous = entry.node;
            break;
          }
        }
        // The cost is the number of entries visited plus one. For example, with 5 entries and the
        // match found at the last one, `index` stops at 5 and the charge is 1.
        spendTreeWalk(formatting_.size() - index + 1);
        if (previous != nullptr) {
          if (!adoptionAgency(Tag::a)) anyOtherEndTagInBody(token);
          // The adoption agency may already have removed the old `a` from the list, so it is
          // removed here only if still found.
          if (std::int32_t index = formattingIndexOf(previous); index >= 0)
            removeFormatting(static_cast<std::size_t>(index));
          removeFromStack(stackIndexOf(previous));
        }
      }
      reconstructFormatting();
      // Every formatting element inserted here is also pushed onto the list, which
      // reconstructFormatting later draws on.
      pushFormatting(insertHtmlElement(token));
      return;
    }
    case Tag::b:
    case Tag::big:
    case Tag::code:
    case Tag::em:
    case Tag::font:
    case Tag::i:
    case Tag::s:
    case Tag::small:
    case Tag::strike:
    case Tag::strong:
    case Tag::tt:
    case Tag::u:
      reconstructFormatting();
      pushFormatting(insertHtmlElement(token));
      return;
    case Tag::nobr:
      reconstructFormatting();
      if (hasInScope(Tag::nobr, defaultScopeSet)) {
        // With no nobr after the last marker (a marquee, say), the algorithm closes the open nobr
        // as any other end tag would, and the new one becomes its sibling.
        if (!adoptionAgency(Tag::nobr)) anyOtherEndTagInBody(token);
        // The adoption agency can leave list entries that are no longer open, so formatting is
        // reconstructed again before the new nobr is inserted.
        reconstructFormatting();
      }
      pushFormatting(insertHtmlElement(token));
      return;
    case Tag::applet:
    case Tag::marquee:
    case Tag::object:
      reconstructFormatting();
      insertHtmlElement(token);
      // The marker fences off the formatting list: reconstruction and the adoption agency stop at
      // it until the matching end tag clears the list back to it.
      insertMarker();
      framesetOk_ = false;
      return;
    case Tag::table:
      // In quirks mode a table start tag does not close an open p, so the table ends up inside the
      // p.
      if (document_.quirksMode() != QuirksMode::quirks && hasInScope(Tag::p, buttonScopeSet))
        closePElement();
      insertHtmlElement(token);
      framesetOk_ = false;
      mode_ = InsertionMode::inTable;
      return;
    case Tag::area:
    case Tag::br:
    case Tag::embed:
    case Tag::img:
    case Tag::keygen:
    case Tag::wbr:
      reconstructFormatting();
      insertHtmlElement(token);
      // Void elements are popped straight away, so they never receive children.
      pop();
      framesetOk_ = false;
      return;
    case Tag::input:
      // A select element does not hold an input: the input closes it.
      if (context_ != nullptr && context_->isHtml(Tag::select)) return;
      if (hasInScope(Tag::select, defaultScopeSet)) popUntil(Tag::select);
      reconstructFormatting();
      insertHtmlElement(token);
      pop();
      // A hidden input does not clear frameset-ok; any other input does.
      if (!hasTypeHidden(token)) framesetOk_ = false;
      return;
    case Tag::param:
    case Tag::source:
    case Tag::track:
      insertHtmlElement(token);
      pop();
      return;
    case Tag::hr:
      if (hasInScope(Tag::p, buttonScopeSet)) closePElement();
      if (hasInScope(Tag::select, defaultScopeSet)) generateImpliedEndTags();
      insertHtmlElement(token);
      pop();
      framesetOk_ = false;
      return;
    case Tag::image:
      // The token is renamed in place. If it is the token being processed, the cached tag is
      // updated too, so later lookups of this token see img.
      token.name = "img";
      if (&token == token_) tokenTag_ = Tag::img;
      return inBodyStartTag(token, Tag::img);
    case Tag::textarea:
      insertHtmlElement(token);
      ignoreLineFeed_ = true;
      tokenizer_.setState(TokenizerState::rcdata);
      // The current mode is saved so that text mode can return to it after the textarea's end tag.
      originalMode_ = mode_;
      framesetOk_ = false;
      mode_ = InsertionMode::text;
      return;
    case Tag::xmp:
      if (hasInScope(Tag::p, buttonScopeSet)) closePElement();
      reconstructFormatting();
      framesetOk_ = false;
      return insertGenericRcdata(token, TokenizerState::rawtext);
    case Tag::iframe:
      framesetOk_ = false;
      return insertGenericRcdata(token, TokenizerState::rawtext);
    case Tag::noembed: return insertGenericRcdata(token, TokenizerState::rawtext);
    case Tag::select:
      if (context_ != nullptr && context_->isHtml(Tag::select)) return;
      if (hasInScope(Tag::select, defaultScopeSet)) {
        // Hitting an open select ends here, so `<select><select>` closes the first select and adds
        // no second one.
        popUntil(Tag::select);  // the nested select start tag itself is dropped
        return;
      }
      reconstructFormatting();
      insertHtmlElement(token);
      framesetOk_ = false;
      return;
    case Tag::option: {
      if (hasInScope(Tag::select, defaultScopeSet)) {
        // Inside a select, implied end tags are generated but an open optgroup is left open, so
        // the option can sit inside it.
        generateImpliedEndTags(Tag::optgroup);
      } else if (currentNode()->isHtml(Tag::option)) {
        pop();
      }
      reconstructFormatting();
      Node* option = insertHtmlElement(token);
      // The new option is reported for selectedness only while that tracking is switched on.
      if (followSelectedness_) optionInserted(option);
      return;
    }
    case Tag::optgroup:
      if (hasInScope(Tag::select, defaultScopeSet)) {
        generateImpliedEndTags();
      } else if (currentNode()->isHtml(Tag::option)) {
        pop();
      }
      reconstructFormatting();
      insertHtmlElement(token);
      return;
    case Tag::selectedcontent:
      reconstructFormatting();
      insertHtmlElement(token);
      selectedContentInserted();
      return;
    case Tag::rb:
    case Tag::rtc:
      if (hasInScope(Tag::ruby, defaultScopeSet)) generateImpliedEndTags();
      insertHtmlElement(token);
      return;
    case Tag::rp:
    case Tag::rt:
      // Implied end tags are generated except rtc, so an rt or rp can sit inside an open rtc.
      if (hasInScope(Tag::ruby, defaultScopeSet)) generateImpliedEndTags(Tag::rtc);
      insertHtmlElement(token);
      return;
    case Tag::math:
      reconstructFormatting();
      insertForeignElement(token, Namespace::mathml);
      // A self-closing foreign element is popped at once, so it stays empty.
      if (token.selfClosing) pop();
      return;
    case Tag::svg:
      reconstructFormatting();
      insertForeignElement(token, Namespace::svg);
      if (token.selfClosing) pop();
      return;
    case Tag::caption:
    case Tag::col:
    case Tag::colgroup:
    case Tag::frame:
    case Tag::head:
    case Tag::tbody:
    case Tag::td:
    case Tag::tfoot:
    case Tag::th:
    case Tag::thead:
    // These table-part and head start tags have no meaning in body and are dropped.
    case Tag::tr: return;
    default:
      reconstructFormatting();
      insertHtmlElement(token);
      return;
  }
}

void TreeBuilder::inBodyEndTag(Token& token, Tag tag) {
  switch (tag) {
    case Tag::template_: return inHead(token);
    case Tag::body:
      // The end tag only changes mode; the body element stays on the stack.
      if (!hasInScope(Tag::body, defaultScopeSet)) return;
      mode_ = InsertionMode::afterBody;
      return;
    case Tag::html:
      if (!hasInScope(Tag::body, defaultScopeSet)) return;
      mode_ = InsertionMode::afterBody;
      // After switching to "after body", the html end tag is processed again in that mode.
      return process(token);
    case Tag::address:
    case Tag::article:
    case Tag::aside:
    case Tag::blockquote:
    case Tag::button:
    case Tag::center:
    case Tag::details:
    case Tag::dialog:
    case Tag::dir:
    case Tag::div:
    case Tag::dl:
    case Tag::fieldset:
    case Tag::figcaption:
    case Tag::figure:
    case Tag::footer:
    case Tag::header:
    case Tag::hgroup:
    case Tag::listing:
    case Tag::main:
    case Tag::menu:
    case Tag::nav:
    case Tag::ol:
    case Tag::pre:
    case Tag::search:
    case Tag::section:
    case Tag::select:
    case Tag::summary:
    case Tag::ul:
      if (!hasInScope(tag, defaultScopeSet)) return;
      generateImpliedEndTags();
      popUntil(tag);
      return;
    case Tag::form:
      // Outside a template the form element pointer is cleared even when the end tag is then
      // ignored.
      if (topmostIndexOf(Tag::template_) < 0) {
        Node* node = formElement_;
        formElement_ = nullptr;
        if (node == nullptr || !hasNodeInScope(node, defaultScopeSet)) return;
        generateImpliedEndTags();
        // Only the form itself is taken off the stack, wherever it sits. With `<form><div></form>`
        // the div stays open.
        removeFromStack(stackIndexOf(node));
        return;
      }
      if (!hasInScope(Tag::form, defaultScopeSet)) return;
      generateImpliedEndTags();
      popUntil(Tag::form);
      return;
    case Tag::p:
      // A `</p>` with no p in button scope inserts an empty p first, so a lone `</p>` yields
      // `<p></p>`.
      if (!hasInScope(Tag::p, buttonScopeSet))
        insertCreated(document_.createElement(Namespace::html, "p"));
      closePElement();
      return;
    case Tag::li:
      // List item scope is used, so an li outside the nearest list is not closed.
      if (!hasInScope(Tag::li, listItemScopeSet)) return;
      generateImpliedEndTags(Tag::li);
      popUntil(Tag::li);
      return;
    case Tag::dd:
    case Tag::dt:
      if (!hasInScope(tag, defaultScopeSet)) return;
      generateImpliedEndTags(tag);
      popUntil(tag);
      return;
    case Tag::h1:
    case Tag::h2:
    case Tag::h3:
    case Tag::h4:
    case Tag::h5:
    case Tag::h6: {
      const auto headings = {Tag::h1, Tag::h2, Tag::h3, Tag::h4, Tag::h5, Tag::h6};
      // Any heading end tag closes whichever heading is open: `<h1>x</h2>` closes the h1.
      if (!hasInScope(headings, defaultScopeSet)) return;
      generateImpliedEndTags();
      popUntilOneOf(headings);
      return;
    }
    case Tag::a:
    case Tag::b:
    case Tag::big:
    case Tag::code:
    case Tag::em:
    case Tag::font:
    case Tag::i:
    case Tag::nobr:
    case Tag::s:
    case Tag::small:
    case Tag::strike:
    case Tag::strong:
    case Tag::tt:
    case Tag::u:
      if (!adoptionAgency(tag)) anyOtherEndTagInBody(token);
      return;
    case Tag::applet:
    case Tag::marquee:
    case Tag::object:
      if (!hasInScope(tag, defaultScopeSet)) return;
      generateImpliedEndTags();
      popUntil(tag);
      // The list is cleared back to the marker pushed by the matching start tag.
      clearFormattingToLastMarker();
      return;
    case Tag::br: {
      // A `</br>` is turned into a `<br>` start tag with no attributes and handled as one.
      token.kind = TokenKind::startTag;
      token.attributes.clear();
      token.selfClosing = false;
      return inBodyStartTag(token, Tag::br);
    }
    default: return anyOtherEndTagInBody(token);
  }
}

void TreeBuilder::anyOtherEndTagInBody(Token& token) {
  // Walk down from the current node: an HTML element of the same name closes, a special
  // element stops the walk. With the name's key, both are two lookups.
  const Tag tag = tokenTag(token);
  // The lookup uses the name as well as the key, so elements with no dedicated tag still match by
  // name.
  const std::int32_t index = topmostIndexOf(Namespace::html, token.name, tag);
  // A special element above the match, or no match at all, makes the end tag a no-op.
  if (index < 0 || index < stack_.back().topmost[specialSet]) return;
  // The loop pops entries at positions `index` and above. For example, with stack size 6 and index
  // 3 it pops three entries, the matched element last.
  generateImpliedEndTags(tag);
  while (static_cast<std::int32_t>(stack_.size()) > index) pop();
}

void TreeBuilder::closePElement() {
  generateImpliedEndTags(Tag::p);
  popUntil(Tag::p);
}

bool TreeBuilder::adoptionAgency(Tag subject) {
  // The adoption agency algorithm; returns false for "act as any other end tag".
  if (Node* current = currentNode(); current->isHtml(subject)) {
    // The common case of a formatting element closed by its own end tag: it is the current node
    // and the last entry of the list. The steps below find it there, in scope, with no furthest
    // block, and pop it and take it off the list; so does this, without their walks.
    if (!formatting_.empty() && formatting_.back().node == current) {
      pop();
      removeFormatting(formatting_.size() - 1);
      return true;
    }
    // The current node is the subject but is not in the list at all, so it is simply popped.
    if (formattingIndexOf(current) < 0) {
      pop();
      return true;
    }
  }
  // The outer loop runs at most eight times, so the number of restructurings per end tag is
  // bounded.
  for (int outer = 0; outer < 8; ++outer) {
    // With the work bound used up, the end tag does what the steps so far have done.
    if (outer > 0 && treeWorkExhausted_) return true;
    std::int32_t formattingIndex = -1;
    if (hasFormattingAfterLastMarker(subject)) {
      // The search runs back from the end of the list and stops at the last marker.
      auto index = static_cast<std::int32_t>(formatting_.size()) - 1;
      for (; index >= 0; --index) {
        const FormattingEntry& entry = formatting_[index];
        if (entry.node == nullptr) break;
        if (entry.node->tag == subject) {
          formattingIndex = index;
          break;
        }
      }
      spendTreeWalk(formatting_.size() - static_cast<std::size_t>(index));
    }
    // With no matching entry, the caller falls back to the "any other end tag" steps.
    if (formattingIndex < 0) return false;
    Node* formattingElement = formatting_[formattingIndex].node;
    const std::int32_t formattingStackIndex = stackIndexOf(formattingElement);
    // An element still listed but no longer open is dropped from the list, and the tag is
    // otherwise ignored.
    if (formattingStackIndex < 0) {
      removeFormatting(static_cast<std::size_t>(formattingIndex));
      return true;
    }
    // A default-scope boundary above the formatting element puts it out of scope, so the end tag
    // is ignored.
    if (formattingStackIndex < stack_.back().topmost[defaultScopeSet]) return true;
    // The furthest block: the lowest special element above the formatting element.
    std::int32_t furthestIndex = -1;
    auto searched = formattingStackIndex + 1;
    for (; searched < static_cast<std::int32_t>(stack_.size()); ++searched) {
      // `elementSets` yields a bitmask of sets, and the special bit marks the furthest block
      // candidates.
      if ((elementSets(*stack_[searched].node) & (1u << specialSet)) != 0) {
        furthestIndex = searched;
        break;
      }
    }
    spendTreeWalk(static_cast<std::size_t>(searched - formattingStackIndex));
    // With no special element above it, the formatting element and everything above it are popped
    // and its list entry is removed.
    if (furthestIndex < 0) {
      while (static_cast<std::int32_t>(stack_.size()) > formattingStackIndex) pop();
      removeFormatting(static_cast<std::size_t>(formattingIndexOf(formattingElement)));
      return true;
    }
    // As an example, `<b><p>x</b>y`: b is the formatting element and p the furthest block. The p
    // moves under body after b, and a new b takes p's "x" and becomes p's child.
    Node* furthestBlock = stack_[furthestIndex].node;
    document_.noteMovedNodes();
    // The common ancestor is the stack entry directly below the formatting element; the first
    // branch of the rebuilt tree goes under it.
    Node* commonAncestor = stack_[formattingStackIndex - 1].node;
    Node* bookmarkAfter = nullptr;  // null: the formatting element's own position
    Node* lastNode = furthestBlock;
    std::int32_t nodeIndex = furthestIndex;
    for (int inner = 1;; ++inner) {
      --nodeIndex;
      Node* node = stack_[nodeIndex].node;
      // With the work bound used up, the nodes still below stay where they are.
      if (node == formattingElement || treeWorkExhausted_) break;
      std::int32_t listIndex = formattingIndexOf(node);
      // From the fourth inner step on, listed nodes are dropped from the list, so they are removed
      // instead of cloned.
      if (inner > 3 && listIndex >= 0) {
        removeFormatting(static_cast<std::size_t>(listIndex));
        listIndex = -1;
      }
      if (listIndex < 0) {
        removeFromStack(nodeIndex);
        // Removing an entry below the furthest block shifts it down by one, so its index is
        // decremented to match.
        --furthestIndex;
        continue;
      }
      Node* element = cloneElement(*node);
      // The flags move from the old node to the clone, which replaces it in both the list and the
      // stack.
      node->builderFlags &= static_cast<std::uint8_t>(~(inFormattingListFlag | onStackFlag));
      element->builderFlags |= inFormattingListFlag | onStackFlag;
      formatting_[listIndex].node = element;
      stack_[nodeIndex].node = element;
      node = element;
      // The bookmark follows the first clone made, which is the one next to the furthest block.
      if (lastNode == furthestBlock) bookmarkAfter = element;
      lastNode->remove();
      node->appendChild(lastNode);
      lastNode = node;
    }
    lastNode->remove();
    // `appropriatePlace` decides where the branch goes, so it can land somewhere other than the
    // common ancestor itself.
    const InsertionPlace place = appropriatePlace(commonAncestor);
    place.parent->insertBefore(lastNode, place.before);
    Node* element = cloneElement(*formattingElement);
    // The formatting element's new clone takes all the furthest block's children and becomes its
    // only child.
    while (Node* child = furthestBlock->firstChild) {
      child->remove();
      element->appendChild(child);
    }
    furthestBlock->appendChild(element);
    // The list: the new element takes the bookmark's place, the formatting element goes.
    const std::int32_t oldListIndex = formattingIndexOf(formattingElement);
    const FormattingEntry entry = formatting_[oldListIndex];
    // With the bookmark never moved, the new element simply takes the formatting element's list
    // slot.
    if (bookmarkAfter == nullptr) {
      formattingElement->builderFlags &= static_cast<std::uint8_t>(~inFormattingListFlag);
      formatting_[oldListIndex].node = element;
      element->builderFlags |= inFormattingListFlag;
    } else {
      // The old entry is removed before the bookmark is looked up, so `after` is an index into the
      // shortened list.
      removeFormatting(static_cast<std::size_t>(oldListIndex));
      const std::int32_t after = formattingIndexOf(bookmarkAfter);
      FormattingEntry moved = entry;
      moved.node = element;
      moved.level = formatting_[after].level;
      countFormatting(moved, true);
      element->builderFlags |= inFormattingListFlag;
      formatting_.insert(formatting_.begin() + after + 1, moved);
    }
    // The stack: the formatting element goes, the new element sits right below the furthest block.
    removeFromStack(stackIndexOf(formattingElement));
    // The new element goes directly above the furthest block, so content inserted next lands
    // inside it.
    insertIntoStack(stackIndexOf(furthestBlock) + 1, element);
  }
  return true;
}

}  // namespace html::detail
