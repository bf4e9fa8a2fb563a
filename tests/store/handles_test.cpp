// Handles and pointers over a store file in a scratch folder: the pointer
// list's links through new, copied and released pointers, private
// pointers outside every list, a looping pointer list, the committed-end
// test, and the typed open of object, list and block pages with its
// refusals and the open-handle lists.
#include <cstring>
#include <string>

#include "memory/memory.h"
#include "tests/fd_capture.h"
#include "tests/store/store_test_util.h"

namespace {

using zav::StoreHandle;
using zav::StorePointer;
using zav_test::Count;
using zav_test::StoreTest;

class HandlesTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    path_ = Path("h.ulm");
    s_ = NewStore(&root_);
    ASSERT_EQ(s_->Create(path_.c_str()), zav::kUlmarOk);
    for (uint64_t i = 1; i <= 4; ++i) ASSERT_EQ(s_->AllocPage(), i);
  }
  // Gives a page its type and flags (and for an object page its committed
  // end) and writes it.
  void Shape(uint64_t page, uint8_t type, uint8_t flags, uint64_t lastPage = 0, uint16_t lastEnd = 146,
             uint64_t next = 0) {
    auto* p = static_cast<zav::ObjectFirstPage*>(s_->ReadCPage(page, nullptr));
    ASSERT_NE(p, nullptr);
    p->Common.Type = type;
    p->Common.Flags = flags;
    p->Common.NextPage = next;
    if (type == zav::kPageObjectFirst) {
      p->LastPage = lastPage == 0 ? page : lastPage;
      p->LastEnd = lastEnd;
    }
    ASSERT_EQ(s_->WriteCPage(page, nullptr, 0), zav::kUlmarOk);
  }
  size_t LogEntries() const { return Count(LogText(), "Error: "); }

  zav_test::PlainRootEntry root_;
  std::string path_;
  zav::TUlmarLL* s_ = nullptr;
};

TEST_F(HandlesTest, PointerListLinksThroughNewAndRelease) {
  Shape(1, zav::kPageObjectFirst, zav::kPageFlagStable);
  StoreHandle* h = s_->OpenObject(1, nullptr);
  ASSERT_NE(h, nullptr);
  StorePointer* a = s_->NewPointer(h);
  StorePointer* b = s_->NewPointer(h);
  StorePointer* c = s_->NewPointerAtStart(h);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(c->PageNo, 1u);
  EXPECT_EQ(c->Offset, 146u);
  EXPECT_EQ(c->Handle, h);
  EXPECT_EQ(h->FirstPointer, c);
  EXPECT_EQ(c->PrevPointer, nullptr);
  EXPECT_EQ(b->PrevPointer, c);
  EXPECT_EQ(a->PrevPointer, b);

  EXPECT_EQ(s_->ReleasePointer(b), zav::kUlmarOk);  // the middle one
  EXPECT_EQ(c->NextPointer, a);
  EXPECT_EQ(a->PrevPointer, c);
  EXPECT_EQ(s_->ReleasePointer(c), zav::kUlmarOk);  // the head
  EXPECT_EQ(h->FirstPointer, a);
  EXPECT_EQ(a->PrevPointer, nullptr);

  // A second release in a row is reported once by the quarantine and
  // leaves the list alone.
  const int64_t reports = zav::UlmarQuarantineReports();
  EXPECT_EQ(s_->ReleasePointer(c), zav::kUlmarOk);
  EXPECT_EQ(zav::UlmarQuarantineReports(), reports + 1);
  EXPECT_EQ(h->FirstPointer, a);
  EXPECT_EQ(s_->CloseHandle(h), zav::kUlmarOk);
}

TEST_F(HandlesTest, ReleaseOfNothingChangesNothing) {
  EXPECT_EQ(s_->ReleasePointer(nullptr), zav::kUlmarOk);
  StorePointer loose = {};
  loose.PageNo = 3;
  const int64_t reports = zav::UlmarQuarantineReports();
  EXPECT_EQ(s_->ReleasePointer(&loose), zav::kUlmarOk);
  EXPECT_EQ(loose.PageNo, 3u);
  EXPECT_EQ(zav::UlmarQuarantineReports(), reports);
  EXPECT_EQ(s_->CloseHandle(zav::NoHandle()), zav::kUlmarOk);
}

TEST_F(HandlesTest, CopiesJoinTheListAndDuplicatesStayOutside) {
  Shape(1, zav::kPageObjectFirst, zav::kPageFlagStable);
  StoreHandle* h = s_->OpenObject(1, nullptr);
  ASSERT_NE(h, nullptr);
  StorePointer* p = s_->NewPointer(h);
  ASSERT_NE(p, nullptr);
  p->Offset = 300;
  StorePointer* copy = s_->CopyPointer(p);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(h->FirstPointer, copy);
  EXPECT_EQ(copy->Offset, 300u);

  StorePointer* dup = s_->DupPointer(p);
  ASSERT_NE(dup, nullptr);
  EXPECT_NE(dup->Handle, h);
  EXPECT_EQ(dup->Handle->FirstPage, 1u);
  EXPECT_EQ(dup->Handle->PageType, uint64_t{zav::kPageObjectFirst});
  EXPECT_EQ(dup->Handle->FirstPointer, nullptr);
  EXPECT_EQ(dup->Offset, 300u);
  for (StorePointer* q = h->FirstPointer; q != nullptr; q = q->NextPointer) EXPECT_NE(q, dup);

  // Closing the source frees its two pointers (a second free of one is
  // caught by the quarantine), never the duplicate.
  EXPECT_EQ(s_->CloseHandle(h), zav::kUlmarOk);
  const int64_t reports = zav::UlmarQuarantineReports();
  EXPECT_EQ(zav::UlmarQuarantineFree(copy, zav::kNodePointer), 0);
  EXPECT_EQ(zav::UlmarQuarantineReports(), reports + 1);
  EXPECT_EQ(dup->Offset, 300u);
  const int64_t livePointers = zav::UlmarNodeLive(zav::kNodePointer);
  const int64_t liveHandles = zav::UlmarNodeLive(zav::kNodeHandle);
  EXPECT_EQ(s_->FreePointer(dup), zav::kUlmarOk);
  EXPECT_EQ(zav::UlmarNodeLive(zav::kNodePointer), livePointers - 1);
  EXPECT_EQ(zav::UlmarNodeLive(zav::kNodeHandle), liveHandles - 1);
}

TEST_F(HandlesTest, CopyOrDuplicateOfNothingIsRefused) {
  UlmarLastStatus = 0;
  EXPECT_EQ(s_->CopyPointer(nullptr), nullptr);
  EXPECT_EQ(UlmarLastStatus, zav::kUlmarBadArgument);
  UlmarLastStatus = 0;
  EXPECT_EQ(s_->DupPointer(nullptr), nullptr);
  EXPECT_EQ(UlmarLastStatus, zav::kUlmarBadArgument);
  EXPECT_FALSE(LogExists());
  StorePointer loose = {};
  EXPECT_EQ(s_->CopyPointer(&loose), nullptr);
  EXPECT_EQ(UlmarLastStatus, zav::kUlmarBadArgument);
  EXPECT_EQ(LogEntries(), 1u);
}

TEST_F(HandlesTest, ALoopingPointerListFreesTheHandleAlone) {
  Shape(1, zav::kPageObjectFirst, zav::kPageFlagStable);
  StoreHandle* h = s_->OpenObject(1, nullptr);
  ASSERT_NE(h, nullptr);
  StorePointer* a = s_->NewPointer(h);
  StorePointer* b = s_->NewPointer(h);
  a->NextPointer = b;  // b -> a -> b ...
  s_->ObjectHandles = nullptr;  // the handle is freed directly below
  int64_t result = -1;
  const std::string err = zav_test::Capture(2, [&] { result = s_->FreeHandle(h); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Count(err, "TUlmar::FreeHandle: CYCLIC FirstPointer list (corrupt collection) ?????? "
                       "skipping pointer-free to avoid double-free\n"),
            1u)
      << err;
  // The pointers are left alive; give them back here.
  zav::UlmarNodeFree(a, zav::kNodePointer);
  zav::UlmarNodeFree(b, zav::kNodePointer);
}

TEST_F(HandlesTest, AtEndOnlyAtOrPastTheCommittedEndOfTheLastPage) {
  Shape(1, zav::kPageObjectFirst, zav::kPageFlagStable, 2, 500, 2);
  Shape(2, zav::kPageObjectNext, zav::kPageFlagStable);
  StoreHandle* h = s_->OpenObject(1, nullptr);
  ASSERT_NE(h, nullptr);
  StorePointer* p = s_->NewPointer(h);
  struct Case {
    uint64_t page, offset;
    int64_t atEnd;
  } cases[] = {{2, 500, 1}, {2, 501, 1}, {2, 499, 0}, {1, 500, 0}, {1, 4000, 0}};
  for (const Case& c : cases) {
    p->PageNo = c.page;
    p->Offset = c.offset;
    EXPECT_EQ(s_->IsAtEnd(p), c.atEnd) << c.page << " " << c.offset;
  }
  // A pointer without a handle, or on a page that cannot be read, is at its end.
  StorePointer loose = {};
  EXPECT_EQ(s_->IsAtEnd(&loose), 1);
  EXPECT_EQ(UlmarLastStatus, zav::kUlmarBadArgument);
  p->PageNo = 9999;
  EXPECT_EQ(s_->IsAtEnd(p), 1);

  StorePointer* q = s_->NewPointer(h);
  p->PageNo = 1;
  p->Offset = 200;
  q->Offset = 200;
  EXPECT_EQ(s_->ComparePointers(p, q), 2);
  q->Offset = 300;
  EXPECT_EQ(s_->ComparePointers(p, q), 1);
  EXPECT_EQ(s_->ComparePointers(q, p), 3);
  q->PageNo = 2;
  q->Offset = 120;
  EXPECT_EQ(s_->ComparePointers(p, q), 1);
  EXPECT_EQ(s_->ComparePointers(q, p), 3);
  EXPECT_EQ(s_->RewindPointer(q), zav::kUlmarOk);
  EXPECT_EQ(q->PageNo, 1u);
  EXPECT_EQ(q->Offset, 146u);
  EXPECT_EQ(s_->CloseHandle(h), zav::kUlmarOk);
}

TEST_F(HandlesTest, TypedOpenRefusesPageZeroAndOtherTypes) {
  StoreHandle* h = nullptr;
  EXPECT_EQ(s_->OpenHandle(0, zav::kPageObjectFirst, &h, nullptr), zav::kUlmarBadArgument);
  EXPECT_FALSE(LogExists());
  EXPECT_EQ(s_->OpenObject(0, nullptr), nullptr);
  EXPECT_EQ(UlmarLastStatus, zav::kUlmarBadArgument);
  EXPECT_EQ(LogEntries(), 1u);

  Shape(3, zav::kPageFree, zav::kPageFlagAllocated);
  EXPECT_EQ(s_->OpenObject(3, nullptr), nullptr);
  EXPECT_EQ(UlmarLastStatus, zav::kUlmarBadArgument);
  Shape(4, zav::kPageObjectFirst, zav::kPageFlagStable);
  EXPECT_EQ(s_->OpenList(4, nullptr), nullptr);
  EXPECT_EQ(UlmarLastStatus, zav::kUlmarBadArgument);
  EXPECT_EQ(s_->ObjectHandles, nullptr);
  EXPECT_EQ(s_->ListHandles, nullptr);
  EXPECT_EQ(s_->BlockHandles, nullptr);
}

TEST_F(HandlesTest, OpensGoToTheHeadOfTheirTypesList) {
  Shape(1, zav::kPageObjectFirst, zav::kPageFlagStable);
  Shape(2, zav::kPageList, zav::kPageFlagStable | zav::kPageFlagMarked);
  Shape(3, zav::kPageList, zav::kPageFlagStable);
  Shape(4, zav::kPageBlock, zav::kPageFlagStable);
  {
    auto* p = static_cast<uint8_t*>(s_->ReadCPage(3, nullptr));
    const uint64_t size = 0x1122334455667788;
    std::memcpy(p + 108, &size, 8);
    ASSERT_EQ(s_->WriteCPage(3, nullptr, 0), zav::kUlmarOk);
  }
  StoreHandle* first = s_->OpenObject(1, nullptr);
  StoreHandle* second = s_->OpenObject(1, nullptr);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(s_->ObjectHandles, second);
  EXPECT_EQ(second->NextHandle, first);
  EXPECT_EQ(first->PrevHandle, second);
  EXPECT_EQ(first->bMarked, 0);
  EXPECT_EQ(first->Key, nullptr);  // key 0 on a plain store: no key context

  StoreHandle* marked = s_->OpenList(2, nullptr);
  StoreHandle* plain = s_->OpenList(3, nullptr);
  StoreHandle* block = s_->OpenBlock(4);
  ASSERT_TRUE(marked && plain && block);
  EXPECT_EQ(marked->bMarked, 1);
  EXPECT_EQ(plain->bMarked, 0);
  EXPECT_EQ(plain->HeadWord, 0x1122334455667788u);
  EXPECT_EQ(s_->ListHandles, plain);
  EXPECT_EQ(s_->BlockHandles, block);

  // Closing the head makes the next one the head; a list's page table goes
  // back with its handle.
  EXPECT_EQ(s_->CloseHandle(second), zav::kUlmarOk);
  EXPECT_EQ(s_->ObjectHandles, first);
  EXPECT_EQ(first->PrevHandle, nullptr);
  plain->PageTable = static_cast<uint64_t*>(PgMemoryTryAlloc(1));
  ASSERT_NE(plain->PageTable, nullptr);
  EXPECT_EQ(s_->CloseHandle(plain), zav::kUlmarOk);
  EXPECT_EQ(s_->ListHandles, marked);
  EXPECT_EQ(marked->PrevHandle, nullptr);

  // The store's close frees what is still open.
  EXPECT_EQ(s_->Close(), zav::kUlmarOk);
  const int64_t reports = zav::UlmarQuarantineReports();
  EXPECT_EQ(zav::UlmarQuarantineFree(block, zav::kNodeHandle), 0);
  EXPECT_EQ(zav::UlmarQuarantineReports(), reports + 1);
  EXPECT_EQ(s_->ObjectHandles, nullptr);
  EXPECT_EQ(s_->ListHandles, nullptr);
  EXPECT_EQ(s_->BlockHandles, nullptr);
}

TEST_F(HandlesTest, ASealedPageOpensOnlyUnderItsKeyAndObjectsFailQuietly) {
  struct KeyContext {
    uint8_t Key[32];
  } k{};
  for (int i = 0; i < 32; ++i) k.Key[i] = static_cast<uint8_t>(i + 3);
  Shape(2, zav::kPageObjectFirst, zav::kPageFlagStable);
  Shape(3, zav::kPageList, zav::kPageFlagStable);
  ASSERT_EQ(s_->WriteCPage(2, &k, 0), zav::kUlmarOk);
  ASSERT_EQ(s_->WriteCPage(3, &k, 0), zav::kUlmarOk);
  Drop(s_);
  zav_test::PlainRootEntry again;
  s_ = NewStore(&again);
  ASSERT_EQ(s_->Open(path_.c_str()), zav::kUlmarOk);

  void* const none = zav::NoHandle();
  StoreHandle* h = nullptr;
  EXPECT_EQ(s_->OpenHandle(2, zav::kPageObjectFirst, &h, none), zav::kUlmarMarked);
  EXPECT_EQ(s_->OpenObject(2, none), nullptr);
  EXPECT_EQ(UlmarLastStatus, zav::kUlmarMarked);
  EXPECT_FALSE(LogExists());
  EXPECT_EQ(s_->OpenList(3, none), nullptr);
  EXPECT_EQ(LogEntries(), 1u);
  EXPECT_EQ(s_->ObjectHandles, nullptr);
  EXPECT_EQ(s_->ListHandles, nullptr);

  h = s_->OpenObject(2, &k);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->Key, &k);
  EXPECT_EQ(s_->CloseHandle(h), zav::kUlmarOk);
}

}  // namespace
