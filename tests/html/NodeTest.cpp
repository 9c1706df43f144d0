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

}  // namespace
