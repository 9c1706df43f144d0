/*
 * Splits a "ws" or "wss" URL into the parts the opening handshake needs, throwing
 * errors::invalidNodeUrl for any part it rejects. The scheme sets TLS and the default port, the
 * authority gives the host and an optional port, and the text after the authority becomes the
 * target.
 */
#include "node/detail/NodeUrl.hpp"

#include <charconv>
#include <cstddef>
#include <string_view>

#include "node/Errors.hpp"

namespace node::detail {

namespace {

// Only ASCII capitals of `text` are lowered, so `prefix` must be lower case; a text shorter than
// the prefix never matches.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

NodeUrl parseNodeUrl(const std::string& url) {
  NodeUrl result;
  std::string_view rest;
  if (startsWithNoCase(url, "ws://")) {
    rest = std::string_view(url).substr(5);
  } else if (startsWithNoCase(url, "wss://")) {
    rest = std::string_view(url).substr(6);
    result.secure = true;
    // A "wss" URL defaults to port 443; "ws" keeps the 80 that NodeUrl starts with.
    result.port = 443;
  } else {
    throw errors::invalidNodeUrl(url, "the scheme is neither ws nor wss");
  }
  std::size_t authorityEnd = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authorityEnd);
  std::string_view target = authorityEnd == std::string_view::npos ? "" : rest.substr(authorityEnd);
  // A fragment is never sent (RFC 6455, section 3).
  target = target.substr(0, target.find('#'));

  if (authority.find('@') != std::string_view::npos) {
    throw errors::invalidNodeUrl(url, "user information is not supported");
  }
  std::string_view portText;
  // A bracketed IPv6 literal keeps its host without brackets, and only ':' and a port may follow
  // ']': "[::1]:9000" gives host "::1" and port text "9000".
  if (!authority.empty() && authority.front() == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) throw errors::invalidNodeUrl(url, "the IPv6 address lacks its \"]\"");
    result.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') throw errors::invalidNodeUrl(url, "unexpected text after the IPv6 address");
      portText = after.substr(1);
      if (portText.empty()) throw errors::invalidNodeUrl(url, "the port is empty");
    }
  } else {
    std::size_t colon = authority.find(':');
    result.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      portText = authority.substr(colon + 1);
      if (portText.empty()) throw errors::invalidNodeUrl(url, "the port is empty");
    }
  }
  if (result.host.empty()) throw errors::invalidNodeUrl(url, "the host is missing");
  if (!portText.empty()) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), value);
    // The digits must fill the whole port text and give 1 to 65535.
    if (ec != std::errc{} || end != portText.data() + portText.size() || value == 0 ||
        value > 65535 || portText.front() == '+') {
      throw errors::invalidNodeUrl(url, "invalid port \"" + std::string(portText) + "\"");
    }
    result.port = static_cast<std::uint16_t>(value);
  }
  result.hostHeader = std::string(authority);
  result.target = target.empty() || target.front() != '/' ? "/" + std::string(target)
                                                          : std::string(target);
  return result;
}

}  // namespace node::detail
