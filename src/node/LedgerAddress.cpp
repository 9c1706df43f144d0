#include "node/LedgerAddress.hpp"

#include "node/Bech32.hpp"

namespace node {

namespace detail {

std::string lowerCaseBech32(std::string_view view) {
  std::string text(view);
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

}  // namespace detail

LedgerAddress::LedgerAddress(std::string hrp, std::vector<std::uint8_t> core) {
  auto parts = std::make_shared<Parts>();
  parts->hrp = detail::lowerCaseBech32(hrp);
  parts->core = std::move(core);
  parts->text = encodeBech32(parts->hrp, regroupBits(parts->core, 8, 5, true), maxTextLength);
  parts_ = std::move(parts);
}

LedgerAddress LedgerAddress::parse(std::string_view text) {
  // A page holds thousands of addresses, most of them the same few accounts.
  thread_local detail::RecentBech32Parts<256> recent;
  LedgerAddress address;
  address.parts_ = recent.find(text);
  if (address.parts_) return address;
  Bech32Data decoded = decodeBech32(text, maxTextLength);
  auto parts = std::make_shared<Parts>();
  parts->core = regroupBits(decoded.groups, 5, 8, false);
  parts->hrp = std::move(decoded.hrp);
  // The groups regroup into bytes without padding, so encoding the bytes again gives the same
  // groups and checksum: the text form is the given text in lower case (mixed case is refused).
  parts->text = detail::lowerCaseBech32(text);
  recent.keep(parts);
  address.parts_ = std::move(parts);
  return address;
}

const LedgerAddress::Parts& LedgerAddress::parts() const {
  static const Parts none;
  return parts_ ? *parts_ : none;
}

}  // namespace node
