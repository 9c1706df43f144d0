// Throughput of HtmlSanitizer on wall-sized messages (~200 bytes of mixed markup) and on 16 KiB
// messages, in the message form (sanitize) and in the line form that message lines carry
// (sanitizeForLine). Usage: sanitizer-bench [benchmark flags] [FILE]; FILE adds a run over its
// messages, one JSON string per line.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json.hpp>

#include "wall_engine/messages/HtmlSanitizer.hpp"

namespace {

// Messages of about 200 bytes: plain text, allowed markup, links, references, text outside
// ASCII, and markup that the policy removes.
const std::vector<std::string> shortMessages = {
    "Hello wall! Just bought my first node and it's been running for three days straight. "
    "Momentum after momentum, block after block. Thanks to everyone in the community for the help "
    "getting set up <3",
    "<b>GM</b> everyone! <i>Today</i> is a <strong>great</strong> day to build. Check the docs at "
    "<a href=\"https://example.org/docs\" title=\"docs\">example.org/docs</a> and say hi in the chat "
    "if you get stuck.",
    "<p>Line one of a longer note</p><p>Line two with a <code>snippet()</code> and a "
    "<kbd>Ctrl</kbd>+<kbd>C</kbd></p><ul><li>first point</li><li>second point</li></ul><hr>"
    "<small>sent from my node</small>",
    "<img src=x onerror=alert(1)><script>alert(document.cookie)</script><a href=\"javascript:alert(1)\""
    " onclick=\"steal()\">click me</a> <svg onload=alert(1)><circle r=10></circle></svg> nice try",
    "Caf\xc3\xa9 \xe2\x98\x95 na\xc3\xafve r\xc3\xa9sum\xc3\xa9 \xe2\x80\x94 \xe6\x97\xa5\xe6\x9c\xac"
    "\xe8\xaa\x9e\xe3\x81\xae\xe3\x83\x86\xe3\x82\xad\xe3\x82\xb9\xe3\x83\x88 \xf0\x9f\x9a\x80\xf0\x9f"
    "\x8c\x95 &copy; 2026 &mdash; fish &amp; chips &lt;3 &#x1F600; &quot;quoted&quot; and "
    "'apostrophes' in plain text",
    "<table><tr><th>height</th><th>time</th></tr><tr><td>1234567</td><td>2026-12-16</td></tr>"
    "<tr><td nowrap>1234568</td><td align=\"right\">2026-12-17</td></tr></table> stats",
    "<div class=\"excerpt\" id=\"x\" style=\"color:red\"><font color=red>gone</font><span "
    "title=\"a 'quoted' &amp; <tagged> title\">kept</span><u>under</u><blockquote "
    "cite=\"/src\">quote</blockquote></div>",
    "{{ site.title }} {% include secret %} <b>{</b>{ text with braces {a} and a mailto link: <a "
    "href=\"mailto:me@example.org\">write</a> <!-- a comment --> <?pi?> and the end of it.",
    "<b>bold <i>both</b> italic</i> <p>unclosed paragraph <p>another <li>stray item <td>stray "
    "cell</td> <h7>seven</h7> <details open><summary>more</summary>hidden text</details>",
    "<math><mi xlink:href=\"javascript:x\">x</mi></math><noscript><p title=\"</noscript><img "
    "src=x onerror=alert(1)>\"></noscript><form><input value=x><button>go</button></form><iframe "
    "src=//x></iframe>",
};

// Makes one message per short message, each starting at a different one and cycling through the
// list until it reaches at least 16 KiB, so the long messages are rotations of the same text.
std::vector<std::string> longMessages() {
  std::vector<std::string> messages;
  for (std::size_t first = 0; first < shortMessages.size(); ++first) {
    std::string message;
    // i runs past the list's end, and the modulo wraps it back to the first message.
    for (std::size_t i = first; message.size() < 16 * 1024; ++i) message += shortMessages[i % shortMessages.size()];
    messages.push_back(std::move(message));
  }
  return messages;
}

// A line that fails to parse, or parses to anything but a JSON string, is skipped without notice,
// so an empty result can mean a missing file or one with no usable lines.
std::vector<std::string> readMessages(const char* path) {
  std::vector<std::string> messages;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    boost::system::error_code error;
    const boost::json::value value = boost::json::parse(line, error);
    if (!error && value.is_string()) messages.emplace_back(value.get_string());
  }
  return messages;
}

// Takes one message per iteration, round robin, so the messages must be non-empty. For example,
// with 10 messages iteration 11 sanitises the first one again.
void sanitizeMessages(benchmark::State& state, const std::vector<std::string>& messages, bool lineForm) {
  // Built once, before the loop, so its construction is not in the timing.
  const wall_engine::HtmlSanitizer sanitizer;
  std::size_t next = 0;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    const std::string& message = messages[next];
    next = next + 1 == messages.size() ? 0 : next + 1;
    std::string sanitized = lineForm ? sanitizer.sanitizeForLine(message) : sanitizer.sanitize(message);
    benchmark::DoNotOptimize(sanitized);
    // The sizes are summed as the messages are used, so the byte rate is right for lists of mixed
    // lengths.
    bytes += static_cast<std::int64_t>(message.size());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(bytes);
  // Clamping the iterations to at least 1 keeps the average defined when no iteration ran.
  state.counters["avgMessageBytes"] =
      static_cast<double>(bytes) / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Static storage lets the captureless lambdas below use these lists; fromFile is filled after
  // the lambdas are registered but before any benchmark runs.
  static const std::vector<std::string> longOnes = longMessages();
  static std::vector<std::string> fromFile;
  benchmark::RegisterBenchmark("sanitize/short", [](benchmark::State& state) {
    sanitizeMessages(state, shortMessages, false);
  });
  benchmark::RegisterBenchmark("sanitize/16KiB", [](benchmark::State& state) {
    sanitizeMessages(state, longOnes, false);
  });
  benchmark::RegisterBenchmark("sanitizeForLine/short", [](benchmark::State& state) {
    sanitizeMessages(state, shortMessages, true);
  });
  benchmark::RegisterBenchmark("sanitizeForLine/16KiB", [](benchmark::State& state) {
    sanitizeMessages(state, longOnes, true);
  });
  // benchmark::Initialize has already removed its flags from argv, so argv[1] is the FILE
  // argument.
  if (argc > 1) {
    fromFile = readMessages(argv[1]);
    if (fromFile.empty()) {
      std::fprintf(stderr, "sanitizer-bench: no messages in %s\n", argv[1]);
      // Exits before any benchmark runs, so an empty file never reaches sanitizeMessages.
      return 2;
    }
    benchmark::RegisterBenchmark("sanitize/file", [](benchmark::State& state) {
      sanitizeMessages(state, fromFile, false);
    });
    benchmark::RegisterBenchmark("sanitizeForLine/file", [](benchmark::State& state) {
      sanitizeMessages(state, fromFile, true);
    });
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
