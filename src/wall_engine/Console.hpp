#pragma once

#include <string_view>

namespace wall_engine {

/// Writes `text` and a line feed to standard output and flushes at once, so that the line reaches
/// a pipe before anything that follows (a child process's own output included).
void printLine(std::string_view text);

/// Writes `text` and a line feed to standard error and flushes at once.
void printErrorLine(std::string_view text);

}  // namespace wall_engine
