// The wall page's three-way merge on any three texts. The input is the base, our page and their
// page, separated by bytes 0xFF (which UTF-8 text never holds); pages that hold the marker are
// first brought into the normal form of a wall update, as the merge itself does, so that the
// checks below see the lines the merge sees. The merged page must hold each block's line at most
// once, hold exactly the blocks that the rules keep (a line added on either side, a line of the
// base kept on both sides; found by a scanner of this target's own), and be no longer than the
// three pages and its conflict markers together.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "wall_engine/detail/Utf8.hpp"
#include "wall_engine/site/WallPageMerge.hpp"
#include "wall_engine/site/detail/WallPageText.hpp"

namespace {

constexpr std::string_view marker = "<div class=\"excerpt\">";

// The block hashes of the message lines in `page`, with how often each stands there: a link head
// at the start of a line of text (spaces and tabs aside).
std::map<std::string, int> lineHashes(const std::string& page) {
  static const std::regex head("(^|\\n)[ \\t]*<a href=\"[^\"<> \\t\\n\\r]*([0-9a-f]{64})\"><span style=\"color:grey;\">");
  std::map<std::string, int> hashes;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), head); it != std::sregex_iterator(); ++it)
    ++hashes[(*it)[2].str()];
  return hashes;
}

bool isUtf8(std::string_view text) {
  wall_engine::detail::Utf8Check check;
  return check.add(text) && check.finish();
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "wall-merge-fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> pages;
  for (std::size_t from = 0;;) {
    const std::size_t end = input.find('\xFF', from);
    pages.emplace_back(input.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from));
    if (end == std::string_view::npos || pages.size() == 3) break;
    from = end + 1;
  }
  if (pages.size() != 3) return 0;
  // The normal form of all three, or none, as the merge chooses.
  std::vector<std::optional<std::string>> forms;
  for (const std::string& page : pages)
    forms.push_back(isUtf8(page) ? wall_engine::detail::wallPageForm(page, marker) : std::nullopt);
  if (forms[0] && forms[1] && forms[2])
    for (std::size_t i = 0; i < 3; ++i) pages[i] = *forms[i];

  wall_engine::WallMergeOptions options;
  options.marker = std::string(marker);
  const wall_engine::WallMerge merged = wall_engine::mergeWallPages(pages[0], pages[1], pages[2], options);

  const auto base = lineHashes(pages[0]);
  const auto ours = lineHashes(pages[1]);
  const auto theirs = lineHashes(pages[2]);
  const auto out = lineHashes(merged.text);
  std::set<std::string> kept;
  for (const auto* side : {&ours, &theirs})
    for (const auto& [hash, count] : *side) {
      const bool both = ours.contains(hash) && theirs.contains(hash);
      if (both || !base.contains(hash)) kept.insert(hash);
    }
  for (const auto& [hash, count] : out) {
    if (count != 1) fail("a block's line stands more than once");
    if (!kept.contains(hash)) fail("the merged page holds a line that the rules drop");
  }
  if (out.size() != kept.size()) fail("the merged page lacks a line that the rules keep");
  // Each piece of the pages is written once at most; a conflict adds its three marker lines, and a
  // line feed may be added where a page's last piece lacks one.
  const std::size_t bound = pages[0].size() + pages[1].size() + pages[2].size() +
                            merged.conflicts * 3 * (options.markerSize + 32) + 4 * (merged.conflicts + 1) + out.size();
  if (merged.text.size() > bound) fail("the merged page is longer than its pages together");
  return 0;
}
