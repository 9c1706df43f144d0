/*
 * Decodes each input line as a JSON string and, only if every line decodes, hands the list to
 * updateWallPage with the default settings' wall marker. A decode failure or a WallUpdateError
 * writes a message to err and returns 1; success returns 0.
 */
#include "Commands.hpp"

#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "JsonLines.hpp"
#include "wall_engine/Errors.hpp"
#include "wall_engine/Settings.hpp"
#include "wall_engine/site/WallPage.hpp"

namespace wall_tool {

// All or nothing: every input line is read and checked before the page is touched.
int runUpdateWall(const std::string& page, std::istream& in, std::ostream&, std::ostream& err) {
  std::vector<std::string> lines;
  std::string line;
  long long lineNumber = 0;
  bool anyFailed = false;
  while (std::getline(in, line)) {
    ++lineNumber;
    std::optional<std::string> text = decodeJsonStringLine(line, lineNumber, err);
    if (!text) {
      anyFailed = true;
      // Reading goes on after a failure, so every later line is still decoded and checked, not
      // just the first bad one.
      continue;
    }
    lines.push_back(std::move(*text));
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
