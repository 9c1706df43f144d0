#pragma once

#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "node/Errors.hpp"

namespace node_test {

/// Names the outcome of a request in one line, so that one literal checks the error's type and
/// its whole text: "result: <compact JSON>" or "<ErrorType>: <text>".
inline boost::asio::awaitable<std::string> outcomeOf(
    boost::asio::awaitable<boost::json::value> request) {
  try {
    boost::json::value result = co_await std::move(request);
    co_return "result: " + boost::json::serialize(result);
  } catch (const node::RpcError& e) {
    co_return std::string("RpcError: ") + e.what();
  } catch (const node::ConnectionClosedError& e) {
    co_return std::string("ConnectionClosedError: ") + e.what();
  } catch (const node::NoConnectionError& e) {
    co_return std::string("NoConnectionError: ") + e.what();
  }
}

}  // namespace node_test
