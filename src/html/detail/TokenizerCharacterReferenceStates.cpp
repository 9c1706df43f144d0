// Character reference state, named character reference state, ambiguous ampersand state and the
// numeric character reference states (WHATWG HTML, "Tokenization").
#include "html/detail/TokenizerMachine.hpp"

#include <algorithm>
#include <array>

#include "html/detail/NamedCharacterReferences.hpp"

namespace html::detail {

namespace {

constexpr std::uint32_t beyondUnicode = 0x110000;

// Numeric character reference end state: the code points 0x80 to 0x9F that are replaced, and
// by what (0: not replaced).
constexpr std::array<std::uint16_t, 32> c1Replacements{
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80-0x87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,       // 0x88-0x8F
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90-0x97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,  // 0x98-0x9F
};

void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

int hexDigitValue(int c) {
  if (isAsciiDigit(c))
    return c - '0';
  return toAsciiLower(c) - 'a' + 10;
}

}  // namespace

bool TokenizerMachine::consumedAsPartOfAttribute() const {
  return returnState_ == State::attributeValueDoubleQuoted ||
         returnState_ == State::attributeValueSingleQuoted ||
         returnState_ == State::attributeValueUnquoted;
}

void TokenizerMachine::flushCodePointsConsumedAsCharacterReference() {
  if (consumedAsPartOfAttribute())
    appendToAttributeValue(temporaryBuffer_);
  else
    emitCharacters(temporaryBuffer_);
}

void TokenizerMachine::characterReferenceState() {
  // The temporary buffer starts as "&". The named state sets it itself, where it needs it.
  const int c = consume();
  if (isAsciiAlphanumeric(c)) {
    reconsumeIn(State::namedCharacterReference, c);
    namedCharacterReferenceState();
    return;
  }
  temporaryBuffer_.assign("&");
  if (c == '#') {
    temporaryBuffer_.push_back('#');
    state_ = State::numericCharacterReference;
    return;
  }
  flushCodePointsConsumedAsCharacterReference();
  reconsumeIn(returnState_, c);
}

void TokenizerMachine::namedCharacterReferenceState() {
  // Consume the maximum number of characters that form a name of the table.
  ensureAhead(longestNamedCharacterReference + 1);
  // A name that ends in ";" is never the start of a longer one, so when the alphanumerics here
  // end in ";" and form a name of the table, that name is the longest match. This is the
  // common case, found with one look-up.
  const std::size_t readable = std::min(input_.size(), pos_ + longestNamedCharacterReference);
  std::size_t end = pos_;
  while (end < readable && isAsciiAlphanumeric(static_cast<unsigned char>(input_[end])))
    ++end;
  if (end < readable && input_[end] == ';') {
    const std::string_view name = input_.substr(pos_, end + 1 - pos_);
    if (const NamedCharacterReference* found = findTerminatedNamedCharacterReference(name)) {
      pos_ = end + 1;
      if (consumedAsPartOfAttribute())
        appendToAttributeValue(found->value);
      else
        emitCharacters(found->value);
      state_ = returnState_;
      return;
    }
  }

  // Otherwise: the table is sorted, so the names that begin with the characters seen so far form
  // one range [lo, hi); the name that equals them exactly, if any, is the first of the range. The
  // state is entered on an ASCII alphanumeric, whose range comes from the index.
  temporaryBuffer_.assign("&");
  const auto& table = namedCharacterReferences;
  const auto& byFirst = namedCharacterReferencesByFirstCharacter[static_cast<unsigned char>(input_[pos_])];
  std::size_t lo = byFirst.begin;
  std::size_t hi = byFirst.end;
  const NamedCharacterReference* match = nullptr;
  if (lo != hi && table[lo].name.size() == 1)
    match = &table[lo];
  for (std::size_t k = 1; lo != hi && pos_ + k < input_.size() && k < longestNamedCharacterReference; ++k) {
    const char ch = input_[pos_ + k];
    auto first = std::lower_bound(table.begin() + lo, table.begin() + hi, ch,
                                  [k](const NamedCharacterReference& entry, char value) {
                                    return entry.name.size() <= k || entry.name[k] < value;
                                  });
    auto last = std::upper_bound(first, table.begin() + hi, ch,
                                 [k](char value, const NamedCharacterReference& entry) {
                                   return value < entry.name[k];
                                 });
    if (first == last)
      break;
    lo = static_cast<std::size_t>(first - table.begin());
    hi = static_cast<std::size_t>(last - table.begin());
    if (first->name.size() == k + 1)
      match = &*first;
  }

  if (match == nullptr) {
    flushCodePointsConsumedAsCharacterReference();
    state_ = State::ambiguousAmpersand;
    return;
  }

  const std::string_view matched = match->name;
  const std::size_t after = pos_ + matched.size();
  pos_ = after;
  if (matched.back() != ';' && consumedAsPartOfAttribute() && after < input_.size() &&
      (input_[after] == '=' || isAsciiAlphanumeric(static_cast<unsigned char>(input_[after])))) {
    // For historical reasons the characters stay as they are.
    temporaryBuffer_.append(matched);
  } else {
    // missing-semicolon-after-character-reference when the name does not end in ";"
    temporaryBuffer_.assign(match->value);
  }
  flushCodePointsConsumedAsCharacterReference();
  state_ = returnState_;
}

void TokenizerMachine::ambiguousAmpersandState() {
  for (;;) {
    const int c = consume();
    if (isAsciiAlphanumeric(c)) {
      if (consumedAsPartOfAttribute())
        token_->attributes.back().value.push_back(static_cast<char>(c));
      else
        emitCharacter(static_cast<char>(c));
      continue;
    }
    // ";" is an unknown-named-character-reference error; it and anything else are reconsumed.
    reconsumeIn(returnState_, c);
    return;
  }
}

void TokenizerMachine::numericCharacterReferenceState() {
  characterReferenceCode_ = 0;
  const int c = consume();
  if (c == 'x' || c == 'X') {
    temporaryBuffer_.push_back(static_cast<char>(c));
    state_ = State::hexadecimalCharacterReferenceStart;
    return;
  }
  reconsumeIn(State::decimalCharacterReferenceStart, c);
}

void TokenizerMachine::hexadecimalCharacterReferenceStartState() {
  const int c = consume();
  if (isAsciiHexDigit(c)) {
    reconsumeIn(State::hexadecimalCharacterReference, c);
    return;
  }
  // absence-of-digits-in-numeric-character-reference
  flushCodePointsConsumedAsCharacterReference();
  reconsumeIn(returnState_, c);
}

void TokenizerMachine::decimalCharacterReferenceStartState() {
  const int c = consume();
  if (isAsciiDigit(c)) {
    reconsumeIn(State::decimalCharacterReference, c);
    return;
  }
  // absence-of-digits-in-numeric-character-reference
  flushCodePointsConsumedAsCharacterReference();
  reconsumeIn(returnState_, c);
}

// The code is held at 0x110000 once it passes 0x10FFFF, so that any number of digits neither
// overflows nor turns back into a valid code point.
void TokenizerMachine::hexadecimalCharacterReferenceState() {
  for (;;) {
    const int c = consume();
    if (isAsciiHexDigit(c)) {
      characterReferenceCode_ = std::min<std::uint32_t>(
          characterReferenceCode_ * 16 + static_cast<std::uint32_t>(hexDigitValue(c)), beyondUnicode);
      continue;
    }
    if (c == ';') {
      state_ = State::numericCharacterReferenceEnd;
      return;
    }
    // missing-semicolon-after-character-reference
    reconsumeIn(State::numericCharacterReferenceEnd, c);
    return;
  }
}

void TokenizerMachine::decimalCharacterReferenceState() {
  for (;;) {
    const int c = consume();
    if (isAsciiDigit(c)) {
      characterReferenceCode_ = std::min<std::uint32_t>(
          characterReferenceCode_ * 10 + static_cast<std::uint32_t>(c - '0'), beyondUnicode);
      continue;
    }
    if (c == ';') {
      state_ = State::numericCharacterReferenceEnd;
      return;
    }
    // missing-semicolon-after-character-reference
    reconsumeIn(State::numericCharacterReferenceEnd, c);
    return;
  }
}

void TokenizerMachine::numericCharacterReferenceEndState() {
  std::uint32_t code = characterReferenceCode_;
  if (code == 0) {
    code = 0xFFFD;  // null-character-reference
  } else if (code > 0x10FFFF) {
    code = 0xFFFD;  // character-reference-outside-unicode-range
  } else if (code >= 0xD800 && code <= 0xDFFF) {
    code = 0xFFFD;  // surrogate-character-reference
  } else if (code >= 0x80 && code <= 0x9F && c1Replacements[code - 0x80] != 0) {
    code = c1Replacements[code - 0x80];  // control-character-reference
  }
  // Noncharacters and the other controls are parse errors only and pass as they are.
  temporaryBuffer_.clear();
  appendUtf8(temporaryBuffer_, code);
  flushCodePointsConsumedAsCharacterReference();
  state_ = returnState_;
}

}  // namespace html::detail
