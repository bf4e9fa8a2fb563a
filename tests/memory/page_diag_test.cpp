// The fault diagnosis, the overlap check, page tracking with its summary,
// and the bounds of the memory manager's code.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <utility>

#include <gtest/gtest.h>

#include "tests/memory/mm_test_util.h"

namespace zav::mm::test {
namespace {

// The attribute stands on a separate declaration because GCC does not accept it after the
// declarator of a definition.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  // Longer text is cut at 511 characters and would then no longer match the real output.
  char buf[512];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  return buf;
}

// Builds the opening shared by the diagnoses of addresses inside table 0. The table must be set up
// first, since its bounds are read here. There is no newline at the end because the caller appends
// the rest of the line.
std::string Head(uint64_t f) {
  const Supertable& s = Pg.tables[0];
  return Format("[PG-DIAG] fault 0x%lx in supertable 0 [0x%lx..0x%lx) data@0x%lx", f, s.base,
                s.base + s.mapLength, s.dataStart);
}

TEST(FaultDiagnosis, HeaderAndPageTable) {
  ZAV_FRESH([] {
    pginit(0, 0);
    for (uint64_t f : {Pg.tables[0].base + 5, Pg.tables[0].pgTable + 100000}) {
      std::string out = Capture(1, [&] { EXPECT_EQ(PgDiagnoseFault(f), 0); });
      EXPECT_EQ(out, Head(f) + " -> inside the PAGE TABLE / supertable header\n");
    }
  });
}

TEST(FaultDiagnosis, WalksBackToTheBlockThatHoldsTheAddress) {
  ZAV_FRESH([] {
    char* p = static_cast<char*>(PgMemoryAlloc(5));
    uint64_t first = PageNo(0, p);
    uint64_t f = reinterpret_cast<uint64_t>(p) + 3 * kPgPageSize + 123;
    // f lies 123 bytes into the block's fourth page. The walk starts at cell first + 3 and goes
    // back three cells to the block's start, hence fault-3; five pages from there include page
    // first + 3, hence YES.
    std::string out = Capture(1, [&] { PgDiagnoseFault(f); });
    EXPECT_EQ(out, Head(f) + Format(" page#%lu of 97536\n", first + 3) +
                       Format("[PG-DIAG]  cell page#%lu (=fault-3): [0]=0x1 [1]=0x0 [2]=5  "
                              "(ALLOCATED start)\n",
                              first) +
                       "[PG-DIAG]  -> allocated block 5 pages covers fault: YES\n");
    // The block's first page: its own cell, and no covers line.
    f = reinterpret_cast<uint64_t>(p);
    out = Capture(1, [&] { PgDiagnoseFault(f); });
    EXPECT_EQ(out, Head(f) + Format(" page#%lu of 97536\n", first) +
                       Format("[PG-DIAG]  cell page#%lu (=fault-0): [0]=0x1 [1]=0x0 [2]=5  "
                              "(ALLOCATED start)\n",
                              first));
    // The end marker of the free run below the block.
    f = reinterpret_cast<uint64_t>(p) - kPgPageSize;
    out = Capture(1, [&] { PgDiagnoseFault(f); });
    // The run ends at page first - 1 and its marker gives a length of first pages, so it begins at
    // page 0 of the data area.
    EXPECT_NE(out.find(Format("[PG-DIAG]  cell page#%lu (=fault-0): [0]=0x2 [1]=0x0 [2]=%lu  "
                              "(free-block END marker)\n",
                              first - 1, first)),
              std::string::npos)
        << out;
  });
}

TEST(FaultDiagnosis, PastTheEndOfABlockAndUncommittedCells) {
  ZAV_FRESH([] {
    char* big = static_cast<char*>(PgMemoryAlloc(5000));
    char* p = static_cast<char*>(PgMemoryAlloc(2));
    uint64_t first = PageNo(0, p);
    // Three pages above a two-page block lies the big block's first page...
    uint64_t f = reinterpret_cast<uint64_t>(big) + 10 * kPgPageSize;
    std::string out = Capture(1, [&] { PgDiagnoseFault(f); });
    EXPECT_NE(out.find("(=fault-10): [0]=0x1 [1]=0x0 [2]=5000  (ALLOCATED start)\n"
                       "[PG-DIAG]  -> allocated block 5000 pages covers fault: YES\n"),
              std::string::npos)
        << out;
    // ...and a page that lies in the free run below p walks to p's end? No:
    // the walk from inside a long free run meets decommitted units.
    ASSERT_EQ(PgMemoryFree(big), 1);
    // The cell of page 50000 lies in a part of the page table that has no access. The diagnosis
    // must find that out before it reads the cell, as the read itself would fault.
    f = Pg.tables[0].dataStart + 50000 * kPgPageSize;
    out = Capture(1, [&] { PgDiagnoseFault(f); });
    EXPECT_NE(out.find("[PG-DIAG]  cell page for page#50000 NOT committed\n"), std::string::npos)
        << out;
    (void)first;
  });
}

TEST(FaultDiagnosis, AddressInNoSupertable) {
  ZAV_FRESH([] {
    pginit(0, 0);
    const Supertable& s = Pg.tables[0];
    // 3 * 4096 = 12288 bytes past the end of the mapping, which the report shows as fault-hi=12
    // KB.
    uint64_t f = s.base + s.mapLength + 4096 * 3;
    std::string out = Capture(1, [&] { PgDiagnoseFault(f); });
    EXPECT_EQ(out, Format("[PG-DIAG] fault 0x%lx is in NO supertable (1 tables)\n", f) +
                       Format("[PG-DIAG]  table 0 [0x%lx..0x%lx) data@0x%lx "
                              "dataEnd(data+QA)=0x%lx fault-hi=12 KB\n",
                              s.base, s.base + s.mapLength, s.dataStart,
                              s.dataStart + kPgReserveSize));
  });
}

TEST(OverlapCheck, ReportsPagesHandedOutTwiceAndFreesOfDeadPages) {
  ZAV_FRESH([] {
    setenv("ZAV_PG_OVERLAP", "1", 1);
    std::string out = Capture(1, [&] {
      void* a = PgMemoryAlloc(2);
      PgMemoryFree(a);
      PgMemoryFree(PgMemoryAlloc(7));
    });
    EXPECT_EQ(out, "");  // normal use reports nothing
    char* p = static_cast<char*>(PgMemoryAlloc(3));
    uint64_t page = PageNo(0, p);
    uint64_t caller = 0x1234;
    // Claims the middle page of p's live block as if it were handed out a second time. In the
    // report page+0 counts from the address passed in, while page# counts from the start of the
    // data area.
    out = Capture(1, [&] { PgOverlapAlloc(reinterpret_cast<uint64_t>(p) + kPgPageSize, 1, caller); });
    EXPECT_EQ(out.find(Format("[PG-OVERLAP] alloc 0x%lx (1 pages, table 0 page#%lu) page+0 is "
                              "ALREADY LIVE; new by ?(0x1234) / live owner ",
                              reinterpret_cast<uint64_t>(p) + kPgPageSize, page + 1)),
              0u)
        << out;
    out = Capture(1, [&] {
      for (int i = 0; i < 25; ++i) PgOverlapAlloc(reinterpret_cast<uint64_t>(p), 1, caller);
    });
    // The call above already made one report, so only 19 of these 25 calls still print. The limit
    // does not hold back the reports of frees, which follow below.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 19);  // 20 reports in all
    ASSERT_EQ(PgMemoryFree(p), 1);
    out = Capture(1, [&] { PgOverlapFree(reinterpret_cast<uint64_t>(p), 2); });
    EXPECT_EQ(out, Format("[PG-OVERLAP] free 0x%lx (2 pages) page+0 was NOT live\n"
                          "[PG-OVERLAP] free 0x%lx (2 pages) page+1 was NOT live\n",
                          reinterpret_cast<uint64_t>(p), reinterpret_cast<uint64_t>(p)));
    // Supertables numbered 64 and above are never examined.
    Pg.count = 66;
    // Setting the count by hand and filling in only number 65 gives a table past the limit without
    // setting up those in between.
    PgSetupSupertable(65);
    uint64_t far = Pg.tables[65].dataStart;
    uint64_t n = 0;
    EXPECT_EQ(PgOverlapMaps(far, &n), -1);
    out = Capture(1, [&] {
      PgOverlapAlloc(far, 1, 1);
      PgOverlapAlloc(far, 1, 1);
    });
    EXPECT_EQ(out, "");
  });
}

TEST(OverlapCheck, OffMeansNoMaps) {
  ZAV_FRESH([] {
    void* p = PgMemoryAlloc(1);
    // p is live, so with the check switched on this call would report it.
    std::string out = Capture(1, [&] { PgOverlapAlloc(reinterpret_cast<uint64_t>(p), 1, 1); });
    EXPECT_EQ(out, "");
  });
}

// One allocating function per N; the volatile store keeps their bodies
// apart (no identical-code folding) and the call a call.
volatile int AllocTag = 0;
template <int N>
__attribute__((noinline)) void* AllocFrom(int64_t n) {
  void* p = PgMemoryAlloc(n);
  AllocTag = N;
  return p;
}

// The fold calls one instance of AllocFrom after another: for 0 to 63 these are numbers 10 to 73.
// Each allocates one page, which stays live and forms a group of its own in the summary.
template <int... N>
void AllocFromEach(std::integer_sequence<int, N...>) {
  (AllocFrom<N + 10>(1), ...);
}

TEST(PageTracking, SummaryGroupsByCallChain) {
  ZAV_FRESH([] {
    setenv("ZAV_PGTRACK", "1", 1);
    EXPECT_EQ(PgTrackEnabled(), 1);
    // The volatile bound hides the count from the compiler, which could otherwise unroll the loop
    // into three calls with different return addresses and so split the expected group.
    volatile int three = 3;
    for (int i = 0; i < three; ++i) AllocFrom<1>(2);  // one call site
    void* b = AllocFrom<2>(10);
    void* gone = AllocFrom<3>(4);
    ASSERT_EQ(PgMemoryFree(gone), 1);
    std::string err = Capture(2, [] { PgTrackDump(); });
    // The set-up's own page, the six pages and the ten: three groups.
    EXPECT_EQ(err.find("=== PGT DUMP live=5 drop=0 groups=3 ===\n"), 0u) << err;
    size_t ten = err.find("PGT       10 pgs      1 blocks  c1=0x");
    size_t six = err.find("PGT        6 pgs      3 blocks  c1=0x");
    size_t one = err.find("PGT        1 pgs      1 blocks  c1=0x");
    EXPECT_NE(ten, std::string::npos) << err;
    // Groups come in falling order of their pages, not of their blocks: 10, then 6, then 1.
    EXPECT_LT(ten, six);
    EXPECT_LT(six, one);
    // npos is the largest size_t, so a missing last line would pass the comparisons above; this
    // check rules that out.
    EXPECT_NE(one, std::string::npos);
    EXPECT_EQ(err.substr(err.size() - 16), "=== PGT END ===\n");
    ASSERT_EQ(PgMemoryFree(b), 1);
    err = Capture(2, [] { PgTrackDump(); });
    EXPECT_EQ(err.find("=== PGT DUMP live=4 drop=0 groups=2 ===\n"), 0u) << err;
  });
}

TEST(PageTracking, SignalAsksTheHousekeepingTickForTheSummary) {
  ZAV_FRESH([] {
    setenv("ZAV_PGTRACK", "1", 1);
    AllocFrom<1>(1);
    EXPECT_EQ(PgTrackDumpIfRequested(), 0);
    // Tracking must have its handler in place by now, since the default action of SIGUSR2 ends the
    // process.
    std::string err = Capture(2, [] { raise(SIGUSR2); });
    EXPECT_EQ(err, "");  // the handler itself prints nothing
    err = Capture(2, [] { EXPECT_EQ(PgTrackDumpIfRequested(), 1); });
    EXPECT_EQ(err.find("=== PGT DUMP live=2 drop=0 groups=2 ===\n"), 0u) << err;
    // The tick before used up the request, so this one finds nothing to do.
    EXPECT_EQ(PgTrackDumpIfRequested(), 0);
  });
}

TEST(PageTracking, OnlyTheSixtyLargestGroupsArePrinted) {
  ZAV_FRESH([] {
    setenv("ZAV_PGTRACK", "1", 1);
    AllocFromEach(std::make_integer_sequence<int, 64>());
    std::string err = Capture(2, [] { PgTrackDump(); });
    // The 64 blocks and the set-up's own page make 65 groups. The heading counts them all,
    // including those that are not printed.
    EXPECT_EQ(err.find("=== PGT DUMP live=65 drop=0 groups=65 ===\n"), 0u) << err.substr(0, 100);
    size_t lines = 0;
    // The leading newline and the trailing space match group lines only, as the heading and the
    // end line begin with equals signs. The first group is found through the newline that ends the
    // heading.
    for (size_t at = err.find("\nPGT "); at != std::string::npos; at = err.find("\nPGT ", at + 1)) {
      ++lines;
    }
    EXPECT_EQ(lines, 60u);
  });
}

TEST(PageTracking, OffByDefault) {
  ZAV_FRESH([] {
    EXPECT_EQ(PgTrackEnabled(), 0);
    AllocFrom<1>(1);
    std::string err = Capture(2, [] { PgTrackDump(); });
    EXPECT_EQ(err, "=== PGT DUMP live=0 drop=0 groups=0 ===\n=== PGT END ===\n");
  });
}

TEST(CodeRange, HoldsTheEntryPoints) {
  uint64_t start = 0;
  uint64_t end = 0;
  PgCodeRange(&start, &end);
  ASSERT_LT(start, end);
  for (uint64_t f : {reinterpret_cast<uint64_t>(&PgMemoryAlloc), reinterpret_cast<uint64_t>(&PgMemoryFree),
                     reinterpret_cast<uint64_t>(&CeWaitForSemaphore)}) {
    EXPECT_GE(f, start);
    // The range is half open: end is the first address past the code.
    EXPECT_LT(f, end);
  }
  uint64_t here = reinterpret_cast<uint64_t>(&Format);
  EXPECT_TRUE(here < start || here >= end);
}

}  // namespace
}  // namespace zav::mm::test
