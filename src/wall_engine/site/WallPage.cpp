#include "wall_engine/site/WallPage.hpp"

#include <cerrno>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "html/Node.hpp"
#include "wall_engine/AtomicFile.hpp"
#include "wall_engine/Errors.hpp"

namespace wall_engine {

namespace fs = std::filesystem;

namespace {

// What the document serialisation wraps around body content, removed again from the page.
constexpr std::string_view openingWrapper = "<html><head></head><body>";
constexpr std::string_view closingWrapper = "</body></html>";
constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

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

void appendEscapedAttributeValue(std::string& out, std::string_view value) {
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '&') {
      out += "&amp;";
    } else if (value[i] == '"') {
      out += "&quot;";
    } else if (value[i] == '\xC2' && i + 1 < value.size() && value[i + 1] == '\xA0') {
      out += "&nbsp;";
      ++i;
    } else {
      out += value[i];
    }
  }
}

// True when the start tag of `element` serialises exactly to `marker`.
bool startTagIs(const html::Node& element, std::string_view marker) {
  std::string tag = "<" + element.name;
  for (const auto& attribute : element.attributes) {
    if (attribute.ns != html::Namespace::none) return false;
    tag += ' ';
    tag += attribute.name;
    tag += "=\"";
    appendEscapedAttributeValue(tag, attribute.value);
    tag += '"';
  }
  tag += '>';
  return tag == marker;
}

// The first HTML element in tree order whose start tag serialises to `marker`, or null. Template
// contents are visited where the serialiser writes them, in place of the template's children.
const html::Node* findMarkerElement(const html::Node& root, std::string_view marker) {
  if (marker.size() < 3 || marker.front() != '<') return nullptr;
  const std::string_view name = marker.substr(1, marker.find_first_of(" >") - 1);
  const auto firstChildOf = [](const html::Node* node) {
    return node->templateContents != nullptr ? node->templateContents->firstChild : node->firstChild;
  };
  std::vector<const html::Node*> pending{firstChildOf(&root)};
  while (!pending.empty()) {
    const html::Node* node = pending.back();
    pending.pop_back();
    if (node == nullptr) continue;
    if (node->kind == html::NodeKind::element && node->ns == html::Namespace::html && node->name == name &&
        startTagIs(*node, marker))
      return node;
    pending.push_back(node->nextSibling);
    pending.push_back(firstChildOf(node));
  }
  return nullptr;
}

// Appends the parts of `text` around every occurrence of `removed`.
void appendWithout(std::vector<std::string_view>& pieces, std::string_view text, std::string_view removed) {
  for (;;) {
    const std::size_t at = text.find(removed);
    if (at == std::string_view::npos) break;
    pieces.push_back(text.substr(0, at));
    text.remove_prefix(at + removed.size());
  }
  pieces.push_back(text);
}

// The page read whole, checked for UTF-8, parsed as a document and serialised again.
std::string serializedPage(const fs::path& page, std::string_view marker) {
  std::string text = readPage(page);
  if (const std::size_t bad = firstInvalidUtf8(text); bad != std::string::npos)
    throw WallUpdateError("wall page " + page.string() + " is not valid UTF-8: malformed byte sequence at offset " +
                          std::to_string(bad));
  std::string_view source = text;
  if (source.substr(0, byteOrderMark.size()) == byteOrderMark) source.remove_prefix(byteOrderMark.size());
  // The tree holds copies of the text it needs: the page text goes as soon as it is parsed.
  const html::Document document = html::parseDocument(source);
  text.clear();
  text.shrink_to_fit();
  html::PageSerializeOptions options;
  options.braceGuard = findMarkerElement(*document.root(), marker);
  return html::serializePage(*document.root(), options);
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
  const std::size_t at = serialized.find(marker);
  if (at == std::string::npos)
    throw WallUpdateError("wall page " + page.string() + " holds no marker " + std::string(marker));
  const std::string_view head = std::string_view(serialized).substr(0, at);
  const std::string_view tail = std::string_view(serialized).substr(at + marker.size());

  // The new page is written in pieces: the serialised page around the marker and the lines.
  std::vector<std::string_view> pieces;
  pieces.reserve(lines.size() + 8);
  appendWithout(pieces, head, openingWrapper);
  pieces.push_back(marker);
  pieces.push_back("\n");
  for (const auto& line : lines) pieces.push_back(line);
  appendWithout(pieces, tail, closingWrapper);

  try {
    writeFileAtomically(page, pieces);
  } catch (const std::system_error& error) {
    throw WallUpdateError("cannot write wall page " + page.string() + ": " + error.code().message());
  }
}

void updateWall(const std::vector<std::string>& lines, const EngineSettings& settings) {
  updateWallPage(fs::path(settings.siteDirectory + settings.wallFileName), lines, settings.wallMarker);
}

}  // namespace wall_engine
