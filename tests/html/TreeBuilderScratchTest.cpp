// The tree builder keeps its working storage (stacks, counters, the token) between parses on a
// thread: nothing of one parse may show in the next, however the first one ended.
#include <string>

#include <gtest/gtest.h>

#include "html/Node.hpp"
#include "html/detail/TreeBuilder.hpp"

namespace {

// Parsed with "div" as the context and serialized from the fragment root, so the text has no html,
// head or body wrappers.
std::string fragmentHtml(std::string_view input) {
  const html::Document document = html::parseFragment(input, "div");
  return html::serializePage(*document.root());
}

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out.append(piece);
  return out;
}

// "<b a0 a1 ..." with `count` distinct attribute names, the tag left open.
std::string manyAttributes(int count) {
  std::string out = "<b";
  for (int i = 0; i < count; ++i) out += " a" + std::to_string(i);
  return out;
}

// Each first input leaves the scratch storage in an unusual shape: a tag or doctype cut off
// midway, many open elements, long text or tens of thousands of attributes. After a document parse
// and a fragment parse of it, three small parses must still give exactly their usual output.
TEST(TreeBuilderScratch, leavesNothingOfOneParseInTheNext) {
  struct Row {
    const char* name;
    std::string first;  // parsed first, its result not looked at
  };
  const Row rows[] = {
      {"input ending inside a tag with attributes", "<a href=x title=y"},
      {"input ending inside a doctype", "<!DOCTYPE html PUBLIC \"a\" \"b"},
      {"open formatting elements and a table", "<b><i><u><table><tr><td><s>x"},
      {"three equal formatting elements", "<b class=a><b class=a><b class=a><b class=a>x"},
      {"svg and unknown elements", "<svg><foo><bar-baz>x"},
      {"deep nesting beyond what is kept", repeat("<b>", 5000) + repeat("<div>", 5000)},
      {"long text beyond what is kept", repeat("0123456789", 10000)},
      {"a tag of thousands of attributes, all kept", manyAttributes(20000) + ">x"},
      {"input ending inside a tag of thousands of attributes", manyAttributes(20000)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    (void)html::parseDocument(row.first);
    (void)html::parseFragment(row.first, "div");
    // The second check nests three equal b elements, so it would catch formatting-element entries
    // left behind by the "three equal formatting elements" row.
    EXPECT_EQ(fragmentHtml("<b>x</b>y<a href=z>w</a>"), "<b>x</b>y<a href=\"z\">w</a>");
    EXPECT_EQ(fragmentHtml("<b><b><b>1</b></b></b><p>2"), "<b><b><b>1</b></b></b><p>2</p>");
    const html::Document document = html::parseDocument("<!DOCTYPE html><p>t");
    EXPECT_EQ(html::serializePage(*document.root()),
              "<!DOCTYPE html><html><head></head><body><p>t</p></body></html>");
  }
}

// The second builder is created, run and destroyed while the first exists but has not run yet; the
// first must still build only from its own input and document.
TEST(TreeBuilderScratch, twoBuildersAliveAtOnceOnOneThreadStaySeparate) {
  html::Document first;
  first.createNode(html::NodeKind::documentFragment);
  html::Document second;
  second.createNode(html::NodeKind::documentFragment);
  const std::string firstInput = "<b>one <i>two";
  const std::string secondInput = "<s>three</s> <a href=u>four";
  html::detail::TreeBuilder firstBuilder(first, firstInput);
  firstBuilder.setFragmentContext("div", html::Namespace::html);
  {
    html::detail::TreeBuilder secondBuilder(second, secondInput);
    secondBuilder.setFragmentContext("div", html::Namespace::html);
    secondBuilder.run();
  }
  firstBuilder.run();
  EXPECT_EQ(html::serializePage(*first.root()), "<b>one <i>two</i></b>");
  EXPECT_EQ(html::serializePage(*second.root()), "<s>three</s> <a href=\"u\">four</a>");
}

// `operator[]` inserts a zero count for a new key, and `find` returns null for a key that is
// absent.
TEST(KeyCounts, countsInsertsFindsAndClears) {
  html::detail::KeyCounts counts;
  EXPECT_EQ(counts.find(7), nullptr);
  // Enough keys to grow the table several times, with the extreme key values among them.
  const std::uint64_t extremes[] = {0, 1, ~std::uint64_t{0}, std::uint64_t{1} << 63};
  for (const std::uint64_t key : extremes) counts[key] += 2;
  // This adds 1000 keys, 100*4096 up to 1099*4096, on top of the four extremes; the checks below
  // probe both ends of this range and the first key past it.
  for (std::uint64_t key = 100; key < 1100; ++key) ++counts[key * 4096];
  for (const std::uint64_t key : extremes) {
    ASSERT_NE(counts.find(key), nullptr);
    EXPECT_EQ(*counts.find(key), 2u);
  }
  ASSERT_NE(counts.find(100 * 4096), nullptr);
  EXPECT_EQ(*counts.find(100 * 4096), 1u);
  ASSERT_NE(counts.find(1099 * 4096), nullptr);
  EXPECT_EQ(*counts.find(1099 * 4096), 1u);
  EXPECT_EQ(counts.find(1100 * 4096), nullptr);
  EXPECT_EQ(counts.find(2), nullptr);

  counts.clear();
  EXPECT_EQ(counts.find(0), nullptr);
  EXPECT_EQ(counts.find(500 * 4096), nullptr);
  // After `clear`, `operator[]` on a key that was present starts again from zero instead of
  // keeping its old count.
  EXPECT_EQ(counts[500 * 4096], 0u);
}

}  // namespace
