// `wall-tool update-wall`, run as the built program on a page of its own.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/TempSite.hpp"
#include "support/TestPaths.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::readFile;
using test_support::TempDir;
using test_support::writeTextFile;

// Runs the built wall-tool update-wall on a page in a temporary folder, feeding it JSON strings on
// standard input. The decoded strings go right after the excerpt div, ahead of the old content
// with one blank line between. Any bad input line, or a page without that marker, leaves the page
// unchanged and gives exit 1.
TEST(WallToolUpdateWall, putsJsonLinesOnTopOfThePage) {
  const TempDir dir;
  const fs::path page = dir.path() / "wall.html";
  writeTextFile(page, "<div class=\"excerpt\">\n<p>old</p>\n</div>\n");
  const auto result = test_support::runProgram({test_support::wallToolPath(), "update-wall", page.string()}, dir.path(),
                                               "\"<p>A &amp; \\u00e9</p>\\n\"\n\"<p>B</p>\\n\"\n");
  EXPECT_EQ(result.standardError, "");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(readFile(page), "<div class=\"excerpt\">\n<p>A &amp; \u00e9</p>\n<p>B</p>\n\n<p>old</p>\n</div>\n");
}

TEST(WallToolUpdateWall, leavesThePageUntouchedOnAnyBadLine) {
  const TempDir dir;
  const fs::path page = dir.path() / "wall.html";
  const std::string original = "<div class=\"excerpt\">\n</div>\n";
  writeTextFile(page, original);
  const auto result = test_support::runProgram({test_support::wallToolPath(), "update-wall", page.string()}, dir.path(),
                                               "\"<p>A</p>\\n\"\n{\"x\":1}\nnot json\n\"<p>B</p>\\n\"\n");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.standardError,
            "wall-tool: line 2: expected a JSON string, got an object: {\"x\":1}\n"
            "wall-tool: line 3: not valid JSON (syntax error): not json\n"
            "wall-tool: " + page.string() + " left unchanged\n");
  EXPECT_EQ(readFile(page), original);
}

TEST(WallToolUpdateWall, reportsPageWithoutMarker) {
  const TempDir dir;
  const fs::path page = dir.path() / "wall.html";
  writeTextFile(page, "<div>\n</div>\n");
  const auto result = test_support::runProgram({test_support::wallToolPath(), "update-wall", page.string()}, dir.path(),
                                               "\"<p>A</p>\\n\"\n");
  EXPECT_EQ(result.exitCode, 1);
  // A bare <div> does not count as the marker, so the page is reported and left as written.
  EXPECT_EQ(result.standardError,
            "wall-tool: wall page " + page.string() + " holds no marker <div class=\"excerpt\">\n");
  EXPECT_EQ(readFile(page), "<div>\n</div>\n");
}

}  // namespace
