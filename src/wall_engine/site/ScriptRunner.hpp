#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "wall_engine/site/ChildProcess.hpp"

namespace wall_engine {

class ScriptRunnerError;

/// How a command ended and what it wrote on its standard output.
struct CommandResult {
  int exitCode = 0;
  std::string output;
};

/// Runs the commands of a small shell-like script one after another as child processes in a
/// working directory, echoing each as "$ " + its command text before it starts. Children get the
/// engine's environment, /dev/null as standard input, the engine's standard output and error, and
/// no other descriptor; each command leads a process group of its own. Children are waited for on
/// the event loop and always reaped; when the wait is abandoned (the engine stops), the command's
/// process group gets SIGTERM. No aliases are configured and no configuration file is read.
class ScriptRunner {
public:
  /// A runner working in the engine's current directory.
  explicit ScriptRunner(boost::asio::any_io_executor executor);

  /// Binds the runner to `directory` (a relative one is taken relative to the engine's current
  /// directory) and prints "$ cd " + directory (unless quiet). The directory is not checked here.
  void changeDirectory(std::string directory);

  /// The working directory as given to changeDirectory.
  const std::string& workingDirectory() const { return workingDirectory_; }

  /// Limits each later command to `limit` (zero or less: no limit, the default). When the limit
  /// runs out, the command's process group gets SIGTERM, and SIGKILL once `killDelay` has passed
  /// unless every process of the group has ended by then; the command then fails with a
  /// ScriptRunnerError. The limit holds with either way of watching a command's end.
  void setTimeLimit(std::chrono::milliseconds limit,
                    std::chrono::milliseconds killDelay = std::chrono::seconds(10));

  /// A quiet runner echoes nothing (neither "$ cd" nor a command) and drops what its commands
  /// write on standard error: for looks at the working copy that are not steps of a script.
  void setQuiet(bool quiet) { quiet_ = quiet; }

  /// Whether git's advice to a person at a terminal is dropped from later git commands (a command
  /// whose program is named git): their standard error is then collected and passed on without
  /// its "hint: " lines once the command has ended. Off by default.
  void setGitHintsDropped(bool dropped) { gitHintsDropped_ = dropped; }

  /// How later commands are watched for their end: by a pidfd (the default; where the kernel has
  /// none, polling is used instead) or by polling.
  void setExitWatch(ExitWatch watch) { exitWatch_ = watch; }

  /// Runs every command of `script`; completes when the last one has exited. Throws
  /// ScriptRunnerError for a command that exits with a non-zero code (a child killed by signal s
  /// counts as exit code 128 + s) or cannot be started; the commands after it do not run.
  /// Throws ScriptSyntaxError, before any command runs, when a command cannot be split into
  /// words, and std::system_error when the operating system fails otherwise.
  boost::asio::awaitable<void> run(std::string_view script);

  /// Runs the first command of `script` as run does and yields its exit code when it is one of
  /// `accepted`; any other exit code fails as in run. Throws what run throws.
  boost::asio::awaitable<int> exitCodeOf(std::string_view script, std::vector<int> accepted);

  /// Runs the first command of `script` as run does, but collects its standard output instead of
  /// passing it on (its standard error is passed on), and yields what it wrote, at most the first
  /// MiB of it. Fails as run does when the command does not exit with code 0.
  boost::asio::awaitable<std::string> outputOf(std::string_view script);

  /// Runs the first command of `script` as outputOf does and yields its exit code and what it
  /// wrote when the code is one of `accepted`; any other exit code fails as in run.
  boost::asio::awaitable<CommandResult> resultOf(std::string_view script, std::vector<int> accepted);

  /// The error that run throws for the command shown as `text` when it exits with `exitCode`.
  ScriptRunnerError failedCommand(const std::string& text, int exitCode) const;

private:
  /// Runs one command (its words and its command text) and yields its exit code; its standard
  /// output goes to `output` when that is not -1.
  boost::asio::awaitable<int> runCommand(const std::vector<std::string>& words, const std::string& text,
                                         int output = -1);

  boost::asio::any_io_executor executor_;
  std::string workingDirectory_;
  std::chrono::milliseconds timeLimit_{0};
  std::chrono::milliseconds killDelay_{std::chrono::seconds(10)};
  ExitWatch exitWatch_ = ExitWatch::pidfd;
  bool gitHintsDropped_ = false;
  bool quiet_ = false;
};

}  // namespace wall_engine
