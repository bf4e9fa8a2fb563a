// The typed store and the read of one cell that generated code makes in
// line leave what the entries leave, whatever the array's state. The bytes the code
// generator emits run inside an entry of their own, called as the entry is
// (TypedStoreProbe): the return address taken off, the in-line bytes, and
// where they fall through, the entry itself with the stack and arguments
// as they came; where they end the store, back to the caller with 0 (which
// the generated code's landing does not need: the bytes leave rax as they
// please there).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "codegen/target.h"
#include "codegen/arm64/arm64.h"
#include "codegen/shared_layout.h"
#include "codegen/x64/x64.h"
#include "exec/detail/object_internal.h"
#include "platform/host.h"
#include "platform/threads.h"
#include "tests/codegen/jit_code.h"
#include "tests/codegen/llvm_mc_check.h"
#include "tests/exec/array_probes.h"
#include "tests/exec/array_test_util.h"
#include "tests/exec/exec_test_util.h"

using namespace zav;
using namespace zav::exec;
using namespace array_test;

namespace {

constexpr uint64_t kTagInt = 0;

// The stores the in-line bytes left to the entry.
std::atomic<uint64_t> g_FellThrough{0};

using zav_test::JitCode;
using zav_test::ProbeBytes;

// An entry made of the in-line bytes of one type, with the registers the
// generated code gives them (the variant in rax, the source's address in
// rsi, the index in r10) made from the entry's, and the entry's made again
// where they fall through:
//   pop r15; mov rax, rsi; mov rsi, r8; mov r10, [rsp + 8]; mov r10, [r10];
//   <the bytes>; S: mov r8, rsi; mov rsi, rax; movabs rax, &g_FellThrough;
//   lock inc qword [rax]; mov edi, 1; mov r9d, type; mov edx, 7;
//   xor ecx, ecx; push r15; movabs rax, ArrayStoreTyped; jmp rax;
//   D: xor eax, eax; push r15; ret
// (r15 is the probe's to lose; it saves it). With raxAsLeft, D answers
// whatever the bytes left in rax instead of 0. With a constant, the bytes
// are those of an int constant's store (TypedStoreSourceInline): rsi
// holds nothing on the way in (the source's address waits in r14, which
// the probe no longer reads), and the reload, mov rsi, r14, stands where
// the generated code has its own, ahead of the threaded sequence and at S.
// With fromSlot, the bytes are those of a number read from a frame slot
// 0x40 bytes off r14, which holds the source's address less 0x40 (the
// reload lea rsi, [r14 + 0x40]).
class InlineEntry {
 public:
  explicit InlineEntry(int64_t type, bool raxAsLeft = false, const int32_t* constant = nullptr,
                       bool fromSlot = false) {
    ProbeBytes w;
    uint8_t* code = w.code;
    uint64_t& n = w.n;
    static constexpr uint8_t kReload[] = {0x4C, 0x89, 0xF6};               // mov rsi, r14
    static constexpr uint8_t kSlotReload[] = {0x49, 0x8D, 0x76, 0x40};     // lea rsi, [r14 + 0x40]
    const bool deferred = constant != nullptr || fromSlot;
    if (fromSlot) {
      // pop r15; mov rax, rsi; lea r14, [r8 - 0x40]; xor esi, esi
      w.put({0x41, 0x5F, 0x48, 0x89, 0xF0, 0x4D, 0x8D, 0x70, 0xC0, 0x31, 0xF6, 0x4C, 0x8B, 0x54, 0x24, 0x08, 0x4D,
             0x8B, 0x12});
    } else if (constant != nullptr) {
      // pop r15; mov rax, rsi; mov r14, r8; xor esi, esi
      w.put({0x41, 0x5F, 0x48, 0x89, 0xF0, 0x4D, 0x89, 0xC6, 0x31, 0xF6, 0x4C, 0x8B, 0x54, 0x24, 0x08, 0x4D, 0x8B,
             0x12});
    } else {
      w.put({0x41, 0x5F, 0x48, 0x89, 0xF0, 0x4C, 0x89, 0xC6, 0x4C, 0x8B, 0x54, 0x24, 0x08, 0x4D, 0x8B, 0x12});
    }
    uint64_t doneAt = 0;
    const uint64_t start = n;
    if (deferred) {
      uint64_t reloadAt = 0;
      const uint8_t* reload = fromSlot ? kSlotReload : kReload;
      const uint64_t reloadSize = fromSlot ? sizeof(kSlotReload) : sizeof(kReload);
      n += gen_x64::TypedStoreSourceInline(code + n, type, fromSlot, fromSlot ? 0x40 : *constant, reload, reloadSize,
                                           &reloadAt, &doneAt);
      for (uint64_t k = 0; k < reloadSize; ++k) w.put({reload[k]});
    } else {
      n += gen_x64::TypedStoreInline(code + n, type, &doneAt);
    }
    doneAt += start;
    w.put({0x49, 0x89, 0xF0, 0x48, 0x89, 0xC6});
    w.put({0x48, 0xB8});
    w.put64(reinterpret_cast<uint64_t>(&g_FellThrough));
    w.put({0xF0, 0x48, 0xFF, 0x00});
    w.put({0xBF, 1, 0, 0, 0, 0x41, 0xB9});
    const auto t = static_cast<uint32_t>(type);
    std::memcpy(code + n, &t, 4);
    n += 4;
    w.put({0xBA, 7, 0, 0, 0, 0x31, 0xC9, 0x41, 0x57, 0x48, 0xB8});
    w.put64(reinterpret_cast<uint64_t>(&ArrayStoreTyped));
    w.put({0xFF, 0xE0});
    const auto rel = static_cast<uint32_t>(n - (doneAt + 4));
    std::memcpy(code + doneAt, &rel, 4);
    if (!raxAsLeft) w.put({0x31, 0xC0});
    w.put({0x41, 0x57, 0xC3});
    code_.Load(code, n);
  }
  uint64_t entry() const { return code_.entry(); }

 private:
  JitCode code_;
};

// An entry made of the in-line read bytes, called as the read entry is
// (ArrayThunkProbe, which keeps a word of its own in r13): the thread's
// context, fixed when the entry is made, into r13 for the bytes, the
// variant into rax and the index into r10 as the generated code has them,
// r13 put back where they end or fall through, and rsi where they fall
// through:
//   pop r15; mov r14, r13; movabs r13, context; mov rax, rsi;
//   mov r10, [rsp + 8]; mov r10, [r10]; <the bytes>;
//   S: mov rsi, rax; mov r13, r14; movabs rax, &g_FellThrough; lock inc qword [rax];
//   mov edi, 0x40000001; mov edx, 7; xor ecx, ecx; push r15;
//   movabs rax, ArrayGetFromStack; jmp rax; D: mov r13, r14; push r15; ret
// With tested, the bytes are those of a condition's lone element
// (ElementTestReadInline).
class InlineReadEntry {
 public:
  explicit InlineReadEntry(bool tested = false) {
    ProbeBytes w;
    uint8_t* code = w.code;
    uint64_t& n = w.n;
    w.put({0x41, 0x5F, 0x4D, 0x89, 0xEE, 0x49, 0xBD});
    w.put64(reinterpret_cast<uint64_t>(platform_tls_context));
    w.put({0x48, 0x89, 0xF0, 0x4C, 0x8B, 0x54, 0x24, 0x08, 0x4D, 0x8B, 0x12});
    uint64_t doneAt = 0;
    const uint64_t start = n;
    n += tested ? gen_x64::ElementTestReadInline(code + n, &doneAt) : gen_x64::ElementReadInline(code + n, &doneAt);
    doneAt += start;
    w.put({0x48, 0x89, 0xC6, 0x4D, 0x89, 0xF5, 0x48, 0xB8});
    w.put64(reinterpret_cast<uint64_t>(&g_FellThrough));
    w.put({0xF0, 0x48, 0xFF, 0x00, 0xBF, 0x01, 0x00, 0x00, 0x40, 0xBA, 7, 0, 0, 0, 0x31, 0xC9, 0x41, 0x57, 0x48, 0xB8});
    w.put64(reinterpret_cast<uint64_t>(&ArrayGetFromStack));
    w.put({0xFF, 0xE0});
    const auto rel = static_cast<uint32_t>(n - (doneAt + 4));
    std::memcpy(code + doneAt, &rel, 4);
    w.put({0x4D, 0x89, 0xF5, 0x41, 0x57, 0xC3});
    code_.Load(code, n);
  }
  uint64_t entry() const { return code_.entry(); }

 private:
  JitCode code_;
};

// A module's table with its service table, as generated code has it in r12.
// The cases below are those of the threaded rules, which hold once a second
// thread has run: the state of one thread alone is ended first (and
// forgotten after, for the next test).
class InlineStore : public ArrayTest {
 protected:
  void SetUp() override {
    ArrayTest::SetUp();
    ObjAloneResetForTest();
    if (threaded_) ObjAloneEnd();
    table_ = AllocExecFuncTable(1);
    ASSERT_NE(table_, nullptr);
    ASSERT_NE(table_->ServiceTable, 0u);
  }
  void TearDown() override {
    if (table_ != nullptr) FreeExecFuncTable(table_);
    ObjAloneResetForTest();
    ArrayTest::TearDown();
  }
  ExecFuncTable* table_ = nullptr;
  bool threaded_ = true;
};

// The same while the test's thread runs alone: the one-thread forms. A
// second thread seen earlier in the process (a threaded test before this
// one, when the whole binary runs in one process) would keep the one-thread
// forms off for good: the mark is set aside for the test and put back.
class InlineStoreAlone : public InlineStore {
 protected:
  InlineStoreAlone() { threaded_ = false; }
  void SetUp() override {
    seen_ = HeapSecondThreadSeen();
    HeapSecondThreadSetForTest(0);
    InlineStore::SetUp();
  }
  void TearDown() override {
    InlineStore::TearDown();
    HeapSecondThreadSetForTest(seen_);
  }
  int64_t seen_ = 0;
  static ExecTableBlock* Block() { return reinterpret_cast<ExecTableBlock*>(platform_installed_tc()->ExecTable); }
};

// What a store left behind.
struct Left {
  bool pending = false;
  uint64_t holds = 0;  // slot words not free
  bool section_closed = true;
  uint64_t cells = 0;
  uint64_t type = 0;
  uint64_t value = 0;
  friend bool operator==(const Left&, const Left&) = default;
};

std::ostream& operator<<(std::ostream& os, const Left& l) {
  return os << "{pending " << l.pending << " holds " << l.holds << " closed " << l.section_closed << " cells "
            << l.cells << " type " << l.type << " value " << l.value << "}";
}

TEST(InlineStoreBytes, OnlyTheThreeNumberTypesHaveThem) {
  uint8_t out[1024];
  uint64_t doneAt = 0;
  for (int64_t t : {int64_t{kTypeFloat}, int64_t{kTypeInt64}, int64_t{kTypeInt}}) {
    EXPECT_GT(gen_x64::TypedStoreInline(out, t, &doneAt), 0u) << t;
  }
  for (int64_t t : {int64_t{0}, int64_t{kTypeColor}, int64_t{kTypeString}, int64_t{kTypeVariant}}) {
    EXPECT_EQ(gen_x64::TypedStoreInline(out, t, &doneAt), 0u) << t;
  }
  EXPECT_EQ(gen_arm64::TypedStoreInline(out, kTypeInt, &doneAt), 0u);
}

// The one-thread store prefetches the cell eight strides ahead at its
// first word and at its third, so that a cell whose words span two cache
// lines has both on their way; the threaded store prefetches as before.
TEST(InlineStoreBytes, TheOneThreadStorePrefetchesBothLinesOfTheCellAhead) {
  REQUIRE_LLVM_MC();
  for (int64_t t : {int64_t{kTypeFloat}, int64_t{kTypeInt64}, int64_t{kTypeInt}}) {
    SCOPED_TRACE(t);
    uint8_t out[1024];
    uint64_t doneAt = 0;
    const uint64_t n = gen_x64::TypedStoreInline(out, t, &doneAt);
    ASSERT_GT(n, 0u);
    const std::string listing = codegen_test::X64Listing(out, n);
    const std::string ahead =
        "mov qword ptr [rdi + 704], r8; prefetcht0 byte ptr [r8 + 8*r9]; prefetcht0 byte ptr [r8 + 8*r9 + 16]; "
        "cmp qword ptr [r8], " + std::to_string(t) + "; ";
    EXPECT_NE(listing.find(ahead), std::string::npos) << listing;
    // The third word's comes once: the threaded store prefetches as before.
    EXPECT_EQ(listing.find("prefetcht0 byte ptr [r8 + 8*r9 + 16]"), listing.rfind("prefetcht0 byte ptr [r8 + 8*r9 + 16]"))
        << listing;
  }
}

// The run of a counted loop's stores is taken in every form its loop may
// have (the limit and the step constants or slots, the condition < or
// <=), the longest reload in front of its store: each fits its room, and
// sets its first cells on their way before the first round, which
// prefetches only while the cell ahead is within the limit. A run that no
// longer fits would be refused without a sign, its loop left to the plain
// store.
TEST(InlineStoreBytes, EveryFormOfTheStoreRunIsTaken) {
  REQUIRE_LLVM_MC();
  uint8_t reload[kSourceReloadMax];
  std::memset(reload, 0x90, sizeof(reload));
  for (const bool below : {false, true}) {
    for (const bool limitSlot : {false, true}) {
      for (const bool stepSlot : {false, true}) {
        SCOPED_TRACE(std::to_string(below) + std::to_string(limitSlot) + std::to_string(stepSlot));
        const CellRun run{0x30, limitSlot ? 0x40 : 2000000, stepSlot ? 0x38 : 7, limitSlot, stepSlot, below};
        uint8_t out[1152];
        uint64_t reloadAt = 0;
        uint64_t doneAt = 0;
        const uint64_t n =
            gen_x64::TypedStoreRunInline(out, kTypeInt, 0, reload, sizeof(reload), run, &reloadAt, &doneAt);
        ASSERT_GT(n, 0u);
        const std::string listing = codegen_test::X64Listing(out, n);
        const uint64_t warm = listing.find(
            "lea r9, [r8 + 2*r8]; prefetcht0 byte ptr [r11 + 8*r9 + 64]; prefetcht0 byte ptr [r11 + 8*r9 + 80]; ");
        const uint64_t round = listing.find("cmp r10, rax; jg ");
        EXPECT_NE(warm, std::string::npos) << listing;
        EXPECT_NE(round, std::string::npos) << listing;
        EXPECT_LT(warm, round) << listing;
      }
    }
  }
}

// Each state the entry's common case covers is stored whole in line; every
// other one reaches the entry before anything changed, which then does as
// it always does: the same cells, values, holds and pending element.
TEST_F(InlineStore, LeavesWhatTheTypedStoresEntryLeaves) {
  struct Case {
    const char* name;
    uint64_t index;
    std::function<void(Variant*)> setup;
    uint64_t type = kTypeInt;
    uint64_t bits = 42;
    bool inLine = false;  // stored whole in line
  };
  const uint64_t self = CurThreadId();
  auto words_of = [](Variant* a) { return reinterpret_cast<uint64_t*>(HeaderOf(a)->SlotWords); };
  uint64_t half;
  const double f = 2.5;
  std::memcpy(&half, &f, 8);
  const Case cases[] = {
      {"index 0", 0, [](Variant*) {}, kTypeInt, 42, true},
      {"the last cell in use", 2, [](Variant*) {}, kTypeInt, 42, true},
      {"a float over an int", 1, [](Variant*) {}, kTypeFloat, half, true},
      {"an int64 over a float", 1, [](Variant* a) { Put(a, {1}, 3); }, kTypeInt64, uint64_t{1} << 40, true},
      {"an empty cell that growth made", 4, [](Variant* a) { Put(a, {5}, 1); }, kTypeInt, 42, true},
      {"one past the last: the append", 3, [](Variant*) {}, kTypeInt, 42, true},
      {"an append past the block", 4, [](Variant* a) { Put(a, {3}, 7); }},
      {"an append under a shared grow lock", 3,
       [&](Variant* a) { g_GrowLocks[(a->value - 1) & 0xFF].bias = kGrowBiasSharedForTest; }},
      {"an append under the grow lock this thread holds", 3,
       [&](Variant* a) { g_GrowLocks[(a->value - 1) & 0xFF].owner = self; }},
      {"growth past the cells in use", 6, [](Variant*) {}},
      {"a negative index", ~uint64_t{0}, [](Variant*) {}},
      {"an index past the bound", kArrIndexLimit, [](Variant*) {}},
      {"slot words shared", 2, [&](Variant* a) { *ArrSlotBiasWord(words_of(a)) = kBiasShared; }},
      {"slot words biased to another thread", 2, [&](Variant* a) { *ArrSlotBiasWord(words_of(a)) = self + 64; }},
      {"the cell held an array", 2, [](Variant* a) { Put(a, {2, 0}, 8); }},
      {"an element pending", 2, [](Variant* a) { (void)SetCell(a, {1}); }},
      {"the cell held by this thread's slot lock", 2,
       [&](Variant* a) { words_of(a)[2] = self | kSlotResting; }},
      {"the array variant's lock bit set", 2, [](Variant* a) { a->type |= kVariantLockBit; }},
      {"frozen", 2, [](Variant* a) { HeaderOf(a)->RefNum |= kVarrayFrozen; }},
      {"owned by this thread", 2, [&](Variant* a) { HeaderOf(a)->Owner = self; }},
      {"no array yet", 0, [](Variant* a) { ClearVariant(a); }},
      {"a block without a capacity", 2, [](Variant* a) { HeaderOf(a)->Capacity = 0; }, kTypeInt, 42, true},
  };
  const InlineEntry ints(kTypeInt);
  const InlineEntry floats(kTypeFloat);
  const InlineEntry int64s(kTypeInt64);
  const int32_t fortyTwo = 42;
  const InlineEntry constants(kTypeInt, false, &fortyTwo);
  const InlineEntry intSlots(kTypeInt, false, nullptr, true);
  const InlineEntry floatSlots(kTypeFloat, false, nullptr, true);
  const InlineEntry int64Slots(kTypeInt64, false, nullptr, true);
  ASSERT_NE(ints.entry(), 0u);
  ASSERT_NE(floats.entry(), 0u);
  ASSERT_NE(int64s.entry(), 0u);
  ASSERT_NE(constants.entry(), 0u);
  ASSERT_NE(intSlots.entry(), 0u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Left want;
    for (int way = 0; way < 5; ++way) {
      // The constant's form stores the int 42 only.
      if (way == 3 && (c.type != kTypeInt || c.bits != 42)) continue;
      SCOPED_TRACE(way == 0   ? "the entry"
                   : way == 1 ? "in line, 8 off"
                   : way == 2 ? "in line, aligned"
                   : way == 3 ? "an int constant in line"
                              : "a frame slot in line");
      Variant a{};
      Put(&a, {0}, 4);
      Put(&a, {1}, 5);
      Put(&a, {2}, 6);
      const uint64_t slot = a.value - 1;
      ArrGrowLockResetForTest(slot & 0xFF);
      ArrLockDepthDec(ArrGrowLockAcquire(slot));  // biased to this thread, its first taker
      c.setup(&a);
      uint64_t index = c.index;
      const uint64_t pair[] = {kTagInt, reinterpret_cast<uint64_t>(&index)};
      const uint64_t bits = c.bits;
      const InlineEntry& in = way == 3   ? constants
                              : way == 4 ? (c.type == kTypeFloat   ? floatSlots
                                            : c.type == kTypeInt64 ? int64Slots
                                                                   : intSlots)
                              : c.type == kTypeFloat ? floats
                              : c.type == kTypeInt64 ? int64s
                                                     : ints;
      const uint64_t entry = way == 0 ? reinterpret_cast<uint64_t>(&ArrayStoreTyped) : in.entry();
      const uint64_t fellBefore = g_FellThrough.load();
      Variant* got = (way == 2 ? TypedStoreProbeAligned : TypedStoreProbe)(entry, &a, pair, &bits, c.type, table_);
      if (way != 0) {
        EXPECT_EQ(g_FellThrough.load() == fellBefore, c.inLine);
        if (c.inLine) {
          EXPECT_EQ(got, nullptr);
        }
      }
      if (got != nullptr) ExecEq_VARIANT_Body(got, &bits, c.type, 0, table_);
      Left left;
      left.pending = ArrState().Pending.Active != 0;
      (void)ArrDrainPendingElem();
      VarrayHeader* h = HeaderOf(&a);
      if (h != nullptr) {
        uint64_t* words = h->SlotWords > 1 ? reinterpret_cast<uint64_t*>(h->SlotWords) : nullptr;
        left.cells = h->ArrNum;
        if (words != nullptr) {
          left.section_closed = *ArrSlotFastForTest(words) == 0;
          for (uint64_t i = 0; i < h->ArrNum; ++i) left.holds += (words[i] & ~kSlotResting) != 0 ? 1 : 0;
          for (uint64_t i = 0; i < h->ArrNum; ++i) words[i] &= ~kSlotResting;
        }
        if (c.index < h->ArrNum) {
          left.type = VariantTypeCode(&VarrayCells(h)[c.index]);
          left.value = VarrayCells(h)[c.index].value;
        }
        h->RefNum &= ~kVarrayFrozen;
        h->Owner = 0;
      }
      if (way == 0) {
        want = left;
      } else {
        EXPECT_EQ(left, want);
      }
      a.type &= ~kVariantLockBit;
      ArrElemRelease(&a, 0);
      ArrGrowLockResetForTest(slot & 0xFF);
    }
  }
}

// A number stored whole in line answers 0 and takes no hold, at every
// number type; the stores through a stride (the in-line prefetch reads the
// thread's last index) change only the cells they name.
TEST_F(InlineStore, StoresThroughAStrideChangeOnlyTheirCells) {
  constexpr uint64_t kCells = 64;
  const InlineEntry ints(kTypeInt);
  ASSERT_NE(ints.entry(), 0u);
  for (const int64_t stride : {int64_t{1}, int64_t{7}, int64_t{-5}, int64_t{kCells - 1}}) {
    SCOPED_TRACE(stride);
    Variant a{};
    for (uint64_t i = 0; i < kCells; ++i) Put(&a, {i}, -1);
    std::vector<int64_t> want(kCells, -1);
    uint64_t index = stride < 0 ? kCells - 1 : 0;
    while (index < kCells) {
      const uint64_t pair[] = {kTagInt, reinterpret_cast<uint64_t>(&index)};
      const int64_t value = static_cast<int64_t>(index * 7 + 1);
      ASSERT_EQ(TypedStoreProbe(ints.entry(), &a, pair, &value, kTypeInt, table_), nullptr);
      want[index] = value;
      index = static_cast<uint64_t>(static_cast<int64_t>(index) + stride);
    }
    EXPECT_EQ(ArrState().Pending.Active, 0u);
    for (uint64_t i = 0; i < kCells; ++i) EXPECT_EQ(Read(&a, {i}), want[i]) << i;
    ArrElemRelease(&a, 0);
  }
}

// A table whose assignment of variants or plain copy of the type was
// replaced: nothing is stored in line, and the entry answers the cell for
// the caller's own assignment.
TEST_F(InlineStore, AReplacedAssignmentIsLeftToTheCaller) {
  const InlineEntry ints(kTypeInt);
  ASSERT_NE(ints.entry(), 0u);
  for (const uint64_t word : {uint64_t{32 + kTypeVariant}, uint64_t{32 + kTypeInt}}) {
    SCOPED_TRACE(word);
    const uint64_t kept = (&table_->Word0)[word];
    (&table_->Word0)[word] = reinterpret_cast<uint64_t>(&ExecEq_VARIANT_Body);  // any other routine
    Variant a{};
    Put(&a, {0}, 4);
    Put(&a, {1}, 5);
    uint64_t index = 1;
    const uint64_t pair[] = {kTagInt, reinterpret_cast<uint64_t>(&index)};
    const int64_t value = 9;
    Variant* cell = TypedStoreProbe(ints.entry(), &a, pair, &value, kTypeInt, table_);
    (&table_->Word0)[word] = kept;
    ASSERT_EQ(cell, &VarrayCells(HeaderOf(&a))[1]);
    EXPECT_EQ(cell->value, 5u);
    EXPECT_EQ(ArrState().Pending.Active, 1u);
    ExecEq_VARIANT_Body(cell, &value, kTypeInt, 0, nullptr);
    EXPECT_EQ(Read(&a, {1}), 9);
    ArrElemRelease(&a, 0);
  }
}

// Several threads store into one array in line, the first alone a while
// (the slot words biased to it), then the others, ending the bias under
// its stores: no store is lost or torn and no hold is left.
TEST_F(InlineStore, StoresByManyThreadsAreNeverLost) {
  constexpr int kThreads = 4;
  constexpr int64_t kRounds = 20000;
  constexpr uint64_t kCells = 64;
  const InlineEntry ints(kTypeInt);
  ASSERT_NE(ints.entry(), 0u);
  Variant shared{};
  for (uint64_t i = 0; i < kCells; ++i) Put(&shared, {i}, 0);
  std::atomic<int64_t> first_rounds{0};
  auto run = [&](int64_t t) {
    SetCurExec(exec_);
    for (int64_t r = 0; r < kRounds; ++r) {
      uint64_t index = static_cast<uint64_t>(t) + 1;
      const uint64_t pair[] = {kTagInt, reinterpret_cast<uint64_t>(&index)};
      const int64_t value = r;
      Variant* cell = TypedStoreProbe(ints.entry(), &shared, pair, &value, kTypeInt, table_);
      if (cell != nullptr) ExecEq_VARIANT_Body(cell, &value, kTypeInt, 0, nullptr);
      uint64_t other = kThreads + 1 + static_cast<uint64_t>(r) % (kCells - kThreads - 1);
      const uint64_t pair2[] = {kTagInt, reinterpret_cast<uint64_t>(&other)};
      const int64_t mark = static_cast<int64_t>(other) * 8 + t;
      cell = TypedStoreProbe(ints.entry(), &shared, pair2, &mark, kTypeInt, table_);
      if (cell != nullptr) ExecEq_VARIANT_Body(cell, &mark, kTypeInt, 0, nullptr);
      if (t == 0) first_rounds = r + 1;
    }
    ArrFaultReset();
  };
  // The first is this thread, which made the array (its slot words are
  // biased to it).
  const uint64_t fellBefore = g_FellThrough.load();
  std::vector<std::thread> threads;
  for (int64_t t = 1; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (first_rounds.load() < 1000) std::this_thread::yield();
      run(t);
    });
  }
  run(0);
  for (std::thread& th : threads) th.join();
  // The first thread's stores while it stored alone were made in line;
  // once the bias ended, every store went on to the entry.
  EXPECT_LT(g_FellThrough.load() - fellBefore, uint64_t{2 * kThreads * kRounds});
  VarrayHeader* h = HeaderOf(&shared);
  ASSERT_EQ(h->ArrNum, kCells);
  for (uint64_t i = kThreads + 1; i < kCells; ++i) {
    const Variant& c = VarrayCells(h)[i];
    EXPECT_EQ(VariantTypeCode(&c), static_cast<uint64_t>(kTypeInt)) << i;
    EXPECT_EQ(c.value / 8, i) << i;
    EXPECT_EQ(c.value2, 0u) << i;
  }
  for (int64_t t = 0; t < kThreads; ++t) EXPECT_EQ(Read(&shared, {static_cast<uint64_t>(t) + 1}), kRounds - 1);
  const auto* words = reinterpret_cast<const uint64_t*>(h->SlotWords);
  uint64_t held = 0;
  for (uint64_t i = 0; i < kCells; ++i) held += (words[i] & ~kSlotResting) != 0 ? 1 : 0;
  EXPECT_EQ(held, 0u);
  ArrElemRelease(&shared, 0);
}

// The read in line copies the cell into the thread's next ring cell where
// the read entry's common case does, and falls through to the entry in
// every other case: the same answer, the same words, no hold left.
TEST_F(InlineStore, ReadsGiveWhatTheReadEntryGives) {
  enum Answer { kCopy, kTheCell, kEmpty };
  struct Case {
    const char* name;
    uint64_t index;
    std::function<void(Variant*)> setup;
    Answer answer;
    int64_t value;
    bool inLine = false;
  };
  const uint64_t self = CurThreadId();
  const Case cases[] = {
      {"biased, free", 2, [](Variant*) {}, kCopy, 6, true},
      {"index 0, empty", 0, [](Variant*) {}, kCopy, 0, true},
      {"biased, held by this thread's store", 1, [](Variant* a) { SetCell(a, {1})->value = 3; }, kCopy, 3, true},
      {"held by this thread's slot lock", 2,
       [&](Variant* a) { reinterpret_cast<uint64_t*>(HeaderOf(a)->SlotWords)[2] = self | kSlotResting; }, kCopy,
       6},
      {"shared, free", 2,
       [](Variant* a) { *ArrSlotBiasWord(reinterpret_cast<uint64_t*>(HeaderOf(a)->SlotWords)) = kBiasShared; },
       kCopy, 6},
      {"slot words closed", 2, [](Variant* a) { ArrCloseSlotWords(HeaderOf(a)); }, kCopy, 6},
      {"the array variant's lock bit set", 2, [](Variant* a) { a->type |= kVariantLockBit; }, kCopy, 6},
      {"frozen", 2, [](Variant* a) { HeaderOf(a)->RefNum |= kVarrayFrozen; }, kTheCell, 6},
      {"owned by this thread", 2, [&](Variant* a) { HeaderOf(a)->Owner = self; }, kTheCell, 6},
      {"past the end", 9, [](Variant*) {}, kEmpty, 0},
      {"a negative index", ~uint64_t{0}, [](Variant*) {}, kEmpty, 0},
  };
  const InlineReadEntry reads;
  ASSERT_NE(reads.entry(), 0u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool aligned : {false, true}) {
      SCOPED_TRACE(aligned ? "aligned" : "8 off");
      std::vector<uint64_t> entryAfter;
      for (bool inLine : {false, true}) {
        SCOPED_TRACE(inLine ? "in line" : "the entry");
        Variant a{};
        Put(&a, {0}, 0);
        Put(&a, {1}, 5);
        Put(&a, {2}, 6);
        ClearVariant(&VarrayCells(HeaderOf(&a))[0]);
        VarrayHeader* h = HeaderOf(&a);
        c.setup(&a);
        const uint64_t words = h->SlotWords;
        std::vector<uint64_t> before;
        if (words > 1) before.assign(reinterpret_cast<uint64_t*>(words), reinterpret_cast<uint64_t*>(words) + 3);
        uint64_t index = c.index;
        const uint64_t pair[] = {kTagInt, reinterpret_cast<uint64_t>(&index)};
        int64_t drift = 0;
        const uint64_t fellBefore = g_FellThrough.load();
        const uint64_t entry = inLine ? reads.entry() : reinterpret_cast<uint64_t>(&ArrayGetFromStack);
        Variant* got = (aligned ? ArrayThunkProbeAligned : ArrayThunkProbe)(entry, 0x40000001, &a, pair, 1, &drift);
        if (inLine) {
          EXPECT_EQ(g_FellThrough.load() == fellBefore, c.inLine);
        }
        EXPECT_EQ(drift, 0);
        ASSERT_NE(got, nullptr);
        Variant* cell = c.index < h->ArrNum ? &VarrayCells(h)[c.index] : nullptr;
        switch (c.answer) {
          case kCopy:
            ASSERT_NE(cell, nullptr);
            EXPECT_NE(got, cell);
            EXPECT_NE(got, &StaticEmptyCell);
            EXPECT_EQ(std::memcmp(got, cell, sizeof(Variant)), 0);
            break;
          case kTheCell:
            EXPECT_EQ(got, cell);
            break;
          case kEmpty:
            EXPECT_EQ(got, &StaticEmptyCell);
            break;
        }
        EXPECT_EQ(static_cast<int64_t>(got->value), c.value);
        if (words > 1) {
          const auto* w = reinterpret_cast<const uint64_t*>(words);
          const std::vector<uint64_t> after(w, w + 3);
          if (inLine) {
            EXPECT_EQ(after, entryAfter) << "the hold words as the entry leaves them";
          } else {
            entryAfter = after;
          }
          if (c.inLine) {
            EXPECT_EQ(after, before) << "no hold taken or left";
          }
          EXPECT_EQ(*ArrSlotFastForTest(const_cast<uint64_t*>(w)), 0u);
        }
        (void)ArrDrainPendingElem();
        if (words > 1) reinterpret_cast<uint64_t*>(words)[2] &= ~kSlotResting;
        h->RefNum &= ~kVarrayFrozen;
        h->Owner = 0;
        a.type &= ~kVariantLockBit;
        ArrElemRelease(&a, 0);
      }
    }
  }
}

}  // namespace

// While the thread runs alone, a number is stored into a cell in use, the
// next cell within the block is appended and a cell is read, all in line,
// even where the threaded rules would go to the entry (slot words biased
// to another thread); the slot words are neither read nor written. Once the alone state ends, as a second
// thread's start ends it, the thread's entries are gone and every access
// takes the threaded way again (here: to the entry, since the words are
// biased to another thread), with the same cells.
TEST_F(InlineStoreAlone, OneThreadCellsSkipTheThreadedRulesUntilASecondThread) {
  const InlineEntry ints(kTypeInt);
  const InlineReadEntry reads;
  ASSERT_NE(ints.entry(), 0u);
  ASSERT_NE(reads.entry(), 0u);
  const uint64_t self = CurThreadId();
  Variant a{};
  for (uint64_t i = 0; i < 3; ++i) Put(&a, {i}, static_cast<int64_t>(i) + 4);
  auto* words = reinterpret_cast<uint64_t*>(HeaderOf(&a)->SlotWords);
  ASSERT_NE(words, nullptr);
  *ArrSlotBiasWord(words) = self + 64;
  const std::vector<uint64_t> wordsBefore(words - 4, words + 3);
  ASSERT_EQ(Block()->ArrAloneOn, 1u);
  struct Step {
    const char* name;
    bool store;
    uint64_t index;
    int64_t value;  // stored, or read
    uint64_t cells;  // in use after it
  };
  const Step steps[] = {
      {"a store into a cell in use", true, 1, 40, 3},
      {"a read", false, 1, 40, 3},
      {"a read of another cell", false, 2, 6, 3},
      {"the append of the next cell", true, 3, 41, 4},
      {"a read of it", false, 3, 41, 4},
  };
  auto run = [&](const Step& st) {
    uint64_t index = st.index;
    const uint64_t pair[] = {kTagInt, reinterpret_cast<uint64_t>(&index)};
    if (st.store) {
      Variant* cell = TypedStoreProbe(ints.entry(), &a, pair, &st.value, kTypeInt, table_);
      if (cell != nullptr) ExecEq_VARIANT_Body(cell, &st.value, kTypeInt, 0, table_);
      (void)ArrDrainPendingElem();
      return;
    }
    int64_t drift = 0;
    const Variant* got = ArrayThunkProbe(reads.entry(), 0x40000001, &a, pair, 1, &drift);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(static_cast<int64_t>(got->value), st.value);
    (void)ArrDrainPendingElem();
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.name);
    const uint64_t fellBefore = g_FellThrough.load();
    run(st);
    EXPECT_EQ(g_FellThrough.load(), fellBefore) << "in line";
    EXPECT_EQ(HeaderOf(&a)->ArrNum, st.cells);
    EXPECT_EQ(std::vector<uint64_t>(words - 4, words + 3), wordsBefore) << "the slot words untouched";
    EXPECT_EQ(Block()->ArrAloneBusy, 0u);
  }
  EXPECT_EQ(Read(&a, {1}), 40);
  EXPECT_EQ(Read(&a, {3}), 41);
  (void)ArrDrainPendingElem();

  ObjAloneEnd();  // what the start of a second thread does first
  EXPECT_EQ(Block()->ArrAloneOn, 0u);
  for (uint64_t way = 0; way < 8; ++way) EXPECT_EQ(Block()->ArrAloneNums[way], ArrAloneNoEntry(way)) << way;
  for (const Step& st : steps) {
    SCOPED_TRACE(st.name);
    if (st.index == 3) continue;  // the appended cell is in use now
    const uint64_t fellBefore = g_FellThrough.load();
    run(st);
    EXPECT_EQ(g_FellThrough.load(), fellBefore + 1) << "to the entry";
  }
  EXPECT_EQ(Read(&a, {1}), 40);
  EXPECT_EQ(Read(&a, {2}), 6);
  EXPECT_EQ(Block()->ArrAloneOn, 0u) << "a store after the end does not take the state back";
  *ArrSlotBiasWord(words) = self;
  ArrElemRelease(&a, 0);
}

// The read of a condition's lone element answers a cell in use itself,
// with no copy, and leaves the ring of read copies where it was; the plain
// read takes the ring's next cell. Reads the one-thread form does not make
// (past the cells in use, or once a second thread has run) are the
// entry's or the threaded sequence's, as for the plain read: their copies
// are the ring's.
TEST_F(InlineStoreAlone, AConditionsLoneReadAnswersTheCellItself) {
  const InlineReadEntry plain;
  const InlineReadEntry tested(true);
  ASSERT_NE(plain.entry(), 0u);
  ASSERT_NE(tested.entry(), 0u);
  Variant a{};
  for (uint64_t i = 0; i < 4; ++i) Put(&a, {i}, static_cast<int64_t>(i) * 3 - 3);
  Put(&a, {uint64_t{4}}, 8);
  const ExecTableBlock* g = Block();
  const Variant* ring = g->Arr.SnapshotRing;
  struct Case {
    const char* name;
    const InlineReadEntry* entry;
    uint64_t index;
    int64_t value;
    bool inLine;
    bool itself;  // the cell, else a copy in the ring's next cell
  };
  const Case cases[] = {
      {"a tested cell in use", &tested, 1, 0, true, true},
      {"a tested negative number", &tested, 0, -3, true, true},
      {"a tested last cell in use", &tested, 4, 8, true, true},
      {"a tested cell past those in use", &tested, 9, 0, false, false},
      {"a plain read of a cell in use", &plain, 3, 6, true, false},
      {"a tested cell again", &tested, 2, 3, true, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    uint64_t index = k.index;
    const uint64_t pair[] = {kTagInt, reinterpret_cast<uint64_t>(&index)};
    const uint64_t fellBefore = g_FellThrough.load();
    const uint64_t posBefore = g->Arr.SnapshotPos;
    int64_t drift = 0;
    const Variant* got = ArrayThunkProbe(k.entry->entry(), 0x40000001, &a, pair, 1, &drift);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(static_cast<int64_t>(got->value), k.value);
    EXPECT_EQ(g_FellThrough.load(), fellBefore + (k.inLine ? 0 : 1));
    EXPECT_EQ(g->ArrAloneBusy, 0u);
    if (k.itself) {
      EXPECT_EQ(got, &VarrayCells(HeaderOf(&a))[k.index]);
      EXPECT_EQ(g->Arr.SnapshotPos, posBefore) << "the ring keeps its place";
    } else if (k.inLine) {
      EXPECT_EQ(got, &ring[posBefore]);
      EXPECT_EQ(g->Arr.SnapshotPos, (posBefore + 1) % kArrSnapshotRing);
    }
    (void)ArrDrainPendingElem();
  }

  ObjAloneEnd();  // what the start of a second thread does first
  uint64_t index = 3;
  const uint64_t pair[] = {kTagInt, reinterpret_cast<uint64_t>(&index)};
  const uint64_t posBefore = g->Arr.SnapshotPos;
  int64_t drift = 0;
  const Variant* got = ArrayThunkProbe(tested.entry(), 0x40000001, &a, pair, 1, &drift);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(static_cast<int64_t>(got->value), 6);
  EXPECT_EQ(got, &ring[posBefore]) << "the threaded way copies into the ring";
  (void)ArrDrainPendingElem();
  ArrElemRelease(&a, 0);
}

// The entry of an array follows its growth into another block, and is
// dropped where what replaced it is no longer one the one-thread form may
// take (owned by a thread): the next store then goes to the entry.
TEST_F(InlineStoreAlone, AGrownArrayKeepsItsEntryAndAnOwnedOneLosesIt) {
  const InlineEntry ints(kTypeInt);
  ASSERT_NE(ints.entry(), 0u);
  Variant a{};
  Put(&a, {0}, 1);
  const VarrayHeader* first = HeaderOf(&a);
  Put(&a, {first->Capacity + 5}, 2);  // past the block: a growth into another one
  ASSERT_NE(HeaderOf(&a), first);
  const uint64_t way = a.value & 7;
  EXPECT_EQ(Block()->ArrAloneNums[way], a.value);
  EXPECT_EQ(Block()->ArrAloneHdrs[way], reinterpret_cast<uint64_t>(HeaderOf(&a)));
  uint64_t index = 1;
  const uint64_t pair[] = {kTagInt, reinterpret_cast<uint64_t>(&index)};
  const int64_t value = 77;
  uint64_t fellBefore = g_FellThrough.load();
  EXPECT_EQ(TypedStoreProbe(ints.entry(), &a, pair, &value, kTypeInt, table_), nullptr);
  EXPECT_EQ(g_FellThrough.load(), fellBefore);
  EXPECT_EQ(Read(&a, {1}), 77);
  // A header retired with an owned one in its place loses its entry.
  VarrayHeader* h = HeaderOf(&a);
  h->Owner = CurThreadId();
  ArrAloneForget(h);
  EXPECT_EQ(Block()->ArrAloneNums[way], ArrAloneNoEntry(way));
  h->Owner = 0;
  fellBefore = g_FellThrough.load();
  Variant* cell = TypedStoreProbe(ints.entry(), &a, pair, &value, kTypeInt, table_);
  if (cell != nullptr) ExecEq_VARIANT_Body(cell, &value, kTypeInt, 0, table_);
  (void)ArrDrainPendingElem();
  EXPECT_EQ(g_FellThrough.load(), fellBefore + 1);
  EXPECT_EQ(Block()->ArrAloneNums[way], a.value) << "the entry's store noted it again";
  ArrElemRelease(&a, 0);
}

// The one-thread store prefetches ahead by the stride in bytes from the
// cell of the thread's last such store, whose address it keeps in the
// block: each store through a stride leaves its own cell's address there,
// leaves the threaded store's index word alone and changes only the cells
// it names, a number over a number keeping the third word 0 that a
// number's cell holds, a number over an empty cell clearing it.
TEST_F(InlineStoreAlone, StoresThroughAStrideKeepTheirCellForThePrefetch) {
  constexpr uint64_t kCells = 64;
  const InlineEntry ints(kTypeInt);
  ASSERT_NE(ints.entry(), 0u);
  for (const int64_t stride : {int64_t{1}, int64_t{7}, int64_t{-5}, int64_t{kCells - 1}}) {
    SCOPED_TRACE(stride);
    Variant a{};
    for (uint64_t i = 0; i + 1 < kCells; ++i) Put(&a, {i}, -1);
    Put(&a, {kCells + 1}, -1);  // past the cells in use: kCells - 1 and kCells empty between
    (void)ArrDrainPendingElem();
    VarrayHeader* h = HeaderOf(&a);
    ASSERT_EQ(VariantTypeCode(&VarrayCells(h)[kCells - 1]), 0u);
    VarrayCells(h)[kCells - 1].value2 = 0x5a5a;  // an empty cell's word: the store clears it
    constexpr uint64_t kIndexWord = 12345;
    Block()->ArrLastStoreIndex = kIndexWord;
    std::vector<int64_t> want(kCells, -1);
    want[kCells - 1] = 0;
    uint64_t index = stride < 0 ? kCells - 1 : 0;
    while (index < kCells) {
      const uint64_t pair[] = {kTagInt, reinterpret_cast<uint64_t>(&index)};
      const int64_t value = static_cast<int64_t>(index * 7 + 1);
      const uint64_t fellBefore = g_FellThrough.load();
      ASSERT_EQ(TypedStoreProbe(ints.entry(), &a, pair, &value, kTypeInt, table_), nullptr);
      EXPECT_EQ(g_FellThrough.load(), fellBefore) << "in line at " << index;
      EXPECT_EQ(Block()->ArrAloneLastCell, reinterpret_cast<uint64_t>(&VarrayCells(h)[index])) << index;
      want[index] = value;
      index = static_cast<uint64_t>(static_cast<int64_t>(index) + stride);
    }
    EXPECT_EQ(Block()->ArrLastStoreIndex, kIndexWord);
    Block()->ArrLastStoreIndex = 0;
    EXPECT_EQ(ArrState().Pending.Active, 0u);
    ASSERT_EQ(HeaderOf(&a), h);
    ASSERT_NE(want[kCells - 1], 0) << "every stride stores into the empty cell";
    for (uint64_t i = 0; i < kCells; ++i) {
      EXPECT_EQ(Read(&a, {i}), want[i]) << i;
      EXPECT_EQ(VarrayCells(h)[i].value2, 0u) << i;
    }
    (void)ArrDrainPendingElem();
    ArrElemRelease(&a, 0);
  }
}

// The one-thread store over a cell in use: a cell whose type word is the
// stored type itself keeps that word and takes the value (its third word
// 0), any other word is checked in full, so that a number of another type,
// a number with the lock bit and an empty cell take the store in line as
// before, and a cell of any other kind goes to the entry; in line or not,
// the cell ends as the entry leaves it. The slot words are biased to
// another thread, so that only the one-thread form stores in line.
TEST_F(InlineStoreAlone, ACellOfTheStoredTypeOrAnyOtherEndsAsTheEntryLeavesIt) {
  struct Case {
    const char* name;
    uint64_t type;  // stored
    uint64_t word;  // the cell's type word before (nothing: with a third word set)
    bool inLine;
  };
  const Case cases[] = {
      {"an int over an int", kTypeInt, kTypeInt, true},
      {"a float over a float", kTypeFloat, kTypeFloat, true},
      {"an int64 over an int64", kTypeInt64, kTypeInt64, true},
      {"a float over an int", kTypeFloat, kTypeInt, true},
      {"an int over an int64", kTypeInt, kTypeInt64, true},
      {"an int over an int with the lock bit", kTypeInt, kTypeInt | kVariantLockBit, true},
      {"a float over a float with the lock bit", kTypeFloat, kTypeFloat | kVariantLockBit, true},
      {"an int over an empty cell", kTypeInt, 0, true},
      {"an int over an empty cell with the lock bit", kTypeInt, kVariantLockBit, true},
      {"an int over an array", kTypeInt, kTypeArray, false},
  };
  const InlineEntry ints(kTypeInt);
  const InlineEntry floats(kTypeFloat);
  const InlineEntry int64s(kTypeInt64);
  ASSERT_NE(ints.entry(), 0u);
  ASSERT_NE(floats.entry(), 0u);
  ASSERT_NE(int64s.entry(), 0u);
  const uint64_t self = CurThreadId();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint64_t> want;
    for (int way = 0; way < 2; ++way) {
      SCOPED_TRACE(way == 0 ? "the entry" : "in line");
      Variant a{};
      for (uint64_t i = 0; i < 3; ++i) Put(&a, {i}, static_cast<int64_t>(i) + 4);
      if (c.word == kTypeArray) Put(&a, {1, 0}, 8);
      (void)ArrDrainPendingElem();
      VarrayHeader* h = HeaderOf(&a);
      Variant& cell = VarrayCells(h)[1];
      if (c.word != kTypeArray) {
        const bool empty = (c.word & kVariantTypeMask) == 0;
        cell.type = c.word;
        cell.value = empty ? 0 : 0x4010000000000000;  // 4.0 as a double's bits, or a large int
        cell.value2 = empty ? 0x5a5a : 0;
      }
      auto* words = reinterpret_cast<uint64_t*>(h->SlotWords);
      ASSERT_NE(words, nullptr);
      *ArrSlotBiasWord(words) = self + 64;
      uint64_t index = 1;
      const uint64_t pair[] = {kTagInt, reinterpret_cast<uint64_t>(&index)};
      const uint64_t bits = 0x4004000000000000;  // 2.5 as a double's bits, or a large int
      const InlineEntry& in = c.type == kTypeFloat ? floats : c.type == kTypeInt64 ? int64s : ints;
      const uint64_t entry = way == 0 ? reinterpret_cast<uint64_t>(&ArrayStoreTyped) : in.entry();
      const uint64_t fellBefore = g_FellThrough.load();
      Variant* got = TypedStoreProbe(entry, &a, pair, &bits, c.type, table_);
      if (way == 1) {
        EXPECT_EQ(g_FellThrough.load() == fellBefore, c.inLine);
        if (c.inLine) {
          EXPECT_EQ(got, nullptr);
        }
      }
      if (got != nullptr) ExecEq_VARIANT_Body(got, &bits, c.type, 0, table_);
      (void)ArrDrainPendingElem();
      ASSERT_EQ(HeaderOf(&a), h);
      const std::vector<uint64_t> left = {cell.type, cell.value, cell.value2, h->ArrNum};
      if (way == 0) {
        want = left;
        EXPECT_EQ(VariantTypeCode(&cell), c.type);
        EXPECT_EQ(cell.value, bits);
      } else {
        EXPECT_EQ(left, want);
      }
      EXPECT_EQ(Block()->ArrAloneBusy, 0u);
      *ArrSlotBiasWord(words) = self;
      ArrElemRelease(&a, 0);
    }
  }
}

// An int constant's store (the number an immediate, the source's address
// set only on the ways out of the one-thread form), and a frame slot's
// (the number read from the slot), leave every cell as the entry leaves
// it: the stores in line (a cell of any number type or
// none, the append) and those that go on to the threaded sequence or the
// entry, which find the source's address set (it is 0 on the way in).
TEST_F(InlineStoreAlone, AConstantsOrASlotsStoreEndsAsTheEntryLeavesIt) {
  struct Case {
    const char* name;
    uint64_t index;
    uint64_t word;  // the cell's type word before (0 and index 3: as it is)
    bool inLine;
  };
  const Case cases[] = {
      {"over an int", 1, kTypeInt, true},
      {"over an int64", 1, kTypeInt64, true},
      {"over a float", 1, kTypeFloat, true},
      {"over an int with the lock bit", 1, kTypeInt | kVariantLockBit, true},
      {"over an empty cell", 1, kVariantLockBit, true},
      {"the append of the next cell", 3, 0, true},
      {"over an array", 1, kTypeArray, false},
      {"a negative index", ~uint64_t{0}, 0, false},
      {"into a variant that holds no array", 0, kTypeString, false},
  };
  const int32_t value = -7;
  const InlineEntry constants(kTypeInt, false, &value);
  const InlineEntry slots(kTypeInt, false, nullptr, true);
  ASSERT_NE(constants.entry(), 0u);
  ASSERT_NE(slots.entry(), 0u);
  const uint64_t self = CurThreadId();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint64_t> want;
    for (int way = 0; way < 3; ++way) {
      SCOPED_TRACE(way == 0 ? "the entry" : way == 1 ? "an int constant in line" : "a frame slot in line");
      Variant a{};
      for (uint64_t i = 0; i < 3; ++i) Put(&a, {i}, static_cast<int64_t>(i) + 4);
      if (c.word == kTypeArray) Put(&a, {1, 0}, 8);
      (void)ArrDrainPendingElem();
      VarrayHeader* h = HeaderOf(&a);
      Variant& cell = VarrayCells(h)[1];
      if (c.word != kTypeArray && c.word != 0 && c.word != kTypeString) {
        const bool empty = (c.word & kVariantTypeMask) == 0;
        cell.type = c.word;
        cell.value = empty ? 0 : 0x4010000000000000;
        cell.value2 = empty ? 0x5a5a : 0;
      }
      auto* words = reinterpret_cast<uint64_t*>(h->SlotWords);
      ASSERT_NE(words, nullptr);
      *ArrSlotBiasWord(words) = self + 64;
      // A string's variant in place of the array's (its own words untouched).
      Variant text{};
      text.type = kTypeString;
      Variant* into = c.word == kTypeString ? &text : &a;
      uint64_t index = c.index;
      const uint64_t pair[] = {kTagInt, reinterpret_cast<uint64_t>(&index)};
      const int64_t bits = value;
      const uint64_t entry = way == 0   ? reinterpret_cast<uint64_t>(&ArrayStoreTyped)
                             : way == 1 ? constants.entry()
                                        : slots.entry();
      const uint64_t fellBefore = g_FellThrough.load();
      Variant* got = TypedStoreProbe(entry, into, pair, &bits, kTypeInt, table_);
      if (way != 0) {
        EXPECT_EQ(g_FellThrough.load() == fellBefore, c.inLine);
        if (c.inLine) {
          EXPECT_EQ(got, nullptr);
        }
      }
      if (got != nullptr) ExecEq_VARIANT_Body(got, &bits, kTypeInt, 0, table_);
      (void)ArrDrainPendingElem();
      ASSERT_EQ(HeaderOf(&a), h);
      std::vector<uint64_t> left = {h->ArrNum, text.type};  // (an array made there has a number of its own)
      for (uint64_t i = 0; i < h->ArrNum && i < 8; ++i) {
        const Variant& v = VarrayCells(h)[i];
        left.insert(left.end(), {v.type, v.value, v.value2});
      }
      if (way == 0) {
        want = left;
        if (c.word != kTypeString && c.index < h->ArrNum) {
          EXPECT_EQ(VariantTypeCode(&VarrayCells(h)[c.index]), kTypeInt);
          EXPECT_EQ(static_cast<int64_t>(VarrayCells(h)[c.index].value), value);
        }
      } else {
        EXPECT_EQ(left, want);
      }
      EXPECT_EQ(Block()->ArrAloneBusy, 0u);
      *ArrSlotBiasWord(words) = self;
      ArrElemRelease(&a, 0);
      if (VariantTypeCode(&text) == kTypeArray) ArrElemRelease(&text, 0);
    }
  }
}

// The one-thread store's end leaves rax as it came, the array's variant:
// the landing past the test of the answer does not read it. The store into
// a cell in use and the append both end so, their cells stored.
TEST_F(InlineStoreAlone, TheEndLeavesTheArraysVariantInRax) {
  const InlineEntry ints(kTypeInt, true);
  ASSERT_NE(ints.entry(), 0u);
  Variant a{};
  for (uint64_t i = 0; i < 3; ++i) Put(&a, {i}, static_cast<int64_t>(i) + 4);
  (void)ArrDrainPendingElem();
  for (const uint64_t at : {uint64_t{1}, uint64_t{3}}) {
    SCOPED_TRACE(at);
    uint64_t index = at;
    const uint64_t pair[] = {kTagInt, reinterpret_cast<uint64_t>(&index)};
    const int64_t value = 70 + static_cast<int64_t>(at);
    const uint64_t fellBefore = g_FellThrough.load();
    EXPECT_EQ(TypedStoreProbe(ints.entry(), &a, pair, &value, kTypeInt, table_), &a);
    EXPECT_EQ(g_FellThrough.load(), fellBefore) << "in line";
    EXPECT_EQ(Read(&a, {at}), value);
    (void)ArrDrainPendingElem();
  }
  EXPECT_EQ(HeaderOf(&a)->ArrNum, 4u);
  ArrElemRelease(&a, 0);
}

// The end of the alone state waits out a one-thread store or read in
// progress (the busy count) before it returns, and so before a second
// thread could run script code.
TEST_F(InlineStoreAlone, TheEndWaitsForAStoreInProgress) {
  Variant a{};
  Put(&a, {0}, 1);
  ExecTableBlock* g = Block();
  ASSERT_EQ(g->ArrAloneOn, 1u);
  __atomic_store_n(&g->ArrAloneBusy, uint64_t{1}, __ATOMIC_SEQ_CST);
  std::atomic<int> ended{0};
  std::thread ender([&] {
    ObjAloneEnd();
    ended = 1;
  });
  while (__atomic_load_n(&g->ArrAloneOn, __ATOMIC_ACQUIRE) != 0) std::this_thread::yield();
  EXPECT_EQ(ended.load(), 0) << "returned while a store was in progress";
  __atomic_store_n(&g->ArrAloneBusy, uint64_t{0}, __ATOMIC_SEQ_CST);
  ender.join();
  EXPECT_EQ(ended.load(), 1);
  ArrElemRelease(&a, 0);
}

// The one-thread forms trust the entry alone, without the number's table
// word: whatever takes the number to another header (the array released
// and the number made again) or the thread to another executive (whose
// array of the same number has a header of its own) forgets the entry.
// The next store or read then goes to the entry and reaches the cells the
// number names now, the old cells left as they were; the one after runs in
// line again.
TEST_F(InlineStoreAlone, AnEntryGoesWhenItsNumberOrTheExecutiveNamesAnotherHeader) {
  const InlineEntry ints(kTypeInt);
  const InlineReadEntry reads;
  ASSERT_NE(ints.entry(), 0u);
  ASSERT_NE(reads.entry(), 0u);
  ArrQuarSetClockForTest(&QuarClock::Read);  // the old block stays parked
  enum Change { kReleasedAndMadeAgain, kAnotherExecutive };
  const struct {
    const char* name;
    Change change;
    bool store_first;
  } cases[] = {
      {"the number released and made again, a store first", kReleasedAndMadeAgain, true},
      {"the number released and made again, a read first", kReleasedAndMadeAgain, false},
      {"another executive current, a store first", kAnotherExecutive, true},
      {"another executive current, a read first", kAnotherExecutive, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Variant a{};
    Put(&a, {0}, 1);
    Put(&a, {1}, 2);
    Put(&a, {0}, 3);  // the entry names a's header
    const uint64_t way = a.value & 7;
    ASSERT_EQ(Block()->ArrAloneNums[way], a.value);
    const Variant* old_cells = VarrayCells(HeaderOf(&a));
    uint64_t index = 0;
    const uint64_t pair[] = {kTagInt, reinterpret_cast<uint64_t>(&index)};
    const int64_t stored = 40;
    auto store = [&](Variant* v) {
      Variant* cell = TypedStoreProbe(ints.entry(), v, pair, &stored, kTypeInt, table_);
      if (cell != nullptr) ExecEq_VARIANT_Body(cell, &stored, kTypeInt, 0, table_);
      (void)ArrDrainPendingElem();
    };
    auto read = [&](Variant* v) {
      int64_t drift = 0;
      const Variant* got = ArrayThunkProbe(reads.entry(), 0x40000001, v, pair, 1, &drift);
      const int64_t value = got != nullptr ? static_cast<int64_t>(got->value) : -1;
      (void)ArrDrainPendingElem();
      return value;
    };
    uint64_t fell = g_FellThrough.load();
    store(&a);
    EXPECT_EQ(g_FellThrough.load(), fell) << "in line before the change";

    TScriptExec* other = nullptr;
    if (c.change == kReleasedAndMadeAgain) {
      const uint64_t num = a.value;
      ArrElemRelease(&a, 0);
      ASSERT_EQ(old_cells[0].value, 40u) << "the old block still parked with its cells";
      a = Variant{};
      Put(&a, {0}, 7);  // made by the walk, which notes no entry
      ASSERT_EQ(a.value, num) << "the freed number made again";
    } else {
      other = exec_test::NewQuietExec();
      SetCurExec(other);
      // Arrays of the other executive until one takes the same entry.
      std::vector<Variant> before(8);
      for (Variant& v : before) {
        a = Variant{};
        Put(&a, {0}, 7);
        if ((a.value & 7) == way) break;
        v = a;
      }
      ASSERT_EQ(a.value & 7, way) << "the same entry";
    }
    ASSERT_NE(static_cast<const void*>(VarrayCells(HeaderOf(&a))), static_cast<const void*>(old_cells));
    fell = g_FellThrough.load();
    if (c.store_first) {
      store(&a);
      EXPECT_EQ(g_FellThrough.load(), fell + 1) << "the store after the change went to the entry";
      EXPECT_EQ(Read(&a, {0}), 40);
      EXPECT_EQ(read(&a), 40);
    } else {
      EXPECT_EQ(read(&a), 7);
      EXPECT_EQ(g_FellThrough.load(), fell + 1) << "the read after the change went to the entry";
      store(&a);
      EXPECT_EQ(Read(&a, {0}), 40);
    }
    EXPECT_EQ(g_FellThrough.load(), fell + 1) << "in line again after the entry noted the new header";
    EXPECT_EQ(old_cells[0].value, 40u) << "the old cells untouched";
    EXPECT_EQ(old_cells[0].type & kVariantTypeMask, static_cast<uint64_t>(kTypeInt));
    ArrElemRelease(&a, 0);
    if (other != nullptr) SetCurExec(exec_);
  }
}

// The one-thread store skips the checks of no element pending, nothing put
// off and the table's Eq cells while the block's word names the table it
// runs with, which the first store that passes them writes. Each change
// that would fail one of them clears the word, so the next store goes to
// the entry while the change lasts, and takes the one-thread form again,
// with the word written again, once it is undone.
TEST_F(InlineStoreAlone, AChangeThatWouldFailTheStoreChecksSendsTheNextStoreToTheEntry) {
  const InlineEntry ints(kTypeInt);
  ASSERT_NE(ints.entry(), 0u);
  struct Case {
    const char* name;
    std::function<void(Variant* other)> make;  // other: an array of its own
    std::function<void()> undo;
  };
  uint64_t keptCell = 0;
  uint64_t cellWord = 0;
  auto rewriteEqCell = [&](uint64_t word) {
    cellWord = word;
    keptCell = (&table_->Word0)[word];
    (&table_->Word0)[word] = reinterpret_cast<uint64_t>(&ExecEq_VARIANT_Body);  // any other routine
    ArrAloneEqCellsWritten();
  };
  auto restoreEqCell = [&] {
    (&table_->Word0)[cellWord] = keptCell;
    ArrAloneEqCellsWritten();
  };
  // An element left pending by a call of an array entry as generated code
  // makes it, with one int subscript.
  auto pendThrough = [&](uint64_t entry) {
    return [entry](Variant* other) {
      uint64_t index = 0;
      const uint64_t pair[] = {kTagInt, reinterpret_cast<uint64_t>(&index)};
      int64_t drift = 0;
      ASSERT_NE(ArrayThunkProbe(entry, 1, other, pair, 1, &drift), nullptr);
      ASSERT_EQ(ArrState().Pending.Active, 1u);
    };
  };
  const Case cases[] = {
      {"the Eq cell of variants rewritten", [&](Variant*) { rewriteEqCell(32 + kTypeVariant); }, restoreEqCell},
      {"the Eq cell of the type rewritten", [&](Variant*) { rewriteEqCell(32 + kTypeInt); }, restoreEqCell},
      {"an element pending (a held read through the read entry)",
       pendThrough(reinterpret_cast<uint64_t>(&ArrayGetFromStack)),
       [&] { (void)ArrDrainPendingElem(); }},
      {"an element pending (a store through the store entry, not yet assigned)",
       pendThrough(reinterpret_cast<uint64_t>(&ArraySetFromStack)),
       [&] { (void)ArrDrainPendingElem(); }},
      {"an element pending (a held read through the executive's own)",
       [&](Variant* other) {
         uint64_t index = 0;
         const IndexDescriptor d{kTagInt, 0, reinterpret_cast<uint64_t>(&index), 0};
         ASSERT_NE(ArrayGet(1, other, 0, 0, &d), nullptr);
         ASSERT_EQ(ArrState().Pending.Active, 1u);
       },
       [&] { (void)ArrDrainPendingElem(); }},
      {"a release put off",
       [&](Variant* other) {
         Variant handed = *other;
         *other = Variant{};  // the put-off release gives it back
         ASSERT_EQ(VarrayDeferRelease(&handed), 1);
         ASSERT_NE(ArrState().DeferCount, 0u);
       },
       [&] { (void)VarrayDrainDeferred(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Variant a{};
    Variant other{};
    for (uint64_t i = 0; i < 3; ++i) Put(&a, {i}, static_cast<int64_t>(i) + 4);
    Put(&other, {0}, 1);
    (void)ArrDrainPendingElem();
    auto store = [&](uint64_t index, int64_t value) {
      const uint64_t pair[] = {kTagInt, reinterpret_cast<uint64_t>(&index)};
      const uint64_t fellBefore = g_FellThrough.load();
      Variant* cell = TypedStoreProbe(ints.entry(), &a, pair, &value, kTypeInt, table_);
      if (cell != nullptr) ExecEq_VARIANT_Body(cell, &value, kTypeInt, 0, nullptr);
      return g_FellThrough.load() - fellBefore;
    };
    EXPECT_EQ(store(1, 40), 0u) << "in line";
    EXPECT_EQ(Block()->ArrAloneStoreTable, reinterpret_cast<uint64_t>(table_));
    c.make(&other);
    EXPECT_EQ(store(2, 41), 1u) << "to the entry while the change lasts";
    c.undo();
    (void)ArrDrainPendingElem();
    EXPECT_EQ(ArrState().Pending.Active, 0u);
    EXPECT_EQ(ArrState().DeferCount, 0u);
    EXPECT_EQ(store(1, 42), 0u) << "in line again once it is undone";
    EXPECT_EQ(Block()->ArrAloneStoreTable, reinterpret_cast<uint64_t>(table_));
    EXPECT_EQ(Read(&a, {1}), 42);
    EXPECT_EQ(Read(&a, {2}), 41);
    (void)ArrDrainPendingElem();
    ArrElemRelease(&a, 0);
    if (other.type != 0) ArrElemRelease(&other, 0);
  }
}

namespace {

// The one-thread read of an object cell into a frame slot
// (ElementObjectReadInline), run on a state laid out by hand: the thread's
// context, block, executive and object table, a module's function table, a
// frame, and an array header with its cells at the offsets the bytes read.
// The entry is called with the five registers the generated code gives
// the bytes in a record ({r13, r12, r14, rax, r10}) and answers where they
// ended: 1 at S (the read's entry), 2 at D (the cell copied for the
// assignment that follows), 3 past that assignment (the slot written in
// line):
//   push rbx, rbp, r12, r13, r14, r15; mov r13, [rdi]; mov r12, [rdi + 8];
//   mov r14, [rdi + 16]; mov rax, [rdi + 24]; mov r10, [rdi + 32];
//   <the bytes>; S: mov eax, 1; jmp O; D: mov eax, 2; jmp O;
//   P: mov eax, 3; O: pop r15, r14, r13, r12, rbp, rbx; ret
// No row reaches the threaded sequence (a cell past those in use, an
// array the entry does not name once the thread no longer runs alone).
class ObjectReadEntry {
 public:
  explicit ObjectReadEntry(int32_t slot) {
    ProbeBytes w;
    w.put({0x53, 0x55, 0x41, 0x54, 0x41, 0x55, 0x41, 0x56, 0x41, 0x57, 0x4C, 0x8B, 0x2F, 0x4C, 0x8B, 0x67, 0x08,
           0x4C, 0x8B, 0x77, 0x10, 0x48, 0x8B, 0x47, 0x18, 0x4C, 0x8B, 0x57, 0x20});
    const uint64_t start = w.n;
    uint64_t doneAt = 0;
    uint64_t pastAt = 0;
    w.n += gen_x64::ElementObjectReadInline(w.code + w.n, slot, &doneAt, &pastAt);
    w.put({0xB8, 1, 0, 0, 0, 0xEB, 0x0C});
    const uint64_t d = w.n;
    w.put({0xB8, 2, 0, 0, 0, 0xEB, 0x05});
    const uint64_t p = w.n;
    w.put({0xB8, 3, 0, 0, 0, 0x41, 0x5F, 0x41, 0x5E, 0x41, 0x5D, 0x41, 0x5C, 0x5D, 0x5B, 0xC3});
    auto aim = [&](uint64_t at, uint64_t to) {
      const auto rel = static_cast<uint32_t>(static_cast<int64_t>(to) - static_cast<int64_t>(start + at + 4));
      std::memcpy(w.code + start + at, &rel, 4);
    };
    aim(doneAt, d);
    aim(pastAt, p);
    code_.Load(w.code, w.n);
  }
  int Run(const uint64_t regs[5]) const {
    return reinterpret_cast<int (*)(const uint64_t*)>(code_.entry())(regs);
  }
  uint64_t entry() const { return code_.entry(); }

 private:
  JitCode code_;
};

// The words the bytes read, zeroed, with the one array, its cells and two
// objects in the table as a run leaves them: the array's entry in the
// thread's block, the thread alone, the cell holding the second object
// (counted once, by the cell) and the slot the first (counted twice).
struct ObjectReadState {
  static constexpr int32_t kSlot = 0x40;
  static constexpr uint64_t kArrayNumber = 13;  // its entry: 13 & 7
  static constexpr uint64_t kFirst = kFirstCountedObject + 1;
  std::vector<uint64_t> ctx = std::vector<uint64_t>(sizeof(ThreadContext) / 8 + 1);
  std::vector<uint64_t> block = std::vector<uint64_t>(sizeof(ExecTableBlock) / 8 + 1);
  std::vector<uint64_t> exec = std::vector<uint64_t>(sizeof(TScriptExec) / 8 + 1);
  std::vector<uint64_t> funcs = std::vector<uint64_t>(sizeof(ExecFuncTable) / 8 + 1);
  std::vector<ObjEntry> table = std::vector<ObjEntry>(kFirst + 4);
  std::vector<uint64_t> frame = std::vector<uint64_t>(16);
  std::vector<uint64_t> header = std::vector<uint64_t>(8 + 3 * 4);
  uint64_t variant[3] = {kTypeArray, kArrayNumber, 0};
  uint64_t bodies[4][4] = {};
  uint64_t index = 1;
  ObjectReadState() {
    static_assert(kCtxExecTable == 0x2f0 && kExecObjTable == 0x20 &&
                  kExecObjCount == 0x890 && kEftMovesCall == 0x938);
    Word(ctx, kCtxExecTable) = Addr(block.data());
    Word(block, kBlockCurrentExec) = Addr(exec.data());
    Word(block, arr_inline::kAloneNums + 8 * (kArrayNumber & 7)) = kArrayNumber;
    Word(block, arr_inline::kAloneHdrs + 8 * (kArrayNumber & 7)) = Addr(header.data());
    Word(block, arr_inline::kAloneOn) = 1;
    Word(exec, kExecObjTable) = Addr(table.data());
    Word(exec, kExecObjCount) = kFirst + 3;
    header[2] = 3;  // the cells in use (at 0x10); the cells at 0x40
    for (uint64_t k = 0; k < 4; ++k) {
      bodies[k][0] = kFirst + k;
      ObjEntry& e = Entry(kFirst + k);
      e.RefNum = 1;
      e.Class = 0x5000;
      e.Body = Addr(bodies[k]);
    }
    for (uint64_t k = 0; k < 3; ++k) Cell(k)[0] = kTypeInt;
    Cell(1)[0] = kTypeObject;
    Cell(1)[1] = Addr(bodies[1]);
    Cell(1)[2] = 0x77;
    frame[kSlot / 8] = Addr(bodies[0]);
    Entry(kFirst).RefNum = 2;
  }
  static uint64_t Addr(const void* p) { return reinterpret_cast<uint64_t>(p); }
  static uint64_t& Word(std::vector<uint64_t>& v, int64_t at) { return v[static_cast<uint64_t>(at) / 8]; }
  ObjEntry& Entry(uint64_t number) { return table[number - 1]; }
  uint64_t* Cell(uint64_t k) { return header.data() + 8 + 3 * k; }
  int Run(const ObjectReadEntry& e) {
    const uint64_t regs[5] = {Addr(ctx.data()), Addr(funcs.data()), Addr(frame.data()), Addr(variant), index};
    return e.Run(regs);
  }
};

}  // namespace

// The slot takes the cell's object in line only where every word the
// assignment's own form would check holds: the body its entry's, counted,
// not owned, in range of the executive's table, and what the slot held
// released by nothing (counted twice or more) or nothing at all. The
// array's entry, found while the thread runs alone, stands for the alone
// word and for the executive and its table: a block whose alone word an
// end cleared after the entry was found still reads in line, and an
// executive without a table (its count 0) has every number out of range.
// Every other case copies the cell for the assignment that follows and
// changes no count, slot or busy word; an array the entry does not name
// goes to the read's entry.
TEST(InlineObjectRead, TheSlotTakesTheCellsObjectOnlyWhereEveryCheckHolds) {
  using State = ObjectReadState;
  enum Way { kEntry = 1, kCopied = 2, kInLine = 3 };
  struct Row {
    const char* what;
    std::function<void(State&)> change;
    Way way;
    uint64_t slotBody;  // the body index the slot names after; 9: nothing; 8: as it was
    uint64_t firstCount, secondCount;
  } rows[] = {
      {"another object in the slot", [](State&) {}, kInLine, 1, 1, 2},
      {"nothing in the slot", [](State& s) { s.frame[State::kSlot / 8] = 0; }, kInLine, 1, 2, 2},
      {"the same object already", [](State& s) { s.frame[State::kSlot / 8] = State::Addr(s.bodies[1]); },
       kInLine, 1, 2, 1},
      {"another body of the same entry",
       [](State& s) {
         s.bodies[2][0] = State::kFirst + 1;
         s.frame[State::kSlot / 8] = State::Addr(s.bodies[2]);
       },
       kInLine, 1, 2, 1},
      {"the alone word cleared after the entry was found",
       [](State& s) { State::Word(s.block, arr_inline::kAloneOn) = 0; }, kInLine, 1, 1, 2},
      {"a number in the cell", [](State& s) { s.index = 0; }, kCopied, 8, 2, 1},
      {"a moves call in the function table", [](State& s) { State::Word(s.funcs, kEftMovesCall) = 1; },
       kCopied, 8, 2, 1},
      {"an object cell with no body", [](State& s) { s.Cell(1)[1] = 0; }, kCopied, 8, 2, 1},
      {"a body below the plausible addresses", [](State& s) { s.Cell(1)[1] = 0xFFF8; }, kCopied, 8, 2, 1},
      {"a body past the user addresses", [](State& s) { s.Cell(1)[1] = uint64_t{1} << 47; }, kCopied, 8, 2, 1},
      {"a body of an uncounted number", [](State& s) { s.bodies[1][0] = kFirstCountedObject - 1; }, kCopied, 8, 2,
       1},
      {"a body numbered past the table", [](State& s) { s.bodies[1][0] = State::kFirst + 4; }, kCopied, 8, 2, 1},
      {"an executive without a table",
       [](State& s) {
         State::Word(s.exec, kExecObjTable) = 0;
         State::Word(s.exec, kExecObjCount) = 0;
       },
       kCopied, 8, 2, 1},
      {"an owned object", [](State& s) { s.Entry(State::kFirst + 1).ThreadOwned = 1; }, kCopied, 8, 2, 1},
      {"a free entry", [](State& s) { s.Entry(State::kFirst + 1).Class = 0; }, kCopied, 8, 2, 1},
      {"an entry of another body", [](State& s) { s.Entry(State::kFirst + 1).Body = State::Addr(s.bodies[3]); },
       kCopied, 8, 2, 1},
      {"an uncounted object", [](State& s) { s.Entry(State::kFirst + 1).RefNum = uint64_t{1} << 63 | 1; },
       kCopied, 8, 2, 1 | uint64_t{1} << 63},
      {"an object at zero", [](State& s) { s.Entry(State::kFirst + 1).RefNum = 0; }, kCopied, 8, 2, 0},
      {"a slot word below the plausible addresses", [](State& s) { s.frame[State::kSlot / 8] = 0x1234; }, kCopied,
       8, 2, 1},
      {"a slot word past the user addresses", [](State& s) { s.frame[State::kSlot / 8] = uint64_t{1} << 48; },
       kCopied, 8, 2, 1},
      {"a slot object numbered past the table", [](State& s) { s.bodies[0][0] = State::kFirst + 4; }, kCopied, 8, 2,
       1},
      {"a slot object owned", [](State& s) { s.Entry(State::kFirst).ThreadOwned = 1; }, kCopied, 8, 2, 1},
      {"a slot object its last reference", [](State& s) { s.Entry(State::kFirst).RefNum = 1; }, kCopied, 8, 1, 1},
      {"a slot object uncounted", [](State& s) { s.Entry(State::kFirst).RefNum = uint64_t{1} << 63 | 2; },
       kCopied, 8, 2 | uint64_t{1} << 63, 1},
      {"an array the entry does not name", [](State& s) { s.variant[1] = State::kArrayNumber + 8; }, kEntry, 8, 2,
       1},
  };
  const ObjectReadEntry entry(State::kSlot);
  ASSERT_NE(entry.entry(), 0u);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    State s;
    r.change(s);
    const uint64_t slotBefore = s.frame[State::kSlot / 8];
    const uint64_t pos = State::Word(s.block, arr_inline::kSnapshotPos);
    EXPECT_EQ(s.Run(entry), r.way);
    EXPECT_EQ(State::Word(s.block, arr_inline::kAloneBusy), 0u) << "the busy count taken back";
    EXPECT_EQ(s.frame[State::kSlot / 8], r.slotBody == 8 ? slotBefore : State::Addr(s.bodies[r.slotBody]));
    EXPECT_EQ(s.Entry(State::kFirst).RefNum, r.firstCount);
    EXPECT_EQ(s.Entry(State::kFirst + 1).RefNum, r.secondCount);
    EXPECT_EQ(State::Word(s.block, arr_inline::kSnapshotPos), r.way == kCopied ? pos + 1 : pos);
    if (r.way == kCopied) {
      const uint64_t* copy = &State::Word(s.block, arr_inline::kSnapshotRing + 24 * static_cast<int64_t>(pos));
      EXPECT_EQ(std::vector<uint64_t>(copy, copy + 3), std::vector<uint64_t>(s.Cell(s.index), s.Cell(s.index) + 3))
          << "the cell's three words copied";
    }
  }
}
