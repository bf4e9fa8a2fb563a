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

// True when the directory holds an index of the list of this head field
// (a short list with none is walked).
inline bool HasListIndex(const NameIndexSet* set, const void* listKey) {
  if (set == nullptr || set->capacity == 0) return false;
  const uint64_t mask = set->capacity - 1;
  for (uint64_t i = NameListKeyHash(listKey) & mask;; i = (i + 1) & mask) {
    const void* key = set->slots[i].key;
    if (key == nullptr) return false;
    if (key == listKey) return true;
  }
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
