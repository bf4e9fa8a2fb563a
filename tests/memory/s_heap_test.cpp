// The S heap: totals and classes at their edges, zero-filled payloads, the
// guard and its reports, the refusals of impossible pointers, double frees
// and foreign magics with their throttles, the auxiliary set's semaphore,
// the retiring delete, growth in place, the sized page blocks, the refusal
// of sizes the header cannot hold, blocks freed on another thread, and eight
// threads sharing blocks.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/memory/heap_test_util.h"
#include "tests/thread_wait.h"

namespace zav::mm::test {
namespace {

struct SizeCase {
  int64_t request;
  uint32_t total;
  uint32_t magic;
};

TEST(SHeap, TotalsAndMagicsAtTheClassEdges) {
  const SizeCase cases[] = {
      {0, 24, kSMagicClass},     {7, 24, kSMagicClass},       {8, 32, kSMagicClass},
      {100, 120, kSMagicClass},  {4071, 4088, kSMagicClass},  {4072, 4096, kSMagicPage},
      {5000, 5024, kSMagicPage}, {40000, 40024, kSMagicPage},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.request);
    char* p = static_cast<char*>(AllocS(c.request));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uint64_t>(p) % 8, 0u);
    EXPECT_EQ(SHead(p)->magic, c.magic);
    EXPECT_EQ(SHead(p)->total, c.total);
    EXPECT_TRUE(AllZero(p, static_cast<uint64_t>(c.request)));
    const char* guard = p - 8 + c.total - 8;
    for (int i = 0; i < 8; ++i) EXPECT_EQ(static_cast<uint8_t>(guard[i]), kGuardByte);
    if (c.magic == kSMagicPage) {
      EXPECT_EQ((reinterpret_cast<uint64_t>(p) - 8) % kPgPageSize, 0u);
    }
    FreeS(p);
  }
}

TEST(SHeap, PageBlocksGetFourTimesTheRoomTheyCount) {
  // 4096 bytes are one 4 KB unit, one 16 KB page; 5000 bytes two units.
  char* one = static_cast<char*>(AllocS(4072));
  char* two = static_cast<char*>(AllocS(5000));
  one[16384 - 9] = 1;  // the last byte of the one page
  two[32768 - 9] = 1;
  FreeS(one);
  FreeS(two);
}

TEST(SHeap, ReusedBlocksComeBackZeroFilled) {
  for (int64_t size : {0, 24, 200, 1000, 2100, 4071}) {
    SCOPED_TRACE(size);
    char* p = static_cast<char*>(AllocS(size));
    std::memset(p, 0x5A, static_cast<size_t>(size) + 1);  // payload and the spare byte
    FreeS(p);
    char* q = static_cast<char*>(AllocS(size));
    EXPECT_EQ(q, p);  // the calling thread's shard gives it back
    EXPECT_TRUE(AllZero(q, static_cast<uint64_t>(size)));
    FreeS(q);
  }
}

// Blocks freed with their payload written pass the thread's cache and a
// full shard into the size classes as they are; whatever takes them out
// again hands them out zeroed: AllocS (one block, then a batch fill of the
// cache), a zero fill and AllocSLocked.
TEST(SHeap, DirtyBlocksGivenBackToTheClassesComeOutZeroed) {
  ZAV_HEAP_FRESH([] {
    constexpr int kBlocks = 1500;
    constexpr int64_t kRequest = 100;  // total 120
    std::vector<char*> blocks;
    for (int i = 0; i < kBlocks; ++i) {
      char* p = static_cast<char*>(AllocS(kRequest));
      std::memset(p, 0x5A, 120 - 16);
      blocks.push_back(p);
    }
    for (char* p : blocks) FreeS(p);
    EXPECT_EQ(SlabShards[SlabShardOf()][120 / 4 - 1].count, kSlabShardCap);  // the rest: the set
    int dirty = 0;
    for (int i = 0; i < kBlocks + 20; ++i) {
      char* p = static_cast<char*>(i % 3 == 0   ? AllocSFill(kRequest, 0)
                                   : i % 7 == 0 ? AllocSLocked(kRequest - 1)
                                                : AllocS(kRequest));
      if (!AllZero(p, 120 - 16)) dirty += 1;
    }
    EXPECT_EQ(dirty, 0);
  });
}

TEST(SHeap, AllocSLockedNeverTakesFromTheShard) {
  char* parked = static_cast<char*>(AllocS(3));  // total 24, as AllocSLocked(0)
  FreeS(parked);
  EXPECT_EQ(SHead(parked)->magic, kSMagicParked);
  char* locked = static_cast<char*>(AllocSLocked(0));
  EXPECT_NE(locked, parked);
  EXPECT_EQ(SHead(locked)->total, 24u);  // 0 + 21 rounded up
  EXPECT_EQ(SHead(locked)->magic, kSMagicClass);
  EXPECT_EQ(reinterpret_cast<uint64_t>(locked) % 8, 0u);
  FreeS(locked);
  char* big = static_cast<char*>(AllocSLocked(5000));
  EXPECT_EQ(SHead(big)->magic, kSMagicPage);
  FreeS(big);
}

TEST(SHeap, FillVariantsFillOnlyWhenThePatternIsNotZero) {
  char* zero = static_cast<char*>(AllocSFill(10, 0));
  EXPECT_TRUE(AllZero(zero, 10));
  char* filled = static_cast<char*>(AllocSFill(10, 0x141));  // low 8 bits: 0x41
  EXPECT_EQ(std::string(filled, 10), std::string(10, 'A'));
  EXPECT_EQ(filled[10], 0);
  auto* w32 = static_cast<uint32_t*>(AllocSFill32(10, 0x11223344));
  EXPECT_EQ(w32[0], 0x11223344u);
  EXPECT_EQ(w32[1], 0x11223344u);
  EXPECT_EQ(reinterpret_cast<uint16_t*>(w32)[4], 0);  // 10 / 4 = 2 words only
  auto* w16 = static_cast<uint16_t*>(AllocSFill16(5, 0xBEEF));
  EXPECT_EQ(w16[0], 0xBEEF);
  EXPECT_EQ(w16[1], 0xBEEF);
  EXPECT_EQ(w16[2], 0);  // 5 / 2 = 2 halfwords
  for (void* p : {static_cast<void*>(zero), static_cast<void*>(filled), static_cast<void*>(w32),
                  static_cast<void*>(w16)})
    FreeS(p);
}

// A reused block whose payload and filler were written: a byte fill gives
// exactly the payload the byte and every filler byte up to the guard zero,
// for each filler length (1 .. 8 bytes) and for a long payload; the guard
// stays whole, so the free is quiet. A zero fill reads zero throughout.
TEST(SHeap, AByteFillOfADirtyBlockLeavesTheFillerZeroAndTheGuardWhole) {
  std::vector<int64_t> sizes;
  for (int64_t n = 0; n < 16; ++n) sizes.push_back(n);
  sizes.push_back(200);
  sizes.push_back(1993);
  for (int64_t size : sizes) {
    for (uint64_t fill : {uint64_t{0x41}, uint64_t{0}}) {
      SCOPED_TRACE(testing::Message() << size << " fill " << fill);
      char* p = static_cast<char*>(AllocS(size));
      const uint32_t total = SHead(p)->total;
      std::memset(p, 0x5A, total - 16);  // payload and filler
      FreeS(p);
      char* q = static_cast<char*>(AllocSFill(size, fill));
      ASSERT_EQ(q, p);  // the thread's cache gives it back
      EXPECT_EQ(SHead(q)->magic, kSMagicClass);
      EXPECT_EQ(SHead(q)->total, total);
      for (int64_t i = 0; i < size; ++i) ASSERT_EQ(static_cast<uint8_t>(q[i]), fill) << i;
      EXPECT_TRUE(AllZero(q + size, total - 16 - static_cast<uint64_t>(size)));
      for (uint32_t i = total - 16; i < total - 8; ++i)
        ASSERT_EQ(static_cast<uint8_t>(q[i]), kGuardByte) << i;
      std::string out = CaptureBoth([&] { FreeS(q); });
      EXPECT_EQ(out, "");
    }
  }
}

TEST(SHeapFree, NullIsIgnoredSilently) {
  std::string out = CaptureBoth([] { EXPECT_EQ(FreeS(nullptr), 0); });
  EXPECT_EQ(out, "");
}

TEST(SHeapFree, ImpossiblePointersAreRefusedWithAThrottledLifeBelt) {
  ZAV_HEAP_FRESH([] {
    std::string first = CaptureBoth([] { EXPECT_EQ(FreeS(reinterpret_cast<void*>(0x8000)), 0); });
    EXPECT_NE(first.find("[LIFE-BELT] FreeS refused impossible pointer 0x8000 #1 caller=0x"),
              std::string::npos)
        << first;
    EXPECT_NE(first.find(" zav=? codeoff=0x0 fi=0\n"), std::string::npos) << first;
    std::string rest = CaptureBoth([] {
      for (int i = 2; i <= 1000; ++i) FreeS(reinterpret_cast<void*>(uint64_t{1} << 48));
    });
    EXPECT_EQ(CountOf(rest, "[LIFE-BELT]"), 50u);  // #2 .. #50 and #1000
    EXPECT_NE(rest.find(" #50 "), std::string::npos);
    EXPECT_EQ(rest.find(" #51 "), std::string::npos);
    EXPECT_NE(rest.find(" #1000 "), std::string::npos);
  });
}

uint64_t FakeSite(const char** source, uint64_t* offset, uint64_t* fi) {
  *source = "page.zav";
  *offset = 0x1c4;
  *fi = 3;
  return 3;
}

TEST(SHeapFree, LifeBeltNamesTheScriptSite) {
  ZAV_HEAP_FRESH([] {
    ExecSiteInfoHook = FakeSite;
    std::string out = CaptureBoth([] { FreeS(reinterpret_cast<void*>(0x10)); });
    EXPECT_NE(out.find(" zav=page.zav codeoff=0x1c4 fi=3\n"), std::string::npos) << out;
  });
}

TEST(SHeapFree, OneBytePastThePayloadIsFillerTwoBytesReachTheGuard) {
  ZAV_HEAP_FRESH([] {
    char* p = static_cast<char*>(AllocS(7));  // payload 8..14, filler 15, guard 16
    p[7] = 0x33;
    std::string quiet = CaptureBoth([&] { FreeS(p); });
    EXPECT_EQ(quiet, "");
    char* q = static_cast<char*>(AllocS(7));
    q[7] = 0x33;
    q[8] = 0x44;
    std::string out = CaptureBoth([&] { FreeS(q); });
    char expected[128];
    snprintf(expected, sizeof expected, "GUARD_OVERFLOW[1] block=%p size=24 byte[0]=0x44 caller=0x",
             static_cast<void*>(q - 8));
    EXPECT_NE(out.find(expected), std::string::npos) << out;
    EXPECT_EQ(SHead(q)->magic, kSMagicParked);  // freed all the same
  });
}

TEST(SHeapFree, TheFiftiethGuardOverwriteEndsTheProcess) {
  auto overwrite = [](int n) {
    for (int i = 0; i < n; ++i) {
      char* p = static_cast<char*>(AllocS(16));
      p[31] = 0;  // total 40: the guard is p[24] .. p[31]
      FreeS(p);
    }
  };
  ZAV_HEAP_FRESH([&] {
    std::string out = CaptureBoth([&] { overwrite(49); });
    EXPECT_EQ(CountOf(out, "GUARD_OVERFLOW["), 49u);
    EXPECT_NE(out.find("byte[7]=0x00"), std::string::npos);
  });
  EXPECT_EXIT(
      {
        StdoutToStderr();
        overwrite(50);
      },
      ::testing::ExitedWithCode(1),
      "50 GUARD_OVERFLOWs reached \\?\\?\\?\\?\\?\\? exiting for auto-restart");
}

// Of a block the thread keeps (10000 bytes) and of one that goes back to
// the page allocator at once (70000), whose header has lost its access
// with decommit on.
TEST(SHeapFree, SecondFreeOfAPageBlockIsReportedWithAndWithoutDecommit) {
  for (bool decommit : {true, false}) {
    for (int64_t size : {int64_t{10000}, int64_t{70000}}) {
      SCOPED_TRACE(decommit);
      SCOPED_TRACE(size);
      ZAV_HEAP_FRESH([decommit, size] {
        if (!decommit) setenv("ZAV_NO_PGDECOMMIT", "1", 1);
        char* p = static_cast<char*>(AllocS(size));
        EXPECT_EQ(FreeS(p), 1);
        std::string out = CaptureBoth([&] { EXPECT_EQ(FreeS(p), 0); });
        char expected[96];
        snprintf(expected, sizeof expected, "DOUBLE_FREE in FreeStruc: block=%p was already freed!\n",
                 static_cast<void*>(p - 8));
        EXPECT_EQ(out, expected);
      });
    }
  }
}

TEST(SHeapFree, APageBlocksGuardIsCheckedOnlyInsideItsRun) {
  ZAV_HEAP_FRESH([] {
    char* p = static_cast<char*>(AllocS(10000));  // total 10024
    p[10008 + 3] = 0x21;                          // the guard starts at p + 10008
    std::string out = CaptureBoth([&] { EXPECT_EQ(FreeS(p), 1); });
    EXPECT_NE(out.find("size=10024 byte[3]=0x21"), std::string::npos) << out;
    // A total beyond the block's pages is not followed; the block is freed.
    char* q = static_cast<char*>(AllocS(10000));
    SHead(q)->total = 0x7FFFFFF0;
    out = CaptureBoth([&] { EXPECT_EQ(FreeS(q), 1); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(PgRunAllocated(reinterpret_cast<uint64_t>(q) - 8), 0);
  });
}

// The free's look at a page block's run, made without the page lock, gives
// what the locked look gives: the run's pages while it is allocated, 0 once
// it is freed (with and without decommit), and 0 off a run's first page.
TEST(SHeapFree, TheRunLookupOfAFreeAgreesWithTheLockedOne) {
  for (bool decommit : {true, false}) {
    SCOPED_TRACE(decommit);
    ZAV_HEAP_FRESH([decommit] {
      if (!decommit) setenv("ZAV_NO_PGDECOMMIT", "1", 1);
      for (const int64_t size : {int64_t{4096}, int64_t{20000}, int64_t{70000}}) {
        SCOPED_TRACE(size);
        char* p = static_cast<char*>(AllocS(size));
        const uint64_t h = reinterpret_cast<uint64_t>(p) - 8;
        EXPECT_NE(PgRunPages(h), 0u);
        EXPECT_EQ(PgRunPagesOfLive(h), PgRunPages(h));
        EXPECT_EQ(PgRunPagesOfLive(h + kPgPageSize), 0u);
        void* raw = PgMemoryAlloc(1);
        PgMemoryFree(raw);
        EXPECT_EQ(PgRunPagesOfLive(reinterpret_cast<uint64_t>(raw)), 0u);
        EXPECT_EQ(FreeS(p), 1);
      }
    });
  }
}

TEST(SHeapFree, SecondFreeOfAParkedBlockIsReportedEightTimes) {
  ZAV_HEAP_FRESH([] {
    char* p = static_cast<char*>(AllocS(40));
    FreeS(p);
    std::string out = CaptureBoth([&] {
      for (int i = 0; i < 12; ++i) EXPECT_EQ(FreeS(p), 0);
    });
    EXPECT_EQ(CountOf(out, "DOUBLE_FREE: chunk "), 8u);
    EXPECT_NE(out.find("already slab-parked (magic=0xFFDDEECF); skipping\n"), std::string::npos);
    EXPECT_EQ(HeapCount.parkedFrees, 12u);
  });
}

// A block freed as its caller's own goes to the thread's cache as FreeS
// puts it there (the next request of its size gets it back), a second free
// of it, by either entry, is the double free FreeS reports, and a page
// block goes the FreeS way.
TEST(SHeapFree, AnOwnedBlockParksAsFreeSDoesAndASecondFreeIsRefused) {
  ZAV_HEAP_FRESH([] {
    char* p = static_cast<char*>(AllocS(40));
    EXPECT_EQ(FreeSOwnedBlock(p), 0);
    EXPECT_EQ(reinterpret_cast<SHeader*>(p - 8)->magic, kSMagicParked);
    std::string out = CaptureBoth([&] {
      EXPECT_EQ(FreeSOwnedBlock(p), 0);
      EXPECT_EQ(FreeS(p), 0);
    });
    EXPECT_EQ(CountOf(out, "DOUBLE_FREE: chunk "), 2u);
    EXPECT_EQ(HeapCount.parkedFrees, 2u);
    char* again = static_cast<char*>(AllocS(40));
    EXPECT_EQ(again, p) << "the cache gives the parked block back";
    EXPECT_EQ(FreeS(again), 0);
    char* page = static_cast<char*>(AllocS(20000));
    EXPECT_EQ(FreeSOwnedBlock(page), 1);
  });
}

TEST(SHeapFree, APageMagicOffItsPageIsRefused) {
  char* host = static_cast<char*>(AllocS(20000));
  char* fake = host + 64;  // a forged page-block header inside the block
  reinterpret_cast<SHeader*>(fake)->magic = kSMagicPage;
  reinterpret_cast<SHeader*>(fake)->total = 4096;
  std::memset(fake + 4096 - 8, kGuardByte, 8);
  std::string out = CaptureBoth([&] { EXPECT_EQ(FreeS(fake + 8), 0); });
  char expected[200];
  snprintf(expected, sizeof expected,
           "CORRUPT_MAGIC: block=%p has large-block magic 0xFFDDEECC but addr NOT page-aligned "
           "(off=0x%lx)! Skipping free.\n",
           static_cast<void*>(fake), (reinterpret_cast<uint64_t>(fake)) & 0x3FFF);
  EXPECT_EQ(out, expected);
  FreeS(host);
}

TEST(SHeapFree, ForeignMagicsAndImpossibleTotalsFreeNothing) {
  char* host = static_cast<char*>(AllocS(200));
  char* fake = host + 32;
  reinterpret_cast<SHeader*>(fake)->magic = 0x12345678;
  std::string out = CaptureBoth([&] { EXPECT_EQ(FreeS(fake + 8), 0); });
  EXPECT_EQ(out, "Incorrect memory management used 2 (magic=0x12345678)");
  // A class magic whose total no class block can have.
  reinterpret_cast<SHeader*>(fake)->magic = kSMagicClass;
  reinterpret_cast<SHeader*>(fake)->total = 9000;
  out = CaptureBoth([&] { EXPECT_EQ(FreeS(fake + 8), 0); });
  EXPECT_EQ(out, "Incorrect memory management used 2 (magic=0xffddeecd)");
  FreeS(host);
}

TEST(SHeapFree, AuxiliaryBlocksGoBackUnderTheAuxiliarySemaphore) {
  char* p = static_cast<char*>(AllocSAux(10));
  EXPECT_EQ(SHead(p)->magic, kSMagicAux);
  EXPECT_EQ(SHead(p)->total, 32u);
  std::atomic<bool> freed{false};
  std::atomic<uint64_t> tid{0};
  uint32_t code = CeWaitForSemaphore(AuxHeapSem);
  std::thread other([&] {
    tid = zav_test::ThisThreadTid();
    FreeS(p);
    freed = true;
  });
  // It sleeps on the semaphore the main thread holds.
  EXPECT_TRUE(zav_test::WaitUntilBlockedIn(tid, SYS_futex));
  EXPECT_FALSE(freed.load());
  CeSetSemaphore(AuxHeapSem, code);
  other.join();
  EXPECT_TRUE(freed.load());
  EXPECT_NE(SHead(p)->magic, kSMagicAux);  // back in the set, zeroed there
}

// The aux blocks the aux set's class pages count as handed out.
uint64_t AuxBlocksOut() {
  uint64_t n = 0;
  if (AuxClassSet.PageList == nullptr) return 0;
  for (uint64_t type = 0; type < AuxClassSet.ClassCount; ++type) {
    for (uint64_t page = AuxClassSet.PageList[type]; page != 0; page = reinterpret_cast<const ClassPage*>(page)->Next)
      n += reinterpret_cast<const ClassPage*>(page)->Num;
  }
  return n;
}

// Blocks freed together: the aux ones go back to their set, runs of them
// under one hold; among them a null, an S-heap block, an aux block with
// its guard overwritten and one given twice go the way FreeS takes them,
// with its reports, in their places.
TEST(SHeapFree, AuxBlocksFreedTogetherGoBackAsFreeSWouldGiveThemBack) {
  ZAV_HEAP_FRESH([] {
    const uint64_t before = AuxBlocksOut();
    std::vector<void*> blocks;
    for (int i = 0; i < 70; ++i) blocks.push_back(AllocSAux(264));
    EXPECT_EQ(AuxBlocksOut(), before + 70);
    char* plain = static_cast<char*>(AllocS(40));
    char* damaged = static_cast<char*>(blocks[40]);
    damaged[272 + 1] = 0x44;  // past the filler, on the guard
    std::vector<void*> freed = blocks;
    freed.insert(freed.begin() + 10, nullptr);
    freed.insert(freed.begin() + 20, plain);
    freed.push_back(blocks[5]);  // a second free of one of them
    std::string out = CaptureBoth([&] { FreeSAuxBlocks(freed.data(), freed.size()); });
    EXPECT_EQ(AuxBlocksOut(), before);
    EXPECT_EQ(SHead(plain)->magic, kSMagicParked);  // in the thread's cache, as FreeS puts it
    char guard[128];
    snprintf(guard, sizeof guard, "GUARD_OVERFLOW[1] block=%p size=288 byte[1]=0x44 caller=0x",
             static_cast<void*>(damaged - 8));
    const size_t at = out.find(guard);
    EXPECT_NE(at, std::string::npos) << out;
    const size_t second = out.find("Incorrect memory management used 2");
    EXPECT_NE(second, std::string::npos) << out;
    EXPECT_LT(at, second);
    // Their blocks are handed out again.
    std::set<void*> given(blocks.begin(), blocks.end());
    for (int i = 0; i < 70; ++i) EXPECT_EQ(given.count(AllocSAux(264)), 1u) << i;
  });
}

// The aux set keeps a small pool of emptied pages; the pages a large free
// empties past it go back to the host at once (they read as not resident),
// where a pool of the other sets' size would have kept them all.
TEST(SHeapFree, AuxPagesPastTheirPoolGoBackToTheHost) {
  constexpr uint64_t kPages = kAuxEmptiedPagesKept + 200;
  constexpr uint64_t kBlock = 264;  // a variable's record
  const uint64_t perPage = (kClassPageBytes - sizeof(ClassPage)) / (kBlock + 24) + 1;
  std::vector<void*> blocks;
  std::set<uint64_t> pages;
  while (pages.size() < kPages) {
    void* b = AllocSAux(static_cast<int64_t>(kBlock));
    ASSERT_NE(b, nullptr);
    blocks.push_back(b);
    pages.insert(reinterpret_cast<uint64_t>(b) & ~(kPgPageSize - 1));
  }
  EXPECT_LE(blocks.size(), (kPages + 1) * perPage);
  for (void* b : blocks) FreeS(b);
  EXPECT_LE(ClassSetEmptiedCount(&AuxClassSet), kAuxEmptiedPagesKept);
  uint64_t resident = 0;
  for (const uint64_t page : pages) {
    unsigned char in = 0;
    ASSERT_EQ(mincore(reinterpret_cast<void*>(page), kClassPageBytes, &in), 0);
    resident += in & 1;
  }
  // The pool's pages, and a page at the head of the class.
  EXPECT_LE(resident, kAuxEmptiedPagesKept + 2);
}

// The S heap's set keeps the pages a large free empties, for its next new
// pages, and they stay resident; asked to, it gives those past its first
// few back to the host (they read as not resident), and keeps its pool's
// bound for what is freed after.
TEST(SHeapFree, EmptiedPagesPastTheKeptOnesGoBackToTheHostOnRequest) {
  constexpr uint64_t kPages = 400;
  constexpr int64_t kBlock = 40;  // a total of 64 bytes: 63 blocks a page
  constexpr uint64_t kPerPage = (kClassPageBytes - sizeof(ClassPage)) / 64;
  (void)SHeapGiveBackEmptied();
  std::vector<void*> blocks;
  std::set<uint64_t> pages;
  while (pages.size() < kPages) {
    void* b = AllocS(kBlock);
    ASSERT_NE(b, nullptr);
    blocks.push_back(b);
    pages.insert(reinterpret_cast<uint64_t>(b) & ~(kPgPageSize - 1));
  }
  for (void* b : blocks) FreeS(b);
  // The thread's cache and its shard keep some blocks parked, and with
  // them their pages: the rest of the pages went into the pool.
  constexpr uint64_t kParkedPages = (512 + 64) / kPerPage + 2;
  const uint64_t pooled = ClassSetEmptiedCount(&SClassSet);
  EXPECT_GE(pooled, kPages - kParkedPages);
  auto resident = [&pages] {
    uint64_t n = 0;
    for (const uint64_t page : pages) {
      unsigned char in = 0;
      EXPECT_EQ(mincore(reinterpret_cast<void*>(page), kClassPageBytes, &in), 0);
      n += in & 1;
    }
    return n;
  };
  EXPECT_GE(resident(), kPages - kParkedPages);
  EXPECT_EQ(SHeapGiveBackEmptied(), pooled - kSEmptiedPagesKeptOnGiveBack);
  EXPECT_EQ(ClassSetEmptiedCount(&SClassSet), kSEmptiedPagesKeptOnGiveBack);
  EXPECT_LE(resident(), kSEmptiedPagesKeptOnGiveBack + kParkedPages);
  EXPECT_EQ(SHeapGiveBackEmptied(), 0u);
  // The pool takes pages again after the give-back.
  blocks.clear();
  for (uint64_t k = 0; k < 4 * (kSEmptiedPagesKeptOnGiveBack + 10) * kPerPage; ++k) blocks.push_back(AllocS(kBlock));
  for (void* b : blocks) FreeS(b);
  EXPECT_GT(ClassSetEmptiedCount(&SClassSet), kSEmptiedPagesKeptOnGiveBack);
}

TEST(SHeap, FreeBlockTellsPageBlocksFromHeapBlocks) {
  void* raw = PgMemoryAlloc(1);
  FreeBlock(raw);
  EXPECT_EQ(PgRunAllocated(reinterpret_cast<uint64_t>(raw)), 0);
  char* s = static_cast<char*>(AllocS(40));
  FreeBlock(s);
  EXPECT_EQ(SHead(s)->magic, kSMagicParked);
  char* page = static_cast<char*>(AllocS(9000));
  FreeBlock(page);
  SlabPageRunsRelease();  // the thread may have kept it for its next AllocS
  EXPECT_EQ(PgRunAllocated(reinterpret_cast<uint64_t>(page) - 8), 0);
  FreeBlock(nullptr);
}

// A freed page block of up to four pages stays with the thread for its next
// AllocS of that page count: handed out again it reads zero over its whole
// payload, however much of it the earlier block wrote, and a second free
// of it is still a double free.
TEST(SHeapPageRuns, AKeptPageBlockReadsZeroAndStaysGuarded) {
  std::thread([] {
    struct Case {
      int64_t first;
      int64_t second;  // the same page count
    };
    for (const Case& c : {Case{4096, 4096}, Case{4096, 8000}, Case{8000, 4096}, Case{60000, 60000}}) {
      SCOPED_TRACE(c.first);
      char* a = static_cast<char*>(AllocS(c.first));
      std::memset(a, 'x', static_cast<size_t>(c.first));
      EXPECT_EQ(FreeS(a), 1);
      char* b = static_cast<char*>(AllocS(c.second));
      ASSERT_EQ(b, a);  // the kept block
      EXPECT_EQ(SHead(b)->magic, kSMagicPage);
      const uint64_t total = (static_cast<uint64_t>(c.second) + 17 + 7) & ~uint64_t{7};
      EXPECT_EQ(SHead(b)->total, total);
      EXPECT_TRUE(AllZero(b, total - 16));
      for (uint64_t k = total - 16; k < total - 8; ++k) EXPECT_EQ(static_cast<uint8_t>(b[k]), kGuardByte);
      EXPECT_EQ(FreeS(b), 1);
    }
    // A second free of a kept block is refused with the double-free report.
    char* p = static_cast<char*>(AllocS(5000));
    EXPECT_EQ(FreeS(p), 1);
    const std::string err = CaptureBoth([&] { EXPECT_EQ(FreeS(p), 0); });
    EXPECT_NE(err.find("DOUBLE_FREE in FreeStruc: block="), std::string::npos) << err;
    // Beyond four pages a freed block goes back at once.
    char* big = static_cast<char*>(AllocS(70000));
    EXPECT_EQ(FreeS(big), 1);
    EXPECT_EQ(PgRunAllocated(reinterpret_cast<uint64_t>(big) - 8), 0);
  }).join();
}

// The free that keeps a page block in line keeps only what the full free
// would: a block whose guard was overwritten is reported and still kept
// (handed out again with a whole guard), a fifth block of one page count
// goes back at once, and a block with a damaged total is not followed.
TEST(SHeapPageRuns, TheInlineKeepKeepsWhatTheFullFreeKeeps) {
  std::thread([] {
    char* a = static_cast<char*>(AllocS(4096));
    const uint64_t total = (4096 + 17 + 7) & ~uint64_t{7};
    a[total - 16 + 2] = 0x33;  // into the guard
    std::string err = CaptureBoth([&] { EXPECT_EQ(FreeS(a), 1); });
    EXPECT_NE(err.find("byte[2]=0x33"), std::string::npos) << err;
    char* b = static_cast<char*>(AllocS(4096));
    ASSERT_EQ(b, a);
    for (uint64_t k = total - 16; k < total - 8; ++k) EXPECT_EQ(static_cast<uint8_t>(b[k]), kGuardByte);
    EXPECT_TRUE(AllZero(b, total - 16));
    EXPECT_EQ(FreeS(b), 1);
    // Four kept; the fifth of the same page count goes back.
    char* blocks[5];
    for (char*& p : blocks) p = static_cast<char*>(AllocS(4096));
    for (char* p : blocks) EXPECT_EQ(FreeS(p), 1);
    int kept = 0;
    for (char* p : blocks) kept += PgRunAllocated(reinterpret_cast<uint64_t>(p) - 8) != 0 ? 1 : 0;
    EXPECT_EQ(kept, 4);
    // A total past the run is not followed to a guard; the block goes back.
    char* c = static_cast<char*>(AllocS(4096));
    SHead(c)->total = 0x7FFFFFF0;
    err = CaptureBoth([&] { EXPECT_EQ(FreeS(c), 1); });
    EXPECT_EQ(err, "");
    EXPECT_EQ(PgRunAllocated(reinterpret_cast<uint64_t>(c) - 8), 0);
  }).join();
}

// The kept page blocks go back to the page allocator when the thread ends
// and when the fault handler drops it.
TEST(SHeapPageRuns, KeptBlocksGoBackWithTheThread) {
  uint64_t kept = 0;
  std::thread([&kept] {
    char* p = static_cast<char*>(AllocS(4096));
    kept = reinterpret_cast<uint64_t>(p) - 8;
    FreeS(p);
    ASSERT_EQ(PgRunAllocated(kept), 1);
  }).join();
  EXPECT_EQ(PgRunAllocated(kept), 0);
  std::thread([&kept] {
    char* p = static_cast<char*>(AllocS(4096));
    kept = reinterpret_cast<uint64_t>(p) - 8;
    FreeS(p);
    ASSERT_EQ(PgRunAllocated(kept), 1);
    ReleaseHeapSemaphores();
    EXPECT_EQ(PgRunAllocated(kept), 0);
  }).join();
}

// A page block grows without moving as far as its run reaches: what it
// held stays, the bytes from the old end up read zero, the guard moves to
// the new end (the free finds it whole), and what cannot grow in place is
// left exactly as it was.
TEST(SHeapGrowInPlace, APageBlockGrowsInsideItsRunAndNothingElseChanges) {
  struct Case {
    int64_t first;
    int64_t grown;
    int64_t result;
    const char* what;
  } cases[] = {
      {100, 200, 0, "a small block"},
      {5000, 5000, 1, "the size it holds"},
      {5000, 4000, 1, "less than it holds"},
      {5000, 32768 - 17, 1, "up to the end of its two-page run"},
      {5000, 32768 - 16, 0, "one byte past its run"},
      {60000, 200000, 1, "a block of fifteen units, three times over"},
      {60000, 245760 - 17, 1, "to the last byte of its run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    char* p = static_cast<char*>(AllocS(c.first));
    std::memset(p, 'x', static_cast<size_t>(c.first));
    const uint32_t total_before = SHead(p)->total;
    EXPECT_EQ(GrowSInPlace(p, c.grown), c.result);
    const uint64_t held = static_cast<uint64_t>(c.result == 1 && c.grown > c.first ? c.grown : c.first);
    const uint32_t total = SHead(p)->total;
    if (c.result == 1 && c.grown > c.first) {
      EXPECT_EQ(total, (static_cast<uint64_t>(c.grown) + 17 + 7) & ~uint64_t{7});
    } else {
      EXPECT_EQ(total, total_before);
    }
    for (int64_t i = 0; i < c.first; ++i) ASSERT_EQ(p[i], 'x') << i;
    EXPECT_TRUE(AllZero(p + c.first, total - 16 - static_cast<uint64_t>(c.first)));
    EXPECT_GE(total - 16, held);
    const char* guard = p - 8 + total - 8;
    for (int i = 0; i < 8; ++i) EXPECT_EQ(static_cast<uint8_t>(guard[i]), kGuardByte);
    const std::string err = CaptureBoth([&] { FreeS(p); });
    EXPECT_EQ(err.find("GUARD_OVERFLOW"), std::string::npos) << err;
  }
}

TEST(SHeapGrowInPlace, WhatIsNoBlockStartOrHasABrokenGuardIsRefused) {
  char* p = static_cast<char*>(AllocS(9000));
  EXPECT_EQ(GrowSInPlace(p + 16, 12000), 0);  // inside the block
  EXPECT_EQ(GrowSInPlace(nullptr, 12000), 0);
  EXPECT_EQ(GrowSInPlace(p, -1), 0);
  const uint32_t total = SHead(p)->total;
  char* guard = p - 8 + total - 8;
  guard[3] = 0;
  EXPECT_EQ(GrowSInPlace(p, 12000), 0);
  EXPECT_EQ(SHead(p)->total, total);
  guard[3] = static_cast<char>(kGuardByte);
  EXPECT_EQ(GrowSInPlace(p, 12000), 1);
  FreeS(p);
}

// A run that the thread keeps for reuse held a grown block: the block that
// takes it next reads zero past its own end too, so it can grow in place
// without clearing what it has not written.
TEST(SHeapGrowInPlace, AKeptRunReadsZeroPastItsNextBlock) {
  std::thread([] {
    char* a = static_cast<char*>(AllocS(4096));  // two units: a run of 32768 bytes
    ASSERT_EQ(GrowSInPlace(a, 8000), 1);         // still two units: the run is kept
    std::memset(a, 'x', 8000);
    EXPECT_EQ(FreeS(a), 1);
    char* b = static_cast<char*>(AllocS(4096));
    ASSERT_EQ(b, a);
    ASSERT_EQ(GrowSInPlace(b, 32768 - 17), 1);
    EXPECT_TRUE(AllZero(b, 32768 - 17));
    EXPECT_EQ(FreeS(b), 1);
  }).join();
}

// The host's flags of the mapping that holds address a ("" when none does).
std::string MappingFlags(uint64_t a) {
  std::ifstream maps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(maps, line)) {
    if (line.rfind("VmFlags:", 0) == 0) {
      if (inside) return line.substr(8) + " ";
      continue;
    }
    uint64_t from = 0;
    uint64_t to = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> from >> dash >> to && dash == '-') inside = from <= a && a < to;
  }
  return "";
}
bool Advised(uint64_t a) { return MappingFlags(a).find(" hg ") != std::string::npos; }

// A block that may grow large in place: AllocS's block in every respect
// (magic, total, zero payload, guard, free), and a page block whose run
// holds whole 2 MB pieces has every one of them advised large pages, those
// past the block's end too, while a smaller block and its run are left
// alone. Growing into the advised pieces still reads zero.
TEST(SHeapLargePages, ARunHoldingWholePiecesIsAdvisedWholeAndTheBlockIsAllocSs) {
  constexpr uint64_t kPiece = uint64_t{2} << 20;
  void* probe = mmap(nullptr, 2 * kPiece, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(probe, MAP_FAILED);
  const uint64_t base = (reinterpret_cast<uint64_t>(probe) + kPiece - 1) & ~(kPiece - 1);
  const bool hosted = madvise(reinterpret_cast<void*>(base), kPiece, MADV_HUGEPAGE) == 0 && Advised(base);
  munmap(probe, 2 * kPiece);
  struct Case {
    int64_t request;
    uint32_t magic;
    uint64_t run;  // 0: no page run
    bool advised;
    const char* what;
  } cases[] = {
      {100, kSMagicClass, 0, false, "a small block"},
      {5000, kSMagicPage, 2 * 16384, false, "a page block of two units"},
      {(kLargePageRunFrom / 4) - 4096 - 17, kSMagicPage, kLargePageRunFrom - 16384, false,
       "a run a page short of a piece"},
      {(kLargePageRunFrom / 4) - 17, kSMagicPage, kLargePageRunFrom, true, "a run of one piece's bytes"},
      {3000000, kSMagicPage, 733 * 16384, true, "a block of more than a piece"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    char* p = static_cast<char*>(AllocSLargePages(c.request));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(SHead(p)->magic, c.magic);
    const uint32_t total = SHead(p)->total;
    EXPECT_EQ(total, (static_cast<uint64_t>(c.request) + 17 + 7) & ~uint64_t{7});
    EXPECT_TRUE(AllZero(p, static_cast<uint64_t>(c.request)));
    EXPECT_EQ(SPageRunBytes(p), c.run);
    EXPECT_EQ(SPageRunBytes(p + 8), 0u);
    const uint64_t start = reinterpret_cast<uint64_t>(p) - 8;
    const uint64_t from = (start + kPiece - 1) & ~(kPiece - 1);
    const uint64_t to = (start + c.run) & ~(kPiece - 1);
    if (hosted && c.run != 0) {
      // Every whole piece of the run, or, where it was not advised, none
      // of the pages it has.
      for (uint64_t at = start; at < start + c.run; at += 16384) {
        const bool whole = at >= from && at < to;
        ASSERT_EQ(Advised(at), c.advised && whole) << std::hex << at - start;
      }
      if (c.advised && to > from) {
        EXPECT_GT(to, reinterpret_cast<uint64_t>(p) + total);  // past the block's end
      }
    }
    if (c.run != 0) {
      ASSERT_EQ(GrowSInPlace(p, static_cast<int64_t>(c.run) - 17), 1);
      EXPECT_TRUE(AllZero(p, c.run - 17));
      if (c.advised) platform_advise_large_pages(p - 8, c.run, 0);
    }
    const std::string err = CaptureBoth([&] { FreeS(p); });
    EXPECT_EQ(err.find("GUARD_OVERFLOW"), std::string::npos) << err;
    if (c.run != 0) {
      EXPECT_EQ(SPageRunBytes(p), 0u);  // freed
    }
  }
  EXPECT_EQ(SPageRunBytes(nullptr), 0u);
}

// A run four times a block's bytes may pass what one supertable holds: it
// is then cut to a whole supertable, and the block still grows in place
// inside it. A block that needs more than a supertable is refused: by the
// fatal report, or by null from the refusable form. The pages are fresh
// and never written but for the header's and the guard's.
TEST(SHeapLargePages, ARunPastOneSupertableIsCutToOne) {
  ZAV_HEAP_FRESH([] {
    const uint64_t table = kPgPagesPerTable * kPgPageSize;
    struct Case {
      int64_t request;
      bool refusable;
    } cases[] = {{static_cast<int64_t>(table / 4), false}, {static_cast<int64_t>(table / 2), true}};
    for (const Case& c : cases) {
      char* p = static_cast<char*>(c.refusable ? TryAllocSLargePages(c.request) : AllocSLargePages(c.request));
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(SPageRunBytes(p), table);
      EXPECT_EQ(SHead(p)->total, (static_cast<uint64_t>(c.request) + 17 + 7) & ~uint64_t{7});
      EXPECT_EQ(p[c.request - 1], 0);
      ASSERT_EQ(GrowSInPlace(p, static_cast<int64_t>(table) - 17), 1);
      EXPECT_EQ(GrowSInPlace(p, static_cast<int64_t>(table) - 16), 0);
      platform_advise_large_pages(p - 8, table, 0);
      EXPECT_EQ(FreeS(p), 1);
    }
    const uint64_t allocated = PgAllocated;
    EXPECT_EQ(TryAllocSLargePages(static_cast<int64_t>(table)), nullptr);
    EXPECT_EQ(PgAllocated, allocated);
  });
  EXPECT_EXIT(
      {
        StdoutToStderr();
        (void)AllocSLargePages(static_cast<int64_t>(kPgPagesPerTable * kPgPageSize));
      },
      ::testing::ExitedWithCode(70), "\\[PGMEM-FATAL\\] AllocSLargePages of 1598029824 bytes: a block larger than "
                                     "one whole reservation");
}

// The refusable form gives null, and changes nothing, where a new
// supertable is needed and the host refuses to reserve one.
TEST(SHeapLargePages, ARefusedReservationGivesNull) {
  ZAV_HEAP_FRESH([] {
    pginit(0, 0);  // supertable 0 is set up
    PgHost.reserve = [](uint64_t, uint64_t) -> uint64_t { return 0; };
    const uint64_t allocated = PgAllocated;
    const uint64_t tables = Pg.count;
    EXPECT_EQ(TryAllocSLargePages(static_cast<int64_t>(kPgPagesPerTable * kPgPageSize / 3)), nullptr);
    EXPECT_EQ(PgMemoryTryAlloc(static_cast<int64_t>(kPgPagesPerTable)), nullptr);
    EXPECT_EQ(PgMemoryTryAlloc(-1), nullptr);
    EXPECT_EQ(PgAllocated, allocated);
    EXPECT_EQ(Pg.count, tables);
    PgHost = PgDefaultHost();
    void* p = PgMemoryTryAlloc(4);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(PgAllocated, allocated + 4);
    EXPECT_EQ(PgMemoryFree(p), 1);
  });
}

TEST(SHeapDelete, PageBlocksAreRetiredAndStayReadable) {
  char* p = static_cast<char*>(AllocS(9000));
  std::memset(p, 'x', 9000);
  EXPECT_EQ(DeleteS(p), 0);
  EXPECT_EQ(p[0], 'x');
  EXPECT_EQ(p[8999], 'x');
  EXPECT_EQ(PgRunAllocated(reinterpret_cast<uint64_t>(p) - 8), 1);
  char* small = static_cast<char*>(AllocS(40));
  small[0] = 'y';
  SHeader before = *SHead(small);
  EXPECT_EQ(DeleteS(small), 0);
  EXPECT_EQ(SHead(small)->magic, before.magic);
  EXPECT_EQ(small[0], 'y');
}

TEST(SHeapDelete, RetireModeKeepsThePerThreadListUntilItIsFlushed) {
  EXPECT_EQ(DeleteSThreadOn(), 1);
  char* a = static_cast<char*>(AllocS(9000));
  char* b = static_cast<char*>(AllocS(9000));
  DeleteS(a);
  DeleteS(b);
  EXPECT_EQ(PgRunAllocated(reinterpret_cast<uint64_t>(a) - 8), 1);
  DeleteSFlushThread();
  EXPECT_EQ(PgRunAllocated(reinterpret_cast<uint64_t>(a) - 8), 0);
  EXPECT_EQ(PgRunAllocated(reinterpret_cast<uint64_t>(b) - 8), 0);
  EXPECT_EQ(DeleteSThreadOff(), 0);
  EXPECT_EQ(DeleteSFlush(), 0);
}

TEST(SHeapDelete, UnknownMagicsAreDumpedSixteenTimes) {
  ZAV_HEAP_FRESH([] {
    char* host = static_cast<char*>(AllocS(200));
    char* p = host + 64;
    std::memcpy(p - 32, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", 32);
    std::string out = CaptureBoth([&] {
      for (int i = 0; i < 20; ++i) DeleteS(p);
    });
    EXPECT_EQ(CountOf(out, "DeleteS: UNKNOWN MAGIC blk="), 16u);
    EXPECT_NE(out.find(" m[-8]=0x31305a59 m[-12]=0x58575655 tid="), std::string::npos) << out;
    EXPECT_NE(out.find("DeleteS: header-32 hex: 41 42 43 "), std::string::npos);
    EXPECT_NE(out.find("DeleteS: header-32 asc: [ABCDEFGHIJKLMNOPQRSTUVWXYZ012345]\n"),
              std::string::npos);
    EXPECT_NE(out.find(" (#15)\n"), std::string::npos);
    EXPECT_EQ(out.find(" (#16)\n"), std::string::npos);
  });
}

TEST(SHeapDelete, TheDumpDoesNotReadBeforeTheHeadersPage) {
  // A header at the very start of a page: the 24 bytes before it lie in the
  // page before, which is not the block's.
  char* page = static_cast<char*>(PgMemoryAlloc(1));
  reinterpret_cast<uint32_t*>(page)[0] = 0x01020304;
  std::string out = CaptureBoth([&] { DeleteS(page + 8); });
  EXPECT_NE(out.find("hex: -- -- "), std::string::npos) << out;
  EXPECT_NE(out.find("m[-12]=0x00000000"), std::string::npos) << out;
  PgMemoryFree(page);
}

// A sized block is freed with what its owner could write (its header and
// payload): taken again, it reads zero, a second free is reported, and a
// resize that shrinks it clears what it gives up, so that a later free
// still finds the block zero past its size.
TEST(SizedPageBlocks, AFreedBlockIsZeroWhenTakenAgain) {
  ZAV_HEAP_FRESH([] {
    char* p = static_cast<char*>(PgAllocSized(100));
    std::memset(p, 0x5A, 100);
    EXPECT_EQ(PgFreeSized(p), 1);
    std::string out = CaptureBoth([&] { EXPECT_EQ(PgFreeSized(p), 0); });
    EXPECT_NE(out.find("PgMemFree() Error!"), std::string::npos) << out;
    char* q = static_cast<char*>(PgAllocSized(100));
    ASSERT_EQ(q, p);
    EXPECT_TRUE(AllZero(q, 100));

    // A resize within the first unit keeps the recorded size; what the
    // owner wrote up to the new size is cleared all the same.
    void* grown = q;
    EXPECT_EQ(PgReallocSized(&grown, 3000, 1), 1);
    ASSERT_EQ(grown, q);
    std::memset(q, 0x5A, 3000);
    EXPECT_EQ(PgFreeSized(q), 1);
    char* r = static_cast<char*>(PgAllocSized(100));
    ASSERT_EQ(r, q);
    EXPECT_TRUE(AllZero(r, 3000));

    char* big = static_cast<char*>(PgAllocSized(9000));
    std::memset(big, 0x5A, 9000);
    void* var = big;
    EXPECT_EQ(PgReallocSized(&var, 5000, 1), 1);  // shrinks in place
    ASSERT_EQ(var, big);
    EXPECT_EQ(static_cast<unsigned char>(big[4999]), 0x5Au);
    EXPECT_TRUE(AllZero(big + 5000, 4000));
    EXPECT_EQ(PgFreeSized(big), 1);
    char* again = static_cast<char*>(PgAllocSized(9000));
    ASSERT_EQ(again, big);
    EXPECT_TRUE(AllZero(again, 9000));
  });
}

TEST(SizedPageBlocks, SizeRecordAndResize) {
  char* p = static_cast<char*>(PgAllocSized(100));
  EXPECT_EQ(reinterpret_cast<uint64_t>(p) % kPgPageSize, 16u);
  auto* h = reinterpret_cast<PgSizedHeader*>(p - 16);
  EXPECT_EQ(h->magic, kPgSizedMagic);
  EXPECT_EQ(h->size, 108u);
  void* var = p;
  EXPECT_EQ(PgReallocSized(&var, 3000, 0), 1);  // 3008 < 4088: nothing changes
  EXPECT_EQ(var, p);
  EXPECT_EQ(h->size, 108u);
  std::memcpy(p, "kept", 4);
  EXPECT_EQ(PgReallocSized(&var, 5000, 0), 1);  // two units: a new block
  EXPECT_NE(var, p);
  auto* n = reinterpret_cast<PgSizedHeader*>(static_cast<char*>(var) - 16);
  EXPECT_EQ(n->size, 5008u);
  EXPECT_EQ(PgRunAllocated(reinterpret_cast<uint64_t>(h)), 0);
  EXPECT_TRUE(AllZero(var, 4));  // copy 0
  std::memcpy(var, "kept", 4);
  void* before = var;
  EXPECT_EQ(PgReallocSized(&var, 6000, 1), 1);  // still two units: in place
  EXPECT_EQ(var, before);
  EXPECT_EQ(n->size, 6008u);
  EXPECT_EQ(PgReallocSized(&var, 9000, 1), 1);  // three units: moves and copies
  EXPECT_NE(var, before);
  EXPECT_EQ(std::memcmp(var, "kept", 4), 0);
  EXPECT_EQ(PgFreeSized(var), 1);
}

TEST(SHeapLists, OtherSubsystemsUseASetOfTheirOwnUnderTheHeapSemaphore) {
  static uint64_t sizes[14];
  static uint64_t room[14];
  for (int i = 0; i < 14; ++i) sizes[i] = 48 + 16 * static_cast<uint64_t>(i);
  SizeClassSet nodes = {14, 100, room, sizes, nullptr, nullptr};
  uint64_t a = AllocFromList(&nodes, 3);
  uint64_t b = AllocFromList(&nodes, 3);
  EXPECT_NE(a, 0u);
  EXPECT_EQ(a - b, 96u);  // the block carved last comes first
  EXPECT_EQ(AllocFromList(&nodes, 14), 0u);
  EXPECT_EQ(FreeToList(&nodes, a, 3), 0);
  EXPECT_EQ(AllocFromList(&nodes, 3), a);
  EXPECT_EQ(SHeapReleaseAll(), 0);
}

TEST(SHeapRefusal, NegativeAndOversizedRequestsEndInTheFatalReport) {
  EXPECT_EXIT(
      {
        StdoutToStderr();
        (void)AllocS(-1);  // ends the process
      },
      ::testing::ExitedWithCode(70),
      "\\[PGMEM-FATAL\\] AllocS of -1 bytes: a negative size or a block total beyond 32 bits; "
      "caller 0x[0-9a-f]+ \\(zav_dbg resolve\\)");
  EXPECT_EXIT(
      {
        StdoutToStderr();
        (void)AllocSFill(0xFFFFFFF0, 1);  // ends the process
      },
      ::testing::ExitedWithCode(70),
      "AllocS of 4294967280 bytes: a negative size or a block total beyond 32 bits");
  EXPECT_EXIT(
      {
        StdoutToStderr();
        (void)AllocSLocked(int64_t{1} << 40);  // ends the process
      },
      ::testing::ExitedWithCode(70), "\\[PGMEM-FATAL\\] AllocSLocked of 1099511627776 bytes");
}

TEST(SHeap, The32kTraceNamesBlocksNear32k) {
  ZAV_HEAP_FRESH([] {
    setenv("ZAV_ALLOC32K_TRACE", "", 1);
    std::string out = CaptureBoth([] {
      FreeS(AllocS(29000));
      FreeS(AllocS(30000));
      FreeS(AllocS(34000));
    });
    EXPECT_EQ(CountOf(out, "ALLOC_32K: block="), 1u) << out;
    EXPECT_NE(out.find(" totalSize=30024 origReq=30000 caller=0x"), std::string::npos) << out;
  });
}

// One thread allocates, another frees: the freeing thread's spills (here
// all of its cache, as it ends) must reach the allocating thread again
// when its own shard is empty, whichever shard the freeing thread uses,
// and not stay parked while the allocating thread takes new blocks from
// the set. Every block comes back zeroed and once; the only blocks that
// are not the freed ones are those the allocating thread still had in
// its cache.
struct ShardPair {
  uint32_t producer;
  uint32_t consumer;
};

TEST(SHeapRemoteFree, BlocksFreedOnAnotherThreadComeBackZeroedAndOnce) {
  const ShardPair cases[] = {{1, 1}, {1, 2}, {7, 0}, {3, 6}};
  for (const ShardPair& pair : cases) {
    SCOPED_TRACE(testing::Message() << "producer shard " << pair.producer << ", consumer shard "
                                    << pair.consumer);
    ZAV_HEAP_FRESH([pair] {
      constexpr int64_t kRequest = 1000;  // total 1024: 32 blocks a cache list
      constexpr uint64_t kIdx = 1024 / 8;
      constexpr int kBlocks = 96;
      std::vector<uint8_t*> made;
      std::vector<uint8_t*> again;
      uint64_t cached = 0;
      std::atomic<int> phase{0};
      std::thread producer([&] {
        SlabCache.shardPlusOne = pair.producer + 1;
        for (int i = 0; i < kBlocks; ++i) {
          auto* p = static_cast<uint8_t*>(AllocS(kRequest));
          std::memset(p, 0xA5, kRequest);
          made.push_back(p);
        }
        phase = 1;
        while (phase.load() != 2) std::this_thread::yield();
        for (uint64_t h = SlabCache.head[kIdx]; h != 0; h = reinterpret_cast<uint64_t*>(h)[1])
          ++cached;
        for (int i = 0; i < kBlocks; ++i) again.push_back(static_cast<uint8_t*>(AllocS(kRequest)));
      });
      while (phase.load() != 1) std::this_thread::yield();
      int foreign = 0;
      std::thread consumer([&] {
        SlabCache.shardPlusOne = pair.consumer + 1;
        for (uint8_t* p : made) {
          for (int64_t i = 0; i < kRequest; ++i)
            if (p[i] != 0xA5) {
              ++foreign;
              break;
            }
          EXPECT_EQ(FreeS(p), 0);
        }
      });
      consumer.join();
      phase = 2;
      producer.join();
      EXPECT_EQ(foreign, 0);
      const std::set<uint8_t*> freed(made.begin(), made.end());
      std::set<uint8_t*> seen;
      uint64_t not_freed = 0;
      for (uint8_t* p : again) {
        EXPECT_TRUE(AllZero(p, kRequest)) << static_cast<void*>(p);
        EXPECT_TRUE(seen.insert(p).second) << "handed out twice: " << static_cast<void*>(p);
        if (freed.count(p) == 0) ++not_freed;
      }
      EXPECT_EQ(not_freed, cached);
      for (uint8_t* p : again) FreeS(p);
    });
  }
}

// Eight threads allocate, fill, check and free blocks of many classes, and
// hand a share of them to each other to free; threads end with blocks in
// their caches and new ones start. Every block must come out zeroed and
// still hold its owner's pattern when it is freed: a block handed out
// twice, or freed into two lists, shows as a foreign pattern.
TEST(SHeapStress, ThreadsSharingBlocksNeverGetOneTwice) {
  constexpr int kThreads = 8;
  constexpr int kOps = 20000;
  std::atomic<uint64_t> exchange[64] = {};
  std::atomic<int> faults{0};
  auto worker = [&](uint32_t seed, uint8_t tag) {
    struct Live {
      uint8_t* p;
      uint32_t size;
      uint8_t tag;
    };
    std::vector<Live> live;
    auto check_and_free = [&](uint8_t* p, uint32_t size, uint8_t t) {
      for (uint32_t i = 0; i < size; ++i)
        if (p[i] != t) {
          faults += 1;
          break;
        }
      FreeS(p);
    };
    for (int op = 0; op < kOps; ++op) {
      seed = seed * 1103515245u + 12345u;
      const uint32_t r = seed >> 8;
      if (live.size() < 200 && (r & 3) != 0) {
        const uint32_t size = 8 + r % 1500;
        auto* p = static_cast<uint8_t*>(AllocS(size));
        if (!AllZero(p, size)) faults += 1;
        std::memset(p, tag, size);
        live.push_back({p, size, tag});
      } else if (!live.empty()) {
        Live b = live[r % live.size()];
        live[r % live.size()] = live.back();
        live.pop_back();
        if ((r & 16) != 0) {
          // Handed over: whoever takes it out frees it.
          const uint64_t packed = reinterpret_cast<uint64_t>(b.p) << 16 | uint64_t{b.size} << 4 |
                                  (b.tag & 15);
          const uint64_t old = exchange[r % 64].exchange(packed);
          if (old != 0)
            check_and_free(reinterpret_cast<uint8_t*>(old >> 16), (old >> 4) & 0xFFF,
                           static_cast<uint8_t>(old & 15));
        } else {
          check_and_free(b.p, b.size, b.tag);
        }
      }
    }
    for (const Live& b : live) check_and_free(b.p, b.size, b.tag);
  };
  for (int wave = 0; wave < 3; ++wave) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back(worker, 7u + static_cast<uint32_t>(wave * kThreads + t),
                           static_cast<uint8_t>(1 + t));
    for (auto& t : threads) t.join();
  }
  for (auto& slot : exchange) {
    const uint64_t old = slot.exchange(0);
    if (old != 0) FreeS(reinterpret_cast<void*>(old >> 16));
  }
  EXPECT_EQ(faults.load(), 0);
}

}  // namespace
}  // namespace zav::mm::test
