#include "node/TokenStandardId.hpp"

#include "node/Bech32.hpp"
#include "node/Errors.hpp"

namespace node {

namespace {

constexpr std::string_view tokenStandardHrp = "zts";
constexpr std::size_t tokenStandardCoreLength = 10;

std::string lowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

}  // namespace

TokenStandardId TokenStandardId::parse(std::string_view text) {
  Bech32Data decoded = decodeBech32(text, maxTextLength);
  std::vector<std::uint8_t> core = regroupBits(decoded.groups, 5, 8, false);
  if (decoded.hrp != tokenStandardHrp) {
    throw errors::invalidZtsPrefix(decoded.hrp);
  }
  if (core.size() != tokenStandardCoreLength) {
    throw errors::invalidZtsSize(core.size());
  }
  TokenStandardId id;
  // A text that decodes is its own text form once in lower case (mixed case is refused).
  id.text_ = lowerCase(text);
  id.hrp_ = std::move(decoded.hrp);
  id.core_ = std::move(core);
  return id;
}

}  // namespace node
