#include "wall_engine/site/detail/PagePieces.hpp"

#include <array>
#include <cstddef>

namespace wall_engine::detail {

namespace {

constexpr std::size_t hashLength = 64;
constexpr std::string_view linkOpening = "<a href=\"";
constexpr std::string_view afterHash = "\"><span style=\"color:grey;\">";

// Elements without an end tag: a start tag of one opens nothing.
constexpr std::array<std::string_view, 19> voidElements = {
    "area", "base",  "basefont", "bgsound", "br",   "col",    "command", "embed", "frame", "hr",
    "img",  "input", "keygen",   "link",    "meta", "param",  "source",  "track", "wbr"};

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

bool isVoid(std::string_view name) {
  for (const std::string_view element : voidElements) {
    if (element.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; same && i < name.size(); ++i) same = lower(name[i]) == element[i];
    if (same) return true;
  }
  return false;
}

bool isUrlByte(char c) { return c != '"' && c != '<' && c != '>' && c != ' ' && c != '\t' && c != '\n' && c != '\r'; }

// A message line's link head found in the page: where its `<a` stands and its hash.
struct Head {
  std::size_t at;
  std::string_view hash;
};

// The next link head at or after `from` that begins its line of text (spaces and tabs aside); at
// == npos when there is none.
Head nextHead(std::string_view page, std::size_t from) {
  for (std::size_t found = page.find(afterHash, from); found != std::string_view::npos;
       found = page.find(afterHash, found + 1)) {
    if (found < hashLength) continue;
    const std::size_t hashAt = found - hashLength;
    bool hex = true;
    for (std::size_t i = hashAt; hex && i < found; ++i) hex = isHexDigit(page[i]);
    if (!hex) continue;
    std::size_t urlAt = hashAt;
    while (urlAt > 0 && isUrlByte(page[urlAt - 1])) --urlAt;
    if (urlAt < linkOpening.size() || page.substr(urlAt - linkOpening.size(), linkOpening.size()) != linkOpening)
      continue;
    const std::size_t at = urlAt - linkOpening.size();
    if (at < from) continue;
    std::size_t lineStart = at;
    while (lineStart > 0 && (page[lineStart - 1] == ' ' || page[lineStart - 1] == '\t')) --lineStart;
    if (lineStart > 0 && page[lineStart - 1] != '\n') continue;
    return Head{at, page.substr(hashAt, hashLength)};
  }
  return Head{std::string_view::npos, {}};
}

// Where the message line whose link head stands at `head` ends, looked for before `limit`: after
// the line feed behind the first `<br>` at the depth of the head, or npos. The page is in the
// form the serialiser writes (text with "<" escaped, attribute values in quotes), which is all a
// message line holds; a stray end tag counts as closing something.
std::size_t lineEnd(std::string_view page, std::size_t head, std::size_t limit) {
  long depth = 0;
  std::size_t i = head;
  while (i < limit) {
    i = page.find('<', i);
    if (i == std::string_view::npos || i >= limit) return std::string_view::npos;
    const std::string_view rest = page.substr(i, limit - i);
    if (rest.starts_with("<!--")) {
      const std::size_t close = rest.find("-->", 4);
      if (close == std::string_view::npos) return std::string_view::npos;
      i += close + 3;
      continue;
    }
    if (rest.size() >= 2 && rest[1] == '/') {
      const std::size_t close = rest.find('>');
      if (close == std::string_view::npos) return std::string_view::npos;
      --depth;
      i += close + 1;
      continue;
    }
    if (rest.size() < 2 || !isAsciiLetter(rest[1])) {
      ++i;
      continue;
    }
    std::size_t nameEnd = 1;
    while (nameEnd < rest.size() && rest[nameEnd] != ' ' && rest[nameEnd] != '\t' && rest[nameEnd] != '\n' &&
           rest[nameEnd] != '/' && rest[nameEnd] != '>')
      ++nameEnd;
    const std::string_view name = rest.substr(1, nameEnd - 1);
    // The tag ends at the first ">" outside a quoted attribute value.
    std::size_t close = nameEnd;
    char quote = 0;
    for (; close < rest.size(); ++close) {
      const char c = rest[close];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
    }
    if (close >= rest.size()) return std::string_view::npos;
    const bool selfClosing = rest[close - 1] == '/';
    if (depth <= 0 && name.size() == 2 && lower(name[0]) == 'b' && lower(name[1]) == 'r' &&
        i + close + 1 < page.size() && page[i + close + 1] == '\n')
      return i + close + 2;
    if (!selfClosing && !isVoid(name)) ++depth;
    i += close + 1;
  }
  return std::string_view::npos;
}

// Appends the text [from, to) of the page cut after each line feed.
void appendText(std::vector<PagePiece>& pieces, std::string_view page, std::size_t from, std::size_t to) {
  while (from < to) {
    const std::size_t feed = page.find('\n', from);
    const std::size_t end = feed == std::string_view::npos || feed >= to ? to : feed + 1;
    pieces.push_back(PagePiece{page.substr(from, end - from), {}});
    from = end;
  }
}

}  // namespace

bool PagePiece::isBlank() const {
  if (isMessageLine()) return false;
  for (const char c : text)
    if (c != ' ' && c != '\t' && c != '\n') return false;
  return true;
}

std::vector<PagePiece> pagePieces(std::string_view page) {
  std::vector<PagePiece> pieces;
  std::size_t done = 0;
  Head head = nextHead(page, 0);
  while (head.at != std::string_view::npos) {
    // The line takes its indentation along.
    std::size_t start = head.at;
    while (start > done && (page[start - 1] == ' ' || page[start - 1] == '\t')) --start;
    const Head next = nextHead(page, head.at + 1);
    const std::size_t limit = next.at == std::string_view::npos ? page.size() : next.at;
    std::size_t end = lineEnd(page, head.at, limit);
    if (end == std::string_view::npos) {
      // No line break of its own: the line ends with its line of text, or where the next begins.
      const std::size_t feed = page.find('\n', head.at);
      end = feed == std::string_view::npos || feed >= limit ? limit : feed + 1;
    }
    appendText(pieces, page, done, start);
    pieces.push_back(PagePiece{page.substr(start, end - start), head.hash});
    done = end;
    head = next.at != std::string_view::npos && next.at < done ? nextHead(page, done) : next;
  }
  appendText(pieces, page, done, page.size());
  return pieces;
}

}  // namespace wall_engine::detail
