// DOCTYPE state and the states after it (WHATWG HTML, "Tokenization").
#include "html/detail/TokenizerMachine.hpp"

namespace html::detail {

void TokenizerMachine::doctypeState() {
  // Whitespace after "DOCTYPE" is consumed here. Any other character, ">" included, is reconsumed
  // in the before-name state, which creates the token.
  const int c = consume();
  if (isAsciiWhitespace(c)) {
    state_ = State::beforeDoctypeName;
    return;
  }
  if (c == '>') {
    reconsumeIn(State::beforeDoctypeName, c);
    return;
  }
  // No token exists yet at this point, so end of input has to create one before setting
  // force-quirks and emitting it.
  if (c == endOfInput) {
    // eof-in-doctype
    createDoctypeToken();
    token_->forceQuirks = true;
    emitCurrentToken();
    state_ = State::endOfFile;
    return;
  }
  // missing-whitespace-before-doctype-name
  reconsumeIn(State::beforeDoctypeName, c);
}

// Leading whitespace is skipped before the token is created, so each branch below has a token to
// fill or emit.
void TokenizerMachine::beforeDoctypeNameState() {
  int c = consume();
  while (isAsciiWhitespace(c))
    c = consume();
  createDoctypeToken();
  switch (c) {
  case '\0':
    // unexpected-null-character
    token_->hasName = true;
    token_->name.assign(replacementCharacter);
    state_ = State::doctypeName;
    return;
  case '>':
    // missing-doctype-name
    token_->forceQuirks = true;
    state_ = State::data;
    emitCurrentToken();
    return;
  case endOfInput:
    // eof-in-doctype
    token_->forceQuirks = true;
    emitCurrentToken();
    state_ = State::endOfFile;
    return;
  default:
    token_->hasName = true;
    // Names are lowercased as they are read, so "<!DOCTYPE HTML>" gives the name "html".
    token_->name.push_back(toAsciiLower(c));
    state_ = State::doctypeName;
    return;
  }
}

void TokenizerMachine::doctypeNameState() {
  // Every name character stays in this loop. Whitespace ends the name without emitting, and the
  // following state decides what comes after.
  for (;;) {
    const int c = consume();
    if (isAsciiWhitespace(c)) {
      state_ = State::afterDoctypeName;
      return;
    }
    switch (c) {
    case '>':
      state_ = State::data;
      emitCurrentToken();
      return;
    case '\0':
      // unexpected-null-character
      token_->name.append(replacementCharacter);
      continue;
    case endOfInput:
      // eof-in-doctype
      token_->forceQuirks = true;
      emitCurrentToken();
      state_ = State::endOfFile;
      return;
    default:
      token_->name.push_back(toAsciiLower(c));
      continue;
    }
  }
}

void TokenizerMachine::afterDoctypeNameState() {
  int c = consume();
  while (isAsciiWhitespace(c))
    c = consume();
  switch (c) {
  case '>':
    state_ = State::data;
    emitCurrentToken();
    return;
  case endOfInput:
    // eof-in-doctype
    token_->forceQuirks = true;
    emitCurrentToken();
    state_ = State::endOfFile;
    return;
  default:
    // The first non-space character is put back because the keyword checks look from the current
    // position. In "<!DOCTYPE html public ..." the check sees "public" from its "p", matches it
    // case-insensitively and skips its 6 characters.
    reconsume(c);
    if (nextCharactersAreCaseInsensitive("PUBLIC")) {
      pos_ += 6;
      state_ = State::afterDoctypePublicKeyword;
      return;
    }
    if (nextCharactersAreCaseInsensitive("SYSTEM")) {
      pos_ += 6;
      state_ = State::afterDoctypeSystemKeyword;
      return;
    }
    // invalid-character-sequence-after-doctype-name
    token_->forceQuirks = true;
    // Neither keyword matched, so force-quirks is set and the bogus state skips to ">", reading
    // the put-back character again first.
    state_ = State::bogusDoctype;
    return;
  }
}

void TokenizerMachine::afterDoctypePublicKeywordState() {
  const int c = consume();
  if (isAsciiWhitespace(c)) {
    state_ = State::beforeDoctypePublicIdentifier;
    return;
  }
  switch (c) {
  case '"':
    // missing-whitespace-after-doctype-public-keyword
    token_->hasPublicId = true;
    state_ = State::doctypePublicIdentifierDoubleQuoted;
    return;
  case '\'':
    // missing-whitespace-after-doctype-public-keyword
    token_->hasPublicId = true;
    state_ = State::doctypePublicIdentifierSingleQuoted;
    return;
  case '>':
    // missing-doctype-public-identifier
    token_->forceQuirks = true;
    state_ = State::data;
    emitCurrentToken();
    return;
  case endOfInput:
    // eof-in-doctype
    token_->forceQuirks = true;
    emitCurrentToken();
    state_ = State::endOfFile;
    return;
  default:
    // missing-quote-before-doctype-public-identifier
    token_->forceQuirks = true;
    // Without a quote, the rest is skipped by the bogus state, starting with this character.
    reconsumeIn(State::bogusDoctype, c);
    return;
  }
}

// Same branches as the state before, but whitespace before the quote has already been skipped, so
// a quote here raises no error.
void TokenizerMachine::beforeDoctypePublicIdentifierState() {
  int c = consume();
  while (isAsciiWhitespace(c))
    c = consume();
  switch (c) {
  case '"':
    token_->hasPublicId = true;
    state_ = State::doctypePublicIdentifierDoubleQuoted;
    return;
  case '\'':
    token_->hasPublicId = true;
    state_ = State::doctypePublicIdentifierSingleQuoted;
    return;
  case '>':
    // missing-doctype-public-identifier
    token_->forceQuirks = true;
    state_ = State::data;
    emitCurrentToken();
    return;
  case endOfInput:
    // eof-in-doctype
    token_->forceQuirks = true;
    emitCurrentToken();
    state_ = State::endOfFile;
    return;
  default:
    // missing-quote-before-doctype-public-identifier
    token_->forceQuirks = true;
    reconsumeIn(State::bogusDoctype, c);
    return;
  }
}

// DOCTYPE public/system identifier (double-quoted/single-quoted) states.
void TokenizerMachine::doctypeIdentifierQuoted(std::string& identifier, char quote, State after) {
  // Shared by the four quoted identifier states. `identifier` is the public or system id of the
  // current token, `quote` is the character that closes it, and `after` is the state to go to
  // next.
  for (;;) {
    const int c = consume();
    // Only the opening kind of quote closes the identifier. The other kind is kept as text, so
    // 'a"b' gives a"b.
    if (c == quote) {
      state_ = after;
      return;
    }
    switch (c) {
    case '\0':
      // unexpected-null-character
      identifier.append(replacementCharacter);
      continue;
    // A ">" inside the quotes ends the DOCTYPE at once, with force-quirks set and the identifier
    // as read so far.
    case '>':
      // abrupt-doctype-public-identifier / abrupt-doctype-system-identifier
      token_->forceQuirks = true;
      state_ = State::data;
      emitCurrentToken();
      return;
    case endOfInput:
      // eof-in-doctype
      token_->forceQuirks = true;
      emitCurrentToken();
      state_ = State::endOfFile;
      return;
    default:
      // Identifier characters are kept as written, with no lowercasing as there is for the name.
      identifier.push_back(static_cast<char>(c));
      continue;
    }
  }
}

void TokenizerMachine::doctypePublicIdentifierDoubleQuotedState() {
  doctypeIdentifierQuoted(token_->publicId, '"', State::afterDoctypePublicIdentifier);
}

void TokenizerMachine::doctypePublicIdentifierSingleQuotedState() {
  doctypeIdentifierQuoted(token_->publicId, '\'', State::afterDoctypePublicIdentifier);
}

void TokenizerMachine::afterDoctypePublicIdentifierState() {
  const int c = consume();
  if (isAsciiWhitespace(c)) {
    state_ = State::betweenDoctypePublicAndSystemIdentifiers;
    return;
  }
  switch (c) {
  // ">" here ends the DOCTYPE with only a public identifier and without setting force-quirks.
  case '>':
    state_ = State::data;
    emitCurrentToken();
    return;
  case '"':
    // missing-whitespace-between-doctype-public-and-system-identifiers
    token_->hasSystemId = true;
    state_ = State::doctypeSystemIdentifierDoubleQuoted;
    return;
  case '\'':
    // missing-whitespace-between-doctype-public-and-system-identifiers
    token_->hasSystemId = true;
    state_ = State::doctypeSystemIdentifierSingleQuoted;
    return;
  case endOfInput:
    // eof-in-doctype
    token_->forceQuirks = true;
    emitCurrentToken();
    state_ = State::endOfFile;
    return;
  default:
    // missing-quote-before-doctype-system-identifier
    token_->forceQuirks = true;
    reconsumeIn(State::bogusDoctype, c);
    return;
  }
}

// After whitespace a second identifier needs a quote. A ">" ends the DOCTYPE, and anything else
// goes to the bogus state with force-quirks.
void TokenizerMachine::betweenDoctypePublicAndSystemIdentifiersState() {
  int c = consume();
  while (isAsciiWhitespace(c))
    c = consume();
  switch (c) {
  case '>':
    state_ = State::data;
    emitCurrentToken();
    return;
  case '"':
    token_->hasSystemId = true;
    state_ = State::doctypeSystemIdentifierDoubleQuoted;
    return;
  case '\'':
    token_->hasSystemId = true;
    state_ = State::doctypeSystemIdentifierSingleQuoted;
    return;
  case endOfInput:
    // eof-in-doctype
    token_->forceQuirks = true;
    emitCurrentToken();
    state_ = State::endOfFile;
    return;
  default:
    // missing-quote-before-doctype-system-identifier
    token_->forceQuirks = true;
    reconsumeIn(State::bogusDoctype, c);
    return;
  }
}

// Mirrors the state after PUBLIC for the system identifier, with "missing system identifier"
// errors and the same force-quirks rules.
void TokenizerMachine::afterDoctypeSystemKeywordState() {
  const int c = consume();
  if (isAsciiWhitespace(c)) {
    state_ = State::beforeDoctypeSystemIdentifier;
    return;
  }
  switch (c) {
  case '"':
    // missing-whitespace-after-doctype-system-keyword
    token_->hasSystemId = true;
    state_ = State::doctypeSystemIdentifierDoubleQuoted;
    return;
  case '\'':
    // missing-whitespace-after-doctype-system-keyword
    token_->hasSystemId = true;
    state_ = State::doctypeSystemIdentifierSingleQuoted;
    return;
  case '>':
    // missing-doctype-system-identifier
    token_->forceQuirks = true;
    state_ = State::data;
    emitCurrentToken();
    return;
  case endOfInput:
    // eof-in-doctype
    token_->forceQuirks = true;
    emitCurrentToken();
    state_ = State::endOfFile;
    return;
  default:
    // missing-quote-before-doctype-system-identifier
    token_->forceQuirks = true;
    reconsumeIn(State::bogusDoctype, c);
    return;
  }
}

void TokenizerMachine::beforeDoctypeSystemIdentifierState() {
  int c = consume();
  while (isAsciiWhitespace(c))
    c = consume();
  switch (c) {
  case '"':
    token_->hasSystemId = true;
    state_ = State::doctypeSystemIdentifierDoubleQuoted;
    return;
  case '\'':
    token_->hasSystemId = true;
    state_ = State::doctypeSystemIdentifierSingleQuoted;
    return;
  case '>':
    // missing-doctype-system-identifier
    token_->forceQuirks = true;
    state_ = State::data;
    emitCurrentToken();
    return;
  case endOfInput:
    // eof-in-doctype
    token_->forceQuirks = true;
    emitCurrentToken();
    state_ = State::endOfFile;
    return;
  default:
    // missing-quote-before-doctype-system-identifier
    token_->forceQuirks = true;
    reconsumeIn(State::bogusDoctype, c);
    return;
  }
}

void TokenizerMachine::doctypeSystemIdentifierDoubleQuotedState() {
  doctypeIdentifierQuoted(token_->systemId, '"', State::afterDoctypeSystemIdentifier);
}

void TokenizerMachine::doctypeSystemIdentifierSingleQuotedState() {
  doctypeIdentifierQuoted(token_->systemId, '\'', State::afterDoctypeSystemIdentifier);
}

void TokenizerMachine::afterDoctypeSystemIdentifierState() {
  int c = consume();
  while (isAsciiWhitespace(c))
    c = consume();
  switch (c) {
  case '>':
    state_ = State::data;
    emitCurrentToken();
    return;
  case endOfInput:
    // eof-in-doctype
    token_->forceQuirks = true;
    emitCurrentToken();
    state_ = State::endOfFile;
    return;
  default:
    // unexpected-character-after-doctype-system-identifier (does not set force-quirks)
    reconsumeIn(State::bogusDoctype, c);
    return;
  }
}

// Skips everything up to ">" and emits the token with the fields it already has. Force-quirks is
// whatever the state that came here set.
void TokenizerMachine::bogusDoctypeState() {
  for (;;) {
    const int c = consume();
    if (c == '>') {
      state_ = State::data;
      emitCurrentToken();
      return;
    }
    if (c == endOfInput) {
      // End of input emits the token too, and this state does not set force-quirks itself.
      emitCurrentToken();
      state_ = State::endOfFile;
      return;
    }
    // Anything else, U+0000 included (an unexpected-null-character error), is ignored.
  }
}

}  // namespace html::detail
