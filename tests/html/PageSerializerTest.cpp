/*
 * Tests the page serialiser on parsed documents and on hand-built trees. page() parses a whole
 * document and serialises its root, so expected strings carry the html, head and body wrapper that
 * wrapped() builds. chainPage and the inline trees build shapes the parser itself never makes,
 * such as elements nested where markup cannot put them. The cases cover escaping, void and
 * raw-text elements, foreign content, the brace guard, and whether serialising serialised output
 * gives the same text again.
 */
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "html/Node.hpp"

namespace {

// A parsed document always holds html, head and body elements, so the root's serialisation writes
// them, with a doctype in front when the input has one.
std::string page(std::string_view input) {
  const html::Document document = html::parseDocument(input);
  return html::serializePage(*document.root());
}

std::string wrapped(std::string_view body) {
  return "<html><head></head><body>" + std::string(body) + "</body></html>";
}

// One row: a label that SCOPED_TRACE shows when a check fails, the literal page given to the
// parser, and the literal serialised page expected.
struct FormCase {
  const char* name;
  const char* input;
  std::string expected;
};

// The page forms: a literal page in, the literal serialised page out.
TEST(PageSerializer, writesThePageForms) {
  // Some rows depend on the parser as well. The parser drops one leading line feed of a pre, so
  // "<pre>\nx" comes out without one. "<pre>\n\nx" keeps one line feed in the tree, and the
  // serialiser writes one more so that a new parse drops only that one. B=3 is lower-cased to b
  // and repeats the first attribute, so it is dropped. A public identifier is written without the
  // PUBLIC keyword, with the missing system identifier as "".
  const FormCase cases[] = {
      {"line ends become line feeds", "a\r\nb\rc\n", wrapped("a\nb\nc\n")},
      {"whitespace before the first content is dropped", " \n\t x \n", wrapped("x \n")},
      {"a carriage return from a reference is written as a reference", "a&#13;b<p title=\"c&#xD;d\">x</p>",
       wrapped("a&#13;b<p title=\"c&#13;d\">x</p>")},
      {"text escapes four characters", "&amp; &lt;b&gt; &quot;q&quot; 'a' &nbsp;\xC2\xA0&#65;&copy;",
       wrapped("&amp; &lt;b&gt; \"q\" 'a' &nbsp;&nbsp;A\xC2\xA9")},
      {"attribute values escape ampersand, no-break space and double quote only",
       "<p title='a\"b&amp;c<d>e&nbsp;f'>x</p>", wrapped("<p title=\"a&quot;b&amp;c<d>e&nbsp;f\">x</p>")},
      {"names are lower-cased and values double-quoted", "<DIV CLASS=excerpt >x</DIV>",
       wrapped("<div class=\"excerpt\">x</div>")},
      {"a bare attribute gets an empty value", "<input disabled>", wrapped("<input disabled=\"\">")},
      {"the first of duplicated attributes stays, order kept", "<p b=1 a=2 B=3>x</p>",
       wrapped("<p b=\"1\" a=\"2\">x</p>")},
      {"void elements have no end tag and no slash",
       "<br/><hr><img src=x><input><wbr><embed><area><keygen><source><track><param>",
       wrapped("<br><hr><img src=\"x\"><input><wbr><embed><area><keygen><source><track><param>")},
      {"basefont and bgsound are not void", "x<basefont><bgsound>", wrapped("x<basefont></basefont><bgsound></bgsound>")},
      {"childless command is void", "<command></command>x", wrapped("<command>x")},
      {"command with children keeps them", "<command>a</command>b", wrapped("<command>a</command>b")},
      {"pre starting with a line feed gets one more", "<pre>\n\nx</pre>", wrapped("<pre>\n\nx</pre>")},
      {"pre whose first line feed the parser dropped", "<pre>\nx</pre>", wrapped("<pre>x</pre>")},
      {"textarea starting with a line feed", "<textarea>\n\nx</textarea>", wrapped("<textarea>\n\nx</textarea>")},
      {"listing starting with a line feed", "<listing>\n\nx</listing>", wrapped("<listing>\n\nx</listing>")},
      {"raw text parents are written unchanged",
       "<xmp>a&amp;<b></xmp><iframe>a&amp;<b></iframe><noembed>a&amp;<b></noembed><noframes>a&amp;<b></noframes>",
       wrapped("<xmp>a&amp;<b></xmp><iframe>a&amp;<b></iframe><noembed>a&amp;<b></noembed>"
               "<noframes>a&amp;<b></noframes>")},
      {"script and style in the body", "x<script>if (a<b && c>d) f()</script><style>p>a{}</style>",
       wrapped("x<script>if (a<b && c>d) f()</script><style>p>a{}</style>")},
      {"plaintext", "<plaintext>a&amp;<b>", wrapped("<plaintext>a&amp;<b></plaintext>")},
      {"noscript text is escaped: the parser reads its content as markup",
       "x<noscript>&lt;/noscript&gt;&lt;script&gt;alert(1)&lt;/script&gt;</noscript>",
       wrapped("x<noscript>&lt;/noscript&gt;&lt;script&gt;alert(1)&lt;/script&gt;</noscript>")},
      {"comments unchanged", "x<!-- a -- b <c> & -->", wrapped("x<!-- a -- b <c> & -->")},
      {"doctype with a name only", "<!DOCTYPE html>", "<!DOCTYPE html>" + wrapped("")},
      {"doctype with a public identifier", "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\">",
       "<!DOCTYPE html \"-//W3C//DTD HTML 4.01//EN\" \"\">" + wrapped("")},
      {"doctype with a system identifier", "<!doctype HTML system 'about:legacy-compat'>",
       "<!DOCTYPE html \"\" \"about:legacy-compat\">" + wrapped("")},
      {"svg keeps adjusted names, namespaced attributes as qualified names",
       "<svg viewbox=\"0 0 1 1\" xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">"
       "<foreignobject></foreignobject><use xlink:href=\"#a\" xml:lang=\"en\"/></svg>",
       wrapped("<svg viewBox=\"0 0 1 1\" xmlns=\"http://www.w3.org/2000/svg\" "
               "xmlns:xlink=\"http://www.w3.org/1999/xlink\"><foreignObject></foreignObject>"
               "<use xlink:href=\"#a\" xml:lang=\"en\"></use></svg>")},
      {"math", "<math definitionurl=x><mi>a</mi></math>", wrapped("<math definitionURL=\"x\"><mi>a</mi></math>")},
      {"template writes its contents", "<template><b>x</b></template>",
       "<html><head><template><b>x</b></template></head><body></body></html>"},
      {"misnested markup is repaired", "<b><i>x</b>y</i>", wrapped("<b><i>x</i></b><i>y</i>")},
      {"a head element before the text stays in the head", "<link rel=a>x",
       "<html><head><link rel=\"a\"></head><body>x</body></html>"},
  };
  for (const FormCase& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(page(row.input), row.expected);
  }
}

// The namespaces here are set by hand: the element is in the xlink namespace and gets the "xlink:"
// prefix. The xmlns attribute is written as plain xmlns, and the xml-namespace attribute gets
// "xml:".
TEST(PageSerializer, writesNamespacePrefixesOfHandBuiltTrees) {
  html::Document document;
  html::Node* root = document.createNode(html::NodeKind::documentFragment);
  html::Node* element = document.createElement(html::Namespace::xlink, "thing");
  element->attributes.push_back({"xmlns", "u", html::Namespace::xmlns});
  element->attributes.push_back({"space", "preserve", html::Namespace::xml});
  root->appendChild(element);
  html::Node* inner = document.createElement(html::Namespace::html, "br");
  html::Node* text = document.createNode(html::NodeKind::text);
  text->data = "kept";
  inner->appendChild(text);  // a void element that somehow has children keeps them
  element->appendChild(inner);
  EXPECT_EQ(html::serializePage(*root), "<xlink:thing xmlns=\"u\" xml:space=\"preserve\"><br>kept</br></xlink:thing>");
}

// A chain of hand-built elements, each the only child of the one before, the last holding `text`.
// A name "svg:x" makes an SVG element.
std::string chainPage(const std::vector<std::string_view>& names, std::string_view text) {
  // parent starts at the fragment root, and each new element becomes the parent of the next one,
  // so the text ends up in the innermost element. serializePage then writes the whole chain under
  // that root.
  html::Document document;
  html::Node* parent = document.createNode(html::NodeKind::documentFragment);
  html::Node* root = parent;
  for (std::string_view name : names) {
    // substr(4) takes the "svg:" prefix off, so the element is made with its bare name in the SVG
    // namespace.
    html::Node* element = name.starts_with("svg:") ? document.createElement(html::Namespace::svg, name.substr(4))
                                                   : document.createElement(html::Namespace::html, name);
    parent->appendChild(element);
    parent = element;
  }
  html::Node* textNode = document.createNode(html::NodeKind::text);
  textNode->data = text;
  parent->appendChild(textNode);
  return html::serializePage(*root);
}

// Error recovery builds trees that hold an element where its start tag cannot put it; such an
// element is written as its children alone, so that the page parses back into what it shows.
TEST(PageSerializer, writesElementsThatMarkupCannotNestAsTheirChildren) {
  // chain lists element names from the outermost to the innermost. text goes into the innermost
  // element, and expected is the serialised chain.
  struct Row {
    const char* name;
    std::vector<std::string_view> chain;
    const char* text;
    const char* expected;
  };
  // An element is dropped only when its start tag would close an open ancestor. Thus h2 directly
  // in h1 goes, but h2 stays when a b stands between them. An li in an li stays only with a ul
  // between them. An a stays under a table cell or an SVG foreignObject. In the pre row, the inner
  // a is dropped and pre still gets its extra line feed.
  const Row rows[] = {
      {"link in a block in a link", {"a", "div", "a"}, "x", "<a><div>x</div></a>"},
      {"link in formatting in a link", {"a", "b", "a"}, "x", "<a><b>x</b></a>"},
      {"link in a list item in a link", {"a", "li", "a"}, "x", "<a><li>x</li></a>"},
      {"link in a table cell in a link stays", {"a", "table", "tbody", "tr", "td", "a"}, "x",
       "<a><table><tbody><tr><td><a>x</a></td></tr></tbody></table></a>"},
      {"link in an svg integration point in a link stays", {"a", "svg:svg", "svg:foreignObject", "a"}, "x",
       "<a><svg><foreignObject><a>x</a></foreignObject></svg></a>"},
      {"svg link in a link stays", {"a", "svg:svg", "svg:a"}, "x", "<a><svg><a>x</a></svg></a>"},
      {"heading directly in a heading", {"h1", "h2"}, "x", "<h1>x</h1>"},
      {"three headings", {"h1", "h2", "h3"}, "x", "<h1>x</h1>"},
      {"heading in formatting in a heading stays", {"h1", "b", "h2"}, "x", "<h1><b><h2>x</h2></b></h1>"},
      {"h7 in a heading stays", {"h1", "h7"}, "x", "<h1><h7>x</h7></h1>"},
      {"li in an li", {"li", "li"}, "x", "<li>x</li>"},
      {"li in a div in an li", {"li", "div", "li"}, "x", "<li><div>x</div></li>"},
      {"li in a list in an li stays", {"li", "ul", "li"}, "x", "<li><ul><li>x</li></ul></li>"},
      {"dt in a dd", {"dd", "dt"}, "x", "<dd>x</dd>"},
      {"dd in formatting in a dt", {"dt", "b", "dd"}, "x", "<dt><b>x</b></dt>"},
      {"dd in a dl in a dd stays", {"dd", "dl", "dd"}, "x", "<dd><dl><dd>x</dd></dl></dd>"},
      {"dd in an li stays", {"li", "dd"}, "x", "<li><dd>x</dd></li>"},
      {"pre whose text begins with a line feed in a link left out", {"a", "pre", "a"}, "\nx",
       "<a><pre>\n\nx</pre></a>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(chainPage(row.chain, row.text), row.expected);
    // The second check parses the expected markup as a document and serialises it again. The body
    // must hold exactly that markup, so the written form survives a parse unchanged.
    EXPECT_EQ(page(row.expected), wrapped(row.expected));
  }
}

TEST(PageSerializer, serialisesTheChildrenOfTheGivenNodeOnly) {
  const html::Document document = html::parseDocument("<div id=a><p>x</p></div><p>y</p>");
  // root() is the document node, its last child is html, and html's last child is body.
  const html::Node* body = document.root()->lastChild->lastChild;
  ASSERT_TRUE(body->is(html::Namespace::html, "body"));
  // Given the div, serializePage writes the div's children, not the div's own tags.
  EXPECT_EQ(html::serializePage(*body->firstChild), "<p>x</p>");
  EXPECT_EQ(html::serializePage(*body), "<div id=\"a\"><p>x</p></div><p>y</p>");
}

TEST(PageSerializer, braceGuardEscapesTemplateDelimitersInsideTheGuardedElementOnly) {
  struct Row {
    const char* name;
    const char* wall;  // content of the guarded div
    const char* expected;
  };
  // Only a brace followed by "{" or "%" becomes &#123;. Lone braces and "}}" stay as they are. In
  // "{&amp;{" the text is "{&{", so neither brace is followed by one of the two.
  const Row rows[] = {
      {"double brace", "{{ site.x }}", "&#123;{ site.x }}"},
      {"brace percent", "{% include x %}", "&#123;% include x %}"},
      {"three braces", "{{{x", "&#123;&#123;{x"},
      {"lone braces stay", "{ x } {} }}", "{ x } {} }}"},
      {"brace then entity stays", "{&amp;{", "{&amp;{"},
      {"nested element text", "<b>{{x}}</b>", "<b>&#123;{x}}</b>"},
      {"attribute values", "<span title=\"{{x}} {%y\">a</span>", "<span title=\"&#123;{x}} &#123;%y\">a</span>"},
      {"brace at the end of the text", "x{", "x{"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The delimiters in the text before and after the div show that text outside the guarded
    // element stays unescaped. The div's own title attribute is inside the guard.
    const std::string input = std::string("{{a}}<div class=excerpt title=\"{{t}}\">") + row.wall + "</div>{%b%}";
    const html::Document document = html::parseDocument(input);
    const html::Node* body = document.root()->lastChild->lastChild;
    // body's first child is the text node "{{a}}", so the div is the next sibling.
    const html::Node* guarded = body->firstChild->nextSibling;
    ASSERT_TRUE(guarded->is(html::Namespace::html, "div"));
    html::PageSerializeOptions options;
    options.braceGuard = guarded;
    EXPECT_EQ(html::serializePage(*body, options),
              std::string("{{a}}<div class=\"excerpt\" title=\"&#123;{t}}\">") + row.expected + "</div>{%b%}");
  }
}

TEST(PageSerializer, braceGuardOnTheSerialisedNodeCoversAllOfIt) {
  // Guarding the node being serialised covers every descendant. Without options, the same tree is
  // written with its braces unchanged.
  const html::Document document = html::parseFragment("{{x}}<i>{%y</i>", "div");
  html::PageSerializeOptions options;
  options.braceGuard = document.root();
  EXPECT_EQ(html::serializePage(*document.root(), options), "&#123;{x}}<i>&#123;%y</i>");
  EXPECT_EQ(html::serializePage(*document.root()), "{{x}}<i>{%y</i>");
}

// Each input holds parts that the first pass rewrites, such as self-closing tags, omitted cells,
// the pre line feed and commands.
TEST(PageSerializer, secondRoundTripIsStable) {
  const char* inputs[] = {
      "---\nlayout: x\n---\n<div class=\"excerpt\">\n<p>a &amp; b<br/>c</p>\n</div>\n",
      "<table><tr><td>x<td>y</table><pre>\n\nz</pre><svg><path d=\"M0\"/></svg>",
      "<command>a</command><command></command>b",
  };
  for (const char* input : inputs) {
    SCOPED_TRACE(input);
    const std::string once = page(input);
    const std::string twice = page(once);
    // The check begins from the second pass: only output that has already been serialised must
    // come back unchanged.
    EXPECT_EQ(page(twice), twice);
  }
}

}  // namespace
