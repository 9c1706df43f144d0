// `wall-tool take-down` and `wall-tool takedowns`: the engine's take-down list for operators.
#include "Commands.hpp"

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "EnvironmentFile.hpp"
#include "wall_engine/Errors.hpp"
#include "wall_engine/Settings.hpp"
#include "wall_engine/messages/TakedownList.hpp"
#include "wall_engine/site/WallPage.hpp"

namespace wall_tool {

namespace fs = std::filesystem;

namespace {

// The list beside the progress file: in the current folder, the engine's working directory.
fs::path listPath(const wall_engine::EngineSettings& settings) {
  // current_path is taken at each call, so the tool must run in the engine's working directory to
  // reach the list the engine reads.
  return fs::current_path() / settings.takedownFileName;
}

std::string kindName(const wall_engine::TakedownEntry& entry) {
  // The trailing space lets callers write the kind and the key together, as in "block <hash>".
  return entry.kind == wall_engine::TakedownEntry::Kind::block ? "block " : "sender ";
}

}  // namespace

int runTakeDown(const TakeDownOptions& options, std::ostream& out, std::ostream& err) {
  wall_engine::EngineSettings settings;
  try {
    // Settings are loaded before any entry is parsed, so a settings failure returns 2 without
    // looking at the entries.
    settings = loadToolSettings(options.environmentFile);
  } catch (const std::exception& error) {  // EnvironmentFileError, SettingsError
    err << "wall-tool: " << error.what() << '\n';
    return 2;
  }
  std::vector<wall_engine::TakedownEntry> entries;
  try {
    // Every entry is parsed before the list is touched, so one malformed entry among several stops
    // the whole command, and nothing is added.
    for (const std::string& text : options.entries) {
      wall_engine::TakedownEntry entry = wall_engine::parseTakedownEntry(text);
      entry.reason = options.reason;
      entries.push_back(std::move(entry));
    }
  } catch (const wall_engine::TakedownListError& error) {
    err << "wall-tool: " << error.what() << "; nothing was added\n";
    return 1;
  }
  const fs::path path = listPath(settings);
  std::vector<wall_engine::TakedownEntry> added;
  try {
    // The report below counts an entry as new only when it appears in this result; every other
    // entry is reported as already on the list.
    added = wall_engine::addTakedowns(path, entries);
  } catch (const wall_engine::TakedownListError& error) {
    err << "wall-tool: " << error.what() << "; nothing was added\n";
    return 1;
  }

  // What the engine will do at its next pass.
  std::vector<std::string> blocks;
  for (const auto& entry : entries)
    if (entry.kind == wall_engine::TakedownEntry::Kind::block) blocks.push_back(entry.key);
  // The folder is joined by +, not by a path separator, so settings.siteDirectory must carry its
  // own trailing separator, as "/srv/site/" + "wall.html" does.
  const fs::path page = settings.siteDirectory + settings.wallFileName;
  std::vector<std::string> onPage;
  std::string pageProblem;
  try {
    // The page is read only when a block entry was given. A failure to read it does not undo the
    // additions; it only changes what is reported.
    if (!blocks.empty()) onPage = wall_engine::messageLinesOnPage(page, blocks);
  } catch (const wall_engine::WallUpdateError& error) {
    pageProblem = error.what();
  }
  for (const auto& entry : entries) {
    // Matching is on kind and key alone, whatever the reason, since the report concerns the entry
    // itself.
    const bool isNew = std::any_of(added.begin(), added.end(),
                                   [&](const auto& a) { return a.kind == entry.kind && a.key == entry.key; });
    out << kindName(entry) << entry.key << ": " << (isNew ? "added" : "on the list already") << "; ";
    if (entry.kind == wall_engine::TakedownEntry::Kind::sender) {
      out << "the engine will put none of its messages on the wall from its next pass on (its lines already "
             "on the page stay: take them down by block)\n";
    } else if (!pageProblem.empty()) {
      out << "the engine will not put it on the wall (the page cannot be looked at now: " << pageProblem << ")\n";
    } else if (std::find(onPage.begin(), onPage.end(), entry.key) != onPage.end()) {
      out << "its line on " << page.string() << " goes at the engine's next pass\n";
    } else {
      out << "not on " << page.string() << ", and the engine will not put it there\n";
    }
  }
  return 0;
}

int runTakedowns(const std::optional<std::string>& environmentFile, std::ostream& out, std::ostream& err) {
  wall_engine::EngineSettings settings;
  try {
    settings = loadToolSettings(environmentFile);
  } catch (const std::exception& error) {
    err << "wall-tool: " << error.what() << '\n';
    return 2;
  }
  const fs::path path = listPath(settings);
  std::error_code ec;
  // A missing list means nothing is taken down and is not an error.
  if (!fs::exists(path, ec)) {
    out << path.string() << " does not exist: nothing is taken down\n";
    return 0;
  }
  try {
    const wall_engine::TakedownList list = wall_engine::readTakedownList(path);
    // An empty list still returns 0 after its message, and the loop below then writes nothing.
    if (list.empty()) out << path.string() << " holds no entries: nothing is taken down\n";
    for (const auto& entry : list.entries())
      out << kindName(entry) << entry.key << (entry.reason.empty() ? "" : "  " + entry.reason) << '\n';
  } catch (const wall_engine::TakedownListError& error) {
    err << "wall-tool: " << error.what() << '\n';
    return 1;
  }
  return 0;
}

}  // namespace wall_tool
