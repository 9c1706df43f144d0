// Moderation with the real wall-engine binary against the simulated node, real git (a bare
// repository as the remote), the real jekyll and the real wall-tool: the take-down list, the
// bound on one sender's lines and the cut of long texts.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "EngineRunSupport.hpp"
#include "support/EngineProcess.hpp"
#include "support/SimNodeProcess.hpp"
#include "support/TempSite.hpp"
#include "support/TestPaths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using engine_run::LedgerMessage;
using test_support::EngineProcess;
using test_support::readFile;
using test_support::SimNodeProcess;
using test_support::TempSite;
using testing::HasSubstr;
using testing::Not;

// Generous: the machine may be loaded, and jekyll alone takes seconds to start.
constexpr auto generous = 180s;

// The engine's line of a message as it stands on the page: from its indentation to its line break.
std::string lineOf(const std::string& page, const std::string& hash) {
  // Looks for the message's anchor as the engine writes it: four tabs, then the explorer link
  // prefix joined to the hash. A hash that is not on the page gives an empty string, and the
  // callers use that to mean "no line".
  const std::size_t head = page.find("\t\t\t\t<a href=\"" + std::string(engine_run::explorerPrefix) + hash);
  if (head == std::string::npos) return {};
  // The number 9 is the length of "</a><br>\n", so the slice runs up to and including the line
  // break. For example, with the anchor at 100 and the terminator found at 180, the slice is 89
  // characters long.
  return page.substr(head, page.find("</a><br>\n", head) + 9 - head);
}

// Runs wall-tool through env so that the child gets WALL_SITE_DIRECTORY for this temporary site,
// with `work` as its working directory. The take-down file is therefore written there, next to the
// engine's progress file.
test_support::ProgramResult wallTool(const fs::path& work, const std::vector<std::string>& arguments,
                                     const TempSite& site) {
  std::vector<std::string> words{"env", "WALL_SITE_DIRECTORY=" + site.directoryText(), test_support::wallToolPath()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  return test_support::runProgram(words, work);
}

// Holds what every engine start in these tests shares. The node and the site are held by
// reference, so the SimNodeProcess and the TempSite must outlive the Engine.
struct Engine {
  SimNodeProcess& sim;
  const TempSite& site;
  fs::path work;
  test_support::EnvironmentSettings extra;

  // The defaults point the engine at the simulated node and the temporary site, with a one-second
  // pause and UTC time stamps.
  test_support::EnvironmentSettings environment() const {
    test_support::EnvironmentSettings settings{{"WALL_NODE_URL", sim.url()},
                                               {"WALL_SITE_DIRECTORY", site.directoryText()},
                                               {"WALL_SLEEP_SECONDS", "1"},
                                               {"TZ", "UTC"}};
    // An extra setting replaces a default of the same name in place, and any other extra is
    // appended. For example, {"WALL_SLEEP_SECONDS", "4"} turns the "1" into "4" and does not pass
    // the variable twice.
    for (const auto& [name, value] : extra) {
      const auto same = std::find_if(settings.begin(), settings.end(), [&](const auto& s) { return s.first == name; });
      if (same != settings.end())
        same->second = value;
      else
        settings.emplace_back(name, value);
    }
    return settings;
  }
};

TEST(Moderation, takesALineDownFromThePageTheBuiltSiteAndTheRemoteAndKeepsItDown) {
  SimNodeProcess sim({"--start-height", "1000"});
  const TempSite site;
  const fs::path work = site.scratch();
  // With a stored height of 990 and the node's frontier at 1000, the first pass fetches heights
  // 991 to 1000.
  test_support::writeTextFile(work / "lastMomentum.txt", "990");
  const std::vector<LedgerMessage> messages = engine_run::ledgerMessages(991, 1000, 6);
  // At least three messages are needed so that messages[1], the one taken down, is neither the
  // first nor the last entry of the list.
  ASSERT_GE(messages.size(), 3u);
  const std::string gone = messages[1].hash;
  const Engine setup{sim, site, work, {}};

  std::string before;
  {
    EngineProcess engine(setup.environment(), work);
    // The push echo only shows that the first pass's publishing began. The remote log is then
    // polled until the update commit has actually arrived.
    ASSERT_TRUE(engine.waitForOutput("$ git push\n", generous)) << engine.standardOutput() << engine.standardError();
    ASSERT_TRUE(engine_run::waitUntil([&] { return site.remoteLog().starts_with("Update for Momentum 1000\n"); },
                                      generous));
    before = readFile(site.wallPage());
    // The line must be on the page before the take-down, or the byte comparison further down would
    // prove nothing.
    ASSERT_NE(lineOf(before, gone), "");

    // One command, the engine running.
    const auto added = wallTool(work, {"take-down", gone, "--reason", "insults"}, site);
    EXPECT_EQ(added.exitCode, 0) << added.standardError;
    EXPECT_EQ(added.standardOutput, "block " + gone + ": added; its line on " + site.directoryText() +
                                        "wall.html goes at the engine's next pass\n");
    // The tool stores the entry as the hash, one blank, then the reason, one entry per line.
    EXPECT_EQ(readFile(work / "takedowns.txt"), gone + " insults\n");

    ASSERT_TRUE(engine.waitForOutput("Taken down from the wall: block " + gone + "\n", generous))
        << engine.standardOutput() << engine.standardError();
    ASSERT_TRUE(engine_run::waitUntil([&] { return site.remoteLog().starts_with("Take down 1 message line\n"); },
                                      generous))
        << engine.standardOutput() << engine.standardError();
    // SIGTERM is expected to end the engine with status 0. Only after the stop is all of its
    // standard output in hand for the commit check.
    ASSERT_EQ(engine.stop(SIGTERM), 0);
    EXPECT_THAT(engine.standardOutput(), HasSubstr("$ git commit -m \"Take down 1 message line\"\n"));
  }
  // Gone from the page, the built page and the remote; every other byte as it was.
  std::string expected = before;
  // The expected page is the old page with exactly that one line cut out, so any other change the
  // engine made to the page fails the comparison.
  expected.erase(expected.find(lineOf(before, gone)), lineOf(before, gone).size());
  EXPECT_EQ(readFile(site.wallPage()), expected);
  EXPECT_EQ(site.remoteFile("wall.html"), expected);
  const std::string built = readFile(site.directory() / "_site" / "wall.html");
  EXPECT_THAT(built, Not(HasSubstr(gone)));
  EXPECT_THAT(built, HasSubstr(messages[0].hash));
  // The remote history holds the take-down commit on top of the first update and the initial
  // commit, with nothing else pushed.
  EXPECT_EQ(site.remoteLog(), "Take down 1 message line\nUpdate for Momentum 1000\nInitial site\n");

  // The progress file set back: the range is fetched again, the line stays down, nothing doubles.
  test_support::writeTextFile(work / "lastMomentum.txt", "990");
  // The second start refetches 991 to 1000 with the take-down list already present, so the check
  // is that the list keeps the line off and the other lines are recognised as already present.
  EngineProcess again(setup.environment(), work);
  ASSERT_TRUE(again.waitForOutput("[-] Sleeping 1 seconds...\n", generous)) << again.standardOutput();
  ASSERT_EQ(again.stop(SIGTERM), 0);
  EXPECT_THAT(again.standardOutput(), HasSubstr("Not put on the wall (taken down): block " + gone + "\n"));
  // Every fetched message except the taken-down one is already on the page; with six messages, for
  // instance, this reads "5 message lines".
  EXPECT_THAT(again.standardOutput(), HasSubstr("Already on the wall, not added again: " +
                                                std::to_string(messages.size() - 1) + " message lines\n"));
  EXPECT_EQ(readFile(site.wallPage()), expected);
}

TEST(Moderation, leavesListedBlocksAndSendersOffBoundsASenderAndCutsLongTexts) {
  SimNodeProcess sim({"--start-height", "1000", "--max-blocks", "20"});
  const TempSite site;
  const fs::path work = site.scratch();
  test_support::writeTextFile(work / "lastMomentum.txt", "980");
  const std::vector<LedgerMessage> messages = engine_run::ledgerMessages(981, 1000, 20);
  // A sender with the most messages in the range, a block of another sender, and the rest.
  std::map<std::string, int> perSender;
  // Counts the messages of each sender in the range.
  for (const LedgerMessage& message : messages) ++perSender[message.sender];
  std::string flooder;
  // Because the comparison is strict, a tie keeps the sender that comes first in the map's key
  // order.
  for (const auto& [sender, count] : perSender)
    if (flooder.empty() || count > perSender[flooder]) flooder = sender;
  ASSERT_GE(perSender[flooder], 3);
  std::string blocked;
  // Takes the hash of the first message, in ledger order, whose sender is not the flooder. The
  // flooder's messages therefore all reach the per-sender bound.
  for (const LedgerMessage& message : messages)
    if (message.sender != flooder && blocked.empty()) blocked = message.hash;
  std::string listedSender;
  // Takes the first sender in key order other than the flooder. The condition count >= 1 holds for
  // every key of perSender.
  for (const auto& [sender, count] : perSender)
    if (sender != flooder && count >= 1 && listedSender.empty()) listedSender = sender;
  // Listed before the messages are fetched: written never.
  const auto added = wallTool(work, {"take-down", blocked, listedSender}, site);
  ASSERT_EQ(added.exitCode, 0) << added.standardError;

  // Allows at most two lines per sender in a pass and texts of at most 12 characters.
  const Engine setup{sim, site, work, {{"WALL_MAX_LINES_PER_SENDER", "2"}, {"WALL_MAX_MESSAGE_LENGTH", "12"}}};
  EngineProcess engine(setup.environment(), work);
  ASSERT_TRUE(engine.waitForOutput("[-] Sleeping 1 seconds...\n", generous)) << engine.standardOutput();
  ASSERT_EQ(engine.stop(SIGTERM), 0);
  const std::string output = engine.standardOutput();
  const std::string page = readFile(site.wallPage());

  std::map<std::string, int> shown;
  int flooderDropped = 0;
  // Mirrors the selection the engine is expected to make, in ledger order. Taken-down messages are
  // skipped before the count goes up, so they do not use up their sender's bound. A sender's third
  // and later remaining messages are the ones dropped.
  for (const LedgerMessage& message : messages) {
    SCOPED_TRACE(message.hash + " of " + message.sender);
    if (message.hash == blocked || message.sender == listedSender) {
      EXPECT_THAT(output, HasSubstr("Not put on the wall (taken down): block " + message.hash + "\n"));
      EXPECT_THAT(page, Not(HasSubstr(message.hash)));
      continue;
    }
    if (shown[message.sender] == 2) {
      // Over the bound: no line, no word of it on the console.
      EXPECT_THAT(page, Not(HasSubstr(message.hash)));
      EXPECT_THAT(output, Not(HasSubstr(message.hash)));
      if (message.sender == flooder) ++flooderDropped;
      continue;
    }
    ++shown[message.sender];
    EXPECT_EQ(engine_run::occurrences(page, message.hash), 1u);
  }
  // The flooder has at least three messages, none of them taken down, so at least one of them is
  // over the bound of 2.
  EXPECT_GE(flooderDropped, 1);
  // The summary line uses the singular "line" when exactly one line was dropped.
  EXPECT_THAT(output, HasSubstr("Not put on the wall (over the bound of 2 message lines of one sender in a pass): " +
                                std::to_string(flooderDropped) + " message " +
                                (flooderDropped == 1 ? "line" : "lines") + " of sender " + flooder + "\n"));
  // A text of more than 12 characters is cut and marked; a shorter one stands whole.
  int cut = 0;
  for (const LedgerMessage& message : messages) {
    const std::string line = lineOf(page, message.hash);
    if (line.empty()) continue;
    // Counts UTF-8 characters rather than bytes by skipping continuation bytes (10xxxxxx). For
    // example, "é" is the bytes C3 A9; A9 & C0 is 0x80, so the pair counts as 1.
    std::size_t characters = 0;
    for (const char c : message.text)
      if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
    // A cut text ends with the ellipsis character right before the anchor's close. A text of
    // exactly 12 characters must not be cut.
    EXPECT_EQ(line.ends_with("\u2026</a><br>\n"), characters > 12) << line;
    if (characters > 12) ++cut;
  }
  EXPECT_GE(cut, 1);
  // The page must hold no "<script" anywhere.
  EXPECT_THAT(page, Not(HasSubstr("<script")));
}

TEST(Moderation, refusesAMalformedListAtStartAndKeepsTheLastGoodOneWhileRunning) {
  SimNodeProcess sim({"--start-height", "1000"});
  const TempSite site;
  const fs::path work = site.scratch();
  test_support::writeTextFile(work / "lastMomentum.txt", "990");
  const std::vector<LedgerMessage> messages = engine_run::ledgerMessages(991, 1000, 6);
  ASSERT_GE(messages.size(), 2u);
  // Pauses long enough for the test to change files while the engine sleeps.
  const Engine setup{sim, site, work, {{"WALL_SLEEP_SECONDS", "4"}}};
  const std::string pageBefore = readFile(site.wallPage());

  // The second line, "spam", is neither a hash nor an address. This makes the list malformed at
  // start.
  test_support::writeTextFile(work / "takedowns.txt", messages[0].hash + "\nspam\n");
  {
    EngineProcess refused(setup.environment(), work);
    // A malformed list at start ends the engine with status 2, the reason on standard error and
    // nothing on standard output. The page and the progress file are left untouched.
    EXPECT_EQ(refused.waitForExit(generous), 2);
    // The path in the message is the working directory joined with "/./takedowns.txt".
    EXPECT_EQ(refused.standardError(), "wall-engine: take-down list " + work.string() +
                                           "/./takedowns.txt line 2: \"spam\" is neither a block hash (64 "
                                           "hexadecimal digits) nor a ledger address (z1...)\n");
    EXPECT_EQ(refused.standardOutput(), "");
  }
  EXPECT_EQ(readFile(site.wallPage()), pageBefore);
  EXPECT_EQ(readFile(work / "lastMomentum.txt"), "990");

  // Good at start, spoilt while the engine runs: the list read at start stays in force.
  test_support::writeTextFile(work / "takedowns.txt", messages[0].hash + "\n");
  EngineProcess engine(setup.environment(), work);
  // The first sleep marks the end of the first pass. The list is spoilt and the progress file is
  // reset to 990 only after it, so the second pass refetches the same range under the spoilt list.
  ASSERT_TRUE(engine.waitForOutput("[-] Sleeping 4 seconds...\n", generous)) << engine.standardOutput();
  test_support::writeTextFile(work / "takedowns.txt", "# spoilt\nspam\n");
  test_support::writeTextFile(work / "lastMomentum.txt", "990");
  // The last argument 2 waits for the second sleep line, which ends the second pass.
  ASSERT_TRUE(engine.waitForOutput("[-] Sleeping 4 seconds...\n", generous, 2)) << engine.standardOutput();
  ASSERT_EQ(engine.stop(SIGTERM), 0);
  EXPECT_THAT(engine.standardOutput(), HasSubstr("take-down list " + work.string() +
                                                 "/./takedowns.txt line 2: \"spam\" is neither a block hash (64 "
                                                 "hexadecimal digits) nor a ledger address (z1...): the last good "
                                                 "take-down list stays in force\n"));
  // The hash from the list read at start stays off the page. messages[1] appears exactly once, so
  // the refetched range was not added a second time.
  EXPECT_THAT(readFile(site.wallPage()), Not(HasSubstr(messages[0].hash)));
  EXPECT_EQ(engine_run::occurrences(readFile(site.wallPage()), messages[1].hash), 1u);
}

}  // namespace
