// The real wall-engine binary killed with SIGKILL at the moments of its console lines and restarted
// on the same site and progress file: the files it leaves are always whole, and no message of the
// ledger is lost.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <string_view>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "EngineRunSupport.hpp"
#include "support/EngineProcess.hpp"
#include "support/SimNodeProcess.hpp"
#include "support/TempSite.hpp"
#include "support/TestPaths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::EngineProcess;

constexpr std::string_view pageStart =
    "---\ntitle: The Wall\n---\n<h1>{{ page.title }}</h1>\n<div class=\"excerpt\">\n";

// A wall page as the engine leaves it: the page's own text around the marker, the marker once,
// and every message line complete (its explorer link with a whole hash, its closing line break).
void expectWholeWall(const std::string& page) {
  EXPECT_TRUE(page.starts_with(pageStart)) << page.substr(0, 400);
  EXPECT_TRUE(page.ends_with("</div>\n")) << page.substr(page.size() - std::min<std::size_t>(page.size(), 400));
  EXPECT_EQ(engine_run::occurrences(page, "<div class=\"excerpt\">"), 1u);
  static const std::regex hash("[0-9a-f]{64}");
  const std::vector<std::string> hashes = engine_run::explorerHashes(page);
  for (const std::string& h : hashes) EXPECT_TRUE(std::regex_match(h, hash)) << h;
  EXPECT_EQ(engine_run::occurrences(page, "<br>\n"), hashes.size());
  const std::set<std::string> distinct(hashes.begin(), hashes.end());
  EXPECT_EQ(distinct.size(), hashes.size()) << "a message line stands on the wall more than once";
}

// The files a writer leaves behind when it dies between creating its temporary file and renaming it.
std::vector<std::string> temporaryFiles(const std::string& listing) {
  static const std::regex temporary("(^|/)\\.(wall\\.html|lastMomentum\\.txt)\\.tmp-");
  std::vector<std::string> found;
  std::size_t start = 0;
  while (start < listing.size()) {
    const std::size_t end = listing.find('\n', start);
    const std::string name = listing.substr(start, end - start);
    if (std::regex_search(name, temporary)) found.push_back(name);
    start = end == std::string::npos ? listing.size() : end + 1;
  }
  return found;
}

TEST(Crash, killedAtEachKindOfConsoleLineTheEngineLeavesWholeFilesAndLosesNoMessage) {
  constexpr std::int64_t firstStored = 500;
  constexpr int restarts = 10;
  test_support::SimNodeProcess sim({"--start-height", "8000", "--interval", "1"});
  test_support::TempSite site;
  const fs::path work = site.scratch();
  const fs::path progress = work / "lastMomentum.txt";
  test_support::writeTextFile(progress, std::to_string(firstStored));
  const test_support::EnvironmentSettings environment{{"WALL_NODE_URL", sim.url()},
                                                      {"WALL_SITE_DIRECTORY", site.directoryText()},
                                                      {"WALL_JEKYLL", "/bin/true"},
                                                      {"WALL_SLEEP_SECONDS", "1"}};

  // What must hold whenever the engine is gone: a whole height in the progress file, never lower
  // than before; a whole wall page; and on it every message up to that height, because the next
  // start fetches only what lies beyond it.
  static const std::regex wholeHeight("[0-9]+");
  std::int64_t stored = firstStored;
  const auto expectConsistentFiles = [&] {
    const std::string text = test_support::readFile(progress);
    ASSERT_TRUE(std::regex_match(text, wholeHeight)) << "progress file: \"" << text << "\"";
    const std::int64_t height = std::stoll(text);
    EXPECT_GE(height, stored) << "the stored height went back";
    stored = height;
    const std::string page = test_support::readFile(site.wallPage());
    expectWholeWall(page);
    const std::vector<std::string> onWall = engine_run::explorerHashes(page);
    const std::set<std::string> wallHashes(onWall.begin(), onWall.end());
    for (const engine_run::LedgerMessage& message : engine_run::ledgerMessages(firstStored + 1, height, 6)) {
      EXPECT_TRUE(wallHashes.contains(message.hash))
          << "lost: message at height " << message.height << ", block " << message.hash;
    }
  };

  // Each run is killed as soon as one of the engine's console lines shows (every line reaches
  // standard output when it is printed, before any command starts): the first kills fall into
  // catching up (7,500 momentums in 38 queries, about 1.5 s here), before any line is on the wall;
  // the later ones into the wall update that follows the last message line, the publishing step
  // with real git (each command's echo comes before the command), and the pause of runs that have
  // caught up. The first pass after a start publishes even without new lines, so every run shows
  // the publishing step's lines.
  struct Moment {
    std::string_view text;
    std::size_t occurrences;
  };
  constexpr Moment moments[] = {
      {"Current Momentum height: ", 1},  // the frontier is known, no page asked for yet
      {" UTC:</span> ", 1},              // the first message line of the first page
      {" UTC:</span> ", 300},            // a message line some pages on
      {"$ cd ", 1},                      // the wall and the progress file are written
      {" build\n", 1},
      {"$ git add ", 1},
      {"$ git commit ", 1},
      {"$ git push", 1},
      {"[-] Sleeping 1 seconds...", 1},
      {"Current Momentum height: ", 2},  // the next pass
  };
  static_assert(std::size(moments) == restarts);
  for (int run = 1; run <= restarts; ++run) {
    const Moment& moment = moments[run - 1];
    SCOPED_TRACE("run " + std::to_string(run) + ", killed at \"" + std::string(moment.text) + "\" (" +
                 std::to_string(moment.occurrences) + ")");
    EngineProcess engine(environment, work);
    // The engine must still run when the line comes: it only ends by itself on an error.
    ASSERT_TRUE(engine.waitForOutput(moment.text, 60s, moment.occurrences))
        << engine.standardOutput() << engine.standardError();
    ASSERT_EQ(engine.stop(SIGKILL), 128 + SIGKILL);
    expectConsistentFiles();
  }

  // Killed the moment a new height shows in the progress file: the wall must already hold the
  // messages up to it.
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run) + " killed when the progress file changed");
    const std::string before = test_support::readFile(progress);
    EngineProcess engine(environment, work);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (test_support::readFile(progress) == before && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(engine.stop(SIGKILL), 128 + SIGKILL) << engine.standardOutput() << engine.standardError();
    ASSERT_NE(test_support::readFile(progress), before) << "the progress file did not change";
    expectConsistentFiles();
  }

  // A last run that completes a pass catches up with what the killed runs left.
  EngineProcess engine(environment, work);
  ASSERT_TRUE(engine.waitForOutput("[-] Sleeping 1 seconds...\n", 120s)) << engine.standardOutput()
                                                                         << engine.standardError();
  ASSERT_EQ(engine.stop(SIGTERM), 0) << engine.standardError();
  expectConsistentFiles();
  EXPECT_GT(stored, 8000);

  // A temporary file of an interrupted write never reaches the published site.
  const std::string published = test_support::runChecked(
      {"git", "--git-dir", site.remote().string(), "ls-tree", "-r", "--name-only", "main"}, work);
  EXPECT_EQ(temporaryFiles(published), std::vector<std::string>{}) << published;
}

}  // namespace
