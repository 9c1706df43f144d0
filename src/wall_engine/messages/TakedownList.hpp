#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace wall_engine {

/// One entry of the take-down list: a block (its line) or a sender (every message of it).
struct TakedownEntry {
  enum class Kind { block, sender };
  Kind kind = Kind::block;
  /// The block hash in lower case, or the sender's address in its text form.
  std::string key;
  /// What the operator wrote behind the entry; may be empty.
  std::string reason;
};

/// The entries of the take-down list, with quick lookups.
class TakedownList {
public:
  TakedownList() = default;
  explicit TakedownList(std::vector<TakedownEntry> entries);

  const std::vector<TakedownEntry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }
  /// Whether the block whose hash text (lower case) is `hash` is taken down.
  bool hasBlock(std::string_view hash) const;
  /// Whether every message of the sender whose address text is `address` is taken down.
  bool hasSender(std::string_view address) const;
  /// The hashes of the blocks taken down, in the list's order, each once.
  std::vector<std::string> blockHashes() const;

private:
  std::vector<TakedownEntry> entries_;
  // Sorted, for lookups; plain vectors, so that a list moves as a whole wherever it is copied to.
  std::vector<std::string> blocks_;
  std::vector<std::string> senders_;
};

/// The take-down list's file name: a file of the engine's beside the progress file.
inline constexpr std::string_view takedownFileName = "takedowns.txt";

/// Reads one entry's text: a block hash (64 hexadecimal digits, either case) or a ledger address
/// (bech32 with the human-readable part "z" and 20 bytes). Throws TakedownListError with what
/// is wrong with it.
TakedownEntry parseTakedownEntry(std::string_view text);

/// Parses the list's text: one entry a line, the entry's text first and then, after white space,
/// the reason (the rest of the line); a line whose first character other than white space is "#"
/// is a comment; blank lines are allowed. Throws TakedownListError naming `path` and the line.
TakedownList parseTakedownList(std::string_view text, const std::filesystem::path& path);

/// Reads and parses the list at `path`; a missing file is an empty list. Throws TakedownListError
/// when the file cannot be read, is not UTF-8 or holds a malformed line.
TakedownList readTakedownList(const std::filesystem::path& path);

/// The line the list holds for `entry`: its key, and the reason behind it.
std::string takedownLine(const TakedownEntry& entry);

/// Adds `entries` (those not in the list already) to the end of the list at `path`, creating it
/// when missing. Writers take turns on a lock of the list's folder, and the list is read again and
/// replaced whole (writeFileAtomically) under it, so that no entry another writer added is lost
/// and a reader sees the old list or the new one. Refuses (TakedownListError) a list that holds a
/// malformed line, which it leaves as it is. Yields the entries that were added.
std::vector<TakedownEntry> addTakedowns(const std::filesystem::path& path, const std::vector<TakedownEntry>& entries);

}  // namespace wall_engine
