#pragma once

#include <iosfwd>
#include <optional>
#include <string>

namespace wall_tool {

/// Decodes one input line holding a JSON string. On any other line writes
/// "wall-tool: line N: <what is wrong>: <line>" to `err` and gives nothing.
std::optional<std::string> decodeJsonStringLine(const std::string& line, long long lineNumber,
                                                std::ostream& err);

}  // namespace wall_tool
