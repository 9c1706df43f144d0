#include "wall_engine/site/SitePublisher.hpp"

#include <cerrno>
#include <chrono>
#include <deque>
#include <exception>
#include <optional>
#include <string_view>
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
#include "wall_engine/site/WorkingCopy.hpp"
#include "wall_engine/site/detail/ScriptWords.hpp"

namespace wall_engine {

namespace net = boost::asio;

std::string buildScript(const std::string& jekyll) { return "    " + detail::scriptWord(jekyll) + " build\n    "; }

namespace {

constexpr std::string_view stageScript = "    git add .\n    ";
// Exit code 0: nothing is staged; 1: something is.
constexpr std::string_view stagedCheckScript = "    git diff --cached --quiet\n    ";

std::string commitScript(const std::string& subject) { return "    git commit -m " + detail::scriptWord(subject) + "\n    "; }

// The git commands of a step: check, stage everything, commit (in the retry form only what is
// staged), push.
net::awaitable<void> publish(ScriptRunner& runner, const std::string& subject, const EngineSettings& settings,
                             PublishForm form) {
  co_await prepareForCommit(runner, settings);
  co_await runner.run(stageScript);
  if (form == PublishForm::newLines) {
    co_await runner.run(commitScript(subject));
  } else {
    const std::vector<int> accepted{0, 1};
    if (co_await runner.exitCodeOf(stagedCheckScript, accepted) == 1) co_await runner.run(commitScript(subject));
  }
  co_await pushIntegrating(runner);
}

}  // namespace

net::awaitable<bool> buildAndPush(std::int64_t height, const EngineSettings& settings, PublishForm form,
                                  std::string subject) {
  if (subject.empty()) subject = "Update for Momentum " + std::to_string(height);
  const std::string build = buildScript(settings.jekyll);
  ScriptRunner runner(co_await net::this_coro::executor);
  runner.setTimeLimit(std::chrono::seconds(settings.publishTimeoutSeconds));
  runner.setGitHintsDropped(true);
  runner.changeDirectory(settings.siteDirectory);
  bool succeeded = true;
  try {
    co_await runner.run(build);
  } catch (const ScriptRunnerError& error) {
    printLine(std::string("Jekyll Build error: ") + error.what());
    succeeded = false;
  }
  try {
    co_await publish(runner, subject, settings, form);
  } catch (const ScriptRunnerError& error) {
    printLine(std::string("Git error: ") + error.what());
    succeeded = false;
  } catch (const PublishError& error) {
    printLine(std::string("Git error: ") + error.what());
    succeeded = false;
  }
  co_return succeeded;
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
  int steps = 0;  // publishing steps started and not yet over
  // Why the site is unpublished; none while the last step succeeded (or none has run).
  std::optional<std::string_view> unpublished;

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
  // The turn may have been granted before this coroutine ran: its wake-up then found no wait.
  if (waiter == nullptr || waiter->granted) co_return;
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

// Counts a publishing step from its start until it is over, whatever ends it.
template <typename StatePointer>
class StepCount {
public:
  explicit StepCount(StatePointer state) : state_(std::move(state)) {}
  ~StepCount() { --state_->steps; }
  StepCount(const StepCount&) = delete;
  StepCount& operator=(const StepCount&) = delete;

private:
  StatePointer state_;
};

constexpr std::string_view failedStep = "the last publishing step did not succeed";

template <typename StatePointer>
net::awaitable<void> runStep(StatePointer state, std::shared_ptr<Waiter> waiter, std::int64_t height,
                             PublishForm form, std::string subject) {
  const StepCount<StatePointer> count(state);
  co_await awaitTurn(state, waiter);
  const Turn<StatePointer> turn(state);
  // Unpublished until this step has succeeded, also when it ends with an exception.
  state->unpublished = failedStep;
  if (co_await buildAndPush(height, state->settings, form, std::move(subject))) state->unpublished.reset();
}

template <typename StatePointer>
void spawnStep(const StatePointer& state, std::int64_t height, PublishForm form, std::string subject = {}) {
  ++state->steps;
  net::co_spawn(state->executor, runStep(state, state->enqueue(), height, form, std::move(subject)),
                [height](std::exception_ptr failure) {
    if (failure)
      printErrorLine("publishing step for momentum " + std::to_string(height) + " failed: " + describe(failure));
  });
}

}  // namespace

SitePublisher::SitePublisher(net::any_io_executor executor, EngineSettings settings)
    : state_(std::make_shared<State>()) {
  state_->executor = std::move(executor);
  state_->settings = std::move(settings);
}

SitePublisher::~SitePublisher() = default;

namespace {

// Why nothing may be written into the site's working copy now: work that a person left half done
// there (a merge or rebase that an abort would reset the page by, an unmerged page whose conflict
// lines written over would hide). Looked at quietly; a site that is no git working copy (or where
// git is missing) counts as whole, and its publishing step reports what git says.
net::awaitable<std::optional<std::string>> workLeftHalfDone(const net::any_io_executor& executor,
                                                           const EngineSettings& settings) {
  ScriptRunner runner(executor);
  runner.setTimeLimit(std::chrono::seconds(settings.publishTimeoutSeconds));
  runner.setQuiet(true);
  runner.changeDirectory(settings.siteDirectory);
  try {
    co_return co_await halfDoneWork(runner);
  } catch (const ScriptRunnerError&) {
    co_return std::nullopt;
  }
}

}  // namespace

net::awaitable<WallUpdate> SitePublisher::updateWall(std::vector<std::string> lines) {
  const auto state = state_;
  co_await awaitTurn(state, state->enqueue());
  const Turn<std::shared_ptr<State>> turn(state);
  if (auto halfDone = co_await workLeftHalfDone(state->executor, state->settings))
    co_return WallUpdate{false, 0, std::move(halfDone)};
  co_return wall_engine::updateWall(lines, state->settings);
}

net::awaitable<WallTakedown> SitePublisher::takeDown(std::vector<std::string> hashes) {
  const auto state = state_;
  co_await awaitTurn(state, state->enqueue());
  const Turn<std::shared_ptr<State>> turn(state);
  if (auto halfDone = co_await workLeftHalfDone(state->executor, state->settings))
    co_return WallTakedown{{}, std::move(halfDone)};
  const EngineSettings& settings = state->settings;
  co_return WallTakedown{takeDownMessageLines(settings.siteDirectory + settings.wallFileName, hashes), std::nullopt};
}

void SitePublisher::startBuildAndPush(std::int64_t height, std::string subject) {
  spawnStep(state_, height, PublishForm::newLines, std::move(subject));
}

bool SitePublisher::startRetryIfUnpublished(std::int64_t height) {
  if (!state_->unpublished || state_->steps > 0) return false;
  printLine("Publishing again: " + std::string(*state_->unpublished));
  spawnStep(state_, height, PublishForm::retry);
  return true;
}

void SitePublisher::assumeUnpublished() {
  state_->unpublished = "the site may hold changes of the engine's last run that were not published";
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
