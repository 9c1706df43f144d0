/*
 * Reads members of the node's JSON objects into typed values and reports each failure with the
 * path of the failing member. Members files an object's members into the slots of a MemberTable so
 * that a lookup by a name the table holds needs no scan of the object. JsonPath links each name or
 * array index to its parent, and its text is built only when an error is thrown. The require
 * functions throw when a member is absent, null or of the wrong kind, while the optional ones give
 * an empty result for absent or null members. Amounts come from JSON integers, doubles or decimal
 * strings, and exactDecimal writes a whole double beyond the int64 range digit for digit.
 */
#include "node/detail/JsonFields.hpp"

#include <charconv>
#include <cmath>

#include "node/Base64.hpp"
#include "node/Errors.hpp"

namespace node::detail {

namespace json = boost::json;

namespace {

// The texts naming what a member should have held; they are passed to the error functions.
constexpr std::string_view anInteger = "an integer";
constexpr std::string_view aBoolean = "a boolean";
constexpr std::string_view aString = "a string";
constexpr std::string_view anArray = "an array";
constexpr std::string_view anObject = "an object";
constexpr std::string_view anAmount = "an amount (a number or a string of decimal digits)";

// A view of the JSON string's bytes without a copy; it is valid only while the JSON value lives.
std::string_view view(const json::string& s) { return {s.data(), s.size()}; }

// The member's value; throws when it is absent or null.
const json::value& present(const Members& object, const JsonPath& path, std::string_view name,
                           std::string_view expected) {
  const json::value* value = object.find(name);
  // Absent and null are told apart so that the error says which one happened; both are failures
  // here.
  if (value == nullptr) {
    throw errors::memberMissing(path.text(), expected);
  }
  if (value->is_null()) {
    throw errors::memberNull(path.text(), expected);
  }
  return *value;
}

// The member's value, or null when it is absent or null.
const json::value* presentOrNull(const Members& object, std::string_view name) {
  const json::value* value = object.find(name);
  // Absent and null count alike, so an optional member may be left out or sent as null.
  return value == nullptr || value->is_null() ? nullptr : value;
}

std::int64_t toInteger(const json::value& value, const JsonPath& path) {
  // Only the int64 kind passes: a double such as 1.0 or a text such as "5" is refused as the wrong
  // kind, not converted.
  if (value.is_int64()) {
    return value.get_int64();
  }
  if (value.is_uint64()) {  // Boost.JSON keeps only integers above INT64_MAX as uint64
    throw errors::integerOutOfRange(path.text(), value);
  }
  throw errors::memberWrongKind(path.text(), anInteger, value);
}

std::string_view toStringView(const json::value& value, const JsonPath& path) {
  if (!value.is_string()) {
    throw errors::memberWrongKind(path.text(), aString, value);
  }
  return view(value.get_string());
}

const json::string* optionalText(const Members& object, const JsonPath& path,
                                 std::string_view name) {
  const json::value* value = presentOrNull(object, name);
  if (value == nullptr) {
    return nullptr;
  }
  if (!value->is_string()) {
    throw errors::memberWrongKind(path.text(), aString, *value);
  }
  return &value->get_string();
}

// Rethrows a Base64Error with the member's path, so the message names the member that failed to
// decode.
Bytes decodeMember(std::string_view text, const JsonPath& path) {
  try {
    return decodeBase64(text);
  } catch (const Base64Error& error) {
    throw errors::base64InMember(path.text(), error);
  }
}

Amount amountFromInteger(std::int64_t value) { return Amount{value, std::to_string(value)}; }

// The fraction is dropped toward zero: 2.7 gives 2, and -2.7 gives -2. NaN and infinities are
// refused.
Amount amountFromDouble(double value, const JsonPath& path) {
  if (!std::isfinite(value)) {
    throw errors::nonFiniteAmount(path.text(), value);
  }
  double integral = std::trunc(value);
  // [-2^63, 2^63) is exactly the range of doubles that convert to int64 without overflow.
  constexpr double twoTo63 = 9223372036854775808.0;
  // Example: 9.2e18 fits and gets a value, while 1e19 lies outside, so it keeps only its exact
  // decimal text.
  if (integral >= -twoTo63 && integral < twoTo63) {
    return amountFromInteger(static_cast<std::int64_t>(integral));
  }
  return Amount{std::nullopt, exactDecimal(integral)};
}

}  // namespace

// found_ marks each filled slot as one bit of a 64-bit mask, so the table's slot numbers must stay
// below 64. Keys that the table does not name are skipped here and left for find.
Members::Members(const Object& object, const MemberTable& table) : object_(&object), table_(&table) {
  for (const json::key_value_pair& member : object) {
    const std::string_view key = member.key();
    const std::size_t slot = table.slotOf(key);
    if (table.nameAt(slot) == key) {
      values_[slot] = &member.value();
      found_ |= std::uint64_t{1} << slot;
    }
  }
}

// For a name the table holds, the slots give the answer, including "absent", without a scan. Any
// other name, or a missing table, falls back to a lookup in the object itself.
const json::value* Members::find(std::string_view name) const {
  if (table_ != nullptr) {
    const std::size_t slot = table_->slotOf(name);
    if (table_->nameAt(slot) == name) return (found_ >> slot & 1) != 0 ? values_[slot] : nullptr;
  }
  return object_->if_contains(name);
}

// Recurses to the root first, so the names come out outermost first; the root adds nothing.
// Example: list, then index 2, then hash gives "list[2].hash". An index adds no dot, and a name
// adds one unless it is first.
void JsonPath::appendTo(std::string& out) const {
  if (parent_ == nullptr) {
    return;
  }
  parent_->appendTo(out);
  if (index_) {
    out += '[';
    out += std::to_string(*index_);
    out += ']';
    return;
  }
  if (!out.empty()) {
    out += '.';
  }
  out += name_;
}

std::string JsonPath::text() const {
  std::string out;
  appendTo(out);
  return out;
}

std::int64_t requireInteger(const Members& object, const JsonPath& parent, std::string_view name) {
  // The path is made before the lookup so that every error raised below names this member.
  const JsonPath path{parent, name};
  return toInteger(present(object, path, name, anInteger), path);
}

std::optional<std::int64_t> optionalInteger(const Members& object, const JsonPath& parent,
                                            std::string_view name) {
  // Absent or null gives no value, but a present member of the wrong kind still throws.
  const json::value* value = presentOrNull(object, name);
  if (value == nullptr) {
    return std::nullopt;
  }
  return toInteger(*value, JsonPath{parent, name});
}

bool requireBool(const Members& object, const JsonPath& parent, std::string_view name) {
  const JsonPath path{parent, name};
  const json::value& value = present(object, path, name, aBoolean);
  if (!value.is_bool()) {
    throw errors::memberWrongKind(path.text(), aBoolean, value);
  }
  return value.get_bool();
}

std::string requireString(const Members& object, const JsonPath& parent, std::string_view name) {
  const JsonPath path{parent, name};
  return std::string{toStringView(present(object, path, name, aString), path)};
}

// Absent, null and an empty text all give an empty string and cannot be told apart afterwards.
std::string optionalString(const Members& object, const JsonPath& parent, std::string_view name) {
  const json::string* text = optionalText(object, JsonPath{parent, name}, name);
  return text == nullptr ? std::string{} : std::string{view(*text)};
}

const json::array& requireArray(const Members& object, const JsonPath& parent,
                                std::string_view name) {
  const JsonPath path{parent, name};
  const json::value& value = present(object, path, name, anArray);
  if (!value.is_array()) {
    throw errors::memberWrongKind(path.text(), anArray, value);
  }
  return value.get_array();
}

const json::array* optionalArray(const Members& object, const JsonPath& parent,
                                 std::string_view name) {
  const json::value* value = presentOrNull(object, name);
  if (value == nullptr) {
    return nullptr;
  }
  if (!value->is_array()) {
    throw errors::memberWrongKind(JsonPath{parent, name}.text(), anArray, *value);
  }
  return &value->get_array();
}

const Object& requireObject(const Members& object, const JsonPath& parent, std::string_view name) {
  const JsonPath path{parent, name};
  const json::value& value = present(object, path, name, anObject);
  if (!value.is_object()) {
    throw errors::memberWrongKind(path.text(), anObject, value);
  }
  return value.get_object();
}

const Object* optionalObject(const Members& object, const JsonPath& parent, std::string_view name) {
  const json::value* value = presentOrNull(object, name);
  if (value == nullptr) {
    return nullptr;
  }
  if (!value->is_object()) {
    throw errors::memberWrongKind(JsonPath{parent, name}.text(), anObject, *value);
  }
  return &value->get_object();
}

// For elements of an array, whose path ends in an index; a null element is reported as null, not
// as the wrong kind.
const Object& requireElementObject(const json::value& element, const JsonPath& path) {
  if (element.is_null()) {
    throw errors::memberNull(path.text(), anObject);
  }
  if (!element.is_object()) {
    throw errors::memberWrongKind(path.text(), anObject, element);
  }
  return element.get_object();
}

LedgerHash requireHash(const Members& object, const JsonPath& parent, std::string_view name) {
  const JsonPath path{parent, name};
  return LedgerHash::parse(toStringView(present(object, path, name, aString), path));
}

LedgerAddress requireAddress(const Members& object, const JsonPath& parent, std::string_view name) {
  const JsonPath path{parent, name};
  return LedgerAddress::parse(toStringView(present(object, path, name, aString), path));
}

TokenStandardId requireTokenStandard(const Members& object, const JsonPath& parent,
                                     std::string_view name) {
  const JsonPath path{parent, name};
  return TokenStandardId::parse(toStringView(present(object, path, name, aString), path));
}

// Each JSON kind that can hold an amount maps to an Amount. A uint64 arises only above INT64_MAX,
// so it gets decimal text but no value. Example: the text "007" gives decimal "7" and value 7.
Amount requireAmount(const Members& object, const JsonPath& parent, std::string_view name) {
  const JsonPath path{parent, name};
  const json::value& value = present(object, path, name, anAmount);
  switch (value.kind()) {
  case json::kind::int64: return amountFromInteger(value.get_int64());
  case json::kind::uint64: return Amount{std::nullopt, std::to_string(value.get_uint64())};
  case json::kind::double_: return amountFromDouble(value.get_double(), path);
  case json::kind::string: {
    std::string_view text = view(value.get_string());
    std::optional<Amount> amount = parseDecimalAmount(text);
    if (!amount) {
      throw errors::notAnAmount(path.text(), text);
    }
    return std::move(*amount);
  }
  default: throw errors::memberWrongKind(path.text(), anAmount, value);
  }
}

Bytes requireBase64OrEmpty(const Members& object, const JsonPath& parent, std::string_view name) {
  const JsonPath path{parent, name};
  return decodeMember(toStringView(present(object, path, name, aString), path), path);
}

Bytes optionalBase64OrEmpty(const Members& object, const JsonPath& parent, std::string_view name) {
  const JsonPath path{parent, name};
  const json::string* text = optionalText(object, path, name);
  return text == nullptr ? Bytes{} : decodeMember(view(*text), path);
}

// Absent or null gives empty bytes, but a present empty text is an error.
Bytes optionalBase64NonEmpty(const Members& object, const JsonPath& parent, std::string_view name) {
  const JsonPath path{parent, name};
  const json::string* text = optionalText(object, path, name);
  if (text == nullptr) {
    return Bytes{};
  }
  if (text->empty()) {
    throw errors::emptyBase64Member(path.text());
  }
  return decodeMember(view(*text), path);
}

// Accepts an optional minus sign and at least one digit, with no plus sign, spaces or decimal
// point. Leading zeros are removed, and an all-zero text such as "000" or "-0" gives 0 with
// decimal "0". Example: "-00123" gives decimal "-123" and value -123.
std::optional<Amount> parseDecimalAmount(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  std::string_view digits = negative ? text.substr(1) : text;
  if (digits.empty()) {
    return std::nullopt;
  }
  for (char c : digits) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
  }
  const std::size_t firstNonZero = digits.find_first_not_of('0');
  if (firstNonZero == std::string_view::npos) {
    return amountFromInteger(0);
  }
  digits.remove_prefix(firstNonZero);
  Amount amount;
  amount.decimal.reserve(digits.size() + 1);
  if (negative) {
    amount.decimal += '-';
  }
  amount.decimal += digits;
  std::int64_t value = 0;
  const char* end = amount.decimal.data() + amount.decimal.size();
  // from_chars reads the normalized text including its sign, so "-9223372036854775808" gets a
  // value, while "9223372036854775808" is out of range and leaves the value empty.
  auto [ptr, ec] = std::from_chars(amount.decimal.data(), end, value);
  if (ec == std::errc{} && ptr == end) {
    amount.value = value;
  }
  return amount;
}

std::string exactDecimal(double integral) {
  // integral = mantissa * 2^exponent with a 53-bit integer mantissa.
  int exponent = 0;
  // frexp gives a fraction in [0.5, 1). Scaling it by 2^53 gives the integer mantissa, and the
  // exponent is lowered by 53 to match. Trailing zero bits then move into the exponent. Example:
  // 2^64 gives fraction 0.5 and exponent 65, then mantissa 2^52 with exponent 12, and after the
  // loop mantissa 1 with exponent 64.
  const double fraction = std::frexp(std::fabs(integral), &exponent);
  auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
  exponent -= 53;
  while (exponent < 0 && mantissa % 2 == 0 && mantissa != 0) {
    mantissa /= 2;
    ++exponent;
  }
  if (exponent < 0) {  // not integral: only whole numbers come here
    exponent = 0;
  }
  // Little-endian limbs of nine decimal digits each.
  constexpr std::uint32_t limbBase = 1'000'000'000;
  std::vector<std::uint32_t> limbs;
  for (std::uint64_t m = mantissa; m != 0; m /= limbBase) {
    limbs.push_back(static_cast<std::uint32_t>(m % limbBase));
  }
  if (limbs.empty()) {
    limbs.push_back(0);
  }
  // Doubles the number exponent times, at most 30 bits per pass. Example: mantissa 1 with exponent
  // 64 takes passes of 30, 30 and 4 bits and ends as the limbs [709551616, 446744073, 18].
  while (exponent > 0) {
    const int step = exponent < 30 ? exponent : 30;
    exponent -= step;
    std::uint64_t carry = 0;
    for (std::uint32_t& limb : limbs) {
      std::uint64_t product = (std::uint64_t{limb} << step) + carry;
      limb = static_cast<std::uint32_t>(product % limbBase);
      carry = product / limbBase;
    }
    while (carry != 0) {
      limbs.push_back(static_cast<std::uint32_t>(carry % limbBase));
      carry /= limbBase;
    }
  }
  std::string text = integral < 0 ? "-" : "";
  text += std::to_string(limbs.back());
  // The top limb is written without padding and each lower limb is padded to nine digits, so the
  // limbs above give "18446744073709551616".
  for (std::size_t i = limbs.size() - 1; i-- > 0;) {
    std::string part = std::to_string(limbs[i]);
    text.append(9 - part.size(), '0');
    text += part;
  }
  return text;
}

}  // namespace node::detail
