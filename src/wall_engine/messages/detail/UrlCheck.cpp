#include "wall_engine/messages/detail/UrlCheck.hpp"

#include <algorithm>
#include <boost/url/parse.hpp>

namespace wall_engine::detail {
namespace {

namespace urls = boost::urls;

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view lowerB) {
  return a.size() == lowerB.size() && std::equal(a.begin(), a.end(), lowerB.begin(), [](char x, char y) {
           return (x >= 'A' && x <= 'Z' ? static_cast<char>(x - 'A' + 'a') : x) == y;
         });
}

bool isDecimal(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Parses `value` as a URI reference: false when it is not one; else true with `scheme` set to its
// scheme, or to the empty text for a relative reference.
bool schemeOf(std::string_view value, std::string_view& scheme) {
  const auto parsed = urls::parse_uri_reference(value);
  if (!parsed) return false;
  const urls::url_view& url = *parsed;
  if (url.has_authority()) {
    // RFC 3986 section 3.3: behind an authority the path is empty or begins with "/". Boost.URL
    // 1.81 reads "http://a:b/" as port "" and path "b/"; such a reference is malformed (its port
    // is not a number) and fails here.
    const std::string_view path = url.encoded_path();
    if (!path.empty() && path.front() != '/') return false;
    if (url.has_port() && !isDecimal(url.port())) return false;
  }
  scheme = url.has_scheme() ? std::string_view(url.scheme()) : std::string_view();
  return true;
}

}  // namespace

bool passesUrlCheck(std::string_view value) {
  std::string_view scheme;
  if (!schemeOf(value, scheme)) return false;
  return scheme.empty() || equalsIgnoringAsciiCase(scheme, "http") ||
         equalsIgnoringAsciiCase(scheme, "https");
}

bool passesLinkCheck(std::string_view value) {
  std::string_view scheme;
  if (!schemeOf(value, scheme)) return false;
  return scheme.empty() || equalsIgnoringAsciiCase(scheme, "http") ||
         equalsIgnoringAsciiCase(scheme, "https") || equalsIgnoringAsciiCase(scheme, "mailto");
}

}  // namespace wall_engine::detail
