// `wall-tool render`, run as the built program with real pipes through files.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "support/TestPaths.hpp"

namespace {

// Results of one run; exitStatus stays -1 unless the shell exited normally, so a tool killed by a
// signal never looks like a clean exit.
struct ToolRun {
  int exitStatus = -1;
  std::string out;
  std::string err;
};

// Sends the input through the tool's stdin and captures stdout and stderr via files in a temporary
// directory. WALL_EXPLORER_URL is set for this one command only, and the tests expect every href
// to be that prefix followed by the hash.
ToolRun renderThroughTool(const std::string& input) {
  const std::filesystem::path tool = test_support::binaryDir() / "tools" / "wall-tool" / "wall-tool";
  // Throwing here fails the test with the expected path, instead of a shell error about a missing
  // command.
  if (!std::filesystem::exists(tool)) throw std::runtime_error("wall-tool not built: " + tool.string());
  const test_support::TempDir dir;
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // input file before the tool reads it.
  std::ofstream(dir.path() / "in", std::ios::binary) << input;
  const std::string command = "WALL_EXPLORER_URL=https://explorer.example/transaction/ '" +
                              tool.string() + "' render <'" + (dir.path() / "in").string() +
                              "' >'" + (dir.path() / "out").string() + "' 2>'" +
                              (dir.path() / "err").string() + "'";
  const int status = std::system(command.c_str());
  ToolRun run;
  // std::system returns a wait-style status, so it is decoded with WIFEXITED/WEXITSTATUS.
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = test_support::readFile(dir.path() / "out");
  run.err = test_support::readFile(dir.path() / "err");
  return run;
}

TEST(WallToolRender, writesOneJsonStringPerRecord) {
  const ToolRun run = renderThroughTool(
      R"({ "hash": "4f9ad3c8e1b2706a5d3c9e8f1a2b3c4d5e6f708192a3b4c5d6e7f80912a3b4c5", "time": "0", "data": "a & b" })"
      "\n"
      R"({ "hash": "4f9ad3c8e1b2706a5d3c9e8f1a2b3c4d5e6f708192a3b4c5d6e7f80912a3b4c5", "time": "-1", "data": "caf\u00e9" })"
      "\n");
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.out,
            R"("\t\t\t\t<a href=\"https://explorer.example/transaction/4f9ad3c8e1b2706a5d3c9e8f1a2b3c4d5e6f708192a3b4c5d6e7f80912a3b4c5\"><span style=\"color:grey;\">1970-01-01 00:00:00 UTC:</span> a &amp; b</a><br>\n")"
            "\n"
            R"("\t\t\t\t<a href=\"https://explorer.example/transaction/4f9ad3c8e1b2706a5d3c9e8f1a2b3c4d5e6f708192a3b4c5d6e7f80912a3b4c5\"><span style=\"color:grey;\">1969-12-31 23:59:59 UTC:</span> caf)"
            "\xC3\xA9"
            R"(</a><br>\n")"
            "\n");
  EXPECT_EQ(run.err, "");
}

// A bad line is reported on stderr with its 1-based number, later lines are still processed, and
// any failure makes the exit status 1. "1e3" is refused even though JSON reads it as a number.
TEST(WallToolRender, reportsBadLinesAndGoesOn) {
  const ToolRun run = renderThroughTool(
      "nope\n"
      R"({ "hash": "4f9ad3c8e1b2706a5d3c9e8f1a2b3c4d5e6f708192a3b4c5d6e7f80912a3b4c5", "time": "5", "data": "" })"
      "\n"
      R"({ "hash": "4f9ad3c8e1b2706a5d3c9e8f1a2b3c4d5e6f708192a3b4c5d6e7f80912a3b4c5", "time": "1e3", "data": "" })"
      "\n");
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.out,
            R"("\t\t\t\t<a href=\"https://explorer.example/transaction/4f9ad3c8e1b2706a5d3c9e8f1a2b3c4d5e6f708192a3b4c5d6e7f80912a3b4c5\"><span style=\"color:grey;\">1970-01-01 00:00:05 UTC:</span> </a><br>\n")"
            "\n");
  EXPECT_EQ(run.err,
            "wall-tool: line 1: record is not valid JSON: syntax error at offset 0\n"
            "wall-tool: line 3: member \"time\" is not a decimal integer: \"1e3\"\n");
}

}  // namespace
