#include "wall_engine/site/WallPage.hpp"

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "wall_engine/AtomicFile.hpp"
#include "wall_engine/Errors.hpp"
#include "wall_engine/site/detail/WallPageText.hpp"

namespace wall_engine {

namespace fs = std::filesystem;

namespace {

WallUpdateError cannotRead(const fs::path& page, int error) {
  return WallUpdateError("cannot read wall page " + page.string() + ": " + std::generic_category().message(error));
}

std::string readPage(const fs::path& page) {
  const int fd = ::open(page.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw cannotRead(page, errno);
  std::string text;
  struct stat status {};
  if (::fstat(fd, &status) == 0 && status.st_size > 0) text.reserve(static_cast<std::size_t>(status.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      throw cannotRead(page, error);
    }
    text.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(fd);
  return text;
}

// Offset of the first byte that does not begin a well-formed UTF-8 sequence (Unicode Table 3-7),
// or npos for valid text.
std::size_t firstInvalidUtf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t at = 0;
  while (at < size) {
    const unsigned char lead = bytes[at];
    if (lead < 0x80) {
      ++at;
      continue;
    }
    std::size_t count;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      count = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      count = 2;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      count = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return at;
    }
    if (size - at <= count) return at;
    if (bytes[at + 1] < low || bytes[at + 1] > high) return at;
    for (std::size_t i = 2; i <= count; ++i)
      if ((bytes[at + i] & 0xC0) != 0x80) return at;
    at += count + 1;
  }
  return std::string_view::npos;
}

// The page read whole, checked for UTF-8, parsed as a document and serialised again.
std::string serializedPage(const fs::path& page, std::string_view marker) {
  std::string text = readPage(page);
  if (const std::size_t bad = firstInvalidUtf8(text); bad != std::string::npos)
    throw WallUpdateError("wall page " + page.string() + " is not valid UTF-8: malformed byte sequence at offset " +
                          std::to_string(bad));
  return detail::serializedWallPage(std::move(text), marker);
}

}  // namespace

std::size_t countWallMarkers(const fs::path& page, std::string_view marker) {
  const std::string serialized = serializedPage(page, marker);
  std::size_t count = 0;
  for (std::size_t at = serialized.find(marker); at != std::string::npos; at = serialized.find(marker, at + marker.size()))
    ++count;
  return count;
}

void updateWallPage(const fs::path& page, const std::vector<std::string>& lines, std::string_view marker) {
  const std::string serialized = serializedPage(page, marker);
  // Written in pieces: the serialised page around the marker and the lines, without a joined copy.
  const std::optional<std::vector<std::string_view>> pieces = detail::updatedWallPieces(serialized, lines, marker);
  if (!pieces) throw WallUpdateError("wall page " + page.string() + " holds no marker " + std::string(marker));

  try {
    writeFileAtomically(page, *pieces);
  } catch (const std::system_error& error) {
    throw WallUpdateError("cannot write wall page " + page.string() + ": " + error.code().message());
  }
}

void updateWall(const std::vector<std::string>& lines, const EngineSettings& settings) {
  updateWallPage(fs::path(settings.siteDirectory + settings.wallFileName), lines, settings.wallMarker);
}

}  // namespace wall_engine
