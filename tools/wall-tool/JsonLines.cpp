/*
 * Decodes lines of line-delimited JSON, each of which must hold a single JSON string. Each
 * rejected line is reported on the error stream with its number and the reason, so callers can
 * count failures and go on to the next line.
 */
#include "JsonLines.hpp"

#include <ostream>
#include <string_view>

#include <boost/json.hpp>

namespace wall_tool {
namespace {

namespace json = boost::json;

std::string_view kindName(json::kind kind) {
  switch (kind) {
    case json::kind::null: return "null";
    case json::kind::bool_: return "a boolean";
    case json::kind::int64:
    case json::kind::uint64:
    case json::kind::double_: return "a number";
    case json::kind::string: return "a string";
    case json::kind::array: return "an array";
    case json::kind::object: return "an object";
  }
  return "an unknown value";
}

}  // namespace

std::optional<std::string> decodeJsonStringLine(const std::string& line, long long lineNumber,
                                                std::ostream& err) {
  boost::system::error_code error;
  // The error_code overload of parse reports malformed input, such as an unterminated string or
  // text after the value, without throwing.
  const json::value value = json::parse(line, error);
  if (error) {
    err << "wall-tool: line " << lineNumber << ": not valid JSON (" << error.message() << "): " << line
        << '\n';
    return std::nullopt;
  }
  if (!value.is_string()) {
    err << "wall-tool: line " << lineNumber << ": expected a JSON string, got " << kindName(value.kind())
        << ": " << line << '\n';
    return std::nullopt;
  }
  // Built from data and size, so a string holding an escaped NUL keeps it and everything after it.
  return std::string(value.get_string().data(), value.get_string().size());
}

}  // namespace wall_tool
