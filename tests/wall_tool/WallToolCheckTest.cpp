// `wall-tool check` as the built program, against the simulated node and a real site working copy
// whose remote is a bare repository, with the real git; jekyll is a stand-in found on PATH (its
// version line is known, and it starts at once), but for the test of the installed jekyll.
#include <linux/fs.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include "support/ClosedPort.hpp"
#include "support/FileFlags.hpp"
#include "support/SimNodeProcess.hpp"
#include "support/TempSite.hpp"
#include "support/TestPaths.hpp"

namespace {

using test_support::linesOf;

namespace fs = std::filesystem;
using test_support::readFile;
using test_support::runChecked;
using test_support::runProgram;
using test_support::SimNodeProcess;
using test_support::TempSite;
using test_support::writeTextFile;

using Environment = std::vector<std::pair<std::string, std::string>>;

// The built wall-tool program under the test binary folder. Every check test runs it as a separate
// process.
std::string toolPath() { return (test_support::binaryDir() / "tools" / "wall-tool" / "wall-tool").string(); }

// status stays -1 until it is set from runProgram's exit code. output and errors keep standard
// output and standard error apart.
struct CheckRun {
  int status = -1;
  std::string output;
  std::string errors;
};

// The folder in `work` that holds the jekyll stand-in, first on the PATH of runCheck.
fs::path standInsOf(const fs::path& work) { return work / "stand-ins"; }

// Runs wall-tool check in `work` with only PATH (the stand-ins first), a HOME of its own, the C
// locale and `environment`, and, unless `options` name one, no service unit (whatever this machine
// has installed).
CheckRun runCheck(const Environment& environment, const fs::path& work, const std::vector<std::string>& options = {}) {
  std::vector<std::string> words{"env", "-i", "PATH=" + standInsOf(work).string() + ":" + std::getenv("PATH"),
                                 "HOME=" + work.string(), "LC_ALL=C"};
  // Each pair becomes one NAME=value word for env, placed after the fixed ones.
  for (const auto& [name, value] : environment) words.push_back(name + "=" + value);
  words.push_back(toolPath());
  words.push_back("check");
  words.insert(words.end(), options.begin(), options.end());
  // The search is for the exact word --unit. A form such as --unit=path would not be found, and
  // the default unit would be added as well.
  if (std::find(options.begin(), options.end(), "--unit") == options.end()) {
    words.push_back("--unit");
    words.push_back((work / "no-such-unit.service").string());
  }
  // runProgram runs in work, so relative paths that the check forms, such as ./lastMomentum.txt,
  // resolve there.
  const auto result = runProgram(words, work);
  return CheckRun{result.exitCode, result.standardOutput, result.standardError};
}

// The verdict lines ("OK   ..." and "FAIL ..."), without the detail lines below them.
std::vector<std::string> verdictsOf(const std::string& output) {
  std::vector<std::string> verdicts;
  // Detail lines start with five spaces, as the failure test asserts, so they match neither
  // prefix.
  for (const auto& line : linesOf(output))
    if (line.starts_with("OK   ") || line.starts_with("FAIL ")) verdicts.push_back(line);
  return verdicts;
}

// What every test starts from: the simulated node at height 1000 (its time stamp is
// 1672531200 + 10 * height), a site working copy pushed to its bare remote, and a progress file
// holding 990 in the folder where the check runs.
struct Installation {
  // Members are constructed in declaration order, so the node is running before environment takes
  // its url.
  SimNodeProcess node{{"--start-height", "1000"}};
  TempSite site;
  // work, siteText and remoteText are read from site, which is declared before them. Moving them
  // above site would read it before it is constructed.
  fs::path work = site.scratch();
  std::string siteText = site.directoryText();
  std::string remoteText = site.remote().string();
  // Only the two settings every check needs are set here. Cases change or add settings through
  // set.
  Environment environment{{"WALL_NODE_URL", node.url()}, {"WALL_SITE_DIRECTORY", siteText}};
  // Its url serves wherever the node must be unreachable, as in nodeDown.
  test_support::ClosedPort closedPort;

  Installation() {
    // 990 is ten below the node's height of 1000, which a passing run reports as 10 momentums
    // behind.
    writeTextFile(work / "lastMomentum.txt", "990");
    // The jekyll that the default setting finds: a stand-in with a known version line.
    fs::create_directory(standInsOf(work));
    // The script prints its line only when its arguments are exactly --version. Any other call
    // makes the test fail, so the script exits 1 silently.
    writeTextFile(standInsOf(work) / "jekyll", "#!/bin/sh\n[ \"$*\" = --version ] && echo 'jekyll 0.0.1 (stand-in)'\n");
    fs::permissions(standInsOf(work) / "jekyll", fs::perms::owner_all);
  }

  // Git steps meant to succeed go through runChecked. Steps meant to fail, such as the conflicting
  // merge, call runProgram and assert the exit code themselves.
  void git(const std::vector<std::string>& arguments) const {
    std::vector<std::string> words{"git"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    runChecked(words, site.directory());
  }
  // An existing name is changed in place, so env receives each name once. A new name is appended.
  void set(const std::string& name, const std::string& value) {
    for (auto& [key, old] : environment)
      if (key == name) {
        old = value;
        return;
      }
    environment.emplace_back(name, value);
  }
  // Two branches that change notes.txt each in their own way, with main checked out.
  void divergingBranches() const {
    writeTextFile(site.directory() / "notes.txt", "base\n");
    git({"add", "notes.txt"});
    git({"commit", "--quiet", "-m", "Notes"});
    git({"push", "--quiet"});
    // other starts from the pushed base, so both branches change the same line of notes.txt and
    // later conflict on it.
    git({"checkout", "--quiet", "-b", "other"});
    writeTextFile(site.directory() / "notes.txt", "other\n");
    git({"commit", "--quiet", "-am", "Other notes"});
    git({"checkout", "--quiet", "main"});
    writeTextFile(site.directory() / "notes.txt", "main\n");
    git({"commit", "--quiet", "-am", "Main notes"});
    // Pushing main again keeps it level with origin/main, so the push check still passes in the
    // cases built on these branches.
    git({"push", "--quiet"});
  }
};

TEST(WallToolCheck, passesEveryCheckOfAGoodInstallation) {
  Installation installation;
  // A stand-in for jekyll, whose version line the check shows whatever jekyll is installed.
  const fs::path jekyll = installation.work / "jekyll-stand-in";
  writeTextFile(jekyll, "#!/bin/sh\n[ \"$*\" = --version ] && echo 'jekyll 0.0.1 (stand-in)' && echo more\n");
  fs::permissions(jekyll, fs::perms::owner_all);
  installation.set("WALL_JEKYLL", jekyll.string());
  const CheckRun run = runCheck(installation.environment, installation.work);
  // The whole report is streamed into the failure message, so a wrong status shows what the check
  // printed.
  EXPECT_EQ(run.status, 0) << run.output;
  const std::string site = installation.siteText;
  // Nine verdicts come in a fixed order: settings, node, progress file, take-down list, site, wall
  // page, merge driver, jekyll, push. The other tests index into this order, for example 2 for the
  // progress file and 6 for the merge driver.
  const std::vector<std::string> expected{
      "OK   settings: node " + installation.node.url() + ", site " + site + ", jekyll " + jekyll.string() +
          ", explorer https://explorer.zenon.network/transaction/, pause 120 s",
      "OK   node: " + installation.node.url() + " answers: frontier momentum 1000 of 2023-01-01 02:46:40 UTC",
      "OK   progress file: " + installation.work.string() + "/lastMomentum.txt holds 990, 10 momentums behind the node",
      "OK   take-down list: " + installation.work.string() + "/takedowns.txt does not exist: nothing is taken down",
      "OK   site: " + site + " is a git working copy on branch main with upstream origin/main, no merge or rebase in "
                           "progress, commits by Wall Test <wall-test@example.invalid>",
      "OK   wall page: " + site + "wall.html holds the marker <div class=\"excerpt\"> once",
      "OK   merge driver: not set up yet in " + site +
          ": the engine sets it up before its first commit (git merges wall.html with '" + toolPath() +
          "' merge-wall %O %A %B --marker-size %L --name %P)",
      "OK   jekyll: " + jekyll.string() + " --version runs: jekyll 0.0.1 (stand-in)",
      "OK   push: git push --dry-run succeeds: Everything up-to-date",
  };
  // Comparing every line also shows that a passing run prints no detail lines under its verdicts.
  EXPECT_EQ(linesOf(run.output), expected);
  EXPECT_EQ(run.errors, "");
}

TEST(WallToolCheck, saysWhetherTheWallPagesMergeDriverIsSetUp) {
  struct Case {
    const char* name;
    std::string driver;  // merge.wall-page.driver as set in the working copy
    std::string verdict;
  };
  const std::string tool = toolPath();
  const Case cases[] = {
      {"set up as the engine sets it up", "'" + tool + "' merge-wall %O %A %B --marker-size %L --name %P",
       "OK   merge driver: wall.html is merged by its message lines: '" + tool +
           "' merge-wall %O %A %B --marker-size %L --name %P"},
      {"a wall-tool that is gone", "'/nonexistent/wall-tool' merge-wall %O %A %B --marker-size %L --name %P",
       "FAIL merge driver: merge.wall-page.driver runs /nonexistent/wall-tool, which cannot be run (No such file or "
       "directory): merges of wall.html fail until the engine sets the driver up again at its next commit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation installation;
    // This line gives /wall.html the wall-page merge attribute, which ties it to the driver set
    // next.
    writeTextFile(installation.site.directory() / ".git/info/attributes", "/wall.html merge=wall-page\n");
    installation.git({"config", "merge.wall-page.driver", c.driver});
    const CheckRun run = runCheck(installation.environment, installation.work);
    const std::vector<std::string> verdicts = verdictsOf(run.output);
    // The site passes, so all nine verdicts appear, and index 6 is the merge driver line.
    ASSERT_EQ(verdicts.size(), 9u) << run.output;
    EXPECT_EQ(verdicts[6], c.verdict);
  }
}

// Plain function pointers work because none of the lambdas in failureCases capture anything.
// prepare breaks one thing in a fresh Installation, and failLines builds the expected text from
// that Installation's paths.
struct FailureCase {
  const char* name;
  void (*prepare)(Installation&);
  // The FAIL lines that the check must print, in order; every other check passes.
  std::vector<std::string> (*failLines)(const Installation&);
};

// Each row breaks one part of the installation. Where git push also depends on that part, a second
// FAIL line for push is expected after the first.
const FailureCase failureCases[] = {
    {"nodeDown", [](Installation& i) { i.set("WALL_NODE_URL", i.closedPort.url()); },
     [](const Installation& i) -> std::vector<std::string> {
       return {"FAIL node: cannot reach the node at " + i.closedPort.url() + " (refused, or no answer within 5 s)"};
     }},
    {"missingProgressFile", [](Installation& i) { fs::remove(i.work / "lastMomentum.txt"); },
     [](const Installation& i) -> std::vector<std::string> {
       return {"FAIL progress file: " + i.work.string() +
               "/lastMomentum.txt is missing: write the height to start after into it, or create it with wall-tool "
               "check --start-at-frontier"};
     }},
    {"progressFileWithoutHeight", [](Installation& i) { writeTextFile(i.work / "lastMomentum.txt", "soon\n"); },
     [](const Installation& i) -> std::vector<std::string> {
       // Reading the file fails here, and the message names it as the engine forms the path, with
       // /./ between folder and file name. The missing-file message above uses the plain form.
       return {"FAIL progress file: progress file " + i.work.string() +
               "/./lastMomentum.txt does not hold a height: \"soon\\n\""};
     }},
    {"progressFileBeyondTheFrontier", [](Installation& i) { writeTextFile(i.work / "lastMomentum.txt", "5000"); },
     [](const Installation& i) -> std::vector<std::string> {
       // 5000 is above the node's frontier of 1000, so the check refuses the file.
       return {"FAIL progress file: " + i.work.string() +
               "/lastMomentum.txt holds 5000, beyond the node's frontier 1000: is it the progress file of another "
               "ledger?"};
     }},
    {"malformedTakedownList",
     [](Installation& i) {
       writeTextFile(i.work / "takedowns.txt", "# spam\n" + std::string(64, 'a') + " spam\nxyz reason\n");
     },
     [](const Installation& i) -> std::vector<std::string> {
       return {"FAIL take-down list: take-down list " + i.work.string() +
               "/takedowns.txt line 3: \"xyz\" is neither a block hash (64 hexadecimal digits) nor a ledger address "
               "(z1...)"};
     }},
    {"noMarker", [](Installation& i) { writeTextFile(i.site.wallPage(), "---\ntitle: W\n---\n<div class=\"wall\">\n</div>\n"); },
     [](const Installation& i) -> std::vector<std::string> {
       // The page's only div has the class wall, not excerpt, so no marker is found.
       return {"FAIL wall page: " + i.siteText +
               "wall.html holds no marker <div class=\"excerpt\">: put it where new lines are to go"};
     }},
    {"twoMarkers",
     [](Installation& i) {
       // The second marker differs in the case of its tag name and in its quoting, yet it is
       // counted, which gives 2.
       writeTextFile(i.site.wallPage(), "<div class=\"excerpt\">\n</div>\n<DIV class=excerpt>\n</DIV>\n");
     },
     [](const Installation& i) -> std::vector<std::string> {
       return {"FAIL wall page: " + i.siteText +
               "wall.html holds the marker <div class=\"excerpt\"> 2 times: the engine needs it exactly once"};
     }},
    {"wallPageTooCostlyToParse",
     [](Installation& i) {
       // 1,360 b elements that differ by an attribute, rebuilt in each of 2,055 paragraphs.
       std::string hostile = "<p>";
       for (int n = 0; n < 1360; ++n) hostile += "<b x" + std::to_string(n) + ">";
       for (int n = 0; n < 2055; ++n) hostile += "<p>x";
       // The one valid marker comes first, so the failure is about the cost of parsing, not a
       // missing marker.
       writeTextFile(i.site.wallPage(), "<div class=\"excerpt\">\n</div>\n" + hostile);
     },
     [](const Installation& i) -> std::vector<std::string> {
       return {"FAIL wall page: wall page " + i.siteText +
               "wall.html needs more parser work than its size allows (its markup makes the parser rebuild or move "
               "formatting elements over and over), so it would not be written back as a browser reads it: repair "
               "its misnested markup"};
     }},
    {"markerInsideALink",
     [](Installation& i) {
       // The marker inside the HTML comment is not counted. The real one sits inside an a element,
       // which the message names.
       writeTextFile(i.site.wallPage(), "<!-- <div class=\"excerpt\"> -->\n<a href=\"x\"><div class=\"excerpt\">\n</div></a>\n");
     },
     [](const Installation& i) -> std::vector<std::string> {
       return {"FAIL wall page: wall page " + i.siteText +
               "wall.html holds the marker <div class=\"excerpt\"> inside an element named a, which cannot keep the message "
               "lines inside the marker: move the marker out of it"};
     }},
    {"wallPageNotUtf8", [](Installation& i) { writeTextFile(i.site.wallPage(), "caf\xE9\n<div class=\"excerpt\"></div>\n"); },
     [](const Installation& i) -> std::vector<std::string> {
       // Byte \xE9 sits at zero-based offset 3, after caf, and the newline after it does not
       // continue a UTF-8 sequence.
       return {"FAIL wall page: wall page " + i.siteText +
               "wall.html is not valid UTF-8: malformed byte sequence at offset 3"};
     }},
    {"noUpstream", [](Installation& i) { i.git({"branch", "--unset-upstream"}); },
     [](const Installation&) -> std::vector<std::string> {
       // Without an upstream, both the site check and the push check fail, and each message ends
       // with git's own error text after the exit status.
       return {"FAIL site: branch main has no upstream branch, so git push has nowhere to go (set one with git push "
               "--set-upstream REMOTE main): git rev-parse --abbrev-ref --symbolic-full-name @{upstream} exited with "
               "status 128: fatal: no upstream configured for branch 'main'",
               "FAIL push: git push --dry-run exited with status 128: fatal: The current branch main has no upstream "
               "branch."};
     }},
    {"noCommitter",
     [](Installation& i) {
       i.git({"config", "--unset", "user.name"});
       i.git({"config", "--unset", "user.email"});
       // With user.useConfigOnly true, git does not guess an identity, so unsetting the name and
       // email leaves it no committer.
       i.git({"config", "user.useConfigOnly", "true"});
     },
     [](const Installation& i) -> std::vector<std::string> {
       return {"FAIL site: git cannot name a committer in " + i.siteText +
               ", so the engine's commits fail (set user.name and user.email): git var GIT_COMMITTER_IDENT exited "
               "with status 128: fatal: no email was given and auto-detection is disabled"};
     }},
    {"remoteRefusesThePush",
     [](Installation& i) {
       // Another working copy has pushed first: the push would not be a fast-forward.
       const fs::path other = i.work / "other";
       runChecked({"git", "clone", "--quiet", i.remoteText, other.string()}, i.work);
       writeTextFile(other / "elsewhere.txt", "pushed from elsewhere\n");
       runChecked({"git", "add", "elsewhere.txt"}, other);
       runChecked({"git", "-c", "user.name=Other", "-c", "user.email=other@example.invalid", "commit", "--quiet", "-m",
                   "Elsewhere"},
                  other);
       // The remote's main now has a commit the site lacks, so only the site's dry-run push is
       // rejected.
       runChecked({"git", "push", "--quiet"}, other);
     },
     [](const Installation& i) -> std::vector<std::string> {
       return {"FAIL push: git push --dry-run exited with status 1: error: failed to push some refs to '" +
               i.remoteText + "'"};
     }},
    {"remoteGone", [](Installation& i) { fs::remove_all(i.site.remote()); },
     [](const Installation& i) -> std::vector<std::string> {
       // The branch still has its upstream configured, so the site check passes and only the push
       // fails.
       return {"FAIL push: git push --dry-run exited with status 128: fatal: '" + i.remoteText +
               "' does not appear to be a git repository"};
     }},
    {"missingJekyll", [](Installation& i) { i.set("WALL_JEKYLL", "wall-test-no-jekyll"); },
     [](const Installation&) -> std::vector<std::string> {
       // WALL_JEKYLL names a program that is not on PATH. The start failure text follows the
       // command as shownCommand would show it.
       return {"FAIL jekyll: cannot start wall-test-no-jekyll --version: No such file or directory"};
     }},
    {"mergeInProgress",
     [](Installation& i) {
       i.divergingBranches();
       // The merge must stop on the notes.txt conflict, which leaves the merge state that the
       // check reports. main stays checked out, so the push still passes.
       EXPECT_NE(runProgram({"git", "merge", "other"}, i.site.directory()).exitCode, 0);
     },
     [](const Installation& i) -> std::vector<std::string> {
       return {"FAIL site: a merge is in progress in " + i.siteText + ": finish or abort it, or the engine's commits fail"};
     }},
    {"rebaseInProgress",
     [](Installation& i) {
       i.divergingBranches();
       // A stopped rebase detaches HEAD, which is why the push also fails with "not currently on a
       // branch".
       EXPECT_NE(runProgram({"git", "rebase", "other"}, i.site.directory()).exitCode, 0);
     },
     [](const Installation& i) -> std::vector<std::string> {
       return {"FAIL site: a rebase is in progress in " + i.siteText + ": finish or abort it, or the engine's commits fail",
               "FAIL push: git push --dry-run exited with status 128: fatal: You are not currently on a branch."};
     }},
    {"cherryPickInProgress",
     [](Installation& i) {
       i.divergingBranches();
       // A stopped cherry-pick keeps main checked out, so only the site check fails.
       EXPECT_NE(runProgram({"git", "cherry-pick", "other"}, i.site.directory()).exitCode, 0);
     },
     [](const Installation& i) -> std::vector<std::string> {
       return {"FAIL site: a cherry-pick is in progress in " + i.siteText +
               ": finish or abort it, or the engine's commits fail"};
     }},
    {"unmergedFileWithoutOperation",
     [](Installation& i) {
       // A stash applied with a conflict leaves the file unmerged with no operation in progress.
       i.divergingBranches();
       writeTextFile(i.site.directory() / "notes.txt", "stashed\n");
       i.git({"stash", "--quiet"});
       writeTextFile(i.site.directory() / "notes.txt", "committed\n");
       i.git({"commit", "--quiet", "-am", "Committed"});
       // The stash changes notes.txt from main's text to stashed, while the new commit changes it
       // to committed. The pop therefore conflicts, and the file stays unmerged with no operation
       // in progress.
       EXPECT_NE(runProgram({"git", "stash", "pop"}, i.site.directory()).exitCode, 0);
     },
     [](const Installation& i) -> std::vector<std::string> {
       return {"FAIL site: unmerged files in " + i.siteText +
                   ": notes.txt: integrate them by hand, or the engine's commits fail"};
     }},
    {"detachedHead", [](Installation& i) { i.git({"checkout", "--quiet", "--detach"}); },
     [](const Installation& i) -> std::vector<std::string> {
       // With a detached HEAD both the site check and the push fail. The other checks still pass.
       return {"FAIL site: no branch is checked out in " + i.siteText +
                   " (detached HEAD): git symbolic-ref --quiet --short HEAD exited with status 1",
               "FAIL push: git push --dry-run exited with status 128: fatal: You are not currently on a branch."};
     }},
    {"notAWorkingCopy", [](Installation& i) { fs::remove_all(i.site.directory() / ".git"); },
     [](const Installation& i) -> std::vector<std::string> {
       // Removing .git makes both the site check and the push fail with git's not-a-repository
       // error. The files stay in place, so the wall page and jekyll checks still pass.
       return {"FAIL site: " + i.siteText +
                   " is not a git working copy: git rev-parse --is-inside-work-tree exited with status 128: fatal: not "
                   "a git repository (or any of the parent directories): .git",
               "FAIL push: git push --dry-run exited with status 128: fatal: not a git repository (or any of the "
               "parent directories): .git"};
     }},
    {"missingSiteFolder", [](Installation& i) { i.set("WALL_SITE_DIRECTORY", i.siteText + "missing/"); },
     [](const Installation& i) -> std::vector<std::string> {
       // A missing site folder fails every check that reads from it or starts a command in it. The
       // two commands cannot start because their working folder is missing, in the same words that
       // runTimedCommand uses for a start failure.
       const std::string missing = i.siteText + "missing/";
       return {"FAIL site: site folder " + missing + " does not exist",
               "FAIL wall page: cannot read wall page " + missing + "wall.html: No such file or directory",
               "FAIL jekyll: cannot start jekyll --version: working folder " + missing + " does not exist",
               "FAIL push: cannot start git push --dry-run: working folder " + missing + " does not exist"};
     }},
};

// The case's name in test reports.
void PrintTo(const FailureCase& row, std::ostream* out) { *out << row.name; }

// The fixture is parameterized by FailureCase. Each instance gets its own Installation inside the
// test body.
class WallToolCheckFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(WallToolCheckFailure, namesTheFailedCheckAndPassesTheOthers) {
  Installation installation;
  // prepare runs on a fully set-up, passing installation, so the one thing it breaks is the only
  // difference.
  GetParam().prepare(installation);
  const CheckRun run = runCheck(installation.environment, installation.work);
  // Status 1 means some check failed. Status 2 is for settings that are refused before any check,
  // as refusesMalformedSettingsBeforeAnyCheck shows.
  EXPECT_EQ(run.status, 1) << run.output;
  const std::vector<std::string> verdicts = verdictsOf(run.output);
  std::vector<std::string> failed;
  for (const auto& verdict : verdicts)
    if (verdict.starts_with("FAIL ")) failed.push_back(verdict);
  // The merge driver is looked at only in a working copy that the engine can commit in.
  const bool siteFailed = !failed.empty() && failed.front().starts_with("FAIL site:");
  // Only a failed site check drops the merge-driver verdict, which leaves 8. In every case that
  // breaks the site, its FAIL line is the first FAIL, and that is the line siteFailed looks at.
  ASSERT_EQ(verdicts.size(), siteFailed ? 8u : 9u) << run.output;
  // The FAIL lines are compared as a whole list in order, so an extra failing check makes the case
  // fail.
  EXPECT_EQ(failed, GetParam().failLines(installation)) << run.output;
  // Every line must be a verdict or a detail line indented by five spaces.
  for (const auto& line : linesOf(run.output))
    EXPECT_TRUE(line.starts_with("OK   ") || line.starts_with("FAIL ") || line.starts_with("     ")) << line;
}

// The generated test names are the case names, so these must stay unique and made only of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(OneFaultAtATime, WallToolCheckFailure, testing::ValuesIn(failureCases),
                         [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// The jekyll that the package depends on, as an operator's check runs it.
TEST(WallToolCheck, runsTheInstalledJekyll) {
  Installation installation;
  fs::remove(standInsOf(installation.work) / "jekyll");
  const CheckRun run = runCheck(installation.environment, installation.work);
  EXPECT_EQ(run.status, 0) << run.output;
  const std::vector<std::string> verdicts = verdictsOf(run.output);
  ASSERT_EQ(verdicts.size(), 9u) << run.output;
  // Only the start of the version line is compared, because the rest depends on the installed
  // release.
  EXPECT_THAT(verdicts.at(7), testing::StartsWith("OK   jekyll: jekyll --version runs: jekyll ")) << run.output;
}

TEST(WallToolCheck, showsTheCommandsOutputBelowItsFailLine) {
  Installation installation;
  installation.git({"branch", "--unset-upstream"});
  const CheckRun run = runCheck(installation.environment, installation.work);
  const std::string push = "FAIL push: git push --dry-run exited with status 128: fatal: The current branch main has "
                           "no upstream branch.\n";
  const std::size_t at = run.output.find(push);
  ASSERT_NE(at, std::string::npos) << run.output;
  // The push FAIL line is the last verdict, so everything after it is git's full error output,
  // each line indented by five spaces. The set-upstream line keeps git's own four spaces, giving
  // nine.
  EXPECT_EQ(run.output.substr(at + push.size()),
            "     fatal: The current branch main has no upstream branch.\n"
            "     To push the current branch and set the remote as upstream, use\n"
            "         git push --set-upstream origin main\n"
            "     To have this happen automatically for branches without a tracking\n"
            "     upstream, see 'push.autoSetupRemote' in 'git help config'.\n");
}

TEST(WallToolCheck, refusesMalformedSettingsBeforeAnyCheck) {
  Installation installation;
  // "soon" is not a whole number of seconds, so the settings are refused.
  installation.set("WALL_SLEEP_SECONDS", "soon");
  const CheckRun run = runCheck(installation.environment, installation.work);
  EXPECT_EQ(run.status, 2);
  // Status 2 with this single line shows that no check ran after the settings were refused.
  EXPECT_EQ(run.output, "FAIL settings: invalid WALL_SLEEP_SECONDS \"soon\": expected a positive whole number of seconds\n");
}

// Every file below `root` with its content.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).string();
    // Folders and other entries that are not regular files are recorded with a placeholder, so
    // adding or removing one also changes the snapshot.
    files[name] = entry.is_regular_file() ? readFile(entry.path()) : std::string("(not a file)");
  }
  return files;
}

TEST(WallToolCheck, writesNothingWhetherChecksPassOrFail) {
  Installation installation;
  // The snapshot covers everything below the site folder's parent, so any write there is caught.
  const fs::path root = installation.site.directory().parent_path();
  const auto before = snapshot(root);
  EXPECT_EQ(runCheck(installation.environment, installation.work).status, 0);
  EXPECT_EQ(snapshot(root), before);
  installation.set("WALL_NODE_URL", installation.closedPort.url());
  // The node is unreachable and the progress file exists, so even with --start-at-frontier nothing
  // is written, and the run exits 1.
  EXPECT_EQ(runCheck(installation.environment, installation.work, {"--start-at-frontier"}).status, 1);
  EXPECT_EQ(snapshot(root), before);
}

TEST(WallToolCheck, startsAMissingProgressFileAtTheFrontier) {
  Installation installation;
  const fs::path progress = installation.work / "lastMomentum.txt";
  fs::remove(progress);
  const CheckRun run = runCheck(installation.environment, installation.work, {"--start-at-frontier"});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(verdictsOf(run.output).at(2), "OK   progress file: " + progress.string() +
                                              " created with the node's frontier height 1000: only messages after it "
                                              "reach the wall");
  // The created file holds the frontier height 1000 with no trailing newline.
  EXPECT_EQ(readFile(progress), "1000");
  // A second run finds the file and leaves it as it is.
  writeTextFile(progress, "990");
  const CheckRun again = runCheck(installation.environment, installation.work, {"--start-at-frontier"});
  EXPECT_EQ(again.status, 0) << again.output;
  EXPECT_EQ(verdictsOf(again.output).at(2), "OK   progress file: " + progress.string() +
                                                " holds 990, 10 momentums behind the node (kept: --start-at-frontier "
                                                "writes only a missing file)");
  EXPECT_EQ(readFile(progress), "990");
}

TEST(WallToolCheck, createsNoProgressFileWithoutTheNodesFrontier) {
  Installation installation;
  const fs::path progress = installation.work / "lastMomentum.txt";
  fs::remove(progress);
  installation.set("WALL_NODE_URL", installation.closedPort.url());
  const CheckRun run = runCheck(installation.environment, installation.work, {"--start-at-frontier"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(verdictsOf(run.output).at(2), "FAIL progress file: " + progress.string() +
                                              " is missing and was not created: the node's frontier is unknown");
  // Without the node's frontier there is no height to write, so the file is not created and the
  // progress verdict fails.
  EXPECT_FALSE(fs::exists(progress));
}

// The engine refuses to start with a progress file it cannot replace; the check says so first.
TEST(WallToolCheck, failsAProgressFileThatCannotBeReplaced) {
  const struct {
    const char* name;
    const char* flagged;  // in the folder where the check runs
    int flags;
    std::string reason;   // "%" stands for the progress file's path as the engine forms it
  } cases[] = {
      {"immutable file", "lastMomentum.txt", FS_IMMUTABLE_FL, "cannot replace the immutable file %"},
      {"append-only file", "lastMomentum.txt", FS_APPEND_FL, "cannot replace the append-only file %"},
      {"immutable folder", "", FS_IMMUTABLE_FL, "cannot write in the immutable folder of %"},
  };
  Installation installation;
  // The engine names the file with /./ between folder and name. This string replaces % in each
  // expected reason.
  const std::string path = installation.work.string() + "/./lastMomentum.txt";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty flagged name makes the path the work folder itself. When the flags cannot be held,
    // the test is skipped with the helper's reason.
    test_support::FileFlags flags(installation.work / c.flagged, c.flags);
    if (!flags.held()) GTEST_SKIP() << flags.failure();
    const CheckRun run = runCheck(installation.environment, installation.work);
    // The flags are cleared before any assertion, so an ASSERT that returns early leaves no
    // immutable file or folder behind for the next case or for cleanup.
    flags.clear();
    EXPECT_EQ(run.status, 1) << run.output;
    std::string reason = c.reason;
    reason.replace(reason.find('%'), 1, path);
    const std::vector<std::string> verdicts = verdictsOf(run.output);
    ASSERT_EQ(verdicts.size(), 9u) << run.output;
    EXPECT_EQ(verdicts.at(2),
              "FAIL progress file: cannot record heights in the progress file: " + reason + ": Operation not permitted");
    // The file still holds 990, so the check did not write to it.
    EXPECT_EQ(readFile(installation.work / "lastMomentum.txt"), "990");
  }
}

TEST(WallToolCheck, takesTheSettingsFromAnEnvironmentFileAlone) {
  Installation installation;
  const fs::path file = installation.work / "wall-engine";
  // One value is quoted and WALL_JEKYLL stays commented out, so the verdict shows the default
  // jekyll even though the shell names another.
  writeTextFile(file, "# as the package installs it, with two settings changed\n"
                      "WALL_NODE_URL=" + installation.node.url() + "\n"
                      "WALL_SITE_DIRECTORY=\"" + installation.siteText + "\"\n"
                      "#WALL_JEKYLL=jekyll\n");
  // What the calling shell holds does not reach the service, so the check ignores it too.
  const Environment shell{{"WALL_NODE_URL", installation.closedPort.url()}, {"WALL_JEKYLL", "wall-test-no-jekyll"}};
  // The shell's values point at a closed port and a missing jekyll. A status of 0 shows that the
  // check ignored them in favor of the file.
  const CheckRun run = runCheck(shell, installation.work, {"--environment-file", file.string()});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(verdictsOf(run.output).at(0), "OK   settings: node " + installation.node.url() + ", site " +
                                              installation.siteText +
                                              ", jekyll jekyll, explorer https://explorer.zenon.network/transaction/, "
                                              "pause 120 s (from " + file.string() + ")");

  // The second line has a name but no =, so the file is refused with status 2 and the line number.
  writeTextFile(file, "WALL_NODE_URL=" + installation.node.url() + "\nWALL_SITE_DIRECTORY\n");
  const CheckRun broken = runCheck(shell, installation.work, {"--environment-file", file.string()});
  EXPECT_EQ(broken.status, 2);
  EXPECT_EQ(broken.output, "FAIL settings: environment file " + file.string() +
                               " line 2: expected NAME=value: WALL_SITE_DIRECTORY\n");
}

// Run as root with the engine's unit installed, the check runs as the service's user in the
// service's folder, with the service's PATH and settings file: it sees what the service sees.
TEST(WallToolCheck, runAsRootChecksAsTheServicesUserInItsFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  Installation installation;
  // The service's user is nobody here: everything the service reads and writes is nobody's.
  const fs::path root = installation.site.directory().parent_path();
  const fs::path folder = root / "service";
  fs::create_directories(folder);
  writeTextFile(folder / "lastMomentum.txt", "990");
  fs::remove(installation.work / "lastMomentum.txt");
  // Execute permission for group and others lets nobody pass through root into the site and
  // service folders.
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  runChecked({"chown", "-R", "nobody:nogroup", installation.site.directory().string(),
              installation.site.remote().string(), folder.string()},
             root);
  // The page was left behind by an editor run as root.
  fs::permissions(installation.site.wallPage(), fs::perms::owner_read | fs::perms::owner_write);
  // Owner-only permissions and root ownership leave the page unreadable to nobody, so the wall
  // page verdict fails with a chown hint.
  runChecked({"chown", "root:root", installation.site.wallPage().string()}, root);
  const fs::path settings = root / "wall-engine.settings";
  // GIT_CONFIG_GLOBAL points git at a gitconfig in the service folder, which gives nobody a
  // committer identity.
  writeTextFile(settings, "WALL_NODE_URL=" + installation.node.url() + "\nWALL_SITE_DIRECTORY=" +
                              installation.siteText + "\nGIT_CONFIG_GLOBAL=" + (folder / "gitconfig").string() + "\n");
  writeTextFile(folder / "gitconfig", "[user]\n\tname = Wall Test\n\temail = wall-test@example.invalid\n");
  const fs::path unit = root / "wall-engine.service";
  writeTextFile(unit, "[Unit]\nDescription=test\n[Service]\nUser=nobody\nGroup=nogroup\nWorkingDirectory=" +
                          folder.string() + "\nEnvironmentFile=" + settings.string() + "\n");
  // The caller's PATH finds a jekyll that cannot run first; the service's does not.
  const fs::path bin = root / "bin";
  fs::create_directories(bin);
  writeTextFile(bin / "jekyll", "not a program\n");
  // This PATH puts the broken jekyll first. A passing jekyll verdict shows that the check used the
  // service's PATH rather than the caller's.
  const Environment callers{{"PATH", bin.string() + ":" + std::string(std::getenv("PATH"))}};
  const CheckRun run = runCheck(callers, installation.work, {"--unit", unit.string()});
  const std::vector<std::string> verdicts = verdictsOf(run.output);
  // Running as root adds a user verdict first, which makes ten and moves every later verdict one
  // index up from the order of the other tests.
  ASSERT_EQ(verdicts.size(), 10u) << run.output;
  EXPECT_EQ(verdicts[0], "OK   user: run as root: the checks run as the service's user nobody, in " + folder.string());
  EXPECT_THAT(verdicts[1], testing::EndsWith("(from " + settings.string() + ")"));
  EXPECT_EQ(verdicts[3], "OK   progress file: " + folder.string() + "/lastMomentum.txt holds 990, 10 momentums behind "
                         "the node");
  EXPECT_EQ(verdicts[4], "OK   take-down list: " + folder.string() + "/takedowns.txt does not exist: nothing is taken down");
  EXPECT_THAT(verdicts[5], testing::StartsWith("OK   site: "));
  EXPECT_EQ(verdicts[6], "FAIL wall page: cannot read wall page " + installation.siteText +
                             "wall.html: Permission denied: give it to the service's user: chown nobody:nogroup " +
                             installation.siteText + "wall.html");
  EXPECT_THAT(verdicts[8], testing::StartsWith("OK   jekyll: jekyll --version runs: jekyll "));
  // The unreadable wall page alone makes the run exit 1.
  EXPECT_EQ(run.status, 1);

  // Not root, from another folder: the progress file is looked for, and made, where the service
  // keeps it.
  fs::remove(folder / "lastMomentum.txt");
  // As nobody and from the work folder, the unit's WorkingDirectory still decides where the
  // progress file is looked for and created.
  const auto elsewhere = runProgram(
      {"runuser", "-u", "nobody", "--", toolPath(), "check", "--start-at-frontier", "--unit", unit.string()},
      installation.work);
  const std::vector<std::string> found = verdictsOf(elsewhere.standardOutput);
  // Only the first three verdicts are needed here, so fewer would end the test early.
  ASSERT_GE(found.size(), 3u) << elsewhere.standardOutput << elsewhere.standardError;
  EXPECT_EQ(found[2], "OK   progress file: " + folder.string() +
                          "/lastMomentum.txt created with the node's frontier height 1000: only messages after it "
                          "reach the wall");
  EXPECT_EQ(readFile(folder / "lastMomentum.txt"), "1000");
  // Nothing is created in the folder the command was started from.
  EXPECT_FALSE(fs::exists(installation.work / "lastMomentum.txt"));
}

TEST(WallTool, printsItsUsageOnHelp) {
  const test_support::TempDir dir;
  const auto run = runProgram({toolPath(), "--help"}, dir.path());
  EXPECT_EQ(run.exitCode, 0);
  // --help prints the usage to standard output and exits 0, with nothing on standard error.
  EXPECT_THAT(run.standardOutput, testing::StartsWith("usage: wall-tool sanitize"));
  EXPECT_EQ(run.standardError, "");
}

TEST(WallToolCheck, refusesUnknownOptions) {
  const test_support::TempDir dir;
  // --start-at is a prefix of --start-at-frontier, so this also shows that an option's prefix is
  // refused. The usage goes to standard error, with exit status 2.
  const auto run = runProgram({toolPath(), "check", "--start-at"}, dir.path());
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.standardOutput, "");
  EXPECT_NE(run.standardError.find("usage: wall-tool sanitize"), std::string::npos) << run.standardError;
}

}  // namespace
