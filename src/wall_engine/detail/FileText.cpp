/*
 * Reads a whole file through POSIX calls, returning its text or the errno of the failed open or
 * read instead of throwing.
 */
#include "wall_engine/detail/FileText.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wall_engine::detail {

FileText readFileText(const std::filesystem::path& path) {
  FileText file;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    file.error = errno;
    return file;
  }
  struct stat status {};
  // The size only sizes the reservation; a failed fstat or a zero size skips it, and reading still
  // runs to end of file.
  if (::fstat(fd, &status) == 0 && status.st_size > 0) file.text.reserve(static_cast<std::size_t>(status.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count == 0) break;
    if (count < 0) {
      // A read interrupted by a signal is retried, not reported.
      if (errno == EINTR) continue;
      file.error = errno;
      break;
    }
    file.text.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(fd);
  // A failed read drops the partial text.
  if (file.error != 0) file.text.clear();
  return file;
}

}  // namespace wall_engine::detail
