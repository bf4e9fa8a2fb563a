// Slot words and element locks: one word per cell, 0 free, the holder's
// CurThreadId, or the pin sentinel; the slot built-ins; and OwnEnforce, the
// one reporting point of ownership violations (ZAV_OWN_ENFORCE).
//
// The hold of a store or read under way is the plain CurThreadId: its
// holder may be writing the cell. A script's slot lock carries the resting
// mark (kSlotResting). When a grower replaces the block, it closes the old
// slot words, marks each word moved (kSlotMoved) as it passes it, and
// carries every hold into the new block's slot words. A cell that is free,
// pinned or resting moves with its block; a cell in flight is left to its
// holder, who moves it into the new block when it gives the lock back
// (ArrElemHandBack), under the same lock, carried. So no store made under
// an element lock lands in a retired block. The two words before a
// slot-word block's cell words name the block that replaced the header and
// that block's slot words.
//
// A slot-word block is biased to the first thread that writes one of its
// words: while no other thread has wanted one, that thread takes and gives
// back its holds with plain stores, inside a short section that it marks in
// a word of its own (fast), so an array that one thread uses costs no
// locked instruction per access. Every other thread, before it writes a
// word (a take from free, a pin, a grower's moved mark, a steal), ends the
// bias for good: it marks the bias ending, makes the process pass a barrier
// (platform_process_barrier), after which the biased thread either shows
// its fast word set (wait until it clears) or sees the bias gone at its
// next take and uses compare-and-swap from then on; then the words are
// shared. A hold the biased thread has is an ordinary slot word, so the
// thread that ended the bias waits for it as for any other. A compare-and-
// swap whose expected value is the caller's own hold needs no claim: no
// plain store of another thread writes that value. A grower that holds the
// bias passes the words and moves the cells in one section, without a
// locked instruction per cell; the new block inherits the bias, or starts
// shared when the old one was. The two words before the links hold the
// bias and the fast word. Where the process barrier is not to be had, no
// block is biased.
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "exec/detail/array_internal.h"
#include "text/text.h"

using namespace zav;
using namespace zav::exec;

namespace {

constexpr uint64_t kSlotBlockLimit = 0x4000000;
constexpr uint64_t kSpinAttempts = 64;
constexpr uint64_t kYieldAttempts = 3000000;
// The yields before a holder is taken for leaked (a test may move it).
uint64_t g_StealAfterYields = kYieldAttempts;

// The cell count that decides whether an index has a slot word.
uint64_t CellsOf(const VarrayHeader* h) {
  const uint64_t capacity = __atomic_load_n(&h->Capacity, __ATOMIC_ACQUIRE);  // a growth in place raises it
  return capacity != 0 ? capacity : __atomic_load_n(&h->ArrNum, __ATOMIC_ACQUIRE);
}

uint64_t* SlotWordsIfAny(const VarrayHeader* h) {
  const uint64_t w = __atomic_load_n(&h->SlotWords, __ATOMIC_ACQUIRE);
  return w < 2 ? nullptr : reinterpret_cast<uint64_t*>(w);
}

// The bias, the fast word and the links before the cell words of a
// slot-word block, and the block's start.
constexpr uint64_t kSlotLinkWords = 4;
uint64_t* SlotBlockStart(uint64_t* words) { return words - kSlotLinkWords; }
uint64_t* SlotBias(uint64_t* words) { return ArrSlotBiasWord(words); }
uint64_t* SlotFast(uint64_t* words) { return ArrSlotFastWord(words); }
uint64_t* SlotLinkHeader(uint64_t* words) { return words - 2; }
uint64_t* SlotLinkWords(uint64_t* words) { return words - 1; }

enum : uint32_t { kBiasUnread = 0, kBiasOn = 1, kBiasOff = 2 };
uint32_t g_BiasMode = kBiasUnread;

// Whether blocks are biased: only where the process barrier can be had.
// Two first callers may both register; the registration is idempotent.
bool BiasAllowed() {
  uint32_t mode = __atomic_load_n(&g_BiasMode, __ATOMIC_ACQUIRE);
  if (__builtin_expect(mode == kBiasUnread, 0)) {
    mode = platform_process_barrier_register() == 0 ? kBiasOn : kBiasOff;
    __atomic_store_n(&g_BiasMode, mode, __ATOMIC_RELEASE);
  }
  return mode == kBiasOn;
}

// A pause for the first kSpinAttempts steps of a wait, then a yield.
void SpinStep(uint64_t& spins) {
  spins += 1;
  if (spins < kSpinAttempts)
    platform_cpu_relax(0);
  else
    std::this_thread::yield();
}

[[gnu::always_inline]] inline uint64_t BiasOf(uint64_t* words) {
  return __atomic_load_n(SlotBias(words), __ATOMIC_RELAXED);
}

[[gnu::always_inline]] inline bool EnterBiased(uint64_t* words, uint64_t self) {
  return ArrEnterBiased(words, self);
}
[[gnu::always_inline]] inline void LeaveBiased(uint64_t* words) { ArrLeaveBiased(words); }

// Ends the bias of words for good (the caller marked it ending).
__attribute__((noinline)) void EndBias(uint64_t* words) {
  // The barrier fails only where the registration was lost (a child of a
  // fork on a kernel that does not carry it over, with the system-wide
  // barrier refused too): register again and retry.
  while (platform_process_barrier() != 0) {
    (void)platform_process_barrier_register();
    std::this_thread::yield();
  }
  uint64_t spins = 0;
  while (__atomic_load_n(SlotFast(words), __ATOMIC_ACQUIRE) != 0) SpinStep(spins);
  __atomic_store_n(SlotBias(words), kBiasShared, __ATOMIC_RELEASE);
}

__attribute__((noinline)) bool ClaimSlow(uint64_t* words, uint64_t self) {
  uint64_t spins = 0;
  for (;;) {
    uint64_t b = __atomic_load_n(SlotBias(words), __ATOMIC_ACQUIRE);
    if (b == self) return true;
    if (b == kBiasShared) return false;
    if (b == kBiasEnding) {
      SpinStep(spins);
      continue;
    }
    if (b == 0) {
      const uint64_t want = BiasAllowed() ? self : kBiasShared;
      if (__atomic_compare_exchange_n(SlotBias(words), &b, want, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        return want == self;
      continue;
    }
    if (__atomic_compare_exchange_n(SlotBias(words), &b, kBiasEnding, false, __ATOMIC_SEQ_CST,
                                    __ATOMIC_ACQUIRE)) {
      EndBias(words);
      return false;
    }
  }
}

[[gnu::always_inline]] inline bool Claim(uint64_t* words, uint64_t self) {
  const uint64_t b = BiasOf(words);
  if (__builtin_expect(b == self, 1)) return true;
  if (b == kBiasShared) return false;
  return ClaimSlow(words, self);
}

// A block's cell words with the four words before them, all zero; null when
// memory is short.
uint64_t* NewSlotWords(uint64_t n) {
  auto* block = static_cast<uint64_t*>(AllocSLargePages(static_cast<int64_t>((n + kSlotLinkWords) * 8)));
  if (block == nullptr) return nullptr;
  ArrAdviseLarge(block, (n + kSlotLinkWords) * 8, true);
  return block + kSlotLinkWords;
}

void RetireSlotWords(uint64_t* words, uint64_t n) {
  ArrQuarantineRetire(SlotBlockStart(words), (n + kSlotLinkWords) * 8);
}

bool NeedsElemLock(const VarrayHeader* h, uint64_t self) {
  if (h == nullptr) return false;
  if ((__atomic_load_n(&h->RefNum, __ATOMIC_ACQUIRE) & kVarrayFrozen) != 0) return false;
  const uint64_t owner = __atomic_load_n(&h->Owner, __ATOMIC_RELAXED);  // a growth in place may clear it
  return owner == 0 || owner != self;
}

// The thread holds the word's cell (resting or in flight, moved or not).
bool HeldBy(uint64_t word, uint64_t self) { return (word & ~(kSlotResting | kSlotMoved)) == self; }

// The cell that a slot built-in's arguments name (an array variable and an
// index) and the array's slot-word block, taken first when take is set;
// words stays null when the array, the cell or the block is not there.
struct SlotCell {
  VarrayHeader* h = nullptr;
  uint64_t* words = nullptr;
  uint64_t i = 0;
};

SlotCell SlotCellArg(const uint64_t* args, bool take) {
  SlotCell c;
  c.h = ArrSlotArg(args, &c.i);
  if (c.h == nullptr || c.i >= CellsOf(c.h)) return c;
  c.words = take ? ArrGetSlotWords(c.h) : SlotWordsIfAny(c.h);
  return c;
}

// Sets the moved mark in words[0 .. n - 1], two words at a time; the OR of
// the words as they were (0: no word held anything). The caller is inside
// the words' biased section. A page of words that no hold ever reached was
// never written: on x86-64 its first word is written before any is read (a
// compare-and-exchange without the lock prefix writes the word whatever it
// holds, and leaves it as it was), so the page faults in once, for writing,
// not for the read and again for the store. The words are the section's
// own: other threads read them only after the section's close (release).
uint64_t MarkMovedWords(uint64_t* words, uint64_t n) {
  using Pair = uint64_t __attribute__((vector_size(16)));
  const Pair mark = {kSlotMoved, kSlotMoved};
  Pair seen = {0, 0};
#if defined(__x86_64__)
  for (uint64_t* w = words; w < words + n; w = reinterpret_cast<uint64_t*>((Word(w) | 4095) + 1)) {
    uint64_t expected = 0;
    asm volatile("cmpxchgq %2, %1" : "+a"(expected), "+m"(*w) : "r"(uint64_t{0}) : "cc", "memory");
  }
#endif
  uint64_t i = 0;
  for (; i + 2 <= n; i += 2) {
    Pair w;
    std::memcpy(&w, &words[i], sizeof w);
    seen |= w;
    w |= mark;
    std::memcpy(&words[i], &w, sizeof w);
  }
  uint64_t any = seen[0] | seen[1];
  for (; i < n; ++i) {
    any |= words[i];
    words[i] |= kSlotMoved;
  }
  return any;
}

// After the words of h were marked: cells 0 .. num - 1 of h go into the
// empty cells of fresh, in runs, except those in flight (their holders
// move them as they give the holds back; the cells in fresh stay empty),
// and every string chunk moved changes its owner. any_held: some word
// held a cell (without one, nothing is in flight and the run is whole);
// move_pages: the run may move by its pages (ArrPassBlock).
void MoveCellsPassed(VarrayHeader* h, VarrayHeader* fresh, const uint64_t* words, uint64_t num,
                     bool any_held, bool move_pages) {
  Variant* from = VarrayCells(h);
  Variant* to = VarrayCells(fresh);
  uint64_t start = 0;
  bool texts = false;
  if (any_held) {
    for (uint64_t i = 0; i < num; ++i) {
      if (ArrSlotInFlight(words[i] & ~kSlotMoved) == 0) continue;
      texts |= ArrCopyCells(&to[start], &from[start], i - start);
      start = i + 1;
    }
  }
  if (move_pages && !any_held && ArrMoveCellPages(h, fresh, num)) return;
  texts |= ArrCopyCells(&to[start], &from[start], num - start);
  if (!texts) return;
  for (uint64_t i = 0; i < num; ++i) {
    if (VariantTypeCode(&from[i]) != kTypeString || StrNoBuffer(from[i].value2)) continue;
    if (any_held && ArrSlotInFlight(words[i] & ~kSlotMoved) != 0) continue;
    MoveCh(&from[i].value2, &to[i].value2);
  }
}

}  // namespace

extern "C" {

// ---- Slot-word blocks -------------------------------------------------------------

uint64_t* ArrGetSlotWords(VarrayHeader* h) {
  const uint64_t w = __atomic_load_n(&h->SlotWords, __ATOMIC_ACQUIRE);
  if (w == 1) return nullptr;
  if (w != 0) return reinterpret_cast<uint64_t*>(w);
  const uint64_t n = h->Capacity != 0 ? h->Capacity : h->ArrNum;
  if (n > kSlotBlockLimit || h->ArrNum > n) {
    ArrReportStaleHeader(h, n);
    return nullptr;
  }
  // The count is read once: a grower may raise the capacity meanwhile
  // (growing in place), and the block keeps the size it was made with.
  const uint64_t cells = ArrSlotWordCells(h);
  uint64_t* block = NewSlotWords(cells);
  if (block == nullptr) return nullptr;
  uint64_t expected = 0;
  if (__atomic_compare_exchange_n(&h->SlotWords, &expected, Word(block), false, __ATOMIC_ACQ_REL,
                                  __ATOMIC_ACQUIRE))
    return block;
  RetireSlotWords(block, cells);
  const uint64_t now = __atomic_load_n(&h->SlotWords, __ATOMIC_ACQUIRE);
  return now > 1 ? reinterpret_cast<uint64_t*>(now) : nullptr;
}

void ArrCloseSlotWords(VarrayHeader* h) {
  uint64_t* old = ArrDetachSlotWords(h);
  if (old != nullptr) RetireSlotWords(old, ArrSlotWordCells(h));
}

int64_t ArrNeedsElemLock(const VarrayHeader* h) { return NeedsElemLock(h, ArrSelf()) ? 1 : 0; }

VarrayHeader* ArrSlotArg(const uint64_t* args, uint64_t* index) {
  const auto* v = reinterpret_cast<const Variant*>(args[0]);
  if (v == nullptr || VariantTypeCode(v) != kTypeArray) return nullptr;
  TScriptExec* exec = GetCurExec();
  if (exec == nullptr || v->value == 0 || v->value > ArrCount(exec)) return nullptr;
  const uint64_t word = ArrTableWord(exec, v->value - 1);
  if (word < kPlausibleAddressMin || word <= ArrCount(exec)) return nullptr;
  *index = LoadWordAt(reinterpret_cast<const void*>(args[1]));
  return Hdr(word);
}

// ---- Element locks ----------------------------------------------------------------

void ArrElemLock(VarrayHeader* h, uint64_t i) { (void)ArrElemLockTake(h, i); }

int64_t ArrElemUnlock(VarrayHeader* h, uint64_t i) {
  if (h == nullptr || VarrayHdrSane(Word(h)) == 0) return 0;
  if (i >= CellsOf(h)) return 0;
  return ArrElemHandBack(h, SlotWordsIfAny(h), i);
}

// ---- The slot built-ins -----------------------------------------------------------

int64_t array_lock_slot(const uint64_t* args) {
  const SlotCell c = SlotCellArg(args, true);
  if (c.words == nullptr) return 1;
  uint64_t* word = &c.words[c.i];
  const uint64_t self = CurThreadId();
  if ((__atomic_load_n(word, __ATOMIC_ACQUIRE) & ~kSlotResting) == self) return 1;
  (void)Claim(c.words, self);
  uint64_t expected = 0;
  return __atomic_compare_exchange_n(word, &expected, self | kSlotResting, false, __ATOMIC_ACQUIRE,
                                     __ATOMIC_RELAXED)
             ? 1
             : 0;
}

int64_t array_release_slot(const uint64_t* args) {
  const SlotCell c = SlotCellArg(args, false);
  if (c.words == nullptr) return 0;
  // Only a resting hold: one that a store or read of this thread has taken
  // in flight is given back by that access.
  uint64_t expected = CurThreadId() | kSlotResting;
  __atomic_compare_exchange_n(&c.words[c.i], &expected, 0, false, __ATOMIC_RELEASE,
                              __ATOMIC_RELAXED);
  return 1;
}

int64_t array_pin_sentinel(const uint64_t* args) {
  const SlotCell c = SlotCellArg(args, true);
  if (c.words == nullptr) return 0;
  (void)Claim(c.words, CurThreadId());
  __atomic_store_n(&c.words[c.i], kArrPinSentinel, __ATOMIC_RELEASE);
  platform_fprintf(platform_stderr, "[SENTINEL-PIN] backing=%p fa=%p slot=%lu ?????? pinned (never released)\n",
                   static_cast<void*>(c.h), static_cast<void*>(c.words), c.i);
  return 1;
}

int64_t array_slot_pinned(const uint64_t* args) {
  const SlotCell c = SlotCellArg(args, false);
  if (c.words == nullptr) return 0;
  return __atomic_load_n(&c.words[c.i], __ATOMIC_ACQUIRE) == kArrPinSentinel ? 1 : 0;
}

// ---- Ownership violations ---------------------------------------------------------

void OwnEnforce(const char* text, uint64_t owner, uint64_t call_address) {
  const int64_t mode = ExecSwitches().ownEnforce;
  if (mode == 0) return;
  int fi = -1;
  uint64_t offset = 0;
  TScriptExec* exec = GetCurExec();
  if (exec != nullptr && exec->ModuleTable != nullptr) {
    for (uint64_t i = 0; i < exec->ModuleCount; ++i) {
      const ModuleRecord& r = exec->ModuleTable[i];
      if (r.codeBase != 0 && call_address >= r.codeBase &&
          call_address < r.codeBase + r.codeSize) {
        fi = static_cast<int>(i);
        offset = call_address - r.codeBase;
        break;
      }
    }
  }
  const uint64_t before = __atomic_fetch_add(&g_ExecState.reports.OwnEnforceLines, 1, __ATOMIC_RELAXED);
  if (before < 1024) {
    // The runtime's %d is unsigned; the file index and the mode may be
    // negative, so they go in as text.
    const std::string fi_text = std::to_string(fi);
    const std::string mode_text = std::to_string(static_cast<int>(mode));
    PrintfStdout("[OWN-ENFORCE] %s owner=%u me=%u callFi=%s callOff=0x%x mode=%s\n", text,
                 static_cast<uint64_t>(static_cast<uint32_t>(owner)),
                 static_cast<uint64_t>(static_cast<uint32_t>(CurThreadId())), fi_text.c_str(),
                 static_cast<uint64_t>(static_cast<uint32_t>(offset)), mode_text.c_str());
  }
  if (mode >= 2) {
    PrintfStdout("[OWN-ENFORCE] cross-thread access to OWNED/FROZEN object -> abort (mode 2)\n");
    std::_Exit(77);
  }
}

}  // extern "C"

namespace zav::exec {

uint64_t ArrSlotWordCells(const VarrayHeader* h) {
  const uint64_t n = h->Capacity != 0 ? h->Capacity : h->ArrNum;
  return n != 0 ? n : 1;
}

uint64_t* ArrDetachSlotWords(VarrayHeader* h) {
  const uint64_t old = __atomic_exchange_n(&h->SlotWords, 1, __ATOMIC_ACQ_REL);
  return old >= 2 ? reinterpret_cast<uint64_t*>(old) : nullptr;
}

ElemLockTaken ArrElemLockTakeFull(VarrayHeader* h, uint64_t i) {
  const ElemLockTaken none{nullptr, false};
  const ElemLockTaken closed{nullptr, true};
  if (!ArrHdrSaneIn(ArrCurExec(), Word(h))) return none;
  const uint64_t self = ArrSelf();
  if (!NeedsElemLock(h, self)) return none;
  if (i >= CellsOf(h)) return none;
  uint64_t* words = SlotWordsIfAny(h);
  if (words == nullptr) words = ArrGetSlotWords(h);
  if (words == nullptr) return __atomic_load_n(&h->SlotWords, __ATOMIC_ACQUIRE) == 1 ? closed : none;
  uint64_t* word = &words[i];
  // The common case of a block biased to this thread: a free cell, taken
  // with a plain store.
  if (Claim(words, self) && EnterBiased(words, self)) {
    const bool taken = ArrTakeFreeWordBiased(word, self);
    LeaveBiased(words);
    if (__builtin_expect(taken, 1)) return {words, false};
  }
  // The common case of a shared block: a free cell, taken at the first attempt.
  {
    uint64_t expected = 0;
    if (__builtin_expect(__atomic_compare_exchange_n(word, &expected, self, false, __ATOMIC_ACQUIRE,
                                                     __ATOMIC_ACQUIRE),
                         1))
      return {words, false};
  }
  // Held already (a script's slot lock, or a hold of this thread's own): it
  // is in flight from now on.
  for (uint64_t seen = __atomic_load_n(word, __ATOMIC_ACQUIRE); HeldBy(seen, self);) {
    if ((seen & kSlotMoved) != 0) return closed;
    if ((seen & kSlotResting) == 0) return {words, false};
    if (__atomic_compare_exchange_n(word, &seen, self, false, __ATOMIC_ACQUIRE, __ATOMIC_ACQUIRE))
      return {words, false};
  }
  uint64_t spins = 0;
  uint64_t yields = 0;
  for (;;) {
    uint64_t expected = 0;
    if (__atomic_compare_exchange_n(word, &expected, self, false, __ATOMIC_ACQUIRE, __ATOMIC_ACQUIRE))
      return {words, false};
    // A grower passed the cell: the block is being replaced.
    if ((expected & kSlotMoved) != 0) return closed;
    spins += 1;
    if (spins < kSpinAttempts) {
      platform_cpu_relax(0);
      continue;
    }
    std::this_thread::yield();
    if (__atomic_load_n(&h->SlotWords, __ATOMIC_ACQUIRE) != Word(words)) return closed;
    yields += 1;
    if (yields < __atomic_load_n(&g_StealAfterYields, __ATOMIC_RELAXED)) continue;
    uint64_t holder = __atomic_load_n(word, __ATOMIC_ACQUIRE);
    if ((holder & kSlotMoved) != 0) return closed;
    const uint64_t before = __atomic_fetch_add(&g_ExecState.reports.ArrSlotSteals, 1, __ATOMIC_RELAXED);
    if (before < 8)
      platform_fprintf(platform_stderr,
                       "[ELEMLOCK-STEAL] idx=%lu heldBy=%lu me=%lu arr=%p ?????? leaked holder, stealing\n", i,
                       holder & ~kSlotResting, self, static_cast<void*>(h));
    if (holder != 0 &&
        __atomic_compare_exchange_n(word, &holder, self, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
      return {words, false};
    yields = 0;
  }
}

int64_t ArrElemHandBackFull(VarrayHeader* h, uint64_t* words, uint64_t i) {
  if (words == nullptr) return 0;
  const uint64_t self = ArrSelf();
  // The common case of a block biased to this thread: its plain hold,
  // given back with a plain store.
  if (BiasOf(words) == self && EnterBiased(words, self)) {
    if (__builtin_expect(__atomic_load_n(&words[i], __ATOMIC_RELAXED) == self, 1)) {
      __atomic_store_n(&words[i], uint64_t{0}, __ATOMIC_RELEASE);
      LeaveBiased(words);
      return 1;
    }
    LeaveBiased(words);
  }
  // The common case of a shared block: the plain hold of this thread,
  // given back at once.
  {
    uint64_t expected = self;
    if (__builtin_expect(__atomic_compare_exchange_n(&words[i], &expected, 0, false, __ATOMIC_RELEASE,
                                                     __ATOMIC_ACQUIRE),
                         1))
      return 1;
  }
  for (;;) {
    uint64_t seen = __atomic_load_n(&words[i], __ATOMIC_ACQUIRE);
    if (!HeldBy(seen, self)) return 0;
    if ((seen & kSlotMoved) == 0) {
      if (__atomic_compare_exchange_n(&words[i], &seen, 0, false, __ATOMIC_RELEASE, __ATOMIC_ACQUIRE))
        return 1;
      continue;  // marked moved meanwhile: look again
    }
    // The block was replaced while this thread held the cell; the hold came
    // along into the new block's slot words (the grower wrote it there
    // before it marked this word, and the links before either).
    auto* next = Hdr(__atomic_load_n(SlotLinkHeader(words), __ATOMIC_ACQUIRE));
    auto* next_words = reinterpret_cast<uint64_t*>(__atomic_load_n(SlotLinkWords(words), __ATOMIC_ACQUIRE));
    if (next == nullptr || next_words == nullptr) return 0;
    const uint64_t held = seen & ~kSlotMoved;
    if ((__atomic_load_n(&next_words[i], __ATOMIC_ACQUIRE) & ~kSlotMoved) != held) return 0;
    // A cell in flight was left to its holder: it moves now, under the hold.
    // The old block's cell keeps its words for a reader that took the old
    // header before the replacement, unless a callee holds it by address
    // (a & parameter): then it is left empty, so that the callee's stores
    // give back nothing that the new cell owns.
    if (ArrSlotInFlight(held) != 0) {
      ArrMoveCell(h, next, i);
      if (ArrBoundCell(h, i)) std::memset(static_cast<void*>(&VarrayCells(h)[i]), 0, sizeof(Variant));
    }
    h = next;
    words = next_words;
  }
}

uint64_t ArrSlotBias(const uint64_t* words) {
  return __atomic_load_n(words - 4, __ATOMIC_ACQUIRE);
}

bool ArrClaimSlotWords(uint64_t* words, uint64_t self) { return Claim(words, self); }

uint64_t* ArrCarrySlotWords(VarrayHeader* fresh, uint64_t* old_words, uint64_t bias) {
  uint64_t* carried = NewSlotWords(ArrSlotWordCells(fresh));
  if (carried == nullptr) return nullptr;
  __atomic_store_n(SlotBias(carried), bias, __ATOMIC_RELAXED);
  __atomic_store_n(&fresh->SlotWords, Word(carried), __ATOMIC_RELEASE);
  __atomic_store_n(SlotLinkWords(old_words), Word(carried), __ATOMIC_RELEASE);
  __atomic_store_n(SlotLinkHeader(old_words), Word(fresh), __ATOMIC_RELEASE);
  return carried;
}

uint64_t ArrPassSlotWord(uint64_t* old_word, uint64_t* carried_word) {
  uint64_t seen = __atomic_load_n(old_word, __ATOMIC_ACQUIRE);
  for (;;) {
    // The hold goes into the new block before the old word says moved, so
    // a holder that sees the mark finds it there.
    if (carried_word != nullptr) __atomic_store_n(carried_word, seen, __ATOMIC_RELAXED);
    if (__atomic_compare_exchange_n(old_word, &seen, seen | kSlotMoved, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE))
      return seen;
  }
}

int64_t ArrSlotInFlight(uint64_t word) {
  return word != 0 && word != kArrPinSentinel && (word & kSlotResting) == 0 ? 1 : 0;
}

void ArrRetireSlotWords(uint64_t* words, uint64_t cells) { RetireSlotWords(words, cells); }

void ArrPassBlock(VarrayHeader* h, VarrayHeader* fresh, uint64_t* words, uint64_t* carried, uint64_t num,
                  bool mine, bool move_pages) {
  const uint64_t cells = ArrSlotWordCells(h);
  if (mine && EnterBiased(words, ArrSelf())) {
    // No other thread writes these words while the section is open: every
    // hold is this thread's. The words are marked two at a time, and the
    // carried block (zero from its allocation) is written only when some
    // word held anything, so its pages stay untouched until a hold is taken.
    const uint64_t held = MarkMovedWords(words, cells);
    if (held != 0 && carried != nullptr)
      for (uint64_t i = 0; i < cells; ++i)
        if (const uint64_t w = words[i] & ~kSlotMoved; w != 0) carried[i] = w;
    LeaveBiased(words);
    MoveCellsPassed(h, fresh, words, num, held != 0, move_pages);
    return;
  }
  // Each word's hold goes into the new slot words (a script may hold a cell
  // past ArrNum); a cell in flight stays for its holder to move when it
  // gives the hold back.
  for (uint64_t i = 0; i < cells; ++i) {
    const uint64_t held = ArrPassSlotWord(&words[i], carried != nullptr ? &carried[i] : nullptr);
    if (i < num && ArrSlotInFlight(held) == 0) ArrMoveCell(h, fresh, i);
  }
}

bool ArrCopyCells(Variant* to, const Variant* from, uint64_t n) {
  // Two cells are three pairs of words; their type words are the low half
  // of the first pair and the high half of the second. The low 32 bits of
  // each are compared with the text type code: a type word that matched
  // there and differed above would only be a false alarm.
  using Pair = uint64_t __attribute__((vector_size(16)));
  using Quad = uint32_t __attribute__((vector_size(16)));
  static_assert(sizeof(Variant) == 24 && offsetof(Variant, type) == 0);
  const Pair first_type = {0xFFFFFFFFu, 0};
  const Pair second_type = {0, 0xFFFFFFFFu};
  const Quad text = {kTypeString, kTypeString, kTypeString, kTypeString};
  auto* src = reinterpret_cast<const unsigned char*>(from);
  auto* dst = reinterpret_cast<unsigned char*>(to);
  Quad seen = {0, 0, 0, 0};
  uint64_t i = 0;
  for (; i + 2 <= n; i += 2, src += 48, dst += 48) {
    Pair a, b, c;
    std::memcpy(&a, src, 16);
    std::memcpy(&b, src + 16, 16);
    std::memcpy(&c, src + 32, 16);
    std::memcpy(dst, &a, 16);
    std::memcpy(dst + 16, &b, 16);
    std::memcpy(dst + 32, &c, 16);
    const Pair types = (a & first_type) | (b & second_type);
    seen |= reinterpret_cast<Quad>(reinterpret_cast<Quad>(types) == text);
  }
  bool texts = (seen[0] | seen[1] | seen[2] | seen[3]) != 0;
  if (i < n) {
    std::memcpy(dst, src, sizeof(Variant));
    texts |= static_cast<uint32_t>(from[i].type) == kTypeString;
  }
  return texts;
}

// The cells keep their offset from the header, and page blocks start on a
// page, so cell bytes of h and of fresh lie at the same offset within
// their pages; where they lie at the same offset within 2 MB pieces as
// well, the whole pieces among them move as they are (no copy, no fresh
// pages faulted in, large pages kept), and the bytes around them are
// copied. Only while script code runs on one thread alone, in its window:
// then nothing reads h after it leaves the table (its quarantine may give
// it back at once), so the old pieces may read zero. A text's chunk then
// names the new cell as its owner, and the old cell no longer holds it.
bool ArrMoveCellPages(VarrayHeader* h, VarrayHeader* fresh, uint64_t num) {
  constexpr uint64_t kPiece = uint64_t{2} << 20;
  if (HeapSecondThreadSeen() != 0 || num > kArrCellLimit) return false;
  Variant* from = VarrayCells(h);
  Variant* to = VarrayCells(fresh);
  const uint64_t src = Word(from);
  const uint64_t dst = Word(to);
  const uint64_t bytes = num * sizeof(Variant);
  const uint64_t first = (src + kPiece - 1) & ~(kPiece - 1);
  const uint64_t last = (src + bytes) & ~(kPiece - 1);
  if (((dst - src) & (kPiece - 1)) != 0 || last <= first) return false;
  if (SPageRunBytes(h) == 0 || SPageRunBytes(fresh) == 0) return false;
  // The cells around the pieces, those that reach into one too, are copied
  // first: the move then puts the pieces' own bytes over what they wrote
  // there. A refused move leaves them for the caller's copy to write again.
  const uint64_t head = (first - src + sizeof(Variant) - 1) / sizeof(Variant);
  const uint64_t tail = (last - src) / sizeof(Variant);
  (void)ArrCopyCells(to, from, head);
  (void)ArrCopyCells(&to[tail], &from[tail], num - tail);
  if (platform_move_pages(first, dst + (first - src), last - first) != 0) return false;
  for (uint64_t i = ArrNextReleasedCell(to, 0, num); i < num; i = ArrNextReleasedCell(to, i + 1, num)) {
    if (VariantTypeCode(&to[i]) != kTypeString || StrNoBuffer(to[i].value2)) continue;
    uint64_t word = to[i].value2;
    MoveCh(&word, &to[i].value2);
    const uint64_t old = Word(&from[i].value2);
    if (old < first || old >= last) from[i].value2 = 0;
  }
  return true;
}

void ArrMoveCell(VarrayHeader* from_h, VarrayHeader* to_h, uint64_t i) {
  Variant* from = &VarrayCells(from_h)[i];
  Variant* to = &VarrayCells(to_h)[i];
  to->type = from->type;
  to->value = from->value;
  if (VariantTypeCode(from) == kTypeString && !StrNoBuffer(from->value2)) {
    MoveCh(&from->value2, &to->value2);
  } else {
    to->value2 = from->value2;
  }
}

uint64_t* ArrSlotFastForTest(uint64_t* words) { return SlotFast(words); }

uint64_t ArrElemLockStealAfterForTest(uint64_t yields) {
  return __atomic_exchange_n(&g_StealAfterYields, yields, __ATOMIC_RELAXED);
}

void ArrSlotsResetForTest() {
  g_ExecState.reports.ArrSlotSteals = 0;
  ExecForgetSwitches();
  g_ExecState.reports.OwnEnforceLines = 0;
}

}  // namespace zav::exec
