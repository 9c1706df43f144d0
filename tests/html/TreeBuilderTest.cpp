/*
 * Tests the HTML tree builder through parseFragment (usually with a div context) and
 * parseDocument, checking serialised markup, element namespaces, adjusted names, quirks mode and
 * the hasMovedNodes and workExhausted flags against expected values. Most tests are tables of rows
 * looped under SCOPED_TRACE, so a failing expectation names its row and the remaining rows still
 * run. Helpers build long inputs by repetition and walk trees with loops instead of recursion, so
 * the tests' own checks survive the deep trees they build. The work-bound tests parse the same
 * input both ways and compare what each kind of parse keeps.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "html/Node.hpp"

namespace {

// Concatenates piece times times, for example repeat("<b>", 3) gives "<b><b><b>", and 0 gives an
// empty string. The single reserve sizes the buffer once, so the 200000-fold inputs below grow
// without repeated reallocation.
std::string repeat(std::string_view piece, int times) {
  std::string out;
  out.reserve(piece.size() * static_cast<std::size_t>(times));
  for (int i = 0; i < times; ++i) out.append(piece);
  return out;
}

// Serialises a fragment's children: the form the sanitiser builds on.
std::string fragmentHtml(std::string_view input) {
  // The context element itself is not part of the result, so serialising the root gives only the
  // fragment's children, with no html or body wrapper around them.
  const html::Document document = html::parseFragment(input, "div");
  return html::serializePage(*document.root());
}

// The namespaces of the elements of a tree in document order, walked without recursion:
// "h" HTML, "s" SVG, "m" MathML, one letter per element.
std::string elementNamespaces(const html::Node& root) {
  std::string out;
  // Starting at the first child leaves the root itself out of the string.
  const html::Node* node = root.firstChild;
  while (node != nullptr) {
    if (node->kind == html::NodeKind::element)
      out += node->ns == html::Namespace::html ? 'h' : node->ns == html::Namespace::svg ? 's' : 'm';
    // Children are visited before siblings, which gives document order.
    if (node->firstChild != nullptr) {
      node = node->firstChild;
      continue;
    }
    while (node != nullptr && node != &root && node->nextSibling == nullptr) node = node->parent;
    // Reaching the root, or running out of parents, ends the walk; otherwise it continues at that
    // ancestor's next sibling.
    node = node == nullptr || node == &root ? nullptr : node->nextSibling;
  }
  return out;
}

// One row: name labels the trace, input is the markup parsed in a div context, and expected is its
// exact serialisation.
struct FragmentCase {
  const char* name;
  const char* input;
  const char* expected;
};

// Effects of the fragment parsing algorithm (div context) that the message sanitiser relies on.
TEST(TreeBuilder, fragmentInDivRepairsMarkupAsTheStandardDoes) {
  // In the nested-link row the outer link is left empty, and a rebuilt copy of it inside the div
  // is closed at once by the inner link's start tag.
  const FragmentCase cases[] = {
      {"text in a table moves in front of it", "a<table>b<tr><td>c</td></tr>d</table>e",
       "abd<table><tbody><tr><td>c</td></tr></tbody></table>e"},
      {"an element in a table moves in front of it", "<table><tr><td>x</td></tr><b>y</b></table>",
       "<b>y</b><table><tbody><tr><td>x</td></tr></tbody></table>"},
      {"a row directly in a table gets a tbody", "<table><tr><td>x", "<table><tbody><tr><td>x</td></tr></tbody></table>"},
      {"a link inside a link closes the outer one", "<a href=\"1\">x<a href=\"2\">y</a>z</a>",
       "<a href=\"1\">x</a><a href=\"2\">y</a>z"},
      {"a link inside a link inside a block", "<a href=\"1\"><div><a href=\"2\">y</a></div></a>",
       "<a href=\"1\"></a><div><a href=\"1\"></a><a href=\"2\">y</a></div>"},
      {"misnested formatting is rebuilt", "<b>1<i>2</b>3</i>", "<b>1<i>2</i></b><i>3</i>"},
      {"a select keeps formatting inside its option", "<select><option>a<b>bold</b></select>after",
       "<select><option>a<b>bold</b></option></select>after"},
      {"an input closes an open select", "<select><option>a<input>x", "<select><option>a</option></select><input>x"},
      {"a nested select start tag closes the select", "<select><select>x", "<select></select>x"},
      {"noscript content is markup with scripting off", "<noscript><b>x</b></noscript>",
       "<noscript><b>x</b></noscript>"},
      {"escaped markup in noscript stays text", "<noscript>&lt;/noscript&gt;&lt;img&gt;</noscript>",
       "<noscript>&lt;/noscript&gt;&lt;img&gt;</noscript>"},
      {"an HTML block start tag breaks out of svg", "<svg><p>x</p></svg>y", "<svg></svg><p>x</p>y"},
      {"svg style is not raw text and b breaks out", "<svg><style><b>x</b></style></svg>",
       "<svg><style></style></svg><b>x</b>"},
      {"font with a color attribute breaks out of math", "<math><font color=red>x</font></math>",
       "<math></math><font color=\"red\">x</font>"},
      {"CDATA in svg is text", "<svg><![CDATA[<img src=x>]]></svg>", "<svg>&lt;img src=x&gt;</svg>"},
      {"CDATA in HTML is a comment", "<div><![CDATA[x]]></div>", "<div><!--[CDATA[x]]--></div>"},
      {"plaintext makes the rest text", "<plaintext><b>x</b>", "<plaintext><b>x</b></plaintext>"},
      {"html, head and body start tags create nothing", "<html><head><body>x", "x"},
      {"a lone p end tag gives an empty p", "a</p>b", "a<p></p>b"},
      {"a br end tag gives a br", "a</br>b", "a<br>b"},
      {"image becomes img", "<image src=x>", "<img src=\"x\">"},
      {"an end tag without an open element is dropped", "a</span>b", "ab"},
      {"script content is raw text", "<script>a<b>c</b></script>", "<script>a<b>c</b></script>"},
      {"textarea drops a leading line feed", "<textarea>\nx</textarea>", "<textarea>x</textarea>"},
  };
  for (const FragmentCase& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(fragmentHtml(row.input), row.expected);
  }
}

// Each expected string has one letter per element in document order, so "ssh" means svg, then
// foreignObject, then div.
TEST(TreeBuilder, foreignContentGetsItsNamespaceAndIntegrationPointsHoldHtml) {
  struct Row {
    const char* name;
    const char* input;
    const char* namespaces;
  };
  // "Text/HTML" in mixed case shows that the encoding value is matched without regard to case.
  const Row rows[] = {
      {"svg with a child", "<svg><g></g></svg>", "ss"},
      {"foreignObject holds HTML", "<svg><foreignObject><div>x</div></foreignObject></svg>", "ssh"},
      {"svg desc holds HTML", "<svg><desc><b>x</b></desc></svg>", "ssh"},
      {"MathML text integration point holds HTML", "<math><mi><b>x</b></mi></math>", "mmh"},
      {"mglyph stays MathML inside mi", "<math><mi><mglyph></mi></math>", "mmm"},
      {"annotation-xml with text/html holds HTML",
       "<math><annotation-xml encoding=\"Text/HTML\"><div>x</div></annotation-xml></math>", "mmh"},
      {"annotation-xml without encoding keeps MathML", "<math><annotation-xml><foo>x</foo></annotation-xml></math>",
       "mmm"},
      {"svg inside annotation-xml", "<math><annotation-xml><svg></svg></annotation-xml></math>", "mms"},
      {"breakout closes every foreign element", "<svg><g><g><div>x", "sssh"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const html::Document document = html::parseFragment(row.input, "div");
    EXPECT_EQ(elementNamespaces(*document.root()), row.namespaces);
  }
}

TEST(TreeBuilder, adjustsSvgAndMathMlNamesAndForeignAttributes) {
  // The input spells every SVG and MathML name in lower case, and the expectations check the
  // camel-cased forms the builder gives them.
  const html::Document document = html::parseFragment(
      "<svg viewbox=\"0 0 1 1\" xlink:href=\"#a\" xml:lang=\"en\" xmlns:xlink=\"x\"><foreignobject>"
      "</foreignobject><lineargradient></lineargradient></svg><math definitionurl=\"u\"></math>",
      "div");
  const html::Node* svg = document.root()->firstChild;
  ASSERT_NE(svg, nullptr);
  EXPECT_TRUE(svg->is(html::Namespace::svg, "svg"));
  // Attributes keep their input order: viewBox, xlink:href, xml:lang, xmlns:xlink.
  ASSERT_EQ(svg->attributes.size(), 4u);
  EXPECT_EQ(svg->attributes[0].name, "viewBox");
  EXPECT_EQ(svg->attributes[0].ns, html::Namespace::none);
  EXPECT_EQ(svg->attributes[1].name, "href");
  EXPECT_EQ(svg->attributes[1].ns, html::Namespace::xlink);
  EXPECT_EQ(svg->attributes[2].name, "lang");
  EXPECT_EQ(svg->attributes[2].ns, html::Namespace::xml);
  // For xmlns:xlink the part after the colon becomes the local name, and the attribute moves to
  // the xmlns namespace.
  EXPECT_EQ(svg->attributes[3].name, "xlink");
  EXPECT_EQ(svg->attributes[3].ns, html::Namespace::xmlns);
  EXPECT_TRUE(svg->firstChild->is(html::Namespace::svg, "foreignObject"));
  // The tag enum is adjusted as well as the name string, so code that switches on tag sees
  // foreignObject.
  EXPECT_EQ(svg->firstChild->tag, html::Tag::foreignObject);
  EXPECT_TRUE(svg->lastChild->is(html::Namespace::svg, "linearGradient"));
  const html::Node* math = svg->nextSibling;
  ASSERT_NE(math, nullptr);
  EXPECT_TRUE(math->is(html::Namespace::mathml, "math"));
  // at() throws when there are no attributes, so a missing attribute fails the test instead of
  // reading out of bounds.
  EXPECT_EQ(math->attributes.at(0).name, "definitionURL");
}

TEST(TreeBuilder, fragmentContextSetsTokenizerStateAndInsertionMode) {
  struct Row {
    const char* name;
    const char* context;
    html::Namespace ns;
    const char* input;
    const char* expected;
  };
  // Title text is RCDATA, so "&amp;" decodes to "&" and serialises back to "&amp;". Style text is
  // raw, so "&amp;" stays four characters and its "&" is escaped to "&amp;amp;". The tags survive
  // in both cases only as escaped text.
  const Row rows[] = {
      {"title reads RCDATA", "title", html::Namespace::html, "<b>&amp;</b>", "&lt;b&gt;&amp;&lt;/b&gt;"},
      {"style reads raw text", "style", html::Namespace::html, "<b>&amp;</b>", "&lt;b&gt;&amp;amp;&lt;/b&gt;"},
      {"tr context starts in row", "tr", html::Namespace::html, "<td>x", "<td>x</td>"},
      {"table context starts in table", "table", html::Namespace::html, "x<tr>", "x<tbody><tr></tr></tbody>"},
      {"select context drops a nested select", "select", html::Namespace::html, "<select><option>a",
       "<option>a</option>"},
      {"svg context makes svg children", "svg", html::Namespace::svg, "<path/><p>x", "<path></path><p>x</p>"},
      {"template context", "template", html::Namespace::html, "<td>x</td>", "<td>x</td>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The third argument is the namespace of the context element; the svg row needs it to parse
    // children as SVG.
    const html::Document document = html::parseFragment(row.input, row.context, row.ns);
    EXPECT_EQ(html::serializePage(*document.root()), row.expected);
  }
}

TEST(TreeBuilder, documentQuirksModeFollowsTheDoctype) {
  struct Row {
    const char* name;
    const char* input;
    html::QuirksMode mode;
    const char* body;
  };
  // Without a doctype the document is in quirks mode, where a table start tag does not close an
  // open p, so the table ends up inside the p.
  const Row rows[] = {
      {"html doctype", "<!DOCTYPE html><p><table></table>", html::QuirksMode::noQuirks,
       "<p></p><table></table>"},
      {"no doctype", "<p><table></table>", html::QuirksMode::quirks, "<p><table></table></p>"},
      {"HTML 4.01 transitional without system id", "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">",
       html::QuirksMode::quirks, ""},
      {"HTML 4.01 transitional with system id",
       "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" \"http://www.w3.org/TR/html4/loose.dtd\">",
       html::QuirksMode::limitedQuirks, ""},
      {"other doctype name", "<!DOCTYPE foo>", html::QuirksMode::quirks, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const html::Document document = html::parseDocument(row.input);
    EXPECT_EQ(document.quirksMode(), row.mode);
    const std::string page = html::serializePage(*document.root());
    const std::string bodyStart = "<body>";
    const auto start = page.find(bodyStart);
    // An ASSERT inside the loop returns from the whole test, so later rows do not run after a page
    // without a body.
    ASSERT_NE(start, std::string::npos);
    const auto end = page.rfind("</body>");
    // For a page of "<html><head></head><body><p></p></body></html>", this takes the text between
    // the end of "<body>" and the last "</body>", which is "<p></p>". The rows that expect an
    // empty body get "".
    EXPECT_EQ(page.substr(start + bodyStart.size(), end - start - bodyStart.size()), row.body);
  }
}

TEST(TreeBuilder, documentKeepsCommentsAndDoctypeOutsideTheHtmlElement) {
  // Comments before the html element stay at document level; "<!--c-->" before </html> lands in
  // the body, and "<!--d-->" after it follows the html element.
  const html::Document document = html::parseDocument("<!--a--><!DOCTYPE html><!--b--><p>x</p><!--c--></html><!--d-->");
  EXPECT_EQ(html::serializePage(*document.root()),
            "<!--a--><!DOCTYPE html><!--b--><html><head></head><body><p>x</p><!--c--></body></html><!--d-->");
}

// Deep trees must not recurse on their depth anywhere: parsing, serialising and freeing.
TEST(TreeBuilder, deepNestingParsesSerialisesAndFreesWithoutRecursion) {
  // The table row repeats its input depth / 4 = 50000 times. Each repetition opens four elements
  // once a tbody is inserted, so that row also nests 200000 elements.
  constexpr int depth = 200000;
  struct Row {
    const char* name;
    std::string input;
    std::string body;
  };
  // The last row's </x> end tags match no open element and are dropped, so all the spans stay open
  // until serialisation closes them.
  const Row rows[] = {
      {"div", repeat("<div>", depth), repeat("<div>", depth) + repeat("</div>", depth)},
      {"b", repeat("<b>", depth), repeat("<b>", depth) + repeat("</b>", depth)},
      {"svg", repeat("<svg>", depth), repeat("<svg>", depth) + repeat("</svg>", depth)},
      {"table", repeat("<table><tr><td>", depth / 4),
       repeat("<table><tbody><tr><td>", depth / 4) + repeat("</td></tr></tbody></table>", depth / 4)},
      {"span then unknown end tags", repeat("<span>", depth) + repeat("</x>", depth),
       repeat("<span>", depth) + repeat("</span>", depth)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string page;
    {
      // The document lives only inside this block, so its deep tree is destroyed before the
      // comparison; the page is copied out first.
      const html::Document document = html::parseDocument(row.input);
      page = html::serializePage(*document.root());
    }  // freed here
    EXPECT_EQ(page, "<html><head></head><body>" + row.body + "</body></html>");
  }
}

TEST(TreeBuilder, deepFragmentOfReopenedFormattingForTheSanitiser) {
  // Each <a> closes the previous one; the <i> left open is reconstructed inside the previous
  // reconstructed <i>, so the nesting grows by one per repetition.
  constexpr int repetitions = 100000;
  const html::Document document = html::parseFragment(repeat("<a><i>", repetitions), "div");
  // With 2 repetitions the expected markup is "<a><i></i></a><i><a><i></i></a></i>": the first
  // pair, then one wrapped pair for each later repetition, then the closing i tags.
  EXPECT_EQ(html::serializePage(*document.root()),
            "<a><i></i></a>" + repeat("<i><a><i></i></a>", repetitions - 1) + repeat("</i>", repetitions - 1));
}

// The flag that tells a serialiser whether the tree may hold shapes that markup cannot express:
// set by foster parenting, by the adoption agency algorithm when it has a furthest block and by the
// copy of the selected option into a selectedcontent, and by nothing else.
TEST(TreeBuilder, notesWhenErrorRecoveryMovesNodes) {
  struct Row {
    const char* name;
    const char* input;
    bool moved;
  };
  // "<b><p>x</b>y" has a block between the b and its end tag, so it sets the flag.
  // "<b>1<i>2</b>3</i>" has no block in between and leaves it clear.
  const Row fragmentRows[] = {
      {"well-formed markup", "<b>x</b><p>y</p><ul><li>z</li></ul>", false},
      {"implied end tags and a lone p end tag", "<p>a<p>b<li>c<li>d</p>", false},
      {"misnested formatting without a block between", "<b>1<i>2</b>3</i>", false},
      {"a link closing an open link without a block between", "<a>1<a>2", false},
      {"formatting reconstructed after a block closed it", "<p><b>x</p>y", false},
      {"a table with rows, cells and white space", "<table> <tr><td>x</td></tr>\n</table>", false},
      {"rows directly in a table get a tbody", "<table><tr><td>x", false},
      {"text in a table is foster-parented", "<table>x</table>", true},
      {"an element in a table is foster-parented", "<table><tr><b>x</b></tr></table>", true},
      {"a formatting end tag across a block", "<b><p>x</b>y", true},
      {"a link start tag across a block", "<a><div><a>x", true},
      {"a select without a selectedcontent", "<select><button>b</button><option>x</option></select>", false},
      {"the selected option copied into a selectedcontent",
       "<select><button><selectedcontent></selectedcontent></button><option>x</option></select>", true},
  };
  for (const Row& row : fragmentRows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(html::parseFragment(row.input, "div").hasMovedNodes(), row.moved);
  }
  // The doctype puts the page in no-quirks mode, so the table closes the p and no node is moved.
  EXPECT_FALSE(html::parseDocument("<!DOCTYPE html><p>x<table><tr><td>y</table>").hasMovedNodes());
  // The text "y" directly inside the table is foster-parented, which sets the flag in a document
  // parse too.
  EXPECT_TRUE(html::parseDocument("<p>x<table>y</table>").hasMovedNodes());
}

// Following option selectedness walks the tree; under thousands of nested elements every option
// costs that depth. The walks are bounded by the input's size: the parse ends with every option in
// place, and the selectedcontent keeps a copy of an early option instead of the last one.
TEST(TreeBuilder, selectedcontentStopsFollowingOptionsWhenItsWorkBoundIsUsedUp) {
  constexpr int depth = 20000;
  constexpr int options = 200;
  // The selectedcontent sits inside the button, and the 20000 unclosed divs place every later
  // option 20000 levels deep.
  std::string input = "<select><button><selectedcontent></button>" + repeat("<div>", depth);
  for (int i = 0; i < options; ++i) input += "<option selected>" + std::to_string(i) + "</option>";
  const html::Document document = html::parseFragment(input, "div");
  const html::Node* select = document.root()->firstChild;
  ASSERT_NE(select, nullptr);
  // The select's first child is the button, and the button's first child is the selectedcontent.
  const html::Node* selectedContent = select->firstChild->firstChild;
  ASSERT_TRUE(selectedContent != nullptr && selectedContent->name == "selectedcontent");
  ASSERT_TRUE(selectedContent->firstChild != nullptr && selectedContent->firstChild->kind == html::NodeKind::text);
  // A copied value from 0 to 198 passes; any option except the last (199) does.
  const int copied = std::stoi(selectedContent->firstChild->data);
  EXPECT_GE(copied, 0);
  EXPECT_LT(copied, options - 1);
  const html::Node* innermost = select->lastChild;
  // The select's last child is the outermost div, and 19999 steps down reach the 20000th div,
  // which holds the options.
  for (int i = 1; i < depth; ++i) innermost = innermost->firstChild;
  int found = 0;
  for (const html::Node* child = innermost->firstChild; child != nullptr; child = child->nextSibling)
    found += child->name == "option" ? 1 : 0;
  // All 200 options must be present even though following selectedness stopped early.
  EXPECT_EQ(found, options);
}

// Counts of a tree's elements by name, and of its text bytes, walked without recursion.
struct TreeCounts {
  std::size_t paragraphs = 0;
  std::size_t bolds = 0;
  std::size_t textBytes = 0;
};

// Uses an explicit stack instead of recursion. Children are pushed in order and popped in reverse,
// which does not matter for counting. The root is examined like any other node.
TreeCounts countTree(const html::Node& root) {
  TreeCounts counts;
  std::vector<const html::Node*> pending{&root};
  while (!pending.empty()) {
    const html::Node* node = pending.back();
    pending.pop_back();
    for (const html::Node* child = node->firstChild; child != nullptr; child = child->nextSibling)
      pending.push_back(child);
    if (node->kind == html::NodeKind::text) counts.textBytes += node->data.size();
    if (node->kind != html::NodeKind::element) continue;
    counts.paragraphs += node->name == "p" ? 1 : 0;
    counts.bolds += node->name == "b" ? 1 : 0;
  }
  return counts;
}

// Formatting elements whose attributes differ, so that the three-of-a-kind limit keeps them all.
std::string distinctFormatting(std::string_view tag, int count) {
  // For ("b", 3) this gives "<b a0><b a1><b a2>".
  std::string out;
  for (int i = 0; i < count; ++i) out += "<" + std::string(tag) + " a" + std::to_string(i) + ">";
  return out;
}

// The work that markup can multiply (rebuilt formatting elements, the adoption agency algorithm
// over a deep stack) is bounded in proportion to the input; a parse that uses the bound up says so.
TEST(TreeBuilder, notesWhenMarkupUsesUpTheWorkBound) {
  struct Row {
    const char* name;
    std::string input;
    bool exhausted;
  };
  // The first row rebuilds 300 open b elements in each of 400 paragraphs, about 120000 elements
  // from under 4000 input characters, so it uses up the bound. The three-element row rebuilds 3 ×
  // 1300 = 3900 from about 17000 characters, so it stays within it.
  const Row rows[] = {
      {"formatting elements rebuilt in every paragraph", "<p>" + distinctFormatting("b", 300) + repeat("<p>x", 400), true},
      {"b across nested blocks", "<b>" + repeat("<div>", 1000) + repeat("</b>", 1000), true},
      {"link across nested blocks", "<a href=x>" + repeat("<div>", 1000) + repeat("</a>", 1000), true},
      {"formatting moved under a block, many elements removed below a deep stack",
       "<b>" + repeat("<i>", 1000) + "<div>" + repeat("<span>", 1000) + "</b>", true},
      {"formatting moved under a block past many formatting elements",
       "<b>" + distinctFormatting("i", 1000) + "<div></b>", false},
      {"misnested formatting", "<b>1<i>2</b>3</i>", false},
      {"three formatting elements rebuilt in each paragraph",
       "<p><b><i><u>" + repeat("some text<p>", 1300) + "some text", false},
      {"links closing links, formatting rebuilt in each", repeat("<a><i>", 2000), false},
      {"a formatting end tag across a block, many times", repeat("<b>x<p>y</b>z</p>", 800), false},
      {"deep nesting", repeat("<div>", 5000) + repeat("<b>", 5000), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Fragment and document parses must agree on whether the bound was reached.
    EXPECT_EQ(html::parseFragment(row.input, "div").workExhausted(), row.exhausted);
    EXPECT_EQ(html::parseDocument(row.input).workExhausted(), row.exhausted);
  }
}

// A page (a document parse) that uses the bound up still parses to the end: every element and all
// the text of the input are in the tree; only the rebuilding of closed formatting elements stops.
// A message (a fragment parse) stops there: the sanitiser writes it as escaped text.
TEST(TreeBuilder, documentThatUsesUpTheWorkBoundKeepsEveryNodeOfItsInput) {
  const std::string input = "<!DOCTYPE html><p>" + distinctFormatting("b", 300) + repeat("<p>x", 400) + "<div>end</div>";
  const html::Document fragment = html::parseFragment(input, "div");
  ASSERT_TRUE(fragment.workExhausted());
  // The fragment parse stops at the bound, so it keeps fewer than the 401 paragraphs the input
  // opens.
  EXPECT_LT(countTree(*fragment.root()).paragraphs, 401u);
  const html::Document document = html::parseDocument(input);
  ASSERT_TRUE(document.workExhausted());
  const TreeCounts counts = countTree(*document.root());
  // 401 is the first p plus the 400 repeated ones.
  EXPECT_EQ(counts.paragraphs, 401u);
  // The 300 original b elements are all there; only their rebuilt copies are cut short.
  EXPECT_GE(counts.bolds, 300u);
  // 403 text bytes: 400 single "x" texts plus the 3 of "end".
  EXPECT_EQ(counts.textBytes, 403u);
  // The root's last child is the html element, after the doctype, and that element's last child is
  // the body.
  const html::Node* body = document.root()->lastChild->lastChild;
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->name, "body");
  // serializePage writes a node's children, so for the closing div it yields just "end".
  EXPECT_EQ(html::serializePage(*body->lastChild), "end");
}

}  // namespace
