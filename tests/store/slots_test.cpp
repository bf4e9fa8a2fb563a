// Object atoms and their slot tables in a scratch store: the first page
// an object is created with, slots handed out densely and again from the
// free list, references added and dropped, the last one freeing the byte
// string, and an object without a slot table.
#include <string>

#include "tests/store/store_test_util.h"

namespace {

using zav::StoreHandle;
using zav_test::StoreTest;

// One slot as the tests compare it. In the table an entry takes 12 bytes, the count at 0 and the
// atom at 4, whereas this struct is usually padded to 16, so it can't be read in one piece.
struct Entry {
  int32_t Count;
  uint64_t Atom;
};

class SlotsTest : public StoreTest {
 protected:
  // The third argument of CreateAtom is 0, so the object starts without a slot table and each test
  // decides whether to create one through NewSlot.
  void SetUp() override {
    StoreTest::SetUp();
    path_ = Path("slots.ulm");
    s_ = NewStore(&root_);
    ASSERT_EQ(s_->Create(path_.c_str()), zav::kUlmarOk);
    first_ = s_->CreateAtom(1, 1, 0, nullptr);
    ASSERT_NE(first_, 0u);
    h_ = s_->OpenObject(first_, nullptr);
    ASSERT_NE(h_, nullptr);
  }
  void TearDown() override {
    if (h_ != nullptr) (void)s_->CloseHandle(h_);
    StoreTest::TearDown();
  }
  // Replaces both the store and the handle, so pointers obtained earlier must not be used
  // afterwards. The atom number in first_ stays valid, and what is read next comes from the file.
  void Reopen() {
    (void)s_->CloseHandle(h_);
    Drop(s_);
    s_ = NewStore(&again_);
    ASSERT_EQ(s_->Open(path_.c_str()), zav::kUlmarOk);
    h_ = s_->OpenObject(first_, nullptr);
    ASSERT_NE(h_, nullptr);
  }
  // Slot numbers start at 1: slot 3 has its count at offset 24 and its atom at 28. The handle must
  // already know its table, so after Reopen a slot call such as NewSlot or GetSlot has to come
  // first.
  Entry EntryOf(uint64_t k) {
    Entry e = {};
    int32_t count = 0;
    uint64_t atom = 0;
    EXPECT_EQ(s_->ReadAtomAt(h_->Atom, &count, 4, (k - 1) * 12), zav::kUlmarOk);
    EXPECT_EQ(s_->ReadAtomAt(h_->Atom, &atom, 8, (k - 1) * 12 + 4), zav::kUlmarOk);
    e.Count = count;
    e.Atom = atom;
    return e;
  }
  const zav::ObjectFirstPage* First() {
    return static_cast<const zav::ObjectFirstPage*>(s_->ReadCPage(first_, nullptr));
  }

  zav_test::PlainRootEntry root_;
  zav_test::PlainRootEntry again_;
  std::string path_;
  zav::TUlmarLL* s_ = nullptr;
  uint64_t first_ = 0;
  StoreHandle* h_ = nullptr;
};

TEST_F(SlotsTest, ANewObjectIsAnEmptyChainWithTheGivenFields) {
  // The first three arguments come back below as OwnerWordA, OwnerWordB and SlotTable.
  const uint64_t n = s_->CreateAtom(7, 8, 42, reinterpret_cast<void*>(~uintptr_t{0}));
  ASSERT_NE(n, 0u);
  Reopen();
  const auto* p = static_cast<const zav::ObjectFirstPage*>(s_->ReadCPage(n, nullptr));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Common.Type, zav::kPageObjectFirst);
  EXPECT_EQ(p->Common.Flags, zav::kPageFlagStable);
  EXPECT_EQ(p->Common.OwnerWordA, 7u);
  EXPECT_EQ(p->Common.OwnerWordB, 8u);
  EXPECT_EQ(p->Common.NextPage, 0u);
  EXPECT_EQ(p->UsedEnd, 146u);
  EXPECT_EQ(p->PendingEnd, 0u);
  // With a single page in the chain, the first page is also the last, so LastPage names the object
  // itself and LastEnd equals UsedEnd.
  EXPECT_EQ(p->LastPage, n);
  EXPECT_EQ(p->LastEnd, 146u);
  EXPECT_EQ(p->ChainValue, 0u);
  EXPECT_EQ(p->SlotTable, 42u);
  EXPECT_EQ(p->FreeSlotHead, 0u);
}

TEST_F(SlotsTest, AnObjectWithoutASlotTableRefusesSlotOperations) {
  uint64_t atom = 0;
  EXPECT_EQ(s_->GetSlot(h_, 1, &atom), zav::kUlmarNoSlotTable);
  EXPECT_EQ(h_->Atom, zav::NoHandle());
  EXPECT_EQ(s_->SetSlot(h_, 1, 5), zav::kUlmarNoSlotTable);
  EXPECT_EQ(s_->AddSlotRef(h_, 1), zav::kUlmarNoSlotTable);
  EXPECT_EQ(s_->ReleaseSlot(h_, 1, 1), zav::kUlmarNoSlotTable);
  EXPECT_EQ(s_->FreeSlot(h_, 1), zav::kUlmarNoSlotTable);
}

TEST_F(SlotsTest, SlotsAreDenseAndComeBackFromTheFreeList) {
  EXPECT_EQ(s_->NewSlot(h_), 1u);  // creates the table
  EXPECT_NE(First()->SlotTable, 0u);
  EXPECT_EQ(s_->NewSlot(h_), 2u);
  for (uint64_t k = 3; k <= 5; ++k) EXPECT_EQ(s_->NewSlot(h_), k);
  // Five entries of 12 bytes, with no gap.
  EXPECT_EQ(s_->AtomSize(h_->Atom), 60u);
  // Freeing 2 and then 3 builds the list 3, 2, end; the slot freed last is handed out first.
  ASSERT_EQ(s_->FreeSlot(h_, 2), zav::kUlmarOk);
  ASSERT_EQ(s_->FreeSlot(h_, 3), zav::kUlmarOk);
  EXPECT_EQ(First()->FreeSlotHead, 3u);
  EXPECT_EQ(EntryOf(3).Count, 2);  // the next free slot
  Reopen();
  EXPECT_EQ(s_->NewSlot(h_), 3u);
  // The count held the link to slot 2 while the slot was free, so reuse must clear it or it would
  // pass for two references.
  EXPECT_EQ(EntryOf(3).Count, 0);
  EXPECT_EQ(EntryOf(3).Atom, 0u);
  EXPECT_EQ(First()->FreeSlotHead, 2u);
  EXPECT_EQ(s_->NewSlot(h_), 2u);
  EXPECT_EQ(First()->FreeSlotHead, 0u);
  // The free list is empty again, so the table grows by one entry to 6 x 12 = 72 bytes.
  EXPECT_EQ(s_->NewSlot(h_), 6u);
  EXPECT_EQ(s_->AtomSize(h_->Atom), 72u);
}

TEST_F(SlotsTest, TheLastReferenceFreesTheByteString) {
  const uint64_t k = s_->NewSlot(h_);
  ASSERT_EQ(k, 1u);
  const uint64_t text = s_->CreateListAtom(1, 1, 0);
  ASSERT_NE(text, 0u);
  // SetSlotRef leaves the count at 1, which AddSlotRef raises to 2.
  ASSERT_EQ(s_->SetSlotRef(h_, k, text), zav::kUlmarOk);
  ASSERT_EQ(s_->AddSlotRef(h_, k), zav::kUlmarOk);
  uint64_t atom = 0;
  ASSERT_EQ(s_->GetSlot(h_, k, &atom), zav::kUlmarOk);
  EXPECT_EQ(atom, text);
  EXPECT_EQ(EntryOf(k).Count, 2);
  ASSERT_EQ(s_->ReleaseSlot(h_, k, 1), zav::kUlmarOk);
  EXPECT_EQ(EntryOf(k).Count, 1);
  // Taken after the first release, so the difference below belongs to the last one alone.
  const uint64_t size = s_->Header()->DbSize;
  ASSERT_EQ(s_->ReleaseSlot(h_, k, 1), zav::kUlmarOk);
  EXPECT_EQ(EntryOf(k).Atom, 0u);
  EXPECT_EQ(First()->FreeSlotHead, k);
  EXPECT_EQ(s_->Header()->DbSize, size - 4096);  // the byte string's page went back
}

TEST_F(SlotsTest, ReleasingTheLastReferenceInModeZeroKeepsTheEntry) {
  const uint64_t k = s_->NewSlot(h_);
  const uint64_t text = s_->CreateListAtom(1, 1, 0);
  ASSERT_EQ(s_->SetSlotRef(h_, k, text), zav::kUlmarOk);
  // Mode 0 takes the count from 1 to 0 but keeps the atom and leaves the slot off the free list.
  ASSERT_EQ(s_->ReleaseSlot(h_, k, 0), zav::kUlmarOk);
  Reopen();
  uint64_t atom = 0;
  ASSERT_EQ(s_->GetSlot(h_, k, &atom), zav::kUlmarOk);
  EXPECT_EQ(atom, text);
  EXPECT_EQ(EntryOf(k).Count, 0);
  EXPECT_EQ(First()->FreeSlotHead, 0u);
  // SetSlot replaces the atom and leaves the count at 0, unlike SetSlotRef.
  ASSERT_EQ(s_->SetSlot(h_, k, 77), zav::kUlmarOk);
  ASSERT_EQ(s_->GetSlot(h_, k, &atom), zav::kUlmarOk);
  EXPECT_EQ(atom, 77u);
  EXPECT_EQ(EntryOf(k).Count, 0);
}

}  // namespace
