#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "html/Node.hpp"
#include "html/Tags.hpp"
#include "html/Tokenizer.hpp"
#include "html/detail/TokenizerMachine.hpp"

namespace html::detail {

/// The insertion modes of the WHATWG tree construction stage.
enum class InsertionMode : std::uint8_t {
  initial,
  beforeHtml,
  beforeHead,
  inHead,
  inHeadNoscript,
  afterHead,
  inBody,
  text,
  inTable,
  inTableText,
  inCaption,
  inColumnGroup,
  inTableBody,
  inRow,
  inCell,
  inTemplate,
  afterBody,
  inFrameset,
  afterFrameset,
  afterAfterBody,
  afterAfterFrameset,
};

/// Element sets that the tree builder looks for on the stack of open elements. For each, every
/// stack entry records the index of the topmost member at or below it, so "has an element in
/// scope" is two lookups instead of a walk.
enum ElementSet : std::uint8_t {
  defaultScopeSet,       // "has an element in scope"
  listItemScopeSet,      // "has an element in list item scope"
  buttonScopeSet,        // "has an element in button scope"
  tableScopeSet,         // "has an element in table scope"
  specialSet,            // the special category
  specialButAddressDivPSet,
  htmlElementSet,        // every element in the HTML namespace
  resetModeSet,          // elements that decide "reset the insertion mode appropriately"
  elementSetCount,
};

/// Where a node goes: inside `parent`, before `before` (null: after its last child).
struct InsertionPlace {
  Node* parent = nullptr;
  Node* before = nullptr;
};

/// One entry of the stack of open elements.
struct OpenElement {
  Node* node;
  std::uint32_t key;                // interned (namespace, name) key of the element
  std::int32_t previousSameKey;     // index of the next lower entry with the same key, or -1
  std::array<std::int32_t, elementSetCount> topmost;  // topmost member of each set at or below
};

/// One entry of the list of active formatting elements; `node` is null for a marker.
struct FormattingEntry {
  Node* node;
  std::uint64_t signature;  // tag and attributes, order-independent (Noah's Ark clause)
  std::uint32_t level;      // number of markers before this entry
};

/// Counters keyed by 64-bit keys in one flat open-addressing table: no allocation per key, and
/// clear() is linear in the number of keys used since the last clear, not in the capacity.
class KeyCounts {
public:
  /// The counter of `key`, inserted as zero when absent.
  std::uint32_t& operator[](std::uint64_t key);
  /// The counter of `key`, or null when absent.
  std::uint32_t* find(std::uint64_t key);
  const std::uint32_t* find(std::uint64_t key) const;
  void clear();
  std::size_t capacity() const { return slots_.size(); }

private:
  struct Slot {
    std::uint64_t key = 0;
    std::uint32_t count = 0;
    bool used = false;
  };
  std::size_t slotOf(std::uint64_t key) const;
  void grow();
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> usedSlots_;
};

/// The per-parse working storage of the tree builder, kept between parses on the same thread
/// so that parsing many short fragments does not allocate it again each time. A builder works
/// in it where it lies, so that taking it and giving it back costs next to nothing.
/// Keys of the stack's entries: an interned tag's in each of the HTML, SVG and MathML namespaces
/// (foreign elements by their ASCII-lower-cased name), then the names outside them as they come.
inline constexpr std::size_t internedKeyCount = 3 * tagCount;

struct TreeBuilderScratch {
  std::vector<OpenElement> stack;
  std::vector<FormattingEntry> formatting;
  std::vector<std::int32_t> topmostByKey;
  std::vector<InsertionMode> templateModes;
  KeyCounts formattingCounts;
  Token token;
  bool inUse = false;  // by a tree builder that is alive on this thread
  // topmostByKey holds internedKeyCount entries, all -1: the last builder's stack ended empty, and every
  // entry that is not -1 names an entry of the stack.
  bool topmostCleared = false;
};

/// Told by the tree builder after each token that it has processed (a page streamer that writes
/// out what the parse can no longer change).
class TokenObserver {
public:
  virtual void tokenProcessed() = 0;

protected:
  ~TokenObserver() = default;
};

/// The WHATWG HTML tree builder with scripting disabled, for document and fragment parsing.
class TreeBuilder {
public:
  TreeBuilder(Document& document, std::string_view input);
  /// Reads the input from `source` as far as it needs it.
  TreeBuilder(Document& document, TextSource& source);
  ~TreeBuilder();
  TreeBuilder(const TreeBuilder&) = delete;
  TreeBuilder& operator=(const TreeBuilder&) = delete;

  /// Prepares the fragment parsing algorithm with the given context element.
  void setFragmentContext(std::string_view contextName, Namespace contextNamespace);
  /// Runs the tokenizer to the end of the input, building the tree.
  void run();

  // Read-only views for a token observer, between tokens.
  void setTokenObserver(TokenObserver* observer) { observer_ = observer; }
  const std::vector<OpenElement>& openElements() const { return stack_; }
  bool framesetOk() const { return framesetOk_; }
  const Node* formElement() const { return formElement_; }
  const Node* headElement() const { return headElement_; }

private:
  // The tree construction dispatcher and the insertion modes, one function per mode.
  void process(Token& token);
  void processInMode(InsertionMode mode, Token& token);
  void processForeignContent(Token& token);
  void initial(Token& token);
  void beforeHtml(Token& token);
  void beforeHead(Token& token);
  void inHead(Token& token);
  void inHeadNoscript(Token& token);
  void afterHead(Token& token);
  void inBody(Token& token);
  void text(Token& token);
  void inTable(Token& token);
  void inTableText(Token& token);
  void inCaption(Token& token);
  void inColumnGroup(Token& token);
  void inTableBody(Token& token);
  void inRow(Token& token);
  void inCell(Token& token);
  void inTemplate(Token& token);
  void afterBody(Token& token);
  void inFrameset(Token& token);
  void afterFrameset(Token& token);
  void afterAfterBody(Token& token);
  void afterAfterFrameset(Token& token);

  // Parts of "in body" shared with other modes.
  void inBodyStartTag(Token& token, Tag tag);
  void inBodyEndTag(Token& token, Tag tag);
  void inBodyCharacters(std::string_view data);
  void anyOtherEndTagInBody(Token& token);
  bool adoptionAgency(Tag subject);
  void closePElement();
  void closeCell();
  void inTableAnythingElse(Token& token);

  // Creating and inserting nodes.
  /// "Appropriate place for inserting a node", with foster parenting.
  InsertionPlace appropriatePlace(Node* overrideTarget = nullptr) {
    Node* target = overrideTarget != nullptr ? overrideTarget : currentNode();
    if (!fosterParenting_ && !target->isHtml(Tag::template_)) return {target, nullptr};
    return appropriatePlaceWithRepairs(target);
  }
  /// The same where foster parenting is on or the target is a template.
  InsertionPlace appropriatePlaceWithRepairs(Node* target);
  /// An element named `name` whose interned name is `tag`, with the token's attributes.
  Node* createElement(Namespace ns, std::string_view name, Tag tag,
                      const std::vector<TokenAttribute>& attributes);
  /// The interned tag of a tag token's name, looked up once per token (a mode that renames the
  /// token sets `tokenTag_` with it).
  Tag tokenTag(const Token& token) {
    if (&token != token_) return tagFromName(token.name);
    if (tokenTag_ == tagNotLookedUp) tokenTag_ = tagFromName(token.name);
    return tokenTag_;
  }
  static constexpr Tag tagNotLookedUp = static_cast<Tag>(0xFFFF);
  Node* cloneElement(const Node& original);
  Node* insertHtmlElement(Token& token);
  Node* insertForeignElement(Token& token, Namespace ns);
  Node* insertCreated(Node* element);
  void insertCharacters(std::string_view data);
  void insertComment(const Token& token);
  void insertCommentAt(const Token& token, Node* parent);
  void insertGenericRcdata(Token& token, TokenizerState state);

  // The stack of open elements. `pop` and `removeFromStack` take an element off for good (an
  // option then updates its select's selectedcontent); `popEntry` only moves entries around.
  Node* currentNode() const { return stack_.back().node; }
  Node* adjustedCurrentNode() const;
  std::uint32_t keyOf(const Node& element) {
    if (element.ns == Namespace::html && element.tag != Tag::unknown) return static_cast<std::uint32_t>(element.tag);
    return keyOfOther(element);
  }
  /// keyOf for a foreign element or an HTML element outside the interned tags.
  std::uint32_t keyOfOther(const Node& element);
  /// The key of the SVG or MathML elements whose lower-cased name is `tag`'s name.
  static std::uint32_t internedForeignKey(Namespace ns, Tag tag) {
    return static_cast<std::uint32_t>((ns == Namespace::svg ? tagCount : 2 * tagCount) + static_cast<std::size_t>(tag));
  }
  void push(Node* element);
  /// Sets the scope bookkeeping of the entry at `index` from the entries below it.
  void linkEntry(std::size_t index);
  /// Undoes linkEntry for the entries from `index` up, topmost first.
  void unlinkEntriesFrom(std::size_t index);
  void pop();
  void popEntry();
  void popUntil(Tag tag);            // pops until an HTML element `tag` has been popped
  void popUntilOneOf(std::initializer_list<Tag> tags);
  void removeFromStack(std::int32_t index);
  void insertIntoStack(std::int32_t index, Node* element);
  std::int32_t stackIndexOf(const Node* element) const;
  std::int32_t topmostIndexOf(Tag tag) const;
  /// Topmost element with this key: HTML by name, foreign by ASCII-lower-cased name. `tag`: the
  /// interned tag of `name` (a foreign name is taken in lower case).
  std::int32_t topmostIndexOf(Namespace ns, std::string_view name, Tag tag);
  bool hasInScope(Tag tag, ElementSet scope) const;
  bool hasNodeInScope(const Node* element, ElementSet scope) const;
  bool hasInScope(std::initializer_list<Tag> tags, ElementSet scope) const;
  void generateImpliedEndTags(Tag except = Tag::unknown);
  void generateImpliedEndTagsThoroughly();
  void clearStackBackTo(std::initializer_list<Tag> tags);
  void resetInsertionMode();

  // The list of active formatting elements.
  void pushFormatting(Node* element);
  void insertMarker();
  void clearFormattingToLastMarker();
  void removeFormatting(std::size_t index);
  std::int32_t formattingIndexOf(const Node* element);
  void reconstructFormatting();

  // The bound of the work that markup can multiply (TreeBuilder.cpp: treeWorkPerInputByte).
  // Rebuilt and adopted formatting elements cost their size, walks of the list of active
  // formatting elements and rearrangements of the stack of open elements one step per entry
  // past the first few.
  // A parse that uses the bound up records it on its Document. A fragment parse stops at the next
  // token; a document parse forgets the list of active formatting elements there and keeps no
  // list from then on: nothing is rebuilt or adopted any more, every other step goes on as before.
  void spendTreeWork(std::size_t steps);
  /// Spends the steps of a walk over `entries` entries, past the first few.
  void spendTreeWalk(std::size_t entries, std::size_t stepsPerEntry = 1);
  void dropFormattingList();

  // Option selectedness and the selectedcontent element (TreeBuilderSelectedContent.cpp).
  struct OptionOwner {
    Node* select = nullptr;        // the select whose list of options holds the option
    bool inGroup = false;          // an optgroup stands between them
    bool inDisabledGroup = false;  // and it has the disabled attribute
  };
  struct SelectState {
    Node* selected = nullptr;  // the option whose selectedness is true, if any
    bool multiple = false;
    bool displaySizeOne = true;
  };
  void selectedContentInserted();
  void optionInserted(Node* option);
  void optionRemovedFromStack(Node* option);
  OptionOwner ownerFrom(Node* ancestor);
  SelectState* selectState(Node* select);
  Node* firstEnabledOption(Node* select);
  Node* enabledSelectedContent(Node* select);
  void cloneOptionInto(Node* option, Node* selectedContent, Node* select, SelectState& state);
  Node* copyTree(const Node& original);
  bool spendSelectWork(std::size_t steps);
  void stopFollowingSelectedness();

  // Foreign content.
  bool isMathMlTextIntegrationPoint(const Node& element) const;
  bool isHtmlIntegrationPoint(const Node& element) const;

  void setQuirksFromDoctype(const Token& token);
  void stopParsing();
  /// The thread's spare working storage, or `own` (made now) when another builder has it.
  static TreeBuilderScratch& claimScratch(std::unique_ptr<TreeBuilderScratch>& own);
  void prepareScratch();

  Document& document_;
  TokenizerMachine tokenizer_;
  Node* documentNode_ = nullptr;
  InsertionMode mode_ = InsertionMode::initial;
  InsertionMode originalMode_ = InsertionMode::initial;
  std::unique_ptr<TreeBuilderScratch> ownScratch_;
  TreeBuilderScratch& storage_;
  std::vector<InsertionMode>& templateModes_ = storage_.templateModes;
  std::vector<OpenElement>& stack_ = storage_.stack;
  std::vector<std::int32_t>& topmostByKey_ = storage_.topmostByKey;
  std::vector<FormattingEntry>& formatting_ = storage_.formatting;
  // Counts of list entries after each marker, by (level, signature) and by (level, tag): the
  // Noah's Ark clause and "the last element with this tag name after the last marker" check them
  // before walking the list.
  std::uint32_t markerLevel_ = 0;
  KeyCounts& formattingCounts_ = storage_.formattingCounts;
  void countFormatting(const FormattingEntry& entry, bool add);
  bool hasFormattingAfterLastMarker(Tag tag) const;
  Node* headElement_ = nullptr;
  Node* formElement_ = nullptr;
  Node* context_ = nullptr;       // fragment case only
  Node* fragmentHtml_ = nullptr;  // fragment case only: the root html element
  bool framesetOk_ = true;
  bool fosterParenting_ = false;
  bool ignoreLineFeed_ = false;
  bool stopped_ = false;
  std::string pendingTableText_;
  bool pendingTableTextHasNonSpace_ = false;
  std::string scratch_;
  // Selectedness is followed only once a selectedcontent element exists: before that no option's
  // content is ever copied. The work it may do is bounded by the input's size (see
  // spendSelectWork); a parse that uses it up stops updating selectedcontent elements.
  bool followSelectedness_ = false;
  std::size_t selectWorkLeft_;
  std::size_t copiesLeft_;
  std::size_t treeWorkLeft_;
  bool treeWorkExhausted_ = false;
  // State that few parses need (unknown and foreign element names, a second html or body start
  // tag, select elements), made on first use: a short fragment then neither makes nor frees it.
  struct RareState {
    std::unordered_map<std::string, std::uint32_t> dynamicKeys;
    std::unordered_set<std::string> htmlAttributeNames;  // of the root html element
    std::unordered_set<std::string> bodyAttributeNames;  // of the body element
    std::unordered_map<const Node*, SelectState> selectStates;
  };
  std::unique_ptr<RareState> rare_;
  RareState& rare() {
    if (rare_ == nullptr) rare_ = std::make_unique<RareState>();
    return *rare_;
  }
  Token* token_ = &storage_.token;
  Tag tokenTag_ = tagNotLookedUp;  // of the token being processed
  TokenObserver* observer_ = nullptr;
};

/// Bits of `Node::builderFlags`.
inline constexpr std::uint8_t onStackFlag = 1;
inline constexpr std::uint8_t inFormattingListFlag = 2;

/// True for the characters the tree builder calls whitespace: TAB, LF, FF, CR, SPACE.
constexpr bool isHtmlWhitespace(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

/// Length of the whitespace run at the start of `data`.
std::size_t leadingWhitespace(std::string_view data);

/// The whitespace characters of `data`, in order: what is left of a run of character tokens in
/// a mode that inserts whitespace and ignores every other character.
std::string whitespaceOnly(std::string_view data);

}  // namespace html::detail
