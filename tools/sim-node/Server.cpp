#include "Server.hpp"

#include <unistd.h>

#include <array>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <type_traits>

namespace sim_node {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

namespace {

constexpr auto useTuple = net::as_tuple(net::use_awaitable);

// The node accepts messages of up to 15 MiB.
constexpr std::uint64_t maxMessageSize = 15 * 1024 * 1024;

// RFC 6455, section 5.2 (Base Framing Protocol) opcodes.
enum Opcode : std::uint8_t { continuation = 0x0, text = 0x1, binary = 0x2, close = 0x8, ping = 0x9, pong = 0xa };

// RFC 6455, section 7.4.1 (Defined Status Codes).
constexpr std::uint16_t protocolError = 1002;
constexpr std::uint16_t messageTooBig = 1009;

struct Frame {
  bool fin = false;
  std::uint8_t opcode = 0;
  std::string payload;
};

// After the opening handshake the frames are read and written here, not by Beast, so that the node
// can misbehave on purpose (leave pings unanswered, drop the connection without a closing handshake).
// `Stream` is the TCP socket, or the TLS stream on it.
template <class Stream>
class FrameChannel {
 public:
  explicit FrameChannel(Stream& socket) : socket_(socket) {}

  // Reads one frame from the client and unmasks it. Yields false when the stream ended or the
  // frame is too large (then `tooBig` is set).
  net::awaitable<bool> read(Frame& frame, bool& tooBig) {
    std::array<std::uint8_t, 8> head{};
    if (!co_await readExactly(head.data(), 2)) co_return false;
    frame.fin = (head[0] & 0x80) != 0;
    frame.opcode = head[0] & 0x0f;
    bool masked = (head[1] & 0x80) != 0;
    std::uint64_t length = head[1] & 0x7f;
    if (length == 126) {
      if (!co_await readExactly(head.data(), 2)) co_return false;
      length = (std::uint64_t{head[0]} << 8) | head[1];
    } else if (length == 127) {
      if (!co_await readExactly(head.data(), 8)) co_return false;
      length = 0;
      for (std::uint8_t b : head) length = (length << 8) | b;
    }
    if (length > maxMessageSize) {
      tooBig = true;
      co_return false;
    }
    std::array<std::uint8_t, 4> mask{};
    if (masked && !co_await readExactly(mask.data(), mask.size())) co_return false;
    frame.payload.resize(static_cast<std::size_t>(length));
    if (length > 0 && !co_await readExactly(frame.payload.data(), frame.payload.size())) co_return false;
    if (masked) {
      for (std::size_t i = 0; i < frame.payload.size(); ++i) frame.payload[i] ^= static_cast<char>(mask[i % 4]);
    }
    co_return true;
  }

  // Writes one unmasked, final frame (a server never masks, RFC 6455 section 5.1).
  net::awaitable<bool> write(std::uint8_t opcode, std::string_view payload) {
    std::array<std::uint8_t, 10> head{};
    std::size_t headSize = 2;
    head[0] = static_cast<std::uint8_t>(0x80 | opcode);
    if (payload.size() < 126) {
      head[1] = static_cast<std::uint8_t>(payload.size());
    } else if (payload.size() <= 0xffff) {
      head[1] = 126;
      head[2] = static_cast<std::uint8_t>(payload.size() >> 8);
      head[3] = static_cast<std::uint8_t>(payload.size());
      headSize = 4;
    } else {
      head[1] = 127;
      for (int i = 0; i < 8; ++i)
        head[2 + i] = static_cast<std::uint8_t>(std::uint64_t{payload.size()} >> (56 - 8 * i));
      headSize = 10;
    }
    if constexpr (!std::is_same_v<Stream, tcp::socket>) {
      // TLS writes one buffer at a time: joined, header and payload share their records instead
      // of the header going out alone in a record (and a TCP segment) of its own.
      std::string frame(reinterpret_cast<const char*>(head.data()), headSize);
      frame.append(payload);
      auto [ec, n] = co_await net::async_write(socket_, net::buffer(frame), useTuple);
      co_return !ec;
    } else {
      std::array<net::const_buffer, 2> buffers{net::buffer(head.data(), headSize), net::buffer(payload)};
      auto [ec, n] = co_await net::async_write(socket_, buffers, useTuple);
      co_return !ec;
    }
  }

  net::awaitable<void> closeWith(std::uint16_t code) {
    std::string payload{static_cast<char>(code >> 8), static_cast<char>(code & 0xff)};
    co_await write(Opcode::close, payload);
    drop();
  }

  void drop() {
    beast::error_code ignored;
    tcp::socket& socket = beast::get_lowest_layer(socket_);
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }

 private:
  net::awaitable<bool> readExactly(void* data, std::size_t size) {
    auto [ec, n] = co_await net::async_read(socket_, net::buffer(data, size), useTuple);
    co_return !ec;
  }

  Stream& socket_;
};

template <class Stream>
net::awaitable<void> serve(Stream& stream, RpcNode& node, bool noPong) {
  {
    websocket::stream<Stream&> ws(stream);
    auto [acceptError] = co_await ws.async_accept(useTuple);
    if (acceptError) co_return;
  }
  FrameChannel<Stream> channel(stream);

  std::string message;
  bool inMessage = false;
  for (;;) {
    Frame frame;
    bool tooBig = false;
    if (!co_await channel.read(frame, tooBig)) {
      if (tooBig) co_await channel.closeWith(messageTooBig);
      channel.drop();
      co_return;
    }
    switch (frame.opcode) {
      case Opcode::continuation:
      case Opcode::text:
      case Opcode::binary: {
        if ((frame.opcode == Opcode::continuation) != inMessage) {
          co_await channel.closeWith(protocolError);
          co_return;
        }
        if (frame.opcode == Opcode::continuation) {
          message += frame.payload;
        } else {
          message = std::move(frame.payload);
        }
        if (message.size() > maxMessageSize) {
          co_await channel.closeWith(messageTooBig);
          co_return;
        }
        inMessage = !frame.fin;
        if (inMessage) break;
        Reply reply = node.handle(message);
        if (reply.drop) {
          channel.drop();
          co_return;
        }
        if (reply.text && !co_await channel.write(Opcode::text, *reply.text)) {
          channel.drop();
          co_return;
        }
        break;
      }
      case Opcode::close: {
        // RFC 6455, section 5.5.1: answer with a close frame echoing the status code, then end.
        std::string code = frame.payload.substr(0, 2);
        co_await channel.write(Opcode::close, code);
        channel.drop();
        co_return;
      }
      case Opcode::ping:
        if (!noPong && !co_await channel.write(Opcode::pong, frame.payload)) {
          channel.drop();
          co_return;
        }
        break;
      case Opcode::pong:
        break;
      default:
        co_await channel.closeWith(protocolError);
        co_return;
    }
  }
}

// One client: the TLS handshake when `tls` is given, then the WebSocket.
net::awaitable<void> session(tcp::socket socket, RpcNode& node, bool noPong,
                             std::shared_ptr<ssl::context> tls) {
  if (!tls) {
    co_await serve(socket, node, noPong);
    co_return;
  }
  ssl::stream<tcp::socket> stream(std::move(socket), *tls);
  auto [handshakeError] = co_await stream.async_handshake(ssl::stream_base::server, useTuple);
  if (handshakeError) co_return;
  co_await serve(stream, node, noPong);
}

net::awaitable<void> acceptLoop(tcp::acceptor& acceptor, RpcNode& node, bool noPong,
                                std::shared_ptr<ssl::context> tls) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(useTuple);
    if (ec == net::error::operation_aborted) co_return;
    if (ec) continue;
    // Each answer goes out at once, as from a node whose runtime turns Nagle's algorithm off (Go's
    // does): with TLS, the last record of an answer would otherwise wait for the client's delayed
    // acknowledgement.
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    net::co_spawn(acceptor.get_executor(), session(std::move(socket), node, noPong, tls), net::detached);
  }
}

// The server side of TLS: the certificate chain and key of `options`, TLS 1.2 or newer.
std::shared_ptr<ssl::context> makeTlsContext(const ServerOptions& options) {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
  SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
  context->use_certificate_chain_file(options.tlsCertificateFile);
  context->use_private_key_file(options.tlsKeyFile, ssl::context::pem);
  return context;
}

net::awaitable<void> ticker(RpcNode& node, std::int64_t seconds) {
  net::steady_timer timer(co_await net::this_coro::executor);
  for (;;) {
    timer.expires_after(std::chrono::seconds(seconds));
    auto [ec] = co_await timer.async_wait(useTuple);
    if (ec) co_return;
    node.advanceFrontier();
  }
}

// Reads standard input until its end, then stops the node: a test that starts the node with a
// pipe as its input takes it down with itself, even when the test crashes.
net::awaitable<void> watchInput(net::io_context& ioc) {
  net::posix::stream_descriptor input(ioc, ::dup(STDIN_FILENO));
  std::array<char, 256> buffer;
  for (;;) {
    auto [ec, n] = co_await input.async_read_some(net::buffer(buffer), useTuple);
    if (ec == net::error::operation_aborted) co_return;
    if (ec) break;
  }
  ioc.stop();
}

}  // namespace

int runServer(RpcNode& node, const ServerOptions& options) {
  std::shared_ptr<ssl::context> tls;
  if (!options.tlsCertificateFile.empty()) {
    try {
      tls = makeTlsContext(options);
    } catch (const boost::system::system_error& e) {
      std::fprintf(stderr, "sim-node: cannot use the certificate %s and the key %s: %s\n",
                   options.tlsCertificateFile.c_str(), options.tlsKeyFile.c_str(), e.what());
      return 1;
    }
  }
  net::io_context ioc{1};
  tcp::acceptor acceptor(ioc);
  tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), options.port);
  beast::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    std::fprintf(stderr, "sim-node: cannot listen on 127.0.0.1:%u: %s\n", static_cast<unsigned>(options.port),
                 ec.message().c_str());
    return 1;
  }
  // The signal handlers stand before the node says it is ready, so a stop right after that is clean.
  net::signal_set signals(ioc, SIGINT, SIGTERM);
  signals.async_wait([&ioc](const beast::error_code&, int) { ioc.stop(); });
  std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(acceptor.local_endpoint().port()));
  std::fflush(stdout);
  net::co_spawn(ioc, acceptLoop(acceptor, node, options.noPong, tls), net::detached);
  if (options.intervalSeconds > 0) net::co_spawn(ioc, ticker(node, options.intervalSeconds), net::detached);
  if (options.stopOnEof) net::co_spawn(ioc, watchInput(ioc), net::detached);
  ioc.run();
  return 0;
}

}  // namespace sim_node
