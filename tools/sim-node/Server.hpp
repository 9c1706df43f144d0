#pragma once

#include <cstdint>
#include <string>

#include "RpcNode.hpp"

namespace sim_node {

/// Where and how the simulated node listens.
struct ServerOptions {
  std::uint16_t port = 35998;        // 0 picks a free port
  std::int64_t intervalSeconds = 0;  // a new momentum every so many seconds; 0: the frontier stays
  bool noPong = false;               // leave WebSocket pings unanswered
  bool stopOnEof = false;            // end when standard input reaches its end (the parent is gone)
  std::string tlsCertificateFile;    // with tlsKeyFile: serve wss (WebSocket over TLS); empty: ws
  std::string tlsKeyFile;
};

/// Listens on 127.0.0.1, prints "listening on 127.0.0.1:PORT" once ready and serves WebSocket
/// clients (over TLS when a certificate is given) until SIGINT or SIGTERM (or the end of standard input, with `stopOnEof`). Returns the process's exit status.
int runServer(RpcNode& node, const ServerOptions& options);

}  // namespace sim_node
