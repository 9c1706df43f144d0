/*
 * Checks how one wall message is rendered into a line of HTML. renderMessageLine takes either a
 * JSON record text or a WallMessage given in parts, plus the engine settings. It returns four
 * tabs, a link to the explorer transaction URL followed by the hash, the time in grey as UTC, a
 * space, the sanitised data, and a closing </a><br> with a line feed. Bad input raises
 * WallFormatError, whose message names the first fault found. formatHTML returns the same line and
 * also prints it to standard output followed by an empty line, and prints nothing when it throws.
 */
#include "wall_engine/messages/MessageLine.hpp"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wall_engine/Errors.hpp"
#include "wall_engine/Settings.hpp"

namespace {

using testing::StrEq;
using testing::ThrowsMessage;
using wall_engine::formatHTML;
using wall_engine::renderMessageLine;
using wall_engine::WallFormatError;

// Sixty-four lower-case hexadecimal digits, the only hash form the renderer accepts; rows that
// need a different hash write it out in full.
const std::string hash = "4f9ad3c8e1b2706a5d3c9e8f1a2b3c4d5e6f708192a3b4c5d6e7f80912a3b4c5";

// Only the explorer prefix is set, and the rendered href is this prefix with the hash appended
// directly, so the trailing slash here is what separates them.
wall_engine::EngineSettings settings() {
  wall_engine::EngineSettings s;
  s.explorerTransactionUrl = "https://explorer.example/transaction/";
  return s;
}

// A record as the extraction writes it, for the given time digits and escaped data.
std::string record(const std::string& time, const std::string& data) {
  // Time and data are pasted in verbatim, so data must already be JSON-escaped, and time stays a
  // JSON string, which the renderer requires.
  return "{ \"hash\": \"" + hash + "\", \"time\": \"" + time + "\", \"data\": \"" + data + "\" }";
}

TEST(MessageLine, rendersTheNinePieces) {
  const std::string line = renderMessageLine(
      "{ \"hash\": \"4f9ad3c8e1b2706a5d3c9e8f1a2b3c4d5e6f708192a3b4c5d6e7f80912a3b4c5\", "
      "\"time\": \"1700000000\", \"data\": \"hello wall\" }",
      settings());
  // 1700000000 s is 19675 days plus 80000 s after the epoch, and 80000 s is 22 h 13 min 20 s,
  // which gives the 22:13:20 shown.
  EXPECT_EQ(line,
            "\t\t\t\t<a href=\"https://explorer.example/transaction/"
            "4f9ad3c8e1b2706a5d3c9e8f1a2b3c4d5e6f708192a3b4c5d6e7f80912a3b4c5\">"
            "<span style=\"color:grey;\">2023-11-14 22:13:20 UTC:</span> hello wall</a><br>\n");
}

TEST(MessageLine, putsTheSanitisedDataAfterTheTime) {
  // Time 0 renders as the epoch itself, so every row shares this prefix and only the part after
  // the space differs.
  const std::string head = "\t\t\t\t<a href=\"https://explorer.example/transaction/" + hash +
                           "\"><span style=\"color:grey;\">1970-01-01 00:00:00 UTC:</span> ";
  // The expected tails match an HTML parser's normal form inside the outer anchor: a nested link
  // collapses to its text, but inside a table it is kept while tbody and tr are added; attribute
  // values get double quotes; void elements lose their slash; an ampersand becomes &amp;; a
  // no-break space becomes &nbsp; while other non-ASCII stays raw UTF-8.
  const struct {
    const char* name;
    std::string data;  // escaped as in the record text
    // Everything after the space that follows the time colon, up to and including the final line
    // feed.
    std::string expectedTail;
  } rows[] = {
      {"empty data keeps the space after the colon", "", "</a><br>\n"},
      {"element removed with its content", "<script>alert(1)</script>", "</a><br>\n"},
      {"ampersand escaped", "fish & chips", "fish &amp; chips</a><br>\n"},
      {"line feed kept inside the line", "one\\ntwo", "one\ntwo</a><br>\n"},
      {"escaped quotation mark and backslash decoded", "say \\\"hi\\\" \\\\o/",
       "say \"hi\" \\o/</a><br>\n"},
      {"non-ASCII characters written as characters", "caf\xC3\xA9 \\u00e9 \xF0\x9F\x98\x80",
       "caf\xC3\xA9 \xC3\xA9 \xF0\x9F\x98\x80</a><br>\n"},
      {"allowed markup kept", "<b>bold</b>", "<b>bold</b></a><br>\n"},
      // The message as it stands in the line's link on the page, in the page's normal form.
      {"a link of the message written as its text", "<a href='https://y.test/' title=t>y</a>!", "y!</a><br>\n"},
      {"a link in a table cell kept", "<table><td><a href=/y>y</a></table>",
       "<table><tbody><tr><td><a href=\"/y\">y</a></td></tr></tbody></table></a><br>\n"},
      {"void elements without a slash", "a<br/>b<hr><img src=c.png>", "a<br>b<hr><img src=\"c.png\"></a><br>\n"},
      {"no-break space as a reference, angle brackets kept in an attribute value",
       "\u00a0<b title='<&>'>b</b>", "&nbsp;<b title=\"<&amp;>\">b</b></a><br>\n"},
  };
  for (const auto& row : rows) {
    // SCOPED_TRACE labels any failing expectation with the row name, so the loop keeps going and
    // still shows which row broke.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(renderMessageLine(record("0", row.data), settings()), head + row.expectedTail);
  }
}

TEST(MessageLine, formatHtmlPrintsTheLineFollowedByAnEmptyLine) {
  testing::internal::CaptureStdout();
  // A time of -1 shows that negative seconds count back from the epoch, here to the last second of
  // 1969.
  const std::string line = formatHTML(record("-1", "hi"), settings());
  const std::string printed = testing::internal::GetCapturedStdout();
  const std::string expected = "\t\t\t\t<a href=\"https://explorer.example/transaction/" + hash +
                               "\"><span style=\"color:grey;\">1969-12-31 23:59:59 UTC:</span> "
                               "hi</a><br>\n";
  EXPECT_EQ(line, expected);
  // The returned line holds one line feed, and standard output gets a second one, which forms the
  // empty line.
  EXPECT_EQ(printed, expected + "\n");
}

// 9223372036854775808 is 2^63, one past the largest signed 64-bit value; the day limit is
// 100000000 × 86400 = 8640000000000 s, so one second beyond it on either side is refused.
TEST(MessageLine, refusesBadRecordsNamingTheFault) {
  // Quoted offsets count bytes from the start. The full record is 104 bytes, so the appended blank
  // sits at 104 and the reported 105 is the stray x. The unterminated object runs out at 13, and
  // the 0xFF byte sits at 24.
  const struct {
    const char* name;
    std::string record;
    const char* expected;
  } rows[] = {
      {"empty text", "", "record is not valid JSON: incomplete JSON at offset 0"},
      {"unterminated object", "{ \"time\": \"1\"",
       "record is not valid JSON: incomplete JSON at offset 13"},
      {"text after the object", record("0", "x") + " x",
       "record is not valid JSON: extra data at offset 105"},
      {"bytes that are not UTF-8", "{ \"time\": \"1\", \"data\": \"\xFF\" }",
       "record is not valid JSON: syntax error at offset 24"},
      {"array", "[1,\"a\"]", "record is not a JSON object: [1,\"a\"]"},
      {"null", "null", "record is not a JSON object: null"},
      {"time missing", "{ \"hash\": \"" + hash + "\", \"data\": \"x\" }",
       "record has no member \"time\""},
      {"time a number", "{ \"time\": 12, \"data\": \"x\" }",
       "member \"time\" is not a string: 12"},
      {"time null", "{ \"time\": null }", "member \"time\" is not a string: null"},
      {"time with a letter", record("12a", "x"),
       "member \"time\" is not a decimal integer: \"12a\""},
      {"time empty", record("", "x"), "member \"time\" is not a decimal integer: \"\""},
      {"time a lone minus", record("-", "x"), "member \"time\" is not a decimal integer: \"-\""},
      {"time with a plus sign", record("+5", "x"),
       "member \"time\" is not a decimal integer: \"+5\""},
      {"time with a blank", record(" 5", "x"), "member \"time\" is not a decimal integer: \" 5\""},
      {"time with a fraction", record("1.5", "x"),
       "member \"time\" is not a decimal integer: \"1.5\""},
      {"time above the 64-bit range", record("9223372036854775808", "x"),
       "member \"time\" is out of the signed 64-bit range: \"9223372036854775808\""},
      {"time below the 64-bit range", record("-9223372036854775809", "x"),
       "member \"time\" is out of the signed 64-bit range: \"-9223372036854775809\""},
      {"time beyond the latest instant", record("8640000000001", "x"),
       "time 8640000000001 s lies more than 100000000 days from 1970-01-01 00:00:00 UTC"},
      {"time beyond the earliest instant", record("-8640000000001", "x"),
       "time -8640000000001 s lies more than 100000000 days from 1970-01-01 00:00:00 UTC"},
      {"data missing", "{ \"hash\": \"" + hash + "\", \"time\": \"0\" }",
       "record has no member \"data\""},
      {"data an array", "{ \"time\": \"0\", \"data\": [\"x\"] }",
       "member \"data\" is not a string: [\"x\"]"},
      {"hash missing", "{ \"time\": \"0\", \"data\": \"x\" }", "record has no member \"hash\""},
      {"hash a number", "{ \"hash\": 5, \"time\": \"0\", \"data\": \"x\" }",
       "member \"hash\" is not a string: 5"},
      {"hash breaking out of the attribute",
       "{ \"hash\": \"\\\"><script>alert(1)</script>\", \"time\": \"0\", \"data\": \"x\" }",
       "member \"hash\" is not a block hash of 64 lower-case hexadecimal digits: "
       "\"\\\"><script>alert(1)</script>\""},
      {"hash in upper case",
       "{ \"hash\": \"4F9AD3C8E1B2706A5D3C9E8F1A2B3C4D5E6F708192A3B4C5D6E7F80912A3B4C5\", "
       "\"time\": \"0\", \"data\": \"x\" }",
       "member \"hash\" is not a block hash of 64 lower-case hexadecimal digits: "
       "\"4F9AD3C8E1B2706A5D3C9E8F1A2B3C4D5E6F708192A3B4C5D6E7F80912A3B4C5\""},
      {"hash one digit short",
       "{ \"hash\": \"4f9ad3c8e1b2706a5d3c9e8f1a2b3c4d5e6f708192a3b4c5d6e7f80912a3b4c\", "
       "\"time\": \"0\", \"data\": \"x\" }",
       "member \"hash\" is not a block hash of 64 lower-case hexadecimal digits: "
       "\"4f9ad3c8e1b2706a5d3c9e8f1a2b3c4d5e6f708192a3b4c5d6e7f80912a3b4c\""},
      // A record with several faults reports one: the first in the order time, data, hash, so
      // that the same record always gives the same error.
      {"time and data both bad", "{ \"hash\": 1, \"data\": 2, \"time\": \"z\" }",
       "member \"time\" is not a decimal integer: \"z\""},
      {"data and hash both bad", "{ \"hash\": 1, \"data\": 2, \"time\": \"0\" }",
       "member \"data\" is not a string: 2"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // ThrowsMessage checks both the exception type and that what() equals the expected text
    // exactly.
    EXPECT_THAT([&] { renderMessageLine(row.record, settings()); },
                ThrowsMessage<WallFormatError>(StrEq(row.expected)));
  }
}

// A message handed over in parts renders as its record text does, and fails with its errors.
TEST(MessageLine, rendersAMessageGivenInParts) {
  // A WallMessage is initialised as hash, signed seconds and raw data, so the data needs no JSON
  // escaping, and a quotation mark or line feed in it reaches the output unchanged.
  const struct {
    const char* name;
    wall_engine::WallMessage message;
    std::string expected;  // the line, or the error text
  } rows[] = {
      {"plain", {hash, 1700000000, "hello wall"},
       "\t\t\t\t<a href=\"https://explorer.example/transaction/" + hash +
           "\"><span style=\"color:grey;\">2023-11-14 22:13:20 UTC:</span> hello wall</a><br>\n"},
      {"sanitised, quotation mark and line feed as they are", {hash, -1, "a \"b\"\n<i>c</i><script>d</script>"},
       "\t\t\t\t<a href=\"https://explorer.example/transaction/" + hash +
           "\"><span style=\"color:grey;\">1969-12-31 23:59:59 UTC:</span> a \"b\"\n<i>c</i></a><br>\n"},
      {"time beyond the latest instant", {hash, 8640000000001, "x"},
       "time 8640000000001 s lies more than 100000000 days from 1970-01-01 00:00:00 UTC"},
      {"time checked before the hash", {"\"", 8640000000001, "x"},
       "time 8640000000001 s lies more than 100000000 days from 1970-01-01 00:00:00 UTC"},
      {"hash breaking out of the attribute", {"\"><b>", 0, "x"},
       "member \"hash\" is not a block hash of 64 lower-case hexadecimal digits: \"\\\"><b>\""},
      {"hash in upper case", {"4F9AD3C8E1B2706A5D3C9E8F1A2B3C4D5E6F708192A3B4C5D6E7F80912A3B4C5", 0, "x"},
       "member \"hash\" is not a block hash of 64 lower-case hexadecimal digits: "
       "\"4F9AD3C8E1B2706A5D3C9E8F1A2B3C4D5E6F708192A3B4C5D6E7F80912A3B4C5\""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Success and failure land in one string, so each row compares either the rendered line or the
    // error text in a single expectation; an exception of any other type would end the test.
    std::string outcome;
    try {
      outcome = renderMessageLine(row.message, settings());
    } catch (const WallFormatError& e) {
      outcome = e.what();
    }
    EXPECT_EQ(outcome, row.expected);
  }
}

TEST(MessageLine, formatHtmlPrintsNothingForABadRecord) {
  testing::internal::CaptureStdout();
  // The time 12a fails validation, and the empty capture shows that formatHTML prints only after
  // rendering succeeds.
  EXPECT_THROW(formatHTML(record("12a", "hi"), settings()), WallFormatError);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
