// Blocks whose cells a callee holds by address: an element given to a
// script function's & parameter. The callee's stores go through the cell's
// address, so the block must stay the array's memory while the callee may
// still hold it. A binding notes its block and the range of cells bound in
// it (ArrNoteBoundCell); when such a block is replaced by a larger copy it
// is not retired into the quarantine, whose delay would give it to another
// array while the callee still stores into it, but kept with its array
// until the array's release (ArrKeepBoundBlock). Its bound cells are
// emptied when it is kept: their values moved to the copy, whose cells own
// them now, so a store through a reference afterwards lands in a cell of
// the kept block that owns nothing, and gives nothing of the array's back.
// What such stores left there is given back when the array is released
// (ArrReleaseBound), and the kept blocks go to the quarantine then. An
// array released while a binding of one thread to its block has not ended
// (the callee released it) keeps that block for no array; the thread's
// releases give such blocks back once their bindings have ended.
//
// A binding lives while the callee's frame does, and that frame holds the
// cell's address in its parameter's slot: a note keeps the block of frames
// of the binding thread's context and that block's top when the cell was
// bound, the lowest of them where one thread binds cells of a block again.
// Every call that took such a cell has returned once the top lies below
// it: a replacement by that thread then retires the block as any other.
// The blocks it kept go to the quarantine at its next replacement once
// their bindings have ended so, or once no frame from the one that ends
// at the noted top up holds an address of their bound cells (a later
// call's frame in the place of the one that held it), and their bound
// cells hold nothing to give back. A block bound by two threads, or by
// code without a block of frames, stays kept until the array's release.
//
// The access finds the cell before the note is made: a replacement in
// between, on another thread, would retire the block without it, so the
// binder looks at the array's table word again after its note, and makes
// the access again in the new block when the word has moved on (the
// replacer publishes the word before it looks at the notes). A kept block
// carries its array's generation: the array's release gives back only its
// own kept blocks, not those of a new array that took its number while
// the release still ran. A cell in flight at a replacement, moved by its
// holder afterwards, is emptied in the old block only when it is bound;
// any other keeps its words there for a reader that took the old header.
//
// The notes live in one table keyed by the block's address and the kept
// blocks on one list, both under a spin lock that is never held across a
// release of a value. Replacements and releases look only at two counts
// while no binding was ever noted.
//
// A binding follows its cell into the copy where the replacing thread made
// every binding of the block: each slot of its frames that holds a place
// in a bound cell is pointed at the same place in the copy, and the copy
// is noted as bound in the block's stead, so that a store through the
// reference after the growth lands in the array and a read sees what the
// array holds. The frames are walked from the thread context's frame word
// along each frame's link to its caller's. Only slots known to hold an
// address are looked at, never a word that merely equals one: an entered
// function's frame record lists its slots by reference, and a frame still
// being made for its call (its record word still clear) has the slots the
// bindings noted with their cells (the argument pointer of generated code
// as the access was made) in its record word, under a tag that no address
// has, so that no record reading takes it for a record (slots farther
// from the first one noted than that word can say go to the binding
// thread's own list, which the word points to by a bit). The callee's
// entry writes its own record over it, and a frame taken later at the
// same address starts clear. An address held anywhere else across the growth
// (a register, a copy the callee made) is not carried: a store through it
// lands in the kept block, lost but in no other array's memory.
#include <cstring>

#include "exec/detail/array_internal.h"
#include "exec/detail/exec_internal.h"
#include "exec/detail/spin_list.h"
#include "exec/threads.h"

using namespace zav;
using namespace zav::exec;

namespace {

// Who bound cells of a block, and from how low in its frames.
struct Binder {
  uint64_t thread;  // CurThreadId of the binding thread
  uint64_t frames;  // the block of frames of its context (0: none known)
  uint64_t top;     // that block's lowest top at a binding
  uint64_t shared;  // 1: bound by another thread, or without frames: never ended;
                    // kBinderGone: its thread has ended, and every binding with it
  uint64_t outside;  // 1: bound from a frame outside that block (a leaf function's,
                     // on the machine stack), which no look through the block sees
};

constexpr uint64_t kBinderGone = 2;

struct BoundEntry {
  uint64_t header;  // 0: free
  uint64_t slot;
  uint64_t lo;
  uint64_t hi;
  Binder by;
};

// The slot of a block kept for no array: its array was released while a
// callee held one of its cells.
constexpr uint64_t kNoArray = ~uint64_t{0};

struct KeptEntry {
  uint64_t slot;  // kNoArray: kept for no array
  uint64_t gen;  // the slot's generation: the array's, not a later one's in its slot
  uint64_t block;
  uint64_t bytes;
  uint64_t lo;
  uint64_t hi;  // past the last bound cell still in use when kept
  Binder by;
};

struct BoundTable {
  SpinWord lock;
  uint64_t count;     // entries in use (read without the lock as the fast test)
  uint64_t capacity;  // a power of two, or 0
  BoundEntry* entries;
  uint64_t epoch;     // raised (release) as any entry is taken out
  GrowList<KeptEntry, 64> kept;  // its count read without the lock as well
};
BoundTable g_Bound = {};

// The entry this thread noted last, as it stood then: while no entry was
// taken out since (the epoch), the table's entry covers at least these
// cells, and a binding among them needs no note.
struct LastBound {
  uint64_t header;
  uint64_t lo;
  uint64_t hi;
  uint64_t epoch;
  uint64_t frames;
  uint64_t top;
  uint64_t outside;
};
thread_local LastBound t_LastBound = {};

constexpr uint64_t kFirstCapacity = 64;

// Run once by the next note, before it is made (a test's replacement).
void (*g_BindHook)() = nullptr;

constexpr uint64_t kLowestArgumentOffset = 32;  // the first slot past the frame's own words
constexpr uint64_t kFarthestSlot = kGuardedFrameMax;  // a slot lies within the largest frame
constexpr uint64_t kLongestFrameChain = 1ull << 16;

// The slots of a frame being made that bindings noted, in its record word:
// the tag in the top byte (no address has it, so the word names no
// record), the word index of the first slot noted in bits 32 to 54 and a
// bit for each of the 32 words from that one on. A slot outside them goes
// to the binding thread's list of far slots, and bit 55 says the frame
// has some there.
constexpr uint64_t kMadeTag = 0xFEull << 56;
constexpr uint64_t kMadeTagMask = 0xFFull << 56;
constexpr uint64_t kMadeFar = uint64_t{1} << 55;
constexpr uint64_t kMadeFirstMask = 0x7FFFFF;
constexpr uint64_t kMadeRunWords = 32;
static_assert(kFarthestSlot / 8 <= kMadeFirstMask + 1);

// The far slots of the frames this thread is making: each the frame and
// the slot's word index. Frames are made and given back in order within
// a block of frames, so when a frame gets its first note, every entry of
// that frame and of those above it in the same block is left from a frame
// given back since, and goes. Only a frame whose record word still has
// the tag and the far bit is looked up here.
struct FarSlot {
  uint64_t frame;
  uint64_t index;
};
struct FarSlots {
  GrowList<FarSlot, 16> list;
  ~FarSlots() {
    if (list.items != nullptr && !ExecProcessEnding()) FreeS(list.items);
  }
};
thread_local FarSlots t_FarSlots;

bool PlausibleFrame(uint64_t frame) { return frame >= kPlausibleAddressMin && (frame & 7) == 0; }

// Drops the far slots left from frame up to end (past frame itself: only
// its own).
void DropFarSlots(uint64_t frame, uint64_t end) {
  GrowList<FarSlot, 16>& far = t_FarSlots.list;
  for (uint64_t i = 0; i < far.count;) {
    const uint64_t at = far[i].frame;
    if (at == frame || (at > frame && at < end)) {
      far.RemoveAt(i);
    } else {
      ++i;
    }
  }
}

// The end of the thread's block of frames when frame lies in it, else
// frame itself.
uint64_t FramesEnd(const ThreadContext* tc, uint64_t frame) {
  if (tc->StackDataRec < kPlausibleAddressMin) return frame;
  const auto* block = reinterpret_cast<const ExecPageBlock*>(tc->StackDataRec);
  const uint64_t area = Word(block + 1);
  const uint64_t end = area + block->Capacity;
  return frame >= area && frame < end ? end : frame;
}

// Notes argSlot of frame, the frame being made (the thread context's frame
// word), for the carry of its binding: a slot past the frame's own words,
// within its reach; the frame's record word clear or noting slots already.
// end: the end of the block of frames that holds frame (frame itself when
// it lies in none known).
void NoteMadeSlot(uint64_t frame, uint64_t argSlot, uint64_t end) {
  if (frame < kPlausibleAddressMin || ((frame | argSlot) & 7) != 0 ||
      argSlot - frame - kLowestArgumentOffset >= kFarthestSlot - kLowestArgumentOffset) {
    return;
  }
  uint64_t* words = reinterpret_cast<uint64_t*>(frame);
  const uint64_t index = (argSlot - frame) / 8;
  const uint64_t now = words[kFrameRecordWord];
  if (now == 0) {
    if (t_FarSlots.list.count != 0) DropFarSlots(frame, end);
    words[kFrameRecordWord] = kMadeTag | index << 32 | 1;
    return;
  }
  // A frame entered has its record there, which names its slots.
  if ((now & kMadeTagMask) != kMadeTag) return;
  const uint64_t first = (now >> 32) & kMadeFirstMask;
  if (index >= first && index - first < kMadeRunWords) {
    words[kFrameRecordWord] = now | uint64_t{1} << (index - first);
    return;
  }
  GrowList<FarSlot, 16>& far = t_FarSlots.list;
  bool noted = false;
  for (uint64_t i = 0; i < far.count && !noted; ++i) noted = far[i].frame == frame && far[i].index == index;
  if (!noted) far.Push(FarSlot{frame, index});
  words[kFrameRecordWord] = now | kMadeFar;
}

// Points every slot of the calling thread's frames that is known to hold an
// address and holds one in cells lo .. hi - 1 of h at the same place of
// that cell in the copy fresh (past the gap, for a cell the gap moved on,
// and nowhere for a cell it dropped); whether any did.
bool CarryBoundSlots(const VarrayHeader* h, const VarrayHeader* fresh, uint64_t lo, uint64_t hi, ArrGap gap) {
  const ThreadContext* tc = platform_installed_tc();
  const TScriptExec* exec = ArrCurExec();
  if (tc == nullptr || exec == nullptr || hi <= lo) return false;
  const uint64_t cells = Word(VarrayCells(const_cast<VarrayHeader*>(h)));
  const uint64_t from = cells + lo * sizeof(Variant);
  const uint64_t to = cells + hi * sizeof(Variant);
  const uint64_t freshCells = Word(VarrayCells(const_cast<VarrayHeader*>(fresh)));
  // Past the innermost frame (which a function that calls nothing may have
  // on the machine stack) the walk keeps to the frames in use of the
  // thread's block of frames: it ends at a frame made elsewhere, whose
  // words it does not know.
  uint64_t area = 0;
  uint64_t inUse = 0;
  if (tc->StackDataRec >= kPlausibleAddressMin) {
    const auto* block = reinterpret_cast<const ExecPageBlock*>(tc->StackDataRec);
    area = Word(block + 1);
    inUse = area + __atomic_load_n(&block->Top, __ATOMIC_RELAXED);
  }
  bool carried = false;
  const auto carry = [&](uint64_t frame, uint64_t offset, bool inBlock) {
    if (offset < kLowestArgumentOffset || offset >= kFarthestSlot || (offset & 7) != 0) return;
    if (inBlock && frame + offset + 8 > inUse) return;
    auto* slot = reinterpret_cast<uint64_t*>(frame + offset);
    if (*slot < from || *slot >= to) return;
    const uint64_t at = *slot - cells;
    // A deleted cell has no place in the copy: its binding stays in h.
    if (gap.Dropped(at / sizeof(Variant))) return;
    *slot = freshCells + gap.Moved(at / sizeof(Variant)) * sizeof(Variant) + at % sizeof(Variant);
    carried = true;
  };
  uint64_t frame = tc->FrameLink;
  for (uint64_t n = 0; n < kLongestFrameChain && PlausibleFrame(frame); ++n) {
    if (n != 0 && (frame < area || frame + kLowestArgumentOffset > inUse)) break;
    const uint64_t* words = reinterpret_cast<const uint64_t*>(frame);
    const uint64_t record = words[kFrameRecordWord];
    const bool inBlock = frame >= area && frame < inUse;
    if ((record & kMadeTagMask) == kMadeTag) {
      const uint64_t first = (record >> 32) & kMadeFirstMask;
      for (uint64_t i = 0; i < kMadeRunWords; ++i)
        if ((record >> i & 1) != 0) carry(frame, 8 * (first + i), inBlock);
      if ((record & kMadeFar) != 0) {
        const GrowList<FarSlot, 16>& far = t_FarSlots.list;
        for (uint64_t i = 0; i < far.count; ++i)
          if (far.items[i].frame == frame) carry(frame, 8 * far.items[i].index, inBlock);
      }
    } else if (record != 0) {
      uint64_t offsets = 0;
      const uint64_t count = FrameRecordAddressSlots(exec, record, &offsets);
      for (uint64_t i = 0; i < count; ++i) {
        uint32_t offset = 0;
        std::memcpy(&offset, reinterpret_cast<const void*>(offsets + 4 * i), sizeof offset);
        carry(frame, offset, inBlock);
      }
    }
    const uint64_t caller = words[kFrameCallerWord];
    if (caller == frame) break;
    frame = caller;
  }
  return carried;
}

void Lock() { g_Bound.lock.Lock(); }
void Unlock() { g_Bound.lock.Unlock(); }

uint64_t HashOf(uint64_t header) { return (header >> 6) * 0x9E3779B97F4A7C15ull; }

// Under the lock: the entry of header, or the free entry where it goes.
BoundEntry* Find(uint64_t header) {
  const uint64_t mask = g_Bound.capacity - 1;
  for (uint64_t i = HashOf(header) & mask;; i = (i + 1) & mask) {
    BoundEntry& e = g_Bound.entries[i];
    if (e.header == header || e.header == 0) return &e;
  }
}

// Under the lock: twice the room (kFirstCapacity first).
void Grow() {
  const uint64_t capacity = g_Bound.capacity == 0 ? kFirstCapacity : 2 * g_Bound.capacity;
  auto* entries = static_cast<BoundEntry*>(AllocSFill(static_cast<int64_t>(capacity * sizeof(BoundEntry)), 0));
  BoundEntry* old = g_Bound.entries;
  const uint64_t oldCapacity = g_Bound.capacity;
  g_Bound.entries = entries;
  g_Bound.capacity = capacity;
  for (uint64_t i = 0; i < oldCapacity; ++i)
    if (old[i].header != 0) *Find(old[i].header) = old[i];
  if (old != nullptr) FreeS(old);
}

// Under the lock: takes header's entry out (linear probing: the entries
// after it that would no longer be found move up). False when it has none.
bool Take(uint64_t header, BoundEntry* out) {
  if (g_Bound.count == 0) return false;
  BoundEntry* e = Find(header);
  if (e->header == 0) return false;
  *out = *e;
  const uint64_t mask = g_Bound.capacity - 1;
  uint64_t hole = static_cast<uint64_t>(e - g_Bound.entries);
  for (uint64_t i = (hole + 1) & mask; g_Bound.entries[i].header != 0; i = (i + 1) & mask) {
    const uint64_t home = HashOf(g_Bound.entries[i].header) & mask;
    // The entry at i stays where its probe from home passes no hole.
    const bool stays = hole <= i ? (home > hole && home <= i) : (home > hole || home <= i);
    if (stays) continue;
    g_Bound.entries[hole] = g_Bound.entries[i];
    hole = i;
  }
  g_Bound.entries[hole] = BoundEntry{};
  __atomic_store_n(&g_Bound.count, g_Bound.count - 1, __ATOMIC_RELAXED);
  __atomic_store_n(&g_Bound.epoch, g_Bound.epoch + 1, __ATOMIC_RELEASE);
  return true;
}

// Under the lock: appends a kept block.
void Keep(const KeptEntry& k) { g_Bound.kept.Push(k); }

// The calling thread as a binder now: its context's block of frames and
// that block's top.
Binder Self(const ThreadContext* tc) {
  const uint64_t frames = tc != nullptr ? tc->StackDataRec : 0;
  if (frames < kPlausibleAddressMin) return Binder{CurThreadId(), 0, 0, 1, 0};
  const uint64_t top = __atomic_load_n(&reinterpret_cast<const ExecPageBlock*>(frames)->Top, __ATOMIC_RELAXED);
  // The frame the cell goes to is the current one, in that block unless the
  // callee's frame lies on the machine stack.
  const uint64_t area = frames + sizeof(ExecPageBlock);
  const uint64_t outside = tc->FrameLink >= area && tc->FrameLink < area + top ? 0 : 1;
  return Binder{CurThreadId(), frames, top, 0, outside};
}

// Whether every binding by of cells lo .. hi - 1 of h is known to have
// ended, as the calling thread sees it: only its own bindings, whose block
// of frames it reads. The top below the noted one ends them. With look,
// so does a look through the frames from the one that ends at the noted
// top (by its trailer) up to the top that finds no address among the
// cells: a call that holds one holds it in its parameter's slot. A cell
// bound from a frame outside the block (a leaf function's frame, which the
// machine stack holds) is in no frame such a look reads: only the top's
// fall below the noted one, the return of the frame that made the call,
// ends that binding.
bool Ended(const Binder& by, const VarrayHeader* h, uint64_t lo, uint64_t hi, bool look) {
  if (by.shared == kBinderGone) return true;
  if (by.shared != 0 || by.frames == 0 || by.thread != CurThreadId()) return false;
  const auto* frames = reinterpret_cast<const ExecPageBlock*>(by.frames);
  const uint64_t top = __atomic_load_n(&frames->Top, __ATOMIC_RELAXED);
  if (top < by.top) return true;
  constexpr uint64_t kLongestLook = 65536;
  if (!look || by.outside != 0 || by.top < 8 || top - by.top > kLongestLook) return false;
  const auto* area = reinterpret_cast<const uint8_t*>(frames + 1);
  uint32_t size = 0;
  std::memcpy(&size, area + by.top - 4, 4);
  if (size < 8 || size > by.top || size > kLongestLook) return false;
  const uint64_t from = Word(&VarrayCells(const_cast<VarrayHeader*>(h))[lo]);
  const uint64_t to = Word(&VarrayCells(const_cast<VarrayHeader*>(h))[hi > lo ? hi : lo + 1]);
  for (uint64_t at = (by.top - size) & ~uint64_t{7}; at + 8 <= top; at += 8) {
    uint64_t word = 0;
    std::memcpy(&word, area + at, 8);
    if (word >= from && word < to) return false;
  }
  return true;
}

void Merge(Binder* into, const Binder& by) {
  if (into->shared == kBinderGone) {
    *into = by;
    return;
  }
  if (into->thread != by.thread || into->frames != by.frames || by.shared != 0) {
    into->shared = 1;
  } else if (by.top < into->top) {
    into->top = by.top;
  }
  into->outside |= by.outside;
}

// The end of a thread that noted a binding: its frames go (their block may
// be freed, its id taken by a later thread), and every binding it made ends
// with them. Its notes and kept blocks say so, so that the next release or
// replacement on any thread gives those blocks back rather than keeping them
// for a thread that will never release them, and no later thread reads the
// freed frames as its own.
struct BinderEnd {
  uint64_t thread = 0;
  ~BinderEnd() {
    if (thread == 0 || ExecProcessEnding()) return;
    Lock();
    for (uint64_t i = 0; i < g_Bound.capacity; ++i) {
      Binder& by = g_Bound.entries[i].by;
      if (g_Bound.entries[i].header != 0 && by.shared == 0 && by.thread == thread) by.shared = kBinderGone;
    }
    for (uint64_t i = 0; i < g_Bound.kept.count; ++i) {
      Binder& by = g_Bound.kept[i].by;
      if (by.shared == 0 && by.thread == thread) by.shared = kBinderGone;
    }
    Unlock();
  }
};
thread_local BinderEnd t_BinderEnd;

// Under the lock: takes out up to n kept blocks of the calling thread whose
// bindings have ended and whose bound cells hold nothing to give back.
uint64_t TakeEnded(KeptEntry* out, uint64_t n) {
  uint64_t taken = 0;
  for (uint64_t i = 0; i < g_Bound.kept.count && taken < n;) {
    const KeptEntry& k = g_Bound.kept[i];
    const Variant* cells = VarrayCells(reinterpret_cast<VarrayHeader*>(k.block));
    if (!Ended(k.by, reinterpret_cast<const VarrayHeader*>(k.block), k.lo, k.hi, true) ||
        (k.lo < k.hi && ArrNextReleasedCell(cells, k.lo, k.hi) < k.hi)) {
      ++i;
      continue;
    }
    out[taken++] = k;
    g_Bound.kept.RemoveAt(i);
  }
  return taken;
}

// Takes out the kept blocks that match, in batches, gives back what stores
// through a reference left in their bound cells and retires them. What is
// left there is nobody's else; a release may run destructors and release
// other arrays, so nothing here is held meanwhile.
template <typename Match>
void GiveBackKept(Match match) {
  constexpr uint64_t kBatch = 16;
  for (;;) {
    KeptEntry batch[kBatch];
    uint64_t n = 0;
    Lock();
    for (uint64_t i = 0; i < g_Bound.kept.count && n < kBatch;) {
      if (!match(g_Bound.kept[i])) {
        ++i;
        continue;
      }
      batch[n++] = g_Bound.kept[i];
      g_Bound.kept.RemoveAt(i);
    }
    Unlock();
    for (uint64_t b = 0; b < n; ++b) {
      auto* block = reinterpret_cast<VarrayHeader*>(batch[b].block);
      Variant* cells = VarrayCells(block);
      for (uint64_t i = ArrNextReleasedCell(cells, batch[b].lo, batch[b].hi); i < batch[b].hi;
           i = ArrNextReleasedCell(cells, i + 1, batch[b].hi))
        ClearVariant(&cells[i]);
      ArrQuarantineRetire(block, batch[b].bytes);
    }
    if (n < kBatch) return;
  }
}

}  // namespace

namespace zav::exec {

bool ArrNoteBoundCell(TScriptExec* exec, uint64_t slot, VarrayHeader* h, uint64_t k, uint64_t argSlot) {
  if (__builtin_expect(__atomic_load_n(&g_BindHook, __ATOMIC_RELAXED) != nullptr, 0))
    if (void (*hook)() = __atomic_exchange_n(&g_BindHook, nullptr, __ATOMIC_ACQ_REL); hook != nullptr) hook();
  const uint64_t header = Word(h);
  const ThreadContext* tc = platform_installed_tc();
  const Binder by = Self(tc);
  LastBound& last = t_LastBound;
  if (!(last.header == header && k >= last.lo && k <= last.hi && by.shared == 0 && by.frames == last.frames &&
        by.top >= last.top && by.outside <= last.outside &&
        __atomic_load_n(&g_Bound.epoch, __ATOMIC_ACQUIRE) == last.epoch)) {
    if (by.shared == 0) t_BinderEnd.thread = by.thread;
    Lock();
    if (2 * (g_Bound.count + 1) > g_Bound.capacity) Grow();
    BoundEntry* e = Find(header);
    if (e->header == 0) {
      *e = BoundEntry{header, slot, k, k, by};
      __atomic_store_n(&g_Bound.count, g_Bound.count + 1, __ATOMIC_RELAXED);
    } else {
      e->slot = slot;
      if (k < e->lo) e->lo = k;
      if (k > e->hi) e->hi = k;
      Merge(&e->by, by);
    }
    last = LastBound{header, e->lo, e->hi, g_Bound.epoch, e->by.shared == 0 ? e->by.frames : ~uint64_t{0},
                     e->by.top, e->by.outside};
    Unlock();
    // The access found the cell before the note: a replacement meanwhile
    // retired h, or kept it with its cell emptied, without this note. The
    // replacer publishes the new block before it looks at the count, this
    // looks at the table after the count: one of the two sees the other.
    // A binding the note this thread made last covers needs no fence of
    // its own: that note stood in the table before the fence that followed
    // it, so a replacement either finds it (and keeps h, whose cells the
    // note covers) or published its block before that fence, and the
    // access, made after it, found the cell in the new block.
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
  }
  if (ArrTableWord(exec, slot) == header) {
    if (argSlot != 0 && tc != nullptr) NoteMadeSlot(tc->FrameLink, argSlot, FramesEnd(tc, tc->FrameLink));
    return true;
  }
  // Every note of h since is as late as this one: its binder looks again
  // too. The block goes as the replacement decided.
  BoundEntry e{};
  Lock();
  (void)Take(header, &e);
  Unlock();
  return false;
}

bool ArrKeepBoundBlock(uint64_t slot, VarrayHeader* h, VarrayHeader* fresh, const uint64_t* words, uint64_t num,
                       uint64_t bytes, ArrGap gap) {
  // The new block is in the table: a binder that counted its note before
  // this load finds the table changed when it looks again (NoteBoundCell),
  // and one that did not is seen here.
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  if (__atomic_load_n(&g_Bound.count, __ATOMIC_RELAXED) == 0 && g_Bound.kept.Count() == 0)
    return false;
  constexpr uint64_t kBatch = 16;
  KeptEntry ended[kBatch];
  BoundEntry e{};
  Lock();
  const uint64_t n = TakeEnded(ended, kBatch);
  bool kept = Take(Word(h), &e) && !Ended(e.by, h, e.lo, e.hi + 1, false);
  const uint64_t hi = e.hi + 1 < num ? e.hi + 1 : num;
  if (kept) Keep(KeptEntry{slot, ArrSlotGeneration(slot), Word(h), bytes, e.lo, hi, e.by});
  Unlock();
  for (uint64_t i = 0; i < n; ++i) ArrQuarantineRetire(reinterpret_cast<void*>(ended[i].block), ended[i].bytes);
  if (!kept) return false;
  // The bindings of the replacing thread alone follow their cells into the
  // copy, which is bound in h's stead (under the grow lock: no other
  // replacement of the array runs meanwhile). Where an insertion opened a
  // gap in the copy, or a deletion closed one, a cell past it is followed
  // to its index there, never by its old index, which names the cell the
  // gap moved into its place. A deleted cell's binding stays in h, whose
  // cell owns nothing: it names no cell of the array any more.
  if (e.by.shared == 0 && e.by.thread == CurThreadId() && CarryBoundSlots(h, fresh, e.lo, hi, gap)) {
    const uint64_t lo = gap.Moved(e.lo);
    const uint64_t last = gap.Moved(e.hi);
    Lock();
    if (2 * (g_Bound.count + 1) > g_Bound.capacity) Grow();
    BoundEntry* f = Find(Word(fresh));
    if (f->header == 0) {
      *f = BoundEntry{Word(fresh), slot, lo, last, e.by};
      __atomic_store_n(&g_Bound.count, g_Bound.count + 1, __ATOMIC_RELAXED);
    } else {
      if (lo < f->lo) f->lo = lo;
      if (last > f->hi) f->hi = last;
      Merge(&f->by, e.by);
    }
    Unlock();
  }
  ArrAloneForget(h);
  // The values moved to the copy: the bound cells here own none of them.
  // A cell in flight moves when its holder gives its hold back, and that
  // move empties it.
  Variant* cells = VarrayCells(h);
  for (uint64_t i = e.lo; i < hi; ++i)
    if (words == nullptr || ArrSlotInFlight(__atomic_load_n(&words[i], __ATOMIC_ACQUIRE) & ~kSlotMoved) == 0)
      std::memset(static_cast<void*>(&cells[i]), 0, sizeof(Variant));
  return true;
}

bool ArrReleaseBound(uint64_t slot, uint64_t gen, VarrayHeader* h, uint64_t bytes) {
  if (__atomic_load_n(&g_Bound.count, __ATOMIC_RELAXED) == 0 &&
      g_Bound.kept.Count() == 0)
    return false;
  BoundEntry dropped{};
  Lock();
  // A binding of h by one thread that has not ended: the callee released
  // the array one of whose cells it holds. The block stays out of the
  // quarantine, whose delay would give it to another array while the callee
  // still stores, kept for no array until the binding ends, as its thread
  // finds at a release of its own. Its cells were given back. Bindings of
  // two threads, or of code without a block of frames, never show their
  // end: their block goes to the quarantine as before.
  const bool orphan = Take(Word(h), &dropped) && dropped.by.shared == 0 &&
                      !Ended(dropped.by, h, dropped.lo, dropped.hi + 1, false);
  if (orphan) Keep(KeptEntry{kNoArray, 0, Word(h), bytes, dropped.lo, dropped.hi + 1, dropped.by});
  Unlock();
  GiveBackKept([slot, gen](const KeptEntry& k) { return k.slot == slot && k.gen == gen; });
  // This thread's blocks kept for no array whose bindings ended since.
  GiveBackKept([](const KeptEntry& k) {
    return k.slot == kNoArray &&
           Ended(k.by, reinterpret_cast<const VarrayHeader*>(k.block), k.lo, k.hi, true);
  });
  return orphan;
}

bool ArrBoundCell(const VarrayHeader* h, uint64_t i) {
  if (__atomic_load_n(&g_Bound.count, __ATOMIC_RELAXED) == 0 && g_Bound.kept.Count() == 0)
    return false;
  const uint64_t header = Word(h);
  bool bound = false;
  Lock();
  if (g_Bound.count != 0) {
    const BoundEntry* e = Find(header);
    bound = e->header == header && i >= e->lo && i <= e->hi;
  }
  for (uint64_t j = 0; !bound && j < g_Bound.kept.count; ++j) {
    const KeptEntry& k = g_Bound.kept[j];
    bound = k.block == header && i >= k.lo && i < k.hi;
  }
  Unlock();
  return bound;
}

bool ArrBoundFrom(const VarrayHeader* h, uint64_t i) {
  if (__atomic_load_n(&g_Bound.count, __ATOMIC_RELAXED) == 0) return false;
  const uint64_t header = Word(h);
  bool bound = false;
  Lock();
  const BoundEntry* e = g_Bound.count != 0 ? Find(header) : nullptr;
  if (e != nullptr && e->header == header && e->hi >= i) bound = !Ended(e->by, h, e->lo, e->hi + 1, false);
  Unlock();
  return bound;
}

void ArrBindHookForTest(void (*hook)()) { __atomic_store_n(&g_BindHook, hook, __ATOMIC_RELEASE); }

uint64_t ArrBoundCountForTest() { return __atomic_load_n(&g_Bound.count, __ATOMIC_RELAXED); }
uint64_t ArrKeptCountForTest() { return g_Bound.kept.Count(); }

}  // namespace zav::exec
