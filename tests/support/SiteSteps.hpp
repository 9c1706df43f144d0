#pragma once

// Helpers of the tests that run publishing steps in a real working copy with a bare remote.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/TempSite.hpp"
#include "wall_engine/Settings.hpp"
#include "wall_engine/site/SitePublisher.hpp"

namespace test_support {

/// Engine settings for `site` with the build program `jekyll` and the built wall-tool as the
/// page's merge driver.
wall_engine::EngineSettings siteSettings(const TempSite& site, const std::string& jekyll = "/bin/true");

/// Runs git with `arguments` in `directory`; throws std::runtime_error with git's error output when
/// it fails. Yields what git wrote on standard output.
std::string git(const std::filesystem::path& directory, std::vector<std::string> arguments);

/// Commits `text` as `file` in the working copy `clone` with the subject `subject` and pushes it.
void pushFromOwner(const std::filesystem::path& clone, const std::string& file, std::string_view text,
                   const std::string& subject);

/// The engine's own lines of a step's console ("$ " echoes, "Jekyll Build error: ", "Git error: "
/// and "Putting ..." lines), in order, with the site's folder written "D/" and every full commit
/// hash written "H".
std::vector<std::string> engineLines(const std::string& output, const TempSite& site);

/// What a publishing step did.
struct StepResult {
  bool succeeded = false;
  std::vector<std::string> lines;  // as engineLines gives them
  std::string standardOutput;
  std::string standardError;
};

/// Runs one publishing step (wall_engine::buildAndPush) for `height` in `site`, capturing the
/// console.
StepResult stepCaptured(const TempSite& site, std::int64_t height,
                        wall_engine::PublishForm form = wall_engine::PublishForm::newLines,
                        const wall_engine::EngineSettings* settings = nullptr);

/// Puts a folder in front of PATH for the lifetime of the object.
class SearchPathFront {
public:
  explicit SearchPathFront(const std::filesystem::path& folder);
  ~SearchPathFront();
  SearchPathFront(const SearchPathFront&) = delete;
  SearchPathFront& operator=(const SearchPathFront&) = delete;

private:
  std::string old_;
};

/// Expects that this process has no child left to reap.
void expectNoChildLeft();

}  // namespace test_support
