#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "wall_engine/Errors.hpp"
#include "wall_engine/Settings.hpp"
#include "wall_engine/messages/TakedownList.hpp"

namespace node {
class NodeClient;
}

namespace wall_engine {

class SitePublisher;

/// Options of the poll cycle; the engine uses the defaults, tests may set others.
struct PollOptions {
  /// Complete normally after this many passes, right after the last sleep notice; none: endless.
  std::optional<std::int64_t> maxPasses;
  /// A catch-up in pages makes a checkpoint after a page (other than the last) once this long has
  /// passed since the pass began or since its last checkpoint ...
  std::chrono::steady_clock::duration checkpointInterval = std::chrono::seconds(30);
  /// ... or once the lines not yet on the wall hold at least this many bytes.
  std::size_t checkpointBytes = std::size_t{4} * 1024 * 1024;
  /// Called with the height about to be recorded, after the wall update that goes with it and
  /// before the progress file is written: lets a test stop the pass at that point (by throwing)
  /// as a kill or a failed write would.
  std::function<void(std::int64_t height)> beforeRecord;
  /// The take-down list in force until a pass reads a good one (the engine's: the one it read at
  /// its start).
  TakedownList takedowns;
};

/// The local date and time text "YYYY-MM-DD HH:MM:SS.000" of `seconds` since the epoch, in the
/// machine's time zone. Throws PollCycleError when the instant lies beyond the local calendar.
std::string localTimeText(std::int64_t seconds);

/// The endless poll cycle: each pass fetches the momentums from the stored height up to the
/// node's frontier, updates the wall with their message lines, records the frontier height in the
/// progress file (in the current directory) once the wall update has succeeded, starts the
/// build and publish step (or, without new lines, a retry of a step that did not succeed), and
/// sleeps `sleepSeconds`. A catch-up in pages also puts its lines on the wall and records the
/// height at checkpoints ("Checkpoint: momentum H of F"). Every page must hold exactly the heights
/// asked for; from a stored height below 0 the fetched heights begin at 1. While the pass works
/// through one page, the query for the next is already out; pages are still taken in order, and
/// an error of a page ahead ends the pass only at that page's turn. A frontier below the
/// stored height is waited for without a query. A message line whose block the wall shows already
/// is not added again ("Already on the wall, not added again: N message lines"), so that no stop
/// between a wall update and the record of its height, nor a failed record, doubles a line.
///
/// Each pass reads the take-down list (`takedownFileName` in the current directory) again; a list
/// that cannot be read or holds a malformed line leaves the last good one in force, which the pass
/// says. The lines of listed blocks that stand on the wall are taken down ("Taken down from the
/// wall: block H") and published as a commit of their own ("Take down N message lines"); the
/// messages of listed blocks and senders are not put on the wall, nor more than
/// `maxLinesPerSender` lines of one sender in a pass, and texts longer than `maxMessageLength`
/// characters are cut (MessageGate). Completes only
/// with the error that ends it (or on cancellation), or normally after `options.maxPasses` passes.
boost::asio::awaitable<void> handleCli(node::NodeClient& client, const EngineSettings& settings,
                                       SitePublisher& publisher, PollOptions options = {});

}  // namespace wall_engine
