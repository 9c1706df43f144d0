#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include <boost/json/value.hpp>

namespace node {

/// A required member of the node's JSON is absent, null or of the wrong kind.
class RecordConversionError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

/// A ledger hash text that does not parse.
class HashParseError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

/// A text that is not valid bech32, or too long.
class Bech32Error : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

/// Regrouping 5-bit groups into bytes left bits over.
class InvalidPaddingError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

/// A bech32 text that is no token standard (wrong prefix or size).
class TokenStandardError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

/// A text that is not valid base64.
class Base64Error : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

/// A request while no connection to the node is open.
class NoConnectionError : public std::runtime_error {
public:
  NoConnectionError();
};

/// The node answered a request with a JSON-RPC error response.
class RpcError : public std::runtime_error {
public:
  RpcError(std::int64_t code, std::string message, std::optional<boost::json::value> data);
  std::int64_t code() const { return code_; }
  const std::string& message() const { return message_; }
  const std::optional<boost::json::value>& data() const { return data_; }

private:
  std::int64_t code_;
  std::string message_;
  std::optional<boost::json::value> data_;
};

/// A request was still pending when its connection ended.
class ConnectionClosedError : public std::runtime_error {
public:
  explicit ConnectionClosedError(const std::string& method);
};

}  // namespace node
