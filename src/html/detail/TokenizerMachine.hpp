#pragma once

#include "html/PageStream.hpp"
#include "html/Tokenizer.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace html::detail {

/// ASCII whitespace as the tokenizer sees it: U+0009 TAB, U+000A LF, U+000C FF, U+0020 SPACE
/// (U+000D CR never reaches it).
constexpr bool isAsciiWhitespace(int c) { return c == '\t' || c == '\n' || c == '\f' || c == ' '; }
constexpr bool isAsciiUpperAlpha(int c) { return c >= 'A' && c <= 'Z'; }
constexpr bool isAsciiLowerAlpha(int c) { return c >= 'a' && c <= 'z'; }
constexpr bool isAsciiAlpha(int c) { return isAsciiUpperAlpha(c) || isAsciiLowerAlpha(c); }
constexpr bool isAsciiDigit(int c) { return c >= '0' && c <= '9'; }
constexpr bool isAsciiAlphanumeric(int c) { return isAsciiAlpha(c) || isAsciiDigit(c); }
constexpr bool isAsciiHexDigit(int c) {
  return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr char toAsciiLower(int c) { return static_cast<char>(isAsciiUpperAlpha(c) ? c + 0x20 : c); }

/// A set of bytes that end a run of text.
using StopBytes = std::array<bool, 256>;

/// Up to three bytes that end a run (repeat one to use fewer), for the scans of the hot states,
/// which look at 16 bytes at a time.
struct StopChars {
  char a;
  char b;
  char c;
};

/// Index of the first byte of `input` at or after `from` that is one of `stops`, or
/// input.size() when there is none.
inline std::size_t findStop(std::string_view input, std::size_t from, StopChars stops) {
  const char* const p = input.data();
  const std::size_t size = input.size();
  std::size_t i = from;
#ifdef __SSE2__
  const __m128i a = _mm_set1_epi8(stops.a);
  const __m128i b = _mm_set1_epi8(stops.b);
  const __m128i c = _mm_set1_epi8(stops.c);
  while (size - i >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, a), _mm_cmpeq_epi8(block, b)),
                                      _mm_cmpeq_epi8(block, c));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
    if (mask != 0)
      return i + static_cast<std::size_t>(__builtin_ctz(mask));
    i += 16;
  }
#endif
  while (i < size && p[i] != stops.a && p[i] != stops.b && p[i] != stops.c)
    ++i;
  return i;
}

constexpr StopBytes stopBytes(std::string_view bytes) {
  StopBytes set{};
  for (char b : bytes)
    set[static_cast<unsigned char>(b)] = true;
  return set;
}

/// The state machine of the WHATWG HTML tokenizer over preprocessed input (valid UTF-8, no CR).
///
/// The machine works on bytes: every decision of the standard is about ASCII characters, and the
/// bytes of a multi-byte character always take the "anything else" path of a state, so they are
/// passed on in order. A call of next() runs states until one token is complete; characters
/// collect in the caller's token and are handed out as one run just before the next tag,
/// comment or DOCTYPE token is created, or at the end of the input.
class TokenizerMachine {
public:
  /// The states of the tokenization chapter, plus the state after the end-of-file token.
  enum class State : std::uint8_t {
    data,
    rcdata,
    rawtext,
    scriptData,
    plaintext,
    tagOpen,
    endTagOpen,
    tagName,
    rcdataLessThanSign,
    rcdataEndTagOpen,
    rcdataEndTagName,
    rawtextLessThanSign,
    rawtextEndTagOpen,
    rawtextEndTagName,
    scriptDataLessThanSign,
    scriptDataEndTagOpen,
    scriptDataEndTagName,
    scriptDataEscapeStart,
    scriptDataEscapeStartDash,
    scriptDataEscaped,
    scriptDataEscapedDash,
    scriptDataEscapedDashDash,
    scriptDataEscapedLessThanSign,
    scriptDataEscapedEndTagOpen,
    scriptDataEscapedEndTagName,
    scriptDataDoubleEscapeStart,
    scriptDataDoubleEscaped,
    scriptDataDoubleEscapedDash,
    scriptDataDoubleEscapedDashDash,
    scriptDataDoubleEscapedLessThanSign,
    scriptDataDoubleEscapeEnd,
    beforeAttributeName,
    attributeName,
    afterAttributeName,
    beforeAttributeValue,
    attributeValueDoubleQuoted,
    attributeValueSingleQuoted,
    attributeValueUnquoted,
    afterAttributeValueQuoted,
    selfClosingStartTag,
    bogusComment,
    markupDeclarationOpen,
    commentStart,
    commentStartDash,
    comment,
    commentLessThanSign,
    commentLessThanSignBang,
    commentLessThanSignBangDash,
    commentLessThanSignBangDashDash,
    commentEndDash,
    commentEnd,
    commentEndBang,
    doctype,
    beforeDoctypeName,
    doctypeName,
    afterDoctypeName,
    afterDoctypePublicKeyword,
    beforeDoctypePublicIdentifier,
    doctypePublicIdentifierDoubleQuoted,
    doctypePublicIdentifierSingleQuoted,
    afterDoctypePublicIdentifier,
    betweenDoctypePublicAndSystemIdentifiers,
    afterDoctypeSystemKeyword,
    beforeDoctypeSystemIdentifier,
    doctypeSystemIdentifierDoubleQuoted,
    doctypeSystemIdentifierSingleQuoted,
    afterDoctypeSystemIdentifier,
    bogusDoctype,
    cdataSection,
    cdataSectionBracket,
    cdataSectionEnd,
    characterReference,
    namedCharacterReference,
    ambiguousAmpersand,
    numericCharacterReference,
    hexadecimalCharacterReferenceStart,
    decimalCharacterReferenceStart,
    hexadecimalCharacterReference,
    decimalCharacterReference,
    numericCharacterReferenceEnd,
    endOfFile,
  };

  /// Reads `input` in place when it needs no preprocessing (then it must outlive the machine),
  /// else a preprocessed copy.
  explicit TokenizerMachine(std::string_view input);
  /// Reads the text that `source` hands out, as far as it needs it (`source` must outlive the
  /// machine). Positions count from the start of the window the source handed out last; the
  /// states never look behind the byte before the position at which they last asked for more,
  /// and keep no position or pointer into the input across asking.
  explicit TokenizerMachine(TextSource& source);
  TokenizerMachine(const TokenizerMachine&) = delete;
  TokenizerMachine& operator=(const TokenizerMachine&) = delete;

  void next(Token& token);
  void setState(State state) { state_ = state; }
  /// Switches to one of the states that a consumer may choose.
  void setState(TokenizerState state) {
    switch (state) {
    case TokenizerState::data: state_ = State::data; return;
    case TokenizerState::rcdata: state_ = State::rcdata; return;
    case TokenizerState::rawtext: state_ = State::rawtext; return;
    case TokenizerState::scriptData: state_ = State::scriptData; return;
    case TokenizerState::plaintext: state_ = State::plaintext; return;
    case TokenizerState::cdataSection: state_ = State::cdataSection; return;
    }
  }
  void setLastStartTagName(std::string_view name) { lastStartTagName_.assign(name); }
  void setForeignContent(bool foreign) { foreignContent_ = foreign; }

private:
  static constexpr int endOfInput = -1;

  // Input stream. consume() stays at the end once there; reconsume() steps back over `c`.
  int consume() {
    return pos_ < input_.size() ? static_cast<unsigned char>(input_[pos_++]) : consumeAtEnd();
  }
  /// At the end of the readable input: the next byte from the source, or endOfInput.
  int consumeAtEnd();
  /// Asks the source for more input; true when there is more.
  bool moreInput();
  /// Makes `count` bytes from the position readable where the input has them.
  void ensureAhead(std::size_t count) {
    if (input_.size() - pos_ < count && source_ != nullptr)
      takeWindow(count);
  }
  /// Takes the source's window with at least `count` bytes from the position readable, where
  /// the text has them, and moves the position into it.
  void takeWindow(std::size_t count);
  void reconsume(int c) {
    if (c != endOfInput)
      --pos_;
  }
  void reconsumeIn(State state, int c) {
    reconsume(c);
    state_ = state;
  }
  bool nextCharactersAre(std::string_view text);
  bool nextCharactersAreCaseInsensitive(std::string_view text);

  /// Runs states until a token is complete. A state function may also run the state that it
  /// switches to itself, which spares a pass through the dispatch, but only along edges that
  /// form no cycle: data, tag open, end tag open, tag name, before attribute name, attribute
  /// name, before attribute value, the quoted values and after a quoted value, in this order;
  /// and from data and the quoted values to the character reference state and on to the named
  /// one. Every other switch goes back through here, so the stack stays shallow on any input.
  void runState();
  [[gnu::always_inline]] inline void runOneState();

  // Data, RCDATA, RAWTEXT, script data and PLAINTEXT states (TokenizerTextStates.cpp).
  void dataState();
  void rcdataState();
  void rawtextState();
  void scriptDataState();
  void plaintextState();
  void rcdataLessThanSignState();
  void rcdataEndTagOpenState();
  void rcdataEndTagNameState();
  void rawtextLessThanSignState();
  void rawtextEndTagOpenState();
  void rawtextEndTagNameState();
  void scriptDataLessThanSignState();
  void scriptDataEndTagOpenState();
  void scriptDataEndTagNameState();
  void scriptDataEscapeStartState();
  void scriptDataEscapeStartDashState();
  void scriptDataEscapedState();
  void scriptDataEscapedDashState();
  void scriptDataEscapedDashDashState();
  void scriptDataEscapedLessThanSignState();
  void scriptDataEscapedEndTagOpenState();
  void scriptDataEscapedEndTagNameState();
  void scriptDataDoubleEscapeStartState();
  void scriptDataDoubleEscapedState();
  void scriptDataDoubleEscapedDashState();
  void scriptDataDoubleEscapedDashDashState();
  void scriptDataDoubleEscapedLessThanSignState();
  void scriptDataDoubleEscapeEndState();
  // Shared by the three "end tag open" and "end tag name" states of RCDATA, RAWTEXT and script data.
  void textEndTagOpen(State nameState, State textState);
  void textEndTagName(State textState);
  // Shared by the text states: copies a run up to a byte of `stops`; returns the stop (or end).
  int copyTextRun(const StopBytes& stops);
  [[gnu::always_inline]] int copyTextRun(StopChars stops) {
    const std::size_t stop = findStop(input_, pos_, stops);
    token_->data.append(input_.data() + pos_, stop - pos_);
    pos_ = stop;
    if (stop < input_.size())
      return static_cast<unsigned char>(input_[pos_++]);
    return copyTextRunOnwards(stops);
  }
  /// The rest of copyTextRun once the run has reached the end of what is readable: the run goes
  /// on in the input read next.
  int copyTextRunOnwards(StopChars stops);
  // Shared by the tag states: appends the run up to a byte of `stops` (or the end) to `out`.
  [[gnu::always_inline]] void copyRun(const StopBytes& stops, std::string& out) {
    const char* const begin = input_.data() + pos_;
    const char* const end = input_.data() + input_.size();
    const char* p = begin;
    while (p != end && !stops[static_cast<unsigned char>(*p)])
      ++p;
    out.append(begin, static_cast<std::size_t>(p - begin));
    pos_ += static_cast<std::size_t>(p - begin);
    if (p == end)
      copyRunOnwards(stops, out);
  }
  /// The rest of copyRun once the run has reached the end of what is readable.
  void copyRunOnwards(const StopBytes& stops, std::string& out);

  // Tag and attribute states (TokenizerTagStates.cpp).
  void tagOpenState();
  void endTagOpenState();
  void tagNameState();
  void beforeAttributeNameState();
  void attributeNameState();
  void afterAttributeNameState();
  void beforeAttributeValueState();
  void attributeValueDoubleQuotedState();
  void attributeValueSingleQuotedState();
  void attributeValueUnquotedState();
  void afterAttributeValueQuotedState();
  void selfClosingStartTagState();
  void attributeValueQuoted(char quote, State self);

  // Comment, markup declaration and CDATA section states (TokenizerCommentStates.cpp).
  void bogusCommentState();
  void markupDeclarationOpenState();
  void commentStartState();
  void commentStartDashState();
  void commentState();
  void commentLessThanSignState();
  void commentLessThanSignBangState();
  void commentLessThanSignBangDashState();
  void commentLessThanSignBangDashDashState();
  void commentEndDashState();
  void commentEndState();
  void commentEndBangState();
  void cdataSectionState();
  void cdataSectionBracketState();
  void cdataSectionEndState();

  // DOCTYPE states (TokenizerDoctypeStates.cpp).
  void doctypeState();
  void beforeDoctypeNameState();
  void doctypeNameState();
  void afterDoctypeNameState();
  void afterDoctypePublicKeywordState();
  void beforeDoctypePublicIdentifierState();
  void doctypePublicIdentifierDoubleQuotedState();
  void doctypePublicIdentifierSingleQuotedState();
  void afterDoctypePublicIdentifierState();
  void betweenDoctypePublicAndSystemIdentifiersState();
  void afterDoctypeSystemKeywordState();
  void beforeDoctypeSystemIdentifierState();
  void doctypeSystemIdentifierDoubleQuotedState();
  void doctypeSystemIdentifierSingleQuotedState();
  void afterDoctypeSystemIdentifierState();
  void bogusDoctypeState();
  void doctypeIdentifierQuoted(std::string& identifier, char quote, State after);

  // Character reference states (TokenizerCharacterReferenceStates.cpp).
  void characterReferenceState();
  void namedCharacterReferenceState();
  void ambiguousAmpersandState();
  void numericCharacterReferenceState();
  void hexadecimalCharacterReferenceStartState();
  void decimalCharacterReferenceStartState();
  void hexadecimalCharacterReferenceState();
  void decimalCharacterReferenceState();
  void numericCharacterReferenceEndState();
  bool consumedAsPartOfAttribute() const;
  void flushCodePointsConsumedAsCharacterReference();

  // Tokens (TokenizerMachine.cpp).
  /// Before a tag, comment or DOCTYPE token is created: when characters are pending, hands them
  /// out first and returns true; the state then runs again on the same input at the next call.
  bool handOutPendingCharacters() {
    if (token_->data.empty())
      return false;
    done_ = true;
    return true;
  }
  void emitCharacter(char c) { token_->data.push_back(c); }
  void emitCharacters(std::string_view text) { token_->data.append(text); }
  void emitReplacementCharacter() { token_->data.append(replacementCharacter); }
  void createStartTagToken() {
    token_->kind = TokenKind::startTag;
    token_->name.clear();
    token_->attributes.clear();
    token_->selfClosing = false;
    dropAttribute_ = false;
    if (attributeNamesIndexed_)
      forgetAttributeNames();
  }
  void createEndTagToken() {
    createStartTagToken();
    token_->kind = TokenKind::endTag;
  }
  /// Empties the index of the attribute names of a tag with many attributes.
  void forgetAttributeNames();
  void createCommentToken(std::string_view data);
  void createDoctypeToken();
  void startNewAttribute();
  void leaveAttributeName();
  void emitCurrentTagToken() {
    if (dropAttribute_) {
      token_->attributes.pop_back();
      dropAttribute_ = false;
    }
    if (token_->kind == TokenKind::startTag)
      lastStartTagName_.assign(token_->name);
    done_ = true;
  }
  void emitCurrentToken() { done_ = true; }
  void emitEndOfFile();
  bool isAppropriateEndTagToken() const;
  /// Turns an end tag token that was not appropriate back into characters: "</" and the
  /// temporary buffer.
  void emitEndTagAsCharacters();
  void appendToAttributeValue(std::string_view text) { token_->attributes.back().value.append(text); }

  static constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

  std::string preprocessed_;  // the preprocessed input, when the input needed it
  TextSource* source_ = nullptr;  // hands out the input piece by piece, when there is one
  std::string_view input_;
  std::size_t inputOffset_ = 0;  // where input_ begins in the whole text
  std::size_t pos_ = 0;
  State state_ = State::data;
  State returnState_ = State::data;
  Token* token_ = nullptr;
  bool done_ = false;
  bool foreignContent_ = false;
  bool dropAttribute_ = false;
  bool attributeNamesIndexed_ = false;
  std::uint32_t characterReferenceCode_ = 0;
  std::string lastStartTagName_;
  std::string temporaryBuffer_;
  std::unordered_set<std::string> attributeNames_;  // index of names on tags with many attributes
};

}  // namespace html::detail
