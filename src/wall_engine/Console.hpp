#pragma once

#include <string>
#include <string_view>

namespace wall_engine {

/// Writes `text` and a line feed to standard output and flushes at once, so that the line reaches
/// a pipe before anything that follows (a child process's own output included). The text is
/// written as consoleText gives it.
void printLine(std::string_view text);

/// Writes `text` and a line feed to standard error and flushes at once, as consoleText gives it.
void printErrorLine(std::string_view text);

/// Writes a message line (ending in its line feed) and one more line feed to standard output, as
/// printLine does, with every line break inside it escaped as messageConsoleText says: however a
/// message tries, its console line is one line that starts with what the engine wrote.
void printMessageLine(std::string_view line);

/// `text` as consoleText gives it, and in addition each line feed ("\x0a") and carriage return
/// ("\x0d") and each line or paragraph separator (U+2028 "\u2028", U+2029 "\u2029") escaped.
std::string messageConsoleText(std::string_view text);

/// `text` made safe for a terminal: each C0 control other than tab and line feed, and DEL, becomes
/// "\x" and two lower-case hexadecimal digits (ESC is "\x1b"); each C1 control (U+0080 to U+009F)
/// becomes "\u00" and two digits; each byte that does not belong to a valid UTF-8 sequence becomes
/// "\x" and its two digits. Everything else, backslashes included, stays as it is.
std::string consoleText(std::string_view text);

}  // namespace wall_engine
