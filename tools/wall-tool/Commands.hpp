#pragma once

#include <iosfwd>
#include <string>

namespace wall_tool {

/// `wall-tool sanitize`: one JSON string per input line, its sanitised text as one JSON string
/// per output line. Returns the exit status: 1 when any line failed.
int runSanitize(std::istream& in, std::ostream& out, std::ostream& err);

/// `wall-tool render`: one WallMessage record text per input line, its message line as one JSON
/// string per output line. Returns the exit status: 1 when any line failed.
int runRender(std::istream& in, std::ostream& out, std::ostream& err);

/// `wall-tool update-wall PAGE`: message lines (one JSON string per input line) put at the top of
/// the wall page PAGE. Returns the exit status.
int runUpdateWall(const std::string& page, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace wall_tool
