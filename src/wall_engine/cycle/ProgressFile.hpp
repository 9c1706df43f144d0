#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace wall_engine {

/// The progress file's text exactly as read, and the height it holds.
struct ProgressText {
  std::string text;
  std::int64_t height = 0;
};

/// Reads the whole progress file as UTF-8 text and parses the stored height. Throws
/// ProgressFileError when the file is missing or unreadable, is not valid UTF-8, or holds no height.
ProgressText readProgressFile(const std::filesystem::path& path);

/// Parses a progress text: white space at either end ignored (the Unicode White_Space characters
/// and U+FEFF ZERO WIDTH NO-BREAK SPACE), an optional "+" or "-", then decimal digits or "0x"/"0X"
/// and hexadecimal digits; the value must lie in the signed 64-bit range. Throws ProgressFileError.
std::int64_t parseProgressText(std::string_view text);

/// The progress text without the white space at either end that parseProgressText ignores, for
/// a console line (a file written with `echo` ends in a line feed).
std::string_view trimmedProgressText(std::string_view text);

/// Proves that the progress file at `path` can be replaced as the poll cycle replaces it
/// (checkReplaceable), without touching it. Throws ProgressFileError "cannot record heights in
/// the progress file: " and the reason.
void checkProgressFileReplaceable(const std::filesystem::path& path);

}  // namespace wall_engine
