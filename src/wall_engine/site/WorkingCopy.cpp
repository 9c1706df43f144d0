#include "wall_engine/site/WorkingCopy.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "wall_engine/Console.hpp"
#include "wall_engine/Errors.hpp"
#include "wall_engine/site/ScriptRunner.hpp"
#include "wall_engine/site/detail/ScriptWords.hpp"

namespace wall_engine {

namespace net = boost::asio;
namespace fs = std::filesystem;

namespace {

// The working copy's folder inside its repository ("" at the top, else ending in "/"), then one
// path per line: the files and folders that mark an operation in progress, in the order of
// operationNames, then the working copy's own exclude and attributes files.
constexpr std::string_view statePathsScript =
    "    git rev-parse --show-prefix --git-path MERGE_HEAD --git-path rebase-merge --git-path rebase-apply "
    "--git-path CHERRY_PICK_HEAD --git-path REVERT_HEAD --git-path info/exclude --git-path info/attributes\n    ";
constexpr std::string_view operationNames[] = {"a merge", "a rebase", "a rebase", "a cherry-pick", "a revert"};
// Entries "<mode> <object> <stage>\t<path>", each ended by a NUL; a path once per stage it has.
constexpr std::string_view unmergedScript = "    git ls-files --unmerged -z\n    ";
constexpr std::string_view pushScript = "    git push\n    ";
// What the working copy knows of the remote branch: the last state it pushed or fetched.
constexpr std::string_view upstreamScript = "    git rev-parse @{upstream}\n    ";
// Where the integration begins: HEAD and the remote branch just fetched.
constexpr std::string_view positionsScript = "    git rev-parse HEAD @{upstream}\n    ";
constexpr std::string_view fetchScript = "    git fetch\n    ";
// How many commits of the upstream branch HEAD lacks, in decimal and a line feed.
constexpr std::string_view behindScript = "    git rev-list --count HEAD..@{upstream}\n    ";
// The fork point that the remote branch's reflog shows: exit code 1 when it shows none.
constexpr std::string_view forkPointScript = "    git merge-base --fork-point @{upstream} HEAD\n    ";
constexpr std::string_view mergeBaseScript = "    git merge-base @{upstream} HEAD\n    ";
// The commit a stopped rebase was putting on top: abbreviated hash, parents and subject.
constexpr std::string_view stoppedAtScript = "    git log -1 --format=%h%x09%p%x09%s REBASE_HEAD\n    ";
constexpr std::string_view abortScript = "    git rebase --abort\n    ";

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

// `text` as a pattern of an exclude or attributes file that matches it alone: its wildcard
// characters taken literally.
std::string literalPattern(std::string_view text) {
  std::string pattern;
  for (const char c : text) {
    if (c == '*' || c == '?' || c == '[' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern;
}

// The exclude pattern of the wall page's temporary files: AtomicFile names them "." + the page's
// file name + ".tmp-" + six characters, in the page's folder.
std::string temporariesPattern(const std::string& wallFileName) {
  return "." + literalPattern(fs::path(wallFileName).filename().string()) + ".tmp-*";
}

// The attributes line that gives the wall page its merge driver: the page's path from the top of
// the repository, or (in a folder whose name an attributes file cannot hold unquoted) its name.
std::string mergeAttributeLine(std::string_view prefix, const std::string& wallFileName) {
  const bool plain = std::none_of(prefix.begin(), prefix.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '"' || static_cast<unsigned char>(c) < 0x20;
  });
  const std::string path = plain ? "/" + literalPattern(prefix) + literalPattern(wallFileName)
                                 : literalPattern(fs::path(wallFileName).filename().string());
  return path + " merge=" + std::string(wallMergeDriver);
}

// Adds `line` to the file `path` unless it is a line of it already. The working copy's own info
// files are never committed or pushed: they set the engine's working copy up without changing
// anything the owners share.
void addLineOnce(const fs::path& path, const std::string& line, const std::function<PublishError(int)>& failed) {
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
    for (const auto& existing : linesOf(content))
      if (existing == line) {
        ::close(fd);
        return;
      }
    std::string addition = content.empty() || content.back() == '\n' ? "" : "\n";
    addition += line + "\n";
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

// What the working copy's state files say: the operation in progress, if any, where the working
// copy stands in its repository, and where its info files are.
struct WorkingCopyState {
  std::optional<std::string_view> operation;
  fs::path rebaseDirectory;  // where a rebase keeps its state while it is in progress
  std::string prefix;
  fs::path excludeFile;
  fs::path attributesFile;
};

net::awaitable<WorkingCopyState> readWorkingCopyState(ScriptRunner& runner) {
  const std::vector<std::string> lines = linesOf(co_await runner.outputOf(statePathsScript));
  if (lines.size() != std::size(operationNames) + 3) throw unreadableGitOutput("git rev-parse --git-path");
  // git gives the paths relative to the working copy, or absolute.
  const fs::path site = runner.workingDirectory();
  WorkingCopyState state;
  state.prefix = lines[0];
  std::error_code ec;
  for (std::size_t i = 0; i < std::size(operationNames) && !state.operation; ++i)
    if (fs::exists(site / lines[i + 1], ec)) state.operation = operationNames[i];
  state.rebaseDirectory = site / lines[2];
  state.excludeFile = site / lines[lines.size() - 2];
  state.attributesFile = site / lines.back();
  co_return state;
}

// A local commit as git log shows it.
struct LocalCommit {
  std::string hash;  // abbreviated
  bool merge = false;
  std::string subject;
};

// Reads "%h\t%p\t%s" lines.
std::vector<LocalCommit> localCommits(std::string_view log) {
  std::vector<LocalCommit> commits;
  for (const std::string& line : linesOf(log)) {
    const std::size_t first = line.find('\t');
    const std::size_t second = first == std::string::npos ? std::string::npos : line.find('\t', first + 1);
    if (second == std::string::npos) continue;
    const std::string_view parents = std::string_view(line).substr(first + 1, second - first - 1);
    commits.push_back(LocalCommit{line.substr(0, first), parents.find(' ') != std::string_view::npos,
                                  line.substr(second + 1)});
  }
  return commits;
}

// 1a2b3c4 "Fix the title"
std::string quoted(const LocalCommit& commit) { return commit.hash + " \"" + commit.subject + "\""; }

// The commit that the remote branch and HEAD last shared as this working copy saw the remote:
// what it knew of the remote before it fetched (`known`: its last push or fetch) when HEAD holds
// that, else the fork point the remote branch's reflog shows, else their merge base.
net::awaitable<std::string> replayBase(ScriptRunner& runner, const std::string& known) {
  const std::vector<int> either{0, 1};
  const std::string holdsKnown = "    git merge-base --is-ancestor " + known + " HEAD\n    ";
  if (!known.empty() && co_await runner.exitCodeOf(holdsKnown, either) == 0) co_return known;
  const CommandResult forkPoint = co_await runner.resultOf(forkPointScript, either);
  if (forkPoint.exitCode == 0 && !linesOf(forkPoint.output).empty()) co_return linesOf(forkPoint.output).front();
  const std::vector<std::string> mergeBase = linesOf(co_await runner.outputOf(mergeBaseScript));
  if (mergeBase.empty()) throw unreadableGitOutput("git merge-base");
  co_return mergeBase.front();
}

std::string rebaseScript(const std::string& onto, const std::string& base) {
  // The user's git configuration must not change what the rebase does: no stash of uncommitted
  // changes, no other branch moved along, no commits squashed; a person's merge commits are kept.
  return "    git -c rebase.autoStash=false -c rebase.updateRefs=false -c rebase.autoSquash=false rebase "
         "--rebase-merges --onto " +
         onto + " " + base + "\n    ";
}

// The first line of a small file of git's state, or nothing.
std::optional<std::string> stateLine(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[256];
  ssize_t count;
  do count = ::read(fd, buffer, sizeof buffer);
  while (count < 0 && errno == EINTR);
  ::close(fd);
  if (count < 0) return std::nullopt;
  const std::string_view text(buffer, static_cast<std::size_t>(count));
  return std::string(text.substr(0, text.find('\n')));
}

// Where a rebase begins: HEAD's commit and the commit it puts the others on.
struct RebaseStart {
  std::string head;
  std::string onto;
};

// Puts the commits after `base` on top of `start.onto`. When that stops, the rebase is undone:
// the working copy is as before, the local commits included.
net::awaitable<void> rebaseOntoUpstream(ScriptRunner& runner, const std::string& base, const RebaseStart& start) {
  const std::string script = rebaseScript(start.onto, base);
  // git rebase exits with 1 when it stopped, or when it did not begin (a work tree that is not
  // clean, a pre-rebase hook that refused), with 128 when it refused to begin for other reasons,
  // a rebase already in progress among them.
  const std::vector<int> stopped{0, 1};
  if (co_await runner.exitCodeOf(script, stopped) == 0) co_return;
  const WorkingCopyState state = co_await readWorkingCopyState(runner);
  const std::string shown = detail::commandText(detail::splitWords(detail::splitCommands(script).front()));
  // Only the engine's own rebase is undone: one that a person began meanwhile started elsewhere.
  const bool own = state.operation == "a rebase" && stateLine(state.rebaseDirectory / "orig-head") == start.head &&
                   stateLine(state.rebaseDirectory / "onto") == start.onto;
  if (!own) throw runner.failedCommand(shown, 1);
  const std::vector<int> eitherWay{0, 128};
  const CommandResult stoppedAt = co_await runner.resultOf(stoppedAtScript, eitherWay);
  const std::vector<LocalCommit> commits = localCommits(stoppedAt.output);
  const std::vector<std::string> conflicted = unmergedPaths(co_await runner.outputOf(unmergedScript));
  co_await runner.run(abortScript);
  std::string commit = "the local commits";
  if (stoppedAt.exitCode == 0 && !commits.empty()) {
    const LocalCommit& at = commits.front();
    if (isEngineCommitSubject(at.subject))
      commit = "the engine's commit " + quoted(at);
    else
      commit = std::string(at.merge ? "the local merge commit " : "the local commit ") + quoted(at) +
               ", which is not the engine's";
  }
  throw integrationConflict(commit, pathsText(conflicted), runner.workingDirectory());
}

}  // namespace

std::string wallMergeDriverCommand(std::string_view wallTool) {
  // git runs the driver with the shell: the program's path in single quotes.
  std::string quoted = "'";
  for (const char c : wallTool) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  quoted += "'";
  return quoted + " merge-wall %O %A %B --marker-size %L --name %P";
}

bool isEngineCommitSubject(std::string_view subject) {
  const auto number = [](std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  constexpr std::string_view update = "Update for Momentum ";
  if (subject.starts_with(update)) return number(subject.substr(update.size()));
  constexpr std::string_view takeDown = "Take down ";
  if (!subject.starts_with(takeDown)) return false;
  subject.remove_prefix(takeDown.size());
  const std::size_t blank = subject.find(' ');
  const std::string_view rest = blank == std::string_view::npos ? std::string_view() : subject.substr(blank);
  return number(subject.substr(0, blank)) && (rest == " message line" || rest == " message lines");
}

net::awaitable<std::optional<std::string>> halfDoneWork(ScriptRunner& runner) {
  const WorkingCopyState state = co_await readWorkingCopyState(runner);
  if (state.operation) co_return std::string(*state.operation) + " is in progress in " + runner.workingDirectory();
  const std::vector<std::string> unmerged = unmergedPaths(co_await runner.outputOf(unmergedScript));
  if (!unmerged.empty()) co_return "unmerged files in " + runner.workingDirectory() + ": " + pathsText(unmerged);
  co_return std::nullopt;
}

net::awaitable<void> prepareForCommit(ScriptRunner& runner, const EngineSettings& settings) {
  const WorkingCopyState state = co_await readWorkingCopyState(runner);
  if (state.operation) throw operationInProgress(*state.operation, runner.workingDirectory());
  const std::vector<std::string> unmerged = unmergedPaths(co_await runner.outputOf(unmergedScript));
  if (!unmerged.empty()) throw unmergedFiles(pathsText(unmerged), runner.workingDirectory());
  const fs::path& exclude = state.excludeFile;
  addLineOnce(exclude, temporariesPattern(settings.wallFileName),
              [&exclude](int error) { return excludeFileFailure(exclude.string(), std::strerror(error)); });
  const fs::path& attributes = state.attributesFile;
  addLineOnce(attributes, mergeAttributeLine(state.prefix, settings.wallFileName),
              [&attributes](int error) { return attributesFileFailure(attributes.string(), std::strerror(error)); });
  co_await runner.run("    git config merge." + std::string(wallMergeDriver) + ".driver " +
                      detail::scriptWord(wallMergeDriverCommand(settings.wallTool)) + "\n    ");
}

net::awaitable<void> pushIntegrating(ScriptRunner& runner) {
  // git push exits with 1 when the remote refuses the update, with 128 when it cannot be reached.
  const std::vector<int> accepted{0, 1};
  if (co_await runner.exitCodeOf(pushScript, accepted) == 0) co_return;
  const ScriptRunnerError refused = runner.failedCommand("git push", 1);
  const std::vector<std::string> upstream = linesOf(co_await runner.outputOf(upstreamScript));
  const std::string known = upstream.empty() ? std::string() : upstream.front();
  co_await runner.run(fetchScript);
  // Refused for another reason (a hook, a protected branch): the refusal stands.
  if (co_await runner.outputOf(behindScript) == "0\n") throw refused;
  const std::vector<std::string> positions = linesOf(co_await runner.outputOf(positionsScript));
  if (positions.size() != 2) throw unreadableGitOutput("git rev-parse HEAD @{upstream}");
  const RebaseStart start{positions[0], positions[1]};
  const std::string base = co_await replayBase(runner, known);
  const std::string logScript = "    git log --format=%h%x09%p%x09%s " + base + "..HEAD\n    ";
  std::string others;
  for (const LocalCommit& commit : localCommits(co_await runner.outputOf(logScript))) {
    if (isEngineCommitSubject(commit.subject)) continue;
    others += (others.empty() ? "" : ", ") + std::string(commit.merge ? "merge commit " : "") + quoted(commit);
  }
  if (!others.empty())
    printLine("Putting local commits that are not the engine's on top of the remote's new commits, with new hashes "
              "(a signature is not kept): " +
              others);
  co_await rebaseOntoUpstream(runner, base, start);
  co_await runner.run(pushScript);
}

}  // namespace wall_engine
