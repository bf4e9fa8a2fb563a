// The listings of a database into script arrays: its collections with
// their list references, its templates with their numbers, and the
// fields of one template; and the question whether a template exists.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "exec/arrays.h"
#include "exec/values.h"
#include "memory/heaps.h"
#include "store/collections/collection.h"
#include "store/collections/connections.h"
#include "store/query/query_parser.h"
#include "tests/exec/array_test_util.h"
#include "tests/exec/object_test_util.h"
#include "tests/fd_capture.h"
#include "tests/store/store_test_util.h"

namespace {

using zav::QueryNode;
using zav::Variant;

zav::StoreText Text(const std::string& s) { return zav::StoreText{s.c_str(), s.size()}; }

class ListingTest : public zav_test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    const std::string path = Path("l.ulm");
    const std::string log = Path("store.log");
    (void)zav_test::Capture(1, [&] { handle_ = zav::OpenWithBusyWait(Text(path), Text(""), Text(log), 0); });
    ASSERT_NE(handle_, 0);
    store_ = zav::curConnection->store;
    c_ = zav::CurrentCollection(1);
    ASSERT_NE(c_, nullptr);
    ASSERT_EQ(c_->CreateDatabase(0), 1);
  }
  void TearDown() override {
    (void)ClearVariant(&out_);
    if (c_->trans != nullptr) (void)c_->Rollback();
    if (zav::ConnectionFromHandle(handle_) != nullptr) (void)zav_test::Capture(1, [&] { zav::CorvClose(handle_); });
    zav::curConnection = nullptr;
    StoreTest::TearDown();
  }
  QueryNode* Name(const char* text) {
    nodes_.push_back(QueryNode{});
    nodes_.back().kind = zav::QnName;
    nodes_.back().value = reinterpret_cast<uint64_t>(text);
    return &nodes_.back();
  }
  void Collection(const char* name) {
    const std::string out = zav_test::CaptureBoth([&] { EXPECT_EQ(c_->CreateCollection(Name(name)), 1); });
    EXPECT_EQ(out, "");
  }
  void Template(const char* name, std::vector<const char*> items) {
    items.push_back(nullptr);
    ASSERT_EQ(store_->DefineTemplate(c_->rootHandle, name, items.size() - 1, items.data(), 0, 0), 5);
  }
  uint64_t Count() const {
    const zav::VarrayHeader* h = array_test::HeaderOf(&out_);
    return h != nullptr ? h->ArrNum : 0;
  }
  // Cell i as text ("#n" for an int cell).
  std::string Cell(uint64_t i) {
    const Variant* v = array_test::GetCell(&out_, {i});
    if (v == nullptr) return "?";
    if (v->type == zav::kTypeInt) return "#" + std::to_string(static_cast<int64_t>(v->value));
    if (v->type == zav::kTypeString)
      return v->value2 == 0 ? "" : std::string(reinterpret_cast<const char*>(v->value2), v->value);
    return "type " + std::to_string(v->type);
  }
  std::vector<std::string> Cells() {
    std::vector<std::string> all;
    for (uint64_t i = 0; i < Count(); ++i) all.push_back(Cell(i));
    return all;
  }
  uint64_t ListOf(const char* name) {
    zav::FieldMap* map = store_->NewFieldMapList(c_->rootHandle, "TCollection", "Id", "Name", "Org", "List", nullptr);
    std::vector<uint8_t> row(zav::kCollectionRowBytes);
    uint64_t top = 0;
    uint64_t list = 0;
    EXPECT_EQ(c_->FindCollection(name, map, row.data(), &top, &list), 5);
    (void)store_->FreeFieldMap(map);
    return list;
  }

  object_test::Executive e;
  zav::ConnectionHandle handle_ = 0;
  zav::TUlmarHL* store_ = nullptr;
  zav::TCollection* c_ = nullptr;
  Variant out_ = {};
  std::deque<QueryNode> nodes_;
};

TEST_F(ListingTest, AnEmptyRegistryListsNothing) {
  int64_t r = 0;
  const std::string err = zav_test::Capture(2, [&] { r = c_->ShowCollections(&out_); });
  EXPECT_EQ(r, 1);
  EXPECT_EQ(out_.type, 0u);
  // The transaction it began for the walk is let go.
  EXPECT_EQ(err, "[ZOVO] ShowCollections left its transaction open (early exit, ret 1): rolled back\n");
  EXPECT_EQ(c_->trans, nullptr);
}

TEST_F(ListingTest, CollectionsComeNewestFirstWithTheirLists) {
  Collection("a");
  Collection("b\xc3\xa9");
  const uint64_t a = ListOf("a");
  const uint64_t b = ListOf("b\xc3\xa9");
  int64_t r = 0;
  const std::string all = zav_test::CaptureBoth([&] { r = c_->ShowCollections(&out_); });
  EXPECT_EQ(all, "");
  EXPECT_EQ(r, 1);
  EXPECT_EQ(c_->trans, nullptr);
  EXPECT_EQ(Cells(), (std::vector<std::string>{"b\xc3\xa9", "#" + std::to_string(b), "a", "#" + std::to_string(a)}));
}

// A name as long as the store keeps is listed whole beside the short
// ones: its row does not end the listing.
TEST_F(ListingTest, ALongNameIsListedWithTheOthers) {
  const std::string longest(zav::kTailMax, 'n');
  Collection("a");
  Collection(longest.c_str());
  Collection("b");
  int64_t r = 0;
  const std::string all = zav_test::CaptureBoth([&] { r = c_->ShowCollections(&out_); });
  EXPECT_EQ(all, "");
  EXPECT_EQ(r, 1);
  EXPECT_EQ(c_->trans, nullptr);
  ASSERT_EQ(Count(), 6u);
  EXPECT_EQ(Cell(0), "b");
  EXPECT_EQ(Cell(2), longest);
  EXPECT_EQ(Cell(3), "#" + std::to_string(ListOf(longest.c_str())));
  EXPECT_EQ(Cell(4), "a");
}

TEST_F(ListingTest, AnArrayWithCellsIsOverwrittenFromItsStart) {
  Collection("a");
  for (uint64_t i = 0; i < 5; ++i) array_test::Put(&out_, {i}, 100 + static_cast<int64_t>(i));
  EXPECT_EQ(c_->ShowCollections(&out_), 1);
  EXPECT_EQ(Count(), 5u);
  EXPECT_EQ(Cell(0), "a");
  EXPECT_EQ(Cell(2), "#102");
}

TEST_F(ListingTest, OtherElementsOfTheRootListTakeRoomButAreNotListed) {
  Collection("a");
  Template("TOther", {"DWORD", "n"});
  zav::TransactionRecord* tx = nullptr;
  int64_t number = 0;
  ASSERT_EQ(store_->StartTransaction(&tx, &number), 5);
  ASSERT_EQ(store_->BindHandle(c_->rootHandle, tx), 5);
  zav::FieldMap* map = store_->NewFieldMapList(c_->rootHandle, "TOther", "n", nullptr);
  ASSERT_NE(map, nullptr);
  const uint8_t image[4] = {7, 0, 0, 0};
  zav::ObjectCursor* row = nullptr;
  ASSERT_EQ(store_->InsertObjects(c_->rootHandle, map, 1, image, 0, &row, nullptr, 0xFFFFFFFF), 5);
  (void)store_->FreeCursor(row);
  (void)store_->FreeFieldMap(map);
  const uint64_t before = store_->QueuedCommitCount();
  ASSERT_EQ(store_->CommitTransaction(tx), 5);
  ASSERT_EQ(store_->WaitCommitDone(before, store_->QueuedCommitCount()), 1);
  c_->rootHandle->Binding = nullptr;
  EXPECT_EQ(c_->ShowCollections(&out_), 1);
  EXPECT_EQ(Count(), 4u);
  EXPECT_EQ(Cell(0), "a");
  EXPECT_EQ(Cell(2), "type 0");
  EXPECT_EQ(Cell(3), "type 0");
}

TEST_F(ListingTest, TemplatesWithTheirNumbers) {
  Template("TItem", {"string", "Title"});
  int64_t r = 9;
  EXPECT_EQ(zav_test::Capture(1, [&] { r = c_->ShowTemplates(&out_); }), "");
  EXPECT_EQ(r, 0);
  EXPECT_EQ(Cells(), (std::vector<std::string>{"TCollection", "#1", "TItem", "#2"}));
}

TEST_F(ListingTest, TheFieldsOfATemplateByKind) {
  Template("TItem", {"LIST", "Items", "string", "Title", "BINARY", "Blob", "DWORD", "n"});
  EXPECT_EQ(c_->ShowTemplate(Name("TItem"), &out_, 0), 1);
  EXPECT_EQ(Cells(), (std::vector<std::string>{"string", "Title", "DWORD", "n", "BINARY", "Blob", "LIST", "Items"}));
  (void)ClearVariant(&out_);
  // The registry's id field reads as the field type it is kept as.
  EXPECT_EQ(c_->ShowTemplate(Name("TCollection"), &out_, 0), 1);
  EXPECT_EQ(Cells(), (std::vector<std::string>{"DWORD", "Id", "string", "Name", "string", "Org", "LIST", "List"}));
}

TEST_F(ListingTest, WhetherATemplateExists) {
  Template("TItem", {"string", "Title"});
  EXPECT_EQ(c_->ShowTemplate(Name("TNone"), &out_, 1), 1);
  EXPECT_EQ(out_.type, zav::kTypeInt);
  EXPECT_EQ(out_.value, 0u);
  EXPECT_EQ(c_->ShowTemplate(Name("TItem"), &out_, 1), 1);
  EXPECT_EQ(out_.value, 1u);
  EXPECT_EQ(c_->ShowTemplate(Name("TNone"), &out_, 0), 0);
  EXPECT_EQ(out_.value, 0u);
  QueryNode number = {};
  number.kind = zav::QnInteger;
  int64_t r = 9;
  EXPECT_EQ(zav_test::Capture(1, [&] { r = c_->ShowTemplate(&number, &out_, 0); }), "Incorrect syntax in query\n");
  EXPECT_EQ(r, 0);
}

TEST_F(ListingTest, WithoutAStoreNothingIsListed) {
  zav::TUlmarHL* kept = zav::curConnection->store;
  zav::curConnection->store = nullptr;
  int64_t r = 9;
  EXPECT_EQ(zav_test::Capture(1, [&] { r = c_->ShowCollections(&out_); }), "Database is not open\n");
  EXPECT_EQ(r, 0);
  std::string out = zav_test::Capture(1, [&] { r = c_->ShowTemplates(&out_); });
  EXPECT_EQ(out.rfind("Couldn't open db: ", 0), 0u);
  EXPECT_EQ(r, 0);
  out = zav_test::Capture(1, [&] { r = c_->IsSuchTemplate("TItem"); });
  EXPECT_EQ(out.rfind("Couldn't open db: ", 0), 0u);
  EXPECT_EQ(r, -1);
  zav::curConnection->store = kept;
}

}  // namespace
