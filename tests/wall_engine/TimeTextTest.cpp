/*
 * Checks utcTimeText, which turns a count of seconds from 1970-01-01 00:00:00 UTC into "YYYY-MM-DD
 * HH:MM:SS" text on the Gregorian calendar carried back through a year zero. It throws
 * WallFormatError for instants more than 100000000 days away from that point. The tests pin down
 * day boundaries, the leap rules, year padding and both range ends. They also set the process time
 * zone through TimeZoneSetting to show that the text does not depend on it.
 */
#include "wall_engine/messages/MessageLine.hpp"

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/TimeZoneSetting.hpp"
#include "wall_engine/Errors.hpp"

namespace {

using testing::StrEq;
using testing::ThrowsMessage;
using wall_engine::utcTimeText;
using wall_engine::WallFormatError;

// Expected texts checked against GNU date (date -u -d @SECONDS '+%Y-%m-%d %H:%M:%S'), which pads
// negative years differently ("-001") but agrees on every field; the range ends are those of an
// ECMAScript Date (±8.64e15 ms).
TEST(TimeText, writesUtcCalendarText) {
  // Years are padded to four digits, with any minus sign put in front of the padding (-0001), and
  // longer years are written in full. Year 0 is a leap year because it is divisible by 400, while
  // 1900 and -1 are not. The last row shows the range: 100000000 days × 86400 s = 8640000000000 s,
  // the latest instant still accepted.
  const struct {
    const char* name;
    std::int64_t seconds;
    const char* expected;
  } rows[] = {
      {"epoch", 0, "1970-01-01 00:00:00"},
      {"second before the epoch", -1, "1969-12-31 23:59:59"},
      {"last second of the first day", 86'399, "1970-01-01 23:59:59"},
      {"second day", 86'400, "1970-01-02 00:00:00"},
      {"hours minutes and seconds", 1'700'000'000, "2023-11-14 22:13:20"},
      {"leap day of a year divisible by 400", 951'782'400, "2000-02-29 00:00:00"},
      {"end of that leap day", 951'868'799, "2000-02-29 23:59:59"},
      {"century that is not a leap year", -2'203'891'201, "1900-02-28 23:59:59"},
      {"day after its February 28", -2'203'891'200, "1900-03-01 00:00:00"},
      {"three-digit year padded", -31'536'000'000, "0970-08-31 00:00:00"},
      {"first second of the common era", -62'135'596'800, "0001-01-01 00:00:00"},
      {"year zero", -62'167'219'200, "0000-01-01 00:00:00"},
      {"leap day of year zero", -62'162'121'600, "0000-02-29 00:00:00"},
      {"year zero after its leap day", -62'162'035'200, "0000-03-01 00:00:00"},
      {"last second of year -1", -62'167'219'201, "-0001-12-31 23:59:59"},
      {"first day of year -1", -62'198'755'200, "-0001-01-01 00:00:00"},
      {"year -1 is no leap year", -62'193'657'600, "-0001-03-01 00:00:00"},
      {"four-digit negative year", -93'724'128'000, "-1000-01-01 00:00:00"},
      {"negative year in the afternoon", -125'883'000'000, "-2020-12-04 20:00:00"},
      {"last second of year 9999", 253'402'300'799, "9999-12-31 23:59:59"},
      {"five-digit year", 253'402'300'800, "10000-01-01 00:00:00"},
      {"latest instant", 8'640'000'000'000, "275760-09-13 00:00:00"},
      {"earliest instant", -8'640'000'000'000, "-271821-04-20 00:00:00"},
      {"second after the earliest instant", -8'639'999'999'999, "-271821-04-20 00:00:01"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(utcTimeText(row.seconds), row.expected);
  }
}

TEST(TimeText, refusesInstantsBeyondOneHundredMillionDays) {
  // The limit is inclusive, so 8640000000000 s passes in the test above and one second more
  // throws. The int64 extremes must give the same message with the full value printed.
  const struct {
    const char* name;
    std::int64_t seconds;
    const char* expected;
  } rows[] = {
      {"one second after the latest instant", 8'640'000'000'001,
       "time 8640000000001 s lies more than 100000000 days from 1970-01-01 00:00:00 UTC"},
      {"one second before the earliest instant", -8'640'000'000'001,
       "time -8640000000001 s lies more than 100000000 days from 1970-01-01 00:00:00 UTC"},
      {"largest 64-bit value", std::numeric_limits<std::int64_t>::max(),
       "time 9223372036854775807 s lies more than 100000000 days from 1970-01-01 00:00:00 UTC"},
      {"smallest 64-bit value", std::numeric_limits<std::int64_t>::min(),
       "time -9223372036854775808 s lies more than 100000000 days from 1970-01-01 00:00:00 UTC"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_THAT([&] { utcTimeText(row.seconds); }, ThrowsMessage<WallFormatError>(StrEq(row.expected)));
  }
}

TEST(TimeText, ignoresTheMachineTimeZone) {
  // POSIX TZ strings need no zone database: 14 h east and 12 h west of UTC, and a zone with
  // daylight saving time in force on the test's day.
  for (const char* zone : {"XYZ-14", "ABC+12", "EST+5EDT,M3.2.0/2,M11.1.0/2"}) {
    // Each setting lasts for one pass of the loop. The three instants must come out identical
    // under every zone, including a July date that falls within the daylight-saving period of the
    // third zone.
    SCOPED_TRACE(zone);
    const test_support::TimeZoneSetting setting(zone);
    EXPECT_EQ(utcTimeText(0), "1970-01-01 00:00:00");
    EXPECT_EQ(utcTimeText(1'700'000'000), "2023-11-14 22:13:20");
    EXPECT_EQ(utcTimeText(1'689'000'000), "2023-07-10 14:40:00");
  }
}

}  // namespace
