// Reading runs of objects into a bounded buffer, walks that read every row
// whole against walks that only step, the bytes of BINARY fields, the stored position of LIST fields, list reset and clear, shared
// key digests and the repair of records whose writer died.
#include <algorithm>
#include <atomic>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "crypto/crypto.h"
#include "memory/memory.h"
#include "store/store.h"
#include "tests/fd_capture.h"
#include "tests/store/object_test_util.h"

namespace {

using zav::FieldMap;
using zav::ListHandle;
using zav::ObjectCursor;
using zav_test::ObjectImage;

class RunsTest : public zav_test::ObjectStoreTest {
 protected:
  ObjectCursor* InsertN(FieldMap* map, uint32_t n) {
    ObjectImage image(map);
    image.PutU32(0, n);
    return Insert(map, image.Data());
  }
  void CommitAndWait() {
    const uint64_t from = store_->QueuedCommitCount();
    ASSERT_EQ(store_->CommitTransaction(tx_), 5);
    ASSERT_EQ(store_->WaitCommitDone(from, store_->QueuedCommitCount()), 1);
    tx_ = nullptr;
    list_->Binding = nullptr;  // the list is read without a transaction from here
  }
};

TEST_F(RunsTest, ARunOfObjectsIsReadWithItsPrefixes) {
  ASSERT_EQ(Define("TRow", {"DWORD", "n", "string", "s"}), 5);
  FieldMap* map = Map("TRow", {"n", "s"});
  ObjectCursor* first = nullptr;
  for (uint32_t i = 1; i <= 3; ++i) {
    ObjectImage image(map);
    image.PutU32(0, i * 10);
    image.PutString(1, std::string(i, 'x'));
    ObjectCursor* c = Insert(map, image.Data());
    if (first == nullptr) first = c;
  }
  std::vector<uint8_t> out(4096, 0);
  uint32_t count = 3;
  int64_t budget = static_cast<int64_t>(out.size());
  ASSERT_EQ(store_->ReadObjects(first, map, &count, out.data(), &budget), 5);
  EXPECT_EQ(count, 3u);
  uint64_t at = 0;
  for (uint32_t i = 1; i <= 3; ++i) {
    uint32_t id = 0;
    uint32_t n = 0;
    std::memcpy(&id, &out[at + 12], 4);
    std::memcpy(&n, &out[at + 16 + map->Offsets[0]], 4);
    EXPECT_EQ(id, i);
    EXPECT_EQ(n, i * 10);
    // The fixed part, then the string's 24-byte header, characters and 0.
    at += 16 + map->ImageSize + 24 + i + 1;
  }
  EXPECT_EQ(static_cast<uint64_t>(budget), out.size() - at);
}

// Without a field map (a damaged template gives none) the read fails and
// writes nothing; it once wrote through the null map.
TEST_F(RunsTest, ARunWithoutAFieldMapFailsAndWritesNothing) {
  ASSERT_EQ(Define("TRow", {"DWORD", "n"}), 5);
  FieldMap* map = Map("TRow", {"n"});
  ObjectImage image(map);
  image.PutU32(0, 7);
  ObjectCursor* c = Insert(map, image.Data());
  ASSERT_NE(c, nullptr);
  std::vector<uint8_t> out(256, 0xAB);
  uint32_t count = 1;
  int64_t budget = static_cast<int64_t>(out.size());
  EXPECT_EQ(store_->ReadObjects(c, nullptr, &count, out.data(), &budget), zav::kHLIoFailed);
  EXPECT_EQ(budget, static_cast<int64_t>(out.size()));
  EXPECT_EQ(out, std::vector<uint8_t>(256, 0xAB));
  // The store reads on with a map.
  EXPECT_EQ(store_->ReadObjects(c, map, &count, out.data(), &budget), 5);
}

// The budget bounds every byte the read writes, the prefix and the fixed
// part of the image included: nothing lands past the caller's buffer.
TEST_F(RunsTest, ARunNeverWritesPastTheCallersBuffer) {
  ASSERT_EQ(Define("TRow", {"DWORD", "n", "DWORD", "m"}), 5);
  FieldMap* map = Map("TRow", {"n", "m"});
  ObjectCursor* first = InsertN(map, 1);
  InsertN(map, 2);
  InsertN(map, 3);
  const uint64_t one = 16 + map->ImageSize;
  for (const uint64_t size : {uint64_t{0}, one - 1, one, 2 * one + 3}) {
    std::vector<uint8_t> out(size + 64, 0xEE);
    uint32_t count = 3;
    int64_t budget = static_cast<int64_t>(size);
    EXPECT_EQ(store_->ReadObjects(first, map, &count, out.data(), &budget), 18) << size;
    EXPECT_EQ(count, size / one) << size;
    for (uint64_t i = size; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << size << " " << i;
  }
  ObjectCursor kindOne = *first;
  kindOne.Kind = 1;
  uint32_t count = 1;
  int64_t budget = 100;
  uint8_t out[8] = {};
  EXPECT_EQ(store_->ReadObjects(&kindOne, map, &count, out, &budget), 41);
}

// A row as a walk found it: its id, its number and the length of its texts
// (the first and the last of them; they are of one length).
struct WalkedRow {
  uint32_t id;
  uint32_t n;
  uint32_t length;
  uint32_t last = 0;
  bool operator==(const WalkedRow& o) const { return id == o.id && n == o.n && length == o.length && last == o.last; }
};

// Rows of five texts of up to 1000 characters each: a row of long texts
// is longer than a page.
constexpr uint32_t kTexts = 5;
const std::vector<const char*> kRowFields = {"DWORD", "n", "string", "s1", "string", "s2",
                                             "string", "s3", "string", "s4", "string", "s5"};
const std::vector<const char*> kRowNames = {"n", "s1", "s2", "s3", "s4", "s5"};

class WalkTest : public RunsTest {
 protected:
  // Walks the list from its first row. With read set every row is read
  // whole before the step (so the step starts where the read ended);
  // without, the step walks the row's body itself and only the id is
  // taken. Ends with the walk's last status (14 at the list's end).
  int64_t Walk(ListHandle* list, FieldMap* map, bool read, std::vector<WalkedRow>* rows) {
    rows->clear();
    ObjectCursor* c = nullptr;
    int64_t status = store_->OpenFirstCursorWithClass(list, &c, nullptr);
    std::vector<uint8_t> out(32768);
    while (status == 5 && c != nullptr) {
      WalkedRow row = {c->ObjNum, 0, 0};
      if (read) {
        uint32_t count = 1;
        int64_t budget = static_cast<int64_t>(out.size());
        const int64_t got = store_->ReadObjects(c, map, &count, out.data(), &budget);
        if (got != 5) {
          (void)store_->FreeCursor(c);
          return got;
        }
        uint16_t length = 0;
        std::memcpy(&row.n, &out[16 + map->Offsets[0]], 4);
        std::memcpy(&length, &out[16 + map->Offsets[1] + 4], 2);
        row.length = length;
        std::memcpy(&length, &out[16 + map->Offsets[kTexts] + 4], 2);
        row.last = length;
      }
      rows->push_back(row);
      status = store_->AdvanceCursor(&c);
    }
    if (c != nullptr) (void)store_->FreeCursor(c);
    return status;
  }
  ObjectCursor* Put(FieldMap* map, uint32_t n, uint32_t length) {
    ObjectImage image(map);
    image.PutU32(0, n);
    for (uint32_t f = 1; f <= kTexts; ++f) image.PutString(f, std::string(length, static_cast<char>('a' + n % 26)));
    return Insert(map, image.Data());
  }
};

// Rows of every size against the page (a few bytes, about the copy a row
// read takes of its page, longer than a page), deleted rows and rows with a
// second version: a walk that reads each row whole finds the same rows in
// the same order as one that steps over each body, and the values of the
// version it sees. Once more after a reopen, from the file.
TEST_F(WalkTest, AWalkThatReadsEveryRowFindsWhatAWalkThatStepsFinds) {
  ASSERT_EQ(Define("TRow", kRowFields), 5);
  FieldMap* map = Map("TRow", kRowNames);
  // Rows of every length up to 40 end at every place of a page's end.
  std::vector<uint32_t> lengths;
  for (uint32_t l = 0; l <= 40; ++l) lengths.push_back(l);
  for (const uint32_t l : {50, 60, 61, 62, 75, 76, 77, 150, 300, 700, 1000}) lengths.push_back(l);
  std::map<uint32_t, WalkedRow> expected;
  std::vector<ObjectCursor*> inserted;
  for (uint32_t round = 0; round < 3; ++round) {
    for (const uint32_t length : lengths) {
      const uint32_t n = static_cast<uint32_t>(inserted.size()) + 1;
      ObjectCursor* c = Put(map, n, length);
      ASSERT_NE(c, nullptr);
      inserted.push_back(c);
      expected[c->ObjNum] = {c->ObjNum, n, length, length};
    }
  }
  // Every fifth row deleted, every seventh given a new version with
  // another number and a text of another length.
  for (size_t i = 0; i < inserted.size(); ++i) {
    ObjectCursor* c = inserted[i];
    if (i % 5 == 4) {
      ASSERT_EQ(store_->DeleteObject(c, nullptr), 5) << i;
      expected.erase(c->ObjNum);
    } else if (i % 7 == 3) {
      ObjectImage image(map);
      const uint32_t length = lengths[(i + 5) % lengths.size()];
      image.PutU32(0, 1000 + static_cast<uint32_t>(i));
      for (uint32_t f = 1; f <= kTexts; ++f) image.PutString(f, std::string(length, 'v'));
      const uint32_t id = c->ObjNum;
      ASSERT_EQ(store_->WriteObjectVersion(c, map, image.Data(), 0), 5) << i;
      expected[id] = {id, 1000 + static_cast<uint32_t>(i), length, length};
    }
  }
  CommitAndWait();
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<WalkedRow> stepped;
    std::vector<WalkedRow> read;
    int64_t ends[2] = {};
    // Both walks end at the list's end, with nothing to say about it.
    const std::string said = zav_test::Capture(1, [&] {
      ends[0] = Walk(list_, map, false, &stepped);
      ends[1] = Walk(list_, map, true, &read);
    });
    EXPECT_EQ(said, "") << pass;
    ASSERT_EQ(ends[0], 14) << pass;
    ASSERT_EQ(ends[1], 14) << pass;
    ASSERT_EQ(read.size(), expected.size()) << pass;
    ASSERT_EQ(stepped.size(), read.size()) << pass;
    for (size_t i = 0; i < read.size(); ++i) {
      EXPECT_EQ(stepped[i].id, read[i].id) << pass << " " << i;
      ASSERT_EQ(expected.count(read[i].id), 1u) << pass << " " << read[i].id;
      const WalkedRow& want = expected[read[i].id];
      EXPECT_TRUE(read[i] == want) << pass << " id " << read[i].id << ": n " << read[i].n << " texts "
                                   << read[i].length << "/" << read[i].last << ", not n " << want.n << " texts "
                                   << want.length << "/" << want.last;
    }
    if (pass == 0) {
      Reopen();
      ASSERT_EQ(store_->CommitTransaction(tx_), 5);
      tx_ = nullptr;
      list_->Binding = nullptr;
      map = Map("TRow", kRowNames);
    }
  }
}

// A reader whose transaction began before a writer on another thread
// started finds exactly the rows that were there, walk after walk, while
// the writer appends rows and commits them; after the writer the rows of
// both are there.
TEST_F(WalkTest, AWalkUnderAWriterOnAnotherThreadSeesTheRowsOfItsTransaction) {
  ASSERT_EQ(Define("TRow", kRowFields), 5);
  FieldMap* map = Map("TRow", kRowNames);
  FieldMap* writerMap = Map("TRow", kRowNames);
  std::vector<WalkedRow> before;
  for (uint32_t i = 1; i <= 60; ++i) {
    const uint32_t length = (i * 97) % 1001;
    ObjectCursor* c = Put(map, i, length);
    ASSERT_NE(c, nullptr);
    before.push_back({c->ObjNum, i, length, length});
  }
  CommitAndWait();
  zav::TransactionRecord* reader = nullptr;
  int64_t number = 0;
  ASSERT_EQ(store_->StartTransaction(&reader, &number), 5);
  ASSERT_EQ(store_->BindHandle(list_, reader), 5);

  static const uint32_t kRoot[4] = {0x61, 0x62, 0x63, 0x64};
  ListHandle* other = store_->OpenRoot(kRoot);
  ASSERT_NE(other, nullptr);
  constexpr uint32_t kRounds = 20;
  constexpr uint32_t kPerRound = 10;
  std::atomic<int> failures{0};
  std::atomic<int> done{0};
  std::thread writer([&] {
    for (uint32_t round = 0; round < kRounds; ++round) {
      zav::TransactionRecord* tx = nullptr;
      int64_t n = 0;
      if (store_->StartTransaction(&tx, &n) != 5 || store_->BindHandle(other, tx) != 5) {
        failures.fetch_add(1);
        break;
      }
      for (uint32_t k = 0; k < kPerRound; ++k) {
        ObjectImage image(writerMap);
        image.PutU32(0, 5000 + round * kPerRound + k);
        for (uint32_t f = 1; f <= kTexts; ++f) image.PutString(f, std::string((k * 331) % 1001, 'w'));
        ObjectCursor* c = nullptr;
        if (store_->InsertObjects(other, writerMap, 1, image.Data(), 0, &c, nullptr, 0xFFFFFFFF) != 5) {
          failures.fetch_add(1);
        }
        if (c != nullptr) (void)store_->FreeCursor(c);
      }
      if (store_->CommitTransaction(tx) != 5) failures.fetch_add(1);
      other->Binding = nullptr;
    }
    done.store(1);
  });
  // At least three walks, and walks for as long as the writer writes.
  int walks = 0;
  while (walks < 3 || done.load() == 0) {
    std::vector<WalkedRow> seen;
    const int64_t status = Walk(list_, map, true, &seen);
    EXPECT_EQ(status, 14) << walks;
    EXPECT_TRUE(seen == before) << "walk " << walks << " found " << seen.size() << " rows";
    if (status != 14 || !(seen == before)) break;
    ++walks;
  }
  writer.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(store_->CloseRootHandle(other), 5);
  ASSERT_EQ(store_->CommitTransaction(reader), 5);
  list_->Binding = nullptr;
  const uint64_t from = 0;
  ASSERT_EQ(store_->WaitCommitDone(from, store_->QueuedCommitCount()), 1);
  std::vector<WalkedRow> after;
  ASSERT_EQ(Walk(list_, map, true, &after), 14);
  EXPECT_EQ(after.size(), before.size() + kRounds * kPerRound);
  std::vector<WalkedRow> stepped;
  ASSERT_EQ(Walk(list_, map, false, &stepped), 14);
  EXPECT_EQ(stepped.size(), after.size());
}

// Walks by pages of rows (ReadObjectPage) against walks by rows: the
// first row is read alone, each page from the row before it, and a row a
// page stepped to and did not read (of another class, or one that does not
// fit the page's room) is read alone where the cursor stands.
class PageWalkTest : public WalkTest {
 protected:
  // The row under the cursor read alone, through the map of its class:
  // its id, its number and (for a TRow) its texts' lengths.
  bool ReadOne(ObjectCursor* c, WalkedRow* row) {
    FieldMap* map = c->ClassId == other_->ClassId ? other_ : rows_;
    std::vector<uint8_t> out(32768);
    uint32_t count = 1;
    int64_t budget = static_cast<int64_t>(out.size());
    if (store_->ReadObjects(c, map, &count, out.data(), &budget) != 5) return false;
    *row = Parse(map, c->ObjNum, out.data() + 16);
    return true;
  }
  WalkedRow Parse(FieldMap* map, uint32_t id, const uint8_t* image) {
    WalkedRow row = {id, 0, 0};
    std::memcpy(&row.n, image + map->Offsets[0], 4);
    if (map == rows_) {
      uint16_t length = 0;
      std::memcpy(&length, image + map->Offsets[1] + 4, 2);
      row.length = length;
      std::memcpy(&length, image + map->Offsets[kTexts] + 4, 2);
      row.last = length;
    }
    return row;
  }
  // The walk by rows: a step, then a read of the row.
  int64_t RowWalk(std::vector<WalkedRow>* rows) {
    rows->clear();
    ObjectCursor* c = nullptr;
    int64_t status = store_->OpenFirstCursorWithClass(list_, &c, nullptr);
    while (status == 5 && c != nullptr) {
      WalkedRow row = {};
      if (!ReadOne(c, &row)) break;
      rows->push_back(row);
      status = store_->AdvanceCursor(&c);
    }
    if (c != nullptr) (void)store_->FreeCursor(c);
    return status;
  }
  // The walk by pages of at most perPage rows through the TRow map, in a
  // page of room bytes; between pages, between(rows so far) runs. The
  // sizes of the pages are kept.
  int64_t PageWalk(uint32_t perPage, uint64_t room, std::vector<WalkedRow>* rows, std::vector<uint32_t>* sizes,
                   const std::function<void(size_t)>& between = nullptr) {
    rows->clear();
    sizes->clear();
    ObjectCursor* c = nullptr;
    int64_t status = store_->OpenFirstCursorWithClass(list_, &c, nullptr);
    if (status != 5 || c == nullptr) return status;
    WalkedRow first = {};
    EXPECT_TRUE(ReadOne(c, &first));
    rows->push_back(first);
    std::vector<uint8_t> out(room + 64, 0xEE);
    std::vector<zav::ObjectPageRow> page(perPage);
    for (;;) {
      if (between) between(rows->size());
      uint32_t count = perPage;
      bool unread = false;
      bool ended = false;
      status = store_->ReadObjectPage(c, rows_, rows_->ImageSize, page.data(), &count, out.data(), room, nullptr,
                                      &unread, &ended);
      EXPECT_LE(count, perPage);
      sizes->push_back(count);
      for (uint64_t i = room; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << "written past the room at " << i;
      for (uint32_t i = 0; i < count; ++i) {
        EXPECT_EQ(page[i].Status, 5);
        EXPECT_EQ(page[i].ClassId, rows_->ClassId);
        uint32_t prefixed = 0;
        std::memcpy(&prefixed, out.data() + page[i].At + 12, 4);
        EXPECT_EQ(prefixed, page[i].ObjectId);
        rows->push_back(Parse(rows_, page[i].ObjectId, out.data() + page[i].At + 16));
      }
      if (status != 5) {
        // The page never frees the cursor; a step that ended the walk says so.
        EXPECT_NE(c, nullptr);
        EXPECT_EQ(ended, status == 14);
        break;
      }
      if (unread) {
        WalkedRow row = {};
        EXPECT_TRUE(ReadOne(c, &row));
        rows->push_back(row);
      }
    }
    (void)store_->FreeCursor(c);
    return status;
  }
  void SetUpMaps() {
    ASSERT_EQ(Define("TRow", kRowFields), 5);
    ASSERT_EQ(Define("TOther", {"DWORD", "n"}), 5);
    rows_ = Map("TRow", kRowNames);
    other_ = Map("TOther", {"n"});
    ASSERT_NE(rows_, nullptr);
    ASSERT_NE(other_, nullptr);
  }
  ObjectCursor* PutOther(uint32_t n) {
    ObjectImage image(other_);
    image.PutU32(0, n);
    return Insert(other_, image.Data());
  }

  FieldMap* rows_ = nullptr;
  FieldMap* other_ = nullptr;
};

std::string Describe(const std::vector<WalkedRow>& rows) {
  std::string text;
  for (const WalkedRow& r : rows) {
    text += std::to_string(r.id) + ":" + std::to_string(r.n) + "/" + std::to_string(r.length) + " ";
  }
  return text;
}

// Rows of every size (some longer than a page of the store), rows of a
// second class among them, deleted rows and rows with a second version:
// walks by pages of every size and room find what the walk by rows finds,
// in its order, with the values of the versions it sees.
TEST_F(PageWalkTest, AWalkByPagesFindsWhatAWalkByRowsFinds) {
  SetUpMaps();
  std::vector<uint32_t> lengths;
  for (uint32_t l = 0; l <= 40; ++l) lengths.push_back(l);
  for (const uint32_t l : {61, 62, 150, 700, 1000}) lengths.push_back(l);
  std::vector<ObjectCursor*> inserted;
  for (uint32_t round = 0; round < 3; ++round) {
    for (const uint32_t length : lengths) {
      const uint32_t n = static_cast<uint32_t>(inserted.size()) + 1;
      ObjectCursor* c = n % 9 == 0 ? PutOther(n) : Put(rows_, n, length);
      ASSERT_NE(c, nullptr);
      inserted.push_back(c);
    }
  }
  for (size_t i = 0; i < inserted.size(); ++i) {
    ObjectCursor* c = inserted[i];
    if (i % 5 == 4) {
      ASSERT_EQ(store_->DeleteObject(c, nullptr), 5) << i;
    } else if (i % 7 == 3 && c->ClassId == rows_->ClassId) {
      ObjectImage image(rows_);
      image.PutU32(0, 1000 + static_cast<uint32_t>(i));
      for (uint32_t f = 1; f <= kTexts; ++f) image.PutString(f, std::string(i % 50, 'v'));
      ASSERT_EQ(store_->WriteObjectVersion(c, rows_, image.Data(), 0), 5) << i;
    }
  }
  CommitAndWait();
  std::vector<WalkedRow> byRows;
  ASSERT_EQ(RowWalk(&byRows), 14);
  ASSERT_GT(byRows.size(), 80u);
  // The room of one row's fixed part alone (every row then does not fit,
  // for its strings, and is read alone), of a few short rows, of a store
  // page, and more than any row takes. Rows of the other class and deleted
  // rows stop pages of more than seven, at eight rows or a few more.
  const uint64_t one = 16 + rows_->ImageSize;
  struct Case {
    uint32_t perPage;
    uint64_t room;
    uint32_t largest;  // the largest page, or at least that many for pages of 64
  };
  for (const Case k : {Case{1, 65536, 1}, Case{2, 65536, 2}, Case{7, 65536, 7}, Case{64, 65536, 8},
                       Case{64, 4096, 8}, Case{3, one, 0}}) {
    std::vector<WalkedRow> byPages;
    std::vector<uint32_t> sizes;
    const std::string said = zav_test::Capture(1, [&] { EXPECT_EQ(PageWalk(k.perPage, k.room, &byPages, &sizes), 14); });
    EXPECT_EQ(said, "");
    EXPECT_EQ(Describe(byPages), Describe(byRows)) << k.perPage << " rows in " << k.room;
    const uint32_t largest = *std::max_element(sizes.begin(), sizes.end());
    if (k.perPage == 64) {
      EXPECT_GE(largest, k.largest) << k.room;
      EXPECT_LT(largest, 64u) << k.room;
    } else {
      EXPECT_EQ(largest, k.largest) << k.perPage << " rows in " << k.room;
    }
  }
  // A room of a few short rows: pages of more than one row, and rows read
  // alone.
  std::vector<WalkedRow> byPages;
  std::vector<uint32_t> sizes;
  ASSERT_EQ(PageWalk(64, 600, &byPages, &sizes), 14);
  EXPECT_EQ(Describe(byPages), Describe(byRows));
  EXPECT_GT(*std::max_element(sizes.begin(), sizes.end()), 1u);
  EXPECT_LT(std::accumulate(sizes.begin(), sizes.end(), size_t{0}) + 1, byRows.size());
}

// Rows deleted and given a new version by another handle once a page was
// read: those of the page are given as the page read them; of the rows
// after it the walk sees the deletions and the new version (at the list's
// end) as a walk by rows that reached them then would.
TEST_F(PageWalkTest, RowsChangedByAnotherHandleAfterAPageAreSeenWhereTheWalkReachesThem) {
  SetUpMaps();
  std::vector<ObjectCursor*> inserted;
  for (uint32_t n = 1; n <= 30; ++n) inserted.push_back(Put(rows_, n, n));
  CommitAndWait();
  static const uint32_t kRoot[4] = {0x61, 0x62, 0x63, 0x64};
  ListHandle* other = store_->OpenRoot(kRoot);
  ASSERT_NE(other, nullptr);
  FieldMap* otherMap = Map("TRow", kRowNames);
  bool changed = false;
  auto change = [&](size_t given) {
    if (changed || given < 6) return;
    changed = true;
    zav::TransactionRecord* tx = nullptr;
    int64_t number = 0;
    ASSERT_EQ(store_->StartTransaction(&tx, &number), 5);
    ASSERT_EQ(store_->BindHandle(other, tx), 5);
    for (const uint32_t id : {4u, 9u, 11u}) {
      ObjectCursor* c = nullptr;
      ASSERT_EQ(store_->OpenCursor(other, &c, id, nullptr, nullptr, nullptr), 5) << id;
      if (id == 11) {
        ObjectImage image(otherMap);
        image.PutU32(0, 111);
        for (uint32_t f = 1; f <= kTexts; ++f) image.PutString(f, "new");
        ASSERT_EQ(store_->WriteObjectVersion(c, otherMap, image.Data(), 0), 5);
      } else {
        ASSERT_EQ(store_->DeleteObject(c, nullptr), 5) << id;
      }
      (void)store_->FreeCursor(c);
    }
    const uint64_t from = store_->QueuedCommitCount();
    ASSERT_EQ(store_->CommitTransaction(tx), 5);
    ASSERT_EQ(store_->WaitCommitDone(from, store_->QueuedCommitCount()), 1);
    other->Binding = nullptr;
  };
  std::vector<WalkedRow> byPages;
  std::vector<uint32_t> sizes;
  ASSERT_EQ(PageWalk(5, 65536, &byPages, &sizes, change), 14);
  ASSERT_TRUE(changed);
  std::vector<WalkedRow> want;
  for (uint32_t n = 1; n <= 30; ++n) {
    if (n != 9 && n != 11) want.push_back({n, n, n, n});
  }
  want.push_back({11, 111, 3, 3});
  EXPECT_EQ(Describe(byPages), Describe(want));
  // The walk by rows from here on sees the same rows, row 4 no more.
  std::vector<WalkedRow> byRows;
  ASSERT_EQ(RowWalk(&byRows), 14);
  want.erase(want.begin() + 3);
  EXPECT_EQ(Describe(byRows), Describe(want));
  EXPECT_EQ(store_->CloseRootHandle(other), 5);
}

// Rows of two revisions of one class read in one page through the map of
// the later revision: each row is read through the template it was written
// with (its fields found by their names, a field it lacks left cleared),
// also after a row of the other revision.
TEST_F(PageWalkTest, APageOfRowsOfTwoRevisionsReadsEachThroughItsOwnTemplate) {
  ASSERT_EQ(Define("TShape", {"DWORD", "a", "DWORD", "x"}), 5);
  FieldMap* old = Map("TShape", {"a", "x"});
  ASSERT_NE(old, nullptr);
  auto putOld = [&](uint32_t a, uint32_t x) {
    ObjectImage image(old);
    image.PutU32(0, a);
    image.PutU32(1, x);
    return Insert(old, image.Data()) != nullptr;
  };
  const std::string order = "1112222";
  uint32_t k = 0;
  for (; k < order.size() && order[k] == '1'; ++k) ASSERT_TRUE(putOld(k, 100 + k));
  ASSERT_EQ(Define("TShape", {"DWORD", "x", "DWORD", "b", "DWORD", "a"}, 1, 2), 5);
  FieldMap* map = Map("TShape", {"x", "b", "a"});
  ASSERT_NE(map, nullptr);
  for (; k < order.size(); ++k) {
    ObjectImage image(map);
    image.PutU32(0, 100 + k);
    image.PutU32(1, 500 + k);
    image.PutU32(2, k);
    ASSERT_NE(Insert(map, image.Data()), nullptr);
  }
  CommitAndWait();
  ObjectCursor* c = nullptr;
  ASSERT_EQ(store_->OpenFirstCursorWithClass(list_, &c, nullptr), 5);
  std::vector<zav::ObjectPageRow> page(64);
  std::vector<uint8_t> out(65536, 0xEE);
  uint32_t count = 64;
  bool unread = true;
  bool ended = false;
  EXPECT_EQ(store_->ReadObjectPage(c, map, map->ImageSize, page.data(), &count, out.data(), out.size(), nullptr,
                                   &unread, &ended),
            14);
  EXPECT_TRUE(ended);
  EXPECT_FALSE(unread);
  // The page starts after the row the cursor stood on.
  ASSERT_EQ(count, order.size() - 1);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t row = i + 1;
    const uint8_t* image = out.data() + page[i].At + 16;
    uint32_t x = 0, b = 0, a = 0;
    std::memcpy(&x, image + map->Offsets[0], 4);
    std::memcpy(&b, image + map->Offsets[1], 4);
    std::memcpy(&a, image + map->Offsets[2], 4);
    EXPECT_EQ(page[i].Status, 5) << row;
    EXPECT_EQ(x, 100 + row) << row;
    EXPECT_EQ(a, row) << row;
    EXPECT_EQ(b, order[row] == '1' ? 0u : 500 + row) << row;
  }
  EXPECT_EQ(store_->FreeCursor(c), 5);
}

// Rows inserted through maps of every revision of a class, some of them
// made before a later revision of it (a map kept across a new template):
// each row is written through the template its map was made for, so it is
// tagged with that revision, reads back with its own values through the
// newest map, and the walk by rows goes on past it to the list's end, also
// once the store is opened again. A step digit k inserts through the map
// made after the k-th revision was defined; 'D' defines the next revision.
class StaleMapTest : public RunsTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(StaleMapTest, ARowInsertedThroughTheMapOfAnOlderRevisionReadsBackAndTheWalkGoesOn) {
  // The revisions lay the fields out differently: moved, added, dropped.
  const std::vector<std::vector<const char*>> revisions = {
      {"DWORD", "a", "string", "s", "DWORD", "x"},
      {"DWORD", "x", "DWORD", "b", "string", "s", "DWORD", "a"},
      {"string", "s", "DWORD", "a", "DWORD", "x"},
  };
  const std::vector<std::vector<const char*>> names = {{"a", "s", "x"}, {"x", "b", "s", "a"}, {"s", "a", "x"}};
  const char* const steps = GetParam();
  {
    std::vector<FieldMap*> maps;
    ASSERT_EQ(Define("TStale", revisions[0]), 5);
    maps.push_back(Map("TStale", names[0]));
    ASSERT_NE(maps.back(), nullptr);
    std::vector<uint32_t> tags;  // the revision each row was inserted through
    for (const char* step = steps; *step != 0; ++step) {
      if (*step == 'D') {
        const auto next = static_cast<uint32_t>(maps.size());
        ASSERT_EQ(Define("TStale", revisions[next], 1, next + 1), 5);
        maps.push_back(Map("TStale", names[next]));
        ASSERT_NE(maps.back(), nullptr);
        continue;
      }
      const auto k = static_cast<uint32_t>(*step - '0');
      const auto i = static_cast<uint32_t>(tags.size());
      FieldMap* map = maps[k];
      ObjectImage image(map);
      for (uint32_t f = 0; f < names[k].size(); ++f) {
        const std::string name = names[k][f];
        if (name == "a") image.PutU32(f, i);
        if (name == "x") image.PutU32(f, 100 + i);
        if (name == "b") image.PutU32(f, 500 + i);
        if (name == "s") image.PutString(f, std::string(3 + 7 * i, static_cast<char>('a' + i)));
      }
      ASSERT_NE(Insert(map, image.Data()), nullptr);
      tags.push_back(k + 1);
    }
    CommitAndWait();
    const auto newest = static_cast<uint32_t>(maps.size() - 1);
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round == 0 ? "as written" : "opened again");
      FieldMap* map = round == 0 ? maps[newest] : Map("TStale", names[newest]);
      ASSERT_NE(map, nullptr);
      uint32_t at[3] = {};  // the image offsets of a, x and s in the newest map
      for (uint32_t f = 0; f < names[newest].size(); ++f) {
        const std::string name = names[newest][f];
        if (name == "a") at[0] = map->Offsets[f];
        if (name == "x") at[1] = map->Offsets[f];
        if (name == "s") at[2] = map->Offsets[f];
      }
      ObjectCursor* c = nullptr;
      int64_t status = store_->OpenFirstCursorWithClass(list_, &c, nullptr);
      uint32_t i = 0;
      while (status == 5 && c != nullptr && i < tags.size() + 1) {
        uint32_t revision = 0;
        EXPECT_EQ(store_->GetObjectClass(c, &revision), map->ClassId) << "row " << i;
        if (i < tags.size()) {
          EXPECT_EQ(revision, tags[i]) << "row " << i;
        }
        std::vector<uint8_t> out(4096, 0xEE);
        uint32_t count = 1;
        int64_t budget = static_cast<int64_t>(out.size());
        ASSERT_EQ(store_->ReadObjects(c, map, &count, out.data(), &budget), 5) << "row " << i;
        const uint8_t* image = out.data() + 16;
        uint32_t a = 0, x = 0, offset = 0;
        uint16_t length = 0;
        std::memcpy(&a, image + at[0], 4);
        std::memcpy(&x, image + at[1], 4);
        std::memcpy(&offset, image + at[2], 4);
        std::memcpy(&length, image + at[2] + 4, 2);
        EXPECT_EQ(a, i);
        EXPECT_EQ(x, 100 + i);
        ASSERT_LE(uint64_t{offset} + length, out.size() - 16);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(image + offset), length),
                  std::string(3 + 7 * i, static_cast<char>('a' + i)));
        ++i;
        status = store_->AdvanceCursor(&c);
      }
      if (c != nullptr) (void)store_->FreeCursor(c);
      EXPECT_EQ(status, 14);
      EXPECT_EQ(i, tags.size());
      if (round == 0) Reopen();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, StaleMapTest, ::testing::Values("00D101", "0D0", "D00", "0D1D2100", "0D11D0022"));

// A page from a cursor of the other kind, and a page of a cursor whose
// list holds no row after it.
// Rows another handle inserts, deletes and gives new versions to in a
// transaction it keeps open, among committed rows of every length (some
// longer than a store page, so that a row's bytes run over a page's end):
// a walk by pages of every size steps over what that transaction wrote and
// gives the committed rows as the walk by rows does, before and after the
// transaction commits; the writer's own walk sees its own rows.
TEST_F(PageWalkTest, RowsOfAnOpenTransactionAreSteppedOverByPagesAsByRows) {
  SetUpMaps();
  std::vector<ObjectCursor*> inserted;
  for (uint32_t n = 1; n <= 90; ++n) {
    ObjectCursor* c = Put(rows_, n, (n * 37) % 1001);
    ASSERT_NE(c, nullptr);
    inserted.push_back(c);
  }
  CommitAndWait();
  static const uint32_t kRoot[4] = {0x61, 0x62, 0x63, 0x64};
  ListHandle* other = store_->OpenRoot(kRoot);
  ASSERT_NE(other, nullptr);
  FieldMap* otherMap = Map("TRow", kRowNames);
  zav::TransactionRecord* tx = nullptr;
  int64_t number = 0;
  ASSERT_EQ(store_->StartTransaction(&tx, &number), 5);
  ASSERT_EQ(store_->BindHandle(other, tx), 5);
  for (uint32_t id = 3; id <= 90; id += 6) {
    ObjectCursor* c = nullptr;
    ASSERT_EQ(store_->OpenCursor(other, &c, id, nullptr, nullptr, nullptr), 5) << id;
    if (id % 4 == 1) {
      ASSERT_EQ(store_->DeleteObject(c, nullptr), 5) << id;
    } else {
      ObjectImage image(otherMap);
      image.PutU32(0, 500 + id);
      for (uint32_t f = 1; f <= kTexts; ++f) image.PutString(f, std::string(id * 11, 'w'));
      ASSERT_EQ(store_->WriteObjectVersion(c, otherMap, image.Data(), 0), 5) << id;
    }
    (void)store_->FreeCursor(c);
  }
  for (uint32_t k = 0; k < 20; ++k) {
    ObjectImage image(otherMap);
    image.PutU32(0, 900 + k);
    for (uint32_t f = 1; f <= kTexts; ++f) image.PutString(f, std::string(k * 50, 'x'));
    ObjectCursor* c = nullptr;
    ASSERT_EQ(store_->InsertObjects(other, otherMap, 1, image.Data(), 0, &c, nullptr, 0xFFFFFFFF), 5) << k;
    if (c != nullptr) (void)store_->FreeCursor(c);
  }
  auto walks = [&](const char* when, size_t rows) {
    SCOPED_TRACE(when);
    std::vector<WalkedRow> byRows;
    ASSERT_EQ(RowWalk(&byRows), 14);
    EXPECT_EQ(byRows.size(), rows);
    for (const uint32_t perPage : {1u, 2u, 5u, 64u}) {
      std::vector<WalkedRow> byPages;
      std::vector<uint32_t> sizes;
      ASSERT_EQ(PageWalk(perPage, 65536, &byPages, &sizes), 14);
      EXPECT_EQ(Describe(byPages), Describe(byRows)) << perPage;
    }
  };
  // Ids 3, 9, ..., 87: those of id % 4 == 1 (9, 21, ...) are deleted.
  size_t deleted = 0;
  for (uint32_t id = 3; id <= 90; id += 6) deleted += id % 4 == 1 ? 1 : 0;
  walks("while the transaction is open", 90);
  {
    // The writer's own walk by rows sees its versions and rows.
    list_->Binding = tx;
    std::vector<WalkedRow> own;
    EXPECT_EQ(RowWalk(&own), 14);
    list_->Binding = nullptr;
    EXPECT_EQ(own.size(), 90 - deleted + 20);
  }
  const uint64_t from = store_->QueuedCommitCount();
  ASSERT_EQ(store_->CommitTransaction(tx), 5);
  ASSERT_EQ(store_->WaitCommitDone(from, store_->QueuedCommitCount()), 1);
  other->Binding = nullptr;
  walks("after the commit", 90 - deleted + 20);
  EXPECT_EQ(store_->CloseRootHandle(other), 5);
}

// A page read takes a committed row that is its object's only record
// straight from the window. Over a store of committed rows of every length
// (some longer than a store page), rows with several committed versions,
// rows deleted for good, and rows another handle's transaction changes,
// deletes and inserts while it stays open or that a transaction rolled
// back, each reader walks by pages with that and without it (every row
// then stepped to as a walk by rows steps): the reader without a
// transaction, the writer in its open transaction (its own rows shown to
// it), a transaction begun before the writer's commit and one begun after.
// Both walks give the same rows one by one (id, place, status, image and
// texts), the same rows left to be read alone and the same end.
TEST_F(PageWalkTest, APageReadThatTakesCommittedRowsFromTheWindowGivesWhatTheStepGives) {
  SetUpMaps();
  for (uint32_t n = 1; n <= 70; ++n) ASSERT_NE(Put(rows_, n, (n * 37) % 1001), nullptr);
  CommitAndWait();
  static const uint32_t kRoot[4] = {0x61, 0x62, 0x63, 0x64};
  std::vector<ListHandle*> handles;
  auto handle = [&]() {
    ListHandle* h = store_->OpenRoot(kRoot);
    EXPECT_NE(h, nullptr);
    handles.push_back(h);
    return h;
  };
  auto begin = [&](ListHandle* h) {
    zav::TransactionRecord* t = nullptr;
    int64_t number = 0;
    EXPECT_EQ(store_->StartTransaction(&t, &number), 5);
    h->Binding = nullptr;
    EXPECT_EQ(store_->BindHandle(h, t), 5);
    return t;
  };
  auto end = [&](zav::TransactionRecord* t, ListHandle* h, bool commit) {
    const uint64_t from = store_->QueuedCommitCount();
    ASSERT_EQ(commit ? store_->CommitTransaction(t) : store_->RollbackTransaction(t), 5);
    ASSERT_EQ(store_->WaitCommitDone(from, store_->QueuedCommitCount()), 1);
    h->Binding = nullptr;
  };
  auto change = [&](ListHandle* h, uint32_t id, uint32_t n, uint32_t length) {
    ObjectCursor* c = nullptr;
    ASSERT_EQ(store_->OpenCursor(h, &c, id, nullptr, nullptr, nullptr), 5) << id;
    ObjectImage image(rows_);
    image.PutU32(0, n);
    for (uint32_t f = 1; f <= kTexts; ++f) image.PutString(f, std::string(length, 'v'));
    EXPECT_EQ(store_->WriteObjectVersion(c, rows_, image.Data(), 0), 5) << id;
    (void)store_->FreeCursor(c);
  };
  auto erase = [&](ListHandle* h, uint32_t id) {
    ObjectCursor* c = nullptr;
    ASSERT_EQ(store_->OpenCursor(h, &c, id, nullptr, nullptr, nullptr), 5) << id;
    EXPECT_EQ(store_->DeleteObject(c, nullptr), 5) << id;
    (void)store_->FreeCursor(c);
  };
  auto add = [&](ListHandle* h, uint32_t n, uint32_t length) {
    ObjectImage image(rows_);
    image.PutU32(0, n);
    for (uint32_t f = 1; f <= kTexts; ++f) image.PutString(f, std::string(length, 'x'));
    ObjectCursor* c = nullptr;
    EXPECT_EQ(store_->InsertObjects(h, rows_, 1, image.Data(), 0, &c, nullptr, 0xFFFFFFFF), 5) << n;
    if (c != nullptr) (void)store_->FreeCursor(c);
  };
  // The walk by pages of the reader, every row written out whole.
  auto walk = [&](ListHandle* reader, uint32_t perPage, uint64_t room) {
    std::vector<std::string> lines;
    ObjectCursor* c = nullptr;
    int64_t status = store_->OpenFirstCursorWithClass(reader, &c, nullptr);
    if (status != 5 || c == nullptr) {
      lines.push_back("open " + std::to_string(status));
      return lines;
    }
    auto alone = [&](const char* why) {
      WalkedRow row = {};
      const bool read = ReadOne(c, &row);
      lines.push_back(std::string(why) + " " + std::to_string(c->ObjNum) + "@" + std::to_string(c->Pointer->PageNo) +
                      ":" + std::to_string(c->Pointer->Offset) + " " + (read ? Describe({row}) : "unread"));
    };
    alone("first");
    std::vector<uint8_t> out(room, 0);
    std::vector<zav::ObjectPageRow> page(perPage);
    for (;;) {
      uint32_t count = perPage;
      bool unread = false;
      bool ended = false;
      status = store_->ReadObjectPage(c, rows_, rows_->ImageSize, page.data(), &count, out.data(), room, nullptr,
                                      &unread, &ended);
      for (uint32_t i = 0; i < count; ++i) {
        const zav::ObjectPageRow& r = page[i];
        std::string line = std::to_string(r.ObjectId) + "@" + std::to_string(r.PageNo) + ":" +
                           std::to_string(r.Offset) + " status " + std::to_string(r.Status) + " class " +
                           std::to_string(r.ClassId) + " at " + std::to_string(r.At) + " ";
        const uint8_t* at = out.data() + r.At;
        for (uint64_t k = 0; k < 16 + rows_->ImageSize; ++k) line += std::to_string(at[k]) + ",";
        if (r.Status == 5) line += " " + Describe({Parse(rows_, r.ObjectId, at + 16)});
        lines.push_back(line);
      }
      if (status != 5) {
        lines.push_back("end " + std::to_string(status) + (ended ? " ended" : ""));
        break;
      }
      if (unread) alone("alone");
    }
    (void)store_->FreeCursor(c);
    return lines;
  };
  auto compare = [&](const char* when, ListHandle* reader, size_t rows) {
    SCOPED_TRACE(when);
    for (const uint32_t perPage : {1u, 3u, 64u}) {
      for (const uint64_t room : {uint64_t{65536}, uint64_t{900}}) {
        zav::g_UlmarHLPageSeesAtOnce = 0;
        const std::vector<std::string> stepped = walk(reader, perPage, room);
        zav::g_UlmarHLPageSeesAtOnce = 1;
        const std::vector<std::string> taken = walk(reader, perPage, room);
        ASSERT_EQ(taken.size(), stepped.size()) << perPage << " " << room;
        for (size_t i = 0; i < taken.size(); ++i) EXPECT_EQ(taken[i], stepped[i]) << perPage << " " << room;
        if (perPage == 64 && room == 65536) {
          // Every row is given by the page here, after the first read alone.
          EXPECT_EQ(taken.size(), rows + 1) << taken.back();
        }
      }
    }
  };
  ListHandle* plain = handle();
  compare("committed rows", plain, 70);

  // Committed versions: two in one transaction, one more in the next;
  // deletions for good.
  ListHandle* writer = handle();
  zav::TransactionRecord* t = begin(writer);
  change(writer, 5, 105, 40);
  change(writer, 5, 205, 990);
  change(writer, 10, 110, 7);
  erase(writer, 15);
  erase(writer, 16);
  end(t, writer, true);
  t = begin(writer);
  change(writer, 5, 305, 3);
  end(t, writer, true);
  compare("versions and deletions committed", plain, 68);

  // Another handle's transaction left open, and a reader that began before.
  ListHandle* early = handle();
  zav::TransactionRecord* e = begin(early);
  t = begin(writer);
  change(writer, 20, 120, 500);
  change(writer, 20, 220, 9);
  change(writer, 5, 405, 11);
  erase(writer, 30);
  // Transactions begun and committed meanwhile put committed records
  // between the open one's.
  ListHandle* second = handle();
  for (uint32_t k = 0; k < 6; ++k) {
    add(writer, 900 + k, k * 190);
    zav::TransactionRecord* s = begin(second);
    add(second, 950 + k, 60 * k);
    if (k == 5) change(second, 60, 160, 30);
    end(s, second, true);
  }
  compare("open: no transaction", plain, 74);
  compare("open: the writer", writer, 73);
  compare("open: begun before", early, 68);
  end(t, writer, true);
  ListHandle* late = handle();
  zav::TransactionRecord* l = begin(late);
  compare("committed: no transaction", plain, 79);
  compare("committed: begun before", early, 68);
  compare("committed: begun after", late, 79);

  // A transaction rolled back leaves nothing seen.
  t = begin(writer);
  change(writer, 40, 140, 20);
  erase(writer, 41);
  add(writer, 990, 30);
  compare("to be rolled back: the writer", writer, 79);
  end(t, writer, false);
  compare("rolled back", plain, 79);
  compare("rolled back: begun after", late, 79);
  end(l, late, false);
  end(e, early, false);
  for (ListHandle* h : handles) EXPECT_EQ(store_->CloseRootHandle(h), 5);
}

// Rows of a field of every fixed size (1, 2, 4, 8, 16, 24 and 32 bytes,
// past the data part's first chunk of 100 bytes) and a string, over more
// than one page of rows: a walk by pages and a read of each row alone give
// every field's bytes as they were written.
TEST_F(PageWalkTest, FieldsOfEverySizeComeBackByPagesAsWritten) {
  const std::vector<const char*> fields = {"BYTE",   "b",  "WORD",  "w", "DWORD", "d", "QWORD",  "q",
                                           "icolor", "ic", "point", "p", "vector", "v", "SWORD", "sw",
                                           "double", "f",  "string", "s"};
  const std::vector<const char*> names = {"b", "w", "d", "q", "ic", "p", "v", "sw", "f", "s"};
  const uint32_t sizes[] = {1, 2, 4, 8, 16, 24, 32, 2, 8};
  ASSERT_EQ(Define("TSizes", fields), 5);
  FieldMap* map = Map("TSizes", names);
  ASSERT_NE(map, nullptr);
  auto byteOf = [](uint32_t row, uint32_t field, uint32_t i) {
    return static_cast<uint8_t>(row * 31 + field * 7 + i * 3 + 1);
  };
  constexpr uint32_t kRows = 70;
  for (uint32_t row = 0; row < kRows; ++row) {
    std::vector<uint8_t> image(map->ImageSize, 0);
    for (uint32_t f = 0; f < 9; ++f) {
      for (uint32_t i = 0; i < sizes[f]; ++i) image[map->Offsets[f] + i] = byteOf(row, f, i);
    }
    const std::string text(row % 13, 't');
    const auto at = static_cast<uint32_t>(image.size());
    image.insert(image.end(), text.begin(), text.end());
    const auto length = static_cast<uint16_t>(text.size());
    std::memcpy(&image[map->Offsets[9]], &at, 4);
    std::memcpy(&image[map->Offsets[9] + 4], &length, 2);
    ASSERT_NE(Insert(map, image.data()), nullptr) << row;
  }
  CommitAndWait();
  auto check = [&](const uint8_t* image, uint32_t row, const char* how) {
    for (uint32_t f = 0; f < 9; ++f) {
      for (uint32_t i = 0; i < sizes[f]; ++i) {
        ASSERT_EQ(image[map->Offsets[f] + i], byteOf(row, f, i)) << how << " row " << row << " field " << f;
      }
    }
    uint16_t length = 0;
    std::memcpy(&length, image + map->Offsets[9] + 4, 2);
    EXPECT_EQ(length, row % 13) << how << " row " << row;
  };
  ObjectCursor* c = nullptr;
  ASSERT_EQ(store_->OpenFirstCursorWithClass(list_, &c, nullptr), 5);
  std::vector<uint8_t> out(65536);
  uint32_t count = 1;
  int64_t budget = static_cast<int64_t>(out.size());
  ASSERT_EQ(store_->ReadObjects(c, map, &count, out.data(), &budget), 5);
  check(out.data() + 16, 0, "alone");
  uint32_t row = 1;
  std::vector<zav::ObjectPageRow> page(64);
  int64_t status = 5;
  while (status == 5) {
    count = 64;
    bool unread = false;
    bool ended = false;
    status = store_->ReadObjectPage(c, map, map->ImageSize, page.data(), &count, out.data(), out.size(), nullptr,
                                    &unread, &ended);
    ASSERT_FALSE(unread);
    for (uint32_t i = 0; i < count; ++i, ++row) {
      ASSERT_EQ(page[i].Status, 5);
      check(out.data() + page[i].At + 16, row, "by pages");
    }
  }
  EXPECT_EQ(status, 14);
  EXPECT_EQ(row, kRows);
  (void)store_->FreeCursor(c);
}

TEST_F(PageWalkTest, APageOfACursorOfTheOtherKindOrAtTheEnd) {
  SetUpMaps();
  ObjectCursor* only = Put(rows_, 1, 3);
  ASSERT_NE(only, nullptr);
  CommitAndWait();
  zav::ObjectPageRow page[4] = {};
  std::vector<uint8_t> out(4096);
  bool unread = true;
  bool ended = true;
  ObjectCursor kindOne = *only;
  kindOne.Kind = 1;
  uint32_t count = 4;
  EXPECT_EQ(store_->ReadObjectPage(&kindOne, rows_, 0, page, &count, out.data(), out.size(), nullptr, &unread,
                                   &ended),
            41);
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(unread);
  EXPECT_FALSE(ended);
  ObjectCursor* c = nullptr;
  ASSERT_EQ(store_->OpenFirstCursorWithClass(list_, &c, nullptr), 5);
  count = 4;
  EXPECT_EQ(store_->ReadObjectPage(c, rows_, 0, page, &count, out.data(), out.size(), nullptr, &unread, &ended), 14);
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(ended);
  EXPECT_FALSE(unread);
  EXPECT_EQ(c->ObjNum, 1u);  // still on the row it stood on
  EXPECT_EQ(store_->FreeCursor(c), 5);
}

// Rows of a whole-number field of every width and sign and two texts.
const std::vector<const char*> kMixedFields = {"BYTE", "b",  "SBYTE", "sb", "WORD",   "w",  "SWORD",  "sw",
                                               "DWORD", "d", "SDWORD", "sd", "string", "s1", "string", "s2"};
const std::vector<const char*> kMixedNames = {"b", "w", "sb", "sw", "d", "sd", "s1", "s2"};
constexpr uint32_t kMixedWords = 6;
const uint32_t kMixedWidths[kMixedWords] = {1, 2, 1, 2, 4, 4};

// The test a page read puts to the rows' fixed parts: rows whose whole
// numbers, their signs extended, do not sum to a multiple of three are
// turned down. Each image it is given is kept by the row's id.
struct MixedProbe {
  const FieldMap* map = nullptr;
  std::map<uint32_t, std::vector<uint8_t>> seen;
};
int64_t MixedSum(const FieldMap* map, const uint8_t* image) {
  int64_t sum = 0;
  for (uint32_t f = 0; f < kMixedWords; ++f) {
    const uint8_t* at = image + map->Offsets[f];
    const bool sign = f == 2 || f == 3 || f == 5;
    int64_t v = 0;
    if (kMixedWidths[f] == 1) v = sign ? int64_t{static_cast<int8_t>(at[0])} : int64_t{at[0]};
    if (kMixedWidths[f] == 2) {
      uint16_t u = 0;
      std::memcpy(&u, at, 2);
      v = sign ? int64_t{static_cast<int16_t>(u)} : int64_t{u};
    }
    if (kMixedWidths[f] == 4) {
      uint32_t u = 0;
      std::memcpy(&u, at, 4);
      v = sign ? int64_t{static_cast<int32_t>(u)} : int64_t{u};
    }
    sum += v;
  }
  return sum;
}
bool MixedTurnsDown(void* context, const uint8_t* image, uint32_t objectId) {
  auto* probe = static_cast<MixedProbe*>(context);
  probe->seen[objectId].assign(image, image + probe->map->ImageSize);
  return MixedSum(probe->map, image) % 3 != 0;
}

// One row of a walk by pages: where it lies, the read's answer, its
// whole numbers' bytes and (read whole) its texts.
struct PagedRow {
  uint32_t id, classId;
  uint64_t pageNo, offset;
  int64_t status;
  std::vector<uint8_t> words;
  std::string texts;
  bool alone = false;  // read alone after a page that stepped to it
  bool operator==(const PagedRow& o) const {
    return id == o.id && classId == o.classId && pageNo == o.pageNo && offset == o.offset && status == o.status &&
           words == o.words && texts == o.texts;
  }
};

class FixedPartTestWalk : public RunsTest {
 protected:
  PagedRow RowOf(const zav::ObjectPageRow& r, const uint8_t* image) {
    PagedRow row = {r.ObjectId, r.ClassId, r.PageNo, r.Offset, r.Status, {}, {}};
    for (uint32_t f = 0; f < kMixedWords; ++f) {
      row.words.insert(row.words.end(), image + map_->Offsets[f], image + map_->Offsets[f] + kMixedWidths[f]);
    }
    if (r.Status == 5) {
      for (uint32_t f = kMixedWords; f < kMixedWords + 2; ++f) {
        uint32_t at = 0;
        uint16_t length = 0;
        std::memcpy(&at, image + map_->Offsets[f], 4);
        std::memcpy(&length, image + map_->Offsets[f] + 4, 2);
        row.texts += std::string(reinterpret_cast<const char*>(image) + at, length) + "|";
      }
    }
    return row;
  }
  // The list walked by pages of perPage rows in room bytes, with the test
  // or without it; a row a page stepped to and did not read is read alone.
  // Each page's answers follow its rows.
  std::vector<PagedRow> Walk(uint32_t perPage, uint64_t room, const zav::FixedPartTest* test,
                             std::vector<std::string>* answers) {
    std::vector<PagedRow> rows;
    answers->clear();
    ObjectCursor* c = nullptr;
    int64_t status = store_->OpenFirstCursorWithClass(list_, &c, nullptr);
    if (status != 5 || c == nullptr) return rows;
    std::vector<uint8_t> out(room);
    std::vector<zav::ObjectPageRow> page(perPage);
    for (;;) {
      uint32_t count = perPage;
      bool unread = false;
      bool ended = false;
      status = store_->ReadObjectPage(c, map_, map_->ImageSize, page.data(), &count, out.data(), room, nullptr,
                                      &unread, &ended, test);
      for (uint32_t i = 0; i < count; ++i) rows.push_back(RowOf(page[i], out.data() + page[i].At + 16));
      answers->push_back(std::to_string(count) + "/" + std::to_string(status) + "/" + std::to_string(unread) +
                         std::to_string(ended) + "@" + std::to_string(c->ObjNum));
      if (status != 5) break;
      if (unread) {
        std::vector<uint8_t> one(65536);
        uint32_t n = 1;
        int64_t budget = static_cast<int64_t>(one.size());
        EXPECT_EQ(store_->ReadObjects(c, map_, &n, one.data(), &budget), 5);
        const zav::ObjectPageRow alone = {c->ObjNum, c->ClassId, c->Pointer->PageNo, c->Pointer->Offset, 0, 5};
        rows.push_back(RowOf(alone, one.data() + 16));
        rows.back().alone = true;
      }
    }
    (void)store_->FreeCursor(c);
    return rows;
  }
  // Rows from..to, each whole number and both texts made from the row.
  void PutMixed(FieldMap* map, uint32_t from, uint32_t to, zav::ListHandle* list = nullptr) {
    for (uint32_t k = from; k <= to; ++k) {
      std::vector<uint8_t> image(map->ImageSize, 0);
      const uint32_t values[kMixedWords] = {k * 7, k * 131, 0x80 + k, 0x8000 + k * 3, k * 1000003, 0x80000000u + k};
      for (uint32_t f = 0; f < kMixedWords; ++f) std::memcpy(&image[map->Offsets[f]], &values[f], kMixedWidths[f]);
      for (uint32_t f = kMixedWords; f < kMixedWords + 2; ++f) {
        const std::string text((k * 13 + f) % 300, static_cast<char>('a' + (k + f) % 26));
        const auto at = static_cast<uint32_t>(image.size());
        image.insert(image.end(), text.begin(), text.end());
        const auto length = static_cast<uint16_t>(text.size());
        std::memcpy(&image[map->Offsets[f]], &at, 4);
        std::memcpy(&image[map->Offsets[f] + 4], &length, 2);
      }
      if (list == nullptr) {
        ASSERT_NE(Insert(map, image.data()), nullptr) << k;
        continue;
      }
      ObjectCursor* c = nullptr;
      ASSERT_EQ(store_->InsertObjects(list, map, 1, image.data(), 0, &c, nullptr, 0xFFFFFFFF), 5) << k;
      if (c != nullptr) (void)store_->FreeCursor(c);
    }
  }
  FieldMap* map_ = nullptr;
};

// The same rows walked by pages with the test of their fixed parts and
// without it: every row the reader sees is given at the same place, in
// pages of the same answers, and a row of its class's current revision
// the test turns down comes with status 60 and the whole numbers the read
// without the test gives, its texts unread; every other row is read whole
// as before. The rows: committed ones; rows another handle deleted, gave
// new versions to and added in a transaction it keeps open, and then
// rolled back; rows of the template's older revision among the current
// ones.
TEST_F(FixedPartTestWalk, APageReadsTestOfTheFixedPartGivesTheRowsAReadWithoutItGives) {
  struct Case {
    const char* name;
    bool openTransaction;
    bool rolledBack;
    bool olderRevision;
  };
  const Case cases[] = {
      {"committed rows", false, false, false},
      {"rows of an open transaction of another handle", true, false, false},
      {"rows of a transaction rolled back", true, true, false},
      {"rows of an older revision", false, false, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Each case on a new store.
    Shut();
    ASSERT_EQ(std::remove(Path("o.ulm").c_str()), 0);
    OpenStore(true);
    const std::string name = std::string("TMixed") + std::to_string(&k - cases);
    ASSERT_EQ(Define(name.c_str(), kMixedFields), 5);
    map_ = Map(name.c_str(), kMixedNames);
    ASSERT_NE(map_, nullptr);
    std::vector<uint32_t> older;
    if (k.olderRevision) {
      PutMixed(map_, 1, 40);
      for (uint32_t id = 1; id <= 40; ++id) older.push_back(id);
      std::vector<const char*> fields = kMixedFields;
      fields.push_back("DWORD");
      fields.push_back("extra");
      ASSERT_EQ(Define(name.c_str(), fields, 1, 2), 5);
      map_ = Map(name.c_str(), kMixedNames);
      ASSERT_NE(map_, nullptr);
      PutMixed(map_, 41, 150);
    } else {
      PutMixed(map_, 1, 150);
    }
    CommitAndWait();
    static const uint32_t kRoot[4] = {0x61, 0x62, 0x63, 0x64};
    ListHandle* other = nullptr;
    zav::TransactionRecord* tx = nullptr;
    if (k.openTransaction) {
      other = store_->OpenRoot(kRoot);
      ASSERT_NE(other, nullptr);
      FieldMap* otherMap = Map(name.c_str(), kMixedNames);
      int64_t number = 0;
      ASSERT_EQ(store_->StartTransaction(&tx, &number), 5);
      ASSERT_EQ(store_->BindHandle(other, tx), 5);
      for (uint32_t id = 3; id <= 150; id += 7) {
        ObjectCursor* c = nullptr;
        ASSERT_EQ(store_->OpenCursor(other, &c, id, nullptr, nullptr, nullptr), 5) << id;
        if (id % 2 == 1) {
          ASSERT_EQ(store_->DeleteObject(c, nullptr), 5) << id;
        } else {
          ObjectImage image(otherMap);
          image.PutU32(4, 3 * id);
          ASSERT_EQ(store_->WriteObjectVersion(c, otherMap, image.Data(), 0), 5) << id;
        }
        (void)store_->FreeCursor(c);
      }
      PutMixed(otherMap, 500, 530, other);
      if (k.rolledBack) {
        ASSERT_EQ(store_->RollbackTransaction(tx), 5);
        tx = nullptr;
        other->Binding = nullptr;
      }
    }
    MixedProbe probe;
    probe.map = map_;
    const zav::FixedPartTest test = {MixedTurnsDown, &probe};
    for (const uint32_t perPage : {1u, 3u, 64u}) {
      for (const uint64_t room : {uint64_t{65536}, uint64_t{900}}) {
        SCOPED_TRACE(testing::Message() << "per page " << perPage << ", room " << room);
        std::vector<std::string> plain, tested;
        const std::vector<PagedRow> without = Walk(perPage, room, nullptr, &plain);
        probe.seen.clear();
        const std::vector<PagedRow> with = Walk(perPage, room, &test, &tested);
        // A row turned down takes no room for its texts: the pages may
        // split otherwise, and end as the other walk's do.
        ASSERT_FALSE(plain.empty());
        ASSERT_FALSE(tested.empty());
        EXPECT_EQ(tested.back().substr(tested.back().find('/')), plain.back().substr(plain.back().find('/')));
        ASSERT_EQ(with.size(), without.size());
        EXPECT_GT(without.size(), 100u);
        uint32_t down = 0;
        for (size_t i = 0; i < with.size(); ++i) {
          const PagedRow& w = without[i];
          const bool old = std::find(older.begin(), older.end(), w.id) != older.end();
          std::vector<uint8_t> image(map_->ImageSize, 0);
          for (uint32_t f = 0, at = 0; f < kMixedWords; at += kMixedWidths[f], ++f) {
            std::memcpy(&image[map_->Offsets[f]], &w.words[at], kMixedWidths[f]);
          }
          if (!old && MixedSum(map_, image.data()) % 3 != 0) {
            // Turned down, unless no room was left for it on its page.
            if (with[i].alone) {
              EXPECT_TRUE(with[i] == w) << w.id;
              continue;
            }
            PagedRow expected = w;
            expected.status = 60;
            expected.texts.clear();
            EXPECT_TRUE(with[i] == expected) << w.id << " status " << with[i].status;
            down += 1;
            // The test saw the row's whole numbers as a read gives them.
            ASSERT_EQ(probe.seen.count(w.id), 1u) << w.id;
            EXPECT_EQ(MixedSum(map_, probe.seen[w.id].data()), MixedSum(map_, image.data())) << w.id;
            continue;
          }
          // A row of the older revision is read whole, never put to the test.
          if (old) {
            EXPECT_EQ(probe.seen.count(w.id), 0u) << w.id;
          }
          EXPECT_TRUE(with[i] == w) << w.id << " status " << with[i].status;
        }
        EXPECT_GT(down, 20u);
      }
    }
    if (tx != nullptr) {
      ASSERT_EQ(store_->RollbackTransaction(tx), 5);
      other->Binding = nullptr;
    }
    if (other != nullptr) {
      EXPECT_EQ(store_->CloseRootHandle(other), 5);
    }
  }
}

// The page read's test of whole-number items in line gives the walk the
// test through the call gives on the same items, row by row and page by
// page, and never makes the call. The items: each width and sign, each
// order that holds, one item and two joined, none turned down and all.
struct WordsProbe {
  const zav::FixedWordItem* begin = nullptr;
  const zav::FixedWordItem* end = nullptr;
  uint32_t calls = 0;
};
bool WordsTurnDown(void* context, const uint8_t* image, uint32_t) {
  auto* probe = static_cast<WordsProbe*>(context);
  probe->calls += 1;
  return zav::FixedWordsTurnDown(probe->begin, probe->end, image);
}

TEST_F(FixedPartTestWalk, ATestOfWholeNumberItemsInLineGivesWhatTheSameTestThroughTheCallGives) {
  ASSERT_EQ(Define("TWords", kMixedFields), 5);
  map_ = Map("TWords", kMixedNames);
  ASSERT_NE(map_, nullptr);
  PutMixed(map_, 1, 150);
  CommitAndWait();
  // Bits of truths: 1 less, 2 equal, 4 greater.
  constexpr uint8_t kLess = 1, kEqual = 2, kGreater = 4;
  const auto at = [&](uint32_t f) { return map_->Offsets[f]; };
  const auto minus = [](int64_t v) { return static_cast<uint64_t>(v); };
  struct Case {
    const char* name;
    std::vector<zav::FixedWordItem> items;
    bool someDown, somePass;
  };
  const Case cases[] = {
      {"DWORD below", {{4, 0, kLess, at(4), 60ull * 1000003}}, true, true},
      {"SDWORD at least, negative", {{4, 32, kEqual | kGreater, at(5), minus(-2147483648ll + 70)}}, true, true},
      {"SBYTE negative above", {{1, 56, kGreater, at(2), minus(-100)}}, true, true},
      {"BYTE not equal", {{1, 0, kLess | kGreater, at(0), 7 * 9}}, true, true},
      {"SWORD equal", {{2, 48, kEqual, at(3), minus(-32768 + 30)}}, true, true},
      {"WORD at most and DWORD above",
       {{2, 0, kLess | kEqual, at(1), 131 * 120}, {4, 0, kGreater, at(4), 20ull * 1000003}},
       true,
       true},
      {"always holds", {{1, 0, kLess | kEqual | kGreater, at(0), 0}}, false, true},
      {"never holds", {{4, 0, 0, at(4), 0}}, true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    WordsProbe called, inLine;
    called.begin = inLine.begin = k.items.data();
    called.end = inLine.end = k.items.data() + k.items.size();
    const zav::FixedPartTest throughCall = {WordsTurnDown, &called};
    const zav::FixedPartTest withWords = {WordsTurnDown, &inLine, k.items.data(), k.items.data() + k.items.size()};
    for (const uint32_t perPage : {1u, 3u, 64u}) {
      for (const uint64_t room : {uint64_t{65536}, uint64_t{900}}) {
        SCOPED_TRACE(testing::Message() << "per page " << perPage << ", room " << room);
        std::vector<std::string> callPages, linePages;
        called.calls = 0;
        const std::vector<PagedRow> byCall = Walk(perPage, room, &throughCall, &callPages);
        const std::vector<PagedRow> byLine = Walk(perPage, room, &withWords, &linePages);
        EXPECT_EQ(inLine.calls, 0u);
        EXPECT_GT(called.calls, 0u);
        EXPECT_EQ(linePages, callPages);
        ASSERT_EQ(byLine.size(), byCall.size());
        EXPECT_GT(byCall.size(), 100u);
        uint32_t down = 0;
        for (size_t i = 0; i < byCall.size(); ++i) {
          EXPECT_TRUE(byLine[i] == byCall[i]) << byCall[i].id << " status " << byLine[i].status;
          EXPECT_EQ(byLine[i].alone, byCall[i].alone) << byCall[i].id;
          if (byCall[i].status == 60) down += 1;
        }
        EXPECT_EQ(down > 0, k.someDown);
        EXPECT_EQ(down < byCall.size(), k.somePass);
      }
    }
  }
}

// What a probe of the fixed part saw of each row's image, by object id.
struct ImageProbe {
  std::map<uint32_t, std::vector<uint8_t>> seen;
  uint32_t imageSize = 0;
};

bool ImageProbeTurnsDown(void* context, const uint8_t* image, uint32_t objectId) {
  auto* probe = static_cast<ImageProbe*>(context);
  probe->seen[objectId].assign(image, image + probe->imageSize);
  uint32_t sum = 0;
  for (uint32_t i = 0; i < probe->imageSize; ++i) sum = sum * 31 + image[i];
  return sum % 4 != 0;
}

// A page read reads the bodies of a template by the plan it makes of them
// once, where the plan can take the template, and field by field without
// it: every walk by pages gives the same pages whichever way it reads.
// The templates: the shapes the plan takes (a text and a word in either
// order, every fixed field that fits one chunk with texts and dates, a
// map that leaves fields out or orders them otherwise) and those it leaves
// (a data part past one chunk, BINARY and LIST fields, more texts than
// its tail list holds, rows of an older revision among current ones).
// Each walk runs without a test, with a test through the call (which
// also records the image it saw) and with one whole-number item, by pages
// of 1, 7 and 64 rows in a large room and a small one; the pages, their
// rows, their answers, every byte they wrote and the probe's images must
// be the same.
TEST_F(RunsTest, APageReadByThePlanOfItsTemplateGivesWhatAReadFieldByFieldGives) {
  struct Case {
    const char* name;
    std::vector<const char*> fields;  // kind, name, ...
    std::vector<const char*> names;   // the map's, in its order
    bool olderRevision;
  };
  const std::vector<const char*> fixedAll = {"BYTE",  "b",  "WORD",   "w",  "DWORD",  "d",  "QWORD",  "q",
                                             "SBYTE", "sb", "SWORD",  "sw", "SDWORD", "sd", "SQWORD", "sq",
                                             "float", "f",  "double", "df", "string", "s1", "DATE",   "dt",
                                             "string", "s2"};
  std::vector<const char*> pastAChunk = fixedAll;
  pastAChunk.insert(pastAChunk.end(), {"icolor", "ic", "point", "p", "vector", "v"});
  std::vector<const char*> nineTexts = {"DWORD", "n"};
  std::vector<const char*> nineNames = {"n"};
  static const char* const kTextNames[] = {"t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8", "t9"};
  for (const char* t : kTextNames) {
    nineTexts.insert(nineTexts.end(), {"string", t});
    nineNames.push_back(t);
  }
  const Case cases[] = {
      {"a text, then a word", {"string", "name", "DWORD", "age"}, {"name", "age"}, false},
      {"a word, then a text", {"DWORD", "n", "string", "s"}, {"s", "n"}, false},
      {"every fixed field of one chunk",
       fixedAll,
       {"s2", "b", "w", "d", "q", "sb", "sw", "sd", "sq", "f", "df", "s1", "dt"},
       false},
      {"a map that leaves fields out", fixedAll, {"d", "s2", "sw"}, false},
      {"a data part past one chunk", pastAChunk, {"v", "b", "s1", "d", "s2"}, false},
      {"a BINARY field", {"DWORD", "n", "BINARY", "bin", "string", "s"}, {"n", "s", "bin"}, false},
      {"a LIST field", {"DWORD", "n", "LIST", "l", "string", "s"}, {"n", "s"}, false},
      {"nine texts", nineTexts, nineNames, false},
      {"rows of an older revision", {"DWORD", "n", "string", "s", "WORD", "w"}, {"n", "s", "w"}, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Shut();
    ASSERT_EQ(std::remove(Path("o.ulm").c_str()), 0);
    OpenStore(true);
    const std::string name = std::string("TPlan") + std::to_string(&k - cases);
    ASSERT_EQ(Define(name.c_str(), k.fields), 5);
    FieldMap* map = Map(name.c_str(), k.names);
    ASSERT_NE(map, nullptr);
    // Each field the map names: its slot in the image (the map's slots
    // stand in the order of the template's fields).
    auto put = [&](uint32_t from, uint32_t to) {
      for (uint32_t row = from; row <= to; ++row) {
        std::vector<uint8_t> image(map->ImageSize + 8, 0);
        for (uint32_t f = 0; 2 * f < k.fields.size(); ++f) {
          const std::string kind = k.fields[2 * f];
          const uint32_t slot = f < map->SlotCount ? map->Offsets[f] : 0xFFFFFFFFu;
          if (slot == 0xFFFFFFFFu || kind == "BINARY" || kind == "LIST") continue;
          if (kind == "string" || kind == "DATE") {
            const std::string text = kind == "DATE" ? std::string("2027-01-0") + std::to_string(1 + row % 9)
                                                    : std::string((row * 13 + f * 7) % 300, 'a' + (row + f) % 26);
            const auto at = static_cast<uint32_t>(image.size());
            image.insert(image.end(), text.begin(), text.end());
            const auto length = static_cast<uint16_t>(text.size());
            std::memcpy(&image[slot], &at, 4);
            std::memcpy(&image[slot + 4], &length, 2);
          } else {
            const uint32_t width = zav::FindFieldType(kind.c_str())->Size;
            for (uint32_t b = 0; b < width; ++b) image[slot + b] = static_cast<uint8_t>(row * 37 + f * 11 + b * 5);
          }
        }
        ASSERT_NE(Insert(map, image.data()), nullptr) << row;
      }
    };
    if (k.olderRevision) {
      put(1, 50);
      std::vector<const char*> fields = k.fields;
      fields.insert(fields.end(), {"DWORD", "extra"});
      ASSERT_EQ(Define(name.c_str(), fields, 1, 2), 5);
      map = Map(name.c_str(), k.names);
      ASSERT_NE(map, nullptr);
      put(51, 130);
    } else {
      put(1, 130);
    }
    CommitAndWait();
    // The first whole-number field of four bytes the map names, if any,
    // below a bound about half the rows' values are under.
    std::vector<zav::FixedWordItem> items;
    for (uint32_t f = 0; 2 * f < k.fields.size() && items.empty(); ++f) {
      if (std::strcmp(k.fields[2 * f], "DWORD") == 0 && f < map->SlotCount && map->Offsets[f] != 0xFFFFFFFFu) {
        items.push_back({4, 0, 1, map->Offsets[f], 0x80000000u});
      }
    }
    // The walk by pages written out: each page's answers and rows, a row's
    // prefix and fixed part, the sum of every byte the page wrote, and
    // what a row left to be read alone reads.
    auto walk = [&](const zav::FixedPartTest* test, uint32_t perPage, uint64_t room) {
      std::vector<std::string> lines;
      ObjectCursor* c = nullptr;
      int64_t status = store_->OpenFirstCursorWithClass(list_, &c, nullptr);
      if (status != 5 || c == nullptr) return lines;
      std::vector<uint8_t> out(room);
      std::vector<zav::ObjectPageRow> page(perPage);
      for (;;) {
        std::fill(out.begin(), out.end(), 0xA5);
        uint32_t count = perPage;
        bool unread = false;
        bool ended = false;
        status = store_->ReadObjectPage(c, map, map->ImageSize, page.data(), &count, out.data(), room, nullptr,
                                        &unread, &ended, test);
        uint64_t sum = 0;
        for (const uint8_t byte : out) sum = sum * 1099511628211ull + byte;
        lines.push_back("page " + std::to_string(count) + "/" + std::to_string(status) + "/" +
                        std::to_string(unread) + std::to_string(ended) + "@" + std::to_string(c->ObjNum) + " sum " +
                        std::to_string(sum) + " field " + std::to_string(map->FieldNumber) + "/" +
                        std::to_string(map->ObjectNumber));
        for (uint32_t i = 0; i < count; ++i) {
          const zav::ObjectPageRow& r = page[i];
          std::string line = std::to_string(r.ObjectId) + "/" + std::to_string(r.ClassId) + "@" +
                             std::to_string(r.PageNo) + ":" + std::to_string(r.Offset) + " at " +
                             std::to_string(r.At) + " status " + std::to_string(r.Status) + " ";
          for (uint64_t b = 0; b < 16 + map->ImageSize; ++b) line += std::to_string(out[r.At + b]) + ",";
          lines.push_back(line);
        }
        if (status != 5) break;
        if (unread) {
          std::vector<uint8_t> one(65536);
          uint32_t n = 1;
          int64_t budget = static_cast<int64_t>(one.size());
          const int64_t read = store_->ReadObjects(c, map, &n, one.data(), &budget);
          std::string line = "alone " + std::to_string(read) + " " + std::to_string(c->ObjNum) + " ";
          for (uint64_t b = 0; b < 16 + map->ImageSize; ++b) line += std::to_string(one[b]) + ",";
          lines.push_back(line);
        }
      }
      (void)store_->FreeCursor(c);
      return lines;
    };
    for (const int variant : {0, 1, 2}) {
      if (variant == 2 && items.empty()) continue;
      for (const uint32_t perPage : {1u, 7u, 64u}) {
        for (const uint64_t room : {uint64_t{65536}, uint64_t{700}}) {
          SCOPED_TRACE(testing::Message() << "test " << variant << ", per page " << perPage << ", room " << room);
          ImageProbe fieldwise, planned;
          fieldwise.imageSize = planned.imageSize = map->ImageSize;
          const zav::FixedPartTest call[2] = {{ImageProbeTurnsDown, &fieldwise}, {ImageProbeTurnsDown, &planned}};
          const zav::FixedPartTest words = {ImageProbeTurnsDown, &planned, items.data(), items.data() + items.size()};
          zav::g_UlmarHLPagePlansBodies = 0;
          const std::vector<std::string> byFields =
              walk(variant == 0 ? nullptr : variant == 1 ? &call[0] : &words, perPage, room);
          zav::g_UlmarHLPagePlansBodies = 1;
          const std::vector<std::string> byPlan =
              walk(variant == 0 ? nullptr : variant == 1 ? &call[1] : &words, perPage, room);
          ASSERT_EQ(byPlan.size(), byFields.size());
          EXPECT_GT(byPlan.size(), 130u);
          for (size_t i = 0; i < byPlan.size(); ++i) EXPECT_EQ(byPlan[i], byFields[i]) << i;
          EXPECT_TRUE(planned.seen == fieldwise.seen);
          size_t down = 0;
          for (const std::string& line : byPlan) down += line.find(" status 60 ") != std::string::npos ? 1 : 0;
          if (variant != 0) {
            EXPECT_GT(down, 0u);
          }
        }
      }
    }
  }
  zav::g_UlmarHLPagePlansBodies = 1;
}

TEST_F(RunsTest, ABinaryFieldGetsItsAtomOnTheFirstWrite) {
  ASSERT_EQ(Define("TFile", {"DWORD", "n", "LIST", "Parts", "BINARY", "Data"}), 5);
  FieldMap* map = Map("TFile", {"n"});
  ObjectCursor* c = InsertN(map, 7);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(reinterpret_cast<uint64_t>(store_->OpenFieldSubList(c, 2, nullptr, "Parts", nullptr)), 0u);
  EXPECT_EQ(store_->OpenFieldSubList(c, 0, nullptr, "Data", "More", nullptr), nullptr);
  EXPECT_EQ(zav::LastStoreError, 36);
  ListHandle* bin = store_->OpenFieldSubList(c, 0, nullptr, "Data", nullptr);
  ASSERT_NE(bin, nullptr);
  uint64_t size = 1;
  EXPECT_EQ(store_->GetBinarySize(bin, &size), 5);
  EXPECT_EQ(size, 0u);
  uint8_t byte = 0;
  uint64_t pos = 0;
  EXPECT_EQ(store_->ReadBinary(bin, &byte, &pos, 1), 18);
  std::vector<uint8_t> data(100);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  pos = 0;
  ASSERT_EQ(store_->WriteBinary(bin, data.data(), &pos, 60), 5);
  pos = 60;
  ASSERT_EQ(store_->WriteBinary(bin, data.data() + 60, &pos, 40), 5);
  EXPECT_EQ(store_->GetBinarySize(bin, &size), 5);
  EXPECT_EQ(size, 100u);
  uint8_t got[11] = {};
  pos = 90;
  EXPECT_EQ(store_->ReadBinary(bin, got, &pos, 10), 5);
  EXPECT_EQ(pos, 90u);
  EXPECT_EQ(std::memcmp(got, data.data() + 90, 10), 0);
  EXPECT_EQ(store_->ReadBinary(bin, got, &pos, 11), 18);
  EXPECT_EQ(pos, 100u);
  EXPECT_EQ(store_->TruncateBinary(bin, 50), 5);
  EXPECT_EQ(store_->GetBinarySize(bin, &size), 5);
  EXPECT_EQ(size, 50u);
  EXPECT_EQ(store_->CloseListHandle(bin), 5);

  // The field holds the atom's gate from the first write on.
  Reopen();
  ObjectCursor* again = nullptr;
  uint32_t cls = 0;
  uint32_t rev = 0;
  ASSERT_EQ(store_->OpenCursor(list_, &again, 1, nullptr, &cls, &rev), 5);
  cursors_.push_back(again);
  bin = store_->OpenFieldSubList(again, 0, nullptr, "Data", nullptr);
  ASSERT_NE(bin, nullptr);
  EXPECT_EQ(store_->GetBinarySize(bin, &size), 5);
  EXPECT_EQ(size, 50u);
  pos = 0;
  ASSERT_EQ(store_->ReadBinary(bin, got, &pos, 10), 5);
  EXPECT_EQ(std::memcmp(got, data.data(), 10), 0);
  EXPECT_EQ(store_->CloseListHandle(bin), 5);
}

TEST_F(RunsTest, AnEmptyListFieldGetsANewListOnce) {
  ASSERT_EQ(Define("THolder", {"LIST", "Items"}), 5);
  FieldMap* holderMap = Map("THolder", {"Items"});
  const uint8_t empty[8] = {};
  ObjectCursor* holder = Insert(holderMap, empty);
  ASSERT_NE(holder, nullptr);
  holder->Binding = tx_;
  ASSERT_EQ(Define("TRow", {"DWORD", "n"}), 5);
  FieldMap* map = Map("TRow", {"n"});
  EXPECT_EQ(store_->CreateFieldSubList(holder, nullptr, "Items", "More", nullptr), nullptr);
  EXPECT_EQ(zav::LastStoreError, 36);
  ListHandle* sub = store_->CreateFieldSubList(holder, nullptr, "Items", nullptr);
  ASSERT_NE(sub, nullptr);
  const auto gate = reinterpret_cast<uint64_t>(store_->OpenFieldSubList(holder, 2, nullptr, "Items", nullptr));
  EXPECT_NE(gate, 0u);
  EXPECT_EQ(gate, sub->Access->Page->FirstPage);
  EXPECT_EQ(store_->CreateFieldSubList(holder, nullptr, "Items", nullptr), nullptr);
  EXPECT_EQ(zav::LastStoreError, 46);
  EXPECT_EQ(Header(sub->Access->Page).NextObjId, 1u);
  ObjectImage image(map);
  image.PutU32(0, 5);
  ObjectCursor* row = Insert(map, image.Data(), 0xFFFFFFFF, sub);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->ObjNum, 1u);
  ObjectCursor* seen = nullptr;
  uint32_t cls = 0;
  uint32_t rev = 0;
  ASSERT_EQ(store_->OpenCursor(sub, &seen, 1, nullptr, &cls, &rev), 5);
  EXPECT_EQ(cls, map->ClassId);
  EXPECT_EQ(store_->FreeCursor(seen), 5);
  EXPECT_EQ(store_->FreeCursor(row), 5);
  cursors_.pop_back();
  if (sub->IndexPage != nullptr) (void)store_->File->CloseHandle(sub->IndexPage);
  sub->IndexPage = nullptr;
  EXPECT_EQ(store_->CloseHandle(sub), 5);
}

// A list made for a field under a write context of the caller's own lies
// under that context, not under the store's: the rows put into it through
// its handle come back when the field's list is opened again under the
// same context, and its first page is sealed. On a plain store and on an
// encrypted one (whose own context is another).
class KeyedFieldListTest : public RunsTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    zav_test::StoreTest::SetUp();
    if (GetParam()) SetPassphrase("a field list passphrase");
    reports_ = zav::UlmarQuarantineReports();
    OpenStore(true);
  }
  struct Context {
    uint8_t Key[32];
  };
};

TEST_P(KeyedFieldListTest, AListMadeUnderTheCallersContextIsReadUnderIt) {
  Context key;
  for (int i = 0; i < 32; ++i) key.Key[i] = static_cast<uint8_t>(i * 7 + 3);
  ASSERT_EQ(Define("THolder", {"LIST", "Items"}), 5);
  FieldMap* holderMap = Map("THolder", {"Items"});
  const uint8_t empty[8] = {};
  ObjectCursor* holder = Insert(holderMap, empty);
  ASSERT_NE(holder, nullptr);
  ASSERT_EQ(Define("TRow", {"DWORD", "n"}), 5);
  FieldMap* map = Map("TRow", {"n"});
  CommitAndWait();
  // The list's rows are written by a transaction under the same context.
  zav::TransactionRecord* keyed = nullptr;
  int64_t number = 0;
  ASSERT_EQ(store_->StartTransaction(&keyed, &number), 5);
  keyed->WriteContext = &key;
  holder->Binding = keyed;
  ListHandle* sub = store_->CreateFieldSubList(holder, &key, "Items", nullptr);
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->Access->Page->Key, static_cast<void*>(&key));
  const uint64_t gate = sub->Access->Page->FirstPage;
  ObjectImage image(map);
  image.PutU32(0, 41);
  ObjectCursor* row = nullptr;
  ASSERT_EQ(store_->InsertObjects(sub, map, 1, image.Data(), 0, &row, &key, 0xFFFFFFFF), 5);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(store_->FreeCursor(row), 5);
  const uint64_t from = store_->QueuedCommitCount();
  ASSERT_EQ(store_->CommitTransaction(keyed), 5);
  ASSERT_EQ(store_->WaitCommitDone(from, store_->QueuedCommitCount()), 1);
  holder->Binding = nullptr;
  if (sub->IndexPage != nullptr) (void)store_->File->CloseHandle(sub->IndexPage);
  sub->IndexPage = nullptr;
  EXPECT_EQ(store_->CloseHandle(sub), 5);
  void* raw = reinterpret_cast<void*>(~uintptr_t{0});
  const auto* page = static_cast<const uint8_t*>(store_->File->ReadCPage(gate, raw));
  ASSERT_NE(page, nullptr);
  EXPECT_NE(page[1] & zav::kPageFlagEncrypted, 0);
  ListHandle* again = store_->OpenFieldSubList(holder, 1, &key, "Items", nullptr);
  ASSERT_NE(again, nullptr);
  ObjectCursor* seen = nullptr;
  uint32_t cls = 0;
  uint32_t rev = 0;
  ASSERT_EQ(store_->OpenCursor(again, &seen, 1, &key, &cls, &rev), 5);
  EXPECT_EQ(cls, map->ClassId);
  EXPECT_EQ(store_->FreeCursor(seen), 5);
  EXPECT_EQ(store_->CloseListHandle(again), 5);
}

INSTANTIATE_TEST_SUITE_P(PlainAndEncrypted, KeyedFieldListTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return std::string(i.param ? "EncryptedStore" : "PlainStore");
                         });

TEST_F(RunsTest, AResetListStartsItsIdsAgainAndRefusesASharedList) {
  ASSERT_EQ(Define("TRow", {"DWORD", "n"}), 5);
  FieldMap* map = Map("TRow", {"n"});
  InsertN(map, 1);
  InsertN(map, 2);
  CommitAndWait();
  // The cursors the inserts made stand inside the list: it is not cut back
  // under them.
  EXPECT_EQ(store_->ResetList(list_), 26);
  for (ObjectCursor* c : cursors_) EXPECT_EQ(store_->FreeCursor(c), 5);
  cursors_.clear();
  static const uint32_t kObjectRootId[4] = {0x61, 0x62, 0x63, 0x64};
  ListHandle* other = store_->OpenRoot(kObjectRootId);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(store_->ResetList(list_), 33);
  EXPECT_EQ(store_->CloseRootHandle(other), 5);
  const uint64_t indexGate = Header().IndexGate;
  ASSERT_EQ(store_->ResetList(list_), 5);
  EXPECT_EQ(Header().NextObjId, 1u);
  EXPECT_EQ(Header().IndexGate, indexGate);
  EXPECT_TRUE(Records().empty());
  ObjectCursor* none = nullptr;
  uint32_t cls = 0;
  uint32_t rev = 0;
  EXPECT_EQ(store_->OpenCursor(list_, &none, 0, nullptr, &cls, &rev), 14);
  int64_t number = 0;
  ASSERT_EQ(store_->StartTransaction(&tx_, &number), 5);
  ASSERT_EQ(store_->BindHandle(list_, tx_), 5);
  ObjectCursor* c = InsertN(map, 3);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->ObjNum, 1u);
}

TEST_F(RunsTest, KeyDigestsAreSharedAndCounted) {
  zav::KeyDigest* a = store_->AcquireKeyDigest("alpha", 5);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(store_->AcquireKeyDigest("alpha", 5), a);
  EXPECT_EQ(a->Holders, 2);
  zav::KeyDigest* b = store_->AcquireKeyDigest("alphb", 5);
  zav::KeyDigest* e = store_->AcquireKeyDigest("", 0);
  EXPECT_NE(b, a);
  // Newest first.
  EXPECT_EQ(store_->KeyDigests, e);
  EXPECT_EQ(e->Next, b);
  EXPECT_EQ(b->Next, a);
  uint8_t empty[32] = {};
  (void)Sha256Digest("", 0, empty);
  EXPECT_EQ(std::memcmp(e->Digest, empty, 32), 0);
  EXPECT_EQ(store_->ReleaseKeyDigest(a), 46);
  EXPECT_EQ(b->Next, a);
  EXPECT_EQ(store_->ReleaseKeyDigest(a), 46);
  EXPECT_EQ(b->Next, nullptr);
  EXPECT_EQ(store_->RetiredKeyDigests, a);  // given back when the store goes
  // Off the list, it is not written to again.
  EXPECT_EQ(store_->ReleaseKeyDigest(a), 46);
  EXPECT_EQ(a->Holders, 0);
  EXPECT_EQ(a->Next, nullptr);
  // The released entry stays readable for a holder that still names it.
  zav::KeyDigest* again = store_->AcquireKeyDigest("alpha", 5);
  EXPECT_EQ(again->Holders, 1);
  EXPECT_EQ(store_->KeyDigests, again);
}

// A record whose write began and never ended, of a writer that is gone:
// the walk steps over it, and reports it or re-flags it as cancelled as
// the environment asks.
TEST_F(RunsTest, AStaleBeginRecordIsReportedOrReflaggedOnRequest) {
  ASSERT_EQ(Define("TRow", {"DWORD", "n"}), 5);
  FieldMap* map = Map("TRow", {"n"});
  struct Case {
    const char* setting;
    const char* said;  // null: nothing
    uint32_t flags;
  };
  const Case cases[] = {
      {nullptr, nullptr, zav::kObjBegin},
      {"x", nullptr, zav::kObjBegin},
      {"2", "[ULM-REPAIR] found stale F_OBJ_BEGIN obj %u at", zav::kObjBegin},
      {"1", "[ULM-REPAIR] re-flagged CANCELED stale F_OBJ_BEGIN obj %u at", zav::kObjCanceled},
  };
  for (const Case& k : cases) {
    if (tx_ == nullptr) {
      int64_t number = 0;
      ASSERT_EQ(store_->StartTransaction(&tx_, &number), 5);
      ASSERT_EQ(store_->BindHandle(list_, tx_), 5);
    }
    ObjectCursor* dead = InsertN(map, 1);
    ObjectCursor* live = InsertN(map, 2);
    CommitAndWait();
    zav::ObjectRecord r = RecordAt(dead->Pointer);
    r.Flags = zav::kObjBegin;
    r.TransNumber = 999;
    r.EndTime = 0;
    ASSERT_EQ(store_->File->WriteBytes(dead->Pointer, &r, sizeof r, 0), 5);
    if (k.setting == nullptr) {
      ASSERT_EQ(unsetenv("ULM_REPAIR_STALE_BEGIN"), 0);
    } else {
      ASSERT_EQ(setenv("ULM_REPAIR_STALE_BEGIN", k.setting, 1), 0);
    }
    zav::g_StaleBeginRepairMode = -1;
    testing::internal::CaptureStderr();
    ObjectCursor* c = nullptr;
    uint32_t cls = 0;
    uint32_t rev = 0;
    ASSERT_EQ(store_->OpenCursor(list_, &c, dead->ObjNum, nullptr, &cls, &rev), 14);
    ASSERT_EQ(store_->OpenCursor(list_, &c, 0, nullptr, &cls, &rev), 5);
    while (c != nullptr && c->ObjNum != live->ObjNum) ASSERT_EQ(store_->AdvanceCursor(&c), 5);
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(store_->FreeCursor(c), 5);
    char want[160] = {};
    if (k.said != nullptr) {
      std::snprintf(want, sizeof want, k.said, static_cast<unsigned>(dead->ObjNum));
      EXPECT_NE(said.find(want), std::string::npos) << said;
      EXPECT_NE(said.find(k.setting[0] == '1' ? " write=5\n" : " mode=2\n"), std::string::npos) << said;
    } else {
      EXPECT_EQ(said.find("[ULM-REPAIR]"), std::string::npos) << said;
    }
    EXPECT_EQ(RecordAt(dead->Pointer).Flags, k.flags) << (k.setting == nullptr ? "unset" : k.setting);
  }
  ASSERT_EQ(unsetenv("ULM_REPAIR_STALE_BEGIN"), 0);
  zav::g_StaleBeginRepairMode = -1;
}

}  // namespace
