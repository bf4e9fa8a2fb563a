// Separate reserved regions, their piecewise commit and the re-commit of an
// allocated block.
#include <signal.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "tests/memory/mm_test_util.h"

namespace zav::mm::test {
namespace {

// mincore fails if any page of the range is unmapped, but succeeds for mapped pages without
// access, so this tells nothing about whether p can be read. p must be page-aligned. v takes one
// byte per system page, so with 4096-byte pages length may be at most 65536.
bool Mapped(const void* p, uint64_t length) {
  unsigned char v[16];
  return mincore(const_cast<void*>(p), length, v) == 0;
}

TEST(ReservedRegion, OnePageMoreThanAsked) {
  ZAV_FRESH([] {
    char* a = static_cast<char*>(PgReserveRegion(16384));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(reinterpret_cast<uint64_t>(a) % kPgPageSize, 0u);
    EXPECT_TRUE(Mapped(a, 32768));
    EXPECT_EQ(Pg.count, 1u);  // the allocator was set up first
    char* b = static_cast<char*>(PgReserveRegion(0));
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(Mapped(b, 16384));
    EXPECT_EQ(PgIsDataAddress(reinterpret_cast<uint64_t>(a)), 0);
    std::string out = Capture(1, [&] { EXPECT_EQ(PgMemoryFree(a), 0); });
    EXPECT_EQ(out.find("Incorrect address was the argument of PgMemoryFree (not a PgMem block): 0x"),
              0u);
    // This comes last because no later reservation in the test could succeed.
    PgHost.reserve = [](uint64_t, uint64_t) -> uint64_t { return 0; };
    EXPECT_EQ(PgReserveRegion(100), nullptr);
  });
}

TEST(ReservedRegion, AReservedRegionHasNoAccess) {
  // The volatile access keeps the compiler from dropping a store whose result is never used.
  EXPECT_EXIT(static_cast<volatile char*>(PgReserveRegion(100))[0] = 1,
              ::testing::KilledBySignal(SIGSEGV), "");
}

TEST(ReservedRegion, CommitRangeCommitsTheUnitsItTouches) {
  ZAV_FRESH([] {
    char* a = static_cast<char*>(PgReserveRegion(10 * kPgPageSize));
    uint64_t before = PgAllocated;
    // The range covers bytes 16000 to 16999 and the unit boundary is at 16384, so units 0 and 1
    // are both committed and the counter rises by 2.
    EXPECT_EQ(PgMemCommitRange(a, 16000, 1000), 1);  // crosses into the second unit
    EXPECT_EQ(PgAllocated, before + 2);
    std::memset(a, 1, 2 * kPgPageSize);
    EXPECT_EQ(a[2 * kPgPageSize - 1], 1);
    EXPECT_EQ(PgMemCommitRange(a, 16000, 1000), 1);  // counted again
    EXPECT_EQ(PgAllocated, before + 4);
    EXPECT_EQ(a[100], 1);  // committing again keeps the contents
    // Starts on a boundary and ends just before the next one, so it touches one unit, not two.
    EXPECT_EQ(PgMemCommitRange(a, 5 * kPgPageSize, kPgPageSize), 1);
    EXPECT_EQ(PgAllocated, before + 5);
    EXPECT_EQ(a[5 * kPgPageSize + 7], 0);  // first committed pages read zero
    EXPECT_EQ(PgMemCommitRange(a, 0, 0), 0);
    EXPECT_EQ(PgMemCommitRange(nullptr, 0, 100), 0);
    EXPECT_EQ(PgAllocated, before + 5);
    HostRecorder::Install();
    // Makes the next access change fail; the counter must then stay as it was.
    HostRecorder::failProtectAt = HostRecorder::protectCalls + 1;
    EXPECT_EQ(PgMemCommitRange(a, 7 * kPgPageSize, 1), 0);
    EXPECT_EQ(PgAllocated, before + 5);
  });
}

TEST(SetExec, MakesTheWholeBlockReadWriteAgain) {
  ZAV_FRESH([] {
    char* p = static_cast<char*>(PgMemoryAlloc(3));
    ASSERT_EQ(mprotect(p, 3 * kPgPageSize, PROT_READ), 0);
    HostRecorder::Install();
    // An address inside the first page is enough to name the block, and all three of its pages are
    // changed. The writes below to the first and last byte would fault if a page had stayed
    // read-only.
    EXPECT_EQ(PgMemSetExec(p + 100), 1);
    EXPECT_EQ(HostRecorder::lastAccess, PLATFORM_PAGE_READ | PLATFORM_PAGE_WRITE);  // never exec
    p[0] = 1;
    p[3 * kPgPageSize - 1] = 1;
    EXPECT_EQ(Cell(0, PageNo(0, p)).pages, 3u);  // the page table is not changed
  });
}

TEST(SetExec, RefusesAddressesOutsideTheDataAreas) {
  ZAV_FRESH([] {
    void* r = PgReserveRegion(100);
    std::string out = Capture(1, [&] { EXPECT_EQ(PgMemSetExec(r), 0); });
    char expected[128];
    uint64_t a = reinterpret_cast<uint64_t>(r);
    // The address is printed in two halves, and the lower one needs its zeros: 0x7f0000001000
    // splits into 7f00 and 00001000.
    snprintf(expected, sizeof expected, "Incorrect address was the argument of PgMemSetExec: 0x%x%08x\n",
             static_cast<uint32_t>(a >> 32), static_cast<uint32_t>(a));
    EXPECT_EQ(out, expected);
  });
}

TEST(SetExec, ReportsAnInnerPageAndAFailedRecommit) {
  ZAV_FRESH([] {
    ResumeAfterTraps();
    char* p = static_cast<char*>(PgMemoryAlloc(3));
    // The second page is in the data area but does not start a block, and no walk back to the
    // start is made.
    std::string out = Capture(1, [&] { EXPECT_EQ(PgMemSetExec(p + kPgPageSize), 0); });
    EXPECT_EQ(out.find("No: PgMemSetExec() Error! - Warning Errno:"), 0u) << out;
    HostRecorder::Install();
    HostRecorder::failProtectAt = HostRecorder::protectCalls + 1;
    out = Capture(1, [&] { EXPECT_EQ(PgMemSetExec(p), 0); });
    EXPECT_EQ(out, "No: PgSetExec(1) Error! - Recommit Errno:22\n");
  });
}

}  // namespace
}  // namespace zav::mm::test
