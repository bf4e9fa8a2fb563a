// String values and the STRING column: assignment, append with the growth
// policy, the orderings and equalities, the damage checks and their
// reports, the assignment's fault path, and appends racing with copies.
#include <gtest/gtest.h>
#include <linux/userfaultfd.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cfenv>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "exec/detail/addr_stripes.h"
#include "memory/pages.h"
#include "memory/strings/str_stripes_fast.h"
#include "tests/exec/value_test_util.h"
#include "tests/fd_capture.h"
#include "tests/thread_wait.h"

using namespace zav;
using namespace value_test;

namespace {

class StringOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseExec();
    SetEnv("ZAV_NO_STRGROW", nullptr);
    exec::StrGrowResetForTest();
  }
  void TearDown() override {
    for (StringSlot* s : {&a_, &b_, &c_}) FreeText(s);
    SetEnv("ZAV_NO_STRGROW", nullptr);
    exec::StrGrowResetForTest();
  }
  // Calls the STRING cell of row with (left, right).
  void Op(uint64_t row, StringSlot* left, const StringSlot* right) {
    CallCell(row, kTypeString, left, right);
  }
  StringSlot a_ = {};
  StringSlot b_ = {};
  StringSlot c_ = {};
};

// ---- Assignment ------------------------------------------------------------------

TEST_F(StringOpsTest, AssignmentCopiesIntoANewChunk) {
  SetText(&a_, "old text");
  SetText(&b_, std::string("a\0b", 3));
  Op(RowEq, &a_, &b_);
  EXPECT_EQ(TextOf(a_), std::string("a\0b", 3));
  EXPECT_NE(a_.buffer, b_.buffer);
  EXPECT_EQ(CapacityOf(a_), 4u);
  EXPECT_EQ(reinterpret_cast<const char*>(a_.buffer)[3], 0);
  EXPECT_EQ(reinterpret_cast<const ChHeader*>(a_.buffer - 24)->owner, W(&a_.buffer));
  EXPECT_EQ(TextOf(b_), std::string("a\0b", 3));
}

// Every way of the copy: none, in line from 1 to 64 bytes (each of its
// widths and their edges), and longer ones by the C library.
TEST_F(StringOpsTest, AssignmentsOfEveryCopyLengthCopyTheTextAndItsTerminator) {
  for (const size_t length : {0u, 1u, 2u, 3u, 4u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 32u, 33u, 63u, 64u, 65u, 256u}) {
    SCOPED_TRACE(length);
    std::string text(length, ' ');
    for (size_t k = 0; k < length; ++k) text[k] = static_cast<char>('A' + k % 53);
    SetText(&b_, text);
    SetText(&a_, "the old text");
    Op(RowEq, &a_, &b_);
    ASSERT_EQ(TextOf(a_), text);
    EXPECT_EQ(CapacityOf(a_), length + 1);
    EXPECT_EQ(reinterpret_cast<const char*>(a_.buffer)[length], 0);
    EXPECT_EQ(TextOf(b_), text);
  }
}

// The first copy of the process reads the chunk heap's copy setting, and
// until then each goes the chunk heap's way: an ordinary assignment first.
void CopySettingRead() {
  StringSlot text = {};
  StringSlot copy = {};
  SetText(&text, "a text");
  ExecEq_STRING(&copy, &text);
  ASSERT_EQ(TextOf(copy), "a text");
  FreeText(&copy);
  FreeText(&text);
}

// The bytes of the slot's chunk from its text to the end of its total: the
// terminator, the filler (zero, as a new chunk hands it out) and, for a
// small chunk, the guard in its last word.
void ExpectFreshTail(const StringSlot& s) {
  const uint64_t capacity = CapacityOf(s);
  const auto* h = reinterpret_cast<const ChHeader*>(s.buffer - sizeof(ChHeader));
  EXPECT_EQ(h->owner, W(&s.buffer));
  EXPECT_EQ(reinterpret_cast<const char*>(s.buffer)[s.length], 0);
  if (h->magic != kChMagicSmall) return;
  const uint64_t total = (capacity + 33 + 7) & ~uint64_t{7};
  const auto* base = reinterpret_cast<const unsigned char*>(h);
  for (uint64_t k = sizeof(ChHeader) + s.length; k < total - 8; ++k) ASSERT_EQ(base[k], 0) << "at " << k;
  uint64_t guard = 0;
  std::memcpy(&guard, base + total - 8, 8);
  EXPECT_EQ(guard, kGuardWord);
}

// The left slot's own chunk takes the text where it is the chunk the
// assignment would make (a live chunk of capacity n + 1 that the slot
// owns); any other left slot gets a new chunk. Either way the slot then
// holds what a new chunk holds.
TEST_F(StringOpsTest, AnAssignmentWritesIntoTheLeftsChunkOnlyWhereItIsTheOneItWouldMake) {
  CopySettingRead();
  auto text_of = [](size_t length, char from) {
    std::string t(length, ' ');
    for (size_t k = 0; k < length; ++k) t[k] = static_cast<char>(from + k % 23);
    return t;
  };
  struct Case {
    size_t before;  // the left text's length
    size_t after;   // the right one's
    bool same_chunk;
  };
  const Case cases[] = {{0, 0, true},      {1, 1, true},        {16, 16, true},    {64, 64, true},
                        {65, 65, true},    {256, 256, true},    {5000, 5000, true}, {1, 0, false},
                        {0, 1, false},     {3, 4, false},       {4, 3, false},     {15, 16, false},
                        {256, 255, false}, {5000, 4999, false},
                        // A longer text grows a page-backed chunk within its run
                        // and moves only past it.
                        {5000, 5001, true}, {5000, 20000, true}, {5000, 40000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.before << " to " << c.after);
    SetText(&a_, text_of(c.before, 'a'));
    const std::string text = text_of(c.after, 'A');
    SetText(&b_, text);
    const uint64_t before = a_.buffer;
    Op(RowEq, &a_, &b_);
    ASSERT_EQ(TextOf(a_), text);
    EXPECT_EQ(a_.buffer == before, c.same_chunk);
    EXPECT_EQ(CapacityOf(a_), c.after + 1);
    ExpectFreshTail(a_);
    EXPECT_EQ(TextOf(b_), text);
    FreeText(&a_);
    FreeText(&b_);
  }
  // A slot without buffer, or with the words of a chunk that another word
  // owns (a slot copied word by word), gets a new chunk.
  SetText(&b_, "abc");
  for (const uint64_t buffer : {uint64_t{0}, kNoBufferNumber}) {
    a_ = {3, buffer};
    Op(RowEq, &a_, &b_);
    EXPECT_EQ(TextOf(a_), "abc");
    EXPECT_NE(a_.buffer, buffer);
    ExpectFreshTail(a_);
    FreeText(&a_);
  }
  SetText(&c_, "xyz");
  StringSlot copied = c_;
  c_ = {};
  Op(RowEq, &copied, &b_);
  EXPECT_EQ(TextOf(copied), "abc");
  ExpectFreshTail(copied);
  FreeText(&copied);
}

// A text assigned one byte longer each time ("s = s + t" compiled as
// written) grows its chunk within the run its pages were given: it moves,
// and the page allocator is asked, only when the text outgrows that run,
// a few times over 30,000 assignments.
TEST_F(StringOpsTest, ATextAssignedLongerStepByStepMovesOnlyWhenItOutgrowsItsRun) {
  std::string text(35000, ' ');
  for (size_t k = 0; k < text.size(); ++k) text[k] = static_cast<char>('a' + k % 26);
  SetText(&b_, text);
  const uint64_t full = b_.length;
  b_.length = 5000;
  Op(RowEq, &a_, &b_);
  uint64_t moves = 0;
  uint64_t at = a_.buffer;
  const uint64_t ops = PgOpCount;
  for (uint64_t n = 5001; n <= full; ++n) {
    b_.length = n;
    Op(RowEq, &a_, &b_);
    if (a_.buffer != at) ++moves;
    at = a_.buffer;
    if (n % 10000 == 0 || n == full) {
      ASSERT_EQ(TextOf(a_), text.substr(0, n));
      ASSERT_EQ(CapacityOf(a_), n + 1);
    }
  }
  b_.length = full;
  EXPECT_LE(moves, 2u);
  EXPECT_LE(PgOpCount - ops, 6u);
}

// A source the chunk heap's copy refuses leaves a new chunk, zero-filled,
// even where the left slot's own chunk would take the text.
TEST_F(StringOpsTest, AnImpossibleSourceIsRefusedIntoANewChunkBesideAChunkThatWouldTakeIt) {
  SetText(&a_, std::string(16, 'o'));
  const uint64_t before = a_.buffer;
  const StringSlot low = {16, 0x8000};
  const std::string out = Stdout([&] { Op(RowEq, &a_, &low); });
  EXPECT_NE(out.find("[LIFE-BELT] MemCopy_Ch refused impossible dst="), std::string::npos) << out;
  EXPECT_NE(a_.buffer, before);
  EXPECT_EQ(a_.length, 16u);
  EXPECT_EQ(CapacityOf(a_), 17u);
  EXPECT_EQ(TextOf(a_), std::string(16, '\0'));
}

// A source the chunk heap's copy refuses is refused and reported as before
// whatever its length: the left slot keeps the new chunk, zero-filled.
TEST_F(StringOpsTest, AnAssignmentFromAnImpossibleSourceIsRefusedAndReported) {
  for (const uint64_t length : {1u, 16u, 100u}) {
    SCOPED_TRACE(length);
    SetText(&a_, "old");
    const StringSlot low = {length, 0x8000};
    // The chunk heap writes its reports to standard output.
    const std::string err = Stdout([&] { Op(RowEq, &a_, &low); });
    EXPECT_NE(err.find("[LIFE-BELT] MemCopy_Ch refused impossible dst="), std::string::npos) << err;
    EXPECT_NE(err.find("src=0x8000 size=" + std::to_string(length) + " #"), std::string::npos) << err;
    EXPECT_NE(err.find("(ExecEq_STRING)"), std::string::npos) << err;
    EXPECT_EQ(a_.length, length);
    EXPECT_EQ(CapacityOf(a_), length + 1);
    EXPECT_EQ(TextOf(a_), std::string(length, '\0'));
  }
}

TEST_F(StringOpsTest, AssigningASlotToItselfChangesNothing) {
  SetText(&a_, "same");
  const StringSlot before = a_;
  Op(RowEq, &a_, &a_);
  EXPECT_EQ(a_.buffer, before.buffer);
  EXPECT_EQ(a_.length, before.length);
  EXPECT_EQ(TextOf(a_), "same");
}

TEST_F(StringOpsTest, AnEmptyOrAbsentRightGivesTheEmptyStringWithAChunk) {
  const StringSlot rights[] = {{0, 0}, {5, 0}, {5, kNoBufferNumber}};
  for (const StringSlot& r : rights) {
    SetText(&a_, "x");
    Op(RowEq, &a_, &r);
    EXPECT_EQ(a_.length, 0u);
    ASSERT_FALSE(StrNoBuffer(a_.buffer));
    EXPECT_EQ(CapacityOf(a_), 1u);
    EXPECT_EQ(reinterpret_cast<const char*>(a_.buffer)[0], 0);
    FreeText(&a_);
  }
  SetText(&b_, "");
  Op(RowEq, &a_, &b_);
  EXPECT_EQ(a_.length, 0u);
  EXPECT_EQ(CapacityOf(a_), 1u);
}

TEST_F(StringOpsTest, AnOverlongRightIsAssignedAsEmptyAndReported) {
  SetText(&b_, "abc");
  b_.length = kStrLengthLimit + 1;
  SetText(&a_, "keep?");
  const std::string err = Stderr([&] { Op(RowEq, &a_, &b_); });
  EXPECT_EQ(a_.length, 0u);
  EXPECT_EQ(CapacityOf(a_), 1u);
  EXPECT_NE(err.find("[STR-DAMAGE] ExecEq_STRING: right string of length 100000001"),
            std::string::npos)
      << err;
  b_.length = 3;
}

// ---- Append ------------------------------------------------------------------------

TEST_F(StringOpsTest, AppendingByteByByteGrowsExactlyTo64ThenDoubles) {
  SetText(&a_, "");
  SetText(&b_, "y");
  std::vector<uint64_t> capacities;
  for (int i = 0; i < 300; ++i) {
    Op(RowPlusEq, &a_, &b_);
    if (capacities.empty() || capacities.back() != CapacityOf(a_))
      capacities.push_back(CapacityOf(a_));
  }
  std::vector<uint64_t> expected;
  for (uint64_t c = 2; c <= 64; ++c) expected.push_back(c);
  expected.push_back(128);
  expected.push_back(256);
  expected.push_back(512);
  EXPECT_EQ(capacities, expected);
  EXPECT_EQ(TextOf(a_), std::string(300, 'y'));
  EXPECT_EQ(reinterpret_cast<const char*>(a_.buffer)[300], 0);
}

TEST_F(StringOpsTest, ALargeChunkGrowsBy64MiB) {
  constexpr uint64_t k64MiB = 0x4000000;
  ASSERT_NE(AllocCh(&a_.buffer, k64MiB), nullptr);
  a_.length = k64MiB - 1;
  SetText(&b_, "z");
  Op(RowPlusEq, &a_, &b_);
  EXPECT_EQ(a_.length, k64MiB);
  EXPECT_EQ(CapacityOf(a_), 2 * k64MiB);
  EXPECT_EQ(reinterpret_cast<const char*>(a_.buffer)[k64MiB - 1], 'z');
}

TEST_F(StringOpsTest, WithoutGrowthEveryAppendResizesToTheLength) {
  SetEnv("ZAV_NO_STRGROW", "");
  exec::StrGrowResetForTest();
  EXPECT_EQ(StrGrowEnabled(), 0);
  ASSERT_NE(AllocCh(&a_.buffer, 100), nullptr);
  std::memcpy(reinterpret_cast<char*>(a_.buffer), "abc", 3);
  a_.length = 3;
  SetText(&b_, "d");
  Op(RowPlusEq, &a_, &b_);
  EXPECT_EQ(CapacityOf(a_), 5u);
  for (int i = 0; i < 70; ++i) Op(RowPlusEq, &a_, &b_);
  EXPECT_EQ(CapacityOf(a_), 75u);
  EXPECT_EQ(TextOf(a_), "abc" + std::string(71, 'd'));
  // The setting is read once.
  SetEnv("ZAV_NO_STRGROW", nullptr);
  EXPECT_EQ(StrGrowEnabled(), 0);
  exec::StrGrowResetForTest();
  EXPECT_EQ(StrGrowEnabled(), 1);
}

TEST_F(StringOpsTest, AppendingASlotWithoutBufferChangesNothing) {
  SetText(&a_, "left");
  const uint64_t buffer = a_.buffer;
  const StringSlot rights[] = {{3, 0}, {3, kNoBufferNumber}};
  for (const StringSlot& r : rights) {
    Op(RowPlusEq, &a_, &r);
    EXPECT_EQ(TextOf(a_), "left");
    EXPECT_EQ(a_.buffer, buffer);
  }
}

TEST_F(StringOpsTest, AnAppendToASlotWithoutBufferStartsFromTheEmptyText) {
  SetText(&b_, "text");
  const StringSlot lefts[] = {{1, kNoBufferNumber}, {7, 0}, {0, 0}};
  for (const StringSlot& l : lefts) {
    a_ = l;
    Op(RowPlusEq, &a_, &b_);
    EXPECT_EQ(TextOf(a_), "text");
    EXPECT_EQ(CapacityOf(a_), 5u);
    FreeText(&a_);
  }
}

TEST_F(StringOpsTest, AppendingASlotToItselfDoublesIt) {
  SetText(&a_, "ab");
  Op(RowPlusEq, &a_, &a_);
  EXPECT_EQ(TextOf(a_), "abab");
  // Through a move of the chunk: 40 bytes, then 80 (capacity 81 > 64 would
  // double from there).
  SetText(&c_, std::string(40, 'q'));
  Op(RowPlusEq, &c_, &c_);
  Op(RowPlusEq, &c_, &c_);
  Op(RowPlusEq, &c_, &c_);
  EXPECT_EQ(TextOf(c_), std::string(320, 'q'));
}

// The total a small chunk of capacity c spans (header, text, NUL and guard,
// rounded to 8 bytes), and the guard word at its end.
uint64_t ChunkTotalOf(uint64_t c) { return (c + 33 + 7) & ~uint64_t{7}; }
uint64_t GuardOf(const StringSlot& s) {
  uint64_t g = 0;
  std::memcpy(&g, reinterpret_cast<const char*>(s.buffer) - 24 + ChunkTotalOf(CapacityOf(s)) - 8, 8);
  return g;
}

// A chunk holds up to 7 bytes more than its capacity (its total is rounded
// to 8 bytes): an append that needs no more grows it where it is. The text,
// its terminator, the zero bytes up to the guard, the guard and the owner
// are as a resize leaves them, and the chunk moves only when its total
// must grow.
TEST_F(StringOpsTest, AnAppendThatGrowsWithinItsChunkKeepsTextTerminatorAndGuard) {
  struct Case {
    std::string start;
    std::string piece;
    int appends;
  } const cases[] = {{"", "y", 70}, {"abc", "de", 30}, {"0123456", "x", 9}, {"", "pqr", 25}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.start << "\" + \"" << c.piece << '"');
    SetText(&a_, c.start);
    SetText(&b_, c.piece);
    std::string expected = c.start;
    int in_place = 0;
    for (int k = 0; k < c.appends; ++k) {
      const uint64_t before = a_.buffer;
      const uint64_t total_before = ChunkTotalOf(CapacityOf(a_));
      Op(RowPlusEq, &a_, &b_);
      expected += c.piece;
      ASSERT_EQ(TextOf(a_), expected);
      const uint64_t total = ChunkTotalOf(CapacityOf(a_));
      const auto* h = reinterpret_cast<const ChHeader*>(a_.buffer - 24);
      EXPECT_EQ(h->magic, kChMagicSmall);
      EXPECT_EQ(h->owner, W(&a_.buffer));
      const char* text = reinterpret_cast<const char*>(a_.buffer);
      for (uint64_t p = expected.size(); p < total - 32; ++p) ASSERT_EQ(text[p], 0) << "byte " << p;
      ASSERT_EQ(GuardOf(a_), kGuardWord);
      if (total == total_before) {
        EXPECT_EQ(a_.buffer, before) << "the chunk had room";
        ++in_place;
      }
    }
    EXPECT_GT(in_place, 0);
    const std::string err = Stderr([&] { FreeText(&a_); });
    EXPECT_EQ(err.find("GUARD_OVERFLOW"), std::string::npos) << err;
  }
}

// Two threads append a byte at a time to the same short strings, whose
// growth below 64 bytes stays mostly within their chunks: every byte
// arrives, and each text ends in its terminator in a whole chunk.
TEST_F(StringOpsTest, TwoThreadsGrowingTheSameShortStringsLoseNoByte) {
  constexpr int kSlots = 64;
  constexpr int kEach = 30;
  std::vector<StringSlot> slots(kSlots, StringSlot{0, 0});
  StringSlot pieces[2] = {};
  SetText(&pieces[0], "a");
  SetText(&pieces[1], "b");
  auto run = [&](int who) {
    for (int k = 0; k < kEach; ++k) {
      for (int s = 0; s < kSlots; ++s) ExecPlusEq_STRING(&slots[who == 0 ? s : kSlots - 1 - s], &pieces[who]);
    }
  };
  std::thread first(run, 0);
  std::thread second(run, 1);
  first.join();
  second.join();
  for (int s = 0; s < kSlots; ++s) {
    SCOPED_TRACE(s);
    const std::string text = TextOf(slots[s]);
    ASSERT_EQ(text.size(), 2u * kEach);
    EXPECT_EQ(std::count(text.begin(), text.end(), 'a'), kEach);
    EXPECT_EQ(std::count(text.begin(), text.end(), 'b'), kEach);
    EXPECT_EQ(reinterpret_cast<const char*>(slots[s].buffer)[text.size()], 0);
    EXPECT_EQ(CapacityOf(slots[s]), 2u * kEach + 1);
    EXPECT_EQ(GuardOf(slots[s]), kGuardWord);
  }
  const std::string err = Stderr([&] {
    for (StringSlot& s : slots) FreeText(&s);
  });
  EXPECT_EQ(err.find("GUARD_OVERFLOW"), std::string::npos) << err;
  FreeText(&pieces[0]);
  FreeText(&pieces[1]);
}

TEST_F(StringOpsTest, ADamagedLeftIsResetToEmptyAndReported) {
  SetText(&b_, "new");
  struct {
    uint64_t length, buffer;
  } const lefts[] = {{kStrLengthLimit + 1, 0}, {3, 0x1004}};
  for (const auto& l : lefts) {
    a_ = {l.length, l.buffer};
    const std::string err = Stderr([&] { Op(RowPlusEq, &a_, &b_); });
    EXPECT_EQ(TextOf(a_), "new");
    EXPECT_NE(err.find("[STR-DAMAGE] ExecPlusEq_STRING: left string of length " +
                       std::to_string(l.length)),
              std::string::npos)
        << err;
    FreeText(&a_);
  }
}

TEST_F(StringOpsTest, AnOverlongRightIsIgnoredAndReported) {
  SetText(&a_, "keep");
  SetText(&b_, "abc");
  b_.length = kStrLengthLimit + 1;
  const std::string err = Stderr([&] { Op(RowPlusEq, &a_, &b_); });
  EXPECT_EQ(TextOf(a_), "keep");
  EXPECT_NE(err.find("ExecPlusEq_STRING: right string of length 100000001"), std::string::npos)
      << err;
  b_.length = 3;
}

TEST_F(StringOpsTest, AnAppendPastTheLimitIsRefusedAsARunTimeError) {
  SetText(&a_, "abc");
  const uint64_t buffer = a_.buffer;
  a_.length = kStrLengthLimit - 1;
  SetText(&b_, "xy");
  // A run-time error, a fault that the innermost try block's catch takes
  // (through the engine's recovery road, which the tests after this one
  // do not expect: the handler before it comes back at the end).
  struct sigaction before = {};
  ASSERT_EQ(sigaction(SIGSEGV, nullptr, &before), 0);
  ASSERT_EQ(platform_sigaction_info(PLATFORM_SIGNAL_SEGV, ExecFaultRecover, PLATFORM_SA_ONSTACK), 0);
  (void)EnsureSigAltStack();
  volatile bool caught = false;
  const std::string err = zav_test::CaptureBoth([&] {
    TryRecord* r = TryArmFrom(0, reinterpret_cast<uint64_t>(__builtin_frame_address(0)) + 0x1000, nullptr);
    ASSERT_NE(r, nullptr);
    if (platform_sigsetjmp(&r->Jump, 1) == 0) {
      Op(RowPlusEq, &a_, &b_);
    } else {
      caught = true;
    }
    (void)ZAV_TryDisarm();
  });
  ASSERT_EQ(sigaction(SIGSEGV, &before, nullptr), 0);
  EXPECT_TRUE(caught);
  EXPECT_NE(err.find("Run-time error:ZAV-A string would pass the limit of 100000000 bytes"), std::string::npos)
      << err;
  EXPECT_EQ(a_.length, kStrLengthLimit - 1);
  EXPECT_EQ(a_.buffer, buffer);
  EXPECT_NE(err.find("[STR-LIMIT] ExecPlusEq_STRING: 99999999 + 2 bytes would pass the limit"),
            std::string::npos)
      << err;
  // Up to the limit exactly is allowed.
  StringSlot one = {};
  SetText(&one, "!");
  Op(RowPlusEq, &a_, &one);
  EXPECT_EQ(a_.length, kStrLengthLimit);
  EXPECT_EQ(reinterpret_cast<const char*>(a_.buffer)[kStrLengthLimit - 1], '!');
  EXPECT_EQ(reinterpret_cast<const char*>(a_.buffer)[kStrLengthLimit], 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(a_.buffer), 3), "abc");
  FreeText(&one);
}

// ---- Comparisons ------------------------------------------------------------------

struct CompareCase {
  std::string left;
  std::string right;
  int order;  // StrCompare
  int equal;  // ==
};

TEST_F(StringOpsTest, OrderingsEqualitiesAndTheirResults) {
  const CompareCase cases[] = {
      {"abc", "abd", -1, 0},
      {"ab", "abc", -1, 0},
      {"abc", "abc", 0, 1},
      {"", "", 0, 1},
      {std::string("\0x", 2), "", 0, 0},  // a leading NUL orders as empty
      {std::string(1, '\0'), "", 0, 0},
      {"\xE9", "z", 1, 0},  // bytes compare unsigned
      {"b", "abc", 1, 0},
      {std::string("a\0b", 3), std::string("a\0c", 3), -1, 0},
      {std::string("a\0b", 3), std::string("a\0b", 3), 0, 1},
  };
  struct Row {
    uint64_t row;
    bool (*holds)(int order, int equal);
    uint64_t buffer_after;
  } const rows[] = {
      {RowLess, [](int o, int) { return o < 0; }, kNoBufferNumber},
      {RowLessEq, [](int o, int) { return o <= 0; }, kNoBufferNumber},
      {RowNotMore, [](int o, int) { return o <= 0; }, kNoBufferNumber},
      {RowMore, [](int o, int) { return o > 0; }, kNoBufferNumber},
      {RowMoreEq, [](int o, int) { return o >= 0; }, kNoBufferNumber},
      {RowNotLess, [](int o, int) { return o >= 0; }, kNoBufferNumber},
      {RowEqEq, [](int, int e) { return e == 1; }, kNoBufferNumber},
      {RowNotEq, [](int, int e) { return e == 0; }, 0},
  };
  for (const CompareCase& c : cases) {
    SetText(&a_, c.left);
    SetText(&b_, c.right);
    EXPECT_EQ(StrCompare(&a_, &b_), c.order) << c.left << " vs " << c.right;
    FreeText(&a_);
    FreeText(&b_);
    for (const Row& r : rows) {
      SCOPED_TRACE("row " + std::to_string(r.row) + ": '" + c.left + "' vs '" + c.right + "'");
      SetText(&a_, c.left);
      SetText(&b_, c.right);
      const uint64_t old_chunk = a_.buffer;
      Op(r.row, &a_, &b_);
      EXPECT_EQ(a_.length, r.holds(c.order, c.equal) ? 1u : 0u);
      EXPECT_EQ(a_.buffer, r.buffer_after);
      // The chunk the left slot held went to the string quarantine.
      EXPECT_EQ(reinterpret_cast<const ChHeader*>(old_chunk - 24)->magic, kChMagicSmallFreed);
      EXPECT_EQ(TextOf(b_), c.right);
      a_ = {};
      FreeText(&b_);
    }
  }
}

TEST_F(StringOpsTest, SlotsWithoutBufferCompareAsEmpty) {
  SetText(&b_, "");
  a_ = {1, kNoBufferNumber};  // a comparison's result
  EXPECT_EQ(StrCompare(&a_, &b_), 0);
  Op(RowEqEq, &a_, &b_);
  EXPECT_EQ(a_.length, 1u);
  a_ = {4, 0};
  Op(RowNotEq, &a_, &b_);
  EXPECT_EQ(a_.length, 0u);
  a_ = {};
}

TEST_F(StringOpsTest, TheDamageLimitsOfASlot) {
  SetText(&b_, "");
  SetText(&a_, "abc");
  a_.length = kStrLengthLimit;  // at the limit: not damaged
  EXPECT_EQ(StrCompare(&a_, &b_), 1);
  a_.length = kStrLengthLimit + 1;  // past it: read as empty
  std::string err = Stderr([&] { EXPECT_EQ(StrCompare(&a_, &b_), 0); });
  EXPECT_NE(err.find("[STR-DAMAGE] StrCompare: left string of length 100000001"), std::string::npos)
      << err;
  a_.length = 3;
  const StringSlot misaligned = {3, 0x1004};
  err = Stderr([&] { EXPECT_EQ(StrCompare(&misaligned, &b_), 0); });
  EXPECT_NE(err.find("is damaged"), std::string::npos);
  const StringSlot number = {3, kNoBufferNumber};
  err = Stderr([&] { EXPECT_EQ(StrCompare(&number, &b_), 0); });
  EXPECT_EQ(err, "") << "all ones is no damage";
}

// A slot that lends a text at any byte of a buffer (a built-in's view, as
// the scanner hands its words) is read whole by the assignment, the append
// and the comparisons, without a damage report; a buffer word below 64 KiB
// stays damage.
TEST_F(StringOpsTest, ALentTextAtAnyByteIsRead) {
  alignas(8) static char scan[32] = "xa bb ccc";
  for (const uint64_t at : {1u, 3u, 6u}) {
    const uint64_t length = at == 1 ? 1 : at == 3 ? 2 : 3;
    const std::string word(scan + at, length);
    const StringSlot lent = {length, W(scan + at)};
    const std::string err = Stderr([&] {
      Op(RowEq, &a_, &lent);
      EXPECT_EQ(TextOf(a_), word);
      SetText(&c_, "<");
      Op(RowPlusEq, &c_, &lent);
      EXPECT_EQ(TextOf(c_), "<" + word);
      EXPECT_EQ(StrCompare(&lent, &a_), 0);
      Op(RowEqEq, &a_, &lent);
      EXPECT_EQ(a_.length, 1u);
    });
    EXPECT_EQ(err, "") << "at " << at;
    FreeText(&a_);
    FreeText(&c_);
  }
  const StringSlot low = {2, 0x1003};
  SetText(&a_, "keep");
  const std::string err = Stderr([&] { Op(RowPlusEq, &a_, &low); });
  EXPECT_EQ(TextOf(a_), "keep");
  EXPECT_NE(err.find("is damaged"), std::string::npos) << err;
}

TEST_F(StringOpsTest, StrSetBufferInstallsTheChunkAndFreesThePrevious) {
  SetText(&a_, "before");
  const uint64_t old_chunk = a_.buffer;
  uint64_t word = 0;
  char* chunk = AllocCh(&word, 4);
  std::memcpy(chunk, "new", 4);
  EXPECT_EQ(StrSetBuffer(&a_, chunk, 3), 0);
  EXPECT_EQ(a_.buffer, W(chunk));
  EXPECT_EQ(TextOf(a_), "new");
  EXPECT_EQ(reinterpret_cast<const ChHeader*>(a_.buffer - 24)->owner, W(&a_.buffer));
  EXPECT_EQ(reinterpret_cast<const ChHeader*>(old_chunk - 24)->magic, kChMagicSmallFreed);
}

// ---- Entered as generated code may enter them --------------------------------------

// uint64_t StrTestCallOffAlignment(fn, a0, a1): fn(a0, a1) entered with the
// stack 8 bytes off the alignment a C call gives; StrTestEntryRsp answers
// the stack pointer's low four bits at its entry.
extern "C" uint64_t StrTestCallOffAlignment(const void* fn, const void* a0, const void* a1);
extern "C" uint64_t StrTestEntryRsp(const void*, const void*);
__asm__(R"(
        .pushsection .text
        .p2align 4
        .globl  StrTestCallOffAlignment
        .type   StrTestCallOffAlignment, @function
StrTestCallOffAlignment:
        push    %rbp
        mov     %rsp, %rbp
        and     $-16, %rsp
        sub     $8, %rsp
        mov     %rdi, %rax
        mov     %rsi, %rdi
        mov     %rdx, %rsi
        call    *%rax
        leave
        ret
        .size   StrTestCallOffAlignment, .-StrTestCallOffAlignment
        .globl  StrTestEntryRsp
        .type   StrTestEntryRsp, @function
StrTestEntryRsp:
        lea     8(%rsp), %rax
        and     $15, %rax
        ret
        .size   StrTestEntryRsp, .-StrTestEntryRsp
        .popsection
)");

TEST_F(StringOpsTest, AppendsAndAssignmentsEnteredOffAlignmentGiveTheirResults) {
  ASSERT_EQ(StrTestCallOffAlignment(reinterpret_cast<const void*>(&StrTestEntryRsp), nullptr, nullptr), 8u)
      << "the probe is entered 8 bytes off";
  const auto append = [](StringSlot* l, const StringSlot* r) {
    StrTestCallOffAlignment(reinterpret_cast<const void*>(&ExecPlusEq_STRING), l, r);
  };
  const auto assign = [](StringSlot* l, const StringSlot* r) {
    StrTestCallOffAlignment(reinterpret_cast<const void*>(&ExecEq_STRING), l, r);
  };
  std::string expected;
  // Pieces for every way of the copy: in line up to 64 bytes, longer ones,
  // into a chunk with room and into one that must grow.
  for (const size_t length : {1u, 3u, 8u, 16u, 17u, 40u, 64u, 65u, 300u}) {
    SCOPED_TRACE(length);
    const std::string piece(length, static_cast<char>('a' + length % 26));
    SetText(&b_, piece);
    for (int k = 0; k < 3; ++k) {
      append(&a_, &b_);
      expected += piece;
    }
    ASSERT_EQ(TextOf(a_), expected);
    assign(&c_, &b_);
    ASSERT_EQ(TextOf(c_), piece);
  }
  append(&a_, &a_);  // onto itself
  expected += expected;
  EXPECT_EQ(TextOf(a_), expected);
  assign(&c_, &a_);
  EXPECT_EQ(TextOf(c_), expected);
  // The whole way, with a report: a damaged left is reset before the append.
  c_.length = kStrLengthLimit + 1;
  const std::string err = Stderr([&] { append(&c_, &b_); });
  EXPECT_NE(err.find("[STR-DAMAGE] ExecPlusEq_STRING: left string"), std::string::npos) << err;
  EXPECT_EQ(TextOf(c_), std::string(300, static_cast<char>('a' + 300 % 26)));
  EXPECT_EQ(ExecThreadGlobals()->HeldStripeCount, 0);
}

// The assignment's entry makes the copy into the left slot's own chunk
// itself: every width in registers, longer ones by the C library, each
// entered on an aligned stack and 8 bytes off it; the chunk then holds what
// a new one would.
TEST_F(StringOpsTest, AssignmentsIntoTheLeftsOwnChunkCopyEveryWidth) {
  CopySettingRead();
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 72; ++n) lengths.push_back(n);
  for (const size_t n : {127u, 128u, 255u, 256u, 1000u, 4000u, 5000u}) lengths.push_back(n);
  for (const bool off : {false, true}) {
    for (const size_t length : lengths) {
      SCOPED_TRACE(testing::Message() << length << (off ? " off alignment" : ""));
      std::string text(length, ' ');
      for (size_t k = 0; k < length; ++k) text[k] = static_cast<char>('A' + (k * 7 + length) % 53);
      SetText(&a_, std::string(length, 'o'));
      SetText(&b_, text);
      const uint64_t before = a_.buffer;
      if (off)
        StrTestCallOffAlignment(reinterpret_cast<const void*>(&ExecEq_STRING), &a_, &b_);
      else
        ExecEq_STRING(&a_, &b_);
      ASSERT_EQ(TextOf(a_), text);
      EXPECT_EQ(a_.buffer, before);
      EXPECT_EQ(CapacityOf(a_), length + 1);
      ExpectFreshTail(a_);
      EXPECT_EQ(TextOf(b_), text);
      EXPECT_EQ(ExecThreadGlobals()->HeldStripeCount, 0);
      EXPECT_EQ(exec::stripes::tls_light, 0u);
      EXPECT_EQ(mm::StrLightTls, 0u);
      FreeText(&a_);
      FreeText(&b_);
    }
  }
}

// ---- The assignment's fault path -----------------------------------------------------

TEST_F(StringOpsTest, AFaultInTheCopyMakesTheLeftEmpty) {
  // A copy in line, and one by the C library; each twice, the second time
  // with the source's string stripe biased to this thread by the first.
  for (const uint64_t length : {16u, 300u, 16u, 300u}) {
    SCOPED_TRACE(length);
    SetText(&a_, "was here");
    const StringSlot gone = {length, 0x100000000000};  // an aligned address with nothing mapped
    const uint32_t faults = exec::StrAssignFaults();
    const uint64_t outer = ExecThreadGlobals()->CurTryRecord;
    std::string err;
    const bool reached_outer = InTryBlock([&] { err = Stderr([&] { Op(RowEq, &a_, &gone); }); });
    EXPECT_FALSE(reached_outer) << "the assignment's own try frame takes the fault";
    EXPECT_EQ(ExecThreadGlobals()->CurTryRecord, outer);
    EXPECT_EQ(exec::StrAssignFaults(), faults + 1);
    EXPECT_EQ(a_.length, 0u);
    ASSERT_FALSE(StrNoBuffer(a_.buffer));
    EXPECT_EQ(reinterpret_cast<const char*>(a_.buffer)[0], 0);
    EXPECT_EQ(err.rfind("[UAFGUARD] ExecEq_STRING UAF (freed dest/src buffer) Left=", 0), 0u) << err;
    EXPECT_NE(err.find(" - assigning empty (DSM alive)\n"), std::string::npos);
    // Every stripe was released by the recovery.
    EXPECT_EQ(exec::AddrStripeStateOf(AddrStripeIndex(W(&a_))).lock, 0u);
    EXPECT_EQ(exec::AddrStripeStateOf(AddrStripeIndex(W(&gone))).lock, 0u);
    EXPECT_EQ(ExecThreadGlobals()->HeldStripeCount, 0);
    EXPECT_EQ(*StrLockStripe(gone.buffer), 0u);
    // The slot works as before.
    SetText(&b_, "again");
    Op(RowEq, &a_, &b_);
    EXPECT_EQ(TextOf(a_), "again");
  }
}

// A signal handler starts from the default floating-point control state;
// the resume into the assignment's frame brings back the caller's (SSE and
// x87 rounding both upward here), and the caller's registers with it.
TEST_F(StringOpsTest, AFaultInTheCopyResumesWithTheCallersFloatingPointState) {
  const int rounding = fegetround();
  ASSERT_EQ(fesetround(FE_UPWARD), 0);
  const StringSlot gone = {16, 0x100000000000};  // an aligned address with nothing mapped
  SetText(&a_, "was here");
  uint32_t mxcsr = 0;
  uint16_t x87 = 0;
  volatile double third = 1.0;
  std::string err;
  const bool reached_outer = InTryBlock([&] {
    err = Stderr([&] { Op(RowEq, &a_, &gone); });
    __asm__ volatile("stmxcsr %0\n\tfnstcw %1" : "=m"(mxcsr), "=m"(x87));
    third = third / 3.0;
  });
  ASSERT_EQ(fesetround(rounding), 0);
  EXPECT_FALSE(reached_outer);
  EXPECT_EQ((mxcsr >> 13) & 3u, 2u) << "SSE rounding upward";
  EXPECT_EQ((x87 >> 10) & 3u, 2u) << "x87 rounding upward";
  EXPECT_GT(third, 1.0 / 3.0) << "the division rounded upward";
  EXPECT_EQ(a_.length, 0u);
  EXPECT_EQ(ExecThreadGlobals()->HeldStripeCount, 0);
}

// The recovery stand-in of these tests runs with its signal blocked (it is
// installed without SA_NODEFER) and the assignment's frame holds no mask, so
// only the assignment's fault path can make SIGSEGV deliverable again; a
// second fault with it still blocked would end the process.
bool SegvBlocked() {
  sigset_t now;
  sigemptyset(&now);
  EXPECT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &now), 0);
  return sigismember(&now, SIGSEGV) == 1;
}

TEST_F(StringOpsTest, FaultsInTheCopyAreRecoveredTwiceInARowOnOneThread) {
  // A signal the thread blocks itself stays blocked through the recoveries.
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigset_t before;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr1, &before), 0);
  ASSERT_FALSE(SegvBlocked());
  const StringSlot gone = {16, 0x100000000000};  // an aligned address with nothing mapped
  const uint32_t faults = exec::StrAssignFaults();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    SetText(&a_, "was here");
    std::string err;
    const bool reached_outer = InTryBlock([&] { err = Stderr([&] { Op(RowEq, &a_, &gone); }); });
    EXPECT_FALSE(reached_outer);
    EXPECT_EQ(exec::StrAssignFaults(), faults + 1 + static_cast<uint32_t>(round));
    EXPECT_EQ(a_.length, 0u);
    ASSERT_FALSE(StrNoBuffer(a_.buffer));
    EXPECT_EQ(ExecThreadGlobals()->HeldStripeCount, 0);
    ASSERT_FALSE(SegvBlocked()) << "the fault signal is still blocked after the recovery";
    sigset_t now;
    sigemptyset(&now);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &now), 0);
    EXPECT_EQ(sigismember(&now, SIGUSR1), 1) << "the rest of the mask is kept";
  }
  // And a fault outside the assignment still reaches the recovery.
  int signal_number = 0;
  EXPECT_TRUE(InTryBlock([] { *reinterpret_cast<volatile int*>(0x100000000000) = 1; }, &signal_number));
  EXPECT_EQ(signal_number, SIGSEGV);
  EXPECT_FALSE(SegvBlocked());
  SetText(&b_, "again");
  Op(RowEq, &a_, &b_);
  EXPECT_EQ(TextOf(a_), "again");
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &before, nullptr), 0);
}

// A thread that has never run an operation sets up its execTable at its
// first one; from then on its operations find the same block, so the
// stripes they record are the ones the recovery releases, and a stripe the
// thread held around the faulting assignment is released with them.
TEST_F(StringOpsTest, AFreshThreadsStripesAreRecordedWhereItsRecoveryFindsThem) {
  std::thread([this] {
    StringSlot x = {};
    StringSlot y = {};
    SetText(&y, "abc");
    AddrStripeLock(AddrStripeIndex(W(&x)) ^ 0x100);  // an outer hold
    ExecEq_STRING(&x, &y);
    ExecPlusEq_STRING(&x, &y);
    ExecPlusEq_STRING(&x, &x);
    EXPECT_EQ(TextOf(x), "abcabcabcabc");
    ExecTableBlock* g = ExecThreadGlobals();
    EXPECT_EQ(g->HeldStripeCount, 1) << "the operations' pairs are balanced";
    const StringSlot gone = {16, 0x100000000000};  // an aligned address with nothing mapped
    std::string err;
    EXPECT_FALSE(InTryBlock([&] { err = Stderr([&] { Op(RowEq, &x, &gone); }); }));
    EXPECT_EQ(ExecThreadGlobals(), g);
    EXPECT_EQ(g->HeldStripeCount, 0);
    EXPECT_EQ(exec::AddrStripeStateOf(AddrStripeIndex(W(&x)) ^ 0x100).lock, 0u);
    EXPECT_EQ(exec::AddrStripeStateOf(AddrStripeIndex(W(&x))).lock, 0u);
    EXPECT_EQ(x.length, 0u);
    ExecEq_STRING(&x, &y);
    EXPECT_EQ(TextOf(x), "abc");
    EXPECT_EQ(g->HeldStripeCount, 0);
    FreeCh(&x.buffer);
    FreeCh(&y.buffer);
  }).join();
}

// ---- The append's holds -----------------------------------------------------------------

constexpr uint64_t kGoneText = 0x100000000000;  // an aligned address with nothing mapped

mm::StripeSlot& StrLockStripeSlot(uint64_t text) {
  return *reinterpret_cast<mm::StripeSlot*>(const_cast<uint64_t*>(StrLockStripe(text)));
}

// The stripes of the slots and the text of an append, and the holds the
// thread has around it, are all free; another thread can take each.
void ExpectFree(const std::vector<uint32_t>& address_stripes, const std::vector<uint64_t>& texts) {
  for (uint32_t s : address_stripes) EXPECT_EQ(exec::AddrStripeStateOf(s).lock, 0u) << "address stripe " << s;
  for (uint64_t t : texts) EXPECT_EQ(*StrLockStripe(t), 0u) << "string stripe of " << t;
  std::thread([&] {
    for (uint32_t s : address_stripes) {
      AddrStripeLock(s);
      AddrStripeUnlock(s);
    }
    for (uint64_t t : texts) {
      EXPECT_EQ(StrStripeTryLock(t), 1);
      StrStripeUnlock(t);
    }
  }).join();
}

// A fault in the middle of an append (its source text no longer exists)
// resumes at the try frame around it; the recovery finds every stripe the
// append took, its pair of address stripes and the source's string stripe,
// with the holds the thread had around it, whether the copy ran in line or
// through the C library, and whether the thread's list of address stripes
// had room for the pair or not.
TEST_F(StringOpsTest, AFaultInAnAppendReleasesEveryStripeItAndTheThreadHeld) {
  for (const uint64_t length : {3, 16, 40}) {
    for (const int64_t outer_holds : {1, 7}) {
      SCOPED_TRACE(testing::Message() << length << " bytes, " << outer_holds << " holds around");
      SetText(&a_, "was here");
      const StringSlot gone = {length, kGoneText};
      std::vector<uint32_t> stripes = {AddrStripeIndex(W(&a_)), AddrStripeIndex(W(&gone))};
      for (int64_t k = 0; k < outer_holds; ++k) {
        stripes.push_back((AddrStripeIndex(W(&a_)) + 0x100 * static_cast<uint32_t>(k + 1)) & 0x1FFF);
        AddrStripeLock(stripes.back());
      }
      const uint64_t outer_text = a_.buffer;
      ASSERT_EQ(StrStripeLock(outer_text), 1);
      ExecTableBlock* g = ExecThreadGlobals();
      ASSERT_EQ(g->HeldStripeCount, outer_holds);
      int signal_number = 0;
      EXPECT_TRUE(InTryBlock([&] { Op(RowPlusEq, &a_, &gone); }, &signal_number));
      EXPECT_EQ(signal_number, SIGSEGV);
      EXPECT_EQ(g->HeldStripeCount, 0);
      EXPECT_EQ(exec::AddrStripeUnrecorded(), 0u);
      ExpectFree(stripes, {kGoneText, outer_text});
      // The slot takes text again.
      SetText(&b_, "again");
      Op(RowEq, &a_, &b_);
      Op(RowPlusEq, &a_, &b_);
      EXPECT_EQ(TextOf(a_), "againagain");
      EXPECT_EQ(g->HeldStripeCount, 0);
    }
  }
}

// The append that runs whole in its entry (a left chunk with room, both
// slots' address stripes and the source's string stripe biased to this
// thread) holds the source's stripe by its fast word alone: a fault in its
// copy (the source no longer exists) finds that hold as well, for each
// width of the in-line copy, and leaves the stripe biased to the thread,
// free and the thread's to take again; another thread takes it after.
TEST_F(StringOpsTest, AFaultInTheAppendsCopyInLineGivesBackTheSourcesStripe) {
  const uint64_t self = exec::stripes::Self();
  auto address_biased_here = [&](const void* slot) {
    const uint32_t i = AddrStripeIndex(W(slot));
    AddrStripeLock(i);
    AddrStripeUnlock(i);
    return exec::stripes::BiasOf(i) == self;
  };
  auto text_biased_here = [](uint64_t text) {
    if (StrStripeLock(text) != 1) return false;
    StrStripeUnlock(text);
    return StrLockStripeSlot(text).bias == StrLockThreadId();
  };
  // Slots and a text whose stripes no other thread has taken.
  std::vector<StringSlot> pool(256, StringSlot{0, 0});
  StringSlot* left = nullptr;
  StringSlot* gone = nullptr;
  for (size_t k = 0; k + 1 < pool.size() && left == nullptr; k += 2) {
    if (address_biased_here(&pool[k]) && address_biased_here(&pool[k + 1])) {
      left = &pool[k];
      gone = &pool[k + 1];
    }
  }
  ASSERT_NE(left, nullptr);
  uint64_t text = 0;
  for (uint64_t m = 1; m <= 256 && text == 0; ++m) {
    if (text_biased_here(kGoneText + 0x1000 * m)) text = kGoneText + 0x1000 * m;
  }
  ASSERT_NE(text, 0u);
  ExecTableBlock* g = ExecThreadGlobals();
  for (const uint64_t length : {1u, 3u, 16u, 40u, 64u}) {
    SCOPED_TRACE(length);
    SetText(left, "was here");
    StrGrowBuffer(left, 100);
    *gone = {length, text};
    int signal_number = 0;
    EXPECT_TRUE(InTryBlock([&] { Op(RowPlusEq, left, gone); }, &signal_number));
    EXPECT_EQ(signal_number, SIGSEGV);
    EXPECT_EQ(StrLockStripeSlot(text).fast, 0u);
    EXPECT_EQ(*StrLockStripe(text), 0u);
    EXPECT_EQ(mm::StrLightTls, 0u);
    EXPECT_EQ(StrStripeLock(text), 1);  // this thread's once more, by its bias
    EXPECT_EQ(StrLockStripeSlot(text).fast, 1u);
    StrStripeUnlock(text);
    EXPECT_EQ(StrLockStripeSlot(text).bias, StrLockThreadId());
    EXPECT_EQ(g->HeldStripeCount, 0);
    // The slot takes text again.
    SetText(&b_, "again");
    Op(RowEq, left, &b_);
    Op(RowPlusEq, left, &b_);
    EXPECT_EQ(TextOf(*left), "againagain");
  }
  ExpectFree({AddrStripeIndex(W(left)), AddrStripeIndex(W(gone))}, {text});
  FreeText(left);
}

// A text whose string stripe this thread has taken once, so that the
// stripe is biased to it, in one of count pages from first on, with room
// for 512 bytes before the page's end (the pages are not touched); 0 when
// none has such a stripe.
uint64_t TextBiasedHere(uint64_t first, uint64_t count) {
  for (uint64_t offset = 0; offset + 512 <= 0x1000; offset += 0x40) {
    for (uint64_t m = 0; m < count; ++m) {
      const uint64_t text = first + 0x1000 * m + offset;
      if (StrStripeLock(text) != 1) continue;
      StrStripeUnlock(text);
      if (StrLockStripeSlot(text).bias == StrLockThreadId()) return text;
    }
  }
  return 0;
}

// The assignment's copy holds the source's stripe, biased to this thread,
// by its fast word alone: a fault in the copy (the source no longer
// exists), in line or by the C library, finds that hold, and leaves the
// stripe biased to the thread, free and the thread's to take again; another
// thread takes it after.
TEST_F(StringOpsTest, AFaultInTheAssignmentsCopyGivesBackTheSourcesStripe) {
  CopySettingRead();
  const uint64_t text = TextBiasedHere(kGoneText + 0x200000, 256);
  ASSERT_NE(text, 0u);
  ExecTableBlock* g = ExecThreadGlobals();
  for (const uint64_t length : {1u, 7u, 16u, 40u, 64u, 65u, 300u}) {
    SCOPED_TRACE(length);
    SetText(&a_, "was here");
    const StringSlot gone = {length, text};
    const uint32_t faults = exec::StrAssignFaults();
    EXPECT_FALSE(InTryBlock([&] { (void)Stderr([&] { Op(RowEq, &a_, &gone); }); }));
    EXPECT_EQ(exec::StrAssignFaults(), faults + 1);
    EXPECT_EQ(a_.length, 0u);
    EXPECT_EQ(StrLockStripeSlot(text).fast, 0u);
    EXPECT_EQ(*StrLockStripe(text), 0u);
    EXPECT_EQ(mm::StrLightTls, 0u);
    EXPECT_EQ(StrLockStripeSlot(text).bias, StrLockThreadId());
    EXPECT_EQ(StrStripeLock(text), 1);  // this thread's once more, by its bias
    EXPECT_EQ(StrLockStripeSlot(text).fast, 1u);
    StrStripeUnlock(text);
    EXPECT_EQ(StrLockStripeSlot(text).fast, 0u);
    EXPECT_EQ(g->HeldStripeCount, 0);
    SetText(&b_, "again");
    Op(RowEq, &a_, &b_);
    EXPECT_EQ(TextOf(a_), "again");
  }
  ExpectFree({AddrStripeIndex(W(&a_))}, {text});
}

// A fault in the copy into the left slot's own chunk, which the
// assignment's entry makes under a try frame of its own (the slots' address
// stripes and the source's string stripe biased to this thread), resumes
// that frame: the caller's state back, the left the empty string, every
// stripe free.
TEST_F(StringOpsTest, AFaultInTheCopyIntoTheLeftsOwnChunkMakesTheLeftEmpty) {
  CopySettingRead();
  const uint64_t text = TextBiasedHere(kGoneText + 0x400000, 256);
  ASSERT_NE(text, 0u);
  StringSlot gone = {};
  SetText(&gone, "x");
  SetText(&a_, "y");
  for (int k = 0; k < 2; ++k) Op(RowEq, &a_, &gone);  // the pair biased to this thread
  FreeText(&gone);
  for (const uint64_t length : {1u, 16u, 64u, 65u, 300u}) {
    SCOPED_TRACE(length);
    SetText(&a_, std::string(length, 'w'));
    gone = {length, text};
    const uint32_t faults = exec::StrAssignFaults();
    const uint64_t outer = ExecThreadGlobals()->CurTryRecord;
    // The resume brings back the caller's floating-point control state.
    const int rounding = fegetround();
    ASSERT_EQ(fesetround(FE_UPWARD), 0);
    uint32_t mxcsr = 0;
    uint16_t x87 = 0;
    std::string err;
    EXPECT_FALSE(InTryBlock([&] {
      err = Stderr([&] { Op(RowEq, &a_, &gone); });
      __asm__ volatile("stmxcsr %0\n\tfnstcw %1" : "=m"(mxcsr), "=m"(x87));
    }));
    ASSERT_EQ(fesetround(rounding), 0);
    EXPECT_EQ((mxcsr >> 13) & 3u, 2u) << "SSE rounding upward";
    EXPECT_EQ((x87 >> 10) & 3u, 2u) << "x87 rounding upward";
    EXPECT_EQ(ExecThreadGlobals()->CurTryRecord, outer);
    EXPECT_EQ(exec::StrAssignFaults(), faults + 1);
    EXPECT_EQ(err.rfind("[UAFGUARD] ExecEq_STRING UAF (freed dest/src buffer) Left=", 0), 0u) << err;
    EXPECT_EQ(a_.length, 0u);
    ASSERT_FALSE(StrNoBuffer(a_.buffer));
    EXPECT_EQ(CapacityOf(a_), 1u);
    EXPECT_EQ(reinterpret_cast<const char*>(a_.buffer)[0], 0);
    EXPECT_EQ(ExecThreadGlobals()->HeldStripeCount, 0);
    EXPECT_EQ(*StrLockStripe(text), 0u);
    EXPECT_EQ(StrLockStripeSlot(text).fast, 0u);
    EXPECT_EQ(mm::StrLightTls, 0u);
    EXPECT_EQ(exec::stripes::tls_light, 0u);
    SetText(&b_, "again");
    Op(RowEq, &a_, &b_);
    EXPECT_EQ(TextOf(a_), "again");
    FreeText(&b_);
  }
}

// Two neighbouring slots of pool whose address stripes this thread has
// taken once, so that both are biased to it; the first of them, or null
// when no such pair is there.
StringSlot* SlotPairBiasedHere(std::vector<StringSlot>& pool) {
  const uint64_t self = exec::stripes::Self();
  auto biased_here = [&](const void* slot) {
    const uint32_t i = AddrStripeIndex(W(slot));
    AddrStripeLock(i);
    AddrStripeUnlock(i);
    return exec::stripes::BiasOf(i) == self;
  };
  for (size_t k = 0; k + 1 < pool.size(); k += 2) {
    if (biased_here(&pool[k]) && biased_here(&pool[k + 1])) return &pool[k];
  }
  return nullptr;
}

// A copy on a thread of its own whose source lies on pages that the kernel
// fills only when the test answers their fault (userfaultfd), so the copy
// stops in the middle, holding the source's stripe by its fast word alone.
// On that thread prepare() sets the copy up (false when it cannot), then
// copy(text) runs once the source's stripe is biased to it; on the test's
// thread stalled() runs while the copy waits, and done() once it is
// through (the page reads 'q' throughout). Meanwhile another thread's try
// is refused, and its lock waits (it has marked the bias ending) until the
// copy is done.
void ExpectOthersWaitForTheStalledCopy(const std::function<bool()>& prepare,
                                       const std::function<void(uint64_t)>& copy,
                                       const std::function<void()>& stalled, const std::function<void()>& done) {
  const int uffd = static_cast<int>(syscall(SYS_userfaultfd, O_CLOEXEC | UFFD_USER_MODE_ONLY));
  if (uffd < 0) GTEST_SKIP() << "userfaultfd is not available: " << std::strerror(errno);
  uffdio_api api = {};
  api.api = UFFD_API;
  ASSERT_EQ(ioctl(uffd, UFFDIO_API, &api), 0);
  constexpr uint64_t kPages = 256;
  void* const area = mmap(nullptr, kPages * 0x1000, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(area, MAP_FAILED);
  uffdio_register reg = {};
  reg.range.start = W(area);
  reg.range.len = kPages * 0x1000;
  reg.mode = UFFDIO_REGISTER_MODE_MISSING;
  ASSERT_EQ(ioctl(uffd, UFFDIO_REGISTER, &reg), 0);
  std::atomic<uint64_t> text{0};
  std::atomic<bool> searched{false};
  std::atomic<bool> filled{false};
  std::thread copier([&] {
    text = prepare() ? TextBiasedHere(W(area), kPages) : 0;
    searched = true;
    if (text == 0) return;
    copy(text);
  });
  ASSERT_TRUE(zav_test::Eventually([&] { return searched.load(); }));
  if (text == 0) {
    copier.join();
    close(uffd);
    FAIL() << "no page of the area has a stripe biased to the copier, or the copy cannot be set up";
  }
  // The copy has reached the page: its fault is the test's to answer.
  pollfd p = {uffd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, static_cast<int>(std::chrono::milliseconds(zav_test::kPatience).count())), 1);
  uffd_msg msg = {};
  ASSERT_EQ(read(uffd, &msg, sizeof msg), static_cast<ssize_t>(sizeof msg));
  ASSERT_EQ(msg.event, UFFD_EVENT_PAGEFAULT);
  const uint64_t page = text & ~uint64_t{0xFFF};
  EXPECT_EQ(msg.arg.pagefault.address & ~uint64_t{0xFFF}, page);
  EXPECT_EQ(StrLockStripeSlot(text).fast, 1u) << "held by its fast word";
  EXPECT_EQ(*StrLockStripe(text), 0u) << "and by nothing else";
  stalled();
  int64_t tried = -1;
  std::thread([&] {
    tried = StrStripeTryLock(text);
    if (tried == 1) StrStripeUnlock(text);
  }).join();
  EXPECT_EQ(tried, 0);
  std::atomic<bool> taken_before_filled{false};
  std::atomic<bool> locked{false};
  std::thread locker([&] {
    EXPECT_EQ(StrStripeLock(text), 1);
    taken_before_filled = !filled.load();
    StrStripeUnlock(text);
    locked = true;
  });
  // The locker waits for the copy (or, wrongly, is through already).
  EXPECT_TRUE(zav_test::Eventually(
      [&] { return StrLockStripeSlot(text).bias == mm::kStripeBiasEnding || locked.load(); }));
  filled = true;
  std::vector<char> bytes(0x1000, 'q');
  uffdio_copy fill = {};
  fill.dst = page;
  fill.src = W(bytes.data());
  fill.len = 0x1000;
  EXPECT_EQ(ioctl(uffd, UFFDIO_COPY, &fill), 0);
  copier.join();
  locker.join();
  EXPECT_FALSE(taken_before_filled.load()) << "the lock was taken while the copy held the stripe";
  done();
  EXPECT_EQ(StrLockStripeSlot(text).fast, 0u);
  EXPECT_EQ(*StrLockStripe(text), 0u);
  ASSERT_EQ(munmap(area, kPages * 0x1000), 0);
  close(uffd);
}

// The assignment's copy, in line or by the C library, stalls on the
// source's page while it holds the source's stripe by its fast word alone;
// the copy is the page's text.
TEST_F(StringOpsTest, AnotherThreadWaitsForTheStripeOfTheAssignmentsCopy) {
  CopySettingRead();
  for (const uint64_t length : {16u, 300u}) {
    SCOPED_TRACE(length);
    StringSlot copy = {};
    ExpectOthersWaitForTheStalledCopy(
        [] { return true; },
        [&](uint64_t text) {
          const StringSlot source = {length, text};
          ExecEq_STRING(&copy, &source);
        },
        [] {}, [&] { EXPECT_EQ(TextOf(copy), std::string(length, 'q')); });
    FreeText(&copy);
  }
}

// The same for the copy into the left slot's own chunk, made by the
// assignment's entry with the slots' address stripes biased to the copying
// thread.
TEST_F(StringOpsTest, AnotherThreadWaitsForTheStripeOfTheCopyIntoTheLeftsOwnChunk) {
  CopySettingRead();
  for (const uint64_t length : {16u, 300u}) {
    SCOPED_TRACE(length);
    StringSlot copy = {};
    StringSlot source = {};
    uint64_t chunk = 0;
    ExpectOthersWaitForTheStalledCopy(
        [&] {
          // Two assignments on this thread bias the slots' stripes to it.
          SetText(&source, "x");
          ExecEq_STRING(&copy, &source);
          ExecEq_STRING(&copy, &source);
          FreeText(&source);
          FreeText(&copy);
          SetText(&copy, std::string(length, 'o'));
          chunk = copy.buffer;
          return true;
        },
        [&](uint64_t text) {
          source = {length, text};
          ExecEq_STRING(&copy, &source);
        },
        [] {},
        [&] {
          EXPECT_EQ(TextOf(copy), std::string(length, 'q'));
          EXPECT_EQ(copy.buffer, chunk);
        });
    FreeText(&copy);
  }
}

// The append that runs whole in its entry (a left chunk with room, both
// slots' address stripes and the source's string stripe biased to the
// appending thread) stalls in its copy with the pair held by its fast words
// and the source's stripe by its own: the other thread waits for that
// stripe, and the text is the left one and the page's after it, for each
// width of the copy.
TEST_F(StringOpsTest, AnotherThreadWaitsForTheStripeOfTheAppendsCopyInLine) {
  for (const uint64_t length : {1u, 5u, 16u, 40u, 64u}) {
    SCOPED_TRACE(length);
    std::vector<StringSlot> pool(256, StringSlot{0, 0});
    StringSlot* left = nullptr;
    ExpectOthersWaitForTheStalledCopy(
        [&] {
          left = SlotPairBiasedHere(pool);
          if (left == nullptr) return false;
          SetText(left, "was here");
          StrGrowBuffer(left, 100);
          return true;
        },
        [&](uint64_t text) {
          StringSlot* const right = left + 1;
          *right = {length, text};
          ExecPlusEq_STRING(left, right);
          *right = {};
        },
        [&] {
          for (const StringSlot* slot : {left, left + 1}) {
            const exec::AddrStripeState state = exec::AddrStripeStateOf(AddrStripeIndex(W(slot)));
            EXPECT_EQ(state.lock, 1u) << "the pair is held";
            EXPECT_EQ(state.owner, 0u) << "by its fast words alone";
          }
        },
        [&] {
          EXPECT_EQ(TextOf(*left), "was here" + std::string(length, 'q'));
          EXPECT_EQ(reinterpret_cast<const char*>(left->buffer)[left->length], 0);
          for (const StringSlot* slot : {left, left + 1})
            EXPECT_EQ(exec::AddrStripeStateOf(AddrStripeIndex(W(slot))).lock, 0u);
        });
    if (left != nullptr) FreeText(left);
  }
}

// The append whose piece fits the left chunk runs whole in its entry when
// the slots' stripes and the source's are biased to the thread: every width
// of its copy and their edges, to every alignment of where the piece goes,
// with the left slot's stripe below the right one's or above it, gives the
// text, its terminator and the zero bytes after it, keeps the chunk where
// it was and the source as it was, and leaves nothing held.
TEST_F(StringOpsTest, AppendsInLineCopyEveryWidthToEveryAlignment) {
  alignas(4096) static char area[16 * 4096];
  const uint64_t source = TextBiasedHere(W(area), 16);
  ASSERT_NE(source, 0u);
  std::vector<StringSlot> pool(256, StringSlot{0, 0});
  StringSlot* const pair = SlotPairBiasedHere(pool);
  ASSERT_NE(pair, nullptr);
  const uint32_t stripes[] = {AddrStripeIndex(W(pair)), AddrStripeIndex(W(pair + 1))};
  ExecTableBlock* g = ExecThreadGlobals();
  for (StringSlot* const left : {pair, pair + 1}) {
    for (const uint64_t length : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 32u, 33u, 48u, 63u, 64u, 65u}) {
      StringSlot* const right = left == pair ? pair + 1 : pair;
      std::string piece(length, ' ');
      for (uint64_t k = 0; k < length; ++k) piece[k] = static_cast<char>('A' + (k * 7 + length) % 53);
      std::memcpy(reinterpret_cast<char*>(source), piece.data(), length);
      for (const uint64_t before : {0u, 1u, 6u, 13u}) {
        SCOPED_TRACE(testing::Message() << before << " + " << length << (left == pair ? "" : ", left above"));
        SetText(left, std::string(before, '-'));
        StrGrowBuffer(left, 200);
        const uint64_t chunk = left->buffer;
        *right = {length, source};
        ASSERT_EQ(StrLockStripeSlot(source).bias, StrLockThreadId());
        ExecPlusEq_STRING(left, right);
        ASSERT_EQ(TextOf(*left), std::string(before, '-') + piece);
        EXPECT_EQ(left->buffer, chunk);
        const char* const text = reinterpret_cast<const char*>(left->buffer);
        for (uint64_t p = before + length; p <= 200; ++p) ASSERT_EQ(text[p], 0) << "byte " << p;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(source), length), piece);
        EXPECT_EQ(exec::stripes::tls_light, 0u);
        EXPECT_EQ(mm::StrLightTls, 0u);
        EXPECT_EQ(g->HeldStripeCount, 0);
        for (const uint32_t s : stripes) EXPECT_EQ(exec::AddrStripeStateOf(s).lock, 0u) << "address stripe " << s;
        EXPECT_EQ(StrLockStripeSlot(source).fast, 0u);
        EXPECT_EQ(*StrLockStripe(source), 0u);
        *right = {};
        FreeText(left);
      }
    }
  }
  ExpectFree({stripes[0], stripes[1]}, {source});
}

// A short text in a small chunk grows by the exact size, within the
// chunk's total where that stays, in the entry itself when the slots', the
// source's and the chunk's stripes are biased to the thread: the text, its
// terminator, the zero bytes up to the guard, the guard, magic, owner and
// capacity are as a resize leaves them, the chunk stays where it was, and
// nothing is left held.
TEST_F(StringOpsTest, AppendsInLineGrowWithinTheChunksTotal) {
  alignas(4096) static char area[16 * 4096];
  const uint64_t source = TextBiasedHere(W(area), 16);
  ASSERT_NE(source, 0u);
  std::vector<StringSlot> pool(256, StringSlot{0, 0});
  StringSlot* const pair = SlotPairBiasedHere(pool);
  ASSERT_NE(pair, nullptr);
  ExecTableBlock* g = ExecThreadGlobals();
  int in_line = 0;
  // The left slot's stripe below the right one's, then above it.
  for (StringSlot* const left : {pair, pair + 1}) {
    for (const uint64_t length : {1u, 2u, 3u, 5u, 7u}) {
      StringSlot* const right = left == pair ? pair + 1 : pair;
      const std::string piece = std::string("pqrstuv").substr(0, length);
      std::memcpy(reinterpret_cast<char*>(source), piece.data(), length);
      *right = {length, source};
      SetText(left, "");
      std::string expected;
      while (expected.size() + length < 64) {
        SCOPED_TRACE(testing::Message() << expected.size() << " + " << length);
        const uint64_t before = left->buffer;
        const uint64_t total_before = ChunkTotalOf(CapacityOf(*left));
        // The chunk's stripe biased to this thread, unless another has it.
        if (StrStripeLock(before) == 1) StrStripeUnlock(before);
        const bool biased = StrLockStripeSlot(before).bias == StrLockThreadId();
        // A stale byte past the capacity, just after the grown text's
        // terminator: the growth zeroes it, as a resize does.
        const uint64_t stale = expected.size() + length + 1;
        if (stale < total_before - 32) reinterpret_cast<char*>(before)[stale] = 'x';
        ExecPlusEq_STRING(left, right);
        expected += piece;
        ASSERT_EQ(TextOf(*left), expected);
        ASSERT_EQ(CapacityOf(*left), expected.size() + 1);
        const auto* h = reinterpret_cast<const ChHeader*>(left->buffer - 24);
        EXPECT_EQ(h->magic, kChMagicSmall);
        EXPECT_EQ(h->owner, W(&left->buffer));
        const uint64_t total = ChunkTotalOf(CapacityOf(*left));
        const char* const text = reinterpret_cast<const char*>(left->buffer);
        for (uint64_t p = expected.size(); p < total - 32; ++p) ASSERT_EQ(text[p], 0) << "byte " << p;
        ASSERT_EQ(GuardOf(*left), kGuardWord);
        if (total == total_before) {
          EXPECT_EQ(left->buffer, before) << "the chunk had room";
          if (biased) ++in_line;
        }
        EXPECT_EQ(mm::StrLightTls, 0u);
        EXPECT_EQ(exec::stripes::tls_light, 0u);
        EXPECT_EQ(StrLockStripeSlot(left->buffer).fast, 0u);
        EXPECT_EQ(*StrLockStripe(left->buffer), 0u);
        EXPECT_EQ(StrLockStripeSlot(source).fast, 0u);
        EXPECT_EQ(g->HeldStripeCount, 0);
        for (const StringSlot* slot : {left, right})
          EXPECT_EQ(exec::AddrStripeStateOf(AddrStripeIndex(W(slot))).lock, 0u);
      }
      *right = {};
      const std::string err = Stderr([&] { FreeText(left); });
      EXPECT_EQ(err.find("GUARD_OVERFLOW"), std::string::npos) << err;
    }
  }
  EXPECT_GT(in_line, 0) << "no growth had the chunk's stripe biased to the thread";
}

// A piece whose buffer lies below 64 KiB, where nothing is mapped, faults
// in its copy on every way of the append (in its entry, short or long, and
// into a left slot whose own buffer lies there): the recovery finds every
// hold the append took, and the slots take text again.
TEST_F(StringOpsTest, AnAppendOfABufferBelow64KiBFaultsAndHoldsNothing) {
  std::vector<StringSlot> pool(256, StringSlot{0, 0});
  StringSlot* const left = SlotPairBiasedHere(pool);
  ASSERT_NE(left, nullptr);
  StringSlot* const right = left + 1;
  ExecTableBlock* g = ExecThreadGlobals();
  struct Case {
    uint64_t length;
    uint64_t source;
    bool low_left;
  } const cases[] = {{1, 0x8000, false}, {16, 0xFFF8, false}, {100, 0x8000, false}, {3, 0x8000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " bytes from " << c.source << (c.low_left ? " into a low left" : ""));
    SetText(left, "was here");
    StrGrowBuffer(left, 100);
    const StringSlot kept = *left;
    if (c.low_left) *left = {8, 0x4000};
    *right = {c.length, c.source};
    int signal_number = 0;
    EXPECT_TRUE(InTryBlock([&] { ExecPlusEq_STRING(left, right); }, &signal_number));
    EXPECT_EQ(signal_number, SIGSEGV);
    EXPECT_EQ(g->HeldStripeCount, 0);
    EXPECT_EQ(exec::stripes::tls_light, 0u);
    EXPECT_EQ(mm::StrLightTls, 0u);
    EXPECT_EQ(*StrLockStripe(kept.buffer), 0u);
    if (c.low_left) *left = kept;
    *right = {};
    SetText(&b_, "again");
    Op(RowEq, left, &b_);
    Op(RowPlusEq, left, &b_);
    EXPECT_EQ(TextOf(*left), "againagain");
    FreeText(left);
  }
  ExpectFree({AddrStripeIndex(W(left)), AddrStripeIndex(W(right))}, {});
}

// The append's entry finds a text's string stripe by code of its own: for
// text addresses across the whole range and every low bit that the stripe
// index reads, it is the stripe that every other take and release finds.
TEST_F(StringOpsTest, TheAppendsEntryFindsEachTextsOwnStringStripe) {
  for (uint64_t bit = 3; bit < 47; ++bit) {
    for (const uint64_t base : {uint64_t{0x10000}, uint64_t{0x7FFF12345678} & ~uint64_t{7}, W(&a_) & ~uint64_t{7}}) {
      const uint64_t text = (base ^ (uint64_t{1} << bit)) & ~uint64_t{7};
      ASSERT_EQ(StrAppendStripeForTest(text), StrLockStripe(text)) << std::hex << text;
    }
  }
  for (uint64_t k = 0; k < 4096; ++k) {
    const uint64_t text = 0x10000 + k * 0x1238;
    ASSERT_EQ(StrAppendStripeForTest(text), StrLockStripe(text)) << std::hex << text;
  }
}

// The entry's memo of its last piece gives each piece its own stripe
// whether the piece is the last one's or another, and an append from a
// piece whose stripe the thread holds already, after appends from it that
// left it in the memo, still finds that hold and nests in it.
TEST_F(StringOpsTest, TheAppendsMemoOfItsLastPieceGivesEachPieceItsOwnStripe) {
  const uint64_t base = W(&a_) & ~uint64_t{7};
  const uint64_t texts[] = {base, base + 0x1238, base, base, base + 0x88, base + 0x1238, base + 0x1238, base};
  for (const uint64_t text : texts) {
    ASSERT_NE(StrLockStripe(base), StrLockStripe(base + 0x1238));
    EXPECT_EQ(StrAppendPieceStripeForTest(text), StrLockStripe(text)) << std::hex << text;
  }
  StringSlot left = {};
  StringSlot piece = {};
  SetText(&left, "ab");
  StrGrowBuffer(&left, 100);
  SetText(&piece, "c");
  for (int i = 0; i < 3; ++i) ExecPlusEq_STRING(&left, &piece);
  ASSERT_EQ(StrAppendPieceStripeForTest(piece.buffer), StrLockStripe(piece.buffer));
  ASSERT_EQ(StrStripeLock(piece.buffer), 1);
  ExecPlusEq_STRING(&left, &piece);
  EXPECT_NE(*StrLockStripe(piece.buffer), 0u) << "the thread's own hold is still there";
  StrStripeUnlock(piece.buffer);
  EXPECT_EQ(*StrLockStripe(piece.buffer), 0u);
  EXPECT_EQ(TextOf(left), "abcccc");
  FreeText(&left);
  FreeText(&piece);
}

// Holds the thread has around an append are as they were after it: an
// address stripe of the left slot and the string stripe of the source
// text one level deeper during it, and a list of address stripes with no
// room for the pair.
TEST_F(StringOpsTest, AnAppendInsideHoldsOfItsOwnStripesLeavesThemAsTheyWere) {
  for (const int64_t other_holds : {0, 6, 7, 8}) {
    SCOPED_TRACE(testing::Message() << other_holds << " other holds");
    SetText(&a_, "ab");
    SetText(&b_, "cd");
    const uint32_t left = AddrStripeIndex(W(&a_));
    const uint32_t right = AddrStripeIndex(W(&b_));
    ASSERT_NE(left, right);
    std::vector<uint32_t> others;
    for (int64_t k = 0; k < other_holds; ++k) {
      others.push_back((left + 0x100 * static_cast<uint32_t>(k + 1)) & 0x1FFF);
      AddrStripeLock(others.back());
    }
    AddrStripeLock(left);
    const uint64_t source = b_.buffer;
    ASSERT_EQ(StrStripeLock(source), 1);
    ExecTableBlock* g = ExecThreadGlobals();
    const int64_t count = g->HeldStripeCount;
    const uint64_t unrecorded = exec::AddrStripeUnrecorded();
    Op(RowPlusEq, &a_, &b_);
    Op(RowPlusEq, &a_, &b_);
    EXPECT_EQ(TextOf(a_), "abcdcd");
    EXPECT_EQ(g->HeldStripeCount, count);
    EXPECT_EQ(exec::AddrStripeUnrecorded(), unrecorded);
    const exec::AddrStripeState held = exec::AddrStripeStateOf(left);
    EXPECT_EQ(held.lock, 1u);
    EXPECT_EQ(held.depth, 1u);
    EXPECT_EQ(exec::AddrStripeStateOf(right).lock, 0u);
    EXPECT_EQ(*StrLockStripe(source), StrLockThreadId() << 16 | 1);
    StrStripeUnlock(source);
    AddrStripeUnlock(left);
    for (auto k = others.rbegin(); k != others.rend(); ++k) AddrStripeUnlock(*k);
    EXPECT_EQ(g->HeldStripeCount, 0);
    EXPECT_EQ(exec::AddrStripeUnrecorded(), 0u);
    others.push_back(left);
    others.push_back(right);
    ExpectFree(others, {source});
  }
}

// Whatever the thread holds around them, up to a list with no room left,
// assignments and appends (in line into a chunk with room, growing their
// chunk, and on the whole path) leave exactly the holds that were there,
// and their slots' stripes free.
TEST_F(StringOpsTest, OperationsInsideOtherHoldsGiveTheirPairsBack) {
  for (const int64_t other_holds : {0, 6, 7, 8, 9}) {
    SCOPED_TRACE(testing::Message() << other_holds << " other holds");
    FreeText(&a_);
    ASSERT_NE(AllocCh(&a_.buffer, 32), nullptr);
    std::memcpy(reinterpret_cast<char*>(a_.buffer), "ab", 2);
    a_.length = 2;
    SetText(&b_, "cd");
    const std::vector<uint32_t> slots = {AddrStripeIndex(W(&a_)), AddrStripeIndex(W(&b_)),
                                         AddrStripeIndex(W(&c_))};
    std::vector<uint32_t> others;
    for (int64_t k = 0; k < other_holds; ++k) {
      others.push_back((slots[0] + 0x100 * static_cast<uint32_t>(k + 1)) & 0x1FFF);
      AddrStripeLock(others.back());
    }
    ExecTableBlock* g = ExecThreadGlobals();
    const int64_t count = g->HeldStripeCount;
    const uint64_t unrecorded = exec::AddrStripeUnrecorded();
    Op(RowPlusEq, &a_, &b_);  // in line: the chunk has room
    Op(RowEq, &c_, &a_);
    Op(RowPlusEq, &c_, &b_);  // grows its chunk
    Op(RowPlusEq, &a_, &a_);  // onto itself: the whole path
    EXPECT_EQ(TextOf(a_), "abcdabcd");
    EXPECT_EQ(TextOf(c_), "abcdcd");
    EXPECT_EQ(g->HeldStripeCount, count);
    EXPECT_EQ(exec::AddrStripeUnrecorded(), unrecorded);
    for (auto k = others.rbegin(); k != others.rend(); ++k) AddrStripeUnlock(*k);
    EXPECT_EQ(g->HeldStripeCount, 0);
    EXPECT_EQ(exec::AddrStripeUnrecorded(), 0u);
    ExpectFree(slots, {a_.buffer, b_.buffer, c_.buffer});
  }
}

// Slots 128 KiB apart share one address stripe: an assignment and appends
// between them (in line, growing, and faulting in the copy) take it once
// and leave it free, and the thread's list as it was.
TEST_F(StringOpsTest, SlotsThatShareAStripeTakeItOnce) {
  std::vector<StringSlot> slots(8193, StringSlot{0, 0});
  StringSlot* const x = &slots[0];
  StringSlot* const y = &slots[8192];
  const uint32_t stripe = AddrStripeIndex(W(x));
  ASSERT_EQ(AddrStripeIndex(W(y)), stripe);
  ExecTableBlock* g = ExecThreadGlobals();
  SetText(y, "xyz");
  Op(RowEq, x, y);
  Op(RowPlusEq, x, y);  // grows its chunk
  Op(RowPlusEq, y, x);
  ASSERT_EQ(ReallocCh(&x->buffer, 64), 0);
  Op(RowPlusEq, x, y);  // in line: the chunk has room
  EXPECT_EQ(TextOf(*x), "xyzxyzxyzxyzxyz");
  EXPECT_EQ(TextOf(*y), "xyzxyzxyz");
  EXPECT_EQ(g->HeldStripeCount, 0);
  ExpectFree({stripe}, {x->buffer, y->buffer});
  // A fault in the copy releases the one stripe.
  FreeText(y);
  *y = StringSlot{16, kGoneText};
  std::string err;
  EXPECT_FALSE(InTryBlock([&] { err = Stderr([&] { Op(RowEq, x, y); }); }));
  EXPECT_NE(err.find("[UAFGUARD] ExecEq_STRING UAF"), std::string::npos) << err;
  EXPECT_EQ(x->length, 0u);
  EXPECT_EQ(g->HeldStripeCount, 0);
  ExpectFree({stripe}, {x->buffer});
  *y = StringSlot{0, 0};
  FreeText(x);
}

// An empty text appends nothing and reads nothing of its buffer: the
// append goes through while another thread holds that buffer's stripe,
// in line (two slots whose address stripes are biased to this thread) and
// on the whole path (one of them held around the append). Were it to
// wait, the holder gives the stripe up after the wait's bound and the test
// fails.
TEST_F(StringOpsTest, AppendingAnEmptyTextNeedsNoHoldOfItsBuffer) {
  std::vector<StringSlot> slots(512, StringSlot{0, 0});
  StringSlot* x = nullptr;
  StringSlot* y = nullptr;
  for (size_t k = 0; k + 1 < slots.size() && x == nullptr; k += 2) {
    SetText(&slots[k], "abc");
    SetText(&slots[k + 1], "");
    Op(RowPlusEq, &slots[k], &slots[k + 1]);  // biases both stripes to this thread, if they are free
    if (exec::AddrStripeStateOf(AddrStripeIndex(W(&slots[k]))).biased &&
        exec::AddrStripeStateOf(AddrStripeIndex(W(&slots[k + 1]))).biased) {
      x = &slots[k];
      y = &slots[k + 1];
    }
  }
  ASSERT_NE(x, nullptr) << "no pair of stripes this thread could keep";
  for (const bool in_line : {true, false}) {
    SCOPED_TRACE(in_line ? "in line" : "whole path");
    const uint64_t buffer = x->buffer;
    std::atomic<int> phase{0};
    std::thread holder([&] {
      EXPECT_EQ(StrStripeLock(y->buffer), 1);
      phase = 1;
      EXPECT_TRUE(zav_test::Eventually([&] { return phase.load() == 2; }))
          << "the append waited for the empty text's stripe";
      StrStripeUnlock(y->buffer);
    });
    ASSERT_TRUE(zav_test::Eventually([&] { return phase.load() == 1; }));
    if (!in_line) AddrStripeLock(AddrStripeIndex(W(x)));
    Op(RowPlusEq, x, y);
    Op(RowPlusEq, x, y);
    if (!in_line) AddrStripeUnlock(AddrStripeIndex(W(x)));
    phase = 2;
    holder.join();
    EXPECT_EQ(TextOf(*x), "abc");
    EXPECT_EQ(x->buffer, buffer);
    EXPECT_EQ(reinterpret_cast<const char*>(x->buffer)[3], 0);
    EXPECT_EQ(ExecThreadGlobals()->HeldStripeCount, 0);
  }
  for (StringSlot& s : slots) FreeText(&s);
}

// Two threads append their own pieces to one slot, each from its own
// source: every append arrives whole and none is lost, whichever thread
// the slot's stripes were biased to.
TEST_F(StringOpsTest, AppendsOfTwoThreadsToOneSlotAreWholeAndNoneIsLost) {
  constexpr int kRounds = 20000;
  SetText(&a_, "");
  SetText(&b_, "ab");
  SetText(&c_, "xyz");
  auto append = [this](const StringSlot* piece) {
    for (int k = 0; k < kRounds; ++k) ExecPlusEq_STRING(&a_, piece);
  };
  std::thread first(append, &b_);
  std::thread second(append, &c_);
  first.join();
  second.join();
  const std::string text = TextOf(a_);
  ASSERT_EQ(text.size(), 5u * kRounds);
  int abs = 0;
  int xyzs = 0;
  for (size_t p = 0; p < text.size();) {
    if (text.compare(p, 2, "ab") == 0) {
      ++abs;
      p += 2;
    } else if (text.compare(p, 3, "xyz") == 0) {
      ++xyzs;
      p += 3;
    } else {
      ADD_FAILURE() << "a torn piece at " << p << ": " << text.substr(p, 8);
      break;
    }
  }
  EXPECT_EQ(abs, kRounds);
  EXPECT_EQ(xyzs, kRounds);
}

// One thread appends a source slot to its own slot while another assigns
// the source again and again (each assignment frees the text the append
// may be copying): every appended copy is one of the source's whole texts.
TEST_F(StringOpsTest, AnAppendCopiesItsSourceWholeWhileAnotherThreadReplacesIt) {
  constexpr int kRounds = 20000;
  SetText(&a_, "");
  SetText(&b_, "xyz");
  StringSlot longer = {};
  StringSlot shorter = {};
  SetText(&longer, "xyzxyzxyzxyzxyzxyzxyz");  // 21 bytes: copied by the C library
  SetText(&shorter, "xyz");
  std::thread replacer([&] {
    for (int k = 0; k < kRounds; ++k) ExecEq_STRING(&b_, k % 2 == 0 ? &longer : &shorter);
  });
  std::vector<uint64_t> lengths;
  for (int k = 0; k < kRounds; ++k) {
    const uint64_t before = a_.length;
    ExecPlusEq_STRING(&a_, &b_);
    lengths.push_back(a_.length - before);
  }
  replacer.join();
  const std::string text = TextOf(a_);
  for (size_t p = 0; p < text.size(); ++p)
    ASSERT_EQ(text[p], "xyz"[p % 3]) << "at " << p;
  for (const uint64_t n : lengths) ASSERT_TRUE(n == 3 || n == 21) << n;
  FreeText(&longer);
  FreeText(&shorter);
}

// The same with texts of one length, which each assignment writes into the
// slot's own chunk: the append's copy never sees half of one text.
TEST_F(StringOpsTest, AnAppendCopiesItsSourceWholeWhileAnotherThreadRewritesItInPlace) {
  CopySettingRead();
  constexpr int kRounds = 20000;
  SetText(&a_, "");
  SetText(&b_, "abcdefghijklmnopqrstu");
  StringSlot first = {};
  StringSlot second = {};
  SetText(&first, "abcdefghijklmnopqrstu");  // 21 bytes each
  SetText(&second, "ABCDEFGHIJKLMNOPQRSTU");
  const uint64_t chunk = b_.buffer;
  std::thread rewriter([&] {
    for (int k = 0; k < kRounds; ++k) ExecEq_STRING(&b_, k % 2 == 0 ? &second : &first);
  });
  for (int k = 0; k < kRounds; ++k) ExecPlusEq_STRING(&a_, &b_);
  rewriter.join();
  EXPECT_EQ(b_.buffer, chunk);
  const std::string text = TextOf(a_);
  ASSERT_EQ(text.size(), 21u * kRounds);
  for (size_t p = 0; p < text.size(); p += 21) {
    const std::string piece = text.substr(p, 21);
    ASSERT_TRUE(piece == TextOf(first) || piece == TextOf(second)) << piece << " at " << p;
  }
  FreeText(&first);
  FreeText(&second);
}

// ---- Concurrency ---------------------------------------------------------------------

TEST_F(StringOpsTest, CopiesOfASlotThatIsAppendedToAreWhole) {
  SetText(&a_, "");
  StringSlot piece = {};
  SetText(&piece, "xyz");
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::atomic<int> copies{0};
  std::thread reader([&] {
    StringSlot copy = {};
    while (!done.load()) {
      ExecEq_STRING(&copy, &a_);
      ++copies;
      const std::string t = TextOf(copy);
      if (t.size() % 3 != 0) ++torn;
      for (size_t i = 0; i < t.size(); ++i)
        if (t[i] != "xyz"[i % 3]) {
          ++torn;
          break;
        }
    }
    FreeText(&copy);
  });
  // Appends (with the slot emptied now and then) go on until the reader
  // has made a fair number of copies, however slowly it is scheduled; a
  // reader that never runs leaves the test to the runner's time limit.
  const StringSlot empty = {};
  int appended = 0;
  while (appended < 3000 || copies.load() < 200) {
    ExecPlusEq_STRING(&a_, &piece);
    if (a_.length >= 3000) ExecEq_STRING(&a_, &empty);
    ++appended;
  }
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_GE(copies.load(), 200);
  EXPECT_EQ(a_.length % 3, 0u);
  FreeText(&piece);
}

}  // namespace
