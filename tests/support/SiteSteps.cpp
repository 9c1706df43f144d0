/*
 * Helpers for tests that run one publishing step on a TempSite. stepCaptured takes the caller's
 * settings or builds them with siteSettings, captures the console with CapturedOutput, and runs
 * wall_engine::buildAndPush on its own io_context through runAsync. It then filters the captured
 * text with engineLines into lines a test can compare exactly. git and pushFromOwner go through
 * runChecked, so a failing command throws.
 */
#include "support/SiteSteps.hpp"

#include <cerrno>
#include <cstdlib>
#include <regex>
#include <sstream>

#include <sys/wait.h>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "support/RunAsync.hpp"
#include "support/TestPaths.hpp"

namespace test_support {

namespace fs = std::filesystem;
namespace net = boost::asio;

wall_engine::EngineSettings siteSettings(const TempSite& site, const std::string& jekyll) {
  wall_engine::EngineSettings settings;
  settings.siteDirectory = site.directoryText();
  settings.jekyll = jekyll;
  settings.wallTool = wallToolPath();
  return settings;
}

// arguments is taken by value, so "git" can be put in front without touching the caller's vector.
std::string git(const fs::path& directory, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "git");
  return runChecked(arguments, directory);
}

// The clone needs a user name and e-mail, which cloneRemote sets. If text matches what is already
// committed, git commit exits non-zero and runChecked throws.
void pushFromOwner(const fs::path& clone, const std::string& file, std::string_view text, const std::string& subject) {
  writeTextFile(clone / file, text);
  git(clone, {"add", file});
  git(clone, {"commit", "--quiet", "-m", subject});
  git(clone, {"push", "--quiet"});
}

std::vector<std::string> engineLines(const std::string& output, const TempSite& site) {
  static const std::regex fullHash("[0-9a-f]{40}");
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (!(line.starts_with("$ ") || line.starts_with("Jekyll Build error: ") || line.starts_with("Git error: ") ||
          line.starts_with("Putting ")))
      continue;
    // directoryText ends in "/", so "/tmp/wall-test-x/site/wall.html" becomes "D/wall.html". The
    // loop replaces every occurrence in the line.
    for (std::size_t at; (at = line.find(site.directoryText())) != std::string::npos;)
      line.replace(at, site.directoryText().size(), "D/");
    lines.push_back(std::regex_replace(line, fullHash, "H"));
  }
  return lines;
}

namespace {

// Because settings and form are by-value coroutine parameters, they live in the coroutine frame
// for the whole await.
net::awaitable<bool> step(std::int64_t height, wall_engine::EngineSettings settings, wall_engine::PublishForm form) {
  co_return co_await wall_engine::buildAndPush(height, settings, form);
}

}  // namespace

StepResult stepCaptured(const TempSite& site, std::int64_t height, wall_engine::PublishForm form,
                        const wall_engine::EngineSettings* settings) {
  const wall_engine::EngineSettings used = settings != nullptr ? *settings : siteSettings(site);
  StepResult result;
  // Capture starts before the step, so its output and its child processes' output land in the
  // files. finish must come before engineLines reads the text.
  CapturedOutput capture;
  net::io_context ioc{1};
  result.succeeded = runAsync(ioc, step(height, used, form));
  const CapturedOutput::Texts texts = capture.finish();
  result.standardOutput = texts.standardOutput;
  result.standardError = texts.standardError;
  result.lines = engineLines(result.standardOutput, site);
  return result;
}

SearchPathFront::SearchPathFront(const fs::path& folder) {
  const char* old = std::getenv("PATH");
  if (old != nullptr) old_ = old;
  ::setenv("PATH", (folder.string() + ":" + old_).c_str(), 1);
}

SearchPathFront::~SearchPathFront() { ::setenv("PATH", old_.c_str(), 1); }

void expectNoChildLeft() {
  int status = 0;
  // With WNOHANG, waitpid(-1) yields -1 and ECHILD only when no child exists at all. A running
  // child would yield 0, and an unreaped one would yield its pid.
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace test_support
