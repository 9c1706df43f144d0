#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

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

/// The files and settings of `wall-tool merge-wall`, as git's merge driver placeholders give them.
struct MergeWallOptions {
  std::string base;    // %O: the common ancestor's page
  std::string ours;    // %A: our page, replaced by the merged one
  std::string theirs;  // %B: their page
  std::size_t markerSize = 7;      // %L
  std::string name = "wall.html";  // %P: the page's path in the working copy, for the conflict markers
};

/// `wall-tool merge-wall`: the three-way merge of the wall page (wall_engine::mergeWallPages),
/// written over `options.ours`. Returns 0 for a clean merge, 1 when conflict markers stand in the
/// page (one line on `err` says where), 2 when a page cannot be read or the result written (the
/// page at `options.ours` is then left as it was).
int runMergeWall(const MergeWallOptions& options, std::ostream& err);

/// `wall-tool dedupe-wall PAGE`: removes the second and later lines of each block from the wall
/// page PAGE (wall_engine::keepEachLineOnce), replacing it atomically, and says how many went.
/// Returns 0, or 1 when the page cannot be read or written.
int runDedupeWall(const std::string& page, std::ostream& out, std::ostream& err);

/// What `wall-tool take-down` is asked to add.
struct TakeDownOptions {
  std::vector<std::string> entries;  // block hashes and sender addresses
  std::string reason;                 // written behind each entry; may be empty
  std::optional<std::string> environmentFile;
};

/// `wall-tool take-down`: checks every entry, adds the new ones to the take-down list in the
/// current folder (wall_engine::addTakedowns) and says what the engine will do at its next pass.
/// Returns 0, 1 when an entry or the list is malformed or the list cannot be written (nothing is
/// added then), 2 when the settings cannot be read.
int runTakeDown(const TakeDownOptions& options, std::ostream& out, std::ostream& err);

/// `wall-tool takedowns`: the entries of the take-down list in the current folder, one a line.
/// Returns 0, 1 when the list is malformed or unreadable, 2 when the settings cannot be read.
int runTakedowns(const std::optional<std::string>& environmentFile, std::ostream& out, std::ostream& err);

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
