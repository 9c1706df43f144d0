// html5lib-runner: runs html5lib conformance files (tokenizer .test, tree-construction .dat)
// from the directories or files named on the command line, prints one line of counts per file
// and the totals, and exits with 1 when any test failed.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "Suites.hpp"

namespace fs = std::filesystem;

namespace {

struct TestFile {
  fs::path path;
  std::string shownName;  // relative to the argument it was found under
};

bool isTestFile(const fs::path& path) {
  return path.extension() == ".test" || path.extension() == ".dat";
}

// Collects the test files that one argument names; throws std::runtime_error naming the
// argument when it is neither a test file nor a folder holding some.
std::vector<TestFile> collect(const fs::path& argument) {
  std::vector<TestFile> files;
  std::error_code error;
  if (fs::is_directory(argument, error)) {
    for (auto it = fs::recursive_directory_iterator(argument, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      if (it->is_regular_file(error) && isTestFile(it->path()))
        files.push_back({it->path(), it->path().lexically_relative(argument).generic_string()});
    }
    if (error) throw std::runtime_error("cannot read folder " + argument.string() + ": " + error.message());
    if (files.empty())
      throw std::runtime_error("no .test or .dat files in folder " + argument.string());
    std::sort(files.begin(), files.end(),
              [](const TestFile& a, const TestFile& b) { return a.shownName < b.shownName; });
    return files;
  }
  if (fs::is_regular_file(argument, error)) {
    if (!isTestFile(argument))
      throw std::runtime_error("not a .test or .dat file: " + argument.string());
    files.push_back({argument, argument.filename().generic_string()});
    return files;
  }
  throw std::runtime_error("no such file or folder: " + argument.string());
}

}  // namespace

int main(int argc, char** argv) {
  bool verbose = false;
  std::vector<fs::path> arguments;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "-v")
      verbose = true;
    else
      arguments.emplace_back(argument);
  }
  if (arguments.empty()) {
    std::cerr << "usage: html5lib-runner [-v] FOLDER_OR_FILE...\n";
    return 2;
  }
  long passed = 0;
  long failed = 0;
  try {
    for (const fs::path& argument : arguments) {
      for (const TestFile& file : collect(argument)) {
        const html5lib::FileResult result = file.path.extension() == ".test"
                                                ? html5lib::runTokenizerFile(file.path)
                                                : html5lib::runTreeConstructionFile(file.path);
        std::cout << file.shownName << ": " << result.passed << " passed, " << result.failed
                  << " failed, " << result.skipped << " skipped\n";
        if (verbose)
          for (const std::string& failure : result.failures) std::cout << failure << "\n";
        passed += result.passed;
        failed += result.failed;
      }
    }
  } catch (const std::exception& error) {
    std::cout.flush();
    std::cerr << "html5lib-runner: " << error.what() << "\n";
    return 2;
  }
  std::cout << passed << " passed, " << failed << " failed\n";
  return failed > 0 ? 1 : 0;
}
