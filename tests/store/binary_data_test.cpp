// The binary data of a store object through the handle record that an
// OPEN_BIN statement delivers: the script forms of size, link, read, write
// and cut with their refusals and status words, and the plug-in entries.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "exec/plugins.h"
#include "store/base/gates.h"
#include "store/base/store_file.h"
#include "store/builtins/binary_data.h"
#include "store/collections/connection_settings.h"
#include "store/high/base_services.h"
#include "store/store.h"
#include "tests/store/object_test_util.h"
#include "tests/store/store_test_util.h"

namespace {

using zav::BinaryHandle;
using zav::ListHandle;
using zav_test::ObjectImage;

class BinaryDataTest : public zav_test::ObjectStoreTest {
 protected:
  void SetUp() override {
    ObjectStoreTest::SetUp();
    ASSERT_EQ(Define("TFile", {"DWORD", "n", "BINARY", "Data"}), 5);
    zav::FieldMap* map = Map("TFile", {"n"});
    ObjectImage image(map);
    zav::ObjectCursor* c = Insert(map, image.Data());
    ASSERT_NE(c, nullptr);
    field_ = store_->OpenFieldSubList(c, 0, nullptr, "Data", nullptr);
    ASSERT_NE(field_, nullptr);
    // The built-ins take only a record of the table an open statement
    // fills.
    record_ = zav::NewBinHandleRecord(store_, reinterpret_cast<zav::StoreHandle*>(field_));
    ASSERT_NE(record_, nullptr);
  }
  void TearDown() override {
    if (field_ != nullptr) (void)store_->CloseListHandle(field_);
    if (record_ != nullptr) *record_ = {nullptr, nullptr};
    ObjectStoreTest::TearDown();
  }
  int64_t H() { return static_cast<int64_t>(reinterpret_cast<uint64_t>(record_)); }
  int64_t B(void* p) { return static_cast<int64_t>(reinterpret_cast<uint64_t>(p)); }

  ListHandle* field_ = nullptr;
  BinaryHandle* record_ = nullptr;
};

// The class id asked of a binary field's handle is the one of the object
// that holds the field; a handle no object holds answers 0.
TEST_F(BinaryDataTest, TheClassIdOfTheHandleIsTheHoldingObjects) {
  zav::ObjectCursor* c = cursors_.back();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(store_->ReadCursorClassId(c), 5);
  const int64_t want = c->ClassId;
  ASSERT_NE(want, 0);
  EXPECT_EQ(zav::UlmarClassIdOfHandle(store_, reinterpret_cast<zav::StoreHandle*>(field_)), want);
  EXPECT_EQ(zav::UlmarClassIdOfHandle(store_, reinterpret_cast<zav::StoreHandle*>(list_)), 0);
  EXPECT_EQ(zav::UlmarClassIdOfHandle(store_, nullptr), 0);
}

TEST_F(BinaryDataTest, TheHandleZeroDoesNothing) {
  int64_t size = 7;
  zav::CorvGetBinSizeOf(0, &size);
  EXPECT_EQ(size, 0);
  uint64_t status = 9;
  EXPECT_EQ(zav::CorvGetBinLink(0, &status), 0);
  EXPECT_EQ(status, 0u);
  char buffer[4] = {};
  int64_t length = 4;
  status = 9;
  EXPECT_EQ(zav::CorvWriteBuf(0, B(buffer), &length, 0, &status), 0);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(zav::CorvReadBuf(0, B(buffer), &length, 0, &status), 0);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(zav::CorvTruncateBin(0, 0), 0);
  // A null buffer is refused as well, before the handle is looked at.
  EXPECT_EQ(zav::CorvWriteBuf(H(), 0, &length, 0, &status), 0);
  EXPECT_EQ(zav::CorvReadBuf(H(), 0, &length, 0, &status), 0);
  // A record without a store handle.
  BinaryHandle& empty = *zav::NewBinHandleRecord(store_, nullptr);
  zav::CorvGetBinSizeOf(B(&empty), &size);
  EXPECT_EQ(size, 0);
  uint64_t plugin = 5;
  EXPECT_EQ(zav::CorvGetBinSize(&empty, &plugin), 0u);
  EXPECT_EQ(zav::CorvGetBinSize(nullptr, &plugin), 0u);
  EXPECT_EQ(zav::CorvWriteBinData(nullptr, buffer, 4, 0), 0u);
  EXPECT_EQ(zav::CorvReadBinData(nullptr, buffer, 4, 0), 0u);
}

TEST_F(BinaryDataTest, AnEmptyObjectIsWrittenFirstAndThenRead) {
  // Empty: no link, nothing to read or cut; the size is 0.
  int64_t size = 7;
  zav::CorvGetBinSizeOf(H(), &size);
  EXPECT_EQ(size, 0);
  uint64_t status = 9;
  EXPECT_EQ(zav::CorvGetBinLink(H(), &status), 0);
  char buffer[16] = "0123456789abcde";
  int64_t length = 10;
  EXPECT_EQ(zav::CorvReadBuf(H(), B(buffer), &length, 0, &status), 0);
  EXPECT_EQ(zav::CorvTruncateBin(H(), 0), 0);

  // The first write makes the data's page.
  status = 9;
  EXPECT_EQ(zav::CorvWriteBuf(H(), B(buffer), &length, 0, &status), 10);
  EXPECT_EQ(status, 5u);
  EXPECT_EQ(length, 10);
  zav::CorvGetBinSizeOf(H(), &size);
  EXPECT_EQ(size, 10);
  EXPECT_NE(zav::CorvGetBinLink(H(), &status), 0);
  EXPECT_EQ(static_cast<int64_t>(status), zav::CorvGetBinLink(H(), nullptr));

  char got[16] = {};
  length = 4;
  EXPECT_EQ(zav::CorvReadBuf(H(), B(got), &length, 3, &status), 4);
  EXPECT_EQ(status, 1u);
  EXPECT_EQ(std::string(got, 4), "3456");
  // Past the end: nothing moves and the length is the size.
  std::memset(got, '.', sizeof got);
  length = 8;
  EXPECT_EQ(zav::CorvReadBuf(H(), B(got), &length, 5, &status), 10);
  EXPECT_EQ(length, 10);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(got[0], '.');

  EXPECT_EQ(zav::CorvTruncateBin(H(), 4), 5);
  zav::CorvGetBinSizeOf(H(), &size);
  EXPECT_EQ(size, 4);
}

// A write the store refuses (the file may grow no further, as on a full
// disk, and the data needs new pages) answers 0 with a length of 0 and the
// store's status, never the count asked for; once there is room the same
// write goes through and is read back.
TEST_F(BinaryDataTest, AWriteTheStoreRefusesCountsNothing) {
  std::vector<char> data(64 * 1024);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 251);
  const auto size = static_cast<uint64_t>(std::filesystem::file_size(Path("o.ulm")));
  int64_t length = static_cast<int64_t>(data.size());
  uint64_t status = 9;
  int64_t moved = -1;
  zav_test::WithFileLimit(size, [&] { moved = zav::CorvWriteBuf(H(), B(data.data()), &length, 0, &status); });
  EXPECT_EQ(moved, 0);
  EXPECT_EQ(length, 0);
  EXPECT_NE(status, 5u);
  length = static_cast<int64_t>(data.size());
  EXPECT_EQ(zav::CorvWriteBuf(H(), B(data.data()), &length, 0, &status), static_cast<int64_t>(data.size()));
  EXPECT_EQ(status, 5u);
  std::vector<char> got(data.size());
  length = static_cast<int64_t>(got.size());
  EXPECT_EQ(zav::CorvReadBuf(H(), B(got.data()), &length, 0, &status), static_cast<int64_t>(got.size()));
  EXPECT_EQ(got, data);
}

// A write of a length or at an offset below zero is refused before the
// store is asked, as an unusable handle is: 0, the length as it was, and
// neither the data nor the file changes. So is a plug-in's write whose
// range ends past the largest file offset (or wraps past zero). Each write
// runs with the file held at its size, so that one taken as a range of
// pages without end stops at once, and brings bytes other than the data's.
TEST_F(BinaryDataTest, ARangeBelowZeroOrPastTheLargestOffsetWritesNothing) {
  std::vector<char> data(64 * 1024, 'd');
  int64_t length = 10;
  uint64_t status = 9;
  ASSERT_EQ(zav::CorvWriteBuf(H(), B(data.data()), &length, 0, &status), 10);
  // The refused writes would bring other bytes.
  std::fill(data.begin(), data.end(), 'e');
  const auto fileSize = static_cast<uint64_t>(std::filesystem::file_size(Path("o.ulm")));
  const auto unchanged = [&] {
    int64_t size = -1;
    zav::CorvGetBinSizeOf(H(), &size);
    EXPECT_EQ(size, 10);
    std::vector<char> got(10, '.');
    int64_t n = 10;
    EXPECT_EQ(zav::CorvReadBuf(H(), B(got.data()), &n, 0, &status), 10);
    EXPECT_EQ(std::string(got.data(), got.size()), std::string(10, 'd'));
    EXPECT_EQ(static_cast<uint64_t>(std::filesystem::file_size(Path("o.ulm"))), fileSize);
  };
  struct Row {
    int64_t length;
    int64_t offset;
  };
  for (const Row& row : {Row{-5, 0}, Row{5, -3}, Row{-1, -1}, Row{INT64_MIN, 0}, Row{1, INT64_MIN}}) {
    SCOPED_TRACE(std::to_string(row.length) + " at " + std::to_string(row.offset));
    length = row.length;
    status = 9;
    int64_t moved = -1;
    zav_test::WithFileLimit(fileSize,
                            [&] { moved = zav::CorvWriteBuf(H(), B(data.data()), &length, row.offset, &status); });
    EXPECT_EQ(moved, 0);
    EXPECT_EQ(length, row.length);
    EXPECT_EQ(status, 0u);
    unchanged();
  }
  struct Range {
    uint64_t length;
    uint64_t offset;
  };
  constexpr uint64_t kLargest = static_cast<uint64_t>(INT64_MAX);
  for (const Range& range : {Range{~uint64_t{0} - 4, 0}, Range{5, ~uint64_t{0} - 2}, Range{2, kLargest},
                             Range{kLargest, 1}}) {
    SCOPED_TRACE(std::to_string(range.length) + " at " + std::to_string(range.offset));
    uint64_t moved = 9;
    zav_test::WithFileLimit(fileSize,
                            [&] { moved = zav::CorvWriteBinData(record_, data.data(), range.length, range.offset); });
    EXPECT_EQ(moved, 0u);
    unchanged();
  }
}

// A power loss keeps any part of the writes since the last sync, each page
// whole or not at all. A cut inside the data's second page writes the
// smaller size (first page), then the cut chain (second page), then frees
// the pages past it: each is synced before the next is written, so no loss
// keeps a freed page still chained under the old size (read as this data,
// and perhaps handed out again) or a cut chain under the old size.
std::string g_BinFile;
std::vector<size_t> g_BinPages;  // the file offsets of the data's pages
int g_BinSyncs = 0;
std::vector<std::pair<int, std::string>> g_BinChanges;  // (syncs before, the pages before)
std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
std::string DataPages() {
  std::ifstream in(g_BinFile, std::ios::binary);
  std::string out(g_BinPages.size() * 4096, '\0');
  for (size_t i = 0; i < g_BinPages.size(); ++i) {
    in.seekg(static_cast<std::streamoff>(g_BinPages[i]));
    in.read(out.data() + i * 4096, 4096);
    in.clear();
  }
  return out;
}

TEST_F(BinaryDataTest, ACutIsDurableBeforeThePagesPastItAreFreed) {
  std::vector<char> data(3 * 4096, 'A');
  int64_t length = static_cast<int64_t>(data.size());
  uint64_t status = 9;
  ASSERT_EQ(zav::CorvWriteBuf(H(), B(data.data()), &length, 0, &status), length);
  ASSERT_EQ(store_->File->Flush(), zav::kUlmarOk);
  uint64_t pages[8] = {};
  uint64_t count = 0;
  ASSERT_EQ(store_->File->ChainPageNumbers(field_->Access->Page->FirstPage, pages, 8, &count), zav::kUlmarOk);
  ASSERT_GE(count, 4u);
  // Each page's place in the file, by the number its header names.
  g_BinFile = Path("o.ulm");
  const std::string start = FileBytes(g_BinFile);
  std::vector<size_t> at(count, std::string::npos);
  for (size_t off = 0; off + 4096 <= start.size(); off += 4096) {
    const auto* p = reinterpret_cast<const zav::StorePage*>(start.data() + off);
    for (uint64_t i = 0; i < count; ++i) {
      if (p->SelfPage == pages[i] && p->Type == 7) at[i] = off;
    }
  }
  for (uint64_t i = 0; i < count; ++i) ASSERT_NE(at[i], std::string::npos) << i;
  g_BinPages = at;
  g_BinSyncs = 0;
  g_BinChanges.clear();
  zav::g_UlmarAfterSync = [] { ++g_BinSyncs; };
  zav::g_UlmarBeforeFileChange = [] { g_BinChanges.emplace_back(g_BinSyncs, DataPages()); };
  const int64_t cut = zav::CorvTruncateBin(H(), 5000);
  const int64_t flushed = store_->File->Flush();
  zav::g_UlmarBeforeFileChange = nullptr;
  zav::g_UlmarAfterSync = nullptr;
  ASSERT_EQ(cut, 5);
  ASSERT_EQ(flushed, zav::kUlmarOk);
  g_BinChanges.emplace_back(g_BinSyncs, DataPages());
  // Which of the three roles each change touched: 0 size, 1 cut, 2 freed.
  std::vector<std::pair<int, int>> touched;  // (role, syncs before the change)
  for (size_t c = 0; c + 1 < g_BinChanges.size(); ++c) {
    const std::string& was = g_BinChanges[c].second;
    const std::string& now = g_BinChanges[c + 1].second;
    for (uint64_t i = 0; i < count; ++i) {
      const int role = i == 0 ? 0 : i == 1 ? 1 : 2;
      if (was.compare(i * 4096, 4096, now, i * 4096, 4096) != 0) {
        touched.emplace_back(role, g_BinChanges[c].first);
      }
    }
  }
  int roles = 0;
  for (size_t a = 0; a < touched.size(); ++a) {
    roles |= 1 << touched[a].first;
    for (size_t b = a + 1; b < touched.size(); ++b) {
      if (touched[b].first > touched[a].first) {
        EXPECT_GT(touched[b].second, touched[a].second)
            << "role " << touched[b].first << " written with no sync after role " << touched[a].first;
      }
    }
  }
  EXPECT_EQ(roles, 7);
  int64_t size = 0;
  zav::CorvGetBinSizeOf(H(), &size);
  EXPECT_EQ(size, 5000);
  std::vector<char> got(5000);
  length = 5000;
  EXPECT_EQ(zav::CorvReadBuf(H(), B(got.data()), &length, 0, &status), 5000);
  EXPECT_EQ(got, std::vector<char>(5000, 'A'));
}

TEST_F(BinaryDataTest, PluginsReachTheDataThroughTheirTable) {
  const char text[] = "plug-in data";
  ASSERT_NE(g_PluginBinaryData.write, nullptr);
  EXPECT_EQ(g_PluginBinaryData.write(record_, text, 12, 0), 12u);
  uint64_t size = 0;
  EXPECT_EQ(g_PluginBinaryData.getSize(record_, &size), 1u);
  EXPECT_EQ(size, 12u);
  char got[12] = {};
  EXPECT_EQ(g_PluginBinaryData.read(record_, got, 6, 6), 6u);
  EXPECT_EQ(std::string(got, 6), "n data");
  EXPECT_EQ(g_PluginBinaryData.read(record_, got, 6, 10), 0u);  // past the end
}

}  // namespace
