#include "support/Html5libInputs.hpp"

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "support/TestPaths.hpp"

namespace test_support {

std::vector<std::string> loadHtml5libTreeInputs() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(sharedDir() / "html5lib-tests" / "tree-construction"))
    if (entry.path().extension() == ".dat") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  std::vector<std::string> inputs;
  for (const auto& file : files) {
    const std::string text = readFile(file);
    // Each test is "#data\n", the input, "\n#errors\n", ...; a test starts at the file's start
    // or after an empty line.
    std::size_t at = text.starts_with("#data\n") ? 0 : text.find("\n\n#data\n");
    while (at != std::string::npos) {
      const std::size_t start = text.find("#data\n", at) + 6;
      const std::size_t end = text.compare(start, 7, "#errors") == 0 ? start : text.find("\n#errors", start);
      if (end == std::string::npos) break;
      inputs.push_back(text.substr(start, end - start));
      at = text.find("\n\n#data\n", end);
    }
  }
  return inputs;
}

}  // namespace test_support
