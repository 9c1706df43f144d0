#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "html/PageStream.hpp"
#include "wall_engine/detail/Utf8.hpp"

namespace wall_engine::detail {

/// The wall page's text as a streaming parse reads it, piece by piece from `read`: a leading
/// byte-order mark dropped, every CR LF pair and lone CR turned into one LF, checked to be UTF-8.
/// The text lies in one reserved address range; the part the parser has left behind is given
/// back to the system (and made unreadable), so the memory held stays small for any page size.
class PageTextSource final : public html::TextSource {
public:
  /// Fills `buffer` with up to `size` bytes of the page and returns how many; fewer than `size`
  /// only at the end of the page. Throws when the page cannot be read.
  using Reader = std::function<std::size_t(char* buffer, std::size_t size)>;

  /// The size of the pieces read, unless the parser asks for more at once.
  static constexpr std::size_t defaultPieceBytes = 64 * 1024;

  /// `capacity`: the most bytes the page may have (its size when it was checked).
  PageTextSource(std::size_t capacity, Reader read, std::size_t pieceBytes = defaultPieceBytes);
  ~PageTextSource() override;
  PageTextSource(const PageTextSource&) = delete;
  PageTextSource& operator=(const PageTextSource&) = delete;

  std::string_view readable(std::size_t position, std::size_t wanted) override;
  /// Reads the first piece, if that has not been done, to see whether the page begins with a
  /// byte-order mark.
  std::size_t size() override;

  /// The offset in the page of the first malformed UTF-8 sequence; reading stopped there.
  std::optional<std::size_t> malformedAt() const { return check_.malformedAt(); }
  /// True when the page had more than `capacity` bytes; reading stopped there.
  bool overran() const { return overran_; }

private:
  void readPiece(std::size_t wanted);
  void giveBack(std::size_t position);

  Reader read_;
  std::size_t capacity_;
  std::size_t pieceBytes_;
  char* base_ = nullptr;
  std::size_t reserved_ = 0;  // bytes of address range at base_
  std::size_t filled_ = 0;    // bytes of text at base_
  std::size_t released_ = 0;  // bytes at base_ given back
  std::size_t readBytes_ = 0; // bytes of the page read
  bool ended_ = false;
  bool overran_ = false;
  bool byteOrderMark_ = false;  // the page begins with one
  bool afterCarriageReturn_ = false;  // the last byte read was a CR: a LF next is dropped
  Utf8Check check_;
};

}  // namespace wall_engine::detail
