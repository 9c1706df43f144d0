// `wall-tool merge-wall` (git's merge driver for the wall page) and `wall-tool dedupe-wall`.
#include "Commands.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <system_error>

#include "wall_engine/AtomicFile.hpp"
#include "wall_engine/site/WallPageMerge.hpp"

namespace wall_tool {

namespace {

// The whole file, or nothing after a line on `err` that names it and the reason.
std::optional<std::string> readWhole(const std::string& path, std::ostream& err) {
  // Binary mode keeps the page's bytes, carriage returns included, exactly as they are on disk.
  std::ifstream in(path, std::ios::binary);
  if (in) {
    std::ostringstream text;
    text << in.rdbuf();
    if (!in.bad()) return std::move(text).str();
  }
  // Reached after a failed open or a bad stream; both are reported through errno.
  err << "wall-tool: cannot read " << path << ": " << std::strerror(errno) << '\n';
  return std::nullopt;
}

bool writeWhole(const std::string& path, std::string_view text, std::ostream& err) {
  try {
    // Any std::system_error from the write becomes one line on err and a false result, which the
    // callers turn into their failure status.
    wall_engine::writeFileAtomically(path, text);
    return true;
  } catch (const std::system_error& error) {
    err << "wall-tool: " << error.what() << '\n';
    return false;
  }
}

}  // namespace

int runMergeWall(const MergeWallOptions& options, std::ostream& err) {
  // All three files are read before any is checked, so one run reports every unreadable file, not
  // only the first.
  const std::optional<std::string> base = readWhole(options.base, err);
  const std::optional<std::string> ours = readWhole(options.ours, err);
  const std::optional<std::string> theirs = readWhole(options.theirs, err);
  // Git takes a non-zero status as a conflict and leaves the page as ours has it.
  if (!base || !ours || !theirs) return 2;
  wall_engine::WallMergeOptions mergeOptions;
  mergeOptions.markerSize = options.markerSize;
  // Labels such as "wall.html (ours)" stand behind the conflict markers so a reader can tell the
  // sides apart.
  mergeOptions.oursLabel = options.name + " (ours)";
  mergeOptions.theirsLabel = options.name + " (theirs)";
  const wall_engine::WallMerge merged = wall_engine::mergeWallPages(*base, *ours, *theirs, mergeOptions);
  // The merged text is written even when it holds conflicts, because git takes the file at %A as
  // the result in either case.
  if (!writeWhole(options.ours, merged.text, err)) return 2;
  if (merged.conflicts == 0) return 0;
  // conflicts counts places, not lines: 1 gives "in 1 place", 3 gives "in 3 places".
  err << "wall-tool merge-wall: " << options.name << ": both sides changed the same text outside the message lines in "
      << merged.conflicts << (merged.conflicts == 1 ? " place" : " places")
      << "; the message lines are merged, the conflict markers hold that text alone\n";
  return 1;
}

int runDedupeWall(const std::string& page, std::ostream& out, std::ostream& err) {
  const std::optional<std::string> text = readWhole(page, err);
  if (!text) return 1;
  const wall_engine::WallLinesOnce once = wall_engine::keepEachLineOnce(*text);
  // Nothing is written when no line was removed, so the page is left untouched.
  if (once.removed == 0) {
    out << "each message line stands once in " << page << ": nothing to do\n";
    return 0;
  }
  if (!writeWhole(page, once.text, err)) return 1;
  out << "removed " << once.removed << " repeated message " << (once.removed == 1 ? "line" : "lines") << " from "
      << page << ": the first line of each block stays\n";
  return 0;
}

}  // namespace wall_tool
