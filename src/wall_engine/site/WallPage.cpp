#include "wall_engine/site/WallPage.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "node/LedgerHash.hpp"
#include "wall_engine/AtomicFile.hpp"
#include "wall_engine/Errors.hpp"
#include "wall_engine/detail/FileText.hpp"
#include "wall_engine/detail/Utf8.hpp"
#include "wall_engine/site/detail/MessageLinks.hpp"
#include "wall_engine/site/detail/PagePieces.hpp"
#include "wall_engine/site/detail/PageTextSource.hpp"
#include "wall_engine/site/detail/WallPageText.hpp"

namespace wall_engine {

namespace fs = std::filesystem;

namespace {

WallUpdateError cannotRead(const fs::path& page, int error) {
  return WallUpdateError("cannot read wall page " + page.string() + ": " + std::generic_category().message(error));
}

std::string readPage(const fs::path& page) {
  detail::FileText file = detail::readFileText(page);
  if (file.error != 0) throw cannotRead(page, file.error);
  return std::move(file.text);
}

WallUpdateError notUtf8(const fs::path& page, std::size_t offset) {
  return WallUpdateError("wall page " + page.string() + " is not valid UTF-8: malformed byte sequence at offset " +
                         std::to_string(offset));
}

WallUpdateError changedWhileRead(const fs::path& page) {
  return WallUpdateError("wall page " + page.string() + " changed while it was read");
}

WallUpdateError noMarker(const fs::path& page, std::string_view marker) {
  return WallUpdateError("wall page " + page.string() + " holds no marker " + std::string(marker));
}

WallUpdateError unguardedMarker(const fs::path& page, std::string_view marker, std::string_view ancestor) {
  return WallUpdateError("wall page " + page.string() + " holds the marker " + std::string(marker) +
                         " inside an element named " + std::string(ancestor) +
                         ", which cannot keep the message lines inside the marker: move the marker out of it");
}

WallUpdateError tooCostly(const fs::path& page) {
  return WallUpdateError("wall page " + page.string() +
                         " needs more parser work than its size allows (its markup makes the parser rebuild or move "
                         "formatting elements over and over), so it would not be written back as a browser reads "
                         "it: repair its misnested markup");
}

WallUpdateError cannotWrite(const fs::path& page, const std::system_error& error) {
  return WallUpdateError("cannot write wall page " + page.string() + ": " + error.code().message());
}

// The page read whole, checked for UTF-8, parsed as a document and serialised again.
detail::SerializedWallPage serializedPage(const fs::path& page, std::string_view marker) {
  std::string text = readPage(page);
  detail::Utf8Check check;
  if (!check.add(text) || !check.finish()) throw notUtf8(page, *check.malformedAt());
  return detail::serializedWallPage(std::move(text), marker);
}

// The page as the file descriptor `fd` reads it: fills `buffer` as far as the page goes.
std::size_t readFully(int fd, const fs::path& page, char* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t count = ::read(fd, buffer + done, size - done);
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      throw cannotRead(page, errno);
    }
    done += static_cast<std::size_t>(count);
  }
  return done;
}

// Reads the page through `fd` to its end, checking it for UTF-8 on the way and handing each piece
// to `links` (when given); returns its size.
std::size_t checkedSize(int fd, const fs::path& page, detail::MessageLinkScanner* links = nullptr) {
  std::vector<char> buffer(64 * 1024);
  detail::Utf8Check check;
  std::size_t size = 0;
  for (;;) {
    const std::size_t count = readFully(fd, page, buffer.data(), buffer.size());
    size += count;
    if (!check.add(std::string_view(buffer.data(), count))) break;
    if (links != nullptr) links->add(std::string_view(buffer.data(), count));
    if (count < buffer.size()) break;
  }
  if (!check.finish()) throw notUtf8(page, *check.malformedAt());
  return size;
}

// The new page goes into a temporary file beside it, made when the first piece comes.
class NewPageFile final : public detail::UpdatedPageOutput {
public:
  explicit NewPageFile(const fs::path& page) : page_(page) {}
  void write(std::span<const std::string_view> pieces) override {
    if (!file_) file_.emplace(page_);
    file_->write(pieces);
  }
  void commit() { file_->commit(); }

private:
  fs::path page_;
  std::optional<AtomicFileWriter> file_;
};

class FileDescriptor {
public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { ::close(fd_); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

private:
  int fd_;
};

// The update through the whole tree: the page read into memory, parsed, serialised and written.
void updateThroughWholeTree(const fs::path& page, const std::vector<std::string>& lines, std::string_view marker) {
  const detail::SerializedWallPage serialized = serializedPage(page, marker);
  if (serialized.workExhausted) throw tooCostly(page);
  if (serialized.marker.count == 0) throw noMarker(page, marker);
  if (!serialized.marker.unguardedAncestor.empty())
    throw unguardedMarker(page, marker, serialized.marker.unguardedAncestor);
  // Written in pieces: the serialised page around the marker and the lines, without a joined copy.
  const std::vector<std::string_view> pieces =
      detail::updatedWallPieces(serialized.text, lines, serialized.marker.afterStartTag);
  try {
    writeFileAtomically(page, pieces);
  } catch (const std::system_error& error) {
    throw cannotWrite(page, error);
  }
}

// The update while the page is parsed: the page is read twice, once to check that it is UTF-8
// before anything is parsed (checkedSize, which gave `size`), then piece by piece through `fd`
// while it is parsed and the new page written, so that neither holds all of it. Leaves the page
// untouched unless the outcome is `written`.
detail::StreamedUpdate streamUpdate(int fd, std::size_t size, const fs::path& page,
                                    const std::vector<std::string>& lines, std::string_view marker) {
  if (::lseek(fd, 0, SEEK_SET) != 0) throw cannotRead(page, errno);
  detail::PageTextSource source(size, [&](char* buffer, std::size_t count) {
    return readFully(fd, page, buffer, count);
  });
  NewPageFile file(page);
  try {
    const detail::StreamedUpdateResult result = detail::streamWallUpdate(source, lines, marker, file);
    const detail::StreamedUpdate outcome = result.outcome;
    if (source.changedSize()) throw changedWhileRead(page);
    if (source.malformedAt()) throw notUtf8(page, *source.malformedAt());
    if (outcome == detail::StreamedUpdate::workExhausted) throw tooCostly(page);
    if (outcome == detail::StreamedUpdate::noMarker) throw noMarker(page, marker);
    if (outcome == detail::StreamedUpdate::unguarded)
      throw unguardedMarker(page, marker, result.marker.unguardedAncestor);
    if (outcome == detail::StreamedUpdate::written) file.commit();
    return outcome;
  } catch (const std::system_error& error) {
    throw cannotWrite(page, error);
  }
}

int openPage(const fs::path& page) {
  const int fd = ::open(page.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw cannotRead(page, errno);
  return fd;
}

// The update of the page opened as `fd` (`size` bytes, checked): streamed, or through the whole
// tree when the page cannot be streamed.
void update(int fd, std::size_t size, const fs::path& page, const std::vector<std::string>& lines,
            std::string_view marker) {
  if (streamUpdate(fd, size, page, lines, marker) == detail::StreamedUpdate::needsWholeTree)
    updateThroughWholeTree(page, lines, marker);
}

// A block hash in binary, 32 bytes: a batch's hashes are kept sorted in this form, so that a long
// catch-up's worth of them costs little beside its lines.
using BlockHash = std::array<unsigned char, 32>;

BlockHash blockHash(std::string_view hex) {
  const node::LedgerHash parsed = node::LedgerHash::parse(hex);
  BlockHash hash{};
  std::copy(parsed.bytes().begin(), parsed.bytes().end(), hash.begin());
  return hash;
}

// A message line's link at the head of a line of a batch: the line's own indentation included,
// so that a line left out takes its indentation along.
std::string batchLinkOpening(std::string_view explorerTransactionUrl) {
  return "\t\t\t\t" + detail::messageLinkOpening(explorerTransactionUrl);
}

// The batch `lines` (one text in pieces) without the message lines that `keep` refuses, in one
// text. A message line reaches from its link to the next one, or to the end of the batch; text
// before the first link is kept.
std::string keptLines(const std::vector<std::string>& lines, std::string_view explorerTransactionUrl,
                      const std::function<bool(std::string_view hash)>& keep) {
  struct Head {
    std::size_t offset;
    bool kept;
  };
  std::vector<Head> heads;
  detail::MessageLinkScanner scanner(batchLinkOpening(explorerTransactionUrl),
                                     [&](std::size_t offset, std::string_view hash) {
                                       heads.push_back(Head{offset, keep(hash)});
                                     });
  std::size_t total = 0;
  for (const std::string& piece : lines) {
    scanner.add(piece);
    total += piece.size();
  }
  heads.push_back(Head{total, false});

  // Copies the bytes from..to of the batch, the pieces walked once from the start to the end.
  std::string text;
  std::size_t piece = 0;
  std::size_t pieceStart = 0;
  const auto copy = [&](std::size_t from, std::size_t to) {
    while (from < to) {
      while (pieceStart + lines[piece].size() <= from) pieceStart += lines[piece++].size();
      const std::size_t end = std::min(to, pieceStart + lines[piece].size());
      text.append(lines[piece], from - pieceStart, end - from);
      from = end;
    }
  };
  copy(0, heads.front().offset);
  for (std::size_t i = 0; i + 1 < heads.size(); ++i) {
    if (heads[i].kept) copy(heads[i].offset, heads[i + 1].offset);
  }
  return text;
}

// The page read whole and checked for UTF-8, and the message lines of `hashes` on it.
struct PageLines {
  std::string text;
  std::vector<detail::PagePiece> pieces;
  std::vector<std::string> found;  // in page order, each once
};

PageLines findLines(const fs::path& page, const std::vector<std::string>& hashes) {
  PageLines lines;
  lines.text = readPage(page);
  detail::Utf8Check check;
  if (!check.add(lines.text) || !check.finish()) throw notUtf8(page, *check.malformedAt());
  const std::unordered_set<std::string_view> wanted(hashes.begin(), hashes.end());
  std::unordered_set<std::string_view> seen;
  lines.pieces = detail::pagePieces(lines.text);
  for (const detail::PagePiece& piece : lines.pieces)
    if (piece.isMessageLine() && wanted.contains(piece.hash) && seen.insert(piece.hash).second)
      lines.found.emplace_back(piece.hash);
  return lines;
}

}  // namespace

std::vector<std::string> messageLinesOnPage(const fs::path& page, const std::vector<std::string>& hashes) {
  return findLines(page, hashes).found;
}

std::vector<std::string> takeDownMessageLines(const fs::path& page, const std::vector<std::string>& hashes) {
  const PageLines lines = findLines(page, hashes);
  if (lines.found.empty()) return {};
  const std::unordered_set<std::string_view> gone(lines.found.begin(), lines.found.end());
  std::vector<std::string_view> kept;
  kept.reserve(lines.pieces.size());
  for (const detail::PagePiece& piece : lines.pieces)
    if (!(piece.isMessageLine() && gone.contains(piece.hash))) kept.push_back(piece.text);
  try {
    writeFileAtomically(page, kept);
  } catch (const std::system_error& error) {
    throw cannotWrite(page, error);
  }
  return lines.found;
}

std::size_t countWallMarkers(const fs::path& page, std::string_view marker) {
  const detail::SerializedWallPage serialized = serializedPage(page, marker);
  if (serialized.workExhausted) throw tooCostly(page);
  if (!serialized.marker.unguardedAncestor.empty())
    throw unguardedMarker(page, marker, serialized.marker.unguardedAncestor);
  return serialized.marker.count;
}

void updateWallPage(const fs::path& page, const std::vector<std::string>& lines, std::string_view marker) {
  const FileDescriptor fd(openPage(page));
  update(fd.get(), checkedSize(fd.get(), page), page, lines, marker);
}

WallUpdate addMessageLines(const fs::path& page, const std::vector<std::string>& lines, std::string_view marker,
                           std::string_view explorerTransactionUrl) {
  // The hashes of the batch's lines, sorted; a hash that comes twice is counted once here.
  std::vector<BlockHash> batch;
  {
    detail::MessageLinkScanner scanner(batchLinkOpening(explorerTransactionUrl),
                                       [&](std::size_t, std::string_view hash) { batch.push_back(blockHash(hash)); });
    for (const std::string& piece : lines) scanner.add(piece);
  }
  const std::size_t linesInBatch = batch.size();
  std::sort(batch.begin(), batch.end());
  batch.erase(std::unique(batch.begin(), batch.end()), batch.end());
  const auto indexOf = [&](std::string_view hash) -> std::optional<std::size_t> {
    const BlockHash key = blockHash(hash);
    const auto at = std::lower_bound(batch.begin(), batch.end(), key);
    if (at == batch.end() || *at != key) return std::nullopt;
    return static_cast<std::size_t>(at - batch.begin());
  };

  // The check pass over the page also finds which of them stand on it already.
  const FileDescriptor fd(openPage(page));
  std::vector<bool> onPage(batch.size(), false);
  std::size_t size = 0;
  {
    detail::MessageLinkScanner scanner(detail::messageLinkOpening(explorerTransactionUrl),
                                       [&](std::size_t, std::string_view hash) {
                                         if (const auto index = indexOf(hash)) onPage[*index] = true;
                                       });
    size = checkedSize(fd.get(), page, batch.empty() ? nullptr : &scanner);
  }

  WallUpdate result;
  const bool anyOnPage = std::find(onPage.begin(), onPage.end(), true) != onPage.end();
  if (!anyOnPage && linesInBatch == batch.size()) {
    update(fd.get(), size, page, lines, marker);
    result.written = true;
    return result;
  }
  // A line is left out when its block stands on the page, or on a line before it in the batch.
  std::vector<bool> taken(batch.size(), false);
  const std::vector<std::string> kept{keptLines(lines, explorerTransactionUrl, [&](std::string_view hash) {
    const std::size_t index = *indexOf(hash);
    const bool keep = !onPage[index] && !taken[index];
    taken[index] = true;
    if (!keep) ++result.leftOut;
    return keep;
  })};
  if (kept.front().empty()) return result;
  update(fd.get(), size, page, kept, marker);
  result.written = true;
  return result;
}

WallUpdate updateWall(const std::vector<std::string>& lines, const EngineSettings& settings) {
  return addMessageLines(fs::path(settings.siteDirectory + settings.wallFileName), lines, settings.wallMarker,
                         settings.explorerTransactionUrl);
}

}  // namespace wall_engine
