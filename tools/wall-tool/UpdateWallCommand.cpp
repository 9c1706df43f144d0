#include "Commands.hpp"

#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "wall_engine/Errors.hpp"
#include "wall_engine/Settings.hpp"
#include "wall_engine/WallPage.hpp"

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

// All or nothing: every input line is read and checked before the page is touched.
int runUpdateWall(const std::string& page, std::istream& in, std::ostream&, std::ostream& err) {
  std::vector<std::string> lines;
  std::string line;
  long long lineNumber = 0;
  bool anyFailed = false;
  while (std::getline(in, line)) {
    ++lineNumber;
    boost::system::error_code error;
    const json::value value = json::parse(line, error);
    if (error) {
      err << "wall-tool: line " << lineNumber << ": not valid JSON (" << error.message() << "): " << line << '\n';
      anyFailed = true;
      continue;
    }
    if (!value.is_string()) {
      err << "wall-tool: line " << lineNumber << ": expected a JSON string, got " << kindName(value.kind()) << ": "
          << line << '\n';
      anyFailed = true;
      continue;
    }
    lines.emplace_back(value.get_string().data(), value.get_string().size());
  }
  if (anyFailed) {
    err << "wall-tool: " << page << " left unchanged\n";
    return 1;
  }
  try {
    wall_engine::updateWallPage(page, lines, wall_engine::EngineSettings{}.wallMarker);
  } catch (const wall_engine::WallUpdateError& error) {
    err << "wall-tool: " << error.what() << '\n';
    return 1;
  }
  return 0;
}

}  // namespace wall_tool
