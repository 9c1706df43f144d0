#include "wall_engine/site/ScriptRunner.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "wall_engine/Console.hpp"
#include "wall_engine/Errors.hpp"
#include "wall_engine/site/ChildProcess.hpp"
#include "wall_engine/site/detail/ScriptWords.hpp"

namespace wall_engine {

namespace net = boost::asio;
namespace fs = std::filesystem;

namespace {

struct Command {
  std::vector<std::string> words;
  std::string text;
};

using Clock = std::chrono::steady_clock;
constexpr auto useTuple = net::as_tuple(net::use_awaitable);

// How often a process group that was told to end is looked at until the kill delay has passed.
constexpr std::chrono::milliseconds groupPollInterval{50};
// Without a pidfd a command is looked at after 1 ms, then at twice the pause each time up to this.
constexpr std::chrono::milliseconds longestExitPoll{50};
// What outputOf keeps of a command's standard output.
constexpr std::size_t collectedOutputLimit = 1024 * 1024;

// Reaps the child at the latest when the waiting coroutine goes away; a child still running then
// (the engine stops) has its process group told to end. While the child is not reaped, its process
// id stays taken, and with it the id of its process group: signals cannot reach a stranger.
class ChildGuard {
public:
  explicit ChildGuard(pid_t pid) : pid_(pid) {}
  ~ChildGuard() {
    if (pid_ <= 0) return;
    if (::waitpid(pid_, nullptr, WNOHANG) == 0) ::kill(-pid_, SIGTERM);
  }
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;

  /// Collects the exit status of a child that has exited (or waits for it); returns its exit code.
  int reap() {
    const int exitCode = reapChild(pid_);
    pid_ = -1;
    return exitCode;
  }

private:
  pid_t pid_;
};

// Whether a process of process group `group` still runs (one that has exited and waits to be
// reaped does not), read from /proc/PID/stat: "pid (comm) state ppid pgrp ...".
bool groupRuns(pid_t group) {
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const int fd = ::open(("/proc/" + name + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;  // gone meanwhile
    char buffer[1024];
    const ssize_t size = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (size <= 0) continue;
    const std::string_view stat(buffer, static_cast<std::size_t>(size));
    const std::size_t commEnd = stat.rfind(')');
    if (commEnd == std::string_view::npos) continue;
    char state = 0;
    long parent = 0;
    long processGroup = 0;
    buffer[size] = '\0';
    if (std::sscanf(buffer + commEnd + 1, " %c %ld %ld", &state, &parent, &processGroup) != 3) continue;
    if (processGroup == group && state != 'Z' && state != 'X') return true;
  }
  return false;
}

// How a command's wait ended.
struct Exit {
  int code = 0;
  bool timedOut = false;
};

// Ends the process group of a command that ran out of time: SIGTERM, then SIGKILL after
// `killDelay` to what still runs of it.
net::awaitable<void> endGroup(net::steady_timer& timer, pid_t group, std::chrono::milliseconds killDelay) {
  ::kill(-group, SIGTERM);
  const auto deadline = Clock::now() + killDelay;
  while (groupRuns(group)) {
    const auto now = Clock::now();
    if (now >= deadline) {
      ::kill(-group, SIGKILL);
      co_return;
    }
    timer.expires_after(std::min<Clock::duration>(groupPollInterval, deadline - now));
    co_await timer.async_wait(useTuple);
  }
}

// Waits on `timer` until the child `pid` has exited, looking at it again and again (the way
// without a pidfd). Yields false when `deadline` comes first.
net::awaitable<bool> pollExit(net::steady_timer& timer, pid_t pid, std::optional<Clock::time_point> deadline) {
  std::chrono::milliseconds pause{1};
  while (!childHasExited(pid)) {
    const auto now = Clock::now();
    if (deadline && now >= *deadline) co_return false;
    Clock::duration wait = pause;
    if (deadline) wait = std::min<Clock::duration>(wait, *deadline - now);
    pause = std::min(pause * 2, longestExitPoll);
    timer.expires_after(wait);
    if (const auto [ec] = co_await timer.async_wait(useTuple); ec)
      throw std::system_error(ec, "cannot wait for a child process");
  }
  co_return true;
}

net::awaitable<Exit> waitByPolling(net::any_io_executor executor, ChildGuard& child, pid_t pid,
                                   std::chrono::milliseconds timeLimit, std::chrono::milliseconds killDelay) {
  net::steady_timer timer(executor);
  std::optional<Clock::time_point> deadline;
  if (timeLimit > std::chrono::milliseconds::zero()) deadline = Clock::now() + timeLimit;
  if (co_await pollExit(timer, pid, deadline)) co_return Exit{child.reap(), false};
  co_await endGroup(timer, pid, killDelay);
  // After SIGTERM or SIGKILL the child ends; it is reaped once it has.
  co_await pollExit(timer, pid, std::nullopt);
  co_return Exit{child.reap(), true};
}

net::awaitable<Exit> waitForExit(net::any_io_executor executor, pid_t pid, std::chrono::milliseconds timeLimit,
                                 std::chrono::milliseconds killDelay, ExitWatch watch) {
  using namespace net::experimental::awaitable_operators;
  ChildGuard child(pid);
  const int pidfd = watch == ExitWatch::pidfd ? openChildDescriptor(pid) : -1;
  // No pidfd (Linux before 5.3, or none wanted): the child is looked at until it has exited.
  if (pidfd < 0) co_return co_await waitByPolling(executor, child, pid, timeLimit, killDelay);
  std::optional<net::posix::stream_descriptor> descriptor;
  try {
    descriptor.emplace(executor, pidfd);
  } catch (...) {
    ::close(pidfd);
    throw;
  }
  // A pidfd turns readable when its process has exited.
  const auto exited = [&descriptor] { return descriptor->async_wait(net::posix::descriptor_base::wait_read, useTuple); };
  if (timeLimit > std::chrono::milliseconds::zero()) {
    net::steady_timer timer(executor, timeLimit);
    const auto first = co_await (exited() || timer.async_wait(useTuple));
    if (first.index() == 1) {
      co_await endGroup(timer, pid, killDelay);
      // After SIGTERM or SIGKILL the child ends; it is reaped once it has.
      if (const auto [ec] = co_await exited(); ec) throw std::system_error(ec, "cannot wait for a child process");
      co_return Exit{child.reap(), true};
    }
    if (const auto [ec] = std::get<0>(first); ec) throw std::system_error(ec, "cannot wait for a child process");
    co_return Exit{child.reap(), false};
  }
  if (const auto [ec] = co_await exited(); ec) throw std::system_error(ec, "cannot wait for a child process");
  co_return Exit{child.reap(), false};
}

// A file in memory that takes a command's output: the command never waits for a reader, and what
// is left running of it after its exit cannot hold up the step.
class OutputFile {
public:
  OutputFile() : fd_(::memfd_create("command-output", MFD_CLOEXEC)) {
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "cannot collect the output of a command");
  }
  ~OutputFile() { ::close(fd_); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  int get() const { return fd_; }

  /// What was written so far, at most `limit` bytes.
  std::string text(std::size_t limit = collectedOutputLimit) const {
    std::string text;
    char buffer[16384];
    while (text.size() < limit) {
      const ssize_t count = ::pread(fd_, buffer, std::min(sizeof buffer, limit - text.size()),
                                    static_cast<off_t>(text.size()));
      if (count == 0) break;
      if (count < 0) {
        if (errno == EINTR) continue;
        throw std::system_error(errno, std::generic_category(), "cannot read the output of a command");
      }
      text.append(buffer, static_cast<std::size_t>(count));
    }
    return text;
  }

private:
  int fd_;
};

// Writes what a git command wrote on its standard error to the engine's, without git's advice to a
// person at a terminal ("hint: " lines): the engine acts on what git reports itself, and a hint
// such as "run git rebase --continue" would be wrong once the engine has undone the rebase.
void passOnWithoutHints(const OutputFile& errors) {
  const std::string text = errors.text(std::numeric_limits<std::size_t>::max());
  std::string kept;
  for (std::size_t from = 0; from < text.size();) {
    const std::size_t feed = text.find('\n', from);
    const std::size_t end = feed == std::string::npos ? text.size() : feed + 1;
    const std::string_view line = std::string_view(text).substr(from, end - from);
    if (!line.starts_with("hint: ") && line != "hint:\n" && line != "hint:") kept += line;
    from = end;
  }
  for (std::string_view rest = kept; !rest.empty();) {
    const ssize_t count = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return;  // standard error is gone: nothing to tell it
    }
    rest.remove_prefix(static_cast<std::size_t>(count));
  }
}

bool isGit(const std::string& word) { return fs::path(word).filename() == "git"; }

// "900 seconds", or "1500 milliseconds" for a limit that is no whole number of seconds.
std::string durationText(std::chrono::milliseconds duration) {
  if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000) + " seconds";
  return std::to_string(duration.count()) + " milliseconds";
}

// The commands of a script, split into words; throws ScriptSyntaxError before anything runs.
std::vector<Command> commandsOf(std::string_view script) {
  std::vector<Command> commands;
  for (const auto& line : detail::splitCommands(script)) {
    auto words = detail::splitWords(line);
    if (words.empty()) continue;
    auto text = detail::commandText(words);
    commands.push_back(Command{std::move(words), std::move(text)});
  }
  return commands;
}

void reportStartFailure(const std::string& description, const std::string& commandText, const std::string& program,
                        const std::string& workingDirectory, bool workingDirectoryExists) {
  printErrorLine(description);
  printErrorLine("$ " + commandText);
  printErrorLine("workingDirectory: " + workingDirectory);
  printErrorLine("");
  if (workingDirectoryExists) {
    printErrorLine("  Check that " + program + " exists");
    printErrorLine("    command: " + commandText);
  } else {
    printErrorLine("Missing working directory " + workingDirectory);
  }
  printErrorLine("");
}

}  // namespace

ScriptRunner::ScriptRunner(net::any_io_executor executor)
    : executor_(std::move(executor)), workingDirectory_(fs::current_path().string()) {}

void ScriptRunner::changeDirectory(std::string directory) {
  workingDirectory_ = std::move(directory);
  if (!quiet_) printLine("$ cd " + workingDirectory_);
}

void ScriptRunner::setTimeLimit(std::chrono::milliseconds limit, std::chrono::milliseconds killDelay) {
  timeLimit_ = limit;
  killDelay_ = killDelay;
}

net::awaitable<int> ScriptRunner::runCommand(const std::vector<std::string>& words, const std::string& text,
                                             int output) {
  const fs::path workingPath = fs::absolute(workingDirectory_);
  // A copy: the environment may change while a command runs.
  std::optional<std::string> searchPath;
  if (const char* value = std::getenv("PATH")) searchPath = value;
  const std::string& word = words.front();
  const auto found = detail::findProgram(
      word, searchPath ? std::optional<std::string_view>(*searchPath) : std::nullopt, workingPath);
  // Nothing found: the word goes to the operating system as it is (a bare name to its own
  // search path, a name with a directory part relative to the working directory).
  const std::string program = found ? found->string() : word;
  const bool osSearch = !found && word.find('/') == std::string::npos;

  if (!quiet_) printLine("$ " + text);
  ChildOptions options;
  options.output = output;
  options.outputOnly = true;
  std::optional<OutputFile> errors;
  if (quiet_ || (gitHintsDropped_ && isGit(word))) {
    errors.emplace();
    options.errorOutput = errors->get();
  }
  const StartedChild child = startChild(program, osSearch, words, workingDirectory_, options);
  if (child.error != 0) {
    const std::string description = std::generic_category().message(child.error);
    std::error_code ec;
    if (!quiet_)
      reportStartFailure(description, text, program, workingDirectory_, fs::is_directory(workingPath, ec));
    throw ScriptRunnerError(text + ", error: " + description + ", workingDirectory: " + workingDirectory_);
  }
  const Exit exit = co_await waitForExit(executor_, child.pid, timeLimit_, killDelay_, exitWatch_);
  if (errors && !quiet_) passOnWithoutHints(*errors);
  if (exit.timedOut)
    throw ScriptRunnerError(text + ", time limit of " + durationText(timeLimit_) +
                            " exceeded, workingDirectory: " + workingDirectory_);
  co_return exit.code;
}

ScriptRunnerError ScriptRunner::failedCommand(const std::string& text, int exitCode) const {
  return ScriptRunnerError(text + ", exitCode " + std::to_string(exitCode) + ", workingDirectory: " +
                           workingDirectory_);
}

net::awaitable<void> ScriptRunner::run(std::string_view script) {
  for (const auto& command : commandsOf(script)) {
    const int exitCode = co_await runCommand(command.words, command.text);
    if (exitCode != 0) throw failedCommand(command.text, exitCode);
  }
}

net::awaitable<std::string> ScriptRunner::outputOf(std::string_view script) {
  const std::vector<int> accepted{0};
  co_return (co_await resultOf(script, accepted)).output;
}

net::awaitable<CommandResult> ScriptRunner::resultOf(std::string_view script, std::vector<int> accepted) {
  const std::vector<Command> commands = commandsOf(script);
  if (commands.empty()) throw ScriptSyntaxError("no command in script: " + std::string(script));
  const Command& command = commands.front();
  const OutputFile output;
  const int exitCode = co_await runCommand(command.words, command.text, output.get());
  if (std::find(accepted.begin(), accepted.end(), exitCode) == accepted.end()) throw failedCommand(command.text, exitCode);
  co_return CommandResult{exitCode, output.text()};
}

net::awaitable<int> ScriptRunner::exitCodeOf(std::string_view script, std::vector<int> accepted) {
  const std::vector<Command> commands = commandsOf(script);
  if (commands.empty()) throw ScriptSyntaxError("no command in script: " + std::string(script));
  const Command& command = commands.front();
  const int exitCode = co_await runCommand(command.words, command.text);
  if (std::find(accepted.begin(), accepted.end(), exitCode) == accepted.end()) throw failedCommand(command.text, exitCode);
  co_return exitCode;
}

}  // namespace wall_engine
