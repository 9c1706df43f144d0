/*
 * Reads, parses and appends to the take-down list file. parseTakedownList checks the whole text as
 * UTF-8, then splits it on line feeds, skips blank and "#" lines, and reads each entry with
 * parseTakedownEntry. The TakedownList it builds keeps the entries in file order and also holds
 * sorted, duplicate-free key vectors for binary-search lookups. addTakedowns locks the folder,
 * reads and parses the file again under the lock, appends only keys not yet present, and replaces
 * the file whole.
 */
#include "wall_engine/messages/TakedownList.hpp"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <system_error>
#include <unordered_set>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "node/Errors.hpp"
#include "node/LedgerAddress.hpp"
#include "wall_engine/AtomicFile.hpp"
#include "wall_engine/Errors.hpp"
#include "wall_engine/detail/Utf8.hpp"

namespace wall_engine {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t hashLength = 64;
constexpr std::size_t addressCoreBytes = 20;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Strips carriage returns as well as blanks, so a line ended by CR LF reads like one ended by LF.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (isBlank(text.front()) || text.front() == '\r')) text.remove_prefix(1);
  while (!text.empty() && (isBlank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// Sets `missing` only when open fails with ENOENT; any other open or read failure throws, and an
// interrupted read is retried.
std::string readWhole(const fs::path& path, bool& missing) {
  missing = false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      missing = true;
      return {};
    }
    throw takedownListUnreadable(path.string(), std::generic_category().message(errno));
  }
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      throw takedownListUnreadable(path.string(), std::generic_category().message(error));
    }
    text.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(fd);
  return text;
}

// Holds an exclusive lock of a folder for one scope.
class FolderLock {
public:
  // A constructor that throws runs no destructor, so each failure path after open closes the
  // descriptor itself; flock waits until no other holder remains.
  explicit FolderLock(const fs::path& folder) : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0) throw takedownListUnwritable(folder.string(), std::generic_category().message(errno));
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd_);
      throw takedownListUnwritable(folder.string(), std::generic_category().message(error));
    }
  }
  ~FolderLock() { ::close(fd_); }  // closing releases the lock
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

private:
  int fd_;
};

}  // namespace

// entries_ keeps order and repeats; blocks_ and senders_ are sorted and made unique, which
// binary_search in hasBlock and hasSender needs.
TakedownList::TakedownList(std::vector<TakedownEntry> entries) : entries_(std::move(entries)) {
  for (const TakedownEntry& entry : entries_)
    (entry.kind == TakedownEntry::Kind::block ? blocks_ : senders_).push_back(entry.key);
  for (auto* keys : {&blocks_, &senders_}) {
    std::sort(keys->begin(), keys->end());
    keys->erase(std::unique(keys->begin(), keys->end()), keys->end());
  }
}

bool TakedownList::hasBlock(std::string_view hash) const {
  // std::less<> compares the string_view with the stored strings directly, without building a
  // std::string.
  return std::binary_search(blocks_.begin(), blocks_.end(), hash, std::less<>());
}

bool TakedownList::hasSender(std::string_view address) const {
  return std::binary_search(senders_.begin(), senders_.end(), address, std::less<>());
}

// Walks entries_, not the sorted blocks_, to keep the list's order: block entries A, B, A give A,
// B.
std::vector<std::string> TakedownList::blockHashes() const {
  std::vector<std::string> hashes;
  std::unordered_set<std::string> seen;
  for (const TakedownEntry& entry : entries_)
    if (entry.kind == TakedownEntry::Kind::block && seen.insert(entry.key).second) hashes.push_back(entry.key);
  return hashes;
}

TakedownEntry parseTakedownEntry(std::string_view text) {
  // The hash form is tried first and lowered, so 64 hex digits in either case always give the same
  // block key.
  if (text.size() == hashLength && std::all_of(text.begin(), text.end(), isHexDigit)) {
    TakedownEntry entry;
    entry.kind = TakedownEntry::Kind::block;
    for (const char c : text) entry.key += lower(c);
    return entry;
  }
  // A parse exception, another human-readable part or another core length all end in
  // notATakedownEntry.
  try {
    const node::LedgerAddress address = node::LedgerAddress::parse(text);
    if (address.hrp() == "z" && address.core().size() == addressCoreBytes)
      return TakedownEntry{TakedownEntry::Kind::sender, address.text(), {}};
  } catch (const std::exception&) {
    // Neither form: refused below.
  }
  throw notATakedownEntry(text);
}

TakedownList parseTakedownList(std::string_view text, const fs::path& path) {
  detail::Utf8Check check;
  if (!check.add(text) || !check.finish()) {
    // The line of the first malformed byte.
    const std::size_t at = *check.malformedAt();
    const auto line = static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n')) + 1;
    throw malformedTakedownLine(path.string(), line, "not valid UTF-8");
  }
  std::vector<TakedownEntry> entries;
  std::size_t number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t end = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, end));
    // Without a line feed the rest is taken and the loop ends; a final line feed leaves the text
    // empty, so no extra line is counted.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    // npos is the largest size_t, so min picks whichever blank comes first and gives npos when the
    // line has none.
    const std::size_t blank = std::min(line.find(' '), line.find('\t'));
    const std::string_view entryText = line.substr(0, blank);
    try {
      TakedownEntry entry = parseTakedownEntry(entryText);
      if (blank != std::string_view::npos) entry.reason = std::string(trimmed(line.substr(blank)));
      entries.push_back(std::move(entry));
    } catch (const TakedownListError& error) {
      throw malformedTakedownLine(path.string(), number, error.what());
    }
  }
  return TakedownList(std::move(entries));
}

TakedownList readTakedownList(const fs::path& path) {
  bool missing = false;
  const std::string text = readWhole(path, missing);
  if (missing) return TakedownList();
  return parseTakedownList(text, path);
}

std::string takedownLine(const TakedownEntry& entry) {
  return entry.reason.empty() ? entry.key : entry.key + " " + entry.reason;
}

std::vector<TakedownEntry> addTakedowns(const fs::path& path, const std::vector<TakedownEntry>& entries) {
  for (const TakedownEntry& entry : entries) {
    // A line feed in a reason would split it into a second line, read back as another entry.
    const bool control = std::any_of(entry.reason.begin(), entry.reason.end(), [](char c) {
      return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    });
    if (control) throw takedownReasonRefused(entry.reason);
  }
  // A bare file name has an empty parent, so the current folder is locked.
  const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  const FolderLock lock(folder);
  bool missing = false;
  std::string text = readWhole(path, missing);
  // Parsed under the lock: a malformed list throws here and is not written; a missing file gives
  // empty text and an empty list.
  const TakedownList existing = parseTakedownList(text, path);
  std::vector<TakedownEntry> added;
  for (const TakedownEntry& entry : entries) {
    const bool listed = entry.kind == TakedownEntry::Kind::block ? existing.hasBlock(entry.key)
                                                                 : existing.hasSender(entry.key);
    // Drops keys repeated within this call, which `existing` cannot see.
    const bool again = std::any_of(added.begin(), added.end(), [&](const TakedownEntry& other) {
      return other.kind == entry.kind && other.key == entry.key;
    });
    if (!listed && !again) added.push_back(entry);
  }
  // Nothing new means the file is not rewritten at all.
  if (added.empty()) return added;
  // Without this, the first added entry would join the file's unterminated last line.
  if (!text.empty() && text.back() != '\n') text += '\n';
  for (const TakedownEntry& entry : added) text += takedownLine(entry) + "\n";
  try {
    writeFileAtomically(path, text);
  } catch (const std::system_error& error) {
    throw takedownListUnwritable(path.string(), error.code().message());
  }
  return added;
}

}  // namespace wall_engine
