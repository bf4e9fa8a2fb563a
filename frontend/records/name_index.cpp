// Name indexes over the parser's record lists (see name_index.h).
//
// Per list: an open-addressing table of the names it holds, each slot the
// head of a chain of links to the records of that name, nearest the list's
// head first. The records in front of the head seen last are taken oldest
// first, each pushed in front of its name's chain, so the chains keep the
// list's order. The lists' indexes sit in a directory keyed by the address
// of the list's head field. Nothing here changes a record; a block that
// cannot be had leaves the list to the walk.
#include "frontend/records/name_index.h"

#include "frontend/records/decl_records.h"
#include "frontend/pardex.h"
#include "memory/memory.h"

namespace zav {

namespace {

// A chunk's block (its links, two words of its own and the S heap's 17
// bytes) is 1,000 bytes: four fill a class page, where 64 links (1,064)
// left room for three.
constexpr uint64_t kLinksPerChunk = 60;
constexpr uint64_t kFirstSlots = 64;      // a power of two
constexpr uint64_t kFirstDirectory = 16;  // a power of two
constexpr uint64_t kShortList = kShortNameList;
constexpr uint64_t kFewFresh = 16;        // records to index ordered without a block

}  // namespace

struct LinkChunk {
  LinkChunk* next;
  uint64_t used;
  NameChainLink links[kLinksPerChunk];
};

// A slot stays in use when its chain empties (its record left the list):
// the probes of the names placed after it pass over it, and the next
// growth drops it.
// Two words a slot: the name's hash is kept to its low 32 bits, which
// place it in any table an index can grow to (kMaxIndexedRecords names at
// half load) and part the names whose text is then compared.
struct NameSlot {
  uint32_t hash;
  uint32_t used;
  NameChainLink* first;  // null in a slot in use: no record of the name now
};
static_assert(sizeof(NameSlot) == 16);

using DirectorySlot = NameIndexSet::Slot;

namespace {

uint32_t HashName(const char* name) {
  uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a
  for (const auto* c = reinterpret_cast<const unsigned char*>(name); *c != 0; ++c) {
    h = (h ^ *c) * 0x100000001b3ull;
  }
  return static_cast<uint32_t>(h);
}

uint64_t HashKey(const void* key) { return NameListKeyHash(key); }

void SetMark(NameListIndex* x, const char* name) {
  const uint64_t m = NameMark(name);
  x->marks[m >> 6] |= uint64_t{1} << (m & 63);
}

bool HasMark(const NameListIndex* x, const char* name) {
  const uint64_t m = NameMark(name);
  return (x->marks[m >> 6] >> (m & 63) & 1) != 0;
}

bool SameName(const char* a, const char* b) {
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

bool IsText(const char* name) { return IsTextName(name); }

void ClearIndex(NameListIndex* x) {
  for (LinkChunk* c = x->chunks; c != nullptr;) {
    LinkChunk* next = c->next;
    FreeBlock(c);
    c = next;
  }
  if (x->slots != nullptr) FreeBlock(x->slots);
  const void* key = x->key;
  *x = NameListIndex{};
  x->key = key;
}

NameChainLink* NewLink(NameListIndex* x) {
  if (x->chunks == nullptr || x->chunks->used == kLinksPerChunk) {
    auto* c = static_cast<LinkChunk*>(AllocSFill(sizeof(LinkChunk), 0));
    if (c == nullptr) return nullptr;
    c->next = x->chunks;
    x->chunks = c;
  }
  return &x->chunks->links[x->chunks->used++];
}

// The slot of the name: its own, or the free one where it would go.
NameSlot* FindSlot(NameSlot* slots, uint64_t capacity, uint32_t hash, const char* name,
                   const char* (*nameOf)(const void*)) {
  for (uint64_t i = hash & (capacity - 1);; i = (i + 1) & (capacity - 1)) {
    NameSlot* s = &slots[i];
    if (s->used == 0) return s;
    if (s->first != nullptr && s->hash == hash && SameName(nameOf(s->first->record), name)) return s;
  }
}

bool GrowSlots(NameListIndex* x) {
  uint64_t live = 0;
  for (uint64_t i = 0; i < x->capacity; ++i) live += x->slots[i].first != nullptr ? 1 : 0;
  uint64_t capacity = kFirstSlots;
  while ((live + 1) * 2 > capacity / 2) capacity *= 2;
  auto* slots = static_cast<NameSlot*>(AllocSFill(static_cast<int64_t>(capacity * sizeof(NameSlot)), 0));
  if (slots == nullptr) return false;
  for (uint64_t i = 0; i < x->capacity; ++i) {
    const NameSlot& s = x->slots[i];
    if (s.first == nullptr) continue;
    for (uint64_t j = s.hash & (capacity - 1);; j = (j + 1) & (capacity - 1)) {
      if (slots[j].used != 0) continue;
      slots[j] = s;
      break;
    }
  }
  if (x->slots != nullptr) FreeBlock(x->slots);
  x->slots = slots;
  x->capacity = capacity;
  x->names = live;
  return true;
}

// The record goes in front of its name's chain; `onlyFirst` (a list
// indexed at its tail) keeps a chain to the record nearest the head.
bool AddRecord(NameListIndex* x, void* record, const char* (*nameOf)(const void*), bool onlyFirst = false) {
  const char* name = nameOf(record);
  if (!IsText(name)) return true;
  if ((x->names + 1) * 2 > x->capacity && !GrowSlots(x)) return false;
  const uint32_t hash = HashName(name);
  NameSlot* s = FindSlot(x->slots, x->capacity, hash, name, nameOf);
  if (onlyFirst && s->first != nullptr) return true;
  NameChainLink* link = NewLink(x);
  if (link == nullptr) return false;
  SetMark(x, name);
  link->record = record;
  link->next = s->first;
  if (s->used == 0) {
    s->hash = hash;
    s->used = 1;
    ++x->names;
  }
  s->first = link;
  return true;
}

// The records in front of the known head, oldest first, go into the index.
// A walk that ends without meeting the known head means the list was cut
// or replaced: it is indexed again from nothing.
void Follow(NameListIndex* x, void* head, void* (*nextOf)(void*), const char* (*nameOf)(const void*)) {
  for (int pass = 0; pass < 2 && !x->walkOnly && head != x->knownHead; ++pass) {
    uint64_t fresh = 0;
    void* r = head;
    while (IsRecord(r) && r != x->knownHead && x->count + fresh < kMaxIndexedRecords) {
      ++fresh;
      r = nextOf(r);
    }
    const bool met = r == x->knownHead || (x->knownHead == nullptr && !IsRecord(r));
    if (!met) {
      if (IsRecord(r) && r != x->knownHead) {
        x->walkOnly = true;  // too long for the index, or cyclic
        return;
      }
      ClearIndex(x);
      continue;
    }
    if (fresh == 0) {
      x->knownHead = head;
      return;
    }
    // The few records a declaration adds (one, mostly) are ordered on the
    // stack; a longer run in a block of its own.
    void* few[kFewFresh];
    auto** order = fresh <= kFewFresh
                       ? few
                       : static_cast<void**>(AllocS(static_cast<int64_t>(fresh * sizeof(void*))));
    if (order == nullptr) {
      x->walkOnly = true;
      return;
    }
    r = head;
    for (uint64_t i = 0; i < fresh; ++i, r = nextOf(r)) order[i] = r;
    bool ok = true;
    for (uint64_t i = fresh; i-- > 0 && ok;) ok = AddRecord(x, order[i], nameOf);
    if (order != few) FreeBlock(order);
    if (!ok) {
      x->walkOnly = true;
      return;
    }
    x->count += fresh;
    x->knownHead = head;
  }
}

bool GrowDirectory(NameIndexSet* set) {
  const uint64_t capacity = set->capacity == 0 ? kFirstDirectory : set->capacity * 2;
  auto* slots =
      static_cast<DirectorySlot*>(AllocSFill(static_cast<int64_t>(capacity * sizeof(DirectorySlot)), 0));
  if (slots == nullptr) return false;
  for (uint64_t i = 0; i < set->capacity; ++i) {
    const DirectorySlot& s = set->slots[i];
    if (s.key == nullptr) continue;
    for (uint64_t j = HashKey(s.key) & (capacity - 1);; j = (j + 1) & (capacity - 1)) {
      if (slots[j].key != nullptr) continue;
      slots[j] = s;
      break;
    }
  }
  if (set->slots != nullptr) FreeBlock(set->slots);
  set->slots = slots;
  set->capacity = capacity;
  return true;
}

DirectorySlot* FindList(NameIndexSet* set, const void* key) {
  if (set->capacity == 0) return nullptr;
  for (uint64_t i = HashKey(key) & (set->capacity - 1);; i = (i + 1) & (set->capacity - 1)) {
    DirectorySlot* s = &set->slots[i];
    if (s->key == nullptr || s->key == key) return s;
  }
}

NameListIndex* IndexOf(TPardex* p, const void* key) {
  if (p->nameIndexes == nullptr) {
    p->nameIndexes = static_cast<NameIndexSet*>(AllocSFill(sizeof(NameIndexSet), 0));
    if (p->nameIndexes == nullptr) return nullptr;
  }
  NameIndexSet* set = p->nameIndexes;
  DirectorySlot* s = FindList(set, key);
  if (s != nullptr && s->key == key) return s->index;
  if ((set->used + 1) * 2 > set->capacity) {
    if (!GrowDirectory(set)) return nullptr;
    s = FindList(set, key);
  }
  auto* x = static_cast<NameListIndex*>(AllocSFill(sizeof(NameListIndex), 0));
  if (x == nullptr) return nullptr;
  x->key = key;
  s->key = key;
  s->index = x;
  ++set->used;
  return x;
}

// The index a lookup of the list reads (`known`: its directory slot, or
// the free one where it would go, or null without a directory); null
// leaves the list to the caller's walk. A short list without an index is
// walked: an index would cost more than it saves (a function's few
// locals, a small class's methods).
[[gnu::always_inline]] inline NameListIndex* ListIndexFor(TPardex* parser, const DirectorySlot* known,
                                                          const void* listKey, void* head, void* (*nextOf)(void*)) {
  NameListIndex* x = nullptr;
  if (known != nullptr && known->key == listKey) {
    x = known->index;
  } else {
    uint64_t n = 0;
    for (void* r = head; IsRecord(r) && n < kShortList; r = nextOf(r)) ++n;
    if (n < kShortList) return nullptr;
    x = IndexOf(parser, listKey);
  }
  return x == nullptr || x->walkOnly ? nullptr : x;
}

// The chain of the name in an index that is up to date.
[[gnu::always_inline]] inline NamedRecords ChainOfName(const NameListIndex* x, const char* name,
                                                       const char* (*nameOf)(const void*)) {
  if (!IsText(name) || x->capacity == 0 || !HasMark(x, name)) return {nullptr, true};
  const NameSlot* s = FindSlot(x->slots, x->capacity, HashName(name), name, nameOf);
  return {s->first, true};
}

}  // namespace

namespace {

// The lookup of a list whose directory slot has been probed (`known`: the
// list's slot, or the free one where it would go, or null without a
// directory).
__attribute__((noinline)) NamedRecords LookUpInList(TPardex* parser, const DirectorySlot* known,
                                                    const void* listKey, void* head, const char* name,
                                                    void* (*nextOf)(void*),
                                                    const char* (*nameOf)(const void*)) {
  NameListIndex* x = ListIndexFor(parser, known, listKey, head, nextOf);
  if (x == nullptr) return {nullptr, false};
  // A list whose head is the one indexed last has nothing new to follow.
  if (head != x->knownHead) {
    Follow(x, head, nextOf, nameOf);
    if (x->walkOnly) return {nullptr, false};
  }
  return ChainOfName(x, name, nameOf);
}

}  // namespace

NamedRecords RecordsNamed(TPardex* parser, const void* listKey, void* head, const char* name,
                          void* (*nextOf)(void*), const char* (*nameOf)(const void*)) {
  // The directory is probed once: a list it knows takes its index from
  // the slot found. Most lookups meet an index that is up to date and a
  // name it cannot hold, and end here without the name's hash.
  const DirectorySlot* known = ListSlot(parser->nameIndexes, listKey);
  if (IndexLacksName(known, listKey, head, name)) return {nullptr, true};
  return LookUpInList(parser, known, listKey, head, name, nextOf, nameOf);
}

namespace {

// The records behind the last one indexed go in, in list order; a list
// whose head moved is indexed again from its head.
void FollowTail(NameListIndex* x, void* head, void* (*nextOf)(void*), const char* (*nameOf)(const void*)) {
  void* r = nullptr;
  if (x->knownTail == nullptr || head != x->knownHead) {
    ClearIndex(x);
    r = head;
  } else {
    r = nextOf(x->knownTail);
  }
  for (; IsRecord(r); r = nextOf(r)) {
    if (x->count >= kMaxIndexedRecords || !AddRecord(x, r, nameOf, true)) {
      x->walkOnly = true;  // too long (or cyclic), or out of memory
      return;
    }
    ++x->count;
    x->knownTail = r;
  }
  x->knownHead = head;
}

}  // namespace

NamedRecords FirstRecordNamed(TPardex* parser, const void* listKey, void* head, const char* name,
                              void* (*nextOf)(void*), const char* (*nameOf)(const void*)) {
  NameListIndex* x = ListIndexFor(parser, ListSlot(parser->nameIndexes, listKey), listKey, head, nextOf);
  if (x == nullptr) return {nullptr, false};
  if (head != x->knownHead || x->knownTail == nullptr || IsRecord(nextOf(x->knownTail))) {
    FollowTail(x, head, nextOf, nameOf);
    if (x->walkOnly) return {nullptr, false};
  }
  return ChainOfName(x, name, nameOf);
}

NamedRecords RecordsNamedAt(TPardex* parser, const DirectorySlot* known, const void* listKey, void* head,
                            const char* name, void* (*nextOf)(void*), const char* (*nameOf)(const void*)) {
  return LookUpInList(parser, known, listKey, head, name, nextOf, nameOf);
}

namespace {

// The index of the list, where the parser has made one.
NameListIndex* ExistingIndex(TPardex* parser, const void* listKey) {
  if (parser->nameIndexes == nullptr) return nullptr;
  DirectorySlot* d = FindList(parser->nameIndexes, listKey);
  return d == nullptr || d->key != listKey ? nullptr : d->index;
}

// The record, one fewer of the list's records indexed, leaves the chain
// of its name where it is that chain's first: false where it is not.
bool UnchainRecord(NameListIndex* x, const void* record, const char* (*nameOf)(const void*)) {
  --x->count;
  const char* name = nameOf(record);
  if (!IsText(name) || x->capacity == 0) return true;
  NameSlot* s = FindSlot(x->slots, x->capacity, HashName(name), name, nameOf);
  if (s->first == nullptr || s->first->record != record) return false;
  s->first = s->first->next;
  return true;
}

}  // namespace

void RecordLeaves(TPardex* parser, const void* listKey, const void* head, const void* record,
                  void* next, const char* (*nameOf)(const void*)) {
  NameListIndex* x = ExistingIndex(parser, listKey);
  if (x == nullptr) return;
  if (x->knownHead != record) {
    // The head in front of the known head is not indexed yet; a record from
    // further down makes the list indexed again at the next lookup.
    if (record != head) ClearIndex(x);
    return;
  }
  // The newest record indexed: the first of its name's chain.
  x->knownHead = next;
  if (!UnchainRecord(x, record, nameOf)) ClearIndex(x);
}

void TailRecordLeaves(TPardex* parser, const void* listKey, const void* record, void* before,
                      const char* (*nameOf)(const void*)) {
  NameListIndex* x = ExistingIndex(parser, listKey);
  if (x == nullptr) return;
  if (x->knownTail != record || before == nullptr) {
    // Not indexed yet (the list is followed from the last record indexed),
    // or one the index cannot step back from.
    if (x->knownTail == record || x->knownTail == nullptr) ClearIndex(x);
    return;
  }
  x->knownTail = before;
  // A chain of a tail index holds the record of its name nearest the head:
  // the record leaving is in it only when no earlier record has its name.
  (void)UnchainRecord(x, record, nameOf);
}

void ForgetListIndex(TPardex* parser, const void* headField) {
  if (NameListIndex* x = ExistingIndex(parser, headField); x != nullptr) ClearIndex(x);
}

void ReleaseNameIndexes(TPardex* parser) {
  NameIndexSet* set = parser->nameIndexes;
  if (set == nullptr) return;
  for (uint64_t i = 0; i < set->capacity; ++i) {
    NameListIndex* x = set->slots[i].index;
    if (x == nullptr) continue;
    ClearIndex(x);
    FreeBlock(x);
  }
  if (set->slots != nullptr) FreeBlock(set->slots);
  FreeBlock(set);
  parser->nameIndexes = nullptr;
}

}  // namespace zav
