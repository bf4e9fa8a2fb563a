// The array table and its locks, the header checks, growth, the retire
// quarantine, slot words and element locks, and the key table with its
// index.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "memory/heap/heap_internal.h"
#include "tests/exec/array_test_util.h"
#include "tests/exec/exec_test_util.h"

using namespace zav;
using namespace zav::exec;
using namespace array_test;
using value_test::Stderr;
using value_test::Stdout;

namespace {

uint64_t* Tbl(TScriptExec* exec) { return reinterpret_cast<uint64_t*>(exec->VarrayTbl); }

// ---- Array numbers ------------------------------------------------------------------

using ArrayTable = ArrayTest;

TEST_F(ArrayTable, NumbersStartAtOneAndTheTableGrowsAt512KeepingItsWords) {
  Variant v{};
  NewVarray(&v);
  EXPECT_EQ(v.type, kTypeArray);
  EXPECT_EQ(v.value, 1u);
  ASSERT_NE(exec_->VarrayTbl, 0u);
  NewVarray(&v);
  EXPECT_EQ(v.value, 2u);
  Tbl(exec_)[1] = 0x123456789;  // a word the growth must keep
  const uint64_t first_table = exec_->VarrayTbl;
  for (uint64_t n = 3; n <= 511; ++n) NewVarray(&v);
  EXPECT_EQ(exec_->VarrayTbl, first_table);
  NewVarray(&v);
  EXPECT_EQ(v.value, 512u);
  EXPECT_NE(exec_->VarrayTbl, first_table);
  EXPECT_EQ(Tbl(exec_)[1], 0x123456789u);
  EXPECT_EQ(Tbl(exec_)[511], 0u);
  Tbl(exec_)[1] = 0;
}

TEST_F(ArrayTable, ReleasedNumbersComeBackLastInFirstOut) {
  Variant a[10] = {};
  for (Variant& v : a) Put(&v, {0}, 1);
  ASSERT_EQ(a[4].value, 5u);
  ASSERT_EQ(a[8].value, 9u);
  ArrElemRelease(&a[4], 0);
  ArrElemRelease(&a[8], 0);
  EXPECT_EQ(exec_->FreeHead, 9u);
  EXPECT_EQ(Tbl(exec_)[8], 5u);
  EXPECT_EQ(Tbl(exec_)[4], 5u);
  Variant v{};
  NewVarray(&v);
  EXPECT_EQ(v.value, 9u);
  NewVarray(&v);
  EXPECT_EQ(v.value, 5u);
  EXPECT_EQ(exec_->FreeHead, 0u);
  NewVarray(&v);
  EXPECT_EQ(v.value, 11u);
  for (Variant& x : a) ArrElemRelease(&x, 0);
}

TEST_F(ArrayTable, AFreeHeadPastTheCountIsDroppedWithAMessage) {
  Variant v{};
  NewVarray(&v);
  std::string out;
  for (int i = 0; i < 17; ++i) {
    exec_->FreeHead = 1000;
    out += Stdout([&] { NewVarray(&v); });
    EXPECT_EQ(exec_->FreeHead, 0u);
    EXPECT_EQ(v.value, static_cast<uint64_t>(i + 2));
  }
  EXPECT_NE(out.find("[VARRAY-FREELIST-CORRUPT] head=1000 VarrayNum=1 -> dropped, growing\n"),
            std::string::npos);
  size_t lines = 0;
  for (size_t p = out.find("CORRUPT"); p != std::string::npos; p = out.find("CORRUPT", p + 1))
    ++lines;
  EXPECT_EQ(lines, 16u);
}

TEST_F(ArrayTable, NewVarrayFreesAStringAndClearsTheLockBit) {
  Variant v{};
  value_test::SetTextVariant(&v, "text");
  NewVarray(&v);
  EXPECT_EQ(v.type, kTypeArray);
  EXPECT_EQ(v.value2, 0u);
  Variant w{kTypeInt | kVariantLockBit, 5, 0};
  NewVarray(&w);
  EXPECT_EQ(w.type, kTypeArray);
}

TEST_F(ArrayTable, GenerationsGrowTheTableAndKeepEarlierTablesInStep) {
  const uint64_t before = VarraySlotGeneration(5000);
  const uint64_t old_tables = ArrGenOldTablesForTest();
  const uint64_t capacity = ArrGenCapacityForTest();
  EXPECT_EQ(ArrGenBump(5000), before + 1);
  EXPECT_EQ(VarraySlotGeneration(5000), before + 1);
  EXPECT_GE(ArrGenCapacityForTest(), 8192u);
  if (capacity != 0 && capacity <= 5000) {
    EXPECT_EQ(ArrGenOldTablesForTest(), old_tables + 1);
  }
  EXPECT_EQ(VarraySlotGeneration(1u << 30), 0u);
}

TEST_F(ArrayTable, GrowLocksAreReentrantAndTheTryFormGivesUp) {
  const int64_t g = ArrGrowLockAcquire(0x305);
  EXPECT_EQ(g, 5);
  EXPECT_EQ(ArrGrowLockAcquire(5), 5);
  std::atomic<int> stage{0};
  std::thread other([&] {
    EXPECT_EQ(ArrGrowLockTryAcquire(0x105, 10), -1);
    stage = 1;
    EXPECT_EQ(ArrGrowLockAcquire(5), 5);
    stage = 2;
    ArrLockDepthDec(5);
  });
  while (stage.load() < 1) std::this_thread::yield();
  ArrLockDepthDec(5);
  // The lock is still held, so stage 2 cannot come however long the other
  // thread runs; the pause only gives a broken lock the chance to show.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(stage.load(), 1);  // still held after one level
  EXPECT_EQ(ArrHeldLockKind(), 2);
  ArrLockDepthDec(5);
  other.join();
  EXPECT_EQ(stage.load(), 2);
  EXPECT_EQ(ArrHeldLockKind(), 0);
}

TEST_F(ArrayTable, TheFreeListLockIsNamedToTheFaultHandler) {
  VarrayTableLock();
  EXPECT_EQ(ArrHeldLockKind(), 1);
  VarrayTableUnlock();
  EXPECT_EQ(ArrHeldLockKind(), 0);
}

// A number taken from the free list is published after its slot's word is
// cleared of the list's link: a thread that reads the variable without a
// lock and goes on to the table word never finds the link there. The phase
// word is odd while the round is set up (the variable cleared, the slot
// put on the list) and even while NewVarray runs; the reader judges only
// what it read within one even phase.
TEST_F(ArrayTable, ANumberFromTheFreeListIsPublishedAfterItsLinkIsCleared) {
  Variant v{};
  for (int i = 0; i < 4; ++i) NewVarray(&v);
  const uint64_t k = v.value;
  uint64_t* const tbl = Tbl(exec_);
  const uint64_t count = exec_->VarrayCount;
  std::atomic<uint64_t> phase{0};
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> links_seen{0};
  std::thread reader([&] {
    while (!stop.load(std::memory_order_acquire)) {
      const uint64_t before = phase.load(std::memory_order_acquire);
      if ((before & 1) != 0) continue;
      const uint64_t num = __atomic_load_n(&v.value, __ATOMIC_ACQUIRE);
      if (num == 0 || num > count) continue;
      const uint64_t word = __atomic_load_n(&tbl[num - 1], __ATOMIC_ACQUIRE);
      if (phase.load(std::memory_order_acquire) == before && word != 0 && word <= count)
        links_seen.fetch_add(1, std::memory_order_relaxed);
    }
  });
  for (int round = 0; round < 200000; ++round) {
    phase.fetch_add(1, std::memory_order_acq_rel);
    __atomic_store_n(&v.value, uint64_t{0}, __ATOMIC_RELEASE);
    VarrayTableLock();
    __atomic_store_n(&tbl[k - 1], k, __ATOMIC_RELEASE);  // the list's only link: itself
    exec_->FreeHead = k;
    VarrayTableUnlock();
    phase.fetch_add(1, std::memory_order_acq_rel);
    NewVarray(&v);
    ASSERT_EQ(v.value, k);
  }
  stop.store(true, std::memory_order_release);
  reader.join();
  EXPECT_EQ(links_seen.load(), 0u);
}

// ---- Header checks ------------------------------------------------------------------

TEST_F(ArrayTable, HeaderWordTests) {
  Variant v{};
  for (int i = 0; i < 3; ++i) NewVarray(&v);
  EXPECT_EQ(VarrayHdrIsPointer(0xFFFF), 0);
  EXPECT_EQ(VarrayHdrIsPointer(exec_->VarrayCount), 0);
  struct Case {
    uint64_t arr_num, capacity;
    int64_t sane;
  } cases[] = {{0x4000000, 0, 1}, {0x4000001, 0, 0}, {5, 3, 0}, {5, 0, 1}, {3, 0x4000001, 0}};
  for (const Case& c : cases) {
    VarrayHeader h{};
    h.ArrNum = c.arr_num;
    h.Capacity = c.capacity;
    EXPECT_EQ(VarrayHdrSane(reinterpret_cast<uint64_t>(&h)), c.sane)
        << c.arr_num << " " << c.capacity;
  }
  EXPECT_EQ(VarrayHdrSane(uint64_t{1} << 48), 0);
}

TEST_F(ArrayTable, TheStaleHeaderReportStopsAt64AndPrintsEvery1000th) {
  VarrayHeader h{};
  std::string err;
  for (int i = 1; i <= 1000; ++i) {
    const std::string one = Stderr([&] { ArrReportStaleHeader(&h, 3); });
    if (i <= 64 || i == 1000) {
      EXPECT_NE(one.find("[LIFE-BELT] VARRAY-STALE-HDR #" + std::to_string(i) + " "),
                std::string::npos);
    } else {
      EXPECT_EQ(one, "") << i;
    }
  }
}

TEST_F(ArrayTable, TheScratchBlockHoldsAtLeast16Cells) {
  VarrayHeader* h = ArrScratchBlock(3);
  EXPECT_EQ(h->ArrNum, 3u);
  EXPECT_EQ(h->Capacity, 16u);
  EXPECT_EQ(h->Owner, CurThreadId());
  h = ArrScratchBlock(20);
  EXPECT_EQ(h->Capacity, 20u);
  EXPECT_EQ(ArrScratchBlock(0)->ArrNum, 1u);
}

TEST_F(ArrayTable, LockFreeOffBits) {
  SetEnv("ZAV_ARR_LF_OFF", "3");
  EXPECT_EQ(ArrLockFreeOff(), 3);
  SetEnv("ZAV_ARR_LF_OFF", "2");
  EXPECT_EQ(ArrLockFreeOff(), 3);  // read once
  ArrSettingsResetForTest();
  EXPECT_EQ(ArrLockFreeOff(), 2);
}

// ---- Growth ---------------------------------------------------------------------------

// The S-heap total of a payload (the header's second word).
uint32_t HeapTotal(const void* payload) { return reinterpret_cast<const uint32_t*>(payload)[-1]; }

// An array filled one cell after the other through many growths, shared
// (element locks) or owned by the thread: some growths keep the block and
// some replace it, and in the end every cell holds what was stored in it
// (texts with their chunks), a read past them gives the empty cell, a
// store past the capacity leaves every cell it skips empty, and the slot
// words, where there are any, have a word for every cell of the capacity.
TEST_F(ArrayTable, AGrownArrayKeepsEveryCellAndReadsEmptyPastThem) {
  struct Case {
    bool owned;
    uint64_t cells;
  } cases[] = {{false, 70000}, {true, 70000}, {false, 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.owned ? "owned " : "shared ") + std::to_string(c.cells));
    Variant a{};
    Put(&a, {0}, 1);
    if (c.owned) HeaderOf(&a)->Owner = CurThreadId();
    auto is_text = [&](uint64_t i) { return i == 1 || i == 300 || i == c.cells - 1; };
    uint64_t kept = 0;
    uint64_t replaced = 0;
    for (uint64_t i = 0; i < c.cells; ++i) {
      const VarrayHeader* before = HeaderOf(&a);
      const uint64_t room = before->Capacity;
      if (is_text(i)) {
        Variant text{};
        value_test::SetTextVariant(&text, "cell " + std::to_string(i));
        ExecEqVariantWith(nullptr, SetCell(&a, {i}), &text, kTypeVariant, 0);
        ClearVariant(&text);
      } else {
        Put(&a, {i}, static_cast<int64_t>(3 * i + 1));
      }
      if (HeaderOf(&a) != before) {
        replaced += 1;
      } else if (HeaderOf(&a)->Capacity != room) {
        kept += 1;
      }
    }
    EXPECT_GE(kept, 1u);
    EXPECT_GE(replaced, 1u);
    VarrayHeader* h = HeaderOf(&a);
    ASSERT_EQ(h->ArrNum, c.cells);
    EXPECT_EQ(h->Owner, c.owned ? CurThreadId() : 0u);
    uint64_t wrong = 0;
    for (uint64_t i = 0; i < c.cells; ++i) {
      if (is_text(i)) {
        Variant* cell = GetCell(&a, {i});
        if (VariantTypeCode(cell) != kTypeString ||
            value_test::TextOf(StringSlot{cell->value, cell->value2}) != "cell " + std::to_string(i))
          wrong += 1;
        ArrDrainPendingElem();
      } else if (Read(&a, {i}) != static_cast<int64_t>(3 * i + 1)) {
        wrong += 1;
      }
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(Read(&a, {c.cells}), 0);
    // A store past the capacity skips cells: they and those past it are
    // empty, word for word.
    const uint64_t far = h->Capacity + 3;
    Put(&a, {far}, 5);
    h = HeaderOf(&a);
    ASSERT_EQ(h->ArrNum, far + 1);
    uint64_t dirty = 0;
    for (uint64_t i = c.cells; i < h->Capacity; ++i) {
      if (i == far) continue;
      const auto* w = reinterpret_cast<const uint64_t*>(&VarrayCells(h)[i]);
      dirty += (w[0] | w[1] | w[2]) != 0 ? 1 : 0;
    }
    EXPECT_EQ(dirty, 0u) << "cells past the last stored";
    EXPECT_EQ(Read(&a, {far}), 5);
    EXPECT_EQ(Read(&a, {far - 1}), 0);
    const uint64_t words = h->SlotWords;
    if (words > 1) {
      EXPECT_GE(HeapTotal(ArrSlotBlockStart(reinterpret_cast<uint64_t*>(words))) - 16,
                static_cast<uint64_t>(ArrSlotBlockBytes(h->Capacity)));
    }
    EXPECT_GE(HeapTotal(h) - 16, static_cast<uint64_t>(ArrBlockBytes(h->Capacity)));
    ArrElemRelease(&a, 0);
  }
}

// A growth that keeps the block is a growth all the same: made by a thread
// that does not own the array, it clears the owner. The slot words stay
// the block's, with the holds taken before it where they were: a script's
// slot lock resting, a read's hold in flight, each given back after it;
// the cell stays writable under a new hold.
TEST_F(ArrayTable, AGrowthInPlaceClearsAnotherThreadsOwnershipAndKeepsHolds) {
  Variant a{};
  for (uint64_t i = 0; i < 512; ++i) Put(&a, {i}, static_cast<int64_t>(i));
  VarrayHeader* h = HeaderOf(&a);
  ASSERT_EQ(h->Capacity, 512u);
  uint64_t locked = 300;
  uint64_t args[2] = {reinterpret_cast<uint64_t>(&a), reinterpret_cast<uint64_t>(&locked)};
  ASSERT_EQ(array_lock_slot(args), 1);
  Variant* held = GetCell(&a, {7});  // the thread's pending element
  ASSERT_EQ(held, &VarrayCells(h)[7]);
  auto* words = reinterpret_cast<uint64_t*>(h->SlotWords);
  const uint64_t self = CurThreadId();
  h->Owner = 12345;
  std::thread([&] {
    SetCurExec(exec_);
    Put(&a, {512}, 512);
    ArrFaultReset();
  }).join();
  ASSERT_EQ(HeaderOf(&a), h) << "the block was replaced, not grown in place";
  EXPECT_EQ(h->Capacity, 1024u);
  EXPECT_EQ(h->Owner, 0u);
  ASSERT_EQ(reinterpret_cast<uint64_t*>(h->SlotWords), words);
  EXPECT_EQ(words[7], self);
  EXPECT_EQ(words[locked], self | kSlotResting);
  EXPECT_EQ(words[512], 0u);
  ArrDrainPendingElem();
  EXPECT_EQ(words[7], 0u);
  EXPECT_EQ(array_release_slot(args), 1);
  EXPECT_EQ(words[locked], 0u);
  Put(&a, {7}, 70);
  EXPECT_EQ(Read(&a, {7}), 70);
  EXPECT_EQ(Read(&a, {512}), 512);
  EXPECT_EQ(Read(&a, {511}), 511);
  ArrElemRelease(&a, 0);
}

// ---- The retire quarantine ----------------------------------------------------------

class Quarantine : public ArrayTest {
 protected:
  void SetUp() override {
    ArrayTest::SetUp();
    ArrQuarSetClockForTest(&QuarClock::Read);
  }
};

// The flags of the mapping that holds address a, as the host lists them
// ("" when no mapping holds it).
std::string MappingFlags(uint64_t a) {
  std::ifstream maps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(maps, line)) {
    uint64_t from = 0;
    uint64_t to = 0;
    char dash = 0;
    std::istringstream head(line);
    if (line.find("VmFlags:") == 0) {
      if (inside) return line.substr(8) + " ";
      continue;
    }
    if (head >> std::hex >> from >> dash >> to && dash == '-') inside = from <= a && a < to;
  }
  return "";
}
bool HasFlag(uint64_t a, const char* flag) {
  return MappingFlags(a).find(std::string(" ") + flag + " ") != std::string::npos;
}

// Large blocks are backed by large pages where the host has them: the
// whole 2 MB pieces of a block and no page beyond them, given back to plain
// pages when the block is retired; a large array's cells are advised as it
// grows, and a small block is left alone.
TEST_F(ArrayTable, LargeBlocksAreAdvisedLargePagesAndRetiredToPlainOnes) {
  constexpr uint64_t kPiece = kArrLargePageBytes;
  void* probe = mmap(nullptr, 8 * kPiece, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(probe, MAP_FAILED);
  const uint64_t base = (reinterpret_cast<uint64_t>(probe) + kPiece - 1) & ~(kPiece - 1);
  if (madvise(reinterpret_cast<void*>(base), kPiece, MADV_HUGEPAGE) != 0 || !HasFlag(base, "hg")) {
    munmap(probe, 8 * kPiece);
    GTEST_SKIP() << "the host has no large pages to advise";
  }
  madvise(reinterpret_cast<void*>(base), kPiece, MADV_NOHUGEPAGE);
  struct Case {
    const char* name;
    uint64_t from;  // past base
    uint64_t bytes;
    uint64_t advised_from, advised_to;  // the pieces advised, past base (equal: none)
  };
  const Case cases[] = {
      {"less than a piece", 8, kPiece - 8, 0, 0},
      {"a piece from its start", 0, kPiece, 0, kPiece},
      {"two pieces less a word", 8, 2 * kPiece, kPiece, 2 * kPiece},
      {"across three pieces", 4096, 4 * kPiece - 4096, kPiece, 4 * kPiece},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const void* block = reinterpret_cast<const void*>(base + c.from);
    ArrAdviseLarge(block, c.bytes, true);
    for (uint64_t at = 0; at < 5 * kPiece; at += kPiece / 2) {
      const bool advised = at >= c.advised_from && at < c.advised_to;
      EXPECT_EQ(HasFlag(base + at, "hg"), advised) << "at " << at;
    }
    ArrAdviseLarge(block, c.bytes, false);
    for (uint64_t at = 0; at < 5 * kPiece; at += kPiece / 2) EXPECT_FALSE(HasFlag(base + at, "hg")) << at;
  }
  munmap(probe, 8 * kPiece);

  // An array grown past 8 MB of cells, cell by cell.
  Variant a{};
  const uint64_t cells = 400000;
  for (uint64_t i = 0; i < cells; ++i) Put(&a, {i}, static_cast<int64_t>(i));
  VarrayHeader* h = HeaderOf(&a);
  const uint64_t middle = reinterpret_cast<uint64_t>(&VarrayCells(h)[cells / 2]);
  EXPECT_TRUE(HasFlag(middle, "hg"));
  EXPECT_EQ(Read(&a, {cells - 1}), static_cast<int64_t>(cells - 1));
  ArrElemRelease(&a, 0);  // retired: plain pages again, while the block waits
  EXPECT_FALSE(HasFlag(middle, "hg"));
  Variant small{};
  Put(&small, {1000}, 1);
  EXPECT_FALSE(HasFlag(reinterpret_cast<uint64_t>(VarrayCells(HeaderOf(&small))), "hg"));
  ArrElemRelease(&small, 0);
}

// A block of cells or slot words whose page run holds whole 2 MB pieces
// is advised over that whole run as it is made, before anything is written
// there: the pieces past the block's end, which its growth in place fills,
// are large pages too. Retired, every piece of the run is plain again, and
// the cells read what was stored through every copy and growth.
TEST_F(ArrayTable, ALargeBlockIsAdvisedOverItsWholeRunAndRetiredWhole) {
  constexpr uint64_t kPiece = kArrLargePageBytes;
  void* probe = mmap(nullptr, 2 * kPiece, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(probe, MAP_FAILED);
  const uint64_t base = (reinterpret_cast<uint64_t>(probe) + kPiece - 1) & ~(kPiece - 1);
  const bool hosted = madvise(reinterpret_cast<void*>(base), kPiece, MADV_HUGEPAGE) == 0 && HasFlag(base, "hg");
  munmap(probe, 2 * kPiece);
  if (!hosted) GTEST_SKIP() << "the host has no large pages to advise";

  struct Run {
    uint64_t from, to;  // the whole pieces of a block's run
    uint64_t block_end;
  };
  // The whole pieces of the run of the page block at payload p, bytes long.
  auto run_of = [](const void* p, uint64_t bytes) {
    const uint64_t start = reinterpret_cast<uint64_t>(p) - 8;
    const uint64_t run = SPageRunBytes(p);
    return Run{(start + kPiece - 1) & ~(kPiece - 1), (start + run) & ~(kPiece - 1),
               reinterpret_cast<uint64_t>(p) + bytes};
  };
  auto pieces_flagged = [](const Run& r) {
    uint64_t n = 0;
    for (uint64_t at = r.from; at < r.to; at += kPiece) n += HasFlag(at, "hg") ? 1 : 0;
    return n;
  };
  Variant a{};
  std::vector<Run> seen;  // every block of cells and slot words, as made
  const void* last_cells = nullptr;
  const void* last_words = nullptr;
  bool beyond_end = false;  // a whole piece of a run lay past its block's end
  const uint64_t cells = 300000;  // the last block ends well short of its run
  for (uint64_t i = 0; i < cells; ++i) {
    Put(&a, {i}, static_cast<int64_t>(i ^ 0x5A));
    VarrayHeader* h = HeaderOf(&a);
    const uint64_t words = h->SlotWords;
    const void* slot_block = words >= 2 ? ArrSlotBlockStart(reinterpret_cast<uint64_t*>(words)) : nullptr;
    const struct {
      const void* block;
      const void** last;
      uint64_t bytes;
    } blocks[] = {{h, &last_cells, static_cast<uint64_t>(ArrBlockBytes(h->Capacity))},
                  {slot_block, &last_words, static_cast<uint64_t>(ArrSlotBlockBytes(h->Capacity))}};
    for (const auto& b : blocks) {
      if (b.block == nullptr || b.block == *b.last) continue;
      *b.last = b.block;
      const Run r = run_of(b.block, b.bytes);
      if (r.to <= r.from) continue;  // no whole piece: nothing to advise
      SCOPED_TRACE(i);
      EXPECT_EQ(pieces_flagged(r), (r.to - r.from) / kPiece);
      if (r.to > ((r.block_end + kPiece - 1) & ~(kPiece - 1))) beyond_end = true;
      seen.push_back(r);
    }
  }
  EXPECT_GE(seen.size(), 2u);  // cells and slot words at least
  EXPECT_TRUE(beyond_end);
  for (uint64_t i = 0; i < cells; i += 997) ASSERT_EQ(Read(&a, {i}), static_cast<int64_t>(i ^ 0x5A)) << i;
  EXPECT_EQ(Read(&a, {cells - 1}), static_cast<int64_t>((cells - 1) ^ 0x5A));
  ArrElemRelease(&a, 0);
  for (const Run& r : seen) EXPECT_EQ(pieces_flagged(r), 0u) << std::hex << r.from;
}

TEST_F(Quarantine, ABlockWaitsTheDelayAndLeavesWithALaterRetirementOrTheSweep) {
  void* a = AllocS(32);
  ArrQuarantineRetire(a, 0);
  ASSERT_EQ(ArrQuarCountForTest(), 1u);
  QuarClock::now += 999;
  ArrQuarantineSweep();
  EXPECT_EQ(ArrQuarCountForTest(), 1u);
  QuarClock::now += 1;
  void* b = AllocS(32);
  ArrQuarantineRetire(b, 0);
  EXPECT_EQ(ArrQuarCountForTest(), 1u);
  EXPECT_EQ(ArrQuarEntryForTest(0), reinterpret_cast<uint64_t>(b));
  QuarClock::now += 1000;
  ArrQuarantineSweep();
  EXPECT_EQ(ArrQuarCountForTest(), 0u);
}

// Blocks parked inside a bracket take the time the outermost bracket
// closes, later than their parking, and the clock is read once for them
// all; those that entered the ring before the close (64 at a time) are
// stamped by the first sweep or close after.
int64_t g_StampReads = 0;
int64_t CountedClock() {
  ++g_StampReads;
  return QuarClock::now;
}

TEST_F(Quarantine, BlocksParkedInABracketWaitTheDelayFromItsClose) {
  ArrQuarSetClockForTest(&CountedClock);
  g_StampReads = 0;
  void* a = AllocS(32);
  void* b = AllocS(32);
  ArrQuarStampBegin();
  ArrQuarantinePut(a);
  ArrQuarStampBegin();
  QuarClock::now += 300;
  ArrQuarantinePut(b);
  ArrQuarStampEnd();
  EXPECT_EQ(g_StampReads, 0);
  QuarClock::now += 200;
  ArrQuarStampEnd();  // a and b: parked 500 and 200 ms ago, stamped now
  EXPECT_EQ(g_StampReads, 1);
  QuarClock::now += 999;
  ArrQuarantineSweep();
  EXPECT_EQ(ArrQuarCountForTest(), 2u) << "1499 ms after a was parked, 999 after the close";
  QuarClock::now += 1;
  ArrQuarantineSweep();
  EXPECT_EQ(ArrQuarCountForTest(), 0u);

  // 65 blocks: the first 64 enter the ring unstamped when the thread's list
  // fills, and a sweep stamps them; the last enters at the close.
  std::vector<void*> many;
  ArrQuarStampBegin();
  for (int i = 0; i < 65; ++i) {
    many.push_back(AllocS(32));
    ArrQuarantinePut(many.back());
  }
  EXPECT_EQ(ArrQuarCountForTest(), 64u);
  QuarClock::now += 100;
  ArrQuarantineSweep();
  EXPECT_EQ(ArrQuarCountForTest(), 64u);
  QuarClock::now += 999;
  ArrQuarStampEnd();  // the 64 waited 999 ms since the sweep's stamp
  EXPECT_EQ(ArrQuarCountForTest(), 65u);
  QuarClock::now += 1;
  ArrQuarantineSweep();
  EXPECT_EQ(ArrQuarCountForTest(), 1u);
  EXPECT_EQ(ArrQuarEntryForTest(0), reinterpret_cast<uint64_t>(many.back()));
  QuarClock::now += 999;
  ArrQuarantineSweep();
  EXPECT_EQ(ArrQuarCountForTest(), 0u);
  ArrQuarSetClockForTest(&QuarClock::Read);
}

// A release cut short by a jump closes the thread's brackets: later blocks
// are parked at once, and the one still held enters at the next close.
TEST_F(Quarantine, AForgottenBracketParksAtOnceAndItsHeldBlockLater) {
  void* a = AllocS(32);
  void* b = AllocS(32);
  ArrQuarStampBegin();
  ArrQuarStampBegin();
  ArrQuarantinePut(a);
  ArrQuarStampForget();
  ArrQuarantinePut(b);
  EXPECT_EQ(ArrQuarCountForTest(), 1u);
  EXPECT_EQ(ArrQuarEntryForTest(0), reinterpret_cast<uint64_t>(b));
  ArrQuarStampEnd();  // no bracket open: nothing
  EXPECT_EQ(ArrQuarCountForTest(), 1u);
  ArrQuarStampBegin();
  ArrQuarStampEnd();
  EXPECT_EQ(ArrQuarCountForTest(), 2u);
  EXPECT_EQ(ArrQuarEntryForTest(1), reinterpret_cast<uint64_t>(a));
  QuarClock::now += 1000;
  ArrQuarantineSweep();
  EXPECT_EQ(ArrQuarCountForTest(), 0u);
}

// Past the byte cap the oldest blocks leave before their age: at once while script code has run on one thread alone, else once
// they are older than the floor (200 ms), so that a reader on another
// thread that raced the release still reads the block.
TEST_F(Quarantine, PastTheByteCapTheOldestLeaveFirst) {
  const int64_t seen = HeapSecondThreadSeen();
  SetEnv("ZAV_ARR_QUAR_CAP_MB", "1");
  for (const bool oneThread : {true, false}) {
    ArrSettingsResetForTest();
    ArrQuarantineDrainForTest();
    HeapSecondThreadSetForTest(oneThread ? 0 : 1);
    std::vector<void*> blocks;
    for (int i = 0; i < 4; ++i) {
      blocks.push_back(AllocS(400000));
      ArrQuarantineRetire(blocks.back(), 0);
    }
    if (oneThread) {
      EXPECT_EQ(ArrQuarCountForTest(), 2u) << "blocks 0 and 1 left as 2 and 3 came";
      EXPECT_EQ(ArrQuarEntryForTest(0), reinterpret_cast<uint64_t>(blocks[2]));
      EXPECT_LE(ArrQuarBytesForTest(), 1048576u);
      ArrQuarantineRetire(AllocS(3000000), 0);  // more than the cap alone: it leaves too
      EXPECT_EQ(ArrQuarCountForTest(), 0u);
      EXPECT_EQ(ArrQuarBytesForTest(), 0u);
    } else {
      EXPECT_EQ(ArrQuarCountForTest(), 4u) << "younger than the floor: kept";
      QuarClock::now += 200;
      ArrQuarantineSweep();
      EXPECT_EQ(ArrQuarCountForTest(), 2u);
      EXPECT_EQ(ArrQuarEntryForTest(0), reinterpret_cast<uint64_t>(blocks[2]));
      QuarClock::now += 800;
      ArrQuarantineSweep();
      EXPECT_EQ(ArrQuarCountForTest(), 0u) << "the delay has passed";
    }
  }
  HeapSecondThreadSetForTest(seen);
}

// Past the floor's reach the ring is bounded all the same: with a second
// thread and no time passing, once the blocks pass 16 MiB the oldest leave
// first at any age, while the latest stay parked and readable; a block
// larger than that alone stays until the floor.
TEST_F(Quarantine, WithASecondThreadTheOldestLeaveAtAnyAgePast16MiB) {
  const int64_t seen = HeapSecondThreadSeen();
  SetEnv("ZAV_ARR_QUAR_CAP_MB", "1");
  ArrSettingsResetForTest();
  ArrQuarantineDrainForTest();
  HeapSecondThreadSetForTest(1);
  constexpr uint64_t kBytes = 1000000;
  constexpr uint64_t kMost = 16u << 20;
  std::vector<uint8_t*> blocks;
  for (int i = 0; i < 40; ++i) {
    blocks.push_back(static_cast<uint8_t*>(AllocS(kBytes)));
    std::memset(blocks.back(), i + 1, kBytes);
    ArrQuarantineRetire(blocks.back(), 0);
    ASSERT_LE(ArrQuarBytesForTest(), kMost) << i;
  }
  const uint64_t held = ArrQuarCountForTest();
  EXPECT_GT(held * kBytes, kMost / 2);
  EXPECT_LT(held, 40u);
  for (uint64_t k = 0; k < held; ++k) {
    // The newest held, in their order, untouched.
    const uint64_t i = 40 - held + k;
    ASSERT_EQ(ArrQuarEntryForTest(k), reinterpret_cast<uint64_t>(blocks[i])) << k;
    EXPECT_EQ(blocks[i][0], i + 1);
    EXPECT_EQ(blocks[i][kBytes - 1], i + 1);
  }
  ArrQuarantineDrainForTest();
  void* big = AllocS(kMost + 4096);
  ArrQuarantineRetire(big, 0);
  EXPECT_EQ(ArrQuarCountForTest(), 1u) << "the newest alone may pass the bound";
  void* small = AllocS(64);
  ArrQuarantineRetire(small, 0);
  EXPECT_EQ(ArrQuarCountForTest(), 1u);
  EXPECT_EQ(ArrQuarEntryForTest(0), reinterpret_cast<uint64_t>(small));
  ArrQuarantineDrainForTest();
  HeapSecondThreadSetForTest(seen);
}

TEST_F(Quarantine, DelaySettings) {
  struct Case {
    const char* text;
    int64_t wait;      // ms after which a block is still parked
    int64_t expires;   // ms after which it has gone
  } cases[] = {{"0", -1, 0}, {"-5", 999, 1000}, {"600001", 999, 1000}, {"600000", 599999, 600000}};
  for (const Case& c : cases) {
    ArrSettingsResetForTest();
    SetEnv("ZAV_ARR_QUAR_MS", c.text);
    ArrQuarantineRetire(AllocS(16), 0);
    const int64_t start = QuarClock::now;
    if (c.wait >= 0) {
      QuarClock::now = start + c.wait;
      ArrQuarantineSweep();
      EXPECT_EQ(ArrQuarCountForTest(), 1u) << c.text;
    }
    QuarClock::now = start + c.expires;
    ArrQuarantineSweep();
    EXPECT_EQ(ArrQuarCountForTest(), 0u) << c.text;
  }
}

TEST_F(Quarantine, TheDuplicateCheckParksABlockOnceAndReports20Times) {
  SetEnv("ZAV_ARR_QUAR_DUPCHECK", "1");
  void* a = AllocS(16);
  ArrQuarantineRetire(a, 0);
  std::string err;
  for (int i = 0; i < 21; ++i) err += Stderr([&] { ArrQuarantineRetire(a, 0); });
  EXPECT_EQ(ArrQuarCountForTest(), 1u);
  size_t lines = 0;
  for (size_t p = err.find("[ARRQ-DUP] block="); p != std::string::npos;
       p = err.find("[ARRQ-DUP] block=", p + 1))
    ++lines;
  EXPECT_EQ(lines, 20u);
}

TEST_F(Quarantine, TheRingDoublesKeepingTheOrder) {
  std::vector<void*> blocks;
  for (int i = 0; i < 8193; ++i) {
    blocks.push_back(AllocS(16));
    ArrQuarantineRetire(blocks.back(), 0);
  }
  EXPECT_EQ(ArrQuarCapacityForTest(), 16384u);
  ASSERT_EQ(ArrQuarCountForTest(), 8193u);
  for (uint64_t i = 0; i < 8193; i += 1024)
    EXPECT_EQ(ArrQuarEntryForTest(i), reinterpret_cast<uint64_t>(blocks[i]));
  EXPECT_EQ(ArrQuarEntryForTest(8192), reinterpret_cast<uint64_t>(blocks[8192]));
}

TEST_F(Quarantine, BackingDiagnostics) {
  SetEnv("ZAV_ARR_BACKING_DIAG", "2");
  auto* a = static_cast<uint8_t*>(AllocSFill(64, 0x11));
  auto* b = static_cast<uint8_t*>(AllocSFill(64, 0x11));
  ArrQuarantineRetire(a, 64);
  ArrQuarantineRetire(b, 0);
  EXPECT_EQ(a[0], 0xCB);
  EXPECT_EQ(a[63], 0xCB);
  EXPECT_EQ(b[0], 0x11);
  ArrSettingsResetForTest();
  SetEnv("ZAV_ARR_BACKING_DIAG", "1");
  ArrQuarantineDrainForTest();
  void* c = AllocS(64);
  ArrQuarantineRetire(c, 64);
  EXPECT_EQ(ArrQuarCountForTest(), 0u);  // never freed
  ArrQuarantinePut(AllocS(16));            // object blocks park all the same
  EXPECT_EQ(ArrQuarCountForTest(), 1u);
}

TEST_F(Quarantine, ARetirementFreesAtMost64AndTheSweepTheRest) {
  for (int i = 0; i < 100; ++i) ArrQuarantineRetire(AllocS(16), 0);
  QuarClock::now += 1000;
  ArrQuarantineRetire(AllocS(16), 0);
  EXPECT_EQ(ArrQuarCountForTest(), 37u);
  ArrQuarantineSweep();
  EXPECT_EQ(ArrQuarCountForTest(), 1u);
}

// A retired block is never handed out again before its age: blocks of its
// size come from elsewhere while it waits, and a page block keeps its run
// allocated until the age has passed; then the run goes back.
TEST_F(Quarantine, ARetiredBlockIsNotReusedBeforeItsAge) {
  for (const int64_t size : {48, 60000}) {
    SCOPED_TRACE(size);
    void* retired = AllocS(size);
    ArrQuarantineRetire(retired, static_cast<uint64_t>(size));
    std::vector<void*> taken;
    for (int round = 0; round < 2; ++round) {
      for (int i = 0; i < 64; ++i) {
        taken.push_back(AllocS(size));
        EXPECT_NE(taken.back(), retired);
      }
      for (void* p : taken) FreeS(p);
      taken.clear();
      QuarClock::now += 499;
      ArrQuarantineSweep();
      EXPECT_EQ(ArrQuarCountForTest(), 1u);
      if (size > 4096) {
        EXPECT_EQ(mm::PgRunAllocated(reinterpret_cast<uint64_t>(retired) - 8), 1);
      }
    }
    QuarClock::now += 2;
    ArrQuarantineSweep();
    EXPECT_EQ(ArrQuarCountForTest(), 0u);
    if (size > 4096) {
      EXPECT_EQ(mm::PgRunAllocated(reinterpret_cast<uint64_t>(retired) - 8), 0);
    }
  }
}

// ---- Slot words and element locks ---------------------------------------------------

using SlotWords = ArrayTest;

TEST_F(SlotWords, TheBlockHasOneWordPerCellOfTheRoom) {
  VarrayHeader* empty = NewHeader(0, 0);
  ASSERT_NE(ArrGetSlotWords(empty), nullptr);
  VarrayHeader* roomy = NewHeader(3, 16);
  uint64_t* words = ArrGetSlotWords(roomy);
  ASSERT_NE(words, nullptr);
  EXPECT_EQ(ArrGetSlotWords(roomy), words);
  VarrayHeader* stale = NewHeader(3, 16);
  stale->ArrNum = 10;
  stale->Capacity = 4;
  std::string err;
  err = Stderr([&] { EXPECT_EQ(ArrGetSlotWords(stale), nullptr); });
  EXPECT_NE(err.find("[LIFE-BELT] VARRAY-STALE-HDR #1 "), std::string::npos);
  EXPECT_EQ(stale->SlotWords, 0u);
  VarrayHeader* plain = NewHeader(2, 0);
  ArrCloseSlotWords(plain);
  EXPECT_EQ(plain->SlotWords, 1u);
  EXPECT_EQ(ArrQuarCountForTest(), 0u);
  EXPECT_EQ(ArrGetSlotWords(plain), nullptr);
  EXPECT_EQ(plain->SlotWords, 1u);
  ArrCloseSlotWords(roomy);
  EXPECT_EQ(ArrQuarCountForTest(), 1u);
}

TEST_F(SlotWords, WhoNeedsElementLocks) {
  VarrayHeader h{};
  EXPECT_EQ(ArrNeedsElemLock(nullptr), 0);
  EXPECT_EQ(ArrNeedsElemLock(&h), 1);
  h.Owner = CurThreadId();
  EXPECT_EQ(ArrNeedsElemLock(&h), 0);
  h.Owner = CurThreadId() + 1;
  EXPECT_EQ(ArrNeedsElemLock(&h), 1);
  h.RefNum = kVarrayFrozen | 1;
  EXPECT_EQ(ArrNeedsElemLock(&h), 0);
}

struct SlotArgs {
  Variant* v;
  uint64_t index;
  uint64_t args[2];
  SlotArgs(Variant* a, uint64_t i) : v(a), index(i) {
    args[0] = reinterpret_cast<uint64_t>(v);
    args[1] = reinterpret_cast<uint64_t>(&index);
  }
};

TEST_F(SlotWords, TheSlotBuiltIns) {
  Variant a{};
  Put(&a, {3}, 1);  // 4 cells
  SlotArgs c0(&a, 0);
  SlotArgs c1(&a, 1);
  SlotArgs past(&a, 4);
  EXPECT_EQ(array_slot_pinned(c0.args), 0);
  EXPECT_EQ(array_lock_slot(c0.args), 1);
  EXPECT_EQ(array_lock_slot(c0.args), 1);
  EXPECT_EQ(array_release_slot(c0.args), 1);
  exec_test::OnThread([&] {
    SetCurExec(exec_);
    EXPECT_EQ(array_lock_slot(c0.args), 1);  // one release freed it
    EXPECT_EQ(array_lock_slot(c1.args), 1);
  });
  EXPECT_EQ(array_lock_slot(c0.args), 0);    // held by the other thread
  EXPECT_EQ(array_release_slot(c0.args), 1);  // not ours: stays held
  EXPECT_EQ(array_lock_slot(c0.args), 0);
  EXPECT_EQ(array_lock_slot(past.args), 1);
  Variant text{};
  value_test::SetTextVariant(&text, "x");
  SlotArgs not_array(&text, 0);
  uint64_t out = 77;
  EXPECT_EQ(ArrSlotArg(not_array.args, &out), nullptr);
  EXPECT_EQ(out, 77u);
  EXPECT_EQ(array_lock_slot(not_array.args), 1);
  const std::string err = Stderr([&] { EXPECT_EQ(array_pin_sentinel(c1.args), 1); });
  EXPECT_NE(err.find("[SENTINEL-PIN] backing="), std::string::npos);
  EXPECT_EQ(array_slot_pinned(c1.args), 1);
  EXPECT_EQ(array_lock_slot(c1.args), 0);
  ClearVariant(&text);
  ArrElemRelease(&a, 0);
}

TEST_F(SlotWords, SlotPinnedCreatesNoBlock) {
  Variant a{};
  Put(&a, {1}, 1);
  Variant b{};
  Put(&b, {1}, 1);
  VarrayHeader* hb = HeaderOf(&b);
  ArrCloseSlotWords(hb);
  hb->SlotWords = 0;
  SlotArgs c(&b, 0);
  EXPECT_EQ(array_slot_pinned(c.args), 0);
  EXPECT_EQ(hb->SlotWords, 0u);
  EXPECT_EQ(array_release_slot(c.args), 0);
  EXPECT_EQ(hb->SlotWords, 0u);
  ArrElemRelease(&a, 0);
  ArrElemRelease(&b, 0);
}

TEST_F(SlotWords, ElementLocksSkipFrozenAndOwnArrays) {
  VarrayHeader* h = NewHeader(2, 0);
  h->RefNum = kVarrayFrozen;
  ArrElemLock(h, 0);
  EXPECT_EQ(h->SlotWords, 0u);
  h->RefNum = 0;
  h->Owner = CurThreadId();
  ArrElemLock(h, 0);
  EXPECT_EQ(h->SlotWords, 0u);
  h->Owner = 0;
  ArrElemLock(h, 1);
  ASSERT_GE(h->SlotWords, 2u);
  EXPECT_EQ(reinterpret_cast<uint64_t*>(h->SlotWords)[1], CurThreadId());
  EXPECT_EQ(ArrElemUnlock(h, 1), 1);
  EXPECT_EQ(ArrElemUnlock(h, 1), 0);
  ArrElemLock(h, 2);  // no slot word
  EXPECT_EQ(ArrElemUnlock(h, 2), 0);
}

TEST_F(SlotWords, ALeakedElementLockIsTakenOverWithAMessage) {
  VarrayHeader* h = NewHeader(1, 0);
  uint64_t* words = ArrGetSlotWords(h);
  words[0] = 4242;  // a holder that never gives the cell back
  // A few yields before the steal instead of millions: on a loaded machine
  // each yield may give the processor away for a while.
  const uint64_t yields = ArrElemLockStealAfterForTest(16);
  const std::string err = Stderr([&] { ArrElemLock(h, 0); });
  (void)ArrElemLockStealAfterForTest(yields);
  EXPECT_EQ(words[0], CurThreadId());
  EXPECT_NE(err.find("[ELEMLOCK-STEAL] idx=0 heldBy=4242 me="), std::string::npos);
  EXPECT_NE(err.find("leaked holder, stealing\n"), std::string::npos);
}

// ---- Keys ---------------------------------------------------------------------------

using Keys = ArrayTest;

TEST_F(Keys, TheIndexComesWithTheEighthKeyAndIsSizedByTheCount) {
  Variant a{};
  for (int i = 0; i < 7; ++i) Put(&a, {("k" + std::to_string(i)).c_str()}, i + 1);
  VarrayHeader* h = HeaderOf(&a);
  EXPECT_EQ(ArrKeyIndexGet(h), nullptr);
  EXPECT_EQ(ArrFindKey(h, "k6"), 6);
  Put(&a, {"k7"}, 8);
  h = HeaderOf(&a);
  const uint64_t* index = ArrKeyIndexGet(h);
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index[2], 32u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Read(&a, {("k" + std::to_string(i)).c_str()}), i + 1);
  for (int i = 8; i < 100; ++i) Put(&a, {("k" + std::to_string(i)).c_str()}, i + 1);
  h = HeaderOf(&a);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(ArrFindKey(h, ("k" + std::to_string(i)).c_str()), i);
  ArrDropKeyIndex(h);
  EXPECT_EQ(h->KeyIndex, 0u);
  index = ArrKeyIndexGet(h);
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index[2], 256u);
  EXPECT_EQ(Read(&a, {"k99"}), 100);
  EXPECT_EQ(ArrFindKey(h, nullptr), -1);
  EXPECT_EQ(ArrFindKey(h, "k"), -1);
  ArrElemRelease(&a, 0);
}

TEST_F(Keys, CollidingKeysAndPrefixes) {
  EXPECT_EQ(ArrKeyHash(""), 0xCBF29CE484222325u);
  EXPECT_EQ(ArrKeyHash("a"), 0xAF63DC4C8601EC8Cu);
  // Two keys on one slot of a 32-slot index.
  std::string first = "x0";
  std::string second;
  for (int i = 1; second.empty(); ++i) {
    const std::string k = "x" + std::to_string(i);
    if ((ArrKeyHash(k.c_str()) & 31) == (ArrKeyHash(first.c_str()) & 31)) second = k;
  }
  Variant a{};
  Put(&a, {"abc"}, 1);
  Put(&a, {first.c_str()}, 2);
  Put(&a, {second.c_str()}, 3);
  for (int i = 0; i < 5; ++i) Put(&a, {("p" + std::to_string(i)).c_str()}, 9);
  EXPECT_EQ(ArrKeyIndexGet(HeaderOf(&a))[2], 32u);
  EXPECT_EQ(Read(&a, {first.c_str()}), 2);
  EXPECT_EQ(Read(&a, {second.c_str()}), 3);
  EXPECT_EQ(ArrFindKey(HeaderOf(&a), "ab"), -1);
  Put(&a, {"\xc3\xa9t\xc3\xa9"}, 4);  // multi-byte text
  EXPECT_EQ(Read(&a, {"\xc3\xa9t\xc3\xa9"}), 4);
  ArrElemRelease(&a, 0);
}

TEST_F(Keys, ReservingWithoutAnIndexTakesATableOfTheNextSize) {
  VarrayHeader* h = NewHeader(0, 0);
  auto* keys = static_cast<uint64_t*>(AllocSFill(3 * 16, 0));
  h->KeyTable = reinterpret_cast<uint64_t>(keys);
  h->KeyCount = 3;
  uint64_t* t4 = ArrKeyTableReserve(h);
  EXPECT_NE(t4, keys);
  EXPECT_EQ(h->KeyTable, reinterpret_cast<uint64_t>(t4));
  EXPECT_EQ(ArrQuarCountForTest(), 1u);
  h->KeyCount = 10;
  auto* t10 = static_cast<uint64_t*>(AllocSFill(10 * 16, 0));
  h->KeyTable = reinterpret_cast<uint64_t>(t10);
  const uint64_t* t20 = ArrKeyTableReserve(h);
  EXPECT_NE(t20, t10);
  FreeS(t4);
}

}  // namespace
