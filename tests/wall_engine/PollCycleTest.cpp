/*
 * Tests the wall engine's poll cycle in process: runCycle and runPassesApart drive
 * wall_engine::handleCli on a one-thread io_context against a simulated node process, capture
 * standard output and turn the exception that ended the run into "Type: text". The PollCycle
 * fixture moves into a temporary folder holding the progress file lastMomentum.txt and the node's
 * request log, so each case compares the console, the JSON-RPC calls the node logged, the progress
 * file and the wall page. The cases cover the paging of the gap and the reading of the stored
 * height, ending errors, a node behind the stored height, checkpoints, half-done git work in the
 * site, stops before the height is recorded, bad or dropped pages and publishing again.
 * localTimeText is tested on its own, with the time zone set per case.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <linux/fs.h>

#include "node/Errors.hpp"
#include "node/NodeClient.hpp"
#include "EngineRunSupport.hpp"
#include "support/FileFlags.hpp"
#include "support/SimNodeProcess.hpp"
#include "support/TempSite.hpp"
#include "support/TestPaths.hpp"
#include "support/TimeZoneSetting.hpp"
#include "wall_engine/Errors.hpp"
#include "wall_engine/cycle/PollCycle.hpp"
#include "wall_engine/Settings.hpp"
#include "wall_engine/site/SitePublisher.hpp"

namespace {

namespace fs = std::filesystem;
namespace net = boost::asio;

using test_support::SimNodeProcess;

// Zones are POSIX TZ strings, whose offsets count west as positive. "IST-5:30" is 5.5 hours east,
// so 0 shows as 05:30. For EST5EDT, 1672574400 is 12:00 UTC in January, shown as 07:00 standard
// time. 1688212800 is 12:00 UTC on 1 July, shown as 08:00 daylight time.
TEST(LocalTimeText, showsTheInstantInTheLocalTimeZone) {
  struct Case {
    const char* zone;
    std::int64_t seconds;
    const char* text;
  };
  // Years use a year zero: -62167219200 is 0000-01-01, so one second earlier reads as year -0001.
  // Years past 9999 take a fifth digit. The milliseconds are always .000, since the input is whole
  // seconds.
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
    const test_support::TimeZoneSetting zone(c.zone);
    EXPECT_EQ(wall_engine::localTimeText(c.seconds), c.text);
  }
}

// INT64_MAX seconds lies beyond the calendar the conversion can show. It ends in PollCycleError,
// and the raw number is quoted in the message.
TEST(LocalTimeText, refusesAnInstantBeyondTheCalendar) {
  const test_support::TimeZoneSetting zone("UTC");
  EXPECT_THAT([] { wall_engine::localTimeText(INT64_MAX); },
              testing::ThrowsMessage<wall_engine::PollCycleError>(
                  testing::StrEq("cannot show the time stamp 9223372036854775807 as local time")));
}

// What one run of the cycle left behind.
struct CycleRun {
  std::string output;
  std::string error;  // the type and text of the error that ended the cycle, or empty
};

// The first matching handler, in the order written, names the type. Any other std::exception
// becomes "other error", and a null pointer, meaning the run ended without an error, gives "".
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

// The Closer closes the client on every way out, including a failed connect and the rethrow below.
// co_await is not allowed inside a catch handler, so the error is kept and rethrown only after
// waitIdle. That way the background publishing of the last pass ends before the io_context stops
// and before the test looks at the site.
net::awaitable<void> connectAndCycle(node::NodeClient& client, std::string url,
                                     const wall_engine::EngineSettings& settings, wall_engine::SitePublisher& publisher,
                                     wall_engine::PollOptions options) {
  struct Closer {
    node::NodeClient& client;
    ~Closer() { client.close(); }
  } closer{client};
  if (!co_await client.connect(url, false)) throw std::runtime_error("cannot connect to " + url);
  std::exception_ptr error;
  try {
    co_await wall_engine::handleCli(client, settings, publisher, options);
  } catch (...) {
    error = std::current_exception();
  }
  co_await publisher.waitIdle();
  if (error) std::rethrow_exception(error);
}

// Runs `passes` passes of the cycle against the node at `url`, capturing the console.
CycleRun runCycle(const std::string& url, const wall_engine::EngineSettings& settings, std::int64_t passes,
                  wall_engine::PollOptions options = {}) {
  // The io_context runs on this thread only, so the cycle, the client and the publisher never run
  // concurrently with the checks that follow ioc.run().
  net::io_context ioc{1};
  node::NodeClient client(ioc.get_executor());
  wall_engine::SitePublisher publisher(ioc.get_executor(), settings);
  std::exception_ptr failure;
  // Capturing starts before anything is spawned, so every line the cycle prints is included.
  test_support::CapturedOutput capture;
  // The pass count bounds the cycle, which would otherwise poll until stopped.
  options.maxPasses = passes;
  net::co_spawn(ioc, connectAndCycle(client, url, settings, publisher, options),
                [&failure](std::exception_ptr e) { failure = e; });
  ioc.run();
  CycleRun run;
  run.output = capture.finish().standardOutput;
  run.error = describe(failure);
  return run;
}

// Ends every entry with a line break, matching the request log's layout. An empty list gives "".
std::string lines(const std::vector<std::string>& all) {
  std::string text;
  for (const std::string& line : all) text += line + "\n";
  return text;
}

// Each test runs in a folder of its own as the current directory (where the progress file
// lies), in the time zone UTC.
class PollCycle : public testing::Test {
 protected:
  // zone_ and folder_ are built before this body runs, because members are constructed first in
  // declaration order. The folder therefore exists when it becomes the current directory.
  PollCycle() : zone_("UTC") {
    saved_ = fs::current_path();
    fs::current_path(folder_.path());
    cwd_ = fs::current_path().string();
    log_ = (folder_.path() / "requests.log").string();
  }
  // The destructor body runs before the members are destroyed, so the old directory is restored
  // before folder_ goes away.
  ~PollCycle() override { fs::current_path(saved_); }

  // The path is written with "/./" because that is how the engine's messages name the progress
  // file, so the error strings in the cases can be built from it.
  std::string progressPath() const { return cwd_ + "/./lastMomentum.txt"; }
  void writeProgress(std::string_view text) const { test_support::writeTextFile(progressPath(), text); }
  std::string progress() const { return test_support::readFile(progressPath()); }
  // The node writes the log only when it receives a request, so a missing file stands for no
  // requests.
  std::string requests() const { return fs::exists(log_) ? test_support::readFile(log_) : ""; }

  test_support::TimeZoneSetting zone_;
  test_support::TempDir folder_;
  fs::path saved_;
  std::string cwd_;
  std::string log_;
};

// A gap of at most 200 momentums is fetched in one query of (stored + 1, gap). A larger gap is
// fetched in pages of 200 followed by the remainder, and a remainder of 0 still sends a query with
// a count of 0. In these cases the frontier time is 2023-01-01 plus ten seconds per height, for
// example 1000 → 02:46:40. The progress file always ends as the bare frontier height.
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
  // The stored height is read with a byte-order mark, CR LF, blanks, a plus sign or a 0x prefix;
  // the console echoes the text as stored. For example, "0x10" is 16, giving a gap of 984: four
  // pages from 17, then [817,184]. A negative height starts at 1 and is not paged from below 1:
  // -300 with frontier 250 gives [1,200] and [201,50], although the console shows behind by 550.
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
       frontier1000 + "Last Momentum:995 (behind by 5)\n" + sleeping,
       "1000"},
      {"byte-order mark and CR LF",
       "1000",
       "\xEF\xBB\xBF" "995\r\n",
       {frontierRequest, "ledger.getDetailedMomentumsByHeight [996,5]"},
       frontier1000 + "Last Momentum:995 (behind by 5)\n" + sleeping,
       "1000"},
      {"plus sign and blanks",
       "1000",
       "  +17  ",
       {frontierRequest, "ledger.getDetailedMomentumsByHeight [18,200]",
        "ledger.getDetailedMomentumsByHeight [218,200]", "ledger.getDetailedMomentumsByHeight [418,200]",
        "ledger.getDetailedMomentumsByHeight [618,200]", "ledger.getDetailedMomentumsByHeight [818,183]"},
       frontier1000 + "Last Momentum:+17 (behind by 983)\n" + sleeping,
       "1000"},
      {"stored height below 0: from 1 on",
       "5",
       "-10",
       {frontierRequest, "ledger.getDetailedMomentumsByHeight [1,5]"},
       "Current Momentum height: 5 || timestamp: 2023-01-01 00:00:50.000\nLast Momentum:-10 (behind by 15)\n" +
           sleeping,
       "5"},
      {"stored height -1",
       "5",
       "-1",
       {frontierRequest, "ledger.getDetailedMomentumsByHeight [1,5]"},
       "Current Momentum height: 5 || timestamp: 2023-01-01 00:00:50.000\nLast Momentum:-1 (behind by 6)\n" +
           sleeping,
       "5"},
      {"stored height below 0, pages counted from 1",
       "250",
       "-300",
       {frontierRequest, "ledger.getDetailedMomentumsByHeight [1,200]",
        "ledger.getDetailedMomentumsByHeight [201,50]"},
       "Current Momentum height: 250 || timestamp: 2023-01-01 00:41:40.000\nLast Momentum:-300 (behind by 550)\n" +
           sleeping,
       "250"},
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
    // Each case starts its own node, with the log removed just before, so the log holds only this
    // case's requests.
    SimNodeProcess sim({"--start-height", c.frontier, "--max-blocks", "0", "--request-log", log_});
    const CycleRun run = runCycle(sim.url(), settings, 1);
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(requests(), lines(c.requests));
    EXPECT_EQ(progress(), c.progress);
  }
}

// After recording 1000, the second pass asks for [1001,0]: the next pass starts one height above
// the recorded one. A pause of 0 keeps the two passes quick.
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

// The frontier is queried before the progress file is read, which is why a missing or unreadable
// file still prints the frontier line. The stored height is left as it was, and a missing file is
// not created. "-9223372036854775808" is INT64_MIN, so 1000 minus it does not fit in 64 bits.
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
    // Removes the file from the previous row so that the "no progress file" row really has none.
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
  // Each hash must be found after the previous one and only once. previous starts at 0, so the
  // first hash may not stand at offset 0.
  for (const std::string& hash : hashes) {
    SCOPED_TRACE(hash);
    const std::size_t at = page.find(hash);
    ASSERT_NE(at, std::string::npos);
    EXPECT_GT(at, previous);
    EXPECT_EQ(page.find(hash, at + hash.size()), std::string::npos);
    previous = at;
  }
  // The update commit names the frontier height, and the remote's copy of wall.html equals the
  // page on disk.
  EXPECT_THAT(site.remoteLog(), testing::StartsWith("Update for Momentum 1000\n"));
  EXPECT_EQ(site.remoteFile("wall.html"), page);
}

TEST_F(PollCycle, writesNothingAndRecordsNothingWhileAPersonLeftWorkHalfDoneInTheSite) {
  const struct {
    const char* name;
    std::string halfDone;  // a shell script run in the site's working copy
    std::string line;      // the pass's line, with D for the site
    std::string undo;      // what the person does to give up
  } cases[] = {
      {"a rebase stopped at a conflict", "git rebase other",
       "Nothing written to the wall: a rebase is in progress in D; no height recorded, the messages are fetched "
       "again at the next pass",
       "git rebase --abort"},
      {"a merge stopped at a conflict", "git merge other",
       "Nothing written to the wall: a merge is in progress in D; no height recorded, the messages are fetched again "
       "at the next pass",
       "git merge --abort"},
      {"a stash applied with a conflict",
       "printf 'stashed\\n' > notes.txt && git stash -q && printf 'committed\\n' > notes.txt && "
       "git commit -qam Committed && git stash pop",
       "Nothing written to the wall: unmerged files in D: notes.txt; no height recorded, the messages are fetched "
       "again at the next pass",
       "git reset -q --merge && git stash drop -q"},
  };
  // Each row gets a fresh site, so the half-done state of one row cannot leak into the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempSite site;
    // Two branches that change notes.txt each in their own way, with main checked out.
    const auto sh = [&site](const std::string& script) {
      return test_support::runProgram({"sh", "-c", script}, site.directory()).exitCode;
    };
    // main and the branch other each change notes.txt from the same base, so merging or rebasing
    // one onto the other stops at a conflict. Only the base is pushed.
    ASSERT_EQ(sh("printf 'base\\n' > notes.txt && git add notes.txt && git commit -qm Notes && git push -q && "
                 "git checkout -qb other && printf 'other\\n' > notes.txt && git commit -qam Other && "
                 "git checkout -q main && printf 'main\\n' > notes.txt && git commit -qam Main"),
              0);
    // The half-done command must fail, as it stops at the conflict, leaving the working copy
    // mid-operation.
    EXPECT_NE(sh(c.halfDone), 0);
    const std::string page = test_support::readFile(site.wallPage());
    wall_engine::EngineSettings settings;
    settings.siteDirectory = site.directoryText();
    // /bin/true stands in for the build so that only the git state decides the outcome.
    settings.jekyll = "/bin/true";
    writeProgress("990");
    SimNodeProcess sim({"--start-height", "1000"});
    const CycleRun held = runCycle(sim.url(), settings, 1);
    EXPECT_EQ(held.error, "");
    std::string expected = c.line;
    // " D" first occurs in the phrase naming the site, so the site directory replaces the
    // placeholder there.
    expected.replace(expected.find(" D"), 2, " " + site.directoryText());
    EXPECT_THAT(held.output, testing::HasSubstr("\n" + expected + "\n[-] Sleeping 120 seconds...\n"));
    EXPECT_EQ(test_support::readFile(site.wallPage()), page);
    // The pass does not fail: it prints why it wrote nothing, leaves the page as it was and keeps
    // 990, so the same range is fetched again.
    EXPECT_EQ(progress(), "990");

    // Once the person gave up, the next pass puts every message of the range on the wall once.
    ASSERT_EQ(sh(c.undo), 0);
    // The same node is queried again with the progress still at 990, so the range 991 to 1000
    // comes back whole.
    const CycleRun whole = runCycle(sim.url(), settings, 1);
    EXPECT_EQ(whole.error, "");
    EXPECT_EQ(progress(), "1000");
    const std::string updated = test_support::readFile(site.wallPage());
    const std::vector<std::string> hashes = messageHashes(991, 1000);
    ASSERT_FALSE(hashes.empty());
    for (const std::string& hash : hashes) EXPECT_EQ(engine_run::occurrences(updated, hash), 1u) << hash;
  }
}

// The page holds no <div class="excerpt"> marker, so the wall update fails. This ends the pass
// before the sleep, with no height recorded and nothing pushed.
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

// When the frontier lies below the stored height, the pass prints a negative "behind by", says the
// node is behind and sleeps without a range query. It leaves the progress file byte for byte,
// including a trailing line break.
TEST_F(PollCycle, waitsForANodeBehindTheStoredHeightWithoutARangeQuery) {
  struct Case {
    const char* name;
    std::vector<std::string> simArguments;
    std::string stored;
    std::int64_t passes;
    std::string output;
    std::vector<std::string> requests;
    std::string progress;
  };
  const std::string frontierRequest = "ledger.getFrontierMomentum []";
  const std::string frontier990 = "Current Momentum height: 990 || timestamp: 2023-01-01 02:45:00.000\n";
  const std::string frontier1000 = "Current Momentum height: 1000 || timestamp: 2023-01-01 02:46:40.000\n";
  const std::string sleeping = "[-] Sleeping 0 seconds...\n";
  // At INT64_MAX, frontier minus stored is 1000 - 9223372036854775807 = -9223372036854774807,
  // which fits in 64 bits. In the last row the second frontier query answers 1010, so that pass
  // fetches [1001,10] and records 1010.
  const Case cases[] = {
      {"node 10 behind, progress file left as it is",
       {"--start-height", "990"},
       "1000\n",
       1,
       frontier990 + "Last Momentum:1000 (behind by -10)\n" +
           "Node is behind: its frontier is 10 momentums below the stored height 1000\n" + sleeping,
       {frontierRequest},
       "1000\n"},
      {"node 5 behind",
       {"--start-height", "1000"},
       "1005",
       1,
       frontier1000 + "Last Momentum:1005 (behind by -5)\n" +
           "Node is behind: its frontier is 5 momentums below the stored height 1005\n" + sleeping,
       {frontierRequest},
       "1005"},
      {"stored height at the top of the range",
       {"--start-height", "1000"},
       "9223372036854775807",
       1,
       frontier1000 + "Last Momentum:9223372036854775807 (behind by -9223372036854774807)\n" +
           "Node is behind: its frontier is 9223372036854774807 momentums below the stored height "
           "9223372036854775807\n" +
           sleeping,
       {frontierRequest},
       "9223372036854775807"},
      {"the next pass goes on once the node has caught up",
       {"--start-height", "990", "--advance-on-frontier", "20"},
       "1000",
       2,
       frontier990 + "Last Momentum:1000 (behind by -10)\n" +
           "Node is behind: its frontier is 10 momentums below the stored height 1000\n" + sleeping +
           "Current Momentum height: 1010 || timestamp: 2023-01-01 02:48:20.000\n" +
           "Last Momentum:1000 (behind by 10)\n" + sleeping,
       {frontierRequest, frontierRequest, "ledger.getDetailedMomentumsByHeight [1001,10]"},
       "1010"},
  };
  wall_engine::EngineSettings settings;
  settings.siteDirectory = cwd_ + "/no-site/";
  settings.sleepSeconds = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log_);
    writeProgress(c.stored);
    std::vector<std::string> arguments{"--max-blocks", "0", "--request-log", log_};
    arguments.insert(arguments.end(), c.simArguments.begin(), c.simArguments.end());
    SimNodeProcess sim(arguments);
    const CycleRun run = runCycle(sim.url(), settings, c.passes);
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(requests(), lines(c.requests));
    EXPECT_EQ(progress(), c.progress);
  }
}

using Ranges = std::vector<std::pair<std::int64_t, std::int64_t>>;

// The hashes of the messages in the height ranges, one range after the other.
std::vector<std::string> batchHashes(const std::vector<engine_run::LedgerMessage>& messages, const Ranges& ranges) {
  // Hashes come range by range in the given order, and in ledger order within each range. Passing
  // the batches newest first, therefore, matches a wall on which each update stands above the
  // earlier ones.
  std::vector<std::string> hashes;
  for (const auto& [from, to] : ranges)
    for (const auto& message : messages)
      if (message.height >= from && message.height <= to) hashes.push_back(message.hash);
  return hashes;
}

// The lines of `output` that start with `prefix`.
// Settings for `site` that fetch every gap above 20 momentums in pages of 20, with a Jekyll that
// does nothing.
wall_engine::EngineSettings pagesOfTwenty(const test_support::TempSite& site) {
  wall_engine::EngineSettings settings;
  settings.siteDirectory = site.directoryText();
  settings.jekyll = "/bin/true";
  settings.pageSize = 20;
  settings.catchUpThreshold = 20;
  return settings;
}

// Poll options that make a checkpoint after every full page.
wall_engine::PollOptions checkpointAfterEveryPage() {
  wall_engine::PollOptions options;
  options.checkpointInterval = std::chrono::steady_clock::duration::zero();
  return options;
}

// std::min maps a missing final line break to the end of the text, so a last line without one is
// still examined.
std::vector<std::string> linesStartingWith(const std::string& output, std::string_view prefix) {
  std::vector<std::string> found;
  for (std::size_t begin = 0; begin < output.size();) {
    const std::size_t end = std::min(output.find('\n', begin), output.size());
    const std::string line = output.substr(begin, end - begin);
    if (line.starts_with(prefix)) found.push_back(line);
    begin = end + 1;
  }
  return found;
}

// A checkpoint after a full page puts that page's pending lines on the wall and records its
// height. The last page's lines wait for the update at the end of the pass, so there is never a
// checkpoint at 100.
TEST_F(PollCycle, checkpointsPutThePendingLinesOnTheWallThenRecordTheHeightOfThePage) {
  struct Case {
    const char* name;
    std::string stored;
    int maxBlocks;
    std::chrono::steady_clock::duration interval;
    std::size_t bytes;
    std::vector<std::string> checkpoints;
    Ranges wall;  // the batches on the wall, top to bottom
  };
  using namespace std::chrono_literals;
  const std::size_t fourMebibytes = 4 * 1024 * 1024;
  // Pages of 20 momentums up to the frontier 100 stand for pages of 200 up to a far frontier.
  const std::vector<std::string> everyFullPage{"Checkpoint: momentum 20 of 100", "Checkpoint: momentum 40 of 100",
                                               "Checkpoint: momentum 60 of 100", "Checkpoint: momentum 80 of 100"};
  const Ranges pageBatches{{81, 100}, {61, 80}, {41, 60}, {21, 40}, {1, 20}};
  // An interval of 0s has always passed, and a threshold of 1 byte is met by any line, so either
  // setting makes a checkpoint after every full page. With neither, everything goes on as one
  // batch. With no lines, the checkpoints still record heights. From 5, the pages end at 25, 45,
  // 65 and 85, and 86 to 100 is the remainder. A gap of 20 is not paged at all.
  const Case cases[] = {
      {"after every page once the interval has passed", "0", 6, 0s, fourMebibytes, everyFullPage, pageBatches},
      {"after every page once the lines hold enough bytes", "0", 6, 1h, 1, everyFullPage, pageBatches},
      {"neither: every line goes on the wall at the end", "0", 6, 1h, fourMebibytes, {}, {{1, 100}}},
      {"pages without lines: the height only", "0", 0, 0s, fourMebibytes, everyFullPage, {}},
      {"after the last full page when a remainder follows",
       "5",
       6,
       0s,
       fourMebibytes,
       {"Checkpoint: momentum 25 of 100", "Checkpoint: momentum 45 of 100", "Checkpoint: momentum 65 of 100",
        "Checkpoint: momentum 85 of 100"},
       {{86, 100}, {66, 85}, {46, 65}, {26, 45}, {6, 25}}},
      {"none for a gap that fits one page", "80", 6, 0s, 1, {}, {{81, 100}}},
  };
  // One site for all rows, its wall page reset for each (with a comment of its own, so that every
  // row has something to commit).
  test_support::TempSite site;
  const wall_engine::EngineSettings settings = pagesOfTwenty(site);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::writeTextFile(site.wallPage(),
                                std::string(test_support::defaultWallPage) + "<!-- " + c.name + " -->\n");
    const std::string logBefore = site.remoteLog();
    writeProgress(c.stored);
    SimNodeProcess sim({"--start-height", "100", "--max-blocks", std::to_string(c.maxBlocks)});
    wall_engine::PollOptions options;
    options.checkpointInterval = c.interval;
    options.checkpointBytes = c.bytes;
    const CycleRun run = runCycle(sim.url(), settings, 1, options);
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(linesStartingWith(run.output, "Checkpoint: "), c.checkpoints);
    EXPECT_EQ(progress(), "100");
    const std::vector<engine_run::LedgerMessage> ledger = engine_run::ledgerMessages(1, 100, c.maxBlocks);
    const std::string page = test_support::readFile(site.wallPage());
    EXPECT_EQ(engine_run::explorerHashes(page), batchHashes(ledger, c.wall));
    // Whatever batches a pass puts on the wall, the remote gets a single commit named for the
    // frontier, or none when no line was written.
    EXPECT_EQ(site.remoteLog(), c.wall.empty() ? logBefore : "Update for Momentum 100\n" + logBefore);

    // Each checkpoint line follows the message lines of the pages before it.
    std::int64_t from = std::stoll(c.stored) + 1;
    std::size_t sectionBegin = 0;
    for (const std::string& checkpoint : c.checkpoints) {
      const std::size_t at = run.output.find(checkpoint + "\n");
      ASSERT_NE(at, std::string::npos);
      // std::stoll stops at the blank before "of", so "Checkpoint: momentum 25 of 100" gives 25.
      const std::int64_t height = std::stoll(checkpoint.substr(std::string_view("Checkpoint: momentum ").size()));
      EXPECT_EQ(engine_run::explorerHashes(run.output.substr(sectionBegin, at - sectionBegin)),
                batchHashes(ledger, {{from, height}}))
          << checkpoint;
      from = height + 1;
      sectionBegin = at;
    }
  }
}

// Thrown where a test stops a pass between a wall update and the record of its height.
struct StoppedBeforeRecord : std::runtime_error {
  StoppedBeforeRecord() : std::runtime_error("stopped before the record") {}
};

// A stop between a wall update and the record of its height (a kill, a power cut) leaves lines on
// the wall whose range the next start fetches again: none of them goes on the wall twice.
TEST_F(PollCycle, endsACatchUpAtTheCheckpointThatFindsWorkHalfDoneInTheSite) {
  test_support::TempSite site;
  const wall_engine::EngineSettings settings = pagesOfTwenty(site);
  writeProgress("0");
  SimNodeProcess sim({"--start-height", "100", "--max-blocks", "6"});
  // A person begins a merge that stops at a conflict right after the first checkpoint's update.
  const auto sh = [&site](const std::string& script) {
    return test_support::runProgram({"sh", "-c", script}, site.directory()).exitCode;
  };
  // Both branches add notes.txt with different text, so merging other into main stops at a
  // conflict.
  ASSERT_EQ(sh("git checkout -qb other && printf 'other\\n' > notes.txt && git add notes.txt && git commit -qm Other && "
               "git checkout -q main && printf 'main\\n' > notes.txt && git add notes.txt && git commit -qm Main"),
            0);
  wall_engine::PollOptions options = checkpointAfterEveryPage();
  // The hook runs after the update of height 20 and before its record, so 20 is still recorded.
  // The next checkpoint, at 40, finds the merge, writes nothing and ends the catch-up without an
  // error.
  options.beforeRecord = [&](std::int64_t height) {
    if (height == 20) {
      EXPECT_NE(sh("git merge other"), 0);
    }
  };
  const CycleRun run = runCycle(sim.url(), settings, 1, options);
  EXPECT_EQ(run.error, "");
  EXPECT_EQ(linesStartingWith(run.output, "Checkpoint: "), std::vector<std::string>{"Checkpoint: momentum 20 of 100"});
  EXPECT_EQ(linesStartingWith(run.output, "Nothing written to the wall: "),
            std::vector<std::string>{"Nothing written to the wall: a merge is in progress in " + site.directoryText() +
                                     "; no height recorded, the messages are fetched again at the next pass"});
  EXPECT_EQ(progress(), "20");
  const std::vector<engine_run::LedgerMessage> ledger = engine_run::ledgerMessages(1, 100, 6);
  // Only the first page's batch reached the wall.
  EXPECT_EQ(engine_run::explorerHashes(test_support::readFile(site.wallPage())), batchHashes(ledger, {{1, 20}}));
  // The lines of the first checkpoint wait for their publishing step, which says what stands in its way.
  EXPECT_THAT(run.output, testing::HasSubstr("\nGit error: a merge is in progress in " + site.directoryText() +
                                             ": finish it or abort it by hand; nothing was staged\n"));
}

TEST_F(PollCycle, aStopBetweenTheWallUpdateAndTheRecordDoublesNoLine) {
  struct Case {
    const char* name;
    std::string stored;
    std::chrono::steady_clock::duration interval;
    std::int64_t stopAt;    // the height whose record is stopped
    std::string recorded;   // the progress file after the stopped run
    Ranges wallAfterStop;   // the batches on the wall after it, top to bottom
    std::pair<std::int64_t, std::int64_t> leftOut;  // the heights whose lines the next run leaves out
    Ranges wall;            // the batches on the wall in the end
  };
  using namespace std::chrono_literals;
  // When the record at the end of the pass is stopped, the whole range goes on the wall with the
  // old height kept, and the next run refetches all of it and leaves it all out. When the
  // checkpoint record at 60 is stopped, 40 is left recorded with 1 to 60 on the wall; the next run
  // refetches from 41, leaves out 41 to 60 and adds 61 to 100.
  const Case cases[] = {
      {"the record at the end of a pass", "80", 1h, 100, "80", {{81, 100}}, {81, 100}, {{81, 100}}},
      {"the record at the end of a catch-up", "0", 1h, 100, "0", {{1, 100}}, {1, 100}, {{1, 100}}},
      {"the record at a checkpoint",
       "0",
       0s,
       60,
       "40",
       {{41, 60}, {21, 40}, {1, 20}},
       {41, 60},
       {{81, 100}, {61, 80}, {41, 60}, {21, 40}, {1, 20}}},
  };
  const std::vector<engine_run::LedgerMessage> ledger = engine_run::ledgerMessages(1, 100, 6);
  test_support::TempSite site;
  const wall_engine::EngineSettings settings = pagesOfTwenty(site);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::writeTextFile(site.wallPage(), test_support::defaultWallPage);
    writeProgress(c.stored);
    SimNodeProcess sim({"--start-height", "100", "--max-blocks", "6"});
    wall_engine::PollOptions options;
    options.checkpointInterval = c.interval;
    // Throwing here stands for a kill or a power cut between the update and the record.
    options.beforeRecord = [&](std::int64_t height) {
      if (height == c.stopAt) throw StoppedBeforeRecord();
    };
    const CycleRun stopped = runCycle(sim.url(), settings, 1, options);
    EXPECT_EQ(stopped.error, "other error: stopped before the record");
    EXPECT_EQ(progress(), c.recorded);
    EXPECT_EQ(engine_run::explorerHashes(test_support::readFile(site.wallPage())), batchHashes(ledger, c.wallAfterStop));

    // A null hook lets the next run record normally.
    options.beforeRecord = nullptr;
    const CycleRun next = runCycle(sim.url(), settings, 1, options);
    EXPECT_EQ(next.error, "");
    EXPECT_EQ(progress(), "100");
    EXPECT_EQ(engine_run::explorerHashes(test_support::readFile(site.wallPage())), batchHashes(ledger, c.wall));
    const std::size_t leftOut = batchHashes(ledger, {c.leftOut}).size();
    // A range with no messages would make the count line say nothing useful, so at least one
    // left-out line is required.
    ASSERT_GT(leftOut, 0u);
    EXPECT_EQ(linesStartingWith(next.output, "Already on the wall"),
              std::vector<std::string>{"Already on the wall, not added again: " + std::to_string(leftOut) +
                                       " message lines"});
  }
}

// A progress file that cannot be replaced (here: immutable) fails every pass after its wall
// update, and the engine is started again and again: the lines go on the wall once.
TEST_F(PollCycle, aProgressFileThatCannotBeReplacedDoublesNoLineAcrossRestarts) {
  test_support::TempSite site;
  wall_engine::EngineSettings settings;
  settings.siteDirectory = site.directoryText();
  settings.jekyll = "/bin/true";
  writeProgress("990");
  SimNodeProcess sim({"--start-height", "1000"});
  const std::vector<std::string> hashes = messageHashes(991, 1000);
  ASSERT_FALSE(hashes.empty());
  const std::string leftOut = "Already on the wall, not added again: " + std::to_string(hashes.size()) + " message lines";
  // If the flag cannot be set on the progress file, the test is skipped with the reason given.
  test_support::FileFlags immutable(progressPath(), FS_IMMUTABLE_FL);
  if (!immutable.held()) GTEST_SKIP() << immutable.failure();
  // Each start writes the lines, then fails to replace the progress file, so 990 stays and the
  // range is fetched again. The first start finds nothing on the wall yet; every later start finds
  // all the lines already there and adds none.
  for (int start = 1; start <= 3; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    const CycleRun run = runCycle(sim.url(), settings, 1);
    EXPECT_EQ(run.error, "other error: cannot write file " + progressPath() + ": Operation not permitted");
    EXPECT_EQ(linesStartingWith(run.output, "Already on the wall"),
              start == 1 ? std::vector<std::string>{} : std::vector<std::string>{leftOut});
    EXPECT_EQ(engine_run::explorerHashes(test_support::readFile(site.wallPage())), hashes);
  }
  immutable.clear();
  // With the flag cleared, the height is recorded, and the lines are still not added a second
  // time.
  const CycleRun run = runCycle(sim.url(), settings, 1);
  EXPECT_EQ(run.error, "");
  EXPECT_EQ(linesStartingWith(run.output, "Already on the wall"), std::vector<std::string>{leftOut});
  EXPECT_EQ(progress(), "1000");
  EXPECT_EQ(engine_run::explorerHashes(test_support::readFile(site.wallPage())), hashes);
}

TEST_F(PollCycle, endsAtAPageWithOtherHeightsBeforeItReachesTheWallOrTheProgressFile) {
  struct Case {
    const char* badPage;
    std::string error;
  };
  // Pages of 20 momentums up to the frontier 100; the fourth page is the bad one.
  const std::string query = "PollCycleError: the node answered the query for 20 momentums from 61 with ";
  // Each --bad-page value spoils the fourth page, 61 to 80, in one way, and the error lists the
  // heights received as runs. For example, "gap:65" gives 61-64, 66-80, "swap:80" gives 61-78, 80,
  // 79, and "short:61" gives no momentum.
  const Case cases[] = {
      {"short:65", query + "the momentums 61-64"},
      {"short:61", query + "no momentum"},
      {"gap:65", query + "the momentums 61-64, 66-80"},
      {"swap:65", query + "the momentums 61-64, 66, 65, 67-80"},
      {"swap:80", query + "the momentums 61-78, 80, 79"},
  };
  const wall_engine::PollOptions everyPage = checkpointAfterEveryPage();
  const std::vector<engine_run::LedgerMessage> ledger = engine_run::ledgerMessages(1, 100, 6);
  // One site for all rows, its wall page reset for each (with a comment of its own, so that every
  // row has something to commit).
  test_support::TempSite site;
  const wall_engine::EngineSettings settings = pagesOfTwenty(site);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.badPage);
    test_support::writeTextFile(site.wallPage(),
                                std::string(test_support::defaultWallPage) + "<!-- " + c.badPage + " -->\n");
    writeProgress("0");
    SimNodeProcess sim({"--start-height", "100", "--bad-page", c.badPage});
    const CycleRun failed = runCycle(sim.url(), settings, 1, everyPage);
    EXPECT_EQ(failed.error, c.error);
    // The wall and the progress file stand at the last checkpoint; nothing of the bad page was
    // printed either.
    EXPECT_EQ(progress(), "60");
    EXPECT_EQ(engine_run::explorerHashes(test_support::readFile(site.wallPage())),
              batchHashes(ledger, {{41, 60}, {21, 40}, {1, 20}}));
    // The console holds the lines of 1 to 60 only: nothing of the bad page was printed.
    EXPECT_EQ(engine_run::explorerHashes(failed.output), batchHashes(ledger, {{1, 60}}));
    EXPECT_EQ(linesStartingWith(failed.output, "Checkpoint: "),
              (std::vector<std::string>{"Checkpoint: momentum 20 of 100", "Checkpoint: momentum 40 of 100",
                                        "Checkpoint: momentum 60 of 100"}));

    // The next start fetches the page again (the node answers it right this time).
    const CycleRun resumed = runCycle(sim.url(), settings, 1, everyPage);
    EXPECT_EQ(resumed.error, "");
    EXPECT_THAT(resumed.output, testing::Not(testing::HasSubstr("error")));
    EXPECT_EQ(progress(), "100");
    EXPECT_EQ(engine_run::explorerHashes(test_support::readFile(site.wallPage())),
              batchHashes(ledger, {{81, 100}, {61, 80}, {41, 60}, {21, 40}, {1, 20}}));
  }
}

// The query for the next page goes out before the engine checks and renders the page it has: the
// node sees it although the pass ends at the page before. That page still ends the pass with its
// own error, and nothing of it or of the page in flight reaches the wall, the progress file or the
// console.
TEST_F(PollCycle, asksForTheNextPageBeforeItChecksThisOneAndDropsItWhenThisOneFails) {
  struct Case {
    const char* badPage;
    std::string error;
    std::vector<std::string> pagesAsked;  // the range queries the node saw
    std::string progress;
    Ranges wall;
    std::vector<std::string> checkpoints;
  };
  const std::string query = "PollCycleError: the node answered the query for 20 momentums from ";
  const std::string page = "ledger.getDetailedMomentumsByHeight ";
  // "short:5" spoils the first page while [21,20] is already out, so nothing is recorded. "gap:65"
  // fails at the fourth page with [81,20] in flight. "swap:90" fails at the fifth page while the
  // query for the empty remainder, [101,0], is in flight.
  const Case cases[] = {
      {"short:5", query + "1 with the momentums 1-4", {page + "[1,20]", page + "[21,20]"}, "0", {}, {}},
      {"gap:65",
       query + "61 with the momentums 61-64, 66-80",
       {page + "[1,20]", page + "[21,20]", page + "[41,20]", page + "[61,20]", page + "[81,20]"},
       "60",
       {{41, 60}, {21, 40}, {1, 20}},
       {"Checkpoint: momentum 20 of 100", "Checkpoint: momentum 40 of 100", "Checkpoint: momentum 60 of 100"}},
      // The last full page, with the query for the empty remainder in flight.
      {"swap:90",
       query + "81 with the momentums 81-89, 91, 90, 92-100",
       {page + "[1,20]", page + "[21,20]", page + "[41,20]", page + "[61,20]", page + "[81,20]", page + "[101,0]"},
       "80",
       {{61, 80}, {41, 60}, {21, 40}, {1, 20}},
       {"Checkpoint: momentum 20 of 100", "Checkpoint: momentum 40 of 100", "Checkpoint: momentum 60 of 100",
        "Checkpoint: momentum 80 of 100"}},
  };
  const wall_engine::PollOptions everyPage = checkpointAfterEveryPage();
  const std::vector<engine_run::LedgerMessage> ledger = engine_run::ledgerMessages(1, 100, 6);
  test_support::TempSite site;
  const wall_engine::EngineSettings settings = pagesOfTwenty(site);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.badPage);
    test_support::writeTextFile(site.wallPage(),
                                std::string(test_support::defaultWallPage) + "<!-- " + c.badPage + " -->\n");
    fs::remove(log_);
    writeProgress("0");
    SimNodeProcess sim({"--start-height", "100", "--bad-page", c.badPage, "--request-log", log_});
    const CycleRun failed = runCycle(sim.url(), settings, 1, everyPage);
    EXPECT_EQ(failed.error, c.error);
    std::vector<std::string> asked{"ledger.getFrontierMomentum []"};
    asked.insert(asked.end(), c.pagesAsked.begin(), c.pagesAsked.end());
    EXPECT_EQ(requests(), lines(asked));
    EXPECT_EQ(progress(), c.progress);
    EXPECT_EQ(engine_run::explorerHashes(test_support::readFile(site.wallPage())), batchHashes(ledger, c.wall));
    // The console shows the lines up to the last checkpoint, none of the bad page or the one after.
    EXPECT_EQ(engine_run::explorerHashes(failed.output), batchHashes(ledger, {{1, std::stoll(c.progress)}}));
    EXPECT_EQ(linesStartingWith(failed.output, "Checkpoint: "), c.checkpoints);
  }
}

// The node drops the connection when it reads the query for a page, which went out while the
// engine still worked through the page before. The pass ends with the error of a connection
// closed under a pending query, as when that query went out only after the page before: the page
// before is taken whole (with its checkpoint), nothing of the dropped page is printed, and the
// wall and the progress file stand at the last checkpoint.
TEST_F(PollCycle, endsWithTheClosedConnectionsErrorWhenTheNodeDropsAPageInFlight) {
  struct Case {
    const char* name;
    const char* dropAfter;  // the node's request count: the frontier query is the first
    std::string progress;
    Ranges wall;
    std::int64_t printedUpTo;
    std::vector<std::string> checkpoints;
  };
  // The node counts its requests starting with the frontier query, so 2 is the first page, 4 the
  // third, and 7 the remainder query after the five full pages. In the last row the fifth page is
  // printed but never written, since its lines wait for the update at the end of the pass.
  const Case cases[] = {
      {"the first page", "2", "0", {}, 0, {}},
      {"the third page", "4", "40", {{21, 40}, {1, 20}}, 40,
       {"Checkpoint: momentum 20 of 100", "Checkpoint: momentum 40 of 100"}},
      // The last full page makes no checkpoint: its lines are printed but wait for the remainder.
      {"the remainder after the last full page", "7", "80", {{61, 80}, {41, 60}, {21, 40}, {1, 20}}, 100,
       {"Checkpoint: momentum 20 of 100", "Checkpoint: momentum 40 of 100", "Checkpoint: momentum 60 of 100",
        "Checkpoint: momentum 80 of 100"}},
  };
  const wall_engine::PollOptions everyPage = checkpointAfterEveryPage();
  const std::vector<engine_run::LedgerMessage> ledger = engine_run::ledgerMessages(1, 100, 6);
  test_support::TempSite site;
  const wall_engine::EngineSettings settings = pagesOfTwenty(site);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::writeTextFile(site.wallPage(),
                                std::string(test_support::defaultWallPage) + "<!-- " + c.name + " -->\n");
    writeProgress("0");
    SimNodeProcess sim({"--start-height", "100", "--drop-after", c.dropAfter});
    const CycleRun failed = runCycle(sim.url(), settings, 1, everyPage);
    // The error comes from the client closing with a query still pending, and it is reported the
    // same way whichever page was in flight.
    EXPECT_EQ(failed.error,
              "other error: The client closed with pending request \"ledger.getDetailedMomentumsByHeight\".");
    EXPECT_EQ(progress(), c.progress);
    EXPECT_EQ(engine_run::explorerHashes(test_support::readFile(site.wallPage())), batchHashes(ledger, c.wall));
    EXPECT_EQ(engine_run::explorerHashes(failed.output), batchHashes(ledger, {{1, c.printedUpTo}}));
    EXPECT_EQ(linesStartingWith(failed.output, "Checkpoint: "), c.checkpoints);
    // The pass ended by an error, so it never reached its pause.
    EXPECT_THAT(failed.output, testing::Not(testing::HasSubstr("Sleeping")));
  }
}

// Runs `passes` passes of the cycle, each as far apart as a long pause would set them: a pass
// starts once the publishing step of the pass before has ended.
CycleRun runPassesApart(const std::string& url, const wall_engine::EngineSettings& settings, int passes,
                        bool assumeUnpublished) {
  // Each pass is a separate handleCli call given PollOptions{1}. The co_await on waitIdle between
  // calls makes a pass start only after the publishing of the one before has ended.
  net::io_context ioc{1};
  node::NodeClient client(ioc.get_executor());
  wall_engine::SitePublisher publisher(ioc.get_executor(), settings);
  // Sets the publisher up for the state the "Publishing again: the site may hold changes" notice
  // reports.
  if (assumeUnpublished) publisher.assumeUnpublished();
  std::exception_ptr failure;
  test_support::CapturedOutput capture;
  const auto body = [&]() -> net::awaitable<void> {
    struct Closer {
      node::NodeClient& client;
      ~Closer() { client.close(); }
    } closer{client};
    if (!co_await client.connect(url, false)) throw std::runtime_error("cannot connect to " + url);
    for (int i = 0; i < passes; ++i) {
      co_await wall_engine::handleCli(client, settings, publisher, wall_engine::PollOptions{1});
      co_await publisher.waitIdle();
    }
  };
  net::co_spawn(ioc, body(), [&failure](std::exception_ptr e) { failure = e; });
  ioc.run();
  CycleRun run;
  run.output = capture.finish().standardOutput;
  run.error = describe(failure);
  return run;
}

// The publishing lines of each pass in `output`: the runner's echoes, the publishing error lines
// and the retry notice.
std::vector<std::vector<std::string>> publishingLinesByPass(const std::string& output) {
  std::vector<std::vector<std::string>> passes;
  for (std::size_t begin = 0; begin < output.size();) {
    const std::size_t end = std::min(output.find('\n', begin), output.size());
    const std::string line = output.substr(begin, end - begin);
    begin = end + 1;
    if (line.starts_with("Current Momentum height: ")) passes.emplace_back();
    if (passes.empty()) continue;
    if (line.starts_with("$ ") || line.starts_with("Jekyll Build error: ") || line.starts_with("Git error: ") ||
        line.starts_with("Publishing again: "))
      passes.back().push_back(line);
  }
  return passes;
}

// An executable shell script.
void writeScript(const fs::path& path, std::string_view body) {
  // owner_all replaces the permissions with read, write and execute for the owner only.
  test_support::writeTextFile(path, "#!/bin/sh\n" + std::string(body));
  fs::permissions(path, fs::perms::owner_all);
}

TEST_F(PollCycle, publishesAgainWithoutNewLinesUntilAStepSucceeds) {
  enum class Fault { refusedPush, failedBuild, failedCommit, changedBeforeStart, none };
  struct Case {
    const char* name;
    Fault fault;
    const char* stored;
    bool assumeUnpublished;
    std::vector<std::vector<std::string>> lines;  // per pass, with D the site and J the build command
    std::string remoteLog;
  };
  const std::string failedStep = "Publishing again: the last publishing step did not succeed";
  const std::string atStart =
      "Publishing again: the site may hold changes of the engine's last run that were not published";
  const std::string commit = "$ git commit -m \"Update for Momentum 1000\"";
  // The look at the working copy before anything is staged, and the merge driver's set-up.
  const std::string checks[] = {
      "$ git rev-parse --show-prefix --git-path MERGE_HEAD --git-path rebase-merge --git-path rebase-apply "
      "--git-path CHERRY_PICK_HEAD --git-path REVERT_HEAD --git-path info/exclude --git-path info/attributes",
      "$ git ls-files --unmerged -z",
      "$ git config merge.wall-page.driver \"'wall-tool' merge-wall %O %A %B --marker-size %L --name %P\""};
  const std::vector<std::string> retryWithoutCommit{"$ cd D", "$ J build", checks[0], checks[1], checks[2],
                                                    "$ git add .", "$ git diff --cached --quiet", "$ git push"};
  const auto with = [](std::string first, std::vector<std::string> rest) {
    rest.insert(rest.begin(), std::move(first));
    return rest;
  };
  // The fail-once script creates its marker and exits 1 on its first run, and succeeds afterwards.
  // The hooks and the build script therefore fail the first pass only. The second pass publishes
  // again without new lines: "git diff --cached --quiet" finds nothing staged, so no commit is
  // made and only the push is retried. After a failed commit the changes are still staged, so the
  // commit follows. The third pass has nothing to publish.
  const Case cases[] = {
      {"a push that the remote refuses once",
       Fault::refusedPush,
       "990",
       false,
       {{"$ cd D", "$ J build", checks[0], checks[1], checks[2], "$ git add .", commit, "$ git push",
         // The remote has nothing that the working copy lacks: the refusal stands.
         "$ git rev-parse @{upstream}", "$ git fetch", "$ git rev-list --count HEAD..@{upstream}",
         "Git error: ScriptRunnerError(git push, exitCode 1, workingDirectory: D)"},
        with(failedStep, retryWithoutCommit),
        {}},
       "Update for Momentum 1000\nInitial site\n"},
      {"a build that fails once",
       Fault::failedBuild,
       "990",
       false,
       {{"$ cd D", "$ J build", "Jekyll Build error: ScriptRunnerError(J build, exitCode 1, workingDirectory: D)",
         checks[0], checks[1], checks[2], "$ git add .", commit, "$ git push"},
        with(failedStep, retryWithoutCommit),
        {}},
       "Update for Momentum 1000\nInitial site\n"},
      {"a commit that fails once",
       Fault::failedCommit,
       "990",
       false,
       {{"$ cd D", "$ J build", checks[0], checks[1], checks[2], "$ git add .", commit,
         "Git error: ScriptRunnerError(git commit -m \"Update for Momentum 1000\", exitCode 1, workingDirectory: D)"},
        {failedStep, "$ cd D", "$ J build", checks[0], checks[1], checks[2], "$ git add .",
         "$ git diff --cached --quiet", commit, "$ git push"},
        {}},
       "Update for Momentum 1000\nInitial site\n"},
      {"a start after a run that left the wall changed",
       Fault::changedBeforeStart,
       "1000",
       true,
       {{atStart, "$ cd D", "$ J build", checks[0], checks[1], checks[2], "$ git add .", "$ git diff --cached --quiet",
         commit, "$ git push"},
        {},
        {}},
       "Update for Momentum 1000\nInitial site\n"},
      {"a start with nothing to publish",
       Fault::none,
       "1000",
       true,
       {with(atStart, retryWithoutCommit), {}, {}},
       "Initial site\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempSite site;
    const fs::path marker = site.scratch() / "failed-once";
    // The marker lies in the site's scratch folder, so each row starts with a fresh marker.
    const std::string failOnce = "if [ ! -e " + marker.string() + " ]; then touch " + marker.string() +
                                 "; echo failing once >&2; exit 1; fi\n";
    wall_engine::EngineSettings settings;
    settings.siteDirectory = site.directoryText();
    settings.sleepSeconds = 0;
    settings.jekyll = "/bin/true";
    switch (c.fault) {
    case Fault::refusedPush:
      writeScript(site.remote() / "hooks" / "pre-receive", failOnce);
      break;
    case Fault::failedBuild:
      settings.jekyll = (site.scratch() / "jekyll").string();
      writeScript(settings.jekyll, failOnce + "exit 0\n");
      break;
    case Fault::failedCommit:
      writeScript(site.directory() / ".git" / "hooks" / "pre-commit", failOnce);
      break;
    case Fault::changedBeforeStart:
      test_support::writeTextFile(site.wallPage(), std::string(test_support::defaultWallPage) + "<p>late</p>\n");
      break;
    case Fault::none:
      break;
    }
    writeProgress(c.stored);
    SimNodeProcess sim({"--start-height", "1000"});
    const CycleRun run = runPassesApart(sim.url(), settings, 3, c.assumeUnpublished);
    EXPECT_EQ(run.error, "");

    std::vector<std::vector<std::string>> expected = c.lines;
    for (auto& pass : expected) {
      for (auto& line : pass) {
        // Only the D of "D)" is replaced, and the parenthesis is kept. A whole "$ cd D" line
        // becomes a cd to the site. The J of "J build" becomes the build command actually set for
        // the row.
        for (std::size_t at; (at = line.find("D)")) != std::string::npos;) line.replace(at, 1, site.directoryText());
        if (line == "$ cd D") line = "$ cd " + site.directoryText();
        for (std::size_t at; (at = line.find("J build")) != std::string::npos;)
          line.replace(at, 1, settings.jekyll);
      }
    }
    EXPECT_EQ(publishingLinesByPass(run.output), expected);
    // Every row except the one with nothing to publish ends with exactly one update commit on the
    // remote.
    EXPECT_EQ(site.remoteLog(), c.remoteLog);
    // In every row the remote's page matches the working copy, so everything was published in the
    // end.
    EXPECT_EQ(site.remoteFile("wall.html"), test_support::readFile(site.wallPage()));
  }
}

}  // namespace
