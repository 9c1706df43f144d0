#include "wall_engine/site/ScriptRunner.hpp"

#include <cerrno>
#include <csignal>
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
#include <boost/asio/posix/stream_descriptor.hpp>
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
    check(::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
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

// Reaps the child at the latest when the waiting coroutine goes away, if it has exited by then.
class ChildGuard {
public:
  explicit ChildGuard(pid_t pid) : pid_(pid) {}
  ~ChildGuard() {
    if (pid_ > 0) ::waitpid(pid_, nullptr, WNOHANG);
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

net::awaitable<int> waitForExit(net::any_io_executor executor, pid_t pid) {
  ChildGuard child(pid);
  // The syscall directly: glibc 2.36's <sys/pidfd.h> lacks C linkage for C++.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) co_return child.reap();  // no pidfd (Linux before 5.3): wait in place
  std::optional<net::posix::stream_descriptor> descriptor;
  try {
    descriptor.emplace(executor, pidfd);
  } catch (...) {
    ::close(pidfd);
    throw;
  }
  // A pidfd turns readable when its process has exited.
  const auto [ec] = co_await descriptor->async_wait(net::posix::descriptor_base::wait_read,
                                                  net::as_tuple(net::use_awaitable));
  if (ec) throw std::system_error(ec, "cannot wait for a child process");
  co_return child.reap();
}

void reportStartFailure(const std::string& description, const Command& command, const std::string& program,
                        const std::string& workingDirectory, bool workingDirectoryExists) {
  printErrorLine(description);
  printErrorLine("$ " + command.text);
  printErrorLine("workingDirectory: " + workingDirectory);
  printErrorLine("");
  if (workingDirectoryExists) {
    printErrorLine("  Check that " + program + " exists");
    printErrorLine("    command: " + command.text);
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

net::awaitable<void> ScriptRunner::run(std::string_view script) {
  std::vector<Command> commands;
  for (const auto& line : detail::splitCommands(script)) {
    auto words = detail::splitWords(line);
    if (words.empty()) continue;
    auto text = detail::commandText(words);
    commands.push_back(Command{std::move(words), std::move(text)});
  }

  const fs::path workingPath = fs::absolute(workingDirectory_);
  // A copy: the environment may change while a command runs.
  std::optional<std::string> searchPath;
  if (const char* value = std::getenv("PATH")) searchPath = value;
  for (const auto& command : commands) {
    const std::string& word = command.words.front();
    const auto found = detail::findProgram(
        word, searchPath ? std::optional<std::string_view>(*searchPath) : std::nullopt, workingPath);
    // Nothing found: the word goes to the operating system as it is (a bare name to its own
    // search path, a name with a directory part relative to the working directory).
    const std::string program = found ? found->string() : word;
    const bool osSearch = !found && word.find('/') == std::string::npos;

    printLine("$ " + command.text);
    SpawnSetup setup(workingDirectory_);
    pid_t pid = -1;
    if (const int error = setup.spawn(pid, program, osSearch, command.words); error != 0) {
      const std::string description = std::generic_category().message(error);
      std::error_code ec;
      reportStartFailure(description, command, program, workingDirectory_, fs::is_directory(workingPath, ec));
      throw ScriptRunnerError(command.text + ", error: " + description + ", workingDirectory: " + workingDirectory_);
    }
    const int exitCode = co_await waitForExit(executor_, pid);
    if (exitCode != 0)
      throw ScriptRunnerError(command.text + ", exitCode " + std::to_string(exitCode) +
                              ", workingDirectory: " + workingDirectory_);
  }
}

}  // namespace wall_engine
