// The idle trim: once per quiet period, on an injected clock.
#include <cstdlib>

#include <gtest/gtest.h>

#include "tests/memory/mm_test_util.h"

namespace zav::mm::test {
namespace {

TEST(IdleTrim, NothingBeforeTheAllocatorIsSetUp) {
  ZAV_FRESH([] {
    HostRecorder::Install();
    for (uint64_t t : {0, 5000, 100000}) {
      HostRecorder::nowMs = t;
      EXPECT_EQ(PgIdleTrimTick(), 0);
    }
    EXPECT_EQ(HostRecorder::advises, 0);
  });
}

TEST(IdleTrim, RunsOncePerQuietPeriod) {
  ZAV_FRESH([] {
    HostRecorder::Install();
    pginit(0, 0);
    struct Step {
      uint64_t now;
      int64_t trims;
      bool activityBefore;
    };
    const Step steps[] = {
        {1000, 0, false},  // sees the set-up's allocation: the quiet period starts
        {3999, 0, false},  {4000, 1, false}, {4500, 0, false}, {90000, 0, false},
        {90500, 0, true},  // an allocation and a free: a new period
        {93499, 0, false}, {93500, 1, false}, {94000, 0, false},
    };
    for (const Step& s : steps) {
      if (s.activityBefore) PgMemoryFree(PgMemoryAlloc(2));
      HostRecorder::nowMs = s.now;
      EXPECT_EQ(PgIdleTrimTick(), s.trims) << s.now;
    }
  });
}

TEST(IdleTrim, DelaySetting) {
  struct Case {
    const char* name;
    const char* value;
    uint64_t quietMs;  // 0: never trims
  };
  const Case cases[] = {
      {"ZAV_PG_IDLE_TRIM_MS", "0", 0},    {"ZAV_PG_IDLE_TRIM_MS", "500", 500},
      {"ZAV_PG_IDLE_TRIM_MS", "-1", 3000}, {"ZAV_NO_PGDECOMMIT", "", 0},
      {"ZAV_NO_PGDECOMMIT", "0", 0},
  };
  for (const Case& k : cases) {
    Case c = k;
    ZAV_FRESH([c] {
      setenv(c.name, c.value, 1);
      HostRecorder::Install();
      pginit(0, 0);
      HostRecorder::nowMs = 10000;
      EXPECT_EQ(PgIdleTrimTick(), 0);
      int64_t trimmed = 0;
      uint64_t at = 0;
      for (uint64_t t = 10000; t <= 20000 && trimmed == 0; t += 100) {
        HostRecorder::nowMs = t;
        trimmed = PgIdleTrimTick();
        at = t;
      }
      if (c.quietMs == 0) {
        EXPECT_EQ(trimmed, 0) << c.name << "=" << c.value;
      } else {
        EXPECT_EQ(trimmed, 1) << c.name << "=" << c.value;
        EXPECT_EQ(at, 10000 + c.quietMs) << c.name << "=" << c.value;
      }
    });
  }
}

TEST(IdleTrim, AdvisesEveryFreeRunAndCountsThePages) {
  ZAV_FRESH([] {
    HostRecorder::Install();
    void* a = PgMemoryAlloc(3);
    (void)PgMemoryAlloc(1);  // neighbours, so the freed runs stay apart
    void* b = PgMemoryAlloc(1);
    (void)PgMemoryAlloc(1);
    ASSERT_EQ(PgMemoryFree(a), 1);
    ASSERT_EQ(PgMemoryFree(b), 1);
    ASSERT_EQ(HostRecorder::advises, 0);  // small frees keep their memory
    uint64_t big = Cell(0, 0).pages;
    EXPECT_EQ(PgTrimFreePages(), big + 3 + 1);
    EXPECT_EQ(HostRecorder::advises, 3);  // two runs and one single page
    EXPECT_EQ(HostRecorder::advisedBytes, (big + 4) * kPgPageSize);
    // Runs whose memory was handed back already are advised again.
    EXPECT_EQ(PgTrimFreePages(), big + 4);
  });
}

}  // namespace
}  // namespace zav::mm::test
