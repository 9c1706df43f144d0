/*
 * Reads the few settings of a systemd unit's [Service] section that decide how the service process
 * runs: its user, group, working folder, environment files and inline assignments. readServiceUnit
 * tracks the section each line falls in and passes Environment= values to assignmentsOf, which
 * splits them into NAME=value words. A missing file yields no unit, and other failures to open it
 * throw.
 */
#include "ServiceUnit.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string_view>

namespace wall_tool {

namespace {

std::string_view trimmed(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

// The assignments of one Environment= value: words split at blanks, a word in double or single
// quotes kept whole without them.
std::vector<std::pair<std::string, std::string>> assignmentsOf(std::string_view value) {
  std::vector<std::pair<std::string, std::string>> assignments;
  std::size_t i = 0;
  // Each pass skips blanks and takes one word: for A=1 "B=two words" the words are A=1 and B=two
  // words.
  while (i < value.size()) {
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    if (i >= value.size()) break;
    std::string word;
    if (value[i] == '"' || value[i] == '\'') {
      const char quote = value[i++];
      // An unclosed quote takes the rest of the value as its word.
      const std::size_t end = value.find(quote, i);
      word = std::string(value.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
      i = end == std::string_view::npos ? value.size() : end + 1;
    } else {
      const std::size_t end = value.find_first_of(" \t", i);
      word = std::string(value.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
      i = end == std::string_view::npos ? value.size() : end;
    }
    const std::size_t equals = word.find('=');
    // Words without "=", or starting with it, are skipped rather than refused.
    if (equals != std::string::npos && equals > 0) assignments.emplace_back(word.substr(0, equals), word.substr(equals + 1));
  }
  return assignments;
}

}  // namespace

std::optional<ServiceUnit> readServiceUnit(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) {
    // errno is checked right after the failed open, where ENOENT marks a unit that is not
    // installed, as distinct from a permission or other error.
    if (errno == ENOENT) return std::nullopt;
    throw std::runtime_error("cannot read the service unit " + path.string() + ": " + std::strerror(errno));
  }
  ServiceUnit unit;
  bool service = false;
  for (std::string line; std::getline(in, line);) {
    const std::string_view text = trimmed(line);
    if (text.empty() || text.front() == '#' || text.front() == ';') continue;
    if (text.front() == '[') {
      // Any other header, such as [Unit] or [Install], switches reading off until the next
      // [Service].
      service = text == "[Service]";
      continue;
    }
    if (!service) continue;
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = trimmed(text.substr(0, equals));
    const std::string_view value = trimmed(text.substr(equals + 1));
    if (key == "User") {
      unit.user = value;
    } else if (key == "Group") {
      unit.group = value;
    } else if (key == "WorkingDirectory") {
      // The leading "-" that tells systemd to ignore a missing path is dropped, and only the
      // folder is kept.
      unit.workingDirectory = value.starts_with('-') ? value.substr(1) : value;
    } else if (key == "EnvironmentFile") {
      // EnvironmentFile= may repeat, so each one is appended, unlike the single-valued keys, where
      // the last assignment wins.
      unit.environmentFiles.emplace_back(value.starts_with('-') ? value.substr(1) : value);
    } else if (key == "Environment") {
      for (auto& assignment : assignmentsOf(value)) unit.environment.push_back(std::move(assignment));
    }
  }
  return unit;
}

}  // namespace wall_tool
