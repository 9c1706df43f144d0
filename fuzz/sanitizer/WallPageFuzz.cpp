// Feeds arbitrary text to HtmlSanitizer and follows its output over the wall page. It stops on a
// wall page that does not settle: the output is rendered as a message line and put on a page that
// holds an older line (P1), and the page is updated twice without lines (P2, P3). P2 is where the
// line has been through one update, so it is in the page's normal form: P3 must be P2 byte for
// byte, with the one line feed that every update puts behind the marker added there. The marker
// element of P2 must hold nothing that the policy refuses either (the line's own span style
// excepted). Each update is also made as the engine makes it, while the page is parsed from
// pieces of a few bytes: it must give the same page. The sanitiser's own checks are
// sanitizer-fuzz's.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "SanitizerAudit.hpp"
#include "wall_engine/Settings.hpp"
#include "wall_engine/messages/HtmlSanitizer.hpp"
#include "wall_engine/messages/MessageLine.hpp"
#include "wall_engine/site/detail/MessageLinks.hpp"
#include "wall_engine/site/detail/PageTextSource.hpp"
#include "wall_engine/site/detail/WallPageText.hpp"

namespace {

constexpr std::string_view marker = "<div class=\"excerpt\">";
// A wall page with front matter, one older message line and text after the marker element.
constexpr std::string_view wallPage =
    "---\nlayout: page\ntitle: Wall\n---\n<h1>Wall</h1>\n<div class=\"excerpt\">\n"
    "\t\t\t\t<a href=\"https://explorer.zenon.network/transaction/"
    "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100\"><span style=\"color:grey;\">"
    "2023-11-14 22:13:20 UTC:</span> older <b>message</b> <i>here</i></a><br>\n"
    "</div>\n<p>Older messages</p>\n";

class StringOutput final : public wall_engine::detail::UpdatedPageOutput {
public:
  void write(std::span<const std::string_view> pieces) override {
    for (const std::string_view piece : pieces) text.append(piece);
  }
  std::string text;
};

// The update made while the page is parsed, the page read in pieces of 7 bytes; empty when the
// parser gave the page up (the engine then updates it through the whole tree).
std::optional<std::string> streamed(const std::string& page, const std::vector<std::string>& lines) {
  std::size_t offset = 0;
  wall_engine::detail::PageTextSource source(
      page.size(),
      [&](char* buffer, std::size_t count) {
        const std::size_t taken = std::min(count, page.size() - offset);
        std::memcpy(buffer, page.data() + offset, taken);
        offset += taken;
        return taken;
      },
      7);
  StringOutput output;
  const auto result = wall_engine::detail::streamWallUpdate(source, lines, marker, output);
  if (result.outcome == wall_engine::detail::StreamedUpdate::needsWholeTree) return std::nullopt;
  if (result.outcome != wall_engine::detail::StreamedUpdate::written) {
    std::fprintf(stderr, "the streamed update finds no marker on the page:\n%s\n", page.c_str());
    std::abort();
  }
  return std::move(output.text);
}

std::string updated(std::string_view input, std::string_view once, const std::string& page,
                    const std::vector<std::string>& lines) {
  std::optional<std::string> text = wall_engine::detail::updatedWallText(page, lines, marker);
  if (!text) {
    std::fprintf(stderr, "the marker is gone from the page:\n%s\n", page.c_str());
    std::abort();
  }
  const std::optional<std::string> whileParsed = streamed(page, lines);
  if (whileParsed && *whileParsed != *text)
    fuzz_support::fail("the update made while the page is parsed differs\n--- page:\n" + page +
                           "\n--- through the whole tree:\n" + *text + "\n--- while parsed:\n" + *whileParsed,
                       input, once);
  return std::move(*text);
}

// The hashes of the message links in `text` (with `indentation` in front of each), in order, the
// text scanned in pieces of 5 bytes.
std::vector<std::string> messageLinks(const std::string& text, const std::string& indentation) {
  static const wall_engine::EngineSettings settings;
  std::vector<std::string> hashes;
  wall_engine::detail::MessageLinkScanner scanner(
      indentation + wall_engine::detail::messageLinkOpening(settings.explorerTransactionUrl),
      [&](std::size_t, std::string_view hash) { hashes.emplace_back(hash); });
  for (std::size_t at = 0; at < text.size(); at += 5) scanner.add(std::string_view(text).substr(at, 5));
  return hashes;
}

// Puts the sanitised text on the page as the message line of a block and updates the page twice.
void checkPageRoad(std::string_view input, const std::string& once) {
  static const wall_engine::EngineSettings settings;
  const boost::json::object record{
      {"hash", "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"},
      {"time", "1700000000"},
      {"data", once}};
  const std::string line = wall_engine::renderMessageLine(boost::json::serialize(record), settings);
  const std::string first = updated(input, once, std::string(wallPage), {line});
  const std::string second = updated(input, once, first, {});
  const std::string third = updated(input, once, second, {});
  const std::size_t at = second.find(marker) + marker.size();
  const std::string expected = second.substr(0, at) + "\n" + second.substr(at);
  if (third != expected)
    fuzz_support::fail(
        "the page changes again on its third update\n--- second page:\n" + second + "\n--- third page:\n" + third,
        input, once);
  fuzz_support::auditPage(input, once, second, marker);
  // The engine finds a block's line on the page by its link: the message may not add one, nor
  // hide its own, so the pages hold the two lines' links exactly, in order, and the line alone
  // holds its own at its head.
  const std::vector<std::string> links{"ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100",
                                       "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"};
  const std::vector<std::string> newestFirst{links[1], links[0]};
  if (messageLinks(line, "\t\t\t\t") != std::vector<std::string>{links[1]} || line.find("\t\t\t\t<a href=") != 0)
    fuzz_support::fail("the message line holds other message links than its own at its head:\n" + line, input, once);
  for (const std::string* page : {&first, &second, &third}) {
    if (messageLinks(*page, "") != newestFirst)
      fuzz_support::fail("the page holds other message links than its two lines':\n" + *page, input, once);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const wall_engine::HtmlSanitizer sanitizer;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  checkPageRoad(input, sanitizer.sanitize(input));
  return 0;
}
