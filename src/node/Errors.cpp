#include "node/Errors.hpp"

namespace node {

namespace {

const char* rpcCodeName(std::int64_t code) {
  switch (code) {
  case -32700: return "parse error";
  case -32600: return "invalid request";
  case -32601: return "method not found";
  case -32602: return "invalid parameters";
  case -32603: return "internal error";
  default: return nullptr;
  }
}

std::string rpcErrorText(std::int64_t code, const std::string& message) {
  std::string text = "JSON-RPC error " + std::to_string(code);
  if (const char* name = rpcCodeName(code)) {
    text += " (";
    text += name;
    text += ")";
  }
  return text + ": " + message;
}

}  // namespace

NoConnectionError::NoConnectionError()
    : std::runtime_error("NodeClient: No connection to the Zenon full node") {}

RpcError::RpcError(std::int64_t code, std::string message, std::optional<boost::json::value> data)
    : std::runtime_error(rpcErrorText(code, message)), code_(code), message_(std::move(message)),
      data_(std::move(data)) {}

ConnectionClosedError::ConnectionClosedError(const std::string& method)
    : std::runtime_error("The client closed with pending request \"" + method + "\".") {}

}  // namespace node
