// The binary data of a store object through the handle record that an
// OPEN_BIN statement delivers: the script forms of size, link, read, write
// and cut with their refusals and status words, and the plug-in entries.
#include <cstring>
#include <filesystem>
#include <vector>

#include "exec/plugins.h"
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
