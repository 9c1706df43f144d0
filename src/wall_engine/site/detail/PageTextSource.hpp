#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "html/PageStream.hpp"
#include "wall_engine/detail/Utf8.hpp"

namespace wall_engine::detail {

/// The wall page's text as a streaming parse reads it, piece by piece from `read`: a leading
/// byte-order mark dropped, every CR LF pair and lone CR turned into one LF, checked to be UTF-8.
/// The text lies in one buffer that is used over and over: before a piece is read into it, what
/// the parser has left behind goes and the rest moves to its front, so the memory held stays
/// small for any page size and is not fresh memory for every piece.
class PageTextSource final : public html::TextSource {
public:
  /// Fills `buffer` with up to `size` bytes of the page and returns how many; fewer than `size`
  /// only at the end of the page. Throws when the page cannot be read.
  using Reader = std::function<std::size_t(char* buffer, std::size_t size)>;

  /// The size of the pieces read, unless the parser asks for more at once.
  static constexpr std::size_t defaultPieceBytes = 64 * 1024;

  /// `capacity`: the bytes the page has (its size when it was checked).
  PageTextSource(std::size_t capacity, Reader read, std::size_t pieceBytes = defaultPieceBytes);

  html::TextWindow readable(std::size_t position, std::size_t wanted) override;
  /// Reads the first piece, if that has not been done, to see whether the page begins with a
  /// byte-order mark.
  std::size_t size() override;

  /// The offset in the page of the first malformed UTF-8 sequence; reading stopped there.
  std::optional<std::size_t> malformedAt() const { return check_.malformedAt(); }
  /// True when the page had more or fewer than `capacity` bytes: it changed after it was
  /// checked. Reading stopped at the end or at `capacity` + 1 bytes.
  bool changedSize() const { return changedSize_; }

private:
  void readPiece(std::size_t wanted);

  Reader read_;
  std::size_t capacity_;
  std::size_t pieceBytes_;
  std::unique_ptr<char[]> buffer_;
  std::size_t bufferBytes_ = 0;
  std::size_t offset_ = 0;     // where the text in the buffer begins in the page's text
  std::size_t filled_ = 0;     // bytes of text in the buffer
  std::size_t readBytes_ = 0;  // bytes of the page read
  bool ended_ = false;
  bool changedSize_ = false;
  bool byteOrderMark_ = false;  // the page begins with one
  bool afterCarriageReturn_ = false;  // the last byte read was a CR: a LF next is dropped
  Utf8Check check_;
};

}  // namespace wall_engine::detail
