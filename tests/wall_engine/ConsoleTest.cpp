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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(wall_engine::consoleText(c.text), c.shown);
  }
}

TEST(Console, printsEachLineEscapedOnItsStream) {
  testing::internal::CaptureStdout();
  wall_engine::printLine("msg \x1b]52;c;aGk=\x07 \xc2\x9b" "2J\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "msg \\x1b]52;c;aGk=\\x07 \\u009b2J\n\n");
  testing::internal::CaptureStderr();
  wall_engine::printErrorLine("error \x1b[2J\x9b");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "error \\x1b[2J\\x9b\n");
}

}  // namespace
