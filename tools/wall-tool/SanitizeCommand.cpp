#include "Commands.hpp"

#include <istream>
#include <ostream>
#include <string>

#include <boost/json.hpp>

#include "wall_engine/HtmlSanitizer.hpp"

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

int runSanitize(std::istream& in, std::ostream& out, std::ostream& err) {
  const wall_engine::HtmlSanitizer sanitizer;
  std::string line;
  long long lineNumber = 0;
  bool anyFailed = false;
  while (std::getline(in, line)) {
    ++lineNumber;
    boost::system::error_code error;
    const json::value value = json::parse(line, error);
    if (error) {
      err << "wall-tool: line " << lineNumber << ": not valid JSON (" << error.message() << "): " << line
          << '\n';
      anyFailed = true;
      continue;
    }
    if (!value.is_string()) {
      err << "wall-tool: line " << lineNumber << ": expected a JSON string, got " << kindName(value.kind())
          << ": " << line << '\n';
      anyFailed = true;
      continue;
    }
    const json::string& text = value.get_string();
    const json::string sanitized(sanitizer.sanitize(std::string_view(text.data(), text.size())));
    out << json::serialize(sanitized) << '\n';
  }
  out.flush();
  return anyFailed ? 1 : 0;
}

}  // namespace wall_tool
