// Chains cut back in a scratch store: the transaction log cut at a
// record, in a later page and in its first page, with its message; a
// chain cleared with its later pages on the free chain; a chain cut at a
// position with the pages after it freed.
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "memory/semaphores.h"
#include "tests/fd_capture.h"
#include "tests/store/record_util.h"
#include "tests/store/store_test_util.h"

namespace {

using zav::StoreHandle;
using zav_test::AppendRecords;
using zav_test::Ids;
using zav_test::ReadRecords;
using zav_test::StoreTest;

class TruncationTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    path_ = Path("t.ulm");
    s_ = NewStore(&root_);
    ASSERT_EQ(s_->Create(path_.c_str()), zav::kUlmarOk);
    first_ = s_->CreateAtom(1, 1, 0, nullptr);
    h_ = s_->OpenObject(first_, nullptr);
    ASSERT_NE(h_, nullptr);
    ASSERT_EQ(AppendRecords(s_, h_, 1, Ids(1, 12)), zav::kUlmarOk);  // pages of 5, 5, 2
    second_ = First()->Common.NextPage;
    third_ = Page(second_)->Common.NextPage;
  }
  void TearDown() override {
    if (h_ != nullptr) (void)s_->CloseHandle(h_);
    StoreTest::TearDown();
  }
  void Reopen() {
    (void)s_->CloseHandle(h_);
    Drop(s_);
    s_ = NewStore(&again_);
    ASSERT_EQ(s_->Open(path_.c_str()), zav::kUlmarOk);
    h_ = s_->OpenObject(first_, nullptr);
    ASSERT_NE(h_, nullptr);
  }
  zav::ObjectFirstPage* First() { return static_cast<zav::ObjectFirstPage*>(s_->ReadCPage(first_, nullptr)); }
  zav::ObjectNextPage* Page(uint64_t n) { return static_cast<zav::ObjectNextPage*>(s_->ReadCPage(n, nullptr)); }

  zav_test::PlainRootEntry root_;
  zav_test::PlainRootEntry again_;
  std::string path_;
  zav::TUlmarLL* s_ = nullptr;
  StoreHandle* h_ = nullptr;
  uint64_t first_ = 0;
  uint64_t second_ = 0;
  uint64_t third_ = 0;
};

TEST_F(TruncationTest, BadArgumentsOfTheLogCutChangeNothing) {
  const std::vector<uint8_t> before = zav_test::ReadBytes(path_);
  for (uint64_t offset : {uint64_t{0}, uint64_t{4097}}) {
    int64_t status = 0;
    const std::string err = zav_test::Capture(2, [&] { status = s_->TruncateTxLog(h_, second_, offset); });
    EXPECT_EQ(status, 3);
    EXPECT_EQ(err, "");
  }
  EXPECT_EQ(s_->TruncateTxLog(h_, 0, 200), 3);
  EXPECT_EQ(s_->TruncateTxLog(nullptr, second_, 200), 3);
  EXPECT_EQ(zav_test::ReadBytes(path_), before);
  EXPECT_EQ(s_->TruncateTxLog(h_, third_, 4096), zav::kUlmarOk);
}

TEST_F(TruncationTest, TheLogIsCutAtTheRecordThatFailed) {
  const uint64_t at = 114 + 700;  // the seventh record
  std::string err = zav_test::Capture(2, [&] { EXPECT_EQ(s_->TruncateTxLog(h_, second_, at), zav::kUlmarOk); });
  EXPECT_EQ(err, "ULMAR-TXLOG: truncated at gate=" + std::to_string(second_) + " off=814 (first=" +
                     std::to_string(first_) + ", unlinked tail from gate=" + std::to_string(third_) + ")\n");
  Reopen();
  EXPECT_EQ(ReadRecords(s_, h_, 1), Ids(1, 6));
  EXPECT_EQ(First()->LastPage, second_);
  EXPECT_EQ(First()->LastEnd, at);
  EXPECT_EQ(Page(second_)->UsedEnd, at);
  EXPECT_EQ(Page(second_)->PendingEnd, at);
  EXPECT_EQ(Page(second_)->Common.NextPage, 0u);
  ASSERT_EQ(AppendRecords(s_, h_, 1, {50}), zav::kUlmarOk);
  EXPECT_EQ(ReadRecords(s_, h_, 1), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 50}));
  // At the last page, the message names no tail.
  err = zav_test::Capture(2, [&] { EXPECT_EQ(s_->TruncateTxLog(h_, second_, at), zav::kUlmarOk); });
  EXPECT_NE(err.find("unlinked tail from gate=0)"), std::string::npos);
}

TEST_F(TruncationTest, ALogCutInItsFirstPageIsOnePage) {
  const uint64_t at = 146 + 2 * 700;
  (void)zav_test::Capture(2, [&] { EXPECT_EQ(s_->TruncateTxLog(h_, first_, at), zav::kUlmarOk); });
  Reopen();
  EXPECT_EQ(First()->UsedEnd, at);
  EXPECT_EQ(First()->PendingEnd, at);
  EXPECT_EQ(First()->LastEnd, at);
  EXPECT_EQ(First()->LastPage, first_);
  EXPECT_EQ(First()->Common.NextPage, 0u);
  EXPECT_EQ(ReadRecords(s_, h_, 1), Ids(1, 2));
}

TEST_F(TruncationTest, ClearingPutsTheLaterPagesOnTheFreeChainInOrder) {
  const uint64_t size = s_->Header()->DbSize;
  ASSERT_EQ(s_->ClearAndTruncate(first_, nullptr), zav::kUlmarOk);
  EXPECT_EQ(First()->LastPage, first_);
  EXPECT_EQ(First()->LastEnd, 146u);
  EXPECT_EQ(First()->UsedEnd, 146u);
  EXPECT_EQ(First()->Common.NextPage, 0u);
  EXPECT_EQ(s_->Header()->DbSize, size);  // nothing compacted
  EXPECT_EQ(s_->Header()->FreeChainHead, third_);
  Reopen();
  EXPECT_EQ(ReadRecords(s_, h_, 1), std::vector<uint32_t>{});
  EXPECT_EQ(s_->AllocPage(), third_);  // the former last page first
  EXPECT_EQ(s_->AllocPage(), second_);
  // A chain of one page is rewritten and frees nothing.
  const uint64_t head = s_->Header()->FreeChainHead;
  ASSERT_EQ(AppendRecords(s_, h_, 1, {1}), zav::kUlmarOk);
  ASSERT_EQ(s_->ClearAndTruncate(first_, nullptr), zav::kUlmarOk);
  EXPECT_EQ(s_->Header()->FreeChainHead, head);
  EXPECT_EQ(ReadRecords(s_, h_, 1), std::vector<uint32_t>{});
}

// The pages a clear frees keep their free-chain links in the file. A
// chain that grows into one of them again after its cached copy has been
// evicted reads that link back: followed, it would take the next free page
// over while the free chain still names it.
TEST_F(TruncationTest, AChainRefilledAfterAClearTakesNoPageOffTheFreeChainUnasked) {
  ASSERT_EQ(s_->ClearAndTruncate(first_, nullptr), zav::kUlmarOk);
  Reopen();
  s_->CacheLimit = 4096;  // every load evicts the page before it
  ASSERT_EQ(AppendRecords(s_, h_, 1, Ids(1, 12)), zav::kUlmarOk);
  const uint64_t head = s_->Header()->FreeChainHead;
  if (head != 0) {
    EXPECT_EQ(Page(head)->Common.Type, zav::kPageFree);
  }
  const uint64_t taken = s_->AllocPage();
  EXPECT_NE(taken, 0u);
  EXPECT_NE(taken, first_);
  for (uint64_t n = First()->Common.NextPage; n != 0; n = Page(n)->Common.NextPage) EXPECT_NE(n, taken);
  Reopen();
  EXPECT_EQ(ReadRecords(s_, h_, 1), Ids(1, 12));
}

TEST_F(TruncationTest, AChainCutAtAPositionFreesThePagesAfterIt) {
  const uint64_t size = s_->Header()->DbSize;
  const uint64_t at = 114 + 3 * 700;
  ASSERT_EQ(s_->TruncateChainAt(first_, second_, at), zav::kUlmarOk);
  EXPECT_EQ(s_->Header()->DbSize, size - 4096);
  Reopen();
  EXPECT_EQ(ReadRecords(s_, h_, 1), Ids(1, 8));
  EXPECT_EQ(Page(second_)->Common.NextPage, 0u);
  EXPECT_EQ(First()->LastPage, second_);
}

TEST_F(TruncationTest, DeletingAnObjectFreesEveryPage) {
  const uint64_t size = s_->Header()->DbSize;
  ASSERT_EQ(s_->DeleteObject(h_), zav::kUlmarOk);
  h_ = nullptr;
  EXPECT_EQ(s_->Header()->DbSize, size - 3 * 4096);
  EXPECT_EQ(s_->ObjectHandles, nullptr);
}

int FailedSync(int) {
  errno = EIO;
  return -1;
}

// A clear, a cut, a deletion and the log's cut make what they wrote
// durable before they free a page or name the cut: when that sync fails
// they answer 25 and free nothing, so that no page still named on the disk
// is handed out again.
TEST_F(TruncationTest, ACutWhoseSyncFailsFreesNothingAndFails) {
  const struct {
    const char* name;
    std::function<int64_t()> cut;
  } cases[] = {
      {"clear", [this] { return s_->ClearAndTruncate(first_, nullptr); }},
      {"cut", [this] { return s_->TruncateChainAt(first_, second_, 114 + 3 * 700); }},
      {"delete", [this] { return s_->DeleteObject(h_); }},
      {"log cut", [this] { return s_->TruncateTxLog(h_, second_, 114 + 700); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t size = s_->Header()->DbSize;
    const uint64_t head = s_->Header()->FreeChainHead;
    zav::g_UlmarDataSync = &FailedSync;
    int64_t status = 0;
    const std::string out = zav_test::Capture(1, [&] { (void)zav_test::Capture(2, [&] { status = c.cut(); }); });
    zav::g_UlmarDataSync = &fdatasync;
    EXPECT_EQ(status, zav::kUlmarSystemError);
    EXPECT_EQ(out, "TUlmarLL::Flush: fsync failed\n");
    EXPECT_EQ(s_->Header()->DbSize, size);
    EXPECT_EQ(s_->Header()->FreeChainHead, head);
    EXPECT_EQ(Page(second_)->Common.Type, zav::kPageObjectNext);
    EXPECT_EQ(Page(third_)->Common.Type, zav::kPageObjectNext);
  }
}


// The sync a clear, a cut or a deletion makes before it frees the pages it
// let go (its first) is made without the store's semaphore, so other
// threads reach the store while the disk works (a sync takes up to
// milliseconds); the frees that follow take it again, and a free that
// moves a page to shorten the file syncs under it, as it must.
zav::TUlmarLL* g_SyncStore = nullptr;
int g_SyncsSeen = 0;
int g_FirstSyncUnderSemaphore = -1;
int NotingSync(int fd) {
  if (g_SyncsSeen++ == 0) g_FirstSyncUnderSemaphore = zav::SemHeldByCaller(g_SyncStore->hSem) ? 1 : 0;
  return fdatasync(fd);
}

TEST_F(TruncationTest, TheSyncBeforeTheFreesHoldsNoSemaphore) {
  const struct {
    const char* name;
    std::function<int64_t(uint64_t, StoreHandle*, uint64_t)> cut;
  } cases[] = {
      {"clear", [this](uint64_t first, StoreHandle*, uint64_t) { return s_->ClearAndTruncate(first, nullptr); }},
      {"cut", [this](uint64_t first, StoreHandle*, uint64_t second) {
         return s_->TruncateChainAt(first, second, 114 + 3 * 700);
       }},
      {"delete", [this](uint64_t, StoreHandle* h, uint64_t) { return s_->DeleteObject(h); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t first = s_->CreateAtom(1, 1, 0, nullptr);
    StoreHandle* h = s_->OpenObject(first, nullptr);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(AppendRecords(s_, h, 1, Ids(1, 12)), zav::kUlmarOk);
    const auto* head = static_cast<zav::ObjectFirstPage*>(s_->ReadCPage(first, nullptr));
    ASSERT_NE(head, nullptr);
    const uint64_t second = head->Common.NextPage;
    const uint64_t size = s_->Header()->DbSize;
    const uint64_t freeHead = s_->Header()->FreeChainHead;
    g_SyncStore = s_;
    g_SyncsSeen = 0;
    g_FirstSyncUnderSemaphore = -1;
    zav::g_UlmarDataSync = &NotingSync;
    const int64_t status = c.cut(first, h, second);
    zav::g_UlmarDataSync = &fdatasync;
    EXPECT_EQ(status, zav::kUlmarOk);
    EXPECT_GE(g_SyncsSeen, 1);
    EXPECT_EQ(g_FirstSyncUnderSemaphore, 0);
    // The pages let go were freed all the same.
    EXPECT_TRUE(s_->Header()->DbSize < size || s_->Header()->FreeChainHead != freeHead);
    if (std::string(c.name) != "delete") (void)s_->CloseHandle(h);
  }
}

}  // namespace
