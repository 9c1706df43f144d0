#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "wall_engine/messages/detail/SanitizerPolicy.hpp"

namespace wall_engine::detail {

/// How often HtmlSanitizer sanitises its own output again at most, for a message whose tree the
/// parser repaired by moving nodes, before the output counts as unsettled.
inline constexpr int maxPassesAgain = 3;

/// The two forms in which HtmlSanitizer writes a message: the message form (HtmlSanitizer::sanitize)
/// and the line form (HtmlSanitizer::sanitizeForLine).
enum class SanitizedForm : std::uint8_t { message, line };

/// The sanitised text of `text` as HtmlSanitizer gives it in `form`, with at most `passesAgain`
/// passes over its own output, under the policy `tables` (defined beside HtmlSanitizer).
std::string sanitizeSettled(std::string_view text, int passesAgain, SanitizedForm form = SanitizedForm::message,
                            const PolicyTables& tables = policyTables);

/// The whole message as text, for a message whose sanitised text does not settle: its characters
/// as the parser reads them (invalid UTF-8 replaced by U+FFFD, line ends made line feeds, U+0000
/// replaced by U+FFFD), with "&", "<" and ">" escaped (and U+00A0 as "&nbsp;" in the line form)
/// and template delimiters guarded.
std::string escapedMessage(std::string_view text, SanitizedForm form = SanitizedForm::message);

}  // namespace wall_engine::detail
