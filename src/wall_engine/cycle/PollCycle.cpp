#include "wall_engine/cycle/PollCycle.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <vector>

#include "node/NodeClient.hpp"
#include "node/Records.hpp"
#include "wall_engine/AtomicFile.hpp"
#include "wall_engine/Console.hpp"
#include "wall_engine/cycle/ProgressFile.hpp"
#include "wall_engine/site/SitePublisher.hpp"
#include "wall_engine/messages/WallMessages.hpp"

namespace wall_engine {

namespace net = boost::asio;

namespace {

std::int64_t checkedAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    throw PollCycleError("momentum height " + std::to_string(a) + " + " + std::to_string(b) +
                         " is beyond the signed 64-bit range");
  }
  return sum;
}

// Fetches the momentums from `start` on, `count` of them, and appends the page's message lines.
net::awaitable<void> fetchPage(node::NodeClient& client, const EngineSettings& settings, std::int64_t start,
                               std::int64_t count, std::vector<std::string>& lines) {
  node::DetailedMomentumPage page = co_await client.getDetailedMomentumsByHeight(start, count);
  std::vector<std::string> found = extractMomentumData(page, settings);
  lines.insert(lines.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
}

net::awaitable<void> pass(node::NodeClient& client, const EngineSettings& settings, SitePublisher& publisher) {
  std::vector<std::string> lines;
  node::MomentumRecord frontier = co_await client.getFrontierMomentum();
  printLine("Current Momentum height: " + std::to_string(frontier.height) +
            " || timestamp: " + localTimeText(frontier.timestamp));

  const std::filesystem::path progressPath = std::filesystem::current_path() / "." / settings.progressFileName;
  const ProgressText progress = readProgressFile(progressPath);
  std::int64_t gap = 0;
  if (__builtin_sub_overflow(frontier.height, progress.height, &gap)) {
    throw PollCycleError("the gap from the stored height " + std::to_string(progress.height) +
                         " to the frontier height " + std::to_string(frontier.height) +
                         " is beyond the signed 64-bit range");
  }
  printLine("Last Momentum:" + progress.text + " (behind by " + std::to_string(gap) + ")");

  std::int64_t start = checkedAdd(progress.height, 1);
  if (gap <= settings.catchUpThreshold) {
    co_await fetchPage(client, settings, start, gap, lines);
  } else {
    // Full pages one after the other, then the remainder (also when it is 0).
    const std::int64_t fullPages = gap / settings.pageSize;
    const std::int64_t remainder = gap % settings.pageSize;
    for (std::int64_t i = 0; i < fullPages; ++i) {
      co_await fetchPage(client, settings, start, settings.pageSize, lines);
      start = checkedAdd(start, settings.pageSize);
    }
    co_await fetchPage(client, settings, start, remainder, lines);
  }

  // The wall first: the height is recorded only once the lines are on the page, so that a failed
  // update leaves the range to be fetched again at the next start.
  const bool haveLines = !lines.empty();
  if (haveLines) co_await publisher.updateWall(std::move(lines));
  writeFileAtomically(progressPath, std::to_string(frontier.height));
  if (haveLines) publisher.startBuildAndPush(frontier.height);
  printLine("[-] Sleeping " + std::to_string(settings.sleepSeconds) + " seconds...");
}

}  // namespace

std::string localTimeText(std::int64_t seconds) {
  std::tm local{};
  const std::time_t time = static_cast<std::time_t>(seconds);
  if (static_cast<std::int64_t>(time) != seconds || ::localtime_r(&time, &local) == nullptr) {
    throw PollCycleError("cannot show the time stamp " + std::to_string(seconds) + " as local time");
  }
  const long long year = static_cast<long long>(local.tm_year) + 1900;
  char text[64];
  std::snprintf(text, sizeof text, "%s%04lld-%02d-%02d %02d:%02d:%02d.000", year < 0 ? "-" : "",
                year < 0 ? -year : year, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

net::awaitable<void> handleCli(node::NodeClient& client, const EngineSettings& settings, SitePublisher& publisher,
                               PollOptions options) {
  net::steady_timer timer(co_await net::this_coro::executor);
  for (std::int64_t passes = 1;; ++passes) {
    co_await pass(client, settings, publisher);
    if (options.maxPasses && passes >= *options.maxPasses) co_return;
    timer.expires_after(std::chrono::seconds(settings.sleepSeconds));
    co_await timer.async_wait(net::use_awaitable);
  }
}

}  // namespace wall_engine
