#include "wall_engine/cycle/PollCycle.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "node/NodeClient.hpp"
#include "node/Records.hpp"
#include "wall_engine/AtomicFile.hpp"
#include "wall_engine/Console.hpp"
#include "wall_engine/cycle/ProgressFile.hpp"
#include "wall_engine/site/SitePublisher.hpp"
#include "wall_engine/site/WallPage.hpp"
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

// Heights as ranges for an error text: "801-803, 805, 807-1000"; after a few ranges, "...".
std::string heightRanges(const std::vector<node::DetailedMomentumRecord>& list) {
  constexpr int shownRanges = 8;
  std::string text;
  int ranges = 0;
  for (std::size_t i = 0; i < list.size();) {
    std::size_t last = i;
    while (last + 1 < list.size() && list[last].momentum.height != INT64_MAX &&
           list[last + 1].momentum.height == list[last].momentum.height + 1)
      ++last;
    if (ranges == shownRanges) return text + ", ...";
    if (ranges > 0) text += ", ";
    text += std::to_string(list[i].momentum.height);
    if (last > i) text += "-" + std::to_string(list[last].momentum.height);
    ++ranges;
    i = last + 1;
  }
  return text;
}

// A page must hold exactly the momentums asked for, in ascending order from `start`: the frontier
// was read first, so the node has them all. A page without a list is left to the extraction.
void checkPage(const node::DetailedMomentumPage& page, std::int64_t start, std::int64_t count) {
  if (!page.list) return;
  const auto& list = *page.list;
  bool exact = static_cast<std::int64_t>(list.size()) == std::max<std::int64_t>(count, 0);
  for (std::size_t i = 0; exact && i < list.size(); ++i)
    exact = list[i].momentum.height == start + static_cast<std::int64_t>(i);
  if (exact) return;
  throw PollCycleError("the node answered the query for " + std::to_string(count) + " momentums from " +
                       std::to_string(start) + " with " +
                       (list.empty() ? std::string("no momentum") : "the momentums " + heightRanges(list)));
}

// The lines of a pass that are not on the wall yet, kept one after the other in text chunks of a
// fixed size rather than in a string each: a long catch-up holds up to a checkpoint's worth of
// lines, and a heap block per line would cost a quarter more than the lines themselves. The wall
// update writes the chunks in order, which puts the same lines on the page.
struct PendingLines {
  // Below the allocator's bound for blocks mapped on their own (128 KiB): measured, larger chunks
  // leave the process with more memory after the first checkpoint.
  static constexpr std::size_t chunkBytes = 64 * 1024;

  void append(std::string_view line) {
    bytes += line.size();
    while (!line.empty()) {
      if (chunks.empty() || chunks.back().size() == chunkBytes) {
        chunks.emplace_back();
        chunks.back().reserve(chunkBytes);
      }
      std::string& chunk = chunks.back();
      const std::size_t taken = std::min(line.size(), chunkBytes - chunk.size());
      chunk.append(line.substr(0, taken));
      line.remove_prefix(taken);
    }
  }

  std::vector<std::string> chunks;
  std::size_t bytes = 0;
  bool wallChanged = false;  // lines of this pass have reached the wall
};

// One page query sent ahead of its turn. The operation spawned for it owns this state and leaves
// its outcome here; the pass waits until `finished` before it leaves, also when it ends early.
struct PageQuery {
  PageQuery(const net::any_io_executor& executor, std::int64_t s, std::int64_t c)
      : start(s), count(c), done(executor, net::steady_timer::time_point::max()) {}
  const std::int64_t start;
  const std::int64_t count;
  bool finished = false;
  node::DetailedMomentumPage page;
  std::exception_ptr error;
  net::steady_timer done;  // cancelled once the query has finished
  net::cancellation_signal stop;
};

// The page queries of a pass, in order: while the pass checks, extracts and renders one page, the
// queries of the next `pagesAhead` pages are already out, so that the node's time and the
// engine's time overlap. The pages are still taken one by one in order, and nothing of a page
// reaches the pass before the pages ahead of it are done. Pages are `pageSize` momentums from
// `first` on, `fullPages` of them, then one of `lastCount`.
//
// A query's outcome reaches the pass at its page's turn, and only then: an error of a page ahead
// (the node's error, a connection that ended under it) is not seen while an earlier page may
// still end the pass with its own. A connection that ends while a page is in flight thus ends the
// pass with ConnectionClosedError at that page's turn, after the pages before it are taken whole,
// as when the query goes out at its turn and the connection ends under it.
class PageQueries {
public:
  // Measured with catchUpBench against the local simulated node: two pages ahead gained nothing
  // over one there (the engine's own work sets the pace); each page ahead holds one more page of
  // records.
  static constexpr std::int64_t pagesAhead = 1;

  PageQueries(node::NodeClient& client, net::any_io_executor executor, std::int64_t first, std::int64_t pageSize,
              std::int64_t fullPages, std::int64_t lastCount)
      : client_(client), executor_(std::move(executor)), first_(first), pageSize_(pageSize), fullPages_(fullPages),
        lastCount_(lastCount) {}

  // The next page, once the node has answered for it: `start` and `count` must be those of the
  // next page. Throws what its query threw.
  net::awaitable<node::DetailedMomentumPage> next(std::int64_t start, std::int64_t count) {
    if (out_.empty()) {
      out_.push_back(send(start, count));
      ++sent_;
    }
    for (std::int64_t ahead = 1; ahead <= pagesAhead && sent_ <= fullPages_ && sent_ <= taken_ + pagesAhead; ++ahead) {
      // A start beyond the 64-bit range is left to the pass, which fails at that page.
      std::int64_t offset = 0;
      std::int64_t pageStart = 0;
      if (__builtin_mul_overflow(sent_, pageSize_, &offset) || __builtin_add_overflow(first_, offset, &pageStart))
        break;
      out_.push_back(send(pageStart, sent_ < fullPages_ ? pageSize_ : lastCount_));
      ++sent_;
    }
    // One turn of the executor lets the queries just spawned begin and hand their requests to the
    // connection's writer before the pass works through a page that is here already.
    co_await net::post(executor_, net::use_awaitable);
    const std::shared_ptr<PageQuery> query = out_.front();
    if (query->start != start || query->count != count) {
      throw PollCycleError("page query out of order: " + std::to_string(query->count) + " from " +
                           std::to_string(query->start) + " sent, " + std::to_string(count) + " from " +
                           std::to_string(start) + " wanted");
    }
    while (!query->finished) co_await query->done.async_wait(net::as_tuple(net::use_awaitable));
    out_.pop_front();
    ++taken_;
    if (query->error) std::rethrow_exception(query->error);
    co_return std::move(query->page);
  }

  // Stops the queries still out and waits until each has finished; their outcome is dropped.
  // Also after a cancellation of the pass, so that no query outlives what it uses.
  net::awaitable<void> abandon() {
    for (const std::shared_ptr<PageQuery>& query : out_) {
      if (!query->finished) query->stop.emit(net::cancellation_type::terminal);
    }
    co_await net::this_coro::reset_cancellation_state();
    co_await net::this_coro::throw_if_cancelled(false);
    for (const std::shared_ptr<PageQuery>& query : out_) {
      while (!query->finished) co_await query->done.async_wait(net::as_tuple(net::use_awaitable));
    }
    out_.clear();
  }

private:
  std::shared_ptr<PageQuery> send(std::int64_t start, std::int64_t count) {
    auto query = std::make_shared<PageQuery>(executor_, start, count);
    net::co_spawn(executor_, client_.getDetailedMomentumsByHeight(start, count),
                  net::bind_cancellation_slot(query->stop.slot(), [query](std::exception_ptr error,
                                                                          node::DetailedMomentumPage page) {
                    query->finished = true;
                    query->error = std::move(error);
                    query->page = std::move(page);
                    query->done.cancel();
                  }));
    return query;
  }

  node::NodeClient& client_;
  net::any_io_executor executor_;
  const std::int64_t first_;
  const std::int64_t pageSize_;
  const std::int64_t fullPages_;
  const std::int64_t lastCount_;
  std::deque<std::shared_ptr<PageQuery>> out_;  // sent and not taken yet, in page order
  std::int64_t sent_ = 0;                       // pages whose query went out
  std::int64_t taken_ = 0;                      // pages taken by the pass
};

// Takes the next page, the momentums from `start` on, `count` of them, checks it and appends its
// message lines.
net::awaitable<void> fetchPage(PageQueries& queries, const EngineSettings& settings, std::int64_t start,
                               std::int64_t count, PendingLines& pending, MessageGate& gate) {
  node::DetailedMomentumPage page = co_await queries.next(start, count);
  checkPage(page, start, count);
  std::vector<std::string> found = extractMomentumData(page, settings, &gate);
  for (const std::string& line : found) pending.append(line);
}

// Puts the pending lines (if any) on the wall, as one batch on top of the earlier ones. Lines whose
// block the wall shows already (put there by a pass whose height was never recorded) are left
// out, with one line that says how many. Yields false when nothing could be written because work
// is left half done in the site's working copy (said in one line): the pass then records nothing.
net::awaitable<bool> flush(SitePublisher& publisher, PendingLines& pending) {
  if (pending.chunks.empty()) co_return true;
  std::vector<std::string> chunks = std::move(pending.chunks);
  pending.chunks.clear();
  pending.bytes = 0;
  const WallUpdate update = co_await publisher.updateWall(std::move(chunks));
  if (update.halfDone) {
    printLine("Nothing written to the wall: " + *update.halfDone +
              "; no height recorded, the messages are fetched again at the next pass");
    co_return false;
  }
  if (update.leftOut > 0)
    printLine("Already on the wall, not added again: " + std::to_string(update.leftOut) + " message lines");
  if (update.written) pending.wallChanged = true;
  co_return true;
}

// Records `height` in the progress file, once the wall holds the lines up to it.
void record(const std::filesystem::path& progressPath, std::int64_t height, const PollOptions& options) {
  if (options.beforeRecord) options.beforeRecord(height);
  writeFileAtomically(progressPath, std::to_string(height));
}

// The take-down list as this pass reads it; a list that cannot be read or holds a malformed line
// leaves `takedowns` (the last good one) in force, which one line says.
void readTakedowns(const EngineSettings& settings, TakedownList& takedowns) {
  const std::filesystem::path path = std::filesystem::current_path() / "." / settings.takedownFileName;
  try {
    takedowns = readTakedownList(path);
  } catch (const TakedownListError& error) {
    printLine(std::string(error.what()) + ": the last good take-down list stays in force");
  }
}

// Takes the lines of the listed blocks off the wall, when any stand there, and starts a publishing
// step of its own for them.
net::awaitable<void> takeDownListedLines(const TakedownList& takedowns, SitePublisher& publisher,
                                         std::int64_t height) {
  const std::vector<std::string> hashes = takedowns.blockHashes();
  if (hashes.empty()) co_return;
  const WallTakedown takedown = co_await publisher.takeDown(hashes);
  if (takedown.halfDone) {
    printLine("Nothing taken down from the wall: " + *takedown.halfDone + "; the take-down waits for the next pass");
    co_return;
  }
  if (takedown.removed.empty()) co_return;
  for (const std::string& hash : takedown.removed) printLine("Taken down from the wall: block " + hash);
  const std::size_t count = takedown.removed.size();
  publisher.startBuildAndPush(height, "Take down " + std::to_string(count) + (count == 1 ? " message line" : " message lines"));
}

net::awaitable<void> pass(node::NodeClient& client, const EngineSettings& settings, SitePublisher& publisher,
                          const PollOptions& options, TakedownList& takedowns) {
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
  printLine("Last Momentum:" + std::string(trimmedProgressText(progress.text)) + " (behind by " +
            std::to_string(gap) + ")");
  readTakedowns(settings, takedowns);
  co_await takeDownListedLines(takedowns, publisher, progress.height);
  MessageGate gate(takedowns, settings.maxLinesPerSender, settings.maxMessageLength);
  const std::string sleeping = "[-] Sleeping " + std::to_string(settings.sleepSeconds) + " seconds...";

  if (gap < 0) {
    // A node still syncing, or another node: wait for it. Asking it for a range would fail, and
    // recording its frontier would fetch again what the wall already shows.
    printLine("Node is behind: its frontier is " + std::to_string(-gap) + " momentums below the stored height " +
              std::to_string(progress.height));
    publisher.startRetryIfUnpublished(progress.height);
    printLine(sleeping);
    co_return;
  }

  // Heights begin at 1, where the range query starts a range asked for below it: from a stored
  // height below 0 the momentums to fetch are those from 1 to the frontier.
  PendingLines pending;
  std::int64_t start = checkedAdd(progress.height, 1);
  if (start < 1) {
    start = 1;
    gap = std::max<std::int64_t>(frontier.height, 0);
  }
  // One page for a short gap; otherwise full pages one after the other, then the remainder (also
  // when it is 0).
  const bool inPages = gap > settings.catchUpThreshold;
  const std::int64_t fullPages = inPages ? gap / settings.pageSize : 0;
  const std::int64_t remainder = inPages ? gap % settings.pageSize : gap;
  PageQueries queries(client, co_await net::this_coro::executor, start, settings.pageSize, fullPages, remainder);
  std::exception_ptr failure;
  bool halted = false;           // a checkpoint could write nothing: the pass ends there
  std::int64_t recorded = progress.height;
  try {
    // After a page, at a checkpoint, the wall and the progress file advance together, so that an
    // error later in the pass costs only the pages since then.
    auto lastCheckpoint = std::chrono::steady_clock::now();
    for (std::int64_t i = 0; i < fullPages; ++i) {
      co_await fetchPage(queries, settings, start, settings.pageSize, pending, gate);
      start = checkedAdd(start, settings.pageSize);
      const bool lastQuery = i + 1 == fullPages && remainder == 0;
      const auto now = std::chrono::steady_clock::now();
      if (lastQuery || (now - lastCheckpoint < options.checkpointInterval && pending.bytes < options.checkpointBytes))
        continue;
      if (!co_await flush(publisher, pending)) {
        halted = true;
        break;
      }
      recorded = start - 1;
      record(progressPath, recorded, options);
      printLine("Checkpoint: momentum " + std::to_string(recorded) + " of " + std::to_string(frontier.height));
      lastCheckpoint = std::chrono::steady_clock::now();
    }
    if (!halted) co_await fetchPage(queries, settings, start, remainder, pending, gate);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure || halted) {
    co_await queries.abandon();
    if (failure) std::rethrow_exception(failure);
  }

  gate.reportSendersOverTheBound();
  // The wall first: the height is recorded only once the lines are on the page, so that a failed
  // update leaves the range to be fetched again at the next start. A stop between the two (or a
  // failed record) does the same; the lines already on the page are then left out.
  if (halted || !co_await flush(publisher, pending)) {
    // Lines of earlier checkpoints reached the wall: their step says what stands in its way.
    if (pending.wallChanged) publisher.startBuildAndPush(recorded);
    printLine(sleeping);
    co_return;
  }
  record(progressPath, frontier.height, options);
  if (pending.wallChanged) {
    publisher.startBuildAndPush(frontier.height);
  } else {
    publisher.startRetryIfUnpublished(frontier.height);
  }
  printLine(sleeping);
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
  TakedownList takedowns = options.takedowns;
  for (std::int64_t passes = 1;; ++passes) {
    co_await pass(client, settings, publisher, options, takedowns);
    if (options.maxPasses && passes >= *options.maxPasses) co_return;
    timer.expires_after(std::chrono::seconds(settings.sleepSeconds));
    co_await timer.async_wait(net::use_awaitable);
  }
}

}  // namespace wall_engine
