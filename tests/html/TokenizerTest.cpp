/*
 * Tests the tokenizer by running it to end of file and comparing each token, written as a short
 * string, with expected lists. `describe` turns a token into that notation, `remainingTokens`
 * pulls tokens and merges neighbouring character tokens, and `tokenize` sets the starting state,
 * the last start tag name and the foreign-content flag before pulling. `runCases` runs a list of
 * named cases under one set of options. Some tests drive a tokenizer by hand instead, to check
 * that `setState` or `setForeignContent` called between two `next` calls affects only the tokens
 * that follow.
 */
#include "html/Tokenizer.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "html/detail/NamedCharacterReferences.hpp"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// One token in a short notation: "C:text", "S:name a=1 b=2 /", "E:name", "#:comment",
// "D:name|public|system|quirks" (a missing part written as "-"), "EOF".
std::string describe(const html::Token& token) {
  // Each `TokenKind` has a case here; the trailing "?" is reached only if `kind` holds a value
  // outside the enumerators.
  switch (token.kind) {
  case html::TokenKind::characters:
    return "C:" + token.data;
  case html::TokenKind::startTag:
  case html::TokenKind::endTag: {
    // Attributes are listed in the order the token holds them. This lets tests check that order
    // and that dropped duplicates are absent. A value that contains a space cannot be told apart
    // from two attributes in this notation.
    std::string text = (token.kind == html::TokenKind::startTag ? "S:" : "E:") + token.name;
    for (const auto& attribute : token.attributes)
      text += " " + attribute.name + "=" + attribute.value;
    if (token.selfClosing)
      text += " /";
    return text;
  }
  case html::TokenKind::comment:
    return "#:" + token.data;
  case html::TokenKind::doctype:
    // Each part is chosen by its has-flag, not by emptiness, so "-" means missing while a present
    // but empty identifier prints nothing between the bars; "<!DOCTYPE>" gives "D:-|-|-|quirks".
    return "D:" + (token.hasName ? token.name : "-") + "|" + (token.hasPublicId ? token.publicId : "-") +
           "|" + (token.hasSystemId ? token.systemId : "-") + "|" + (token.forceQuirks ? "quirks" : "ok");
  case html::TokenKind::endOfFile:
    return "EOF";
  }
  return "?";
}

// The defaults are the data state, no last start tag and HTML content, which is how a plain
// `tokenize(input)` call starts.
struct Options {
  html::TokenizerState state = html::TokenizerState::data;
  std::string_view lastStartTag;
  bool foreign = false;
};

// The remaining tokens up to the end of the input (not listed), adjacent character tokens merged.
std::vector<std::string> remainingTokens(html::Tokenizer& tokenizer) {
  std::vector<std::string> out;
  html::Token token;
  // The end-of-file token is never pushed, so input that gives only that token yields an empty
  // list, as the cases expecting {} rely on.
  for (tokenizer.next(token); token.kind != html::TokenKind::endOfFile; tokenizer.next(token)) {
    // Merging makes the expected lists independent of how the tokenizer splits a run of text into
    // character tokens, for instance around a reference or a NUL. Only a directly preceding
    // characters entry is extended, so text after a tag or comment starts a new entry.
    if (token.kind == html::TokenKind::characters && !out.empty() && out.back().starts_with("C:"))
      out.back() += token.data;
    else
      out.push_back(describe(token));
  }
  return out;
}

std::vector<std::string> tokenize(std::string_view input, const Options& options = {}) {
  html::Tokenizer tokenizer(input);
  tokenizer.setState(options.state);
  // An empty name means none is set; the "no start tag seen" case depends on this, because there
  // no end tag is appropriate.
  if (!options.lastStartTag.empty())
    tokenizer.setLastStartTagName(options.lastStartTag);
  // The flag is set on every run, to false unless a case asks for foreign content.
  tokenizer.setForeignContent(options.foreign);
  return remainingTokens(tokenizer);
}

struct Case {
  const char* name;
  std::string_view input;
  std::vector<std::string> expected;
};

void runCases(const std::vector<Case>& cases, const Options& options = {}) {
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // `ElementsAreArray` needs the same count and order, so an extra or split token fails the case
    // as well.
    EXPECT_THAT(tokenize(row.input, options), ElementsAreArray(row.expected));
  }
}

using namespace std::string_literals;
using namespace std::string_view_literals;

// Line ends are normalized in the input only: "&#13;" still decodes to a CR, and "\n\r" counts as
// two line ends because only CR LF is a pair.
TEST(Tokenizer, turnsCarriageReturnsIntoLineFeeds) {
  runCases({
      {"CR LF in text", "a\r\nb", {"C:a\nb"}},
      {"lone CR in text", "a\rb", {"C:a\nb"}},
      {"LF CR is two line ends", "a\n\rb", {"C:a\n\nb"}},
      {"CR CR LF", "a\r\r\nb", {"C:a\n\nb"}},
      {"CR at the end", "a\r", {"C:a\n"}},
      {"CR LF inside an attribute value", "<p title='1\r\n2\r3'>", {"S:p title=1\n2\n3"}},
      {"CR as whitespace between attributes", "<p\ra=1\r\nb=2>", {"S:p a=1 b=2"}},
      {"CR LF in a comment", "<!--x\r\ny-->", {"#:x\ny"}},
      {"numeric reference to CR is kept", "&#13;", {"C:\r"}},
  });
}

// A truncated sequence that could still be valid counts as one replacement, so "\xE2\x82z" gives
// one U+FFFD before the z. The bytes of an overlong form, a surrogate or a value past U+10FFFF are
// replaced one by one: four bytes give four replacements.
TEST(Tokenizer, replacesInvalidUtf8ByReplacementCharacters) {
  runCases({
      {"stray continuation byte", "a\x80z", {"C:a\uFFFDz"}},
      {"byte that never starts a sequence", "\xFF", {"C:\uFFFD"}},
      {"truncated two-byte sequence at the end", "a\xC3", {"C:a\uFFFD"}},
      {"truncated three-byte sequence is one replacement", "\xE2\x82z", {"C:\uFFFDz"}},
      {"overlong two-byte form", "\xC0\xAF", {"C:\uFFFD\uFFFD"}},
      {"overlong three-byte form", "\xE0\x80\xAF", {"C:\uFFFD\uFFFD\uFFFD"}},
      {"encoded surrogate", "\xED\xA0\x80", {"C:\uFFFD\uFFFD\uFFFD"}},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", {"C:\uFFFD\uFFFD\uFFFD\uFFFD"}},
      {"valid sequences pass", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {"C:\u00E9\u20AC\U0001F600"}},
      {"byte-order mark is kept", "\xEF\xBB\xBFx", {"C:\uFEFFx"}},
      {"in a tag name", "<a\xFF>", {"S:a\uFFFD"}},
      {"in an attribute value", "<a b='\xC3('>", {"S:a b=\uFFFD("}},
  });
}

// Only the data state hands a NUL through as it is; the other states and the parts of a tag,
// comment or doctype replace it with U+FFFD.
TEST(Tokenizer, treatsNullCharactersAsTheStateSays) {
  runCases({
      {"data state passes it", "a\0b"sv, {"C:a"s + '\0' + "b"}},
      {"tag name", "<a\0b>"sv, {"S:a\uFFFDb"}},
      {"attribute name and value", "<a \0=\0>"sv, {"S:a \uFFFD=\uFFFD"}},
      {"comment", "<!--\0-->"sv, {"#:\uFFFD"}},
      {"doctype name", "<!DOCTYPE \0>"sv, {"D:\uFFFD|-|-|ok"}},
  });
  // The state applies to the whole input, so each text state needs its own `runCases` call with
  // its own options.
  runCases({{"RCDATA", "a\0b"sv, {"C:a\uFFFDb"}}}, {.state = html::TokenizerState::rcdata});
  runCases({{"RAWTEXT", "\0"sv, {"C:\uFFFD"}}}, {.state = html::TokenizerState::rawtext});
  runCases({{"script data", "\0"sv, {"C:\uFFFD"}}}, {.state = html::TokenizerState::scriptData});
  runCases({{"PLAINTEXT", "\0"sv, {"C:\uFFFD"}}}, {.state = html::TokenizerState::plaintext});
}

// A value past U+10FFFF stays U+FFFD however many digits follow. "&#x100000041;" would become "A"
// if the value were kept in 32 bits and wrapped, since 0x100000041 mod 2^32 is 0x41. C1 values map
// to their listed characters, except the few with no entry, which pass unchanged.
TEST(Tokenizer, decodesNumericCharacterReferences) {
  runCases({
      {"decimal", "&#65;", {"C:A"}},
      {"hexadecimal, upper-case X", "&#X41;", {"C:A"}},
      {"leading zeros", "&#0000000000000065;", {"C:A"}},
      {"without semicolon", "&#65x", {"C:Ax"}},
      {"zero", "&#0;", {"C:\uFFFD"}},
      {"just beyond Unicode", "&#x110000;", {"C:\uFFFD"}},
      {"decimal that overflows 64 bits", "&#99999999999999999999999999;", {"C:\uFFFD"}},
      {"hexadecimal that overflows 32 bits", "&#x100000041;", {"C:\uFFFD"}},
      {"last code point", "&#x10FFFF;", {"C:\U0010FFFF"}},
      {"high surrogate", "&#xD800;", {"C:\uFFFD"}},
      {"low surrogate", "&#57343;", {"C:\uFFFD"}},
      {"C1 0x80 is the euro sign", "&#x80;", {"C:\u20AC"}},
      {"C1 0x9F", "&#159;", {"C:\u0178"}},
      {"C1 0x81 has no replacement", "&#x81;", {"C:\u0081"}},
      {"C1 0x8D has no replacement", "&#x8D;", {"C:\u008D"}},
      {"noncharacter passes", "&#xFFFE;", {"C:\uFFFE"}},
      {"noncharacter in plane 16 passes", "&#x10FFFE;", {"C:\U0010FFFE"}},
      {"no digits after #", "&#;", {"C:&#;"}},
      {"no digits after #x", "&#xg;", {"C:&#xg;"}},
      {"in an attribute", "<a b='&#x3C;&#0;'>", {"S:a b=<\uFFFD"}},
  });
}

// "&notit;" shows the fallback: "notin;" fails at the "t", so the longest name that matched, "not"
// (valid without a semicolon), gives U+00AC and "it;" stays as text.
TEST(Tokenizer, decodesNamedCharacterReferences) {
  runCases({
      {"with semicolon", "&amp;&lt;&gt;&quot;", {"C:&<>\""}},
      {"two-code-point reference", "&NotEqualTilde;", {"C:\u2242\u0338"}},
      {"historical form without semicolon", "&amp x", {"C:& x"}},
      {"longest match wins", "&notin;", {"C:\u2209"}},
      {"falls back to the longest name that exists", "&notit;", {"C:\u00ACit;"}},
      {"name without semicolon followed by letters", "&ampx", {"C:&x"}},
      {"names are case-sensitive", "&AMP;&Amp;", {"C:&&Amp;"}},
      {"unknown name stays", "&xyz; &", {"C:&xyz; &"}},
      {"name only valid with semicolon", "&alpha", {"C:&alpha"}},
      {"letters and semicolon that are no name", "&ampx;", {"C:&x;"}},
      {"digits and semicolon that are no name", "&lt3;", {"C:<3;"}},
      {"longest name in the table", "&CounterClockwiseContourIntegral;", {"C:\u2233"}},
      {"one letter more than the longest name", "&CounterClockwiseContourIntegrals;",
       {"C:&CounterClockwiseContourIntegrals;"}},
      {"semicolon at the end of the input", "a&gt;", {"C:a>"}},
      {"references back to back", "&lt;&lt;&amp;amp;", {"C:<<&amp;"}},
  });
}

// The trailing "x" checks that decoding stops at the end of the name and leaves the next letter
// alone.
TEST(Tokenizer, decodesEveryNamedCharacterReferenceOfTheTable) {
  // Each name of the table, followed by a letter that continues no name, stands for its
  // characters in text; the names with ";" also in both kinds of quoted attribute value.
  for (const auto& entry : html::detail::namedCharacterReferences) {
    const std::string name(entry.name);
    const std::string value(entry.value);
    SCOPED_TRACE(name);
    EXPECT_THAT(tokenize("&" + name + "x"), ElementsAre("C:" + value + "x"));
    // Only names that end in ";" are tried in attribute values, because there a name without its
    // semicolon that is followed by a letter stays as written.
    if (name.back() == ';') {
      EXPECT_THAT(tokenize("<a b=\"&" + name + "x\">"), ElementsAre("S:a b=" + value + "x"));
      EXPECT_THAT(tokenize("<a b='&" + name + "'>"), ElementsAre("S:a b=" + value));
    }
  }
}

// In attribute values a reference without a semicolon that is followed by "=" or an alphanumeric
// stays as written. When a quote, a space or the end of the tag follows, it is decoded. The last
// case gives no token because an unfinished tag is dropped.
TEST(Tokenizer, keepsHistoricalNamedReferencesInAttributeValues) {
  runCases({
      {"followed by =", "<a href='?x=1&amp=2'>", {"S:a href=?x=1&amp=2"}},
      {"followed by a letter", "<a href='?a&ampb'>", {"S:a href=?a&ampb"}},
      {"followed by a digit", "<a href=\"&lt1\">", {"S:a href=&lt1"}},
      {"prefix match followed by a letter", "<a title='&notit;'>", {"S:a title=&notit;"}},
      {"with semicolon and then =", "<a href='&amp;='>", {"S:a href=&="}},
      {"followed by a space", "<a title='&amp x'>", {"S:a title=& x"}},
      {"letters and semicolon that are no name", "<a title='&ampx;'>", {"S:a title=&ampx;"}},
      {"semicolon form, followed by a letter", "<a title=\"&amp;x\">", {"S:a title=&x"}},
      {"unquoted, semicolon form", "<a title=&lt;&gt;>", {"S:a title=<>"}},
      {"followed by the closing quote", "<a title='&lt'>", {"S:a title=<"}},
      {"unquoted, at the end of the tag", "<a title=&lt>", {"S:a title=<"}},
      {"unquoted, followed by =", "<a title=&lt=>", {"S:a title=&lt="}},
      {"at the end of the input", "<a title='&lt", {}},
  });
}

// Names are compared after ASCII lowering, so "X=2" duplicates "x=1". The dropped value is still
// read, references and all, but never reaches the token.
TEST(Tokenizer, keepsTheFirstOfDuplicateAttributes) {
  runCases({
      {"same name", "<a x=1 x=2>", {"S:a x=1"}},
      {"names are lowered before comparing", "<a x=1 X=2 y=3 x=4>", {"S:a x=1 y=3"}},
      {"duplicate without a value", "<a x=1 x>", {"S:a x=1"}},
      {"duplicate on an end tag", "</a x=1 x=2>", {"E:a x=1"}},
      {"references in the dropped value", "<a x=1 x='&amp;'>", {"S:a x=1"}},
  });
}

// There are one hundred attributes n0 to n99, then the duplicates n5, n99 and N50 (which
// duplicates n50 after lowering) and the new n100. The test checks that a long attribute list
// still finds every duplicate and appends only n100, at the end.
TEST(Tokenizer, keepsTheFirstOfDuplicateAttributesOnATagWithManyAttributes) {
  std::string input = "<a";
  for (int i = 0; i < 100; ++i)
    input += " n" + std::to_string(i) + "=v" + std::to_string(i);
  input += " n5=late n99=late N50=late n100=new>";
  const auto tokens = tokenize(input);
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_THAT(tokens[0], ::testing::StartsWith("S:a n0=v0 n1=v1 n2=v2 n3=v3 n4=v4 n5=v5 n6=v6 "));
  EXPECT_THAT(tokens[0], ::testing::EndsWith(" n98=v98 n99=v99 n100=new"));
  EXPECT_THAT(tokens[0], ::testing::HasSubstr(" n50=v50 n51=v51 "));
  EXPECT_THAT(tokens[0], ::testing::Not(::testing::HasSubstr("late")));
}

// "<\xC3\x84>" is not a tag, because a tag name must begin with an ASCII letter, so the "<" and
// the rest stay text.
TEST(Tokenizer, lowersOnlyAsciiLettersInNames) {
  runCases({
      {"tag and attribute names", "<DiV ClAsS=X>", {"S:div class=X"}},
      {"non-ASCII letters stay", "<A\xC3\x84 \xC3\x96=1>", {"S:a\u00C4 \u00D6=1"}},
      {"a tag name begins with an ASCII letter", "<\xC3\x84>", {"C:<\u00C4>"}},
      {"end tag", "</DIV>", {"E:div"}},
      {"doctype name", "<!DOCTYPE HTML>", {"D:html|-|-|ok"}},
  });
}

// After the end-of-file token, another `next` call returns end of file again.
TEST(Tokenizer, handsOutCharactersBeforeTheFollowingToken) {
  html::Tokenizer tokenizer("one<b>two</b>three<!--c-->");
  html::Token token;
  std::vector<std::string> tokens;
  do {
    tokenizer.next(token);
    tokens.push_back(describe(token));
  } while (token.kind != html::TokenKind::endOfFile);
  EXPECT_THAT(tokens, ElementsAre("C:one", "S:b", "C:two", "E:b", "C:three", "#:c", "EOF"));
  tokenizer.next(token);
  EXPECT_EQ(describe(token), "EOF");
}

// With "title" as the last start tag, only "</title" followed by whitespace, "/" or ">" ends the
// text, in any letter case. "</titles>" and an end tag cut off at the end of the input stay text.
TEST(Tokenizer, endsTextElementsOnlyAtTheAppropriateEndTag) {
  runCases(
      {
          {"other end tags are text", "a</b>c</TITLE>d", {"C:a</b>c", "E:title", "C:d"}},
          {"a longer name is not appropriate", "x</titles>", {"C:x</titles>"}},
          {"whitespace and attributes after the name", "x</title a=1>", {"C:x", "E:title a=1"}},
          {"self-closing end tag", "x</title/>", {"C:x", "E:title /"}},
          {"references are decoded", "&lt;&#65;", {"C:<A"}},
          {"end tag at the end of the input", "x</title", {"C:x</title"}},
      },
      {.state = html::TokenizerState::rcdata, .lastStartTag = "title"});
  // Without `setLastStartTagName` no end tag is appropriate, so even "</title>" stays text.
  runCases({{"no start tag seen: nothing is appropriate", "a</title>", {"C:a</title>"}}},
           {.state = html::TokenizerState::rcdata});
  runCases({{"RAWTEXT does not decode references", "&lt;</style>", {"C:&lt;", "E:style"}}},
           {.state = html::TokenizerState::rawtext, .lastStartTag = "style"});
}

// The tokenizer records the name of the start tag it hands out itself, so switching to RCDATA
// after "S:textarea" is enough for "</textarea>" to end the text.
TEST(Tokenizer, tracksTheLastStartTagItself) {
  html::Tokenizer tokenizer("<textarea>a</b></textarea>");
  html::Token token;
  tokenizer.next(token);
  EXPECT_EQ(describe(token), "S:textarea");
  tokenizer.setState(html::TokenizerState::rcdata);
  EXPECT_THAT(remainingTokens(tokenizer), ElementsAre("C:a</b>", "E:textarea"));
}

// In script data "<!--" starts an escape and a nested "<script>" makes it double-escaped, in which
// "</script>" is text until "-->" closes the escape. A single escape still ends at the appropriate
// end tag.
TEST(Tokenizer, readsScriptDataEscapes) {
  runCases(
      {
          {"end tag inside an escaped comment ends the script", "<!--x</script>", {"C:<!--x", "E:script"}},
          {"double-escaped script keeps its end tag", "<!--<script>x</script>y-->z</script>",
           {"C:<!--<script>x</script>y-->z", "E:script"}},
          {"escape closed by -->", "<!--x-->y</script>", {"C:<!--x-->y", "E:script"}},
      },
      {.state = html::TokenizerState::scriptData, .lastStartTag = "script"});
}

// Outside foreign content "<![CDATA[" opens a bogus comment running to ">". In foreign content it
// opens a section whose text runs to the first "]]>", so "]]]>" leaves one "]".
TEST(Tokenizer, opensCdataSectionsOnlyInForeignContent) {
  runCases({{"HTML content: a bogus comment", "<![CDATA[x]]>", {"#:[CDATA[x]]"}}});
  runCases({{"foreign content: text", "<![CDATA[a<b>]]]>c", {"C:a<b>]c"}},
            {"unterminated", "<![CDATA[a", {"C:a"}}},
           {.foreign = true});
}

// The flag is changed only after "C:a" is handed out, so this passes only if the tokenizer looks
// at the flag once it reaches "<!", not while it is still reading the text before it.
TEST(Tokenizer, decidesOnCdataAfterTheCharactersBeforeItWereHandedOut) {
  // The tree builder learns of the text before "<![CDATA[" only when it gets the characters
  // token; the decision must use what it says after that.
  html::Tokenizer tokenizer("a<![CDATA[b]]>");
  html::Token token;
  tokenizer.next(token);
  EXPECT_EQ(describe(token), "C:a");
  tokenizer.setForeignContent(true);
  tokenizer.next(token);
  EXPECT_EQ(describe(token), "C:b");
  tokenizer.next(token);
  EXPECT_EQ(describe(token), "EOF");
}

// A doctype with no name, with junk after its name or cut off by the end of the input is marked
// quirks, while the identifiers read before that point are kept.
TEST(Tokenizer, readsCommentsAndDoctypes) {
  runCases({
      {"comment", "<!-- a -- b -->", {"#: a -- b "}},
      {"empty comment", "<!---->", {"#:"}},
      {"abruptly closed comment", "<!-->x", {"#:", "C:x"}},
      {"comment ended by --!>", "<!--a--!>", {"#:a"}},
      {"comment at the end of the input", "<!--a", {"#:a"}},
      {"processing instruction", "<?xml version='1.0'?>", {"#:?xml version='1.0'?"}},
      {"end tag with a bad first character", "</ x>", {"#: x"}},
      {"doctype with identifiers", "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\" 'x'>",
       {"D:html|-//W3C//DTD HTML 4.01//EN|x|ok"}},
      {"doctype with only a system identifier", "<!doctype html system 'about:legacy-compat'>",
       {"D:html|-|about:legacy-compat|ok"}},
      {"doctype without a name", "<!DOCTYPE>", {"D:-|-|-|quirks"}},
      {"bogus doctype", "<!DOCTYPE html bogus>", {"D:html|-|-|quirks"}},
      {"doctype at the end of the input", "<!DOCTYPE html", {"D:html|-|-|quirks"}},
  });
}

// At the end of the input a lone "<" or "</" becomes text, while a tag that has begun is dropped
// with its attributes; "</>" is dropped even in the middle of the text.
TEST(Tokenizer, readsUnfinishedMarkupAtTheEndOfTheInput) {
  runCases({
      {"lone <", "a<", {"C:a<"}},
      {"</ at the end", "a</", {"C:a</"}},
      {"unfinished tag is dropped", "a<b c='d", {"C:a"}},
      {"< before a non-letter", "a < b <1", {"C:a < b <1"}},
      {"empty end tag is dropped", "a</>b", {"C:ab"}},
  });
}

// The input mixes every kind of markup with a NUL, a truncated UTF-8 sequence and "&#0;", so each
// cut point ends it in a different state.
TEST(Tokenizer, reachesTheEndOfEveryPrefixOfTrickyInput) {
  // Every prefix ends in an end-of-file token, and no token is empty of progress: there are
  // never more tokens than input bytes.
  const std::string input =
      "<!DOCTYPE html PUBLIC \"p\" 'q'><a HREF='x&amp;y&#x41;&notit;' b=c d>t&lt;\0"
      "<!--c<!--d--!><![CDATA[z]]></a ><br/><?pi?></ x><svg>\xC3\xA9\xE2\x82&#0;"s;
  for (std::size_t length = 0; length <= input.size(); ++length) {
    SCOPED_TRACE(length);
    // The tokenizer is also started directly in CDATA-section state, which no other test in this
    // file uses as a starting point.
    for (auto state : {html::TokenizerState::data, html::TokenizerState::rcdata, html::TokenizerState::rawtext,
                       html::TokenizerState::scriptData, html::TokenizerState::plaintext,
                       html::TokenizerState::cdataSection}) {
      html::Tokenizer tokenizer(std::string_view(input).substr(0, length));
      tokenizer.setState(state);
      html::Token token;
      std::size_t tokens = 0;
      do {
        tokenizer.next(token);
        ++tokens;
      } while (token.kind != html::TokenKind::endOfFile && tokens <= length + 1);
      EXPECT_EQ(token.kind, html::TokenKind::endOfFile);
    }
  }
}

}  // namespace
