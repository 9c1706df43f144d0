#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wall_engine::detail {

/// The new text of the wall page whose text (UTF-8) is `page`: the page parsed as an HTML document
/// and serialised again, a leading byte-order mark dropped, the wrapper "<html><head></head><body>"
/// ... "</body></html>" removed, and "marker\n" and `lines` put in place of the first `marker`;
/// inside the marker element "{{" and "{%" are written with "&#123;". Empty when the serialised
/// page holds no marker.
std::optional<std::string> updatedWallText(std::string page, const std::vector<std::string>& lines,
                                           std::string_view marker);

}  // namespace wall_engine::detail
