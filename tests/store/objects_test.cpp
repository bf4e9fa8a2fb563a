// Objects of the store's high level: field maps, bodies written, read back
// and stepped over, inserts with their ids, new versions and deletions
// with their version links, bodies of an older template revision read
// through the current map, in-place updates, sub-lists made inside a
// transaction, and the refusal of a value longer than a body keeps.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "memory/memory.h"
#include "store/base/nodes.h"
#include "store/store.h"
#include "tests/store/object_test_util.h"

namespace {

using zav::FieldMap;
using zav::ListHandle;
using zav::ObjectCursor;
using zav::TUlmarHL;
using zav_test::ObjectImage;
using zav_test::ReadImage;

constexpr uint32_t kNoSlot = 0xFFFFFFFF;

class ObjectTest : public zav_test::ObjectStoreTest {
 protected:
  // The position the index gives for the id (0, 0 when it has none).
  std::pair<uint64_t, uint32_t> IndexEntry(uint32_t id) {
    zav::ListHeader h = Header();
    zav::StoreHandle* index = store_->File->OpenObject(h.IndexGate, nullptr);
    zav::IndexCursor c = {};
    const uint8_t widths[1] = {0};
    uint64_t key = id;
    c.IndexPage = index;
    c.KeyBits = 32;
    c.KeyWords = 1;
    c.KeyUnits = 1;
    c.WordWidths = widths;
    c.Key = &key;
    EXPECT_EQ(store_->IndexFind(&c), 5);
    std::pair<uint64_t, uint32_t> found = {0, 0};
    if (c.Result == 1) found = {c.FoundGate, c.FoundOffset};
    if (c.Pointer != nullptr) (void)store_->File->ReleasePointer(c.Pointer);
    if (c.LeafBuffer != nullptr) (void)FreeS(c.LeafBuffer);
    (void)store_->File->CloseHandle(index);
    return found;
  }
  // The bytes of an atom's data.
  uint64_t DataBytes(zav::StoreHandle* page) {
    zav::StorePointer* p = store_->File->NewPointer(page);
    uint64_t n = 0;
    while (store_->File->SkipForward(p, 1) == 5) ++n;
    (void)store_->File->ReleasePointer(p);
    return n;
  }
  // A body written by itself into a new atom: the atom's page.
  zav::StoreHandle* WriteAlone(FieldMap* map, const uint8_t* image, int64_t* status) {
    const uint64_t gate = store_->File->CreateAtom(1, 1, 0, nullptr);
    zav::StoreHandle* h = store_->File->OpenObject(gate, nullptr);
    zav::StorePointer* p = store_->File->NewPointer(h);
    EXPECT_EQ(store_->File->BeginAtomObject(p), 5);
    map->ObjectNumber = 0;
    map->FieldNumber = 0;
    *status = store_->WriteObjectBody(map, p, image);
    EXPECT_EQ(store_->File->EndWrite(p), 5);
    (void)store_->File->ReleasePointer(p);
    return h;
  }
};

TEST_F(ObjectTest, AMapLaysTheNamedFieldsOutInTheOrderOfTheNames) {
  ASSERT_EQ(Define("TCollection", {"DWORD", "Id", "string", "Name", "string", "Org", "LIST", "List"}), 5);
  FieldMap* m = store_->NewFieldMapList(list_, "TCollection", "Id", "Name", "Org", "List", nullptr);
  ASSERT_NE(m, nullptr);
  maps_.push_back(m);
  EXPECT_EQ(m->SlotCount, 4u);
  EXPECT_EQ(std::vector<uint32_t>(m->Offsets, m->Offsets + 4), (std::vector<uint32_t>{0, 4, 10, 16}));
  EXPECT_EQ(m->ImageSize, 24u);
  EXPECT_EQ(m->StringCount, 2);
  EXPECT_EQ(m->ListsNumbered, 1);
  EXPECT_EQ(m->BinariesNumbered, 0);
  EXPECT_EQ(m->EmbeddedCount, 0u);
  EXPECT_EQ(m->Sizes[0], 8u);
  EXPECT_EQ(m->ClassId, 1u);
  uint32_t classId = 0;
  uint32_t revision = 0;
  EXPECT_EQ(store_->CurrentRevisionOf(m, &classId, &revision), 5);
  EXPECT_EQ(classId, 1u);
  EXPECT_EQ(revision, 1u);

  FieldMap* back = Map("TCollection", {"List", "Id"});
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(std::vector<uint32_t>(back->Offsets, back->Offsets + 4),
            (std::vector<uint32_t>{8, kNoSlot, kNoSlot, 0}));
  EXPECT_EQ(back->ImageSize, 12u);
  FieldMap* none = Map("TCollection", {});
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(std::vector<uint32_t>(none->Offsets, none->Offsets + 4), std::vector<uint32_t>(4, kNoSlot));
  EXPECT_EQ(none->ImageSize, 0u);

  struct Refusal {
    std::vector<const char*> names;
    int64_t code;
  } refusals[] = {{{"Parent", "Id"}, 17}, {{"PARENT", "Org"}, 17}, {{"Id", "parent"}, 16}, {{"Nope"}, 17}};
  for (const Refusal& r : refusals) {
    zav::LastStoreError = 0;
    EXPECT_EQ(Map("TCollection", r.names), nullptr) << r.names.back();
    EXPECT_EQ(zav::LastStoreError, r.code) << r.names.back();
  }
  zav::LastStoreError = 0;
  EXPECT_EQ(Map("TMissing", {"Id"}), nullptr);
  EXPECT_EQ(zav::LastStoreError, 17);
  const char* names[] = {"Id", nullptr};
  EXPECT_EQ(store_->NewFieldMap(nullptr, "TCollection", 1, names), nullptr);
  EXPECT_EQ(zav::LastStoreError, 11);
}

TEST_F(ObjectTest, InsertsTakeTheNextIdsChainTheTransactionAndRaiseTheCounter) {
  ASSERT_EQ(Define("TItem", {"DWORD", "n"}), 5);
  FieldMap* map = Map("TItem", {"n"});
  ObjectImage image(map);
  image.PutU32(0, 77);
  ObjectCursor* c[3] = {};
  ASSERT_EQ(store_->InsertObjects(list_, map, 3, image.Data(), 0, c, nullptr, 0xFFFFFFFF), 5);
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(c[i], nullptr);
    cursors_.push_back(c[i]);
    EXPECT_EQ(c[i]->ObjNum, static_cast<uint32_t>(i + 1));
    EXPECT_EQ(c[i]->Binding, tx_);
    EXPECT_EQ(c[i]->Owner, list_);
    EXPECT_EQ(RecordAt(c[i]->Pointer).ObjId, static_cast<uint32_t>(i + 1));
  }
  EXPECT_EQ(Header().NextObjId, 4u);
  std::vector<zav_test::ListRecord> records = Records();
  ASSERT_EQ(records.size(), 3u);
  for (size_t i = 0; i < records.size(); ++i) {
    const zav::ObjectRecord& r = records[i].Header;
    EXPECT_EQ(r.Flags, 5u);
    EXPECT_EQ(r.TransNumber, static_cast<uint64_t>(tx_->Log.Number));
    EXPECT_EQ(r.TransTime, static_cast<uint64_t>(tx_->Log.StartTime));
    EXPECT_EQ(r.VersionGate, 0u);
    EXPECT_EQ(r.NextGate, i == 0 ? 0 : records[i - 1].Page);
    EXPECT_EQ(r.NextOffset, i == 0 ? 0 : records[i - 1].Offset);
    EXPECT_EQ(IndexEntry(r.ObjId), std::make_pair(records[i].Page, static_cast<uint32_t>(records[i].Offset)));
  }
  EXPECT_EQ(static_cast<uint64_t>(tx_->Log.HeadGate), records[2].Page);
  EXPECT_EQ(static_cast<uint64_t>(tx_->Log.HeadOffset), records[2].Offset);

  // An explicit id above the counter raises it; one below leaves it.
  EXPECT_EQ(Insert(map, image.Data(), 50)->ObjNum, 50u);
  EXPECT_EQ(Header().NextObjId, 51u);
  EXPECT_EQ(Insert(map, image.Data(), 5)->ObjNum, 5u);
  EXPECT_EQ(Header().NextObjId, 51u);
  // An explicit id is for one object only; without a transaction nothing
  // is written.
  EXPECT_EQ(store_->InsertObjects(list_, map, 2, image.Data(), 0, nullptr, nullptr, 60), 3);
  ListHandle* unbound = nullptr;
  ASSERT_EQ(store_->OpenRootHandle(list_, &unbound), 5);
  EXPECT_EQ(store_->InsertObjects(unbound, map, 1, image.Data(), 0, nullptr, nullptr, 0xFFFFFFFF), 53);
  EXPECT_EQ(store_->CloseRootHandle(unbound), 5);
  EXPECT_EQ(store_->InsertObjects(nullptr, map, 1, image.Data(), 0, nullptr, nullptr, 0xFFFFFFFF), 3);
  EXPECT_EQ(Records().size(), 5u);
  EXPECT_EQ(store_->ReservedObjectEntry(1, 2, 3), 46);
}

// A long transaction of inserts must not hold memory per row outside the
// page cache: an insert without a cursor takes no pointer node (each one
// would stay allocated in the quarantine of freed pointers, 65,536 of
// them, long after the insert), only the nodes of the pages it fills.
TEST_F(ObjectTest, InsertsWithoutCursorsTakeNoPointerNodePerRow) {
  ASSERT_EQ(Define("TItem", {"DWORD", "n"}), 5);
  FieldMap* map = Map("TItem", {"n"});
  ObjectImage image(map);
  constexpr uint32_t kRows = 400;
  const int64_t before = zav::UlmarNodeAllocCount();
  for (uint32_t i = 0; i < kRows; ++i) {
    image.PutU32(0, i);
    uint32_t id = 0;
    ASSERT_EQ(store_->InsertObjects(list_, map, 1, image.Data(), 0, nullptr, nullptr, 0xFFFFFFFF, &id), 5);
    ASSERT_EQ(id, i + 1);
  }
  EXPECT_LT(zav::UlmarNodeAllocCount() - before, static_cast<int64_t>(kRows / 4));
  EXPECT_EQ(Records().size(), kRows);
  EXPECT_EQ(Header().NextObjId, kRows + 1);
  EXPECT_NE(IndexEntry(kRows).first, 0u);
}

// An insert keeps the index page it opened in its handle for the handle's
// next insert into the same index: until the store cuts a list (the cut
// list's index may have been that one), and never in a copy of the
// handle. Every row stays found by its id through the index.
TEST_F(ObjectTest, AnInsertKeepsItsIndexPageForTheNextUntilAListIsCut) {
  ASSERT_EQ(Define("TItem", {"DWORD", "n"}), 5);
  FieldMap* map = Map("TItem", {"n"});
  ObjectImage image(map);
  auto newList = [&] {
    const uint64_t g = store_->File->CreateAtom(1, 1, 0, nullptr);
    zav::StoreHandle* h = store_->File->OpenObject(g, nullptr);
    EXPECT_NE(h, nullptr);
    EXPECT_EQ(store_->WriteListHeader(h, nullptr, nullptr, 0), 5);
    EXPECT_EQ(store_->File->CloseHandle(h), 5);
    return g;
  };
  const uint64_t gate = newList();
  const uint64_t otherGate = newList();
  ListHandle* sub = store_->OpenSubListHandle(list_, gate, nullptr, 1);
  ListHandle* other = store_->OpenSubListHandle(list_, otherGate, nullptr, 1);
  ASSERT_NE(sub, nullptr);
  ASSERT_NE(other, nullptr);
  uint32_t rows = 0;
  auto insert = [&] {
    image.PutU32(0, 100 + rows);
    ASSERT_NE(Insert(map, image.Data(), 0xFFFFFFFF, sub), nullptr);
    ++rows;
  };
  auto allFound = [&] {
    for (uint32_t id = 1; id <= rows; ++id) {
      ObjectCursor* c = nullptr;
      uint32_t cls = 0, rev = 0;
      EXPECT_EQ(store_->OpenCursor(sub, &c, id, nullptr, &cls, &rev), 5) << id;
      if (c != nullptr) {
        EXPECT_EQ(c->ObjNum, id);
        EXPECT_EQ(store_->FreeCursor(c), 5);
      }
    }
  };
  EXPECT_EQ(sub->InsertIndexPage, nullptr);
  insert();
  zav::StoreHandle* kept = sub->InsertIndexPage;
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->FirstPage, Header(sub->Access->Page).IndexGate);
  EXPECT_EQ(sub->InsertIndexCuts, static_cast<uint32_t>(store_->ListCutCount()));
  for (int i = 0; i < 40; ++i) insert();
  EXPECT_EQ(sub->InsertIndexPage, kept);
  allFound();

  const uint64_t cuts = store_->ListCutCount();
  EXPECT_EQ(store_->ResetList(other), 5);
  EXPECT_EQ(store_->ListCutCount(), cuts + 1);
  insert();
  ASSERT_NE(sub->InsertIndexPage, nullptr);
  EXPECT_EQ(sub->InsertIndexCuts, static_cast<uint32_t>(cuts + 1));
  EXPECT_EQ(sub->InsertIndexPage->FirstPage, Header(sub->Access->Page).IndexGate);
  allFound();

  ListHandle* copy = nullptr;
  ASSERT_EQ(store_->DuplicateHandle(sub, &copy), 5);
  EXPECT_EQ(copy->InsertIndexPage, nullptr);
  EXPECT_EQ(store_->CloseHandle(copy), 5);
  for (ObjectCursor* c : cursors_) EXPECT_EQ(store_->FreeCursor(c), 5);
  cursors_.clear();
  EXPECT_EQ(store_->CloseHandle(other), 5);
  EXPECT_EQ(store_->CloseHandle(sub), 5);
}

// An automatic id that the counter fell behind to is stepped over.
TEST_F(ObjectTest, AnAutomaticIdStepsOverIdsTheIndexAlreadyHolds) {
  ASSERT_EQ(Define("TItem", {"DWORD", "n"}), 5);
  FieldMap* map = Map("TItem", {"n"});
  ObjectImage image(map);
  for (uint32_t id : {7u, 8u, 9u}) Insert(map, image.Data(), id);
  // The header's counter fell behind the rows.
  zav::ListHeader h = Header();
  h.NextObjId = 7;
  zav::StorePointer* p = store_->File->NewPointer(list_->Access->Page);
  ASSERT_EQ(store_->File->WriteBytes(p, &h, sizeof h, 0), 5);
  (void)store_->File->ReleasePointer(p);
  ObjectCursor* c = Insert(map, image.Data());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->ObjNum, 10u);
  EXPECT_EQ(Header().NextObjId, 11u);
}

TEST_F(ObjectTest, AnObjectReadsBackAfterTheStoreIsOpenedAgain) {
  ASSERT_EQ(Define("TOrgMembers", {"DWORD", "Id", "string", "Name", "string", "Org", "LIST", "List"}), 5);
  FieldMap* map = Map("TOrgMembers", {"Id", "Name", "Org", "List"});
  ObjectImage image(map);
  image.PutU32(0, 4711);
  image.PutString(1, "Hello");
  image.PutString(2, "");
  image.PutU64(3, 0x123456);
  ASSERT_NE(Insert(map, image.Data()), nullptr);

  Reopen();
  map = Map("TOrgMembers", {"Id", "Name", "Org", "List"});
  std::vector<zav_test::ListRecord> records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Header.ObjId, 1u);
  zav::StorePointer* at = PointerAt(records[0].Page, records[0].Offset);
  ReadImage got(map->ImageSize);
  ASSERT_EQ(ReadBody(at, map, &got), 5);
  EXPECT_EQ(got.U32(0), 4711u);
  EXPECT_EQ(got.String(4), "Hello");
  EXPECT_EQ(got.String(10), "");
  EXPECT_EQ(got.U64(16), 0x123456u);
  EXPECT_EQ(map->Translations, nullptr);
  // Each string: a 24-byte header with its length, the characters, a 0.
  const uint32_t hello = got.U32(4);
  EXPECT_EQ(hello, 24u + 24u);
  EXPECT_EQ(got.U64(hello - 16), 5u);
  EXPECT_EQ(got.bytes[hello + 5], 0);
  EXPECT_EQ(got.used, 24u + 30u + 25u);
  EXPECT_EQ(got.budget, 2048 - 55);

  // Output without room for the strings: 18, and none is appended.
  ReadImage small(map->ImageSize);
  small.budget = 40;
  EXPECT_EQ(ReadBody(at, map, &small), 18);
  EXPECT_EQ(small.used, map->ImageSize);

  // The class at the cursor; the cursor's pointer stands where it stood.
  ObjectCursor cursor = {};
  cursor.Pointer = at;
  uint32_t revision = 0;
  EXPECT_EQ(store_->GetObjectClass(&cursor, &revision), 1u);
  EXPECT_EQ(revision, 1u);
  EXPECT_EQ(at->PageNo, records[0].Page);
  EXPECT_EQ(at->Offset, records[0].Offset);
  cursor.Kind = 1;
  EXPECT_EQ(store_->GetObjectClass(&cursor, &revision), 0u);
  EXPECT_EQ(zav::LastStoreError, 41);
  (void)store_->File->ReleasePointer(at);
}

TEST_F(ObjectTest, NewVersionsAndDeletionsKeepTheIdAndLinkToTheVersionBefore) {
  ASSERT_EQ(Define("TItem", {"DWORD", "n"}), 5);
  FieldMap* map = Map("TItem", {"n"});
  ObjectImage first(map);
  first.PutU32(0, 1);
  ObjectCursor* c = Insert(map, first.Data());
  ASSERT_NE(c, nullptr);
  ObjectImage second(map);
  second.PutU32(0, 2);
  ASSERT_EQ(store_->WriteObjectVersion(c, map, second.Data(), 0), 5);
  ASSERT_EQ(store_->DeleteObject(c, nullptr), 5);
  // An explicit id that is taken makes a new version of that object.
  ASSERT_NE(Insert(map, first.Data(), 1), nullptr);

  std::vector<zav_test::ListRecord> r = Records();
  ASSERT_EQ(r.size(), 4u);
  for (size_t i = 0; i < r.size(); ++i) {
    EXPECT_EQ(r[i].Header.ObjId, 1u);
    EXPECT_EQ(r[i].Header.VersionGate, i == 0 ? 0 : r[i - 1].Page) << i;
    EXPECT_EQ(r[i].Header.VersionOffset, i == 0 ? 0 : r[i - 1].Offset) << i;
  }
  EXPECT_EQ(r[1].Header.Flags, 5u);
  EXPECT_EQ(r[2].Header.Flags, 0x40000005u);
  EXPECT_EQ(r[3].Header.Flags, 5u);
  EXPECT_EQ(r[3].Header.NextGate, r[2].Page);
  EXPECT_EQ(IndexEntry(1), std::make_pair(r[3].Page, static_cast<uint32_t>(r[3].Offset)));
  EXPECT_EQ(Header().NextObjId, 2u);
  // The deletion has no body: the record after it follows its header.
  EXPECT_EQ(r[3].Page == r[2].Page ? r[3].Offset - r[2].Offset : sizeof(zav::ObjectRecord),
            sizeof(zav::ObjectRecord));
  zav::StorePointer* at = PointerAt(r[1].Page, r[1].Offset);
  ReadImage got(map->ImageSize);
  ASSERT_EQ(ReadBody(at, map, &got), 5);
  EXPECT_EQ(got.U32(0), 2u);
  (void)store_->File->ReleasePointer(at);

  // Refusals change nothing.
  c->Kind = 1;
  EXPECT_EQ(store_->WriteObjectVersion(c, map, second.Data(), 0), 41);
  EXPECT_EQ(store_->DeleteObject(c, nullptr), 41);
  c->Kind = 0;
  zav::TransactionRecord* bound = c->Binding;
  c->Binding = nullptr;
  EXPECT_EQ(store_->WriteObjectVersion(c, map, second.Data(), 0), 53);
  EXPECT_EQ(store_->DeleteObject(c, nullptr), 53);
  c->Binding = bound;
  uint8_t otherKey[44] = {1};
  EXPECT_EQ(store_->DeleteObject(c, otherKey), 37);
  EXPECT_EQ(store_->InsertObjects(list_, map, 1, first.Data(), 0, nullptr, otherKey, 0xFFFFFFFF), 37);
  EXPECT_EQ(Records().size(), 4u);

  TUlmarHL* closed = TUlmarHL::New();
  zav::LastStoreError = 0;
  EXPECT_EQ(closed->WriteObjectVersion(c, map, second.Data(), 0), 0);
  EXPECT_EQ(zav::LastStoreError, 2);
  EXPECT_EQ(closed->DeleteObject(c, nullptr), 2);
  EXPECT_EQ(closed->InsertObjects(list_, map, 1, first.Data(), 0, nullptr, nullptr, 0xFFFFFFFF), 2);
  EXPECT_EQ(closed->UpdateObject(c, map, second.Data(), 0), 0);
  EXPECT_EQ(zav::LastStoreError, 2);
  EXPECT_EQ(closed->GetObjectClass(c, nullptr), 0u);
  TUlmarHL::Destroy(closed);
}

// A value longer than a body keeps is stored cut to its first 1000 bytes
// and the object is written all the same: the record is finished and
// indexed, the list's write mark is free, the id is taken, and every writer
// says 43.
TEST_F(ObjectTest, AnObjectWithAValueLongerThanTheTailLimitIsWrittenWithTheValueCut) {
  ASSERT_EQ(Define("TNote", {"DWORD", "n", "DATE", "When", "string", "Text"}), 5);
  FieldMap* map = Map("TNote", {"n", "Text"});
  ASSERT_NE(map, nullptr) << zav::LastStoreError;
  ObjectImage ok(map);
  ok.PutString(2, std::string(1000, 'a'));
  ASSERT_NE(Insert(map, ok.Data()), nullptr);
  std::string text;
  for (int i = 0; i < 1001; ++i) text.push_back(static_cast<char>('a' + i % 26));
  ObjectImage overlong(map);
  overlong.PutU32(0, 7);
  overlong.PutString(2, text);

  zav::TransactionObject t = {};
  zav::ListHeader header = Header();
  zav::StoreHandle* page = list_->Access->Page;
  t.HeaderPointer = store_->File->NewPointer(page);
  t.WritePointer = store_->File->NewPointer(page);
  t.RecordPointer = store_->File->NewPointer(page);
  t.ListHeaderImage = &header;
  t.Map = map;
  t.Image = overlong.Data();
  t.Transaction = tx_;
  t.Mode = zav::kWriteInsert;
  t.Index.IndexPage = store_->File->OpenObject(header.IndexGate, nullptr);
  zav::LastStoreError = 0;
  EXPECT_EQ(store_->AddTransactionObjects(&t), 43);
  EXPECT_EQ(zav::LastStoreError, 43);
  EXPECT_EQ(t.ObjectId, 2u);
  EXPECT_EQ(page->WriteMark, nullptr);
  EXPECT_EQ(Header().NextObjId, 3u);
  for (zav::StorePointer* p : {t.HeaderPointer, t.WritePointer, t.RecordPointer}) {
    (void)store_->File->ReleasePointer(p);
  }
  (void)store_->File->CloseHandle(t.Index.IndexPage);
  ASSERT_EQ(Records().size(), 2u);
  EXPECT_EQ(Records()[1].Header.Flags, static_cast<uint32_t>(zav::kObjProcessing));

  // Through the writers: the insert and the new version are written and
  // say 43; the id of the insert is given back.
  ObjectCursor* c = nullptr;
  uint32_t added = 0;
  EXPECT_EQ(store_->InsertObjects(list_, map, 1, overlong.Data(), 0, &c, nullptr, 0xFFFFFFFF, &added), 43);
  EXPECT_EQ(zav::LastStoreError, 43);
  EXPECT_EQ(added, 3u);
  ASSERT_NE(c, nullptr);
  cursors_.push_back(c);
  EXPECT_EQ(store_->WriteObjectVersion(cursors_[0], map, overlong.Data(), 0), 43);
  EXPECT_EQ(page->WriteMark, nullptr);
  const std::vector<zav_test::ListRecord> records = Records();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_NE(Insert(map, ok.Data()), nullptr);

  // The 1000-byte value reads back whole, the longer ones as their first
  // 1000 bytes.
  const std::pair<size_t, std::string> want[] = {
      {0, std::string(1000, 'a')}, {1, text.substr(0, 1000)}, {2, text.substr(0, 1000)}, {3, text.substr(0, 1000)}};
  for (const auto& [k, value] : want) {
    zav::StorePointer* at = PointerAt(records[k].Page, records[k].Offset);
    ReadImage got(map->ImageSize);
    ASSERT_EQ(ReadBody(at, map, &got), 5) << k;
    EXPECT_EQ(got.String(4), value) << k;
    if (k != 0) {
      EXPECT_EQ(got.U32(0), 7u) << k;
    }
    (void)store_->File->ReleasePointer(at);
  }
}

// The body writer itself keeps the first 1000 bytes and says so.
TEST_F(ObjectTest, TheBodyWriterStoresTheFirstThousandBytesOfALongerValue) {
  ASSERT_EQ(Define("TNote", {"DWORD", "n", "string", "Text"}), 5);
  FieldMap* map = Map("TNote", {"n", "Text"});
  ObjectImage image(map);
  image.PutU32(0, 3);
  std::string text;
  for (int i = 0; i < 1500; ++i) text.push_back(static_cast<char>('a' + i % 26));
  image.PutString(1, text);
  int64_t status = 0;
  zav::StoreHandle* h = WriteAlone(map, image.Data(), &status);
  EXPECT_EQ(status, 43);
  zav::StorePointer* p = store_->File->NewPointer(h);
  ASSERT_EQ(store_->File->SkipForward(p, 12), 5);
  ReadImage got(map->ImageSize);
  map->ObjectNumber = 0;
  map->FieldNumber = 0;
  ASSERT_EQ(store_->ReadObjectBody(store_->GetTemplate(1, 0), p, map, got.bytes.data(), &got.budget, &got.used), 5);
  EXPECT_EQ(got.U32(0), 3u);
  EXPECT_EQ(got.String(4), text.substr(0, 1000));
  (void)store_->File->ReleasePointer(p);
  (void)store_->File->CloseHandle(h);

  // A map that gives no field a slot: a prefix, zero values, no tails.
  FieldMap* none = Map("TNote", {});
  h = WriteAlone(none, image.Data(), &status);
  EXPECT_EQ(status, 5);
  EXPECT_EQ(DataBytes(h), 12u + 6u);
  (void)store_->File->CloseHandle(h);
}

TEST_F(ObjectTest, AFieldThatWouldCrossAChunkStartsTheNextOne) {
  std::vector<const char*> items;
  std::vector<std::string> names;
  for (int i = 0; i < 11; ++i) names.push_back("q" + std::to_string(i));
  for (const std::string& n : names) items.insert(items.end(), {"QWORD", n.c_str()});
  items.insert(items.end(), {"WORD", "w", "point", "p"});
  ASSERT_EQ(Define("TChunks", items), 5);
  EXPECT_EQ(zav::TemplateU32(store_->GetTemplate(1, 0) + 12), 124u);
  std::vector<const char*> wanted;
  for (const std::string& n : names) wanted.push_back(n.c_str());
  wanted.insert(wanted.end(), {"w", "p"});
  FieldMap* map = Map("TChunks", wanted);
  ObjectImage image(map);
  for (uint32_t i = 0; i < 11; ++i) image.PutU64(i, i + 1);
  uint8_t point[24];
  for (int i = 0; i < 24; ++i) point[i] = static_cast<uint8_t>(0xA0 + i);
  std::vector<uint8_t> raw(image.Data(), image.Data() + map->ImageSize);
  std::memcpy(&raw[map->Offsets[11]], "\x55\x66", 2);
  std::memcpy(&raw[map->Offsets[12]], point, 24);
  int64_t status = 0;
  zav::StoreHandle* h = WriteAlone(map, raw.data(), &status);
  EXPECT_EQ(status, 5);
  // The units as stored: the prefix, a whole chunk with the WORD at 88 and
  // padding after it, then the point alone.
  zav::StorePointer* p = store_->File->NewPointer(h);
  uint8_t prefix[12];
  uint8_t chunk[100];
  uint8_t second[24];
  ASSERT_EQ(store_->File->ReadBytes(p, prefix, 12), 5);
  ASSERT_EQ(store_->File->ReadBytes(p, chunk, 100), 5);
  ASSERT_EQ(store_->File->ReadBytes(p, second, 24), 5);
  EXPECT_EQ(store_->File->IsAtEnd(p), 1);
  EXPECT_EQ(chunk[0], 1);
  EXPECT_EQ(chunk[88], 0x55);
  EXPECT_EQ(chunk[89], 0x66);
  EXPECT_EQ(std::memcmp(second, point, 24), 0);
  // A reader of the same template finds it there.
  (void)store_->File->RewindPointer(p);
  ASSERT_EQ(store_->File->SkipForward(p, 12), 5);
  ReadImage got(map->ImageSize);
  map->ObjectNumber = 0;
  map->FieldNumber = 0;
  ASSERT_EQ(store_->ReadObjectBody(store_->GetTemplate(1, 0), p, map, got.bytes.data(), &got.budget, &got.used), 5);
  EXPECT_EQ(std::memcmp(&got.bytes[map->Offsets[12]], point, 24), 0);
  EXPECT_EQ(got.U64(map->Offsets[10]), 11u);
  (void)store_->File->ReleasePointer(p);
  (void)store_->File->CloseHandle(h);
}

TEST_F(ObjectTest, ABodyOfAnOlderRevisionIsReadThroughTheNamesOfItsFields) {
  ASSERT_EQ(Define("TShape", {"DWORD", "a", "WORD", "gone", "DWORD", "x"}), 5);
  FieldMap* old = Map("TShape", {"a", "gone", "x"});
  ObjectImage before(old);
  before.PutU32(0, 1);
  before.PutU32(2, 2);
  ASSERT_NE(Insert(old, before.Data()), nullptr);
  // The next revision moves x to the front and adds b.
  ASSERT_EQ(Define("TShape", {"DWORD", "x", "DWORD", "b", "DWORD", "a"}, 1, 2), 5);
  FieldMap* map = Map("TShape", {"x", "b", "a"});
  ObjectImage now(map);
  now.PutU32(0, 7);
  now.PutU32(1, 8);
  now.PutU32(2, 9);
  ASSERT_NE(Insert(map, now.Data()), nullptr);
  // Both revisions and both bodies are read from the file again.
  Reopen();
  map = Map("TShape", {"x", "b", "a"});
  std::vector<zav_test::ListRecord> r = Records();
  ASSERT_EQ(r.size(), 2u);

  zav::StorePointer* at = PointerAt(r[1].Page, r[1].Offset);
  ReadImage current(map->ImageSize, 0xEE);
  ASSERT_EQ(ReadBody(at, map, &current), 5);
  EXPECT_EQ(current.U32(0), 7u);
  EXPECT_EQ(current.U32(4), 8u);
  EXPECT_EQ(current.U32(8), 9u);
  EXPECT_EQ(map->Translations, nullptr);
  (void)store_->File->ReleasePointer(at);

  at = PointerAt(r[0].Page, r[0].Offset);
  for (int round = 0; round < 2; ++round) {
    ReadImage got(map->ImageSize, 0xEE);
    ASSERT_EQ(ReadBody(at, map, &got), 5);
    EXPECT_EQ(got.U32(0), 2u);           // x, from the end of the old body
    EXPECT_EQ(got.U32(4), 0xEEEEEEEEu);  // b is not in it: left as it was
    EXPECT_EQ(got.U32(8), 1u);           // a
    // One translation, made by the first read and found by the second.
    ASSERT_NE(map->Translations, nullptr);
    EXPECT_EQ(map->Translations->Next, nullptr);
    EXPECT_EQ(zav::TemplateU32(map->Translations->Template + 8), 1u);
  }
  (void)store_->File->ReleasePointer(at);
}

TEST_F(ObjectTest, EmbeddedObjectsAreWrittenReadAndSteppedOverAsOneTree) {
  ASSERT_EQ(Define("TInner", {"DWORD", "v", "string", "s"}), 5);
  // An embedded member is named by a template name of the root.
  ASSERT_EQ(Define("TMember", {"BYTE", "z"}), 5);
  ASSERT_EQ(Define("TOuter", {"DWORD", "o", "TInner", "TMember"}), 5);
  FieldMap* map = Map("TOuter", {"o", "TMember", "v", "TMember", "s"});
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->EmbeddedCount, 1u);
  EXPECT_EQ(std::vector<uint32_t>(map->Offsets, map->Offsets + 3), (std::vector<uint32_t>{0, 4, 8}));
  EXPECT_EQ(Map("TOuter", {"o", "TMember"}), nullptr);
  EXPECT_EQ(zav::LastStoreError, 16);
  ObjectImage image(map);
  image.PutU32(0, 1);
  image.PutU32(1, 2);
  image.PutString(2, "inner");
  ObjectCursor* c = Insert(map, image.Data());
  ASSERT_NE(c, nullptr);
  ReadImage got(map->ImageSize);
  ASSERT_EQ(ReadBody(c->Pointer, map, &got), 5);
  EXPECT_EQ(got.U32(0), 1u);
  EXPECT_EQ(got.U32(4), 2u);
  EXPECT_EQ(got.String(8), "inner");

  // The skip walk's budget counts bodies in pre-order.
  const uint8_t* outer = store_->GetTemplate(3, 0);
  zav::StorePointer* p = store_->File->CopyPointer(c->Pointer);
  ASSERT_EQ(store_->File->SkipForward(p, sizeof(zav::ObjectRecord)), 5);
  const uint64_t start = p->Offset;
  int32_t budget = 0;
  EXPECT_EQ(store_->SkipObjectBody(outer, p, &budget), 5);
  EXPECT_EQ(p->Offset, start);
  budget = 1;
  EXPECT_EQ(store_->SkipObjectBody(outer, p, &budget), 5);
  EXPECT_EQ(budget, 0);
  uint32_t classId = 0;
  ASSERT_EQ(store_->File->ReadBytes(p, &classId, 4), 5);
  EXPECT_EQ(classId, 1u);  // the inner body's prefix
  ASSERT_EQ(store_->File->SkipBack(p, 4), 5);
  budget = -1;
  EXPECT_EQ(store_->SkipObjectBody(store_->GetTemplate(1, 0), p, &budget), 5);
  EXPECT_EQ(store_->File->IsAtEnd(p), 1);
  (void)store_->File->ReleasePointer(p);
}

TEST_F(ObjectTest, AnUpdateRewritesValuesInPlaceAndKeepsTheStoredStrings) {
  ASSERT_EQ(Define("TOrgMembers", {"DWORD", "Id", "string", "Name", "LIST", "List"}), 5);
  FieldMap* map = Map("TOrgMembers", {"Id", "Name", "List"});
  ObjectImage image(map);
  image.PutU32(0, 1);
  image.PutString(1, "abc");
  image.PutU64(2, 99);
  ObjectCursor* c = Insert(map, image.Data());
  ASSERT_NE(c, nullptr);
  const uint64_t size = DataBytes(list_->Access->Page);
  ObjectImage changed(map);
  changed.PutU32(0, 9);
  changed.PutString(1, "zzzzz");
  changed.PutU64(2, 42);
  ASSERT_EQ(store_->UpdateObject(c, map, changed.Data(), 0), 5);
  EXPECT_EQ(DataBytes(list_->Access->Page), size);
  ReadImage got(map->ImageSize);
  ASSERT_EQ(ReadBody(c->Pointer, map, &got), 5);
  EXPECT_EQ(got.U32(0), 9u);
  EXPECT_EQ(got.String(4), "abc");
  EXPECT_EQ(got.U64(10), 42u);
  c->Kind = 1;
  EXPECT_EQ(store_->UpdateObject(c, map, image.Data(), 0), 41);
  c->Kind = 0;
  ReadImage again(map->ImageSize);
  ASSERT_EQ(ReadBody(c->Pointer, map, &again), 5);
  EXPECT_EQ(again.U32(0), 9u);
}

// An update writes values over a stored body (in place, or over the copy a
// new version carries) through the map's field numbers, so the body must
// be of the revision the map was made for: a map kept across a newer
// revision, or a row of an older one, is refused with nothing written, and
// the row reads back as it was. A map of the row's own revision updates it.
TEST_F(ObjectTest, AnUpdateThroughTheMapOfAnotherRevisionThanTheRowsIsRefused) {
  struct Case {
    bool carry;      // a new version carrying the body, or in place
    bool oldRow;     // the row of revision 1, or of revision 2
    bool oldMap;     // through the map of revision 1, or of revision 2
    int64_t status;
  };
  const Case cases[] = {
      {false, false, true, 3}, {false, true, false, 3}, {false, true, true, 5}, {false, false, false, 5},
      {true, false, true, 3},  {true, true, false, 3},  {true, true, true, 5},  {true, false, false, 5},
  };
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(n);
    const std::string name = "TShape" + std::to_string(n++);
    ASSERT_EQ(Define(name.c_str(), {"DWORD", "a", "string", "s", "DWORD", "x"}), 5);
    FieldMap* old = Map(name.c_str(), {"a", "s", "x"});
    ASSERT_NE(old, nullptr);
    ObjectImage first(old);
    first.PutU32(0, 1);
    first.PutString(1, "one");
    first.PutU32(2, 2);
    ObjectCursor* oldRow = Insert(old, first.Data());
    ASSERT_NE(oldRow, nullptr);
    ASSERT_EQ(Define(name.c_str(), {"DWORD", "x", "DWORD", "b", "string", "s", "DWORD", "a"}, 1, 2), 5);
    FieldMap* map = Map(name.c_str(), {"x", "b", "s", "a"});
    ASSERT_NE(map, nullptr);
    ObjectImage second(map);
    second.PutU32(0, 7);
    second.PutU32(1, 8);
    second.PutString(2, "two");
    second.PutU32(3, 9);
    ObjectCursor* newRow = Insert(map, second.Data());
    ASSERT_NE(newRow, nullptr);

    FieldMap* through = k.oldMap ? old : map;
    ObjectImage change(through);
    if (k.oldMap) {
      change.PutU32(0, 11);
      change.PutU32(2, 12);
    } else {
      change.PutU32(0, 12);
      change.PutU32(1, 18);
      change.PutU32(3, 11);
    }
    ObjectCursor* c = k.oldRow ? oldRow : newRow;
    const size_t records = Records().size();
    const int64_t status = k.carry ? store_->UpdateObjectVersion(c, through, change.Data())
                                   : store_->UpdateObject(c, through, change.Data(), 0);
    EXPECT_EQ(status, k.status);
    std::vector<zav_test::ListRecord> r = Records();
    ASSERT_EQ(r.size(), records + (k.carry && k.status == 5 ? 1 : 0));
    // The row as it now reads (its newest version) through the newest map.
    zav::StorePointer* at = k.carry && k.status == 5 ? PointerAt(r.back().Page, r.back().Offset) : c->Pointer;
    ReadImage got(map->ImageSize);
    ASSERT_EQ(ReadBody(at, map, &got), 5);
    if (at != c->Pointer) (void)store_->File->ReleasePointer(at);
    const bool changed = k.status == 5;
    EXPECT_EQ(got.U32(map->Offsets[0]), changed ? 12u : k.oldRow ? 2u : 7u);   // x
    EXPECT_EQ(got.U32(map->Offsets[3]), changed ? 11u : k.oldRow ? 1u : 9u);   // a
    EXPECT_EQ(got.String(map->Offsets[2]), k.oldRow ? "one" : "two");          // the stored text stays
    if (!k.oldRow) {
      EXPECT_EQ(got.U32(map->Offsets[1]), changed ? 18u : 8u);  // b
    }
  }
}

TEST_F(ObjectTest, AnEmptySubListGetsOneAtomPerTransactionAndItsFieldLater) {
  ASSERT_EQ(Define("THolder", {"DWORD", "n", "LIST", "Items"}), 5);
  ASSERT_EQ(Define("TItem", {"DWORD", "v"}), 5);
  FieldMap* holderMap = Map("THolder", {"n", "Items"});
  FieldMap* itemMap = Map("TItem", {"v"});
  ObjectImage holderImage(holderMap);
  ObjectCursor* holder = Insert(holderMap, holderImage.Data());
  ASSERT_NE(holder, nullptr);
  ObjectCursor* other = Insert(holderMap, holderImage.Data());
  ASSERT_NE(other, nullptr);

  ListHandle* sub = SubListOf(holder);
  zav::AccessRecord* r = sub->Access;
  ObjectImage item(itemMap);
  item.PutU32(0, 5);
  ObjectCursor* first = Insert(itemMap, item.Data(), 0xFFFFFFFF, sub);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->ObjNum, 1u);
  ASSERT_NE(reinterpret_cast<uint64_t>(r->Page), ~uint64_t{0});
  const uint64_t gate = r->Page->FirstPage;
  auto* change = static_cast<zav::DeferredSlotChange*>(store_->DeferredSlots);
  ASSERT_NE(change, nullptr);
  EXPECT_EQ(change->Gate, gate);
  EXPECT_EQ(change->OwnerObjNum, holder->ObjNum);
  EXPECT_EQ(change->Next, nullptr);
  EXPECT_EQ(store_->FindDeferredSlot(tx_->Log.Number, list_->Access->Page->FirstPage, holder->ObjNum, 0, 0, 1),
            gate);
  EXPECT_EQ(store_->FindDeferredSlot(tx_->Log.Number + 1, list_->Access->Page->FirstPage, holder->ObjNum, 0, 0, 1),
            0u);
  // The holder's field is still empty.
  ReadImage held(holderMap->ImageSize);
  ASSERT_EQ(ReadBody(holder->Pointer, holderMap, &held), 5);
  EXPECT_EQ(held.U64(4), 0u);
  // As another handle finds it: the list without its page again. The old
  // page handle stays open until the first cursor, which stands on it, is
  // freed: closing a handle gives back every pointer on it.
  zav::StoreHandle* firstPage = r->Page;
  r->Page = zav::NoHandle();
  ObjectCursor* second = Insert(itemMap, item.Data(), 0xFFFFFFFF, sub);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->ObjNum, 2u);
  EXPECT_EQ(r->Page->FirstPage, gate);
  EXPECT_EQ(change->Next, nullptr);
  EXPECT_EQ(store_->DeferredSlots, change);
  EXPECT_EQ(Records(r->Page).size(), 2u);
  uint64_t made = 0;
  EXPECT_EQ(store_->CreateSubListPage(sub, nullptr, &made), 4);

  // The direct way writes the field at once.
  ListHandle* sub2 = SubListOf(other);
  zav::AccessRecord* r2 = sub2->Access;
  ASSERT_EQ(store_->CreateSubListPage(sub2, nullptr, &made), 5);
  EXPECT_NE(made, 0u);
  EXPECT_EQ(r2->Page->FirstPage, made);
  EXPECT_EQ(Header(r2->Page).NextObjId, 1u);
  ReadImage otherHeld(holderMap->ImageSize);
  ASSERT_EQ(ReadBody(other->Pointer, holderMap, &otherHeld), 5);
  EXPECT_EQ(otherHeld.U64(4), made);
  EXPECT_EQ(store_->DeferredSlots, change);

  for (ObjectCursor* c : {first, second}) {
    EXPECT_EQ(store_->FreeCursor(c), 5);
    cursors_.erase(std::find(cursors_.begin(), cursors_.end(), c));
  }
  EXPECT_EQ(store_->File->CloseHandle(firstPage), zav::kUlmarOk);
  EXPECT_EQ(store_->CloseHandle(sub), 5);
  EXPECT_EQ(store_->CloseHandle(sub2), 5);
}

// A sub-list made inside a transaction is written into its owner's field
// at the commit: the owner's list is not cut back before that.
TEST_F(ObjectTest, AListIsNotResetWhileASubListWaitsForItsOwnersField) {
  ASSERT_EQ(Define("THolder", {"DWORD", "n", "LIST", "Items"}), 5);
  ASSERT_EQ(Define("TItem", {"DWORD", "v"}), 5);
  FieldMap* holderMap = Map("THolder", {"n", "Items"});
  FieldMap* itemMap = Map("TItem", {"v"});
  ObjectImage holderImage(holderMap);
  holderImage.PutU32(0, 7);
  ObjectCursor* holder = Insert(holderMap, holderImage.Data());
  ASSERT_NE(holder, nullptr);
  const uint32_t id = holder->ObjNum;
  auto commit = [&] {
    const uint64_t from = store_->QueuedCommitCount();
    ASSERT_EQ(store_->CommitTransaction(tx_), 5);
    ASSERT_EQ(store_->WaitCommitDone(from, store_->QueuedCommitCount()), 1);
    int64_t number = 0;
    ASSERT_EQ(store_->StartTransaction(&tx_, &number), 5);
    list_->Binding = nullptr;
    ASSERT_EQ(store_->BindHandle(list_, tx_), 5);
  };
  commit();
  ListHandle* sub = SubListOf(holder);
  ObjectImage item(itemMap);
  item.PutU32(0, 5);
  ASSERT_NE(Insert(itemMap, item.Data(), 0xFFFFFFFF, sub), nullptr);
  ASSERT_NE(store_->DeferredSlots, nullptr);
  const uint64_t gate = sub->Access->Page->FirstPage;
  for (ObjectCursor* c : cursors_) EXPECT_EQ(store_->FreeCursor(c), 5);
  cursors_.clear();
  EXPECT_EQ(store_->ResetList(list_), 33);
  EXPECT_EQ(store_->CloseHandle(sub), 5);
  commit();
  ObjectCursor* again = nullptr;
  uint32_t cls = 0;
  uint32_t rev = 0;
  ASSERT_EQ(store_->OpenCursor(list_, &again, id, nullptr, &cls, &rev), 5);
  ReadImage held(holderMap->ImageSize);
  ASSERT_EQ(ReadBody(again->Pointer, holderMap, &held), 5);
  EXPECT_EQ(held.U32(0), 7u);
  EXPECT_EQ(held.U64(4), gate);
  EXPECT_EQ(store_->FreeCursor(again), 5);
  EXPECT_EQ(store_->ResetList(list_), 5);
}

// Clearing a list gives back what its objects own: the sub-list of a LIST
// field is cleared with it, and the list atom is emptied.
TEST_F(ObjectTest, ClearingAListReleasesTheSubListsOfItsObjects) {
  ASSERT_EQ(Define("THolder", {"DWORD", "n", "LIST", "Items"}), 5);
  ASSERT_EQ(Define("TItem", {"DWORD", "v", "string", "s"}), 5);
  FieldMap* holderMap = Map("THolder", {"n", "Items"});
  FieldMap* itemMap = Map("TItem", {"v", "s"});
  ObjectImage holderImage(holderMap);
  ObjectCursor* holder = Insert(holderMap, holderImage.Data());
  ASSERT_NE(holder, nullptr);
  ListHandle* sub = SubListOf(holder);
  zav::AccessRecord* r = sub->Access;
  uint64_t gate = 0;
  ASSERT_EQ(store_->CreateSubListPage(sub, nullptr, &gate), 5);
  ObjectImage item(itemMap);
  item.PutString(1, "text");
  ASSERT_NE(Insert(itemMap, item.Data(), 0xFFFFFFFF, sub), nullptr);
  ASSERT_NE(Insert(itemMap, item.Data(), 0xFFFFFFFF, sub), nullptr);
  ASSERT_EQ(store_->DeleteObject(cursors_.back(), nullptr), 5);
  ASSERT_GT(DataBytes(r->Page), 0u);

  zav::StoreHandle* own = store_->File->OpenObject(list_->Access->Page->FirstPage, nullptr);
  ASSERT_EQ(store_->ClearListObjects(own, nullptr), 5);
  (void)store_->File->CloseHandle(own);
  EXPECT_EQ(DataBytes(list_->Access->Page), 0u);
  zav::StoreHandle* items = store_->File->OpenObject(gate, nullptr);
  EXPECT_EQ(DataBytes(items), 0u);
  (void)store_->File->CloseHandle(items);
  // Cursors on objects that are gone.
  for (ObjectCursor* c : cursors_) (void)store_->FreeCursor(c);
  cursors_.clear();
  EXPECT_EQ(store_->CloseHandle(sub), 5);
}

TEST_F(ObjectTest, ClosingAListHandleCountsDownAndLetsThePageGoWithTheLast) {
  ASSERT_EQ(Define("THolder", {"DWORD", "n", "LIST", "Items"}), 5);
  FieldMap* holderMap = Map("THolder", {"n", "Items"});
  ObjectImage holderImage(holderMap);
  ObjectCursor* holder = Insert(holderMap, holderImage.Data());
  ListHandle* sub = SubListOf(holder);
  zav::AccessRecord* r = sub->Access;
  EXPECT_EQ(store_->ListPageAddress(sub), 0u);
  uint64_t gate = 0;
  ASSERT_EQ(store_->CreateSubListPage(sub, nullptr, &gate), 5);
  EXPECT_EQ(store_->ListPageAddress(sub), gate);
  ListHandle* copy = nullptr;
  ASSERT_EQ(store_->DuplicateHandle(sub, &copy), 5);
  EXPECT_EQ(r->Counter, 2u);
  zav::ThreadFlushOwed = 0;
  EXPECT_EQ(store_->CloseListHandle(copy), 5);
  EXPECT_EQ(r->Counter, 1u);
  EXPECT_EQ(store_->ListPageAddress(sub), gate);
  // The transaction of this thread is open: the flush is owed.
  EXPECT_EQ(zav::ThreadFlushOwed, 1);
  auto* last = static_cast<ListHandle*>(zav::UlmarNodeAlloc(3));
  std::memcpy(last, sub, sizeof(ListHandle));
  EXPECT_EQ(store_->CloseListHandle(last), 5);
  EXPECT_EQ(r->Counter, 0u);
  EXPECT_EQ(reinterpret_cast<uint64_t>(r->Page), ~uint64_t{0});
  EXPECT_EQ(store_->ListPageAddress(sub), 0u);
  // The record stays for the access code; its counts go back through a handle.
  r->Counter = 1;
  EXPECT_EQ(store_->CloseHandle(sub), 5);
}

}  // namespace

namespace {

// A "BBLOK" value holds a reference of its block: the write adds one and
// the clearing of the list gives it back.
TEST_F(ObjectTest, ABlockValueHoldsAReferenceUntilItsListIsCleared) {
  ASSERT_EQ(Define("TBlocked", {"DWORD", "n", "BBLOK", "Blk"}), 5);
  FieldMap* map = Map("TBlocked", {"n", "Blk"});
  uint64_t entry = 0;
  ASSERT_EQ(store_->NewBlock(list_, &entry), 5);
  ObjectImage image(map);
  image.PutU32(1, static_cast<uint32_t>(entry));
  ASSERT_NE(Insert(map, image.Data()), nullptr);
  ObjectImage none(map);
  ASSERT_NE(Insert(map, none.Data()), nullptr);  // a value 0 names no block
  // The object's reference keeps the block after its own is dropped.
  ASSERT_EQ(store_->ReleaseBlock(list_, entry), 5);
  uint64_t size = 0;
  EXPECT_EQ(store_->GetBlockSize(list_, entry, &size), 5);
  zav::StoreHandle* own = store_->File->OpenObject(list_->Access->Page->FirstPage, nullptr);
  ASSERT_EQ(store_->ClearListObjects(own, nullptr), 5);
  (void)store_->File->CloseHandle(own);
  EXPECT_EQ(store_->GetBlockSize(list_, entry, &size), 44);
  for (ObjectCursor* c : cursors_) (void)store_->FreeCursor(c);
  cursors_.clear();
}

// The field atom of a BINARY field lies after the LIST values; only the
// value of the field asked for changes.
TEST_F(ObjectTest, AFieldAtomIsWrittenIntoItsOwnValueOnly) {
  ASSERT_EQ(Define("TFields", {"LIST", "L0", "LIST", "L1", "BINARY", "B0", "BINARY", "B1", "BINARY", "B2",
                               "BINARY", "B3", "DWORD", "n"}),
            5);
  FieldMap* map = Map("TFields", {"L0", "L1", "B0", "B1", "B2", "B3", "n"});
  ObjectImage image(map);
  for (uint32_t i = 0; i < 6; ++i) image.PutU64(1 + i, 100 + i);
  ObjectCursor* c = Insert(map, image.Data());
  ASSERT_NE(c, nullptr);
  zav::StorePointer* p = store_->File->CopyPointer(c->Pointer);
  uint64_t gate = 0;
  ASSERT_EQ(store_->CreateFieldAtom(p, 0, 3, &gate, 2, 0), 5);
  (void)store_->File->ReleasePointer(p);
  EXPECT_NE(gate, 0u);
  ReadImage got(map->ImageSize);
  ASSERT_EQ(ReadBody(c->Pointer, map, &got), 5);
  const std::vector<uint64_t> want = {100, 101, 102, 103, 104, gate};
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(got.U64(map->Offsets[1 + i]), want[i]) << i;
  // On a pointer that stands on no object record.
  zav::StoreHandle* empty = store_->File->OpenObject(store_->File->CreateAtom(1, 1, 0, nullptr), nullptr);
  zav::StorePointer* nowhere = store_->File->NewPointer(empty);
  EXPECT_EQ(store_->CreateFieldAtom(nowhere, 0, 0, &gate, 0, 1), 30);
  EXPECT_EQ(store_->CreateFieldAtom(nullptr, 0, 0, &gate, 0, 1), 0);
  EXPECT_EQ(zav::LastStoreError, 30);
  (void)store_->File->ReleasePointer(nowhere);
  (void)store_->File->CloseHandle(empty);
}

// A data part is crossed in chunks of 100 bytes; a field that ends on the
// boundary stays in its chunk.
TEST_F(ObjectTest, ADataPartIsStoredInChunksOfAHundredBytes) {
  struct Case {
    uint32_t dwords;
    uint32_t words;
    std::vector<uint64_t> units;
  } cases[] = {{25, 0, {100}}, {62, 1, {100, 100, 50}}, {0, 0, {}}};
  uint32_t classId = 0;
  for (const Case& k : cases) {
    const std::string name = "TSized" + std::to_string(++classId);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < k.dwords + k.words; ++i) names.push_back("f" + std::to_string(i));
    std::vector<const char*> items;
    for (uint32_t i = 0; i < names.size(); ++i) {
      items.insert(items.end(), {i < k.dwords ? "DWORD" : "WORD", names[i].c_str()});
    }
    ASSERT_EQ(Define(name.c_str(), items), 5);
    std::vector<const char*> wanted;
    for (const std::string& n : names) wanted.push_back(n.c_str());
    FieldMap* map = Map(name.c_str(), wanted);
    ASSERT_NE(map, nullptr);
    std::vector<uint8_t> raw(map->ImageSize + 1, 0);
    for (uint32_t i = 0; i < k.dwords; ++i) {
      const uint32_t v = i + 1;
      std::memcpy(&raw[map->Offsets[i]], &v, 4);
    }
    int64_t status = 0;
    zav::StoreHandle* h = WriteAlone(map, raw.data(), &status);
    EXPECT_EQ(status, 5);
    zav::StorePointer* p = store_->File->NewPointer(h);
    uint8_t unit[100];
    ASSERT_EQ(store_->File->ReadBytes(p, unit, 12), 5);
    uint64_t total = 0;
    for (uint64_t n : k.units) {
      ASSERT_EQ(store_->File->ReadBytes(p, unit, n), 5) << name;
      if (total == 0 && k.dwords != 0) {
        EXPECT_EQ(unit[0], 1);
      }
      total += n;
    }
    EXPECT_EQ(store_->File->IsAtEnd(p), 1) << name;
    EXPECT_EQ(zav::TemplateU32(store_->GetTemplate(classId, 0) + 12), total);
    (void)store_->File->ReleasePointer(p);
    (void)store_->File->CloseHandle(h);
  }
}

// A template whose field type code names no field type stops the read.
TEST_F(ObjectTest, ADamagedFieldTypeStopsTheRead) {
  ASSERT_EQ(Define("TItem", {"DWORD", "n"}), 5);
  FieldMap* map = Map("TItem", {"n"});
  ObjectImage image(map);
  ObjectCursor* c = Insert(map, image.Data());
  ASSERT_NE(c, nullptr);
  const uint8_t* t = store_->GetTemplate(1, 0);
  std::vector<uint8_t> damaged(t, t + zav::TemplateU32(t));
  zav::TemplateView v = {};
  ASSERT_TRUE(zav::ViewTemplate(damaged.data(), &v));
  const uint32_t bad = 23;
  std::memcpy(const_cast<uint8_t*>(v.Lists[5]), &bad, 4);
  zav::StorePointer* p = store_->File->CopyPointer(c->Pointer);
  ASSERT_EQ(store_->File->SkipForward(p, sizeof(zav::ObjectRecord) + 12), 5);
  ReadImage got(map->ImageSize);
  map->ObjectNumber = 0;
  map->FieldNumber = 0;
  zav::LastStoreError = 0;
  EXPECT_EQ(store_->ReadObjectBody(damaged.data(), p, map, got.bytes.data(), &got.budget, &got.used), 9);
  EXPECT_EQ(zav::LastStoreError, 9);
  (void)store_->File->ReleasePointer(p);
}

}  // namespace

namespace {

// In an encrypted store a write without a key context of its own goes
// through the list's page, which carries the store's own context; a
// caller's other context is refused.
TEST_F(ObjectTest, AnEncryptedStoreTakesWritesUnderItsOwnKeyContext) {
  Shut();
  std::filesystem::remove(Path("o.ulm"));
  SetPassphrase("objects");
  OpenStore(true);
  ASSERT_EQ(store_->File->EncMode, 1);
  ASSERT_EQ(Define("TNote", {"DWORD", "n", "string", "Text"}), 5);
  FieldMap* map = Map("TNote", {"n", "Text"});
  ObjectImage image(map);
  image.PutU32(0, 12);
  image.PutString(1, "sealed");
  ObjectCursor* c = Insert(map, image.Data());
  ASSERT_NE(c, nullptr);
  uint8_t otherKey[44] = {7};
  EXPECT_EQ(store_->InsertObjects(list_, map, 1, image.Data(), 0, nullptr, otherKey, 0xFFFFFFFF), 37);
  EXPECT_EQ(store_->DeleteObject(c, otherKey), 37);
  EXPECT_EQ(store_->DeleteObject(c, nullptr), 5);

  Reopen();
  map = Map("TNote", {"n", "Text"});
  std::vector<zav_test::ListRecord> r = Records();
  ASSERT_EQ(r.size(), 2u);
  // Committed at the close: the deletion's state is a committed deletion.
  EXPECT_EQ(r[1].Header.Flags, 3u);
  zav::StorePointer* at = PointerAt(r[0].Page, r[0].Offset);
  ReadImage got(map->ImageSize);
  ASSERT_EQ(ReadBody(at, map, &got), 5);
  EXPECT_EQ(got.U32(0), 12u);
  EXPECT_EQ(got.String(4), "sealed");
  (void)store_->File->ReleasePointer(at);
}

}  // namespace
