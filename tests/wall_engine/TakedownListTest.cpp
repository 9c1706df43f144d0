/*
 * Exercises the take-down list of the wall engine. Text is parsed into block and sender entries,
 * or a TakedownListError is thrown that names the path and the line. A missing file reads as an
 * empty list, and new entries are appended to a file without disturbing it. A page's message lines
 * for given block hashes are found and then cut out. Parsed entries are copied into a local
 * comparable Entry so whole lists compare with EXPECT_EQ. Each file test works in its own TempDir,
 * so a file written in one case never reaches another.
 */
#include "wall_engine/messages/TakedownList.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/TempSite.hpp"
#include "support/TestPaths.hpp"
#include "wall_engine/Errors.hpp"
#include "wall_engine/site/WallPage.hpp"

namespace {

namespace fs = std::filesystem;
using testing::StrEq;
using testing::ThrowsMessage;
using wall_engine::TakedownEntry;
using wall_engine::TakedownListError;

// Two senders of the simulated ledger (valid addresses: bech32 "z" with 20 bytes).
const std::string senderA = "z1qrpukc3877vpena63harw0cn9drts60pgejs6u";
const std::string senderB = "z1qq29h0awtfw7n6gxg8c4ff3cq22t4tf8uzt9g6";

// Holds the kind, key and reason of a TakedownEntry with a defaulted ==, so an expected list and a
// parsed list compare as whole vectors, order included.
struct Entry {
  TakedownEntry::Kind kind;
  std::string key;
  std::string reason;
  bool operator==(const Entry&) const = default;
};

// gtest finds this by argument-dependent lookup in this namespace, so a failed comparison prints
// each entry as its kind, key and bracketed reason rather than raw bytes.
void PrintTo(const Entry& entry, std::ostream* out) {
  *out << (entry.kind == TakedownEntry::Kind::block ? "block " : "sender ") << entry.key << " [" << entry.reason << "]";
}

// Copies the three fields of each entry in the list's own order, so a comparison also checks that
// parsing keeps the file's order.
std::vector<Entry> entriesOf(const wall_engine::TakedownList& list) {
  std::vector<Entry> entries;
  for (const auto& entry : list.entries()) entries.push_back(Entry{entry.kind, entry.key, entry.reason});
  return entries;
}

constexpr auto block = TakedownEntry::Kind::block;
constexpr auto sender = TakedownEntry::Kind::sender;

TEST(TakedownList, readsBlocksAndSendersWithTheirReasons) {
  const std::string hash(64, 'a');
  // Each row pairs a list text with the entries it must give. In the upper-case row, 64 'A' comes
  // back as 64 'a', so keys are stored in lower case. In the reason row, everything after the key
  // is kept, '#' included, with only the outer blanks trimmed. A comment starts a line only when
  // its first non-blank character is '#'.
  const struct {
    const char* name;
    std::string text;
    std::vector<Entry> entries;
  } cases[] = {
      {"empty", "", {}},
      {"comments and blank lines only", "# taken down\n\n   \t\n  # indented comment\n", {}},
      {"a hash in upper case is read in lower case", std::string(64, 'A') + "\n", {{block, hash, ""}}},
      {"a sender and a reason with blanks and a hash sign",
       senderA + "   flooded the wall # twice \n", {{sender, senderA, "flooded the wall # twice"}}},
      {"CR LF line ends, a last line without a line feed, tabs between",
       hash + "\tspam\r\n" + senderB, {{block, hash, "spam"}, {sender, senderB, ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const wall_engine::TakedownList list = wall_engine::parseTakedownList(c.text, "/w/takedowns.txt");
    EXPECT_EQ(entriesOf(list), c.entries);
  }
  // The hash stands twice in this text, yet blockHashes lists it once. hasBlock and hasSender each
  // answer only for their own kind of key.
  const wall_engine::TakedownList list =
      wall_engine::parseTakedownList(hash + "\n" + senderA + "\n" + hash + " again\n", "/w/takedowns.txt");
  EXPECT_TRUE(list.hasBlock(hash));
  EXPECT_FALSE(list.hasBlock(std::string(64, 'b')));
  EXPECT_TRUE(list.hasSender(senderA));
  EXPECT_FALSE(list.hasSender(senderB));
  EXPECT_EQ(list.blockHashes(), std::vector<std::string>{hash});
}

TEST(TakedownList, refusesAMalformedLineNamingIt) {
  const std::string hash(64, '1');
  const struct {
    const char* name;
    std::string text;
    std::string error;
  } cases[] = {
      {"a word", hash + "\n\nspam\n", "take-down list /w/takedowns.txt line 3: \"spam\" is neither a block hash (64 "
                                      "hexadecimal digits) nor a ledger address (z1...)"},
      {"63 digits", std::string(63, 'a') + " short\n",
       "take-down list /w/takedowns.txt line 1: \"" + std::string(63, 'a') +
           "\" is neither a block hash (64 hexadecimal digits) nor a ledger address (z1...)"},
      {"a non-hex digit", std::string(63, 'a') + "g\n",
       "take-down list /w/takedowns.txt line 1: \"" + std::string(63, 'a') +
           "g\" is neither a block hash (64 hexadecimal digits) nor a ledger address (z1...)"},
      {"an address whose checksum is wrong", "# x\n" + senderA.substr(0, senderA.size() - 1) + "v\n",
       "take-down list /w/takedowns.txt line 2: \"" + senderA.substr(0, senderA.size() - 1) +
           "v\" is neither a block hash (64 hexadecimal digits) nor a ledger address (z1...)"},
      {"a token standard is no address", "zts1znnxxxxxxxxxxxxx9z4ulx\n",
       "take-down list /w/takedowns.txt line 1: \"zts1znnxxxxxxxxxxxxx9z4ulx\" is neither a block hash (64 "
       "hexadecimal digits) nor a ledger address (z1...)"},
      {"bytes that are no UTF-8", hash + "\nspam \xFF\n", "take-down list /w/takedowns.txt line 2: not valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT([&] { wall_engine::parseTakedownList(c.text, "/w/takedowns.txt"); },
                ThrowsMessage<TakedownListError>(StrEq(c.error)));
  }
}

// With no file at the path, reading gives an empty list instead of throwing.
TEST(TakedownList, isEmptyWithoutAFile) {
  const test_support::TempDir dir;
  EXPECT_TRUE(wall_engine::readTakedownList(dir.path() / "takedowns.txt").empty());
}

// senderA already has an entry in the file, and the hash's second entry repeats its first within
// the same call. So only one entry is returned and written. The old text stays byte for byte, and
// a line feed is put before the new line because the file lacked a final one.
TEST(TakedownList, addsNewEntriesAndKeepsWhatIsThere) {
  const test_support::TempDir dir;
  const fs::path path = dir.path() / "takedowns.txt";
  const std::string hash(64, 'c');
  // Another writer's entry, and a file without a final line feed.
  test_support::writeTextFile(path, "# list\n" + senderA + " first");
  const auto added = wall_engine::addTakedowns(
      path, {TakedownEntry{block, hash, "spam"}, TakedownEntry{sender, senderA, "again"},
             TakedownEntry{block, hash, "twice in one call"}});
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].key, hash);
  EXPECT_EQ(test_support::readFile(path), "# list\n" + senderA + " first\n" + hash + " spam\n");
  // A reason cannot break the list's lines.
  EXPECT_THAT([&] { wall_engine::addTakedowns(path, {TakedownEntry{sender, senderB, "two\nlines"}}); },
              ThrowsMessage<TakedownListError>(
                  StrEq("a reason cannot hold a line break or another control character")));
  // A list with a malformed line is left as it is.
  test_support::writeTextFile(path, "spam\n");
  // The file is parsed before anything is written, so its malformed line stops the call with the
  // parser's message, now naming the real path, and the file still holds only that line
  // afterwards.
  EXPECT_THAT([&] { wall_engine::addTakedowns(path, {TakedownEntry{block, hash, ""}}); },
              ThrowsMessage<TakedownListError>(StrEq("take-down list " + path.string() +
                                                     " line 1: \"spam\" is neither a block hash (64 hexadecimal "
                                                     "digits) nor a ledger address (z1...)")));
  EXPECT_EQ(test_support::readFile(path), "spam\n");
}

// A message line as the engine writes it, for the block whose hash is 64 times `digit`.
std::string line(char digit, const std::string& text = "message") {
  // The link holds the 64 copies of digit that serve as the key for matching. text may carry
  // markup and line feeds, so a single message can span more than one line of the page.
  return "\t\t\t\t<a href=\"https://explorer.zenon.network/transaction/" + std::string(64, digit) +
         "\"><span style=\"color:grey;\">2023-01-01 00:00:00 UTC:</span> " + text + "</a><br>\n";
}

TEST(TakeDownMessageLines, removesTheLinesAndKeepsEveryOtherByte) {
  // The CR LF front matter and the HTML entity test that bytes outside the removed lines come
  // through unchanged.
  const std::string top = "---\r\ntitle: T\r\n---\r\n<div class=excerpt>\n<p>pinned &copy;</p>\n";
  const std::string twoLines = line('2', "<b>two<br>\nlines</b>");
  // The rows cover three cases. First, a line is dropped from inside a batch. Second, every line
  // of a batch goes while the blank lines between batches stay, including a message spread over
  // two page lines. Third, a hash whose line appears twice is reported once and both copies are
  // removed.
  const struct {
    const char* name;
    std::string page;
    std::vector<std::string> hashes;
    std::vector<std::string> removed;
    std::string after;
  } cases[] = {
      {"a line inside a batch", top + line('3') + line('2') + "\n" + line('1') + "\n</div>\n", {std::string(64, '2')},
       {std::string(64, '2')}, top + line('3') + "\n" + line('1') + "\n</div>\n"},
      {"the only line of a batch, and a line over two lines of text",
       top + line('3') + "\n" + twoLines + "\n" + line('1') + "\n</div>\n",
       {std::string(64, '3'), std::string(64, '2')}, {std::string(64, '3'), std::string(64, '2')},
       top + "\n\n" + line('1') + "\n</div>\n"},
      {"a block that stands twice", top + line('1') + "\n" + line('1') + "</div>", {std::string(64, '1')},
       {std::string(64, '1')}, top + "\n</div>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::TempDir dir;
    const fs::path page = dir.path() / "wall.html";
    test_support::writeTextFile(page, c.page);
    // messageLinesOnPage must report the same hashes without removing their lines, because
    // takeDownMessageLines finds them again right after.
    EXPECT_EQ(wall_engine::messageLinesOnPage(page, c.hashes), c.removed);
    EXPECT_EQ(wall_engine::takeDownMessageLines(page, c.hashes), c.removed);
    EXPECT_EQ(test_support::readFile(page), c.after);
  }
}

TEST(TakeDownMessageLines, leavesAPageWithoutTheLinesAlone) {
  const test_support::TempDir dir;
  const fs::path page = dir.path() / "wall.html";
  test_support::writeTextFile(page, "<div class=\"excerpt\">\n" + line('1') + "</div>\n");
  // The write time is set an hour back so that any rewrite would show as a changed time. With no
  // line for hash 2 on the page, the file must not be written at all.
  fs::last_write_time(page, fs::file_time_type::clock::now() - std::chrono::hours(1));
  const auto before = fs::last_write_time(page);
  EXPECT_TRUE(wall_engine::takeDownMessageLines(page, {std::string(64, '2')}).empty());
  EXPECT_EQ(fs::last_write_time(page), before);
  // 0xE9 on its own is no valid UTF-8 sequence. The error gives its offset counted from 0, which
  // is 3 after "caf".
  test_support::writeTextFile(page, "caf\xE9\n");
  EXPECT_THAT([&] { wall_engine::takeDownMessageLines(page, {std::string(64, '2')}); },
              ThrowsMessage<wall_engine::WallUpdateError>(
                  StrEq("wall page " + page.string() + " is not valid UTF-8: malformed byte sequence at offset 3")));
}

}  // namespace
