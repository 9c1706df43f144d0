/*
 * Sets inode flags on a path through the FS_IOC_GETFLAGS and FS_IOC_SETFLAGS ioctls for a
 * FileFlags object's lifetime: the constructor adds them and records whether that worked, while
 * clear() and the destructor take them off only when they were set.
 */
#include "support/FileFlags.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace test_support {

namespace {

// Adds (`on`) or takes off `flags`; yields 0 or the error number.
int changeFlags(const std::filesystem::path& path, int flags, bool on) {
  // O_NONBLOCK keeps the open from waiting on a FIFO or device; read-only access is enough for the
  // flag ioctls.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno;
  int current = 0;
  int error = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &current) != 0) {
    error = errno;
  } else {
    current = on ? (current | flags) : (current & ~flags);
    if (::ioctl(fd, FS_IOC_SETFLAGS, &current) != 0) error = errno;
  }
  ::close(fd);
  return error;
}

}  // namespace

FileFlags::FileFlags(const std::filesystem::path& path, int flags) : path_(path), flags_(flags) {
  const int error = changeFlags(path_, flags_, true);
  held_ = error == 0;
  if (!held_) failure_ = "cannot set the flags of " + path_.string() + ": " + std::strerror(error);
}

FileFlags::~FileFlags() { clear(); }

void FileFlags::clear() {
  if (held_) changeFlags(path_, flags_, false);
  // Once cleared, a second clear() or the destructor changes nothing.
  held_ = false;
}

}  // namespace test_support
