// `wall-tool take-down` and `wall-tool takedowns`, run as the built program in the engine's folder.
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/TempSite.hpp"
#include "support/TestPaths.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::readFile;
using test_support::runProgram;
using test_support::TempDir;
using test_support::writeTextFile;

// Runs the built wall-tool take-down and takedowns commands against a temporary site folder and
// work folder, and checks the list file takedowns.txt written in the work folder. Folder makes
// both folders and a wall page holding the line for the block of 64 a's. tool runs the program
// with WALL_SITE_DIRECTORY pointed at that site and the work folder as its current directory.
// sender is an address the tool accepts as a ledger address entry.
const std::string sender = "z1qrpukc3877vpena63harw0cn9drts60pgejs6u";

std::string line(char digit) {
  return "\t\t\t\t<a href=\"https://explorer.zenon.network/transaction/" + std::string(64, digit) +
         "\"><span style=\"color:grey;\">2023-01-01 00:00:00 UTC:</span> message</a><br>\n";
}

struct Folder {
  TempDir dir;
  fs::path site = dir.path() / "site";
  fs::path work = dir.path() / "work";
  Folder() {
    fs::create_directories(site);
    fs::create_directories(work);
    // The page holds only the line for the hash of 64 a's, so that block counts as on the page and
    // any other block does not.
    writeTextFile(site / "wall.html", "<div class=\"excerpt\">\n" + line('a') + "</div>\n");
  }
  test_support::ProgramResult tool(std::vector<std::string> arguments) const {
    // env -u drops any inherited WALL_SITE_DIRECTORY before setting it to this site.
    std::vector<std::string> words{"env", "-u", "WALL_SITE_DIRECTORY", "WALL_SITE_DIRECTORY=" + site.string(),
                                   test_support::wallToolPath()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return runProgram(words, work);
  }
};

TEST(WallToolTakeDown, addsEntriesAndSaysWhatTheEngineWillDo) {
  const Folder folder;
  const std::string onPage(64, 'a');
  const std::string notOnPage(64, '2');
  // A hash in upper case is the same block.
  const auto result =
      folder.tool({"take-down", std::string(64, 'A'), notOnPage, sender, "--reason", "abuse, see ticket #7"});
  EXPECT_EQ(result.exitCode, 0) << result.standardError;
  EXPECT_EQ(result.standardOutput,
            "block " + onPage + ": added; its line on " + folder.site.string() +
                "/wall.html goes at the engine's next pass\n"
                "block " + notOnPage + ": added; not on " + folder.site.string() +
                "/wall.html, and the engine will not put it there\n"
                "sender " + sender + ": added; the engine will put none of its messages on the wall from its next "
                "pass on (its lines already on the page stay: take them down by block)\n");
  EXPECT_EQ(readFile(folder.work / "takedowns.txt"), onPage + " abuse, see ticket #7\n" + notOnPage +
                                                         " abuse, see ticket #7\n" + sender + " abuse, see ticket #7\n");
  // Again: nothing doubles.
  const auto again = folder.tool({"take-down", onPage});
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_THAT(again.standardOutput, testing::StartsWith("block " + onPage + ": on the list already; "));
  EXPECT_EQ(readFile(folder.work / "takedowns.txt"), onPage + " abuse, see ticket #7\n" + notOnPage +
                                                         " abuse, see ticket #7\n" + sender + " abuse, see ticket #7\n");

  const auto listed = folder.tool({"takedowns"});
  EXPECT_EQ(listed.exitCode, 0);
  // takedowns prints each entry's kind, its key and its reason, with two spaces before the reason.
  EXPECT_EQ(listed.standardOutput, "block " + onPage + "  abuse, see ticket #7\nblock " + notOnPage +
                                       "  abuse, see ticket #7\nsender " + sender + "  abuse, see ticket #7\n");
}

TEST(WallToolTakeDown, addsNothingWhenAnEntryOrTheListIsMalformed) {
  const Folder folder;
  // One valid hash and one bad address: the whole call adds nothing, so no list file is created.
  const auto bad = folder.tool({"take-down", std::string(64, '1'), "z1notanaddress"});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_EQ(bad.standardError, "wall-tool: \"z1notanaddress\" is neither a block hash (64 hexadecimal digits) nor a "
                               "ledger address (z1...); nothing was added\n");
  EXPECT_FALSE(fs::exists(folder.work / "takedowns.txt"));

  writeTextFile(folder.work / "takedowns.txt", "# list\nspam\n");
  const auto spoilt = folder.tool({"take-down", std::string(64, '1')});
  EXPECT_EQ(spoilt.exitCode, 1);
  EXPECT_EQ(spoilt.standardError, "wall-tool: take-down list " + (folder.work / "takedowns.txt").string() +
                                      " line 2: \"spam\" is neither a block hash (64 hexadecimal digits) nor a ledger "
                                      "address (z1...); nothing was added\n");
  EXPECT_EQ(readFile(folder.work / "takedowns.txt"), "# list\nspam\n");
  const auto listed = folder.tool({"takedowns"});
  EXPECT_EQ(listed.exitCode, 1);

  // --reason without a value is a usage error with exit 2.
  const auto usage = folder.tool({"take-down", "--reason"});
  EXPECT_EQ(usage.exitCode, 2);
  EXPECT_THAT(usage.standardError, testing::StartsWith("usage: wall-tool"));
}

TEST(WallToolTakeDown, losesNoEntryWhenCallsComeAtOnce) {
  const Folder folder;
  // Twenty calls started together by one shell, each adding its own block.
  std::string script;
  std::set<std::string> expected;
  for (int i = 0; i < 20; ++i) {
    char hash[65];
    // %064x gives 64 lower-case hex digits, zero-padded and different for each i, so each call
    // adds its own valid hash.
    std::snprintf(hash, sizeof hash, "%064x", 0xabc000 + i);
    expected.insert(hash);
    // Each call runs in the background and the script ends with wait; a lost update would leave
    // fewer than twenty lines.
    script += test_support::wallToolPath() + " take-down " + hash + " >/dev/null & ";
  }
  script += "wait";
  ASSERT_EQ(runProgram({"env", "WALL_SITE_DIRECTORY=" + folder.site.string(), "sh", "-c", script}, folder.work).exitCode,
            0);
  std::set<std::string> listed;
  for (const std::string& text : test_support::linesOf(readFile(folder.work / "takedowns.txt"))) listed.insert(text);
  EXPECT_EQ(listed, expected);
  // Comparing both the set and the line count shows that no entry is missing and none is written
  // twice.
  EXPECT_EQ(test_support::linesOf(readFile(folder.work / "takedowns.txt")).size(), 20u);
}

}  // namespace
