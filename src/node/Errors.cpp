/*
 * Builds the exception objects and message texts that the node client throws for connection, TLS,
 * JSON-RPC, decoding and record-conversion faults. Exception constructors format their own text,
 * while the functions in errors return ready-made exceptions for callers to throw. Text taken from
 * input passes through helpers before it enters a message: byteText shows one byte, quoted escapes
 * and shortens a text as a JSON string literal, quotedWhole escapes without shortening, and
 * urlWithoutUserInfo masks the credentials in a node URL.
 */
#include "node/Errors.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>

namespace node {

namespace {

// Names the reserved JSON-RPC 2.0 codes. Any other code gets nullptr, and rpcErrorText then leaves
// the name out.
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

// Example: code -32601 with message "x" reads "JSON-RPC error -32601 (method not found): x", while
// code 5 reads "JSON-RPC error 5: x".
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

// An empty URL gives the text without a location. Otherwise the URL is shown with any user
// information replaced by "***".
NoConnectionError::NoConnectionError(std::string_view url)
    : std::runtime_error(url.empty() ? "NodeClient: No connection to the Zenon full node"
                                     : "NodeClient: No connection to the Zenon full node at " +
                                           errors::urlWithoutUserInfo(url)) {}

// The what() text combines code and message, while the members also keep the code, the plain
// message and the optional error data unformatted.
RpcError::RpcError(std::int64_t code, std::string message, std::optional<boost::json::value> data)
    : std::runtime_error(rpcErrorText(code, message)), code_(code), message_(std::move(message)),
      data_(std::move(data)) {}

ConnectionClosedError::ConnectionClosedError(const std::string& method)
    : std::runtime_error("The client closed with pending request \"" + method + "\".") {}

namespace {

// Whole seconds are shown as seconds, others as milliseconds: 30000 gives "30 seconds", 1500 gives
// "1500 milliseconds" and 0 gives "0 seconds".
std::string durationText(std::int64_t milliseconds) {
  if (milliseconds % 1000 == 0) return std::to_string(milliseconds / 1000) + " seconds";
  return std::to_string(milliseconds) + " milliseconds";
}

}  // namespace

// Uses the ConnectionClosedError constructor that takes the OwnText tag and a complete text, not
// the one above that wraps a method name. The result reads like "no answer to request "m" within
// 30 seconds".
RequestTimeoutError::RequestTimeoutError(const std::string& method, std::int64_t limitMilliseconds)
    : ConnectionClosedError(OwnText{}, "no answer to request \"" + method + "\" within " +
                                           durationText(limitMilliseconds)) {}

namespace errors {

namespace {

// A byte of hostile text for an error line: printable ASCII between quotes, else in hex.
std::string byteText(unsigned char byte) {
  // Example: 0x41 becomes 'A' with its quotes, and 0x0a becomes 0x0a. The eight-byte buffer holds
  // the four-character hex form and its terminator.
  if (byte >= 0x20 && byte <= 0x7e) {
    return std::string{'\'', static_cast<char>(byte), '\''};
  }
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02x", byte);
  return hex;
}

// A text as a JSON string literal, so that control characters stay visible; long texts are cut.
std::string quoted(std::string_view text) {
  constexpr std::size_t maxShown = 64;
  if (text.size() <= maxShown) {
    return boost::json::serialize(boost::json::string_view{text.data(), text.size()});
  }
  std::size_t cut = maxShown;
  // Texts longer than 64 bytes are cut. The cut moves back over UTF-8 continuation bytes
  // (10xxxxxx) until text[cut] begins a character, and the shown prefix stops just before it,
  // followed by "...".
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) {
    --cut;  // never split a UTF-8 sequence
  }
  return boost::json::serialize(boost::json::string_view{text.data(), cut}) + "...";
}

// The shortest "%g" form that reads back as the same double.
std::string numberText(double value) {
  char text[32];
  // Seventeen significant digits let any double read back unchanged, so the loop stops there at
  // the latest. For 0.1 it stops at precision 1, while NaN never compares equal, so it runs to 17
  // and prints as nan.
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(text, sizeof text, "%.*g", precision, value);
    if (std::strtod(text, nullptr) == value) {
      break;
    }
  }
  return text;
}

// A text as a JSON string literal, whole (a file path or a host name the operator gave).
std::string quotedWhole(std::string_view text) {
  return boost::json::serialize(boost::json::string_view{text.data(), text.size()});
}

std::string member(std::string_view path) {
  return "member \"" + std::string{path} + "\"";
}

}  // namespace

TlsError tlsFailed(std::string_view url, TlsFailure failure, std::string_view subject,
                   std::string_view detail) {
  std::string reason;
  // Each failure kind gets its own reason. Host names are escaped with quotedWhole, IP addresses
  // and detail texts are appended as given, and handshake uses the detail alone as the reason.
  switch (failure) {
  case TlsFailure::expired: reason = "the node's certificate has expired"; break;
  case TlsFailure::notYetValid: reason = "the node's certificate is not valid yet"; break;
  case TlsFailure::unknownIssuer:
    reason = "the node's certificate has an unknown issuer (" + std::string{detail} + ")";
    break;
  case TlsFailure::hostMismatch:
    reason = "the node's certificate does not match the host name " + quotedWhole(subject);
    break;
  case TlsFailure::addressMismatch:
    reason = "the node's certificate does not match the IP address " + std::string{subject};
    break;
  case TlsFailure::otherCertificate:
    reason = "the node's certificate does not verify: " + std::string{detail};
    break;
  case TlsFailure::protocolVersion:
    reason = "no TLS protocol version in common with the node (TLS 1.2 or newer is needed): " +
             std::string{detail};
    break;
  case TlsFailure::handshake: reason = std::string{detail}; break;
  }
  return TlsError{"TLS handshake with " + std::string{url} + " failed: " + reason};
}

CertificateFileError certificateFileUnreadable(std::string_view path, std::string_view reason) {
  return CertificateFileError{"cannot read certificate file " + quotedWhole(path) + ": " +
                              std::string{reason}};
}

CertificateFileError certificateFileMalformed(std::string_view path, std::string_view reason) {
  return CertificateFileError{"certificate file " + quotedWhole(path) + " is no valid PEM file: " +
                              std::string{reason}};
}

CertificateFileError certificateFileEmpty(std::string_view path) {
  return CertificateFileError{"certificate file " + quotedWhole(path) + " holds no certificate"};
}

ConnectError tlsSetupFailed(std::string_view url, std::string_view reason) {
  return ConnectError{"cannot connect to " + std::string{url} + ": " + std::string{reason}};
}

ConnectError invalidNodeUrl(std::string_view url, std::string_view reason) {
  return ConnectError{"invalid node URL \"" + urlWithoutUserInfo(url) + "\": " + std::string{reason}};
}

std::string urlWithoutUserInfo(std::string_view url) {
  // The authority runs from after "//" (or from the start of a text without a scheme) to the
  // first "/", "?" or "#"; its user information ends at its last "@" (RFC 3986, section 3.2).
  const std::size_t schemeEnd = url.find("://");
  const std::size_t authorityStart = schemeEnd == std::string_view::npos ? 0 : schemeEnd + 3;
  // find_first_of yields npos when the authority runs to the end of the text, and min turns that
  // into the text's length.
  const std::size_t authorityEnd = std::min(url.find_first_of("/?#", authorityStart), url.size());
  const std::string_view authority = url.substr(authorityStart, authorityEnd - authorityStart);
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string{url};
  return std::string{url.substr(0, authorityStart)} + "***" + std::string{url.substr(authorityStart + at)};
}

HashParseError nonHexCharacter(std::string_view text) {
  return HashParseError{"Non-hex character detected in " + std::string{text}};
}

HashParseError invalidHashLength() { return HashParseError{"Invalid hash length"}; }

Bech32Error bech32TooLong(std::size_t length, std::size_t maxLength) {
  return Bech32Error{"bech32 text too long: " + std::to_string(length) + " characters, at most " +
                     std::to_string(maxLength)};
}

Bech32Error bech32InvalidCharacter(unsigned char byte, std::size_t offset) {
  return Bech32Error{"invalid bech32 character " + byteText(byte) + " at offset " +
                     std::to_string(offset)};
}

Bech32Error bech32MixedCase(std::string_view text) {
  return Bech32Error{"mixed case in bech32 text " + quoted(text)};
}

Bech32Error bech32NoSeparator(std::string_view text) {
  return Bech32Error{"no separator '1' in bech32 text " + quoted(text)};
}

Bech32Error bech32EmptyHrp(std::string_view text) {
  return Bech32Error{"empty human-readable part in bech32 text " + quoted(text)};
}

Bech32Error bech32ChecksumTooShort(std::string_view text) {
  return Bech32Error{"bech32 checksum too short in " + quoted(text)};
}

// Reports the offending character, its byte offset in the whole text, and the text itself, quoted
// and cut to 64 bytes.
Bech32Error bech32InvalidDataCharacter(char c, std::size_t offset, std::string_view text) {
  return Bech32Error{"invalid bech32 data character " + byteText(static_cast<unsigned char>(c)) +
                     " at offset " + std::to_string(offset) + " in " + quoted(text)};
}

Bech32Error bech32InvalidChecksum(std::string_view text) {
  return Bech32Error{"invalid bech32 checksum in " + quoted(text)};
}

Bech32Error bech32InvalidHrp(std::string_view hrp) {
  return Bech32Error{"invalid bech32 human-readable part " + quoted(hrp)};
}

// bits is the width the value had to fit: 5 when encodeBech32 rejects a group, and the from width
// in regroupBits.
Bech32Error groupValueTooLarge(unsigned value, std::size_t offset, int bits) {
  return Bech32Error{"value " + std::to_string(value) + " at offset " + std::to_string(offset) +
                     " does not fit in " + std::to_string(bits) + " bits"};
}

Bech32Error invalidGroupWidths(int from, int to) {
  return Bech32Error{"cannot regroup bits from groups of " + std::to_string(from) + " to " +
                     std::to_string(to) + ": widths must lie between 1 and 8"};
}

InvalidPaddingError illegalZeroPadding() {
  return InvalidPaddingError{"Invalid padding: Illegal zero padding"};
}

InvalidPaddingError nonZeroPadding() { return InvalidPaddingError{"Invalid padding: Non zero"}; }

TokenStandardError invalidZtsPrefix(std::string_view hrp) {
  return TokenStandardError{"invalid ZTS prefix. Expected \"zts\" but got \"" + std::string{hrp} +
                            "\""};
}

TokenStandardError invalidZtsSize(std::size_t size) {
  return TokenStandardError{"invalid ZTS size. Expected 10 but got " + std::to_string(size)};
}

Base64Error base64InvalidLength(std::size_t length) {
  return Base64Error{"invalid base64 length " + std::to_string(length) +
                     ": not a multiple of 4"};
}

Base64Error base64InvalidCharacter(unsigned char byte, std::size_t offset) {
  return Base64Error{"invalid base64 character " + byteText(byte) + " at offset " +
                     std::to_string(offset)};
}

Base64Error base64MisplacedPadding(std::size_t offset) {
  return Base64Error{"misplaced base64 padding '=' at offset " + std::to_string(offset)};
}

Base64Error base64NonZeroTrailingBits(char c, std::size_t offset) {
  return Base64Error{"non-zero trailing bits in base64 character " +
                     byteText(static_cast<unsigned char>(c)) + " at offset " +
                     std::to_string(offset)};
}

// Prefixes another base64 error's text with the member path, as in: member "data": invalid base64
// length 5: not a multiple of 4.
Base64Error base64InMember(std::string_view path, const Base64Error& error) {
  return Base64Error{member(path) + ": " + error.what()};
}

// Describes a JSON value for the "got" part of conversion messages. Integers and booleans appear
// with their value, doubles in shortest round-trip form (1.5 gives "the number 1.5 with a fraction
// or exponent"), strings quoted and cut, and arrays and objects by kind only.
std::string describeKind(const boost::json::value& value) {
  switch (value.kind()) {
  case boost::json::kind::null: return "null";
  case boost::json::kind::bool_: return value.get_bool() ? "true" : "false";
  case boost::json::kind::int64: return "the integer " + std::to_string(value.get_int64());
  case boost::json::kind::uint64: return "the integer " + std::to_string(value.get_uint64());
  case boost::json::kind::double_:
    return "the number " + numberText(value.get_double()) + " with a fraction or exponent";
  case boost::json::kind::string: {
    const auto& s = value.get_string();
    return "the string " + quoted(std::string_view{s.data(), s.size()});
  }
  case boost::json::kind::array: return "an array";
  case boost::json::kind::object: return "an object";
  }
  // Reached only for a kind value outside the listed enumerators.
  return "an unknown JSON value";
}

RecordConversionError memberMissing(std::string_view path, std::string_view expected) {
  return RecordConversionError{member(path) + " is missing: expected " + std::string{expected}};
}

RecordConversionError memberNull(std::string_view path, std::string_view expected) {
  return RecordConversionError{member(path) + " is null: expected " + std::string{expected}};
}

RecordConversionError memberWrongKind(std::string_view path, std::string_view expected,
                                      const boost::json::value& got) {
  return RecordConversionError{member(path) + ": expected " + std::string{expected} + ", got " +
                               describeKind(got)};
}

// Example: the uint64 value 18446744073709551615 gives: member "n": the integer
// 18446744073709551615 lies beyond the signed 64-bit range.
RecordConversionError integerOutOfRange(std::string_view path, const boost::json::value& got) {
  return RecordConversionError{member(path) + ": " + describeKind(got) +
                               " lies beyond the signed 64-bit range"};
}

RecordConversionError notAnAmount(std::string_view path, std::string_view text) {
  return RecordConversionError{member(path) + ": the string " + quoted(text) +
                               " is no decimal amount (an optional '-' and digits)"};
}

// numberText shows infinities and NaN in their printf forms, such as inf or nan.
RecordConversionError nonFiniteAmount(std::string_view path, double value) {
  return RecordConversionError{member(path) + ": the number " + numberText(value) +
                               " is no finite amount"};
}

RecordConversionError emptyBase64Member(std::string_view path) {
  return RecordConversionError{member(path) + ": expected base64 bytes, got the empty string"};
}

RecordConversionError nestingTooDeep(std::string_view path, std::size_t limit) {
  return RecordConversionError{member(path) + ": account blocks nested deeper than " +
                               std::to_string(limit) + " levels"};
}

// Names no member path, because the fault lies in the top-level value itself; record names the
// record that was expected.
RecordConversionError rootNotAnObject(std::string_view record, const boost::json::value& got) {
  return RecordConversionError{"expected an object for " + std::string{record} + ", got " +
                               describeKind(got)};
}

}  // namespace errors

}  // namespace node
