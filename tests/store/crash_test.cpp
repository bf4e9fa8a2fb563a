// Crashes at every file-changing call of the store. A workload of record
// writes, a chain reset and rewritten, a first-page replacement, an object
// deletion, a log truncation, a chain cleared, a chain moved under a key
// and a chain cut at a position runs on a copy of a
// prepared store; before each of its file-changing calls the file is
// copied as it stands, which is what a process killed at that call leaves
// on disk. Each copy is then opened read-write (which repairs it), and
// every object must hold what was committed at that point, or what the
// operation under way would have made of it, never less and never an
// older life; a write after the repair must land at the end. The copy is
// also taken before each write of that repairing open, and each of those
// copies, what a second kill leaves, is opened and checked the same way.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "store/base/store_internal.h"
#include "tests/store/record_util.h"
#include "tests/store/store_test_util.h"

namespace {

using zav::StoreHandle;
using zav_test::AppendRecords;
using zav_test::Ids;
using zav_test::ReadRecords;
using zav_test::StoreTest;
using Contents = std::vector<uint32_t>;

constexpr int kObjects = 8;
enum : int { kAppend, kReset, kReplace, kDelete, kLog, kClear, kRekey, kCut };

// The key the re-keyed object moves under.
struct KeyContext {
  uint8_t Key[32];
};
KeyContext g_Key = {{9, 8, 7, 6, 5, 4, 3, 2, 1}};

// What each object may hold at a point of the workload; an object being
// deleted is not looked at.
struct Model {
  std::vector<Contents> allowed[kObjects];
  bool skip[kObjects] = {};
};

// Before every file-changing call of the workload: the file as it stands
// and what the model allows at that moment.
struct KillPoint {
  static inline std::string Work;
  static inline std::string Folder;
  static inline Model Now;
  static inline std::vector<Model> Taken;
  static std::string Snapshot(size_t n) { return Folder + "/crash" + std::to_string(n) + ".ulm"; }
  static void Hook() {
    Taken.push_back(Now);
    zav_test::SparseCopy(Work, Snapshot(Taken.size()));
  }
};

// Before every file-changing call of the repairing open of a copy: the
// copy as it stands, which is what a second kill, during that repair, leaves.
struct RepairKillPoint {
  static inline std::string Work;
  static inline size_t Taken = 0;
  static std::string Snapshot(size_t n) { return Work + ".again" + std::to_string(n); }
  static void Hook() { zav_test::SparseCopy(Work, Snapshot(++Taken)); }
};

Contents Cat(Contents a, const Contents& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class CrashTest : public StoreTest {
 protected:
  void TearDown() override {
    zav::g_UlmarBeforeFileChange = nullptr;
    StoreTest::TearDown();
  }

  // A new store at work_ with one chain (first_[0]) of the records 1 ..
  // records committed and flushed; the chain's handle, null on a failure.
  StoreHandle* NewChain(zav::TUlmarLL** store, uint32_t records) {
    work_ = Path("work.ulm");
    zav::TUlmarLL* s = *store = NewStore(&root_);
    if (s->Create(work_.c_str()) != zav::kUlmarOk) return nullptr;
    first_[0] = s->CreateAtom(1, 1, 0, nullptr);
    StoreHandle* h = first_[0] == 0 ? nullptr : s->OpenObject(first_[0], nullptr);
    if (h == nullptr || AppendRecords(s, h, 0, Ids(1, records)) != zav::kUlmarOk) return nullptr;
    s->Flush();
    return h;
  }

  // The prepared store: six objects with committed records.
  void Prepare() {
    zav::TUlmarLL* s = NewStore(&root_);
    ASSERT_EQ(s->Create(base_.c_str()), zav::kUlmarOk);
    const uint32_t counts[kObjects] = {3, 12, 4, 8, 12, 9, 10, 12};
    for (int i = 0; i < kObjects; ++i) {
      first_[i] = s->CreateAtom(1, 1, 0, nullptr);
      ASSERT_NE(first_[i], 0u);
      StoreHandle* h = s->OpenObject(first_[i], nullptr);
      ASSERT_NE(h, nullptr);
      const uint32_t half = counts[i] / 2;
      ASSERT_EQ(AppendRecords(s, h, i, Ids(1, half)), zav::kUlmarOk);
      ASSERT_EQ(AppendRecords(s, h, i, Ids(half + 1, counts[i])), zav::kUlmarOk);
      start_[i] = Ids(1, counts[i]);
      ASSERT_EQ(s->CloseHandle(h), zav::kUlmarOk);
    }
    Drop(s);
  }

  // Runs the workload on the work copy, keeping the model up to date.
  void Workload() {
    Model& m = KillPoint::Now;
    for (int i = 0; i < kObjects; ++i) {
      m.allowed[i] = {start_[i]};
      m.skip[i] = false;
    }
    auto during = [&](int i, const Contents& after) { m.allowed[i].push_back(after); };
    auto done = [&](int i, const Contents& after) { m.allowed[i] = {after}; };
    zav::TUlmarLL* s = NewStore(&root_);
    ASSERT_EQ(s->Open(work_.c_str()), zav::kUlmarOk);
    StoreHandle* h[kObjects];
    for (int i = 0; i < kObjects; ++i) {
      h[i] = s->OpenObject(first_[i], nullptr);
      ASSERT_NE(h[i], nullptr);
    }
    // Appends over several pages.
    Contents appended = start_[kAppend];
    for (const Contents& more : {Ids(4, 8), Ids(9, 14)}) {
      during(kAppend, Cat(appended, more));
      ASSERT_EQ(AppendRecords(s, h[kAppend], kAppend, more), zav::kUlmarOk);
      appended = Cat(appended, more);
      done(kAppend, appended);
    }
    // A chain emptied in its first page and written again over its old pages.
    during(kReset, {});
    ASSERT_EQ(s->ResetChain(h[kReset]), zav::kUlmarOk);
    done(kReset, {});
    during(kReset, Ids(101, 108));
    ASSERT_EQ(AppendRecords(s, h[kReset], kReset, Ids(101, 108)), zav::kUlmarOk);
    done(kReset, Ids(101, 108));
    // A new version of a first page, exchanged in at the close of its handle.
    during(kReplace, Ids(201, 209));
    StoreHandle* fresh = nullptr;
    ASSERT_EQ(s->BeginReplace(h[kReplace], &fresh), zav::kUlmarOk);
    ASSERT_EQ(AppendRecords(s, fresh, kReplace, Ids(201, 209)), zav::kUlmarOk);
    ASSERT_EQ(s->CloseHandle(fresh), zav::kUlmarOk);
    done(kReplace, Ids(201, 209));
    // A deletion, the log cut after its sixth record, a list cleared.
    m.skip[kDelete] = true;
    ASSERT_EQ(s->DeleteObject(h[kDelete]), zav::kUlmarOk);
    h[kDelete] = nullptr;
    zav::StorePointer* p = s->NewPointer(h[kLog]);
    std::vector<uint8_t> record(zav_test::kRecordBytes);
    for (int i = 0; i < 6; ++i) ASSERT_EQ(s->ReadBytes(p, record.data(), record.size()), zav::kUlmarOk);
    ASSERT_EQ(s->StepToNextPage(p), zav::kUlmarOk);
    during(kLog, Ids(1, 6));
    ASSERT_EQ(s->TruncateTxLog(h[kLog], p->PageNo, p->Offset), zav::kUlmarOk);
    done(kLog, Ids(1, 6));
    (void)s->ReleasePointer(p);
    // (A release to the free chain cannot yet write a page held sealed, so
    // the clear and the cut at a position run on the plain store only.)
    if (s->EncMode != 1) {
      during(kClear, {});
      ASSERT_EQ(s->ClearAndTruncate(first_[kClear], nullptr), zav::kUlmarOk);
      done(kClear, {});
    }
    // A chain moved under a key, and a chain cut after its seventh record.
    ASSERT_EQ(s->ChangeChainKey(h[kRekey], &g_Key), zav::kUlmarOk);
    if (s->EncMode != 1) {  // a cut at a position reads and writes without a key
      p = s->NewPointer(h[kCut]);
      for (int i = 0; i < 7; ++i) ASSERT_EQ(s->ReadBytes(p, record.data(), record.size()), zav::kUlmarOk);
      ASSERT_EQ(s->StepToNextPage(p), zav::kUlmarOk);
      during(kCut, Ids(1, 7));
      ASSERT_EQ(s->TruncateChainAt(first_[kCut], p->PageNo, p->Offset), zav::kUlmarOk);
      done(kCut, Ids(1, 7));
      (void)s->ReleasePointer(p);
    }
    // Appends that take pages from the free chain.
    during(kAppend, Cat(appended, Ids(15, 20)));
    ASSERT_EQ(AppendRecords(s, h[kAppend], kAppend, Ids(15, 20)), zav::kUlmarOk);
    done(kAppend, Cat(appended, Ids(15, 20)));
    for (StoreHandle* x : h) {
      if (x != nullptr) (void)s->CloseHandle(x);
    }
    Drop(s);
  }

  // Opens the copy read-write, which repairs it, and checks every object
  // against the model, before and after one more write. With again, the
  // copy is also taken before each write of the repair, and each of those
  // is checked the same way: a second kill during the repair loses nothing.
  void Verify(int64_t n, const std::string& path, const Model& m, bool again = true) {
    SCOPED_TRACE((again ? "crash before file-changing call " : "crash in its repair, before file-changing call ") +
                 std::to_string(n));
    zav::TUlmarLL* t = NewStore(&root_);
    RepairKillPoint::Work = path;
    RepairKillPoint::Taken = 0;
    if (again) zav::g_UlmarBeforeFileChange = &RepairKillPoint::Hook;
    const int64_t opened = t->Open(path.c_str());
    zav::g_UlmarBeforeFileChange = nullptr;
    const size_t repairWrites = RepairKillPoint::Taken;
    if (again) RepairWrites += repairWrites;
    ASSERT_EQ(opened, zav::kUlmarOk);
    EXPECT_EQ(t->Header()->Exchange.bStart, 0);
    for (int i = 0; i < kObjects; ++i) {
      if (m.skip[i]) continue;
      SCOPED_TRACE("object " + std::to_string(i));
      StoreHandle* h = t->OpenObject(first_[i], nullptr);
      if (h == nullptr && i == kRekey) h = t->OpenObject(first_[i], &g_Key);  // moved already
      ASSERT_NE(h, nullptr);
      const Contents before = ReadRecords(t, h, i);
      bool known = false;
      for (const Contents& c : m.allowed[i]) known = known || c == before;
      EXPECT_TRUE(known) << "holds " << ::testing::PrintToString(before);
      ASSERT_EQ(AppendRecords(t, h, i, {900}), zav::kUlmarOk);
      // The write lands after what was there; only an append cut short in
      // its commit may be completed by it (the roll-forward), never a cut
      // undone.
      const Contents after = ReadRecords(t, h, i);
      const std::vector<Contents>& a = m.allowed[i];
      const bool appending = a.size() == 2 && a[1].size() > a[0].size() &&
                             std::equal(a[0].begin(), a[0].end(), a[1].begin());
      EXPECT_TRUE(after == Cat(before, {900}) ||
                  (appending && before == a[0] && after == Cat(a[1], {900})))
          << "holds after a write " << ::testing::PrintToString(after);
      (void)t->CloseHandle(h);
    }
    Drop(t);
    for (size_t k = 1; k <= repairWrites; ++k) {
      const std::string second = path + ".again" + std::to_string(k);
      Verify(static_cast<int64_t>(k), second, m, false);
      std::filesystem::remove(second);
    }
  }

  // The writes the repairing opens of the copies made, over all copies.
  size_t RepairWrites = 0;

  zav_test::PlainRootEntry root_;
  std::string base_;
  std::string work_;
  uint64_t first_[kObjects] = {};
  Contents start_[kObjects];
};

// The crash points are checked in three interleaved shares, each a test
// of its own so that no one test runs long, on a plain store and on an
// encrypted one (whose pages are sealed under the store's key).
class CrashShare : public CrashTest, public ::testing::WithParamInterface<int> {};
constexpr int kShares = 3;

TEST_P(CrashShare, EveryFileChangingCallLeavesARepairableStore) {
  if (GetParam() >= kShares) SetPassphrase("crash");
  base_ = Path("base.ulm");
  work_ = Path("work.ulm");
  ASSERT_NO_FATAL_FAILURE(Prepare());
  zav_test::SparseCopy(base_, work_);
  KillPoint::Work = work_;
  KillPoint::Folder = dir_;
  KillPoint::Taken.clear();
  zav::g_UlmarBeforeFileChange = &KillPoint::Hook;
  Workload();
  zav::g_UlmarBeforeFileChange = nullptr;
  ASSERT_FALSE(HasFatalFailure());
  const std::vector<Model> points = KillPoint::Taken;
  EXPECT_GT(points.size(), 100u) << "the workload makes many file-changing calls";
  for (size_t n = 1; n <= points.size() && !HasFailure(); ++n) {
    if (static_cast<int>(n % kShares) == GetParam() % kShares) {
      Verify(static_cast<int64_t>(n), KillPoint::Snapshot(n), points[n - 1]);
    }
    std::filesystem::remove(KillPoint::Snapshot(n));
  }
  EXPECT_GT(RepairWrites, 20u) << "the opens of many copies finish an interrupted exchange";
}

INSTANTIATE_TEST_SUITE_P(Shares, CrashShare, ::testing::Range(0, 2 * kShares));

// Inside a transaction's work the pages of its appends are kept and written
// out together (when the set is full, or at the commit). A kill between any
// two writes of that writing out must leave each chain readable to an end
// the file holds: its committed records and then a run of the transaction's
// own, never a read that fails on a page not yet written; a write after it
// lands at that end. Two chains are appended to in turn, so that their new
// pages interleave above both first pages, with a page not kept between
// those and these; plain and sealed.
class KeptPagesCrash : public CrashTest, public ::testing::WithParamInterface<int> {};

TEST_P(KeptPagesCrash, AKillWhileATransactionsPagesAreWrittenOutLeavesEveryChainReadable) {
  if (GetParam() == 1) SetPassphrase("kept");
  work_ = Path("work.ulm");
  zav::TUlmarLL* s = NewStore(&root_);
  ASSERT_EQ(s->Create(work_.c_str()), zav::kUlmarOk);
  constexpr int kChains = 2;
  constexpr uint32_t kAppends = 40;
  StoreHandle* h[kChains];
  for (int i = 0; i < kChains; ++i) {
    first_[i] = s->CreateAtom(1, 1, 0, nullptr);
    ASSERT_NE(first_[i], 0u);
    h[i] = s->OpenObject(first_[i], nullptr);
    ASSERT_NE(h[i], nullptr);
    ASSERT_EQ(AppendRecords(s, h[i], i, Ids(1, 3)), zav::kUlmarOk);
  }
  // A page between the first pages and the transaction's, not kept by it,
  // parts their writes as a store's older pages do.
  ASSERT_NE(s->AllocPage(), 0u);
  s->Flush();
  zav::ThreadOpenTransactions = 1;
  for (uint32_t n = 0; n < kAppends; ++n) {
    for (int i = 0; i < kChains; ++i) ASSERT_EQ(AppendRecords(s, h[i], i, {4 + n}), zav::kUlmarOk);
  }
  KillPoint::Work = work_;
  KillPoint::Folder = dir_;
  KillPoint::Taken.clear();
  zav::g_UlmarBeforeFileChange = &KillPoint::Hook;
  const int64_t written = zav::store_detail::WriteDeferredPages(s);
  zav::g_UlmarBeforeFileChange = nullptr;
  zav::ThreadOpenTransactions = 0;
  zav::ThreadFlushOwed = 0;
  ASSERT_EQ(written, zav::kUlmarOk);
  for (StoreHandle* x : h) (void)s->CloseHandle(x);
  Drop(s);
  const size_t points = KillPoint::Taken.size();
  ASSERT_GE(points, 2u) << "the kept pages are written in more than one write";
  for (size_t n = 1; n <= points; ++n) {
    SCOPED_TRACE("kill before file-changing call " + std::to_string(n));
    zav::TUlmarLL* t = NewStore(&root_);
    ASSERT_EQ(t->Open(KillPoint::Snapshot(n).c_str()), zav::kUlmarOk);
    for (int i = 0; i < kChains; ++i) {
      SCOPED_TRACE("chain " + std::to_string(i));
      StoreHandle* c = t->OpenObject(first_[i], nullptr);
      ASSERT_NE(c, nullptr);
      const Contents before = ReadRecords(t, c, i);
      ASSERT_GE(before.size(), 3u) << ::testing::PrintToString(before);
      EXPECT_EQ(before, Ids(1, static_cast<uint32_t>(before.size())));
      ASSERT_EQ(AppendRecords(t, c, i, {900}), zav::kUlmarOk);
      EXPECT_EQ(ReadRecords(t, c, i), Cat(before, {900}));
      (void)t->CloseHandle(c);
    }
    Drop(t);
    std::filesystem::remove(KillPoint::Snapshot(n));
  }
}

INSTANTIATE_TEST_SUITE_P(PlainAndSealed, KeptPagesCrash, ::testing::Range(0, 2));

}  // namespace

namespace {

// Before each file-changing call: the file as it stands; after each
// completed sync: how many such calls came before it.
struct PowerPoint {
  static inline std::string Work;
  static inline std::string Folder;
  static inline size_t Taken = 0;
  static inline std::vector<size_t> Syncs;
  static std::string Snapshot(size_t n) { return Folder + "/power" + std::to_string(n) + ".ulm"; }
  static void Hook() { zav_test::SparseCopy(Work, Snapshot(++Taken)); }
  static void Synced() { Syncs.push_back(Taken); }
};

// Inside a transaction's work, appends that make the file grow page by
// page, then the writing out of what the work kept and its sync. A power
// loss keeps what the last completed sync made durable and any of the
// writes since, in any order: the file as the last sync left it, with any
// one page a later write put there over it, opens and finds its chain (a
// header or gate page naming pages whose growth of the file was lost is
// refused at the open). Plain and sealed.
class GrowthPowerLoss : public CrashTest, public ::testing::WithParamInterface<int> {};

// The pages of a store file that are not in the zeros of its gate table
// (the header, the table's first page, and the pages behind the table),
// by offset.
std::map<uint64_t, std::string> LivePages(const std::string& path) {
  constexpr uint64_t kTableEnd = 16781312;
  std::map<uint64_t, std::string> pages;
  std::ifstream in(path, std::ios::binary);
  std::string page(4096, '\0');
  for (uint64_t at = 0;; at += 4096) {
    if (at == 8192) at = kTableEnd;
    in.seekg(static_cast<std::streamoff>(at));
    if (!in.read(page.data(), 4096)) break;
    pages[at] = page;
  }
  return pages;
}

// The files a power loss may leave of the writes PowerPoint recorded: for
// each window between two syncs, the file as the first sync left it with a
// part of the window's page writes put over it, in the order written (every
// part of a small window; of a larger one each page alone and all but one).
// Each is checked as it is made; the number checked.
template <typename Check>
size_t EachPowerLoss(const std::string& path, Check check) {
  size_t tried = 0;
  for (size_t w = 0; w + 1 < PowerPoint::Syncs.size(); ++w) {
    const size_t from = PowerPoint::Syncs[w];
    const size_t to = PowerPoint::Syncs[w + 1];
    std::vector<std::pair<uint64_t, std::string>> pieces;
    for (size_t k = from + 1; k <= to; ++k) {
      const std::map<uint64_t, std::string> was = LivePages(PowerPoint::Snapshot(k));
      for (const auto& [at, page] : LivePages(PowerPoint::Snapshot(k + 1))) {
        const auto old = was.find(at);
        if (old == was.end() || old->second != page) pieces.emplace_back(at, page);
      }
    }
    std::vector<std::vector<size_t>> parts;
    if (pieces.size() <= 10) {
      for (uint32_t mask = 1; mask < (1u << pieces.size()); ++mask) {
        parts.emplace_back();
        for (size_t i = 0; i < pieces.size(); ++i) {
          if ((mask >> i) & 1) parts.back().push_back(i);
        }
      }
    } else {
      for (size_t i = 0; i < pieces.size(); ++i) {
        parts.push_back({i});
        parts.emplace_back();
        for (size_t j = 0; j < pieces.size(); ++j) {
          if (j != i) parts.back().push_back(j);
        }
      }
    }
    for (const std::vector<size_t>& part : parts) {
      std::string kept;
      for (const size_t i : part) kept += " " + std::to_string(pieces[i].first / 4096);
      SCOPED_TRACE("sync window " + std::to_string(w) + ", the pages kept:" + kept);
      zav_test::SparseCopy(PowerPoint::Snapshot(from + 1), path);
      {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        for (const size_t i : part) {
          f.seekp(static_cast<std::streamoff>(pieces[i].first));
          f.write(pieces[i].second.data(), static_cast<std::streamsize>(pieces[i].second.size()));
        }
      }
      check();
      ++tried;
    }
  }
  return tried;
}

// Starts recording the file's writes and syncs for EachPowerLoss.
void RecordPowerPoints(const std::string& work, const std::string& folder) {
  PowerPoint::Work = work;
  PowerPoint::Folder = folder;
  PowerPoint::Taken = 0;
  PowerPoint::Syncs = {0};
  zav::g_UlmarBeforeFileChange = &PowerPoint::Hook;
  zav::g_UlmarAfterSync = &PowerPoint::Synced;
}

// Stops it, once the store is closed: the file as it ends is the last
// snapshot. The number of file changes recorded.
size_t StopPowerPoints() {
  zav::g_UlmarBeforeFileChange = nullptr;
  zav::g_UlmarAfterSync = nullptr;
  zav_test::SparseCopy(PowerPoint::Work, PowerPoint::Snapshot(PowerPoint::Taken + 1));
  return PowerPoint::Taken;
}

void RemovePowerPoints(size_t writes) {
  for (size_t n = 1; n <= writes + 1; ++n) std::filesystem::remove(PowerPoint::Snapshot(n));
}

TEST_P(GrowthPowerLoss, AHeaderOrGatePageNamesGrownPagesOnlyOnceTheGrowthIsDurable) {
  if (GetParam() == 1) SetPassphrase("growth");
  zav::TUlmarLL* s = nullptr;
  StoreHandle* h = NewChain(&s, 3);
  ASSERT_NE(h, nullptr);
  RecordPowerPoints(work_, dir_);
  zav::ThreadOpenTransactions = 1;
  for (uint32_t n = 4; n < 28; n += 8) ASSERT_EQ(AppendRecords(s, h, 0, Ids(n, n + 7)), zav::kUlmarOk);
  zav::ThreadOpenTransactions = 0;
  zav::ThreadFlushOwed = 0;
  s->Flush();
  (void)s->CloseHandle(h);
  Drop(s);
  const size_t writes = StopPowerPoints();
  ASSERT_GE(writes, 4u);
  ASSERT_GE(PowerPoint::Syncs.size(), 2u);
  size_t tried = 0;
  for (size_t w = 0; w + 1 < PowerPoint::Syncs.size(); ++w) {
    // The writes between two syncs: calls from+1 .. to, snapshot k is the
    // file before call k.
    const size_t from = PowerPoint::Syncs[w];
    const size_t to = PowerPoint::Syncs[w + 1];
    for (size_t k = from + 1; k <= to; ++k) {
      const std::map<uint64_t, std::string> before = LivePages(PowerPoint::Snapshot(k));
      for (const auto& [at, page] : LivePages(PowerPoint::Snapshot(k + 1))) {
        const auto was = before.find(at);
        if (was != before.end() && was->second == page) continue;
        SCOPED_TRACE("sync window " + std::to_string(w) + ", the page at " + std::to_string(at) +
                     " of call " + std::to_string(k) + " alone");
        const std::string path = Path("lost.ulm");
        zav_test::SparseCopy(PowerPoint::Snapshot(from + 1), path);
        {
          std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
          f.seekp(static_cast<std::streamoff>(at));
          f.write(page.data(), static_cast<std::streamsize>(page.size()));
        }
        zav::TUlmarLL* t = NewStore(&root_);
        ASSERT_EQ(t->Open(path.c_str()), zav::kUlmarOk);
        StoreHandle* c = t->OpenObject(first_[0], nullptr);
        EXPECT_NE(c, nullptr);
        if (c != nullptr) (void)t->CloseHandle(c);
        Drop(t);
        ++tried;
      }
    }
  }
  EXPECT_GT(tried, 4u);
  RemovePowerPoints(writes);
}

INSTANTIATE_TEST_SUITE_P(PlainAndSealed, GrowthPowerLoss, ::testing::Range(0, 2));

// A chain with committed records, then a change of it with its writes and
// syncs recorded. A power loss keeps what the last completed sync made
// durable and any part of the page writes since: every such file must hold
// one of the contents allowed and, after six more records are written (more
// than a page has room for), one of them followed by those. Plain and
// sealed.
class ChainPowerLoss : public CrashTest, public ::testing::WithParamInterface<int> {
 protected:
  template <typename Change>
  void Check(const char* passphrase, uint32_t records, Change change, const std::vector<Contents>& allowed,
             size_t least, bool deleted = false) {
    if (GetParam() == 1) SetPassphrase(passphrase);
    zav::TUlmarLL* s = nullptr;
    StoreHandle* h = NewChain(&s, records);
    ASSERT_NE(h, nullptr);
    RecordPowerPoints(work_, dir_);
    change(s, h);
    s->Flush();
    if (h != nullptr) (void)s->CloseHandle(h);
    Drop(s);
    const size_t writes = StopPowerPoints();
    const Contents next = Ids(900, 905);
    const std::string path = Path("lost.ulm");
    const size_t tried = EachPowerLoss(path, [&] {
      zav::TUlmarLL* t = NewStore(&root_);
      ASSERT_EQ(t->Open(path.c_str()), zav::kUlmarOk);
      StoreHandle* c = t->OpenObject(first_[0], nullptr);
      // A deleted object's first page may have gone with it.
      if (!deleted) {
        ASSERT_NE(c, nullptr);
      }
      if (c != nullptr) {
        const Contents held = ReadRecords(t, c, 0);
        EXPECT_NE(std::find(allowed.begin(), allowed.end(), held), allowed.end()) << ::testing::PrintToString(held);
      }
      if (deleted) {
        // No one writes to it again: the store takes a new chain.
        if (c != nullptr) (void)t->CloseHandle(c);
        c = t->OpenObject(t->CreateAtom(1, 1, 0, nullptr), nullptr);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(AppendRecords(t, c, 0, next), zav::kUlmarOk);
        EXPECT_EQ(ReadRecords(t, c, 0), next);
        (void)t->CloseHandle(c);
        Drop(t);
        return;
      }
      EXPECT_EQ(AppendRecords(t, c, 0, next), zav::kUlmarOk);
      // The write may also have rolled over a whole interrupted one.
      const Contents then = ReadRecords(t, c, 0);
      EXPECT_TRUE(std::any_of(allowed.begin(), allowed.end(), [&](const Contents& a) { return then == Cat(a, next); }))
          << ::testing::PrintToString(then);
      (void)t->CloseHandle(c);
      Drop(t);
    });
    EXPECT_GT(tried, least);
    RemovePowerPoints(writes);
  }
};

// One write inside a transaction's work that runs over several new pages,
// then the writing out of what the work kept and its sync: the chain holds
// the records committed before or, once its first page is down, all of the
// write, and the next write goes on at the end the first page names or past
// the whole of the interrupted write, never after a part of it.
TEST_P(ChainPowerLoss, AWriteOverNewPagesIsKeptWholeOrNotAtAll) {
  Check(
      "commit", 8,
      [](zav::TUlmarLL* s, StoreHandle*& h) {
        zav::ThreadOpenTransactions = 1;
        ASSERT_EQ(AppendRecords(s, h, 0, Ids(9, 30)), zav::kUlmarOk);
        zav::ThreadOpenTransactions = 0;
        zav::ThreadFlushOwed = 0;
      },
      {Ids(1, 8), Ids(1, 30)}, 20);
}

// A chain of several pages cleared, its first page emptied and the pages
// after it freed: it holds all its records or none.
TEST_P(ChainPowerLoss, AClearedChainHoldsAllItsRecordsOrNone) {
  Check(
      "clear", 24,
      [](zav::TUlmarLL* s, StoreHandle*& h) { ASSERT_EQ(s->ClearAndTruncate(h->FirstPage, h->Key, 0), zav::kUlmarOk); },
      {Ids(1, 24), {}}, 4);
}

// An object deleted: its first page emptied, then every page of it freed.
// What is left of it holds all its records or none, and the store takes a
// new chain.
TEST_P(ChainPowerLoss, ADeletedObjectHoldsAllItsRecordsNoneOrIsGone) {
  Check(
      "delete", 24,
      [](zav::TUlmarLL* s, StoreHandle*& h) {
        ASSERT_EQ(s->DeleteObject(h), zav::kUlmarOk);
        h = nullptr;  // the handle went with the object
      },
      {Ids(1, 24), {}}, 4, true);
}

// A new version of a chain written beside it and exchanged in as its
// handle closes: the chain holds the old records or the new ones.
TEST_P(ChainPowerLoss, AReplacedChainHoldsTheOldRecordsOrTheNew) {
  Check(
      "replace", 10,
      [](zav::TUlmarLL* s, StoreHandle*& h) {
        StoreHandle* fresh = nullptr;
        ASSERT_EQ(s->BeginReplace(h, &fresh), zav::kUlmarOk);
        ASSERT_EQ(AppendRecords(s, fresh, 0, Ids(201, 214)), zav::kUlmarOk);
        ASSERT_EQ(s->CloseHandle(fresh), zav::kUlmarOk);
      },
      {Ids(1, 10), Ids(201, 214)}, 4);
}

// The log's repair at open cut after its twelfth record, on a page in the
// middle of the chain: it holds all its records or the twelve, and the next
// write goes on after what it holds, never after the torn tail.
TEST_P(ChainPowerLoss, ALogCutAtARecordHoldsAllItsRecordsOrThoseBeforeTheCut) {
  Check(
      "cut", 24,
      [](zav::TUlmarLL* s, StoreHandle*& h) {
        zav::StorePointer* p = s->NewPointer(h);
        ASSERT_NE(p, nullptr);
        std::vector<uint8_t> record(zav_test::kRecordBytes);
        for (int i = 0; i < 12; ++i) ASSERT_EQ(s->ReadBytes(p, record.data(), record.size()), zav::kUlmarOk);
        ASSERT_EQ(s->StepToNextPage(p), zav::kUlmarOk);
        ASSERT_NE(p->PageNo, h->FirstPage);
        ASSERT_EQ(s->TruncateTxLog(h, p->PageNo, p->Offset), zav::kUlmarOk);
        (void)s->ReleasePointer(p);
      },
      {Ids(1, 24), Ids(1, 12)}, 1);
}

INSTANTIATE_TEST_SUITE_P(PlainAndSealed, ChainPowerLoss, ::testing::Range(0, 2));

}  // namespace
