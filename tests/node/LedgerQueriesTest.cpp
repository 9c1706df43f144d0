/*
 * Tests the node client's ledger queries against a scripted WebSocket peer on one single-threaded
 * loop. Each test connects without retry, then runs a query together with a peer coroutine through
 * the awaitable && operator. The peer coroutine reads the request frame, compares its exact JSON,
 * and answers with the matching id. Ids count up from 0 on each connection, so tests that send
 * several requests must follow that order. The tests cover the parameter clamping, the conversion
 * of results into records, and the failures for a result that is not an object or for a JSON-RPC
 * error.
 */
#include "node/NodeClient.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "node/Errors.hpp"
#include "node/Records.hpp"
#include "support/RunAsync.hpp"
#include "support/ScriptedPeer.hpp"

namespace {

namespace net = boost::asio;
using namespace net::experimental::awaitable_operators;
using test_support::ScriptedPeer;

// A complete momentum that serves as the node's result. The tests check its height 42, its
// timestamp, its one content entry and its publicKey "pk".
const std::string momentum =
    R"({"version":1,"chainIdentifier":100,)"
    R"("hash":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",)"
    R"("previousHash":"1111111111111111111111111111111111111111111111111111111111111111",)"
    R"("height":42,"timestamp":1700000000,"data":"",)"
    R"("content":[{"address":"z1qzal6c5s9rjnnxd2z7dvdhjxpmmj4fmw56a0mz",)"
    R"("hash":"2222222222222222222222222222222222222222222222222222222222222222","height":3}],)"
    R"("changesHash":"3333333333333333333333333333333333333333333333333333333333333333",)"
    R"("publicKey":"pk","signature":"sig","producer":"z1qr4pexnnfaexqqz8nscjjcsajy5hdqfkgadvwx"})";

class LedgerQueries : public ::testing::Test {
protected:
  // Connects, runs `body`, then closes client and peer and runs the loop until it is idle.
  void run(std::function<net::awaitable<void>()> body) {
    // The error is held until after close and stop, so a failing body still shuts down both client
    // and peer before the error is rethrown.
    auto wrapped = [&]() -> net::awaitable<void> {
      std::exception_ptr error;
      try {
        bool connected = co_await (client_.connect(peer_.url(), false) && peer_.accept());
        // A failed connect becomes an error, so the body never sends requests over a connection
        // that does not exist.
        if (!connected) throw std::runtime_error("the client did not connect");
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

  // The peer takes one request, checks its frame and answers with `result`.
  net::awaitable<void> answer(std::string expectedFrame, std::string id, std::string result) {
    std::string frame = co_await peer_.receiveText();
    EXPECT_EQ(frame, expectedFrame);
    co_await peer_.sendText(R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":)" + result + "}");
  }

  net::io_context context_{1};
  ScriptedPeer peer_{context_.get_executor()};
  node::NodeClient client_{context_.get_executor()};
};

TEST_F(LedgerQueries, frontierMomentumAsksWithoutParametersAndConvertsTheResult) {
  run([&]() -> net::awaitable<void> {
    // The && operator waits for both sides. Because answer yields void, the expression yields the
    // query's record.
    node::MomentumRecord frontier = co_await (
        client_.getFrontierMomentum() &&
        answer(R"({"jsonrpc":"2.0","method":"ledger.getFrontierMomentum","id":0,"params":[]})",
               "0", momentum));
    EXPECT_EQ(frontier.height, 42);
    EXPECT_EQ(frontier.timestamp, 1700000000);
    EXPECT_EQ(frontier.content.size(), 1u);
    EXPECT_EQ(frontier.publicKey, "pk");
  });
}

TEST_F(LedgerQueries, detailedMomentumsClampHeightAndCount) {
  struct Row {
    std::int64_t height;
    std::int64_t count;
    const char* params;
  };
  // Rows run in order on one connection, so row i has the id i.
  const Row rows[] = {
      {0, 5, "[1,5]"},
      {-9, 5, "[1,5]"},
      {1, 5, "[1,5]"},
      {7, 5000, "[7,1024]"},
      {7, 1025, "[7,1024]"},
      {7, 1024, "[7,1024]"},
      {7, 0, "[7,0]"},
      {7, -3, "[7,-3]"},
      {INT64_MIN, INT64_MAX, "[1,1024]"},
  };
  // From the rows: a height below 1 becomes 1, and a count above 1024 becomes 1024, as {7, 5000}
  // gives [7,1024]. A count of 0 or below is sent as given. INT64_MIN and INT64_MAX clamp to
  // [1,1024].
  run([&]() -> net::awaitable<void> {
    int id = 0;
    for (const Row& row : rows) {
      SCOPED_TRACE(row.params);
      const std::string frame =
          R"({"jsonrpc":"2.0","method":"ledger.getDetailedMomentumsByHeight","id":)" +
          std::to_string(id) + R"(,"params":)" + row.params + "}";
      node::DetailedMomentumPage page = co_await (
          client_.getDetailedMomentumsByHeight(row.height, row.count) &&
          answer(frame, std::to_string(id), R"({"count":9,"list":[]})"));
      EXPECT_EQ(page.count, 9);
      // An empty list in the result still gives a present list.
      EXPECT_TRUE(page.list.has_value() && page.list->empty());
      ++id;
    }
  });
}

TEST_F(LedgerQueries, detailedMomentumsConvertEachMomentumInOrder) {
  run([&]() -> net::awaitable<void> {
    const std::string result = R"({"count":50,"list":[{"blocks":[],"momentum":)" + momentum +
                               R"(},{"blocks":[],"momentum":)" + momentum + "}]}";
    node::DetailedMomentumPage page = co_await (
        client_.getDetailedMomentumsByHeight(42, 2) &&
        answer(R"({"jsonrpc":"2.0","method":"ledger.getDetailedMomentumsByHeight","id":0,"params":[42,2]})",
               "0", result));
    EXPECT_EQ(page.count, 50);
    // A throw is used here because ASSERT expands to a plain return, which a coroutine cannot use.
    if (!page.list) throw std::runtime_error("the page has no list");
    EXPECT_EQ(page.list->size(), 2u);
    EXPECT_EQ(page.list->at(1).momentum.height, 42);
  });
}

TEST_F(LedgerQueries, resultThatIsNoObjectFailsTheQuery) {
  struct Row {
    const char* result;
    const char* frontierError;
    const char* pageError;
  };
  const Row rows[] = {
      {"null", "expected an object for MomentumRecord, got null",
       "expected an object for DetailedMomentumPage, got null"},
      {"[]", "expected an object for MomentumRecord, got an array",
       "expected an object for DetailedMomentumPage, got an array"},
      {R"("x")", R"(expected an object for MomentumRecord, got the string "x")",
       R"(expected an object for DetailedMomentumPage, got the string "x")"},
      {"5", "expected an object for MomentumRecord, got the integer 5",
       "expected an object for DetailedMomentumPage, got the integer 5"},
  };
  run([&]() -> net::awaitable<void> {
    int id = 0;
    for (const Row& row : rows) {
      SCOPED_TRACE(row.result);
      // id is shared by reference and rises after each answer, so each row's two queries use
      // consecutive ids: rows 0 to 3 take ids 0 to 7.
      auto peerAnswers = [&]() -> net::awaitable<void> {
        co_await peer_.receiveText();
        co_await peer_.sendText(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                                R"(,"result":)" + row.result + "}");
        ++id;
      };
      std::string frontierError = "no error";
      auto frontier = [&]() -> net::awaitable<void> {
        // Only RecordConversionError is caught; any other error leaves the body and fails the test
        // through run.
        try {
          co_await client_.getFrontierMomentum();
        } catch (const node::RecordConversionError& e) {
          frontierError = e.what();
        }
      };
      co_await (frontier() && peerAnswers());
      EXPECT_EQ(frontierError, row.frontierError);

      std::string pageError = "no error";
      auto page = [&]() -> net::awaitable<void> {
        try {
          co_await client_.getDetailedMomentumsByHeight(1, 1);
        } catch (const node::RecordConversionError& e) {
          pageError = e.what();
        }
      };
      co_await (page() && peerAnswers());
      EXPECT_EQ(pageError, row.pageError);
    }
  });
}

TEST_F(LedgerQueries, rpcErrorOfTheNodeFailsTheQuery) {
  run([&]() -> net::awaitable<void> {
    std::string failure = "no error";
    auto query = [&]() -> net::awaitable<void> {
      try {
        // These arguments would be clamped to [1,1024]; the node's error reply, not the clamping,
        // is what makes the query fail.
        co_await client_.getDetailedMomentumsByHeight(0, 5000);
      } catch (const node::RpcError& e) {
        failure = e.what();
      }
    };
    co_await (query() && [&]() -> net::awaitable<void> {
      co_await peer_.receiveText();
      co_await peer_.sendText(
          R"({"jsonrpc":"2.0","id":0,"error":{"code":-32000,"message":"count too big"}})");
    }());
    // The message takes the form "JSON-RPC error <code>: <message>".
    EXPECT_EQ(failure, "JSON-RPC error -32000: count too big");
  });
}

// The error's data is its own: it stays whole after the response it came in is gone and later
// responses have taken that response's memory.
TEST_F(LedgerQueries, rpcErrorKeepsItsDataAfterTheResponseIsGone) {
  run([&]() -> net::awaitable<void> {
    std::optional<node::RpcError> failure;
    auto query = [&]() -> net::awaitable<void> {
      try {
        co_await client_.getDetailedMomentumsByHeight(1, 5);
      } catch (const node::RpcError& e) {
        // The optional keeps its own copy of the error, made inside the catch.
        failure = e;
      }
    };
    const std::string detail(4000, 'd');
    co_await (query() && [&]() -> net::awaitable<void> {
      co_await peer_.receiveText();
      co_await peer_.sendText(R"({"jsonrpc":"2.0","id":0,"error":{"code":-32000,"message":"no",)"
                              R"("data":{"why":[")" + detail + R"(",1]}}})");
    }());
    // Three more requests, with ids 1 to 3, pass further responses through the client before the
    // error's data is read.
    for (int id = 1; id <= 3; ++id) {
      const node::MomentumRecord frontier = co_await (
          client_.getFrontierMomentum() &&
          answer(R"({"jsonrpc":"2.0","method":"ledger.getFrontierMomentum","id":)" + std::to_string(id) +
                     R"(,"params":[]})",
                 std::to_string(id), momentum));
      EXPECT_EQ(frontier.height, 42);
    }
    // The data, serialized again, must match byte for byte the 4000-character member sent in the
    // first response.
    const std::string data =
        failure && failure->data() ? boost::json::serialize(*failure->data()) : std::string("no data");
    EXPECT_EQ(data, R"({"why":[")" + detail + R"(",1]})");
  });
}

}  // namespace
