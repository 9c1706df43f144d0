#pragma once

#include <string>
#include <vector>

namespace test_support {

/// One case of the corpus in tests/cases/sanitizer: a message and its sanitised text.
struct SanitizerCase {
  std::string file;  // the file's name
  std::string name;
  std::string input;
  std::string output;
};

/// Every case of tests/cases/sanitizer/*.json, files in name order, cases in file order.
std::vector<SanitizerCase> loadSanitizerCases();

}  // namespace test_support
