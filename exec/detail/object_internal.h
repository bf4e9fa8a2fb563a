// Private to exec/: what the object files share among themselves (the
// object table's entry taking, the reference checks, the member walk, the
// destructor run), the routine of the script locks that the object layer
// calls (threads/script_locks.cpp), and the
// hooks through which the tests reset the object layer's process-wide words.
#pragma once

#include <cstdint>
#include <cstring>

#include "exec/exec.h"

namespace zav::exec {

// The -ref_num log lines.
inline bool RefNumTraceOn() { return ExecRefNumTrace != 0; }
// GetCurExec in line, for the object operations that run many times a
// statement.
[[gnu::always_inline]] inline TScriptExec* CurExecHere() {
  return reinterpret_cast<TScriptExec*>(ExecThreadGlobalsHere()->CurExec);
}

// ---- One thread alone ------------------------------------------------------------

// While script code runs on one thread only, that thread owns every object
// alone: nothing another thread could read is in flight, so the object
// paths that the executive semaphore serialises (taking a table entry,
// the release at zero of an object without a destructor, an assignment
// that drops a last reference) run without it. The first thread that asks
// becomes the one; a second thread that gets an engine context, or asks
// itself, ends it for the process's life: it marks the state ending,
// makes the process pass a barrier (platform_process_barrier) and waits
// for the window the first thread may be in, so that from then on every
// such path takes the semaphore again, as for objects shared between
// threads. A window is short and runs no script code. Where the process
// barrier is not to be had, there is no alone state and every path locks.
struct ObjAloneWord {
  volatile uint64_t state;  // kAloneUnread, kAloneOn, kAloneEnding, kAloneOff
  volatile uint64_t busy;   // 1 while the one thread is inside a window
  const void* volatile owner;  // the ExecTableBlock of the one thread
};
extern ObjAloneWord g_ObjAlone;
enum : uint64_t { kAloneUnread = 0, kAloneOn = 1, kAloneEnding = 2, kAloneOff = 3 };
// The state's first read: claims it for the calling thread, or off.
bool ObjAloneClaim(const void* me);
// Ends the alone state (idempotent); returns once no window is open.
extern "C" void ObjAloneEnd();
// Opens a window for the thread whose ExecTableBlock is me: true when it
// may go on without the semaphore, to be closed by ObjAloneLeave; false
// (no window open) when it must lock. A second thread that asks ends the
// state first.
[[gnu::always_inline]] inline bool ObjAloneEnter(const void* me) {
  const uint64_t s = __atomic_load_n(&g_ObjAlone.state, __ATOMIC_ACQUIRE);
  if (__builtin_expect(s != kAloneOn, 0)) {
    if (s != kAloneUnread || !ObjAloneClaim(me)) return false;
  }
  if (__builtin_expect(g_ObjAlone.owner != me, 0)) {
    ObjAloneEnd();
    return false;
  }
  __atomic_store_n(&g_ObjAlone.busy, uint64_t{1}, __ATOMIC_RELAXED);
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
  if (__builtin_expect(__atomic_load_n(&g_ObjAlone.state, __ATOMIC_RELAXED) != kAloneOn, 0)) {
    __atomic_store_n(&g_ObjAlone.busy, uint64_t{0}, __ATOMIC_RELEASE);
    return false;
  }
  return true;
}
[[gnu::always_inline]] inline void ObjAloneLeave() {
  __atomic_store_n(&g_ObjAlone.busy, uint64_t{0}, __ATOMIC_RELEASE);
}
// Whether the calling thread is the one (no window is opened): for paths
// that need no window, such as the release of an object nothing counts
// any more. Another thread that asks ends the state, as ObjAloneEnter.
[[gnu::always_inline]] inline bool ObjAloneHere(const void* me) {
  if (__atomic_load_n(&g_ObjAlone.state, __ATOMIC_ACQUIRE) != kAloneOn) return false;
  if (__builtin_expect(g_ObjAlone.owner == me, 1)) return true;
  ObjAloneEnd();
  return false;
}
// A window for a short step of the thread whose ExecTableBlock is me: true
// where one is open, the thread's own already or one opened here (*opened,
// to be closed by ObjAloneLeave); false (none open) where the step must
// lock. A window is opened only where the thread holds no semaphore, as
// the creation's.
[[gnu::always_inline]] inline bool ObjAloneStep(ExecTableBlock* me, bool* opened) {
  *opened = false;
  if (!ObjAloneHere(me)) return false;
  if (__atomic_load_n(&g_ObjAlone.busy, __ATOMIC_RELAXED) != 0) return true;  // only the one marks it
  if (me->ExecSemHeld != 0 || me->DontSetSem != 0) return false;
  *opened = ObjAloneEnter(me);
  return *opened;
}
// Forgets the state (tests only; no other thread may be running).
void ObjAloneResetForTest();

// ---- The object table ----------------------------------------------------------

// The reserved range and its limit in entries.
constexpr uint64_t kObjTableReserve = 0x50000000;  // 1342177280 bytes
constexpr uint64_t kObjTableMaxEntries = kObjTableReserve / sizeof(ObjEntry);  // 0x2000000
constexpr uint64_t kObjTableStep = 4096;
// Slots of the process-wide release ring.
constexpr uint64_t kObjReleaseRing = 8192;
// Masks of the RefNum word.
constexpr uint64_t kObjNotCounted = uint64_t{1} << 63;
constexpr uint64_t kObjCountMask = 0x0FFFFFFFFFFFFFFF;
constexpr uint64_t kObjEmptyRef = ~uint64_t{0};

// The release ring and every executive's free-list head, under one spin
// lock (an exchange of 1, the pause hint while it spins, a store of 0 with
// release order).
struct ObjRingSlot {
  TScriptExec* exec;
  ObjEntry* entry;
};
struct ObjRing {
  volatile uint64_t lock;
  uint64_t pos;
  uint64_t wrapped;
  ObjRingSlot slots[kObjReleaseRing];
};
extern ObjRing g_ObjRing;
void RingLockSpin();
[[gnu::always_inline]] inline void RingLock() {
  if (__builtin_expect(__atomic_exchange_n(&g_ObjRing.lock, 1, __ATOMIC_ACQUIRE) != 0, 0)) RingLockSpin();
}
[[gnu::always_inline]] inline void RingUnlock() { __atomic_store_n(&g_ObjRing.lock, 0, __ATOMIC_RELEASE); }
// The head of exec's free list of entries, taken off it (0 when empty).
[[gnu::always_inline]] inline ObjEntry* PopFreeEntry(TScriptExec* exec) {
  RingLock();
  auto* head = reinterpret_cast<ObjEntry*>(exec->ObjFreeList);
  if (head != nullptr) exec->ObjFreeList = head->Class;
  RingUnlock();
  return head;
}
// The same inside the one thread's window (ObjAloneEnter): no other thread
// runs engine code until the window closes, so nobody else takes the ring's
// lock meanwhile and the head is taken without it, as the window's counts
// are written without a locked instruction.
[[gnu::always_inline]] inline ObjEntry* PopFreeEntryAlone(TScriptExec* exec) {
  auto* head = reinterpret_cast<ObjEntry*>(exec->ObjFreeList);
  if (head != nullptr) exec->ObjFreeList = head->Class;
  return head;
}

// Takes a fresh or recycled entry for a new object with the executive
// semaphore held, reserving or growing the table as needed; *number gets
// its ObjNum and the entry's RefNum has been raised by one. Ends the
// process with status 2 when the range cannot be reserved or is full.
ObjEntry* TakeObjEntry(TScriptExec* exec, uint64_t* number);
// The same once the free list's head has been taken off it (popped, or 0
// when the list was empty: a fresh entry then).
ObjEntry* TakeObjEntryAfter(TScriptExec* exec, ObjEntry* popped, uint64_t* number);
// TakeObjEntry in line for a creation: a recycled entry with the count
// traces off; anything else goes on to TakeObjEntryAfter. Inside a window
// of the thread alone (alone true) no other thread runs engine code until
// the window closes, so the count of the entry, which nothing else counts
// yet, takes a plain write instead of a locked one.
[[gnu::always_inline]] inline ObjEntry* TakeObjEntryHere(TScriptExec* exec, uint64_t* number, bool alone) {
  ObjEntry* entry = alone ? PopFreeEntryAlone(exec) : PopFreeEntry(exec);
  if (__builtin_expect(entry == nullptr || RefNumTraceOn(), 0)) return TakeObjEntryAfter(exec, entry, number);
  entry->OwnerThread = 0;
  entry->ThreadOwned = 0;
  if (alone)
    __atomic_store_n(&entry->RefNum, __atomic_load_n(&entry->RefNum, __ATOMIC_RELAXED) + 1, __ATOMIC_RELAXED);
  else
    __atomic_add_fetch(&entry->RefNum, 1, __ATOMIC_ACQ_REL);
  *number = static_cast<uint64_t>(entry - exec->ObjTable) + 1;
  return entry;
}
// Entries the committed part of the table can hold (committed bytes / 40).
// Read whole without the semaphore: another thread may be growing the table.
inline uint64_t ObjCapacity(const TScriptExec* exec) {
  return exec != nullptr ? __atomic_load_n(&exec->ObjBytesCommitted, __ATOMIC_RELAXED) / sizeof(ObjEntry) : 0;
}
// An object number a reference may carry: nonzero and within the capacity.
inline bool PlausibleObjNum(const TScriptExec* exec, uint64_t number) {
  return number != 0 && number <= ObjCapacity(exec);
}
inline uint64_t BodyWord(uint64_t body, uint64_t word) {
  return reinterpret_cast<const uint64_t*>(body)[word];
}
// A body reference: at least 0x10000 and carrying a plausible number.
inline bool PlausibleBody(const TScriptExec* exec, uint64_t body) {
  return body >= kPlausibleAddressMin && exec != nullptr && exec->ObjTable != nullptr &&
         PlausibleObjNum(exec, BodyWord(body, 0));
}
// The count changes that need no executive semaphore, each one
// compare-and-swap on the entry: DropOneOfMany takes one reference away
// from an object that others still count, CountOneMore adds one to an
// object that has one already (the body must be the entry's own). False,
// and nothing changed, for the last reference, an uncounted or free
// entry, one a thread owns, and while the count traces (-ref_num,
// ZAV_DBG_FREEOBJ) are on.
inline bool CountsTraced() { return RefNumTraceOn() || ExecSwitches().dbgFreeObj != 0; }
// The switches read, the count traces off and the owner path of
// ExecEqObjFast off: the fronts that call nothing may go on (a false
// answer sends them to their bodies, which read the switches). Two words:
// the one the switches' reading sets for the first three, and -ref_num's.
[[gnu::always_inline]] inline bool PlainCounts() {
  return __atomic_load_n(&g_ExecSettings.countsPlain, __ATOMIC_ACQUIRE) == 1 && ExecRefNumTrace == 0;
}
// The compare-and-swap that takes a count above one down by one, from the
// count word already read into ref (which ends as the word last seen);
// false when the count is not, or no longer, above one.
[[gnu::always_inline]] inline bool DropOneOnCountWord(ObjEntry* entry, uint64_t* ref) {
  while (*ref != kObjEmptyRef && (*ref & kObjNotCounted) == 0 && (*ref & kObjCountMask) > 1) {
    if (__atomic_compare_exchange_n(&entry->RefNum, ref, *ref - 1, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE))
      return true;
  }
  return false;
}
// The compare-and-swap of each on an entry already looked up (an entry a
// thread owns is left alone).
[[gnu::always_inline]] inline bool DropOneOnEntry(ObjEntry* entry) {
  if (__atomic_load_n(&entry->ThreadOwned, __ATOMIC_RELAXED) == 1) return false;
  uint64_t ref = __atomic_load_n(&entry->RefNum, __ATOMIC_ACQUIRE);
  return DropOneOnCountWord(entry, &ref);
}
[[gnu::always_inline]] inline bool CountOneOnEntry(ObjEntry* entry, uint64_t body) {
  if (__atomic_load_n(&entry->ThreadOwned, __ATOMIC_RELAXED) == 1 || entry->Class == 0 ||
      entry->Body != body)
    return false;
  uint64_t ref = __atomic_load_n(&entry->RefNum, __ATOMIC_ACQUIRE);
  if (ref != kObjEmptyRef && (ref & kObjNotCounted) != 0) return true;
  while (ref != kObjEmptyRef && (ref & kObjCountMask) >= 1) {
    if (__atomic_compare_exchange_n(&entry->RefNum, &ref, ref + 1, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE))
      return true;
  }
  return false;
}
[[gnu::always_inline]] inline bool DropOneOfMany(TScriptExec* exec, uint64_t body) {
  const uint64_t n = BodyWord(body, 0);
  if (n < kFirstCountedObject || n > ObjCountNow(exec)) return false;  // taken entries are committed
  if (CountsTraced()) return false;
  return DropOneOnEntry(exec->ObjTable + (n - 1));
}
// A new reference is counted only while the count is at least one, so an
// object whose last reference another thread is dropping is never counted
// back to life. A count not kept (bit 63) takes no change.
[[gnu::always_inline]] inline bool CountOneMore(TScriptExec* exec, uint64_t body) {
  const uint64_t n = BodyWord(body, 0);
  if (n < kFirstCountedObject || n > ObjCountNow(exec)) return false;
  if (CountsTraced()) return false;
  return CountOneOnEntry(exec->ObjTable + (n - 1), body);
}
// Releases a body reference that DropOneOfMany did not take: the last one
// (the object is released) or a damaged one (reported), under the
// executive semaphore; the thread alone releases an object whose walk
// needs no semaphore without it.
void ReleaseLastOrDamaged(TScriptExec* exec, uint64_t body);
// Whether the release at zero of an object of the class must hold the
// executive semaphore: it runs a destructor or a native destructor, or
// clears a variant member (learnt once per class). True without a class.
bool ReleaseTakesSemaphore(ModuleClassRecord* record);
// Whether it must only because it runs the class's script destructor: the
// thread alone may then release the object without the semaphore, since
// the destructor is script code like any other and the private run around
// it takes what it shares with other threads in windows of its own
// (ctor_dtor_runs.cpp).
bool ReleaseLocksForDestructorOnly(ModuleClassRecord* record);
// The entry of the live object whose body reference is word, or null. The
// word is read as a reference only when it can be one: aligned, in the
// engine's data area, carrying a number whose entry is live and names this
// very body, so that any word (a number in a member of another kind, a
// stale frame word) can be asked about. The caller holds the executive
// semaphore.
ObjEntry* LiveObjectEntry(TScriptExec* exec, uint64_t word);
// A copy of a module's globals (a thread's own) holds what its words name
// as the master's words do: HoldCopiedReference gives the copy a count of
// its own of the live array whose number words[i] holds after an array's
// type word, or of the live object whose body words[i] is, and answers
// whether it took one; any other word is left alone (words[i - 1] is read
// only for i > 0). The caller holds the executive semaphore, under which
// the last count of an array or object goes. ReleaseCopiedReference gives
// back the count for what words[i] names when the copy goes (the thread
// may have assigned another array or object since, which its assignment
// counted) and clears the word, leaving a word that names neither as it
// is (the type word of a variant whose value word comes next among them);
// the semaphore is not held, since the release of an object may run its
// destructor.
bool HoldCopiedReference(TScriptExec* exec, const uint64_t* words, uint64_t i);
void ReleaseCopiedReference(TScriptExec* exec, uint64_t* words, uint64_t i);
// The start of the whole object that body (the object or a parent part
// embedded in it) belongs to: word 0 of its class-information block.
uint64_t WholeObjectBody(uint64_t body);

// The reference word of an operand that is a reference slot or a variant
// holding an object (a first word that is the type code 10 once the lock bit
// is cleared, then a value word above 0x10000).
inline const uint64_t* UnwrapObjectOperand(const uint64_t* operand) {
  if (operand == nullptr) return nullptr;
  // A member of a packed object may lie misaligned: its words are read by copy.
  // A one-word reference slot has no second word: it is read only after a
  // variant's type code.
  const uint64_t first = LoadWordAt(operand) & kVariantTypeMask;
  if (first < kPlausibleAddressMin && first == kTypeObject) {
    const uint64_t second = LoadWordAt(operand + 1);
    if (second != 0 && second > kPlausibleAddressMin) return operand + 1;
  }
  return operand;
}

// The bytes a member value of a type code takes in a body (0 for code 0).
uint64_t MemberValueSize(uint64_t type_code);

// The call site of the innermost native entry: the module whose code holds
// the return address and the offset into it; -1 and 0 when none does.
void EntryCallSite(TScriptExec* exec, int64_t* fi, uint64_t* offset);

// A signed number as text (the runtime's %d prints 64-bit words unsigned).
struct SignedText {
  char text[24];
  explicit SignedText(int64_t v);
  const char* c_str() const { return text; }
};

// Copies a string into another, as a built-in stores a string it writes
// (length, then a chunk of n + 1 bytes made or resized); a source without
// a chunk copies as the empty text.
inline void CopyStringSlot(StringSlot* to, const StringSlot* from) {
  const uint64_t buffer = SlotBuffer(from);
  const uint64_t n = StrNoBuffer(buffer) ? 0 : SlotLength(from);
  BuiltinStoreString(to, n != 0 ? reinterpret_cast<const char*>(buffer) : "", n);
}


// ---- Creation ------------------------------------------------------------------

// The class record of (file index, class number), or null when either is
// outside the module table or the module's class count.
ModuleClassRecord* ClassAt(TScriptExec* exec, uint64_t fi, uint64_t number);

// A class-information block: the whole body's address, then three words of
// the class record. A new object's blocks (its own, then one per parent
// part) lie in the body's own allocation, past the body's bytes rounded to
// a word, and go back with the body.
constexpr uint64_t kObjInfoBytes = 32;
inline uint64_t ObjectInfoOffset(uint64_t body_bytes) { return (body_bytes + 7) & ~uint64_t{7}; }
// Writes the header of the part at offset of body (the native-object word
// left alone) with info as its class-information block, filled for class c.
void WriteObjectHeader(uint64_t body, uint64_t number, uint64_t offset, uint64_t method_table,
                       uint64_t func_table, const ModuleClassRecord* c, uint64_t* info);

// ---- The parts of later parents --------------------------------------------------

// Every part of an object of class c (module fi) that a later parent's
// image makes, at any depth, with its offset from at: the first parent's
// image starts where its child's does, and its constructor and destructor
// are the child's own (inherited or called by them), so only the parts of
// the second and later parents of each class up the tree are visited.
// visit(part class, offset, the link's slot table, depth: 0 a direct
// parent of c) runs in declaration order, a part's own later
// parts before it; reversed, a part comes before its own later parts and
// the later parents are taken last to first (the order of releases).
template <class Visit>
void EachLaterParentPart(TScriptExec* exec, const ModuleClassRecord* c, uint64_t fi, uint64_t at, bool reversed,
                         Visit&& visit, int depth = 0) {
  constexpr int kMaxDepth = 64;  // far deeper than any real hierarchy
  if (c == nullptr || depth > kMaxDepth) return;
  const uint64_t count = ClassBaseCount(c);
  const uint64_t size = c->instanceSize;
  for (uint64_t k = 0; k < count; ++k) {
    const uint64_t i = reversed ? count - 1 - k : k;
    ImageClassLink link;
    std::memcpy(&link, reinterpret_cast<const void*>(ImageClassLinkAt(c->bases, i)), sizeof link);
    const ModuleClassRecord* p = ClassAt(exec, fi, link.Number);
    if (p == nullptr || p == c || link.PartOffset > size) continue;
    const uint64_t part = at + link.PartOffset;
    if (i == 0) {
      EachLaterParentPart(exec, p, fi, part, reversed, visit, depth + 1);
      continue;
    }
    if (reversed) visit(p, part, link.SlotTable, depth);
    EachLaterParentPart(exec, p, fi, part, reversed, visit, depth + 1);
    if (!reversed) visit(p, part, link.SlotTable, depth);
  }
}

// What the later parents' parts of an object of class c (module fi) run,
// learnt once per class into the record's second spare word: the bits
// below, kLaterPartsKnown always set.
constexpr uint64_t kLaterPartsKnown = 1;
constexpr uint64_t kLaterPartConstructor = 2;
constexpr uint64_t kLaterPartDestructor = 4;
// Bits 8 on: the count of the parts of later parents that are not the
// class's own parents' (a later parent of a parent), each with a header of
// its own past the direct parents' ones.
constexpr uint64_t kLaterPartNestedShift = 8;
uint64_t LaterPartRuns(TScriptExec* exec, ModuleClassRecord* c, uint64_t fi);
// Runs the constructors of the later parents' parts of a new object of
// class c (module fi) on their parts, before the class's own constructor
// (object_create.cpp).
void RunLaterPartConstructors(TScriptExec* exec, uint64_t body, ModuleClassRecord* c, uint64_t fi);
// Runs the destructors of the later parents' parts of body (an object of
// the class), after the class's own (ctor_dtor_runs.cpp).
void RunLaterPartDestructors(TScriptExec* exec, uint64_t body, ModuleClassRecord* c);

// ---- The private runs ----------------------------------------------------------

// Runs the class's destructor on body in a private context of the module
// that body word 3's function table names.
void RunObjectDtor(TScriptExec* exec, uint64_t body, const ModuleClassRecord* record);

// ---- Test hooks ----------------------------------------------------------------

// Empties the release ring and forgets what was read from the environment.
void ObjectLayerResetForTest();
// Counters of the reports (torn strings, torn bodies, release_obj calls).
uint64_t TornStringReports();
uint64_t TornBodyReports();

}  // namespace zav::exec

extern "C" {

// ---- The script locks (threads/script_locks.cpp) ---------------------------------

// The script spin locks the thread holds; the number released.
uint64_t ReleaseHeldSpinLocks();

}  // extern "C"
