// Markup declaration open state, bogus comment state, the comment states and the CDATA section
// states (WHATWG HTML, "Tokenization").
#include "html/detail/TokenizerMachine.hpp"

namespace html::detail {

namespace {

using namespace std::string_view_literals;

// Stop sets for copyTextRun, which hands back the stop byte it reached or, in the default branches
// below, end of input. The sv literals keep the embedded "\0" as a stop, since a plain string
// literal would end at it.
constexpr StopBytes bogusCommentStops = stopBytes(">\0"sv);
constexpr StopBytes commentStops = stopBytes("<-\0"sv);
constexpr StopBytes cdataSectionStops = stopBytes("]"sv);

}  // namespace

// Runs up to ">" or NUL. Each NUL becomes U+FFFD and the run goes on. End of input still emits the
// partial comment before the end-of-file state.
void TokenizerMachine::bogusCommentState() {
  for (;;) {
    const int c = copyTextRun(bogusCommentStops);
    switch (c) {
    case '>':
      state_ = State::data;
      emitCurrentToken();
      return;
    case '\0':
      // unexpected-null-character
      token_->data.append(replacementCharacter);
      continue;
    default:
      emitCurrentToken();
      state_ = State::endOfFile;
      return;
    }
  }
}

void TokenizerMachine::markupDeclarationOpenState() {
  // Every branch but one creates a token, and the CDATA branch asks about the adjusted current
  // node, which the tree builder knows only once it has seen the characters before it.
  if (handOutPendingCharacters())
    return;
  // "<!--" is tested first. The comment token starts empty, and its dashes are not part of its
  // data.
  if (nextCharactersAre("--")) {
    pos_ += 2;
    createCommentToken({});
    state_ = State::commentStart;
    return;
  }
  if (nextCharactersAreCaseInsensitive("DOCTYPE")) {
    pos_ += 7;
    state_ = State::doctype;
    return;
  }
  // Matched case-sensitively, unlike DOCTYPE. "[CDATA[" is seven characters, hence the advance of
  // 7.
  if (nextCharactersAre("[CDATA[")) {
    pos_ += 7;
    if (foreignContent_) {
      state_ = State::cdataSection;
      return;
    }
    // cdata-in-html-content
    createCommentToken("[CDATA[");
    // Outside foreign content the bogus comment keeps the consumed "[CDATA[" as the start of its
    // data, so "<![CDATA[x]]>" gives the comment "[CDATA[x]]".
    state_ = State::bogusComment;
    return;
  }
  // incorrectly-opened-comment
  createCommentToken({});
  // Nothing past "<!" is consumed here, so the bogus comment's data begins with the current
  // character: "<!x>" gives the comment "x".
  state_ = State::bogusComment;
}

void TokenizerMachine::commentStartState() {
  const int c = consume();
  if (c == '-') {
    state_ = State::commentStartDash;
    return;
  }
  if (c == '>') {
    // abrupt-closing-of-empty-comment
    state_ = State::data;
    emitCurrentToken();
    return;
  }
  reconsumeIn(State::comment, c);
}

void TokenizerMachine::commentStartDashState() {
  const int c = consume();
  switch (c) {
  case '-':
    state_ = State::commentEnd;
    return;
  case '>':
    // abrupt-closing-of-empty-comment
    state_ = State::data;
    emitCurrentToken();
    return;
  case endOfInput:
    // eof-in-comment
    emitCurrentToken();
    state_ = State::endOfFile;
    return;
  default:
    // A lone dash after "<!--" is data: "<!---a-->" gives the comment "-a".
    token_->data.push_back('-');
    reconsumeIn(State::comment, c);
    return;
  }
}

void TokenizerMachine::commentState() {
  for (;;) {
    const int c = copyTextRun(commentStops);
    switch (c) {
    case '<':
      // The "<" is kept in the data. The states that follow only watch for "<!--" to report a
      // nested comment, and every path leads back to the comment states.
      token_->data.push_back('<');
      state_ = State::commentLessThanSign;
      return;
    case '-':
      state_ = State::commentEndDash;
      return;
    case '\0':
      // unexpected-null-character
      token_->data.append(replacementCharacter);
      continue;
    default:
      // eof-in-comment
      emitCurrentToken();
      state_ = State::endOfFile;
      return;
    }
  }
}

void TokenizerMachine::commentLessThanSignState() {
  const int c = consume();
  if (c == '!') {
    token_->data.push_back('!');
    state_ = State::commentLessThanSignBang;
    return;
  }
  if (c == '<') {
    token_->data.push_back('<');
    return;
  }
  reconsumeIn(State::comment, c);
}

void TokenizerMachine::commentLessThanSignBangState() {
  const int c = consume();
  if (c == '-') {
    state_ = State::commentLessThanSignBangDash;
    return;
  }
  reconsumeIn(State::comment, c);
}

void TokenizerMachine::commentLessThanSignBangDashState() {
  const int c = consume();
  if (c == '-') {
    state_ = State::commentLessThanSignBangDashDash;
    return;
  }
  // "<!-" not followed by a dash hands over to the comment end dash state, which puts the dash
  // back, so "<!-x" ends up in the data as it stood.
  reconsumeIn(State::commentEndDash, c);
}

void TokenizerMachine::commentLessThanSignBangDashDashState() {
  // ">" and end of input go to the comment end state as they are; anything else is a
  // nested-comment error and goes there too.
  const int c = consume();
  reconsumeIn(State::commentEnd, c);
}

void TokenizerMachine::commentEndDashState() {
  const int c = consume();
  if (c == '-') {
    state_ = State::commentEnd;
    return;
  }
  if (c == endOfInput) {
    // eof-in-comment
    emitCurrentToken();
    state_ = State::endOfFile;
    return;
  }
  token_->data.push_back('-');
  reconsumeIn(State::comment, c);
}

void TokenizerMachine::commentEndState() {
  const int c = consume();
  switch (c) {
  case '>':
    state_ = State::data;
    emitCurrentToken();
    return;
  case '!':
    state_ = State::commentEndBang;
    return;
  case '-':
    // Each extra dash before ">" is data: "a--->" ends the comment with the data "a-".
    token_->data.push_back('-');
    return;
  case endOfInput:
    // eof-in-comment
    emitCurrentToken();
    state_ = State::endOfFile;
    return;
  default:
    // Two dashes not followed by ">" were no end, so both go back into the data.
    token_->data.append("--");
    reconsumeIn(State::comment, c);
    return;
  }
}

void TokenizerMachine::commentEndBangState() {
  const int c = consume();
  switch (c) {
  case '-':
    // "--!-" keeps "--!" as data, and the new dash may start the real end, as in "a--!-->", which
    // gives "a--!".
    token_->data.append("--!");
    state_ = State::commentEndDash;
    return;
  case '>':
    // incorrectly-closed-comment
    state_ = State::data;
    emitCurrentToken();
    return;
  case endOfInput:
    // eof-in-comment
    emitCurrentToken();
    state_ = State::endOfFile;
    return;
  default:
    token_->data.append("--!");
    reconsumeIn(State::comment, c);
    return;
  }
}

void TokenizerMachine::cdataSectionState() {
  // Runs up to "]". Any other result is end of input, where the end of file is emitted here
  // directly rather than through the end-of-file state.
  if (copyTextRun(cdataSectionStops) == ']') {
    state_ = State::cdataSectionBracket;
    return;
  }
  // eof-in-cdata
  emitEndOfFile();
}

void TokenizerMachine::cdataSectionBracketState() {
  const int c = consume();
  if (c == ']') {
    state_ = State::cdataSectionEnd;
    return;
  }
  // One "]" not followed by another is text.
  emitCharacter(']');
  reconsumeIn(State::cdataSection, c);
}

void TokenizerMachine::cdataSectionEndState() {
  const int c = consume();
  // In "]]]>" the first "]" is text, and the last two may still close the section.
  if (c == ']') {
    emitCharacter(']');
    return;
  }
  if (c == '>') {
    // "]]>" closes the section and is not emitted itself.
    state_ = State::data;
    return;
  }
  emitCharacters("]]");
  reconsumeIn(State::cdataSection, c);
}

}  // namespace html::detail
