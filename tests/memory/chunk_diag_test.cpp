// Chunk diagnostics: the switch and its values, the re-entry depth and its
// report, the page ring and its dump, the stop at a listed page with no free
// block, and the two helpers nothing in the engine calls.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include "tests/memory/heap_test_util.h"

namespace zav::mm::test {
namespace {

TEST(ChunkDiag, TheSwitchIsOnOnlyForAFirstCharacterOne) {
  struct Case {
    const char* value;
    int64_t on;
  };
  for (const Case& c :
       {Case{"1", 1}, Case{"1x", 1}, Case{"0", 0}, Case{"yes", 0}, Case{"", 0}, Case{nullptr, 0}}) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "unset");
    ZAV_HEAP_FRESH([&c] {
      if (c.value != nullptr)
        setenv("ZAV_CHDIAG", c.value, 1);
      else
        unsetenv("ZAV_CHDIAG");
      EXPECT_EQ(ChDiagEnabled(), c.on);
      setenv("ZAV_CHDIAG", c.on != 0 ? "0" : "1", 1);  // read once
      EXPECT_EQ(ChDiagEnabled(), c.on);
    });
  }
}

TEST(ChunkDiag, ReentryIsCountedSilentlyWhileTheSwitchIsOff) {
  ZAV_HEAP_FRESH([] {
    unsetenv("ZAV_CHDIAG");
    const char* guard = nullptr;
    std::string out = CaptureBoth([&] {
      ChReentryEnter(&guard, "AllocCh");
      EXPECT_EQ(guard, std::string("AllocCh"));
      EXPECT_EQ(ChReentryDepth(), 1);
      uint64_t v = 0;
      AllocCh(&v, 8);  // depth 2 inside
      EXPECT_EQ(ChReentryDepth(), 1);
      ChReentryLeave(&guard);
      FreeCh(&v);
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(ChReentryDepth(), 0);
  });
}

TEST(ChunkDiag, AReenteredFreeChIsReportedByName) {
  ZAV_HEAP_FRESH([] {
    setenv("ZAV_CHDIAG", "1", 1);
    uint64_t v = 0;
    AllocCh(&v, 8);
    const char* guard = nullptr;
    std::string out = CaptureBoth([&] {
      ChReentryEnter(&guard, "AllocCh");
      FreeCh(&v);
      ChReentryLeave(&guard);
    });
    EXPECT_EQ(CountOf(out, "CHREENTRY "), 1u);
    EXPECT_EQ(out.find("CHREENTRY FreeCh depth>1 ra0=0x"), 0u) << out;
    EXPECT_NE(out.find(" ra4="), std::string::npos);
    EXPECT_EQ(ChReentryDepth(), 0);
  });
}

TEST(ChunkDiag, TheRingKeepsTheLast512EventsOldestFirst) {
  ZAV_HEAP_FRESH([] {
    std::string empty = CaptureBoth([] { PgRingDump(); });
    EXPECT_EQ(empty,
              "=== PGRING dump (op: 1=free-add 2=dispense-remove 3=dispense-empty-HIT) ===\n");
    for (uint64_t i = 1; i <= 513; ++i) PgRingRecord(0x100000 + i * 4096, 1 + i % 3, i);
    std::string out = CaptureBoth([] { PgRingDump(); });
    EXPECT_EQ(CountOf(out, "PGT page="), 512u);
    const size_t first = out.find("PGT page=");
    EXPECT_EQ(out.substr(first, 35), "PGT page=0x102000 op=3 ff_after=0x2");
    EXPECT_EQ(out.find("PGT page=0x101000 "), std::string::npos);  // the first event is gone
    EXPECT_NE(out.find("PGT page=0x301000 op=1 ff_after=0x201 ra0=0x"), std::string::npos);
  });
}

TEST(ChunkDiag, ReleasesToListedPagesAreRecorded) {
  ZAV_HEAP_FRESH([] {
    setenv("ZAV_CHDIAG", "1", 1);
    FakeHeapHost::Install();
    setenv("ZAV_STR_QUAR_N", "16", 1);  // chunks leave the quarantine soon
    uint64_t vars[60] = {};
    for (auto& v : vars) AllocCh(&v, 1000);  // three a page
    for (auto& v : vars) FreeCh(&v);
    for (int i = 0; i < 20; ++i) {
      uint64_t v = 0;
      AllocCh(&v, 1);
      FreeCh(&v);
    }
    std::string out = CaptureBoth([] { PgRingDump(); });
    EXPECT_GT(CountOf(out, " op=1 "), 0u) << out;
  });
}

// With the diagnostics on, every free goes through the shared quarantine.
// A chunk freed with its size damaged beyond the small chunks (a total of
// 4096, the edge that still names a class of the set) names no class
// there either: when the quarantine lets it go it is left alone, still
// marked freed, never given to the page allocator nor handed out again,
// and nothing is reported.
TEST(ChunkDiag, AChunkFreedWithADamagedSizeIsLeftAloneByTheSharedQuarantine) {
  ZAV_HEAP_FRESH([] {
    setenv("ZAV_CHDIAG", "1", 1);
    setenv("ZAV_STR_QUAR_N", "16", 1);
    for (const uint64_t damaged : {uint64_t{4056}, uint64_t{4063}, uint64_t{5000}}) {
      SCOPED_TRACE(damaged);
      uint64_t v = 0;
      AllocCh(&v, 100);
      const uint64_t h = v - 24;
      ChHead(v)->size = damaged;
      std::string out = CaptureBoth([&] {
        FreeCh(&v);
        for (int i = 0; i < 64; ++i) {  // the quarantine lets it go
          uint64_t w = 0;
          AllocCh(&w, 100);
          EXPECT_NE(w - 24, h) << i;
          FreeCh(&w);
        }
      });
      EXPECT_EQ(out, "");
      EXPECT_EQ(reinterpret_cast<ChHeader*>(h)->magic, kChMagicSmallFreed);
    }
  });
}

TEST(ChunkDiag, AListedPageWithoutAFreeBlockStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the switch is read once per process
  EXPECT_EXIT(
      {
        setenv("ZAV_CHDIAG", "1", 1);
        StdoutToStderr();
        uint64_t vars[30] = {};
        for (auto& v : vars) AllocCh(&v, 1000);
        auto* p = reinterpret_cast<ClassPage*>((vars[3] - 24) & ~uint64_t{4095});
        p->FirstFree = 0;
        p->bIsInsFree = kOnFreePageList;
        ChClassSet.FreePageList[335] = reinterpret_cast<uint64_t>(p);
        uint64_t v = 0;
        AllocCh(&v, 1000);
      },
      ::testing::KilledBySignal(SIGTRAP),
      "CHDIAG DISPENSE_EMPTY Type=335 page=0x[0-9a-f]+ bIsInsFree=0x7788 Num=[0-9]+\n"
      "=== PGRING dump .*PGT page=0x[0-9a-f]+ op=3 ff_after=0x0");
}

TEST(ChunkDiag, TheUncalledHelpers) {
  uint64_t chain[4] = {};
  chain[0] = reinterpret_cast<uint64_t>(&chain[1]);
  chain[1] = reinterpret_cast<uint64_t>(&chain[2]);
  chain[2] = 0;
  const uint64_t head = reinterpret_cast<uint64_t>(&chain[0]);
  EXPECT_EQ(FreeChainHas(head, reinterpret_cast<uint64_t>(&chain[2]), 3), 1);
  EXPECT_EQ(FreeChainHas(head, reinterpret_cast<uint64_t>(&chain[2]), 2), 0);
  EXPECT_EQ(FreeChainHas(head, reinterpret_cast<uint64_t>(&chain[3]), 10), 0);
  EXPECT_EXIT(
      {
        StdoutToStderr();
        ChDiagStop("FreeCh", 0x1234, 9);
      },
      ::testing::KilledBySignal(SIGTRAP), "CHDIAG FreeCh blk=0x1234 Type=9 ra0=0x[0-9a-f]+ ra1=");
}

}  // namespace
}  // namespace zav::mm::test
