// The bias of an array's slot words: the first thread that takes an element
// lock takes and gives back its holds with plain stores; another thread
// ends the bias and then waits for the holds like any other; a grower that
// holds the bias carries the holds and the cells into the new block.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/exec/array_probes.h"
#include "tests/exec/array_test_util.h"
#include "tests/exec/exec_test_util.h"

using namespace zav;
using namespace zav::exec;
using namespace array_test;

namespace {

using ElemBias = ArrayTest;

uint64_t* WordsOf(const Variant* a) { return reinterpret_cast<uint64_t*>(HeaderOf(a)->SlotWords); }

void Assign(Variant* cell, int64_t value) { ExecEqVariantWith(nullptr, cell, &value, kTypeInt, 0); }

void WaitForBias(uint64_t* words, uint64_t bias) {
  while (ArrSlotBias(words) != bias) std::this_thread::yield();
}

// Runs count(1, true) on a first thread and count(t + 2, false) on each
// joiner once the first has made 1000 rounds, then checks that no
// increment of the shared cell 0 or of a thread's own cell was lost.
template <class Count>
void CountWithJoiners(TScriptExec* exec, Variant* shared, int joiners, int64_t rounds,
                      const std::atomic<int64_t>& first_rounds, const Count& count) {
  std::thread first([&] {
    SetCurExec(exec);
    count(1, true);
  });
  std::vector<std::thread> others;
  for (int t = 0; t < joiners; ++t) {
    others.emplace_back([&, t] {
      SetCurExec(exec);
      while (first_rounds.load() < 1000) std::this_thread::yield();
      count(static_cast<uint64_t>(t + 2), false);
    });
  }
  first.join();
  for (std::thread& th : others) th.join();
  EXPECT_EQ(Read(shared, {0}), (joiners + 1) * rounds);
  for (int t = 1; t <= joiners + 1; ++t) EXPECT_EQ(Read(shared, {t}), rounds) << t;
}

TEST_F(ElemBias, AnotherThreadEndsTheBiasAndThenWaitsForTheHold) {
  Variant a{};
  Put(&a, {3}, 1);
  uint64_t* words = WordsOf(&a);
  const uint64_t self = CurThreadId();
  EXPECT_EQ(ArrSlotBias(words), self);
  Variant* cell = SetCell(&a, {1});  // held, biased, until the assignment
  EXPECT_EQ(words[1], self);
  std::atomic<int> stored{0};
  std::thread other([&] {
    SetCurExec(exec_);
    Variant* c = SetCell(&a, {1});
    stored = 1;
    Assign(c, static_cast<int64_t>(c->value) + 10);
    ArrFaultReset();
  });
  // The other thread ends the bias at once (this one is in no section) and
  // then waits for the cell, which this thread still holds.
  WaitForBias(words, kBiasShared);
  EXPECT_EQ(stored.load(), 0);
  EXPECT_EQ(__atomic_load_n(&words[1], __ATOMIC_ACQUIRE), self);  // the other thread tries it meanwhile
  Assign(cell, 5);
  other.join();
  EXPECT_EQ(stored.load(), 1);
  EXPECT_EQ(Read(&a, {1}), 15);
  EXPECT_EQ(words[1], 0u);
  // Shared for good: this thread's holds go by compare-and-swap now.
  EXPECT_EQ(ArrSlotBias(words), kBiasShared);
  Put(&a, {2}, 4);
  EXPECT_EQ(Read(&a, {2}), 4);
  EXPECT_EQ(words[2], 0u);
  ArrElemRelease(&a, 0);
}

// A thread inside its biased section is waited for: the ending thread
// marks the bias ending and goes on only once the section is left.
TEST_F(ElemBias, TheEndingThreadWaitsForAnOpenSection) {
  Variant a{};
  Put(&a, {2}, 1);
  uint64_t* words = WordsOf(&a);
  uint64_t* fast = ArrSlotFastForTest(words);
  __atomic_store_n(fast, uint64_t{1}, __ATOMIC_RELEASE);  // as if this thread were inside one
  std::atomic<int> stored{0};
  std::thread other([&] {
    SetCurExec(exec_);
    Put(&a, {0}, 9);
    stored = 1;
    ArrFaultReset();
  });
  while (ArrSlotBias(words) == CurThreadId()) std::this_thread::yield();
  // It cannot end while the section is open, nor store.
  EXPECT_EQ(ArrSlotBias(words), kBiasEnding);
  EXPECT_EQ(stored.load(), 0);
  __atomic_store_n(fast, uint64_t{0}, __ATOMIC_RELEASE);
  other.join();
  EXPECT_EQ(stored.load(), 1);
  EXPECT_EQ(ArrSlotBias(words), kBiasShared);
  EXPECT_EQ(Read(&a, {0}), 9);
  ArrElemRelease(&a, 0);
}

// A thread whose script faulted while it held an element (biased) gives
// the hold back in the fault reset: another thread then takes the cell at
// once (the slot built-in never waits).
TEST_F(ElemBias, AFaultedThreadsHoldIsGivenBack) {
  Variant a{};
  uint64_t index = 2;
  uint64_t args[2] = {reinterpret_cast<uint64_t>(&a), reinterpret_cast<uint64_t>(&index)};
  std::atomic<int> step{0};
  std::atomic<uint64_t> holder{0};
  std::thread faulted([&] {
    SetCurExec(exec_);
    holder = CurThreadId();
    Put(&a, {4}, 1);  // the array and its slot words: biased to this thread
    SetCell(&a, {2});
    step = 1;
    while (step.load() != 2) std::this_thread::yield();
    ArrFaultReset();  // the protected call that ran the script ends, faulted
  });
  while (step.load() != 1) std::this_thread::yield();
  uint64_t* words = WordsOf(&a);
  EXPECT_EQ(ArrSlotBias(words), holder.load());
  EXPECT_EQ(words[2], holder.load());
  step = 2;
  faulted.join();
  EXPECT_EQ(words[2], 0u);
  EXPECT_EQ(ArrSlotBias(words), holder.load());  // given back under the bias
  EXPECT_EQ(array_lock_slot(args), 1);            // ends the bias, takes the cell at once
  EXPECT_EQ(ArrSlotBias(words), kBiasShared);
  EXPECT_EQ(array_release_slot(args), 1);
  EXPECT_EQ(words[2], 0u);
  ArrElemRelease(&a, 0);
}

// The biased grower carries its own hold of a cell in flight into the new
// block, whose words keep the bias; the cell moves as the hold is given
// back, texts keep their chunks.
TEST_F(ElemBias, ABiasedGrowerCarriesItsHoldIntoTheNewBlock) {
  Variant a{};
  Put(&a, {0}, 0);  // one cell
  Variant text{};
  value_test::SetTextVariant(&text, "kept text");
  Variant* c1 = SetCell(&a, {1});  // two cells
  ExecEqVariantWith(nullptr, c1, &text, kTypeVariant, 0);
  ClearVariant(&text);
  uint64_t* old_words = WordsOf(&a);
  const uint64_t self = CurThreadId();
  ASSERT_EQ(ArrSlotBias(old_words), self);
  Variant* c0 = SetCell(&a, {0});
  c0->value = 41;  // written under the hold; the assignment's check has not run
  Variant* c2 = SetCell(&a, {2});  // grows the block while cell 0 is in flight
  uint64_t* words = WordsOf(&a);
  ASSERT_NE(words, old_words);
  EXPECT_EQ(ArrSlotBias(words), self);
  EXPECT_EQ(words[0], 0u);  // given back in the new block
  EXPECT_EQ(words[2], self);
  Assign(c2, 7);
  EXPECT_EQ(Read(&a, {0}), 41);
  EXPECT_EQ(Read(&a, {2}), 7);
  Variant* got = GetCell(&a, {1});
  ASSERT_EQ(VariantTypeCode(got), kTypeString);
  EXPECT_EQ(value_test::TextOf(StringSlot{got->value, got->value2}), "kept text");
  ArrDrainPendingElem();
  ArrElemRelease(&a, 0);
}

// A biased grower of a block whose slot words span pages (an odd count of
// them, so the last word has no pair): every old word is marked moved, the
// new words hold exactly what the old ones held (a script's resting lock at
// its index, nothing elsewhere), and every cell arrives, the one in flight
// as its hold is given back, texts with their chunks. A second growth with
// nothing held leaves the new words all free.
TEST_F(ElemBias, ABiasedGrowerPassesEveryWordAndCellOfALargeBlock) {
  constexpr uint64_t kCells = 1501;
  ArrGrowInPlaceOffForTest();  // the block's run has room: it would grow in place
  Variant a{};
  Put(&a, {kCells - 1}, static_cast<int64_t>((kCells - 1) * 3));  // one block of exactly kCells cells
  for (uint64_t i = 0; i + 1 < kCells; ++i) Put(&a, {i}, static_cast<int64_t>(i * 3));
  ASSERT_EQ(HeaderOf(&a)->Capacity, kCells);
  for (const uint64_t i : {uint64_t{3}, uint64_t{1000}, kCells - 1}) {
    Variant text{};
    value_test::SetTextVariant(&text, "text " + std::to_string(i));
    ExecEqVariantWith(nullptr, SetCell(&a, {i}), &text, kTypeVariant, 0);
    ClearVariant(&text);
  }
  uint64_t* old_words = WordsOf(&a);
  const uint64_t self = CurThreadId();
  ASSERT_EQ(ArrSlotBias(old_words), self);
  uint64_t locked = 1200;
  uint64_t args[2] = {reinterpret_cast<uint64_t>(&a), reinterpret_cast<uint64_t>(&locked)};
  ASSERT_EQ(array_lock_slot(args), 1);
  Variant* in_flight = SetCell(&a, {699});  // the cells move in two runs of odd lengths
  in_flight->value = 99;  // under the hold, before the assignment's check
  Variant* grown = SetCell(&a, {kCells});  // replaces the block while cell 699 is in flight
  uint64_t* words = WordsOf(&a);
  ASSERT_NE(words, old_words);
  EXPECT_EQ(ArrSlotBias(words), self);
  uint64_t unmarked = 0;
  for (uint64_t i = 0; i < kCells; ++i) unmarked += (old_words[i] & kSlotMoved) == 0 ? 1 : 0;
  EXPECT_EQ(unmarked, 0u);
  EXPECT_EQ(words[locked], self | kSlotResting);
  EXPECT_EQ(words[kCells], self);  // the growing store's own hold
  const uint64_t capacity = HeaderOf(&a)->Capacity;
  ASSERT_EQ(capacity, 2 * kCells);
  uint64_t stray = 0;
  for (uint64_t i = 0; i < capacity; ++i)
    if (i != locked && i != kCells && words[i] != 0) stray += 1;
  EXPECT_EQ(stray, 0u);  // the cell in flight was given back in the new block
  Assign(grown, 7);
  EXPECT_EQ(array_release_slot(args), 1);
  EXPECT_EQ(words[locked], 0u);
  for (uint64_t i = 0; i < kCells; ++i) {
    if (i == 3 || i == 1000 || i == kCells - 1) {
      Variant* got = GetCell(&a, {i});
      ASSERT_EQ(VariantTypeCode(got), kTypeString) << i;
      EXPECT_EQ(value_test::TextOf(StringSlot{got->value, got->value2}), "text " + std::to_string(i));
      ArrDrainPendingElem();
    } else {
      EXPECT_EQ(Read(&a, {i}), i == 699 ? 99 : static_cast<int64_t>(i * 3)) << i;
    }
  }
  EXPECT_EQ(Read(&a, {kCells}), 7);

  uint64_t* passed = words;
  Put(&a, {capacity}, 5);  // grows again, nothing held
  words = WordsOf(&a);
  ASSERT_NE(words, passed);
  unmarked = 0;
  for (uint64_t i = 0; i < capacity; ++i) unmarked += (passed[i] & kSlotMoved) == 0 ? 1 : 0;
  EXPECT_EQ(unmarked, 0u);
  stray = 0;
  for (uint64_t i = 0; i < HeaderOf(&a)->Capacity; ++i) stray += words[i] != 0 ? 1 : 0;
  EXPECT_EQ(stray, 0u);
  EXPECT_EQ(Read(&a, {699}), 99);
  EXPECT_EQ(Read(&a, {capacity}), 5);
  for (const uint64_t i : {uint64_t{3}, uint64_t{1000}, kCells - 1}) {
    Variant* got = GetCell(&a, {i});
    ASSERT_EQ(VariantTypeCode(got), kTypeString) << i;
    EXPECT_EQ(value_test::TextOf(StringSlot{got->value, got->value2}), "text " + std::to_string(i));
    ArrDrainPendingElem();
  }
  ArrElemRelease(&a, 0);
}

// A snapshot under the bias copies the cell inside the biased section: a
// free cell's word is not written, and a cell this thread holds (its store
// under way) is read as it stands. Once another thread has ended the bias,
// a snapshot of a cell that thread holds waits for it, through ArrayGet and
// through the entry of generated code alike.
TEST_F(ElemBias, SnapshotsUnderTheBiasAndAfterIt) {
  // The readers must wait for the holder however long the machine keeps
  // this thread from running: no waiter takes the hold for leaked here.
  const uint64_t steal_after = ArrElemLockStealAfterForTest(~uint64_t{0});
  Variant a{};
  Put(&a, {2}, 6);
  uint64_t* words = WordsOf(&a);
  const uint64_t self = CurThreadId();
  ASSERT_EQ(ArrSlotBias(words), self);
  EXPECT_EQ(GetCell(&a, {2}, true)->value, 6u);
  EXPECT_EQ(words[2], 0u);
  Variant* held = SetCell(&a, {1});
  held->value = 3;  // under the hold, before the assignment's check
  EXPECT_EQ(GetCell(&a, {1}, true)->value, 3u);
  EXPECT_EQ(words[1], self);  // still held by the store
  Assign(held, 4);
  EXPECT_EQ(words[1], 0u);

  std::atomic<int> step{0};
  std::thread other([&] {
    SetCurExec(exec_);
    Variant* c = SetCell(&a, {2});  // ends the bias, holds cell 2
    step = 1;
    while (step.load() != 2) std::this_thread::yield();
    Assign(c, 8);
    ArrFaultReset();
  });
  while (step.load() != 1) std::this_thread::yield();
  EXPECT_EQ(ArrSlotBias(words), kBiasShared);
  // One reader calls ArrayGet, one the entry of generated code.
  std::atomic<uint64_t> copied{0};
  std::atomic<uint64_t> entered{0};
  std::thread reader([&] {
    SetCurExec(exec_);
    copied = GetCell(&a, {2}, true)->value + 100;
  });
  std::thread entry_reader([&] {
    SetCurExec(exec_);
    uint64_t index = 2;
    const uint64_t pair[] = {0, reinterpret_cast<uint64_t>(&index)};
    int64_t drift = 0;
    entered = ArrayThunkProbe(reinterpret_cast<uint64_t>(&ArrayGetFromStack), 1 | 0x40000000, &a, pair, 1,
                              &drift)->value +
              100;
    ArrFaultReset();
  });
  for (int i = 0; i < 1000; ++i) std::this_thread::yield();
  EXPECT_EQ(copied.load(), 0u);  // the cell is held: no copy yet
  EXPECT_EQ(entered.load(), 0u);
  step = 2;
  other.join();
  reader.join();
  entry_reader.join();
  EXPECT_EQ(copied.load(), 108u);
  EXPECT_EQ(entered.load(), 108u);
  ArrElemRelease(&a, 0);
  ArrElemLockStealAfterForTest(steal_after);
}

// Increments of one cell by several threads are never lost while the bias
// of the first thread ends under them and the array grows: the first
// thread appends as it counts (growing the block under its bias), the
// others join once it has counted a while.
TEST_F(ElemBias, IncrementsAreNeverLostWhileTheBiasEndsAndTheArrayGrows) {
  constexpr int kJoiners = 4;
  constexpr int64_t kRounds = 20000;
  Variant shared{};
  std::atomic<int64_t> first_rounds{0};
  std::atomic<uint64_t> appended{0};
  auto count = [&](uint64_t own, bool append) {
    uint64_t at = 100;
    for (int64_t r = 0; r < kRounds; ++r) {
      for (const uint64_t i : {uint64_t{0}, own}) {
        Variant* cell = SetCell(&shared, {i});
        Assign(cell, static_cast<int64_t>(cell->value) + 1);
      }
      if (append && r % 4 == 0 && at < 40000) {
        Put(&shared, {at}, static_cast<int64_t>(at));
        appended = ++at;
      }
      if (append) first_rounds = r + 1;
    }
    ArrFaultReset();
  };
  Put(&shared, {kJoiners + 1}, 0);
  CountWithJoiners(exec_, &shared, kJoiners, kRounds, first_rounds, count);
  uint64_t lost = 0;
  for (uint64_t at = 100; at < appended.load(); ++at)
    if (Read(&shared, {at}) != static_cast<int64_t>(at)) lost += 1;
  EXPECT_EQ(lost, 0u);
  EXPECT_EQ(ArrSlotBias(WordsOf(&shared)), kBiasShared);
  ArrElemRelease(&shared, 0);
}

// The same through the entry of generated code: increments of one cell
// and appends by the first thread, every store made through the entry
// (with the stack aligned and 8 bytes off), are never lost while the bias
// of the first thread ends under the others' stores.
TEST_F(ElemBias, IncrementsThroughTheEntryAreNeverLostWhileTheBiasEnds) {
  constexpr int kJoiners = 3;
  constexpr int64_t kRounds = 20000;
  Variant shared{};
  std::atomic<int64_t> first_rounds{0};
  auto store = [&](uint64_t index, bool aligned) {
    const uint64_t pair[] = {0, reinterpret_cast<uint64_t>(&index)};
    int64_t drift = 0;
    Variant* cell = (aligned ? ArrayThunkProbeAligned : ArrayThunkProbe)(
        reinterpret_cast<uint64_t>(&ArraySetFromStack), 1, &shared, pair, 1, &drift);
    EXPECT_EQ(drift, 0);
    return cell;
  };
  auto count = [&](uint64_t own, bool first) {
    uint64_t at = 100;
    for (int64_t r = 0; r < kRounds; ++r) {
      for (const uint64_t i : {uint64_t{0}, own}) {
        Variant* cell = store(i, (r & 1) != 0);
        Assign(cell, static_cast<int64_t>(cell->value) + 1);
      }
      if (first && at < 10000) {
        Assign(store(at, false), static_cast<int64_t>(at));
        at += 1;
      }
      if (first) first_rounds = r + 1;
    }
    ArrFaultReset();
  };
  Put(&shared, {kJoiners + 1}, 0);
  CountWithJoiners(exec_, &shared, kJoiners, kRounds, first_rounds, count);
  uint64_t lost = 0;
  for (uint64_t at = 100; at < 10000; ++at)
    if (Read(&shared, {at}) != static_cast<int64_t>(at)) lost += 1;
  EXPECT_EQ(lost, 0u);
  EXPECT_EQ(ArrSlotBias(WordsOf(&shared)), kBiasShared);
  ArrElemRelease(&shared, 0);
}

// Appends by several threads at the end of one array, every store made
// through the entry of generated code: the first thread appends alone a
// while (its grow lock and slot words biased to it, the block grown as it
// goes), then the others append too, ending both biases under its appends.
// No cell is lost, cleared after its store or left out of the cells in
// use: every cell holds the value stored at its index.
TEST_F(ElemBias, AppendsByManyThreadsThroughTheEntryAreNeverLost) {
  constexpr int kThreads = 4;
  constexpr int64_t kRounds = 20000;
  Variant shared{};
  Put(&shared, {0}, 0);
  ArrGrowLockResetForTest((shared.value - 1) & 0xFF);
  std::atomic<int64_t> first_rounds{0};
  std::atomic<int64_t> stores{1};
  auto append = [&](int64_t t) {
    SetCurExec(exec_);
    for (int64_t r = 0; r < kRounds; ++r) {
      uint64_t index = __atomic_load_n(&HeaderOf(&shared)->ArrNum, __ATOMIC_ACQUIRE);
      const uint64_t pair[] = {0, reinterpret_cast<uint64_t>(&index)};
      int64_t drift = 0;
      Variant* cell = ArrayThunkProbe(reinterpret_cast<uint64_t>(&ArraySetFromStack), 1, &shared, pair, 1,
                                      &drift);
      Assign(cell, static_cast<int64_t>(index) * 8 + t);
      stores.fetch_add(1);
      if (t == 0) first_rounds = r + 1;
    }
    ArrFaultReset();
  };
  std::vector<std::thread> threads;
  threads.emplace_back(append, 0);
  for (int64_t t = 1; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (first_rounds.load() < 1000) std::this_thread::yield();
      append(t);
    });
  }
  for (std::thread& th : threads) th.join();
  const VarrayHeader* h = HeaderOf(&shared);
  ASSERT_GE(h->ArrNum, static_cast<uint64_t>(kRounds));
  EXPECT_LE(static_cast<int64_t>(h->ArrNum), stores.load());
  uint64_t wrong = 0;
  for (uint64_t i = 1; i < h->ArrNum; ++i) {
    const Variant& c = VarrayCells(const_cast<VarrayHeader*>(h))[i];
    if (VariantTypeCode(&c) != kTypeInt || c.value / 8 != i) wrong += 1;
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(g_GrowLocks[(shared.value - 1) & 0xFF].bias, kGrowBiasSharedForTest);
  ArrElemRelease(&shared, 0);
}

}  // namespace

namespace {

using GrowBias = ArrayTest;

// The grow lock of a slot is biased to its first taker, which holds it
// through the fast word; owner and depth read as for any hold.
TEST_F(GrowBias, TheFirstTakerHoldsItThroughItsFastWord) {
  constexpr uint64_t kSlot = 0x1C1;
  ArrGrowLockResetForTest(kSlot);
  GrowLockWord& w = g_GrowLocks[kSlot & 0xFF];
  const int64_t g = ArrGrowLockAcquire(kSlot);
  ASSERT_EQ(g, static_cast<int64_t>(kSlot & 0xFF));
  EXPECT_EQ(w.bias, CurThreadId());
  EXPECT_EQ(w.fast, 1u);
  EXPECT_EQ(w.owner, CurThreadId());
  EXPECT_EQ(ArrHeldLockKind(), 2);
  EXPECT_EQ(ArrGrowLockAcquire(kSlot), g);  // re-entrant
  EXPECT_EQ(w.depth, 2);
  ArrLockDepthDec(g);
  EXPECT_EQ(w.fast, 1u);
  ArrLockDepthDec(g);
  EXPECT_EQ(w.fast, 0u);
  EXPECT_EQ(w.owner, 0u);
  EXPECT_EQ(ArrHeldLockKind(), 0);
}

// Another thread ends the bias and waits for the biased hold; a bounded
// take that runs out meanwhile leaves the bias draining, and the next take
// ends it once the hold is given back.
TEST_F(GrowBias, AnotherThreadEndsTheBiasAndWaitsForTheHold) {
  constexpr uint64_t kSlot = 0x1C2;
  ArrGrowLockResetForTest(kSlot);
  GrowLockWord& w = g_GrowLocks[kSlot & 0xFF];
  const int64_t g = ArrGrowLockAcquire(kSlot);
  exec_test::OnThread([&] { EXPECT_EQ(ArrGrowLockTryAcquire(kSlot, 1000), -1); });
  EXPECT_EQ(w.bias, kGrowBiasDrainingForTest);
  EXPECT_EQ(w.owner, CurThreadId());
  std::atomic<int> taken{0};
  std::thread other([&] {
    const int64_t mine = ArrGrowLockAcquire(kSlot);
    taken = 1;
    EXPECT_EQ(w.owner, CurThreadId());
    ArrLockDepthDec(mine);
  });
  // Still held here: the other thread cannot have it.
  for (int i = 0; i < 1000; ++i) std::this_thread::yield();
  EXPECT_EQ(taken.load(), 0);
  ArrLockDepthDec(g);
  other.join();
  EXPECT_EQ(taken.load(), 1);
  EXPECT_EQ(w.bias, kGrowBiasSharedForTest);
  EXPECT_EQ(w.fast, 0u);
  EXPECT_EQ(w.owner, 0u);
  // Shared for good: this thread takes it by compare-and-swap now.
  const int64_t again = ArrGrowLockAcquire(kSlot);
  EXPECT_EQ(w.fast, 0u);
  EXPECT_EQ(w.owner, CurThreadId());
  ArrLockDepthDec(again);
}

// Exclusion by counts: a plain counter raised under the grow lock by the
// biased thread and by threads that join while it counts (ending the bias
// under its holds) loses nothing.
TEST_F(GrowBias, ExclusionHoldsWhileTheBiasEnds) {
  constexpr uint64_t kSlot = 0x1C3;
  constexpr int kJoiners = 4;
  constexpr uint64_t kRounds = 100000;
  ArrGrowLockResetForTest(kSlot);
  uint64_t counter = 0;
  std::atomic<uint64_t> first_rounds{0};
  auto count = [&](bool first) {
    for (uint64_t r = 0; r < kRounds; ++r) {
      const int64_t g = ArrGrowLockAcquire(kSlot);
      const uint64_t seen = counter;
      __atomic_signal_fence(__ATOMIC_SEQ_CST);
      counter = seen + 1;
      ArrLockDepthDec(g);
      if (first) first_rounds.store(r + 1, std::memory_order_relaxed);
    }
  };
  std::thread first([&] { count(true); });
  std::vector<std::thread> joiners;
  for (int t = 0; t < kJoiners; ++t) {
    joiners.emplace_back([&] {
      while (first_rounds.load(std::memory_order_relaxed) < 1000) std::this_thread::yield();
      count(false);
    });
  }
  first.join();
  for (std::thread& th : joiners) th.join();
  EXPECT_EQ(counter, (kJoiners + 1) * kRounds);
  EXPECT_EQ(g_GrowLocks[kSlot & 0xFF].bias, kGrowBiasSharedForTest);
}

// Appends and stores by several threads into one array through the typed
// store, as generated code makes a number's assignment: the first thread
// stores alone a while (its grow lock and slot words biased to it, so the
// typed store makes each store whole), then the others store too, ending
// both biases under its stores, which go on to the store entry and the
// assignment. No store is lost or torn, no hold is left: every cell holds
// the value stored at its index by one thread, and each thread's own cell
// its last value.
TEST_F(ElemBias, StoresByManyThreadsThroughTheTypedStoreAreNeverLost) {
  constexpr int kThreads = 4;
  constexpr int64_t kRounds = 20000;
  Variant shared{};
  for (uint64_t i = 0; i <= kThreads; ++i) Put(&shared, {i}, 0);
  ArrGrowLockResetForTest((shared.value - 1) & 0xFF);
  std::atomic<int64_t> first_rounds{0};
  auto store = [&](uint64_t index, int64_t value) {
    const uint64_t pair[] = {0, reinterpret_cast<uint64_t>(&index)};
    Variant* cell = TypedStoreProbe(reinterpret_cast<uint64_t>(&ArrayStoreTyped), &shared, pair, &value,
                                    kTypeInt, &ExecFuncTemplate);
    if (cell != nullptr) ExecEq_VARIANT_Body(cell, &value, kTypeInt, 0, nullptr);
  };
  auto run = [&](int64_t t) {
    SetCurExec(exec_);
    for (int64_t r = 0; r < kRounds; ++r) {
      uint64_t index = __atomic_load_n(&HeaderOf(&shared)->ArrNum, __ATOMIC_ACQUIRE);
      store(index, static_cast<int64_t>(index) * 8 + t);
      store(static_cast<uint64_t>(t) + 1, r);
      if (t == 0) first_rounds = r + 1;
    }
    ArrFaultReset();
  };
  std::vector<std::thread> threads;
  threads.emplace_back(run, 0);
  for (int64_t t = 1; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (first_rounds.load() < 1000) std::this_thread::yield();
      run(t);
    });
  }
  for (std::thread& th : threads) th.join();
  const VarrayHeader* h = HeaderOf(&shared);
  ASSERT_GE(h->ArrNum, static_cast<uint64_t>(kRounds));
  uint64_t wrong = 0;
  for (uint64_t i = kThreads + 1; i < h->ArrNum; ++i) {
    const Variant& c = VarrayCells(const_cast<VarrayHeader*>(h))[i];
    if (VariantTypeCode(&c) != kTypeInt || c.value / 8 != i || c.value2 != 0) wrong += 1;
  }
  EXPECT_EQ(wrong, 0u);
  for (int64_t t = 0; t < kThreads; ++t) EXPECT_EQ(Read(&shared, {static_cast<uint64_t>(t) + 1}), kRounds - 1);
  const uint64_t* words = WordsOf(&shared);
  uint64_t held = 0;
  for (uint64_t i = 0; i < h->ArrNum; ++i) held += (words[i] & ~kSlotResting) != 0 ? 1 : 0;
  EXPECT_EQ(held, 0u);
  EXPECT_EQ(ArrSlotBias(words), kBiasShared);
  ArrElemRelease(&shared, 0);
}

}  // namespace
