// Option selectedness as the tree builder sees it, and the selectedcontent element: when the
// parser takes the selected option of a select off the stack of open elements, the option's
// children are copied into the select's enabled selectedcontent element ("maybe clone an option
// into selectedcontent").
#include "html/detail/TreeBuilder.hpp"

#include <string_view>
#include <vector>

namespace html::detail {
namespace {

const Attribute* findAttribute(const Node& element, std::string_view name) {
  for (const Attribute& attribute : element.attributes)
    if (attribute.ns == Namespace::none && attribute.name == name) return &attribute;
  return nullptr;
}

bool hasAttribute(const Node& element, std::string_view name) {
  return findAttribute(element, name) != nullptr;
}

// True when a select without the multiple attribute has a display size of 1: its size attribute
// is absent, is not a valid non-negative integer ("rules for parsing non-negative integers"), or
// is 0 or 1.
bool hasDisplaySizeOne(const Node& select) {
  const Attribute* size = findAttribute(select, "size");
  if (size == nullptr) return true;
  std::string_view text = size->value;
  while (!text.empty() && isHtmlWhitespace(text.front())) text.remove_prefix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.front() < '0' || text.front() > '9') return true;
  if (negative) return true;  // below zero is an error; "-0" is zero
  unsigned value = 0;         // saturates at 2: only "0, 1 or more" matters
  for (std::size_t i = 0; i < text.size() && text[i] >= '0' && text[i] <= '9' && value < 2; ++i)
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  return value <= 1;
}

bool isOptionDisabled(const Node& option, bool inDisabledGroup) {
  return inDisabledGroup || hasAttribute(option, "disabled");
}

}  // namespace

// The work that selectedness may cost a parse: ancestor and subtree steps, and copied nodes. A
// document that uses customizable selects needs a few steps per option; only a hostile input
// (thousands of selected options under deep markup, say) comes near these bounds, which keep
// the parse linear in its input. Once they are used up, selectedcontent elements keep what
// they hold for the rest of the parse.
bool TreeBuilder::spendSelectWork(std::size_t steps) {
  if (selectWorkLeft_ >= steps) {
    selectWorkLeft_ -= steps;
    return true;
  }
  stopFollowingSelectedness();
  return false;
}

void TreeBuilder::stopFollowingSelectedness() {
  selectWorkLeft_ = 0;
  followSelectedness_ = false;
}

void TreeBuilder::selectedContentInserted() {
  if (selectWorkLeft_ > 0) followSelectedness_ = true;
}

TreeBuilder::OptionOwner TreeBuilder::ownerFrom(Node* ancestor) {
  // "Option element nearest ancestor select", for an option whose parent is `ancestor`.
  const Node* group = nullptr;
  for (Node* node = ancestor; node != nullptr && node->kind == NodeKind::element;
       node = node->parent) {
    if (!spendSelectWork(1)) return {};
    if (node->ns != Namespace::html) continue;
    switch (node->tag) {
      case Tag::datalist:
      case Tag::hr:
      case Tag::option: return {};
      case Tag::optgroup:
        if (group != nullptr) return {};
        group = node;
        break;
      case Tag::select:
        return {node, group != nullptr, group != nullptr && hasAttribute(*group, "disabled")};
      default: break;
    }
  }
  return {};
}

namespace {

// Calls `visit(option, inDisabledGroup)` for each option in `root`'s subtree, in tree order, whose
// nearest ancestor select is the one that `root` hangs from: options inside a nested select, a
// datalist, an hr, another option or a second optgroup are skipped. `outer` says whether an
// optgroup (and a disabled one) already stands between `root` and that select. Returns false
// when `step` refuses to go on.
struct GroupAbove {
  bool inGroup = false;
  bool disabled = false;
};

template <typename Step, typename Visit>
bool forEachListedOption(Node* root, GroupAbove outer, Step step, Visit visit) {
  const Node* group = nullptr;  // an optgroup inside `root`'s subtree that holds `node`
  Node* node = root->firstChild;
  while (node != nullptr) {
    if (!step()) return false;
    bool descend = node->kind == NodeKind::element;
    if (descend && node->ns == Namespace::html) {
      switch (node->tag) {
        case Tag::select:
        case Tag::datalist:
        case Tag::hr: descend = false; break;
        case Tag::option:
          visit(node, group != nullptr ? hasAttribute(*group, "disabled") : outer.disabled);
          descend = false;
          break;
        case Tag::optgroup:
          if (group != nullptr || outer.inGroup)
            descend = false;
          else
            group = node;
          break;
        default: break;
      }
    }
    if (descend && node->firstChild != nullptr) {
      node = node->firstChild;
      continue;
    }
    while (true) {
      if (node == group) group = nullptr;
      if (node->nextSibling != nullptr) {
        node = node->nextSibling;
        break;
      }
      node = node->parent;
      if (node == root) {
        node = nullptr;
        break;
      }
    }
  }
  return true;
}

}  // namespace

TreeBuilder::SelectState* TreeBuilder::selectState(Node* select) {
  // Built on first use from the options the select holds now: the last one with the selected
  // attribute, else (display size 1) the first one that is not disabled. Later insertions and
  // removals then update it as the standard's selectedness rules do.
  std::unordered_map<const Node*, SelectState>& selectStates = rare().selectStates;
  if (auto it = selectStates.find(select); it != selectStates.end()) return &it->second;
  SelectState state;
  state.multiple = hasAttribute(*select, "multiple");
  state.displaySizeOne = hasDisplaySizeOne(*select);
  if (!state.multiple) {
    Node* firstEnabled = nullptr;
    const bool complete = forEachListedOption(
        select, GroupAbove{}, [this] { return spendSelectWork(1); },
        [&](Node* option, bool inDisabledGroup) {
          if (hasAttribute(*option, "selected"))
            state.selected = option;
          else if (firstEnabled == nullptr && !isOptionDisabled(*option, inDisabledGroup))
            firstEnabled = option;
        });
    if (!complete) return nullptr;
    if (state.selected == nullptr && state.displaySizeOne) state.selected = firstEnabled;
  }
  return &selectStates.emplace(select, state).first->second;
}

Node* TreeBuilder::firstEnabledOption(Node* select) {
  Node* first = nullptr;
  forEachListedOption(
      select, GroupAbove{}, [this, &first] { return first == nullptr && spendSelectWork(1); },
      [&first](Node* option, bool inDisabledGroup) {
        if (first == nullptr && !isOptionDisabled(*option, inDisabledGroup)) first = option;
      });
  return first;
}

void TreeBuilder::optionInserted(Node* option) {
  const OptionOwner owner = ownerFrom(option->parent);
  if (owner.select == nullptr) return;
  const bool known = rare_ != nullptr && rare_->selectStates.contains(owner.select);
  SelectState* state = selectState(owner.select);
  if (state == nullptr || !known || state->multiple) return;  // a new state already counts it
  if (hasAttribute(*option, "selected")) {
    state->selected = option;  // inserted with its selectedness true: the others lose theirs
  } else if (state->selected == nullptr && state->displaySizeOne &&
             !isOptionDisabled(*option, owner.inDisabledGroup)) {
    state->selected = option;  // the selectedness setting algorithm
  }
}

void TreeBuilder::optionRemovedFromStack(Node* option) {
  const OptionOwner owner = ownerFrom(option->parent);
  if (owner.select == nullptr) return;
  SelectState* state = selectState(owner.select);
  if (state == nullptr || state->multiple || state->selected != option) return;
  Node* selectedContent = enabledSelectedContent(owner.select);
  if (selectedContent == nullptr) return;
  cloneOptionInto(option, selectedContent, owner.select, *state);
}

Node* TreeBuilder::enabledSelectedContent(Node* select) {
  // "Get a select's enabled selectedcontent": the first selectedcontent descendant in tree
  // order, unless that one is disabled (inside an option, inside another selectedcontent, or
  // under a second select).
  Node* found = nullptr;
  for (Node* node = select->firstChild; node != nullptr;) {
    if (!spendSelectWork(1)) return nullptr;
    if (node->isHtml(Tag::selectedcontent)) {
      found = node;
      break;
    }
    if (node->firstChild != nullptr) {
      node = node->firstChild;
      continue;
    }
    while (node != select && node->nextSibling == nullptr) node = node->parent;
    node = node == select ? nullptr : node->nextSibling;
  }
  if (found == nullptr) return nullptr;
  int selects = 0;
  for (const Node* node = found->parent; node != nullptr && node->kind == NodeKind::element;
       node = node->parent) {
    if (!spendSelectWork(1)) return nullptr;
    if (node->ns != Namespace::html) continue;
    if (node->tag == Tag::option || node->tag == Tag::selectedcontent) return nullptr;
    if (node->tag == Tag::select && ++selects > 1) return nullptr;
  }
  return found;
}

Node* TreeBuilder::copyTree(const Node& original) {
  // "Clone a node" with its subtree (template contents included), with an explicit stack.
  auto shallow = [this](const Node& from) -> Node* {
    if (copiesLeft_ == 0) return nullptr;
    --copiesLeft_;
    Node* copy = document_.createNode(from.kind);
    copy->ns = from.ns;
    copy->tag = from.tag;
    copy->name = from.name;
    copy->attributes = from.attributes;
    copy->data = from.data;
    if (from.doctypeIds) copy->setDoctypeIds(from.publicId(), from.systemId());
    return copy;
  };
  Node* root = shallow(original);
  if (root == nullptr) return nullptr;
  std::vector<std::pair<const Node*, Node*>> pending{{&original, root}};
  while (!pending.empty()) {
    const auto [from, to] = pending.back();
    pending.pop_back();
    if (from->templateContents != nullptr) {
      to->templateContents = shallow(*from->templateContents);
      if (to->templateContents == nullptr) return nullptr;
      pending.emplace_back(from->templateContents, to->templateContents);
    }
    for (const Node* child = from->firstChild; child != nullptr; child = child->nextSibling) {
      Node* copy = shallow(*child);
      if (copy == nullptr) return nullptr;
      to->appendChild(copy);
      if (child->firstChild != nullptr || child->templateContents != nullptr)
        pending.emplace_back(child, copy);
    }
  }
  return root;
}

void TreeBuilder::cloneOptionInto(Node* option, Node* selectedContent, Node* select,
                                  SelectState& state) {
  // "Clone an option into a selectedcontent": copies of the option's children replace the
  // selectedcontent's children. Replacing them may take the selected option itself out of the
  // select (an option parsed inside the selectedcontent), and the copies may bring options in.
  std::vector<Node*> copies;
  for (const Node* child = option->firstChild; child != nullptr; child = child->nextSibling) {
    Node* copy = copyTree(*child);
    if (copy == nullptr) {
      stopFollowingSelectedness();  // out of copies: stop here, the tree unchanged
      return;
    }
    copies.push_back(copy);
  }
  document_.noteMovedNodes();
  while (Node* child = selectedContent->firstChild) child->remove();
  if (state.selected != nullptr && ownerFrom(state.selected->parent).select != select)
    state.selected = state.displaySizeOne ? firstEnabledOption(select) : nullptr;
  for (Node* copy : copies) selectedContent->appendChild(copy);
  if (!followSelectedness_) return;  // the work bound was reached on the way
  // The copies are inserted in tree order: the last one that carries selected wins, and with none
  // selected at all the first copy that is not disabled becomes the selected option.
  const OptionOwner place = ownerFrom(selectedContent);
  if (place.select != select) return;
  Node* firstEnabled = nullptr;
  forEachListedOption(
      selectedContent, GroupAbove{place.inGroup, place.inDisabledGroup},
      [this] { return spendSelectWork(1); },
      [&](Node* copy, bool inDisabledGroup) {
        if (hasAttribute(*copy, "selected"))
          state.selected = copy;
        else if (firstEnabled == nullptr && !isOptionDisabled(*copy, inDisabledGroup))
          firstEnabled = copy;
      });
  if (state.selected == nullptr && state.displaySizeOne) state.selected = firstEnabled;
}

}  // namespace html::detail
