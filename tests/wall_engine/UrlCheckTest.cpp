/*
 * Checks two predicates on URL text. passesUrlCheck accepts a well-formed RFC 3986 URI reference
 * that is relative or uses http or https in any letter case. passesLinkCheck accepts all of that
 * and also mailto. A single table drives both, giving the expected answer of each check for every
 * value. A separate test feeds in a string_view that holds a NUL byte.
 */
#include "wall_engine/messages/detail/UrlCheck.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace {

using wall_engine::detail::passesLinkCheck;
using wall_engine::detail::passesUrlCheck;

// name labels failures through SCOPED_TRACE, and the two flags give the expected results of
// passesUrlCheck and passesLinkCheck for value.
struct UrlCase {
  std::string_view name;
  std::string_view value;
  bool urlPasses;
  bool linkPasses;
};

// One table for both checks: they differ only in the scheme mailto.
constexpr UrlCase urlCases[] = {
    // Relative references.
    {"empty text", "", true, true},
    {"path", "pics/cat.png", true, true},
    {"absolute path", "/pics/cat.png", true, true},
    {"query only", "?page=2", true, true},
    {"fragment only", "#top", true, true},
    {"dot segments", "../up/./here", true, true},
    {"colon after first segment", "a/b:c", true, true},
    {"percent escapes", "/a%20b%2F", true, true},
    {"network-path reference", "//cdn.example.org/x.png", true, true},
    {"network-path reference with port", "//example.org:8080/", true, true},
    // Allowed schemes, any ASCII case.
    {"http", "http://example.org/a?b=c#d", true, true},
    {"https", "https://example.org/", true, true},
    {"upper-case HTTPS", "HTTPS://example.org/", true, true},
    {"mixed-case Http", "hTtP://example.org/", true, true},
    {"http with decimal port", "http://example.org:80/", true, true},
    {"http with empty port", "http://example.org:/", true, true},
    {"http with IPv6 host", "http://[::1]:8080/", true, true},
    {"http with user info", "http://user:pw@example.org/", true, true},
    {"https without authority", "https:relative", true, true},
    // mailto passes the link check only.
    {"mailto", "mailto:someone@example.org", false, true},
    {"upper-case MAILTO", "MAILTO:someone@example.org", false, true},
    // Other schemes.
    {"ftp", "ftp://example.org/file", false, false},
    {"javascript", "javascript:alert(1)", false, false},
    {"javascript in mixed case", "JaVaScRiPt:alert(1)", false, false},
    {"vbscript", "vbscript:msgbox(1)", false, false},
    {"data", "data:text/html;base64,PHNjcmlwdD4=", false, false},
    {"file", "file:///etc/passwd", false, false},
    {"one-letter scheme", "a:b", false, false},
    {"mailto-like scheme", "mailtox:someone@example.org", false, false},
    // Not URI references at all.
    {"port that is not a number", "http://a:b/", false, false},
    {"port with trailing letters", "http://a:80x/", false, false},
    {"negative port", "http://a:-1/", false, false},
    {"port in network-path reference", "//a:b", false, false},
    {"two ports", "http://a:1:2/", false, false},
    {"unclosed bracketed host", "http://[::1/", false, false},
    {"bracketed host that is no IP literal", "http://[example.org]/", false, false},
    {"broken percent escape", "/a%zzb", false, false},
    {"lone percent sign", "100%", false, false},
    {"scheme starting with a digit", "1http://example.org/", false, false},
    {"two fragments", "/a#b#c", false, false},
    {"bracket in path", "/a[0]", false, false},
    // Characters that RFC 3986 does not allow, with and without a scheme.
    {"space in relative reference", "a b", false, false},
    {"space in http URL", "http://example.org/a b", false, false},
    {"leading space before javascript", " javascript:alert(1)", false, false},
    {"trailing space", "/a ", false, false},
    {"tab splitting javascript", "java\tscript:alert(1)", false, false},
    {"line feed splitting javascript", "java\nscript:alert(1)", false, false},
    {"carriage return splitting javascript", "java\rscript:alert(1)", false, false},
    {"tab in http URL", "http://exa\tmple.org/", false, false},
    {"control character", "/a\x01", false, false},
    {"delete character", "/a\x7f", false, false},
    {"non-breaking space", "/a\xc2\xa0", false, false},
    {"non-ASCII host", "http://b\xc3\xbc" "cher.example/", false, false},
    {"non-ASCII path", "/caf\xc3\xa9", false, false},
    {"backslash after slash", "/\\evil.example", false, false},
    {"two backslashes", "\\\\evil.example", false, false},
    {"backslash in http URL", "http:\\\\evil.example", false, false},
    {"double quote", "/a\"b", false, false},
    {"angle brackets", "/<x>", false, false},
};

// Both checks require the whole text to be a well-formed reference. An allowed scheme still fails
// with a non-numeric or doubled port, an unclosed or non-IP bracketed host, or a space, backslash
// or non-ASCII byte. A scheme broken up by a tab or line feed is refused as invalid text. An empty
// port passes. "https:relative" passes with no authority, and "a:b" counts as a one-letter scheme
// rather than a path.
TEST(UrlCheck, decidesByReferenceFormAndScheme) {
  for (const UrlCase& row : urlCases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(passesUrlCheck(row.value), row.urlPasses);
    EXPECT_EQ(passesLinkCheck(row.value), row.linkPasses);
  }
}

TEST(UrlCheck, refusesTextWithEmbeddedNul) {
  // The explicit length 4 keeps the NUL and the "b" after it inside the view. Built from the
  // literal alone, the view would stop at the NUL and hold only the valid path "/a".
  constexpr std::string_view value("/a\0b", 4);
  EXPECT_FALSE(passesUrlCheck(value));
  EXPECT_FALSE(passesLinkCheck(value));
}

}  // namespace
