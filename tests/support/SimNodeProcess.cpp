/*
 * Runs the sim-node tool as a child process through posix_spawn, with its standard output on a
 * pipe. SimNodeProcess adds "--port 0" and "--stop-on-eof", gives the child an input pipe whose
 * write end it keeps, and reads the first output line to learn the port. Later it signals and
 * reaps the child. runSimNode instead collects all the output and checks the exit status.
 */
#include "support/SimNodeProcess.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include "support/TestPaths.hpp"

// posix_spawn receives the parent's environment, so the child sees the same variables.
extern char** environ;

namespace test_support {

namespace {

// Starts `arguments` with its standard output on a pipe, and its standard input on `input` when
// given; yields the pid and the output pipe's read end.
std::pair<pid_t, int> spawnWithOutputPipe(const std::vector<std::string>& arguments, int input = -1) {
  // Both ends are close-on-exec; the dup2 file action gives the child a copy on standard output
  // without that flag. The child thus keeps no stray pipe ends, and the read end reaches end of
  // file once every copy of the write end is closed.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  if (input >= 0) posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int error = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (error != 0) {
    ::close(fds[0]);
    throw std::runtime_error("cannot start " + arguments[0] + ": " + std::strerror(error));
  }
  return {pid, fds[0]};
}

// Retries waitpid when a signal interrupts it. A death by signal maps to 128 plus its number, as
// shells report it: SIGKILL (9) gives 137.
int waitForExit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace

std::string simNodePath() { return (binaryDir() / "tools/sim-node/sim-node").string(); }

SimNodeProcess::SimNodeProcess(const std::vector<std::string>& arguments)
    : secure_(std::find(arguments.begin(), arguments.end(), "--tls") != arguments.end()) {
  std::vector<std::string> all{simNodePath(), "--port", "0", "--stop-on-eof"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  int inputPipe[2];
  if (::pipe2(inputPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
  }
  // The write end stays with this object and is close-on-exec, so the child never inherits it.
  // When this object or the test process closes it, the node's standard input reaches end of file
  // and --stop-on-eof ends the node.
  input_ = inputPipe[1];
  std::pair<pid_t, int> started;
  try {
    started = spawnWithOutputPipe(all, inputPipe[0]);
  } catch (...) {
    ::close(inputPipe[0]);
    ::close(input_);
    throw;
  }
  ::close(inputPipe[0]);
  auto [pid, output] = started;
  pid_ = pid;
  // Reads byte by byte up to the first line feed only, then closes the output pipe without reading
  // further.
  std::string line;
  char c = 0;
  while (::read(output, &c, 1) == 1 && c != '\n') line.push_back(c);
  ::close(output);
  const std::string prefix = "listening on 127.0.0.1:";
  if (line.rfind(prefix, 0) != 0) {
    // Kills and reaps the child here, because the destructor does not run when the constructor
    // throws.
    stop(SIGKILL);
    throw std::runtime_error("sim-node did not start listening; its first line: \"" + line + "\"");
  }
  port_ = static_cast<std::uint16_t>(std::stoi(line.substr(prefix.size())));
}

SimNodeProcess::~SimNodeProcess() {
  if (pid_ > 0) stop(SIGTERM);
  if (input_ >= 0) ::close(input_);
}

std::string SimNodeProcess::url(const std::string& host) const {
  return (secure_ ? "wss://" : "ws://") + host + ":" + std::to_string(port_);
}

int SimNodeProcess::stop(int signal) {
  // After reaping, pid_ becomes -1, so a second stop or the destructor does nothing and stop()
  // yields -1.
  if (pid_ <= 0) return -1;
  ::kill(pid_, signal);
  int status = waitForExit(pid_);
  pid_ = -1;
  return status;
}

std::string runSimNode(const std::vector<std::string>& arguments) {
  std::vector<std::string> all{simNodePath()};
  all.insert(all.end(), arguments.begin(), arguments.end());
  auto [pid, output] = spawnWithOutputPipe(all);
  std::string text;
  char buffer[65536];
  // Reads to end of file before waiting, so a child whose output fills the pipe is never blocked
  // while the parent waits for it to exit.
  for (;;) {
    ssize_t n = ::read(output, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(output);
  int status = waitForExit(pid);
  if (status != 0) throw std::runtime_error("sim-node exited with status " + std::to_string(status));
  return text;
}

}  // namespace test_support
