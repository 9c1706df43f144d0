// `wall-tool render`, run as the built program.
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/TempSite.hpp"
#include "support/TestPaths.hpp"

namespace {

using test_support::ProgramResult;

// Feeds JSON records to the built wall-tool render on standard input and checks the lines it
// prints and the errors it reports. renderThroughTool sets WALL_EXPLORER_URL through env, so the
// link prefix in the output is fixed by the test, and it runs in a fresh temporary folder. The
// expected dates show each record's time read as seconds since 1970 in UTC.
ProgramResult renderThroughTool(std::string_view input) {
  const test_support::TempDir dir;
  return test_support::runProgram(
      {"env", "WALL_EXPLORER_URL=https://explorer.example/transaction/", test_support::wallToolPath(), "render"},
      dir.path(), input);
}

TEST(WallToolRender, writesOneJsonStringPerRecord) {
  const ProgramResult run = renderThroughTool(
      R"({ "hash": "4f9ad3c8e1b2706a5d3c9e8f1a2b3c4d5e6f708192a3b4c5d6e7f80912a3b4c5", "time": "0", "data": "a & b" })"
      "\n"
      R"({ "hash": "4f9ad3c8e1b2706a5d3c9e8f1a2b3c4d5e6f708192a3b4c5d6e7f80912a3b4c5", "time": "-1", "data": "caf\u00e9" })"
      "\n");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.standardOutput,
            R"("\t\t\t\t<a href=\"https://explorer.example/transaction/4f9ad3c8e1b2706a5d3c9e8f1a2b3c4d5e6f708192a3b4c5d6e7f80912a3b4c5\"><span style=\"color:grey;\">1970-01-01 00:00:00 UTC:</span> a &amp; b</a><br>\n")"
            "\n"
            R"("\t\t\t\t<a href=\"https://explorer.example/transaction/4f9ad3c8e1b2706a5d3c9e8f1a2b3c4d5e6f708192a3b4c5d6e7f80912a3b4c5\"><span style=\"color:grey;\">1969-12-31 23:59:59 UTC:</span> caf)"
            "\xC3\xA9"
            R"(</a><br>\n")"
            "\n");
  EXPECT_EQ(run.standardError, "");
}

TEST(WallToolRender, reportsBadLinesAndGoesOn) {
  const ProgramResult run = renderThroughTool(
      "nope\n"
      R"({ "hash": "4f9ad3c8e1b2706a5d3c9e8f1a2b3c4d5e6f708192a3b4c5d6e7f80912a3b4c5", "time": "5", "data": "" })"
      "\n"
      R"({ "hash": "4f9ad3c8e1b2706a5d3c9e8f1a2b3c4d5e6f708192a3b4c5d6e7f80912a3b4c5", "time": "1e3", "data": "" })"
      "\n");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.standardOutput,
            R"("\t\t\t\t<a href=\"https://explorer.example/transaction/4f9ad3c8e1b2706a5d3c9e8f1a2b3c4d5e6f708192a3b4c5d6e7f80912a3b4c5\"><span style=\"color:grey;\">1970-01-01 00:00:05 UTC:</span> </a><br>\n")"
            "\n");
  EXPECT_EQ(run.standardError,
            "wall-tool: line 1: record is not valid JSON: syntax error at offset 0\n"
            "wall-tool: line 3: member \"time\" is not a decimal integer: \"1e3\"\n");
}

}  // namespace
