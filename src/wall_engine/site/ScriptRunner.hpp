#pragma once

#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace wall_engine {

/// Runs the commands of a small shell-like script one after another as child processes in a
/// working directory, echoing each as "$ " + its command text before it starts. Children get the
/// engine's environment, /dev/null as standard input, the engine's standard output and error, and
/// no other descriptor; they are waited for on the event loop and always reaped. No aliases are
/// configured and no configuration file is read.
class ScriptRunner {
public:
  /// A runner working in the engine's current directory.
  explicit ScriptRunner(boost::asio::any_io_executor executor);

  /// Binds the runner to `directory` (a relative one is taken relative to the engine's current
  /// directory) and prints "$ cd " + directory. The directory is not checked here.
  void changeDirectory(std::string directory);

  /// The working directory as given to changeDirectory.
  const std::string& workingDirectory() const { return workingDirectory_; }

  /// Runs every command of `script`; completes when the last one has exited. Throws
  /// ScriptRunnerError for a command that exits with a non-zero code (a child killed by signal s
  /// counts as exit code 128 + s) or cannot be started; the commands after it do not run.
  /// Throws ScriptSyntaxError, before any command runs, when a command cannot be split into
  /// words, and std::system_error when the operating system fails otherwise.
  boost::asio::awaitable<void> run(std::string_view script);

private:
  boost::asio::any_io_executor executor_;
  std::string workingDirectory_;
};

}  // namespace wall_engine
