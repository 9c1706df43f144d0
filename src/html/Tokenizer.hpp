#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace html {

/// Kinds of token that the tokenizer emits.
enum class TokenKind : std::uint8_t { doctype, startTag, endTag, comment, characters, endOfFile };

/// An attribute of a tag token, in source order; of duplicates only the first is kept.
struct TokenAttribute {
  std::string name;  // ASCII lower-cased
  std::string value;
};

/// One token. The tokenizer reuses the object it is given, so a consumer copies what it keeps.
struct Token {
  TokenKind kind = TokenKind::endOfFile;
  std::string name;  // tag name (ASCII lower-cased) or doctype name
  std::vector<TokenAttribute> attributes;
  bool selfClosing = false;
  /// characters: a run of one or more characters (UTF-8); the tokenizer may split runs anywhere.
  /// In the data state U+0000 is passed through as is; the other states replace it by U+FFFD
  /// as the standard says. comment: the comment's text.
  std::string data;
  // doctype only
  bool hasName = false;
  bool hasPublicId = false;
  bool hasSystemId = false;
  bool forceQuirks = false;
  std::string publicId;
  std::string systemId;
};

/// The states that a consumer can switch the tokenizer to (the tree builder does after `title`,
/// `textarea`, `style`, `script`, `plaintext` and the like; the conformance runner at the start).
enum class TokenizerState : std::uint8_t {
  data,
  rcdata,
  rawtext,
  scriptData,
  plaintext,
  cdataSection,
};

/// The WHATWG HTML tokenizer over a whole input text. The input is preprocessed first: CR LF and
/// lone CR become LF, and bytes that are not valid UTF-8 become U+FFFD.
///
/// Input that needs no preprocessing is read in place, so `input` must stay alive and unchanged
/// as long as the tokenizer is used.
class Tokenizer {
public:
  explicit Tokenizer(std::string_view input);
  ~Tokenizer();
  Tokenizer(const Tokenizer&) = delete;
  Tokenizer& operator=(const Tokenizer&) = delete;

  /// Fills `token` with the next token. After the end-of-file token it keeps giving end-of-file.
  void next(Token& token);

  /// Switches to `state` before the next token is read.
  void setState(TokenizerState state);

  /// Sets the name of the last start tag emitted (for "appropriate end tag token"); the tokenizer
  /// also tracks this itself.
  void setLastStartTagName(std::string_view name);

  /// Whether the adjusted current node is an element outside the HTML namespace: then
  /// "<![CDATA[" opens a CDATA section instead of a bogus comment.
  void setForeignContent(bool foreign);

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace html
