#include "html/PageStream.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "html/Node.hpp"
#include "html/detail/TokenizerInput.hpp"
#include "support/Html5libInputs.hpp"

namespace {

// Hands out a text in pieces of `piece` bytes, each time in a window of fresh memory that begins
// at the byte before the position, and overwrites the window handed out before with "<": a
// parser that read behind that byte, or kept reading an old window, would see markup that is not
// there (or read outside the window).
class PiecewiseText final : public html::TextSource {
public:
  // `size`: the size of the text before it was preprocessed.
  PiecewiseText(std::string text, std::size_t piece, std::size_t size)
      : text_(std::move(text)), piece_(piece), size_(size) {}

  html::TextWindow readable(std::size_t position, std::size_t wanted) override {
    EXPECT_LE(position, readable_);
    while (readable_ < text_.size() && readable_ - std::min(readable_, position) < wanted)
      readable_ = std::min(text_.size(), readable_ + piece_);
    std::fill(window_.begin(), window_.end(), '<');
    previous_ = std::move(window_);
    const std::size_t offset = std::min(position, readable_) == 0 ? 0 : std::min(position, readable_) - 1;
    window_.assign(text_.begin() + static_cast<std::ptrdiff_t>(offset),
                   text_.begin() + static_cast<std::ptrdiff_t>(readable_));
    return {std::string_view(window_.data(), window_.size()), offset};
  }
  std::size_t size() override { return size_; }

private:
  std::string text_;
  std::size_t piece_;
  std::size_t size_;
  std::size_t readable_ = 0;
  std::vector<char> window_;
  std::vector<char> previous_;  // kept, overwritten, until the next call
};

class StringSink final : public html::PageSink {
public:
  void write(std::string_view text) override { text_.append(text); }
  void guardStartTagWritten(std::string_view unguardedAncestor) override {
    ++guardCalls;
    guardAt = text_.size();
    guardAncestor = unguardedAncestor;
  }
  const std::string& text() const { return text_; }
  int guardCalls = 0;
  std::size_t guardAt = std::string::npos;
  std::string guardAncestor;

private:
  std::string text_;
};

struct Streamed {
  std::string text;
  html::PageStreamResult result;
  StringSink sink;
};

Streamed streamed(std::string_view input, std::size_t piece, std::string_view guard = {}) {
  PiecewiseText source(html::detail::preprocessInput(input), piece, input.size());
  StringSink sink;
  html::PageSerializeOptions options;
  options.braceGuardStartTag = guard;
  const html::PageStreamResult result = html::streamPage(source, sink, options);
  return {sink.text(), result, sink};
}

std::string wholeTree(std::string_view input, std::string_view guard = {}) {
  const html::Document document = html::parseDocument(input);
  html::PageSerializeOptions options;
  options.braceGuardStartTag = guard;
  return html::serializePage(*document.root(), options);
}

// Where the guard element's start tag ends, how many elements have its start tag, and the ancestor
// around it that markup put there cannot stay inside: the same through the whole tree and while
// parsing, where the sink learns it as soon as its text ends with that start tag.
TEST(PageStream, tellsWhereTheGuardElementStands) {
  const struct {
    const char* name;
    std::string input;
    std::size_t afterStartTag;
    std::size_t count;
    std::string ancestor;
  } rows[] = {
      {"one", "<p>a</p><div class=\"excerpt\">b</div>", 54, 1, ""},
      {"two", "x<div class=\"excerpt\"></div><div class=\"excerpt\"></div>", 47, 2, ""},
      {"text in a comment, an element in a template",
       "<!--<div class=\"excerpt\">--><template><div class=\"excerpt\"></div></template>x", std::string::npos, 0, ""},
      {"in a link", "<a href=\"h\"><div class=\"excerpt\">", 58, 1, "a"},
      {"in a table cell in a link", "<a href=\"h\"><table><tr><td><div class=\"excerpt\">", 80, 1, ""},
      {"in a select in a list item", "<ul><li><select><div class=\"excerpt\">", 62, 1, "select"},
  };
  const std::string_view guard = "<div class=\"excerpt\">";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const html::Document document = html::parseDocument(row.input);
    html::PageSerializeOptions options;
    options.braceGuardStartTag = guard;
    html::PageGuardPlace place;
    html::serializePage(*document.root(), options, place);
    EXPECT_EQ(place.afterStartTag, row.afterStartTag);
    EXPECT_EQ(place.count, row.count);
    EXPECT_EQ(place.unguardedAncestor, row.ancestor);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{4096}}) {
      const Streamed result = streamed(row.input, piece, guard);
      EXPECT_EQ(result.result.guard.afterStartTag, row.afterStartTag);
      EXPECT_EQ(result.result.guard.count, row.count);
      EXPECT_EQ(result.result.guard.unguardedAncestor, row.ancestor);
      EXPECT_EQ(result.sink.guardCalls, row.count == 0 ? 0 : 1);
      EXPECT_EQ(result.sink.guardAt, row.afterStartTag);
      EXPECT_EQ(result.sink.guardAncestor, row.ancestor);
    }
  }
}

// Every html5lib tree-construction input, read in pieces of several sizes: what the streaming
// parse writes is what the whole tree gives, byte for byte, unless it gave the page up because the
// html or body element gained an attribute late; it never finds the tree other than expected.
TEST(PageStream, writesWhatTheWholeTreeGivesForEveryHtml5libInput) {
  const std::vector<std::string> inputs = test_support::loadHtml5libTreeInputs();
  ASSERT_FALSE(inputs.empty());
  for (const std::string_view guard : {std::string_view(), std::string_view("<p>"), std::string_view("<b>")}) {
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
      for (const std::string& input : inputs) {
        const Streamed result = streamed(input, piece, guard);
        ASSERT_NE(result.result.givenUp, html::PageGivenUp::unexpectedTree) << input;
        if (result.result.givenUp == html::PageGivenUp::no) {
          ASSERT_EQ(result.text, wholeTree(input, guard)) << "piece " << piece << ", guard " << guard << ":\n" << input;
        }
      }
    }
  }
}

// Pages of the shapes that the parser must not write early, and what it writes for them.
TEST(PageStream, writesTheShapesThatHoldBackExactly) {
  const struct {
    const char* name;
    std::string input;
    std::string expected;
  } rows[] = {
      {"text grows in front of an open table", "<div>a<table>b<tr>c<td>d</td>e</tr></table>f</div>",
       "<html><head></head><body><div>abce<table><tbody><tr><td>d</td></tr></tbody></table>f</div></body></html>"},
      {"a formatting element moved by the adoption agency", "<p>x<b>y<div>z</b>w</div>v</p>",
       "<html><head></head><body><p>x<b>y</b></p><div><b>z</b>w</div>v<p></p></body></html>"},
      {"formatting reconstructed after its element closed", "<div><p><i>a</p><p>b</i>c</p></div>",
       "<html><head></head><body><div><p><i>a</i></p><p><i>b</i>c</p></div></body></html>"},
      {"a form ended while its descendant is open", "<div><form><span>a</form>b</span>c</div>",
       "<html><head></head><body><div><form><span>ab</span></form>c</div></body></html>"},
      {"template contents", "x<template><tr><td>a<b>b</td></tr></template>y",
       "<html><head></head><body>x<template><tr><td>a<b>b</b></td></tr></template>y</body></html>"},
      {"a select with options", "x<select><option>a<option>b</select>y",
       "<html><head></head><body>x<select><option>a</option><option>b</option></select>y</body></html>"},
      {"pre starting with two line feeds", "x<pre>\n\na</pre>", "<html><head></head><body>x<pre>\n\na</pre></body></html>"},
      {"a frameset replaces the body while nothing is written", "<p><frameset><frame></frameset>",
       "<html><head></head><frameset><frame></frame></frameset></html>"},
      {"comments after the body and after the html element",
       "a</body><!--1--></html><!--2-->", "<html><head></head><body>a</body><!--1--></html><!--2-->"},
      {"text after the body ended goes back into it", "<div>a</div></body>\n<!--c-->b",
       "<html><head></head><body><div>a</div>\nb</body><!--c--></html>"},
      {"a heading that the adoption agency leaves inside a heading, written without its tags",
       "<h1><b>a<h2>b</b>c</h2></h1>", "<html><head></head><body><h1><b>a</b><b>b</b>c</h1></body></html>"},
      {"a void-listed element with and without content", "x<command>a</command><command></command>y",
       "<html><head></head><body>x<command>a</command><command>y</body></html>"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(wholeTree(row.input), row.expected);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{64}}) {
      const Streamed result = streamed(row.input, piece);
      EXPECT_EQ(result.result.givenUp, html::PageGivenUp::no);
      EXPECT_EQ(result.text, row.expected);
    }
  }
}

// A later html or body start tag that adds an attribute gives the page up once the start tag
// is written; one that adds none, or comes before anything is written, does not.
TEST(PageStream, givesThePageUpWhenHtmlOrBodyGainAnAttributeLate) {
  const struct {
    const char* name;
    const char* input;
    html::PageGivenUp givenUp;
  } rows[] = {
      {"body attribute after the first text", "a<body class=x>b", html::PageGivenUp::rootAttributes},
      {"html attribute deep in the page", "a<div><p>b<html lang=en>c</p></div>", html::PageGivenUp::rootAttributes},
      {"html attribute before anything is written", "<html><html lang=en><body class=x>a", html::PageGivenUp::no},
      {"a body start tag with an attribute the body has", "<body class=x>a<body class=y>b", html::PageGivenUp::no},
      {"a body start tag without attributes", "a<body>b<html>c", html::PageGivenUp::no},
      {"inside a template the start tags are ignored", "a<template><body class=x></template>b", html::PageGivenUp::no},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Streamed result = streamed(row.input, 5);
    EXPECT_EQ(result.result.givenUp, row.givenUp);
    if (row.givenUp == html::PageGivenUp::no) {
      EXPECT_EQ(result.text, wholeTree(row.input));
    }
  }
}

// A wall page: front matter, a heading, and the marker element with message lines as the engine
// writes them.
std::string wallPage(int lines) {
  std::string page = "---\nlayout: page\ntitle: Wall\n---\n<h1>Wall</h1>\n<div class=\"excerpt\">\n";
  for (int i = 0; i < lines; ++i) {
    page += "\t\t\t\t<a href=\"https://explorer.test/t/" + std::to_string(i) +
            "\"><span style=\"color:grey;\">2024-01-02 03:04:05 UTC:</span> line <b>" + std::to_string(i) +
            "</b> &amp; <i>more</i></a><br>\n";
  }
  return page + "</div>\n";
}

// Only the open part of the tree is held: a page of ten thousand lines needs no more nodes at
// once than a page of ten, and the brace guard covers the marker element's lines.
TEST(PageStream, holdsTheSameFewNodesForAnyNumberOfLines) {
  const Streamed small = streamed(wallPage(10), 4096, "<div class=\"excerpt\">");
  const Streamed large = streamed(wallPage(10000), 4096, "<div class=\"excerpt\">");
  EXPECT_EQ(small.result.givenUp, html::PageGivenUp::no);
  EXPECT_EQ(large.result.givenUp, html::PageGivenUp::no);
  EXPECT_EQ(small.text, wholeTree(wallPage(10), "<div class=\"excerpt\">"));
  EXPECT_EQ(large.text, wholeTree(wallPage(10000), "<div class=\"excerpt\">"));
  EXPECT_EQ(large.result.peakNodes, small.result.peakNodes);
  EXPECT_LE(large.result.peakNodes, 16u);
}

}  // namespace
