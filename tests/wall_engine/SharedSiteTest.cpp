// A site shared with its owners: the engine's working copy, an owner's clone and a bare remote,
// with real git and the built wall-tool as the wall page's merge driver.
#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/RunAsync.hpp"
#include "support/SiteSteps.hpp"
#include "support/TempSite.hpp"
#include "support/TestPaths.hpp"
#include "wall_engine/site/SitePublisher.hpp"
#include "wall_engine/site/WallPage.hpp"

namespace {

namespace fs = std::filesystem;
namespace net = boost::asio;
using test_support::git;
using test_support::pushFromOwner;
using test_support::readFile;
using test_support::StepResult;
using test_support::stepCaptured;
using test_support::TempSite;
using test_support::writeTextFile;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using wall_engine::PublishForm;

// A message line as the engine writes it, for the block whose hash is 64 times `digit`.
std::string line(char digit) {
  // For digit '2', this gives a link to a hash of sixty-four 2s, timestamped ...00:00:02 UTC and
  // reading "message 2". Each digit gives a distinct line.
  return "\t\t\t\t<a href=\"https://explorer.zenon.network/transaction/" + std::string(64, digit) +
         "\"><span style=\"color:grey;\">2023-01-01 00:00:0" + std::string(1, digit) + " UTC:</span> message " +
         std::string(1, digit) + "</a><br>\n";
}

// Front matter plus the marker line. The expected pages in this file show new lines right after
// it, newest first, each followed by one extra newline, then </div>.
const std::string pageTop = "---\ntitle: The Wall\n---\n<h1>{{ page.title }}</h1>\n<div class=\"excerpt\">\n";

// Puts `lines` on the engine's wall page as a wall update does.
void putOnTheWall(const TempSite& site, const std::vector<std::string>& lines) {
  // The same marker as the default wallMarker that the settings tests pin.
  wall_engine::updateWallPage(site.wallPage(), lines, "<div class=\"excerpt\">");
}

// One publishing step with new lines on the wall; it must succeed.
void publishLines(const TempSite& site, const std::vector<std::string>& lines, std::int64_t height) {
  putOnTheWall(site, lines);
  // The remote logs show that the height given becomes the commit subject "Update for Momentum N".
  const StepResult result = stepCaptured(site, height);
  ASSERT_TRUE(result.succeeded) << result.standardOutput << result.standardError;
}

std::string shortHash(const fs::path& directory, const std::string& revision) {
  std::string hash = git(directory, {"rev-parse", "--short", revision});
  // rev-parse ends its output with a newline, which is dropped here.
  hash.pop_back();
  return hash;
}

TEST(SharedSite, mergesAnOwnersPinnedLineWithTheEnginesUnpushedCommits) {
  const TempSite site;
  // The owner's clone is taken before the engine commits anything, so the pin and the engine's
  // updates diverge.
  const fs::path owner = site.cloneRemote("owner");
  pushFromOwner(owner, "wall.html", pageTop + "<p>pinned</p>\n</div>\n", "Pin a line");
  // The remote cannot be reached for three steps: their commits stay in the working copy.
  const fs::path away = site.scratch() / "remote-away";
  // Moving the bare remote aside makes the steps fail while their commits stay local. Renaming it
  // back restores it unchanged.
  fs::rename(site.remote(), away);
  for (const char digit : {'1', '2', '3'}) {
    putOnTheWall(site, {line(digit)});
    // digit - '0' turns '1' into height 1, so the commits are Update for Momentum 1 to 3.
    EXPECT_FALSE(stepCaptured(site, digit - '0').succeeded);
  }
  fs::rename(away, site.remote());
  // Three unpushed commits ahead of origin/main.
  EXPECT_EQ(git(site.directory(), {"rev-list", "--count", "@{upstream}..HEAD"}), "3\n");

  // A retry at height 3 with nothing new on the wall. It has to bring all three commits onto the
  // owner's pin and push them.
  const StepResult retry = stepCaptured(site, 3, PublishForm::retry);
  EXPECT_TRUE(retry.succeeded) << retry.standardOutput << retry.standardError;
  EXPECT_THAT(retry.standardOutput, Not(HasSubstr("Git error")));
  // No "Putting" line: all three local commits are the engine's, so none is reported as a
  // person's.
  EXPECT_THAT(retry.standardOutput, Not(HasSubstr("Putting ")));
  // The engine's lines sit newest first above the owner's pinned paragraph, so both sides of
  // wall.html are kept.
  const std::string merged = pageTop + line('3') + "\n" + line('2') + "\n" + line('1') + "\n<p>pinned</p>\n</div>\n";
  EXPECT_EQ(site.remoteFile("wall.html"), merged);
  EXPECT_EQ(readFile(site.wallPage()), merged);
  EXPECT_EQ(site.remoteLog(),
            "Update for Momentum 3\nUpdate for Momentum 2\nUpdate for Momentum 1\nPin a line\nInitial site\n");
  // Only the branch line: a clean working copy, even with origin/main.
  EXPECT_EQ(git(site.directory(), {"status", "--porcelain", "--branch"}), "## main...origin/main\n");
  test_support::expectNoChildLeft();
}

// The owner's way to take the engine's last two commits down: the remote reset to before them,
// with a commit of the owner's on top.
void forcePushWithoutTheEnginesCommits(const fs::path& owner) {
  // The clone is taken after the engine's updates 1 and 2, so HEAD~2 drops exactly those two.
  git(owner, {"reset", "--quiet", "--hard", "HEAD~2"});
  writeTextFile(owner / "about.md", "About\n");
  git(owner, {"add", "about.md"});
  git(owner, {"commit", "--quiet", "-m", "About page"});
  // --force replaces the remote's main, while the engine's working copy still holds the dropped
  // commits.
  git(owner, {"push", "--quiet", "--force"});
}

TEST(SharedSite, keepsAnOwnersTakeDownDownAndPublishesNewLines) {
  const std::string before = pageTop + "</div>\n";
  const struct {
    const char* name;
    // What the owner does in their clone, and what the engine's working copy saw of it before.
    void (*takeDown)(const TempSite& site, const fs::path& owner);
    std::string remotePage;
    std::vector<std::string> remoteFiles;
  } cases[] = {
      {"a commit that removes a line",
       [](const TempSite&, const fs::path& owner) {
         pushFromOwner(owner, "wall.html", pageTop + line('2') + "\n\n</div>\n", "Take down line 1");
       },
       pageTop + line('3') + "\n" + line('2') + "\n\n</div>\n", {".gitignore", "_config.yml", "wall.html"}},
      {"a force push that rewrites the remote without the engine's commits",
       [](const TempSite&, const fs::path& owner) { forcePushWithoutTheEnginesCommits(owner); },
       pageTop + line('3') + "\n</div>\n", {".gitignore", "_config.yml", "about.md", "wall.html"}},
      {"a force push that the working copy fetched before",
       [](const TempSite& site, const fs::path& owner) {
         forcePushWithoutTheEnginesCommits(owner);
         // After this fetch, origin/main already points at the rewritten history, so it no longer
         // shows the engine's old commits.
         git(site.directory(), {"fetch", "--quiet"});
       },
       pageTop + line('3') + "\n</div>\n", {".gitignore", "_config.yml", "about.md", "wall.html"}},
      {"a force push, the working copy's record of the remote's past expired",
       [](const TempSite& site, const fs::path& owner) {
         forcePushWithoutTheEnginesCommits(owner);
         // Expiring every reflog entry removes the record of where origin/main pointed before the
         // force push.
         git(site.directory(), {"reflog", "expire", "--expire=now", "--expire-unreachable=now", "--all"});
       },
       pageTop + line('3') + "\n</div>\n", {".gitignore", "_config.yml", "about.md", "wall.html"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TempSite site;
    publishLines(site, {line('1')}, 1);
    publishLines(site, {line('2')}, 2);
    const fs::path owner = site.cloneRemote("owner");
    c.takeDown(site, owner);
    publishLines(site, {line('3')}, 3);
    EXPECT_EQ(site.remoteFile("wall.html"), c.remotePage);
    EXPECT_EQ(readFile(site.wallPage()), c.remotePage);
    // about.md, from the force-pushed owner commit, is kept on the remote.
    EXPECT_EQ(test_support::linesOf(git(site.remote(), {"ls-tree", "--name-only", "main"})), c.remoteFiles);
    // Nothing brings them back later.
    const StepResult again = stepCaptured(site, 3, PublishForm::retry);
    EXPECT_TRUE(again.succeeded);
    EXPECT_EQ(site.remoteFile("wall.html"), c.remotePage);
  }
  test_support::expectNoChildLeft();
}

TEST(SharedSite, keepsAPersonsMergeCommitAndNamesTheCommitsThatAreNotTheEngines) {
  const TempSite site;
  // A person's work in the engine's working copy: a branch merged with a merge commit of its own,
  // then a plain commit.
  git(site.directory(), {"checkout", "--quiet", "-b", "notes"});
  writeTextFile(site.directory() / "notes.txt", "notes\n");
  git(site.directory(), {"add", "notes.txt"});
  git(site.directory(), {"commit", "--quiet", "-m", "Notes"});
  git(site.directory(), {"checkout", "--quiet", "main"});
  // --no-ff makes a real merge commit even though main could fast-forward.
  git(site.directory(), {"merge", "--quiet", "--no-ff", "-m", "Merge notes", "notes"});
  writeTextFile(site.directory() / "_config.yml", "title: My Own Site\n");
  // Committed with -am in the working copy: a person's commit, not the engine's.
  git(site.directory(), {"commit", "--quiet", "-am", "Retitle the site"});
  const std::string retitle = shortHash(site.directory(), "HEAD");
  const std::string merge = shortHash(site.directory(), "HEAD~1");
  const std::string notes = shortHash(site.directory(), "notes");
  // The owner pushes a commit the working copy lacks, so the step has to bring the local commits
  // onto it.
  pushFromOwner(site.cloneRemote("owner"), "about.md", "About\n", "About page");

  putOnTheWall(site, {line('1')});
  const StepResult result = stepCaptured(site, 1);
  EXPECT_TRUE(result.succeeded) << result.standardOutput << result.standardError;
  // Each local commit that is not the engine's is named, newest first, with the merge commit
  // marked.
  EXPECT_THAT(result.lines,
              testing::Contains("Putting local commits that are not the engine's on top of the remote's new commits, "
                                "with new hashes (a signature is not kept): " +
                                retitle + " \"Retitle the site\", merge commit " + merge + " \"Merge notes\", " +
                                notes + " \"Notes\""));
  EXPECT_EQ(git(site.remote(), {"log", "--format=%s", "--merges", "main"}), "Merge notes\n");
  // --first-parent shows the engine's update on the person's commits, which sit on the owner's.
  EXPECT_EQ(git(site.remote(), {"log", "--format=%s", "--first-parent", "main"}),
            "Update for Momentum 1\nRetitle the site\nMerge notes\nAbout page\nInitial site\n");
  EXPECT_EQ(site.remoteFile("notes.txt"), "notes\n");
  EXPECT_EQ(site.remoteFile("about.md"), "About\n");
  EXPECT_EQ(site.remoteFile("wall.html"), pageTop + line('1') + "\n</div>\n");
}

TEST(SharedSite, undoesAConflictingIntegrationNamingTheCommitWithoutGitsAdvice) {
  const struct {
    const char* name;
    bool personsCommit;  // the working copy's title change is a person's commit, not swept into the engine's
    std::string subject;
    std::string described;
  } cases[] = {
      {"the engine's commit took a person's edit along", false, "Update for Momentum 6", "the engine's commit"},
      {"a person's commit", true, "Retitle", "the local commit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TempSite site;
    // The owner changes the title on the remote, and the working copy changes the same line: a
    // conflict that must be settled by hand.
    pushFromOwner(site.cloneRemote("owner"), "wall.html",
                  "---\ntitle: The Owners' Wall\n---\n<h1>{{ page.title }}</h1>\n<div class=\"excerpt\">\n</div>\n",
                  "Owner's title");
    writeTextFile(site.wallPage(),
                  "---\ntitle: The Engine's Wall\n---\n<h1>{{ page.title }}</h1>\n<div class=\"excerpt\">\n</div>\n");
    // Without this commit, the uncommitted title edit goes into the engine's commit for height 6.
    if (c.personsCommit) git(site.directory(), {"commit", "--quiet", "-am", "Retitle"});
    putOnTheWall(site, {line('1')});
    const StepResult result = stepCaptured(site, 6);
    EXPECT_FALSE(result.succeeded);
    // Commits are replayed oldest first. With the person's commit, the conflict is at HEAD~1,
    // below the engine's commit; otherwise it is at HEAD.
    const std::string stoppedAt =
        c.personsCommit ? shortHash(site.directory(), "HEAD~1") : shortHash(site.directory(), "HEAD");
    const std::string which = c.described + " " + stoppedAt + " \"" + c.subject + "\"" +
                              (c.personsCommit ? ", which is not the engine's" : "");
    ASSERT_FALSE(result.lines.empty());
    EXPECT_EQ(result.lines.back(),
              "Git error: the remote's new commits conflict with " + which +
                  " in wall.html in D/: they must be integrated by hand; the rebase was undone, the local commits "
                  "are kept");
    // The engine undoes its own rebase and logs the command it ran.
    EXPECT_THAT(result.lines, testing::Contains("$ git rebase --abort"));
    // The working copy as before: nothing half done, the local commits kept; no advice to continue.
    EXPECT_FALSE(fs::exists(site.directory() / ".git/rebase-merge"));
    EXPECT_EQ(git(site.directory(), {"status", "--porcelain"}), "");
    EXPECT_THAT(result.standardOutput + result.standardError, Not(HasSubstr("hint:")));
    // Nothing was pushed: the remote has only the owner's work.
    EXPECT_EQ(site.remoteLog(), "Owner's title\nInitial site\n");
  }
  test_support::expectNoChildLeft();
}

TEST(SharedSite, leavesARebaseThatAPersonBeganMeanwhileAlone) {
  // The fake git exits with each of these codes; neither may lead the engine to abort the rebase.
  for (const int exitCode : {1, 128}) {
    SCOPED_TRACE(exitCode);
    const TempSite site;
    pushFromOwner(site.cloneRemote("owner"), "about.md", "About\n", "About page");
    // A git that, when the engine rebases, finds a person's rebase begun between the engine's look
    // at the working copy and its own rebase.
    const fs::path bin = site.scratch() / "bin";
    fs::create_directories(bin);
    // For a command with --rebase-merges, this script creates the rebase-merge directory with its
    // own orig-head and onto, as a person's rebase would, and fails. Every other command goes to
    // /usr/bin/git.
    writeTextFile(bin / "git", "#!/bin/sh\n"
                               "case \" $* \" in *\" --rebase-merges \"*)\n"
                               "  dir=$(/usr/bin/git rev-parse --git-path rebase-merge)\n"
                               "  mkdir -p \"$dir\" && echo persons-head > \"$dir/orig-head\" && "
                               "echo persons-onto > \"$dir/onto\"\n"
                               "  exit " + std::to_string(exitCode) + ";;\n"
                               "esac\n"
                               "exec /usr/bin/git \"$@\"\n");
    // Executable by the owner, so the search path can run it.
    fs::permissions(bin / "git", fs::perms::owner_all);
    putOnTheWall(site, {line('1')});
    StepResult result;
    {
      // Scoped so that the changed search path lasts only for the step.
      const test_support::SearchPathFront path(bin);
      result = stepCaptured(site, 1);
    }
    EXPECT_FALSE(result.succeeded);
    // The rebase state is a person's, and aborting it would discard their rebase.
    EXPECT_THAT(result.lines, Not(testing::Contains("$ git rebase --abort")));
    ASSERT_FALSE(result.lines.empty());
    EXPECT_EQ(result.lines.back(),
              "Git error: ScriptRunnerError(git -c rebase.autoStash=false -c rebase.updateRefs=false -c "
              "rebase.autoSquash=false rebase --rebase-merges --onto H H, exitCode " +
                  std::to_string(exitCode) + ", workingDirectory: D/)");
    // The person's orig-head is left as the script wrote it.
    EXPECT_EQ(readFile(site.directory() / ".git/rebase-merge/orig-head"), "persons-head\n");
  }
}

// Drives one SitePublisher through a conflicted step at 6, a step at 7, a retry, a hand resolution
// and two more retries. It returns what each startRetryIfUnpublished answered.
net::awaitable<std::vector<bool>> conflictedSteps(const TempSite& site) {
  wall_engine::SitePublisher publisher(co_await net::this_coro::executor, test_support::siteSettings(site));
  std::vector<bool> retried;
  // The step only starts here; waitIdle must follow before the next call or any look at the site.
  publisher.startBuildAndPush(6);
  co_await publisher.waitIdle();
  // The engine goes on: a new line reaches the wall and a local commit.
  const std::vector<std::string> lines{line('2')};
  co_await publisher.updateWall(lines);
  publisher.startBuildAndPush(7);
  co_await publisher.waitIdle();
  // The step at 7 failed on the standing conflict, so a retry is started.
  retried.push_back(publisher.startRetryIfUnpublished(7));
  co_await publisher.waitIdle();

  // A person integrates by hand as the operator's guide says: the merge driver merges the message
  // lines, the person settles the title alone.
  git(site.directory(), {"fetch", "--quiet"});
  // The person's rebase stops with a non-zero exit on the title, while the message lines merge
  // without markers.
  EXPECT_NE(test_support::runProgram({"git", "rebase", "--rebase-merges"}, site.directory()).exitCode, 0);
  const std::string conflicted = readFile(site.wallPage());
  EXPECT_EQ(conflicted, "---\n<<<<<<< wall.html (ours)\ntitle: The Owners' Wall\n=======\ntitle: The Engine's "
                        "Wall\n>>>>>>> wall.html (theirs)\n---\n<h1>{{ page.title }}</h1>\n<div class=\"excerpt\">\n" +
                            line('1') + "\n</div>\n");
  writeTextFile(site.wallPage(),
                "---\ntitle: The Owners' Wall\n---\n<h1>{{ page.title }}</h1>\n<div class=\"excerpt\">\n" + line('1') +
                    "\n</div>\n");
  git(site.directory(), {"add", "wall.html"});
  // The second commit follows without a person.
  git(site.directory(), {"-c", "core.editor=true", "rebase", "--continue"});

  // The last step still counts as failed, so a retry starts; it now pushes.
  retried.push_back(publisher.startRetryIfUnpublished(7));
  co_await publisher.waitIdle();
  // After the successful push, nothing is left to retry.
  retried.push_back(publisher.startRetryIfUnpublished(7));
  co_await publisher.waitIdle();
  co_return retried;
}

TEST(SharedSite, retriesAConflictedSiteUntilAPersonResolvedItLosingNothing) {
  const TempSite site;
  pushFromOwner(site.cloneRemote("owner"), "wall.html",
                "---\ntitle: The Owners' Wall\n---\n<h1>{{ page.title }}</h1>\n<div class=\"excerpt\">\n</div>\n",
                "Owner's title");
  writeTextFile(site.wallPage(), "---\ntitle: The Engine's Wall\n---\n<h1>{{ page.title }}</h1>\n"
                                 "<div class=\"excerpt\">\n" +
                                     line('1') + "\n</div>\n");
  test_support::CapturedOutput capture;
  // One thread; runAsync runs the coroutine on it until it returns.
  net::io_context ioc{1};
  const std::vector<bool> retried = test_support::runAsync(ioc, conflictedSteps(site));
  const std::string output = capture.finish().standardOutput;
  // Retried while the conflict stood, and once after the resolution; then published.
  EXPECT_THAT(retried, ElementsAre(true, true, false));
  std::vector<std::string> outcomes;
  for (const std::string& text : test_support::linesOf(output))
    if (text.starts_with("Git error: ") || text.starts_with("Publishing again: ")) outcomes.push_back(text);
  // Five outcome lines. The even ones are pinned: the first conflict, and the announcements of the
  // two retries that followed failed steps.
  ASSERT_EQ(outcomes.size(), 5u) << output;
  EXPECT_THAT(outcomes[0], testing::StartsWith("Git error: the remote's new commits conflict with the engine's commit "));
  EXPECT_EQ(outcomes[2], "Publishing again: the last publishing step did not succeed");
  EXPECT_EQ(outcomes[4], "Publishing again: the last publishing step did not succeed");
  // Both engine commits reached the remote above the owner's; nothing was lost.
  EXPECT_EQ(site.remoteLog(), "Update for Momentum 7\nUpdate for Momentum 6\nOwner's title\nInitial site\n");
  EXPECT_EQ(site.remoteFile("wall.html"), "---\ntitle: The Owners' Wall\n---\n<h1>{{ page.title }}</h1>\n"
                                          "<div class=\"excerpt\">\n" +
                                              line('2') + "\n" + line('1') + "\n</div>\n");
  test_support::expectNoChildLeft();
}

}  // namespace
