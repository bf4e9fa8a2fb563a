// Name indexes over the parser's record lists.
//
// The function list, a class's methods, the global variables and the class
// lists are linked lists that the lookups search from the head for a name: the
// first record of the name wins, and overload chains are built in list
// order. With thousands of declarations a walk per lookup makes a compile
// quadratic. An index answers the same question from a hash of names: for
// one list and one name, the records of that name in list order (nearest
// the head first), so a lookup that filters them as it did in its walk
// gets the same record, and a chain the same order.
//
// The index follows its list lazily: these lists grow at their head (a
// declaration is pushed, inherited methods are spliced in front), so a
// lookup first indexes the records in front of the head it saw last. A
// head it cannot reach that way (a list that was cut) makes it index the
// list again. Code that takes a record out of an indexed list tells the
// index first (RecordLeavesList), and code that gives a listed record
// another name calls ForgetListIndex; a new text of the same name needs
// nothing. A list too short to gain from an index, or too long (or
// cyclic) for one, is left to the walk: the lookup gets `indexed` false.
#pragma once

#include <cstdint>

namespace zav {

class TPardex;

// One record of a name, and the next of the same name further down its list.
struct NameChainLink {
  void* record;
  NameChainLink* next;
};

struct NamedRecords {
  const NameChainLink* first;  // null: no record of the name
  bool indexed;                // false: the caller walks the list itself
};

// Lists longer than this are walked (the lookups cut cyclic lists there).
constexpr uint64_t kMaxIndexedRecords = uint64_t{1} << 20;
// Lists shorter than this get no index: RecordsNamed leaves a short list
// without one to the walk.
constexpr uint64_t kShortNameList = 16;

// The records named `name` in the list that starts at `head`; the index is
// kept per list, named by the address of its head field (`listKey`).
NamedRecords RecordsNamed(TPardex* parser, const void* listKey, void* head, const char* name,
                          void* (*nextOf)(void*), const char* (*nameOf)(const void*));

// The parser's directory of list indexes (TPardex::nameIndexes): open
// addressing over the addresses of the lists' head fields.
struct NameListIndex;
struct NameIndexSet {
  struct Slot {
    const void* key;  // null: a free slot
    NameListIndex* index;
  };
  Slot* slots;
  uint64_t capacity;  // a power of two
  uint64_t used;
};

inline uint64_t NameListKeyHash(const void* key) {
  return (reinterpret_cast<uintptr_t>(key) >> 4) * 0x9e3779b97f4a7c15ull;
}

// The directory's slot of the list of this head field: the list's own, or
// the free one where it would go; null without a directory. A lookup
// probes once and hands the slot on (RecordsNamedAt).
inline const NameIndexSet::Slot* ListSlot(const NameIndexSet* set, const void* listKey) {
  if (set == nullptr || set->capacity == 0) return nullptr;
  const uint64_t mask = set->capacity - 1;
  for (uint64_t i = NameListKeyHash(listKey) & mask;; i = (i + 1) & mask) {
    const NameIndexSet::Slot* s = &set->slots[i];
    if (s->key == nullptr || s->key == listKey) return s;
  }
}

// Whether the slot ListSlot found is the list's own: the list has an index.
inline bool IsListsSlot(const NameIndexSet::Slot* s, const void* listKey) {
  return s != nullptr && s->key == listKey;
}

// True when the directory holds an index of the list of this head field
// (a short list with none is walked).
inline bool HasListIndex(const NameIndexSet* set, const void* listKey) {
  return IsListsSlot(ListSlot(set, listKey), listKey);
}

// One list's index (name_index.cpp keeps it; a lookup reads its head in
// line).
struct NameSlot;
struct LinkChunk;
struct NameListIndex {
  const void* key;       // the address of the list's head field
  void* knownHead;       // the head when the list was last indexed
  void* knownTail;       // a list indexed at its tail (FirstRecordNamed): its last record indexed
  uint64_t count;        // records indexed (named or not)
  bool walkOnly;         // too long, cyclic, or out of memory: the lookups walk
  NameSlot* slots;
  uint64_t capacity;     // slots, a power of two
  uint64_t names;        // slots in use (with an empty chain or not)
  LinkChunk* chunks;
  // A bit for the first two bytes of every name indexed (NameMark): a
  // name whose bit is clear has no record, and is answered without its
  // hash or a probe. A record that leaves keeps its bit; ClearIndex
  // clears them all.
  uint64_t marks[4];
};

// Names below this address are no text: such a record is never found by a
// name, so it is counted but not indexed.
constexpr uintptr_t kFirstTextAddress = 4096;
inline bool IsTextName(const char* name) { return reinterpret_cast<uintptr_t>(name) >= kFirstTextAddress; }

// The bit of a name's first two bytes (the second is the end of a name of
// one byte) among a list's 256 marks.
inline uint64_t NameMark(const char* name) {
  const auto* c = reinterpret_cast<const unsigned char*>(name);
  const uint64_t first = c[0];
  const uint64_t second = first != 0 ? c[1] : 0;
  return (first * 31 + second) & 255;
}

// True when the list's index, up to date for this head, holds no name
// with the first two bytes of this one: the list has no record of the
// name, and RecordsNamed answers {null, indexed} without the name's hash.
inline bool IndexLacksName(const NameIndexSet::Slot* s, const void* listKey, const void* head,
                           const char* name) {
  if (!IsListsSlot(s, listKey)) return false;
  const NameListIndex* x = s->index;
  if (x->walkOnly || head != x->knownHead || !IsTextName(name) || x->capacity == 0) return false;
  const uint64_t m = NameMark(name);
  return (x->marks[m >> 6] >> (m & 63) & 1) == 0;
}

// RecordsNamed for a list whose directory slot the caller has probed
// (ListSlot), once IndexLacksName has said no.
NamedRecords RecordsNamedAt(TPardex* parser, const NameIndexSet::Slot* known, const void* listKey, void* head,
                            const char* name, void* (*nextOf)(void*), const char* (*nameOf)(const void*));

// A list that grows at its tail (a class's members, each declaration
// appended) is indexed apart: the record of each name nearest the head,
// the one a walk from the head meets first. A lookup first takes in the
// records behind the last one it indexed; a head other than the one it
// indexed (records put in front, the list replaced) indexes the list
// again. Code that takes a record out of such a list, or frees the list,
// calls ForgetListIndex. `first` is that one record, or null; `indexed`
// false leaves the list to the walk (short, too long, out of memory).
NamedRecords FirstRecordNamed(TPardex* parser, const void* listKey, void* head, const char* name,
                              void* (*nextOf)(void*), const char* (*nameOf)(const void*));

template <typename T>
NamedRecords FirstRecordNamedIn(TPardex* parser, T* const* headField, const char* name) {
  return FirstRecordNamed(
      parser, headField, *headField, name,
      [](void* r) -> void* { return static_cast<T*>(r)->next; },
      [](const void* r) -> const char* { return static_cast<const T*>(r)->name; });
}

// The list of this head field lost a record other than at its head.
void ForgetListIndex(TPardex* parser, const void* headField);

// The record is about to leave the list (called before it is unlinked,
// freed or renamed); `head` is the list's head before, `next` what follows
// the record. Its index drops it where it was the head it knew, and is
// built again where it came from further down.
void RecordLeaves(TPardex* parser, const void* listKey, const void* head, const void* record,
                  void* next, const char* (*nameOf)(const void*));

template <typename T>
void RecordLeavesList(TPardex* parser, T* const* headField, const T* record) {
  RecordLeaves(parser, headField, *headField, record, record->next,
               [](const void* r) -> const char* { return static_cast<const T*>(r)->name; });
}

// The last record of a list indexed at its tail (FirstRecordNamed) is
// about to leave it (called before it is unlinked); `before` is the record
// in front of it, which becomes the last. Its index drops it where it was
// the last one indexed, and is built again otherwise.
void TailRecordLeaves(TPardex* parser, const void* listKey, const void* record, void* before,
                      const char* (*nameOf)(const void*));

template <typename T>
void TailRecordLeavesList(TPardex* parser, T* const* headField, const T* record) {
  TailRecordLeaves(parser, headField, record, record->prev,
                   [](const void* r) -> const char* { return static_cast<const T*>(r)->name; });
}

// Every index goes (with the parser's release, or before its lists are
// replaced).
void ReleaseNameIndexes(TPardex* parser);

// The typed form for the records of the front end (FuncRecord, VarRecord):
// both link through next and name themselves by name.
template <typename T>
NamedRecords RecordsNamedIn(TPardex* parser, T* const* headField, const char* name) {
  return RecordsNamed(
      parser, headField, *headField, name,
      [](void* r) -> void* { return static_cast<T*>(r)->next; },
      [](const void* r) -> const char* { return static_cast<const T*>(r)->name; });
}

template <typename T>
T* NamedRecord(const NameChainLink* link) {
  return static_cast<T*>(link->record);
}

}  // namespace zav
