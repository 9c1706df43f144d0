#include "wall_engine/site/detail/WallPageText.hpp"

#include <algorithm>
#include <utility>

#include "html/Node.hpp"

namespace wall_engine::detail {
namespace {

// What the document serialisation wraps around body content, removed again from the page.
constexpr std::string_view openingWrapper = "<html><head></head><body>";
constexpr std::string_view closingWrapper = "</body></html>";
constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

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

// Takes the serialised page from the parser: holds it until the marker element's start tag is
// written, then writes the part up to it (without the opening wrapper), the lines and the rest
// (without the closing wrappers) to the output, as updatedWallPieces puts them together. Writes
// nothing when the marker stands inside an element that cannot keep the lines in it.
class WallPageSink final : public html::PageSink {
public:
  WallPageSink(const std::vector<std::string>& lines, UpdatedPageOutput& output) : lines_(lines), output_(output) {}

  void write(std::string_view text) override {
    if (found_) return writeTail(text);
    if (!unguarded_) head_.append(text);
  }

  void guardStartTagWritten(std::string_view unguardedAncestor) override {
    const std::string head = std::move(head_);
    head_.clear();
    head_.shrink_to_fit();
    if (!unguardedAncestor.empty()) {
      unguarded_ = true;
      return;
    }
    found_ = true;
    pieces_.reserve(lines_.size() + 8);
    appendWithout(pieces_, head, openingWrapper);
    pieces_.push_back("\n");
    for (const std::string& line : lines_) pieces_.push_back(line);
    output_.write(pieces_);
    pieces_.clear();
    pieces_.shrink_to_fit();
  }

  /// Writes what is still held; how the update went (written, noMarker or unguarded).
  StreamedUpdate finish() {
    if (unguarded_) return StreamedUpdate::unguarded;
    if (!found_) return StreamedUpdate::noMarker;
    const std::string_view rest = pending_;
    output_.write(std::span<const std::string_view>(&rest, 1));
    pending_.clear();
    return StreamedUpdate::written;
  }

private:
  // Removes every closing wrapper from the rest of the page, also across the texts it comes in:
  // the last bytes, which may begin one, wait for the next text.
  void writeTail(std::string_view text) {
    pending_.append(text);
    std::string_view rest = pending_;
    for (std::size_t at = rest.find(closingWrapper); at != std::string_view::npos; at = rest.find(closingWrapper)) {
      pieces_.push_back(rest.substr(0, at));
      rest.remove_prefix(at + closingWrapper.size());
    }
    const std::size_t kept = std::min(rest.size(), closingWrapper.size() - 1);
    pieces_.push_back(rest.substr(0, rest.size() - kept));
    output_.write(pieces_);
    pieces_.clear();
    pending_.erase(0, pending_.size() - kept);
  }

  const std::vector<std::string>& lines_;
  UpdatedPageOutput& output_;
  bool found_ = false;
  bool unguarded_ = false;
  std::string head_;     // the serialised page so far, until the marker element's start tag
  std::string pending_;  // the rest of the page not yet looked at for closing wrappers
  std::vector<std::string_view> pieces_;
};

}  // namespace

SerializedWallPage serializedWallPage(std::string page, std::string_view marker) {
  std::string_view source = page;
  if (source.substr(0, byteOrderMark.size()) == byteOrderMark) source.remove_prefix(byteOrderMark.size());
  const html::Document document = html::parseDocument(source);
  // The tree holds copies of the text it needs: a large page is not held three times over.
  page.clear();
  page.shrink_to_fit();
  html::PageSerializeOptions options;
  options.braceGuardStartTag = marker;
  SerializedWallPage serialized;
  serialized.text = html::serializePage(*document.root(), options, serialized.marker);
  serialized.workExhausted = document.workExhausted();
  return serialized;
}

StreamedUpdateResult streamWallUpdate(html::TextSource& page, const std::vector<std::string>& lines,
                                      std::string_view marker, UpdatedPageOutput& output) {
  WallPageSink sink(lines, output);
  html::PageSerializeOptions options;
  options.braceGuardStartTag = marker;
  html::PageStreamResult result = html::streamPage(page, sink, options);
  if (result.workExhausted) return {StreamedUpdate::workExhausted, result.givenUp, result.peakNodes, {}};
  if (result.givenUp != html::PageGivenUp::no)
    return {StreamedUpdate::needsWholeTree, result.givenUp, result.peakNodes, {}};
  return {sink.finish(), result.givenUp, result.peakNodes, std::move(result.guard)};
}

std::vector<std::string_view> updatedWallPieces(std::string_view serialized, const std::vector<std::string>& lines,
                                                std::size_t afterMarker) {
  std::vector<std::string_view> pieces;
  pieces.reserve(lines.size() + 8);
  appendWithout(pieces, serialized.substr(0, afterMarker), openingWrapper);
  pieces.push_back("\n");
  for (const auto& line : lines) pieces.push_back(line);
  appendWithout(pieces, serialized.substr(afterMarker), closingWrapper);
  return pieces;
}

std::optional<std::string> updatedWallText(std::string page, const std::vector<std::string>& lines,
                                           std::string_view marker, html::PageGuardPlace* place,
                                           bool* workExhausted) {
  const SerializedWallPage serialized = serializedWallPage(std::move(page), marker);
  if (place != nullptr) *place = serialized.marker;
  if (workExhausted != nullptr) *workExhausted = serialized.workExhausted;
  if (serialized.workExhausted || serialized.marker.count == 0 || !serialized.marker.unguardedAncestor.empty())
    return std::nullopt;
  const std::vector<std::string_view> pieces =
      updatedWallPieces(serialized.text, lines, serialized.marker.afterStartTag);
  std::size_t size = 0;
  for (const std::string_view piece : pieces) size += piece.size();
  std::string updated;
  updated.reserve(size);
  for (const std::string_view piece : pieces) updated += piece;
  return updated;
}

std::optional<std::string> wallPageForm(std::string page, std::string_view marker) {
  const SerializedWallPage serialized = serializedWallPage(std::move(page), marker);
  if (serialized.marker.count == 0 || !serialized.marker.unguardedAncestor.empty()) return std::nullopt;
  const std::string_view text = serialized.text;
  std::vector<std::string_view> pieces;
  appendWithout(pieces, text.substr(0, serialized.marker.afterStartTag), openingWrapper);
  appendWithout(pieces, text.substr(serialized.marker.afterStartTag), closingWrapper);
  std::string form;
  form.reserve(text.size());
  for (const std::string_view piece : pieces) form += piece;
  return form;
}

}  // namespace wall_engine::detail
