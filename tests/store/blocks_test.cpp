// The blocks of a list and its tag word: entries handed out, read and
// written whole or by offset, replaced, released by reference, reused from
// the free chain, and kept across a reopen of the store.
#include <cstring>
#include <string>
#include <vector>

#include "memory/memory.h"
#include "store/store.h"
#include "tests/store/object_test_util.h"
#include "tests/store/store_test_util.h"

namespace {

using zav::ListHandle;
using zav::TUlmarHL;

const uint32_t kBlockRootId[4] = {0x71, 0x72, 0x73, 0x74};
constexpr uint64_t kNone = ~uint64_t{0};

char* PathCopy(const std::string& s) {
  auto* p = static_cast<char*>(AllocSFill(static_cast<int64_t>(s.size() + 1), 0));
  std::memcpy(p, s.data(), s.size());
  return p;
}

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

class BlockTest : public zav_test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    Open(true);
  }
  void TearDown() override {
    Shut();
    StoreTest::TearDown();
  }
  void Open(bool create) {
    store_ = TUlmarHL::New();
    ASSERT_NE(store_, nullptr);
    store_->StorePath = PathCopy(log_);
    const int64_t opened = create ? store_->Create(Path("b.ulm").c_str(), kBlockRootId)
                                  : store_->Open(Path("b.ulm").c_str());
    ASSERT_EQ(opened, 5);
    list_ = store_->OpenRoot(kBlockRootId);
    ASSERT_NE(list_, nullptr);
  }
  void Shut() {
    if (store_ == nullptr) return;
    if (list_ != nullptr) {
      EXPECT_EQ(store_->CloseRootHandle(list_), 5);
    }
    list_ = nullptr;
    if (store_->File != nullptr) {
      EXPECT_EQ(store_->Close(), 5);
    }
    TUlmarHL::Destroy(store_);
    store_ = nullptr;
  }
  uint64_t NewBlock(const std::vector<uint8_t>& bytes) {
    uint64_t entry = 0;
    EXPECT_EQ(store_->NewBlock(list_, &entry), 5);
    uint64_t size = bytes.size();
    EXPECT_EQ(store_->ReplaceBlock(list_, entry, bytes.data(), &size), 5);
    return entry;
  }
  std::vector<uint8_t> Read(uint64_t entry) {
    uint64_t size = 0;
    EXPECT_EQ(store_->GetBlockSize(list_, entry, &size), 5);
    std::vector<uint8_t> out(size);
    EXPECT_EQ(store_->ReadBlock(list_, entry, out.data(), &size), 5);
    return out;
  }

  TUlmarHL* store_ = nullptr;
  ListHandle* list_ = nullptr;
};

// A new block is empty; its contents can be replaced by a larger and a
// smaller run, and a read into a short buffer gives 18 with the size needed.
TEST_F(BlockTest, ABlockIsReplacedReadWholeAndSizedByTheCaller) {
  uint64_t entry = 0;
  ASSERT_EQ(store_->NewBlock(list_, &entry), 5);
  EXPECT_EQ(entry, 1u);
  uint64_t size = 99;
  EXPECT_EQ(store_->GetBlockSize(list_, entry, &size), 5);
  EXPECT_EQ(size, 0u);

  const std::vector<uint8_t> hundred = Pattern(100, 3);
  size = hundred.size();
  ASSERT_EQ(store_->ReplaceBlock(list_, entry, hundred.data(), &size), 5);
  std::vector<uint8_t> small(10, 0xEE);
  size = small.size();
  EXPECT_EQ(store_->ReadBlock(list_, entry, small.data(), &size), 18);
  EXPECT_EQ(size, 100u);
  EXPECT_EQ(small, std::vector<uint8_t>(10, 0xEE));
  std::vector<uint8_t> got(size);
  EXPECT_EQ(store_->ReadBlock(list_, entry, got.data(), &size), 5);
  EXPECT_EQ(got, hundred);

  // Grown across several pages, then cut back.
  const std::vector<uint8_t> big = Pattern(10000, 9);
  size = big.size();
  ASSERT_EQ(store_->ReplaceBlock(list_, entry, big.data(), &size), 5);
  EXPECT_EQ(Read(entry), big);
  const std::vector<uint8_t> few = Pattern(7, 1);
  size = few.size();
  ASSERT_EQ(store_->ReplaceBlock(list_, entry, few.data(), &size), 5);
  EXPECT_EQ(Read(entry), few);
}

// Random access stays within the block: a write past its size fails with 30
// and changes nothing; a write inside it changes just those bytes.
TEST_F(BlockTest, OffsetReadsAndWritesStayWithinTheBlock) {
  std::vector<uint8_t> want = Pattern(6000, 5);
  const uint64_t entry = NewBlock(want);
  const uint8_t patch[4] = {0xA1, 0xA2, 0xA3, 0xA4};
  ASSERT_EQ(store_->WriteBlockAt(list_, entry, 4094, patch, 4), 5);  // across a page end
  std::memcpy(want.data() + 4094, patch, 4);
  uint8_t back[4] = {};
  ASSERT_EQ(store_->ReadBlockAt(list_, entry, 4094, back, 4), 5);
  EXPECT_EQ(std::memcmp(back, patch, 4), 0);

  EXPECT_EQ(store_->WriteBlockAt(list_, entry, 5998, patch, 4), 30);
  EXPECT_EQ(zav::LastStoreError, 30);
  EXPECT_EQ(store_->ReadBlockAt(list_, entry, 6000, back, 1), 30);
  EXPECT_EQ(Read(entry), want);
  EXPECT_NE(LogText().find("HL Error: 30"), std::string::npos);
}

// Entry 0, an entry never handed out and a freed entry are refused; the
// last reference frees the block and its entry is handed out again.
TEST_F(BlockTest, TheLastReleaseFreesTheBlockAndItsEntryComesBack) {
  uint64_t size = 0;
  uint8_t byte = 0;
  EXPECT_EQ(store_->GetBlockSize(list_, 1, &size), 44);  // no block table yet
  const uint64_t a = NewBlock(Pattern(50, 1));
  const uint64_t b = NewBlock(Pattern(60, 2));
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(store_->GetBlockSize(list_, 0, &size), 44);
  EXPECT_EQ(store_->ReadBlockAt(list_, 0, 0, &byte, 1), 44);
  EXPECT_NE(store_->GetBlockSize(list_, 9, &size), 5);  // past the table

  ASSERT_EQ(store_->File->AddSlotRef(list_->Access->Page, a), zav::kUlmarOk);  // a second holder
  EXPECT_EQ(store_->ReleaseBlock(list_, a), 5);
  EXPECT_EQ(Read(a), Pattern(50, 1));
  EXPECT_EQ(store_->ReleaseBlock(list_, a), 5);
  EXPECT_EQ(store_->GetBlockSize(list_, a, &size), 44);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(store_->ReleaseBlock(list_, a), 44);  // the free chain stays whole
  EXPECT_EQ(store_->ReleaseBlock(list_, 0), 44);

  uint64_t again = 0;
  ASSERT_EQ(store_->NewBlock(list_, &again), 5);
  EXPECT_EQ(again, a);
  uint64_t next = 0;
  ASSERT_EQ(store_->NewBlock(list_, &next), 5);
  EXPECT_EQ(next, b + 1);
  EXPECT_EQ(Read(b), Pattern(60, 2));
}

// Blocks and the tag word are in the file: a reopened store reads them.
TEST_F(BlockTest, BlocksAndTheTagAreKeptAcrossAReopen) {
  const uint64_t a = NewBlock(Pattern(300, 4));
  const uint64_t b = NewBlock(Pattern(5000, 6));
  uint64_t tag = 1;
  EXPECT_EQ(store_->GetListTag(list_, &tag), 5);
  EXPECT_EQ(tag, 0u);
  ASSERT_EQ(store_->SetListTag(list_, 0x1122334455667788), 5);
  Shut();
  Open(false);
  EXPECT_EQ(Read(a), Pattern(300, 4));
  EXPECT_EQ(Read(b), Pattern(5000, 6));
  EXPECT_EQ(store_->GetListTag(list_, &tag), 5);
  EXPECT_EQ(tag, 0x1122334455667788u);
}

// A block cursor maps the block once; its writes reach the file when it
// closes. Entry 0 gives no cursor.
TEST_F(BlockTest, ACursorReadsAndWritesByOffset) {
  std::vector<uint8_t> want = Pattern(9000, 8);
  const uint64_t entry = NewBlock(want);
  zav::LastStoreError = 0;
  EXPECT_EQ(store_->OpenBlockCursor(list_, 0, 10), nullptr);
  EXPECT_EQ(zav::LastStoreError, 44);
  zav::BlockCursor* c = store_->OpenBlockCursor(list_, entry, want.size());
  ASSERT_NE(c, nullptr);
  uint8_t back[8] = {};
  ASSERT_EQ(store_->ReadBlockCursorAt(c, 8190, back, 8), 5);
  EXPECT_EQ(std::memcmp(back, want.data() + 8190, 8), 0);
  const uint8_t patch[3] = {1, 2, 3};
  ASSERT_EQ(store_->WriteBlockCursorAt(c, 8191, patch, 3), 5);
  std::memcpy(want.data() + 8191, patch, 3);
  EXPECT_EQ(store_->WriteBlockCursorAt(c, 8999, patch, 3), 30);
  EXPECT_EQ(store_->CloseBlockCursor(c), 5);
  Shut();
  Open(false);
  EXPECT_EQ(Read(entry), want);
}

// A sub-list made without its page gets one for its first block; one held
// by no object field is refused with 3. The tag needs a page: 17.
TEST_F(BlockTest, AListWithoutPageGetsOneOrIsRefused) {
  ListHandle* orphan = store_->OpenSubListHandle(list_, kNone, nullptr, 3);
  ASSERT_NE(orphan, nullptr);
  EXPECT_EQ(store_->HasListPage(orphan), 0);
  uint64_t entry = 0;
  uint64_t size = 0;
  EXPECT_EQ(store_->NewBlock(orphan, &entry), 3);
  EXPECT_EQ(store_->GetBlockSize(orphan, 1, &size), 44);
  EXPECT_EQ(store_->ReleaseBlock(orphan, 1), 44);
  uint64_t tag = 0;
  EXPECT_EQ(store_->SetListTag(orphan, 1), 17);
  EXPECT_EQ(store_->GetListTag(orphan, &tag), 17);
  // The list lock was given back on every path.
  const uint64_t token = store_->LockHandle(orphan);
  EXPECT_EQ(store_->UnlockHandle(orphan, token), 0u);
  EXPECT_EQ(store_->CloseHandle(orphan), 5);

  // The list is held in a LIST field of an object of the root list.
  zav::ObjectCursor* holder = zav_test::InsertHolderObject(store_, list_);
  ASSERT_NE(holder, nullptr);
  zav::AccessRecord* r = store_->GetAccess(list_->Access, 0, holder, 0, nullptr, 3);
  ASSERT_NE(r, nullptr);
  auto* field = static_cast<ListHandle*>(zav::UlmarNodeAlloc(3));
  field->Access = r;
  EXPECT_EQ(store_->HasListPage(field), 0);
  ASSERT_EQ(store_->NewBlock(field, &entry), 5);
  EXPECT_EQ(entry, 1u);
  EXPECT_EQ(store_->HasListPage(field), 1);
  const std::vector<uint8_t> bytes = Pattern(40, 2);
  size = bytes.size();
  ASSERT_EQ(store_->ReplaceBlock(field, entry, bytes.data(), &size), 5);
  std::vector<uint8_t> got(40);
  ASSERT_EQ(store_->ReadBlock(field, entry, got.data(), &size), 5);
  EXPECT_EQ(got, bytes);
  EXPECT_EQ(store_->CloseHandle(field), 5);
  EXPECT_EQ(store_->FreeCursor(holder), 5);
  EXPECT_EQ(store_->CommitTransaction(list_->Binding), 5);
}

// Without an open store the tag operations answer 2, logged.
TEST_F(BlockTest, TagsNeedAnOpenStore) {
  TUlmarHL* closed = TUlmarHL::New();
  ASSERT_NE(closed, nullptr);
  uint64_t tag = 0;
  EXPECT_EQ(closed->SetListTag(list_, 1), 2);
  EXPECT_EQ(closed->GetListTag(list_, &tag), 2);
  EXPECT_EQ(zav::LastStoreError, 2);
  TUlmarHL::Destroy(closed);
}

}  // namespace
