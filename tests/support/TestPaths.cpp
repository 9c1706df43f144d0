/*
 * Supplies the project's fixed folders, which are set when this file is compiled, together with
 * whole-file reading, splitting text into lines, and a temporary folder that is removed with its
 * contents when the object goes.
 */
#include "support/TestPaths.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <unistd.h>

namespace test_support {

std::filesystem::path sharedDir() { return WALL_SHARED_DIR; }

std::filesystem::path casesDir() { return WALL_TEST_CASES_DIR; }

std::filesystem::path binaryDir() { return WALL_BINARY_DIR; }

std::string wallToolPath() { return (binaryDir() / "tools" / "wall-tool" / "wall-tool").string(); }

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open file " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return std::move(out).str();
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // When no line feed is left, end - start covers the rest. So "a\n\nb" gives {"a", "", "b"},
    // "a\n" gives {"a"}, and "" gives no lines.
    lines.push_back(text.substr(start, end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "wall-test-XXXXXX").string();
  // mkdtemp replaces XXXXXX in the string in place and creates the folder with mode 0700.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary folder");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing.
  std::filesystem::remove_all(path_, ec);
}

}  // namespace test_support
