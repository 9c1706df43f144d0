#include "node/TokenStandardId.hpp"

#include <cstddef>

#include "node/Bech32.hpp"
#include "node/Errors.hpp"

namespace node {

namespace {

constexpr std::string_view tokenStandardHrp = "zts";
constexpr std::size_t tokenStandardCoreLength = 10;

}  // namespace

TokenStandardId TokenStandardId::parse(std::string_view text) {
  // A page names a few tokens many times.
  thread_local detail::RecentBech32Parts<64> recent;
  TokenStandardId id;
  id.parts_ = recent.find(text);
  if (id.parts_) return id;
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
  parts->text = detail::lowerCaseBech32(text);
  parts->hrp = std::move(decoded.hrp);
  parts->core = std::move(core);
  recent.keep(parts);
  id.parts_ = std::move(parts);
  return id;
}

const TokenStandardId::Parts& TokenStandardId::parts() const {
  static const Parts none;
  return parts_ ? *parts_ : none;
}

}  // namespace node
