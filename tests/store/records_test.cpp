// Object records over store files in a scratch folder: the size limits
// of a record on plain and keyed chains, where a record that does not fit
// its page goes, the write mark, the mend of a torn end, the roll-forward
// over pages an interrupted commit left, the take-over of a page linked
// after the end, a chain reset and written again without its old records
// coming back; and one-page blocks, the first index page, a list atom's
// mark and reference count, the chain value and the re-keying of a chain.
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "memory/semaphores/sem_internal.h"
#include "tests/fd_capture.h"
#include "tests/store/record_util.h"
#include "tests/store/store_test_util.h"

namespace {

using zav::StoreHandle;
using zav::StorePointer;
using zav_test::AppendRecords;
using zav_test::Ids;
using zav_test::MakeRecord;
using zav_test::ReadRecords;
using zav_test::StoreTest;

struct KeyContext {
  uint8_t Key[32];
};

class RecordsTest : public StoreTest {
 protected:
  void TearDown() override {
    for (StoreHandle* h : open_) (void)s_->CloseHandle(h);
    StoreTest::TearDown();
  }
  void Make(bool keyed = false) {
    path_ = Path("r.ulm");
    if (keyed) SetPassphrase("records");
    s_ = NewStore(&root_);
    ASSERT_EQ(s_->Create(path_.c_str()), zav::kUlmarOk);
  }
  void Reopen() {
    for (StoreHandle* h : open_) (void)s_->CloseHandle(h);
    open_.clear();
    Drop(s_);
    s_ = NewStore(&again_);
    ASSERT_EQ(s_->Open(path_.c_str()), zav::kUlmarOk);
  }
  // A new object with its handle (the store's own key when encrypted).
  StoreHandle* Object(uint64_t* first = nullptr) {
    void* key = s_->EncMode == 1 ? static_cast<void*>(s_->HeaderPrefix) : nullptr;
    const uint64_t n = s_->CreateAtom(1, 1, 0, key);
    EXPECT_NE(n, 0u);
    if (first != nullptr) *first = n;
    return Open(n);
  }
  StoreHandle* Open(uint64_t n, void* key = nullptr) {
    StoreHandle* h = s_->OpenObject(n, key);
    EXPECT_NE(h, nullptr);
    if (h != nullptr) open_.push_back(h);
    return h;
  }
  zav::ObjectFirstPage* First(StoreHandle* h) {
    return static_cast<zav::ObjectFirstPage*>(s_->ReadCPage(h->FirstPage, h->Key));
  }
  zav::ObjectNextPage* PageOf(StoreHandle* h, uint64_t n) {
    return static_cast<zav::ObjectNextPage*>(s_->ReadCPage(n, h->Key));
  }
  uint64_t DbSize() { return s_->Header()->DbSize; }

  zav_test::PlainRootEntry root_;
  zav_test::PlainRootEntry again_;
  std::string path_;
  zav::TUlmarLL* s_ = nullptr;
  std::vector<StoreHandle*> open_;
};

TEST_F(RecordsTest, ARecordFillsAFreshPageToItsUsableEndAndNoMore) {
  struct Row {
    bool keyed;
    uint64_t n;
    int64_t status;
    uint64_t end;  // the pointer's offset after the record on its new page
  };
  for (const Row& row : {Row{false, 3982, zav::kUlmarOk, 4096}, Row{false, 3983, zav::kUlmarOutOfRange, 0},
                         Row{true, 3950, zav::kUlmarOk, 4064}, Row{true, 3951, zav::kUlmarOutOfRange, 0}}) {
    SCOPED_TRACE(std::to_string(row.n) + (row.keyed ? " keyed" : " plain"));
    Make(row.keyed);
    uint64_t first = 0;
    StoreHandle* h = Object(&first);
    StorePointer* p = s_->NewPointer(h);
    ASSERT_EQ(s_->BeginAtomObject(p), zav::kUlmarOk);
    const uint64_t size = DbSize();
    const std::vector<uint8_t> r = MakeRecord(1, 1, row.n);
    EXPECT_EQ(s_->WriteRecord(p, r.data(), r.size()), row.status);
    if (row.status == zav::kUlmarOk) {
      EXPECT_NE(p->PageNo, h->FirstPage);
      EXPECT_EQ(p->Offset, row.end);
      ASSERT_EQ(s_->EndWrite(p), zav::kUlmarOk);
      const uint64_t page = p->PageNo;
      Reopen();
      StoreHandle* again = Open(first);
      EXPECT_EQ(PageOf(again, page)->UsedEnd, row.end);
      EXPECT_EQ(ReadRecords(s_, again, 1, row.n), std::vector<uint32_t>{1});
    } else {
      EXPECT_EQ(p->PageNo, h->FirstPage);
      EXPECT_EQ(p->Offset, 146u);
      EXPECT_EQ(DbSize(), size);  // no page was taken
      (void)s_->EndWrite(p);
    }
    for (StoreHandle* x : open_) (void)s_->CloseHandle(x);
    open_.clear();
    Drop(s_);
    ResetEncryption();
    std::filesystem::remove(path_);
  }
}

TEST_F(RecordsTest, ARecordStaysOnItsPageWhenItEndsAtTheUsableEnd) {
  struct Row {
    bool keyed;
    std::vector<uint64_t> fillers;  // records written before, each of this size
    uint64_t n;
    bool stays;
  };
  const std::vector<Row> rows = {
      {false, {3940}, 10, true},         // first page, at 4086
      {false, {3941}, 10, false},        // first page, at 4087
      {true, {3908}, 10, true},          // keyed first page, at 4054
      {true, {3909}, 10, false},         // keyed first page, at 4055
      {false, {3950, 3882}, 100, true},  // continuation page, at 3996
      {false, {3950, 3883}, 100, false}, // continuation page, at 3997
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.fillers.back()) + (row.keyed ? " keyed" : " plain"));
    Make(row.keyed);
    StoreHandle* h = Object();
    StorePointer* p = s_->NewPointer(h);
    ASSERT_EQ(s_->BeginAtomObject(p), zav::kUlmarOk);
    for (uint64_t n : row.fillers) {
      const std::vector<uint8_t> f = MakeRecord(1, 1, n);
      ASSERT_EQ(s_->WriteRecord(p, f.data(), f.size()), zav::kUlmarOk);
    }
    const uint64_t page = p->PageNo;
    const uint64_t at = p->Offset;
    const std::vector<uint8_t> r = MakeRecord(1, 2, row.n);
    ASSERT_EQ(s_->WriteRecord(p, r.data(), r.size()), zav::kUlmarOk);
    if (row.stays) {
      EXPECT_EQ(p->PageNo, page);
      EXPECT_EQ(p->Offset, at + row.n);
    } else {
      EXPECT_NE(p->PageNo, page);
      EXPECT_EQ(p->Offset, 114 + row.n);
      EXPECT_EQ(PageOf(h, p->PageNo)->Common.PrevPage, page);
    }
    EXPECT_EQ(s_->EndWrite(p), zav::kUlmarOk);
    for (StoreHandle* x : open_) (void)s_->CloseHandle(x);
    open_.clear();
    Drop(s_);
    ResetEncryption();
    std::filesystem::remove(path_);
  }
}

// Records appended together lie as the same records appended one by one:
// on the page where they all fit, and from the one that does not fit on.
TEST_F(RecordsTest, RecordsAppendedTogetherLieAsRecordsAppendedOneByOne) {
  struct Row {
    const char* name;
    bool keyed;
    uint64_t filler;  // a record written before them, 0 for none
    std::vector<uint32_t> parts;
  };
  const std::vector<Row> rows = {
      {"all on the first page", false, 0, {12, 8, 30}},
      {"all on a keyed page", true, 0, {12, 100, 7}},
      {"the last one on a new page", false, 3900, {12, 8, 60}},
      {"to the usable end", false, 3900, {20, 30}},
      {"one alone", false, 0, {40}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::vector<uint8_t>> pages[2];
    uint64_t endPage[2] = {};
    uint64_t endOffset[2] = {};
    for (int together = 0; together < 2; ++together) {
      Make(row.keyed);
      StoreHandle* h = Object();
      StorePointer* p = s_->NewPointer(h);
      ASSERT_EQ(s_->BeginAtomObject(p), zav::kUlmarOk);
      if (row.filler != 0) {
        const std::vector<uint8_t> f = MakeRecord(1, 1, row.filler);
        ASSERT_EQ(s_->WriteRecord(p, f.data(), f.size()), zav::kUlmarOk);
      }
      std::vector<uint8_t> bytes;
      for (size_t i = 0; i < row.parts.size(); ++i) {
        const std::vector<uint8_t> r = MakeRecord(2, static_cast<uint32_t>(i + 1), row.parts[i]);
        bytes.insert(bytes.end(), r.begin(), r.end());
      }
      if (together == 1) {
        ASSERT_EQ(s_->WriteRecords(p, bytes.data(), row.parts.data(), row.parts.size()), zav::kUlmarOk);
      } else {
        uint64_t at = 0;
        for (const uint32_t n : row.parts) {
          ASSERT_EQ(s_->WriteRecord(p, bytes.data() + at, n), zav::kUlmarOk);
          at += n;
        }
      }
      endPage[together] = p->PageNo;
      endOffset[together] = p->Offset;
      ASSERT_EQ(s_->EndWrite(p), zav::kUlmarOk);
      for (uint64_t n = h->FirstPage; n != 0;) {
        const auto* page = reinterpret_cast<const uint8_t*>(PageOf(h, n));
        ASSERT_NE(page, nullptr);
        pages[together].emplace_back(page, page + 4096);
        n = PageOf(h, n)->Common.NextPage;
      }
      (void)s_->ReleasePointer(p);
      for (StoreHandle* x : open_) (void)s_->CloseHandle(x);
      open_.clear();
      Drop(s_);
      ResetEncryption();
      std::filesystem::remove(path_);
    }
    EXPECT_EQ(endPage[1], endPage[0]);
    EXPECT_EQ(endOffset[1], endOffset[0]);
    ASSERT_EQ(pages[1].size(), pages[0].size());
    for (size_t i = 0; i < pages[0].size(); ++i) EXPECT_EQ(pages[1][i], pages[0][i]) << "page " << i;
  }
}

TEST_F(RecordsTest, TheWriteMarkBelongsToOnePointer) {
  Make();
  StoreHandle* h = Object();
  StorePointer* p = s_->NewPointer(h);
  StorePointer* q = s_->NewPointer(h);
  const std::vector<uint8_t> r = MakeRecord(1, 1);
  EXPECT_EQ(s_->WriteRecord(p, r.data(), r.size()), zav::kUlmarNoWriteMark);
  ASSERT_EQ(s_->BeginAtomObject(p), zav::kUlmarOk);
  EXPECT_EQ(s_->BeginAtomObject(q), zav::kUlmarMarkHeld);
  EXPECT_EQ(s_->WriteRecord(q, r.data(), r.size()), zav::kUlmarMarkHeld);
  ASSERT_EQ(s_->WriteRecord(p, r.data(), r.size()), zav::kUlmarOk);
  // Begun again by its holder, the write restarts where the pointer stands.
  p->Offset = 500;
  ASSERT_EQ(s_->BeginAtomObject(p), zav::kUlmarOk);
  EXPECT_EQ(p->Offset, 500u);
  EXPECT_EQ(h->WriteStartOff, 500u);
  EXPECT_EQ(h->WriteStartPage, h->FirstPage);
  p->Offset = 146 + r.size();
  ASSERT_EQ(s_->BeginAtomObject(p), zav::kUlmarOk);
  ASSERT_EQ(s_->EndWrite(p), zav::kUlmarOk);
  EXPECT_EQ(h->WriteMark, nullptr);
}

TEST_F(RecordsTest, ATornEndIsRepointedToWhereTheChainEnds) {
  Make();
  uint64_t first = 0;
  StoreHandle* h = Object(&first);
  ASSERT_EQ(AppendRecords(s_, h, 1, Ids(1, 12)), zav::kUlmarOk);  // three pages
  const uint64_t second = First(h)->Common.NextPage;
  const uint64_t third = PageOf(h, second)->Common.NextPage;
  ASSERT_NE(third, 0u);
  const uint64_t stray = s_->AllocPage();
  auto* sp = PageOf(h, stray);
  sp->Common.Type = zav::kPageObjectNext;
  sp->Common.PrevPage = 0;
  ASSERT_EQ(s_->WriteCPage(stray, nullptr, 0), zav::kUlmarOk);
  First(h)->LastPage = stray;
  First(h)->LastEnd = 500;
  ASSERT_EQ(s_->WriteCPage(first, nullptr, 0), zav::kUlmarOk);
  StorePointer* p = s_->NewPointer(h);
  int64_t status = 0;
  const std::string out = zav_test::Capture(1, [&] { status = s_->BeginAtomObject(p); });
  ASSERT_EQ(status, zav::kUlmarOk);
  const uint64_t usedEnd = PageOf(h, third)->UsedEnd;
  EXPECT_EQ(out, "WARN [T499b] BeginAtomObject: torn end marker on atom " + std::to_string(first) +
                     ": old LastPage " + std::to_string(stray) +
                     " is not on its chain (PrevPage 0); the chain ends at " + std::to_string(third) +
                     " off " + std::to_string(usedEnd) + " (2 pages walked) - repointed\n");
  EXPECT_EQ(First(h)->LastPage, third);
  EXPECT_EQ(First(h)->LastEnd, usedEnd);
  EXPECT_EQ(p->PageNo, third);
  EXPECT_EQ(p->Offset, usedEnd);
  ASSERT_EQ(s_->EndWrite(p), zav::kUlmarOk);
  EXPECT_EQ(ReadRecords(s_, h, 1), Ids(1, 12));

  // A last page that the chain does reach is left alone, however it is
  // linked back; so is a chain whose walk meets a page it cannot read.
  PageOf(h, second)->Common.PrevPage = 0;
  ASSERT_EQ(s_->WriteCPage(second, nullptr, 0), zav::kUlmarOk);
  First(h)->LastPage = second;
  ASSERT_EQ(s_->WriteCPage(first, nullptr, 0), zav::kUlmarOk);
  std::string quiet = zav_test::Capture(1, [&] { status = s_->BeginAtomObject(p); });
  EXPECT_EQ(status, zav::kUlmarOk);
  EXPECT_EQ(quiet, "");
  EXPECT_EQ(First(h)->LastPage, third);  // rolled forward from the page it named, not repointed
  h->WriteMark = nullptr;
  PageOf(h, third)->Common.NextPage = 999999;
  ASSERT_EQ(s_->WriteCPage(third, nullptr, 0), zav::kUlmarOk);
  First(h)->LastPage = stray;
  ASSERT_EQ(s_->WriteCPage(first, nullptr, 0), zav::kUlmarOk);
  quiet = zav_test::Capture(1, [&] { status = s_->BeginAtomObject(p); });
  EXPECT_EQ(quiet, "");
  EXPECT_EQ(First(h)->LastPage, stray);
  h->WriteMark = nullptr;
}

// A write cut short before its commit: its pages stay linked after the end.
TEST_F(RecordsTest, AnInterruptedWriteIsRolledForwardOnlyOverStablePages) {
  for (const uint8_t flags : {zav::kPageFlagAllocated, zav::kPageFlagStable}) {
    SCOPED_TRACE("flags " + std::to_string(flags));
    Make();
    uint64_t first = 0;
    StoreHandle* h = Object(&first);
    ASSERT_EQ(AppendRecords(s_, h, 1, Ids(1, 3)), zav::kUlmarOk);
    StorePointer* p = s_->NewPointer(h);
    ASSERT_EQ(s_->BeginAtomObject(p), zav::kUlmarOk);
    for (uint32_t id = 4; id <= 7; ++id) {
      const std::vector<uint8_t> r = MakeRecord(1, id);
      ASSERT_EQ(s_->WriteRecord(p, r.data(), r.size()), zav::kUlmarOk);
    }
    const uint64_t linked = p->PageNo;
    ASSERT_NE(linked, first);
    auto* lp = PageOf(h, linked);
    lp->Common.Flags = flags;
    lp->UsedEnd = lp->PendingEnd;  // as far as the commit had got
    ASSERT_EQ(s_->WriteCPage(linked, nullptr, 0), zav::kUlmarOk);
    First(h)->UsedEnd = First(h)->PendingEnd;
    ASSERT_EQ(s_->WriteCPage(first, nullptr, 0), zav::kUlmarOk);
    h->WriteMark = nullptr;
    Reopen();
    h = Open(first);
    EXPECT_EQ(ReadRecords(s_, h, 1), Ids(1, 3));
    const uint64_t size = DbSize();
    p = s_->NewPointer(h);
    ASSERT_EQ(s_->BeginAtomObject(p), zav::kUlmarOk);
    if (flags == zav::kPageFlagStable) {
      EXPECT_EQ(First(h)->LastPage, linked);
      EXPECT_EQ(p->PageNo, linked);
      ASSERT_EQ(s_->EndWrite(p), zav::kUlmarOk);
      EXPECT_EQ(ReadRecords(s_, h, 1), Ids(1, 7));
    } else {
      EXPECT_EQ(First(h)->LastPage, first);
      for (uint32_t id = 10; id <= 13; ++id) {
        const std::vector<uint8_t> r = MakeRecord(1, id);
        ASSERT_EQ(s_->WriteRecord(p, r.data(), r.size()), zav::kUlmarOk);
      }
      EXPECT_EQ(p->PageNo, linked);  // taken over, nothing allocated
      EXPECT_EQ(DbSize(), size);
      ASSERT_EQ(s_->EndWrite(p), zav::kUlmarOk);
      EXPECT_EQ(ReadRecords(s_, h, 1), (std::vector<uint32_t>{1, 2, 3, 10, 11, 12, 13}));
    }
    for (StoreHandle* x : open_) (void)s_->CloseHandle(x);
    open_.clear();
    Drop(s_);
    std::filesystem::remove(path_);
  }
}

TEST_F(RecordsTest, ADecryptedPageIsNotRolledOver) {
  Make(true);
  uint64_t first = 0;
  StoreHandle* h = Object(&first);
  ASSERT_EQ(AppendRecords(s_, h, 1, Ids(1, 3)), zav::kUlmarOk);
  StorePointer* p = s_->NewPointer(h);
  ASSERT_EQ(s_->BeginAtomObject(p), zav::kUlmarOk);
  for (uint32_t id = 4; id <= 7; ++id) {
    const std::vector<uint8_t> r = MakeRecord(1, id);
    ASSERT_EQ(s_->WriteRecord(p, r.data(), r.size()), zav::kUlmarOk);
  }
  const uint64_t linked = p->PageNo;
  auto* lp = PageOf(h, linked);
  lp->Common.Flags = static_cast<uint8_t>((lp->Common.Flags & 0xF0) | zav::kPageFlagStable);
  lp->UsedEnd = lp->PendingEnd;
  ASSERT_EQ(s_->WriteCPage(linked, h->Key, 0), zav::kUlmarOk);
  h->WriteMark = nullptr;
  Reopen();
  h = Open(first);
  EXPECT_NE(PageOf(h, linked)->Common.Flags & zav::kPageFlagOpened, 0);
  p = s_->NewPointer(h);
  ASSERT_EQ(s_->BeginAtomObject(p), zav::kUlmarOk);
  EXPECT_EQ(First(h)->LastPage, first);
  ASSERT_EQ(s_->EndWrite(p), zav::kUlmarOk);
}

TEST_F(RecordsTest, AWriteThatStartsOnTheNextPageLeavesThePageItLeft) {
  Make();
  uint64_t first = 0;
  StoreHandle* h = Object(&first);
  ASSERT_EQ(AppendRecords(s_, h, 1, Ids(1, 5)), zav::kUlmarOk);  // 146 + 5 x 700 = 3646
  const std::vector<uint8_t> before(static_cast<uint8_t*>(s_->ReadCPage(first, nullptr)),
                                    static_cast<uint8_t*>(s_->ReadCPage(first, nullptr)) + 4096);
  StorePointer* p = s_->NewPointer(h);
  ASSERT_EQ(s_->BeginAtomObject(p), zav::kUlmarOk);
  const std::vector<uint8_t> r = MakeRecord(1, 6);
  ASSERT_EQ(s_->WriteRecord(p, r.data(), r.size()), zav::kUlmarOk);
  EXPECT_EQ(h->WriteStartPage, p->PageNo);
  EXPECT_EQ(h->WriteStartOff, 114u);
  ASSERT_EQ(s_->EndWrite(p), zav::kUlmarOk);
  const auto* now = static_cast<const uint8_t*>(s_->ReadCPage(first, nullptr));
  EXPECT_EQ(now[1], before[1]);                                // Flags
  EXPECT_EQ(std::memcmp(now + 108, before.data() + 108, 4), 0);  // UsedEnd, PendingEnd
  EXPECT_EQ(First(h)->LastPage, p->PageNo);
  EXPECT_EQ(ReadRecords(s_, h, 1), Ids(1, 6));
}

// The commit of a write: the file changes it makes and what a reopen then
// reads. A write within one page takes its end and its state in one page
// write (and, on the chain's first page, the chain's end with them); a
// write over several pages marks each page committing, then stable, then
// names the new end in the first page. Five records of 700 bytes fill the
// first page.
TEST_F(RecordsTest, ACommitWritesEachPageOfAOnePageWriteOnce) {
  struct Case {
    const char* what;
    uint32_t before;  // records appended and committed first
    uint32_t more;    // records of the write whose commit is counted
    int changes;
  };
  const Case cases[] = {
      {"on the first page", 1, 2, 1},
      {"on a later page", 6, 1, 2},
      {"from the first page onto a new one", 4, 2, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(Path("r.ulm"));
    Make();
    uint64_t first = 0;
    StoreHandle* h = Object(&first);
    ASSERT_EQ(AppendRecords(s_, h, 1, Ids(1, c.before)), zav::kUlmarOk);
    StorePointer* p = s_->NewPointer(h);
    ASSERT_EQ(s_->BeginAtomObject(p), zav::kUlmarOk);
    for (uint32_t id = c.before + 1; id <= c.before + c.more; ++id) {
      const std::vector<uint8_t> r = MakeRecord(1, id);
      ASSERT_EQ(s_->WriteRecord(p, r.data(), r.size()), zav::kUlmarOk);
    }
    static int changes = 0;
    changes = 0;
    zav::g_UlmarBeforeFileChange = [] { ++changes; };
    const int64_t ended = s_->EndWrite(p);
    zav::g_UlmarBeforeFileChange = nullptr;
    ASSERT_EQ(ended, zav::kUlmarOk);
    EXPECT_EQ(changes, c.changes);
    (void)s_->ReleasePointer(p);
    Reopen();
    h = Open(first);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(ReadRecords(s_, h, 1), Ids(1, c.before + c.more));
    EXPECT_EQ(First(h)->Common.Flags, zav::kPageFlagStable);
    for (StoreHandle* o : open_) (void)s_->CloseHandle(o);
    open_.clear();
    Drop(s_);
    s_ = nullptr;
  }
}

// After a reset, the old pages stay linked but never come back: the next
// write starts on the empty first page and takes the old pages over, and
// what lies beyond them is never reached.
TEST_F(RecordsTest, AResetChainDoesNotBringItsOldRecordsBack) {
  Make();
  ASSERT_NE(s_->AllocPage(), 0u);  // the gate table exists before the object
  const uint64_t sizeBefore = DbSize();
  uint64_t first = 0;
  StoreHandle* h = Object(&first);
  ASSERT_EQ(AppendRecords(s_, h, 1, Ids(1, 6)), zav::kUlmarOk);
  ASSERT_EQ(AppendRecords(s_, h, 1, Ids(7, 14)), zav::kUlmarOk);  // three pages
  const uint64_t second = First(h)->Common.NextPage;
  const uint64_t third = PageOf(h, second)->Common.NextPage;
  ASSERT_EQ(s_->ResetChain(h), zav::kUlmarOk);
  EXPECT_EQ(First(h)->LastPage, first);
  EXPECT_EQ(First(h)->LastEnd, 146u);
  EXPECT_EQ(First(h)->Common.NextPage, second);  // still linked
  EXPECT_EQ(ReadRecords(s_, h, 1), std::vector<uint32_t>{});
  Reopen();
  h = Open(first);
  StorePointer* p = s_->NewPointer(h);
  ASSERT_EQ(s_->BeginAtomObject(p), zav::kUlmarOk);
  EXPECT_EQ(p->PageNo, first);  // no roll-forward over the old pages
  EXPECT_EQ(p->Offset, 146u);
  const uint64_t size = DbSize();
  for (uint32_t id = 101; id <= 106; ++id) {
    const std::vector<uint8_t> r = MakeRecord(1, id);
    ASSERT_EQ(s_->WriteRecord(p, r.data(), r.size()), zav::kUlmarOk);
  }
  EXPECT_EQ(p->PageNo, second);  // taken over
  EXPECT_EQ(DbSize(), size);
  ASSERT_EQ(s_->EndWrite(p), zav::kUlmarOk);
  EXPECT_EQ(PageOf(h, second)->Common.NextPage, third);
  EXPECT_EQ(ReadRecords(s_, h, 1), Ids(101, 106));
  Reopen();
  h = Open(first);
  ASSERT_EQ(AppendRecords(s_, h, 1, {107}), zav::kUlmarOk);
  EXPECT_EQ(ReadRecords(s_, h, 1), Ids(101, 107));
  // Deleting it gives every page back, the old ones included.
  ASSERT_EQ(s_->DeleteObject(h), zav::kUlmarOk);
  open_.clear();
  EXPECT_EQ(DbSize(), sizeBefore);
}

TEST_F(RecordsTest, BlocksHoldTheirDataAreaAcrossAReopen) {
  Make();
  const uint64_t n = s_->NewBlock(0x1111, 0x2222);
  ASSERT_NE(n, 0u);
  const auto* page = static_cast<const zav::StorePage*>(s_->ReadCPage(n, nullptr));
  EXPECT_EQ(page->Type, zav::kPageBlock);
  EXPECT_EQ(page->Flags, zav::kPageFlagStable);
  EXPECT_EQ(page->OwnerWordA, 0x1111u);
  EXPECT_EQ(page->OwnerWordB, 0x2222u);
  StoreHandle* b = s_->OpenBlock(n);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(zav::TUlmar::BlockCapacity(), 4004u);
  EXPECT_EQ(s_->WriteBlock(b, "abcd", 4, 4000), zav::kUlmarOk);
  EXPECT_EQ(s_->WriteBlock(b, "abcde", 5, 4000), zav::kUlmarOutOfRange);
  EXPECT_EQ(s_->WriteBlock(b, "head", 4, 0), zav::kUlmarOk);
  (void)s_->CloseHandle(b);
  Reopen();
  b = s_->OpenBlock(n);
  ASSERT_NE(b, nullptr);
  char got[5] = {};
  EXPECT_EQ(s_->ReadBlock(b, got, 4, 4000), zav::kUlmarOk);
  EXPECT_STREQ(got, "abcd");
  EXPECT_EQ(s_->ReadBlock(b, got, 4, 0), zav::kUlmarOk);
  EXPECT_STREQ(got, "head");
  EXPECT_EQ(s_->ReadBlock(b, got, 5, 4000), zav::kUlmarOutOfRange);
  const uint64_t size = DbSize();
  EXPECT_EQ(s_->DeleteBlock(b), zav::kUlmarOk);
  EXPECT_EQ(DbSize(), size - 4096);
}

TEST_F(RecordsTest, AListAtomGetsOneFirstIndexPage) {
  Make();
  const uint64_t atom = s_->CreateListAtom(5, 6, 0);
  ASSERT_NE(atom, 0u);
  ASSERT_EQ(s_->AddIndexPage(atom, nullptr), zav::kUlmarOk);
  const uint64_t index = static_cast<const zav::ListPage*>(s_->ReadCPage(atom, nullptr))->IndexPage;
  ASSERT_NE(index, 0u);
  const auto* ip = static_cast<const zav::StorePage*>(s_->ReadCPage(index, nullptr));
  EXPECT_EQ(ip->Type, zav::kPageIndex);
  EXPECT_EQ(ip->Flags, 0);
  EXPECT_EQ(ip->OwnerWordA, 5u);
  EXPECT_EQ(ip->OwnerWordB, 6u);
  const uint64_t size = DbSize();
  EXPECT_EQ(s_->AddIndexPage(atom, nullptr), zav::kUlmarHasIndex);
  EXPECT_EQ(UlmarLastStatus, zav::kUlmarHasIndex);
  EXPECT_EQ(DbSize(), size);
  Reopen();
  EXPECT_EQ(static_cast<const zav::ListPage*>(s_->ReadCPage(atom, nullptr))->IndexPage, index);
}

TEST_F(RecordsTest, MarkReferenceCountAndChainValueReachTheFile) {
  Make();
  const uint64_t atom = s_->CreateListAtom(1, 1, 0);
  StoreHandle* list = s_->OpenList(atom, nullptr);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(s_->IsAtomMarked(list), 0);
  EXPECT_EQ(s_->SetAtomMark(list, 1), zav::kUlmarOk);
  EXPECT_EQ(s_->IsAtomMarked(list), 1);
  EXPECT_EQ(s_->AddAtomRef(atom, nullptr), zav::kUlmarOk);
  EXPECT_EQ(s_->AddAtomRef(atom, nullptr), zav::kUlmarOk);
  (void)s_->CloseHandle(list);
  uint64_t first = 0;
  StoreHandle* h = Object(&first);
  EXPECT_EQ(s_->SetChainValue(h, 0x123456789), zav::kUlmarOk);
  Reopen();
  list = s_->OpenList(atom, nullptr);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(s_->IsAtomMarked(list), 1);
  EXPECT_EQ(s_->SetAtomMark(list, 0), zav::kUlmarOk);
  EXPECT_EQ(s_->IsAtomMarked(list), 0);
  EXPECT_EQ(static_cast<const zav::ListPage*>(s_->ReadCPage(atom, nullptr))->RefCount, 3u);
  (void)s_->CloseHandle(list);
  h = Open(first);
  uint64_t value = 0;
  EXPECT_EQ(s_->GetChainValue(h, &value), zav::kUlmarOk);
  EXPECT_EQ(value, 0x123456789u);
}

TEST_F(RecordsTest, AChainMovesUnderAnotherKeyWithItsRecords) {
  Make();
  KeyContext key;
  for (int i = 0; i < 32; ++i) key.Key[i] = static_cast<uint8_t>(i * 3 + 1);
  uint64_t first = 0;
  StoreHandle* h = Object(&first);
  ASSERT_EQ(AppendRecords(s_, h, 1, Ids(1, 12)), zav::kUlmarOk);  // three pages
  uint64_t single = 0;
  StoreHandle* one = Object(&single);
  ASSERT_EQ(AppendRecords(s_, one, 2, Ids(1, 2)), zav::kUlmarOk);
  const uint64_t size = DbSize();
  ASSERT_EQ(s_->ChangeChainKey(h, &key), zav::kUlmarOk);
  ASSERT_EQ(s_->ChangeChainKey(one, &key), zav::kUlmarOk);
  EXPECT_EQ(h->Key, &key);
  EXPECT_EQ(DbSize(), size);  // the old pages went back
  EXPECT_EQ(ReadRecords(s_, h, 1), Ids(1, 12));
  Reopen();
  h = Open(first, &key);
  EXPECT_EQ(ReadRecords(s_, h, 1), Ids(1, 12));
  ASSERT_EQ(AppendRecords(s_, h, 1, {13}), zav::kUlmarOk);
  EXPECT_EQ(ReadRecords(s_, h, 1), Ids(1, 13));
  one = Open(single, &key);
  EXPECT_EQ(ReadRecords(s_, one, 2), Ids(1, 2));
  void* raw = reinterpret_cast<void*>(~uintptr_t{0});
  EXPECT_NE(static_cast<const uint8_t*>(s_->ReadCPage(single, raw))[1] & zav::kPageFlagEncrypted, 0);
}

// A caller may hold the store's semaphore, its file's and the pointer
// nodes' across a run of file calls (as a statement's steps do): each call
// then takes none of them again, since a second wait by the holder would be
// taken for stale state and reset the hold's count. Every call of the table
// runs alone, under such a hold, and under it with a second thread waiting
// for the store's semaphore, before the bias of the store's semaphores has
// ended and after; under the hold each must leave the three semaphores
// held once by this thread, print no repair message, keep the waiting
// thread out until the hold is given back, and let it then read what the
// calls wrote.
TEST_F(RecordsTest, FileCallsUnderAnOuterHoldOfTheStoresSemaphoresNeitherNestNorLetOthersIn) {
  struct Row {
    const char* name;
    // The call on the chain's handle and a pointer on its first record;
    // the ids the chain holds afterwards.
    std::function<void(zav::TUlmarLL*, StoreHandle*, StorePointer*)> call;
    std::vector<uint32_t> after;
  };
  const uint64_t first = zav::kChainDataStart;
  // Eight records of 700 bytes: the chain runs over two pages.
  const std::vector<uint32_t> ids = {1, 2, 3, 4, 5, 6, 7, 8};
  const std::vector<Row> rows = {
      {"append",
       [](zav::TUlmarLL* s, StoreHandle*, StorePointer* p) {
         ASSERT_EQ(s->BeginAtomObject(p), zav::kUlmarOk);
         const std::vector<uint8_t> r = MakeRecord(1, 9);
         ASSERT_EQ(s->WriteRecord(p, r.data(), r.size()), zav::kUlmarOk);
         ASSERT_EQ(s->EndWrite(p), zav::kUlmarOk);
       },
       {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"read across a page end",
       [](zav::TUlmarLL* s, StoreHandle*, StorePointer* p) {
         std::vector<uint8_t> got(zav_test::kRecordBytes);
         for (uint32_t id = 1; id <= 8; ++id) {
           ASSERT_EQ(s->ReadBytes(p, got.data(), got.size()), zav::kUlmarOk);
           EXPECT_EQ(got, MakeRecord(1, id));
         }
       },
       ids},
      {"skip forward and back",
       [first](zav::TUlmarLL* s, StoreHandle*, StorePointer* p) {
         ASSERT_EQ(s->SkipForward(p, 7 * zav_test::kRecordBytes), zav::kUlmarOk);
         EXPECT_NE(p->PageNo, p->Handle->FirstPage);
         ASSERT_EQ(s->SkipBack(p, 7 * zav_test::kRecordBytes), zav::kUlmarOk);
         EXPECT_EQ(p->Offset, first);
       },
       ids},
      {"at the end",
       [](zav::TUlmarLL* s, StoreHandle*, StorePointer* p) {
         EXPECT_EQ(s->IsAtEnd(p), 0);
         ASSERT_EQ(s->SkipForward(p, 8 * zav_test::kRecordBytes), zav::kUlmarOk);
         EXPECT_EQ(s->IsAtEnd(p), 1);
       },
       ids},
      {"copy and release pointers",
       [](zav::TUlmarLL* s, StoreHandle* h, StorePointer* p) {
         ASSERT_EQ(s->SkipForward(p, zav_test::kRecordBytes), zav::kUlmarOk);
         StorePointer* a = s->CopyPointer(p);
         StorePointer* b = s->NewPointer(h);
         ASSERT_NE(a, nullptr);
         ASSERT_NE(b, nullptr);
         EXPECT_EQ(a->Offset, p->Offset);
         EXPECT_EQ(b->Offset, zav::kChainDataStart);
         EXPECT_EQ(h->FirstPointer, b);
         EXPECT_EQ(b->NextPointer, a);
         EXPECT_EQ(s->ReleasePointer(a), zav::kUlmarOk);
         EXPECT_EQ(s->ReleasePointer(b), zav::kUlmarOk);
         EXPECT_EQ(h->FirstPointer, p);
       },
       ids},
      {"overwrite in place",
       [](zav::TUlmarLL* s, StoreHandle*, StorePointer* p) {
         const std::vector<uint8_t> r = MakeRecord(1, 7);
         ASSERT_EQ(s->WriteBytes(p, r.data(), r.size(), 0), zav::kUlmarOk);
       },
       {7, 2, 3, 4, 5, 6, 7, 8}},
  };
  enum Mode { kAlone, kHeld, kContended };
  for (const Row& row : rows) {
    for (const Mode mode : {kAlone, kHeld, kContended, kHeld, kContended}) {
      SCOPED_TRACE(std::string(row.name) + " mode " + std::to_string(mode));
      Make();
      StoreHandle* h = Object();
      ASSERT_NE(h, nullptr);
      ASSERT_EQ(AppendRecords(s_, h, 1, ids), zav::kUlmarOk);
      StorePointer* p = s_->NewPointer(h);
      ASSERT_NE(p, nullptr);
      const uint64_t sem = s_->hSem;
      const uint64_t io = s_->hIoSem;
      const uint64_t nodes = zav::UlmarNodeSemaphore();
      if (mode == kAlone) {
        row.call(s_, h, p);
      } else {
        std::atomic<int> waiting{0};
        std::atomic<int> in{0};
        std::vector<uint32_t> seen;
        std::thread other;
        const std::string err = zav_test::Capture(2, [&] {
          const zav::mm::SemHeldList& held = zav::mm::SemHeldOfThread;
          const uint64_t listed = held.count;
          const uint32_t code = CeWaitForSemaphore(sem);
          const uint32_t ioCode = CeWaitForSemaphore(io);
          const uint32_t nodesCode = CeWaitForSemaphore(nodes);
          if (mode == kContended) {
            other = std::thread([&] {
              waiting.store(1);
              const uint32_t c = CeWaitForSemaphore(sem);
              in.store(1);
              seen = ReadRecords(s_, h, 1);
              (void)CeSetSemaphore(sem, c);
            });
            while (waiting.load() == 0) std::this_thread::yield();
          }
          row.call(s_, h, p);
          for (const uint64_t x : {sem, io, nodes}) {
            const auto* r = reinterpret_cast<const zav::CeSemaphore*>(x);
            EXPECT_TRUE(zav::SemHeldByCaller(x));
            EXPECT_EQ(r->OwnerDepth, 1u);
            EXPECT_EQ(r->Counter, 1);
            EXPECT_EQ(r->iSignaled, 1);
          }
          EXPECT_EQ(held.count, listed + 3);
          EXPECT_EQ(in.load(), 0);
          (void)CeSetSemaphore(nodes, nodesCode);
          (void)CeSetSemaphore(io, ioCode);
          (void)CeSetSemaphore(sem, code);
          EXPECT_EQ(held.count, listed);
          if (other.joinable()) other.join();
        });
        EXPECT_EQ(err, "");
        if (mode == kContended) {
          EXPECT_EQ(in.load(), 1);
          EXPECT_EQ(seen, row.after);
        }
      }
      for (const uint64_t x : {sem, io, nodes}) {
        const auto* r = reinterpret_cast<const zav::CeSemaphore*>(x);
        EXPECT_FALSE(zav::SemHeldByCaller(x));
        EXPECT_EQ(r->OwnerDepth, 0u);
        EXPECT_EQ(r->Counter, 0);
        EXPECT_EQ(r->iSignaled, 0);
      }
      EXPECT_EQ(ReadRecords(s_, h, 1), row.after);
      (void)s_->ReleasePointer(p);
      for (StoreHandle* x : open_) (void)s_->CloseHandle(x);
      open_.clear();
      Drop(s_);
      std::filesystem::remove(path_);
    }
  }
}

}  // namespace
