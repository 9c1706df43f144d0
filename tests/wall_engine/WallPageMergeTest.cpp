/*
 * Checks the three-way merge of wall pages and the helpers beside it. mergeWallPages takes base,
 * ours and theirs and returns the merged text and a conflict count. Message lines, recognised by
 * their link head and keyed by block hash, follow their block. Other text merges line by line,
 * with Git-style conflict markers sized and labelled by WallMergeOptions. keepEachLineOnce removes
 * repeated lines of a block, pagePieces cuts a page into message lines and text lines, and
 * matchSequences pairs equal elements of two sequences in order.
 */
#include "wall_engine/site/WallPageMerge.hpp"

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wall_engine/site/detail/PagePieces.hpp"
#include "wall_engine/site/detail/SequenceMatch.hpp"

namespace {

using wall_engine::mergeWallPages;

// A message line as the engine writes it, for the block whose hash is 64 times `digit`.
std::string line(char digit, const std::string& text,
                 const std::string& explorer = "https://explorer.zenon.network/transaction/") {
  // Lines with another explorer prefix count as message lines too, as the last merge case shows;
  // the block is told by its hash.
  return "\t\t\t\t<a href=\"" + explorer + std::string(64, digit) +
         "\"><span style=\"color:grey;\">2023-01-01 00:00:00 UTC:</span> " + text + "</a><br>\n";
}

// Four lines of distinct blocks; a page lists its batches newest first.
const std::string l1 = line('1', "one");
const std::string l2 = line('2', "two");
const std::string l3 = line('3', "three");
const std::string l4 = line('4', "four");

const std::string frontMatter = "---\ntitle: The Wall\n---\n";
const std::string top = "<h1>{{ page.title }}</h1>\n<div class=\"excerpt\">\n";

// A wall page as the engine's updates leave it: the front matter and the heading, the marker, the
// batches newest first, each followed by the empty line that the update before it put there, and
// the marker element's end.
std::string page(const std::vector<std::string>& batches, const std::string& front = frontMatter,
                 const std::string& afterMarker = "") {
  // Each batch is followed by a line feed, the empty line an update leaves. afterMarker text sits
  // between the marker line and the first batch, like a note the owner pinned there.
  std::string text = front + top + afterMarker;
  for (const std::string& batch : batches) text += batch + "\n";
  return text + "</div>\n";
}

TEST(WallPageMerge, mergesTheMessageLinesByBlockAndTheRestAsText) {
  const std::string retitled = "---\ntitle: The Message Wall\n---\n";
  const std::string edited = line('1', "one, edited");
  // Lines follow their block. A line removed on either side stays removed, and new blocks from
  // both sides go to the top with theirs above ours. A block added on both sides stays once, in
  // our batch, and a block held twice stands once. Text around the lines merges as text: a change
  // on one side, or the same change on both, is taken. New lines go above a pinned note, whichever
  // side pinned it.
  const struct {
    const char* name;
    std::string base, ours, theirs, merged;
  } cases[] = {
      {"lines added on our side", page({l1}), page({l2, l1}), page({l1}), page({l2, l1})},
      {"lines added on their side", page({l1}), page({l1}), page({l2, l1}), page({l2, l1})},
      // In a rebase theirs is the commit put on top: its lines are the newer.
      {"other blocks added on both sides at the top: theirs first", page({l1}), page({l2, l1}), page({l3, l1}),
       page({l3, l2, l1})},
      {"the same block added on both sides, in other batches", page({l1}), page({l2 + l3, l1}), page({l3, l1}),
       page({l2 + l3, l1})},
      {"a line taken down on our side while theirs adds one", page({l2, l1}), page({l1}), page({l3, l2, l1}),
       page({l3, l1})},
      {"a line taken down on their side while ours adds one", page({l2, l1}), page({l3, l2, l1}), page({l1}),
       page({l3, l1})},
      {"a line taken down inside a batch", page({l3 + l2, l1}), page({l4, l3 + l2, l1}), page({l3, l1}),
       page({l4, l3, l1})},
      // A remote rewritten without the engine's last batch, the title changed on the way.
      {"a batch that the remote dropped stays dropped", page({l2, l1}), page({l1}, retitled), page({l3, l2, l1}),
       page({l3, l1}, retitled)},
      {"a line the owner pinned behind the marker: the new lines go above it, as an update puts them",
       page({l1}), page({l1}, frontMatter, "<p>pinned</p>\n"), page({l2, l1}),
       frontMatter + top + l2 + "\n<p>pinned</p>\n" + l1 + "\n</div>\n"},
      {"the pinned line on the other side", page({l1}), page({l2, l1}), page({l1}, frontMatter, "<p>pinned</p>\n"),
       frontMatter + top + l2 + "\n<p>pinned</p>\n" + l1 + "\n</div>\n"},
      {"the front matter edited on one side, lines added on the other", page({l1}), page({l2, l1}),
       page({l1}, retitled), page({l2, l1}, retitled)},
      {"the same edit on both sides", page({l1}, retitled), page({l2, l1}, "---\ntitle: Wall\n---\n"),
       page({l1}, "---\ntitle: Wall\n---\n"), page({l2, l1}, "---\ntitle: Wall\n---\n")},
      {"a line's text edited on one side", page({l1}), page({edited}), page({l2, l1}), page({l2, edited})},
      {"a block's line that a side holds twice stands once", page({l2, l1}), page({l2, l2, l1}), page({l3, l2, l1}),
       page({l3, l2, l1})},
      {"lines of an earlier explorer setting are lines too", page({line('1', "one", "http://old.example/tx/")}),
       page({l2, line('1', "one", "http://old.example/tx/")}), page({}),
       page({l2})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // None of these cases may conflict, so conflicts must be 0 and the text holds no markers.
    const wall_engine::WallMerge merged = mergeWallPages(c.base, c.ours, c.theirs);
    EXPECT_EQ(merged.text, c.merged);
    EXPECT_EQ(merged.conflicts, 0u);
  }
}

// In the first case the front matter conflicts, but l3 and l2 still go above l1, theirs first,
// outside the marked region. The markers surround only the differing line, between the unchanged
// --- lines.
TEST(WallPageMerge, conflictsOnlyWhereBothSidesChangedTheSameTextAndKeepsTheLinesOutOfTheConflict) {
  const struct {
    const char* name;
    std::string base, ours, theirs, merged;
  } cases[] = {
      {"the title changed on both sides, lines added on both",
       page({l1}), page({l2, l1}, "---\ntitle: Ours\n---\n"), page({l3, l1}, "---\ntitle: Theirs\n---\n"),
       "---\n<<<<<<< ours\ntitle: Ours\n=======\ntitle: Theirs\n>>>>>>> theirs\n---\n" + top + l3 + "\n" + l2 +
           "\n" + l1 + "\n</div>\n"},
      {"a note behind the marker changed on both sides, a line added before it",
       page({l1}, frontMatter, "<p>note</p>\n"), frontMatter + top + l2 + "\n<p>ours</p>\n" + l1 + "\n</div>\n",
       page({l1}, frontMatter, "<p>theirs</p>\n"),
       frontMatter + top + l2 + "\n<<<<<<< ours\n<p>ours</p>\n=======\n<p>theirs</p>\n>>>>>>> theirs\n" + l1 +
           "\n</div>\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const wall_engine::WallMerge merged = mergeWallPages(c.base, c.ours, c.theirs);
    EXPECT_EQ(merged.text, c.merged);
    EXPECT_EQ(merged.conflicts, 1u);
  }
}

// markerSize sets the length of every marker line, ten characters here instead of seven. The
// labels follow the opening and closing markers; the separator line carries no label.
TEST(WallPageMerge, labelsAndSizesTheConflictMarkersAsGitAsks) {
  wall_engine::WallMergeOptions options;
  options.markerSize = 10;
  options.oursLabel = "wall.html (ours)";
  options.theirsLabel = "wall.html (theirs)";
  const wall_engine::WallMerge merged =
      mergeWallPages(page({}), page({}, "---\ntitle: A\n---\n"), page({}, "---\ntitle: B\n---\n"), options);
  EXPECT_EQ(merged.text, "---\n<<<<<<<<<< wall.html (ours)\ntitle: A\n==========\ntitle: B\n>>>>>>>>>> wall.html "
                         "(theirs)\n---\n" +
                             top + "</div>\n");
}

TEST(WallPageMerge, mergesPagesWrittenInAnotherFormInTheFormOfTheEnginesUpdates) {
  // The owner's copy has CR LF line ends and a self-closed line break: in the form the engine
  // writes, only the title differs from the base.
  std::string owners = "---\r\ntitle: The Message Wall\r\n---\r\n<h1>{{ page.title }}</h1><br/>\r\n"
                       "<div class=\"excerpt\">\r\n" +
                       l1 + "\r\n</div>\r\n";
  const std::string base = "---\ntitle: The Wall\n---\n<h1>{{ page.title }}</h1><br>\n<div class=\"excerpt\">\n" +
                           l1 + "\n</div>\n";
  const std::string engines = "---\ntitle: The Wall\n---\n<h1>{{ page.title }}</h1><br>\n<div class=\"excerpt\">\n" +
                              l2 + "\n" + l1 + "\n</div>\n";
  // Ours is the engine's update and theirs is the owner's copy. The owner's title comes through,
  // and so does the engine's l2. The result has LF line ends and <br>, not the owner's forms.
  const wall_engine::WallMerge merged = mergeWallPages(base, engines, owners);
  EXPECT_EQ(merged.conflicts, 0u);
  EXPECT_EQ(merged.text, "---\ntitle: The Message Wall\n---\n<h1>{{ page.title }}</h1><br>\n<div class=\"excerpt\">\n" +
                             l2 + "\n" + l1 + "\n</div>\n");
}

// Without the marker nothing is rewritten. The change to the first line, CR LF included, is taken
// from theirs and l2 from ours, and no empty line is put after the new line.
TEST(WallPageMerge, mergesPagesWithoutAMarkerAsTheyAre) {
  const wall_engine::WallMerge merged =
      mergeWallPages("<p>x</p>\n" + l1, "<p>x</p>\n" + l2 + l1, "<p>y</p>\r\n" + l1);
  EXPECT_EQ(merged.conflicts, 0u);
  EXPECT_EQ(merged.text, "<p>y</p>\r\n" + l2 + l1);
}

// The first line of a block in page order is kept, so l2 in the second batch and l3 in the third
// are removed. A batch left empty keeps its empty line, and a second pass removes nothing.
TEST(WallPageMerge, keepsTheFirstLineOfEachBlock) {
  const std::string text = page({l3 + l2, l2 + l1, l3}, frontMatter, "<p>pinned</p>\n");
  const wall_engine::WallLinesOnce once = wall_engine::keepEachLineOnce(text);
  EXPECT_EQ(once.removed, 2u);
  EXPECT_EQ(once.text, page({l3 + l2, l1, ""}, frontMatter, "<p>pinned</p>\n"));
  EXPECT_EQ(wall_engine::keepEachLineOnce(once.text).removed, 0u);
}

// An owning copy of a piece, so results compare with ==; an empty hash marks text that is not a
// message line.
struct Piece {
  std::string text;
  std::string hash;
  bool operator==(const Piece&) const = default;
};

// Lets gtest print a Piece in failure messages, with its text quoted and escaped.
void PrintTo(const Piece& piece, std::ostream* out) { *out << testing::PrintToString(piece.text) << " " << piece.hash; }

std::vector<Piece> piecesOf(const std::string& text) {
  std::vector<Piece> pieces;
  for (const auto& piece : wall_engine::detail::pagePieces(text))
    pieces.push_back(Piece{std::string(piece.text), std::string(piece.hash)});
  return pieces;
}

// A head is the explorer link opening, 64 lower-case hex digits and the grey span, at the start of
// a line of text after any tabs. A message piece runs from the head to its own closing </a><br>
// and line feed, across line feeds and <br> inside elements or attribute values. If that break is
// missing, the piece ends with the line of text holding </a>. A head later in a line, upper-case
// hex, a 63-digit hash or another span leaves the line as text.
TEST(PagePieces, cutsMessageLinesAtTheirOwnLineBreakAndOtherTextAtLineFeeds) {
  const std::string h1(64, '1');
  const std::string h2(64, '2');
  const std::string opening = "<a href=\"https://explorer.zenon.network/transaction/";
  const std::string span = "\"><span style=\"color:grey;\">2023-01-01 00:00:00 UTC:</span> ";
  const struct {
    const char* name;
    std::string text;
    std::vector<Piece> pieces;
  } cases[] = {
      {"text lines, the last without a line feed", "a\n\nb", {{"a\n", ""}, {"\n", ""}, {"b", ""}}},
      {"a message line with its indentation", "<div>\n\t\t\t\t" + opening + h1 + span + "x</a><br>\n</div>\n",
       {{"<div>\n", ""}, {"\t\t\t\t" + opening + h1 + span + "x</a><br>\n", h1}, {"</div>\n", ""}}},
      {"a message over several lines of text, with line breaks of its own inside elements",
       "\t\t\t\t" + opening + h1 + span + "<b>a<br>\nb</b><i>c<br>\n</i>d\ne</a><br>\n" + "after\n",
       {{"\t\t\t\t" + opening + h1 + span + "<b>a<br>\nb</b><i>c<br>\n</i>d\ne</a><br>\n", h1}, {"after\n", ""}}},
      {"attribute values with angle brackets and void elements",
       opening + h1 + span + "<img alt=\"<br>\n\"><b title='x>'>y</b></a><br>\n",
       {{opening + h1 + span + "<img alt=\"<br>\n\"><b title='x>'>y</b></a><br>\n", h1}}},
      {"a head behind other text on its line is text",
       "<p>pinned</p>" + opening + h1 + span + "x</a><br>\n", {{"<p>pinned</p>" + opening + h1 + span + "x</a><br>\n", ""}}},
      {"a line whose line break was cut away ends with its line of text",
       opening + h1 + span + "x</a>\nnext\n" + opening + h2 + span + "y</a><br>\n",
       {{opening + h1 + span + "x</a>\n", h1}, {"next\n", ""}, {opening + h2 + span + "y</a><br>\n", h2}}},
      {"a second head on the line of a first is part of it",
       opening + h1 + span + "x " + opening + h2 + span + "y</a><br>\n",
       {{opening + h1 + span + "x " + opening + h2 + span + "y</a><br>\n", h1}}},
      {"not a head: upper-case digits, a short hash, another span",
       opening + std::string(64, 'A') + span + "\n" + opening + std::string(63, '1') + span + "\n" + opening + h1 +
           "\"><span>\n",
       {{opening + std::string(64, 'A') + span + "\n", ""},
        {opening + std::string(63, '1') + span + "\n", ""},
        {opening + h1 + "\"><span>\n", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(piecesOf(c.text), c.pieces);
  }
}

// Takes the sequences by value so the tests can pass brace lists; each pair holds an index into a
// and one into b.
std::vector<std::pair<std::size_t, std::size_t>> matched(std::vector<std::uint32_t> a, std::vector<std::uint32_t> b) {
  return wall_engine::detail::matchSequences(a, b);
}

// The pairs rise in both indices and cover what a diff keeps: the 4 that moved to the front stays
// unmatched. Where repeats allow more than one longest answer, only the count of pairs is checked.
TEST(SequenceMatch, pairsWhatADiffSeesUnchanged) {
  using Pairs = std::vector<std::pair<std::size_t, std::size_t>>;
  EXPECT_EQ(matched({1, 2, 3}, {1, 2, 3}), (Pairs{{0, 0}, {1, 1}, {2, 2}}));
  EXPECT_EQ(matched({1, 2, 3}, {9, 9, 1, 2, 3}), (Pairs{{0, 2}, {1, 3}, {2, 4}}));
  EXPECT_EQ(matched({1, 2, 3}, {1, 3}), (Pairs{{0, 0}, {2, 1}}));
  EXPECT_EQ(matched({1, 2, 3, 4}, {4, 1, 2, 3}), (Pairs{{0, 1}, {1, 2}, {2, 3}}));
  // Repeated elements between unique ones: a longest common run through them.
  EXPECT_EQ(matched({5, 0, 0, 6, 0, 7}, {5, 0, 6, 0, 0, 7}).size(), 5u);
  EXPECT_EQ(matched({5, 0, 1, 0, 6}, {5, 1, 0, 6}), (Pairs{{0, 0}, {2, 1}, {3, 2}, {4, 3}}));
  EXPECT_EQ(matched({}, {1}), Pairs{});
}

// Runs 300 rounds of random pairs of up to 39 elements from at most six values, seeded so each run
// sees the same inputs. Each pair must index inside both sequences and join equal elements, and
// the pairs must rise strictly in both indices, so they form a common subsequence. The test does
// not show that it is a longest one.
TEST(SequenceMatch, yieldsACommonSubsequenceOfAnyTwoSequences) {
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    std::vector<std::uint32_t> a(random() % 40);
    std::vector<std::uint32_t> b(random() % 40);
    const std::uint32_t kinds = 1 + random() % 6;
    for (auto& x : a) x = random() % kinds;
    for (auto& x : b) x = random() % kinds;
    const auto pairs = wall_engine::detail::matchSequences(a, b);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      ASSERT_LT(pairs[i].first, a.size());
      ASSERT_LT(pairs[i].second, b.size());
      EXPECT_EQ(a[pairs[i].first], b[pairs[i].second]);
      if (i > 0) {
        EXPECT_LT(pairs[i - 1].first, pairs[i].first);
        EXPECT_LT(pairs[i - 1].second, pairs[i].second);
      }
    }
  }
}

}  // namespace
