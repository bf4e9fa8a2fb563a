// The store's high level: create, close and reopen with the root record and
// root node, the transaction log's slots, numbers, growth, reuse and torn
// tail, the list header and empty index written at creation, the list
// index's inserts and finds, the registry of open stores, the finisher's
// start and stop, and the error log.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "exec/threads.h"
#include "memory/memory.h"
#include "store/base/store_internal.h"
#include "store/store.h"
#include "tests/fd_capture.h"
#include "tests/store/store_test_util.h"

namespace {

using zav::TUlmarHL;
using zav_test::ReadText;
using zav_test::WithFileLimit;

const uint32_t kRootId[4] = {0x11, 0x22, 0x33, 0x44};

char* HeapCopy(const std::string& s) {
  auto* p = static_cast<char*>(AllocSFill(static_cast<int64_t>(s.size() + 1), 0));
  std::memcpy(p, s.data(), s.size());
  return p;
}

class HighLevelTest : public zav_test::StoreTest {
 protected:
  void TearDown() override {
    zav::g_UlmarBeforeFileChange = nullptr;
    for (TUlmarHL* s : stores_) {
      if (s->File != nullptr) {
        s->OpenTransactions = 0;
        (void)s->Close();
      }
      TUlmarHL::Destroy(s);
    }
    stores_.clear();
    zav::g_UlmarHLStartThread = saved_start_;
    StoreTest::TearDown();
  }
  // A store object with its error log in the scratch folder.
  TUlmarHL* NewHL(int32_t readOnly = 0) {
    TUlmarHL* s = TUlmarHL::New();
    EXPECT_NE(s, nullptr);
    s->StorePath = HeapCopy(log_);
    s->ReadOnly = readOnly;
    stores_.push_back(s);
    return s;
  }
  TUlmarHL* Created() {
    TUlmarHL* s = NewHL();
    EXPECT_EQ(s->Create(Path("db.ulm").c_str(), kRootId), 5);
    return s;
  }
  TUlmarHL* Reopened(int32_t readOnly = 0) {
    TUlmarHL* s = NewHL(readOnly);
    EXPECT_EQ(s->Open(Path("db.ulm").c_str()), 5);
    return s;
  }
  // Closes as the connection layer does; the open transactions a test left
  // are counted down first, as the finisher would.
  void CloseNow(TUlmarHL* s) {
    s->OpenTransactions = 0;
    EXPECT_EQ(s->Close(), 5);
  }
  // The records of the log, read from its start.
  std::vector<zav::TxLogRecord> LogRecords(TUlmarHL* s) {
    std::vector<zav::TxLogRecord> out;
    zav::StorePointer* p = s->File->NewPointer(s->TxLogHandle);
    zav::TxLogRecord r = {};
    while (s->File->ReadBytes(p, &r, sizeof r) == zav::kUlmarOk) out.push_back(r);
    (void)s->File->ReleasePointer(p);
    return out;
  }
  // Appends a raw log record as a crash would have left it.
  void AppendRaw(TUlmarHL* s, const zav::TxLogRecord& r) {
    zav::StorePointer* p = s->File->CopyPointer(s->TxLogPointer);
    ASSERT_EQ(s->File->BeginAtomObject(p), zav::kUlmarOk);
    ASSERT_EQ(s->File->WriteRecord(p, &r, sizeof r), zav::kUlmarOk);
    ASSERT_EQ(s->File->EndWrite(p), zav::kUlmarOk);
    (void)s->File->ReleasePointer(p);
  }
  zav::TransactionRecord* Begun(TUlmarHL* s, int64_t* number) {
    zav::TransactionRecord* t = nullptr;
    EXPECT_EQ(s->StartTransaction(&t, number), 5);
    EXPECT_EQ(s->LogTransactionBegin(t, nullptr), 5);
    return t;
  }
  // The finisher's last write of a slot: finished, times -1, the slot free.
  void Finish(TUlmarHL* s, zav::TransactionRecord* t) {
    t->Log.State = zav::kTxFinished;
    t->Log.StartTime = -1;
    t->Log.EndTime = -1;
    ASSERT_EQ(s->File->WriteBytes(t->LogPointer, &t->Log, sizeof t->Log, 1), zav::kUlmarOk);
    t->FreeLink = s->TxFreeHead;
    s->TxFreeHead = t->Log.Number;
    s->OpenTransactions -= 1;
  }

  std::vector<TUlmarHL*> stores_;
  int (*saved_start_)(void (*)(void*), void*) = zav::g_UlmarHLStartThread;
};

TEST_F(HighLevelTest, CreateWritesTheRootRecordAndOneRootNode) {
  TUlmarHL* s = Created();
  ASSERT_NE(s->RootList, nullptr);
  const zav::StoreRootRecord* r = s->Root();
  EXPECT_EQ(r->One, 1);
  EXPECT_EQ(r->FormatVersion, 9);
  EXPECT_EQ(r->NextClassId, 1u);
  EXPECT_NE(r->RootListGate, 0u);
  EXPECT_NE(r->TxLogGate, 0u);
  EXPECT_EQ(s->RootList->Record.ListGate, r->RootListGate);
  EXPECT_EQ(s->RootList->NextRoot, nullptr);
  const uint64_t listGate = r->RootListGate;
  const uint64_t logGate = r->TxLogGate;
  CloseNow(s);
  EXPECT_EQ(s->File, nullptr);

  // What reached the file: the root record at 144 of the header.
  const std::vector<uint8_t> bytes = zav_test::ReadBytes(Path("db.ulm"));
  ASSERT_GE(bytes.size(), 212u);
  EXPECT_EQ(zav_test::U16At(bytes, 144 + 6), 9u);
  EXPECT_EQ(zav_test::U64At(bytes, 144 + 36), listGate);
  EXPECT_EQ(zav_test::U64At(bytes, 144 + 44), logGate);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(bytes[144 + 52 + 4 * i], kRootId[i]);

  TUlmarHL* again = Reopened();
  ASSERT_NE(again->RootList, nullptr);
  EXPECT_EQ(again->RootList->NextRoot, nullptr);
  EXPECT_EQ(again->RootList->Record.ListGate, listGate);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(again->RootList->Record.RootId[i], kRootId[i]);
  EXPECT_EQ(again->TxLastNumber, 0);
  EXPECT_EQ(again->TxFreeHead, 0);
  EXPECT_TRUE(LogRecords(again).empty());
  int registered = 0;
  for (const auto& e : zav::OpenStoreRegistry) registered += e.Store == reinterpret_cast<uint64_t>(again);
  EXPECT_EQ(registered, 1);
  CloseNow(again);
  registered = 0;
  for (const auto& e : zav::OpenStoreRegistry) registered += e.Store == reinterpret_cast<uint64_t>(again);
  EXPECT_EQ(registered, 0);
}

TEST_F(HighLevelTest, AnEncryptedStoreKeepsItsLogAndRootsUnderItsKey) {
  SetPassphrase("a passphrase");
  TUlmarHL* s = Created();
  EXPECT_EQ(s->PageCtx, static_cast<void*>(s->File->HeaderPrefix));
  int64_t number = 0;
  (void)Begun(s, &number);
  (void)Begun(s, &number);
  CloseNow(s);
  TUlmarHL* again = Reopened();
  EXPECT_EQ(again->TxLastNumber, 2);
  ASSERT_NE(again->RootList, nullptr);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(again->RootList->Record.RootId[i], kRootId[i]);
}

TEST_F(HighLevelTest, TheRootListStartsWithAHeaderAndAnEmptyIndex) {
  TUlmarHL* s = Created();
  zav::StoreHandle* list = s->File->OpenObject(s->Root()->RootListGate, nullptr);
  ASSERT_NE(list, nullptr);
  zav::StorePointer* p = s->File->NewPointer(list);
  zav::ListHeader h = {};
  ASSERT_EQ(s->File->ReadBytes(p, &h, sizeof h), zav::kUlmarOk);
  EXPECT_EQ(h.HeaderSize, 68u);
  EXPECT_EQ(h.NextObjId, 1u);
  EXPECT_NE(h.IndexGate, 0u);
  EXPECT_NE(h.ListTime, 0u);
  for (uint8_t b : h.Reserved) EXPECT_EQ(b, 0);
  EXPECT_EQ(s->File->IsAtEnd(p), 1);
  (void)s->File->CloseHandle(list);

  zav::StoreHandle* index = s->File->OpenObject(h.IndexGate, nullptr);
  ASSERT_NE(index, nullptr);
  zav::StorePointer* q = s->File->NewPointer(index);
  uint8_t preamble[32];
  zav::IndexRoot root = {};
  ASSERT_EQ(s->File->ReadBytes(q, preamble, sizeof preamble), zav::kUlmarOk);
  ASSERT_EQ(s->File->ReadBytes(q, &root, sizeof root), zav::kUlmarOk);
  for (uint8_t b : preamble) EXPECT_EQ(b, 0);
  EXPECT_EQ(root.One, 1u);
  for (const auto& slot : root.Slots) EXPECT_EQ(slot.Gate, 0u);
  EXPECT_EQ(s->File->IsAtEnd(q), 1);
  (void)s->File->CloseHandle(index);
}

TEST_F(HighLevelTest, AHeaderForATransactionTakesItsStartTimeAndAGivenIndex) {
  TUlmarHL* s = Created();
  const uint64_t gate = s->File->CreateAtom(1, 1, 0, nullptr);
  const uint64_t indexGate = s->File->CreateAtom(1, 1, 0, nullptr);
  zav::StoreHandle* list = s->File->OpenObject(gate, nullptr);
  zav::TransactionRecord t = {};
  t.Log.StartTime = 123456789;
  ASSERT_EQ(s->WriteListHeader(list, &t, nullptr, indexGate), 5);
  zav::StorePointer* p = s->File->NewPointer(list);
  zav::ListHeader h = {};
  ASSERT_EQ(s->File->ReadBytes(p, &h, sizeof h), zav::kUlmarOk);
  EXPECT_EQ(h.ListTime, 123456789u);
  EXPECT_EQ(h.IndexGate, indexGate);
  (void)s->File->CloseHandle(list);
}

TEST_F(HighLevelTest, OpenChecksItsReservedArgumentsAndARepeatedOpen) {
  { TUlmarHL* s = Created(); CloseNow(s); }
  TUlmarHL* s = NewHL();
  EXPECT_EQ(s->OpenEx(Path("db.ulm").c_str(), 1, 0), 3);
  EXPECT_EQ(zav::LastStoreError, 3);
  EXPECT_EQ(s->File, nullptr);
  EXPECT_EQ(s->OpenEx(Path("db.ulm").c_str(), 1, 1), 5);
  EXPECT_EQ(s->Open(Path("db.ulm").c_str()), 39);
  ASSERT_NE(s->RootList, nullptr);
  EXPECT_EQ(s->File->IsOpen(), 1);
  CloseNow(s);
}

TEST_F(HighLevelTest, AFailedOpenClosesTheStoreAndStopsItsFinisher) {
  TUlmarHL* s = NewHL();
  const int64_t status = s->Open(Path("missing.ulm").c_str());
  EXPECT_NE(status, 5);
  EXPECT_EQ(s->FinisherExited, 1);
  EXPECT_EQ(s->Close(), 2);
}

// An open the high level refuses after the file layer read the file (the
// transaction log's gate names no page, is 0, or names a page that holds
// a copy of a gate page, whose self number a load mends) leaves the file
// byte for byte as it was: no header write with the open's time or a
// mended store length, no mended page, nothing kept written at the close.
TEST_F(HighLevelTest, AnOpenRefusedOverADamagedLogWritesNothing) {
  uint64_t logGate = 0;
  {
    TUlmarHL* s = Created();
    logGate = s->Root()->TxLogGate;
    CloseNow(s);
  }
  const std::vector<uint8_t> made = zav_test::ReadBytes(Path("db.ulm"));
  ASSERT_GT(made.size(), 8192u);
  const auto putU64 = [](std::vector<uint8_t>& b, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
  };
  // The file offset of the first page of the type (whose self number is n).
  const auto pageOf = [&](uint8_t type, int64_t n) {
    for (size_t at = 4096; at + 4096 <= made.size(); at += 4096)
      if (made[at] == type && (n < 0 || zav_test::U64At(made, at + 20) == static_cast<uint64_t>(n))) return at;
    return size_t{0};
  };
  const size_t logPage = pageOf(6, static_cast<int64_t>(logGate)), gatePage = pageOf(2, -1);
  ASSERT_NE(logPage, 0u);
  ASSERT_NE(gatePage, 0u);
  const std::function<void(std::vector<uint8_t>&)> damages[] = {
      [&](std::vector<uint8_t>& b) { putU64(b, 144 + 44, 0xFFFFFF); },
      [&](std::vector<uint8_t>& b) { putU64(b, 144 + 44, 0); },
      [&](std::vector<uint8_t>& b) { std::copy_n(made.begin() + gatePage, 4096, b.begin() + logPage); },
  };
  for (size_t k = 0; k < std::size(damages); ++k) {
    SCOPED_TRACE(k);
    std::vector<uint8_t> bytes = made;
    damages[k](bytes);
    // A time no open of today writes and a length one page short, which
    // an open mends in memory: a header write would change both.
    std::fill(bytes.begin() + 22, bytes.begin() + 32, 0);
    putU64(bytes, 52, zav_test::U64At(bytes, 52) - 4096);
    zav_test::WriteBytes(Path("db.ulm"), bytes);
    TUlmarHL* s = NewHL();
    EXPECT_NE(s->Open(Path("db.ulm").c_str()), 5);
    (void)s->Close();
    EXPECT_TRUE(zav_test::ReadBytes(Path("db.ulm")) == bytes);
  }
}

TEST_F(HighLevelTest, CreateRefusesAZeroIdentifierAndClosingTwiceAnswers2) {
  TUlmarHL* s = NewHL();
  const uint32_t zero[4] = {0, 0, 0, 0};
  EXPECT_EQ(s->Create(Path("db.ulm").c_str(), zero), 3);
  EXPECT_FALSE(std::filesystem::exists(Path("db.ulm")));
  EXPECT_EQ(s->Close(), 2);
  EXPECT_EQ(s->FinisherExited, 1);
}

TEST_F(HighLevelTest, SlotNumbersCountFromOneAndTheArrayGrowsBy100) {
  TUlmarHL* s = Created();
  for (int64_t want = 1; want <= 200; ++want) {
    zav::TransactionRecord* t = nullptr;
    int64_t number = 0;
    ASSERT_EQ(s->StartTransaction(&t, &number), 5);
    EXPECT_EQ(number, want);
    EXPECT_EQ(t->Log.State, zav::kTxStarted);
    EXPECT_EQ(s->TxSlots[want - 1], t);
    EXPECT_EQ(s->TxSlotCapacity, want < 200 ? 200 : 300) << want;
  }
  EXPECT_EQ(s->OpenTransactions, 200);
  EXPECT_EQ(zav::ThreadOpenTransactions, 200);
  CloseNow(s);
  EXPECT_EQ(zav::ThreadOpenTransactions, 0);
  EXPECT_EQ(s->TxSlots, nullptr);
}

TEST_F(HighLevelTest, AClosePastATransactionNobodyEndsStillCloses) {
  TUlmarHL* s = Created();
  zav::TransactionRecord* t = nullptr;
  int64_t number = 0;
  ASSERT_EQ(s->StartTransaction(&t, &number), 5);
  EXPECT_EQ(s->Close(), 5);  // after its 100 waits of 50 ms
  EXPECT_EQ(s->File, nullptr);
  EXPECT_EQ(s->FinisherExited, 1);
}

TEST_F(HighLevelTest, TheBeginWriteAppendsOnceAndRefusesAnEndedSlot) {
  TUlmarHL* s = Created();
  int64_t number = 0;
  zav::TransactionRecord* t = Begun(s, &number);
  EXPECT_EQ(t->Log.State, zav::kTxBegun);
  ASSERT_NE(t->LogPointer, nullptr);
  EXPECT_EQ(s->LogTransactionBegin(t, nullptr), 5);
  EXPECT_EQ(LogRecords(s).size(), 1u);
  t->Log.State = zav::kTxCommitAsked;
  EXPECT_EQ(s->LogTransactionBegin(t, nullptr), 52);
  CloseNow(s);

  // After a crash a slot in state 1 keeps its number and stays taken.
  TUlmarHL* again = Reopened();
  EXPECT_EQ(again->TxLastNumber, 1);
  ASSERT_NE(again->TxSlots, nullptr);
  EXPECT_EQ(again->TxSlots[0]->Log.Number, 1);
  EXPECT_EQ(again->TxSlots[0]->Log.State, zav::kTxBegun);
  EXPECT_EQ(again->TxFreeHead, 0);
  zav::TransactionRecord* next = nullptr;
  ASSERT_EQ(again->StartTransaction(&next, &number), 5);
  EXPECT_EQ(number, 2);
}

TEST_F(HighLevelTest, AFinishedSlotIsReusedAndRewrittenInPlace) {
  TUlmarHL* s = Created();
  int64_t first = 0;
  int64_t second = 0;
  zav::TransactionRecord* a = Begun(s, &first);
  zav::TransactionRecord* b = Begun(s, &second);
  Finish(s, a);
  (void)b;
  CloseNow(s);

  TUlmarHL* again = Reopened();
  EXPECT_EQ(again->TxFreeHead, 1);
  EXPECT_EQ(again->TxLastNumber, 2);
  zav::TransactionRecord* t = nullptr;
  int64_t number = 0;
  ASSERT_EQ(again->StartTransaction(&t, &number), 5);
  EXPECT_EQ(number, 1);
  EXPECT_EQ(again->TxFreeHead, 0);
  EXPECT_EQ(t->Log.EndTime, 0);
  EXPECT_GT(t->Log.StartTime, 0);
  ASSERT_EQ(again->LogTransactionBegin(t, nullptr), 5);
  const std::vector<zav::TxLogRecord> records = LogRecords(again);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].Number, 1);
  EXPECT_EQ(records[0].State, zav::kTxBegun);
  EXPECT_EQ(records[1].Number, 2);
}

TEST_F(HighLevelTest, ALogOfFiveRecordsContinuesAtSix) {
  TUlmarHL* s = Created();
  int64_t number = 0;
  for (int i = 0; i < 5; ++i) (void)Begun(s, &number);
  CloseNow(s);
  TUlmarHL* again = Reopened();
  EXPECT_EQ(again->TxLastNumber, 5);
  zav::TransactionRecord* t = nullptr;
  ASSERT_EQ(again->StartTransaction(&t, &number), 5);
  EXPECT_EQ(number, 6);
}

TEST_F(HighLevelTest, ATornLastRecordIsCutAndLeftAsIsWhenReadOnly) {
  struct Case {
    int32_t number;
    uint32_t state;
  };
  for (const Case c : {Case{0, 1}, Case{3, 7}, Case{1000000001, 1}}) {
    SCOPED_TRACE(c.number);
    std::filesystem::remove(Path("db.ulm"));
    TUlmarHL* s = Created();
    int64_t number = 0;
    (void)Begun(s, &number);
    (void)Begun(s, &number);
    zav::TxLogRecord torn = {};
    torn.Number = c.number;
    torn.State = c.state;
    AppendRaw(s, torn);
    EXPECT_EQ(LogRecords(s).size(), 3u);
    CloseNow(s);

    TUlmarHL* readOnly = nullptr;
    const std::string err = zav_test::Capture(2, [&] { readOnly = Reopened(1); });
    EXPECT_NE(err.find("ULMAR-TXLOG: read-only open: torn log at gate="), std::string::npos) << err;
    EXPECT_NE(err.find(" left as is\n"), std::string::npos);
    EXPECT_EQ(readOnly->TxLastNumber, 2);
    EXPECT_EQ(LogRecords(readOnly).size(), 3u);
    CloseNow(readOnly);

    TUlmarHL* again = nullptr;
    (void)zav_test::Capture(2, [&] { again = Reopened(); });
    EXPECT_EQ(again->TxLastNumber, 2);
    EXPECT_EQ(LogRecords(again).size(), 2u);
    zav::TransactionRecord* t = nullptr;
    ASSERT_EQ(again->StartTransaction(&t, &number), 5);
    EXPECT_EQ(number, 3);
    ASSERT_EQ(again->LogTransactionBegin(t, nullptr), 5);
    EXPECT_EQ(LogRecords(again).size(), 3u);
    CloseNow(again);
  }
  EXPECT_NE(ReadText(log_).find("HL Error: 30, Line: "), std::string::npos);
}

// The copies of the store taken before each file-changing call of an open.
struct OpenKillPoint {
  static inline std::string Work;
  static inline size_t Taken = 0;
  static std::string Copy(size_t n) { return Work + ".kill" + std::to_string(n); }
  static void Hook() { zav_test::SparseCopy(Work, Copy(++Taken)); }
};

// A log of two pages with a torn record on the second: the open that cuts
// it is killed at each of its writes, and each copy opens with the whole
// records before the cut, cuts it, and takes the next number.
TEST_F(HighLevelTest, AnOpenKilledWhileItCutsATornLogLeavesALogTheNextOpenCuts) {
  TUlmarHL* s = Created();
  int64_t number = 0;
  constexpr int32_t kWhole = 90;  // more than one page of log records
  for (int32_t i = 0; i < kWhole; ++i) (void)Begun(s, &number);
  zav::TxLogRecord torn = {};
  torn.Number = 0;
  torn.State = 1;
  AppendRaw(s, torn);
  CloseNow(s);
  OpenKillPoint::Work = Path("db.ulm");
  OpenKillPoint::Taken = 0;
  zav::g_UlmarBeforeFileChange = &OpenKillPoint::Hook;
  TUlmarHL* cut = nullptr;
  (void)zav_test::Capture(2, [&] { cut = Reopened(); });
  zav::g_UlmarBeforeFileChange = nullptr;
  EXPECT_EQ(cut->TxLastNumber, kWhole);
  EXPECT_EQ(LogRecords(cut).size(), static_cast<size_t>(kWhole));
  CloseNow(cut);
  const size_t copies = OpenKillPoint::Taken;
  ASSERT_GE(copies, 2u) << "the cut of a log of two pages takes more than one write";
  for (size_t n = 1; n <= copies; ++n) {
    SCOPED_TRACE("killed before file-changing call " + std::to_string(n) + " of the open");
    TUlmarHL* copy = NewHL();
    (void)zav_test::Capture(2, [&] { EXPECT_EQ(copy->Open(OpenKillPoint::Copy(n).c_str()), 5); });
    ASSERT_NE(copy->TxLogHandle, nullptr);
    EXPECT_EQ(copy->TxLastNumber, kWhole);
    EXPECT_EQ(LogRecords(copy).size(), static_cast<size_t>(kWhole));
    zav::TransactionRecord* t = nullptr;
    ASSERT_EQ(copy->StartTransaction(&t, &number), 5);
    EXPECT_EQ(number, kWhole + 1);
    ASSERT_EQ(copy->LogTransactionBegin(t, nullptr), 5);
    EXPECT_EQ(LogRecords(copy).size(), static_cast<size_t>(kWhole + 1));
    CloseNow(copy);
    TUlmarHL* later = NewHL();
    EXPECT_EQ(later->Open(OpenKillPoint::Copy(n).c_str()), 5);
    EXPECT_EQ(later->TxLastNumber, kWhole + 1);
    EXPECT_EQ(LogRecords(later).size(), static_cast<size_t>(kWhole + 1));
    CloseNow(later);
  }
}

TEST_F(HighLevelTest, ARootPageOfThreeRecordsOpensWithThreeNodes) {
  TUlmarHL* s = Created();
  const uint64_t page = s->File->CreateAtom(1, 1, 0, nullptr);
  zav::StoreHandle* h = s->File->OpenObject(page, nullptr);
  zav::StorePointer* p = s->File->NewPointer(h);
  ASSERT_EQ(s->File->BeginAtomObject(p), zav::kUlmarOk);
  uint64_t lists[3] = {};
  for (uint32_t i = 0; i < 3; ++i) {
    zav::RootRecord r = {};
    lists[i] = s->File->CreateAtom(1, 1, 0, nullptr);
    r.ListGate = lists[i];
    r.RootId[0] = 100 + i;
    ASSERT_EQ(s->File->WriteRecord(p, &r, sizeof r), zav::kUlmarOk);
  }
  ASSERT_EQ(s->File->EndWrite(p), zav::kUlmarOk);
  (void)s->File->CloseHandle(h);
  zav::StoreRootRecord* root = s->Root();
  for (int i = 0; i < 4; ++i) root->RootId[i] = 0;
  root->RootListGate = page;
  ASSERT_EQ(s->File->WriteRoots(s->StoreRoot, 0), zav::kUlmarOk);
  CloseNow(s);

  TUlmarHL* again = Reopened();
  std::vector<zav::RootNode*> nodes;
  for (zav::RootNode* n = again->RootList; n != nullptr; n = n->NextRoot) nodes.push_back(n);
  ASSERT_EQ(nodes.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const size_t read = 2 - i;  // the last one read stands at the front
    EXPECT_EQ(nodes[i]->Record.RootId[0], 100 + read);
    EXPECT_EQ(nodes[i]->Record.ListGate, lists[read]);
    ASSERT_NE(nodes[i]->RecordPointer, nullptr);
    EXPECT_EQ(nodes[i]->RecordPointer->Offset, zav::kChainDataStart + 114 * read);
    EXPECT_EQ(nodes[i]->RootAccess.Root, nodes[i]);
    EXPECT_NE(nodes[i]->RootAccess.Semaphore, 0u);
    EXPECT_EQ(nodes[i]->Encrypted, 0);
    if (i > 0) {
      EXPECT_EQ(nodes[i]->PrevRoot, nodes[i - 1]);
    }
  }
  EXPECT_NE(again->RootPage, nullptr);
}

TEST_F(HighLevelTest, TheCloseGivesBackTheTemplateCacheAndTheNameChains) {
  TUlmarHL* s = Created();
  s->Root()->NextClassId = 2;
  // The pointers standing on the log's handle.
  auto pointersOnLog = [&] {
    int64_t n = 0;
    for (zav::StorePointer* p = s->TxLogHandle->FirstPointer; p != nullptr; p = p->NextPointer) ++n;
    return n;
  };
  const int64_t pointers = pointersOnLog();
  auto entry = [&](bool withRecord) {
    auto* e = static_cast<zav::TemplateCacheEntry*>(AllocSFill(sizeof(zav::TemplateCacheEntry), 0));
    if (withRecord) {
      e->Record = s->File->NewPointer(s->TxLogHandle);
      e->Buffer = AllocSFill(64, 0);
    }
    return e;
  };
  s->TemplateCache = static_cast<zav::TemplateCacheSlot*>(AllocSFill(2 * sizeof(zav::TemplateCacheSlot), 0));
  s->TemplateCache[0].Revisions = entry(true);
  s->TemplateCache[0].Revisions->Next = entry(true);
  s->TemplateCache[0].Current = s->TemplateCache[0].Revisions;
  s->TemplateCache[1].Revisions = entry(false);
  for (int i = 0; i < 2; ++i) {
    auto* n = static_cast<zav::TemplateNameEntry*>(AllocSFill(sizeof(zav::TemplateNameEntry), 0));
    n->Next = s->TemplateNameChains['a'];
    s->TemplateNameChains['a'] = n;
  }
  EXPECT_EQ(pointersOnLog(), pointers + 2);
  ASSERT_EQ(s->FreeCaches(), 5);
  EXPECT_EQ(pointersOnLog(), pointers);
  EXPECT_EQ(s->TemplateCache, nullptr);
  EXPECT_EQ(s->TemplateNameChains['a'], nullptr);
  s->Root()->NextClassId = 1;
}

TEST_F(HighLevelTest, AFailingWriteFailsTheCreateOrTheBeginWriteAndIsReported) {
  TUlmarHL* s = NewHL();
  int64_t created = 0;
  WithFileLimit(0, [&] { created = s->Create(Path("db.ulm").c_str(), kRootId); });
  EXPECT_NE(created, 5);
  EXPECT_EQ(s->OwnedFile, nullptr);
  EXPECT_EQ(s->Close(), 2);

  TUlmarHL* t = Created();
  const auto size = static_cast<uint64_t>(std::filesystem::file_size(Path("db.ulm")));
  int64_t failed = 5;
  int begun = 0;
  WithFileLimit(size, [&] {
    for (; begun < 200 && failed == 5; ++begun) {
      zav::TransactionRecord* r = nullptr;
      int64_t number = 0;
      ASSERT_EQ(t->StartTransaction(&r, &number), 5);
      failed = t->LogTransactionBegin(r, nullptr);
    }
  });
  EXPECT_EQ(failed, 30);
  EXPECT_EQ(zav::LastStoreError, 30);
  EXPECT_GT(begun, 1);
  EXPECT_NE(ReadText(log_).find("HL Error: 30, Line: "), std::string::npos);
  CloseNow(t);
  TUlmarHL* again = Reopened();
  EXPECT_EQ(static_cast<int>(LogRecords(again).size()), begun - 1);
}

// A create that a full disk stops takes the file it made away again, at
// whichever step it stopped (the header area, the root list, the log):
// nothing was stored in it, and an open of what it left would refuse it
// from then on. A file that was at the path before stays.
TEST_F(HighLevelTest, ACreateAFullDiskStopsLeavesNoFileOfItsOwn) {
  CloseNow(Created());
  const auto whole = static_cast<uint64_t>(std::filesystem::file_size(Path("db.ulm")));
  std::filesystem::remove(Path("db.ulm"));
  std::vector<uint64_t> limits = {0, 4096, 1u << 20};
  for (uint64_t back = 4096; back <= 8 * 4096; back += 4096) limits.push_back(whole - back);
  for (const uint64_t limit : limits) {
    SCOPED_TRACE(limit);
    TUlmarHL* s = NewHL();
    int64_t created = 5;
    WithFileLimit(limit, [&] { created = s->Create(Path("db.ulm").c_str(), kRootId); });
    EXPECT_NE(created, 5);
    EXPECT_FALSE(std::filesystem::exists(Path("db.ulm")));
  }
  {
    std::FILE* f = std::fopen(Path("db.ulm").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("there before", f);
    std::fclose(f);
  }
  TUlmarHL* s = NewHL();
  int64_t created = 5;
  WithFileLimit(1u << 20, [&] { created = s->Create(Path("db.ulm").c_str(), kRootId); });
  EXPECT_NE(created, 5);
  EXPECT_TRUE(std::filesystem::exists(Path("db.ulm")));
  std::filesystem::remove(Path("db.ulm"));
  // With room the create makes the store, and it opens again.
  CloseNow(Created());
  EXPECT_EQ(static_cast<uint64_t>(std::filesystem::file_size(Path("db.ulm"))), whole);
  (void)Reopened();
}

// A make that a kill cuts short, at any of its writes, leaves nothing under
// the path, so the next make makes the store (a file there would be
// refused at every open). Each make runs in a child that dies as it runs:
// at the write that passes a file size limit (SIGXFSZ), or killed at the
// k-th change of the file the store makes through its own seam.
int64_t g_KillAtChange = 0;

TEST_F(HighLevelTest, AMakeCutShortByAKillLeavesNoFile) {
  const std::string path = Path("db.ulm");
  CloseNow(Created());
  const auto whole = static_cast<uint64_t>(std::filesystem::file_size(path));
  std::filesystem::remove(path);
  auto killedMaking = [&](const std::function<void()>& arm) {
    const pid_t pid = fork();
    if (pid == 0) {
      arm();
      TUlmarHL* s = TUlmarHL::New();
      _exit(s != nullptr && s->Create(path.c_str(), kRootId) == 5 ? 0 : 1);
    }
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    return WIFSIGNALED(status);
  };
  std::vector<uint64_t> limits = {0, 4096, 1u << 20};
  for (uint64_t back = 4096; back <= 8 * 4096; back += 4096) limits.push_back(whole - back);
  for (const uint64_t limit : limits) {
    SCOPED_TRACE(limit);
    EXPECT_TRUE(killedMaking([limit] {
      (void)std::signal(SIGXFSZ, SIG_DFL);
      const rlimit small = {limit, limit};
      (void)setrlimit(RLIMIT_FSIZE, &small);
    }));
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  int64_t k = 1;
  for (; k < 200; ++k) {
    SCOPED_TRACE(k);
    g_KillAtChange = k;
    const bool killed = killedMaking([] {
      zav::g_UlmarBeforeFileChange = [] {
        if (--g_KillAtChange == 0) (void)raise(SIGKILL);
      };
    });
    if (!killed) break;
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  EXPECT_GT(k, 1);  // the seam met the make
  ASSERT_LT(k, 200);
  // The make that ran to its end left the store whole.
  EXPECT_EQ(static_cast<uint64_t>(std::filesystem::file_size(path)), whole);
  (void)Reopened();
}

// ---- The list index ---------------------------------------------------------

class IndexTest : public HighLevelTest {
 protected:
  void SetUp() override {
    HighLevelTest::SetUp();
    s_ = Created();
    zav::StoreHandle* list = s_->File->OpenObject(s_->Root()->RootListGate, nullptr);
    zav::StorePointer* p = s_->File->NewPointer(list);
    zav::ListHeader h = {};
    ASSERT_EQ(s_->File->ReadBytes(p, &h, sizeof h), zav::kUlmarOk);
    (void)s_->File->CloseHandle(list);
    indexGate_ = h.IndexGate;
    index_ = s_->File->OpenObject(indexGate_, nullptr);
    ASSERT_NE(index_, nullptr);
  }
  void TearDown() override {
    if (index_ != nullptr && s_->File != nullptr) (void)s_->File->CloseHandle(index_);
    HighLevelTest::TearDown();
  }
  // One search in a fresh cursor: its result, and the value found.
  uint32_t Search(uint64_t key, uint32_t mode, uint64_t valueGate = 0, uint64_t* found = nullptr,
                  int64_t* status = nullptr) {
    zav::IndexCursor c = {};
    const uint8_t widths[1] = {0};
    c.IndexPage = index_;
    c.KeyBits = 32;
    c.KeyWords = 1;
    c.KeyUnits = 1;
    c.WordWidths = widths;
    c.Key = &key;
    c.Mode = mode;
    c.ValueGate = valueGate;
    c.ValueOffset = static_cast<uint32_t>(valueGate % 4000);
    const int64_t st = s_->IndexFind(&c);
    if (status != nullptr) *status = st;
    EXPECT_EQ(st, 5);
    if (found != nullptr) *found = c.FoundGate;
    if (c.Result == 1) {
      EXPECT_EQ(c.FoundOffset, c.FoundGate % 4000);
    }
    if (c.Pointer != nullptr) (void)s_->File->ReleasePointer(c.Pointer);
    if (c.LeafBuffer != nullptr) (void)FreeS(c.LeafBuffer);
    return c.Result;
  }
  // Inserts the keys inside a transaction, copying the file before each of
  // its changes, and checks every copy (see HLKillPoint below).
  // Gives the number of pages the inserts allocated.
  void CrashAtEveryFileChange(const std::vector<uint64_t>& keys, int64_t* pages = nullptr);
  zav::IndexRoot ReadRoot() {
    zav::StorePointer* p = s_->File->NewPointer(index_);
    uint8_t preamble[32];
    zav::IndexRoot root = {};
    EXPECT_EQ(s_->File->ReadBytes(p, preamble, sizeof preamble), zav::kUlmarOk);
    EXPECT_EQ(s_->File->ReadBytes(p, &root, sizeof root), zav::kUlmarOk);
    (void)s_->File->ReleasePointer(p);
    return root;
  }

  TUlmarHL* s_ = nullptr;
  uint64_t indexGate_ = 0;
  zav::StoreHandle* index_ = nullptr;
};

TEST_F(IndexTest, AnEmptyIndexFindsNothingAndTheFirstInsertFillsARootSlot) {
  EXPECT_EQ(Search(1, 0), 3u);
  EXPECT_EQ(Search(1, 1, 1001), 2u);
  const zav::IndexRoot root = ReadRoot();
  EXPECT_NE(root.Slots[1].Gate, 0u);
  EXPECT_EQ(root.Slots[1].Offset & zav::kIndexNodeBit, 0u);
  uint64_t found = 0;
  EXPECT_EQ(Search(1, 0, 0, &found), 1u);
  EXPECT_EQ(found, 1001u);
  // Another key in the same root slot, and a key of an empty root slot.
  EXPECT_EQ(Search(0x21, 0), 3u);
  EXPECT_EQ(Search(2, 0), 3u);
}

TEST_F(IndexTest, KeysSharingDigitsArePushedDownIntoInnerNodes) {
  EXPECT_EQ(Search(1, 1, 1001), 2u);
  EXPECT_EQ(Search(17, 1, 1017), 2u);
  zav::IndexRoot root = ReadRoot();
  EXPECT_NE(root.Slots[1].Offset & zav::kIndexNodeBit, 0u);
  EXPECT_EQ(Search(4113, 1, 5113), 2u);
  const uint64_t size = s_->File->AtomSize(index_);
  for (const auto& [key, value] :
       std::vector<std::pair<uint64_t, uint64_t>>{{1, 1001}, {17, 1017}, {4113, 5113}}) {
    uint64_t found = 0;
    EXPECT_EQ(Search(key, 0, 0, &found), 1u) << key;
    EXPECT_EQ(found, value) << key;
    EXPECT_EQ(Search(key, 1, 9999, &found), 1u) << key;  // present: nothing written
    EXPECT_EQ(found, value);
  }
  EXPECT_EQ(s_->File->AtomSize(index_), size);
  EXPECT_EQ(Search(33, 0), 0u);     // digits 1, 2: an empty slot of the inner node
  EXPECT_EQ(Search(0x101, 0), 3u);  // digits 1, 0, 1: the leaf of 1 holds another key
  EXPECT_EQ(Search(0x1111, 0), 0u); // digits 1, 1, 1: empty slot below the split
}

TEST_F(IndexTest, ManyKeysAreFoundAgainAfterTheStoreIsReopened) {
  std::vector<uint64_t> keys;
  for (uint64_t i = 1; i <= 300; ++i) keys.push_back((i * 2654435761u) & 0xFFFFFFFFu);
  keys.push_back(0xFFFFFFFFu);
  keys.push_back(0x10000000u);
  for (uint64_t k : keys) ASSERT_EQ(Search(k, 1, (k % 100000) + 7), 2u) << k;
  for (uint64_t k : keys) {
    uint64_t found = 0;
    ASSERT_EQ(Search(k, 0, 0, &found), 1u) << k;
    EXPECT_EQ(found, (k % 100000) + 7);
  }
  (void)s_->File->CloseHandle(index_);
  index_ = nullptr;
  CloseNow(s_);
  s_ = Reopened();
  index_ = s_->File->OpenObject(indexGate_, nullptr);
  ASSERT_NE(index_, nullptr);
  for (uint64_t k : keys) {
    uint64_t found = 0;
    ASSERT_EQ(Search(k, 0, 0, &found), 1u) << k;
    EXPECT_EQ(found, (k % 100000) + 7);
  }
  EXPECT_NE(Search(12345, 0), 1u);
}

// A kill can leave the index's last page written with leaves and the slots
// that name them while its first page still names an earlier committed end
// (the transaction's write of the first page comes after that page's). The
// next insert appends after those leaves, not over them: every key is
// found again with its value, also after a reopen.
TEST_F(IndexTest, AnInsertDoesNotGoOverLeavesPastTheCommittedEnd) {
  auto endOf = [&] {
    auto* first = static_cast<zav::ObjectFirstPage*>(s_->File->ReadCPage(index_->FirstPage, nullptr));
    EXPECT_NE(first, nullptr);
    return first;
  };
  // Keys of one low digit share the root's slot: the later ones are named
  // from a node's slots, rewritten in place.
  const std::vector<uint64_t> committed = {0x01, 0x11};
  const std::vector<uint64_t> pastTheEnd = {0x21, 0x31, 0x02};
  const std::vector<uint64_t> after = {0x41, 0x51, 0x12, 0x03};
  for (uint64_t k : committed) ASSERT_EQ(Search(k, 1, k + 1000), 2u) << k;
  const uint64_t lastPage = endOf()->LastPage;
  const uint16_t lastEnd = endOf()->LastEnd;
  for (uint64_t k : pastTheEnd) ASSERT_EQ(Search(k, 1, k + 1000), 2u) << k;
  ASSERT_EQ(endOf()->LastPage, lastPage);  // all on the one page
  ASSERT_GT(endOf()->LastEnd, lastEnd);
  zav::ObjectFirstPage* first = endOf();
  first->LastEnd = lastEnd;
  ASSERT_EQ(s_->File->WriteCPage(index_->FirstPage, nullptr, 0), zav::kUlmarOk);
  for (uint64_t k : after) ASSERT_EQ(Search(k, 1, k + 1000), 2u) << k;
  std::vector<uint64_t> all = committed;
  all.insert(all.end(), pastTheEnd.begin(), pastTheEnd.end());
  all.insert(all.end(), after.begin(), after.end());
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "as written" : "after a reopen");
    for (uint64_t k : all) {
      uint64_t found = 0;
      EXPECT_EQ(Search(k, 0, 0, &found), 1u) << k;
      EXPECT_EQ(found, k + 1000) << k;
    }
    (void)s_->File->CloseHandle(index_);
    index_ = nullptr;
    CloseNow(s_);
    s_ = Reopened();
    index_ = s_->File->OpenObject(indexGate_, nullptr);
    ASSERT_NE(index_, nullptr);
  }
}

// An insert that goes on from where a find of its key stopped (as an
// insert with an automatic id goes on from its id probe) fills the slot, or
// splits the leaf, that the whole walk would: every key is found after it
// with its value, and the index grows by the records the whole walk writes
// (one 28-byte leaf, and a 192-byte node for every level a split adds).
TEST_F(IndexTest, AnInsertFromWhereAFindStoppedWritesWhatTheWholeWalkWould) {
  struct Case {
    std::vector<uint64_t> before;
    uint64_t key;
    uint32_t kind;
    uint32_t nodes;
  } cases[] = {
      {{}, 1, zav::kIndexStopRootSlot, 0},
      {{1}, 17, zav::kIndexStopRootLeaf, 1},
      {{1}, 0x1001, zav::kIndexStopRootLeaf, 3},         // digits 1, 0, 0 shared, apart at the fourth
      {{1, 17}, 33, zav::kIndexStopNodeSlot, 0},
      {{1, 17}, 4113, zav::kIndexStopNodeLeaf, 2},      // meets 17 inside the node, shares digit 2
      {{1, 17}, 0x101, zav::kIndexStopNodeLeaf, 1},     // meets 1 inside the node
      {{1, 17, 4113}, 0x2011, zav::kIndexStopNodeSlot, 0},  // an empty slot two nodes down
  };
  // The bytes of the index atom's data.
  auto bytes = [&]() {
    zav::StorePointer* p = s_->File->NewPointer(index_);
    uint64_t n = 0;
    while (s_->File->SkipForward(p, 1) == zav::kUlmarOk) ++n;
    (void)s_->File->ReleasePointer(p);
    return n;
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.key);
    // Each case on an empty index of its own, made as a new list's is.
    const uint64_t gate = s_->File->CreateAtom(1, 1, 0, nullptr);
    ASSERT_NE(gate, 0u);
    ASSERT_EQ(s_->File->CloseHandle(index_), zav::kUlmarOk);
    index_ = s_->File->OpenObject(gate, nullptr);
    ASSERT_NE(index_, nullptr);
    zav::StorePointer* w = s_->File->NewPointer(index_);
    const uint8_t preamble[zav::kIndexPreambleBytes] = {};
    zav::IndexRoot empty = {};
    empty.One = 1;
    ASSERT_EQ(s_->File->BeginAtomObject(w), zav::kUlmarOk);
    ASSERT_EQ(s_->File->WriteRecord(w, preamble, sizeof preamble), zav::kUlmarOk);
    ASSERT_EQ(s_->File->WriteRecord(w, &empty, sizeof empty), zav::kUlmarOk);
    ASSERT_EQ(s_->File->EndWrite(w), zav::kUlmarOk);
    (void)s_->File->ReleasePointer(w);
    for (uint64_t k : t.before) ASSERT_EQ(Search(k, 1, k + 7), 2u);
    uint64_t key = t.key;
    const uint8_t widths[1] = {0};
    zav::IndexCursor probe = {};
    probe.IndexPage = index_;
    probe.KeyBits = 32;
    probe.KeyWords = 1;
    probe.KeyUnits = 1;
    probe.WordWidths = widths;
    probe.Key = &key;
    zav::IndexStop stop = {};
    ASSERT_EQ(s_->IndexFind(&probe, &stop), 5);
    EXPECT_NE(probe.Result, 1u);
    EXPECT_EQ(stop.Kind, t.kind);
    // The insert's cursor starts on the root the probe read.
    zav::IndexCursor c = {};
    c.IndexPage = index_;
    c.KeyBits = 32;
    c.KeyWords = 1;
    c.KeyUnits = 1;
    c.WordWidths = widths;
    c.Key = &key;
    c.Mode = 1;
    c.ValueGate = key + 7;
    c.ValueOffset = static_cast<uint32_t>(c.ValueGate % 4000);
    c.RootImage = probe.RootImage;
    c.OwnPointer = 1;
    c.Own.Handle = index_;
    c.Own.PageNo = probe.RootPage;
    c.Own.Offset = probe.RootOffset;
    c.Pointer = &c.Own;
    const uint64_t size = bytes();
    EXPECT_EQ(s_->IndexInsertFrom(&c, &stop), 5);
    EXPECT_EQ(c.Result, 2u);
    EXPECT_EQ(bytes() - size, 28 + 192 * uint64_t{t.nodes});
    s_->ReleaseIndexPointer(&c);
    if (c.LeafBuffer != nullptr) (void)FreeS(c.LeafBuffer);
    if (probe.Pointer != nullptr) (void)s_->File->ReleasePointer(probe.Pointer);
    if (probe.LeafBuffer != nullptr) (void)FreeS(probe.LeafBuffer);
    std::vector<uint64_t> all = t.before;
    all.push_back(t.key);
    for (uint64_t k : all) {
      uint64_t found = 0;
      EXPECT_EQ(Search(k, 0, 0, &found), 1u) << k;
      EXPECT_EQ(found, k + 7) << k;
    }
  }
  // A stop of another key, or a find that found its key, leaves the insert
  // to the whole walk.
  ASSERT_EQ(Search(5, 1, 12), 2u);
  uint64_t key = 5;
  const uint8_t widths[1] = {0};
  zav::IndexCursor probe = {};
  probe.IndexPage = index_;
  probe.KeyBits = 32;
  probe.KeyWords = 1;
  probe.KeyUnits = 1;
  probe.WordWidths = widths;
  probe.Key = &key;
  zav::IndexStop stop = {};
  stop.Kind = zav::kIndexStopRootSlot;
  ASSERT_EQ(s_->IndexFind(&probe, &stop), 5);
  EXPECT_EQ(probe.Result, 1u);
  EXPECT_EQ(stop.Kind, zav::kIndexStopNone);
  if (probe.Pointer != nullptr) (void)s_->File->ReleasePointer(probe.Pointer);
  if (probe.LeafBuffer != nullptr) (void)FreeS(probe.LeafBuffer);
  stop.Kind = zav::kIndexStopRootSlot;
  stop.Key = 6;
  stop.Digit = 6;
  uint64_t other = 0x15;  // root slot 5 holds the leaf of 5: a walk splits it
  zav::IndexCursor c = {};
  c.IndexPage = index_;
  c.KeyBits = 32;
  c.KeyWords = 1;
  c.KeyUnits = 1;
  c.WordWidths = widths;
  c.Key = &other;
  c.Mode = 1;
  c.ValueGate = 40;
  c.ValueOffset = 40;
  EXPECT_EQ(s_->IndexInsertFrom(&c, &stop), 5);
  EXPECT_EQ(c.Result, 2u);
  if (c.Pointer != nullptr) (void)s_->File->ReleasePointer(c.Pointer);
  if (c.LeafBuffer != nullptr) (void)FreeS(c.LeafBuffer);
  uint64_t found = 0;
  EXPECT_EQ(Search(5, 0, 0, &found), 1u);
  EXPECT_EQ(found, 12u);
  EXPECT_EQ(Search(0x15, 0, 0, &found), 1u);
  EXPECT_EQ(found, 40u);
}

TEST_F(IndexTest, NextDigitTakesFourBitsFromTheLowEnd) {
  zav::IndexCursor c = {};
  const uint64_t key = 0x87654321;
  c.KeyWords = 1;
  for (uint32_t k = 1; k < 8; ++k) {
    s_->IndexNextDigit(&c, &key);
    EXPECT_EQ(c.Digit, k + 1);
    EXPECT_EQ(c.BitPosition, 4 * k);
    EXPECT_EQ(c.Depth, 4 * k);
  }
}

// ---- Crashes ------------------------------------------------------------------

// A workload of log writes and index inserts runs on a store; before each of
// its file-changing calls the file is copied as it stands, which is what a
// process killed at that call leaves. Each copy must open read-write, with a
// log of whole records, and its index must find every key whose insert had
// ended, with its value.
struct HLKillPoint {
  static inline std::string Work;
  static inline std::string Folder;
  static inline std::vector<uint64_t> Done;  // keys whose insert has been written out
  static inline std::vector<std::vector<uint64_t>> Taken;
  static std::string Snapshot(size_t n) { return Folder + "/crash" + std::to_string(n) + ".ulm"; }
  static void Hook() {
    Taken.push_back(Done);
    zav_test::SparseCopy(Work, Snapshot(Taken.size()));
  }
};

void IndexTest::CrashAtEveryFileChange(const std::vector<uint64_t>& keys, int64_t* pages) {
  HLKillPoint::Work = Path("db.ulm");
  HLKillPoint::Folder = dir_;
  HLKillPoint::Done.clear();
  HLKillPoint::Taken.clear();
  zav::g_UlmarBeforeFileChange = &HLKillPoint::Hook;
  int64_t number = 0;
  zav::TransactionRecord* t = Begun(s_, &number);
  const int64_t allocated = zav::UlmarAllocCount;
  // The transaction keeps its pages; they are written out halfway, as a
  // full set of kept pages is, and at the end, as the commit does.
  const size_t half = keys.size() / 2;
  for (size_t i = 0; i < keys.size(); ++i) {
    ASSERT_EQ(Search(keys[i], 1, keys[i] + 1000), 2u) << keys[i];
    if (i + 1 == half || i + 1 == keys.size()) {
      ASSERT_EQ(zav::store_detail::WriteDeferredPages(s_->File), zav::kUlmarOk);
      HLKillPoint::Done.assign(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(i + 1));
    }
  }
  if (pages != nullptr) *pages = zav::UlmarAllocCount - allocated;
  Finish(s_, t);
  zav::TransactionRecord* reused = nullptr;
  ASSERT_EQ(s_->StartTransaction(&reused, &number), 5);
  ASSERT_EQ(s_->LogTransactionBegin(reused, nullptr), 5);
  zav::g_UlmarBeforeFileChange = nullptr;
  (void)s_->File->CloseHandle(index_);
  index_ = nullptr;
  CloseNow(s_);
  const std::vector<std::vector<uint64_t>> points = HLKillPoint::Taken;
  // Each writing out of the kept pages is at least one crash point, and
  // one more for every index page past the first it writes.
  ASSERT_GE(points.size(), 2u);
  for (size_t n = 1; n <= points.size(); ++n) {
    SCOPED_TRACE("crash before file-changing call " + std::to_string(n));
    TUlmarHL* c = NewHL();
    ASSERT_EQ(c->Open(HLKillPoint::Snapshot(n).c_str()), 5);
    EXPECT_LE(c->TxLastNumber, 1);
    EXPECT_LE(LogRecords(c).size(), 1u);
    zav::StoreHandle* saved = index_;
    TUlmarHL* savedStore = s_;
    index_ = c->File->OpenObject(indexGate_, nullptr);
    ASSERT_NE(index_, nullptr);
    s_ = c;
    // A key written out is found; any other is found with its own value
    // or not at all, and no search fails on what a cut write left.
    const std::vector<uint64_t>& done = points[n - 1];
    for (uint64_t k : keys) {
      uint64_t found = 0;
      const uint32_t result = Search(k, 0, 0, &found);
      if (std::find(done.begin(), done.end(), k) != done.end()) {
        EXPECT_EQ(result, 1u) << k;
      }
      if (result == 1) {
        EXPECT_EQ(found, k + 1000) << k;
      }
    }
    (void)c->File->CloseHandle(index_);
    index_ = saved;
    s_ = savedStore;
    CloseNow(c);
    std::filesystem::remove(HLKillPoint::Snapshot(n));
  }
}

TEST_F(IndexTest, ACrashAtAnyFileChangeKeepsTheLogWholeAndEveryInsertedKey) {
  CrashAtEveryFileChange({1, 17, 4113, 0x21011, 0x121011, 2, 0x80000001});
}

// Enough keys that the index grows past its first page onto pages the
// transaction allocates: a link reaches the file only after the records it
// names, their pages' gates and the atom's end.
TEST_F(IndexTest, ACrashAtAnyFileChangeKeepsEveryKeyOfAnIndexOverSeveralPages) {
  std::vector<uint64_t> keys;
  for (uint64_t i = 1; i <= 50; ++i) keys.push_back((i * 2654435761u) & 0xFFFFFFFFu);
  for (uint64_t i = 1; i <= 20; ++i) keys.push_back(i << 20);  // five shared digits: runs of inner nodes
  int64_t pages = 0;
  CrashAtEveryFileChange(keys, &pages);
  EXPECT_GE(pages, 1);
}

// A transaction whose inserts fill many index pages between two writings
// out: nodes appended on one page are linked to records appended on later
// ones, which must reach the file first.
TEST_F(IndexTest, ACrashWhileManyIndexPagesAreWrittenOutKeepsEveryWrittenKey) {
  std::vector<uint64_t> keys;
  for (uint64_t i = 1; i <= 600; ++i) keys.push_back((i * 2654435761u) & 0xFFFFFFFFu);
  int64_t pages = 0;
  CrashAtEveryFileChange(keys, &pages);
  EXPECT_GE(pages, 8);
}

// ---- The object, the registry and the finisher --------------------------------

TEST_F(HighLevelTest, TheRegistryReusesAStoresEntryAndIgnoresAFullTable) {
  for (auto& e : zav::OpenStoreRegistry) e = {0, 0};
  uint8_t stores[1025];
  zav::RegisterOpenStore(&stores[0], 1);
  zav::RegisterOpenStore(&stores[0], 2);
  EXPECT_EQ(zav::OpenStoreRegistry[0].Value, 2u);
  EXPECT_EQ(zav::OpenStoreRegistry[1].Store, 0u);
  for (int i = 1; i < 1025; ++i) zav::RegisterOpenStore(&stores[i], 3);
  int seen = 0;
  for (const auto& e : zav::OpenStoreRegistry) seen += e.Store == reinterpret_cast<uint64_t>(&stores[1024]);
  EXPECT_EQ(seen, 0);
  for (auto& b : stores) zav::UnregisterOpenStore(&b);
  for (const auto& e : zav::OpenStoreRegistry) EXPECT_EQ(e.Store, 0u);
}

TEST_F(HighLevelTest, TheRootRecordAndPageContextFollowTheSwitches) {
  TUlmarHL* s = NewHL();
  uint8_t record[68] = {};
  ASSERT_EQ(s->InitRootRecord(record, 0), 5);
  EXPECT_EQ(record[6], 9);
  UlmarEnc2 = 1;
  ASSERT_EQ(s->InitRootRecord(record, 0), 5);
  EXPECT_EQ(record[6], 11);
  UlmarEnc2 = 0;
  s->PageCtx = record;
  EXPECT_EQ(s->PageContext(0), nullptr);
  EXPECT_EQ(s->PageContext(1), record);
}

int g_startCalls = 0;
int FailFirstStart(void (*fn)(void*), void* arg) {
  if (g_startCalls++ == 0) return 11;
  return StartScriptThread(fn, arg);
}
int FailEveryStart(void (*)(void*), void*) { return 11; }

TEST_F(HighLevelTest, AFailedFinisherStartIsRetriedOnce) {
  g_startCalls = 0;
  zav::g_UlmarHLStartThread = &FailFirstStart;
  TUlmarHL* s = nullptr;
  const std::string out = zav_test::Capture(1, [&] { s = NewHL(); });
  EXPECT_EQ(out, "TUlmarHL: FinishTransThread pthread_create failed (11), retrying\n");
  EXPECT_EQ(g_startCalls, 2);
  EXPECT_EQ(s->FinisherExited, 0);
  zav::g_UlmarHLStartThread = &FailEveryStart;
  TUlmarHL* none = nullptr;
  const std::string twice = zav_test::Capture(1, [&] { none = NewHL(); });
  EXPECT_NE(twice.find("TUlmarHL: FATAL FinishTransThread spawn failed twice (11) ?????? WAIT_FOR_END "
                       "commits will stall\n"),
            std::string::npos);
  // No thread runs, so nothing keeps the object alive past its destruction.
  EXPECT_EQ(none->FinisherExited, 1);
  EXPECT_EQ(none->Create(Path("db.ulm").c_str(), kRootId), 5);
}

// ---- The error log --------------------------------------------------------------

TEST_F(HighLevelTest, EachFailureAppendsOneReport) {
  TUlmarHL* s = NewHL();
  const uint32_t zero[4] = {0, 0, 0, 0};
  EXPECT_EQ(s->Create(Path("db.ulm").c_str(), zero), 3);
  EXPECT_EQ(s->OpenEx(Path("db.ulm").c_str(), 0, 7), 3);
  const std::string text = ReadText(log_);
  EXPECT_EQ(zav_test::Count(text, "HL Error: 3, Line: "), 2u);
  EXPECT_EQ(zav_test::Count(text, ", Thread: "), 2u);
  EXPECT_EQ(zav_test::Count(text, "date: 07-02-2025 14:05:09\n"), 2u);
  EXPECT_EQ(text.find("    file: "), std::string::npos);  // no file object yet

  ASSERT_EQ(s->Create(Path("db.ulm").c_str(), kRootId), 5);
  zav::LastStoreError = 52;
  (void)s->Error(77);
  const std::string more = ReadText(log_);
  EXPECT_NE(more.find("HL Error: 52, Line: 77, Thread: "), std::string::npos);
  EXPECT_NE(more.find("date: 07-02-2025 14:05:09\n    file: " + Path("db.ulm") + "\n"), std::string::npos);
  struct stat st = {};
  ASSERT_EQ(stat(log_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(HighLevelTest, TheLogIsOffWithoutAPathOrSwitchAndNeverFollowsALink) {
  TUlmarHL* s = NewHL();
  zav::LastStoreError = 30;
  s->LogErrors = 0;
  EXPECT_EQ(s->Error(1), 0);
  s->LogErrors = 1;
  s->StorePath[0] = 0;
  EXPECT_EQ(s->Error(2), 0);
  EXPECT_FALSE(std::filesystem::exists(log_));

  const std::string target = Path("elsewhere.txt");
  zav_test::WriteBytes(target, {'k', 'e', 'e', 'p'});
  ASSERT_EQ(symlink(target.c_str(), log_.c_str()), 0);
  (void)FreeS(s->StorePath);
  s->StorePath = HeapCopy(log_);
  EXPECT_EQ(s->Error(3), 0);
  EXPECT_EQ(ReadText(target), "keep");
}

}  // namespace

namespace {

// A header read of an older store's 72 bytes leaves the rest of the record
// zero, as a record cleared whole before the read; a full header's read
// leaves nothing to clear.
TEST(ObjectRecordTail, WhatAShortHeaderReadLeavesIsZero) {
  const struct {
    uint32_t bytes;
    uint32_t keptUpTo;
  } cases[] = {{zav::kObjectRecordOld, zav::kObjectRecordOld}, {sizeof(zav::ObjectRecord), sizeof(zav::ObjectRecord)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    uint8_t record[sizeof(zav::ObjectRecord) + 4];
    std::memset(record, 0xA5, sizeof record);
    zav::ClearRecordTail(record, c.bytes);
    for (uint32_t i = 0; i < sizeof record; ++i) {
      const bool cleared = i >= c.keptUpTo && i < sizeof(zav::ObjectRecord);
      ASSERT_EQ(record[i], cleared ? 0 : 0xA5) << i;
    }
  }
}

}  // namespace
