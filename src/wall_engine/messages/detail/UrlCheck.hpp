#pragma once

#include <string_view>

namespace wall_engine::detail {

/// True when `value` is a URI reference (RFC 3986) without a scheme (a relative reference, the
/// empty text included) or with the scheme http or https in any ASCII case. A value that is not a
/// URI reference fails: characters that RFC 3986 does not allow anywhere (white space, control
/// characters, "\", non-ASCII), a malformed scheme, a port that is not a decimal number, a bad
/// bracketed host, a broken percent escape.
bool passesUrlCheck(std::string_view value);

/// As passesUrlCheck; the scheme mailto passes too.
bool passesLinkCheck(std::string_view value);

}  // namespace wall_engine::detail
