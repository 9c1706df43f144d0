// Measures updateWallPage on a wall-like page (about 10 MB, or the file given) against a bare
// document parse + page serialise of the same text, and prints both and their ratio.
// updateWallPage also reads the file, checks UTF-8, finds the marker element, splits the text,
// writes a temporary file, flushes it to disk and renames it; the bare figure does none of that.
// It also times addMessageLines, the engine's update, which reads the page once more before (to
// find the batch's lines already on it) and then updates it as updateWallPage does.
// It also prints the peak resident set size of a fresh process that makes one update of the page
// (and of a small page, for the process's own share), with updateWallPage and with the update
// through the whole tree (parse, serialise, write) that is its fallback.
// Usage: wallPageBench [page.html] [rounds]
// The machine may be shared: each figure is the best of several rounds, in wall-clock and in
// process CPU time (flushing to disk shows in the wall-clock time only).
#include "wall_engine/site/WallPage.hpp"

#include <algorithm>
#include <exception>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "html/Node.hpp"
#include "support/BenchTiming.hpp"
#include "wall_engine/AtomicFile.hpp"
#include "wall_engine/site/detail/WallPageText.hpp"

namespace {

namespace fs = std::filesystem;
using bench_support::Timing;
using bench_support::timed;

// A page as the engine keeps it: front matter, a heading, the marker element holding many
// message lines with a time, an explorer link and some sanitised markup.
std::string wallLikePage(std::size_t targetBytes) {
  std::mt19937_64 random(42);
  static constexpr char digits[] = "0123456789abcdef";
  std::string page = "---\nlayout: default\ntitle: The Wall\n---\n<h1>{{ page.title }}</h1>\n<div class=\"excerpt\">\n";
  while (page.size() < targetBytes) {
    std::string hash;
    for (int i = 0; i < 64; ++i) hash += digits[random() % 16];
    page += "<p>2024-03-0" + std::to_string(random() % 9 + 1) +
            " 12:34:56 UTC <a href=\"https://explorer.zenon.network/transaction/" + hash + "\">" + hash.substr(0, 8) +
            "</a> hello &amp; welcome to the <b>wall</b>, caf\xC3\xA9 &#123;{ x }} <i>number " +
            std::to_string(random() % 100000) + "</i> <a href=\"https://example.org/?q=1&amp;r=2\">link</a></p>\n";
  }
  return page + "</div>\n";
}

void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

constexpr std::string_view marker = "<div class=\"excerpt\">";

const std::vector<std::string>& newLines() {
  static const std::vector<std::string> lines{"<p>2024-03-09 12:34:56 UTC <a href=\"https://explorer.zenon.network/"
                                              "transaction/00\">00</a> newest</p>\n"};
  return lines;
}

constexpr std::string_view explorerTransactionUrl = "https://explorer.zenon.network/transaction/";

// A line as the engine makes it, with its block's link, which addMessageLines looks for on the page.
const std::vector<std::string>& newEngineLines() {
  static const std::vector<std::string> lines{
      "\t\t\t\t<a href=\"" + std::string(explorerTransactionUrl) + std::string(64, 'e') +
      "\"><span class=\"t\">2024-03-09 12:34:56</span></a> newest<br>\n"};
  return lines;
}

// The update through the whole tree, as updateWallPage makes it for a page it cannot stream.
void updateThroughWholeTree(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto serialized = wall_engine::detail::serializedWallPage(std::move(page), marker);
  if (serialized.marker.count == 0) throw std::runtime_error("no marker");
  const auto pieces =
      wall_engine::detail::updatedWallPieces(serialized.text, newLines(), serialized.marker.afterStartTag);
  wall_engine::writeFileAtomically(file, pieces);
}

// Runs this program again as `mode` on `file` and returns the peak resident set size of that
// process in KiB, or -1 when it failed.
long peakOfUpdate(const char* mode, const fs::path& file) {
  const std::string command = fs::read_symlink("/proc/self/exe").string() + " " + mode + " " + file.string();
  FILE* child = ::popen(command.c_str(), "r");
  if (child == nullptr) return -1;
  long peak = -1;
  if (std::fscanf(child, "%ld", &peak) != 1) peak = -1;
  return ::pclose(child) == 0 ? peak : -1;
}

}  // namespace

int main(int argc, char** argv) {
  // The child processes of the peak figures: one update, nothing else.
  if (argc == 3 && (std::string_view(argv[1]) == "--update" || std::string_view(argv[1]) == "--update-whole-tree")) {
    try {
      if (std::string_view(argv[1]) == "--update")
        wall_engine::updateWallPage(argv[2], newLines(), marker);
      else
        updateThroughWholeTree(argv[2]);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "wallPageBench: %s\n", error.what());
      return 1;
    }
    std::printf("%ld\n", bench_support::ownPeakKibibytes());
    return 0;
  }
  std::string page;
  if (argc > 1) {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "wallPageBench: cannot read %s\n", argv[1]);
      return 1;
    }
    page.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } else {
    page = wallLikePage(10'000'000);
  }
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

  std::string folder = (fs::temp_directory_path() / "wallPageBench-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) {
    std::fprintf(stderr, "wallPageBench: cannot create a temporary folder\n");
    return 1;
  }
  const fs::path file = fs::path(folder) / "wall.html";
  const std::vector<std::string>& lines = newLines();

  Timing bare;
  Timing update;
  Timing engineUpdate;
  std::size_t outputBytes = 0;
  for (int round = 0; round < rounds; ++round) {
    bare.keepBest(timed([&] {
      const html::Document document = html::parseDocument(page);
      outputBytes = html::serializePage(*document.root()).size();
    }));
    writeFile(file, page);
    ::sync();
    try {
      update.keepBest(timed([&] { wall_engine::updateWallPage(file, lines, marker); }));
      writeFile(file, page);
      ::sync();
      engineUpdate.keepBest(timed([&] {
        if (!wall_engine::addMessageLines(file, newEngineLines(), marker, explorerTransactionUrl).written)
          throw std::runtime_error("addMessageLines left the page as it was");
      }));
    } catch (const std::exception& error) {
      std::fprintf(stderr, "wallPageBench: %s\n", error.what());
      fs::remove_all(folder);
      return 1;
    }
  }
  // Peak resident set sizes of fresh processes that make one update each.
  const fs::path small = fs::path(folder) / "small.html";
  long peaks[2][2] = {};
  for (int path = 0; path < 2; ++path) {
    const char* mode = path == 0 ? "--update" : "--update-whole-tree";
    writeFile(file, page);
    writeFile(small, "---\ntitle: Wall\n---\n<div class=\"excerpt\">\n</div>\n");
    peaks[path][0] = peakOfUpdate(mode, file);
    peaks[path][1] = peakOfUpdate(mode, small);
  }
  fs::remove_all(folder);

  const double mb = static_cast<double>(page.size()) / 1e6;
  std::printf("page: %.2f MB, serialised %.2f MB, best of %d rounds\n", mb, static_cast<double>(outputBytes) / 1e6,
              rounds);
  std::printf("parse + serialise:  %.3f s wall (%.1f MB/s), %.3f s CPU\n", bare.wall, mb / bare.wall, bare.cpu);
  std::printf("updateWallPage:     %.3f s wall (%.1f MB/s), %.3f s CPU\n", update.wall, mb / update.wall, update.cpu);
  std::printf("ratio update / bare: %.2f wall, %.2f CPU\n", update.wall / bare.wall, update.cpu / bare.cpu);
  std::printf("addMessageLines:    %.3f s wall (%.1f MB/s), %.3f s CPU; ratio to bare: %.2f wall, %.2f CPU\n",
              engineUpdate.wall, mb / engineUpdate.wall, engineUpdate.cpu, engineUpdate.wall / bare.wall,
              engineUpdate.cpu / bare.cpu);
  std::printf("peak RSS of one update in a fresh process (this page / a page of 60 bytes):\n");
  std::printf("  updateWallPage:             %8.1f MiB / %6.1f MiB\n", static_cast<double>(peaks[0][0]) / 1024,
              static_cast<double>(peaks[0][1]) / 1024);
  std::printf("  through the whole tree:     %8.1f MiB / %6.1f MiB\n", static_cast<double>(peaks[1][0]) / 1024,
              static_cast<double>(peaks[1][1]) / 1024);
  return 0;
}
