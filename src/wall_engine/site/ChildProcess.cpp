#include "wall_engine/site/ChildProcess.hpp"

#include <cerrno>
#include <csignal>
#include <system_error>

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace wall_engine {

namespace {

// The file actions and attributes of one posix_spawn call, released with it.
class SpawnSetup {
public:
  SpawnSetup(const std::filesystem::path& workingDirectory, const ChildOptions& options) {
    check(::posix_spawn_file_actions_init(&actions_));
    check(::posix_spawnattr_init(&attributes_));
    // The working directory first, so that a relative program path resolves inside it.
    check(::posix_spawn_file_actions_addchdir_np(&actions_, workingDirectory.c_str()));
    // The child is given no input: reading standard input finds it ended.
    check(::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0));
    if (options.output >= 0) {
      check(::posix_spawn_file_actions_adddup2(&actions_, options.output, STDOUT_FILENO));
      if (!options.outputOnly) check(::posix_spawn_file_actions_adddup2(&actions_, options.output, STDERR_FILENO));
    }
    if (options.errorOutput >= 0)
      check(::posix_spawn_file_actions_adddup2(&actions_, options.errorOutput, STDERR_FILENO));
    // No descriptor of this process beyond 0, 1 and 2 reaches the child, close-on-exec or not.
    check(::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1));
    // A clean signal state: nothing blocked, every signal at its default action.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    check(::posix_spawnattr_setsigmask(&attributes_, &none));
    check(::posix_spawnattr_setsigdefault(&attributes_, &all));
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.ownSession) {
      // A new session brings a new process group led by the child.
      flags |= POSIX_SPAWN_SETSID;
    } else {
      // A process group of its own (its id is the child's process id), so that the child can be
      // ended together with every process it started.
      check(::posix_spawnattr_setpgroup(&attributes_, 0));
      flags |= POSIX_SPAWN_SETPGROUP;
    }
    check(::posix_spawnattr_setflags(&attributes_, flags));
  }
  ~SpawnSetup() {
    ::posix_spawnattr_destroy(&attributes_);
    ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  /// Starts the child; returns 0 or the error number of the failed start.
  int spawn(pid_t& pid, const std::string& program, bool searchPath, const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    return searchPath ? ::posix_spawnp(&pid, program.c_str(), &actions_, &attributes_, argv.data(), environ)
                      : ::posix_spawn(&pid, program.c_str(), &actions_, &attributes_, argv.data(), environ);
  }

private:
  static void check(int error) {
    if (error != 0) throw std::system_error(error, std::generic_category(), "cannot prepare a child process");
  }
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

}  // namespace

StartedChild startChild(const std::string& program, bool searchPath, const std::vector<std::string>& arguments,
                        const std::filesystem::path& workingDirectory, const ChildOptions& options) {
  SpawnSetup setup(workingDirectory, options);
  StartedChild child;
  child.error = setup.spawn(child.pid, program, searchPath, arguments);
  if (child.error != 0) child.pid = -1;
  return child;
}

int openChildDescriptor(pid_t pid) {
  // The syscall directly: glibc 2.36's <sys/pidfd.h> lacks C linkage for C++.
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

bool childHasExited(pid_t pid) {
  siginfo_t info{};
  // WNOWAIT leaves the child a zombie until reapChild collects it.
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "cannot look at a child process");
  }
  return info.si_pid == pid;
}

int reapChild(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "cannot wait for a child process");
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by signal s reports 128 + s, as POSIX shells do.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 128;
}

}  // namespace wall_engine
