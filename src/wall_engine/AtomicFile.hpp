#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace wall_engine {

/// Replaces the content of the file at `path` with `content` so that a crash or a full disk leaves
/// either the old or the new content, never a mix or a truncated file: the text goes into a
/// temporary file in the same folder, is flushed to disk, renamed over `path`, and the folder is
/// flushed too. An existing file keeps its permission bits; a symbolic link is followed, so the
/// file it points to is replaced. Temporary files left by a writer that crashed are removed.
/// Throws std::system_error, whose text names the path and the operating system's reason.
void writeFileAtomically(const std::filesystem::path& path, std::string_view content);

/// The same with the content given as pieces, written one after the other (no joined copy is made).
void writeFileAtomically(const std::filesystem::path& path, std::span<const std::string_view> pieces);

/// writeFileAtomically for content that is made while it is written: the constructor creates
/// the temporary file, write adds pieces to it, commit puts it in place. A writer destroyed
/// without a commit removes its temporary file and leaves the file at the path as it was. Each
/// step throws std::system_error with the texts of writeFileAtomically.
class AtomicFileWriter {
public:
  explicit AtomicFileWriter(const std::filesystem::path& path);
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  /// Appends the pieces, in order.
  void write(std::span<const std::string_view> pieces);
  /// Flushes the content to disk, renames it over the path and flushes the folder.
  void commit();

private:
  std::filesystem::path path_;    // as given, for error texts
  std::filesystem::path target_;  // the file replaced: the path, or the file its link points to
  std::string temporary_;         // name of the temporary file, empty once renamed or removed
  int fd_ = -1;
};

/// Creates the file at `path` with `content` unless something (a file, a folder, a link, also a
/// dangling one) already stands there, which is never touched: the text goes into a temporary
/// file in the same folder, is flushed to disk and linked to `path` in one step that fails when the
/// name is taken, so a racing writer or a crash never leaves a partial file. The new file's mode
/// comes from the umask. Yields false when `path` was taken. Throws std::system_error, whose text
/// names the path and the operating system's reason.
bool createFileAtomically(const std::filesystem::path& path, std::string_view content);

/// Proves, without touching it, that writeFileAtomically could replace the file at `path` now
/// (also when it is missing, which the write would create): a temporary file made in the file's
/// folder (a link followed, as the write follows it) is renamed over a second one, a stand-in for
/// the file, and both are removed; the file itself must not be marked immutable or append-only,
/// nor stand in a folder with the sticky bit that keeps this user from replacing it. Throws
/// std::system_error, whose text names the path and the reason.
void checkReplaceable(const std::filesystem::path& path);

}  // namespace wall_engine
