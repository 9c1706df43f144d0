// The escaping scan of the page serialiser: it looks at text 16 bytes at a time, so these cases
// put the characters to replace on and across the block edges, and at the ends of the data.
#include <string>

#include <gtest/gtest.h>

#include "html/Node.hpp"

namespace {

// One row: a label that SCOPED_TRACE shows when a check fails, the raw text data, and the text
// expected between the parent's tags.
struct EscapeCase {
  const char* name;
  std::string data;
  std::string expected;
};

// Serialises one hand-made text node (its bytes exactly as given) under `parentName`.
std::string textUnder(std::string_view parentName, const std::string& data, bool guarded) {
  html::Document document;
  // serializePage writes only the children of the node it is given, so the fragment root makes the
  // output just the parent element and its text.
  html::Node* root = document.createNode(html::NodeKind::documentFragment);
  html::Node* parent = document.createElement(html::Namespace::html, parentName);
  html::Node* text = document.createNode(html::NodeKind::text);
  text->data = data;
  parent->appendChild(text);
  root->appendChild(parent);
  html::PageSerializeOptions options;
  if (guarded) options.braceGuard = parent;
  return html::serializePage(*root, options);
}

TEST(PageSerializerEscapes, replacesCharactersAtEveryPositionOfTheScan) {
  // "0123456789abcde" is 15 bytes, so the byte after it sits at offset 15, the last byte of the
  // first 16-byte block. The no-break space's C2 falls there and its A0 falls at offset 16. The
  // greater-than in the tail row is byte 35, after two full blocks.
  const EscapeCase cases[] = {
      {"ampersand as the last byte of the first block", "0123456789abcde&0123456789abcdef",
       "0123456789abcde&amp;0123456789abcdef"},
      {"less-than as the first byte of the second block", "0123456789abcdef<123456789abcdef",
       "0123456789abcdef&lt;123456789abcdef"},
      {"greater-than in the tail after the last full block", "0123456789abcdef0123456789abcdef01>",
       "0123456789abcdef0123456789abcdef01&gt;"},
      {"no-break space split over two blocks", "0123456789abcde\xC2\xA0" "123456789abcdef",
       "0123456789abcde&nbsp;123456789abcdef"},
      {"lead byte C2 of another character stays", "0123456789abcde\xC2\xA9" "123456789abcdef\xC2\xA0",
       "0123456789abcde\xC2\xA9" "123456789abcdef&nbsp;"},
      {"lone C2 at the very end stays", "0123456789abcdef0123456789\xC2", "0123456789abcdef0123456789\xC2"},
      {"double quote in text stays", "\"0123456789abcdef\"", "\"0123456789abcdef\""},
      {"every byte replaced", "&<>&<>&<>&<>&<>&<>", "&amp;&lt;&gt;&amp;&lt;&gt;&amp;&lt;&gt;&amp;&lt;&gt;&amp;&lt;&gt;&amp;&lt;&gt;"},
      {"empty text", "", ""},
  };
  for (const EscapeCase& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(textUnder("p", row.data, false), "<p>" + row.expected + "</p>");
  }
}

TEST(PageSerializerEscapes, guardsBracesAcrossBlockEdges) {
  // A brace is replaced only when the next byte is "{" or "%". So "{{{{" gives three &#123; and
  // one "{", and a brace at the very end or before "&" stays.
  const EscapeCase cases[] = {
      {"pair split over two blocks", "0123456789abcde{{123456789abcdef", "0123456789abcde&#123;{123456789abcdef"},
      {"brace percent split over two blocks", "0123456789abcde{%123456789abcdef",
       "0123456789abcde&#123;%123456789abcdef"},
      {"brace at the end of a long text", "0123456789abcdef0123456789abcde{", "0123456789abcdef0123456789abcde{"},
      {"run of braces", "{{{{0123456789abcdef", "&#123;&#123;&#123;{0123456789abcdef"},
      {"brace before an escaped ampersand", "0123456789abcdef{&", "0123456789abcdef{&amp;"},
  };
  for (const EscapeCase& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(textUnder("p", row.data, true), "<p>" + row.expected + "</p>");
  }
}

TEST(PageSerializerEscapes, rawTextIsWrittenUnchangedButStillBraceGuarded) {
  // The data mixes markup characters, a "{{" pair and a no-break space. Script text comes out byte
  // for byte, while guarded style text changes only the first brace of the pair.
  const std::string data = "if (a<b && c>d) {{ x }}\xC2\xA0 0123456789abcdef";
  EXPECT_EQ(textUnder("script", data, false), "<script>" + data + "</script>");
  EXPECT_EQ(textUnder("style", data, true),
            "<style>if (a<b && c>d) &#123;{ x }}\xC2\xA0 0123456789abcdef</style>");
}

TEST(PageSerializerEscapes, attributeValuesEscapeQuotesAcrossBlockEdges) {
  html::Document document;
  html::Node* root = document.createNode(html::NodeKind::documentFragment);
  html::Node* element = document.createElement(html::Namespace::html, "a");
  // The double quote sits at offset 15, the last byte of the first block. In the value only the
  // quote, the ampersand and the no-break space are escaped, while < and > stay. The "{{" at the
  // end is changed only under the guard.
  element->attributes.push_back({"title", "0123456789abcde\"<b>&0123456789abcdef\xC2\xA0{{", html::Namespace::none});
  root->appendChild(element);
  EXPECT_EQ(html::serializePage(*root), "<a title=\"0123456789abcde&quot;<b>&amp;0123456789abcdef&nbsp;{{\"></a>");
  html::PageSerializeOptions options;
  options.braceGuard = element;
  EXPECT_EQ(html::serializePage(*root, options),
            "<a title=\"0123456789abcde&quot;<b>&amp;0123456789abcdef&nbsp;&#123;{\"></a>");
}

TEST(PageSerializerEscapes, writesALargePageWhole) {
  // Larger than the output guess for escape-heavy text: the output grows past its reservation.
  std::string input;
  std::string expected;
  // Each 22-byte paragraph holds 5 bytes of text ("&<>" and a no-break space), which are written
  // back as 19 bytes of references.
  for (int i = 0; i < 20000; ++i) {
    input += "<p>&amp;&lt;&gt;\xC2\xA0</p>";
    expected += "<p>&amp;&lt;&gt;&nbsp;</p>";
  }
  // With a div as the context, parseFragment gives a root whose children are the paragraphs, so
  // the output has no html, head or body wrapper.
  const html::Document document = html::parseFragment(input, "div");
  EXPECT_EQ(html::serializePage(*document.root()), expected);
}

}  // namespace
