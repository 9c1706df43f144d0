#include "wall_engine/Console.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "wall_engine/detail/Utf8.hpp"

namespace wall_engine {

namespace {

void appendEscape(std::string& out, std::string_view prefix, unsigned value) {
  constexpr char digits[] = "0123456789abcdef";
  out += prefix;
  out += digits[(value >> 4) & 0xf];
  out += digits[value & 0xf];
}

// Text sent to a terminal can drive it: ESC and CSI sequences set colours, move the cursor, set the
// window title or (OSC 52) write the clipboard, and some terminals read a lone byte 0x9B as CSI.
// A message's text reaches the console in its echoed line, so no such byte passes as it is.
void writeLine(std::FILE* stream, std::string_view text) {
  // Most lines are printable ASCII, tabs and line feeds, which consoleText leaves as they are.
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 0x20 && c < 0x7f) || c == '\t' || c == '\n';
  });
  const std::string safe = plain ? std::string() : consoleText(text);
  const std::string_view out = plain ? text : std::string_view(safe);
  std::fwrite(out.data(), 1, out.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

}  // namespace

namespace {

// consoleText, with line breaks kept or escaped.
std::string escapedText(std::string_view text, bool lineBreaksEscaped) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if ((byte < 0x20 && byte != '\t' && (byte != '\n' || lineBreaksEscaped)) || byte == 0x7f)
        appendEscape(out, "\\x", byte);
      else
        out += static_cast<char>(byte);
      ++i;
      continue;
    }
    const std::size_t start = i;
    const std::optional<char32_t> c = detail::decodeUtf8(text, i);
    if (!c) {
      appendEscape(out, "\\x", byte);
      ++i;
    } else if (*c <= 0x9f) {
      appendEscape(out, "\\u00", static_cast<unsigned>(*c));
    } else if (lineBreaksEscaped && (*c == 0x2028 || *c == 0x2029)) {
      appendEscape(out, "\\u20", static_cast<unsigned>(*c & 0xff));
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  return out;
}

}  // namespace

std::string consoleText(std::string_view text) { return escapedText(text, false); }

std::string messageConsoleText(std::string_view text) { return escapedText(text, true); }

void printMessageLine(std::string_view line) {
  const bool ended = !line.empty() && line.back() == '\n';
  std::string text = messageConsoleText(ended ? line.substr(0, line.size() - 1) : line);
  if (ended) text += '\n';
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void printLine(std::string_view text) { writeLine(stdout, text); }

void printErrorLine(std::string_view text) { writeLine(stderr, text); }

}  // namespace wall_engine
