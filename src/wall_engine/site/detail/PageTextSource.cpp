#include "wall_engine/site/detail/PageTextSource.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

namespace wall_engine::detail {
namespace {

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

// The text read and parsed is given back in runs of at least this many bytes.
constexpr std::size_t giveBackBytes = 64 * 1024;

std::size_t systemPageSize() {
  static const auto size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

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
    : read_(std::move(read)), capacity_(capacity), pieceBytes_(std::max<std::size_t>(pieceBytes, 1)) {
  // One byte more than the page may have shows a page that grew; whole pages of address range.
  const std::size_t page = systemPageSize();
  reserved_ = (capacity + 1 + page - 1) / page * page;
  void* range = ::mmap(nullptr, reserved_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (range == MAP_FAILED) throw std::bad_alloc();
  base_ = static_cast<char*>(range);
}

PageTextSource::~PageTextSource() { ::munmap(base_, reserved_); }

std::string_view PageTextSource::readable(std::size_t position, std::size_t wanted) {
  while (!ended_ && filled_ - std::min(filled_, position) < wanted) readPiece(wanted);
  giveBack(position);
  return {base_, filled_};
}

std::size_t PageTextSource::size() {
  if (readBytes_ == 0 && !ended_) readPiece(0);
  return capacity_ - (byteOrderMark_ ? byteOrderMark.size() : 0);
}

void PageTextSource::readPiece(std::size_t wanted) {
  char* const at = base_ + filled_;
  const bool first = readBytes_ == 0;
  // The first piece holds a whole byte-order mark, if the page begins with one.
  const std::size_t least = std::max({pieceBytes_, wanted, first ? byteOrderMark.size() : 0});
  const std::size_t size = std::min({least, reserved_ - filled_, capacity_ + 1 - readBytes_});
  const std::size_t count = read_(at, size);
  if (count < size) ended_ = true;
  readBytes_ += count;
  if (readBytes_ > capacity_) {
    overran_ = true;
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

// Gives back the whole pages of text before the one before `position`'s (a tokenizer may step
// back over one byte, never further), once they make up giveBackBytes: each give-back costs two
// system calls and a flush of the address translations, too much for every page.
void PageTextSource::giveBack(std::size_t position) {
  const std::size_t page = systemPageSize();
  const std::size_t pageOfPosition = std::min(position, filled_) / page * page;
  if (pageOfPosition < page) return;
  const std::size_t keepFrom = pageOfPosition - page;
  if (keepFrom < released_ + std::max(giveBackBytes, page)) return;
  char* const start = base_ + released_;
  ::madvise(start, keepFrom - released_, MADV_DONTNEED);
  ::mprotect(start, keepFrom - released_, PROT_NONE);
  released_ = keepFrom;
}

}  // namespace wall_engine::detail
