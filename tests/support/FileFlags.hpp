#pragma once

#include <filesystem>
#include <string>

namespace test_support {

/// Inode flags (FS_IMMUTABLE_FL, FS_APPEND_FL: as `chattr +i`, `chattr +a`) added to a file or
/// folder for the object's lifetime, or until clear(). Setting them needs CAP_LINUX_IMMUTABLE and
/// a file system that keeps them: held() tells whether they were set, failure() why not.
class FileFlags {
public:
  FileFlags(const std::filesystem::path& path, int flags);
  ~FileFlags();
  FileFlags(const FileFlags&) = delete;
  FileFlags& operator=(const FileFlags&) = delete;

  bool held() const { return held_; }
  const std::string& failure() const { return failure_; }
  /// Takes the flags off again (when they are held).
  void clear();

private:
  std::filesystem::path path_;
  int flags_;
  bool held_ = false;
  std::string failure_;
};

}  // namespace test_support
