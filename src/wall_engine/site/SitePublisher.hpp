#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "wall_engine/Settings.hpp"
#include "wall_engine/site/WallPage.hpp"

namespace wall_engine {

/// The site build script for the generator launcher `jekyll`: one command, `jekyll` build.
std::string buildScript(const std::string& jekyll);

/// What a publishing step publishes.
enum class PublishForm {
  /// New lines are on the wall: build, then git add ., commit and push (a commit with nothing to
  /// commit fails and skips the push).
  newLines,
  /// Again after a step that did not succeed: build, then git add ., a commit only when something
  /// is staged (git diff --cached --quiet tells), and a push of what the remote lacks.
  retry,
};

/// Runs the build and publish commands for `height` in `siteDirectory`, each within
/// `publishTimeoutSeconds`; completes when done and yields whether every command succeeded. A
/// failed command (or one that ran out of time) is reported as one line ("Jekyll Build error: "
/// or "Git error: " + the error's text form) and never thrown; the publish commands run after a
/// failed build too. Other failures (a script that cannot be split into words, an operating
/// system failure) propagate. Git's "hint: " lines are dropped from what its commands write.
///
/// Before `git add .` the working copy is readied (prepareForCommit): nothing is staged while a
/// merge, rebase, cherry-pick or revert is in progress or a file is unmerged ("Git error: " + the
/// PublishError's text); the wall page's temporary files are kept out of the commits, and the
/// page gets its merge driver (`wallTool` merge-wall). When the remote refuses the push because it
/// has commits the working copy lacks, the local commits it never had are put on top of them and
/// pushed again (pushIntegrating); an integration that stops is undone, and one "Git error: " line
/// names the commit and the files that must be integrated by hand.
/// With a `subject`, the step's commit gets it instead of "Update for Momentum " and the height.
boost::asio::awaitable<bool> buildAndPush(std::int64_t height, const EngineSettings& settings,
                                          PublishForm form = PublishForm::newLines, std::string subject = {});

/// How a take-down of lines on the wall went.
struct WallTakedown {
  /// The blocks whose lines went, in page order.
  std::vector<std::string> removed;
  /// Why nothing was written at all, as WallUpdate::halfDone says.
  std::optional<std::string> halfDone;
};

/// Serialises wall updates and publishing steps on one executor: steps never overlap, and the
/// wall page is never rewritten while a step runs. Waiters are served in the order they came.
/// It keeps whether the site is published: a step that does not succeed leaves it unpublished
/// until a later step succeeds (see startRetryIfUnpublished).
class SitePublisher {
public:
  SitePublisher(boost::asio::any_io_executor executor, EngineSettings settings);
  ~SitePublisher();
  SitePublisher(const SitePublisher&) = delete;
  SitePublisher& operator=(const SitePublisher&) = delete;

  /// Waits until no publishing step runs, then updates the wall page with the message lines
  /// (wall_engine::updateWall; throws WallUpdateError). Writes nothing, and says why in the
  /// result's halfDone, while a person's merge, rebase, cherry-pick or revert is in progress in
  /// the site's working copy or a file is unmerged (looked at without a console line; a site that
  /// is no git working copy counts as whole).
  boost::asio::awaitable<WallUpdate> updateWall(std::vector<std::string> lines);

  /// Waits until no publishing step runs, then takes the message lines of the blocks `hashes` off
  /// the wall page (takeDownMessageLines; throws WallUpdateError), unless work is left half done
  /// in the site's working copy, as updateWall does.
  boost::asio::awaitable<WallTakedown> takeDown(std::vector<std::string> hashes);

  /// Starts buildAndPush(height) in the background and returns at once; the step begins when the
  /// steps and updates queued before it are done. A failure other than a failed command is
  /// printed on standard error as "publishing step for momentum <height> failed: <reason>". With
  /// a `subject`, the commit gets it.
  void startBuildAndPush(std::int64_t height, std::string subject = {});

  /// When the site is unpublished and no step runs or waits to run: prints "Publishing again: "
  /// and the reason, starts a step in the retry form for `height` as startBuildAndPush does, and
  /// yields true. Otherwise yields false and does nothing.
  bool startRetryIfUnpublished(std::int64_t height);

  /// Takes the site as unpublished, for a reason that no step of this engine knows of (at start:
  /// the step of the engine's last run may have failed or not have finished).
  void assumeUnpublished();

  /// Waits until no publishing step runs or waits to run (for a clean stop and for tests).
  boost::asio::awaitable<void> waitIdle();

private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace wall_engine
