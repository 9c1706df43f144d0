// Messages shaped to make the HTML parser and the sanitiser work hard: each repeats a small piece
// of markup to a given size, in a form that a known cost path of tree construction multiplies
// (rebuilt formatting elements, the adoption agency algorithm, walks of the stack of open
// elements and of the list of active formatting elements, foster parenting, deep nesting, many
// attributes), next to plain text of the same size. Shared by sanitizer-shapes-bench and the
// sanitiser fuzz target, whose cost oracle they seed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace bench_support {

/// A distinct short attribute name for every `index`: a letter, then base-36 digits.
inline std::string distinctName(std::size_t index) {
  static constexpr std::string_view digits = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string name(1, digits[index % 26]);
  for (index /= 26; index > 0; index /= 36) name += digits[index % 36];
  return name;
}

/// `prefix`, then `unit` as often as it fits in `bytes`, then `suffix`.
inline std::string repeated(std::string_view prefix, std::string_view unit, std::size_t bytes,
                            std::string_view suffix = {}) {
  std::string text(prefix);
  while (text.size() + unit.size() + suffix.size() <= bytes) text += unit;
  text += suffix;
  return text;
}

/// `prefix`, `opening` n times, `closing` n times: n as large as fits in `bytes`.
inline std::string openedThenClosed(std::string_view prefix, std::string_view opening,
                                    std::string_view closing, std::size_t bytes) {
  const std::size_t count = (bytes - prefix.size()) / (opening.size() + closing.size());
  std::string text(prefix);
  for (std::size_t i = 0; i < count; ++i) text += opening;
  for (std::size_t i = 0; i < count; ++i) text += closing;
  return text;
}

/// `prefix`, then formatting start tags of `tag` that differ by an attribute name (so that the
/// three-of-a-kind limit never removes one) over half of `bytes`, then `unit` to the end.
inline std::string distinctFormattingThen(std::string_view prefix, std::string_view tag,
                                          std::string_view unit, std::size_t bytes) {
  std::string text(prefix);
  for (std::size_t i = 0; text.size() < bytes / 2; ++i) text += "<" + std::string(tag) + " " + distinctName(i) + ">";
  return repeated(text, unit, bytes);
}

/// One generated shape: a name for the tables and a maker of a message of about `bytes` bytes.
struct HostileShape {
  std::string_view name;
  std::string (*make)(std::size_t bytes);
};

/// The shapes; the first is plain text, the yardstick of the others.
inline const std::vector<HostileShape>& hostileShapes() {
  static const std::vector<HostileShape> shapes{
      {"plain text", [](std::size_t n) { return repeated("", "lorem ipsum dolor sit amet ", n); }},
      // Formatting elements closed by each new paragraph are rebuilt inside the next one.
      {"rebuilt b, distinct attributes", [](std::size_t n) { return distinctFormattingThen("<p>", "b", "<p>x", n); }},
      {"rebuilt b, one long title",
       [](std::size_t n) { return repeated("<p><b title=\"" + std::string(n / 2, 't') + "\">", "<p>x", n); }},
      {"rebuilt, three of each tag",
       [](std::size_t n) {
         std::string opened = "<p>";
         for (std::string_view tag : {"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike",
                                      "strong", "tt", "u"})
           for (int i = 0; i < 3; ++i) opened += "<" + std::string(tag) + ">";
         return repeated(opened, "<p>x", n);
       }},
      {"rebuilt in table cells", [](std::size_t n) { return distinctFormattingThen("", "i", "<table><td>x</table>", n); }},
      // The adoption agency algorithm: each end tag moves the formatting element below the next block.
      {"adoption agency, b", [](std::size_t n) { return openedThenClosed("<b>", "<div>", "</b>", n); }},
      {"adoption agency, a", [](std::size_t n) { return openedThenClosed("<a href=x>", "<div>", "</a>", n); }},
      {"adoption agency, nested formatting",
       [](std::size_t n) { return openedThenClosed("<b>", "<i><div>", "</i></b>", n); }},
      {"adoption agency, long inner walk",
       [](std::size_t n) {
         std::string text = repeated("<b>", "<i>", n / 2, "<div>");
         return repeated(text, "<span>", n - 8, "</b></b>");
       }},
      {"adoption agency, distinct formatting", [](std::size_t n) { return distinctFormattingThen("<b>", "i", "<div></b>", n); }},
      {"links in links", [](std::size_t n) { return repeated("", "<a>x", n); }},
      // A link in blocks: on the page, inside the line's own link, its start tag runs the
      // adoption agency algorithm on that link across the blocks.
      {"links in nested divs", [](std::size_t n) { return repeated("", "<div><div><div><div><div><div><div><div><a>x</a>", n); }},
      {"nobr in nobr", [](std::size_t n) { return repeated("", "<nobr>x", n); }},
      // Walks of the list of active formatting elements.
      {"formatting list walk", [](std::size_t n) { return distinctFormattingThen("", "b", "<i>", n); }},
      {"formatting list walk, a", [](std::size_t n) { return distinctFormattingThen("<a>", "b", "<a>", n); }},
      {"end tags over formatting", [](std::size_t n) { return distinctFormattingThen("<i>", "b", "<div></i>", n); }},
      // Deep trees and walks of the stack of open elements.
      {"deep div", [](std::size_t n) { return repeated("", "<div>", n); }},
      {"deep b", [](std::size_t n) { return repeated("", "<b>", n); }},
      {"deep unknown, other end tags", [](std::size_t n) { return openedThenClosed("", "<x>", "</y>", n); }},
      {"deep svg, other end tags", [](std::size_t n) { return openedThenClosed("<svg>", "<g>", "</x>", n); }},
      {"nested lists", [](std::size_t n) { return repeated("", "<ul><li>", n); }},
      {"list items", [](std::size_t n) { return repeated("<ul>", "<li>x", n); }},
      {"definitions", [](std::size_t n) { return repeated("<dl>", "<dd>x<dt>y", n); }},
      {"unclosed paragraphs", [](std::size_t n) { return repeated("", "<p>", n); }},
      {"stray paragraph ends", [](std::size_t n) { return repeated("", "</p>", n); }},
      // Tables: foster parenting and the elements that the parser adds.
      {"foster parenting", [](std::size_t n) { return repeated("<table>", "<b>x", n); }},
      // Links and formatting foster-parented out of tables that follow one another, and into
      // one table: the adoption agency algorithm closes each link, the formatting is rebuilt.
      {"foster parenting, links in sibling tables", [](std::size_t n) { return repeated("", "<table><a><b><i>x", n); }},
      {"foster parenting, links in sibling rows", [](std::size_t n) { return repeated("", "<table><tr><a><b><i>x", n); }},
      {"foster parenting, links in one table", [](std::size_t n) { return repeated("<table>", "<b><i><a>x", n); }},
      {"nested tables", [](std::size_t n) { return repeated("", "<table><td>", n); }},
      {"table cells", [](std::size_t n) { return repeated("<table>", "<td>", n); }},
      // Tag tokens and text that cost the tokenizer or the escaping.
      {"many attributes", [](std::size_t n) {
         std::string text = "<b";
         for (std::size_t i = 0; text.size() + 8 < n; ++i) text += " " + distinctName(i);
         return text + ">x</b>";
       }},
      {"duplicate attributes", [](std::size_t n) { return repeated("<b", " title=x", n - 5, ">x</b>"); }},
      {"select with selectedcontent",
       [](std::size_t n) { return repeated("<select><button><selectedcontent></selectedcontent></button>", "<option>x", n); }},
      {"ampersands", [](std::size_t n) { return repeated("", "&", n); }},
      {"braces", [](std::size_t n) { return repeated("", "{", n); }},
  };
  return shapes;
}

}  // namespace bench_support
