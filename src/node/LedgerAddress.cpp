#include "node/LedgerAddress.hpp"

#include <array>
#include <cstddef>

#include "node/Bech32.hpp"

namespace node {

namespace {

std::string lowerCase(std::string_view view) {
  std::string text(view);
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

}  // namespace

LedgerAddress::LedgerAddress(std::string hrp, std::vector<std::uint8_t> core) {
  auto parts = std::make_shared<Parts>();
  parts->hrp = lowerCase(hrp);
  parts->core = std::move(core);
  parts->text = encodeBech32(parts->hrp, regroupBits(parts->core, 8, 5, true), maxTextLength);
  parts_ = std::move(parts);
}

LedgerAddress LedgerAddress::parse(std::string_view text) {
  // The addresses parsed last, by a hash of their text: direct-mapped, a newer text takes the
  // place of an older one. Only texts that parsed are kept, so an error is raised every time.
  constexpr std::size_t cacheSize = 256;
  thread_local std::array<std::shared_ptr<const Parts>, cacheSize> recent;
  const std::size_t slot = std::hash<std::string_view>{}(text) % cacheSize;
  LedgerAddress address;
  if (recent[slot] && recent[slot]->text == text) {
    address.parts_ = recent[slot];
    return address;
  }
  Bech32Data decoded = decodeBech32(text, maxTextLength);
  auto parts = std::make_shared<Parts>();
  parts->core = regroupBits(decoded.groups, 5, 8, false);
  parts->hrp = std::move(decoded.hrp);
  // The groups regroup into bytes without padding, so encoding the bytes again gives the same
  // groups and checksum: the text form is the given text in lower case (mixed case is refused).
  parts->text = lowerCase(text);
  recent[slot] = parts;
  address.parts_ = std::move(parts);
  return address;
}

const LedgerAddress::Parts& LedgerAddress::parts() const {
  static const Parts none;
  return parts_ ? *parts_ : none;
}

}  // namespace node
