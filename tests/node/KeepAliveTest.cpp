// Tests of the node client's timings: keep-alive pings, the connection time limit, the pause
// after an unreachable node and the close handshake's time limit. They run on short timings set
// for the tests (the defaults are 5 s each); the upper bounds only tell a prompt step from one
// that waited a pause too many.
#include "node/NodeClient.hpp"

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "node/Errors.hpp"
#include "RequestOutcome.hpp"
#include "support/RunAsync.hpp"
#include "support/ScriptedPeer.hpp"
#include "support/TestCertificates.hpp"

namespace {

namespace fs = std::filesystem;
namespace net = boost::asio;
namespace json = boost::json;
using namespace net::experimental::awaitable_operators;
using namespace std::chrono_literals;
using node::ConnectionState;
using node_test::outcomeOf;
using test_support::PeerMode;
using test_support::PeerTls;
using test_support::ScriptedPeer;
using test_support::TestCertificateAuthority;
using Clock = std::chrono::steady_clock;

// Timings for the tests: unequal, so that one taken for another shows.
constexpr std::chrono::milliseconds testPingDelay = 1s;
constexpr std::chrono::milliseconds testPongTimeLimit = 2s;
constexpr std::chrono::milliseconds testAttemptTimeLimit = 2s;
constexpr std::chrono::milliseconds testUnreachablePause = 1500ms;
constexpr std::chrono::milliseconds testCloseHandshakeTimeLimit = 1s;

void setTestTimes(node::NodeClient& client) {
  client.setKeepAliveTimes(testPingDelay, testPongTimeLimit);
  client.setConnectionTimes(testAttemptTimeLimit, testUnreachablePause, testCloseHandshakeTimeLimit);
}

double secondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

class KeepAlive : public ::testing::Test {
protected:
  // Runs `body` on the loop, then closes client and peer and runs the loop until it is idle.
  void run(std::function<net::awaitable<void>()> body) {
    auto wrapped = [&]() -> net::awaitable<void> {
      std::exception_ptr error;
      try {
        co_await body();
      } catch (...) {
        error = std::current_exception();
      }
      client_.close();
      if (peer_) peer_->stop();
      if (error) std::rethrow_exception(error);
    };
    test_support::runAsync(context_, wrapped());
  }

  net::io_context context_{1};
  std::optional<ScriptedPeer> peer_{std::in_place, context_.get_executor()};
  node::NodeClient client_{context_.get_executor()};
};

TEST_F(KeepAlive, pingsAfterConnectAndAfterEachPongAndClosesWith1001WithoutPong) {
  setTestTimes(client_);
  run([&]() -> net::awaitable<void> {
    ScriptedPeer& peer = *peer_;
    const Clock::time_point start = Clock::now();
    bool connected = co_await (client_.connect(peer.url(), false) && peer.accept());
    EXPECT_TRUE(connected);
    double firstPing = 0;
    double secondPing = 0;
    double closed = 0;
    std::uint16_t code = 0;
    json::array none;
    std::string outcome =
        co_await (outcomeOf(client_.request("ledger.getFrontierMomentum", none)) &&
                  [&]() -> net::awaitable<void> {
                    co_await peer.receiveText();  // the request, left unanswered
                    co_await peer.receivePing();  // answered
                    const Clock::time_point pong = Clock::now();
                    firstPing = secondsBetween(start, pong);
                    peer.setAutoPong(false);
                    co_await peer.receivePing();  // not answered
                    secondPing = secondsBetween(pong, Clock::now());
                    code = co_await peer.receiveClose();
                    closed = secondsBetween(pong, Clock::now());
                  }());
    // The ping delay after connecting and after the pong, then the pong's time limit.
    EXPECT_GE(firstPing, 1.0);
    EXPECT_LT(firstPing, 2.0);
    EXPECT_GE(secondPing, 1.0);
    EXPECT_LT(secondPing, 2.0);
    EXPECT_GE(closed, 3.0);
    EXPECT_LT(closed, 4.0);
    EXPECT_EQ(code, 1001);
    EXPECT_EQ(peer.pingCount(), 2);
    EXPECT_EQ(outcome, "ConnectionClosedError: The client closed with pending request "
                       "\"ledger.getFrontierMomentum\".");
    // The end of the connection starts a reconnect.
    peer.setAutoPong(true);
    co_await peer.accept();
    EXPECT_EQ(peer.connectionCount(), 2);
  });
}

// A response of 96 KiB whose frame takes 4.6 s to arrive, in 24 pieces: longer than the first ping
// (1 s after connecting) and its pong's time limit (2 s) together, with pauses far shorter than the
// time limit. Its "padding" is a member that the client does not read.
std::string slowResponse() {
  return R"({"jsonrpc":"2.0","id":0,"padding":")" + std::string(96 * 1024, 'x') +
         R"(","result":"done"})";
}

TEST_F(KeepAlive, bytesOfAResponseStillArrivingCountAsLifeWhileThePongWaitsBehindIt) {
  setTestTimes(client_);
  run([&]() -> net::awaitable<void> {
    ScriptedPeer& peer = *peer_;
    bool connected = co_await (client_.connect(peer.url(), false) && peer.accept());
    EXPECT_TRUE(connected);
    json::array none;
    std::string outcome =
        co_await (outcomeOf(client_.request("ledger.getDetailedMomentumsByHeight", none)) &&
                  [&]() -> net::awaitable<void> {
                    co_await peer.receiveText();
                    // The ping comes while the frame is on its way; its pong follows the frame.
                    co_await (peer.sendTextSlowly(slowResponse(), 24, 200ms) && peer.receivePing());
                  }());
    EXPECT_EQ(outcome, R"(result: "done")");
    EXPECT_EQ(peer.pingCount(), 1);
    // The connection stays: the next request goes over it.
    std::string next =
        co_await (outcomeOf(client_.request("ledger.getFrontierMomentum", none)) &&
                  [&]() -> net::awaitable<void> {
                    std::string frame = co_await peer.receiveText();
                    EXPECT_EQ(frame, R"({"jsonrpc":"2.0","method":"ledger.getFrontierMomentum","id":1,"params":[]})");
                    co_await peer.sendText(R"({"jsonrpc":"2.0","id":1,"result":7})");
                  }());
    EXPECT_EQ(next, "result: 7");
    EXPECT_EQ(peer.connectionCount(), 1);
    EXPECT_EQ(client_.state(), ConnectionState::running);
  });
}

TEST_F(KeepAlive, aResponseThatStallsMidFrameEndsWith1001ThePongTimeLimitAfterItsLastBytes) {
  setTestTimes(client_);
  run([&]() -> net::awaitable<void> {
    ScriptedPeer& peer = *peer_;
    // A pong would land inside the unfinished frame; a stalled node sends none anyway.
    peer.setAutoPong(false);
    bool connected = co_await (client_.connect(peer.url(), false) && peer.accept());
    EXPECT_TRUE(connected);
    const Clock::time_point start = Clock::now();
    std::uint16_t code = 0;
    double closed = 0;
    json::array none;
    std::string outcome =
        co_await (outcomeOf(client_.request("ledger.getDetailedMomentumsByHeight", none)) &&
                  [&]() -> net::awaitable<void> {
                    co_await peer.receiveText();
                    co_await peer.sendTextPart(slowResponse(), 4096);
                    code = co_await peer.receiveClose();  // after the unanswered ping
                    closed = secondsBetween(start, Clock::now());
                  }());
    const double ended = secondsBetween(start, Clock::now());
    // The ping 1 s after connecting, then 2 s without a byte.
    EXPECT_GE(closed, 3.0);
    EXPECT_LT(closed, 4.0);
    // The node's answer to our closing frame is lost in the unfinished message: the close
    // handshake's time limit of 1 s ends the connection.
    EXPECT_GE(ended, 4.0);
    EXPECT_LT(ended, 5.0);
    EXPECT_EQ(code, 1001);
    EXPECT_EQ(peer.pingCount(), 1);
    EXPECT_EQ(outcome, "ConnectionClosedError: The client closed with pending request "
                       "\"ledger.getDetailedMomentumsByHeight\".");
  });
}

TEST_F(KeepAlive, connectWithoutRetryGivesUpOnASilentNodeAfterTheAttemptTimeLimit) {
  setTestTimes(client_);
  peer_.emplace(context_.get_executor(), PeerMode::silent);
  run([&]() -> net::awaitable<void> {
    ScriptedPeer& peer = *peer_;
    const Clock::time_point start = Clock::now();
    bool connected = co_await (client_.connect(peer.url(), false) && peer.accept());
    const double elapsed = secondsBetween(start, Clock::now());
    EXPECT_FALSE(connected);
    EXPECT_GE(elapsed, 2.0);
    EXPECT_LT(elapsed, 3.0);
    EXPECT_EQ(client_.state(), ConnectionState::connecting);
    EXPECT_EQ(peer.connectionCount(), 1);
    json::array none;
    std::string outcome = co_await outcomeOf(client_.request("ledger.getFrontierMomentum", none));
    EXPECT_EQ(outcome, "NoConnectionError: NodeClient: No connection to the Zenon full node at " +
                           peer.url());
  });
}

TEST_F(KeepAlive, connectWithRetryTriesAgainAtOnceAfterATimeout) {
  setTestTimes(client_);
  peer_.emplace(context_.get_executor(), PeerMode::silent);
  run([&]() -> net::awaitable<void> {
    ScriptedPeer& peer = *peer_;
    const Clock::time_point start = Clock::now();
    bool connected = co_await (client_.connect(peer.url(), true) && [&]() -> net::awaitable<void> {
      co_await peer.accept();  // never answered: times out
      peer.setMode(PeerMode::webSocket);
      co_await peer.accept();
    }());
    const double elapsed = secondsBetween(start, Clock::now());
    EXPECT_TRUE(connected);
    EXPECT_GE(elapsed, 2.0);
    EXPECT_LT(elapsed, 3.5);  // no pause after a timeout
    EXPECT_EQ(client_.state(), ConnectionState::running);
    EXPECT_EQ(peer.connectionCount(), 2);
  });
}

TEST_F(KeepAlive, connectWithRetryPausesWhileTheNodeIsUnreachable) {
  setTestTimes(client_);
  peer_.emplace(context_.get_executor(), PeerMode::reset);
  run([&]() -> net::awaitable<void> {
    ScriptedPeer& peer = *peer_;
    const Clock::time_point start = Clock::now();
    bool connected = co_await (client_.connect(peer.url(), true) && [&]() -> net::awaitable<void> {
      // The first attempt is reset at once; the node comes up during the pause.
      co_await peer.accept();
      EXPECT_EQ(client_.state(), ConnectionState::connecting);
      peer.setMode(PeerMode::webSocket);
      co_await peer.accept();
    }());
    const double elapsed = secondsBetween(start, Clock::now());
    EXPECT_TRUE(connected);
    EXPECT_GE(elapsed, 1.5);
    EXPECT_LT(elapsed, 2.5);
    EXPECT_EQ(peer.connectionCount(), 2);
  });
}

// The same timings over TLS ("wss"): the client trusts a throw-away CA; the peer's certificate
// is for 127.0.0.1.
class KeepAliveOverTls : public ::testing::Test {
protected:
  PeerTls serverTls(int fromDays = -1, int toDays = 30) {
    test_support::ServerCertificate certificate = ca_.issue({"IP:127.0.0.1"}, fromDays, toDays);
    return PeerTls{certificate.certificateFile, certificate.privateKeyFile};
  }

  TestCertificateAuthority ca_;
  net::io_context context_{1};
  node::NodeClient client_{context_.get_executor(), ca_.certificateFile()};
};

TEST_F(KeepAliveOverTls, pingsAfterConnectAndClosesWith1001WithoutPong) {
  setTestTimes(client_);
  ScriptedPeer peer(context_.get_executor(), PeerMode::webSocket, 0, serverTls());
  peer.setAutoPong(false);
  test_support::runAsync(context_, [&]() -> net::awaitable<void> {
    const Clock::time_point start = Clock::now();
    bool connected = co_await (client_.connect(peer.url(), false) && peer.accept());
    EXPECT_TRUE(connected);
    co_await peer.receivePing();
    const double ping = secondsBetween(start, Clock::now());
    std::uint16_t code = co_await peer.receiveClose();
    const double closed = secondsBetween(start, Clock::now());
    EXPECT_GE(ping, 1.0);
    EXPECT_LT(ping, 2.0);
    EXPECT_GE(closed, 3.0);
    EXPECT_LT(closed, 4.0);
    EXPECT_EQ(code, 1001);
    // The end of the connection starts a reconnect, with a TLS handshake of its own.
    peer.setAutoPong(true);
    co_await peer.accept();
    EXPECT_EQ(peer.tlsFailure(), "");
    EXPECT_EQ(peer.connectionCount(), 2);
    client_.close();
    peer.stop();
  }());
}

TEST_F(KeepAliveOverTls, connectWithRetryReadsTheCertificateFileAgainAtEachAttempt) {
  // The node's certificate comes from a new CA, which the operator adds to the client's file
  // while the client waits after the first attempt.
  TestCertificateAuthority renewedCa("Renewed Test CA");
  const test_support::ServerCertificate certificate = renewedCa.issue({"IP:127.0.0.1"});
  ScriptedPeer peer(context_.get_executor(), PeerMode::webSocket, 0,
                    PeerTls{certificate.certificateFile, certificate.privateKeyFile});
  const fs::path trusted = ca_.directory() / "trusted.pem";
  fs::copy_file(ca_.certificateFile(), trusted);
  node::NodeClient client(context_.get_executor(), trusted.string());
  setTestTimes(client);
  test_support::runAsync(context_, [&]() -> net::awaitable<void> {
    const Clock::time_point start = Clock::now();
    bool connected = co_await (client.connect(peer.url(), true) && [&]() -> net::awaitable<void> {
      co_await peer.accept();
      EXPECT_NE(peer.tlsFailure(), "");  // the client refused the certificate
      fs::copy_file(renewedCa.certificateFile(), trusted, fs::copy_options::overwrite_existing);
      co_await peer.accept();
      // A client still on the old file would try again for ever.
      if (!peer.tlsFailure().empty()) client.close();
    }());
    const double elapsed = secondsBetween(start, Clock::now());
    EXPECT_TRUE(connected);
    EXPECT_EQ(peer.tlsFailure(), "");
    EXPECT_GE(elapsed, 1.5);
    EXPECT_LT(elapsed, 2.5);
    EXPECT_EQ(peer.connectionCount(), 2);
    client.close();
    peer.stop();
  }());
}

TEST_F(KeepAliveOverTls, oneTimeLimitCoversTheTlsAndTheWebSocketHandshake) {
  // The peer answers the TLS handshake after 1.2 s and then never the WebSocket handshake: the
  // attempt ends at its time limit of 2 s after it began, not 2 s after the TLS handshake.
  setTestTimes(client_);
  PeerTls slow = serverTls();
  slow.handshakeDelay = 1200ms;
  ScriptedPeer peer(context_.get_executor(), PeerMode::silent, 0, slow);
  test_support::runAsync(context_, [&]() -> net::awaitable<void> {
    const Clock::time_point start = Clock::now();
    bool connected = co_await (client_.connect(peer.url(), false) && peer.accept());
    const double elapsed = secondsBetween(start, Clock::now());
    EXPECT_FALSE(connected);
    EXPECT_EQ(peer.tlsFailure(), "");  // the TLS handshake itself succeeded
    EXPECT_GE(elapsed, 2.0);
    EXPECT_LT(elapsed, 3.0);
    EXPECT_EQ(client_.state(), ConnectionState::connecting);
    client_.close();
    peer.stop();
  }());
}

TEST_F(KeepAliveOverTls, connectWithRetryTriesAgainAfterThePauseWhenATlsHandshakeFailed) {
  // The node's certificate has expired; it is renewed while the client waits.
  setTestTimes(client_);
  std::optional<ScriptedPeer> peer{std::in_place, context_.get_executor(), PeerMode::webSocket,
                                   std::uint16_t{0}, serverTls(-30, -1)};
  const std::uint16_t port = peer->port();
  const std::string url = peer->url();
  test_support::runAsync(context_, [&]() -> net::awaitable<void> {
    const Clock::time_point start = Clock::now();
    bool connected = co_await (client_.connect(url, true) && [&]() -> net::awaitable<void> {
      co_await peer->accept();
      EXPECT_NE(peer->tlsFailure(), "");
      EXPECT_EQ(client_.state(), ConnectionState::connecting);
      peer.reset();
      peer.emplace(context_.get_executor(), PeerMode::webSocket, port, serverTls());
      co_await peer->accept();
    }());
    const double elapsed = secondsBetween(start, Clock::now());
    EXPECT_TRUE(connected);
    EXPECT_GE(elapsed, 1.5);
    EXPECT_LT(elapsed, 2.5);
    EXPECT_EQ(client_.state(), ConnectionState::running);
    client_.close();
    peer->stop();
  }());
}

}  // namespace
