#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "wall_engine/site/ChildProcess.hpp"

namespace wall_tool {

/// At most this many bytes of a command's output are kept; the rest is read and dropped.
inline constexpr std::size_t commandOutputLimit = 65536;

/// What became of a command run by runTimedCommand.
struct CommandOutcome {
  enum class End { exited, timedOut, notStarted };
  End end = End::notStarted;
  /// exited: the exit code, or 128 + the signal number for a command ended by a signal.
  int exitCode = -1;
  /// What the command wrote on standard output and standard error, interleaved as it came, cut
  /// after commandOutputLimit bytes.
  std::string output;
  /// The output went beyond commandOutputLimit.
  bool outputCut = false;
  /// notStarted: why, e.g. "No such file or directory" or "working folder /x does not exist".
  std::string startFailure;
};

/// Runs `words` (the first names the program: a bare name is looked up on PATH, any other is
/// taken as a path, relative to `workingDirectory`) as a child process in `workingDirectory`,
/// never through a shell, and waits for it at most `limit`. The child gets this process's
/// environment, /dev/null as standard input, one pipe for standard output and error, no other
/// descriptor, a clean signal state and a session of its own, so it has no terminal to ask
/// anything on. When the limit runs out, the child's whole process group is killed; after a
/// normal exit, whatever it left in its group is killed too. The child's end is watched as `watch`
/// says (polling where the kernel has no pidfd); the limit holds either way. Throws
/// std::system_error when the operating system fails otherwise.
CommandOutcome runTimedCommand(const std::vector<std::string>& words, const std::filesystem::path& workingDirectory,
                               std::chrono::milliseconds limit,
                               wall_engine::ExitWatch watch = wall_engine::ExitWatch::pidfd);

/// The words as one line for a report: separated by spaces, a word that is empty or holds a space,
/// a tab or a quote put in double quotes with \" and \\ escapes.
std::string shownCommand(const std::vector<std::string>& words);

}  // namespace wall_tool
