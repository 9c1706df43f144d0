#include "wall_engine/cycle/ProgressFile.hpp"

#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>

#include "wall_engine/AtomicFile.hpp"
#include "wall_engine/Errors.hpp"
#include "wall_engine/detail/Utf8.hpp"

namespace wall_engine {

namespace {

using detail::decodeUtf8;

// The offending text in double quotes, with JSON escapes for quotation marks, backslashes and
// control characters, so that a line break in the file stays visible in the message.
std::string quoted(std::string_view text) { return boost::json::serialize(boost::json::string(text)); }

// The characters with the Unicode White_Space property, and U+FEFF ZERO WIDTH NO-BREAK SPACE
// (the byte order mark).
bool isWhiteSpace(char32_t c) {
  switch (c) {
    case 0x0009:
    case 0x000a:
    case 0x000b:
    case 0x000c:
    case 0x000d:
    case 0x0020:
    case 0x0085:
    case 0x00a0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202f:
    case 0x205f:
    case 0x3000:
    case 0xfeff:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200a;
  }
}

// The text without white space at either end. Invalid UTF-8 is no white space.
std::string_view trimmed(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    std::optional<char32_t> c = decodeUtf8(text, next);
    if (!c || !isWhiteSpace(*c)) break;
    begin = next;
  }
  // Scan forward, remembering where the last character that is not white space ends.
  std::size_t end = begin;
  std::size_t i = begin;
  while (i < text.size()) {
    std::size_t next = i;
    std::optional<char32_t> c = decodeUtf8(text, next);
    if (!c) next = i + 1;
    if (!c || !isWhiteSpace(*c)) end = next;
    i = next;
  }
  return text.substr(begin, end - begin);
}

int digitValue(char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9') {
    v = c - '0';
  } else if (base == 16 && c >= 'a' && c <= 'f') {
    v = c - 'a' + 10;
  } else if (base == 16 && c >= 'A' && c <= 'F') {
    v = c - 'A' + 10;
  }
  return v;
}

std::int64_t parseHeight(std::string_view text, const std::string& subject) {
  std::string_view s = trimmed(text);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty()) throw ProgressFileError(subject + " does not hold a height: " + quoted(text));
  // The magnitude, limited to 2^63 (the magnitude of the smallest signed 64-bit value).
  constexpr std::uint64_t limit = std::uint64_t{1} << 63;
  std::uint64_t magnitude = 0;
  bool tooLarge = false;
  for (char c : s) {
    int v = digitValue(c, base);
    if (v < 0) throw ProgressFileError(subject + " does not hold a height: " + quoted(text));
    if (magnitude > (limit - static_cast<std::uint64_t>(v)) / static_cast<std::uint64_t>(base)) tooLarge = true;
    if (!tooLarge) magnitude = magnitude * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(v);
  }
  if (tooLarge || (!negative && magnitude == limit)) {
    throw ProgressFileError(subject + " holds a height beyond the signed 64-bit range: " + quoted(text));
  }
  if (negative) return magnitude == limit ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
  return static_cast<std::int64_t>(magnitude);
}

}  // namespace

std::int64_t parseProgressText(std::string_view text) { return parseHeight(text, "progress text"); }

std::string_view trimmedProgressText(std::string_view text) { return trimmed(text); }

void checkProgressFileReplaceable(const std::filesystem::path& path) {
  try {
    checkReplaceable(path);
  } catch (const std::system_error& error) {
    throw ProgressFileError(std::string("cannot record heights in the progress file: ") + error.what());
  }
}

ProgressText readProgressFile(const std::filesystem::path& path) {
  const std::string subject = "progress file " + path.string();
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) throw ProgressFileError("cannot read " + subject + ": " + std::strerror(errno));
  std::string text;
  char buffer[4096];
  for (;;) {
    std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
    text.append(buffer, n);
    if (n < sizeof buffer) break;
  }
  if (std::ferror(file.get())) throw ProgressFileError("cannot read " + subject + ": " + std::strerror(errno));
  for (std::size_t i = 0; i < text.size();) {
    std::size_t at = i;
    if (!decodeUtf8(text, i)) {
      throw ProgressFileError(subject + " is not valid UTF-8 (byte " + std::to_string(at) + ")");
    }
  }
  std::int64_t height = parseHeight(text, subject);
  return ProgressText{std::move(text), height};
}

}  // namespace wall_engine
