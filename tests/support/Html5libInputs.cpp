#include "support/Html5libInputs.hpp"

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "support/TestPaths.hpp"

namespace test_support {

namespace {

// The "#data" texts of the tree-construction files in `folder`, files in name order. Each test
// is "#data\n", the input, then "\n#errors" or (in files without error lists) "\n#document";
// a test starts at the file's start or after an empty line.
void appendTreeInputs(const std::filesystem::path& folder, std::vector<std::string>& inputs) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == ".dat") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    const std::string text = readFile(file);
    std::size_t at = text.starts_with("#data\n") ? 0 : text.find("\n\n#data\n");
    while (at != std::string::npos) {
      const std::size_t start = text.find("#data\n", at) + 6;
      std::size_t end = std::string::npos;
      for (const std::string_view section : {"#errors", "#document"}) {
        if (text.compare(start, section.size(), section) == 0) end = std::min(end, start);
        end = std::min(end, text.find("\n" + std::string(section), start));
      }
      if (end == std::string::npos) break;
      inputs.push_back(text.substr(start, end - start));
      at = text.find("\n\n#data\n", end);
    }
  }
}

}  // namespace

std::vector<std::string> loadHtml5libTreeInputs() {
  std::vector<std::string> inputs;
  appendTreeInputs(sharedDir() / "html5lib-tests" / "tree-construction", inputs);
  appendTreeInputs(casesDir() / "html", inputs);
  return inputs;
}

}  // namespace test_support
