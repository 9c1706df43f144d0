// `wall-tool sanitize`, run as the built program: one JSON string per line in and out.
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/TempSite.hpp"
#include "support/TestPaths.hpp"

namespace {

using test_support::ProgramResult;

// Runs the built wall-tool sanitize on the given standard input in a temporary folder and checks
// its output and errors. Each input line must hold one JSON string, with surrounding spaces
// allowed. Valid lines come out as sanitized JSON strings, and bad ones are reported by line
// number while the rest go on.
ProgramResult sanitizeThroughTool(std::string_view input) {
  const test_support::TempDir dir;
  return test_support::runProgram({test_support::wallToolPath(), "sanitize"}, dir.path(), input);
}

// onclick is dropped, the first brace of {{ becomes &#123; so no double brace remains, & becomes
// &amp;, \r\n turns into \n, and escaped quotes stay escaped.
TEST(WallToolSanitize, writesOneJsonStringPerLine) {
  const ProgramResult run = sanitizeThroughTool(
      "\"<b onclick=x>hi</b>\"\n"
      "\"{{x}} & \\\"q\\\"\\r\\nnext\"\n"
      "  \"caf\\u00e9\"  \n"
      "\"\"\n");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.standardOutput,
            "\"<b>hi</b>\"\n"
            "\"&#123;{x}} &amp; \\\"q\\\"\\nnext\"\n"
            "\"caf\xc3\xa9\"\n"
            "\"\"\n");
  EXPECT_EQ(run.standardError, "");
}

TEST(WallToolSanitize, reportsMalformedLinesAndGoesOn) {
  const ProgramResult run = sanitizeThroughTool(
      "\"<i>one</i>\"\n"
      "42\n"
      "\"unterminated\n"
      "\n"
      "[\"<b>\"]\n"
      "\"<b>last</b>\"");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.standardOutput, "\"<i>one</i>\"\n\"<b>last</b>\"\n");
  EXPECT_EQ(run.standardError,
            "wall-tool: line 2: expected a JSON string, got a number: 42\n"
            "wall-tool: line 3: not valid JSON (incomplete JSON): \"unterminated\n"
            "wall-tool: line 4: not valid JSON (incomplete JSON): \n"
            "wall-tool: line 5: expected a JSON string, got an array: [\"<b>\"]\n");
}

}  // namespace
