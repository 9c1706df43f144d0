#include "html/detail/TreeBuilder.hpp"

#include <algorithm>
#include <bit>
#include <functional>
#include <utility>

#include "html/detail/TreeBuilderTables.hpp"

namespace html::detail {

std::size_t leadingWhitespace(std::string_view data) {
  std::size_t n = 0;
  while (n < data.size() && isHtmlWhitespace(data[n])) ++n;
  return n;
}

std::string whitespaceOnly(std::string_view data) {
  std::string kept;
  for (char c : data)
    if (isHtmlWhitespace(c)) kept.push_back(c);
  return kept;
}

// ---- Working storage kept between parses ----

std::size_t KeyCounts::slotOf(std::uint64_t key) const {
  // Fibonacci hashing onto a power-of-two table, then linear probing.
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
  while (slots_[slot].used && slots_[slot].key != key) slot = (slot + 1) & mask;
  return slot;
}

void KeyCounts::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
  usedSlots_.clear();
  for (const Slot& entry : old) {
    if (!entry.used) continue;
    const std::size_t slot = slotOf(entry.key);
    slots_[slot] = entry;
    usedSlots_.push_back(static_cast<std::uint32_t>(slot));
  }
}

std::uint32_t& KeyCounts::operator[](std::uint64_t key) {
  // At most half full, so that probes stay short.
  if (2 * (usedSlots_.size() + 1) > slots_.size()) grow();
  const std::size_t slot = slotOf(key);
  if (!slots_[slot].used) {
    slots_[slot] = Slot{key, 0, true};
    usedSlots_.push_back(static_cast<std::uint32_t>(slot));
  }
  return slots_[slot].count;
}

std::uint32_t* KeyCounts::find(std::uint64_t key) {
  if (slots_.empty()) return nullptr;
  Slot& entry = slots_[slotOf(key)];
  return entry.used ? &entry.count : nullptr;
}

const std::uint32_t* KeyCounts::find(std::uint64_t key) const {
  if (slots_.empty()) return nullptr;
  const Slot& entry = slots_[slotOf(key)];
  return entry.used ? &entry.count : nullptr;
}

void KeyCounts::clear() {
  for (const std::uint32_t slot : usedSlots_) slots_[slot] = Slot{};
  usedSlots_.clear();
}

namespace {

// Storage of up to these sizes goes back to the thread's spare set after a parse; larger storage
// (left by a huge or hostile input) is freed instead of being held on to. The stack and the list
// of the deepest message (16 KiB of three-byte start tags) are kept, so that hostile messages one
// after another do not allocate them again each time.
constexpr std::size_t keptStackEntries = 8192;
constexpr std::size_t keptKeys = 4096;
constexpr std::size_t keptTextBytes = 64 * 1024;
// A tag's attributes are kept up to the most that a tag of keptTextBytes can hold (each takes at
// least a space and a letter): freed, a tag of thousands of attributes faulted its storage in
// again on every parse, a cost that grew faster than the tag.
constexpr std::size_t keptAttributes = keptTextBytes / 2;

// Bounds of the work that following option selectedness may cost one parse (tree steps, and
// copied nodes: copies get the input's size plus the floor).
constexpr std::size_t selectWorkPerInputByte = 16;
constexpr std::size_t selectWorkFloor = 65536;

// Bound of the work that markup can multiply in one parse, in steps: a rebuilt or adopted
// formatting element costs the bytes of its start and end tags (so that the steps bound the bytes
// that such elements add to the tree's markup), an entry of the list of active formatting elements
// walked costs one and an entry of the stack of open elements moved (popped and pushed again with
// its scope bookkeeping) costs stackMoveSteps, past the first few of each walk (a walk of a few
// entries per token is linear work, and common). Without it a message of 16 KiB makes a
// tree of hundreds of megabytes (a thousand formatting elements whose attributes differ, so that
// the three-of-a-kind limit keeps them all, rebuilt in each of two thousand paragraphs) or takes
// time in the square of its size (the adoption agency algorithm over a deep stack, once per end
// tag). Three steps per input byte let a message rebuild three formatting elements in each short
// paragraph and keep the tree's markup within about five times the input; the html5lib
// conformance cases, and the pages and messages that people write, use a small part of it.
constexpr std::size_t treeWorkPerInputByte = 3;
constexpr std::size_t treeWorkFloor = 1024;
constexpr std::size_t freeWalkSteps = 8;
constexpr std::size_t stackMoveSteps = 4;

TreeBuilderScratch& spareScratch() {
  thread_local TreeBuilderScratch spare;
  return spare;
}

}  // namespace

TreeBuilder::TreeBuilder(Document& document, std::string_view input)
    : document_(document),
      tokenizer_(input),
      storage_(claimScratch(ownScratch_)),
      selectWorkLeft_(selectWorkPerInputByte * input.size() + selectWorkFloor),
      copiesLeft_(input.size() + selectWorkFloor),
      treeWorkLeft_(treeWorkPerInputByte * input.size() + treeWorkFloor) {
  prepareScratch();
}

// The source's size bounds the work as the input's size does above: a page parsed from a
// source gives the same tree as parseDocument gives for the same text.
TreeBuilder::TreeBuilder(Document& document, TextSource& source)
    : document_(document),
      tokenizer_(source),
      storage_(claimScratch(ownScratch_)),
      selectWorkLeft_(selectWorkPerInputByte * source.size() + selectWorkFloor),
      copiesLeft_(source.size() + selectWorkFloor),
      treeWorkLeft_(treeWorkPerInputByte * source.size() + treeWorkFloor) {
  prepareScratch();
}

TreeBuilderScratch& TreeBuilder::claimScratch(std::unique_ptr<TreeBuilderScratch>& own) {
  TreeBuilderScratch& spare = spareScratch();
  if (!spare.inUse) {
    spare.inUse = true;
    return spare;
  }
  own = std::make_unique<TreeBuilderScratch>();
  own->inUse = true;
  return *own;
}

void TreeBuilder::prepareScratch() {
  // A builder leaves the storage empty but for the token's attributes and the counters' slots,
  // which the tokenizer and KeyCounts clear themselves.
  stack_.clear();
  formatting_.clear();
  templateModes_.clear();
  formattingCounts_.clear();
  if (!storage_.topmostCleared) topmostByKey_.assign(internedKeyCount, -1);
  storage_.topmostCleared = false;
}

TreeBuilder::~TreeBuilder() {
  Token& token = storage_.token;
  if (token.data.capacity() <= keptTextBytes && token.name.capacity() <= keptTextBytes &&
      token.attributes.capacity() <= keptAttributes && token.publicId.capacity() <= keptTextBytes &&
      token.systemId.capacity() <= keptTextBytes)
    token.attributes.clear();
  else
    token = Token{};
  // A stack that ended empty left every entry of the interned tags at -1 (each pop restores the
  // entry below); the keys of names outside them were this builder's own.
  const bool emptied = stack_.empty();
  if (emptied) topmostByKey_.resize(internedKeyCount);
  if (stack_.capacity() <= keptStackEntries && formatting_.capacity() <= keptStackEntries &&
      topmostByKey_.capacity() <= keptKeys && templateModes_.capacity() <= keptStackEntries &&
      formattingCounts_.capacity() <= keptKeys) {
    stack_.clear();
    formatting_.clear();
    templateModes_.clear();
    formattingCounts_.clear();
    storage_.topmostCleared = emptied;
  } else {
    std::vector<OpenElement>().swap(stack_);
    std::vector<FormattingEntry>().swap(formatting_);
    std::vector<InsertionMode>().swap(templateModes_);
    std::vector<std::int32_t>().swap(topmostByKey_);
    formattingCounts_ = KeyCounts{};
    storage_.topmostCleared = false;
  }
  storage_.inUse = false;
}

void TreeBuilder::setFragmentContext(std::string_view contextName, Namespace contextNamespace) {
  // The HTML fragment parsing algorithm: a context element outside the tree, a root html element
  // at the bottom of the stack, the tokenizer state that the context element implies.
  context_ = document_.createElement(contextNamespace, contextName);
  fragmentHtml_ = createElement(Namespace::html, "html", Tag::html, {});
  push(fragmentHtml_);
  if (context_->isHtml(Tag::template_)) templateModes_.push_back(InsertionMode::inTemplate);
  if (contextNamespace == Namespace::html) {
    switch (context_->tag) {
      case Tag::title:
      case Tag::textarea: tokenizer_.setState(TokenizerState::rcdata); break;
      case Tag::style:
      case Tag::xmp:
      case Tag::iframe:
      case Tag::noembed:
      case Tag::noframes: tokenizer_.setState(TokenizerState::rawtext); break;
      case Tag::script: tokenizer_.setState(TokenizerState::scriptData); break;
      case Tag::plaintext: tokenizer_.setState(TokenizerState::plaintext); break;
      default: break;  // noscript too: scripting is disabled
    }
  }
  resetInsertionMode();
  if (context_->isHtml(Tag::form)) formElement_ = context_;
}

void TreeBuilder::run() {
  if (context_ == nullptr && documentNode_ == nullptr) documentNode_ = document_.root();
  Token& token = *token_;
  // A fragment (a message) whose parse uses up the work bound ends there: its caller does not
  // use such a tree. A document (a page) is parsed to its end, every node kept.
  while (!stopped_ && !(treeWorkExhausted_ && context_ != nullptr)) {
    tokenizer_.setForeignContent(!stack_.empty() && adjustedCurrentNode()->ns != Namespace::html);
    tokenizer_.next(token);
    if (ignoreLineFeed_) {
      ignoreLineFeed_ = false;
      if (token.kind == TokenKind::characters && !token.data.empty() && token.data[0] == '\n') {
        token.data.erase(0, 1);
        if (token.data.empty()) continue;
      }
    }
    tokenTag_ = tagNotLookedUp;
    if (treeWorkExhausted_ && !formatting_.empty()) dropFormattingList();
    const bool endOfFile = token.kind == TokenKind::endOfFile;
    process(token);
    if (observer_ != nullptr) observer_->tokenProcessed();
    if (endOfFile) break;
  }
  // Leave no scratch bits behind in the finished tree.
  while (!stack_.empty()) pop();
  for (const FormattingEntry& entry : formatting_)
    if (entry.node != nullptr) entry.node->builderFlags = 0;
  if (context_ != nullptr) {
    // The fragment's nodes are the children of the root html element: their list is moved whole.
    Node* fragment = document_.root();
    if (Node* first = fragmentHtml_->firstChild) {
      for (Node* child = first; child != nullptr; child = child->nextSibling) child->parent = fragment;
      first->previousSibling = fragment->lastChild;
      if (fragment->lastChild != nullptr)
        fragment->lastChild->nextSibling = first;
      else
        fragment->firstChild = first;
      fragment->lastChild = fragmentHtml_->lastChild;
      fragmentHtml_->firstChild = nullptr;
      fragmentHtml_->lastChild = nullptr;
    }
  }
}

void TreeBuilder::stopParsing() {
  while (!stack_.empty()) pop();
  stopped_ = true;
}

// The tree construction dispatcher.
void TreeBuilder::process(Token& token) {
  if (stack_.empty()) return processInMode(mode_, token);
  const Node* node = adjustedCurrentNode();
  if (node->ns == Namespace::html) return processInMode(mode_, token);
  const bool start = token.kind == TokenKind::startTag;
  const bool characters = token.kind == TokenKind::characters;
  if (isMathMlTextIntegrationPoint(*node)) {
    if (characters || (start && token.name != "mglyph" && token.name != "malignmark"))
      return processInMode(mode_, token);
  }
  if (start && node->is(Namespace::mathml, Tag::annotationXml) && token.name == "svg")
    return processInMode(mode_, token);
  if ((start || characters) && isHtmlIntegrationPoint(*node)) return processInMode(mode_, token);
  if (token.kind == TokenKind::endOfFile) return processInMode(mode_, token);
  processForeignContent(token);
}

void TreeBuilder::processInMode(InsertionMode mode, Token& token) {
  switch (mode) {
    case InsertionMode::initial: return initial(token);
    case InsertionMode::beforeHtml: return beforeHtml(token);
    case InsertionMode::beforeHead: return beforeHead(token);
    case InsertionMode::inHead: return inHead(token);
    case InsertionMode::inHeadNoscript: return inHeadNoscript(token);
    case InsertionMode::afterHead: return afterHead(token);
    case InsertionMode::inBody: return inBody(token);
    case InsertionMode::text: return text(token);
    case InsertionMode::inTable: return inTable(token);
    case InsertionMode::inTableText: return inTableText(token);
    case InsertionMode::inCaption: return inCaption(token);
    case InsertionMode::inColumnGroup: return inColumnGroup(token);
    case InsertionMode::inTableBody: return inTableBody(token);
    case InsertionMode::inRow: return inRow(token);
    case InsertionMode::inCell: return inCell(token);
    case InsertionMode::inTemplate: return inTemplate(token);
    case InsertionMode::afterBody: return afterBody(token);
    case InsertionMode::inFrameset: return inFrameset(token);
    case InsertionMode::afterFrameset: return afterFrameset(token);
    case InsertionMode::afterAfterBody: return afterAfterBody(token);
    case InsertionMode::afterAfterFrameset: return afterAfterFrameset(token);
  }
}

// ---- Creating and inserting nodes ----

InsertionPlace TreeBuilder::appropriatePlaceWithRepairs(Node* target) {
  InsertionPlace place{target, nullptr};
  if (fosterParenting_ && target->ns == Namespace::html &&
      (target->tag == Tag::table || target->tag == Tag::tbody || target->tag == Tag::tfoot ||
       target->tag == Tag::thead || target->tag == Tag::tr)) {
    document_.noteMovedNodes();
    const std::int32_t lastTemplate = topmostIndexOf(Tag::template_);
    const std::int32_t lastTable = topmostIndexOf(Tag::table);
    if (lastTemplate >= 0 && (lastTable < 0 || lastTemplate > lastTable)) {
      return {stack_[lastTemplate].node->templateContents, nullptr};
    }
    if (lastTable < 0) {
      place = {stack_.front().node, nullptr};  // fragment case
    } else if (Node* table = stack_[lastTable].node; table->parent != nullptr) {
      place = {table->parent, table};
    } else {
      place = {stack_[lastTable - 1].node, nullptr};
    }
  }
  if (place.parent->isHtml(Tag::template_)) place = {place.parent->templateContents, nullptr};
  return place;
}

Node* TreeBuilder::createElement(Namespace ns, std::string_view name, Tag tag,
                                 const std::vector<TokenAttribute>& attributes) {
  Node* element = document_.createNode(NodeKind::element);
  element->ns = ns;
  element->tag = tag;
  element->name.append(name);  // empty in a new node
  if (!attributes.empty()) {
    element->attributes.reserve(attributes.size());
    for (const TokenAttribute& attribute : attributes) {
      Attribute& added = element->attributes.emplace_back();
      added.name = attribute.name;
      added.value = attribute.value;
    }
  }
  if (element->isHtml(Tag::template_))
    element->templateContents = document_.createNode(NodeKind::documentFragment);
  return element;
}

Node* TreeBuilder::cloneElement(const Node& original) {
  // "Create an element for the token for which the element was created": the parser never
  // changes a formatting element's attributes, so the element itself holds the token's data.
  std::size_t steps = 2 * original.name.size() + 5;  // <name></name>
  for (const Attribute& attribute : original.attributes)
    steps += attribute.name.size() + attribute.value.size() + 4;  //  name="value"
  spendTreeWork(steps);
  Node* element = document_.createNode(NodeKind::element);
  element->ns = original.ns;
  element->tag = original.tag;
  element->name = original.name;
  element->attributes = original.attributes;
  return element;
}

Node* TreeBuilder::insertCreated(Node* element) {
  InsertionPlace place = appropriatePlace();
  place.parent->insertBefore(element, place.before);
  push(element);
  return element;
}

Node* TreeBuilder::insertHtmlElement(Token& token) {
  return insertCreated(createElement(Namespace::html, token.name, tokenTag(token), token.attributes));
}

Node* TreeBuilder::insertForeignElement(Token& token, Namespace ns) {
  std::string_view name = token.name;
  if (ns == Namespace::svg) name = adjustedSvgTagName(name);
  Node* element = document_.createElement(ns, name);
  element->attributes.reserve(token.attributes.size());
  for (const TokenAttribute& attribute : token.attributes) {
    Attribute adjusted{attribute.name, attribute.value, Namespace::none};
    if (ns == Namespace::svg) {
      if (std::string_view camel = adjustedSvgAttributeName(attribute.name); !camel.empty())
        adjusted.name.assign(camel);
    } else if (ns == Namespace::mathml && attribute.name == "definitionurl") {
      adjusted.name = "definitionURL";
    }
    if (const ForeignAttribute* foreign = adjustedForeignAttribute(attribute.name)) {
      adjusted.name.assign(foreign->localName);
      adjusted.ns = foreign->ns;
    }
    element->attributes.push_back(std::move(adjusted));
  }
  return insertCreated(element);
}

void TreeBuilder::insertCharacters(std::string_view data) {
  if (data.empty()) return;
  const InsertionPlace place = appropriatePlace();
  if (place.parent->kind == NodeKind::document) return;
  Node* previous = place.before != nullptr ? place.before->previousSibling : place.parent->lastChild;
  if (previous != nullptr && previous->kind == NodeKind::text) {
    previous->data.append(data);
    return;
  }
  Node* textNode = document_.createNode(NodeKind::text);
  textNode->data.append(data);  // a new node's text is empty: append copies without assign's checks
  place.parent->insertBefore(textNode, place.before);
}

void TreeBuilder::insertComment(const Token& token) {
  const InsertionPlace place = appropriatePlace();
  Node* comment = document_.createNode(NodeKind::comment);
  comment->data = token.data;
  place.parent->insertBefore(comment, place.before);
}

void TreeBuilder::insertCommentAt(const Token& token, Node* parent) {
  Node* comment = document_.createNode(NodeKind::comment);
  comment->data = token.data;
  parent->appendChild(comment);
}

void TreeBuilder::insertGenericRcdata(Token& token, TokenizerState state) {
  // The generic raw text and generic RCDATA element parsing algorithms.
  insertHtmlElement(token);
  tokenizer_.setState(state);
  originalMode_ = mode_;
  mode_ = InsertionMode::text;
}

// ---- The stack of open elements ----

Node* TreeBuilder::adjustedCurrentNode() const {
  if (context_ != nullptr && stack_.size() == 1) return context_;
  return stack_.back().node;
}

std::uint32_t TreeBuilder::keyOfOther(const Node& element) {
  // Foreign elements go by their ASCII-lower-cased name, which is what end tags in foreign content
  // are matched against: an interned tag's name among them by the tag (every one is lower case
  // but foreignObject), other names, and HTML names outside the interned tags, through the map.
  const bool foreign = element.ns != Namespace::html;
  if (foreign && element.tag != Tag::unknown && element.tag != Tag::foreignObject)
    return internedForeignKey(element.ns, element.tag);
  scratch_.clear();
  scratch_.push_back(static_cast<char>(element.ns));
  for (char c : element.name) scratch_.push_back(foreign && c >= 'A' && c <= 'Z' ? char(c + 32) : c);
  if (foreign) {
    const Tag lowerTag = tagFromName(std::string_view(scratch_).substr(1));
    if (lowerTag != Tag::unknown) return internedForeignKey(element.ns, lowerTag);
  }
  std::unordered_map<std::string, std::uint32_t>& dynamicKeys = rare().dynamicKeys;
  auto [it, inserted] =
      dynamicKeys.try_emplace(scratch_, static_cast<std::uint32_t>(internedKeyCount + dynamicKeys.size()));
  if (inserted) topmostByKey_.push_back(-1);
  return it->second;
}

inline void TreeBuilder::linkEntry(std::size_t index) {
  OpenElement& entry = stack_[index];
  const auto at = static_cast<std::int32_t>(index);
  entry.previousSameKey = topmostByKey_[entry.key];
  topmostByKey_[entry.key] = at;
  if (index == 0)
    entry.topmost.fill(-1);
  else
    entry.topmost = stack_[index - 1].topmost;
  for (unsigned sets = elementSets(*entry.node); sets != 0; sets &= sets - 1)
    entry.topmost[static_cast<std::size_t>(std::countr_zero(sets))] = at;
}

void TreeBuilder::push(Node* element) {
  const std::uint32_t key = keyOf(*element);
  // Filled in where it stands: an entry built aside and copied in was read back, in parts, before
  // its stores had landed.
  OpenElement& entry = stack_.emplace_back();
  entry.node = element;
  entry.key = key;
  linkEntry(stack_.size() - 1);
  element->builderFlags |= onStackFlag;
}

void TreeBuilder::unlinkEntriesFrom(std::size_t index) {
  for (std::size_t i = stack_.size(); i-- > index;) topmostByKey_[stack_[i].key] = stack_[i].previousSameKey;
}

void TreeBuilder::pop() {
  if (followSelectedness_ && stack_.back().node->isHtml(Tag::option))
    optionRemovedFromStack(stack_.back().node);
  popEntry();
}

void TreeBuilder::popEntry() {
  const OpenElement& entry = stack_.back();
  topmostByKey_[entry.key] = entry.previousSameKey;
  entry.node->builderFlags &= static_cast<std::uint8_t>(~onStackFlag);
  stack_.pop_back();
}

void TreeBuilder::popUntil(Tag tag) {
  const std::int32_t index = topmostIndexOf(tag);
  if (index < 0) return;
  while (static_cast<std::int32_t>(stack_.size()) > index) pop();
}

void TreeBuilder::popUntilOneOf(std::initializer_list<Tag> tags) {
  std::int32_t index = -1;
  for (Tag tag : tags) index = std::max(index, topmostIndexOf(tag));
  if (index < 0) return;
  while (static_cast<std::int32_t>(stack_.size()) > index) pop();
}

void TreeBuilder::removeFromStack(std::int32_t index) {
  // Entries below `index` do not depend on it; the ones above keep their keys and are linked
  // again where they now stand.
  if (index < 0) return;
  spendTreeWalk(stack_.size() - static_cast<std::size_t>(index), stackMoveSteps);
  const auto at = static_cast<std::size_t>(index);
  unlinkEntriesFrom(at);
  Node* removed = stack_[at].node;
  removed->builderFlags &= static_cast<std::uint8_t>(~onStackFlag);
  stack_.erase(stack_.begin() + index);
  for (std::size_t i = at; i < stack_.size(); ++i) linkEntry(i);
  if (followSelectedness_ && removed->isHtml(Tag::option)) optionRemovedFromStack(removed);
}

void TreeBuilder::insertIntoStack(std::int32_t index, Node* element) {
  spendTreeWalk(stack_.size() - static_cast<std::size_t>(index) + 1, stackMoveSteps);
  const auto at = static_cast<std::size_t>(index);
  const std::uint32_t key = keyOf(*element);
  unlinkEntriesFrom(at);
  stack_.insert(stack_.begin() + index, OpenElement{element, key, -1, {}});
  for (std::size_t i = at; i < stack_.size(); ++i) linkEntry(i);
  element->builderFlags |= onStackFlag;
}

std::int32_t TreeBuilder::stackIndexOf(const Node* element) const {
  if (element == nullptr || (element->builderFlags & onStackFlag) == 0) return -1;
  if (element->ns == Namespace::html && element->tag != Tag::unknown) {
    std::int32_t index = topmostByKey_[static_cast<std::size_t>(element->tag)];
    while (index >= 0 && stack_[index].node != element) index = stack_[index].previousSameKey;
    return index;
  }
  for (auto index = static_cast<std::int32_t>(stack_.size()) - 1; index >= 0; --index)
    if (stack_[index].node == element) return index;
  return -1;
}

std::int32_t TreeBuilder::topmostIndexOf(Namespace ns, std::string_view name, Tag tag) {
  if (tag != Tag::unknown) {
    if (ns == Namespace::html) return topmostIndexOf(tag);
    return topmostByKey_[internedForeignKey(ns, tag)];
  }
  if (rare_ == nullptr) return -1;
  scratch_.clear();
  scratch_.push_back(static_cast<char>(ns));
  scratch_.append(name);
  const auto it = rare_->dynamicKeys.find(scratch_);
  return it == rare_->dynamicKeys.end() ? -1 : topmostByKey_[it->second];
}

std::int32_t TreeBuilder::topmostIndexOf(Tag tag) const {
  return topmostByKey_[static_cast<std::size_t>(tag)];
}

bool TreeBuilder::hasInScope(Tag tag, ElementSet scope) const {
  const std::int32_t index = topmostIndexOf(tag);
  return index >= 0 && index >= stack_.back().topmost[scope];
}

bool TreeBuilder::hasInScope(std::initializer_list<Tag> tags, ElementSet scope) const {
  std::int32_t index = -1;
  for (Tag tag : tags) index = std::max(index, topmostIndexOf(tag));
  return index >= 0 && index >= stack_.back().topmost[scope];
}

bool TreeBuilder::hasNodeInScope(const Node* element, ElementSet scope) const {
  const std::int32_t index = stackIndexOf(element);
  return index >= 0 && index >= stack_.back().topmost[scope];
}

void TreeBuilder::generateImpliedEndTags(Tag except) {
  while (!stack_.empty()) {
    const Node* node = currentNode();
    if (node->ns != Namespace::html || node->tag == except || !hasImpliedEndTag(node->tag)) return;
    pop();
  }
}

void TreeBuilder::generateImpliedEndTagsThoroughly() {
  while (!stack_.empty()) {
    const Node* node = currentNode();
    if (node->ns != Namespace::html || !hasImpliedEndTagThoroughly(node->tag)) return;
    pop();
  }
}

void TreeBuilder::clearStackBackTo(std::initializer_list<Tag> tags) {
  while (!stack_.empty()) {
    const Node* node = currentNode();
    if (node->ns == Namespace::html && std::find(tags.begin(), tags.end(), node->tag) != tags.end())
      return;
    pop();
  }
}

void TreeBuilder::resetInsertionMode() {
  // "Reset the insertion mode appropriately", jumping between the elements that decide it.
  std::int32_t index = stack_.back().topmost[resetModeSet];
  while (index >= 0) {
    const bool last = index == 0;
    const Node* node = last && context_ != nullptr ? context_ : stack_[index].node;
    if (node->ns == Namespace::html) {
      switch (node->tag) {
        case Tag::td:
        case Tag::th:
          if (!last) {
            mode_ = InsertionMode::inCell;
            return;
          }
          break;
        case Tag::tr: mode_ = InsertionMode::inRow; return;
        case Tag::tbody:
        case Tag::thead:
        case Tag::tfoot: mode_ = InsertionMode::inTableBody; return;
        case Tag::caption: mode_ = InsertionMode::inCaption; return;
        case Tag::colgroup: mode_ = InsertionMode::inColumnGroup; return;
        case Tag::table: mode_ = InsertionMode::inTable; return;
        case Tag::template_: mode_ = templateModes_.back(); return;
        case Tag::head:
          if (!last) {
            mode_ = InsertionMode::inHead;
            return;
          }
          break;
        case Tag::body: mode_ = InsertionMode::inBody; return;
        case Tag::frameset: mode_ = InsertionMode::inFrameset; return;
        case Tag::html:
          mode_ = headElement_ == nullptr ? InsertionMode::beforeHead : InsertionMode::afterHead;
          return;
        default: break;
      }
    }
    if (last) break;
    index = stack_[index - 1].topmost[resetModeSet];
  }
  mode_ = InsertionMode::inBody;
}

// ---- The list of active formatting elements ----

namespace {

std::uint64_t formattingSignature(const Node& element) {
  // Attributes compare regardless of order (Noah's Ark clause): sum the per-attribute hashes.
  const std::hash<std::string_view> hash;
  std::uint64_t sum = static_cast<std::uint64_t>(element.tag) * 0x9E3779B97F4A7C15ull;
  for (const Attribute& attribute : element.attributes) {
    const std::uint64_t h = hash(attribute.name) * 31 + hash(attribute.value);
    sum += h ^ (h >> 29);
  }
  return sum;
}

// Attribute names are unique per element, so sorted by name the two lists must match pairwise.
bool sameAttributes(const Node& a, const Node& b) {
  if (a.attributes.size() != b.attributes.size()) return false;
  if (a.attributes.empty()) return true;
  auto sorted = [](const Node& node) {
    std::vector<const Attribute*> list;
    list.reserve(node.attributes.size());
    for (const Attribute& attribute : node.attributes) list.push_back(&attribute);
    std::sort(list.begin(), list.end(), [](const Attribute* x, const Attribute* y) {
      return x->ns != y->ns ? x->ns < y->ns : x->name < y->name;
    });
    return list;
  };
  const std::vector<const Attribute*> left = sorted(a);
  const std::vector<const Attribute*> right = sorted(b);
  for (std::size_t i = 0; i < left.size(); ++i)
    if (left[i]->ns != right[i]->ns || left[i]->name != right[i]->name || left[i]->value != right[i]->value)
      return false;
  return true;
}

constexpr std::uint64_t tagCountKey(std::uint32_t level, Tag tag) {
  return (std::uint64_t{1} << 63) | (std::uint64_t{level} << 16) | static_cast<std::uint64_t>(tag);
}

constexpr std::uint64_t signatureCountKey(std::uint32_t level, std::uint64_t signature) {
  return (signature ^ (std::uint64_t{level} * 0xC2B2AE3D27D4EB4Full)) & ~(std::uint64_t{1} << 63);
}

}  // namespace

void TreeBuilder::countFormatting(const FormattingEntry& entry, bool add) {
  for (const std::uint64_t key :
       {tagCountKey(entry.level, entry.node->tag), signatureCountKey(entry.level, entry.signature)}) {
    if (add) {
      ++formattingCounts_[key];
    } else if (std::uint32_t* count = formattingCounts_.find(key)) {
      --*count;
    }
  }
}

bool TreeBuilder::hasFormattingAfterLastMarker(Tag tag) const {
  const std::uint32_t* count = formattingCounts_.find(tagCountKey(markerLevel_, tag));
  return count != nullptr && *count != 0;
}

void TreeBuilder::pushFormatting(Node* element) {
  if (treeWorkExhausted_) return;
  const std::uint64_t signature = formattingSignature(*element);
  const std::uint32_t* found = formattingCounts_.find(signatureCountKey(markerLevel_, signature));
  if (found != nullptr && *found >= 3) {
    // Noah's Ark clause: at most three equal elements after the last marker.
    std::int32_t earliest = -1;
    int equal = 0;
    std::size_t walked = 0;
    for (auto index = static_cast<std::int32_t>(formatting_.size()) - 1; index >= 0; --index) {
      const FormattingEntry& entry = formatting_[index];
      if (entry.node == nullptr) break;
      ++walked;
      if (entry.signature == signature && entry.node->tag == element->tag &&
          entry.node->ns == element->ns && sameAttributes(*entry.node, *element)) {
        ++equal;
        earliest = index;
      }
    }
    spendTreeWalk(walked);
    if (equal >= 3) {
      // The entry that goes and the one that comes count under the same keys (same tag,
      // signature and marker level): the counts stay as they are.
      formatting_[earliest].node->builderFlags &= static_cast<std::uint8_t>(~inFormattingListFlag);
      formatting_.erase(formatting_.begin() + earliest);
      element->builderFlags |= inFormattingListFlag;
      formatting_.push_back({element, signature, markerLevel_});
      return;
    }
  }
  const FormattingEntry entry{element, signature, markerLevel_};
  countFormatting(entry, true);
  element->builderFlags |= inFormattingListFlag;
  formatting_.push_back(entry);
}

void TreeBuilder::insertMarker() {
  if (treeWorkExhausted_) return;
  formatting_.push_back({nullptr, 0, markerLevel_});
  ++markerLevel_;
}

void TreeBuilder::clearFormattingToLastMarker() {
  while (!formatting_.empty()) {
    const FormattingEntry entry = formatting_.back();
    formatting_.pop_back();
    if (entry.node == nullptr) {
      --markerLevel_;
      return;
    }
    countFormatting(entry, false);
    entry.node->builderFlags &= static_cast<std::uint8_t>(~inFormattingListFlag);
  }
  formattingCounts_.clear();
}

void TreeBuilder::removeFormatting(std::size_t index) {
  const FormattingEntry& entry = formatting_[index];
  if (entry.node != nullptr) {
    countFormatting(entry, false);
    entry.node->builderFlags &= static_cast<std::uint8_t>(~inFormattingListFlag);
  }
  formatting_.erase(formatting_.begin() + static_cast<std::ptrdiff_t>(index));
  // Zero counts stay in the map until the list empties, which saves the churn of erasing and
  // re-inserting the same keys paragraph after paragraph.
  if (formatting_.empty()) formattingCounts_.clear();
}

std::int32_t TreeBuilder::formattingIndexOf(const Node* element) {
  if (element == nullptr || (element->builderFlags & inFormattingListFlag) == 0) return -1;
  for (auto index = static_cast<std::int32_t>(formatting_.size()) - 1; index >= 0; --index) {
    if (formatting_[index].node == element) {
      spendTreeWalk(formatting_.size() - static_cast<std::size_t>(index));
      return index;
    }
  }
  return -1;
}

void TreeBuilder::spendTreeWork(std::size_t steps) {
  if (treeWorkLeft_ >= steps) {
    treeWorkLeft_ -= steps;
    return;
  }
  treeWorkLeft_ = 0;
  treeWorkExhausted_ = true;
  document_.noteWorkExhausted();
}

void TreeBuilder::spendTreeWalk(std::size_t entries, std::size_t stepsPerEntry) {
  if (entries > freeWalkSteps) spendTreeWork((entries - freeWalkSteps) * stepsPerEntry);
}

void TreeBuilder::dropFormattingList() {
  for (const FormattingEntry& entry : formatting_)
    if (entry.node != nullptr) entry.node->builderFlags &= static_cast<std::uint8_t>(~inFormattingListFlag);
  formatting_.clear();
  formattingCounts_.clear();
  markerLevel_ = 0;
}

void TreeBuilder::reconstructFormatting() {
  // "Reconstruct the active formatting elements".
  if (formatting_.empty() || treeWorkExhausted_) return;
  const FormattingEntry& lastEntry = formatting_.back();
  if (lastEntry.node == nullptr || (lastEntry.node->builderFlags & onStackFlag) != 0) return;
  std::size_t index = formatting_.size() - 1;
  while (index > 0) {
    const FormattingEntry& entry = formatting_[index - 1];
    if (entry.node == nullptr || (entry.node->builderFlags & onStackFlag) != 0) break;
    --index;
  }
  // Cut short once the work is used up: the entries not yet rebuilt keep their closed elements.
  for (; index < formatting_.size() && !treeWorkExhausted_; ++index) {
    Node* old = formatting_[index].node;
    Node* element = insertCreated(cloneElement(*old));
    old->builderFlags &= static_cast<std::uint8_t>(~inFormattingListFlag);
    element->builderFlags |= inFormattingListFlag;
    formatting_[index].node = element;
  }
}

// ---- Foreign content helpers ----

bool TreeBuilder::isMathMlTextIntegrationPoint(const Node& element) const {
  if (element.ns != Namespace::mathml) return false;
  switch (element.tag) {
    case Tag::mi:
    case Tag::mo:
    case Tag::mn:
    case Tag::ms:
    case Tag::mtext: return true;
    default: return false;
  }
}

namespace {

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x + 32);
    if (y >= 'A' && y <= 'Z') y = char(y + 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

bool TreeBuilder::isHtmlIntegrationPoint(const Node& element) const {
  if (element.ns == Namespace::svg)
    return element.tag == Tag::foreignObject || element.tag == Tag::desc || element.tag == Tag::title;
  if (element.ns != Namespace::mathml || element.tag != Tag::annotationXml) return false;
  for (const Attribute& attribute : element.attributes) {
    if (attribute.name == "encoding" && attribute.ns == Namespace::none)
      return equalsIgnoringAsciiCase(attribute.value, "text/html") ||
             equalsIgnoringAsciiCase(attribute.value, "application/xhtml+xml");
  }
  return false;
}

void TreeBuilder::setQuirksFromDoctype(const Token& token) {
  document_.setQuirksMode(quirksModeForDoctype(token));
}

}  // namespace html::detail
