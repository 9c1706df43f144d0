// wall-engine: mirrors the ledger's wall messages onto the wall page of a Jekyll site.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "node/NodeClient.hpp"
#include "wall_engine/AtomicFile.hpp"
#include "wall_engine/Console.hpp"
#include "wall_engine/Errors.hpp"
#include "wall_engine/Health.hpp"
#include "wall_engine/ServiceManager.hpp"
#include "wall_engine/cycle/PollCycle.hpp"
#include "wall_engine/cycle/ProgressFile.hpp"
#include "wall_engine/messages/TakedownList.hpp"
#include "wall_engine/Settings.hpp"
#include "wall_engine/site/SitePublisher.hpp"
#include "wall_engine/site/detail/ScriptWords.hpp"

namespace net = boost::asio;

namespace {

std::optional<std::string> environmentValue(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The wall-tool that git runs to merge the wall page: the one beside the engine's own program
// (the package installs both in one folder, the build links it beside the engine), else the first
// on PATH.
std::optional<std::string> findWallTool() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const std::filesystem::path beside = self.parent_path() / "wall-tool";
    if (::access(beside.c_str(), X_OK) == 0) return beside.string();
  }
  const std::optional<std::string> searchPath = environmentValue("PATH");
  try {
    if (const auto found = wall_engine::detail::findProgram(
            "wall-tool", searchPath ? std::optional<std::string_view>(*searchPath) : std::nullopt,
            std::filesystem::current_path()))
      return found->string();
  } catch (const std::system_error&) {
  }
  return std::nullopt;
}

constexpr std::string_view help =
    "usage: wall-engine\n"
    "Mirrors the ledger's wall messages onto the wall page of a Jekyll site in a git working copy:\n"
    "follows the node, puts each message on the page as one sanitised line, builds and pushes.\n"
    "It takes its settings from the environment (WALL_NODE_URL, WALL_SITE_DIRECTORY, ...; see\n"
    "wall-engine(1)) and keeps the height it handled in lastMomentum.txt in the current folder,\n"
    "which must exist before the first start (wall-tool check --start-at-frontier writes it).\n"
    "Other command-line arguments are ignored.\n"
    "  --help      this text\n"
    "  --version   the engine's version\n";

// The metrics and the service manager's status line, brought up to date.
class HealthReport {
public:
  HealthReport(const wall_engine::EngineSettings& settings, node::NodeClient& client)
      : metricsFile_(settings.metricsFile), client_(client) {}

  void passEnded(const wall_engine::PassSummary& pass) {
    health_.passEnded(pass);
    report();
  }
  void publishEnded(bool succeeded) {
    health_.publishEnded(succeeded, now());
    report();
  }

private:
  static std::int64_t now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  void report() {
    health_.setConnectionsMade(client_.connectionsMade());
    wall_engine::notifyStatus(health_.statusLine());
    if (metricsFile_.empty()) return;
    try {
      wall_engine::writeFileAtomically(metricsFile_, health_.metricsText(now(), wall_engine::readProcessFigures()));
    } catch (const std::system_error& error) {
      wall_engine::printErrorLine(std::string("wall-engine: cannot write the metrics file: ") + error.what());
    }
  }

  std::string metricsFile_;
  node::NodeClient& client_;
  wall_engine::EngineHealth health_;
};

// Tells the service manager's watchdog, at the interval it asks for, that the loop runs; a loop
// that stops turning stops the pings, and the service manager restarts the engine.
net::awaitable<void> feedWatchdog(std::chrono::microseconds interval) {
  net::steady_timer timer(co_await net::this_coro::executor);
  for (;;) {
    wall_engine::notifyWatchdog();
    timer.expires_after(interval);
    co_await timer.async_wait(net::use_awaitable);
  }
}

}  // namespace

// Command-line arguments other than --help and --version are accepted and ignored: the settings
// come from the environment.
int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + std::min(argc, 1), argv + argc);
  if (std::find(arguments.begin(), arguments.end(), "--help") != arguments.end()) {
    std::fwrite(help.data(), 1, help.size(), stdout);
    return 0;
  }
  if (std::find(arguments.begin(), arguments.end(), "--version") != arguments.end()) {
    std::printf("wall-engine %s\n", WALL_VERSION);
    return 0;
  }
  wall_engine::EngineSettings settings;
  try {
    settings = wall_engine::loadSettings(environmentValue);
  } catch (const wall_engine::SettingsError& e) {
    wall_engine::printErrorLine(std::string("wall-engine: ") + e.what());
    return 2;
  }

  if (const auto wallTool = findWallTool()) {
    settings.wallTool = *wallTool;
  } else {
    wall_engine::printErrorLine(
        "wall-engine: cannot find wall-tool beside the engine or on PATH: git needs it to merge the wall page");
    return 2;
  }

  // A progress file that cannot be replaced would let every pass put its lines on the wall and then
  // fail to record them: refuse to start instead.
  try {
    wall_engine::checkProgressFileReplaceable(std::filesystem::current_path() / "." / settings.progressFileName);
  } catch (const std::exception& e) {  // ProgressFileError, or a current folder that is gone
    wall_engine::printErrorLine(std::string("wall-engine: ") + e.what());
    return 2;
  }

  // The metrics file, when one is set, must be replaceable as the progress file is.
  if (!settings.metricsFile.empty()) {
    try {
      wall_engine::checkReplaceable(settings.metricsFile);
    } catch (const std::system_error& e) {
      wall_engine::printErrorLine(std::string("wall-engine: cannot write the metrics file: ") + e.what());
      return 2;
    }
  }

  // The take-down list must be good at start: nothing is taken down on a guess, nor let through.
  wall_engine::PollOptions options;
  try {
    options.takedowns = wall_engine::readTakedownList(std::filesystem::current_path() / "." / settings.takedownFileName);
  } catch (const wall_engine::TakedownListError& e) {
    wall_engine::printErrorLine(std::string("wall-engine: ") + e.what());
    return 2;
  }

  net::io_context ioc{1};
  node::NodeClient client(ioc.get_executor(), settings.nodeCaFile);
  client.setRequestTimeLimit(std::chrono::seconds(settings.requestTimeoutSeconds));
  wall_engine::SitePublisher publisher(ioc.get_executor(), settings);
  // Whether the last run's final publishing step succeeded (or ran at all) is not known here, and
  // its checkpoints may have put lines on the wall that no step published: the first pass
  // publishes once, also when it finds no new lines.
  publisher.assumeUnpublished();
  HealthReport health(settings, client);
  options.passEnded = [&health](const wall_engine::PassSummary& pass) { health.passEnded(pass); };
  publisher.setStepEnded([&health](bool succeeded) { health.publishEnded(succeeded); });
  int status = 0;

  // A stop from outside ends the process at once; the files it writes are replaced atomically.
  net::signal_set signals(ioc, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code& ec, int) {
    if (ec) return;
    client.close();
    ioc.stop();
  });

  // Connect once with retrying off; whatever the outcome, the poll cycle starts. An error that
  // ends the cycle ends the process with a non-zero status, so that a supervisor restarts it.
  net::co_spawn(
      ioc,
      [&]() -> net::awaitable<void> {
        co_await client.connect(settings.nodeUrl, false);
        co_await wall_engine::handleCli(client, settings, publisher, std::move(options));
      },
      [&](std::exception_ptr error) {
        if (!error) return;
        wall_engine::printErrorLine("wall-engine: stopped: " + wall_engine::describe(error));
        status = 1;
        client.close();
        ioc.stop();
      });

  if (const auto interval = wall_engine::watchdogInterval())
    net::co_spawn(ioc, feedWatchdog(*interval), net::detached);
  // Settings, the progress file, the take-down list and the metrics file are good: started.
  wall_engine::notifyReady();
  wall_engine::notifyStatus("started, first pass under way");

  ioc.run();
  return status;
}
