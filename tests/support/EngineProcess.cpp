/*
 * Runs the wall-engine binary as a child via posix_spawn so a test can watch it. Its output goes
 * to files in the object's temporary folder; waitForOutput polls the stdout file into seenOutput_,
 * while waitForExit and stop collect the exit status through reap. Once exitStatus_ is set, every
 * later call returns it without waiting, and the destructor kills only an engine not yet reaped.
 */
#include "support/EngineProcess.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace test_support {

namespace fs = std::filesystem;

namespace {

constexpr auto pollPause = std::chrono::milliseconds(5);

// A death by signal maps to 128 plus its number, as shells report it: SIGKILL (9) gives 137.
int exitStatusOf(int status) { return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status); }

std::vector<std::string> childEnvironment(const EnvironmentSettings& settings) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    // Inherited WALL_ variables are dropped so that only those given in settings reach the engine.
    if (name.starts_with("WALL_")) continue;
    bool replaced = false;
    for (const auto& [key, value] : settings) replaced = replaced || key == name;
    // Inherited entries named in settings are skipped here and appended with their new value
    // below.
    if (!replaced) entries.emplace_back(text);
  }
  for (const auto& [key, value] : settings) entries.push_back(key + "=" + value);
  return entries;
}

// Appends to `out` what `path` holds beyond its first out.size() bytes.
void readNewBytes(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  // Skips the bytes already held, so each call appends only the output written since the last
  // call.
  in.seekg(static_cast<std::streamoff>(out.size()));
  char buffer[65536];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) out.append(buffer, static_cast<std::size_t>(in.gcount()));
}

}  // namespace

std::string enginePath() { return (binaryDir() / "src/wall_engine/wall-engine").string(); }

EngineProcess::EngineProcess(const EnvironmentSettings& environment, const fs::path& workingDirectory) {
  const std::string program = enginePath();
  const std::vector<std::string> entries = childEnvironment(environment);
  std::vector<char*> envp;
  // posix_spawn takes non-const char arrays; the strings in entries stay alive until the spawn
  // returns.
  for (const std::string& entry : entries) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};

  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
  ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (files_.path() / "stdout").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (files_.path() / "stderr").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // posix_spawn reports failure through its return value, not through errno.
  const int error = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    // Marks that no child exists, so the destructor sends no signal.
    pid_ = -1;
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(error));
  }
}

EngineProcess::~EngineProcess() {
  if (pid_ > 0 && !exitStatus_) stop(SIGKILL);
}

std::string EngineProcess::standardOutput() const { return readFile(files_.path() / "stdout"); }

std::string EngineProcess::standardError() const { return readFile(files_.path() / "stderr"); }

bool EngineProcess::reap() {
  if (exitStatus_) return true;
  int status = 0;
  pid_t result = 0;
  do {
    result = ::waitpid(pid_, &status, WNOHANG);
  } while (result < 0 && errno == EINTR);
  if (result == pid_) exitStatus_ = exitStatusOf(status);
  return exitStatus_.has_value();
}

bool EngineProcess::waitForOutput(std::string_view text, std::chrono::milliseconds timeout,
                                  std::size_t occurrences) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::size_t found = 0;
  std::size_t from = 0;
  for (;;) {
    // Reaped before reading, so that an engine that has ended has nothing more to say.
    const bool ended = reap();
    readNewBytes(files_.path() / "stdout", seenOutput_);
    // Counts matches without overlap, resuming the search after each one.
    for (std::size_t at = seenOutput_.find(text, from); at != std::string::npos; at = seenOutput_.find(text, from)) {
      from = at + text.size();
      if (++found >= occurrences) return true;
    }
    // Moves the start past text already searched while keeping the last text.size()-1 bytes, so a
    // match split across two reads is still found: with text "ready" and 12 bytes read without a
    // match, from becomes 8.
    if (seenOutput_.size() >= text.size()) from = std::max(from, seenOutput_.size() - text.size() + 1);
    // The end is tested only after the final read, so output written just before the exit is still
    // searched.
    if (ended || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pollPause);
  }
}

std::optional<int> EngineProcess::waitForExit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!reap()) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(pollPause);
  }
  return exitStatus_;
}

int EngineProcess::stop(int signal) {
  // Only an engine not yet reaped is signalled; a blocking waitpid, retried on EINTR, then
  // collects its status.
  if (!reap()) {
    ::kill(pid_, signal);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    exitStatus_ = exitStatusOf(status);
  }
  return *exitStatus_;
}

long EngineProcess::peakResidentKibibytes() const {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // stol skips the spaces after "VmHWM:" and stops before the " kB" unit.
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  throw std::runtime_error("no VmHWM for process " + std::to_string(pid_));
}

double EngineProcess::cpuSeconds() const {
  const std::string stat = readFile("/proc/" + std::to_string(pid_) + "/stat");
  // The fields after the command name in parentheses: state is the 3rd field, utime the 14th and
  // stime the 15th (proc(5)).
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  unsigned long long user = 0;
  unsigned long long system = 0;
  // Numbering starts at 3 for the state field; if the text runs out, the missing fields stay zero.
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number == 14) user = std::stoull(field);
    if (number == 15) system = std::stoull(field);
  }
  // Times are in clock ticks: 250 ticks at 100 per second give 2.5 seconds.
  return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace test_support
