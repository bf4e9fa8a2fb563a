// The packed form of a function's statements between its parse and its
// compilation (PackFunctionBody, UnpackFunctionBody in pardex.h).
//
// A closed body's statements are read again only when the function is
// compiled, long after its parse, so their items wait in one block of
// their own: per statement the count, then per item a mask of its non-zero
// words and those words as variable-length numbers, the four links (the
// working and the parsed pair) as the position in the statement's list.
// The items go back to the item runs at once, where the next statements
// take them. A statement whose items hold anything a move would break (a
// text whose chunk names the item's word as its owner, the blocks of a
// walk, subscript copies, a link out of its own list) keeps its items.
// The nodes stay where they are: a packed statement has no items and its
// mark; the block hangs from the body's first node.
#include <cstring>

#include "frontend/frontend.h"
#include "memory/memory.h"

namespace zav {

namespace {

constexpr uint64_t kItemWords = sizeof(ExprOperand) / 8;
static_assert(kItemWords == 31);
// The link words: the working pair of the base and the parsed pair.
constexpr uint64_t kLinkMask = (uint64_t{1} << (offsetof(ExprNode, prev) / 8)) |
                               (uint64_t{1} << (offsetof(ExprNode, next) / 8)) |
                               (uint64_t{1} << (offsetof(ExprOperand, listPrev) / 8)) |
                               (uint64_t{1} << (offsetof(ExprOperand, listNext) / 8));
// The node marks (two bytes of the node's padding): its items are packed,
// or were unpacked for the compilation; the body's first node holds the
// block in its last compiler word while it is packed.
constexpr uint64_t kMarkAt = 0;
constexpr uint64_t kBlockMarkAt = 1;
constexpr uint8_t kPacked = 1;
constexpr uint8_t kUnpacked = 2;
constexpr uint64_t kBlockWord = 6;

uint8_t& NodeMark(BlockNode* n) { return n->pad0[kMarkAt]; }

// A growing byte buffer of the S heap.
struct Bytes {
  uint8_t* data = nullptr;
  uint64_t size = 0;
  uint64_t cap = 0;

  bool Reserve(uint64_t more) {
    if (size + more <= cap) return true;
    uint64_t n = cap < 256 ? 256 : cap * 2;
    while (n < size + more) n *= 2;
    auto* bigger = static_cast<uint8_t*>(AllocS(static_cast<int64_t>(n)));
    if (bigger == nullptr) return false;
    if (size != 0) std::memcpy(bigger, data, size);
    if (data != nullptr) FreeBlock(data);
    data = bigger;
    cap = n;
    return true;
  }
  void Put(uint64_t v) {  // Reserve(10) first
    while (v >= 0x80) {
      data[size++] = static_cast<uint8_t>(v | 0x80);
      v >>= 7;
    }
    data[size++] = static_cast<uint8_t>(v);
  }
};

// The parser keeps its buffers from body to body (ReleasePackScratch
// frees them).
Bytes Taken(PackScratch& kept) {
  Bytes b;
  b.data = kept.data;
  b.cap = kept.cap;
  kept = PackScratch{};
  return b;
}
void Keep(const Bytes& b, PackScratch* kept) {
  kept->data = b.data;
  kept->cap = b.cap;
}

uint64_t Get(const uint8_t** at) {
  uint64_t v = 0;
  for (unsigned shift = 0;; shift += 7) {
    const uint8_t b = *(*at)++;
    v |= static_cast<uint64_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) return v;
  }
}

// Pointer to position: an open table of the statement's items.
struct PlaceTable {
  uint64_t* keys = nullptr;
  uint64_t* values = nullptr;
  uint64_t mask = 0;

  static uint64_t Slot(uint64_t key, uint64_t m) { return ((key >> 3) * 0x9E3779B97F4A7C15ull >> 20) & m; }
  bool Make(uint64_t n) {
    uint64_t cap = 16;
    while (cap < 2 * n) cap *= 2;
    keys = static_cast<uint64_t*>(AllocSFill(static_cast<int64_t>(cap * 8), 0));
    values = static_cast<uint64_t*>(AllocS(static_cast<int64_t>(cap * 8)));
    mask = cap - 1;
    return keys != nullptr && values != nullptr;
  }
  void Add(uint64_t key, uint64_t value) {
    uint64_t s = Slot(key, mask);
    while (keys[s] != 0) s = (s + 1) & mask;
    keys[s] = key;
    values[s] = value;
  }
  // The position + 1, or 0 for a pointer out of the list.
  uint64_t Find(uint64_t key) const {
    for (uint64_t s = Slot(key, mask); keys[s] != 0; s = (s + 1) & mask) {
      if (keys[s] == key) return values[s] + 1;
    }
    return 0;
  }
  void Free() {
    if (keys != nullptr) FreeBlock(keys);
    if (values != nullptr) FreeBlock(values);
    *this = PlaceTable{};
  }
};

// The statement nodes of a body in one fixed order (each node, then its
// level, then its next), without recursion.
template <typename Visit>
bool WalkNodes(TPardex* p, BlockNode* first, Visit&& visit) {
  Bytes stack = Taken(p->packScratch[1]);
  bool ok = true;
  BlockNode* n = first;
  while (n != nullptr || stack.size != 0) {
    if (n == nullptr) {
      stack.size -= sizeof n;
      std::memcpy(&n, stack.data + stack.size, sizeof n);
      continue;
    }
    if (!visit(n)) {
      ok = false;
      break;
    }
    if (n->firstChild != nullptr) {
      if (n->next != nullptr) {
        if (!stack.Reserve(sizeof n)) {
          ok = false;
          break;
        }
        std::memcpy(stack.data + stack.size, &n->next, sizeof n);
        stack.size += sizeof n;
      }
      n = n->firstChild;
    } else {
      n = n->next;
    }
  }
  Keep(stack, &p->packScratch[1]);
  return ok;
}

bool HoldsText(const ExprOperand* item) {
  return (item->operandKind == TypeCode::String && item->origWords[0] != 0) ||
         (item->valueKind == TypeCode::String && item->valueWords[0] != 0);
}

// An item whose words can move: it owns no text (whose chunk names the
// item's word), no block of a walk and no subscript copies.
bool Movable(const ExprOperand* item) {
  return !HoldsText(item) && item->subscripts == nullptr && item->evalBuffer == nullptr &&
         item->workRecord == nullptr && item->Idx == nullptr && item->MmbrIdx == nullptr;
}

// The statement's items when all of them can move: their count, or 0.
uint64_t MovableItems(const BlockNode* n, PlaceTable* places) {
  uint64_t count = 0;
  const ExprOperand* last = nullptr;
  for (const ExprOperand* item = n->items; item != nullptr; item = item->listNext) {
    if (!Movable(item)) return 0;
    last = item;
    ++count;
  }
  if (count == 0 || last != n->itemsLast || !places->Make(count)) return 0;
  uint64_t i = 0;
  for (const ExprOperand* item = n->items; item != nullptr; item = item->listNext) {
    places->Add(reinterpret_cast<uint64_t>(item), i++);
  }
  for (const ExprOperand* item = n->items; item != nullptr; item = item->listNext) {
    const auto* w = reinterpret_cast<const uint64_t*>(item);
    for (uint64_t k = 0; k < kItemWords; ++k) {
      if ((kLinkMask >> k & 1) != 0 && w[k] != 0 && places->Find(w[k]) == 0) return 0;
    }
  }
  return count;
}

// A count written in five bytes, so that it can be filled in after the
// items it counts; Get reads it as any other.
void PutFive(uint8_t* at, uint64_t v) {
  for (int i = 0; i < 4; ++i) {
    at[i] = static_cast<uint8_t>(v | 0x80);
    v >>= 7;
  }
  at[4] = static_cast<uint8_t>(v);
}

// The items of a statement in one pass, while every link names the item
// before, the item itself or the item after (the common case): true, or
// false with the bytes as they were.
bool EncodeNeighbourLinks(const BlockNode* n, Bytes* out, uint64_t* count) {
  const uint64_t mark = out->size;
  uint64_t i = 0;
  uint64_t prev = 0;
  const ExprOperand* last = nullptr;
  for (const ExprOperand* item = n->items; item != nullptr; item = item->listNext, ++i) {
    if (!Movable(item) || !out->Reserve(10 * (kItemWords + 1))) {
      out->size = mark;
      return false;
    }
    const auto* w = reinterpret_cast<const uint64_t*>(item);
    const auto self = reinterpret_cast<uint64_t>(item);
    const auto next = reinterpret_cast<uint64_t>(item->listNext);
    uint64_t mask = 0;
    for (uint64_t k = 0; k < kItemWords; ++k) {
      if (w[k] != 0) mask |= uint64_t{1} << k;
    }
    out->Put(mask);
    for (uint64_t k = 0; k < kItemWords; ++k) {
      const uint64_t v = w[k];
      if (v == 0) continue;
      if ((kLinkMask >> k & 1) == 0) {
        out->Put(v);
      } else if (v == prev && i != 0) {
        out->Put(i);
      } else if (v == self) {
        out->Put(i + 1);
      } else if (v == next) {
        out->Put(i + 2);
      } else {
        out->size = mark;
        return false;
      }
    }
    prev = self;
    last = item;
  }
  if (last != n->itemsLast) {
    out->size = mark;
    return false;
  }
  *count = i;
  return true;
}

// The same for any links within the statement, through a table of its
// items' places; false when an item cannot move or a link leaves the list.
bool EncodeAnyLinks(const BlockNode* n, Bytes* out, uint64_t* count) {
  PlaceTable places;
  const uint64_t mark = out->size;
  *count = MovableItems(n, &places);
  bool ok = *count != 0;
  for (const ExprOperand* item = n->items; ok && item != nullptr; item = item->listNext) {
    if (!out->Reserve(10 * (kItemWords + 1))) {
      ok = false;
      break;
    }
    const auto* w = reinterpret_cast<const uint64_t*>(item);
    uint64_t mask = 0;
    for (uint64_t k = 0; k < kItemWords; ++k) {
      if (w[k] != 0) mask |= uint64_t{1} << k;
    }
    out->Put(mask);
    for (uint64_t k = 0; k < kItemWords; ++k) {
      if (w[k] == 0) continue;
      out->Put((kLinkMask >> k & 1) != 0 ? places.Find(w[k]) : w[k]);
    }
  }
  places.Free();
  if (!ok) out->size = mark;
  return ok;
}

// One statement into the bytes; its items go back to the runs. False only
// when the bytes could not grow; a statement that keeps its items is no
// failure.
bool PackStatement(TPardex* p, BlockNode* n, uint64_t ordinal, Bytes* out) {
  const uint64_t mark = out->size;
  if (!out->Reserve(20)) return false;
  out->Put(ordinal);
  const uint64_t countAt = out->size;
  out->size += 5;
  uint64_t count = 0;
  if (!EncodeNeighbourLinks(n, out, &count) && !EncodeAnyLinks(n, out, &count)) {
    out->size = mark;
    return true;
  }
  PutFive(out->data + countAt, count);
  for (ExprOperand* item = n->items; item != nullptr;) {
    ExprOperand* next = item->listNext;
    FreeItem(p, item);
    item = next;
  }
  n->items = n->itemsLast = nullptr;
  NodeMark(n) = kPacked;
  return true;
}

// One statement back from the bytes, its items made anew.
bool UnpackStatement(TPardex* p, BlockNode* n, const uint8_t** at) {
  const uint64_t count = Get(at);
  auto* made = static_cast<ExprOperand**>(AllocS(static_cast<int64_t>(count * sizeof(ExprOperand*))));
  if (made == nullptr) return false;
  for (uint64_t i = 0; i < count; ++i) made[i] = NewItem(p);
  for (uint64_t i = 0; i < count; ++i) {
    auto* w = reinterpret_cast<uint64_t*>(made[i]);
    const uint64_t mask = Get(at);
    for (uint64_t k = 0; k < kItemWords; ++k) {
      if ((mask >> k & 1) == 0) continue;
      const uint64_t v = Get(at);
      w[k] = (kLinkMask >> k & 1) != 0 ? reinterpret_cast<uint64_t>(made[v - 1]) : v;
    }
  }
  n->items = made[0];
  n->itemsLast = made[count - 1];
  NodeMark(n) = kUnpacked;
  FreeBlock(made);
  return true;
}

// A body that is most of the text it was read from is not packed: its
// compilation would make all its items again at once, so packing it
// would save nothing and cost the time.
bool MostOfTheText(const TPardex* p, const BlockNode* first, const BlockNode* last) {
  const TSyntax* s = p->scanner;
  if (s == nullptr || s->buffer == nullptr || last == nullptr) return false;
  const char* begin = s->buffer;
  const char* end = s->buffer + s->bufferLength;
  const char* from = first->textStart;
  const char* to = last->textPos;
  if (from < begin || from > end || to < from || to > end) return false;
  return static_cast<uint64_t>(to - from) > s->bufferLength / 2;
}

}  // namespace

void PackFunctionBody(TPardex* p, FuncRecord* f) {
  BlockNode* first = f->bodyFirst;
  if (first == nullptr || first->pad0[kBlockMarkAt] != 0 || first->compilerWords[kBlockWord] != 0) return;
  if (MostOfTheText(p, first, f->bodyLast)) return;
  Bytes out = Taken(p->packScratch[0]);
  uint64_t ordinal = 0;
  (void)WalkNodes(p, first, [&](BlockNode* n) {
    const uint64_t at = ordinal++;
    return n->items == nullptr || PackStatement(p, n, at, &out);
  });
  if (out.size == 0) {
    Keep(out, &p->packScratch[0]);
    return;
  }
  if (out.Reserve(1)) out.Put(~uint64_t{0} >> 1);  // the end: no statement has that ordinal
  auto* block = static_cast<uint8_t*>(AllocS(static_cast<int64_t>(out.size)));
  if (block != nullptr) {
    std::memcpy(block, out.data, out.size);
    Keep(out, &p->packScratch[0]);
  } else {
    block = out.data;  // the buffer itself, a little larger
  }
  first->compilerWords[kBlockWord] = reinterpret_cast<uint64_t>(block);
  first->pad0[kBlockMarkAt] = 1;
}

int64_t UnpackFunctionBody(TPardex* p, FuncRecord* f) {
  BlockNode* first = f->bodyFirst;
  if (first == nullptr || first->pad0[kBlockMarkAt] == 0) return 1;
  auto* block = reinterpret_cast<uint8_t*>(first->compilerWords[kBlockWord]);
  first->compilerWords[kBlockWord] = 0;
  first->pad0[kBlockMarkAt] = 0;
  const uint8_t* at = block;
  uint64_t next = Get(&at);
  uint64_t ordinal = 0;
  const bool ok = WalkNodes(p, first, [&](BlockNode* n) {
    const uint64_t here = ordinal++;
    if (NodeMark(n) != kPacked) return true;
    return here == next && UnpackStatement(p, n, &at) && ((next = Get(&at)), true);
  });
  FreeBlock(block);
  return ok ? 1 : 0;
}

bool ItemsWereUnpacked(const BlockNode* n) { return n->pad0[kMarkAt] == kUnpacked; }

void ReleasePackScratch(TPardex* p) {
  for (PackScratch& kept : p->packScratch) {
    if (kept.data != nullptr) FreeBlock(kept.data);
    kept = PackScratch{};
  }
}

}  // namespace zav
