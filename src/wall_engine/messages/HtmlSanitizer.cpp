#include "wall_engine/messages/HtmlSanitizer.hpp"

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "html/ByteSearch.hpp"
#include "html/Nesting.hpp"
#include "html/Node.hpp"
#include "html/Tags.hpp"
#include "html/Tokenizer.hpp"
#include "wall_engine/messages/detail/SanitizerPasses.hpp"
#include "wall_engine/messages/detail/SanitizerPolicy.hpp"
#include "wall_engine/messages/detail/UrlCheck.hpp"

namespace wall_engine {
namespace {

using detail::SanitizedForm;

bool passesCheck(detail::ValueCheck check, std::string_view value) {
  switch (check) {
    case detail::ValueCheck::none:
      return true;
    case detail::ValueCheck::url:
      return detail::passesUrlCheck(value);
    case detail::ValueCheck::link:
      return detail::passesLinkCheck(value);
  }
  return false;
}

// A policy's tables with its verdicts on each interned tag, worked out once: most elements of a
// message have one, so they need neither an upper-cased copy of their name nor a search of the
// lists.
struct TagPolicy {
  explicit TagPolicy(const detail::PolicyTables& tables);

  /// Whether the policy allows `attribute` on an element whose upper-cased name is `upperElement`.
  bool allowsAttribute(std::string_view upperElement, const html::Attribute& attribute) const;
  /// allowsAttribute for an element of the interned tag `tag`, with the rules of its element at
  /// hand.
  bool allowsAttribute(html::Tag tag, const html::Attribute& attribute) const;

  detail::PolicyTables tables;
  detail::NameSet elements;
  detail::NameSet commonAttributes;
  std::array<bool, html::tagCount> allowed{};
  std::array<bool, html::tagCount> isVoid{};
  std::array<std::string, html::tagCount> upperName;
  std::array<std::string, html::tagCount> startTagOpen;  // "<" and the name
  std::array<std::string, html::tagCount> endTag;        // "</", the name and ">"
  // The element attribute rules and the refused attributes of each tag's element.
  std::array<std::vector<detail::ElementAttributeRule>, html::tagCount> rules;
  std::array<std::vector<std::string_view>, html::tagCount> refused;
};

TagPolicy::TagPolicy(const detail::PolicyTables& tables)
    : tables(tables), elements(tables.allowedElements), commonAttributes(tables.commonAttributes) {
  for (std::size_t tag = 1; tag < html::tagCount; ++tag) {
    const std::string_view name = html::tagName(static_cast<html::Tag>(tag));
    upperName[tag] = detail::toUpperName(name);
    startTagOpen[tag] = "<" + std::string(name);
    endTag[tag] = "</" + std::string(name) + ">";
    allowed[tag] = elements.contains(upperName[tag]);
    std::string lower(name);
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    isVoid[tag] = detail::isVoidElement(lower);
    for (const detail::ElementAttributeRule& rule : tables.elementAttributeRules)
      if (rule.element == upperName[tag]) rules[tag].push_back(rule);
    for (const detail::RefusedAttribute& refusedAttribute : tables.refusedAttributes)
      if (refusedAttribute.element == upperName[tag]) refused[tag].push_back(refusedAttribute.attribute);
  }
}

bool TagPolicy::allowsAttribute(std::string_view upperElement, const html::Attribute& attribute) const {
  // Attributes in the xlink, xml or xmlns namespace belong to foreign elements only.
  if (attribute.ns != html::Namespace::none) return false;
  if (attribute.name == "id" || attribute.name == "class") return false;
  for (const detail::RefusedAttribute& refusedAttribute : tables.refusedAttributes)
    if (refusedAttribute.element == upperElement && refusedAttribute.attribute == attribute.name) return false;
  if (commonAttributes.contains(attribute.name)) return true;
  for (const detail::ElementAttributeRule& rule : tables.elementAttributeRules)
    if (rule.element == upperElement && rule.attribute == attribute.name)
      return passesCheck(rule.check, attribute.value);
  return false;
}

bool TagPolicy::allowsAttribute(html::Tag tag, const html::Attribute& attribute) const {
  if (attribute.ns != html::Namespace::none) return false;
  if (attribute.name == "id" || attribute.name == "class") return false;
  const auto index = static_cast<std::size_t>(tag);
  for (std::string_view refusedName : refused[index])
    if (attribute.name == refusedName) return false;
  if (commonAttributes.contains(attribute.name)) return true;
  for (const detail::ElementAttributeRule& rule : rules[index])
    if (attribute.name == rule.attribute) return passesCheck(rule.check, attribute.value);
  return false;
}

// The sanitiser's own policy.
const TagPolicy& ownTagPolicy() {
  static const TagPolicy policy(detail::policyTables);
  return policy;
}

// The element's interned tag when its local name is that tag's name, else Tag::unknown.
html::Tag internedTag(const html::Node& element) {
  return element.tag != html::Tag::unknown && element.name == html::tagName(element.tag) ? element.tag
                                                                                      : html::Tag::unknown;
}

// The policy's verdict on an element, with what writing it needs.
struct Verdict {
  bool allowed = false;
  html::Tag tag = html::Tag::unknown;  // interned tag whose name the element's local name is
  std::string_view upperName;          // upper-cased local name, which the attribute rules go by
};

// The verdict on `element` (`scratch` holds the upper-cased name of a name outside the interned
// tags). Only HTML elements can be allowed: an "a" or "img" inside svg or math content is a
// foreign element.
Verdict judge(const html::Node& element, std::string& scratch, const TagPolicy& policy) {
  if (element.ns != html::Namespace::html) return {};
  const html::Tag tag = internedTag(element);
  if (tag != html::Tag::unknown) {
    const auto index = static_cast<std::size_t>(tag);
    return {policy.allowed[index], tag, policy.upperName[index]};
  }
  scratch = detail::toUpperName(element.name);
  return {policy.elements.contains(scratch), tag, scratch};
}

// True when `element` has a child that the policy keeps: text, a comment or an allowed element.
bool hasKeptChild(const html::Node& element, const TagPolicy& policy) {
  std::string scratch;
  for (const html::Node* child = element.firstChild; child != nullptr; child = child->nextSibling)
    if (child->kind != html::NodeKind::element || judge(*child, scratch, policy).allowed) return true;
  return false;
}

// Characters written as references. The message form escapes "&", "<", ">" and a carriage return
// in text, and also the double quote in attribute values. The line form is what the wall page's
// serialiser (html::serializePage) writes for the same tree: "&", "<", ">", a carriage return and
// U+00A0 NO-BREAK SPACE in text; "&", the double quote, a carriage return and U+00A0 in attribute
// values. A carriage return in the tree came from a character reference (the parser reads raw ones
// as line feeds), so it is written as a reference again; written raw, it would come back from the
// next parse as a line feed.
template <SanitizedForm form, bool inAttribute>
constexpr std::array<bool, 256> escapedCharacters() {
  std::array<bool, 256> escaped{};
  for (const unsigned char c : {'&', '\r'}) escaped[c] = true;
  const bool angleBrackets = form == SanitizedForm::message || !inAttribute;
  escaped[static_cast<unsigned char>('<')] = angleBrackets;
  escaped[static_cast<unsigned char>('>')] = angleBrackets;
  escaped[static_cast<unsigned char>('"')] = inAttribute;
  escaped[0xC2] = form == SanitizedForm::line;  // the lead byte of U+00A0
  return escaped;
}

// The position of the first character at or after `at` that escapedCharacters marks, or `end`.
template <SanitizedForm form, bool inAttribute>
const char* findEscaped(const char* at, const char* const end, const std::array<bool, 256>& escaped) {
  // Characters to escape often come in runs: the next one is looked at before a block is.
  if (at != end && escaped[static_cast<unsigned char>(*at)]) return at;
  if constexpr (form == SanitizedForm::message && inAttribute)
    return html::findFirstOf<'&', '<', '>', '\r', '"'>(at, end);
  else if constexpr (form == SanitizedForm::message)
    return html::findFirstOf<'&', '<', '>', '\r'>(at, end);
  else if constexpr (inAttribute)
    return html::findFirstOf<'&', '"', '\r', '\xC2'>(at, end);
  else
    return html::findFirstOf<'&', '<', '>', '\r', '\xC2'>(at, end);
}

// Appends the reference for the character at `at`, which findEscaped found, and returns the
// number of bytes that it stands for: zero for a byte C2 that does not begin U+00A0 (the lead byte
// of another character, written as it is).
std::size_t appendReference(std::string& out, const char* at, const char* const end) {
  switch (*at) {
    case '&': out.append("&amp;", 5); return 1;
    case '<': out.append("&lt;", 4); return 1;
    case '>': out.append("&gt;", 4); return 1;
    case '"': out.append("&quot;", 6); return 1;
    case '\r': out.append("&#13;", 5); return 1;
    default:
      if (end - at < 2 || at[1] != '\xA0') return 0;
      out.append("&nbsp;", 6);
      return 2;
  }
}

// Appends `text` with the characters that its form and place escape written as references, in runs.
template <SanitizedForm form, bool inAttribute>
void appendEscaped(std::string& out, std::string_view text) {
  static constexpr std::array<bool, 256> escaped = escapedCharacters<form, inAttribute>();
  const char* const end = text.data() + text.size();
  const char* run = text.data();
  for (const char* at = findEscaped<form, inAttribute>(run, end, escaped); at != end;) {
    if (at != run) out.append(run, static_cast<std::size_t>(at - run));
    const std::size_t replaced = appendReference(out, at, end);
    if (replaced == 0) {  // kept as it is, with the run that follows it
      run = at;
      at = findEscaped<form, inAttribute>(at + 1, end, escaped);
      continue;
    }
    run = at + replaced;
    at = findEscaped<form, inAttribute>(run, end, escaped);
  }
  out.append(run, static_cast<std::size_t>(end - run));
}

std::string asciiLower(std::string_view name) {
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

// Writes the tree as markup with what the policy allows: an element that it does not allow goes
// with its whole subtree (a template's contents included), an attribute that it refuses goes.
// Depth first in document order, walking the tree's links instead
// of recursing, so nesting depth costs no stack beyond one small entry per open element. An
// element that no markup can put where it stands (a link in a link, a heading directly in a
// heading, an li in an li, a dd or dt in a dd or dt: see html::Nesting) is written as its
// children alone, so that the text parses back into the tree that it shows. The top is written as
// if inside an li, a dd and a dt (html::Nesting::insideItems): the line goes into a wall page whose
// marker may stand in a list item, and an li, dd or dt start tag there, not held by a list of the
// message's own, would close that item and the marker element with it. In the line form the top
// is also inside the message line's link (html::Nesting::insideLink), where an a start tag would
// close that link and move the message's blocks out of it (the adoption agency algorithm), and
// maybe inside a ruby, whose parts' start tags would close a p, li, dd, dt or ruby part that they
// stand in.
class Writer {
public:
  Writer(SanitizedForm form, const TagPolicy& policy)
      : policy_(policy),
        form_(form),
        top_(form == SanitizedForm::line ? html::Nesting::insideLink() : html::Nesting::insideItems()) {
    open_.swap(spareOpen());
  }
  ~Writer() {
    open_.clear();
    if (open_.capacity() <= keptOpenEntries) open_.swap(spareOpen());
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  /// `sizeHint`: the size of the text that the tree was parsed from, which the output mostly
  /// stays within.
  std::string write(const html::Node& root, std::size_t sizeHint) {
    // Room for a short message's line at once; a long one's grows as strings do (a guess at its
    // size made the string grow past it in steps of its own, to sizes that the allocator takes
    // from the system and gives back on every message).
    if (sizeHint <= shortMessageBytes) out_.reserve(sizeHint + sizeHint / 8 + 16);
    const html::Node* node = root.firstChild;
    while (node != nullptr) {
      if (node->kind == html::NodeKind::element) {
        const Verdict verdict = judge(*node, upperScratch_, policy_);
        if (verdict.allowed && enter(*node, verdict)) {
          node = node->firstChild;
          continue;
        }
      } else if (node->kind == html::NodeKind::text) {
        writeText(node->data);
      }
      while (node != &root && node->nextSibling == nullptr) {
        node = node->parent;
        if (node != &root) leave(*node);
      }
      node = node == &root ? nullptr : node->nextSibling;
    }
    return std::move(out_);
  }

  /// True when everything that write wrote parses back where it was written
  /// (html::Nesting::reparsesInPlace): the text is then settled even if the parser moved nodes
  /// to build the tree.
  bool reparsesAsWritten() const { return reparsesAsWritten_; }

private:
  struct Open {
    html::Nesting nesting;
    bool tagsWritten;
    html::Tag tag;  // interned tag whose name the element's local name is, or Tag::unknown
  };

  static constexpr std::size_t shortMessageBytes = 4096;
  // The stack of open elements is kept per thread between messages, up to this many entries.
  static constexpr std::size_t keptOpenEntries = 4096;
  static std::vector<Open>& spareOpen() {
    thread_local std::vector<Open> spare;
    return spare;
  }

  html::Nesting nesting() const {
    return open_.empty() ? top_ : open_.back().nesting;
  }

  // Writes the start tag of an allowed element with the attributes that the policy allows
  // (nothing for an element that no markup can put where it stands); true when its children are
  // to be written next.
  bool enter(const html::Node& element, const Verdict& verdict) {
    const html::Nesting around = nesting();
    if (around.cannotHold(element)) {
      if (element.firstChild == nullptr) return false;
      open_.push_back({around, false, verdict.tag});
      return true;
    }
    if (!around.reparsesInPlace(element)) reparsesAsWritten_ = false;
    appendStartTagOpen(element, verdict.tag);
    for (const html::Attribute& attribute : element.attributes) {
      const bool allowed = verdict.tag != html::Tag::unknown ? policy_.allowsAttribute(verdict.tag, attribute)
                                                            : policy_.allowsAttribute(verdict.upperName, attribute);
      if (!allowed) continue;
      out_ += ' ';
      out_ += attribute.name;
      out_ += "=\"";
      if (form_ == SanitizedForm::line)
        appendEscaped<SanitizedForm::line, true>(out_, attribute.value);
      else
        appendEscaped<SanitizedForm::message, true>(out_, attribute.value);
      out_ += '"';
    }
    // Children that the policy removes write nothing, so an element that has only such
    // children is written as an empty one; but for a void element (which the parser never gives
    // children) that decides between its two forms.
    const bool isVoid = verdict.tag != html::Tag::unknown ? policy_.isVoid[static_cast<std::size_t>(verdict.tag)]
                                                          : detail::isVoidElement(asciiLower(element.name));
    if (isVoid ? hasKeptChild(element, policy_) : element.firstChild != nullptr) {
      out_ += '>';
      // The parser drops one line feed directly after a pre start tag ("in body" insertion
      // mode), so a pre whose written content begins with a line feed gets one more.
      if (element.tag == html::Tag::pre) afterPreStart_ = out_.size();
      open_.push_back({around.inside(element), true, verdict.tag});
      return true;
    }
    if (isVoid) {
      out_ += form_ == SanitizedForm::line ? ">" : " />";
    } else {
      out_ += '>';
      appendEndTag(element, verdict.tag);
    }
    return false;
  }

  void leave(const html::Node& element) {
    if (open_.back().tagsWritten) appendEndTag(element, open_.back().tag);
    open_.pop_back();
  }

  void writeText(std::string_view text) {
    if (text.empty()) return;
    if (!nesting().reparsesTextInPlace(text)) reparsesAsWritten_ = false;
    if (out_.size() == afterPreStart_ && text.starts_with('\n')) out_ += '\n';
    if (form_ == SanitizedForm::line)
      appendEscaped<SanitizedForm::line, false>(out_, text);
    else
      appendEscaped<SanitizedForm::message, false>(out_, text);
  }

  // The tags of an element of an interned tag are written from the policy's texts, in one step.
  void appendStartTagOpen(const html::Node& element, html::Tag tag) {
    if (tag != html::Tag::unknown) {
      out_ += policy_.startTagOpen[static_cast<std::size_t>(tag)];
      return;
    }
    out_ += '<';
    out_ += element.name;
  }

  void appendEndTag(const html::Node& element, html::Tag tag) {
    if (tag != html::Tag::unknown) {
      out_ += policy_.endTag[static_cast<std::size_t>(tag)];
      return;
    }
    out_ += "</";
    out_ += element.name;
    out_ += '>';
  }

  const TagPolicy& policy_;
  const SanitizedForm form_;
  const html::Nesting top_;  // the nesting around the whole text
  std::string out_;
  std::string upperScratch_;  // the upper-cased name of an element outside the interned tags
  std::vector<Open> open_;
  std::size_t afterPreStart_ = std::string::npos;  // output size right after a pre start tag
  bool reparsesAsWritten_ = true;
};

// Writes every "{" that is directly followed by "{" or "%" as "&#123;", left to right over the
// whole output, so that no Liquid output ("{{") or tag ("{%") delimiter reaches the page.
std::string guardTemplateDelimiters(std::string text) {
  const char* const end = text.data() + text.size();
  // The next "{" at or after `from`; a "{" right at `from` is taken without a search, so that a
  // run of them costs no call each.
  const auto nextBrace = [end](const char* from) -> const char* {
    if (from >= end) return nullptr;
    if (*from == '{') return from;
    return static_cast<const char*>(std::memchr(from, '{', static_cast<std::size_t>(end - from)));
  };
  const auto opensDelimiter = [end](const char* at) { return at + 1 < end && (at[1] == '{' || at[1] == '%'); };
  const char* at = nextBrace(text.data());
  while (at != nullptr && !opensDelimiter(at)) at = nextBrace(at + 1);
  if (at == nullptr) return text;
  // The output's size, worked out first: "{" becomes the five bytes more of "&#123;".
  std::size_t size = text.size();
  for (const char* brace = at; brace != nullptr; brace = nextBrace(brace + 1))
    if (opensDelimiter(brace)) size += 5;
  std::string guarded;
  guarded.reserve(size);
  const char* run = text.data();
  for (; at != nullptr; at = nextBrace(at + 1)) {
    if (!opensDelimiter(at)) continue;
    if (at != run) guarded.append(run, static_cast<std::size_t>(at - run));
    guarded.append("&#123;", 6);
    run = at + 1;
  }
  guarded.append(run, static_cast<std::size_t>(end - run));
  return guarded;
}

// A message's line is at most this many bytes per byte of the message, plus lineSlackBytes:
// escaping "&" costs five. Markup that the parser repairs into more (formatting elements that it
// rebuilds within its work bound, with attribute values full of characters that are escaped)
// goes out as escaped text, which stays within it but for template delimiters (a "{" written as
// "&#123;").
constexpr std::size_t lineBytesPerMessageByte = 5;
constexpr std::size_t lineSlackBytes = 256;

// One parse, and the write of what the policy allows.
struct Pass {
  std::string text;
  bool mayNotSettle;   // the text may parse into another tree than it was written from
  bool workExhausted;  // the parse used up its work bound: the text is not the message's tree
};

Pass sanitizeOnce(std::string_view text, SanitizedForm form, const TagPolicy& policy) {
  html::Document document = html::parseFragment(text, "div", html::Namespace::html);
  if (document.workExhausted()) return {{}, false, true};
  Writer writer(form, policy);
  std::string written = guardTemplateDelimiters(writer.write(*document.root(), text.size()));
  // A tree that the parser built without moving nodes is written as markup that parses back into
  // it. One with moved nodes (foster parenting, the adoption agency algorithm) may hold an element
  // where its start tag cannot put it: unless the writer found each element and text where the
  // parser puts it again.
  return {std::move(written), document.hasMovedNodes() && !writer.reparsesAsWritten(), false};
}

}  // namespace

namespace detail {

std::string sanitizeSettled(std::string_view text, int passesAgain, SanitizedForm form,
                            const PolicyTables& tables) {
  // A policy given by a test is made for the call, on the heap: a TagPolicy is large.
  std::unique_ptr<TagPolicy> planted;
  if (&tables != &policyTables) planted = std::make_unique<TagPolicy>(tables);
  const TagPolicy& policy = planted ? *planted : ownTagPolicy();
  // A tree that the parser built without moving nodes, or whose moved nodes the writer found where
  // their markup puts them again, is written as markup that parses back into it, so its text is
  // settled: sanitising it again gives it back unchanged. Otherwise the text is sanitised again
  // until it is, and a message that does not settle goes out as plain text.
  // So does a message whose markup would cost the parser more work than its size allows (one
  // that makes a tree many times its own size, or work in the square of it): in any pass, as
  // each pass's bound is in proportion to the text that it parses; and a message whose line
  // would be more than lineBytesPerMessageByte times its size.
  Pass pass = sanitizeOnce(text, form, policy);
  if (pass.workExhausted) return escapedMessage(text, form);
  for (int again = 0; pass.mayNotSettle; ++again) {
    if (again == passesAgain) return escapedMessage(text, form);
    Pass next = sanitizeOnce(pass.text, form, policy);
    if (next.workExhausted) return escapedMessage(text, form);
    if (next.text == pass.text) break;
    pass = std::move(next);
  }
  if (pass.text.size() > lineBytesPerMessageByte * text.size() + lineSlackBytes) return escapedMessage(text, form);
  return std::move(pass.text);
}

std::string escapedMessage(std::string_view text, SanitizedForm form) {
  html::Tokenizer tokenizer(text);
  tokenizer.setState(html::TokenizerState::plaintext);
  html::Token token;
  std::string out;
  for (tokenizer.next(token); token.kind == html::TokenKind::characters; tokenizer.next(token)) {
    if (form == SanitizedForm::line)
      appendEscaped<SanitizedForm::line, false>(out, token.data);
    else
      appendEscaped<SanitizedForm::message, false>(out, token.data);
  }
  return guardTemplateDelimiters(std::move(out));
}

}  // namespace detail

std::string HtmlSanitizer::sanitize(std::string_view text) const {
  return detail::sanitizeSettled(text, detail::maxPassesAgain, detail::SanitizedForm::message);
}

std::string HtmlSanitizer::sanitizeForLine(std::string_view text) const {
  return detail::sanitizeSettled(text, detail::maxPassesAgain, detail::SanitizedForm::line);
}

}  // namespace wall_engine
