#include <set>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "html/Node.hpp"
#include "html/Tags.hpp"

namespace {

std::string childNames(const html::Node& parent) {
  std::string out;
  for (const html::Node* child = parent.firstChild; child != nullptr; child = child->nextSibling) {
    out += child->name;
    const html::Node* next = child->nextSibling;
    EXPECT_EQ(child->parent, &parent);
    EXPECT_EQ(next == nullptr ? parent.lastChild : next->previousSibling, child);
  }
  return out;
}

TEST(Node, appendInsertBeforeAndRemoveKeepTheLinksConsistent) {
  html::Document document;
  html::Node* root = document.createNode(html::NodeKind::documentFragment);
  html::Node* a = document.createElement(html::Namespace::html, "a");
  html::Node* b = document.createElement(html::Namespace::html, "b");
  html::Node* i = document.createElement(html::Namespace::html, "i");
  html::Node* p = document.createElement(html::Namespace::html, "p");
  root->appendChild(b);
  root->insertBefore(a, b);      // at the front
  root->insertBefore(p, nullptr);  // at the end
  root->insertBefore(i, p);      // in the middle
  EXPECT_EQ(childNames(*root), "abip");
  i->remove();
  EXPECT_EQ(childNames(*root), "abp");
  EXPECT_EQ(i->parent, nullptr);
  EXPECT_EQ(i->previousSibling, nullptr);
  EXPECT_EQ(i->nextSibling, nullptr);
  a->remove();
  p->remove();
  EXPECT_EQ(childNames(*root), "b");
  EXPECT_EQ(root->firstChild, b);
  b->remove();
  EXPECT_EQ(root->firstChild, nullptr);
  EXPECT_EQ(root->lastChild, nullptr);
  i->remove();  // an unlinked node stays unlinked
  EXPECT_EQ(i->parent, nullptr);
}

TEST(Node, createElementInternsTheTagName) {
  struct Row {
    html::Namespace ns;
    const char* name;
    html::Tag tag;
  };
  const Row rows[] = {
      {html::Namespace::html, "div", html::Tag::div},
      {html::Namespace::html, "template", html::Tag::template_},
      {html::Namespace::html, "annotation-xml", html::Tag::annotationXml},
      {html::Namespace::svg, "foreignObject", html::Tag::foreignObject},
      {html::Namespace::html, "foreignobject", html::Tag::unknown},
      {html::Namespace::html, "DIV", html::Tag::unknown},
      {html::Namespace::html, "h7", html::Tag::h7},
      {html::Namespace::html, "custom-element", html::Tag::unknown},
      {html::Namespace::html, "", html::Tag::unknown},
  };
  html::Document document;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const html::Node* element = document.createElement(row.ns, row.name);
    EXPECT_EQ(element->tag, row.tag);
    EXPECT_EQ(element->name, row.name);
    EXPECT_EQ(html::tagFromName(row.name), row.tag);
  }
  EXPECT_EQ(html::tagName(html::Tag::template_), "template");
  EXPECT_EQ(html::tagName(html::Tag::unknown), "");
}

TEST(Node, documentRootIsTheFirstDocumentOrFragmentNode) {
  html::Document document;
  EXPECT_EQ(document.root(), nullptr);
  document.createElement(html::Namespace::html, "p");
  html::Node* fragment = document.createNode(html::NodeKind::documentFragment);
  document.createNode(html::NodeKind::document);
  EXPECT_EQ(document.root(), fragment);
  html::Document moved = std::move(document);
  EXPECT_EQ(moved.root(), fragment);  // nodes keep their addresses
}

// A node given back is made again by the next createNode, and must come back as new, whatever
// it held (strings and attribute lists past the size whose storage is kept, too).
TEST(Node, aNodeGivenBackComesBackAsNew) {
  struct Row {
    const char* name;
    std::size_t textBytes;
    std::size_t attributes;
  };
  const Row rows[] = {
      {"short strings, one attribute", 3, 1},
      {"strings whose storage is kept", 200, 8},
      {"strings and attribute lists beyond what is kept", 5000, 40},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    html::Document document;
    html::Node* root = document.createNode(html::NodeKind::document);
    html::Node* used = document.createElement(html::Namespace::svg, std::string(row.textBytes, 'n'));
    used->data.assign(row.textBytes, 'd');
    for (std::size_t i = 0; i < row.attributes; ++i)
      used->attributes.push_back({std::string(row.textBytes, 'a'), "v", html::Namespace::xlink});
    used->setDoctypeIds("public", "system");
    used->builderFlags = 3;
    used->templateContents = document.createNode(html::NodeKind::documentFragment);
    root->appendChild(used);
    used->appendChild(document.createNode(html::NodeKind::text));
    EXPECT_EQ(document.liveNodes(), 4u);
    used->remove();
    document.releaseNode(used);
    EXPECT_EQ(document.liveNodes(), 3u);
    html::Node* made = document.createNode(html::NodeKind::comment);
    EXPECT_EQ(made, used);  // the memory given back is used first
    EXPECT_EQ(made->kind, html::NodeKind::comment);
    EXPECT_EQ(made->ns, html::Namespace::none);
    EXPECT_EQ(made->tag, html::Tag::unknown);
    EXPECT_EQ(made->builderFlags, 0);
    EXPECT_EQ(made->name, "");
    EXPECT_EQ(made->data, "");
    EXPECT_TRUE(made->attributes.empty());
    EXPECT_EQ(made->publicId(), "");
    EXPECT_EQ(made->systemId(), "");
    EXPECT_EQ(made->parent, nullptr);
    EXPECT_EQ(made->firstChild, nullptr);
    EXPECT_EQ(made->lastChild, nullptr);
    EXPECT_EQ(made->previousSibling, nullptr);
    EXPECT_EQ(made->nextSibling, nullptr);
    EXPECT_EQ(made->templateContents, nullptr);
    EXPECT_EQ(document.liveNodes(), 4u);
    EXPECT_EQ(document.peakNodes(), 4u);
  }
}

// Documents reuse an emptied arena of their thread: a new one holds nothing of the last.
TEST(Node, aNewDocumentHoldsNothingOfTheOneBefore) {
  {
    html::Document first;
    html::Node* oldRoot = first.createNode(html::NodeKind::document);
    for (int i = 0; i < 100; ++i) {
      html::Node* p = first.createElement(html::Namespace::html, "p");
      p->attributes.push_back({"title", "old", html::Namespace::none});
      p->appendChild(first.createNode(html::NodeKind::text));
      p->firstChild->data = "old text";
      oldRoot->appendChild(p);
    }
    first.releaseNode(first.createNode(html::NodeKind::text));
  }
  html::Document second;
  EXPECT_EQ(second.root(), nullptr);
  EXPECT_EQ(second.liveNodes(), 0u);
  EXPECT_EQ(second.peakNodes(), 0u);
  html::Node* root = second.createNode(html::NodeKind::documentFragment);
  EXPECT_EQ(second.root(), root);
  EXPECT_EQ(root->firstChild, nullptr);
  EXPECT_EQ(second.liveNodes(), 1u);
  // Every node made in the new document comes as new, though it may be made in the old nodes' place.
  for (int i = 0; i < 300; ++i) {
    SCOPED_TRACE(i);
    html::Node* made = i % 2 == 0 ? second.createElement(html::Namespace::html, "b")
                                   : second.createNode(html::NodeKind::text);
    EXPECT_EQ(made->name, i % 2 == 0 ? "b" : "");
    EXPECT_EQ(made->data, "");
    EXPECT_TRUE(made->attributes.empty());
    EXPECT_EQ(made->parent, nullptr);
    EXPECT_EQ(made->firstChild, nullptr);
    EXPECT_EQ(made->nextSibling, nullptr);
    root->appendChild(made);
  }
  EXPECT_EQ(second.liveNodes(), 301u);

  // Assigned another document, it gives its own nodes up and takes the other's.
  html::Document third;
  html::Node* thirdRoot = third.createNode(html::NodeKind::document);
  thirdRoot->appendChild(third.createElement(html::Namespace::html, "b"));
  second = std::move(third);
  EXPECT_EQ(second.root(), thirdRoot);
  EXPECT_EQ(second.liveNodes(), 2u);
  EXPECT_EQ(second.root()->firstChild->name, "b");
}

// Documents one after another on a thread, each making a number of nodes and giving some back
// as it goes: every node made comes as new, and no node is handed out twice while it is in use,
// whether the documents before made more nodes, fewer or none.
TEST(Node, documentsOneAfterAnotherMakeEveryNodeNewAndOnce) {
  const struct {
    int nodes;
    int givenBackEvery;  // 0: none given back
  } documents[] = {{200, 0}, {10, 3}, {0, 0}, {5, 2}, {300, 7}, {1, 0}, {120, 0}, {250, 4}};
  int number = 0;
  for (const auto& row : documents) {
    SCOPED_TRACE("document " + std::to_string(++number));
    html::Document document;
    html::Node* root = document.createNode(html::NodeKind::documentFragment);
    std::set<const html::Node*> inUse{root};
    for (int i = 0; i < row.nodes; ++i) {
      html::Node* made = document.createElement(html::Namespace::html, "p");
      ASSERT_TRUE(inUse.insert(made).second) << "node " << i << " is in use already";
      EXPECT_EQ(made->parent, nullptr);
      EXPECT_EQ(made->firstChild, nullptr);
      EXPECT_EQ(made->nextSibling, nullptr);
      EXPECT_TRUE(made->data.empty());
      EXPECT_TRUE(made->attributes.empty());
      made->data = "text of " + std::to_string(i);
      made->attributes.push_back({"title", "t", html::Namespace::none});
      if (row.givenBackEvery != 0 && i % row.givenBackEvery == 0) {
        inUse.erase(made);
        document.releaseNode(made);
      } else {
        root->appendChild(made);
      }
    }
    EXPECT_EQ(document.liveNodes(), inUse.size());
  }
}

}  // namespace
