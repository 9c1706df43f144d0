// catchUpBench: how fast the whole engine catches up with a node that is far ahead.
//
// For each gap G it starts the simulated node with its frontier at G (no new momentums), and
//   1. a bare client: node::NodeClient asking for the frontier and for the same pages the engine
//      asks for (200 momentums each, then the remainder), each response only received and parsed
//      into JSON, one page after the other; this is the limit the engine is measured against (the
//      engine sends the query for the next page while it works through one, so it may go below it);
//   2. the wall-engine binary with the progress file at 0, jekyll and git replaced by /bin/true,
//      timed from its start until its first "[-] Sleeping" line (the whole first pass: queries,
//      conversion, extraction, rendering, printing, the wall update and the progress file).
// It prints momentums per second of both, their ratio, and the engine's peak resident set size.
// Each gap runs twice: over ws:// and over wss:// (the simulated node with a certificate of a
// throw-away CA, which the client and the engine trust through their CA file setting); the last
// column is the wss run's engine time over the ws run's. CPU seconds are the bare client's and the
// engine's own (not the simulated node's); the load average is printed before and after. The last
// line gives the engine's time over the limit's for each gap and scheme, so that one run shows it.
//
// usage: catchUpBench [GAP...]      (default: 10000 100000)
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <csignal>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>

#include "node/NodeClient.hpp"
#include "support/BenchTiming.hpp"
#include "support/EngineProcess.hpp"
#include "support/SimNodeProcess.hpp"
#include "support/TempSite.hpp"
#include "support/TestCertificates.hpp"
#include "support/TestPaths.hpp"

namespace {

namespace fs = std::filesystem;
namespace net = boost::asio;
namespace json = boost::json;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t pageSize = 200;

struct LimitRun {
  double seconds = 0;
  double cpuSeconds = 0;
  std::size_t bytes = 0;  // serialised size of the results, as a cross-check of the work done
};

// The engine's queries for a gap from 0, sent one after the other; each result only parsed.
net::awaitable<void> fetchAll(node::NodeClient& client, std::string url, std::int64_t gap, LimitRun& run) {
  if (!co_await client.connect(url, false)) throw std::runtime_error("cannot connect to " + url);
  json::array none;
  const json::value frontier = co_await client.request("ledger.getFrontierMomentum", none);
  run.bytes += json::serialize(frontier).size();
  std::int64_t start = 1;
  const std::int64_t fullPages = gap / pageSize;
  for (std::int64_t i = 0; i <= fullPages; ++i) {
    const std::int64_t count = i < fullPages ? pageSize : gap % pageSize;
    json::array params{start, count};
    const json::value page = co_await client.request("ledger.getDetailedMomentumsByHeight", std::move(params));
    run.bytes += page.as_object().at("list").as_array().size();
    start += count;
  }
  client.close();
}

LimitRun measureLimit(const std::string& url, const std::string& caFile, std::int64_t gap) {
  LimitRun run;
  net::io_context ioc{1};
  node::NodeClient client(ioc.get_executor(), caFile);
  std::exception_ptr failure;
  const auto begin = Clock::now();
  const double cpuBegin = bench_support::cpuSeconds();
  net::co_spawn(ioc, fetchAll(client, url, gap, run), [&](std::exception_ptr e) { failure = e; });
  ioc.run();
  run.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  run.cpuSeconds = bench_support::cpuSeconds() - cpuBegin;
  if (failure) std::rethrow_exception(failure);
  return run;
}

struct EngineRun {
  double seconds = 0;
  double cpuSeconds = 0;
  long peakKibibytes = 0;
  std::size_t outputBytes = 0;
  std::size_t wallBytes = 0;
};

EngineRun measureEngine(const std::string& url, const std::string& caFile) {
  test_support::TempDir root;
  const fs::path site = root.path() / "site";
  const fs::path work = root.path() / "work";
  const fs::path tools = root.path() / "bin";
  fs::create_directories(site);
  fs::create_directories(work);
  fs::create_directories(tools);
  test_support::writeTextFile(site / "wall.html", "---\ntitle: The Wall\n---\n<div class=\"excerpt\">\n</div>\n");
  test_support::writeTextFile(work / "lastMomentum.txt", "0");
  // git is looked up on PATH: a git that does nothing keeps publishing out of the figure.
  fs::create_symlink("/bin/true", tools / "git");
  const char* path = std::getenv("PATH");
  test_support::EnvironmentSettings environment{
      {"WALL_NODE_URL", url},
      {"WALL_SITE_DIRECTORY", site.string() + "/"},
      {"WALL_JEKYLL", "/bin/true"},
      {"WALL_SLEEP_SECONDS", "3600"},
      {"PATH", tools.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")},
      {"TZ", "UTC"}};
  if (!caFile.empty()) environment.emplace_back("WALL_NODE_CA_FILE", caFile);

  EngineRun run;
  const auto begin = Clock::now();
  test_support::EngineProcess engine(environment, work);
  if (!engine.waitForOutput("[-] Sleeping 3600 seconds...\n", std::chrono::hours(1))) {
    throw std::runtime_error("the engine did not finish its first pass: " + engine.standardError());
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  run.peakKibibytes = engine.peakResidentKibibytes();
  run.cpuSeconds = engine.cpuSeconds();
  engine.stop(SIGTERM);
  run.outputBytes = engine.standardOutput().size();
  run.wallBytes = fs::file_size(site / "wall.html");
  return run;
}

std::string loadAverage() {
  std::string text = test_support::readFile("/proc/loadavg");
  return text.substr(0, text.find(' ', text.find(' ', text.find(' ') + 1) + 1));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::int64_t> gaps;
  for (int i = 1; i < argc; ++i) gaps.push_back(std::stoll(argv[i]));
  if (gaps.empty()) gaps = {10000, 100000};
  try {
    test_support::TestCertificateAuthority ca;
    const test_support::ServerCertificate certificate = ca.issue({"IP:127.0.0.1"});
    std::printf("load average before: %s\n", loadAverage().c_str());
    std::printf("%10s %6s %10s %10s %13s %10s %10s %13s %7s %12s %11s %11s %8s\n", "gap", "scheme",
                "engine s", "engine cpu", "engine mom/s", "limit s", "limit cpu", "limit mom/s",
                "ratio", "engine peak", "stdout", "wall page", "wss/ws");
    std::string ratios = "ratio to the limit:";
    for (const std::int64_t gap : gaps) {
      double plainSeconds = 0;
      ratios += (ratios.back() == ':' ? " " : "; ") + std::to_string(gap);
      for (const bool secure : {false, true}) {
        std::vector<std::string> arguments{"--start-height", std::to_string(gap), "--interval", "0"};
        if (secure) {
          arguments.insert(arguments.end(),
                           {"--tls", certificate.certificateFile, certificate.privateKeyFile});
        }
        test_support::SimNodeProcess sim(arguments);
        const std::string caFile = secure ? ca.certificateFile() : "";
        const LimitRun limit = measureLimit(sim.url(), caFile, gap);
        const EngineRun engine = measureEngine(sim.url(), caFile);
        if (!secure) plainSeconds = engine.seconds;
        std::printf("%10lld %6s %10.2f %10.2f %13.0f %10.2f %10.2f %13.0f %7.2f %8ld KiB %7.1f MiB %7.1f MiB",
                    static_cast<long long>(gap), secure ? "wss" : "ws", engine.seconds,
                    engine.cpuSeconds, static_cast<double>(gap) / engine.seconds, limit.seconds,
                    limit.cpuSeconds, static_cast<double>(gap) / limit.seconds,
                    engine.seconds / limit.seconds, engine.peakKibibytes,
                    static_cast<double>(engine.outputBytes) / (1 << 20),
                    static_cast<double>(engine.wallBytes) / (1 << 20));
        if (secure) {
          std::printf(" %8.2f\n", engine.seconds / plainSeconds);
        } else {
          std::printf(" %8s\n", "");
        }
        std::fflush(stdout);
        char ratio[32];
        std::snprintf(ratio, sizeof ratio, " %s %.2f", secure ? "wss" : "ws", engine.seconds / limit.seconds);
        ratios += ratio;
      }
    }
    std::printf("load average after: %s\n", loadAverage().c_str());
    std::printf("%s\n", ratios.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "catchUpBench: %s\n", e.what());
    return 1;
  }
  return 0;
}
