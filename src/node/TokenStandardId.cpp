#include "node/TokenStandardId.hpp"

#include <array>
#include <cstddef>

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
  // The identifiers parsed last, by a hash of their text: direct-mapped, a newer text takes the
  // place of an older one. Only texts that parsed are kept, so an error is raised every time.
  constexpr std::size_t cacheSize = 64;
  thread_local std::array<std::shared_ptr<const Parts>, cacheSize> recent;
  const std::size_t slot = std::hash<std::string_view>{}(text) % cacheSize;
  TokenStandardId id;
  if (recent[slot] && recent[slot]->text == text) {
    id.parts_ = recent[slot];
    return id;
  }
  Bech32Data decoded = decodeBech32(text, maxTextLength);
  std::vector<std::uint8_t> core = regroupBits(decoded.groups, 5, 8, false);
  if (decoded.hrp != tokenStandardHrp) {
    throw errors::invalidZtsPrefix(decoded.hrp);
  }
  if (core.size() != tokenStandardCoreLength) {
    throw errors::invalidZtsSize(core.size());
  }
  auto parts = std::make_shared<Parts>();
  // A text that decodes is its own text form once in lower case (mixed case is refused).
  parts->text = lowerCase(text);
  parts->hrp = std::move(decoded.hrp);
  parts->core = std::move(core);
  recent[slot] = parts;
  id.parts_ = std::move(parts);
  return id;
}

const TokenStandardId::Parts& TokenStandardId::parts() const {
  static const Parts none;
  return parts_ ? *parts_ : none;
}

}  // namespace node
