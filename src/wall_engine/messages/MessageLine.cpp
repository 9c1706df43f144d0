#include "wall_engine/messages/MessageLine.hpp"

#include <charconv>
#include <cstdlib>
#include <string>
#include <system_error>

#include <boost/json/parser.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "wall_engine/Console.hpp"
#include "wall_engine/Errors.hpp"
#include "wall_engine/messages/HtmlSanitizer.hpp"

namespace wall_engine {

namespace json = boost::json;

namespace {

// ±100,000,000 days of 86,400 s: the range of an ECMAScript time value (8.64e15 ms), kept in
// seconds so that nothing is multiplied before the range is known.
constexpr std::int64_t secondsPerDay = 86'400;
constexpr std::int64_t maxSeconds = 100'000'000 * secondsPerDay;

// Each failure text of this file, written once.
WallFormatError notJson(const json::error_code& ec, std::size_t offset) {
  return WallFormatError("record is not valid JSON: " + ec.message() + " at offset " +
                         std::to_string(offset));
}
WallFormatError notObject(const json::value& value) {
  return WallFormatError("record is not a JSON object: " + json::serialize(value));
}
WallFormatError missingMember(std::string_view name) {
  return WallFormatError("record has no member \"" + std::string(name) + "\"");
}
WallFormatError notString(std::string_view name, const json::value& value) {
  return WallFormatError("member \"" + std::string(name) + "\" is not a string: " +
                         json::serialize(value));
}
WallFormatError notDecimal(const json::string& time) {
  return WallFormatError("member \"time\" is not a decimal integer: " + json::serialize(time));
}
WallFormatError timeOutOfInt64(const json::string& time) {
  return WallFormatError("member \"time\" is out of the signed 64-bit range: " +
                         json::serialize(time));
}
WallFormatError timeOutOfRange(std::int64_t seconds) {
  return WallFormatError("time " + std::to_string(seconds) +
                         " s lies more than 100000000 days from 1970-01-01 00:00:00 UTC");
}
WallFormatError notBlockHash(std::string_view hash) {
  return WallFormatError(
      "member \"hash\" is not a block hash of 64 lower-case hexadecimal digits: " +
      json::serialize(json::string(hash)));
}

// Appends `value` in decimal, zero-padded to at least `width` digits.
void appendPadded(std::string& out, std::int64_t value, std::size_t width) {
  const std::string digits = std::to_string(value);
  if (digits.size() < width) out.append(width - digits.size(), '0');
  out += digits;
}

const json::string& stringMember(const json::object& record, std::string_view name) {
  const json::value* value = record.if_contains(name);
  if (value == nullptr) throw missingMember(name);
  if (!value->is_string()) throw notString(name, *value);
  return value->get_string();
}

std::int64_t parseSeconds(const json::string& time) {
  // A signed decimal integer: an optional "-" and one or more ASCII digits, nothing else.
  std::int64_t seconds = 0;
  const char* first = time.data();
  const char* last = first + time.size();
  const auto [end, ec] = std::from_chars(first, last, seconds);
  if (ec == std::errc::result_out_of_range && end == last) throw timeOutOfInt64(time);
  if (ec != std::errc() || end != last) throw notDecimal(time);
  return seconds;
}

bool isBlockHashText(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

const HtmlSanitizer& sanitizer() {
  static const HtmlSanitizer instance;
  return instance;
}

}  // namespace

std::string utcTimeText(std::int64_t seconds) {
  if (seconds < -maxSeconds || seconds > maxSeconds) throw timeOutOfRange(seconds);

  std::int64_t days = seconds / secondsPerDay;
  std::int64_t secondOfDay = seconds % secondsPerDay;
  if (secondOfDay < 0) {
    secondOfDay += secondsPerDay;
    --days;
  }

  // Civil date from a day count (H. Hinnant, "chrono-Compatible Low-Level Date Algorithms",
  // civil_from_days): eras of 400 years (146,097 days) starting on 0000-03-01.
  const std::int64_t z = days + 719'468;
  const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
  const std::int64_t dayOfEra = z - era * 146'097;                            // [0, 146096]
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1'460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;  // [0, 399]
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;  // [0, 11], March = 0
  const std::int64_t day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
  const std::int64_t month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
  const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

  std::string text;
  if (year < 0) text += '-';
  appendPadded(text, year < 0 ? -year : year, 4);
  text += '-';
  appendPadded(text, month, 2);
  text += '-';
  appendPadded(text, day, 2);
  text += ' ';
  appendPadded(text, secondOfDay / 3'600, 2);
  text += ':';
  appendPadded(text, secondOfDay / 60 % 60, 2);
  text += ':';
  appendPadded(text, secondOfDay % 60, 2);
  return text;
}

namespace {

// The line of a message whose time text and sanitised text are made. The hash goes into the href
// attribute outside the sanitiser, so only a ledger hash text (which needs no escaping) is let
// through.
std::string assembleLine(std::string_view hash, std::string_view timeText, std::string_view sanitized,
                         const EngineSettings& settings, bool cut = false) {
  if (!isBlockHashText(hash)) throw notBlockHash(hash);
  // Sized exactly: a catch-up holds many lines at once.
  const std::string_view pieces[] = {"\t\t\t\t<a href=\"",
                                     settings.explorerTransactionUrl,
                                     hash,
                                     "\"><span style=\"color:grey;\">",
                                     timeText,
                                     " UTC:</span> ",
                                     sanitized,
                                     cut ? cutMark : std::string_view(),
                                     "</a><br>\n"};
  std::size_t size = 0;
  for (const std::string_view piece : pieces) size += piece.size();
  std::string line;
  line.reserve(size);
  for (const std::string_view piece : pieces) line += piece;
  return line;
}

}  // namespace

std::string renderMessageLine(const WallMessage& message, const EngineSettings& settings) {
  // In the order of the record text's members: "time", "data", "hash".
  const std::string timeText = utcTimeText(message.time);
  const std::string sanitized = sanitizer().sanitizeForLine(message.text);
  return assembleLine(message.hash, timeText, sanitized, settings, message.cut);
}

std::string renderMessageLine(std::string_view recordText, const EngineSettings& settings) {
  json::parser parser;
  json::error_code ec;
  const std::size_t consumed = parser.write(recordText.data(), recordText.size(), ec);
  if (ec) throw notJson(ec, consumed);
  const json::value record = parser.release();
  if (!record.is_object()) throw notObject(record);
  const json::object& members = record.get_object();

  // The members are read in the order "time", "data", "hash": the first fault found is reported.
  const std::string timeText = utcTimeText(parseSeconds(stringMember(members, "time")));
  const std::string sanitized = sanitizer().sanitizeForLine(stringMember(members, "data"));
  const json::string& hash = stringMember(members, "hash");
  return assembleLine(std::string_view(hash.data(), hash.size()), timeText, sanitized, settings);
}

std::string formatHTML(std::string_view recordText, const EngineSettings& settings) {
  std::string line = renderMessageLine(recordText, settings);
  // The line ends in its own line feed; printing adds one more, so an empty line follows it.
  printMessageLine(line);
  return line;
}

std::string formatHTML(const WallMessage& message, const EngineSettings& settings) {
  std::string line = renderMessageLine(message, settings);
  printMessageLine(line);
  return line;
}

}  // namespace wall_engine
