#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace wall_engine::detail {

/// The text in front of a block hash in a message line's link: `<a href="` and the explorer's
/// transaction URL prefix.
std::string messageLinkOpening(std::string_view explorerTransactionUrl);

/// Finds the links of message lines in a text given in pieces, also a link split across pieces: a
/// link is `opening`, a block hash of 64 lower-case hexadecimal digits, and the text that follows
/// the hash in every message line, `"><span style="color:grey;">`. A message's own text cannot
/// hold this form: the sanitiser drops every style attribute, escapes "<" in text and the double
/// quote in attribute values, so each one found is the head of a line.
class MessageLinkScanner {
public:
  /// Called for each link, in the order they stand, with the offset of its opening in the whole
  /// text and its hash (a view valid during the call).
  using Found = std::function<void(std::size_t offset, std::string_view hash)>;

  MessageLinkScanner(std::string opening, Found found);
  MessageLinkScanner(const MessageLinkScanner&) = delete;  // the searcher points into opening_
  MessageLinkScanner& operator=(const MessageLinkScanner&) = delete;

  /// Scans the next piece of the text.
  void add(std::string_view piece);

private:
  void scan(std::string_view text, std::size_t base, std::size_t startsBelow, std::size_t endsBeyond);

  std::string opening_;
  std::boyer_moore_horspool_searcher<std::string::const_iterator> searcher_;
  Found found_;
  std::size_t length_;      // of a whole link
  std::string carry_;       // the last length_ - 1 bytes of the text so far, or all of it when shorter
  std::size_t offset_ = 0;  // offset of the next piece in the whole text
};

}  // namespace wall_engine::detail
