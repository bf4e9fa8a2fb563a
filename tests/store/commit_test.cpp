// Ending transactions and reading what they wrote: commit and rollback
// with the finisher's states, the commit numbers and their waits, which
// version each reader sees, the list walk and object cursors, and a store
// written by many threads, killed mid-run and opened again.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "memory/semaphores/sem_internal.h"
#include "store/base/store_internal.h"
#include "store/store.h"
#include "tests/fd_capture.h"
#include "tests/store/object_test_util.h"

namespace {

using zav::FieldMap;
using zav::ObjectCursor;
using zav::TransactionRecord;
using zav_test::ObjectImage;

class TxEndTest : public zav_test::ObjectStoreTest {
 protected:
  // Ends the transaction and waits for the finisher to finish it.
  void EndAndWait(TransactionRecord* tx, bool commit) {
    const uint64_t from = store_->QueuedCommitCount();
    ASSERT_EQ(commit ? store_->CommitTransaction(tx) : store_->RollbackTransaction(tx), 5);
    ASSERT_EQ(store_->WaitCommitDone(from, store_->QueuedCommitCount()), 1);
  }
  TransactionRecord* NewTx(zav::ListHandle* list) {
    TransactionRecord* t = nullptr;
    int64_t number = 0;
    EXPECT_EQ(store_->StartTransaction(&t, &number), 5);
    list->Binding = nullptr;  // its earlier transaction has ended
    EXPECT_EQ(store_->BindHandle(list, t), 5);
    return t;
  }
  // A second handle on the root's list.
  zav::ListHandle* OtherHandle() {
    static const uint32_t kObjectRootId[4] = {0x61, 0x62, 0x63, 0x64};
    zav::ListHandle* h = store_->OpenRoot(kObjectRootId);
    EXPECT_NE(h, nullptr);
    if (h != nullptr) others_.push_back(h);
    return h;
  }
  // Writes a new version of the object whose first field holds value,
  // through the writer's handle (and its transaction).
  void WriteValue(zav::ListHandle* writer, uint32_t id, uint32_t value) {
    ObjectCursor* c = nullptr;
    uint32_t cls = 0;
    uint32_t rev = 0;
    ASSERT_EQ(store_->OpenCursor(writer, &c, id, nullptr, &cls, &rev), 5);
    ObjectImage image(map_);
    image.PutU32(0, value);
    ASSERT_EQ(store_->WriteObjectVersion(c, map_, image.Data(), 0), 5);
    EXPECT_EQ(store_->FreeCursor(c), 5);
  }
  // The value of the first field of the version the reader sees (0 none).
  uint32_t Seen(zav::ListHandle* reader, uint32_t id) {
    ObjectCursor* c = nullptr;
    uint32_t cls = 0;
    uint32_t rev = 0;
    if (store_->OpenCursor(reader, &c, id, nullptr, &cls, &rev) != 5) return 0;
    zav_test::ReadImage got(map_->ImageSize);
    EXPECT_EQ(ReadBody(c->Pointer, map_, &got), 5);
    EXPECT_EQ(store_->FreeCursor(c), 5);
    return got.U32(0);
  }
  // The ids the walk gives the reader, in list order, with their values.
  // With chain given, the handle of the chain the walk's pointers stand on.
  std::vector<std::pair<uint32_t, uint32_t>> Walk(zav::ListHandle* reader, zav::StoreHandle** chain = nullptr) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    ObjectCursor* c = nullptr;
    uint32_t cls = 0;
    uint32_t rev = 0;
    if (store_->OpenCursor(reader, &c, 0, nullptr, &cls, &rev) != 5) return out;
    if (chain != nullptr && c != nullptr && c->Pointer != nullptr) *chain = c->Pointer->Handle;
    while (c != nullptr) {
      zav_test::ReadImage got(map_->ImageSize);
      EXPECT_EQ(ReadBody(c->Pointer, map_, &got), 5);
      out.emplace_back(uint32_t{c->ObjNum}, got.U32(0));
      const int64_t r = store_->AdvanceCursor(&c);
      EXPECT_TRUE(r == 5 || r == 14) << r;
    }
    return out;
  }
  void Prepare() {
    ASSERT_EQ(Define("TRow", {"DWORD", "n"}), 5);
    map_ = Map("TRow", {"n"});
    ASSERT_NE(map_, nullptr);
  }
  // Defines TRow and commits a row of value 1 in the test's transaction,
  // waiting until the finisher has handed its slot back: the row's id.
  uint32_t CommittedFirstRow() {
    Prepare();
    const uint32_t id = InsertValue(1);
    EXPECT_NE(id, 0u);
    EndAndWait(tx_, true);
    // The finisher counts the commit done before it hands the slot back and
    // lowers the open count: a count read after this must not still hold it.
    EXPECT_EQ(store_->WaitNoOpenTransactions(), 1);
    return id;
  }
  uint32_t InsertValue(uint32_t n, zav::ListHandle* list = nullptr) {
    ObjectImage image(map_);
    image.PutU32(0, n);
    ObjectCursor* c = Insert(map_, image.Data(), 0xFFFFFFFF, list);
    return c == nullptr ? 0 : c->ObjNum;
  }
  // Gives back the cursors and commits tx_ with a finisher that may not
  // run: the queued-commit numbers before and after the commit.
  std::pair<uint64_t, uint64_t> CommitQueued() {
    for (ObjectCursor* c : cursors_) EXPECT_EQ(store_->FreeCursor(c), 5);
    cursors_.clear();
    const uint64_t from = store_->QueuedCommitCount();
    EXPECT_EQ(store_->CommitTransaction(tx_), 5);
    tx_ = nullptr;
    return {from, store_->QueuedCommitCount()};
  }
  // A list of kManyRows rows over many chain pages, committed; with
  // deleted, every row is deleted in the same transaction. Opened again:
  // the list is one the file holds.
  static constexpr uint32_t kManyRows = 600;
  void FillManyPages(bool deleted) {
    Prepare();
    for (uint32_t n = 1; n <= kManyRows; ++n) ASSERT_NE(InsertValue(n), 0u);
    if (deleted) {
      for (ObjectCursor* c : cursors_) ASSERT_EQ(store_->DeleteObject(c, nullptr), 5);
    }
    EndAndWait(tx_, true);
    tx_ = nullptr;
    Reopen();
    map_ = Map("TRow", {"n"});
    ASSERT_NE(map_, nullptr);
  }
  // The status of an open on the first row the handle sees.
  int64_t OpenFirst(zav::ListHandle* h, ObjectCursor** c) {
    uint32_t cls = 0;
    uint32_t rev = 0;
    return store_->OpenCursor(h, c, 0, nullptr, &cls, &rev);
  }
  // Steps the cursor while each step gives a row, at most `most` times: the
  // last step's status, *given the rows the steps gave.
  int64_t StepWhileGiven(ObjectCursor** c, uint64_t most, uint64_t* given) {
    *given = 0;
    int64_t r = 5;
    for (uint64_t n = 0; n < most && r == 5; ++n) {
      r = store_->AdvanceCursor(c);
      if (r == 5) ++*given;
    }
    return r;
  }
  // Damages the list's chain: its third page links to its second.
  void LinkThirdPageToSecond() {
    zav::StoreHandle* h = list_->Access->Page;
    const auto* head = static_cast<const zav::StorePage*>(store_->File->ReadCPage(h->FirstPage, h->Key));
    ASSERT_NE(head, nullptr);
    const uint64_t second = head->NextPage;
    ASSERT_NE(second, 0u);
    const auto* next = static_cast<const zav::StorePage*>(store_->File->ReadCPage(second, h->Key));
    ASSERT_NE(next, nullptr);
    const uint64_t third = next->NextPage;
    ASSERT_NE(third, 0u);
    auto* page = static_cast<zav::StorePage*>(store_->File->ReadCPage(third, h->Key));
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->NextPage, 0u);  // the chain goes on past the third page
    page->NextPage = second;
    ASSERT_EQ(store_->File->WriteCPage(third, h->Key, 0), 5);
  }
  // Commits the test's transaction, opens the store again and maps TNote
  // into map_ anew.
  void CommitAndReopenNotes() {
    EndAndWait(tx_, true);
    Reopen();
    map_ = Map("TNote", {"n", "Text"});
  }
  // Inserts a note (n and a long string) of class TNote through map_;
  // the insert's status, *id the new object's id (0 none).
  int64_t InsertNote(uint32_t n, uint32_t* id) {
    ObjectImage image(map_);
    image.PutU32(0, n);
    image.PutString(1, std::string(zav::kTailMax - n % 300, static_cast<char>('a' + n % 26)));
    ObjectCursor* c = nullptr;
    const int64_t status = store_->InsertObjects(list_, map_, 1, image.Data(), 0, &c, nullptr, 0xFFFFFFFF);
    *id = c != nullptr ? uint32_t{c->ObjNum} : 0;
    if (c != nullptr) {
      EXPECT_EQ(store_->FreeCursor(c), 5);
    }
    return status;
  }
  // Defines TNote, maps it into map_ and inserts notes 1 to 3 in the
  // test's transaction, each with its id in *want.
  void FirstThreeNotes(std::vector<std::pair<uint32_t, uint32_t>>* want) {
    ASSERT_EQ(Define("TNote", {"DWORD", "n", "string", "Text"}), 5);
    map_ = Map("TNote", {"n", "Text"});
    ASSERT_NE(map_, nullptr);
    uint32_t id = 0;
    for (uint32_t n = 1; n <= 3; ++n) {
      ASSERT_EQ(InsertNote(n, &id), 5);
      want->emplace_back(id, n);
    }
  }
  void TearDown() override {
    for (zav::ListHandle* h : others_) EXPECT_EQ(store_->CloseRootHandle(h), 5);
    others_.clear();
    zav_test::ObjectStoreTest::TearDown();
  }

  FieldMap* map_ = nullptr;
  std::vector<zav::ListHandle*> others_;
};

TEST_F(TxEndTest, ATransactionThatWroteNothingEndsAtOnceWithoutTheQueue) {
  TransactionRecord* t = nullptr;
  int64_t number = 0;
  ASSERT_EQ(store_->StartTransaction(&t, &number), 5);
  const int32_t open = store_->OpenTransactions;
  const uint64_t queued = store_->QueuedCommitCount();
  EXPECT_EQ(store_->RollbackTransaction(t), 5);
  EXPECT_EQ(t->Log.State, zav::kTxFinished);
  EXPECT_EQ(t->Log.StartTime, -1);
  EXPECT_EQ(store_->TxFreeHead, number);
  EXPECT_EQ(store_->OpenTransactions, open - 1);
  EXPECT_EQ(store_->QueuedCommitCount(), queued);
  // Ended once, it cannot end again.
  EXPECT_EQ(store_->CommitTransaction(t), 52);
}

// Inserts whose pages cannot all be had (the file may grow no further, as
// on a full disk) fail, and the list keeps only whole records: a record cut
// short after its header does not enter it, so the walk goes on past it to
// the records written once there is room again, and every committed record
// is read back. Notes of a long string run onto a new page each few rows;
// a few failing inserts meet at least one page end inside a record.
TEST_F(TxEndTest, ARecordCutShortByAFullDiskStaysOutOfTheList) {
  std::vector<std::pair<uint32_t, uint32_t>> want;
  ASSERT_NO_FATAL_FAILURE(FirstThreeNotes(&want));
  auto insert = [&](uint32_t n, uint32_t* id) { return InsertNote(n, id); };
  uint32_t id = 0;
  const auto size = static_cast<uint64_t>(std::filesystem::file_size(Path("o.ulm")));
  int failures = 0;
  uint32_t n = 4;
  zav_test::WithFileLimit(size, [&] {
    for (; n < 400 && failures < 8; ++n) {
      const int64_t status = insert(n, &id);
      if (status == 5) {
        want.emplace_back(id, n);
      } else {
        ++failures;
      }
    }
  });
  ASSERT_EQ(failures, 8) << "the file never filled";
  ASSERT_EQ(insert(n, &id), 5);  // there is room again
  want.emplace_back(id, n);
  CommitAndReopenNotes();
  ASSERT_NE(map_, nullptr);
  EXPECT_EQ(Walk(list_), want);
}

// A new page whose write stops half way (the file may grow by half a page
// more, as on a disk that fills mid-write) leaves that half at the file's
// end. The store opened after it adds its pages on page boundaries, over
// the half page, so that it opens again after committing into them and
// every committed note is read back.
TEST_F(TxEndTest, APageWrittenInPartByAFullDiskLeavesTheStoreOpenableAfterMoreCommits) {
  std::vector<std::pair<uint32_t, uint32_t>> want;
  ASSERT_NO_FATAL_FAILURE(FirstThreeNotes(&want));
  uint32_t id = 0;
  uint32_t n = 4;
  const auto size = static_cast<uint64_t>(std::filesystem::file_size(Path("o.ulm")));
  ASSERT_EQ(size % zav::kStorePageBytes, 0u);
  int failures = 0;
  zav_test::WithFileLimit(size + zav::kStorePageBytes / 2, [&] {
    for (; n < 400 && failures < 3; ++n) {
      if (InsertNote(n, &id) == 5) {
        want.emplace_back(id, n);
      } else {
        ++failures;
      }
    }
  });
  ASSERT_EQ(failures, 3) << "the file never filled";
  ASSERT_NE(std::filesystem::file_size(Path("o.ulm")) % zav::kStorePageBytes, 0u) << "no page was cut short";
  CommitAndReopenNotes();
  ASSERT_NE(map_, nullptr);
  for (const uint32_t stop = n + 12; n < stop; ++n) {
    ASSERT_EQ(InsertNote(n, &id), 5);
    want.emplace_back(id, n);
  }
  CommitAndReopenNotes();
  ASSERT_NE(map_, nullptr);
  EXPECT_EQ(Walk(list_), want);
}

// A record cut short inside the list, as an older engine left one when a
// write could get no page for the rest of a body and ended with what it
// had: its header says begun, its body stops after a few bytes, and the
// records written after it begin there. The walk finds them by their
// headers and reads every committed note, before it and after it, also
// with the repair of begun records asked for.
TEST_F(TxEndTest, ARecordCutShortByAnOlderEngineIsWalkedPast) {
  std::vector<std::pair<uint32_t, uint32_t>> want;
  ASSERT_NO_FATAL_FAILURE(FirstThreeNotes(&want));
  uint32_t id = 0;
  EndAndWait(tx_, true);
  tx_ = NewTx(list_);
  // The first bytes of a long note's body, behind a begun header.
  const std::vector<zav_test::ListRecord> records = Records();
  ASSERT_EQ(records.size(), 3u);
  uint8_t body[24] = {};
  zav::StorePointer* from = store_->File->NewPointer(list_->Access->Page);
  from->PageNo = records[0].Page;
  from->Offset = records[0].Offset + sizeof(zav::ObjectRecord);
  ASSERT_EQ(store_->File->ReadBytes(from, body, sizeof body), 5);
  (void)store_->File->ReleasePointer(from);
  zav::ObjectRecord torn = {};
  torn.TransTime = static_cast<uint64_t>(tx_->Log.StartTime);
  torn.TransNumber = static_cast<uint64_t>(tx_->Log.Number);
  torn.ObjId = 900;
  torn.Flags = zav::kObjBegin;
  zav::StorePointer* w = store_->File->NewPointer(list_->Access->Page);
  ASSERT_EQ(store_->File->BeginAtomObject(w), 5);
  ASSERT_EQ(store_->File->WriteRecord(w, &torn, sizeof torn), 5);
  ASSERT_EQ(store_->File->WriteRecord(w, body, sizeof body), 5);
  ASSERT_EQ(store_->File->EndWrite(w), 5);
  (void)store_->File->ReleasePointer(w);
  for (uint32_t n = 4; n <= 6; ++n) {
    ASSERT_EQ(InsertNote(n, &id), 5);
    want.emplace_back(id, n);
  }
  CommitAndReopenNotes();
  ASSERT_NE(map_, nullptr);
  EXPECT_EQ(Walk(list_), want);
  const int64_t mode = zav::g_StaleBeginRepairMode;
  zav::g_StaleBeginRepairMode = 1;
  EXPECT_EQ(Walk(list_), want);
  EXPECT_EQ(Walk(list_), want);
  zav::g_StaleBeginRepairMode = mode;
}

// A commit whose outcome the file refuses (every write fails, as on a disk
// that gives errors) fails, and this process takes the transaction as the
// next open does: as one that never ended. Another reader does not see its
// row, it is no longer open (a close has nothing to wait for), it cannot
// be ended again, the commits after it go on, and the store opened again
// holds only the committed rows.
TEST_F(TxEndTest, ACommitWhoseOutcomeTheFileRefusesCountsForNothing) {
  const uint32_t kept = CommittedFirstRow();
  ASSERT_NE(kept, 0u);
  TransactionRecord* t = NewTx(list_);
  const uint32_t lost = InsertValue(2);
  ASSERT_NE(lost, 0u);
  const int32_t open = store_->OpenTransactions;
  int64_t ended = 0;
  zav_test::WithFileLimit(zav::kStorePageBytes, [&] { ended = store_->CommitTransaction(t); });
  EXPECT_EQ(ended, 30);
  EXPECT_EQ(store_->OpenTransactions, open - 1);
  EXPECT_EQ(store_->CommitTransaction(t), 52);
  zav::ListHandle* other = OtherHandle();
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(Seen(other, kept), 1u);
  EXPECT_EQ(Seen(other, lost), 0u) << "a refused commit shows as committed";
  TransactionRecord* after = NewTx(list_);
  const uint32_t later = InsertValue(3);
  ASSERT_NE(later, 0u);
  EndAndWait(after, true);
  EXPECT_EQ(Seen(other, later), 3u);
  EXPECT_EQ(store_->CloseRootHandle(other), 5);
  others_.clear();
  Reopen();
  map_ = Map("TRow", {"n"});
  ASSERT_NE(map_, nullptr);
  const std::vector<std::pair<uint32_t, uint32_t>> want = {{kept, 1}, {later, 3}};
  EXPECT_EQ(Walk(list_), want);
}

// Syncs of the store file fail from a step of a commit on, as on a disk
// that reports an error at the sync; the test's thread watches the steps.
// The finisher's syncs fail from the start instead, and the committing
// thread's never: the finisher may take the commit up, and sync it, before
// the committing thread reaches the step that hands it over.
std::atomic<int64_t> g_FailSyncsFrom{0};
std::atomic<int> g_SyncsFailing{0};
std::atomic<int> g_FailedSyncs{0};
std::thread::id g_CommittingThread;
std::atomic<int> g_OnlyFinisherFails{0};
void ArmFailingSyncs(int64_t step) {
  if (step == g_FailSyncsFrom.load()) g_SyncsFailing.store(1);
}
int FailingSync(int fd) {
  if (g_OnlyFinisherFails.load() != 0) {
    if (std::this_thread::get_id() == g_CommittingThread) return fdatasync(fd);
  } else if (g_SyncsFailing.load() == 0) {
    return fdatasync(fd);
  }
  g_FailedSyncs.fetch_add(1);
  errno = EIO;
  return -1;
}

// A commit whose sync fails is not reported durable: when the pages'
// sync or the outcome's fails the commit answers 30 and counts for nothing,
// here and in the store opened again (the outcome written before its
// failed sync is taken back); when the finisher's sync fails the wait
// answers that the commit failed. The failure is printed.
TEST_F(TxEndTest, ACommitWhoseSyncFailsIsNotReportedDurable) {
  const uint32_t kept = CommittedFirstRow();
  ASSERT_NE(kept, 0u);
  tx_ = nullptr;
  const struct {
    int64_t from;
    bool commitFails;
  } cases[] = {{zav::kStepSettled, true}, {zav::kStepOutcomeWritten, true}, {zav::kStepQueued, false}};
  std::vector<std::pair<uint32_t, uint32_t>> want = {{kept, 1}};
  uint32_t n = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    TransactionRecord* t = NewTx(list_);
    const uint32_t id = InsertValue(++n);
    ASSERT_NE(id, 0u);
    for (ObjectCursor* cursor : cursors_) EXPECT_EQ(store_->FreeCursor(cursor), 5);
    cursors_.clear();
    g_FailSyncsFrom.store(c.from);
    g_SyncsFailing.store(0);
    g_FailedSyncs.store(0);
    g_CommittingThread = std::this_thread::get_id();
    g_OnlyFinisherFails.store(c.commitFails ? 0 : 1);
    zav::g_UlmarDataSync = &FailingSync;
    zav::g_StoreCommitStep = &ArmFailingSyncs;
    const uint64_t from = store_->QueuedCommitCount();
    int64_t ended = 0;
    int64_t waited = 0;
    const std::string out = zav_test::Capture(1, [&] {
      ended = store_->CommitTransaction(t);
      waited = store_->WaitCommitDone(from, store_->QueuedCommitCount());
    });
    zav::g_StoreCommitStep = nullptr;
    zav::g_UlmarDataSync = &fdatasync;
    g_OnlyFinisherFails.store(0);
    EXPECT_GE(g_FailedSyncs.load(), 1);
    EXPECT_NE(out.find("TUlmarLL::Flush: fsync failed\n"), std::string::npos) << out;
    zav::ListHandle* other = OtherHandle();
    ASSERT_NE(other, nullptr);
    if (c.commitFails) {
      EXPECT_EQ(ended, 30);
      EXPECT_EQ(Seen(other, id), 0u) << "a commit whose sync failed shows";
    } else {
      EXPECT_EQ(ended, 5);
      EXPECT_EQ(waited, -1) << "a commit whose records' sync failed was reported written";
      EXPECT_EQ(store_->IsCommitDurable(from, store_->QueuedCommitCount()), 0);
      want.emplace_back(id, n);  // its outcome was durable before the finisher's sync
    }
    EXPECT_EQ(store_->CloseRootHandle(other), 5);
    others_.clear();
  }
  TransactionRecord* after = NewTx(list_);
  const uint32_t later = InsertValue(3);
  ASSERT_NE(later, 0u);
  EndAndWait(after, true);
  want.emplace_back(later, 3);
  Reopen();
  map_ = Map("TRow", {"n"});
  ASSERT_NE(map_, nullptr);
  EXPECT_EQ(Walk(list_), want);
}

// A transaction that writes no object (a script's binary data cut inside
// START TRANSACTION ... COMMIT) still makes plain page writes while it is
// open, which are kept for the end of the work: its commit or rollback
// writes them, so that the file, as a process killed right after the end
// leaves it, holds them.
TEST_F(TxEndTest, AnEndWithNoObjectWrittenWritesThePagesKeptMeanwhile) {
  zav::TUlmar* file = store_->File;
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    const uint64_t page = file->AllocPage();
    ASSERT_NE(page, 0u);
    ASSERT_NE(file->ReadCPage(page, nullptr), nullptr);
    ASSERT_EQ(file->WriteCPage(page, nullptr, 2), 5);
    file->Flush();
    const uint64_t offset = zav::store_detail::LoadedPageOffset(static_cast<zav::TUlmarLL*>(file), page);
    ASSERT_NE(offset, ~uint64_t{0});
    TransactionRecord* t = nullptr;
    int64_t number = 0;
    ASSERT_EQ(store_->StartTransaction(&t, &number), 5);
    auto* p = static_cast<uint8_t*>(file->ReadCPage(page, nullptr));
    ASSERT_NE(p, nullptr);
    p[300] = commit ? 0x5A : 0x5B;
    ASSERT_EQ(file->WriteCPage(page, nullptr, 0), 5);
    ASSERT_EQ(commit ? store_->CommitTransaction(t) : store_->RollbackTransaction(t), 5);
    EXPECT_EQ(t->Log.State, zav::kTxFinished);
    const std::vector<uint8_t> b = zav_test::ReadBytes(Path("o.ulm"));
    ASSERT_GT(b.size(), offset + 300);
    EXPECT_EQ(b[offset + 300], commit ? 0x5A : 0x5B) << "the kept write stayed in memory past the end";
  }
}

TEST_F(TxEndTest, CommitAndRollbackGiveEveryRecordOfTheTransactionItsState) {
  Prepare();
  for (const bool commit : {true, false}) {
    TransactionRecord* t = NewTx(list_);
    const uint32_t a = InsertValue(1);
    const uint32_t b = InsertValue(2);
    ASSERT_NE(a, 0u);
    ObjectCursor* c = cursors_.back();
    ASSERT_EQ(c->ObjNum, b);
    c->Binding = t;
    ASSERT_EQ(store_->DeleteObject(c, nullptr), 5);
    EndAndWait(t, commit);
    std::vector<zav_test::ListRecord> all = Records();
    // The newest three records are the transaction's.
    ASSERT_GE(all.size(), 3u);
    const std::vector<uint32_t> want = commit ? std::vector<uint32_t>{2, 2, 3}
                                              : std::vector<uint32_t>{4, 4, 0x40000004};
    std::vector<uint32_t> last;
    for (size_t i = all.size() - 3; i < all.size(); ++i) last.push_back(all[i].Header.Flags);
    EXPECT_EQ(last, want);
    EXPECT_EQ(t->Log.State, zav::kTxFinished);
  }
}

// What the end of a transaction shows a reader between its set end time
// and its set outcome, as the store's hook finds it there.
struct EndWordsSeen {
  int calls = 0;
  bool lockHeld = false;
  uint32_t state = 0;
  int64_t endTime = 0;
};
EndWordsSeen g_EndWordsSeen;

void NoteEndWords(zav::TUlmarHL* store, TransactionRecord* tx) {
  g_EndWordsSeen.calls += 1;
  g_EndWordsSeen.lockHeld = zav::SemHeldByCaller(store->hSem);
  g_EndWordsSeen.state = tx->Log.State;
  g_EndWordsSeen.endTime = tx->Log.EndTime;
}

// A reader decides whether a committing writer's rows show from the
// writer's outcome and end time, read together under the store's lock:
// between the two words the ending thread holds that lock, so no reader
// meets the outcome with the end time it had before (nor the other way).
TEST_F(TxEndTest, TheEndTimeAndTheOutcomeChangeTogetherUnderTheStoreLock) {
  Prepare();
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    TransactionRecord* t = NewTx(list_);
    ASSERT_NE(InsertValue(7), 0u);
    ASSERT_EQ(t->Log.State, zav::kTxBegun);
    ASSERT_EQ(t->Log.EndTime, 0);
    g_EndWordsSeen = {};
    zav::g_StoreBetweenEndWords = &NoteEndWords;
    EndAndWait(t, commit);
    zav::g_StoreBetweenEndWords = nullptr;
    EXPECT_EQ(g_EndWordsSeen.calls, 1);
    EXPECT_EQ(g_EndWordsSeen.state, zav::kTxBegun);  // the hook stands between the two words
    EXPECT_GT(g_EndWordsSeen.endTime, 0);
    EXPECT_TRUE(g_EndWordsSeen.lockHeld) << "a reader under the store's lock could see one word without the other";
    EXPECT_FALSE(zav::SemHeldByCaller(store_->hSem));
  }
}

TEST_F(TxEndTest, CommitNumbersTellWhenACommitIsWritten) {
  Prepare();
  EXPECT_EQ(store_->WaitCommitDone(7, 7), 1);
  EXPECT_EQ(store_->IsCommitDurable(3, 2), 1);
  const uint64_t from = store_->QueuedCommitCount();
  InsertValue(5);
  ASSERT_EQ(store_->CommitTransaction(tx_), 5);
  const uint64_t to = store_->QueuedCommitCount();
  EXPECT_EQ(to, from + 1);
  EXPECT_EQ(store_->WaitCommitDone(from, to), 1);
  EXPECT_EQ(store_->IsCommitDurable(from, to), 1);
  EXPECT_EQ(store_->PendingCommitCount(), 0u);
  EXPECT_EQ(store_->IsCommitDurable(to, to + 1), 2);
  EXPECT_EQ(zav::DrainStoreCommits(0), 0);
  // A commit the finisher never takes is still pending after the limit.
  store_->CommitsQueued += 1;
  EXPECT_EQ(zav::DrainStoreCommits(40), 1);
  EXPECT_EQ(zav::DrainStoreCommits(0), 1);
  store_->CommitsQueued -= 1;
  // A failure the ring records for a number is seen by both.
  zav::RecordCommitOutcome(store_, to, 0);
  EXPECT_EQ(store_->IsCommitDurable(from, to), 0);
  EXPECT_EQ(store_->WaitCommitDone(from, to), -1);
  zav::RecordCommitOutcome(store_, to, 1);
}

// The commit wait's clock, moved by the test; every reading is counted, so
// the test knows the wait went round again without looking at the time.
std::atomic<int64_t> g_WaitClockNow{0};
std::atomic<int64_t> g_WaitClockReadings{0};
int64_t WaitClock() {
  g_WaitClockReadings.fetch_add(1);
  return g_WaitClockNow.load();
}

// Every finished commit wakes the commit wait, so behind a long queue it is
// woken far more often than once in 50 ms: it gives up when its time has
// passed, however many wake-ups came before.
// Runs a wait on the finisher in a thread under the moved clock, waking it
// as finished commits do: it must still wait after far more wake-ups than
// its limit has rounds and one millisecond before the limit, and answer
// once the limit has passed. What the wait answered.
int64_t RunWaitOnFinisher(zav::TUlmarHL* store, int64_t limitMs, const std::function<int64_t()>& wait) {
  int64_t (*const realClock)() = zav::g_CommitWaitClockMs;
  g_WaitClockNow = 5000;
  g_WaitClockReadings = 0;
  zav::g_CommitWaitClockMs = &WaitClock;
  std::atomic<bool> answered{false};
  int64_t answer = 0;
  std::thread waiter([&] {
    answer = wait();
    answered = true;
  });
  // Wakes the wait until it has read its clock that many times or answered.
  auto wakeUntilReadings = [&](int64_t readings) {
    while (!answered.load() && g_WaitClockReadings.load() < readings) {
      (void)platform_pthread_mutex_lock(&store->FinisherMutex);
      (void)platform_pthread_cond_broadcast(&store->FinisherDone);
      (void)platform_pthread_mutex_unlock(&store->FinisherMutex);
      std::this_thread::yield();
    }
  };
  wakeUntilReadings(2000);  // ten times the rounds of the longest limit
  EXPECT_FALSE(answered.load()) << "the wait gave up on a count of wake-ups";
  g_WaitClockNow = 5000 + limitMs - 1;
  wakeUntilReadings(g_WaitClockReadings.load() + 20);
  EXPECT_FALSE(answered.load()) << "the wait gave up before its time";
  g_WaitClockNow = 5000 + limitMs;
  waiter.join();
  zav::g_CommitWaitClockMs = realClock;
  return answer;
}

TEST_F(TxEndTest, TheCommitWaitGivesUpAfterItsTimeHoweverOftenItIsWoken) {
  Prepare();
  const uint64_t from = store_->QueuedCommitCount();
  store_->CommitsQueued += 1;  // a commit the finisher never takes
  EXPECT_EQ(RunWaitOnFinisher(store_, 10000, [&] { return store_->WaitCommitDone(from, from + 1); }), 0);
  store_->CommitsQueued -= 1;
}

// The close gives the store's open transactions 5 s the same way.
TEST_F(TxEndTest, TheCloseWaitsForOpenTransactionsForItsTimeHoweverOftenItIsWoken) {
  Prepare();
  ASSERT_EQ(store_->CloseRootHandle(list_), 5);
  list_ = nullptr;
  ASSERT_EQ(store_->CommitTransaction(tx_), 5);
  tx_ = nullptr;
  ASSERT_EQ(store_->WaitCommitDone(0, store_->QueuedCommitCount()), 1);
  __atomic_add_fetch(&store_->OpenTransactions, 1, __ATOMIC_ACQ_REL);  // another thread's, never ended
  EXPECT_EQ(RunWaitOnFinisher(store_, 5000, [&] { return store_->Close(); }), 5);
  __atomic_sub_fetch(&store_->OpenTransactions, 1, __ATOMIC_ACQ_REL);
  zav::TUlmarHL::Destroy(store_);
  store_ = nullptr;
}

// A list long enough to run over many chain pages: the walk reads every
// object in order, each header whole on the page the cursor stands on (the
// writer places each record whole within one page).
TEST_F(TxEndTest, AWalkOverManyChainPagesReadsEveryObjectInOrder) {
  Prepare();
  constexpr uint32_t kRows = 600;
  std::vector<std::pair<uint32_t, uint32_t>> want;
  for (uint32_t n = 1; n <= kRows; ++n) want.emplace_back(InsertValue(n * 7), n * 7);
  EndAndWait(tx_, true);
  tx_ = nullptr;
  zav::ListHandle* plain = OtherHandle();
  std::vector<std::pair<uint32_t, uint32_t>> seen;
  int64_t straddling = 0;
  std::set<uint64_t> pages;
  ObjectCursor* c = nullptr;
  uint32_t cls = 0;
  uint32_t rev = 0;
  ASSERT_EQ(store_->OpenCursor(plain, &c, 0, nullptr, &cls, &rev), 5);
  while (c != nullptr && seen.size() <= kRows) {
    // Past the header from where the cursor stands: on another page only
    // when the header straddled the page's end.
    zav::StorePointer* past = store_->File->CopyPointer(c->Pointer);
    ASSERT_NE(past, nullptr);
    EXPECT_EQ(store_->File->SkipForward(past, store_->ObjectRecordBytes()), zav::kUlmarOk);
    if (past->PageNo != c->Pointer->PageNo) ++straddling;
    (void)store_->File->ReleasePointer(past);
    pages.insert(c->Pointer->PageNo);
    zav_test::ReadImage got(map_->ImageSize);
    EXPECT_EQ(ReadBody(c->Pointer, map_, &got), 5);
    seen.emplace_back(uint32_t{c->ObjNum}, got.U32(0));
    const int64_t r = store_->AdvanceCursor(&c);
    EXPECT_TRUE(r == 5 || r == 14) << r;
  }
  EXPECT_EQ(seen, want);
  EXPECT_GT(pages.size(), 2u);
  EXPECT_EQ(straddling, 0);
}

// A damaged link that leads a list's chain back to a page the walk passed
// (its third page linked to its second): the walk that learns, at a
// cursor's open, which ids have one record gives up when it comes round
// again, instead of going round for ever, one record at a time.
TEST_F(TxEndTest, AChainLinkedBackToAnEarlierPageEndsTheWalkOfTheOpen) {
  FillManyPages(false);
  LinkThirdPageToSecond();
  zav::g_UlmarHLWalkVersionSets = 1;
  zav::ListHandle* plain = OtherHandle();
  ObjectCursor* c = nullptr;
  uint32_t cls = 0;
  uint32_t rev = 0;
  ASSERT_EQ(store_->OpenCursor(plain, &c, 0, nullptr, &cls, &rev), 5);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(store_->FreeCursor(c), 5);
}

// The same chain walked a row at a time: each step finds the next row at
// once, so the watch of one step never sees the walk come round; the
// steps of the cursor share it, and the walk fails (30) when it stands
// again on a page it left, the cursor freed. With every row deleted, the
// open's own walk meets no row it gives and would go round within itself.
TEST_F(TxEndTest, AChainLinkedBackToAnEarlierPageEndsAWalkRowByRow) {
  FillManyPages(false);
  LinkThirdPageToSecond();
  zav::ListHandle* plain = OtherHandle();
  ObjectCursor* c = nullptr;
  ASSERT_EQ(OpenFirst(plain, &c), 5);
  uint64_t given = 0;
  EXPECT_EQ(StepWhileGiven(&c, 4 * kManyRows, &given), 30) << "after " << given << " rows";
  EXPECT_EQ(c, nullptr);
  EXPECT_LT(given, uint64_t{kManyRows});
}

TEST_F(TxEndTest, AChainLinkedBackToAnEarlierPageEndsTheOpenOverDeletedRows) {
  FillManyPages(true);
  zav::ListHandle* plain = OtherHandle();
  ObjectCursor* c = nullptr;
  ASSERT_EQ(OpenFirst(plain, &c), 14);
  LinkThirdPageToSecond();
  EXPECT_EQ(OpenFirst(plain, &c), 30);
  EXPECT_EQ(c, nullptr);
}

// A cursor put back on a row its walk passed (as the collection layer puts
// a walk by pages back on its last row given) walks on from there: the
// pages it stands on again are no damage.
TEST_F(TxEndTest, ACursorPutBackOnAnEarlierRowWalksOnToTheEnd) {
  FillManyPages(false);
  zav::ListHandle* plain = OtherHandle();
  ObjectCursor* c = nullptr;
  ASSERT_EQ(OpenFirst(plain, &c), 5);
  const uint64_t firstPage = c->Pointer->PageNo;
  const uint64_t firstOffset = c->Pointer->Offset;
  const uint32_t firstId = c->ObjNum;
  const uint32_t firstClass = c->ClassId;
  for (uint32_t n = 1; n < kManyRows / 2; ++n) ASSERT_EQ(store_->AdvanceCursor(&c), 5);
  ASSERT_NE(c->Pointer->PageNo, firstPage);
  zav::TUlmarHL::PlaceCursor(c, firstPage, firstOffset, firstId, firstClass);
  uint64_t given = 0;
  EXPECT_EQ(StepWhileGiven(&c, 2 * kManyRows, &given), 14);
  EXPECT_EQ(given, kManyRows - 1);
}

// Lists laid out so that objects sit on the edges of their chain pages: a
// record header that fills its page with the body on the next page, a
// body split after its first words, a record that ends exactly at the page's
// end, a deletion header that fills its page. The writer places each piece
// of a record (header, body words, values, string) whole on one page, so
// these are the forms a list holds; the fillers before each edge are sized
// from the list's committed end.
class PageEdgeTest : public TxEndTest {
 protected:
  struct Note {
    uint32_t Id;
    uint32_t N;
    std::string Text;
    ObjectCursor* Cursor;  // the insert's cursor, bound to the test's transaction
  };
  struct Position {
    uint64_t Page;
    uint64_t Offset;
    bool operator==(const Position&) const = default;
  };
  static constexpr uint64_t kPageEnd = 4096;

  void PrepareNotes() {
    ASSERT_EQ(Define("TNote", {"DWORD", "n", "string", "Text"}), 5);
    map_ = Map("TNote", {"n", "Text"});
    ASSERT_NE(map_, nullptr);
    first_ = list_->Access->Page->FirstPage;
    const Position before = End();
    AddNote(0);
    const Position after = End();
    ASSERT_EQ(after.Page, before.Page);
    base_ = after.Offset - before.Offset;
    ASSERT_GT(base_, store_->ObjectRecordBytes() + 12);
  }
  // The list's committed end: where the next record begins (or the end of
  // a full page, the next record then starting the next page).
  Position End() {
    zav::StorePointer* p = store_->File->NewPointer(list_->Access->Page);
    EXPECT_NE(p, nullptr);
    if (p == nullptr) return {};
    EXPECT_EQ(store_->File->BeginAtomObject(p), 5);
    const Position at{p->PageNo, p->Offset};
    EXPECT_EQ(store_->File->EndWrite(p), 5);
    (void)store_->File->ReleasePointer(p);
    return at;
  }
  // Inserts a note whose string has `tail` characters.
  void AddNote(uint32_t tail) {
    const auto k = static_cast<uint32_t>(notes_.size());
    const std::string text(tail, static_cast<char>('a' + k % 26));
    ObjectImage image(map_);
    image.PutU32(0, 1000 + 7 * k);
    image.PutString(1, text);
    ObjectCursor* c = Insert(map_, image.Data());
    ASSERT_NE(c, nullptr);
    notes_.push_back({c->ObjNum, 1000 + 7 * k, text, c});
  }
  // Inserts fillers until the committed end stands at `at` on a further
  // page: a filler fills the room left when it can, else runs on to the
  // next page.
  void PadTo(uint64_t at) {
    for (int guard = 0; guard < 16; ++guard) {
      const Position end = End();
      if (end.Page != first_ && end.Offset == at) return;
      const uint64_t room = end.Page != first_ && end.Offset < at ? at - end.Offset : 0;
      AddNote(room >= base_ ? static_cast<uint32_t>(std::min<uint64_t>(room - base_, zav::kTailMax))
                            : zav::kTailMax);
    }
    FAIL() << "no filler put the end at " << at;
  }
  // The page that holds byte k of the record at the position.
  uint64_t PageOfByte(Position record, uint64_t k) {
    zav::StorePointer* p = PointerAt(record.Page, record.Offset);
    uint8_t byte = 0;
    EXPECT_EQ(store_->File->SkipForward(p, k), 5);
    EXPECT_EQ(store_->File->ReadBytes(p, &byte, 1), 5);
    const uint64_t page = p->PageNo;
    (void)store_->File->ReleasePointer(p);
    return page;
  }
  // Checks that the cursor stands on the note's record and reads it back;
  // false when it stands elsewhere (the walk cannot go on from there).
  bool ExpectOn(ObjectCursor* c, const Note& want, const std::map<uint32_t, Position>& at) {
    if (c == nullptr || at.count(want.Id) != 1) {
      ADD_FAILURE() << "no cursor or no record for object " << want.Id;
      return false;
    }
    EXPECT_EQ(c->ObjNum, want.Id);
    EXPECT_EQ(c->ClassId, map_->ClassId) << "object " << want.Id;
    const Position where = at.at(want.Id);
    auto onRecord = [&]() {
      const bool on = Position{c->Pointer->PageNo, c->Pointer->Offset} == where;
      EXPECT_TRUE(on) << "object " << want.Id << " at page " << where.Page << " off " << where.Offset
                      << ", the cursor at page " << c->Pointer->PageNo << " off " << c->Pointer->Offset;
      return on;
    };
    if (!onRecord()) return false;
    uint32_t revision = 99;
    EXPECT_EQ(store_->GetObjectClass(c, &revision), map_->ClassId);
    EXPECT_EQ(revision, 1u);  // the class's first revision
    if (!onRecord()) return false;
    zav_test::ReadImage got(map_->ImageSize);
    EXPECT_EQ(ReadBody(c->Pointer, map_, &got), 5);
    EXPECT_EQ(got.U32(map_->Offsets[0]), want.N) << "object " << want.Id;
    EXPECT_EQ(got.String(map_->Offsets[1]), want.Text) << "object " << want.Id;
    return true;
  }
  // Where each object's committed record begins.
  std::map<uint32_t, Position> Committed() {
    std::map<uint32_t, Position> at;
    for (const zav_test::ListRecord& r : Records()) {
      if (r.Header.Flags == zav::kObjCommitted) at[r.Header.ObjId] = {r.Page, r.Offset};
    }
    return at;
  }

  uint64_t first_ = 0;
  uint64_t base_ = 0;  // bytes of a note with an empty string
  std::vector<Note> notes_;
};

// A walk over objects on the edges of chain pages reads each object in
// order with its class and values, its cursor on its header; opened by id,
// each cursor stands there too.
TEST_F(PageEdgeTest, ObjectsOnTheEdgesOfChainPagesAreWalkedInOrder) {
  PrepareNotes();
  const uint64_t h = store_->ObjectRecordBytes();
  struct Edge {
    const char* Layout;
    uint64_t At;       // where the record begins on its page
    bool Deletion;     // a deletion's header instead of a note
    uint32_t Tail;     // the note's string
    uint64_t OnPage;   // bytes of the record on its own page; the rest start the next
  };
  const std::vector<Edge> edges = {
      {"the header fills its page; the body starts the next", kPageEnd - h, false, 5, h},
      {"the header leaves less room than the body's first words", kPageEnd - h - 6, false, 5, h},
      {"the body's first words fill the page; its values start the next", kPageEnd - h - 12, false, 5, h + 12},
      {"the record ends at the page's end; the next header starts the next", kPageEnd - base_ - 8, false, 8,
       base_ + 8},
      {"a deletion's header fills its page", kPageEnd - h, true, 0, h},
  };
  std::vector<Position> placed;
  std::set<uint32_t> deleted;
  for (const Edge& e : edges) {
    PadTo(e.At);
    placed.push_back(End());
    if (e.Deletion) {
      // The first filler is deleted: its deletion record goes at the edge.
      const Note& gone = notes_[1];
      ASSERT_EQ(store_->DeleteObject(gone.Cursor, nullptr), 5);
      deleted.insert(gone.Id);
    } else {
      AddNote(e.Tail);
    }
    AddNote(3);  // the first bytes after the edge
  }
  for (size_t i = 0; i < edges.size(); ++i) {
    SCOPED_TRACE(edges[i].Layout);
    EXPECT_EQ(placed[i].Offset, edges[i].At);
    EXPECT_EQ(PageOfByte(placed[i], edges[i].OnPage - 1), placed[i].Page);
    EXPECT_NE(PageOfByte(placed[i], edges[i].OnPage), placed[i].Page);
  }
  EndAndWait(tx_, true);
  tx_ = nullptr;
  const std::map<uint32_t, Position> at = Committed();
  std::vector<Note> want;
  for (const Note& n : notes_) {
    if (deleted.count(n.Id) == 0) want.push_back(n);
  }
  zav::ListHandle* reader = OtherHandle();
  ObjectCursor* c = nullptr;
  ASSERT_EQ(store_->OpenFirstCursorWithClass(reader, &c, nullptr), 5);
  size_t seen = 0;
  while (c != nullptr && seen < want.size()) {
    if (!ExpectOn(c, want[seen], at)) break;
    ++seen;
    const int64_t r = store_->AdvanceCursor(&c);
    ASSERT_TRUE(r == 5 || r == 14) << r;
  }
  EXPECT_EQ(seen, want.size());
  EXPECT_EQ(c, nullptr);
  if (c != nullptr) {
    EXPECT_EQ(store_->FreeCursor(c), 5);
  }
  for (const Note& n : want) {
    ObjectCursor* one = nullptr;
    ASSERT_EQ(store_->OpenCursorWithClass(reader, &one, n.Id, nullptr), 5) << n.Id;
    (void)ExpectOn(one, n, at);
    EXPECT_EQ(store_->FreeCursor(one), 5);
  }
  for (const uint32_t id : deleted) {
    ObjectCursor* none = nullptr;
    uint32_t cls = 0;
    uint32_t rev = 0;
    EXPECT_EQ(store_->OpenCursor(reader, &none, id, nullptr, &cls, &rev), 14);
    EXPECT_EQ(none, nullptr);
  }
}

// A header laid across two pages is no form of a list (the writer places
// each record whole): the walk gives every object before it and then stops
// with a read failure rather than read an object out of it.
TEST_F(PageEdgeTest, AHeaderAcrossTwoPagesEndsTheWalkWithAReadFailure) {
  PrepareNotes();
  const uint64_t h = store_->ObjectRecordBytes();
  constexpr uint64_t kFirstPart = 40;
  PadTo(kPageEnd - kFirstPart);
  const Position split = End();
  // A committed header of a further note, in two writes the writer places on
  // two pages; a body behind it.
  zav::ObjectRecord torn = {};
  torn.TransTime = static_cast<uint64_t>(tx_->Log.StartTime);
  torn.TransNumber = static_cast<uint64_t>(tx_->Log.Number);
  torn.ObjId = Header().NextObjId;
  torn.Flags = zav::kObjCommitted;
  const uint32_t prefix[3] = {map_->ClassId, 1, 0};
  zav::StorePointer* p = store_->File->NewPointer(list_->Access->Page);
  ASSERT_EQ(store_->File->BeginAtomObject(p), 5);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&torn);
  EXPECT_EQ(store_->File->WriteRecord(p, bytes, kFirstPart), 5);
  EXPECT_EQ(store_->File->WriteRecord(p, bytes + kFirstPart, h - kFirstPart), 5);
  EXPECT_EQ(store_->File->WriteRecord(p, prefix, sizeof prefix), 5);
  EXPECT_EQ(store_->File->EndWrite(p), 5);
  (void)store_->File->ReleasePointer(p);
  EXPECT_NE(PageOfByte(split, kFirstPart), split.Page);
  AddNote(3);  // never reached
  EndAndWait(tx_, true);
  tx_ = nullptr;
  const std::map<uint32_t, Position> at = Committed();
  zav::ListHandle* reader = OtherHandle();
  ObjectCursor* c = nullptr;
  ASSERT_EQ(store_->OpenFirstCursorWithClass(reader, &c, nullptr), 5);
  size_t seen = 0;
  int64_t r = 5;
  while (c != nullptr && seen + 1 < notes_.size()) {
    if (!ExpectOn(c, notes_[seen], at)) break;
    ++seen;
    r = store_->AdvanceCursor(&c);
    if (r != 5) break;
  }
  EXPECT_EQ(seen, notes_.size() - 1);
  EXPECT_EQ(r, 30);
  EXPECT_EQ(c, nullptr);
  if (c != nullptr) {
    EXPECT_EQ(store_->FreeCursor(c), 5);
  }
}

TEST_F(TxEndTest, EachReaderSeesTheVersionItsTransactionAllows) {
  Prepare();
  const uint32_t id = InsertValue(10);
  EndAndWait(tx_, true);
  zav::ListHandle* plain = OtherHandle();  // no transaction
  EXPECT_EQ(Seen(plain, id), 10u);

  // The writer's own unfinished update shows to the writer only.
  zav::ListHandle* writer = OtherHandle();
  TransactionRecord* w = NewTx(writer);
  zav::ListHandle* early = OtherHandle();
  TransactionRecord* e = NewTx(early);
  ObjectCursor* c = nullptr;
  uint32_t cls = 0;
  uint32_t rev = 0;
  ASSERT_NO_FATAL_FAILURE(WriteValue(writer, id, 11));
  EXPECT_EQ(Seen(writer, id), 11u);
  EXPECT_EQ(Seen(early, id), 10u);
  EXPECT_EQ(Seen(plain, id), 10u);
  // The walk shows the writer its own version too.
  std::vector<std::pair<uint32_t, uint32_t>> own = Walk(writer);
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0], std::make_pair(id, 11u));
  ASSERT_EQ(Walk(early).size(), 1u);
  EXPECT_EQ(Walk(early)[0].second, 10u);

  // Committed after the early reader began: not seen by it.
  EndAndWait(w, true);
  EXPECT_EQ(Seen(plain, id), 11u);
  EXPECT_EQ(Seen(early, id), 10u);
  zav::ListHandle* late = OtherHandle();
  TransactionRecord* l = NewTx(late);
  EXPECT_EQ(Seen(late, id), 11u);

  // A committed deletion hides the object from readers that come after it.
  zav::ListHandle* deleter = OtherHandle();
  TransactionRecord* d = NewTx(deleter);
  ASSERT_EQ(store_->OpenCursor(deleter, &c, id, nullptr, &cls, &rev), 5);
  ASSERT_EQ(store_->DeleteObject(c, nullptr), 5);
  EXPECT_EQ(store_->FreeCursor(c), 5);
  EXPECT_EQ(Seen(deleter, id), 0u);
  EndAndWait(d, true);
  EXPECT_EQ(Seen(plain, id), 0u);
  EXPECT_TRUE(Walk(plain).empty());
  EXPECT_EQ(Seen(late, id), 11u);
  EXPECT_EQ(Seen(plain, id + 100), 0u);
  EndAndWait(e, false);
  EndAndWait(l, false);
}

// An open by id gives the cursor the class of the version its reader sees,
// as a read of that version's record gives it: versions of one object are
// written here through two classes, and each reader's view of each object
// is checked against the record the cursor stands on.
TEST_F(TxEndTest, AnOpenByIdGivesTheClassOfTheVersionTheReaderSees) {
  Prepare();
  ASSERT_EQ(Define("TOther", {"DWORD", "m", "WORD", "k"}), 5);
  FieldMap* other = Map("TOther", {"m", "k"});
  ASSERT_NE(other, nullptr);
  ASSERT_NE(other->ClassId, map_->ClassId);
  const uint32_t first = InsertValue(10);
  ObjectImage otherImage(other);
  otherImage.PutU32(0, 20);
  ObjectCursor* made = Insert(other, otherImage.Data(), 0xFFFFFFFF);
  ASSERT_NE(made, nullptr);
  const uint32_t second = made->ObjNum;
  const uint32_t third = InsertValue(30);
  EndAndWait(tx_, true);
  tx_ = nullptr;
  const std::vector<uint32_t> ids = {first, second, third};
  zav::ListHandle* plain = OtherHandle();
  zav::ListHandle* writer = OtherHandle();
  TransactionRecord* w = NewTx(writer);
  zav::ListHandle* early = OtherHandle();
  TransactionRecord* e = NewTx(early);
  // The writer gives the first object a version of the other class and the
  // second one of the first class, and deletes the third.
  auto rewrite = [&](uint32_t id, FieldMap* map) {
    ObjectCursor* c = nullptr;
    ASSERT_EQ(store_->OpenCursorWithClass(writer, &c, id, nullptr), 5);
    ObjectImage image(map);
    image.PutU32(0, 99);
    ASSERT_EQ(store_->WriteObjectVersion(c, map, image.Data(), 0), 5);
    EXPECT_EQ(store_->FreeCursor(c), 5);
  };
  rewrite(first, other);
  rewrite(second, map_);
  {
    ObjectCursor* c = nullptr;
    ASSERT_EQ(store_->OpenCursorWithClass(writer, &c, third, nullptr), 5);
    ASSERT_EQ(store_->DeleteObject(c, nullptr), 5);
    EXPECT_EQ(store_->FreeCursor(c), 5);
  }
  struct View {
    const char* Who;
    zav::ListHandle* Reader;
    std::vector<uint32_t> Classes;  // per id; 0: not seen
  };
  const uint32_t a = map_->ClassId;
  const uint32_t b = other->ClassId;
  auto check = [&](const std::vector<View>& views) {
    for (const View& v : views) {
      for (size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(std::string(v.Who) + ", object " + std::to_string(ids[i]));
        ObjectCursor* c = nullptr;
        const int64_t opened = store_->OpenCursorWithClass(v.Reader, &c, ids[i], nullptr);
        if (v.Classes[i] == 0) {
          EXPECT_EQ(opened, 14);
          EXPECT_EQ(c, nullptr);
          continue;
        }
        ASSERT_EQ(opened, 5);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->ClassId, v.Classes[i]);
        const uint32_t given = c->ClassId;
        ASSERT_EQ(store_->ReadCursorClassId(c), 5);
        EXPECT_EQ(c->ClassId, given);
        EXPECT_EQ(store_->FreeCursor(c), 5);
      }
    }
  };
  check({{"the writer", writer, {b, a, 0}}, {"an earlier reader", early, {a, b, a}}, {"no transaction", plain, {a, b, a}}});
  EndAndWait(w, true);
  zav::ListHandle* late = OtherHandle();
  TransactionRecord* l = NewTx(late);
  check({{"a later reader", late, {b, a, 0}}, {"an earlier reader", early, {a, b, a}}, {"no transaction", plain, {b, a, 0}}});
  EndAndWait(e, false);
  EndAndWait(l, false);
}

TEST_F(TxEndTest, ARowInsertedInTheReadersOwnTransactionShowsInItsWalk) {
  Prepare();
  const uint32_t a = InsertValue(1);
  EndAndWait(tx_, true);
  tx_ = NewTx(list_);
  const uint32_t b = InsertValue(2);
  std::vector<std::pair<uint32_t, uint32_t>> seen = Walk(list_);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::make_pair(a, 1u));
  EXPECT_EQ(seen[1], std::make_pair(b, 2u));
  // Nobody else sees it before the commit; a rollback drops it.
  zav::ListHandle* plain = OtherHandle();
  EXPECT_EQ(Walk(plain).size(), 1u);
  EndAndWait(tx_, false);
  EXPECT_EQ(Walk(plain).size(), 1u);
  tx_ = NewTx(list_);
  // A rolled-back deletion leaves the walk able to step past it.
  ObjectCursor* c = nullptr;
  uint32_t cls = 0;
  uint32_t rev = 0;
  ASSERT_EQ(store_->OpenCursor(list_, &c, a, nullptr, &cls, &rev), 5);
  ASSERT_EQ(store_->DeleteObject(c, nullptr), 5);
  EXPECT_EQ(store_->FreeCursor(c), 5);
  EndAndWait(tx_, false);
  tx_ = NewTx(list_);
  const uint32_t d = InsertValue(4);
  EndAndWait(tx_, true);
  tx_ = nullptr;
  seen = Walk(plain);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::make_pair(a, 1u));
  EXPECT_EQ(seen[1], std::make_pair(d, 4u));
}

// A walk answers "is this the version the reader sees" for an object with
// one record in the list from that record alone, and asks the index for
// the others. Each step below changes the list, then every reader walks it
// both ways and must get the same rows; the rows are also checked outright.
TEST_F(TxEndTest, AWalkSeesTheSameRowsWhetherOrNotItKnowsWhichIdsHaveOneRecord) {
  using Rows = std::vector<std::pair<uint32_t, uint32_t>>;
  Prepare();
  std::vector<uint32_t> id;
  for (uint32_t v = 1; v <= 6; ++v) id.push_back(InsertValue(v * 10));
  EndAndWait(tx_, true);
  tx_ = nullptr;
  const uint64_t gate = list_->Access->Page->FirstPage;
  zav::ListHandle* plain = OtherHandle();
  auto both = [&](zav::ListHandle* reader) {
    zav::g_UlmarHLWalkVersionSets = 0;
    const Rows asked = Walk(reader);
    zav::g_UlmarHLWalkVersionSets = 1;
    const Rows known = Walk(reader);
    EXPECT_EQ(known, asked);
    return known;
  };
  auto open = [&](uint32_t object, zav::ListHandle* through) {
    ObjectCursor* c = nullptr;
    uint32_t cls = 0;
    uint32_t rev = 0;
    EXPECT_EQ(store_->OpenCursor(through, &c, object, nullptr, &cls, &rev), 5);
    return c;
  };
  auto update = [&](uint32_t object, uint32_t value, zav::ListHandle* through) {
    ObjectCursor* c = open(object, through);
    ASSERT_NE(c, nullptr);
    ObjectImage image(map_);
    image.PutU32(0, value);
    EXPECT_EQ(store_->WriteObjectVersion(c, map_, image.Data(), 0), 5);
    EXPECT_EQ(store_->FreeCursor(c), 5);
  };
  auto erase = [&](uint32_t object, zav::ListHandle* through) {
    ObjectCursor* c = open(object, through);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(store_->DeleteObject(c, nullptr), 5);
    EXPECT_EQ(store_->FreeCursor(c), 5);
  };
  const Rows first = {{id[0], 10}, {id[1], 20}, {id[2], 30}, {id[3], 40}, {id[4], 50}, {id[5], 60}};
  EXPECT_EQ(both(plain), first);
  // The set stands: every id has one record.
  for (const uint32_t i : id) EXPECT_EQ(store_->OneRecordOf(gate, i), 1) << i;

  // An update and a deletion not yet committed: their writer sees them,
  // at the new records' places; nobody else does.
  zav::ListHandle* writer = OtherHandle();
  TransactionRecord* w = NewTx(writer);
  update(id[1], 21, writer);
  erase(id[2], writer);
  EXPECT_EQ(store_->OneRecordOf(gate, id[1]), 0);
  EXPECT_EQ(store_->OneRecordOf(gate, id[2]), 0);
  EXPECT_EQ(store_->OneRecordOf(gate, id[3]), 1);
  EXPECT_EQ(both(writer), (Rows{{id[0], 10}, {id[3], 40}, {id[4], 50}, {id[5], 60}, {id[1], 21}}));
  EXPECT_EQ(both(plain), first);
  // Rolled back, both are gone for every reader.
  EndAndWait(w, false);
  writer->Binding = nullptr;
  EXPECT_EQ(both(plain), first);
  EXPECT_EQ(both(writer), first);

  // Inside one transaction: two updates of one row, an update of a row the
  // earlier rollback touched, a new row; each walk of the transaction sees
  // its newest versions, a reader that began before sees none of them.
  zav::ListHandle* early = OtherHandle();
  TransactionRecord* e = NewTx(early);
  w = NewTx(writer);
  update(id[4], 51, writer);
  EXPECT_EQ(both(writer), (Rows{{id[0], 10}, {id[1], 20}, {id[2], 30}, {id[3], 40}, {id[5], 60}, {id[4], 51}}));
  update(id[4], 52, writer);
  update(id[1], 22, writer);
  const uint32_t added = InsertValue(70, writer);
  EXPECT_EQ(store_->FreeCursor(cursors_.back()), 5);  // the writer's handle closes at the end
  cursors_.pop_back();
  const Rows inside = {{id[0], 10}, {id[2], 30}, {id[3], 40}, {id[5], 60}, {id[4], 52}, {id[1], 22}, {added, 70}};
  EXPECT_EQ(both(writer), inside);
  EXPECT_EQ(both(early), first);
  EXPECT_EQ(both(plain), first);
  EndAndWait(w, true);
  EXPECT_EQ(both(plain), inside);
  EXPECT_EQ(both(early), first);
  EXPECT_EQ(store_->OneRecordOf(gate, added), 1);

  // A committed deletion hides the row from later readers only.
  w = NewTx(writer);
  erase(id[0], writer);
  EndAndWait(w, true);
  EXPECT_EQ(both(plain), Rows(inside.begin() + 1, inside.end()));
  EXPECT_EQ(both(early), first);
  EndAndWait(e, false);
}

// A list whose header this open wrote starts with a set that knows it holds
// no records, and each append marks its id, so that no walk is needed to
// make it. A reset list starts again from an empty set; a list the open
// found in the file has none until its first walk.
TEST_F(TxEndTest, AListWrittenInThisOpenKnowsWhichIdsHaveOneRecordWithoutAWalk) {
  using Rows = std::vector<std::pair<uint32_t, uint32_t>>;
  Prepare();
  const uint64_t gate = list_->Access->Page->FirstPage;
  std::vector<uint32_t> id;
  for (uint32_t v = 1; v <= 3; ++v) id.push_back(InsertValue(v * 10));
  EndAndWait(tx_, true);
  tx_ = nullptr;
  for (const uint32_t i : id) EXPECT_EQ(store_->OneRecordOf(gate, i), 1) << i;
  // A second record of one id: that id is no longer known to have one.
  tx_ = NewTx(list_);
  ObjectCursor* c = nullptr;
  uint32_t cls = 0;
  uint32_t rev = 0;
  ASSERT_EQ(store_->OpenCursor(list_, &c, id[1], nullptr, &cls, &rev), 5);
  ObjectImage image(map_);
  image.PutU32(0, 21);
  EXPECT_EQ(store_->WriteObjectVersion(c, map_, image.Data(), 0), 5);
  EXPECT_EQ(store_->FreeCursor(c), 5);
  EndAndWait(tx_, true);
  tx_ = nullptr;
  EXPECT_EQ(store_->OneRecordOf(gate, id[0]), 1);
  EXPECT_EQ(store_->OneRecordOf(gate, id[1]), 0);
  EXPECT_EQ(store_->OneRecordOf(gate, id[2]), 1);
  zav::ListHandle* plain = OtherHandle();
  const Rows rows = {{id[0], 10}, {id[2], 30}, {id[1], 21}};
  zav::g_UlmarHLWalkVersionSets = 0;
  EXPECT_EQ(Walk(plain), rows);
  zav::g_UlmarHLWalkVersionSets = 1;
  EXPECT_EQ(Walk(plain), rows);

  // A reset writes the header again: the ids of the old records are gone.
  for (ObjectCursor* k : cursors_) EXPECT_EQ(store_->FreeCursor(k), 5);
  cursors_.clear();
  for (zav::ListHandle* h : others_) EXPECT_EQ(store_->CloseRootHandle(h), 5);
  others_.clear();
  list_->Binding = nullptr;
  ASSERT_EQ(store_->ResetList(list_), 5);
  for (const uint32_t i : id) EXPECT_EQ(store_->OneRecordOf(gate, i), 0) << i;
  tx_ = NewTx(list_);
  const uint32_t fresh = InsertValue(40);
  EndAndWait(tx_, true);
  tx_ = nullptr;
  EXPECT_EQ(store_->OneRecordOf(gate, fresh), 1);
  EXPECT_EQ(Walk(OtherHandle()), (Rows{{fresh, 40}}));

  // Opened again, the list is one the file holds: its first walk makes it.
  for (zav::ListHandle* h : others_) EXPECT_EQ(store_->CloseRootHandle(h), 5);
  others_.clear();
  Reopen();
  map_ = Map("TRow", {"n"});
  ASSERT_NE(map_, nullptr);
  const uint64_t again = list_->Access->Page->FirstPage;
  EXPECT_EQ(store_->OneRecordOf(again, fresh), 0);
  EXPECT_EQ(Walk(list_), (Rows{{fresh, 40}}));
  EXPECT_EQ(store_->OneRecordOf(again, fresh), 1);
}

// A walk's steps run on pointers of their own frames: the pool gives the
// walk the same few nodes however many rows it steps over.
TEST_F(TxEndTest, AWalkTakesNoStoreNodePerRow) {
  Prepare();
  for (uint32_t v = 0; v < 40; ++v) InsertValue(v);
  EndAndWait(tx_, true);
  tx_ = nullptr;
  zav::ListHandle* plain = OtherHandle();
  for (const int32_t sets : {1, 0}) {
    zav::g_UlmarHLWalkVersionSets = sets;
    const int64_t before = zav::UlmarNodeAllocCount();
    ObjectCursor* c = nullptr;
    uint32_t cls = 0;
    uint32_t rev = 0;
    ASSERT_EQ(store_->OpenCursor(plain, &c, 0, nullptr, &cls, &rev), 5);
    uint32_t rows = 0;
    while (c != nullptr) {
      ++rows;
      const int64_t r = store_->AdvanceCursor(&c);
      ASSERT_TRUE(r == 5 || r == 14) << r;
    }
    EXPECT_EQ(rows, 40u);
    // Without the set each row still asks the index, whose search takes
    // two nodes of its own; nothing else does.
    EXPECT_LE(zav::UlmarNodeAllocCount() - before, sets == 1 ? 4 : 4 + 2 * 40) << sets;
  }
  zav::g_UlmarHLWalkVersionSets = 1;
}

TEST_F(TxEndTest, AnObjectIdNotInTheIndexIsNoError) {
  Prepare();
  ObjectCursor* c = nullptr;
  uint32_t cls = 0;
  uint32_t rev = 0;
  EXPECT_EQ(store_->OpenCursor(list_, &c, 0, nullptr, &cls, &rev), 14);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(store_->OpenCursor(list_, &c, 99, nullptr, &cls, &rev), 14);
  EXPECT_EQ(c, nullptr);
}

// A writer that the finisher ends between a reader's read of one of its
// records and the reader's look at its slot: the test's pause ends it there.
TransactionRecord* g_EndInPause = nullptr;

void EndTheWriterInThePause(zav::TUlmarHL* store) {
  TransactionRecord* t = g_EndInPause;
  if (t == nullptr) return;
  g_EndInPause = nullptr;
  const uint64_t from = store->QueuedCommitCount();
  EXPECT_EQ(store->CommitTransaction(t), 5);
  EXPECT_EQ(store->WaitCommitDone(from, store->QueuedCommitCount()), 1);
}

TEST_F(TxEndTest, AWriterFinishedWhileAReaderLooksAtItsRecordIsSeenAsFinished) {
  Prepare();
  zav::ListHandle* plain = OtherHandle();
  auto pausedFor = [&](TransactionRecord* t, auto read) {
    g_EndInPause = t;
    zav::g_UlmarHLBeforeWriterLook = &EndTheWriterInThePause;
    auto got = read();
    zav::g_UlmarHLBeforeWriterLook = nullptr;
    EXPECT_EQ(g_EndInPause, nullptr);  // the reader met the open record
    g_EndInPause = nullptr;
    return got;
  };
  // The pointers on a chain's handle: a re-read of a record gives its copy
  // back, so a walk leaves as many as it found.
  auto pointersOn = [](const zav::StoreHandle* h) {
    int64_t n = 0;
    for (const zav::StorePointer* p = h->FirstPointer; p != nullptr && n < 100000; p = p->NextPointer) ++n;
    return n;
  };
  // Inserts committed while the walk stands on the first of them.
  const uint32_t a = InsertValue(1);
  const uint32_t b = InsertValue(2);
  const uint32_t c = InsertValue(3);
  TransactionRecord* writer = tx_;
  tx_ = nullptr;
  using Rows = std::vector<std::pair<uint32_t, uint32_t>>;
  ASSERT_NE(plain->Access, nullptr);
  const zav::StoreHandle* list = plain->Access->Page;
  const int64_t pointers = pointersOn(list);
  zav::StoreHandle* chain = nullptr;
  EXPECT_EQ(pausedFor(writer, [&] { return Walk(plain, &chain); }), (Rows{{a, 1}, {b, 2}, {c, 3}}));
  EXPECT_EQ(chain, list);  // the walk's pointers stand on the list's chain
  EXPECT_EQ(pointersOn(list), pointers) << "a re-read left its pointer copy on the chain";

  // Deletions committed while a reader looks at them hide their rows.
  auto deleteNow = [&](uint32_t id) {
    TransactionRecord* t = NewTx(list_);
    ObjectCursor* cursor = nullptr;
    uint32_t cls = 0;
    uint32_t rev = 0;
    EXPECT_EQ(store_->OpenCursor(list_, &cursor, id, nullptr, &cls, &rev), 5);
    EXPECT_EQ(store_->DeleteObject(cursor, nullptr), 5);
    EXPECT_EQ(store_->FreeCursor(cursor), 5);
    return t;
  };
  EXPECT_EQ(pausedFor(deleteNow(b), [&] { return Seen(plain, b); }), 0u);
  EXPECT_EQ(pausedFor(deleteNow(c), [&] { return Walk(plain); }), (Rows{{a, 1}}));
  EXPECT_EQ(pointersOn(list), pointers) << "a re-read left its pointer copy on the chain";
}

// The collection layer's hook names a finished transaction by its number;
// a slot that is free by then may already be another's.
std::atomic<int> g_HookCalls{0};
std::atomic<bool> g_HookSlotFree{false};

void NoteWhetherTheSlotIsFree(zav::TUlmarHL* store, int64_t number, int64_t) {
  bool free = false;
  int32_t steps = 0;
  for (int64_t n = store->TxFreeHead; n != 0 && steps <= store->TxLastNumber; ++steps) {
    if (n == number) free = true;
    n = store->TxSlots[n - 1]->FreeLink;
  }
  g_HookSlotFree = free;
  g_HookCalls += 1;
}

TEST_F(TxEndTest, TheCommitHookIsCalledBeforeTheSlotCanBeTakenAgain) {
  Prepare();
  InsertValue(1);
  g_HookCalls = 0;
  g_HookSlotFree = false;
  store_->CommitHook = &NoteWhetherTheSlotIsFree;
  EndAndWait(tx_, true);
  tx_ = nullptr;
  // The slot goes back after the hook: its return is the sign it ran.
  EXPECT_EQ(store_->WaitNoOpenTransactions(), 1);
  store_->CommitHook = nullptr;
  EXPECT_EQ(g_HookCalls, 1);
  EXPECT_FALSE(g_HookSlotFree);
}

// The syncs made on threads other than the test's (the finisher's), and
// how many of them ran while that thread held the store's semaphore.
std::thread::id g_SyncWatcher;
uint64_t g_WatchedSem = 0;
std::atomic<int> g_OtherSyncs{0};
std::atomic<int> g_SyncsUnderSem{0};

void NoteSyncAndHolds() {
  if (std::this_thread::get_id() == g_SyncWatcher) return;
  g_OtherSyncs.fetch_add(1);
  const zav::mm::SemHeldList& held = zav::mm::SemHeldOfThread;
  for (uint64_t i = 0; i < held.count; ++i) {
    if (held.entries[i] == g_WatchedSem) {
      g_SyncsUnderSem.fetch_add(1);
      break;
    }
  }
}

// The finisher syncs the records it rewrote without holding the store's
// semaphore, so the statements of the next transaction are not held up by
// the disk; each commit still counts as finished only after that sync.
TEST_F(TxEndTest, TheFinisherSyncsWithoutHoldingTheStoresSemaphore) {
  Prepare();
  g_SyncWatcher = std::this_thread::get_id();
  g_WatchedSem = store_->hSem;
  g_OtherSyncs = 0;
  g_SyncsUnderSem = 0;
  zav::g_UlmarAfterSync = &NoteSyncAndHolds;
  std::vector<uint32_t> ids;
  for (uint32_t i = 1; i <= 3; ++i) {
    TransactionRecord* t = NewTx(list_);
    ids.push_back(InsertValue(i));
    ASSERT_NE(ids.back(), 0u);
    const int before = g_OtherSyncs.load();
    EndAndWait(t, true);
    EXPECT_GE(g_OtherSyncs.load() - before, 1) << i;
  }
  zav::g_UlmarAfterSync = nullptr;
  EXPECT_EQ(g_SyncsUnderSem.load(), 0);
  zav::ListHandle* reader = OtherHandle();
  ASSERT_NE(reader, nullptr);
  for (uint32_t i = 1; i <= 3; ++i) EXPECT_EQ(Seen(reader, ids[i - 1]), i);
}

// A store whose finisher starts only when the test lets it.
void (*g_HeldFinisher)(void*) = nullptr;
void* g_HeldStore = nullptr;

int HoldTheFinisher(void (*fn)(void*), void* arg) {
  g_HeldFinisher = fn;
  g_HeldStore = arg;
  return 0;
}

TEST_F(TxEndTest, AListIsResetOnlyOnceTheCommitsBeforeItAreWritten) {
  Prepare();
  InsertValue(1);
  EndAndWait(tx_, true);
  tx_ = nullptr;
  Shut();
  int (*start)(void (*)(void*), void*) = zav::g_UlmarHLStartThread;
  zav::g_UlmarHLStartThread = &HoldTheFinisher;
  OpenStore(false);
  zav::g_UlmarHLStartThread = start;
  ASSERT_NE(g_HeldFinisher, nullptr);
  map_ = Map("TRow", {"n"});
  const uint32_t b = InsertValue(2);
  const auto [from, to] = CommitQueued();
  // The finisher has yet to write the commit's records: nothing is cut.
  EXPECT_EQ(store_->ResetList(list_), 33);
  ASSERT_EQ(start(g_HeldFinisher, g_HeldStore), 0);
  g_HeldFinisher = nullptr;
  EXPECT_EQ(store_->WaitCommitDone(from, to), 1);
  list_->Binding = nullptr;
  EXPECT_EQ(Seen(list_, b), 2u);
  EXPECT_EQ(store_->ResetList(list_), 5);
  EXPECT_TRUE(Walk(list_).empty());
}

// A commit's records keep their "being processed" state until the finisher
// rewrites them, which after a commit of many rows takes a while. A walk
// that meets them before then answers a row with one record in the list
// from that record and its writer's slot, as it does once they are
// rewritten, and gives every reader the rows it gives when it asks the
// index; so does a transaction's walk over rows it wrote itself.
TEST_F(TxEndTest, AWalkOverACommitNotYetRewrittenKnowsWhichIdsHaveOneRecord) {
  using Rows = std::vector<std::pair<uint32_t, uint32_t>>;
  Prepare();
  std::vector<uint32_t> id;
  for (uint32_t v = 1; v <= 4; ++v) id.push_back(InsertValue(v * 10));
  EndAndWait(tx_, true);
  tx_ = nullptr;
  Shut();
  int (*start)(void (*)(void*), void*) = zav::g_UlmarHLStartThread;
  zav::g_UlmarHLStartThread = &HoldTheFinisher;
  OpenStore(false);
  zav::g_UlmarHLStartThread = start;
  ASSERT_NE(g_HeldFinisher, nullptr);
  map_ = Map("TRow", {"n"});
  auto both = [&](zav::ListHandle* reader) {
    zav::g_UlmarHLWalkVersionSets = 0;
    const Rows asked = Walk(reader);
    zav::g_UlmarHLWalkVersionSets = 1;
    const Rows known = Walk(reader);
    EXPECT_EQ(known, asked);
    return known;
  };
  // The pool's nodes a walk takes: a row it answers by asking the index
  // takes some of its own.
  auto nodes = [&](zav::ListHandle* reader) {
    const int64_t before = zav::UlmarNodeAllocCount();
    ObjectCursor* c = nullptr;
    uint32_t cls = 0;
    uint32_t rev = 0;
    if (store_->OpenCursor(reader, &c, 0, nullptr, &cls, &rev) != 5) return int64_t{-1};
    while (c != nullptr) {
      const int64_t r = store_->AdvanceCursor(&c);
      EXPECT_TRUE(r == 5 || r == 14) << r;
    }
    return zav::UlmarNodeAllocCount() - before;
  };
  const Rows first = {{id[0], 10}, {id[1], 20}, {id[2], 30}, {id[3], 40}};
  zav::ListHandle* early = OtherHandle();
  TransactionRecord* e = NewTx(early);
  EXPECT_EQ(both(early), first);

  // The test's transaction updates one row and adds three.
  {
    ObjectCursor* c = nullptr;
    uint32_t cls = 0;
    uint32_t rev = 0;
    ASSERT_EQ(store_->OpenCursor(list_, &c, id[1], nullptr, &cls, &rev), 5);
    ObjectImage image(map_);
    image.PutU32(0, 21);
    EXPECT_EQ(store_->WriteObjectVersion(c, map_, image.Data(), 0), 5);
    EXPECT_EQ(store_->FreeCursor(c), 5);
  }
  std::vector<uint32_t> added;
  for (uint32_t v = 5; v <= 7; ++v) added.push_back(InsertValue(v * 10));
  for (ObjectCursor* c : cursors_) EXPECT_EQ(store_->FreeCursor(c), 5);
  cursors_.clear();
  const Rows after = {{id[0], 10}, {id[2], 30}, {id[3], 40}, {id[1], 21},
                      {added[0], 50}, {added[1], 60}, {added[2], 70}};
  EXPECT_EQ(both(list_), after);
  EXPECT_EQ(both(early), first);
  const int64_t own = nodes(list_);

  const uint64_t from = store_->QueuedCommitCount();
  ASSERT_EQ(store_->CommitTransaction(tx_), 5);
  tx_ = nullptr;
  const uint64_t to = store_->QueuedCommitCount();
  zav::ListHandle* plain = OtherHandle();
  zav::ListHandle* late = OtherHandle();
  TransactionRecord* l = NewTx(late);
  // Not yet rewritten: the added rows are still marked as being processed.
  std::vector<zav_test::ListRecord> all = Records();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back().Header.Flags, zav::kObjProcessing);
  EXPECT_EQ(both(plain), after);
  EXPECT_EQ(both(late), after);
  EXPECT_EQ(both(early), first);
  const int64_t pending = nodes(plain);
  const int64_t pendingLate = nodes(late);

  ASSERT_EQ(start(g_HeldFinisher, g_HeldStore), 0);
  g_HeldFinisher = nullptr;
  EXPECT_EQ(store_->WaitCommitDone(from, to), 1);
  EXPECT_EQ(both(plain), after);
  EXPECT_EQ(both(late), after);
  EXPECT_EQ(both(early), first);
  // Only the updated row's records ask the index, before the rewrite as
  // after it.
  const int64_t settled = nodes(plain);
  EXPECT_GE(settled, 0);
  EXPECT_LE(own, settled);
  EXPECT_LE(pending, settled);
  EXPECT_LE(pendingLate, settled);
  EndAndWait(e, false);
  EndAndWait(l, false);
}

// A transaction's records in a list are rewritten by the finisher once it
// commits: the list is not cut back under them, whether the transaction
// bound to the resetting handle wrote them or another one whose handle is
// closed already. Once they are written the reset goes through.
TEST_F(TxEndTest, AListIsNotResetUnderRecordsOfATransactionStillOpen) {
  Prepare();
  InsertValue(1);
  EndAndWait(tx_, true);
  tx_ = NewTx(list_);
  const uint32_t mine = InsertValue(2);
  for (ObjectCursor* c : cursors_) EXPECT_EQ(store_->FreeCursor(c), 5);
  cursors_.clear();
  EXPECT_EQ(store_->ResetList(list_), 33);
  EXPECT_EQ(store_->ClearList(list_, 1), 33);
  EXPECT_EQ(Walk(list_), (std::vector<std::pair<uint32_t, uint32_t>>{{1, 1}, {mine, 2}}));
  ASSERT_NO_FATAL_FAILURE(EndAndWait(tx_, true));
  // The slot goes back once the finisher has written the records.
  EXPECT_EQ(store_->WaitNoOpenTransactions(), 1);
  tx_ = NewTx(list_);
  EXPECT_EQ(Walk(list_), (std::vector<std::pair<uint32_t, uint32_t>>{{1, 1}, {mine, 2}}));

  // Another transaction writes through a second handle and closes it.
  static const uint32_t kObjectRootId[4] = {0x61, 0x62, 0x63, 0x64};
  zav::ListHandle* other = store_->OpenRoot(kObjectRootId);
  ASSERT_NE(other, nullptr);
  TransactionRecord* writer = NewTx(other);
  const uint32_t theirs = InsertValue(3, other);
  for (ObjectCursor* c : cursors_) EXPECT_EQ(store_->FreeCursor(c), 5);
  cursors_.clear();
  ASSERT_EQ(store_->CloseRootHandle(other), 5);
  EXPECT_EQ(store_->ResetList(list_), 33);
  EndAndWait(writer, true);
  EXPECT_EQ(store_->CommitTransaction(tx_), 5);  // it wrote nothing
  tx_ = NewTx(list_);
  EXPECT_EQ(Seen(list_, theirs), 3u);
  ASSERT_EQ(store_->ResetList(list_), 5);
  EXPECT_TRUE(Walk(list_).empty());
  EXPECT_EQ(InsertValue(4), 1u);
  ASSERT_NO_FATAL_FAILURE(EndAndWait(tx_, true));
  // The slot goes back once the finisher has written the records.
  EXPECT_EQ(store_->WaitNoOpenTransactions(), 1);
  tx_ = nullptr;
  Reopen();
  map_ = Map("TRow", {"n"});
  EXPECT_EQ(Walk(list_), (std::vector<std::pair<uint32_t, uint32_t>>{{1, 4}}));
}

// A transaction left open by a process that died keeps its slot in the log
// unfinished for good, and nothing will write its records again: a later
// process resets and clears the list it wrote in, while a transaction of
// its own still open there keeps the list from both.
int64_t g_JumpingNow = 0;
int64_t JumpingClock() { return g_JumpingNow += 60000; }

TEST_F(TxEndTest, AListIsResetAndClearedAfterAProcessDiedInATransactionThatWroteInIt) {
  Prepare();
  InsertValue(1);
  EndAndWait(tx_, true);
  tx_ = NewTx(list_);
  InsertValue(2);  // never ended
  for (ObjectCursor* c : cursors_) EXPECT_EQ(store_->FreeCursor(c), 5);
  cursors_.clear();
  ASSERT_EQ(store_->CloseRootHandle(list_), 5);
  list_ = nullptr;
  tx_ = nullptr;
  // The close gives the open transaction no time, as a death would.
  int64_t (*const realClock)() = zav::g_CommitWaitClockMs;
  zav::g_CommitWaitClockMs = &JumpingClock;
  EXPECT_EQ(store_->Close(), 5);
  zav::g_CommitWaitClockMs = realClock;
  zav::TUlmarHL::Destroy(store_);
  store_ = nullptr;
  // A new process: none of its transactions has started yet.
  zav::FirstTxStart = 0;
  OpenStore(false);
  map_ = Map("TRow", {"n"});
  EXPECT_EQ(Walk(list_), (std::vector<std::pair<uint32_t, uint32_t>>{{1, 1}}));
  EXPECT_EQ(store_->ResetList(list_), 5);
  EXPECT_TRUE(Walk(list_).empty());
  InsertValue(3);
  for (ObjectCursor* c : cursors_) EXPECT_EQ(store_->FreeCursor(c), 5);
  cursors_.clear();
  EXPECT_EQ(store_->ResetList(list_), 33);
  EXPECT_EQ(store_->ClearList(list_, 1), 33);
  ASSERT_NO_FATAL_FAILURE(EndAndWait(tx_, true));
  tx_ = NewTx(list_);
  EXPECT_EQ(store_->ClearList(list_, 1), 5);
}

// A store whose finisher cannot be started goes on without one, as its
// report says: a commit is written and queued and answers as ended, and
// nothing finishes it, so its wait gives up at its cap with "not yet"
// rather than waiting for ever, the durability test says "not yet" as
// well, and the close gives the queue its time and closes the file.
int FailEveryFinisherStart(void (*)(void*), void*) { return 11; }

TEST_F(TxEndTest, WithoutAFinisherACommitsWaitGivesUpAtItsCap) {
  Prepare();
  InsertValue(1);
  EndAndWait(tx_, true);
  tx_ = nullptr;
  Shut();
  int (*const start)(void (*)(void*), void*) = zav::g_UlmarHLStartThread;
  zav::g_UlmarHLStartThread = &FailEveryFinisherStart;
  const std::string out = zav_test::Capture(1, [&] { OpenStore(false); });
  zav::g_UlmarHLStartThread = start;
  EXPECT_NE(out.find("TUlmarHL: FATAL FinishTransThread spawn failed twice (11)"), std::string::npos) << out;
  map_ = Map("TRow", {"n"});
  (void)InsertValue(2);
  const auto [from, to] = CommitQueued();
  EXPECT_EQ(to, from + 1);
  int64_t (*const realClock)() = zav::g_CommitWaitClockMs;
  zav::g_CommitWaitClockMs = &JumpingClock;
  EXPECT_EQ(store_->WaitCommitDone(from, to), 0);
  EXPECT_EQ(store_->IsCommitDurable(from, to), 2);
  EXPECT_EQ(store_->PendingCommitCount(), 1u);
  ASSERT_EQ(store_->CloseRootHandle(list_), 5);
  list_ = nullptr;
  EXPECT_EQ(store_->Close(), 5);
  zav::g_CommitWaitClockMs = realClock;
  zav::TUlmarHL::Destroy(store_);
  store_ = nullptr;
}

// A clear that comes while the finisher has yet to write another
// transaction's commit waits for it: an ended transaction holds no handle,
// and the clear goes through once its records are written. The finisher is
// held at the start of its walk until the clear has begun.
std::atomic<int> g_HeldWalkReached{0};
std::atomic<int> g_HeldWalkRelease{0};
void HoldTheWalk(int64_t step) {
  if (step != zav::kStepWalkStarted) return;
  g_HeldWalkReached.store(1);
  while (g_HeldWalkRelease.load() == 0) std::this_thread::yield();
}

TEST_F(TxEndTest, AClearWaitsForTheFinisherToWriteAnEndedTransaction) {
  Prepare();
  InsertValue(1);
  EndAndWait(tx_, true);
  tx_ = NewTx(list_);
  static const uint32_t kObjectRootId[4] = {0x61, 0x62, 0x63, 0x64};
  zav::ListHandle* other = store_->OpenRoot(kObjectRootId);
  ASSERT_NE(other, nullptr);
  TransactionRecord* writer = NewTx(other);
  EXPECT_NE(InsertValue(3, other), 0u);
  for (ObjectCursor* c : cursors_) EXPECT_EQ(store_->FreeCursor(c), 5);
  cursors_.clear();
  ASSERT_EQ(store_->CloseRootHandle(other), 5);
  g_HeldWalkReached.store(0);
  g_HeldWalkRelease.store(0);
  zav::g_StoreCommitStep = &HoldTheWalk;
  ASSERT_EQ(store_->CommitTransaction(writer), 5);
  while (g_HeldWalkReached.load() == 0) std::this_thread::yield();
  std::atomic<int> clearing{0};
  std::thread releaser([&] {
    while (clearing.load() == 0) std::this_thread::yield();
    g_HeldWalkRelease.store(1);
  });
  clearing.store(1);
  const int64_t cleared = store_->ClearList(list_, 1);
  releaser.join();
  zav::g_StoreCommitStep = nullptr;
  EXPECT_EQ(cleared, 5);
  EXPECT_TRUE(Walk(list_).empty());
  EXPECT_EQ(store_->CommitTransaction(tx_), 5);  // it wrote nothing
  EXPECT_EQ(store_->WaitNoOpenTransactions(), 1);
  tx_ = nullptr;
}

// A finisher held inside its sync (a slow disk, a loaded machine) past the
// close's and the destroy's waits: both go on without it, and the file and
// the store object stay until it ends, when it closes the one and gives the
// other back itself. The commit it was writing is then in the file. The
// finisher runs on a thread the test joins; the waits' clocks jump.
std::thread g_JoinableFinisher;
std::atomic<int> g_HeldSyncReached{0};
std::atomic<int> g_HeldSyncRelease{0};
int StartJoinable(void (*fn)(void*), void* arg) {
  g_JoinableFinisher = std::thread(fn, arg);
  return 0;
}
void HoldTheFinishersSync() {
  if (std::this_thread::get_id() != g_JoinableFinisher.get_id()) return;
  g_HeldSyncReached.store(1);
  while (g_HeldSyncRelease.load() == 0) std::this_thread::yield();
}

TEST_F(TxEndTest, AStoreClosedWhileItsFinisherIsStillSyncingIsClosedAndFreedByTheFinisher) {
  Prepare();
  Shut();
  int (*const start)(void (*)(void*), void*) = zav::g_UlmarHLStartThread;
  zav::g_UlmarHLStartThread = &StartJoinable;
  OpenStore(false);
  zav::g_UlmarHLStartThread = start;
  ASSERT_TRUE(g_JoinableFinisher.joinable());
  map_ = Map("TRow", {"n"});
  const uint32_t id = InsertValue(7);
  ASSERT_NE(id, 0u);
  for (ObjectCursor* c : cursors_) EXPECT_EQ(store_->FreeCursor(c), 5);
  cursors_.clear();
  for (FieldMap* m : maps_) EXPECT_EQ(store_->FreeFieldMap(m), 5);
  maps_.clear();
  ASSERT_EQ(store_->CloseRootHandle(list_), 5);
  list_ = nullptr;
  g_HeldSyncReached.store(0);
  g_HeldSyncRelease.store(0);
  zav::g_UlmarAfterSync = &HoldTheFinishersSync;
  ASSERT_EQ(store_->CommitTransaction(tx_), 5);
  tx_ = nullptr;
  while (g_HeldSyncReached.load() == 0) std::this_thread::yield();
  int64_t (*const commitClock)() = zav::g_CommitWaitClockMs;
  int64_t (*const stopClock)() = zav::g_FinisherStopClockMs;
  zav::g_CommitWaitClockMs = &JumpingClock;
  zav::g_FinisherStopClockMs = &JumpingClock;
  EXPECT_EQ(store_->Close(), 5);
  const bool fileKept = store_->File != nullptr && store_->TxSlots != nullptr;
  // Meanwhile the file is still open: a second store object on it is
  // refused (two would hand out its pages twice), so nothing mixes.
  zav::TUlmarHL* second = zav::TUlmarHL::New();
  ASSERT_NE(second, nullptr);
  int64_t reopened = 0;
  (void)zav_test::Capture(1, [&] { reopened = second->Open(Path("o.ulm").c_str()); });
  EXPECT_NE(reopened, 5) << "a second store object opened the file its finisher still writes";
  zav::TUlmarHL::Destroy(second);
  zav::TUlmarHL::Destroy(store_);
  store_ = nullptr;
  zav::g_CommitWaitClockMs = commitClock;
  zav::g_FinisherStopClockMs = stopClock;
  EXPECT_TRUE(fileKept);
  g_HeldSyncRelease.store(1);
  g_JoinableFinisher.join();
  zav::g_UlmarAfterSync = nullptr;
  OpenStore(false);
  map_ = Map("TRow", {"n"});
  EXPECT_EQ(Seen(list_, id), 7u);
  EXPECT_EQ(Walk(list_), (std::vector<std::pair<uint32_t, uint32_t>>{{id, 7}}));
}

// A slot taken again starts unbound: the transaction its last user bound
// to one root can then be bound to a handle of another.
TEST_F(TxEndTest, AReusedSlotStartsWithoutTheRootOfItsLastTransaction) {
  Prepare();
  InsertValue(1);
  for (ObjectCursor* c : cursors_) EXPECT_EQ(store_->FreeCursor(c), 5);
  cursors_.clear();
  const int32_t number = tx_->Log.Number;
  TransactionRecord* const slot = tx_;
  EndAndWait(tx_, true);
  tx_ = nullptr;
  EXPECT_EQ(store_->WaitNoOpenTransactions(), 1);
  static const uint32_t kSecondRoot[4] = {0x91, 0x92, 0x93, 0x94};
  zav::ListHandle* second = store_->CreateRoot(kSecondRoot, 0, 0);
  ASSERT_NE(second, nullptr);
  others_.push_back(second);
  TransactionRecord* t = nullptr;
  int64_t taken = 0;
  ASSERT_EQ(store_->StartTransaction(&t, &taken), 5);
  EXPECT_EQ(t, slot);
  EXPECT_EQ(taken, number);
  EXPECT_EQ(store_->BindHandle(second, t), 5);
  EXPECT_EQ(store_->CommitTransaction(t), 5);  // it wrote nothing
}

// Resets and clears of one list look at every transaction's newest record
// while a writer on another list starts transactions, writes, commits and
// rolls back: each refusal is the list's own (33 only when the commits
// before it are not written yet), no head is read half moved, and the
// writer's committed rows are all there and its rolled-back rows are not.
TEST_F(TxEndTest, ResetsOfOneListGoOnWhileAWriterCommitsAndRollsBackInAnother) {
  Prepare();
  InsertValue(1);
  for (ObjectCursor* c : cursors_) EXPECT_EQ(store_->FreeCursor(c), 5);
  cursors_.clear();
  EndAndWait(tx_, true);
  tx_ = NewTx(list_);
  static const uint32_t kSecondRoot[4] = {0x91, 0x92, 0x93, 0x94};
  zav::ListHandle* second = store_->CreateRoot(kSecondRoot, 0, 0);
  ASSERT_NE(second, nullptr);
  others_.push_back(second);
  // A new root's list takes its header at its first write, as a new collection's does.
  ASSERT_EQ(store_->WriteListHeader(second->Access->Page, nullptr, nullptr, 0), 5);
  const char* items[] = {"DWORD", "n", nullptr};
  ASSERT_EQ(store_->DefineTemplate(second, "TRow", 2, items, 0, 0), 5);
  const char* names[] = {"n", nullptr};
  FieldMap* secondMap = store_->NewFieldMap(second, "TRow", 1, names);
  ASSERT_NE(secondMap, nullptr);
  constexpr uint32_t kRounds = 120;
  std::atomic<int> writerFailed{0};
  std::atomic<uint32_t> written{0};
  std::thread writer([&] {
    for (uint32_t i = 0; i < kRounds; ++i) {
      TransactionRecord* t = nullptr;
      int64_t number = 0;
      second->Binding = nullptr;
      const int64_t started = store_->StartTransaction(&t, &number);
      const int64_t bound = started == 5 ? store_->BindHandle(second, t) : 0;
      if (started != 5 || bound != 5) {
        writerFailed.store(static_cast<int>(started * 100 + bound));
        return;
      }
      for (uint32_t k = 0; k < 3; ++k) {
        ObjectImage image(secondMap);
        image.PutU32(0, i * 10 + k);
        ObjectCursor* c = nullptr;
        const int64_t inserted = store_->InsertObjects(second, secondMap, 1, image.Data(), 0, &c, nullptr, 0xFFFFFFFF);
        if (inserted != 5) writerFailed.store(static_cast<int>(1000 + inserted));
        if (c != nullptr) (void)store_->FreeCursor(c);
      }
      const int64_t ended = i % 3 == 2 ? store_->RollbackTransaction(t) : store_->CommitTransaction(t);
      if (ended != 5) writerFailed.store(3);
      written.store(i + 1);
    }
  });
  uint32_t resets = 0;
  while (written.load() < kRounds && writerFailed.load() == 0) {
    const int64_t r = resets % 2 == 0 ? store_->ResetList(list_) : store_->ClearList(list_, 1);
    EXPECT_TRUE(r == 5 || r == 33) << r;
    EXPECT_NE(InsertValue(resets + 2), 0u);
    for (ObjectCursor* c : cursors_) EXPECT_EQ(store_->FreeCursor(c), 5);
    cursors_.clear();
    resets += 1;
  }
  writer.join();
  ASSERT_EQ(writerFailed.load(), 0) << LogText();
  EXPECT_EQ(store_->WaitCommitDone(0, store_->QueuedCommitCount()), 1);
  TransactionRecord* reader = nullptr;
  int64_t number = 0;
  ASSERT_EQ(store_->StartTransaction(&reader, &number), 5);
  second->Binding = nullptr;
  ASSERT_EQ(store_->BindHandle(second, reader), 5);
  std::set<uint32_t> seen;
  ObjectCursor* c = nullptr;
  uint32_t cls = 0;
  uint32_t rev = 0;
  ASSERT_EQ(store_->OpenCursor(second, &c, 0, nullptr, &cls, &rev), 5);
  while (c != nullptr) {
    zav_test::ReadImage got(secondMap->ImageSize);
    EXPECT_EQ(ReadBody(c->Pointer, secondMap, &got), 5);
    seen.insert(got.U32(0));
    const int64_t r = store_->AdvanceCursor(&c);
    EXPECT_TRUE(r == 5 || r == 14) << r;
  }
  std::set<uint32_t> wanted;
  for (uint32_t i = 0; i < kRounds; ++i) {
    if (i % 3 == 2) continue;
    for (uint32_t k = 0; k < 3; ++k) wanted.insert(i * 10 + k);
  }
  EXPECT_EQ(seen, wanted);
  EXPECT_EQ(store_->CommitTransaction(reader), 5);
  EXPECT_EQ(store_->FreeFieldMap(secondMap), 5);
}

void ReadValueAt(zav::TUlmarHL* store, zav::StorePointer* at, zav::FieldMap* map, uint32_t* value);

// The file copied before each file-changing call: what a process killed at
// that call leaves.
struct KillPointCopies {
  static inline std::mutex Lock;
  static inline std::string Work;
  static inline std::string Folder;
  static inline size_t Taken = 0;
  static std::string Copy(size_t n) { return Folder + "/kp" + std::to_string(n) + ".ulm"; }
  static void Hook() {
    const std::lock_guard<std::mutex> hold(Lock);
    zav_test::SparseCopy(Work, Copy(++Taken));
  }
  // Copies the store at `work` into `folder` before each file change until
  // the object is gone.
  KillPointCopies(const std::string& work, const std::string& folder) {
    Work = work;
    Folder = folder;
    Taken = 0;
    std::filesystem::create_directories(folder);
    zav::g_UlmarBeforeFileChange = &Hook;
  }
  ~KillPointCopies() { zav::g_UlmarBeforeFileChange = nullptr; }
};

// Opens the copy and walks the test root's list: every row's id and first
// field, the walk's every step 5 or 14. With reset, the list is then reset
// and takes a row of value 77, which the next walk gives alone. The first
// walk's open may also give `alsoOpens` (a list the copy holds without its
// header), and the walk is then empty.
std::map<uint32_t, uint32_t> WalkCopy(const std::string& path, bool reset = false, int64_t alsoOpens = 5) {
  std::map<uint32_t, uint32_t> seen;
  zav::TUlmarHL* copy = zav::TUlmarHL::New();
  EXPECT_EQ(copy->Open(path.c_str()), 5);
  static const uint32_t kObjectRootId[4] = {0x61, 0x62, 0x63, 0x64};
  zav::ListHandle* h = copy->OpenRoot(kObjectRootId);
  EXPECT_NE(h, nullptr);
  const char* names[] = {"n", nullptr};
  FieldMap* map = h == nullptr ? nullptr : copy->NewFieldMap(h, "TRow", 1, names);
  EXPECT_NE(map, nullptr);
  auto walk = [&] {
    seen.clear();
    ObjectCursor* c = nullptr;
    uint32_t cls = 0;
    uint32_t rev = 0;
    int64_t r = copy->OpenCursor(h, &c, 0, nullptr, &cls, &rev);
    EXPECT_TRUE(r == 5 || r == 14 || r == alsoOpens) << r;
    alsoOpens = 5;
    while (c != nullptr) {
      uint32_t value = 0;
      ReadValueAt(copy, c->Pointer, map, &value);
      seen[c->ObjNum] = value;
      r = copy->AdvanceCursor(&c);
      EXPECT_TRUE(r == 5 || r == 14) << r;
    }
  };
  if (map != nullptr) walk();
  if (map != nullptr && reset) {
    const std::map<uint32_t, uint32_t> before = seen;
    // Nothing writes the records of a transaction the copy shows unfinished
    // any more: in a new process, which has started no transaction yet, a
    // reset goes through.
    const int64_t firstStart = zav::FirstTxStart;
    zav::FirstTxStart = 0;
    EXPECT_EQ(copy->ResetList(h), 5);
    zav::FirstTxStart = firstStart;
    TransactionRecord* t = nullptr;
    int64_t number = 0;
    EXPECT_EQ(copy->StartTransaction(&t, &number), 5);
    EXPECT_EQ(copy->BindHandle(h, t), 5);
    std::vector<uint8_t> image(map->ImageSize + 64, 0);
    const uint32_t value = 77;
    std::memcpy(&image[map->Offsets[0]], &value, 4);
    ObjectCursor* c = nullptr;
    EXPECT_EQ(copy->InsertObjects(h, map, 1, image.data(), 0, &c, nullptr, 0xFFFFFFFF), 5);
    if (c != nullptr) {
      EXPECT_EQ(copy->FreeCursor(c), 5);
    }
    const uint64_t from = copy->QueuedCommitCount();
    EXPECT_EQ(copy->CommitTransaction(t), 5);
    EXPECT_EQ(copy->WaitCommitDone(from, copy->QueuedCommitCount()), 1);
    h->Binding = nullptr;
    walk();
    EXPECT_EQ(seen, (std::map<uint32_t, uint32_t>{{1, 77}}));
    seen = before;
  }
  if (map != nullptr) {
    EXPECT_EQ(copy->FreeFieldMap(map), 5);
  }
  if (h != nullptr) {
    EXPECT_EQ(copy->CloseRootHandle(h), 5);
  }
  EXPECT_EQ(copy->Close(), 5);
  zav::TUlmarHL::Destroy(copy);
  return seen;
}

// New versions of old rows (a deletion and an update), ended by a rollback
// and then by a commit, killed at each of the ends' file-changing calls:
// each copy opens, and its walk reads every committed row to the list's end
// with the value its last committed version gives. An index leaf naming a
// version never reaches the file before the version does.
TEST_F(TxEndTest, NewVersionsKilledAtAnyWriteOfTheirEndLeaveEveryCommittedRowReadable) {
  Prepare();
  constexpr uint32_t kRows = 300;
  std::map<uint32_t, uint32_t> committed;  // id -> value
  for (uint32_t n = 0; n < kRows; ++n) committed[InsertValue(n)] = n;
  for (ObjectCursor* c : cursors_) EXPECT_EQ(store_->FreeCursor(c), 5);
  cursors_.clear();
  EndAndWait(tx_, true);
  tx_ = nullptr;
  const uint32_t first = committed.begin()->first;
  const uint32_t middle = std::next(committed.begin(), kRows / 2)->first;
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    zav::ListHandle* writer = OtherHandle();
    TransactionRecord* w = NewTx(writer);
    ObjectCursor* c = nullptr;
    uint32_t cls = 0;
    uint32_t rev = 0;
    ASSERT_EQ(store_->OpenCursor(writer, &c, first, nullptr, &cls, &rev), 5);
    ASSERT_EQ(store_->DeleteObject(c, nullptr), 5);
    EXPECT_EQ(store_->FreeCursor(c), 5);
    ASSERT_EQ(store_->OpenCursor(writer, &c, middle, nullptr, &cls, &rev), 5);
    ObjectImage image(map_);
    image.PutU32(0, 1000);
    ASSERT_EQ(store_->WriteObjectVersion(c, map_, image.Data(), 0), 5);
    EXPECT_EQ(store_->FreeCursor(c), 5);
    size_t copies = 0;
    {
      const KillPointCopies kill(Path("o.ulm"), dir_ + (commit ? "/c" : "/r"));
      EndAndWait(w, commit);
      copies = KillPointCopies::Taken;
    }
    ASSERT_GE(copies, 2u);
    const std::map<uint32_t, uint32_t> before = committed;
    if (commit) {
      committed.erase(first);
      committed[middle] = 1000;
    }
    for (size_t n = 1; n <= copies; ++n) {
      SCOPED_TRACE("killed before file-changing call " + std::to_string(n));
      const std::map<uint32_t, uint32_t> seen = WalkCopy(KillPointCopies::Copy(n));
      // The ending transaction's outcome reached the copy or it did not.
      EXPECT_TRUE(seen == before || seen == committed) << seen.size() << " rows walked";
    }
  }
}

// A transaction that took a finished slot again wrote a new version of a
// committed row, and its pages reached the file but not the rewrite of its
// log record (a power loss keeps later writes and loses earlier ones): the
// log shows the slot finished. The next transaction of the opened file takes
// that slot and number again; the lost transaction's version carries its
// own start time, not the reader's, and is no version of the reader's own:
// the reader sees the committed row.
TEST_F(TxEndTest, AVersionOfALostTransactionIsNotTakenForThatOfTheNextOneOfItsNumber) {
  Prepare();
  std::map<uint32_t, uint32_t> rows;
  for (uint32_t n = 0; n < 20; ++n) rows[InsertValue(n)] = n;
  for (ObjectCursor* c : cursors_) EXPECT_EQ(store_->FreeCursor(c), 5);
  cursors_.clear();
  const int64_t firstNumber = tx_->Log.Number;
  EndAndWait(tx_, true);
  tx_ = nullptr;
  store_->File->Flush();
  // The log's first page as the finished slot left it.
  const uint64_t logAt = zav::store_detail::LoadedPageOffset(store_->File, store_->TxLogHandle->FirstPage);
  ASSERT_NE(logAt, ~uint64_t{0});
  const std::vector<uint8_t> file = zav_test::ReadBytes(Path("o.ulm"));
  ASSERT_GE(file.size(), logAt + 4096);
  const std::vector<uint8_t> logPage(file.begin() + static_cast<std::ptrdiff_t>(logAt),
                                     file.begin() + static_cast<std::ptrdiff_t>(logAt + 4096));
  const uint32_t victim = std::next(rows.begin(), 5)->first;
  TransactionRecord* lost = NewTx(list_);
  ASSERT_EQ(lost->Log.Number, firstNumber);  // the finished slot, taken again
  uint32_t cls = 0;
  uint32_t rev = 0;
  ASSERT_NO_FATAL_FAILURE(WriteValue(list_, victim, 900));
  store_->File->Flush();
  const std::string copyPath = Path("lost.ulm");
  zav_test::SparseCopy(Path("o.ulm"), copyPath);
  {
    std::fstream f(copyPath, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(logAt));
    f.write(reinterpret_cast<const char*>(logPage.data()), 4096);
  }
  EndAndWait(lost, false);
  zav::TUlmarHL* copy = zav::TUlmarHL::New();
  ASSERT_EQ(copy->Open(copyPath.c_str()), 5);
  static const uint32_t kObjectRootId[4] = {0x61, 0x62, 0x63, 0x64};
  zav::ListHandle* h = copy->OpenRoot(kObjectRootId);
  ASSERT_NE(h, nullptr);
  const char* names[] = {"n", nullptr};
  FieldMap* map = copy->NewFieldMap(h, "TRow", 1, names);
  ASSERT_NE(map, nullptr);
  TransactionRecord* reader = nullptr;
  int64_t number = 0;
  ASSERT_EQ(copy->StartTransaction(&reader, &number), 5);
  EXPECT_EQ(number, firstNumber);
  ASSERT_EQ(copy->BindHandle(h, reader), 5);
  std::map<uint32_t, uint32_t> seen;
  ObjectCursor* w = nullptr;
  int64_t r = copy->OpenCursor(h, &w, 0, nullptr, &cls, &rev);
  EXPECT_TRUE(r == 5 || r == 14) << r;
  while (w != nullptr) {
    uint32_t value = 0;
    ReadValueAt(copy, w->Pointer, map, &value);
    seen[w->ObjNum] = value;
    r = copy->AdvanceCursor(&w);
    EXPECT_TRUE(r == 5 || r == 14) << r;
  }
  EXPECT_EQ(seen, rows);
  ObjectCursor* one = nullptr;
  ASSERT_EQ(copy->OpenCursor(h, &one, victim, nullptr, &cls, &rev), 5);
  uint32_t value = 0;
  ReadValueAt(copy, one->Pointer, map, &value);
  EXPECT_EQ(value, rows[victim]);
  EXPECT_EQ(copy->FreeCursor(one), 5);
  EXPECT_EQ(copy->RollbackTransaction(reader), 5);
  h->Binding = nullptr;
  EXPECT_EQ(copy->FreeFieldMap(map), 5);
  EXPECT_EQ(copy->CloseRootHandle(h), 5);
  EXPECT_EQ(copy->Close(), 5);
  zav::TUlmarHL::Destroy(copy);
}

// A list of many pages reset (as a collection is cleared), killed at each
// of the reset's file-changing calls: each copy's list walks without a
// failure and gives every row or none, and a reset of the copy then leaves
// a list that takes rows again.
TEST_F(TxEndTest, AResetKilledAtAnyWriteLeavesTheListWholeOrEmptyAndUsable) {
  Prepare();
  std::map<uint32_t, uint32_t> rows;
  for (uint32_t n = 0; n < 300; ++n) rows[InsertValue(n)] = n;
  for (ObjectCursor* c : cursors_) EXPECT_EQ(store_->FreeCursor(c), 5);
  cursors_.clear();
  EndAndWait(tx_, true);
  tx_ = nullptr;
  size_t copies = 0;
  {
    const KillPointCopies kill(Path("o.ulm"), dir_ + "/reset");
    ASSERT_EQ(store_->ResetList(list_), 5);
    copies = KillPointCopies::Taken;
  }
  ASSERT_GE(copies, 2u);
  for (size_t n = 1; n <= copies; ++n) {
    SCOPED_TRACE("killed before file-changing call " + std::to_string(n));
    const std::map<uint32_t, uint32_t> seen = WalkCopy(KillPointCopies::Copy(n), true);
    EXPECT_TRUE(seen == rows || seen.empty()) << seen.size() << " rows walked";
  }
}

// A list whose atom holds nothing, not even its header, is what a reset of
// an older engine left when a kill came between emptying the list and
// writing the new header: a reset gives it a new header and index, and it
// takes rows again.
TEST_F(TxEndTest, AListLeftWithoutItsHeaderIsMadeUsableByAReset) {
  Prepare();
  InsertValue(1);
  for (ObjectCursor* c : cursors_) EXPECT_EQ(store_->FreeCursor(c), 5);
  cursors_.clear();
  EndAndWait(tx_, true);
  tx_ = nullptr;
  ASSERT_EQ(store_->File->ClearAndTruncate(list_->Access->Page->FirstPage, nullptr), 5);
  Reopen();
  map_ = Map("TRow", {"n"});
  ObjectCursor* c = nullptr;
  uint32_t cls = 0;
  uint32_t rev = 0;
  EXPECT_EQ(store_->OpenCursor(list_, &c, 0, nullptr, &cls, &rev), 30);  // no header to read
  size_t copies = 0;
  {
    // Killed at any write of the reset, the list is still without its
    // header or has it: a reset then makes it usable.
    const KillPointCopies kill(Path("o.ulm"), dir_ + "/headerless");
    ASSERT_EQ(store_->ResetList(list_), 5);
    store_->File->Flush();
    copies = KillPointCopies::Taken;
  }
  ASSERT_GE(copies, 1u);
  for (size_t n = 1; n <= copies; ++n) {
    SCOPED_TRACE("killed before file-changing call " + std::to_string(n));
    EXPECT_TRUE(WalkCopy(KillPointCopies::Copy(n), true, 30).empty());
  }
  EXPECT_EQ(InsertValue(2), 1u);
  EXPECT_EQ(Walk(list_), (std::vector<std::pair<uint32_t, uint32_t>>{{1, 2}}));
  for (ObjectCursor* k : cursors_) EXPECT_EQ(store_->FreeCursor(k), 5);
  cursors_.clear();
  EndAndWait(tx_, true);
  tx_ = nullptr;
  Reopen();
  map_ = Map("TRow", {"n"});
  EXPECT_EQ(Walk(list_), (std::vector<std::pair<uint32_t, uint32_t>>{{1, 2}}));
}

// An index leaf that names no record of its object (past the list's end,
// as an older engine left it when killed between its write of the leaf and
// that of the version the leaf named): the walk and an open by id read the
// object's newest record in the list instead, every row after it is read,
// and the object takes new versions, also once later records lie where
// the leaf points.
TEST_F(TxEndTest, AnIndexLeafNamingNoRecordOfItsObjectLeavesEveryRowReadable) {
  Prepare();
  std::map<uint32_t, uint32_t> rows;
  for (uint32_t n = 0; n < 60; ++n) rows[InsertValue(n)] = n;
  for (ObjectCursor* c : cursors_) EXPECT_EQ(store_->FreeCursor(c), 5);
  cursors_.clear();
  EndAndWait(tx_, true);
  const uint32_t victim = std::next(rows.begin(), 10)->first;
  uint32_t cls = 0;
  uint32_t rev = 0;
  auto update = [&](uint32_t id, uint32_t value) {
    tx_ = NewTx(list_);
    ASSERT_NO_FATAL_FAILURE(WriteValue(list_, id, value));
    EndAndWait(tx_, true);
    rows[id] = value;
  };
  ASSERT_NO_FATAL_FAILURE(update(victim, 500));
  // The leaf of the victim is made to name a place past the list's end.
  {
    const auto* first =
        static_cast<const zav::ObjectFirstPage*>(store_->File->ReadCPage(list_->Access->Page->FirstPage, nullptr));
    ASSERT_NE(first, nullptr);
    const uint64_t lastPage = first->LastPage;
    const uint32_t pastEnd = first->LastEnd + 200u;
    zav::IndexCursor c = {};
    uint64_t key = victim;
    const uint8_t widths[1] = {0};
    c.IndexPage = list_->IndexPage;
    ASSERT_NE(c.IndexPage, nullptr);
    c.KeyBits = 32;
    c.KeyWords = 1;
    c.KeyUnits = 1;
    c.WordWidths = widths;
    c.Key = &key;
    ASSERT_EQ(store_->IndexFind(&c), 5);
    ASSERT_EQ(c.Result, 1u);
    std::vector<uint8_t> leaf(c.LeafBuffer, c.LeafBuffer + c.LeafSize);
    std::memcpy(&leaf[0], &lastPage, 8);
    std::memcpy(&leaf[8], &pastEnd, 4);
    EXPECT_EQ(store_->File->WriteBytes(c.Pointer, leaf.data(), leaf.size(), 0), 5);
    (void)store_->File->ReleasePointer(c.Pointer);
    (void)FreeS(c.LeafBuffer);
  }
  // Opens the store again; the open's transaction ends at once.
  auto reopen = [&] {
    tx_ = nullptr;
    Reopen();
    map_ = Map("TRow", {"n"});
    EndAndWait(tx_, true);
    tx_ = nullptr;
  };
  ASSERT_NO_FATAL_FAILURE(reopen());
  // The walks read as no transaction.
  auto walked = [&] {
    list_->Binding = nullptr;
    std::map<uint32_t, uint32_t> seen;
    for (const auto& [id, value] : Walk(list_)) seen[id] = value;
    return seen;
  };
  EXPECT_EQ(walked(), rows);
  EXPECT_EQ(Seen(list_, victim), 500u);
  // A rolled-back deletion in front of it leaves the committed version in view.
  tx_ = NewTx(list_);
  ObjectCursor* gone = nullptr;
  ASSERT_EQ(store_->OpenCursor(list_, &gone, victim, nullptr, &cls, &rev), 5);
  ASSERT_EQ(store_->DeleteObject(gone, nullptr), 5);
  EXPECT_EQ(store_->FreeCursor(gone), 5);
  EndAndWait(tx_, false);
  tx_ = nullptr;
  EXPECT_EQ(walked(), rows);
  EXPECT_EQ(Seen(list_, victim), 500u);
  // Rows written after it lie where the leaf points; the victim then takes
  // a new version in front of its newest record.
  tx_ = NewTx(list_);
  for (uint32_t n = 0; n < 20; ++n) rows[InsertValue(100 + n)] = 100 + n;
  for (ObjectCursor* c : cursors_) EXPECT_EQ(store_->FreeCursor(c), 5);
  cursors_.clear();
  EndAndWait(tx_, true);
  EXPECT_EQ(walked(), rows);
  ASSERT_NO_FATAL_FAILURE(update(victim, 600));
  ASSERT_NO_FATAL_FAILURE(reopen());
  EXPECT_EQ(walked(), rows);
  EXPECT_EQ(Seen(list_, victim), 600u);
}

// An object and the list of its LIST field made in one transaction (as a
// collection and its list are), with rows put into that list, killed at
// each of the commit's file-changing calls: each copy walks without a
// failure and holds the object with all its rows or neither.
TEST_F(TxEndTest, AnObjectAndItsNewListKilledAtAnyWriteOfTheCommitAreWholeOrAbsent) {
  ASSERT_EQ(Define("THolder", {"LIST", "Items"}), 5);
  Prepare();
  EndAndWait(tx_, true);
  tx_ = NewTx(list_);
  FieldMap* holderMap = Map("THolder", {"Items"});
  const uint8_t empty[8] = {};
  ObjectCursor* holder = Insert(holderMap, empty);
  ASSERT_NE(holder, nullptr);
  holder->Binding = tx_;
  const uint32_t holderId = holder->ObjNum;
  zav::ListHandle* sub = store_->CreateFieldSubList(holder, nullptr, "Items", nullptr);
  ASSERT_NE(sub, nullptr);
  constexpr uint32_t kRows = 40;
  for (uint32_t n = 0; n < kRows; ++n) ASSERT_NE(InsertValue(n, sub), 0u);
  for (ObjectCursor* c : cursors_) EXPECT_EQ(store_->FreeCursor(c), 5);
  cursors_.clear();
  if (sub->IndexPage != nullptr) (void)store_->File->CloseHandle(sub->IndexPage);
  sub->IndexPage = nullptr;
  EXPECT_EQ(store_->CloseHandle(sub), 5);
  size_t copies = 0;
  {
    const KillPointCopies kill(Path("o.ulm"), dir_ + "/sub");
    EndAndWait(tx_, true);
    copies = KillPointCopies::Taken;
  }
  tx_ = nullptr;
  ASSERT_GE(copies, 2u);
  for (size_t n = 1; n <= copies; ++n) {
    SCOPED_TRACE("killed before file-changing call " + std::to_string(n));
    zav::TUlmarHL* copy = zav::TUlmarHL::New();
    ASSERT_EQ(copy->Open(KillPointCopies::Copy(n).c_str()), 5);
    static const uint32_t kObjectRootId[4] = {0x61, 0x62, 0x63, 0x64};
    zav::ListHandle* h = copy->OpenRoot(kObjectRootId);
    ASSERT_NE(h, nullptr);
    ObjectCursor* c = nullptr;
    uint32_t cls = 0;
    uint32_t rev = 0;
    const int64_t opened = copy->OpenCursor(h, &c, holderId, nullptr, &cls, &rev);
    EXPECT_TRUE(opened == 5 || opened == 14) << opened;
    if (opened == 5) {
      zav::ListHandle* items = copy->OpenFieldSubList(c, 1, nullptr, "Items", nullptr);
      ASSERT_NE(items, nullptr);
      uint32_t rows = 0;
      ObjectCursor* walk = nullptr;
      int64_t r = copy->OpenCursor(items, &walk, 0, nullptr, &cls, &rev);
      EXPECT_TRUE(r == 5 || r == 14) << r;
      while (walk != nullptr) {
        ++rows;
        r = copy->AdvanceCursor(&walk);
        EXPECT_TRUE(r == 5 || r == 14) << r;
      }
      EXPECT_EQ(rows, kRows);
      if (items->IndexPage != nullptr) (void)copy->File->CloseHandle(items->IndexPage);
      items->IndexPage = nullptr;
      EXPECT_EQ(copy->CloseHandle(items), 5);
      EXPECT_EQ(copy->FreeCursor(c), 5);
    }
    EXPECT_EQ(copy->CloseRootHandle(h), 5);
    EXPECT_EQ(copy->Close(), 5);
    zav::TUlmarHL::Destroy(copy);
  }
}

// Writers in a child process commit objects and report each committed id
// through a pipe; a writer ends the process at a chosen commit while the
// others are in mid-write and readers walk the list. Every reported object
// is there when the store is opened again.
class KilledStoreTest : public zav_test::StoreTest {};

// The memory manager's housekeeping thread runs from the first use of the
// heap to the end of the process, so these tests fork a process of two
// threads, and their children start threads of their own (the writers and
// the store's finisher). The thread sanitizer does not follow a child of a
// fork of several threads that starts threads: it ends it with exit 66.
// Under that sanitizer these tests are skipped.
#if defined(__SANITIZE_THREAD__)
#define SKIP_WHERE_A_FORKED_CHILD_CANNOT_START_THREADS() \
  GTEST_SKIP() << "the thread sanitizer ends a forked child of a process of several threads that starts threads"
#else
#define SKIP_WHERE_A_FORKED_CHILD_CANNOT_START_THREADS() (void)0
#endif

constexpr int kWriters = 4;
constexpr int kReaders = 2;
constexpr int kPerWriter = 40;
constexpr int kStopAt = kWriters * kPerWriter * 3 / 4;
const uint32_t kRootId[4] = {0x71, 0x72, 0x73, 0x74};

[[noreturn]] void RunWriters(const std::string& path, int out) {
  zav::TUlmarHL* store = zav::TUlmarHL::New();
  if (store == nullptr || store->Create(path.c_str(), kRootId) != 5) _exit(2);
  zav::ListHandle* root = store->OpenRoot(kRootId);
  const char* items[] = {"DWORD", "n", nullptr};
  if (root == nullptr || store->DefineTemplate(root, "TRow", 2, items, 0, 0) != 5) _exit(3);
  std::atomic<int> committed{0};
  std::atomic<bool> writing{true};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      zav::ListHandle* h = store->OpenRoot(kRootId);
      zav::FieldMap* map = store->NewFieldMapList(h, "TRow", "n", nullptr);
      if (map == nullptr) _exit(4);
      for (int i = 0; i < kPerWriter; ++i) {
        zav::TransactionRecord* t = nullptr;
        int64_t number = 0;
        h->Binding = nullptr;
        if (store->StartTransaction(&t, &number) != 5 || store->BindHandle(h, t) != 5) _exit(5);
        uint8_t image[64] = {};
        const uint32_t value = static_cast<uint32_t>(w * 1000 + i);
        std::memcpy(image + map->Offsets[0], &value, 4);
        zav::ObjectCursor* c = nullptr;
        if (store->InsertObjects(h, map, 1, image, 0, &c, nullptr, 0xFFFFFFFF) != 5 || c == nullptr) _exit(6);
        const uint32_t report[2] = {c->ObjNum, value};
        (void)store->FreeCursor(c);
        if (store->CommitTransaction(t) != 5) _exit(7);
        if (write(out, report, sizeof report) != static_cast<ssize_t>(sizeof report)) _exit(8);
        if (committed.fetch_add(1) + 1 == kStopAt) _exit(0);
      }
    });
  }
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&] {
      zav::ListHandle* h = store->OpenRoot(kRootId);
      while (writing.load()) {
        zav::ObjectCursor* c = nullptr;
        uint32_t cls = 0;
        uint32_t rev = 0;
        int64_t s = store->OpenCursor(h, &c, 0, nullptr, &cls, &rev);
        if (s != 5 && s != 14) _exit(9);
        while (c != nullptr) {
          s = store->AdvanceCursor(&c);
          if (s != 5 && s != 14) _exit(10);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  _exit(11);  // the stop commit was never reached
}

// The first field's value of the object whose record the pointer stands on.
void ReadValueAt(zav::TUlmarHL* store, zav::StorePointer* at, zav::FieldMap* map, uint32_t* value) {
  zav::StorePointer* p = store->File->CopyPointer(at);
  ASSERT_EQ(store->File->SkipForward(p, sizeof(zav::ObjectRecord)), 5);
  uint32_t prefix[3] = {};
  ASSERT_EQ(store->File->ReadBytes(p, prefix, 12), 5);
  zav_test::ReadImage got(map->ImageSize);
  map->ObjectNumber = 0;
  map->FieldNumber = 0;
  ASSERT_EQ(store->ReadObjectBody(store->GetTemplate(prefix[0], prefix[1]), p, map, got.bytes.data(), &got.budget,
                                  &got.used),
            5);
  *value = got.U32(map->Offsets[0]);
  (void)store->File->ReleasePointer(p);
}

TEST_F(KilledStoreTest, EveryCommittedObjectIsFoundAfterAKillAndAReopen) {
  SKIP_WHERE_A_FORKED_CHILD_CANNOT_START_THREADS();
  const std::string path = Path("k.ulm");
  int fds[2] = {};
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    RunWriters(path, fds[1]);
  }
  close(fds[1]);
  std::vector<std::pair<uint32_t, uint32_t>> reported;
  uint32_t report[2] = {};
  while (read(fds[0], report, sizeof report) == static_cast<ssize_t>(sizeof report)) {
    reported.emplace_back(report[0], report[1]);
  }
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  ASSERT_GE(reported.size(), static_cast<size_t>(kStopAt));

  zav::TUlmarHL* store = zav::TUlmarHL::New();
  ASSERT_EQ(store->Open(path.c_str()), 5);
  zav::ListHandle* h = store->OpenRoot(kRootId);
  ASSERT_NE(h, nullptr);
  zav::FieldMap* map = store->NewFieldMapList(h, "TRow", "n", nullptr);
  ASSERT_NE(map, nullptr);
  std::set<uint32_t> walked;
  zav::ObjectCursor* c = nullptr;
  uint32_t cls = 0;
  uint32_t rev = 0;
  ASSERT_EQ(store->OpenCursor(h, &c, 0, nullptr, &cls, &rev), 5);
  while (c != nullptr) {
    EXPECT_TRUE(walked.insert(uint32_t{c->ObjNum}).second);
    const int64_t s = store->AdvanceCursor(&c);
    ASSERT_TRUE(s == 5 || s == 14) << s;
  }
  for (const auto& [id, value] : reported) {
    EXPECT_EQ(walked.count(id), 1u) << id;
    zav::ObjectCursor* one = nullptr;
    ASSERT_EQ(store->OpenCursor(h, &one, id, nullptr, &cls, &rev), 5) << id;
    uint32_t got = 0;
    ASSERT_NO_FATAL_FAILURE(ReadValueAt(store, one->Pointer, map, &got));
    EXPECT_EQ(got, value) << id;
    EXPECT_EQ(store->FreeCursor(one), 5);
  }
  EXPECT_EQ(store->FreeFieldMap(map), 5);
  EXPECT_EQ(store->CloseRootHandle(h), 5);
  EXPECT_EQ(store->Close(), 5);
  zav::TUlmarHL::Destroy(store);
}


}  // namespace

namespace {

// A child commits one object and waits for it, rolls back a second, and
// then ends the process at one step of committing a third; every commit
// the child was told is durable is found after a reopen, the rolled-back
// object is not, and the third is there exactly when its outcome reached
// the file before the end.
class CommitKillPointTest : public zav_test::StoreTest, public ::testing::WithParamInterface<int64_t> {};

const uint32_t kKillRootId[4] = {0x81, 0x82, 0x83, 0x84};
std::atomic<int64_t> killAt{0};

void KillAtStep(int64_t step) {
  if (step == killAt.load()) _exit(0);
}

// Commits (or rolls back) one object of value n; its id, 0 on failure.
uint32_t EndOne(zav::TUlmarHL* store, zav::ListHandle* h, zav::FieldMap* map, uint32_t n, bool commit) {
  zav::TransactionRecord* t = nullptr;
  int64_t number = 0;
  h->Binding = nullptr;
  if (store->StartTransaction(&t, &number) != 5 || store->BindHandle(h, t) != 5) return 0;
  uint8_t image[64] = {};
  std::memcpy(image + map->Offsets[0], &n, 4);
  zav::ObjectCursor* c = nullptr;
  if (store->InsertObjects(h, map, 1, image, 0, &c, nullptr, 0xFFFFFFFF) != 5 || c == nullptr) return 0;
  const uint32_t id = c->ObjNum;
  (void)store->FreeCursor(c);
  const uint64_t from = store->QueuedCommitCount();
  if ((commit ? store->CommitTransaction(t) : store->RollbackTransaction(t)) != 5) return 0;
  return store->WaitCommitDone(from, store->QueuedCommitCount()) == 1 ? id : 0;
}

[[noreturn]] void RunKilledCommit(const std::string& path, int out, int64_t step) {
  zav::TUlmarHL* store = zav::TUlmarHL::New();
  if (store == nullptr || store->Create(path.c_str(), kKillRootId) != 5) _exit(2);
  zav::ListHandle* h = store->OpenRoot(kKillRootId);
  const char* items[] = {"DWORD", "n", nullptr};
  if (h == nullptr || store->DefineTemplate(h, "TRow", 2, items, 0, 0) != 5) _exit(3);
  zav::FieldMap* map = store->NewFieldMapList(h, "TRow", "n", nullptr);
  if (map == nullptr) _exit(4);
  const uint32_t report[2] = {EndOne(store, h, map, 11, true), EndOne(store, h, map, 22, false)};
  if (report[0] == 0 || report[1] == 0) _exit(5);
  if (write(out, report, sizeof report) != static_cast<ssize_t>(sizeof report)) _exit(6);
  killAt.store(step);
  zav::g_StoreCommitStep = &KillAtStep;
  (void)EndOne(store, h, map, 33, true);
  _exit(7);  // the step was never reached
}

// The value of every object the walk of the list gives.
void WalkValues(zav::TUlmarHL* store, zav::ListHandle* h, zav::FieldMap* map, std::set<uint32_t>* values) {
  zav::ObjectCursor* c = nullptr;
  uint32_t cls = 0;
  uint32_t rev = 0;
  int64_t s = store->OpenCursor(h, &c, 0, nullptr, &cls, &rev);
  ASSERT_TRUE(s == 5 || s == 14) << s;
  while (c != nullptr) {
    uint32_t value = 0;
    ASSERT_NO_FATAL_FAILURE(ReadValueAt(store, c->Pointer, map, &value));
    values->insert(value);
    s = store->AdvanceCursor(&c);
    ASSERT_TRUE(s == 5 || s == 14) << s;
  }
}

TEST_P(CommitKillPointTest, WhatWasDurableStaysAndNothingRolledBackShows) {
  SKIP_WHERE_A_FORKED_CHILD_CANNOT_START_THREADS();
  const int64_t step = GetParam();
  const std::string path = Path("kill.ulm");
  int fds[2] = {};
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    RunKilledCommit(path, fds[1], step);
  }
  close(fds[1]);
  uint32_t report[2] = {};
  const ssize_t got = read(fds[0], report, sizeof report);
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof report));

  zav::TUlmarHL* store = zav::TUlmarHL::New();
  ASSERT_EQ(store->Open(path.c_str()), 5);
  zav::ListHandle* h = store->OpenRoot(kKillRootId);
  ASSERT_NE(h, nullptr);
  zav::FieldMap* map = store->NewFieldMapList(h, "TRow", "n", nullptr);
  ASSERT_NE(map, nullptr);
  std::set<uint32_t> values;
  ASSERT_NO_FATAL_FAILURE(WalkValues(store, h, map, &values));
  EXPECT_EQ(values.count(11), 1u);
  EXPECT_EQ(values.count(22), 0u);
  EXPECT_EQ(values.count(33), step >= zav::kStepOutcomeWritten ? 1u : 0u);
  // Nothing writes the dead process's records any more, whatever step it
  // ended at: a process that has started no transaction yet resets the list.
  const int64_t firstStart = zav::FirstTxStart;
  zav::FirstTxStart = 0;
  EXPECT_EQ(store->ResetList(h), 5);
  zav::FirstTxStart = firstStart;
  EXPECT_EQ(store->FreeFieldMap(map), 5);
  EXPECT_EQ(store->CloseRootHandle(h), 5);
  EXPECT_EQ(store->Close(), 5);
  zav::TUlmarHL::Destroy(store);
}

INSTANTIATE_TEST_SUITE_P(Steps, CommitKillPointTest,
                         ::testing::Values(zav::kStepSettled, zav::kStepPagesWritten, zav::kStepPagesSynced,
                                           zav::kStepOutcomeWritten, zav::kStepOutcomeSynced, zav::kStepQueued,
                                           zav::kStepWalkStarted, zav::kStepWalked, zav::kStepWalkSynced,
                                           zav::kStepFinished));

// The same store ended hundreds of times by processes that die with their
// commit's outcome on disk and the finisher not yet through: each leaves
// its transaction's slot unfinished in the log for good. Later processes
// still commit, their transactions take numbers after all of those, and
// every commit is read back: each dead process's (its outcome reached the
// file) and each later one's.
constexpr int kDeadCommits = 200;

[[noreturn]] void CommitAndDie(const std::string& path, uint32_t value) {
  zav::TUlmarHL* store = zav::TUlmarHL::New();
  if (store == nullptr || store->Open(path.c_str()) != 5) _exit(2);
  zav::ListHandle* h = store->OpenRoot(kKillRootId);
  zav::FieldMap* map = h == nullptr ? nullptr : store->NewFieldMapList(h, "TRow", "n", nullptr);
  if (map == nullptr) _exit(4);
  killAt.store(zav::kStepOutcomeSynced);
  zav::g_StoreCommitStep = &KillAtStep;
  (void)EndOne(store, h, map, value, true);
  _exit(7);  // the step was never reached
}

TEST_F(KilledStoreTest, CommitsGoOnInAStoreLeftWithHundredsOfUnfinishedTransactions) {
  SKIP_WHERE_A_FORKED_CHILD_CANNOT_START_THREADS();
  const std::string path = Path("dead.ulm");
  std::set<uint32_t> want;
  {
    zav::TUlmarHL* store = zav::TUlmarHL::New();
    ASSERT_EQ(store->Create(path.c_str(), kKillRootId), 5);
    zav::ListHandle* h = store->OpenRoot(kKillRootId);
    const char* items[] = {"DWORD", "n", nullptr};
    ASSERT_EQ(store->DefineTemplate(h, "TRow", 2, items, 0, 0), 5);
    EXPECT_EQ(store->CloseRootHandle(h), 5);
    EXPECT_EQ(store->Close(), 5);
    zav::TUlmarHL::Destroy(store);
  }
  for (int i = 0; i < kDeadCommits; ++i) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) CommitAndDie(path, static_cast<uint32_t>(1000 + i));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "child " << i;
    want.insert(static_cast<uint32_t>(1000 + i));
  }
  for (int round = 0; round < 2; ++round) {
    zav::TUlmarHL* store = zav::TUlmarHL::New();
    ASSERT_EQ(store->Open(path.c_str()), 5);
    int unfinished = 0;
    for (int64_t n = 1; n <= store->TxLastNumber; ++n) {
      const zav::TransactionRecord* slot = store->TxSlots[n - 1];
      if (slot != nullptr && slot->Log.State == zav::kTxCommitAsked) ++unfinished;
    }
    EXPECT_EQ(unfinished, kDeadCommits) << "round " << round;
    zav::ListHandle* h = store->OpenRoot(kKillRootId);
    ASSERT_NE(h, nullptr);
    zav::FieldMap* map = store->NewFieldMapList(h, "TRow", "n", nullptr);
    ASSERT_NE(map, nullptr);
    const uint32_t value = static_cast<uint32_t>(round + 1);
    EXPECT_NE(EndOne(store, h, map, value, true), 0u) << "round " << round;
    want.insert(value);
    EXPECT_GT(store->TxLastNumber, kDeadCommits);
    h->Binding = nullptr;
    std::set<uint32_t> values;
    ASSERT_NO_FATAL_FAILURE(WalkValues(store, h, map, &values));
    EXPECT_EQ(values, want) << "round " << round;
    EXPECT_EQ(store->FreeFieldMap(map), 5);
    EXPECT_EQ(store->CloseRootHandle(h), 5);
    EXPECT_EQ(store->Close(), 5);
    zav::TUlmarHL::Destroy(store);
  }
}


// An append that outgrows the transaction log's last page links a new page
// there before the new page is written, and both are written when the
// work ends, one after the other. A process ended between the two leaves
// a link to a page that holds no log data yet: the store opens again with
// what was committed, whether the page is still blank or already set up
// as the log's next page with no record ended on it.
class LinkedLogPageTest : public zav_test::StoreTest, public ::testing::WithParamInterface<bool> {};

const uint32_t kLinkedRootId[4] = {0x91, 0x92, 0x93, 0x94};

TEST_P(LinkedLogPageTest, AReopenDropsTheLogPageNoRecordReached) {
  const bool setUp = GetParam();
  const std::string path = Path("linked.ulm");
  const std::string copy = Path("linked_copy.ulm");
  zav::TUlmarHL* store = zav::TUlmarHL::New();
  ASSERT_EQ(store->Create(path.c_str(), kLinkedRootId), 5);
  zav::ListHandle* h = store->OpenRoot(kLinkedRootId);
  ASSERT_NE(h, nullptr);
  const char* items[] = {"DWORD", "n", nullptr};
  ASSERT_EQ(store->DefineTemplate(h, "TRow", 2, items, 0, 0), 5);
  zav::FieldMap* map = store->NewFieldMapList(h, "TRow", "n", nullptr);
  ASSERT_NE(map, nullptr);
  const uint32_t kept = EndOne(store, h, map, 11, true);
  ASSERT_NE(kept, 0u);
  ASSERT_NE(EndOne(store, h, map, 22, false), 0u);

  // The writes the append makes first, made durable as a killed process
  // leaves them.
  zav::TUlmar* file = store->File;
  void* key = store->TxLogHandle->Key;
  uint64_t last = store->TxLogHandle->FirstPage;
  for (;;) {
    const auto* p = static_cast<const zav::StorePage*>(file->ReadCPage(last, key));
    ASSERT_NE(p, nullptr);
    if (p->NextPage == 0) break;
    last = p->NextPage;
  }
  const uint64_t fresh = file->AllocPage();
  ASSERT_NE(fresh, 0u);
  if (setUp) {
    auto* np = static_cast<uint8_t*>(file->ReadCPage(fresh, key));
    ASSERT_NE(np, nullptr);
    auto* head = reinterpret_cast<zav::StorePage*>(np);
    head->Type = zav::kPageObjectNext;
    head->PrevPage = last;
    const uint16_t dataStart = 114;  // a further page's used end with no data
    std::memcpy(np + sizeof(zav::StorePage), &dataStart, 2);
    std::memcpy(np + sizeof(zav::StorePage) + 2, &dataStart, 2);
    ASSERT_EQ(file->WriteCPage(fresh, key, 2), 5);
  }
  auto* lp = static_cast<zav::StorePage*>(file->ReadCPage(last, key));
  ASSERT_NE(lp, nullptr);
  lp->NextPage = fresh;
  ASSERT_EQ(file->WriteCPage(last, key, 2), 5);
  zav_test::SparseCopy(path, copy);

  zav::TUlmarHL* again = zav::TUlmarHL::New();
  ASSERT_EQ(again->Open(copy.c_str()), 5);
  zav::ListHandle* r = again->OpenRoot(kLinkedRootId);
  ASSERT_NE(r, nullptr);
  std::vector<uint32_t> walked;
  ObjectCursor* c = nullptr;
  uint32_t cls = 0;
  uint32_t rev = 0;
  int64_t s = again->OpenCursor(r, &c, 0, nullptr, &cls, &rev);
  ASSERT_TRUE(s == 5 || s == 14) << s;
  while (c != nullptr) {
    walked.push_back(uint32_t{c->ObjNum});
    s = again->AdvanceCursor(&c);
    ASSERT_TRUE(s == 5 || s == 14) << s;
  }
  EXPECT_EQ(walked, std::vector<uint32_t>{kept});
  // The cut log takes appends again: a commit after the reopen is there
  // at the next one.
  zav::FieldMap* map2 = again->NewFieldMapList(r, "TRow", "n", nullptr);
  ASSERT_NE(map2, nullptr);
  const uint32_t later = EndOne(again, r, map2, 33, true);
  ASSERT_NE(later, 0u);
  EXPECT_EQ(again->FreeFieldMap(map2), 5);
  EXPECT_EQ(again->CloseRootHandle(r), 5);
  EXPECT_EQ(again->Close(), 5);
  zav::TUlmarHL::Destroy(again);

  zav::TUlmarHL* third = zav::TUlmarHL::New();
  ASSERT_EQ(third->Open(copy.c_str()), 5);
  r = third->OpenRoot(kLinkedRootId);
  ASSERT_NE(r, nullptr);
  walked.clear();
  s = third->OpenCursor(r, &c, 0, nullptr, &cls, &rev);
  ASSERT_TRUE(s == 5 || s == 14) << s;
  while (c != nullptr) {
    walked.push_back(uint32_t{c->ObjNum});
    s = third->AdvanceCursor(&c);
    ASSERT_TRUE(s == 5 || s == 14) << s;
  }
  std::sort(walked.begin(), walked.end());
  EXPECT_EQ(walked, (std::vector<uint32_t>{std::min(kept, later), std::max(kept, later)}));
  EXPECT_EQ(third->CloseRootHandle(r), 5);
  EXPECT_EQ(third->Close(), 5);
  zav::TUlmarHL::Destroy(third);

  EXPECT_EQ(store->FreeFieldMap(map), 5);
  EXPECT_EQ(store->CloseRootHandle(h), 5);
  EXPECT_EQ(store->Close(), 5);
  zav::TUlmarHL::Destroy(store);
}

INSTANTIATE_TEST_SUITE_P(NewPage, LinkedLogPageTest, ::testing::Bool());

}  // namespace
