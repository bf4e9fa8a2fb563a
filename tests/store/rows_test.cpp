// Rows of a collection's list written from script objects and read back
// into them through the templates a collection object binds: every field
// kind, LIST and BINARY fields, the write modes, the result table, the
// read buffer's growth and the refusals; the record-class test and the
// release of result trees.
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "exec/arrays.h"
#include "exec/builtin_frame.h"
#include "exec/executive.h"
#include "exec/objects.h"
#include "memory/heaps.h"
#include "store/base/nodes.h"
#include "store/collections/collection.h"
#include "store/collections/connections.h"
#include "store/collections/record_classes.h"
#include "store/query/query_parser.h"
#include "store/statements/query_write.h"
#include "tests/exec/object_test_util.h"
#include "tests/fd_capture.h"
#include "tests/store/store_test_util.h"

namespace {

using zav::kTypeFloat;
using zav::kTypeInt;
using zav::kTypeObject;
using zav::kTypeString;
using zav::kTypeVariant;
using zav::StoreText;
using zav::TCollection;
using zav::Variant;

StoreText Text(const std::string& s) { return StoreText{s.c_str(), s.size()}; }

// Member offsets of the record classes: one variant cell each after the
// 40-byte object header.
constexpr uint64_t M(uint64_t i) { return 40 + 24 * i; }

object_test::ClassPlan Plan(const std::string& name, const std::vector<std::string>& members, uint64_t attributes) {
  object_test::ClassPlan c(name, M(members.size()), std::vector<uint64_t>(members.size(), kTypeVariant));
  for (uint64_t i = 0; i < members.size(); ++i) c.members.push_back({members[i], M(i), "", 0, attributes});
  return c;
}

const std::vector<std::string> kAllMembers = {"Name", "Age", "Score", "Items", "Data", "Note",
                                              "b", "w", "sb", "sw", "sd", "q", "sq", "f", "When"};
const char* const kAllItems[] = {"string", "Name",   "DWORD", "Age",  "double", "Score", "LIST",  "Items",
                                 "BINARY", "Data",   "string", "Note", "BYTE",   "b",     "WORD",  "w",
                                 "SBYTE",  "sb",     "SWORD", "sw",   "SDWORD", "sd",    "QWORD", "q",
                                 "SQWORD", "sq",     "float", "f",    "DATE",   "When",  nullptr};

std::vector<std::vector<object_test::ClassPlan>> Classes() {
  return {{Plan("TAll", kAllMembers, 1), Plan("TPlain", {"Name"}, 0), Plan("TWide", {"s1", "s2", "s3", "s4", "s5"}, 1),
           Plan("TShort", {"Name", "Age"}, 1)}};
}

std::vector<std::string>* g_Messages = nullptr;
int64_t Collect(zav::TExprParser*, const char* message) {
  if (g_Messages != nullptr) g_Messages->push_back(message);
  return 3;
}

class RowsTest : public zav_test::StoreTest {
 protected:
  RowsTest() : e_(Classes()) {}
  void SetUp() override {
    StoreTest::SetUp();
    const std::string path = Path("rows.ulm");
    const std::string log = Path("store.log");
    (void)zav_test::Capture(1, [&] { handle_ = zav::OpenWithBusyWait(Text(path), Text(""), Text(log), 0); });
    ASSERT_NE(handle_, 0);
    store_ = zav::curConnection->store;
    c_ = zav::CurrentCollection(1);
    ASSERT_NE(c_, nullptr);
    ASSERT_EQ(c_->OpenRoot(), 1);
    Define("TAll", kAllItems);
    const char* wide[] = {"string", "s1", "string", "s2", "string", "s3", "string", "s4", "string", "s5", nullptr};
    Define("TWide", wide);
    const char* plain[] = {"string", "Name", nullptr};
    Define("TPlain", plain);
    const char* shortItems[] = {"string", "Name", "DWORD", "Age", "LIST", "Items", nullptr};
    Define("TShort", shortItems);
    list_ = NewList();
    ASSERT_EQ(c_->OpenListForRead(list_), 1);
    ASSERT_NE(c_->trans, nullptr);
  }
  void TearDown() override {
    for (Variant& v : objects_) (void)::ReleaseVarObj(&v.value);
    objects_.clear();
    if (c_ != nullptr) {
      c_->CloseHandles();
      if (c_->trans != nullptr) (void)c_->Rollback();
    }
    c_->statement = nullptr;
    if (parser_ != nullptr) zav::TQueryParser::Destroy(parser_);
    if (statement_ != nullptr) (void)::FreeS(statement_);
    g_Messages = nullptr;
    zav::storeErrorCode = 0;
    zav::g_RecordClassDiag = -1;
    if (zav::ConnectionFromHandle(handle_) != nullptr) (void)zav_test::Capture(1, [&] { zav::CorvClose(handle_); });
    zav::curConnection = nullptr;
    StoreTest::TearDown();
  }
  void Define(const char* name, const char* const* items) {
    uint64_t n = 0;
    while (items[n] != nullptr) ++n;
    ASSERT_EQ(store_->DefineTemplate(c_->rootHandle, name, n, items, 0, 0), 5);
  }
  int64_t NewList() {
    const uint64_t gate = store_->File->CreateAtom(1, 1, 0, nullptr);
    zav::StoreHandle* h = store_->File->OpenObject(gate, nullptr);
    EXPECT_EQ(store_->WriteListHeader(h, nullptr, nullptr, 0), 5);
    EXPECT_EQ(store_->File->CloseHandle(h), 5);
    return static_cast<int64_t>(gate);
  }
  // A script object of class number k (TAll 1, TPlain 2, TWide 3, TShort 4)
  // in a variant the fixture releases.
  Variant* New(uint64_t k) {
    objects_.push_back({kTypeObject, e_.New(0, k), 0});
    return &objects_.back();
  }
  // An empty reference that a read fills.
  Variant* Empty() {
    objects_.push_back({0, 0, 0});
    return &objects_.back();
  }
  static Variant* Member(const Variant* object, uint64_t i) { return reinterpret_cast<Variant*>(object->value + M(i)); }
  static void PutText(const Variant* object, uint64_t i, const std::string& s) {
    Variant* m = Member(object, i);
    const Variant empty = {0, 0, 0};
    (void)::AssignVariant(m, &empty, kTypeVariant, 0);
    *m = {kTypeString, 0, 0};
    BuiltinStoreString(reinterpret_cast<zav::StringSlot*>(&m->value), s.data(), s.size());
  }
  static void PutInt(const Variant* object, uint64_t i, int64_t v) {
    (void)::AssignVariant(Member(object, i), &v, kTypeInt, 0);
  }
  static void PutDouble(const Variant* object, uint64_t i, double v) {
    (void)::AssignVariant(Member(object, i), &v, kTypeFloat, 0);
  }
  static std::string TextOf(const Variant* object, uint64_t i) {
    const Variant* m = Member(object, i);
    if ((m->type & zav::kVariantTypeMask) != kTypeString) return "<not a string>";
    if (zav::StrNoBuffer(m->value2)) return "";
    return std::string(reinterpret_cast<const char*>(m->value2), m->value);
  }
  static int64_t IntOf(const Variant* object, uint64_t i) {
    const Variant* m = Member(object, i);
    EXPECT_EQ(m->type & zav::kVariantTypeMask, kTypeInt) << "member " << i;
    return static_cast<int64_t>(m->value);
  }
  static double DoubleOf(const Variant* object, uint64_t i) {
    const Variant* m = Member(object, i);
    EXPECT_EQ(m->type & zav::kVariantTypeMask, kTypeFloat) << "member " << i;
    double d = 0;
    std::memcpy(&d, &m->value, 8);
    return d;
  }
  uint64_t Addr(Variant* v) { return reinterpret_cast<uint64_t>(v); }
  // The row of the id read into a new object.
  Variant* Read(uint32_t id) {
    Variant* v = Empty();
    EXPECT_EQ(c_->ReadRowAt(Addr(v), &id, nullptr), zav::kRowDone);
    return v;
  }
  uint64_t Descriptors() {
    uint64_t n = 0;
    for (auto* d = static_cast<zav::TemplateDescriptor*>(c_->templates); d != nullptr; d = d->next) ++n;
    return n;
  }
  // A statement whose parser collects the messages.
  void CollectMessages() {
    parser_ = zav::NewQueryParser();
    ASSERT_NE(parser_, nullptr);
    parser_->errorHook = &Collect;
    g_Messages = &messages_;
    void* memory = ::AllocSFill(sizeof(zav::TQueryStatement), 0);
    statement_ = new (memory) zav::TQueryStatement(zav::ClsInsert);
    statement_->parser = parser_;
    c_->statement = statement_;
  }

  object_test::Executive e_;
  zav::ConnectionHandle handle_ = 0;
  zav::TUlmarHL* store_ = nullptr;
  TCollection* c_ = nullptr;
  int64_t list_ = 0;
  std::vector<Variant> objects_ = std::vector<Variant>();
  zav::TQueryParser* parser_ = nullptr;
  zav::TQueryStatement* statement_ = nullptr;
  std::vector<std::string> messages_;

  void SetUpObjects() { objects_.reserve(4096); }
};

TEST_F(RowsTest, EveryFieldKindIsWrittenAndReadBack) {
  SetUpObjects();
  Variant* o = New(1);
  PutText(o, 0, "Ann");
  PutInt(o, 1, 41);
  PutDouble(o, 2, 2.5);
  PutText(o, 5, "");
  PutInt(o, 6, 200);
  PutInt(o, 7, 60000);
  PutInt(o, 8, -5);
  PutInt(o, 9, -300);
  PutInt(o, 10, -70000);
  PutInt(o, 11, int64_t{1} << 40);
  PutInt(o, 12, -(int64_t{1} << 40));
  PutDouble(o, 13, 0.25);
  PutText(o, 14, "2026-12-29");
  uint32_t id = 0;
  ASSERT_EQ(c_->Insert("TAll", Addr(o), &id), zav::kRowDone);
  EXPECT_EQ(id, 1u);
  EXPECT_EQ(c_->listId, list_);

  Variant* r = Empty();
  uint32_t first = 0;
  ASSERT_EQ(c_->FirstRow(Addr(r), &first, nullptr), zav::kRowDone);
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(TextOf(r, 0), "Ann");
  EXPECT_EQ(IntOf(r, 1), 41);
  EXPECT_EQ(DoubleOf(r, 2), 2.5);
  EXPECT_EQ(TextOf(r, 5), "");
  EXPECT_EQ(IntOf(r, 6), 200);
  EXPECT_EQ(IntOf(r, 7), 60000);
  EXPECT_EQ(IntOf(r, 8), -5);
  EXPECT_EQ(IntOf(r, 9), -300);
  EXPECT_EQ(IntOf(r, 10), -70000);
  EXPECT_EQ(IntOf(r, 11), int64_t{1} << 40);
  EXPECT_EQ(static_cast<int64_t>(Member(r, 12)->value), -(int64_t{1} << 40));
  EXPECT_EQ(DoubleOf(r, 13), 0.25);
  EXPECT_EQ(TextOf(r, 14), "2026-12-29");
  // A plain insert writes the typed fields only.
  EXPECT_EQ(IntOf(r, 3), 0);
  EXPECT_EQ(IntOf(r, 4), 0);
  uint64_t position = 9;
  EXPECT_EQ(c_->NextRow(Addr(r), &position, &first, nullptr), zav::kNoMoreRows);

  // The result table holds the row and its template.
  ASSERT_NE(c_->results, nullptr);
  const auto* entry = static_cast<zav::ResultEntry*>(c_->results);
  EXPECT_EQ(entry[0].objectId, 1u);
  EXPECT_EQ(entry[0].templ, c_->currentTemplate);
  EXPECT_EQ(c_->cursorPos, 1u);
  EXPECT_EQ(c_->resultCapacity, 1000u);
}

TEST_F(RowsTest, AFullInsertWritesListAndBinaryFieldsAndAnIntMemberOfADoubleFieldIsConverted) {
  SetUpObjects();
  Variant* o = New(1);
  PutText(o, 0, "Bo");
  PutInt(o, 2, 3);
  PutInt(o, 3, 0x12345);
  PutInt(o, 4, 777);
  uint32_t id = 0;
  ASSERT_EQ(c_->InsertFull("TAll", Addr(o), &id), zav::kRowDone);
  char items[] = "Items";
  c_->subListName = items;
  Variant* r = Read(id);
  EXPECT_EQ(TextOf(r, 0), "Bo");
  EXPECT_EQ(DoubleOf(r, 2), 3.0);
  EXPECT_EQ(IntOf(r, 3), 0x12345);
  EXPECT_EQ(IntOf(r, 4), 777);
  EXPECT_EQ(c_->subListValue, 0x12345u);  // the whole field, as the member has it
  c_->subListName = nullptr;
}

TEST_F(RowsTest, AnUpsertInPlaceKeepsTheListAndBinaryValuesItDoesNotWrite) {
  SetUpObjects();
  Variant* o = New(1);
  PutInt(o, 1, 1);
  PutInt(o, 3, 4242);
  PutInt(o, 4, 99);
  uint32_t id = 0;
  ASSERT_EQ(c_->InsertFull("TAll", Addr(o), &id), zav::kRowDone);
  // The writing template holds no LIST or BINARY field: the update leaves them.
  Variant* u = New(1);
  PutInt(u, 1, 2);
  uint32_t same = id;
  ASSERT_EQ(c_->Upsert("TAll", Addr(u), &same), zav::kRowDone);
  EXPECT_EQ(same, id);
  EXPECT_EQ(c_->txnMode, zav::TxnNone);
  Variant* r = Read(id);
  EXPECT_EQ(IntOf(r, 1), 2);
  EXPECT_EQ(IntOf(r, 3), 4242);
  EXPECT_EQ(IntOf(r, 4), 99);
  // In place: the element still has its one version.
  zav::ObjectCursor* element = nullptr;
  ASSERT_EQ(store_->OpenCursor(c_->listHandle, &element, id, nullptr, nullptr, nullptr), 5);
  zav::StorePointer* p = store_->File->CopyPointer(element->Pointer);
  zav::ObjectRecord header = {};
  ASSERT_EQ(store_->File->ReadBytes(p, &header, store_->ObjectRecordBytes()), zav::kUlmarOk);
  EXPECT_EQ(header.VersionGate, 0u);
  (void)store_->File->ReleasePointer(p);
  (void)store_->FreeCursor(element);
}

// A row with LIST or BINARY values can only be updated in place, which
// keeps the stored texts: an upsert that gives a text a value fails and the
// row keeps what it held, instead of reporting a text it did not keep.
TEST_F(RowsTest, AnUpsertOfATextIntoARowWithListValuesFailsAndKeepsTheRow) {
  SetUpObjects();
  Variant* o = New(1);
  PutText(o, 0, "Bo");
  PutInt(o, 1, 1);
  PutInt(o, 3, 4242);
  uint32_t id = 0;
  ASSERT_EQ(c_->InsertFull("TAll", Addr(o), &id), zav::kRowDone);
  Variant* u = New(1);
  PutText(u, 0, "Cy");
  PutInt(u, 1, 2);
  uint32_t same = id;
  EXPECT_EQ(c_->Upsert("TAll", Addr(u), &same), zav::kRowFailed);
  Variant* r = Read(id);
  EXPECT_EQ(TextOf(r, 0), "Bo");
  EXPECT_EQ(IntOf(r, 1), 1);
  EXPECT_EQ(IntOf(r, 3), 4242);
}

TEST_F(RowsTest, AnUpsertOfAnIdThatIsNotThereAppendsUnderANewId) {
  SetUpObjects();
  Variant* o = New(1);
  PutText(o, 0, "A");
  uint32_t id = 0;
  ASSERT_EQ(c_->Insert("TAll", Addr(o), &id), zav::kRowDone);
  uint32_t missing = 50;
  PutText(o, 0, "B");
  ASSERT_EQ(c_->Upsert("TAll", Addr(o), &missing), zav::kRowDone);
  EXPECT_EQ(missing, 2u);
  EXPECT_EQ(TextOf(Read(2), 0), "B");
}

TEST_F(RowsTest, InsertUnlessPresentRefusesAnExistingIdAndLeavesItsRow) {
  SetUpObjects();
  Variant* o = New(1);
  PutText(o, 0, "first");
  uint32_t id = 0;
  ASSERT_EQ(c_->Insert("TAll", Addr(o), &id), zav::kRowDone);
  PutText(o, 0, "second");
  zav::LastStoreError = 0;
  uint32_t again = id;
  EXPECT_EQ(c_->InsertNew("TAll", Addr(o), &again), zav::kRowFailed);
  EXPECT_EQ(zav::LastStoreError, 4);
  EXPECT_EQ(TextOf(Read(id), 0), "first");
  uint32_t fresh = 9;
  EXPECT_EQ(c_->InsertNew("TAll", Addr(o), &fresh), zav::kRowDone);
  EXPECT_EQ(fresh, 2u);
}

TEST_F(RowsTest, AnUpdateByIdReplacesTheRowAndAMissingIdGivesTheStoreStatus) {
  SetUpObjects();
  Variant* o = New(1);
  PutText(o, 0, "old");
  uint32_t id = 0;
  ASSERT_EQ(c_->Insert("TAll", Addr(o), &id), zav::kRowDone);
  PutText(o, 0, "a much longer new name");
  EXPECT_EQ(c_->UpdateById(id, Addr(o)), zav::kRowDone);
  EXPECT_EQ(TextOf(Read(id), 0), "a much longer new name");
  EXPECT_EQ(c_->UpdateById(77, Addr(o)), 14);
}

TEST_F(RowsTest, TheRowsOfAReadAreRewrittenAndUpdatedByTheirIndex) {
  SetUpObjects();
  for (const char* name : {"one", "two"}) {
    Variant* o = New(1);
    PutText(o, 0, name);
    PutInt(o, 3, 31);
    uint32_t id = 0;
    ASSERT_EQ(c_->InsertFull("TAll", Addr(o), &id), zav::kRowDone);
  }
  Variant* r = Empty();
  uint32_t id = 0;
  ASSERT_EQ(c_->FirstRow(Addr(r), &id, nullptr), zav::kRowDone);
  Variant* s = Empty();
  uint64_t position = 0;
  ASSERT_EQ(c_->NextRow(Addr(s), &position, &id, nullptr), zav::kRowDone);
  EXPECT_EQ(position, 1u);
  PutText(r, 0, "ONE");
  EXPECT_EQ(c_->RewriteSelected(0, Addr(r)), zav::kRowDone);
  PutText(s, 0, "TWO");  // same length: the text is kept by an in-place update
  PutInt(s, 1, 8);
  EXPECT_EQ(c_->UpdateSelected(1, Addr(s)), zav::kRowDone);
  Variant* one = Read(1);
  EXPECT_EQ(TextOf(one, 0), "ONE");
  Variant* two = Read(2);
  EXPECT_EQ(IntOf(two, 1), 8);
  EXPECT_EQ(IntOf(two, 3), 31);
  EXPECT_EQ(c_->UpdateSelected(5, Addr(s)), zav::kRowFailed);  // no such entry
}

TEST_F(RowsTest, AnUpdateOfTheSelectedRowNeedsATemplateOfTheObjectsClass) {
  SetUpObjects();
  CollectMessages();
  Variant* o = New(2);  // TPlain: no template of its name bound on this collection
  EXPECT_EQ(c_->UpdateSelected(0, Addr(o)), zav::kRowFailed);
  EXPECT_EQ(messages_, std::vector<std::string>{"iUpdate == 4 error"});
}

// TShort's template has a LIST field that its class has no member for.
TEST_F(RowsTest, AListFieldWithoutAMemberIsSteppedOverAndKeptByAnUpdateOfTheSelectedRow) {
  SetUpObjects();
  Variant* o = New(4);
  PutText(o, 0, "Cy");
  PutInt(o, 1, 30);
  uint32_t id = 0;
  ASSERT_EQ(c_->Insert("TShort", Addr(o), &id), zav::kRowDone);
  // The list value as the store keeps it.
  zav::FieldMap* map = store_->NewFieldMapList(c_->rootHandle, "TShort", "Items", nullptr);
  ASSERT_NE(map, nullptr);
  zav::ObjectCursor* element = nullptr;
  ASSERT_EQ(store_->OpenCursor(c_->listHandle, &element, id, nullptr, nullptr, nullptr), 5);
  uint8_t image[64] = {};
  const uint64_t items = 0x4321;
  std::memcpy(image + map->Offsets[2], &items, 8);
  ASSERT_EQ(store_->UpdateObject(element, map, image, 0), 5);
  (void)store_->FreeCursor(element);
  (void)store_->FreeFieldMap(map);

  char name[] = "Items";
  c_->subListName = name;
  Variant* r = Empty();
  ASSERT_EQ(c_->FirstRow(Addr(r), &id, nullptr), zav::kRowDone);
  c_->subListName = nullptr;
  EXPECT_EQ(c_->subListValue, 0u);  // no member: not taken
  EXPECT_EQ(TextOf(r, 0), "Cy");
  EXPECT_EQ(IntOf(r, 1), 30);
  const auto* d = static_cast<const zav::TemplateDescriptor*>(c_->currentTemplate);
  ASSERT_NE(d->first, nullptr);
  EXPECT_EQ(d->first->type, 19u);
  EXPECT_EQ(d->first->memberOffset, -1);

  PutInt(r, 1, 31);
  ASSERT_EQ(c_->UpdateSelected(0, Addr(r)), zav::kRowDone);
  zav::FieldMap* check = store_->NewFieldMapList(c_->rootHandle, "TShort", "Age", "Items", nullptr);
  ASSERT_NE(check, nullptr);
  ASSERT_EQ(store_->OpenCursor(c_->listHandle, &element, id, nullptr, nullptr, nullptr), 5);
  std::vector<uint8_t> out(4096);
  uint32_t count = 1;
  int64_t budget = static_cast<int64_t>(out.size());
  ASSERT_EQ(store_->ReadObjects(element, check, &count, out.data(), &budget), 5);
  uint32_t age = 0;
  uint64_t kept = 0;
  std::memcpy(&age, out.data() + 16 + check->Offsets[1], 4);
  std::memcpy(&kept, out.data() + 16 + check->Offsets[2], 8);
  EXPECT_EQ(age, 31u);
  EXPECT_EQ(kept, items);
  (void)store_->FreeCursor(element);
  (void)store_->FreeFieldMap(check);
}

// Inside a transaction an update of a row whose template has a LIST field
// writes a new version that carries the stored list value with the new
// number: a rollback takes the number back, a commit keeps it, and the
// list value is the stored one either way.
TEST_F(RowsTest, AnUpdateInATransactionOfARowWithAListCarriesTheListAndARollbackTakesItBack) {
  SetUpObjects();
  Variant* o = New(4);
  PutText(o, 0, "Cy");
  PutInt(o, 1, 30);
  uint32_t id = 0;
  ASSERT_EQ(c_->Insert("TShort", Addr(o), &id), zav::kRowDone);
  zav::FieldMap* map = store_->NewFieldMapList(c_->rootHandle, "TShort", "Items", nullptr);
  ASSERT_NE(map, nullptr);
  zav::ObjectCursor* element = nullptr;
  ASSERT_EQ(store_->OpenCursor(c_->listHandle, &element, id, nullptr, nullptr, nullptr), 5);
  uint8_t image[64] = {};
  const uint64_t items = 0x4321;
  std::memcpy(image + map->Offsets[2], &items, 8);
  ASSERT_EQ(store_->UpdateObject(element, map, image, 0), 5);
  (void)store_->FreeCursor(element);
  (void)store_->FreeFieldMap(map);
  c_->CloseHandles();
  ASSERT_EQ(c_->Commit(), 1);
  // The age and the list value the store holds for the row.
  auto stored = [&](uint32_t* age, uint64_t* list) {
    zav::FieldMap* check = store_->NewFieldMapList(c_->rootHandle, "TShort", "Age", "Items", nullptr);
    ASSERT_NE(check, nullptr);
    zav::ObjectCursor* at = nullptr;
    ASSERT_EQ(store_->OpenCursor(c_->listHandle, &at, id, nullptr, nullptr, nullptr), 5);
    std::vector<uint8_t> out(4096);
    uint32_t count = 1;
    int64_t budget = static_cast<int64_t>(out.size());
    EXPECT_EQ(store_->ReadObjects(at, check, &count, out.data(), &budget), 5);
    std::memcpy(age, out.data() + 16 + check->Offsets[1], 4);
    std::memcpy(list, out.data() + 16 + check->Offsets[2], 8);
    (void)store_->FreeCursor(at);
    (void)store_->FreeFieldMap(check);
  };
  struct Case {
    bool commit;
    int64_t age;
    uint32_t after;
  };
  for (const Case& k : {Case{false, 31, 30}, Case{true, 32, 32}}) {
    SCOPED_TRACE(k.commit ? "committed" : "rolled back");
    ASSERT_EQ(c_->OpenListForRead(list_), 1);
    Variant* r = Empty();
    ASSERT_EQ(c_->FirstRow(Addr(r), &id, nullptr), zav::kRowDone);
    PutInt(r, 1, k.age);
    c_->txnMode = zav::TxnNormal;
    ASSERT_EQ(c_->UpdateSelected(0, Addr(r)), zav::kRowDone);
    EXPECT_EQ(c_->txnMode, zav::TxnWaitForEnd);  // a new version, not the stored one overwritten
    uint32_t age = 0;
    uint64_t list = 0;
    stored(&age, &list);
    EXPECT_EQ(age, static_cast<uint32_t>(k.age));
    EXPECT_EQ(list, items);
    c_->CloseHandles();
    ASSERT_EQ(k.commit ? c_->Commit() : c_->Rollback(), 1);
    ASSERT_EQ(c_->OpenListForRead(list_), 1);
    stored(&age, &list);
    EXPECT_EQ(age, k.after);
    EXPECT_EQ(list, items);
    c_->CloseHandles();
    ASSERT_EQ(c_->Commit(), 1);
  }
}

// A version carried by an update names the same binary data as the one
// before it: a clear of the list that gives back what each version owns
// gives that data back once, so its pages reach the free chain once and
// no two later allocations are handed the same page.
TEST_F(RowsTest, AClearOfTheListGivesBackOnceTheDataTwoVersionsOfARowName) {
  SetUpObjects();
  Variant* o = New(1);
  PutText(o, 0, "Ed");
  PutInt(o, 1, 50);
  uint32_t id = 0;
  ASSERT_EQ(c_->InsertFull("TAll", Addr(o), &id), zav::kRowDone);
  const uint64_t data = store_->File->CreateListAtom(1, 1, 0);
  ASSERT_NE(data, 0u);
  zav::FieldMap* dataMap = store_->NewFieldMapList(c_->rootHandle, "TAll", "Data", nullptr);
  ASSERT_NE(dataMap, nullptr);
  zav::ObjectCursor* element = nullptr;
  ASSERT_EQ(store_->OpenCursor(c_->listHandle, &element, id, nullptr, nullptr, nullptr), 5);
  // The one slot the map gives (the field numbers put BINARY fields last).
  auto slotOf = [](const zav::FieldMap* m) {
    for (uint32_t i = 0; i < m->SlotCount; ++i) {
      if (m->Offsets[i] != 0xFFFFFFFFu) return m->Offsets[i];
    }
    return 0xFFFFFFFFu;
  };
  ASSERT_NE(slotOf(dataMap), 0xFFFFFFFFu);
  std::vector<uint8_t> image(dataMap->ImageSize + 8);
  std::memcpy(image.data() + slotOf(dataMap), &data, 8);
  ASSERT_EQ(store_->UpdateObject(element, dataMap, image.data(), 0), 5);
  (void)store_->FreeCursor(element);
  (void)store_->FreeFieldMap(dataMap);
  c_->CloseHandles();
  ASSERT_EQ(c_->Commit(), 1);

  ASSERT_EQ(c_->OpenListForRead(list_), 1);
  ASSERT_EQ(store_->OpenCursor(c_->listHandle, &element, id, nullptr, nullptr, nullptr), 5);
  c_->txnMode = zav::TxnNormal;
  ASSERT_EQ(c_->JoinListTransaction(c_->listHandle), 5);
  ASSERT_NE(c_->trans, nullptr);
  (void)store_->BindCursor(element, c_->trans);  // 4 when the open bound it already
  zav::FieldMap* ageMap = store_->NewFieldMapList(c_->rootHandle, "TAll", "Age", nullptr);
  ASSERT_NE(ageMap, nullptr);
  ASSERT_NE(slotOf(ageMap), 0xFFFFFFFFu);
  std::vector<uint8_t> ageImage(ageMap->ImageSize + 8);
  const uint32_t age = 51;
  std::memcpy(ageImage.data() + slotOf(ageMap), &age, 4);
  ASSERT_EQ(store_->UpdateObjectVersion(element, ageMap, ageImage.data()), 5);
  (void)store_->FreeCursor(element);
  (void)store_->FreeFieldMap(ageMap);
  c_->CloseHandles();
  const uint64_t from = store_->QueuedCommitCount();
  ASSERT_EQ(c_->Commit(), 1);
  // The finisher has written the commit's records: the list may be cut.
  EXPECT_EQ(store_->WaitCommitDone(from, store_->QueuedCommitCount()), 1);
  ASSERT_EQ(c_->OpenListForRead(list_), 1);
  c_->listHandle->Binding = nullptr;
  const std::string logged = zav_test::ReadText(Path("store.log"));
  ASSERT_EQ(store_->ClearList(c_->listHandle, 0), 5);
  // The data went back once: a second release would fail on a freed page
  // and say so in the store's log.
  EXPECT_EQ(zav_test::ReadText(Path("store.log")), logged);
  std::set<uint64_t> pages;
  for (int i = 0; i < 4; ++i) {
    const uint64_t page = store_->File->AllocPage();
    ASSERT_NE(page, 0u);
    EXPECT_TRUE(pages.insert(page).second) << "page " << page << " handed out twice";
  }
}

TEST_F(RowsTest, ARowOfAnOlderRevisionIsReplacedByAnUpdateOfTheSelectedRowAndRefusedByAnUpsert) {
  SetUpObjects();
  Variant* o = New(4);
  PutText(o, 0, "Di");
  PutInt(o, 1, 5);
  uint32_t id = 0;
  ASSERT_EQ(c_->Insert("TShort", Addr(o), &id), zav::kRowDone);
  Variant* r = Empty();
  ASSERT_EQ(c_->FirstRow(Addr(r), &id, nullptr), zav::kRowDone);
  const char* revised[] = {"string", "Name", "DWORD", "Age", "LIST", "Items", "DWORD", "Extra", nullptr};
  ASSERT_EQ(store_->DefineTemplate(c_->rootHandle, "TShort", 8, revised, 1, 2), 5);

  // The writer's descriptor of the old revision is built anew: a new row
  // is written through the current revision and reads back.
  uint32_t fresh = 0;
  ASSERT_EQ(c_->Insert("TShort", Addr(o), &fresh), zav::kRowDone);
  EXPECT_EQ(IntOf(Read(fresh), 1), 5);
  zav::LastStoreError = 0;
  uint32_t same = id;
  PutInt(o, 1, 99);
  EXPECT_EQ(c_->Upsert("TShort", Addr(o), &same), zav::kRowFailed);
  EXPECT_EQ(zav::LastStoreError, 21);
  EXPECT_EQ(IntOf(Read(id), 1), 5);

  PutInt(r, 1, 6);
  c_->txnMode = zav::TxnNormal;
  ASSERT_EQ(c_->UpdateSelected(0, Addr(r)), zav::kRowDone);
  EXPECT_EQ(c_->txnMode, zav::TxnWaitForEnd);
  zav::FieldMap* check = store_->NewFieldMapList(c_->rootHandle, "TShort", "Age", nullptr);
  ASSERT_NE(check, nullptr);
  zav::ObjectCursor* element = nullptr;
  ASSERT_EQ(store_->OpenCursor(c_->listHandle, &element, id, nullptr, nullptr, nullptr), 5);
  std::vector<uint8_t> out(4096);
  uint32_t count = 1;
  int64_t budget = static_cast<int64_t>(out.size());
  EXPECT_EQ(store_->ReadObjects(element, check, &count, out.data(), &budget), 5);
  uint32_t age = 0;
  std::memcpy(&age, out.data() + 16 + check->Offsets[1], 4);
  EXPECT_EQ(age, 6u);
  (void)store_->FreeCursor(element);
  (void)store_->FreeFieldMap(check);
  Variant* back = Read(id);
  EXPECT_EQ(TextOf(back, 0), "Di");
  EXPECT_EQ(IntOf(back, 1), 6);
}

TEST_F(RowsTest, ARewriteOfTheSelectedRowUsesTheNewestRevisionTheCollectionKnows) {
  SetUpObjects();
  Variant* o = New(1);
  PutText(o, 0, "Ed");
  uint32_t id = 0;
  ASSERT_EQ(c_->Insert("TAll", Addr(o), &id), zav::kRowDone);
  Variant* r = Empty();
  ASSERT_EQ(c_->FirstRow(Addr(r), &id, nullptr), zav::kRowDone);
  auto* entry = static_cast<zav::ResultEntry*>(c_->results);
  zav::TemplateDescriptor* read = entry[0].templ;
  // A revision the collection object made of the template.
  auto* version = static_cast<zav::TemplateVersion*>(::AllocSFill(sizeof(zav::TemplateVersion), 0));
  version->name = static_cast<char*>(::AllocSFill(5, 0));
  std::memcpy(version->name, "TAll", 4);
  version->revision = 7;
  c_->templateVersions = version;
  PutText(r, 0, "Edna");
  ASSERT_EQ(c_->RewriteSelected(0, Addr(r)), zav::kRowDone);
  EXPECT_NE(entry[0].templ, read);
  EXPECT_EQ(entry[0].templ->mode, 1);
  EXPECT_EQ(read->revision, 1u);  // taken from the store on first use
  EXPECT_EQ(TextOf(Read(id), 0), "Edna");
}

TEST_F(RowsTest, ARowOfAClassWithoutStoredMembersIsRefusedWithTheDatabaseClassText) {
  SetUpObjects();
  CollectMessages();
  // The writer stores the object it is given (the statements test it first).
  Variant* o = New(2);
  PutText(o, 0, "x");
  uint32_t id = 0;
  ASSERT_EQ(c_->Insert("TPlain", Addr(o), &id), zav::kRowDone);
  // A read makes an object of the row's class, which cannot be stored.
  Variant* r = Empty();
  EXPECT_EQ(c_->FirstRow(Addr(r), &id, nullptr), 4);
  EXPECT_EQ(zav::storeErrorCode, 0);
  EXPECT_EQ(r->type, 0u);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0],
            "SELECT: the record class TPlain is not a database class (no member has a db attribute): declare it in "
            "the attrib form, e.g. shared class attrib(db_col, <collection>) TPlain { variant attrib(db, d_string) "
            "Name; }");
  EXPECT_EQ(c_->cursorPos, 0u);  // the result table is unchanged
  // A template the store does not know.
  messages_.clear();
  EXPECT_EQ(c_->Insert("TNone", Addr(o), &id), zav::kRowFailed);
  EXPECT_EQ(messages_, std::vector<std::string>{"ProcessTemplate error"});
}

// Each read into an empty cell makes a new object of the row's class: a
// class that passed the database-class test for an earlier one is not put
// to it again (its members are what they were), while the diagnostic still
// shows every test, and a class that fails is refused at every read.
TEST_F(RowsTest, ANewObjectOfAClassThatPassedTheClassTestIsNotTestedAgain) {
  SetUpObjects();
  CollectMessages();
  Variant* o = New(1);
  uint32_t all = 0;
  ASSERT_EQ(c_->Insert("TAll", Addr(o), &all), zav::kRowDone);
  Variant* p = New(2);
  PutText(p, 0, "x");
  uint32_t plain = 0;
  ASSERT_EQ(c_->Insert("TPlain", Addr(p), &plain), zav::kRowDone);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    (void)Read(all);
    const auto* d = static_cast<const zav::TemplateDescriptor*>(c_->currentTemplate);
    ASSERT_NE(d, nullptr);
    EXPECT_NE(d->scriptClass, nullptr);
    EXPECT_EQ(d->testedClass, d->scriptClass);
    Variant* r = Empty();
    uint32_t id = plain;
    EXPECT_EQ(c_->ReadRowAt(Addr(r), &id, nullptr), 4);
    EXPECT_EQ(r->type, 0u);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].rfind("SELECT: the record class TPlain is not a database class", 0), 0u);
    messages_.clear();
  }
  zav::g_RecordClassDiag = -1;
  ::setenv("ZAV_T465_DIAG", "1", 1);
  const std::string err = zav_test::Capture(2, [&] {
    (void)Read(all);
    (void)Read(all);
  });
  ::unsetenv("ZAV_T465_DIAG");
  EXPECT_EQ(err, "[T465] class TAll: 15 members, 15 with attributes\n[T465] class TAll: 15 members, 15 with attributes\n");
}

TEST_F(RowsTest, OneDescriptorPerTemplateAndModeAndTheirFields) {
  SetUpObjects();
  Variant* o = New(1);
  uint32_t id = 0;
  ASSERT_EQ(c_->Insert("TAll", Addr(o), &id), zav::kRowDone);
  EXPECT_EQ(Descriptors(), 1u);
  (void)Read(id);
  (void)Read(id);
  EXPECT_EQ(Descriptors(), 2u);
  EXPECT_EQ(c_->GetFieldType("Items"), 19u);
  EXPECT_EQ(c_->GetFieldType("Name"), 16u);
  EXPECT_EQ(c_->GetFieldType("name"), 0u);
  EXPECT_EQ(c_->GetFieldType("Nothing"), 0u);
  const auto* d = static_cast<const zav::TemplateDescriptor*>(c_->currentTemplate);
  EXPECT_EQ(d->mode, 0);
  // LIST and BINARY first, then the typed fields; 8 + 8 + 6 + 4 + 8 + 6 + ...
  ASSERT_NE(d->first, nullptr);
  EXPECT_EQ(d->first->type, 19u);
  EXPECT_EQ(d->first->next->type, 18u);
  EXPECT_EQ(d->fixedSize, 8u + 8 + 6 + 4 + 8 + 6 + 1 + 2 + 1 + 2 + 4 + 8 + 8 + 4 + 6);
}

TEST_F(RowsTest, TemplateNumberZeroAndNumbersPastTheNamesAreRefused) {
  SetUpObjects();
  Variant* o = Empty();
  std::string err = zav_test::Capture(2, [&] { EXPECT_EQ(c_->ProcessTemplate(nullptr, 0, o, 0), 0); });
  EXPECT_EQ(err, "ProcessTemplate: BAD TemplNum 0 (NumOfTempl=4) - corrupt row header, row skipped\n");
  err = zav_test::Capture(2, [&] { EXPECT_EQ(c_->ProcessTemplate(nullptr, 9, o, 0), 0); });
  EXPECT_EQ(err, "ProcessTemplate: BAD TemplNum 9 (NumOfTempl=4) - corrupt row header, row skipped\n");
  EXPECT_EQ(o->type, 0u);
  EXPECT_EQ(c_->currentTemplate, nullptr);
}

TEST_F(RowsTest, ALongRowIsReadIntoAGrownBuffer) {
  SetUpObjects();
  Variant* o = New(3);
  const std::string s(1000, 'x');
  for (uint64_t i = 0; i < 5; ++i) PutText(o, i, s + static_cast<char>('0' + i));
  uint32_t id = 0;
  // Texts of the store's rows end at 1000 characters: a longer one is kept
  // cut, the row written all the same.
  const std::string err = zav_test::Capture(2, [&] { ASSERT_EQ(c_->Insert("TWide", Addr(o), &id), zav::kRowDone); });
  EXPECT_EQ(err, "");
  EXPECT_EQ(zav::LastStoreError, 43);
  Variant* r = Read(id);
  for (uint64_t i = 0; i < 5; ++i) EXPECT_EQ(TextOf(r, i), s);
  for (uint64_t i = 0; i < 5; ++i) PutText(o, i, s.substr(0, 999 - i));
  ASSERT_EQ(c_->Insert("TWide", Addr(o), &id), zav::kRowDone);
  r = Read(id);
  for (uint64_t i = 0; i < 5; ++i) EXPECT_EQ(TextOf(r, i), s.substr(0, 999 - i));
}

TEST_F(RowsTest, TrailingNulBytesOfATextAreDropped) {
  SetUpObjects();
  Variant* o = New(1);
  PutText(o, 0, std::string("ab\0\0", 4));
  PutText(o, 5, std::string("\0\0\0", 3));
  uint32_t id = 0;
  ASSERT_EQ(c_->Insert("TAll", Addr(o), &id), zav::kRowDone);
  Variant* r = Read(id);
  EXPECT_EQ(TextOf(r, 0), "ab");
  EXPECT_EQ(TextOf(r, 5), "");
}

TEST_F(RowsTest, TheResultTableGrowsByAThousandAndKeepsItsEntries) {
  SetUpObjects();
  Variant* o = New(1);
  uint32_t id = 0;
  ASSERT_EQ(c_->Insert("TAll", Addr(o), &id), zav::kRowDone);
  ASSERT_EQ(c_->Insert("TAll", Addr(o), &id), zav::kRowDone);
  Variant* r = Empty();
  ASSERT_EQ(c_->FirstRow(Addr(r), &id, nullptr), zav::kRowDone);
  EXPECT_EQ(c_->resultCapacity, 1000u);
  c_->cursorPos = 1000;  // as after a thousand rows
  uint64_t position = 0;
  ASSERT_EQ(c_->NextRow(Addr(r), &position, &id, nullptr), zav::kRowDone);
  EXPECT_EQ(position, 1000u);
  EXPECT_EQ(c_->resultCapacity, 2000u);
  const auto* entry = static_cast<zav::ResultEntry*>(c_->results);
  EXPECT_EQ(entry[0].objectId, 1u);
  EXPECT_EQ(entry[1000].objectId, 2u);
}

// SELECT over the list by its id: the rows are read into objects of their
// template's class, the conditions read their members, ORDER BY sorts by
// a text member, TO puts the objects in front of the caller's array and
// OID_OUT names their ids; the statement transaction is committed.
class SelectRowsTest : public RowsTest {
 protected:
  void SetUp() override {
    RowsTest::SetUp();
    CollectMessages();
    zav::curConnection->queryParser = parser_;
  }
  void TearDown() override {
    zav::curConnection->queryParser = nullptr;
    for (Variant& v : arguments_) (void)::ClearVariant(&v);
    RowsTest::TearDown();
  }
  uint32_t Row(const std::string& name, int64_t age) {
    Variant* o = New(1);
    PutText(o, 0, name);
    PutInt(o, 1, age);
    uint32_t id = 0;
    EXPECT_EQ(c_->Insert("TAll", Addr(o), &id), zav::kRowDone);
    return id;
  }
  void Run(const std::string& text) {
    uint64_t table[2] = {Addr(&arguments_[0]), Addr(&arguments_[1])};
    (void)zav::RunQueryStatement(text.data(), text.size(), 0, table, 2);
  }
  std::vector<uint64_t> Ints(const char* name) {
    std::vector<uint64_t> values;
    const zav::QueryCell& cell = parser_->FindOrAddVariable(name)->cell;
    if (cell.type != zav::kTypeArray) return values;
    const auto* elements = reinterpret_cast<const zav::QueryCell*>(cell.value);
    for (uint64_t i = 0; i < cell.count; ++i) values.push_back(elements[i].value);
    return values;
  }
  // The Name members of the objects in the argument's array.
  std::vector<std::string> Names(const Variant& array) {
    std::vector<std::string> names;
    if ((array.type & zav::kVariantTypeMask) != zav::kTypeArray) return names;
    zav::VarrayHeader* h = ::VarrayHeaderOfNumber(array.value);
    for (uint64_t i = 0; h != nullptr && i < h->ArrNum; ++i) names.push_back(TextOf(zav::VarrayCells(h) + i, 0));
    return names;
  }
  // Points the Items field of the open list's row id at the list.
  void PointItems(uint32_t id, int64_t list) {
    zav::FieldMap* map = store_->NewFieldMapList(c_->rootHandle, "TAll", "Items", nullptr);
    ASSERT_NE(map, nullptr);
    zav::ObjectCursor* element = nullptr;
    ASSERT_EQ(store_->OpenCursor(c_->listHandle, &element, id, nullptr, nullptr, nullptr), 5);
    uint8_t image[64] = {};
    const auto items = static_cast<uint64_t>(list);
    // The one slot the map gives a place to.
    uint32_t at = 0xFFFFFFFF;
    for (uint32_t i = 0; i < map->SlotCount && at == 0xFFFFFFFF; ++i) at = map->Offsets[i];
    ASSERT_LT(at, 56u);
    std::memcpy(image + at, &items, 8);
    ASSERT_EQ(store_->UpdateObject(element, map, image, 0), 5);
    (void)store_->FreeCursor(element);
    (void)store_->FreeFieldMap(map);
  }
  // The open list becomes the list of that id.
  void Enter(int64_t list) {
    c_->CloseHandles();
    ASSERT_EQ(c_->OpenListForRead(list), 1);
  }
  // The cells of the argument's array (none for any other value).
  static std::vector<Variant> Cells(const Variant& array) {
    std::vector<Variant> cells;
    if ((array.type & zav::kVariantTypeMask) != zav::kTypeArray) return cells;
    zav::VarrayHeader* h = ::VarrayHeaderOfNumber(array.value);
    for (uint64_t i = 0; h != nullptr && i < h->ArrNum; ++i) cells.push_back(zav::VarrayCells(h)[i]);
    return cells;
  }
  Variant arguments_[2] = {};
};

TEST_F(SelectRowsTest, RowsAreReadIntoObjectsMatchedAndOrdered) {
  const uint32_t ann = Row("Ann", 40), bob = Row("Bob", 25), dan = Row("Dan", 31), cy = Row("Cy", 40);
  const std::string list = std::to_string(list_);
  Run("SELECT a FROM cid : " + list + " WHERE Age gt 30 ORDER BY Name TO &1 OID_OUT @ids;");
  EXPECT_TRUE(messages_.empty()) << messages_[0];
  EXPECT_EQ(Names(arguments_[0]), (std::vector<std::string>{"Ann", "Cy", "Dan"}));
  EXPECT_EQ(Ints("ids"), (std::vector<uint64_t>{ann, cy, dan}));
  EXPECT_EQ(c_->trans, nullptr);
  // Ties keep the first row, then the later ones newest first.
  Run("SELECT a FROM cid : " + list + " ORDER BY Age OID_OUT @byAge;");
  EXPECT_EQ(Ints("byAge"), (std::vector<uint64_t>{bob, dan, ann, cy}));
  Run("SELECT a FROM cid : " + list + " WHERE Name = 'Bob' OR Age = 31 OID_OUT @either;");
  EXPECT_EQ(Ints("either"), (std::vector<uint64_t>{bob, dan}));
  Run("SELECT a FROM cid : " + list + " WHERE obj_id = " + std::to_string(cy) + " OID_OUT @one;");
  EXPECT_EQ(Ints("one"), (std::vector<uint64_t>{cy}));
  EXPECT_TRUE(messages_.empty());
}

// HSELECT takes each row's sub-collection from the member SUB_COL names;
// one that leads back to the list it came from is reported and gives its
// row no children.
TEST_F(SelectRowsTest, ASubcollectionThatLeadsBackToItselfIsReported) {
  const uint32_t id = Row("Ann", 40);
  PointItems(id, list_);
  const std::string text = "HSELECT a FROM cid : " + std::to_string(list_) + " SUB_COL Items TO &1;";
  const std::string out = zav_test::CaptureBoth([&] { Run(text); });
  EXPECT_EQ(out, "Database structure error: The subcollection is pointing to itself\r\n");
  // The cid, then the row's id and object; no children.
  ASSERT_EQ(arguments_[0].type & zav::kVariantTypeMask, zav::kTypeArray);
  zav::VarrayHeader* h = ::VarrayHeaderOfNumber(arguments_[0].value);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->ArrNum, 4u);
  EXPECT_EQ(zav::VarrayCells(h)[1].value, id);
  EXPECT_EQ(TextOf(zav::VarrayCells(h) + 2, 0), "Ann");
  EXPECT_EQ(zav::VarrayCells(h)[3].type & zav::kVariantTypeMask, 0u);
  EXPECT_TRUE(messages_.empty());
}

// HSELECT takes the whole of the number a row's LIST field holds: a list
// past the first 65,536 numbers is not taken for the one its low 16 bits
// name (here the row's own list, which would be reported as leading back
// to itself).
TEST_F(SelectRowsTest, ASubcollectionNumberIsTakenWhole) {
  const uint32_t id = Row("Ann", 40);
  PointItems(id, list_ + 0x10000);
  c_->CloseHandles();
  ASSERT_EQ(c_->Commit(), 1);
  const std::string text = "HSELECT a FROM cid : " + std::to_string(list_) + " SUB_COL Items TO &1;";
  const std::string out = zav_test::CaptureBoth([&] { Run(text); });
  EXPECT_EQ(out.find("pointing to itself"), std::string::npos) << out;
  const std::vector<Variant> top = Cells(arguments_[0]);
  ASSERT_EQ(top.size(), 4u);
  EXPECT_EQ(top[1].value, id);
  EXPECT_TRUE(Cells(top[3]).empty());
}

// MSELECT gives a row a node per SUBLISTS member that holds a list, with
// that list's rows; a name the row's class has no member for is reported
// and the other names go on.
TEST_F(SelectRowsTest, MselectAttachesTheRowsOfEachMemberList) {
  const uint32_t id = Row("Ann", 40);
  PointItems(id, list_);
  const auto items = static_cast<uint64_t>(list_);
  Run("MSELECT a FROM cid : " + std::to_string(list_) + " SUBLISTS Nope, Items TO &1;");
  EXPECT_EQ(messages_, (std::vector<std::string>{"The collection is not found (Nope)"}));
  // cid, the row (id, object, children), the children: the handle, then
  // the Items node (its index 1, -1, its rows).
  ASSERT_EQ(arguments_[0].type & zav::kVariantTypeMask, zav::kTypeArray);
  zav::VarrayHeader* h = ::VarrayHeaderOfNumber(arguments_[0].value);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(h->ArrNum, 4u);
  EXPECT_EQ(zav::VarrayCells(h)[1].value, id);
  const Variant& children = zav::VarrayCells(h)[3];
  ASSERT_EQ(children.type & zav::kVariantTypeMask, zav::kTypeArray);
  zav::VarrayHeader* c = ::VarrayHeaderOfNumber(children.value);
  ASSERT_EQ(c->ArrNum, 4u);
  EXPECT_EQ(zav::VarrayCells(c)[1].value, 1u);
  EXPECT_EQ(static_cast<int64_t>(zav::VarrayCells(c)[2].value), -1);
  const Variant& rows = zav::VarrayCells(c)[3];
  ASSERT_EQ(rows.type & zav::kVariantTypeMask, zav::kTypeArray);
  zav::VarrayHeader* r = ::VarrayHeaderOfNumber(rows.value);
  ASSERT_EQ(r->ArrNum, 4u);
  EXPECT_EQ(zav::VarrayCells(r)[0].value, items);
  EXPECT_EQ(zav::VarrayCells(r)[1].value, id);
  EXPECT_EQ(TextOf(zav::VarrayCells(r) + 2, 0), "Ann");
}

// HSELECT opens a row's sub-collection only where DEPTH lets it be read:
// the rows at the limit leave no list open behind the statement, however
// often it runs.
TEST_F(SelectRowsTest, TheDepthLimitLeavesNoListOpen) {
  const std::string list = std::to_string(list_);
  const int64_t kids = NewList(), grand = NewList();
  PointItems(Row("Ann", 40), kids);
  Enter(kids);
  PointItems(Row("Bob", 25), grand);
  Enter(grand);
  (void)Row("Cy", 3);
  c_->CloseHandles();
  ASSERT_EQ(c_->Commit(), 1);
  // The store's list handles and access records (node types 3 and 4).
  constexpr int64_t kListHandles = 3, kAccessRecords = 4;
  const std::string text = "HSELECT a FROM cid : " + list + " SUB_COL Items DEPTH = 1 TO &1;";
  Run(text);
  const int64_t handles = zav::UlmarNodeLive(kListHandles), records = zav::UlmarNodeLive(kAccessRecords);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    (void)::ClearVariant(&arguments_[0]);
    Run(text);
    // Ann, whose children are Bob alone: Bob's own list is past the limit.
    const std::vector<Variant> top = Cells(arguments_[0]);
    ASSERT_EQ(top.size(), 4u);
    EXPECT_EQ(TextOf(&top[2], 0), "Ann");
    const std::vector<Variant> children = Cells(top[3]);
    ASSERT_EQ(children.size(), 4u);
    EXPECT_EQ(children[0].value, static_cast<uint64_t>(kids));
    EXPECT_EQ(TextOf(&children[2], 0), "Bob");
    EXPECT_TRUE(Cells(children[3]).empty());
    EXPECT_EQ(zav::UlmarNodeLive(kListHandles), handles);
    EXPECT_EQ(zav::UlmarNodeLive(kAccessRecords), records);
  }
  EXPECT_TRUE(messages_.empty()) << messages_[0];
}

// SUBLISTS names fields of type LIST: a number field that happens to hold
// the number of a list is no list of the row's, and is reported as a name
// the row has no list for, instead of giving that list's rows.
TEST_F(SelectRowsTest, MselectTakesNoListFromANumberField) {
  const int64_t other = NewList();
  const uint32_t ann = Row("Ann", other);
  Enter(other);
  (void)Row("Stranger", 1);
  Enter(list_);
  c_->CloseHandles();
  ASSERT_EQ(c_->Commit(), 1);
  Run("MSELECT a FROM cid : " + std::to_string(list_) + " SUBLISTS Age TO &1;");
  EXPECT_EQ(messages_, (std::vector<std::string>{"The collection is not found (Age)"}));
  const std::vector<Variant> top = Cells(arguments_[0]);
  ASSERT_EQ(top.size(), 4u);
  EXPECT_EQ(top[1].value, ann);
  EXPECT_TRUE(Cells(top[3]).empty());
}

// A second source has a collection object of its own, which goes with
// the statement, and so does the statement transaction it started: every
// row of the first source is taken with the first row of the second.
TEST_F(SelectRowsTest, ALaterSourcesTransactionEndsWithTheStatement) {
  const uint32_t ann = Row("Ann", 40), bob = Row("Bob", 25);
  c_->CloseHandles();
  ASSERT_EQ(c_->Commit(), 1);
  const std::string list = std::to_string(list_);
  zav::TCollection* listed = zav::FirstCollection();
  const int64_t open = zav::ThreadOpenTransactions;
  Run("SELECT fld : 1 FROM cid : " + list + ", cid : " + list + " OID_OUT @pairs;");
  EXPECT_TRUE(messages_.empty()) << messages_[0];
  EXPECT_EQ(Ints("pairs"), (std::vector<uint64_t>{ann, bob}));
  EXPECT_EQ(zav::FirstCollection(), listed);
  EXPECT_EQ(zav::ThreadOpenTransactions, open);
}

// UPDATE finds its rows through the select: one that matches no row says
// so and changes nothing.
TEST_F(SelectRowsTest, AnUpdateThatMatchesNoRowSaysSo) {
  const std::string list = std::to_string(list_);
  (void)Row("Ann", 40);
  const uint32_t bob = Row("Bob", 25);
  // The rows are there for the statements' own transactions.
  c_->CloseHandles();
  ASSERT_EQ(c_->Commit(), 1);
  Run("UPDATE cid : " + list + " SET Age = 1 WHERE Name = 'Nobody';");
  EXPECT_EQ(messages_, (std::vector<std::string>{"No one item updated"}));
  messages_.clear();
  Run("SELECT a FROM cid : " + list + " WHERE Age = 25 OID_OUT @left;");
  EXPECT_EQ(Ints("left"), (std::vector<uint64_t>{bob}));
  EXPECT_TRUE(messages_.empty()) << messages_[0];
}

TEST_F(RowsTest, AReadWithoutAnObjectOfTheCallersReadsIntoOneOfItsOwn) {
  SetUpObjects();
  Variant* o = New(1);
  uint32_t id = 0;
  ASSERT_EQ(c_->Insert("TAll", Addr(o), &id), zav::kRowDone);
  EXPECT_EQ(c_->ReadRowAt(0, &id, nullptr), zav::kRowDone);
  // A read with no cursor: refused.
  EXPECT_EQ(c_->ReadCurrentRow(0, nullptr), zav::kRowFailed);
}

// ---- The record-class test and the release of result trees -------------------

class RecordClassTest : public ::testing::Test {
 protected:
  RecordClassTest() : e_(Classes()) {}
  void TearDown() override { zav::g_RecordClassDiag = -1; }
  object_test::Executive e_;
};

TEST_F(RecordClassTest, OnlyObjectsOfClassesWithoutAttributesAreRefused) {
  const char* name = nullptr;
  const Variant number = {kTypeInt, 5, 0};
  EXPECT_EQ(zav::RecordClassHasDbMembers(&number, &name), 1);
  EXPECT_STREQ(name, "?");
  const Variant none = {kTypeObject, 0, 0};
  EXPECT_EQ(zav::RecordClassHasDbMembers(&none, &name), 1);
  EXPECT_EQ(zav::RecordClassHasDbMembers(nullptr, &name), 1);
  Variant stored = {kTypeObject, e_.New(0, 1), 0};
  Variant plain = {kTypeObject, e_.New(0, 2), 0};
  zav::g_RecordClassDiag = -1;
  ::setenv("ZAV_T465_DIAG", "1", 1);
  std::string err = zav_test::Capture(2, [&] {
    EXPECT_EQ(zav::RecordClassHasDbMembers(&stored, &name), 1);
    EXPECT_STREQ(name, "TAll");
    EXPECT_EQ(zav::RecordClassHasDbMembers(&plain, &name), 0);
    EXPECT_STREQ(name, "TPlain");
    EXPECT_EQ(zav::RecordClassHasDbMembers(&number, &name), 1);
  });
  EXPECT_EQ(err, "[T465] class TAll: 15 members, 15 with attributes\n[T465] class TPlain: 1 members, 0 with attributes\n");
  for (const char* value : {"0", "yes"}) {
    zav::g_RecordClassDiag = -1;
    ::setenv("ZAV_T465_DIAG", value, 1);
    err = zav_test::Capture(2, [&] { EXPECT_EQ(zav::RecordClassHasDbMembers(&plain, &name), 0); });
    EXPECT_EQ(err, "");
  }
  ::unsetenv("ZAV_T465_DIAG");
  (void)::ReleaseVarObj(&stored.value);
  (void)::ReleaseVarObj(&plain.value);
}

TEST_F(RecordClassTest, TheDatabaseClassTextGoesThroughTheParser) {
  std::vector<std::string> messages;
  g_Messages = &messages;
  zav::TQueryParser* p = zav::NewQueryParser();
  ASSERT_NE(p, nullptr);
  p->errorHook = &Collect;
  zav::CheckDatabaseClass(p, "INSERT", "TPlain");
  const std::string longName(2000, 'N');
  zav::CheckDatabaseClass(p, "UPDATE", longName.c_str());
  zav::TQueryParser::Destroy(p);
  g_Messages = nullptr;
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].rfind("INSERT: the record class TPlain is not a database class", 0), 0u);
  EXPECT_EQ(messages[1].size(), 1023u);  // bounded by its block
}

TEST_F(RecordClassTest, AValueTreeReleasesItsObjectsAndANodeTreeLeavesThem) {
  auto node = [](uint64_t cells) {
    auto* n = static_cast<zav::ResultNode*>(::AllocSFill(static_cast<int64_t>(sizeof(zav::ResultNode) + 24 * cells), 0));
    return n;
  };
  const uint64_t a = e_.New(0, 1);
  const uint64_t b = e_.New(0, 1);
  const uint64_t countA = e_.Count(a);
  (void)::IncObjRef(a);
  (void)::IncObjRef(b);
  zav::ResultNode* top = node(2);
  top->Cells()[0] = {kTypeObject, a, 0};
  top->Cells()[1] = {kTypeInt, 3, 0};
  top->childList1 = node(2);
  top->childList1->Cells()[1] = {kTypeObject, b, 0};
  top->next = node(2);
  top->textBlock = ::AllocSFill(16, 0);
  zav::ResultNode* kept = node(2);
  kept->Cells()[0] = {kTypeObject, a, 0};
  const uint64_t before = e_.Count(a);
  zav::FreeResultNodes(kept, 2);
  EXPECT_EQ(e_.Count(a), before);
  zav::FreeQueryValueTree(top, 2);
  EXPECT_EQ(e_.Count(a), countA);
  Variant cell = {kTypeObject, b, 0};
  zav::FreeObjectCell(&cell);
  EXPECT_EQ(cell.type, 0u);
  EXPECT_EQ(cell.value, 0u);
  Variant other = {kTypeInt, 4, 0};
  zav::FreeObjectCell(&other);
  EXPECT_EQ(other.value, 4u);
  uint64_t holdA = a;
  (void)::ReleaseVarObj(&holdA);
}

TEST(AppendIntText, PrefixAndDecimalNumber) {
  struct Case {
    int64_t number;
    const char* text;
  };
  for (const Case& c : {Case{0, "n=0"}, Case{-5, "n=-5"}, Case{(int64_t{1} << 32) + 7, "n=7"}, Case{123456, "n=123456"}}) {
    char out[112];
    EXPECT_EQ(zav::AppendIntText(out, "n=", c.number), 0);
    EXPECT_STREQ(out, c.text);
  }
  char out[112];
  const std::string longPrefix(150, 'p');
  (void)zav::AppendIntText(out, longPrefix.c_str(), 1);
  EXPECT_EQ(std::string(out), std::string(100, 'p') + "1");
}

// The forms of a statement's insert and save onto the writer's modes: a
// new id, an id that must not be there yet, the save list with its LIST
// and BINARY fields, and the upsert and the in-place save of a selected
// row, which keep the LIST and BINARY values they do not write.
TEST_F(RowsTest, TheStatementFormsOfInsertsAndSaves) {
  SetUpObjects();
  Variant* o = New(1);
  PutInt(o, 1, 1);
  uint64_t id = 0;
  ASSERT_EQ(zav::CollectionStore(c_, zav::StoreNewId, "TAll", o, &id), 1);
  EXPECT_EQ(id, 1u);
  uint64_t taken = id;
  EXPECT_EQ(zav::CollectionStore(c_, zav::StoreUnderId, "TAll", o, &taken), 0);
  Variant* full = New(1);
  PutInt(full, 1, 1);
  PutInt(full, 3, 4242);
  PutInt(full, 4, 99);
  uint64_t listed = 0;
  ASSERT_EQ(zav::CollectionStore(c_, zav::StoreSaveList, "TAll", full, &listed), 1);
  EXPECT_EQ(listed, 2u);
  Variant* u = New(1);
  PutInt(u, 1, 2);
  uint64_t same = listed;
  ASSERT_EQ(zav::CollectionStore(c_, zav::StoreUpsert, "TAll", u, &same), 1);
  EXPECT_EQ(same, listed);
  Variant* r = Read(static_cast<uint32_t>(listed));
  EXPECT_EQ(IntOf(r, 1), 2);
  EXPECT_EQ(IntOf(r, 3), 4242);
  EXPECT_EQ(IntOf(r, 4), 99);
  // The second row of a walk is result entry 1.
  Variant* first = Empty();
  uint32_t walked = 0;
  ASSERT_EQ(c_->FirstRow(Addr(first), &walked, nullptr), zav::kRowDone);
  Variant* second = Empty();
  uint64_t position = 0;
  ASSERT_EQ(c_->NextRow(Addr(second), &position, &walked, nullptr), zav::kRowDone);
  ASSERT_EQ(walked, listed);
  PutInt(second, 1, 5);
  EXPECT_EQ(zav::CollectionSave(c_, zav::SaveInPlace, position, second), 1);
  Variant* saved = Read(static_cast<uint32_t>(listed));
  EXPECT_EQ(IntOf(saved, 1), 5);
  EXPECT_EQ(IntOf(saved, 3), 4242);
  EXPECT_EQ(IntOf(saved, 4), 99);
  EXPECT_EQ(zav::CollectionSave(c_, zav::SaveInPlace, 7, second), 0);  // no such entry
  EXPECT_EQ(zav::CollectionStore(nullptr, zav::StoreNewId, "TAll", o, &id), 0);
}

}  // namespace
