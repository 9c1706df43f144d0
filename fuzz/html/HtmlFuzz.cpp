// Feeds arbitrary bytes to the HTML platform: one tokenizer pass (initial state and foreign-content
// flag picked by the first byte), fragment parsing with a div context, document parsing, and the
// page serialisation of both trees. Besides the sanitizers, it checks that every token holds valid
// UTF-8 and that each token consumes input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "html/Node.hpp"
#include "html/Tokenizer.hpp"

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
  return 0;
}
