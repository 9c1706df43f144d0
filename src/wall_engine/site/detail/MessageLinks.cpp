#include "wall_engine/site/detail/MessageLinks.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "node/detail/WordBytes.hpp"

namespace wall_engine::detail {

namespace {

constexpr std::size_t hashLength = 64;
constexpr std::string_view afterHash = "\"><span style=\"color:grey;\">";

// Whether the 64 bytes at `text` are all lower-case hex digits; eight are checked at once, one
// per byte of a word.
bool isHashText(const char* text) {
  using node::detail::bytesWithin;
  constexpr std::uint64_t top = node::detail::eachByte(0x80);
  std::uint64_t outside = 0;
  for (std::size_t i = 0; i < hashLength; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text + i, 8);  // the byte order does not matter: each byte is checked alone
    outside |= (word & top) | ((bytesWithin(word, '0', '9') | bytesWithin(word, 'a', 'f')) ^ top);
  }
  return outside == 0;
}

}  // namespace

std::string messageLinkOpening(std::string_view explorerTransactionUrl) {
  return "<a href=\"" + std::string(explorerTransactionUrl);
}

MessageLinkScanner::MessageLinkScanner(std::string opening, Found found)
    : opening_(std::move(opening)),
      searcher_(opening_.begin(), opening_.end()),
      found_(std::move(found)),
      length_(opening_.size() + hashLength + afterHash.size()) {
  carry_.reserve(length_);
}

void MessageLinkScanner::add(std::string_view piece) {
  // A link whose last byte is in this piece begins either in the piece or in the carried tail of
  // the text before it; each link is reported once, when its last byte comes.
  if (!carry_.empty()) {
    std::string edge = carry_;
    edge.append(piece.substr(0, std::min(piece.size(), length_ - 1)));
    scan(edge, offset_ - carry_.size(), carry_.size(), carry_.size());
  }
  scan(piece, offset_, piece.size(), 0);
  const std::size_t keep = length_ - 1;
  if (piece.size() >= keep) {
    carry_.assign(piece.substr(piece.size() - keep));
  } else {
    carry_.append(piece);
    if (carry_.size() > keep) carry_.erase(0, carry_.size() - keep);
  }
  offset_ += piece.size();
}

// Reports the links in `text` (which begins at `base` in the whole text) that begin before
// `startsBelow` and end after `endsBeyond`.
void MessageLinkScanner::scan(std::string_view text, std::size_t base, std::size_t startsBelow,
                              std::size_t endsBeyond) {
  // The opening is long (the explorer URL is in it): a search that skips by it is much faster here
  // than one that stops at every "<" of the page.
  const auto find = [&](std::size_t from) {
    const auto at = std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), searcher_);
    return at == text.end() ? std::string_view::npos : static_cast<std::size_t>(at - text.begin());
  };
  for (std::size_t at = find(0); at < startsBelow; at = find(at + 1)) {
    if (text.size() - at < length_ || at + length_ <= endsBeyond) continue;
    const std::string_view hash = text.substr(at + opening_.size(), hashLength);
    if (isHashText(hash.data()) && text.substr(at + opening_.size() + hashLength, afterHash.size()) == afterHash)
      found_(base + at, hash);
  }
}

}  // namespace wall_engine::detail
