#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wall_engine::detail {

/// True for the script runner's white space: U+0009 to U+000D, U+0020, U+0085, U+00A0, U+1680,
/// U+180E, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000 and U+FEFF.
bool isScriptWhiteSpace(char32_t c);

/// `text` (UTF-8) without leading and trailing script white space.
std::string_view trimScriptWhiteSpace(std::string_view text);

/// The commands of a script: lines split at LF, CR LF and CR, trimmed; empty lines and comment
/// lines ("#", "// ", "/// ", or exactly "//" or "///") skipped; a line ending in " ^" or " \"
/// (or exactly "^" or "\") joined with the next one by one space. An empty line ends a pending
/// continuation (the command so far stands alone); one pending at the end of the script is dropped.
std::vector<std::string> splitCommands(std::string_view script);

/// The words of one command, split at spaces, tabs and line feeds, with quoted texts (double or
/// single quotes) belonging to the word around them. A "#" at the start of a word starts a comment.
/// Backslashes are ordinary characters; inside single quotes each comes out doubled.
/// Throws ScriptSyntaxError when a quote has no closing partner.
std::vector<std::string> splitWords(std::string_view command);

/// How an argument is shown in a command text: "" when empty; double-quoted with \" escapes when
/// it holds a single quote; else single-quoted when it holds a double quote; else double-quoted
/// when it holds script white space; else unchanged.
std::string shownArgument(std::string_view argument);

/// The command text of a split command: the program word as written, then each argument in its
/// shown form, separated by single spaces.
std::string commandText(const std::vector<std::string>& words);

/// `value` written so that a script line starting with it gives it back as one word: unchanged
/// when it needs no quotes (no white space or quote, not empty, not starting with "#" or "//"),
/// else in double quotes, else (it holds a double quote) in single quotes. Throws
/// ScriptSyntaxError for a value that no script word can hold (a line break, or both a double
/// quote and a single quote or backslash).
std::string scriptWord(std::string_view value);

/// Looks `word` up as a program: joined to each directory of `searchPath` (split at ":", empty
/// entries skipped), then, for a relative word with a directory part, relative to
/// `workingDirectory`. A candidate must be a regular file (links followed) with an execute bit.
/// Returns the first candidate found, made absolute against the current directory, or nothing.
/// Throws std::system_error for a file-system failure other than a missing or unreachable path.
std::optional<std::filesystem::path> findProgram(std::string_view word,
                                                 std::optional<std::string_view> searchPath,
                                                 const std::filesystem::path& workingDirectory);

}  // namespace wall_engine::detail
