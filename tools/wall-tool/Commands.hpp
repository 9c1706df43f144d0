#pragma once

#include <iosfwd>
#include <optional>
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

/// What `wall-tool check` is asked to do beyond checking.
struct CheckOptions {
  /// Write the node's frontier height into a missing progress file.
  bool startAtFrontier = false;
  /// Take the settings from this environment file (as the service does) instead of the environment.
  std::optional<std::string> environmentFile;
};

/// `wall-tool check`: checks the settings, the node, the progress file in the current folder, the
/// site working copy, the wall page, the Jekyll program and a dry-run push, one line each, and
/// writes nothing but a missing progress file when asked to. Returns the exit status: 0 when every
/// check passed, 1 when one failed, 2 when the settings cannot be read.
int runCheck(const CheckOptions& options, std::ostream& out);

}  // namespace wall_tool
