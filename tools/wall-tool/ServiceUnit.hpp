#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wall_tool {

/// The installed service unit of the engine, which `wall-tool check` reads to check what the
/// service sees.
inline constexpr std::string_view installedUnit = "/lib/systemd/system/wall-engine.service";

/// What a service unit says about the process it starts.
struct ServiceUnit {
  std::string user;                          // User=; empty: root
  std::string group;                         // Group=; empty: the user's own
  std::string workingDirectory;              // WorkingDirectory=; empty: /
  std::vector<std::string> environmentFiles; // EnvironmentFile= (a leading "-" dropped)
  std::vector<std::pair<std::string, std::string>> environment;  // Environment= assignments
};

/// Reads the [Service] section of the unit file at `path`: the keys above, the last of each
/// single-valued one winning, Environment= assignments split as systemd splits them (blanks, with
/// double or single quotes around one assignment). Yields nothing when the file does not exist.
/// Throws std::runtime_error when it exists and cannot be read.
std::optional<ServiceUnit> readServiceUnit(const std::filesystem::path& path);

/// The PATH the service manager gives a service (systemd on a merged-/usr system) unless the
/// unit or its environment file sets one.
inline constexpr std::string_view serviceManagerPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin";

}  // namespace wall_tool
