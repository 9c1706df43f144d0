/*
 * Answers one WebSocket text message at a time as a JSON-RPC 2.0 request against the deterministic
 * Ledger, tracking a frontier height that the server's ticker and frontier queries can move
 * forward. handle first parses and logs the message, then applies the injected faults from
 * NodeOptions (drop, silence, simulated error) before the protocol checks and the two methods.
 * Counters and one-shot flags on the node (requests_, dropped_, failedOnce_, badPageServed_) hold
 * across all connections, because one RpcNode serves every client. Page answers go through
 * spoilPage, which can corrupt exactly one page.
 */
#include "RpcNode.hpp"

#include <algorithm>
#include <boost/json.hpp>
#include <stdexcept>
#include <utility>

namespace sim_node {

namespace json = boost::json;

namespace {

// Largest count a page request may ask for; a larger count gets error -32000 rather than being cut
// down.
constexpr std::int64_t maxPageCount = 1024;

// idText is already serialized JSON, so it is pasted in as it stands, while the message is
// serialized as a JSON string so that quotes and control characters are escaped.
std::string errorResponse(const std::string& idText, std::int64_t code, std::string_view message) {
  std::string out =
      "{\"jsonrpc\":\"2.0\",\"id\":" + idText + ",\"error\":{\"code\":" + std::to_string(code) + ",\"message\":";
  out += json::serialize(json::string_view(message.data(), message.size()));
  out += "}}";
  return out;
}

// The caller appends the result value and then the closing '}' of the envelope.
std::string resultPrefix(const std::string& idText) { return "{\"jsonrpc\":\"2.0\",\"id\":" + idText + ",\"result\":"; }

// A parameter as the node reads it: a JSON number without fraction.
std::optional<std::int64_t> integerParam(const json::value& v) {
  // Fractions and strings are rejected, and a uint64 above INT64_MAX is clamped, so 2^64-1 becomes
  // INT64_MAX and then fails the page-size check instead of wrapping negative.
  if (v.is_int64()) return v.get_int64();
  if (v.is_uint64()) return static_cast<std::int64_t>(std::min<std::uint64_t>(v.get_uint64(), INT64_MAX));
  return std::nullopt;
}

}  // namespace

// Members are initialized in declaration order and options_ is declared first, so ledger_ and
// frontier_ read the moved-in options rather than the moved-from argument.
RpcNode::RpcNode(NodeOptions options)
    : options_(std::move(options)),
      ledger_(options_.seed, options_.maxBlocks, options_.messagePadding),
      frontier_(options_.startHeight) {
  if (!options_.requestLog.empty()) {
    // The file is opened in append mode, so several runs can share one log.
    log_.reset(std::fopen(options_.requestLog.c_str(), "a"));
    if (!log_) throw std::runtime_error("cannot open request log " + options_.requestLog);
  }
}

void RpcNode::logLine(const std::string& line) {
  if (!log_) return;
  std::fwrite(line.data(), 1, line.size(), log_.get());
  std::fputc('\n', log_.get());
  // Each line is flushed on its own so that the log stays complete even when the process is
  // killed.
  std::fflush(log_.get());
}

// The fault fires only on the first page that contains the height. With heights 10..14 and height
// 12: short gives 10,11; gap gives 10,11,13,14; swap gives 10,11,13,12,14. With swap at 14, the
// last entry, 13 and 14 trade places instead. A one-height page stays unchanged but still uses up
// the fault.
void RpcNode::spoilPage(std::vector<std::int64_t>& heights) {
  if (!options_.badPage || badPageServed_) return;
  const auto at = std::find(heights.begin(), heights.end(), options_.badPage->height);
  if (at == heights.end()) return;
  badPageServed_ = true;
  switch (options_.badPage->kind) {
    case BadPage::Kind::shortPage:
      heights.erase(at, heights.end());
      break;
    case BadPage::Kind::gap:
      heights.erase(at);
      break;
    case BadPage::Kind::swap:
      if (at + 1 != heights.end()) {
        std::iter_swap(at, at + 1);
      } else if (at != heights.begin()) {
        std::iter_swap(at - 1, at);
      }
      break;
  }
}

Reply RpcNode::handle(std::string_view message) {
  // The count includes unparsable messages and notifications, so dropAfter counts every incoming
  // message from 1.
  ++requests_;
  json::error_code ec;
  json::value request = json::parse(json::string_view(message.data(), message.size()), ec);

  const json::object* object = !ec ? request.if_object() : nullptr;
  const json::value* method = object ? object->if_contains("method") : nullptr;
  const json::value* params = object ? object->if_contains("params") : nullptr;
  const json::value* id = object ? object->if_contains("id") : nullptr;

  if (ec) {
    // Only the first 200 bytes are logged, with line breaks turned into blanks so that each
    // request stays on one log line.
    std::string raw(message.substr(0, 200));
    for (char& c : raw) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    logLine("(not JSON) " + raw);
  } else {
    logLine((method && method->is_string() ? std::string(method->get_string()) : std::string("(no method)")) + " " +
            (params ? json::serialize(*params) : std::string("(no params)")));
  }

  // Checked after logging, so the dropped request still appears in the log; the drop happens at
  // most once.
  if (options_.dropAfter && !dropped_ && requests_ == *options_.dropAfter) {
    dropped_ = true;
    return Reply{std::nullopt, true};
  }

  // JSON-RPC 2.0, section 5.1 (Error object).
  if (ec) return Reply{errorResponse("null", -32700, "parse error"), false};
  // The id is echoed as its JSON text, so a string id keeps its quotes and a numeric id stays a
  // number.
  std::string idText = id ? json::serialize(*id) : "null";
  if (!object || !method || !method->is_string() || !object->contains("jsonrpc") ||
      object->at("jsonrpc") != json::value("2.0")) {
    return Reply{errorResponse(idText, -32600, "invalid request"), false};
  }
  // JSON-RPC 2.0, section 4.1: a request without "id" is a notification and gets no answer.
  if (!id) return Reply{std::nullopt, false};
  if (params && !params->is_array()) {
    return Reply{errorResponse(idText, -32602, "invalid params: params must be an array"), false};
  }

  std::string name(method->get_string());
  // This is checked before errorOn, so a method named by both switches is never answered.
  if (options_.noAnswerOn && name == *options_.noAnswerOn) return Reply{std::nullopt, false};
  // Without errorOnce every call fails; with it, failedOnce_ lets only the first call fail.
  if (options_.errorOn && name == *options_.errorOn && !(options_.errorOnce && failedOnce_)) {
    failedOnce_ = true;
    return Reply{errorResponse(idText, -32000, "simulated failure"), false};
  }

  static const json::array noParams;
  // A missing params member is treated as an empty array.
  const json::array& args = params ? params->get_array() : noParams;

  if (name == "ledger.getFrontierMomentum") {
    if (!args.empty()) {
      return Reply{errorResponse(idText, -32602, "too many arguments, want at most 0"), false};
    }
    std::string out = resultPrefix(idText);
    ledger_.appendMomentum(out, frontier_);
    out += '}';
    // The frontier grows only after the answer is built: with frontier 1000 and advanceOnFrontier
    // 5, the first query returns 1000 and the next returns 1005.
    frontier_ += options_.advanceOnFrontier;
    return Reply{std::move(out), false};
  }

  if (name == "ledger.getDetailedMomentumsByHeight") {
    if (args.size() != 2) {
      return Reply{errorResponse(idText, -32602, "want 2 arguments, got " + std::to_string(args.size())), false};
    }
    std::optional<std::int64_t> height = integerParam(args[0]);
    std::optional<std::int64_t> count = integerParam(args[1]);
    if (!height || !count) {
      return Reply{errorResponse(idText, -32602, "invalid argument: height and count must be integers"), false};
    }
    if (*height < 1) {
      return Reply{errorResponse(idText, -32000, "invalid height " + std::to_string(*height) + ", want at least 1"),
                   false};
    }
    if (*count > maxPageCount) {
      return Reply{
          errorResponse(idText, -32000,
                        "count " + std::to_string(*count) + " too big, want at most " + std::to_string(maxPageCount)),
          false};
    }
    // The range ends at the frontier; past it, and for a count of 0 or less, the list is empty.
    std::int64_t last = *height - 1;
    // Example with frontier 1000, height 995 and count 10: min(10, 6) gives last 1000, so six
    // momentums are served. A height of 1001 leaves last at 1000 and the list empty.
    if (*count > 0 && *height <= frontier_) last = *height + std::min(*count, frontier_ - *height + 1) - 1;
    std::vector<std::int64_t> heights;
    for (std::int64_t h = *height; h <= last; ++h) heights.push_back(h);
    spoilPage(heights);
    std::string out = resultPrefix(idText);
    // Reserves a rough per-momentum size so that large pages avoid repeated reallocation.
    out.reserve(out.size() + heights.size() * 8192);
    // "count" carries the frontier height, not the number of list entries.
    out += "{\"count\":" + std::to_string(frontier_) + ",\"list\":[";
    for (std::size_t i = 0; i < heights.size(); ++i) {
      if (i > 0) out += ',';
      ledger_.appendDetailedMomentum(out, heights[i], frontier_);
    }
    out += "]}}";
    return Reply{std::move(out), false};
  }

  return Reply{errorResponse(idText, -32601, "the method " + name + " does not exist/is not available"), false};
}

}  // namespace sim_node
