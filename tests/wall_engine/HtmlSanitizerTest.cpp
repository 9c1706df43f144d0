#include "wall_engine/messages/HtmlSanitizer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/AllowedMarkup.hpp"
#include "support/Html5libInputs.hpp"
#include "support/SanitizerCases.hpp"
#include "wall_engine/messages/detail/SanitizerPasses.hpp"
#include "wall_engine/messages/detail/SanitizerPolicy.hpp"

namespace {

using test_support::SanitizerCase;
using wall_engine::HtmlSanitizer;

TEST(HtmlSanitizer, corpusCasesGiveTheirOutput) {
  const std::vector<SanitizerCase> corpus = test_support::loadSanitizerCases();
  ASSERT_FALSE(corpus.empty());
  const HtmlSanitizer sanitizer;
  for (const SanitizerCase& row : corpus) {
    SCOPED_TRACE(row.file + ": " + row.name);
    EXPECT_EQ(sanitizer.sanitize(row.input), row.output);
  }
}

TEST(HtmlSanitizer, outputParsedAgainHoldsOnlyAllowedMarkupAndIsAFixedPoint) {
  const HtmlSanitizer sanitizer;
  for (const SanitizerCase& row : test_support::loadSanitizerCases()) {
    SCOPED_TRACE(row.file + ": " + row.name);
    const std::string once = sanitizer.sanitize(row.input);
    EXPECT_EQ(test_support::markupViolations(once), std::vector<std::string>{});
    EXPECT_EQ(sanitizer.sanitize(once), once);
  }
}

// The html5lib tree-construction inputs exercise every repair of the tree builder. Both forms
// are fixed points of their own.
TEST(HtmlSanitizer, outputOfEveryHtml5libTreeInputHoldsOnlyAllowedMarkupAndIsAFixedPoint) {
  const std::vector<std::string> inputs = test_support::loadHtml5libTreeInputs();
  ASSERT_GT(inputs.size(), 1000u);
  const HtmlSanitizer sanitizer;
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    const std::string once = sanitizer.sanitize(input);
    EXPECT_EQ(test_support::markupViolations(once), std::vector<std::string>{});
    EXPECT_EQ(sanitizer.sanitize(once), once);
    const std::string line = sanitizer.sanitizeForLine(input);
    EXPECT_EQ(test_support::markupViolations(line), std::vector<std::string>{});
    EXPECT_EQ(sanitizer.sanitizeForLine(line), line);
  }
}

// The auditor above must itself see what it is meant to catch.
TEST(HtmlSanitizer, auditorFindsMarkupThatThePolicyRefuses) {
  struct Row {
    std::string_view name;
    std::string_view markup;
    std::vector<std::string> violations;
  };
  const Row rows[] = {
      {"allowed markup", "<a href=\"/x\" title=\"t\">a</a><img src=\"y.png\" />", {}},
      {"script element", "<script>x</script>", {"element script"}},
      {"svg element", "<svg></svg>", {"element svg"}},
      {"foreign a", "<math><mtext><svg><a></a></svg></mtext></math>",
       {"element math", "element mtext", "element svg", "element a"}},
      {"class attribute", "<b class=\"c\">b</b>", {"attribute class on b"}},
      {"event handler", "<b onclick=\"x\">b</b>", {"attribute onclick=x on b"}},
      {"template delimiter", "<b>{{x}}</b>", {"template delimiter"}},
      {"javascript href", "<a href=\"java&#9;script:x\">a</a>",
       {"URL as a browser reads it: java\tscript:x", "attribute href=java\tscript:x on a"}},
      {"every allowed element", "<h7></h7><h8></h8><strike></strike><tt></tt><wbr><figcaption></figcaption>", {}},
      {"elements outside the list", "<u></u><font></font><center></center><h9></h9>",
       {"element h9", "element center", "element font", "element u"}},
      {"names whose upper case is allowed", "<d\xC4\xB1v></d\xC4\xB1v><detail\xC5\xBF></detail\xC5\xBF>", {}},
      {"name with a character kept in upper case", "<d\xC3\xAFv></d\xC3\xAFv>", {"element d\xC3\xAFv"}},
      {"id attribute", "<p id=\"i\">p</p>", {"attribute id on p"}},
      {"name on img", "<img name=\"cookie\">", {"attribute name on img"}},
      {"attributes allowed on every element", "<td colspan=\"2\" itemprop=\"x\" aria-label=\"y\"></td>", {}},
      {"attributes of one element on another", "<b href=\"/x\" src=\"/y\" itemscope cite=\"/z\">b</b>",
       {"attribute href=/x on b", "attribute src=/y on b", "attribute itemscope= on b", "attribute cite=/z on b"}},
      {"attributes of their element", "<div itemscope itemtype=\"javascript:x\"><q cite=\"/c\">q</q><img longdesc=\"https://x/\"></div>", {}},
      {"schemes of links", "<a href=\"mailto:m@x\"></a><a href=\"HTTP://x/\"></a><a href=\"//x/y\"></a><a href=\"ftp://x/\"></a>",
       {"URL as a browser reads it: ftp://x/", "attribute href=ftp://x/ on a"}},
      {"mailto only on links", "<img src=\"mailto:m@x\">",
       {"URL as a browser reads it: mailto:m@x", "attribute src=mailto:m@x on img"}},
      {"colon in the first segment of a relative reference", "<q cite=\"a/b:c\">q</q><q cite=\"1a:b\">q</q>",
       {"URL as a browser reads it: 1a:b", "attribute cite=1a:b on q"}},
      {"data URL after a space", "<img src=\" data:x\">",
       {"URL as a browser reads it:  data:x", "attribute src= data:x on img"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(test_support::markupViolations(row.markup), row.violations);
  }
}

// The policy's own lookups (the checker above does not use them) go by length and first byte:
// every member is found, and names that share a member's length or first byte, or both modulo 32,
// are not.
TEST(HtmlSanitizer, policyListsHoldTheirOwnNamesOnly) {
  using wall_engine::detail::isAllowedElement;
  using wall_engine::detail::isCommonAttribute;
  using wall_engine::detail::isVoidElement;
  for (std::string_view name : wall_engine::detail::allowedElements) EXPECT_TRUE(isAllowedElement(name)) << name;
  for (std::string_view name : wall_engine::detail::commonAttributes) EXPECT_TRUE(isCommonAttribute(name)) << name;
  for (std::string_view name : wall_engine::detail::voidElements) EXPECT_TRUE(isVoidElement(name)) << name;
  struct Row {
    std::string_view name;
    bool (*lookup)(std::string_view);
    std::string_view absent;
  };
  const Row rows[] = {
      {"empty element name", isAllowedElement, ""},
      {"lower-case element name", isAllowedElement, "b"},
      {"same length and first letter as SPAN", isAllowedElement, "SPAM"},
      {"BR with 32 more letters", isAllowedElement, "BRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRR"},
      {"BR with a space", isAllowedElement, "BR "},
      {"SCRIPT", isAllowedElement, "SCRIPT"},
      {"empty attribute name", isCommonAttribute, ""},
      {"upper-case attribute name", isCommonAttribute, "TITLE"},
      {"same length and first letter as title", isCommonAttribute, "tithe"},
      {"first letter 32 away from a", isCommonAttribute, "!lt"},
      {"onclick", isCommonAttribute, "onclick"},
      {"href", isCommonAttribute, "href"},
      {"upper-case void element", isVoidElement, "BR"},
      {"same length and first letter as img", isVoidElement, "ins"},
      {"hr with 32 more letters", isVoidElement, "hrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(row.lookup(row.absent));
  }
}

// Text and attribute values are scanned for the characters to escape 16 bytes at a time, then
// byte by byte: they are found wherever they stand.
TEST(HtmlSanitizer, escapesCharactersAtEveryPositionOfLongText) {
  struct Row {
    std::string_view name;
    std::string_view input;
    std::string_view output;
  };
  constexpr Row rows[] = {
      {"one in the second block", "0123456789abcdef0&23456789", "0123456789abcdef0&amp;23456789"},
      {"last of a block and first of the next", "0123456789abcde<>123456789",
       "0123456789abcde&lt;&gt;123456789"},
      {"one in the tail after two blocks", "0123456789abcdef0123456789abcdef012&lt;",
       "0123456789abcdef0123456789abcdef012&lt;"},
      {"every one, many times", "&&&&&&&&&&&&&&&&&&&&<<<<", "&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;"
       "&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;&lt;&lt;&lt;&lt;"},
      {"carriage return from a reference", "0123456789abcdef0123&#13;x", "0123456789abcdef0123&#13;x"},
      {"quote in a long attribute value", "<b title='0123456789abcdef01\"3&4'>x</b>",
       "<b title=\"0123456789abcdef01&quot;3&amp;4\">x</b>"},
      {"quote in long text stays", "0123456789abcdef0123\"x", "0123456789abcdef0123\"x"},
  };
  const HtmlSanitizer sanitizer;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(sanitizer.sanitize(row.input), row.output);
  }
}

// The output is checked by sanitising it again only when the parser moved nodes to a place where
// their markup may not put them again; a message whose output does not settle within the passes
// allowed goes out as escaped text.
TEST(HtmlSanitizer, writesAMessageWhoseOutputDoesNotSettleAsEscapedText) {
  using wall_engine::detail::sanitizeSettled;
  // The rp is foster-parented into the rt; parsed again, its start tag closes the rt.
  constexpr std::string_view unsettled = "<ruby><rt><table><rp>x";
  EXPECT_EQ(sanitizeSettled(unsettled, 1), "<ruby><rt></rt><rp>x</rp><table></table></ruby>");
  EXPECT_EQ(sanitizeSettled(unsettled, 0), "&lt;ruby&gt;&lt;rt&gt;&lt;table&gt;&lt;rp&gt;x");
  // Without a second pass allowed, what needs none comes out as written.
  struct Row {
    std::string_view name;
    std::string_view message;
    std::string_view output;
  };
  constexpr Row settled[] = {
      {"no moved nodes", "<b>x</b><p>y", "<b>x</b><p>y</p>"},
      {"formatting foster-parented out of a table", "<table><b>x<i>y", "<b>x<i>y</i></b><table></table>"},
      {"text foster-parented out of a table", "<table>x<tr><td>y", "x<table><tbody><tr><td>y</td></tr></tbody></table>"},
      {"links and formatting foster-parented out of sibling tables", "<table><a><b>x<table><a><b>y",
       "<a><b>x</b></a><table></table><b><a><b>y</b></a></b><table></table>"},
      {"a formatting element moved by the adoption agency algorithm", "<b>1<p>2</b>3",
       "<b>1</b><p><b>2</b>3</p>"},
  };
  for (const Row& row : settled) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(sanitizeSettled(row.message, 0), row.output);
  }
}

TEST(HtmlSanitizer, escapedMessageIsTheMessageAsSettledText) {
  struct Row {
    std::string_view name;
    std::string_view message;
    std::string_view escaped;
  };
  constexpr Row rows[] = {
      {"markup", "<b class=x>a & b</b>", "&lt;b class=x&gt;a &amp; b&lt;/b&gt;"},
      {"references stay as they are written", "&amp;&#13;&lt;", "&amp;amp;&amp;#13;&amp;lt;"},
      {"line ends", "a\r\nb\rc\n", "a\nb\nc\n"},
      {"NUL", std::string_view("a\0b", 3), "a\xEF\xBF\xBD" "b"},
      {"bytes that are not UTF-8", "a\xff\xc3", "a\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"template delimiters", "{{x}} {%y%} {z}", "&#123;{x}} &#123;%y%} {z}"},
      {"a run of braces", "{{{{ x{%{ y{", "&#123;&#123;&#123;{ x&#123;%{ y{"},
      {"empty", "", ""},
  };
  const HtmlSanitizer sanitizer;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string escaped = wall_engine::detail::escapedMessage(row.message);
    EXPECT_EQ(escaped, row.escaped);
    EXPECT_EQ(sanitizer.sanitize(escaped), escaped);
  }
  // The line form writes a no-break space as the page does.
  using wall_engine::detail::SanitizedForm;
  EXPECT_EQ(wall_engine::detail::escapedMessage("<b>\xC2\xA0</b>", SanitizedForm::message), "&lt;b&gt;\xC2\xA0&lt;/b&gt;");
  EXPECT_EQ(wall_engine::detail::escapedMessage("<b>\xC2\xA0</b>", SanitizedForm::line), "&lt;b&gt;&nbsp;&lt;/b&gt;");
}

TEST(HtmlSanitizer, replacesBytesThatAreNotUtf8) {
  struct Row {
    std::string_view name;
    std::string_view input;
    std::string_view output;
  };
  constexpr Row rows[] = {
      {"stray byte in text", "a\xff" "b", "a\xef\xbf\xbd" "b"},
      {"truncated sequence at the end", "a\xc3", "a\xef\xbf\xbd"},
      {"stray byte in an attribute value", "<b title=\"\xfe\">b</b>", "<b title=\"\xef\xbf\xbd\">b</b>"},
      {"stray byte in an element name", "<b\xff>x</b\xff>y", "y"},
  };
  const HtmlSanitizer sanitizer;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(sanitizer.sanitize(row.input), row.output);
  }
}

std::string repeated(std::string_view piece, std::size_t count) {
  std::string text;
  text.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) text += piece;
  return text;
}

// A megabyte of open tags makes a tree as deep as the message is long; parse, prune and write
// must not recurse on it.
TEST(HtmlSanitizer, walksAMegabyteOfNestingWithoutRecursion) {
  constexpr std::size_t depth = (1u << 20) / 6;  // 174762 open tags of six bytes
  const HtmlSanitizer sanitizer;
  {
    SCOPED_TRACE("allowed elements nested");
    EXPECT_EQ(sanitizer.sanitize(repeated("<span>", depth) + "x"),
              repeated("<span>", depth) + "x" + repeated("</span>", depth));
  }
  {
    SCOPED_TRACE("element that is not allowed around deep allowed nesting");
    EXPECT_EQ(sanitizer.sanitize("a<foo>" + repeated("<span>", depth) + "x"), "a");
  }
  {
    SCOPED_TRACE("deep nesting that is not allowed inside an allowed element");
    EXPECT_EQ(sanitizer.sanitize("<b>" + repeated("<foo>", depth) + "x</b>y"), "<b></b>y");
  }
}

// Two-character attribute names, all different: "aa", "ab", ... from 38 characters.
std::string twoCharacterName(std::size_t index) {
  static constexpr std::string_view characters = "abcdefghijklmnopqrstuvwxyz0123456789-_";
  return {characters[index / characters.size() % characters.size()], characters[index % characters.size()]};
}

// Markup whose tree would cost the parser work out of proportion to the message (a line many
// times its size, or time in the square of its size), or whose line would be more than five times
// its size, goes out as the message in escaped text.
TEST(HtmlSanitizer, writesAMessageOutOfProportionToItsSizeAsEscapedText) {
  struct Row {
    std::string name;
    std::string message;
    std::string escaped;
  };
  std::vector<Row> rows;
  {
    // 16,383 bytes: 1,360 b elements that differ by an attribute name, so that the three-of-a-kind
    // limit keeps them all, rebuilt in each of 2,055 paragraphs: a line of 19.6 MB.
    Row row{"formatting elements rebuilt in every paragraph", "<p>", "&lt;p&gt;"};
    for (std::size_t i = 0; i < 1360; ++i) {
      row.message += "<b " + twoCharacterName(i) + ">";
      row.escaped += "&lt;b " + twoCharacterName(i) + "&gt;";
    }
    row.message += repeated("<p>x", 2055);
    row.escaped += repeated("&lt;p&gt;x", 2055);
    rows.push_back(std::move(row));
  }
  rows.push_back({"one formatting element with a long title rebuilt in every paragraph",
                  "<p><b title=\"" + std::string(8000, 't') + "\">" + repeated("<p>x", 2000),
                  "&lt;p&gt;&lt;b title=\"" + std::string(8000, 't') + "\"&gt;" + repeated("&lt;p&gt;x", 2000)});
  // Within the parser's bound, but each rebuilt copy of the title is escaped to five times its
  // size: a line of more than five bytes per byte of the message.
  rows.push_back({"formatting element with a title of ampersands rebuilt in three paragraphs",
                  "<p><b title=\"" + std::string(1000, '&') + "\">" + repeated("<p>x", 3),
                  "&lt;p&gt;&lt;b title=\"" + repeated("&amp;", 1000) + "\"&gt;" + repeated("&lt;p&gt;x", 3)});
  // The adoption agency algorithm moves the formatting element under the next block at each end
  // tag, rebuilding the stack of open elements above it each time.
  rows.push_back({"b across nested blocks", "<b>" + repeated("<div>", 1489) + repeated("</b>", 1489),
                  "&lt;b&gt;" + repeated("&lt;div&gt;", 1489) + repeated("&lt;/b&gt;", 1489)});
  rows.push_back({"link across nested blocks", "<a href=x>" + repeated("<div>", 1489) + repeated("</a>", 1489),
                  "&lt;a href=x&gt;" + repeated("&lt;div&gt;", 1489) + repeated("&lt;/a&gt;", 1489)});
  const HtmlSanitizer sanitizer;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_LE(row.message.size(), 16384u);
    EXPECT_EQ(sanitizer.sanitize(row.message), row.escaped);
  }
}

// Misnested markup that the parser repairs at a cost in proportion to the message keeps its
// repaired tree, however long the message.
TEST(HtmlSanitizer, repairsMisnestedFormattingInLongMessagesAsBefore) {
  struct Row {
    std::string_view name;
    std::string message;
    std::string output;
  };
  const Row rows[] = {
      {"misnested b and i", "<b>bold <i>both</b> italic</i>", "<b>bold <i>both</i></b><i> italic</i>"},
      {"misnested b and i, 16 KiB", repeated("<p><b>bold <i>both</b> italic</i></p>", 420),
       repeated("<p><b>bold <i>both</i></b><i> italic</i></p>", 420)},
      {"b across a paragraph end, 16 KiB", repeated("<p><b>a</p>b</b>", 1000),
       repeated("<p><b>a</b></p><b>b</b>", 1000)},
      {"three formatting elements rebuilt in each paragraph", "<p><b><i><s>" + repeated("some text<p>", 1300) + "some text",
       repeated("<p><b><i><s>some text</s></i></b></p>", 1301)},
      {"a formatting end tag across a block", repeated("<b>x<p>y</b>z</p>", 800),
       repeated("<b>x</b><p><b>y</b>z</p>", 800)},
  };
  const HtmlSanitizer sanitizer;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_LE(row.message.size(), 16384u);
    EXPECT_EQ(sanitizer.sanitize(row.message), row.output);
  }
}

}  // namespace
