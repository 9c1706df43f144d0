#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/value.hpp>

#include "node/Errors.hpp"

namespace node {

struct MomentumRecord;
struct DetailedMomentumPage;

/// Where the connection to the node stands.
enum class ConnectionState { uninitialized, connecting, running };

/// The one WebSocket (RFC 6455) connection to the ledger node, carrying JSON-RPC 2.0 requests,
/// with keep-alive pings and an automatic reconnect after a running connection ends. A "wss" URL
/// runs the WebSocket over TLS 1.2 or newer, with the node's certificate verified and its host
/// name or IP address checked; there is no way to turn the verification off.
///
/// Everything runs on the executor given at construction, which must be single-threaded. The
/// client prints nothing; its failures reach the caller only as exceptions of its operations.
/// Background work (reader, writer, keep-alive, reconnect) keeps the client's state alive by
/// itself, so the client object may go at any time; its destructor calls close().
class NodeClient {
public:
  /// `caFile`: a PEM file of the certificates trusted for "wss" connections instead of the
  /// system's trust store; empty: the system's trust store. It is read at every connection
  /// attempt, so a reconnect and each of its retries see a renewed file.
  explicit NodeClient(boost::asio::any_io_executor executor, std::string caFile = {});
  ~NodeClient();
  NodeClient(const NodeClient&) = delete;
  NodeClient& operator=(const NodeClient&) = delete;

  /// Opens the connection to `url` ("ws://host[:port][/path]", port 80 by default, or
  /// "wss://host[:port][/path]", port 443 by default), each attempt (name lookup, TCP, TLS and
  /// the WebSocket handshake together) limited to 5 s. Yields true once a connection runs.
  /// With `retry` false, yields false after one attempt that timed out or could not reach the
  /// node, and throws TlsError when the TLS handshake failed (a certificate that does not verify,
  /// no protocol version in common); with `retry` true, retries a timeout at once, and an
  /// unreachable node or a failed TLS handshake after a 5 s pause, without limit. Throws
  /// ConnectError for any other failure (whatever `retry` says): a URL that cannot be used, a CA
  /// file that cannot be read, a node that does not upgrade to WebSocket. Yields false at once,
  /// or as soon as it can, after close().
  boost::asio::awaitable<bool> connect(std::string url, bool retry);

  /// Sends one JSON-RPC request and yields the "result" member of the node's response (which may
  /// be null). Throws NoConnectionError at once, sending nothing, when no connection is open;
  /// RpcError for an error response; ConnectionClosedError when the connection ends first, or
  /// RequestTimeoutError (a ConnectionClosedError) when the request time limit runs out first.
  /// Cancelling the wait throws boost::system::system_error (operation_aborted). After a time limit
  /// or a cancellation a late response is ignored.
  boost::asio::awaitable<boost::json::value> request(std::string method, boost::json::array params);

  /// Limits how long each request sent from now on waits for its answer; zero or less: no limit
  /// (the default). The limit runs from the call of request.
  void setRequestTimeLimit(std::chrono::milliseconds limit);

  /// Replaces the keep-alive's 5-second timings for connections that start from now on (for
  /// tests): the ping `pingDelay` after the connection is up and after each pong, the close with
  /// 1001 when no pong and no other bytes came `pongTimeLimit` after the ping.
  void setKeepAliveTimes(std::chrono::milliseconds pingDelay, std::chrono::milliseconds pongTimeLimit);

  /// Replaces the connection's 5-second limits for attempts and connections that start from now
  /// on (for tests): the time limit of each connection attempt, the pause before the next attempt
  /// after an unreachable node or a failed TLS handshake, and the time limit of our close
  /// handshake.
  void setConnectionTimes(std::chrono::milliseconds attemptTimeLimit, std::chrono::milliseconds unreachablePause,
                          std::chrono::milliseconds closeHandshakeTimeLimit);

  /// "ledger.getFrontierMomentum": the newest momentum. Throws what request throws, or the
  /// conversion's error.
  boost::asio::awaitable<MomentumRecord> getFrontierMomentum();

  /// "ledger.getDetailedMomentumsByHeight" with [height, count], height raised to at least 1 and
  /// count lowered to at most 1024 (a count of 0 or less is sent unchanged). Throws what request
  /// throws, or the conversion's error.
  boost::asio::awaitable<DetailedMomentumPage> getDetailedMomentumsByHeight(std::int64_t height,
                                                                            std::int64_t count);

  /// The current connection state.
  ConnectionState state() const;

  /// How many connections came up so far, the first one and every reconnect.
  std::int64_t connectionsMade() const;

  /// Ends the connection (close code 1000) and stops connecting and reconnecting for good:
  /// pending requests fail with ConnectionClosedError, later requests with NoConnectionError.
  void close();

private:
  // A result with the storage it may live in (none: it owns its storage); the storage is
  // declared first, so that it goes after the result.
  struct Document {
    std::shared_ptr<boost::json::monotonic_resource> storage;
    boost::json::value result;
  };

  // As request, for the queries of this class, which convert the result before they let it go.
  boost::asio::awaitable<Document> requestDocument(std::string method, boost::json::array params);

  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace node
