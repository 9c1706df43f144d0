// `wall-tool check`: the preflight of an installation, one line per check.
#include "Commands.hpp"

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "EnvironmentFile.hpp"
#include "NodeFrontier.hpp"
#include "TimedCommand.hpp"
#include "wall_engine/AtomicFile.hpp"
#include "wall_engine/Errors.hpp"
#include "wall_engine/Settings.hpp"
#include "wall_engine/cycle/ProgressFile.hpp"
#include "wall_engine/messages/MessageLine.hpp"
#include "wall_engine/messages/TakedownList.hpp"
#include "wall_engine/site/WallPage.hpp"
#include "wall_engine/site/WorkingCopy.hpp"

namespace wall_tool {

namespace fs = std::filesystem;

namespace {

// Time limits of the check's own waits. The node's connect attempt has the client's 5 s.
constexpr std::chrono::seconds frontierLimit{30};
// Each git and jekyll command that run starts is killed after this long, and describeFailure
// quotes the figure in its timeout reason.
constexpr std::chrono::seconds commandLimit{60};

// A check's verdict: "OK   name: text" or "FAIL name: text", then the detail lines indented.
class Report {
public:
  // The report writes to out_ directly, so the stream must outlive it.
  explicit Report(std::ostream& out) : out_(out) {}

  // The verdict is padded to the width of "FAIL " so names line up, and detail lines get five
  // spaces so they sit under the names.
  void ok(std::string_view name, std::string_view text) { line("OK   ", name, text, {}); }
  void fail(std::string_view name, std::string_view text, const std::vector<std::string>& details = {}) {
    // failed_ is never reset: one failing check makes runCheck exit with 1.
    failed_ = true;
    line("FAIL ", name, text, details);
  }
  bool failed() const { return failed_; }

private:
  void line(std::string_view verdict, std::string_view name, std::string_view text,
            const std::vector<std::string>& details) {
    out_ << verdict << name << ": " << text << '\n';
    for (const auto& detail : details) out_ << "     " << detail << '\n';
    // Flushing shows each verdict before the next check, which may be slow, starts.
    out_.flush();
  }
  std::ostream& out_;
  bool failed_ = false;
};

// Splits at line feeds, drops one carriage return ending each line, and skips lines of only spaces
// and tabs: "a\r\n \t\nb" gives {"a", "b"}, and empty text gives no lines.
std::vector<std::string> linesOf(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t") != std::string_view::npos) lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// A command that did not succeed, in one line, and its output as detail lines.
struct CommandFailure {
  std::string reason;
  std::vector<std::string> details;
};

// A command that never started or that timed out gets its reason at once. One that exited gets its
// status and, when there is output, the line that says most about why.
CommandFailure describeFailure(const std::vector<std::string>& words, const CommandOutcome& outcome) {
  const std::string command = shownCommand(words);
  CommandFailure failure;
  failure.details = linesOf(outcome.output);
  // The cut note is added before the telling line is sought, so when no line starts with fatal: or
  // error: the note itself is quoted as the last line.
  if (outcome.outputCut) failure.details.push_back("[output cut after " + std::to_string(commandOutputLimit) + " bytes]");
  switch (outcome.end) {
    case CommandOutcome::End::notStarted:
      failure.reason = "cannot start " + command + ": " + outcome.startFailure;
      return failure;
    case CommandOutcome::End::timedOut:
      failure.reason = command + " did not finish within " + std::to_string(commandLimit.count()) + " s and was killed";
      return failure;
    case CommandOutcome::End::exited:
      break;
  }
  // For output "hint: x" then "fatal: no remote" and status 1, the reason reads COMMAND exited
  // with status 1: fatal: no remote, where COMMAND is shownCommand's text.
  failure.reason = command + " exited with status " + std::to_string(outcome.exitCode);
  // The line that says what went wrong: git's first "fatal:" or "error:" line, else the last one.
  std::string_view said;
  for (const auto& line : failure.details) {
    if (line.starts_with("fatal:") || line.starts_with("error:")) {
      said = line;
      break;
    }
  }
  if (said.empty() && !failure.details.empty()) said = failure.details.back();
  if (!said.empty()) failure.reason += ": " + std::string(said);
  // A single line of output stands in the reason already.
  if (failure.details.size() == 1 && !outcome.outputCut) failure.details.clear();
  return failure;
}

// Only a normal exit with status 0 counts; a timeout or a failed start never does, whatever
// exitCode holds.
bool succeeded(const CommandOutcome& outcome) {
  return outcome.end == CommandOutcome::End::exited && outcome.exitCode == 0;
}

CommandOutcome run(const std::vector<std::string>& words, const fs::path& workingDirectory) {
  return runTimedCommand(words, workingDirectory, commandLimit);
}

void checkNode(Report& report, const wall_engine::EngineSettings& settings, const NodeFrontier& frontier) {
  // Without an answer, the failure text from queryFrontier is the whole report.
  if (!frontier.answered) {
    report.fail("node", frontier.failure);
    return;
  }
  std::string time;
  try {
    // A time stamp that utcTimeText rejects is shown as its raw number instead of failing the
    // check.
    time = wall_engine::utcTimeText(frontier.timestamp) + " UTC";
  } catch (const wall_engine::WallFormatError&) {
    time = "time stamp " + std::to_string(frontier.timestamp);
  }
  report.ok("node", settings.nodeUrl + " answers: frontier momentum " + std::to_string(frontier.height) + " of " + time);
}

void checkProgress(Report& report, const wall_engine::EngineSettings& settings, const NodeFrontier& frontier,
                   bool startAtFrontier) {
  // shown is the path printed in this check's own lines.
  const fs::path shown = fs::current_path() / settings.progressFileName;
  // The engine's own path form, so that its error texts name the file as the engine would.
  const fs::path path = fs::current_path() / "." / settings.progressFileName;
  std::error_code ec;
  // symlink_status does not follow links, so a dangling symbolic link counts as present and is
  // left to readProgressFile to judge.
  const bool present = fs::symlink_status(path, ec).type() != fs::file_type::not_found;
  // A missing file is created only with --start-at-frontier and a known frontier height; a missing
  // file without the option fails with a hint.
  if (!present && startAtFrontier) {
    if (!frontier.answered) {
      report.fail("progress file", shown.string() + " is missing and was not created: the node's frontier is unknown");
      return;
    }
    try {
      const std::string height = std::to_string(frontier.height);
      // A false return means the file appeared in the meantime; control falls through to read it
      // like any existing file.
      if (wall_engine::createFileAtomically(path, height)) {
        report.ok("progress file", shown.string() + " created with the node's frontier height " + height +
                                       ": only messages after it reach the wall");
        return;
      }
      // Another writer was first: what it wrote is checked below.
    } catch (const std::system_error& error) {
      report.fail("progress file", error.what());
      return;
    }
  } else if (!present) {
    report.fail("progress file", shown.string() +
                                     " is missing: write the height to start after into it, or create it with "
                                     "wall-tool check --start-at-frontier");
    return;
  }

  wall_engine::ProgressText progress;
  try {
    progress = wall_engine::readProgressFile(path);
  } catch (const wall_engine::ProgressFileError& error) {
    report.fail("progress file", error.what());
    return;
  }
  // The engine refuses to start with a progress file it cannot replace.
  try {
    // This runs after reading, so a file that parses but cannot be replaced still fails the check.
    wall_engine::checkProgressFileReplaceable(path);
  } catch (const wall_engine::ProgressFileError& error) {
    report.fail("progress file", error.what());
    return;
  }
  // An operator who asked for a start at the frontier learns that an existing file stays as it is.
  const std::string kept = startAtFrontier ? " (kept: --start-at-frontier writes only a missing file)" : "";
  const std::string holds = shown.string() + " holds " + std::to_string(progress.height);
  if (!frontier.answered) {
    report.ok("progress file", holds + " (the node's frontier is unknown)" + kept);
    return;
  }
  std::int64_t gap = 0;
  // The gap is the frontier height minus the stored height, checked for overflow; an overflow or a
  // negative gap means the file is ahead of the node. With frontier 1000 and 990 stored, the
  // report is 10 momentums behind; with 1010 stored, the check fails.
  if (__builtin_sub_overflow(frontier.height, progress.height, &gap) || gap < 0) {
    report.fail("progress file", holds + ", beyond the node's frontier " + std::to_string(frontier.height) +
                                     ": is it the progress file of another ledger?");
    return;
  }
  report.ok("progress file", holds + ", " + std::to_string(gap) + " momentums behind the node" + kept);
}

void checkTakedowns(Report& report, const wall_engine::EngineSettings& settings) {
  const fs::path path = fs::current_path() / settings.takedownFileName;
  std::error_code ec;
  // A missing take-down list is an OK state; any other file, even one that cannot be read, goes to
  // readTakedownList.
  if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) {
    report.ok("take-down list", path.string() + " does not exist: nothing is taken down");
    return;
  }
  try {
    const wall_engine::TakedownList list = wall_engine::readTakedownList(path);
    std::size_t blocks = 0;
    for (const auto& entry : list.entries())
      if (entry.kind == wall_engine::TakedownEntry::Kind::block) ++blocks;
    // Every entry that is not a block is counted as a sender.
    const std::size_t senders = list.entries().size() - blocks;
    report.ok("take-down list", path.string() + " holds " + std::to_string(blocks) + (blocks == 1 ? " block" : " blocks") +
                                    " and " + std::to_string(senders) + (senders == 1 ? " sender" : " senders"));
  } catch (const wall_engine::TakedownListError& error) {
    report.fail("take-down list", error.what());
  }
}

// Yields whether the site is a working copy that the engine can commit in.
bool checkSite(Report& report, const wall_engine::EngineSettings& settings) {
  // The checks run in order and stop at the first failure, with each git command run inside the
  // site folder. A false result makes runCheck skip the merge driver check.
  const fs::path site = settings.siteDirectory;
  std::error_code ec;
  if (!fs::is_directory(site, ec)) {
    report.fail("site", "site folder " + settings.siteDirectory + " does not exist");
    return false;
  }
  const std::vector<std::string> workTree{"git", "rev-parse", "--is-inside-work-tree"};
  // The command must succeed and print exactly the single line "true"; any other output fails the
  // check.
  if (const auto outcome = run(workTree, site); !succeeded(outcome) || linesOf(outcome.output) != std::vector<std::string>{"true"}) {
    const CommandFailure failure = describeFailure(workTree, outcome);
    report.fail("site", settings.siteDirectory + " is not a git working copy: " + failure.reason, failure.details);
    return false;
  }
  const std::vector<std::string> states{"git",          "rev-parse",    "--git-path", "MERGE_HEAD",
                                        "--git-path",   "rebase-merge", "--git-path", "rebase-apply",
                                        "--git-path",   "CHERRY_PICK_HEAD", "--git-path", "REVERT_HEAD"};
  const auto statePaths = run(states, site);
  if (!succeeded(statePaths)) {
    const CommandFailure failure = describeFailure(states, statePaths);
    report.fail("site", failure.reason, failure.details);
    return false;
  }
  const std::vector<std::string> paths = linesOf(statePaths.output);
  // Indexes match the --git-path arguments in order, so rebase-merge and rebase-apply both mean a
  // rebase. A relative path from git is joined to the site folder; an absolute one replaces it
  // under operator/.
  const std::string_view whatIsInProgress[] = {"a merge", "a rebase", "a rebase", "a cherry-pick", "a revert"};
  for (std::size_t i = 0; i < paths.size() && i < std::size(whatIsInProgress); ++i) {
    // Only existence is tested; with ec passed, a path that cannot be examined counts as absent.
    if (fs::exists(site / paths[i], ec)) {
      report.fail("site", std::string(whatIsInProgress[i]) + " is in progress in " + settings.siteDirectory +
                              ": finish or abort it, or the engine's commits fail");
      return false;
    }
  }
  // Files left conflicted without an operation in progress (a stash applied with a conflict): the
  // engine refuses to stage them, so that no conflict markers are committed.
  const std::vector<std::string> unmergedWords{"git", "diff", "--name-only", "--diff-filter=U"};
  const auto unmerged = run(unmergedWords, site);
  if (!succeeded(unmerged)) {
    const CommandFailure failure = describeFailure(unmergedWords, unmerged);
    report.fail("site", failure.reason, failure.details);
    return false;
  }
  if (const std::vector<std::string> files = linesOf(unmerged.output); !files.empty()) {
    std::string names;
    // File names are joined with ", " into one line, as in "a.md, b.md".
    for (const std::string& file : files) names += (names.empty() ? "" : ", ") + file;
    report.fail("site", "unmerged files in " + settings.siteDirectory + ": " + names +
                            ": integrate them by hand, or the engine's commits fail");
    return false;
  }
  const std::vector<std::string> branchWords{"git", "symbolic-ref", "--quiet", "--short", "HEAD"};
  // symbolic-ref --quiet exits non-zero without a message when HEAD is detached; any failure here
  // is reported as a detached HEAD.
  const auto branch = run(branchWords, site);
  if (!succeeded(branch)) {
    const CommandFailure failure = describeFailure(branchWords, branch);
    report.fail("site", "no branch is checked out in " + settings.siteDirectory + " (detached HEAD): " + failure.reason,
                failure.details);
    return false;
  }
  // Empty output leaves the name empty instead of indexing an empty vector.
  const std::string branchName = linesOf(branch.output).empty() ? "" : linesOf(branch.output).front();
  const std::vector<std::string> upstreamWords{"git", "rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{upstream}"};
  // @{upstream} fails when the branch tracks nothing, which leads to the hint to set an upstream.
  const auto upstream = run(upstreamWords, site);
  if (!succeeded(upstream)) {
    const CommandFailure failure = describeFailure(upstreamWords, upstream);
    report.fail("site",
                "branch " + branchName + " has no upstream branch, so git push has nowhere to go (set one with "
                "git push --set-upstream REMOTE " + branchName + "): " + failure.reason,
                failure.details);
    return false;
  }
  const std::string upstreamName = linesOf(upstream.output).empty() ? "" : linesOf(upstream.output).front();
  // The engine's commits need a committer; git tells whom it would name, or why it cannot.
  const std::vector<std::string> identityWords{"git", "var", "GIT_COMMITTER_IDENT"};
  const auto identity = run(identityWords, site);
  if (!succeeded(identity)) {
    const CommandFailure failure = describeFailure(identityWords, identity);
    report.fail("site",
                "git cannot name a committer in " + settings.siteDirectory +
                    ", so the engine's commits fail (set user.name and user.email): " + failure.reason,
                failure.details);
    return false;
  }
  std::string committer = linesOf(identity.output).empty() ? "" : linesOf(identity.output).front();
  // Keeps the text up to the last '>', dropping the time stamp and zone after the address: "A
  // <a@b> 123 +0000" becomes "A <a@b>". Without any '>', npos + 1 wraps to 0 and the committer is
  // empty.
  committer = committer.substr(0, committer.rfind('>') + 1);
  report.ok("site", settings.siteDirectory + " is a git working copy on branch " + branchName + " with upstream " +
                        upstreamName + ", no merge or rebase in progress, commits by " + committer);
  return true;
}

void checkWallPage(Report& report, const wall_engine::EngineSettings& settings) {
  // The page path is the site folder string followed directly by the file name, with no separator
  // inserted.
  const fs::path page = settings.siteDirectory + settings.wallFileName;
  std::size_t count = 0;
  try {
    count = wall_engine::countWallMarkers(page, settings.wallMarker);
  } catch (const wall_engine::WallUpdateError& error) {
    report.fail("wall page", error.what());
    return;
  }
  // Exactly one marker passes; none or several fail, and several are reported with their count.
  if (count == 1) {
    report.ok("wall page", page.string() + " holds the marker " + settings.wallMarker + " once");
  } else if (count == 0) {
    report.fail("wall page", page.string() + " holds no marker " + settings.wallMarker +
                                 ": put it where new lines are to go");
  } else {
    report.fail("wall page", page.string() + " holds the marker " + settings.wallMarker + " " + std::to_string(count) +
                                 " times: the engine needs it exactly once");
  }
}

// The wall-tool that the engine sets up as git's merge driver for the wall page: the one beside
// the engine, which the package installs beside this one.
std::string ownProgram() {
  std::error_code ec;
  // Resolving /proc/self/exe gives the running program's path on Linux; if it cannot be read, the
  // bare name wall-tool is used.
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("wall-tool") : self.string();
}

// The program of a merge driver command as the engine writes it: a path in single quotes.
std::string driverProgram(std::string_view command) {
  // An unquoted command's program runs up to the first space, or is the whole text when there is
  // no space.
  if (!command.starts_with('\'')) return std::string(command.substr(0, command.find(' ')));
  std::string program;
  for (std::size_t i = 1; i < command.size(); ++i) {
    // The sequence '\'' is a closing quote, an escaped quote and a reopening quote. It adds one
    // quote and, with the loop's increment, skips its four characters: "'/a/it'\''s' %O" yields
    // /a/it's. Any other quote ends the program.
    if (command.substr(i).starts_with("'\\''")) {
      program += '\'';
      i += 3;
    } else if (command[i] == '\'') {
      break;
    } else {
      program += command[i];
    }
  }
  return program;
}

void checkMergeDriver(Report& report, const wall_engine::EngineSettings& settings) {
  const std::string driver(wall_engine::wallMergeDriver);
  const std::vector<std::string> attributeWords{"git", "check-attr", "merge", "--", settings.wallFileName};
  const auto attribute = run(attributeWords, settings.siteDirectory);
  if (!succeeded(attribute)) {
    const CommandFailure failure = describeFailure(attributeWords, attribute);
    report.fail("merge driver", failure.reason, failure.details);
    return;
  }
  const std::vector<std::string> configWords{"git", "config", "--get", "merge." + driver + ".driver"};
  const auto config = run(configWords, settings.siteDirectory);
  // git config --get fails when the key is unset, so its failure does not fail the check; it means
  // the driver is not set up yet.
  const std::vector<std::string> configured = linesOf(config.output);
  // The attribute counts as set only when git check-attr prints exactly one line naming this file,
  // merge and the driver.
  const bool attributeSet = linesOf(attribute.output) ==
                            std::vector<std::string>{settings.wallFileName + ": merge: " + driver};
  // This is the command the engine would write for this program, shown so the operator sees what
  // is to come.
  const std::string engines = wall_engine::wallMergeDriverCommand(ownProgram());
  if (!attributeSet || !succeeded(config) || configured.empty()) {
    report.ok("merge driver", "not set up yet in " + settings.siteDirectory +
                                  ": the engine sets it up before its first commit (git merges " +
                                  settings.wallFileName + " with " + engines + ")");
    return;
  }
  const std::string program = driverProgram(configured.front());
  // Only execute permission is tested, with access's real-user rights; the driver program is not
  // run.
  if (::access(program.c_str(), X_OK) != 0) {
    report.fail("merge driver", "merge." + driver + ".driver runs " + program + ", which cannot be run (" +
                                    std::strerror(errno) + "): merges of " + settings.wallFileName +
                                    " fail until the engine sets the driver up again at its next commit");
    return;
  }
  report.ok("merge driver", settings.wallFileName + " is merged by its message lines: " + configured.front());
}

void checkJekyll(Report& report, const wall_engine::EngineSettings& settings) {
  // settings.jekyll is used as the program word; only the first line of the --version output is
  // reported.
  const std::vector<std::string> words{settings.jekyll, "--version"};
  const auto outcome = run(words, settings.siteDirectory);
  if (!succeeded(outcome)) {
    const CommandFailure failure = describeFailure(words, outcome);
    report.fail("jekyll", failure.reason, failure.details);
    return;
  }
  const auto lines = linesOf(outcome.output);
  report.ok("jekyll", shownCommand(words) + " runs: " + (lines.empty() ? std::string("no output") : lines.front()));
}

void checkPush(Report& report, const wall_engine::EngineSettings& settings) {
  // A dry run contacts the remote and checks the push without sending anything; the last output
  // line is reported.
  const std::vector<std::string> words{"git", "push", "--dry-run"};
  const auto outcome = run(words, settings.siteDirectory);
  if (!succeeded(outcome)) {
    const CommandFailure failure = describeFailure(words, outcome);
    report.fail("push", failure.reason, failure.details);
    return;
  }
  const auto lines = linesOf(outcome.output);
  report.ok("push", shownCommand(words) + " succeeds" + (lines.empty() ? std::string() : ": " + lines.back()));
}

}  // namespace

// A settings error stops the check with status 2 before anything else runs. Otherwise every check
// runs, and the status is 1 if any failed and 0 if none did.
int runCheck(const CheckOptions& options, std::ostream& out) {
  Report report(out);
  wall_engine::EngineSettings settings;
  try {
    settings = loadToolSettings(options.environmentFile);
  } catch (const EnvironmentFileError& error) {
    report.fail("settings", error.what());
    return 2;
  } catch (const wall_engine::SettingsError& error) {
    report.fail("settings", error.what());
    return 2;
  }
  report.ok("settings", "node " + settings.nodeUrl + ", site " + settings.siteDirectory + ", jekyll " +
                            settings.jekyll + ", explorer " + settings.explorerTransactionUrl + ", pause " +
                            std::to_string(settings.sleepSeconds) + " s" +
                            (options.environmentFile ? " (from " + *options.environmentFile + ")" : std::string()));

  // The frontier is queried once and shared by the node and progress checks, so both judge the
  // same answer.
  const NodeFrontier frontier = queryFrontier(settings.nodeUrl, frontierLimit);
  checkNode(report, settings, frontier);
  checkProgress(report, settings, frontier, options.startAtFrontier);
  checkTakedowns(report, settings);
  const bool site = checkSite(report, settings);
  // The wall page is checked even when the site check failed; only the merge driver check needs a
  // working copy.
  checkWallPage(report, settings);
  if (site) checkMergeDriver(report, settings);
  checkJekyll(report, settings);
  checkPush(report, settings);
  return report.failed() ? 1 : 0;
}

}  // namespace wall_tool
