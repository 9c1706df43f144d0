#include "html/Node.hpp"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include <sys/mman.h>

namespace html {
namespace {

// Chunks of the documents freed on this thread, up to keptChunkBytes in all, kept for the next
// documents: parsing messages one after another then reuses memory already mapped instead of
// faulting in new pages for every message (the allocator hands blocks of this size back to the
// system when they are freed).
constexpr std::size_t keptChunkBytes = std::size_t{2} << 20;

struct SpareChunks {
  struct Spare {
    Node* nodes;
    std::size_t capacity;
  };
  std::vector<Spare> chunks;
  std::size_t bytes = 0;
  bool alive = true;  // false once the thread's storage is being freed
  SpareChunks() = default;
  SpareChunks(const SpareChunks&) = delete;
  SpareChunks& operator=(const SpareChunks&) = delete;
  ~SpareChunks() {
    for (const Spare& spare : chunks) ::operator delete(spare.nodes);
    chunks.clear();
    alive = false;
  }

  // A kept chunk of at least `capacity` nodes, or {nullptr, 0}.
  Spare take(std::size_t capacity) {
    if (!alive) return {nullptr, 0};
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      if (chunks[i].capacity < capacity) continue;
      const Spare spare = chunks[i];
      chunks.erase(chunks.begin() + static_cast<std::ptrdiff_t>(i));
      bytes -= spare.capacity * sizeof(Node);
      return spare;
    }
    return {nullptr, 0};
  }

  // Keeps the memory of a chunk whose nodes are destroyed, or frees it.
  void give(Node* nodes, std::size_t capacity) {
    if (!alive || bytes + capacity * sizeof(Node) > keptChunkBytes) {
      ::operator delete(nodes);
      return;
    }
    chunks.push_back({nodes, capacity});
    bytes += capacity * sizeof(Node);
  }
};

SpareChunks& spareChunks() {
  thread_local SpareChunks spare;
  return spare;
}

}  // namespace

// Nodes live in chunks that double in size up to a limit: stable addresses, few allocations for
// small trees, and freeing walks the chunks, never the tree. A parser sizes the first chunk from
// its input (reserveNodes), so a short fragment takes one small chunk and a page starts large.
// The large chunks are 2 MiB aligned blocks that the kernel may back with huge pages, which
// saves most page faults of a big page.
struct Document::Arena {
  static constexpr std::size_t firstChunkSize = 16;
  static constexpr std::size_t hugePageBytes = std::size_t{2} << 20;
  static constexpr std::size_t largestChunkSize = hugePageBytes / sizeof(Node);

  struct Chunk {
    Node* nodes;
    std::size_t capacity;
    std::size_t used;
    bool aligned;
  };
  std::vector<Chunk> chunks;
  std::size_t nextCapacity = firstChunkSize;
  // Nodes given back, linked through nextSibling; they are reused before the chunks grow.
  Node* released = nullptr;
  // Nodes handed out since the arena was last new or recycled, those handed out again counted again.
  std::size_t handedOut = 0;
  std::size_t live = 0;
  std::size_t peak = 0;

  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() { clear(); }

  // Destroys every node and gives the chunks back: the arena is as new, its list of chunks keeps
  // its room.
  void clear() {
    for (Chunk& chunk : chunks) {
      for (std::size_t i = 0; i < chunk.used; ++i) chunk.nodes[i].~Node();
      if (chunk.aligned)
        std::free(chunk.nodes);
      else
        spareChunks().give(chunk.nodes, chunk.capacity);
    }
    chunks.clear();
    nextCapacity = firstChunkSize;
    released = nullptr;
    handedOut = 0;
    live = 0;
    peak = 0;
  }

  // As clear, but a small arena keeps its chunks with every node in it given back (constructed,
  // with the storage of its strings and attributes), for the next document of its thread: a
  // short fragment then makes its nodes without constructing or allocating. A larger arena is
  // cleared, so a thread keeps no more than a few chunks after a big page.
  void recycle();
  Node* relinkNodes();

  void reserve(std::size_t count);
  void release(Node* node);

  Node& allocate() {
    ++live;
    ++handedOut;
    if (released != nullptr) {
      Node* node = released;
      released = node->nextSibling;
      node->nextSibling = nullptr;
      return *node;
    }
    if (chunks.empty() || chunks.back().used == chunks.back().capacity) {
      const std::size_t capacity = nextCapacity;
      nextCapacity = std::min(capacity * 2, largestChunkSize);
      Chunk chunk{nullptr, capacity, 0, capacity == largestChunkSize};
      if (chunk.aligned) {
        void* block = std::aligned_alloc(hugePageBytes, hugePageBytes);
        if (block == nullptr) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
        ::madvise(block, hugePageBytes, MADV_HUGEPAGE);
#endif
        chunk.nodes = static_cast<Node*>(block);
      } else if (const SpareChunks::Spare spare = spareChunks().take(capacity); spare.nodes != nullptr) {
        chunk.nodes = spare.nodes;
        chunk.capacity = spare.capacity;
      } else {
        chunk.nodes = static_cast<Node*>(::operator new(capacity * sizeof(Node)));
      }
      chunks.push_back(chunk);
    }
    Chunk& chunk = chunks.back();
    // Default-initialised, not value-initialised: every member has its initialiser, and zeroing
    // the whole node first cost more than the rest of the allocation.
    Node* node = new (chunk.nodes + chunk.used) Node;
    ++chunk.used;
    return *node;
  }
};

namespace {

// A node given back keeps the storage of its strings and of its attribute list, up to these
// sizes, for the node made next in its place: a page streamed through a few hundred nodes then
// allocates little for the text and the attributes of each new one.
constexpr std::size_t keptStringBytes = 256;
constexpr std::size_t keptAttributes = 8;

void clearKeepingStorage(std::string& text) {
  if (text.capacity() > keptStringBytes)
    std::string().swap(text);
  else
    text.clear();
}

// Makes `node` as a new one, but for the storage kept.
void resetKeepingStorage(Node* node) {
  node->kind = NodeKind::element;
  node->ns = Namespace::none;
  node->tag = Tag::unknown;
  node->builderFlags = 0;
  clearKeepingStorage(node->name);
  clearKeepingStorage(node->data);
  if (node->attributes.capacity() > keptAttributes)
    std::vector<Attribute>().swap(node->attributes);
  else
    node->attributes.clear();
  node->doctypeIds.reset();
  node->parent = nullptr;
  node->firstChild = nullptr;
  node->lastChild = nullptr;
  node->previousSibling = nullptr;
  node->templateContents = nullptr;
}

}  // namespace

void Document::Arena::release(Node* node) {
  resetKeepingStorage(node);
  node->nextSibling = released;
  released = node;
  // The count only grows between releases: its highest value is taken before one.
  peak = std::max(peak, live);
  --live;
}

void Document::Arena::recycle() {
  std::size_t bytes = 0;
  for (const Chunk& chunk : chunks) {
    if (chunk.aligned) {
      clear();
      return;
    }
    bytes += chunk.capacity * sizeof(Node);
  }
  if (bytes > keptChunkBytes) {
    clear();
    return;
  }
  released = relinkNodes();
  handedOut = 0;
  live = 0;
  peak = 0;
}

// Every node goes on the list of nodes given back, in the order of the chunks, so that the next
// document takes them in that order. Since the last recycle, the list was taken from its front,
// new nodes were made only once it was empty, and the nodes given back in between went to its
// front again: so the nodes handed out are among the first handedOut in that order. Those are
// made as new and linked again; the rest of the list is untouched and still linked in order.
Node* Document::Arena::relinkNodes() {
  Node* first = nullptr;
  Node* last = nullptr;
  std::size_t toReset = handedOut;
  for (Chunk& chunk : chunks) {
    for (std::size_t i = 0; i < chunk.used; ++i) {
      Node* const node = chunk.nodes + i;
      (last != nullptr ? last->nextSibling : first) = node;
      if (toReset == 0) return first;
      --toReset;
      resetKeepingStorage(node);
      last = node;
    }
  }
  if (last != nullptr) last->nextSibling = nullptr;
  return first;
}

void Document::Arena::reserve(std::size_t count) {
  if (!chunks.empty() && chunks.back().capacity - chunks.back().used >= count) return;
  nextCapacity = std::min(std::max(nextCapacity, count), largestChunkSize);
}

void Node::setDoctypeIds(std::string_view publicId, std::string_view systemId) {
  if (publicId.empty() && systemId.empty()) {
    doctypeIds.reset();
    return;
  }
  doctypeIds = std::make_unique<DoctypeIds>(DoctypeIds{std::string(publicId), std::string(systemId)});
}

void Node::appendChild(Node* child) { insertBefore(child, nullptr); }

void Node::insertBefore(Node* child, Node* reference) {
  child->parent = this;
  if (reference == nullptr) {
    child->previousSibling = lastChild;
    child->nextSibling = nullptr;
    if (lastChild != nullptr)
      lastChild->nextSibling = child;
    else
      firstChild = child;
    lastChild = child;
    return;
  }
  child->nextSibling = reference;
  child->previousSibling = reference->previousSibling;
  if (reference->previousSibling != nullptr)
    reference->previousSibling->nextSibling = child;
  else
    firstChild = child;
  reference->previousSibling = child;
}

void Node::remove() {
  if (parent == nullptr) return;
  if (previousSibling != nullptr)
    previousSibling->nextSibling = nextSibling;
  else
    parent->firstChild = nextSibling;
  if (nextSibling != nullptr)
    nextSibling->previousSibling = previousSibling;
  else
    parent->lastChild = previousSibling;
  parent = nullptr;
  previousSibling = nullptr;
  nextSibling = nullptr;
}

namespace {

// One emptied arena kept per thread for the next document: parsing messages one after another
// then makes no arena and no list of chunks for each.
struct SpareArena {
  std::unique_ptr<Document::Arena> arena;
  bool alive = true;  // false once the thread's storage is being freed
  SpareArena() = default;
  SpareArena(const SpareArena&) = delete;
  SpareArena& operator=(const SpareArena&) = delete;
  ~SpareArena() {
    arena.reset();
    alive = false;
  }
};

SpareArena& spareArena() {
  thread_local SpareArena spare;
  return spare;
}

}  // namespace

std::unique_ptr<Document::Arena> Document::takeArena() {
  SpareArena& spare = spareArena();
  if (spare.alive && spare.arena != nullptr) return std::move(spare.arena);
  return std::make_unique<Arena>();
}

void Document::giveBackArena() {
  if (arena_ == nullptr) return;
  arena_->recycle();
  SpareArena& spare = spareArena();
  if (spare.alive && spare.arena == nullptr) spare.arena = std::move(arena_);
  arena_.reset();
}

Document::Document() : arena_(takeArena()) {}
Document::~Document() { giveBackArena(); }
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&& other) noexcept {
  if (this != &other) {
    giveBackArena();
    arena_ = std::move(other.arena_);
    root_ = std::exchange(other.root_, nullptr);
    quirksMode_ = other.quirksMode_;
    movedNodes_ = other.movedNodes_;
    workExhausted_ = other.workExhausted_;
  }
  return *this;
}

Node* Document::createNode(NodeKind kind) {
  Node& node = arena_->allocate();
  node.kind = kind;
  if (root_ == nullptr && (kind == NodeKind::document || kind == NodeKind::documentFragment))
    root_ = &node;
  return &node;
}

void Document::reserveNodes(std::size_t count) { arena_->reserve(count); }

void Document::releaseNode(Node* node) {
  if (node != root_) arena_->release(node);
}

std::size_t Document::liveNodes() const { return arena_->live; }

std::size_t Document::peakNodes() const { return std::max(arena_->peak, arena_->live); }

Node* Document::createElement(Namespace ns, std::string_view localName) {
  Node* node = createNode(NodeKind::element);
  node->ns = ns;
  node->name.append(localName);  // empty in a new node
  node->tag = tagFromName(localName);
  return node;
}

}  // namespace html
