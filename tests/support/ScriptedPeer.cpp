/*
 * A WebSocket test server that writes and parses frames by hand over a TCP or TLS stream, so a
 * test can send frames a real server would not. ScriptedPeer forwards to Impl, which owns the
 * acceptor, the current connection and the counters. accept() replaces the current connection,
 * runs the TLS handshake if configured, and lets meet() handle the opening exchange for the mode.
 * Reads go through readFrame() and next(), which answers pings and closing frames. Every write
 * goes through writeSlowly(), which uses the writeGate timer so writers take turns. Nothing runs
 * unless a test awaits one of these coroutines.
 */
#include "support/ScriptedPeer.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/ssl.h>

namespace test_support {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

// A completion token that returns the error code in a tuple instead of throwing; it is used where
// a failure (a cancelled wait, a failed write or handshake) is handled by hand.
constexpr auto useTuple = net::as_tuple(net::use_awaitable);

// Opcodes (RFC 6455, section 5.2).
constexpr std::uint8_t continuationFrame = 0x0;
constexpr std::uint8_t textFrame = 0x1;
constexpr std::uint8_t binaryFrame = 0x2;
constexpr std::uint8_t closeFrame = 0x8;
constexpr std::uint8_t pingFrame = 0x9;
constexpr std::uint8_t pongFrame = 0xA;
constexpr std::uint8_t finBit = 0x80;

// Status code of a closing frame without a body (RFC 6455, section 7.4.1).
constexpr std::uint16_t noStatusReceived = 1005;

// Builds one frame: the caller's first byte, then the 7-bit, 16-bit or 64-bit length form with the
// mask bit set when `masked`, then the four key bytes, then the payload unchanged.
std::string encodeFrame(std::uint8_t firstByte, std::string_view payload, bool masked) {
  std::string out;
  out.push_back(static_cast<char>(firstByte));
  const std::uint8_t maskBit = masked ? 0x80 : 0x00;
  const std::uint64_t size = payload.size();
  // For example, a 300-byte payload takes the 16-bit form, so the bytes after the first are 126
  // (plus the mask bit if set), 0x01 and 0x2C.
  if (size < 126) {
    out.push_back(static_cast<char>(maskBit | size));
  } else if (size <= 0xFFFF) {
    out.push_back(static_cast<char>(maskBit | 126));
    out.push_back(static_cast<char>(size >> 8));
    out.push_back(static_cast<char>(size & 0xFF));
  } else {
    out.push_back(static_cast<char>(maskBit | 127));
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((size >> shift) & 0xFF));
  }
  if (masked) out.append(4, '\0');  // a zero masking key leaves the payload as it is
  out.append(payload);
  return out;
}

// One accepted connection: the TCP socket, or TLS on it.
struct PeerStream {
  // The plain TCP connection. The TLS constructor below wraps the socket in an ssl::stream whose
  // server handshake accept() still has to run.
  explicit PeerStream(tcp::socket socket)
      : stream(std::in_place_type<tcp::socket>, std::move(socket)) {}
  PeerStream(tcp::socket socket, ssl::context& context)
      : stream(std::in_place_type<ssl::stream<tcp::socket>>, std::move(socket), context) {}

  tcp::socket& socket() {
    return std::visit([](auto& s) -> tcp::socket& { return beast::get_lowest_layer(s); }, stream);
  }
  // Completes only when the whole buffer is filled, and throws on failure or end of stream, so
  // readFrame never sees a short read.
  net::awaitable<void> read(net::mutable_buffer buffer) {
    return std::visit([&](auto& s) { return readExactly(s, buffer); }, stream);
  }
  // Reports failure in the tuple instead of throwing, so writeSlowly can reopen the gate before it
  // raises the error.
  net::awaitable<std::tuple<boost::system::error_code, std::size_t>> write(net::const_buffer bytes) {
    return std::visit([&](auto& s) { return net::async_write(s, bytes, useTuple); }, stream);
  }

  template <class Stream>
  static net::awaitable<void> readExactly(Stream& s, net::mutable_buffer buffer) {
    co_await net::async_read(s, buffer, net::use_awaitable);
  }

  std::variant<tcp::socket, ssl::stream<tcp::socket>> stream;
};

// Meets a new connection (after TLS, if any) as `mode` says.
template <class Stream>
net::awaitable<void> meet(Stream& stream, PeerMode mode) {
  switch (mode) {
  case PeerMode::silent:
  case PeerMode::reset:
    break;
  // Reads one HTTP request and answers 200 with Connection: close instead of 101, so the client's
  // upgrade fails.
  case PeerMode::plainHttp: {
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    co_await http::async_read(stream, buffer, request, net::use_awaitable);
    const std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n"
        "Connection: close\r\n\r\nok";
    co_await net::async_write(stream, net::buffer(answer), net::use_awaitable);
    break;
  }
  // Beast runs only the opening handshake here. The wrapper holds a reference and is destroyed at
  // the end of the block; later frames travel raw over `stream`.
  case PeerMode::webSocket: {
    // From here on the peer speaks the frame layer itself.
    websocket::stream<Stream&> ws(stream);
    co_await ws.async_accept(net::use_awaitable);
    break;
  }
  }
}

// Loads the certificate chain and the PEM key; these ssl::context calls throw when a file cannot
// be used.
std::shared_ptr<ssl::context> makeServerContext(const PeerTls& tls) {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
  context->use_certificate_chain_file(tls.certificateFile);
  context->use_private_key_file(tls.privateKeyFile, ssl::context::pem);
  if (tls.tls10Only) {
    SSL_CTX* native = context->native_handle();
    // Security level 0 comes first because higher levels reject TLS 1.0. Setting both the minimum
    // and the maximum to TLS1_VERSION then allows only that version.
    SSL_CTX_set_security_level(native, 0);
    if (SSL_CTX_set_min_proto_version(native, TLS1_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(native, TLS1_VERSION) != 1) {
      throw std::runtime_error("scripted peer: cannot limit TLS to version 1.0");
    }
  }
  return context;
}

// What the peer met on the connection, control frames handled.
struct Incoming {
  enum class Kind { text, ping, close } kind = Kind::text;
  std::string payload;  // the text message, or the ping's payload
  std::uint16_t closeCode = 0;
};

}  // namespace

struct ScriptedPeer::Impl {
  Impl(net::any_io_executor e, PeerMode m, std::uint16_t port, const std::optional<PeerTls>& t)
      : executor(std::move(e)),
        acceptor(executor, tcp::endpoint(net::ip::make_address("127.0.0.1"), port)), mode(m),
        tls(t), tlsContext(t ? makeServerContext(*t) : nullptr),
        writeGate(executor, net::steady_timer::time_point::max()) {}

  net::awaitable<void> write(std::string bytes) { return writeSlowly(std::move(bytes), 1, {}); }
  net::awaitable<void> writeSlowly(std::string bytes, int pieces, std::chrono::milliseconds pause);
  net::awaitable<PeerFrame> readFrame();
  net::awaitable<Incoming> next();
  void closeCurrent() {
    if (!socket) return;
    boost::system::error_code ignored;
    socket->socket().close(ignored);
  }

  net::any_io_executor executor;
  tcp::acceptor acceptor;
  PeerMode mode;
  std::optional<PeerTls> tls;
  std::shared_ptr<ssl::context> tlsContext;
  std::string tlsFailure;
  bool autoPong = true;
  // Shared so that a pending read or write keeps its stream alive after accept() or closeCurrent()
  // replaces or closes it.
  std::shared_ptr<PeerStream> socket;
  // Set once a closing frame has gone out on this connection, so next() does not answer the
  // client's close with a second one; accept() clears it.
  bool closeSent = false;
  // Counts every accepted TCP connection, including reset ones and those whose TLS handshake
  // failed.
  int connections = 0;
  int pings = 0;
  std::vector<std::string> texts;
  // Frames from different coroutines must not interleave on the socket.
  bool writing = false;
  // Its expiry is the far future, so a wait on it ends only when writeSlowly cancels it after a
  // write. Every waiter then wakes and checks `writing` again.
  net::steady_timer writeGate;
};

net::awaitable<void> ScriptedPeer::Impl::writeSlowly(std::string bytes, int pieces,
                                                     std::chrono::milliseconds pause) {
  // Holds its own reference, so the stream survives even if accept() replaces the connection
  // during a pause.
  std::shared_ptr<PeerStream> current = socket;
  if (!current) throw std::runtime_error("scripted peer: no connection to write to");
  while (writing) co_await writeGate.async_wait(useTuple);
  writing = true;
  // Rounds up: 10 bytes in 3 pieces gives pieces of 4, 4 and 2. The floor of 1 keeps the step
  // positive.
  const std::size_t pieceSize =
      std::max<std::size_t>(1, (bytes.size() + static_cast<std::size_t>(pieces) - 1) /
                                   static_cast<std::size_t>(std::max(pieces, 1)));
  boost::system::error_code failure;
  for (std::size_t at = 0; at < bytes.size() && !failure; at += pieceSize) {
    if (at > 0) {
      net::steady_timer wait(executor, pause);
      co_await wait.async_wait(useTuple);
    }
    const std::size_t size = std::min(pieceSize, bytes.size() - at);
    auto [ec, written] = co_await current->write(net::buffer(bytes.data() + at, size));
    failure = ec;
  }
  // The gate reopens before any error is thrown, so a failed write does not block later writers.
  writing = false;
  writeGate.cancel();
  if (failure) throw boost::system::system_error(failure, "scripted peer: write");
}

// Parses one header: FIN and the low four opcode bits of the first byte, with the RSV bits
// ignored. Then come the mask bit and the 7-bit length, which is read as 16 or 64 bits big-endian
// when it is 126 or 127.
net::awaitable<PeerFrame> ScriptedPeer::Impl::readFrame() {
  std::shared_ptr<PeerStream> current = socket;
  if (!current) throw std::runtime_error("scripted peer: no connection to read from");
  std::uint8_t head[2];
  co_await current->read(net::buffer(head));
  PeerFrame frame;
  frame.fin = (head[0] & finBit) != 0;
  frame.opcode = head[0] & 0x0F;
  const bool masked = (head[1] & 0x80) != 0;
  std::uint64_t size = head[1] & 0x7F;
  if (size == 126) {
    std::uint8_t extended[2];
    co_await current->read(net::buffer(extended));
    size = (std::uint64_t{extended[0]} << 8) | extended[1];
  } else if (size == 127) {
    std::uint8_t extended[8];
    co_await current->read(net::buffer(extended));
    size = 0;
    for (std::uint8_t byte : extended) size = (size << 8) | byte;
  }
  std::uint8_t mask[4] = {0, 0, 0, 0};
  // The key is read only when the mask bit is set; otherwise the loop below leaves the bytes as
  // read.
  if (masked) co_await current->read(net::buffer(mask));
  frame.payload.resize(size);
  if (size > 0) co_await current->read(net::buffer(frame.payload));
  // Unmasks in place: byte i is XORed with key byte i mod 4.
  for (std::size_t i = 0; i < frame.payload.size(); ++i) frame.payload[i] ^= static_cast<char>(mask[i % 4]);
  co_return frame;
}

// Reads frames until it finds one the caller can act on. Pongs are skipped, a ping or a closing
// frame returns at once, and data frames are joined until one carries FIN.
net::awaitable<Incoming> ScriptedPeer::Impl::next() {
  std::string message;
  for (;;) {
    PeerFrame frame = co_await readFrame();
    switch (frame.opcode) {
    case pingFrame:
      ++pings;
      // The pong echoes the ping's payload. It is sent before returning, through the same gated
      // write as any other frame.
      if (autoPong) co_await write(encodeFrame(finBit | pongFrame, frame.payload, false));
      co_return Incoming{Incoming::Kind::ping, std::move(frame.payload), 0};
    case pongFrame:
      break;
    case closeFrame: {
      // The status code is the first two payload bytes, big-endian: 0x03 0xE8 gives 1000. A
      // shorter body gives 1005.
      std::uint16_t code = noStatusReceived;
      if (frame.payload.size() >= 2) {
        code = static_cast<std::uint16_t>((static_cast<std::uint8_t>(frame.payload[0]) << 8) |
                                          static_cast<std::uint8_t>(frame.payload[1]));
      }
      if (!closeSent) {
        closeSent = true;
        // The echo carries only the status code and drops any reason text; an empty body is echoed
        // empty.
        co_await write(encodeFrame(finBit | closeFrame, frame.payload.substr(0, 2), false));
      }
      // The TCP connection closes right after the echo, without waiting for the client to end it.
      closeCurrent();
      co_return Incoming{Incoming::Kind::close, {}, code};
    }
    // Opcodes are not told apart here: a binary message or a stray continuation is joined and
    // recorded as text just the same.
    case textFrame:
    case binaryFrame:
    case continuationFrame:
      message += frame.payload;
      if (frame.fin) {
        texts.push_back(message);
        co_return Incoming{Incoming::Kind::text, std::move(message), 0};
      }
      break;
    default:
      throw std::runtime_error("scripted peer: unexpected opcode " + std::to_string(frame.opcode));
    }
  }
}

ScriptedPeer::ScriptedPeer(net::any_io_executor executor, PeerMode mode, std::uint16_t port,
                           std::optional<PeerTls> tls)
    : impl_(std::make_unique<Impl>(std::move(executor), mode, port, tls)) {}

ScriptedPeer::~ScriptedPeer() { stop(); }

std::uint16_t ScriptedPeer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string ScriptedPeer::url(std::string_view host) const {
  return (impl_->tls ? "wss://" : "ws://") + std::string(host) + ":" + std::to_string(port()) + "/";
}

void ScriptedPeer::setMode(PeerMode mode) { impl_->mode = mode; }

void ScriptedPeer::setAutoPong(bool on) { impl_->autoPong = on; }

// The previous connection is closed and forgotten as soon as a new TCP connection arrives, before
// any TLS or WebSocket handshake.
net::awaitable<void> ScriptedPeer::accept() {
  tcp::socket accepted = co_await impl_->acceptor.async_accept(net::use_awaitable);
  ++impl_->connections;
  impl_->closeCurrent();
  impl_->socket.reset();
  impl_->closeSent = false;
  boost::system::error_code ignored;
  // A reset connection is counted but never becomes current.
  if (impl_->mode == PeerMode::reset) {
    // A close with a linger time of zero sends a reset instead of the end of the stream.
    accepted.set_option(net::socket_base::linger(true, 0), ignored);
    accepted.close(ignored);
    co_return;
  }
  // Turns off Nagle's algorithm so each small frame, and each piece of a slow send, goes out at
  // once.
  accepted.set_option(tcp::no_delay(true), ignored);
  std::shared_ptr<PeerStream> fresh;
  if (impl_->tls) {
    impl_->tlsFailure.clear();
    // The delay comes before the TLS handshake, so the client waits for the server's reply during
    // it.
    if (impl_->tls->handshakeDelay.count() > 0) {
      net::steady_timer delay(impl_->executor, impl_->tls->handshakeDelay);
      co_await delay.async_wait(useTuple);
    }
    fresh = std::make_shared<PeerStream>(std::move(accepted), *impl_->tlsContext);
    auto& secure = std::get<ssl::stream<tcp::socket>>(fresh->stream);
    // A failed handshake is kept as text for tlsFailure() and leaves no current connection, since
    // the socket was cleared above.
    auto [ec] = co_await secure.async_handshake(ssl::stream_base::server, useTuple);
    if (ec) {
      impl_->tlsFailure = ec.message();
      fresh->socket().close(ignored);
      co_return;
    }
  } else {
    fresh = std::make_shared<PeerStream>(std::move(accepted));
  }
  // The mode is read once here, and meet() is instantiated for whichever stream the variant holds.
  // The connection becomes current only after meet() succeeds, so an exception from it leaves
  // none.
  const PeerMode mode = impl_->mode;
  co_await std::visit([mode](auto& stream) { return meet(stream, mode); }, fresh->stream);
  impl_->socket = std::move(fresh);
}

net::awaitable<PeerFrame> ScriptedPeer::receiveFrame() { return impl_->readFrame(); }

// Pings met on the way are answered by next() and skipped here; a closing frame instead of text
// throws.
net::awaitable<std::string> ScriptedPeer::receiveText() {
  for (;;) {
    Incoming incoming = co_await impl_->next();
    if (incoming.kind == Incoming::Kind::text) co_return std::move(incoming.payload);
    if (incoming.kind == Incoming::Kind::close) {
      throw std::runtime_error("scripted peer: the client closed with code " +
                               std::to_string(incoming.closeCode) + " instead of sending text");
    }
  }
}

net::awaitable<std::string> ScriptedPeer::receivePing() {
  for (;;) {
    Incoming incoming = co_await impl_->next();
    if (incoming.kind == Incoming::Kind::ping) co_return std::move(incoming.payload);
    if (incoming.kind == Incoming::Kind::close) {
      throw std::runtime_error("scripted peer: the client closed with code " +
                               std::to_string(incoming.closeCode) + " instead of pinging");
    }
  }
}

// Texts and pings that arrive before the close are recorded or answered by next() and then
// skipped.
net::awaitable<std::uint16_t> ScriptedPeer::receiveClose() {
  for (;;) {
    Incoming incoming = co_await impl_->next();
    if (incoming.kind == Incoming::Kind::close) co_return incoming.closeCode;
  }
}

net::awaitable<void> ScriptedPeer::sendText(std::string_view payload) {
  return impl_->write(encodeFrame(finBit | textFrame, payload, false));
}

net::awaitable<void> ScriptedPeer::sendTextSlowly(std::string_view payload, int pieces,
                                                  std::chrono::milliseconds pause) {
  return impl_->writeSlowly(encodeFrame(finBit | textFrame, payload, false), pieces, pause);
}

net::awaitable<void> ScriptedPeer::sendTextPart(std::string_view payload, std::size_t sentBytes) {
  std::string frame = encodeFrame(finBit | textFrame, payload, false);
  // Keeps the header and the first sentBytes payload bytes: a 10-byte payload with sentBytes 4
  // gives a 2-byte header plus 4 bytes. A larger sentBytes sends the whole frame.
  frame.resize(frame.size() - payload.size() + std::min(sentBytes, payload.size()));
  return impl_->write(std::move(frame));
}

net::awaitable<void> ScriptedPeer::sendBinary(std::string_view payload) {
  return impl_->write(encodeFrame(finBit | binaryFrame, payload, false));
}

net::awaitable<void> ScriptedPeer::sendClose(std::uint16_t code) {
  // Set before the write so that a later receiveClose does not answer the client's reply with a
  // second close.
  impl_->closeSent = true;
  const char body[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  return impl_->write(encodeFrame(finBit | closeFrame, std::string_view(body, 2), false));
}

net::awaitable<void> ScriptedPeer::sendFrame(std::uint8_t firstByte, std::string_view payload,
                                             bool masked) {
  return impl_->write(encodeFrame(firstByte, payload, masked));
}

void ScriptedPeer::dropConnection() { impl_->closeCurrent(); }

// Closing the acceptor makes a pending accept() fail with an exception; the destructor calls this
// too.
void ScriptedPeer::stop() {
  boost::system::error_code ignored;
  impl_->acceptor.close(ignored);
  impl_->closeCurrent();
}

int ScriptedPeer::connectionCount() const { return impl_->connections; }

int ScriptedPeer::pingCount() const { return impl_->pings; }

const std::vector<std::string>& ScriptedPeer::receivedTexts() const { return impl_->texts; }

const std::string& ScriptedPeer::tlsFailure() const { return impl_->tlsFailure; }

}  // namespace test_support
