#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <boost/json/value.hpp>

#include "node/Records.hpp"

namespace node::detail {

/// Where a JSON value sits below the record being converted ("list[3].blocks[0].amount"). Each
/// step refers to its parent, which must outlive it; the text is only built for an error.
class JsonPath {
public:
  /// The record itself.
  JsonPath() = default;
  /// The member `name` of the object at `parent`.
  JsonPath(const JsonPath& parent, std::string_view name) : parent_(&parent), name_(name) {}
  /// The element `index` of the array at `parent`.
  JsonPath(const JsonPath& parent, std::size_t index) : parent_(&parent), index_(index) {}

  /// The path in dotted form with array indexes in brackets; empty for the record itself.
  std::string text() const;

private:
  void appendTo(std::string& out) const;

  const JsonPath* parent_ = nullptr;
  std::string_view name_;
  std::optional<std::size_t> index_;
};

/// Converters for the member `name` of an object found at `parent`. Absent or null members
/// and members of the wrong kind throw RecordConversionError naming the member's path and the
/// expected kind; hashes, addresses and token standards throw their own parse errors.
using Object = boost::json::object;

std::int64_t requireInteger(const Object& object, const JsonPath& parent, std::string_view name);
std::optional<std::int64_t> optionalInteger(const Object& object, const JsonPath& parent,
                                            std::string_view name);
bool requireBool(const Object& object, const JsonPath& parent, std::string_view name);
std::string requireString(const Object& object, const JsonPath& parent, std::string_view name);
/// The text, or the empty text when the member is absent or null.
std::string optionalString(const Object& object, const JsonPath& parent, std::string_view name);
const boost::json::array& requireArray(const Object& object, const JsonPath& parent,
                                       std::string_view name);
/// Null when the member is absent or null.
const boost::json::array* optionalArray(const Object& object, const JsonPath& parent,
                                        std::string_view name);
const Object& requireObject(const Object& object, const JsonPath& parent, std::string_view name);
/// Null when the member is absent or null.
const Object* optionalObject(const Object& object, const JsonPath& parent, std::string_view name);
/// An array element (at `path`) that must be an object.
const Object& requireElementObject(const boost::json::value& element, const JsonPath& path);

LedgerHash requireHash(const Object& object, const JsonPath& parent, std::string_view name);
LedgerAddress requireAddress(const Object& object, const JsonPath& parent, std::string_view name);
TokenStandardId requireTokenStandard(const Object& object, const JsonPath& parent,
                                     std::string_view name);

/// An amount: a JSON number, its fraction dropped toward zero, or a JSON string of an optional
/// '-' and decimal digits. Values beyond the signed 64-bit range keep their exact decimal text.
Amount requireAmount(const Object& object, const JsonPath& parent, std::string_view name);

/// Bytes from a required text: the empty text gives no bytes, any other is base64.
Bytes requireBase64OrEmpty(const Object& object, const JsonPath& parent, std::string_view name);
/// Bytes from an optional text: absent, null or the empty text give no bytes, any other is base64.
Bytes optionalBase64OrEmpty(const Object& object, const JsonPath& parent, std::string_view name);
/// Bytes from an optional text: absent or null give no bytes, the empty text fails, any other is
/// base64.
Bytes optionalBase64NonEmpty(const Object& object, const JsonPath& parent, std::string_view name);

/// The amount that a decimal string holds, or nothing when it is no decimal amount. Leading
/// zeros are dropped and "-0" is "0".
std::optional<Amount> parseDecimalAmount(std::string_view text);

/// The exact decimal text of an integral double (e.g. 2^64 gives "18446744073709551616").
std::string exactDecimal(double integral);

}  // namespace node::detail
