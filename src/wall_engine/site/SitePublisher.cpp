#include "wall_engine/site/SitePublisher.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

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

namespace {

namespace fs = std::filesystem;

constexpr std::string_view stageScript = "    git add .\n    ";
// Exit code 0: nothing is staged; 1: something is.
constexpr std::string_view stagedCheckScript = "    git diff --cached --quiet\n    ";
constexpr std::string_view pushScript = "    git push\n    ";
// One path per line: the files and folders that mark an operation in progress, in the order of
// operationNames, then the working copy's own exclude file.
constexpr std::string_view statePathsScript =
    "    git rev-parse --git-path MERGE_HEAD --git-path rebase-merge --git-path rebase-apply --git-path "
    "CHERRY_PICK_HEAD --git-path REVERT_HEAD --git-path info/exclude\n    ";
constexpr std::string_view operationNames[] = {"a merge", "a rebase", "a rebase", "a cherry-pick", "a revert"};
// Entries "<mode> <object> <stage>\t<path>", each ended by a NUL; a path once per stage it has.
constexpr std::string_view unmergedScript = "    git ls-files --unmerged -z\n    ";
constexpr std::string_view fetchScript = "    git fetch\n    ";
// How many commits of the upstream branch HEAD lacks, in decimal and a line feed.
constexpr std::string_view behindScript = "    git rev-list --count HEAD..@{upstream}\n    ";
// The user's git configuration must not change what the rebase does: no stash of uncommitted
// changes, no other branch moved along, the engine's commits taken as they are.
constexpr std::string_view rebaseScript =
    "    git -c rebase.autoStash=false -c rebase.updateRefs=false rebase --no-fork-point @{upstream}\n    ";
constexpr std::string_view abortScript = "    git rebase --abort\n    ";

std::string commitScript(std::int64_t height) {
  return "    git commit -m \"Update for Momentum " + std::to_string(height) + "\"\n    ";
}

std::vector<std::string> linesOf(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

// The paths of a `git ls-files --unmerged -z` listing, each once, in the listing's order.
std::vector<std::string> unmergedPaths(std::string_view listing) {
  std::vector<std::string> paths;
  while (!listing.empty()) {
    const std::size_t end = listing.find('\0');
    const std::string_view entry = listing.substr(0, end);
    listing.remove_prefix(end == std::string_view::npos ? listing.size() : end + 1);
    const std::size_t tab = entry.find('\t');
    if (tab == std::string_view::npos) continue;
    std::string path(entry.substr(tab + 1));
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(std::move(path));
  }
  return paths;
}

// The paths for one console line: ", " between them, a line feed in a name written as "\n".
std::string pathsText(const std::vector<std::string>& paths) {
  std::string text;
  for (const auto& path : paths) {
    if (!text.empty()) text += ", ";
    for (const char c : path) {
      if (c == '\n')
        text += "\\n";
      else
        text += c;
    }
  }
  return text;
}

// The exclude pattern of the wall page's temporary files: AtomicFile names them "." + the page's
// file name + ".tmp-" + six characters, in the page's folder.
std::string temporariesPattern(const std::string& wallFileName) {
  std::string pattern = ".";
  for (const char c : fs::path(wallFileName).filename().string()) {
    if (c == '*' || c == '?' || c == '[' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern + ".tmp-*";
}

// Adds `pattern` as a line of the exclude file `path` unless it is there already. The working
// copy's own exclude file is never committed or pushed, and it keeps a temporary file that a
// stopped update left behind (or one that an update by hand writes right now) out of `git add .`
// without deleting anything in the owners' working copy.
void excludeFromStaging(const fs::path& path, const std::string& pattern) {
  const auto failed = [&path](int error) { return excludeFileFailure(path.string(), std::strerror(error)); };
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) throw failed(ec.value());
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) throw failed(errno);
  std::string content;
  try {
    char buffer[16384];
    for (ssize_t count; (count = ::read(fd, buffer, sizeof buffer)) != 0;) {
      if (count < 0) {
        if (errno == EINTR) continue;
        throw failed(errno);
      }
      content.append(buffer, static_cast<std::size_t>(count));
    }
    for (const auto& line : linesOf(content))
      if (line == pattern) {
        ::close(fd);
        return;
      }
    std::string addition = content.empty() || content.back() == '\n' ? "" : "\n";
    addition += pattern + "\n";
    for (std::string_view rest = addition; !rest.empty();) {
      const ssize_t count = ::write(fd, rest.data(), rest.size());
      if (count < 0) {
        if (errno == EINTR) continue;
        throw failed(errno);
      }
      rest.remove_prefix(static_cast<std::size_t>(count));
    }
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (::close(fd) != 0) throw failed(errno);
}

// What the working copy's state files say: the operation in progress, if any, and where its
// exclude file is.
struct WorkingCopyState {
  std::optional<std::string_view> operation;
  fs::path excludeFile;
};

net::awaitable<WorkingCopyState> readWorkingCopyState(ScriptRunner& runner) {
  const std::vector<std::string> paths = linesOf(co_await runner.outputOf(statePathsScript));
  if (paths.size() != std::size(operationNames) + 1) throw unreadableGitOutput("git rev-parse --git-path");
  // git gives the paths relative to the working copy, or absolute.
  const fs::path site = runner.workingDirectory();
  WorkingCopyState state;
  std::error_code ec;
  for (std::size_t i = 0; i < std::size(operationNames) && !state.operation; ++i)
    if (fs::exists(site / paths[i], ec)) state.operation = operationNames[i];
  state.excludeFile = site / paths.back();
  co_return state;
}

// Before anything is staged: nothing half done that a commit would seal (an operation in progress,
// files with conflict markers), and the wall page's temporary files kept out.
net::awaitable<void> checkBeforeStaging(ScriptRunner& runner, const EngineSettings& settings) {
  const WorkingCopyState state = co_await readWorkingCopyState(runner);
  if (state.operation) throw operationInProgress(*state.operation, runner.workingDirectory());
  const std::vector<std::string> unmerged = unmergedPaths(co_await runner.outputOf(unmergedScript));
  if (!unmerged.empty()) throw unmergedFiles(pathsText(unmerged), runner.workingDirectory());
  excludeFromStaging(state.excludeFile, temporariesPattern(settings.wallFileName));
}

// Puts the engine's unpushed commits on top of the upstream branch. When that stops (a conflict),
// the rebase is undone: the working copy is as before, the engine's commits included.
net::awaitable<void> rebaseOntoUpstream(ScriptRunner& runner) {
  std::optional<ScriptRunnerError> failure;
  try {
    co_await runner.run(rebaseScript);
  } catch (const ScriptRunnerError& error) {
    failure = error;
  }
  if (!failure) co_return;
  const std::vector<std::string> conflicted = unmergedPaths(co_await runner.outputOf(unmergedScript));
  if (conflicted.empty()) {
    // Refused before it began (nothing to undo), or stopped for another reason than a conflict.
    const WorkingCopyState state = co_await readWorkingCopyState(runner);
    if (state.operation) co_await runner.run(abortScript);
    throw *failure;
  }
  co_await runner.run(abortScript);
  throw integrationConflict(pathsText(conflicted), runner.workingDirectory());
}

// Pushes; when the remote refuses because it has commits the working copy lacks, fetches them,
// rebases the engine's commits onto them and pushes again.
net::awaitable<void> pushIntegrating(ScriptRunner& runner) {
  // git push exits with 1 when the remote refuses the update, with 128 when it cannot be reached.
  const std::vector<int> accepted{0, 1};
  if (co_await runner.exitCodeOf(pushScript, accepted) == 0) co_return;
  const ScriptRunnerError refused = runner.failedCommand("git push", 1);
  co_await runner.run(fetchScript);
  // Refused for another reason (a hook, a protected branch): the refusal stands.
  if (co_await runner.outputOf(behindScript) == "0\n") throw refused;
  co_await rebaseOntoUpstream(runner);
  co_await runner.run(pushScript);
}

// The git commands of a step: check, stage everything, commit (in the retry form only what is
// staged), push.
net::awaitable<void> publish(ScriptRunner& runner, std::int64_t height, const EngineSettings& settings,
                             PublishForm form) {
  co_await checkBeforeStaging(runner, settings);
  co_await runner.run(stageScript);
  if (form == PublishForm::newLines) {
    co_await runner.run(commitScript(height));
  } else {
    const std::vector<int> accepted{0, 1};
    if (co_await runner.exitCodeOf(stagedCheckScript, accepted) == 1) co_await runner.run(commitScript(height));
  }
  co_await pushIntegrating(runner);
}

}  // namespace

net::awaitable<bool> buildAndPush(std::int64_t height, const EngineSettings& settings, PublishForm form) {
  const std::string build = buildScript(settings.jekyll);
  ScriptRunner runner(co_await net::this_coro::executor);
  runner.setTimeLimit(std::chrono::seconds(settings.publishTimeoutSeconds));
  runner.changeDirectory(settings.siteDirectory);
  bool succeeded = true;
  try {
    co_await runner.run(build);
  } catch (const ScriptRunnerError& error) {
    printLine(std::string("Jekyll Build error: ") + error.what());
    succeeded = false;
  }
  try {
    co_await publish(runner, height, settings, form);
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
                             PublishForm form) {
  const StepCount<StatePointer> count(state);
  co_await awaitTurn(state, waiter);
  const Turn<StatePointer> turn(state);
  // Unpublished until this step has succeeded, also when it ends with an exception.
  state->unpublished = failedStep;
  if (co_await buildAndPush(height, state->settings, form)) state->unpublished.reset();
}

template <typename StatePointer>
void spawnStep(const StatePointer& state, std::int64_t height, PublishForm form) {
  ++state->steps;
  net::co_spawn(state->executor, runStep(state, state->enqueue(), height, form), [height](std::exception_ptr failure) {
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

net::awaitable<WallUpdate> SitePublisher::updateWall(std::vector<std::string> lines) {
  const auto state = state_;
  co_await awaitTurn(state, state->enqueue());
  const Turn<std::shared_ptr<State>> turn(state);
  co_return wall_engine::updateWall(lines, state->settings);
}

void SitePublisher::startBuildAndPush(std::int64_t height) { spawnStep(state_, height, PublishForm::newLines); }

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
