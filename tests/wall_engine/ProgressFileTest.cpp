#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "support/TempSite.hpp"
#include "support/TestPaths.hpp"
#include "wall_engine/Errors.hpp"
#include "wall_engine/cycle/ProgressFile.hpp"

namespace {

using testing::StrEq;
using testing::ThrowsMessage;
using wall_engine::parseProgressText;
using wall_engine::ProgressFileError;
using wall_engine::readProgressFile;

TEST(ProgressText, parsesHeightsInEveryAllowedForm) {
  struct Case {
    const char* name;
    std::string text;
    std::int64_t height;
  };
  const Case cases[] = {
      {"plain digits", "12345", 12345},
      {"trailing line feed", "12345\n", 12345},
      {"plus sign and blanks", "  +17  ", 17},
      {"minus sign", "-5", -5},
      {"hexadecimal", "0x10", 16},
      {"hexadecimal upper-case prefix and digits", "0X1F", 31},
      {"signed hexadecimal", "-0x10", -16},
      {"leading zeros", "000042", 42},
      {"tabs and CR LF", "\t 7 \r\n", 7},
      {"byte order mark",
       "\xEF\xBB\xBF"
       "42",
       42},
      {"no-break space and ideographic space",
       "\xC2\xA0"
       "8\xE3\x80\x80",
       8},
      {"line separator and next line",
       "\xE2\x80\xA8"
       "9\xC2\x85",
       9},
      {"largest height", "9223372036854775807", INT64_MAX},
      {"smallest height", "-9223372036854775808", INT64_MIN},
      {"largest hexadecimal", "0x7fffffffffffffff", INT64_MAX},
      {"smallest hexadecimal", "-0x8000000000000000", INT64_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseProgressText(c.text), c.height);
  }
}

TEST(ProgressText, refusesTextsThatHoldNoHeight) {
  struct Case {
    const char* name;
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {"empty", "", "progress text does not hold a height: \"\""},
      {"blanks only", " \n\t", "progress text does not hold a height: \" \\n\\t\""},
      {"letters", "abc", "progress text does not hold a height: \"abc\""},
      {"digits then a letter", "12a", "progress text does not hold a height: \"12a\""},
      {"blank inside", "1 2", "progress text does not hold a height: \"1 2\""},
      {"sign alone", "+", "progress text does not hold a height: \"+\""},
      {"two signs", "+-1", "progress text does not hold a height: \"+-1\""},
      {"prefix alone", "0x", "progress text does not hold a height: \"0x\""},
      {"hexadecimal digit in decimal", "1f", "progress text does not hold a height: \"1f\""},
      {"bad hexadecimal digit", "0x1g", "progress text does not hold a height: \"0x1g\""},
      {"fraction", "1.0", "progress text does not hold a height: \"1.0\""},
      {"exponent", "1e3", "progress text does not hold a height: \"1e3\""},
      {"full-width digits", "\xEF\xBC\x91\xEF\xBC\x92",
       "progress text does not hold a height: \"\xEF\xBC\x91\xEF\xBC\x92\""},
      {"above the range", "9223372036854775808",
       "progress text holds a height beyond the signed 64-bit range: \"9223372036854775808\""},
      {"below the range", "-9223372036854775809",
       "progress text holds a height beyond the signed 64-bit range: \"-9223372036854775809\""},
      {"hexadecimal above the range", "0x8000000000000000",
       "progress text holds a height beyond the signed 64-bit range: \"0x8000000000000000\""},
      {"far above the range", "123456789012345678901234567890",
       "progress text holds a height beyond the signed 64-bit range: \"123456789012345678901234567890\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT([&] { parseProgressText(c.text); }, ThrowsMessage<ProgressFileError>(StrEq(c.message)));
  }
}

TEST(ProgressFile, keepsTheTextExactlyAsRead) {
  test_support::TempDir dir;
  const auto path = dir.path() / "lastMomentum.txt";
  test_support::writeTextFile(path, "\xEF\xBB\xBF 12345\r\n");
  const wall_engine::ProgressText progress = readProgressFile(path);
  EXPECT_EQ(progress.text, "\xEF\xBB\xBF 12345\r\n");
  EXPECT_EQ(progress.height, 12345);
}

TEST(ProgressFile, namesThePathAndTheReasonOfAFailedRead) {
  test_support::TempDir dir;
  const std::string folder = dir.path().string();
  test_support::writeTextFile(dir.path() / "letters.txt", "abc");
  test_support::writeTextFile(dir.path() / "latin1.txt", "12\xE9");
  test_support::writeTextFile(dir.path() / "overlong.txt", "\xC0\xB1");
  test_support::writeTextFile(dir.path() / "empty.txt", "");
  std::filesystem::create_directory(dir.path() / "folder");
  struct Case {
    const char* name;
    std::string file;
    std::string message;
  };
  const Case cases[] = {
      {"missing", "missing.txt", "cannot read progress file " + folder + "/missing.txt: No such file or directory"},
      {"a folder", "folder", "cannot read progress file " + folder + "/folder: Is a directory"},
      {"letters", "letters.txt", "progress file " + folder + "/letters.txt does not hold a height: \"abc\""},
      {"empty", "empty.txt", "progress file " + folder + "/empty.txt does not hold a height: \"\""},
      {"not UTF-8", "latin1.txt", "progress file " + folder + "/latin1.txt is not valid UTF-8 (byte 2)"},
      {"overlong UTF-8", "overlong.txt", "progress file " + folder + "/overlong.txt is not valid UTF-8 (byte 0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT([&] { readProgressFile(dir.path() / c.file); }, ThrowsMessage<ProgressFileError>(StrEq(c.message)));
  }
}

}  // namespace
