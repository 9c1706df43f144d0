#include "wall_engine/messages/detail/SanitizerPolicy.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace wall_engine::detail {
namespace {

template <std::size_t N>
constexpr std::array<std::string_view, N> sortedNames(std::array<std::string_view, N> names) {
  std::sort(names.begin(), names.end());
  return names;
}

template <std::size_t N>
constexpr bool hasNoDuplicates(const std::array<std::string_view, N>& sorted) {
  return std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
}

constexpr auto sortedAllowedElements = sortedNames(allowedElements);
constexpr auto sortedCommonAttributes = sortedNames(commonAttributes);
constexpr auto sortedVoidElements = sortedNames(voidElements);

static_assert(hasNoDuplicates(sortedAllowedElements));
static_assert(hasNoDuplicates(sortedCommonAttributes));
static_assert(hasNoDuplicates(sortedVoidElements));

// The names of a list grouped by length and first byte (each taken modulo 32), so that a lookup
// compares a name with the few members that share both instead of searching the whole list.
class NameIndex {
public:
  template <std::size_t N>
  explicit NameIndex(const std::array<std::string_view, N>& names) : names_(names.begin(), names.end()) {
    std::stable_sort(names_.begin(), names_.end(),
                     [](std::string_view a, std::string_view b) { return groupOf(a) < groupOf(b); });
    std::size_t next = 0;
    for (std::size_t group = 0; group <= groupCount; ++group) {
      while (next < names_.size() && groupOf(names_[next]) < group) ++next;
      start_[group] = static_cast<std::uint16_t>(next);
    }
  }

  bool contains(std::string_view name) const {
    const std::size_t group = groupOf(name);
    for (std::size_t i = start_[group]; i < start_[group + 1]; ++i)
      if (names_[i] == name) return true;
    return false;
  }

private:
  static constexpr std::size_t groupCount = 32 * 32;
  static std::size_t groupOf(std::string_view name) {
    const unsigned first = name.empty() ? 0 : static_cast<unsigned char>(name.front());
    return (name.size() % 32) * 32 + first % 32;
  }
  std::vector<std::string_view> names_;  // by group
  std::array<std::uint16_t, groupCount + 1> start_{};  // the first name of each group in names_
};


// Characters outside ASCII whose full upper-case mapping (Unicode SpecialCasing and
// UnicodeData, language-independent) lies wholly in ASCII, with their UTF-8 forms.
struct AsciiUpperMapping {
  std::string_view utf8;
  std::string_view upper;
};
constexpr std::array<AsciiUpperMapping, 10> asciiUpperMappings{{
    {"\xC3\x9F", "SS"},       // U+00DF LATIN SMALL LETTER SHARP S
    {"\xC4\xB1", "I"},        // U+0131 LATIN SMALL LETTER DOTLESS I
    {"\xC5\xBF", "S"},        // U+017F LATIN SMALL LETTER LONG S
    {"\xEF\xAC\x80", "FF"},   // U+FB00 LATIN SMALL LIGATURE FF
    {"\xEF\xAC\x81", "FI"},   // U+FB01 LATIN SMALL LIGATURE FI
    {"\xEF\xAC\x82", "FL"},   // U+FB02 LATIN SMALL LIGATURE FL
    {"\xEF\xAC\x83", "FFI"},  // U+FB03 LATIN SMALL LIGATURE FFI
    {"\xEF\xAC\x84", "FFL"},  // U+FB04 LATIN SMALL LIGATURE FFL
    {"\xEF\xAC\x85", "ST"},   // U+FB05 LATIN SMALL LIGATURE LONG S T
    {"\xEF\xAC\x86", "ST"},   // U+FB06 LATIN SMALL LIGATURE ST
}};

}  // namespace

std::string toUpperName(std::string_view name) {
  std::string upper;
  upper.reserve(name.size());
  std::size_t i = 0;
  while (i < name.size()) {
    const char c = name[i];
    if (c >= 'a' && c <= 'z') {
      upper += static_cast<char>(c - 'a' + 'A');
      ++i;
      continue;
    }
    if (static_cast<unsigned char>(c) >= 0x80) {
      const auto mapping =
          std::find_if(asciiUpperMappings.begin(), asciiUpperMappings.end(),
                       [&](const AsciiUpperMapping& m) { return name.substr(i).starts_with(m.utf8); });
      if (mapping != asciiUpperMappings.end()) {
        upper += mapping->upper;
        i += mapping->utf8.size();
        continue;
      }
    }
    upper += c;
    ++i;
  }
  return upper;
}

bool isAllowedElement(std::string_view upperName) {
  static const NameIndex index(allowedElements);
  return index.contains(upperName);
}

bool isCommonAttribute(std::string_view name) {
  static const NameIndex index(commonAttributes);
  return index.contains(name);
}

bool isRefusedAttribute(std::string_view upperElement, std::string_view attribute) {
  return std::any_of(refusedAttributes.begin(), refusedAttributes.end(), [&](const RefusedAttribute& refused) {
    return refused.element == upperElement && refused.attribute == attribute;
  });
}

const ElementAttributeRule* findElementAttributeRule(std::string_view upperElement,
                                                     std::string_view attribute) {
  for (const ElementAttributeRule& rule : elementAttributeRules)
    if (rule.element == upperElement && rule.attribute == attribute) return &rule;
  return nullptr;
}

bool isVoidElement(std::string_view lowerName) {
  static const NameIndex index(voidElements);
  return index.contains(lowerName);
}

}  // namespace wall_engine::detail
