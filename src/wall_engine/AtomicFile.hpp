#pragma once

#include <filesystem>
#include <span>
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

/// Creates the file at `path` with `content` unless something (a file, a folder, a link, also a
/// dangling one) already stands there, which is never touched: the text goes into a temporary
/// file in the same folder, is flushed to disk and linked to `path` in one step that fails when the
/// name is taken, so a racing writer or a crash never leaves a partial file. The new file's mode
/// comes from the umask. Yields false when `path` was taken. Throws std::system_error, whose text
/// names the path and the operating system's reason.
bool createFileAtomically(const std::filesystem::path& path, std::string_view content);

}  // namespace wall_engine
