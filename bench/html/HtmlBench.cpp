// Measures the HTML platform on generated inputs and prints the figures:
//   (a) document parse + page serialise of a wall-like page (about 10 MB, or the file given),
//       and the tokenizer alone on the same page;
//   (b) fragment parsing of short messages with a div context (messages/s and MB/s);
//   (c) one parse of each hostile 1 MB input (deep nesting of several kinds, random bytes, select
//       options with a selectedcontent element).
// Usage: htmlBench [page.html]
// The machine may be shared: each figure is given for wall-clock time and for the process's CPU
// time; rates are the best of several rounds where there are rounds.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "html/Node.hpp"
#include "html/Tokenizer.hpp"
#include "support/BenchTiming.hpp"

namespace {

using bench_support::Timing;
using bench_support::timed;

// Decimal megabytes (1e6 bytes, not MiB), so a rate is megabytes per second of that kind; for
// example, 10,000,000 bytes prints as 10.0.
double megabytes(std::size_t bytes) { return static_cast<double>(bytes) / 1e6; }

// Each of the 64 characters is one draw reduced modulo 16 to a hex digit, so the text depends only
// on the generator's state; the caller's fixed seed makes it the same on every run.
std::string hex64(std::mt19937_64& random) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 64; ++i)
    out.push_back(digits[random() % 16]);
  return out;
}

// Builds the same page on every run (seed 42): front matter, an opening excerpt div, then
// identical anchor lines that differ only in their 64-digit hash, then the closing div.
std::string wallPage(std::size_t targetBytes) {
  std::mt19937_64 random(42);
  std::string page = "---\nlayout: page\ntitle: Wall\npermalink: /wall/\n---\n<div class=\"excerpt\">\n";
  // The size is checked only before a line is added, so the page passes targetBytes by up to one
  // line plus the closing "</div>\n".
  while (page.size() < targetBytes) {
    page += "\t\t\t\t<a href=\"https://explorer.zenon.network/transaction/" + hex64(random) +
            "\"><span style=\"color:grey;\">2024-01-02 03:04:05 UTC:</span> some <b>bold</b> text "
            "&amp; entities &lt;3 <i>x</i></a><br>\n";
  }
  page += "</div>\n";
  return page;
}

// Each message draws parts at random (seed 7) until it reaches at least 200 bytes, so it ends
// between 200 bytes and 199 bytes plus its longest part.
std::vector<std::string> messages(std::size_t count) {
  static const char* const parts[] = {
      "Hello <b>wall</b> &amp; friends! ",
      "<a href=\"https://example.com/?a=1&b=2\" onclick=\"x()\">a link</a> ",
      "<img src=x onerror=alert(1)> ",
      "<script>alert('x')</script>",
      "<table><tr><td>cell</td></tr></table> ",
      "&lt;3 &#x1F600; &notin; &copy ",
      "<i>nested <b>misnested</i> text</b> ",
      "<svg><circle r=1></svg> plain text to fill the line ",
  };
  std::vector<std::string> out;
  std::mt19937_64 random(7);
  for (std::size_t i = 0; i < count; ++i) {
    std::string text;
    while (text.size() < 200)
      text += parts[random() % std::size(parts)];
    out.push_back(std::move(text));
  }
  return out;
}

// Appends whole units until the size reaches `bytes`; the reserve covers the last unit's
// overshoot, so no reallocation happens. For example, "<div>" to 1,000,000 makes exactly 200,000
// copies, while "<b>" makes 333,334 copies, 1,000,002 bytes.
std::string repeated(std::string_view unit, std::size_t bytes) {
  std::string out;
  out.reserve(bytes + unit.size());
  while (out.size() < bytes)
    out += unit;
  return out;
}

// Keeps the low 8 bits of each draw (seed 1234), so every byte value, NUL included, can occur.
std::string randomBytes(std::size_t bytes) {
  std::mt19937_64 random(1234);
  std::string out(bytes, '\0');
  for (auto& b : out)
    b = static_cast<char>(random() & 0xFF);
  return out;
}

// Counts every token the tokenizer returns, the end-of-file token included; the do-while makes an
// empty text count 1.
std::size_t tokenizeAll(std::string_view text) {
  html::Tokenizer tokenizer(text);
  html::Token token;
  std::size_t tokens = 0;
  do {
    tokenizer.next(token);
    ++tokens;
  } while (token.kind != html::TokenKind::endOfFile);
  return tokens;
}

void benchPage(const std::string& page) {
  constexpr int rounds = 5;
  const double mb = megabytes(page.size());
  std::printf("page: %.1f MB (rates: wall-clock / CPU time, best of %d)\n", mb, rounds);

  Timing tokenizer;
  std::size_t tokens = 0;
  // Each round tokenizes the whole page again, and keepBest keeps the best of the rounds; the
  // token count is the same every round.
  for (int i = 0; i < rounds; ++i)
    tokenizer.keepBest(timed([&] { tokens = tokenizeAll(page); }));
  std::printf("  tokenizer only:          %8.1f / %8.1f MB/s  (%zu tokens)\n", mb / tokenizer.wall,
              mb / tokenizer.cpu, tokens);

  Timing parse;
  Timing both;
  std::size_t outputBytes = 0;
  for (int i = 0; i < rounds; ++i) {
    // The document lives outside the timed lambdas, so serializePage times only serialisation, and
    // the parsed tree is destroyed at the end of the iteration, outside both timings.
    html::Document document;
    const Timing parsed = timed([&] { document = html::parseDocument(page); });
    const Timing serialized = timed([&] { outputBytes = html::serializePage(*document.root()).size(); });
    parse.keepBest(parsed);
    // The best of the per-round sums, so the combined figure comes from one round, not from the
    // best parse and best serialisation of different rounds.
    both.keepBest({parsed.wall + serialized.wall, parsed.cpu + serialized.cpu});
  }
  std::printf("  parseDocument:           %8.1f / %8.1f MB/s\n", mb / parse.wall, mb / parse.cpu);
  std::printf("  parse + serializePage:   %8.1f / %8.1f MB/s  (%.3f s / %.3f s, output %.1f MB)\n",
              mb / both.wall, mb / both.cpu, both.wall, both.cpu, megabytes(outputBytes));
}

// The 20,000 messages are timed once as a whole, with no rounds.
void benchFragments() {
  const std::vector<std::string> texts = messages(20000);
  std::size_t bytes = 0;
  for (const auto& text : texts)
    bytes += text.size();
  std::size_t withChildren = 0;
  const Timing timing = timed([&] {
    for (const auto& text : texts) {
      const html::Document fragment = html::parseFragment(text, "div");
      // Counting fragments whose root got a child keeps the parse result in use, so the loop does
      // its full work.
      withChildren += fragment.root()->firstChild != nullptr ? 1 : 0;
    }
  });
  const double count = static_cast<double>(texts.size());
  std::printf("fragments: %zu messages of %.0f bytes on average (%zu with content)\n", texts.size(),
              static_cast<double>(bytes) / count, withChildren);
  std::printf("  parseFragment(div):      %8.0f / %8.0f messages/s, %.1f / %.1f MB/s\n", count / timing.wall,
              count / timing.cpu, megabytes(bytes) / timing.wall, megabytes(bytes) / timing.cpu);
}

void benchHostile() {
  constexpr std::size_t size = 1'000'000;
  // Opens a select, a button and a selectedcontent before the repeated part, so the options that
  // follow are parsed with a selectedcontent already open.
  const std::string selectedContentFirst = "<select><button><selectedcontent></button>";
  struct Input {
    const char* name;
    std::string text;
  };
  // Each input is about 1,000,000 bytes; the two select inputs that repeat two units use size / 2
  // for each, and any prefix adds to the total.
  const Input inputs[] = {
      {"nested <div>", repeated("<div>", size)},
      {"nested <b>", repeated("<b>", size)},
      {"nested <a>", repeated("<a>", size)},
      {"nested <table><tr><td>", repeated("<table><tr><td>", size)},
      {"nested <svg>", repeated("<svg>", size)},
      {"misnested <b><i></b></i>", repeated("<b><i></b></i>x", size)},
      {"<p><b> then </p>", repeated("<p><b>x</p>", size)},
      {"random bytes", randomBytes(size)},
      // Selectedness and selectedcontent copies: many selected options, options under deep
      // markup, options parsed inside the selectedcontent they fill.
      {"select, <option selected>", "<select>" + repeated("<option selected>x", size)},
      {"selectedcontent, options", selectedContentFirst + repeated("<option selected><b>x</b>", size)},
      {"selectedcontent, deep",
       selectedContentFirst + repeated("<div>", size / 2) + repeated("<option>x</option>", size / 2)},
      {"options in selectedcontent",
       "<select>" + repeated("<i></i>", size / 2) + "<selectedcontent>" +
           repeated("<option>x</option>", size / 2)},
  };
  std::printf("hostile inputs, 1 MB each (document parse; fragment parse with a div context):\n");
  std::printf("  (seconds, wall-clock / CPU time)\n");
  for (const auto& input : inputs) {
    html::Document document;
    const Timing parsed = timed([&] { document = html::parseDocument(input.text); });
    // Serialises the tree just parsed from the same input; the text is discarded, so only its cost
    // shows.
    const Timing serialized = timed([&] { html::serializePage(*document.root()); });
    // The fragment parse runs on the raw input on its own, not on the document above.
    const Timing fragment = timed([&] { html::parseFragment(input.text, "div"); });
    std::printf("  %-26s document %.3f / %.3f, serialise %.3f / %.3f, fragment %.3f / %.3f\n", input.name,
                parsed.wall, parsed.cpu, serialized.wall, serialized.cpu, fragment.wall, fragment.cpu);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string page;
  if (argc > 1) {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot open file %s\n", argv[1]);
      return 1;
    }
    // Reads the whole file byte for byte, because the stream is binary and istreambuf_iterator
    // skips no whitespace.
    page.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } else {
    // Without an argument the page is generated, so each run without a file measures the same 10
    // MB page.
    page = wallPage(10'000'000);
  }
  benchPage(page);
  benchFragments();
  benchHostile();
  return 0;
}
