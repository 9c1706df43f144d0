/*
 * Builds the fixtures that tests run real programs against. runProgram spawns a program with three
 * pipes and uses poll to feed its input while draining its output and error together, so neither
 * side can block on a full pipe. runChecked turns a non-zero exit into an exception. TempSite uses
 * runChecked to set up a committed working copy and its bare remote inside one TempDir.
 * CapturedOutput swaps descriptors 1 and 2 for files until finish or destruction puts the saved
 * copies back.
 */
#include "support/TempSite.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace test_support {

namespace fs = std::filesystem;

namespace {

// Suits the posix_spawn family, which returns an error number instead of setting errno.
void check(int result, const char* what) {
  if (result != 0) throw std::system_error(result, std::generic_category(), what);
}

// Resetting fd to -1 marks a slot as finished. poll ignores a negative descriptor, and the loop in
// runProgram ends once every slot is -1.
void closeIfOpen(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

ProgramResult runProgram(const std::vector<std::string>& arguments, const fs::path& workingDirectory,
                         std::string_view input) {
  int in[2];
  int out[2];
  int err[2];
  // Each pipe end is close-on-exec. dup2 clears that flag on the child's 0, 1 and 2 only, so the
  // child keeps no stray pipe ends that would hold back end-of-file.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
    throw std::system_error(errno, std::generic_category(), "pipe2");
  posix_spawn_file_actions_t actions;
  check(::posix_spawn_file_actions_init(&actions), "posix_spawn_file_actions_init");
  ::posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
  ::posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  ::posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // The child gets SIGPIPE back at its default; this process ignores it while feeding the input,
  // so a child that exits without reading everything cannot kill the test.
  posix_spawnattr_t attributes;
  check(::posix_spawnattr_init(&attributes), "posix_spawnattr_init");
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  ::posix_spawnattr_setsigdefault(&attributes, &pipeSignal);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  struct RestoreSignal {
    struct sigaction* previous;
    ~RestoreSignal() { ::sigaction(SIGPIPE, previous, nullptr); }
  } restore{&previous};
  pid_t pid = -1;
  // posix_spawnp searches PATH for argv[0], and the child gets this process's environment.
  const int started = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // The parent's copies of the child's ends are already closed above, so only this process's own
  // ends remain to be closed here.
  if (started != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    throw std::system_error(started, std::generic_category(), "cannot start " + arguments[0]);
  }

  ProgramResult result;
  int writeEnd = in[1];
  // With no input, the child's standard input is closed at once and it sees end-of-file.
  if (input.empty()) closeIfOpen(writeEnd);
  int readEnds[2] = {out[0], err[0]};
  std::string* texts[2] = {&result.standardOutput, &result.standardError};
  // The loop runs until the output end, the error end and the input end are all closed.
  while (readEnds[0] >= 0 || readEnds[1] >= 0 || writeEnd >= 0) {
    pollfd fds[3] = {{readEnds[0], POLLIN, 0}, {readEnds[1], POLLIN, 0}, {writeEnd, POLLOUT, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "poll");
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      char buffer[65536];
      // A read of 0 (the child closed its end) or an error closes the slot. A hang-up also sets
      // revents and leads here.
      const ssize_t count = ::read(readEnds[i], buffer, sizeof buffer);
      if (count <= 0)
        closeIfOpen(readEnds[i]);
      else
        texts[i]->append(buffer, static_cast<std::size_t>(count));
    }
    if (fds[2].revents != 0) {
      // A partial write advances input by count, and the rest goes out on a later round. If the
      // child has stopped reading, write fails with EPIPE instead of raising a signal, and the
      // write end is closed.
      const ssize_t count = ::write(writeEnd, input.data(), input.size());
      if (count <= 0) {
        closeIfOpen(writeEnd);
      } else {
        input.remove_prefix(static_cast<std::size_t>(count));
        if (input.empty()) closeIfOpen(writeEnd);
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by signal 9, for example, reports 128 + 9 = 137.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::string runChecked(const std::vector<std::string>& arguments, const fs::path& workingDirectory) {
  auto result = runProgram(arguments, workingDirectory);
  if (result.exitCode != 0) {
    std::string command;
    // Each argument is followed by a space, so the message reads "git push --quiet failed with
    // exit code 1: ...".
    for (const auto& argument : arguments) command += argument + " ";
    throw std::runtime_error(command + "failed with exit code " + std::to_string(result.exitCode) + ": " +
                             result.standardError);
  }
  return result.standardOutput;
}

void writeTextFile(const fs::path& path, std::string_view content) {
  // "wb" truncates an existing file, so old content never survives.
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error("cannot write " + path.string());
  std::fwrite(content.data(), 1, content.size(), file);
  std::fclose(file);
}

TempSite::TempSite(std::string_view pageText)
    : directory_(root_.path() / "site"), remote_(root_.path() / "remote.git") {
  fs::create_directories(directory_);
  // scratch lies beside the working copy, not inside it, so "git add ." never commits the test's
  // own files.
  fs::create_directories(scratch());
  writeTextFile(directory_ / "_config.yml", "title: My Site\n");
  // This keeps the generator's output folders out of every commit made in the working copy.
  writeTextFile(directory_ / ".gitignore", "_site/\n.jekyll-cache/\n");
  writeTextFile(wallPage(), pageText);
  runChecked({"git", "init", "--quiet", "--bare", "--initial-branch=main", remote_.string()}, root_.path());
  runChecked({"git", "init", "--quiet", "--initial-branch=main"}, directory_);
  runChecked({"git", "config", "user.name", "Wall Test"}, directory_);
  runChecked({"git", "config", "user.email", "wall-test@example.invalid"}, directory_);
  runChecked({"git", "config", "commit.gpgsign", "false"}, directory_);
  runChecked({"git", "remote", "add", "origin", remote_.string()}, directory_);
  runChecked({"git", "add", "."}, directory_);
  runChecked({"git", "commit", "--quiet", "-m", "Initial site"}, directory_);
  // --set-upstream makes origin/main the upstream, so later plain pushes and pulls in the working
  // copy need no arguments.
  runChecked({"git", "push", "--quiet", "--set-upstream", "origin", "main"}, directory_);
}

fs::path TempSite::cloneRemote(std::string_view name) const {
  const fs::path clone = root_.path() / name;
  // git clone fails on a non-empty existing folder, so a name such as "site", "scratch" or
  // "remote.git" would throw.
  runChecked({"git", "clone", "--quiet", remote_.string(), clone.string()}, root_.path());
  runChecked({"git", "config", "user.name", "Site Owner"}, clone);
  runChecked({"git", "config", "user.email", "owner@example.invalid"}, clone);
  runChecked({"git", "config", "commit.gpgsign", "false"}, clone);
  return clone;
}

std::string TempSite::remoteLog() const {
  // --git-dir reads the bare repository directly; there is no working copy to run in.
  return runChecked({"git", "--git-dir", remote_.string(), "log", "--format=%s", "main"}, root_.path());
}

std::string TempSite::remoteFile(std::string_view name) const {
  // The "main:<name>" form prints the file's content as committed at the tip of main.
  return runChecked({"git", "--git-dir", remote_.string(), "show", "main:" + std::string(name)}, root_.path());
}

CapturedOutput::CapturedOutput() {
  // Flushing first sends text already buffered by stdio to the real console instead of the capture
  // files.
  std::fflush(stdout);
  std::fflush(stderr);
  // The saved copies take the lowest free descriptor from 3 up and are close-on-exec, so spawned
  // children never inherit them.
  savedOutput_ = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
  savedError_ = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
  const int output = ::open((files_.path() / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int error = ::open((files_.path() / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (savedOutput_ < 0 || savedError_ < 0 || output < 0 || error < 0)
    throw std::system_error(errno, std::generic_category(), "cannot capture the output");
  ::dup2(output, 1);
  ::dup2(error, 2);
  ::close(output);
  ::close(error);
}

CapturedOutput::~CapturedOutput() {
  // finish sets savedOutput_ to -1, so the destructor restores the console only when finish was
  // not called.
  if (savedOutput_ >= 0) finish();
}

CapturedOutput::Texts CapturedOutput::finish() {
  // This flush pushes output the engine buffered in stdio into the capture files before 1 and 2
  // point back at the console.
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(savedOutput_, 1);
  ::dup2(savedError_, 2);
  closeIfOpen(savedOutput_);
  closeIfOpen(savedError_);
  return Texts{readFile(files_.path() / "stdout"), readFile(files_.path() / "stderr")};
}

}  // namespace test_support
