#include "wall_engine/site/detail/PageTextSource.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace wall_engine::detail {
namespace {

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

// Turns every CR LF pair and every lone CR of the `size` bytes at `text` into one LF, in place;
// returns the new size. `afterCarriageReturn` carries a CR at the end over to the next piece,
// whose LF at the start then goes.
std::size_t normaliseLineEnds(char* text, std::size_t size, bool& afterCarriageReturn) {
  const char* in = text;
  const char* const end = text + size;
  char* out = text;
  if (afterCarriageReturn && in != end) {
    afterCarriageReturn = false;
    if (*in == '\n') ++in;
  }
  while (in != end) {
    const auto* cr = static_cast<const char*>(std::memchr(in, '\r', static_cast<std::size_t>(end - in)));
    const char* const stop = cr != nullptr ? cr : end;
    if (out != in) std::memmove(out, in, static_cast<std::size_t>(stop - in));
    out += stop - in;
    in = stop;
    if (cr == nullptr) break;
    *out++ = '\n';
    ++in;
    if (in == end)
      afterCarriageReturn = true;
    else if (*in == '\n')
      ++in;
  }
  return static_cast<std::size_t>(out - text);
}

}  // namespace

PageTextSource::PageTextSource(std::size_t capacity, Reader read, std::size_t pieceBytes)
    : read_(std::move(read)), capacity_(capacity), pieceBytes_(std::max<std::size_t>(pieceBytes, 1)) {}

html::TextWindow PageTextSource::readable(std::size_t position, std::size_t wanted) {
  const auto readableAfter = [&] {
    const std::size_t end = offset_ + filled_;
    return end - std::min(end, position);
  };
  if (!ended_ && readableAfter() < wanted) {
    // The text before the byte before `position` is not read again: the rest moves to the front
    // of the buffer, and the pieces read now go behind it.
    const std::size_t end = offset_ + filled_;
    const std::size_t keepFrom = std::clamp(position, offset_ + 1, end + 1) - 1;
    if (keepFrom > offset_) {
      std::memmove(buffer_.get(), buffer_.get() + (keepFrom - offset_), end - keepFrom);
      filled_ = end - keepFrom;
      offset_ = keepFrom;
    }
    while (!ended_ && readableAfter() < wanted) readPiece(wanted);
  }
  return {std::string_view(buffer_.get(), filled_), offset_};
}

std::size_t PageTextSource::size() {
  if (readBytes_ == 0 && !ended_) readPiece(0);
  return capacity_ - (byteOrderMark_ ? byteOrderMark.size() : 0);
}

void PageTextSource::readPiece(std::size_t wanted) {
  const bool first = readBytes_ == 0;
  // The first piece holds a whole byte-order mark, if the page begins with one.
  const std::size_t least = std::max({pieceBytes_, wanted, first ? byteOrderMark.size() : 0});
  // One byte more than the page has shows a page that grew.
  const std::size_t size = std::min(least, capacity_ + 1 - readBytes_);
  if (bufferBytes_ - filled_ < size) {
    // Room for two pieces, so that the text kept from the last one and the next fit.
    const std::size_t twoPieces = std::min(2 * std::max(bufferBytes_, pieceBytes_), capacity_ + 1);
    const std::size_t bytes = std::max(filled_ + size, twoPieces);
    auto grown = std::make_unique_for_overwrite<char[]>(bytes);
    if (filled_ > 0) std::memcpy(grown.get(), buffer_.get(), filled_);
    buffer_ = std::move(grown);
    bufferBytes_ = bytes;
  }
  char* const at = buffer_.get() + filled_;
  const std::size_t count = read_(at, size);
  if (count < size) ended_ = true;
  readBytes_ += count;
  if (readBytes_ > capacity_ || (ended_ && readBytes_ < capacity_)) {
    changedSize_ = true;
    ended_ = true;
    return;
  }
  const std::string_view piece(at, count);
  if (!check_.add(piece) || (ended_ && !check_.finish())) {
    ended_ = true;
    return;
  }
  std::size_t skipped = 0;
  if (first && piece.starts_with(byteOrderMark)) {
    skipped = byteOrderMark.size();
    byteOrderMark_ = true;
  }
  if (skipped > 0) std::memmove(at, at + skipped, count - skipped);
  filled_ += normaliseLineEnds(at, count - skipped, afterCarriageReturn_);
}

}  // namespace wall_engine::detail
