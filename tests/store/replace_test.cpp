// First-page replacements and the exchange record in a scratch store: the
// close of a replacement's handle that exchanges the new version in, the
// close of other handles, and the settling of an exchange record at a
// read-write open (completed, abandoned, refused read-only, and an open
// that fails while its repair cannot be written).
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/fd_capture.h"
#include "tests/store/record_util.h"
#include "tests/store/store_test_util.h"

namespace {

using zav::GateExchangeRecord;
using zav::StoreHandle;
using zav_test::AppendRecords;
using zav_test::Ids;
using zav_test::ReadBytes;
using zav_test::ReadRecords;
using zav_test::StoreTest;
using zav_test::U64At;

constexpr uint64_t kGatePageAt = 4096 + 16777216;  // gate page 1 of a store grown once
constexpr uint64_t kExchangeAt = 100;

class ReplaceTest : public StoreTest {
 protected:
  void TearDown() override {
    zav::g_UlmarBeforeFileChange = nullptr;
    StoreTest::TearDown();
  }
  void SetUp() override {
    StoreTest::SetUp();
    path_ = Path("x.ulm");
    s_ = NewStore(&root_);
    ASSERT_EQ(s_->Create(path_.c_str()), zav::kUlmarOk);
  }
  // Closes the store (a marked handle still open is freed without its
  // completion, as a crash would leave it) and opens it read-write.
  std::string Reopen(int64_t expect = zav::kUlmarOk) {
    Drop(s_);
    s_ = NewStore(&again_);
    int64_t status = 0;
    const std::string out = zav_test::Capture(1, [&] { status = s_->Open(path_.c_str()); });
    EXPECT_EQ(status, expect);
    return out;
  }
  uint64_t Object(const std::vector<uint32_t>& ids, uint64_t slotTable = 0) {
    const uint64_t n = s_->CreateAtom(1, 1, slotTable, nullptr);
    StoreHandle* h = s_->OpenObject(n, nullptr);
    EXPECT_NE(h, nullptr);
    if (!ids.empty()) {
      EXPECT_EQ(AppendRecords(s_, h, 1, ids), zav::kUlmarOk);
    }
    (void)s_->CloseHandle(h);
    return n;
  }
  std::vector<uint32_t> RecordsOf(uint64_t n) {
    StoreHandle* h = s_->OpenObject(n, nullptr);
    if (h == nullptr) return {0xFFFFFFFFu};
    std::vector<uint32_t> ids = ReadRecords(s_, h, 1);
    (void)s_->CloseHandle(h);
    return ids;
  }
  uint64_t Adr(uint64_t page) {
    EXPECT_EQ(s_->ReadGateMono(), zav::kUlmarOk);
    zav::GateCell* cell = s_->ReadGatePage(zav::GateIndexOf(page));
    return cell == nullptr ? 0 : zav::MemGates(cell->GP)[zav::GateSlotOf(page)].Adr;
  }
  void Record(uint64_t op, uint64_t a, uint64_t adrA, uint64_t b, uint64_t adrB) {
    GateExchangeRecord& x = s_->Header()->Exchange;
    x = GateExchangeRecord{a, adrA, b, adrB, 1, op};
    ASSERT_EQ(s_->WriteHeaderPage(1), zav::kUlmarOk);
  }
  zav::ObjectFirstPage* First(uint64_t n) {
    return static_cast<zav::ObjectFirstPage*>(s_->ReadCPage(n, nullptr));
  }
  int32_t FileBStart() { return static_cast<int32_t>(ReadBytes(path_)[kExchangeAt + 32]); }
  // A replacement of a new object of records 1 to 3 begun, its new version
  // holding records 10 and 11: the new version's handle, the object's
  // number and its old handle into *object and *old.
  StoreHandle* BeginTwoRecordVersion(uint64_t* object, StoreHandle** old) {
    *object = Object(Ids(1, 3));
    *old = s_->OpenObject(*object, nullptr);
    StoreHandle* fresh = nullptr;
    EXPECT_EQ(s_->BeginReplace(*old, &fresh), zav::kUlmarOk);
    if (fresh != nullptr) {
      EXPECT_EQ(AppendRecords(s_, fresh, 1, Ids(10, 11)), zav::kUlmarOk);
    }
    return fresh;
  }

  zav_test::PlainRootEntry root_;
  zav_test::PlainRootEntry again_;
  std::string path_;
  zav::TUlmarLL* s_ = nullptr;
};

TEST_F(ReplaceTest, ClosingAOnePageVersionExchangesItIn) {
  const uint64_t a = Object(Ids(1, 3));
  StoreHandle* old = s_->OpenObject(a, nullptr);
  StoreHandle* fresh = nullptr;
  ASSERT_EQ(s_->BeginReplace(old, &fresh), zav::kUlmarOk);
  const uint64_t b = fresh->FirstPage;
  EXPECT_EQ(fresh->bMarked, 1);
  EXPECT_EQ(U64At(ReadBytes(path_), kExchangeAt + 36), 2u);
  EXPECT_EQ(FileBStart(), 1);
  ASSERT_EQ(AppendRecords(s_, fresh, 1, Ids(10, 11)), zav::kUlmarOk);
  const uint64_t size = s_->Header()->DbSize;
  ASSERT_EQ(s_->CloseHandle(fresh), zav::kUlmarOk);
  EXPECT_EQ(First(a)->LastPage, a);
  EXPECT_EQ(First(a)->Common.SelfPage, a);
  EXPECT_EQ(FileBStart(), 0);
  EXPECT_EQ(s_->Header()->DbSize, size - 4096);  // the old version's page went back
  EXPECT_EQ(std::filesystem::file_size(path_), s_->Header()->DbSize);
  EXPECT_EQ(RecordsOf(a), Ids(10, 11));
  (void)s_->CloseHandle(old);
  Reopen();
  EXPECT_EQ(RecordsOf(a), Ids(10, 11));
  EXPECT_NE(b, a);
}

TEST_F(ReplaceTest, AVersionOfThreePagesKeepsItsLastPage) {
  const uint64_t a = Object(Ids(1, 2));
  StoreHandle* old = s_->OpenObject(a, nullptr);
  StoreHandle* fresh = nullptr;
  ASSERT_EQ(s_->BeginReplace(old, &fresh), zav::kUlmarOk);
  const uint64_t b = fresh->FirstPage;
  ASSERT_EQ(AppendRecords(s_, fresh, 1, Ids(20, 31)), zav::kUlmarOk);
  const uint64_t last = First(b)->LastPage;
  ASSERT_NE(last, b);
  ASSERT_EQ(s_->CloseHandle(fresh), zav::kUlmarOk);
  EXPECT_EQ(First(a)->LastPage, last);
  EXPECT_EQ(RecordsOf(a), Ids(20, 31));
  (void)s_->CloseHandle(old);
}

TEST_F(ReplaceTest, TheCloseLowersTheReferencesOfTheSlotTable) {
  for (const bool sealed : {false, true}) {
    SCOPED_TRACE(sealed ? "encrypted store" : "plain store");
    if (sealed) {
      Drop(s_);
      SetPassphrase("slots");
      path_ = Path("sealed.ulm");
      s_ = NewStore(&root_);
      ASSERT_EQ(s_->Create(path_.c_str()), zav::kUlmarOk);
    }
    const uint64_t a = Object({});
    StoreHandle* old = s_->OpenObject(a, nullptr);
    for (int k = 1; k <= 5; ++k) {
      ASSERT_EQ(s_->NewSlot(old), static_cast<uint64_t>(k));
      if (k % 2 == 1) {
        const uint64_t text = s_->CreateListAtom(1, 1, 0);
        ASSERT_EQ(s_->SetSlotRef(old, k, text), zav::kUlmarOk);
        ASSERT_EQ(s_->AddSlotRef(old, k), zav::kUlmarOk);
      } else {
        ASSERT_EQ(s_->AddSlotRef(old, k), zav::kUlmarOk);  // counted, but names no atom
        ASSERT_EQ(s_->AddSlotRef(old, k), zav::kUlmarOk);
      }
    }
    StoreHandle* fresh = nullptr;
    ASSERT_EQ(s_->BeginReplace(old, &fresh), zav::kUlmarOk);
    ASSERT_EQ(s_->CloseHandle(fresh), zav::kUlmarOk);
    for (int k = 1; k <= 5; ++k) {
      int32_t count = 0;
      ASSERT_EQ(s_->ReadAtomAt(old->Atom, &count, 4, (k - 1) * 12), zav::kUlmarOk);
      EXPECT_EQ(count, k % 2 == 1 ? 1 : 2) << "slot " << k;
      uint64_t atom = 0;
      ASSERT_EQ(s_->GetSlot(old, k, &atom), zav::kUlmarOk);
      EXPECT_EQ(atom != 0, k % 2 == 1);
    }
    (void)s_->CloseHandle(old);
  }
}

TEST_F(ReplaceTest, TheCloseCutsAFileLongerThanItsRecordedSize) {
  const uint64_t a = Object(Ids(1, 2));
  StoreHandle* old = s_->OpenObject(a, nullptr);
  StoreHandle* fresh = nullptr;
  ASSERT_EQ(s_->BeginReplace(old, &fresh), zav::kUlmarOk);
  const int fd = open(path_.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(s_->Header()->DbSize + 3 * 4096)), 0);
  close(fd);
  ASSERT_EQ(s_->CloseHandle(fresh), zav::kUlmarOk);
  EXPECT_EQ(std::filesystem::file_size(path_), s_->Header()->DbSize);
  (void)s_->CloseHandle(old);
}

int g_Syncs = 0;
// Each file change: the syncs made before it, and whether the file had
// already grown past the cut.
std::vector<std::pair<int, bool>> g_Changes;
std::string g_CutPath;
uint64_t g_Cut = 0;

// A close that cuts the file back to its recorded size leaves no durable
// end past the cut: the file's next growth is synced before the header and
// the gate page that name the new page are written, as any growth is (a
// power loss could otherwise keep a header longer than the file, which
// refuses the store).
TEST_F(ReplaceTest, TheFileCutByTheCloseGrowsAgainWithASyncBeforeTheHeader) {
  uint64_t a = 0;
  StoreHandle* old = nullptr;
  StoreHandle* fresh = BeginTwoRecordVersion(&a, &old);
  ASSERT_NE(fresh, nullptr);
  ASSERT_EQ(s_->Flush(), zav::kUlmarOk);
  ASSERT_EQ(s_->CloseHandle(fresh), zav::kUlmarOk);
  (void)s_->CloseHandle(old);
  g_Cut = std::filesystem::file_size(path_);
  g_CutPath = path_;
  ASSERT_EQ(g_Cut, s_->Header()->DbSize);
  EXPECT_LE(s_->DurableEnd, g_Cut);
  g_Syncs = 0;
  g_Changes.clear();
  zav::g_UlmarAfterSync = [] { ++g_Syncs; };
  zav::g_UlmarBeforeFileChange = [] {
    g_Changes.emplace_back(g_Syncs, std::filesystem::file_size(g_CutPath) > g_Cut);
  };
  const uint64_t page = s_->AllocPage();
  zav::g_UlmarBeforeFileChange = nullptr;
  zav::g_UlmarAfterSync = nullptr;
  ASSERT_NE(page, 0u);
  ASSERT_GT(std::filesystem::file_size(path_), g_Cut);
  int naming = 0;
  for (const auto& [syncs, grown] : g_Changes) {
    if (!grown) continue;
    ++naming;
    EXPECT_GE(syncs, 1) << "a write naming the new page went before its growth was synced";
  }
  EXPECT_GE(naming, 2);
  EXPECT_EQ(RecordsOf(a), Ids(10, 11));
}

// A sync held on another thread (the finisher's holds no semaphore) while
// the close cuts the file: when it completes it raises no durable end past
// the cut, though the end it began with lay beyond it.
std::thread::id g_HeldSyncThread;
std::atomic<int> g_SyncHeld{0};
std::atomic<int> g_SyncGo{0};
int HeldSync(int fd) {
  if (std::this_thread::get_id() == g_HeldSyncThread) {
    g_SyncHeld.store(1);
    while (g_SyncGo.load() == 0) std::this_thread::yield();
  }
  return fdatasync(fd);
}

TEST_F(ReplaceTest, ASyncBegunBeforeTheCloseCutsTheFileRaisesNoDurableEndPastTheCut) {
  uint64_t a = 0;
  StoreHandle* old = nullptr;
  StoreHandle* fresh = BeginTwoRecordVersion(&a, &old);
  ASSERT_NE(fresh, nullptr);
  const uint64_t before = s_->CurOff;
  g_SyncHeld.store(0);
  g_SyncGo.store(0);
  zav::g_UlmarDataSync = &HeldSync;
  int64_t synced = 0;
  std::thread syncer([&] {
    g_HeldSyncThread = std::this_thread::get_id();
    synced = s_->FlushSync();
  });
  while (g_SyncHeld.load() == 0) std::this_thread::yield();
  const int64_t closed = s_->CloseHandle(fresh);
  g_SyncGo.store(1);
  syncer.join();
  zav::g_UlmarDataSync = &fdatasync;
  ASSERT_EQ(closed, zav::kUlmarOk);
  EXPECT_EQ(synced, zav::kUlmarOk);
  const uint64_t cut = std::filesystem::file_size(path_);
  ASSERT_LT(cut, before);
  EXPECT_LE(s_->DurableEnd, cut);
  (void)s_->CloseHandle(old);
}

TEST_F(ReplaceTest, OtherHandlesCloseWithoutWriting) {
  EXPECT_EQ(s_->CloseHandle(zav::NoHandle()), zav::kUlmarOk);
  const uint64_t a = Object(Ids(1, 2));
  const uint64_t list = s_->CreateListAtom(1, 1, 1);  // carries the mark bit
  StoreHandle* h = s_->OpenObject(a, nullptr);
  StoreHandle* l = s_->OpenList(list, nullptr);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->bMarked, 1);
  s_->BuildPageTable(l, 0);
  const std::vector<uint8_t> before = ReadBytes(path_);
  EXPECT_EQ(s_->CloseHandle(h), zav::kUlmarOk);
  EXPECT_EQ(s_->ObjectHandles, nullptr);
  EXPECT_EQ(s_->CloseHandle(l), zav::kUlmarOk);
  EXPECT_EQ(s_->ListHandles, nullptr);
  EXPECT_EQ(ReadBytes(path_), before);
}

TEST_F(ReplaceTest, AStoreWithNoRecordOpensWithoutRecovery) {
  ASSERT_NE(s_->AllocPage(), 0u);
  GateExchangeRecord& x = s_->Header()->Exchange;
  x = GateExchangeRecord{1, 4097, 0, 5, 0, 1};
  const std::string out = Reopen();
  EXPECT_EQ(out, "");
  EXPECT_EQ(s_->Header()->Exchange.AdrA, 4097u);
}

TEST_F(ReplaceTest, AnInterruptedMoveIsCompletedAtOpen) {
  const uint64_t p = Object(Ids(1, 2));
  const uint64_t q = Object(Ids(5, 6));
  const uint64_t adrP = Adr(p);
  const uint64_t adrQ = Adr(q);
  Record(1, p, adrP, q, adrQ);  // a crash right after the record
  std::string out = Reopen();
  EXPECT_EQ(out, "WARN [T534] completed an interrupted gate exchange at open: gate " + std::to_string(p) +
                     " -> " + std::to_string(adrQ) + " (was " + std::to_string(adrP) + "), gate " +
                     std::to_string(q) + " -> " + std::to_string(adrP) + " (was " + std::to_string(adrQ) +
                     "), op 1 (a shrink's freed gate/page stay allocated)\n");
  const std::vector<uint8_t> b = ReadBytes(path_);
  EXPECT_EQ(b[kExchangeAt + 32], 0);
  EXPECT_EQ(U64At(b, kGatePageAt + 36 + 8 * (p - 1)), adrQ);
  EXPECT_EQ(U64At(b, kGatePageAt + 36 + 8 * (q - 1)), adrP);
  EXPECT_EQ(U64At(b, adrQ + 20), p);
  EXPECT_EQ(U64At(b, adrP + 20), q);
  // Run again over gates that already show the exchange: the same end,
  // the earlier addresses equal to the new ones.
  Record(1, p, adrP, q, adrQ);
  out = Reopen();
  EXPECT_NE(out.find("gate " + std::to_string(p) + " -> " + std::to_string(adrQ) + " (was " +
                     std::to_string(adrQ) + ")"),
            std::string::npos);
  EXPECT_EQ(Adr(p), adrQ);
  EXPECT_EQ(Adr(q), adrP);
}

TEST_F(ReplaceTest, AnUnusableRecordIsClearedAndNothingElseChanges) {
  const uint64_t p = Object(Ids(1, 2));
  const uint64_t q = Object(Ids(5, 6));
  const uint64_t adrP = Adr(p);
  const uint64_t adrQ = Adr(q);
  struct Row {
    uint64_t a, adrA, b, adrB;
  };
  for (const Row& row : {Row{p, adrP, q, 4097}, Row{p, 0, q, adrQ}, Row{0, adrP, q, adrQ}, Row{p, ~uint64_t{0}, q, adrQ}}) {
    const uint64_t adrA = row.adrA == ~uint64_t{0} ? s_->Header()->DbSize : row.adrA;
    Record(1, row.a, adrA, row.b, row.adrB);
    const uint64_t size = s_->Header()->DbSize;
    const std::string out = Reopen();
    EXPECT_EQ(out, "WARN [T534] interrupted gate exchange record is not usable (gates " + std::to_string(row.a) +
                       "/" + std::to_string(row.b) + ", addresses " + std::to_string(adrA) + "/" +
                       std::to_string(row.adrB) + ", DbSize " + std::to_string(size) +
                       "): left as is, bStart cleared\n");
    EXPECT_EQ(FileBStart(), 0);
    EXPECT_EQ(Adr(p), adrP);
    EXPECT_EQ(Adr(q), adrQ);
    EXPECT_EQ(RecordsOf(p), Ids(1, 2));
  }
}

TEST_F(ReplaceTest, AnUnfinishedNewVersionIsReleasedAtOpen) {
  const uint64_t a = Object(Ids(1, 3));
  StoreHandle* old = s_->OpenObject(a, nullptr);
  StoreHandle* fresh = nullptr;
  const uint64_t size = s_->Header()->DbSize;
  ASSERT_EQ(s_->BeginReplace(old, &fresh), zav::kUlmarOk);
  ASSERT_EQ(AppendRecords(s_, fresh, 1, Ids(40, 52)), zav::kUlmarOk);  // three pages
  EXPECT_EQ(s_->Header()->DbSize, size + 3 * 4096);
  const std::string out = Reopen();  // the marked handle never closed
  EXPECT_EQ(out, "");
  EXPECT_EQ(FileBStart(), 0);
  EXPECT_EQ(s_->Header()->DbSize, size);
  EXPECT_EQ(RecordsOf(a), Ids(1, 3));
}

TEST_F(ReplaceTest, AFinishedExchangeHasItsFirstPageRepairedAtOpen) {
  for (const bool namesB : {true, false}) {
    SCOPED_TRACE(namesB ? "LastPage names B" : "LastPage names another page");
    const uint64_t a = Object({});
    const uint64_t b = Object({});
    const uint64_t other = Object({});
    First(a)->LastPage = namesB ? b : other;
    ASSERT_EQ(s_->WriteCPage(a, nullptr, 0), zav::kUlmarOk);
    Record(4, a, Adr(a), b, Adr(b));
    const uint64_t adrA = Adr(a);
    const std::vector<uint8_t> before = ReadBytes(path_);
    (void)Reopen();
    const std::vector<uint8_t> after = ReadBytes(path_);
    EXPECT_EQ(U64At(after, adrA + 112), namesB ? a : other);
    if (!namesB) {
      EXPECT_TRUE(std::equal(before.begin() + static_cast<long>(adrA), before.begin() + static_cast<long>(adrA) + 4096,
                             after.begin() + static_cast<long>(adrA)));
    }
    EXPECT_EQ(after[kExchangeAt + 32], 0);
    EXPECT_EQ(s_->ReadCPage(b, nullptr) == nullptr || Adr(b) == 0, true);  // B was released
  }
}

TEST_F(ReplaceTest, AnInterruptedReplacementExchangeIsCompletedAtOpen) {
  const uint64_t a = Object(Ids(1, 3));
  const uint64_t b = Object(Ids(7, 8));  // stands for the new version
  First(b)->LastPage = b;
  const uint64_t adrA = Adr(a);
  const uint64_t adrB = Adr(b);
  Record(3, a, adrA, b, adrB);
  const uint64_t size = s_->Header()->DbSize;
  // The op the file's record shows before each later change of the file.
  static std::string file;
  static std::vector<uint64_t> ops;
  file = path_;
  ops.clear();
  zav::g_UlmarBeforeFileChange = [] {
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> head(kExchangeAt + 44);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    ops.push_back(U64At(head, kExchangeAt + 36));
  };
  const std::string out = Reopen();
  zav::g_UlmarBeforeFileChange = nullptr;
  EXPECT_NE(std::find(ops.begin(), ops.end(), 4u), ops.end());
  EXPECT_NE(out.find("op 3\n"), std::string::npos);
  EXPECT_EQ(FileBStart(), 0);
  EXPECT_EQ(First(a)->LastPage, a);
  EXPECT_EQ(RecordsOf(a), Ids(7, 8));
  EXPECT_EQ(s_->Header()->DbSize, size - 4096);  // the old version went back
}

TEST_F(ReplaceTest, AReadOnlyOpenOfAStoreWithARecordIsRefused) {
  const uint64_t p = Object(Ids(1, 2));
  const uint64_t q = Object(Ids(5, 6));
  const uint64_t adrP = Adr(p);
  const uint64_t adrQ = Adr(q);
  Record(1, p, adrP, q, adrQ);
  Drop(s_);
  s_ = NewStore(&again_, 1);
  const std::vector<uint8_t> before = ReadBytes(path_);
  int64_t status = 0;
  const std::string err = zav_test::Capture(2, [&] { status = s_->Open(path_.c_str()); });
  EXPECT_EQ(status, zav::kUlmarExchangePending);
  EXPECT_EQ(err, "ULMAR: read-only open refused: " + path_ +
                     " records an interrupted gate exchange (needs a read-write recovery open on a copy)\n");
  EXPECT_EQ(ReadBytes(path_), before);
  (void)Reopen();
  EXPECT_EQ(FileBStart(), 0);
  EXPECT_EQ(Adr(p), adrQ);
}

// The repair's gate page write fails (a file size limit below the gate
// pages): the open fails with its status and the record stays for the
// next read-write open.
TEST_F(ReplaceTest, AnOpenWhoseRepairFailsIsRefusedAndTriedAgain) {
  const uint64_t p = Object(Ids(1, 2));
  const uint64_t q = Object(Ids(5, 6));
  const uint64_t adrP = Adr(p);
  const uint64_t adrQ = Adr(q);
  Record(1, p, adrP, q, adrQ);
  Drop(s_);
  s_ = NewStore(&again_);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int64_t status = s_->Open(path_.c_str());
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(status, zav::kUlmarSystemError);
  EXPECT_EQ(s_->IsOpen(), 0);
  EXPECT_EQ(FileBStart(), 1);
  const std::string out = Reopen();
  EXPECT_NE(out.find("completed an interrupted gate exchange"), std::string::npos);
  EXPECT_EQ(FileBStart(), 0);
  EXPECT_EQ(Adr(p), adrQ);
  EXPECT_EQ(Adr(q), adrP);
}

}  // namespace
