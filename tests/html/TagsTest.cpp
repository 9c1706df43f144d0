#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "html/Tags.hpp"

namespace {

using namespace std::string_view_literals;

TEST(Tags, tagFromNameMatchesWholeNamesOfEveryLength) {
  struct Row {
    std::string_view name;
    html::Tag tag;
  };
  const Row rows[] = {
      {"a"sv, html::Tag::a},
      {"b"sv, html::Tag::b},
      {"br"sv, html::Tag::br},
      {"rtc"sv, html::Tag::rtc},
      {"span"sv, html::Tag::span},
      {"table"sv, html::Tag::table},
      {"header"sv, html::Tag::header},
      {"details"sv, html::Tag::details},
      {"frameset"sv, html::Tag::frameset},
      {"plaintext"sv, html::Tag::plaintext},
      {"figcaption"sv, html::Tag::figcaption},
      {"blockquote"sv, html::Tag::blockquote},
      {"foreignObject"sv, html::Tag::foreignObject},
      {"annotation-xml"sv, html::Tag::annotationXml},
      {"selectedcontent"sv, html::Tag::selectedcontent},
      // Prefixes, extensions and near-misses of table names.
      {""sv, html::Tag::unknown},
      {"c"sv, html::Tag::unknown},
      {"sp"sv, html::Tag::unknown},
      {"spa"sv, html::Tag::unknown},
      {"spans"sv, html::Tag::unknown},
      {"tablex"sv, html::Tag::unknown},
      {"Table"sv, html::Tag::unknown},
      {"tablE"sv, html::Tag::unknown},
      {"annotation-xmL"sv, html::Tag::unknown},
      {"Annotation-xml"sv, html::Tag::unknown},
      {"selectedcontenT"sv, html::Tag::unknown},
      {"selectedcontents"sv, html::Tag::unknown},
      {"selectedcontentss"sv, html::Tag::unknown},
      {"foreignobject"sv, html::Tag::unknown},
      {"h9"sv, html::Tag::unknown},
      // A NUL byte is a byte like any other: a name with one is not the name without it.
      {"a\0"sv, html::Tag::unknown},
      {"\0a"sv, html::Tag::unknown},
      {"br\0"sv, html::Tag::unknown},
      {"b\0r"sv, html::Tag::unknown},
      {"span\0"sv, html::Tag::unknown},
      {"template\0"sv, html::Tag::unknown},
      {"annotation-xml\0"sv, html::Tag::unknown},
      {"selectedcontent\0"sv, html::Tag::unknown},
      {"\0\0\0\0\0\0\0\0\0"sv, html::Tag::unknown},
      {"\xFF\xFF"sv, html::Tag::unknown},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name));
    EXPECT_EQ(html::tagFromName(row.name), row.tag);
  }
}

TEST(Tags, everyTagIsFoundByItsOwnNameInsideALongerText) {
  // The name is a view into a longer text, so a lookup that read past its end would see the
  // bytes that follow.
  for (std::size_t i = 1; i < html::tagCount; ++i) {
    const auto tag = static_cast<html::Tag>(i);
    const std::string text = std::string(html::tagName(tag)) + "xxxxxxxxxxxxxxxx";
    SCOPED_TRACE(text);
    EXPECT_EQ(html::tagFromName(std::string_view(text).substr(0, html::tagName(tag).size())), tag);
  }
}

}  // namespace
