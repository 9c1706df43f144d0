#include "wall_engine/AtomicFile.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace wall_engine {

namespace fs = std::filesystem;

namespace {

// mkostemp replaces these six characters with a unique suffix.
constexpr std::string_view uniqueSuffix = "XXXXXX";

[[noreturn]] void fail(int error, std::string_view what, const fs::path& path) {
  throw std::system_error(error, std::generic_category(), std::string(what) + " " + path.string());
}

class FileDescriptor {
public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  /// Closes the descriptor and returns the error of close(2), or 0.
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result == 0 ? 0 : errno;
  }

private:
  int fd_;
};

// A temporary file is named "." + the target's name + ".tmp-" + six unique characters, so site
// generators that skip dot files never publish one.
std::string temporaryPrefix(const fs::path& target) {
  return "." + target.filename().string() + ".tmp-";
}

// Temporary files are locked (flock) by their writer for as long as they exist under their name.
// One whose lock can be taken belongs to a writer that died before its rename: remove it.
void removeStaleTemporaries(const fs::path& folder, const std::string& prefix) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() != prefix.size() + uniqueSuffix.size() || name.compare(0, prefix.size(), prefix) != 0)
      continue;
    FileDescriptor fd(::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0 || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd.get(), &opened) == 0 && ::lstat(it->path().c_str(), &named) == 0 &&
        S_ISREG(named.st_mode) && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino)
      ::unlink(it->path().c_str());
  }
}

// Creates and locks a new temporary file; retries when a cleaner removed it before the lock held.
FileDescriptor createTemporary(const fs::path& target, const std::string& prefix, std::string& name) {
  for (;;) {
    name = (target.parent_path() / (prefix + std::string(uniqueSuffix))).string();
    FileDescriptor fd(::mkostemp(name.data(), O_CLOEXEC));
    if (fd.get() < 0) fail(errno, "cannot create a temporary file for", target);
    int locked;
    do {
      locked = ::flock(fd.get(), LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      const int error = errno;
      ::unlink(name.c_str());
      fail(error, "cannot lock a temporary file for", target);
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
      const int error = errno;
      ::unlink(name.c_str());
      fail(error, "cannot create a temporary file for", target);
    }
    if (status.st_nlink > 0) return fd;
  }
}

mode_t modeForNewFile() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Writes the pieces in order, up to IOV_MAX of them per call.
void writeAll(int fd, std::span<const std::string_view> pieces) {
  std::vector<iovec> vectors;
  vectors.reserve(std::min<std::size_t>(pieces.size(), IOV_MAX));
  std::size_t next = 0;  // first piece not yet in `vectors`
  while (next < pieces.size() || !vectors.empty()) {
    while (next < pieces.size() && vectors.size() < IOV_MAX) {
      if (!pieces[next].empty())
        vectors.push_back(iovec{const_cast<char*>(pieces[next].data()), pieces[next].size()});
      ++next;
    }
    if (vectors.empty()) break;
    const ssize_t written = ::writev(fd, vectors.data(), static_cast<int>(vectors.size()));
    if (written < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category());
    }
    // Drop what was written, keeping the unwritten rest of a piece cut short.
    auto left = static_cast<std::size_t>(written);
    std::size_t whole = 0;
    while (whole < vectors.size() && left >= vectors[whole].iov_len) left -= vectors[whole++].iov_len;
    vectors.erase(vectors.begin(), vectors.begin() + static_cast<std::ptrdiff_t>(whole));
    if (left > 0) {
      vectors.front().iov_base = static_cast<char*>(vectors.front().iov_base) + left;
      vectors.front().iov_len -= left;
    }
  }
}

void flushFolder(const fs::path& folderPath, const fs::path& path) {
  FileDescriptor folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) fail(errno, "cannot flush the folder of", path);
  // Some file systems cannot flush a folder (EINVAL); the new name is as durable as they allow.
  if (::fsync(folder.get()) != 0 && errno != EINVAL) fail(errno, "cannot flush the folder of", path);
}

}  // namespace

void writeFileAtomically(const fs::path& path, std::string_view content) {
  const std::string_view pieces[] = {content};
  writeFileAtomically(path, pieces);
}

void writeFileAtomically(const fs::path& path, std::span<const std::string_view> pieces) {
  AtomicFileWriter writer(path);
  writer.write(pieces);
  writer.commit();
}

AtomicFileWriter::AtomicFileWriter(const fs::path& path) : path_(path), target_(path) {
  if (std::error_code ec; fs::is_symlink(path, ec)) {
    target_ = fs::weakly_canonical(path, ec);
    if (ec) fail(ec.value(), "cannot follow the link", path);
  }
  if (target_.parent_path().empty()) target_ = fs::path(".") / target_;

  mode_t mode = 0;
  struct stat existing {};
  if (::stat(target_.c_str(), &existing) == 0)
    mode = existing.st_mode & 07777;
  else if (errno == ENOENT)
    mode = modeForNewFile();
  else
    fail(errno, "cannot write file", path);

  const std::string prefix = temporaryPrefix(target_);
  removeStaleTemporaries(target_.parent_path(), prefix);

  FileDescriptor fd = createTemporary(target_, prefix, temporary_);
  if (::fchmod(fd.get(), mode) != 0) {
    const int error = errno;
    ::unlink(temporary_.c_str());
    fail(error, "cannot write file", path);
  }
  fd_ = fd.release();
}

AtomicFileWriter::~AtomicFileWriter() {
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  if (fd_ >= 0) ::close(fd_);
}

void AtomicFileWriter::write(std::span<const std::string_view> pieces) {
  try {
    writeAll(fd_, pieces);
  } catch (const std::system_error& error) {
    fail(error.code().value(), "cannot write file", path_);
  }
}

void AtomicFileWriter::commit() {
  if (::fsync(fd_) != 0) fail(errno, "cannot write file", path_);
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) fail(errno, "cannot write file", path_);
  temporary_.clear();
  // The rename is done; closing releases the lock of the (now renamed) temporary file.
  const int result = ::close(std::exchange(fd_, -1));
  if (result != 0) fail(errno, "cannot write file", path_);
  flushFolder(target_.parent_path(), path_);
}

bool createFileAtomically(const fs::path& path, std::string_view content) {
  const fs::path target = path.parent_path().empty() ? fs::path(".") / path : path;
  const std::string prefix = temporaryPrefix(target);
  removeStaleTemporaries(target.parent_path(), prefix);

  std::string temporary;
  FileDescriptor fd = createTemporary(target, prefix, temporary);
  bool created = true;
  try {
    if (::fchmod(fd.get(), modeForNewFile()) != 0) throw std::system_error(errno, std::generic_category());
    const std::string_view pieces[] = {content};
    writeAll(fd.get(), pieces);
    if (::fsync(fd.get()) != 0) throw std::system_error(errno, std::generic_category());
    // link(2) never replaces: a name that is taken, even by a dangling link, fails with EEXIST.
    if (::link(temporary.c_str(), target.c_str()) != 0) {
      if (errno != EEXIST) throw std::system_error(errno, std::generic_category());
      created = false;
    }
  } catch (const std::system_error& error) {
    ::unlink(temporary.c_str());
    fail(error.code().value(), "cannot create file", path);
  }
  ::unlink(temporary.c_str());
  if (const int error = fd.close(); error != 0 && created) fail(error, "cannot create file", path);
  if (created) flushFolder(target.parent_path(), path);
  return created;
}

namespace {

// Temporary files that are removed when the check is done, whatever its outcome.
struct RemovedNames {
  std::vector<std::string> names;
  ~RemovedNames() {
    for (const std::string& name : names) ::unlink(name.c_str());
  }
};

// The inode flags (FS_IOC_GETFLAGS) of the file or folder at `path`; none when they cannot be
// read (a file system without them, a file this user cannot open).
int inodeFlags(const fs::path& path) {
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  int flags = 0;
  if (fd.get() < 0 || ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return 0;
  return flags;
}

}  // namespace

void checkReplaceable(const fs::path& path) {
  // The file the write would replace, found as AtomicFileWriter finds it.
  fs::path target = path;
  if (std::error_code ec; fs::is_symlink(path, ec)) {
    target = fs::weakly_canonical(path, ec);
    if (ec) fail(ec.value(), "cannot follow the link", path);
  }
  if (target.parent_path().empty()) target = fs::path(".") / target;
  const fs::path folder = target.parent_path();

  // A folder marked immutable takes no new file, one marked append-only lets none be renamed or
  // removed (so neither could the temporary files of this check be).
  const int folderFlags = inodeFlags(folder);
  if ((folderFlags & FS_IMMUTABLE_FL) != 0) fail(EPERM, "cannot write in the immutable folder of", path);
  if ((folderFlags & FS_APPEND_FL) != 0) fail(EPERM, "cannot replace files in the append-only folder of", path);

  // What the folder cannot tell: a rename over the file itself fails when the file is marked
  // immutable or append-only, or when a sticky folder keeps others' files from being replaced.
  struct stat file {};
  if (::stat(target.c_str(), &file) == 0) {
    const int flags = inodeFlags(target);
    if ((flags & FS_IMMUTABLE_FL) != 0) fail(EPERM, "cannot replace the immutable file", path);
    if ((flags & FS_APPEND_FL) != 0) fail(EPERM, "cannot replace the append-only file", path);
    struct stat parent {};
    const uid_t user = ::geteuid();
    if (::stat(folder.c_str(), &parent) == 0 && (parent.st_mode & S_ISVTX) != 0 && user != 0 &&
        user != file.st_uid && user != parent.st_uid)
      fail(EPERM, "cannot replace another user's file in a folder with the sticky bit:", path);
  } else if (errno != ENOENT) {
    fail(errno, "cannot write file", path);
  }

  // A temporary file with as many bytes as the longest height, flushed, then renamed over a second
  // temporary file that stands in for the file.
  const std::string prefix = temporaryPrefix(target);
  removeStaleTemporaries(folder, prefix);
  RemovedNames removed;
  std::string written;
  const FileDescriptor first = createTemporary(target, prefix, written);
  removed.names.push_back(written);
  const std::string_view pieces[] = {"-9223372036854775808"};
  try {
    writeAll(first.get(), pieces);
  } catch (const std::system_error& error) {
    fail(error.code().value(), "cannot write file", path);
  }
  if (::fsync(first.get()) != 0) fail(errno, "cannot write file", path);
  std::string standIn;
  const FileDescriptor second = createTemporary(target, prefix, standIn);
  removed.names.push_back(standIn);
  if (::rename(written.c_str(), standIn.c_str()) != 0)
    fail(errno, "cannot rename a temporary file over another beside", path);
  removed.names.erase(removed.names.begin());
}

}  // namespace wall_engine
