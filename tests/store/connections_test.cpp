// Store connections: opens and shared opens, handles, closes, the busy
// marks, the exception log's folder and the statement transaction of the
// collection object.
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/fd_capture.h"
#include "platform/files.h"
#include "platform/sync.h"
#include "store/collections/collection.h"
#include "store/collections/connections.h"
#include "store_test_util.h"

namespace {

using zav::StoreText;
using zav_test::StoreTest;

StoreText Text(const std::string& s) { return StoreText{s.c_str(), s.size()}; }

class ConnectionTest : public StoreTest {
 protected:
  void TearDown() override {
    for (zav::ConnectionHandle h : open_) {
      if (zav::ConnectionFromHandle(h) != nullptr) (void)zav_test::Capture(1, [&] { zav::CorvClose(h); });
    }
    zav::curConnection = nullptr;
    StoreTest::TearDown();
  }
  zav::ConnectionHandle Open(const std::string& path, std::string* out = nullptr) {
    const std::string log = Path("store.log");
    zav::ConnectionHandle h = 0;
    const std::string said = zav_test::Capture(1, [&] { h = zav::OpenWithBusyWait(Text(path), Text(""), Text(log), 0); });
    if (out != nullptr) *out = said;
    if (h != 0) open_.push_back(h);
    return h;
  }
  std::vector<zav::ConnectionHandle> open_;
};

TEST_F(ConnectionTest, SharedOpensCountAndTheLastCloseEndsTheHandle) {
  std::string said;
  const zav::ConnectionHandle h = Open(Path("a.ulm"), &said);
  ASSERT_NE(h, 0);
  EXPECT_EQ(said, "Db opened successfully\n");
  EXPECT_EQ(zav::HandleOf(zav::curConnection), h);
  EXPECT_NE(static_cast<uint64_t>(h) >> 48, 0u);
  // The same file through another path is the same store.
  const zav::ConnectionHandle again = Open(dir_ + "/./a.ulm", &said);
  EXPECT_EQ(again, h);
  EXPECT_EQ(said, "[T196] " + dir_ + "/./a.ulm is already open in this process: corvane_file returns the same connection\n");
  EXPECT_EQ(zav::AdjustOpenCount(zav::curConnection->store, 0), 2);
  EXPECT_EQ(zav_test::Capture(1, [&] { zav::CorvClose(h); }),
            "[T196] corv_close: 1 other open(s) of this store remain in this process: kept open\n");
  ASSERT_NE(zav::ConnectionFromHandle(h), nullptr);
  EXPECT_EQ(zav_test::Capture(1, [&] { zav::CorvClose(h); }), "");
  EXPECT_EQ(zav::curConnection, nullptr);
  EXPECT_EQ(zav::ConnectionFromHandle(h), nullptr);
  EXPECT_EQ(zav_test::Capture(1, [&] { zav::CorvClose(h); }),
            "corv_close: invalid handle (already closed or not an corvane connection)\n");
  // A record at a listed address with other top bits is refused too.
  const zav::ConnectionHandle b = Open(Path("b.ulm"));
  ASSERT_NE(b, 0);
  const uint64_t forged = static_cast<uint64_t>(b) ^ (uint64_t{1} << 48);
  EXPECT_EQ(zav::ConnectionFromHandle(static_cast<int64_t>(forged)), nullptr);
  EXPECT_EQ(zav::ConnectionFromHandle(b), zav::curConnection);
}

// A store whose file fails a check of the open is refused with the status
// of that check, on a line of its own, and the checks go to the store's
// log, which is named before the file is read.
TEST_F(ConnectionTest, ARefusedOpenNamesTheFailingStatusAndLogsItsChecks) {
  const std::string path = Path("damaged.ulm");
  const zav::ConnectionHandle made = Open(path);
  ASSERT_NE(made, 0);
  (void)zav_test::Capture(1, [&] { zav::CorvClose(made); });
  open_.clear();
  std::string image;
  {
    std::ifstream in(path, std::ios::binary);
    image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_GT(image.size(), 4096u);
  // Bytes of the root record: the gate of the transaction log and one that
  // the log's page is checked by.
  for (const size_t offset : {size_t{72}, size_t{192}}) {
    SCOPED_TRACE(offset);
    std::string bad = image;
    bad[offset] = static_cast<char>(bad[offset] ^ 0x10);
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << bad;
    }
    std::remove(Path("store.log").c_str());
    std::string said;
    EXPECT_EQ(Open(path, &said), 0);
    EXPECT_EQ(said, "Couldn't open db: 30\n");
    std::ifstream log(Path("store.log"));
    const std::string logged((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(logged.find("HL Error: 30, Line: "), std::string::npos) << logged;
  }
}

TEST_F(ConnectionTest, AnotherThreadGetsItsOwnRecordOfTheStore) {
  const zav::ConnectionHandle h = Open(Path("t.ulm"));
  ASSERT_NE(h, 0);
  zav::StoreConnection* mine = zav::curConnection;
  zav::ConnectionHandle first = 0, second = 0, before = -1;
  zav::StoreConnection* theirs = nullptr;
  std::thread([&] {
    EXPECT_EQ(zav::curConnection, nullptr);
    before = zav::CorvSetCurrent(h);
    first = zav::HandleOf(zav::curConnection);
    theirs = zav::curConnection;
    (void)zav::CorvSetCurrent(h);
    second = zav::HandleOf(zav::curConnection);
    zav::DropThreadConnections();
    EXPECT_EQ(zav::curConnection, nullptr);
  }).join();
  EXPECT_EQ(before, 0);
  EXPECT_NE(first, h);
  EXPECT_EQ(first, second);
  EXPECT_NE(theirs, mine);
  EXPECT_EQ(zav::ConnectionFromHandle(first), nullptr);  // dropped with its thread
  EXPECT_NE(mine->store, nullptr);                       // the store stays open
  EXPECT_EQ(mine->nextSameStore, nullptr);
}

TEST(ExceptLog, TheFolderOfTheErrorLog) {
  const struct {
    std::string arg, path;
  } cases[] = {
      {"/var/log/app/store.log", "/var/log/app/except.log"},
      {"C:\\data\\x.log", "C:\\data\\except.log"},
      {"store.log", "except.log"},
      {"", "/tmp/except.log"},
      {"/", "/except.log"},
  };
  for (const auto& c : cases) {
    zav::SetExceptLogPath(Text(c.arg));
    EXPECT_EQ(std::string(zav::ExceptLogPath), c.path) << c.arg;
  }
  // A folder too long for the name beside it leaves the path as it was.
  zav::SetExceptLogPath(Text(std::string(1020, 'd') + "/x"));
  EXPECT_EQ(std::string(zav::ExceptLogPath), "/except.log");
  zav::ExceptLogPath[0] = 0;
}

class BusyMarkTest : public ConnectionTest {
 protected:
  void TearDown() override {
    for (zav::BusyMark& m : zav::BusyMarkTable) m.inUse = 0;
    zav::g_BusyMarkSleep = saved_;
    ConnectionTest::TearDown();
  }
  void (*saved_)() = zav::g_BusyMarkSleep;
};

// Each poll moves the mark 10 ms into the past: the waiter's report comes
// at the 2000th poll and it gives up when the mark is 30000 ms old.
int64_t g_Mark = -1;
void AgeTheMark() { zav::BusyMarkTable[g_Mark].startMs -= 10; }

TEST_F(BusyMarkTest, AWaiterReportsAndGivesUpByTheMarksAge) {
  const std::string path = Path("m.ulm");
  { std::ofstream(path) << ""; }
  uint64_t device = 0, inode = 0;
  ASSERT_EQ(platform_stat_id(path.c_str(), &device, &inode), 0);
  const uint32_t token = zav::LockBusyMarks();
  g_Mark = zav::SetBusyMark(device & 0xFFFFFFFFu, inode, 1);
  zav::UnlockBusyMarks(token);
  ASSERT_GE(g_Mark, 0);
  zav::BusyMarkTable[g_Mark].thread = 999999999;  // no such thread
  zav::g_BusyMarkSleep = &AgeTheMark;
  std::string said;
  EXPECT_EQ(Open(path, &said), 0);
  const std::regex lines("\\[T196\\] corvane_file " + path +
                         " waits [0-9]+ ms: last-close teardown of this store by thread 999999999 still in progress\n"
                         "\\[T196\\] corvane_file " + path +
                         " FAILED: last-close teardown of this store by thread 999999999 still marked busy after "
                         "[0-9]+ ms \\(that thread is gone\\)\n");
  EXPECT_TRUE(std::regex_match(said, lines)) << said;
  // A mark that old when first seen gives up at once, without a report.
  EXPECT_EQ(Open(path, &said), 0);
  EXPECT_EQ(said.find("waits"), std::string::npos) << said;
}

TEST_F(BusyMarkTest, TheFaultReleaseFreesTheThreadsMarksOnly) {
  const uint32_t token = zav::LockBusyMarks();
  ASSERT_GE(zav::SetBusyMark(1, 2, 0), 0);
  ASSERT_GE(zav::SetBusyMark(1, 3, 0), 0);
  const int64_t other = zav::SetBusyMark(1, 4, 0);
  zav::UnlockBusyMarks(token);
  zav::BusyMarkTable[other].thread += 1;
  int64_t n = 0;
  const std::string err = zav_test::Capture(2, [&] { n = zav::ReleaseFaultedThreadMarks(); });
  EXPECT_EQ(n, 2);
  EXPECT_EQ(err, "[T196] 2 busy mark(s) of the faulting thread " + std::to_string(platform_gettid()) + " released\n");
  EXPECT_EQ(zav::FindBusyMark(1, 2), -1);
  EXPECT_EQ(zav::FindBusyMark(1, 4), other);
  EXPECT_EQ(zav_test::Capture(2, [&] { n = zav::ReleaseFaultedThreadMarks(); }), "");
  EXPECT_EQ(n, 0);
}

TEST_F(ConnectionTest, StatementTransactions) {
  ASSERT_NE(Open(Path("s.ulm")), 0);
  zav::TCollection* c = zav::CurrentCollection(1);
  ASSERT_NE(c, nullptr);
  // Nothing open: nothing to end, and nothing said.
  EXPECT_EQ(zav_test::Capture(1, [&] { EXPECT_EQ(c->Commit(), 0); }), "");
  EXPECT_EQ(c->Rollback(), 0);
  c->txnMode = zav::TxnNone;
  EXPECT_EQ(c->Prepare(), 1);
  EXPECT_NE(c->rootHandle, nullptr);
  EXPECT_EQ(c->trans, nullptr);
  c->txnMode = zav::TxnNormal;
  EXPECT_EQ(c->Prepare(), 1);
  ASSERT_NE(c->trans, nullptr);
  EXPECT_EQ(c->autoCommit, 1);
  zav::TransactionRecord* first = c->trans;
  EXPECT_EQ(c->Prepare(), 1);  // bound already: no second transaction
  EXPECT_EQ(c->trans, first);
  EXPECT_EQ(c->Commit(), 1);
  EXPECT_EQ(c->trans, nullptr);
  EXPECT_EQ(c->rootHandle->Binding, nullptr);
  // A commit that waits for the finisher's write.
  c->txnMode = zav::TxnWaitForEnd;
  EXPECT_EQ(c->Prepare(), 1);
  EXPECT_EQ(c->Commit(), 1);
  EXPECT_EQ(c->txnMode, zav::TxnNormal);
}

// A binding that fails rolls the transaction back and leaves the store
// open: every thread of the process shares it.
TEST_F(ConnectionTest, AFailedBindingKeepsTheStoreOpen) {
  ASSERT_NE(Open(Path("f.ulm")), 0);
  zav::TUlmarHL* store = zav::curConnection->store;
  zav::TCollection* c = zav::CurrentCollection(1);
  ASSERT_EQ(c->OpenRoot(), 1);
  zav::TransactionRecord* other = nullptr;
  int64_t number = 0;
  ASSERT_EQ(store->StartTransaction(&other, &number), 5);
  ASSERT_EQ(store->BindHandle(c->rootHandle, other), 5);
  int64_t r = 0;
  EXPECT_EQ(zav_test::Capture(1, [&] { r = c->StartAndBind(store, c->rootHandle); }),
            "Couldn't set list transaction: 4\n");
  EXPECT_EQ(r, 4);
  EXPECT_EQ(c->trans, nullptr);
  EXPECT_EQ(zav::curConnection->store, store);
  c->rootHandle->Binding = nullptr;
  EXPECT_EQ(store->RollbackTransaction(other), 5);
  EXPECT_EQ(c->Prepare(), 1);  // the store still works
  EXPECT_EQ(c->Commit(), 1);
}

TEST_F(ConnectionTest, AReadOnlyOpenNeverSharesAStore) {
  const std::string path = Path("r.ulm");
  const std::string log = Path("store.log");
  auto readOnly = [&](zav::ConnectionHandle* h) {
    return zav_test::Capture(1, [&] { *h = zav::OpenWithBusyWait(Text(path), Text(""), Text(log), 1); });
  };
  zav::ConnectionHandle h = 0;
  EXPECT_EQ(readOnly(&h), "corvane_file_ro: " + path + " does not exist\n");
  EXPECT_EQ(h, 0);
  const zav::ConnectionHandle rw = Open(path);
  ASSERT_NE(rw, 0);
  EXPECT_EQ(readOnly(&h), "corvane_file_ro: " + path + " is already open in this process (use that connection)\n");
  EXPECT_EQ(h, 0);
  EXPECT_EQ(zav::HandleOf(zav::curConnection), rw);  // a failed open changes nothing
  EXPECT_EQ(zav_test::Capture(1, [&] { zav::CorvClose(rw); }), "");
  EXPECT_EQ(readOnly(&h), "Db opened read-only\n");
  ASSERT_NE(h, 0);
  open_.push_back(h);
  EXPECT_EQ(zav::curConnection->store->ReadOnly, 1);
  EXPECT_EQ(zav::AdjustOpenCount(zav::curConnection->store, 0), -1);  // not registered
}

}  // namespace
