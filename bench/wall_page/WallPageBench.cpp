// Measures updateWallPage on a wall-like page (about 10 MB, or the file given) against a bare
// document parse + page serialise of the same text, and prints both and their ratio.
// updateWallPage also reads the file, checks UTF-8, finds the marker element, splits the text,
// writes a temporary file, flushes it to disk and renames it; the bare figure does none of that.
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
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "html/Node.hpp"
#include "support/BenchTiming.hpp"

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

}  // namespace

int main(int argc, char** argv) {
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
  const std::vector<std::string> lines{"<p>2024-03-09 12:34:56 UTC <a href=\"https://explorer.zenon.network/"
                                       "transaction/00\">00</a> newest</p>\n"};

  Timing bare;
  Timing update;
  std::size_t outputBytes = 0;
  for (int round = 0; round < rounds; ++round) {
    bare.keepBest(timed([&] {
      const html::Document document = html::parseDocument(page);
      outputBytes = html::serializePage(*document.root()).size();
    }));
    writeFile(file, page);
    ::sync();
    try {
      update.keepBest(timed([&] { wall_engine::updateWallPage(file, lines, "<div class=\"excerpt\">"); }));
    } catch (const std::exception& error) {
      std::fprintf(stderr, "wallPageBench: %s\n", error.what());
      fs::remove_all(folder);
      return 1;
    }
  }
  fs::remove_all(folder);

  const double mb = static_cast<double>(page.size()) / 1e6;
  std::printf("page: %.2f MB, serialised %.2f MB, best of %d rounds\n", mb, static_cast<double>(outputBytes) / 1e6,
              rounds);
  std::printf("parse + serialise:  %.3f s wall (%.1f MB/s), %.3f s CPU\n", bare.wall, mb / bare.wall, bare.cpu);
  std::printf("updateWallPage:     %.3f s wall (%.1f MB/s), %.3f s CPU\n", update.wall, mb / update.wall, update.cpu);
  std::printf("ratio update / bare: %.2f wall, %.2f CPU\n", update.wall / bare.wall, update.cpu / bare.cpu);
  return 0;
}
