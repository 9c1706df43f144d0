/*
 * Checks how wall messages are read from ledger data and turned into page lines. dataText decodes
 * block bytes as UTF-8 when the whole input is valid, and otherwise maps each byte to the code
 * point of the same value. wallMessageRecord writes a hash, a time and a text as a one-line
 * JSON-style record. extractMomentumData walks a page of momentums, reads the marked blocks, and
 * both returns and prints one line per message. An optional MessageGate, shared by all pages of a
 * pass, holds back taken-down blocks and senders, bounds each sender's lines and cuts long texts,
 * and prints its per-sender report when asked after the pass.
 */
#include "wall_engine/messages/WallMessages.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "node/LedgerAddress.hpp"
#include "node/LedgerHash.hpp"
#include "node/Records.hpp"
#include "wall_engine/Errors.hpp"
#include "wall_engine/Settings.hpp"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::StrEq;
using testing::ThrowsMessage;
using wall_engine::dataText;
using wall_engine::extractMomentumData;
using wall_engine::wallMessageRecord;
using wall_engine::WallMessageError;

// ---- data text -------------------------------------------------------------------------------

node::Bytes bytes(std::string_view text) { return node::Bytes(text.begin(), text.end()); }

// Validity is judged on the whole input, not per sequence. In the last row C3 A9 would decode
// alone, but the trailing FF turns all three bytes into U+00C3 U+00A9 U+00FF. Rows on each side of
// the surrogate gap, rows at U+10FFFF and the overlong forms pin the decoder's range checks.
TEST(DataText, decodesValidUtf8AndFallsBackToOneCharacterPerByte) {
  const struct {
    const char* name;
    std::string_view data;
    std::u32string expected;
  } rows[] = {
      {"empty", "", U""},
      {"ASCII", "ZW:hi", U"ZW:hi"},
      {"NUL is valid UTF-8", std::string_view("Z\0W", 3), std::u32string(U"Z\0W", 3)},
      {"two-byte sequence", "ZW:\xC3\xA9", U"ZW:\u00E9"},
      {"three-byte sequence", "\xE2\x82\xAC", U"\u20AC"},
      {"four-byte sequence", "\xF0\x9F\x98\x80", U"\U0001F600"},
      {"largest two-byte", "\xDF\xBF", U"\u07FF"},
      {"last code point before the surrogates", "\xED\x9F\xBF", U"\uD7FF"},
      {"first code point after the surrogates", "\xEE\x80\x80", U"\uE000"},
      {"U+FFFF", "\xEF\xBF\xBF", U"\uFFFF"},
      {"smallest four-byte", "\xF0\x90\x80\x80", U"\U00010000"},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", U"\U0010FFFF"},
      // Not UTF-8: every byte is the character of the same code.
      {"Latin-1 byte", "ZW:\xE9", U"ZW:\u00E9"},
      {"lone continuation byte", "\x80", U"\u0080"},
      {"overlong slash, two bytes", "\xC0\xAF", U"\u00C0\u00AF"},
      {"overlong two-byte lead C1", "\xC1\xBF", U"\u00C1\u00BF"},
      {"overlong slash, three bytes", "\xE0\x80\xAF", U"\u00E0\u0080\u00AF"},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", U"\u00F0\u008F\u00BF\u00BF"},
      {"surrogate U+D800", "\xED\xA0\x80", U"\u00ED\u00A0\u0080"},
      {"surrogate U+DFFF", "\xED\xBF\xBF", U"\u00ED\u00BF\u00BF"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", U"\u00F4\u0090\u0080\u0080"},
      {"lead F5", "\xF5\x80\x80\x80", U"\u00F5\u0080\u0080\u0080"},
      {"lead FF", "a\xFF", U"a\u00FF"},
      {"sequence cut short at the end", "ZW:\xE2\x82", U"ZW:\u00E2\u0082"},
      {"sequence cut short by ASCII", "\xE2\x82x", U"\u00E2\u0082x"},
      {"one bad byte turns the whole text to bytes", "\xC3\xA9\xFF", U"\u00C3\u00A9\u00FF"},
  };
  for (const auto& row : rows) {
    // SCOPED_TRACE adds the row name to any failure, since every row fails at the same source
    // line.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(dataText(bytes(row.data)), row.expected);
  }
}

// ---- record text -----------------------------------------------------------------------------

TEST(WallMessageRecord, writesTheThreeMembersEscapedAsJsonStrings) {
  const std::string hash = "4f9ad3c8e1b2706a5d3c9e8f1a2b3c4d5e6f708192a3b4c5d6e7f80912a3b4c5";
  const struct {
    const char* name;
    std::int64_t time;
    std::string text;
    std::string expected;
  } rows[] = {
      {"plain text", 1'700'000'000, "hello",
       "{ \"hash\": \"4f9ad3c8e1b2706a5d3c9e8f1a2b3c4d5e6f708192a3b4c5d6e7f80912a3b4c5\", "
       "\"time\": \"1700000000\", \"data\": \"hello\" }"},
      {"empty text and negative time", -5, "",
       "{ \"hash\": \"4f9ad3c8e1b2706a5d3c9e8f1a2b3c4d5e6f708192a3b4c5d6e7f80912a3b4c5\", "
       "\"time\": \"-5\", \"data\": \"\" }"},
      {"quotation mark, backslash and line feed", 0, "a\"b\\c\nd",
       "{ \"hash\": \"4f9ad3c8e1b2706a5d3c9e8f1a2b3c4d5e6f708192a3b4c5d6e7f80912a3b4c5\", "
       "\"time\": \"0\", \"data\": \"a\\\"b\\\\c\\nd\" }"},
      {"control characters", 0, std::string("\0\x01\b\t\f\r\x1F", 7),
       "{ \"hash\": \"4f9ad3c8e1b2706a5d3c9e8f1a2b3c4d5e6f708192a3b4c5d6e7f80912a3b4c5\", "
       "\"time\": \"0\", \"data\": \"\\u0000\\u0001\\b\\t\\f\\r\\u001f\" }"},
      {"DEL, slash and non-ASCII unchanged", 0, "\x7F/\xC3\xA9\xF0\x9F\x98\x80",
       "{ \"hash\": \"4f9ad3c8e1b2706a5d3c9e8f1a2b3c4d5e6f708192a3b4c5d6e7f80912a3b4c5\", "
       "\"time\": \"0\", \"data\": \"\x7F/\xC3\xA9\xF0\x9F\x98\x80\" }"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(wallMessageRecord(hash, row.time, row.text), row.expected);
  }
}

// ---- extraction ------------------------------------------------------------------------------

constexpr std::int64_t someTime = 1'700'000'000;  // 2023-11-14 22:13:20 UTC

// Only the explorer prefix is set; the expected lines put the block hash right after it in each
// link.
wall_engine::EngineSettings settings() {
  wall_engine::EngineSettings s;
  s.explorerTransactionUrl = "https://explorer.example/transaction/";
  return s;
}

std::string hashText(char digit) { return std::string(64, digit); }

// A timestamp gives the block a confirmation detail holding that momentum time. std::nullopt
// leaves the detail unset, which extraction reports as a failing block.
node::AccountBlockRecord block(std::int64_t blockType, std::string_view data, char hashDigit,
                               std::optional<std::int64_t> timestamp = someTime) {
  node::AccountBlockRecord b;
  b.blockType = blockType;
  b.data = bytes(data);
  b.hash = node::LedgerHash::parse(hashText(hashDigit));
  if (timestamp) {
    b.confirmationDetail = node::ConfirmationDetailRecord{};
    b.confirmationDetail->momentumTimestamp = *timestamp;
  }
  return b;
}

// hasContent adds one default content entry; without it, extraction passes the whole momentum
// over, as skipsMomentumsWithoutContent shows.
node::DetailedMomentumRecord momentum(std::vector<node::AccountBlockRecord> blocks,
                                      bool hasContent = true) {
  node::DetailedMomentumRecord m;
  m.blocks = std::move(blocks);
  if (hasContent) m.momentum.content.emplace_back();
  return m;
}

node::DetailedMomentumPage page(std::vector<node::DetailedMomentumRecord> momentums) {
  node::DetailedMomentumPage p;
  p.count = static_cast<std::int64_t>(momentums.size());
  p.list = std::move(momentums);
  return p;
}

// The expected message line of a block at `someTime`.
std::string line(char hashDigit, std::string_view sanitized) {
  // The line is four tabs, a link to the explorer prefix plus the hash, the time of someTime in
  // UTC inside a grey span, the sanitised text, and then </a><br> and a line feed.
  return "\t\t\t\t<a href=\"https://explorer.example/transaction/" + hashText(hashDigit) +
         "\"><span style=\"color:grey;\">2023-11-14 22:13:20 UTC:</span> " +
         std::string(sanitized) + "</a><br>\n";
}

// This is what extraction prints when reading one block throws, before it goes on with the next
// block.
std::string guardLine(std::string_view error) {
  return "Exception was caught while trying to read data: " + std::string(error) + "\n";
}

struct Extraction {
  std::vector<std::string> lines;
  std::string printed;
};

// Captures stdout around one call so a test sees both the returned lines and the printed text; the
// printed form of each line adds one more line feed.
Extraction extract(const node::DetailedMomentumPage& p) {
  testing::internal::CaptureStdout();
  Extraction result;
  result.lines = extractMomentumData(p, settings());
  result.printed = testing::internal::GetCapturedStdout();
  return result;
}

// The rows trace the reading rules on the decoded text. The data must begin with Z then W, in that
// case and at the very start. The third character is dropped whatever it is, counted as one
// character even when it takes four bytes, and the rest is sanitised. Data of Z or ZW alone throws
// and is reported by a guard line naming the block. Any other mismatch, and block types 1 and 3,
// give no line and no output. On the console, a line feed inside a message shows as \x0a.
TEST(ExtractMomentumData, readsOneBlockAsTheWallMessageRules) {
  const std::string aHash = hashText('a');
  // Worked fallback row: the data 5A 57 3A C3 A9 FF is invalid as a whole, so its six bytes become
  // six characters. With the mark and the third character gone, the message is U+00C3 U+00A9
  // U+00FF, written to the line as C3 83 C2 A9 C3 BF. Likewise, Z FF W reads as Z, U+00FF, W and
  // lacks the mark.
  const struct {
    const char* name;
    std::int64_t blockType;
    std::string_view data;
    std::vector<std::string> expectedLines;
    std::string expectedPrinted;
  } rows[] = {
      {"colon as the third character", 2, "ZW:hello", {line('a', "hello")},
       line('a', "hello") + "\n"},
      {"third character dropped whatever it is", 2, "ZWhello", {line('a', "ello")},
       line('a', "ello") + "\n"},
      {"three characters give an empty message", 2, "ZW:", {line('a', "")}, line('a', "") + "\n"},
      {"quotation mark, backslash and line feed reach the line; the console shows the line feed escaped", 2,
       "ZW:a\"b\\c\nd", {line('a', "a\"b\\c\nd")}, line('a', "a\"b\\c\\x0ad") + "\n"},
      {"message sanitised", 2, "ZW:fish & chips<script>x</script>", {line('a', "fish &amp; chips")},
       line('a', "fish &amp; chips") + "\n"},
      {"UTF-8 letter", 2, "ZW:\xC3\xA9t\xC3\xA9", {line('a', "\xC3\xA9t\xC3\xA9")},
       line('a', "\xC3\xA9t\xC3\xA9") + "\n"},
      {"Latin-1 byte read as its character", 2, "ZW:\xE9t\xE9", {line('a', "\xC3\xA9t\xC3\xA9")},
       line('a', "\xC3\xA9t\xC3\xA9") + "\n"},
      {"emoji", 2, "ZW:\xF0\x9F\x98\x80!", {line('a', "\xF0\x9F\x98\x80!")},
       line('a', "\xF0\x9F\x98\x80!") + "\n"},
      {"emoji as the third character is dropped whole", 2, "ZW\xF0\x9F\x98\x80hi", {line('a', "hi")},
       line('a', "hi") + "\n"},
      {"two-byte third character dropped whole", 2, "ZW\xC3\xA9hi", {line('a', "hi")}, line('a', "hi") + "\n"},
      {"three-byte third character dropped whole", 2, "ZW\xE2\x82\xAChi", {line('a', "hi")},
       line('a', "hi") + "\n"},
      {"Latin-1 third character dropped alone", 2, "ZW\xE9h\xE9", {line('a', "h\xC3\xA9")},
       line('a', "h\xC3\xA9") + "\n"},
      {"sequence cut short as the third character", 2, "ZW\xC3", {line('a', "")}, line('a', "") + "\n"},
      {"second byte that is no UTF-8", 2, "Z\xFFW", {}, ""},
      {"invalid UTF-8 keeps every byte as a character", 2, "ZW:\xC3\xA9\xFF",
       {line('a', "\xC3\x83\xC2\xA9\xC3\xBF")}, line('a', "\xC3\x83\xC2\xA9\xC3\xBF") + "\n"},
      {"data Z alone", 2, "Z", {},
       guardLine("block " + aHash + ": data \"Z\" has no second character")},
      {"data ZW alone", 2, "ZW", {},
       guardLine("block " + aHash + ": data \"ZW\" has no third character")},
      {"lower-case mark", 2, "zw:hello", {}, ""},
      {"mixed-case mark", 2, "Zw:hello", {}, ""},
      {"mark not at the start", 2, " ZW:hello", {}, ""},
      {"Z followed by another letter", 2, "ZX", {}, ""},
      {"full-width Z is no Z", 2, "\xEF\xBC\xBAW:hello", {}, ""},
      {"empty data", 2, "", {}, ""},
      {"block type 1", 1, "ZW:hello", {}, ""},
      {"block type 3", 3, "ZW:hello", {}, ""},
      {"block type 1 with data Z", 1, "Z", {}, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row becomes a one-block page with hash character a, so the guard texts can name aHash.
    const Extraction result = extract(page({momentum({block(row.blockType, row.data, 'a')})}));
    EXPECT_EQ(result.lines, row.expectedLines);
    EXPECT_EQ(result.printed, row.expectedPrinted);
  }
}

// Block order inside a momentum and momentum order in the page both carry through; the type 1
// block leaves no line and no output.
TEST(ExtractMomentumData, keepsPageAndBlockOrder) {
  const Extraction result = extract(page({
      momentum({block(2, "ZW:one", 'a'), block(1, "ZW:skipped", 'b'), block(2, "ZW:two", 'c')}),
      momentum({block(2, "ZW:three", 'd')}),
  }));
  EXPECT_THAT(result.lines, ElementsAre(line('a', "one"), line('c', "two"), line('d', "three")));
  EXPECT_EQ(result.printed,
            line('a', "one") + "\n" + line('c', "two") + "\n" + line('d', "three") + "\n");
}

// Blocks b, d and e each fail differently: data too short, no confirmation detail, and a time too
// far from the epoch to render. Each prints its guard line in its place, the blocks after it still
// give lines, and the next momentum is read as well. The time error names no block.
TEST(ExtractMomentumData, aFailingBlockHidesNoOtherBlock) {
  const Extraction result = extract(page({
      momentum({
          block(2, "ZW:first", 'a'),
          block(2, "Z", 'b'),
          block(2, "ZW:third", 'c'),
          block(2, "ZW:unconfirmed", 'd', std::nullopt),
          block(2, "ZW:far future", 'e', 8'640'000'000'001),
          block(2, "ZW:last", 'f'),
      }),
      momentum({block(2, "ZW:next momentum", '1')}),
  }));
  EXPECT_THAT(result.lines, ElementsAre(line('a', "first"), line('c', "third"), line('f', "last"),
                                        line('1', "next momentum")));
  EXPECT_EQ(result.printed,
            line('a', "first") + "\n" +
                guardLine("block " + hashText('b') + ": data \"Z\" has no second character") +
                line('c', "third") + "\n" +
                guardLine("block " + hashText('d') + ": wall message has no confirmation detail") +
                guardLine("time 8640000000001 s lies more than 100000000 days from "
                          "1970-01-01 00:00:00 UTC") +
                line('f', "last") + "\n" + line('1', "next momentum") + "\n");
}

// A momentum without content is passed over whole: its good block gives no line and its failing
// block Z gives no guard line.
TEST(ExtractMomentumData, skipsMomentumsWithoutContent) {
  const Extraction result = extract(page({
      momentum({block(2, "ZW:hidden", 'a'), block(2, "Z", 'b')}, false),
      momentum({block(2, "ZW:shown", 'c')}),
  }));
  EXPECT_THAT(result.lines, ElementsAre(line('c', "shown")));
  EXPECT_EQ(result.printed, line('c', "shown") + "\n");
}

// Extraction gives a line for every message it reads: two blocks with the same text are two
// messages. A block already on the wall is left out by the wall page's update, not here, so a
// block that a page holds twice gives its line twice.
TEST(ExtractMomentumData, givesALineForEveryMessageReadEvenOfEqualText) {
  const Extraction twoBlocks =
      extract(page({momentum({block(2, "ZW:same", 'a')}), momentum({block(2, "ZW:same", 'b')})}));
  EXPECT_THAT(twoBlocks.lines, ElementsAre(line('a', "same"), line('b', "same")));
  const Extraction oneBlockTwice =
      extract(page({momentum({block(2, "ZW:same", 'a')}), momentum({block(2, "ZW:same", 'a')})}));
  EXPECT_THAT(oneBlockTwice.lines, ElementsAre(line('a', "same"), line('a', "same")));
}

TEST(ExtractMomentumData, emptyListGivesNoLines) {
  const Extraction result = extract(page({}));
  EXPECT_THAT(result.lines, IsEmpty());
  EXPECT_EQ(result.printed, "");
}

// Only the count is set, not the list, so extraction throws WallMessageError and prints nothing,
// whatever the count says.
TEST(ExtractMomentumData, refusesAPageWithoutList) {
  node::DetailedMomentumPage withoutList;
  withoutList.count = 3;
  testing::internal::CaptureStdout();
  EXPECT_THAT([&] { extractMomentumData(withoutList, settings()); },
              ThrowsMessage<WallMessageError>(StrEq("page holds no momentum list")));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// ---- what a pass lets onto the wall ----------------------------------------------------------

node::AccountBlockRecord sentBy(node::AccountBlockRecord b, std::string_view address) {
  b.address = node::LedgerAddress::parse(address);
  return b;
}

const std::string senderA = "z1qrpukc3877vpena63harw0cn9drts60pgejs6u";
const std::string senderB = "z1qq29h0awtfw7n6gxg8c4ff3cq22t4tf8uzt9g6";

// Every page goes through the same gate, so its per-sender counts span all pages as one pass. The
// gate's report is printed after the last page, into the same capture.
Extraction extractThrough(wall_engine::MessageGate& gate, const std::vector<node::DetailedMomentumPage>& pages) {
  testing::internal::CaptureStdout();
  Extraction result;
  for (const auto& p : pages)
    for (std::string& found : extractMomentumData(p, settings(), &gate)) result.lines.push_back(std::move(found));
  gate.reportSendersOverTheBound();
  result.printed = testing::internal::GetCapturedStdout();
  return result;
}

// Block b is listed by hash and sender B by address. Each dropped block prints one taken-down
// notice with its hash where its line would stand, and the entry's reason text does not appear.
TEST(MessageGate, leavesTheMessagesOfListedBlocksAndSendersOff) {
  const wall_engine::TakedownList list(
      {wall_engine::TakedownEntry{wall_engine::TakedownEntry::Kind::block, hashText('b'), "spam"},
       wall_engine::TakedownEntry{wall_engine::TakedownEntry::Kind::sender, senderB, ""}});
  // With a sender bound of 0, sender A's two remaining lines still pass, so 0 sets no bound here.
  wall_engine::MessageGate gate(list, 0, 0);
  const Extraction result =
      extractThrough(gate, {page({momentum({sentBy(block(2, "ZW:one", 'a'), senderA), sentBy(block(2, "ZW:two", 'b'), senderA),
                                           sentBy(block(2, "ZW:three", 'c'), senderB),
                                           sentBy(block(2, "ZW:four", 'd'), senderA)})})});
  EXPECT_THAT(result.lines, ElementsAre(line('a', "one"), line('d', "four")));
  EXPECT_EQ(result.printed, line('a', "one") + "\n" + "Not put on the wall (taken down): block " + hashText('b') +
                                "\nNot put on the wall (taken down): block " + hashText('c') + "\n" +
                                line('d', "four") + "\n");
}

// With a bound of 2, a1 and a2 from the first page use up sender A's share. So a3 and a4 on the
// second page are held back, while sender B's b1 and b2 pass. The report counts the 2 held-back
// lines of sender A.
TEST(MessageGate, boundsTheLinesOfOneSenderInAPassAndSaysHowManyWentPerSender) {
  const wall_engine::TakedownList none;
  wall_engine::MessageGate gate(none, 2, 0);
  // Two pages of one pass: the bound counts over both.
  const Extraction result = extractThrough(
      gate, {page({momentum({sentBy(block(2, "ZW:a1", '1'), senderA), sentBy(block(2, "ZW:b1", '2'), senderB),
                             sentBy(block(2, "ZW:a2", '3'), senderA)})}),
             page({momentum({sentBy(block(2, "ZW:a3", '4'), senderA), sentBy(block(2, "ZW:a4", '5'), senderA),
                             sentBy(block(2, "ZW:b2", '6'), senderB)})})});
  EXPECT_THAT(result.lines, ElementsAre(line('1', "a1"), line('2', "b1"), line('3', "a2"), line('6', "b2")));
  EXPECT_THAT(result.printed,
              testing::EndsWith(line('6', "b2") + "\n" +
                                "Not put on the wall (over the bound of 2 message lines of one sender in a pass): 2 "
                                "message lines of sender " + senderA + "\n"));
}

// With a length bound of 5, the message is cut to five decoded characters, not bytes, then
// sanitised, with an ellipsis after it. For example, <b>hello</b> keeps <b>he, which the sanitiser
// closes to <b>he</b>. Likewise ab<script>x</script> keeps ab<sc, of which only ab survives. A
// text of exactly five characters gets no ellipsis.
TEST(MessageGate, cutsALongTextAtACharacterBeforeSanitisingAndMarksIt) {
  const wall_engine::TakedownList none;
  const struct {
    const char* name;
    std::string_view data;
    std::string sanitized;
  } rows[] = {
      {"as long as the bound: not cut", "ZW:h\xC3\xA9llo", "h\xC3\xA9llo"},
      {"two-byte characters counted as one", "ZW:h\xC3\xA9llo w\xC3\xB6rld", "h\xC3\xA9llo\xE2\x80\xA6"},
      {"an emoji is not split", "ZW:abcd\xF0\x9F\x98\x80\xF0\x9F\x98\x80", "abcd\xF0\x9F\x98\x80\xE2\x80\xA6"},
      {"markup cut inside an element is closed by the sanitiser", "ZW:<b>hello</b>", "<b>he</b>\xE2\x80\xA6"},
      {"a script cut in its tag leaves nothing of it", "ZW:ab<script>x</script>", "ab\xE2\x80\xA6"},
      {"a Latin-1 text is cut at a character too", "ZW:\xE9\xE9\xE9\xE9\xE9\xE9", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xE2\x80\xA6"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new gate is made for each row, so no count from one row's pass reaches the next.
    wall_engine::MessageGate gate(none, 0, 5);
    const Extraction result = extractThrough(gate, {page({momentum({sentBy(block(2, row.data, 'a'), senderA)})})});
    EXPECT_THAT(result.lines, ElementsAre(line('a', row.sanitized)));
  }
}

}  // namespace
