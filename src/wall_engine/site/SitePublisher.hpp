#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "wall_engine/Settings.hpp"

namespace wall_engine {

/// The site build script for the generator launcher `jekyll`: one command, `jekyll` build.
std::string buildScript(const std::string& jekyll);

/// The publish script for `height`: git add ., git commit -m "Update for Momentum <height>", git push.
std::string publishScript(std::int64_t height);

/// Runs the build and publish scripts for `height` in `siteDirectory`; completes when done. A
/// failed command is reported as one line ("Jekyll Build error: " or "Git error: " + the error's
/// text form) and never thrown; the publish script runs after a failed build too. Other failures
/// (a script that cannot be split into words, an operating system failure) propagate.
boost::asio::awaitable<void> buildAndPush(std::int64_t height, const EngineSettings& settings);

/// Serialises wall updates and publishing steps on one executor: steps never overlap, and the
/// wall page is never rewritten while a step runs. Waiters are served in the order they came.
class SitePublisher {
public:
  SitePublisher(boost::asio::any_io_executor executor, EngineSettings settings);
  ~SitePublisher();
  SitePublisher(const SitePublisher&) = delete;
  SitePublisher& operator=(const SitePublisher&) = delete;

  /// Waits until no publishing step runs, then updates the wall page (throws WallUpdateError).
  boost::asio::awaitable<void> updateWall(std::vector<std::string> lines);

  /// Starts buildAndPush(height) in the background and returns at once; the step begins when the
  /// steps and updates queued before it are done. A failure other than a failed command is
  /// printed on standard error as "publishing step for momentum <height> failed: <reason>".
  void startBuildAndPush(std::int64_t height);

  /// Waits until no publishing step runs or waits to run (for a clean stop and for tests).
  boost::asio::awaitable<void> waitIdle();

private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace wall_engine
