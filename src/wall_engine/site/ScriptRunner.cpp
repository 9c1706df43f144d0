#include "wall_engine/site/ScriptRunner.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "wall_engine/Console.hpp"
#include "wall_engine/Errors.hpp"
#include "wall_engine/site/detail/ScriptWords.hpp"

extern char** environ;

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

// The file actions and attributes of one posix_spawn call, released with it.
class SpawnSetup {
public:
  explicit SpawnSetup(const std::string& workingDirectory) {
    check(::posix_spawn_file_actions_init(&actions_));
    check(::posix_spawnattr_init(&attributes_));
    // The working directory first, so that a relative program path resolves inside it.
    check(::posix_spawn_file_actions_addchdir_np(&actions_, workingDirectory.c_str()));
    // Commands are given no input: reading standard input finds it ended.
    check(::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0));
    // No descriptor of the engine beyond 0, 1 and 2 reaches the child, close-on-exec or not.
    check(::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1));
    // A clean signal state: nothing blocked, every signal at its default action.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    check(::posix_spawnattr_setsigmask(&attributes_, &none));
    check(::posix_spawnattr_setsigdefault(&attributes_, &all));
    // A process group of its own (its id is the child's process id), so that a time limit can end
    // the command together with every process it started.
    check(::posix_spawnattr_setpgroup(&attributes_, 0));
    check(::posix_spawnattr_setflags(&attributes_,
                                     POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP));
  }
  ~SpawnSetup() {
    ::posix_spawnattr_destroy(&attributes_);
    ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  /// Starts the child; returns 0 or the error number of the failed start.
  int spawn(pid_t& pid, const std::string& program, bool searchPath, const std::vector<std::string>& words) {
    std::vector<char*> arguments;
    for (const auto& word : words) arguments.push_back(const_cast<char*>(word.c_str()));
    arguments.push_back(nullptr);
    return searchPath ? ::posix_spawnp(&pid, program.c_str(), &actions_, &attributes_, arguments.data(), environ)
                      : ::posix_spawn(&pid, program.c_str(), &actions_, &attributes_, arguments.data(), environ);
  }

private:
  static void check(int error) {
    if (error != 0) throw std::system_error(error, std::generic_category(), "cannot prepare a child process");
  }
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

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
    int status = 0;
    pid_t result;
    do {
      result = ::waitpid(pid_, &status, 0);
    } while (result < 0 && errno == EINTR);
    if (result < 0) throw std::system_error(errno, std::generic_category(), "cannot wait for a child process");
    pid_ = -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A child ended by signal s reports 128 + s, as POSIX shells do.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 128;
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

net::awaitable<Exit> waitForExit(net::any_io_executor executor, pid_t pid, std::chrono::milliseconds timeLimit,
                                 std::chrono::milliseconds killDelay) {
  using namespace net::experimental::awaitable_operators;
  ChildGuard child(pid);
  // The syscall directly: glibc 2.36's <sys/pidfd.h> lacks C linkage for C++.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) co_return Exit{child.reap()};  // no pidfd (Linux before 5.3): wait in place
  std::optional<net::posix::stream_descriptor> descriptor;
  try {
    descriptor.emplace(executor, pidfd);
  } catch (...) {
    ::close(pidfd);
    throw;
  }
  // A pidfd turns readable when its process has exited.
  const auto exited = [&descriptor] { return descriptor->async_wait(net::posix::descriptor_base::wait_read, useTuple); };
  bool timedOut = false;
  if (timeLimit > std::chrono::milliseconds::zero()) {
    net::steady_timer timer(executor, timeLimit);
    const auto first = co_await (exited() || timer.async_wait(useTuple));
    if (first.index() == 1) {
      timedOut = true;
      co_await endGroup(timer, pid, killDelay);
    } else if (const auto [ec] = std::get<0>(first); ec) {
      throw std::system_error(ec, "cannot wait for a child process");
    }
  }
  if (const auto [ec] = co_await exited(); ec) throw std::system_error(ec, "cannot wait for a child process");
  co_return Exit{child.reap(), timedOut};
}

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
  printLine("$ cd " + workingDirectory_);
}

void ScriptRunner::setTimeLimit(std::chrono::milliseconds limit, std::chrono::milliseconds killDelay) {
  timeLimit_ = limit;
  killDelay_ = killDelay;
}

net::awaitable<int> ScriptRunner::runCommand(const std::vector<std::string>& words, const std::string& text) {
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

  printLine("$ " + text);
  SpawnSetup setup(workingDirectory_);
  pid_t pid = -1;
  if (const int error = setup.spawn(pid, program, osSearch, words); error != 0) {
    const std::string description = std::generic_category().message(error);
    std::error_code ec;
    reportStartFailure(description, text, program, workingDirectory_, fs::is_directory(workingPath, ec));
    throw ScriptRunnerError(text + ", error: " + description + ", workingDirectory: " + workingDirectory_);
  }
  const Exit exit = co_await waitForExit(executor_, pid, timeLimit_, killDelay_);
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

net::awaitable<int> ScriptRunner::exitCodeOf(std::string_view script, std::vector<int> accepted) {
  const std::vector<Command> commands = commandsOf(script);
  if (commands.empty()) throw ScriptSyntaxError("no command in script: " + std::string(script));
  const Command& command = commands.front();
  const int exitCode = co_await runCommand(command.words, command.text);
  if (std::find(accepted.begin(), accepted.end(), exitCode) == accepted.end()) throw failedCommand(command.text, exitCode);
  co_return exitCode;
}

}  // namespace wall_engine
