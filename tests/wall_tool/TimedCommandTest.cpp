/*
 * Tests runTimedCommand, which runs a list of words as a command without a shell, in a given
 * folder and under a time limit, and returns a CommandOutcome. They also test shownCommand, which
 * turns such a list into one quoted line. Table-driven cases check the outcome's end kind, exit
 * code, merged output, cut flag and start failure for commands that exit, cannot start, run past
 * their limit or write too much. Commands that leave a background sleep print its pid first, and
 * endsSoon then watches that pid to show that what the command left behind was killed too.
 */
#include "wall-tool/TimedCommand.hpp"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/TestPaths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using wall_tool::CommandOutcome;
using wall_tool::runTimedCommand;

// Ample for commands that end by themselves; only the limit test waits for its limit.
constexpr auto ample = std::chrono::milliseconds(120s);

// Waits for process `pid` to end (gone, or a zombie that its new parent has not reaped yet) and
// yields true; yields false when it still runs after a minute.
bool endsSoon(const std::string& pid) {
  // pidfd_open is reached through syscall directly. The pidfd it gives becomes readable once the
  // process has ended, so a POLLIN event on it marks the end.
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, std::stoi(pid), 0));
  // ESRCH means no process has that pid any more, so it has already ended. Any other failure, such
  // as a kernel without pidfd_open, counts as not ending.
  if (fd < 0) return errno == ESRCH;
  pollfd watched{fd, POLLIN, 0};
  // 60000 ms is the one-minute wait. poll yields 1 when the pidfd is ready, 0 on timeout and -1 on
  // error, so only 1 counts as ended.
  const int ready = ::poll(&watched, 1, 60000);
  ::close(fd);
  return ready == 1;
}

// Every row must exit normally with its own exit code and exact output, uncut. The first row shows
// that standard output and standard error arrive in one string, in the order written.
TEST(TimedCommand, runsACommandAndCollectsItsOutput) {
  const test_support::TempDir dir;
  const struct {
    const char* name;
    std::vector<std::string> words;
    int exitCode;
    std::string output;
  } cases[] = {
      {"both streams in the order written", {"sh", "-c", "echo out; echo err >&2; echo more"}, 0, "out\nerr\nmore\n"},
      {"a non-zero exit code", {"sh", "-c", "echo failing; exit 3"}, 3, "failing\n"},
      {"standard input is at its end", {"sh", "-c", "if read -r line; then echo got; else echo ended; fi"}, 0, "ended\n"},
      {"no terminal to ask on", {"sh", "-c", "if (exec 3</dev/tty) 2>/dev/null; then echo tty; else echo none; fi"}, 0,
       "none\n"},
      {"runs in the working folder", {"sh", "-c", "pwd"}, 0, dir.path().string() + "\n"},
      {"no shell between: words stay words", {"printf", "%s|", "a b", "$HOME", "*"}, 0, "a b|$HOME|*|"},
      {"a relative program path is taken in the working folder", {"./tool.sh"}, 0, "from the folder\n"},
  };
  {
    // The script is written before the loop. The temporary ofstream flushes and closes at the end
    // of the statement, before the permissions are changed.
    std::ofstream(dir.path() / "tool.sh") << "#!/bin/sh\necho from the folder\n";
    // owner_all gives the owner execute permission, which ./tool.sh needs in order to start.
    fs::permissions(dir.path() / "tool.sh", fs::perms::owner_all);
  }
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // Every row runs in dir, so pwd prints dir and ./tool.sh is found there.
    const CommandOutcome outcome = runTimedCommand(row.words, dir.path(), ample);
    EXPECT_EQ(outcome.end, CommandOutcome::End::exited);
    EXPECT_EQ(outcome.exitCode, row.exitCode);
    EXPECT_EQ(outcome.output, row.output);
    EXPECT_FALSE(outcome.outputCut);
  }
}

// A command that cannot start is reported as End::notStarted with a text in startFailure, not with
// an exit code. A missing program gives the system's ENOENT text, and a missing folder gives a
// message that names the path.
TEST(TimedCommand, reportsACommandThatCannotStart) {
  const test_support::TempDir dir;
  const fs::path missingFolder = dir.path() / "missing";
  const struct {
    const char* name;
    std::vector<std::string> words;
    fs::path folder;
    std::string startFailure;
  } cases[] = {
      {"no such program on PATH", {"wall-test-no-such-program", "--version"}, dir.path(), "No such file or directory"},
      {"no such program path", {"/nonexistent/jekyll", "--version"}, dir.path(), "No such file or directory"},
      {"no working folder", {"sh", "-c", "true"}, missingFolder,
       "working folder " + missingFolder.string() + " does not exist"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const CommandOutcome outcome = runTimedCommand(row.words, row.folder, ample);
    EXPECT_EQ(outcome.end, CommandOutcome::End::notStarted);
    EXPECT_EQ(outcome.startFailure, row.startFailure);
  }
}

// The shell prints the background sleep's pid before it waits. The output therefore starts with
// that pid even after the kill at the 1 s limit, and endsSoon on it shows that the sleep was
// killed along with the shell.
TEST(TimedCommand, killsTheCommandAndItsGroupWhenTheLimitRunsOut) {
  const test_support::TempDir dir;
  const CommandOutcome outcome =
      runTimedCommand({"sh", "-c", "sleep 300 & echo $!; wait"}, dir.path(), std::chrono::milliseconds(1s));
  EXPECT_EQ(outcome.end, CommandOutcome::End::timedOut);
  ASSERT_FALSE(outcome.output.empty());
  // The pid is the output up to its first newline. If there is no newline, find returns npos and
  // substr takes the whole string.
  EXPECT_TRUE(endsSoon(outcome.output.substr(0, outcome.output.find('\n'))));
}

TEST(TimedCommand, keepsItsTimeLimitAndOutputWithoutAPidfd) {
  // Polling is what remains where the kernel has no pidfd (Linux before 5.3).
  const test_support::TempDir dir;
  // The 0.3 s sleep makes the polling watch see the command still running before it notices the
  // exit.
  const struct {
    const char* name;
    std::vector<std::string> words;
    std::chrono::milliseconds limit;
    CommandOutcome::End end;
    int exitCode;
    std::string output;
  } cases[] = {
      {"an exit code and the output", {"sh", "-c", "echo out; echo err >&2; exit 3"}, ample,
       CommandOutcome::End::exited, 3, "out\nerr\n"},
      {"a command that ends later", {"sh", "-c", "sleep 0.3; echo late"}, ample, CommandOutcome::End::exited, 0,
       "late\n"},
      {"the limit runs out", {"sh", "-c", "echo started; sleep 300"}, std::chrono::milliseconds(500ms),
       CommandOutcome::End::timedOut, -1, "started\n"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // Passing ExitWatch::polling as the fourth argument selects the polling watch for each row.
    const CommandOutcome outcome = runTimedCommand(row.words, dir.path(), row.limit, wall_engine::ExitWatch::polling);
    EXPECT_EQ(outcome.end, row.end);
    // The timed-out row expects exitCode -1, so a killed command reports no exit code of its own.
    EXPECT_EQ(outcome.exitCode, row.exitCode);
    EXPECT_EQ(outcome.output, row.output);
  }
  // The whole group is killed at the limit, as with a pidfd.
  const CommandOutcome outcome = runTimedCommand({"sh", "-c", "sleep 300 & echo $!; wait"}, dir.path(),
                                                 std::chrono::milliseconds(500ms), wall_engine::ExitWatch::polling);
  EXPECT_EQ(outcome.end, CommandOutcome::End::timedOut);
  ASSERT_FALSE(outcome.output.empty());
  EXPECT_TRUE(endsSoon(outcome.output.substr(0, outcome.output.find('\n'))));
}

// yes writes without pause, so the pipe never runs dry. The run must still end at the 1 s limit,
// keeping exactly the first 65536 bytes, with outputCut set.
TEST(TimedCommand, keepsItsTimeLimitWhileACommandWritesWithoutEnd) {
  const test_support::TempDir dir;
  const CommandOutcome outcome = runTimedCommand({"yes"}, dir.path(), std::chrono::milliseconds(1s));
  EXPECT_EQ(outcome.end, CommandOutcome::End::timedOut);
  EXPECT_EQ(outcome.output.size(), 65536u);
  EXPECT_TRUE(outcome.output.starts_with("y\ny\ny\n"));
  EXPECT_TRUE(outcome.outputCut);
}

TEST(TimedCommand, endsWhenTheCommandExitsAndKillsWhatItLeftBehind) {
  const test_support::TempDir dir;
  // The sleep keeps the output pipe open; the command is over when the shell has exited.
  const CommandOutcome outcome = runTimedCommand({"sh", "-c", "sleep 300 & echo $!"}, dir.path(), ample);
  // The outcome is exited with code 0 although the sleep still holds the pipe open. endsSoon then
  // shows that the left-behind sleep was killed as well.
  EXPECT_EQ(outcome.end, CommandOutcome::End::exited);
  EXPECT_EQ(outcome.exitCode, 0);
  ASSERT_FALSE(outcome.output.empty());
  EXPECT_TRUE(endsSoon(outcome.output.substr(0, outcome.output.find('\n'))));
}

TEST(TimedCommand, keepsTheFirstBytesOfALongOutput) {
  const test_support::TempDir dir;
  // head writes 200000 zero bytes and exits 0. Only the first 65536 bytes are kept and outputCut
  // records the loss, while the exit itself is reported normally.
  const CommandOutcome outcome = runTimedCommand({"head", "-c", "200000", "/dev/zero"}, dir.path(), ample);
  EXPECT_EQ(outcome.end, CommandOutcome::End::exited);
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.output, std::string(65536, '\0'));
  EXPECT_TRUE(outcome.outputCut);
}

// The rows leave plain words bare. Words that hold a space, are empty, or hold a double quote,
// backslash or apostrophe are put in double quotes, with inner double quotes and backslashes
// escaped by a backslash.
TEST(TimedCommand, showsTheWordsOfACommand) {
  const struct {
    std::vector<std::string> words;
    std::string shown;
  } cases[] = {
      {{"git", "push", "--dry-run"}, "git push --dry-run"},
      {{"/opt/my jekyll/bin/jekyll", "--version"}, "\"/opt/my jekyll/bin/jekyll\" --version"},
      {{"echo", ""}, "echo \"\""},
      {{"echo", "say \"hi\"", "a\\b", "it's"}, "echo \"say \\\"hi\\\"\" \"a\\\\b\" \"it's\""},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.shown);
    EXPECT_EQ(wall_tool::shownCommand(row.words), row.shown);
  }
}

}  // namespace
