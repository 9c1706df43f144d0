/*
 * Streams line-delimited JSON strings through one HtmlSanitizer, writing each result re-encoded as
 * a JSON string. A line that does not decode is reported on the error stream and skipped, so one
 * bad line does not stop the rest.
 */
#include "Commands.hpp"

#include <istream>
#include <optional>
#include <ostream>
#include <string>

#include <boost/json.hpp>

#include "JsonLines.hpp"
#include "wall_engine/messages/HtmlSanitizer.hpp"

namespace wall_tool {
namespace json = boost::json;

int runSanitize(std::istream& in, std::ostream& out, std::ostream& err) {
  const wall_engine::HtmlSanitizer sanitizer;
  std::string line;
  long long lineNumber = 0;
  bool anyFailed = false;
  while (std::getline(in, line)) {
    ++lineNumber;
    const std::optional<std::string> text = decodeJsonStringLine(line, lineNumber, err);
    if (!text) {
      anyFailed = true;
      // A failed line writes nothing to out, so output lines pair one to one with input lines only
      // when every line decodes.
      continue;
    }
    const json::string sanitized(sanitizer.sanitize(*text));
    out << json::serialize(sanitized) << '\n';
  }
  out.flush();
  return anyFailed ? 1 : 0;
}

}  // namespace wall_tool
