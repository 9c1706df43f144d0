#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "wall_engine/Errors.hpp"
#include "wall_engine/Settings.hpp"

namespace node {
class NodeClient;
}

namespace wall_engine {

class SitePublisher;

/// Options of the poll cycle for tests.
struct PollOptions {
  /// Complete normally after this many passes, right after the last sleep notice; none: endless.
  std::optional<std::int64_t> maxPasses;
};

/// The local date and time text "YYYY-MM-DD HH:MM:SS.000" of `seconds` since the epoch, in the
/// machine's time zone. Throws PollCycleError when the instant lies beyond the local calendar.
std::string localTimeText(std::int64_t seconds);

/// The endless poll cycle: each pass fetches the momentums from the stored height up to the
/// node's frontier, updates the wall with their message lines, records the frontier height in the
/// progress file (in the current directory) once the wall update has succeeded, starts the
/// build and publish step, and sleeps `sleepSeconds`. Completes only with the error that ends it
/// (or on cancellation), or normally after `options.maxPasses` passes.
boost::asio::awaitable<void> handleCli(node::NodeClient& client, const EngineSettings& settings,
                                       SitePublisher& publisher, PollOptions options = {});

}  // namespace wall_engine
