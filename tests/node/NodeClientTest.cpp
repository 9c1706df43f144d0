#include "node/NodeClient.hpp"

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "node/Errors.hpp"
#include "RequestOutcome.hpp"
#include "support/ClosedPort.hpp"
#include "support/RunAsync.hpp"
#include "support/ScriptedPeer.hpp"

namespace {

namespace net = boost::asio;
namespace json = boost::json;
using namespace net::experimental::awaitable_operators;
using node::ConnectionState;
using node_test::outcomeOf;
using test_support::PeerMode;
using test_support::ScriptedPeer;

class NodeClient : public ::testing::Test {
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
      peer_.stop();
      if (error) std::rethrow_exception(error);
    };
    test_support::runAsync(context_, wrapped());
  }

  net::awaitable<void> connect() {
    bool connected = co_await (client_.connect(peer_.url(), false) && peer_.accept());
    EXPECT_TRUE(connected);
  }

  // After the peer accepted a reconnect: lets the client finish its side of the handshake.
  net::awaitable<void> untilRunning() {
    while (client_.state() != ConnectionState::running) {
      co_await net::post(context_, net::use_awaitable);
    }
  }

  net::awaitable<void> expectAndAnswer(std::string expectedFrame, std::string answer) {
    std::string frame = co_await peer_.receiveText();
    EXPECT_EQ(frame, expectedFrame);
    co_await peer_.sendText(answer);
  }

  net::awaitable<std::string> request(std::string method) {
    json::array params;
    co_return co_await outcomeOf(client_.request(std::move(method), std::move(params)));
  }

  net::io_context context_{1};
  ScriptedPeer peer_{context_.get_executor()};
  node::NodeClient client_{context_.get_executor()};
};

TEST_F(NodeClient, startsUninitializedAndRunsOnceConnected) {
  EXPECT_EQ(client_.state(), ConnectionState::uninitialized);
  run([&]() -> net::awaitable<void> {
    co_await connect();
    EXPECT_EQ(client_.state(), ConnectionState::running);
    EXPECT_EQ(peer_.connectionCount(), 1);
  });
}

TEST_F(NodeClient, sendsCompactRequestsNumberedFromZeroWithMembersInOrder) {
  run([&]() -> net::awaitable<void> {
    co_await connect();
    json::array none;
    json::value first = co_await (
        client_.request("ledger.getFrontierMomentum", none) &&
        expectAndAnswer(R"({"jsonrpc":"2.0","method":"ledger.getFrontierMomentum","id":0,"params":[]})",
                        R"({"jsonrpc":"2.0","id":0,"result":"first"})"));
    EXPECT_EQ(json::serialize(first), R"("first")");

    json::array params{1, "two", json::object{{"three", nullptr}}};
    json::value second = co_await (
        client_.request("m", params) &&
        expectAndAnswer(R"({"jsonrpc":"2.0","method":"m","id":1,"params":[1,"two",{"three":null}]})",
                        R"({"jsonrpc":"2.0","id":1,"result":{"n":2}})"));
    EXPECT_EQ(json::serialize(second), R"({"n":2})");
  });
}

TEST_F(NodeClient, completesRequestsFromValidResponses) {
  // Rows run in order on one connection, so row i answers the request with id i.
  struct Row {
    const char* name;
    const char* response;
    const char* outcome;
  };
  const Row rows[] = {
      {"result", R"({"jsonrpc":"2.0","id":0,"result":[1,2]})", "result: [1,2]"},
      {"null result", R"({"id":1,"result":null,"jsonrpc":"2.0"})", "result: null"},
      {"result wins over error",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32603,"message":"no"},"result":"yes"})",
       "result: \"yes\""},
      {"id as a text of digits", R"({"jsonrpc":"2.0","id":"3","result":3})", "result: 3"},
      {"method not found",
       R"({"jsonrpc":"2.0","id":4,"error":{"code":-32601,"message":"x","data":{"d":1}}})",
       "RpcError: JSON-RPC error -32601 (method not found): x"},
      {"code without a name", R"({"jsonrpc":"2.0","id":5,"error":{"code":5,"message":"x"}})",
       "RpcError: JSON-RPC error 5: x"},
      {"parse error", R"({"jsonrpc":"2.0","id":6,"error":{"code":-32700,"message":"bad"}})",
       "RpcError: JSON-RPC error -32700 (parse error): bad"},
      {"invalid request", R"({"jsonrpc":"2.0","id":7,"error":{"code":-32600,"message":"bad"}})",
       "RpcError: JSON-RPC error -32600 (invalid request): bad"},
      {"invalid parameters", R"({"jsonrpc":"2.0","id":8,"error":{"code":-32602,"message":"bad"}})",
       "RpcError: JSON-RPC error -32602 (invalid parameters): bad"},
      {"internal error", R"({"jsonrpc":"2.0","id":9,"error":{"code":-32603,"message":"bad"}})",
       "RpcError: JSON-RPC error -32603 (internal error): bad"},
      {"server error", R"({"jsonrpc":"2.0","id":10,"error":{"code":-32000,"message":""}})",
       "RpcError: JSON-RPC error -32000: "},
  };
  run([&]() -> net::awaitable<void> {
    co_await connect();
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      std::string outcome = co_await (request("m") && [&]() -> net::awaitable<void> {
        co_await peer_.receiveText();
        co_await peer_.sendText(row.response);
      }());
      EXPECT_EQ(outcome, row.outcome);
    }
  });
}

TEST_F(NodeClient, rpcErrorKeepsCodeMessageAndData) {
  run([&]() -> net::awaitable<void> {
    co_await connect();
    auto answer = [&]() -> net::awaitable<void> {
      co_await peer_.receiveText();
      co_await peer_.receiveText();
      co_await peer_.sendText(
          R"([{"jsonrpc":"2.0","id":0,"error":{"code":-32601,"message":"x","data":[7]}},)"
          R"({"jsonrpc":"2.0","id":1,"error":{"code":12,"message":"y"}}])");
    };
    std::vector<node::RpcError> errors;
    auto capture = [&](std::string method) -> net::awaitable<void> {
      try {
        json::array none;
        co_await client_.request(method, none);
        ADD_FAILURE() << method << " did not fail";
      } catch (const node::RpcError& e) {
        errors.push_back(e);
      }
    };
    co_await (capture("a") && capture("b") && answer());
    if (errors.size() != 2) throw std::runtime_error("expected two RPC errors");
    EXPECT_EQ(errors[0].code(), -32601);
    EXPECT_EQ(errors[0].message(), "x");
    EXPECT_EQ(errors[0].data() ? json::serialize(*errors[0].data()) : "no data", "[7]");
    EXPECT_EQ(errors[1].code(), 12);
    EXPECT_EQ(errors[1].message(), "y");
    EXPECT_FALSE(errors[1].data().has_value());
  });
}

TEST_F(NodeClient, ignoresWhatIsNoValidResponseAndKeepsTheRequestPending) {
  // Each frame reaches the client while the request with id 0 is pending; none may complete it
  // or end the connection. The final answer then completes it.
  const std::vector<std::string> frames = {
      "not JSON at all",
      R"({"jsonrpc":"2.0","id":0,"result":)",  // cut short
      R"({"jsonrpc":"2.0","id":0,"error":{"code":"-32601","message":"code is a text"}})",
      R"({"jsonrpc":"2.0","id":0,"error":{"code":-32601}})",
      R"({"jsonrpc":"2.0","id":0,"error":{"code":1.5,"message":"code has a fraction"}})",
      R"({"jsonrpc":"2.0","id":0,"error":"not an object"})",
      R"({"jsonrpc":"2.0","id":0})",
      R"({"jsonrpc":"1.0","id":0,"result":"old version"})",
      R"({"id":0,"result":"no version"})",
      R"({"jsonrpc":2.0,"id":0,"result":"version as a number"})",
      R"({"jsonrpc":"2.0","result":"no id"})",
      R"({"jsonrpc":"2.0","id":null,"result":"null id"})",
      R"({"jsonrpc":"2.0","id":7,"result":"id not pending"})",
      R"({"jsonrpc":"2.0","id":" 0","result":"id text with a blank"})",
      R"({"jsonrpc":"2.0","id":"-0","result":"id text with a sign"})",
      R"({"jsonrpc":"2.0","id":"zero","result":"id text without digits"})",
      R"({"jsonrpc":"2.0","id":"99999999999999999999","result":"id text beyond 64 bits"})",
      R"({"jsonrpc":"2.0","method":"notification","params":[]})",
      R"([])",
      R"([1,"two",[{"jsonrpc":"2.0","id":0,"result":"nested batch"}]])",
      R"("text")",
      R"(null)",
  };
  run([&]() -> net::awaitable<void> {
    co_await connect();
    std::string outcome = co_await (request("m") && [&]() -> net::awaitable<void> {
      co_await peer_.receiveText();
      for (const std::string& frame : frames) co_await peer_.sendText(frame);
      co_await peer_.sendText(R"({"jsonrpc":"2.0","id":0,"result":"the answer"})");
    }());
    EXPECT_EQ(outcome, "result: \"the answer\"");
    EXPECT_EQ(peer_.connectionCount(), 1);
  });
}

TEST_F(NodeClient, matchesAnswersInAnyOrderById) {
  struct Row {
    const char* name;
    std::vector<std::string> frames;
  };
  // Rows run in order on one connection: the first row answers ids 0 and 1, the second 2 and 3.
  const Row rows[] = {
      {"batch of two", {R"([{"jsonrpc":"2.0","id":1,"result":"b"},{"jsonrpc":"2.0","id":0,"result":"a"}])"}},
      {"single answers reversed",
       {R"({"jsonrpc":"2.0","id":3,"result":"b"})", R"({"jsonrpc":"2.0","id":2,"result":"a"})"}},
  };
  run([&]() -> net::awaitable<void> {
    co_await connect();
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      auto [a, b, answered] = co_await (request("first") && request("second") &&
                                        [&]() -> net::awaitable<bool> {
        co_await peer_.receiveText();
        co_await peer_.receiveText();
        for (const std::string& frame : row.frames) co_await peer_.sendText(frame);
        co_return true;
      }());
      EXPECT_TRUE(answered);
      EXPECT_EQ(a, "result: \"a\"");
      EXPECT_EQ(b, "result: \"b\"");
    }
  });
}

TEST_F(NodeClient, requestWithoutAnswerFailsAfterTheTimeLimitLikeAClosedConnection) {
  client_.setRequestTimeLimit(std::chrono::milliseconds(100));
  run([&]() -> net::awaitable<void> {
    co_await connect();
    json::array none;
    // Answered within the limit: the result.
    json::value first = co_await (
        client_.request("m", none) &&
        expectAndAnswer(R"({"jsonrpc":"2.0","method":"m","id":0,"params":[]})",
                        R"({"jsonrpc":"2.0","id":0,"result":"in time"})"));
    EXPECT_EQ(json::serialize(first), R"("in time")");

    // Read by the peer and never answered: the request fails once the limit has run out.
    std::string outcome = co_await (request("ledger.getDetailedMomentumsByHeight") &&
                                    [&]() -> net::awaitable<void> { co_await peer_.receiveText(); }());
    EXPECT_EQ(outcome, "ConnectionClosedError: no answer to request "
                       "\"ledger.getDetailedMomentumsByHeight\" within 100 milliseconds");

    // The connection stays: the late answer is ignored and the next request gets its own.
    co_await peer_.sendText(R"({"jsonrpc":"2.0","id":1,"result":"late"})");
    json::value next = co_await (
        client_.request("n", none) &&
        expectAndAnswer(R"({"jsonrpc":"2.0","method":"n","id":2,"params":[]})",
                        R"({"jsonrpc":"2.0","id":2,"result":"next"})"));
    EXPECT_EQ(json::serialize(next), R"("next")");
    EXPECT_EQ(peer_.connectionCount(), 1);
    EXPECT_EQ(client_.state(), ConnectionState::running);
  });
}

TEST(RequestTimeoutError, namesTheMethodAndTheLimit) {
  struct Row {
    std::int64_t milliseconds;
    const char* text;
  };
  const Row rows[] = {
      {300000, "no answer to request \"ledger.getFrontierMomentum\" within 300 seconds"},
      {1, "no answer to request \"ledger.getFrontierMomentum\" within 1 milliseconds"},
      {1500, "no answer to request \"ledger.getFrontierMomentum\" within 1500 milliseconds"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.milliseconds);
    const node::RequestTimeoutError error("ledger.getFrontierMomentum", row.milliseconds);
    EXPECT_STREQ(error.what(), row.text);
  }
}

TEST_F(NodeClient, refusedConnectionWithoutRetryYieldsFalseAndRequestsFailAtOnce) {
  const test_support::ClosedPort closed;
  const std::string url = closed.url("/");
  run([&]() -> net::awaitable<void> {
    std::string before = co_await request("before");
    EXPECT_EQ(before, "NoConnectionError: NodeClient: No connection to the Zenon full node");
    bool connected = co_await client_.connect(url, false);
    EXPECT_FALSE(connected);
    EXPECT_EQ(client_.state(), ConnectionState::connecting);
    std::string after = co_await request("ledger.getFrontierMomentum");
    EXPECT_EQ(after, "NoConnectionError: NodeClient: No connection to the Zenon full node at " + url);
  });
}

TEST_F(NodeClient, pendingRequestFailsWhenTheNodeEndsTheConnectionAndTheClientReconnects) {
  struct Row {
    const char* name;
    bool closeFrame;  // else the TCP connection is dropped
  };
  const Row rows[] = {{"closing frame", true}, {"dropped connection", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedPeer peer(context_.get_executor());
    node::NodeClient client(context_.get_executor());
    test_support::runAsync(context_, [&]() -> net::awaitable<void> {
      bool connected = co_await (client.connect(peer.url(), false) && peer.accept());
      EXPECT_TRUE(connected);
      json::array none;
      std::string outcome =
          co_await (outcomeOf(client.request("ledger.getFrontierMomentum", none)) &&
                    [&]() -> net::awaitable<void> {
                      co_await peer.receiveText();
                      if (row.closeFrame) {
                        co_await peer.sendClose(1000);
                        std::uint16_t echo = co_await peer.receiveClose();
                        EXPECT_EQ(echo, 1000);
                      } else {
                        peer.dropConnection();
                      }
                    }());
      EXPECT_EQ(outcome, "ConnectionClosedError: The client closed with pending request "
                         "\"ledger.getFrontierMomentum\".");

      // Until the reconnect has run, requests fail at once.
      std::string during = co_await outcomeOf(client.request("ledger.getFrontierMomentum", none));
      EXPECT_EQ(during, "NoConnectionError: NodeClient: No connection to the Zenon full node at " +
                            peer.url());

      // The reconnect: a second connection whose first request has id 0 again.
      co_await peer.accept();
      EXPECT_EQ(peer.connectionCount(), 2);
      while (client.state() != ConnectionState::running) co_await net::post(context_, net::use_awaitable);
      json::value again = co_await (
          client.request("ledger.getFrontierMomentum", none) && [&]() -> net::awaitable<void> {
            std::string frame = co_await peer.receiveText();
            EXPECT_EQ(frame, R"({"jsonrpc":"2.0","method":"ledger.getFrontierMomentum","id":0,"params":[]})");
            co_await peer.sendText(R"({"jsonrpc":"2.0","id":0,"result":1})");
          }());
      EXPECT_EQ(json::serialize(again), "1");
      client.close();
      peer.stop();
    }());
  }
}

TEST_F(NodeClient, protocolViolationsCloseWithTheirCodeAndFailPendingRequests) {
  struct Row {
    const char* name;
    std::uint8_t firstByte;
    std::string payload;
    bool masked;
    std::uint16_t closeCode;
  };
  const Row rows[] = {
      {"text that is not UTF-8", 0x81, "\xC3\x28", false, 1007},
      {"text with a UTF-16 surrogate", 0x81, "\xED\xA0\x80", false, 1007},
      {"reserved data opcode", 0x83, "x", false, 1002},
      {"reserved control opcode", 0x8B, "", false, 1002},
      {"reserved bit RSV1", 0xC1, "x", false, 1002},
      {"masked frame from the server", 0x81, "{}", true, 1002},
      {"fragmented ping", 0x09, "", false, 1002},
      {"continuation without a start", 0x80, "x", false, 1002},
      {"closing frame with a reserved code", 0x88, std::string("\x03\xE7", 2), false, 1002},
      {"binary message", 0x82, R"({"jsonrpc":"2.0","id":0,"result":1})", false, 1003},
  };
  run([&]() -> net::awaitable<void> {
    co_await connect();
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      std::uint16_t code = 0;
      std::string outcome = co_await (request("m") && [&]() -> net::awaitable<void> {
        co_await peer_.receiveText();
        co_await peer_.sendFrame(row.firstByte, row.payload, row.masked);
        code = co_await peer_.receiveClose();
      }());
      EXPECT_EQ(code, row.closeCode);
      EXPECT_EQ(outcome, "ConnectionClosedError: The client closed with pending request \"m\".");
      co_await peer_.accept();
      co_await untilRunning();
    }
  });
}

TEST_F(NodeClient, answersPingsWithTheSamePayload) {
  run([&]() -> net::awaitable<void> {
    co_await connect();
    co_await peer_.sendFrame(0x89, "beat");
    test_support::PeerFrame pong = co_await peer_.receiveFrame();
    EXPECT_EQ(pong.opcode, 0xA);
    EXPECT_EQ(pong.payload, "beat");
  });
}

TEST_F(NodeClient, takesLargeAndDeeplyNestedResults) {
  const std::string large(40 * 1024 * 1024, 'x');
  const std::string nested = std::string(128, '[') + std::string(128, ']');
  run([&]() -> net::awaitable<void> {
    co_await connect();
    json::array none;
    json::value big = co_await (client_.request("big", none) && [&]() -> net::awaitable<void> {
      co_await peer_.receiveText();
      co_await peer_.sendText(R"({"jsonrpc":"2.0","id":0,"result":")" + large + R"("})");
    }());
    if (!big.is_string()) throw std::runtime_error("the large result is no string");
    EXPECT_EQ(big.get_string().size(), 41943040u);
    EXPECT_EQ(big.get_string().find_first_not_of('x'), json::string::npos);

    json::value deep = co_await (client_.request("deep", none) && [&]() -> net::awaitable<void> {
      co_await peer_.receiveText();
      co_await peer_.sendText(R"({"jsonrpc":"2.0","id":1,"result":)" + nested + "}");
    }());
    EXPECT_EQ(json::serialize(deep), nested);
  });
}

TEST_F(NodeClient, declinedUpgradeFailsConnectWhateverRetrySays) {
  for (bool retry : {false, true}) {
    SCOPED_TRACE(retry ? "retry on" : "retry off");
    ScriptedPeer peer(context_.get_executor(), PeerMode::plainHttp);
    const std::string url = peer.url();
    node::NodeClient client(context_.get_executor());
    std::string failure;
    test_support::runAsync(context_, [&]() -> net::awaitable<void> {
      auto attempt = [&]() -> net::awaitable<void> {
        try {
          co_await client.connect(peer.url(), retry);
          failure = "connect did not fail";
        } catch (const node::ConnectError& e) {
          failure = e.what();
        }
      };
      co_await (attempt() && peer.accept());
      EXPECT_EQ(client.state(), ConnectionState::connecting);
      peer.stop();
    }());
    EXPECT_EQ(failure, "the node at " + url +
                           " answered the WebSocket handshake with HTTP status 200 instead of "
                           "switching protocols");
  }
}

TEST_F(NodeClient, unusableUrlFailsConnect) {
  struct Row {
    const char* url;
    const char* error;
  };
  const Row rows[] = {
      {"http://127.0.0.1:35998",
       R"(invalid node URL "http://127.0.0.1:35998": the scheme is neither ws nor wss)"},
      {"https://127.0.0.1:35998",
       R"(invalid node URL "https://127.0.0.1:35998": the scheme is neither ws nor wss)"},
      {"127.0.0.1:35998", R"(invalid node URL "127.0.0.1:35998": the scheme is neither ws nor wss)"},
      {"ws://", R"(invalid node URL "ws://": the host is missing)"},
      {"wss://", R"(invalid node URL "wss://": the host is missing)"},
      {"wss://127.0.0.1:99999/", R"(invalid node URL "wss://127.0.0.1:99999/": invalid port "99999")"},
      {"ws://:35998/", R"(invalid node URL "ws://:35998/": the host is missing)"},
      {"ws://127.0.0.1:/", R"(invalid node URL "ws://127.0.0.1:/": the port is empty)"},
      {"ws://127.0.0.1:abc", R"(invalid node URL "ws://127.0.0.1:abc": invalid port "abc")"},
      {"ws://127.0.0.1:65536", R"(invalid node URL "ws://127.0.0.1:65536": invalid port "65536")"},
      {"ws://127.0.0.1:0", R"(invalid node URL "ws://127.0.0.1:0": invalid port "0")"},
      {"ws://user@127.0.0.1:35998",
       R"(invalid node URL "ws://***@127.0.0.1:35998": user information is not supported)"},
      {"ws://user:secret@127.0.0.1:35998/",
       R"(invalid node URL "ws://***@127.0.0.1:35998/": user information is not supported)"},
      {"ws://user:se@cret@127.0.0.1:35998/p@th",
       R"(invalid node URL "ws://***@127.0.0.1:35998/p@th": user information is not supported)"},
      {"user:secret@127.0.0.1:35998",
       R"(invalid node URL "***@127.0.0.1:35998": the scheme is neither ws nor wss)"},
      {"ws://[::1:35998", R"(invalid node URL "ws://[::1:35998": the IPv6 address lacks its "]")"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    std::string failure;
    test_support::runAsync(context_, [&]() -> net::awaitable<void> {
      try {
        co_await client_.connect(row.url, true);
        failure = "connect did not fail";
      } catch (const node::ConnectError& e) {
        failure = e.what();
      }
    }());
    EXPECT_EQ(failure, row.error);
  }
}

TEST_F(NodeClient, noConnectionErrorNamesTheUrlWithoutItsUserInformation) {
  struct Row {
    const char* url;  // given to a connect without retry that fails or yields false
    const char* outcome;
  };
  const Row rows[] = {
      {"ws://127.0.0.1:1/ws?network=main",
       "NoConnectionError: NodeClient: No connection to the Zenon full node at "
       "ws://127.0.0.1:1/ws?network=main"},
      {"wss://alice:s3cret@127.0.0.1:1/",
       "NoConnectionError: NodeClient: No connection to the Zenon full node at "
       "wss://***@127.0.0.1:1/"},
      {"http://alice:s3cret@127.0.0.1:1/",
       "NoConnectionError: NodeClient: No connection to the Zenon full node at "
       "http://***@127.0.0.1:1/"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    node::NodeClient client(context_.get_executor());
    std::string outcome = test_support::runAsync(context_, [&]() -> net::awaitable<std::string> {
      try {
        co_await client.connect(row.url, false);
      } catch (const node::ConnectError&) {
        // the URL cannot be used; the request below names it all the same
      }
      json::array none;
      co_return co_await outcomeOf(client.request("ledger.getFrontierMomentum", none));
    }());
    EXPECT_EQ(outcome, row.outcome);
  }
}

TEST_F(NodeClient, closeFailsPendingRequestsAndEndsTheConnectionForGood) {
  run([&]() -> net::awaitable<void> {
    co_await connect();
    auto [outcome, code] = co_await (request("m") && [&]() -> net::awaitable<std::uint16_t> {
      co_await peer_.receiveText();
      client_.close();
      co_return co_await peer_.receiveClose();
    }());
    EXPECT_EQ(code, 1000);
    EXPECT_EQ(outcome, "ConnectionClosedError: The client closed with pending request \"m\".");
    std::string later = co_await request("later");
    EXPECT_EQ(later, "NoConnectionError: NodeClient: No connection to the Zenon full node at " +
                         peer_.url());
    bool connected = co_await client_.connect(peer_.url(), false);
    EXPECT_FALSE(connected);
    EXPECT_EQ(peer_.connectionCount(), 1);
  });
}

}  // namespace
