/*
 * Parses a systemd-style environment file into name and value pairs, and loads the engine settings
 * either from the process environment or, given such a file, after replacing every inherited WALL_
 * variable with the file's assignments. readEnvironmentFile refuses any line whose meaning would
 * depend on systemd's escape or continuation rules rather than reading it another way.
 * loadToolSettings then hands std::getenv to wall_engine::loadSettings, so the process environment
 * itself is changed along the way.
 */
#include "EnvironmentFile.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>

// The POSIX global array of the process's NAME=value strings, ended by a null pointer;
// loadToolSettings walks it to find inherited WALL_ names.
extern char** environ;

namespace wall_tool {

namespace {

constexpr std::string_view blanks = " \t\r";

std::string_view trimmed(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(blanks);
  if (begin == std::string_view::npos) return {};
  // find_last_not_of cannot fail once begin found a non-blank: for "  a b \r", begin is 2 and the
  // last non-blank is at 4, giving "a b".
  return text.substr(begin, text.find_last_not_of(blanks) - begin + 1);
}

bool isName(std::string_view name) {
  // The shape of a shell variable name: "WALL_1" passes, while "1WALL", "A-B" and an empty name
  // fail.
  if (name.empty() || (name.front() >= '0' && name.front() <= '9')) return false;
  for (char c : name) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!letter && !(c >= '0' && c <= '9') && c != '_') return false;
  }
  return true;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> readEnvironmentFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw EnvironmentFileError("cannot read environment file " + path.string() + ": " + std::strerror(errno));
  std::vector<std::pair<std::string, std::string>> assignments;
  std::string line;
  // number counts every line, comments and blanks included, so a refusal names the line as an
  // editor numbers it.
  for (long long number = 1; std::getline(in, line); ++number) {
    const std::string_view text = trimmed(line);
    if (text.empty() || text.front() == '#' || text.front() == ';') continue;
    const auto refuse = [&](std::string_view why) {
      return EnvironmentFileError("environment file " + path.string() + " line " + std::to_string(number) + ": " +
                                  std::string(why) + ": " + std::string(text));
    };
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) throw refuse("expected NAME=value");
    const std::string_view name = trimmed(text.substr(0, equals));
    if (!isName(name)) throw refuse("not a variable name");
    std::string_view value = trimmed(text.substr(equals + 1));
    // Only a matching pair at both ends counts as quoting: "'abc'" becomes abc, while a value such
    // as "a or a lone quote falls to the next branch and is refused.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
      if (value.find_first_of("\"'") != std::string_view::npos) throw refuse("a quote inside a quoted value");
    } else if (!value.empty() && (value.front() == '"' || value.front() == '\'')) {
      throw refuse("a quote without its closing partner");
    }
    if (value.find('\\') != std::string_view::npos) throw refuse("a backslash in the value");
    assignments.emplace_back(std::string(name), std::string(value));
  }
  // getline stops at end of file as well as on a read error; only badbit tells the two apart.
  if (in.bad()) throw EnvironmentFileError("cannot read environment file " + path.string() + ": " + std::strerror(errno));
  return assignments;
}

wall_engine::EngineSettings loadToolSettings(const std::optional<std::string>& environmentFile) {
  if (environmentFile) {
    const auto assignments = readEnvironmentFile(*environmentFile);
    std::vector<std::string> inherited;
    // The names are gathered first and unset in a second loop, so the walk never runs over an
    // array that unsetenv is changing.
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text(*entry);
      if (text.starts_with("WALL_")) inherited.emplace_back(text.substr(0, text.find('=')));
    }
    for (const auto& name : inherited) ::unsetenv(name.c_str());
    // Unsetting first hides a WALL_ variable set in the calling shell but absent from the file, as
    // the service would not see it; overwrite 1 lets a later line of the file win over an earlier
    // one with the same name.
    for (const auto& [name, value] : assignments) ::setenv(name.c_str(), value.c_str(), 1);
  }
  return wall_engine::loadSettings([](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  });
}

}  // namespace wall_tool
