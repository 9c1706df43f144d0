// Feeds arbitrary bytes to the HTML platform: one tokenizer pass (initial state and foreign-content
// flag picked by the first byte), fragment parsing with a div context, document parsing, and the
// page serialisation of both trees. Besides the sanitizers, it checks that every token holds valid
// UTF-8, that each token consumes input, and that the document's page form written while it is
// parsed (from a source that hands the text out in small pieces) is the whole tree's page form.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "html/Node.hpp"
#include "html/PageStream.hpp"
#include "html/Tokenizer.hpp"
#include "html/detail/TokenizerInput.hpp"

namespace {

bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t needed = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    if (b < 0x80) {
      ++i;
      continue;
    }
    if (b >= 0xC2 && b <= 0xDF) {
      needed = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      needed = 2;
      lower = b == 0xE0 ? 0xA0 : 0x80;
      upper = b == 0xED ? 0x9F : 0xBF;
    } else if (b >= 0xF0 && b <= 0xF4) {
      needed = 3;
      lower = b == 0xF0 ? 0x90 : 0x80;
      upper = b == 0xF4 ? 0x8F : 0xBF;
    } else {
      return false;
    }
    if (text.size() - i <= needed)
      return false;
    for (std::size_t k = 1; k <= needed; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if (c < lower || c > upper)
        return false;
      lower = 0x80;
      upper = 0xBF;
    }
    i += needed + 1;
  }
  return true;
}

void check(bool condition) {
  if (!condition)
    __builtin_trap();
}

void tokenizerPass(std::string_view input) {
  if (input.empty())
    return;
  static constexpr html::TokenizerState states[] = {
      html::TokenizerState::data,       html::TokenizerState::rcdata,
      html::TokenizerState::rawtext,    html::TokenizerState::scriptData,
      html::TokenizerState::plaintext,  html::TokenizerState::cdataSection,
  };
  const auto selector = static_cast<unsigned char>(input[0]);
  const std::string_view text = input.substr(1);
  html::Tokenizer tokenizer(text);
  tokenizer.setState(states[selector % 6]);
  tokenizer.setForeignContent((selector & 0x08) != 0);
  if ((selector & 0x10) != 0)
    tokenizer.setLastStartTagName("title");
  html::Token token;
  std::size_t tokens = 0;
  do {
    tokenizer.next(token);
    ++tokens;
    // Every token but the last consumes at least one byte, so there are never more of them.
    check(tokens <= text.size() + 1);
    check(isValidUtf8(token.name) && isValidUtf8(token.data) && isValidUtf8(token.publicId) &&
          isValidUtf8(token.systemId));
    for (const auto& attribute : token.attributes)
      check(isValidUtf8(attribute.name) && isValidUtf8(attribute.value));
  } while (token.kind != html::TokenKind::endOfFile);
}

// Hands out the preprocessed text in pieces of a few bytes, as a page is read from its file,
// each time in a window of fresh memory that begins at the byte before the position: a parser
// that read behind it, or kept reading an old window (freed), reads outside what it was given.
class PiecewiseText final : public html::TextSource {
public:
  PiecewiseText(std::string_view input, std::size_t piece)
      : text_(html::detail::preprocessInput(input)), size_(input.size()), piece_(piece) {}
  html::TextWindow readable(std::size_t position, std::size_t wanted) override {
    while (readable_ < text_.size() && readable_ - std::min(readable_, position) < wanted)
      readable_ = std::min(text_.size(), readable_ + piece_);
    const std::size_t offset = std::min(position, readable_) == 0 ? 0 : std::min(position, readable_) - 1;
    window_ = std::make_unique<char[]>(readable_ - offset + 1);
    std::copy(text_.data() + offset, text_.data() + readable_, window_.get());
    return {std::string_view(window_.get(), readable_ - offset), offset};
  }
  std::size_t size() override { return size_; }

private:
  std::string text_;
  std::size_t size_;
  std::size_t piece_;
  std::size_t readable_ = 0;
  std::unique_ptr<char[]> window_;
};

class StringSink final : public html::PageSink {
public:
  void write(std::string_view piece) override { text.append(piece); }
  std::string text;
};

// The marker of a wall page: its element's text is written with braces guarded.
constexpr std::string_view guardStartTag = "<div class=\"excerpt\">";

void streamedPass(std::string_view input) {
  html::PageSerializeOptions options;
  options.braceGuardStartTag = guardStartTag;
  const std::size_t piece = input.empty() ? 1 : static_cast<unsigned char>(input.back()) % 16 + 1;
  PiecewiseText source(input, piece);
  StringSink sink;
  const html::PageStreamResult result = html::streamPage(source, sink, options);
  // A page given up is serialised from the whole tree by the caller.
  if (result.givenUp != html::PageGivenUp::no) return;
  const html::Document document = html::parseDocument(input);
  check(sink.text == html::serializePage(*document.root(), options));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  tokenizerPass(input);

  const html::Document fragment = html::parseFragment(input, "div");
  const std::string fragmentText = html::serializePage(*fragment.root());
  check(isValidUtf8(fragmentText));

  const html::Document document = html::parseDocument(input);
  const std::string documentText = html::serializePage(*document.root());
  check(isValidUtf8(documentText));

  streamedPass(input);
  return 0;
}
