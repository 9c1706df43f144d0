#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace html5lib {

/// The outcome of one file of conformance tests.
struct FileResult {
  int passed = 0;
  int failed = 0;
  int skipped = 0;
  std::vector<std::string> failures;  // one description per failed test (input and difference)
};

/// Runs every test of one tokenizer file (.test, JSON).
FileResult runTokenizerFile(const std::filesystem::path& file);

/// Runs every applicable test of one tree-construction file (.dat); "#script-on" tests are skipped.
FileResult runTreeConstructionFile(const std::filesystem::path& file);

}  // namespace html5lib
