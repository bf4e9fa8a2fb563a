// Executive page blocks and the guarded stack-data pair: frame sizes, the
// size guard, the overflow fault, the semaphore release of the fault path
// and the two fault-injection tests.
#include <atomic>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "memory/semaphores/sem_internal.h"
#include "tests/exec/exec_test_util.h"

using namespace zav;

#if defined(__x86_64__)
extern "C" uint64_t ExecTestCallMisaligned(const void* fn, uint64_t a0, uint64_t a1, uint64_t a2,
                                           uint64_t a3);
#endif

namespace {

uint8_t* Area(ExecPageBlock* block) { return reinterpret_cast<uint8_t*>(block + 1); }
bool AllZero(const void* p, uint64_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  for (uint64_t i = 0; i < n; ++i)
    if (b[i] != 0) return false;
  return true;
}
bool SemFree(uint64_t handle) { return exec_test::SemRecord(handle).iSignaled == 0; }

// The calling thread as a script thread finds itself: its context installed
// with its block of globals, which the services' common way reads in line.
ExecTableBlock* InstalledThreadGlobals() {
  ExecTableBlock* g = ExecThreadGlobals();
  if (!platform_tc_installed()) (void)ExecEnsureThreadContext();
  g = ExecThreadGlobals();
  const ThreadContext* tc = platform_installed_tc();
  EXPECT_TRUE(tc != nullptr && tc->ExecTable == reinterpret_cast<uint64_t>(g));
  return g;
}

// The semaphore as a full wait and set leave it.
void ExpectSemIdle(uint64_t sem, uint64_t held) {
  const CeSemaphore& r = exec_test::SemRecord(sem);
  EXPECT_EQ(r.iSignaled, 0);
  EXPECT_EQ(r.Counter, 0);
  EXPECT_EQ(r.OwnerDepth, 0u);
  EXPECT_EQ(r.OwnerTid, 0u);
  EXPECT_EQ(r.BiasHeld, 0u);
  EXPECT_EQ(mm::SemHeld().count, held);
}

class ExecPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    block_ = AllocExecPages(1 << 16);
    ASSERT_NE(block_, nullptr);
    g_ExecSettings = ExecSettings{0, 0, 20, 0, 20, 0};
  }
  void TearDown() override {
    FreeExecPages(block_);
    g_ExecSettings = ExecSettings{0, 0, 20, 0, 20, 0};
    exec_test::FakeClock::Remove();
  }
  ExecPageBlock* block_ = nullptr;
};

TEST_F(ExecPagesTest, PageBlockHeader) {
  struct Case {
    uint64_t size;
    uint64_t pages;
  };
  const Case cases[] = {{0, 1}, {4064, 1}, {4065, 2}, {kStackBlockBytes, 1025}};
  for (const Case& c : cases) {
    ExecPageBlock* b = AllocExecPages(c.size);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Capacity, c.pages * 4096 - 32) << c.size;
    EXPECT_GE(b->Capacity, c.size);
    EXPECT_EQ(b->Top, 0u);
    EXPECT_EQ(SemIsLive(b->Semaphore), 1);
    EXPECT_EQ(b->Link, 0u);
    const uint64_t sem = b->Semaphore;
    EXPECT_EQ(FreeExecPages(b), 1);
    EXPECT_EQ(SemIsLive(sem), 0);
  }
  EXPECT_EQ(FreeExecPages(nullptr), 0);
}

TEST_F(ExecPagesTest, FrameSizesAndTrailers) {
  struct Case {
    uint64_t request;
    uint64_t taken;
  };
  const Case cases[] = {{0, 8}, {4, 8}, {5, 16}, {12, 16}, {13, 24}, {100, 104}};
  for (const Case& c : cases) {
    const uint64_t top = block_->Top;
    auto* frame = static_cast<uint8_t*>(AllocStackDataGuardedFor(block_, c.request, 0, nullptr));
    ASSERT_EQ(frame, Area(block_) + top) << c.request;
    EXPECT_EQ(block_->Top, top + c.taken) << c.request;
    uint32_t trailer = 0;
    std::memcpy(&trailer, frame + c.taken - 4, 4);
    EXPECT_EQ(trailer, c.taken) << c.request;
    const ExecTableBlock* g = ExecThreadGlobals();
    EXPECT_EQ(g->SdLastSize, c.taken);
    EXPECT_EQ(g->SdLastTrailer, reinterpret_cast<uint64_t>(frame + c.taken - 4));
    EXPECT_EQ(g->SdLastAllocBlock, reinterpret_cast<uint64_t>(block_));
    EXPECT_EQ(g->SdHeldSem, 0u);
  }
  EXPECT_TRUE(SemFree(block_->Semaphore));
}

TEST_F(ExecPagesTest, FramesComeBackInReverseOrderAndAreZeroedWhenTakenAgain) {
  auto* a = static_cast<uint8_t*>(AllocStackDataGuardedFor(block_, 40, 0, nullptr));
  auto* b = static_cast<uint8_t*>(AllocStackDataGuardedFor(block_, 300, 0, nullptr));
  std::memset(a, 0xAB, 40);
  std::memset(b, 0xCD, 300);
  EXPECT_EQ(FreeStackDataGuarded(block_), 0u);
  EXPECT_EQ(block_->Top, 48u);
  EXPECT_EQ(ExecThreadGlobals()->SdTopBeforeFree, 48u + 304);
  EXPECT_EQ(ExecThreadGlobals()->SdFreeSize, 304u);
  EXPECT_EQ(ExecThreadGlobals()->SdLastFreeBlock, reinterpret_cast<uint64_t>(block_));
  FreeStackDataGuarded(block_);
  EXPECT_EQ(block_->Top, 0u);
  auto* again = static_cast<uint8_t*>(AllocStackDataGuardedFor(block_, 300, 0, nullptr));
  EXPECT_EQ(again, a);
  EXPECT_TRUE(AllZero(again, 300));
  EXPECT_TRUE(SemFree(block_->Semaphore));
}

// A frame taken where an earlier, larger one was used is cleared exactly:
// every byte before its trailer is 0 and nothing after the trailer is
// written, for sizes on both sides of each way the clear takes, with the
// 32-byte stores (where the processor has them) and without.
void ExpectExactClears(ExecPageBlock* block) {
  constexpr uint64_t kUsed = 5000;
  const uint64_t requests[] = {0,   4,   5,   12,  13,  20,  28,  29,  36,  60,  61,   64,   68,   92,
                               100, 124, 125, 132, 156, 180, 188, 244, 252, 253, 300, 500, 996, 2000,
                               4092, 4093, 4996};
  struct WayBack {
    uint8_t wide = StackClearWide;
    ~WayBack() { StackClearWide = wide; }
  } back;
  for (const uint8_t way : {uint8_t{0}, back.wide}) {
    StackClearWide = way;
    for (uint64_t request : requests) {
      auto* below = static_cast<uint8_t*>(AllocStackDataGuardedFor(block, 20, 0, nullptr));
      std::memset(below, 0x5A, 20);
      auto* used = static_cast<uint8_t*>(AllocStackDataGuardedFor(block, kUsed, 0, nullptr));
      std::memset(used, 0xEE, kUsed);
      FreeStackDataGuarded(block);
      auto* frame = static_cast<uint8_t*>(AllocStackDataGuardedFor(block, request, 0, nullptr));
      ASSERT_EQ(frame, used) << request;
      const uint64_t taken = (request + 4 + 7) & ~uint64_t{7};
      EXPECT_TRUE(AllZero(frame, taken - 4)) << request;
      uint32_t trailer = 0;
      std::memcpy(&trailer, frame + taken - 4, 4);
      EXPECT_EQ(trailer, taken) << request;
      for (uint64_t i = taken; i < kUsed; ++i) {
        ASSERT_EQ(frame[i], 0xEE) << request << " at " << i;
      }
      for (uint64_t i = 0; i < 20; ++i) ASSERT_EQ(below[i], 0x5A) << request;
      FreeStackDataGuarded(block);
      FreeStackDataGuarded(block);
      EXPECT_EQ(block->Top, 0u);
    }
  }
  EXPECT_TRUE(SemFree(block->Semaphore));
}

TEST_F(ExecPagesTest, ATakenFrameIsClearedUpToItsTrailerAndNoFurther) { ExpectExactClears(block_); }

// A block the thread owns: its frames are cleared as exactly on the way
// that takes them without the semaphore.
TEST_F(ExecPagesTest, AnOwnedBlocksFrameIsClearedUpToItsTrailerAndNoFurther) {
  InstalledThreadGlobals();
  ClaimStackBlock(block_);
  ExpectExactClears(block_);
}

TEST_F(ExecPagesTest, ReleaseOfAnEmptyBlockLeavesTheTop) {
  FreeStackDataGuarded(block_);
  EXPECT_EQ(block_->Top, 0u);
  // A trailer larger than the top leaves it as well.
  AllocStackDataGuardedFor(block_, 8, 0, nullptr);
  const uint32_t huge = 4096;
  std::memcpy(Area(block_) + block_->Top - 4, &huge, 4);
  FreeStackDataGuarded(block_);
  EXPECT_EQ(block_->Top, 16u);
}

TEST_F(ExecPagesTest, SizeGuardAtItsLimit) {
  ExecPageBlock* big = AllocExecPages(kGuardedFrameMax + 8);
  ASSERT_NE(big, nullptr);
  void* frame = nullptr;
  std::string err =
      exec_test::Capture(2, [&] { frame = AllocStackDataGuardedFor(big, kGuardedFrameMax, 0, nullptr); });
  EXPECT_EQ(frame, Area(big));
  EXPECT_EQ(err, "");
  EXPECT_EQ(big->Top, kGuardedFrameMax + 8);
  FreeExecPages(big);

  ExecFuncTable table = {};
  table.ModuleFI = 5;
  table.ModuleCodeBase = 0x4000;
  const uint64_t top = block_->Top;
  err = exec_test::Capture(
      2, [&] { frame = AllocStackDataGuardedFor(block_, kGuardedFrameMax + 1, 7, &table); });
  EXPECT_EQ(frame, nullptr);
  char expected[200];
  snprintf(expected, sizeof expected,
           "ALLOC_CRASH_GUARD: Size=0x1000001 FuncIndex=7 r12=%p COP_FI=5 COP_Code=0x4000\n",
           static_cast<void*>(&table));
  EXPECT_EQ(err, expected);
  EXPECT_EQ(block_->Top, top);
  EXPECT_EQ(table.LastFuncIndex, 0u);
  EXPECT_TRUE(SemFree(block_->Semaphore));
}

// The function index goes into a calling table that can be one, on the
// block's first (full) way and on the brief way after it: an index of 0,
// a misaligned table and one below the lowest plausible address are left
// alone.
TEST_F(ExecPagesTest, FunctionIndexGoesIntoTheCallingTable) {
  InstalledThreadGlobals();
  for (int way = 0; way < 2; ++way) {
    ExecFuncTable table = {};
    AllocStackDataGuardedFor(block_, 16, 42, &table);
    EXPECT_EQ(table.LastFuncIndex, 42u) << way;
    AllocStackDataGuardedFor(block_, 16, 0, &table);
    EXPECT_EQ(table.LastFuncIndex, 42u) << way;
    alignas(8) uint8_t room[sizeof(ExecFuncTable) + 8] = {};
    AllocStackDataGuardedFor(block_, 16, 7, reinterpret_cast<ExecFuncTable*>(room + 1));
    EXPECT_TRUE(AllZero(room, sizeof(room))) << way;
    AllocStackDataGuardedFor(block_, 16, 7, nullptr);
    AllocStackDataGuardedFor(block_, 16, 7, reinterpret_cast<ExecFuncTable*>(uint64_t{0x8000}));
    for (int i = 0; i < 5; ++i) FreeStackDataGuarded(block_);
    EXPECT_EQ(block_->Top, 0u);
  }
  EXPECT_TRUE(mm::SemBriefReady(block_->Semaphore));
}

TEST_F(ExecPagesTest, TheCellEntryTakesTheTableFromR12) {
  ExecFuncTable table = {};
  const uint64_t top = block_->Top;
  const uint64_t frame = CallWithFuncTable(reinterpret_cast<uint64_t>(&AllocStackDataGuarded), &table,
                                           reinterpret_cast<uint64_t>(block_), 24, 9, 0, 0, 0);
  EXPECT_EQ(frame, reinterpret_cast<uint64_t>(Area(block_) + top));
  EXPECT_EQ(table.LastFuncIndex, 9u);
  EXPECT_EQ(block_->Top, top + 32);
}

// Compiled code is never handed the null frame of a refused size: the cell
// entry reports the refusal and raises the stack overflow, and the block
// is left as it was.
TEST_F(ExecPagesTest, TheCellEntryRaisesTheOverflowForARefusedFrame) {
  InstalledThreadGlobals();
  ExecFuncTable table = {};
  const uint64_t top = block_->Top;
  bool faulted = false;
  std::string err;
  const std::string out = exec_test::Capture(1, [&] {
    err = exec_test::Capture(2, [&] {
      faulted = exec_test::Faults([&] {
        (void)CallWithFuncTable(reinterpret_cast<uint64_t>(&AllocStackDataGuarded), &table,
                                reinterpret_cast<uint64_t>(block_), kGuardedFrameMax + 1, 9, 0, 0, 0);
      });
    });
  });
  EXPECT_TRUE(faulted);
  EXPECT_EQ(out, "\nRun-time error:ZAV-Stack overflow, quit\n");
  EXPECT_NE(err.find("ALLOC_CRASH_GUARD: Size=0x1000001 FuncIndex=9"), std::string::npos) << err;
  EXPECT_EQ(block_->Top, top);
  EXPECT_TRUE(SemFree(block_->Semaphore));
  // At the guard itself the frame is taken.
  ExecPageBlock* big = AllocExecPages(kGuardedFrameMax + 8);
  ASSERT_NE(big, nullptr);
  const uint64_t frame = CallWithFuncTable(reinterpret_cast<uint64_t>(&AllocStackDataGuarded), &table,
                                           reinterpret_cast<uint64_t>(big), kGuardedFrameMax, 9, 0, 0, 0);
  EXPECT_EQ(frame, reinterpret_cast<uint64_t>(Area(big)));
  FreeExecPages(big);
}

#if defined(__x86_64__)
// x86-64 only: generated x86-64 code may enter 8 bytes off alignment (the
// probe of probe.S); AArch64 keeps sp aligned in hardware.
TEST_F(ExecPagesTest, EntryWithAMisalignedStackIsRealigned) {
  // The size guard formats through the C library, which needs an aligned
  // stack; the entry attribute realigns it.
  uint64_t result = 1;
  const std::string err = exec_test::Capture(2, [&] {
    result = ExecTestCallMisaligned(reinterpret_cast<const void*>(&AllocStackDataGuardedFor),
                                    reinterpret_cast<uint64_t>(block_), kGuardedFrameMax + 1, 3, 0);
  });
  EXPECT_EQ(result, 0u);
  EXPECT_NE(err.find("ALLOC_CRASH_GUARD: Size=0x1000001 FuncIndex=3"), std::string::npos);
  const uint64_t frame = ExecTestCallMisaligned(reinterpret_cast<const void*>(&AllocStackDataGuardedFor),
                                                reinterpret_cast<uint64_t>(block_), 64, 0, 0);
  EXPECT_EQ(frame, reinterpret_cast<uint64_t>(Area(block_)));
}
#endif

TEST_F(ExecPagesTest, OverflowReportsAndFaultsHoldingTheBlockSemaphore) {
  InstalledThreadGlobals();
  ExecPageBlock* small = AllocExecPages(64);
  ASSERT_EQ(small->Capacity, 4064u);
  AllocStackDataGuardedFor(small, 4000, 0, nullptr);
  bool faulted = false;
  const std::string out = exec_test::Capture(1, [&] {
    faulted = exec_test::Faults([&] { AllocStackDataGuardedFor(small, 100, 0, nullptr); });
  });
  EXPECT_TRUE(faulted);
  EXPECT_EQ(out, "\nRun-time error:ZAV-Stack overflow, quit\n");
  ExecTableBlock* g = ExecThreadGlobals();
  EXPECT_EQ(g->SdHeldSem, small->Semaphore);
  EXPECT_FALSE(SemFree(small->Semaphore));
  EXPECT_EQ(small->Top, 4008u);
  // Held as a wait holds it, on the thread's held list for recovery.
  EXPECT_EQ(exec_test::SemRecord(small->Semaphore).OwnerDepth, 1u);
  EXPECT_EQ(exec_test::SemRecord(small->Semaphore).Counter, 1);
  ASSERT_NE(mm::SemHeld().count, 0u);
  EXPECT_EQ(mm::SemHeld().entries[mm::SemHeld().count - 1], small->Semaphore);

  // With ZAV_NO_STACKSEM_RELEASE the fault path keeps it.
  g_ExecSettings.noStackSemRelease = 1;
  ReleaseStackDataSem();
  EXPECT_EQ(g->SdHeldSem, small->Semaphore);
  EXPECT_FALSE(SemFree(small->Semaphore));
  g_ExecSettings.noStackSemRelease = 0;
  ReleaseStackDataSem();
  EXPECT_EQ(g->SdHeldSem, 0u);
  EXPECT_TRUE(SemFree(small->Semaphore));
  // Nothing held: nothing to do.
  ReleaseStackDataSem();
  EXPECT_EQ(g->SdHeldSem, 0u);
  FreeExecPages(small);
}

// The thread that faulted held the block semaphore through its own bias
// word (it was the block's first user): the fault path's release clears it,
// so another thread takes the block, ends the bias and frames come and go
// as before; the first thread then takes it again through the mutex.
TEST_F(ExecPagesTest, ABlockReleasedOnTheFaultPathServesAnotherThread) {
  ExecPageBlock* small = AllocExecPages(64);
  AllocStackDataGuardedFor(small, 4000, 0, nullptr);
  EXPECT_EQ(exec_test::SemRecord(small->Semaphore).BiasTid,
            static_cast<uint32_t>(platform_syscall(PLATFORM_SYS_gettid)));
  bool faulted = false;
  exec_test::Capture(1, [&] {
    faulted = exec_test::Faults([&] { AllocStackDataGuardedFor(small, 100, 0, nullptr); });
  });
  ASSERT_TRUE(faulted);
  ReleaseStackDataSem();
  CeReleaseThreadSemaphores();
  bool served = false;
  exec_test::OnThread([&] {
    EXPECT_EQ(FreeStackDataGuarded(small), 0u);
    void* frame = AllocStackDataGuardedFor(small, 64, 0, nullptr);
    served = frame != nullptr && small->Top == 72;
    EXPECT_EQ(FreeStackDataGuarded(small), 0u);
  });
  EXPECT_TRUE(served);
  EXPECT_EQ(small->Top, 0u);
  EXPECT_EQ(exec_test::SemRecord(small->Semaphore).BiasTid, kSemBiasEnded);
  EXPECT_NE(AllocStackDataGuardedFor(small, 16, 0, nullptr), nullptr);
  EXPECT_EQ(small->Top, 24u);
  EXPECT_EQ(FreeStackDataGuarded(small), 0u);
  EXPECT_TRUE(SemFree(small->Semaphore));
  EXPECT_EQ(exec_test::SemRecord(small->Semaphore).Lock.state, 0u);
  FreeExecPages(small);
}

// ---- The block semaphore's brief hold ---------------------------------------

// Every call after the block's first holds its semaphore briefly: each
// diagnostic word is written as on the full way (the first call), the
// caller's return address is the same from one call site, and the
// semaphore is left as a full pair leaves it.
TEST_F(ExecPagesTest, EveryWayWritesTheSameDiagnosticWordsAndLeavesNoHold) {
  ExecTableBlock* g = InstalledThreadGlobals();
  const uint64_t held = mm::SemHeld().count;
  uint64_t ra = 0;
  for (int round = 0; round < 4; ++round) {
    const uint64_t request = round == 3 ? 500 : 40 + 8 * static_cast<uint64_t>(round);
    const uint64_t taken = (request + 4 + 7) & ~uint64_t{7};
    g->SdHeldSem = 0;
    g->SdLastAllocRA = 0;
    auto* frame = static_cast<uint8_t*>(AllocStackDataGuardedFor(block_, request, 0, nullptr));
    ASSERT_EQ(frame, Area(block_));
    if (round == 0) ra = g->SdLastAllocRA;
    EXPECT_NE(ra, 0u);
    EXPECT_EQ(g->SdLastAllocRA, ra) << round;
    EXPECT_EQ(g->SdLastAllocBlock, reinterpret_cast<uint64_t>(block_));
    EXPECT_EQ(g->SdLastSize, taken);
    EXPECT_EQ(g->SdLastTrailer, reinterpret_cast<uint64_t>(frame + taken - 4));
    EXPECT_EQ(g->SdHeldSem, 0u);
    EXPECT_TRUE(AllZero(frame, taken - 4));
    ExpectSemIdle(block_->Semaphore, held);
    std::memset(frame, 0x77, taken - 4);
    g->SdLastFreeBlock = 0;
    EXPECT_EQ(FreeStackDataGuarded(block_), 0u);
    EXPECT_EQ(g->SdLastFreeBlock, reinterpret_cast<uint64_t>(block_));
    EXPECT_EQ(g->SdTopBeforeFree, taken);
    EXPECT_EQ(g->SdFreeSize, taken);
    EXPECT_EQ(g->SdHeldSem, 0u);
    EXPECT_EQ(block_->Top, 0u);
    ExpectSemIdle(block_->Semaphore, held);
  }
  EXPECT_EQ(exec_test::SemRecord(block_->Semaphore).BiasTid,
            static_cast<uint32_t>(platform_syscall(PLATFORM_SYS_gettid)));
}

// A block the thread owns: every frame is taken and given back with the
// words the shared ways write, and its semaphore is never touched (not
// held, not biased to the thread, nothing on the thread's held list). The
// cell entry notes the function index as the shared ways do.
TEST_F(ExecPagesTest, AnOwnedBlockTakesItsFramesWithoutItsSemaphore) {
  ExecTableBlock* g = InstalledThreadGlobals();
  ClaimStackBlock(block_);
  EXPECT_EQ(block_->Owner, platform_thread_key());
  EXPECT_TRUE(StackBlockUsableHere(block_));
  const uint32_t bias = exec_test::SemRecord(block_->Semaphore).BiasTid;
  const uint64_t held = mm::SemHeld().count;
  struct Case {
    uint64_t request;
    uint64_t taken;
  };
  const Case cases[] = {{0, 8}, {5, 16}, {60, 64}, {100, 104}, {300, 304}, {5000, 5008}};
  uint64_t ra = 0;
  uint64_t tops[std::size(cases)];
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    tops[i] = block_->Top;
    g->SdLastAllocRA = 0;
    auto* frame = static_cast<uint8_t*>(AllocStackDataGuardedFor(block_, c.request, 0, nullptr));
    ASSERT_EQ(frame, Area(block_) + tops[i]) << c.request;
    if (ra == 0) ra = g->SdLastAllocRA;
    EXPECT_NE(ra, 0u);
    EXPECT_EQ(g->SdLastAllocRA, ra) << c.request;
    EXPECT_EQ(block_->Top, tops[i] + c.taken) << c.request;
    EXPECT_EQ(g->SdLastAllocBlock, reinterpret_cast<uint64_t>(block_));
    EXPECT_EQ(g->SdLastSize, c.taken) << c.request;
    EXPECT_EQ(g->SdLastTrailer, reinterpret_cast<uint64_t>(frame + c.taken - 4)) << c.request;
    EXPECT_EQ(g->SdHeldSem, 0u);
    EXPECT_TRUE(AllZero(frame, c.taken - 4)) << c.request;
    std::memset(frame, 0x77, c.taken - 4);
  }
  for (size_t i = std::size(cases); i-- > 0;) {
    g->SdLastFreeBlock = 0;
    const uint64_t before = block_->Top;
    EXPECT_EQ(FreeStackDataGuarded(block_), 0u);
    EXPECT_EQ(block_->Top, tops[i]) << cases[i].request;
    EXPECT_EQ(g->SdLastFreeBlock, reinterpret_cast<uint64_t>(block_));
    EXPECT_EQ(g->SdTopBeforeFree, before);
    EXPECT_EQ(g->SdFreeSize, cases[i].taken);
    EXPECT_EQ(g->SdHeldSem, 0u);
  }
  EXPECT_EQ(block_->Top, 0u);
  FreeStackDataGuarded(block_);  // an empty block keeps its top
  EXPECT_EQ(block_->Top, 0u);
  ExecFuncTable table = {};
  const uint64_t frame = CallWithFuncTable(reinterpret_cast<uint64_t>(&AllocStackDataGuarded), &table,
                                           reinterpret_cast<uint64_t>(block_), 24, 9, 0, 0, 0);
  EXPECT_EQ(frame, reinterpret_cast<uint64_t>(Area(block_)));
  EXPECT_EQ(table.LastFuncIndex, 9u);
  EXPECT_EQ(block_->Top, 32u);
  FreeStackDataGuarded(block_);
  ExpectSemIdle(block_->Semaphore, held);
  EXPECT_EQ(exec_test::SemRecord(block_->Semaphore).BiasTid, bias);
}

// A full owned block reports the overflow and faults as a shared one does,
// with no semaphore held for the fault path to release.
TEST_F(ExecPagesTest, OverflowOfAnOwnedBlockReportsAndFaultsHoldingNothing) {
  ExecTableBlock* g = InstalledThreadGlobals();
  ExecPageBlock* small = AllocExecPages(64);
  ClaimStackBlock(small);
  const uint64_t held = mm::SemHeld().count;
  AllocStackDataGuardedFor(small, 4000, 0, nullptr);
  bool faulted = false;
  const std::string out = exec_test::Capture(1, [&] {
    faulted = exec_test::Faults([&] { AllocStackDataGuardedFor(small, 100, 0, nullptr); });
  });
  EXPECT_TRUE(faulted);
  EXPECT_EQ(out, "\nRun-time error:ZAV-Stack overflow, quit\n");
  EXPECT_EQ(g->SdHeldSem, 0u);
  EXPECT_EQ(small->Top, 4008u);
  ExpectSemIdle(small->Semaphore, held);
  FreeStackDataGuarded(small);
  EXPECT_EQ(small->Top, 0u);
  FreeExecPages(small);
}

// A block another thread owns is refused before anything of it changes:
// that thread takes its frames without the semaphore, so a frame taken or
// given back here would race with its own. Shared again, the block serves
// this thread.
TEST_F(ExecPagesTest, ABlockAnotherThreadOwnsIsRefusedUntouched) {
  ExecTableBlock* g = InstalledThreadGlobals();
  exec_test::OnThread([&] {
    ClaimStackBlock(block_);
    (void)AllocStackDataGuardedFor(block_, 40, 0, nullptr);
  });
  ASSERT_EQ(block_->Top, 48u);
  EXPECT_FALSE(StackBlockUsableHere(block_));
  for (int op = 0; op < 2; ++op) {
    g->SdLastAllocBlock = 0;
    g->SdLastFreeBlock = 0;
    bool faulted = false;
    const std::string err = exec_test::Capture(2, [&] {
      faulted = exec_test::Faults([&] {
        if (op == 0) {
          (void)AllocStackDataGuardedFor(block_, 40, 0, nullptr);
        } else {
          (void)FreeStackDataGuarded(block_);
        }
      });
    });
    EXPECT_TRUE(faulted) << op;
    EXPECT_EQ(err, "Stack block of another thread!\n") << op;
    EXPECT_EQ(block_->Top, 48u) << op;
    EXPECT_EQ(g->SdLastAllocBlock, 0u) << op;
    EXPECT_EQ(g->SdLastFreeBlock, 0u) << op;
    EXPECT_EQ(g->SdHeldSem, 0u) << op;
    EXPECT_TRUE(SemFree(block_->Semaphore)) << op;
  }
  ShareStackBlock(block_);
  EXPECT_TRUE(StackBlockUsableHere(block_));
  EXPECT_EQ(FreeStackDataGuarded(block_), 0u);
  EXPECT_EQ(block_->Top, 0u);
}

// Two threads at once, each on a block of its own and on one they share:
// the shared block keeps its semaphore (its top, which a lost update would
// leave wrong, comes back to 0), and no frame of an owned block sees
// another frame's data.
TEST_F(ExecPagesTest, OwnedBlocksAndASharedOneServeTwoThreadsAtOnce) {
  constexpr int kRounds = 20000;
  std::atomic<int> ready{0};
  std::atomic<int> bad{0};
  auto worker = [&](uint64_t size) {
    InstalledThreadGlobals();
    ExecPageBlock* own = AllocExecPages(1 << 16);
    ClaimStackBlock(own);
    ready.fetch_add(1);
    while (ready.load() < 2) {
    }
    for (int i = 0; i < kRounds; ++i) {
      auto* mine = static_cast<uint8_t*>(AllocStackDataGuardedFor(own, size, 0, nullptr));
      if (mine == nullptr || !AllZero(mine, size)) bad.fetch_add(1);
      if (mine != nullptr) std::memset(mine, 0x11, size);
      if (AllocStackDataGuardedFor(block_, size, 0, nullptr) == nullptr) bad.fetch_add(1);
      FreeStackDataGuarded(block_);
      FreeStackDataGuarded(own);
    }
    if (own->Top != 0) bad.fetch_add(1);
    FreeExecPages(own);
  };
  std::thread a(worker, 24);
  std::thread b(worker, 100);
  a.join();
  b.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(block_->Top, 0u);
  EXPECT_TRUE(SemFree(block_->Semaphore));
  EXPECT_EQ(exec_test::SemRecord(block_->Semaphore).OwnerDepth, 0u);
}

// The words a repeated call would write with the value they hold are
// written only when they differ: a call of the same size on the same block
// after another value was put there still leaves the call's own.
TEST_F(ExecPagesTest, RepeatedCallsLeaveTheirOwnDiagnosticWords) {
  ExecTableBlock* g = InstalledThreadGlobals();
  for (int round = 0; round < 3; ++round) {
    if (round == 2) {
      g->SdLastAllocBlock = 1;
      g->SdLastSize = 1;
    }
    (void)AllocStackDataGuardedFor(block_, 100, 0, nullptr);
    EXPECT_EQ(g->SdLastAllocBlock, reinterpret_cast<uint64_t>(block_)) << round;
    EXPECT_EQ(g->SdLastSize, 104u) << round;
    if (round == 2) {
      g->SdLastFreeBlock = 1;
      g->SdFreeSize = 1;
    }
    FreeStackDataGuarded(block_);
    EXPECT_EQ(g->SdLastFreeBlock, reinterpret_cast<uint64_t>(block_)) << round;
    EXPECT_EQ(g->SdFreeSize, 104u) << round;
    EXPECT_EQ(g->SdHeldSem, 0u);
  }
}

// A fault inside a brief hold that no test raised (the hold is taken here as
// the common way takes it): the fault path's release settles it, keeps it
// held as a full wait would with ZAV_NO_STACKSEM_RELEASE, and frees it
// without, so that another thread takes the block.
TEST_F(ExecPagesTest, AFaultInsideABriefHoldIsSettledAndReleased) {
  ExecTableBlock* g = InstalledThreadGlobals();
  AllocStackDataGuardedFor(block_, 16, 0, nullptr);
  FreeStackDataGuarded(block_);
  const uint64_t sem = block_->Semaphore;
  const uint64_t held = mm::SemHeld().count;
  ASSERT_TRUE(mm::SemBriefReady(sem));
  ASSERT_TRUE(mm::SemBriefMark(sem));
  g->SdHeldSem = sem;
  (void)CeReleaseThreadSemaphores();
  g_ExecSettings.noStackSemRelease = 1;
  ReleaseStackDataSem();
  EXPECT_EQ(g->SdHeldSem, sem);
  EXPECT_EQ(exec_test::SemRecord(sem).iSignaled, 1);
  EXPECT_EQ(exec_test::SemRecord(sem).OwnerDepth, 1u);
  EXPECT_EQ(exec_test::SemRecord(sem).Counter, 1);
  g_ExecSettings.noStackSemRelease = 0;
  ReleaseStackDataSem();
  EXPECT_EQ(g->SdHeldSem, 0u);
  ExpectSemIdle(sem, held);
  bool served = false;
  exec_test::OnThread([&] {
    served = AllocStackDataGuardedFor(block_, 64, 0, nullptr) != nullptr && block_->Top == 72;
    FreeStackDataGuarded(block_);
  });
  EXPECT_TRUE(served);
  EXPECT_EQ(block_->Top, 0u);
}

// A thread that already holds the block semaphore takes and gives frames
// the full way, with the repairs of a nested wait: the services' own pair
// reclaims the stale hold, and the outer set finds the count below 0.
TEST_F(ExecPagesTest, AThreadHoldingTheBlockSemaphoreNestsTheFullWay) {
  InstalledThreadGlobals();
  AllocStackDataGuardedFor(block_, 16, 0, nullptr);
  FreeStackDataGuarded(block_);
  const uint64_t sem = block_->Semaphore;
  const uint64_t held = mm::SemHeld().count;
  const std::string err = exec_test::CaptureBoth([&] {
    const uint32_t code = CeWaitForSemaphore(sem);
    EXPECT_NE(AllocStackDataGuardedFor(block_, 16, 0, nullptr), nullptr);
    EXPECT_EQ(exec_test::SemRecord(sem).OwnerDepth, 1u);
    EXPECT_EQ(FreeStackDataGuarded(block_), 0u);
    EXPECT_EQ(exec_test::SemRecord(sem).OwnerDepth, 1u);
    EXPECT_EQ(mm::SemHeld().count, held + 1);
    CeSetSemaphore(sem, code);
  });
  EXPECT_NE(err.find("Semaphore stale iSignaled=1 ?????? reclaimed by new owner"), std::string::npos)
      << err;
  EXPECT_NE(err.find("SetSemaphore imbalance (Counter=-1)"), std::string::npos) << err;
  EXPECT_EQ(block_->Top, 0u);
  ExpectSemIdle(sem, held);
}

// Another thread's request to end the bias, found as the common way marks
// its hold (the request is set here by hand): the service backs off, takes
// the semaphore the full way and ends the bias.
TEST_F(ExecPagesTest, ABiasEndingAtTheMarkTakesTheFullWay) {
  InstalledThreadGlobals();
  AllocStackDataGuardedFor(block_, 16, 0, nullptr);
  FreeStackDataGuarded(block_);
  const uint64_t sem = block_->Semaphore;
  const uint64_t held = mm::SemHeld().count;
  auto& record = const_cast<CeSemaphore&>(exec_test::SemRecord(sem));
  ASSERT_TRUE(mm::SemBriefReady(sem));
  __atomic_store_n(&record.BiasEnding, 1u, __ATOMIC_SEQ_CST);
  EXPECT_EQ(AllocStackDataGuardedFor(block_, 24, 0, nullptr), Area(block_));
  EXPECT_EQ(record.BiasTid, kSemBiasEnded);
  EXPECT_EQ(block_->Top, 32u);
  ExpectSemIdle(sem, held);
  EXPECT_EQ(FreeStackDataGuarded(block_), 0u);
  EXPECT_EQ(block_->Top, 0u);
  ExpectSemIdle(sem, held);
}

// Two threads take and give frames of different sizes on one block: the
// first ends the other's bias at some point, and the block's top, which a
// lost update of either would leave wrong, comes back to 0.
TEST_F(ExecPagesTest, TwoThreadsShareABlockWithoutLosingAFrame) {
  constexpr int kRounds = 20000;
  std::atomic<int> ready{0};
  auto worker = [&](uint64_t size) {
    InstalledThreadGlobals();
    ready.fetch_add(1);
    while (ready.load() < 2) {
    }
    for (int i = 0; i < kRounds; ++i) {
      if (AllocStackDataGuardedFor(block_, size, 0, nullptr) == nullptr) ADD_FAILURE();
      FreeStackDataGuarded(block_);
    }
  };
  std::thread a(worker, 24);
  std::thread b(worker, 100);
  a.join();
  b.join();
  EXPECT_EQ(block_->Top, 0u);
  EXPECT_TRUE(SemFree(block_->Semaphore));
  EXPECT_EQ(exec_test::SemRecord(block_->Semaphore).OwnerDepth, 0u);
}

// Once another thread has reached a block (the constructor call of another
// context takes a frame there), the owner's frames are taken under the full
// semaphore for good: its bias has ended and the brief way is never ready
// again. The other thread's data does not show in the owner's next frame,
// and every diagnostic word is written as before.
TEST_F(ExecPagesTest, AnotherThreadReachingTheBlockTurnsTheOwnerToTheFullWay) {
  ExecTableBlock* g = InstalledThreadGlobals();
  AllocStackDataGuardedFor(block_, 16, 0, nullptr);
  FreeStackDataGuarded(block_);
  const uint64_t sem = block_->Semaphore;
  const uint64_t held = mm::SemHeld().count;
  ASSERT_TRUE(mm::SemBriefReady(sem));
  uint8_t* theirs = nullptr;
  exec_test::OnThread([&] {
    theirs = static_cast<uint8_t*>(AllocStackDataGuardedFor(block_, 100, 0, nullptr));
    if (theirs != nullptr) std::memset(theirs, 0xC3, 100);
    FreeStackDataGuarded(block_);
  });
  ASSERT_EQ(theirs, Area(block_));
  EXPECT_EQ(exec_test::SemRecord(sem).BiasTid, kSemBiasEnded);
  for (int round = 0; round < 3; ++round) {
    EXPECT_FALSE(mm::SemBriefReady(sem)) << round;
    auto* mine = static_cast<uint8_t*>(AllocStackDataGuardedFor(block_, 100, 0, nullptr));
    ASSERT_EQ(mine, theirs);
    EXPECT_TRUE(AllZero(mine, 100)) << round;
    EXPECT_EQ(g->SdLastAllocBlock, reinterpret_cast<uint64_t>(block_));
    EXPECT_EQ(g->SdLastSize, 104u);
    EXPECT_EQ(g->SdLastTrailer, reinterpret_cast<uint64_t>(mine + 100));
    EXPECT_EQ(g->SdHeldSem, 0u);
    ExpectSemIdle(sem, held);
    std::memset(mine, 0x3C, 100);
    EXPECT_EQ(FreeStackDataGuarded(block_), 0u);
    EXPECT_EQ(g->SdTopBeforeFree, 104u);
    EXPECT_EQ(g->SdFreeSize, 104u);
    EXPECT_EQ(block_->Top, 0u);
    ExpectSemIdle(sem, held);
  }
}

// Frames nested as script calls nest them: each is its own zeroed range
// above the one before, so no frame sees another's data, and the releases
// in reverse order take each frame off exactly.
TEST_F(ExecPagesTest, NestedFramesShareNoBytes) {
  InstalledThreadGlobals();
  const uint64_t sizes[] = {96, 184, 8, 500, 60, 252, 1000, 20};
  for (int pass = 0; pass < 2; ++pass) {
    uint8_t* frames[std::size(sizes)] = {};
    uint64_t top = 0;
    for (size_t i = 0; i < std::size(sizes); ++i) {
      frames[i] = static_cast<uint8_t*>(AllocStackDataGuardedFor(block_, sizes[i], 0, nullptr));
      ASSERT_EQ(frames[i], Area(block_) + top) << pass << " " << i;
      EXPECT_TRUE(AllZero(frames[i], sizes[i])) << pass << " " << i;
      std::memset(frames[i], static_cast<int>(0x10 + i), sizes[i]);
      top += (sizes[i] + 4 + 7) & ~uint64_t{7};
      EXPECT_EQ(block_->Top, top);
    }
    for (size_t i = 0; i < std::size(sizes); ++i) {
      for (uint64_t b = 0; b < sizes[i]; ++b) ASSERT_EQ(frames[i][b], 0x10 + i) << pass << " " << i;
    }
    for (size_t i = std::size(sizes); i-- > 0;) {
      FreeStackDataGuarded(block_);
      top -= (sizes[i] + 4 + 7) & ~uint64_t{7};
      EXPECT_EQ(block_->Top, top) << pass << " " << i;
    }
  }
}

// ---- Fault injection ---------------------------------------------------------

// Marks the calling thread as inside a script try block.
void EnterTryBlock() {
  ExecTableBlock* g = ExecThreadGlobals();
  g->CurTryRecord = reinterpret_cast<uint64_t>(&g->TryRecords[0]);
  g->TryDepth = 1;
}

void ResetFaultClocks() {
  g_ExecState.AllocFaultStartSec = 0;
  g_ExecState.AllocFaultLastMs = 0;
  g_ExecState.SemFaultStartSec = 0;
  g_ExecState.SemFaultLastMs = 0;
}

// Guarded allocations on a worker thread inside a try block; the numbers
// (1-based) of those that faulted. Each fault is recovered as the fault
// handler would: the block semaphore is released.
std::vector<int> FaultingCalls(ExecPageBlock* block, int calls, bool in_try, int64_t advance_ms = 0) {
  std::vector<int> faulted;
  exec_test::OnThread([&] {
    if (in_try) EnterTryBlock();
    for (int i = 1; i <= calls; ++i) {
      exec_test::FakeClock::nowMs += advance_ms;
      if (exec_test::Faults([&] { AllocStackDataGuardedFor(block, 16, 0, nullptr); })) {
        faulted.push_back(i);
        ReleaseStackDataSem();
        CeReleaseThreadSemaphores();
      }
    }
  });
  return faulted;
}

TEST_F(ExecPagesTest, EveryThirdAllocationOfAWorkerFaultsAfterTheWarmUp) {
  ResetFaultClocks();
  exec_test::FakeClock::Install();
  g_ExecSettings.faultAllocStackMod = 3;
  g_ExecSettings.faultAllocStackWarmup = 0;
  EXPECT_EQ(FaultingCalls(block_, 10, true), (std::vector<int>{3, 6, 9}));
  EXPECT_TRUE(SemFree(block_->Semaphore));
  // Outside a try block nothing faults.
  EXPECT_EQ(FaultingCalls(block_, 6, false), std::vector<int>{});
}

TEST_F(ExecPagesTest, TheMainThreadNeverFaults) {
  ResetFaultClocks();
  exec_test::FakeClock::Install();
  g_ExecSettings.faultAllocStackMod = 1;
  g_ExecSettings.faultAllocStackMs = 1;
  g_ExecSettings.faultAllocStackWarmup = 0;
  g_ExecSettings.faultGenSemMs = 1;
  g_ExecSettings.faultGenSemWarmup = 0;
  EnterTryBlock();
  for (int i = 0; i < 5; ++i) {
    exec_test::FakeClock::nowMs += 100;
    EXPECT_FALSE(exec_test::Faults([&] { AllocStackDataGuardedFor(block_, 16, 0, nullptr); })) << i;
  }
  ExecThreadGlobals()->CurTryRecord = 0;
  ExecThreadGlobals()->TryDepth = 0;
}

TEST_F(ExecPagesTest, WarmUpDelaysTheTests) {
  ResetFaultClocks();
  exec_test::FakeClock::Install();
  g_ExecSettings.faultAllocStackMod = 1;
  g_ExecSettings.faultAllocStackWarmup = 20;
  exec_test::FakeClock::nowSeconds = 5000;
  EXPECT_EQ(FaultingCalls(block_, 3, true), std::vector<int>{});
  exec_test::FakeClock::nowSeconds = 5019;
  EXPECT_EQ(FaultingCalls(block_, 2, true), std::vector<int>{});
  exec_test::FakeClock::nowSeconds = 5020;
  EXPECT_EQ(FaultingCalls(block_, 2, true), (std::vector<int>{1, 2}));
}

TEST_F(ExecPagesTest, IntervalTestFiresOncePerInterval) {
  ResetFaultClocks();
  exec_test::FakeClock::Install();
  g_ExecSettings.faultAllocStackMs = 1000;
  g_ExecSettings.faultAllocStackWarmup = 0;
  // The first eligible call fires at once, then once per 1000 ms: the clock
  // advances 300 ms per call.
  EXPECT_EQ(FaultingCalls(block_, 8, true, 300), (std::vector<int>{1, 5}));
}

TEST_F(ExecPagesTest, SemaphoreTestLooksEvery40MsAndFaultsHoldingTheTestSemaphore) {
  ResetFaultClocks();
  exec_test::FakeClock::Install();
  g_ExecSettings.faultGenSemMs = 1;
  g_ExecSettings.faultGenSemWarmup = 0;
  const uint64_t test_sem = FaultTestSemaphore();
  EXPECT_EQ(FaultTestSemaphore(), test_sem);
  std::vector<int> faulted;
  int held_at_fault = 0;
  int held_without_fault = 0;
  exec_test::OnThread([&] {
    EnterTryBlock();
    for (int i = 1; i <= 7; ++i) {
      exec_test::FakeClock::nowMs += 30;
      if (exec_test::Faults([&] { AllocStackDataGuardedFor(block_, 16, 0, nullptr); })) {
        faulted.push_back(i);
        if (!SemFree(test_sem) && !SemFree(block_->Semaphore)) ++held_at_fault;
        CeReleaseThreadSemaphores();
      } else if (!SemFree(test_sem)) {
        ++held_without_fault;
      }
    }
  });
  // 30 ms apart, the test looks at every second call and fires each time.
  EXPECT_EQ(faulted, (std::vector<int>{1, 3, 5, 7}));
  EXPECT_EQ(held_at_fault, 4);
  EXPECT_EQ(held_without_fault, 0);
  EXPECT_TRUE(SemFree(test_sem));
  EXPECT_TRUE(SemFree(block_->Semaphore));
}

TEST_F(ExecPagesTest, SemaphoreTestWithinItsIntervalReleasesTheTestSemaphore) {
  ResetFaultClocks();
  exec_test::FakeClock::Install();
  g_ExecSettings.faultGenSemMs = 1000;
  g_ExecSettings.faultGenSemWarmup = 0;
  const uint64_t test_sem = FaultTestSemaphore();
  std::vector<int> faulted;
  int held_without_fault = 0;
  exec_test::OnThread([&] {
    EnterTryBlock();
    for (int i = 1; i <= 6; ++i) {
      exec_test::FakeClock::nowMs += 300;
      if (exec_test::Faults([&] { AllocStackDataGuardedFor(block_, 16, 0, nullptr); })) {
        faulted.push_back(i);
        CeReleaseThreadSemaphores();
      } else if (!SemFree(test_sem)) {
        ++held_without_fault;
      }
    }
  });
  EXPECT_EQ(faulted, (std::vector<int>{1, 5}));
  EXPECT_EQ(held_without_fault, 0);
}

TEST_F(ExecPagesTest, WithoutGenericReleaseTheSemaphoreTestFiresOncePerThread) {
  ResetFaultClocks();
  exec_test::FakeClock::Install();
  g_ExecSettings.faultGenSemMs = 1;
  g_ExecSettings.faultGenSemWarmup = 0;
  SemNoGenericRelease = 1;
  std::vector<int> faulted;
  exec_test::OnThread([&] {
    EnterTryBlock();
    for (int i = 1; i <= 4; ++i) {
      exec_test::FakeClock::nowMs += 1000;
      if (exec_test::Faults([&] { AllocStackDataGuardedFor(block_, 16, 0, nullptr); })) {
        faulted.push_back(i);
        EXPECT_EQ(ExecThreadGlobals()->FaultSemDone, 1u);
        // The test releases what the fault path would have kept.
        CeForceReleaseSemaphore(FaultTestSemaphore());
        ReleaseStackDataSem();
      }
    }
  });
  SemNoGenericRelease = 0;
  EXPECT_EQ(faulted, std::vector<int>{1});
}

TEST(TThreadClass, Name) { EXPECT_STREQ(TThread::GetClassName(), "TThread"); }

}  // namespace
