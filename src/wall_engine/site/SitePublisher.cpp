#include "wall_engine/site/SitePublisher.hpp"

#include <cerrno>
#include <deque>
#include <exception>
#include <system_error>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "wall_engine/Console.hpp"
#include "wall_engine/Errors.hpp"
#include "wall_engine/site/ScriptRunner.hpp"
#include "wall_engine/site/WallPage.hpp"
#include "wall_engine/site/detail/ScriptWords.hpp"

namespace wall_engine {

namespace net = boost::asio;

std::string buildScript(const std::string& jekyll) { return "    " + detail::scriptWord(jekyll) + " build\n    "; }

std::string publishScript(std::int64_t height) {
  return "    git add .\n    git commit -m \"Update for Momentum " + std::to_string(height) +
         "\"\n    git push\n    ";
}

net::awaitable<void> buildAndPush(std::int64_t height, const EngineSettings& settings) {
  const std::string build = buildScript(settings.jekyll);
  const std::string publish = publishScript(height);
  ScriptRunner runner(co_await net::this_coro::executor);
  runner.changeDirectory(settings.siteDirectory);
  try {
    co_await runner.run(build);
  } catch (const ScriptRunnerError& error) {
    printLine(std::string("Jekyll Build error: ") + error.what());
  }
  try {
    co_await runner.run(publish);
  } catch (const ScriptRunnerError& error) {
    printLine(std::string("Git error: ") + error.what());
  }
}

namespace {

// One caller waiting for its turn; release() grants the turn and wakes it by cancelling the timer.
struct Waiter {
  explicit Waiter(const net::any_io_executor& executor) : timer(executor, net::steady_timer::time_point::max()) {}
  net::steady_timer timer;
  bool granted = false;
};

}  // namespace

// Turn-taking on one thread: `busy` while an update or a step holds the turn; the others wait in
// arrival order. Idle waiters are woken when the turn falls free with nobody queued.
struct SitePublisher::State {
  net::any_io_executor executor;
  EngineSettings settings;
  bool busy = false;
  std::deque<std::shared_ptr<Waiter>> queue;
  std::vector<std::shared_ptr<Waiter>> idleWaiters;

  /// Takes the turn at once (null) or joins the queue (the waiter to await).
  std::shared_ptr<Waiter> enqueue() {
    if (!busy) {
      busy = true;
      return nullptr;
    }
    queue.push_back(std::make_shared<Waiter>(executor));
    return queue.back();
  }

  void release() {
    if (!queue.empty()) {
      const auto next = queue.front();
      queue.pop_front();
      next->granted = true;
      next->timer.cancel();
      return;
    }
    busy = false;
    for (const auto& waiter : idleWaiters) {
      waiter->granted = true;
      waiter->timer.cancel();
    }
    idleWaiters.clear();
  }
};

namespace {

// The helpers below take the state pointer as a template parameter: SitePublisher::State is private.
template <typename StatePointer>
net::awaitable<void> awaitTurn(const StatePointer& state, const std::shared_ptr<Waiter>& waiter) {
  if (waiter == nullptr) co_return;
  co_await waiter->timer.async_wait(net::as_tuple(net::use_awaitable));
  if (!waiter->granted) {
    // Cancelled from outside before the turn came: leave the queue.
    std::erase(state->queue, waiter);
    throw std::system_error(ECANCELED, std::generic_category(), "waiting for the site publisher");
  }
}

// Holds the turn for one scope.
template <typename StatePointer>
class Turn {
public:
  explicit Turn(StatePointer state) : state_(std::move(state)) {}
  ~Turn() { state_->release(); }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

private:
  StatePointer state_;
};

template <typename StatePointer>
net::awaitable<void> runStep(StatePointer state, std::shared_ptr<Waiter> waiter, std::int64_t height) {
  co_await awaitTurn(state, waiter);
  const Turn<StatePointer> turn(state);
  co_await buildAndPush(height, state->settings);
}

}  // namespace

SitePublisher::SitePublisher(net::any_io_executor executor, EngineSettings settings)
    : state_(std::make_shared<State>()) {
  state_->executor = std::move(executor);
  state_->settings = std::move(settings);
}

SitePublisher::~SitePublisher() = default;

net::awaitable<void> SitePublisher::updateWall(std::vector<std::string> lines) {
  const auto state = state_;
  co_await awaitTurn(state, state->enqueue());
  const Turn<std::shared_ptr<State>> turn(state);
  wall_engine::updateWall(lines, state->settings);
}

void SitePublisher::startBuildAndPush(std::int64_t height) {
  net::co_spawn(state_->executor, runStep(state_, state_->enqueue(), height), [height](std::exception_ptr failure) {
    if (!failure) return;
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      printErrorLine("publishing step for momentum " + std::to_string(height) + " failed: " + error.what());
    } catch (...) {
      printErrorLine("publishing step for momentum " + std::to_string(height) + " failed: unknown error");
    }
  });
}

net::awaitable<void> SitePublisher::waitIdle() {
  const auto state = state_;
  while (state->busy) {
    auto waiter = std::make_shared<Waiter>(state->executor);
    state->idleWaiters.push_back(waiter);
    co_await waiter->timer.async_wait(net::as_tuple(net::use_awaitable));
    if (!waiter->granted) {
      std::erase(state->idleWaiters, waiter);
      throw std::system_error(ECANCELED, std::generic_category(), "waiting for the site publisher");
    }
  }
}

}  // namespace wall_engine
