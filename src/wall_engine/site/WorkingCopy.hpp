#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "wall_engine/Settings.hpp"

namespace wall_engine {

class ScriptRunner;

/// The name of the wall page's merge driver in git's configuration (merge.wall-page.driver) and
/// in the page's merge attribute.
inline constexpr std::string_view wallMergeDriver = "wall-page";

/// The command git runs to merge the wall page: `wallTool` (quoted for the shell git runs it
/// with) merge-wall and git's placeholders for the three pages, the marker size and the path.
std::string wallMergeDriverCommand(std::string_view wallTool);

/// Whether `subject` is the subject of a commit the engine makes ("Update for Momentum " and a
/// height, or "Take down N message lines").
bool isEngineCommitSubject(std::string_view subject);

/// What a person left half done in the working copy that `runner` works in: "a merge is in
/// progress" (or a rebase, a cherry-pick, a revert) or "unmerged files: " and their paths, each
/// followed by " in " and the working copy; nothing when the copy is whole. Looks with git
/// rev-parse --git-path and git ls-files --unmerged; throws what the runner throws.
boost::asio::awaitable<std::optional<std::string>> halfDoneWork(ScriptRunner& runner);

/// Readies the working copy for a commit of the engine's: throws PublishError when work is left
/// half done in it (nothing may be staged then), keeps the wall page's temporary files out of
/// the commits (the working copy's own exclude file), and sets the wall page's merge driver up
/// (the page's merge attribute in the working copy's own attributes file, and git's
/// configuration of the driver), so that every merge and rebase of the page in this working
/// copy, by the engine or by a person, merges its message lines by block.
boost::asio::awaitable<void> prepareForCommit(ScriptRunner& runner, const EngineSettings& settings);

/// git push; when the remote refuses because it has commits the working copy lacks (git fetch,
/// then git rev-list --count HEAD..@{upstream} tells), the local commits that the remote never had
/// are put on top of its branch (git rebase --rebase-merges --onto) and pushed again. Commits that
/// were pushed once and that the remote no longer has are not put back: the commits put on top
/// are those after the fork point, the newest commit of the remote branch, as this working copy
/// saw it, that HEAD holds. A line names the local commits that are not the engine's before they
/// are rewritten. A rebase that stops is undone (git rebase --abort; only the engine's own) and
/// a PublishError names the commit and the files; a push refused for another reason throws the
/// push's ScriptRunnerError.
boost::asio::awaitable<void> pushIntegrating(ScriptRunner& runner);

}  // namespace wall_engine
