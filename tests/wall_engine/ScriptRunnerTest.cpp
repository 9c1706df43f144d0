/*
 * Tests the script runner of the wall engine in two layers. The pure helpers in detail split a
 * script into commands (splitCommands) and words (splitWords), render words back for display
 * (commandText), quote a single value (scriptWord) and resolve a program against a search path
 * (findProgram). ScriptRunner runs on Boost.Asio coroutines: it echoes "$ cd <dir>" and then "$
 * <command>" before each command's output, stops at the first failure with a ScriptRunnerError
 * naming the command, the cause and the working directory, and can impose a time limit. After each
 * run the test checks that this process has no child left to reap.
 */
#include "wall_engine/site/ScriptRunner.hpp"

#include <cerrno>
#include <csignal>
#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "EngineRunSupport.hpp"
#include "support/RunAsync.hpp"
#include "support/TempSite.hpp"
#include "support/TestPaths.hpp"
#include "wall_engine/Errors.hpp"
#include "wall_engine/site/detail/ScriptWords.hpp"

namespace {

namespace net = boost::asio;
namespace fs = std::filesystem;
using test_support::CapturedOutput;
using test_support::TempDir;
using testing::ElementsAreArray;
using testing::StrEq;
using testing::ThrowsMessage;
using wall_engine::ExitWatch;
using wall_engine::ScriptRunner;
using wall_engine::ScriptRunnerError;
using wall_engine::ScriptSyntaxError;
namespace detail = wall_engine::detail;

// Input and expected pieces, shared by the command-splitting and word-splitting tables.
struct SplitCase {
  const char* name;
  std::string_view input;
  std::vector<std::string> expected;
};

// The table defines the command rules. A line starting with "#" is always a comment, while "//" or
// "///" is one only when alone or followed by white space. A caret or backslash after a space
// joins the next line with a single space, and a line holding only a caret continues too, which
// gives " b". Comment lines inside a continuation are skipped. An empty or blank line ends a
// continuation, and a continuation still open at the end is dropped. U+200B is not trimmed.
TEST(ScriptWords, splitsScriptIntoCommands) {
  const SplitCase cases[] = {
      {"indented lines and a blank last line", "    git add .\n    git commit -m \"x\"\n    ",
       {"git add .", "git commit -m \"x\""}},
      {"LF, CR LF and lone CR end lines", "a\r\nb\rc\nd", {"a", "b", "c", "d"}},
      {"Unicode white space trimmed", "\u00A0\u3000 a  b \uFEFF\t\u2028", {"a  b"}},
      {"U+200B is no white space", "\u200Ba\u200B", {"\u200Ba\u200B"}},
      {"comment lines skipped", "# x\n#!y\n// y\n/// z\n//\n///\n//not a comment\n///not either",
       {"//not a comment", "///not either"}},
      {"caret continuation", "git commit ^\n   -m x", {"git commit -m x"}},
      {"backslash continuation over three lines", "a \\\n b \\\n c", {"a b c"}},
      {"caret or backslash without a space is text", "a^\nb\\", {"a^", "b\\"}},
      {"lone caret joins with one space", "a\n^\nb", {"a", " b"}},
      {"comment line inside a continuation skipped", "a \\\n# note\nb", {"a b"}},
      {"empty line ends a continuation", "a \\\n\nb", {"a", "b"}},
      {"white-space line ends a continuation", "a \\\n \t \nb", {"a", "b"}},
      {"continuation at the end dropped", "a\nb \\", {"a"}},
      {"empty script", "", {}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_THAT(detail::splitCommands(row.input), ElementsAreArray(row.expected));
  }
}

// Quoted text joins the unquoted text next to it into one word, and a quoted empty text still
// makes a word. A "#" starts a comment only at the start of a word. A backslash escapes nothing,
// either outside quotes or inside double quotes, so Windows launcher paths stay intact. Inside
// single quotes, a backslash comes out doubled.
TEST(ScriptWords, splitsCommandIntoWords) {
  const SplitCase cases[] = {
      {"spaces and tabs", "git  add\t.", {"git", "add", "."}},
      {"double quotes keep spaces", "git commit -m \"Update for Momentum 123\"",
       {"git", "commit", "-m", "Update for Momentum 123"}},
      {"quoted text joins the word around it", "a\"b c\"d'e f'", {"ab cde f"}},
      {"quoted empty texts are words", "x \"\" ''", {"x", "", ""}},
      {"hash at word start begins a comment", "echo a #b c", {"echo", "a"}},
      {"hash inside a word is text", "echo a#b", {"echo", "a#b"}},
      {"quoted hash is text", "echo \"#b\"", {"echo", "#b"}},
      {"backslashes stay in a launcher path", "C:\\Ruby31-x64\\bin\\jekyll build",
       {"C:\\Ruby31-x64\\bin\\jekyll", "build"}},
      {"no escape inside double quotes", "\"a\\\" b", {"a\\", "b"}},
      {"backslash doubled inside single quotes", "'a\\b'", {"a\\\\b"}},
      {"single quotes keep double quotes", "'say \"hi\"'", {"say \"hi\""}},
      {"only white space", " \t ", {}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_THAT(detail::splitWords(row.input), ElementsAreArray(row.expected));
  }
}

// An unbalanced quote throws ScriptSyntaxError naming which kind of quote is missing and quoting
// the whole command.
TEST(ScriptWords, refusesUnbalancedQuotes) {
  EXPECT_THAT([] { detail::splitWords("git commit -m \"Update"); },
              ThrowsMessage<ScriptSyntaxError>(StrEq("missing closing double quote in command: git commit -m \"Update")));
  EXPECT_THAT([] { detail::splitWords("echo 'it\"s"); },
              ThrowsMessage<ScriptSyntaxError>(StrEq("missing closing single quote in command: echo 'it\"s")));
}

// commandText is the display inverse of splitWords. Arguments that are empty or hold white space
// get double quotes; a single quote forces double quotes with the inner double quotes escaped; a
// lone double quote gets single quotes. The first word is always shown as written, even with
// spaces.
TEST(ScriptWords, showsArgumentsInCommandText) {
  const struct {
    const char* name;
    std::vector<std::string> words;
    std::string expected;
  } cases[] = {
      {"plain arguments", {"git", "add", "."}, "git add ."},
      {"program alone", {"git"}, "git"},
      {"white space: double quotes", {"git", "commit", "-m", "Update for Momentum 123"},
       "git commit -m \"Update for Momentum 123\""},
      {"empty argument", {"p", ""}, "p \"\""},
      {"single quote: double quotes with escapes", {"p", "it's \"x\""}, "p \"it's \\\"x\\\"\""},
      {"double quote only: single quotes", {"p", "say \"hi\""}, "p 'say \"hi\"'"},
      {"tab", {"p", "a\tb"}, "p \"a\tb\""},
      {"no-break space", {"p", "a\u00A0b"}, "p \"a\u00A0b\""},
      {"ideographic space", {"p", "a\u3000b"}, "p \"a\u3000b\""},
      {"zero width space is no white space", {"p", "a\u200Bb"}, "p a\u200Bb"},
      {"backslashes shown unchanged", {"C:\\Ruby31-x64\\bin\\jekyll", "build"}, "C:\\Ruby31-x64\\bin\\jekyll build"},
      {"program word as written, unquoted", {"/opt/my tools/jekyll", "build"}, "/opt/my tools/jekyll build"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(detail::commandText(row.words), row.expected);
  }
}

// Each value must round-trip: scriptWord's output followed by " build" must split back into
// exactly the value and "build". Values holding a line break, both kinds of quote, or a double
// quote with a backslash are refused. Double quotes cannot hold a double quote, and single quotes
// would double the backslash, so no written form would split back to the value.
TEST(ScriptWords, writesValuesAsOneWord) {
  const struct {
    const char* name;
    std::string value;
    std::string expected;
  } cases[] = {
      {"plain", "jekyll", "jekyll"},
      {"backslashes", "C:\\Ruby31-x64\\bin\\jekyll", "C:\\Ruby31-x64\\bin\\jekyll"},
      {"space", "/opt/my tools/jekyll", "\"/opt/my tools/jekyll\""},
      {"leading no-break space", "\u00A0jekyll", "\"\u00A0jekyll\""},
      {"hash first", "#jekyll", "\"#jekyll\""},
      {"comment-like start", "//jekyll", "\"//jekyll\""},
      {"single quote", "it's", "\"it's\""},
      {"double quote", "a\"b", "'a\"b'"},
      {"empty", "", "\"\""},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(detail::scriptWord(row.value), row.expected);
    EXPECT_THAT(detail::splitWords(detail::scriptWord(row.value) + " build"),
                ElementsAreArray(std::vector<std::string>{row.value, "build"}));
  }
  EXPECT_THAT([] { detail::scriptWord("a\nb"); },
              ThrowsMessage<ScriptSyntaxError>(StrEq("cannot write a value as one script word: a\nb")));
  EXPECT_THAT([] { detail::scriptWord("a\"b'c"); },
              ThrowsMessage<ScriptSyntaxError>(StrEq("cannot write a value as one script word: a\"b'c")));
  EXPECT_THAT([] { detail::scriptWord("a\"b\\c"); },
              ThrowsMessage<ScriptSyntaxError>(StrEq("cannot write a value as one script word: a\"b\\c")));
}

// Creates any missing parent folders, writes a shell header, then sets exactly the given
// permissions.
void makeFile(const fs::path& path, fs::perms permissions) {
  fs::create_directories(path.parent_path());
  test_support::writeTextFile(path, "#!/bin/sh\n");
  fs::permissions(path, permissions);
}

// The fixture covers each rule of findProgram. It takes the first matching folder in the
// colon-separated search path, accepts any execute bit, and follows links to regular files, so
// folders and dangling links fail. It skips empty entries. A bare word is never looked up in the
// working directory. A word with a folder part resolves against the working directory without
// normalising, so "./scripts/run" becomes work/./scripts/run. An absolute word is returned
// unchanged when it is found.
TEST(ScriptWords, findsProgramsOnTheSearchPath) {
  const TempDir dir;
  const fs::path root = dir.path();
  const auto executable = fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read;
  makeFile(root / "bin1/tool", executable);
  makeFile(root / "bin2/tool", executable);
  makeFile(root / "bin1/plain", fs::perms::owner_read | fs::perms::owner_write);
  makeFile(root / "bin1/groupOnly", fs::perms::owner_read | fs::perms::group_exec);
  fs::create_directories(root / "bin1/sub");
  fs::create_symlink(root / "bin1/tool", root / "bin2/linked");
  fs::create_symlink(root / "bin1/missing", root / "bin2/dangling");
  makeFile(root / "work/scripts/run", executable);
  makeFile(root / "work/run", executable);
  const std::string bins = (root / "bin1").string() + ":" + (root / "bin2").string();
  const fs::path work = root / "work";

  const struct {
    const char* name;
    std::string word;
    std::optional<std::string> searchPath;
    std::optional<fs::path> expected;
  } cases[] = {
      {"first directory wins", "tool", bins, root / "bin1/tool"},
      {"no execute bit", "plain", bins, std::nullopt},
      {"any execute bit", "groupOnly", bins, root / "bin1/groupOnly"},
      {"a directory is no program", "sub", bins, std::nullopt},
      {"link to a program", "linked", bins, root / "bin2/linked"},
      {"dangling link", "dangling", bins, std::nullopt},
      {"empty entries skipped", "tool", "::" + (root / "bin2").string() + ":", root / "bin2/tool"},
      {"no search path", "tool", std::nullopt, std::nullopt},
      {"bare word not looked for in the working directory", "run", bins, std::nullopt},
      {"directory part: relative to the working directory", "scripts/run", bins, root / "work/scripts/run"},
      {"directory part, no search path", "./scripts/run", std::nullopt, root / "work/./scripts/run"},
      {"absolute word unchanged", (root / "bin2/tool").string(), (root / "bin1").string(), root / "bin2/tool"},
      {"absolute word not found", (root / "bin2/none").string(), bins, std::nullopt},
      {"empty word", "", bins, std::nullopt},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // Builds a string_view into the row's own string, which lives for the whole call.
    const auto found = detail::findProgram(
        row.word, row.searchPath ? std::optional<std::string_view>(*row.searchPath) : std::nullopt, work);
    EXPECT_EQ(found, row.expected);
  }
}

// Builds a runner on the coroutine's executor, sets its folder and runs the whole script.
net::awaitable<void> runScript(std::string directory, std::string script) {
  ScriptRunner runner(co_await net::this_coro::executor);
  runner.changeDirectory(std::move(directory));
  co_await runner.run(script);
}

// Runs `script` in `directory`; returns the captured output and the error text (empty: success).
struct RunResult {
  std::string standardOutput;
  std::string standardError;
  std::string failure;
};

// Error selects the exception that is recorded as the failure; any other exception escapes and
// fails the test. CapturedOutput records standard output and standard error until finish is
// called.
template <typename Error = ScriptRunnerError>
RunResult runCaptured(const std::string& directory, const std::string& script) {
  RunResult result;
  CapturedOutput capture;
  try {
    test_support::runToCompletion(runScript(directory, script));
  } catch (const Error& error) {
    result.failure = error.what();
  }
  auto texts = capture.finish();
  result.standardOutput = std::move(texts.standardOutput);
  result.standardError = std::move(texts.standardError);
  return result;
}

// With WNOHANG, waitpid returns -1 and sets ECHILD only when this process has no children at all.
// A running child would make it return 0, and an unreaped one its pid.
void expectNoChildLeft() {
  int status = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// The echo shows the comment line skipped, surrounding blanks trimmed, and words rebuilt by
// commandText: the double space between "one" and the quoted text collapses to one, while the
// spaces inside the quotes stay.
TEST(ScriptRunner, echoesEachCommandBeforeItsOutputInTheWorkingDirectory) {
  const TempDir dir;
  const std::string d = dir.path().string();
  const auto result = runCaptured(d, "    pwd\n    # not echoed\n    echo one  \"two  three\"\n    ");
  EXPECT_EQ(result.failure, "");
  EXPECT_EQ(result.standardOutput, "$ cd " + d + "\n$ pwd\n" + d + "\n$ echo one \"two  three\"\none two  three\n");
  EXPECT_EQ(result.standardError, "");
  expectNoChildLeft();
}

// The echo ends at the failing command, so "echo after" never starts. The message carries the exit
// code.
TEST(ScriptRunner, failedCommandEndsTheRun) {
  const TempDir dir;
  const std::string d = dir.path().string();
  const struct {
    const char* name;
    std::string script;
    std::string echo;
    std::string failure;
  } cases[] = {
      {"exit code", "sh -c \"exit 3\"\necho after", "$ sh -c \"exit 3\"\n",
       "ScriptRunnerError(sh -c \"exit 3\", exitCode 3, workingDirectory: " + d + ")"},
      {"false", "false", "$ false\n", "ScriptRunnerError(false, exitCode 1, workingDirectory: " + d + ")"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const auto result = runCaptured(d, row.script);
    EXPECT_EQ(result.failure, row.failure);
    EXPECT_EQ(result.standardOutput, "$ cd " + d + "\n" + row.echo);
  }
  expectNoChildLeft();
}

// When a program cannot start, the system reason appears in the ScriptRunnerError and at the head
// of a standard error report. The report then repeats the command and the working directory and
// ends with a hint naming the program word.
TEST(ScriptRunner, reportsProgramsThatCannotStart) {
  const TempDir dir;
  const std::string d = dir.path().string();
  makeFile(dir.path() / "data.txt", fs::perms::owner_read | fs::perms::owner_write);
  const struct {
    const char* name;
    std::string script;
    std::string commandText;
    std::string description;
    std::string program;
  } cases[] = {
      {"missing absolute path", "/nonexistent/tool  arg", "/nonexistent/tool arg", "No such file or directory",
       "/nonexistent/tool"},
      {"bare name on no search path directory", "no-such-program-here x", "no-such-program-here x",
       "No such file or directory", "no-such-program-here"},
      {"file without execute bit", "./data.txt", "./data.txt", "Permission denied", "./data.txt"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const auto result = runCaptured(d, row.script + "\necho after");
    EXPECT_EQ(result.failure, "ScriptRunnerError(" + row.commandText + ", error: " + row.description +
                                  ", workingDirectory: " + d + ")");
    EXPECT_EQ(result.standardOutput, "$ cd " + d + "\n$ " + row.commandText + "\n");
    EXPECT_EQ(result.standardError, row.description + "\n$ " + row.commandText + "\nworkingDirectory: " + d +
                                        "\n\n  Check that " + row.program + " exists\n    command: " +
                                        row.commandText + "\n\n");
  }
  expectNoChildLeft();
}

// The "$ cd" echo appears even though the folder is missing. The failure surfaces only when the
// first command tries to start, with its own hint.
TEST(ScriptRunner, reportsMissingWorkingDirectory) {
  const TempDir dir;
  const std::string missing = (dir.path() / "missing").string() + "/";
  const auto result = runCaptured(missing, "echo x");
  EXPECT_EQ(result.failure,
            "ScriptRunnerError(echo x, error: No such file or directory, workingDirectory: " + missing + ")");
  EXPECT_EQ(result.standardOutput, "$ cd " + missing + "\n$ echo x\n");
  EXPECT_EQ(result.standardError, "No such file or directory\n$ echo x\nworkingDirectory: " + missing +
                                      "\n\nMissing working directory " + missing + "\n\n");
  expectNoChildLeft();
}

// Standard input is /dev/null, and the descriptor opened here without close-on-exec does not reach
// the children. The runner therefore passes them only descriptors 0 to 2.
TEST(ScriptRunner, givesChildrenNoInputAndNoOtherDescriptor) {
  const TempDir dir;
  const std::string d = dir.path().string();
  // A descriptor without close-on-exec, as a library might leave one.
  const int inheritable = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(inheritable, 3);
  const auto result = runCaptured(d, "readlink /proc/self/fd/0\nls /proc/self/fd");
  ::close(inheritable);
  EXPECT_EQ(result.failure, "");
  // ls sees 0, 1, 2 and the descriptor of the folder it lists.
  EXPECT_EQ(result.standardOutput,
            "$ cd " + d + "\n$ readlink /proc/self/fd/0\n/dev/null\n$ ls /proc/self/fd\n0\n1\n2\n3\n");
  expectNoChildLeft();
}

// The whole script is split before anything runs, so the valid first line is never echoed or
// executed.
TEST(ScriptRunner, refusesUnsplittableScriptBeforeRunningAnything) {
  const TempDir dir;
  const std::string d = dir.path().string();
  const auto result = runCaptured<ScriptSyntaxError>(d, "echo first\necho \"open");
  EXPECT_EQ(result.failure, "missing closing double quote in command: echo \"open");
  EXPECT_EQ(result.standardOutput, "$ cd " + d + "\n");
}

// Both ways of watching a command's end.
const std::pair<const char*, ExitWatch> exitWatches[] = {{"pidfd", ExitWatch::pidfd},
                                                          {"polling", ExitWatch::polling}};

// Waits until `condition` holds, at most 30 s (a deadline for a broken build, not a measurement).
bool eventually(const std::function<bool()>& condition) {
  return engine_run::waitUntil(condition, std::chrono::seconds(30));
}

// Sets the time limit and the exit watch before changing folder and running; the configured runner
// applies to every command of the script.
net::awaitable<void> runLimited(std::string directory, std::string script, std::chrono::milliseconds limit,
                                std::chrono::milliseconds killDelay, ExitWatch watch = ExitWatch::pidfd) {
  ScriptRunner runner(co_await net::this_coro::executor);
  runner.setTimeLimit(limit, killDelay);
  runner.setExitWatch(watch);
  runner.changeDirectory(std::move(directory));
  co_await runner.run(script);
}

// A command that runs past 300 ms must be stopped together with its whole process group, under
// both exit watches. The shell writes its background child's pid to the file "child", and the test
// then waits until that child is gone and this process has no child to reap.
TEST(ScriptRunner, endsACommandOutOfTimeTogetherWithItsProcessGroup) {
  using namespace std::chrono_literals;
  const TempDir dir;
  const std::string d = dir.path().string();
  const struct {
    const char* name;
    std::string command;
    std::chrono::milliseconds killDelay;
  } cases[] = {
      // SIGTERM ends the shell and its child.
      {"a shell waiting for its child", "sh -c \"sleep 300 & echo $! > child; wait\"", 30s},
      // Only SIGKILL, after the kill delay, can end these two.
      {"a shell and a child that ignore SIGTERM", "sh -c \"trap '' TERM; sleep 300 & echo $! > child; wait\"",
       200ms},
  };
  // Polling is what remains where the kernel has no pidfd; the limit holds all the same.
  for (const auto& [watchName, watch] : exitWatches)
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.name) + ", " + watchName);
    // Removes the previous iteration's pid file so this run's pid is the one read.
    fs::remove(dir.path() / "child");
    std::string failure;
    CapturedOutput capture;
    try {
      test_support::runToCompletion(runLimited(d, row.command + "\necho after", 300ms, row.killDelay, watch));
    } catch (const ScriptRunnerError& error) {
      failure = error.what();
    }
    const auto output = capture.finish();
    EXPECT_EQ(failure, "ScriptRunnerError(" + row.command + ", time limit of 300 milliseconds exceeded, "
                       "workingDirectory: " + d + ")");
    EXPECT_EQ(output.standardOutput, "$ cd " + d + "\n$ " + row.command + "\n");
    // The shell wrote the pid before waiting, so the file is complete by the time the limit
    // strikes.
    const pid_t child = std::stoi(test_support::readFile(dir.path() / "child"));
    EXPECT_TRUE(eventually([child] { return !engine_run::processRuns(child); })) << "child " << child << " still runs";
    expectNoChildLeft();
  }
}

// A generous limit must not change behaviour: every command runs and echoes as usual, and the last
// one still fails by its exit code, 4, rather than by time.
TEST(ScriptRunner, runsCommandsWithinTheTimeLimitAsWithout) {
  const TempDir dir;
  const std::string d = dir.path().string();
  for (const auto& [watchName, watch] : exitWatches) {
    SCOPED_TRACE(watchName);
    std::string failure;
    CapturedOutput capture;
    try {
      test_support::runToCompletion(runLimited(d, "echo one\nsh -c \"exit 0\"\necho two\nsh -c \"sleep 0.2; exit 4\"",
                                               std::chrono::seconds(60), std::chrono::seconds(10), watch));
    } catch (const ScriptRunnerError& error) {
      failure = error.what();
    }
    EXPECT_EQ(capture.finish().standardOutput, "$ cd " + d +
                                                   "\n$ echo one\none\n$ sh -c \"exit 0\"\n$ echo two\ntwo\n"
                                                   "$ sh -c \"sleep 0.2; exit 4\"\n");
    EXPECT_EQ(failure, "ScriptRunnerError(sh -c \"sleep 0.2; exit 4\", exitCode 4, workingDirectory: " + d + ")");
  }
  expectNoChildLeft();
}

// Returns the command's standard output instead of passing it through.
net::awaitable<std::string> outputOf(std::string directory, std::string command) {
  ScriptRunner runner(co_await net::this_coro::executor);
  runner.changeDirectory(std::move(directory));
  co_return co_await runner.outputOf(command);
}

// outputOf keeps standard output byte for byte, including NUL bytes, and passes standard error
// through. It keeps only the first 1024 * 1024 bytes but keeps reading, so a 2 000 000-byte writer
// is not blocked. A failing command throws even after writing output. The echo still goes to
// standard output.
TEST(ScriptRunner, collectsTheStandardOutputOfACommand) {
  const TempDir dir;
  const std::string d = dir.path().string();
  const struct {
    const char* name;
    std::string command;
    std::string outcome;
    std::string standardError;
  } cases[] = {
      {"output kept, error passed on", "sh -c \"printf 'a\\0b\\n'; echo err >&2\"", std::string("a\0b\n", 4), "err\n"},
      {"no output", "true", "", ""},
      // More than a pipe holds: the command never waits for a reader.
      {"the first MiB of a long output", "head -c 2000000 /dev/zero", std::string(1024 * 1024, '\0'), ""},
      {"a failed command", "sh -c \"echo partial; exit 2\"",
       "ScriptRunnerError(sh -c \"echo partial; exit 2\", exitCode 2, workingDirectory: " + d + ")", ""},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    CapturedOutput capture;
    std::string outcome;
    try {
      // A fresh single-threaded io_context for each case.
      net::io_context ioc{1};
      outcome = test_support::runAsync(ioc, outputOf(d, row.command));
    } catch (const ScriptRunnerError& error) {
      outcome = error.what();
    }
    const auto texts = capture.finish();
    EXPECT_EQ(texts.standardOutput, "$ cd " + d + "\n$ " + row.command + "\n");
    EXPECT_EQ(texts.standardError, row.standardError);
    EXPECT_EQ(outcome, row.outcome);
  }
  expectNoChildLeft();
}

// Collection ends when the shell exits, not at end of file: the background sleep keeps the
// output's write end open and would otherwise stall it for 300 s.
TEST(ScriptRunner, collectsTheOutputOfACommandThatLeftAChildHoldingIt) {
  const TempDir dir;
  CapturedOutput capture;
  net::io_context ioc{1};
  // The sleep keeps the output open; the command is over when the shell has exited.
  const std::string output = test_support::runAsync(ioc, outputOf(dir.path().string(), "sh -c \"sleep 300 & echo $!\""));
  capture.finish();
  ASSERT_FALSE(output.empty());
  // The shell printed the sleep's pid; the test then kills that process itself and waits for it to
  // vanish.
  const pid_t child = std::stoi(output);
  EXPECT_EQ(output, std::to_string(child) + "\n");
  ::kill(child, SIGKILL);
  EXPECT_TRUE(eventually([child] { return !engine_run::processRuns(child); }));
}

// Returns the command's exit code when it is in accepted.
net::awaitable<int> exitCode(std::string directory, std::string command, std::vector<int> accepted) {
  ScriptRunner runner(co_await net::this_coro::executor);
  runner.changeDirectory(std::move(directory));
  co_return co_await runner.exitCodeOf(command, std::move(accepted));
}

// Only the codes listed in accepted come back as values; any other code, 0 included, raises
// ScriptRunnerError.
TEST(ScriptRunner, yieldsTheExitCodesItAcceptsAndFailsOnOthers) {
  const TempDir dir;
  const std::string d = dir.path().string();
  const struct {
    const char* command;
    std::vector<int> accepted;
    std::string outcome;
  } cases[] = {
      {"sh -c \"exit 0\"", {0, 1}, "0"},
      {"sh -c \"exit 1\"", {0, 1}, "1"},
      {"sh -c \"exit 3\"", {0, 1},
       "ScriptRunnerError(sh -c \"exit 3\", exitCode 3, workingDirectory: " + d + ")"},
      {"sh -c \"exit 0\"", {1}, "ScriptRunnerError(sh -c \"exit 0\", exitCode 0, workingDirectory: " + d + ")"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.command);
    CapturedOutput capture;
    std::string outcome;
    try {
      net::io_context ioc{1};
      outcome = std::to_string(test_support::runAsync(ioc, exitCode(d, row.command, row.accepted)));
    } catch (const ScriptRunnerError& error) {
      outcome = error.what();
    }
    EXPECT_EQ(capture.finish().standardOutput, "$ cd " + d + "\n$ " + std::string(row.command) + "\n");
    EXPECT_EQ(outcome, row.outcome);
  }
  expectNoChildLeft();
}

// Destroying the io_context while the command still runs destroys the waiting coroutine and its
// runner, and this must end the command's process group. The background sleep must then vanish
// too, and the shell must be reaped.
TEST(ScriptRunner, endsTheCommandsProcessGroupWhenItsWaitIsAbandoned) {
  const TempDir dir;
  const std::string d = dir.path().string();
  const std::string command = "sh -c \"sleep 300 & echo $! > child; wait\"";
  {
    net::io_context ioc{1};
    CapturedOutput capture;
    // The completion handler ignores the outcome; the coroutine is expected never to finish.
    net::co_spawn(ioc, runScript(d, command), [](std::exception_ptr) {});
    // The engine stops while the command runs: its loop ends and the waiting coroutine goes.
    while (!fs::exists(dir.path() / "child") || test_support::readFile(dir.path() / "child").empty())
      ioc.run_for(std::chrono::milliseconds(10));
    capture.finish();
  }
  // The io_context and the capture have been destroyed by this point, so the process group is
  // already being ended.
  const pid_t child = std::stoi(test_support::readFile(dir.path() / "child"));
  EXPECT_TRUE(eventually([child] { return !engine_run::processRuns(child); })) << "child " << child << " still runs";
  // The shell itself was this process's child; it has ended and is reaped here.
  EXPECT_TRUE(eventually([] { return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }));
}

}  // namespace
