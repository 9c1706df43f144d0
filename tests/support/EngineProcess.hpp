#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "support/TestPaths.hpp"

namespace test_support {

/// Environment variables set for a child process, in addition to (or replacing) inherited ones.
using EnvironmentSettings = std::vector<std::pair<std::string, std::string>>;

/// The path of the wall-engine binary in the build folder.
std::string enginePath();

/// The real wall-engine binary running as a child process. It starts in `workingDirectory` (where
/// it keeps its progress file) with this process's environment, less every WALL_ variable, plus
/// `environment`; its standard input is /dev/null, its standard output and standard error go to
/// files of its own. The destructor kills it with SIGKILL unless it has ended.
class EngineProcess {
public:
  /// Starts the engine; throws std::runtime_error when it cannot be started.
  EngineProcess(const EnvironmentSettings& environment, const std::filesystem::path& workingDirectory);
  ~EngineProcess();
  EngineProcess(const EngineProcess&) = delete;
  EngineProcess& operator=(const EngineProcess&) = delete;

  pid_t pid() const { return pid_; }

  /// Everything the engine (and the commands it runs) wrote on standard output so far.
  std::string standardOutput() const;
  /// Everything written on standard error so far.
  std::string standardError() const;

  /// Waits until standard output holds `text` at least `occurrences` times. Yields false when the
  /// time runs out or the engine ends first.
  bool waitForOutput(std::string_view text, std::chrono::milliseconds timeout, std::size_t occurrences = 1);

  /// Waits for the engine to end by itself; yields its exit status (128 + the signal number when a
  /// signal ended it), or nothing when it still runs after `timeout`.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout);

  /// Sends `signal` and waits for the engine to end; yields its exit status as waitForExit does.
  /// An engine that has already ended is not signalled.
  int stop(int signal);

  /// The engine's peak resident set size in KiB (VmHWM of /proc/PID/status); only while it runs.
  long peakResidentKibibytes() const;

  /// CPU seconds (user and system) the engine has used so far (/proc/PID/stat); only while it runs.
  double cpuSeconds() const;

private:
  /// Reaps the engine if it has ended; yields true when it has.
  bool reap();

  TempDir files_;
  pid_t pid_ = -1;
  std::optional<int> exitStatus_;
  std::string seenOutput_;  // standard output read so far by waitForOutput
};

}  // namespace test_support
