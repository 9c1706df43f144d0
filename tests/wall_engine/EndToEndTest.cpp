// The real wall-engine binary against the simulated node, with real git (a bare repository as the
// remote) and the real jekyll.
#include <linux/fs.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EngineRunSupport.hpp"
#include "support/ClosedPort.hpp"
#include "support/EngineProcess.hpp"
#include "support/FileFlags.hpp"
#include "support/SimNodeProcess.hpp"
#include "support/TempSite.hpp"
#include "support/TestCertificates.hpp"
#include "support/TestPaths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using engine_run::LedgerMessage;
using test_support::EngineProcess;
using test_support::SimNodeProcess;
using test_support::TempSite;

// Generous: the machine may be loaded, and jekyll alone takes seconds to start.
constexpr auto generous = 180s;

// One pass as its console lines tell it.
struct Pass {
  std::int64_t frontier = 0;
  std::string timestamp;
  std::int64_t stored = 0;
  std::int64_t gap = 0;
  std::size_t begin = 0;  // where its "Current Momentum height: " line starts in the output
};

std::vector<Pass> passesOf(const std::string& output) {
  static const std::regex current("Current Momentum height: (-?[0-9]+) \\|\\| timestamp: ([^\\n]*)\\n");
  static const std::regex last("Last Momentum:([^\\n]*) \\(behind by (-?[0-9]+)\\)\\n");
  std::vector<Pass> passes;
  for (std::sregex_iterator it(output.begin(), output.end(), current), end; it != end; ++it) {
    Pass pass;
    pass.frontier = std::stoll((*it)[1]);
    pass.timestamp = (*it)[2];
    pass.begin = static_cast<std::size_t>(it->position());
    std::smatch stored;
    const std::string rest = output.substr(pass.begin);
    if (std::regex_search(rest, stored, last)) {
      pass.stored = std::stoll(stored[1]);
      pass.gap = std::stoll(stored[2]);
    }
    passes.push_back(pass);
  }
  return passes;
}

// The position of `needle` in `text` at or after `from`; fails the test when it is missing.
std::size_t positionOf(const std::string& text, const std::string& needle, std::size_t from) {
  const std::size_t at = text.find(needle, from);
  EXPECT_NE(at, std::string::npos) << "missing \"" << needle << "\" after offset " << from;
  return at == std::string::npos ? text.size() : at;
}

TEST(EndToEnd, publishesEveryMessageOfTwoPassesInLedgerOrderNewestBatchOnTop) {
  constexpr int maxBlocks = 20;
  SimNodeProcess sim({"--start-height", "1000", "--interval", "1", "--max-blocks", std::to_string(maxBlocks)});
  TempSite site;
  const fs::path work = site.scratch();
  test_support::writeTextFile(work / "lastMomentum.txt", "980");

  EngineProcess engine({{"WALL_NODE_URL", sim.url()},
                        {"WALL_SITE_DIRECTORY", site.directoryText()},
                        {"WALL_SLEEP_SECONDS", "2"},
                        {"TZ", "UTC"}},
                       work);
  // Two publishing steps: a pass whose momentums hold no message publishes nothing.
  ASSERT_TRUE(engine.waitForOutput("$ git push\n", generous, 2)) << engine.standardOutput() << engine.standardError();
  static const std::regex commitEcho("\\$ git commit -m \"Update for Momentum ([0-9]+)\"\\n");
  std::vector<std::int64_t> commits;
  {
    const std::string text = engine.standardOutput();
    for (std::sregex_iterator it(text.begin(), text.end(), commitEcho), end; it != end; ++it)
      commits.push_back(std::stoll((*it)[1]));
  }
  ASSERT_EQ(commits.size(), 2u);
  ASSERT_TRUE(engine_run::waitUntil(
      [&] { return site.remoteLog().starts_with("Update for Momentum " + std::to_string(commits[1]) + "\n"); },
      generous))
      << engine.standardOutput() << engine.standardError();
  ASSERT_EQ(engine.stop(SIGTERM), 0) << engine.standardError();

  const std::string output = engine.standardOutput();
  const std::vector<Pass> passes = passesOf(output);
  const std::size_t completed = engine_run::occurrences(output, "[-] Sleeping 2 seconds...\n");
  ASSERT_GE(completed, 2u) << output;

  // The first pass starts after the height in the progress file; each later one after the frontier
  // of the pass before.
  EXPECT_EQ(passes[0].stored, 980);
  EXPECT_GE(passes[0].frontier, 1000);
  for (std::size_t k = 0; k < completed; ++k) {
    SCOPED_TRACE("pass " + std::to_string(k + 1));
    if (k > 0) {
      EXPECT_EQ(passes[k].stored, passes[k - 1].frontier);
    }
    EXPECT_EQ(passes[k].gap, passes[k].frontier - passes[k].stored);
    EXPECT_EQ(passes[k].timestamp, engine_run::utcText(1672531200 + 10 * passes[k].frontier) + ".000");
  }
  EXPECT_EQ(output.rfind("Current Momentum height: ", 0), 0u) << "the first line is the frontier line";
  EXPECT_NE(output.find("Last Momentum:980 (behind by " + std::to_string(passes[0].frontier - 980) + ")\n"),
            std::string::npos);

  // The batch of every completed pass; the passes with messages are the ones that published.
  std::vector<std::vector<LedgerMessage>> batches;
  std::vector<std::int64_t> publishing;
  for (std::size_t k = 0; k < completed; ++k) {
    batches.push_back(engine_run::ledgerMessages(passes[k].stored + 1, passes[k].frontier, maxBlocks));
    if (!batches.back().empty()) publishing.push_back(passes[k].frontier);
  }
  ASSERT_GE(publishing.size(), 2u);
  EXPECT_EQ(std::vector<std::int64_t>(publishing.begin(), publishing.begin() + 2), commits);

  // The wall: newest batch on top, each batch in ledger order.
  std::vector<std::string> expectedHashes;
  for (auto batch = batches.rbegin(); batch != batches.rend(); ++batch)
    for (const LedgerMessage& message : *batch) expectedHashes.push_back(message.hash);
  const std::string wall = test_support::readFile(site.wallPage());
  EXPECT_EQ(engine_run::explorerHashes(wall), expectedHashes);
  for (const auto& batch : batches) {
    for (const LedgerMessage& message : batch) {
      const std::string lineStart = "\t\t\t\t<a href=\"" + std::string(engine_run::explorerPrefix) + message.hash +
                                    "\"><span style=\"color:grey;\">" + engine_run::utcText(message.time) +
                                    " UTC:</span> ";
      EXPECT_NE(wall.find(lineStart), std::string::npos) << lineStart;
    }
  }
  EXPECT_EQ(wall.rfind("---\ntitle: The Wall\n---\n<h1>{{ page.title }}</h1>\n<div class=\"excerpt\">\n", 0), 0u)
      << wall;
  EXPECT_EQ(engine_run::occurrences(wall, "<div class=\"excerpt\">"), 1u);

  // Every message line of a pass is printed between its "Last Momentum:" line and its sleep notice.
  for (std::size_t k = 0; k < completed; ++k) {
    SCOPED_TRACE("pass " + std::to_string(k + 1));
    const std::size_t sleep = positionOf(output, "[-] Sleeping 2 seconds...\n", passes[k].begin);
    const std::string section = output.substr(passes[k].begin, sleep - passes[k].begin);
    std::vector<std::string> hashes;
    for (const LedgerMessage& message : batches[k]) hashes.push_back(message.hash);
    EXPECT_EQ(engine_run::explorerHashes(section), hashes);
  }

  // The first two publishing steps: each echo comes before the command's own output.
  std::size_t from = 0;
  for (const std::int64_t frontier : commits) {
    SCOPED_TRACE("publishing step for momentum " + std::to_string(frontier));
    const std::string height = std::to_string(frontier);
    const std::size_t cd = positionOf(output, "$ cd " + site.directoryText() + "\n", from);
    const std::size_t build = positionOf(output, "$ jekyll build\n", cd);
    const std::size_t buildOutput = positionOf(output, "Configuration file: ", build);
    const std::size_t add = positionOf(output, "$ git add .\n", buildOutput);
    const std::size_t commit = positionOf(output, "$ git commit -m \"Update for Momentum " + height + "\"\n", add);
    const std::size_t commitOutput = positionOf(output, "] Update for Momentum " + height + "\n", commit);
    from = positionOf(output, "$ git push\n", commitOutput);
  }
  EXPECT_EQ(output.find("Jekyll Build error: "), std::string::npos);
  EXPECT_EQ(output.find("Git error: "), std::string::npos);

  // The remote holds one commit per publishing pass, newest first, and the wall page of the
  // second holds the messages of both.
  const std::string log = site.remoteLog();
  const std::string oldest = "Update for Momentum " + std::to_string(commits[1]) + "\nUpdate for Momentum " +
                             std::to_string(commits[0]) + "\nInitial site\n";
  EXPECT_TRUE(log.ends_with(oldest)) << log;
  const std::vector<std::string> pushedHashes = engine_run::explorerHashes(site.remoteFile("wall.html"));
  for (std::size_t k = 0; k < completed; ++k) {
    if (passes[k].frontier > commits[1]) continue;
    for (const LedgerMessage& message : batches[k]) {
      EXPECT_NE(std::find(pushedHashes.begin(), pushedHashes.end(), message.hash), pushedHashes.end()) << message.hash;
    }
  }

  // The site was built.
  const std::string built = test_support::readFile(site.directory() / "_site" / "wall.html");
  EXPECT_NE(built.find("<h1>The Wall</h1>"), std::string::npos) << built;
  EXPECT_NE(built.find(batches[0].front().hash), std::string::npos);
}

TEST(EndToEnd, echoesTerminalControlsOfAMessageAsEscapesAndKeepsThemOnThePage) {
  // The simulated ledger's message with a colour, a bell, an OSC 52 clipboard write and a lone
  // byte 0x9B (read as U+009B) in its data.
  LedgerMessage hostile;
  for (const LedgerMessage& message : engine_run::ledgerMessages(1, 400, 6)) {
    if (message.text.find("\x1b]52;") != std::string::npos) {
      hostile = message;
      break;
    }
  }
  ASSERT_GT(hostile.height, 0) << "no message with terminal controls in heights 1 to 400";
  const std::string id = hostile.text.substr(0, hostile.text.find(' ', 4));

  SimNodeProcess sim({"--start-height", std::to_string(hostile.height)});
  TempSite site;
  test_support::writeTextFile(site.scratch() / "lastMomentum.txt", std::to_string(hostile.height - 1));
  EngineProcess engine({{"WALL_NODE_URL", sim.url()},
                        {"WALL_SITE_DIRECTORY", site.directoryText()},
                        {"WALL_SLEEP_SECONDS", "600"},
                        // The build plays no part here: a program that succeeds stands in for jekyll.
                        {"WALL_JEKYLL", "/bin/true"}},
                       site.scratch());
  ASSERT_TRUE(engine.waitForOutput("$ git push\n", generous)) << engine.standardOutput() << engine.standardError();
  ASSERT_TRUE(engine_run::waitUntil(
      [&] { return site.remoteLog().starts_with("Update for Momentum " + std::to_string(hostile.height) + "\n"); },
      generous))
      << engine.standardOutput() << engine.standardError();
  ASSERT_EQ(engine.stop(SIGTERM), 0) << engine.standardError();

  const std::string output = engine.standardOutput();
  EXPECT_NE(output.find(" UTC:</span> " + id +
                        " \\x1b[31mred\\x1b[0m bell\\x07 \\x1b]52;c;aGk=\\x07 csi \\u009b2J</a><br>\n\n"),
            std::string::npos)
      << output;
  for (const std::string raw : {"\x1b", "\x07", "\xc2\x9b"}) EXPECT_EQ(output.find(raw), std::string::npos);
  EXPECT_NE(test_support::readFile(site.wallPage())
                .find(" UTC:</span> " + id + " \x1b[31mred\x1b[0m bell\x07 \x1b]52;c;aGk=\x07 csi \xc2\x9b" "2J</a><br>\n"),
            std::string::npos);
}

TEST(EndToEnd, endsWithTheNoConnectionErrorWhenTheNodeIsUnreachable) {
  TempSite site;
  test_support::writeTextFile(site.scratch() / "lastMomentum.txt", "980");
  const test_support::ClosedPort closed;
  const std::string url = closed.url();
  EngineProcess engine({{"WALL_NODE_URL", url}, {"WALL_SITE_DIRECTORY", site.directoryText()}}, site.scratch());
  const auto status = engine.waitForExit(generous);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  EXPECT_EQ(engine.standardError(),
            "wall-engine: stopped: NodeClient: No connection to the Zenon full node at " + url + "\n");
  EXPECT_EQ(engine.standardOutput(), "");
  EXPECT_EQ(test_support::readFile(site.scratch() / "lastMomentum.txt"), "980");
}

TEST(EndToEnd, endsAfterTheFrontierLineWhenTheProgressFileIsMissing) {
  SimNodeProcess sim({"--start-height", "1000"});
  TempSite site;
  EngineProcess engine({{"WALL_NODE_URL", sim.url()}, {"WALL_SITE_DIRECTORY", site.directoryText()}, {"TZ", "UTC"}},
                       site.scratch());
  const auto status = engine.waitForExit(generous);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  EXPECT_EQ(engine.standardOutput(), "Current Momentum height: 1000 || timestamp: 2023-01-01 02:46:40.000\n");
  EXPECT_EQ(engine.standardError(), "wall-engine: stopped: cannot read progress file " +
                                        (fs::canonical(site.scratch()) / "." / "lastMomentum.txt").string() +
                                        ": No such file or directory\n");
  EXPECT_FALSE(fs::exists(site.scratch() / "lastMomentum.txt"));
  EXPECT_EQ(site.remoteLog(), "Initial site\n");
}

// A progress file that cannot be replaced would let every pass put lines on the wall that its
// record then fails to follow: the engine does not start, before it asks the node anything.
TEST(EndToEnd, refusesToStartWithStatusTwoWhenItCannotReplaceTheProgressFile) {
  TempSite site;
  const fs::path work = site.scratch();
  const fs::path log = work / "requests.log";
  SimNodeProcess sim({"--start-height", "1000", "--request-log", log.string()});
  test_support::writeTextFile(work / "lastMomentum.txt", "980\n");
  const std::string page = test_support::readFile(site.wallPage());
  test_support::FileFlags immutable(work / "lastMomentum.txt", FS_IMMUTABLE_FL);
  if (!immutable.held()) GTEST_SKIP() << immutable.failure();
  EngineProcess engine({{"WALL_NODE_URL", sim.url()}, {"WALL_SITE_DIRECTORY", site.directoryText()}}, work);
  const auto status = engine.waitForExit(generous);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 2);
  EXPECT_EQ(engine.standardError(),
            "wall-engine: cannot record heights in the progress file: cannot replace the immutable file " +
                (fs::canonical(work) / "." / "lastMomentum.txt").string() + ": Operation not permitted\n");
  EXPECT_EQ(engine.standardOutput(), "");
  EXPECT_EQ(fs::exists(log) ? test_support::readFile(log) : "", "");
  immutable.clear();
  EXPECT_EQ(test_support::readFile(work / "lastMomentum.txt"), "980\n");
  EXPECT_EQ(test_support::readFile(site.wallPage()), page);
  EXPECT_EQ(site.remoteLog(), "Initial site\n");
}

// Every malformed value and its text are the settings' own tests; here, what the program does
// with one: status 2, the text on standard error, nothing touched.
TEST(EndToEnd, refusesMalformedSettingsWithStatusTwo) {
  test_support::TempDir work;
  test_support::writeTextFile(work.path() / "lastMomentum.txt", "980");
  EngineProcess engine({{"WALL_NODE_URL", "http://127.0.0.1:35998"}}, work.path());
  const auto status = engine.waitForExit(generous);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 2);
  EXPECT_EQ(engine.standardError(),
            "wall-engine: invalid WALL_NODE_URL \"http://127.0.0.1:35998\": expected a ws or wss URL such as "
            "ws://127.0.0.1:35998 or wss://node.example\n");
  EXPECT_EQ(engine.standardOutput(), "");
  EXPECT_EQ(test_support::readFile(work.path() / "lastMomentum.txt"), "980");
  EXPECT_EQ(test_support::linesOf(test_support::runChecked({"ls", "-A"}, work.path())),
            std::vector<std::string>{"lastMomentum.txt"});
}

TEST(EndToEnd, endsWhenTheNodeLeavesARequestUnansweredPastTheTimeLimit) {
  // The node answers pings, so the connection counts as alive; only the range query gets no answer.
  SimNodeProcess sim({"--start-height", "1000", "--no-answer-on", "ledger.getDetailedMomentumsByHeight"});
  TempSite site;
  test_support::writeTextFile(site.scratch() / "lastMomentum.txt", "990");
  EngineProcess engine({{"WALL_NODE_URL", sim.url()},
                        {"WALL_SITE_DIRECTORY", site.directoryText()},
                        {"WALL_REQUEST_TIMEOUT", "1"},
                        {"TZ", "UTC"}},
                       site.scratch());
  const auto status = engine.waitForExit(generous);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  EXPECT_EQ(engine.standardOutput(),
            "Current Momentum height: 1000 || timestamp: 2023-01-01 02:46:40.000\n"
            "Last Momentum:990 (behind by 10)\n");
  EXPECT_EQ(engine.standardError(),
            "wall-engine: stopped: no answer to request \"ledger.getDetailedMomentumsByHeight\" within 1 seconds\n");
  EXPECT_EQ(test_support::readFile(site.scratch() / "lastMomentum.txt"), "990");
}

// The process ids a script wrote into `file`, separated by blanks.
std::vector<std::int64_t> recordedProcesses(const fs::path& file) {
  std::vector<std::int64_t> pids;
  std::istringstream in(test_support::readFile(file));
  for (std::int64_t pid = 0; in >> pid;) pids.push_back(pid);
  return pids;
}

TEST(EndToEnd, endsHungPublishingCommandsWithTheirWholeProcessGroupAndGoesOn) {
  constexpr int maxBlocks = 20;
  SimNodeProcess sim({"--start-height", "1000", "--interval", "1", "--max-blocks", std::to_string(maxBlocks)});
  TempSite site;
  const fs::path work = site.scratch();
  test_support::writeTextFile(work / "lastMomentum.txt", "980");
  // The first build and the first push hang, each in a shell that waits for a child of its own.
  // The files list the processes that must not outlive the time limit.
  const auto hangOnce = [&](const std::string& name) {
    const std::string marker = (work / name).string();
    return "if [ ! -e " + marker + " ]; then\n  sleep 300 &\n  echo $$ $! > " + marker + "\n  wait\nfi\nexit 0\n";
  };
  const fs::path jekyll = work / "jekyll";
  test_support::writeTextFile(jekyll, "#!/bin/sh\n" + hangOnce("hung-build"));
  fs::permissions(jekyll, fs::perms::owner_all);
  const fs::path hook = site.remote() / "hooks" / "pre-receive";
  test_support::writeTextFile(hook, "#!/bin/sh\ncat > /dev/null\n" + hangOnce("hung-push"));
  fs::permissions(hook, fs::perms::owner_all);

  EngineProcess engine({{"WALL_NODE_URL", sim.url()},
                        {"WALL_SITE_DIRECTORY", site.directoryText()},
                        {"WALL_JEKYLL", jekyll.string()},
                        {"WALL_PUBLISH_TIMEOUT", "2"},
                        {"WALL_SLEEP_SECONDS", "1"},
                        {"TZ", "UTC"}},
                       work);
  const std::string buildError = "Jekyll Build error: ScriptRunnerError(" + jekyll.string() +
                                 " build, time limit of 2 seconds exceeded, workingDirectory: " +
                                 site.directoryText() + ")\n";
  const std::string pushError = "Git error: ScriptRunnerError(git push, time limit of 2 seconds exceeded, "
                                "workingDirectory: " +
                                site.directoryText() + ")\n";
  ASSERT_TRUE(engine.waitForOutput(pushError, generous)) << engine.standardOutput() << engine.standardError();
  const std::string output = engine.standardOutput();
  const std::size_t build = positionOf(output, "$ " + jekyll.string() + " build\n", 0);
  const std::size_t buildKilled = positionOf(output, buildError, build);
  const std::size_t commit = positionOf(output, "$ git commit -m \"Update for Momentum ", buildKilled);
  const std::size_t push = positionOf(output, "$ git push\n", commit);
  positionOf(output, pushError, push);

  // No process of either command is left.
  for (const char* name : {"hung-build", "hung-push"}) {
    SCOPED_TRACE(name);
    const std::vector<std::int64_t> processes = recordedProcesses(work / name);
    ASSERT_EQ(processes.size(), 2u);
    for (const std::int64_t pid : processes)
      EXPECT_TRUE(engine_run::waitUntil([pid] { return !engine_run::processRuns(pid); }, generous))
          << "process " << pid << " still runs";
  }

  // The engine goes on: the first step's commit is pushed by a later step, after a later pass
  // has put its lines on the wall.
  static const std::regex commitEcho("\\$ git commit -m \"Update for Momentum ([0-9]+)\"\\n");
  std::smatch first;
  ASSERT_TRUE(std::regex_search(output, first, commitEcho));
  const std::string firstCommit = "Update for Momentum " + first[1].str() + "\nInitial site\n";
  ASSERT_TRUE(engine_run::waitUntil(
      [&] {
        const std::string log = site.remoteLog();
        return log.ends_with(firstCommit) && log.size() > firstCommit.size();
      },
      generous))
      << engine.standardOutput() << engine.standardError();
  ASSERT_EQ(engine.stop(SIGTERM), 0) << engine.standardError();
  const std::vector<Pass> passes = passesOf(engine.standardOutput());
  ASSERT_GE(passes.size(), 2u);
  const std::vector<std::string> pushed = engine_run::explorerHashes(site.remoteFile("wall.html"));
  const std::vector<LedgerMessage> secondBatch =
      engine_run::ledgerMessages(passes[1].stored + 1, passes[1].frontier, maxBlocks);
  for (const LedgerMessage& message : secondBatch)
    EXPECT_NE(std::find(pushed.begin(), pushed.end(), message.hash), pushed.end()) << message.hash;
  // git push reports its work on standard error; the engine itself reports nothing there.
  EXPECT_EQ(engine.standardError().find("wall-engine:"), std::string::npos) << engine.standardError();
}

// The node over TLS ("wss"), its certificate issued by a private CA that WALL_NODE_CA_FILE names.
TEST(EndToEnd, publishesOverASecureConnectionToANodeOfAPrivateCa) {
  constexpr int maxBlocks = 20;
  test_support::TestCertificateAuthority ca;
  const test_support::ServerCertificate certificate = ca.issue({"DNS:localhost"});
  SimNodeProcess sim({"--start-height", "1000", "--max-blocks", std::to_string(maxBlocks), "--tls",
                      certificate.certificateFile, certificate.privateKeyFile});
  const std::vector<LedgerMessage> messages = engine_run::ledgerMessages(981, 1000, maxBlocks);
  ASSERT_FALSE(messages.empty());
  TempSite site;
  const fs::path work = site.scratch();
  test_support::writeTextFile(work / "lastMomentum.txt", "980");

  EngineProcess engine({{"WALL_NODE_URL", sim.url("localhost")},
                        {"WALL_NODE_CA_FILE", ca.certificateFile()},
                        {"WALL_SITE_DIRECTORY", site.directoryText()},
                        {"WALL_SLEEP_SECONDS", "3600"},
                        // The build plays no part here: the built page is checked over a plain connection.
                        {"WALL_JEKYLL", "/bin/true"},
                        {"TZ", "UTC"}},
                       work);
  ASSERT_TRUE(engine.waitForOutput("[-] Sleeping 3600 seconds...\n", generous))
      << engine.standardOutput() << engine.standardError();
  ASSERT_TRUE(engine_run::waitUntil([&] { return site.remoteLog() == "Update for Momentum 1000\nInitial site\n"; },
                                    generous))
      << engine.standardOutput() << engine.standardError();
  ASSERT_EQ(engine.stop(SIGTERM), 0) << engine.standardError();

  const std::string output = engine.standardOutput();
  EXPECT_EQ(output.rfind("Current Momentum height: 1000 || timestamp: 2023-01-01 02:46:40.000\n"
                         "Last Momentum:980 (behind by 20)\n",
                         0),
            0u)
      << output;
  std::vector<std::string> hashes;
  for (const LedgerMessage& message : messages) hashes.push_back(message.hash);
  EXPECT_EQ(engine_run::explorerHashes(test_support::readFile(site.wallPage())), hashes);
  EXPECT_EQ(engine_run::explorerHashes(site.remoteFile("wall.html")), hashes);
  EXPECT_EQ(test_support::readFile(work / "lastMomentum.txt"), "1000");
  // git push reports on standard error; the engine itself reports no error.
  EXPECT_EQ(engine.standardError().find("wall-engine:"), std::string::npos) << engine.standardError();
}

TEST(EndToEnd, stopsWithTheReasonWhenTheNodeCertificateDoesNotVerify) {
  test_support::TestCertificateAuthority ca;
  const test_support::ServerCertificate certificate = ca.issue({"DNS:localhost"});
  SimNodeProcess sim({"--start-height", "1000", "--tls", certificate.certificateFile, certificate.privateKeyFile});
  TempSite site;
  test_support::writeTextFile(site.scratch() / "lastMomentum.txt", "980");
  // No WALL_NODE_CA_FILE: the system's trust store does not know the private CA.
  EngineProcess engine({{"WALL_NODE_URL", sim.url("localhost")}, {"WALL_SITE_DIRECTORY", site.directoryText()}},
                       site.scratch());
  const auto status = engine.waitForExit(generous);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  EXPECT_EQ(engine.standardError(), "wall-engine: stopped: TLS handshake with " + sim.url("localhost") +
                                        " failed: the node's certificate has an unknown issuer (unable to get "
                                        "local issuer certificate)\n");
  EXPECT_EQ(engine.standardOutput(), "");
  EXPECT_EQ(test_support::readFile(site.scratch() / "lastMomentum.txt"), "980");
  EXPECT_EQ(site.remoteLog(), "Initial site\n");
}

}  // namespace
