// Page exchange and page release over store files in a scratch folder:
// two numbers swapping their offsets (in memory and in the file), the
// exchange record, sealed pages moved without their clear copy reaching
// the file, the compacting release of the last page and of another page
// (also when the last page is a gate page or lies in the gate table), the
// release to the free chain, the cache entry's removal, and the release of
// whole chains.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "tests/fd_capture.h"
#include "tests/store/store_test_util.h"

namespace {

using zav_test::Count;
using zav_test::ReadBytes;
using zav_test::StoreTest;
using zav_test::U64At;

void* const kRaw = reinterpret_cast<void*>(~uintptr_t{0});
constexpr uint64_t kGatePageAt = 4096 + 16777216;  // gate page 1 of a store grown once
constexpr uint64_t kExchangeAt = 100;              // the exchange record in the header
constexpr uint64_t kDbSizeAt = 52;

// The store's length as the file's header records it. (An open adopts the
// file's real length, which a release does not shorten.)
uint64_t RecordedSize(const std::string& path) { return U64At(ReadBytes(path), kDbSizeAt); }

struct KeyContext {
  uint8_t Key[32];
};

class ReleaseTest : public StoreTest {
 protected:
  zav::TUlmarLL* MakeStore(const std::string& name, uint64_t pages) {
    path_ = Path(name);
    zav::TUlmarLL* s = NewStore(&root_);
    EXPECT_EQ(s->Create(path_.c_str()), zav::kUlmarOk);
    for (uint64_t i = 1; i <= pages; ++i) EXPECT_EQ(s->AllocPage(), i);
    return s;
  }
  zav::TUlmarLL* Reopen(zav::TUlmarLL* s) {
    Drop(s);
    zav::TUlmarLL* t = NewStore(&again_);
    EXPECT_EQ(t->Open(path_.c_str()), zav::kUlmarOk);
    return t;
  }
  static zav::MemGate* Gate(zav::TUlmarLL* s, uint64_t page) {
    if (s->ReadGateMono() != zav::kUlmarOk) return nullptr;
    zav::GateCell* cell = s->ReadGatePage(zav::GateIndexOf(page));
    return cell == nullptr ? nullptr : &zav::MemGates(cell->GP)[zav::GateSlotOf(page)];
  }
  // Makes page n an object page whose data bytes all hold the value.
  static void Stamp(zav::TUlmarLL* s, uint64_t n, uint8_t value, uint64_t next = 0) {
    auto* p = static_cast<uint8_t*>(s->ReadCPage(n, nullptr));
    ASSERT_NE(p, nullptr);
    auto* head = reinterpret_cast<zav::StorePage*>(p);
    head->Type = zav::kPageObjectNext;
    head->Flags = zav::kPageFlagStable;
    head->NextPage = next;
    std::memset(p + 200, value, 3000);
    ASSERT_EQ(s->WriteCPage(n, nullptr, 0), zav::kUlmarOk);
  }
  static uint8_t ByteOf(zav::TUlmarLL* s, uint64_t n, void* key = nullptr) {
    const auto* p = static_cast<const uint8_t*>(s->ReadCPage(n, key));
    return p == nullptr ? 0 : p[1000];
  }
  // 1 when the file holds the text anywhere.
  bool FileHolds(const std::string& text) const {
    const std::vector<uint8_t> b = ReadBytes(path_);
    return std::search(b.begin(), b.end(), text.begin(), text.end()) != b.end();
  }
  zav_test::PlainRootEntry root_;
  zav_test::PlainRootEntry again_;
  std::string path_;
};

TEST_F(ReleaseTest, AnExchangeSwapsOffsetsAndSelfNumbers) {
  zav::TUlmarLL* s = MakeStore("x.ulm", 3);
  Stamp(s, 1, 0x11);
  Stamp(s, 2, 0x22);
  const uint64_t adr1 = Gate(s, 1)->Adr;
  const uint64_t adr2 = Gate(s, 2)->Adr;
  ASSERT_EQ(s->ExchangePages(1, 2, 1), zav::kUlmarOk);
  EXPECT_EQ(Gate(s, 1)->Adr, adr2);
  EXPECT_EQ(Gate(s, 2)->Adr, adr1);
  EXPECT_EQ(ByteOf(s, 1), 0x22);
  EXPECT_EQ(ByteOf(s, 2), 0x11);
  EXPECT_EQ(static_cast<zav::StorePage*>(s->ReadCPage(1, nullptr))->SelfPage, 1u);
  EXPECT_EQ(static_cast<zav::StorePage*>(s->ReadCPage(2, nullptr))->SelfPage, 2u);
  s = Reopen(s);
  const std::vector<uint8_t> b = ReadBytes(path_);
  EXPECT_EQ(U64At(b, kGatePageAt + 36), adr2);  // the gates in the file
  EXPECT_EQ(U64At(b, kGatePageAt + 44), adr1);
  EXPECT_EQ(U64At(b, adr2 + 20), 1u);  // each image carries its new number
  EXPECT_EQ(U64At(b, adr1 + 20), 2u);
  EXPECT_EQ(b[kExchangeAt + 32], 0);  // bStart
  EXPECT_EQ(ByteOf(s, 1), 0x22);
  EXPECT_EQ(ByteOf(s, 2), 0x11);
}

TEST_F(ReleaseTest, AReplacementExchangeLeavesItsRecordAdvanced) {
  zav::TUlmarLL* s = MakeStore("x3.ulm", 2);
  const uint64_t adr1 = Gate(s, 1)->Adr;
  const uint64_t adr2 = Gate(s, 2)->Adr;
  ASSERT_EQ(s->ExchangePages(1, 2, 3), zav::kUlmarOk);
  const std::vector<uint8_t> b = ReadBytes(path_);
  EXPECT_EQ(U64At(b, kExchangeAt), 1u);
  EXPECT_EQ(U64At(b, kExchangeAt + 8), adr1);
  EXPECT_EQ(U64At(b, kExchangeAt + 16), 2u);
  EXPECT_EQ(U64At(b, kExchangeAt + 24), adr2);
  EXPECT_EQ(b[kExchangeAt + 32], 1);
  EXPECT_EQ(U64At(b, kExchangeAt + 36), 4u);
}

// An exchange cut short after its record: writes beyond the header page
// fail (a file size limit of one page), as if the store had stopped there.
TEST_F(ReleaseTest, AnExchangeCutShortLeavesItsRecordInProgress) {
  zav::TUlmarLL* s = MakeStore("cut.ulm", 2);
  const uint64_t adr1 = Gate(s, 1)->Adr;
  const uint64_t adr2 = Gate(s, 2)->Adr;
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int64_t status = s->ExchangePages(1, 2, 1);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(status, zav::kUlmarSystemError);
  const std::vector<uint8_t> b = ReadBytes(path_);
  EXPECT_EQ(U64At(b, kExchangeAt), 1u);
  EXPECT_EQ(U64At(b, kExchangeAt + 8), adr1);
  EXPECT_EQ(U64At(b, kExchangeAt + 16), 2u);
  EXPECT_EQ(U64At(b, kExchangeAt + 24), adr2);
  EXPECT_EQ(b[kExchangeAt + 32], 1);
  EXPECT_EQ(U64At(b, kExchangeAt + 36), 1u);
  EXPECT_EQ(U64At(b, kGatePageAt + 36), adr1);  // no gate reached the file
  EXPECT_EQ(U64At(b, kGatePageAt + 44), adr2);
  Drop(s);
  zav::TUlmarLL* ro = NewStore(&again_, 1);
  EXPECT_EQ(ro->Open(path_.c_str()), zav::kUlmarExchangePending);
}

TEST_F(ReleaseTest, AnExchangeOfAnUnmappedPageChangesNothing) {
  zav::TUlmarLL* s = MakeStore("xu.ulm", 2);
  const std::vector<uint8_t> before = ReadBytes(path_);
  EXPECT_NE(s->ExchangePages(1, 9, 1), zav::kUlmarOk);
  EXPECT_EQ(ReadBytes(path_), before);
  EXPECT_TRUE(LogExists());
}

// A sealed page opened in the cache holds its clear copy; the exchange
// moves its sealed image, and the page still opens under its key.
TEST_F(ReleaseTest, AnExchangeMovesASealedPageSealed) {
  zav::TUlmarLL* s = MakeStore("xs.ulm", 2);
  s->PageFormat = 2;
  KeyContext k{};
  for (int i = 0; i < 32; ++i) k.Key[i] = static_cast<uint8_t>(0x40 + i);
  const std::string secret = "CLEARTEXT-MUST-NOT-REACH-THE-FILE";
  auto* p = static_cast<uint8_t*>(s->ReadCPage(1, nullptr));
  ASSERT_NE(p, nullptr);
  p[0] = zav::kPageObjectNext;
  std::memcpy(p + 1000, secret.data(), secret.size());
  ASSERT_EQ(s->WriteCPage(1, &k, 0), zav::kUlmarOk);
  ASSERT_FALSE(FileHolds(secret));
  ASSERT_EQ(s->ExchangePages(1, 2, 1), zav::kUlmarOk);
  EXPECT_FALSE(FileHolds(secret));
  auto* moved = static_cast<uint8_t*>(s->ReadCPage(2, &k));
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(std::memcmp(moved + 1000, secret.data(), secret.size()), 0);
  s = Reopen(s);
  s->PageFormat = 2;
  moved = static_cast<uint8_t*>(s->ReadCPage(2, &k));
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(std::memcmp(moved + 1000, secret.data(), secret.size()), 0);
  EXPECT_EQ(reinterpret_cast<zav::StorePage*>(moved)->SelfPage, 2u);
}

TEST_F(ReleaseTest, EveryReleaseSaysSoTwiceAlsoWhenItFails) {
  zav::TUlmarLL* s = MakeStore("say.ulm", 2);
  int64_t result = 0;
  std::string err = zav_test::Capture(2, [&] { result = s->FreePage(2, 1); });
  EXPECT_EQ(result, zav::kUlmarOk);
  EXPECT_EQ(Count(err, "N1_FREE gate=2\n"), 2u) << err;
  err = zav_test::Capture(2, [&] { result = s->FreePage(300, 1); });
  EXPECT_NE(result, zav::kUlmarOk);
  EXPECT_EQ(Count(err, "N1_FREE gate=300\n"), 2u) << err;
}

TEST_F(ReleaseTest, ReleasingTheLastPageShortensTheFileAndFreesItsGate) {
  zav::TUlmarLL* s = MakeStore("last.ulm", 3);
  const uint64_t size = s->Header()->DbSize;
  ASSERT_EQ(s->FreePage(3, 1), zav::kUlmarOk);
  EXPECT_EQ(s->Header()->DbSize, size - 4096);
  EXPECT_EQ(Gate(s, 3)->Adr, 0u);
  EXPECT_EQ(s->Header()->FreeGatePageHead, 1u);
  auto* gp = reinterpret_cast<zav::GatePage*>(zav::GateCells(s->MmAdrGateMono)[0].GP);
  EXPECT_EQ(gp->FreeGates, 1u);
  EXPECT_EQ(RecordedSize(path_), size - 4096);
  s = Reopen(s);
  EXPECT_EQ(s->Header()->FreeGatePageHead, 1u);
  EXPECT_EQ(Gate(s, 3)->Adr, 0u);
  EXPECT_EQ(s->AllocPage(), 3u);  // the free chain is empty: the number comes back
}

TEST_F(ReleaseTest, ReleasingAnotherPageMovesTheLastIntoItsPlace) {
  zav::TUlmarLL* s = MakeStore("move.ulm", 3);
  Stamp(s, 1, 0x11);
  Stamp(s, 2, 0x22);
  Stamp(s, 3, 0x33);
  const uint64_t size = s->Header()->DbSize;
  const uint64_t adr1 = Gate(s, 1)->Adr;
  ASSERT_EQ(s->FreePage(1, 1), zav::kUlmarOk);
  EXPECT_EQ(Gate(s, 3)->Adr, adr1);
  EXPECT_EQ(Gate(s, 1)->Adr, 0u);
  EXPECT_EQ(s->Header()->DbSize, size - 4096);
  EXPECT_EQ(ByteOf(s, 3), 0x33);
  EXPECT_EQ(RecordedSize(path_), size - 4096);
  s = Reopen(s);
  EXPECT_EQ(s->Header()->Exchange.bStart, 0);
  EXPECT_EQ(Gate(s, 3)->Adr, adr1);
  EXPECT_EQ(Gate(s, 1)->Adr, 0u);
  EXPECT_EQ(ByteOf(s, 3), 0x33);
  EXPECT_EQ(static_cast<zav::StorePage*>(s->ReadCPage(3, nullptr))->SelfPage, 3u);
  EXPECT_EQ(ByteOf(s, 2), 0x22);
}

// A plain last page with a deferred change in the cache moves with it.
TEST_F(ReleaseTest, AMovedPageKeepsItsDeferredChange) {
  zav::TUlmarLL* s = MakeStore("dirty.ulm", 3);
  Stamp(s, 3, 0x33);
  auto* p = static_cast<uint8_t*>(s->ReadCPage(3, nullptr));
  p[1000] = 0x99;
  p[1] = static_cast<uint8_t>(p[1] | zav::kPageFlagDirty);
  ASSERT_EQ(s->FreePage(1, 1), zav::kUlmarOk);
  s = Reopen(s);
  EXPECT_EQ(ByteOf(s, 3), 0x99);
}

TEST_F(ReleaseTest, ASealedLastPageMovesSealed) {
  zav::TUlmarLL* s = MakeStore("sealmove.ulm", 3);
  s->PageFormat = 1;
  KeyContext k{};
  for (int i = 0; i < 32; ++i) k.Key[i] = static_cast<uint8_t>(0x70 + i);
  const std::string secret = "A-SEALED-LAST-PAGE-STAYS-SEALED";
  auto* p = static_cast<uint8_t*>(s->ReadCPage(3, nullptr));
  ASSERT_NE(p, nullptr);
  p[0] = zav::kPageObjectNext;
  std::memcpy(p + 1000, secret.data(), secret.size());
  ASSERT_EQ(s->WriteCPage(3, &k, 0), zav::kUlmarOk);
  ASSERT_EQ(s->FreePage(1, 1), zav::kUlmarOk);
  EXPECT_FALSE(FileHolds(secret));
  s = Reopen(s);
  s->PageFormat = 1;
  auto* moved = static_cast<uint8_t*>(s->ReadCPage(3, &k));
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(std::memcmp(moved + 1000, secret.data(), secret.size()), 0);
}

// When the last page is a gate page, it moves itself: its cell and its
// gate table entry follow it, and every page it maps stays readable.
TEST_F(ReleaseTest, ALastGatePageMovesIntoTheReleasedPlace) {
  zav::TUlmarLL* s = MakeStore("gate.ulm", 509);
  Stamp(s, 508, 0x58);
  Stamp(s, 509, 0x59);
  const uint64_t gate2 = zav::GateCells(s->MmAdrGateMono)[1].Adr;
  ASSERT_EQ(s->FreePage(5, 1), zav::kUlmarOk);  // 509 moves down
  ASSERT_EQ(s->FreePage(6, 1), zav::kUlmarOk);  // 508 moves down: gate page 2 is last
  ASSERT_EQ(s->Header()->DbSize, gate2 + 4096);
  const uint64_t adr7 = Gate(s, 7)->Adr;
  // The gate page's copy that cannot be written is not named by its cell.
  const int64_t fd = s->FileHandle;
  const int ro = open(path_.c_str(), O_RDONLY);
  ASSERT_GE(ro, 0);
  s->FileHandle = ro;
  EXPECT_EQ(s->FreePage(7, 1), zav::kUlmarCompactFailed);
  s->FileHandle = fd;
  close(ro);
  EXPECT_EQ(zav::GateCells(s->MmAdrGateMono)[1].Adr, gate2);
  EXPECT_EQ(Gate(s, 7)->Adr, adr7);
  EXPECT_EQ(s->Header()->DbSize, gate2 + 4096);
  ASSERT_EQ(s->FreePage(7, 1), zav::kUlmarOk);
  EXPECT_EQ(zav::GateCells(s->MmAdrGateMono)[1].Adr, adr7);
  EXPECT_EQ(s->Header()->DbSize, gate2);
  EXPECT_EQ(ByteOf(s, 508), 0x58);
  s = Reopen(s);
  const std::vector<uint8_t> b = ReadBytes(path_);
  EXPECT_EQ(U64At(b, 4096 + 20 + 8), adr7);  // the gate table's entry of gate page 2
  EXPECT_EQ(U64At(b, kDbSizeAt), gate2);
  EXPECT_EQ(ByteOf(s, 508), 0x58);
  EXPECT_EQ(ByteOf(s, 509), 0x59);
  for (uint64_t n : {5, 6, 7}) EXPECT_EQ(Gate(s, n)->Adr, 0u) << n;
  std::set<uint64_t> offsets;
  for (uint64_t n = 1; n <= 509; ++n) {
    const zav::MemGate* g = Gate(s, n);
    ASSERT_NE(g, nullptr);
    if (g->Adr == 0) continue;
    EXPECT_LT(g->Adr, gate2) << n;
    EXPECT_TRUE(offsets.insert(g->Adr).second) << n;
  }
  EXPECT_EQ(offsets.size(), 506u);
}

TEST_F(ReleaseTest, ALastPageInTheGateTableGoesToTheFreeChainInstead) {
  zav::TUlmarLL* s = MakeStore("table.ulm", 2);
  zav::StoreFileHeader* h = s->Header();
  const uint64_t size = h->DbSize;
  const auto* mono = static_cast<const zav::GateMonoHeader*>(s->MmAdrGateMono);
  h->DbSize = h->GateMono + mono->MonoSize;  // as if the file ended with its table
  UlmarLastStatus = 0;
  ASSERT_EQ(s->FreePage(1, 1), zav::kUlmarOk);
  EXPECT_EQ(UlmarLastStatus, zav::kUlmarOk);  // no compaction was tried
  h->DbSize = size;
  EXPECT_EQ(h->FreeChainHead, 1u);
  const auto* p = static_cast<const zav::StorePage*>(s->ReadCPage(1, nullptr));
  EXPECT_EQ(p->Type, zav::kPageFree);
  EXPECT_EQ(p->Flags, zav::kPageFlagAllocated);
  EXPECT_EQ(p->NextPage, 0u);
}

TEST_F(ReleaseTest, WithoutCompactionThePageHeadsTheFreeChain) {
  zav::TUlmarLL* s = MakeStore("chain.ulm", 3);
  const uint64_t size = s->Header()->DbSize;
  ASSERT_EQ(s->FreePage(2, 0), zav::kUlmarOk);
  ASSERT_EQ(s->FreePage(1, 0), zav::kUlmarOk);
  EXPECT_EQ(s->Header()->DbSize, size);
  s = Reopen(s);
  EXPECT_EQ(s->Header()->FreeChainHead, 1u);
  const auto* p = static_cast<const zav::StorePage*>(s->ReadCPage(1, nullptr));
  EXPECT_EQ(p->Type, zav::kPageFree);
  EXPECT_EQ(p->NextPage, 2u);
  EXPECT_EQ(s->AllocPage(), 1u);
  EXPECT_EQ(s->AllocPage(), 2u);
  EXPECT_EQ(s->Header()->DbSize, size);
}

// A header write that fails while the last page is dropped leaves the
// file's length where it was: the next page appended never shares the
// offset of the page still mapped.
TEST_F(ReleaseTest, AFailedShorteningKeepsTheLengthAndNoOffsetIsShared) {
  zav::TUlmarLL* s = MakeStore("short.ulm", 3);
  const uint64_t size = s->Header()->DbSize;
  const int64_t fd = s->FileHandle;
  const int ro = open(path_.c_str(), O_RDONLY);
  ASSERT_GE(ro, 0);
  s->FileHandle = ro;
  EXPECT_EQ(s->FreePage(3, 1), zav::kUlmarOk);
  EXPECT_EQ(UlmarLastStatus, zav::kUlmarCompactFailed);
  s->FileHandle = fd;
  close(ro);
  EXPECT_EQ(s->Header()->DbSize, size);
  const uint64_t adr3 = Gate(s, 3)->Adr;
  const uint64_t next = s->AllocPage();
  ASSERT_NE(next, 0u);
  EXPECT_NE(Gate(s, next)->Adr, adr3);
  EXPECT_NE(LogText().find("LL Error: 32"), std::string::npos);
}

TEST_F(ReleaseTest, DroppingTheLastCachedPageOfAGatePageReleasesIt) {
  zav::TUlmarLL* s = MakeStore("drop.ulm", 2);
  s = Reopen(s);
  ASSERT_NE(s->ReadCPage(1, nullptr), nullptr);
  ASSERT_NE(s->ReadCPage(2, nullptr), nullptr);
  zav::GateCell* cell = &zav::GateCells(s->MmAdrGateMono)[0];
  const int64_t released = zav::ReleasedGatePages;
  EXPECT_EQ(s->DropCachedPage(1), zav::kUlmarOk);
  EXPECT_NE(cell->GP, nullptr);
  EXPECT_EQ(zav::MemGates(cell->GP)[0].Cache, nullptr);
  EXPECT_EQ(s->DropCachedPage(2), zav::kUlmarOk);
  EXPECT_EQ(cell->GP, nullptr);
  EXPECT_EQ(cell->CachedPages, 0);
  EXPECT_EQ(zav::ReleasedGatePages, released + 1);
  EXPECT_EQ(s->DropCachedPage(2), zav::kUlmarOk);  // nothing left to drop
  EXPECT_EQ(ByteOf(s, 2), 0);                        // read again on the next use
  EXPECT_NE(cell->GP, nullptr);
}

TEST_F(ReleaseTest, AChainIsReleasedWholeAndOtherPagesStayReadable) {
  zav::TUlmarLL* s = MakeStore("rel.ulm", 6);
  Stamp(s, 1, 0x11, 2);
  Stamp(s, 2, 0x22, 3);
  Stamp(s, 3, 0x33);
  Stamp(s, 4, 0x44, 5);
  Stamp(s, 5, 0x55);
  Stamp(s, 6, 0x66);
  const uint64_t size = s->Header()->DbSize;
  ASSERT_EQ(s->ReleaseChain(1, nullptr), zav::kUlmarOk);
  EXPECT_EQ(s->Header()->DbSize, size - 3 * 4096);
  for (uint64_t n : {1, 2, 3}) EXPECT_EQ(Gate(s, n)->Adr, 0u) << n;
  // DeleteChain releases the handle's chain and closes the handle.
  auto* p = static_cast<zav::ObjectFirstPage*>(s->ReadCPage(4, nullptr));
  p->Common.Type = zav::kPageObjectFirst;
  ASSERT_EQ(s->WriteCPage(4, nullptr, 0), zav::kUlmarOk);
  zav::StoreHandle* h = s->OpenObject(4, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(s->DeleteChain(h), zav::kUlmarOk);
  EXPECT_EQ(s->ObjectHandles, nullptr);
  EXPECT_EQ(Gate(s, 4)->Adr, 0u);
  EXPECT_EQ(Gate(s, 5)->Adr, 0u);
  EXPECT_EQ(s->Header()->DbSize, size - 5 * 4096);
  EXPECT_EQ(RecordedSize(path_), size - 5 * 4096);
  s = Reopen(s);
  EXPECT_EQ(ByteOf(s, 6), 0x66);
  EXPECT_EQ(static_cast<zav::StorePage*>(s->ReadCPage(6, nullptr))->SelfPage, 6u);
}

}  // namespace
