/*
 * Loads the sanitiser corpus: each .json file in the sanitizer cases folder is parsed as an array
 * of objects, and each object's name, input and output strings become one SanitizerCase, tagged
 * with the file's name.
 */
#include "support/SanitizerCases.hpp"

#include <algorithm>
#include <filesystem>
#include <string_view>

#include <boost/json.hpp>

#include "support/TestPaths.hpp"

namespace test_support {
namespace {

namespace json = boost::json;

// Throws when the key is missing or its value is not a string, so a malformed case stops the load
// instead of yielding an empty field.
std::string member(const json::object& object, std::string_view key) {
  const json::string& text = object.at(key).as_string();
  return std::string(text.data(), text.size());
}

}  // namespace

std::vector<SanitizerCase> loadSanitizerCases() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(casesDir() / "sanitizer"))
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  // The directory iterator's order is unspecified, so sorting makes the case order the same on
  // every run.
  std::sort(files.begin(), files.end());
  std::vector<SanitizerCase> cases;
  for (const auto& file : files) {
    const json::value document = json::parse(readFile(file));
    for (const json::value& item : document.as_array()) {
      const json::object& object = item.as_object();
      cases.push_back({file.filename().string(), member(object, "name"), member(object, "input"),
                       member(object, "output")});
    }
  }
  return cases;
}

}  // namespace test_support
