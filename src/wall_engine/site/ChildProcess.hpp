#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

namespace wall_engine {

/// What startChild sets up beyond the state every child gets.
struct ChildOptions {
  /// The descriptor that becomes the child's standard output and standard error; -1 (the default)
  /// leaves the child this process's own.
  int output = -1;
  /// Only standard output goes to `output`; standard error stays this process's own.
  bool outputOnly = false;
  /// The descriptor that becomes the child's standard error (after `output`); -1 (the default)
  /// leaves it as `output` and `outputOnly` say.
  int errorOutput = -1;
  /// A session of its own (no controlling terminal, so nothing can prompt on one) instead of only
  /// a process group of its own. Either way the child leads its process group.
  bool ownSession = false;
};

/// A started child process, or why it did not start.
struct StartedChild {
  /// The child's process id, which is also the id of its process group; -1 when it did not start.
  pid_t pid = -1;
  /// 0, or the error number of a start that failed (program or working directory missing, no
  /// execute permission, ...).
  int error = 0;
};

/// Starts `program` with the argument list `arguments` (its first element is the child's argv[0])
/// as a child process in `workingDirectory`, with posix_spawn and never through a shell. With
/// `searchPath`, a program without "/" is looked up on PATH; otherwise a relative one is taken
/// relative to `workingDirectory`. The child gets this process's environment, /dev/null as
/// standard input, no descriptor beyond 0, 1 and 2 (close-on-exec or not), no blocked signal,
/// every signal at its default action, and a process group of its own (its id is the child's).
/// Throws std::system_error when the start cannot be prepared.
StartedChild startChild(const std::string& program, bool searchPath, const std::vector<std::string>& arguments,
                        const std::filesystem::path& workingDirectory, const ChildOptions& options = {});

/// How the end of a child is noticed: by a pidfd (the default), or by looking at it again and
/// again, which is what remains where the kernel has no pidfd (Linux before 5.3). Either way the
/// child's time limit holds.
enum class ExitWatch { pidfd, polling };

/// A pidfd for the child `pid`: a descriptor that turns readable once the child has exited (the
/// caller closes it). -1, with errno set, where the kernel has none (Linux before 5.3).
int openChildDescriptor(pid_t pid);

/// Whether the child `pid` has exited; it is not reaped, so its process id (and the id of its
/// process group) stays taken. Throws std::system_error when it cannot be looked at.
bool childHasExited(pid_t pid);

/// Waits for the child `pid` to end, reaps it, and yields its exit code: 128 + s for a child ended
/// by signal s, as POSIX shells report it. Throws std::system_error when it cannot be waited for.
int reapChild(pid_t pid);

}  // namespace wall_engine
