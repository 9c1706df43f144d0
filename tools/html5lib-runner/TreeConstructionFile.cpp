// The html5lib tree-construction tests (tree-construction/*.dat): each test's input is parsed as
// a document or, with "#document-fragment", as a fragment in the given context element, and the
// tree is compared with the expected dump. Parse errors are not compared: the parser reports
// none, and a test may leave its "#errors" section out. Tests marked "#script-on" are skipped:
// the parser runs with scripting disabled.
#include "Suites.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "TreeDump.hpp"

namespace html5lib {
namespace {

std::string readWholeFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open file " + file.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct TreeTest {
  std::string data;
  bool fragment = false;
  std::string context;
  bool scriptOn = false;
  std::string expected;
  int line = 0;  // line of "#data" in the file
};

// Where a test's data ends: at the line "#errors", or, in files that leave that section out, at
// the first line that opens another section. Returns the offset of that line (0 for empty data),
// or npos when there is none.
std::size_t dataEnd(std::string_view chunk) {
  static constexpr std::string_view otherSections[] = {"#new-errors", "#document-fragment", "#script-off",
                                                       "#script-on", "#document"};
  std::size_t firstOther = std::string_view::npos;
  for (std::size_t start = 0; start < chunk.size();) {
    std::size_t lineEnd = chunk.find('\n', start);
    if (lineEnd == std::string_view::npos) lineEnd = chunk.size();
    const std::string_view current = chunk.substr(start, lineEnd - start);
    if (current == "#errors") return start;
    if (firstOther == std::string_view::npos &&
        std::find(std::begin(otherSections), std::end(otherSections), current) != std::end(otherSections))
      firstOther = start;
    start = lineEnd + 1;
  }
  return firstOther;
}

// Splits a .dat file into its tests; throws std::runtime_error naming the file and line when a
// test lacks one of its required sections.
std::vector<TreeTest> parseTests(const std::string& text, const std::filesystem::path& file) {
  std::vector<TreeTest> tests;
  const std::string_view all = text;
  std::size_t position = 0;
  int line = 1;
  auto fail = [&](int at, const std::string& what) {
    throw std::runtime_error(file.string() + ":" + std::to_string(at) + ": " + what);
  };
  while (position < all.size()) {
    if (all.substr(position, 6) != "#data\n") fail(line, "expected #data");
    TreeTest test;
    test.line = line;
    const std::size_t dataStart = position + 6;
    // The next test starts at "\n\n#data\n"; the expected tree may itself hold blank lines.
    std::size_t next = all.find("\n\n#data\n", dataStart);
    const std::size_t end = next == std::string_view::npos ? all.size() : next + 2;
    const std::string_view chunk = all.substr(dataStart, end - dataStart);
    const std::size_t sections = dataEnd(chunk);
    if (sections == std::string_view::npos) fail(line, "test has no #document section");
    test.data = std::string(chunk.substr(0, sections == 0 ? 0 : sections - 1));
    std::size_t cursor = sections;
    bool haveDocument = false;
    while (cursor < chunk.size()) {
      std::size_t lineEnd = chunk.find('\n', cursor);
      if (lineEnd == std::string_view::npos) lineEnd = chunk.size();
      const std::string_view current = chunk.substr(cursor, lineEnd - cursor);
      cursor = lineEnd + 1;
      if (current == "#document-fragment") {
        std::size_t contextEnd = chunk.find('\n', cursor);
        if (contextEnd == std::string_view::npos) contextEnd = chunk.size();
        test.fragment = true;
        test.context = std::string(chunk.substr(cursor, contextEnd - cursor));
        cursor = contextEnd + 1;
      } else if (current == "#script-on") {
        test.scriptOn = true;
      } else if (current == "#document") {
        haveDocument = true;
        break;
      }
    }
    if (!haveDocument) fail(line, "test has no #document section");
    std::string expected = cursor < chunk.size() ? std::string(chunk.substr(cursor)) : std::string();
    while (!expected.empty() && expected.back() == '\n') expected.pop_back();
    test.expected = std::move(expected);
    tests.push_back(std::move(test));
    line += static_cast<int>(std::count(all.begin() + static_cast<std::ptrdiff_t>(position),
                                        all.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
    position = end;
  }
  return tests;
}

std::string parseAndDump(const TreeTest& test) {
  return test.fragment ? tree_dump::dumpFragment(test.data, test.context) : tree_dump::dumpDocument(test.data);
}

}  // namespace

FileResult runTreeConstructionFile(const std::filesystem::path& file) {
  FileResult result;
  for (const TreeTest& test : parseTests(readWholeFile(file), file)) {
    if (test.scriptOn) {
      ++result.skipped;
      continue;
    }
    const std::string actual = parseAndDump(test);
    if (actual == test.expected) {
      ++result.passed;
      continue;
    }
    ++result.failed;
    std::string description = file.filename().string() + ":" + std::to_string(test.line) + "\n#data\n" +
                              test.data + "\n";
    if (test.fragment) description += "#document-fragment\n" + test.context + "\n";
    description += "#expected\n" + test.expected + "\n#actual\n" + actual + "\n";
    result.failures.push_back(std::move(description));
  }
  return result;
}

}  // namespace html5lib
