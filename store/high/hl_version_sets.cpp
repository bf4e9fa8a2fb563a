// The ids with more than one record, per list. A walk over a list asks
// of each committed record whether it is the version its reader sees; an
// object with one record in the whole list has no other version to be
// seen instead, and the answer follows from the record's own header. The
// sets say which ids those are without a look into the index per row.
//
// A set is two bit maps by object id: ids with at least one record and
// ids with more than one. A walk over the list's record headers makes it,
// or the list header's write, which leaves a list of no records;
// every append through AddTransactionObjects marks its id before the
// record is written, so a reader that meets an object's older record
// after a newer one was begun finds the id marked. A reset, a clear or a
// list header that differs from the one the set was made for drops it.
//
// Readers take no lock: each entry carries a sequence word that is odd
// while the entry changes, and a reader trusts the bits it read only when
// the word was even and the same before and after. Bits only ever turn
// on while a set stands; bit maps a larger one replaced are kept until
// the close, so a reader never reads given-back memory.
#include "memory/memory.h"
#include "platform/sync.h"
#include "store/base/store_internal.h"
#include "store/high/ulmar_hl.h"

namespace zav {

int32_t g_UlmarHLWalkVersionSets = 1;

namespace {

constexpr int32_t kVersionSetEntries = 8;
constexpr uint32_t kLeastIds = 1024;
constexpr uint64_t kScanStepLimit = 0xFFFFFFFFull;

// Bit maps a larger pair replaced, kept until the close.
struct RetiredBits {
  uint64_t* Bits;
  RetiredBits* Next;
};

}  // namespace

struct VersionSets {
  PlatformMutex Lock;
  VersionSetEntry Entries[kVersionSetEntries];
  int32_t NextVictim;
  RetiredBits* Retired;
};

namespace {

uint64_t Load(const uint64_t* word) { return __atomic_load_n(word, __ATOMIC_ACQUIRE); }
void Store(uint64_t* word, uint64_t value) { __atomic_store_n(word, value, __ATOMIC_RELEASE); }

uint64_t WordsFor(uint32_t capacity) { return (uint64_t{capacity} + 63) / 64; }

bool TestBit(const uint64_t* bits, uint64_t at) {
  return (__atomic_load_n(&bits[at / 64], __ATOMIC_RELAXED) >> (at % 64) & 1) != 0;
}
void SetBit(uint64_t* bits, uint64_t at) {
  (void)__atomic_fetch_or(&bits[at / 64], uint64_t{1} << (at % 64), __ATOMIC_RELEASE);
}

// Marks one record of the id in bit maps of the capacity.
void Mark(uint64_t* bits, uint32_t capacity, uint32_t id) {
  if (TestBit(bits, id)) {
    SetBit(bits + WordsFor(capacity), id);
  } else {
    SetBit(bits, id);
  }
}

// Bit maps for the capacity, zeroed; null when there is no memory.
uint64_t* NewBits(uint32_t capacity) {
  return static_cast<uint64_t*>(AllocSFill(static_cast<int64_t>(2 * WordsFor(capacity) * 8), 0));
}

// A capacity with room beyond the id.
uint32_t CapacityFor(uint32_t id) {
  uint64_t want = uint64_t{id} * 2 + 64;
  if (want < kLeastIds) want = kLeastIds;
  if (want > 0xFFFFFFC0ull) want = 0xFFFFFFC0ull;
  return static_cast<uint32_t>(want);
}

// Copies the two maps of the old capacity into zeroed maps of a larger one.
void CopyBits(uint64_t* to, uint32_t toCapacity, const uint64_t* from, uint32_t fromCapacity) {
  const uint64_t words = WordsFor(fromCapacity);
  for (uint64_t i = 0; i < words; ++i) {
    to[i] = __atomic_load_n(&from[i], __ATOMIC_RELAXED);
    to[WordsFor(toCapacity) + i] = __atomic_load_n(&from[words + i], __ATOMIC_RELAXED);
  }
}

VersionSetEntry* Find(VersionSets* v, uint64_t gate) {
  for (VersionSetEntry& e : v->Entries) {
    if (Load(&e.Gate) == gate) return &e;
  }
  return nullptr;
}

void Retire(VersionSets* v, uint64_t* bits) {
  if (bits == nullptr) return;
  auto* r = static_cast<RetiredBits*>(AllocSFill(sizeof(RetiredBits), 0));
  if (r == nullptr) return;  // kept without a record: a reader may still read it
  r->Bits = bits;
  r->Next = v->Retired;
  v->Retired = r;
}

// Opens a change of the entry (its lock held): readers stop trusting it.
void BeginChange(VersionSetEntry* e) {
  const uint64_t s = Load(&e->Sequence);
  if ((s & 1) == 0) Store(&e->Sequence, s + 1);
}

// The store's sets, made at the first need; null when there is no memory.
VersionSets* TakeVersionSets(VersionSets** sets) {
  VersionSets* v = __atomic_load_n(sets, __ATOMIC_ACQUIRE);
  if (v != nullptr) return v;
  auto* made = static_cast<VersionSets*>(AllocSFill(sizeof(VersionSets), 0));
  if (made == nullptr) return nullptr;
  (void)platform_pthread_mutex_init(&made->Lock, nullptr);
  VersionSets* none = nullptr;
  if (!__atomic_compare_exchange_n(sets, &none, made, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    (void)platform_pthread_mutex_destroy(&made->Lock);
    (void)FreeS(made);
  }
  return __atomic_load_n(sets, __ATOMIC_ACQUIRE);
}

// An entry for the list, which has none (the lock held): a free one, else
// the next victim's, changed over to the list; null when a walk is making
// the victim's set.
VersionSetEntry* TakeEntry(VersionSets* v, uint64_t listGate) {
  VersionSetEntry* e = nullptr;
  for (VersionSetEntry& free : v->Entries) {
    if (Load(&free.Gate) == 0) {
      e = &free;
      break;
    }
  }
  if (e == nullptr) {
    e = &v->Entries[v->NextVictim];
    v->NextVictim = (v->NextVictim + 1) % kVersionSetEntries;
    if (e->Building != 0) return nullptr;
  }
  BeginChange(e);
  Store(&e->Gate, listGate);
  return e;
}

}  // namespace

void TUlmarHL::NoteListAppend(uint64_t listGate, uint32_t objectId, uint32_t nextObjId) {
  VersionSets* v = __atomic_load_n(&ListVersions, __ATOMIC_ACQUIRE);
  if (v == nullptr || listGate == 0) return;
  (void)platform_pthread_mutex_lock(&v->Lock);
  VersionSetEntry* e = Find(v, listGate);
  if (e != nullptr) {
    e->Appends += 1;
    if (nextObjId != 0) e->NextObjId = nextObjId;
    if ((Load(&e->Sequence) & 1) == 0) {
      if (objectId >= e->Capacity) {
        // A larger pair of maps; readers keep reading the old one until the
        // sequence tells them it changed.
        const uint32_t capacity = CapacityFor(objectId);
        uint64_t* bits = NewBits(capacity);
        BeginChange(e);
        if (bits != nullptr) {
          CopyBits(bits, capacity, e->Bits, e->Capacity);
          Mark(bits, capacity, objectId);
          Retire(v, e->Bits);
          __atomic_store_n(&e->Bits, bits, __ATOMIC_RELEASE);
          __atomic_store_n(&e->Capacity, capacity, __ATOMIC_RELEASE);
          Store(&e->Sequence, Load(&e->Sequence) + 1);
        }
      } else {
        Mark(e->Bits, e->Capacity, objectId);
      }
    }
  }
  (void)platform_pthread_mutex_unlock(&v->Lock);
}

void TUlmarHL::ForgetListVersions(uint64_t listGate) {
  VersionSets* v = __atomic_load_n(&ListVersions, __ATOMIC_ACQUIRE);
  if (v == nullptr) return;
  (void)platform_pthread_mutex_lock(&v->Lock);
  VersionSetEntry* e = Find(v, listGate);
  if (e != nullptr) {
    BeginChange(e);
    e->Appends += 1;  // a walk making the set now does not publish it
  }
  (void)platform_pthread_mutex_unlock(&v->Lock);
}

void TUlmarHL::StartListVersions(uint64_t listGate, const ListHeader& header) {
  if (g_UlmarHLWalkVersionSets == 0 || listGate == 0) return;
  VersionSets* v = TakeVersionSets(&ListVersions);
  if (v == nullptr) return;
  (void)platform_pthread_mutex_lock(&v->Lock);
  VersionSetEntry* e = Find(v, listGate);
  if (e == nullptr) {
    e = TakeEntry(v, listGate);
  } else if (e->Building != 0) {
    // A walk of the list's old records is making a set that no longer
    // holds: it is told so, and the list stays without one.
    BeginChange(e);
    e->Appends += 1;
    e = nullptr;
  } else {
    BeginChange(e);
  }
  if (e != nullptr) {
    uint64_t* bits = NewBits(kLeastIds);
    if (bits != nullptr) {
      Retire(v, e->Bits);
      __atomic_store_n(&e->Bits, bits, __ATOMIC_RELEASE);
      __atomic_store_n(&e->Capacity, kLeastIds, __ATOMIC_RELEASE);
      e->NextObjId = header.NextObjId;
      e->IndexGate = header.IndexGate;
      e->Appends += 1;
      Store(&e->Sequence, Load(&e->Sequence) + 1);
    }
  }
  (void)platform_pthread_mutex_unlock(&v->Lock);
}

void TUlmarHL::PrepareListVersions(uint64_t listGate, const ListHeader& header, const StorePointer* first) {
  if (g_UlmarHLWalkVersionSets == 0 || listGate == 0 || first == nullptr || File == nullptr) return;
  VersionSets* v = TakeVersionSets(&ListVersions);
  if (v == nullptr) return;
  (void)platform_pthread_mutex_lock(&v->Lock);
  VersionSetEntry* e = Find(v, listGate);
  if (e != nullptr && (Load(&e->Sequence) & 1) == 0 && e->NextObjId == header.NextObjId &&
      e->IndexGate == header.IndexGate) {
    (void)platform_pthread_mutex_unlock(&v->Lock);
    return;
  }
  if (e != nullptr && e->Building != 0) {
    // Another walk is making it; this one asks the index.
    (void)platform_pthread_mutex_unlock(&v->Lock);
    return;
  }
  if (e == nullptr) {
    e = TakeEntry(v, listGate);
    if (e == nullptr) {
      (void)platform_pthread_mutex_unlock(&v->Lock);
      return;
    }
  }
  BeginChange(e);
  e->Building = 1;
  const uint64_t appends = e->Appends;
  const uint64_t sequence = Load(&e->Sequence);
  (void)platform_pthread_mutex_unlock(&v->Lock);

  // One walk over the record headers, bodies stepped over as the list walk
  // steps over them. A record still being written, or anything the walk
  // cannot read, leaves the list without a set: the walk asks the index.
  uint32_t capacity = CapacityFor(header.NextObjId);
  uint64_t* bits = NewBits(capacity);
  bool whole = bits != nullptr;
  // The scan's pointer lives on this stack only: no other thread sees it,
  // and the list's handle outlives it (the walk holds it open).
  StorePointer scan = FramePointer(first);
  const uint32_t headerBytes = ObjectRecordBytes();
  // A damaged link that leads the walk back to a page it left would make
  // it go round for ever, one record at a time.
  store_detail::WalkPageWatch pages(scan.PageNo);
  for (uint64_t steps = 0; whole; ++steps) {
    // The record's header and class words are read under one hold of the
    // store's semaphore, given back before the template is looked up (under
    // the template cache's semaphore, which is taken before the store's).
    store_detail::HeldSem held(File->hSem);
    if (steps > kScanStepLimit || File->IsAtEnd(&scan) != 0) break;
    const uint64_t atGate = scan.PageNo;
    const uint64_t atOffset = scan.Offset;
    ObjectRecord r = {};
    const int64_t read = File->ReadBytes(&scan, &r, headerBytes);
    if (read == kUlmarPastLast) break;  // the walk ends its list there too
    if (read != kUlmarOk || (r.Flags & kObjFlagBeginMark) != 0) {
      whole = false;
      break;
    }
    if (r.ObjId >= capacity) {
      const uint32_t larger = CapacityFor(r.ObjId);
      uint64_t* grown = NewBits(larger);
      if (grown == nullptr) {
        whole = false;
        break;
      }
      CopyBits(grown, larger, bits, capacity);
      (void)FreeS(bits);
      bits = grown;
      capacity = larger;
    }
    Mark(bits, capacity, r.ObjId);
    const uint32_t state = r.Flags & 0xFF;
    if ((r.Flags & kObjFlagDel) == 0 && state != 3 && state != 7) {
      uint32_t words[2] = {};
      if (File->ReadBytes(&scan, words, 8) != kUlmarOk || File->SkipBack(&scan, 8) != kUlmarOk) {
        whole = false;
        break;
      }
      held.Give();
      const uint8_t* t = GetTemplate(words[0], words[1]);
      int32_t budget = -1;
      if (t == nullptr || SkipObjectBody(t, &scan, &budget) != kHLOk) {
        whole = false;
        break;
      }
    }
    if (scan.PageNo == atGate && scan.Offset == atOffset) whole = false;
    if (pages.CameBack(scan.PageNo)) whole = false;
  }

  (void)platform_pthread_mutex_lock(&v->Lock);
  e->Building = 0;
  if (whole && Load(&e->Gate) == listGate && e->Appends == appends && Load(&e->Sequence) == sequence) {
    Retire(v, e->Bits);
    __atomic_store_n(&e->Bits, bits, __ATOMIC_RELEASE);
    __atomic_store_n(&e->Capacity, capacity, __ATOMIC_RELEASE);
    e->NextObjId = header.NextObjId;
    e->IndexGate = header.IndexGate;
    Store(&e->Sequence, sequence + 1);
    bits = nullptr;
  }
  (void)platform_pthread_mutex_unlock(&v->Lock);
  if (bits != nullptr) (void)FreeS(bits);
}

const VersionSetEntry* TUlmarHL::ListVersionsEntry(uint64_t listGate) const {
  if (g_UlmarHLWalkVersionSets == 0) return nullptr;
  VersionSets* v = __atomic_load_n(&ListVersions, __ATOMIC_ACQUIRE);
  if (v == nullptr) return nullptr;
  for (const VersionSetEntry& e : v->Entries) {
    if (Load(&e.Gate) == listGate) return &e;
  }
  return nullptr;
}

int32_t TUlmarHL::OneRecordOf(uint64_t listGate, uint32_t objectId) const {
  return OneRecordIn(ListVersionsEntry(listGate), listGate, objectId);
}

void TUlmarHL::FreeListVersions() {
  VersionSets* v = __atomic_exchange_n(&ListVersions, nullptr, __ATOMIC_ACQ_REL);
  if (v == nullptr) return;
  for (VersionSetEntry& e : v->Entries) {
    if (e.Bits != nullptr) (void)FreeS(e.Bits);
  }
  for (RetiredBits* r = v->Retired; r != nullptr;) {
    RetiredBits* next = r->Next;
    (void)FreeS(r->Bits);
    (void)FreeS(r);
    r = next;
  }
  (void)platform_pthread_mutex_destroy(&v->Lock);
  (void)FreeS(v);
}

}  // namespace zav
