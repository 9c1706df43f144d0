#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wall_engine::detail {

/// The wall page whose text (UTF-8) is `page`, parsed as an HTML document and serialised again in
/// the page form, a leading byte-order mark dropped; inside the marker element "{{" and "{%" are
/// written with "&#123;". `page` is released once it is parsed.
std::string serializedWallPage(std::string page, std::string_view marker);

/// The pieces of the new page text, in order, for the serialised page `serialized`: the wrapper
/// "<html><head></head><body>" ... "</body></html>" removed, and "marker\n" and `lines` put in
/// place of the first `marker`. The pieces are views into `serialized`, `lines` and `marker`.
/// Empty when `serialized` holds no marker.
std::optional<std::vector<std::string_view>> updatedWallPieces(std::string_view serialized,
                                                               const std::vector<std::string>& lines,
                                                               std::string_view marker);

/// The new text of the wall page whose text is `page`: its serialised form with `lines` behind the
/// first marker, as updatedWallPieces gives it, in one text. Empty when the page holds no marker.
std::optional<std::string> updatedWallText(std::string page, const std::vector<std::string>& lines,
                                           std::string_view marker);

}  // namespace wall_engine::detail
