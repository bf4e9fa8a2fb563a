// The collection object over a store connection: its process list, the
// rows of its current list, the numbers of sub-lists without a list, the
// statement transaction joined through a list, and the script
// transactions' gate.
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "exec/objects.h"
#include "memory/semaphores.h"
#include "platform/host.h"
#include "store/collections/collection.h"
#include "store/collections/connections.h"
#include "tests/exec/object_test_util.h"
#include "tests/fd_capture.h"
#include "tests/store/object_test_util.h"
#include "tests/store/store_test_util.h"

namespace {

using zav::TCollection;
using zav::StoreText;

StoreText Text(const std::string& s) { return StoreText{s.c_str(), s.size()}; }

// The record class of the rows: one stored member, n.
std::vector<std::vector<object_test::ClassPlan>> RowClasses() {
  object_test::ClassPlan row("TRow", 64, {zav::kTypeVariant});
  row.members.push_back({"n", 40, "", 0, 1});
  return {{row}};
}

class CollectionTest : public zav_test::StoreTest {
 protected:
  CollectionTest() : exec_(RowClasses()) {}
  void SetUp() override {
    StoreTest::SetUp();
    const std::string path = Path("c.ulm");
    const std::string log = Path("store.log");
    (void)zav_test::Capture(1, [&] { handle_ = zav::OpenWithBusyWait(Text(path), Text(""), Text(log), 0); });
    ASSERT_NE(handle_, 0);
    store_ = zav::curConnection->store;
    c_ = zav::CurrentCollection(1);
    ASSERT_NE(c_, nullptr);
  }
  void TearDown() override {
    for (zav::FieldMap* m : maps_) (void)store_->FreeFieldMap(m);
    if (c_ != nullptr) {
      c_->CloseHandles();
      if (c_->trans != nullptr) (void)c_->Rollback();
    }
    zav::ScriptTxnGate.gateActive = 0;
    zav::ScriptTxnGate.gateOwner = 0;
    zav::inScriptTxn = 0;
    zav::scriptTxnExplicit = 0;
    zav::commitRing = {};
    zav::lastCommitNumber = 0;
    zav::curStoreKey = 0;
    if (zav::ConnectionFromHandle(handle_) != nullptr) (void)zav_test::Capture(1, [&] { zav::CorvClose(handle_); });
    zav::curConnection = nullptr;
    StoreTest::TearDown();
  }
  // A new empty list of the store, below the database root: its id.
  int64_t NewList() {
    const uint64_t gate = store_->File->CreateAtom(1, 1, 0, nullptr);
    EXPECT_NE(gate, 0u);
    zav::StoreHandle* h = store_->File->OpenObject(gate, nullptr);
    EXPECT_NE(h, nullptr);
    EXPECT_EQ(store_->WriteListHeader(h, nullptr, nullptr, 0), 5);
    EXPECT_EQ(store_->File->CloseHandle(h), 5);
    return static_cast<int64_t>(gate);
  }
  // Rows of one number each, appended to the open list in its transaction.
  void AddRows(const std::vector<uint32_t>& numbers) {
    if (maps_.empty()) {
      const char* items[] = {"DWORD", "n", nullptr};
      ASSERT_EQ(store_->DefineTemplate(c_->rootHandle, "TRow", 2, items, 0, 0), 5);
      zav::FieldMap* map = store_->NewFieldMapList(c_->listHandle, "TRow", "n", nullptr);
      ASSERT_NE(map, nullptr);
      maps_.push_back(map);
    }
    for (uint32_t n : numbers) {
      zav_test::ObjectImage image(maps_[0]);
      image.PutU32(0, n);
      zav::ObjectCursor* row = nullptr;
      ASSERT_EQ(store_->InsertObjects(c_->listHandle, maps_[0], 1, image.Data(), 0, &row, nullptr, 0xFFFFFFFF), 5);
      ASSERT_NE(row, nullptr);
      EXPECT_EQ(store_->FreeCursor(row), 5);
    }
  }
  // The ids of the list's rows, walked with FirstRow and NextRow.
  std::vector<uint32_t> Walk() {
    std::vector<uint32_t> ids;
    uint32_t id = 0;
    int64_t r = c_->FirstRow(0, &id, nullptr);
    while (r == zav::kRowDone) {
      ids.push_back(id);
      uint64_t position = 0;
      r = c_->NextRow(0, &position, &id, nullptr);
    }
    EXPECT_EQ(r, zav::kNoMoreRows);
    EXPECT_EQ(c_->cursor, nullptr);
    return ids;
  }

  object_test::Executive exec_;
  zav::ConnectionHandle handle_ = 0;
  zav::TUlmarHL* store_ = nullptr;
  TCollection* c_ = nullptr;
  std::vector<zav::FieldMap*> maps_;
  static void* StoreKeyOfThread() { return reinterpret_cast<void*>(zav::ThreadStoreKey()); }
};

TEST(StoreErrorWords, TakingTheTextClearsItAndNoneIsAQuestionMark) {
  EXPECT_STREQ(zav::TakeStoreErrorText(), "?");
  zav::storeErrorText = "TPlain";
  EXPECT_STREQ(zav::TakeStoreErrorText(), "TPlain");
  EXPECT_STREQ(zav::TakeStoreErrorText(), "?");
  zav::storeErrorCode = 29797;
  EXPECT_EQ(zav::TakeStoreErrorCode(), 29797);
  EXPECT_EQ(zav::TakeStoreErrorCode(), 0);
}

TEST_F(CollectionTest, ANumberForEachSubListWithoutAListAndNoneForAList) {
  c_->listId = -1;
  c_->ownerListId = 7;
  c_->ownerObjectId = 3;
  char items[] = "Items";
  char other[] = "Other";
  c_->subListSelector = items;
  zav::Variant v = {99, 99, 99};
  const int64_t first = c_->GetObjRef(&v);
  EXPECT_NE(first, 0);
  EXPECT_NE(static_cast<uint64_t>(first) & zav::kObjRefMark, 0u);
  EXPECT_EQ(v.type, zav::kTypeInt);
  EXPECT_EQ(v.value, static_cast<uint64_t>(first));
  // The same owner row and field: the same number, from another copy of the name.
  char again[] = "Items";
  c_->subListSelector = again;
  EXPECT_EQ(c_->GetObjRef(nullptr), first);
  c_->subListSelector = other;
  const int64_t second = c_->GetObjRef(nullptr);
  EXPECT_NE(second, first);
  c_->subListSelector = items;
  c_->ownerObjectId = 4;
  EXPECT_NE(c_->GetObjRef(nullptr), first);
  zav::ObjRefEntry* entries = c_->objRefs;
  c_->listId = 12;
  v = {0, 0, 0};
  EXPECT_EQ(c_->GetObjRef(&v), 0);
  EXPECT_EQ(v.type, 0u);
  EXPECT_EQ(c_->objRefs, entries);
  c_->subListSelector = nullptr;
}

TEST_F(CollectionTest, PrivateObjectsLeaveTheProcessListAndTheConnectionsStays) {
  TCollection* extra = zav::NewCollection();
  EXPECT_EQ(zav::FirstCollection(), extra);
  EXPECT_EQ(extra->nextCollection, c_);
  extra->Unlink();
  extra->Unlink();  // twice changes nothing
  EXPECT_EQ(zav::FirstCollection(), c_);
  EXPECT_EQ(c_->prevCollection, nullptr);
  zav::DeleteCollection(extra, store_);
  EXPECT_EQ(zav::FirstCollection(), c_);
}

// A thread that alone holds a store frees its collection object with its
// records: the object leaves the process list that the finisher walks.
TEST_F(CollectionTest, AThreadsLastRecordTakesItsObjectOutOfTheList) {
  const std::string path = Path("own.ulm");
  const std::string log = Path("store.log");
  TCollection* theirs = nullptr;
  std::thread([&] {
    zav::ConnectionHandle h = 0;
    (void)zav_test::Capture(1, [&] { h = zav::OpenWithBusyWait(Text(path), Text(""), Text(log), 0); });
    ASSERT_NE(h, 0);
    theirs = zav::CurrentCollection(1);
    ASSERT_NE(theirs, nullptr);
    theirs->txnMode = zav::TxnWaitForEnd;
    ASSERT_EQ(theirs->Prepare(), 1);
    ASSERT_EQ(theirs->Commit(), 1);
    zav::DropThreadConnections();
  }).join();
  ASSERT_NE(theirs, nullptr);
  EXPECT_EQ(zav::FirstCollection(), c_);
  for (TCollection* k = zav::FirstCollection(); k != nullptr; k = k->nextCollection) EXPECT_NE(k, theirs);
}

TEST_F(CollectionTest, WithoutAListTheRowOperationsAnswerNothing) {
  uint64_t word = 0;
  uint32_t id = 1;
  EXPECT_EQ(c_->ListCount(), 0u);
  EXPECT_EQ(c_->SetListWord(1), 0);
  EXPECT_EQ(c_->GetListWord(&word), 0);
  EXPECT_EQ(c_->ClearList(), 0);
  EXPECT_EQ(c_->DeleteRow(1), 0);
  EXPECT_EQ(c_->FirstRow(0, &id, nullptr), 0);
  EXPECT_EQ(c_->NextRow(0, nullptr, &id, nullptr), 0);
  EXPECT_EQ(c_->ReadRowAt(0, &id, nullptr), 0);
  EXPECT_EQ(c_->PurgeList(), 0);
  c_->listId = 42;
  zav::Variant v = {};
  EXPECT_EQ(c_->GetListId(&v), 42);
  EXPECT_EQ(v.type, zav::kTypeInt);
  EXPECT_EQ(v.value, 42u);
  // Without a store nothing opens and nothing is said but the preparation's line.
  zav::StoreConnection* saved = zav::curConnection;
  zav::curConnection = nullptr;
  EXPECT_EQ(c_->OpenListForRead(5), 0);
  EXPECT_EQ(c_->JoinListTransaction(c_->rootHandle), 0);
  zav::curConnection = saved;
}

TEST_F(CollectionTest, RowsOfAListWalkedReadAndDeleted) {
  const int64_t id = NewList();
  // The next statement reads what this one wrote once it is written.
  c_->txnMode = zav::TxnWaitForEnd;
  ASSERT_EQ(c_->OpenListForRead(id), 1);
  EXPECT_EQ(c_->listId, id);
  ASSERT_NE(c_->listHandle, nullptr);
  ASSERT_NE(c_->trans, nullptr);
  EXPECT_EQ(c_->listHandle->Binding, c_->trans);  // read and written as the statement's
  uint32_t row = 9;
  EXPECT_EQ(c_->FirstRow(0, &row, nullptr), zav::kNoMoreRows);
  EXPECT_EQ(c_->cursorPos, 0u);
  EXPECT_EQ(row, 9u);

  AddRows({10, 20, 30});
  zav::storeErrorCode = 0;
  EXPECT_EQ(Walk(), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(zav::storeErrorCode, 0);  // the end of the list is no error

  // A read by id leaves the walk's place as it was.
  c_->cursorPos = 5;
  uint32_t at = 2;
  EXPECT_EQ(c_->ReadRowAt(0, &at, nullptr), zav::kRowDone);
  EXPECT_EQ(c_->cursorPos, 5u);
  EXPECT_EQ(c_->cursor, nullptr);
  at = 77;  // an id no row has: a read that finds none, not a failure
  EXPECT_EQ(c_->ReadRowAt(0, &at, nullptr), zav::kNoMoreRows);
  EXPECT_EQ(c_->cursorPos, 5u);
  EXPECT_EQ(c_->cursor, nullptr);

  EXPECT_EQ(c_->DeleteRow(2), zav::kRowDone);
  EXPECT_EQ(c_->DeleteRow(2), zav::kRowFailed);
  EXPECT_EQ(Walk(), (std::vector<uint32_t>{1, 3}));

  uint64_t word = 0;
  EXPECT_EQ(c_->SetListWord(0x1122334455667788u), zav::kRowDone);
  EXPECT_EQ(c_->GetListWord(&word), zav::kRowDone);
  EXPECT_EQ(word, 0x1122334455667788u);

  const uint64_t queued = store_->QueuedCommitCount();
  EXPECT_EQ(c_->Commit(), 1);
  EXPECT_EQ(c_->txnMode, zav::TxnNormal);
  EXPECT_EQ(store_->QueuedCommitCount(), queued + 1);
  EXPECT_EQ(store_->PendingCommitCount(), 0u);  // written before the commit returned
  c_->CloseHandles();
  EXPECT_EQ(c_->listHandle, nullptr);
  // The committed rows as the next statement reads them, then cleared.
  ASSERT_EQ(c_->OpenListForRead(id), 1);
  EXPECT_EQ(Walk(), (std::vector<uint32_t>{1, 3}));
  EXPECT_EQ(c_->ClearList(), zav::kRowDone);
  EXPECT_EQ(Walk(), std::vector<uint32_t>{});
  EXPECT_EQ(c_->Commit(), 1);
}

// The next statement reads and clears what a commit that did not wait
// wrote, however far the finisher has come with it: every run alike.
TEST_F(CollectionTest, RowsCommittedWithoutWaitingAreReadAndClearedByTheNextStatement) {
  for (int run = 0; run < 8; ++run) {
    const int64_t id = NewList();
    ASSERT_EQ(c_->OpenListForRead(id), 1);
    AddRows({10, 20, 30});
    ASSERT_EQ(c_->DeleteRow(2), zav::kRowDone);
    const uint64_t from = store_->QueuedCommitCount();
    ASSERT_EQ(c_->Commit(), 1);
    const uint64_t to = store_->QueuedCommitCount();
    c_->CloseHandles();
    ASSERT_EQ(c_->OpenListForRead(id), 1);
    EXPECT_EQ(Walk(), (std::vector<uint32_t>{1, 3})) << run;
    EXPECT_EQ(c_->ClearList(), zav::kRowDone) << run;
    EXPECT_EQ(Walk(), std::vector<uint32_t>{}) << run;
    EXPECT_EQ(c_->Commit(), 1);
    c_->CloseHandles();
    // The commit before the clear was written whole.
    EXPECT_EQ(store_->WaitCommitDone(from, to), 1) << run;
  }
}

// A statement that ends while its walk stands on a row closes the row's
// cursor with the list.
TEST_F(CollectionTest, ClosingTheHandlesEndsAWalkLeftOpen) {
  ASSERT_EQ(c_->OpenListForRead(NewList()), 1);
  AddRows({1, 2});
  uint32_t row = 0;
  ASSERT_EQ(c_->FirstRow(0, &row, nullptr), zav::kRowDone);
  ASSERT_NE(c_->cursor, nullptr);
  const uint64_t before = zav::UlmarQuarantineReports();
  c_->CloseHandles();
  EXPECT_EQ(c_->cursor, nullptr);
  EXPECT_EQ(c_->listHandle, nullptr);
  EXPECT_EQ(zav::UlmarQuarantineReports(), before);
  EXPECT_EQ(c_->Commit(), 1);
}

// A list handle stays open while a cursor made through it stands on its
// page: the page is not given back under the cursor, which is freed later.
TEST_F(CollectionTest, AListHandleStaysOpenWhileACursorStandsOnItsPage) {
  ASSERT_EQ(c_->OpenListForRead(NewList()), 1);
  AddRows({1, 2});
  zav::ListHandle* list = c_->listHandle;
  zav::ObjectCursor* cursor = nullptr;
  uint32_t cls = 0, rev = 0;
  ASSERT_EQ(store_->OpenCursor(list, &cursor, 0, nullptr, &cls, &rev), 5);
  ASSERT_NE(cursor, nullptr);
  zav::ObjectCursor* copy = nullptr;
  ASSERT_EQ(store_->CopyCursor(cursor, &copy), 5);
  zav::StoreHandle* page = list->Access->Page;
  const uint64_t before = zav::UlmarQuarantineReports();
  EXPECT_EQ(store_->CloseHandle(list), 26);
  EXPECT_EQ(list->Access->Page, page);
  EXPECT_EQ(list->Access->Counter, 1u);
  EXPECT_EQ(store_->FreeCursor(copy), 5);
  EXPECT_EQ(store_->CloseHandle(list), 26);
  // A walk that reaches the end frees its cursor, which leaves the chain.
  int64_t r = zav::kHLOk;
  while (cursor != nullptr && r == zav::kHLOk) r = store_->AdvanceCursor(&cursor);
  EXPECT_EQ(r, 14);
  EXPECT_EQ(cursor, nullptr);
  EXPECT_EQ(list->Access->Cursors, nullptr);
  EXPECT_EQ(c_->Commit(), 1);
  EXPECT_EQ(store_->CloseHandle(list), 5);
  c_->listHandle = nullptr;
  EXPECT_EQ(zav::UlmarQuarantineReports(), before);
}

// The connection's collection keeps the list a statement opened by its id
// for the next statement. Whatever happened between the two, the next
// statement's list is what a fresh open gives (the root's binding, no
// cached index page, index gate or next id, nothing parked on it), and
// it is the kept one only where nothing it stood for changed: the same
// root, list, key and mode, and no list cut since.
TEST_F(CollectionTest, AListKeptBetweenStatementsIsTakenBackOnlyForTheSameOpen) {
  const int64_t first = NewList();
  const int64_t second = NewList();
  zav::KeyDigest* key = store_->AcquireKeyDigest("k", 1);
  ASSERT_NE(key, nullptr);
  struct Step {
    const char* what;
    void (*between)(TCollection* c, zav::TUlmarHL* store, zav::KeyDigest* key, int64_t list);
    int64_t list;  // 0: the first list
    bool takenBack;
  };
  const Step steps[] = {
      {"nothing", [](TCollection*, zav::TUlmarHL*, zav::KeyDigest*, int64_t) {}, 0, true},
      {"the statement transaction committed",
       [](TCollection* c, zav::TUlmarHL*, zav::KeyDigest*, int64_t) { EXPECT_EQ(c->Commit(), 1); }, 0, true},
      {"another list", [](TCollection*, zav::TUlmarHL*, zav::KeyDigest*, int64_t) {}, 1, false},
      {"back to the first", [](TCollection*, zav::TUlmarHL*, zav::KeyDigest*, int64_t) {}, 0, false},
      {"the thread's key set",
       [](TCollection*, zav::TUlmarHL*, zav::KeyDigest* k, int64_t) { zav::curStoreKey = reinterpret_cast<uint64_t>(k); }, 0, false},
      {"the key kept", [](TCollection*, zav::TUlmarHL*, zav::KeyDigest*, int64_t) {}, 0, true},
      {"the key taken away", [](TCollection*, zav::TUlmarHL*, zav::KeyDigest*, int64_t) { zav::curStoreKey = 0; }, 0, false},
      {"the list cut through another collection",
       [](TCollection*, zav::TUlmarHL* store, zav::KeyDigest*, int64_t list) {
         TCollection* other = zav::NewCollection();
         ASSERT_EQ(other->OpenListForRead(list), 1);
         EXPECT_EQ(other->ClearList(), zav::kRowDone);
         other->CloseHandles();
         (void)other->Rollback();
         zav::DeleteCollection(other, store);
       },
       0, false},
      {"nothing again", [](TCollection*, zav::TUlmarHL*, zav::KeyDigest*, int64_t) {}, 0, true},
  };
  ASSERT_EQ(c_->Prepare(), 1);
  zav::ListHandle* last = c_->OpenListRef(store_, c_->rootHandle, static_cast<uint64_t>(first), 1);
  ASSERT_NE(last, nullptr);
  c_->listHandle = last;
  c_->CloseHandles();
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    ASSERT_EQ(c_->keptList.handle, last);
    step.between(c_, store_, key, first);
    ASSERT_EQ(c_->Prepare(), 1);
    const uint64_t id = static_cast<uint64_t>(step.list == 0 ? first : second);
    zav::ListHandle* h = c_->OpenListRef(store_, c_->rootHandle, id, 1);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h == last, step.takenBack);
    EXPECT_EQ(h->Binding, c_->rootHandle->Binding);
    EXPECT_NE(h->Binding, nullptr);
    EXPECT_EQ(h->IndexPage, nullptr);
    EXPECT_EQ(h->IndexGate, 0u);
    EXPECT_EQ(h->NextObjId, 0u);
    EXPECT_EQ(h->Access->Parked, 0u);
    EXPECT_EQ(h->Access->Counter, 1u);
    EXPECT_EQ(h->Access->Page->FirstPage, id);
    EXPECT_EQ(c_->keptList.handle, nullptr);
    // The statement reads through the list as a walk does.
    zav::ObjectCursor* cursor = nullptr;
    uint32_t cls = 0, rev = 0;
    const int64_t opened = store_->OpenCursor(h, &cursor, 0, StoreKeyOfThread(), &cls, &rev);
    EXPECT_TRUE(opened == 5 || opened == 14) << opened;
    if (cursor != nullptr) {
      EXPECT_EQ(store_->FreeCursor(cursor), 5);
    }
    c_->listHandle = h;
    c_->CloseHandles();
    EXPECT_EQ(c_->keptList.handle, h);
    last = c_->keptList.handle;
  }
  zav::curStoreKey = 0;
  // The collection gives the kept list back with itself: nothing stays
  // below the root.
  if (c_->trans != nullptr) {
    EXPECT_EQ(c_->Rollback(), 1);
  }
  zav::DeleteCollection(c_, store_);
  zav::curConnection->collection = nullptr;
  c_ = nullptr;
  EXPECT_EQ(store_->RootList->RootAccess.Children, nullptr);
}

// The list a connection's collection kept between statements is given
// back (at its thread's end) in one step as a clear of the list on another
// thread sees it: a clear run after the drop read the list's page and
// before it closes finds the kept handle still parked, and goes through;
// once the drop is done the other collection is the list's only holder.
// Another holder's sub-list below the shared record does not keep the
// kept handle open.
TEST_F(CollectionTest, AKeptListGivenBackIsNeverAnotherHolderToAClear) {
  struct Case {
    const char* what;
    bool subList;
  };
  const Case cases[] = {{"the other holder alone", false}, {"a sub-list open through the other holder", true}};
  static struct {
    zav::StoreConnection* connection;
    TCollection* other;
    int calls;
    int64_t cleared;
  } seen;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const int64_t list = NewList();
    ASSERT_EQ(c_->Prepare(), 1);
    zav::ListHandle* kept = c_->OpenListRef(store_, c_->rootHandle, static_cast<uint64_t>(list), 1);
    ASSERT_NE(kept, nullptr);
    c_->listHandle = kept;
    c_->CloseHandles();
    ASSERT_EQ(c_->keptList.handle, kept);
    TCollection* other = zav::NewCollection();
    ASSERT_EQ(other->OpenListForRead(list), 1);
    zav::AccessRecord* record = other->listHandle->Access;
    ASSERT_EQ(record, kept->Access);
    ASSERT_EQ(record->Counter, 2u);
    ASSERT_EQ(record->Parked, 1u);
    zav::ListHandle* sub = nullptr;
    if (k.subList) {
      sub = store_->OpenSubListHandle(other->listHandle, static_cast<uint64_t>(NewList()), nullptr, 1);
      ASSERT_NE(sub, nullptr);
      ASSERT_EQ(record->Children, sub->Access);
    }
    seen = {zav::curConnection, other, 0, 0};
    zav::g_UlmarHLBeforeParkedClose = [](zav::TUlmarHL*, zav::ListHandle*) {
      ++seen.calls;
      std::thread clear([] {
        zav::curConnection = seen.connection;
        seen.cleared = seen.other->ClearList();
        zav::curConnection = nullptr;
      });
      clear.join();
    };
    c_->DropKeptList(store_);
    zav::g_UlmarHLBeforeParkedClose = nullptr;
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.cleared, zav::kRowDone);
    EXPECT_EQ(c_->keptList.handle, nullptr);
    EXPECT_EQ(record->Counter, 1u);
    EXPECT_EQ(record->Parked, 0u);
    EXPECT_EQ(other->ClearList(), zav::kRowDone);
    if (sub != nullptr) {
      EXPECT_EQ(record->Children, sub->Access);
      EXPECT_EQ(store_->CloseHandle(sub), 5);
    }
    other->CloseHandles();
    if (other->trans != nullptr) (void)other->Rollback();
    zav::DeleteCollection(other, store_);
    if (c_->trans != nullptr) (void)c_->Rollback();
    EXPECT_EQ(store_->RootList->RootAccess.Children, nullptr);
  }
}

// A later statement joins the transaction a list carries; its rows
// written so far stay its own.
TEST_F(CollectionTest, JoiningAListsTransactionKeepsItsRowsItsOwn) {
  ASSERT_EQ(c_->OpenListForRead(NewList()), 1);
  AddRows({5});
  zav::TransactionRecord* t = c_->trans;
  const uint64_t id = c_->transId;
  c_->trans = nullptr;
  c_->transId = 0;
  EXPECT_EQ(c_->JoinListTransaction(c_->listHandle), 5);
  EXPECT_EQ(c_->trans, t);
  EXPECT_EQ(c_->transId, id);
  EXPECT_EQ(Walk(), std::vector<uint32_t>{1});
  EXPECT_EQ(c_->Commit(), 1);
  c_->CloseHandles();

  // A list that carries none gets a new transaction bound to it.
  c_->txnMode = zav::TxnNone;
  ASSERT_EQ(c_->OpenListForRead(NewList()), 1);
  EXPECT_EQ(c_->trans, nullptr);
  EXPECT_EQ(c_->listHandle->Binding, nullptr);
  c_->txnMode = zav::TxnNormal;
  EXPECT_EQ(c_->JoinListTransaction(c_->listHandle), 5);
  ASSERT_NE(c_->trans, nullptr);
  EXPECT_EQ(c_->listHandle->Binding, c_->trans);
  EXPECT_EQ(c_->transId, static_cast<uint64_t>(c_->trans->Log.Number));
  EXPECT_EQ(c_->Rollback(), 1);
}

TEST_F(CollectionTest, TheBinaryStatementsTransaction) {
  zav::ListHandle* out = reinterpret_cast<zav::ListHandle*>(1);
  int64_t r = -1;
  EXPECT_EQ(zav_test::Capture(1, [&] { r = c_->PrepareBinTransaction(nullptr, nullptr, &out, 1); }),
            "Couldn't open db: " + std::to_string(zav::LastStoreError) + "\n");
  EXPECT_EQ(r, 0);
  c_->transId = 1234;
  c_->txnMode = zav::TxnNone;  // not looked at
  (void)c_->PrepareBinTransaction(nullptr, store_, &out, 1);
  EXPECT_EQ(out, nullptr);
  ASSERT_NE(c_->trans, nullptr);
  EXPECT_EQ(c_->rootHandle->Binding, c_->trans);
  EXPECT_EQ(c_->transId, 1234u);
  EXPECT_EQ(c_->autoCommit, 1);
  c_->txnMode = zav::TxnNormal;
  EXPECT_EQ(c_->Rollback(), 1);
}

TEST_F(CollectionTest, TheStatementTransactionWritesUnderTheThreadsKey) {
  zav::KeyDigest* key = store_->AcquireKeyDigest("k", 1);
  ASSERT_NE(key, nullptr);
  zav::curStoreKey = reinterpret_cast<uint64_t>(key);
  ASSERT_EQ(c_->Prepare(), 1);
  EXPECT_EQ(c_->trans->WriteContext, key);
  EXPECT_EQ(c_->Rollback(), 1);
  // An address that is no key entry of an open store is not handed on.
  uint8_t lookalike[44] = {};
  zav::curStoreKey = reinterpret_cast<uint64_t>(lookalike);
  ASSERT_EQ(c_->Prepare(), 1);
  EXPECT_EQ(c_->trans->WriteContext, nullptr);
  EXPECT_EQ(zav::curStoreKey, 0u);
  EXPECT_EQ(c_->Rollback(), 1);
  ASSERT_EQ(c_->Prepare(), 1);
  EXPECT_EQ(c_->trans->WriteContext, nullptr);  // the file is not encrypted
  EXPECT_EQ(c_->Rollback(), 1);
}

// An end with nothing open frees the gate, whoever held it.
TEST_F(CollectionTest, EndingNoScriptTransactionFreesTheGate) {
  auto hold = [] {
    zav::ScriptTxnGate.gateOwner = 1;  // another thread
    zav::ScriptTxnGate.gateActive = 1;
  };
  for (auto end : {&zav::CvnTxnCommit, &zav::CvnTxnAbort}) {
    hold();
    EXPECT_EQ(end(), 0);
    EXPECT_EQ(zav::ScriptTxnGate.gateActive, 0u);
    EXPECT_EQ(zav::ScriptTxnGate.gateOwner, 0u);
    // Nor does a thread without a connection keep it.
    hold();
    zav::StoreConnection* saved = zav::curConnection;
    zav::curConnection = nullptr;
    zav::scriptTxnExplicit = 1;
    EXPECT_EQ(end(), 0);
    EXPECT_EQ(zav::scriptTxnExplicit, 0);
    EXPECT_EQ(zav::ScriptTxnGate.gateActive, 0u);
    zav::curConnection = saved;
  }
}

// A script transaction that wrote returns from its commit once the
// finisher has written it.
TEST_F(CollectionTest, AScriptCommitReturnsOnceItIsWritten) {
  ASSERT_EQ(zav::CvnTxnBegin(1), 1);
  EXPECT_EQ(zav::ScriptTxnGate.gateActive, 1u);
  ASSERT_EQ(c_->OpenListForRead(NewList()), 1);
  EXPECT_EQ(c_->autoCommit, 0);
  AddRows({1});
  const uint64_t queued = store_->QueuedCommitCount();
  EXPECT_EQ(zav::CvnTxnCommit(), 1);
  EXPECT_EQ(store_->QueuedCommitCount(), queued + 1);
  EXPECT_EQ(store_->PendingCommitCount(), 0u);
  EXPECT_EQ(zav::ScriptTxnGate.gateActive, 0u);
  EXPECT_EQ(zav::inScriptTxn, 0);
}

// A walk gives each row of a list once and the list counts the ids it has
// handed out: a walk that runs far past that count (a damaged link that
// leads round in a circle) ends as a failure with a status instead of
// running on.
TEST_F(CollectionTest, AWalkFarPastTheListsCountEndsAsAFailure) {
  const int64_t id = NewList();
  ASSERT_EQ(c_->OpenListForRead(id), 1);
  std::vector<uint32_t> numbers(1100);
  for (uint32_t i = 0; i < numbers.size(); ++i) numbers[i] = i;
  AddRows(numbers);
  EXPECT_EQ(Walk().size(), numbers.size());
  uint32_t row = 0;
  int64_t r = c_->FirstRow(0, &row, nullptr);
  // The count as a damaged header would give it.
  c_->listHandle->NextObjId = 1;
  uint64_t rows = 0;
  while (r == zav::kRowDone) {
    ++rows;
    uint64_t position = 0;
    r = c_->NextRow(0, &position, &row, nullptr);
  }
  EXPECT_EQ(r, zav::kRowFailed);
  EXPECT_LT(rows, numbers.size());
  EXPECT_EQ(zav::storeErrorCode, 30);
  EXPECT_EQ(c_->cursor, nullptr);
}

// What a walk gave: each row's id, its position in the result table and
// the number of its object (0 without one), then the entries of the
// result table and the walk's last answer.
struct GivenRows {
  std::vector<uint64_t> rows;  // id, position and number of each row
  std::vector<uint32_t> entries;
  int64_t last = 0;
  bool operator==(const GivenRows& o) const { return rows == o.rows && entries == o.entries && last == o.last; }
};

class PagedWalkTest : public CollectionTest {
 protected:
  // Walks the open list from its first row by rows (paged 0) or by pages,
  // into an object of the row class, calling between(rows given) after each row.
  GivenRows WalkOnce(uint8_t paged, const std::function<void(uint64_t)>& between = nullptr) {
    GivenRows given;
    c_->pageWalk = paged;
    zav::Variant cell = {0, 0, 0};
    uint32_t id = 0;
    uint64_t position = 0;
    int64_t r = c_->FirstRow(reinterpret_cast<uint64_t>(&cell), &id, nullptr);
    while (r == zav::kRowDone || r == zav::kRowTurnedDown) {
      // A row turned down by an early test is never built: ~0 stands for it.
      uint64_t n = r == zav::kRowTurnedDown ? ~uint64_t{0} : 0;
      if (r == zav::kRowDone && (cell.type & zav::kVariantTypeMask) == zav::kTypeObject && cell.value != 0) {
        n = reinterpret_cast<const zav::Variant*>(cell.value + 40)->value;
      }
      given.rows.insert(given.rows.end(), {id, position, n});
      if (between) between(given.rows.size() / 3);
      r = c_->NextRow(reinterpret_cast<uint64_t>(&cell), &position, &id, nullptr);
    }
    given.last = r;
    for (uint64_t i = 0; i < c_->cursorPos; ++i) {
      given.entries.push_back(static_cast<zav::ResultEntry*>(c_->results)[i].objectId);
    }
    if ((cell.type & zav::kVariantTypeMask) == zav::kTypeObject && cell.value != 0) (void)ReleaseVarObj(&cell.value);
    c_->pageWalk = 0;
    return given;
  }
  // A new list of rows numbered 10, 20, ..., committed, and open again for
  // the next statement: its id.
  int64_t CommittedList(uint32_t count) {
    const int64_t id = NewList();
    EXPECT_EQ(c_->OpenListForRead(id), 1);
    std::vector<uint32_t> numbers;
    for (uint32_t i = 1; i <= count; ++i) numbers.push_back(10 * i);
    AddRows(numbers);
    EXPECT_EQ(c_->Commit(), 1);
    c_->CloseHandles();
    EXPECT_EQ(c_->OpenListForRead(id), 1);
    return id;
  }
};

// Lists of no row, one row, and rows that fill pages exactly, all but one,
// one past them: a walk by pages gives the rows, positions and result
// table entries of a walk by rows, and ends as it does.
TEST_F(PagedWalkTest, AWalkByPagesGivesWhatAWalkByRowsGives) {
  for (const uint32_t count : {0u, 1u, 2u, 64u, 65u, 66u, 129u, 300u}) {
    CommittedList(count);
    const GivenRows byRows = WalkOnce(0);
    const GivenRows byPages = WalkOnce(1);
    EXPECT_EQ(byRows.rows.size(), 3u * count);
    EXPECT_EQ(byRows.last, zav::kNoMoreRows);
    EXPECT_TRUE(byPages == byRows) << count;
    EXPECT_EQ(c_->cursor, nullptr) << count;
    EXPECT_EQ(c_->Commit(), 1);
    c_->CloseHandles();
  }
}

// Rows deleted by the walk's own collection and rows overwritten in place
// through another handle of the list, between two rows of a page and
// between two pages: the walk by pages sees each change where the walk by
// rows sees it, and rows given before a change stay as they were given.
TEST_F(PagedWalkTest, RowsChangedBetweenTwoRowsOfAPageAreSeenAsAWalkByRowsSeesThem) {
  GivenRows walks[2];
  for (uint8_t paged = 0; paged < 2; ++paged) {
    const int64_t id = CommittedList(150);
    zav::ListHandle* other = store_->OpenSubListHandle(c_->rootHandle, static_cast<uint64_t>(id), nullptr, 1);
    ASSERT_NE(other, nullptr);
    auto overwrite = [&](uint32_t row, uint32_t n) {
      zav::ObjectCursor* e = nullptr;
      ASSERT_EQ(store_->OpenCursor(other, &e, row, nullptr, nullptr, nullptr), 5) << row;
      zav_test::ObjectImage image(maps_[0]);
      image.PutU32(0, n);
      EXPECT_EQ(store_->UpdateObject(e, maps_[0], image.Data(), 0), 5) << row;
      EXPECT_EQ(store_->FreeCursor(e), 5);
    };
    walks[paged] = WalkOnce(paged, [&](uint64_t given) {
      if (given == 3) {
        EXPECT_EQ(c_->DeleteRow(6), zav::kRowDone);
        overwrite(9, 999);
        overwrite(2, 222);
      } else if (given == 70) {
        EXPECT_EQ(c_->DeleteRow(100), zav::kRowDone);
        overwrite(75, 7500);
      }
    });
    zav::CloseList(store_, other);
    EXPECT_EQ(c_->Commit(), 1);
    c_->CloseHandles();
  }
  EXPECT_TRUE(walks[1] == walks[0]);
  // As a walk by rows gives them: 6 and 100 gone, 9 and 75 as overwritten,
  // 2 as it was when it was given.
  std::vector<uint64_t> numbers;
  for (size_t i = 0; i + 2 < walks[1].rows.size(); i += 3) {
    const uint64_t row = walks[1].rows[i];
    EXPECT_NE(row, 6u);
    EXPECT_NE(row, 100u);
    if (row == 2 || row == 9 || row == 75) numbers.push_back(walks[1].rows[i + 2]);
  }
  EXPECT_EQ(numbers, (std::vector<uint64_t>{20, 999, 7500}));
  EXPECT_EQ(walks[1].rows.size(), 3u * 148);
}

// The early test of a walk: rows whose id is no multiple of three are
// turned down on their stored image, the others built.
bool TurnDownUnlessThird(void*, const zav::TemplateDescriptor*, const uint8_t* image, uint32_t objectId) {
  return image == nullptr || objectId % 3 != 0;
}

// A walk by pages under an early test turns down the rows a walk by rows
// turns down, and each row, turned down or built, takes its position and
// its entry in the result table as it does there.
TEST_F(PagedWalkTest, AnEarlyTestOnAWalkByPagesTurnsDownWhatAWalkByRowsTurnsDown) {
  // A row of the class built first binds the template to it: from then
  // on every row is put to the test, the first of a walk too.
  CommittedList(1);
  EXPECT_EQ(WalkOnce(0).rows.size(), 3u);
  EXPECT_EQ(c_->Commit(), 1);
  c_->CloseHandles();
  GivenRows walks[2];
  for (uint8_t paged = 0; paged < 2; ++paged) {
    CommittedList(200);
    c_->rowTest = TurnDownUnlessThird;
    walks[paged] = WalkOnce(paged);
    c_->rowTest = nullptr;
    EXPECT_EQ(walks[paged].last, zav::kNoMoreRows);
    EXPECT_EQ(c_->Commit(), 1);
    c_->CloseHandles();
  }
  EXPECT_TRUE(walks[1] == walks[0]);
  ASSERT_EQ(walks[1].rows.size(), 3u * 200);
  EXPECT_EQ(walks[1].entries.size(), 200u);
  // The rows of the multiples of three are built, the others not.
  for (size_t i = 0; i < walks[1].rows.size(); i += 3) {
    const uint64_t row = walks[1].rows[i];
    EXPECT_EQ(walks[1].rows[i + 2], row % 3 == 0 ? 10 * row : ~uint64_t{0}) << row;
  }
}

// The early test above, which also deletes row 50 through the walk's own
// collection when it meets row 49, as a write of another thread between
// two rows of a page would change the store.
struct DeleteWhenTested {
  zav::TCollection* c = nullptr;
  bool done = false;
};
bool TurnDownUnlessThirdDeleting(void* context, const zav::TemplateDescriptor* templ, const uint8_t* image,
                                 uint32_t objectId) {
  auto* d = static_cast<DeleteWhenTested*>(context);
  if (d->c != nullptr && !d->done && objectId == 49) {
    d->done = true;
    EXPECT_EQ(d->c->DeleteRow(50), zav::kRowDone);
  }
  return TurnDownUnlessThird(nullptr, templ, image, objectId);
}

// A walk that steps over the rows its early test turns down gives, by rows
// and by pages, the rows a walk that gives them all gives and that pass
// (the first row aside, which the first step gives whatever the test
// says), with the same positions and the same result table: a row deleted
// between two rows given, and (by pages) one deleted while the test runs
// on a row of the page, are seen where the other walk sees them.
TEST_F(PagedWalkTest, AWalkThatStepsOverTurnedDownRowsGivesTheRowsThatPass) {
  CommittedList(1);
  EXPECT_EQ(WalkOnce(0).rows.size(), 3u);
  EXPECT_EQ(c_->Commit(), 1);
  c_->CloseHandles();
  for (const uint32_t count : {1u, 3u, 50u, 64u, 65u, 130u, 200u}) {
    for (uint8_t paged = 0; paged < 2; ++paged) {
      GivenRows walks[2];
      for (uint8_t step = 0; step < 2; ++step) {
        CommittedList(count);
        DeleteWhenTested whenTested;
        if (paged != 0 && count >= 50) whenTested.c = c_;
        c_->rowTest = TurnDownUnlessThirdDeleting;
        c_->rowTestContext = &whenTested;
        c_->stepOverTurnedDown = step;
        bool deleted = false;
        walks[step] = WalkOnce(paged, [&](uint64_t) {
          const auto* table = static_cast<const zav::ResultEntry*>(c_->results);
          if (!deleted && c_->cursorPos > 0 && table[c_->cursorPos - 1].objectId == 30) {
            deleted = true;
            EXPECT_EQ(c_->DeleteRow(42), zav::kRowDone);
          }
        });
        c_->rowTest = nullptr;
        c_->rowTestContext = nullptr;
        c_->stepOverTurnedDown = 0;
        EXPECT_EQ(walks[step].last, zav::kNoMoreRows);
        EXPECT_EQ(c_->Commit(), 1);
        c_->CloseHandles();
      }
      GivenRows passed = walks[0];
      passed.rows.clear();
      for (size_t i = 0; i + 2 < walks[0].rows.size(); i += 3) {
        if (i == 0 || walks[0].rows[i + 2] != ~uint64_t{0}) {
          passed.rows.insert(passed.rows.end(), walks[0].rows.begin() + i, walks[0].rows.begin() + i + 3);
        }
      }
      EXPECT_TRUE(walks[1] == passed) << count << " " << int{paged};
      // 42 passes the test, 50 would be turned down: neither is met.
      const uint32_t passedGone = count >= 42 ? 1 : 0;
      const uint32_t gone = passedGone + (paged != 0 && count >= 50 ? 1 : 0);
      EXPECT_EQ(walks[1].rows.size(), 3u * (1 + count / 3 - passedGone)) << count << " " << int{paged};
      EXPECT_EQ(walks[1].entries.size(), count - gone) << count << " " << int{paged};
    }
  }
}

// The early test above, which also changes the walk's templates when it
// meets row 19: the current template dropped (found again in the list), or
// the template the row is tested through no longer bound to its class.
struct ChangeTemplateWhenTested {
  zav::TCollection* c = nullptr;
  bool unbind = false;
  bool done = false;
};
bool TurnDownUnlessThirdChangingTemplate(void* context, const zav::TemplateDescriptor* templ, const uint8_t* image,
                                         uint32_t objectId) {
  auto* w = static_cast<ChangeTemplateWhenTested*>(context);
  if (!w->done && objectId == 19) {
    w->done = true;
    if (w->unbind) const_cast<zav::TemplateDescriptor*>(templ)->readClass = nullptr;
    else w->c->currentTemplate = nullptr;
  }
  return TurnDownUnlessThird(nullptr, templ, image, objectId);
}

// A template changed while the test runs on a row of a page is seen from
// the page's next row on, as the walk that gives every row sees it: a
// dropped current template is found again and the test goes on; an
// unbound one leaves the next row untested, built, and bound again.
TEST_F(PagedWalkTest, AWalkThatStepsOverTurnedDownRowsSeesATemplateChangedWhileItTests) {
  CommittedList(1);
  EXPECT_EQ(WalkOnce(0).rows.size(), 3u);
  EXPECT_EQ(c_->Commit(), 1);
  c_->CloseHandles();
  for (const bool unbind : {false, true}) {
    for (uint8_t paged = 0; paged < 2; ++paged) {
      SCOPED_TRACE(testing::Message() << "unbind " << unbind << " paged " << int{paged});
      GivenRows walks[2];
      for (uint8_t step = 0; step < 2; ++step) {
        CommittedList(130);
        ChangeTemplateWhenTested whenTested{c_, unbind};
        c_->rowTest = TurnDownUnlessThirdChangingTemplate;
        c_->rowTestContext = &whenTested;
        c_->stepOverTurnedDown = step;
        walks[step] = WalkOnce(paged);
        c_->rowTest = nullptr;
        c_->rowTestContext = nullptr;
        c_->stepOverTurnedDown = 0;
        EXPECT_TRUE(whenTested.done);
        EXPECT_EQ(walks[step].last, zav::kNoMoreRows);
        EXPECT_EQ(c_->Commit(), 1);
        c_->CloseHandles();
      }
      GivenRows passed = walks[0];
      passed.rows.clear();
      std::vector<uint64_t> built;
      for (size_t i = 0; i + 2 < walks[0].rows.size(); i += 3) {
        if (i == 0 || walks[0].rows[i + 2] != ~uint64_t{0}) {
          passed.rows.insert(passed.rows.end(), walks[0].rows.begin() + i, walks[0].rows.begin() + i + 3);
          if (walks[0].rows[i] % 3 != 0 && walks[0].rows[i + 2] != ~uint64_t{0}) built.push_back(walks[0].rows[i]);
        }
      }
      EXPECT_TRUE(walks[1] == passed);
      EXPECT_EQ(walks[1].entries.size(), 130u);
      // Row 20, met with its template unbound, is built untested.
      const std::vector<uint64_t> untested = unbind ? std::vector<uint64_t>{20} : std::vector<uint64_t>{};
      EXPECT_EQ(built, untested);
    }
  }
}

// A walk whose page read also takes the early test on the rows' fixed
// parts gives, by rows and by pages, stepping over turned-down rows or
// giving them, what the walk under the early test alone gives: the same
// rows, positions, result table and end, with a row deleted between two
// rows given (the page read again where the walk stands). A row the page
// read turned down and that is given one by one is read again whole and
// tested as before.
TEST_F(PagedWalkTest, AWalkWhosePageReadTestsTheFixedPartsGivesWhatTheEarlyTestAloneGives) {
  CommittedList(1);
  EXPECT_EQ(WalkOnce(0).rows.size(), 3u);
  EXPECT_EQ(c_->Commit(), 1);
  c_->CloseHandles();
  for (const uint32_t count : {3u, 64u, 65u, 200u}) {
    for (uint8_t paged = 0; paged < 2; ++paged) {
      for (uint8_t step = 0; step < 2; ++step) {
        SCOPED_TRACE(testing::Message() << count << " rows, paged " << int{paged} << ", step " << int{step});
        GivenRows walks[2];
        for (uint8_t fixed = 0; fixed < 2; ++fixed) {
          CommittedList(count);
          c_->rowTest = TurnDownUnlessThird;
          c_->fixedTest = fixed != 0 ? TurnDownUnlessThird : nullptr;
          c_->stepOverTurnedDown = step;
          bool deleted = false;
          walks[fixed] = WalkOnce(paged, [&](uint64_t) {
            const auto* table = static_cast<const zav::ResultEntry*>(c_->results);
            if (!deleted && c_->cursorPos > 0 && table[c_->cursorPos - 1].objectId == 30) {
              deleted = true;
              EXPECT_EQ(c_->DeleteRow(42), zav::kRowDone);
            }
          });
          c_->rowTest = nullptr;
          c_->fixedTest = nullptr;
          c_->stepOverTurnedDown = 0;
          EXPECT_EQ(walks[fixed].last, zav::kNoMoreRows);
          EXPECT_EQ(c_->Commit(), 1);
          c_->CloseHandles();
        }
        EXPECT_TRUE(walks[1] == walks[0]);
        EXPECT_EQ(walks[1].entries.size(), count >= 42 ? count - 1 : count);
      }
    }
  }
}

// A walk of more rows than the result table first holds grows it step by
// step, by rows and by pages: every row, built or turned down, keeps its
// entry, in the walk's order.
TEST_F(PagedWalkTest, TheResultTableGrowsUnderAWalkAndKeepsEveryEntry) {
  CommittedList(1);
  EXPECT_EQ(WalkOnce(0).rows.size(), 3u);
  EXPECT_EQ(c_->Commit(), 1);
  c_->CloseHandles();
  const uint32_t count = 2 * zav::kResultTableStep + 1;
  for (uint8_t paged = 0; paged < 2; ++paged) {
    CommittedList(count);
    c_->rowTest = TurnDownUnlessThird;
    const GivenRows walk = WalkOnce(paged);
    c_->rowTest = nullptr;
    EXPECT_EQ(walk.last, zav::kNoMoreRows);
    EXPECT_EQ(c_->resultCapacity, 3 * zav::kResultTableStep);
    ASSERT_EQ(walk.entries.size(), count);
    for (uint32_t i = 0; i < count; ++i) ASSERT_EQ(walk.entries[i], i + 1) << int{paged} << " " << i;
    // The entries past the walk's are zero up to the capacity.
    const auto* table = static_cast<const zav::ResultEntry*>(c_->results);
    for (uint64_t i = c_->cursorPos; i < c_->resultCapacity; ++i) {
      ASSERT_TRUE(table[i].objectId == 0 && table[i].templ == nullptr) << int{paged} << " " << i;
    }
    EXPECT_EQ(c_->Commit(), 1);
    c_->CloseHandles();
  }
}

// A read by id with no walk open gives the memory of the table past its
// first step back to the host, once after each walk: the table keeps its
// block, room and count (the read restores the count), the entries past
// the first step read zero, and a walk grows it again in place. A walk
// still open keeps every entry.
TEST_F(PagedWalkTest, AReadByIdAfterAWalkOfManyRowsGivesBackTheTablePastItsFirstStep) {
  const uint32_t count = 2 * zav::kResultTableStep + 1;
  CommittedList(count);
  const uint64_t host = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  auto resident = [&](const zav::ResultEntry* table) {
    const uint64_t past = (reinterpret_cast<uint64_t>(table + zav::kResultTableStep) + host - 1) & ~(host - 1);
    const uint64_t end = reinterpret_cast<uint64_t>(table + 3 * zav::kResultTableStep) & ~(host - 1);
    std::vector<unsigned char> in((end - past) / host);
    EXPECT_EQ(mincore(reinterpret_cast<void*>(past), end - past, in.data()), 0);
    uint64_t n = 0;
    for (unsigned char r : in) n += r & 1;
    return n;
  };
  const auto* table = static_cast<const zav::ResultEntry*>(nullptr);
  for (uint8_t paged = 0; paged < 2; ++paged) {
    SCOPED_TRACE(testing::Message() << "paged " << int{paged});
    ASSERT_EQ(WalkOnce(paged).last, zav::kNoMoreRows);
    ASSERT_EQ(c_->resultCapacity, 3 * zav::kResultTableStep);
    if (table != nullptr) {
      EXPECT_EQ(c_->results, table);
    }
    table = static_cast<const zav::ResultEntry*>(c_->results);
    EXPECT_GT(resident(table), 0u);
    const uint64_t room = c_->resultRoom;
    uint32_t id = 7;
    ASSERT_EQ(c_->ReadRowAt(0, &id, nullptr), zav::kRowDone);
    EXPECT_EQ(c_->results, table);
    EXPECT_EQ(c_->resultRoom, room);
    EXPECT_EQ(c_->resultCapacity, 3 * zav::kResultTableStep);
    EXPECT_EQ(c_->cursorPos, count);
    EXPECT_EQ(table[0].objectId, 7u);
    EXPECT_EQ(resident(table), 0u);
    EXPECT_EQ(table[2 * zav::kResultTableStep].objectId, 0u);
    EXPECT_EQ(table[zav::kResultTableStep - 1].objectId, zav::kResultTableStep);
  }
  // A walk still open past its first step keeps every entry.
  zav::Variant cell = {0, 0, 0};
  uint32_t id = 0;
  uint64_t position = 0;
  ASSERT_EQ(c_->FirstRow(reinterpret_cast<uint64_t>(&cell), &id, nullptr), zav::kRowDone);
  for (uint32_t i = 1; i <= zav::kResultTableStep + 5; ++i) {
    ASSERT_EQ(c_->NextRow(reinterpret_cast<uint64_t>(&cell), &position, &id, nullptr), zav::kRowDone);
  }
  ASSERT_NE(c_->cursor, nullptr);
  const uint64_t walked = c_->cursorPos;
  uint32_t by = 9;
  ASSERT_EQ(c_->ReadRowAt(0, &by, nullptr), zav::kRowDone);
  EXPECT_EQ(c_->cursorPos, walked);
  EXPECT_EQ(table[walked - 1].objectId, id);
  EXPECT_GT(resident(table), 0u);
  if ((cell.type & zav::kVariantTypeMask) == zav::kTypeObject && cell.value != 0) (void)ReleaseVarObj(&cell.value);
}

// A walk by pages that goes far past the list's count, as round a damaged
// link, ends as a failure on the row a walk by rows ends on.
TEST_F(PagedWalkTest, AWalkByPagesEndsFarPastTheListsCountWhereAWalkByRowsEnds) {
  CommittedList(1100);
  GivenRows walks[2];
  for (uint8_t paged = 0; paged < 2; ++paged) {
    zav::storeErrorCode = 0;
    // The count as a damaged header would give it, once the first row is read.
    walks[paged] = WalkOnce(paged, [&](uint64_t given) {
      if (given == 1) c_->listHandle->NextObjId = 1;
    });
    EXPECT_EQ(walks[paged].last, zav::kRowFailed);
    EXPECT_EQ(zav::storeErrorCode, 30);
    EXPECT_EQ(c_->cursor, nullptr);
  }
  EXPECT_LT(walks[0].rows.size(), 3u * 1100);
  EXPECT_TRUE(walks[1] == walks[0]);
}

// The syncs of the store file, counted through the store's hook: those of
// the committing thread and those of any other (the finisher's).
std::atomic<int> ownSyncs{0};
std::atomic<int> otherSyncs{0};
std::thread::id committer;
void CountSync() { (std::this_thread::get_id() == committer ? ownSyncs : otherSyncs).fetch_add(1); }

// A commit is on disk when it is reported so: the committing thread syncs
// the transaction's pages before its outcome and the outcome before it
// queues the commit, and the finisher syncs the records it rewrote before
// the commit counts as finished; a statement transaction and a script
// transaction alike.
TEST_F(CollectionTest, EveryCommitIsSyncedBeforeItCountsAsWritten) {
  struct Case {
    const char* name;
    bool script;
  };
  for (const Case& k : {Case{"statement transaction", false}, Case{"script transaction", true}}) {
    SCOPED_TRACE(k.name);
    const int64_t id = NewList();
    committer = std::this_thread::get_id();
    zav::g_UlmarAfterSync = &CountSync;
    for (uint32_t i = 0; i < 3; ++i) {
      if (k.script) {
        ASSERT_EQ(zav::CvnTxnBegin(1), 1);
      }
      ASSERT_EQ(c_->OpenListForRead(id), 1);
      AddRows({i});
      const int own = ownSyncs.load();
      const int other = otherSyncs.load();
      const uint64_t from = store_->QueuedCommitCount();
      EXPECT_EQ(k.script ? zav::CvnTxnCommit() : c_->Commit(), 1);
      const uint64_t to = store_->QueuedCommitCount();
      EXPECT_EQ(to, from + 1);
      EXPECT_GE(ownSyncs.load() - own, 2) << i;
      ASSERT_EQ(store_->WaitCommitDone(from, to), 1);
      EXPECT_EQ(store_->IsCommitDurable(from, to), 1);
      EXPECT_GE(otherSyncs.load() - other, 1) << i;
      c_->CloseHandles();
    }
    zav::g_UlmarAfterSync = nullptr;
  }
}

// A statement whose transaction ends without waiting for the finisher
// (rolled back here, or committed once its mode no longer asked to wait)
// ends the finisher's registration with it: a report of that transaction
// that comes late, on the finisher's thread, as the statement's thread
// gives the next statement its mode, wakes nothing. (Before, the
// registration outlived the transaction: the report found the new mode and
// posted the commit semaphore, so the next commit's wait passed before its
// own write; and the mode it read was written outside the lock.)
TEST_F(CollectionTest, ALateReportOfAnEndedTransactionWakesNoLaterWait) {
  c_->txnMode = zav::TxnWaitForEnd;
  ASSERT_EQ(c_->OpenListForRead(NewList()), 1);
  ASSERT_EQ(c_->waitStore, store_);
  const uint64_t ended = c_->transId;
  ASSERT_EQ(c_->Rollback(), 1);
  std::atomic<int> go{0};  // relaxed on purpose: it orders nothing the sanitizer would see
  std::thread finisher([&] {
    while (go.load(std::memory_order_relaxed) == 0) std::this_thread::yield();
    zav::CommitDoneCallback(store_, static_cast<int64_t>(ended), 1);
  });
  c_->SetTxnMode(zav::TxnWaitForEnd);  // the next statement's
  go.store(1, std::memory_order_relaxed);
  finisher.join();
  const auto* sem = reinterpret_cast<const zav::CeSemaphore*>(c_->commitSem);
  EXPECT_EQ(sem->CountSem.value, 0u) << "the next commit's wait would pass at once";
  c_->txnMode = zav::TxnNormal;
}

// A statement of a script transaction that asks to wait for the write
// after the transaction began has no registration for the finisher to
// wake: its commit waits for the store's own count and ends.
TEST_F(CollectionTest, AWaitAskedForAfterTheStartStillEnds) {
  ASSERT_EQ(zav::CvnTxnBegin(1), 1);
  ASSERT_EQ(c_->OpenListForRead(NewList()), 1);
  AddRows({1, 2});
  c_->txnMode = zav::TxnWaitForEnd;
  EXPECT_EQ(c_->waitStore, nullptr);
  EXPECT_EQ(c_->Commit(), 1);
  EXPECT_EQ(store_->PendingCommitCount(), 0u);
  EXPECT_EQ(c_->txnMode, zav::TxnNormal);
  EXPECT_EQ(zav::CvnTxnCommit(), 0);  // nothing left open
}

}  // namespace

namespace {

// A thread never waits for a gate it holds itself, and a statement outside
// a script transaction that finds the root bound to another transaction
// starts none.
TEST_F(CollectionTest, NoWaitForOnesOwnGateNorAForeignBinding) {
  zav::ScriptTxnGate.gateOwner = CurThreadId();
  zav::ScriptTxnGate.gateActive = 1;
  EXPECT_EQ(zav::CvnTxnForeignGateWait(), 0);
  ASSERT_EQ(c_->OpenRoot(), 1);
  zav::TransactionRecord* other = nullptr;
  int64_t number = 0;
  ASSERT_EQ(store_->StartTransaction(&other, &number), 5);
  ASSERT_EQ(store_->BindHandle(c_->rootHandle, other), 5);
  int64_t r = -1;
  EXPECT_EQ(zav_test::Capture(1, [&] { r = c_->Prepare(); }), "");
  EXPECT_EQ(r, 1);
  EXPECT_EQ(c_->trans, nullptr);
  EXPECT_EQ(c_->autoCommit, 1);
  c_->rootHandle->Binding = nullptr;
  EXPECT_EQ(store_->RollbackTransaction(other), 5);
}

// A transaction a faulted thread left is rolled back only on its own
// store; on another the record stays for that store's next step.
TEST_F(CollectionTest, AFaultedThreadsTransactionIsRolledBackOnItsStoreOnly) {
  ASSERT_EQ(zav::CvnTxnBegin(0), 1);
  zav::TransactionRecord* left = c_->trans;
  ASSERT_NE(left, nullptr);
  zav::ReleaseFaultedTxnGate();
  EXPECT_EQ(zav::FaultTxnRecord.faultClaim, 1u);
  EXPECT_EQ(zav::ScriptTxnGate.gateActive, 0u);
  EXPECT_EQ(zav::inScriptTxn, 0);
  zav::TUlmarHL* elsewhere = store_ + 1;  // never dereferenced
  zav::FaultTxnRecord.faultStore = elsewhere;
  EXPECT_EQ(zav::CvnTxnRollbackAfterFault(), 0);
  EXPECT_EQ(zav::FaultTxnRecord.faultClaim, 1u);
  EXPECT_EQ(c_->trans, left);
  zav::FaultTxnRecord.faultStore = store_;
  int64_t r = 0;
  const std::string err = zav_test::Capture(2, [&] { r = zav::CvnTxnRollbackAfterFault(); });
  EXPECT_EQ(r, 1);
  EXPECT_EQ(err, "[CVNTXN] rolled back the cvn_txn left open by a recovered fault (tid " +
                     std::to_string(CurThreadId()) + ")\n");
  EXPECT_EQ(c_->trans, nullptr);
  EXPECT_EQ(c_->rootHandle->Binding, nullptr);
  EXPECT_EQ(zav::FaultTxnRecord.faultClaim, 0u);
  EXPECT_EQ(zav_test::Capture(2, [&] { r = zav::CvnTxnRollbackAfterFault(); }), "");
  EXPECT_EQ(r, 0);
}

// The faulted thread's end drops its connection and, with it, the
// collection the record names: the transaction is rolled back then, and
// the record ends. (Before, the record outlived the collection, and the
// next step on the store read the freed collection to roll it back.)
TEST_F(CollectionTest, AFaultedThreadsTransactionIsRolledBackWhenItsCollectionGoes) {
  ASSERT_EQ(zav::CvnTxnBegin(0), 1);
  ASSERT_NE(c_->trans, nullptr);
  zav::ReleaseFaultedTxnGate();
  ASSERT_EQ(zav::FaultTxnRecord.faultClaim, 1u);
  ASSERT_EQ(zav::FaultTxnRecord.faultCollection, c_);
  zav::curConnection->collection = nullptr;
  const std::string err = zav_test::Capture(2, [&] { zav::DeleteCollection(c_, store_); });
  c_ = nullptr;
  EXPECT_EQ(err, "[CVNTXN] rolled back the cvn_txn left open by a recovered fault (tid " +
                     std::to_string(CurThreadId()) + ")\n");
  EXPECT_EQ(zav::FaultTxnRecord.faultClaim, 0u);
  EXPECT_EQ(zav::FaultTxnRecord.faultCollection, nullptr);
  EXPECT_EQ(zav::FaultTxnRecord.faultTrans, nullptr);
  int64_t r = 1;
  EXPECT_EQ(zav_test::Capture(2, [&] { r = zav::CvnTxnRollbackAfterFault(); }), "");
  EXPECT_EQ(r, 0);
  // Another collection's deletion leaves a record that names another one.
  zav::TCollection* other = zav::CurrentCollection(1);
  ASSERT_NE(other, nullptr);
  zav::FaultTxnRecord = {nullptr, store_, other, 1};
  zav::curConnection->collection = nullptr;
  zav::TCollection* lone = zav::NewCollection();
  zav::DeleteCollection(lone, store_);
  EXPECT_EQ(zav::FaultTxnRecord.faultClaim, 1u);
  EXPECT_EQ(zav::FaultTxnRecord.faultCollection, other);
  zav::FaultTxnRecord = {nullptr, nullptr, nullptr, 0};
  zav::curConnection->collection = other;
  c_ = other;
}

// Two threads that fault at once: the second one, faulting while the
// first has written its record's words but not published them, finds the
// record taken and leaves it, so the record published is the first one's
// whole. (A thread that looked at the record's state and then wrote its
// words put them among the other thread's.)
zav::TCollection* g_secondFaulted = nullptr;
zav::TUlmarHL* g_secondStore = nullptr;
uint64_t g_claimSeenBySecond = ~uint64_t{0};

std::thread::id g_firstFaulted;

void FaultOnAnotherThread(int where) {
  if (where != 0 || std::this_thread::get_id() != g_firstFaulted) return;
  std::thread second([] {
    zav::StoreConnection conn{};
    conn.store = g_secondStore;
    conn.collection = g_secondFaulted;
    zav::curConnection = &conn;
    zav::inScriptTxn = 1;
    zav::ReleaseFaultedTxnGate();
    g_claimSeenBySecond = zav::FaultTxnRecord.faultClaim;
    zav::curConnection = nullptr;
  });
  second.join();
}

TEST_F(CollectionTest, TwoThreadsThatFaultAtOnceLeaveOneWholeRecord) {
  ASSERT_EQ(zav::CvnTxnBegin(0), 1);
  zav::TransactionRecord* left = c_->trans;
  ASSERT_NE(left, nullptr);
  zav::TCollection* saved = zav::curConnection->collection;
  zav::curConnection->collection = nullptr;
  zav::TCollection* other = zav::NewCollection();
  zav::curConnection->collection = saved;
  other->trans = reinterpret_cast<zav::TransactionRecord*>(0x10000);  // never dereferenced
  g_secondFaulted = other;
  g_secondStore = store_ + 1;  // never dereferenced
  g_firstFaulted = std::this_thread::get_id();
  zav::FaultRecordHookForTest(&FaultOnAnotherThread);
  zav::ReleaseFaultedTxnGate();
  zav::FaultRecordHookForTest(nullptr);
  EXPECT_EQ(g_claimSeenBySecond, zav::kFaultRecordWriting);
  EXPECT_EQ(zav::FaultTxnRecord.faultClaim, zav::kFaultRecordPublished);
  EXPECT_EQ(zav::FaultTxnRecord.faultTrans, left);
  EXPECT_EQ(zav::FaultTxnRecord.faultStore, store_);
  EXPECT_EQ(zav::FaultTxnRecord.faultCollection, c_);
  int64_t r = 0;
  (void)zav_test::Capture(2, [&] { r = zav::CvnTxnRollbackAfterFault(); });
  EXPECT_EQ(r, 1);
  EXPECT_EQ(c_->trans, nullptr);
  other->trans = nullptr;
  zav::curConnection->collection = nullptr;
  zav::DeleteCollection(other, store_);
  zav::curConnection->collection = saved;
}

// A look at the published record and the claim of it are two steps: a
// record of another store that took its place between them (the first
// one rolled back by another thread, a second thread's fault published)
// is published again as it was, not rolled back through this thread's
// store nor dropped. (The claim went on with the store the look had seen,
// and the rollback ended the other store's record unrolled.)
zav::FaultTxnRecordWords g_replacement = {};

void ReplaceThePublishedRecord(int where) {
  if (where == 1) zav::FaultTxnRecord = g_replacement;
}

TEST_F(CollectionTest, ARecordThatTookTheLookedAtOnesPlaceIsLeftWhole) {
  zav::TCollection* saved = zav::curConnection->collection;
  zav::curConnection->collection = nullptr;
  zav::TCollection* other = zav::NewCollection();
  zav::curConnection->collection = saved;
  // The other collection's transaction is not this store's to follow: the
  // collection is left without one, so no rollback can reach it here.
  auto* trans = reinterpret_cast<zav::TransactionRecord*>(0x10000);
  g_replacement = {trans, store_ + 1, other, zav::kFaultRecordPublished};
  zav::FaultTxnRecord = {nullptr, store_, c_, zav::kFaultRecordPublished};
  zav::FaultRecordHookForTest(&ReplaceThePublishedRecord);
  int64_t r = 1;
  const std::string err = zav_test::Capture(2, [&] { r = zav::CvnTxnRollbackAfterFault(); });
  zav::FaultRecordHookForTest(nullptr);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(err, "");
  EXPECT_EQ(zav::FaultTxnRecord.faultClaim, zav::kFaultRecordPublished);
  EXPECT_EQ(zav::FaultTxnRecord.faultTrans, trans);
  EXPECT_EQ(zav::FaultTxnRecord.faultStore, store_ + 1);
  EXPECT_EQ(zav::FaultTxnRecord.faultCollection, other);
  zav::FaultTxnRecord = {nullptr, nullptr, nullptr, zav::kFaultRecordFree};
  zav::curConnection->collection = nullptr;
  zav::DeleteCollection(other, store_);
  zav::curConnection->collection = saved;
}

}  // namespace

namespace {

// A commit that queued a write records its range: the last number is the
// store's queued count, and it reads as written once the commit returned.
TEST_F(CollectionTest, AScriptCommitRecordsItsRangeAndReadsDurable) {
  ASSERT_EQ(zav::CvnTxnBegin(1), 1);
  ASSERT_EQ(c_->OpenListForRead(NewList()), 1);
  AddRows({1, 2});
  const uint64_t before = store_->QueuedCommitCount();
  ASSERT_EQ(zav::CvnTxnCommit(), 1);
  const uint64_t after = store_->QueuedCommitCount();
  ASSERT_GT(after, before);
  EXPECT_EQ(zav::lastCommitNumber, after);
  EXPECT_EQ(zav::commitRing.count, 1u);
  EXPECT_EQ(zav::commitRing.lastNumbers[0], after);
  EXPECT_EQ(zav::commitRing.beforeNumbers[0], before);
  EXPECT_EQ(zav::CvnTxnDurable(after), 1);
  EXPECT_EQ(zav::CvnTxnDurable(0), 1);
  // A number the finisher has not reached yet.
  EXPECT_EQ(zav::CvnTxnDurable(after + 1000), 2);
  // A commit that queues nothing leaves the last number at 0; an abort
  // leaves it as it was.
  ASSERT_EQ(zav::CvnTxnBegin(0), 1);
  EXPECT_EQ(zav::CvnTxnCommit(), 1);
  EXPECT_EQ(zav::lastCommitNumber, 0u);
  EXPECT_EQ(zav::commitRing.count, 1u);
  zav::lastCommitNumber = 9;
  ASSERT_EQ(zav::CvnTxnBegin(0), 1);
  EXPECT_EQ(zav::CvnTxnAbort(), 1);
  EXPECT_EQ(zav::lastCommitNumber, 9u);
  // Without a store nothing reads as written but 0.
  zav::StoreConnection* saved = zav::curConnection;
  zav::curConnection = nullptr;
  EXPECT_EQ(zav::CvnTxnDurable(after), 0);
  EXPECT_EQ(zav::CvnTxnDurable(0), 1);
  zav::curConnection = saved;
}

// The ring keeps the 64 latest ranges: the 65th takes the first one's index.
TEST_F(CollectionTest, TheCommitRingKeepsTheLatestRanges) {
  for (uint64_t k = 1; k <= 65; ++k) zav::CvnTxnRecordCommit(10 * k, 10 * k + 5);
  EXPECT_EQ(zav::commitRing.count, 65u);
  EXPECT_EQ(zav::commitRing.lastNumbers[0], 655u);
  EXPECT_EQ(zav::commitRing.beforeNumbers[0], 650u);
  EXPECT_EQ(zav::commitRing.lastNumbers[1], 25u);
  EXPECT_EQ(zav::lastCommitNumber, 655u);
  zav::CvnTxnRecordCommit(7, 7);  // nothing queued
  EXPECT_EQ(zav::lastCommitNumber, 0u);
  EXPECT_EQ(zav::commitRing.count, 65u);
}

// The fault release frees only a gate its own thread holds.
TEST_F(CollectionTest, TheFaultReleaseLeavesAnotherThreadsGate) {
  zav::ScriptTxnGate.gateOwner = CurThreadId() + 1;
  zav::ScriptTxnGate.gateActive = 1;
  zav::inScriptTxn = 1;
  zav::scriptTxnExplicit = 1;
  zav::ReleaseFaultedTxnGate();
  EXPECT_EQ(zav::inScriptTxn, 0);
  EXPECT_EQ(zav::scriptTxnExplicit, 0);
  EXPECT_EQ(zav::ScriptTxnGate.gateActive, 1u);
  EXPECT_EQ(zav::ScriptTxnGate.gateOwner, CurThreadId() + 1);
  EXPECT_EQ(zav::FaultTxnRecord.faultClaim, 0u);  // no store transaction was open
}

// Another thread's statement waits while this thread holds the gate and
// goes on once the transaction ended; a second begin changes nothing.
TEST_F(CollectionTest, AnotherThreadWaitsForTheGateUntilTheCommit) {
  ASSERT_EQ(zav::CvnTxnBegin(1), 1);
  EXPECT_EQ(zav::CvnTxnBegin(1), 0);
  EXPECT_EQ(zav::inScriptTxn, 1);
  EXPECT_EQ(zav::ScriptTxnGate.gateOwner, CurThreadId());
  std::atomic<int> started{0};
  std::atomic<int> committing{0};
  int sawCommit = -1;
  uint64_t gateAfter = 1;
  std::thread other([&] {
    started.store(1);
    (void)zav::CvnTxnForeignGateWait();
    sawCommit = committing.load();
    gateAfter = zav::ScriptTxnGate.gateActive;
  });
  while (started.load() == 0) std::this_thread::yield();
  committing.store(1);
  EXPECT_EQ(zav::CvnTxnCommit(), 1);
  other.join();
  EXPECT_EQ(sawCommit, 1);
  EXPECT_EQ(gateAfter, 0u);
}

}  // namespace
