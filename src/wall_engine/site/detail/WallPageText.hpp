#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "html/PageStream.hpp"

namespace wall_engine::detail {

/// A wall page in its normal form, where its marker element stands in it, and whether its parse
/// used up the parser's work bound (html::Document::workExhausted): the text is then not the page
/// that a browser reads, and must not be written back.
struct SerializedWallPage {
  std::string text;
  html::PageGuardPlace marker;
  bool workExhausted = false;
};

/// The wall page whose text (UTF-8) is `page`, parsed as an HTML document and serialised again in
/// the page form, a leading byte-order mark dropped; inside the marker element (the first element
/// of the document whose start tag in that form is `marker`) "{{" and "{%" are written with
/// "&#123;". `page` is released once it is parsed.
SerializedWallPage serializedWallPage(std::string page, std::string_view marker);

/// The pieces of the new page text, in order, for the serialised page `serialized` whose marker
/// element's start tag ends at `afterMarker`: the wrapper "<html><head></head><body>" ...
/// "</body></html>" removed, and "\n" and `lines` put right after that start tag. The pieces are
/// views into `serialized` and `lines`.
std::vector<std::string_view> updatedWallPieces(std::string_view serialized, const std::vector<std::string>& lines,
                                                std::size_t afterMarker);

/// The new text of the wall page whose text is `page`: its serialised form with `lines` behind the
/// marker element's start tag, as updatedWallPieces gives it, in one text. Empty when the page's
/// parse used up the parser's work bound, the page holds no marker element or the marker stands
/// inside an element that cannot keep the lines in it (html::unguardedAncestor); `place`, unless
/// null, gets where the marker stands, and `workExhausted`, unless null, whether the work bound
/// was used up.
std::optional<std::string> updatedWallText(std::string page, const std::vector<std::string>& lines,
                                           std::string_view marker, html::PageGuardPlace* place = nullptr,
                                           bool* workExhausted = nullptr);

/// The page whose text (UTF-8) is `page` in the normal form that a wall update writes, with
/// nothing put behind the marker: its serialised form without the wrapper "<html><head></head><body>"
/// ... "</body></html>". Empty when the page holds no marker element or the marker stands inside
/// an element that cannot keep the lines in it.
std::optional<std::string> wallPageForm(std::string page, std::string_view marker);

/// Where a streamed update puts the new page text.
class UpdatedPageOutput {
public:
  virtual ~UpdatedPageOutput() = default;
  /// Takes the next pieces of the new text, in order. The first call comes once the marker has
  /// been found: without a marker there is none.
  virtual void write(std::span<const std::string_view> pieces) = 0;
};

/// How a streamed update went.
enum class StreamedUpdate {
  written,         // the whole new text went to the output
  noMarker,        // the serialised page holds no marker: nothing went to the output
  needsWholeTree,  // the page could not be streamed: throw away what the output got
  unguarded,       // the marker stands inside an element that cannot keep the lines in it:
                   // nothing went to the output
  workExhausted,   // the parse used up the parser's work bound (SerializedWallPage): throw away
                   // what the output got
};

/// How a streamed update went, why the parser gave the page up if it did, the most parser
/// nodes held at once, and where the marker stands (unless the page was given up).
struct StreamedUpdateResult {
  StreamedUpdate outcome;
  html::PageGivenUp givenUp;
  std::size_t peakNodes;
  html::PageGuardPlace marker;
};

/// The update that updatedWallPieces describes, made while the page text that `page` hands out
/// (preprocessed, without a byte-order mark) is parsed (html::streamPage): the part before the
/// marker element is held until its start tag is written, the rest goes to `output` as it is
/// serialised.
StreamedUpdateResult streamWallUpdate(html::TextSource& page, const std::vector<std::string>& lines,
                                      std::string_view marker, UpdatedPageOutput& output);

}  // namespace wall_engine::detail
