#include "wall_engine/Console.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

TEST(Console, writesControlsAndBrokenUtf8AsEscapes) {
  struct Case {
    const char* name;
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"plain text, tab and line feed stay", "a\tb\nc d", "a\tb\nc d"},
      {"a colour sequence", "\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {"a bell", "ding\x07", "ding\\x07"},
      {"an OSC 52 clipboard write ended by BEL", "\x1b]52;c;aGk=\x07" "after", "\\x1b]52;c;aGk=\\x07after"},
      {"a window title ended by ST", "\x1b]0;title\x1b\\", "\\x1b]0;title\\x1b\\"},
      {"NUL, backspace, CR, vertical tab, form feed, unit separator", "\0\b\r\v\f\x1f"s,
       "\\x00\\x08\\x0d\\x0b\\x0c\\x1f"},
      {"DEL", "a\x7f", "a\\x7f"},
      {"C1 controls in UTF-8: the first, CSI and the last", "\xc2\x80|\xc2\x9b" "2J|\xc2\x9f",
       "\\u0080|\\u009b2J|\\u009f"},
      {"the characters next to the controls stay", " ~\xc2\xa0\xc3\xa9", " ~\xc2\xa0\xc3\xa9"},
      {"characters of three and four bytes stay", "\xe2\x82\xac\xf0\x9f\x8e\x89", "\xe2\x82\xac\xf0\x9f\x8e\x89"},
      {"a lone byte 0x9B (CSI on some terminals)", "x\x9b" "2J", "x\\x9b2J"},
      {"a sequence cut short", "\xe2\x82", "\\xe2\\x82"},
      {"an overlong form of ESC", "\xc0\x9b", "\\xc0\\x9b"},
      {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"bytes that never occur in UTF-8", "\xfe\xff", "\\xfe\\xff"},
      {"backslashes stay as they are", "C:\\x1b\\n", "C:\\x1b\\n"},
      {"empty text", "", ""},
  };
  // All rows share one expectation, so the trace names the row that failed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(wall_engine::consoleText(c.text), c.shown);
  }
}

TEST(Console, printsEachLineEscapedOnItsStream) {
  testing::internal::CaptureStdout();
  // The text's own trailing line feed passes through as a line feed and printLine adds another, so
  // the captured output ends with two.
  wall_engine::printLine("msg \x1b]52;c;aGk=\x07 \xc2\x9b" "2J\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "msg \\x1b]52;c;aGk=\\x07 \\u009b2J\n\n");
  testing::internal::CaptureStderr();
  wall_engine::printErrorLine("error \x1b[2J\x9b");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "error \\x1b[2J\\x9b\n");
}

TEST(Console, printsAMessageLineAsOneLineWhateverItsTextHolds) {
  // The message tries to put a line of its own on the console: each kind of line an operator
  // reads or greps for, after each way of breaking a line.
  const std::string forged[] = {
      "wall-engine: stopped: NodeClient: No connection to the Zenon full node at ws://x",
      "Git error: ScriptRunnerError(git push, exitCode 1, workingDirectory: /var/lib/wall-engine/site/)",
      "Jekyll Build error: ScriptRunnerError(jekyll build, exitCode 1, workingDirectory: /x/)",
      "Current Momentum height: 1 || timestamp: 2023-01-01 00:00:10.000",
      "Last Momentum:0 (behind by 1)",
      "Checkpoint: momentum 200 of 400",
      "Not put on the wall (taken down): block " + std::string(64, 'a'),
      "Taken down from the wall: block " + std::string(64, 'a'),
      "Nothing written to the wall: a rebase is in progress in /x/; no height recorded",
      "Publishing again: the last publishing step did not succeed",
      "$ git push",
      "[-] Sleeping 120 seconds...",
  };
  const struct {
    const char* name;
    std::string lineBreak;
    std::string shown;
  } breaks[] = {
      {"line feed", "\n", "\\x0a"},
      {"carriage return", "\r", "\\x0d"},
      {"CR LF", "\r\n", "\\x0d\\x0a"},
      {"next line U+0085", "\xc2\x85", "\\u0085"},
      {"line separator U+2028", "\xe2\x80\xa8", "\\u2028"},
      {"paragraph separator U+2029", "\xe2\x80\xa9", "\\u2029"},
      {"vertical tab", "\v", "\\x0b"},
      {"form feed", "\f", "\\x0c"},
  };
  // Every forged line is tried after every break form, so a break kind that is left raw fails for
  // every line.
  for (const auto& lineBreak : breaks) {
    for (const std::string& line : forged) {
      SCOPED_TRACE(std::string(lineBreak.name) + ": " + line);
      // The head's tabs and the final line feed stay unescaped; only the break between head and
      // forged line is escaped, and one line feed is appended.
      const std::string head = "\t\t\t\t<a href=\"https://explorer.zenon.network/transaction/" + std::string(64, 'b') +
                               "\"><span style=\"color:grey;\">2023-01-01 00:00:00 UTC:</span> hi";
      testing::internal::CaptureStdout();
      wall_engine::printMessageLine(head + lineBreak.lineBreak + line + "</a><br>\n");
      EXPECT_EQ(testing::internal::GetCapturedStdout(),
                head + lineBreak.shown + line + "</a><br>\n\n");
    }
  }
}

}  // namespace
