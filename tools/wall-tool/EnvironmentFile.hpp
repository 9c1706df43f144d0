#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "wall_engine/Settings.hpp"

namespace wall_tool {

/// An environment file cannot be read, or holds a line that wall-tool does not read the way the
/// service manager would.
class EnvironmentFileError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

/// The assignments of an environment file as systemd's EnvironmentFile= reads it, limited to plain
/// values: one NAME=value per line (NAME of letters, digits and "_", not starting with a digit);
/// blank lines and lines starting with "#" or ";" are comments; spaces, tabs and carriage returns
/// at either end of a line and after the "=" are dropped; a value wholly in single or double quotes
/// loses them. Throws EnvironmentFileError naming the file, the line number and the line for a
/// line without "=", a malformed name, and a value holding a backslash or a quote inside quotes
/// (escapes and continued lines, which systemd reads in its own way).
std::vector<std::pair<std::string, std::string>> readEnvironmentFile(const std::filesystem::path& path);

/// The engine's settings from the process environment, or, with an environment file, as the
/// service gets them: every WALL_ variable from the file alone, the file's other variables added.
/// Throws EnvironmentFileError or wall_engine::SettingsError.
wall_engine::EngineSettings loadToolSettings(const std::optional<std::string>& environmentFile);

}  // namespace wall_tool
