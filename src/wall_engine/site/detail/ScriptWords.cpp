/*
 * Turns a script's text into commands and each command into words, writes values back as script
 * words, and looks programs up on disk. splitCommands cuts the text into trimmed lines and joins
 * continued lines; splitWords then cuts one command at spaces, tabs and line feeds and keeps
 * quoted text inside its word. shownArgument, commandText and scriptWord go the other way and pick
 * quotes so that splitWords reads the same word back. Trimming uses Unicode script white space
 * decoded from UTF-8, so a malformed byte stays in the text.
 */
#include "wall_engine/site/detail/ScriptWords.hpp"

#include <cerrno>
#include <system_error>

#include <sys/stat.h>

#include "wall_engine/Errors.hpp"
#include "wall_engine/detail/Utf8.hpp"

namespace wall_engine::detail {

namespace fs = std::filesystem;

namespace {

// Lies above every code point isScriptWhiteSpace accepts, so a malformed byte never counts as
// white space.
constexpr char32_t notACharacter = 0xFFFFFFFF;

// Decodes the UTF-8 sequence at text[at]; sets `length` to its byte count. A malformed sequence
// gives notACharacter with length 1: it is never white space and stays in the text as it is.
char32_t decodeAt(std::string_view text, std::size_t at, std::size_t& length) {
  std::size_t next = at;
  const std::optional<char32_t> value = decodeUtf8(text, next);
  // A failed decode moves on by one byte, so the next call starts at the byte after it and the
  // scan always advances.
  length = value ? next - at : 1;
  return value ? *value : notACharacter;
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool isCommentLine(std::string_view line) {
  // A lone "#" starts a comment, but "//" and "///" need a space after them, so a line such as
  // "//x" is a command.
  return startsWith(line, "#") || startsWith(line, "// ") || startsWith(line, "/// ") || line == "//" ||
         line == "///";
}

bool continuesOnNextLine(std::string_view line) {
  // The marker must stand apart after a space, so "a^" or a word ending in a backslash does not
  // continue.
  return line == "^" || line == "\\" || endsWith(line, " ^") || endsWith(line, " \\");
}

bool holdsScriptWhiteSpace(std::string_view text) {
  for (std::size_t at = 0, length = 0; at < text.size(); at += length)
    if (isScriptWhiteSpace(decodeAt(text, at, length))) return true;
  return false;
}

bool isWordSeparator(char c) { return c == ' ' || c == '\t' || c == '\n'; }

bool isExecutableFile(const fs::path& candidate) {
  struct stat status {};
  // stat follows symbolic links; a missing, unreachable or looping path only means this candidate
  // is not the program.
  if (::stat(candidate.c_str(), &status) != 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR || error == EACCES || error == ELOOP || error == ENAMETOOLONG)
      return false;
    throw std::system_error(error, std::generic_category(), "cannot look up program " + candidate.string());
  }
  // Any one of the three execute bits is enough; whether this process may run the file is not
  // checked.
  return S_ISREG(status.st_mode) && (status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

}  // namespace

bool isScriptWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || c == 0x180E ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000 || c == 0xFEFF;
}

std::string_view trimScriptWhiteSpace(std::string_view text) {
  // begin starts past the end and end at zero, so all-white text leaves begin >= end and gives an
  // empty view; for " ab " begin is 1 and end 3, giving "ab".
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t at = 0, length = 0; at < text.size(); at += length) {
    if (isScriptWhiteSpace(decodeAt(text, at, length))) continue;
    if (begin == text.size()) begin = at;
    end = at + length;
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

std::vector<std::string> splitCommands(std::string_view script) {
  std::vector<std::string> commands;
  std::optional<std::string> pending;
  std::size_t at = 0;
  // The <= also reads the last line after the final break: "a\n" yields "a" and then an empty
  // line; at is set past the end to stop.
  while (at <= script.size()) {
    const std::size_t lineEnd = std::min(script.find_first_of("\r\n", at), script.size());
    const std::string_view line = trimScriptWhiteSpace(script.substr(at, lineEnd - at));
    if (lineEnd == script.size())
      at = script.size() + 1;
    else
      at = lineEnd + (script[lineEnd] == '\r' && lineEnd + 1 < script.size() && script[lineEnd + 1] == '\n' ? 2 : 1);

    if (line.empty()) {
      if (pending) commands.push_back(std::move(*pending));
      pending.reset();
      continue;
    }
    // Comment lines are skipped without ending a pending continuation, so a continued command
    // carries on across them.
    if (isCommentLine(line)) continue;
    const bool continues = continuesOnNextLine(line);
    // Drops the one-character marker and the white space before it: "run ^" gives "run".
    const std::string_view piece = continues ? trimScriptWhiteSpace(line.substr(0, line.size() - 1)) : line;
    std::string joined = pending ? *pending + " " + std::string(piece) : std::string(piece);
    if (continues) {
      pending = std::move(joined);
    } else {
      commands.push_back(std::move(joined));
      pending.reset();
    }
  }
  return commands;
}

std::vector<std::string> splitWords(std::string_view command) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  for (std::size_t at = 0; at < command.size(); ++at) {
    const char c = command[at];
    if (isWordSeparator(c)) {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
    } else if (c == '#' && !inWord) {
      break;
    } else if (c == '"' || c == '\'') {
      // A quote closes at the next identical character; nothing inside escapes it.
      const std::size_t close = command.find(c, at + 1);
      if (close == std::string_view::npos)
        throw ScriptSyntaxError(std::string("missing closing ") + (c == '"' ? "double" : "single") +
                                " quote in command: " + std::string(command));
      const std::string_view quoted = command.substr(at + 1, close - at - 1);
      if (c == '"') {
        word += quoted;
      } else {
        // A backslash inside single quotes comes out doubled: 'a\b' gives the word a\\b.
        for (char q : quoted) word += q == '\\' ? std::string_view("\\\\") : std::string_view(&q, 1);
      }
      inWord = true;
      // at moves to the closing quote and the loop's ++at steps past it, so text right after the
      // quote joins the same word.
      at = close;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(std::move(word));
  return words;
}

std::string shownArgument(std::string_view argument) {
  if (argument.empty()) return "\"\"";
  // A single quote makes double quotes necessary, with a backslash put before each double quote
  // inside.
  if (argument.find('\'') != std::string_view::npos) {
    std::string shown = "\"";
    for (char c : argument) {
      if (c == '"') shown += '\\';
      shown += c;
    }
    return shown + "\"";
  }
  if (argument.find('"') != std::string_view::npos) return "'" + std::string(argument) + "'";
  if (holdsScriptWhiteSpace(argument)) return "\"" + std::string(argument) + "\"";
  return std::string(argument);
}

std::string commandText(const std::vector<std::string>& words) {
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i == 0) {
      // The program word goes in as written, unquoted even when empty or holding white space.
      text = words[0];
    } else {
      text += ' ';
      text += shownArgument(words[i]);
    }
  }
  return text;
}

std::string scriptWord(std::string_view value) {
  const bool hasDouble = value.find('"') != std::string_view::npos;
  const bool hasSingle = value.find('\'') != std::string_view::npos;
  // Neither quote form escapes anything, so a double quote fits only inside single quotes, where
  // splitWords would double a backslash; with a single quote too, no form fits.
  if (value.find_first_of("\r\n") != std::string_view::npos ||
      (hasDouble && (hasSingle || value.find('\\') != std::string_view::npos)))
    throw ScriptSyntaxError("cannot write a value as one script word: " + std::string(value));
  // A value starting with "#" or "//" would read as a comment, so it is quoted.
  const bool plain = !value.empty() && !hasDouble && !hasSingle && value.front() != '#' &&
                     !startsWith(value, "//") &&
                     !holdsScriptWhiteSpace(value);
  if (plain) return std::string(value);
  if (!hasDouble) return "\"" + std::string(value) + "\"";
  return "'" + std::string(value) + "'";
}

std::optional<fs::path> findProgram(std::string_view word, std::optional<std::string_view> searchPath,
                                    const fs::path& workingDirectory) {
  const fs::path program(word);
  if (searchPath) {
    std::string_view rest = *searchPath;
    for (;;) {
      // Splitting "a::b" tries a, skips the empty middle entry, then tries b; the first executable
      // candidate wins.
      const std::size_t colon = rest.find(':');
      const std::string_view entry = rest.substr(0, colon);
      if (!entry.empty()) {
        const fs::path candidate = fs::path(entry) / program;
        if (isExecutableFile(candidate)) return fs::absolute(candidate);
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  if (word.find('/') != std::string_view::npos && program.is_relative()) {
    const fs::path candidate = workingDirectory / program;
    // fs::absolute resolves against the process's current directory, so a relative
    // workingDirectory is taken from there.
    if (isExecutableFile(candidate)) return fs::absolute(candidate);
  }
  return std::nullopt;
}

}  // namespace wall_engine::detail
