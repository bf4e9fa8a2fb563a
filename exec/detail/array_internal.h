// Private to exec/: what the array files share (the table-word loads, the
// grow and free-list lock words, the generation table, the report
// counters) and the hooks through which the tests reset what the array
// layer reads once per process and drive the quarantine's clock.
#pragma once

#include <cstdint>

#include "exec/detail/addr_stripes.h"
#include "exec/detail/values_internal.h"
#include "exec/threads.h"

namespace zav::exec {

// ---- The table ------------------------------------------------------------------

inline uint64_t ArrCount(const TScriptExec* exec) {
  return __atomic_load_n(&exec->VarrayCount, __ATOMIC_ACQUIRE);
}
// The table word of slot s (acquire loads of the table and the word); 0
// without a table or beyond the count.
inline uint64_t ArrTableWord(TScriptExec* exec, uint64_t slot) {
  const uint64_t tbl = __atomic_load_n(&exec->VarrayTbl, __ATOMIC_ACQUIRE);
  if (tbl == 0 || slot >= ArrCount(exec)) return 0;
  return __atomic_load_n(reinterpret_cast<uint64_t*>(tbl) + slot, __ATOMIC_ACQUIRE);
}
// Publishes a table word with release order.
inline void ArrSetTableWord(TScriptExec* exec, uint64_t slot, uint64_t word) {
  const uint64_t tbl = __atomic_load_n(&exec->VarrayTbl, __ATOMIC_ACQUIRE);
  __atomic_store_n(reinterpret_cast<uint64_t*>(tbl) + slot, word, __ATOMIC_RELEASE);
}
// The thread's state and identity in line: every store and read asks for
// them, so they are read from the installed context, not through calls.
[[gnu::always_inline]] inline ArrThreadState& ArrState() { return ExecThreadGlobalsHere()->Arr; }
[[gnu::always_inline]] inline TScriptExec* ArrCurExec() {
  return reinterpret_cast<TScriptExec*>(ExecThreadGlobalsHere()->CurExec);
}
// CurThreadId (the thread's handle), cached per thread.
[[gnu::always_inline]] inline uint64_t ArrSelf() { return stripes::Self(); }
inline VarrayHeader* Hdr(uint64_t word) { return reinterpret_cast<VarrayHeader*>(word); }
inline uint64_t Word(const void* p) { return reinterpret_cast<uint64_t>(p); }
// VarrayHdrIsPointer and VarrayHdrSane in line, for the executive exec of
// the calling thread.
[[gnu::always_inline]] inline bool ArrHdrIsPointerIn(const TScriptExec* exec, uint64_t word) {
  const uint64_t count = exec != nullptr ? ArrCount(exec) : 0;
  return word >= kPlausibleAddressMin && word > count;
}
[[gnu::always_inline]] inline bool ArrHdrSaneIn(const TScriptExec* exec, uint64_t word) {
  if (!ArrHdrIsPointerIn(exec, word) || word >= (uint64_t{1} << 48)) return false;
  const VarrayHeader* h = reinterpret_cast<const VarrayHeader*>(word);
  const uint64_t num = __atomic_load_n(&h->ArrNum, __ATOMIC_ACQUIRE);
  const uint64_t cap = __atomic_load_n(&h->Capacity, __ATOMIC_RELAXED);
  if (num > kArrCellLimit || cap > kArrCellLimit) return false;
  if (cap != 0 && num > cap) return false;
  return true;
}
// The bytes of a block holding `cells` cells.
inline int64_t ArrBlockBytes(uint64_t cells) {
  return static_cast<int64_t>(sizeof(VarrayHeader) + 24 * cells);
}

// Makes a variable that holds no array yet a new array (as NewVarray makes
// it) only while it still holds none, under its address stripe, so that a
// push and a first store through a subscript, or two stores, make one array
// between them: a string's chunk is freed,
// any other value moved into *old (left with type 0 when there is none) for
// the caller to clear once the stripe is given back. The stripe is the
// only lock it takes; the executive semaphore, when the caller takes it,
// comes before it, as before every array lock.
void ArrEnsureMovingOut(Variant* v, Variant* old);

// ---- Process-wide lock words ----------------------------------------------------

// A grow lock: the holder's identity and depth, written by the holder
// only, and a bias as the slot words have one (0, a thread, ending, draining
// or shared): while it names a thread, that thread takes the lock with
// plain stores and holds it through its fast word (viaFast 1), and every
// other thread ends the bias before it writes the owner word. The entry of
// stores (array_thunks.S) holds it through the fast word alone, owner and
// depth left free, for the one store of an append, in which nothing faults
// or takes the lock again.
struct GrowLockWord {
  uint64_t owner;
  int32_t depth;
  int32_t viaFast;
  uint64_t bias;
  uint64_t fast;
};
extern GrowLockWord g_GrowLocks[256];

// Takes grow lock `lock` through its fast word when its bias is the
// caller's (self); false (nothing changed) otherwise. Only the compiler is
// kept from moving the load above the store: the thread that ends the bias
// supplies the processor's barrier.
[[gnu::always_inline]] inline bool ArrGrowTakeBiased(GrowLockWord& lock, uint64_t self) {
  if (__atomic_load_n(&lock.bias, __ATOMIC_RELAXED) != self) return false;
  __atomic_store_n(&lock.fast, uint64_t{1}, __ATOMIC_RELAXED);
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
  if (__builtin_expect(__atomic_load_n(&lock.bias, __ATOMIC_RELAXED) != self, 0)) {
    __atomic_store_n(&lock.fast, uint64_t{0}, __ATOMIC_RELEASE);
    return false;
  }
  __atomic_store_n(&lock.owner, self, __ATOMIC_RELAXED);
  lock.depth = 1;
  lock.viaFast = 1;
  return true;
}
// ArrGrowLockAcquire and ArrLockDepthDec with their common cases in line:
// a free lock biased to the caller, a last level held through the fast
// word.
[[gnu::always_inline]] inline int64_t ArrGrowLockTake(uint64_t slot) {
  const uint64_t g = slot & 0xFF;
  GrowLockWord& lock = g_GrowLocks[g];
  const uint64_t self = ArrSelf();
  if (__atomic_load_n(&lock.owner, __ATOMIC_RELAXED) != self && ArrGrowTakeBiased(lock, self))
    return static_cast<int64_t>(g);
  return ArrGrowLockAcquire(slot);
}
// Gives back a lock that ArrGrowTakeBiased took, at depth 1.
[[gnu::always_inline]] inline void ArrGrowGiveBiased(GrowLockWord& w) {
  w.depth = 0;
  w.viaFast = 0;
  __atomic_store_n(&w.owner, uint64_t{0}, __ATOMIC_RELAXED);
  __atomic_store_n(&w.fast, uint64_t{0}, __ATOMIC_RELEASE);
}
[[gnu::always_inline]] inline void ArrGrowLockGive(int64_t g) {
  GrowLockWord& w = g_GrowLocks[g & 0xFF];
  if (w.depth == 1 && w.viaFast != 0) {
    ArrGrowGiveBiased(w);
    return;
  }
  ArrLockDepthDec(g);
}
extern uint64_t g_VarrayFreeListLock;

// The generation table: word 0 the capacity, word s + 1 the generation of
// slot s. VarraySlotGeneration in line.
extern uint64_t* volatile g_ArrGenTable;
[[gnu::always_inline]] inline uint64_t ArrSlotGeneration(uint64_t slot) {
  const uint64_t* table = __atomic_load_n(&g_ArrGenTable, __ATOMIC_ACQUIRE);
  if (table == nullptr || slot >= table[0]) return 0;
  return __atomic_load_n(&table[slot + 1], __ATOMIC_ACQUIRE);
}

// ---- Element locks across a block replacement ------------------------------------
//
// A slot word holds 0, the pin sentinel, or a holder's CurThreadId, with
// two marks above any thread identity: resting (the hold of a script's
// slot lock, under which nothing is being written; the hold of a store or
// read under way has no mark) and moved (the grower that replaced the block
// has passed the word; the hold, if any, went on into the new block's slot
// words).
constexpr uint64_t kSlotResting = uint64_t{1} << 62;
constexpr uint64_t kSlotMoved = uint64_t{1} << 61;

// The cell words a slot-word block of header h has (at least 1).
uint64_t ArrSlotWordCells(const VarrayHeader* h);

// What an element-lock attempt came to: the slot words in which the hold
// was taken (null: none taken), and whether the block's slot words were
// closed (the block is being replaced or was released), in which case the
// caller takes the cell in the block that replaced it.
struct ElemLockTaken {
  uint64_t* words;
  bool closed;
};
// Gives back the hold of cell i taken in words (the slot words of h). When
// the block was replaced meanwhile, the hold came along: a cell in flight
// moves into the new block first, then the hold is given back there. 1
// when a hold was given back.
// (Both below: the case of a free cell in a block biased to the calling
// thread in line, every other case the full way.)
ElemLockTaken ArrElemLockTakeFull(VarrayHeader* h, uint64_t i);
int64_t ArrElemHandBackFull(VarrayHeader* h, uint64_t* words, uint64_t i);

// The bias and the fast word before a slot-word block's links (the bias is
// described in array_slots.cpp); the bias is the block's first word.
[[gnu::always_inline]] inline uint64_t* ArrSlotBiasWord(uint64_t* words) { return words - 4; }
[[gnu::always_inline]] inline uint64_t* ArrSlotFastWord(uint64_t* words) { return words - 3; }
// The S-heap block of a slot-word block of n cell words: its start and its
// size in bytes.
[[gnu::always_inline]] inline uint64_t* ArrSlotBlockStart(uint64_t* words) { return ArrSlotBiasWord(words); }
inline int64_t ArrSlotBlockBytes(uint64_t n) { return static_cast<int64_t>((n + 4) * 8); }
// Opens the biased thread's section; the caller found the bias its own.
// False (and the section closed) when the bias was ended meanwhile. Only
// the compiler is kept from moving the load above the store: the thread
// that ends the bias supplies the processor's barrier.
[[gnu::always_inline]] inline bool ArrEnterBiased(uint64_t* words, uint64_t self) {
  __atomic_store_n(ArrSlotFastWord(words), uint64_t{1}, __ATOMIC_RELAXED);
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
  if (__builtin_expect(__atomic_load_n(ArrSlotBiasWord(words), __ATOMIC_RELAXED) == self, 1)) return true;
  __atomic_store_n(ArrSlotFastWord(words), uint64_t{0}, __ATOMIC_RELEASE);
  return false;
}
// Closes it: what the section stored is seen by the thread that reads the
// fast word clear.
[[gnu::always_inline]] inline void ArrLeaveBiased(uint64_t* words) {
  __atomic_store_n(ArrSlotFastWord(words), uint64_t{0}, __ATOMIC_RELEASE);
}

// The slot words of h when cell i needs an element lock (a sane header,
// neither frozen nor owned by the caller, the cell within the slot words)
// and they exist and are biased to the caller (self); null otherwise.
[[gnu::always_inline]] inline uint64_t* ArrBiasedWords(VarrayHeader* h, uint64_t i, uint64_t self) {
  if (!ArrHdrSaneIn(ArrCurExec(), Word(h))) return nullptr;
  const uint64_t block = __atomic_load_n(&h->SlotWords, __ATOMIC_ACQUIRE);
  // The owner and the capacity are looks that a growth in place changes.
  const uint64_t owner = __atomic_load_n(&h->Owner, __ATOMIC_RELAXED);
  const uint64_t capacity = __atomic_load_n(&h->Capacity, __ATOMIC_ACQUIRE);
  if (block < 2 || (__atomic_load_n(&h->RefNum, __ATOMIC_ACQUIRE) & kVarrayFrozen) != 0 ||
      (owner != 0 && owner == self) ||
      i >= (capacity != 0 ? capacity : __atomic_load_n(&h->ArrNum, __ATOMIC_ACQUIRE)))
    return nullptr;
  auto* words = reinterpret_cast<uint64_t*>(block);
  return __atomic_load_n(ArrSlotBiasWord(words), __ATOMIC_RELAXED) == self ? words : nullptr;
}

// Inside the biased section: takes a free word for self in one instruction
// that writes the word whatever it holds (a compare-and-exchange without
// the lock prefix; no other thread writes the word while the section is
// open), so a fresh page of slot words is faulted in once, for writing,
// rather than mapped for the read first and again for the store. True when
// the word was free.
[[gnu::always_inline]] inline bool ArrTakeFreeWordBiased(uint64_t* word, uint64_t self) {
#if defined(__x86_64__)
  uint64_t seen = 0;
  asm volatile("cmpxchgq %2, %1" : "+a"(seen), "+m"(*word) : "r"(self) : "cc", "memory");
  return seen == 0;
#else
  // Elsewhere a load and a store of the word: nobody else writes it while
  // the section is open, and the section's close (release) publishes it.
  if (__atomic_load_n(word, __ATOMIC_RELAXED) != 0) return false;
  __atomic_store_n(word, self, __ATOMIC_RELAXED);
  return true;
#endif
}

[[gnu::always_inline]] inline ElemLockTaken ArrElemLockTake(VarrayHeader* h, uint64_t i) {
  const uint64_t self = ArrSelf();
  if (uint64_t* words = ArrBiasedWords(h, i, self); words != nullptr && ArrEnterBiased(words, self)) {
    const bool taken = ArrTakeFreeWordBiased(&words[i], self);
    ArrLeaveBiased(words);
    if (__builtin_expect(taken, 1)) return {words, false};
  }
  return ArrElemLockTakeFull(h, i);
}

[[gnu::always_inline]] inline int64_t ArrElemHandBack(VarrayHeader* h, uint64_t* words, uint64_t i) {
  if (words != nullptr) {
    const uint64_t self = ArrSelf();
    if (__atomic_load_n(ArrSlotBiasWord(words), __ATOMIC_RELAXED) == self && ArrEnterBiased(words, self)) {
      if (__builtin_expect(__atomic_load_n(&words[i], __ATOMIC_RELAXED) == self, 1)) {
        __atomic_store_n(&words[i], uint64_t{0}, __ATOMIC_RELEASE);
        ArrLeaveBiased(words);
        return 1;
      }
      ArrLeaveBiased(words);
    }
  }
  return ArrElemHandBackFull(h, words, i);
}

// The bias of a slot-word block: 0 (nobody wrote a word yet), the
// CurThreadId of the one thread that writes its words, with plain stores
// (every other thread ends the bias before it writes one), kBiasEnding
// while another thread ends it, kBiasShared once it is ended (every word
// is then written by compare-and-swap).
constexpr uint64_t kBiasEnding = ~uint64_t{0} - 1;
constexpr uint64_t kBiasShared = ~uint64_t{0};
uint64_t ArrSlotBias(const uint64_t* words);
// Makes the calling thread (self) free to write words: true when they are
// biased to it, false when shared (another thread's bias is ended first,
// once its holder has left the words).
bool ArrClaimSlotWords(uint64_t* words, uint64_t self);

// The grower's side. Closes h's slot words and returns them (null: none);
// they stay readable until ArrRetireSlotWords.
uint64_t* ArrDetachSlotWords(VarrayHeader* h);
// The slot words of the new block fresh with the given bias, linked from
// the old ones (null when memory is short).
uint64_t* ArrCarrySlotWords(VarrayHeader* fresh, uint64_t* old_words, uint64_t bias);
// Marks the old word moved and carries its hold into *carried_word first;
// the word as it was.
uint64_t ArrPassSlotWord(uint64_t* old_word, uint64_t* carried_word);
// Under the grow lock, after the detach: every word of h's old slot words
// passed into carried (null when memory was short) and marked moved, and
// cells 0 .. num - 1 of h moved into fresh except those in flight. mine:
// the words are biased to the calling thread (ArrClaimSlotWords).
// move_pages: the cells may move by their pages (ArrMoveCellPages), the
// caller's window of the one thread being open.
void ArrPassBlock(VarrayHeader* h, VarrayHeader* fresh, uint64_t* words, uint64_t* carried, uint64_t num,
                  bool mine, bool move_pages = false);
// Under the grow lock: gives h room for `capacity` cells (more than its
// Capacity) without moving it, when the S heap can grow its block in place
// and its slot words with it (made for the new capacity when there are
// none yet); the cells past the old capacity read empty and the capacity
// is published last. False, with the header unchanged, when the block must
// be replaced.
bool ArrGrowInPlace(VarrayHeader* h, uint64_t capacity);
// Large blocks of cells and slot words: the whole 2 MB pieces of [block,
// block + bytes) are backed by large pages (large) or by plain ones again
// (not large, when the block is retired), so that a large array is faulted
// in a few large pieces as it fills rather than page by page, and the
// memory it leaves goes back to plain pages for the blocks that come after.
// A page block of kArrRunAdviceFrom bytes and more is advised over its
// whole page run instead, as AllocSLargePages advised it when it made it:
// the pieces past the block's end are those its growth in place fills.
// Advice only: where the host declines it, nothing changes.
constexpr uint64_t kArrLargePageBytes = uint64_t{1} << 21;
// Below this a block's run is shorter than kLargePageRunFrom (a run is
// less than four times its block's bytes and a page more), so it was not
// advised whole; its run is not looked up.
constexpr uint64_t kArrRunAdviceFrom = kLargePageRunFrom / 4 - kPgPageSize;
void ArrAdviseLarge(const void* block, uint64_t bytes, bool large);
// 1 when a word, as ArrPassSlotWord found it, is the hold of a store or
// read under way: its holder moves the cell.
int64_t ArrSlotInFlight(uint64_t word);
void ArrRetireSlotWords(uint64_t* words, uint64_t cells);
// Under the grow lock (the executive semaphore held or not): replaces h,
// which has num cells in use and room cells, by a copy of `capacity` cells
// (more than num) in the slot's table word. The cells keep their indices and
// holds of element locks go on in the copy; the header is copied (ArrNum
// still num, Owner kept only for the calling thread, the count carried
// under the free-list lock) and h goes to the quarantine. The copy, or null
// when the memory cannot give it (h is then left as it was). An arrange
// given runs on the copy once the cells are in it and before the table
// names it, so that a reader without the grow lock never meets the copy's
// cells mid-move (an insertion opens its gap there).
// ArrReplaceHookForTest: a routine run with the copy right after the
// table names it.
// An arrange that opens a gap (gap.cells cells at gap.at, an insertion's)
// gives the cells from gap.at on the index gap.cells higher; one that
// closes one (gap.closed cells of h from gap.at on dropped, a deletion's)
// gives the cells past them the index gap.closed lower. The bindings of
// h's cells that the copy carries follow them there; a binding of a
// dropped cell is not carried (it names no cell of the copy).
struct ArrGap {
  uint64_t at = ~uint64_t{0};
  uint64_t cells = 0;
  uint64_t closed = 0;
  bool Dropped(uint64_t i) const { return i >= at && i - at < closed; }
  // The index in the copy of cell i of h (of the cell that follows it,
  // for a dropped one).
  uint64_t Moved(uint64_t i) const {
    if (i < at) return i;
    return i - at < closed ? at : i - closed + cells;
  }
};
struct ArrArrange {
  void (*run)(VarrayHeader* fresh, void* context);
  void* context;
  ArrGap gap;
};
VarrayHeader* ArrReplaceBlock(TScriptExec* exec, uint64_t slot, VarrayHeader* h, uint64_t num, uint64_t room,
                              uint64_t capacity, const ArrArrange* arrange = nullptr);
void ArrReplaceHookForTest(void (*hook)(VarrayHeader* fresh));
// A new array's first block (array_table.cpp): `cells` empty cells for
// slot's array (zero-filled, from AllocSLargePages), none in use, owned by
// owner (CurThreadId, or 0 for none), with one reference, published as the
// slot's table word. Its maker holds the semaphore or the slot's grow lock.
VarrayHeader* ArrNewBlock(TScriptExec* exec, uint64_t slot, uint64_t cells, uint64_t owner);
// Blocks whose cells a callee holds by address (array_bound.cpp): an
// element given to a script function's & parameter. ArrNoteBoundCell notes
// cell k of h, the header of slot's array, as bound, after the access found
// the cell: false, the note taken back, when slot's table word no longer
// names h by then (the access is to be made again); argSlot, when not 0,
// is the slot of the frame being made (the thread context's frame word)
// that receives the cell's address. ArrKeepBoundBlock, where a replacement
// by fresh would retire h (num cells in use, bytes its block's size): true
// when h has bound cells, which are emptied (their values moved to the
// copy; a cell in flight, which its holder moves as it gives its hold in
// words back, is emptied by that move), h then kept with its array instead;
// false, and nothing done, otherwise. Where one thread made every binding
// and it is the replacing one, the slots of its frames that hold bound
// cells of h (by their frame records, or noted with the binding while their
// call is made) are pointed at the cells' places in fresh (past the gap an
// insertion opened there, where gap names one, and not for a cell the gap
// drops), which is noted as bound in h's stead. ArrBoundCell: whether cell
// i of h is noted or kept as bound. ArrBoundFrom: whether a binding of h
// that may not have ended yet covers cell i or a later one (a deletion of
// cell i moves those cells). ArrReleaseBound, as slot's array of generation gen
// with header h (a block of bytes, its cells given back) is released: h's
// note goes, and the blocks kept for that array give back what was stored
// into their bound cells and go to the quarantine; true when h itself is
// kept instead, for no array, while a binding of its cells has not ended
// (the callee released the array), false when h is the caller's to retire.
// ArrBindHookForTest: a routine the next note runs first.
bool ArrNoteBoundCell(TScriptExec* exec, uint64_t slot, VarrayHeader* h, uint64_t k, uint64_t argSlot = 0);
bool ArrKeepBoundBlock(uint64_t slot, VarrayHeader* h, VarrayHeader* fresh, const uint64_t* words, uint64_t num,
                       uint64_t bytes, ArrGap gap = {});
bool ArrBoundCell(const VarrayHeader* h, uint64_t i);
bool ArrBoundFrom(const VarrayHeader* h, uint64_t i);
bool ArrReleaseBound(uint64_t slot, uint64_t gen, VarrayHeader* h, uint64_t bytes);
void ArrBindHookForTest(void (*hook)());
uint64_t ArrBoundCountForTest();
uint64_t ArrKeptCountForTest();
// The first of cells[from .. n - 1] whose clearing gives something back
// (a text's buffer, an array, an object, a block of three numbers), or n
// when none does: the release clears only those.
uint64_t ArrNextReleasedCell(const Variant* cells, uint64_t from, uint64_t n);
// Copies cells from[0 .. n - 1] into to, two at a time: false when none of
// them holds a text, true when some may (their chunks are the caller's to
// hand over).
bool ArrCopyCells(Variant* to, const Variant* from, uint64_t n);
// Cells 0 .. num - 1 of h go into the empty cells of fresh (both page
// blocks) with their whole 2 MB pieces moved rather than copied, and every
// text's chunk changes its owner: true. The old pieces read zero after it,
// so the caller makes sure that no other thread reads h meanwhile or runs
// script code before fresh is in the table (the one thread's window,
// ObjAloneEnter). False, with nothing done but cells copied that the
// caller copies again, when a second thread has run script code, when the
// cells do not lie alike in their pieces or span no whole piece, or when
// the host refuses the move; the caller copies them then.
bool ArrMoveCellPages(VarrayHeader* h, VarrayHeader* fresh, uint64_t num);
// The fewest bytes of cells for which a growth tries ArrMoveCellPages:
// below twice a piece, at most one piece could move.
constexpr uint64_t kArrMovePagesFrom = uint64_t{4} << 20;
// Moves cell i of from into the empty cell i of to (a string chunk changes
// its owner).
void ArrMoveCell(VarrayHeader* from, VarrayHeader* to, uint64_t i);

// The reader's and the storer's side: the pending element of cell k of h
// (slot s, generation g) and a snapshot of a cell; true when h's slot
// words were closed, so the cell must be taken again in h's successor.
// The slot words in which the pending element's hold was taken, with the
// header they belong to (the hold is given back there, wherever the block
// went since).
struct ArrPendingHold {
  uint64_t header;
  uint64_t* words;
};
extern constinit thread_local ArrPendingHold t_ArrPendingHold;
// The index of the thread's last typed store in a cell in use: the typed
// store reads its stride from it and prefetches the cell and the hold word
// that many strides ahead (array_thunks.S).
extern constinit thread_local uint64_t t_ArrLastStoreIndex;
// An element made pending or a release put off on the thread whose array
// state is st: its one-thread stores check again before they skip the
// checks (ExecTableBlock::ArrAloneStoreTable).
[[gnu::always_inline]] inline void ArrAloneStoresRecheck(ArrThreadState& st) {
  auto* g = reinterpret_cast<ExecTableBlock*>(reinterpret_cast<char*>(&st) - offsetof(ExecTableBlock, Arr));
  __atomic_store_n(&g->ArrAloneStoreTable, uint64_t{0}, __ATOMIC_RELAXED);
}
[[gnu::always_inline]] inline bool ArrNotePendingElemIn(uint64_t slot, uint64_t generation, VarrayHeader* h,
                                                        uint64_t index, Variant* cell) {
  // The hook is put in place by the first thread that makes an element
  // pending; every thread that blocks reads it (a whole word each way).
  if (__atomic_load_n(&BeforeBlockHook, __ATOMIC_RELAXED) == nullptr)
    __atomic_store_n(&BeforeBlockHook, &ArrDrainPendingElem, __ATOMIC_RELAXED);
  ArrPendingElem& p = ArrState().Pending;
  if (p.Active != 0) ArrDrainPendingElem();
  const ElemLockTaken taken = ArrElemLockTake(h, index);
  t_ArrPendingHold = {Word(h), taken.words};
  ArrAloneStoresRecheck(ArrState());
  p.Header = Word(h);
  p.Index = index;
  p.Active = 1;
  p.Cell = Word(cell);
  p.ArrayNum = slot + 1;
  p.Generation = generation;
  return taken.closed;
}
Variant* ArrReadSnapshotIn(VarrayHeader* h, uint64_t index, bool* closed);
// The common element access, found in one pass with every word read once:
// one integer index into an array whose header is sane, that is not frozen
// and that no thread owns (element-lock mode). g is the calling thread's
// globals block, exec its current executive. Fills the level's slot,
// generation, header, the index and the header's cell count, and is false
// otherwise, with nothing read that the full walk would not read as well
// and nothing changed.
struct ArrCommon {
  uint64_t slot;
  uint64_t gen;
  VarrayHeader* h;
  uint64_t k;
  uint64_t num;  // h->ArrNum as read
};
[[gnu::always_inline]] inline bool ArrFindCommon(const TScriptExec* exec, uint64_t n, const Variant* v,
                                                 const IndexDescriptor* list, ArrCommon* c) {
  // Kinds 1 and 3 (a key or a variant) and only they have (kind | 2) == 3.
  if (n != 1) return false;
  if ((((list[0].Kind | 2) == 3) | (VariantTypeLook(v) != kTypeArray)) != 0) return false;
  const uint64_t count = ArrCount(exec);
  const uint64_t slot = VariantValueLook(v) - 1;  // past the count for array number 0
  if (slot >= count) return false;
  const uint64_t gen = ArrSlotGeneration(slot);
  const uint64_t tbl = __atomic_load_n(&exec->VarrayTbl, __ATOMIC_ACQUIRE);
  if (tbl == 0) return false;
  const uint64_t word = __atomic_load_n(reinterpret_cast<uint64_t*>(tbl) + slot, __ATOMIC_ACQUIRE);
  // ArrHdrSaneIn with the count read above.
  if (((word - kPlausibleAddressMin >= (uint64_t{1} << 48) - kPlausibleAddressMin) | (word <= count)) != 0)
    return false;
  VarrayHeader* h = Hdr(word);
  const uint64_t num = __atomic_load_n(&h->ArrNum, __ATOMIC_ACQUIRE);
  // The capacity pairs with the release that ends a growth in place; the
  // owner word is a look that the grower may change meanwhile.
  const uint64_t cap = __atomic_load_n(&h->Capacity, __ATOMIC_ACQUIRE);
  const uint64_t frozen = __atomic_load_n(&h->RefNum, __ATOMIC_ACQUIRE) & kVarrayFrozen;
  // Both counts within the limit and the cells within the capacity, if
  // any: with no capacity the limit bounds the cells alone.
  const uint64_t bound = cap != 0 ? cap : kArrCellLimit;
  const uint64_t owner = __atomic_load_n(&h->Owner, __ATOMIC_RELAXED);
  if (((cap > kArrCellLimit) | (num > bound) | (frozen != 0) | (owner != 0)) != 0) return false;
  *c = ArrCommon{slot, gen, h, LoadWordAt(reinterpret_cast<const void*>(list[0].Value)), num};
  return true;
}

// The slot words of h when they exist and are biased to self, for a cell
// below the cells in use that ArrFindCommon read (c.num, at most the
// capacity when there is one, so within the slot words' cells), of a header
// it accepted (sane, not frozen, owned by no thread); null otherwise.
// ArrBiasedWords without the checks made there.
[[gnu::always_inline]] inline uint64_t* ArrCommonBiasedWords(const VarrayHeader* h, uint64_t self) {
  const uint64_t block = __atomic_load_n(&h->SlotWords, __ATOMIC_ACQUIRE);
  if (block < 2) return nullptr;
  auto* words = reinterpret_cast<uint64_t*>(block);
  return __atomic_load_n(ArrSlotBiasWord(words), __ATOMIC_RELAXED) == self ? words : nullptr;
}

// ArrNotePendingElemIn for cell c.k (below c.num) of a header that
// ArrFindCommon accepted, in the thread's state st, for the calling thread
// self: when no element is pending, the drain hook is installed and the
// slot words are biased to the caller, the hold is taken with the one
// instruction of the biased section and recorded; true then. False
// (nothing changed) when any of these is not so or the cell is held: the
// caller takes the full way.
[[gnu::always_inline]] inline bool ArrNoteCommon(ArrThreadState& st, const ArrCommon& c, Variant* cell,
                                                 uint64_t self) {
  ArrPendingElem& p = st.Pending;
  if (((p.Active != 0) | (__atomic_load_n(&BeforeBlockHook, __ATOMIC_RELAXED) == nullptr)) != 0) return false;
  uint64_t* words = ArrCommonBiasedWords(c.h, self);
  if (words == nullptr || !ArrEnterBiased(words, self)) return false;
  const bool taken = ArrTakeFreeWordBiased(&words[c.k], self);
  ArrLeaveBiased(words);
  if (__builtin_expect(!taken, 0)) return false;
  t_ArrPendingHold = {Word(c.h), words};
  ArrAloneStoresRecheck(st);
  p.Header = Word(c.h);
  p.Index = c.k;
  p.Active = 1;
  p.Cell = Word(cell);
  p.ArrayNum = c.slot + 1;
  p.Generation = c.gen;
  return true;
}

// The common end of a store's or read's hold, as ArrDrainPendingElem
// makes it, for a pending element whose cell is dst, on a thread whose
// globals block g is set up: the same array (its slot's generation
// unchanged within the executive's count), the hold taken in slot words,
// those words biased to this thread and still holding its hold, nothing
// put off to release. True when that was so and the hold is given back, or
// when nothing is pending; false, with nothing changed, for any other case
// (another cell, which may be the source's, or a release that takes the
// full way).
//
// Two tests of the full way cannot fail here, so they are not made: the
// hold's header is the record's (every writer of the record writes the
// hold beside it, and every end of it clears both), and the thread has an
// identity (the bias test stands for it: a hold taken in slot words moved
// their bias off 0 for good, so a thread whose identity is 0 never finds
// them biased to it). The variant assignment's entry makes the same in
// assembly (exec/values/variant_assign_entry.S): a change here goes there.
[[gnu::always_inline]] inline bool ArrAfterAssignCommon(ExecTableBlock* g, const Variant* dst) {
  ArrPendingElem& p = g->Arr.Pending;
  if (p.Active == 0) return true;
  if (p.Cell != Word(dst)) return false;
  const uint64_t slot = p.ArrayNum - 1;  // past any count for a record without a slot
  const auto* exec = reinterpret_cast<const TScriptExec*>(g->CurExec);
  const ArrPendingHold hold = t_ArrPendingHold;
  const uint64_t self = stripes::tls_self;
  if (exec == nullptr || slot >= ArrCount(exec)) return false;
  if (Word(hold.words) < 2 || g->Arr.DeferCount != 0 || ArrSlotGeneration(slot) != p.Generation) return false;
  uint64_t* words = hold.words;
  if (__atomic_load_n(ArrSlotBiasWord(words), __ATOMIC_RELAXED) != self || !ArrEnterBiased(words, self))
    return false;
  const uint64_t index = p.Index;
  if (__builtin_expect(__atomic_load_n(&words[index], __ATOMIC_RELAXED) != self, 0)) {
    ArrLeaveBiased(words);
    return false;
  }
  __atomic_store_n(&words[index], uint64_t{0}, __ATOMIC_RELEASE);
  ArrLeaveBiased(words);
  t_ArrPendingHold = {0, nullptr};
  p.ArrayNum = 0;
  p.Active = 0;
  p.Header = 0;
  p.Index = 0;
  return true;
}

// The block that replaced h in slot s once its grower is done (the grow
// lock is held across the replacement); null when the slot's generation
// changed (the array was released) or the word is no usable header.
VarrayHeader* ArrAwaitSuccessor(TScriptExec* exec, uint64_t slot, uint64_t generation, const VarrayHeader* h);

// ---- Test hooks -----------------------------------------------------------------

// Forgets every setting the array layer read and clears its counters, the
// generation tables and the quarantine's counters (not its parked blocks:
// call ArrQuarantineDrainForTest first).
void ArrSettingsResetForTest();
// The quarantine's clock: null for the monotonic clock.
void ArrQuarSetClockForTest(int64_t (*clock)());
// Entries parked, the ring's capacity, and the block of FIFO entry i.
uint64_t ArrQuarCountForTest();
uint64_t ArrQuarBytesForTest();
uint64_t ArrQuarCapacityForTest();
uint64_t ArrQuarEntryForTest(uint64_t i);
// Frees every parked block at once.
void ArrQuarantineDrainForTest();
// The generation table's capacity and the number of earlier tables listed.
uint64_t ArrGenCapacityForTest();
uint64_t ArrGenOldTablesForTest();
// Every growth past a block's room replaces the block from here on, until
// ArrSettingsResetForTest.
void ArrGrowInPlaceOffForTest();
// Grow lock g as at the start of the process (free, no bias).
void ArrGrowLockResetForTest(uint64_t g);
// The yields a waiter for a cell's slot lock makes before it takes the
// holder for leaked; returns the count it replaces. A test that checks a
// waiter is still blocked sets it out of reach, so a loaded machine cannot
// make the waiter steal the hold under it.
uint64_t ArrElemLockStealAfterForTest(uint64_t yields);
constexpr uint64_t kGrowBiasDrainingForTest = ~uint64_t{0} - 1;
constexpr uint64_t kGrowBiasSharedForTest = ~uint64_t{0};
// The fast word of a slot-word block (set while its biased thread is
// inside a section).
uint64_t* ArrSlotFastForTest(uint64_t* words);
// Notes made through RunTimeErrorNote on the calling thread, and the last.
uint64_t ArrNoteCountForTest(const char** last);

// The one-thread cell path (values/array_alone.cpp). ArrAloneNote: array
// number num, whose header h a store or read of the thread with block g
// has just checked in full (sane, neither frozen nor owned), becomes one
// that generated code's cell stores and reads take without the threaded
// rules, when script code runs on that thread alone (the first to ask
// claims that state). ArrAloneForget: the calling thread's words no longer
// name header (retired or marked). ArrAloneClear and ArrAloneAwait: the
// end of the one-thread state for the one thread's block: its words
// cleared, then, past the process barrier, its store or read in progress
// waited out.
// ArrAloneArm: the thread with block g claims the one-thread state, or
// finds it its own (its block's ArrAloneOn then 1); false when another
// thread runs or ran script code. ArrAloneArmHere: the same for the calling
// thread, where it has a block.
bool ArrAloneArm(ExecTableBlock* g);
void ArrAloneArmHere();
void ArrAloneNote(ExecTableBlock* g, uint64_t num, const VarrayHeader* h);
void ArrAloneForget(const void* header);
// ArrAloneForgetAll: block g's entries all go (its executive written).
void ArrAloneForgetAll(ExecTableBlock* g);
void ArrAloneClear(const void* block);
void ArrAloneAwait(const void* block);
// A function table's Eq cells written (a table's cells copied in, or any
// other write to them): the one thread's stores check them again.
void ArrAloneEqCellsWritten();

}  // namespace zav::exec
