#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "node/Errors.hpp"
#include "node/NodeClient.hpp"
#include "support/SimNodeProcess.hpp"
#include "support/TempSite.hpp"
#include "support/TestPaths.hpp"
#include "wall_engine/Errors.hpp"
#include "wall_engine/cycle/PollCycle.hpp"
#include "wall_engine/Settings.hpp"
#include "wall_engine/site/SitePublisher.hpp"

namespace {

namespace fs = std::filesystem;
namespace net = boost::asio;

using test_support::SimNodeProcess;

// Sets the time zone of the process (TZ) for its lifetime.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~TimeZone() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> saved_;
};

TEST(LocalTimeText, showsTheInstantInTheLocalTimeZone) {
  struct Case {
    const char* zone;
    std::int64_t seconds;
    const char* text;
  };
  const Case cases[] = {
      {"UTC", 0, "1970-01-01 00:00:00.000"},
      {"UTC", -1, "1969-12-31 23:59:59.000"},
      {"UTC", 1672541200, "2023-01-01 02:46:40.000"},
      {"IST-5:30", 0, "1970-01-01 05:30:00.000"},
      {"EST5EDT,M3.2.0,M11.1.0", 1672574400, "2023-01-01 07:00:00.000"},
      {"EST5EDT,M3.2.0,M11.1.0", 1688212800, "2023-07-01 08:00:00.000"},
      {"UTC", -62135596800, "0001-01-01 00:00:00.000"},
      {"UTC", -62167219201, "-0001-12-31 23:59:59.000"},
      {"UTC", 253402300799, "9999-12-31 23:59:59.000"},
      {"UTC", 253402300800, "10000-01-01 00:00:00.000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.seconds));
    TimeZone zone(c.zone);
    EXPECT_EQ(wall_engine::localTimeText(c.seconds), c.text);
  }
}

TEST(LocalTimeText, refusesAnInstantBeyondTheCalendar) {
  TimeZone zone("UTC");
  EXPECT_THAT([] { wall_engine::localTimeText(INT64_MAX); },
              testing::ThrowsMessage<wall_engine::PollCycleError>(
                  testing::StrEq("cannot show the time stamp 9223372036854775807 as local time")));
}

// What one run of the cycle left behind.
struct CycleRun {
  std::string output;
  std::string error;  // the type and text of the error that ended the cycle, or empty
};

std::string describe(std::exception_ptr error) {
  if (!error) return "";
  try {
    std::rethrow_exception(error);
  } catch (const wall_engine::ProgressFileError& e) {
    return std::string("ProgressFileError: ") + e.what();
  } catch (const wall_engine::PollCycleError& e) {
    return std::string("PollCycleError: ") + e.what();
  } catch (const wall_engine::WallUpdateError& e) {
    return std::string("WallUpdateError: ") + e.what();
  } catch (const node::RpcError& e) {
    return std::string("RpcError: ") + e.what();
  } catch (const std::exception& e) {
    return std::string("other error: ") + e.what();
  }
}

net::awaitable<void> connectAndCycle(node::NodeClient& client, std::string url,
                                     const wall_engine::EngineSettings& settings, wall_engine::SitePublisher& publisher,
                                     std::int64_t passes) {
  struct Closer {
    node::NodeClient& client;
    ~Closer() { client.close(); }
  } closer{client};
  if (!co_await client.connect(url, false)) throw std::runtime_error("cannot connect to " + url);
  std::exception_ptr error;
  try {
    const wall_engine::PollOptions options{passes};
    co_await wall_engine::handleCli(client, settings, publisher, options);
  } catch (...) {
    error = std::current_exception();
  }
  co_await publisher.waitIdle();
  if (error) std::rethrow_exception(error);
}

// Runs `passes` passes of the cycle against the node at `url`, capturing the console.
CycleRun runCycle(const std::string& url, const wall_engine::EngineSettings& settings, std::int64_t passes) {
  net::io_context ioc{1};
  node::NodeClient client(ioc.get_executor());
  wall_engine::SitePublisher publisher(ioc.get_executor(), settings);
  std::exception_ptr failure;
  test_support::CapturedOutput capture;
  net::co_spawn(ioc, connectAndCycle(client, url, settings, publisher, passes),
                [&failure](std::exception_ptr e) { failure = e; });
  ioc.run();
  CycleRun run;
  run.output = capture.finish().standardOutput;
  run.error = describe(failure);
  return run;
}

std::string lines(const std::vector<std::string>& all) {
  std::string text;
  for (const std::string& line : all) text += line + "\n";
  return text;
}

// Each test runs in a folder of its own as the current directory (where the progress file
// lies), in the time zone UTC.
class PollCycle : public testing::Test {
 protected:
  PollCycle() : zone_("UTC") {
    saved_ = fs::current_path();
    fs::current_path(folder_.path());
    cwd_ = fs::current_path().string();
    log_ = (folder_.path() / "requests.log").string();
  }
  ~PollCycle() override { fs::current_path(saved_); }

  std::string progressPath() const { return cwd_ + "/./lastMomentum.txt"; }
  void writeProgress(std::string_view text) const { test_support::writeTextFile(progressPath(), text); }
  std::string progress() const { return test_support::readFile(progressPath()); }
  std::string requests() const { return fs::exists(log_) ? test_support::readFile(log_) : ""; }

  TimeZone zone_;
  test_support::TempDir folder_;
  fs::path saved_;
  std::string cwd_;
  std::string log_;
};

TEST_F(PollCycle, fetchesTheGapInOneQueryOrInPagesWithARemainder) {
  struct Case {
    const char* name;
    const char* frontier;
    std::string stored;
    std::vector<std::string> requests;
    std::string output;
    std::string progress;
  };
  const std::string frontier1000 = "Current Momentum height: 1000 || timestamp: 2023-01-01 02:46:40.000\n";
  const std::string frontierRequest = "ledger.getFrontierMomentum []";
  const std::string sleeping = "[-] Sleeping 120 seconds...\n";
  const Case cases[] = {
      {"gap 0",
       "1000",
       "1000",
       {frontierRequest, "ledger.getDetailedMomentumsByHeight [1001,0]"},
       frontier1000 + "Last Momentum:1000 (behind by 0)\n" + sleeping,
       "1000"},
      {"gap 200",
       "1000",
       "800",
       {frontierRequest, "ledger.getDetailedMomentumsByHeight [801,200]"},
       frontier1000 + "Last Momentum:800 (behind by 200)\n" + sleeping,
       "1000"},
      {"gap 201",
       "1000",
       "799",
       {frontierRequest, "ledger.getDetailedMomentumsByHeight [800,200]",
        "ledger.getDetailedMomentumsByHeight [1000,1]"},
       frontier1000 + "Last Momentum:799 (behind by 201)\n" + sleeping,
       "1000"},
      {"gap 400",
       "1000",
       "600",
       {frontierRequest, "ledger.getDetailedMomentumsByHeight [601,200]",
        "ledger.getDetailedMomentumsByHeight [801,200]", "ledger.getDetailedMomentumsByHeight [1001,0]"},
       frontier1000 + "Last Momentum:600 (behind by 400)\n" + sleeping,
       "1000"},
      {"negative gap",
       "1000",
       "1005",
       {frontierRequest, "ledger.getDetailedMomentumsByHeight [1006,-5]"},
       frontier1000 + "Last Momentum:1005 (behind by -5)\n" + sleeping,
       "1000"},
      {"catch-up with a remainder",
       "1234",
       "0",
       {frontierRequest, "ledger.getDetailedMomentumsByHeight [1,200]", "ledger.getDetailedMomentumsByHeight [201,200]",
        "ledger.getDetailedMomentumsByHeight [401,200]", "ledger.getDetailedMomentumsByHeight [601,200]",
        "ledger.getDetailedMomentumsByHeight [801,200]", "ledger.getDetailedMomentumsByHeight [1001,200]",
        "ledger.getDetailedMomentumsByHeight [1201,34]"},
       "Current Momentum height: 1234 || timestamp: 2023-01-01 03:25:40.000\nLast Momentum:0 (behind by 1234)\n" +
           sleeping,
       "1234"},
      {"line feed after the digits",
       "1000",
       "995\n",
       {frontierRequest, "ledger.getDetailedMomentumsByHeight [996,5]"},
       frontier1000 + "Last Momentum:995\n (behind by 5)\n" + sleeping,
       "1000"},
      {"plus sign and blanks",
       "1000",
       "  +17  ",
       {frontierRequest, "ledger.getDetailedMomentumsByHeight [18,200]",
        "ledger.getDetailedMomentumsByHeight [218,200]", "ledger.getDetailedMomentumsByHeight [418,200]",
        "ledger.getDetailedMomentumsByHeight [618,200]", "ledger.getDetailedMomentumsByHeight [818,183]"},
       frontier1000 + "Last Momentum:  +17   (behind by 983)\n" + sleeping,
       "1000"},
      {"hexadecimal",
       "1000",
       "0x10",
       {frontierRequest, "ledger.getDetailedMomentumsByHeight [17,200]",
        "ledger.getDetailedMomentumsByHeight [217,200]", "ledger.getDetailedMomentumsByHeight [417,200]",
        "ledger.getDetailedMomentumsByHeight [617,200]", "ledger.getDetailedMomentumsByHeight [817,184]"},
       frontier1000 + "Last Momentum:0x10 (behind by 984)\n" + sleeping,
       "1000"},
  };
  wall_engine::EngineSettings settings;
  settings.siteDirectory = cwd_ + "/no-site/";  // no messages: the site is never touched
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log_);
    writeProgress(c.stored);
    SimNodeProcess sim({"--start-height", c.frontier, "--max-blocks", "0", "--request-log", log_});
    const CycleRun run = runCycle(sim.url(), settings, 1);
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(requests(), lines(c.requests));
    EXPECT_EQ(progress(), c.progress);
  }
}

TEST_F(PollCycle, nextPassStartsAfterTheRecordedHeight) {
  wall_engine::EngineSettings settings;
  settings.siteDirectory = cwd_ + "/no-site/";
  settings.sleepSeconds = 0;
  writeProgress("990");
  SimNodeProcess sim({"--start-height", "1000", "--max-blocks", "0", "--request-log", log_});
  const CycleRun run = runCycle(sim.url(), settings, 2);
  EXPECT_EQ(run.error, "");
  EXPECT_EQ(run.output,
            "Current Momentum height: 1000 || timestamp: 2023-01-01 02:46:40.000\n"
            "Last Momentum:990 (behind by 10)\n"
            "[-] Sleeping 0 seconds...\n"
            "Current Momentum height: 1000 || timestamp: 2023-01-01 02:46:40.000\n"
            "Last Momentum:1000 (behind by 0)\n"
            "[-] Sleeping 0 seconds...\n");
  EXPECT_EQ(requests(),
            "ledger.getFrontierMomentum []\n"
            "ledger.getDetailedMomentumsByHeight [991,10]\n"
            "ledger.getFrontierMomentum []\n"
            "ledger.getDetailedMomentumsByHeight [1001,0]\n");
  EXPECT_EQ(progress(), "1000");
}

TEST_F(PollCycle, endsWithTheErrorAndLeavesTheStoredHeight) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;  // none: no progress file
    std::vector<std::string> simArguments;
    std::string error;
    std::string output;
    std::vector<std::string> requests;
  };
  const std::string first = "Current Momentum height: 1000 || timestamp: 2023-01-01 02:46:40.000\n";
  const std::string frontierRequest = "ledger.getFrontierMomentum []";
  const Case cases[] = {
      {"no progress file",
       std::nullopt,
       {},
       "ProgressFileError: cannot read progress file " + progressPath() + ": No such file or directory",
       first,
       {frontierRequest}},
      {"letters",
       "abc",
       {},
       "ProgressFileError: progress file " + progressPath() + " does not hold a height: \"abc\"",
       first,
       {frontierRequest}},
      {"empty progress file",
       "",
       {},
       "ProgressFileError: progress file " + progressPath() + " does not hold a height: \"\"",
       first,
       {frontierRequest}},
      {"failed range query",
       "990",
       {"--error-on", "ledger.getDetailedMomentumsByHeight"},
       "RpcError: JSON-RPC error -32000: simulated failure",
       first + "Last Momentum:990 (behind by 10)\n",
       {frontierRequest, "ledger.getDetailedMomentumsByHeight [991,10]"}},
      {"failed frontier query",
       "990",
       {"--error-on", "ledger.getFrontierMomentum"},
       "RpcError: JSON-RPC error -32000: simulated failure",
       "",
       {frontierRequest}},
      {"stored height at the top of the range",
       "9223372036854775807",
       {},
       "PollCycleError: momentum height 9223372036854775807 + 1 is beyond the signed 64-bit range",
       first + "Last Momentum:9223372036854775807 (behind by -9223372036854774807)\n",
       {frontierRequest}},
      {"gap beyond the range",
       "-9223372036854775808",
       {},
       "PollCycleError: the gap from the stored height -9223372036854775808 to the frontier height 1000 is beyond "
       "the signed 64-bit range",
       first,
       {frontierRequest}},
  };
  wall_engine::EngineSettings settings;
  settings.siteDirectory = cwd_ + "/no-site/";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log_);
    fs::remove(progressPath());
    if (c.stored) writeProgress(*c.stored);
    std::vector<std::string> arguments{"--start-height", "1000", "--max-blocks", "0", "--request-log", log_};
    arguments.insert(arguments.end(), c.simArguments.begin(), c.simArguments.end());
    SimNodeProcess sim(arguments);
    const CycleRun run = runCycle(sim.url(), settings, 1);
    EXPECT_EQ(run.error, c.error);
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(requests(), lines(c.requests));
    if (c.stored) {
      EXPECT_EQ(progress(), *c.stored);
    } else {
      EXPECT_FALSE(fs::exists(progressPath()));
    }
  }
}

// The hashes of the wall messages in heights from..to, from the simulated node's own list.
std::vector<std::string> messageHashes(std::int64_t from, std::int64_t to) {
  const std::string listed = test_support::runSimNode({"--messages", std::to_string(from), std::to_string(to)});
  std::vector<std::string> hashes;
  for (std::size_t begin = 0; begin < listed.size();) {
    const std::size_t end = listed.find('\n', begin);
    hashes.emplace_back(boost::json::parse(listed.substr(begin, end - begin)).at("hash").as_string());
    begin = end + 1;
  }
  return hashes;
}

TEST_F(PollCycle, putsTheLinesOnTheWallRecordsTheHeightAndPublishes) {
  test_support::TempSite site;
  wall_engine::EngineSettings settings;
  settings.siteDirectory = site.directoryText();
  writeProgress("990");
  SimNodeProcess sim({"--start-height", "1000", "--request-log", log_});
  const CycleRun run = runCycle(sim.url(), settings, 1);
  EXPECT_EQ(run.error, "");
  EXPECT_EQ(progress(), "1000");
  EXPECT_EQ(requests(),
            "ledger.getFrontierMomentum []\n"
            "ledger.getDetailedMomentumsByHeight [991,10]\n");
  EXPECT_THAT(run.output, testing::StartsWith("Current Momentum height: 1000 || timestamp: 2023-01-01 02:46:40.000\n"
                                              "Last Momentum:990 (behind by 10)\n"));
  EXPECT_THAT(run.output, testing::HasSubstr("\n[-] Sleeping 120 seconds...\n"));

  // Every message of the range is on the page once, in ledger order, and the page was published.
  const std::vector<std::string> hashes = messageHashes(991, 1000);
  ASSERT_FALSE(hashes.empty());
  const std::string page = test_support::readFile(site.wallPage());
  std::size_t previous = 0;
  for (const std::string& hash : hashes) {
    SCOPED_TRACE(hash);
    const std::size_t at = page.find(hash);
    ASSERT_NE(at, std::string::npos);
    EXPECT_GT(at, previous);
    EXPECT_EQ(page.find(hash, at + hash.size()), std::string::npos);
    previous = at;
  }
  EXPECT_THAT(site.remoteLog(), testing::StartsWith("Update for Momentum 1000\n"));
  EXPECT_EQ(site.remoteFile("wall.html"), page);
}

TEST_F(PollCycle, keepsTheStoredHeightWhenTheWallUpdateFails) {
  test_support::TempSite site("<h1>no marker here</h1>\n");
  wall_engine::EngineSettings settings;
  settings.siteDirectory = site.directoryText();
  writeProgress("990");
  const std::string logBefore = site.remoteLog();
  SimNodeProcess sim({"--start-height", "1000"});
  const CycleRun run = runCycle(sim.url(), settings, 1);
  EXPECT_EQ(run.error, "WallUpdateError: wall page " + site.directory().string() +
                           "/wall.html holds no marker <div class=\"excerpt\">");
  EXPECT_EQ(progress(), "990");
  EXPECT_EQ(test_support::readFile(site.wallPage()), "<h1>no marker here</h1>\n");
  EXPECT_EQ(site.remoteLog(), logBefore);
  EXPECT_THAT(run.output, testing::StartsWith("Current Momentum height: 1000 || timestamp: 2023-01-01 02:46:40.000\n"
                                              "Last Momentum:990 (behind by 10)\n"));
  EXPECT_THAT(run.output, testing::Not(testing::HasSubstr("[-] Sleeping")));
}

}  // namespace
