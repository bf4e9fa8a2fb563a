// String values and the STRING column of the typed operations.
//
// A StringSlot owns its chunk; a new text arrives in a new chunk that
// StrSetBuffer moves into the slot (MoveChSwap rewrites the owner), or, for
// an assignment into a slot whose own chunk is exactly the one it would
// make, in that chunk; appends grow the slot's chunk by the growth policy
// below. Assignment
// and append run under the address stripes of both slots and copy out of
// the source buffer under its string lock stripe, so a concurrent resize or
// release of that buffer waits for the copy. Comparisons take no lock: they
// free the left slot's chunk and leave the number 1 or 0 in its length word.
//
// Damage: a slot whose length passes 100,000,000 bytes, or whose buffer
// word names no chunk but is neither 0 nor all ones (not a multiple of 8),
// is damaged; a slot that is only read may lend a text at any byte of user
// memory (a built-in's view into its own buffer), and is damaged only by
// its length or a buffer word below 64 KiB or past the user range. The assignment treats a damaged right slot as the empty
// string, the append ignores it and resets a damaged left slot to empty
// (abandoning its chunk), the comparisons read a damaged slot as empty; each
// such step is reported on standard error, rate-limited per report.

#include "exec/detail/addr_stripes.h"
#include "exec/detail/values_internal.h"
#include "memory/strings/str_stripes_fast.h"
#include "text/text.h"

using namespace zav;
using namespace zav::exec;

namespace {

constexpr uint64_t kGrowFrom = 64;             // smaller chunks grow to the exact size
constexpr uint64_t kGrowStep = 0x4000000;      // 64 MiB: from here on, steps of this size
constexpr uint64_t kGrowCeiling = 0x7FFFFFF0;  // no over-allocation passes this


// Rate limits of the reports of this file.

inline bool Misaligned(uint64_t buffer) { return !StrNoBuffer(buffer) && (buffer & 7) != 0; }
inline bool Damaged(uint64_t length, uint64_t buffer) {
  return length > kStrLengthLimit || Misaligned(buffer);
}
// A text that a slot only lends (a built-in's view into a buffer of its
// own, such as the scanner's word) may start at any byte: a source slot is
// damaged by its length, or by a buffer word that is no user address.
inline bool LentText(uint64_t buffer) {
  return (buffer & 7) != 0 && buffer >= 0x10000 && buffer < (uint64_t{1} << 48);
}
inline bool DamagedSource(uint64_t length, uint64_t buffer) {
  return length > kStrLengthLimit || (Misaligned(buffer) && !LentText(buffer));
}
inline char* Text(uint64_t buffer) { return reinterpret_cast<char*>(buffer); }
inline uint64_t Capacity(uint64_t buffer) {
  return reinterpret_cast<const ChHeader*>(buffer - sizeof(ChHeader))->size;
}

// A copy between two ranges that do not overlap: up to 16 bytes in line
// (every byte read before any is written), more through the C library.
[[gnu::always_inline]] inline void CopyApart(char* to, const char* from, uint64_t r) {
  if (r > 16) {
    std::memcpy(to, from, r);
  } else if (r >= 8) {
    CopyTwoWords<uint64_t>(to, from, r);
  } else if (r >= 4) {
    CopyTwoWords<uint32_t>(to, from, r);
  } else {
    CopyFewBytes(to, from, r);
  }
}

// A copy of up to 64 bytes between two ranges that do not overlap, in line
// and in registers alone (unaligned 16-byte moves above 16 bytes). The
// 16-byte moves are written out so that the compiler holds no vector value
// it could spill: the append's entry runs on a stack that may be 8 bytes
// off its alignment.
[[gnu::always_inline]] inline void Copy16(char* to, const char* from) {
#if defined(__x86_64__)
  __asm__ volatile("movdqu (%1), %%xmm0\n\tmovdqu %%xmm0, (%0)" : : "r"(to), "r"(from) : "xmm0", "memory");
#else
  std::memcpy(to, from, 16);  // one pair of q-register moves
#endif
}
[[gnu::always_inline]] inline void CopyUpTo64(char* to, const char* from, uint64_t r) {
  if (r == 1) {  // one character, the commonest piece of all
    to[0] = from[0];
  } else if (r <= 16) {
    CopyApart(to, from, r);
  } else if (r <= 32) {
    Copy16(to, from);
    Copy16(to + r - 16, from + r - 16);
  } else {
    Copy16(to, from);
    Copy16(to + 16, from + 16);
    Copy16(to + r - 32, from + r - 32);
    Copy16(to + r - 16, from + r - 16);
  }
}

// "[STR-DAMAGE] <operation>: <side> string of length <n> (buffer <p>) is
// damaged; <what was done>".
void ReportDamage(volatile uint64_t* counter, const char* op, const char* side, uint64_t length,
                  uint64_t buffer, const char* outcome) {
  if (!ReportDue(counter)) return;
  platform_fprintf(platform_stderr,
                   "[STR-DAMAGE] %s: %s string of length %lu (buffer %p) is damaged; %s\n", op,
                   side, length, reinterpret_cast<void*>(buffer), outcome);
  platform_fflush(platform_stderr);
}

// The text of a slot for reading: its buffer and length, or the empty text
// for a slot without buffer or a damaged one.
struct TextView {
  const char* bytes;
  uint64_t length;
};
TextView ViewOf(const StringSlot* s, const char* op, const char* side) {
  const uint64_t length = SlotLength(s);
  const uint64_t buffer = SlotBuffer(s);
  if (StrNoBuffer(buffer)) return {"", 0};
  if (DamagedSource(length, buffer)) {
    ReportDamage(&g_ExecState.reports.StrCompareDamage, op, side, length, buffer, "compared as the empty string");
    return {"", 0};
  }
  return {Text(buffer), length};
}

// The left slot of a comparison becomes the number v; returns 0.
int64_t CompareResult(StringSlot* left, bool v) {
  StrSetCompareResult(left, v ? 1 : 0);
  return 0;
}

// The total of a small chunk of capacity size, as the chunk heap lays it
// out (memory/heaps.h): header, text, NUL and guard, rounded to 8 bytes.
constexpr uint64_t SmallTotal(uint64_t size) { return (size + 33 + 7) & ~uint64_t{7}; }

// Grows the slot's small chunk of capacity c to need bytes within its own
// total, as ReallocCh grows a chunk that has room: under the chunk's string
// stripe, the bytes from c to need zeroed, the guard written again and the
// new capacity recorded. Below 64 bytes a text grows by the exact size, so
// most of its growth stays within the chunk it has, and this spares those
// steps the whole resize. False, with nothing changed, for any other chunk
// (ReallocCh then takes it). The caller holds the slot's address stripe.
[[gnu::noinline]] bool GrowWithinTotal(uint64_t text, uint64_t c, uint64_t need) {
  if (text < 0x10000 || SmallTotal(need) != SmallTotal(c)) return false;
  ChHeader* const h = reinterpret_cast<ChHeader*>(text - sizeof(ChHeader));
  mm::StrStripeHold hold;
  const int64_t locked = mm::StrStripeLockBuffer(text, hold);
  const bool small = __atomic_load_n(&h->magic, __ATOMIC_ACQUIRE) == kChMagicSmall && h->size == c;
  if (small) {
    // From 2 to 8 bytes (the total holds at most 7 more than c): two
    // stores from both ends, which may overlap.
    char* const from = Text(text) + c;
    const uint64_t k = need - c + 1;
    if (k >= 4) {
      std::memset(from, 0, 4);
      std::memset(from + k - 4, 0, 4);
    } else {
      std::memset(from, 0, 2);
      std::memset(from + k - 2, 0, 2);
    }
    std::memcpy(reinterpret_cast<char*>(h) + SmallTotal(need) - 8, &kGuardWord, 8);
    h->size = need;
  }
  if (locked != 0) mm::StrStripeUnlockHere(text, hold);
  return small;
}

// Below 64 bytes of capacity a chunk grows to the exact size; from there it
// doubles up to 64 MiB and then grows by 64 MiB at a time, never over-
// allocating past 0x7FFFFFF0 bytes. Under ZAV_NO_STRGROW every call resizes
// to exactly length + 1. held: the caller holds the slot's address stripe,
// so a small chunk with room may grow within its total (GrowWithinTotal).
template <bool held = true>
[[gnu::always_inline]] inline void GrowBuffer(StringSlot* slot, uint64_t length) {
  const uint64_t exact = length + 1;
  if (StrGrowEnabled() == 0) {
    ReallocCh(SlotBufferWord(slot), static_cast<int64_t>(exact));
    return;
  }
  const uint64_t c = Capacity(SlotBuffer(slot));
  if (exact <= c) return;
  uint64_t need = exact;
  if (c >= kGrowFrom) {
    const uint64_t grown = c < kGrowStep ? 2 * c : c + kGrowStep;
    if (grown > need) need = grown;
    if (need > kGrowCeiling) need = exact;
  }
  if (held && GrowWithinTotal(SlotBuffer(slot), c, need)) return;
  ReallocCh(SlotBufferWord(slot), static_cast<int64_t>(need));
}

}  // namespace

namespace zav::exec {

bool ReportDue(volatile uint64_t* counter) {
  const uint64_t n = __atomic_add_fetch(counter, 1, __ATOMIC_RELAXED);
  return n <= 32 || n % 1000 == 0;
}

void StrGrowResetForTest() { ExecForgetSwitches(); }
uint32_t StrAssignFaults() { return __atomic_load_n(&g_ExecState.reports.StrAssignFaults, __ATOMIC_RELAXED); }

}  // namespace zav::exec

extern "C" {

// ---- Buffers -------------------------------------------------------------------

int64_t StrGrowEnabled() { return ExecSwitches().strGrow; }

int64_t StrSetBuffer(StringSlot* slot, char* chunk, int64_t length) {
  uint64_t incoming = reinterpret_cast<uint64_t>(chunk);
  uint64_t previous = 0;
  MoveChKeepOld(SlotBufferWord(slot), &incoming, &previous);
  SetSlotLength(slot, static_cast<uint64_t>(length));
  // previous is this call's own word: no other thread can empty it.
  if (!StrNoBuffer(previous)) FreeChOwnWord(&previous);
  return 0;
}

// By the growth policy of GrowBuffer above; a caller need not hold the
// slot's stripe, so every resize is ReallocCh's.
int64_t StrGrowBuffer(StringSlot* slot, uint64_t length) {
  GrowBuffer<false>(slot, length);
  return 0;
}

// ---- Comparison helpers ---------------------------------------------------------

int64_t StrCompare(const StringSlot* left, const StringSlot* right) {
  const TextView a = ViewOf(left, "StrCompare", "left");
  const TextView b = ViewOf(right, "StrCompare", "right");
  const uint64_t la = a.bytes[0] == 0 ? 0 : a.length;
  const uint64_t lb = b.bytes[0] == 0 ? 0 : b.length;
  const uint64_t n = la < lb ? la : lb;
  const auto* pa = reinterpret_cast<const uint8_t*>(a.bytes);
  const auto* pb = reinterpret_cast<const uint8_t*>(b.bytes);
  for (uint64_t i = 0; i < n; ++i) {
    if (pa[i] != pb[i]) return pa[i] < pb[i] ? -1 : 1;
  }
  if (la == lb) return 0;
  return la < lb ? -1 : 1;
}

int64_t StrSetCompareResult(StringSlot* left, int64_t value) {
  if (!StrNoBuffer(SlotBuffer(left)) && !Misaligned(SlotBuffer(left))) FreeCh(SlotBufferWord(left));
  StoreWordAt(SlotBufferWord(left), kNoBufferNumber);
  SetSlotLength(left, static_cast<uint64_t>(value));
  return value;
}

int64_t StrBytesEqual(StringSlot* left, const char* left_buffer, const char* right_buffer) {
  const uint64_t n = SlotLength(left);
  const int64_t equal = n == 0 || std::memcmp(left_buffer, right_buffer, n) == 0 ? 1 : 0;
  SetSlotLength(left, static_cast<uint64_t>(equal));
  return equal;
}

int64_t StrBytesDiffer(StringSlot* left, const char* left_buffer, const char* right_buffer) {
  const uint64_t n = SlotLength(left);
  const int64_t differ = n != 0 && std::memcmp(left_buffer, right_buffer, n) != 0 ? 1 : 0;
  SetSlotLength(left, static_cast<uint64_t>(differ));
  return differ;
}

// ---- The STRING column ------------------------------------------------------------

}  // extern "C"

// The set-jump of the assignment's try frame: the caller's callee-saved
// registers, frame, resume address, stack pointer and floating-point
// control state, which are all the resume reads, and a cleared saved-mask
// flag. The other words of the context stay as they are: the frame is never
// one of the thread's try records, so nothing else reads them.
extern "C" int StrAssignSetJump(JumpContext* context) __attribute__((returns_twice));
#if defined(__x86_64__)
__asm__(R"(
        .pushsection .text
        .p2align 4
        .globl  StrAssignSetJump
        .hidden StrAssignSetJump
        .type   StrAssignSetJump, @function
StrAssignSetJump:
        .cfi_startproc
        mov     %rbx, 0(%rdi)
        mov     %r12, 8(%rdi)
        mov     %r13, 16(%rdi)
        mov     %r14, 24(%rdi)
        mov     %r15, 32(%rdi)
        movl    $0, 64(%rdi)
        mov     %rbp, 88(%rdi)
        mov     (%rsp), %rax
        mov     %rax, 96(%rdi)
        lea     8(%rsp), %rax
        mov     %rax, 104(%rdi)
        stmxcsr 112(%rdi)
        fnstcw  120(%rdi)
        xor     %eax, %eax
        ret
        .cfi_endproc
        .size   StrAssignSetJump, .-StrAssignSetJump
        .popsection
)");
#else
// On AArch64 the whole save is the platform's own local one.
__asm__(R"(
        .pushsection .text
        .p2align 4
        .globl  StrAssignSetJump
        .hidden StrAssignSetJump
        .type   StrAssignSetJump, %function
StrAssignSetJump:
        b       platform_setjmp_local
        .size   StrAssignSetJump, .-StrAssignSetJump
        .popsection
)");
#endif
static_assert(offsetof(JumpContext, mask_saved) == 64 && offsetof(JumpContext, rbp) == 88 &&
              offsetof(JumpContext, resume) == 96 && offsetof(JumpContext, rsp) == 104 &&
              offsetof(JumpContext, mxcsr) == 112 && offsetof(JumpContext, x87_cw) == 120);

namespace {

// The buffer of the left slot's own chunk: a live chunk that the slot
// owns, apart from the source buffer s, whose magic and capacity fits
// takes (asked in that order, before the owner word); 0 for any other
// slot. The caller holds the slot's address stripe, under which alone a
// slot's text changes, and its try frame: the header of a buffer that no
// longer exists faults into it as the copy would.
template <class Fits>
[[gnu::always_inline]] inline uint64_t OwnChunk(StringSlot* left, uint64_t s, Fits fits) {
  const uint64_t* const word = SlotBufferWord(left);
  const uint64_t d = LoadWordAt(word);
  if (d < 0x10000 || d >= (uint64_t{1} << 47) || (d & 7) != 0 || d == s) return 0;
  const ChHeader* const h = reinterpret_cast<const ChHeader*>(d - sizeof(ChHeader));
  if (!fits(__atomic_load_n(&h->magic, __ATOMIC_ACQUIRE), h) || h->owner != reinterpret_cast<uint64_t>(word))
    return 0;
  return d;
}

// The text of the left slot's chunk when that chunk is exactly the one the
// assignment would make for it: its own live chunk of capacity size. The
// assignment then writes its text into it in place, sparing the new chunk
// and the free of the old one; what the slot holds afterwards (capacity,
// owner, text, terminator, guard) is what a new chunk would hold. Null for
// any other slot, which gets a new chunk.
[[gnu::always_inline]] inline char* OwnChunkOfSize(StringSlot* left, uint64_t size, uint64_t s) {
  const uint64_t d = OwnChunk(left, s, [size](uint64_t magic, const ChHeader* h) {
    return (magic == kChMagicSmall || magic == kChMagicPage) && h->size == size;
  });
  return d != 0 ? Text(d) : nullptr;
}

// The left slot's own page-backed chunk, too short for a longer text of
// size bytes (its NUL included), grown to it as ReallocCh grows a chunk:
// within the run its pages were given, which holds about four times the
// room its first text counted, so that a text assigned longer step by step
// ("s = s + t" where no append can stand for it) moves, and its pages
// change access, only when it has outgrown that run. A chunk that has
// outgrown it moves once to a run of its own length in the same way. Its
// old text is kept; the caller writes over it.
// Below this capacity no chunk is page-backed (its total, header and guard
// included, is under a host page).
constexpr uint64_t kPageChunkLeast = 4000;
[[gnu::noinline]] char* GrownOwnChunk(StringSlot* left, uint64_t size, uint64_t s) {
  const uint64_t d = OwnChunk(left, s, [size](uint64_t magic, const ChHeader* h) {
    return magic == kChMagicPage && h->size < size;
  });
  if (d == 0) return nullptr;
  (void)ReallocCh(SlotBufferWord(left), static_cast<int64_t>(size));
  return OwnChunkOfSize(left, size, s);
}

// After a fault in the assignment's copy: the recovery has released the
// thread's string stripes already; a hold of the source's it left (locked,
// the source buffer, marked by bit 0 for a light hold) is given back here:
// a light one only while the thread's record still names it.
void GiveSourceLeft(uint64_t locked) {
  if ((locked & 1) != 0) {
    volatile uint64_t* const word = mm::StrStripeWordOf(locked & ~uint64_t{1});
    if (mm::StrLightTls == reinterpret_cast<uint64_t>(&mm::StrStripeSlotOf(word).fast))
      mm::StrStripeGiveLight(word);
  } else if (locked != 0) {
    StrStripeUnlock(locked);
  }
}

// The rest of the fault path: the report, and the left slot the empty
// string in a chunk of its own (what it held is not freed: it may be what
// no longer exists). The address stripes are not released again.
[[gnu::noinline]] int64_t AssignFaulted(StringSlot* left) {
  const uint32_t before = __atomic_fetch_add(&g_ExecState.reports.StrAssignFaults, 1u, __ATOMIC_RELAXED);
  if (before < 32) {
    platform_fprintf(platform_stderr,
                     "[UAFGUARD] ExecEq_STRING UAF (freed dest/src buffer) Left=%p Left[1]=%p - "
                     "assigning empty (DSM alive)\n",
                     static_cast<void*>(left), reinterpret_cast<void*>(SlotBuffer(left)));
  }
  platform_fflush(platform_stderr);
  StoreWordAt(SlotBufferWord(left), 0);
  char* empty = AllocCh(SlotBufferWord(left), 1);
  SetSlotLength(left, 0);
  if (empty != nullptr) empty[0] = 0;
  return 0;
}

// The assignment itself, under a try frame that the caller has armed, with
// the two slots' address stripes held: source_locked and pending are words
// of that frame, which its resume reads (the source's string stripe while
// it is held, the new chunk while it is being filled).
[[gnu::always_inline]] inline void AssignBody(StringSlot* left, const StringSlot* right,
                                              volatile uint64_t& source_locked, volatile uint64_t& pending) {
  const uint64_t n = SlotLength(right);
  const uint64_t s = SlotBuffer(right);
  // One test for the common text (1 to 100,000,000 bytes in an aligned
  // buffer; all ones is not aligned), then each case on its own.
  const bool plain = n - 1 < kStrLengthLimit && (((s & 7) == 0 && s != 0) || LentText(s));
  const bool damaged = !plain && !StrNoBuffer(s) && DamagedSource(n, s);
  if (damaged)
    ReportDamage(&g_ExecState.reports.StrRightDamage, "ExecEq_STRING", "right", n, s,
                 "assigning the empty string");
  // The left slot's own chunk, where it is the one this assignment would
  // make: the text then goes into it as into a new one. Only for a copy
  // made here (below): a source the chunk heap's copy refuses leaves a new
  // chunk zero-filled.
  const bool here = s >= 0x10000 && s < (uint64_t{1} << 48) &&
                    __atomic_load_n(&mm::HeapCount.memCopyLock, __ATOMIC_RELAXED) == 0;
  char* own = !plain ? OwnChunkOfSize(left, 1, s) : here ? OwnChunkOfSize(left, n + 1, s) : nullptr;
  if (own == nullptr && plain && here && n + 1 > kPageChunkLeast) own = GrownOwnChunk(left, n + 1, s);
  if (!plain) {
    if (own != nullptr) {
      own[0] = 0;
      SetSlotLength(left, 0);
    } else {
      uint64_t word = 0;
      char* chunk = AllocCh(&word, 1);
      if (chunk != nullptr) {
        chunk[0] = 0;
        StrSetBuffer(left, chunk, 0);
      }
    }
  } else {
    char* chunk = own != nullptr ? own : AllocCh(const_cast<uint64_t*>(&pending), static_cast<int64_t>(n + 1));
    if (chunk != nullptr) {
      // Its capacity is n + 1. Where the chunk heap's copy would only check
      // the source and copy (a source in the user range, with copies not
      // set to take ChunkSem), the copy is made here: up to 64 bytes in
      // line, more by the C library's move, as that copy makes it. Any
      // other copy, and every refusal and its report, stays
      // MemCopy_ChFresh's.
      const uint64_t tid = mm::StrLockTls.cachedId;
      volatile uint64_t* const word = mm::StrStripeWordOf(s);
      if (__builtin_expect(here && tid != 0, 1) && __builtin_expect(mm::StrStripeTakeLight(word, tid), 1)) {
        // The source's stripe, biased to this thread, is held by its fast
        // word alone: between the take and the release only the copy runs,
        // in line or by the C library's move, and neither takes a string
        // stripe. A fault in the copy finds the hold in the thread's record
        // (StrStripeReleaseAll); the mark on source_locked tells the resume.
        source_locked = s | 1;
        if (n <= 64)
          CopyUpTo64(chunk, Text(s), n);
        else
          std::memmove(chunk, Text(s), n);
        mm::StrStripeGiveLight(word);
      } else {
        mm::StrStripeHold hold;
        if (mm::StrStripeLockBuffer(s, hold) != 0) source_locked = s;
        if (here) {
          if (n <= 64)
            CopyUpTo64(chunk, Text(s), n);
          else
            std::memmove(chunk, Text(s), n);
        } else {
          MemCopy_ChFresh(chunk, Text(s), n, "ExecEq_STRING");
        }
        if (source_locked != 0) mm::StrStripeUnlockHere(s, hold);
      }
      source_locked = 0;
      chunk[n] = 0;
      if (own != nullptr) {
        SetSlotLength(left, n);
      } else {
        pending = 0;
        StrSetBuffer(left, chunk, static_cast<int64_t>(n));
      }
    }
  }
}

// The assignment's copy under its try frame, on the thread whose execTable
// is g. Kept out of line: the frame's set-jump stays out of the caller. Of
// the frame's saved words only the previous record is written: the
// recovery looks at the others only for the thread's own try records.
//
// kLight: the caller holds the light pair of tls_light, which this gives
// back once the copy is done (a fault's recovery has released it already);
// 0, the assignment's result, so that the caller, keeping nothing across
// the call, ends in a jump here. Otherwise 1 when the copy is done, 0 when
// a fault resumed it (the left slot is then the empty string).
template <bool kLight>
[[gnu::noinline]] ZAV_ENTRY int64_t AssignFramed(StringSlot* left, const StringSlot* right, ExecTableBlock* g) {
  const uint64_t saved_try = g->CurTryRecord;
  TryRecord frame;
  frame.Saved[kTryPrevRecord] = saved_try;
  // Changed between the set-jump and a resume, so kept in memory.
  volatile uint64_t source_locked = 0;
  volatile uint64_t pending = 0;  // the new chunk while it is being filled
  g->CurTryRecord = reinterpret_cast<uint64_t>(&frame);
  if (StrAssignSetJump(&frame.Jump) != 0) {
    (void)platform_unblock_fault_signals();
    g = ExecThreadGlobals();
    g->CurTryRecord = saved_try;
    GiveSourceLeft(source_locked);
    source_locked = 0;
    if (pending != 0) FreeCh(const_cast<uint64_t*>(&pending));
    return AssignFaulted(left);
  }

  AssignBody(left, right, source_locked, pending);
  g->CurTryRecord = saved_try;
  if (kLight) {
    const uint64_t light = stripes::tls_light;
    if (__builtin_expect(light != 0, 1))
      stripes::GiveLightPair(light & (stripes::kStripes - 1), (light >> 16) & (stripes::kStripes - 1));
    return 0;
  }
  return 1;
}

// The assignment on stripes taken any other way than the light pair.
[[gnu::noinline]] ZAV_ENTRY int64_t AssignWhole(StringSlot* left, const StringSlot* right,
                                                ExecTableBlock* g, uint64_t self) {
  const stripes::Pair held = stripes::LockPair(reinterpret_cast<uint64_t>(left),
                                               reinterpret_cast<uint64_t>(right), self, g);
  // After a fault the recovery has released the thread's stripes.
  if (AssignFramed<false>(left, right, g) != 0) stripes::UnlockPair(held, self, g);
  return 0;
}

// The assignment on a thread whose execTable or handle is not at hand yet.
[[gnu::noinline]] ZAV_ENTRY int64_t AssignEntry(StringSlot* left, const StringSlot* right) {
  ExecTableBlock* const g = ExecThreadGlobalsHere();
  const uint64_t self = stripes::Self();
  uint32_t i = 0;
  uint32_t j = 0;
  stripes::OrderedIndexes(reinterpret_cast<uint64_t>(left), reinterpret_cast<uint64_t>(right), &i, &j);
  if (!stripes::TakeLightPair(i, j, self)) return AssignWhole(left, right, g, self);
  return AssignFramed<true>(left, right, g);
}

// The release of a biased pair i, j that is no longer the top of the
// thread's list.
[[gnu::noinline]] void GivePairApart(uint32_t i, uint32_t j, ExecTableBlock* g) {
  const uint64_t self = stripes::Self();
  stripes::Give(j, self, g);
  stripes::Give(i, self, g);
}

}  // namespace

extern "C" {

// A copy of the right text in a new chunk of the left slot (the empty
// string, with its one-byte chunk, for a right slot without text or a
// damaged one). The copy runs under a try frame of its own: a buffer that
// no longer exists faults into the recovery, which resumes here; the left
// slot then becomes the empty string and the first 32 such faults are
// reported.
//
// The frame's jump context is saved without the signal mask: reading the
// mask is a system call, which would cost more than the whole assignment.
// Nothing here changes the mask, and a fault handler installed without
// blocking its signal (as the engine's is) leaves it as it was; a handler
// that ran with its signal blocked would leave that signal blocked after
// the jump, so the fault path makes the fault signals deliverable again
// itself, and the next fault on this thread reaches the handler as well.
//
// The common case takes the two slots' stripes in line as a light pair
// (their fast words alone, stripes::TakeLightPair), which the copy under
// its frame gives back; every other case takes the whole path.
//
// The entry in assembler (ExecEq_STRING, with the append's) makes the
// commonest case whole: the light pair, a try frame of its own as
// AssignFramed arms it (a resume goes on in StrAssignResumed, as the fault
// path here), a left slot whose own chunk is the one the assignment would
// make (OwnChunkOfSize) and a source without damage whose copy is made
// here, under its string stripe biased to this thread and held by its fast
// word alone: 0 to 64 bytes in registers, more by the C library's move.
// Each write is the one AssignFramed makes, in the same order. Any other
// case runs on under that frame and pair in StrAssignOnFrame (the body of
// AssignFramed), or, where the pair is not at hand, goes on by a jump to
// StrAssignInLine before anything is held.
//
// The assignment's entry in assembler (ExecEq_STRING below) comes here by
// a jump, with nothing held, where its light pair is not at hand (no
// handle or execTable yet, a stripe not biased to the thread or held by
// it). Like that entry, this keeps nothing on the stack and goes on only
// by jumps to routines that align the stack themselves, so it is not
// realigned at entry.
[[gnu::visibility("hidden")]] int64_t StrAssignInLine(StringSlot* left, const StringSlot* right) {
  if (left == right) return 0;
  const ThreadContext* const tc = platform_installed_tc();
  const uint64_t self = stripes::tls_self;
  if (__builtin_expect(tc == nullptr || tc->ExecTable == 0 || self == 0, 0)) return AssignEntry(left, right);
  ExecTableBlock* const g = reinterpret_cast<ExecTableBlock*>(tc->ExecTable);
  uint32_t i = 0;
  uint32_t j = 0;
  stripes::OrderedIndexes(reinterpret_cast<uint64_t>(left), reinterpret_cast<uint64_t>(right), &i, &j);
  if (__builtin_expect(!stripes::TakeLightPair(i, j, self), 0)) return AssignWhole(left, right, g, self);
  return AssignFramed<true>(left, right, g);
}

// The rest of an assignment whose entry has taken the light pair and armed
// its own try frame (frame) but found another case than its own: the
// source's stripe and the new chunk kept in the frame's words 3 and 4 for
// its resume, which StrAssignResumed then makes. The entry gives the frame
// and the pair back.
[[gnu::noinline, gnu::visibility("hidden")]] ZAV_ENTRY int64_t StrAssignOnFrame(StringSlot* left,
                                                                               const StringSlot* right,
                                                                               TryRecord* frame) {
  AssignBody(left, right, *reinterpret_cast<volatile uint64_t*>(&frame->Saved[3]),
             *reinterpret_cast<volatile uint64_t*>(&frame->Saved[4]));
  return 0;
}

// The fault path of the entry's own try frame, which is still on the stack:
// the try frame it replaced, the source's stripe and the new chunk from its
// words 0, 3 and 4.
[[gnu::noinline, gnu::visibility("hidden")]] ZAV_ENTRY int64_t StrAssignResumed(StringSlot* left,
                                                                               TryRecord* frame) {
  (void)platform_unblock_fault_signals();
  ExecThreadGlobals()->CurTryRecord = frame->Saved[kTryPrevRecord];
  volatile uint64_t* const locked = reinterpret_cast<volatile uint64_t*>(&frame->Saved[3]);
  volatile uint64_t* const pending = reinterpret_cast<volatile uint64_t*>(&frame->Saved[4]);
  GiveSourceLeft(*locked);
  *locked = 0;
  if (*pending != 0) FreeCh(const_cast<uint64_t*>(pending));
  return AssignFaulted(left);
}

}  // extern "C"

namespace {

// The whole append, every case, for the thread (self, g).
[[gnu::noinline]] ZAV_ENTRY int64_t AppendWhole(StringSlot* left, const StringSlot* right, ExecTableBlock* g,
                                      uint64_t self) {
  const stripes::Pair held = stripes::LockPair(reinterpret_cast<uint64_t>(left),
                                               reinterpret_cast<uint64_t>(right), self, g);
  const uint64_t r = SlotLength(right);
  const uint64_t s = SlotBuffer(right);
  if (StrNoBuffer(s)) {
    stripes::UnlockPair(held, self, g);
    return 0;
  }
  if (DamagedSource(r, s)) {
    ReportDamage(&g_ExecState.reports.StrRightDamage, "ExecPlusEq_STRING", "right", r, s, "nothing appended");
    stripes::UnlockPair(held, self, g);
    return 0;
  }
  if (Damaged(SlotLength(left), SlotBuffer(left))) {
    ReportDamage(&g_ExecState.reports.StrLeftDamage, "ExecPlusEq_STRING", "left", SlotLength(left),
                 SlotBuffer(left),
                 "reset to the empty string");
    SetSlotLength(left, 0);
    StoreWordAt(SlotBufferWord(left), 0);
  }
  const uint64_t old_buffer = SlotBuffer(left);
  if (StrNoBuffer(old_buffer)) SetSlotLength(left, 0);
  const uint64_t l = SlotLength(left);
  if (r > kStrLengthLimit - l) {
    if (ReportDue(&g_ExecState.reports.StrLimit)) {
      platform_fprintf(platform_stderr,
                       "[STR-LIMIT] ExecPlusEq_STRING: %lu + %lu bytes would pass the limit of "
                       "100000000; append refused\n",
                       l, r);
      platform_fflush(platform_stderr);
    }
    stripes::UnlockPair(held, self, g);
    // A run-time error, which try catches as a fault of its body.
    PrintfStdout("\nRun-time error:ZAV-A string would pass the limit of 100000000 bytes\n");
    ExecRaiseFault();
  }
  const uint64_t n = l + r;
  if (StrNoBuffer(old_buffer)) {
    if (AllocCh(SlotBufferWord(left), static_cast<int64_t>(n + 1)) == nullptr) {
      StoreWordAt(SlotBufferWord(left), old_buffer);
      stripes::UnlockPair(held, self, g);
      return 0;
    }
  } else {
    GrowBuffer(left, n);
  }
  SetSlotLength(left, n);
  // The slot's own text is in its (possibly moved) chunk now. An empty
  // text copies nothing, and its buffer is neither read nor held.
  const uint64_t source = s == old_buffer ? SlotBuffer(left) : s;
  if (r != 0) {
    mm::StrStripeHold hold;
    const int64_t locked = mm::StrStripeLockHere(source, hold);
    char* const to = Text(SlotBuffer(left)) + l;
    const char* const from = Text(source);
    // The copy goes forward byte by byte; only where the two ranges overlap
    // does that differ from the C library's copy.
    const uint64_t t = reinterpret_cast<uint64_t>(to);
    const uint64_t f = reinterpret_cast<uint64_t>(from);
    if (t + r <= f || f + r <= t)
      CopyApart(to, from, r);
    else
      g_StrUtil.MemCopy(to, from, r);
    if (locked != 0) mm::StrStripeUnlockHere(source, hold);
  }
  Text(SlotBuffer(left))[n] = 0;
  stripes::UnlockPair(held, self, g);
  return 0;
}

// The growth of the left slot's chunk for a text of length n by the
// policy above; its text address afterwards.
[[gnu::noinline]] char* GrowOutOfLine(StringSlot* left, uint64_t n) {
  GrowBuffer(left, n);
  return Text(SlotBuffer(left));
}

// The common append in one test: two aligned buffers (neither 0; all ones
// is not aligned), two lengths under 128 MiB whose sum is within the limit,
// and two different buffers. Whatever fails it, the damaged, refused and
// aliased cases among them, takes the whole path.
[[gnu::always_inline]] inline bool AppendTakesTheWholePath(uint64_t s, uint64_t old_buffer, uint64_t r,
                                                           uint64_t l) {
  return ((s | old_buffer) & 7) != 0 || s == 0 || old_buffer == 0 || ((r | l) >> 27) != 0 ||
         r + l > kStrLengthLimit || s == old_buffer;
}

}  // namespace

// The ways on from the append's entry (ExecPlusEq_STRING below), which
// takes them by jumps; each aligns the stack itself.
extern "C" {

// The whole append after the light pair i, j that the common case took
// is given back: the case that the common one does not cover.
[[gnu::noinline, gnu::visibility("hidden")]] ZAV_ENTRY int64_t StrAppendAfterGiving(StringSlot* left,
                                                                                   const StringSlot* right,
                                                                                   uint32_t i, uint32_t j) {
  stripes::GiveLightPair(i, j);
  return AppendWhole(left, right, ExecThreadGlobalsHere(), stripes::Self());
}

// The whole append, for the thread whose handle self is.
[[gnu::noinline, gnu::visibility("hidden")]] ZAV_ENTRY int64_t StrAppendWholeHere(StringSlot* left,
                                                                                 const StringSlot* right,
                                                                                 uint64_t self) {
  return AppendWhole(left, right, ExecThreadGlobalsHere(), self);
}

// The rest of an append on the light pair i, j whose operands have passed
// the common case's tests (the right slot's buffer s and length r read
// once): every case of the growth policy, of the copy and of the source's
// string stripe. The pair becomes an ordinary hold first: the growth runs
// the chunk heap's whole resize.
[[gnu::noinline, gnu::visibility("hidden")]] ZAV_ENTRY int64_t StrAppendRest(StringSlot* left, uint64_t s,
                                                                            uint64_t r, uint32_t i,
                                                                            uint32_t j) {
  ExecTableBlock* const g = ExecThreadGlobalsHere();
  stripes::RecordLightPair(i, j, stripes::Self(), g);
  const uint64_t l = SlotLength(left);
  const uint64_t n = l + r;
  // A chunk with room keeps its place; any other case of the growth policy
  // resizes it out of line.
  char* const text = __builtin_expect(StrGrowEnabled() != 0 && n + 1 <= Capacity(SlotBuffer(left)), 1)
                         ? Text(SlotBuffer(left))
                         : GrowOutOfLine(left, n);
  SetSlotLength(left, n);
  if (r != 0) {
    mm::StrStripeHold hold;
    const int64_t locked = mm::StrStripeLockBuffer(s, hold);
    const uint64_t t = reinterpret_cast<uint64_t>(text + l);
    if (__builtin_expect(t + r <= s || s + r <= t, 1))
      CopyApart(text + l, Text(s), r);
    else
      g_StrUtil.MemCopy(text + l, Text(s), r);
    if (locked != 0) mm::StrStripeUnlockHere(s, hold);
  }
  text[n] = 0;
  if (__builtin_expect(!stripes::GiveBiasedPair(i, j, g), 0)) GivePairApart(i, j, g);
  return 0;
}

}  // extern "C"

namespace {

// The append on the light pair i, j that the common case took: its
// tests, then the rest.
[[gnu::noinline]] ZAV_ENTRY int64_t AppendOnPair(StringSlot* left, const StringSlot* right, uint32_t i,
                                                 uint32_t j) {
  const uint64_t r = SlotLength(right);
  const uint64_t s = SlotBuffer(right);
  const uint64_t old_buffer = SlotBuffer(left);
  const uint64_t l = SlotLength(left);
  if (__builtin_expect(AppendTakesTheWholePath(s, old_buffer, r, l), 0))
    return StrAppendAfterGiving(left, right, i, j);
  return StrAppendRest(left, s, r, i, j);
}

}  // namespace

extern "C" {

// The append on a thread whose handle is not at hand yet.
[[gnu::noinline, gnu::visibility("hidden")]] ZAV_ENTRY int64_t StrAppendEntry(StringSlot* left,
                                                                             const StringSlot* right) {
  const uint64_t self = stripes::Self();
  uint32_t i = 0;
  uint32_t j = 0;
  stripes::OrderedIndexes(reinterpret_cast<uint64_t>(left), reinterpret_cast<uint64_t>(right), &i, &j);
  if (!stripes::TakeLightPair(i, j, self)) return StrAppendWholeHere(left, right, self);
  return AppendOnPair(left, right, i, j);
}

}  // extern "C"

// The append entry's memo of the last piece it copied from: the piece's
// buffer and the slot of its string stripe. The stripe follows from the
// address alone, so the pair stays true whatever becomes of the buffer;
// an append from the same piece as the last one skips the stripe's hash.
extern "C" {
[[gnu::visibility("hidden")]] constinit thread_local uint64_t StrAppendPieceText = 0;
[[gnu::visibility("hidden")]] constinit thread_local uint64_t StrAppendPieceStripe = 0;
}

// What the append's entry below reads, at the places it reads them.
static_assert(offsetof(stripes::StripeTable, owner) == 32768 && offsetof(stripes::StripeTable, bias) == 131072 &&
              offsetof(stripes::StripeTable, fast) == 196608 && sizeof(stripes::g_Stripes.owner[0]) == 8 &&
              sizeof(stripes::g_Stripes.bias[0]) == 8 && sizeof(stripes::g_Stripes.fast[0]) == 4);
static_assert(stripes::kStripes == 8192 && stripes::kLightHeld == uint64_t{1} << 32);
static_assert(offsetof(mm::StripeSlot, owner) == 0 && offsetof(mm::StripeSlot, bias) == 8 &&
              offsetof(mm::StripeSlot, fast) == 16 && sizeof(mm::StripeSlot) == 64 && mm::kStripes == 2048);
static_assert(offsetof(mm::StrLockThreadState, cachedId) == 0);
static_assert(offsetof(ExecSettings, appendGrows) == 208 && sizeof(g_ExecSettings.appendGrows) == 8);
static_assert(sizeof(ChHeader) == 24 && offsetof(ChHeader, magic) == 0 && offsetof(ChHeader, size) == 8 &&
              kChMagicSmall == 0xFFDDEECE && kGuardWord == 0xFDFDFDFDFDFDFDFD && SmallTotal(63) == 96 &&
              kGrowFrom == 64);
static_assert(kStrLengthLimit == 100000000 && sizeof(StringSlot) == 16 && offsetof(StringSlot, length) == 0 &&
              offsetof(StringSlot, buffer) == 8);
// And what the assignment's entry reads and writes besides.
static_assert(offsetof(ThreadContext, ExecTable) == 0x2f0 && offsetof(ExecTableBlock, CurTryRecord) == 144 &&
              sizeof(TryRecord) == 288 && offsetof(TryRecord, Saved) == 200 && sizeof(TryRecord) + 8 == 296);
static_assert(offsetof(JumpContext, rbx) == 0 && offsetof(JumpContext, r12) == 8 &&
              offsetof(JumpContext, r13) == 16 && offsetof(JumpContext, r14) == 24 &&
              offsetof(JumpContext, r15) == 32);
static_assert(offsetof(mm::HeapCounters, memCopyLock) == 64 && kChMagicPage == 0xFFDDEECA &&
              (kChMagicSmall | 4) == kChMagicSmall && (kChMagicPage | 4) == kChMagicSmall &&
              (kChMagicSmallFreed | 4) != kChMagicSmall && (kChMagicPageFreed | 4) != kChMagicSmall);

// The left text followed by the right text. A left slot without buffer
// (0, or all ones as a comparison leaves it) starts from the empty text,
// whatever its length word holds; an append that would pass the string
// length limit is refused and the left text kept. Appending a slot to
// itself appends the text as it was before the append.
//
// The entry makes the common case whole: the slots' address stripes (one
// where both share it), biased to this thread and taken at once as a light
// pair (stripes::TakeLightPair); two texts with buffers at 64 KiB or
// above (nothing is mapped below), neither damaged and within the limit
// (AppendTakesTheWholePath); a piece of 1 to 64 bytes
// apart from a chunk with room for it, the growth policy in force, or from
// a small chunk that grows within its total as GrowWithinTotal grows it
// (under the chunk's string stripe biased to this thread, held by its fast
// word alone); and the source's string stripe biased to this thread, held
// so around the copy (mm::StrStripeTakeLight). Each take writes what its
// C++ form writes, in the same order, so the fault recovery and a thread
// that ends a bias see the same words. Any other case goes on by a jump
// before anything changed (but a growth within the total, which the rest
// then finds made): with nothing held to StrAppendEntry (no handle yet) or
// StrAppendWholeHere, with the pair held to StrAppendAfterGiving (the whole
// path) or StrAppendRest (any other growth, long, empty or overlapping
// pieces, a string stripe held or not biased here).
//
// It keeps nothing on the stack and uses only registers a call may
// change, so it saves none and needs no aligned stack.
#if defined(__x86_64__)
__asm__(R"(
        .pushsection .text
# The string stripe of the text at \text (mm::StrStripeWordOf) in rsi;
# rax changed.
.macro ZAV_TEXT_STRIPE text
        mov     \text, %rsi
        shr     $4, %rsi
        mov     %rsi, %rax
        shr     $9, %rax
        xor     %rax, %rsi
        mov     %rsi, %rax
        shr     $18, %rax
        xor     %rax, %rsi
        and     $2047, %esi
        shl     $6, %rsi
        lea     _ZN3zav2mm11StripeTableE(%rip), %rax
        add     %rax, %rsi
.endm
# The string stripe of the piece at r10 in rsi as ZAV_TEXT_STRIPE finds it,
# from the thread's memo when the piece is the last one's (the memo then
# names this piece); rax changed.
# Another piece goes to \other, whose ZAV_PIECE_STRIPE_OTHER (out of the
# way) makes the memo name it and comes back to \back.
.macro ZAV_PIECE_STRIPE other, back
        cmp     %r10, %fs:StrAppendPieceText@tpoff
        jne     \other
        mov     %fs:StrAppendPieceStripe@tpoff, %rsi
\back:
.endm
.macro ZAV_PIECE_STRIPE_OTHER back
        ZAV_TEXT_STRIPE %r10
        mov     %r10, %fs:StrAppendPieceText@tpoff
        mov     %rsi, %fs:StrAppendPieceStripe@tpoff
        jmp     \back
.endm
# That stripe, free and biased to this thread, held by its fast word alone
# (mm::StrStripeTakeLight): the fast word's address in rsi and in the
# thread's record; rax changed. Off to \fail before anything is written,
# to \undo (which gives the fast word back) after.
.macro ZAV_TAKE_TEXT_STRIPE text, fail, undo
        ZAV_TEXT_STRIPE \text
        ZAV_TAKE_STRIPE_AT \fail, \undo
.endm
# The same take of the stripe whose slot is in rsi already.
.macro ZAV_TAKE_STRIPE_AT fail, undo
        mov     %fs:_ZN3zav2mm10StrLockTlsE@tpoff, %rax
        test    %rax, %rax
        jz      \fail
        cmpq    $0, (%rsi)
        jne     \fail
        cmp     %rax, 8(%rsi)
        jne     \fail
        movl    $1, 16(%rsi)
        add     $16, %rsi
        mov     %rsi, %fs:_ZN3zav2mm11StrLightTlsE@tpoff
        cmp     %rax, -8(%rsi)
        jne     \undo
.endm
# The light pair of the slots at rdi and rsi (stripes::TakeLightPair), for
# the thread whose handle is in rax: i, the left slot's address stripe, in
# ecx, j, the right one's, in edx, the stripes' table in r8; r9 changed. A
# light pair is taken without waiting, so in either order. Off to \fail
# before anything is written, to \undo (ZAV_GIVE_LIGHT_PAIR %r8) after.
.macro ZAV_TAKE_LIGHT_PAIR fail, undo
        mov     %rdi, %rcx
        shr     $4, %rcx
        and     $8191, %ecx
        mov     %rsi, %rdx
        shr     $4, %rdx
        and     $8191, %edx
        # Both biased to this thread, held by it neither.
        lea     _ZN3zav4exec7stripes9g_StripesE(%rip), %r8
        cmp     %rax, 131072(%r8,%rcx,8)
        jne     \fail
        cmp     %rax, 131072(%r8,%rdx,8)
        jne     \fail
        cmp     %rax, 32768(%r8,%rcx,8)
        je      \fail
        cmp     %rax, 32768(%r8,%rdx,8)
        je      \fail
        movl    $1, 196608(%r8,%rcx,4)
        movl    $1, 196608(%r8,%rdx,4)
        mov     %rdx, %r9
        shl     $16, %r9
        or      %rcx, %r9
        bts     $32, %r9
        mov     %r9, %fs:_ZN3zav4exec7stripes9tls_lightE@tpoff
        cmp     %rax, 131072(%r8,%rcx,8)
        jne     \undo
        cmp     %rax, 131072(%r8,%rdx,8)
        jne     \undo
.endm
# Its release (stripes::GiveLightPair): i in ecx, j in edx, the stripes'
# table in \table.
.macro ZAV_GIVE_LIGHT_PAIR table
        movl    $0, 196608(\table,%rdx,4)
        movl    $0, 196608(\table,%rcx,4)
        movq    $0, %fs:_ZN3zav4exec7stripes9tls_lightE@tpoff
.endm
# The copy of r9 bytes (1 to 64) from r10 to r11, two ranges apart, every
# width in registers; rax and xmm0 to xmm3 changed. The head copies one
# byte and goes on in line, or goes to \wider; ZAV_COPY_WIDER (at \wider)
# copies the others and goes to \done.
.macro ZAV_COPY_HEAD wider
        cmp     $1, %r9
        jne     \wider
        movzbl  (%r10), %eax
        mov     %al, (%r11)
.endm
.macro ZAV_COPY_WIDER done
        cmp     $16, %r9
        ja      .Lvector\@
        cmp     $8, %r9
        jb      .Lnarrow\@
        mov     (%r10), %rax
        mov     %rax, (%r11)
        mov     -8(%r10,%r9), %rax
        mov     %rax, -8(%r11,%r9)
        jmp     \done
.Lnarrow\@:
        cmp     $4, %r9
        jb      .Ltwo\@
        mov     (%r10), %eax
        mov     %eax, (%r11)
        mov     -4(%r10,%r9), %eax
        mov     %eax, -4(%r11,%r9)
        jmp     \done
.Ltwo\@:
        movzwl  (%r10), %eax
        mov     %ax, (%r11)
        movzbl  -1(%r10,%r9), %eax
        mov     %al, -1(%r11,%r9)
        jmp     \done
.Lvector\@:
        movdqu  (%r10), %xmm0
        movdqu  -16(%r10,%r9), %xmm1
        cmp     $32, %r9
        ja      .Lfour\@
        movdqu  %xmm0, (%r11)
        movdqu  %xmm1, -16(%r11,%r9)
        jmp     \done
.Lfour\@:
        movdqu  16(%r10), %xmm2
        movdqu  -32(%r10,%r9), %xmm3
        movdqu  %xmm0, (%r11)
        movdqu  %xmm2, 16(%r11)
        movdqu  %xmm3, -32(%r11,%r9)
        movdqu  %xmm1, -16(%r11,%r9)
        jmp     \done
.endm
        .p2align 4
        .globl  ExecPlusEq_STRING
        .type   ExecPlusEq_STRING, @function
ExecPlusEq_STRING:
        .cfi_startproc
        mov     %fs:_ZN3zav4exec7stripes8tls_selfE@tpoff, %rax
        test    %rax, %rax
        jz      StrAppendEntry
        ZAV_TAKE_LIGHT_PAIR .Lsa_whole, .Lsa_unpair
        # r9 the piece's length, r10 its buffer, r11 the left buffer, rax
        # the left length.
        mov     (%rsi), %r9
        mov     8(%rsi), %r10
        mov     8(%rdi), %r11
        mov     (%rdi), %rax
        mov     %r10, %r8
        or      %r11, %r8
        test    $7, %r8b
        jnz     .Lsa_give
        # Below 64 KiB nothing is mapped: 0, and any other such buffer,
        # goes the whole way.
        cmp     $0x10000, %r10
        jb      .Lsa_give
        cmp     $0x10000, %r11
        jb      .Lsa_give
        mov     %r9, %r8
        add     %rax, %r8
        jc      .Lsa_give
        cmp     $100000000, %r8
        ja      .Lsa_give
        cmp     %r10, %r11
        je      .Lsa_give
        # r8 the new length. The growth policy read and in force
        # (ExecSettings::appendGrows), a piece of 1 to 64 bytes, room for it
        # and its terminator, a capacity above n (or growth within the
        # chunk's total).
        cmpq    $0, 208+_ZN3zav14g_ExecSettingsE(%rip)
        je      .Lsa_rest
        lea     -1(%r9), %rsi
        cmp     $63, %rsi
        ja      .Lsa_rest
        cmp     %r8, -16(%r11)
        jbe     .Lsa_grow
.Lsa_room:
        # r11 where the piece goes, apart from the piece.
        add     %rax, %r11
        lea     (%r11,%r9), %rax
        cmp     %r10, %rax
        jbe     .Lsa_apart
        lea     (%r10,%r9), %rax
        cmp     %r11, %rax
        ja      .Lsa_rest
.Lsa_apart:
        # The source's string stripe, held by its fast word alone; the
        # stripe from the thread's memo when the piece is the last one's.
        ZAV_PIECE_STRIPE .Lsa_other_piece, .Lsa_piece_stripe
        ZAV_TAKE_STRIPE_AT .Lsa_rest, .Lsa_unlight
        # The copy: every width in registers.
        ZAV_COPY_HEAD .Lsa_wider
.Lsa_copied:
        movl    $0, (%rsi)
        movq    $0, %fs:_ZN3zav2mm11StrLightTlsE@tpoff
        mov     %r8, (%rdi)
        movb    $0, (%r11,%r9)
        lea     _ZN3zav4exec7stripes9g_StripesE(%rip), %rax
        ZAV_GIVE_LIGHT_PAIR %rax
        xor     %eax, %eax
        ret
.Lsa_wider:
        ZAV_COPY_WIDER .Lsa_copied
.Lsa_other_piece:
        ZAV_PIECE_STRIPE_OTHER .Lsa_piece_stripe
.Lsa_grow:
        # A small chunk below 64 bytes grows to exactly n + 1 bytes, within
        # its total when that stays (GrowWithinTotal): under the chunk's
        # string stripe, held by its fast word alone, the bytes from its
        # capacity c to n + 1 zeroed, the guard written again, the capacity
        # recorded. ecx and edx are changed, and found again in the pair's
        # record (tls_light); the left length again from n and the piece.
        mov     -16(%r11), %rax
        cmp     $64, %rax
        jae     .Lsa_rest
        add     $40, %rax
        and     $-8, %rax
        lea     41(%r8), %rsi
        and     $-8, %rsi
        cmp     %rsi, %rax
        jne     .Lsa_rest
        # Under the stripe, the chunk's words read again.
        ZAV_TAKE_TEXT_STRIPE %r11, .Lsa_rest, .Lsa_ungrow
        mov     $0xFFDDEECE, %eax
        cmp     %rax, -24(%r11)
        jne     .Lsa_ungrow
        mov     -16(%r11), %rax
        cmp     $64, %rax
        jae     .Lsa_ungrow
        lea     1(%r8), %rcx
        cmp     %rcx, %rax
        jae     .Lsa_ungrow
        lea     40(%rax), %rdx
        and     $-8, %rdx
        add     $40, %rcx
        and     $-8, %rcx
        cmp     %rcx, %rdx
        jne     .Lsa_ungrow
        lea     (%r11,%rax), %rcx
        neg     %rax
        lea     2(%r8,%rax), %rax
        cmp     $4, %rax
        jb      .Lsa_zero2
        movl    $0, (%rcx)
        movl    $0, -4(%rcx,%rax)
        jmp     .Lsa_zeroed
.Lsa_zero2:
        movw    $0, (%rcx)
        movw    $0, -2(%rcx,%rax)
.Lsa_zeroed:
        movabs  $0xFDFDFDFDFDFDFDFD, %rax
        mov     %rax, -32(%r11,%rdx)
        lea     1(%r8), %rax
        mov     %rax, -16(%r11)
        movl    $0, (%rsi)
        movq    $0, %fs:_ZN3zav2mm11StrLightTlsE@tpoff
        mov     %fs:_ZN3zav4exec7stripes9tls_lightE@tpoff, %rdx
        movzwl  %dx, %ecx
        shr     $16, %edx
        mov     %r8, %rax
        sub     %r9, %rax
        jmp     .Lsa_room
.Lsa_ungrow:
        movl    $0, (%rsi)
        movq    $0, %fs:_ZN3zav2mm11StrLightTlsE@tpoff
        mov     %fs:_ZN3zav4exec7stripes9tls_lightE@tpoff, %rdx
        movzwl  %dx, %ecx
        shr     $16, %edx
        jmp     .Lsa_rest
.Lsa_unlight:
        movl    $0, (%rsi)
        movq    $0, %fs:_ZN3zav2mm11StrLightTlsE@tpoff
.Lsa_rest:
        mov     %edx, %r8d
        mov     %r9, %rdx
        mov     %r10, %rsi
        jmp     StrAppendRest
.Lsa_give:
        mov     %ecx, %r8d
        mov     %edx, %ecx
        mov     %r8d, %edx
        jmp     StrAppendAfterGiving
.Lsa_unpair:
        ZAV_GIVE_LIGHT_PAIR %r8
.Lsa_whole:
        mov     %rax, %rdx
        jmp     StrAppendWholeHere
        .cfi_endproc
        .size   ExecPlusEq_STRING, .-ExecPlusEq_STRING

# The assignment (ExecEq_STRING, described above StrAssignInLine): the
# light pair; a try frame of its own on the stack (a TryRecord, whose jump
# context resumes at .Lea_resume; left and right in its words 208 and 216,
# the source's mark and the new chunk in 224 and 232, as StrAssignOnFrame
# and StrAssignResumed read them); a left slot whose own chunk is the one
# the assignment would make (OwnChunkOfSize) and a source without damage
# whose copy is made here, its string stripe held by its fast word alone.
# Any other case runs on under the frame and the pair (StrAssignOnFrame).
# After a call: the execTable in r8 and the pair's i in ecx, j in edx again
# (from tls_light); rax changed.
.macro ZAV_FIND_AGAIN
        mov     %fs:_ZN3zav20platform_tls_contextE@tpoff, %rax
        mov     0x2f0(%rax), %r8
        mov     %fs:_ZN3zav4exec7stripes9tls_lightE@tpoff, %rdx
        movzwl  %dx, %ecx
        shr     $16, %edx
.endm
        .p2align 4
        .globl  ExecEq_STRING
        .type   ExecEq_STRING, @function
ExecEq_STRING:
        .cfi_startproc
        cmp     %rsi, %rdi
        je      .Lea_same
        mov     %fs:_ZN3zav20platform_tls_contextE@tpoff, %rax
        test    %rax, %rax
        jz      StrAssignInLine
        cmpq    $0, 0x2f0(%rax)
        je      StrAssignInLine
        mov     %fs:_ZN3zav4exec7stripes8tls_selfE@tpoff, %rax
        test    %rax, %rax
        jz      StrAssignInLine
        ZAV_TAKE_LIGHT_PAIR StrAssignInLine, .Lea_unpair
        # The frame, made the thread's current try frame (r8 its execTable).
        sub     $296, %rsp
        .cfi_adjust_cfa_offset 296
        mov     %rbx, 0(%rsp)
        mov     %r12, 8(%rsp)
        mov     %r13, 16(%rsp)
        mov     %r14, 24(%rsp)
        mov     %r15, 32(%rsp)
        movl    $0, 64(%rsp)
        mov     %rbp, 88(%rsp)
        lea     .Lea_resume(%rip), %rax
        mov     %rax, 96(%rsp)
        mov     %rsp, 104(%rsp)
        stmxcsr 112(%rsp)
        fnstcw  120(%rsp)
        mov     %rdi, 208(%rsp)
        mov     %rsi, 216(%rsp)
        movq    $0, 224(%rsp)
        movq    $0, 232(%rsp)
        mov     %fs:_ZN3zav20platform_tls_contextE@tpoff, %rax
        mov     0x2f0(%rax), %r8
        mov     144(%r8), %rax
        mov     %rax, 200(%rsp)
        mov     %rsp, 144(%r8)
        # r9 the source's length, r10 its buffer, r11 the left buffer.
        mov     (%rsi), %r9
        mov     8(%rsi), %r10
        mov     8(%rdi), %r11
        test    $7, %r10b
        jnz     .Lea_out
        cmp     $0x10000, %r11
        jb      .Lea_out
        mov     %r11, %rax
        shr     $47, %rax
        jnz     .Lea_out
        test    $7, %r11b
        jnz     .Lea_out
        cmp     %r10, %r11
        je      .Lea_out
        # A live chunk (small or page-backed, whose magics differ in bit 2
        # alone) of capacity n + 1 that the slot owns.
        mov     $0xFFDDEECE, %esi
        mov     -24(%r11), %rax
        or      $4, %rax
        cmp     %rsi, %rax
        jne     .Lea_out
        lea     1(%r9), %rax
        cmp     %rax, -16(%r11)
        jne     .Lea_out
        lea     8(%rdi), %rax
        cmp     %rax, -8(%r11)
        jne     .Lea_out
        # The empty text (an aligned buffer or none) copies nothing.
        test    %r9, %r9
        jz      .Lea_copied
        # 1 to 100,000,000 bytes from a buffer in the user range, the copy
        # made here.
        lea     -1(%r9), %rax
        cmp     $99999999, %rax
        ja      .Lea_out
        cmp     $0x10000, %r10
        jb      .Lea_out
        mov     %r10, %rax
        shr     $48, %rax
        jnz     .Lea_out
        cmpq    $0, 64+_ZN3zav2mm9HeapCountE(%rip)
        jne     .Lea_out
        ZAV_TAKE_TEXT_STRIPE %r10, .Lea_out, .Lea_unlight
        lea     1(%r10), %rax
        mov     %rax, 224(%rsp)
        cmp     $64, %r9
        ja      .Lea_long
        ZAV_COPY_HEAD .Lea_wider
.Lea_given:
        movl    $0, (%rsi)
        movq    $0, %fs:_ZN3zav2mm11StrLightTlsE@tpoff
        movq    $0, 224(%rsp)
.Lea_copied:
        movb    $0, (%r11,%r9)
        mov     %r9, (%rdi)
.Lea_done:
        mov     200(%rsp), %rax
        mov     %rax, 144(%r8)
        add     $296, %rsp
        .cfi_remember_state
        .cfi_adjust_cfa_offset -296
        lea     _ZN3zav4exec7stripes9g_StripesE(%rip), %rax
        ZAV_GIVE_LIGHT_PAIR %rax
        xor     %eax, %eax
        ret
        .cfi_restore_state
.Lea_wider:
        ZAV_COPY_WIDER .Lea_given
.Lea_long:
        # More than 64 bytes by the C library's move, on a stack aligned
        # for it, with what the call may change kept in the frame's words
        # (the pair found again in its record, tls_light).
        mov     %r9, 240(%rsp)
        mov     %r11, 248(%rsp)
        mov     %rsi, 256(%rsp)
        mov     %r11, %rdi
        mov     %r10, %rsi
        mov     %r9, %rdx
        mov     %rsp, %rax
        .cfi_def_cfa_register %rax
        and     $-16, %rsp
        sub     $16, %rsp
        mov     %rax, (%rsp)
        # The frame's address is the word at rsp now: CFA = (rsp) + 304.
        .cfi_escape 0x0f, 0x06, 0x77, 0x00, 0x06, 0x23, 0xb0, 0x02
        call    memmove@PLT
        mov     (%rsp), %rsp
        .cfi_def_cfa %rsp, 304
        mov     208(%rsp), %rdi
        mov     240(%rsp), %r9
        mov     248(%rsp), %r11
        mov     256(%rsp), %rsi
        ZAV_FIND_AGAIN
        jmp     .Lea_given
.Lea_unlight:
        movl    $0, (%rsi)
        movq    $0, %fs:_ZN3zav2mm11StrLightTlsE@tpoff
.Lea_out:
        # Nothing changed: the rest under the frame and the pair.
        mov     216(%rsp), %rsi
        mov     %rsp, %rdx
        call    StrAssignOnFrame
        ZAV_FIND_AGAIN
        jmp     .Lea_done
        .cfi_adjust_cfa_offset -296
.Lea_unpair:
        ZAV_GIVE_LIGHT_PAIR %r8
        jmp     StrAssignInLine
.Lea_same:
        xor     %eax, %eax
        ret
.Lea_resume:
        # After a fault under the frame, its stack pointer back: the
        # recovery has released the pair.
        .cfi_adjust_cfa_offset 296
        mov     208(%rsp), %rdi
        mov     %rsp, %rsi
        call    StrAssignResumed
        add     $296, %rsp
        .cfi_adjust_cfa_offset -296
        ret
        .cfi_endproc
        .size   ExecEq_STRING, .-ExecEq_STRING

        .p2align 4
        .globl  StrAppendStripeForTest
        .hidden StrAppendStripeForTest
        .type   StrAppendStripeForTest, @function
StrAppendStripeForTest:
        .cfi_startproc
        ZAV_TEXT_STRIPE %rdi
        mov     %rsi, %rax
        ret
        .cfi_endproc
        .size   StrAppendStripeForTest, .-StrAppendStripeForTest

        .p2align 4
        .globl  StrAppendPieceStripeForTest
        .hidden StrAppendPieceStripeForTest
        .type   StrAppendPieceStripeForTest, @function
StrAppendPieceStripeForTest:
        .cfi_startproc
        mov     %rdi, %r10
        ZAV_PIECE_STRIPE .Lps_other, .Lps_found
        mov     %rsi, %rax
        ret
.Lps_other:
        ZAV_PIECE_STRIPE_OTHER .Lps_found
        .cfi_endproc
        .size   StrAppendPieceStripeForTest, .-StrAppendPieceStripeForTest
.purgem ZAV_FIND_AGAIN
.purgem ZAV_PIECE_STRIPE
.purgem ZAV_PIECE_STRIPE_OTHER
.purgem ZAV_TAKE_STRIPE_AT
.purgem ZAV_COPY_WIDER
.purgem ZAV_COPY_HEAD
.purgem ZAV_GIVE_LIGHT_PAIR
.purgem ZAV_TAKE_LIGHT_PAIR
.purgem ZAV_TAKE_TEXT_STRIPE
.purgem ZAV_TEXT_STRIPE
        .popsection
)");
#elif defined(__aarch64__)
// The entries on AArch64, the x86-64 ones' common cases step by step.
//
// The append (ExecPlusEq_STRING): the light pair; two texts with aligned
// buffers at 64 KiB or above, neither damaged and within the limit, the
// buffers apart; the growth policy in force; a piece of 1 to 64 bytes
// going into a chunk with room for it and its terminator, apart from the
// piece; the piece's string stripe (from the thread's memo when the piece
// is the last one's) free and biased to this thread, held by its fast word
// alone around the copy. A small chunk below 64 bytes without room grows
// here when it stays within its total, as GrowWithinTotal grows it (under
// the chunk's string stripe, biased to this thread and held by its fast
// word alone). Every other case goes on as there, by a jump before
// anything changed (but such a growth, which the rest then finds made):
// with nothing held to StrAppendEntry or StrAppendWholeHere, with the pair
// held to StrAppendAfterGiving or StrAppendRest (any other growth, long,
// empty or overlapping pieces, a string stripe held or not biased here).
//
// The assignment (ExecEq_STRING, described above StrAssignInLine): the
// light pair; a try frame of its own on the stack (a TryRecord, whose jump
// context resumes at .Lea_resume with x19 to x30, sp and d8 to d15 as
// platform_setjmp_local saves them; left and right in its words 208 and
// 216, the source's mark and the new chunk in 224 and 232, as
// StrAssignOnFrame and StrAssignResumed read them, the caller's return
// address at 288); a left slot whose own chunk is the one the assignment
// would make (OwnChunkOfSize) and a source without damage whose copy is
// made here, its string stripe held by its fast word alone: up to 64 bytes
// in registers, more by the C library's move. Any other case runs on under
// the frame and the pair (StrAssignOnFrame), or, where the pair is not at
// hand, goes on by a jump to StrAssignInLine before anything is held.
//
// Both use only registers a call may change and save none of them.
//
// Memory order, where x86-64 leans on its own: each take (the pair's two
// fast words, a text stripe's fast word) is a plain store followed by a
// plain load of the bias, which AArch64 may make in the other order as
// x86-64 may; the thread that ends a bias passes the process barrier
// before it waits for the fast word, so none is needed here. Each give is
// a release store (stlr), so the copy's reads of the source are done
// before the source's stripe is free, and the left slot's new text, length
// and terminator are seen by whoever takes its stripe next; on x86-64
// every store is such a release. The chunk's magic is read with acquire,
// as OwnChunkOfSize reads it. The thread's own words (tls_light,
// StrLightTls, the memo, its try record word) are plain: only this thread
// and its fault recovery read them.
__asm__(R"(
        .pushsection .text
// The address of the thread variable sym in reg.
.macro ZAV_TLS reg, sym
        mrs     \reg, tpidr_el0
        add     \reg, \reg, #:tprel_hi12:\sym, lsl #12
        add     \reg, \reg, #:tprel_lo12_nc:\sym
.endm
// The light pair of the slots at x0 and x1 (stripes::TakeLightPair) for
// the thread whose handle is in x2: i, the left slot's address stripe, in
// x3, j, the right one's, in x4, the fast words from x7; x5, x6, x8 and x9
// changed. Taken without waiting, so in either order. Off to fail before
// anything is written, to undo (ZAV_GIVE_LIGHT_PAIR) after.
.macro ZAV_TAKE_LIGHT_PAIR fail, undo
        ubfx    x3, x0, #4, #13
        ubfx    x4, x1, #4, #13
        adrp    x5, _ZN3zav4exec7stripes9g_StripesE
        add     x5, x5, :lo12:_ZN3zav4exec7stripes9g_StripesE
        add     x6, x5, #(131072 >> 12), lsl #12   // the bias words
        ldr     x8, [x6, x3, lsl #3]
        cmp     x8, x2
        b.ne    \fail
        ldr     x8, [x6, x4, lsl #3]
        cmp     x8, x2
        b.ne    \fail
        add     x7, x5, #(32768 >> 12), lsl #12    // the owner words
        ldr     x8, [x7, x3, lsl #3]
        cmp     x8, x2
        b.eq    \fail
        ldr     x8, [x7, x4, lsl #3]
        cmp     x8, x2
        b.eq    \fail
        add     x7, x5, #(196608 >> 12), lsl #12   // the fast words
        mov     w8, #1
        str     w8, [x7, x3, lsl #2]
        str     w8, [x7, x4, lsl #2]
        orr     x8, x3, x4, lsl #16
        orr     x8, x8, #0x100000000
        ZAV_TLS x9, _ZN3zav4exec7stripes9tls_lightE
        str     x8, [x9]
        ldr     x8, [x6, x3, lsl #3]
        cmp     x8, x2
        b.ne    \undo
        ldr     x8, [x6, x4, lsl #3]
        cmp     x8, x2
        b.ne    \undo
.endm
// Its give (stripes::GiveLightPair): i in x3, j in x4, the fast words from
// x7; x12 changed.
.macro ZAV_GIVE_LIGHT_PAIR
        add     x12, x7, x4, lsl #2
        stlr    wzr, [x12]
        add     x12, x7, x3, lsl #2
        stlr    wzr, [x12]
        ZAV_TLS x12, _ZN3zav4exec7stripes9tls_lightE
        str     xzr, [x12]
.endm
// After a call: the pair's i in x3 and j in x4 again (from tls_light), the
// fast words from x7; x12 changed.
.macro ZAV_PAIR_AGAIN
        ZAV_TLS x12, _ZN3zav4exec7stripes9tls_lightE
        ldr     x12, [x12]
        and     x3, x12, #0xFFFF
        ubfx    x4, x12, #16, #16
        adrp    x7, _ZN3zav4exec7stripes9g_StripesE
        add     x7, x7, :lo12:_ZN3zav4exec7stripes9g_StripesE
        add     x7, x7, #(196608 >> 12), lsl #12
.endm
// The string stripe of the text at text (mm::StrStripeWordOf) in x15;
// x13 changed.
.macro ZAV_TEXT_STRIPE text
        lsr     x15, \text, #4
        eor     x15, x15, x15, lsr #9
        eor     x15, x15, x15, lsr #18
        and     x15, x15, #2047
        adrp    x13, _ZN3zav2mm11StripeTableE
        add     x13, x13, :lo12:_ZN3zav2mm11StripeTableE
        add     x15, x13, x15, lsl #6
.endm
// That stripe (its slot in x15), free and biased to this thread, held by
// its fast word alone (mm::StrStripeTakeLight): the fast word's address in
// x15 and in the thread's record (StrLightTls, whose address is in x16);
// x13 and x14 changed. Off to fail before anything is written, to undo
// (ZAV_GIVE_STRIPE) after.
.macro ZAV_TAKE_STRIPE fail, undo
        ZAV_TLS x13, _ZN3zav2mm10StrLockTlsE
        ldr     x13, [x13]
        cbz     x13, \fail
        ldr     x14, [x15]
        cbnz    x14, \fail
        ldr     x14, [x15, #8]
        cmp     x14, x13
        b.ne    \fail
        mov     w14, #1
        str     w14, [x15, #16]
        add     x15, x15, #16
        ZAV_TLS x16, _ZN3zav2mm11StrLightTlsE
        str     x15, [x16]
        ldur    x14, [x15, #-8]
        cmp     x14, x13
        b.ne    \undo
.endm
.macro ZAV_GIVE_STRIPE
        stlr    wzr, [x15]
        str     xzr, [x16]
.endm
// The copy of x9 bytes (1 to 64) from x10 to x11, two ranges apart, every
// width in registers; x5, x6, x12 to x14 and x17 changed. Goes on at done.
.macro ZAV_COPY_UPTO64 done
        cmp     x9, #16
        b.hi    .Lwide\@
        cmp     x9, #8
        b.lo    .Lnarrow\@
        add     x17, x10, x9
        ldr     x12, [x10]
        ldur    x13, [x17, #-8]
        add     x17, x11, x9
        str     x12, [x11]
        stur    x13, [x17, #-8]
        b       \done
.Lnarrow\@:
        cmp     x9, #4
        b.lo    .Lshort\@
        add     x17, x10, x9
        ldr     w12, [x10]
        ldur    w13, [x17, #-4]
        add     x17, x11, x9
        str     w12, [x11]
        stur    w13, [x17, #-4]
        b       \done
.Lshort\@:
        cmp     x9, #1
        b.eq    .Lone\@
        add     x17, x10, x9
        ldrh    w12, [x10]
        ldurb   w13, [x17, #-1]
        add     x17, x11, x9
        strh    w12, [x11]
        sturb   w13, [x17, #-1]
        b       \done
.Lone\@:
        ldrb    w12, [x10]
        strb    w12, [x11]
        b       \done
.Lwide\@:
        add     x17, x10, x9
        ldp     x12, x13, [x10]
        ldp     x14, x6, [x17, #-16]
        add     x5, x11, x9
        stp     x12, x13, [x11]
        stp     x14, x6, [x5, #-16]
        cmp     x9, #32
        b.ls    \done
        // 33 to 64 bytes: the ranges are apart, so the middle words are
        // read once the ends are written.
        ldp     x12, x13, [x10, #16]
        ldp     x14, x6, [x17, #-32]
        stp     x12, x13, [x11, #16]
        stp     x14, x6, [x5, #-32]
        b       \done
.endm

        .p2align 4
        .globl  ExecPlusEq_STRING
        .type   ExecPlusEq_STRING, %function
ExecPlusEq_STRING:
        ZAV_TLS x2, _ZN3zav4exec7stripes8tls_selfE
        ldr     x2, [x2]
        cbnz    x2, 1f
        b       StrAppendEntry
1:
        ZAV_TAKE_LIGHT_PAIR .Lsa_whole, .Lsa_unpair
        // x9 the piece's length, x10 its buffer, x12 the left length, x11
        // the left buffer.
        ldp     x9, x10, [x1]
        ldp     x12, x11, [x0]
        orr     x8, x10, x11
        tst     x8, #7
        b.ne    .Lsa_give
        // Below 64 KiB nothing is mapped: 0, and any other such buffer,
        // goes the whole way.
        mov     x8, #0x10000
        cmp     x10, x8
        b.lo    .Lsa_give
        cmp     x11, x8
        b.lo    .Lsa_give
        adds    x8, x9, x12
        b.cs    .Lsa_give
        movz    x13, #0x5f5, lsl #16        // 100,000,000
        movk    x13, #0xe100
        cmp     x8, x13
        b.hi    .Lsa_give
        cmp     x10, x11
        b.eq    .Lsa_give
        // x8 the new length. The growth policy in force
        // (ExecSettings::appendGrows), a piece of 1 to 64 bytes, a capacity
        // above n.
        adrp    x13, _ZN3zav14g_ExecSettingsE
        add     x13, x13, :lo12:_ZN3zav14g_ExecSettingsE
        ldr     x13, [x13, #208]
        cbz     x13, .Lsa_rest
        sub     x13, x9, #1
        cmp     x13, #63
        b.hi    .Lsa_rest
        ldur    x13, [x11, #-16]
        cmp     x13, x8
        b.ls    .Lsa_grow
.Lsa_room:
        // x11 where the piece goes, apart from the piece.
        add     x11, x11, x12
        add     x13, x11, x9
        cmp     x13, x10
        b.ls    .Lsa_apart
        add     x13, x10, x9
        cmp     x13, x11
        b.hi    .Lsa_rest
.Lsa_apart:
        // The piece's string stripe in x15, from the thread's memo when the
        // piece is the last one's, held by its fast word alone.
        ZAV_TLS x14, StrAppendPieceText
        ldr     x13, [x14]
        cmp     x13, x10
        b.ne    .Lsa_other_piece
        ZAV_TLS x14, StrAppendPieceStripe
        ldr     x15, [x14]
.Lsa_piece_stripe:
        ZAV_TAKE_STRIPE .Lsa_rest, .Lsa_unlight
        ZAV_COPY_UPTO64 .Lsa_copied
.Lsa_copied:
        ZAV_GIVE_STRIPE
        str     x8, [x0]                    // the new length
        strb    wzr, [x11, x9]              // and the terminator
        ZAV_GIVE_LIGHT_PAIR
        mov     x0, #0
        ret
.Lsa_other_piece:
        // Another piece, which the memo then names.
        ZAV_TEXT_STRIPE x10
        ZAV_TLS x14, StrAppendPieceText
        str     x10, [x14]
        ZAV_TLS x14, StrAppendPieceStripe
        str     x15, [x14]
        b       .Lsa_piece_stripe
.Lsa_grow:
        // A small chunk below 64 bytes (capacity c in x13) grows to exactly
        // n + 1 bytes, within its total when that stays (GrowWithinTotal):
        // under the chunk's string stripe, held by its fast word alone, the
        // bytes from c to n + 1 zeroed, the guard written again, the
        // capacity recorded. The left length again from n and the piece.
        cmp     x13, #64
        b.hs    .Lsa_rest
        add     x14, x13, #40
        and     x14, x14, #-8
        add     x17, x8, #41
        and     x17, x17, #-8
        cmp     x14, x17
        b.ne    .Lsa_rest
        // Under the stripe, the chunk's words read again.
        ZAV_TEXT_STRIPE x11
        ZAV_TAKE_STRIPE .Lsa_rest, .Lsa_ungrow
        sub     x13, x11, #24
        ldar    x13, [x13]
        mov     x14, #0xEECE
        movk    x14, #0xFFDD, lsl #16
        cmp     x13, x14
        b.ne    .Lsa_ungrow
        ldur    x13, [x11, #-16]
        cmp     x13, #64
        b.hs    .Lsa_ungrow
        add     x14, x8, #1
        cmp     x13, x14
        b.hs    .Lsa_ungrow
        add     x17, x13, #40
        and     x17, x17, #-8
        add     x6, x14, #40
        and     x6, x6, #-8
        cmp     x17, x6
        b.ne    .Lsa_ungrow
        // From 2 to 8 bytes: two stores from both ends, which may overlap.
        add     x5, x11, x13
        sub     x6, x14, x13
        add     x6, x6, #1
        add     x12, x5, x6
        cmp     x6, #4
        b.lo    .Lsa_zero2
        str     wzr, [x5]
        stur    wzr, [x12, #-4]
        b       .Lsa_zeroed
.Lsa_zero2:
        strh    wzr, [x5]
        sturh   wzr, [x12, #-2]
.Lsa_zeroed:
        mov     x12, #0xFDFDFDFDFDFDFDFD
        add     x17, x11, x17
        stur    x12, [x17, #-32]            // the guard
        stur    x14, [x11, #-16]            // the capacity n + 1
        ZAV_GIVE_STRIPE
        sub     x12, x8, x9
        b       .Lsa_room
.Lsa_ungrow:
        ZAV_GIVE_STRIPE
        b       .Lsa_rest
.Lsa_unlight:
        ZAV_GIVE_STRIPE
.Lsa_rest:
        // StrAppendRest(left, s, r, i, j), the pair held.
        mov     x1, x10
        mov     x2, x9
        b       StrAppendRest
.Lsa_give:
        // StrAppendAfterGiving(left, right, i, j), the pair held.
        mov     x2, x3
        mov     x3, x4
        b       StrAppendAfterGiving
.Lsa_unpair:
        ZAV_GIVE_LIGHT_PAIR
.Lsa_whole:
        // StrAppendWholeHere(left, right, self), nothing held.
        b       StrAppendWholeHere
        .size   ExecPlusEq_STRING, .-ExecPlusEq_STRING

        .p2align 4
        .globl  ExecEq_STRING
        .type   ExecEq_STRING, %function
ExecEq_STRING:
        .cfi_startproc
        cmp     x0, x1
        b.eq    .Lea_same
        ZAV_TLS x8, _ZN3zav20platform_tls_contextE
        ldr     x8, [x8]
        cbz     x8, .Lea_inline
        ldr     x8, [x8, #0x2f0]
        cbz     x8, .Lea_inline
        ZAV_TLS x2, _ZN3zav4exec7stripes8tls_selfE
        ldr     x2, [x2]
        cbz     x2, .Lea_inline
        ZAV_TAKE_LIGHT_PAIR .Lea_inline, .Lea_unpair
        // The frame, made the thread's current try frame (x8 its execTable).
        sub     sp, sp, #304
        .cfi_def_cfa_offset 304
        str     x30, [sp, #288]
        .cfi_offset x30, -16
        stp     x19, x20, [sp, #0]
        stp     x21, x22, [sp, #16]
        stp     x23, x24, [sp, #32]
        stp     x25, x26, [sp, #48]
        str     xzr, [sp, #64]
        stp     x27, x28, [sp, #72]
        adr     x9, .Lea_resume
        stp     x29, x9, [sp, #88]
        mov     x9, sp
        str     x9, [sp, #104]
        stp     d8, d9, [sp, #112]
        stp     d10, d11, [sp, #128]
        stp     d12, d13, [sp, #144]
        stp     d14, d15, [sp, #160]
        stp     xzr, xzr, [sp, #176]
        str     xzr, [sp, #192]
        stp     x0, x1, [sp, #208]
        stp     xzr, xzr, [sp, #224]
        ZAV_TLS x8, _ZN3zav20platform_tls_contextE
        ldr     x8, [x8]
        ldr     x8, [x8, #0x2f0]
        ldr     x9, [x8, #144]
        str     x9, [sp, #200]
        mov     x9, sp
        str     x9, [x8, #144]
        // x9 the source's length, x10 its buffer, x11 the left buffer.
        ldr     x9, [x1]
        ldr     x10, [x1, #8]
        ldr     x11, [x0, #8]
        tst     x10, #7
        b.ne    .Lea_out
        mov     x12, #0x10000
        cmp     x11, x12
        b.lo    .Lea_out
        lsr     x12, x11, #47
        cbnz    x12, .Lea_out
        tst     x11, #7
        b.ne    .Lea_out
        cmp     x10, x11
        b.eq    .Lea_out
        // A live chunk (small or page-backed, whose magics differ in bit 2
        // alone) of capacity n + 1 that the slot owns.
        sub     x12, x11, #24
        ldar    x12, [x12]
        orr     x12, x12, #4
        mov     x13, #0xEECE
        movk    x13, #0xFFDD, lsl #16
        cmp     x12, x13
        b.ne    .Lea_out
        ldur    x12, [x11, #-16]
        add     x13, x9, #1
        cmp     x12, x13
        b.ne    .Lea_out
        ldur    x12, [x11, #-8]
        add     x13, x0, #8
        cmp     x12, x13
        b.ne    .Lea_out
        // The empty text (an aligned buffer or none) copies nothing.
        cbz     x9, .Lea_copied
        // 1 to 100,000,000 bytes from a buffer in the user range, the copy
        // made here.
        sub     x12, x9, #1
        movz    x13, #0x5f5, lsl #16        // 99,999,999
        movk    x13, #0xe0ff
        cmp     x12, x13
        b.hi    .Lea_out
        mov     x12, #0x10000
        cmp     x10, x12
        b.lo    .Lea_out
        lsr     x12, x10, #48
        cbnz    x12, .Lea_out
        adrp    x12, _ZN3zav2mm9HeapCountE
        add     x12, x12, :lo12:_ZN3zav2mm9HeapCountE
        ldr     x12, [x12, #64]
        cbnz    x12, .Lea_out
        ZAV_TEXT_STRIPE x10
        ZAV_TAKE_STRIPE .Lea_out, .Lea_unlight
        add     x12, x10, #1
        str     x12, [sp, #224]
        cmp     x9, #64
        b.hi    .Lea_long
        ZAV_COPY_UPTO64 .Lea_given
.Lea_given:
        ZAV_GIVE_STRIPE
        str     xzr, [sp, #224]
.Lea_copied:
        strb    wzr, [x11, x9]
        str     x9, [x0]
.Lea_done:
        ldr     x9, [sp, #200]
        str     x9, [x8, #144]
        ldr     x30, [sp, #288]
        add     sp, sp, #304
        .cfi_remember_state
        .cfi_def_cfa_offset 0
        .cfi_restore x30
        ZAV_GIVE_LIGHT_PAIR
        mov     x0, #0
        ret
        .cfi_restore_state
.Lea_long:
        // More than 64 bytes by the C library's move, with what the call
        // may change kept in the frame's words (the pair found again in its
        // record, tls_light; the execTable from the thread's context).
        stp     x9, x11, [sp, #240]
        str     x15, [sp, #256]
        mov     x0, x11
        mov     x1, x10
        mov     x2, x9
        bl      memmove
        ldr     x0, [sp, #208]
        ldp     x9, x11, [sp, #240]
        ldr     x15, [sp, #256]
        ZAV_TLS x16, _ZN3zav2mm11StrLightTlsE
        ZAV_TLS x8, _ZN3zav20platform_tls_contextE
        ldr     x8, [x8]
        ldr     x8, [x8, #0x2f0]
        ZAV_PAIR_AGAIN
        b       .Lea_given
.Lea_unlight:
        ZAV_GIVE_STRIPE
.Lea_out:
        // Nothing changed: the rest under the frame and the pair.
        ldr     x1, [sp, #216]
        mov     x2, sp
        bl      StrAssignOnFrame
        ZAV_TLS x8, _ZN3zav20platform_tls_contextE
        ldr     x8, [x8]
        ldr     x8, [x8, #0x2f0]
        ZAV_PAIR_AGAIN
        b       .Lea_done
.Lea_resume:
        // After a fault under the frame, its stack pointer and the callee-
        // saved registers back: the recovery has released the pair.
        ldr     x0, [sp, #208]
        mov     x1, sp
        bl      StrAssignResumed
        ldr     x30, [sp, #288]
        add     sp, sp, #304
        .cfi_def_cfa_offset 0
        .cfi_restore x30
        ret
.Lea_unpair:
        ZAV_GIVE_LIGHT_PAIR
.Lea_inline:
        b       StrAssignInLine
.Lea_same:
        mov     x0, #0
        ret
        .cfi_endproc
        .size   ExecEq_STRING, .-ExecEq_STRING
.purgem ZAV_COPY_UPTO64
.purgem ZAV_GIVE_STRIPE
.purgem ZAV_TAKE_STRIPE
.purgem ZAV_TEXT_STRIPE
.purgem ZAV_PAIR_AGAIN
.purgem ZAV_GIVE_LIGHT_PAIR
.purgem ZAV_TAKE_LIGHT_PAIR
.purgem ZAV_TLS
        .popsection
)");
#else
// Other hosts take the C++ forms the entries above fall back to.
extern "C" {
int64_t ExecPlusEq_STRING(StringSlot* left, const StringSlot* right) { return StrAppendEntry(left, right); }
int64_t ExecEq_STRING(StringSlot* left, const StringSlot* right) { return StrAssignInLine(left, right); }
}  // extern "C"
#endif

extern "C" {

int64_t ExecEqEq_STRING(StringSlot* left, const StringSlot* right) {
  const TextView a = ViewOf(left, "ExecEqEq_STRING", "left");
  const TextView b = ViewOf(right, "ExecEqEq_STRING", "right");
  int64_t v;
  if (a.length != b.length) {
    v = 0;
  } else if (a.length == 0) {
    v = 1;
  } else {
    StringSlot probe{a.length, 0};
    v = StrBytesEqual(&probe, a.bytes, b.bytes);
  }
  StrSetCompareResult(left, v);
  return 0;
}

int64_t ExecNotEq_STRING(StringSlot* left, const StringSlot* right) {
  const TextView a = ViewOf(left, "ExecNotEq_STRING", "left");
  const TextView b = ViewOf(right, "ExecNotEq_STRING", "right");
  int64_t v;
  if (a.length != b.length) {
    v = 1;
  } else if (a.length == 0) {
    v = 0;
  } else {
    StringSlot probe{a.length, 0};
    v = StrBytesDiffer(&probe, a.bytes, b.bytes);
  }
  StrSetCompareResult(left, v);
  StoreWordAt(SlotBufferWord(left), 0);
  return 0;
}

int64_t ExecMoreEq_STRING(StringSlot* l, const StringSlot* r) {
  return CompareResult(l, StrCompare(l, r) >= 0);
}
int64_t ExecNotMore_STRING(StringSlot* l, const StringSlot* r) {
  return CompareResult(l, StrCompare(l, r) <= 0);
}
int64_t ExecMore_STRING(StringSlot* l, const StringSlot* r) {
  return CompareResult(l, StrCompare(l, r) > 0);
}
int64_t ExecLessEq_STRING(StringSlot* l, const StringSlot* r) {
  return CompareResult(l, StrCompare(l, r) <= 0);
}
int64_t ExecNotLess_STRING(StringSlot* l, const StringSlot* r) {
  return CompareResult(l, StrCompare(l, r) >= 0);
}
int64_t ExecLess_STRING(StringSlot* l, const StringSlot* r) {
  return CompareResult(l, StrCompare(l, r) < 0);
}

}  // extern "C"
