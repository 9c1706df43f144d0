// The engine under a service manager: the notifications it sends to a datagram socket named in
// NOTIFY_SOCKET, the metrics file it writes (checked by Prometheus's promtool), --help and
// --version; the real wall-engine binary against the simulated node.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gmock/gmock.h>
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
using test_support::SimNodeProcess;
using test_support::TempSite;
using testing::HasSubstr;
using testing::StartsWith;

// Upper bound for each wait on the engine or the simulated node in this file. It is wide so that a
// slow or loaded machine does not fail a run whose awaited events do come.
constexpr auto generous = 180s;

// A datagram socket bound to a path, as the service manager listens on NOTIFY_SOCKET, read at once
// by a thread of its own as the service manager reads it: a sender blocks once a few datagrams
// wait unread.
class NotifySocket {
public:
  // The socket is bound before any engine is started, so the engine's first datagram already has a
  // listener. SOCK_CLOEXEC keeps the descriptor out of the engine process the test spawns. The
  // reader thread starts only after the bind.
  explicit NotifySocket(const fs::path& path) : path_(path), fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // At most sizeof sun_path - 1 bytes are copied into a zero-initialised address, so the path
    // stays NUL-terminated.
    path.string().copy(address.sun_path, sizeof address.sun_path - 1);
    // A failed bind marks the test failed but lets construction go on, so the reader thread still
    // starts and the destructor still joins it.
    EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // The thread captures this and uses fd_, mutex_ and received_. These outlive it because the
    // destructor joins it before any member is destroyed.
    reader_ = std::thread([this] {
      char buffer[4096];
      for (;;) {
        // Each recv returns one whole datagram, so each element of received_ is one notification
        // such as READY=1.
        const ssize_t count = ::recv(fd_, buffer, sizeof buffer, 0);
        if (count <= 0) return;  // shut down
        // Guards received_ against the copy that messages() makes on the test thread while
        // datagrams keep arriving.
        const std::lock_guard lock(mutex_);
        received_.emplace_back(buffer, static_cast<std::size_t>(count));
      }
    });
  }
  // Shutdown comes first to release the blocked recv, then join, then close. Closing while the
  // thread still sat in recv could let the descriptor number be reused under it.
  ~NotifySocket() {
    ::shutdown(fd_, SHUT_RDWR);
    reader_.join();
    ::close(fd_);
  }
  // Not copyable, because the thread holds this and a copy would close the same descriptor a
  // second time.
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  const fs::path& path() const { return path_; }

  /// Every datagram that came so far, in order.
  std::vector<std::string> messages() {
    // Returns a copy taken under the lock, so the caller can scan it without racing the reader.
    const std::lock_guard lock(mutex_);
    return received_;
  }

private:
  fs::path path_;
  int fd_;
  std::mutex mutex_;
  // Appended only by the reader thread and read only through messages(), both under mutex_.
  std::vector<std::string> received_;
  // Default-constructed, then assigned in the constructor body once the socket is bound.
  std::thread reader_;
};

// One engine run's surroundings: a simulated node started with the given arguments, a temporary
// site, and its scratch directory as the engine's working directory. work is initialised from
// site, so site must stay declared above it.
struct EngineRun {
  SimNodeProcess sim;
  TempSite site;
  fs::path work = site.scratch();

  explicit EngineRun(std::vector<std::string> simArguments) : sim(std::move(simArguments)) {
    // The progress file holds 990. The tests then count the lines of heights 991 to 1000 with
    // ledgerMessages(991, 1000, 6), against a node started at height 1000.
    test_support::writeTextFile(work / "lastMomentum.txt", "990");
  }
  // The extra pairs are appended after the base ones. WALL_JEKYLL set to /bin/true makes the build
  // step exit 0 without building, and a one-second sleep keeps the passes quick.
  test_support::EnvironmentSettings environment(test_support::EnvironmentSettings extra) const {
    test_support::EnvironmentSettings settings{{"WALL_NODE_URL", sim.url()},
                                               {"WALL_SITE_DIRECTORY", site.directoryText()},
                                               {"WALL_JEKYLL", "/bin/true"},
                                               {"WALL_SLEEP_SECONDS", "1"},
                                               {"TZ", "UTC"}};
    settings.insert(settings.end(), extra.begin(), extra.end());
    return settings;
  }
};

// Waits for three sleeps and for the first commit to reach the remote, so that at least one
// publishing pass and later idle passes have each sent their status.
TEST(ServiceManager, isToldReadyOnceThenTheStatusOfEveryPass) {
  EngineRun run({"--start-height", "1000"});
  NotifySocket socket(run.work / "notify");
  EngineProcess engine(run.environment({{"NOTIFY_SOCKET", socket.path().string()}}), run.work);
  // The third sleep line means at least three passes have ended.
  ASSERT_TRUE(engine.waitForOutput("[-] Sleeping 1 seconds...\n", generous, 3)) << engine.standardOutput();
  // Sleep lines alone do not show that a push reached the remote; the remote's log does.
  ASSERT_TRUE(engine_run::waitUntil([&] { return run.site.remoteLog().starts_with("Update for Momentum 1000\n"); },
                                    generous));
  // SIGTERM must end the engine with exit code 0. Messages are read only after it stopped, so no
  // datagram can be added later.
  ASSERT_EQ(engine.stop(SIGTERM), 0);
  const std::vector<std::string> messages = socket.messages();
  // Four at least: READY=1, the start status, and at least two pass or publish statuses.
  ASSERT_GE(messages.size(), 4u);
  EXPECT_EQ(messages[0], "READY=1");
  EXPECT_EQ(messages[1], "STATUS=started, first pass under way");
  // READY=1 is sent once, however many passes ran.
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "READY=1"), 1);
  // No watchdog was asked for: no pings.
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "WATCHDOG=1"), 0);
  const std::size_t lines = engine_run::ledgerMessages(991, 1000, 6).size();
  // Drops READY=1 and the start status; every remaining message must be a pass or publish status.
  std::vector<std::string> statuses(messages.begin() + 2, messages.end());
  // The first pass put the range's lines on the wall; later ones found nothing new. A status
  // follows every pass and every publishing step.
  static const std::regex shape(
      "STATUS=height 1000, behind by 0, [0-9]+ message lines? this pass; (nothing published yet|last publish "
      "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} UTC)");
  for (const std::string& status : statuses) EXPECT_TRUE(std::regex_match(status, shape)) << status;
  // The first pass wrote every line of the range and came before any publish.
  EXPECT_EQ(statuses.front(), "STATUS=height 1000, behind by 0, " + std::to_string(lines) +
                                  " message lines this pass; nothing published yet");
  // The last status comes after a publish has succeeded, so it carries a timestamp and reports no
  // new lines.
  EXPECT_THAT(statuses.back(), StartsWith("STATUS=height 1000, behind by 0, 0 message lines this pass; last publish "));
  EXPECT_GE(engine_run::occurrences(engine.standardOutput(), "[-] Sleeping 1 seconds...\n"), 3u);
}

TEST(ServiceManager, hearsTheWatchdogWhileAPassWaitsOnASlowNode) {
  // The node never answers a page: the pass waits until the request's time limit.
  EngineRun run({"--start-height", "1000", "--no-answer-on", "ledger.getDetailedMomentumsByHeight"});
  // WATCHDOG_USEC of 200000 asks for a ping within 0.2 s. WALL_REQUEST_TIMEOUT of 3 makes the
  // unanswered page request give up after 3 seconds, which stops the engine.
  NotifySocket socket(run.work / "notify");
  EngineProcess engine(run.environment({{"NOTIFY_SOCKET", socket.path().string()},
                                        {"WATCHDOG_USEC", "200000"},
                                        {"WALL_REQUEST_TIMEOUT", "3"}}),
                       run.work);
  // No signal is sent: the engine must stop by itself once the request time limit is reached.
  ASSERT_TRUE(engine.waitForExit(generous).has_value());
  EXPECT_THAT(engine.standardError(), HasSubstr("wall-engine: stopped: no answer to request"));
  const std::vector<std::string> messages = socket.messages();
  // Pings at 0.1 s over the 3 s wait would be about 30, so the floor of 10 below allows for lost
  // ones.
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0], "READY=1");
  // A ping every 0.1 s for the 3 s the pass waited; a loaded machine may lose some.
  EXPECT_GE(std::count(messages.begin(), messages.end(), "WATCHDOG=1"), 10);
}

// With the remote removed, every push fails. The file must then show the pass figures, a failing
// publish, and no time of a last successful publish.
TEST(Metrics, areWrittenInPrometheusTextFormatWithTheFiguresOfAPassWhosePublishFailed) {
  EngineRun run({"--start-height", "1000"});
  // The remote is gone: the push fails.
  fs::remove_all(run.site.remote());
  const fs::path metrics = run.work / "wall-engine.prom";
  EngineProcess engine(run.environment({{"WALL_METRICS_FILE", metrics.string()}}), run.work);
  // Waits for the first Git error, then for a second sleep, then for the file to show the failure.
  // The file may be rewritten after those log lines appear.
  ASSERT_TRUE(engine.waitForOutput("Git error: ", generous)) << engine.standardOutput();
  ASSERT_TRUE(engine.waitForOutput("[-] Sleeping 1 seconds...\n", generous, 2)) << engine.standardOutput();
  ASSERT_TRUE(engine_run::waitUntil(
      [&] { return fs::exists(metrics) && test_support::readFile(metrics).find("wall_engine_publish_failing 1") != std::string::npos; },
      generous));
  ASSERT_EQ(engine.stop(SIGTERM), 0);
  const std::string text = test_support::readFile(metrics);

  // With no file argument, promtool check metrics reads the exposition from standard input, passed
  // here as the text.
  const auto checked = test_support::runProgram({"promtool", "check", "metrics"}, run.work, text);
  EXPECT_EQ(checked.exitCode, 0) << checked.standardOutput << checked.standardError << text;

  // Keys each sample by its name with labels and splits at the last space. For example,
  // "wall_engine_height 1000" gives key wall_engine_height and value "1000". Blank lines and #
  // lines are skipped.
  std::map<std::string, std::string> samples;
  for (const std::string& line : test_support::linesOf(text)) {
    if (line.empty() || line.front() == '#') continue;
    samples[line.substr(0, line.rfind(' '))] = line.substr(line.rfind(' ') + 1);
  }
  const std::size_t lines = engine_run::ledgerMessages(991, 1000, 6).size();
  // The unreadable-refusal count is taken from the engine's own log, so the metric must agree with
  // the log whatever the node served.
  const std::size_t unreadable =
      engine_run::occurrences(engine.standardOutput(), "Exception was caught while trying to read data: ");
  EXPECT_EQ(samples["wall_engine_height"], "1000");
  EXPECT_EQ(samples["wall_engine_node_frontier"], "1000");
  EXPECT_EQ(samples["wall_engine_momentums_behind"], "0");
  EXPECT_EQ(samples["wall_engine_message_lines_written_total"], std::to_string(lines));
  EXPECT_EQ(samples["wall_engine_messages_refused_total{guard=\"unreadable\"}"], std::to_string(unreadable));
  EXPECT_EQ(samples["wall_engine_messages_refused_total{guard=\"taken_down\"}"], "0");
  EXPECT_EQ(samples["wall_engine_publish_failing"], "1");
  EXPECT_GE(std::stoi(samples["wall_engine_publish_failures_total"]), 1);
  // count rather than operator[], which would insert an empty entry; no publish succeeded, so the
  // timestamp sample must be absent.
  EXPECT_EQ(samples.count("wall_engine_last_publish_success_timestamp_seconds"), 0u);
  EXPECT_EQ(samples["wall_engine_node_reconnects_total"], "0");
  // At least two passes ended, since the second sleep line was awaited.
  EXPECT_GE(std::stoi(samples["wall_engine_passes_total"]), 2);
  EXPECT_GT(std::stod(samples["process_resident_memory_bytes"]), 0);
  EXPECT_GT(std::stod(samples["process_start_time_seconds"]), 1.6e9);
}

TEST(Metrics, alertRulesOfTheGuideAreValidPrometheusRules) {
  // The rules file is found from the cases directory, two levels up, then under docs. promtool
  // must accept it and report three rules.
  const fs::path rules = test_support::casesDir().parent_path().parent_path() / "docs" / "wall-engine-alerts.yml";
  const auto checked = test_support::runProgram({"promtool", "check", "rules", rules.string()}, rules.parent_path());
  EXPECT_EQ(checked.exitCode, 0) << checked.standardOutput << checked.standardError;
  EXPECT_THAT(checked.standardOutput, HasSubstr("SUCCESS: 3 rules found"));
}

TEST(WallEngine, printsItsHelpAndVersionWithoutStarting) {
  const test_support::TempDir dir;
  // No progress file, no node: the engine would stop at once if it started.
  const auto helped = test_support::runProgram({test_support::enginePath(), "--help"}, dir.path());
  EXPECT_EQ(helped.exitCode, 0);
  EXPECT_THAT(helped.standardOutput, StartsWith("usage: wall-engine\n"));
  EXPECT_EQ(helped.standardError, "");
  // "ignored" comes before --version, so the flag is honoured wherever it sits among the
  // arguments.
  const auto versioned = test_support::runProgram({test_support::enginePath(), "ignored", "--version"}, dir.path());
  EXPECT_EQ(versioned.exitCode, 0);
  // The whole output must be the name, three dot-separated numbers and a newline.
  EXPECT_TRUE(std::regex_match(versioned.standardOutput, std::regex("wall-engine [0-9]+\\.[0-9]+\\.[0-9]+\n")))
      << versioned.standardOutput;
}

}  // namespace
