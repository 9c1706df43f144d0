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

NameSet::NameSet(std::span<const std::string_view> names) : names_(names.begin(), names.end()) {
  std::stable_sort(names_.begin(), names_.end(),
                   [](std::string_view a, std::string_view b) { return groupOf(a) < groupOf(b); });
  std::size_t next = 0;
  for (std::size_t group = 0; group <= groupCount; ++group) {
    while (next < names_.size() && groupOf(names_[next]) < group) ++next;
    start_[group] = static_cast<std::uint32_t>(next);
  }
}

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

bool isVoidElement(std::string_view lowerName) {
  static const NameSet index(voidElements);
  return index.contains(lowerName);
}

}  // namespace wall_engine::detail
