// Access records of the store's high level: sub-lists opened by page below
// a root and below each other, the counting of their handles, the shared
// semaphores of one page, cursor copies, bindings to transactions, the
// lazily made sub-list that gets its atom, and the list and object locks
// across threads.
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "memory/memory.h"
#include "store/store.h"
#include "tests/fd_capture.h"
#include "tests/store/object_test_util.h"
#include "tests/store/store_test_util.h"

namespace {

using zav::AccessRecord;
using zav::ListHandle;
using zav::ObjectCursor;
using zav::TUlmarHL;

const uint32_t kRootId[4] = {0x51, 0x52, 0x53, 0x54};
// All bits set. As a gate it asks for a list that has no page yet, and a record's Page pointer
// holds the same value until the page is made, so Page has to be compared with it before it is
// dereferenced.
constexpr uint64_t kNone = ~uint64_t{0};

// The memcpy leaves the terminator alone: for a text of 5 bytes, 6 are requested with a fill of 0
// and 5 are copied over them. The block goes into StorePath, and the tests do not free it
// themselves.
char* HeapCopy(const std::string& s) {
  auto* p = static_cast<char*>(AllocSFill(static_cast<int64_t>(s.size() + 1), 0));
  std::memcpy(p, s.data(), s.size());
  return p;
}

// A test body starts with a created store that has the one root kRootId and one handle on it,
// root_, so the root record's Counter stands at 1. A test that closes root_ itself must set it to
// nullptr, or TearDown closes it a second time.
class AccessTest : public zav_test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    store_ = TUlmarHL::New();
    ASSERT_NE(store_, nullptr);
    store_->StorePath = HeapCopy(log_);
    ASSERT_EQ(store_->Create(Path("db.ulm").c_str(), kRootId), 5);
    // OpenRootHandle takes the record from a handle it is given, and none is open yet. A handle on
    // the stack with just Access set serves for this one call.
    ListHandle seed = {};
    seed.Access = &store_->RootList->RootAccess;
    ASSERT_EQ(store_->OpenRootHandle(&seed, &root_), 5);
  }
  // Goes from the inside out: the root handle, then the file, then the store object, then the base
  // fixture. The null checks let a test close the handle or the store early, or stop in SetUp,
  // without a second close here.
  void TearDown() override {
    if (store_ != nullptr) {
      if (root_ != nullptr) {
        EXPECT_EQ(store_->CloseRootHandle(root_), 5);
      }
      if (store_->File != nullptr) {
        EXPECT_EQ(store_->Close(), 5);
      }
      TUlmarHL::Destroy(store_);
    }
    StoreTest::TearDown();
  }
  // A new atom of the store to open as a sub-list.
  uint64_t NewAtom() {
    // Gate 0 means that no atom was made. The check marks the test as failed but does not stop it,
    // so the caller still receives the 0.
    const uint64_t gate = store_->File->CreateAtom(1, 1, 0, nullptr);
    EXPECT_NE(gate, 0u);
    return gate;
  }
  zav::SharedSemEntry* SharedEntry(uint64_t page) {
    // This must fold the page number exactly as the store does when it enters it in the 1024
    // buckets, or the lookup misses an entry that exists. Page 5 falls in bucket 5; page 131072 (1
    // << 17) has no low bits of its own, but its shift by 17 gives 1, so it falls in bucket 1.
    const uint64_t bucket = ((page ^ (page >> 17)) ^ (page >> 33)) & 1023;
    // Different pages can fall in one bucket, so the chain is walked and the full page number
    // compared.
    for (auto* e = static_cast<zav::SharedSemEntry*>(store_->SharedSemTable[bucket]); e != nullptr; e = e->Next) {
      if (e->Page == page) return e;
    }
    return nullptr;
  }
  // A cursor on an object of the root list, as the cursor opens leave it.
  ObjectCursor* NewCursor(uint32_t objNum) {
    // Nodes are allocated by a kind number: 5 for a cursor, 3 for a list handle. UlmarNodeFree has
    // to be given the same number again. The cursor is filled by hand and not entered in its
    // record's Cursors chain.
    auto* c = static_cast<ObjectCursor*>(zav::UlmarNodeAlloc(5));
    c->ObjNum = objNum;
    c->Owner = root_;
    // Each call overwrites StoreHandle_. A test that makes two cursors must save the first page
    // handle before the second call, since freeing a cursor does not close the page handle and the
    // test has to do it.
    StoreHandle_ = store_->File->OpenObject(store_->Root()->RootListGate, nullptr);
    c->Pointer = store_->File->NewPointer(StoreHandle_);
    return c;
  }

  // An object with one LIST field in the root list, through a handle of
  // its own that has the root's page.
  ObjectCursor* InsertHolder() {
    // The caller has three things to give back, in this order: the cursor returned, the
    // transaction that holderList_ is bound to, and holderList_ itself.
    holderList_ = store_->OpenRoot(kRootId);
    EXPECT_NE(holderList_, nullptr);
    return zav_test::InsertHolderObject(store_, holderList_);
  }
  // The value of the holder's LIST field as stored.
  uint64_t HeldGate(ObjectCursor* holder) {
    // The read moves a copy of the pointer, so the holder's cursor stays where it was and can be
    // used again.
    zav::StorePointer* p = store_->File->CopyPointer(holder->Pointer);
    uint64_t gate = 0;
    EXPECT_EQ(store_->File->SkipForward(p, sizeof(zav::ObjectRecord) + 12), 5);
    EXPECT_EQ(store_->File->ReadBytes(p, &gate, 8), 5);
    (void)store_->File->ReleasePointer(p);
    return gate;
  }

  TUlmarHL* store_ = nullptr;
  ListHandle* root_ = nullptr;
  ListHandle* holderList_ = nullptr;
  zav::StoreHandle* StoreHandle_ = nullptr;
};

// The second open finds the record of the first by its gate under the same parent. A handle is
// only a counted reference to that record, and the record leaves the parent's chain with the last
// of them.
TEST_F(AccessTest, OneSubListOpenedTwiceIsOneRecordCountedTwice) {
  const uint64_t gate = NewAtom();
  ListHandle* a = store_->OpenSubListHandle(root_, gate, nullptr, 1);
  ListHandle* b = store_->OpenSubListHandle(root_, gate, nullptr, 1);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  AccessRecord* r = a->Access;
  EXPECT_EQ(b->Access, r);
  EXPECT_EQ(r->Counter, 2u);
  EXPECT_EQ(r->SemKey, gate);
  EXPECT_EQ(r->Parent, &store_->RootList->RootAccess);
  EXPECT_EQ(r->Root, store_->RootList);
  ASSERT_NE(SharedEntry(gate), nullptr);
  // References counts records, not handles: two handles are open here, but they share one record.
  EXPECT_EQ(SharedEntry(gate)->References, 1u);

  EXPECT_EQ(store_->CloseHandle(a), 5);
  EXPECT_EQ(store_->RootList->RootAccess.Children, r);
  // r may be read here because b still holds it. After the next close it must not be touched, so
  // the checks turn to the parent's chain and the semaphore table.
  EXPECT_EQ(r->Counter, 1u);
  EXPECT_EQ(store_->CloseHandle(b), 5);
  EXPECT_EQ(store_->RootList->RootAccess.Children, nullptr);
  EXPECT_EQ(SharedEntry(gate), nullptr);
}

// Records are kept per parent, semaphores per page. One page reached by two ways therefore has two
// records, each with its own count, but a single semaphore, which is what makes a lock taken by
// one way hold for the other.
TEST_F(AccessTest, TwoParentsOfOnePageShareItsSemaphoreUntilTheLastRecordGoes) {
  const uint64_t outer = NewAtom();
  const uint64_t inner = NewAtom();
  ListHandle* mid = store_->OpenSubListHandle(root_, outer, nullptr, 1);
  ASSERT_NE(mid, nullptr);
  ListHandle* viaRoot = store_->OpenSubListHandle(root_, inner, nullptr, 1);
  ListHandle* viaMid = store_->OpenSubListHandle(mid, inner, nullptr, 1);
  ASSERT_NE(viaRoot, nullptr);
  ASSERT_NE(viaMid, nullptr);
  EXPECT_NE(viaRoot->Access, viaMid->Access);
  EXPECT_EQ(viaRoot->Access->Semaphore, viaMid->Access->Semaphore);
  ASSERT_NE(SharedEntry(inner), nullptr);
  EXPECT_EQ(SharedEntry(inner)->References, 2u);

  // A list with a sub-list open below it stays as it is.
  EXPECT_EQ(store_->CloseHandle(mid), 25);
  // The refused close has changed nothing: the handle is still valid and has to be closed again
  // once viaMid is gone, as the end of the test does.
  EXPECT_EQ(mid->Access->Counter, 1u);
  EXPECT_EQ(mid->Access->Children, viaMid->Access);

  EXPECT_EQ(store_->CloseHandle(viaRoot), 5);
  ASSERT_NE(SharedEntry(inner), nullptr);
  // The first record gives back its reference while the second still uses the semaphore. The entry
  // may leave the table only when the count drops from 1 to 0.
  EXPECT_EQ(SharedEntry(inner)->References, 1u);
  EXPECT_EQ(store_->CloseHandle(viaMid), 5);
  EXPECT_EQ(SharedEntry(inner), nullptr);
  EXPECT_EQ(store_->CloseHandle(mid), 5);
  EXPECT_EQ(store_->RootList->RootAccess.Children, nullptr);
}

TEST_F(AccessTest, GatesBeyondFortyBitsAreRefusedAndNoPageGivesALazyRecord) {
  // The smallest gate that needs a forty-first bit. It is refused with 3 before a record is
  // linked, so the parent's chain stays empty.
  EXPECT_EQ(store_->OpenSubListHandle(root_, uint64_t{1} << 40, nullptr, 1), nullptr);
  EXPECT_EQ(zav::LastStoreError, 3);
  EXPECT_EQ(store_->RootList->RootAccess.Children, nullptr);

  // kNone is far above the forty-bit limit too, but it is the agreed value for "no page yet" and
  // gets a record instead of a refusal.
  ListHandle* lazy = store_->OpenSubListHandle(root_, kNone, nullptr, 3);
  ASSERT_NE(lazy, nullptr);
  EXPECT_EQ(reinterpret_cast<uint64_t>(lazy->Access->Page), kNone);
  EXPECT_EQ(lazy->Access->Lazy, 1u);
  // A record with a page has its gate as SemKey. Without a page the key is 0, yet the record has a
  // semaphore, so it can be locked before its page is made.
  EXPECT_EQ(lazy->Access->SemKey, 0u);
  EXPECT_NE(lazy->Access->Semaphore, 0u);
  EXPECT_EQ(store_->CloseHandle(lazy), 5);

  // A gate on no page of the store fails with the store base's reason.
  UlmarLastStatus = 0;
  // The gate is within forty bits, so the open gets past the range check and fails when the page
  // is looked for. UlmarLastStatus was cleared first, so that the equality below speaks of this
  // call and not of an older failure.
  EXPECT_EQ(store_->OpenSubListHandle(root_, 0xFFFFFF, nullptr, 1), nullptr);
  EXPECT_NE(zav::LastStoreError, 0);
  EXPECT_EQ(zav::LastStoreError, UlmarLastStatus);
  EXPECT_EQ(store_->RootList->RootAccess.Children, nullptr);
}

// The search for an existing record walks the Children chain. Neither of the two records matches
// gate 77 and they point at each other, so without a limit the walk would never reach an end, with
// the store's semaphore held.
TEST_F(AccessTest, ACyclicChildChainEndsTheOpenWithItsMessage) {
  AccessRecord a = {};
  AccessRecord b = {};
  a.Page = reinterpret_cast<zav::StoreHandle*>(kNone);
  b.Page = reinterpret_cast<zav::StoreHandle*>(kNone);
  a.Next = &b;
  b.Next = &a;
  AccessRecord* root = &store_->RootList->RootAccess;
  root->Children = &a;
  // Descriptor 2 is standard error, where the message is written. The open has to return null as
  // well as print.
  const std::string err = zav_test::Capture(2, [&] {
    EXPECT_EQ(store_->OpenSubListHandle(root_, 77, nullptr, 1), nullptr);
  });
  // The two records live on the stack. They must be off the chain before any further open or close
  // walks it, and before TearDown closes the root handle.
  root->Children = nullptr;
  EXPECT_EQ(err,
            "TUlmarHL::GetAccess: CYCLE/overlong SubList chain (GateNum=77) -- aborting to avoid hSem-held "
            "livelock\n");
  // hSem was given back: the next open goes through.
  ListHandle* h = store_->OpenSubListHandle(root_, NewAtom(), nullptr, 1);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(store_->CloseHandle(h), 5);
}

// A duplicate raises the count of the record as a second open would, but what a handle caches for
// itself is not carried over.
TEST_F(AccessTest, ADuplicateSharesTheRecordButNotTheCachedIndexPage) {
  const uint64_t gate = NewAtom();
  ListHandle* a = store_->OpenSubListHandle(root_, gate, nullptr, 1);
  ASSERT_NE(a, nullptr);
  // Set by hand, so that there is a cached page the duplicate could wrongly take. With the pointer
  // in both handles, two owners would name one page handle, and closing the first would leave the
  // second with a stale pointer.
  a->IndexPage = store_->File->OpenObject(NewAtom(), nullptr);
  ASSERT_NE(a->IndexPage, nullptr);
  ListHandle* copy = nullptr;
  ASSERT_EQ(store_->DuplicateHandle(a, &copy), 5);
  EXPECT_EQ(copy->Access, a->Access);
  EXPECT_EQ(a->Access->Counter, 2u);
  EXPECT_EQ(copy->IndexPage, nullptr);
  AccessRecord* r = a->Access;
  EXPECT_EQ(store_->CloseHandle(a), 5);
  EXPECT_EQ(r->Counter, 1u);
  EXPECT_EQ(store_->CloseHandle(copy), 5);
  EXPECT_EQ(store_->RootList->RootAccess.Children, nullptr);
}

// A new root handle is linked in at the front of the node's doubly linked chain, and closing it
// must mend both directions: root_ becomes the front again and loses its PrevInRoot.
TEST_F(AccessTest, RootHandlesAreChainedOnTheRootAndCountedOnItsRecord) {
  ListHandle* second = nullptr;
  ASSERT_EQ(store_->OpenRootHandle(root_, &second), 5);
  zav::RootNode* node = store_->RootList;
  EXPECT_EQ(node->Handles, second);
  EXPECT_EQ(second->NextInRoot, root_);
  EXPECT_EQ(root_->PrevInRoot, second);
  EXPECT_EQ(node->RootAccess.Counter, 2u);
  EXPECT_EQ(store_->CloseRootHandle(second), 5);
  EXPECT_EQ(node->Handles, root_);
  EXPECT_EQ(root_->PrevInRoot, nullptr);
  EXPECT_EQ(node->RootAccess.Counter, 1u);

  // A record reached through an object field is no root's.
  AccessRecord field = {};
  // Record, cursor and handle are all on the stack, so both calls below have to refuse with 3
  // before they link, count or free anything.
  ObjectCursor holder = {};
  field.Cursor = &holder;
  ListHandle onField = {};
  onField.Access = &field;
  ListHandle* out = nullptr;
  EXPECT_EQ(store_->OpenRootHandle(&onField, &out), 3);
  EXPECT_EQ(store_->CloseRootHandle(&onField), 3);
}

// Cursors below a record block the close of its handle with 26, just as sub-lists do with 25. The
// refused close leaves the count at 1, and the same handle closes once the cursor is gone.
TEST_F(AccessTest, ACursorCopyHoldsTheRootOpenUntilItIsFreed) {
  ObjectCursor* c = NewCursor(7);
  ObjectCursor* copy = nullptr;
  ASSERT_EQ(store_->CopyCursor(c, &copy), 5);
  EXPECT_EQ(copy->ObjNum, 7u);
  EXPECT_NE(copy->Pointer, c->Pointer);
  // Only the copy is in the chain: c was put together by hand in NewCursor and never linked, so it
  // is the copy alone that holds the root open.
  EXPECT_EQ(store_->RootList->RootAccess.Cursors, copy);
  EXPECT_EQ(store_->CloseRootHandle(root_), 26);
  EXPECT_EQ(store_->RootList->RootAccess.Counter, 1u);

  EXPECT_EQ(store_->FreeCursor(copy), 5);
  EXPECT_EQ(store_->RootList->RootAccess.Cursors, nullptr);
  EXPECT_EQ(store_->FreeCursor(c), 5);
  // The all-ones value is accepted as "no cursor" and answered with 5. It must be recognised
  // before the pointer is followed.
  EXPECT_EQ(store_->FreeCursor(reinterpret_cast<ObjectCursor*>(kNone)), 5);
  // The page handle was opened by the test and outlives the cursor whose pointer was made from it,
  // so it is closed on its own and after the cursor.
  EXPECT_EQ(store_->File->CloseHandle(StoreHandle_), 5);
  EXPECT_EQ(store_->CloseRootHandle(root_), 5);
  root_ = nullptr;
  // The count can be read after the last close because this record is a member of the root node
  // and not a node of its own.
  EXPECT_EQ(store_->RootList->RootAccess.Counter, 0u);
}

// The first handle bound to a free transaction ties the transaction to that handle's root through
// BoundRoot. From then on handles of other roots are refused with 54, and a handle that has a
// binding gets 4, even for the same transaction.
TEST_F(AccessTest, BindingsKeepToOneTransactionAndOneRoot) {
  zav::TransactionRecord tx = {};
  zav::TransactionRecord other = {};
  zav::RootNode elsewhere = {};
  // Already tied to some other root, so root_ cannot join it. The refusal must leave
  // root_->Binding null for the bind that follows.
  other.BoundRoot = &elsewhere;

  EXPECT_EQ(store_->BindHandle(nullptr, &tx), 2);
  EXPECT_EQ(store_->BindHandle(root_, &other), 54);
  EXPECT_EQ(zav::LastStoreError, 54);
  EXPECT_EQ(root_->Binding, nullptr);
  EXPECT_EQ(store_->BindHandle(root_, &tx), 5);
  EXPECT_EQ(tx.BoundRoot, store_->RootList);
  EXPECT_EQ(store_->BindHandle(root_, &tx), 4);

  // A sub-list opened below reads as its parent's transaction.
  ListHandle* sub = store_->OpenSubListHandle(root_, NewAtom(), nullptr, 1);
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->Binding, &tx);
  EXPECT_EQ(store_->CloseHandle(sub), 5);

  ObjectCursor c = {};
  zav::TransactionRecord free = {};
  // Cleared to show a difference between the two calls: BindHandle left its 54 here, while
  // BindCursor returns 54 and 4 below and the variable still reads 0 at the end.
  zav::LastStoreError = 0;
  // tx was tied to the root by the bind of root_, and this cursor has no owner at all, so they do
  // not match. The free transaction takes the cursor and stays untied.
  EXPECT_EQ(store_->BindCursor(&c, &tx), 54);
  EXPECT_EQ(store_->BindCursor(&c, &free), 5);
  EXPECT_EQ(c.Binding, &free);
  EXPECT_EQ(free.BoundRoot, nullptr);
  EXPECT_EQ(store_->BindCursor(&c, &free), 4);
  EXPECT_EQ(zav::LastStoreError, 0);

  // The first call can return its status, the second can only return null, so LastStoreError is
  // where its caller finds the 46.
  EXPECT_EQ(store_->NotProvidedA(0), 46);
  EXPECT_EQ(store_->NotProvidedB(0), nullptr);
  EXPECT_EQ(zav::LastStoreError, 46);
}

TEST_F(AccessTest, ALazySubListGetsItsAtomAndKeepsTheLockForTheCaller) {
  uint64_t token = 0;
  ListHandle* loaded = store_->OpenSubListHandle(root_, NewAtom(), nullptr, 1);
  ASSERT_NE(loaded, nullptr);
  // The second argument decides what a list that already has its page means: with 1 it is an
  // error, 3, and with 0 it is a success. After the success the caller owns the list's lock and
  // must give it back with the token.
  EXPECT_EQ(store_->MaterializeSubList(loaded, 1, 0, &token), 3);
  EXPECT_EQ(store_->MaterializeSubList(loaded, 0, 0, &token), 0);
  EXPECT_EQ(store_->UnlockList(loaded->Access, 1, token), 0u);
  EXPECT_EQ(store_->CloseHandle(loaded), 5);

  // Without the object that holds it, a lazy list cannot be made; the lock
  // is given back.
  ListHandle* orphan = store_->OpenSubListHandle(root_, kNone, nullptr, 3);
  ASSERT_NE(orphan, nullptr);
  EXPECT_EQ(store_->MaterializeSubList(orphan, 0, 0, &token), 3);
  token = store_->LockHandle(orphan);
  EXPECT_EQ(store_->UnlockHandle(orphan, token), 0u);
  EXPECT_EQ(store_->CloseHandle(orphan), 5);

  ObjectCursor* holder = InsertHolder();
  ASSERT_NE(holder, nullptr);
  // No gate is known yet, so the record is identified by the object and the field that hold it:
  // object 1, slot 2. That is why the second call with the same pair returns the same record and
  // raises its count to 2.
  AccessRecord* r = store_->GetAccess(&store_->RootList->RootAccess, 0, holder, 2, nullptr, 3);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->ObjNum, 1u);
  EXPECT_EQ(r->FieldSlot, 2);
  EXPECT_EQ(store_->GetAccess(&store_->RootList->RootAccess, 0, holder, 2, nullptr, 3), r);
  EXPECT_EQ(r->Counter, 2u);
  // Only a carrier for r, on the stack and not counted. It must not be passed to CloseHandle,
  // which gives up a count and frees the node.
  ListHandle field = {};
  field.Access = r;
  ASSERT_EQ(store_->MaterializeSubList(&field, 0, 0, &token), 0);
  ASSERT_NE(reinterpret_cast<uint64_t>(r->Page), kNone);
  // The list's lock is still held from the call above, so the page and the holder's field cannot
  // change between the two reads. It is given back with the token a few lines below.
  const uint64_t gate = r->Page->FirstPage;
  EXPECT_NE(gate, 0u);
  // The holder's field names the new atom.
  EXPECT_EQ(HeldGate(holder), gate);
  EXPECT_EQ(store_->UnlockList(r, 1, token), 0u);
  // The two counts taken above go back through handles of their own, as the
  // field opens hand them out.
  for (int i = 0; i < 2; ++i) {
    // CloseHandle frees what it is given, so each count needs a handle allocated as a node of kind
    // 3. The second pass takes the count from 1 to 0 and the record leaves the chain.
    auto* h = static_cast<ListHandle*>(zav::UlmarNodeAlloc(3));
    h->Access = r;
    EXPECT_EQ(store_->CloseHandle(h), 5);
  }
  EXPECT_EQ(store_->RootList->RootAccess.Children, nullptr);
  // The order matters: an open cursor would make the close of the root handle return 26, and the
  // insert has to be committed before the handle that carries its transaction is closed.
  EXPECT_EQ(store_->FreeCursor(holder), 5);
  EXPECT_EQ(store_->CommitTransaction(holderList_->Binding), 5);
  EXPECT_EQ(store_->CloseRootHandle(holderList_), 5);

  // The atom reached the file: the reopened store loads it.
  EXPECT_EQ(store_->CloseRootHandle(root_), 5);
  root_ = nullptr;
  ASSERT_EQ(store_->Close(), 5);
  TUlmarHL* again = TUlmarHL::New();
  again->StorePath = HeapCopy(log_);
  ASSERT_EQ(again->Open(Path("db.ulm").c_str()), 5);
  // Opened by its gate at the level of the file, without going through the holder object, so this
  // speaks of the new page alone.
  zav::StoreHandle* page = again->File->OpenObject(gate, nullptr);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->FirstPage, gate);
  EXPECT_EQ(again->File->CloseHandle(page), 5);
  EXPECT_EQ(again->Close(), 5);
  TUlmarHL::Destroy(again);
}

// Both threads open and close the same gate 2000 times while keep holds the record. It can never
// be dropped and made anew in between, so each open must return keep's record, and the count moves
// between 1 and 3.
TEST_F(AccessTest, TwoThreadsOnOneParentKeepTheCountsAndTheChain) {
  const uint64_t gate = NewAtom();
  ListHandle* keep = store_->OpenSubListHandle(root_, gate, nullptr, 1);
  ASSERT_NE(keep, nullptr);
  constexpr int kRounds = 2000;
  // The workers add up their failures here and the main thread checks the sum after both joins.
  std::atomic<int> failures{0};
  auto work = [&] {
    for (int i = 0; i < kRounds; ++i) {
      ListHandle* h = store_->OpenSubListHandle(root_, gate, nullptr, 1);
      if (h == nullptr || h->Access != keep->Access) {
        failures.fetch_add(1);
        continue;
      }
      if (store_->CloseHandle(h) != 5) failures.fetch_add(1);
    }
  };
  std::thread one(work);
  std::thread two(work);
  one.join();
  two.join();
  EXPECT_EQ(failures.load(), 0);
  // A lost increment or decrement would leave a count other than keep's 1, and two opens that
  // missed each other's record would leave a second one behind Next.
  EXPECT_EQ(keep->Access->Counter, 1u);
  EXPECT_EQ(keep->Access->Next, nullptr);
  EXPECT_EQ(store_->RootList->RootAccess.Children, keep->Access);
  EXPECT_EQ(store_->CloseHandle(keep), 5);
  EXPECT_EQ(store_->RootList->RootAccess.Children, nullptr);
  EXPECT_EQ(SharedEntry(gate), nullptr);
}

// A handle parked between statements keeps its record and its count and
// nothing else, and the record is what an open finds only where it would
// make it as it is; a reset through another handle does not count the
// parked one as a holder, and counts as a cut of a list.
TEST_F(AccessTest, AParkedHandleHoldsOnlyItsCountAndStandsForTheOpenThatMadeIt) {
  const uint64_t gate = NewAtom();
  {
    zav::StoreHandle* page = store_->File->OpenObject(gate, nullptr);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(store_->WriteListHeader(page, nullptr, nullptr, 0), 5);
    ASSERT_EQ(store_->File->CloseHandle(page), 5);
  }
  zav::TransactionRecord statement = {};
  ListHandle* a = store_->OpenSubListHandle(root_, gate, nullptr, 1);
  ASSERT_NE(a, nullptr);
  AccessRecord* r = a->Access;
  // These four fields are set by hand to give parking something to clear. They belong to one
  // statement, and must not be found in the handle by the next one.
  a->Binding = &statement;
  a->IndexPage = store_->File->OpenObject(NewAtom(), nullptr);
  a->IndexGate = 77;
  a->NextObjId = 9;
  // Parent, key and mode are the ones the handle was opened with. Parking checks them, because an
  // open with these arguments is the one that may find the record again.
  ASSERT_EQ(store_->ParkHandle(a, root_, nullptr, 1), 5);
  EXPECT_EQ(r->Counter, 1u);
  EXPECT_EQ(r->Parked, 1u);
  EXPECT_EQ(a->Binding, nullptr);
  EXPECT_EQ(a->IndexPage, nullptr);
  EXPECT_EQ(a->IndexGate, 0u);
  EXPECT_EQ(a->NextObjId, 0u);
  EXPECT_EQ(store_->RootList->RootAccess.Children, r);

  // The page is an object's page: an open as a list page loads it itself,
  // and fails, as it does with no record there; while the handle is taken
  // back, that open shares its record.
  EXPECT_EQ(store_->OpenSubListHandle(root_, gate, nullptr, 0), nullptr);
  // An open under another key makes a record of its own.
  uint8_t otherKey[44] = {};
  ListHandle* keyed = store_->OpenSubListHandle(root_, gate, otherKey, 1);
  ASSERT_NE(keyed, nullptr);
  EXPECT_NE(keyed->Access, r);
  EXPECT_EQ(store_->CloseHandle(keyed), 5);
  // Taken before the reset so that the test can tell a reset that went through, which adds 1, from
  // the refused one further down, which adds nothing.
  const uint64_t cuts = store_->ListCutCount();
  ListHandle* b = store_->OpenSubListHandle(root_, gate, nullptr, 1);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->Access, r);
  // The count is 2, but one of the two is parked, so the reset through b goes ahead. Once the
  // handle is resumed, the same count of 2 makes the reset return 33.
  EXPECT_EQ(r->Counter, 2u);
  EXPECT_EQ(store_->ResetList(b), 5);
  EXPECT_EQ(store_->ListCutCount(), cuts + 1);
  EXPECT_EQ(store_->CloseHandle(b), 5);
  EXPECT_EQ(r->Counter, 1u);
  EXPECT_EQ(store_->RootList->RootAccess.Children, r);

  zav::TransactionRecord next = {};
  // ResumeHandle gives the handle the binding its parent has at that moment. The root is bound to
  // next just for this call, and both bindings are cleared again because next is a local of the
  // test.
  root_->Binding = &next;
  ASSERT_TRUE(store_->ResumeHandle(a, root_));
  root_->Binding = nullptr;
  EXPECT_EQ(r->Parked, 0u);
  EXPECT_EQ(a->Binding, &next);
  a->Binding = nullptr;
  ListHandle* asList = store_->OpenSubListHandle(root_, gate, nullptr, 0);
  ASSERT_NE(asList, nullptr);
  EXPECT_EQ(asList->Access, r);
  EXPECT_EQ(store_->ResetList(asList), 33);
  EXPECT_EQ(store_->ListCutCount(), cuts + 1);
  EXPECT_EQ(store_->CloseHandle(asList), 5);

  // What is not parked: a handle with a cursor on it, a list with a
  // sub-list open below it, a list below another, and a record another
  // open (key or type) would not make.
  struct Refusal {
    // One call of ParkHandle and the status it must return; what names the row in a failure
    // message.
    const char* what;
    ListHandle* handle;
    ListHandle* parent;
    void* context;
    int64_t mode;
    int64_t status;
  };
  const uint64_t innerGate = NewAtom();
  ListHandle* inner = store_->OpenSubListHandle(a, innerGate, nullptr, 1);
  ASSERT_NE(inner, nullptr);
  // This cursor has an owner and nothing else, just enough to copy. It was never linked and has no
  // pointer to release, so it goes back through UlmarNodeFree and not through FreeCursor.
  auto* first = static_cast<ObjectCursor*>(zav::UlmarNodeAlloc(5));
  first->Owner = a;
  ObjectCursor* copy = nullptr;
  ASSERT_EQ(store_->CopyCursor(first, &copy), 5);
  // The order of the rows counts. In the first, a has both a cursor and a sub-list, and the answer
  // is 26, so cursors are looked at first; the loop frees the copy before the second row, which
  // then gives 25. The last two rows name the right parent, but a mode or a key that inner was not
  // opened with.
  const Refusal refusals[] = {
      {"a cursor on it", a, root_, nullptr, 1, 26},
      {"a sub-list below it", a, root_, nullptr, 1, 25},
      {"below another list", inner, root_, nullptr, 1, 25},
      {"below the parent named", inner, a, nullptr, 0, 25},
      {"another key", inner, a, otherKey, 1, 25},
  };
  for (const Refusal& f : refusals) {
    SCOPED_TRACE(f.what);
    if (f.status != 26 && copy != nullptr) {
      EXPECT_EQ(store_->FreeCursor(copy), 5);
      copy = nullptr;
    }
    EXPECT_EQ(store_->ParkHandle(f.handle, f.parent, f.context, f.mode), f.status);
    EXPECT_EQ(f.handle->Access->Parked, 0u);
  }
  zav::UlmarNodeFree(first, 5);
  // With the arguments of its own open, inner can be parked although it lies below another list.
  // The refusals above came from the mismatch, not from the depth.
  EXPECT_EQ(store_->ParkHandle(inner, a, nullptr, 1), 5);
  ASSERT_TRUE(store_->ResumeHandle(inner, a));
  EXPECT_EQ(store_->CloseHandle(inner), 5);
  EXPECT_EQ(store_->CloseHandle(a), 5);
  EXPECT_EQ(store_->RootList->RootAccess.Children, nullptr);
  EXPECT_EQ(SharedEntry(gate), nullptr);
}

TEST_F(AccessTest, TheLockOfOnePageExcludesThreadsThatCameByDifferentParents) {
  const uint64_t outer = NewAtom();
  const uint64_t inner = NewAtom();
  ListHandle* mid = store_->OpenSubListHandle(root_, outer, nullptr, 1);
  ListHandle* viaRoot = store_->OpenSubListHandle(root_, inner, nullptr, 1);
  ListHandle* viaMid = store_->OpenSubListHandle(mid, inner, nullptr, 1);
  ASSERT_NE(viaMid, nullptr);

  // The lock held through one handle: the other thread waits on the other.
  std::atomic<int> entered{0};
  // Held by this thread through one record while the other thread asks through the other. Only the
  // semaphore the two records share can keep it out.
  const uint64_t held = store_->LockHandle(viaRoot);
  std::thread other([&] {
    const uint64_t t = store_->LockHandle(viaMid);
    entered.store(1);
    (void)store_->UnlockHandle(viaMid, t);
  });
  // Gives the other thread time to run up to the lock. If it is slow to start, the check below
  // still passes, so a working lock cannot make this test fail by timing.
  for (int i = 0; i < 1000; ++i) std::this_thread::yield();
  EXPECT_EQ(entered.load(), 0);
  // Has to come before the join: the other thread cannot end while the lock is held here.
  EXPECT_EQ(store_->UnlockHandle(viaRoot, held), 0u);
  other.join();
  EXPECT_EQ(entered.load(), 1);

  // Work done under the lock through either handle is never interleaved.
  int64_t shared = 0;
  // The read and the write are kept apart on purpose, and shared is a plain integer. Two threads
  // inside at once would both store seen + 1 from the same value, and the total would fall short
  // of 2 * 20000 = 40000.
  auto add = [&](ListHandle* h) {
    for (int i = 0; i < 20000; ++i) {
      const uint64_t t = store_->LockHandle(h);
      const int64_t seen = shared;
      shared = seen + 1;
      (void)store_->UnlockHandle(h, t);
    }
  };
  std::thread a(add, viaRoot);
  std::thread b(add, viaMid);
  a.join();
  b.join();
  EXPECT_EQ(shared, 40000);

  EXPECT_EQ(store_->CloseHandle(viaMid), 5);
  EXPECT_EQ(store_->CloseHandle(viaRoot), 5);
  // The parent goes last, since it cannot be closed while viaMid is open below it.
  EXPECT_EQ(store_->CloseHandle(mid), 5);
}

TEST_F(AccessTest, TwoCursorsOfOneListLockTheListTogether) {
  ObjectCursor* first = NewCursor(1);
  // Saved now because the next NewCursor overwrites StoreHandle_, and both page handles have to be
  // closed at the end.
  zav::StoreHandle* firstPage = StoreHandle_;
  ObjectCursor* second = NewCursor(2);
  std::atomic<int> entered{0};
  // The cursors stand on different objects, 1 and 2, and the second still has to wait: LockObject
  // takes the lock of the whole list.
  const uint64_t held = store_->LockObject(first, 1);
  std::thread other([&] {
    const uint64_t t = store_->LockObject(second, 2);
    entered.store(1);
    (void)store_->UnlockObject(second, 2, t);
  });
  for (int i = 0; i < 1000; ++i) std::this_thread::yield();
  EXPECT_EQ(entered.load(), 0);
  EXPECT_EQ(store_->UnlockObject(first, 1, held), 0u);
  other.join();
  EXPECT_EQ(entered.load(), 1);
  EXPECT_EQ(store_->FreeCursor(first), 5);
  EXPECT_EQ(store_->FreeCursor(second), 5);
  EXPECT_EQ(store_->File->CloseHandle(firstPage), 5);
  EXPECT_EQ(store_->File->CloseHandle(StoreHandle_), 5);
}

// The root opens: the handle made by the fixture goes first, so that the
// root's record starts without a page.
TEST_F(AccessTest, OpeningARootLoadsItsPageOnceAndCountsEveryHandle) {
  ASSERT_EQ(store_->CloseRootHandle(root_), 5);
  root_ = nullptr;
  const uint32_t unknown[4] = {1, 2, 3, 4};
  EXPECT_EQ(store_->OpenRoot(unknown), nullptr);
  EXPECT_EQ(zav::LastStoreError, 17);

  zav::RootNode* node = store_->RootList;
  ListHandle* a = store_->OpenRoot(kRootId);
  ASSERT_NE(a, nullptr);
  // Kept for comparison: the second open must find this same page handle, not load another one for
  // the same page.
  zav::StoreHandle* page = node->RootAccess.Page;
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->FirstPage, store_->Root()->RootListGate);
  ListHandle* b = store_->OpenRoot(kRootId);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(node->RootAccess.Page, page);
  EXPECT_EQ(a->Access, &node->RootAccess);
  EXPECT_EQ(b->Access, a->Access);
  EXPECT_EQ(node->RootAccess.Counter, 2u);
  EXPECT_EQ(node->Handles, b);
  EXPECT_EQ(b->NextInRoot, a);
  EXPECT_EQ(store_->HasListPage(a), 1);

  // The root's list is not enciphered: a key is refused.
  const char key[] = "k";
  // The refusal must not leave a count behind, or the page would stay loaded after the last real
  // handle is closed.
  EXPECT_EQ(store_->FindRoot(kRootId, key, 1), nullptr);
  EXPECT_EQ(zav::LastStoreError, 37);
  EXPECT_EQ(node->RootAccess.Counter, 2u);
  EXPECT_EQ(store_->RemoveRoot(kRootId), 46);

  ListHandle* lazy = store_->OpenSubListHandle(a, kNone, nullptr, 3);
  ASSERT_NE(lazy, nullptr);
  EXPECT_EQ(store_->HasListPage(lazy), 0);
  EXPECT_EQ(store_->CloseHandle(lazy), 5);

  EXPECT_EQ(store_->CloseRootHandle(a), 5);
  // The page belongs to the record, not to the handle that caused it to be loaded: it survives the
  // close of a and goes with b, the last one.
  EXPECT_EQ(node->RootAccess.Page, page);
  EXPECT_EQ(store_->CloseRootHandle(b), 5);
  EXPECT_EQ(node->RootAccess.Page, nullptr);
  EXPECT_EQ(node->Handles, nullptr);

  // Opened again, the page is loaded again.
  ListHandle* c = store_->OpenRoot(kRootId);
  ASSERT_NE(c, nullptr);
  EXPECT_NE(node->RootAccess.Page, nullptr);
  EXPECT_EQ(node->RootAccess.Counter, 1u);
  // Handed to the fixture, whose TearDown closes it.
  root_ = c;
}

// With a single root, the store's root record holds its id and its list gate directly. A second
// root moves both to a page of roots, and the first root must keep its list through the move.
TEST_F(AccessTest, ASecondRootMovesTheStoreToARootPageThatReopensWithBoth) {
  const uint32_t second[4] = {9, 8, 7, 6};
  const uint64_t singleList = store_->Root()->RootListGate;
  // An id that exists is refused with 4 before anything is changed: no root page has been made
  // yet.
  EXPECT_EQ(store_->CreateRoot(kRootId, 0, 0), nullptr);
  EXPECT_EQ(zav::LastStoreError, 4);
  EXPECT_EQ(store_->RootPage, nullptr);

  ListHandle* h = store_->CreateRoot(second, 0, 3);
  ASSERT_NE(h, nullptr);
  const zav::StoreRootRecord* r = store_->Root();
  // The four words joined by OR are 0 only if each of them is 0, so the record no longer names a
  // single root.
  EXPECT_EQ(r->RootId[0] | r->RootId[1] | r->RootId[2] | r->RootId[3], 0u);
  EXPECT_NE(r->RootListGate, singleList);
  EXPECT_EQ(store_->RootList->Record.RootFlags, 2u);
  EXPECT_NE(store_->RootList->Record.SpareGate, 0u);
  const uint64_t newList = store_->RootList->Record.ListGate;
  EXPECT_EQ(store_->CloseRootHandle(h), 5);
  EXPECT_EQ(store_->CloseRootHandle(root_), 5);
  root_ = nullptr;
  ASSERT_EQ(store_->Close(), 5);

  TUlmarHL* again = TUlmarHL::New();
  again->StorePath = HeapCopy(log_);
  ASSERT_EQ(again->Open(Path("db.ulm").c_str()), 5);
  ASSERT_NE(again->RootList, nullptr);
  // The newest root comes first in the chain, also after the reopen: the id that starts with 9,
  // then kRootId with the list gate it had from the beginning.
  zav::RootNode* front = again->RootList;
  ASSERT_NE(front->NextRoot, nullptr);
  EXPECT_EQ(front->Record.RootId[0], 9u);
  EXPECT_EQ(front->Record.ListGate, newList);
  EXPECT_EQ(front->NextRoot->Record.RootId[0], kRootId[0]);
  EXPECT_EQ(front->NextRoot->Record.ListGate, singleList);
  EXPECT_EQ(front->NextRoot->NextRoot, nullptr);
  ListHandle* both[2] = {again->OpenRoot(kRootId), again->OpenRoot(second)};
  ASSERT_NE(both[0], nullptr);
  ASSERT_NE(both[1], nullptr);
  EXPECT_EQ(both[0]->Access->Page->FirstPage, singleList);
  EXPECT_EQ(both[1]->Access->Page->FirstPage, newList);
  EXPECT_EQ(again->CloseRootHandle(both[0]), 5);
  EXPECT_EQ(again->CloseRootHandle(both[1]), 5);
  EXPECT_EQ(again->Close(), 5);
  TUlmarHL::Destroy(again);
}

}  // namespace
