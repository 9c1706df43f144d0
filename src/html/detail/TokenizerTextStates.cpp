// Data state, RCDATA state, RAWTEXT state, script data state, PLAINTEXT state and the states
// that look for their end tags (WHATWG HTML, "Tokenization").
#include "html/detail/TokenizerMachine.hpp"

namespace html::detail {

namespace {

using namespace std::string_view_literals;

// Each StopChars holds three bytes, and repeated NULs fill the unused slots. So rawtextStops stops
// at "<" and NUL, and plaintextStops stops at NUL alone.
constexpr StopChars dataStops{'<', '&', '\0'};
constexpr StopChars rawtextStops{'<', '\0', '\0'};
constexpr StopChars plaintextStops{'\0', '\0', '\0'};
constexpr StopChars scriptDataEscapedStops{'-', '<', '\0'};

}  // namespace

// The StopChars form of a text run. It appends the text up to the first stop byte to token_->data,
// then consumes and returns that byte. At the end of input_ it scans again while moreInput()
// returns true; once that fails it returns what consume() gives at the end.
int TokenizerMachine::copyTextRunOnwards(StopChars stops) {
  while (moreInput()) {
    const std::size_t stop = findStop(input_, pos_, stops);
    token_->data.append(input_.data() + pos_, stop - pos_);
    pos_ = stop;
    if (stop < input_.size())
      return consume();
  }
  return consume();
}

// Scans from pos_ for a byte flagged in stops and appends what it passes to token_->data, the
// character token being built. It then consumes and returns the byte that stopped it. At the end
// of input_ it scans on if moreInput() succeeds; otherwise consume() gives end of input, which
// each caller handles in its default branch.
int TokenizerMachine::copyTextRun(const StopBytes& stops) {
  for (;;) {
    const char* const begin = input_.data() + pos_;
    const char* const end = input_.data() + input_.size();
    const char* p = begin;
    while (p != end && !stops[static_cast<unsigned char>(*p)])
      ++p;
    token_->data.append(begin, static_cast<std::size_t>(p - begin));
    pos_ += static_cast<std::size_t>(p - begin);
    if (p != end || !moreInput())
      return consume();
  }
}

// Text runs pile up in token_->data. For "&" and "<", the next state runs at once within this same
// call.
void TokenizerMachine::dataState() {
  switch (copyTextRun(dataStops)) {
  case '&':
    returnState_ = State::data;
    state_ = State::characterReference;
    characterReferenceState();
    return;
  case '<':
    state_ = State::tagOpen;
    tagOpenState();
    return;
  case '\0':
    // unexpected-null-character: emitted as it is; the tree builder deals with it.
    emitCharacter('\0');
    return;
  default:
    emitEndOfFile();
    return;
  }
}

// Like dataState but used for title and textarea text. A "<" is set aside in case it begins an end
// tag, and a NUL becomes a replacement character.
void TokenizerMachine::rcdataState() {
  switch (copyTextRun(dataStops)) {
  case '&':
    returnState_ = State::rcdata;
    state_ = State::characterReference;
    return;
  case '<':
    state_ = State::rcdataLessThanSign;
    return;
  case '\0':
    emitReplacementCharacter();
    return;
  default:
    emitEndOfFile();
    return;
  }
}

// There is no "&" stop here, so "&amp;" in a style element stays as written.
void TokenizerMachine::rawtextState() {
  switch (copyTextRun(rawtextStops)) {
  case '<':
    state_ = State::rawtextLessThanSign;
    return;
  case '\0':
    emitReplacementCharacter();
    return;
  default:
    emitEndOfFile();
    return;
  }
}

// Same stops as rawtextState. A "<" may begin "</" or "<!", which scriptDataLessThanSign sorts
// out.
void TokenizerMachine::scriptDataState() {
  switch (copyTextRun(rawtextStops)) {
  case '<':
    state_ = State::scriptDataLessThanSign;
    return;
  case '\0':
    emitReplacementCharacter();
    return;
  default:
    emitEndOfFile();
    return;
  }
}

// No state leads out of this one: every byte but NUL is text until the end, "<" included.
void TokenizerMachine::plaintextState() {
  if (copyTextRun(plaintextStops) == '\0')
    emitReplacementCharacter();
  else
    emitEndOfFile();
}

// Shared by the end-tag-open states of text content. nameState is where the end tag name is read,
// and textState is where a failed "</" goes back to. A letter starts an end tag after any pending
// text is handed out, as in tagOpenState. Anything else makes "</" text: e.g. "</1" in a title
// gives "</", and the "1" is read again in rcdata.
void TokenizerMachine::textEndTagOpen(State nameState, State textState) {
  const int c = consume();
  if (isAsciiAlpha(c)) {
    reconsume(c);
    if (handOutPendingCharacters())
      return;
    createEndTagToken();
    state_ = nameState;
    return;
  }
  emitCharacters("</");
  reconsumeIn(textState, c);
}

// Letters go to the token's name lowered and to temporaryBuffer_ as written. The name ends at
// whitespace, "/" or ">" only when isAppropriateEndTagToken() holds. Otherwise, or at any other
// byte, emitEndTagAsCharacters() gives the end tag back as text and c is read again in textState.
void TokenizerMachine::textEndTagName(State textState) {
  for (;;) {
    const int c = consume();
    if (isAsciiUpperAlpha(c)) {
      token_->name.push_back(toAsciiLower(c));
      temporaryBuffer_.push_back(static_cast<char>(c));
      continue;
    }
    if (isAsciiLowerAlpha(c)) {
      token_->name.push_back(static_cast<char>(c));
      temporaryBuffer_.push_back(static_cast<char>(c));
      continue;
    }
    if (isAppropriateEndTagToken()) {
      if (isAsciiWhitespace(c)) {
        state_ = State::beforeAttributeName;
        return;
      }
      if (c == '/') {
        state_ = State::selfClosingStartTag;
        return;
      }
      if (c == '>') {
        state_ = State::data;
        emitCurrentTagToken();
        return;
      }
    }
    emitEndTagAsCharacters();
    reconsumeIn(textState, c);
    return;
  }
}

// A "<" in RCDATA is text unless a "/" follows. temporaryBuffer_ is emptied here so that the end
// tag name starts from nothing.
void TokenizerMachine::rcdataLessThanSignState() {
  const int c = consume();
  if (c == '/') {
    temporaryBuffer_.clear();
    state_ = State::rcdataEndTagOpen;
    return;
  }
  emitCharacter('<');
  reconsumeIn(State::rcdata, c);
}

void TokenizerMachine::rcdataEndTagOpenState() { textEndTagOpen(State::rcdataEndTagName, State::rcdata); }

void TokenizerMachine::rcdataEndTagNameState() { textEndTagName(State::rcdata); }

void TokenizerMachine::rawtextLessThanSignState() {
  const int c = consume();
  if (c == '/') {
    temporaryBuffer_.clear();
    state_ = State::rawtextEndTagOpen;
    return;
  }
  emitCharacter('<');
  reconsumeIn(State::rawtext, c);
}

void TokenizerMachine::rawtextEndTagOpenState() {
  textEndTagOpen(State::rawtextEndTagName, State::rawtext);
}

void TokenizerMachine::rawtextEndTagNameState() { textEndTagName(State::rawtext); }

// In script data, "<!" is emitted as text at once and may open "<!--", which leads to the escaped
// states. The "<" of any other pair is plain text.
void TokenizerMachine::scriptDataLessThanSignState() {
  const int c = consume();
  if (c == '/') {
    temporaryBuffer_.clear();
    state_ = State::scriptDataEndTagOpen;
    return;
  }
  if (c == '!') {
    state_ = State::scriptDataEscapeStart;
    emitCharacters("<!");
    return;
  }
  emitCharacter('<');
  reconsumeIn(State::scriptData, c);
}

void TokenizerMachine::scriptDataEndTagOpenState() {
  textEndTagOpen(State::scriptDataEndTagName, State::scriptData);
}

void TokenizerMachine::scriptDataEndTagNameState() { textEndTagName(State::scriptData); }

// A "-" after "<!" is emitted and the next byte is checked. Any other byte, e.g. the x in "<!x",
// goes back to plain script data.
void TokenizerMachine::scriptDataEscapeStartState() {
  const int c = consume();
  if (c == '-') {
    state_ = State::scriptDataEscapeStartDash;
    emitCharacter('-');
    return;
  }
  reconsumeIn(State::scriptData, c);
}

// The second "-" of "<!--" enters escaping through the dash-dash state, so "<!-->" returns to
// plain script data at once.
void TokenizerMachine::scriptDataEscapeStartDashState() {
  const int c = consume();
  if (c == '-') {
    state_ = State::scriptDataEscapedDashDash;
    emitCharacter('-');
    return;
  }
  reconsumeIn(State::scriptData, c);
}

// Text inside "<!--" in script data. Each "-" leaves the run so that the dash states can find
// "-->", and a "<" is held back without being emitted.
void TokenizerMachine::scriptDataEscapedState() {
  switch (copyTextRun(scriptDataEscapedStops)) {
  case '-':
    state_ = State::scriptDataEscapedDash;
    emitCharacter('-');
    return;
  case '<':
    state_ = State::scriptDataEscapedLessThanSign;
    return;
  case '\0':
    emitReplacementCharacter();
    return;
  default:
    // eof-in-script-html-comment-like-text
    emitEndOfFile();
    return;
  }
}

void TokenizerMachine::scriptDataEscapedDashState() {
  const int c = consume();
  switch (c) {
  case '-':
    state_ = State::scriptDataEscapedDashDash;
    emitCharacter('-');
    return;
  // The "<" is not emitted yet. scriptDataEscapedLessThanSign emits it unless it begins "</", and
  // textEndTagOpen gives "</" back as text if no end tag follows.
  case '<':
    state_ = State::scriptDataEscapedLessThanSign;
    return;
  case '\0':
    state_ = State::scriptDataEscaped;
    emitReplacementCharacter();
    return;
  case endOfInput:
    emitEndOfFile();
    return;
  default:
    state_ = State::scriptDataEscaped;
    emitCharacter(static_cast<char>(c));
    return;
  }
}

void TokenizerMachine::scriptDataEscapedDashDashState() {
  const int c = consume();
  switch (c) {
  case '-':
    emitCharacter('-');
    return;
  case '<':
    state_ = State::scriptDataEscapedLessThanSign;
    return;
  // "-->" leaves the escaped text: e.g. "<!-- x -->" returns to plain script data.
  case '>':
    state_ = State::scriptData;
    emitCharacter('>');
    return;
  case '\0':
    state_ = State::scriptDataEscaped;
    emitReplacementCharacter();
    return;
  case endOfInput:
    emitEndOfFile();
    return;
  default:
    state_ = State::scriptDataEscaped;
    emitCharacter(static_cast<char>(c));
    return;
  }
}

// "</" can end the script even inside "<!--". A letter may start "<script", so the buffer is
// emptied and the letter is read again in scriptDataDoubleEscapeStart.
void TokenizerMachine::scriptDataEscapedLessThanSignState() {
  const int c = consume();
  if (c == '/') {
    temporaryBuffer_.clear();
    state_ = State::scriptDataEscapedEndTagOpen;
    return;
  }
  if (isAsciiAlpha(c)) {
    temporaryBuffer_.clear();
    emitCharacter('<');
    reconsumeIn(State::scriptDataDoubleEscapeStart, c);
    return;
  }
  emitCharacter('<');
  reconsumeIn(State::scriptDataEscaped, c);
}

void TokenizerMachine::scriptDataEscapedEndTagOpenState() {
  textEndTagOpen(State::scriptDataEscapedEndTagName, State::scriptDataEscaped);
}

void TokenizerMachine::scriptDataEscapedEndTagNameState() { textEndTagName(State::scriptDataEscaped); }

// Gathers the name lower-cased in temporaryBuffer_ while emitting its letters as written. At
// whitespace, "/" or ">", only the exact name "script" enters double escaping: "<!--<script>"
// does, and "<!--<scripts>" does not.
void TokenizerMachine::scriptDataDoubleEscapeStartState() {
  const int c = consume();
  if (isAsciiWhitespace(c) || c == '/' || c == '>') {
    state_ = temporaryBuffer_ == "script" ? State::scriptDataDoubleEscaped : State::scriptDataEscaped;
    emitCharacter(static_cast<char>(c));
    return;
  }
  if (isAsciiAlpha(c)) {
    temporaryBuffer_.push_back(toAsciiLower(c));
    emitCharacter(static_cast<char>(c));
    return;
  }
  reconsumeIn(State::scriptDataEscaped, c);
}

// Text inside "<!--<script". Unlike scriptDataEscapedState, a "<" is emitted at once, because from
// here "</" only leads to scriptDataDoubleEscapeEnd and never to an end tag.
void TokenizerMachine::scriptDataDoubleEscapedState() {
  switch (copyTextRun(scriptDataEscapedStops)) {
  case '-':
    state_ = State::scriptDataDoubleEscapedDash;
    emitCharacter('-');
    return;
  case '<':
    state_ = State::scriptDataDoubleEscapedLessThanSign;
    emitCharacter('<');
    return;
  case '\0':
    emitReplacementCharacter();
    return;
  default:
    emitEndOfFile();
    return;
  }
}

void TokenizerMachine::scriptDataDoubleEscapedDashState() {
  const int c = consume();
  switch (c) {
  case '-':
    state_ = State::scriptDataDoubleEscapedDashDash;
    emitCharacter('-');
    return;
  case '<':
    state_ = State::scriptDataDoubleEscapedLessThanSign;
    emitCharacter('<');
    return;
  case '\0':
    state_ = State::scriptDataDoubleEscaped;
    emitReplacementCharacter();
    return;
  case endOfInput:
    emitEndOfFile();
    return;
  default:
    state_ = State::scriptDataDoubleEscaped;
    emitCharacter(static_cast<char>(c));
    return;
  }
}

void TokenizerMachine::scriptDataDoubleEscapedDashDashState() {
  const int c = consume();
  switch (c) {
  case '-':
    emitCharacter('-');
    return;
  case '<':
    state_ = State::scriptDataDoubleEscapedLessThanSign;
    emitCharacter('<');
    return;
  // "-->" leaves both levels of escaping at once.
  case '>':
    state_ = State::scriptData;
    emitCharacter('>');
    return;
  case '\0':
    state_ = State::scriptDataDoubleEscaped;
    emitReplacementCharacter();
    return;
  case endOfInput:
    emitEndOfFile();
    return;
  default:
    state_ = State::scriptDataDoubleEscaped;
    emitCharacter(static_cast<char>(c));
    return;
  }
}

// The "/" is emitted too, so "</script" stays text here and only changes the state.
void TokenizerMachine::scriptDataDoubleEscapedLessThanSignState() {
  const int c = consume();
  if (c == '/') {
    temporaryBuffer_.clear();
    state_ = State::scriptDataDoubleEscapeEnd;
    emitCharacter('/');
    return;
  }
  reconsumeIn(State::scriptDataDoubleEscaped, c);
}

// Mirrors scriptDataDoubleEscapeStartState. A "script" name returns to single escaping, so
// "<!--<script></script>" ends in scriptDataEscaped; any other name stays double escaped.
void TokenizerMachine::scriptDataDoubleEscapeEndState() {
  const int c = consume();
  if (isAsciiWhitespace(c) || c == '/' || c == '>') {
    state_ = temporaryBuffer_ == "script" ? State::scriptDataEscaped : State::scriptDataDoubleEscaped;
    emitCharacter(static_cast<char>(c));
    return;
  }
  if (isAsciiAlpha(c)) {
    temporaryBuffer_.push_back(toAsciiLower(c));
    emitCharacter(static_cast<char>(c));
    return;
  }
  reconsumeIn(State::scriptDataDoubleEscaped, c);
}

}  // namespace html::detail
