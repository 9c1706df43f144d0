#pragma once

#include <string_view>
#include <vector>

namespace wall_engine::detail {

/// One piece of a wall page's text: a message line, or one line of the other text.
struct PagePiece {
  std::string_view text;
  /// A message line's block hash (64 lower-case hexadecimal digits); empty for other text.
  std::string_view hash;

  bool isMessageLine() const { return !hash.empty(); }
  /// Other text that holds nothing but spaces, tabs and its line feed (an empty line).
  bool isBlank() const;
};

/// Cuts `page` into pieces that together are the whole text, in order. A message line begins its
/// line of text (after spaces and tabs, which belong to it) with its link head: `<a href="`, a URL
/// (no quote, angle bracket or white space in it), the block hash and
/// `"><span style="color:grey;">` (a message cannot write that span: the sanitiser drops every
/// style attribute). It ends after the line feed that follows its own line break: the first
/// `<br>` that no element opened after the head encloses. When no such line break comes before
/// the next head (a line damaged by hand), the message line ends with its line of text. Every
/// other text is cut after each line feed, so that every piece but the page's last ends with one.
/// The URL is not compared with a setting, so the lines written under an earlier explorer setting
/// count too.
std::vector<PagePiece> pagePieces(std::string_view page);

}  // namespace wall_engine::detail
