#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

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

/// A connection attempt failed for another reason than an unreachable node or a timeout: a node
/// URL that cannot be used, trusted certificates that cannot be loaded, a node that answers the
/// opening handshake without upgrading, or (as TlsError) a failed TLS handshake.
class ConnectError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

/// The TLS handshake of a connection attempt failed: the node's certificate did not verify (expired,
/// unknown issuer, another host name), or the node and the client share no protocol version.
class TlsError : public ConnectError {
public:
  using ConnectError::ConnectError;
};

/// A file of trusted certificates cannot be read, is malformed or holds no certificate.
class CertificateFileError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

/// A request while no connection to the node is open.
class NoConnectionError : public std::runtime_error {
public:
  /// `url`: the node's URL as given to connect, named in the text with its user information
  /// (a password, say) left out; empty before any connect.
  explicit NoConnectionError(std::string_view url = {});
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

protected:
  /// For the kinds of failure that a caller handles like a closed connection, with their own text.
  struct OwnText {};
  ConnectionClosedError(OwnText, const std::string& text) : std::runtime_error(text) {}
};

/// A request got no answer within the client's request time limit. It fails like a request whose
/// connection ended (the connection itself stays open; a late answer is ignored).
class RequestTimeoutError : public ConnectionClosedError {
public:
  RequestTimeoutError(const std::string& method, std::int64_t limitMilliseconds);
};

/// Why a TLS handshake failed, as far as the client can tell.
enum class TlsFailure {
  expired,          ///< the certificate's validity ended
  notYetValid,      ///< the certificate's validity has not begun
  unknownIssuer,    ///< the chain does not end in a trusted certificate
  hostMismatch,     ///< the certificate is for another host name
  addressMismatch,  ///< the certificate is for another IP address
  otherCertificate, ///< another verification failure; the detail says which
  protocolVersion,  ///< no protocol version in common (the client needs TLS 1.2 or newer)
  handshake,        ///< another handshake failure; the detail says which
};

/// Factories for the errors of the node client, the ledger primitives and the records: every
/// text is written here once.
namespace errors {

/// A TLS handshake with the node at `url` failed; `subject` is the host name or IP address
/// checked, `detail` the TLS library's own words.
TlsError tlsFailed(std::string_view url, TlsFailure failure, std::string_view subject,
                   std::string_view detail);

CertificateFileError certificateFileUnreadable(std::string_view path, std::string_view reason);
CertificateFileError certificateFileMalformed(std::string_view path, std::string_view reason);
CertificateFileError certificateFileEmpty(std::string_view path);
ConnectError tlsSetupFailed(std::string_view url, std::string_view reason);
ConnectError invalidNodeUrl(std::string_view url, std::string_view reason);

/// `url` for an error text: the user information of its authority (a password, say) replaced by
/// "***"; the rest as it is.
std::string urlWithoutUserInfo(std::string_view url);

HashParseError nonHexCharacter(std::string_view text);
HashParseError invalidHashLength();

Bech32Error bech32TooLong(std::size_t length, std::size_t maxLength);
Bech32Error bech32InvalidCharacter(unsigned char byte, std::size_t offset);
Bech32Error bech32MixedCase(std::string_view text);
Bech32Error bech32NoSeparator(std::string_view text);
Bech32Error bech32EmptyHrp(std::string_view text);
Bech32Error bech32ChecksumTooShort(std::string_view text);
Bech32Error bech32InvalidDataCharacter(char c, std::size_t offset, std::string_view text);
Bech32Error bech32InvalidChecksum(std::string_view text);
Bech32Error bech32InvalidHrp(std::string_view hrp);
Bech32Error groupValueTooLarge(unsigned value, std::size_t offset, int bits);
Bech32Error invalidGroupWidths(int from, int to);

InvalidPaddingError illegalZeroPadding();
InvalidPaddingError nonZeroPadding();

TokenStandardError invalidZtsPrefix(std::string_view hrp);
TokenStandardError invalidZtsSize(std::size_t size);

Base64Error base64InvalidLength(std::size_t length);
Base64Error base64InvalidCharacter(unsigned char byte, std::size_t offset);
Base64Error base64MisplacedPadding(std::size_t offset);
Base64Error base64NonZeroTrailingBits(char c, std::size_t offset);

/// The same base64 failure, named with the record member that held the text.
Base64Error base64InMember(std::string_view path, const Base64Error& error);

/// What a JSON value is, for error texts: "a string", "null", "a floating-point number", ...
std::string describeKind(const boost::json::value& value);

RecordConversionError memberMissing(std::string_view path, std::string_view expected);
RecordConversionError memberNull(std::string_view path, std::string_view expected);
RecordConversionError memberWrongKind(std::string_view path, std::string_view expected,
                                      const boost::json::value& got);
RecordConversionError integerOutOfRange(std::string_view path, const boost::json::value& got);
RecordConversionError notAnAmount(std::string_view path, std::string_view text);
RecordConversionError nonFiniteAmount(std::string_view path, double value);
RecordConversionError emptyBase64Member(std::string_view path);
RecordConversionError nestingTooDeep(std::string_view path, std::size_t limit);
RecordConversionError rootNotAnObject(std::string_view record, const boost::json::value& got);

}  // namespace errors

}  // namespace node
