#include "node/LedgerAddress.hpp"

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

LedgerAddress::LedgerAddress(std::string hrp, std::vector<std::uint8_t> core)
    : hrp_(lowerCase(std::move(hrp))), core_(std::move(core)),
      text_(encodeBech32(hrp_, regroupBits(core_, 8, 5, true), maxTextLength)) {}

LedgerAddress LedgerAddress::parse(std::string_view text) {
  Bech32Data decoded = decodeBech32(text, maxTextLength);
  LedgerAddress address;
  address.core_ = regroupBits(decoded.groups, 5, 8, false);
  address.hrp_ = std::move(decoded.hrp);
  // The groups regroup into bytes without padding, so encoding the bytes again gives the same
  // groups and checksum: the text form is the given text in lower case (mixed case is refused).
  address.text_ = lowerCase(text);
  return address;
}

}  // namespace node
