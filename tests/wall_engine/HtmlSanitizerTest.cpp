#include "wall_engine/messages/HtmlSanitizer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/Html5libInputs.hpp"
#include "support/MarkupDangers.hpp"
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

// Both forms hold nothing dangerous and are fixed points of their own.
TEST(HtmlSanitizer, outputOfEveryCorpusCaseHoldsNothingDangerousAndIsAFixedPoint) {
  const HtmlSanitizer sanitizer;
  for (const SanitizerCase& row : test_support::loadSanitizerCases()) {
    SCOPED_TRACE(row.file + ": " + row.name);
    const std::string once = sanitizer.sanitize(row.input);
    EXPECT_EQ(test_support::markupDangers(once), std::vector<std::string>{});
    EXPECT_EQ(sanitizer.sanitize(once), once);
    const std::string line = sanitizer.sanitizeForLine(row.input);
    EXPECT_EQ(test_support::markupDangers(line), std::vector<std::string>{});
    EXPECT_EQ(sanitizer.sanitizeForLine(line), line);
  }
}

// The html5lib tree-construction inputs exercise every repair of the tree builder.
TEST(HtmlSanitizer, outputOfEveryHtml5libTreeInputHoldsNothingDangerousAndIsAFixedPoint) {
  const std::vector<std::string> inputs = test_support::loadHtml5libTreeInputs();
  ASSERT_GT(inputs.size(), 1000u);
  const HtmlSanitizer sanitizer;
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    const std::string once = sanitizer.sanitize(input);
    EXPECT_EQ(test_support::markupDangers(once), std::vector<std::string>{});
    EXPECT_EQ(sanitizer.sanitize(once), once);
    const std::string line = sanitizer.sanitizeForLine(input);
    EXPECT_EQ(test_support::markupDangers(line), std::vector<std::string>{});
    EXPECT_EQ(sanitizer.sanitizeForLine(line), line);
  }
}

// The checker above must itself see what it is meant to catch, and pass what is harmless (also
// what the policy refuses without need, such as a u element or an ftp link).
TEST(HtmlSanitizer, dangerCheckerFindsWhatMakesMarkupDangerous) {
  struct Row {
    std::string_view name;
    std::string_view markup;
    std::vector<std::string> dangers;
  };
  const Row rows[] = {
      {"harmless markup", "<a href=\"/x\" title=\"t\">a</a><img src=\"y.png\"><u>u</u><h9>h</h9><b class=\"c\">b</b>", {}},
      {"template delimiters", "<b>{{x}}</b>{%y%}", {"template delimiter"}},
      {"an element that runs script", "<script>x</script>", {"element script: runs script"}},
      {"elements that load a document",
       "<iframe></iframe><object></object><embed><link><meta><frameset></frameset>",
       {"element iframe: loads a document", "element object: loads a document", "element embed: loads a document",
        "element link: loads a document", "element meta: loads a document"}},
      {"an element that sends the links elsewhere", "<base>", {"element base: sends the page's links elsewhere"}},
      {"elements that submit a form", "<form><input><button></button></form>",
       {"element form: submits a form", "element input: submits a form", "element button: submits a form"}},
      {"a style element", "<style>b{}</style>", {"element style: styles the page"}},
      {"a template", "<template><b>x</b></template>", {"element template: hides markup from the checks"}},
      {"foreign elements", "<svg><a href=\"/x\"></a></svg><math></math>",
       {"element svg: outside the HTML namespace", "element a: outside the HTML namespace",
        "element math: outside the HTML namespace"}},
      {"event handlers in any case", "<b onclick=\"x\" ONload=\"y\">b</b>",
       {"attribute onclick on b: an event handler", "attribute onload on b: an event handler"}},
      {"style, srcdoc and formaction", "<p style=\"a\" srcdoc=\"b\" formaction=\"/c\">p</p>",
       {"attribute style on p: styles the page", "attribute srcdoc on p: loads a document",
        "attribute formaction on p: submits a form"}},
      {"namespace attributes", "<b xlink:href=\"/x\" xmlns=\"y\">b</b>",
       {"attribute xlink:href on b: in a namespace", "attribute xmlns on b: in a namespace"}},
      {"names on document or window", "<p id=\"cookie\">p</p><img name=\"forms\"><a name=\"x\">a</a>",
       {"attribute id on p: a name on document or window", "attribute name on img: a name on document or window"}},
      {"the page's marker", "<div class=\"excerpt\">x</div><div class=\"excerpt wide\">y</div>",
       {"element div: the page's marker"}},
      {"schemes that pass", "<a href=\"mailto:m@x\"></a><a href=\"HTTP://x/\"></a><a href=\"//x/y\"></a>"
       "<q cite=\"1a:b\">q</q><img src=\"?a:b\">", {}},
      {"other schemes", "<a href=\"ftp://x/\">a</a><img src=\"x-y.z:w\">",
       {"attribute href on a: URL with the scheme ftp", "attribute src on img: URL with the scheme x-y.z"}},
      {"javascript read as a browser reads it", "<a href=\" java&#9;scr&#10;ipt:x\">a</a><img src=\"&#1;JavaScript:y\">",
       {"attribute href on a: URL with the scheme javascript", "attribute src on img: URL with the scheme javascript"}},
      {"data and vbscript", "<img src=\"data:image/svg+xml,x\"><blockquote cite=\"vbscript:x\">q</blockquote>",
       {"attribute src on img: URL with the scheme data", "attribute cite on blockquote: URL with the scheme vbscript"}},
      {"every URL of a srcset", "<img srcset=\"a.png 1x, javascript:b 2x\">",
       {"attribute srcset on img: URL with the scheme javascript"}},
      {"action only where it submits", "<b action=\"javascript:x\">b</b><form action=\"javascript:y\"></form>",
       {"element form: submits a form", "attribute action on form: URL with the scheme javascript"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(test_support::markupDangers(row.markup), row.dangers);
  }
}

// The policy's tables with one entry planted, as a test changes them.
struct PlantedPolicy {
  std::vector<std::string_view> elements{wall_engine::detail::allowedElements.begin(),
                                         wall_engine::detail::allowedElements.end()};
  std::vector<std::string_view> attributes{wall_engine::detail::commonAttributes.begin(),
                                           wall_engine::detail::commonAttributes.end()};
  std::vector<wall_engine::detail::ElementAttributeRule> rules{wall_engine::detail::elementAttributeRules.begin(),
                                                              wall_engine::detail::elementAttributeRules.end()};
  std::vector<wall_engine::detail::RefusedAttribute> refused{wall_engine::detail::refusedAttributes.begin(),
                                                            wall_engine::detail::refusedAttributes.end()};
  wall_engine::detail::PolicyTables tables() const { return {elements, attributes, rules, refused}; }
};

// Each rule of the checker catches a fault planted in the policy, in the sanitiser's own output;
// the same message under the real policy has nothing dangerous.
TEST(HtmlSanitizer, dangerCheckerCatchesFaultsPlantedInThePolicy) {
  using wall_engine::detail::ValueCheck;
  struct Row {
    std::string_view name;
    void (*plant)(PlantedPolicy&);
    std::string_view message;
    std::string danger;
  };
  const Row rows[] = {
      {"onclick allowed", [](PlantedPolicy& p) { p.attributes.push_back("onclick"); },
       "<b onclick=\"steal()\">b</b>", "attribute onclick on b: an event handler"},
      {"a javascript: URL let through",
       [](PlantedPolicy& p) {
         for (auto& rule : p.rules)
           if (rule.attribute == "href") rule.check = ValueCheck::none;
       },
       "<table><tr><td><a href=\"javascript:steal()\">a</a></td></tr></table>",
       "attribute href on a: URL with the scheme javascript"},
      {"an image's data: URL let through",
       [](PlantedPolicy& p) {
         for (auto& rule : p.rules)
           if (rule.attribute == "src") rule.check = ValueCheck::none;
       },
       "<img src=\"data:image/svg+xml,x\">", "attribute src on img: URL with the scheme data"},
      {"script allowed", [](PlantedPolicy& p) { p.elements.push_back("SCRIPT"); }, "<script>steal()</script>",
       "element script: runs script"},
      {"iframe allowed", [](PlantedPolicy& p) { p.elements.push_back("IFRAME"); }, "<iframe src=\"/x\"></iframe>",
       "element iframe: loads a document"},
      {"form allowed", [](PlantedPolicy& p) { p.elements.push_back("FORM"); }, "<form>x</form>",
       "element form: submits a form"},
      {"style allowed", [](PlantedPolicy& p) { p.attributes.push_back("style"); }, "<b style=\"x\">b</b>",
       "attribute style on b: styles the page"},
      {"srcdoc allowed", [](PlantedPolicy& p) { p.attributes.push_back("srcdoc"); }, "<b srcdoc=\"x\">b</b>",
       "attribute srcdoc on b: loads a document"},
      {"formaction allowed", [](PlantedPolicy& p) { p.attributes.push_back("formaction"); },
       "<b formaction=\"/x\">b</b>", "attribute formaction on b: submits a form"},
      {"a colon name allowed", [](PlantedPolicy& p) { p.attributes.push_back("xlink:href"); },
       "<b xlink:href=\"/x\">b</b>", "attribute xlink:href on b: in a namespace"},
      {"the img name refusal dropped", [](PlantedPolicy& p) { p.refused.clear(); }, "<img name=\"cookie\">",
       "attribute name on img: a name on document or window"},
  };
  const HtmlSanitizer sanitizer;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PlantedPolicy planted;
    row.plant(planted);
    const std::string output = wall_engine::detail::sanitizeSettled(
        row.message, wall_engine::detail::maxPassesAgain, wall_engine::detail::SanitizedForm::line, planted.tables());
    EXPECT_THAT(test_support::markupDangers(output), testing::Contains(row.danger)) << output;
    EXPECT_EQ(test_support::markupDangers(sanitizer.sanitizeForLine(row.message)), std::vector<std::string>{});
  }
}

// What the policy's lists promise: each allowed element survives where the parser keeps it, with
// each common attribute and each element attribute rule's attribute with a passing value; the
// refused attribute goes; elements and attributes beside them (other names, other elements, a
// failing value) go.
TEST(HtmlSanitizer, policyAllowsEachOfItsEntriesAndRefusesTheirNeighbours) {
  using namespace wall_engine::detail;
  const HtmlSanitizer sanitizer;
  // Where the parser keeps an element of each name (a table part in its table, an item in its
  // list), as markup around "<E>x</E>".
  const auto around = [](std::string_view lower) -> std::pair<std::string, std::string> {
    if (lower == "li") return {"<ul>", "</ul>"};
    if (lower == "dt" || lower == "dd") return {"<dl>", "</dl>"};
    if (lower == "rt" || lower == "rp") return {"<ruby>", "</ruby>"};
    if (lower == "tr") return {"<table><tbody>", "</tbody></table>"};
    if (lower == "td" || lower == "th") return {"<table><tbody><tr>", "</tr></tbody></table>"};
    if (lower == "thead" || lower == "tbody" || lower == "tfoot" || lower == "caption") return {"<table>", "</table>"};
    return {"", ""};
  };
  const auto lowered = [](std::string_view upper) {
    std::string lower(upper);
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower;
  };
  for (const std::string_view upper : allowedElements) {
    const std::string name = lowered(upper);
    SCOPED_TRACE(name);
    const auto [before, after] = around(name);
    const bool isVoid = name == "br" || name == "hr" || name == "img" || name == "wbr";
    // A table, its sections and rows hold no text of their own.
    const bool holdsText = name != "table" && name != "thead" && name != "tbody" && name != "tfoot" && name != "tr";
    const std::string element = isVoid ? "<" + name + " title=\"t\" />"
                                       : "<" + name + " title=\"t\">" + (holdsText ? "x" : "") + "</" + name + ">";
    EXPECT_EQ(sanitizer.sanitize(before + element + after), before + element + after);
    // A neighbour: the name with one more letter.
    EXPECT_EQ(sanitizer.sanitize("<" + name + "q>x</" + name + "q>y"), "y");
  }
  for (const std::string_view name : {"u", "font", "center", "big", "style", "script", "form", "button", "iframe",
                                      "svg", "math", "h9", "nav", "section"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(sanitizer.sanitize("<" + std::string(name) + ">x</" + std::string(name) + ">y"), "y");
  }
  EXPECT_EQ(sanitizer.sanitize("<input value=\"x\">y"), "y");
  EXPECT_EQ(sanitizer.sanitize("<table><colgroup><col span=\"2\"></colgroup></table>"), "<table></table>");
  for (const std::string_view attribute : commonAttributes) {
    SCOPED_TRACE(attribute);
    const std::string kept = "<span " + std::string(attribute) + "=\"v\">x</span>";
    EXPECT_EQ(sanitizer.sanitize(kept), kept);
    // Neighbours: one more letter, the name as an event handler, the name as a data attribute.
    for (const std::string& neighbour : {std::string(attribute) + "q", "on" + std::string(attribute),
                                         "data-" + std::string(attribute)})
      EXPECT_EQ(sanitizer.sanitize("<span " + neighbour + "=\"v\">x</span>"), "<span>x</span>") << neighbour;
  }
  for (const ElementAttributeRule& rule : elementAttributeRules) {
    const std::string element = lowered(rule.element);
    const std::string attribute(rule.attribute);
    SCOPED_TRACE(element + " " + attribute);
    const bool isVoid = element == "img";
    const auto with = [&](std::string_view onElement, std::string_view value) {
      const std::string attributeText = " " + attribute + "=\"" + std::string(value) + "\"";
      return isVoid && onElement == element ? "<" + std::string(onElement) + attributeText + " />"
                                            : "<" + std::string(onElement) + attributeText + ">x</" +
                                                  std::string(onElement) + ">";
    };
    const auto bare = [&](std::string_view onElement) {
      return isVoid && onElement == element ? "<" + std::string(onElement) + " />"
                                            : "<" + std::string(onElement) + ">x</" + std::string(onElement) + ">";
    };
    EXPECT_EQ(sanitizer.sanitize(with(element, "https://x.test/p")), with(element, "https://x.test/p"));
    // On another allowed element the attribute goes.
    const std::string other = element == "span" ? "b" : "span";
    EXPECT_EQ(sanitizer.sanitize(with(other, "https://x.test/p")), bare(other));
    // A value that fails the check goes, the element stays.
    if (rule.check != ValueCheck::none) {
      EXPECT_EQ(sanitizer.sanitize(with(element, "javascript:x")), bare(element));
    }
  }
  for (const RefusedAttribute& refused : refusedAttributes) {
    const std::string element = lowered(refused.element);
    SCOPED_TRACE(element + " " + std::string(refused.attribute));
    EXPECT_EQ(sanitizer.sanitize("<" + element + " " + std::string(refused.attribute) + "=\"v\">"),
              "<" + element + " />");
    EXPECT_EQ(sanitizer.sanitize("<span " + std::string(refused.attribute) + "=\"v\">x</span>"),
              "<span " + std::string(refused.attribute) + "=\"v\">x</span>");
  }
}

// The policy's name sets go by length and first byte: every member is found, and names that share
// a member's length or first byte, or both modulo 32, are not.
TEST(HtmlSanitizer, policyNameSetsHoldTheirOwnNamesOnly) {
  using wall_engine::detail::NameSet;
  const NameSet elements(wall_engine::detail::allowedElements);
  const NameSet attributes(wall_engine::detail::commonAttributes);
  const NameSet voids(wall_engine::detail::voidElements);
  for (std::string_view name : wall_engine::detail::allowedElements) EXPECT_TRUE(elements.contains(name)) << name;
  for (std::string_view name : wall_engine::detail::commonAttributes) EXPECT_TRUE(attributes.contains(name)) << name;
  for (std::string_view name : wall_engine::detail::voidElements) EXPECT_TRUE(voids.contains(name)) << name;
  EXPECT_TRUE(wall_engine::detail::isVoidElement("wbr"));
  struct Row {
    std::string_view name;
    const NameSet& set;
    std::string_view absent;
  };
  const Row rows[] = {
      {"empty element name", elements, ""},
      {"lower-case element name", elements, "b"},
      {"same length and first letter as SPAN", elements, "SPAM"},
      {"BR with 32 more letters", elements, "BRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRR"},
      {"BR with a space", elements, "BR "},
      {"SCRIPT", elements, "SCRIPT"},
      {"empty attribute name", attributes, ""},
      {"upper-case attribute name", attributes, "TITLE"},
      {"same length and first letter as title", attributes, "tithe"},
      {"first letter 32 away from a", attributes, "!lt"},
      {"onclick", attributes, "onclick"},
      {"href", attributes, "href"},
      {"upper-case void element", voids, "BR"},
      {"same length and first letter as img", voids, "ins"},
      {"hr with 32 more letters", voids, "hrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(row.set.contains(row.absent));
    EXPECT_FALSE(wall_engine::detail::isVoidElement(row.absent));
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

// Links and formatting foster-parented out of tables that follow one another, and into one
// table, are repaired (the formatting rebuilt, a link in a link written as its children), not
// escaped: they stay within the parser's work and the line's size bounds at wall size.
TEST(HtmlSanitizer, repairsLinksAndFormattingFosterParentedOutOfTables) {
  struct Row {
    std::string_view name;
    std::string unit;
    std::string prefix;
    std::string output;  // of three units, in the message form
  };
  const Row rows[] = {
      {"sibling tables", "<table><a><b><i>x", "",
       "<a><b><i>x</i></b></a><table></table><b><i><a><b><i>x</i></b></a></i></b><table></table>"
       "<b><i><b><i><a><b><i>x</i></b></a></i></b></i></b><table></table>"},
      {"sibling rows", "<table><tr><a><b><i>x", "",
       "<a><b><i>x</i></b></a><table><tbody><tr></tr></tbody></table><b><i><a><b><i>x</i></b></a></i></b>"
       "<table><tbody><tr></tr></tbody></table><b><i><b><i><a><b><i>x</i></b></a></i></b></i></b>"
       "<table><tbody><tr></tr></tbody></table>"},
      {"one table", "<b><i><a>x", "<table>",
       "<b><i><a>x<b><i></i></b></a><b><i><a>x<b><i></i></b></a><b><i><a>x</a></i></b></i></b></i></b><table></table>"},
  };
  const HtmlSanitizer sanitizer;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(sanitizer.sanitize(row.prefix + repeated(row.unit, 3)), row.output);
    // At wall size: repaired, settled, within five bytes of line per message byte.
    const std::string message = row.prefix + repeated(row.unit, (16384 - row.prefix.size()) / row.unit.size());
    for (const auto form : {wall_engine::detail::SanitizedForm::message, wall_engine::detail::SanitizedForm::line}) {
      const std::string output = wall_engine::detail::sanitizeSettled(message, wall_engine::detail::maxPassesAgain, form);
      EXPECT_NE(output, wall_engine::detail::escapedMessage(message, form));
      EXPECT_LE(output.size(), 5 * message.size());
      EXPECT_EQ(wall_engine::detail::sanitizeSettled(output, wall_engine::detail::maxPassesAgain, form), output);
    }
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
