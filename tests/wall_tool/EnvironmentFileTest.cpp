/*
 * Tests readEnvironmentFile against a file in a temporary directory. Each table row rewrites the
 * same file, then either compares the returned name/value pairs in file order or checks for an
 * EnvironmentFileError whose whole message names the file, the line and the offending text.
 */
#include "wall-tool/EnvironmentFile.hpp"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/TempSite.hpp"
#include "support/TestPaths.hpp"

namespace {

namespace fs = std::filesystem;
using Assignments = std::vector<std::pair<std::string, std::string>>;
using testing::StrEq;
using testing::ThrowsMessage;
using wall_tool::EnvironmentFileError;
using wall_tool::readEnvironmentFile;

// Accepted forms: '#' and ';' comment lines, blank lines, and blanks (including tab and CR)
// trimmed around name and value but kept inside it. Only the first '=' splits the line, one pair
// of outer quotes is stripped, and a lone inner quote stays.
TEST(EnvironmentFile, readsAssignmentsAsTheServiceManagerDoes) {
  const test_support::TempDir dir;
  const fs::path file = dir.path() / "wall-engine";
  const struct {
    const char* name;
    std::string content;
    Assignments expected;
  } cases[] = {
      {"comments and blank lines", "# a comment\n\n; another\n   \n#WALL_NODE_URL=ws://x\n", {}},
      {"plain values", "WALL_NODE_URL=ws://node:35998\nWALL_SLEEP_SECONDS=60\n",
       {{"WALL_NODE_URL", "ws://node:35998"}, {"WALL_SLEEP_SECONDS", "60"}}},
      {"blanks around name and value dropped, inner ones kept", "  WALL_JEKYLL = /opt/my jekyll/jekyll \t\r\n",
       {{"WALL_JEKYLL", "/opt/my jekyll/jekyll"}}},
      {"quotes around the value dropped", "A=\"two words\"\nB='single'\nC=\"\"\n",
       {{"A", "two words"}, {"B", "single"}, {"C", ""}}},
      {"an empty value", "WALL_NODE_CA_FILE=\n", {{"WALL_NODE_CA_FILE", ""}}},
      {"a quote inside a plain value kept", "A=it's\n", {{"A", "it's"}}},
      {"the last line without a line feed", "A=1\nB=2", {{"A", "1"}, {"B", "2"}}},
      {"an equals sign in the value", "GIT_SSH_COMMAND=ssh -o IdentitiesOnly=yes\n",
       {{"GIT_SSH_COMMAND", "ssh -o IdentitiesOnly=yes"}}},
  };
  for (const auto& row : cases) {
    // The same file is rewritten on every pass, so the row name is what tells a failure apart.
    SCOPED_TRACE(row.name);
    test_support::writeTextFile(file, row.content);
    EXPECT_EQ(readEnvironmentFile(file), row.expected);
  }
}

TEST(EnvironmentFile, refusesLinesItWouldReadOtherwiseThanTheServiceManager) {
  const test_support::TempDir dir;
  const fs::path file = dir.path() / "wall-engine";
  const std::string at = "environment file " + file.string() + " line 2: ";
  const struct {
    std::string content;
    std::string error;
  } cases[] = {
      {"A=1\nWALL_NODE_URL\n", at + "expected NAME=value: WALL_NODE_URL"},
      {"A=1\nexport WALL_NODE_URL=ws://x\n", at + "not a variable name: export WALL_NODE_URL=ws://x"},
      {"A=1\n1A=x\n", at + "not a variable name: 1A=x"},
      {"A=1\n=x\n", at + "not a variable name: =x"},
      {"A=1\nA=\"say \\\"hi\\\"\"\n", at + "a quote inside a quoted value: A=\"say \\\"hi\\\"\""},
      {"A=1\nA=\"open\n", at + "a quote without its closing partner: A=\"open"},
      {"A=1\nA=C:\\path\n", at + "a backslash in the value: A=C:\\path"},
      {"A=1\nA=continued \\\n", at + "a backslash in the value: A=continued \\"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.content);
    test_support::writeTextFile(file, row.content);
    // StrEq makes the whole what() text match, prefix included.
    EXPECT_THAT([&] { readEnvironmentFile(file); }, ThrowsMessage<EnvironmentFileError>(StrEq(row.error)));
  }
  // A missing file is reported with the system error text appended after the path.
  EXPECT_THAT([&] { readEnvironmentFile(dir.path() / "missing"); },
              ThrowsMessage<EnvironmentFileError>(StrEq("cannot read environment file " +
                                                        (dir.path() / "missing").string() +
                                                        ": No such file or directory")));
}

}  // namespace
