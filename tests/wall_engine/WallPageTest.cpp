#include "wall_engine/site/WallPage.hpp"

#include <csignal>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/Html5libInputs.hpp"
#include "support/SanitizerCases.hpp"
#include "support/TempSite.hpp"
#include "support/TestPaths.hpp"
#include "wall_engine/Errors.hpp"
#include "wall_engine/messages/MessageLine.hpp"
#include "wall_engine/messages/WallMessages.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::readFile;
using test_support::TempDir;
using test_support::writeTextFile;
using testing::StrEq;
using testing::ThrowsMessage;
using wall_engine::updateWallPage;
using wall_engine::WallUpdateError;

constexpr std::string_view marker = "<div class=\"excerpt\">";

std::string updatedPage(std::string_view page, const std::vector<std::string>& lines) {
  const TempDir dir;
  writeTextFile(dir.path() / "wall.html", page);
  updateWallPage(dir.path() / "wall.html", lines, marker);
  return readFile(dir.path() / "wall.html");
}

TEST(WallPage, normalisesThePageAndInsertsBehindTheMarker) {
  const std::vector<std::string> one{"<p>L</p>\n"};
  const struct {
    const char* name;
    std::string page;
    std::vector<std::string> lines;
    std::string expected;
  } cases[] = {
      {"front matter and a marker holding a line feed", "---\ntitle: Wall\n---\n<div class=\"excerpt\">\n</div>\n",
       one, "---\ntitle: Wall\n---\n<div class=\"excerpt\">\n<p>L</p>\n\n</div>\n"},
      {"lines kept in the given order", "<div class=\"excerpt\">\n</div>\n", {"<p>A</p>\n", "<p>B</p>\n"},
       "<div class=\"excerpt\">\n<p>A</p>\n<p>B</p>\n\n</div>\n"},
      {"no lines: normalised, one more line feed", "---\r\ntitle: Wall\r\n---\r\n<div class=\"excerpt\">\r\n</div>\r\n",
       {}, "---\ntitle: Wall\n---\n<div class=\"excerpt\">\n\n</div>\n"},
      {"lone CR ends a line", "a\rb\r<div class=\"excerpt\">\r</div>", {}, "a\nb\n<div class=\"excerpt\">\n\n</div>"},
      {"&, < and > in template text escaped", "---\ntitle: a < b & c > d\n---\n<div class=\"excerpt\">\n</div>\n", {},
       "---\ntitle: a &lt; b &amp; c &gt; d\n---\n<div class=\"excerpt\">\n\n</div>\n"},
      {"references come back as characters", "&quot;x&quot; &#65; &amp; &nbsp;.<div class=\"excerpt\"></div>", {},
       "\"x\" A &amp; &nbsp;.<div class=\"excerpt\">\n</div>"},
      {"leading white space dropped, trailing kept", "\n \n <div class=\"excerpt\">\n</div>\n\n", one,
       "<div class=\"excerpt\">\n<p>L</p>\n\n</div>\n\n"},
      {"link before any text keeps the head", "<link rel=\"stylesheet\" href=\"s.css\">\n<div class=\"excerpt\">\n</div>\n",
       {}, "<html><head><link rel=\"stylesheet\" href=\"s.css\">\n</head><body><div class=\"excerpt\">\n\n</div>\n"},
      {"upper-case marker with an unquoted value", "<DIV CLASS=excerpt >\n</DIV>\n", one,
       "<div class=\"excerpt\">\n<p>L</p>\n\n</div>\n"},
      {"single-quoted marker", "<div class='excerpt'></div>", {}, "<div class=\"excerpt\">\n</div>"},
      {"marker text in page text does not count",
       "&lt;div class=\"excerpt\"&gt;\n<div class=\"excerpt\">\n</div>\n", one,
       "&lt;div class=\"excerpt\"&gt;\n<div class=\"excerpt\">\n<p>L</p>\n\n</div>\n"},
      {"void and bare attributes", "<div class=\"excerpt\">\n<br/><input disabled><command></command>\n</div>\n", {},
       "<div class=\"excerpt\">\n\n<br><input disabled=\"\"><command>\n</div>\n"},
      {"pre starting with a line feed", "<div class=\"excerpt\"><pre>\n\nx</pre></div>", {},
       "<div class=\"excerpt\">\n<pre>\n\nx</pre></div>"},
      {"link inside a link moved out",
       "<div class=\"excerpt\">\n<a href=\"x\">a <a href=\"y\">b</a> c</a>\n</div>\n", {},
       "<div class=\"excerpt\">\n\n<a href=\"x\">a </a><a href=\"y\">b</a> c\n</div>\n"},
      {"second marker and its content kept",
       "<div class=\"excerpt\">\nA\n</div>\n<div class=\"excerpt\">\nB\n</div>\n", one,
       "<div class=\"excerpt\">\n<p>L</p>\n\nA\n</div>\n<div class=\"excerpt\">\nB\n</div>\n"},
      {"leading byte order mark dropped", "\xEF\xBB\xBFWall\n<div class=\"excerpt\">\n</div>\n", one,
       "Wall\n<div class=\"excerpt\">\n<p>L</p>\n\n</div>\n"},
      {"template delimiters guarded inside the marker element only",
       "{{ page.title }} {% include x.html %}\n<div class=\"excerpt\">\n<p title=\"{{ t }}\">{{ site.title }} {% y %} { { {x</p>\n</div>\n<p>{{ after }}</p>\n",
       one,
       "{{ page.title }} {% include x.html %}\n<div class=\"excerpt\">\n<p>L</p>\n\n"
       "<p title=\"&#123;{ t }}\">&#123;{ site.title }} &#123;% y %} { { {x</p>\n</div>\n<p>{{ after }}</p>\n"},
      {"the sanitiser's escaped delimiters survive", "<div class=\"excerpt\">\n<p>&#123;{ site.title }}</p>\n</div>\n", {},
       "<div class=\"excerpt\">\n\n<p>&#123;{ site.title }}</p>\n</div>\n"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(updatedPage(row.page, row.lines), row.expected);
  }
}

TEST(WallPage, putsTheNewestBatchOnTop) {
  const TempDir dir;
  const fs::path page = dir.path() / "wall.html";
  writeTextFile(page, "---\ntitle: Wall\n---\n<div class=\"excerpt\">\n<p>old</p>\n</div>\n");
  updateWallPage(page, {"<p>A</p>\n", "<p>B</p>\n"}, marker);
  updateWallPage(page, {"<p>C</p>\n"}, marker);
  EXPECT_EQ(readFile(page),
            "---\ntitle: Wall\n---\n<div class=\"excerpt\">\n<p>C</p>\n\n<p>A</p>\n<p>B</p>\n\n<p>old</p>\n</div>\n");
}

TEST(WallPage, updatesThePageOfTheSettings) {
  const TempDir dir;
  writeTextFile(dir.path() / "wall.html", "<div class=\"excerpt\">\n</div>\n");
  wall_engine::EngineSettings settings;
  settings.siteDirectory = dir.path().string() + "/";
  wall_engine::updateWall({"<p>A</p>\n"}, settings);
  EXPECT_EQ(readFile(dir.path() / "wall.html"), "<div class=\"excerpt\">\n<p>A</p>\n\n</div>\n");
}

TEST(WallPage, refusesPagesItCannotUpdateAndLeavesThemUntouched) {
  const TempDir dir;
  const fs::path page = dir.path() / "wall.html";
  const std::string p = page.string();
  const struct {
    const char* name;
    std::string content;
    std::string error;
  } cases[] = {
      {"no marker", "<div class=\"wall\">\n</div>\n", "wall page " + p + " holds no marker <div class=\"excerpt\">"},
      {"marker with an id after the class", "<div class=\"excerpt\" id=\"w\">\n</div>\n",
       "wall page " + p + " holds no marker <div class=\"excerpt\">"},
      {"marker with an id before the class", "<div id=\"w\" class=\"excerpt\">\n</div>\n",
       "wall page " + p + " holds no marker <div class=\"excerpt\">"},
      {"another class value", "<div class=\"excerpt wide\">\n</div>\n",
       "wall page " + p + " holds no marker <div class=\"excerpt\">"},
      {"empty page", "", "wall page " + p + " holds no marker <div class=\"excerpt\">"},
      {"stray continuation byte", std::string("<div class=\"excerpt\">\x80</div>"),
       "wall page " + p + " is not valid UTF-8: malformed byte sequence at offset 21"},
      {"overlong encoding", std::string("ab\xC0\xAF<div class=\"excerpt\"></div>"),
       "wall page " + p + " is not valid UTF-8: malformed byte sequence at offset 2"},
      {"surrogate", std::string("ab\xED\xA0\x80<div class=\"excerpt\"></div>"),
       "wall page " + p + " is not valid UTF-8: malformed byte sequence at offset 2"},
      {"beyond U+10FFFF", std::string("\xF4\x90\x80\x80<div class=\"excerpt\"></div>"),
       "wall page " + p + " is not valid UTF-8: malformed byte sequence at offset 0"},
      {"truncated at the end", std::string("<div class=\"excerpt\"></div>\xE2\x82"),
       "wall page " + p + " is not valid UTF-8: malformed byte sequence at offset 27"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    writeTextFile(page, row.content);
    EXPECT_THAT([&] { updateWallPage(page, {"<p>L</p>\n"}, marker); },
                ThrowsMessage<WallUpdateError>(StrEq(row.error)));
    EXPECT_EQ(readFile(page), row.content);
  }
  fs::remove(page);
  EXPECT_THAT([&] { updateWallPage(page, {}, marker); },
              ThrowsMessage<WallUpdateError>(StrEq("cannot read wall page " + p + ": No such file or directory")));
  fs::create_directory(page);
  EXPECT_THAT([&] { updateWallPage(page, {}, marker); },
              ThrowsMessage<WallUpdateError>(StrEq("cannot read wall page " + p + ": Is a directory")));
}

// The marker is the first div element of the document tree whose only attribute is
// class="excerpt": its text elsewhere, or such an element in a template's contents, is not it.
// Markup whose parse makes the parser rebuild formatting elements beyond the work that its size
// allows: 1,360 b elements that differ by an attribute (so that the three-of-a-kind limit keeps
// them all), rebuilt in each of 2,055 paragraphs.
std::string rebuiltInEveryParagraph() {
  std::string text = "<p>";
  for (int i = 0; i < 1360; ++i) text += "<b x" + std::to_string(i) + ">";
  for (int i = 0; i < 2055; ++i) text += "<p>x";
  return text;
}

// A page whose parse uses up the parser's work bound would be written from a tree that is not the
// one a browser builds: the update refuses it, and leaves it as it is, whether it was parsed while
// it was written or (a late body attribute) as a whole tree, and whether the markup stands before
// the marker or behind it. The check counts no marker on it either.
TEST(WallPage, refusesAPageWhoseParseUsesUpTheParsersWork) {
  const TempDir dir;
  const fs::path page = dir.path() / "wall.html";
  const std::string error = "wall page " + page.string() +
                            " needs more parser work than its size allows (its markup makes the parser rebuild or "
                            "move formatting elements over and over), so it would not be written back as a browser "
                            "reads it: repair its misnested markup";
  const std::string hostile = rebuiltInEveryParagraph();
  const struct {
    const char* name;
    std::string content;
  } cases[] = {
      {"before the marker", "Wall\n" + hostile + "<div class=\"excerpt\">\n</div>\n"},
      {"behind the marker", "Wall\n<div class=\"excerpt\">\n</div>\n" + hostile},
      {"in a page read as a whole tree", "Wall\n<div class=\"excerpt\">\n</div>\n" + hostile + "<body class=\"x\">"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    writeTextFile(page, row.content);
    EXPECT_THAT([&] { updateWallPage(page, {"<p>L</p>\n"}, marker); }, ThrowsMessage<WallUpdateError>(StrEq(error)));
    EXPECT_EQ(readFile(page), row.content);
    EXPECT_THAT([&] { wall_engine::countWallMarkers(page, marker); }, ThrowsMessage<WallUpdateError>(StrEq(error)));
  }
}

TEST(WallPage, theMarkerIsAnElementOfTheDocumentNotItsText) {
  const std::string tail = "<div class=\"excerpt\">\n<p>L</p>\n\n</div>\n";
  const struct {
    const char* name;
    std::string before;    // the page text before the marker element "<div class=\"excerpt\">\n</div>\n"
    std::string written;   // what the update writes of it
  } cases[] = {
      {"in a comment", "Wall\n<!--<div class=\"excerpt\">-->\n", "Wall\n<!--<div class=\"excerpt\">-->\n"},
      {"in a script", "Wall\n<script>var m = '<div class=\"excerpt\">';</script>\n",
       "Wall\n<script>var m = '<div class=\"excerpt\">';</script>\n"},
      {"in a style", "Wall\n<style>p::before { content: '<div class=\"excerpt\">' }</style>\n",
       "Wall\n<style>p::before { content: '<div class=\"excerpt\">' }</style>\n"},
      {"an element in a template", "Wall\n<template><div class=\"excerpt\">t</div></template>\n",
       "Wall\n<template><div class=\"excerpt\">t</div></template>\n"},
      {"in a title", "Wall\n<title><div class=\"excerpt\"></title>\n",
       "Wall\n<title>&lt;div class=\"excerpt\"&gt;</title>\n"},
      {"in a textarea", "Wall\n<textarea><div class=\"excerpt\"></textarea>\n",
       "Wall\n<textarea>&lt;div class=\"excerpt\"&gt;</textarea>\n"},
      {"in an attribute value", "Wall\n<p title='<div class=\"excerpt\">'>t</p>\n",
       "Wall\n<p title=\"<div class=&quot;excerpt&quot;>\">t</p>\n"},
      {"in a single-quoted marker's value", "Wall\n<p title=\"<div class='excerpt'>\">t</p>\n",
       "Wall\n<p title=\"<div class='excerpt'>\">t</p>\n"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(updatedPage(row.before + "<div class=\"excerpt\">\n</div>\n", {"<p>L</p>\n"}), row.written + tail);
  }
  // A page whose only marker element stands in a template holds no marker.
  const TempDir dir;
  const fs::path page = dir.path() / "wall.html";
  const std::string content = "<template><div class=\"excerpt\">\n</div></template>\n";
  writeTextFile(page, content);
  EXPECT_THAT([&] { updateWallPage(page, {"<p>L</p>\n"}, marker); },
              ThrowsMessage<WallUpdateError>(StrEq("wall page " + page.string() + " holds no marker " +
                                                   std::string(marker))));
  EXPECT_EQ(readFile(page), content);
}

// Around the marker, the elements that the lines cannot leave: the lines go into the marker.
TEST(WallPage, takesAMarkerInsideElementsThatKeepTheLines) {
  const struct {
    const char* name;
    std::string before;  // the page text before the marker element; `after` follows it
    std::string after;
  } cases[] = {
      {"list item", "<ul><li>", "</li></ul>"},
      {"definition", "<dl><dd>", "</dd></dl>"},
      {"definition term", "<dl><dt>", "</dt></dl>"},
      {"heading", "<h2>", "</h2>"},
      {"paragraph behind a button", "<p><button>", "</button></p>"},
      {"table cell", "<table><tbody><tr><td>", "</td></tr></tbody></table>"},
      {"table caption", "<table><caption>", "</caption></table>"},
      {"link behind a table cell", "<a href=\"x\"><table><tbody><tr><td>", "</td></tr></tbody></table></a>"},
      {"bold behind an object", "<b><object>", "</object></b>"},
      {"bold, italic and nobr", "<b class=\"x\"><i><nobr>", "</nobr></i></b>"},
      {"form", "<form>", "</form>"},
      {"svg foreign object", "<svg><foreignObject>", "</foreignObject></svg>"},
      {"MathML mi", "<math><mi>", "</mi></math>"},
      {"ruby", "<ruby>", "</ruby>"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(updatedPage("Wall " + row.before + "<div class=\"excerpt\">\n</div>" + row.after + "\n", {"<p>L</p>\n"}),
              "Wall " + row.before + "<div class=\"excerpt\">\n<p>L</p>\n\n</div>" + row.after + "\n");
  }
}

// A marker inside an element that a line's markup can close, or that browsers read otherwise, is
// refused with the element's name, and the page is left as it is; the check says the same.
TEST(WallPage, refusesAMarkerInsideAnElementThatCannotKeepTheLines) {
  const TempDir dir;
  const fs::path page = dir.path() / "wall.html";
  const struct {
    const char* name;
    std::string content;
    std::string ancestor;
  } cases[] = {
      {"link", "<a href=\"x\"><div class=\"excerpt\">\n</div></a>\n", "a"},
      {"link, with a paragraph between", "<a href=\"x\"><p><span><div class=\"excerpt\">\n</div></span></p></a>\n",
       "a"},
      {"link whose table ends before the marker",
       "<a href=\"x\"><table><tr><td>x</td></tr></table><div class=\"excerpt\">\n</div></a>\n", "a"},
      {"a link in a table cell in a link", "<a href=\"x\"><table><tr><td><a href=\"y\"><div class=\"excerpt\">\n</div></a></td></tr></table></a>\n", "a"},
      {"select", "<select><div class=\"excerpt\">\n</div></select>\n", "select"},
      {"noscript", "Wall<noscript><div class=\"excerpt\">\n</div></noscript>\n", "noscript"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    writeTextFile(page, row.content);
    const std::string error = "wall page " + page.string() +
                              " holds the marker <div class=\"excerpt\"> inside an element named " + row.ancestor +
                              ", which cannot keep the message lines inside the marker: move the marker out of it";
    EXPECT_THAT([&] { updateWallPage(page, {"<p>L</p>\n"}, marker); },
                ThrowsMessage<WallUpdateError>(StrEq(error)));
    EXPECT_EQ(readFile(page), row.content);
    EXPECT_THAT([&] { wall_engine::countWallMarkers(page, marker); }, ThrowsMessage<WallUpdateError>(StrEq(error)));
  }
}

TEST(WallPage, countsTheMarkersOfTheSerialisedPageWithoutWriting) {
  const TempDir dir;
  const fs::path page = dir.path() / "wall.html";
  const struct {
    const char* name;
    std::string content;
    std::size_t count;
  } cases[] = {
      {"one marker", "---\ntitle: Wall\n---\n<div class=\"excerpt\">\n</div>\n", 1},
      {"no marker", "<div class=\"wall\">\n</div>\n", 0},
      {"two markers", "<div class=\"excerpt\"></div>\n<div class=\"excerpt\"></div>\n", 2},
      {"upper-case names and an unquoted value count", "<DIV CLASS=excerpt >\n</DIV>\n", 1},
      {"a marker with a second attribute does not count", "<div class=\"excerpt\" id=\"w\"></div>\n", 0},
      {"the marker text in a comment does not count", "<!-- <div class=\"excerpt\"> -->\n<div class=\"excerpt\"></div>\n", 1},
      {"a marker element in a template does not count",
       "<template><div class=\"excerpt\"></div></template><div class=\"excerpt\"></div>\n", 1},
      {"a marker element in a list item counts", "<ul><li><div class=\"excerpt\"></div></li></ul>\n", 1},
      {"the marker text in page text does not count", "&lt;div class=\"excerpt\"&gt;\n<div class=\"excerpt\"></div>\n", 1},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    writeTextFile(page, row.content);
    EXPECT_EQ(wall_engine::countWallMarkers(page, marker), row.count);
    EXPECT_EQ(readFile(page), row.content);
  }
  writeTextFile(page, std::string("<div class=\"excerpt\">\x80</div>"));
  EXPECT_THAT([&] { wall_engine::countWallMarkers(page, marker); },
              ThrowsMessage<WallUpdateError>(StrEq("wall page " + page.string() +
                                                   " is not valid UTF-8: malformed byte sequence at offset 21")));
  fs::remove(page);
  EXPECT_THAT([&] { wall_engine::countWallMarkers(page, marker); },
              ThrowsMessage<WallUpdateError>(
                  StrEq("cannot read wall page " + page.string() + ": No such file or directory")));
}

// The wall page after each of three updates: the first puts the message lines of `messages` on
// it (rendered as the engine renders them), the second and third add no lines. All through the
// engine's updateWall on a real file.
struct PageRoad {
  std::string first;
  std::string second;
  std::string third;
};

PageRoad pageRoad(const std::vector<std::string>& messages,
                  const std::string& start = "<div class=\"excerpt\">\n</div>\n") {
  const TempDir dir;
  wall_engine::EngineSettings settings;
  settings.siteDirectory = dir.path().string() + "/";
  settings.explorerTransactionUrl = "https://x.test/t/";
  writeTextFile(dir.path() / "wall.html", start);
  // A block of its own for each message ("aaa...a", "aaa...a1", "aaa...a2", ...): the engine puts
  // a block's line on the page only once.
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    std::string hash(64, 'a');
    if (i > 0) hash.replace(64 - std::to_string(i).size(), std::string::npos, std::to_string(i));
    const std::string record = wall_engine::wallMessageRecord(hash, 0, messages[i]);
    lines.push_back(wall_engine::renderMessageLine(record, settings));
  }
  PageRoad road;
  wall_engine::updateWall(lines, settings);
  road.first = readFile(dir.path() / "wall.html");
  wall_engine::updateWall({}, settings);
  road.second = readFile(dir.path() / "wall.html");
  wall_engine::updateWall({}, settings);
  road.third = readFile(dir.path() / "wall.html");
  return road;
}

// `page` with one more line feed behind the marker: what an update without lines gives for a
// page that is already in the normal form.
std::string withLineFeedBehindMarker(const std::string& page) {
  const std::size_t at = page.find(marker);
  EXPECT_NE(at, std::string::npos);
  return page.substr(0, at + marker.size()) + "\n" + page.substr(at + marker.size());
}

// A message line is written in the form that the page's parse and serialisation give it inside
// the line's link: the first update puts it on the page as it will stay, and later updates write
// it back byte for byte.
TEST(WallPage, aMessageLineStandsOnThePageAsItsFirstUpdatePutIt) {
  const std::string line = "\t\t\t\t<a href=\"https://x.test/t/" + std::string(64, 'a') +
                           "\"><span style=\"color:grey;\">1970-01-01 00:00:00 UTC:</span> ";
  const struct {
    const char* name;
    std::string message;
    std::string first;  // the page after the first update
  } rows[] = {
      {"a link in the message is written as its text", "see <a href=\"https://y.test/\">y</a> here",
       "<div class=\"excerpt\">\n" + line + "see y here</a><br>\n\n</div>\n"},
      {"a link in a table cell stays a link", "<table><tr><td><a href=\"https://y.test/\">y</a></td></tr></table>",
       "<div class=\"excerpt\">\n" + line +
           "<table><tbody><tr><td><a href=\"https://y.test/\">y</a></td></tr></tbody></table></a><br>\n\n</div>\n"},
      {"a link in blocks, whose start tag would split the line's link over them",
       "<h4><pre><blockquote><dl><dt><blockquote><dl><dt><a>x",
       "<div class=\"excerpt\">\n" + line +
           "<h4><pre><blockquote><dl><dt><blockquote><dl><dt>x</dt></dl></blockquote></dt></dl></blockquote></pre></h4>"
           "</a><br>\n\n</div>\n"},
      {"a heading in a heading, written as one heading", "<h3><i>x<h4>y</i>",
       "<div class=\"excerpt\">\n" + line + "<h3><i>x</i><i>y</i></h3></a><br>\n\n</div>\n"},
      {"a carriage return from a reference", "a&#13;b<b title=\"c&#13;d\">e</b>",
       "<div class=\"excerpt\">\n" + line + "a&#13;b<b title=\"c&#13;d\">e</b></a><br>\n\n</div>\n"},
      {"void elements without a slash", "a<br/>b<img src=\"c.png\" alt=\"d\"><hr><wbr>",
       "<div class=\"excerpt\">\n" + line + "a<br>b<img src=\"c.png\" alt=\"d\"><hr><wbr></a><br>\n\n</div>\n"},
      {"no-break spaces, and angle brackets in an attribute value",
       "a&nbsp;b <span title=\"<i>&nbsp;&amp;&quot;\">c</span>",
       "<div class=\"excerpt\">\n" + line +
           "a&nbsp;b <span title=\"<i>&nbsp;&amp;&quot;\">c</span></a><br>\n\n</div>\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const PageRoad road = pageRoad({row.message});
    EXPECT_EQ(road.first, row.first);
    EXPECT_EQ(road.second, withLineFeedBehindMarker(road.first));
    EXPECT_EQ(road.third, withLineFeedBehindMarker(road.second));
  }
}

// With the marker in a list item, a definition or a term, a message's li, dd or dt would close
// that item and the marker with it on the next parse, and the next update would write its
// template delimiters where no brace guard reaches. Three updates keep every line in the marker.
TEST(WallPage, linesHoldingListItemsStayInsideAMarkerInAListItem) {
  const std::vector<std::string> messages{"<li>{{ site.time }}</li>", "a<dd>{% for i in (1..9) %}</dd>b",
                                          "<span><dt>{{ x }}</dt></span>", "<ul><li>{{ y }}</li></ul>"};
  const auto line = [](std::string_view hashEnd) {
    return "\t\t\t\t<a href=\"https://x.test/t/" + std::string(64 - hashEnd.size(), 'a') + std::string(hashEnd) +
           "\"><span style=\"color:grey;\">1970-01-01 00:00:00 UTC:</span> ";
  };
  const std::string lines = line("") + "&#123;{ site.time }}</a><br>\n" + line("1") +
                            "a&#123;% for i in (1..9) %}b</a><br>\n" + line("2") + "<span>&#123;{ x }}</span></a><br>\n" +
                            line("3") + "<ul><li>&#123;{ y }}</li></ul></a><br>\n";
  const struct {
    const char* name;
    std::string before;
    std::string after;
  } cases[] = {
      {"list item", "<ul><li>", "</li></ul>"},
      {"list item in a paragraph's div", "<ol><li><div>", "</div></li></ol>"},
      {"definition", "<dl><dd>", "</dd></dl>"},
      {"term", "<dl><dt>", "</dt></dl>"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const PageRoad road = pageRoad(messages, row.before + "<div class=\"excerpt\">\n</div>" + row.after + "\n");
    EXPECT_EQ(road.first, row.before + "<div class=\"excerpt\">\n" + lines + "\n</div>" + row.after + "\n");
    EXPECT_EQ(road.third, row.before + "<div class=\"excerpt\">\n\n\n" + lines + "\n</div>" + row.after + "\n");
  }
}

// Messages of wall size whose links stand in blocks or come out of tables: once on the page,
// their line stays as the first update put it, and the page grows by the line's own bytes (and the
// line feed of each update) instead of by the blocks that an a start tag inside the line's link
// would split and copy on every update.
TEST(WallPage, linesOfLinksInBlocksGrowThePageByTheirOwnBytes) {
  const auto repeatedTo = [](std::string_view unit, std::size_t bytes) {
    std::string text;
    while (text.size() + unit.size() <= bytes) text += unit;
    return text;
  };
  const std::string start = "<div class=\"excerpt\">\n</div>\n";
  const struct {
    const char* name;
    std::string message;
  } rows[] = {
      {"links in nested divs", repeatedTo("<div><div><div><div><div><div><div><div><a>x</a>", 16384)},
      {"links in headings, lists and quotes", repeatedTo("<h4><pre><blockquote><dl><dt><blockquote><dl><dt><a>x", 16384)},
      {"links foster-parented out of sibling tables", repeatedTo("<table><a><b><i>x", 16384)},
      {"links foster-parented into one table", "<table>" + repeatedTo("<b><i><a>x", 16377)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const PageRoad road = pageRoad({row.message}, start);
    const std::size_t line = road.first.size() - start.size() - 1;
    EXPECT_LE(line, 5 * row.message.size() + 512);
    EXPECT_EQ(road.second, withLineFeedBehindMarker(road.first));
    EXPECT_EQ(road.third, withLineFeedBehindMarker(road.second));
  }
}

// With the marker in a ruby, a ruby part of a message outside a ruby of its own would close the
// p, list item or ruby part it stands in on the next parse: it is written as its children alone,
// and the lines stand as the first update put them. Inside a ruby of the message's own it stays.
TEST(WallPage, linesHoldingRubyPartsStandAsPutInAMarkerInARuby) {
  const std::string head = "\t\t\t\t<a href=\"https://x.test/t/" + std::string(64, 'a') +
                           "\"><span style=\"color:grey;\">1970-01-01 00:00:00 UTC:</span> ";
  const struct {
    const char* name;
    std::string message;
    std::string line;
  } rows[] = {
      {"an rt in a p", "<p>a<rt>b</rt>c</p>", head + "<p>abc</p></a><br>\n"},
      {"an rp in a list item", "<ul><li><rp>(</rp>x</li></ul>", head + "<ul><li>(x</li></ul></a><br>\n"},
      {"ruby parts of the message's own ruby", "<ruby>x<rp>(</rp><rt>y</rt><rp>)</rp></ruby>",
       head + "<ruby>x<rp>(</rp><rt>y</rt><rp>)</rp></ruby></a><br>\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const PageRoad road = pageRoad({row.message}, "<ruby>w<div class=\"excerpt\">\n</div><rt>v</rt></ruby>\n");
    EXPECT_EQ(road.first, "<ruby>w<div class=\"excerpt\">\n" + row.line + "\n</div><rt>v</rt></ruby>\n");
    EXPECT_EQ(road.second, withLineFeedBehindMarker(road.first));
    EXPECT_EQ(road.third, withLineFeedBehindMarker(road.second));
  }
}

// Every case of the sanitiser's corpus, all on one page: the lines stand on it as the first update
// put them, and the page grows by their own bytes.
TEST(WallPage, everySanitisedCaseStandsOnThePageAsItsFirstUpdatePutIt) {
  std::vector<std::string> messages;
  for (const test_support::SanitizerCase& row : test_support::loadSanitizerCases()) messages.push_back(row.input);
  ASSERT_FALSE(messages.empty());
  const PageRoad road = pageRoad(messages);
  EXPECT_EQ(road.second, withLineFeedBehindMarker(road.first));
  EXPECT_EQ(road.third, withLineFeedBehindMarker(road.second));
}

// Every html5lib tree-construction input as a message, all on one page.
TEST(WallPage, everyHtml5libTreeInputStandsOnThePageAsItsFirstUpdatePutIt) {
  const PageRoad road = pageRoad(test_support::loadHtml5libTreeInputs());
  EXPECT_EQ(road.second, withLineFeedBehindMarker(road.first));
  EXPECT_EQ(road.third, withLineFeedBehindMarker(road.second));
}

// The page after `count` updates of one line each, lines numbered 1..count, started from an empty
// marker element: the newest line on top, each behind its own line feed.
std::string pageAfter(int count, const std::vector<std::string>& lines) {
  std::string page = "<div class=\"excerpt\">";
  for (int i = count; i >= 1; --i) page += "\n" + lines[static_cast<std::size_t>(i)];
  return page + "\n</div>\n";
}

TEST(WallPage, crashDuringAnUpdateLeavesTheOldOrTheNewPage) {
  const TempDir dir;
  const fs::path page = dir.path() / "wall.html";
  writeTextFile(page, "<div class=\"excerpt\">\n</div>\n");
  // Large lines make each write take long enough for kills to land inside it.
  std::vector<std::string> lines{""};
  for (int i = 1; i <= 400; ++i) lines.push_back("<p>" + std::to_string(i) + std::string(20000, 'x') + "</p>\n");
  std::mt19937 random(20261217);
  int done = 0;
  for (int round = 0; round < 60 && done + 10 < static_cast<int>(lines.size()); ++round) {
    int progress[2];
    ASSERT_EQ(::pipe(progress), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(progress[0]);
      try {
        for (int next = done + 1; next < static_cast<int>(lines.size()); ++next) {
          updateWallPage(page, {lines[static_cast<std::size_t>(next)]}, marker);
          if (::write(progress[1], "x", 1) != 1) ::_exit(3);
        }
      } catch (...) {
        ::_exit(2);
      }
      ::_exit(0);
    }
    ::close(progress[1]);
    // Let the child finish 0 to 2 updates, then kill it wherever it is.
    const int waitFor = static_cast<int>(random() % 3);
    char byte;
    for (int i = 0; i < waitFor; ++i) ASSERT_EQ(::read(progress[0], &byte, 1), 1);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(progress[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself with status " << status;

    const std::string text = readFile(page);
    int count = done;
    while (count < static_cast<int>(lines.size()) - 1 && text.size() > pageAfter(count, lines).size()) ++count;
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(count) + " updates");
    ASSERT_EQ(text, pageAfter(count, lines));
    ASSERT_GE(count, done + waitFor);
    done = count;
  }
  // The next update removes the temporary files that the killed writers left behind.
  updateWallPage(page, {lines[static_cast<std::size_t>(done + 1)]}, marker);
  EXPECT_EQ(readFile(page), pageAfter(done + 1, lines));
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, std::set<std::string>{"wall.html"});
}

// A message line as the engine renders it for the explorer prefix https://x.test/t/, at time 0.
std::string messageLine(std::string_view hash, std::string_view text) {
  return "\t\t\t\t<a href=\"https://x.test/t/" + std::string(hash) +
         "\"><span style=\"color:grey;\">1970-01-01 00:00:00 UTC:</span> " + std::string(text) + "</a><br>\n";
}

const std::string hashA(64, 'a');
const std::string hashB(64, 'b');
const std::string hashC = "c0ffee" + std::string(58, '9');

// The batch `lines` as one text cut into pieces of `size` bytes (all of it in one piece for 0),
// as the poll cycle's pending lines may cut it: anywhere, also inside a link.
std::vector<std::string> cutInto(const std::vector<std::string>& lines, std::size_t size) {
  std::string text;
  for (const std::string& line : lines) text += line;
  if (size == 0) return {text};
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < text.size(); at += size) pieces.push_back(text.substr(at, size));
  return pieces;
}

TEST(WallPage, putsABlocksMessageLineOnThePageOnlyOnce) {
  const std::string top = "---\ntitle: Wall\n---\n<div class=\"excerpt\">\n";
  const std::string lineA = messageLine(hashA, "first");
  const std::string lineB = messageLine(hashB, "second\nline");
  const std::string lineC = messageLine(hashC, "<b>third</b>");
  // A page holding one link of the message line's form whose hash has `c` at `at`, and that page
  // after the update with lineA.
  const auto withLink = [&](char c, std::size_t at) {
    std::string hash = hashA;
    hash[at] = c;
    const std::string link = "<a href=\"https://x.test/t/" + hash + "\"><span style=\"color:grey;\">x</span></a>\n";
    return std::pair{top + link + "</div>\n", top + lineA + "\n" + link + "</div>\n"};
  };
  const auto [slashPage, slashUpdated] = withLink('/', 0);
  const auto [colonPage, colonUpdated] = withLink(':', 21);
  const auto [gravePage, graveUpdated] = withLink('`', 42);
  const auto [gPage, gUpdated] = withLink('g', 63);
  const struct {
    const char* name;
    std::string page;
    std::vector<std::string> batch;
    std::string expected;
    std::size_t leftOut;
  } cases[] = {
      {"none on the page: all added", top + "</div>\n", {lineA, lineB, lineC},
       top + lineA + lineB + lineC + "\n</div>\n", 0},
      {"a block whose line stands on the page is left out", top + lineB + "</div>\n", {lineA, lineB, lineC},
       top + lineA + lineC + "\n" + lineB + "</div>\n", 1},
      {"two blocks on the page, one new", top + "\n" + lineA + lineB + "\n</div>\n", {lineA, lineB, lineC},
       top + lineC + "\n\n" + lineA + lineB + "\n</div>\n", 2},
      {"all on the page: the page is left as it is, not even normalised", "---\r\ntitle: Wall\r\n---\r\n" + lineA +
       "<div class=\"excerpt\">\r\n" + lineC + "</div>\r\n", {lineC, lineA},
       "---\r\ntitle: Wall\r\n---\r\n" + lineA + "<div class=\"excerpt\">\r\n" + lineC + "</div>\r\n", 2},
      {"a block twice in the batch: its first line only", top + "</div>\n", {lineA, messageLine(hashA, "again"), lineB},
       top + lineA + lineB + "\n</div>\n", 1},
      {"a link with another explorer prefix does not count",
       top + "<a href=\"https://y.test/t/" + hashA + "\"><span style=\"color:grey;\">x</span></a>\n</div>\n", {lineA},
       top + lineA + "\n<a href=\"https://y.test/t/" + hashA + "\"><span style=\"color:grey;\">x</span></a>\n</div>\n", 0},
      {"a link to the block without the time stamp does not count",
       top + "<a href=\"https://x.test/t/" + hashA + "\">the block</a>\n</div>\n", {lineA},
       top + lineA + "\n<a href=\"https://x.test/t/" + hashA + "\">the block</a>\n</div>\n", 0},
      {"a link with an upper-case hash does not count",
       top + "<a href=\"https://x.test/t/" + std::string(64, 'A') + "\"><span style=\"color:grey;\">x</span></a>\n</div>\n",
       {lineA},
       top + lineA + "\n<a href=\"https://x.test/t/" + std::string(64, 'A') +
           "\"><span style=\"color:grey;\">x</span></a>\n</div>\n", 0},
      {"a link whose hash holds a '/' does not count", slashPage, {lineA}, slashUpdated, 0},
      {"a link whose hash holds a ':' does not count", colonPage, {lineA}, colonUpdated, 0},
      {"a link whose hash holds a '`' does not count", gravePage, {lineA}, graveUpdated, 0},
      {"a link whose hash holds a 'g' does not count", gPage, {lineA}, gUpdated, 0},
      {"text in front of the first line stays", top + lineA + "</div>\n", {"<p>note</p>\n", lineA, lineB},
       top + "<p>note</p>\n" + lineB + "\n" + lineA + "</div>\n", 1},
      {"a page updated through the whole tree", "Wall\n<div class=\"excerpt\">\n" + lineA + "</div>\n<body class=\"late\">\n",
       {lineA, lineB},
       "<html><head></head><body class=\"late\">Wall\n<div class=\"excerpt\">\n" + lineB + "\n" + lineA + "</div>\n\n", 1},
  };
  for (const auto& c : cases) {
    for (const std::size_t piece : {0, 1, 7, 150}) {
      SCOPED_TRACE(std::string(c.name) + ", the batch in pieces of " + std::to_string(piece) + " bytes");
      const TempDir dir;
      const fs::path page = dir.path() / "wall.html";
      writeTextFile(page, c.page);
      const wall_engine::WallUpdate update =
          wall_engine::addMessageLines(page, piece == 0 ? c.batch : cutInto(c.batch, piece), marker, "https://x.test/t/");
      EXPECT_EQ(readFile(page), c.expected);
      EXPECT_EQ(update.leftOut, c.leftOut);
      EXPECT_EQ(update.written, c.expected != c.page);
    }
  }
}

// The page is read in pieces of 64 KiB: a link cut by the end of a piece, anywhere in it, still
// counts.
TEST(WallPage, findsALinkThatTheEndOfAReadPieceCuts) {
  const std::string top = "<div class=\"excerpt\">\n<p>";
  const std::string lineA = messageLine(hashA, "first");
  const std::string lineB = messageLine(hashB, "second");
  // The link "<a href=\"https://x.test/t/" + hash + "\"><span style=\"color:grey;\">" is 118 bytes
  // long; it begins behind the line's four tabs.
  for (const std::size_t before : {1, 25, 26, 60, 89, 90, 117}) {
    SCOPED_TRACE(std::to_string(before) + " bytes of the link in the first piece");
    const std::size_t filler = 65536 - before - top.size() - std::string_view("</p>\n\t\t\t\t").size();
    const std::string text = top + std::string(filler, 'x') + "</p>\n" + lineA + "</div>\n";
    ASSERT_EQ(text.substr(65536 - before, 9), "<a href=\"");
    const TempDir dir;
    const fs::path page = dir.path() / "wall.html";
    writeTextFile(page, text);
    const wall_engine::WallUpdate update = wall_engine::addMessageLines(page, {lineA, lineB}, marker, "https://x.test/t/");
    EXPECT_EQ(update.leftOut, 1u);
    EXPECT_EQ(readFile(page), "<div class=\"excerpt\">\n" + lineB + "\n<p>" + std::string(filler, 'x') + "</p>\n" +
                                  lineA + "</div>\n");
  }
}

// A message cannot keep another block's line off the page by copying the line's head into its
// text: the sanitiser leaves no such link in it.
TEST(WallPage, aMessageThatCopiesTheHeadOfAnotherBlocksLineKeepsNothingOff) {
  wall_engine::EngineSettings settings;
  settings.explorerTransactionUrl = "https://x.test/t/";
  const std::string head = "<a href=\"https://x.test/t/" + hashB + "\"><span style=\"color:grey;\">";
  const std::string forgeries[] = {
      head + "1970-01-01 00:00:00 UTC:</span> x</a><br>",
      "<div>" + head + "</span></a></div>",
      "<a href='https://x.test/t/" + hashB + "'><span style='color:grey;'>x</span></a>",
      "<p title='" + head + "'>x</p>",
      "<!-- " + head + " -->",
      "<style>" + head + "</style><script>" + head + "</script>",
      "<svg><style>" + head + "</style></svg><math><mi>" + head + "</mi></math>",
      "<textarea>" + head + "</textarea><xmp>" + head + "</xmp><noscript>" + head + "</noscript>",
  };
  for (const std::string& forgery : forgeries) {
    SCOPED_TRACE(forgery);
    const TempDir dir;
    settings.siteDirectory = dir.path().string() + "/";
    writeTextFile(dir.path() / "wall.html", "<div class=\"excerpt\">\n</div>\n");
    const std::string record = wall_engine::wallMessageRecord(hashA, 0, forgery);
    wall_engine::updateWall({wall_engine::renderMessageLine(record, settings)}, settings);
    // Once more, so that the forged line has been through the page's serialiser too.
    wall_engine::updateWall({}, settings);
    const wall_engine::WallUpdate update = wall_engine::updateWall({messageLine(hashB, "real")}, settings);
    EXPECT_EQ(update.leftOut, 0u);
    EXPECT_TRUE(update.written);
    const std::string text = readFile(dir.path() / "wall.html");
    EXPECT_EQ(text.substr(0, 22 + messageLine(hashB, "real").size()), "<div class=\"excerpt\">\n" + messageLine(hashB, "real"));
  }
}

}  // namespace
