// The query statements that work on a store's structure and transactions,
// run as statement texts on a connection to a store of the test's own:
// START TRANSACTION, COMMIT and ROLLBACK, the CREATE statements, GET
// SUBCOLLECTION, CLEAR COLLECTION, the SHOW statements and
// IS_SUCH_TEMPLATE, with every refusal they report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "exec/arrays.h"
#include "exec/builtin_frame.h"
#include "exec/values.h"
#include "memory/heaps.h"
#include "memory/str_blocks.h"
#include "store/collections/collection.h"
#include "store/collections/connections.h"
#include "store/query/query_parser.h"
#include "tests/exec/array_test_util.h"
#include "tests/exec/object_test_util.h"
#include "tests/fd_capture.h"
#include "tests/store/object_test_util.h"
#include "tests/store/store_test_util.h"

namespace {

using zav::Variant;

zav::StoreText Text(const std::string& s) { return zav::StoreText{s.c_str(), s.size()}; }

std::vector<std::string>* g_Messages = nullptr;

int64_t Capture(zav::TExprParser*, const char* message) {
  if (g_Messages != nullptr) g_Messages->push_back(message);
  return 3;
}

using Messages = std::vector<std::string>;

constexpr const char* kReadOnly = "Read-only store (corvane_file_ro): write statement refused";
constexpr const char* kSecondStart =
    "START TRANSACTION refused: a transaction is already open (end it with COMMIT or ROLLBACK)";
constexpr const char* kNoOutput = "SHOW TEMPLATE / IS_SUCH_TEMPLATE: output variable missing (TO &var)";

class StoreStatementTest : public zav_test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    zav::inScriptTxn = 0;
    zav::scriptTxnExplicit = 0;
    g_Messages = &messages_;
    for (uint64_t i = 0; i < kCells; ++i) table_[i] = reinterpret_cast<uint64_t>(&cells_[i]);
    Open(0);
  }
  // Opens the test's store (read-only: 1) as the current connection, with
  // a parser that reports into messages_.
  void Open(int64_t readOnly) {
    const std::string path = Path("q.ulm");
    const std::string log = Path("store.log");
    (void)zav_test::Capture(1, [&] { handle_ = zav::OpenWithBusyWait(Text(path), Text(""), Text(log), readOnly); });
    ASSERT_NE(handle_, 0);
    store_ = zav::curConnection->store;
    parser_ = zav::NewQueryParser();
    ASSERT_NE(parser_, nullptr);
    parser_->errorHook = &Capture;
    zav::curConnection->queryParser = parser_;
  }
  // The store closed and opened again read-only.
  void ReopenReadOnly() {
    (void)zav_test::Capture(1, [&] { zav::CorvClose(handle_); });
    zav::curConnection = nullptr;
    Open(1);
    ASSERT_EQ(store_->ReadOnly, 1);
  }
  void TearDown() override {
    zav::TCollection* c = zav::curConnection != nullptr ? zav::curConnection->collection : nullptr;
    if (c != nullptr) {
      c->CloseHandles();
      if (c->trans != nullptr) (void)c->Rollback();
    }
    zav::inScriptTxn = 0;
    for (Variant& v : cells_) (void)ClearVariant(&v);
    g_Messages = nullptr;
    if (zav::ConnectionFromHandle(handle_) != nullptr) (void)zav_test::Capture(1, [&] { zav::CorvClose(handle_); });
    zav::curConnection = nullptr;
    StoreTest::TearDown();
  }
  // Runs the text; what it printed to standard output.
  std::string Run(const std::string& text) {
    messages_.clear();
    return zav_test::Capture(1, [&] { (void)zav::RunQueryStatement(text.c_str(), text.size(), 0, table_, kCells); });
  }
  void Database() {
    EXPECT_EQ(Run("CREATE DATABASE;"), "");
    EXPECT_EQ(messages_, Messages{});
  }
  zav::TCollection* Own() const { return zav::curConnection->collection; }
  // Cell i of the variable as text ("#n" for an int cell).
  std::string CellText(const Variant* v) const {
    if (v == nullptr) return "?";
    if (v->type == zav::kTypeInt) return "#" + std::to_string(static_cast<int64_t>(v->value));
    if (v->type == zav::kTypeString)
      return v->value2 == 0 ? "" : std::string(reinterpret_cast<const char*>(v->value2), v->value);
    return "type " + std::to_string(v->type);
  }
  std::vector<std::string> Cells(uint64_t k) {
    std::vector<std::string> all;
    Variant* v = &cells_[k - 1];
    if (v->type != zav::kTypeArray) return {CellText(v)};
    const zav::VarrayHeader* h = array_test::HeaderOf(v);
    for (uint64_t i = 0; h != nullptr && i < h->ArrNum; ++i) all.push_back(CellText(array_test::GetCell(v, {i})));
    return all;
  }
  // The names SHOW COLLECTIONS lists, without their list numbers.
  std::vector<std::string> Collections() {
    (void)ClearVariant(&cells_[kCells - 1]);
    EXPECT_EQ(Run("SHOW COLLECTIONS TO &8;"), "");
    std::vector<std::string> names;
    const std::vector<std::string> all = Cells(kCells);
    for (uint64_t i = 0; i + 1 < all.size(); i += 2) names.push_back(all[i]);
    return names;
  }

  static constexpr uint64_t kCells = 8;
  object_test::Executive e;
  zav::ConnectionHandle handle_ = 0;
  zav::TUlmarHL* store_ = nullptr;
  zav::TQueryParser* parser_ = nullptr;
  Messages messages_;
  Variant cells_[kCells] = {};
  uint64_t table_[kCells] = {};
};

// ---- Transactions ------------------------------------------------------------------

TEST_F(StoreStatementTest, StartGivesTheConnectionANewCollectionWhoseTransactionCommitEnds) {
  Database();
  zav::TCollection* before = Own();
  EXPECT_EQ(Run("START TRANSACTION;"), "");
  EXPECT_EQ(messages_, Messages{});
  EXPECT_EQ(zav::inScriptTxn, 1);
  ASSERT_NE(Own(), nullptr);
  EXPECT_NE(Own(), before);
  EXPECT_NE(Own()->trans, nullptr);
  // The start's statement is gone: nothing points at it any more.
  EXPECT_EQ(Own()->statement, nullptr);
  zav::TransactionRecord* open = Own()->trans;
  EXPECT_EQ(Run("CREATE COLLECTION a; CREATE COLLECTION b;"), "");
  EXPECT_EQ(messages_, Messages{});
  // Neither creation committed: both are in the one transaction.
  EXPECT_EQ(Own()->trans, open);
  EXPECT_EQ(Run("COMMIT;"), "");
  EXPECT_EQ(zav::inScriptTxn, 0);
  EXPECT_EQ(Own()->trans, nullptr);
  EXPECT_EQ(Collections(), (std::vector<std::string>{"b", "a"}));
}

TEST_F(StoreStatementTest, RollbackUndoesWhatTheTransactionMade) {
  Database();
  EXPECT_EQ(Run("CREATE COLLECTION kept;"), "");
  EXPECT_EQ(Run("START TRANSACTION; CREATE COLLECTION gone;"), "");
  EXPECT_EQ(Collections(), (std::vector<std::string>{"gone", "kept"}));
  EXPECT_EQ(Run("ROLLBACK;"), "");
  EXPECT_EQ(messages_, Messages{});
  EXPECT_EQ(zav::inScriptTxn, 0);
  EXPECT_EQ(Own()->trans, nullptr);
  EXPECT_EQ(Collections(), (std::vector<std::string>{"kept"}));
}

TEST_F(StoreStatementTest, ASecondStartIsRefusedAndLeavesTheOpenTransactionAsItIs) {
  Database();
  EXPECT_EQ(Run("START TRANSACTION; CREATE COLLECTION inside;"), "");
  zav::TCollection* own = Own();
  zav::TransactionRecord* open = own->trans;
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(Run("START TRANSACTION;"), "");
  EXPECT_EQ(messages_, Messages{kSecondStart});
  EXPECT_EQ(Own(), own);
  EXPECT_EQ(own->trans, open);
  EXPECT_EQ(zav::inScriptTxn, 1);
  // The transaction is still the one its ROLLBACK ends.
  EXPECT_EQ(Run("ROLLBACK;"), "");
  EXPECT_EQ(zav::inScriptTxn, 0);
  EXPECT_EQ(Collections(), (std::vector<std::string>{}));
}

TEST_F(StoreStatementTest, CommitAndRollbackOutsideATransactionDoNothing) {
  Database();
  EXPECT_EQ(Run("START TRANSACTION; CREATE COLLECTION a; COMMIT;"), "");
  zav::TCollection* own = Own();
  EXPECT_EQ(Run("COMMIT; ROLLBACK;"), "");
  EXPECT_EQ(messages_, Messages{});
  EXPECT_EQ(Own(), own);
  EXPECT_EQ(zav::inScriptTxn, 0);
  EXPECT_EQ(Collections(), (std::vector<std::string>{"a"}));
}

TEST_F(StoreStatementTest, AStartThatFailsLeavesNoTransactionOpen) {
  zav::TUlmarHL* kept = zav::curConnection->store;
  zav::curConnection->store = nullptr;
  const std::string out = Run("START TRANSACTION;");
  zav::curConnection->store = kept;
  EXPECT_EQ(out, "Couldn't open db\n");
  EXPECT_EQ(zav::inScriptTxn, 0);
  // So a statement after it runs on its own again.
  Database();
  EXPECT_EQ(Run("CREATE COLLECTION a;"), "");
  EXPECT_EQ(Own()->trans, nullptr);
}

// A commit the store cannot write (every write to the file fails, as on a
// disk that gives errors) is the COMMIT's error as well as the collection
// layer's printed line, so that an ERR_OUT or a script's error handler
// never takes it for success; the transaction is over all the same. Once
// the file can be written again, commits go on.
TEST_F(StoreStatementTest, ACommitTheFileRefusesIsTheCommitsError) {
  Database();
  EXPECT_EQ(Run("CREATE COLLECTION kept;"), "");
  const std::string refused = "Couldn't commit transaction: ";
  std::string out;
  zav_test::WithFileLimit(zav::kStorePageBytes,
                          [&] { out = Run("START TRANSACTION; CREATE COLLECTION inside; COMMIT;"); });
  EXPECT_NE(out.find(refused), std::string::npos) << out;
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].rfind(refused, 0), 0u) << messages_[0];
  EXPECT_EQ(zav::inScriptTxn, 0);
  EXPECT_EQ(Own()->trans, nullptr);
  EXPECT_EQ(Run("START TRANSACTION; CREATE COLLECTION later; COMMIT;"), "");
  EXPECT_EQ(messages_, Messages{});
  const std::vector<std::string> names = Collections();
  EXPECT_NE(std::find(names.begin(), names.end(), "later"), names.end());
}

// A collection whose registry row cannot be written (the file may grow no
// further, as on a full disk) is not made, and its creation says so
// rather than nothing, so that a script does not commit a transaction
// that lacks it.
TEST_F(StoreStatementTest, ACollectionTheFileCannotHoldIsNotMadeAndSaysSo) {
  Database();
  const auto size = static_cast<uint64_t>(std::filesystem::file_size(Path("q.ulm")));
  std::string out;
  std::string last;
  zav_test::WithFileLimit(size, [&] {
    for (int i = 0; i < 2000 && out.empty(); ++i) {
      last = "c" + std::to_string(i);
      out = Run("CREATE COLLECTION " + last + ";");
    }
  });
  EXPECT_EQ(out.rfind("Couldn't create collection: ", 0), 0u) << out;
  const std::vector<std::string> names = Collections();
  EXPECT_EQ(std::find(names.begin(), names.end(), last), names.end()) << last;
}

// ---- Read-only stores ----------------------------------------------------------------

TEST_F(StoreStatementTest, ChangingStatementsAreRefusedOnAReadOnlyStoreBeforeTheCollectionIsMade) {
  Database();
  EXPECT_EQ(Run("CREATE COLLECTION c;"), "");
  ReopenReadOnly();
  ASSERT_EQ(zav::curConnection->collection, nullptr);
  const char* const texts[] = {
      "CREATE DATABASE;",
      "CREATE COLLECTION c;",
      "CREATE TEMPLATE TItem, string, Title;",
      "CREATE REVISION 2, TItem, string, Title;",
      "CLEAR COLLECTION c;",
      "CREATE SUBCOLLECTION c.oid : 1.fld : Items;",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Run(text), "");
    EXPECT_EQ(messages_, Messages{kReadOnly});
    EXPECT_EQ(zav::curConnection->collection, nullptr);
  }
  // The store was not touched: the collection is there, and alone.
  EXPECT_EQ(Collections(), (std::vector<std::string>{"c"}));
}

TEST_F(StoreStatementTest, ReadingStatementsRunOnAReadOnlyStore) {
  Database();
  EXPECT_EQ(Run("CREATE COLLECTION c; CREATE COLLECTION d;"), "");
  ReopenReadOnly();
  EXPECT_EQ(Run("GET SUBCOLLECTION c CID_OUT @id;"), "");
  EXPECT_EQ(messages_, Messages{});
  EXPECT_NE(Own()->listId, 0);
  EXPECT_EQ(Collections(), (std::vector<std::string>{"d", "c"}));
  EXPECT_EQ(Run("IS_SUCH_TEMPLATE TCollection TO &1; SHOW TEMPLATES TO &2;"), "");
  EXPECT_EQ(messages_, Messages{});
  EXPECT_EQ(Cells(1), (std::vector<std::string>{"#1"}));
  EXPECT_EQ(Cells(2), (std::vector<std::string>{"TCollection", "#1"}));
}

// ---- Creation ----------------------------------------------------------------------------

TEST_F(StoreStatementTest, CreateTemplateAndRevisionDifferOnlyInTheRevisionFlag) {
  Database();
  EXPECT_EQ(Run("CREATE TEMPLATE TItem, string, Title;"), "");
  EXPECT_EQ(Own()->templateVersions, nullptr);
  EXPECT_EQ(Run("CREATE REVISION 2, TItem, string, Title, DWORD, Count;"), "");
  auto* v = static_cast<zav::TemplateVersion*>(Own()->templateVersions);
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v->name, "TItem");
  EXPECT_EQ(v->revision, 2u);
  EXPECT_EQ(Run("SHOW TEMPLATE TItem TO &1;"), "");
  EXPECT_EQ(Cells(1), (std::vector<std::string>{"string", "Title", "DWORD", "Count"}));
}

TEST_F(StoreStatementTest, ASecondCollectionOfOneNameIsRefusedByTheCollectionLayer) {
  Database();
  EXPECT_EQ(Run("CREATE COLLECTION a;"), "");
  EXPECT_EQ(Run("CREATE COLLECTION a;"), "Collection alreay exists\n");
  EXPECT_EQ(Own()->trans, nullptr);
  EXPECT_EQ(Collections(), (std::vector<std::string>{"a"}));
}

// ---- Subcollections and clearing -------------------------------------------------------------

TEST_F(StoreStatementTest, GetSubcollectionMakesTheListCurrentAndWritesItsNumber) {
  Database();
  EXPECT_EQ(Run("CREATE COLLECTION a; CREATE COLLECTION b;"), "");
  EXPECT_EQ(Run("SHOW COLLECTIONS TO &1;"), "");
  const std::vector<std::string> listed = Cells(1);
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(Run("GET SUBCOLLECTION a CID_OUT @id;"), "");
  EXPECT_EQ(messages_, Messages{});
  EXPECT_EQ("#" + std::to_string(Own()->listId), listed[3]);
  zav::QueryVariable* id = parser_->FindOrAddVariable("id");
  ASSERT_NE(id, nullptr);
  ASSERT_EQ(id->cell.type, zav::kTypeArray);
  ASSERT_GE(id->cell.count, 1u);
  const auto* element = reinterpret_cast<const zav::QueryCell*>(id->cell.value);
  EXPECT_EQ(element->type, zav::kTypeInt);
  EXPECT_EQ("#" + std::to_string(element->value), listed[3]);
  // No handle stays open on the list.
  EXPECT_EQ(Own()->listHandle, nullptr);
  EXPECT_EQ(Own()->ownerObject, nullptr);
}

TEST_F(StoreStatementTest, GetSubcollectionOfAnUnknownPathReportsTheCollectionLayersError) {
  Database();
  EXPECT_EQ(Run("CREATE COLLECTION a;"), "");
  struct Row {
    const char* text;
    Messages expected;
  };
  const Row rows[] = {
      {"GET SUBCOLLECTION a.oid : 1 CID_OUT @id;", {"Couldn't get the object with obj_id"}},
      {"GET SUBCOLLECTION a.obj : 1 CID_OUT @id;", {"Error in access string"}},
      // A collection that is not there is no error of the access string.
      {"GET SUBCOLLECTION nosuch CID_OUT @id;", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(Run(row.text), "");
    EXPECT_EQ(messages_, row.expected);
    // What the failed resolution opened is closed again.
    EXPECT_EQ(Own()->listHandle, nullptr);
    EXPECT_EQ(Own()->ownerList, nullptr);
    EXPECT_EQ(Own()->ownerObject, nullptr);
  }
}

// A collection of owner rows, each with a LIST field that holds no list
// yet.
class SubcollectionStatementTest : public StoreStatementTest {
 protected:
  void SetUp() override {
    StoreStatementTest::SetUp();
    Database();
    EXPECT_EQ(Run("CREATE COLLECTION owners; CREATE TEMPLATE TOwner, DWORD, n, LIST, Items;"), "");
    EXPECT_EQ(Run("GET SUBCOLLECTION owners;"), "");
    list_ = static_cast<uint64_t>(Own()->listId);
    ids_ = InsertRows(2);
    ASSERT_EQ(ids_.size(), 2u);
  }
  // Rows of TOwner in the owners' list, committed: their object ids.
  std::vector<uint32_t> InsertRows(uint64_t n) {
    std::vector<uint32_t> ids;
    zav::ListHandle* root = store_->OpenRoot(zav::RootId);
    zav::ListHandle* list = store_->OpenSubListHandle(root, list_, nullptr, 1);
    EXPECT_NE(list, nullptr);
    zav::TransactionRecord* tx = nullptr;
    int64_t number = 0;
    EXPECT_EQ(store_->StartTransaction(&tx, &number), 5);
    EXPECT_EQ(store_->BindHandle(list, tx), 5);
    zav::FieldMap* map = store_->NewFieldMapList(list, "TOwner", "n", nullptr);
    EXPECT_NE(map, nullptr);
    for (uint64_t i = 0; i < n; ++i) {
      zav_test::ObjectImage image(map);
      image.PutU32(0, static_cast<uint32_t>(i + 1));
      zav::ObjectCursor* row = nullptr;
      EXPECT_EQ(store_->InsertObjects(list, map, 1, image.Data(), 0, &row, nullptr, 0xFFFFFFFF), 5);
      if (row == nullptr) continue;
      ids.push_back(row->ObjNum);
      EXPECT_EQ(store_->FreeCursor(row), 5);
    }
    EXPECT_EQ(store_->FreeFieldMap(map), 5);
    const uint64_t before = store_->QueuedCommitCount();
    EXPECT_EQ(store_->CommitTransaction(tx), 5);
    EXPECT_EQ(store_->WaitCommitDone(before, store_->QueuedCommitCount()), 1);
    zav::CloseList(store_, list);
    (void)store_->CloseRootHandle(root);
    return ids;
  }
  std::string Path(uint32_t id) const { return "owners.oid : " + std::to_string(id) + ".fld : Items"; }
  // The integer element 0 of a named query variable; -2 when it has none.
  int64_t Element0(const char* name) {
    zav::QueryVariable* v = parser_->FindOrAddVariable(name);
    if (v == nullptr || v->cell.type != zav::kTypeArray || v->cell.count == 0) return -2;
    return static_cast<int64_t>(reinterpret_cast<const zav::QueryCell*>(v->cell.value)->value);
  }

  uint64_t list_ = 0;
  std::vector<uint32_t> ids_;
};

TEST_F(SubcollectionStatementTest, CreateGivesARowsListFieldItsListAndGetFindsIt) {
  EXPECT_EQ(Run("GET SUBCOLLECTION " + Path(ids_[0]) + " CID_OUT @before;"), "");
  EXPECT_EQ(messages_, Messages{});
  // The field holds no list yet.
  EXPECT_EQ(Element0("before"), -1);
  EXPECT_EQ(Run("CREATE SUBCOLLECTION " + Path(ids_[0]) + " CID_OUT @made;"), "");
  EXPECT_EQ(messages_, Messages{});
  const int64_t made = Element0("made");
  EXPECT_GT(made, 0);
  EXPECT_EQ(Own()->listId, made);
  // Committed by the statement: nothing is left open, and the list is
  // there for the next statement.
  EXPECT_EQ(Own()->trans, nullptr);
  EXPECT_EQ(Own()->listHandle, nullptr);
  EXPECT_EQ(Run("GET SUBCOLLECTION " + Path(ids_[0]) + " CID_OUT @after;"), "");
  EXPECT_EQ(Element0("after"), made);
  // The other row's field is untouched.
  EXPECT_EQ(Run("GET SUBCOLLECTION " + Path(ids_[1]) + " CID_OUT @other;"), "");
  EXPECT_EQ(Element0("other"), -1);
  // And the store takes further statements.
  EXPECT_EQ(Run("CREATE COLLECTION later;"), "");
  EXPECT_EQ(Collections(), (std::vector<std::string>{"later", "owners"}));
}

TEST_F(SubcollectionStatementTest, AKeyTextKeysTheNewListAndAnyOtherKeyIsRefusedSilently) {
  const std::string key = "the key";
  (void)ClearVariant(&cells_[0]);
  cells_[0].type = zav::kTypeString;
  cells_[0].value = key.size();
  cells_[0].value2 = reinterpret_cast<uint64_t>(key.c_str());
  cells_[1].type = zav::kTypeInt;
  cells_[1].value = 7;
  EXPECT_EQ(Run("CREATE SUBCOLLECTION " + Path(ids_[1]) + " KEY &2 CID_OUT @none;"), "");
  EXPECT_EQ(messages_, Messages{});
  EXPECT_EQ(Element0("none"), -2);
  EXPECT_EQ(Run("CREATE SUBCOLLECTION " + Path(ids_[1]) + " KEY &1 CID_OUT @keyed;"), "");
  EXPECT_EQ(messages_, Messages{});
  EXPECT_GT(Element0("keyed"), 0);
  // The text is the test's own: the cell gives it back unreleased.
  cells_[0] = Variant{};
}

TEST_F(SubcollectionStatementTest, APathThatDoesNotResolveCreatesNothing) {
  EXPECT_EQ(Run("CREATE SUBCOLLECTION owners.obj : 1 CID_OUT @x;"), "");
  EXPECT_EQ(messages_, Messages{"Error in access string"});
  EXPECT_EQ(Element0("x"), -2);
  EXPECT_EQ(Own()->ownerObject, nullptr);
  EXPECT_EQ(Own()->ownerList, nullptr);
}

TEST(ClearCollectionErrors, EveryStatusHasItsText) {
  struct Row {
    int32_t status;
    const char* text;
  };
  const Row rows[] = {
      {26, "Clear collection error: object handles are open on the list"},
      {33, "Clear collection error: another handle holds the list"},
      {40, "Clear collection error: 40"},
      {-3, "Clear collection error: -3"},
      {0, "Clear collection error: 0"},
  };
  for (const Row& row : rows) {
    char buffer[64];
    EXPECT_STREQ(zav::ClearCollectionErrorText(row.status, buffer, sizeof buffer), row.text);
  }
}

// ---- Listings ----------------------------------------------------------------------------

TEST_F(StoreStatementTest, ShowStatementsWriteIntoTheirTarget) {
  Database();
  EXPECT_EQ(Run("CREATE COLLECTION a; CREATE TEMPLATE TItem, string, Title;"), "");
  EXPECT_EQ(Run("SHOW TEMPLATES TO &1; SHOW COLLECTIONS TO &2;"), "");
  EXPECT_EQ(messages_, Messages{});
  EXPECT_EQ(Cells(1), (std::vector<std::string>{"TCollection", "#1", "TItem", "#2"}));
  ASSERT_EQ(Cells(2).size(), 2u);
  EXPECT_EQ(Cells(2)[0], "a");
  // IS_SUCH_TEMPLATE asks whether it exists, SHOW TEMPLATE for its fields.
  EXPECT_EQ(Run("IS_SUCH_TEMPLATE TItem TO &3; IS_SUCH_TEMPLATE TNone TO &4; SHOW TEMPLATE TItem TO &5;"), "");
  EXPECT_EQ(Cells(3), (std::vector<std::string>{"#1"}));
  EXPECT_EQ(Cells(4), (std::vector<std::string>{"#0"}));
  EXPECT_EQ(Cells(5), (std::vector<std::string>{"string", "Title"}));
}

TEST_F(StoreStatementTest, RefusalsOfTheShowStatements) {
  Database();
  struct Row {
    const char* text;
    Messages expected;
  };
  const Row rows[] = {
      // The parser refuses the list, and the statement its target.
      {"SHOW TEMPLATES TO &1, &2;", {"Unexpected '&'", "Incorrect corvane syntax, ShowTemp"}},
      {"SHOW TEMPLATES TO @v;", {"Incorrect corvane syntax, ShowTemp"}},
      {"SHOW TEMPLATE TItem;", {kNoOutput}},
      {"IS_SUCH_TEMPLATE TItem;", {kNoOutput}},
      {"SHOW TEMPLATE TItem TO @v;", {kNoOutput}},
      // An argument the block did not pass has nowhere to go: nothing is
      // written and nothing said.
      {"SHOW TEMPLATE TItem TO &9;", {}},
      {"SHOW COLLECTIONS TO &9;", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(Run(row.text), "");
    EXPECT_EQ(messages_, row.expected);
  }
}

// ---- Statements read once and run again -------------------------------------------

// What one run of a text gives: its output, its reports and every cell.
struct RunResult {
  std::string out;
  Messages messages;
  std::vector<std::vector<std::string>> cells;
  bool operator==(const RunResult&) const = default;
};

class KeptStatementTest : public StoreStatementTest {
 protected:
  // Each text runs from one place, as a compiled block's text does. A text
  // read but not yet kept is remembered in the slot its address picks, so
  // the sites are laid out here, not where the heap happens to put them:
  // the k-th at k strides of 33 words, which gives each of the first 16 a
  // slot of its own whatever the build.
  struct SiteText {
    std::string text;
    const char* at;
    uint64_t size() const { return text.size(); }
    const char* c_str() const { return at; }
  };
  static constexpr uint64_t kSiteStride = 33 * 8;
  const SiteText& Site(const std::string& text) {
    for (const SiteText& t : sites_)
      if (t.text == text) return t;
    const uint64_t k = sites_.size();
    EXPECT_LT(text.size(), kSiteStride);
    EXPECT_LT((k + 1) * kSiteStride, sizeof place_);
    char* at = place_ + k * kSiteStride;
    std::memcpy(at, text.data(), text.size());
    at[text.size()] = 0;
    return sites_.emplace_back(SiteText{text, at});
  }
  RunResult RunAll(const std::string& text) {
    RunResult r;
    for (uint64_t k = 1; k <= kCells; ++k) (void)ClearVariant(&cells_[k - 1]);
    const SiteText& site = Site(text);
    messages_.clear();
    r.out = zav_test::Capture(1, [&] { (void)zav::RunQueryStatement(site.c_str(), site.size(), 0, table_, kCells); });
    r.messages = messages_;
    for (uint64_t k = 1; k <= kCells; ++k) r.cells.push_back(Cells(k));
    return r;
  }
  // The text's run on a parser that never read it.
  RunResult RunFresh(const std::string& text) {
    zav::TQueryParser* own = parser_;
    zav::TQueryParser* fresh = zav::NewQueryParser();
    fresh->errorHook = &Capture;
    zav::curConnection->queryParser = fresh;
    RunResult r = RunAll(text);
    EXPECT_EQ(zav::KeptStatementCount(fresh), 0u);
    zav::TQueryParser::Destroy(fresh);
    zav::curConnection->queryParser = own;
    return r;
  }
  std::deque<SiteText> sites_;
  alignas(64) char place_[64 * kSiteStride] = {};
};

TEST_F(KeptStatementTest, OnlyATextOfOnePlainStatementReadWithoutAReportIsKept) {
  Database();
  EXPECT_EQ(Run("CREATE COLLECTION people;"), "");
  struct Row {
    const char* text;
    bool kept;
  };
  const Row rows[] = {
      {"SELECT a FROM people TO &1;", true},
      {"  SELECT a\n FROM people\n\n TO &2 ;\n\n", true},
      {"COMMIT;", true},
      {"ROLLBACK;", true},
      {"DELETE FROM people WHERE obj_id = 5;", true},
      {"SELECT a FROM people WHERE obj_id = &3 AND a < 4 OR a >= &4 TO &1;", true},
      {"UPDATE people SET a = &3 WHERE a != 2 NO_TRANS;", true},
      {"SELECT a FROM (people) TO &1;", false},               // a bracket group
      {"SELECT a FROM people TO &1; SELECT a FROM people TO &2;", false},
      {"SELECT a FROM people TO &1", false},                  // never ended
      {"SELECT a FROM people TO &1; SELECT", false},          // one left open
      {"SELECT a FROM people TO &1; WAIT_FOR_END", false},    // a mode left behind
      {"SELECT a FROM people TO &1; nonsense", false},        // a report after it
      {"SELECT a FROM people TO &1 &2;", false},              // a report before its end
      {"SELECT a FROM @named TO &1;", false},                 // a named variable
      {"SHOW COLLECTIONS TO &5;", false},                     // a kind read every time
      {"SELECT a FROM nowhere TO &3;", true},                 // refused only when it runs
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const uint64_t before = zav::KeptStatementCount(parser_);
    // The first run only notes the text; the second keeps its reading,
    // which the third runs.
    const RunResult first = RunAll(row.text);
    EXPECT_EQ(zav::KeptStatementCount(parser_), before);
    for (int run = 2; run <= 3; ++run) {
      SCOPED_TRACE(run);
      EXPECT_EQ(RunAll(row.text), first);
      EXPECT_EQ(zav::KeptStatementCount(parser_), before + (row.kept ? 1 : 0));
    }
  }
  // The same text from another place is not taken for a second run: two
  // places 128 bytes apart, which note their texts in one slot.
  const std::string moved = "SELECT a FROM people TO &6;";
  alignas(8) char places[256] = {};
  moved.copy(places, moved.size());
  moved.copy(places + 128, moved.size());
  auto runAt = [&](const char* at) {
    (void)zav_test::Capture(1, [&] { (void)zav::RunQueryStatement(at, moved.size(), 0, table_, kCells); });
  };
  const uint64_t before = zav::KeptStatementCount(parser_);
  for (const char* at : {places, places + 128, places}) {
    runAt(at);
    EXPECT_EQ(zav::KeptStatementCount(parser_), before);
  }
  runAt(places);
  EXPECT_EQ(zav::KeptStatementCount(parser_), before + 1);
}

TEST_F(KeptStatementTest, AKeptStatementRunsAsAFreshReadingWhateverChangedBetweenItsRuns) {
  Database();
  const std::string select = "SELECT a FROM people TO &1 ERR_OUT &4;";
  const std::string twin = "SELECT a FROM people TO &2 ERR_OUT &4;";
  const std::string bad = "SELECT a\nFROM nobody\nTO &1;";
  const std::string where = "SELECT a FROM people WHERE obj_id = 1 OR Name = 'x' TO &3 ERR_OUT &4;";
  const std::string texts[] = {select, twin, bad, where};
  // Each step changes what the statements find; after each, every text's
  // run (kept after the first step) gives what a fresh reading gives.
  const char* steps[] = {
      "",
      "CREATE COLLECTION people;",
      "CREATE TEMPLATE TItem, string, Name;",
      "CLEAR COLLECTION people;",
      "START TRANSACTION;",
      "CREATE COLLECTION nobody;",
      "ROLLBACK;",
  };
  bool differs = false;
  RunResult last;
  for (const char* step : steps) {
    SCOPED_TRACE(step);
    EXPECT_EQ(RunAll(step).out, "");
    for (const std::string& text : texts) {
      SCOPED_TRACE(text);
      const RunResult fresh = RunFresh(text);
      // Twice: the first step's second run keeps the reading.
      const RunResult kept = RunAll(text);
      EXPECT_EQ(kept, fresh);
      EXPECT_EQ(RunAll(text), fresh);
      if (text == select && !last.cells.empty() && !(kept == last)) differs = true;
      if (text == select) last = kept;
    }
  }
  // The four texts; each step ran once.
  EXPECT_EQ(zav::KeptStatementCount(parser_), 4u);
  // The steps did change what the select gives.
  EXPECT_TRUE(differs);
}

TEST_F(KeptStatementTest, ABlockThatLeavesAModeForTheNextBlockIsReadEveryTime) {
  Database();
  EXPECT_EQ(Run("CREATE COLLECTION people;"), "");
  const std::string leaves = "SELECT a FROM people TO &1; WAIT_FOR_END";
  const std::string plain = "SELECT a FROM people TO &2;";
  for (int round = 1; round <= 4; ++round) {
    SCOPED_TRACE(round);
    (void)RunAll(leaves);
    EXPECT_EQ(parser_->txnMode, 1u);
    // The plain statement runs in the mode and ends it.
    (void)RunAll(plain);
    EXPECT_EQ(parser_->txnMode, 0u);
  }
  // Neither is kept: the first starts in no mode but leaves one, and the
  // second always starts in the one left to it.
  EXPECT_EQ(zav::KeptStatementCount(parser_), 0u);
}

TEST_F(KeptStatementTest, TextsOfOneLengthKeepReadingsOfTheirOwn) {
  Database();
  // Each refusal goes to the variable its own text names.
  parser_->errorHook = &zav::ReportQueryError;
  const RunResult one = RunAll("SELECT a FROM nowhere ERR_OUT &1;");
  const RunResult two = RunAll("SELECT a FROM nowhere ERR_OUT &2;");
  for (int run = 2; run <= 3; ++run) {
    EXPECT_EQ(RunAll("SELECT a FROM nowhere ERR_OUT &1;"), one);
    EXPECT_EQ(RunAll("SELECT a FROM nowhere ERR_OUT &2;"), two);
  }
  EXPECT_EQ(zav::KeptStatementCount(parser_), 2u);
  EXPECT_NE(one.cells[0], (std::vector<std::string>{"type 0"}));
  EXPECT_NE(one.cells, two.cells);
}


// ---- Texts that differ only in their literals -------------------------------------

// Member offsets of the record class: one variant cell each after the
// 40-byte object header.
constexpr uint64_t Member(uint64_t i) { return 40 + 24 * i; }

std::vector<std::vector<object_test::ClassPlan>> ItemClass() {
  object_test::ClassPlan c("Item", Member(2), {zav::kTypeVariant, zav::kTypeVariant});
  c.members.push_back({"Name", Member(0), "", 0, 1});
  c.members.push_back({"Size", Member(1), "", 0, 1});
  return {{c}};
}

// A store whose collection holds rows of Item: a name and a size each.
class LiteralShapeTest : public zav_test::StoreTest {
 protected:
  LiteralShapeTest() : e_(ItemClass()) {}
  void SetUp() override {
    StoreTest::SetUp();
    zav::inScriptTxn = 0;
    zav::scriptTxnExplicit = 0;
    g_Messages = &messages_;
    for (uint64_t i = 0; i < kCells; ++i) table_[i] = reinterpret_cast<uint64_t>(&cells_[i]);
    const std::string path = Path("l.ulm");
    const std::string log = Path("store.log");
    (void)zav_test::Capture(1, [&] { handle_ = zav::OpenWithBusyWait(Text(path), Text(""), Text(log), 0); });
    ASSERT_NE(handle_, 0);
    parser_ = zav::NewQueryParser();
    ASSERT_NE(parser_, nullptr);
    parser_->errorHook = &Capture;
    zav::curConnection->queryParser = parser_;
    ASSERT_EQ(Run("CREATE DATABASE;"), "");
    ASSERT_EQ(Run("CREATE COLLECTION things;"), "");
    ASSERT_EQ(Run("CREATE TEMPLATE Item, string, Name, DWORD, Size;"), "");
    const std::pair<const char*, int64_t> rows[] = {{"a", 10},  {"b", 20},   {"it's", 30}, {"say \"hi\"", 40},
                                                    {"c d", 50}, {"0", 60},  {"7", 70},    {"AND", 80},
                                                    {"c\\ d", 55}};
    for (const auto& [name, size] : rows) {
      ASSERT_EQ(InsertItem(name, size), "");
      ASSERT_EQ(messages_, Messages{});
    }
  }
  // Inserts a row of Item; what the insert printed.
  std::string InsertItem(const char* name, int64_t size) {
    Variant object = {zav::kTypeObject, e_.New(0, 1), 0};
    Variant* nameCell = reinterpret_cast<Variant*>(object.value + Member(0));
    *nameCell = {zav::kTypeString, 0, 0};
    BuiltinStoreString(reinterpret_cast<zav::StringSlot*>(&nameCell->value), name, std::strlen(name));
    (void)::AssignVariant(reinterpret_cast<Variant*>(object.value + Member(1)), &size, zav::kTypeInt, 0);
    cells_[kCells - 1] = object;
    const std::string out = Run("INSERT Item INTO things OBJECT &8;");
    (void)::ReleaseVarObj(&cells_[kCells - 1].value);
    cells_[kCells - 1] = Variant{};
    return out;
  }
  void TearDown() override {
    zav::TCollection* c = zav::curConnection != nullptr ? zav::curConnection->collection : nullptr;
    if (c != nullptr) {
      c->CloseHandles();
      if (c->trans != nullptr) (void)c->Rollback();
    }
    zav::inScriptTxn = 0;
    for (Variant& v : cells_) (void)ClearVariant(&v);
    g_Messages = nullptr;
    if (zav::ConnectionFromHandle(handle_) != nullptr) (void)zav_test::Capture(1, [&] { zav::CorvClose(handle_); });
    zav::curConnection = nullptr;
    StoreTest::TearDown();
  }
  std::string Run(const std::string& text) {
    messages_.clear();
    return zav_test::Capture(1, [&] { (void)zav::RunQueryStatement(text.c_str(), text.size(), 0, table_, kCells); });
  }
  // The rows cell 1 holds, as "name/size", and the text of cell 2.
  std::vector<std::string> Rows() {
    std::vector<std::string> all;
    Variant* v = &cells_[0];
    if (v->type == zav::kTypeArray) {
      const zav::VarrayHeader* h = array_test::HeaderOf(v);
      for (uint64_t i = 0; h != nullptr && i < h->ArrNum; ++i) {
        const Variant* row = array_test::GetCell(v, {i});
        if (row == nullptr || row->type != zav::kTypeObject || row->value == 0) {
          all.push_back("?");
          continue;
        }
        const auto* name = reinterpret_cast<const Variant*>(row->value + Member(0));
        const auto* size = reinterpret_cast<const Variant*>(row->value + Member(1));
        std::string text = name->type == zav::kTypeString && name->value2 != 0
                               ? std::string(reinterpret_cast<const char*>(name->value2), name->value)
                               : "";
        all.push_back(text + "/" + std::to_string(static_cast<int64_t>(size->value)));
      }
    }
    const Variant* e = &cells_[1];
    if (e->type == zav::kTypeString && e->value2 != 0)
      all.push_back("[" + std::string(reinterpret_cast<const char*>(e->value2), e->value) + "]");
    return all;
  }
  struct Result {
    std::string out;
    Messages messages;
    std::vector<std::string> rows;
    bool operator==(const Result&) const = default;
  };
  // Runs the text from a place of its own, as each of a generated script's
  // blocks runs from its own place, on the parser p.
  Result RunOn(zav::TQueryParser* p, const std::string& text) {
    (void)ClearVariant(&cells_[0]);
    (void)ClearVariant(&cells_[1]);
    places_.emplace_back(text);
    const std::string& at = places_.back();
    void* own = zav::curConnection->queryParser;
    zav::curConnection->queryParser = p;
    Result r;
    messages_.clear();
    r.out = zav_test::Capture(1, [&] { (void)zav::RunQueryStatement(at.c_str(), at.size(), 0, table_, kCells); });
    r.messages = messages_;
    r.rows = Rows();
    zav::curConnection->queryParser = own;
    return r;
  }
  // The text's run on a parser that never read any.
  Result RunFresh(const std::string& text) {
    zav::TQueryParser* fresh = zav::NewQueryParser();
    fresh->errorHook = &Capture;
    Result r = RunOn(fresh, text);
    zav::TQueryParser::Destroy(fresh);
    return r;
  }

  static constexpr uint64_t kCells = 8;
  object_test::Executive e_;
  zav::ConnectionHandle handle_ = 0;
  zav::TQueryParser* parser_ = nullptr;
  Messages messages_;
  Variant cells_[kCells] = {};
  uint64_t table_[kCells] = {};
  std::deque<std::string> places_;
};

// A DELETE whose deletions cannot all be written (the file may grow no
// further, as on a full disk, and the rows' deletion records need new
// pages) says so, as a refused save of UPDATE does, so that the script can
// roll its transaction back rather than commit half a DELETE; rolled back,
// every row is there.
TEST_F(LiteralShapeTest, ADeleteThatCannotWriteEveryDeletionSaysSo) {
  ASSERT_EQ(Run("START TRANSACTION;"), "");
  for (int64_t i = 0; i < 300; ++i) ASSERT_EQ(InsertItem("many", 1000 + i), "");
  ASSERT_EQ(Run("COMMIT;"), "");
  ASSERT_EQ(messages_, Messages{});
  const auto size = static_cast<uint64_t>(std::filesystem::file_size(Path("l.ulm")));
  std::string out;
  zav_test::WithFileLimit(size, [&] { out = Run("START TRANSACTION; DELETE FROM things WHERE Size gteq 1000;"); });
  EXPECT_EQ(messages_, Messages{"Error on deleting object"}) << out;
  EXPECT_EQ(Run("ROLLBACK;"), "");
  EXPECT_EQ(RunFresh("SELECT a FROM things WHERE Size gteq 1000 TO &1;").rows.size(), 300u);
}

// Texts of one shape, each run once from its place: from the second on the
// reading is kept by the shape, and every text gives what its own fresh
// reading gives. Texts that look alike but differ outside their literals,
// or whose literals are not plain, never share a reading.
TEST_F(LiteralShapeTest, TextsThatDifferOnlyInTheirLiteralsGiveWhatTheirOwnReadingsGive) {
  struct Group {
    std::vector<std::string> texts;
    uint64_t kept;  // readings kept: a shape's from its second text on
  };
  const Group groups[] = {
      {{"SELECT a FROM things WHERE obj_id = 1 TO &1;", "SELECT a FROM things WHERE obj_id = 2 TO &1;",
        "SELECT a FROM things WHERE obj_id = 5 TO &1;", "SELECT a FROM things WHERE obj_id = 8 TO &1;",
        "SELECT a FROM things WHERE obj_id = 0 TO &1;", "SELECT a FROM things WHERE obj_id = 9 TO &1;",
        "SELECT a FROM things WHERE obj_id = 123456789012345678 TO &1;"},
       1},
      {{"SELECT a FROM things WHERE Size > 30 AND Size != 70 TO &1;",
        "SELECT a FROM things WHERE Size > 10 AND Size != 40 TO &1;",
        "SELECT a FROM things WHERE Size > 55 AND Size != 1000 TO &1;",
        "SELECT a FROM things WHERE Size > 0 AND Size != 0 TO &1;"},
       1},
      {{"SELECT a FROM things WHERE Name = 'a' OR Name = 'b' TO &1;",
        "SELECT a FROM things WHERE Name = 'c d' OR Name = '7' TO &1;",
        "SELECT a FROM things WHERE Name = 'AND' OR Name = 'OR' TO &1;",
        "SELECT a FROM things WHERE Name = 'x' OR Name = '0' TO &1;"},
       1},
      {{"SELECT a FROM things WHERE Name = \"b\" OR Size = 60 TO &1 ERR_OUT &2;",
        "SELECT a FROM things WHERE Name = \"say\" OR Size = 70 TO &1 ERR_OUT &2;",
        "SELECT a FROM things WHERE Name = \"a\" OR Size = 80 TO &1 ERR_OUT &2;"},
       1},
      {{"UPDATE things SET Size = 11 WHERE obj_id = 99;", "UPDATE things SET Size = 12 WHERE obj_id = 98;",
        "UPDATE things SET Name = 'n' WHERE obj_id = 97;"},
       1},  // the third sets another field: a shape of its own
      // A number against a text: the kinds differ, so do the shapes.
      {{"SELECT a FROM things WHERE Name = '7' TO &1;", "SELECT a FROM things WHERE Name = 7 TO &1;",
        "SELECT a FROM things WHERE Name = '8' TO &1;", "SELECT a FROM things WHERE Name = 8 TO &1;"},
       2},
      // Signs, points, exponents, leading zeros, other bases and numbers past
      // 64 bits are part of the shape.
      {{"SELECT a FROM things WHERE obj_id = -3 TO &1;", "SELECT a FROM things WHERE obj_id = -4 TO &1;",
        "SELECT a FROM things WHERE obj_id = 2.0 TO &1;", "SELECT a FROM things WHERE obj_id = 3.0 TO &1;",
        "SELECT a FROM things WHERE obj_id = 1e1 TO &1;", "SELECT a FROM things WHERE obj_id = 2e0 TO &1;",
        "SELECT a FROM things WHERE obj_id = 03 TO &1;", "SELECT a FROM things WHERE obj_id = 04 TO &1;",
        "SELECT a FROM things WHERE obj_id = 010 TO &1;", "SELECT a FROM things WHERE obj_id = 011 TO &1;",
        "SELECT a FROM things WHERE obj_id = 0x4 TO &1;", "SELECT a FROM things WHERE obj_id = 0x5 TO &1;",
        "SELECT a FROM things WHERE obj_id = 99999999999999999999 TO &1;",
        "SELECT a FROM things WHERE obj_id = 99999999999999999998 TO &1;"},
       0},
      // An escaped quote, or the other quote inside a string: read every time.
      {{"SELECT a FROM things WHERE Name = 'it\\'s' TO &1;", "SELECT a FROM things WHERE Name = 'it\\'t' TO &1;",
        "SELECT a FROM things WHERE Name = \"it's\" TO &1;", "SELECT a FROM things WHERE Name = \"it'd\" TO &1;",
        "SELECT a FROM things WHERE Name = 'say \"hi\"' TO &1;",
        "SELECT a FROM things WHERE Name = 'say \"ho\"' TO &1;", "SELECT a FROM things WHERE Name = '' TO &1;",
        "SELECT a FROM things WHERE Name = '' TO &1;",
        // ... nor take a kept shape's place.
        "SELECT a FROM things WHERE Name = 'it\\'s' OR Name = 'b' TO &1;",
        "SELECT a FROM things WHERE Name = 'say \"hi\"' OR Name = '0' TO &1;",
        "SELECT a FROM things WHERE Name = '' OR Name = 'b' TO &1;",
        "SELECT a FROM things WHERE Name = 'c\\ d' OR Name = 'b' TO &1;"},
       0},
      // A literal where a name or a word stands is refused as it is read:
      // nothing is kept.
      {{"SELECT a FROM things WHERE 20 = Size TO &1;", "SELECT a FROM things WHERE 50 = Size TO &1;",
        "SELECT a FROM things WHERE 60 = Size TO &1;"},
       0},
      {{"SELECT 1 FROM things TO &1;", "SELECT 2 FROM things TO &1;", "SELECT 3 FROM things TO &1;"}, 0},
      {{"SELECT a FROM 'things' TO &1;", "SELECT a FROM 'thing' TO &1;", "SELECT a FROM 'nothing' TO &1;"}, 0},
      {{"SELECT a FROM things WHERE Size = 20 ORDER BY 1 TO &1;",
        "SELECT a FROM things WHERE Size = 30 ORDER BY 2 TO &1;",
        "SELECT a FROM things WHERE Size = 40 ORDER BY 3 TO &1;"},
       0},
      // A number the reading holds in no node of its own.
      {{"SELECT a FROM things WHERE Size = 10 TO &1 DEPTH = 1;", "SELECT a FROM things WHERE Size = 10 TO &1 DEPTH = 2;",
        "SELECT a FROM things WHERE Size = 10 TO &1 DEPTH = 3;"},
       0},
      // Refused when run: the report names the line of the ";" every time.
      {{"SELECT a\n FROM nowhere\n WHERE Size = 10\n TO &1;", "SELECT a\n FROM nowhere\n WHERE Size = 20\n TO &1;",
        "SELECT a\n FROM nowhere\n WHERE Size = 30\n TO &1;"},
       1},
  };
  for (const Group& group : groups) {
    const uint64_t before = zav::KeptStatementCount(parser_);
    for (const std::string& text : group.texts) {
      SCOPED_TRACE(text);
      const Result fresh = RunFresh(text);
      EXPECT_EQ(RunOn(parser_, text), fresh);
    }
    EXPECT_EQ(zav::KeptStatementCount(parser_), before + group.kept) << group.texts[0];
  }
}

// What the kept reading's literals become: each run's own, whatever the
// kept text held there (a text of the same shape whose rows differ in
// every result).
TEST_F(LiteralShapeTest, EachRunOfASharedShapeFindsWhatItsOwnLiteralsName) {
  const std::pair<std::string, std::vector<std::string>> runs[] = {
      {"SELECT a FROM things WHERE obj_id = 1 OR Name = 'b' TO &1;", {"a/10"}},
      {"SELECT a FROM things WHERE obj_id = 2 OR Name = 'b' TO &1;", {"b/20"}},
      {"SELECT a FROM things WHERE obj_id = 3 OR Name = 'b' TO &1;", {"it's/30"}},
      {"SELECT a FROM things WHERE obj_id = 4 OR Name = 'b' TO &1;", {"say \"hi\"/40"}},
      {"SELECT a FROM things WHERE obj_id = 12 OR Name = 'b' TO &1;", {}},
      {"SELECT a FROM things WHERE Size = 50 OR Name = 'a' TO &1;", {"a/10", "c d/50"}},
      {"SELECT a FROM things WHERE Size = 60 OR Name = 'AND' TO &1;", {"0/60", "AND/80"}},
      {"SELECT a FROM things WHERE Size = 5 OR Name = 'c d' TO &1;", {"c d/50"}},
      {"SELECT a FROM things WHERE Size = 70 OR Name = 'nobody' TO &1;", {"7/70"}},
  };
  // (The rows' inserts ran from one place: their reading is kept.)
  const uint64_t before = zav::KeptStatementCount(parser_);
  for (const auto& [text, rows] : runs) {
    SCOPED_TRACE(text);
    const Result r = RunOn(parser_, text);
    EXPECT_EQ(r.rows, rows);
    EXPECT_EQ(r.messages, Messages{});
  }
  // Two shapes, each kept once.
  EXPECT_EQ(zav::KeptStatementCount(parser_), before + 2);
}

// A replay copies its reading onto run memory that is not cleared first:
// whatever that memory held before, each run finds what a fresh reading
// of its text finds. The run memory's room is filled with other bytes
// before every run.
TEST_F(LiteralShapeTest, AReplayOnRunMemoryThatHoldsOtherBytesFindsWhatAFreshReadingFinds) {
  const std::pair<std::string, std::vector<std::string>> runs[] = {
      {"SELECT a FROM things WHERE obj_id = 1 OR Name = 'b' TO &1;", {"a/10"}},
      {"SELECT a FROM things WHERE obj_id = 3 OR Name = 'b' TO &1;", {"it's/30"}},
      {"SELECT a FROM things WHERE obj_id = 12 OR Name = 'b' TO &1;", {}},
      {"SELECT a FROM things WHERE Size = 60 OR Name = 'AND' TO &1;", {"0/60", "AND/80"}},
      {"SELECT a FROM things WHERE Size = 70 OR Name = 'nobody' TO &1;", {"7/70"}},
      {"SELECT a FROM things WHERE Size = 50 AND Name = 'c d' TO &1;", {"c d/50"}},
      {"SELECT a FROM things WHERE Size = 50 AND Name = 'a' TO &1;", {}},
      {"SELECT a FROM things WHERE obj_id = 2 TO &1;", {"b/20"}},
      {"SELECT a FROM things WHERE obj_id = 9 TO &1;", {"c\\ d/55"}},
  };
  for (int fill : {0x5a, 0xff, 0x01}) {
    SCOPED_TRACE(fill);
    for (const auto& [text, rows] : runs) {
      SCOPED_TRACE(text);
      zav::StrBlok* memory = parser_->stmtMemory;
      ASSERT_NE(memory, nullptr);
      ASSERT_EQ(memory->CurPage, reinterpret_cast<uint64_t>(memory));  // cleared after the last run
      std::memset(reinterpret_cast<char*>(memory) + 4096 - memory->FreeBytes, fill, memory->FreeBytes);
      const Result r = RunOn(parser_, text);
      EXPECT_EQ(r.rows, rows);
      EXPECT_EQ(r.messages, Messages{});
    }
  }
}

}  // namespace
