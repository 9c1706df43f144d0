// `wall-tool merge-wall` as git runs it (a merge driver of a real repository) and `wall-tool
// dedupe-wall`, run as the built program.
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/TempSite.hpp"
#include "support/TestPaths.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::readFile;
using test_support::runChecked;
using test_support::runProgram;
using test_support::TempDir;
using test_support::writeTextFile;

// Runs git merges that use the built wall-tool as their merge driver, and runs its dedupe-wall
// command on a page. line builds one message line whose 64-character hash and message text come
// from one digit. page wraps lines in front matter and the excerpt div, so expected pages are
// built the same way as inputs. Repository sets up a fresh repository with the driver and
// attribute, then a base commit, a branch commit and a main commit. It leaves main checked out, so
// each test only needs to run git merge branch.
std::string line(char digit) {
  return "\t\t\t\t<a href=\"https://explorer.zenon.network/transaction/" + std::string(64, digit) +
         "\"><span style=\"color:grey;\">2023-01-01 00:00:00 UTC:</span> message " + std::string(1, digit) +
         "</a><br>\n";
}

// The title sits in the front matter, so a title change on one side is a change outside the
// message lines; the lines go between the opening excerpt div and its closing tag.
std::string page(const std::string& title, const std::string& lines) {
  return "---\ntitle: " + title + "\n---\n<h1>{{ page.title }}</h1>\n<div class=\"excerpt\">\n" + lines + "</div>\n";
}

// A repository whose wall.html git merges with the built wall-tool, as the engine sets it up;
// `branch` and main each change the page from a common commit.
struct Repository {
  TempDir dir;
  // Set after dir because members initialize in declaration order; putting it first would read a
  // TempDir that does not exist yet.
  fs::path path = dir.path();

  // Takes the arguments by value so git can be put in front; runChecked runs the command in the
  // repository folder.
  void git(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), "git");
    runChecked(arguments, path);
  }
  void commit(const std::string& text, const std::string& subject) const {
    writeTextFile(path / "wall.html", text);
    git({"add", "wall.html"});
    git({"commit", "--quiet", "-m", subject});
  }

  Repository(const std::string& base, const std::string& ours, const std::string& theirs) {
    git({"init", "--quiet", "-b", "main"});
    git({"config", "user.name", "Wall Test"});
    git({"config", "user.email", "wall-test@example.invalid"});
    // %O, %A and %B are git's files for base, ours and theirs, %L is the conflict marker size and
    // %P the path; git takes the result from the %A file. The single quotes keep a tool path with
    // spaces whole in the shell git runs the driver through.
    git({"config", "merge.wall-page.driver",
         "'" + test_support::wallToolPath() + "' merge-wall %O %A %B --marker-size %L --name %P"});
    // The attribute is set in .git/info/attributes rather than a committed file, so it never
    // appears among the committed changes.
    writeTextFile(path / ".git/info/attributes", "/wall.html merge=wall-page\n");
    commit(base, "Base");
    // The branch starts at the Base commit before main moves on, so both sides share that commit
    // as their merge base.
    git({"checkout", "--quiet", "-b", "branch"});
    commit(theirs, "Theirs");
    git({"checkout", "--quiet", "main"});
    commit(ours, "Ours");
  }
};

TEST(WallToolMergeWall, mergesTheWallPageForGit) {
  const Repository repository(page("The Wall", line('1') + "\n"), page("The Wall", line('2') + "\n" + line('1') + "\n"),
                              page("The Message Wall", line('3') + "\n\n"));
  // Theirs took line 1 down and added line 3; ours added line 2.
  const auto merged = runProgram({"git", "merge", "--no-edit", "branch"}, repository.path);
  // Exit 0 means git finished the merge without a conflict; both output streams are printed on
  // failure to show why.
  EXPECT_EQ(merged.exitCode, 0) << merged.standardOutput << merged.standardError;
  EXPECT_EQ(readFile(repository.path / "wall.html"), page("The Message Wall", line('3') + "\n" + line('2') + "\n"));
}

TEST(WallToolMergeWall, leavesTheTextThatBothSidesChangedBetweenConflictMarkers) {
  const Repository repository(page("The Wall", ""), page("Ours", line('1') + "\n"), page("Theirs", line('2') + "\n"));
  const auto merged = runProgram({"git", "merge", "--no-edit", "branch"}, repository.path);
  // git merge exits 1 when the driver leaves a conflict.
  EXPECT_EQ(merged.exitCode, 1);
  EXPECT_THAT(merged.standardError,
              testing::HasSubstr("wall-tool merge-wall: wall.html: both sides changed the same text outside the message "
                                 "lines in 1 place; the message lines are merged, the conflict markers hold that text "
                                 "alone\n"));
  EXPECT_EQ(readFile(repository.path / "wall.html"),
            "---\n<<<<<<< wall.html (ours)\ntitle: Ours\n=======\ntitle: Theirs\n>>>>>>> wall.html (theirs)\n---\n"
            "<h1>{{ page.title }}</h1>\n<div class=\"excerpt\">\n" +
                line('2') + "\n" + line('1') + "\n</div>\n");
  // --diff-filter=U lists unmerged paths, so this checks that git still marks wall.html as
  // conflicted.
  EXPECT_EQ(runChecked({"git", "diff", "--name-only", "--diff-filter=U"}, repository.path), "wall.html\n");
}

TEST(WallToolMergeWall, leavesOurPageAloneWhenAPageCannotBeRead) {
  const TempDir dir;
  const fs::path ours = dir.path() / "ours";
  writeTextFile(ours, "ours\n");
  writeTextFile(dir.path() / "theirs", "theirs\n");
  // The base path names no file, so the read fails before any page is written.
  const auto result = runProgram({test_support::wallToolPath(), "merge-wall", (dir.path() / "missing").string(),
                                  ours.string(), (dir.path() / "theirs").string()},
                                 dir.path());
  // Exit 2 for an unreadable page; the message gives the path and the system's error text.
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.standardError,
            "wall-tool: cannot read " + (dir.path() / "missing").string() + ": No such file or directory\n");
  // Ours is the file git takes as the result, so it must be exactly as it was.
  EXPECT_EQ(readFile(ours), "ours\n");
}

TEST(WallToolMergeWall, refusesIncompleteArguments) {
  const TempDir dir;
  // Each case is malformed: a missing third path, a marker size of zero, --marker-size with no
  // value, and an unknown option.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"merge-wall", "a", "b"}, {"merge-wall", "a", "b", "c", "--marker-size", "0"},
        {"merge-wall", "a", "b", "c", "--marker-size"}, {"merge-wall", "a", "b", "c", "--other"}}) {
    std::vector<std::string> words{test_support::wallToolPath()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    const auto result = runProgram(words, dir.path());
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_THAT(result.standardError, testing::StartsWith("usage: wall-tool"));
  }
}

TEST(WallToolDedupeWall, keepsTheFirstLineOfEachBlock) {
  const TempDir dir;
  const fs::path wall = dir.path() / "wall.html";
  writeTextFile(wall, page("The Wall", line('2') + line('1') + "\n" + line('1') + line('2') + "\n"));
  const auto first = runProgram({test_support::wallToolPath(), "dedupe-wall", wall.string()}, dir.path());
  EXPECT_EQ(first.exitCode, 0);
  EXPECT_EQ(first.standardOutput,
            "removed 2 repeated message lines from " + wall.string() + ": the first line of each block stays\n");
  EXPECT_EQ(readFile(wall), page("The Wall", line('2') + line('1') + "\n\n"));
  // A second run finds nothing more to remove and says so, still with exit 0.
  const auto second = runProgram({test_support::wallToolPath(), "dedupe-wall", wall.string()}, dir.path());
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_EQ(second.standardOutput, "each message line stands once in " + wall.string() + ": nothing to do\n");
}

}  // namespace
