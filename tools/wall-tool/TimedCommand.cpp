#include "TimedCommand.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "wall_engine/site/ChildProcess.hpp"

namespace wall_tool {

namespace fs = std::filesystem;

namespace {

// What is read from the pipe at most between two looks at the clock, and once the command has ended.
constexpr std::size_t roundLimit = 65536;
constexpr std::size_t drainLimit = 4 * 1024 * 1024;
// How often a child is looked at when its end cannot be watched with a pidfd.
constexpr std::chrono::milliseconds pollInterval{10};

[[noreturn]] void fail(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

class Descriptor {
public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

private:
  int fd_;
};

// Reads what the pipe holds now, at most `budget` bytes; yields false at its end, true when it
// holds nothing more for now or the budget is spent.
bool readSome(int fd, CommandOutcome& outcome, std::size_t budget) {
  char buffer[16384];
  while (budget > 0) {
    const ssize_t count = ::read(fd, buffer, std::min(sizeof buffer, budget));
    if (count > 0) {
      budget -= static_cast<std::size_t>(count);
      const std::size_t room = commandOutputLimit - outcome.output.size();
      const std::size_t kept = std::min(room, static_cast<std::size_t>(count));
      outcome.output.append(buffer, kept);
      if (kept < static_cast<std::size_t>(count)) outcome.outputCut = true;
      continue;
    }
    if (count == 0) return false;
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return true;
    fail(errno, "cannot read the output of a child process");
  }
  return true;
}

}  // namespace

CommandOutcome runTimedCommand(const std::vector<std::string>& words, const fs::path& workingDirectory,
                               std::chrono::milliseconds limit, wall_engine::ExitWatch watch) {
  if (words.empty()) throw std::invalid_argument("runTimedCommand needs a program");
  CommandOutcome outcome;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) fail(errno, "cannot make a pipe");
  Descriptor reading(ends[0]);
  Descriptor writing(ends[1]);
  if (::fcntl(reading.get(), F_SETFL, O_NONBLOCK) != 0) fail(errno, "cannot make a pipe");

  // A session of its own: no controlling terminal (ssh and git cannot prompt, as under a service
  // manager), and a process group that can be killed as a whole.
  wall_engine::ChildOptions options;
  options.output = writing.get();
  options.ownSession = true;
  const std::string& program = words.front();
  const bool searchPath = program.find('/') == std::string::npos;
  const wall_engine::StartedChild child =
      wall_engine::startChild(program, searchPath, words, workingDirectory, options);
  if (child.error != 0) {
    std::error_code ec;
    outcome.startFailure = fs::is_directory(workingDirectory, ec)
                               ? std::generic_category().message(child.error)
                               : "working folder " + workingDirectory.string() + " does not exist";
    return outcome;
  }
  const pid_t pid = child.pid;
  writing.reset();

  // A pidfd turns readable when its process has exited. Without one (Linux before 5.3) the child
  // is looked at after each short wait.
  const Descriptor exited(watch == wall_engine::ExitWatch::pidfd ? wall_engine::openChildDescriptor(pid) : -1);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool outputOpen = true;
  bool childExited = false;
  while (!childExited) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    long long wait = std::min<long long>(left.count(), 1 << 30);
    if (exited.get() < 0) wait = std::min<long long>(wait, pollInterval.count());
    pollfd watched[2] = {{exited.get(), POLLIN, 0}, {outputOpen ? reading.get() : -1, POLLIN, 0}};
    const int ready = ::poll(watched, 2, static_cast<int>(wait));
    if (ready < 0) {
      if (errno == EINTR) continue;
      fail(errno, "cannot wait for a child process");
    }
    // A bounded read, so that a command that writes without end still meets its time limit.
    if (watched[1].revents != 0) outputOpen = readSome(reading.get(), outcome, roundLimit);
    childExited = exited.get() < 0 ? wall_engine::childHasExited(pid) : watched[0].revents != 0;
  }

  // The whole group is killed while the child, unreaped, still holds the group's number: at the
  // time limit the child with it, after its exit whatever it left behind. Then the pipe gives up
  // what was written before; a writer outside the group cannot keep the drain going.
  ::kill(-pid, SIGKILL);
  if (outputOpen) readSome(reading.get(), outcome, drainLimit);
  const int exitCode = wall_engine::reapChild(pid);
  if (!childExited) {
    outcome.end = CommandOutcome::End::timedOut;
    return outcome;
  }
  outcome.exitCode = exitCode;
  outcome.end = CommandOutcome::End::exited;
  return outcome;
}

std::string shownCommand(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& word : words) {
    if (!text.empty()) text += ' ';
    if (!word.empty() && word.find_first_of(" \t\"\\'") == std::string::npos) {
      text += word;
      continue;
    }
    text += '"';
    for (char c : word) {
      if (c == '"' || c == '\\') text += '\\';
      text += c;
    }
    text += '"';
  }
  return text;
}

}  // namespace wall_tool
