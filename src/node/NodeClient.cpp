#include "node/NodeClient.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <deque>
#include <exception>
#include <map>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parser.hpp>
#include <boost/json/serialize.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "node/Errors.hpp"
#include "node/TrustedCertificates.hpp"
#include "node/detail/NodeUrl.hpp"

namespace node {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace json = boost::json;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using boost::system::error_code;
using detail::NodeUrl;
using detail::parseNodeUrl;

constexpr auto useTuple = net::as_tuple(net::use_awaitable);

// Time limits of the connection, unless set otherwise: of each connection attempt (name lookup,
// TCP, TLS and the WebSocket handshake together), the pause before the next attempt after an
// unreachable node or a failed TLS handshake, and of our close handshake.
constexpr std::chrono::seconds defaultAttemptTimeLimit{5};
constexpr std::chrono::seconds defaultUnreachablePause{5};
constexpr std::chrono::seconds defaultCloseHandshakeTimeLimit{5};
// Keep-alive, unless set otherwise: the ping comes this long after the connection is up and after
// each pong; the pong is awaited this long after the ping, or after the last bytes received.
constexpr std::chrono::seconds defaultPingDelay{5};
constexpr std::chrono::seconds defaultPongTimeLimit{5};

// Incoming messages and JSON documents the client takes whole.
constexpr std::size_t maxMessageSize = std::size_t{256} * 1024 * 1024;
constexpr unsigned maxJsonDepth = 256;
// The reader keeps its message buffer from one message to the next up to this size; a larger
// one goes once its message has been handled.
constexpr std::size_t keptBufferSize = std::size_t{8} * 1024 * 1024;

// ---- Connection ---------------------------------------------------------------------------

// A request waiting for its response; the reader fills in the outcome and wakes the caller.
struct PendingRequest {
  PendingRequest(std::string m, const net::any_io_executor& executor)
      : method(std::move(m)), wakeUp(executor, net::steady_timer::time_point::max()) {}
  std::string method;
  net::steady_timer wakeUp;
  bool completed = false;
  // Whether the caller takes the result as a value of its own, which must own its storage.
  // Otherwise the result may live in a storage that `storage` keeps (see readLoop).
  bool ownedResult = true;
  std::shared_ptr<json::monotonic_resource> storage;
  // Constructed from the response's own value, so that it keeps that value's storage: assigned,
  // a value of another storage would be copied.
  std::optional<json::value> result;
  std::exception_ptr error;
};

void complete(PendingRequest& entry, json::value result,
              const std::shared_ptr<json::monotonic_resource>& storage) {
  entry.completed = true;
  entry.storage = storage;
  entry.result.emplace(std::move(result));
  entry.wakeUp.cancel();
}

void fail(PendingRequest& entry, std::exception_ptr error) {
  entry.completed = true;
  entry.error = std::move(error);
  entry.wakeUp.cancel();
}

// The WebSocket of a "ws" and of a "wss" URL.
using PlainWebSocket = websocket::stream<tcp::socket>;
using TlsWebSocket = websocket::stream<beast::ssl_stream<tcp::socket>>;

// One WebSocket connection with its JSON-RPC bookkeeping. `tls` is absent for a plain connection.
struct RpcConnection {
  using WebSocket = std::variant<PlainWebSocket, TlsWebSocket>;

  RpcConnection(const net::any_io_executor& executor, std::shared_ptr<ssl::context> tlsContext)
      : tls(std::move(tlsContext)),
        ws(tls ? WebSocket(std::in_place_type<TlsWebSocket>, executor, *tls)
               : WebSocket(std::in_place_type<PlainWebSocket>, executor)),
        writerWakeUp(executor), keepAliveTimer(executor),
        closeFinished(executor, net::steady_timer::time_point::max()) {}

  // Runs `action` on the WebSocket, whichever kind it is.
  template <class Action>
  decltype(auto) visit(Action&& action) {
    return std::visit(std::forward<Action>(action), ws);
  }

  std::shared_ptr<ssl::context> tls;  // outlives the stream that uses it
  WebSocket ws;
  std::int64_t nextId = 0;
  std::map<std::int64_t, std::shared_ptr<PendingRequest>> pending;
  std::deque<std::string> outgoing;  // text frames not yet written
  net::steady_timer writerWakeUp;    // cancelled when `outgoing` gains a frame or the end comes
  net::steady_timer keepAliveTimer;  // cancelled when a pong arrives or the end comes
  bool pongArrived = false;
  // When bytes of the node last arrived: a frame, a piece of one, or a control frame.
  std::chrono::steady_clock::time_point lastHeard = std::chrono::steady_clock::now();
  bool closing = false;  // our close handshake has been started
  std::chrono::milliseconds closeHandshakeTimeLimit{defaultCloseHandshakeTimeLimit};
  net::steady_timer closeFinished;  // cancelled when our close handshake has ended
  bool closed = false;              // our close handshake has ended
  net::cancellation_signal readCancel;   // ends the reader's pending read
  net::cancellation_signal closeCancel;  // ends our close handshake
  bool done = false;     // the incoming stream has ended: the connection counts as closed
};

tcp::socket& socketOf(RpcConnection& connection) {
  return connection.visit([](auto& ws) -> tcp::socket& { return beast::get_lowest_layer(ws); });
}

void closeSocket(RpcConnection& connection) {
  error_code ignored;
  socketOf(connection).close(ignored);
}

// Once a connection has ended, nothing may keep a time limit of Beast's running: turning the
// limits off cancels its timer.
void dropTimeLimits(RpcConnection& connection) {
  websocket::stream_base::timeout none{};
  none.handshake_timeout = websocket::stream_base::none();
  none.idle_timeout = websocket::stream_base::none();
  none.keep_alive_pings = false;
  connection.visit([&](auto& ws) { ws.set_option(none); });
}

// Completion handlers of background coroutines: each of them reports its outcome through the
// connection's state instead.
void ignoreFailure(std::exception_ptr) {}
void ignoreOutcome(std::exception_ptr, bool) {}

// One connection attempt, shared with its watchdog and with close().
struct Attempt {
  Attempt(std::shared_ptr<RpcConnection> c, const net::any_io_executor& executor)
      : connection(std::move(c)), resolver(executor) {}
  void abort() {
    resolver.cancel();
    closeSocket(*connection);
  }
  std::shared_ptr<RpcConnection> connection;
  tcp::resolver resolver;
  bool finished = false;
  bool timedOut = false;
  bool inTlsHandshake = false;  // a failure now is the TLS handshake's
};

enum class AttemptOutcome { connected, timedOut, unreachable, tlsFailed };

// Failures of name lookup, of the TCP connection, or of the socket during the opening handshake:
// the node cannot be reached (yet), so a retrying connect tries again later.
bool isUnreachable(const error_code& ec) {
  const auto& category = ec.category();
  return category == boost::system::system_category() ||
         category == boost::system::generic_category() ||
         category == net::error::get_misc_category() ||
         category == net::error::get_netdb_category() ||
         category == net::error::get_addrinfo_category() ||
         ec == beast::http::error::end_of_stream;
}

// ---- TLS ----------------------------------------------------------------------------------

// The client side of TLS for one connect: TLS 1.2 or newer, the peer's certificate verified
// against the system's trust store or the certificates of `caFile`.
std::shared_ptr<ssl::context> makeTlsContext(const std::string& caFile, const std::string& url) {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  SSL_CTX* native = context->native_handle();
  if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1) {
    throw errors::tlsSetupFailed(url, "cannot require TLS 1.2 or newer");
  }
  context->set_verify_mode(ssl::verify_peer);
  if (caFile.empty()) {
    error_code ec;
    context->set_default_verify_paths(ec);
    if (ec) {
      throw errors::tlsSetupFailed(url, "cannot use the system's trusted certificates: " + ec.message());
    }
  } else {
    try {
      addTrustedCertificates(caFile, SSL_CTX_get_cert_store(native));
    } catch (const CertificateFileError& e) {
      throw errors::tlsSetupFailed(url, e.what());
    }
  }
  return context;
}

// Names the server in the handshake (RFC 6066 server name indication, for host names only) and
// sets the identity its certificate must carry (RFC 6125 rules: a host name against the DNS
// names of the certificate, an IP literal against its IP addresses). Yields false when OpenSSL
// refuses the identity; the handshake must not run then.
bool expectIdentity(SSL* ssl, const std::string& host) {
  error_code notAnAddress;
  net::ip::make_address(host, notAnAddress);
  if (!notAnAddress) return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
  SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  return SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 && SSL_set1_host(ssl, host.c_str()) == 1;
}

bool isTlsFailure(const error_code& ec) {
  return ec.category() == net::error::get_ssl_category() ||
         ec.category() == ssl::error::get_stream_category();
}

// The error of a failed TLS handshake, named by its reason.
TlsError describeTlsFailure(SSL* ssl, const error_code& ec, const std::string& url,
                            const std::string& host) {
  const bool fromOpenSsl = ec.category() == net::error::get_ssl_category();
  const long verifyResult = SSL_get_verify_result(ssl);
  if (fromOpenSsl && ERR_GET_REASON(static_cast<unsigned long>(ec.value())) ==
                         SSL_R_CERTIFICATE_VERIFY_FAILED &&
      verifyResult != X509_V_OK) {
    const std::string detail = X509_verify_cert_error_string(verifyResult);
    switch (verifyResult) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return errors::tlsFailed(url, TlsFailure::expired, host, detail);
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return errors::tlsFailed(url, TlsFailure::notYetValid, host, detail);
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      return errors::tlsFailed(url, TlsFailure::unknownIssuer, host, detail);
    case X509_V_ERR_HOSTNAME_MISMATCH:
      return errors::tlsFailed(url, TlsFailure::hostMismatch, host, detail);
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return errors::tlsFailed(url, TlsFailure::addressMismatch, host, detail);
    default:
      return errors::tlsFailed(url, TlsFailure::otherCertificate, host, detail);
    }
  }
  if (fromOpenSsl) {
    switch (ERR_GET_REASON(static_cast<unsigned long>(ec.value()))) {
    case SSL_R_UNSUPPORTED_PROTOCOL:
    case SSL_R_NO_PROTOCOLS_AVAILABLE:
    case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
    case SSL_R_VERSION_TOO_LOW:
    case SSL_R_WRONG_SSL_VERSION:
      return errors::tlsFailed(url, TlsFailure::protocolVersion, host, ec.message());
    default:
      break;
    }
  }
  if (ec == ssl::error::stream_truncated) {
    return errors::tlsFailed(url, TlsFailure::handshake, host,
                             "the node closed the connection during the handshake");
  }
  return errors::tlsFailed(url, TlsFailure::handshake, host, ec.message());
}

// ---- Response handling (JSON-RPC 2.0, section 5) ------------------------------------------

// The request id a response names: a JSON integer, or a JSON text of decimal digits.
std::optional<std::int64_t> responseId(const json::value* id) {
  if (id == nullptr) return std::nullopt;
  if (id->is_int64()) return id->get_int64();
  if (!id->is_string()) return std::nullopt;
  const json::string& text = id->get_string();
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Handles one single response; anything that is not a valid response is ignored.
void handleResponse(RpcConnection& connection, json::value& response,
                    const std::shared_ptr<json::monotonic_resource>& storage) {
  json::object* object = response.if_object();
  if (object == nullptr) return;
  const json::value* version = object->if_contains("jsonrpc");
  if (version == nullptr || !version->is_string() || version->get_string() != "2.0") return;
  std::optional<std::int64_t> id = responseId(object->if_contains("id"));
  if (!id) return;
  auto entry = connection.pending.find(*id);
  if (entry == connection.pending.end()) return;

  if (json::value* result = object->if_contains("result")) {
    std::shared_ptr<PendingRequest> request = std::move(entry->second);
    connection.pending.erase(entry);
    complete(*request, std::move(*result), storage);
    return;
  }
  const json::value* error = object->if_contains("error");
  if (error == nullptr || !error->is_object()) return;
  const json::value* code = error->get_object().if_contains("code");
  const json::value* message = error->get_object().if_contains("message");
  if (code == nullptr || !code->is_int64() || message == nullptr || !message->is_string()) return;
  std::optional<json::value> data;
  // A copy of its own: the response's storage may go before the error does.
  if (const json::value* d = error->get_object().if_contains("data")) data.emplace(*d, json::storage_ptr());

  std::shared_ptr<PendingRequest> request = std::move(entry->second);
  connection.pending.erase(entry);
  fail(*request, std::make_exception_ptr(RpcError(
                     code->get_int64(), std::string(message->get_string()), std::move(data))));
}

// Handles one JSON document from the node: a single response or a batch of them.
void handleDocument(RpcConnection& connection, json::value& document,
                    const std::shared_ptr<json::monotonic_resource>& storage) {
  if (json::array* batch = document.if_array()) {
    for (json::value& response : *batch) handleResponse(connection, response, storage);
  } else {
    handleResponse(connection, document, storage);
  }
}

// Reads the connection's messages until its incoming stream ends.
net::awaitable<void> readLoop(std::shared_ptr<RpcConnection> current) {
  json::parse_options options;
  options.max_depth = maxJsonDepth;
  json::parser parser(json::storage_ptr(), options);
  beast::flat_buffer buffer;
  for (;;) {
    if (buffer.capacity() > keptBufferSize) buffer = beast::flat_buffer();
    buffer.clear();
    // A message is read as its pieces arrive, so that the keep-alive sees every byte of a large
    // one. Beast fails the connection by itself on a protocol violation: close code 1007 for a
    // text message that is not UTF-8, 1002 for a malformed frame, 1009 above maxMessageSize.
    bool whole = false;
    while (!whole) {
      if (current->closing) {
        // Once our close handshake has begun, it reads the rest: what is left of a message and
        // the node's closing frame. A read of our own beside it would stall both.
        if (!current->closed) co_await current->closeFinished.async_wait(useTuple);
        co_return;
      }
      auto [ec, size] = co_await current->visit([&](auto& ws) {
        return ws.async_read_some(buffer, 0,  // 0: as much as Beast finds fit
                                  net::bind_cancellation_slot(current->readCancel.slot(), useTuple));
      });
      if (ec) co_return;
      current->lastHeard = std::chrono::steady_clock::now();
      whole = current->visit([](auto& ws) { return ws.is_message_done(); });
    }
    if (!current->visit([](auto& ws) { return ws.got_text(); })) {
      // The node speaks text frames only: a binary message is unsupported data (RFC 6455,
      // section 7.4.1, status code 1003).
      if (!current->closing) {
        current->closing = true;
        co_await current->visit([](auto& ws) {
          return ws.async_close(websocket::close_code::unknown_data, useTuple);
        });
      }
      co_return;
    }
    std::string_view text(static_cast<const char*>(buffer.data().data()), buffer.size());
    // Each document is built in a storage of its own that only grows, sized for it at the start
    // and freed as a whole: a page of momentums is tens of thousands of values, each a heap block
    // otherwise. A value that a caller takes as its own owns that storage (shared by the values
    // taken from it); when no pending request's caller does, the storage is held beside the
    // values instead, which then go without a walk through them to free each (the storage frees
    // nothing by itself).
    const bool owned = std::any_of(current->pending.begin(), current->pending.end(),
                                   [](const auto& entry) { return entry.second->ownedResult; });
    std::shared_ptr<json::monotonic_resource> storage;
    if (owned) {
      parser.reset(json::make_shared_resource<json::monotonic_resource>(text.size()));
    } else {
      storage = std::make_shared<json::monotonic_resource>(text.size());
      parser.reset(json::storage_ptr(storage.get()));
    }
    error_code parseEc;
    parser.write(text.data(), text.size(), parseEc);
    if (parseEc) {
      parser.reset();  // lets go of the document's storage
      continue;  // not JSON: dropped
    }
    json::value document = parser.release();
    parser.reset();
    handleDocument(*current, document, storage);
  }
}

// Writes the queued frames in order until the connection ends.
net::awaitable<void> writeLoop(std::shared_ptr<RpcConnection> current) {
  while (!current->done) {
    if (current->outgoing.empty()) {
      current->writerWakeUp.expires_at(net::steady_timer::time_point::max());
      co_await current->writerWakeUp.async_wait(useTuple);
      continue;
    }
    const net::const_buffer frame = net::buffer(current->outgoing.front());
    auto [ec, size] =
        co_await current->visit([&](auto& ws) { return ws.async_write(frame, useTuple); });
    if (ec) {
      // The reader then ends too, and with it the connection; a closing handshake under way
      // ends it by itself.
      if (!current->closing) closeSocket(*current);
      co_return;
    }
    current->outgoing.pop_front();
  }
}

// Starts our closing handshake unless one is under way. The pending read, or the handshake
// itself, sees the node's closing frame, or the handshake's time limit ends it, and the
// connection ends.
void beginClose(const net::any_io_executor& executor, const std::shared_ptr<RpcConnection>& current,
                websocket::close_code code) {
  if (current->done || current->closing) return;
  current->closing = true;
  auto closer = [](std::shared_ptr<RpcConnection> c,
                   websocket::close_code closeCode) -> net::awaitable<void> {
    // Beast's own time limit cannot end a handshake that crosses a read which fails the
    // connection (bytes of a message cut short, say): each waits for the other, and neither for
    // the socket. The watchdog cancels both and closes the socket.
    net::steady_timer watchdog(co_await net::this_coro::executor, c->closeHandshakeTimeLimit);
    watchdog.async_wait([c](const error_code& ec) {
      if (ec || c->closed) return;
      c->readCancel.emit(net::cancellation_type::terminal);
      c->closeCancel.emit(net::cancellation_type::terminal);
      closeSocket(*c);
    });
    co_await c->visit([&](auto& ws) {
      return ws.async_close(closeCode, net::bind_cancellation_slot(c->closeCancel.slot(), useTuple));
    });
    watchdog.cancel();
    c->closed = true;
    c->closeFinished.cancel();
    if (c->done) dropTimeLimits(*c);
  };
  net::co_spawn(executor, closer(current, code), ignoreFailure);
}

// Keep-alive: a ping 5 s after the connection is up and 5 s after each pong. The connection is
// dead, and closed with 1001 (going away), when no pong has come 5 s after the ping and nothing
// else has arrived for 5 s either: a pong cannot overtake a large message still arriving, so
// every byte received counts as life.
net::awaitable<void> keepAlive(net::any_io_executor executor, std::shared_ptr<RpcConnection> current,
                               std::chrono::milliseconds pingDelay, std::chrono::milliseconds pongTimeLimit) {
  for (;;) {
    // The end of the connection may come before this coroutine's first wait.
    if (current->done || current->closing) co_return;
    current->pongArrived = false;
    current->keepAliveTimer.expires_after(pingDelay);
    co_await current->keepAliveTimer.async_wait(useTuple);
    if (current->done || current->closing) co_return;
    if (current->pongArrived) continue;  // an unasked pong counts as well

    websocket::ping_data payload;
    auto [pingEc] =
        co_await current->visit([&](auto& ws) { return ws.async_ping(payload, useTuple); });
    if (pingEc || current->done || current->closing) co_return;
    const std::chrono::steady_clock::time_point pinged = std::chrono::steady_clock::now();
    while (!current->pongArrived) {
      const auto deadline = std::max(pinged, current->lastHeard) + pongTimeLimit;
      if (deadline <= std::chrono::steady_clock::now()) {
        beginClose(executor, current, websocket::close_code::going_away);
        co_return;
      }
      current->keepAliveTimer.expires_at(deadline);
      co_await current->keepAliveTimer.async_wait(useTuple);
      if (current->done || current->closing) co_return;
    }
  }
}


}  // namespace

// ---- NodeClient ---------------------------------------------------------------------------

struct NodeClient::Impl {
  Impl(net::any_io_executor e, std::string ca)
      : executor(std::move(e)), caFile(std::move(ca)), retryPause(executor) {}

  // Coroutines that may outlive the NodeClient take its state as `self`, which keeps it alive
  // for as long as they run.
  static net::awaitable<bool> connect(std::shared_ptr<Impl> self, std::string newUrl, bool retry);
  static net::awaitable<void> serve(std::shared_ptr<Impl> self,
                                    std::shared_ptr<RpcConnection> current);
  net::awaitable<AttemptOutcome> attempt(const NodeUrl& target,
                                         std::shared_ptr<RpcConnection> candidate,
                                         std::optional<TlsError>& tlsFailure);
  void start(const std::shared_ptr<Impl>& self, std::shared_ptr<RpcConnection> fresh);
  net::awaitable<Document> request(std::string method, json::array params, bool ownedResult);
  void stop();

  net::any_io_executor executor;
  const std::string caFile;  // empty: the system's trust store
  ConnectionState state = ConnectionState::uninitialized;
  std::optional<std::string> url;
  std::shared_ptr<RpcConnection> connection;
  std::shared_ptr<Attempt> currentAttempt;
  net::steady_timer retryPause;
  std::chrono::milliseconds requestTimeLimit{0};  // zero: requests wait without a limit
  std::chrono::milliseconds pingDelay{defaultPingDelay};
  std::chrono::milliseconds pongTimeLimit{defaultPongTimeLimit};
  std::chrono::milliseconds attemptTimeLimit{defaultAttemptTimeLimit};
  std::chrono::milliseconds unreachablePause{defaultUnreachablePause};
  std::chrono::milliseconds closeHandshakeTimeLimit{defaultCloseHandshakeTimeLimit};
  bool stopped = false;
  std::int64_t connections = 0;  // connections that came up, the first included
};

net::awaitable<bool> NodeClient::Impl::connect(std::shared_ptr<Impl> self, std::string newUrl,
                                               bool retry) {
  self->url = newUrl;
  self->state = ConnectionState::connecting;
  if (self->stopped) co_return false;
  const NodeUrl target = parseNodeUrl(newUrl);
  for (;;) {
    // Read at every attempt, so that a reconnect and its retries see renewed trusted
    // certificates.
    std::shared_ptr<ssl::context> tls;
    if (target.secure) tls = makeTlsContext(self->caFile, newUrl);
    auto candidate = std::make_shared<RpcConnection>(self->executor, tls);
    std::optional<TlsError> tlsFailure;
    AttemptOutcome outcome = co_await self->attempt(target, candidate, tlsFailure);
    if (self->stopped) {
      closeSocket(*candidate);
      co_return false;
    }
    switch (outcome) {
    case AttemptOutcome::connected:
      self->start(self, std::move(candidate));
      co_return true;
    case AttemptOutcome::timedOut:
      if (!retry) co_return false;
      break;  // again at once
    case AttemptOutcome::tlsFailed:
      // Without retrying, the reason reaches the caller; a retrying connect (a reconnect) waits
      // for the node's certificate or protocol versions to be mended, as for an unreachable node.
      if (!retry) throw std::move(*tlsFailure);
      [[fallthrough]];
    case AttemptOutcome::unreachable:
      if (!retry) co_return false;
      self->retryPause.expires_after(self->unreachablePause);
      co_await self->retryPause.async_wait(useTuple);
      if (self->stopped) co_return false;
      break;
    }
  }
}

namespace {

// Opens the TCP connection, runs the TLS handshake for "wss", and then the opening handshake
// (RFC 6455, section 4.1).
net::awaitable<error_code> open(Attempt& current, const NodeUrl& target,
                                websocket::response_type& response) {
  RpcConnection& connection = *current.connection;
  tcp::socket& socket = socketOf(connection);
  error_code ec;
  net::ip::address address = net::ip::make_address(target.host, ec);
  if (!ec) {
    tcp::endpoint endpoint(address, target.port);
    auto [connectEc] = co_await socket.async_connect(endpoint, useTuple);
    if (connectEc) co_return connectEc;
  } else {
    auto [resolveEc, endpoints] =
        co_await current.resolver.async_resolve(target.host, std::to_string(target.port), useTuple);
    if (resolveEc) co_return resolveEc;
    if (current.timedOut) co_return net::error::operation_aborted;
    auto [connectEc, endpoint] = co_await net::async_connect(socket, endpoints, useTuple);
    if (connectEc) co_return connectEc;
  }
  if (current.timedOut) co_return net::error::operation_aborted;
  // Requests are small and awaited one by one: send each at once.
  socket.set_option(tcp::no_delay(true), ec);
  if (auto* secure = std::get_if<TlsWebSocket>(&connection.ws)) {
    current.inTlsHandshake = true;
    auto [tlsEc] =
        co_await secure->next_layer().async_handshake(ssl::stream_base::client, useTuple);
    if (tlsEc) co_return tlsEc;
    current.inTlsHandshake = false;
    if (current.timedOut) co_return net::error::operation_aborted;
  }
  auto [handshakeEc] = co_await connection.visit([&](auto& ws) {
    ws.read_message_max(maxMessageSize);
    // One request, one frame: the node reads each text frame as one JSON document.
    ws.auto_fragment(false);
    return ws.async_handshake(response, target.hostHeader, target.target, useTuple);
  });
  co_return handshakeEc;
}

}  // namespace

net::awaitable<AttemptOutcome> NodeClient::Impl::attempt(
    const NodeUrl& target, std::shared_ptr<RpcConnection> candidate,
    std::optional<TlsError>& tlsFailure) {
  if (auto* secure = std::get_if<TlsWebSocket>(&candidate->ws)) {
    if (!expectIdentity(secure->next_layer().native_handle(), target.host)) {
      throw errors::tlsSetupFailed(*url, "cannot check the node's certificate for the host " +
                                             target.host);
    }
  }
  auto current = std::make_shared<Attempt>(candidate, executor);
  currentAttempt = current;
  // The watchdog abandons the attempt after the time limit by closing its socket.
  net::steady_timer watchdog(executor, attemptTimeLimit);
  watchdog.async_wait([current](const error_code& ec) {
    if (ec || current->finished) return;
    current->timedOut = true;
    current->abort();
  });
  websocket::response_type response;
  error_code ec = co_await open(*current, target, response);
  current->finished = true;
  watchdog.cancel();
  if (currentAttempt == current) currentAttempt.reset();

  if (current->timedOut) co_return AttemptOutcome::timedOut;
  if (!ec) co_return AttemptOutcome::connected;
  if (stopped) co_return AttemptOutcome::unreachable;
  if (current->inTlsHandshake && isTlsFailure(ec)) {
    auto& secure = std::get<TlsWebSocket>(candidate->ws);
    tlsFailure.emplace(describeTlsFailure(secure.next_layer().native_handle(), ec, *url, target.host));
    closeSocket(*candidate);
    co_return AttemptOutcome::tlsFailed;
  }
  if (isUnreachable(ec)) co_return AttemptOutcome::unreachable;
  closeSocket(*candidate);
  if (ec == websocket::error::upgrade_declined) {
    throw ConnectError("the node at " + *url + " answered the WebSocket handshake with HTTP status " +
                       std::to_string(response.result_int()) + " instead of switching protocols");
  }
  throw ConnectError("cannot open a WebSocket connection to " + *url + ": " + ec.message());
}

void NodeClient::Impl::start(const std::shared_ptr<Impl>& self,
                             std::shared_ptr<RpcConnection> fresh) {
  RpcConnection* raw = fresh.get();
  fresh->closeHandshakeTimeLimit = closeHandshakeTimeLimit;
  fresh->visit([raw](auto& ws) {
    ws.text(true);
    // Bounds our closing handshake; the keep-alive is the client's own, not Beast's.
    websocket::stream_base::timeout limits{};
    limits.handshake_timeout = raw->closeHandshakeTimeLimit;
    limits.idle_timeout = websocket::stream_base::none();
    limits.keep_alive_pings = false;
    ws.set_option(limits);
    ws.control_callback([raw](websocket::frame_type kind, beast::string_view) {
      raw->lastHeard = std::chrono::steady_clock::now();
      if (kind != websocket::frame_type::pong) return;
      raw->pongArrived = true;
      raw->keepAliveTimer.cancel();
    });
  });
  connection = fresh;
  state = ConnectionState::running;
  ++connections;
  net::co_spawn(executor, serve(self, std::move(fresh)), ignoreFailure);
}

net::awaitable<void> NodeClient::Impl::serve(std::shared_ptr<Impl> self,
                                             std::shared_ptr<RpcConnection> current) {
  net::co_spawn(self->executor, keepAlive(self->executor, current, self->pingDelay, self->pongTimeLimit),
                ignoreFailure);
  net::co_spawn(self->executor, writeLoop(current), ignoreFailure);
  try {
    co_await readLoop(current);
  } catch (const std::exception&) {
    // Whatever ended the reader (an allocation failure included), the connection ends the
    // same way, so that no request waits forever.
  }

  // End of the connection: close our end, fail what is pending, then reconnect.
  current->done = true;
  closeSocket(*current);
  dropTimeLimits(*current);
  current->writerWakeUp.cancel();
  current->keepAliveTimer.cancel();
  auto pending = std::move(current->pending);
  current->pending.clear();
  for (auto& [id, entry] : pending) {
    fail(*entry, std::make_exception_ptr(ConnectionClosedError(entry->method)));
  }
  if (!self->stopped && self->state == ConnectionState::running && self->connection == current) {
    // A reconnect that fails for good ends here; the engine learns of it from the
    // NoConnectionError of its next request.
    net::co_spawn(self->executor, connect(self, *self->url, true), ignoreOutcome);
  }
}

net::awaitable<NodeClient::Document> NodeClient::Impl::request(std::string method, json::array params,
                                                               bool ownedResult) {
  if (!connection || connection->done) throw NoConnectionError(url ? *url : std::string{});
  // Numbering, queueing and entering the pending table happen without yielding, so that no
  // response can come before its entry exists.
  std::shared_ptr<RpcConnection> current = connection;
  const std::int64_t id = current->nextId++;
  json::object message;
  message["jsonrpc"] = "2.0";
  message["method"] = method;
  message["id"] = id;
  message["params"] = std::move(params);
  current->outgoing.push_back(json::serialize(message));
  current->writerWakeUp.cancel();
  auto entry = std::make_shared<PendingRequest>(std::move(method), executor);
  entry->ownedResult = ownedResult;
  // The wake-up timer doubles as the time limit: it expires unless an outcome cancels it first.
  const std::chrono::milliseconds limit = requestTimeLimit;
  if (limit > std::chrono::milliseconds::zero()) entry->wakeUp.expires_after(limit);
  current->pending.emplace(id, entry);

  auto [waitEc] = co_await entry->wakeUp.async_wait(useTuple);
  if (!entry->completed) {
    // The time limit ran out, or the caller cancelled the wait.
    auto it = current->pending.find(id);
    if (it != current->pending.end() && it->second == entry) current->pending.erase(it);
    if (!waitEc) throw RequestTimeoutError(entry->method, limit.count());
    throw boost::system::system_error(net::error::operation_aborted);
  }
  if (entry->error) std::rethrow_exception(entry->error);
  co_return Document{std::move(entry->storage), std::move(*entry->result)};
}

void NodeClient::Impl::stop() {
  stopped = true;
  retryPause.cancel();
  if (currentAttempt) currentAttempt->abort();
  if (connection) beginClose(executor, connection, websocket::close_code::normal);
}

NodeClient::NodeClient(net::any_io_executor executor, std::string caFile)
    : impl_(std::make_shared<Impl>(std::move(executor), std::move(caFile))) {}

NodeClient::~NodeClient() { impl_->stop(); }

net::awaitable<bool> NodeClient::connect(std::string url, bool retry) {
  return Impl::connect(impl_, std::move(url), retry);
}

net::awaitable<json::value> NodeClient::request(std::string method, json::array params) {
  std::shared_ptr<Impl> impl = impl_;
  Document document = co_await impl->request(std::move(method), std::move(params), true);
  co_return std::move(document.result);
}

net::awaitable<NodeClient::Document> NodeClient::requestDocument(std::string method, json::array params) {
  std::shared_ptr<Impl> impl = impl_;
  co_return co_await impl->request(std::move(method), std::move(params), false);
}

void NodeClient::setRequestTimeLimit(std::chrono::milliseconds limit) { impl_->requestTimeLimit = limit; }

void NodeClient::setConnectionTimes(std::chrono::milliseconds attemptTimeLimit,
                                    std::chrono::milliseconds unreachablePause,
                                    std::chrono::milliseconds closeHandshakeTimeLimit) {
  impl_->attemptTimeLimit = attemptTimeLimit;
  impl_->unreachablePause = unreachablePause;
  impl_->closeHandshakeTimeLimit = closeHandshakeTimeLimit;
}

void NodeClient::setKeepAliveTimes(std::chrono::milliseconds pingDelay, std::chrono::milliseconds pongTimeLimit) {
  impl_->pingDelay = pingDelay;
  impl_->pongTimeLimit = pongTimeLimit;
}

ConnectionState NodeClient::state() const { return impl_->state; }

std::int64_t NodeClient::connectionsMade() const { return impl_->connections; }

void NodeClient::close() { impl_->stop(); }

}  // namespace node
