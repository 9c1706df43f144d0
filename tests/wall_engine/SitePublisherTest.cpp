/*
 * Tests publishing a site. buildAndPush and SitePublisher run a build command and then a series of
 * git commands in the site's working copy, echo each command as a "$ " line, and report a failed
 * build or git script as a "Jekyll Build error:" or "Git error:" line. Each test builds a
 * temporary site with a bare remote, captures standard output and error while the coroutines run
 * to completion, keeps only the engine's own lines, and compares the exact command sequence, the
 * remote history and the files. The SitePublisher tests check, on a single-threaded io_context,
 * that wall updates and build-and-push steps take turns in the order they begin to wait. The last
 * tests push from an owner's clone to check fetch-and-rebase integration, the refusal to stage in
 * a half-integrated working copy, and how the wall page's temporary files are kept out of commits.
 */
#include "wall_engine/site/SitePublisher.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <sys/wait.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/RunAsync.hpp"
#include "support/SiteSteps.hpp"
#include "support/TempSite.hpp"
#include "support/TestPaths.hpp"
#include "wall_engine/Errors.hpp"

namespace {

namespace net = boost::asio;
namespace fs = std::filesystem;
using test_support::CapturedOutput;
using test_support::TempSite;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing::StrEq;
using testing::ThrowsMessage;
using wall_engine::EngineSettings;
using wall_engine::SitePublisher;

// Tests pass "/bin/true" as the build command when the build plays no part, or a launcher with
// both quote kinds to force a ScriptSyntaxError. The wall tool path reappears in the merge driver
// command.
EngineSettings settingsFor(const std::string& siteDirectory, const std::string& jekyll = "jekyll") {
  EngineSettings settings;
  settings.siteDirectory = siteDirectory;
  settings.jekyll = jekyll;
  settings.wallTool = test_support::wallToolPath();
  return settings;
}

// Settings are taken by value so the coroutine frame holds its own copy across every suspension.
net::awaitable<void> publish(std::int64_t height, EngineSettings settings) {
  co_await wall_engine::buildAndPush(height, settings);
}

// Capture starts before the run and is finished after it, so everything the step writes lands in
// the returned texts.
CapturedOutput::Texts publishCaptured(std::int64_t height, const EngineSettings& settings) {
  CapturedOutput capture;
  test_support::runToCompletion(publish(height, settings));
  return capture.finish();
}

// The runner's echo lines ("$ " ...) and the step's error lines, in order, without the commands'
// own output.
std::vector<std::string> engineLines(const std::string& output) {
  // A line is kept when it starts with "$ ", "Jekyll Build error: " or "Git error: ".
  // rfind(prefix, 0) == 0 tests for the prefix.
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("$ ", 0) == 0 || line.rfind("Jekyll Build error: ", 0) == 0 || line.rfind("Git error: ", 0) == 0)
      lines.push_back(line);
  return lines;
}

// The look at the working copy before anything is staged, and the set-up of the wall page's
// merge driver.
const std::string stateCheck =
    "$ git rev-parse --show-prefix --git-path MERGE_HEAD --git-path rebase-merge --git-path rebase-apply --git-path "
    "CHERRY_PICK_HEAD --git-path REVERT_HEAD --git-path info/exclude --git-path info/attributes";
const std::string unmergedCheck = "$ git ls-files --unmerged -z";
// %O, %A, %B, %L and %P are git's merge driver placeholders for the ancestor, current and other
// versions, the marker size and the path. The tool path is single-quoted inside the double-quoted
// value.
const std::string driverSetUp = "$ git config merge.wall-page.driver \"'" + test_support::wallToolPath() +
                                "' merge-wall %O %A %B --marker-size %L --name %P\"";

using test_support::expectNoChildLeft;

// A full successful step: cd, build, state check, unmerged check, driver set-up, add, commit with
// the height in its message, and push.
TEST(BuildAndPush, buildsCommitsAndPushes) {
  const TempSite site;
  test_support::writeTextFile(site.directory() / "news.txt", "new\n");
  const auto output = publishCaptured(123, settingsFor(site.directoryText()));
  EXPECT_THAT(engineLines(output.standardOutput),
              ElementsAre("$ cd " + site.directoryText(), "$ jekyll build", stateCheck, unmergedCheck, driverSetUp, "$ git add .",
                          "$ git commit -m \"Update for Momentum 123\"", "$ git push"));
  // The remote log lists commit subjects newest first.
  EXPECT_EQ(site.remoteLog(), "Update for Momentum 123\nInitial site\n");
  EXPECT_EQ(site.remoteFile("news.txt"), "new\n");
  EXPECT_TRUE(fs::exists(site.directory() / "_site/wall.html"));
  expectNoChildLeft();
}

// A failed build is reported with its exit code 1, but the git steps still run and the change is
// pushed.
TEST(BuildAndPush, publishesAfterAFailedBuild) {
  // An unknown Liquid tag outside any guarded element fails the build.
  const TempSite site("---\ntitle: The Wall\n---\n{% foo %}\n<div class=\"excerpt\">\n</div>\n");
  test_support::writeTextFile(site.directory() / "news.txt", "new\n");
  const auto output = publishCaptured(7, settingsFor(site.directoryText()));
  EXPECT_THAT(engineLines(output.standardOutput),
              ElementsAre("$ cd " + site.directoryText(), "$ jekyll build",
                          "Jekyll Build error: ScriptRunnerError(jekyll build, exitCode 1, workingDirectory: " +
                              site.directoryText() + ")",
                          stateCheck, unmergedCheck, driverSetUp, "$ git add .", "$ git commit -m \"Update for Momentum 7\"",
                          "$ git push"));
  EXPECT_EQ(site.remoteLog(), "Update for Momentum 7\nInitial site\n");
  expectNoChildLeft();
}

// With no change in the working copy, git commit exits 1. That is reported as a Git error, and
// push is never run, so the remote keeps only its first commit.
TEST(BuildAndPush, stopsBeforePushWhenNothingToCommit) {
  const TempSite site;
  // The build plays no part here.
  const auto output = publishCaptured(8, settingsFor(site.directoryText(), "/bin/true"));
  EXPECT_THAT(engineLines(output.standardOutput),
              ElementsAre("$ cd " + site.directoryText(), "$ /bin/true build", stateCheck, unmergedCheck, driverSetUp, "$ git add .",
                          "$ git commit -m \"Update for Momentum 8\"",
                          "Git error: ScriptRunnerError(git commit -m \"Update for Momentum 8\", exitCode 1, "
                          "workingDirectory: " +
                              site.directoryText() + ")"));
  EXPECT_EQ(site.remoteLog(), "Initial site\n");
  expectNoChildLeft();
}

// The site directory does not exist, so both the build and the state check fail with ENOENT. The
// git work stops at that first failed script, and no unmerged check follows.
TEST(BuildAndPush, reportsMissingSiteDirectoryForBothScripts) {
  const test_support::TempDir dir;
  const std::string missing = (dir.path() / "site").string() + "/";
  const auto output = publishCaptured(9, settingsFor(missing));
  EXPECT_EQ(output.standardOutput,
            "$ cd " + missing + "\n$ jekyll build\n" +
                "Jekyll Build error: ScriptRunnerError(jekyll build, error: No such file or directory, "
                "workingDirectory: " +
                missing + ")\n" + stateCheck + "\n" +
                "Git error: ScriptRunnerError(" + stateCheck.substr(2) +
                ", error: No such file or directory, workingDirectory: " + missing + ")\n");
  // Each failed script adds its own block on standard error: the system error, the command, the
  // working directory, and a note that it is missing.
  EXPECT_EQ(output.standardError, "No such file or directory\n$ jekyll build\nworkingDirectory: " + missing +
                                      "\n\nMissing working directory " + missing +
                                      "\n\nNo such file or directory\n" + stateCheck +
                                      "\nworkingDirectory: " + missing + "\n\nMissing working directory " +
                                      missing + "\n\n");
  expectNoChildLeft();
}

// On POSIX the backslashes are ordinary filename characters. The launcher is therefore a single
// file with that whole name, placed in a directory at the front of the search path, and its output
// proves it was run unchanged with the argument "build".
TEST(BuildAndPush, passesLauncherPathWithBackslashesUnchanged) {
  const TempSite site;
  const std::string launcher = "C:\\Ruby31-x64\\bin\\jekyll";
  const fs::path bin = site.scratch() / "bin";
  fs::create_directories(bin);
  test_support::writeTextFile(bin / launcher, "#!/bin/sh\necho \"launcher ran: $*\"\n");
  fs::permissions(bin / launcher, fs::perms::owner_all);
  test_support::writeTextFile(site.directory() / "news.txt", "new\n");
  CapturedOutput::Texts output;
  {
    // The search path change is tied to this block, so only this publish run sees the launcher
    // directory first.
    const test_support::SearchPathFront path(bin);
    output = publishCaptured(10, settingsFor(site.directoryText(), launcher));
  }
  EXPECT_THAT(output.standardOutput,
              HasSubstr("\n$ C:\\Ruby31-x64\\bin\\jekyll build\nlauncher ran: build\n" + stateCheck + "\n"));
  EXPECT_THAT(engineLines(output.standardOutput),
              ElementsAre("$ cd " + site.directoryText(), "$ C:\\Ruby31-x64\\bin\\jekyll build", stateCheck,
                          unmergedCheck, driverSetUp, "$ git add .",
                          "$ git commit -m \"Update for Momentum 10\"", "$ git push"));
}

// A value holding both a double and a single quote cannot be written as one script word. The error
// leaves buildAndPush as an exception instead of becoming an error line.
TEST(BuildAndPush, refusesLauncherThatNoScriptWordHolds) {
  EXPECT_THAT([] { test_support::runToCompletion(publish(11, settingsFor("/tmp/", "a\"b'c"))); },
              ThrowsMessage<wall_engine::ScriptSyntaxError>(StrEq("cannot write a value as one script word: a\"b'c")));
}

// startBuildAndPush returns without waiting, and the updateWall that follows waits for that
// running step. So the first push still holds the page as it was before the update.
net::awaitable<void> stepThenUpdateThenStep(EngineSettings settings, const TempSite& site, std::string& firstLog,
                                            std::string& firstPage) {
  SitePublisher publisher(co_await net::this_coro::executor, std::move(settings));
  publisher.startBuildAndPush(1);
  const std::vector<std::string> lines{"<p>new</p>\n"};
  co_await publisher.updateWall(lines);
  // The update waited for the running step: its commit is pushed and holds the old page.
  firstLog = site.remoteLog();
  firstPage = site.remoteFile("wall.html");
  // The second step commits and pushes the page that now carries the update.
  publisher.startBuildAndPush(2);
  co_await publisher.waitIdle();
}

TEST(SitePublisher, updatesTheWallOnlyBetweenSteps) {
  const TempSite site;
  test_support::writeTextFile(site.directory() / "news.txt", "new\n");
  std::string firstLog;
  std::string firstPage;
  CapturedOutput capture;
  // The build plays no part here.
  test_support::runToCompletion(
      stepThenUpdateThenStep(settingsFor(site.directoryText(), "/bin/true"), site, firstLog, firstPage));
  const auto output = capture.finish();
  EXPECT_EQ(firstLog, "Update for Momentum 1\nInitial site\n");
  // The first push carries the default page, untouched by the update that waited for it.
  EXPECT_EQ(firstPage, test_support::defaultWallPage);
  EXPECT_EQ(site.remoteLog(), "Update for Momentum 2\nUpdate for Momentum 1\nInitial site\n");
  // The new line goes directly after the excerpt marker and is followed by an empty line, because
  // each given line already ends in a line feed.
  EXPECT_EQ(site.remoteFile("wall.html"),
            "---\ntitle: The Wall\n---\n<h1>{{ page.title }}</h1>\n<div class=\"excerpt\">\n<p>new</p>\n\n</div>\n");
  EXPECT_THAT(output.standardOutput, Not(HasSubstr("error")));
  expectNoChildLeft();
}

// The step fails at once because the launcher cannot be written as a script word; waitIdle waits
// for that step to end.
net::awaitable<void> failingStep(EngineSettings settings) {
  SitePublisher publisher(co_await net::this_coro::executor, std::move(settings));
  publisher.startBuildAndPush(5);
  co_await publisher.waitIdle();
}

// A failure inside a started step does not leave as an exception. It is written to standard error
// with the momentum height, and nothing reaches standard output, since no command was echoed.
TEST(SitePublisher, reportsOtherStepFailuresOnStandardError) {
  CapturedOutput capture;
  test_support::runToCompletion(failingStep(settingsFor("/tmp/", "a\"b'c")));
  const auto output = capture.finish();
  EXPECT_EQ(output.standardOutput, "");
  EXPECT_EQ(output.standardError,
            "publishing step for momentum 5 failed: cannot write a value as one script word: a\"b'c\n");
}

// Two updates and then a step, so the built page shows both escaped lines.
net::awaitable<void> twoGuardedUpdatesAndAStep(const EngineSettings& settings) {
  SitePublisher publisher(co_await net::this_coro::executor, settings);
  // Message lines as the sanitiser writes template delimiters in message text.
  const std::vector<std::string> first{"<p>&#123;{ site.title }}</p>\n"};
  // The second update is expected above the first: each new line goes directly behind the marker.
  const std::vector<std::string> second{"<p>&#123;% foo %}</p>\n"};
  co_await publisher.updateWall(first);
  co_await publisher.updateWall(second);
  publisher.startBuildAndPush(12);
  co_await publisher.waitIdle();
}

TEST(SitePublisher, keepsTemplateDelimitersInMessagesLiteral) {
  const TempSite site;
  CapturedOutput capture;
  test_support::runToCompletion(twoGuardedUpdatesAndAStep(settingsFor(site.directoryText())));
  const auto output = capture.finish();
  // &#123; stands for the first brace, so Liquid sees no "{{" or "{%" pair in the messages and
  // leaves them as written, while the page's own {{ page.title }} is still rendered.
  EXPECT_EQ(test_support::readFile(site.wallPage()),
            "---\ntitle: The Wall\n---\n<h1>{{ page.title }}</h1>\n<div class=\"excerpt\">\n"
            "<p>&#123;% foo %}</p>\n\n<p>&#123;{ site.title }}</p>\n\n</div>\n");
  EXPECT_THAT(output.standardOutput, Not(HasSubstr("error")));
  // The page's own template still works; the messages' braces reach the built page literally.
  EXPECT_EQ(test_support::readFile(site.directory() / "_site/wall.html"),
            "<h1>The Wall</h1>\n<div class=\"excerpt\">\n<p>&#123;% foo %}</p>\n\n<p>&#123;{ site.title }}</p>\n\n</div>\n");
  // One step, one commit on top of the initial one.
  EXPECT_EQ(site.remoteLog(), "Update for Momentum 12\nInitial site\n");
}

TEST(SitePublisher, grantsTurnsInOrderToStepsWhoseStartIsPosted) {
  // Steps started before the loop runs begin later, from the loop, one after the other. Each of
  // these ends at once (its launcher cannot be written as a script word), so it hands the turn on
  // before the next one has begun to wait for it.
  net::io_context ioc{1};
  // The loop is not running yet, so each start only posts its step, and the steps begin in posting
  // order once run_for starts.
  SitePublisher publisher(ioc.get_executor(), settingsFor("/tmp/", "a\"b'c"));
  for (std::int64_t height = 1; height <= 3; ++height) publisher.startBuildAndPush(height);
  CapturedOutput capture;
  // A deadline for a turn that never comes, not a measurement: the loop runs out of work at once.
  ioc.run_for(std::chrono::seconds(60));
  const auto output = capture.finish();
  EXPECT_TRUE(ioc.stopped()) << "a step still waits for its turn";
  // The three failures appear in start order, one after the other.
  EXPECT_EQ(output.standardError,
            "publishing step for momentum 1 failed: cannot write a value as one script word: a\"b'c\n"
            "publishing step for momentum 2 failed: cannot write a value as one script word: a\"b'c\n"
            "publishing step for momentum 3 failed: cannot write a value as one script word: a\"b'c\n");
}

TEST(SitePublisher, updatesAndStepsTakeTurnsInTheOrderTheyBeginToWait) {
  // The build records how many message lines the wall holds, so each step shows which updates
  // came before it.
  const TempSite site;
  const fs::path build = site.scratch() / "count-lines";
  // grep -c prints 0 when no line matches but exits 1. The explicit exit 0 keeps the build from
  // failing on a wall with no messages.
  test_support::writeTextFile(build, "#!/bin/sh\ngrep -c '<p>' wall.html >> built.txt\nexit 0\n");
  fs::permissions(build, fs::perms::owner_all);
  net::io_context ioc{1};
  SitePublisher publisher(ioc.get_executor(), settingsFor(site.directoryText(), build.string()));
  // The reference capture stays valid because publisher and this lambda both outlive run_for.
  const auto update = [&publisher](std::string line) -> net::awaitable<void> {
    std::vector<std::string> lines{std::move(line)};
    co_await publisher.updateWall(std::move(lines));
  };
  // All posted: a step waits from its start call on, an update from when its coroutine runs.
  net::co_spawn(ioc, update("<p>a</p>\n"), net::detached);
  // This step waits from this call on, so it queues ahead of both updates.
  publisher.startBuildAndPush(1);
  net::co_spawn(ioc, update("<p>b</p>\n"), net::detached);
  publisher.startBuildAndPush(2);
  CapturedOutput capture;
  ioc.run_for(std::chrono::seconds(120));
  const auto output = capture.finish();
  EXPECT_TRUE(ioc.stopped()) << "a step still waits for its turn";
  // Step 1 took the turn at once, step 2 queued behind it; the updates came when their
  // coroutines ran, after both.
  EXPECT_EQ(test_support::readFile(site.directory() / "built.txt"), "0\n0\n");
  EXPECT_EQ(site.remoteLog(), "Update for Momentum 2\nUpdate for Momentum 1\nInitial site\n");
  // b sits above a, so update a ran first and b after it, each putting its line directly behind
  // the marker.
  EXPECT_EQ(test_support::readFile(site.wallPage()),
            "---\ntitle: The Wall\n---\n<h1>{{ page.title }}</h1>\n<div class=\"excerpt\">\n<p>b</p>\n\n<p>a</p>\n\n</div>\n");
  EXPECT_THAT(output.standardOutput, Not(HasSubstr("error")));
}

// Shared site work: one working copy of the engine, another of an owner, one bare remote.

// A page with a few lines between its front matter and its marker.
constexpr std::string_view ownersPage =
    "---\ntitle: The Wall\n---\n<h1>{{ page.title }}</h1>\n<p>Messages from the ledger.</p>\n"
    "<p>The newest on top.</p>\n<div class=\"excerpt\">\n</div>\n";
// The same page after the engine put a line behind the marker.
constexpr std::string_view enginesPage =
    "---\ntitle: The Wall\n---\n<h1>{{ page.title }}</h1>\n<p>Messages from the ledger.</p>\n"
    "<p>The newest on top.</p>\n<div class=\"excerpt\">\n<p>engine line</p>\n</div>\n";
// The page after an owner put a line of their own right behind the marker.
constexpr std::string_view ownersLinePage =
    "---\ntitle: The Wall\n---\n<h1>{{ page.title }}</h1>\n<p>Messages from the ledger.</p>\n"
    "<p>The newest on top.</p>\n<div class=\"excerpt\">\n<p>owner line</p>\n</div>\n";

using test_support::git;
using test_support::pushFromOwner;
using test_support::StepResult;
using test_support::stepCaptured;

// The owner pushes first, so the engine's first push is refused. The step then fetches, rebases
// its own commits onto the new upstream and pushes again.
TEST(BuildAndPush, integratesWhatOthersPushedAndPushesAgain) {
  const struct {
    const char* name;
    std::string ownersFile;
    std::string_view ownersText;
    // The files and texts the remote must hold after the step, checked one by one.
    std::vector<std::pair<std::string, std::string>> remoteFiles;
  } cases[] = {
      {"another page", "about.md", "About this site\n",
       {{"about.md", "About this site\n"}, {"wall.html", std::string(enginesPage)}}},
      {"an edit of the wall page far from the marker", "wall.html",
       "---\ntitle: The Message Wall\n---\n<h1>{{ page.title }}</h1>\n<p>Messages from the ledger.</p>\n"
       "<p>The newest on top.</p>\n<div class=\"excerpt\">\n</div>\n",
       {{"wall.html", "---\ntitle: The Message Wall\n---\n<h1>{{ page.title }}</h1>\n<p>Messages from the ledger.</p>\n"
                      "<p>The newest on top.</p>\n<div class=\"excerpt\">\n<p>engine line</p>\n</div>\n"}}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const TempSite site(ownersPage);
    // The owner's clone commits and pushes its change before the engine's step begins.
    pushFromOwner(site.cloneRemote("owner"), row.ownersFile, row.ownersText, "Owner's change");
    // The engine edits the wall page behind the marker on top of a remote state that is now old.
    test_support::writeTextFile(site.wallPage(), enginesPage);
    const StepResult result = stepCaptured(site, 5);
    EXPECT_TRUE(result.succeeded);
    // The fork point is the remote branch as the working copy knew it: the engine's commit alone
    // goes on top of the owner's.
    EXPECT_THAT(result.lines,
                ElementsAre("$ cd D/", "$ /bin/true build", stateCheck, unmergedCheck, driverSetUp, "$ git add .",
                            "$ git commit -m \"Update for Momentum 5\"", "$ git push", "$ git rev-parse @{upstream}",
                            "$ git fetch", "$ git rev-list --count HEAD..@{upstream}", "$ git rev-parse HEAD @{upstream}",
                            "$ git merge-base --is-ancestor H HEAD", "$ git log --format=%h%x09%p%x09%s H..HEAD",
                            "$ git -c rebase.autoStash=false -c rebase.updateRefs=false -c rebase.autoSquash=false "
                            "rebase --rebase-merges --onto H H",
                            "$ git push"));
    // The engine's commit on top of the owner's, no merge commit.
    EXPECT_EQ(site.remoteLog(), "Update for Momentum 5\nOwner's change\nInitial site\n");
    // For the edit of the wall page, the owner's title change and the engine's line must both
    // survive in one file.
    for (const auto& [file, text] : row.remoteFiles) EXPECT_EQ(site.remoteFile(file), text) << file;
    // After the step the branch is even with origin/main and the working copy is clean.
    EXPECT_EQ(git(site.directory(), {"status", "--porcelain", "--branch"}), "## main...origin/main\n");
  }
  expectNoChildLeft();
}

// The step must stop before git add whenever a merge, rebase or cherry-pick is under way or
// unmerged paths remain, and leave everything as it was.
TEST(BuildAndPush, stagesNothingInAWorkingCopyLeftHalfIntegrated) {
  const struct {
    const char* name;
    std::string setUp;  // a shell script run in the engine's working copy
    std::vector<std::string> lastLines;
  } cases[] = {
      {"a merge stopped at a conflict", "git fetch -q && git merge --no-edit @{upstream}",
       {"Git error: a merge is in progress in D/: finish it or abort it by hand; nothing was staged"}},
      {"a rebase stopped at a conflict", "git fetch -q && git rebase @{upstream}",
       {"Git error: a rebase is in progress in D/: finish it or abort it by hand; nothing was staged"}},
      // Only the rebase in progress tells: the file with its conflict markers is merged already.
      {"a rebase stopped at a conflict, the file added with its markers",
       "git fetch -q && git rebase @{upstream}; git add wall.html",
       {"Git error: a rebase is in progress in D/: finish it or abort it by hand; nothing was staged"}},
      {"a cherry-pick stopped at a conflict", "git fetch -q && git cherry-pick @{upstream}",
       {"Git error: a cherry-pick is in progress in D/: finish it or abort it by hand; nothing was staged"}},
      {"a stash applied with a conflict: unmerged, no operation in progress",
       "printf 'stashed\\n' > wall.html && git stash -q && printf 'committed\\n' > wall.html && "
       "git commit -qam Committed && git stash pop",
       {unmergedCheck, "Git error: unmerged files in D/: wall.html: integrate them by hand; nothing was staged"}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const TempSite site(ownersPage);
    pushFromOwner(site.cloneRemote("owner"), "wall.html", ownersLinePage, "Owner's line");
    test_support::writeTextFile(site.wallPage(), enginesPage);
    // A local commit of the engine's page, which conflicts with the owner's line when the set-up
    // script integrates.
    git(site.directory(), {"commit", "--quiet", "-am", "Update for Momentum 8"});
    test_support::runProgram({"sh", "-c", row.setUp}, site.directory());
    // HEAD and the index are recorded so the step can be shown to have changed neither.
    const std::string head = git(site.directory(), {"rev-parse", "HEAD"});
    const std::string index = git(site.directory(), {"ls-files", "--stage"});
    // A new file gives the step something to stage if it wrongly went on.
    test_support::writeTextFile(site.directory() / "news.txt", "new\n");

    const StepResult result = stepCaptured(site, 9);
    EXPECT_FALSE(result.succeeded);
    // Every case stops right after the state check. The stash case has no operation in progress,
    // so it goes one step further to the unmerged check.
    std::vector<std::string> expected{"$ cd D/", "$ /bin/true build", stateCheck};
    expected.insert(expected.end(), row.lastLines.begin(), row.lastLines.end());
    EXPECT_EQ(result.lines, expected);
    // Nothing staged, nothing committed: the conflict is left as it was for a person.
    EXPECT_EQ(git(site.directory(), {"ls-files", "--stage"}), index);
    EXPECT_EQ(git(site.directory(), {"rev-parse", "HEAD"}), head);
    // The remote still holds only the owner's history.
    EXPECT_EQ(site.remoteLog(), "Owner's line\nInitial site\n");
  }
  expectNoChildLeft();
}

TEST(BuildAndPush, neverCommitsTheWallPagesTemporaryFiles) {
  const struct {
    const char* name;
    std::optional<std::string> excludeFile;  // none: no info folder at all
    std::string excludeAfter;
  } cases[] = {
      {"no exclude file", std::nullopt, ".wall.html.tmp-*\n"},
      {"an exclude file without a final line feed", "*.log", "*.log\n.wall.html.tmp-*\n"},
      {"the pattern listed already", "*.log\n.wall.html.tmp-*\n", "*.log\n.wall.html.tmp-*\n"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const TempSite site;
    // Exercises a missing info folder, an exclude file without a final line feed, and one that
    // already lists the pattern.
    if (row.excludeFile)
      test_support::writeTextFile(site.directory() / ".git/info/exclude", *row.excludeFile);
    else
      fs::remove_all(site.directory() / ".git/info");
    // What an update stopped by SIGKILL leaves behind.
    test_support::writeTextFile(site.directory() / ".wall.html.tmp-Xq81aZ", "---\ntitle: The Wa");
    test_support::writeTextFile(site.directory() / "news.txt", "new\n");
    // An ordinary step with the leftover temporary file present.
    EXPECT_TRUE(stepCaptured(site, 3).succeeded);
    // A retried step stages everything again.
    test_support::writeTextFile(site.directory() / "more.txt", "more\n");
    // The retry form stages everything again, yet the remote tree below lists no temporary file.
    EXPECT_TRUE(stepCaptured(site, 4, wall_engine::PublishForm::retry).succeeded);
    EXPECT_EQ(test_support::runChecked({"git", "--git-dir", site.remote().string(), "ls-tree", "--name-only", "main"},
                                       site.directory()),
              ".gitignore\n_config.yml\nmore.txt\nnews.txt\nwall.html\n");
    // The pattern is added once, after a line feed if the file lacked one, and is not repeated
    // when already listed.
    EXPECT_EQ(test_support::readFile(site.directory() / ".git/info/exclude"), row.excludeAfter);
    // Nothing of the working copy was deleted.
    EXPECT_EQ(test_support::readFile(site.directory() / ".wall.html.tmp-Xq81aZ"), "---\ntitle: The Wa");
  }
  expectNoChildLeft();
}

}  // namespace
