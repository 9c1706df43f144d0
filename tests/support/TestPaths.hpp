#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

/// Folder with the shared conformance data, vectors and node samples.
std::filesystem::path sharedDir();

/// Folder of the project's own data-driven cases (tests/cases).
std::filesystem::path casesDir();

/// Build folder of the project, where the tools' binaries are.
std::filesystem::path binaryDir();

/// The path of the wall-tool binary in the build folder.
std::string wallToolPath();

/// Reads a whole file; throws std::runtime_error naming the path when it cannot.
std::string readFile(const std::filesystem::path& path);

/// The lines of a program's output, without their line feeds (a last line without one counts).
std::vector<std::string> linesOf(const std::string& text);

/// A fresh temporary folder, removed with everything in it when the object goes.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

}  // namespace test_support
