// wall-engine: mirrors the ledger's wall messages onto the wall page of a Jekyll site.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "node/NodeClient.hpp"
#include "wall_engine/Console.hpp"
#include "wall_engine/Errors.hpp"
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

}  // namespace

// Command-line arguments are accepted and ignored: the settings come from the environment.
int main(int /*argc*/, char** /*argv*/) {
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

  ioc.run();
  return status;
}
