#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/TestPaths.hpp"

namespace test_support {

/// The wall page a TempSite starts with: front matter with a title, the page's own use of it,
/// and the marker element holding one line feed.
inline constexpr std::string_view defaultWallPage =
    "---\n"
    "title: The Wall\n"
    "---\n"
    "<h1>{{ page.title }}</h1>\n"
    "<div class=\"excerpt\">\n"
    "</div>\n";

/// What a program run by runProgram left behind.
struct ProgramResult {
  int exitCode = -1;
  std::string standardOutput;
  std::string standardError;
};

/// Runs `arguments` (the first found on PATH) in `workingDirectory` with `input` on its standard
/// input and waits for it; a child ended by a signal reports 128 + the signal number.
ProgramResult runProgram(const std::vector<std::string>& arguments, const std::filesystem::path& workingDirectory,
                         std::string_view input = {});

/// Like runProgram, but throws std::runtime_error with the program's error output when it fails.
std::string runChecked(const std::vector<std::string>& arguments, const std::filesystem::path& workingDirectory);

/// A temporary Jekyll site (_config.yml with the title "My Site", wall.html, a .gitignore for the
/// generator's output) in a git working copy on branch main, committed and pushed to the bare
/// repository `remote()` beside it, which is its upstream. User name and e-mail are set locally.
class TempSite {
public:
  explicit TempSite(std::string_view pageText = defaultWallPage);

  /// The working copy.
  const std::filesystem::path& directory() const { return directory_; }
  /// The working copy's path with a trailing "/", as the engine's siteDirectory setting holds it.
  std::string directoryText() const { return directory_.string() + "/"; }
  std::filesystem::path wallPage() const { return directory_ / "wall.html"; }
  const std::filesystem::path& remote() const { return remote_; }
  /// A folder beside the site for the test's own files.
  std::filesystem::path scratch() const { return root_.path() / "scratch"; }

  /// A second working copy of the remote, as another owner of the site has it: cloned into a
  /// folder `name` beside the site, with a user name and e-mail of its own.
  std::filesystem::path cloneRemote(std::string_view name) const;

  /// The subjects of the remote's commits on main, newest first, one per line.
  std::string remoteLog() const;
  /// A file as committed in the remote's main branch.
  std::string remoteFile(std::string_view name) const;

private:
  TempDir root_;
  std::filesystem::path directory_;
  std::filesystem::path remote_;
};

/// Captures what is written to the file descriptors 1 and 2 (the engine's standard output and
/// error, child processes included) until finish().
class CapturedOutput {
public:
  CapturedOutput();
  ~CapturedOutput();
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  struct Texts {
    std::string standardOutput;
    std::string standardError;
  };
  /// Restores the descriptors and returns what was written.
  Texts finish();

private:
  TempDir files_;
  int savedOutput_ = -1;
  int savedError_ = -1;
};

/// Writes a whole file (test set-up only).
void writeTextFile(const std::filesystem::path& path, std::string_view content);

}  // namespace test_support
