// The node client over TLS ("wss") against the scripted peer with throw-away certificates.
#include "node/NodeClient.hpp"

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "node/Errors.hpp"
#include "RequestOutcome.hpp"
#include "support/RunAsync.hpp"
#include "support/ScriptedPeer.hpp"
#include "support/TestCertificates.hpp"

namespace {

namespace net = boost::asio;
namespace json = boost::json;
using namespace net::experimental::awaitable_operators;
using node::ConnectionState;
using node_test::outcomeOf;
using test_support::PeerMode;
using test_support::PeerTls;
using test_support::ScriptedPeer;
using test_support::TestCertificateAuthority;

// Expected text of a request made while the client has no connection; tests append " at " and the
// URL, because the client names the node it is missing.
constexpr const char* noConnection =
    "NoConnectionError: NodeClient: No connection to the Zenon full node";

// Names the outcome of a connect in one line: "connected", "not connected", or the error's type
// and text.
net::awaitable<std::string> connectOutcome(node::NodeClient& client, std::string url, bool retry) {
  // TlsError and ConnectError are the only exceptions turned into text here; any other exception
  // goes to the awaiting caller. In `run`, that caller records it and rethrows it after cleanup.
  try {
    // The bool from connect chooses between the two words. `url` is moved into the call, so the
    // caller's copy is not relied on afterwards.
    co_return co_await client.connect(std::move(url), retry) ? "connected" : "not connected";
  } catch (const node::TlsError& e) {
    co_return std::string("TlsError: ") + e.what();
  } catch (const node::ConnectError& e) {
    co_return std::string("ConnectError: ") + e.what();
  }
}

// Replaces "{url}" in `text` by `url`.
std::string withUrl(std::string text, const std::string& url) {
  // 5 is the length of "{url}". Only the first occurrence is replaced.
  const std::size_t at = text.find("{url}");
  // Text without the placeholder, such as "connected", comes back unchanged.
  if (at != std::string::npos) text.replace(at, 5, url);
  return text;
}

// Each test object gets its own test CA and one io_context. Every peer and client in the test runs
// on that context.
class Tls : public ::testing::Test {
protected:
  // `names` are subject alternative names in the "DNS:" or "IP:" form. The certificate uses the
  // CA's default validity, and only its two file paths go to the peer.
  PeerTls serverTls(const std::vector<std::string>& names) {
    test_support::ServerCertificate certificate = ca_.issue(names);
    return PeerTls{certificate.certificateFile, certificate.privateKeyFile};
  }

  // Runs `body` on the loop with a client that trusts the test CA and a peer with a certificate
  // for localhost and 127.0.0.1, then closes both and runs the loop until it is idle.
  void run(std::function<net::awaitable<void>(node::NodeClient&, ScriptedPeer&)> body,
           std::chrono::milliseconds requestTimeLimit = std::chrono::milliseconds::zero()) {
    ScriptedPeer peer(context_.get_executor(), PeerMode::webSocket, 0,
                      serverTls({"DNS:localhost", "IP:127.0.0.1"}));
    // The client trusts the test CA's certificate file, which lets the peer's certificate verify.
    node::NodeClient client(context_.get_executor(), ca_.certificateFile());
    // Zero is passed unless a test asks for a limit. Only the timeout test gives 100 ms.
    client.setRequestTimeLimit(requestTimeLimit);
    // runAsync drives the context until the coroutine finishes, so `peer` and `client` outlive
    // every co_await that refers to them.
    test_support::runAsync(context_, [&]() -> net::awaitable<void> {
      // The exception is kept so that close() and stop() run on both the success and the failure
      // path. If they were skipped, the peer and client would stay open on the context.
      std::exception_ptr error;
      try {
        std::string outcome =
            co_await (connectOutcome(client, peer.url("localhost"), false) && peer.accept());
        // EXPECT rather than ASSERT, so `body` still runs after a failed connect. Its own checks
        // then fail with the no-connection text.
        EXPECT_EQ(outcome, "connected");
        co_await body(client, peer);
      } catch (...) {
        error = std::current_exception();
      }
      client.close();
      peer.stop();
      // The error is rethrown only after both sides are shut down, so runAsync reports it from a
      // settled loop.
      if (error) std::rethrow_exception(error);
    }());
  }

  TestCertificateAuthority ca_;
  // Concurrency hint 1: the loop is run from a single thread.
  net::io_context context_{1};
};

TEST_F(Tls, verifiesTheNodeCertificateAndItsHostNameOrAddress) {
  TestCertificateAuthority otherCa("Other Test CA");
  struct Row {
    const char* name;
    std::vector<std::string> names;  // subject alternative names of the node's certificate
    int fromDays;                    // validity, in days from now
    int toDays;
    bool signedByOtherCa;
    bool clientTrustsTestCa;  // else the system's trust store
    const char* host;         // of the URL
    const char* outcome;
  };
  // Validity is given in days from now. For example, "expired" runs from 30 days ago to 1 day ago,
  // and "not valid yet" starts tomorrow.
  const Row rows[] = {
      {"host name", {"DNS:localhost"}, -1, 30, false, true, "localhost", "connected"},
      {"IP address", {"IP:127.0.0.1"}, -1, 30, false, true, "127.0.0.1", "connected"},
      {"host name in upper case", {"DNS:localhost"}, -1, 30, false, true, "LOCALHOST", "connected"},
      {"wildcard for a subdomain", {"DNS:*.localhost"}, -1, 30, false, true, "localhost",
       "TlsError: TLS handshake with {url} failed: the node's certificate does not match the "
       "host name \"localhost\""},
      {"other host name", {"DNS:node.example"}, -1, 30, false, true, "localhost",
       "TlsError: TLS handshake with {url} failed: the node's certificate does not match the "
       "host name \"localhost\""},
      {"other IP address", {"DNS:localhost", "IP:127.0.0.2"}, -1, 30, false, true, "127.0.0.1",
       "TlsError: TLS handshake with {url} failed: the node's certificate does not match the "
       "IP address 127.0.0.1"},
      {"IP address only as a DNS name", {"DNS:127.0.0.1"}, -1, 30, false, true, "127.0.0.1",
       "TlsError: TLS handshake with {url} failed: the node's certificate does not match the "
       "IP address 127.0.0.1"},
      {"unknown CA", {"DNS:localhost"}, -1, 30, true, true, "localhost",
       "TlsError: TLS handshake with {url} failed: the node's certificate has an unknown issuer "
       "(unable to get local issuer certificate)"},
      {"private CA not in the system store", {"DNS:localhost"}, -1, 30, false, false, "localhost",
       "TlsError: TLS handshake with {url} failed: the node's certificate has an unknown issuer "
       "(unable to get local issuer certificate)"},
      {"expired", {"DNS:localhost"}, -30, -1, false, true, "localhost",
       "TlsError: TLS handshake with {url} failed: the node's certificate has expired"},
      {"not valid yet", {"DNS:localhost"}, 1, 30, false, true, "localhost",
       "TlsError: TLS handshake with {url} failed: the node's certificate is not valid yet"},
  };
  // Each row builds its own certificate, peer and client, so no state carries from one row to the
  // next.
  for (const Row& row : rows) {
    // SCOPED_TRACE names the row in any failure message.
    SCOPED_TRACE(row.name);
    TestCertificateAuthority& issuer = row.signedByOtherCa ? otherCa : ca_;
    test_support::ServerCertificate certificate = issuer.issue(row.names, row.fromDays, row.toDays);
    ScriptedPeer peer(context_.get_executor(), PeerMode::webSocket, 0,
                      PeerTls{certificate.certificateFile, certificate.privateKeyFile});
    // An empty path makes the client use the system's trust store, which does not contain the
    // private test CA.
    node::NodeClient client(context_.get_executor(),
                            row.clientTrustsTestCa ? ca_.certificateFile() : "");
    // The URL is taken once, so the same text is used for connecting and for filling "{url}" in
    // the expected outcome.
    const std::string url = peer.url(row.host);
    std::string outcome;
    test_support::runAsync(context_, [&]() -> net::awaitable<void> {
      outcome = co_await (connectOutcome(client, url, false) && peer.accept());
      if (outcome == "connected") {
        // The frames travel inside TLS.
        json::array none;
        json::value result = co_await (
            client.request("ledger.getFrontierMomentum", none) && [&]() -> net::awaitable<void> {
              std::string frame = co_await peer.receiveText();
              EXPECT_EQ(frame, R"({"jsonrpc":"2.0","method":"ledger.getFrontierMomentum","id":0,"params":[]})");
              co_await peer.sendText(R"({"jsonrpc":"2.0","id":0,"result":{"height":7}})");
            }());
        EXPECT_EQ(json::serialize(result), R"({"height":7})");
        EXPECT_EQ(client.state(), ConnectionState::running);
      } else {
        // The client refused the handshake with an alert, and no request goes out.
        EXPECT_NE(peer.tlsFailure(), "");
        EXPECT_EQ(client.state(), ConnectionState::connecting);
        json::array none;
        // Without a connection, the request fails at once with the no-connection text for this
        // URL.
        EXPECT_EQ(co_await outcomeOf(client.request("m", none)), noConnection + (" at " + url));
      }
      client.close();
      peer.stop();
    }());
    // Compared after runAsync returns, with this row's URL put in place of "{url}".
    EXPECT_EQ(outcome, withUrl(row.outcome, url));
  }
}

TEST_F(Tls, refusesANodeThatOffersOnlyTls10) {
  test_support::ServerCertificate certificate = ca_.issue({"DNS:localhost"});
  ScriptedPeer peer(context_.get_executor(), PeerMode::webSocket, 0,
                    PeerTls{certificate.certificateFile, certificate.privateKeyFile, true});
  node::NodeClient client(context_.get_executor(), ca_.certificateFile());
  const std::string url = peer.url("localhost");
  std::string outcome;
  test_support::runAsync(context_, [&]() -> net::awaitable<void> {
    outcome = co_await (connectOutcome(client, url, false) && peer.accept());
    client.close();
    peer.stop();
  }());
  // The text ends with the TLS library's own reason and source in brackets.
  EXPECT_EQ(outcome, "TlsError: TLS handshake with " + url +
                         " failed: no TLS protocol version in common with the node (TLS 1.2 or "
                         "newer is needed): tlsv1 alert protocol version (SSL routines)");
}

TEST_F(Tls, unusableCertificateFileFailsConnectWhateverRetrySays) {
  // The path lies inside the CA's directory but names a file that does not exist.
  const std::string missing = (ca_.directory() / "missing.pem").string();
  // Both values of retry give the same ConnectError, so retrying does not hide an unreadable trust
  // file.
  for (bool retry : {false, true}) {
    SCOPED_TRACE(retry ? "retry on" : "retry off");
    node::NodeClient client(context_.get_executor(), missing);
    // No peer is needed: the certificate file is read before port 1 is ever tried, as the expected
    // message shows.
    std::string outcome = test_support::runAsync(
        context_, connectOutcome(client, "wss://127.0.0.1:1/", retry));
    EXPECT_EQ(outcome, "ConnectError: cannot connect to wss://127.0.0.1:1/: cannot read "
                       "certificate file \"" + missing + "\": No such file or directory");
    // The failed connect leaves the client in `connecting`.
    EXPECT_EQ(client.state(), ConnectionState::connecting);
  }
}

TEST_F(Tls, peerDroppingTheConnectionMidMessageFailsThePendingRequestAndTheClientReconnects) {
  run([&](node::NodeClient& client, ScriptedPeer& peer) -> net::awaitable<void> {
    json::array none;
    std::string outcome =
        co_await (outcomeOf(client.request("ledger.getFrontierMomentum", none)) &&
                  [&]() -> net::awaitable<void> {
                    co_await peer.receiveText();
                    // The first fragment of a text message, then the TCP connection goes without
                    // TLS's closing alert.
                    co_await peer.sendFrame(0x01, R"({"jsonrpc":"2.0","id":0,"res)");
                    peer.dropConnection();
                  }());
    EXPECT_EQ(outcome, "ConnectionClosedError: The client closed with pending request "
                       "\"ledger.getFrontierMomentum\".");
    // Right after the drop, before the peer accepts again, a new request finds no connection.
    EXPECT_EQ(co_await outcomeOf(client.request("ledger.getFrontierMomentum", none)),
              noConnection + (" at " + peer.url("localhost")));

    // The reconnect runs the TLS handshake again; ids start at 0 again.
    co_await peer.accept();
    EXPECT_EQ(peer.tlsFailure(), "");
    while (client.state() != ConnectionState::running) co_await net::post(context_, net::use_awaitable);
    json::value again = co_await (
        client.request("ledger.getFrontierMomentum", none) && [&]() -> net::awaitable<void> {
          std::string frame = co_await peer.receiveText();
          EXPECT_EQ(frame, R"({"jsonrpc":"2.0","method":"ledger.getFrontierMomentum","id":0,"params":[]})");
          co_await peer.sendText(R"({"jsonrpc":"2.0","id":0,"result":2})");
        }());
    EXPECT_EQ(json::serialize(again), "2");
    // One connection for the first handshake and one for the reconnect.
    EXPECT_EQ(peer.connectionCount(), 2);
  });
}

TEST_F(Tls, closeCodesAndPingsWorkAsWithoutTls) {
  run([&](node::NodeClient& client, ScriptedPeer& peer) -> net::awaitable<void> {
    // 0x89 is a ping with FIN set. The client must answer with a pong (opcode 0xA) carrying the
    // same payload.
    co_await peer.sendFrame(0x89, "beat");
    test_support::PeerFrame pong = co_await peer.receiveFrame();
    EXPECT_EQ(pong.opcode, 0xA);
    EXPECT_EQ(pong.payload, "beat");

    // A text frame that is not UTF-8 closes the connection with 1007; the client reconnects.
    json::array none;
    // Filled by the peer's side with the close code it receives from the client.
    std::uint16_t code = 0;
    std::string outcome = co_await (outcomeOf(client.request("m", none)) && [&]() -> net::awaitable<void> {
      co_await peer.receiveText();
      co_await peer.sendFrame(0x81, "\xC3\x28");
      code = co_await peer.receiveClose();
    }());
    EXPECT_EQ(code, 1007);
    EXPECT_EQ(outcome, "ConnectionClosedError: The client closed with pending request \"m\".");
    co_await peer.accept();
    while (client.state() != ConnectionState::running) co_await net::post(context_, net::use_awaitable);

    // close() ends the connection with 1000.
    auto [closed, normal] = co_await (outcomeOf(client.request("n", none)) &&
                                      [&]() -> net::awaitable<std::uint16_t> {
      co_await peer.receiveText();
      // close() while "n" is pending fails that request and sends close code 1000.
      client.close();
      co_return co_await peer.receiveClose();
    }());
    EXPECT_EQ(normal, 1000);
    EXPECT_EQ(closed, "ConnectionClosedError: The client closed with pending request \"n\".");
  });
}

TEST_F(Tls, takesResultsThatSpanManyTlsRecords) {
  // 8 MiB: about 500 records of TLS's 16 KiB, read as one WebSocket message.
  const std::string large(8 * 1024 * 1024, 'x');
  run([&](node::NodeClient& client, ScriptedPeer& peer) -> net::awaitable<void> {
    json::array none;
    json::value big = co_await (client.request("big", none) && [&]() -> net::awaitable<void> {
      co_await peer.receiveText();
      co_await peer.sendText(R"({"jsonrpc":"2.0","id":0,"result":")" + large + R"("})");
    }());
    // A throw instead of ASSERT_TRUE, since ASSERT's plain `return` cannot appear in a coroutine.
    // `run` rethrows the error, so the test still fails.
    if (!big.is_string()) throw std::runtime_error("the large result is no string");
    EXPECT_EQ(big.get_string().size(), 8388608u);
    // find_first_not_of gives npos only when every character is 'x'.
    EXPECT_EQ(big.get_string().find_first_not_of('x'), json::string::npos);
  });
}

TEST_F(Tls, requestWithoutAnswerFailsAfterTheTimeLimitAndTheConnectionStays) {
  run(
      [&](node::NodeClient& client, ScriptedPeer& peer) -> net::awaitable<void> {
        json::array none;
        std::string outcome = co_await (outcomeOf(client.request("ledger.getFrontierMomentum", none)) &&
                                        [&]() -> net::awaitable<void> { co_await peer.receiveText(); }());
        EXPECT_EQ(outcome, "ConnectionClosedError: no answer to request \"ledger.getFrontierMomentum\" "
                           "within 100 milliseconds");
        // The late answer is ignored; the next request gets its own over the same connection.
        co_await peer.sendText(R"({"jsonrpc":"2.0","id":0,"result":"late"})");
        json::value next = co_await (client.request("n", none) && [&]() -> net::awaitable<void> {
          std::string frame = co_await peer.receiveText();
          // Ids keep counting on the same connection, so this request gets id 1. After a reconnect
          // they start at 0 again.
          EXPECT_EQ(frame, R"({"jsonrpc":"2.0","method":"n","id":1,"params":[]})");
          co_await peer.sendText(R"({"jsonrpc":"2.0","id":1,"result":"next"})");
        }());
        EXPECT_EQ(json::serialize(next), R"("next")");
        // One connection shows that the timeout did not close the socket or trigger a reconnect.
        EXPECT_EQ(peer.connectionCount(), 1);
        EXPECT_EQ(client.state(), ConnectionState::running);
      },
      std::chrono::milliseconds(100));
}

}  // namespace
