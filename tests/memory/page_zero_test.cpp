// Zero-filled blocks at less cost: pages whose memory is known to read as
// zero (never handed out, or discarded by advice) are not cleared again;
// pages that may hold old bytes are, and every block still reads as zero.
#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <cstring>

#include <gtest/gtest.h>

#include "tests/memory/mm_test_util.h"

namespace zav::mm::test {
namespace {

constexpr uint64_t kLast = kPgPagesPerTable - 1;  // 97535, the creation guard's page

// The clearing seam: what was cleared, and the clearing itself.
struct Clears {
  static inline uint64_t calls = 0;
  static inline uint64_t bytes = 0;
  static inline uint64_t lastAddress = 0;
  static void Install() {
    calls = 0;
    bytes = 0;
    PgHost.clear = [](void* a, uint64_t n) {
      calls += 1;
      bytes += n;
      lastAddress = reinterpret_cast<uint64_t>(a);
      std::memset(a, 0, n);
    };
  }
  static void Reset() { calls = bytes = lastAddress = 0; }
};

char* Alloc(uint64_t pages) { return static_cast<char*>(PgMemoryAlloc(static_cast<int64_t>(pages))); }

void* Page(uint64_t page) {
  return reinterpret_cast<void*>(Pg.tables[0].dataStart + page * kPgPageSize);
}

bool AllZero(const char* p, uint64_t pages) {
  for (uint64_t i = 0; i < pages * kPgPageSize; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

// Writes every page of the block, frees it, and takes the same number of
// pages again (the same place: the freed pages merge back into the run and
// the next cut from its end takes them).
char* WrittenFreedAgain(char* p, uint64_t pages) {
  std::memset(p, 0x5A, pages * kPgPageSize);
  EXPECT_EQ(PgMemoryFree(p), 1);
  Clears::Reset();
  char* q = Alloc(pages);
  EXPECT_EQ(q, p);
  return q;
}

TEST(KnownZeroPages, FreshPagesAreNotCleared) {
  ZAV_FRESH([] {
    pginit(0, 0);
    Clears::Install();
    for (uint64_t pages : {1, 2, 64, 300}) {
      char* p = Alloc(pages);
      EXPECT_TRUE(AllZero(p, pages)) << pages;
    }
    EXPECT_EQ(Clears::calls, 0u);
  });
}

TEST(KnownZeroPages, WrittenPagesAreClearedOnReuse) {
  // Below the release threshold the freed memory is kept, so the pages still
  // hold what was written and are cleared; from the threshold on they were
  // discarded at free and read as zero without it.
  struct Case {
    uint64_t pages;
    uint64_t clearedPages;
  };
  for (Case c : {Case{1, 1}, Case{4, 4}, Case{63, 63}, Case{64, 0}, Case{256, 0}}) {
    ZAV_FRESH([c] {
      pginit(0, 0);
      Clears::Install();
      char* q = WrittenFreedAgain(Alloc(c.pages), c.pages);
      EXPECT_EQ(Clears::bytes, c.clearedPages * kPgPageSize) << c.pages;
      EXPECT_TRUE(AllZero(q, c.pages)) << c.pages;
    });
  }
}

TEST(KnownZeroPages, OnlyTheWrittenPartOfABlockIsCleared) {
  ZAV_FRESH([] {
    pginit(0, 0);
    Clears::Install();
    char* p = Alloc(8);
    std::memset(p, 0x5A, 8 * kPgPageSize);
    ASSERT_EQ(PgMemoryFree(p), 1);
    Clears::Reset();
    // 16 pages from the end of the run: 8 fresh ones below the 8 written.
    char* q = Alloc(16);
    ASSERT_EQ(q + 8 * kPgPageSize, p);
    EXPECT_EQ(Clears::calls, 1u);
    EXPECT_EQ(Clears::bytes, 8 * kPgPageSize);
    EXPECT_EQ(Clears::lastAddress, reinterpret_cast<uint64_t>(p));
    EXPECT_TRUE(AllZero(q, 16));
  });
}

TEST(KnownZeroPages, ASinglePageFromTheListIsClearedWhenWritten) {
  ZAV_FRESH([] {
    pginit(0, 0);
    Clears::Install();
    char* x = Alloc(1);  // kLast - 1: between the guard's page and y
    char* y = Alloc(1);
    ASSERT_EQ(x, Page(kLast - 1));
    x[100] = 7;
    ASSERT_EQ(PgMemoryFree(x), 1);  // no free neighbour: the single-page list
    ASSERT_EQ(Pg.tables[0].singleList, Pg.tables[0].pgTable + (kLast - 1) * sizeof(PgCell));
    Clears::Reset();
    EXPECT_EQ(Alloc(1), x);
    EXPECT_EQ(Clears::bytes, kPgPageSize);
    EXPECT_TRUE(AllZero(x, 1));
    // The same page once its memory was discarded by the idle trim.
    x[100] = 7;
    ASSERT_EQ(PgMemoryFree(x), 1);
    ASSERT_GT(PgTrimFreePages(), 0u);
    Clears::Reset();
    EXPECT_EQ(Alloc(1), x);
    EXPECT_EQ(Clears::calls, 0u);
    EXPECT_TRUE(AllZero(x, 1));
    (void)y;
  });
}

TEST(KnownZeroPages, TrimmedRunsNeedNoClearing) {
  ZAV_FRESH([] {
    pginit(0, 0);
    Clears::Install();
    char* p = Alloc(4);
    std::memset(p, 0x5A, 4 * kPgPageSize);
    ASSERT_EQ(PgMemoryFree(p), 1);
    ASSERT_GT(PgTrimFreePages(), 0u);
    Clears::Reset();
    EXPECT_EQ(Alloc(4), p);
    EXPECT_EQ(Clears::calls, 0u);
    EXPECT_TRUE(AllZero(p, 4));
  });
}

TEST(KnownZeroPages, AFailedAdviceLeavesThePagesToBeCleared) {
  ZAV_FRESH([] {
    pginit(0, 0);
    Clears::Install();
    PgHost.advise = [](uint64_t, uint64_t) -> int64_t { return -1; };  // nothing discarded
    char* q = WrittenFreedAgain(Alloc(64), 64);
    EXPECT_EQ(Clears::bytes, 64 * kPgPageSize);
    EXPECT_TRUE(AllZero(q, 64));
    // Nor does a failed trim make them count as zero.
    std::memset(q, 0x5A, 4 * kPgPageSize);
    ASSERT_EQ(PgMemoryFree(q), 1);
    EXPECT_EQ(PgTrimFreePages(), 0u);
    Clears::Reset();
    EXPECT_EQ(Alloc(64), q);
    EXPECT_EQ(Clears::bytes, 64 * kPgPageSize);
    EXPECT_TRUE(AllZero(q, 64));
  });
}

// A page taken for its first bytes only: a fresh one is not cleared, one
// that held old bytes has only those bytes cleared (the rest is the
// owner's never to touch), and its free marks it all written, so the next
// whole-page taker gets it all cleared.
TEST(KnownZeroPages, APageTakenForItsFirstBytesClearsOnlyThose) {
  ZAV_FRESH([] {
    pginit(0, 0);
    Clears::Install();
    constexpr uint64_t kUsed = 4096;
    char* fresh = static_cast<char*>(PgMemoryTryAllocFirst(kUsed));
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(Clears::calls, 0u);
    char* x = Alloc(1);
    char* y = Alloc(1);
    ASSERT_NE(y, nullptr);
    std::memset(x, 0x5A, kPgPageSize);
    ASSERT_EQ(PgMemoryFree(x), 1);  // no free neighbour: the single-page list
    Clears::Reset();
    char* q = static_cast<char*>(PgMemoryTryAllocFirst(kUsed));
    ASSERT_EQ(q, x);
    EXPECT_EQ(Clears::calls, 1u);
    EXPECT_EQ(Clears::bytes, kUsed);
    EXPECT_TRUE(std::all_of(q, q + kUsed, [](char c) { return c == 0; }));
    EXPECT_EQ(q[kUsed], 0x5A);
    ASSERT_EQ(PgMemoryFree(q), 1);
    Clears::Reset();
    EXPECT_EQ(Alloc(1), x);
    EXPECT_EQ(Clears::bytes, kPgPageSize);
    EXPECT_TRUE(AllZero(x, 1));
  });
}

TEST(KnownZeroPages, WithoutDecommitATrimmedPageMayBeWrittenAgain) {
  ZAV_FRESH([] {
    setenv("ZAV_NO_PGDECOMMIT", "", 1);
    pginit(0, 0);
    Clears::Install();
    char* p = Alloc(3);
    ASSERT_EQ(PgMemoryFree(p), 1);
    ASSERT_GT(PgTrimFreePages(), 0u);
    p[5] = 0x11;  // the free pages kept their access
    Clears::Reset();
    EXPECT_EQ(Alloc(3), p);
    EXPECT_TRUE(AllZero(p, 3));
  });
}

TEST(KnownZeroPages, DataPagesCommittedWithThePageTableCountAsWritten) {
  ZAV_FRESH([] {
    pginit(0, 0);
    Clears::Install();
    // The first allocation made data pages 0 and 1 accessible while free.
    static_cast<char*>(Page(0))[10] = 1;
    static_cast<char*>(Page(1))[10] = 1;
    char* p = Alloc(kLast);  // the whole run from page 0
    ASSERT_EQ(p, Page(0));
    EXPECT_EQ(Clears::bytes, 2 * kPgPageSize);
    EXPECT_EQ(p[10], 0);
    EXPECT_EQ(p[kPgPageSize + 10], 0);
  });
}

TEST(KnownZeroPages, APageTableUnitCommittedAgainIsZero) {
  ZAV_FRESH([] {
    pginit(0, 0);
    char* x = Alloc(5000);  // pages 92535..97534
    const uint64_t inner = 93100;  // a cell inside the block, in unit 136
    ASSERT_EQ((inner * sizeof(PgCell)) >> 14, 136u);
    Cell(0, inner) = {9, 9, 9};  // inner cells may hold anything
    ASSERT_EQ(PgMemoryFree(x), 1);
    const uint8_t* map = reinterpret_cast<const uint8_t*>(Pg.tables[0].base);
    ASSERT_EQ(map[136], 0);  // given back with the old bytes in it
    // A cut whose end marker lies in unit 136 commits it again: the block
    // starts on the 2 MB address at or below page 93000, so the marker is
    // cell 92999 or one of the 127 below it.
    char* y = Alloc(kLast - 93000);
    const uint64_t yp = LargeRunPage(0, 93000);
    ASSERT_EQ(y, Page(yp));
    ASSERT_EQ(((yp - 1) * sizeof(PgCell)) >> 14, 136u);
    ASSERT_EQ(map[136], 1);
    EXPECT_EQ(Cell(0, yp - 1).mark, 2u);
    EXPECT_EQ(Cell(0, inner).mark, 0u);
    EXPECT_EQ(Cell(0, inner).next, 0u);
    EXPECT_EQ(Cell(0, inner).pages, 0u);
  });
}

// A run freed with the advice for its first pages: those read zero after
// it and are not cleared when handed out again; the rest of the run is.
// The advice comes in whole pages within the run, and counts only when it
// worked and the run lost its access at the free itself.
struct Discards {
  static inline uint64_t calls = 0;
  static inline uint64_t bytes = 0;
  static int64_t Real(uint64_t a, uint64_t n) {
    calls += 1;
    bytes += n;
    return PgDefaultHost().advise(a, n);
  }
  static int64_t Failing(uint64_t a, uint64_t n) {
    calls += 1;
    bytes += n;
    (void)a;
    return -1;
  }
};

TEST(KnownZeroPages, PagesDiscardedAtTheirFreeAreNotClearedAgain) {
  struct Case {
    const char* name;
    uint64_t discardBytes;
    bool fails;
    bool batched;
    uint64_t discardedPages;  // what the advice was given
    uint64_t clearedPages;    // of the run's 8, when handed out again
  };
  const uint64_t P = kPgPageSize;
  for (Case c : {Case{"three pages", 3 * P, false, false, 3, 5},
                 Case{"a part page is left out", 3 * P + 100, false, false, 3, 5},
                 Case{"never past the run", 20 * P, false, false, 8, 0},
                 Case{"less than a page", 100, false, false, 0, 8},
                 Case{"the advice fails", 3 * P, true, false, 3, 8},
                 Case{"in a free batch", 3 * P, false, true, 3, 8}}) {
    ZAV_FRESH([c] {
      SCOPED_TRACE(c.name);
      pginit(0, 0);
      Clears::Install();
      char* p = Alloc(8);
      std::memset(p, 0x5A, 8 * kPgPageSize);
      Discards::calls = Discards::bytes = 0;
      if (c.batched) PgFreeBatchBegin();
      EXPECT_EQ(PgMemoryFreeDiscarding(p, c.discardBytes, c.fails ? Discards::Failing : Discards::Real), 1);
      if (c.batched) PgFreeBatchEnd();
      EXPECT_EQ(Discards::calls, c.discardedPages != 0 ? 1u : 0u);
      EXPECT_EQ(Discards::bytes, c.discardedPages * kPgPageSize);
      Clears::Reset();
      char* q = Alloc(8);
      ASSERT_EQ(q, p);
      EXPECT_EQ(Clears::bytes, c.clearedPages * kPgPageSize);
      EXPECT_TRUE(AllZero(q, 8));
    });
  }
}

// Runs whose owner gave their memory back before the free read zero when
// handed out again, also when their frees wait in a batch (where a plain
// free leaves them to be cleared), and their access removals are joined.
TEST(KnownZeroPages, RunsGivenBackBeforeTheirFreeAreNotClearedAgain) {
  for (bool batched : {false, true}) {
    ZAV_FRESH([batched] {
      SCOPED_TRACE(batched ? "in a free batch" : "alone");
      pginit(0, 0);
      Clears::Install();
      // Four neighbouring runs of two pages, written.
      char* runs[4] = {};
      for (char*& r : runs) r = Alloc(2);
      std::sort(std::begin(runs), std::end(runs));
      for (int i = 1; i < 4; ++i) ASSERT_EQ(runs[i], runs[i - 1] + 2 * kPgPageSize);
      char* p = runs[0];
      std::memset(p, 0x5A, 8 * kPgPageSize);
      ASSERT_EQ(PgDefaultHost().advise(reinterpret_cast<uint64_t>(p), 6 * kPgPageSize), 0);
      if (batched) PgFreeBatchBegin();
      for (int i = 0; i < 3; ++i) EXPECT_EQ(PgMemoryFreeGivenBack(runs[i]), 1);
      EXPECT_EQ(PgMemoryFree(runs[3]), 1);  // written, not given back
      if (batched) PgFreeBatchEnd();
      Clears::Reset();
      char* q = Alloc(8);
      ASSERT_EQ(q, p);
      EXPECT_EQ(Clears::bytes, 2 * kPgPageSize);
      EXPECT_TRUE(AllZero(q, 8));
    });
  }
}

// A refused free gives nothing to the advice: the pages stay allocated with
// their bytes.
TEST(KnownZeroPages, ARefusedFreeDiscardsNothing) {
  ZAV_FRESH([] {
    pginit(0, 0);
    char* p = Alloc(4);
    p[kPgPageSize] = 7;
    Discards::calls = 0;
    CaptureBoth([&] { EXPECT_EQ(PgMemoryFreeDiscarding(p + kPgPageSize, 2 * kPgPageSize, Discards::Real), 0); });
    EXPECT_EQ(Discards::calls, 0u);
    EXPECT_EQ(p[kPgPageSize], 7);
  });
}

// A run freed with what its owner wrote: those bytes are cleared at the free
// and the run is not cleared when handed out again, as long as the run
// lost its access at the free itself; otherwise (a free batch, a count past
// the run or none) the free clears nothing and the reuse clears as usual.
TEST(KnownZeroPages, AnOwnerThatTellsWhatItWroteHasOnlyThatCleared) {
  struct Case {
    const char* name;
    uint64_t pages;
    uint64_t written;      // what the owner wrote and tells
    uint64_t told;         // what it tells
    bool batched;
    uint64_t freeCleared;  // bytes cleared by the free
    uint64_t reuseCleared; // bytes cleared when handed out again
  };
  const uint64_t P = kPgPageSize;
  for (Case c : {Case{"a few bytes of a page", 1, 100, 100, false, 100, 0},
                 Case{"nothing written", 1, 0, 0, false, 0, 0},
                 Case{"part of a long run", 4, P + 1, P + 1, false, P + 1, 0},
                 Case{"the whole run", 4, 4 * P, 4 * P, false, 4 * P, 0},
                 Case{"more than the run", 4, 4 * P, 4 * P + 1, false, 0, 4 * P},
                 Case{"cannot tell", 2, 2 * P, ~uint64_t{0}, false, 0, 2 * P},
                 Case{"in a free batch", 2, 100, 100, true, 0, 2 * P},
                 Case{"memory given back", 64, 100, 100, false, 0, 0}}) {
    ZAV_FRESH([c] {
      SCOPED_TRACE(c.name);
      pginit(0, 0);
      Clears::Install();
      char* p = Alloc(c.pages);
      std::memset(p, 0x5A, c.written);
      Clears::Reset();
      if (c.batched) PgFreeBatchBegin();
      EXPECT_EQ(PgMemoryFreeWritten(p, c.told), 1);
      if (c.batched) PgFreeBatchEnd();
      EXPECT_EQ(Clears::bytes, c.freeCleared);
      Clears::Reset();
      char* q = Alloc(c.pages);
      ASSERT_EQ(q, p);
      EXPECT_EQ(Clears::bytes, c.reuseCleared);
      EXPECT_TRUE(AllZero(q, c.pages));
    });
  }
}

// The count is read from the block only once the run is known to be
// allocated: a second free is reported, the block not read.
TEST(KnownZeroPages, ASecondFreeThatTellsWhatWasWrittenIsReported) {
  ZAV_FRESH([] {
    pginit(0, 0);
    static int reads = 0;
    auto extent = [](const void*) -> uint64_t {
      reads += 1;
      return 8;
    };
    char* p = Alloc(1);
    EXPECT_EQ(PgMemoryFreeWrittenBy(p, extent), 1);
    EXPECT_EQ(reads, 1);
    std::string out = CaptureBoth([&] { EXPECT_EQ(PgMemoryFreeWrittenBy(p, extent), 0); });
    EXPECT_NE(out.find("PgMemFree() Error!"), std::string::npos) << out;
    EXPECT_EQ(reads, 1);
    out = CaptureBoth([&] { EXPECT_EQ(PgMemoryFreeWritten(p, 8), 0); });
    EXPECT_NE(out.find("PgMemFree() Error!"), std::string::npos) << out;
  });
}

}  // namespace
}  // namespace zav::mm::test
