// Follows hostile messages over wall pages of many shapes. The bytes choose a page: the marker
// element at a random depth inside random elements, left open or closed, with the marker's text (or
// an element with its start tag that is not the marker) in comments, scripts, styles, attribute
// values, titles, textareas and templates before and after it; and three batches of messages,
// each sanitised, rendered as message lines (every line with a link of its own) and put on the
// page by one update. A page whose marker stands inside an element that cannot keep the lines
// must be refused by both updates, and one without a marker element must hold none. Otherwise,
// after every update:
//  - the page parsed again holds the link of every line put on it so far inside its marker
//    element (the first div whose only attribute is class="excerpt", template contents aside). A
//    child of it, mostly; but a page whose tree no markup can express around the marker (a div
//    in a p, built by the adoption agency algorithm) is parsed with the p closed before the marker,
//    and a formatting element that the p held is then reopened inside the marker, around the lines;
//  - the page holds no template delimiter ("{{", "{%"): the page's own text has none;
//  - every line put on the page so far stands on it byte for byte as it was rendered: a line is
//    written in the form that the page's parse and serialisation give it, so no update changes
//    it; and on a page whose own markup is settled, an update grows the page by a line feed and
//    its lines' own bytes;
//  - the update made while the page is parsed from pieces of a few bytes gives the same page.
// The lines put on a page that holds nothing else must leave nothing there that the policy refuses
// (the line's own span style excepted). The sanitiser's own checks are sanitizer-fuzz's.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "SanitizerAudit.hpp"
#include "html/Node.hpp"
#include "wall_engine/Settings.hpp"
#include "wall_engine/messages/MessageLine.hpp"
#include "wall_engine/site/detail/MessageLinks.hpp"
#include "wall_engine/site/detail/PageTextSource.hpp"
#include "wall_engine/site/detail/WallPageText.hpp"

namespace {

namespace detail = wall_engine::detail;

constexpr std::string_view marker = "<div class=\"excerpt\">";
constexpr std::string_view explorer = "https://explorer.test/tx/";

// Elements to put around the marker: a start tag (or a few) and what closes them.
struct Wrapper {
  std::string_view open;
  std::string_view close;
};
constexpr Wrapper wrappers[] = {
    {"<ul><li>", "</li></ul>"},
    {"<ol><li class=\"x\">", "</li></ol>"},
    {"<li>", "</li>"},
    {"<dl><dd>", "</dd></dl>"},
    {"<dl><dt>", "</dt></dl>"},
    {"<dd>", "</dd>"},
    {"<dt>", "</dt>"},
    {"<div>", "</div>"},
    {"<p>", "</p>"},
    {"<h1>", "</h1>"},
    {"<h3 class=\"t\">", "</h3>"},
    {"<button>", "</button>"},
    {"<table><tr><td>", "</td></tr></table>"},
    {"<table><caption>", "</caption></table>"},
    {"<table>", "</table>"},
    {"<tr><th>", "</th></tr>"},
    {"<form>", "</form>"},
    {"<svg><foreignObject>", "</foreignObject></svg>"},
    {"<svg><g>", "</g></svg>"},
    {"<svg><desc>", "</desc></svg>"},
    {"<math><mi>", "</mi></math>"},
    {"<math><annotation-xml encoding=\"text/html\">", "</annotation-xml></math>"},
    {"<ruby>", "</ruby>"},
    {"<ruby><rt>", "</rt></ruby>"},
    {"<a href=\"/x\">", "</a>"},
    {"<b>", "</b>"},
    {"<i class=\"y\">", "</i>"},
    {"<nobr>", "</nobr>"},
    {"<font color=\"red\">", "</font>"},
    {"<select>", "</select>"},
    {"<option>", "</option>"},
    {"<optgroup>", "</optgroup>"},
    {"<noscript>", "</noscript>"},
    {"<details><summary>", "</summary></details>"},
    {"<blockquote>", "</blockquote>"},
    {"<span>", "</span>"},
    {"<section>", "</section>"},
    {"<object>", "</object>"},
    {"<marquee>", "</marquee>"},
    {"<applet>", "</applet>"},
    {"<pre>", "</pre>"},
    {"<label>", "</label>"},
    {"<address>", "</address>"},
    {"<center>", "</center>"},
    {"<dialog open>", "</dialog>"},
    {"<small>", "</small>"},
    {"<em>", "</em>"},
};

// Page text that holds the marker's text, or an element with its start tag, that is not the marker.
constexpr std::string_view decoys[] = {
    "<!--<div class=\"excerpt\">-->",
    "<!-- old: <div class=\"excerpt\"></div> -->",
    "<script>const t = `<div class=\"excerpt\">`;</script>",
    "<style>/* <div class=\"excerpt\"> */</style>",
    "<p title='<div class=\"excerpt\">'>t</p>",
    "<img alt='<div class=\"excerpt\">'>",
    "<title><div class=\"excerpt\"></title>",
    "<textarea><div class=\"excerpt\"></textarea>",
    "<template><div class=\"excerpt\">t</div></template>",
    "<template><ul><li><div class=\"excerpt\"></template>",
    "<xmp><div class=\"excerpt\"></xmp>",
    "<div class=\"excerpt\" id=\"n\">n</div>",
    "<div class=\"excerpt wide\">n</div>",
    "<span class=\"excerpt\">n</span>",
    "text &lt;div class=\"excerpt\"&gt;",
};

class StringOutput final : public detail::UpdatedPageOutput {
public:
  void write(std::span<const std::string_view> pieces) override {
    for (const std::string_view piece : pieces) text.append(piece);
  }
  std::string text;
};

// The update made while the page is parsed, the page read in pieces of 7 bytes.
std::pair<detail::StreamedUpdate, std::string> streamed(const std::string& page,
                                                        const std::vector<std::string>& lines) {
  std::size_t offset = 0;
  detail::PageTextSource source(
      page.size(),
      [&](char* buffer, std::size_t count) {
        const std::size_t taken = std::min(count, page.size() - offset);
        std::memcpy(buffer, page.data() + offset, taken);
        offset += taken;
        return taken;
      },
      7);
  StringOutput output;
  const detail::StreamedUpdateResult result = detail::streamWallUpdate(source, lines, marker, output);
  return {result.outcome, std::move(output.text)};
}

// The first div element in document order whose only attribute is class="excerpt", the contents
// of templates not looked at (they are no children of the template element).
const html::Node* findMarker(const html::Node& root) {
  std::vector<const html::Node*> pending{&root};
  while (!pending.empty()) {
    const html::Node* node = pending.back();
    pending.pop_back();
    if (node->is(html::Namespace::html, "div") && node->attributes.size() == 1 &&
        node->attributes[0].ns == html::Namespace::none && node->attributes[0].name == "class" &&
        node->attributes[0].value == "excerpt")
      return node;
    for (const html::Node* child = node->lastChild; child != nullptr; child = child->previousSibling)
      pending.push_back(child);
  }
  return nullptr;
}

// The first a element in document order whose href is `href`.
const html::Node* findLink(const html::Node& root, std::string_view href) {
  std::vector<const html::Node*> pending{&root};
  while (!pending.empty()) {
    const html::Node* node = pending.back();
    pending.pop_back();
    if (node->is(html::Namespace::html, "a"))
      for (const html::Attribute& attribute : node->attributes)
        if (attribute.name == "href" && attribute.value == href) return node;
    for (const html::Node* child = node->lastChild; child != nullptr; child = child->previousSibling)
      pending.push_back(child);
  }
  return nullptr;
}

// A line put on the page: its block, the update that put it there and its rendered text.
struct Line {
  std::string hash;
  std::size_t update;
  std::string text;
};

struct Road {
  std::string input;     // the bytes, for the report
  std::string messages;  // the messages, for the report

  [[noreturn]] void fail(const std::string& what) const { fuzz_support::fail(what, input, messages); }

  // The text of each line on `page` but the lowest, from its link's start tag to the next line's:
  // `lines` is in page order, newest on top.
  std::vector<std::string> segments(const std::string& page, const std::vector<Line>& lines) const {
    std::vector<std::size_t> starts;
    for (const Line& line : lines) {
      const std::size_t at = page.find("<a href=\"" + std::string(explorer) + line.hash + "\"");
      if (at == std::string::npos || (!starts.empty() && at <= starts.back()))
        fail("the line of " + line.hash + " is missing or out of order on the page:\n" + page);
      starts.push_back(at);
    }
    std::vector<std::string> texts;
    for (std::size_t i = 0; i + 1 < starts.size(); ++i)
      texts.push_back(page.substr(starts[i], starts[i + 1] - starts[i]));
    return texts;
  }

  // Checks the page after update `update`, `lines` being the lines on it (newest on top) and
  // `before` the segments of the page before. Returns the segments of this page.
  std::vector<std::string> check(const std::string& page, const std::vector<Line>& lines, std::size_t update,
                                 const std::vector<std::string>& before) const {
    if (page.find("{{") != std::string::npos || page.find("{%") != std::string::npos)
      fail("template delimiter on the page:\n" + page);
    // The engine finds a block's line on the page by its link head: a message may neither add one
    // nor hide its own, so the page holds the lines' heads exactly, newest on top.
    std::vector<std::string> heads;
    detail::MessageLinkScanner scanner(detail::messageLinkOpening(explorer),
                                       [&](std::size_t, std::string_view hash) { heads.emplace_back(hash); });
    for (std::size_t at = 0; at < page.size(); at += 5) scanner.add(std::string_view(page).substr(at, 5));
    std::vector<std::string> expectedHeads;
    for (const Line& line : lines) expectedHeads.push_back(line.hash);
    if (heads != expectedHeads) fail("the page holds other message link heads than its lines':\n" + page);
    const html::Document document = html::parseDocument(page);
    const html::Node* excerpt = findMarker(*document.root());
    if (excerpt == nullptr) fail("no marker element when the page is parsed again:\n" + page);
    for (const Line& line : lines) {
      const html::Node* link = findLink(*document.root(), std::string(explorer) + line.hash);
      const html::Node* inside = link;
      while (inside != nullptr && inside != excerpt) inside = inside->parent;
      if (inside == nullptr)
        fail("the line of " + line.hash + " is not in the marker element when the page is parsed again:\n" + page);
    }
    // Every line stands on the page as it was rendered, in order, newest on top; and the segments
    // of the page before are those of all its lines but the lowest, in the same order after the
    // new lines.
    for (const Line& line : lines)
      if (page.find(line.text) == std::string::npos)
        fail("the line of " + line.hash + " (put on the page by update " + std::to_string(line.update) +
             ") does not stand on the page as it was rendered\n--- line:\n" + line.text + "\n--- page:\n" + page);
    std::vector<std::string> texts = segments(page, lines);
    const std::size_t fresh = static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const Line& line) { return line.update == update; }));
    for (std::size_t i = 0; i < before.size(); ++i) {
      if (texts[fresh + i] != before[i])
        fail("the line of " + lines[fresh + i].hash + " changed on the page\n--- before:\n" + before[i] +
             "\n--- after:\n" + texts[fresh + i]);
    }
    return texts;
  }

  // One update, through the whole tree and while the page is parsed: the same page, or both
  // refuse it the same way. Empty when the page was refused.
  std::optional<std::string> update(const std::string& page, const std::vector<std::string>& lines) const {
    html::PageGuardPlace place;
    std::optional<std::string> text = detail::updatedWallText(page, lines, marker, &place);
    const auto [outcome, whileParsed] = streamed(page, lines);
    if (outcome == detail::StreamedUpdate::needsWholeTree) return text;
    const detail::StreamedUpdate expected = text                                ? detail::StreamedUpdate::written
                                            : place.unguardedAncestor.empty() ? detail::StreamedUpdate::noMarker
                                                                               : detail::StreamedUpdate::unguarded;
    if (outcome != expected)
      fail("the update made while the page is parsed goes another way\n--- page:\n" + page);
    if (text && whileParsed != *text)
      fail("the update made while the page is parsed differs\n--- page:\n" + page + "\n--- through the whole tree:\n" +
           *text + "\n--- while parsed:\n" + whileParsed);
    return text;
  }
};

std::string page(FuzzedDataProvider& data) {
  std::string text = "Wall\n";
  const auto decoy = [&] {
    if (data.ConsumeBool()) text += decoys[data.ConsumeIntegralInRange<std::size_t>(0, std::size(decoys) - 1)];
  };
  decoy();
  const std::size_t depth = data.ConsumeIntegralInRange<std::size_t>(0, 6);
  std::vector<const Wrapper*> around;
  for (std::size_t i = 0; i < depth; ++i) {
    around.push_back(&wrappers[data.ConsumeIntegralInRange<std::size_t>(0, std::size(wrappers) - 1)]);
    text += around.back()->open;
    decoy();
  }
  text += "\n<div class=\"excerpt\">\n</div>";
  for (auto it = around.rbegin(); it != around.rend(); ++it) {
    if (data.ConsumeBool()) text += (*it)->close;
    decoy();
  }
  return text + "\n<p>Older messages</p>\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  static const wall_engine::EngineSettings settings = [] {
    wall_engine::EngineSettings s;
    s.explorerTransactionUrl = std::string(explorer);
    return s;
  }();
  FuzzedDataProvider data(bytes, size);
  Road road;
  road.input.assign(reinterpret_cast<const char*>(bytes), size);
  std::string current = page(data);
  const std::string start = current;

  // Three batches of lines; the lowest line of the first is a plain one, so that every fuzzed
  // line has one below it that ends its text.
  std::vector<std::vector<std::string>> batches(3);
  std::vector<std::vector<Line>> batchLines(3);
  std::size_t made = 0;
  const auto addLine = [&](std::size_t update, const std::string& message) {
    char hash[65];
    std::snprintf(hash, sizeof hash, "%060x%04zx", 0xf, made++);
    const wall_engine::WallMessage wallMessage{hash, 1700000000, message};
    batches[update].push_back(wall_engine::renderMessageLine(wallMessage, settings));
    batchLines[update].push_back({hash, update + 1, batches[update].back()});
  };
  for (std::size_t update = 0; update < 3; ++update) {
    const std::size_t count = data.ConsumeIntegralInRange<std::size_t>(1, 2);
    for (std::size_t i = 0; i < count; ++i) {
      const std::string message = data.ConsumeRandomLengthString(4096);
      road.messages += message + "\n----\n";
      addLine(update, message);
    }
  }
  addLine(0, "the lowest line");

  std::vector<Line> lines;  // on the page, newest on top
  std::vector<std::string> segments;
  for (std::size_t update = 0; update < 3; ++update) {
    std::optional<std::string> next = road.update(current, batches[update]);
    if (!next) {
      if (update > 0) road.fail("a page taken once is refused later:\n" + current);
      // A page refused, or one without a marker element: then the parse finds none either.
      const html::Document document = html::parseDocument(start);
      html::PageGuardPlace place;
      detail::updatedWallText(start, {}, marker, &place);
      if (place.count == 0 && findMarker(*document.root()) != nullptr)
        road.fail("a marker element is not found:\n" + start);
      return 0;
    }
    lines.insert(lines.begin(), batchLines[update].begin(), batchLines[update].end());
    segments = road.check(*next, lines, update + 1, segments);
    // On a page whose own markup is settled (an update without lines only adds its line feed:
    // not so where the page holds markup that its normal form does not keep, such as a list in a
    // paragraph built by foster parenting), an update adds a line feed and its lines' own bytes,
    // nothing more.
    const std::optional<std::string> idle = detail::updatedWallText(current, {}, marker);
    if (update > 0 && idle && idle->size() == current.size() + 1) {
      std::size_t added = 1;
      for (const std::string& line : batches[update]) added += line.size();
      if (next->size() != current.size() + added)
        road.fail("update " + std::to_string(update + 1) + " grew the page by " +
                  std::to_string(next->size() - current.size()) + " bytes for " + std::to_string(added) +
                  " bytes of lines:\n" + *next + "\n--- the page before:\n" + current + "\n--- the page at first:\n" +
                  start);
    }
    current = std::move(*next);
  }
  // All the lines on a page that holds nothing else, for the policy's check of the marker element.
  std::string plain = "<div class=\"excerpt\">\n</div>\n";
  for (const std::vector<std::string>& batch : batches) plain = *road.update(plain, batch);
  fuzz_support::auditPage(road.input, road.messages, plain, marker);
  return 0;
}
