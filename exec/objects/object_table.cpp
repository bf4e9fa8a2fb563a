// The object table: one array of 40-byte entries at the start of a range of
// 0x50000000 bytes reserved on first use and committed 4096 bytes at a
// time, so that an entry is reached from its number by one multiplication
// and never moves. Numbers start at 10001. Released entries wait in a
// process-wide ring of 8192 slots before their executive's free list gets
// them back, so a number returns to use only after 8192 later releases.
//
// Also the counting of references and the release of an object whose count
// reaches zero (destructor, native part, class-information block, members,
// body, entry), and the release entry point TryToFreeObject.

#include <algorithm>

#include "exec/detail/array_internal.h"
#include "exec/detail/exec_internal.h"
#include "exec/detail/object_internal.h"
#include "text/text.h"
#include "platform/base/large_data.h"

extern "C" {
volatile int64_t ExecRefNumTrace = 0;
}

namespace zav::exec {

ObjRing g_ObjRing ZAV_LARGE_ZEROED = {};

[[gnu::noinline, gnu::cold]] void RingLockSpin() {
  while (__atomic_exchange_n(&g_ObjRing.lock, 1, __ATOMIC_ACQUIRE) != 0) platform_cpu_relax(0);
}

namespace {

// Puts a released entry into the ring's next slot; the entry that slot
// held, 8192 releases old, goes to the head of its executive's free list.
[[gnu::always_inline]] inline void RetireEntryLocked(TScriptExec* exec, ObjEntry* entry) {
  ObjRingSlot& slot = g_ObjRing.slots[g_ObjRing.pos];
  if (g_ObjRing.wrapped != 0 && slot.exec != nullptr && slot.entry != nullptr) {
    slot.entry->Body = 0;
    slot.entry->Class = slot.exec->ObjFreeList;
    slot.exec->ObjFreeList = reinterpret_cast<uint64_t>(slot.entry);
  }
  slot.exec = exec;
  slot.entry = entry;
  if (++g_ObjRing.pos == kObjReleaseRing) {
    g_ObjRing.pos = 0;
    g_ObjRing.wrapped = 1;
  }
}
// Inside a window of the thread alone nobody else takes the ring's lock
// (as for PopFreeEntryAlone), so the entry goes into the ring without it.
[[gnu::always_inline]] inline void RetireEntry(TScriptExec* exec, ObjEntry* entry) {
  bool opened = false;
  if (ObjAloneStep(ExecThreadGlobalsHere(), &opened)) {
    RetireEntryLocked(exec, entry);
    if (opened) ObjAloneLeave();
    return;
  }
  RingLock();
  RetireEntryLocked(exec, entry);
  RingUnlock();
}

// The count of an entry taken down by one, the new count answered: inside
// a window of the thread alone by a plain write, as the window's other
// counts are written, else by a locked subtraction.
[[gnu::always_inline]] inline uint64_t CountDown(ObjEntry* entry) {
  bool opened = false;
  if (ObjAloneStep(ExecThreadGlobalsHere(), &opened)) {
    const uint64_t now = __atomic_load_n(&entry->RefNum, __ATOMIC_RELAXED) - 1;
    __atomic_store_n(&entry->RefNum, now, __ATOMIC_RELAXED);
    if (opened) ObjAloneLeave();
    return now;
  }
  return __atomic_sub_fetch(&entry->RefNum, 1, __ATOMIC_ACQ_REL);
}

// ZAV_DBG_FREEOBJ: -1 not read yet, then 0 or 1.
// The initial table size PresetObjectSlots recorded while no executive was
// current (0: none).

[[noreturn]] void ObjTableFatal(const char* format, unsigned long value) {
  platform_fprintf(platform_stderr, format, value);
  platform_fflush(platform_stderr);
  platform_exit(2);
}

// Commits and zeroes [offset, offset + length) of the table's range.
void CommitTable(TScriptExec* exec, uint64_t offset, uint64_t length) {
  if (PgMemCommitRange(exec->ObjTable, offset, length) == 0)
    ObjTableFatal("FATAL: object-table region reserve failed (%lu bytes)\n", kObjTableReserve);
  g_StrUtil.ZeroMem(reinterpret_cast<uint8_t*>(exec->ObjTable) + offset, length);
}

[[gnu::cold, gnu::noinline]] void LogCountUp(uint64_t number, uint64_t ref_num) {
  PrintfStdout("RefNum++ for ObjNum: %d, current before operation RefNum:%d\n", number, ref_num);
}

// While script code has run on one thread alone, a released body waits in
// that thread's own list of its latest releases, 64 KiB at most, instead of
// the retire quarantine: no other thread can be reading it, the thread's
// own late reads of it still find it for a while, and the oldest goes back
// to the heap, with no lock and no clock reading, while it is still in the
// processor's caches. Once a second thread has run, bodies take the
// quarantine again and the list hands it what it held. The list is made at
// the thread's first release (only a thread that ran alone makes one): in
// the static thread-local block its 8 KB would be cleared at the start of
// every thread.
constexpr uint64_t kBodyHoldBytes = 64 * 1024;
constexpr uint64_t kBodyHoldSlots = 1024;  // more than 64 KiB of the smallest bodies
struct BodyHold {
  uint64_t bytes;
  uint64_t head;
  uint64_t count;
  uint64_t blocks[kBodyHoldSlots];
};
constinit thread_local BodyHold* t_BodyHold = nullptr;

// The S-heap total of a body block (0 for a header that is none of the
// heap's own, which then counts for nothing).
uint64_t HeldBytes(uint64_t block) {
  const auto* h = reinterpret_cast<const SHeader*>(block - sizeof(SHeader));
  return h->magic == kSMagicClass || h->magic == kSMagicPage || h->magic == kSMagicAux ? h->total : 0;
}

// The oldest body of the list leaves it, to the quarantine or back to the
// heap (in line for the release walks, which hand one back for about
// every body they hold). The list holds the only reference to a body it
// took: the object was released and its entry emptied, and the list never
// hands a body to anyone else, so its return to the heap cannot race a
// free of another thread.
[[gnu::always_inline]] inline void HoldLeavesInline(BodyHold& hold, bool to_quarantine) {
  const uint64_t block = hold.blocks[hold.head];
  hold.bytes -= std::min(hold.bytes, HeldBytes(block));
  hold.head = (hold.head + 1) % kBodyHoldSlots;
  hold.count -= 1;
  if (to_quarantine)
    ArrQuarantinePut(reinterpret_cast<void*>(block));
  else
    FreeSOwnedBlock(reinterpret_cast<void*>(block));
}
void HoldLeaves(BodyHold& hold, bool to_quarantine) { HoldLeavesInline(hold, to_quarantine); }

// The retire of a body that the thread's list does not take as it stands:
// once a second thread has run (or with the duplicate check on) the
// quarantine takes it, and the list hands over what it held; a thread's
// first release makes the list. True when the body is done with, false
// when the list (now made) takes it.
[[gnu::noinline]] bool RetireBodyAside(uint64_t body) {
  BodyHold* held = t_BodyHold;
  if (HeapSecondThreadSeen() != 0 || ExecSwitches().arrQuarDupCheck != 0) {
    while (held != nullptr && held->count != 0) HoldLeaves(*held, true);
    ArrQuarantinePut(reinterpret_cast<void*>(body));
    return true;
  }
  if (held != nullptr) return false;
  held = static_cast<BodyHold*>(platform_calloc(1, sizeof(BodyHold)));
  if (held == nullptr) {
    ArrQuarantinePut(reinterpret_cast<void*>(body));
    return true;
  }
  t_BodyHold = held;
  return false;
}

// In line for the release walks: the list of a thread that ran alone.
[[gnu::always_inline]] inline void HoldBody(uint64_t body) {
  BodyHold* held = t_BodyHold;
  if (__builtin_expect(held == nullptr || HeapSecondThreadSeen() != 0 || ExecSwitches().arrQuarDupCheck != 0, 0)) {
    if (RetireBodyAside(body)) return;
    held = t_BodyHold;
  }
  BodyHold& hold = *held;
  if (hold.count == kBodyHoldSlots) HoldLeaves(hold, false);
  hold.blocks[(hold.head + hold.count) % kBodyHoldSlots] = body;
  hold.count += 1;
  hold.bytes += HeldBytes(body);
  while (hold.bytes > kBodyHoldBytes && hold.count != 0) HoldLeavesInline(hold, false);
}

void RetireBody(uint64_t body) { HoldBody(body); }

// What the release walk of a class needs, learnt at its first release and
// kept in the record's first spare word: bit 63 known; bit 62 the walk
// must take the executive semaphore (a destructor, a native destructor or
// a variant member, whose release reaches the array and variant tables);
// bit 61 the whole walk by the member types (strings, or more object
// members than the word holds); else bits 48 to 50 the count, up to four,
// of object members, whose word offsets lie in the four 12-bit fields
// from bit 0.
constexpr uint64_t kPlanKnown = uint64_t{1} << 63;
constexpr uint64_t kPlanLocked = uint64_t{1} << 62;
constexpr uint64_t kPlanWholeWalk = uint64_t{1} << 61;
// With bit 62: the semaphore is needed for more than a script destructor
// (a native destructor, a variant member).
constexpr uint64_t kPlanLockedMore = uint64_t{1} << 60;
constexpr uint64_t kPlanMostObjects = 4;

// The bytes a member of a type code takes (lock bit masked off), as
// GetTypeSize gives them, in line for the release walk.
inline uint64_t WalkStep(uint64_t t) {
  switch (t) {
    case 0: return 0;
    case 1: case 2: case 3: case 8: return 24;
    case 4: case 5: case 6: case kTypeObject: return 8;
    case kTypeString: case 9: return 16;
    default: return MemberValueSize(t);
  }
}

uint64_t LearnReleasePlan(ModuleClassRecord* record) {
  uint64_t plan = kPlanKnown;
  if (record->dtor != 0 && record->dtor != ~uint64_t{0}) plan |= kPlanLocked;
  if ((LaterPartRuns(CurExecHere(), record, record->module) & kLaterPartDestructor) != 0) plan |= kPlanLocked;
  if (record->binaryDesc != nullptr && record->binaryDesc->Destructor != 0) plan |= kPlanLocked | kPlanLockedMore;
  const uint64_t size = record->instanceSize > 40 ? record->instanceSize : 40;
  const uint64_t types = record->memberTypes;
  const uint64_t count = types != 0 ? ImageU64(types) : 0;
  uint64_t objects = 0;
  uint64_t at = 40;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t t = ImageU64(ImageMemberTypeAt(types, i)) & kVariantTypeMask;
    const uint64_t step = WalkStep(t);
    if (at + step > size) break;
    if (t == kTypeVariant) {
      plan |= kPlanLocked | kPlanLockedMore | kPlanWholeWalk;
    } else if (t == kTypeString) {
      plan |= kPlanWholeWalk;
    } else if (t == kTypeObject) {
      if (objects == kPlanMostObjects || at / 8 >= 4096) {
        plan |= kPlanWholeWalk;
      } else {
        plan |= (at / 8) << (12 * objects);
        ++objects;
      }
    }
    at += step;
  }
  if ((plan & kPlanWholeWalk) == 0) plan |= objects << 48;
  __atomic_store_n(&record->spare[0], plan, __ATOMIC_RELAXED);
  return plan;
}

inline uint64_t ReleasePlan(ModuleClassRecord* record) {
  const uint64_t plan = __atomic_load_n(&record->spare[0], __ATOMIC_RELAXED);
  return (plan & kPlanKnown) != 0 ? plan : LearnReleasePlan(record);
}

// The release of an object member's reference: the count taken down by
// one compare-and-swap while others keep it, else (the last one) the
// release at zero; inside a walk under the semaphore, the release entry.
inline void DropMemberReference(TScriptExec* exec, uint64_t body) {
  if (DropOneOfMany(exec, body)) return;
  const uint64_t n = BodyWord(body, 0);
  if (n < kFirstCountedObject || n > ObjCapacity(exec)) return;  // as the release entry skips it
  if (ExecThreadGlobalsHere()->ExecSemHeld != 0)
    TryToFreeObject(body);
  else
    ReleaseLastOrDamaged(exec, body);
}

// A plan whose walk runs no destructor, takes no semaphore and has object
// members only.
inline bool PlainPlan(uint64_t plan) { return (plan & (kPlanLocked | kPlanWholeWalk)) == 0; }

// One release walk of plain plans. The thread alone runs it inside a
// window of its own (object_internal.h): no other thread runs engine code
// until the window closes, so the counts of the objects it meets are
// taken down by plain writes instead of locked ones. A walk runs no script
// code, but it may be long (a whole tree): after a number of releases the
// window is closed and opened again, so a thread that ends the alone state
// waits out a short stretch only. Once a step of the walk must go the slow
// way, or the window cannot be opened again, the rest of the walk runs
// without one.
//
// Inside its window the walk also gathers the entries it releases and
// puts them into the ring a batch at a time, in the order it met them,
// under one hold of the ring's lock; whatever leaves the window (a slow
// step, the window opened again, the walk's end) puts the batch in first.
constexpr uint32_t kWalkWindowReleases = 1024;
constexpr uint32_t kWalkRetireBatch = 32;
struct PlainWalk {
  TScriptExec* exec;
  ExecTableBlock* g;
  bool window;
  uint32_t left;      // releases before the window is opened again
  uint32_t retiring;  // entries gathered, not yet in the ring
  ObjEntry* retired[kWalkRetireBatch];
};

// Inside the walk's window, without the ring's lock (as RetireEntry).
inline void RetireGathered(PlainWalk& walk) {
  if (walk.retiring == 0) return;
  if (!walk.window) RingLock();
  for (uint32_t i = 0; i < walk.retiring; ++i) RetireEntryLocked(walk.exec, walk.retired[i]);
  if (!walk.window) RingUnlock();
  walk.retiring = 0;
}

// A window for a walk: only where none is open on this thread (the one
// thread alone is the only one that marks a window busy), and the
// semaphore is not held.
inline bool OpenWalkWindow(ExecTableBlock* g) {
  if (g->ExecSemHeld != 0 || __atomic_load_n(&g_ObjAlone.busy, __ATOMIC_RELAXED) != 0) return false;
  return ObjAloneEnter(g);
}
inline void CloseWalkWindow(PlainWalk& walk) {
  RetireGathered(walk);
  if (walk.window) ObjAloneLeave();
  walk.window = false;
}

void ReleasePlainObject(PlainWalk& walk, uint64_t body, ObjEntry* entry, const ModuleClassRecord* record,
                        uint64_t plan);

// The release of an object member's reference inside the walk of a plain
// plan: the count taken down by one while others keep it; the last
// reference to an object of a plain plan, where the walk may go on
// without the semaphore (the thread alone) or holds it already, is
// released by the same walk at once; anything else takes the way of
// DropMemberReference. The count traces are off (the caller saw to it).
//
// The count word is read once. Outside a window, a count above one is
// taken down by compare-and-swap (as DropOneOnEntry would, an entry a
// thread owns left to the slow way), and a count of one goes on to the
// plain release with the word already read, since only the holder of that
// one reference may take it away (another thread may only add one, and
// then the release below finds the count above zero and stops).
void DropPlainMember(PlainWalk& walk, uint64_t body) {
  TScriptExec* exec = walk.exec;
  const uint64_t n = BodyWord(body, 0);
  if (n >= kFirstCountedObject && n <= ObjCountNow(exec)) {
    ObjEntry* entry = exec->ObjTable + (n - 1);
    uint64_t ref = __atomic_load_n(&entry->RefNum, __ATOMIC_ACQUIRE);
    if (ref == kObjEmptyRef || (ref & kObjNotCounted) != 0) {
      CloseWalkWindow(walk);
      DropMemberReference(exec, body);
      return;
    }
    if ((ref & kObjCountMask) > 1) {
      if (__atomic_load_n(&entry->ThreadOwned, __ATOMIC_RELAXED) != 1) {
        if (walk.window) {
          __atomic_store_n(&entry->RefNum, ref - 1, __ATOMIC_RELAXED);
          return;
        }
        if (DropOneOnCountWord(entry, &ref)) return;
      }
      if (ref == kObjEmptyRef || (ref & kObjNotCounted) != 0 || (ref & kObjCountMask) != 1) {
        CloseWalkWindow(walk);
        DropMemberReference(exec, body);
        return;
      }
    }
    auto* record = reinterpret_cast<ModuleClassRecord*>(entry->Class);
    ExecTableBlock* g = walk.g;
    if (record != nullptr && (ref & kObjCountMask) == 1) {
      const uint64_t plan = ReleasePlan(record);
      if (PlainPlan(plan)) {
        uint64_t now;
        if (walk.window) {
          now = ref - 1;
          __atomic_store_n(&entry->RefNum, now, __ATOMIC_RELAXED);
        } else if (g->ExecSemHeld != 0 || ObjAloneHere(g)) {
          now = __atomic_sub_fetch(&entry->RefNum, 1, __ATOMIC_ACQ_REL);
        } else {
          DropMemberReference(exec, body);
          return;
        }
        if ((now & kObjCountMask) == 0) ReleasePlainObject(walk, WholeObjectBody(body), entry, record, plan);
        return;
      }
    }
  }
  CloseWalkWindow(walk);
  DropMemberReference(exec, body);
}

// The release at zero of an object of a plain plan (the whole object's
// body, its count at zero): the class-information block, the entry, the
// object members in the order of the member list, the body. Inside the
// stamp bracket of the release that began it.
//
// The entry goes into the ring before the members are walked, so that the
// entries of a walk enter it in the order the walk meets them: for a tree
// made from its root down, the order they were taken in. The objects made
// next take them back, newest first, in that order reversed, and the walk
// that releases those objects then reads their entries one after another
// instead of in a jumping order that the processor cannot fetch ahead. The
// walk reads nothing of the entry once it is in the ring.
void ReleasePlainObject(PlainWalk& walk, uint64_t body, ObjEntry* entry, const ModuleClassRecord* record,
                        uint64_t plan) {
  if (walk.window && --walk.left == 0) {
    RetireGathered(walk);
    ObjAloneLeave();
    walk.window = ObjAloneEnter(walk.g);
    walk.left = kWalkWindowReleases;
  }
  auto* words = reinterpret_cast<uint64_t*>(body);
  const uint64_t size = record->instanceSize > 40 ? record->instanceSize : 40;
  if (words[4] != 0) {
    if (words[4] != body + ObjectInfoOffset(size)) FreeS(reinterpret_cast<void*>(words[4]));
    words[4] = 0;
  }
  const uint64_t held = entry->Body;
  entry->Body = 0;
  if (walk.window) {
    walk.retired[walk.retiring++] = entry;
    if (walk.retiring == kWalkRetireBatch) RetireGathered(walk);
  } else {
    RetireEntry(walk.exec, entry);
  }
  for (uint64_t i = 0, objects = (plan >> 48) & 7; i < objects; ++i) {
    auto* member = reinterpret_cast<uint64_t*>(body + ((plan >> (12 * i)) & 0xFFF) * 8);
    if (member[0] != 0) DropPlainMember(walk, member[0]);
    member[0] = 0;
  }
  if (held != 0) HoldBody(held);
}

}  // namespace

ObjAloneWord g_ObjAlone = {};

bool ReleaseTakesSemaphore(ModuleClassRecord* record) {
  return record == nullptr || (ReleasePlan(record) & kPlanLocked) != 0;
}

bool ReleaseLocksForDestructorOnly(ModuleClassRecord* record) {
  return record != nullptr && (ReleasePlan(record) & (kPlanLocked | kPlanLockedMore)) == kPlanLocked;
}

bool ObjAloneClaim(const void* me) {
  // The first thread to ask claims the owner word; any other is a second
  // thread. A thread other than the first may already have run: then never.
  const void* none = nullptr;
  if (!__atomic_compare_exchange_n(&g_ObjAlone.owner, &none, me, false, __ATOMIC_ACQ_REL,
                                   __ATOMIC_ACQUIRE)) {
    if (none != me) ObjAloneEnd();
    return __atomic_load_n(&g_ObjAlone.state, __ATOMIC_ACQUIRE) == kAloneOn && none == me;
  }
  const uint64_t mode =
      HeapSecondThreadSeen() == 0 && platform_process_barrier_register() == 0 ? kAloneOn : kAloneOff;
  uint64_t expected = kAloneUnread;
  (void)__atomic_compare_exchange_n(&g_ObjAlone.state, &expected, mode, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE);
  return __atomic_load_n(&g_ObjAlone.state, __ATOMIC_ACQUIRE) == kAloneOn;
}

extern "C" void ObjAloneEnd() {
  uint64_t s = __atomic_load_n(&g_ObjAlone.state, __ATOMIC_ACQUIRE);
  if (s == kAloneOff) return;
  if (s == kAloneUnread || s == kAloneOn) {
    uint64_t expected = s;
    if (!__atomic_compare_exchange_n(&g_ObjAlone.state, &expected, kAloneEnding, false, __ATOMIC_SEQ_CST,
                                     __ATOMIC_ACQUIRE)) {
      ObjAloneEnd();  // another thread moved it first
      return;
    }
    if (s == kAloneUnread) {  // nobody had a window
      __atomic_store_n(&g_ObjAlone.state, kAloneOff, __ATOMIC_RELEASE);
      return;
    }
    // The one thread's cells take the threaded rules from its next store
    // or read on; one in progress is waited out below.
    ArrAloneClear(g_ObjAlone.owner);
    // The barrier fails only where the registration was lost (a child of a
    // fork on a kernel that does not carry it over): register again.
    while (platform_process_barrier() != 0) {
      (void)platform_process_barrier_register();
      platform_cpu_relax(0);
    }
  }
  // Ending: whoever ends it, or waits for it, waits out the open window.
  while (__atomic_load_n(&g_ObjAlone.busy, __ATOMIC_ACQUIRE) != 0) platform_cpu_relax(0);
  ArrAloneAwait(g_ObjAlone.owner);
  uint64_t ending = kAloneEnding;
  (void)__atomic_compare_exchange_n(&g_ObjAlone.state, &ending, kAloneOff, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE);
}

void ObjAloneResetForTest() {
  ArrAloneClear(g_ObjAlone.owner);
  g_ObjAlone.owner = nullptr;
  __atomic_store_n(&g_ObjAlone.busy, uint64_t{0}, __ATOMIC_RELAXED);
  __atomic_store_n(&g_ObjAlone.state, kAloneUnread, __ATOMIC_SEQ_CST);
}

namespace {

// A fresh entry at the end of the table, reserving or growing it first as
// needed.
[[gnu::noinline]] ObjEntry* FreshObjEntry(TScriptExec* exec) {
  if (exec->ObjTable == nullptr) {
    const uint64_t preset = exec->ObjPresetSlots != 0 ? exec->ObjPresetSlots : g_ExecState.PresetObjSlots;
    const uint64_t slots = preset > kFirstCountedObject ? preset : kFirstCountedObject;
    const uint64_t bytes = (slots + 1) * sizeof(ObjEntry);
    const uint64_t committed = ((bytes >> 12) + 1) * kObjTableStep;
    void* base = PgReserveRegion(kObjTableReserve);
    if (base == nullptr)
      ObjTableFatal("FATAL: object-table region reserve failed (%lu bytes)\n", kObjTableReserve);
    exec->ObjTable = static_cast<ObjEntry*>(base);
    CommitTable(exec, 0, committed);
    // Stored whole, as is the growth below: threads check numbers
    // against the capacity without the semaphore.
    __atomic_store_n(&exec->ObjBytesCommitted, committed, __ATOMIC_RELAXED);
    __atomic_store_n(&exec->ObjCount, kFirstCountedObject, __ATOMIC_RELAXED);
    exec->ObjBytesUsed = kFirstCountedObject * sizeof(ObjEntry);
  } else if (exec->ObjBytesUsed + sizeof(ObjEntry) >= exec->ObjBytesCommitted) {
    const uint64_t grown = exec->ObjBytesCommitted + kObjTableStep;
    if (grown > kObjTableReserve) {
      exec->SetSemaphore();
      ObjTableFatal("FATAL: object table exceeded reservation of %lu slots\n", kObjTableMaxEntries);
    }
    CommitTable(exec, exec->ObjBytesCommitted, kObjTableStep);
    __atomic_store_n(&exec->ObjBytesCommitted, grown, __ATOMIC_RELAXED);
  }
  ObjEntry* entry = &exec->ObjTable[exec->ObjCount];
  // Raised whole: threads check numbers against it without the semaphore.
  __atomic_store_n(&exec->ObjCount, exec->ObjCount + 1, __ATOMIC_RELAXED);
  exec->ObjBytesUsed += sizeof(ObjEntry);
  return entry;
}

}  // namespace

ObjEntry* TakeObjEntry(TScriptExec* exec, uint64_t* number) {
  return TakeObjEntryAfter(exec, PopFreeEntry(exec), number);
}

ObjEntry* TakeObjEntryAfter(TScriptExec* exec, ObjEntry* popped, uint64_t* number) {
  ObjEntry* entry = popped;
  uint64_t n;
  if (entry != nullptr) {
    n = static_cast<uint64_t>(entry - exec->ObjTable) + 1;
    entry->OwnerThread = 0;
    entry->ThreadOwned = 0;
  } else {
    entry = FreshObjEntry(exec);
    n = exec->ObjCount;
  }
  if (__builtin_expect(RefNumTraceOn(), 0)) LogCountUp(n, entry->RefNum);
  __atomic_add_fetch(&entry->RefNum, 1, __ATOMIC_ACQ_REL);
  *number = n;
  return entry;
}

SignedText::SignedText(int64_t v) {
  platform_snprintf(text, sizeof(text), "%ld", static_cast<long>(v));
}

ObjEntry* LiveObjectEntry(TScriptExec* exec, uint64_t word) {
  if (exec == nullptr || exec->ObjTable == nullptr || word < kPlausibleAddressMin || (word & 7) != 0 ||
      PgIsDataAddress(word) == 0)
    return nullptr;
  const uint64_t number = BodyWord(word, 0);
  if (!PlausibleObjNum(exec, number) || number > ObjCountNow(exec)) return nullptr;
  ObjEntry* entry = exec->GetObject(number - 1);
  if (entry == &ExecEmptyObjEntry || entry->Class == 0 || entry->Body != word) return nullptr;
  return entry;
}

uint64_t WholeObjectBody(uint64_t body) {
  const uint64_t info = BodyWord(body, 4);
  if (info < kPlausibleAddressMin) return body;
  const uint64_t whole = reinterpret_cast<const uint64_t*>(info)[0];
  return whole >= kPlausibleAddressMin ? whole : body;
}

uint64_t MemberValueSize(uint64_t type_code) {
  return type_code == 0 ? 0 : GetTypeSize(type_code - 1);
}

void EntryCallSite(TScriptExec* exec, int64_t* fi, uint64_t* offset) {
  *fi = -1;
  *offset = 0;
  const uint64_t ra = GetEntryReturnAddress();
  if (exec == nullptr || exec->ModuleTable == nullptr || ra == 0) return;
  for (uint64_t i = 0; i < exec->ModuleCount; ++i) {
    const ModuleRecord& m = exec->ModuleTable[i];
    if (m.codeBase != 0 && ra >= m.codeBase && ra - m.codeBase < m.codeSize) {
      *fi = static_cast<int64_t>(i);
      *offset = ra - m.codeBase;
      return;
    }
  }
}

// The object's release when its count reached zero, in this order: the
// destructor (on the whole object, whatever part the reference named), the
// native part, the class-information block, the members by their type
// codes, the body, the entry.
uint64_t DecObjRef(uint64_t body, ObjEntry* entry) {
  if (entry == nullptr) return 0;
  const bool trace = RefNumTraceOn();
  if (trace) {
    PrintfStdout("RefNum-- for ObjNum: %d, current before operation RefNum:%d\n",
                 body >= kPlausibleAddressMin ? BodyWord(body, 0) : 0, entry->RefNum);
  }
  if ((__atomic_load_n(&entry->RefNum, __ATOMIC_ACQUIRE) & kObjNotCounted) != 0) return 0;
  const uint64_t now = CountDown(entry);
  if ((now & kObjCountMask) != 0) return 0;
  if (trace) PrintfStdout("RefNum==0 for ObjNum: %d, releasing object\n", BodyWord(body, 0));

  // The bodies of this object and of the members it releases are stamped
  // together when the outermost release is done.
  ArrQuarStampBegin();
  TScriptExec* exec = CurExecHere();
  if (body >= kPlausibleAddressMin) body = WholeObjectBody(body);
  auto* record = reinterpret_cast<ModuleClassRecord*>(entry->Class);
  // A class whose walk runs no destructor and has object members only
  // takes the plain walk, which releases the members it holds last in the
  // same way.
  const uint64_t plan = body >= kPlausibleAddressMin && record != nullptr ? ReleasePlan(record) : 0;
  if (body >= kPlausibleAddressMin && record != nullptr && PlainPlan(plan) && !trace &&
      ExecSwitches().dbgFreeObj == 0) {
    PlainWalk walk;  // its batch is written before it is read
    walk.exec = exec;
    walk.g = ExecThreadGlobalsHere();
    walk.left = kWalkWindowReleases;
    walk.retiring = 0;
    walk.window = OpenWalkWindow(walk.g);
    ReleasePlainObject(walk, body, entry, record, plan);
    CloseWalkWindow(walk);
    ArrQuarStampEnd();
    return 1;
  }
  if (body >= kPlausibleAddressMin && record != nullptr) {
    // A release can come from the clean-up of a return whose result is
    // already in the thread's context: the destructors leave it as it is.
    ThreadContext* tc = platform_installed_tc();
    const uint64_t kept_result = tc != nullptr ? tc->Result : 0;
    if (record->dtor != 0 && record->dtor != ~uint64_t{0}) RunObjectDtor(exec, body, record);
    RunLaterPartDestructors(exec, body, record);
    auto* words = reinterpret_cast<uint64_t*>(body);
    if (record->binaryDesc != nullptr && record->binaryDesc->Destructor != 0) {
      dl_native_call6(reinterpret_cast<const void*>(record->binaryDesc->Destructor), 1, words[2],
                      0, 0, 0, 0, 0);
    }
    if (tc != nullptr) tc->Result = kept_result;
    const uint64_t size = record->instanceSize > 40 ? record->instanceSize : 40;
    // A block of the body's own allocation goes back with the body.
    if (words[4] != 0) {
      if (words[4] != body + ObjectInfoOffset(size)) FreeS(reinterpret_cast<void*>(words[4]));
      words[4] = 0;
    }
    // A class with object members only (up to four) walks them by the
    // offsets its plan keeps, in the order of the member list.
    const uint64_t types = record->memberTypes;  // packed in the image: u64 m, m x u64
    const uint64_t count = (plan & kPlanWholeWalk) == 0 ? 0 : types != 0 ? ImageU64(types) : 0;
    for (uint64_t i = 0, objects = (plan & kPlanWholeWalk) == 0 ? (plan >> 48) & 7 : 0; i < objects; ++i) {
      auto* member = reinterpret_cast<uint64_t*>(body + ((plan >> (12 * i)) & 0xFFF) * 8);
      if (member[0] != 0) DropMemberReference(exec, member[0]);
      member[0] = 0;
    }
    uint64_t at = 40;
    for (uint64_t i = 0; i < count; ++i) {
      const uint64_t t = ImageU64(ImageMemberTypeAt(types, i)) & kVariantTypeMask;
      const uint64_t step = WalkStep(t);
      if (at + step > size) break;
      auto* member = reinterpret_cast<uint64_t*>(body + at);
      if (t == kTypeVariant) {
        ClearVariant(reinterpret_cast<Variant*>(member));
      } else if (t == kTypeString) {
        if (!StrNoBuffer(member[1])) FreeCh(&member[1]);
        member[0] = 0;
        member[1] = 0;
      } else if (t == kTypeObject) {
        if (member[0] != 0) DropMemberReference(exec, member[0]);
        member[0] = 0;
      }
      at += step;
    }
  }
  if (entry->Body != 0) {
    RetireBody(entry->Body);
    entry->Body = 0;
  }
  RetireObjEntry(exec, entry);
  ArrQuarStampEnd();
  return 1;
}

}  // namespace zav::exec

using namespace zav;
using namespace zav::exec;

extern "C" {

ObjEntry* PopFreeObjEntry(TScriptExec* exec) {
  if (exec == nullptr) return nullptr;
  return PopFreeEntry(exec);
}

uint64_t RetireObjEntry(TScriptExec* exec, ObjEntry* entry) {
  if (entry == nullptr) return 0;
  RetireEntry(exec, entry);
  return 1;
}

void ClearObjFreeList(TScriptExec* exec) {
  RingLock();
  if (exec != nullptr) exec->ObjFreeList = 0;
  for (ObjRingSlot& slot : g_ObjRing.slots) {
    if (slot.exec == exec) {
      slot.exec = nullptr;
      slot.entry = nullptr;
    }
  }
  RingUnlock();
}

ObjEntry* LockObjEntry(TScriptExec* exec, uint64_t index, int64_t* pin) {
  if (pin != nullptr) *pin = -1;
  return exec->ObjTable + index;
}

void UnlockObjEntry(int64_t) {}

int64_t DbgFreeObjOn() { return ExecSwitches().dbgFreeObj; }

}  // extern "C"

namespace {

// One more reference to the object of body (at least 0x10000) for the
// executive exec: a number past the committed table is left alone
// (nothing there to count), a count not kept takes no change.
[[gnu::always_inline]] inline uint64_t CountBodyOnce(TScriptExec* exec, uint64_t body) {
  const uint64_t n = BodyWord(body, 0);
  if (n < kFirstCountedObject || exec->ObjTable == nullptr) return 0;
  if (n > ObjCountNow(exec) && n > ObjCapacity(exec)) return 0;  // taken entries are committed
  ObjEntry* entry = exec->ObjTable + (n - 1);
  const uint64_t ref = __atomic_load_n(&entry->RefNum, __ATOMIC_ACQUIRE);
  if (__builtin_expect(RefNumTraceOn(), 0)) LogCountUp(n, ref);
  if ((ref & kObjNotCounted) == 0) __atomic_add_fetch(&entry->RefNum, 1, __ATOMIC_ACQ_REL);
  return 0;
}

}  // namespace

extern "C" {

uint64_t IncObjRef(uint64_t body) {
  if (body < kPlausibleAddressMin) return 0;
  TScriptExec* exec = CurExecHere();
  return exec != nullptr ? CountBodyOnce(exec, body) : 0;
}

uint64_t IncSlotObjRef(uint64_t* slot) {
  if (reinterpret_cast<uint64_t>(slot) < kPlausibleAddressMin) return 0;
  const uint64_t body = LoadWordAt(slot);  // a packed frame's variable may lie at any byte
  if (body < kPlausibleAddressMin) return 0;
  TScriptExec* exec = CurExecHere();
  return exec != nullptr ? CountBodyOnce(exec, body) : 0;
}

uint64_t IncVarObjRef(uint64_t kind, uint64_t* out, const uint64_t* source) {
  const uint64_t* word = UnwrapObjectOperand(source);
  // An object variable of a packed frame, and the variant's value word,
  // may lie misaligned: both are read and written by copy.
  const uint64_t body = word != nullptr ? LoadWordAt(word) : 0;
  StoreWordAt(out, body);
  if (IsValueKind(kind)) return 0;
  TScriptExec* exec = CurExecHere();
  if (exec == nullptr) return 0;
  ExecSemScope scope = ExecSemEnter(exec, false, true);
  if (body >= kPlausibleAddressMin && BodyWord(body, 0) != 0 && exec->ObjTable != nullptr) {
    const uint64_t n = BodyWord(body, 0);
    ObjEntry* entry = exec->GetObject(n - 1);
    const uint64_t ref = __atomic_load_n(&entry->RefNum, __ATOMIC_ACQUIRE);
    if (ref != kObjEmptyRef) {
      if (RefNumTraceOn()) LogCountUp(n, ref);
      if ((ref & kObjNotCounted) == 0) __atomic_add_fetch(&entry->RefNum, 1, __ATOMIC_ACQ_REL);
    }
  }
  ExecSemLeave(exec, scope);
  return 0;
}

uint64_t TryToFreeObject(uint64_t body) {
  if (body < kPlausibleAddressMin) return 0;
  TScriptExec* exec = CurExecHere();
  if (exec == nullptr || exec->ObjTable == nullptr) return 0;
  const uint64_t n = BodyWord(body, 0);
  if (n < kFirstCountedObject || n > ObjCapacity(exec)) return 0;
  ObjEntry* entry = exec->GetObject(n - 1);
  if (DbgFreeObjOn() != 0) platform_fflush(platform_stderr);
  return DecObjRef(body, entry);
}

void DiscardObjBody(uint64_t* slot) {
  TScriptExec* exec = GetCurExec();
  if (slot == nullptr || *slot < kPlausibleAddressMin || exec == nullptr || exec->ObjTable == nullptr) return;
  ExecSemScope scope = ExecSemEnter(exec, false, true);
  ObjEntry* entry = exec->GetObject(BodyWord(*slot, 0) - 1);
  if (entry != &ExecEmptyObjEntry) {
    if (entry->Body != 0) ArrQuarantinePut(reinterpret_cast<void*>(entry->Body));
    entry->Body = 0;
    RetireObjEntry(exec, entry);
  }
  ExecSemLeave(exec, scope);
}

// Only while the table does not exist yet; the size in force.
uint64_t SetInitObjectSlots(TScriptExec* exec, uint64_t n) {
  if (exec == nullptr) return 0;
  const uint64_t slots = n > kFirstCountedObject ? n : kFirstCountedObject;
  if (exec->ObjTable == nullptr) exec->ObjPresetSlots = slots;
  return exec->ObjPresetSlots != 0 ? exec->ObjPresetSlots : kFirstCountedObject;
}

int32_t PresetObjectSlots(int64_t n) {
  TScriptExec* exec = GetCurExec();
  if (exec != nullptr) return static_cast<int32_t>(SetInitObjectSlots(exec, static_cast<uint64_t>(n)));
  g_ExecState.PresetObjSlots = n > static_cast<int64_t>(kFirstCountedObject) ? static_cast<uint64_t>(n)
                                                                 : kFirstCountedObject;
  return static_cast<int32_t>(g_ExecState.PresetObjSlots);
}

}  // extern "C"

namespace zav::exec {

void ObjectTableResetForTest();
void ObjectReleaseResetForTest();
void ObjectAssignResetForTest();

void ObjectLayerResetForTest() {
  ObjectTableResetForTest();
  ObjectReleaseResetForTest();
  ObjectAssignResetForTest();
}

void ObjectTableResetForTest() {
  g_ExecState.PresetObjSlots = 0;
  ObjAloneResetForTest();
  while (t_BodyHold != nullptr && t_BodyHold->count != 0) HoldLeaves(*t_BodyHold, false);
  RingLock();
  g_ObjRing.pos = 0;
  g_ObjRing.wrapped = 0;
  for (ObjRingSlot& slot : g_ObjRing.slots) slot = {};
  RingUnlock();
  ExecForgetSwitches();
}

}  // namespace zav::exec
