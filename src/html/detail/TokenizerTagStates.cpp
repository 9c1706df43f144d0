// Tag open state, end tag open state, tag name state and the attribute states
// (WHATWG HTML, "Tokenization").
#include "html/detail/TokenizerMachine.hpp"

namespace html::detail {

namespace {

using namespace std::string_view_literals;

// Bytes that end a run of a tag or attribute name: ASCII whitespace, "/", ">", "=", NUL and the
// upper-case letters (which are lowered one by one).
constexpr StopBytes nameStops = stopBytes("\t\n\f />=\0ABCDEFGHIJKLMNOPQRSTUVWXYZ"sv);
// A run of an unquoted attribute value stops only at ASCII whitespace, "&", ">" or NUL. Letters
// keep their case here, so unlike nameStops no upper-case letter ends the run.
constexpr StopBytes unquotedValueStops = stopBytes("\t\n\f &>\0"sv);

}  // namespace

// Scans input_ from pos_ up to the first byte flagged in stops and appends the bytes passed over
// to out. On reaching the end of input_ it scans again only while moreInput() returns true, so a
// run cut across chunks lands in out whole. It leaves pos_ on the stop byte, unconsumed, for the
// caller's consume().
void TokenizerMachine::copyRunOnwards(const StopBytes& stops, std::string& out) {
  while (moreInput()) {
    const std::size_t start = pos_;
    const std::size_t size = input_.size();
    while (pos_ < size && !stops[static_cast<unsigned char>(input_[pos_])])
      ++pos_;
    out.append(input_.data() + start, pos_ - start);
    if (pos_ < size)
      return;
  }
}

// Runs just after a "<" in data. The end tag open and tag name states are called straight away,
// not left to a later call, so a plain tag is read within this one call.
void TokenizerMachine::tagOpenState() {
  const int c = consume();
  if (c == '!') {
    state_ = State::markupDeclarationOpen;
    return;
  }
  if (c == '/') {
    state_ = State::endTagOpen;
    endTagOpenState();
    return;
  }
  if (isAsciiAlpha(c)) {
    // The letter is put back first. If handOutPendingCharacters() returns true, state_ is still
    // tagOpen, so the next call reads the same letter again and starts the tag once the text
    // before it has been handed out.
    reconsume(c);
    if (handOutPendingCharacters())
      return;
    createStartTagToken();
    state_ = State::tagName;
    tagNameState();
    return;
  }
  if (c == '?') {
    // unexpected-question-mark-instead-of-tag-name
    reconsume(c);
    if (handOutPendingCharacters())
      return;
    // The "?", reconsumed above, is read again in bogusComment, so "<?xml?>" becomes a comment.
    createCommentToken({});
    state_ = State::bogusComment;
    return;
  }
  if (c == endOfInput) {
    // eof-before-tag-name
    emitCharacter('<');
    emitEndOfFile();
    return;
  }
  // invalid-first-character-of-tag-name
  emitCharacter('<');
  reconsumeIn(State::data, c);
}

// Runs after "</". Before an end tag is created it follows the same put-back-then-hand-out order
// as tagOpenState.
void TokenizerMachine::endTagOpenState() {
  const int c = consume();
  if (isAsciiAlpha(c)) {
    reconsume(c);
    if (handOutPendingCharacters())
      return;
    createEndTagToken();
    state_ = State::tagName;
    tagNameState();
    return;
  }
  if (c == '>') {
    // missing-end-tag-name
    state_ = State::data;
    return;
  }
  if (c == endOfInput) {
    // eof-before-tag-name
    emitCharacters("</");
    emitEndOfFile();
    return;
  }
  // invalid-first-character-of-tag-name
  reconsume(c);
  if (handOutPendingCharacters())
    return;
  createCommentToken({});
  state_ = State::bogusComment;
}

void TokenizerMachine::tagNameState() {
  for (;;) {
    // Copies a run of plain name bytes in one step. Only a stop byte or end of input reaches the
    // checks below, so upper-case letters are lowered one at a time and every other stop byte ends
    // or repairs the name.
    copyRun(nameStops, token_->name);
    const int c = consume();
    if (isAsciiWhitespace(c)) {
      state_ = State::beforeAttributeName;
      beforeAttributeNameState();
      return;
    }
    switch (c) {
    // Only state_ changes here; selfClosingStartTagState runs on a later call.
    case '/':
      state_ = State::selfClosingStartTag;
      return;
    case '>':
      state_ = State::data;
      emitCurrentTagToken();
      return;
    case '\0':
      // unexpected-null-character
      token_->name.append(replacementCharacter);
      continue;
    // The unfinished tag is dropped: "<div" at the very end gives only end of file.
    case endOfInput:
      // eof-in-tag
      emitEndOfFile();
      return;
    default:
      // An upper-case letter, or "=" (an ordinary character here).
      token_->name.push_back(toAsciiLower(c));
      continue;
    }
  }
}

void TokenizerMachine::beforeAttributeNameState() {
  int c = consume();
  while (isAsciiWhitespace(c))
    c = consume();
  // These three are left to afterAttributeNameState, and no attribute is started for them.
  if (c == '/' || c == '>' || c == endOfInput) {
    reconsumeIn(State::afterAttributeName, c);
    return;
  }
  startNewAttribute();
  // E.g. "<a =x>" gives an attribute named "=x", since the "=" becomes the first byte of the name.
  if (c == '=') {
    // unexpected-equals-sign-before-attribute-name
    token_->attributes.back().name.push_back('=');
    state_ = State::attributeName;
    attributeNameState();
    return;
  }
  // startNewAttribute() has already run, so attributeNameState appends c and what follows it to
  // the new attribute's name.
  reconsumeIn(State::attributeName, c);
  attributeNameState();
}

void TokenizerMachine::attributeNameState() {
  // The reference is held across the loop because no attribute is added while the name is read, so
  // back() stays the same one.
  std::string& name = token_->attributes.back().name;
  for (;;) {
    copyRun(nameStops, name);
    const int c = consume();
    if (isAsciiWhitespace(c) || c == '/' || c == '>' || c == endOfInput) {
      leaveAttributeName();
      reconsumeIn(State::afterAttributeName, c);
      return;
    }
    switch (c) {
    // Only an "=" that directly follows the name goes straight to a value. After whitespace, the
    // "=" is read by afterAttributeNameState instead.
    case '=':
      leaveAttributeName();
      state_ = State::beforeAttributeValue;
      beforeAttributeValueState();
      return;
    case '\0':
      // unexpected-null-character
      name.append(replacementCharacter);
      continue;
    default:
      // An upper-case letter. ("\"", "'" and "<" are unexpected-character-in-attribute-name
      // errors but are appended like anything else, by copyRun.)
      name.push_back(toAsciiLower(c));
      continue;
    }
  }
}

// Whitespace between a name and its "=" is skipped here, e.g. in "a = 1".
void TokenizerMachine::afterAttributeNameState() {
  int c = consume();
  while (isAsciiWhitespace(c))
    c = consume();
  switch (c) {
  case '/':
    state_ = State::selfClosingStartTag;
    return;
  case '=':
    state_ = State::beforeAttributeValue;
    return;
  case '>':
    state_ = State::data;
    emitCurrentTagToken();
    return;
  case endOfInput:
    // eof-in-tag
    emitEndOfFile();
    return;
  default:
    // A name with no value is followed by a new one: "<a b c>" gives attributes b and c, and the
    // "c" is read again as the start of the second name.
    startNewAttribute();
    reconsumeIn(State::attributeName, c);
    return;
  }
}

void TokenizerMachine::beforeAttributeValueState() {
  int c = consume();
  while (isAsciiWhitespace(c))
    c = consume();
  switch (c) {
  case '"':
    state_ = State::attributeValueDoubleQuoted;
    attributeValueDoubleQuotedState();
    return;
  case '\'':
    state_ = State::attributeValueSingleQuoted;
    attributeValueSingleQuotedState();
    return;
  // "<a b=>" ends the tag and leaves b's value empty.
  case '>':
    // missing-attribute-value
    state_ = State::data;
    emitCurrentTagToken();
    return;
  // Any other byte, end of input included, starts an unquoted value, and that state handles end of
  // input itself.
  default:
    reconsumeIn(State::attributeValueUnquoted, c);
    return;
  }
}

// Shared by both quoted-value states. quote is the closing byte, and self is the state that a
// character reference returns to. findStop gives the index of the first of the three stop bytes
// from pos_, or input_.size() if none is found. The bytes before it join the value in one append.
void TokenizerMachine::attributeValueQuoted(char quote, State self) {
  std::string& value = token_->attributes.back().value;
  const StopChars stops{quote, '&', '\0'};
  for (;;) {
    const std::size_t stop = findStop(input_, pos_, stops);
    value.append(input_.data() + pos_, stop - pos_);
    pos_ = stop;
    // At the end of input_, once moreInput() has returned true, the scan runs again, so a value
    // cut across chunks is read whole.
    if (stop == input_.size() && moreInput())
      continue;
    const int c = consume();
    if (c == quote) {
      state_ = State::afterAttributeValueQuoted;
      afterAttributeValueQuotedState();
      return;
    }
    switch (c) {
    case '&':
      // E.g. in title="a&amp;b", the "a" is already in the value when the reference starts, and
      // returnState_ brings the tokenizer back here to read "b".
      returnState_ = self;
      state_ = State::characterReference;
      characterReferenceState();
      return;
    case '\0':
      // unexpected-null-character
      value.append(replacementCharacter);
      continue;
    // findStop stops only at the quote, "&" or NUL, so any other consumed value is end of input.
    default:
      // eof-in-tag
      emitEndOfFile();
      return;
    }
  }
}

void TokenizerMachine::attributeValueDoubleQuotedState() {
  attributeValueQuoted('"', State::attributeValueDoubleQuoted);
}

void TokenizerMachine::attributeValueSingleQuotedState() {
  attributeValueQuoted('\'', State::attributeValueSingleQuoted);
}

// Unlike the quoted states, this one leaves whitespace and "&" to a later call by setting state_
// alone.
void TokenizerMachine::attributeValueUnquotedState() {
  std::string& value = token_->attributes.back().value;
  for (;;) {
    // "\"", "'", "<", "=" and "`" are unexpected-character-in-unquoted-attribute-value errors
    // but are appended like anything else.
    copyRun(unquotedValueStops, value);
    const int c = consume();
    if (isAsciiWhitespace(c)) {
      state_ = State::beforeAttributeName;
      return;
    }
    switch (c) {
    case '&':
      returnState_ = State::attributeValueUnquoted;
      state_ = State::characterReference;
      return;
    case '>':
      state_ = State::data;
      emitCurrentTagToken();
      return;
    case '\0':
      // unexpected-null-character
      value.append(replacementCharacter);
      continue;
    // After copyRun only a stop byte or end of input can follow, and every stop byte is handled
    // above.
    default:
      // eof-in-tag
      emitEndOfFile();
      return;
    }
  }
}

void TokenizerMachine::afterAttributeValueQuotedState() {
  const int c = consume();
  if (isAsciiWhitespace(c)) {
    state_ = State::beforeAttributeName;
    return;
  }
  switch (c) {
  case '/':
    state_ = State::selfClosingStartTag;
    return;
  case '>':
    state_ = State::data;
    emitCurrentTagToken();
    return;
  case endOfInput:
    // eof-in-tag
    emitEndOfFile();
    return;
  // E.g. in a="1"b="2", the "b" is read again as the next attribute's name.
  default:
    // missing-whitespace-between-attributes
    reconsumeIn(State::beforeAttributeName, c);
    return;
  }
}

// Only a ">" directly after "/" makes the tag self-closing. E.g. "<br/>" sets selfClosing, while
// "<a/b>" reads b as an attribute and ignores the "/".
void TokenizerMachine::selfClosingStartTagState() {
  const int c = consume();
  if (c == '>') {
    token_->selfClosing = true;
    state_ = State::data;
    emitCurrentTagToken();
    return;
  }
  if (c == endOfInput) {
    // eof-in-tag
    emitEndOfFile();
    return;
  }
  // unexpected-solidus-in-tag
  reconsumeIn(State::beforeAttributeName, c);
}

}  // namespace html::detail
