// Helpers of the store tests that write objects: a store with one root
// whose handle is bound to an open transaction, templates defined from
// their items, object images laid out by a field map, and the records of
// a list read back in order.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "memory/memory.h"
#include "store/base/nodes.h"
#include "store/store.h"
#include "tests/store/store_test_util.h"

namespace zav_test {

// An object image being put together: the fixed part the map lays out,
// then the characters of its strings.
class ObjectImage {
 public:
  explicit ObjectImage(const zav::FieldMap* map) : map_(map), bytes_(map->ImageSize, 0) {}
  uint32_t Offset(uint32_t field) const { return map_->Offsets[field]; }
  void PutU32(uint32_t field, uint32_t v) { std::memcpy(&bytes_[Offset(field)], &v, 4); }
  void PutU64(uint32_t field, uint64_t v) { std::memcpy(&bytes_[Offset(field)], &v, 8); }
  void PutString(uint32_t field, const std::string& s) {
    const auto at = static_cast<uint32_t>(bytes_.size());
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    const auto length = static_cast<uint16_t>(s.size());
    std::memcpy(&bytes_[Offset(field)], &at, 4);
    std::memcpy(&bytes_[Offset(field) + 4], &length, 2);
  }
  const uint8_t* Data() const { return bytes_.data(); }

 private:
  const zav::FieldMap* map_;
  std::vector<uint8_t> bytes_;
};

// An image filled by a read: its fixed part, then the strings appended.
struct ReadImage {
  explicit ReadImage(uint64_t fixed, uint8_t fill = 0) : bytes(4096, fill), used(fixed) {}
  uint32_t U32(uint32_t at) const {
    uint32_t v = 0;
    std::memcpy(&v, &bytes[at], 4);
    return v;
  }
  uint64_t U64(uint32_t at) const {
    uint64_t v = 0;
    std::memcpy(&v, &bytes[at], 8);
    return v;
  }
  // The string whose slot is at the offset.
  std::string String(uint32_t at) const {
    uint16_t length = 0;
    std::memcpy(&length, &bytes[at + 4], 2);
    return std::string(reinterpret_cast<const char*>(&bytes[U32(at)]), length);
  }
  std::vector<uint8_t> bytes;
  uint64_t used;
  int64_t budget = 2048;
};

// Defines "THolder" (one LIST field) on the list's root, binds the list to
// a new transaction and inserts one holder object; the cursor the insert
// leaves on it, or null.
inline zav::ObjectCursor* InsertHolderObject(zav::TUlmarHL* store, zav::ListHandle* list) {
  const char* items[] = {"LIST", "Items", nullptr};
  EXPECT_EQ(store->DefineTemplate(list, "THolder", 2, items, 0, 0), 5);
  zav::TransactionRecord* tx = nullptr;
  int64_t number = 0;
  EXPECT_EQ(store->StartTransaction(&tx, &number), 5);
  EXPECT_EQ(store->BindHandle(list, tx), 5);
  zav::FieldMap* map = store->NewFieldMapList(list, "THolder", "Items", nullptr);
  if (map == nullptr) return nullptr;
  const uint8_t image[8] = {};
  zav::ObjectCursor* c = nullptr;
  EXPECT_EQ(store->InsertObjects(list, map, 1, image, 0, &c, nullptr, 0xFFFFFFFF), 5);
  EXPECT_EQ(store->FreeFieldMap(map), 5);
  return c;
}

// One record of a list as it lies in the list atom.
struct ListRecord {
  uint64_t Page;
  uint64_t Offset;
  zav::ObjectRecord Header;
};

class ObjectStoreTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    reports_ = zav::UlmarQuarantineReports();
    OpenStore(true);
  }
  void TearDown() override {
    Shut();
    // Each node of the test, cursors' pointers included, is given back once.
    EXPECT_EQ(zav::UlmarQuarantineReports(), reports_);
    StoreTest::TearDown();
  }
  void OpenStore(bool create) {
    static const uint32_t kObjectRootId[4] = {0x61, 0x62, 0x63, 0x64};
    store_ = zav::TUlmarHL::New();
    ASSERT_NE(store_, nullptr);
    store_->StorePath = static_cast<char*>(AllocSFill(static_cast<int64_t>(log_.size() + 1), 0));
    std::memcpy(store_->StorePath, log_.data(), log_.size());
    const int64_t opened = create ? store_->Create(Path("o.ulm").c_str(), kObjectRootId)
                                  : store_->Open(Path("o.ulm").c_str());
    ASSERT_EQ(opened, 5);
    list_ = store_->OpenRoot(kObjectRootId);
    ASSERT_NE(list_, nullptr);
    int64_t number = 0;
    ASSERT_EQ(store_->StartTransaction(&tx_, &number), 5);
    ASSERT_EQ(store_->BindHandle(list_, tx_), 5);
  }
  // Commits the test's transaction and closes the store.
  void Shut() {
    if (store_ == nullptr) return;
    for (zav::ObjectCursor* c : cursors_) EXPECT_EQ(store_->FreeCursor(c), 5);
    cursors_.clear();
    for (zav::FieldMap* m : maps_) EXPECT_EQ(store_->FreeFieldMap(m), 5);
    maps_.clear();
    if (list_ != nullptr) {
      EXPECT_EQ(store_->CloseRootHandle(list_), 5);
    }
    list_ = nullptr;
    if (tx_ != nullptr && (tx_->Log.State == zav::kTxStarted || tx_->Log.State == zav::kTxBegun)) {
      EXPECT_EQ(store_->CommitTransaction(tx_), 5);
    }
    tx_ = nullptr;
    if (store_->File != nullptr) {
      EXPECT_EQ(store_->Close(), 5);
    }
    zav::TUlmarHL::Destroy(store_);
    store_ = nullptr;
  }
  void Reopen() {
    Shut();
    OpenStore(false);
  }
  int64_t Define(const char* name, std::vector<const char*> items, int64_t flag = 0, int64_t revision = 0) {
    items.push_back(nullptr);
    return store_->DefineTemplate(list_, name, items.size() - 1, items.data(), flag, revision);
  }
  // A map kept until the store closes.
  zav::FieldMap* Map(const char* name, std::vector<const char*> names) {
    names.push_back(nullptr);
    zav::FieldMap* m = store_->NewFieldMap(list_, name, static_cast<uint32_t>(names.size() - 1), names.data());
    if (m != nullptr) maps_.push_back(m);
    return m;
  }
  // One insert with an automatic id (or the id given); its cursor, kept.
  zav::ObjectCursor* Insert(zav::FieldMap* map, const uint8_t* image, uint32_t id = 0xFFFFFFFF,
                            zav::ListHandle* list = nullptr) {
    zav::ObjectCursor* c = nullptr;
    const int64_t status = store_->InsertObjects(list == nullptr ? list_ : list, map, 1, image, 0, &c, nullptr, id);
    EXPECT_EQ(status, 5);
    if (c != nullptr) cursors_.push_back(c);
    return status == 5 ? c : nullptr;
  }
  // The list's header.
  zav::ListHeader Header(zav::StoreHandle* page = nullptr) {
    zav::StorePointer* p = store_->File->NewPointer(page == nullptr ? list_->Access->Page : page);
    zav::ListHeader h = {};
    EXPECT_EQ(store_->File->ReadBytes(p, &h, sizeof h), 5);
    (void)store_->File->ReleasePointer(p);
    return h;
  }
  // The record header a cursor stands on.
  zav::ObjectRecord RecordAt(zav::StorePointer* at) {
    zav::StorePointer* p = store_->File->CopyPointer(at);
    zav::ObjectRecord r = {};
    EXPECT_EQ(store_->File->ReadBytes(p, &r, sizeof r), 5);
    (void)store_->File->ReleasePointer(p);
    return r;
  }
  // Every record of the list in order, bodies stepped over with the skip walk.
  std::vector<ListRecord> Records(zav::StoreHandle* page = nullptr) {
    std::vector<ListRecord> out;
    zav::StorePointer* p = store_->File->NewPointer(page == nullptr ? list_->Access->Page : page);
    EXPECT_EQ(store_->File->SkipForward(p, sizeof(zav::ListHeader)), 5);
    while (store_->File->IsAtEnd(p) == 0) {
      ListRecord r = {};
      if (store_->File->ReadBytes(p, &r.Header, sizeof r.Header) != 5) break;
      // The record starts on the page the read found it on.
      EXPECT_EQ(store_->File->SkipBack(p, sizeof r.Header), 5);
      r.Page = p->PageNo;
      r.Offset = p->Offset;
      EXPECT_EQ(store_->File->SkipForward(p, sizeof r.Header), 5);
      out.push_back(r);
      // Deletions have no body: marked while open, state 3 once committed.
      const uint32_t state = r.Header.Flags & 0xFF;
      if ((r.Header.Flags & zav::kObjFlagDel) != 0 || state == 3 || state == 7) continue;
      uint32_t prefix[2] = {};
      EXPECT_EQ(store_->File->ReadBytes(p, prefix, 8), 5);
      EXPECT_EQ(store_->File->SkipBack(p, 8), 5);
      const uint8_t* t = store_->GetTemplate(prefix[0], prefix[1]);
      if (t == nullptr) break;
      int32_t budget = -1;
      EXPECT_EQ(store_->SkipObjectBody(t, p, &budget), 5);
    }
    (void)store_->File->ReleasePointer(p);
    return out;
  }
  // A pointer on the list's record at the position.
  zav::StorePointer* PointerAt(uint64_t page, uint64_t offset) {
    zav::StorePointer* p = store_->File->NewPointer(list_->Access->Page);
    p->PageNo = page;
    p->Offset = offset;
    return p;
  }
  // A handle bound to the test's transaction on the sub-list that the first
  // LIST field of the holder's class holds (made without its page).
  zav::ListHandle* SubListOf(zav::ObjectCursor* holder) {
    zav::AccessRecord* r = store_->GetAccess(list_->Access, 0, holder, 0, nullptr, 3);
    EXPECT_NE(r, nullptr);
    auto* sub = static_cast<zav::ListHandle*>(zav::UlmarNodeAlloc(3));
    sub->Access = r;
    sub->Binding = tx_;
    sub->AnchorFieldCount = 1;
    return sub;
  }
  // Reads the body of the record at the pointer through the map.
  int64_t ReadBody(zav::StorePointer* at, zav::FieldMap* map, ReadImage* image) {
    zav::StorePointer* p = store_->File->CopyPointer(at);
    EXPECT_EQ(store_->File->SkipForward(p, sizeof(zav::ObjectRecord)), 5);
    uint32_t prefix[3] = {};
    EXPECT_EQ(store_->File->ReadBytes(p, prefix, 12), 5);
    const uint8_t* t = store_->GetTemplate(prefix[0], prefix[1]);
    EXPECT_NE(t, nullptr);
    map->ObjectNumber = 0;
    map->FieldNumber = 0;
    const int64_t status = store_->ReadObjectBody(t, p, map, image->bytes.data(), &image->budget, &image->used);
    (void)store_->File->ReleasePointer(p);
    return status;
  }

  zav::TUlmarHL* store_ = nullptr;
  zav::ListHandle* list_ = nullptr;
  zav::TransactionRecord* tx_ = nullptr;
  std::vector<zav::ObjectCursor*> cursors_;
  std::vector<zav::FieldMap*> maps_;
  int64_t reports_ = 0;  // second frees the quarantine had caught before the test
};

}  // namespace zav_test
