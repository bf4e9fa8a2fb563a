// Gates, the page cache, sealed pages and page allocation over store files
// in a scratch folder: gate arithmetic and the page check CRC, the file's
// growth at the first allocation, eviction at the cache limit, dirty
// write-back, sealing with tampering detected, gate page guards, and an
// allocation whose write fails.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "memory/pages.h"
#include "store/base/store_internal.h"
#include "tests/store/store_test_util.h"

namespace {

using zav_test::ReadBytes;
using zav_test::StoreTest;
using zav_test::U64At;
using zav_test::WriteBytes;

void* const kRaw = reinterpret_cast<void*>(~uintptr_t{0});
constexpr uint64_t kGatePageAt = 4096 + 16777216;  // gate page 1 of a store grown once

class PagesTest : public StoreTest {
 protected:
  // A new store with the given number of allocated pages, still open.
  zav::TUlmarLL* MakeStore(const std::string& name, uint64_t pages) {
    path_ = Path(name);
    zav::TUlmarLL* s = NewStore(&root_);
    EXPECT_EQ(s->Create(path_.c_str()), zav::kUlmarOk);
    for (uint64_t i = 1; i <= pages; ++i) EXPECT_EQ(s->AllocPage(), i);
    return s;
  }
  zav::TUlmarLL* Reopen(zav::TUlmarLL* s, int32_t readOnly = 0) {
    Drop(s);
    zav::TUlmarLL* t = NewStore(&again_, readOnly);
    EXPECT_EQ(t->Open(path_.c_str()), zav::kUlmarOk);
    return t;
  }
  // Pages past gate page 0 read after the pages behind it, so that a
  // give-back, which keeps the most recently used, lets gate page 0 go.
  static constexpr uint64_t kPastGateZero = 3 * zav::kGatesPerPage + 100;
  static void ReadPastGateZero(zav::TUlmarLL* s) {
    for (uint64_t n = zav::kGatesPerPage + 1; n <= kPastGateZero; ++n) ASSERT_NE(s->ReadCPage(n, nullptr), nullptr);
  }
  // A store of kPastGateZero pages, open again with room in the cache for
  // all of them, inside a transaction's work.
  zav::TUlmarLL* StoreInWork(const std::string& name) {
    zav::TUlmarLL* s = Reopen(MakeStore(name, kPastGateZero));
    s->ResidentPages = 2 * kPastGateZero;
    zav::ThreadOpenTransactions = 1;
    return s;
  }
  static zav::MemGate* Gate(zav::TUlmarLL* s, uint64_t page) {
    zav::GateCell* cell = s->ReadGatePage(zav::GateIndexOf(page));
    return cell == nullptr ? nullptr : &zav::MemGates(cell->GP)[zav::GateSlotOf(page)];
  }
  zav_test::PlainRootEntry root_;
  zav_test::PlainRootEntry again_;
  std::string path_;
};

TEST(GateArithmetic, PageNumbersToGatePagesAndSlots) {
  struct Case {
    uint64_t page, index, slot;
  } cases[] = {{1, 0, 0}, {507, 0, 506}, {508, 1, 0}, {1014, 1, 506}, {1015, 2, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(zav::GateIndexOf(c.page), c.index) << c.page;
    EXPECT_EQ(zav::GateSlotOf(c.page), c.slot) << c.page;
    EXPECT_EQ(zav::PageOfGate(c.index, c.slot), c.page);
  }
  EXPECT_GT(zav::GateIndexOf(0), uint64_t{2097149});  // page 0 lies beyond every table
}

TEST(GateArithmetic, PageCheckCrcUsesItsOwnConstant) {
  EXPECT_EQ(zav::StoreCrc(reinterpret_cast<const uint8_t*>("abc"), 3), 0x4A9FFACDu);
  EXPECT_EQ(zav::StoreCrc(nullptr, 0), 0u);
}

// The page check a bit at a time, as stored pages carry it: reflected,
// polynomial constant 0xEDB88820.
uint32_t BitwiseStoreCrc(const uint8_t* data, uint64_t length) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint64_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) != 0 ? (crc >> 1) ^ 0xEDB88820u : crc >> 1;
  }
  return ~crc;
}

// The table-driven check takes eight bytes a step and the rest one by one:
// every length around those steps, at every start alignment, over bytes of
// every value, gives the bit-by-bit value that stored pages carry.
TEST(GateArithmetic, PageCheckCrcMatchesItsBitByBitForm) {
  std::vector<uint8_t> bytes(4100);
  uint32_t x = 0x12345678u;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 23);
  }
  for (uint64_t start = 0; start < 8; ++start) {
    for (uint64_t n : {1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 255, 4092 - 8}) {
      EXPECT_EQ(zav::StoreCrc(bytes.data() + start, n), BitwiseStoreCrc(bytes.data() + start, n))
          << start << " " << n;
    }
  }
  const std::vector<uint8_t> zeros(4092, 0), ones(4092, 0xFF);
  EXPECT_EQ(zav::StoreCrc(zeros.data(), zeros.size()), BitwiseStoreCrc(zeros.data(), zeros.size()));
  EXPECT_EQ(zav::StoreCrc(ones.data(), ones.size()), BitwiseStoreCrc(ones.data(), ones.size()));
}

// A gate page's check is taken over its entries and then over the zero
// tail up to the check word without reading the tail. Over a table of
// writes (entry counts from none to full, entries of every byte value, the
// last entry changed alone) the value is byte-equal to the check over the
// whole page, and to the bit-by-bit one; tails of any length, in and past
// a page, match too.
TEST(GateArithmetic, AGatePagesCheckOverItsEntriesAndZeroTailIsTheWholePagesCheck) {
  uint32_t x = 0x9E3779B9u;
  auto next = [&x] {
    x = x * 1103515245u + 12345u;
    return static_cast<uint8_t>(x >> 23);
  };
  struct Write {
    uint64_t entries;
    uint8_t fill;  // 0: pseudo-random bytes, else every entry byte this value
  };
  const Write writes[] = {{0, 0}, {1, 0}, {1, 0xFF}, {2, 0}, {63, 0}, {64, 0x80}, {253, 0},
                          {254, 0x01}, {505, 0}, {506, 0xFF}, {507, 0}, {507, 0xFF}};
  for (const Write& w : writes) {
    std::vector<uint8_t> page(4096, 0);
    for (uint64_t i = 0; i < 36; ++i) page[i] = next();
    const uint64_t used = 36 + 8 * w.entries;
    for (uint64_t i = 36; i < used; ++i) page[i] = w.fill == 0 ? next() : w.fill;
    for (int change = 0; change < 2; ++change) {
      if (change == 1 && w.entries != 0) page[used - 8] ^= 0x5A;  // one word changed
      const uint32_t whole = zav::StoreCrc(page.data(), 4092);
      EXPECT_EQ(zav::StoreCrcWithZeroTail(page.data(), used, 4092 - used), whole) << w.entries;
      EXPECT_EQ(whole, BitwiseStoreCrc(page.data(), 4092)) << w.entries;
    }
  }
  for (uint64_t head : {0, 1, 7, 40}) {
    std::vector<uint8_t> run(12000, 0);
    for (uint64_t i = 0; i < head; ++i) run[i] = next();
    for (uint64_t zeros : {0, 1, 2, 3, 8, 255, 4095, 4096, 4097, 8192, 11000}) {
      EXPECT_EQ(zav::StoreCrcWithZeroTail(run.data(), head, zeros), zav::StoreCrc(run.data(), head + zeros))
          << head << " " << zeros;
    }
  }
}

TEST_F(PagesTest, FirstAllocationGrowsTheFileByTableGatePageAndPage) {
  zav::TUlmarLL* s = MakeStore("grow.ulm", 0);
  const uint64_t before = ReadBytes(path_).size();
  EXPECT_EQ(s->AllocPage(), 1u);
  std::vector<uint8_t> file = ReadBytes(path_);
  EXPECT_EQ(file.size(), before + 16777216 + 8192);
  EXPECT_EQ(U64At(file, 68), before);          // GateMono behind the header page
  EXPECT_EQ(U64At(file, 52), file.size());     // DbSize
  EXPECT_EQ(U64At(file, 76), 1u);              // LastGatePage
  EXPECT_EQ(file[before], 1);                  // the table's type
  EXPECT_EQ(U64At(file, before + 4), 16777216u);
  EXPECT_EQ(U64At(file, before + 12), 28u);    // one gate page listed
  EXPECT_EQ(U64At(file, before + 20), kGatePageAt);
  // The gate page: tagged, its CRC right, slot 0 mapping page 1.
  const uint8_t* gp = file.data() + kGatePageAt;
  EXPECT_EQ(gp[0], 2);
  EXPECT_EQ(zav_test::U16At(file, kGatePageAt + 2), 0xC72Cu);
  EXPECT_EQ(U64At(file, kGatePageAt + 4), 44u);
  EXPECT_EQ(U64At(file, kGatePageAt + 12), 1u);
  EXPECT_EQ(U64At(file, kGatePageAt + 36), kGatePageAt + 4096);
  uint32_t crc = 0;
  std::memcpy(&crc, gp + 4092, 4);
  EXPECT_EQ(crc, zav::StoreCrc(gp, 4092));
  // The bare page: flags 1, its own number.
  EXPECT_EQ(file[kGatePageAt + 4096 + 1], 1);
  EXPECT_EQ(U64At(file, kGatePageAt + 4096 + 20), 1u);
  EXPECT_EQ(s->AllocPage(), 2u);
  EXPECT_EQ(ReadBytes(path_).size(), file.size() + 4096);
}

// A free chain whose head is a page in use (its release lost while the
// header naming it was kept): the page is not handed out, the chain is let
// go, and the allocation takes a new page at the file's end.
TEST_F(PagesTest, AFreeChainHeadInUseIsLeftAloneAndTheFileGrows) {
  zav::TUlmarLL* s = MakeStore("live.ulm", 3);
  auto* live = static_cast<zav::StorePage*>(s->ReadCPage(2, nullptr));
  ASSERT_NE(live, nullptr);
  live->Type = zav::kPageObjectNext;
  live->Flags = zav::kPageFlagStable;
  ASSERT_EQ(s->WriteCPage(2, nullptr, 0), zav::kUlmarOk);
  s->Header()->FreeChainHead = 2;
  const uint64_t size = ReadBytes(path_).size();
  EXPECT_EQ(s->AllocPage(), 4u);
  EXPECT_EQ(s->Header()->FreeChainHead, 0u);
  EXPECT_EQ(ReadBytes(path_).size(), size + 4096);
  live = static_cast<zav::StorePage*>(s->ReadCPage(2, nullptr));
  ASSERT_NE(live, nullptr);
  EXPECT_EQ(live->Type, zav::kPageObjectNext);
  s = Reopen(s);
  EXPECT_EQ(s->Header()->FreeChainHead, 0u);
  EXPECT_EQ(s->AllocPage(), 5u);
}

TEST_F(PagesTest, AFullGatePageLeadsToTheNext) {
  zav::TUlmarLL* s = MakeStore("full.ulm", 507);
  EXPECT_EQ(s->AllocPage(), 508u);
  s = Reopen(s);
  auto* page = static_cast<zav::StorePage*>(s->ReadCPage(508, nullptr));
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->SelfPage, 508u);
  page = static_cast<zav::StorePage*>(s->ReadCPage(507, nullptr));
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->SelfPage, 507u);
}

// The close gives back every gate page it loaded and looks at no cell of
// the table past those it lists: the table has room for two million gates,
// and reading its empty cells would map each of its 16384 pages (counted
// here as the process's minor page faults during the close).
TEST_F(PagesTest, TheCloseReleasesEveryLoadedGatePageWithoutWalkingTheEmptyTable) {
  zav::TUlmarLL* s = MakeStore("release.ulm", 508);
  s = Reopen(s);
  for (const uint64_t n : {uint64_t{1}, uint64_t{508}}) ASSERT_NE(s->ReadCPage(n, nullptr), nullptr) << n;
  ASSERT_NE(zav::GateCells(s->MmAdrGateMono)[0].GP, nullptr);
  ASSERT_NE(zav::GateCells(s->MmAdrGateMono)[1].GP, nullptr);
  const int64_t released = zav::ReleasedGatePages;
  rusage before = {};
  ASSERT_EQ(getrusage(RUSAGE_SELF, &before), 0);
  ASSERT_EQ(s->Close(), zav::kUlmarOk);
  rusage after = {};
  ASSERT_EQ(getrusage(RUSAGE_SELF, &after), 0);
  EXPECT_EQ(zav::ReleasedGatePages - released, 2);
  EXPECT_LT(after.ru_minflt - before.ru_minflt, 4096);
}

// The open reads the gate table's cells in use, also past its first page,
// and leaves the room behind them empty.
TEST_F(PagesTest, AnOpenReadsEveryGateCellInUseAndNoMore) {
  zav::TUlmarLL* s = MakeStore("cells.ulm", 1);
  Drop(s);
  std::vector<uint8_t> file = ReadBytes(path_);
  const uint64_t table = U64At(file, 68);
  // 700 cells in use, so the list runs past the table's first page: the
  // first still names gate page 1, the last names it too.
  constexpr uint64_t kCells = 700;
  const uint64_t endOff = zav::kGateTableHeaderBytes + 8 * kCells;
  std::memcpy(&file[table + 12], &endOff, 8);
  std::memcpy(&file[table + zav::kGateTableHeaderBytes + 8 * (kCells - 1)], &kGatePageAt, 8);
  WriteBytes(path_, file);
  zav::TUlmarLL* t = NewStore(&again_);
  ASSERT_EQ(t->Open(path_.c_str()), zav::kUlmarOk);
  auto* page = static_cast<zav::StorePage*>(t->ReadCPage(1, nullptr));
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->SelfPage, 1u);
  ASSERT_NE(t->MmAdrGateMono, nullptr);
  EXPECT_EQ(t->GMaxCells, static_cast<int32_t>((16777216 - zav::kGateTableHeaderBytes) / 8));
  const zav::GateCell* cells = zav::GateCells(t->MmAdrGateMono);
  EXPECT_EQ(cells[0].Adr, kGatePageAt);
  for (const uint64_t i : {uint64_t{1}, uint64_t{510}, kCells - 2, kCells, kCells + 1, uint64_t{100000}}) {
    EXPECT_EQ(cells[i].Adr, 0u) << i;
  }
  EXPECT_EQ(cells[kCells - 1].Adr, kGatePageAt);
  Drop(t);
}

TEST_F(PagesTest, ReadOfPageZeroAndOfAnUnmappedGate) {
  zav::TUlmarLL* s = MakeStore("zero.ulm", 2);
  EXPECT_EQ(s->ReadCPage(0, nullptr), nullptr);
  EXPECT_EQ(UlmarLastStatus, zav::kUlmarOutOfRange);
  EXPECT_EQ(s->ReadCPage(3, nullptr), nullptr);  // a gate not in use yet
  EXPECT_EQ(UlmarLastStatus, zav::kUlmarOk);
  EXPECT_EQ(s->ReadCPage(508, nullptr), nullptr);  // a gate page not made yet
  EXPECT_EQ(UlmarLastStatus, zav::kUlmarBadGate);
  int64_t flag = 7;
  EXPECT_EQ(s->IsPageEncrypted(0, &flag), zav::kUlmarOutOfRange);
  EXPECT_EQ(s->IsPageEncrypted(1, &flag), zav::kUlmarOk);
  EXPECT_EQ(flag, 0);
}

TEST_F(PagesTest, WritesGoThroughAndSelfNumbersAreRepaired) {
  zav::TUlmarLL* s = MakeStore("write.ulm", 2);
  auto* page = static_cast<uint8_t*>(s->ReadCPage(2, nullptr));
  ASSERT_NE(page, nullptr);
  page[0] = 6;
  page[500] = 0xAB;
  EXPECT_EQ(s->WriteCPage(2, nullptr, 2), zav::kUlmarOk);
  std::vector<uint8_t> file = ReadBytes(path_);
  const uint64_t at = kGatePageAt + 2 * 4096;
  EXPECT_EQ(file[at + 500], 0xAB);
  // A wrong own number in the file is corrected in memory and in the file.
  s = Reopen(s);
  file = ReadBytes(path_);
  file[at + 20] = 99;
  WriteBytes(path_, file);
  page = static_cast<uint8_t*>(s->ReadCPage(2, nullptr));
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(U64At(std::vector<uint8_t>(page, page + 4096), 20), 2u);
  EXPECT_EQ(U64At(ReadBytes(path_), at + 20), 2u);
}

TEST_F(PagesTest, ReadOnlyStoreRefusesWritesAndRepairsOnlyInMemory) {
  zav::TUlmarLL* s = MakeStore("ro.ulm", 1);
  Drop(s);
  std::vector<uint8_t> file = ReadBytes(path_);
  const uint64_t at = kGatePageAt + 4096;
  file[at + 20] = 42;
  WriteBytes(path_, file);
  zav::TUlmarLL* t = NewStore(&again_, 1);
  ASSERT_EQ(t->Open(path_.c_str()), zav::kUlmarOk);
  auto* page = static_cast<uint8_t*>(t->ReadCPage(1, nullptr));
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page[20], 1);
  page[300] = 1;
  EXPECT_EQ(t->WriteCPage(1, nullptr, 0), zav::kUlmarReadOnlyRefused);
  EXPECT_EQ(t->AllocPage(), 0u);
  EXPECT_EQ(UlmarLastStatus, zav::kUlmarReadOnlyRefused);
  ASSERT_EQ(t->Close(), zav::kUlmarOk);
  EXPECT_EQ(ReadBytes(path_), file);
}

TEST_F(PagesTest, EvictionAtTheLimitTakesTheLeastRecentlyUsed) {
  zav::TUlmarLL* s = MakeStore("evict.ulm", 260);
  s = Reopen(s);
  s->CacheLimit = 1048576;
  for (uint64_t n = 1; n <= 256; ++n) ASSERT_NE(s->ReadCPage(n, nullptr), nullptr);
  EXPECT_EQ(s->CacheBytes, 1048576u);
  ASSERT_NE(s->ReadCPage(1, nullptr), nullptr);  // a hit: page 1 is the newest now
  ASSERT_NE(s->ReadCPage(257, nullptr), nullptr);
  EXPECT_EQ(Gate(s, 2)->Cache, nullptr);
  EXPECT_NE(Gate(s, 1)->Cache, nullptr);
  EXPECT_NE(Gate(s, 3)->Cache, nullptr);
  EXPECT_EQ(s->CacheBytes, 1048576u);
  // A dirty page is written at its eviction, its dirty bit kept in the file.
  auto* page = static_cast<uint8_t*>(s->ReadCPage(3, nullptr));
  ASSERT_NE(page, nullptr);
  page[1] |= 0x80;
  page[1000] = 0x5C;
  for (uint64_t n = 4; n <= 260; ++n) ASSERT_NE(s->ReadCPage(n, nullptr), nullptr);
  EXPECT_EQ(Gate(s, 3)->Cache, nullptr);
  std::vector<uint8_t> file = ReadBytes(path_);
  EXPECT_EQ(file[kGatePageAt + 3 * 4096 + 1] & 0x80, 0x80);
  EXPECT_EQ(file[kGatePageAt + 3 * 4096 + 1000], 0x5C);
}

// The host pages of [a, a + bytes) that are resident in memory.
uint64_t ResidentHostPages(const void* a, uint64_t bytes) {
  const uint64_t host = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> in((bytes + host - 1) / host);
  EXPECT_EQ(mincore(const_cast<void*>(a), bytes, in.data()), 0);
  uint64_t n = 0;
  for (unsigned char c : in) n += c & 1;
  return n;
}

// A page buffer sits in a larger unit of the page allocator. Buffers that
// are freed at eviction and taken again for the next load must hold no
// more memory than the store page they carry, and the buffers freed at
// close must give theirs back.
TEST_F(PagesTest, CacheBuffersHoldNoMoreMemoryThanTheirPageThroughEvictionsAndClose) {
  const uint64_t host = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  const uint64_t perPage = (zav::kStorePageBytes + host - 1) / host;
  struct Case {
    uint64_t limitPages;
    uint64_t pages;
    int passes;
  };
  const Case cases[] = {{1, 40, 1}, {16, 100, 3}, {64, 300, 2}, {300, 300, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "limit " << c.limitPages << " pages " << c.pages);
    zav::TUlmarLL* s = MakeStore("resident" + std::to_string(c.limitPages) + ".ulm", c.pages);
    s = Reopen(s);
    s->CacheLimit = c.limitPages * zav::kStorePageBytes;
    for (int pass = 0; pass < c.passes; ++pass) {
      for (uint64_t n = 1; n <= c.pages; ++n) ASSERT_NE(s->ReadCPage(n, nullptr), nullptr);
    }
    std::vector<const uint8_t*> buffers;
    for (auto* e = static_cast<zav::PageCacheEntry*>(s->CacheHead); e != nullptr; e = e->Next) {
      if (e->Buffer != nullptr) buffers.push_back(e->Buffer);
    }
    EXPECT_EQ(buffers.size(), c.limitPages);
    uint64_t resident = 0;
    for (const uint8_t* b : buffers) resident += ResidentHostPages(b, zav::kPgPageSize);
    EXPECT_LE(resident, buffers.size() * perPage);
    // Every page still reads back its own number.
    for (uint64_t n = c.pages - c.limitPages + 1; n <= c.pages; ++n) {
      auto* page = static_cast<zav::StorePage*>(s->ReadCPage(n, nullptr));
      ASSERT_NE(page, nullptr);
      EXPECT_EQ(page->SelfPage, n);
    }
    Drop(s);
    resident = 0;
    for (const uint8_t* b : buffers) resident += ResidentHostPages(b, zav::kPgPageSize);
    EXPECT_EQ(resident, 0u);
  }
}

// A transaction that writes more pages than the set of kept pages holds
// has them written out on the way; between operations the cache then gives
// back the buffers of the clean pages it has not used for long. What it
// gives back is in the file, or still kept: every page reads its last bytes
// again, a dirty page stays with its change, and a buffer given back holds
// no memory until a later load takes it again.
TEST_F(PagesTest, PagesWrittenOutOnTheWayAreGivenBackAndReadAgainWithTheirBytes) {
  const uint64_t host = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  const uint64_t pages = zav::kCacheResidentAfterWrite + 700;
  zav::TUlmarLL* s = MakeStore("giveback.ulm", pages);
  s = Reopen(s);
  // Every page walked stays loaded until the give-back.
  s->ResidentPages = 2 * pages;
  auto* dirty = static_cast<uint8_t*>(s->ReadCPage(1, nullptr));
  ASSERT_NE(dirty, nullptr);
  dirty[1] |= 0x80;
  dirty[2000] = 0xA5;
  zav::ThreadOpenTransactions = 1;
  auto mark = [](uint64_t n, int round) { return static_cast<uint8_t>(n * 3 + round); };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    for (uint64_t n = 2; n <= pages; ++n) {
      auto* page = static_cast<uint8_t*>(s->ReadCPage(n, nullptr));
      ASSERT_NE(page, nullptr);
      page[1000] = mark(n, round);
      ASSERT_EQ(s->WriteCPage(n, nullptr, 0), zav::kUlmarOk);
    }
    EXPECT_EQ(s->GiveBackDue, 1);
    std::vector<const uint8_t*> old;
    for (auto* e = static_cast<zav::PageCacheEntry*>(s->CacheTail); e != nullptr && old.size() < 300; e = e->Prev) {
      if (e->Buffer != nullptr && e->PageNo != 1) old.push_back(e->Buffer);
    }
    s->GiveBackWrittenPages();
    EXPECT_EQ(s->GiveBackDue, 0);
    uint64_t buffers = 0;
    for (auto* e = static_cast<zav::PageCacheEntry*>(s->CacheHead); e != nullptr; e = e->Next) {
      if (e->Buffer != nullptr) ++buffers;
    }
    EXPECT_EQ(buffers, zav::kCacheResidentAfterWrite + 1);
    ASSERT_NE(Gate(s, 1)->Cache, nullptr);
    ASSERT_EQ(Gate(s, 1)->Cache->Buffer, dirty);
    EXPECT_EQ(dirty[2000], 0xA5);
    EXPECT_EQ(Gate(s, 2)->Cache, nullptr);
    EXPECT_GE(s->SpareCount, old.size());
    uint64_t resident = 0;
    for (const uint8_t* b : old) resident += ResidentHostPages(b, host);
    EXPECT_EQ(resident, 0u);
    for (uint64_t n = 2; n <= pages; ++n) {
      auto* page = static_cast<zav::StorePage*>(s->ReadCPage(n, nullptr));
      ASSERT_NE(page, nullptr) << n;
      EXPECT_EQ(page->SelfPage, n);
      EXPECT_EQ(reinterpret_cast<uint8_t*>(page)[1000], mark(n, round)) << n;
    }
  }
  EXPECT_EQ(zav::store_detail::WriteDeferredPages(s), zav::kUlmarOk);
  zav::ThreadOpenTransactions = 0;
  zav::ThreadFlushOwed = 0;
  EXPECT_EQ(s->GiveBackDue, 0);
  s = Reopen(s);
  for (uint64_t n = 2; n <= pages; ++n) {
    auto* page = static_cast<uint8_t*>(s->ReadCPage(n, nullptr));
    ASSERT_NE(page, nullptr) << n;
    EXPECT_EQ(page[1000], mark(n, 1)) << n;
  }
  Drop(s);
}

// A load at the limit takes the evicted entry's buffer: loads that evict
// neither free nor allocate pages, and each still reads its own page.
TEST_F(PagesTest, ALoadAtTheLimitTakesTheEvictedBuffer) {
  zav::TUlmarLL* s = MakeStore("handover.ulm", 300);
  s = Reopen(s);
  s->CacheLimit = 32 * zav::kStorePageBytes;
  for (uint64_t n = 1; n <= 300; ++n) ASSERT_NE(s->ReadCPage(n, nullptr), nullptr);
  const int64_t netPages = zav::CacheNetPages;
  const uint64_t pageOps = PgOpCount;
  for (int pass = 0; pass < 2; ++pass) {
    for (uint64_t n = 1; n <= 300; ++n) {
      auto* page = static_cast<zav::StorePage*>(s->ReadCPage(n, nullptr));
      ASSERT_NE(page, nullptr);
      EXPECT_EQ(page->SelfPage, n);
    }
  }
  EXPECT_EQ(PgOpCount, pageOps);
  EXPECT_EQ(zav::CacheNetPages, netPages);
  EXPECT_EQ(s->CacheBytes, 32 * zav::kStorePageBytes);
}

// Past the resident bound a load takes the buffer of the least recently
// used clean page, far below the limit: a walk over more pages than the
// bound, each read once, leaves the cache at the bound with no more asked
// of the page allocator, and every page reads its own bytes. A dirty page
// at the far end is passed over and keeps its change. Walked again and
// again, the pages come back to loads that the bound made them lose: the
// bound grows a step at a time, no further than they need, and once they
// fit a walk reads nothing more.
TEST_F(PagesTest, LoadsPastTheResidentBoundTakeCleanBuffersUntilTheWalkedPagesFit) {
  const uint64_t pages = zav::kCacheResidentPages + 400;
  zav::TUlmarLL* s = MakeStore("resident.ulm", pages);
  s = Reopen(s);
  ASSERT_GT(s->CacheLimit, 4 * zav::kCacheResidentPages * zav::kStorePageBytes);
  auto* dirty = static_cast<uint8_t*>(s->ReadCPage(1, nullptr));
  ASSERT_NE(dirty, nullptr);
  dirty[1] |= 0x80;
  dirty[2000] = 0xA5;
  auto walk = [&] {
    for (uint64_t n = 2; n <= pages; ++n) {
      auto* page = static_cast<zav::StorePage*>(s->ReadCPage(n, nullptr));
      ASSERT_NE(page, nullptr) << n;
      EXPECT_EQ(page->SelfPage, n);
    }
  };
  auto buffers = [&] {
    uint64_t held = 0;
    for (auto* e = static_cast<zav::PageCacheEntry*>(s->CacheHead); e != nullptr; e = e->Next) {
      if (e->Buffer != nullptr) ++held;
    }
    return held;
  };
  auto dirtyKept = [&] {
    ASSERT_NE(Gate(s, 1)->Cache, nullptr);
    ASSERT_EQ(Gate(s, 1)->Cache->Buffer, dirty);
    EXPECT_EQ(dirty[2000], 0xA5);
  };
  // Pages read once each: the bound holds.
  (void)s->ReadCPage(2, nullptr);
  const uint64_t firstOps = PgOpCount;
  walk();
  EXPECT_EQ(buffers(), zav::kCacheResidentPages);
  EXPECT_EQ(s->CacheBytes, zav::kCacheResidentPages * zav::kStorePageBytes);
  EXPECT_EQ(s->ResidentPages, zav::kCacheResidentPages);
  // A buffer for each page up to the bound, and the gate pages' loads.
  EXPECT_LT(PgOpCount - firstOps, zav::kCacheResidentPages + 100);
  dirtyKept();
  // The same pages again and again: they come to fit. The hot part keeps
  // most of them from the second walk on, so fewer loads come back to
  // pages the bound took, and the rounds that grow it take more walks.
  for (int pass = 0; pass < 40 && buffers() < pages; ++pass) walk();
  const uint64_t steps = (pages - zav::kCacheResidentPages + zav::kCacheResidentStep - 1) / zav::kCacheResidentStep;
  EXPECT_EQ(s->ResidentPages, zav::kCacheResidentPages + steps * zav::kCacheResidentStep);
  EXPECT_EQ(buffers(), pages);
  const int64_t loads = zav::CacheLoadCount;
  walk();
  EXPECT_EQ(zav::CacheLoadCount, loads);
  dirtyKept();
  Drop(s);
}

// Loads that a bound of at most kCacheResidentMost would not spare leave
// the bound as it is (it once grew until it held every page): loads spread
// at random over eight times as many pages as the bound, which come back to
// pages the bound took as often long after it took them as soon after, and
// walk after walk over more pages than that most. Every load reads its own
// page.
TEST_F(PagesTest, LoadsThatNoBoundWithinItsMostWouldSpareLeaveItAsItIs) {
  const uint64_t pages = 8 * zav::kCacheResidentPages;
  ASSERT_GT(pages, zav::kCacheResidentMost + zav::kCacheResidentStep);
  zav::TUlmarLL* s = MakeStore("spread.ulm", pages);
  s = Reopen(s);
  auto load = [&](uint64_t n) {
    auto* page = static_cast<zav::StorePage*>(s->ReadCPage(n, nullptr));
    ASSERT_NE(page, nullptr) << n;
    ASSERT_EQ(page->SelfPage, n);
  };
  uint64_t x = 12345;
  for (uint64_t i = 0; i < 40 * zav::kCacheTakeRound; ++i) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    load(1 + (x >> 33) % pages);
  }
  EXPECT_EQ(s->ResidentPages, zav::kCacheResidentPages);
  EXPECT_EQ(s->CacheBytes, zav::kCacheResidentPages * zav::kStorePageBytes);
  // From a bound the walks' pages would pass by less than a bound of the
  // most could hold more (below the cap, so that it could grow).
  const uint64_t bound = zav::kCacheResidentCap - 2 * zav::kCacheResidentStep;
  s->ResidentPages = bound;
  for (int pass = 0; pass < 12; ++pass) {
    for (uint64_t n = 1; n <= zav::kCacheResidentMost + zav::kCacheResidentStep; ++n) load(n);
  }
  EXPECT_EQ(s->ResidentPages, bound);
  EXPECT_EQ(s->CacheBytes, bound * zav::kStorePageBytes);
  Drop(s);
}

// Walks over a set of pages that a bound within the most would hold, but
// larger than the cap, grow the bound to the cap and no further; the
// walks then keep loading what the cap leaves out.
TEST_F(PagesTest, WalksOverMoreThanTheCapGrowTheBoundToTheCapAndNoFurther) {
  const uint64_t pages = zav::kCacheResidentCap + 200;
  ASSERT_LT(pages, zav::kCacheResidentMost);
  zav::TUlmarLL* s = MakeStore("cap.ulm", pages);
  s = Reopen(s);
  int64_t loads = 0;
  for (int pass = 0; pass < 40; ++pass) {
    loads = zav::CacheLoadCount;
    for (uint64_t n = 1; n <= pages; ++n) ASSERT_NE(s->ReadCPage(n, nullptr), nullptr) << n;
    loads = zav::CacheLoadCount - loads;
  }
  EXPECT_EQ(s->ResidentPages, zav::kCacheResidentCap);
  EXPECT_EQ(s->CacheBytes, zav::kCacheResidentCap * zav::kStorePageBytes);
  EXPECT_GT(loads, 0);
  EXPECT_LE(static_cast<uint64_t>(loads), pages - zav::kCacheResidentCap * 9 / 10);
  Drop(s);
}

// The pages holding buffers in the hot and in the cold part of the use
// list, each from its front. On the way it checks the list against the
// table of hot entries, and its links both ways.
struct CacheParts {
  std::vector<uint64_t> hot;
  std::vector<uint64_t> cold;
};
CacheParts PartsOf(const zav::TUlmarLL* s) {
  CacheParts parts;
  bool cold = false;
  uint64_t hot = 0;
  uint64_t forward = 0;
  for (auto* e = static_cast<zav::PageCacheEntry*>(s->CacheHead); e != nullptr; e = e->Next, ++forward) {
    if (e == s->ColdHead) cold = true;
    EXPECT_EQ(s->FindHot(e) != nullptr, !cold) << e->PageNo;
    if (!cold) ++hot;
    if (e->Buffer != nullptr) (cold ? parts.cold : parts.hot).push_back(e->PageNo);
  }
  EXPECT_EQ(hot, s->HotCount);
  EXPECT_EQ(s->ColdHead == nullptr, parts.cold.empty());
  uint64_t backward = 0;
  for (auto* e = static_cast<zav::PageCacheEntry*>(s->CacheTail); e != nullptr; e = e->Prev) ++backward;
  EXPECT_EQ(backward, forward);
  return parts;
}

std::vector<uint64_t> Pages(uint64_t from, uint64_t to) {
  std::vector<uint64_t> pages;
  for (uint64_t n = from;; n = from < to ? n + 1 : n - 1) {
    pages.push_back(n);
    if (n == to) break;
  }
  return pages;
}

// Walks over the pages of a store with a bound of ten buffers: which pages
// go hot or cold, which give their buffers, and what the last walk loads.
TEST_F(PagesTest, WalksPastTheBoundKeepThePagesTheyComeBackToAndLetPagesReadOncePass) {
  struct Walk {
    uint64_t first, last;  // read in that order, one by one
  };
  struct Case {
    const char* what;
    std::vector<Walk> walks;
    std::vector<uint64_t> hot, cold;
    int64_t lastLoads;
  };
  const Case cases[] = {
      {"pages read once go cold, the newest in front", {{1, 5}}, {}, Pages(5, 1), 5},
      {"past the bound the cold part's end gives its buffer", {{1, 12}}, {}, Pages(12, 3), 12},
      {"a page the bound took lately comes back hot", {{1, 12}, {1, 1}}, {1}, Pages(12, 4), 1},
      {"a walk once over many pages leaves the hot pages, read again without a load",
       {{1, 12}, {1, 2}, {100, 150}, {1, 2}},
       {2, 1},
       Pages(150, 143),
       0},
      {"a hit moves an entry to the front of its own part",
       {{1, 12}, {1, 2}, {1, 1}, {7, 7}},
       {1, 2},
       {7, 12, 11, 10, 9, 8, 6, 5},
       0},
      {"the hot part holds nine in ten of the bound: past that a page taken lately goes cold",
       {{1, 20}, {1, 10}},
       Pages(9, 1),
       {10},
       10},
      {"unless the hot part's oldest went unused for eight bounds' loads: it goes to the cold end and gives its "
       "buffer",
       {{1, 20}, {1, 10}, {200, 299}, {11, 11}},
       {11, 9, 8, 7, 6, 5, 4, 3, 2},
       {299},
       1},
  };
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zav::TUlmarLL* s = MakeStore("walks" + std::to_string(made++) + ".ulm", 300);
    s = Reopen(s);
    s->ResidentPages = 10;
    int64_t loads = 0;
    for (const Walk& w : c.walks) {
      loads = zav::CacheLoadCount;
      for (uint64_t n : Pages(w.first, w.last)) {
        auto* page = static_cast<zav::StorePage*>(s->ReadCPage(n, nullptr));
        ASSERT_NE(page, nullptr) << n;
        ASSERT_EQ(page->SelfPage, n);
      }
      loads = zav::CacheLoadCount - loads;
    }
    const CacheParts parts = PartsOf(s);
    EXPECT_EQ(parts.hot, c.hot);
    EXPECT_EQ(parts.cold, c.cold);
    EXPECT_EQ(loads, c.lastLoads);
    EXPECT_EQ(s->ResidentPages, 10u);
    Drop(s);
  }
}

// Entries that leave the cache leave the hot part's table with them: a
// give-back past the first kCacheResidentAfterWrite buffers, a page's
// release, and close. Pages loaded again after that go cold, as pages the
// bound never took.
TEST_F(PagesTest, PagesLeavingTheCacheLeaveTheHotPart) {
  const uint64_t bound = 2000;
  const uint64_t hot = 1500;
  zav::TUlmarLL* s = MakeStore("hotleave.ulm", bound + hot);
  s = Reopen(s);
  s->ResidentPages = bound;
  for (uint64_t n = 1; n <= bound + hot; ++n) ASSERT_NE(s->ReadCPage(n, nullptr), nullptr);
  for (uint64_t n = 1; n <= hot; ++n) ASSERT_NE(s->ReadCPage(n, nullptr), nullptr);
  CacheParts parts = PartsOf(s);
  EXPECT_EQ(parts.hot, Pages(hot, 1));
  EXPECT_EQ(parts.cold.size(), bound - hot);
  s->GiveBackWrittenPages();
  parts = PartsOf(s);
  const uint64_t kept = zav::kCacheResidentAfterWrite;
  EXPECT_EQ(parts.hot, Pages(hot, hot - kept + 1));
  EXPECT_TRUE(parts.cold.empty());
  for (uint64_t n = 1; n <= 10; ++n) ASSERT_NE(s->ReadCPage(n, nullptr), nullptr);
  ASSERT_EQ(s->FreePage(hot, 0), zav::kUlmarOk);
  ASSERT_EQ(s->FreePage(hot - 5, 0), zav::kUlmarOk);
  parts = PartsOf(s);
  std::vector<uint64_t> left;
  for (uint64_t n = hot - 1; n > hot - kept; --n) {
    if (n != hot - 5) left.push_back(n);
  }
  EXPECT_EQ(parts.hot, left);
  EXPECT_EQ(parts.cold, Pages(10, 1));
  s = Reopen(s);
  EXPECT_EQ(s->HotCount, 0u);
  EXPECT_EQ(s->ColdHead, nullptr);
  Drop(s);
}

// A give-back that leaves none of a gate page's pages loaded releases the
// gate page too, as eviction does; it is loaded again when next needed.
TEST_F(PagesTest, GivingBackEveryPageOfAGatePageReleasesIt) {
  const uint64_t pages = zav::kCacheResidentAfterWrite + 600;
  zav::TUlmarLL* s = MakeStore("gpgive.ulm", pages);
  s = Reopen(s);
  s->ResidentPages = 2 * pages;
  for (uint64_t n = 1; n <= pages; ++n) ASSERT_NE(s->ReadCPage(n, nullptr), nullptr);
  zav::GateCell* first = &zav::GateCells(s->MmAdrGateMono)[0];
  ASSERT_NE(first->GP, nullptr);
  const int64_t released = zav::ReleasedGatePages;
  s->GiveBackWrittenPages();
  EXPECT_EQ(first->CachedPages, 0);
  EXPECT_EQ(first->GP, nullptr);
  EXPECT_EQ(zav::ReleasedGatePages, released + 1);
  EXPECT_NE(zav::GateCells(s->MmAdrGateMono)[zav::GateIndexOf(pages)].GP, nullptr);
  auto* page = static_cast<zav::StorePage*>(s->ReadCPage(3, nullptr));
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->SelfPage, 3u);
  EXPECT_NE(first->GP, nullptr);
  Drop(s);
}

TEST_F(PagesTest, EvictingTheLastPageOfAGatePageReleasesIt) {
  zav::TUlmarLL* s = MakeStore("gprel.ulm", 509);
  s = Reopen(s);
  s->CacheLimit = 4096;
  ASSERT_NE(s->ReadCPage(508, nullptr), nullptr);
  zav::GateCell* cell = &zav::GateCells(s->MmAdrGateMono)[1];
  EXPECT_NE(cell->GP, nullptr);
  ASSERT_NE(s->ReadCPage(1, nullptr), nullptr);
  EXPECT_EQ(cell->GP, nullptr);
  EXPECT_EQ(cell->CachedPages, 0);
  ASSERT_NE(s->ReadCPage(509, nullptr), nullptr);  // loaded again when needed
  EXPECT_NE(cell->GP, nullptr);
}

// A page made an object's first page and sealed under a context.
struct KeyContext {
  uint8_t Key[32];
};

class SealedPagesTest : public PagesTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(SealedPagesTest, SealedPagesOpenOnlyUnderTheirContextAndTamperingIsDetected) {
  zav::TUlmarLL* s = MakeStore("sealed.ulm", 2);
  s->PageFormat = GetParam();
  KeyContext k{};
  KeyContext other{};
  for (int i = 0; i < 32; ++i) {
    k.Key[i] = static_cast<uint8_t>(i + 1);
    other.Key[i] = static_cast<uint8_t>(i + 2);
  }
  auto* page = static_cast<uint8_t*>(s->ReadCPage(2, nullptr));
  ASSERT_NE(page, nullptr);
  page[0] = 6;
  for (int i = 146; i < 4064; ++i) page[i] = static_cast<uint8_t>(i * 7);
  std::vector<uint8_t> plain(page, page + 4096);
  ASSERT_EQ(s->WriteCPage(2, &k, 0), zav::kUlmarOk);
  EXPECT_EQ(page[1] & 0x50, 0x50);
  const uint64_t at = kGatePageAt + 2 * 4096;
  std::vector<uint8_t> file = ReadBytes(path_);
  EXPECT_EQ(file[at + 1] & 0x50, 0x10);
  EXPECT_NE(std::memcmp(file.data() + at + 160, plain.data() + 160, 3904), 0);
  EXPECT_EQ(s->WriteCPage(2, nullptr, 0), zav::kUlmarMarked);
  EXPECT_EQ(s->WriteCPage(2, &other, 0), zav::kUlmarMarked);
  // The same content written again gives another image.
  ASSERT_EQ(s->WriteCPage(2, &k, 0), zav::kUlmarOk);
  EXPECT_NE(ReadBytes(path_), file);
  int64_t flag = 0;
  EXPECT_EQ(s->IsPageEncrypted(2, &flag), zav::kUlmarOk);
  EXPECT_EQ(flag, 1);

  s = Reopen(s);
  s->PageFormat = GetParam();
  EXPECT_EQ(s->ReadCPage(2, nullptr), nullptr);
  EXPECT_EQ(UlmarLastStatus, zav::kUlmarMarked);
  auto* sealed = static_cast<uint8_t*>(s->ReadCPage(2, kRaw));
  ASSERT_NE(sealed, nullptr);
  EXPECT_EQ(sealed[0], 6);
  EXPECT_EQ(U64At(std::vector<uint8_t>(sealed, sealed + 4096), 20), 2u);
  EXPECT_EQ(s->WriteCPage(2, kRaw, 0), zav::kUlmarNotCached);
  auto* opened = static_cast<uint8_t*>(s->ReadCPage(2, &k));
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(opened[1] & 0x50, 0x50);
  EXPECT_EQ(std::memcmp(opened + 146, plain.data() + 146, 4064 - 146), 0);
  EXPECT_EQ(s->ReadCPage(2, &other), nullptr);
  EXPECT_EQ(UlmarLastStatus, zav::kUlmarCheckFailed);
  EXPECT_EQ(s->ReadCPage(2, nullptr), nullptr);
  EXPECT_EQ(UlmarLastStatus, zav::kUlmarCheckFailed);

  // One changed byte of the body, of the gap or of the IV fails the check.
  const uint64_t spots[] = {at + 3000, at + 150, at + 61};
  for (uint64_t spot : spots) {
    // The gap is covered in format 2 only, the IV by the MAC formats only.
    if (spot == at + 150 && GetParam() != 2) continue;
    if (spot == at + 61 && GetParam() == 0) continue;
    Drop(s);
    std::vector<uint8_t> bad = ReadBytes(path_);
    const std::vector<uint8_t> good = bad;
    bad[spot] ^= 1;
    WriteBytes(path_, bad);
    s = NewStore(&again_);
    ASSERT_EQ(s->Open(path_.c_str()), zav::kUlmarOk);
    s->PageFormat = GetParam();
    zav::UlmarPageCheckFailed = 0;
    EXPECT_EQ(s->ReadCPage(2, &k), nullptr) << spot - at;
    EXPECT_EQ(UlmarLastStatus, zav::kUlmarCheckFailed);
    EXPECT_EQ(zav::UlmarPageCheckFailed, 1);
    WriteBytes(path_, good);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, SealedPagesTest, ::testing::Values(0, 1, 2));

// A raw write of a page opened since its load puts its current content
// into the file, sealed again under its own context, not the image that
// was loaded.
TEST_F(PagesTest, RawWriteOfAnOpenedPageSealsItsCurrentContent) {
  zav::TUlmarLL* s = MakeStore("rawseal.ulm", 1);
  s->PageFormat = 2;
  KeyContext k{};
  for (int i = 0; i < 32; ++i) k.Key[i] = static_cast<uint8_t>(0xA0 + i);
  auto* page = static_cast<uint8_t*>(s->ReadCPage(1, nullptr));
  ASSERT_NE(page, nullptr);
  page[0] = 8;
  page[2000] = 0x77;
  ASSERT_EQ(s->WriteCPage(1, &k, 0), zav::kUlmarOk);
  s = Reopen(s);
  s->PageFormat = 2;
  auto* opened = static_cast<zav::StorePage*>(s->ReadCPage(1, &k));
  ASSERT_NE(opened, nullptr);
  opened->NextPage = 9;
  EXPECT_EQ(s->ReadCPage(1, kRaw), opened);  // raw readers get the opened copy
  ASSERT_EQ(s->WriteCPage(1, kRaw, 0), zav::kUlmarOk);
  s = Reopen(s);
  s->PageFormat = 2;
  auto* again = static_cast<uint8_t*>(s->ReadCPage(1, &k));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(reinterpret_cast<zav::StorePage*>(again)->NextPage, 9u);
  EXPECT_EQ(again[2000], 0x77);
}

// A look at a page the cache holds answers as a look that loads it: a plain
// page under any context, a page opened under a key only under that key or
// raw, the status of an earlier failed look cleared by a hit and kept by a
// refusal's own status.
TEST_F(PagesTest, ACachedPageIsAnsweredAsALoadedOneUnderEachContext) {
  zav::TUlmarLL* s = MakeStore("hits.ulm", 2);
  s->PageFormat = 2;
  KeyContext k{};
  KeyContext other{};
  for (int i = 0; i < 32; ++i) {
    k.Key[i] = static_cast<uint8_t>(0x31 + i);
    other.Key[i] = static_cast<uint8_t>(0x61 + i);
  }
  auto* plain = static_cast<uint8_t*>(s->ReadCPage(1, nullptr));
  auto* sealed = static_cast<uint8_t*>(s->ReadCPage(2, nullptr));
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(sealed, nullptr);
  sealed[0] = 6;
  ASSERT_EQ(s->WriteCPage(2, &k, 0), zav::kUlmarOk);
  struct Look {
    uint64_t page;
    void* key;
    uint8_t* answer;
    int32_t status;
  };
  const Look looks[] = {
      {1, nullptr, plain, zav::kUlmarOk},          {1, &k, plain, zav::kUlmarOk},
      {1, kRaw, plain, zav::kUlmarOk},             {2, &k, sealed, zav::kUlmarOk},
      {2, kRaw, sealed, zav::kUlmarOk},            {2, nullptr, nullptr, zav::kUlmarCheckFailed},
      {2, &other, nullptr, zav::kUlmarCheckFailed}, {3, nullptr, nullptr, zav::kUlmarOk},
  };
  for (const Look& l : looks) {
    EXPECT_EQ(s->ReadCPage(0, nullptr), nullptr);
    ASSERT_EQ(UlmarLastStatus, zav::kUlmarOutOfRange);
    EXPECT_EQ(s->ReadCPage(l.page, l.key), l.answer) << l.page;
    EXPECT_EQ(UlmarLastStatus, l.status) << l.page;
  }
  // A hit makes the page the newest in the use list.
  ASSERT_EQ(s->ReadCPage(1, nullptr), plain);
  EXPECT_EQ(s->CacheHead, Gate(s, 1)->Cache);
  ASSERT_EQ(s->ReadCPage(2, &k), sealed);
  EXPECT_EQ(s->CacheHead, Gate(s, 2)->Cache);
}

// A page write answers alike whether the page's gate page is in memory or
// not: a cached page goes to the file, a gate not in use is not cached, a
// gate page not made is refused, each after an earlier failed look.
TEST_F(PagesTest, APageWriteAnswersAlikeWithItsGatePageLoadedOrNot) {
  zav::TUlmarLL* s = MakeStore("writes.ulm", 2);
  struct Write {
    uint64_t page;
    bool reopenFirst;  // the gate page is then loaded by the write itself
    int64_t result;
  };
  const Write writes[] = {
      {2, false, zav::kUlmarOk},       {2, true, zav::kUlmarOk},
      {3, false, zav::kUlmarNotCached}, {508, false, zav::kUlmarBadGate},
  };
  uint8_t mark = 0x40;
  for (const Write& w : writes) {
    if (w.reopenFirst) s = Reopen(s);
    if (w.result == zav::kUlmarOk) {
      auto* page = static_cast<uint8_t*>(s->ReadCPage(w.page, nullptr));
      ASSERT_NE(page, nullptr);
      page[700] = ++mark;
    }
    EXPECT_EQ(s->ReadCPage(0, nullptr), nullptr);
    EXPECT_EQ(s->WriteCPage(w.page, nullptr, 0), w.result) << w.page;
    EXPECT_EQ(UlmarLastStatus, w.result) << w.page;
    if (w.result == zav::kUlmarOk) {
      EXPECT_EQ(ReadBytes(path_)[kGatePageAt + w.page * 4096 + 700], mark);
    }
  }
}

// Inside a transaction's work a page write is kept for the commit; a write
// through of a kept page forgets its image, and the next page kept takes
// the freed place. Whatever the order, a read answers each page's last
// bytes, the file holds only what was written through until the kept
// pages are written, and then every page's last bytes.
TEST_F(PagesTest, KeptPagesAndWritesThroughAnswerEachPagesLastBytesInAnyOrder) {
  zav::TUlmarLL* s = MakeStore("kept.ulm", 6);
  enum Op { kKeep, kThrough };
  struct Step {
    Op op;
    uint64_t page;
  };
  const Step steps[] = {{kKeep, 1},    {kKeep, 2},    {kKeep, 3},    {kThrough, 2}, {kKeep, 4},
                        {kKeep, 2},    {kThrough, 1}, {kThrough, 4}, {kKeep, 5},    {kKeep, 1},
                        {kKeep, 6},    {kThrough, 3}, {kKeep, 3},    {kKeep, 4},    {kThrough, 6}};
  auto at = [](uint64_t page) { return kGatePageAt + page * 4096; };
  // The byte at 700 of a page as the file holds it.
  auto fileByte = [&](uint64_t page) {
    uint8_t b = 0xEE;
    const int fd = open(path_.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(pread(fd, &b, 1, static_cast<off_t>(at(page) + 700)), 1);
    close(fd);
    return b;
  };
  uint8_t last[7] = {};    // each page's last byte written
  uint8_t onFile[7] = {};  // what the file holds of it
  uint8_t mark = 0x10;
  zav::ThreadOpenTransactions = 1;
  for (const Step& st : steps) {
    auto* page = static_cast<uint8_t*>(s->ReadCPage(st.page, nullptr));
    ASSERT_NE(page, nullptr);
    page[700] = ++mark;
    last[st.page] = mark;
    if (st.op == kKeep) {
      ASSERT_EQ(s->WriteCPage(st.page, nullptr, 0), zav::kUlmarOk);
    } else {
      ASSERT_EQ(zav::store_detail::WriteRawPagesThrough(s, at(st.page), page, 1), zav::kUlmarOk);
      onFile[st.page] = mark;
    }
    for (uint64_t p = 1; p <= 6; ++p) {
      uint8_t raw[4096];
      ASSERT_EQ(zav::store_detail::ReadRawPages(s, at(p), raw, 1), zav::kUlmarOk);
      EXPECT_EQ(raw[700], last[p]) << "page " << p << " after mark " << int(mark);
      EXPECT_EQ(fileByte(p), onFile[p]) << "page " << p << " after mark " << int(mark);
    }
  }
  EXPECT_EQ(zav::store_detail::WriteDeferredPages(s), zav::kUlmarOk);
  zav::ThreadOpenTransactions = 0;
  zav::ThreadFlushOwed = 0;
  for (uint64_t p = 1; p <= 6; ++p) EXPECT_EQ(fileByte(p), last[p]) << p;
}

// The kept pages are written in an order in which nothing written names
// what is not yet in the file: gate pages first, then the pages of no
// chain order in file order, then a chain's pages from the last appended
// to back to the first, then its rewritten slots' pages and its first page.
namespace {
std::vector<uint8_t> g_OrderMarks;  // the mark each page should end with
std::string g_OrderPath;
std::vector<uint64_t> g_OrderSeen;  // pages in the order they reached the file
uint64_t PageAt(uint64_t page) { return kGatePageAt + page * 4096; }
void NoteWrittenPages() {
  const int fd = open(g_OrderPath.c_str(), O_RDONLY);
  for (uint64_t p = 1; p < g_OrderMarks.size(); ++p) {
    uint8_t b = 0;
    if (pread(fd, &b, 1, static_cast<off_t>(PageAt(p) + 700)) == 1 && b == g_OrderMarks[p] &&
        std::find(g_OrderSeen.begin(), g_OrderSeen.end(), p) == g_OrderSeen.end()) {
      g_OrderSeen.push_back(p);
    }
  }
  close(fd);
}
}  // namespace

TEST_F(PagesTest, KeptPagesAreWrittenGatesFirstAndAChainsPagesLastToFirst) {
  zav::TUlmarLL* s = MakeStore("order.ulm", 6);
  g_OrderPath = path_;
  g_OrderMarks.assign(7, 0);
  g_OrderSeen.clear();
  struct Step {
    uint64_t page;
    int64_t chainOrder;  // UlmarChainOrder while it is written
    bool gate;           // written as a gate page
  };
  // Page 1 is the chain's first page; 5 and 6 are appended to in that order;
  // page 4 is a gate page written while the chain appends.
  const Step steps[] = {{5, 1, false}, {3, 2, false}, {6, 1, false}, {1, 1, false}, {2, 0, false}, {4, 1, true}};
  zav::ThreadOpenTransactions = 1;
  uint8_t mark = 0x40;
  for (const Step& st : steps) {
    auto* page = static_cast<uint8_t*>(s->ReadCPage(st.page, nullptr));
    ASSERT_NE(page, nullptr);
    page[700] = ++mark;
    g_OrderMarks[st.page] = mark;
    zav::UlmarChainOrder = st.chainOrder;
    zav::UlmarChainFirstOffset = PageAt(1);
    if (st.gate) {
      zav::store_detail::KeptWriteKind = 2;
      ASSERT_EQ(zav::store_detail::WriteRawPages(s, PageAt(st.page), page, 1), zav::kUlmarOk);
      zav::store_detail::KeptWriteKind = 0;
    } else {
      ASSERT_EQ(s->WriteCPage(st.page, nullptr, 0), zav::kUlmarOk);
    }
    zav::UlmarChainOrder = 0;
  }
  zav::g_UlmarBeforeFileChange = &NoteWrittenPages;
  EXPECT_EQ(zav::store_detail::WriteDeferredPages(s), zav::kUlmarOk);
  zav::g_UlmarBeforeFileChange = nullptr;
  NoteWrittenPages();
  zav::ThreadOpenTransactions = 0;
  zav::ThreadFlushOwed = 0;
  EXPECT_EQ(g_OrderSeen, (std::vector<uint64_t>{4, 2, 6, 5, 1, 3}));
}

// A chain's kept pages go to the file from its last back to the first even
// when the cache lets their gate pages go meanwhile: the write-out holds
// only the file's semaphore, so another thread, under the store's, may give
// back the written pages, and with them their gate pages, while it runs.
namespace {
zav::TUlmarLL* g_GiveBackStore = nullptr;
std::vector<std::pair<uint64_t, uint64_t>> g_ChainAt;  // page, offset, in page order
std::vector<uint64_t> g_ChainSeen;                       // pages in the order they reached the file
void NoteChainPages() {
  const int fd = open(g_OrderPath.c_str(), O_RDONLY);
  for (const auto& [page, offset] : g_ChainAt) {
    uint8_t b = 0;
    if (pread(fd, &b, 1, static_cast<off_t>(offset + 700)) == 1 && b == 0x70 + page &&
        std::find(g_ChainSeen.begin(), g_ChainSeen.end(), page) == g_ChainSeen.end()) {
      g_ChainSeen.push_back(page);
    }
  }
  close(fd);
}
void GiveBackOnAnotherThreadThenNote() {
  if (g_GiveBackStore != nullptr) {
    std::thread other([] { g_GiveBackStore->GiveBackWrittenPages(); });
    other.join();
    g_GiveBackStore = nullptr;
  }
  NoteChainPages();
}
}  // namespace

TEST_F(PagesTest, AChainsKeptPagesGoLastToFirstWhenTheirGatePageIsLetGoDuringTheWrite) {
  const uint64_t pages = kPastGateZero;
  zav::TUlmarLL* s = StoreInWork("chaingo.ulm");
  g_OrderPath = path_;
  g_ChainAt.clear();
  g_ChainSeen.clear();
  // 1 -> 2 -> 3, further pages of one object.
  for (uint64_t n = 1; n <= 3; ++n) {
    auto* page = static_cast<uint8_t*>(s->ReadCPage(n, nullptr));
    ASSERT_NE(page, nullptr);
    auto* head = reinterpret_cast<zav::StorePage*>(page);
    head->Type = zav::kPageObjectNext;
    head->OwnerWordA = 0x51;
    head->OwnerWordB = 0x52;
    head->NextPage = n < 3 ? n + 1 : 0;
    page[700] = static_cast<uint8_t>(0x70 + n);
    const uint64_t at = Gate(s, n)->Adr;
    g_ChainAt.emplace_back(n, at);
    ASSERT_EQ(s->WriteCPage(n, nullptr, 0), zav::kUlmarOk);
  }
  ReadPastGateZero(s);
  // A gate page kept too: it goes first, and its write lets the other
  // thread in before the chain's pages are ordered.
  auto* gatePage = static_cast<uint8_t*>(s->ReadCPage(pages, nullptr));
  ASSERT_NE(gatePage, nullptr);
  zav::store_detail::KeptWriteKind = 2;
  ASSERT_EQ(zav::store_detail::WriteRawPages(s, Gate(s, pages)->Adr, gatePage, 1), zav::kUlmarOk);
  zav::store_detail::KeptWriteKind = 0;
  zav::GateCell* first = &zav::GateCells(s->MmAdrGateMono)[0];
  ASSERT_NE(first->GP, nullptr);
  g_GiveBackStore = s;
  zav::g_UlmarBeforeFileChange = &GiveBackOnAnotherThreadThenNote;
  EXPECT_EQ(zav::store_detail::WriteDeferredPages(s), zav::kUlmarOk);
  zav::g_UlmarBeforeFileChange = nullptr;
  g_GiveBackStore = nullptr;
  NoteChainPages();
  zav::ThreadOpenTransactions = 0;
  zav::ThreadFlushOwed = 0;
  EXPECT_EQ(first->GP, nullptr);  // the give-back did let it go
  EXPECT_EQ(g_ChainSeen, (std::vector<uint64_t>{3, 2, 1}));
  Drop(s);
}

// The write of the kept images of a few pages, which a link that names them
// waits for, finds them when the cache let their gate page go after they
// were kept, and reads the gate pages under the store's semaphore, which
// the cache holds when it lets one go.
namespace {
zav::TUlmarLL* g_HeldStore = nullptr;
int g_WritesWithoutTheStoreLock = 0;
void NoteTheStoreLock() {
  if (!zav::SemHeldByCaller(g_HeldStore->hSem)) ++g_WritesWithoutTheStoreLock;
}
}  // namespace

TEST_F(PagesTest, TheKeptImagesOfNamedPagesAreWrittenWhenTheirGatePageWasLetGo) {
  zav::TUlmarLL* s = StoreInWork("keptof.ulm");
  uint64_t at[4] = {};
  for (uint64_t n = 1; n <= 3; ++n) {
    auto* page = static_cast<uint8_t*>(s->ReadCPage(n, nullptr));
    ASSERT_NE(page, nullptr);
    page[700] = static_cast<uint8_t>(0x30 + n);
    at[n] = Gate(s, n)->Adr;
    ASSERT_EQ(s->WriteCPage(n, nullptr, 0), zav::kUlmarOk);
  }
  ReadPastGateZero(s);
  s->GiveBackWrittenPages();
  ASSERT_EQ(zav::GateCells(s->MmAdrGateMono)[0].GP, nullptr);
  g_HeldStore = s;
  g_WritesWithoutTheStoreLock = 0;
  zav::g_UlmarBeforeFileChange = &NoteTheStoreLock;
  const uint64_t named = 2;
  EXPECT_EQ(s->WriteKeptPagesOf(&named, 1, 0), zav::kUlmarOk);
  zav::g_UlmarBeforeFileChange = nullptr;
  EXPECT_EQ(g_WritesWithoutTheStoreLock, 0);
  auto fileByte = [&](uint64_t n) {
    uint8_t b = 0;
    const int fd = open(path_.c_str(), O_RDONLY);
    EXPECT_EQ(pread(fd, &b, 1, static_cast<off_t>(at[n] + 700)), 1);
    close(fd);
    return b;
  };
  EXPECT_EQ(fileByte(2), 0x32);
  EXPECT_EQ(fileByte(1), 0);  // still kept
  EXPECT_EQ(fileByte(3), 0);
  EXPECT_EQ(zav::store_detail::WriteDeferredPages(s), zav::kUlmarOk);
  EXPECT_EQ(fileByte(1), 0x31);
  EXPECT_EQ(fileByte(3), 0x33);
  zav::ThreadOpenTransactions = 0;
  zav::ThreadFlushOwed = 0;
  Drop(s);
}

// The offset of a kept page that a chain's order asks for is answered also
// when the cache let the page's gate page go: the gate page is loaded again.
TEST_F(PagesTest, AKeptPagesOffsetIsAnsweredWhenItsGatePageWasLetGo) {
  zav::TUlmarLL* s = StoreInWork("offsetof.ulm");
  ASSERT_NE(s->ReadCPage(2, nullptr), nullptr);
  const uint64_t at = Gate(s, 2)->Adr;
  ASSERT_EQ(s->WriteCPage(2, nullptr, 0), zav::kUlmarOk);
  ReadPastGateZero(s);
  s->GiveBackWrittenPages();
  ASSERT_EQ(zav::GateCells(s->MmAdrGateMono)[0].GP, nullptr);
  EXPECT_EQ(zav::store_detail::LoadedPageOffset(s, 2), at);
  EXPECT_EQ(zav::store_detail::WriteDeferredPages(s), zav::kUlmarOk);
  zav::ThreadOpenTransactions = 0;
  zav::ThreadFlushOwed = 0;
  Drop(s);
}

// The kept images take room in blocks of 32 pages as pages are kept, never
// more than the set's 512: a transaction that keeps a few pages, or one page
// again and again, holds one block; one past a block's end takes the next;
// more pages than the set holds write it through and reuse its room, and a
// second transaction of the same pages takes no more. Every kept page reads
// back its own bytes, across the blocks, and reaches the file at the write.
TEST_F(PagesTest, KeptImagesTakeRoomAsPagesAreKeptUpToTheSetsCap) {
  constexpr uint64_t kBlock = 32 * 4096;
  struct Case {
    uint64_t pages;    // distinct pages kept
    uint64_t rewrites; // times each is kept
    uint64_t bytes;    // image room held after
  } cases[] = {{1, 1, kBlock},      {1, 400, kBlock},      {32, 1, kBlock},      {33, 1, 2 * kBlock},
               {100, 3, 4 * kBlock}, {512, 1, 16 * kBlock}, {700, 1, 16 * kBlock}};
  auto at = [](uint64_t page) { return kGatePageAt + page * 4096; };
  int n = 0;
  for (const Case& c : cases) {
    zav::TUlmarLL* s = MakeStore("room" + std::to_string(n++) + ".ulm", 1);
    EXPECT_EQ(zav::store_detail::DeferredImageBytes(s), 0u);
    zav::ThreadOpenTransactions = 1;
    for (int round = 0; round < 2; ++round) {
      uint8_t page[4096] = {};
      for (uint64_t r = 0; r < c.rewrites; ++r) {
        for (uint64_t p = 1; p <= c.pages; ++p) {
          page[700] = static_cast<uint8_t>(p * 7 + r + round);
          page[4095] = static_cast<uint8_t>(p);
          ASSERT_EQ(zav::store_detail::WriteRawPages(s, at(p), page, 1), zav::kUlmarOk);
        }
      }
      EXPECT_EQ(zav::store_detail::DeferredImageBytes(s), c.bytes) << c.pages << " pages, round " << round;
      for (uint64_t p : {uint64_t{1}, uint64_t{32}, uint64_t{33}, c.pages}) {
        if (p > c.pages) continue;
        uint8_t raw[4096];
        ASSERT_EQ(zav::store_detail::ReadRawPages(s, at(p), raw, 1), zav::kUlmarOk);
        EXPECT_EQ(raw[700], static_cast<uint8_t>(p * 7 + c.rewrites - 1 + round)) << c.pages << " pages, page " << p;
        EXPECT_EQ(raw[4095], static_cast<uint8_t>(p));
      }
      EXPECT_EQ(zav::store_detail::WriteDeferredPages(s), zav::kUlmarOk);
    }
    zav::ThreadOpenTransactions = 0;
    zav::ThreadFlushOwed = 0;
    const int fd = open(path_.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    for (uint64_t p = 1; p <= c.pages; ++p) {
      uint8_t b = 0;
      ASSERT_EQ(pread(fd, &b, 1, static_cast<off_t>(at(p) + 700)), 1) << c.pages << " pages, page " << p;
      EXPECT_EQ(b, static_cast<uint8_t>(p * 7 + c.rewrites)) << c.pages << " pages, page " << p;
    }
    close(fd);
    Drop(s);
  }
}

// The flush that ends a commit's writes gives back the memory of the kept
// room past its first block, which a large transaction filled; a write of
// the set in the middle of the work keeps it. A later transaction fills
// the room again, and its pages read back and reach the file whole.
TEST_F(PagesTest, AFlushGivesBackTheKeptRoomPastItsFirstBlock) {
  constexpr uint64_t kPages = 300;
  zav::TUlmarLL* s = MakeStore("keptroom.ulm", 1);
  auto at = [](uint64_t page) { return kGatePageAt + page * 4096; };
  zav::ThreadOpenTransactions = 1;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    uint8_t page[4096];
    for (uint64_t p = 1; p <= kPages; ++p) {
      std::memset(page, static_cast<int>(p + round), sizeof page);
      ASSERT_EQ(zav::store_detail::WriteRawPages(s, at(p), page, 1), zav::kUlmarOk);
    }
    std::vector<const uint8_t*> images;
    for (uint64_t p = 1; p <= kPages; ++p) images.push_back(zav::store_detail::KeptImageAt(s, at(p)));
    for (uint64_t p = 1; p <= kPages; ++p) {
      uint8_t raw[4096];
      ASSERT_EQ(zav::store_detail::ReadRawPages(s, at(p), raw, 1), zav::kUlmarOk);
      EXPECT_EQ(raw[0], static_cast<uint8_t>(p + round)) << p;
      EXPECT_EQ(raw[4095], static_cast<uint8_t>(p + round)) << p;
    }
    uint64_t first = 0;
    uint64_t past = 0;
    auto count = [&] {
      first = 0;
      past = 0;
      for (uint64_t i = 0; i < images.size(); ++i) {
        ASSERT_NE(images[i], nullptr);
        (i < 32 ? first : past) += ResidentHostPages(images[i], 4096);
      }
    };
    if (round == 1) {
      // In the middle of the work: the room stays.
      ASSERT_EQ(zav::store_detail::WriteDeferredPages(s), zav::kUlmarOk);
      count();
      EXPECT_EQ(past, kPages - 32);
      continue;
    }
    ASSERT_TRUE(s->FlushWrite());
    count();
    EXPECT_EQ(first, 32u);
    EXPECT_EQ(past, 0u);
    const int fd = open(path_.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    for (uint64_t p = 1; p <= kPages; ++p) {
      uint8_t b[2] = {};
      ASSERT_EQ(pread(fd, &b[0], 1, static_cast<off_t>(at(p))), 1);
      ASSERT_EQ(pread(fd, &b[1], 1, static_cast<off_t>(at(p) + 4095)), 1);
      EXPECT_EQ(b[0], static_cast<uint8_t>(p + round)) << p;
      EXPECT_EQ(b[1], static_cast<uint8_t>(p + round)) << p;
    }
    close(fd);
  }
  zav::ThreadOpenTransactions = 0;
  zav::ThreadFlushOwed = 0;
  Drop(s);
}

// Every kept image starts on a page boundary, as the cache's page buffers
// do, and holds the page's last kept bytes: pages in a first block and past
// it, slots freed by a write through and taken again, and a second
// transaction over the same room.
TEST_F(PagesTest, EveryKeptImageLiesOnAPageBoundaryWithItsPagesBytes) {
  zav::TUlmarLL* s = MakeStore("aligned.ulm", 1);
  auto at = [](uint64_t page) { return kGatePageAt + page * 4096; };
  zav::ThreadOpenTransactions = 1;
  for (int round = 0; round < 2; ++round) {
    uint8_t page[4096];
    for (uint64_t p = 1; p <= 40; ++p) {
      std::memset(page, static_cast<int>(p + round), sizeof page);
      page[0] = static_cast<uint8_t>(round);
      ASSERT_EQ(zav::store_detail::WriteRawPages(s, at(p), page, 1), zav::kUlmarOk);
    }
    for (uint64_t p : {3, 35}) ASSERT_EQ(zav::store_detail::WriteRawPagesThrough(s, at(p), page, 1), zav::kUlmarOk);
    for (uint64_t p : {41, 42}) {  // take the two freed slots
      std::memset(page, static_cast<int>(p + round), sizeof page);
      page[0] = static_cast<uint8_t>(round);
      ASSERT_EQ(zav::store_detail::WriteRawPages(s, at(p), page, 1), zav::kUlmarOk);
    }
    for (uint64_t p = 1; p <= 42; ++p) {
      const uint8_t* image = zav::store_detail::KeptImageAt(s, at(p));
      if (p == 3 || p == 35) {
        EXPECT_EQ(image, nullptr) << p;
        continue;
      }
      ASSERT_NE(image, nullptr) << p;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(image) % 4096, 0u) << "page " << p << ", round " << round;
      EXPECT_EQ(image[0], round) << p;
      EXPECT_EQ(image[1], static_cast<uint8_t>(p + round)) << p;
      EXPECT_EQ(image[4095], static_cast<uint8_t>(p + round)) << p;
    }
    EXPECT_EQ(zav::store_detail::WriteDeferredPages(s), zav::kUlmarOk);
    EXPECT_EQ(zav::store_detail::KeptImageAt(s, at(1)), nullptr);
  }
  zav::ThreadOpenTransactions = 0;
  zav::ThreadFlushOwed = 0;
  Drop(s);
}

// Keeps and writes through in a long pseudo-random run over 700 pages
// answer, after every step, what a model of the set says: each kept page
// its last kept bytes, each other page none kept and the file its last
// written bytes. The set fills up and writes itself out more than once on
// the way, and its slot table sees long runs of entries removed and taken.
TEST_F(PagesTest, ALongRunOfKeepsAndWritesThroughMatchesAModelOfTheSet) {
  zav::TUlmarLL* s = MakeStore("model.ulm", 1);
  constexpr uint64_t kPages = 700;
  constexpr uint64_t kCap = 512;
  auto at = [](uint64_t page) { return kGatePageAt + page * 4096; };
  std::vector<uint16_t> kept(kPages + 1, 0), onFile(kPages + 1, 0);
  uint64_t keptCount = 0;
  int flushes = 0;
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  const int fd = open(path_.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // The mark the file holds of a page, 0 past the file's end.
  auto fileMark = [&](uint64_t page) {
    uint16_t m = 0;
    const ssize_t got = pread(fd, &m, 2, static_cast<off_t>(at(page) + 700));
    EXPECT_TRUE(got == 2 || got == 0) << got;
    return m;
  };
  zav::ThreadOpenTransactions = 1;
  uint8_t page[4096] = {};
  for (uint16_t mark = 1; mark <= 6000; ++mark) {
    const uint64_t p = 1 + next() % kPages;
    const bool through = next() % 5 == 0;
    std::memcpy(page + 700, &mark, 2);
    page[4095] = static_cast<uint8_t>(p);
    if (through) {
      ASSERT_EQ(zav::store_detail::WriteRawPagesThrough(s, at(p), page, 1), zav::kUlmarOk);
      if (kept[p] != 0) --keptCount;
      kept[p] = 0;
      onFile[p] = mark;
    } else {
      if (keptCount == kCap) {  // the full set is written out before the keep
        for (uint64_t q = 1; q <= kPages; ++q) {
          if (kept[q] != 0) onFile[q] = kept[q];
          kept[q] = 0;
        }
        keptCount = 0;
        ++flushes;
      }
      ASSERT_EQ(zav::store_detail::WriteRawPages(s, at(p), page, 1), zav::kUlmarOk);
      if (kept[p] == 0) ++keptCount;
      kept[p] = mark;
    }
    const bool all = mark % 250 == 0;
    for (uint64_t q = all ? 1 : p; q <= (all ? kPages : p); ++q) {
      const uint8_t* image = zav::store_detail::KeptImageAt(s, at(q));
      ASSERT_EQ(image != nullptr, kept[q] != 0) << "page " << q << " at mark " << mark;
      if (image != nullptr) {
        uint16_t m = 0;
        std::memcpy(&m, image + 700, 2);
        EXPECT_EQ(m, kept[q]) << "page " << q << " at mark " << mark;
        EXPECT_EQ(image[4095], static_cast<uint8_t>(q));
      }
      EXPECT_EQ(fileMark(q), onFile[q]) << "page " << q << " at mark " << mark;
    }
  }
  EXPECT_GE(flushes, 2);
  EXPECT_EQ(zav::store_detail::WriteDeferredPages(s), zav::kUlmarOk);
  zav::ThreadOpenTransactions = 0;
  zav::ThreadFlushOwed = 0;
  for (uint64_t q = 1; q <= kPages; ++q) {
    EXPECT_EQ(zav::store_detail::KeptImageAt(s, at(q)), nullptr) << q;
    EXPECT_EQ(fileMark(q), kept[q] != 0 ? kept[q] : onFile[q]) << q;
  }
  close(fd);
  Drop(s);
}

// A write that names the span it changed copies, into an image the set
// already holds from the same buffer, the header and that span only; every
// other write copies the whole page. Each case changes the header, the span
// and a byte outside both, then writes: the outside byte reaches the image
// exactly when the write is a whole one.
TEST_F(PagesTest, ASpanWriteOfTheBufferLastKeptTakesOnlyItsHeaderAndSpan) {
  enum Before { kNone, kSameBuffer, kOtherBuffer, kSameThenThrough, kSameThenWritten };
  struct Case {
    Before before;
    uint64_t from, length;  // the span written
    uint64_t outside;       // a changed byte outside header and span
    bool whole;             // whether the outside byte reaches the image
  } cases[] = {
      {kNone, 700, 40, 3000, true},          {kSameBuffer, 700, 40, 3000, false},
      {kSameBuffer, 700, 40, 699, false},    {kSameBuffer, 700, 40, 740, false},
      {kSameBuffer, 4000, 96, 3999, false},  {kSameBuffer, 0, 146, 146, false},
      {kSameBuffer, 100, 100, 4095, false},  {kSameBuffer, 0, 4096, 3000, true},
      {kOtherBuffer, 700, 40, 3000, true},   {kSameThenThrough, 700, 40, 3000, true},
      {kSameThenWritten, 700, 40, 3000, true},
  };
  zav::TUlmarLL* s = MakeStore("span.ulm", 1);
  auto at = [](uint64_t page) { return kGatePageAt + page * 4096; };
  zav::ThreadOpenTransactions = 1;
  uint64_t p = 0;
  for (const Case& c : cases) {
    ++p;
    alignas(64) uint8_t page[4096];
    alignas(64) uint8_t other[4096];
    std::memset(page, 0x11, sizeof page);
    std::memset(other, 0x11, sizeof other);
    if (c.before == kOtherBuffer) {
      ASSERT_EQ(zav::store_detail::WriteRawPages(s, at(p), other, 1), zav::kUlmarOk);
    } else if (c.before != kNone) {
      ASSERT_EQ(zav::store_detail::WriteRawPages(s, at(p), page, 1), zav::kUlmarOk);
    }
    if (c.before == kSameThenThrough) {
      ASSERT_EQ(zav::store_detail::WriteRawPagesThrough(s, at(p), page, 1), zav::kUlmarOk);
    }
    if (c.before == kSameThenWritten) {
      ASSERT_EQ(zav::store_detail::WriteDeferredPages(s), zav::kUlmarOk);
    }
    for (uint64_t i = c.from; i < c.from + c.length; ++i) page[i] = 0x33;
    page[1] = 0x22;  // the header
    page[zav::kChangedHeadBytes - 1] = 0x23;
    page[c.outside] = 0x44;
    ASSERT_EQ(zav::store_detail::WriteRawPageSpan(s, at(p), page, c.from, c.length), zav::kUlmarOk);
    const uint8_t* image = zav::store_detail::KeptImageAt(s, at(p));
    ASSERT_NE(image, nullptr) << p;
    EXPECT_EQ(image[1], 0x22) << p;
    EXPECT_EQ(image[zav::kChangedHeadBytes - 1], 0x23) << p;
    EXPECT_EQ(image[c.from], page[c.from]) << p;
    EXPECT_EQ(image[c.from + c.length - 1], page[c.from + c.length - 1]) << p;
    EXPECT_EQ(image[c.outside], c.whole ? 0x44 : 0x11) << "case " << p;
    if (!c.whole) {  // the rest of the image is still the buffer's
      std::vector<uint8_t> expect(page, page + sizeof page);
      expect[c.outside] = 0x11;
      EXPECT_EQ(std::memcmp(image, expect.data(), sizeof page), 0) << p;
    } else {
      EXPECT_EQ(std::memcmp(image, page, sizeof page), 0) << p;
    }
  }
  // What the set holds reaches the file.
  EXPECT_EQ(zav::store_detail::WriteDeferredPages(s), zav::kUlmarOk);
  zav::ThreadOpenTransactions = 0;
  zav::ThreadFlushOwed = 0;
  const int fd = open(path_.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  p = 0;
  for (const Case& c : cases) {
    ++p;
    uint8_t b[2] = {};
    ASSERT_EQ(pread(fd, &b[0], 1, static_cast<off_t>(at(p) + c.from + c.length - 1)), 1);
    ASSERT_EQ(pread(fd, &b[1], 1, static_cast<off_t>(at(p) + c.outside)), 1);
    EXPECT_EQ(b[0], c.from + c.length == zav::kChangedHeadBytes ? 0x23 : 0x33) << p;
    EXPECT_EQ(b[1], c.whole ? 0x44 : 0x11) << p;
  }
  close(fd);
  Drop(s);
}

// Through the page cache: a record's span write leaves in the kept image
// what a whole write leaves, and a page marked with a deferred change is
// written whole whatever span the write names.
TEST_F(PagesTest, ACachedPagesSpanWriteKeepsWhatAWholeWriteKeeps) {
  zav::TUlmarLL* s = MakeStore("cachespan.ulm", 3);
  auto at = [](uint64_t page) { return kGatePageAt + page * 4096; };
  zav::ThreadOpenTransactions = 1;
  for (uint64_t n = 1; n <= 3; ++n) {
    auto* page = static_cast<uint8_t*>(s->ReadCPage(n, nullptr));
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(s->WriteCPage(n, nullptr, 0), zav::kUlmarOk);  // kept whole
    page[900] = static_cast<uint8_t>(n);
    page[110] = 0x5A;                                          // a header word
    ASSERT_EQ(s->WriteCPageSpan(n, nullptr, 0, 900, 1), zav::kUlmarOk);
    const uint8_t* image = zav::store_detail::KeptImageAt(s, at(n));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(std::memcmp(image, page, 4096), 0) << n;
  }
  // A deferred change far from the span, marked on the page: the write
  // takes the whole page, the mark cleared.
  auto* page = static_cast<uint8_t*>(s->ReadCPage(2, nullptr));
  ASSERT_NE(page, nullptr);
  page[3000] = 0x77;
  page[1] = static_cast<uint8_t>(page[1] | zav::kPageFlagDirty);
  page[900] = 0x66;
  ASSERT_EQ(s->WriteCPageSpan(2, nullptr, 0, 900, 1), zav::kUlmarOk);
  const uint8_t* image = zav::store_detail::KeptImageAt(s, at(2));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image[3000], 0x77);
  EXPECT_EQ(image[900], 0x66);
  EXPECT_EQ(image[1] & zav::kPageFlagDirty, 0);
  EXPECT_EQ(std::memcmp(image, page, 4096), 0);
  EXPECT_EQ(zav::store_detail::WriteDeferredPages(s), zav::kUlmarOk);
  zav::ThreadOpenTransactions = 0;
  zav::ThreadFlushOwed = 0;
  Drop(s);
}

TEST(SealedLengths, HeaderLengthsByType) {
  struct Case {
    uint8_t type;
    uint64_t list;
    int64_t h, c;
  } cases[] = {{5, 164, 128, 108}, {6, 164, 160, 146}, {7, 164, 192, 164},
               {7, 132, 160, 132}, {8, 164, 128, 114}, {9, 164, 128, 116}};
  for (const Case& c : cases) {
    uint8_t page[4096] = {};
    page[0] = c.type;
    uint64_t tail = 0;
    EXPECT_EQ(zav::SealedHeaderLength(page, c.list, &tail), c.h) << int{c.type};
    EXPECT_EQ(tail, 32u);
    EXPECT_EQ(zav::ClearHeaderLength(c.type, c.h, c.list), c.c);
  }
  uint8_t gate[4096] = {2};
  EXPECT_EQ(zav::SealedHeaderLength(gate, 164, nullptr), -1);
}

// A gate page whose size or entries fail the guards maps nothing; one with
// a wrong CRC but sound fields still serves.
TEST_F(PagesTest, GatePageGuards) {
  struct Case {
    const char* what;
    uint64_t at;      // offset inside gate page 1
    uint64_t value;   // 8 bytes written there
    bool served;
  } cases[] = {
      {"size 35", 4, 35, false},         {"size 4097", 4, 4097, false},
      {"entry unaligned", 36, 4097, false}, {"entry at the end", 36, 0, false},
      {"wrong crc", 4092, 0x12345678, true},
  };
  zav::TUlmarLL* s = MakeStore("guards.ulm", 1);
  Drop(s);
  const std::vector<uint8_t> good = ReadBytes(path_);
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = good;
    uint64_t value = c.value;
    if (std::string(c.what) == "entry at the end") value = good.size();
    std::memcpy(bad.data() + kGatePageAt + c.at, &value, c.at == 4092 ? 4 : 8);
    WriteBytes(path_, bad);
    zav::TUlmarLL* t = NewStore(&again_);
    ASSERT_EQ(t->Open(path_.c_str()), zav::kUlmarOk);
    void* page = t->ReadCPage(1, nullptr);
    EXPECT_EQ(page != nullptr, c.served) << c.what;
    if (!c.served) {
      EXPECT_EQ(UlmarLastStatus, zav::kUlmarBadGate) << c.what;
      EXPECT_EQ(zav::GateCells(t->MmAdrGateMono)[0].GP, nullptr) << c.what;
    }
    Drop(t);
  }
  WriteBytes(path_, good);
}

// A page allocation whose write fails gives its gate back: the next page
// gets an offset of its own, never one that another page number maps.
TEST_F(PagesTest, FailedAllocationLeavesNoSharedOffset) {
  zav::TUlmarLL* s = MakeStore("fail.ulm", 3);
  const int64_t fd = s->FileHandle;
  const int ro = open(path_.c_str(), O_RDONLY);
  ASSERT_GE(ro, 0);
  s->FileHandle = ro;
  EXPECT_EQ(s->AllocPage(), 0u);
  EXPECT_EQ(UlmarLastStatus, zav::kUlmarSystemError);
  s->FileHandle = fd;
  close(ro);
  const uint64_t next = s->AllocPage();
  ASSERT_NE(next, 0u);
  const uint64_t more = s->AllocPage();
  ASSERT_NE(more, 0u);
  std::set<uint64_t> offsets;
  uint64_t mapped = 0;
  for (uint64_t n = 1; n <= 507; ++n) {
    const uint64_t adr = Gate(s, n)->Adr;
    if (adr == 0) continue;
    ++mapped;
    EXPECT_TRUE(offsets.insert(adr).second) << "page " << n << " shares offset " << adr;
  }
  EXPECT_EQ(mapped, 5u);
  // Both new pages read back with their own numbers.
  s = Reopen(s);
  for (uint64_t n : {next, more}) {
    auto* page = static_cast<zav::StorePage*>(s->ReadCPage(n, nullptr));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->SelfPage, n);
  }
}

TEST_F(PagesTest, AttachmentsReplaceAddAndDetachMostRecentFirst) {
  zav::TUlmarLL* s = MakeStore("attach.ulm", 2);
  s = Reopen(s);
  EXPECT_EQ(s->AttachAt(1, 200, 7, 70), zav::kUlmarNotCached);  // never read through the cache
  ASSERT_NE(s->ReadCPage(1, nullptr), nullptr);
  zav::GateCell* cell = &zav::GateCells(s->MmAdrGateMono)[0];
  EXPECT_EQ(s->AttachAt(1, 200, 7, 70), zav::kUlmarOk);
  EXPECT_EQ(s->AttachAt(1, 200, 7, 71), zav::kUlmarOk);  // replaced
  EXPECT_EQ(cell->Attachments, 1);
  EXPECT_EQ(s->AttachAt(1, 200, 8, 80), zav::kUlmarOk);  // a second key at the position
  EXPECT_EQ(cell->Attachments, 2);
  int64_t value = 0;
  EXPECT_EQ(s->GetAttachedAt(1, 200, 7, &value), zav::kUlmarOk);
  EXPECT_EQ(value, 71);
  EXPECT_EQ(s->GetAttachedAt(1, 204, 7, &value), zav::kUlmarNoAttachment);
  EXPECT_EQ(s->DetachAt(1, 200, -1), zav::kUlmarOk);  // the most recent: key 8
  EXPECT_EQ(s->GetAttachedAt(1, 200, 8, &value), zav::kUlmarNoAttachment);
  EXPECT_EQ(s->GetAttachedAt(1, 200, 7, &value), zav::kUlmarOk);
  EXPECT_EQ(s->DetachAt(1, 200, -1), zav::kUlmarOk);
  EXPECT_EQ(s->DetachAt(1, 200, -1), zav::kUlmarNoAttachment);
  EXPECT_EQ(cell->Attachments, 0);
}

TEST_F(PagesTest, AnAttachmentOutlivesEvictionAndHoldsItsGatePage) {
  zav::TUlmarLL* s = MakeStore("keep.ulm", 509);
  s = Reopen(s);
  s->CacheLimit = 4096;
  ASSERT_NE(s->ReadCPage(508, nullptr), nullptr);
  ASSERT_EQ(s->AttachAt(508, 300, 1, 1234), zav::kUlmarOk);
  ASSERT_NE(s->ReadCPage(1, nullptr), nullptr);  // evicts page 508's buffer
  zav::GateCell* cell = &zav::GateCells(s->MmAdrGateMono)[1];
  ASSERT_NE(cell->GP, nullptr);
  zav::PageCacheEntry* e = zav::MemGates(cell->GP)[0].Cache;
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Buffer, nullptr);
  int64_t value = 0;
  EXPECT_EQ(s->GetAttachedAt(508, 300, 1, &value), zav::kUlmarOk);
  EXPECT_EQ(value, 1234);
  // Loads go on past the stripped entry, which keeps its attachment.
  ASSERT_NE(s->ReadCPage(2, nullptr), nullptr);
  ASSERT_NE(s->ReadCPage(3, nullptr), nullptr);
  EXPECT_EQ(s->GetAttachedAt(508, 300, 1, &value), zav::kUlmarOk);
  // The last detach releases the entry and the gate page; the next read
  // loads both again.
  EXPECT_EQ(s->DetachAt(508, 300, 1), zav::kUlmarOk);
  EXPECT_EQ(cell->GP, nullptr);
  auto* page = static_cast<zav::StorePage*>(s->ReadCPage(508, nullptr));
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->SelfPage, 508u);
  EXPECT_EQ(cell->CachedPages, 1);
}

}  // namespace
