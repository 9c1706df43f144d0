#pragma once

#include <cstdint>
#include <string>

namespace node::detail {

/// The parts of a "ws" or "wss" URI (RFC 6455, section 3) that the opening handshake needs.
struct NodeUrl {
  bool secure = false;     // "wss": the WebSocket runs over TLS
  std::string host;        // for name lookup: without the brackets of an IPv6 literal
  std::uint16_t port = 80;
  std::string hostHeader;  // the authority as written, for the Host header field
  std::string target;      // path and query, "/" at least
};

/// Splits a "ws" or "wss" URL into its parts. Throws ConnectError naming what is wrong (the URL
/// without its user information).
NodeUrl parseNodeUrl(const std::string& url);

}  // namespace node::detail
