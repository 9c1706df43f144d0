#include "Commands.hpp"

#include <cstdlib>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>

#include "wall_engine/Errors.hpp"
#include "wall_engine/messages/MessageLine.hpp"
#include "wall_engine/Settings.hpp"

namespace wall_tool {

namespace json = boost::json;

int runRender(std::istream& in, std::ostream& out, std::ostream& err) {
  // The explorer link comes from WALL_EXPLORER_URL as the engine takes it; the other settings
  // play no part in a message line and are not read.
  wall_engine::EngineSettings settings;
  try {
    settings = wall_engine::loadSettings([](const char* name) -> std::optional<std::string> {
      const char* value = std::getenv(name);
      if (value == nullptr || std::string_view(name) != "WALL_EXPLORER_URL") return std::nullopt;
      return std::string(value);
    });
  } catch (const wall_engine::SettingsError& error) {
    err << "wall-tool: " << error.what() << '\n';
    return 2;
  }
  int status = 0;
  std::string record;
  for (std::size_t lineNumber = 1; std::getline(in, record); ++lineNumber) {
    try {
      // renderMessageLine, not formatHTML: standard output carries only the JSON lines.
      const std::string line = wall_engine::renderMessageLine(record, settings);
      out << json::serialize(json::string(line)) << '\n';
    } catch (const wall_engine::WallFormatError& error) {
      err << "wall-tool: line " << lineNumber << ": " << error.what() << '\n';
      status = 1;
    }
  }
  out.flush();
  return status;
}

}  // namespace wall_tool
