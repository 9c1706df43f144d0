// sim-node: a simulated ledger node for tests, demos and benchmarks. It serves a deterministic
// ledger over WebSocket JSON-RPC 2.0 ("ledger.getFrontierMomentum",
// "ledger.getDetailedMomentumsByHeight"), or prints the wall messages of a range of heights.
#include <boost/json.hpp>
#include <charconv>
#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "Ledger.hpp"
#include "RpcNode.hpp"
#include "Server.hpp"

namespace {

// Printed for --help and after every usage error.
constexpr std::string_view usage =
    "usage: sim-node [options]\n"
    "  --port P            listen on 127.0.0.1:P (default 35998; 0 picks a free port)\n"
    "  --tls CERT KEY      serve wss: TLS with the certificate chain CERT and the key KEY (PEM files)\n"
    "  --seed S            ledger seed (default 1)\n"
    "  --start-height H    frontier height at start (default 1000)\n"
    "  --interval S        add a momentum every S seconds (default 0: the frontier stays)\n"
    "  --max-blocks N      at most N account blocks per momentum (default 6, at most 100)\n"
    "  --request-log FILE  append one line per request: the method, a blank, the params as JSON\n"
    "  --drop-after N      drop the TCP connection on the N-th request, unanswered (once)\n"
    "  --no-pong           leave WebSocket pings unanswered\n"
    "  --stop-on-eof       end when standard input reaches its end\n"
    "  --error-on METHOD   answer METHOD with error -32000 \"simulated failure\"\n"
    "  --error-once        with --error-on: fail only the first call\n"
    "  --message-padding N end every wall message text with N filler characters (at most 8192)\n"
    "  --messages FROM TO  print the wall messages of heights FROM..TO as JSON lines and exit\n"
    "                      (height, block hash, time, text and sender of each)\n"
    "fault switches of a lagging or wrong node:\n"
    "  --bad-page KIND:H   answer the first page that covers height H wrong, once: KIND short\n"
    "                      (the list ends before H), gap (H left out) or swap (H and the next\n"
    "                      height change places)\n"
    "  --advance-on-frontier K  let the frontier grow by K after each frontier query\n"
    "  --no-answer-on METHOD    read requests of METHOD and never answer them\n";

// Heights whose time stamps (10 s apart) stay far inside the signed 64-bit range.
constexpr std::int64_t maxHeight = 1'000'000'000'000'000;

// Kept apart from other exceptions so that only bad arguments print the usage text and exit with
// status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The whole text must be one decimal integer within [min, max]. std::from_chars accepts no leading
// '+' or blanks, so "+5", " 5", "5x" and the empty string are all rejected, and so is "-1" when
// min is 0.
std::int64_t parseInteger(std::string_view option, std::string_view text, std::int64_t min, std::int64_t max) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    throw UsageError("invalid value for " + std::string(option) + ": \"" + std::string(text) + "\"");
  }
  return value;
}

// The expected form is KIND:H, for example "swap:12" for a swap at height 12. The kind is checked
// before the colon, so "bogus" and "swap" both fail; "gap:0" fails the lower bound of 1.
sim_node::BadPage parseBadPage(std::string_view option, std::string_view text) {
  const std::size_t colon = text.find(':');
  const std::string_view kind = text.substr(0, colon);
  sim_node::BadPage page;
  if (kind == "short") {
    page.kind = sim_node::BadPage::Kind::shortPage;
  } else if (kind == "gap") {
    page.kind = sim_node::BadPage::Kind::gap;
  } else if (kind == "swap") {
    page.kind = sim_node::BadPage::Kind::swap;
  } else {
    throw UsageError("invalid value for " + std::string(option) + ": \"" + std::string(text) + "\"");
  }
  // Without this check, substr(npos + 1) would wrap around to substr(0) and parse the kind text as
  // the height.
  if (colon == std::string_view::npos) {
    throw UsageError("invalid value for " + std::string(option) + ": \"" + std::string(text) + "\"");
  }
  page.height = parseInteger(option, text.substr(colon + 1), 1, maxHeight);
  return page;
}

// When from is greater than to, nothing is printed. The text goes through JSON serialization for
// escaping, while hash and sender are pasted inside quotes as they are.
int printMessages(const sim_node::Ledger& ledger, std::int64_t from, std::int64_t to) {
  std::string out;
  for (std::int64_t h = from; h <= to; ++h) {
    for (const sim_node::WallMessage& m : ledger.wallMessages(h)) {
      out += "{\"height\":" + std::to_string(m.height) + ",\"hash\":\"" + m.hash +
             "\",\"time\":" + std::to_string(m.time) +
             ",\"text\":" + boost::json::serialize(boost::json::string(m.text)) + ",\"sender\":\"" + m.sender +
             "\"}\n";
    }
    // Output is written in chunks once more than 64 KiB has built up, checked after each height,
    // which keeps memory bounded over long ranges.
    if (out.size() > (1 << 16)) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  sim_node::NodeOptions node;
  sim_node::ServerOptions server;
  std::optional<std::pair<std::int64_t, std::int64_t>> messages;
  try {
    for (int i = 1; i < argc; ++i) {
      std::string_view option = argv[i];
      // Takes the next argument as the option's value and moves i past it, so a value is never
      // read as an option; a missing value is a usage error.
      auto value = [&]() -> std::string_view {
        if (i + 1 >= argc) throw UsageError("missing value for " + std::string(option));
        return argv[++i];
      };
      if (option == "--help") {
        std::fwrite(usage.data(), 1, usage.size(), stdout);
        return 0;
      } else if (option == "--port") {
        // Port 0 lets the system pick a free port; the server prints the chosen one.
        server.port = static_cast<std::uint16_t>(parseInteger(option, value(), 0, 65535));
      } else if (option == "--tls") {
        // --tls takes two values in order: the certificate chain first, then the key.
        server.tlsCertificateFile = std::string(value());
        server.tlsKeyFile = std::string(value());
      } else if (option == "--seed") {
        // The seed is capped at INT64_MAX because parseInteger parses signed values.
        node.seed = static_cast<std::uint64_t>(parseInteger(option, value(), 0, INT64_MAX));
      } else if (option == "--start-height") {
        node.startHeight = parseInteger(option, value(), 1, maxHeight);
      } else if (option == "--interval") {
        server.intervalSeconds = parseInteger(option, value(), 0, 86400);
      } else if (option == "--max-blocks") {
        node.maxBlocks = static_cast<int>(parseInteger(option, value(), 0, 100));
      } else if (option == "--request-log") {
        node.requestLog = std::string(value());
      } else if (option == "--drop-after") {
        // At least 1, because the node counts requests from 1 and a value of 0 would never match.
        node.dropAfter = parseInteger(option, value(), 1, INT64_MAX);
      } else if (option == "--no-pong") {
        server.noPong = true;
      } else if (option == "--stop-on-eof") {
        server.stopOnEof = true;
      } else if (option == "--error-on") {
        node.errorOn = std::string(value());
      } else if (option == "--error-once") {
        node.errorOnce = true;
      } else if (option == "--message-padding") {
        node.messagePadding = static_cast<int>(parseInteger(option, value(), 0, 8192));
      } else if (option == "--bad-page") {
        node.badPage = parseBadPage(option, value());
      } else if (option == "--advance-on-frontier") {
        node.advanceOnFrontier = parseInteger(option, value(), 0, 1'000'000);
      } else if (option == "--no-answer-on") {
        node.noAnswerOn = std::string(value());
      } else if (option == "--messages") {
        std::int64_t from = parseInteger(option, value(), 1, maxHeight);
        // A lower bound of 0 lets TO fall below FROM, which gives an empty range.
        std::int64_t to = parseInteger(option, value(), 0, maxHeight);
        messages = std::pair(from, to);
      } else {
        throw UsageError("unknown option \"" + std::string(option) + "\"");
      }
    }
    // The check follows the whole loop, so --messages wins wherever it appears: only the ledger
    // options matter and no server starts.
    if (messages) return printMessages(sim_node::Ledger(node.seed, node.maxBlocks, node.messagePadding), messages->first, messages->second);
    // The constructor throws std::runtime_error when the request log cannot be opened; that error
    // reaches the generic handler and exit status 1.
    sim_node::RpcNode rpc(node);
    return sim_node::runServer(rpc, server);
  } catch (const UsageError& e) {
    // Usage errors print the message and then the full usage text, and exit with status 2.
    std::fprintf(stderr, "sim-node: %s\n%.*s", e.what(), static_cast<int>(usage.size()), usage.data());
    return 2;
  } catch (const std::exception& e) {
    // Other failures print only the message and exit with status 1.
    std::fprintf(stderr, "sim-node: %s\n", e.what());
    return 1;
  }
}
