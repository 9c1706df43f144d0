#pragma once

#include <array>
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

using Object = boost::json::object;

/// The member names that the conversion of one kind of record reads, placed for a lookup by
/// name that costs one comparison: a name's slot follows from its length and two of its
/// characters, with factors chosen (when the table is made, at compile time) so that no two names
/// share a slot.
class MemberTable {
public:
  static constexpr std::size_t slots = 64;

  template <std::size_t N>
  consteval explicit MemberTable(const std::array<std::string_view, N>& names) {
    static_assert(N <= slots / 2);
    for (std::size_t a = 1; a < 256; ++a) {
      for (std::size_t b = 1; b < 256; ++b) {
        a_ = a;
        b_ = b;
        // The search marks slots in a word and stops at the first clash: it stays within the
        // compilers' limits on compile-time work.
        std::uint64_t used = 0;
        bool distinct = true;
        for (const std::string_view name : names) {
          const std::uint64_t slot = std::uint64_t{1} << slotOf(name);
          if ((used & slot) != 0) {
            distinct = false;
            break;
          }
          used |= slot;
        }
        if (distinct) {
          for (const std::string_view name : names) names_[slotOf(name)] = name;
          return;
        }
      }
    }
    throw "no factors give the member names distinct slots";
  }

  /// The slot where `name` would be; the names of the table are the only ones found there.
  constexpr std::size_t slotOf(std::string_view name) const {
    if (name.empty()) return 0;
    return (static_cast<unsigned char>(name.front()) * a_ + static_cast<unsigned char>(name[name.size() / 2]) * b_ +
            static_cast<unsigned char>(name.back()) + name.size()) %
           slots;
  }

  /// The name placed at `slot`, or the empty name.
  constexpr std::string_view nameAt(std::size_t slot) const { return names_[slot]; }

private:
  std::array<std::string_view, slots> names_{};
  std::size_t a_ = 1;
  std::size_t b_ = 1;
};

/// The members of one object as the converters look them up by name: through the object's own
/// search, or, given a MemberTable, from the one pass over the object that the constructor makes
/// (for objects of many members, each looked up once). A name outside the table is looked up in
/// the object. The object (and the table) must outlive this.
class Members {
public:
  Members(const Object& object) : object_(&object) {}  // NOLINT: converts implicitly
  Members(const Object& object, const MemberTable& table);

  /// The member's value, or null when the object has no member of that name.
  const boost::json::value* find(std::string_view name) const;

private:
  const Object* object_;
  const MemberTable* table_ = nullptr;
  // By slot, with a table; a slot's value is set only where its bit in `found_` is.
  std::array<const boost::json::value*, MemberTable::slots> values_;
  std::uint64_t found_ = 0;
  static_assert(MemberTable::slots <= 64);
};

/// Converters for the member `name` of an object found at `parent`. Absent or null members
/// and members of the wrong kind throw RecordConversionError naming the member's path and the
/// expected kind; hashes, addresses and token standards throw their own parse errors.

std::int64_t requireInteger(const Members& object, const JsonPath& parent, std::string_view name);
std::optional<std::int64_t> optionalInteger(const Members& object, const JsonPath& parent,
                                            std::string_view name);
bool requireBool(const Members& object, const JsonPath& parent, std::string_view name);
std::string requireString(const Members& object, const JsonPath& parent, std::string_view name);
/// The text, or the empty text when the member is absent or null.
std::string optionalString(const Members& object, const JsonPath& parent, std::string_view name);
const boost::json::array& requireArray(const Members& object, const JsonPath& parent,
                                       std::string_view name);
/// Null when the member is absent or null.
const boost::json::array* optionalArray(const Members& object, const JsonPath& parent,
                                        std::string_view name);
const Object& requireObject(const Members& object, const JsonPath& parent, std::string_view name);
/// Null when the member is absent or null.
const Object* optionalObject(const Members& object, const JsonPath& parent, std::string_view name);
/// An array element (at `path`) that must be an object.
const Object& requireElementObject(const boost::json::value& element, const JsonPath& path);

LedgerHash requireHash(const Members& object, const JsonPath& parent, std::string_view name);
LedgerAddress requireAddress(const Members& object, const JsonPath& parent, std::string_view name);
TokenStandardId requireTokenStandard(const Members& object, const JsonPath& parent,
                                     std::string_view name);

/// An amount: a JSON number, its fraction dropped toward zero, or a JSON string of an optional
/// '-' and decimal digits. Values beyond the signed 64-bit range keep their exact decimal text.
Amount requireAmount(const Members& object, const JsonPath& parent, std::string_view name);

/// Bytes from a required text: the empty text gives no bytes, any other is base64.
Bytes requireBase64OrEmpty(const Members& object, const JsonPath& parent, std::string_view name);
/// Bytes from an optional text: absent, null or the empty text give no bytes, any other is base64.
Bytes optionalBase64OrEmpty(const Members& object, const JsonPath& parent, std::string_view name);
/// Bytes from an optional text: absent or null give no bytes, the empty text fails, any other is
/// base64.
Bytes optionalBase64NonEmpty(const Members& object, const JsonPath& parent, std::string_view name);

/// The amount that a decimal string holds, or nothing when it is no decimal amount. Leading
/// zeros are dropped and "-0" is "0".
std::optional<Amount> parseDecimalAmount(std::string_view text);

/// The exact decimal text of an integral double (e.g. 2^64 gives "18446744073709551616").
std::string exactDecimal(double integral);

}  // namespace node::detail
