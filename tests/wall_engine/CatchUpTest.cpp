// The real wall-engine binary catching up with a simulated node that drops the connection midway,
// restarted as a supervisor would: it resumes at its last checkpoint and loses no message.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <utility>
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
using engine_run::LedgerMessage;
using test_support::EngineProcess;

constexpr auto generous = 180s;

// The heights of the "Checkpoint: momentum H of F" lines, in order.
std::vector<std::int64_t> checkpointsOf(const std::string& output) {
  static const std::regex checkpoint("Checkpoint: momentum ([0-9]+) of ([0-9]+)\\n");
  std::vector<std::int64_t> heights;
  for (std::sregex_iterator it(output.begin(), output.end(), checkpoint), end; it != end; ++it)
    heights.push_back(std::stoll((*it)[1]));
  return heights;
}

// The start heights of the range queries in a request log, in order.
std::vector<std::int64_t> rangeStarts(const std::string& log) {
  static const std::regex range("ledger\\.getDetailedMomentumsByHeight \\[([0-9]+),([0-9]+)\\]\\n");
  std::vector<std::int64_t> starts;
  for (std::sregex_iterator it(log.begin(), log.end(), range), end; it != end; ++it)
    starts.push_back(std::stoll((*it)[1]));
  return starts;
}

TEST(CatchUp, resumesAtTheLastCheckpointAfterADroppedConnectionAndLosesNoMessage) {
  // 3,000 momentums in 15 pages of 200. Long message texts (8,000 characters) make the waiting
  // lines pass 4 MiB every few pages, so that checkpoints come without waiting 30 seconds.
  const std::vector<std::string> ledger{"--message-padding", "8000"};
  constexpr std::int64_t frontier = 3000;
  test_support::TempSite site;
  const fs::path work = site.scratch();
  const fs::path log = work / "requests.log";
  test_support::writeTextFile(work / "lastMomentum.txt", "0");
  std::vector<std::string> arguments{"--start-height", std::to_string(frontier), "--request-log", log.string(),
                                     "--drop-after", "12"};  // request 12 asks for the 11th page
  arguments.insert(arguments.end(), ledger.begin(), ledger.end());
  test_support::SimNodeProcess sim(arguments);
  const test_support::EnvironmentSettings environment{{"WALL_NODE_URL", sim.url()},
                                                      {"WALL_SITE_DIRECTORY", site.directoryText()},
                                                      {"WALL_JEKYLL", "/bin/true"},
                                                      {"WALL_SLEEP_SECONDS", "3600"},
                                                      {"TZ", "UTC"}};

  // The first run ends with the dropped connection, non-zero.
  std::vector<std::int64_t> firstCheckpoints;
  {
    EngineProcess engine(environment, work);
    const auto status = engine.waitForExit(generous);
    ASSERT_TRUE(status.has_value()) << engine.standardOutput().substr(0, 2000);
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(engine.standardError(), "wall-engine: stopped: The client closed with pending request "
                                      "\"ledger.getDetailedMomentumsByHeight\".\n");
    firstCheckpoints = checkpointsOf(engine.standardOutput());
  }
  ASSERT_FALSE(firstCheckpoints.empty());
  const std::int64_t resumeAfter = firstCheckpoints.back();
  EXPECT_EQ(test_support::readFile(work / "lastMomentum.txt"), std::to_string(resumeAfter));
  const std::vector<std::int64_t> firstStarts = rangeStarts(test_support::readFile(log));

  // Started again, it goes on after its last checkpoint and finishes the pass.
  std::vector<std::int64_t> secondCheckpoints;
  {
    EngineProcess engine(environment, work);
    ASSERT_TRUE(engine.waitForOutput("[-] Sleeping 3600 seconds...\n", generous)) << engine.standardError();
    ASSERT_TRUE(engine_run::waitUntil(
        [&] { return site.remoteLog() == "Update for Momentum 3000\nInitial site\n"; }, generous))
        << engine.standardError();
    ASSERT_EQ(engine.stop(SIGTERM), 0) << engine.standardError();
    EXPECT_TRUE(engine.standardOutput().starts_with(
        "Current Momentum height: 3000 || timestamp: 2023-01-01 08:20:00.000\nLast Momentum:" +
        std::to_string(resumeAfter) + " (behind by " + std::to_string(frontier - resumeAfter) + ")\n"));
    secondCheckpoints = checkpointsOf(engine.standardOutput());
  }
  EXPECT_EQ(test_support::readFile(work / "lastMomentum.txt"), "3000");
  const std::vector<std::int64_t> allStarts = rangeStarts(test_support::readFile(log));
  const std::vector<std::int64_t> secondStarts(allStarts.begin() + static_cast<std::ptrdiff_t>(firstStarts.size()),
                                               allStarts.end());
  ASSERT_FALSE(secondStarts.empty());
  EXPECT_EQ(secondStarts.front(), resumeAfter + 1);

  // Work lost to the fault: the range queries asked again are those of the first run after its
  // last checkpoint (the dropped one included), never more than the pages between checkpoints.
  const auto repeated = static_cast<std::size_t>(std::count_if(secondStarts.begin(), secondStarts.end(), [&](std::int64_t start) {
    return std::find(firstStarts.begin(), firstStarts.end(), start) != firstStarts.end();
  }));
  const auto afterCheckpoint = static_cast<std::size_t>(
      std::count_if(firstStarts.begin(), firstStarts.end(), [&](std::int64_t start) { return start > resumeAfter; }));
  EXPECT_EQ(repeated, afterCheckpoint);
  const std::int64_t checkpointSpacing = firstCheckpoints.front() / 200;  // pages up to the first checkpoint
  EXPECT_LE(static_cast<std::int64_t>(repeated), checkpointSpacing);
  RecordProperty("repeatedRangeQueries", static_cast<int>(repeated));

  // The wall holds every message once: the batches of the checkpoints and of the end of the second
  // pass, newest on top, each in ledger order.
  std::vector<std::int64_t> batchEnds = firstCheckpoints;
  batchEnds.insert(batchEnds.end(), secondCheckpoints.begin(), secondCheckpoints.end());
  batchEnds.push_back(frontier);
  const std::vector<LedgerMessage> messages = engine_run::ledgerMessages(1, frontier, 6, ledger);
  std::vector<std::string> expected;
  for (std::size_t k = batchEnds.size(); k-- > 0;) {
    const std::int64_t from = k == 0 ? 1 : batchEnds[k - 1] + 1;
    for (const LedgerMessage& message : messages)
      if (message.height >= from && message.height <= batchEnds[k]) expected.push_back(message.hash);
  }
  const std::vector<std::string> onWall = engine_run::explorerHashes(test_support::readFile(site.wallPage()));
  EXPECT_EQ(onWall.size(), messages.size());
  EXPECT_EQ(std::set<std::string>(onWall.begin(), onWall.end()).size(), messages.size());
  EXPECT_EQ(onWall, expected);
  EXPECT_EQ(site.remoteFile("wall.html"), test_support::readFile(site.wallPage()));
}

}  // namespace
