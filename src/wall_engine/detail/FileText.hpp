#pragma once

#include <filesystem>
#include <string>

namespace wall_engine::detail {

/// A whole file's content, or the error number of the open or read that failed (0: none).
struct FileText {
  std::string text;
  int error = 0;
};

/// Reads the file at `path` whole, in pieces of 64 KiB, its size reserved first.
FileText readFileText(const std::filesystem::path& path);

}  // namespace wall_engine::detail
