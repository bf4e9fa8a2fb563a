// String blocks and pointer lists on allocator pages: where areas start,
// when a data page or an oversized area is taken, clearing and reuse, the
// page helpers, and the pointer list's pages, indexing, pops and resets.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/memory/heap_test_util.h"

namespace zav::mm::test {
namespace {

uint64_t At(const void* p) { return reinterpret_cast<uint64_t>(p); }

TEST(StrBlok, AreasFollowEachOtherFromTheHeaderPage) {
  StrBlok* b = StrBlokAlloc();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(At(b) % 4096, 0u);
  EXPECT_EQ(b->CurPage, At(b));
  EXPECT_EQ(b->FreeBytes, 4048u);
  char* first = static_cast<char*>(StrBlokAdd(b, 6));
  EXPECT_EQ(At(first), At(b) + 48);
  std::memcpy(first, "hello", 6);
  char* second = static_cast<char*>(StrBlokAdd(b, 10));
  EXPECT_EQ(second, first + 6);
  EXPECT_TRUE(AllZero(second, 10));
  EXPECT_EQ(StrBlokFirst(b), At(first));
  StrBlokSetFirst(b, 0x1234);
  EXPECT_EQ(StrBlokFirst(b), 0x1234u);
  StrBlokFree(b);
}

TEST(StrBlok, TheHeaderPageHoldsAt4047BytesInOneArea) {
  struct Case {
    uint64_t n;
    const char* where;  // "header", "data", "oversized"
  };
  for (const Case& c : {Case{4047, "header"}, Case{4048, "data"}, Case{4049, "oversized"},
                        Case{20000, "oversized"}}) {
    SCOPED_TRACE(c.n);
    StrBlok* b = StrBlokAlloc();
    uint64_t area = At(StrBlokAdd(b, c.n));
    if (std::strcmp(c.where, "header") == 0) {
      EXPECT_EQ(area, At(b) + 48);
      EXPECT_EQ(b->PageCount, 0u);
    } else if (std::strcmp(c.where, "data") == 0) {
      EXPECT_EQ(area, b->NextPage + 8);  // a data page's payload follows its link word
      EXPECT_EQ(b->CurPage, b->NextPage);
      EXPECT_EQ(b->PageCount, 1u);
      EXPECT_EQ(b->FreeBytes, 4088u - c.n);
    } else {
      EXPECT_EQ(area, b->BigList + 8);
      EXPECT_EQ(area % kPgPageSize, 8u);
      EXPECT_EQ(b->CurPage, At(b));
      static_cast<char*>(reinterpret_cast<void*>(area))[c.n - 1] = 1;  // the whole area is there
    }
    EXPECT_EQ(StrBlokFirst(b), area);
    StrBlokFree(b);
  }
}

TEST(StrBlok, ClearStartsOverAndReusesTheDataPages) {
  StrBlok* b = StrBlokAlloc();
  StrBlokAdd(b, 3000);
  void* onData = StrBlokAdd(b, 3000);
  uint64_t big = At(StrBlokAdd(b, 10000)) - 8;
  EXPECT_EQ(b->PageCount, 1u);
  std::memset(onData, 0x44, 3000);
  StrBlokClear(b);
  EXPECT_EQ(b->BigList, 0u);
  EXPECT_EQ(PgRunAllocated(big), 0);
  EXPECT_EQ(b->PageCount, 0u);
  EXPECT_EQ(b->First, 0u);
  EXPECT_EQ(At(StrBlokAdd(b, 100)), At(b) + 48);
  void* again = StrBlokAdd(b, 4000);  // overflows the header page: the old data page
  EXPECT_EQ(again, onData);
  EXPECT_TRUE(AllZero(again, 3000));
  EXPECT_EQ(b->PageCount, 0u);  // counted only when newly taken
  StrBlokAdd(b, 3000);          // a second data page is new
  EXPECT_EQ(b->PageCount, 1u);
  StrBlokFree(b);
}

// Whether the header page reads zero past the header.
bool HeaderPageClean(const StrBlok* b) { return AllZero(reinterpret_cast<const char*>(b + 1), 4048); }

// Each use hands out areas and writes every byte of them; a clear then
// leaves the header page as it was made, whatever the use before it (the
// header page alone, filled to its last byte, spilled into a data page or
// an oversized area, a short use after a long one), and the next use's
// areas read zero.
TEST(StrBlok, AClearLeavesTheHeaderPageAsItWasMadeWhateverTheUseBeforeIt) {
  struct Case {
    const char* name;
    std::vector<std::vector<uint64_t>> uses;  // the area sizes of each use, a clear after each
  };
  const Case cases[] = {
      {"nothing handed out", {{}}},
      {"a few small areas", {{6, 100, 7}}},
      {"the header page filled to its last byte", {{4000, 47}}},
      {"one byte short of the header page", {{4000, 46}}},
      {"spilled into a data page", {{3000, 3000}}},
      {"spilled into two data pages", {{4000, 4000, 4000, 10}}},
      {"an oversized area only", {{20000}}},
      {"a short use after one that spilled", {{3000, 3000}, {16}}},
      {"a short use after a full header page", {{4047}, {8, 8}}},
      {"a long use after a short one", {{16}, {2000, 2000, 2000}}},
      {"three uses growing", {{10}, {1000}, {3000, 3000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StrBlok* b = StrBlokAlloc();
    ASSERT_TRUE(HeaderPageClean(b));
    for (const std::vector<uint64_t>& use : c.uses) {
      for (uint64_t n : use) {
        char* area = static_cast<char*>(StrBlokAdd(b, n));
        ASSERT_NE(area, nullptr);
        EXPECT_TRUE(AllZero(area, n));
        std::memset(area, 0x5a, n);
      }
      StrBlokClear(b);
      EXPECT_TRUE(HeaderPageClean(b));
      EXPECT_EQ(b->CurPage, At(b));
      EXPECT_EQ(b->FreeBytes, 4048u);
    }
    StrBlokFree(b);
  }
}

// StrBlokTake hands out the area StrBlokAdd would, without clearing it:
// bytes written into the header page's room beforehand are still there,
// where StrBlokAdd's area reads zero.
TEST(StrBlok, TakeGivesTheAreaAddWouldWithoutClearingIt) {
  for (uint64_t n : {uint64_t{1}, uint64_t{16}, uint64_t{824}, uint64_t{4047}}) {
    SCOPED_TRACE(n);
    StrBlok* added = StrBlokAlloc();
    StrBlok* taken = StrBlokAlloc();
    for (StrBlok* b : {added, taken}) std::memset(reinterpret_cast<char*>(b) + 48, 0x5a, 4048);
    char* a = static_cast<char*>(StrBlokAdd(added, n));
    char* t = static_cast<char*>(StrBlokTake(taken, n));
    EXPECT_EQ(At(a) - At(added), At(t) - At(taken));
    EXPECT_EQ(added->FreeBytes, taken->FreeBytes);
    EXPECT_EQ(StrBlokFirst(added) - At(added), StrBlokFirst(taken) - At(taken));
    EXPECT_TRUE(AllZero(a, n));
    for (uint64_t i = 0; i < n; ++i) ASSERT_EQ(static_cast<unsigned char>(t[i]), 0x5a) << i;
    for (StrBlok* b : {added, taken}) {
      StrBlokClear(b);
      std::memset(reinterpret_cast<char*>(b) + 48, 0, 4048);
      StrBlokFree(b);
    }
  }
}

TEST(StrBlok, PageHelpers) {
  StrBlok* b = StrBlokAlloc();
  uint64_t inHeader = At(StrBlokAdd(b, 100));
  EXPECT_EQ(StrBlokNextData(inHeader), 0u);
  EXPECT_EQ(StrBlokPageEnd(inHeader), 2);
  uint64_t onData = At(StrBlokAdd(b, 4000));
  EXPECT_EQ(StrBlokNextData(inHeader), onData);
  EXPECT_EQ(StrBlokPageEnd(inHeader), 0);
  EXPECT_EQ(StrBlokPageEnd(At(b) + 4095), 1);
  EXPECT_EQ(StrBlokPageEnd(onData), 2);  // the last page of the chain
  StrBlokFree(b);
}

TEST(PtrList, The506thPushTakesASecondPageAndItsPopGivesItBack) {
  PtrList* l = PtrListAlloc();
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->FreeBytes, 4040u);
  EXPECT_EQ(l->PageCount, 1u);
  for (uint64_t i = 1; i <= 505; ++i) ASSERT_EQ(PtrListPush(l, i * 10), 1);
  EXPECT_EQ(l->FreeBytes, 0u);
  EXPECT_EQ(l->CurPage, At(l));
  ASSERT_EQ(PtrListPush(l, 5060), 1);
  const uint64_t second = l->NextPage;
  EXPECT_NE(second, 0u);
  EXPECT_EQ(l->CurPage, second);
  EXPECT_EQ(l->PageCount, 2u);
  EXPECT_EQ(reinterpret_cast<uint64_t*>(second)[0], At(l));  // its previous page
  EXPECT_EQ(reinterpret_cast<uint64_t*>(second)[2], 5060u);  // its first slot
  EXPECT_EQ(PtrListAt(l, 506), 5060u);
  EXPECT_EQ(PtrListAt(l, 505), 5050u);
  EXPECT_EQ(PtrListAt(l, 1), 10u);
  EXPECT_EQ(PtrListCount(l), 506u);
  EXPECT_EQ(PtrListPop(l), 5060u);
  EXPECT_EQ(l->CurPage, At(l));
  EXPECT_EQ(l->FreeBytes, 0u);
  EXPECT_EQ(l->NextPage, 0u);
  EXPECT_EQ(l->PageCount, 1u);
  EXPECT_EQ(PgRunAllocated(second), 0);
  EXPECT_EQ(PtrListPop(l), 5050u);
  EXPECT_EQ(l->FreeBytes, 8u);
  PtrListFree(l);
}

TEST(PtrList, IndexingAcrossSeveralPages) {
  PtrList* l = PtrListAlloc();
  const uint64_t n = 505 + 510 * 3 + 7;
  for (uint64_t i = 1; i <= n; ++i) ASSERT_EQ(PtrListPush(l, i), 1);
  EXPECT_EQ(l->PageCount, 5u);
  for (uint64_t i : {uint64_t{1}, uint64_t{505}, uint64_t{506}, uint64_t{1015}, uint64_t{1016},
                     uint64_t{2036}, n}) {
    EXPECT_EQ(PtrListAt(l, i), i);
  }
  PtrListSetAt(l, 1016, 77);
  EXPECT_EQ(PtrListAt(l, 1016), 77u);
  PtrListSetAt(l, 1016, 1016);
  for (uint64_t i = n; i >= 1; --i) ASSERT_EQ(PtrListPop(l), i);
  EXPECT_EQ(PtrListCount(l), 0u);
  EXPECT_EQ(l->PageCount, 1u);
  PtrListFree(l);
}

// Every index reads and writes its own pointer at each count the list
// shrinks to, also where emptied pages stay linked behind the current one
// (the slots near the top are reached back from the current page).
TEST(PtrList, IndexingAtEachCountAsTheListShrinks) {
  for (uint64_t keep : {uint64_t{0}, uint64_t{9}}) {
    PtrList* l = PtrListAlloc();
    PtrListSetKeep(l, keep);
    const uint64_t n = 505 + 510 * 6 + 3;
    for (uint64_t i = 1; i <= n; ++i) ASSERT_EQ(PtrListPush(l, i), 1);
    for (uint64_t count : {n, n - 3, uint64_t{505 + 510 * 4}, uint64_t{505 + 510 * 4 - 1}, uint64_t{505 + 510 + 1},
                           uint64_t{506}, uint64_t{505}, uint64_t{2}}) {
      while (PtrListCount(l) > count) PtrListPop(l);
      for (uint64_t i = 1; i <= count; ++i) ASSERT_EQ(PtrListAt(l, i), i) << "keep " << keep << " count " << count;
      PtrListSetAt(l, count, 7);
      ASSERT_EQ(PtrListAt(l, count), 7u);
      PtrListSetAt(l, count, count);
    }
    for (uint64_t i = 3; i <= 505 + 510 * 2; ++i) ASSERT_EQ(PtrListPush(l, i), 1);
    for (uint64_t i = 1; i <= 505 + 510 * 2; ++i) ASSERT_EQ(PtrListAt(l, i), i) << "keep " << keep << " pushed again";
    PtrListFree(l);
  }
}

TEST(PtrList, PopOnEmptyAndCounts) {
  PtrList* l = PtrListAlloc();
  EXPECT_EQ(PtrListPop(l), 0u);
  EXPECT_EQ(l->FreeBytes, 4040u);
  EXPECT_EQ(l->UsedBytes, 0u);
  for (int i = 0; i < 700; ++i) PtrListPush(l, 1);
  for (int i = 0; i < 300; ++i) PtrListPop(l);
  EXPECT_EQ(PtrListCount(l), 400u);
  PtrListFree(l);
}

TEST(PtrList, ResetEmptiesAndKeepsOnlyWhatKeepPagesAsks) {
  PtrList* l = PtrListAlloc();
  for (int i = 0; i < 2000; ++i) PtrListPush(l, 3);
  const uint64_t second = l->NextPage;
  PtrListReset(l);
  EXPECT_EQ(l->CurPage, At(l));
  EXPECT_EQ(l->FreeBytes, 4040u);
  EXPECT_EQ(l->UsedBytes, 0u);
  EXPECT_EQ(l->NextPage, 0u);
  EXPECT_EQ(l->PageCount, 1u);
  EXPECT_EQ(PgRunAllocated(second), 0);

  PtrListSetKeep(l, 2);
  for (int i = 0; i < 2000; ++i) PtrListPush(l, 3);
  const uint64_t kept = l->NextPage;
  PtrListReset(l);
  EXPECT_EQ(l->PageCount, 2u);
  EXPECT_EQ(l->NextPage, kept);
  for (int i = 0; i < 600; ++i) PtrListPush(l, 4);  // reuses the kept page
  EXPECT_EQ(l->CurPage, kept);
  EXPECT_EQ(l->PageCount, 2u);
  EXPECT_EQ(PtrListAt(l, 600), 4u);
  PtrListFree(l);
}

}  // namespace
}  // namespace zav::mm::test
