#include "node/NodeClient.hpp"

#include <algorithm>

#include <boost/json/array.hpp>

#include "node/Records.hpp"

namespace node {

namespace json = boost::json;

namespace {

constexpr std::int64_t lowestHeight = 1;
constexpr std::int64_t largestPage = 1024;

}  // namespace

boost::asio::awaitable<MomentumRecord> NodeClient::getFrontierMomentum() {
  json::array params;
  const Document document = co_await requestDocument("ledger.getFrontierMomentum", std::move(params));
  co_return toMomentumRecord(document.result);
}

boost::asio::awaitable<DetailedMomentumPage> NodeClient::getDetailedMomentumsByHeight(
    std::int64_t height, std::int64_t count) {
  // A count of 0 or less goes to the node unchanged; what it answers is its own affair.
  json::array params{std::max(height, lowestHeight), std::min(count, largestPage)};
  const Document document = co_await requestDocument("ledger.getDetailedMomentumsByHeight", std::move(params));
  co_return toDetailedMomentumPage(document.result);
}

}  // namespace node
