/*
 * Implements the input and token side of the HTML tokenizer's state machine. A machine reads
 * either one whole string, preprocessed only when it needs it, or the windows a TextSource hands
 * out, re-basing its position each time it asks for more. next() points token_ at the caller's
 * token, resets it to an empty character run and loops the state dispatch until a state sets
 * done_. state_ persists between calls, so an interrupted state resumes on the same input. The
 * token helpers create comment and DOCTYPE tokens, drop duplicate attributes, put pending
 * characters ahead of end of file and turn end tags that are not appropriate back into text.
 */
#include "html/detail/TokenizerMachine.hpp"

#include "html/detail/TokenizerInput.hpp"

namespace html::detail {

namespace {

// Up to this many attributes a duplicate is looked for by comparing names one by one; beyond it
// the names go into a hash set, so that a tag with a huge number of attributes stays linear.
constexpr std::size_t linearAttributeCheckLimit = 32;

}  // namespace

// When preprocessing is needed, input_ views preprocessed_, a member. Copying is deleted, and with
// it the implicit move, so the view cannot outlive or lose its buffer.
TokenizerMachine::TokenizerMachine(std::string_view input) {
  if (needsPreprocessing(input)) {
    preprocessed_ = preprocessInput(input);
    input_ = preprocessed_;
  } else {
    input_ = input;
  }
}

// Asks for a window holding at least the byte at position 0, so input_ is valid before the first
// consume().
TokenizerMachine::TokenizerMachine(TextSource& source) : source_(&source) { takeWindow(1); }

// Rebases pos_ onto the new window. For example, with inputOffset_ 100 and pos_ 20 the absolute
// position is 120; a window at offset 112 gives pos_ 8. The window must start at or before that
// position, since pos_ is unsigned.
void TokenizerMachine::takeWindow(std::size_t count) {
  const std::size_t position = inputOffset_ + pos_;
  const TextWindow window = source_->readable(position, count);
  input_ = window.text;
  inputOffset_ = window.offset;
  pos_ = position - window.offset;
}

// Reached only when pos_ is at the end of input_. It returns a byte as 0 to 255, or endOfInput
// (-1) without moving pos_, so every later consume() also returns endOfInput.
int TokenizerMachine::consumeAtEnd() {
  return moreInput() ? static_cast<unsigned char>(input_[pos_++]) : endOfInput;
}

// A machine built over a string has no input beyond input_. Otherwise it refreshes the window from
// the current position and reports whether a byte now lies at pos_.
bool TokenizerMachine::moreInput() {
  if (source_ == nullptr)
    return false;
  takeWindow(1);
  return pos_ < input_.size();
}

// Only the fields shared by every kind are reset; DOCTYPE fields are reset in createDoctypeToken.
// kind starts as characters so that text states append to data until another token is created.
void TokenizerMachine::next(Token& token) {
  token_ = &token;
  token.kind = TokenKind::characters;
  token.data.clear();
  token.name.clear();
  token.attributes.clear();
  token.selfClosing = false;
  done_ = false;
  runState();
}

// Does not consume. substr clips at the end of the window, so a shorter remainder compares
// unequal: with only "-" left, "--" is false.
bool TokenizerMachine::nextCharactersAre(std::string_view text) {
  ensureAhead(text.size());
  return input_.substr(pos_, text.size()) == text;
}

// The length check comes first because the loop indexes input_ directly. Both sides are lowered,
// so `text` may be passed in either case.
bool TokenizerMachine::nextCharactersAreCaseInsensitive(std::string_view text) {
  ensureAhead(text.size());
  if (input_.size() - pos_ < text.size())
    return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (toAsciiLower(static_cast<unsigned char>(input_[pos_ + i])) != toAsciiLower(text[i]))
      return false;
  }
  return true;
}

// Always runs at least one state, even when done_ was left true by the previous token.
void TokenizerMachine::runState() {
  do
    runOneState();
  while (!done_);
}

// The endOfFile case sets the kind again on every call, so once there, each next() yields an
// end-of-file token.
void TokenizerMachine::runOneState() {
  switch (state_) {
  case State::data: return dataState();
  case State::rcdata: return rcdataState();
  case State::rawtext: return rawtextState();
  case State::scriptData: return scriptDataState();
  case State::plaintext: return plaintextState();
  case State::tagOpen: return tagOpenState();
  case State::endTagOpen: return endTagOpenState();
  case State::tagName: return tagNameState();
  case State::rcdataLessThanSign: return rcdataLessThanSignState();
  case State::rcdataEndTagOpen: return rcdataEndTagOpenState();
  case State::rcdataEndTagName: return rcdataEndTagNameState();
  case State::rawtextLessThanSign: return rawtextLessThanSignState();
  case State::rawtextEndTagOpen: return rawtextEndTagOpenState();
  case State::rawtextEndTagName: return rawtextEndTagNameState();
  case State::scriptDataLessThanSign: return scriptDataLessThanSignState();
  case State::scriptDataEndTagOpen: return scriptDataEndTagOpenState();
  case State::scriptDataEndTagName: return scriptDataEndTagNameState();
  case State::scriptDataEscapeStart: return scriptDataEscapeStartState();
  case State::scriptDataEscapeStartDash: return scriptDataEscapeStartDashState();
  case State::scriptDataEscaped: return scriptDataEscapedState();
  case State::scriptDataEscapedDash: return scriptDataEscapedDashState();
  case State::scriptDataEscapedDashDash: return scriptDataEscapedDashDashState();
  case State::scriptDataEscapedLessThanSign: return scriptDataEscapedLessThanSignState();
  case State::scriptDataEscapedEndTagOpen: return scriptDataEscapedEndTagOpenState();
  case State::scriptDataEscapedEndTagName: return scriptDataEscapedEndTagNameState();
  case State::scriptDataDoubleEscapeStart: return scriptDataDoubleEscapeStartState();
  case State::scriptDataDoubleEscaped: return scriptDataDoubleEscapedState();
  case State::scriptDataDoubleEscapedDash: return scriptDataDoubleEscapedDashState();
  case State::scriptDataDoubleEscapedDashDash: return scriptDataDoubleEscapedDashDashState();
  case State::scriptDataDoubleEscapedLessThanSign: return scriptDataDoubleEscapedLessThanSignState();
  case State::scriptDataDoubleEscapeEnd: return scriptDataDoubleEscapeEndState();
  case State::beforeAttributeName: return beforeAttributeNameState();
  case State::attributeName: return attributeNameState();
  case State::afterAttributeName: return afterAttributeNameState();
  case State::beforeAttributeValue: return beforeAttributeValueState();
  case State::attributeValueDoubleQuoted: return attributeValueDoubleQuotedState();
  case State::attributeValueSingleQuoted: return attributeValueSingleQuotedState();
  case State::attributeValueUnquoted: return attributeValueUnquotedState();
  case State::afterAttributeValueQuoted: return afterAttributeValueQuotedState();
  case State::selfClosingStartTag: return selfClosingStartTagState();
  case State::bogusComment: return bogusCommentState();
  case State::markupDeclarationOpen: return markupDeclarationOpenState();
  case State::commentStart: return commentStartState();
  case State::commentStartDash: return commentStartDashState();
  case State::comment: return commentState();
  case State::commentLessThanSign: return commentLessThanSignState();
  case State::commentLessThanSignBang: return commentLessThanSignBangState();
  case State::commentLessThanSignBangDash: return commentLessThanSignBangDashState();
  case State::commentLessThanSignBangDashDash: return commentLessThanSignBangDashDashState();
  case State::commentEndDash: return commentEndDashState();
  case State::commentEnd: return commentEndState();
  case State::commentEndBang: return commentEndBangState();
  case State::doctype: return doctypeState();
  case State::beforeDoctypeName: return beforeDoctypeNameState();
  case State::doctypeName: return doctypeNameState();
  case State::afterDoctypeName: return afterDoctypeNameState();
  case State::afterDoctypePublicKeyword: return afterDoctypePublicKeywordState();
  case State::beforeDoctypePublicIdentifier: return beforeDoctypePublicIdentifierState();
  case State::doctypePublicIdentifierDoubleQuoted: return doctypePublicIdentifierDoubleQuotedState();
  case State::doctypePublicIdentifierSingleQuoted: return doctypePublicIdentifierSingleQuotedState();
  case State::afterDoctypePublicIdentifier: return afterDoctypePublicIdentifierState();
  case State::betweenDoctypePublicAndSystemIdentifiers:
    return betweenDoctypePublicAndSystemIdentifiersState();
  case State::afterDoctypeSystemKeyword: return afterDoctypeSystemKeywordState();
  case State::beforeDoctypeSystemIdentifier: return beforeDoctypeSystemIdentifierState();
  case State::doctypeSystemIdentifierDoubleQuoted: return doctypeSystemIdentifierDoubleQuotedState();
  case State::doctypeSystemIdentifierSingleQuoted: return doctypeSystemIdentifierSingleQuotedState();
  case State::afterDoctypeSystemIdentifier: return afterDoctypeSystemIdentifierState();
  case State::bogusDoctype: return bogusDoctypeState();
  case State::cdataSection: return cdataSectionState();
  case State::cdataSectionBracket: return cdataSectionBracketState();
  case State::cdataSectionEnd: return cdataSectionEndState();
  case State::characterReference: return characterReferenceState();
  case State::namedCharacterReference: return namedCharacterReferenceState();
  case State::ambiguousAmpersand: return ambiguousAmpersandState();
  case State::numericCharacterReference: return numericCharacterReferenceState();
  case State::hexadecimalCharacterReferenceStart: return hexadecimalCharacterReferenceStartState();
  case State::decimalCharacterReferenceStart: return decimalCharacterReferenceStartState();
  case State::hexadecimalCharacterReference: return hexadecimalCharacterReferenceState();
  case State::decimalCharacterReference: return decimalCharacterReferenceState();
  case State::numericCharacterReferenceEnd: return numericCharacterReferenceEndState();
  case State::endOfFile:
    token_->kind = TokenKind::endOfFile;
    done_ = true;
    return;
  }
}

void TokenizerMachine::forgetAttributeNames() {
  attributeNames_.clear();
  attributeNamesIndexed_ = false;
}

// assign() replaces data, so any pending characters must be handed out before this is called.
void TokenizerMachine::createCommentToken(std::string_view data) {
  token_->kind = TokenKind::comment;
  token_->data.assign(data);
}

// next() does not clear the DOCTYPE flags and identifiers, so all of them are cleared here.
void TokenizerMachine::createDoctypeToken() {
  token_->kind = TokenKind::doctype;
  token_->name.clear();
  token_->hasName = false;
  token_->hasPublicId = false;
  token_->hasSystemId = false;
  token_->forceQuirks = false;
  token_->publicId.clear();
  token_->systemId.clear();
}

// A duplicate waits at the back until the next attribute starts. It is removed here, so only the
// last attribute can ever be the dropped one.
void TokenizerMachine::startNewAttribute() {
  if (dropAttribute_) {
    token_->attributes.pop_back();
    dropAttribute_ = false;
  }
  token_->attributes.emplace_back();
}

// "When the user agent leaves the attribute name state ... if there is already an attribute on
// the token with the exact same name, then this is a duplicate-attribute parse error and the new
// attribute must be removed from the token." The value still goes to the dropped attribute,
// which is removed when the next attribute starts or the tag is emitted.
void TokenizerMachine::leaveAttributeName() {
  auto& attributes = token_->attributes;
  const std::string& name = attributes.back().name;
  const std::size_t earlier = attributes.size() - 1;
  // The previous duplicate was already popped in startNewAttribute, so the earlier entries hold
  // only kept names. For example, the fifth attribute has earlier = 4 and is compared with four
  // names. The linear path is taken only until the index has been built.
  if (!attributeNamesIndexed_ && earlier < linearAttributeCheckLimit) {
    for (std::size_t i = 0; i < earlier; ++i) {
      if (attributes[i].name == name) {
        dropAttribute_ = true;
        return;
      }
    }
    return;
  }
  // Runs once per tag, at the 33rd attribute (earlier = 32): the 32 earlier names are indexed, and
  // from then on a failed insert marks a duplicate. The duplicate's name is never added to the
  // set.
  if (!attributeNamesIndexed_) {
    for (std::size_t i = 0; i < earlier; ++i)
      attributeNames_.insert(attributes[i].name);
    attributeNamesIndexed_ = true;
  }
  if (!attributeNames_.insert(name).second)
    dropAttribute_ = true;
}


// Switching state_ to endOfFile makes the next call reach the dispatch's endOfFile case. When
// characters are pending they leave now as a characters token, and the end-of-file token comes one
// call later.
void TokenizerMachine::emitEndOfFile() {
  state_ = State::endOfFile;
  done_ = true;
  if (token_->kind == TokenKind::characters && !token_->data.empty())
    return;  // the pending characters go first; the end-of-file token follows at the next call
  token_->kind = TokenKind::endOfFile;
  token_->name.clear();
  token_->attributes.clear();
  token_->data.clear();
}

// An empty last start tag name never matches, so before any start tag has been emitted every end
// tag in RCDATA, RAWTEXT or script data counts as not appropriate.
bool TokenizerMachine::isAppropriateEndTagToken() const {
  return !lastStartTagName_.empty() && token_->name == lastStartTagName_;
}

// The text is appended after any characters already pending in data, so the run stays in input
// order. temporaryBuffer_ supplies the name as it was typed, not the lowered token name.
void TokenizerMachine::emitEndTagAsCharacters() {
  token_->kind = TokenKind::characters;
  token_->name.clear();
  token_->data.append("</");
  token_->data.append(temporaryBuffer_);
}

}  // namespace html::detail
