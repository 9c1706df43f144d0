// The simulated node (tools/sim-node) against the engine's real node client and record
// conversions: every page it serves must convert, and it must refuse what the ledger node refuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>
#include <csignal>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "node/Errors.hpp"
#include "node/NodeClient.hpp"
#include "node/Records.hpp"
#include "support/RunAsync.hpp"
#include "support/SimNodeProcess.hpp"
#include "support/TempSite.hpp"
#include "support/TestPaths.hpp"
#include "wall_engine/messages/WallMessages.hpp"

namespace {

namespace net = boost::asio;
namespace json = boost::json;

using test_support::SimNodeProcess;

// Runs `body` with a client connected to `url`; the client is closed when the body ends.
template <class T>
T withClient(const std::string& url, std::function<net::awaitable<T>(node::NodeClient&)> body) {
  // The context gets concurrency hint 1 and is handed to runAsync together with the coroutine
  // built below, so the client, the connection and the body all run on the one context that this
  // call creates.
  net::io_context ioc{1};
  node::NodeClient client(ioc.get_executor());
  // Client, url and body are parameters of the lambda rather than captures. A coroutine frame
  // copies its parameters, but it does not copy a lambda's captures, and this lambda temporary is
  // destroyed once task(...) returns its awaitable.
  auto task = [](node::NodeClient& c, std::string u,
                 std::function<net::awaitable<T>(node::NodeClient&)> b) -> net::awaitable<T> {
    // The destructor runs when the coroutine frame unwinds. So close is called in every case: when
    // connect fails and throws, when the body throws, and when the body returns normally.
    struct Closer {
      node::NodeClient& client;
      ~Closer() { client.close(); }
    } closer{c};
    // A false result from connect becomes an exception naming the url. The test then fails at this
    // point instead of running the body on a client that has no connection.
    if (!co_await c.connect(u, false)) throw std::runtime_error("cannot connect to " + u);
    co_return co_await b(c);
  };
  return test_support::runAsync<T>(ioc, task(client, url, std::move(body)));
}

// The outcome of one request: the result, or the error's type and text.
struct Outcome {
  std::string error;  // "RpcError: ...", "ConnectionClosedError: ...", or empty
  json::value result;
};

// Only RpcError and ConnectionClosedError are turned into an Outcome, with a null result. Any
// other exception leaves the coroutine, so withClient fails the test.
net::awaitable<Outcome> outcomeOf(node::NodeClient& client, std::string method, json::array params) {
  try {
    json::value result = co_await client.request(std::move(method), std::move(params));
    co_return Outcome{"", std::move(result)};
  } catch (const node::RpcError& e) {
    co_return Outcome{std::string("RpcError: ") + e.what(), nullptr};
  } catch (const node::ConnectionClosedError& e) {
    co_return Outcome{std::string("ConnectionClosedError: ") + e.what(), nullptr};
  }
}

// Reads the heights in page order. The list is dereferenced unchecked, so callers must assert
// list.has_value() first.
std::vector<std::int64_t> heightsOf(const node::DetailedMomentumPage& page) {
  std::vector<std::int64_t> heights;
  for (const auto& m : *page.list) heights.push_back(m.momentum.height);
  return heights;
}

// With the frontier at 1000, five requests of 200 cover heights 1 to 1000 exactly, and every
// served block must convert through the client's record types.
TEST(SimNode, servesFrontierAndPagesThatConvert) {
  SimNodeProcess sim({"--start-height", "1000"});
  struct Seen {
    node::MomentumRecord frontier;
    std::vector<node::DetailedMomentumPage> pages;
  };
  const Seen seen = withClient<Seen>(sim.url(), [](node::NodeClient& client) -> net::awaitable<Seen> {
    Seen s;
    s.frontier = co_await client.getFrontierMomentum();
    // The loop starts at 1, 201, 401, 601 and 801, each asking for 200, so the last page ends at
    // 1000, the frontier.
    for (std::int64_t start = 1; start <= 1000; start += 200) {
      s.pages.push_back(co_await client.getDetailedMomentumsByHeight(start, 200));
    }
    co_return s;
  });

  EXPECT_EQ(seen.frontier.height, 1000);
  // This is 1672531200 + 10 × 1000, the same rule as the per-momentum timestamps checked below.
  EXPECT_EQ(seen.frontier.timestamp, 1672541200);

  std::set<std::int64_t> blockTypes;
  // The three flags that start true are combined with AND, so they must hold for every block. The
  // flags that start false are combined with OR, so each case must occur in at least one served
  // block.
  bool contractKeysEmpty = true;
  bool userKeysPresent = true;
  bool contentMatchesBlocks = true;
  bool tokenAbsent = false, confirmationAbsent = false, amountBeyondInt64 = false, descendants = false, paired = false,
       escapedTokenName = false;
  std::int64_t expectedHeight = 1;
  // Height 1 has 1672531200 + 10, and each next height adds 10, so height h has 1672531200 + 10h.
  std::int64_t expectedTimestamp = 1672531210;
  for (const auto& page : seen.pages) {
    // Count is 1000 on every page: it reports the frontier height, not the page's length of 200.
    EXPECT_EQ(page.count, 1000);
    ASSERT_TRUE(page.list.has_value());
    ASSERT_EQ(page.list->size(), 200u);
    for (const auto& m : *page.list) {
      EXPECT_EQ(m.momentum.height, expectedHeight++);
      EXPECT_EQ(m.momentum.timestamp, expectedTimestamp);
      expectedTimestamp += 10;
      contentMatchesBlocks = contentMatchesBlocks && m.momentum.content.size() == m.blocks.size();
      for (const auto& b : m.blocks) {
        blockTypes.insert(b.blockType);
        // Blocks of types 4 and 5 must carry an empty public key and signature. Every other type
        // needs a 32-byte key and a 64-byte signature.
        if (b.blockType == 4 || b.blockType == 5) {
          contractKeysEmpty = contractKeysEmpty && b.publicKey.empty() && b.signature.empty();
        } else {
          userKeysPresent = userKeysPresent && b.publicKey.size() == 32 && b.signature.size() == 64;
        }
        tokenAbsent = tokenAbsent || !b.token;
        confirmationAbsent = confirmationAbsent || !b.confirmationDetail;
        // The largest int64, 9223372036854775807, has 19 digits. So an amount without an int64
        // value and with at least 20 decimal digits lies beyond int64 and must survive as text.
        amountBeyondInt64 = amountBeyondInt64 || (!b.amount.value && b.amount.decimal.size() >= 20);
        descendants = descendants || !b.descendantBlocks.empty();
        paired = paired || !b.pairedAccountBlock.empty();
        // The converted token name must come out as the literal characters <, > and &, whatever
        // form they took on the wire.
        escapedTokenName = escapedTokenName || (b.token && b.token->name == "Wall <Token> & Co");
      }
    }
  }
  // Exactly the types 1 to 5 appear: none is missing and none extra.
  EXPECT_EQ(blockTypes, (std::set<std::int64_t>{1, 2, 3, 4, 5}));
  EXPECT_TRUE(contractKeysEmpty);
  EXPECT_TRUE(userKeysPresent);
  EXPECT_TRUE(contentMatchesBlocks);
  EXPECT_TRUE(tokenAbsent);
  EXPECT_TRUE(confirmationAbsent);
  EXPECT_TRUE(amountBeyondInt64);
  EXPECT_TRUE(descendants);
  EXPECT_TRUE(paired);
  EXPECT_TRUE(escapedTokenName);
}

TEST(SimNode, endsEveryRangeAtTheFrontier) {
  SimNodeProcess sim({"--start-height", "1000"});
  struct Case {
    const char* name;
    std::int64_t height;
    std::int64_t count;
    std::vector<std::int64_t> heights;
  };
  // 995 with count 10 would reach 1004 but stops at 1000, which gives six heights. A start past
  // the frontier, a count of zero and a negative count all give an empty list, not an error.
  const std::vector<Case> cases = {
      {"crossing the frontier", 995, 10, {995, 996, 997, 998, 999, 1000}},
      {"the frontier alone", 1000, 1, {1000}},
      {"past the frontier", 1001, 5, {}},
      {"count zero", 7, 0, {}},
      {"negative count", 7, -3, {}},
  };
  const auto pages = withClient<std::vector<node::DetailedMomentumPage>>(
      sim.url(), [&cases](node::NodeClient& client) -> net::awaitable<std::vector<node::DetailedMomentumPage>> {
        std::vector<node::DetailedMomentumPage> all;
        for (const Case& c : cases) all.push_back(co_await client.getDetailedMomentumsByHeight(c.height, c.count));
        co_return all;
      });
  ASSERT_EQ(pages.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    // Even for empty answers the count is still the frontier height, and the list is present, only
    // empty.
    EXPECT_EQ(pages[i].count, 1000);
    ASSERT_TRUE(pages[i].list.has_value());
    EXPECT_EQ(heightsOf(pages[i]), cases[i].heights);
  }
}

TEST(SimNode, refusesWhatTheLedgerNodeRefuses) {
  SimNodeProcess sim({});
  struct Case {
    const char* method;
    json::array params;
    const char* error;
  };
  // The whole error text is compared: the numeric code, the label the client adds for -32602 and
  // -32601, and the node's message.
  const std::vector<Case> cases = {
      {"ledger.getDetailedMomentumsByHeight",
       {0, 5},
       "RpcError: JSON-RPC error -32000: invalid height 0, want at least 1"},
      {"ledger.getDetailedMomentumsByHeight",
       {-4, 5},
       "RpcError: JSON-RPC error -32000: invalid height -4, want at least 1"},
      {"ledger.getDetailedMomentumsByHeight",
       {1, 1025},
       "RpcError: JSON-RPC error -32000: count 1025 too big, want at most 1024"},
      {"ledger.getDetailedMomentumsByHeight",
       {1},
       "RpcError: JSON-RPC error -32602 (invalid parameters): want 2 arguments, got 1"},
      {"ledger.getDetailedMomentumsByHeight",
       {1.5, 2},
       "RpcError: JSON-RPC error -32602 (invalid parameters): invalid argument: height and count must be integers"},
      {"ledger.getFrontierMomentum",
       {1},
       "RpcError: JSON-RPC error -32602 (invalid parameters): too many arguments, want at most 0"},
      {"ledger.getMomentumsByHeight",
       {1, 2},
       "RpcError: JSON-RPC error -32601 (method not found): the method ledger.getMomentumsByHeight does not "
       "exist/is not available"},
  };
  const auto outcomes = withClient<std::vector<Outcome>>(
      sim.url(), [&cases](node::NodeClient& client) -> net::awaitable<std::vector<Outcome>> {
        std::vector<Outcome> all;
        // All requests share one connection, and outcomeOf catches each RpcError, so one refusal
        // does not stop the next request.
        for (const Case& c : cases) all.push_back(co_await outcomeOf(client, c.method, c.params));
        co_return all;
      });
  ASSERT_EQ(outcomes.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Methods repeat across cases, so the serialized parameters tell the failing case apart.
    SCOPED_TRACE(json::serialize(cases[i].params));
    EXPECT_EQ(outcomes[i].error, cases[i].error);
  }
}

TEST(SimNode, failsTheNamedMethodOnRequest) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> errors;  // per call of "ledger.getFrontierMomentum"
  };
  // Errors are listed per call, and an empty string means that call succeeded.
  const Case cases[] = {
      {"every call",
       {"--error-on", "ledger.getFrontierMomentum"},
       {"RpcError: JSON-RPC error -32000: simulated failure", "RpcError: JSON-RPC error -32000: simulated failure"}},
      {"the first call only",
       {"--error-on", "ledger.getFrontierMomentum", "--error-once"},
       {"RpcError: JSON-RPC error -32000: simulated failure", ""}},
  };
  // Each case starts its own process, so whether --error-once has fired in one case cannot carry
  // over into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimNodeProcess sim(c.arguments);
    const auto outcomes = withClient<std::vector<Outcome>>(
        sim.url(), [](node::NodeClient& client) -> net::awaitable<std::vector<Outcome>> {
          std::vector<Outcome> all;
          const json::array none;
          const json::array range{1, 1};
          all.push_back(co_await outcomeOf(client, "ledger.getFrontierMomentum", none));
          all.push_back(co_await outcomeOf(client, "ledger.getFrontierMomentum", none));
          // Other methods are never affected.
          all.push_back(co_await outcomeOf(client, "ledger.getDetailedMomentumsByHeight", range));
          co_return all;
        });
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(outcomes[0].error, c.errors[0]);
    EXPECT_EQ(outcomes[1].error, c.errors[1]);
    EXPECT_EQ(outcomes[2].error, "");
  }
}

TEST(SimNode, dropsTheConnectionOnTheNamedRequest) {
  // The first request is answered. During the second, the connection goes away while that request
  // is still pending.
  SimNodeProcess sim({"--drop-after", "2"});
  const auto outcomes =
      withClient<std::vector<Outcome>>(sim.url(), [](node::NodeClient& client) -> net::awaitable<std::vector<Outcome>> {
        std::vector<Outcome> all;
        const json::array none;
        const json::array range{1, 2};
        all.push_back(co_await outcomeOf(client, "ledger.getFrontierMomentum", none));
        all.push_back(co_await outcomeOf(client, "ledger.getDetailedMomentumsByHeight", range));
        co_return all;
      });
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[0].error, "");
  // The client turns the lost connection into a ConnectionClosedError that names the pending
  // method, and outcomeOf records it.
  EXPECT_EQ(outcomes[1].error,
            "ConnectionClosedError: The client closed with pending request \"ledger.getDetailedMomentumsByHeight\".");
}

TEST(SimNode, logsEveryRequestAsMethodAndParameters) {
  test_support::TempDir dir;
  const auto log = dir.path() / "requests.log";
  {
    SimNodeProcess sim({"--request-log", log.string()});
    withClient<int>(sim.url(), [](node::NodeClient& client) -> net::awaitable<int> {
      co_await client.getFrontierMomentum();
      co_await client.getDetailedMomentumsByHeight(5, 3);
      // Sent unwrapped, so an error here fails the test. The log shows [1,2], so the client sends
      // height 0 as 1, which the node accepts.
      co_await client.getDetailedMomentumsByHeight(0, 2);
      const json::array tooMany{1, 2000};
      // Count 2000 is over the limit of 1024 and is refused, but the log shows it is still
      // recorded. outcomeOf absorbs the RpcError.
      co_await outcomeOf(client, "ledger.getDetailedMomentumsByHeight", tooMany);
      co_return 0;
    });
  }
  // Each request is one line: the method, a space, and the parameters as compact JSON.
  EXPECT_EQ(test_support::readFile(log),
            "ledger.getFrontierMomentum []\n"
            "ledger.getDetailedMomentumsByHeight [5,3]\n"
            "ledger.getDetailedMomentumsByHeight [1,2]\n"
            "ledger.getDetailedMomentumsByHeight [1,2000]\n");
}

TEST(SimNode, endsCleanlyOnInterruptAndTermination) {
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    SimNodeProcess sim({});
    // Both SIGINT and SIGTERM must end the process with status 0.
    EXPECT_EQ(sim.stop(signal), 0);
  }
}

// The wall messages that the engine reads from served blocks: a user send (type 2) whose data
// text starts with "ZW", has a third character and a confirmation detail; the text after it.
using Message = std::tuple<std::int64_t, std::string, std::int64_t, std::string>;

// Encodes each code point by its range: 1 byte below 0x80, 2 below 0x800, 3 below 0x10000,
// otherwise 4. For example, U+00E9 gives 0xC0 | (0xE9 >> 6) = 0xC3, then 0x80 | 0x29 = 0xA9.
std::string utf8(const std::u32string& text) {
  std::string out;
  for (char32_t c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xc0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xe0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    } else {
      out.push_back(static_cast<char>(0xf0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    }
  }
  return out;
}

TEST(SimNode, listsTheWallMessagesThatItServes) {
  // The listing prints one JSON object per line, with height, hash, time and text for heights 1 to
  // 200.
  const std::string listed = test_support::runSimNode({"--messages", "1", "200"});
  std::vector<Message> printed;
  std::size_t begin = 0;
  while (begin < listed.size()) {
    const std::size_t end = listed.find('\n', begin);
    const json::object line = json::parse(listed.substr(begin, end - begin)).as_object();
    printed.emplace_back(line.at("height").as_int64(), std::string(line.at("hash").as_string()),
                         line.at("time").as_int64(), std::string(line.at("text").as_string()));
    begin = end + 1;
  }

  // A frontier of 200 makes one page of heights 1 to 200 cover the same range as the listing.
  SimNodeProcess sim({"--start-height", "200"});
  const auto page = withClient<node::DetailedMomentumPage>(
      sim.url(), [](node::NodeClient& client) { return client.getDetailedMomentumsByHeight(1, 200); });
  std::vector<Message> served;
  for (const auto& m : *page.list) {
    for (const auto& b : m.blocks) {
      const std::u32string text = wall_engine::dataText(b.data);
      // Keeps only type-2 blocks whose decoded data begins with 'Z', 'W' and a third character and
      // that carry a confirmation detail. This is the selection described in the Message comment.
      if (b.blockType != 2 || text.size() < 3 || text[0] != U'Z' || text[1] != U'W' || !b.confirmationDetail) continue;
      // The time comes from the confirmation detail, and the text after the three-character prefix
      // is encoded back to UTF-8 so it compares byte for byte with the printed JSON strings.
      served.emplace_back(m.momentum.height, b.hash.text(), b.confirmationDetail->momentumTimestamp,
                          utf8(text.substr(3)));
    }
  }
  // The listing must name the same messages, in the same order, as the served blocks yield.
  EXPECT_EQ(printed, served);

  // Each text names its momentum height and block index, and the hostile and odd kinds are there.
  std::set<std::string> kinds;
  for (const auto& [height, hash, time, text] : printed) {
    // For example, height 5 has time 1672531200 + 50 = 1672531250.
    EXPECT_EQ(time, 1672531200 + 10 * height);
    if (!text.empty()) {
      // rfind(prefix, 0) == 0 is a prefix test: every non-empty text begins "msg <height>.".
      EXPECT_EQ(text.rfind("msg " + std::to_string(height) + ".", 0), 0u) << text;
    }
    // Comparing the full set below means each of these fragments must occur in at least one listed
    // message.
    for (const char* kind : {"<script>", "onerror", "javascript:", "{{ site.title }}", "\xF0\x9F\x8E\x89",
                             " bytes \xC3\xBF\xC3\xBE end", "\n", "\x1b]52;c;", "\xC2\x9B"}) {
      if (text.find(kind) != std::string::npos) kinds.insert(kind);
    }
  }
  EXPECT_EQ(kinds, (std::set<std::string>{"<script>", "onerror", "javascript:", "{{ site.title }}", "\xF0\x9F\x8E\x89",
                                          " bytes \xC3\xBF\xC3\xBE end", "\n", "\x1b]52;c;", "\xC2\x9B"}));
}

}  // namespace
