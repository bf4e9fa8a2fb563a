// The store and read services of compiled code: ArraySet finds (creating,
// growing and nesting arrays on the way) the cell an index list names,
// ArrayGet finds it without changing anything; both return the cell's
// address and, for an array the thread does not own, leave the cell's
// element lock held as the thread's pending element until the assignment
// that follows. ArrReadSnapshot copies a cell under its lock, ArrayIterNext
// steps a foreach loop (ForeachStep is its service-table entry).
//
// A header is created, a first key table made and a key added only under
// the array's grow lock, after the table word was read again, so that two
// threads storing into one fresh array or adding keys to one array never
// make two headers or damage the key table; a new key and the cell it names
// are appended in one hold of the lock. No array number above VarrayCount
// is followed: such a level counts as damaged.
#include <cstring>

#include "exec/detail/array_internal.h"
#include "exec/detail/object_internal.h"
#include "exec/executive.h"

using namespace zav;
using namespace zav::exec;

namespace {

constexpr uint64_t kSnapshotFlag = 0x40000000;
// A read of a cell that the caller hands on by address to a callee that may
// store into it (a & parameter, the array apush grows): a missing cell is
// made as a store makes it, and its address answered instead of the shared
// empty cell, which the callee's store would otherwise change for every
// missing cell of every array. A cell that is there is answered as it is.
constexpr uint64_t kMakeFlag = 0x80000000;
// The cell is handed to a script function's & parameter, which holds it
// for the call: a read that makes it has the snapshot flag beside the make
// flag (never a snapshot), a store the make flag's bit. The cell's block
// is noted as bound (ArrNoteBoundCell).
constexpr uint64_t kGetBindFlags = kMakeFlag | kSnapshotFlag;
constexpr uint64_t kSetBindFlag = 0x80000000;

// The words and constants that the common store and read of
// array_thunks.S read.
static_assert(offsetof(ThreadContext, ExecTable) == 0x2f0);
static_assert(offsetof(ExecTableBlock, CurExec) == 0);
static_assert(offsetof(ExecTableBlock, Arr) == 0x1600 && offsetof(ArrThreadState, Pending) == 0 &&
              offsetof(ArrPendingElem, Header) == 0 && offsetof(ArrPendingElem, Index) == 8 &&
              offsetof(ArrPendingElem, Active) == 16 && offsetof(ArrPendingElem, ArrayNum) == 24 &&
              offsetof(ArrPendingElem, Generation) == 32 && offsetof(ArrPendingElem, Cell) == 40);
static_assert(offsetof(ArrPendingHold, header) == 0 && offsetof(ArrPendingHold, words) == 8);
static_assert(sizeof(GrowLockWord) == 32 && offsetof(GrowLockWord, owner) == 0 &&
              offsetof(GrowLockWord, depth) == 8 && offsetof(GrowLockWord, viaFast) == 12 &&
              offsetof(GrowLockWord, bias) == 16 && offsetof(GrowLockWord, fast) == 24);
static_assert(kArrIndexLimit == 0x2000000 && offsetof(Variant, type) == 0);
static_assert(offsetof(ExecTableBlock, Arr) + offsetof(ArrThreadState, SnapshotPos) == 0x17d0);
static_assert(offsetof(ExecTableBlock, Arr) + offsetof(ArrThreadState, SnapshotRing) == 0x17d8);
static_assert(offsetof(TScriptExec, VarrayCount) == 0x8a8 && offsetof(TScriptExec, VarrayTbl) == 0x8b8);
static_assert(offsetof(VarrayHeader, RefNum) == 8 && offsetof(VarrayHeader, ArrNum) == 16 &&
              offsetof(VarrayHeader, Capacity) == 32 && offsetof(VarrayHeader, Owner) == 40 &&
              offsetof(VarrayHeader, SlotWords) == 48 && sizeof(VarrayHeader) == 64);
static_assert(sizeof(Variant) == 24 && offsetof(Variant, value) == 8 && offsetof(Variant, value2) == 16);
static_assert(kVariantTypeMask == 0xBFFFFFFFFFFFFFFF && kTypeArray == 9 && kArrCellLimit == 0x4000000 &&
              kPlausibleAddressMin == 0x10000 && kVarrayFrozen == uint64_t{1} << 63);
static_assert(kArrSnapshotRing == 64 && (kSnapshotFlag | 1) == 0x40000001);

// And those of the in-line store that generated code makes.
static_assert(arr_inline::kExecVarrayCount == offsetof(TScriptExec, VarrayCount) &&
              arr_inline::kExecVarrayTbl == offsetof(TScriptExec, VarrayTbl));
static_assert(arr_inline::kHdrRefNum == offsetof(VarrayHeader, RefNum) &&
              arr_inline::kHdrArrNum == offsetof(VarrayHeader, ArrNum) &&
              arr_inline::kHdrCapacity == offsetof(VarrayHeader, Capacity) &&
              arr_inline::kHdrOwner == offsetof(VarrayHeader, Owner) &&
              arr_inline::kHdrSlotWords == offsetof(VarrayHeader, SlotWords) &&
              arr_inline::kHdrCells == sizeof(VarrayHeader));
static_assert(arr_inline::kPendActive == offsetof(ExecTableBlock, Arr) + offsetof(ArrThreadState, Pending) +
                                             offsetof(ArrPendingElem, Active) &&
              arr_inline::kDeferCount == offsetof(ExecTableBlock, Arr) + offsetof(ArrThreadState, DeferCount) &&
              arr_inline::kLastStoreIndex == offsetof(ExecTableBlock, ArrLastStoreIndex) &&
              arr_inline::kSnapshotPos == offsetof(ExecTableBlock, Arr) + offsetof(ArrThreadState, SnapshotPos) &&
              arr_inline::kSnapshotRing == offsetof(ExecTableBlock, Arr) + offsetof(ArrThreadState, SnapshotRing) &&
              kArrSnapshotRing == 64);
static_assert(arr_inline::kCellLimit == kArrCellLimit && arr_inline::kAddressMin == kPlausibleAddressMin);
static_assert(arr_inline::kGrowOwner == offsetof(GrowLockWord, owner) &&
              arr_inline::kGrowBias == offsetof(GrowLockWord, bias) &&
              arr_inline::kGrowFast == offsetof(GrowLockWord, fast) && sizeof(GrowLockWord) == 32);

constexpr const char* kTypeNote = "Value has incorret type for operation";
constexpr const char* kIndexNote = "Incorrect array index";

thread_local uint64_t t_NoteCount = 0;
thread_local const char* t_LastNote = nullptr;

void Note(const char* text, uint64_t value) {
  t_NoteCount += 1;
  t_LastNote = text;
  RunTimeErrorNote(text, value);
}

// A decoded index: a cell number or a key.
struct Index {
  uint64_t cell;
  const char* key;  // null for a cell number
};

const char* SlotText(uint64_t buffer) {
  return StrNoBuffer(buffer) ? "" : reinterpret_cast<const char*>(buffer);
}

Index Decode(const IndexDescriptor& d) {
  if (d.Kind == 3) {
    const auto* v = reinterpret_cast<const Variant*>(d.Value);
    const uint64_t t = VariantTypeCode(v);
    if (t == kTypeInt) return {v->value, nullptr};
    if (t == kTypeString) return {0, SlotText(v->value2)};
    return {0, nullptr};
  }
  if (d.Kind == 1) return {0, SlotText(SlotBuffer(reinterpret_cast<const StringSlot*>(d.Value)))};
  return {LoadWordAt(reinterpret_cast<const void*>(d.Value)), nullptr};
}

// One level of the walk.
struct Level {
  uint64_t slot;
  uint64_t gen;
  VarrayHeader* h;
  bool insane;   // the table word failed the test (or the number is past the count)
  bool scratch;  // h is the thread's scratch block
  uint64_t refused;  // cells of a block the memory could not give (0: none)
};

Level StartLevel(TScriptExec* exec, uint64_t num, const char* site) {
  Level lv{0, 0, nullptr, false, false, 0};
  if (num == 0 || num > ArrCount(exec)) {
    ArrReportInsane(site, 0, num);
    lv.insane = true;
    return lv;
  }
  lv.slot = num - 1;
  lv.gen = ArrSlotGeneration(lv.slot);
  const uint64_t word = ArrTableWord(exec, lv.slot);
  if (word != 0 && !ArrHdrSaneIn(exec, word)) {
    ArrReportInsane(site, word, num);
    lv.insane = true;
    return lv;
  }
  lv.h = Hdr(word);
  return lv;
}

void UseScratch(Level* lv, uint64_t cells) {
  lv->h = ArrScratchBlock(cells);
  lv->scratch = true;
  lv->insane = true;
}

// A heap copy of the key with its NUL.
uint64_t CopyKey(const char* key) {
  const size_t n = std::strlen(key);
  char* copy = static_cast<char*>(AllocSFill(static_cast<int64_t>(n + 1), 0));
  std::memcpy(copy, key, n + 1);
  return Word(copy);
}

// A store whose block the memory could not give: the run-time error, once
// the grow locks are given back.
[[gnu::always_inline]] inline void RaiseIfRefused(const Level& lv) {
  if (__builtin_expect(lv.refused != 0, 0)) ArrRaiseShortage(lv.refused);
}

// Under the grow lock: the header of the level, made when the table word is
// still 0 (cells: the cells the new block holds and uses). False when the
// word went bad meanwhile (reported with site "grow") or the block could
// not be had (lv->refused names its cells).
bool EnsureHeader(TScriptExec* exec, Level* lv, uint64_t cells, uint64_t used) {
  const uint64_t word = ArrTableWord(exec, lv->slot);
  if (word != 0) {
    if (!ArrHdrSaneIn(exec, word)) {
      ArrReportInsane("grow", word, lv->slot + 1);
      return false;
    }
    lv->h = Hdr(word);
    return true;
  }
  auto* h = static_cast<VarrayHeader*>(TryAllocSLargePages(ArrBlockBytes(cells)));
  if (h == nullptr) {
    lv->refused = cells;
    return false;
  }
  ArrAdviseLarge(h, static_cast<uint64_t>(ArrBlockBytes(cells)), true);
  h->ArrNum = used;
  h->Capacity = cells;
  h->Owner = 0;
  __atomic_add_fetch(&h->RefNum, 1, __ATOMIC_ACQ_REL);
  ArrSetTableWord(exec, lv->slot, Word(h));
  lv->h = h;
  return true;
}

// Under the grow lock: the cell index of key in the level's array, adding
// the key (naming the next cell to append) when it is new.
uint64_t KeyCellLocked(Level* lv, const char* key) {
  VarrayHeader* h = lv->h;
  if (h->KeyTable != 0) {
    const int64_t p = ArrFindKey(h, key);
    if (p >= 0) return reinterpret_cast<const uint64_t*>(h->KeyTable)[2 * p + 1];
  }
  const uint64_t cell = __atomic_load_n(&h->ArrNum, __ATOMIC_ACQUIRE);
  if (h->KeyTable == 0) {
    auto* table = static_cast<uint64_t*>(AllocSFill(static_cast<int64_t>((h->KeyCount + 1) * 16), 0));
    table[0] = CopyKey(key);
    table[1] = cell;
    __atomic_store_n(&h->KeyTable, Word(table), __ATOMIC_RELEASE);
    __atomic_store_n(&h->KeyCount, 1, __ATOMIC_RELEASE);
    return cell;
  }
  const uint64_t m = h->KeyCount;
  uint64_t* table = ArrKeyTableReserve(h);
  table[2 * m] = CopyKey(key);
  table[2 * m + 1] = cell;
  __atomic_store_n(&h->KeyCount, m + 1, __ATOMIC_RELEASE);
  ArrKeyIndexAppend(h, m);
  return cell;
}

void ReplaceLocked(TScriptExec* exec, Level* lv, VarrayHeader* h, uint64_t num, uint64_t room, uint64_t k);

// Under the grow lock: makes cell k part of the level's array, extending
// ArrNum inside the block (in line) or replacing the block by a larger copy.
[[gnu::always_inline]] inline void GrowLocked(TScriptExec* exec, Level* lv, uint64_t k) {
  const uint64_t word = ArrTableWord(exec, lv->slot);
  if (!ArrHdrSaneIn(exec, word)) {
    ArrReportInsane("grow", word, lv->slot + 1);
    UseScratch(lv, k + 1);
    return;
  }
  VarrayHeader* h = Hdr(word);
  lv->h = h;
  const uint64_t num = __atomic_load_n(&h->ArrNum, __ATOMIC_ACQUIRE);
  if (k < num) return;
  const uint64_t room = VarrayCellRoom(h);
  if (k < room) {
    // An append clears its one cell with plain stores.
    Variant* cells = VarrayCells(h);
    if (k == num)
      cells[num] = Variant{};
    else
      std::memset(&cells[num], 0, (k + 1 - num) * sizeof(Variant));
    __atomic_store_n(&h->ArrNum, k + 1, __ATOMIC_RELEASE);
    return;
  }
  ReplaceLocked(exec, lv, h, num, room, k);
}

// GrowLocked for a level whose header the caller found sane just before it
// took the grow lock: while the table word still names that header, the
// header is not tested again (its counts change only under this lock).
[[gnu::always_inline]] inline void GrowLockedFrom(TScriptExec* exec, Level* lv, uint64_t k) {
  VarrayHeader* h = lv->h;
  const uint64_t tbl = __atomic_load_n(&exec->VarrayTbl, __ATOMIC_ACQUIRE);
  if (__builtin_expect(
          __atomic_load_n(reinterpret_cast<uint64_t*>(tbl) + lv->slot, __ATOMIC_ACQUIRE) == Word(h), 1)) {
    const uint64_t num = __atomic_load_n(&h->ArrNum, __ATOMIC_ACQUIRE);
    if (k < num) return;
    if (__builtin_expect(k == num && k < VarrayCellRoom(h), 1)) {
      // An append clears its one cell with plain stores.
      VarrayCells(h)[num] = Variant{};
      __atomic_store_n(&h->ArrNum, k + 1, __ATOMIC_RELEASE);
      return;
    }
  }
  GrowLocked(exec, lv, k);
}

// Under the grow lock: gives h (num cells in use, room cells) room for
// cell k, in place when its block can grow, else by a larger copy. The
// room doubles, up to the cells an index below kArrIndexLimit can reach.
// A copy the memory cannot give leaves h as it was, the level on the
// scratch block and lv->refused set.
__attribute__((noinline)) void ReplaceLocked(TScriptExec* exec, Level* lv, VarrayHeader* h, uint64_t num,
                                             uint64_t room, uint64_t k) {
  uint64_t capacity = k + 1 > 2 * room ? k + 1 : 2 * room;
  if (capacity > kArrIndexLimit) capacity = k + 1 > kArrIndexLimit ? k + 1 : kArrIndexLimit;
  if (ArrGrowInPlace(h, capacity)) {
    // Cells from ArrNum to the old end are cleared as an extension clears
    // them; those past it read zero from the block.
    if (num < room) std::memset(&VarrayCells(h)[num], 0, (room - num) * sizeof(Variant));
    __atomic_store_n(&h->ArrNum, k + 1, __ATOMIC_RELEASE);
    lv->h = h;
    return;
  }
  VarrayHeader* fresh = ArrReplaceBlock(exec, lv->slot, h, num, room, capacity);
  if (fresh == nullptr) {
    lv->refused = capacity;
    UseScratch(lv, 1);
    return;
  }
  __atomic_store_n(&fresh->ArrNum, k + 1, __ATOMIC_RELEASE);
  lv->h = fresh;
}

}  // namespace

namespace zav::exec {

// Under the grow lock: a larger copy of h (num cells in use, room cells)
// with `capacity` cells takes its place in the table; the cells keep their
// indices (holds of element locks go on in the copy's slot words), the
// header is copied with ArrNum still num, and h goes to the quarantine.
// Null when the memory cannot give the copy: h is left as it was.
namespace {

// Run with each copy right after the table names it (a test's look).
void (*g_ReplaceHook)(VarrayHeader*) = nullptr;

}  // namespace

void ArrReplaceHookForTest(void (*hook)(VarrayHeader*)) { __atomic_store_n(&g_ReplaceHook, hook, __ATOMIC_RELEASE); }

VarrayHeader* ArrReplaceBlock(TScriptExec* exec, uint64_t slot, VarrayHeader* h, uint64_t num, uint64_t room,
                              uint64_t capacity, const ArrArrange* arrange) {
  auto* fresh = static_cast<VarrayHeader*>(TryAllocSLargePages(ArrBlockBytes(capacity)));
  if (fresh == nullptr) return nullptr;
  ArrAdviseLarge(fresh, static_cast<uint64_t>(ArrBlockBytes(capacity)), true);
  // While script code runs on this thread alone, the cells of a long array
  // may move by their pages (ArrMoveCellPages): in a window of the one
  // thread, which a second thread waits out before it runs script code, so
  // that it finds the new block in the table. Not in a window already open.
  ExecTableBlock* g = ExecThreadGlobalsHere();
  const bool window = num * sizeof(Variant) >= kArrMovePagesFrom && g->ExecSemHeld == 0 &&
                      __atomic_load_n(&g_ObjAlone.busy, __ATOMIC_RELAXED) == 0 && ObjAloneEnter(g);
  std::memcpy(fresh, h, sizeof(VarrayHeader));
  fresh->SlotWords = 0;
  if (fresh->Owner != ArrSelf()) fresh->Owner = 0;
  // The cells past the copy are zero from the allocation, EXTENDED or not.
  fresh->Capacity = capacity;
  Variant* from = VarrayCells(h);
  Variant* to = VarrayCells(fresh);
  // From here on no element lock is taken in the old block.
  uint64_t* words = ArrDetachSlotWords(h);
  if (words == nullptr) {
    // No element lock was ever taken: the cells move as they are.
    if (!(window && ArrMoveCellPages(h, fresh, num)) && ArrCopyCells(to, from, num))
      for (uint64_t i = 0; i < num; ++i)
        if (VariantTypeCode(&from[i]) == kTypeString && !StrNoBuffer(from[i].value2))
          MoveCh(&from[i].value2, &to[i].value2);
  } else {
    // The holds go on into the new block's slot words, which keep the old
    // ones' bias when it is this thread's and start shared otherwise.
    const uint64_t self = ArrSelf();
    const bool mine = ArrClaimSlotWords(words, self);
    uint64_t* carried = ArrCarrySlotWords(fresh, words, mine ? self : kBiasShared);
    ArrPassBlock(h, fresh, words, carried, num, mine, window);
  }
  if (arrange != nullptr) arrange->run(fresh, arrange->context);
  // The count moves to the new block under the free-list lock, where every
  // count change of the value layer is made, so none is lost to the copy.
  VarrayTableLock();
  fresh->RefNum = __atomic_load_n(&h->RefNum, __ATOMIC_ACQUIRE);
  ArrSetTableWord(exec, slot, Word(fresh));
  VarrayTableUnlock();
  if (void (*hook)(VarrayHeader*) = __atomic_load_n(&g_ReplaceHook, __ATOMIC_ACQUIRE); hook != nullptr) hook(fresh);
  if (window) ObjAloneLeave();
  // A block a callee holds a cell of stays with the array.
  const bool kept = ArrKeepBoundBlock(slot, h, fresh, words, num, static_cast<uint64_t>(ArrBlockBytes(room)),
                                      arrange != nullptr ? arrange->gap : ArrGap{});
  if (words != nullptr) ArrRetireSlotWords(words, ArrSlotWordCells(h));
  if (!kept) ArrQuarantineRetire(h, static_cast<uint64_t>(ArrBlockBytes(room)));
  return fresh;
}

}  // namespace zav::exec

namespace {

// A store's cell held an array, which is dropped: plainly where the cell is
// this thread's pending element (a release put off then runs as the
// element's hold ends), else taken out of the cell under its address
// stripes and dropped once they are left, since the drop may wait for the
// executive semaphore, which comes before every array lock. No hold ends
// after such a store, so a release the drop put off runs here. True when
// one ran: a destructor may have changed what the store walks.
bool DropCellArray(Variant* cell, bool plain) {
  if (plain) {
    VarrayDropRef(cell);
    return false;
  }
  uint32_t first = 0;
  uint32_t second = 0;
  AddrStripeLockPair(Word(&cell->value), Word(&cell->value), &first, &second);
  Variant taken{0, 0, 0};
  if (VariantTypeCode(cell) == kTypeArray) {
    taken = *cell;
    *cell = Variant{kTypeInt, 0, 0};
  }
  AddrStripeUnlockPair(first, second);
  const ArrThreadState& st = ArrState();
  const uint64_t before = st.DeferCount;
  VarrayDropRef(&taken);
  if (st.DeferCount <= before) return false;  // released at once, or nothing to release
  VarrayDrainIfSafe();
  return st.DeferCount == 0;
}

// Makes v an array for a store, as a push does: a value of another kind
// that must be given back (an object, a triple's block) is taken out under
// v's address stripe and given back once it is left, under the executive
// semaphore. True when something was given back, after which script code
// (a destructor) may have changed what the store walks.
bool MakeArrayOf(TScriptExec* exec, Variant* v) {
  Variant old{0, 0, 0};
  ArrEnsureMovingOut(v, &old);
  switch (VariantTypeCode(&old)) {
    case kTypeObject:
    case kTypeArray:
    case kTypeI64_3:
    case kTypeColor:
    case kTypeVector:
      break;
    default:
      return false;
  }
  // The semaphore comes before every array lock: a pending element's hold
  // ends first, as this store's own would end it.
  if (ArrState().Pending.Active != 0) ArrDrainPendingElem();
  const ExecSemScope scope = ExecSemEnter(exec, true, true);
  ClearVariant(&old);
  ExecSemLeave(exec, scope);
  return true;
}

// The pending element of the store's or read's cell k; when the block's
// slot words were closed (a grower is replacing it), the cell is taken in
// the block that replaced it. The cell's address.
Variant* NoteInCurrentBlock(TScriptExec* exec, uint64_t slot, uint64_t gen, VarrayHeader** h, uint64_t k) {
  Variant* cell = &VarrayCells(*h)[k];
  while (ArrNotePendingElemIn(slot, gen, *h, k, cell)) {
    VarrayHeader* next = ArrAwaitSuccessor(exec, slot, gen, *h);
    if (next == nullptr || k >= __atomic_load_n(&next->ArrNum, __ATOMIC_ACQUIRE)) break;
    *h = next;
    cell = &VarrayCells(next)[k];
  }
  return cell;
}

// Copies cell index of h into the thread's next ring cell (st, the
// thread's state).
[[gnu::always_inline]] inline Variant* CopyToRingIn(ArrThreadState& st, const VarrayHeader* h,
                                                   uint64_t index) {
  const uint64_t r = st.SnapshotPos;
  st.SnapshotPos = (r + 1) & (kArrSnapshotRing - 1);
  Variant* out = &st.SnapshotRing[r];
  const Variant* cell = &VarrayCells(const_cast<VarrayHeader*>(h))[index];
  out->type = __atomic_load_n(&cell->type, __ATOMIC_ACQUIRE);
  out->value = __atomic_load_n(&cell->value, __ATOMIC_RELAXED);
  out->value2 = __atomic_load_n(&cell->value2, __ATOMIC_RELAXED);
  return out;
}
[[gnu::always_inline]] inline Variant* CopyToRing(const VarrayHeader* h, uint64_t index) {
  return CopyToRingIn(ArrState(), h, index);
}

// The snapshot of a common read's cell under the slot words' bias, as
// ArrReadSnapshotIn makes it: while the biased section is open no other
// thread can take the cell, so a cell that is free, or held by this
// thread's own store or read, is copied as under the lock (c.k is below
// c.num). Null (nothing changed) when the words are not biased to the
// caller (self) or the cell is held otherwise.
[[gnu::always_inline]] inline Variant* CopyCommon(ArrThreadState& st, const ArrCommon& c, uint64_t self) {
  uint64_t* words = ArrCommonBiasedWords(c.h, self);
  if (words == nullptr || !ArrEnterBiased(words, self)) return nullptr;
  const uint64_t w = __atomic_load_n(&words[c.k], __ATOMIC_RELAXED);
  Variant* out = nullptr;
  if (__builtin_expect(((w == 0) | (w == self)) != 0, 1)) out = CopyToRingIn(st, c.h, c.k);
  ArrLeaveBiased(words);
  return out;
}

}  // namespace

extern "C" {

int64_t RunTimeErrorNote(const char*, uint64_t) { return 0; }

// The common store's cell held an array: it is dropped (the cell is this
// thread's pending element). The cell. The entry of stores jumps here with
// the stack as generated code has it.
[[gnu::visibility("hidden")]] ZAV_ENTRY Variant* ArrSetDropHeldArray(Variant* cell) {
  VarrayDropRef(cell);
  return cell;
}

}  // extern "C"

namespace {

// The full walk of a store (return_address: the call in compiled code).
__attribute__((noinline)) Variant* SetWalk(uint64_t n, Variant* v, const IndexDescriptor* list,
                                           uint64_t return_address) {
  const uint64_t call = return_address;
  TScriptExec* exec = ArrCurExec();
  if (exec == nullptr || n == 0) return VarrayCells(ArrScratchBlock(1));

  // 1. The mode. Another thread may make the variable an array meanwhile:
  // its number is read with acquire order, so that the count and the table
  // read after it are at least as new as the number.
  bool lock_free = false;
  const uint64_t first = VariantTypeLook(v) == kTypeArray ? VariantValueAcquire(v) : 0;
  if (first != 0 && first <= ArrCount(exec)) {
    const uint64_t word = ArrTableWord(exec, first - 1);
    if (ArrHdrSaneIn(exec, word)) {
      const VarrayHeader* h = Hdr(word);
      const uint64_t owner = __atomic_load_n(&h->Owner, __ATOMIC_RELAXED);  // a growth in place may clear it
      if ((__atomic_load_n(&h->RefNum, __ATOMIC_ACQUIRE) & kVarrayFrozen) != 0) {
        OwnEnforce("WRITE to FROZEN array", 0, call);
      } else if (owner != 0 && owner == ArrSelf()) {
        lock_free = true;
      } else if (owner != 0) {
        OwnEnforce("non-owner WRITE of OWNED array", owner, call);
      }
    }
  }
  if (lock_free && (ArrLockFreeOff() & 2) != 0) lock_free = false;

  // 2, 3. What the variable held may have run script code as it was given
  // back: the walk starts again.
  if (first == 0)
    if (MakeArrayOf(exec, v)) return SetWalk(n, v, list, return_address);
  Level lv = StartLevel(exec, first != 0 ? first : VariantValueAcquire(v), "set");

  for (uint64_t i = 0;; ++i) {
    const Index index = Decode(list[i]);
    uint64_t k = index.cell;
    int64_t held = -1;  // a grow lock kept from a key's addition to its cell's growth

    // b. A key.
    if (index.key != nullptr) {
      if (lv.insane) {
        // A damaged level keeps no keys: the write is discarded.
        UseScratch(&lv, 1);
        k = 0;
      } else {
        const int64_t found = lv.h != nullptr && __atomic_load_n(&lv.h->KeyTable, __ATOMIC_ACQUIRE) != 0
                                  ? ArrFindKey(lv.h, index.key)
                                  : -1;
        if (found >= 0) {
          k = reinterpret_cast<const uint64_t*>(
              __atomic_load_n(&lv.h->KeyTable, __ATOMIC_ACQUIRE))[2 * found + 1];
        } else {
          held = ArrGrowLockAcquire(lv.slot);
          if (EnsureHeader(exec, &lv, 1, 0)) {
            k = KeyCellLocked(&lv, index.key);
          } else {
            ArrLockDepthDec(held);
            held = -1;
            UseScratch(&lv, 1);
            k = 0;
          }
        }
      }
    }

    // c. The bound.
    if (k >= kArrIndexLimit) {
      ArrReportIndexTooLarge(k);
      if (held >= 0) ArrLockDepthDec(held);
      held = -1;
      UseScratch(&lv, 1);
      k = 0;
    }

    // d. No header yet.
    if (lv.h == nullptr) {
      if (lv.insane) {
        UseScratch(&lv, k + 1);
      } else {
        const int64_t g = ArrGrowLockAcquire(lv.slot);
        if (!EnsureHeader(exec, &lv, k + 1, k + 1)) UseScratch(&lv, lv.refused != 0 ? 1 : k + 1);
        ArrLockDepthDec(g);
      }
    }

    // e. Growth.
    if (!lv.scratch && k >= __atomic_load_n(&lv.h->ArrNum, __ATOMIC_ACQUIRE)) {
      const int64_t g = ArrGrowLockAcquire(lv.slot);
      GrowLocked(exec, &lv, k);
      ArrLockDepthDec(g);
    }
    if (held >= 0) ArrLockDepthDec(held);
    RaiseIfRefused(lv);

    // f. The cell.
    Variant* cell = &VarrayCells(lv.h)[k];

    // g. The last index.
    if (i + 1 == n) {
      const bool note = !lock_free && !lv.scratch;
      if (note) cell = NoteInCurrentBlock(exec, lv.slot, lv.gen, &lv.h, k);
      if (VariantTypeCode(cell) == kTypeArray && DropCellArray(cell, note))
        return SetWalk(n, v, list, return_address);
      return cell;
    }

    // h. An inner index.
    if (lv.scratch) {
      // What a discarded write would nest into stays discarded.
      lv.h = nullptr;
      continue;
    }
    if (VariantTypeLook(cell) != kTypeArray || VariantValueLook(cell) == 0)
      if (MakeArrayOf(exec, cell)) return SetWalk(n, v, list, return_address);
    lv = StartLevel(exec, VariantValueLook(cell), "set-nested");
  }
}

// The common store (ArrFindCommon accepted it: slot, generation, header,
// index and the cells in use) from its growth on, as the walk makes it:
// growth under the grow lock, the cell's element lock as the pending
// element, an array the cell held dropped.
__attribute__((noinline)) Variant* SetCommonFrom(TScriptExec* exec, uint64_t slot, uint64_t gen,
                                                 VarrayHeader* h, uint64_t k, uint64_t num) {
  Level lv{slot, gen, h, false, false, 0};
  if (k >= num) {
    const int64_t g = ArrGrowLockTake(slot);
    GrowLockedFrom(exec, &lv, k);
    ArrGrowLockGive(g);
    RaiseIfRefused(lv);
  }
  Variant* cell = &VarrayCells(lv.h)[k];
  if (!lv.scratch) cell = NoteInCurrentBlock(exec, lv.slot, lv.gen, &lv.h, k);
  if (VariantTypeCode(cell) == kTypeArray) (void)DropCellArray(cell, !lv.scratch);  // a scratch cell is nobody's
  return cell;
}

// The common read (ArrFindCommon accepted it, the cell is in use) as the
// walk makes it.
__attribute__((noinline)) Variant* GetCommonFrom(TScriptExec* exec, uint64_t slot, uint64_t gen,
                                                 VarrayHeader* h, uint64_t k, bool snapshot) {
  if (!snapshot) return NoteInCurrentBlock(exec, slot, gen, &h, k);
  for (;;) {
    bool closed = false;
    Variant* copy = ArrReadSnapshotIn(h, k, &closed);
    VarrayHeader* next = closed ? ArrAwaitSuccessor(exec, slot, gen, h) : nullptr;
    if (next == nullptr || k >= __atomic_load_n(&next->ArrNum, __ATOMIC_ACQUIRE)) return copy;
    h = next;
  }
}

// The full walk of a read.
__attribute__((noinline)) Variant* GetWalk(uint64_t count, Variant* v, uint64_t note,
                                           const IndexDescriptor* list, uint64_t return_address) {
  const uint64_t call = return_address;
  const bool snapshot = (count & kSnapshotFlag) != 0;
  const bool make = (count & kMakeFlag) != 0;
  const uint64_t n = count & ~(kSnapshotFlag | kMakeFlag);
  // Where the cell is missing: the shared empty cell (with the note, if
  // any), or for a read that makes it, the cell the store makes.
  auto missing = [&](const char* text) -> Variant* {
    if (make && n != 0) return SetWalk(n, v, list, call);
    if (text != nullptr) Note(text, note);
    return &StaticEmptyCell;
  };
  if (VariantTypeCode(v) != kTypeArray) return missing(kTypeNote);
  TScriptExec* exec = ArrCurExec();
  if (exec == nullptr || n == 0) return &StaticEmptyCell;

  // A variable of a packed frame may lie misaligned; another thread may
  // make it an array meanwhile (the number read before the count).
  const uint64_t num = VariantValueAcquire(v);
  if (num > ArrCount(exec)) return missing(kIndexNote);

  bool lock_free = false;
  if (num != 0) {
    const uint64_t word = ArrTableWord(exec, num - 1);
    if (ArrHdrSaneIn(exec, word)) {
      const VarrayHeader* h = Hdr(word);
      const uint64_t owner = __atomic_load_n(&h->Owner, __ATOMIC_RELAXED);  // a growth in place may clear it
      if ((__atomic_load_n(&h->RefNum, __ATOMIC_ACQUIRE) & kVarrayFrozen) != 0) {
        lock_free = true;
      } else if (owner != 0 && owner == ArrSelf()) {
        lock_free = true;
      } else if (owner != 0) {
        OwnEnforce("non-owner READ of OWNED array", owner, call);
      }
    }
  }
  if (lock_free && (ArrLockFreeOff() & 1) != 0) lock_free = false;

  uint64_t slot = num != 0 ? num - 1 : 0;
  uint64_t gen = num != 0 ? ArrSlotGeneration(slot) : 0;
  VarrayHeader* h = &StaticEmptyHeader;
  if (num != 0) {
    const uint64_t word = ArrTableWord(exec, slot);
    if (ArrHdrSaneIn(exec, word)) {
      h = Hdr(word);
    } else if (word != 0) {
      ArrReportInsane("get", word, num);
    }
  }

  for (uint64_t i = 0;; ++i) {
    const Index index = Decode(list[i]);
    uint64_t k = index.cell;
    if (index.key != nullptr) {
      if (h->KeyTable == 0) return missing(nullptr);
      const int64_t p = ArrFindKey(h, index.key);
      if (p < 0) return missing(nullptr);
      k = reinterpret_cast<const uint64_t*>(__atomic_load_n(&h->KeyTable, __ATOMIC_ACQUIRE))[2 * p + 1];
    }
    if (k >= __atomic_load_n(&h->ArrNum, __ATOMIC_ACQUIRE)) return missing(kIndexNote);
    Variant* cell = &VarrayCells(h)[k];
    if (i + 1 == n) {
      if (lock_free) return cell;
      return GetCommonFrom(exec, slot, gen, h, k, snapshot);
    }
    if (VariantTypeCode(cell) != kTypeArray) return missing(kTypeNote);
    const uint64_t inner = cell->value;
    h = &StaticEmptyHeader;
    if (inner == 0 || inner > ArrCount(exec)) {
      ArrReportInsane("get-nested", 0, inner);
      continue;
    }
    slot = inner - 1;
    gen = ArrSlotGeneration(slot);
    const uint64_t word = ArrTableWord(exec, slot);
    if (word == 0 || !ArrHdrSaneIn(exec, word)) {
      ArrReportInsane("get-nested", word, inner);
    } else {
      h = Hdr(word);
    }
  }
}

// The common store runs here without a call: every other case, and every
// case that turns out not to be the common one before anything changed,
// goes on in a routine of its own (walk: the full walk of the store).
template <typename Walk>
[[gnu::always_inline]] inline Variant* SetFrom(uint64_t n, Variant* v, const IndexDescriptor* list,
                                               Walk walk) {
  const ThreadContext* tc = platform_installed_tc();
  if (__builtin_expect(tc == nullptr || tc->ExecTable == 0, 0)) return walk();
  ExecTableBlock* g = reinterpret_cast<ExecTableBlock*>(tc->ExecTable);
  auto* exec = reinterpret_cast<TScriptExec*>(g->CurExec);
  ArrCommon c;
  if (exec == nullptr || !ArrFindCommon(exec, n, v, list, &c) || c.k >= kArrIndexLimit) return walk();
  if (__builtin_expect(g->ArrAloneNums[(c.slot + 1) & 7] != c.slot + 1 || g->ArrAloneHdrs[(c.slot + 1) & 7] != Word(c.h), 0))
    ArrAloneNote(g, c.slot + 1, c.h);
  const uint64_t self = stripes::tls_self;
  if (__builtin_expect(self == 0, 0)) return SetCommonFrom(exec, c.slot, c.gen, c.h, c.k, c.num);
  if (c.k >= c.num) {
    // An append within the block under the grow lock's bias; the lock taken
    // and given back through its fast word changes nothing another thread
    // can see, so any other growth takes the full way from the start.
    GrowLockWord& lock = g_GrowLocks[c.slot & 0xFF];
    if (__atomic_load_n(&lock.owner, __ATOMIC_RELAXED) == self || !ArrGrowTakeBiased(lock, self))
      return SetCommonFrom(exec, c.slot, c.gen, c.h, c.k, c.num);
    VarrayHeader* h = c.h;
    const uint64_t tbl = __atomic_load_n(&exec->VarrayTbl, __ATOMIC_ACQUIRE);
    const uint64_t num = __atomic_load_n(&h->ArrNum, __ATOMIC_ACQUIRE);
    const bool same = __atomic_load_n(reinterpret_cast<uint64_t*>(tbl) + c.slot, __ATOMIC_ACQUIRE) == Word(h);
    bool there = same && c.k < num;  // another thread appended it meanwhile
    if (same && c.k == num && c.k < VarrayCellRoom(h)) {
      // Three plain stores (a block clear costs more than the cell).
      Variant* fresh = &VarrayCells(h)[num];
      __atomic_store_n(&fresh->type, uint64_t{0}, __ATOMIC_RELAXED);
      __atomic_store_n(&fresh->value, uint64_t{0}, __ATOMIC_RELAXED);
      __atomic_store_n(&fresh->value2, uint64_t{0}, __ATOMIC_RELAXED);
      __atomic_store_n(&h->ArrNum, c.k + 1, __ATOMIC_RELEASE);
      there = true;
    }
    ArrGrowGiveBiased(lock);
    if (!there) return SetCommonFrom(exec, c.slot, c.gen, c.h, c.k, c.num);
    c.num = c.k + 1;  // at most the cells in use now
  }
  Variant* cell = &VarrayCells(c.h)[c.k];
  if (!ArrNoteCommon(g->Arr, c, cell, self)) return SetCommonFrom(exec, c.slot, c.gen, c.h, c.k, c.num);
  if (__builtin_expect(VariantTypeCode(cell) == kTypeArray, 0)) return ArrSetDropHeldArray(cell);
  return cell;
}

// The common read, as the common store: a copy or a hold under the slot
// words' bias here, everything else on its own way (walk: the full walk).
template <typename Walk>
[[gnu::always_inline]] inline Variant* GetFrom(uint64_t count, Variant* v, const IndexDescriptor* list,
                                               Walk walk) {
  const ThreadContext* tc = platform_installed_tc();
  if (__builtin_expect(tc == nullptr || tc->ExecTable == 0, 0)) return walk();
  ExecTableBlock* g = reinterpret_cast<ExecTableBlock*>(tc->ExecTable);
  auto* exec = reinterpret_cast<TScriptExec*>(g->CurExec);
  const bool snapshot = (count & kSnapshotFlag) != 0;
  ArrCommon c;
  if (exec == nullptr || !ArrFindCommon(exec, count & ~(kSnapshotFlag | kMakeFlag), v, list, &c) || c.k >= c.num)
    return walk();
  if (__builtin_expect(g->ArrAloneNums[(c.slot + 1) & 7] != c.slot + 1 || g->ArrAloneHdrs[(c.slot + 1) & 7] != Word(c.h), 0))
    ArrAloneNote(g, c.slot + 1, c.h);
  const uint64_t self = stripes::tls_self;
  if (__builtin_expect(self == 0, 0)) return GetCommonFrom(exec, c.slot, c.gen, c.h, c.k, snapshot);
  if (!snapshot) {
    Variant* cell = &VarrayCells(c.h)[c.k];
    if (ArrNoteCommon(g->Arr, c, cell, self)) return cell;
    return GetCommonFrom(exec, c.slot, c.gen, c.h, c.k, false);
  }
  if (Variant* copy = CopyCommon(g->Arr, c, self); copy != nullptr) return copy;
  return GetCommonFrom(exec, c.slot, c.gen, c.h, c.k, true);
}

// The full walks of one subscript (its kind and its value's address).
__attribute__((noinline)) Variant* SetWalkOne(uint64_t n, Variant* v, uint64_t kind, uint64_t value,
                                              uint64_t call) {
  const IndexDescriptor d{kind, 0, value, 0};
  return SetWalk(n, v, &d, call);
}
__attribute__((noinline)) Variant* GetWalkOne(uint64_t count, Variant* v, uint64_t note, uint64_t kind,
                                              uint64_t value, uint64_t call) {
  const IndexDescriptor d{kind, 0, value, 0};
  return GetWalk(count, v, note, &d, call);
}

// The cell that the n subscripts of v reach, found again after the access
// made it (no lock: the access under way keeps it), noted as bound when it
// is a cell of an array's block: not the shared empty cell, nor a scratch
// block of a discarded write. False when the block was replaced after the
// access found the cell: the access is to be made again (its pending
// element given back first, which moves a cell in flight on).
bool NoteBoundCell(const Variant* v, const IndexDescriptor* list, uint64_t n, const Variant* cell,
                   uint64_t argSlot) {
  TScriptExec* exec = ArrCurExec();
  if (exec == nullptr) return true;
  // The access left the cell as the thread's pending element (element-lock
  // mode): its record names the block.
  if (const ArrPendingElem& p = ArrState().Pending;
      p.Active != 0 && p.Cell == Word(cell) && p.ArrayNum != 0 && p.Header != 0 &&
      Word(&VarrayCells(Hdr(p.Header))[p.Index]) == Word(cell)) {
    if (ArrNoteBoundCell(exec, p.ArrayNum - 1, Hdr(p.Header), p.Index, argSlot)) return true;
    ArrDrainPendingElem();
    return false;
  }
  if (VariantTypeCode(v) != kTypeArray) return true;
  uint64_t num = VariantValue(v);
  for (uint64_t i = 0; i < n; ++i) {
    if (num == 0 || num > ArrCount(exec)) return true;
    const uint64_t word = ArrTableWord(exec, num - 1);
    if (!ArrHdrSaneIn(exec, word)) return true;
    VarrayHeader* h = Hdr(word);
    const Index index = Decode(list[i]);
    uint64_t k = index.cell;
    if (index.key != nullptr) {
      if (h->KeyTable == 0) return true;
      const int64_t p = ArrFindKey(h, index.key);
      if (p < 0) return true;
      k = reinterpret_cast<const uint64_t*>(__atomic_load_n(&h->KeyTable, __ATOMIC_ACQUIRE))[2 * p + 1];
    }
    if (k >= __atomic_load_n(&h->ArrNum, __ATOMIC_ACQUIRE)) return true;
    const Variant* c = &VarrayCells(h)[k];
    if (i + 1 == n) {
      if (c != cell) return true;
      if (ArrNoteBoundCell(exec, num - 1, h, k, argSlot)) return true;
      ArrDrainPendingElem();
      return false;
    }
    if (VariantTypeCode(c) != kTypeArray) return true;
    num = c->value;
  }
  return true;
}

// A store or a making read whose cell a & parameter takes: the access as
// any other (walk: its full walk, with the bind flags taken off), then the
// note of the cell's block, made again while a replacement overtakes it.
template <typename Walk>
[[gnu::always_inline]] inline Variant* SetBound(uint64_t n, Variant* v, const IndexDescriptor* list, uint64_t argSlot,
                                               Walk walk) {
  for (;;) {
    Variant* cell = SetFrom(n, v, list, walk);
    if (NoteBoundCell(v, list, n, cell, argSlot)) return cell;
  }
}

template <typename Walk>
[[gnu::always_inline]] inline Variant* GetBound(uint64_t make, Variant* v, const IndexDescriptor* list, uint64_t argSlot,
                                               Walk walk) {
  for (;;) {
    Variant* cell = GetFrom(make, v, list, walk);
    if (NoteBoundCell(v, list, make & ~kMakeFlag, cell, argSlot)) return cell;
  }
}

// The one-subscript entries' bound accesses, with their arguments as they
// came (a call the entries make as their last step).
__attribute__((noinline)) Variant* SetBoundOne(uint64_t n, Variant* v, uint64_t, uint64_t, uint64_t argSlot,
                                               uint64_t call, uint64_t kind, uint64_t value) {
  const IndexDescriptor d{kind, 0, value, 0};
  const uint64_t m = n & ~kSetBindFlag;
  return SetBound(m, v, &d, argSlot, [&] { return SetWalkOne(m, v, kind, value, call); });
}

__attribute__((noinline)) Variant* GetBoundOne(uint64_t count, Variant* v, uint64_t note, uint64_t, uint64_t argSlot,
                                               uint64_t call, uint64_t kind, uint64_t value) {
  const IndexDescriptor d{kind, 0, value, 0};
  const uint64_t make = count & ~kSnapshotFlag;
  return GetBound(make, v, &d, argSlot, [&] { return GetWalkOne(make, v, note, kind, value, call); });
}

}  // namespace

extern "C" {

Variant* ArraySet(uint64_t n, Variant* v, uint64_t, uint64_t, const IndexDescriptor* list, uint64_t argSlot) {
  const uint64_t call = Word(__builtin_return_address(0));
  if (__builtin_expect((n & kSetBindFlag) != 0, 0)) {
    const uint64_t m = n & ~kSetBindFlag;
    return SetBound(m, v, list, argSlot, [&] { return SetWalk(m, v, list, call); });
  }
  return SetFrom(n, v, list, [&] { return SetWalk(n, v, list, call); });
}

Variant* ArrayGet(uint64_t count, Variant* v, uint64_t note, uint64_t, const IndexDescriptor* list, uint64_t argSlot) {
  const uint64_t call = Word(__builtin_return_address(0));
  if (__builtin_expect((count & kGetBindFlags) == kGetBindFlags, 0)) {
    const uint64_t make = count & ~kSnapshotFlag;
    return GetBound(make, v, list, argSlot, [&] { return GetWalk(make, v, note, list, call); });
  }
  return GetFrom(count, v, list, [&] { return GetWalk(count, v, note, list, call); });
}

// The entries' one-subscript way (array_thunks.S): the count, the array,
// the line and the mode as ArraySet and ArrayGet have them, the generated
// code's return address (call) in the sixth register, and the one pair,
// tag and address, where the caller pushed it: above the return address,
// as the seventh and eighth arguments. The stack is aligned as at any
// call, so no realignment is made.
[[gnu::visibility("hidden")]] Variant* ArraySetOne(uint64_t n, Variant* v, uint64_t a2, uint64_t a3, uint64_t a4,
                                                   uint64_t call, uint64_t kind, uint64_t value) {
  if (__builtin_expect((n & kSetBindFlag) != 0, 0)) return SetBoundOne(n, v, a2, a3, a4, call, kind, value);
  const IndexDescriptor d{kind, 0, value, 0};
  return SetFrom(n, v, &d, [&] { return SetWalkOne(n, v, kind, value, call); });
}

[[gnu::visibility("hidden")]] Variant* ArrayGetOne(uint64_t count, Variant* v, uint64_t note, uint64_t a3,
                                                   uint64_t a4, uint64_t call, uint64_t kind, uint64_t value) {
  if (__builtin_expect((count & kGetBindFlags) == kGetBindFlags, 0))
    return GetBoundOne(count, v, note, a3, a4, call, kind, value);
  const IndexDescriptor d{kind, 0, value, 0};
  return GetFrom(count, v, &d, [&] { return GetWalkOne(count, v, note, kind, value, call); });
}

Variant* ArrReadSnapshot(VarrayHeader* h, uint64_t index) {
  bool closed = false;
  return ArrReadSnapshotIn(h, index, &closed);
}

uint64_t ArrayIterNext(Variant* v, uint64_t* cursor, uint64_t mode, void* loop_var) {
  if (VariantTypeCode(v) != kTypeArray || v->value == 0) return 0;
  uint32_t first = 0;
  uint32_t second = 0;
  AddrStripeLockPair(Word(&v->value), Word(&v->value), &first, &second);
  TScriptExec* exec = ArrCurExec();
  Variant* cell = nullptr;
  if (exec != nullptr && v->value <= ArrCount(exec)) {
    const uint64_t word = ArrTableWord(exec, v->value - 1);
    if (word != 0 && ArrHdrSaneIn(exec, word)) {
      VarrayHeader* h = Hdr(word);
      if (*cursor < __atomic_load_n(&h->ArrNum, __ATOMIC_ACQUIRE)) {
        cell = &VarrayCells(h)[*cursor];
        *cursor += 1;
      }
    }
  }
  AddrStripeUnlockPair(first, second);
  if (cell == nullptr) return 0;
  ExecFuncTable* table = exec->ModuleCount != 0 && exec->ModuleTable != nullptr
                             ? exec->ModuleTable[0].funcTable
                             : nullptr;
  if (mode == 0) {
    if (VariantTypeCode(cell) == kTypeObject)
      ExecEqObjFast(static_cast<uint64_t*>(loop_var), &cell->value, 0);
  } else {
    ExecEqVariantWith(table, static_cast<Variant*>(loop_var), cell, kTypeVariant, 0);
  }
  return 1;
}

uint64_t ForeachStep(Variant* collection, uint64_t* position, uint64_t variant_flag, void* output) {
  const uint64_t r = ArrayIterNext(collection, position, variant_flag, output);
  ThreadContext* tc = platform_current_tc();
  if (tc != nullptr) tc->Result = r;
  return r;
}

}  // extern "C"

namespace zav::exec {

Variant* ArrReadSnapshotIn(VarrayHeader* h, uint64_t index, bool* closed) {
  // Slot words biased to this thread: while its section is open no other
  // thread can take the cell (it would have to end the bias first, which
  // waits for the section), so a cell that is free, or held by this
  // thread's own store or read, is copied as under the lock.
  const uint64_t self = ArrSelf();
  if (uint64_t* words = ArrBiasedWords(h, index, self); words != nullptr && ArrEnterBiased(words, self)) {
    const uint64_t w = __atomic_load_n(&words[index], __ATOMIC_RELAXED);
    if (__builtin_expect(w == 0 || w == self, 1)) {
      Variant* out = CopyToRing(h, index);
      ArrLeaveBiased(words);
      *closed = false;
      return out;
    }
    ArrLeaveBiased(words);
  }
  // This thread's pending element ends before it waits for another cell,
  // as a later pending element's take ends it: two threads that each kept
  // one cell pending and read the other's would wait for each other.
  if (const ArrPendingElem& p = ArrState().Pending; p.Active != 0 && (p.Header != Word(h) || p.Index != index))
    ArrDrainPendingElem();
  const ElemLockTaken taken = ArrElemLockTake(h, index);
  *closed = taken.closed;
  Variant* out = CopyToRing(h, index);
  (void)ArrElemHandBack(h, taken.words, index);  // a cell in flight moves on as it is given back
  return out;
}

VarrayHeader* ArrAwaitSuccessor(TScriptExec* exec, uint64_t slot, uint64_t generation, const VarrayHeader* h) {
  // The grower holds the grow lock until the new block is published.
  const int64_t lock = ArrGrowLockAcquire(slot);
  ArrLockDepthDec(lock);
  if (ArrSlotGeneration(slot) != generation) return nullptr;
  const uint64_t word = ArrTableWord(exec, slot);
  if (word == Word(h) || !ArrHdrSaneIn(exec, word)) return nullptr;
  return Hdr(word);
}

uint64_t ArrNoteCountForTest(const char** last) {
  if (last != nullptr) *last = t_LastNote;
  return t_NoteCount;
}

}  // namespace zav::exec
