#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace test_support {

/// How the peer meets a new TCP connection.
enum class PeerMode {
  webSocket,  ///< completes the WebSocket opening handshake
  plainHttp,  ///< answers the handshake request with a plain "200 OK" and no upgrade
  silent,     ///< accepts the TCP connection and never answers
  reset,      ///< accepts the TCP connection and resets it at once: a node that cannot be reached
};

/// TLS on the peer's connections ("wss"): the server's certificate and key as PEM files.
struct PeerTls {
  std::string certificateFile;
  std::string privateKeyFile;
  /// Offers TLS 1.0 only (at OpenSSL's security level 0, which still allows it).
  bool tls10Only = false;
  /// How long the peer waits after the TCP connection before it answers the TLS handshake.
  std::chrono::milliseconds handshakeDelay{0};
};

/// One WebSocket frame as it travels (opcode per RFC 6455, section 5.2; payload unmasked).
struct PeerFrame {
  bool fin = true;
  std::uint8_t opcode = 0;
  std::string payload;
};

/// A scriptable WebSocket server on 127.0.0.1 for tests of the node client. It speaks the frame
/// layer itself (RFC 6455, section 5), so that it can send what a correct server never would:
/// invalid UTF-8, reserved opcodes, masked frames, unanswered pings.
///
/// With PeerTls, every connection first runs the TLS handshake as its server, and the frames then
/// travel inside TLS; PeerMode says what happens after the TLS handshake.
///
/// Runs on the executor given at construction; nothing happens in the background: every step is
/// a coroutine that the test awaits. One connection is current at a time: accept() replaces it.
class ScriptedPeer {
public:
  /// Listens on 127.0.0.1 at `port` (0: a free port).
  explicit ScriptedPeer(boost::asio::any_io_executor executor, PeerMode mode = PeerMode::webSocket,
                        std::uint16_t port = 0, std::optional<PeerTls> tls = std::nullopt);
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  /// The port listened on.
  std::uint16_t port() const;
  /// "ws://<host>:<port>/", or "wss://<host>:<port>/" with TLS.
  std::string url(std::string_view host = "127.0.0.1") const;

  /// How later connections are met.
  void setMode(PeerMode mode);
  /// Whether pings are answered with pongs (on by default).
  void setAutoPong(bool on);

  /// Waits for the next TCP connection and meets it as the mode says; it becomes current. With
  /// TLS, a failed TLS handshake (the client refused the certificate, say) leaves no current
  /// connection; the error's text is kept in tlsFailure().
  boost::asio::awaitable<void> accept();

  /// Reads the next frame of the current connection as it comes, without answering anything.
  boost::asio::awaitable<PeerFrame> receiveFrame();
  /// Reads frames until a whole text message has arrived and yields it; pings are counted and
  /// answered when auto-pong is on. Throws std::runtime_error when a closing frame comes instead.
  boost::asio::awaitable<std::string> receiveText();
  /// Reads frames until a ping arrives (answering it when auto-pong is on) and yields its payload.
  /// Text messages read meanwhile are recorded.
  boost::asio::awaitable<std::string> receivePing();
  /// Reads frames until a closing frame arrives, answers it unless the peer closed first, closes
  /// the TCP connection and yields the status code (1005 when the frame carries none). Text
  /// messages read meanwhile are recorded; pings are handled as by receiveText.
  boost::asio::awaitable<std::uint16_t> receiveClose();

  /// Sends a text frame; the payload is sent as given, valid UTF-8 or not.
  boost::asio::awaitable<void> sendText(std::string_view payload);
  /// Sends a text frame in `pieces` writes of about the same size with `pause` between two of
  /// them, as a large message arrives over a slow link. Frames that other steps send meanwhile (a
  /// pong, say) follow the whole frame.
  boost::asio::awaitable<void> sendTextSlowly(std::string_view payload, int pieces,
                                              std::chrono::milliseconds pause);
  /// Sends the header of a text frame for `payload` but only its first `sentBytes` payload bytes:
  /// the frame stays unfinished.
  boost::asio::awaitable<void> sendTextPart(std::string_view payload, std::size_t sentBytes);
  /// Sends a binary frame (opcode 2).
  boost::asio::awaitable<void> sendBinary(std::string_view payload);
  /// Sends a closing frame with `code`.
  boost::asio::awaitable<void> sendClose(std::uint16_t code);
  /// Sends one frame whose first byte (FIN, RSV1-3, opcode) is `firstByte`, masked with a zero key
  /// when `masked` (servers must not mask).
  boost::asio::awaitable<void> sendFrame(std::uint8_t firstByte, std::string_view payload,
                                         bool masked = false);

  /// Closes the current TCP connection without a closing frame (and, with TLS, without ending
  /// TLS first).
  void dropConnection();
  /// Stops listening and closes the current connection.
  void stop();

  /// TCP connections accepted so far.
  int connectionCount() const;
  /// Pings received so far, on all connections.
  int pingCount() const;
  /// Text messages received so far, on all connections, in order.
  const std::vector<std::string>& receivedTexts() const;
  /// Why the last TLS handshake failed; empty when it did not.
  const std::string& tlsFailure() const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace test_support
