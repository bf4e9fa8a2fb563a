// The entries of generated code into the array services: subscripts
// pushed as (tag, address) pairs reach ArrayGet and ArraySet as their
// index lists, and the caller's stack comes back as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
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

using ArrayThunks = ArrayTest;

constexpr uint64_t kTagInt = 0;
constexpr uint64_t kTagVariant = 3;
constexpr uint64_t kReadFlag = 0x40000000;

uint64_t Entry(Variant* (*f)(uint64_t, Variant*, uint64_t, uint64_t)) {
  return reinterpret_cast<uint64_t>(f);
}

TEST_F(ArrayThunks, PairsBecomeTheIndexListOfBothRoutines) {
  Variant a{};
  int64_t row = 1;
  int64_t column = 2;
  const uint64_t pairs[] = {kTagInt, reinterpret_cast<uint64_t>(&row), kTagInt,
                            reinterpret_cast<uint64_t>(&column)};
  int64_t drift = -1;
  Variant* cell = ArrayThunkProbe(Entry(&ArraySetFromStack), 2, &a, pairs, 2, &drift);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(drift, 0);
  cell->type = kTypeInt;
  cell->value = 42;
  (void)ArrDrainPendingElem();
  EXPECT_EQ(Read(&a, {1, 2}), 42) << "the first pair is the outer subscript";

  drift = -1;
  Variant* read = ArrayThunkProbe(Entry(&ArrayGetFromStack), 2 | kReadFlag, &a, pairs, 2, &drift);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->value, 42u) << "a read (bit 30) gives the element's value";
  EXPECT_EQ(drift, 0);
  (void)ArrDrainPendingElem();

  // A subscript held in a variant (tag 3).
  Variant index{};
  index.type = kTypeInt;
  index.value = 1;
  const uint64_t byVariant[] = {kTagVariant, reinterpret_cast<uint64_t>(&index), kTagInt,
                                reinterpret_cast<uint64_t>(&column)};
  EXPECT_EQ(ArrayThunkProbe(Entry(&ArrayGetFromStack), 2, &a, byVariant, 2, &drift),
            GetCell(&a, {1, 2}));
  (void)ArrDrainPendingElem();
  ArrElemRelease(&a, 0);
}

TEST_F(ArrayThunks, AnImplausibleCountReadsNoSubscript) {
  Variant a{};
  Put(&a, {0}, 5);
  int64_t drift = -1;
  const uint64_t none[] = {0, 0};
  Variant* cell = ArrayThunkProbe(Entry(&ArrayGetFromStack), 0x3FFFFFFF, &a, none, 0, &drift);
  EXPECT_EQ(cell, &StaticEmptyCell);
  EXPECT_EQ(drift, 0);
  ArrElemRelease(&a, 0);
}

// The (tag, address) pairs of an index list, as generated code pushes them.
std::vector<uint64_t> PairsOf(const IndexList& list) {
  std::vector<uint64_t> pairs;
  for (uint64_t i = 0; i < list.size(); ++i) {
    pairs.push_back(list.data()[i].Kind);
    pairs.push_back(list.data()[i].Value);
  }
  return pairs;
}

// One subscript takes a way of its own through each entry (a jump with the
// stack aligned, a call with the pair pushed again when it is 8 bytes off)
// and several the copy loop: all reach the same cells as the routines
// called directly, with keys, nesting, reads with and without the read
// flag, and a read past the end.
TEST_F(ArrayThunks, OneSubscriptAndSeveralReachTheSameCells) {
  using Probe = Variant* (*)(uint64_t, uint64_t, Variant*, const uint64_t*, uint64_t, int64_t*);
  const struct {
    const char* name;
    Probe call;
  } probes[] = {{"8 off", &ArrayThunkProbe}, {"aligned", &ArrayThunkProbeAligned}};
  for (const auto& probe : probes) {
    SCOPED_TRACE(probe.name);
    struct Case {
      std::initializer_list<Ix> path;
      int64_t value;
    };
    const Case cases[] = {
        {{5}, 11}, {{0}, 12}, {{"k"}, 13}, {{1, 2}, 14}, {{2, "x", 0}, 15}, {{7}, 16},
    };
    Variant a{};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.value);
      IndexList list(c.path);
      const std::vector<uint64_t> pairs = PairsOf(list);
      int64_t drift = -1;
      Variant* cell = probe.call(Entry(&ArraySetFromStack), list.size(), &a, pairs.data(), list.size(),
                                 &drift);
      ASSERT_NE(cell, nullptr);
      EXPECT_EQ(drift, 0);
      ExecEqVariantWith(nullptr, cell, &c.value, kTypeInt, 0);
      EXPECT_EQ(Read(&a, c.path), c.value);

      drift = -1;
      Variant* held = probe.call(Entry(&ArrayGetFromStack), list.size(), &a, pairs.data(), list.size(),
                                 &drift);
      EXPECT_EQ(drift, 0);
      EXPECT_EQ(held, cell) << "a read without the flag gives the cell itself";
      (void)ArrDrainPendingElem();

      Variant* copy = probe.call(Entry(&ArrayGetFromStack), list.size() | kReadFlag, &a, pairs.data(),
                                 list.size(), &drift);
      EXPECT_EQ(drift, 0);
      ASSERT_NE(copy, nullptr);
      EXPECT_EQ(VariantTypeCode(copy), kTypeInt);
      EXPECT_EQ(static_cast<int64_t>(copy->value), c.value);
      (void)ArrDrainPendingElem();
    }
    EXPECT_EQ(Read(&a, {5}), 11) << "later stores leave earlier cells alone";
    EXPECT_EQ(Read(&a, {"k"}), 13);

    // A read past the end, one subscript: the empty cell.
    uint64_t past = 100;
    const uint64_t pair[] = {kTagInt, reinterpret_cast<uint64_t>(&past)};
    int64_t drift = -1;
    EXPECT_EQ(probe.call(Entry(&ArrayGetFromStack), 1 | kReadFlag, &a, pair, 1, &drift), &StaticEmptyCell);
    EXPECT_EQ(drift, 0);

    // The one subscript held in a variant.
    Variant index{};
    index.type = kTypeInt;
    index.value = 7;
    const uint64_t byVariant[] = {kTagVariant, reinterpret_cast<uint64_t>(&index)};
    Variant* read = probe.call(Entry(&ArrayGetFromStack), 1 | kReadFlag, &a, byVariant, 1, &drift);
    EXPECT_EQ(drift, 0);
    EXPECT_EQ(static_cast<int64_t>(read->value), 16);
    (void)ArrDrainPendingElem();
    ArrElemRelease(&a, 0);
  }
}

// Every tag but a key's (1) and a variant's (3) names a number, as the
// routines decode it: through the entry, the ways that take odd tags to
// the full access and even ones to the common one store into and read the
// same cell as ArraySet and ArrayGet given the same tag.
TEST_F(ArrayThunks, EveryTagButAKeyOrAVariantIsANumber) {
  const uint64_t tags[] = {0, 2, 4, 5, 7, 0x100000001, 0x100000003, 0x8000000000000000};
  Variant a{};
  for (int64_t i = 0; i < 4; ++i) Put(&a, {static_cast<uint64_t>(i)}, i);
  int64_t value = 100;
  for (uint64_t tag : tags) {
    SCOPED_TRACE(tag);
    for (uint64_t index : {uint64_t{2}, uint64_t{4}}) {  // a cell in use, an append
      SCOPED_TRACE(index);
      const uint64_t pair[] = {tag, reinterpret_cast<uint64_t>(&index)};
      const IndexDescriptor d{tag, 0, reinterpret_cast<uint64_t>(&index), 0};
      int64_t drift = -1;
      Variant* cell = ArrayThunkProbe(Entry(&ArraySetFromStack), 1, &a, pair, 1, &drift);
      EXPECT_EQ(drift, 0);
      ASSERT_EQ(cell, &VarrayCells(HeaderOf(&a))[index]);
      value += 1;
      ExecEqVariantWith(nullptr, cell, &value, kTypeInt, 0);
      EXPECT_FALSE(ArrState().Pending.Active) << "the assignment ended the hold";
      EXPECT_EQ(Read(&a, {index}), value);

      Variant* held = ArrayThunkProbe(Entry(&ArrayGetFromStack), 1, &a, pair, 1, &drift);
      EXPECT_EQ(held, ArrayGet(1, &a, 0, 0, &d));
      EXPECT_EQ(held, cell);
      (void)ArrDrainPendingElem();
      Variant* copy = ArrayThunkProbe(Entry(&ArrayGetFromStack), 1 | kReadFlag, &a, pair, 1, &drift);
      EXPECT_EQ(drift, 0);
      ASSERT_NE(copy, cell);
      EXPECT_EQ(static_cast<int64_t>(copy->value), value);
      EXPECT_EQ(static_cast<int64_t>(ArrayGet(1 | kReadFlag, &a, 0, 0, &d)->value), value);
    }
    // The next append comes at cell 4 again.
    ArrElemRelease(&a, 0);
    for (int64_t i = 0; i < 4; ++i) Put(&a, {static_cast<uint64_t>(i)}, i);
  }
  ArrElemRelease(&a, 0);
}

// The common read through the entry (one integer subscript with the read
// flag) gives what ArrayGet gives for the same cell, whatever the array's
// state: a copy in the thread's ring for a free cell of slot words biased
// to the thread or shared, and for a cell its own store holds; the cell
// itself for a frozen or owned array; the empty cell past the end, with
// its note; and nothing changed in the slot words, the biased section
// closed again.
TEST_F(ArrayThunks, TheCommonReadGivesWhatArrayGetGives) {
  enum Answer { kCopy, kTheCell, kEmpty };
  struct Case {
    const char* name;
    uint64_t index;
    std::function<void(Variant*)> setup;
    Answer answer;
    int64_t value;
  };
  const uint64_t self = CurThreadId();
  auto put_text = [](Variant* a) {
    Variant text{};
    value_test::SetTextVariant(&text, "copied whole");
    ExecEqVariantWith(nullptr, SetCell(a, {2}), &text, kTypeVariant, 0);
    ClearVariant(&text);
  };
  const int64_t text_value = [] {
    Variant text{};
    value_test::SetTextVariant(&text, "copied whole");
    const auto v = static_cast<int64_t>(text.value);
    ClearVariant(&text);
    return v;
  }();
  const Case cases[] = {
      {"biased, free", 2, [](Variant*) {}, kCopy, 6},
      {"biased, a text", 2, put_text, kCopy, text_value},
      {"biased, held by this thread's store", 1,
       [](Variant* a) { SetCell(a, {1})->value = 3; }, kCopy, 3},
      {"shared, free", 2,
       [](Variant* a) {
         *ArrSlotBiasWord(reinterpret_cast<uint64_t*>(HeaderOf(a)->SlotWords)) = kBiasShared;
       },
       kCopy, 6},
      {"slot words closed", 2, [](Variant* a) { ArrCloseSlotWords(HeaderOf(a)); }, kCopy, 6},
      {"the array variant's lock bit set", 2, [](Variant* a) { a->type |= kVariantLockBit; }, kCopy, 6},
      {"a damaged type word: the array's type and the top bit", 2,
       [](Variant* a) { a->type |= uint64_t{1} << 63; }, kEmpty, 0},
      {"frozen", 2, [](Variant* a) { HeaderOf(a)->RefNum |= kVarrayFrozen; }, kTheCell, 6},
      {"owned by this thread", 2, [&](Variant* a) { HeaderOf(a)->Owner = self; }, kTheCell, 6},
      {"past the end", 9, [](Variant*) {}, kEmpty, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool aligned : {false, true}) {
      SCOPED_TRACE(aligned ? "aligned" : "8 off");
      for (bool direct : {true, false}) {
        SCOPED_TRACE(direct ? "ArrayGet" : "the entry");
        Variant a{};
        Put(&a, {1}, 5);
        Put(&a, {2}, 6);
        VarrayHeader* h = HeaderOf(&a);  // before the setup, which may damage the variant
        c.setup(&a);
        const uint64_t words = h->SlotWords;
        std::vector<uint64_t> before;
        if (words > 1)
          before.assign(reinterpret_cast<uint64_t*>(words), reinterpret_cast<uint64_t*>(words) + 3);
        const char* last = nullptr;
        const uint64_t notes = ArrNoteCountForTest(&last);
        uint64_t index = c.index;
        const uint64_t pair[] = {kTagInt, reinterpret_cast<uint64_t>(&index)};
        int64_t drift = 0;
        Variant* got = nullptr;
        if (direct) {
          got = GetCell(&a, {c.index}, true);
        } else {
          got = (aligned ? ArrayThunkProbeAligned : ArrayThunkProbe)(Entry(&ArrayGetFromStack),
                                                                     1 | kReadFlag, &a, pair, 1, &drift);
        }
        EXPECT_EQ(drift, 0);
        ASSERT_NE(got, nullptr);
        Variant* cell = c.index < h->ArrNum ? &VarrayCells(h)[c.index] : nullptr;
        switch (c.answer) {
          case kCopy:
            EXPECT_NE(got, cell);
            EXPECT_NE(got, &StaticEmptyCell);
            ASSERT_NE(cell, nullptr);
            EXPECT_EQ(std::memcmp(got, cell, sizeof(Variant)), 0) << "the copy is the cell's every word";
            break;
          case kTheCell:
            EXPECT_EQ(got, cell);
            break;
          case kEmpty:
            EXPECT_EQ(got, &StaticEmptyCell);
            break;
        }
        EXPECT_EQ(static_cast<int64_t>(got->value), c.value);
        EXPECT_EQ(ArrNoteCountForTest(&last), notes + (c.answer == kEmpty ? 1 : 0));
        if (words > 1) {
          const auto* now = reinterpret_cast<const uint64_t*>(words);
          for (uint64_t i = 0; i < before.size(); ++i) EXPECT_EQ(now[i], before[i]) << i;
          EXPECT_EQ(*ArrSlotFastForTest(reinterpret_cast<uint64_t*>(words)), 0u) << "the section is closed";
        }
        h->RefNum &= ~kVarrayFrozen;
        h->Owner = 0;
        a.type &= ~(uint64_t{1} << 63);
        (void)ArrDrainPendingElem();
        ArrElemRelease(&a, 0);
      }
    }
  }
}

// A table word that is no header address (a number up to the count, an
// address below the least a header has or past 48 bits) is never followed
// by the entries: the read and the store take the full way, which reports
// the word and gives the empty cell or the scratch block, as ArrayGet and
// ArraySet do.
TEST_F(ArrayThunks, ATableWordThatIsNoHeaderIsNeverFollowed) {
  Variant a{};
  Put(&a, {0}, 5);
  uint64_t* word = reinterpret_cast<uint64_t*>(exec_->VarrayTbl) + (a.value - 1);
  const uint64_t saved = *word;
  ASSERT_EQ(exec_->VarrayCount, 1u);
  const uint64_t words[] = {1,
                            2,
                            kPlausibleAddressMin - 1,
                            uint64_t{1} << 48,
                            (uint64_t{1} << 48) + 0x40,
                            (uint64_t{1} << 48) + kPlausibleAddressMin,
                            uint64_t{1} << 63};
  for (uint64_t w : words) {
    SCOPED_TRACE(w);
    *word = w;
    uint64_t index = 0;
    const uint64_t pair[] = {kTagInt, reinterpret_cast<uint64_t>(&index)};
    const IndexDescriptor d{kTagInt, 0, reinterpret_cast<uint64_t>(&index), 0};
    int64_t drift = 0;
    Variant* direct = nullptr;
    Variant* entry = nullptr;
    std::string err = value_test::Stderr([&] { direct = ArrayGet(1 | kReadFlag, &a, 0, 0, &d); });
    EXPECT_NE(err.find("VARRAY-INSANE"), std::string::npos) << err;
    err = value_test::Stderr(
        [&] { entry = ArrayThunkProbe(Entry(&ArrayGetFromStack), 1 | kReadFlag, &a, pair, 1, &drift); });
    EXPECT_NE(err.find("VARRAY-INSANE"), std::string::npos) << err;
    EXPECT_EQ(entry, direct);
    EXPECT_EQ(entry, &StaticEmptyCell);
    err = value_test::Stderr([&] { direct = ArraySet(1, &a, 0, 0, &d); });
    EXPECT_NE(err.find("VARRAY-INSANE"), std::string::npos) << err;
    err = value_test::Stderr(
        [&] { entry = ArrayThunkProbe(Entry(&ArraySetFromStack), 1, &a, pair, 1, &drift); });
    EXPECT_NE(err.find("VARRAY-INSANE"), std::string::npos) << err;
    EXPECT_EQ(entry, direct) << "the scratch block's cell";
    EXPECT_EQ(drift, 0);
    EXPECT_EQ(*word, w) << "the word is left as it is";
  }
  *word = saved;
  EXPECT_EQ(Read(&a, {0}), 5);
  ArrElemRelease(&a, 0);
}

// What a store leaves behind, taken relative to the array it was made in.
struct StoreState {
  bool array_cell = false;   // the cell returned is the array's own cell
  bool pending = false;      // a pending element is recorded ...
  bool pending_here = false;  // ... for that cell, index, array, generation and header
  bool hold_here = false;    // the hold record names the header and its slot words
  uint64_t slot_word = 0;    // the cell's slot word: 0, 1 this thread's, 2 anything else
  uint64_t cells = 0;        // the cells in use after
  bool grow_free = false;    // the slot's grow lock free and its fast word clear
  bool section_closed = false;
  int64_t value = 0;         // what the cell reads once 42 is assigned
  friend bool operator==(const StoreState&, const StoreState&) = default;
};

std::ostream& operator<<(std::ostream& os, const StoreState& s) {
  return os << "{cell " << s.array_cell << " pending " << s.pending << "/" << s.pending_here << " hold "
            << s.hold_here << " word " << s.slot_word << " cells " << s.cells << " grow " << s.grow_free
            << " closed " << s.section_closed << " value " << s.value << "}";
}

// The common store through the entry (one integer subscript) leaves what
// ArraySet leaves, whatever the array's state: the cell held and recorded
// as the pending element in slot words biased to the thread or shared, an
// append within the block under the grow lock's bias or under a shared
// grow lock, growth past the block, a cell that held an array, an element
// pending before, a frozen or owned array, an index past the bound.
TEST_F(ArrayThunks, TheCommonStoreLeavesWhatArraySetLeaves) {
  struct Case {
    const char* name;
    uint64_t index;
    std::function<void(Variant*)> setup;
  };
  const uint64_t self = CurThreadId();
  auto grow_lock = [](Variant* a) -> GrowLockWord& { return g_GrowLocks[(a->value - 1) & 0xFF]; };
  auto words_of = [](Variant* a) { return reinterpret_cast<uint64_t*>(HeaderOf(a)->SlotWords); };
  const Case cases[] = {
      {"a cell in use", 2, [](Variant*) {}},
      {"an append within the block", 3, [](Variant*) {}},
      {"growth past the cells in use", 6, [](Variant*) {}},
      {"an append past the block", 4, [](Variant* a) { Put(a, {3}, 7); }},
      {"slot words shared", 2, [&](Variant* a) { *ArrSlotBiasWord(words_of(a)) = kBiasShared; }},
      {"an append under a shared grow lock", 3,
       [&](Variant* a) { grow_lock(a).bias = kGrowBiasSharedForTest; }},
      {"the cell held an array", 2, [](Variant* a) { Put(a, {2, 0}, 8); }},
      {"an element pending", 2, [](Variant* a) { (void)SetCell(a, {1}); }},
      {"the cell held by this thread's slot lock", 2,
       [&](Variant* a) { words_of(a)[2] = self | kSlotResting; }},
      {"the array variant's lock bit set", 2, [](Variant* a) { a->type |= kVariantLockBit; }},
      {"an append, the array variant's lock bit set", 3, [](Variant* a) { a->type |= kVariantLockBit; }},
      {"frozen", 2, [](Variant* a) { HeaderOf(a)->RefNum |= kVarrayFrozen; }},
      {"owned by this thread", 2, [&](Variant* a) { HeaderOf(a)->Owner = self; }},
      {"an index past the bound", kArrIndexLimit, [](Variant*) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreState direct;
    for (int way = 0; way < 3; ++way) {
      SCOPED_TRACE(way == 0 ? "ArraySet" : way == 1 ? "the entry, 8 off" : "the entry, aligned");
      Variant a{};
      Put(&a, {1}, 5);
      Put(&a, {2}, 6);
      ASSERT_EQ(HeaderOf(&a)->Capacity, 4u);
      const uint64_t slot = a.value - 1;
      ArrGrowLockResetForTest(slot & 0xFF);
      ArrLockDepthDec(ArrGrowLockAcquire(slot));  // biased to this thread, its first taker
      c.setup(&a);
      uint64_t index = c.index;
      const uint64_t pair[] = {kTagInt, reinterpret_cast<uint64_t>(&index)};
      int64_t drift = 0;
      Variant* got = nullptr;
      if (way == 0) {
        uint64_t k = c.index;
        const IndexDescriptor d{kTagInt, 0, reinterpret_cast<uint64_t>(&k), 0};
        got = ArraySet(1, &a, 0, 0, &d);
      } else {
        got = (way == 1 ? ArrayThunkProbe : ArrayThunkProbeAligned)(Entry(&ArraySetFromStack), 1, &a, pair, 1,
                                                                    &drift);
      }
      EXPECT_EQ(drift, 0);
      ASSERT_NE(got, nullptr);
      VarrayHeader* h = HeaderOf(&a);
      uint64_t* words = h->SlotWords > 1 ? reinterpret_cast<uint64_t*>(h->SlotWords) : nullptr;
      const ArrPendingElem& p = ArrState().Pending;
      StoreState st;
      st.array_cell = c.index < h->ArrNum && got == &VarrayCells(h)[c.index];
      st.pending = p.Active != 0;
      st.pending_here = p.Active != 0 && p.Cell == reinterpret_cast<uint64_t>(got) && p.Index == c.index &&
                        p.ArrayNum == a.value && p.Generation == ArrSlotGeneration(a.value - 1) &&
                        p.Header == reinterpret_cast<uint64_t>(h);
      st.hold_here =
          t_ArrPendingHold.header == reinterpret_cast<uint64_t>(h) && t_ArrPendingHold.words == words;
      if (words != nullptr && c.index < h->ArrNum) {
        const uint64_t w = words[c.index] & ~kSlotResting;
        st.slot_word = w == 0 ? 0 : w == self ? 1 : 2;
      }
      st.cells = h->ArrNum;
      const GrowLockWord& lock = grow_lock(&a);
      st.grow_free = lock.owner == 0 && lock.fast == 0 && lock.depth == 0;
      st.section_closed = words == nullptr || *ArrSlotFastForTest(words) == 0;
      const int64_t v = 42;
      ExecEqVariantWith(nullptr, got, &v, kTypeInt, 0);
      (void)ArrDrainPendingElem();
      if (words != nullptr && c.index < h->ArrNum) words[c.index] &= ~kSlotResting;
      h->RefNum &= ~kVarrayFrozen;
      h->Owner = 0;
      st.value = c.index < kArrIndexLimit ? Read(&a, {c.index}) : 0;
      if (way == 0) {
        direct = st;
      } else {
        EXPECT_EQ(st, direct);
      }
      ArrElemRelease(&a, 0);
      ArrGrowLockResetForTest(slot & 0xFF);
    }
    EXPECT_EQ(direct.value, c.index < kArrIndexLimit ? 42 : 0);
  }
}

// The typed store of a number leaves what the store and the assignment
// leave, whatever the array's state: stored whole (null answered, nothing
// held or pending, the section closed) in the common cases, else the cell
// answered with its hold pending, which the assignment that follows ends,
// as generated code runs it.
TEST_F(ArrayThunks, TheTypedStoreLeavesWhatTheStoreAndTheAssignmentLeave) {
  struct Case {
    const char* name;
    uint64_t index;
    std::function<void(Variant*)> setup;
    uint64_t type = kTypeInt;
    uint64_t bits = 42;
    bool whole = false;  // stored by the typed store itself
  };
  const uint64_t self = CurThreadId();
  auto grow_lock = [](Variant* a) -> GrowLockWord& { return g_GrowLocks[(a->value - 1) & 0xFF]; };
  auto words_of = [](Variant* a) { return reinterpret_cast<uint64_t*>(HeaderOf(a)->SlotWords); };
  uint64_t half;
  const double f = 2.5;
  std::memcpy(&half, &f, 8);
  const Case cases[] = {
      {"index 0", 0, [](Variant*) {}, kTypeInt, 42, true},
      {"the last cell in use", 2, [](Variant*) {}, kTypeInt, 42, true},
      {"a float over an int", 1, [](Variant*) {}, kTypeFloat, half, true},
      {"an int64 over a float", 1, [](Variant* a) { Put(a, {1}, 3); }, kTypeInt64, uint64_t{1} << 40, true},
      {"one past the last: the append", 3, [](Variant*) {}, kTypeInt, 42, true},
      {"growth past the cells in use", 6, [](Variant*) {}},
      {"an append past the block", 4, [](Variant* a) { Put(a, {3}, 7); }},
      {"a negative index", ~uint64_t{0}, [](Variant*) {}},
      {"an index past the bound", kArrIndexLimit, [](Variant*) {}},
      {"slot words shared", 2, [&](Variant* a) { *ArrSlotBiasWord(words_of(a)) = kBiasShared; }},
      {"an append under a shared grow lock", 3,
       [&](Variant* a) { grow_lock(a).bias = kGrowBiasSharedForTest; }},
      {"the cell held an array", 2, [](Variant* a) { Put(a, {2, 0}, 8); }},
      {"an element pending", 2, [](Variant* a) { (void)SetCell(a, {1}); }},
      {"the cell held by this thread's slot lock", 2,
       [&](Variant* a) { words_of(a)[2] = self | kSlotResting; }},
      {"the array variant's lock bit set", 2, [](Variant* a) { a->type |= kVariantLockBit; }},
      {"frozen", 2, [](Variant* a) { HeaderOf(a)->RefNum |= kVarrayFrozen; }},
      {"owned by this thread", 2, [&](Variant* a) { HeaderOf(a)->Owner = self; }},
      {"no array yet", 0, [](Variant* a) { ClearVariant(a); }},
      {"a block the insertions left without a capacity", 2, [](Variant* a) { HeaderOf(a)->Capacity = 0; },
       kTypeInt, 42, true},
      {"an append to a block without a capacity", 3, [](Variant* a) { HeaderOf(a)->Capacity = 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreState direct;
    uint64_t directType = 0;
    uint64_t directBits = 0;
    for (int way = 0; way < 3; ++way) {
      SCOPED_TRACE(way == 0 ? "ArraySet and the assignment" : way == 1 ? "typed, 8 off" : "typed, aligned");
      Variant a{};
      Put(&a, {0}, 4);
      Put(&a, {1}, 5);
      Put(&a, {2}, 6);
      ASSERT_EQ(HeaderOf(&a)->Capacity, 4u);
      const uint64_t slot = a.value - 1;
      ArrGrowLockResetForTest(slot & 0xFF);
      ArrLockDepthDec(ArrGrowLockAcquire(slot));  // biased to this thread, its first taker
      c.setup(&a);
      uint64_t index = c.index;
      const uint64_t pair[] = {kTagInt, reinterpret_cast<uint64_t>(&index)};
      const uint64_t bits = c.bits;  // the typed store's source
      Variant* got = nullptr;
      if (way == 0) {
        const IndexDescriptor d{kTagInt, 0, reinterpret_cast<uint64_t>(&index), 0};
        got = ArraySet(1, &a, 0, 0, &d);
        ASSERT_NE(got, nullptr);
      } else {
        got = (way == 1 ? TypedStoreProbe : TypedStoreProbeAligned)(reinterpret_cast<uint64_t>(&ArrayStoreTyped),
                                                                    &a, pair, &bits, c.type, &ExecFuncTemplate);
        EXPECT_EQ(got == nullptr, c.whole);
      }
      if (got != nullptr) ExecEq_VARIANT_Body(got, &bits, c.type, 0, nullptr);
      VarrayHeader* h = HeaderOf(&a);
      ASSERT_NE(h, nullptr);
      uint64_t* words = h->SlotWords > 1 ? reinterpret_cast<uint64_t*>(h->SlotWords) : nullptr;
      StoreState st;
      st.pending = ArrState().Pending.Active != 0;
      st.hold_here = t_ArrPendingHold.words != nullptr;
      if (words != nullptr && c.index < h->ArrNum) {
        const uint64_t w = words[c.index] & ~kSlotResting;
        st.slot_word = w == 0 ? 0 : w == self ? 1 : 2;
      }
      st.cells = h->ArrNum;
      const GrowLockWord& lock = grow_lock(&a);
      st.grow_free = lock.owner == 0 && lock.fast == 0 && lock.depth == 0;
      st.section_closed = words == nullptr || *ArrSlotFastForTest(words) == 0;
      (void)ArrDrainPendingElem();
      if (words != nullptr && c.index < h->ArrNum) words[c.index] &= ~kSlotResting;
      h->RefNum &= ~kVarrayFrozen;
      h->Owner = 0;
      uint64_t type = 0;
      uint64_t value = 0;
      if (c.index < h->ArrNum) {
        type = VariantTypeCode(&VarrayCells(h)[c.index]);
        value = VarrayCells(h)[c.index].value;
      }
      if (way == 0) {
        direct = st;
        directType = type;
        directBits = value;
      } else {
        EXPECT_EQ(st, direct);
        EXPECT_EQ(type, directType);
        EXPECT_EQ(value, directBits);
      }
      ArrElemRelease(&a, 0);
      ArrGrowLockResetForTest(slot & 0xFF);
    }
    EXPECT_FALSE(direct.pending);
    if (c.index < kArrIndexLimit) {
      EXPECT_EQ(directType, c.type);
      EXPECT_EQ(directBits, c.bits);
    }
  }
}

// Stores through a stride (the typed store prefetches the cell its stride
// points to next) change the cells they name and no other: strides up and
// down, one whose look-ahead lands on the last cell in use or past it, and
// a stride carried over from another array.
TEST_F(ArrayThunks, TypedStoresThroughAStrideChangeOnlyTheirCells) {
  constexpr uint64_t kCells = 64;
  struct Case {
    const char* name;
    uint64_t first;
    int64_t stride;
    uint64_t stores;
  };
  const Case cases[] = {
      {"one up", 0, 1, kCells},
      {"seven up from three, the look-ahead past the end", 3, 7, 9},
      {"seven up from seven, the first look-ahead on the last cell", 7, 7, 8},
      {"down by five", kCells - 1, -5, 12},
      {"a stride as long as the array", 0, static_cast<int64_t>(kCells) - 1, 2},
  };
  Variant other{};
  Put(&other, {0}, 1);
  Put(&other, {1}, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Variant a{};
    for (uint64_t i = 0; i < kCells; ++i) Put(&a, {i}, -1);
    // The thread's last store was into another array, far from these cells.
    uint64_t far = 1;
    const uint64_t farPair[] = {kTagInt, reinterpret_cast<uint64_t>(&far)};
    const int64_t one = 1;
    ASSERT_EQ(TypedStoreProbe(reinterpret_cast<uint64_t>(&ArrayStoreTyped), &other, farPair, &one, kTypeInt,
                              &ExecFuncTemplate),
              nullptr);
    std::vector<int64_t> want(kCells, -1);
    uint64_t index = c.first;
    for (uint64_t k = 0; k < c.stores; ++k) {
      const uint64_t pair[] = {kTagInt, reinterpret_cast<uint64_t>(&index)};
      const int64_t value = static_cast<int64_t>(index * 7 + 1);
      ASSERT_EQ(TypedStoreProbe(reinterpret_cast<uint64_t>(&ArrayStoreTyped), &a, pair, &value, kTypeInt,
                                &ExecFuncTemplate),
                nullptr);
      want[index] = value;
      index = static_cast<uint64_t>(static_cast<int64_t>(index) + c.stride);
    }
    EXPECT_EQ(ArrState().Pending.Active, 0u);
    EXPECT_EQ(HeaderOf(&a)->ArrNum, kCells);
    for (uint64_t i = 0; i < kCells; ++i) EXPECT_EQ(Read(&a, {i}), want[i]) << i;
    ArrElemRelease(&a, 0);
  }
  ArrElemRelease(&other, 0);
}

// A table whose assignment of variants or plain copy of the number's type
// was replaced: the typed store stores nothing itself and answers the cell
// with its hold pending, for the caller's own assignment.
TEST_F(ArrayThunks, TheTypedStoreLeavesAReplacedAssignmentToTheCaller) {
  for (const uint64_t word : {TypedOpCellWord(RowEq, kTypeVariant), TypedOpCellWord(RowEq, kTypeInt)}) {
    SCOPED_TRACE(word);
    ExecFuncTable table = ExecFuncTemplate;
    (&table.Word0)[word] = reinterpret_cast<uint64_t>(&ExecEq_VARIANT_Body);  // any other routine
    Variant a{};
    Put(&a, {0}, 4);
    Put(&a, {1}, 5);
    uint64_t index = 1;
    const uint64_t pair[] = {kTagInt, reinterpret_cast<uint64_t>(&index)};
    const int64_t value = 9;
    Variant* cell = TypedStoreProbe(reinterpret_cast<uint64_t>(&ArrayStoreTyped), &a, pair, &value, kTypeInt,
                                    &table);
    ASSERT_EQ(cell, &VarrayCells(HeaderOf(&a))[1]);
    EXPECT_EQ(cell->value, 5u);
    EXPECT_EQ(ArrState().Pending.Active, 1u);
    ExecEq_VARIANT_Body(cell, &value, kTypeInt, 0, nullptr);
    EXPECT_EQ(ArrState().Pending.Active, 0u);
    EXPECT_EQ(Read(&a, {1}), 9);
    ArrElemRelease(&a, 0);
  }
}

// The cells past those in use read empty, up to the block's capacity,
// however the array grew: the first block, appends, a gap below the
// capacity, keys, blocks grown in place and blocks replaced, through
// ArraySet and through the entry alike. The entry's append leans on it: it
// puts the next cell in use without clearing it.
TEST_F(ArrayThunks, TheCellsPastThoseInUseReadEmptyWhateverTheGrowth) {
  for (bool in_place : {true, false}) {
    SCOPED_TRACE(in_place ? "growth in place allowed" : "every growth replaces the block");
    if (!in_place) ArrGrowInPlaceOffForTest();
    Variant a{};
    uint64_t checked = 0;
    uint64_t blocks = 0;
    uint64_t grown_in_place = 0;
    const VarrayHeader* last = nullptr;
    uint64_t last_capacity = 0;
    auto check = [&](uint64_t at) {
      VarrayHeader* h = HeaderOf(&a);
      ASSERT_NE(h, nullptr);
      blocks += h != last ? 1 : 0;
      grown_in_place += h == last && h->Capacity != last_capacity ? 1 : 0;
      last = h;
      last_capacity = h->Capacity;
      const auto* bytes = reinterpret_cast<const unsigned char*>(VarrayCells(h) + h->ArrNum);
      const uint64_t n = (h->Capacity - h->ArrNum) * sizeof(Variant);
      EXPECT_EQ(std::count(bytes, bytes + n, 0), static_cast<std::ptrdiff_t>(n)) << "after index " << at;
      checked += h->Capacity - h->ArrNum;
    };
    auto entry_store = [&](uint64_t index, int64_t value) {
      const uint64_t pair[] = {kTagInt, reinterpret_cast<uint64_t>(&index)};
      int64_t drift = 0;
      Variant* cell = ArrayThunkProbe(Entry(&ArraySetFromStack), 1, &a, pair, 1, &drift);
      ExecEqVariantWith(nullptr, cell, &value, kTypeInt, 0);
    };
    Put(&a, {0}, 1);
    check(0);
    Put(&a, {5}, 2);  // a gap past the block
    check(5);
    Put(&a, {"k"}, 3);  // a key names the next cell
    check(6);
    Put(&a, {9}, 4);  // a gap within the block
    check(9);
    uint64_t capacity = HeaderOf(&a)->Capacity;
    for (uint64_t i = 10; i < 200000; ++i) {
      if ((i & 1) != 0) {
        entry_store(i, static_cast<int64_t>(i));
      } else {
        Put(&a, {i}, static_cast<int64_t>(i));
      }
      if (HeaderOf(&a)->Capacity != capacity || i % 4099 == 0) {
        capacity = HeaderOf(&a)->Capacity;
        check(i);
      }
    }
    EXPECT_GT(checked, 100000u);
    EXPECT_GT(blocks, 1u);
    EXPECT_EQ(grown_in_place > 0, in_place);
    EXPECT_EQ(Read(&a, {"k"}), 3);
    EXPECT_EQ(Read(&a, {199999}), 199999);
    ArrElemRelease(&a, 0);
  }
}

// A hold the entry's common store took ends with the assignment that
// follows on every road the assignment takes: a number into a number (the
// short road), a number into a cell holding a text, a text into a number,
// a float over an int, an empty variant. The cell holds what was assigned,
// its slot word is free and nothing is pending after.
TEST_F(ArrayThunks, TheEntrysHoldEndsOnEveryAssignmentRoad) {
  enum Kind { kInt, kFloat, kText, kEmptyVariant };
  struct Case {
    const char* name;
    bool text_before;  // the cell holds a text before the store
    Kind kind;
  };
  const Case cases[] = {
      {"an int over an int", false, kInt},      {"an int over a text", true, kInt},
      {"a text over an int", false, kText},     {"a float over an int", false, kFloat},
      {"an empty variant over an int", false, kEmptyVariant},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Variant a{};
    Put(&a, {1}, 5);
    Put(&a, {2}, 6);
    if (c.text_before) {
      Variant text{};
      value_test::SetTextVariant(&text, "before");
      ExecEqVariantWith(nullptr, SetCell(&a, {2}), &text, kTypeVariant, 0);
      ClearVariant(&text);
    }
    uint64_t index = 2;
    const uint64_t pair[] = {kTagInt, reinterpret_cast<uint64_t>(&index)};
    int64_t drift = 0;
    Variant* cell = ArrayThunkProbeAligned(Entry(&ArraySetFromStack), 1, &a, pair, 1, &drift);
    VarrayHeader* h = HeaderOf(&a);
    ASSERT_EQ(cell, &VarrayCells(h)[2]);
    const auto* words = reinterpret_cast<const uint64_t*>(h->SlotWords);
    EXPECT_EQ(words[2], CurThreadId()) << "held until the assignment";
    EXPECT_EQ(ArrState().Pending.Active, 1u);
    const int64_t number = 9;
    const double real = 2.5;
    Variant source{};
    switch (c.kind) {
      case kInt:
        ExecEqVariantWith(nullptr, cell, &number, kTypeInt, 0);
        break;
      case kFloat:
        ExecEqVariantWith(nullptr, cell, &real, kTypeFloat, 0);
        break;
      case kText:
        value_test::SetTextVariant(&source, "after");
        ExecEqVariantWith(nullptr, cell, &source, kTypeVariant, 0);
        break;
      case kEmptyVariant:
        ExecEqVariantWith(nullptr, cell, &source, kTypeVariant, 0);
        break;
    }
    EXPECT_EQ(words[2], 0u);
    EXPECT_EQ(ArrState().Pending.Active, 0u);
    Variant* got = GetCell(&a, {2}, true);
    switch (c.kind) {
      case kInt:
        EXPECT_EQ(VariantTypeCode(got), kTypeInt);
        EXPECT_EQ(got->value, 9u);
        break;
      case kFloat: {
        EXPECT_EQ(VariantTypeCode(got), kTypeFloat);
        double d = 0;
        std::memcpy(&d, &got->value, sizeof d);
        EXPECT_EQ(d, 2.5);
        break;
      }
      case kText:
        ASSERT_EQ(VariantTypeCode(got), kTypeString);
        EXPECT_EQ(value_test::TextOf(StringSlot{got->value, got->value2}), "after");
        break;
      case kEmptyVariant:
        EXPECT_EQ(VariantTypeCode(got), kTypeEmpty);
        break;
    }
    ClearVariant(&source);
    EXPECT_EQ(Read(&a, {1}), 5);
    ArrElemRelease(&a, 0);
  }
}

// The assignment of a number by generated code's entry ends the hold the
// entry's common store took as the full assignment does, whatever happened
// to the hold meanwhile: the held cell assigned, another variant assigned
// (the hold stays), the held cell as the source, the array released
// meanwhile (dropped with a message, the word left alone), a release put
// off meanwhile (run after the hold ends), the slot words' bias ended, the
// thread's state reset (nothing is pending, the word stays held). Both
// roads leave the same cells, words, record and messages.
TEST_F(ArrayThunks, TheEntrysNumberAssignmentEndsTheHoldAsTheFullOneDoes) {
  enum Change { kNone, kOtherTarget, kCellAsSource, kReleased, kPutOff, kBiasEnded, kStateReset };
  struct Case {
    const char* name;
    Change change;
    uint64_t word_after;  // 1: still this thread's hold
    uint64_t active_after;
    bool stale_message;
  };
  const Case cases[] = {
      {"the held cell", kNone, 0, 0, false},
      {"another variant", kOtherTarget, 1, 1, false},
      {"the held cell as the source", kCellAsSource, 0, 0, false},
      {"the array released meanwhile", kReleased, 1, 0, true},
      {"a release put off meanwhile", kPutOff, 0, 0, false},
      {"the bias ended", kBiasEnded, 0, 0, false},
      {"the thread's state reset", kStateReset, 1, 0, false},
  };
  struct Outcome {
    uint64_t word, active, defer, cell_type, cell_value, other_type, other_value;
    std::string err;
  };
  for (const Case& c : cases) {
    Outcome got[2];
    for (int road = 0; road < 2; ++road) {
      SCOPED_TRACE(std::string(c.name) + (road == 0 ? ", the full way" : ", the entry"));
      Variant a{};
      Put(&a, {1}, 5);
      Put(&a, {2}, 6);
      Variant dropped{};
      if (c.change == kPutOff) Put(&dropped, {0}, 1);
      uint64_t index = 2;
      const uint64_t pair[] = {kTagInt, reinterpret_cast<uint64_t>(&index)};
      int64_t drift = 0;
      Variant* cell = ArrayThunkProbeAligned(Entry(&ArraySetFromStack), 1, &a, pair, 1, &drift);
      VarrayHeader* h = HeaderOf(&a);
      ASSERT_EQ(cell, &VarrayCells(h)[2]);
      auto* words = reinterpret_cast<uint64_t*>(h->SlotWords);
      ASSERT_EQ(words[2], CurThreadId());
      ASSERT_EQ(ArrState().Pending.Active, 1u);
      Variant other{};
      Variant* dst = c.change == kOtherTarget || c.change == kCellAsSource ? &other : cell;
      const int64_t nine = 9;
      const void* src = c.change == kCellAsSource ? static_cast<const void*>(cell) : &nine;
      switch (c.change) {
        case kReleased:
          ArrState().Pending.Generation += 1;  // as if the slot was released meanwhile
          break;
        case kPutOff:
          VarrayDropRef(&dropped);
          ASSERT_EQ(ArrState().DeferCount, 1u);
          break;
        case kBiasEnded:
          *ArrSlotBiasWord(words) = kBiasShared;  // no section is open on this one thread
          break;
        case kStateReset:
          ArrThreadStateReset();
          break;
        default:
          break;
      }
      Outcome& o = got[road];
      o.err = value_test::Stderr([&] {
        if (road == 0)
          ExecEqVariantWith(nullptr, dst, src, kTypeInt, 0);
        else
          ExecEq_VARIANT_Body(dst, src, kTypeInt, 0, nullptr);
      });
      o.word = words[2] == CurThreadId() ? 1 : words[2];
      o.active = ArrState().Pending.Active;
      o.defer = ArrState().DeferCount;
      o.cell_type = VariantTypeCode(cell);
      o.cell_value = cell->value;
      o.other_type = VariantTypeCode(&other);
      o.other_value = other.value;
      EXPECT_EQ(o.word, c.word_after);
      EXPECT_EQ(o.active, c.active_after);
      EXPECT_EQ(o.defer, 0u);
      EXPECT_EQ(o.err.find("[PENDELEM-STALE]") != std::string::npos, c.stale_message) << o.err;
      EXPECT_EQ(t_ArrPendingHold.words == nullptr, o.active == 0);
      if (dst == cell) {
        EXPECT_EQ(o.cell_type, kTypeInt);
        EXPECT_EQ(o.cell_value, 9u);
      }
      ArrDrainPendingElem();
      if (words[2] == CurThreadId()) ArrElemUnlock(h, 2);
      EXPECT_EQ(Read(&a, {1}), 5);
      ArrElemRelease(&a, 0);
      ClearVariant(&dropped);
      ArrSettingsResetForTest();  // the stale message's counter
    }
    SCOPED_TRACE(c.name);
    EXPECT_EQ(got[0].word, got[1].word);
    EXPECT_EQ(got[0].active, got[1].active);
    EXPECT_EQ(got[0].defer, got[1].defer);
    EXPECT_EQ(got[0].cell_type, got[1].cell_type);
    EXPECT_EQ(got[0].cell_value, got[1].cell_value);
    EXPECT_EQ(got[0].other_type, got[1].other_type);
    EXPECT_EQ(got[0].other_value, got[1].other_value);
    EXPECT_EQ(got[0].err, got[1].err);
  }
}

TEST_F(ArrayThunks, NoSubscriptReadsNothing) {
  Variant a{};
  Put(&a, {0}, 5);
  const uint64_t none[] = {0, 0};
  int64_t drift = -1;
  EXPECT_EQ(ArrayThunkProbe(Entry(&ArrayGetFromStack), 0, &a, none, 0, &drift), &StaticEmptyCell);
  EXPECT_EQ(drift, 0);
  EXPECT_EQ(ArrayThunkProbe(Entry(&ArrayGetFromStack), kReadFlag, &a, none, 0, &drift), &StaticEmptyCell);
  EXPECT_EQ(drift, 0);
  drift = -1;
  Variant* scratch = ArrayThunkProbe(Entry(&ArraySetFromStack), 0, &a, none, 0, &drift);
  EXPECT_EQ(drift, 0);
  ASSERT_NE(scratch, nullptr);
  scratch->type = kTypeInt;
  scratch->value = 9;  // a discarded store
  EXPECT_EQ(Read(&a, {0}), 5);
  ArrElemRelease(&a, 0);
}

// Reads through the entry give what the full read gives, case by case:
// the same type and value words and the same notes, on an array of four
// cells (10 to 13) changed by each case before the read. Where the cell
// is in use and readable, the value is the one stored.
TEST_F(ArrayThunks, ReadsThroughTheEntryGiveWhatTheFullReadGives) {
  struct Case {
    const char* name;
    uint64_t index;
    std::function<void(Variant*)> setup;
    bool known;  // the read gives value below
    int64_t value;
  };
  const uint64_t self = CurThreadId();
  const Case cases[] = {
      {"index 0", 0, [](Variant*) {}, true, 10},
      {"the last cell", 3, [](Variant*) {}, true, 13},
      {"one past the last", 4, [](Variant*) {}, true, 0},
      {"a negative index", ~uint64_t{0}, [](Variant*) {}, false, 0},
      {"far past the block", uint64_t{1} << 40, [](Variant*) {}, false, 0},
      {"a text cell", 2,
       [](Variant* a) {
         Variant text{};
         value_test::SetTextVariant(&text, "a text");
         ExecEqVariantWith(nullptr, SetCell(a, {2}), &text, kTypeVariant, 0);
         ClearVariant(&text);
       },
       false, 0},
      {"an empty cell of a gap", 5, [](Variant* a) { Put(a, {7}, 17); }, true, 0},
      {"a float cell", 1,
       [](Variant* a) {
         double f = 2.5;
         ExecEqVariantWith(nullptr, SetCell(a, {1}), &f, kTypeFloat, 0);
       },
       false, 0},
      {"grown into a new block between reads", 1,
       [](Variant* a) {
         (void)Read(a, {1});
         Put(a, {200000}, 1);
       },
       true, 11},
      {"released between reads", 1,
       [](Variant* a) {
         (void)Read(a, {1});
         ArrElemRelease(a, 0);
       },
       true, 0},
      {"released and made again", 1,
       [](Variant* a) {
         ArrElemRelease(a, 0);
         Put(a, {1}, 21);
       },
       true, 21},
      {"frozen", 1, [](Variant* a) { HeaderOf(a)->RefNum |= kVarrayFrozen; }, true, 11},
      {"owned by this thread", 1, [&](Variant* a) { HeaderOf(a)->Owner = self; }, true, 11},
      {"held by this thread's store", 1, [](Variant* a) { SetCell(a, {1})->value = 31; }, true, 31},
      {"held, another cell read", 0, [](Variant* a) { SetCell(a, {1})->value = 31; }, true, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct Seen {
      uint64_t type, value, value2, notes;
      std::string text;
    } seen[2] = {};
    for (int road = 0; road < 2; ++road) {
      Variant a{};
      for (int i = 0; i < 4; ++i) Put(&a, {i}, 10 + i);
      c.setup(&a);
      const char* last = nullptr;
      const uint64_t notes = ArrNoteCountForTest(&last);
      uint64_t index = c.index;
      Variant* got = nullptr;
      if (road == 0) {
        got = GetCell(&a, {index}, true);
      } else {
        const uint64_t pair[] = {kTagInt, reinterpret_cast<uint64_t>(&index)};
        int64_t drift = 0;
        got = ArrayThunkProbe(Entry(&ArrayGetFromStack), 1 | kReadFlag, &a, pair, 1, &drift);
        EXPECT_EQ(drift, 0);
      }
      ASSERT_NE(got, nullptr);
      seen[road] = {got->type, got->value, got->value2, ArrNoteCountForTest(&last) - notes, ""};
      if (VariantTypeCode(got) == kTypeString) {
        // a text's words name its own chunk: its text is compared instead
        seen[road].text = value_test::TextOf(StringSlot{got->value, got->value2});
        seen[road].value = seen[road].value2 = 0;
      }
      if (c.known) {
        EXPECT_EQ(static_cast<int64_t>(got->value), c.value) << (road == 0 ? "full" : "entry");
      }
      if (VarrayHeader* h = HeaderOf(&a)) {
        h->RefNum &= ~kVarrayFrozen;
        h->Owner = 0;
      }
      (void)ArrDrainPendingElem();
      ArrElemRelease(&a, 0);
    }
    EXPECT_EQ(seen[0].type, seen[1].type);
    EXPECT_EQ(seen[0].value, seen[1].value);
    EXPECT_EQ(seen[0].value2, seen[1].value2);
    EXPECT_EQ(seen[0].notes, seen[1].notes);
    EXPECT_EQ(seen[0].text, seen[1].text);
  }
}

// Reads through the entry race one writer's stores: every read gives an
// int the writer stored, never less than the last one the reader saw of
// that cell; afterwards every cell holds the writer's last store, through
// both roads, and no cell is left held.
TEST_F(ArrayThunks, ReadsRacingAWriterSeeOnlyStoredValues) {
  constexpr uint64_t kCells = 64;
  constexpr int64_t kRounds = 2000;
  constexpr int kReaders = 3;
  Variant a{};
  for (uint64_t i = 0; i < kCells; ++i) Put(&a, {i}, 0);
  std::atomic<bool> done{false};
  std::atomic<uint64_t> wrong{0};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    SetCurExec(exec_);
    for (int64_t r = 1; r <= kRounds; ++r)
      for (uint64_t i = 0; i < kCells; ++i) Put(&a, {i}, r);
    ArrFaultReset();
    done = true;
  });
  for (int t = 0; t < kReaders; ++t) {
    threads.emplace_back([&] {
      SetCurExec(exec_);
      std::vector<int64_t> last(kCells, 0);
      // At least a few passes whatever the writer's pace.
      for (int pass = 0; pass < 20 || !done.load(); ++pass) {
        for (uint64_t i = 0; i < kCells; ++i) {
          uint64_t index = i;
          const uint64_t pair[] = {kTagInt, reinterpret_cast<uint64_t>(&index)};
          int64_t drift = 0;
          Variant* got = ArrayThunkProbe(Entry(&ArrayGetFromStack), 1 | kReadFlag, &a, pair, 1, &drift);
          const auto v = static_cast<int64_t>(got->value);
          if (drift != 0 || VariantTypeCode(got) != kTypeInt || v < last[i] || v > kRounds) {
            wrong += 1;
          } else {
            last[i] = v;
          }
          (void)ArrDrainPendingElem();
        }
      }
      ArrFaultReset();
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0u);
  for (uint64_t i = 0; i < kCells; ++i) {
    EXPECT_EQ(Read(&a, {i}), kRounds) << i;
    uint64_t index = i;
    const uint64_t pair[] = {kTagInt, reinterpret_cast<uint64_t>(&index)};
    int64_t drift = 0;
    EXPECT_EQ(static_cast<int64_t>(
                  ArrayThunkProbe(Entry(&ArrayGetFromStack), 1 | kReadFlag, &a, pair, 1, &drift)->value),
              kRounds)
        << i;
  }
  VarrayHeader* h = HeaderOf(&a);
  ASSERT_NE(h, nullptr);
  if (h->SlotWords > 1) {
    const auto* words = reinterpret_cast<const uint64_t*>(h->SlotWords);
    for (uint64_t i = 0; i < kCells; ++i) EXPECT_EQ(words[i], 0u) << "cell " << i << " left held";
  }
  ArrElemRelease(&a, 0);
}

}  // namespace
