// The wall page update made while the page is parsed, against the update through the whole tree
// (detail::updatedWallText): the same bytes for every page.
#include "wall_engine/site/detail/WallPageText.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <csignal>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/Html5libInputs.hpp"
#include "support/SanitizerCases.hpp"
#include "support/TempSite.hpp"
#include "wall_engine/Errors.hpp"
#include "wall_engine/Settings.hpp"
#include "wall_engine/detail/Utf8.hpp"
#include "wall_engine/messages/MessageLine.hpp"
#include "wall_engine/messages/WallMessages.hpp"
#include "wall_engine/site/WallPage.hpp"
#include "wall_engine/site/detail/PageTextSource.hpp"

namespace {

namespace fs = std::filesystem;
namespace detail = wall_engine::detail;
using detail::StreamedUpdate;

constexpr std::string_view marker = "<div class=\"excerpt\">";

class StringOutput final : public detail::UpdatedPageOutput {
public:
  void write(std::span<const std::string_view> pieces) override {
    for (const std::string_view piece : pieces) text.append(piece);
    ++writes;
  }
  std::string text;
  int writes = 0;
};

// A reader over `text` for PageTextSource.
detail::PageTextSource::Reader readerOf(std::string_view text) {
  return [text, at = std::size_t{0}](char* buffer, std::size_t size) mutable {
    const std::size_t count = std::min(size, text.size() - at);
    std::memcpy(buffer, text.data() + at, count);
    at += count;
    return count;
  };
}

struct Streamed {
  std::string text;
  detail::StreamedUpdateResult result;
};

// The page as updateWallPage reads it: in pieces of `piece` bytes, line ends and byte-order mark
// handled by PageTextSource.
Streamed streamed(std::string_view page, const std::vector<std::string>& lines, std::size_t piece) {
  detail::PageTextSource source(page.size(), readerOf(page), piece);
  StringOutput output;
  const detail::StreamedUpdateResult result = detail::streamWallUpdate(source, lines, marker, output);
  EXPECT_FALSE(source.malformedAt());
  EXPECT_FALSE(source.changedSize());
  return {output.text, result};
}

bool isUtf8(std::string_view text) {
  detail::Utf8Check check;
  return check.add(text) && check.finish();
}

// Checks that the streamed update of `page` is the whole-tree update, for several piece sizes:
// the same text, or no marker for both. Returns the outcome of the first.
StreamedUpdate expectSameUpdate(std::string_view page, const std::vector<std::string>& lines) {
  const std::optional<std::string> whole = detail::updatedWallText(std::string(page), lines, marker);
  StreamedUpdate first = StreamedUpdate::written;
  bool firstSeen = false;
  for (const std::size_t piece : {std::size_t{1}, std::size_t{13}, detail::PageTextSource::defaultPieceBytes}) {
    const Streamed result = streamed(page, lines, piece);
    EXPECT_NE(result.result.givenUp, html::PageGivenUp::unexpectedTree) << page;
    if (!firstSeen) first = result.result.outcome, firstSeen = true;
    EXPECT_EQ(result.result.outcome, first) << page;
    switch (result.result.outcome) {
      case StreamedUpdate::written:
        EXPECT_TRUE(whole.has_value()) << page;
        if (whole) {
          EXPECT_EQ(result.text, *whole) << "pieces of " << piece << ":\n" << page;
        }
        break;
      case StreamedUpdate::noMarker:
      case StreamedUpdate::unguarded:
        EXPECT_FALSE(whole.has_value()) << page;
        EXPECT_EQ(result.text, "");
        break;
      case StreamedUpdate::workExhausted:
        EXPECT_FALSE(whole.has_value()) << page;
        break;
      case StreamedUpdate::needsWholeTree: break;
    }
  }
  return first;
}

// Every html5lib tree-construction input on a page, with the marker element before it, after it,
// around it and inside it.
TEST(StreamedWallUpdate, writesWhatTheWholeTreeUpdateWritesForEveryHtml5libInput) {
  const std::vector<std::string> inputs = test_support::loadHtml5libTreeInputs();
  ASSERT_FALSE(inputs.empty());
  const std::vector<std::string> lines{"<p>new</p>\n", "\t\t\t\t<a href=\"x\">line</a><br>\n"};
  for (const std::string& input : inputs) {
    if (!isUtf8(input)) continue;  // the page check refuses such a page before it is parsed
    for (const std::string& page :
         {"---\ntitle: t\n---\n<div class=\"excerpt\">\n" + input + "\n</div>\n",
          input + "\n<div class=\"excerpt\">\n</div>\n",
          "x<div class=\"excerpt\">" + input + "</div>" + input,
          input + "<DIV CLASS=excerpt>" + input}) {
      expectSameUpdate(page, lines);
    }
  }
}

// The page road of every sanitiser case: its line put on the page, then the page updated again
// (when the lines are parsed as part of the page).
TEST(StreamedWallUpdate, writesWhatTheWholeTreeUpdateWritesForEverySanitisedLine) {
  wall_engine::EngineSettings settings;
  settings.explorerTransactionUrl = "https://x.test/t/";
  std::vector<std::string> lines;
  for (const test_support::SanitizerCase& row : test_support::loadSanitizerCases()) {
    const std::string record = wall_engine::wallMessageRecord(std::string(64, 'a'), 0, row.input);
    lines.push_back(wall_engine::renderMessageLine(record, settings));
  }
  ASSERT_FALSE(lines.empty());
  const std::string start = std::string(test_support::defaultWallPage);
  EXPECT_EQ(expectSameUpdate(start, lines), StreamedUpdate::written);
  const std::optional<std::string> first = detail::updatedWallText(start, lines, marker);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(expectSameUpdate(*first, {lines.front()}), StreamedUpdate::written);
  // One line per page too: a line that leaves an element open affects only its own page.
  for (const std::string& line : lines) {
    const std::optional<std::string> page = detail::updatedWallText(start, {line}, marker);
    ASSERT_TRUE(page.has_value());
    expectSameUpdate(*page, {});
  }
}

// Pages of the shapes that the streaming parse holds back or gives up, and the forms of the page
// text that its reading handles.
TEST(StreamedWallUpdate, writesWhatTheWholeTreeUpdateWritesForPagesOfEveryShape) {
  const struct {
    const char* name;
    std::string page;
    StreamedUpdate outcome;
  } rows[] = {
      {"a table in the marker element", "<div class=\"excerpt\">\na<table>b<tr><td>c<b>d</table>e\n</div>\n",
       StreamedUpdate::written},
      {"the marker inside a table cell", "<table><tr><td><div class=\"excerpt\">x</div></td></tr></table>\n",
       StreamedUpdate::written},
      {"the marker foster-parented out of a table", "<table><div class=\"excerpt\">x</div><tr><td>y</table>\n",
       StreamedUpdate::written},
      {"a template holding a marker", "<template><div class=\"excerpt\">x</div></template>\n",
       StreamedUpdate::noMarker},
      {"a template holding a marker before the marker",
       "<template><div class=\"excerpt\">x</div></template>\n<div class=\"excerpt\">\n</div>\n",
       StreamedUpdate::written},
      {"formatting elements left open across the marker", "<b><i>a<div class=\"excerpt\">b</b>c</i>d</div>\n",
       StreamedUpdate::written},
      {"formatting elements around the marker", "<b><i>a<div class=\"excerpt\">b</div>c</i>d</b>\n",
       StreamedUpdate::written},
      {"a link around the marker", "<a href=\"x\">a<div class=\"excerpt\">b</div>c</a>\n", StreamedUpdate::unguarded},
      {"formatting elements closed before the marker", "<b><i>a</i></b><div class=\"excerpt\">b</div>\n",
       StreamedUpdate::written},
      {"the marker in a list item", "<ul><li>a<div class=\"excerpt\">b</div></li></ul>\n", StreamedUpdate::written},
      {"a link left open in a line", "<div class=\"excerpt\">\n<a href=x>a<p>b</a>c</p>\n</div>\n",
       StreamedUpdate::written},
      {"a frameset before the marker", "<frameset><frame></frameset><div class=\"excerpt\">\n</div>\n",
       StreamedUpdate::noMarker},
      {"a frameset after body text", "a<frameset></frameset><div class=\"excerpt\">\n</div>\n",
       StreamedUpdate::written},
      {"a body attribute late in the page", "a\n<div class=\"excerpt\">\n<body class=\"x\">b</div>\n",
       StreamedUpdate::needsWholeTree},
      {"an html attribute late in the page", "a\n<div class=\"excerpt\">\nb</div>\n<html lang=\"en\">\n",
       StreamedUpdate::needsWholeTree},
      {"a body start tag with attributes at the top", "<body class=\"x\">\n<div class=\"excerpt\">\n</div>\n",
       StreamedUpdate::written},
      {"CR LF line ends", "---\r\ntitle: t\r\n---\r\n<div class=\"excerpt\">\r\n<p>a\r\rb</p>\r\n</div>\r\n",
       StreamedUpdate::written},
      {"a CR LF pair in a text that ends in a CR", "a\r\r\n\r<div class=\"excerpt\">\r</div>\r", StreamedUpdate::written},
      {"a byte-order mark", "\xEF\xBB\xBF\xEF\xBB\xBFWall\n<div class=\"excerpt\">\n</div>\n", StreamedUpdate::written},
      {"the marker in a comment", "<!-- <div class=\"excerpt\"> -->\n<div class=\"excerpt\">\n</div>\n",
       StreamedUpdate::written},
      {"the marker in a script", "<script>'<div class=\"excerpt\">'</script><div class=\"excerpt\"></div>",
       StreamedUpdate::written},
      {"two markers", "<div class=\"excerpt\">a</div><div class=\"excerpt\">b</div>", StreamedUpdate::written},
      {"no marker", "<div class=\"wall\">a</div>", StreamedUpdate::noMarker},
      {"an empty page", "", StreamedUpdate::noMarker},
      {"closing wrapper text in a comment", "<div class=\"excerpt\"><!--</body></html>--></body></html></div>",
       StreamedUpdate::written},
      {"opening wrapper text in a comment before the marker",
       "<!--<html><head></head><body>-->a<div class=\"excerpt\"></div>", StreamedUpdate::written},
      {"template delimiters inside and outside the marker element",
       "{{ a }}<div class=\"excerpt\">{{ b }}<p title=\"{% c %}\">{{</p></div>{{ d }}", StreamedUpdate::written},
      {"a link before any text keeps the head", "<link rel=\"s\" href=\"s.css\">\n<div class=\"excerpt\">\n</div>\n",
       StreamedUpdate::written},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(expectSameUpdate(row.page, {"<p>L</p>\n"}), row.outcome);
  }
}

// A wall page with `lines` message lines as the engine writes them.
std::string wallPage(int lines) {
  std::string page = "---\nlayout: page\ntitle: Wall\n---\n<div class=\"excerpt\">\n";
  for (int i = lines; i > 0; --i) {
    page += "\t\t\t\t<a href=\"https://explorer.test/t/" + std::to_string(i) +
            "\"><span style=\"color:grey;\">2024-01-02 03:04:05 UTC:</span> {{ line }} <b>" + std::to_string(i) +
            "</b> &amp; &#123;% x %}</a><br>\n";
  }
  return page + "</div>\n";
}

// Large generated pages: the same text as through the whole tree, the output in several pieces,
// and no more parser nodes at once for ten times the lines.
TEST(StreamedWallUpdate, streamsLargeWallPagesWithTheSameFewNodes) {
  const std::vector<std::string> lines{"\t\t\t\t<a href=\"https://explorer.test/t/0\">new</a><br>\n"};
  const std::string small = wallPage(3000);
  const std::string large = wallPage(30000);
  const Streamed smallResult = streamed(small, lines, detail::PageTextSource::defaultPieceBytes);
  StringOutput output;
  detail::PageTextSource source(large.size(), readerOf(large));
  const detail::StreamedUpdateResult largeResult = detail::streamWallUpdate(source, lines, marker, output);
  EXPECT_EQ(smallResult.result.outcome, StreamedUpdate::written);
  EXPECT_EQ(largeResult.outcome, StreamedUpdate::written);
  EXPECT_EQ(smallResult.text, detail::updatedWallText(small, lines, marker));
  EXPECT_EQ(output.text, detail::updatedWallText(large, lines, marker));
  EXPECT_GT(output.writes, 10);
  EXPECT_EQ(largeResult.peakNodes, smallResult.result.peakNodes);
}

// Reading the page: the byte-order mark dropped at the start only, CR LF and lone CR made LF also
// where a piece ends between them, UTF-8 checked across pieces.
TEST(PageTextSource, handsOutThePreprocessedText) {
  const struct {
    const char* name;
    std::string page;
    std::string text;
  } rows[] = {
      {"plain", "ab\ncd", "ab\ncd"},
      {"CR LF and lone CR", "a\r\nb\rc\r\r\nd\r", "a\nb\nc\n\nd\n"},
      {"byte-order mark at the start", "\xEF\xBB\xBFx\xEF\xBB\xBFy", "x\xEF\xBB\xBFy"},
      {"multi-byte characters", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\r\n", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\n"},
  };
  for (const auto& row : rows) {
    for (std::size_t piece = 1; piece <= row.page.size() + 1; ++piece) {
      SCOPED_TRACE(std::string(row.name) + ", pieces of " + std::to_string(piece));
      detail::PageTextSource source(row.page.size(), readerOf(row.page), piece);
      std::string_view text = source.readable(0, 1).text;
      while (true) {
        const std::size_t size = text.size();
        text = source.readable(0, size + 1).text;
        if (text.size() == size) break;
      }
      EXPECT_EQ(text, row.text);
      EXPECT_FALSE(source.malformedAt());
      EXPECT_FALSE(source.changedSize());
    }
  }
}

// As the parser moves on, each window begins at the byte before its position or earlier, holds
// what was asked for, and the text behind goes: the windows stay small however far it reads.
TEST(PageTextSource, handsOutWindowsThatMoveWithThePosition) {
  std::string page;
  std::string text;
  for (int i = 0; page.size() < 5000; ++i) {
    const std::string word = "w" + std::to_string(i) + (i % 7 == 0 ? "\xC3\xA9" : "");
    page += word + (i % 5 == 0 ? "\r\n" : i % 11 == 0 ? "\r" : " ");
    text += word + (i % 5 == 0 || i % 11 == 0 ? "\n" : " ");
  }
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{64}}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    detail::PageTextSource source(page.size(), readerOf(page), piece);
    constexpr std::size_t mostWanted = 40;
    std::size_t position = 0;
    for (std::size_t step = 0; position <= text.size(); ++step) {
      const std::size_t wanted = step % mostWanted + 1;
      const html::TextWindow window = source.readable(position, wanted);
      ASSERT_LE(window.offset, position == 0 ? 0 : position - 1);
      ASSERT_GE(window.offset + window.text.size(), std::min(text.size(), position + wanted));
      ASSERT_EQ(window.text, std::string_view(text).substr(window.offset, window.text.size()));
      ASSERT_LE(window.text.size(), 3 * (piece + mostWanted));
      position += step % 17 + 1;
    }
    EXPECT_FALSE(source.malformedAt());
    EXPECT_FALSE(source.changedSize());
  }
}

TEST(PageTextSource, stopsAtMalformedUtf8AndAtAPageThatChangedItsSize) {
  const struct {
    const char* name;
    std::string page;
    std::size_t offset;
  } rows[] = {
      {"stray continuation byte", "abc\x80", 3},
      {"sequence cut short by the end", "abcd\xE2\x82", 4},
      {"surrogate", "ab\xED\xA0\x80z", 2},
      {"overlong", "a\xC0\xAFz", 1},
      {"bad second continuation byte", "\xE2\x82z", 0},
  };
  for (const auto& row : rows) {
    for (std::size_t piece = 1; piece <= row.page.size(); ++piece) {
      SCOPED_TRACE(std::string(row.name) + ", pieces of " + std::to_string(piece));
      detail::PageTextSource source(row.page.size(), readerOf(row.page), piece);
      source.readable(0, row.page.size() + 1);
      EXPECT_EQ(source.malformedAt(), row.offset);
    }
  }
  const std::string page = "0123456789";
  for (const std::size_t checkedSize : {page.size() - 1, page.size() + 1}) {
    SCOPED_TRACE("a page of " + std::to_string(page.size()) + " bytes checked with " + std::to_string(checkedSize));
    detail::PageTextSource source(checkedSize, readerOf(page), 4);
    EXPECT_LE(source.readable(0, page.size() + 2).text.size(), page.size() - 1);
    EXPECT_TRUE(source.changedSize());
    EXPECT_FALSE(source.malformedAt());
  }
}

// The incremental check finds the offset of the whole text's first malformed sequence for every
// split of the text into two pieces.
TEST(Utf8Check, findsTheSameOffsetWhereverTheTextIsSplit) {
  const struct {
    std::string text;
    std::optional<std::size_t> offset;
  } rows[] = {
      {"plain ASCII text of some length", std::nullopt},
      {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF", std::nullopt},
      {"ab\xC3", 2},
      {"ab\xC3\xC3\xA9", 2},
      {"\xE0\x9F\x80", 0},
      {"x\xF4\x90\x80\x80", 1},
      {"xy\xF0\x9F\x98", 2},
      {"xyz\xFF", 3},
      // ASCII is skipped 32 and eight bytes at a time: a bad byte at the end of such a block, in
      // the block after, and after a run of whole blocks.
      {std::string(31, 'a') + "\xFF" + std::string(40, 'b'), 31},
      {std::string(32, 'a') + "\xC3\xA9" + std::string(40, 'b') + "\x80", 74},
      {std::string(70, 'a') + "\xE2\x82", 70},
  };
  for (const auto& row : rows) {
    for (std::size_t split = 0; split <= row.text.size(); ++split) {
      SCOPED_TRACE("split at " + std::to_string(split) + " of " + row.text);
      detail::Utf8Check check;
      const bool ok = check.add(std::string_view(row.text).substr(0, split)) &&
                      check.add(std::string_view(row.text).substr(split)) && check.finish();
      EXPECT_EQ(ok, !row.offset.has_value());
      EXPECT_EQ(check.malformedAt(), row.offset);
    }
  }
}

// Through the file: a page that the parse gives up on is updated through the whole tree.
TEST(StreamedWallUpdate, aPageItGivesUpIsUpdatedThroughTheWholeTree) {
  const test_support::TempDir dir;
  const fs::path page = dir.path() / "wall.html";
  test_support::writeTextFile(page, "Wall\n<div class=\"excerpt\">\n<p>old</p>\n</div>\n<body class=\"late\">\n");
  wall_engine::updateWallPage(page, {"<p>new</p>\n"}, marker);
  EXPECT_EQ(test_support::readFile(page),
            "<html><head></head><body class=\"late\">Wall\n<div class=\"excerpt\">\n<p>new</p>\n\n<p>old</p>\n</div>\n\n");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"wall.html"});
}

// A write that fails while the page is parsed (here: beyond the process's file size limit)
// ends the update with the page's name and the reason; the page stays as it was and no
// temporary file is left.
TEST(StreamedWallUpdate, aWriteThatFailsWhileParsingLeavesThePageAsItWas) {
  const test_support::TempDir dir;
  const fs::path page = dir.path() / "wall.html";
  const std::string original = wallPage(5000);
  test_support::writeTextFile(page, original);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{64 * 1024, 64 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    try {
      wall_engine::updateWallPage(page, {"<p>new</p>\n"}, marker);
    } catch (const wall_engine::WallUpdateError& error) {
      ::_exit(error.what() == "cannot write wall page " + page.string() + ": File too large" ? 0 : 2);
    }
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(test_support::readFile(page), original);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"wall.html"});
}

}  // namespace
