// List atoms over store files in a scratch folder: creation, ranges read
// and overwritten in place (at once and deferred, then flushed; also when
// the write-back fails), the page table, bulk writes that grow the chain
// and record new pages in a page index, bulk reads through the index,
// truncation, and the index chain's own growth.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/store/store_test_util.h"

namespace {

using zav::StoreHandle;
using zav_test::ReadBytes;
using zav_test::StoreTest;
using zav_test::U64At;

// 3932 bytes. Pages of an atom with a key hold 32 bytes less, 3900, so positions worked out with
// kP are valid for plain atoms only.
constexpr uint64_t kP = 4096 - 164;  // payload per plain page of a store of this system

struct KeyContext {
  uint8_t Key[32];
};

// i * 7 alone would repeat every 256 bytes. The i / 251 term shifts each repeat, so data read from
// the wrong page or 256 bytes off does not compare equal: with seed 3 the first byte is 3, and the
// byte at 3932 is 150.
std::vector<uint8_t> Pattern(uint64_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (uint64_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
  return v;
}

// Works on the low level alone, with one store s_ and one open atom h_. A test that gives h_ away
// must set it to nullptr, because TearDown closes what is left there.
class AtomsTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    path_ = Path("a.ulm");
    s_ = NewStore(&root_);
    ASSERT_EQ(s_->Create(path_.c_str()), zav::kUlmarOk);
    // kP and the byte offsets in the tests are built on a header of 164 bytes. With another size
    // they would all be wrong, so the setup stops here.
    ASSERT_EQ(s_->ListHeaderSize, 164u);
  }
  void TearDown() override {
    if (h_ != nullptr) (void)s_->CloseHandle(h_);
    // A global of the store code that some tests set. Left standing, it would be written into the
    // atoms of the tests that run after them.
    zav::UlmarOwnerStamp = 0;
    StoreTest::TearDown();
  }
  // A new list atom, open in h_.
  uint64_t NewAtom(int64_t mode = 0, void* key = nullptr) {
    const uint64_t first = s_->CreateListAtom(1, 1, mode);
    EXPECT_NE(first, 0u);
    h_ = s_->OpenList(first, key);
    EXPECT_NE(h_, nullptr);
    return first;
  }
  // Gives the open atom a first index page, as the high level does.
  uint64_t AddIndex() {
    // The new page is completed and written before the first page names it, so the atom never
    // refers to an index page without type and owner. The owner words are the 1 and 1 that NewAtom
    // creates with. The tests call this while the atom is still empty, so that growth enters each
    // page it adds.
    const uint64_t q = s_->AllocPage();
    EXPECT_NE(q, 0u);
    auto* p = static_cast<zav::StorePage*>(s_->ReadCPage(q, nullptr));
    p->Type = zav::kPageIndex;
    p->Flags = 0;
    p->OwnerWordA = 1;
    p->OwnerWordB = 1;
    EXPECT_EQ(s_->WriteCPage(q, nullptr, 2), zav::kUlmarOk);
    auto* first = static_cast<zav::ListPage*>(s_->ReadCPage(h_->FirstPage, nullptr));
    first->IndexPage = q;
    EXPECT_EQ(s_->WriteCPage(h_->FirstPage, nullptr, 2), zav::kUlmarOk);
    return q;
  }
  // The page numbers of the open atom's chain, from its first page.
  std::vector<uint64_t> Chain() {
    std::vector<uint64_t> pages;
    // The limit of 100 pages ends the walk if a broken link leads back into the chain; the tests
    // then see a wrong length instead of hanging.
    for (uint64_t n = h_->FirstPage; n != 0 && pages.size() < 100;) {
      pages.push_back(n);
      n = static_cast<zav::StorePage*>(s_->ReadCPage(n, h_->Key))->NextPage;
    }
    return pages;
  }
  uint64_t IndexEntry(uint64_t q, uint64_t k) {
    // An entry is addressed by a byte position in the data: entry k belongs to the page that
    // starts at k * kP. The 0 asks for a lookup only, and a cleared entry reads as page 0 with
    // status Ok.
    uint64_t pos = k * kP;
    uint64_t page = 0;
    EXPECT_EQ(s_->AtomIndexEntry(q, &pos, 0, kP, &page, h_->Key), zav::kUlmarOk);
    return page;
  }
  // Dropping the store drops its page cache, so what is read afterwards comes from the file. The
  // atom is opened without a key, so this is for plain atoms.
  void Reopen(uint64_t first) {
    (void)s_->CloseHandle(h_);
    h_ = nullptr;
    Drop(s_);
    s_ = NewStore(&again_);
    ASSERT_EQ(s_->Open(path_.c_str()), zav::kUlmarOk);
    h_ = s_->OpenList(first, nullptr);
    ASSERT_NE(h_, nullptr);
  }
  // A page number is no position in the file. The gate page that covers the number has a slot for
  // it, and Adr in that slot is the byte offset.
  uint64_t Offset(uint64_t page) {
    zav::GateCell* cell = s_->ReadGatePage(zav::GateIndexOf(page));
    return zav::MemGates(cell->GP)[zav::GateSlotOf(page)].Adr;
  }
  // Points the store at a read-only descriptor of its file: every write
  // fails from here until Writable.
  void ReadOnlyFile() {
    // Reads go on working, while a write to a descriptor opened with O_RDONLY fails. The real
    // descriptor waits in fd_, and Writable must put it back before the store is dropped or
    // reopened.
    fd_ = s_->FileHandle;
    ro_ = open(path_.c_str(), O_RDONLY);
    ASSERT_GE(ro_, 0);
    s_->FileHandle = ro_;
  }
  void Writable() {
    s_->FileHandle = fd_;
    close(ro_);
  }

  zav_test::PlainRootEntry root_;
  zav_test::PlainRootEntry again_;
  std::string path_;
  zav::TUlmarLL* s_ = nullptr;
  StoreHandle* h_ = nullptr;
  int64_t fd_ = -1;
  int ro_ = -1;
};

TEST_F(AtomsTest, ANewAtomsFirstPageAsTheFileHoldsIt) {
  // Set before the atoms are created, since creation puts the stamp at byte 132 of the first page.
  zav::UlmarOwnerStamp = 0x1234;
  const uint64_t plain = s_->CreateListAtom(7, 8, 0);
  const uint64_t marked = s_->CreateListAtom(1, 1, 1);
  ASSERT_NE(plain, 0u);
  ASSERT_NE(marked, 0u);
  const std::vector<uint8_t> b = ReadBytes(path_);
  const uint64_t at = Offset(plain);
  // Byte 0 is the page type. It happens to equal the first owner word, which is the 7 stored at
  // byte 4.
  EXPECT_EQ(b[at], 7);
  EXPECT_EQ(b[at + 1], 0x02);
  EXPECT_EQ(U64At(b, at + 4), 7u);
  EXPECT_EQ(U64At(b, at + 12), 8u);
  EXPECT_EQ(U64At(b, at + 100), 0u);  // NextPage
  EXPECT_EQ(U64At(b, at + 108), 0u);  // ListSize
  EXPECT_EQ(U64At(b, at + 116), 1u);  // RefCount
  EXPECT_EQ(U64At(b, at + 124), 0u);  // IndexPage
  EXPECT_EQ(U64At(b, at + 132), 0x1234u);
  // Mode 1 adds the bit 0x20 to the 0x02 that a plain first page has in its flags.
  EXPECT_EQ(b[Offset(marked) + 1], 0x22);
  h_ = s_->OpenList(marked, nullptr);
  ASSERT_NE(h_, nullptr);
  EXPECT_EQ(h_->bMarked, 1);
  EXPECT_EQ(s_->AtomSize(h_), 0u);
  EXPECT_EQ(s_->AtomSize(zav::NoHandle()), 0u);
  uint8_t byte = 0;
  // Nothing is asked for, and an unmarked atom would answer Ok to an empty range. A marked one
  // refuses first, whatever the range.
  EXPECT_EQ(s_->ReadAtomAt(h_, &byte, 0, 0), zav::kUlmarMarked);
}

TEST_F(AtomsTest, PayloadStartsAfterTheListHeaderOnEveryPage) {
  const uint64_t first = NewAtom();
  // Exactly three full pages, 11796 bytes. The chain must end with the third and not carry an
  // empty fourth.
  const std::vector<uint8_t> data = Pattern(3 * kP, 3);
  ASSERT_EQ(s_->WriteAtomData(h_, data.data(), data.size(), 0), zav::kUlmarOk);
  EXPECT_EQ(s_->AtomSize(h_), 3 * kP);
  const std::vector<uint64_t> chain = Chain();
  ASSERT_EQ(chain.size(), 3u);
  const std::vector<uint8_t> b = ReadBytes(path_);
  EXPECT_EQ(U64At(b, Offset(first) + 108), 3 * kP);
  EXPECT_EQ(b[Offset(chain[1]) + 164], data[kP]);
  // The last payload byte is the last byte of the page: 164 + 3932 - 1 = 4095.
  EXPECT_EQ(b[Offset(chain[2]) + 4095], data[3 * kP - 1]);
  EXPECT_EQ(U64At(b, Offset(chain[2]) + 92), chain[1]);   // PrevPage
  EXPECT_EQ(U64At(b, Offset(chain[2]) + 116), chain[1]);  // the page before, again
  Reopen(first);
  std::vector<uint8_t> back(data.size());
  ASSERT_EQ(s_->ReadAtomData(h_, back.data(), back.size(), 0), zav::kUlmarOk);
  EXPECT_EQ(back, data);
}

// A store of an older format keeps a 132-byte list header: 3964 payload
// bytes per page from byte 132, and no owner stamp.
TEST_F(AtomsTest, AnOlderStoresListHeaderIsShorter) {
  // Changed before the atom is made, so that creation and the bulk write both use the shorter
  // header.
  s_->ListHeaderSize = 132;
  // The stamp's place at byte 132 is the first payload byte of these pages. If it were written
  // here it would overwrite data[0], which the check of byte 132 below would show.
  zav::UlmarOwnerStamp = 0x5555;
  NewAtom();
  // One full page of 4096 - 132 = 3964 bytes and 10 on the next.
  const std::vector<uint8_t> data = Pattern(3964 + 10, 0x3C);
  ASSERT_EQ(s_->WriteAtomData(h_, data.data(), data.size(), 0), zav::kUlmarOk);
  const std::vector<uint64_t> chain = Chain();
  ASSERT_EQ(chain.size(), 2u);
  const std::vector<uint8_t> b = ReadBytes(path_);
  EXPECT_EQ(b[Offset(chain[0]) + 132], data[0]);
  EXPECT_EQ(b[Offset(chain[0]) + 4095], data[3963]);
  EXPECT_EQ(b[Offset(chain[1]) + 132], data[3964]);
  uint8_t out[4];
  // Bytes 3962 and 3963 end the first page, 3964 and 3965 begin the second.
  ASSERT_EQ(s_->ReadAtomAt(h_, out, 4, 3962), zav::kUlmarOk);
  EXPECT_EQ(std::memcmp(out, data.data() + 3962, 4), 0);
}

TEST_F(AtomsTest, RandomAccessStaysWithinTheSize) {
  NewAtom();
  const std::vector<uint8_t> data = Pattern(2 * kP, 9);
  ASSERT_EQ(s_->WriteAtomData(h_, data.data(), data.size(), 0), zav::kUlmarOk);
  // A range is good as long as offset + n does not pass the size, 7864. An empty range that starts
  // at the very end is still good; one byte there is not, and neither is the full length moved on
  // by 1.
  struct Case {
    uint64_t offset, n;
    int64_t status;
  } cases[] = {
      {0, 2 * kP, zav::kUlmarOk},      {kP, kP, zav::kUlmarOk},  // ends at the last payload byte
      {kP - 3, 6, zav::kUlmarOk},      {2 * kP - 1, 1, zav::kUlmarOk},
      {2 * kP, 0, zav::kUlmarOk},      {2 * kP, 1, zav::kUlmarOutOfRange},
      {1, 2 * kP, zav::kUlmarOutOfRange}, {0, 2 * kP + 1, zav::kUlmarOutOfRange},
      {3 * kP, 1, zav::kUlmarOutOfRange},
  };
  for (const Case& c : cases) {
    // One byte more than asked, so that the empty range also gets a real buffer.
    std::vector<uint8_t> out(c.n + 1, 0);
    EXPECT_EQ(s_->ReadAtomAt(h_, out.data(), c.n, c.offset), c.status) << c.offset << "+" << c.n;
    if (c.status == zav::kUlmarOk) {
      EXPECT_EQ(std::memcmp(out.data(), data.data() + c.offset, c.n), 0) << c.offset;
    }
    EXPECT_EQ(s_->ReadAtomData(h_, out.data(), c.n, c.offset), c.status) << c.offset << "+" << c.n;
  }
  // An overwrite in place across the page end; the size stays.
  const std::vector<uint8_t> patch = Pattern(40, 0xA0);
  // 20 bytes go to the end of the first page and 20 to the start of the second.
  ASSERT_EQ(s_->WriteAtomAt(h_, patch.data(), patch.size(), kP - 20, 0), zav::kUlmarOk);
  EXPECT_EQ(s_->AtomSize(h_), 2 * kP);
  const uint64_t first = h_->FirstPage;
  Reopen(first);
  std::vector<uint8_t> back(40);
  ASSERT_EQ(s_->ReadAtomAt(h_, back.data(), 40, kP - 20), zav::kUlmarOk);
  EXPECT_EQ(back, patch);
  // Writing in place cannot extend an atom: a position at the size is out of range here, while
  // WriteAtomData appends there.
  EXPECT_EQ(s_->WriteAtomAt(h_, patch.data(), 1, 2 * kP, 0), zav::kUlmarOutOfRange);
}

TEST_F(AtomsTest, AChainShorterThanItsSizeEndsWithAStatus) {
  NewAtom();
  const std::vector<uint8_t> data = Pattern(2 * kP, 1);
  ASSERT_EQ(s_->WriteAtomData(h_, data.data(), data.size(), 0), zav::kUlmarOk);
  // The link is cut in the cached page only. The size still says two pages, so the range check
  // passes and it is the walk along the chain that has to notice the missing page.
  static_cast<zav::StorePage*>(s_->ReadCPage(h_->FirstPage, nullptr))->NextPage = 0;
  uint8_t out[8];
  EXPECT_EQ(s_->ReadAtomAt(h_, out, 8, kP + 5), zav::kUlmarDataShort);
  EXPECT_EQ(UlmarLastStatus, zav::kUlmarDataShort);
  EXPECT_NE(LogText().find("LL Error: 9,"), std::string::npos);
}

// With a page table the walk starts on the page that holds the range: it
// does not pass the first page's link.
TEST_F(AtomsTest, APageTableReachesTheLastPageDirectly) {
  NewAtom();
  const std::vector<uint8_t> data = Pattern(3 * kP, 5);
  ASSERT_EQ(s_->WriteAtomData(h_, data.data(), data.size(), 0), zav::kUlmarOk);
  s_->BuildPageTable(h_, 3 * kP);
  ASSERT_NE(h_->PageTable, nullptr);
  const std::vector<uint64_t> chain = Chain();
  for (uint64_t i = 0; i < 3; ++i) EXPECT_EQ(h_->PageTable[i], chain[i]);
  EXPECT_EQ(h_->PageTable[3], 0u);
  // Cuts the chain behind the first page in memory, so that a read which still followed the links
  // from the start would fail.
  static_cast<zav::StorePage*>(s_->ReadCPage(h_->FirstPage, nullptr))->NextPage = 0;
  uint8_t out[16];
  ASSERT_EQ(s_->ReadAtomAt(h_, out, 16, 2 * kP + 100), zav::kUlmarOk);
  EXPECT_EQ(std::memcmp(out, data.data() + 2 * kP + 100, 16), 0);
  // The table chooses the page where the walk starts, and from there the links are followed. Of
  // these 16 bytes 8 lie on the second page, and the way to it is the link that was cut.
  EXPECT_EQ(s_->ReadAtomAt(h_, out, 16, kP - 8), zav::kUlmarDataShort);  // starts on the first page
}

TEST_F(AtomsTest, DeferredWritesReachTheFileAtTheFlush) {
  const uint64_t first = NewAtom();
  const std::vector<uint8_t> data = Pattern(2 * kP, 2);
  ASSERT_EQ(s_->WriteAtomData(h_, data.data(), data.size(), 0), zav::kUlmarOk);
  const std::vector<uint64_t> chain = Chain();
  const std::vector<uint8_t> patch = Pattern(30, 0x50);
  // The last argument defers the write. The range starts 10 bytes before the page end, so both
  // pages of the chain become dirty.
  ASSERT_EQ(s_->WriteAtomAt(h_, patch.data(), 30, kP - 10, 1), zav::kUlmarOk);
  for (uint64_t n : chain) {
    EXPECT_NE(static_cast<uint8_t*>(s_->ReadCPage(n, nullptr))[1] & zav::kPageFlagDirty, 0) << n;
  }
  std::vector<uint8_t> b = ReadBytes(path_);
  EXPECT_EQ(b[Offset(chain[1]) + 164], data[kP]);  // not yet in the file
  s_->FlushAtom(h_);
  for (uint64_t n : chain) {
    EXPECT_EQ(static_cast<uint8_t*>(s_->ReadCPage(n, nullptr))[1] & zav::kPageFlagDirty, 0) << n;
  }
  b = ReadBytes(path_);
  // patch[0] to patch[9] filled the first page, so patch[10] is the first payload byte of the
  // second.
  EXPECT_EQ(b[Offset(chain[1]) + 164], patch[10]);
  Reopen(first);
  std::vector<uint8_t> back(30);
  ASSERT_EQ(s_->ReadAtomAt(h_, back.data(), 30, kP - 10), zav::kUlmarOk);
  EXPECT_EQ(back, patch);
}

// A write-back that fails is logged, leaves its status and keeps the page
// dirty, so the next flush still writes the change.
TEST_F(AtomsTest, AFailedWriteBackKeepsTheChangeForTheNextFlush) {
  const uint64_t first = NewAtom();
  const std::vector<uint8_t> data = Pattern(100, 4);
  ASSERT_EQ(s_->WriteAtomData(h_, data.data(), data.size(), 0), zav::kUlmarOk);
  const std::vector<uint8_t> patch = Pattern(10, 0x77);
  // Deferred, so the change is in the cached page alone when the file turns read-only.
  ASSERT_EQ(s_->WriteAtomAt(h_, patch.data(), 10, 20, 1), zav::kUlmarOk);
  ReadOnlyFile();
  // FlushAtom returns nothing; a failure can be seen in UlmarLastStatus and in the log.
  s_->FlushAtom(h_);
  EXPECT_EQ(UlmarLastStatus, zav::kUlmarSystemError);
  Writable();
  EXPECT_NE(LogText().find("LL System error"), std::string::npos);
  EXPECT_NE(static_cast<uint8_t*>(s_->ReadCPage(first, nullptr))[1] & zav::kPageFlagDirty, 0);
  // The dirty bit is what makes the second flush write the page. Had the failed one cleared it,
  // the reopened atom would show the old bytes.
  s_->FlushAtom(h_);
  Reopen(first);
  std::vector<uint8_t> back(10);
  ASSERT_EQ(s_->ReadAtomAt(h_, back.data(), 10, 20), zav::kUlmarOk);
  EXPECT_EQ(back, patch);
}

TEST_F(AtomsTest, AnAtomWithAKeyRefusesDeferredWrites) {
  KeyContext k{};
  for (int i = 0; i < 32; ++i) k.Key[i] = static_cast<uint8_t>(i + 9);
  NewAtom(0, &k);
  const std::vector<uint8_t> data = Pattern(5000, 6);
  ASSERT_EQ(s_->WriteAtomData(h_, data.data(), data.size(), 0), zav::kUlmarOk);
  // The atom is not marked, but deferring is answered with the same status. The same write done at
  // once, on the next line, is accepted.
  EXPECT_EQ(s_->WriteAtomAt(h_, data.data(), 4, 0, 1), zav::kUlmarMarked);
  ASSERT_EQ(s_->WriteAtomAt(h_, data.data() + 100, 4, 0, 0), zav::kUlmarOk);
  // A sealed page holds 3900 payload bytes: byte 3900 lies on the second page.
  const std::vector<uint64_t> chain = Chain();
  ASSERT_EQ(chain.size(), 2u);
  // Read with the key the page comes back deciphered, so its payload can be compared with the data
  // directly. The 5000 bytes are split into 3900 and 1100.
  const auto* second = static_cast<const uint8_t*>(s_->ReadCPage(chain[1], &k));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second[164], data[3900]);
  std::vector<uint8_t> back(5000);
  ASSERT_EQ(s_->ReadAtomData(h_, back.data(), 5000, 0), zav::kUlmarOk);
  EXPECT_EQ(std::memcmp(back.data() + 4, data.data() + 4, 4996), 0);
  EXPECT_EQ(std::memcmp(back.data(), data.data() + 100, 4), 0);
}

TEST_F(AtomsTest, GrowthFillsTheLastPageBeforeAddingOne) {
  NewAtom();
  const uint64_t q = AddIndex();
  const std::vector<uint8_t> data = Pattern(kP + 20, 8);
  // Stops 10 bytes short of the page end. The next write brings the size to exactly 3932, and only
  // the third, which starts at the size, needs a new page.
  ASSERT_EQ(s_->WriteAtomData(h_, data.data(), kP - 10, 0), zav::kUlmarOk);
  ASSERT_EQ(s_->WriteAtomData(h_, data.data() + kP - 10, 10, kP - 10), zav::kUlmarOk);
  EXPECT_EQ(Chain().size(), 1u);  // exactly full: no page added
  ASSERT_EQ(s_->WriteAtomData(h_, data.data() + kP, 20, kP), zav::kUlmarOk);
  const std::vector<uint64_t> chain = Chain();
  ASSERT_EQ(chain.size(), 2u);
  // Entry 1 belongs to the second page of the chain; the index page is filled by the growth
  // itself.
  EXPECT_EQ(IndexEntry(q, 1), chain[1]);
  EXPECT_EQ(s_->AtomSize(h_), kP + 20);
  std::vector<uint8_t> back(kP + 20);
  ASSERT_EQ(s_->ReadAtomData(h_, back.data(), back.size(), 0), zav::kUlmarOk);
  EXPECT_EQ(back, data);
}

TEST_F(AtomsTest, AWriteBeyondTheSizeFillsTheChainUpToIt) {
  const uint64_t first = NewAtom();
  const uint64_t q = AddIndex();
  const std::vector<uint8_t> tail = Pattern(30, 0x31);
  // The atom is empty, so the write first has to add the pages in between. The size becomes 11796
  // + 5 + 30 = 11831, which takes four pages.
  ASSERT_EQ(s_->WriteAtomData(h_, tail.data(), 30, 3 * kP + 5), zav::kUlmarOk);
  EXPECT_EQ(s_->AtomSize(h_), 3 * kP + 35);
  const std::vector<uint64_t> chain = Chain();
  ASSERT_EQ(chain.size(), 4u);
  for (uint64_t k = 1; k < 4; ++k) EXPECT_EQ(IndexEntry(q, k), chain[k]) << k;
  // The bulk write raises this global while it works and has to bring it back to 0, also when it
  // fails.
  EXPECT_EQ(zav::UlmarSyncWrites, 0);
  Reopen(first);
  std::vector<uint8_t> back(30);
  ASSERT_EQ(s_->ReadAtomData(h_, back.data(), 30, 3 * kP + 5), zav::kUlmarOk);
  EXPECT_EQ(back, tail);
  // A position on an indexed page is reached without the chain's links.
  static_cast<zav::StorePage*>(s_->ReadCPage(first, nullptr))->NextPage = 0;
  // The reopened atom has its first link cut in memory. The position lies on the fourth page, so
  // the read can succeed only by way of the index.
  ASSERT_EQ(s_->ReadAtomData(h_, back.data(), 30, 3 * kP + 5), zav::kUlmarOk);
  EXPECT_EQ(back, tail);
}

TEST_F(AtomsTest, TruncationFreesThePagesBeyondTheSize) {
  NewAtom();
  const uint64_t q = AddIndex();
  const std::vector<uint8_t> data = Pattern(4 * kP, 0x12);
  ASSERT_EQ(s_->WriteAtomData(h_, data.data(), data.size(), 0), zav::kUlmarOk);
  const std::vector<uint64_t> chain = Chain();
  ASSERT_EQ(chain.size(), 4u);
  const uint64_t size = s_->Header()->DbSize;
  // Cutting to the present size is allowed and changes nothing, while one byte more is refused,
  // since truncation cannot make an atom grow.
  EXPECT_EQ(s_->TruncateAtom(h_, 4 * kP), zav::kUlmarOk);
  EXPECT_EQ(s_->TruncateAtom(h_, 4 * kP + 1), zav::kUlmarTruncateLarger);
  EXPECT_EQ(Chain().size(), 4u);
  EXPECT_EQ(s_->AtomSize(h_), 4 * kP);
  // 2 * 3932 + 50 = 7914 bytes still need three pages, so one page is freed and DbSize falls by
  // 4096.
  ASSERT_EQ(s_->TruncateAtom(h_, 2 * kP + 50), zav::kUlmarOk);
  EXPECT_EQ(s_->AtomSize(h_), 2 * kP + 50);
  EXPECT_EQ(Chain().size(), 3u);
  EXPECT_EQ(s_->Header()->DbSize, size - 4096);
  EXPECT_EQ(IndexEntry(q, 2), chain[2]);  // the new last page keeps its entry
  EXPECT_EQ(IndexEntry(q, 3), 0u);
  std::vector<uint8_t> back(50);
  ASSERT_EQ(s_->ReadAtomData(h_, back.data(), 50, 2 * kP), zav::kUlmarOk);
  EXPECT_EQ(std::memcmp(back.data(), data.data() + 2 * kP, 50), 0);
  EXPECT_EQ(s_->ReadAtomData(h_, back.data(), 1, 2 * kP + 50), zav::kUlmarOutOfRange);
  // The first page stays even at size 0, because it carries the header and the atom's number.
  // Three of the four data pages are gone in the end; the index page stays, with its entries
  // cleared.
  ASSERT_EQ(s_->TruncateAtom(h_, 0), zav::kUlmarOk);
  EXPECT_EQ(s_->AtomSize(h_), 0u);
  EXPECT_EQ(Chain().size(), 1u);
  EXPECT_EQ(IndexEntry(q, 1), 0u);
  EXPECT_EQ(IndexEntry(q, 2), 0u);
  EXPECT_EQ(s_->Header()->DbSize, size - 3 * 4096);
  const uint64_t first = h_->FirstPage;
  Reopen(first);
  EXPECT_EQ(s_->AtomSize(h_), 0u);
  // Regrown, the atom reuses its index entries.
  ASSERT_EQ(s_->WriteAtomData(h_, data.data(), 2 * kP, 0), zav::kUlmarOk);
  EXPECT_EQ(IndexEntry(q, 1), Chain()[1]);
}

// The page table of an open handle forgets the pages a truncation frees.
TEST_F(AtomsTest, TruncationClearsThePageTableBeyondTheNewEnd) {
  NewAtom();
  const std::vector<uint8_t> data = Pattern(3 * kP, 0x21);
  ASSERT_EQ(s_->WriteAtomData(h_, data.data(), data.size(), 0), zav::kUlmarOk);
  s_->BuildPageTable(h_, 3 * kP);
  const uint64_t third = h_->PageTable[2];
  ASSERT_EQ(s_->TruncateAtom(h_, kP), zav::kUlmarOk);
  // Takes the freed number out of reach of the growth below, which therefore gets a different
  // third page. A table that still had the old number would lead the last read to a page that is
  // not the atom's.
  EXPECT_EQ(s_->AllocPage(), third);  // the freed number goes elsewhere
  const std::vector<uint8_t> more = Pattern(2 * kP, 0x42);
  ASSERT_EQ(s_->WriteAtomData(h_, more.data(), more.size(), kP), zav::kUlmarOk);
  std::vector<uint8_t> back(kP);
  ASSERT_EQ(s_->ReadAtomAt(h_, back.data(), kP, 2 * kP), zav::kUlmarOk);
  EXPECT_EQ(std::memcmp(back.data(), more.data() + kP, kP), 0);
}

TEST_F(AtomsTest, AFailedBulkWriteLowersSyncWritesAndKeepsTheSize) {
  const uint64_t first = NewAtom();
  const std::vector<uint8_t> data = Pattern(2 * kP, 0x61);
  ASSERT_EQ(s_->WriteAtomData(h_, data.data(), 10, 0), zav::kUlmarOk);
  ReadOnlyFile();
  // Larger than the atom, so it would raise the size from 10 to 7864 if it went through. The size
  // may change only with a write that succeeds, both in the open handle and in the file.
  EXPECT_EQ(s_->WriteAtomData(h_, data.data(), data.size(), 0), zav::kUlmarSystemError);
  Writable();
  EXPECT_EQ(zav::UlmarSyncWrites, 0);
  EXPECT_EQ(s_->AtomSize(h_), 10u);
  Reopen(first);
  EXPECT_EQ(s_->AtomSize(h_), 10u);
}

TEST_F(AtomsTest, AnIndexPageHoldsFewerEntriesUnderAKey) {
  KeyContext k{};
  for (int i = 0; i < 32; ++i) k.Key[i] = static_cast<uint8_t>(i + 3);
  // Entries of 8 bytes start at byte 116 of an index page. (4096 - 116) / 8 leaves room for 497
  // whole ones, and under a key, with 32 bytes less, (4064 - 116) / 8 leaves room for 493.
  struct Case {
    void* key;
    uint64_t entries;
  } cases[] = {{nullptr, 497}, {&k, 493}};
  for (const Case& c : cases) {
    if (h_ != nullptr) (void)s_->CloseHandle(h_);
    NewAtom(0, c.key);
    const uint64_t q = AddIndex();
    const uint64_t payload = (c.key != nullptr ? 4064 : 4096) - 164;
    // A position inside the last page the first index page can cover. The call moves it back to
    // the start of that page, which takes the 17 off again, and no second index page is made yet.
    uint64_t pos = (c.entries - 1) * payload + 17;
    uint64_t page = 4242;
    ASSERT_EQ(s_->AtomIndexEntry(q, &pos, 1, payload, &page, c.key), zav::kUlmarOk);
    EXPECT_EQ(pos, (c.entries - 1) * payload);
    EXPECT_EQ(static_cast<zav::StorePage*>(s_->ReadCPage(q, c.key))->NextPage, 0u);
    // The first position past that, so storing its entry adds an index page to the chain, linked
    // both ways. The entry is the first there, at byte 116.
    pos = c.entries * payload;
    page = 4343;
    ASSERT_EQ(s_->AtomIndexEntry(q, &pos, 1, payload, &page, c.key), zav::kUlmarOk);
    const uint64_t second = static_cast<zav::StorePage*>(s_->ReadCPage(q, c.key))->NextPage;
    ASSERT_NE(second, 0u);
    const auto* p = static_cast<const uint8_t*>(s_->ReadCPage(second, c.key));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], zav::kPageIndex);
    EXPECT_EQ(reinterpret_cast<const zav::StorePage*>(p)->PrevPage, q);
    uint64_t entry = 0;
    std::memcpy(&entry, p + 116, 8);
    EXPECT_EQ(entry, 4343u);
    // This would need a third index page. A lookup does not make one but answers that there is
    // none.
    pos = 2 * c.entries * payload;
    EXPECT_EQ(s_->AtomIndexEntry(q, &pos, 0, payload, &page, c.key), zav::kUlmarNoAttachment);
  }
}

// The page index attached to a new atom is a type-9 page named in its first
// page, with the atom's owner words; a second attach leaves it (4). Growth
// then records every new page in it, and reads far into the data find them,
// also after a reopen; the atom's release gives the index page back.
TEST_F(AtomsTest, AnAttachedIndexRecordsThePagesGrowthAdds) {
  const uint64_t first = NewAtom();
  ASSERT_EQ(s_->AttachSidePage(first, nullptr), zav::kUlmarOk);
  const uint64_t q = static_cast<zav::ListPage*>(s_->ReadCPage(first, nullptr))->IndexPage;
  ASSERT_NE(q, 0u);
  const auto* page = static_cast<const zav::StorePage*>(s_->ReadCPage(q, nullptr));
  const auto* head = static_cast<const zav::StorePage*>(s_->ReadCPage(first, nullptr));
  EXPECT_EQ(page->Type, zav::kPageIndex);
  EXPECT_EQ(page->OwnerWordA, head->OwnerWordA);
  EXPECT_EQ(page->OwnerWordB, head->OwnerWordB);
  EXPECT_EQ(s_->AttachSidePage(first, nullptr), zav::kUlmarHasIndex);
  EXPECT_EQ(static_cast<zav::ListPage*>(s_->ReadCPage(first, nullptr))->IndexPage, q);

  const std::vector<uint8_t> data = Pattern(4 * kP + 9, 0x21);
  ASSERT_EQ(s_->WriteAtomData(h_, data.data(), data.size(), 0), zav::kUlmarOk);
  const std::vector<uint64_t> chain = Chain();
  ASSERT_EQ(chain.size(), 5u);
  for (uint64_t k = 1; k < chain.size(); ++k) EXPECT_EQ(IndexEntry(q, k), chain[k]) << k;
  Reopen(first);
  std::vector<uint8_t> back(2 * kP);
  // Starts 9 bytes into the third page and ends exactly at the size, 4 * kP + 9, so it crosses two
  // page ends and takes in the short last page.
  ASSERT_EQ(s_->ReadAtomData(h_, back.data(), back.size(), 2 * kP + 9), zav::kUlmarOk);
  EXPECT_EQ(std::memcmp(back.data(), data.data() + 2 * kP + 9, back.size()), 0);
  // Released, the atom gives back its index page with its data pages.
  const uint64_t size = s_->Header()->DbSize;
  ASSERT_EQ(s_->DeleteChain(h_), zav::kUlmarOk);
  // The release took the handle with it, so TearDown must not close it again.
  h_ = nullptr;
  // Five data pages and the index page.
  EXPECT_EQ(s_->Header()->DbSize, size - 6 * 4096);
}

TEST_F(AtomsTest, AListAtomIsReleasedWithItsChain) {
  const uint64_t first = NewAtom();
  const std::vector<uint8_t> data = Pattern(3 * kP, 0x13);
  ASSERT_EQ(s_->WriteAtomData(h_, data.data(), data.size(), 0), zav::kUlmarOk);
  const uint64_t size = s_->Header()->DbSize;
  ASSERT_EQ(s_->DeleteChain(h_), zav::kUlmarOk);
  h_ = nullptr;
  // The store's list of open handles is empty again, although the test never closed the handle
  // itself.
  EXPECT_EQ(s_->ListHandles, nullptr);
  EXPECT_EQ(s_->Header()->DbSize, size - 3 * 4096);
  // The number of a released atom no longer opens.
  EXPECT_EQ(s_->OpenList(first, nullptr), nullptr);
}

}  // namespace
