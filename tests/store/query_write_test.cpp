// The statements that write the store: INSERT and UPSERT, UPDATE and
// UPDATE_AS, DELETE, and the binary-data statements, run as statement
// texts on a connection to a store of the test's own, with every refusal
// they report; the inserts into several sources through sources that
// record what they were asked.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "exec/values.h"
#include "memory/heaps.h"
#include "store/collections/collection.h"
#include "store/collections/connections.h"
#include "store/query/query_parser.h"
#include "store/statements/query_sources.h"
#include "store/statements/query_write.h"
#include "tests/fd_capture.h"
#include "tests/store/store_test_util.h"

namespace {

using zav::Variant;
using Messages = std::vector<std::string>;

zav::StoreText Text(const std::string& s) { return zav::StoreText{s.c_str(), s.size()}; }

std::vector<std::string>* g_Messages = nullptr;

int64_t Capture(zav::TExprParser*, const char* message) {
  if (g_Messages != nullptr) g_Messages->push_back(message);
  return 3;
}

std::string NotDatabaseClass(const std::string& word, const std::string& name) {
  return word + ": the record class " + name +
         " is not a database class (no member has a db attribute): declare it in the attrib form, e.g. shared "
         "class attrib(db_col, <collection>) " +
         name + " { variant attrib(db, d_string) Name; }";
}

// A source that records the writes it is asked for and answers as told.
struct Call {
  std::string op;
  uint64_t id;
};

class RecordingSource : public zav::TQuerySource {
 public:
  int64_t InsertNew(const char* name, Variant*, uint64_t* id) override { return Take("new", name, id); }
  int64_t InsertWithId(const char* name, Variant*, uint64_t* id) override { return Take("with id", name, id); }
  int64_t UpsertWithId(const char* name, Variant*, uint64_t* id) override { return Take("upsert", name, id); }
  int64_t InsertSaveList(const char* name, Variant*, uint64_t* id) override { return Take("save list", name, id); }
  int64_t SetSd(uint64_t value) override {
    calls->push_back({"sd", value});
    return sdAnswer;
  }
  int64_t Commit() override {
    calls->push_back({"commit", 0});
    return 1;
  }
  int64_t CollectionId() override { return collectionId; }
  int64_t Take(const char* op, const char* name, uint64_t* id) {
    calls->push_back({std::string(op) + " " + name, *id});
    if (answer == 1 && *id == 0) *id = newId;
    return answer;
  }

  std::vector<Call>* calls = nullptr;
  int64_t answer = 1;
  int64_t sdAnswer = 1;
  uint64_t newId = 0;
  int64_t collectionId = 0;
};

bool operator==(const Call& a, const Call& b) { return a.op == b.op && a.id == b.id; }

class WriteStatementTest : public zav_test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    zav::inScriptTxn = 0;
    zav::scriptTxnExplicit = 0;
    g_Messages = &messages_;
    for (uint64_t i = 0; i < kCells; ++i) table_[i] = reinterpret_cast<uint64_t>(&cells_[i]);
    Open(0);
  }
  void Open(int64_t readOnly) {
    const std::string path = Path("w.ulm");
    const std::string log = Path("store.log");
    (void)zav_test::Capture(1, [&] { handle_ = zav::OpenWithBusyWait(Text(path), Text(""), Text(log), readOnly); });
    ASSERT_NE(handle_, 0);
    parser_ = zav::NewQueryParser();
    ASSERT_NE(parser_, nullptr);
    parser_->errorHook = &Capture;
    zav::curConnection->queryParser = parser_;
  }
  void ReopenReadOnly() {
    Close();
    Open(1);
    ASSERT_EQ(zav::curConnection->store->ReadOnly, 1);
  }
  void Close() {
    zav::TCollection* c = zav::curConnection != nullptr ? zav::curConnection->collection : nullptr;
    if (c != nullptr) {
      c->CloseHandles();
      if (c->trans != nullptr) (void)c->Rollback();
    }
    if (zav::ConnectionFromHandle(handle_) != nullptr) (void)zav_test::Capture(1, [&] { zav::CorvClose(handle_); });
    zav::curConnection = nullptr;
  }
  // A fresh database with a collection "b"; the node that names it.
  static zav::QueryNode NewDatabaseWithCollectionB(zav::TCollection* c) {
    zav::QueryNode name = {};
    name.kind = zav::QnName;
    name.value = reinterpret_cast<uint64_t>("b");
    (void)zav_test::Capture(1, [&] { EXPECT_EQ(c->CreateDatabase(0), 1); });
    (void)zav_test::Capture(1, [&] { EXPECT_EQ(c->CreateCollection(&name), 1); });
    return name;
  }
  void TearDown() override {
    Close();
    zav::inScriptTxn = 0;
    zav::storeErrorCode = 0;
    zav::LastStoreError = 0;
    g_Messages = nullptr;
    StoreTest::TearDown();
  }
  // Runs the text; what it printed to standard output.
  std::string Run(const std::string& text) {
    messages_.clear();
    return zav_test::Capture(1, [&] { (void)zav::RunQueryStatement(text.c_str(), text.size(), 0, table_, kCells); });
  }
  // Scans a statement without its ";": its record stays current.
  void Scan(const std::string& text) {
    messages_.clear();
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back(0);
    parser_->variables = table_;
    parser_->variableCount = kCells;
    parser_->Parse(copy.data(), text.size());
  }
  // An INSERT statement over recording sources, one per answer.
  zav::TInsertStatement* Insert(const char* target, const std::vector<int64_t>& answers) {
    void* memory = AllocSFill(sizeof(zav::TInsertStatement), 0);
    auto* s = new (memory) zav::TInsertStatement();
    s->parser = parser_;
    s->targetName = target;
    s->sourceCount = answers.size();
    s->accessTable = static_cast<zav::AccessEntry*>(
        AllocSFill(static_cast<int64_t>(answers.size() * sizeof(zav::AccessEntry)), 0));
    for (uint64_t i = 0; i < answers.size(); ++i) {
      auto* source = new (AllocSFill(sizeof(RecordingSource), 0)) RecordingSource();
      source->calls = &calls_;
      source->answer = answers[i];
      source->newId = 41;
      source->collectionId = static_cast<int64_t>(7 + i);
      s->accessTable[i].source = source;
    }
    return s;
  }
  RecordingSource* SourceOf(zav::TQueryStatement* s, uint64_t i) {
    return static_cast<RecordingSource*>(s->accessTable[i].source);
  }
  // Element 0 of the named variable, -1 when it is not an integer array.
  int64_t FirstElement(const char* name) {
    zav::QueryVariable* v = parser_->FindOrAddVariable(name);
    if (v == nullptr || v->cell.type != zav::kTypeArray || v->cell.count == 0) return -1;
    const auto* cells = reinterpret_cast<const zav::QueryCell*>(v->cell.value);
    return cells[0].type == zav::kTypeInt ? static_cast<int64_t>(cells[0].value) : -1;
  }

  static constexpr uint64_t kCells = 4;
  zav::ConnectionHandle handle_ = 0;
  zav::TQueryParser* parser_ = nullptr;
  Messages messages_;
  std::vector<Call> calls_;
  Variant cells_[kCells] = {};
  uint64_t table_[kCells] = {};
};

// The refusals INSERT makes before it stores anything, each with the
// statement that shows it; the object of &2 is an object variant.
TEST_F(WriteStatementTest, InsertRefusals) {
  struct Case {
    const char* text;
    int64_t lastStatus;
    int64_t pendingCode;
    Messages expected;
  };
  const Case cases[] = {
      // The registry holds no collection c.
      {"INSERT Item INTO c OBJECT &2;", 0, 0, {"Mm not found"}},
      {"INSERT Item INTO c OBJECT &2;", 17, 0, {"Mm not found"}},
      {"INSERT Item INTO c OBJECT &2;", 17, 29797, {NotDatabaseClass("INSERT", "Plain")}},
      {"INSERT Item INTO obj : x OBJECT &2;", 0, 0, {"Incorrect access string", "Prepare collection failed"}},
      {"INSERT Item INTO pa : &1 OBJECT &3;", 0, 0, {NotDatabaseClass("INSERT", "?")}},
  };
  cells_[1] = Variant{zav::kTypeObject, 0x1000, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    zav::LastStoreError = c.lastStatus;
    zav::storeErrorCode = c.pendingCode;
    zav::storeErrorText = c.pendingCode != 0 ? "Plain" : nullptr;
    (void)Run(c.text);
    EXPECT_EQ(messages_, c.expected);
  }
  cells_[1] = Variant{};
}

// What the records of a statement decide before the access list is
// prepared: the counts of the VALUES form and the target's form.
TEST_F(WriteStatementTest, CountsAndTargetBeforeTheSources) {
  struct Case {
    uint64_t members;
    uint64_t values;
    uint64_t targetKind;
    Messages expected;
  };
  const Case cases[] = {
      {3, 2, zav::QnName, {"Counts are different"}},
      {2, 2, zav::QnInteger, {"Incorrect syntax", "SetTmplName collection failed"}},
      {2, 2, zav::QnName, {"Mm not found"}},
  };
  for (const Case& c : cases) {
    Scan("INSERT Item INTO c");
    zav::StatementRecord* r = parser_->current;
    r->objectList.count = c.members;
    r->valuesList.active = 1;
    r->valuesList.count = c.values;
    r->mainList.first->kind = c.targetKind;
    void* memory = AllocSFill(sizeof(zav::TInsertStatement), 0);
    auto* s = new (memory) zav::TInsertStatement();
    s->parser = parser_;
    EXPECT_EQ(s->Execute(), 0);
    EXPECT_EQ(messages_, c.expected);
    (void)s->Release();
    parser_->ResetRunMemory();
  }
}

// The VALUES form makes its object of the target class: a class the
// thread's executive cannot make is reported by name.
TEST_F(WriteStatementTest, ValuesFormNeedsAClassToMake) {
  Scan("INSERT Item INTO c");
  zav::TInsertStatement* s = Insert("Item", {});
  Variant object = {};
  EXPECT_EQ(s->BuildValuesObject(parser_->current, &object), 0);
  EXPECT_EQ(messages_, Messages{"Couldn't create object Item"});
  EXPECT_EQ(object.type, zav::kTypeEmpty);
  (void)s->Release();
  parser_->ResetRunMemory();
}

// The insert refused by the source, in each of its four forms, with the
// last collection status in the message; the statement goes on to its end.
TEST_F(WriteStatementTest, RefusedInsertsNameTheirForm) {
  struct Case {
    const char* text;
    int64_t lastStatus;
    const char* expected;
  };
  const Case cases[] = {
      {"INSERT Item INTO pa : &1 OBJECT &2;", 12, "Add prepared object error 3 (ulmar err 12)"},
      {"INSERT Item INTO pa : &1 OBJECT &2 SAVE_LIST;", -3, "Add prepared object error 2 (ulmar err -3)"},
      {"INSERT Item INTO pa : &1 OBJECT &2 OID_IN &3;", 40, "Add prepared object error 1 (ulmar err 40)"},
      {"INSERT Item INTO pa : &1 OBJECT &2 OID_IN &3 UPSERT;", 4, "Upsert error"},
      {"INSERT Item INTO pa : &1 OBJECT &2 OID_IN &3 UPSERT;", 21,
       "Upsert error: existing object has another template/revision"},
      // A text id gives no id: a new one is asked for.
      {"INSERT Item INTO pa : &1 OBJECT &2 OID_IN &4 UPSERT;", 5, "Add prepared object error 3 (ulmar err 5)"},
  };
  cells_[1] = Variant{zav::kTypeObject, 0x1000, 0};
  cells_[2] = Variant{zav::kTypeInt, 77, 0};
  cells_[3] = Variant{zav::kTypeString, 0, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    zav::LastStoreError = c.lastStatus;
    (void)Run(c.text);
    EXPECT_EQ(messages_, Messages{c.expected});
  }
  for (Variant& v : cells_) v = Variant{};
}

// OID_IN takes the whole value word of an integer argument of any width;
// any other argument gives no id.
TEST_F(WriteStatementTest, InputIdFromTheArgumentsType) {
  struct Case {
    uint64_t type;
    uint64_t expected;
  };
  const Case cases[] = {{zav::kTypeInt64, 0x100000005}, {259, 0x100000005}, {zav::kTypeInt, 0x100000005},
                        {zav::kTypeString, 0},         {zav::kTypeFloat, 0}};
  Scan("INSERT Item INTO c OID_IN &1");
  zav::TInsertStatement* s = Insert("Item", {});
  for (const Case& c : cases) {
    cells_[0] = Variant{c.type, 0x100000005, 0};
    EXPECT_EQ(s->InputObjectId(parser_->current), c.expected) << c.type;
  }
  cells_[0] = Variant{};
  (void)s->Release();
  parser_->ResetRunMemory();
}

// The first source without an id gives the object a new one; the second
// stores it under that id; CID_OUT and OID_OUT take the ids, and a store
// that took every insert is committed only when it owns its transaction.
TEST_F(WriteStatementTest, TwoSourcesShareTheNewId) {
  Scan("INSERT Item INTO a, b CID_OUT @ids OID_OUT @id");
  zav::TInsertStatement* s = Insert("Item", {1, 1});
  EXPECT_EQ(s->StoreIntoSources(parser_->current, nullptr, 0), 1);
  EXPECT_EQ(calls_, (std::vector<Call>{{"new Item", 0}, {"with id Item", 41}}));
  EXPECT_EQ(FirstElement("id"), 41);
  EXPECT_EQ(FirstElement("ids"), 7);
  EXPECT_TRUE(messages_.empty());
  (void)s->Release();
  parser_->ResetRunMemory();
}

TEST_F(WriteStatementTest, UpsertUnderAGivenIdAndWithoutOne) {
  Scan("INSERT Item INTO a, b UPSERT");
  zav::TInsertStatement* s = Insert("Item", {1, 1});
  EXPECT_EQ(s->StoreIntoSources(parser_->current, nullptr, 5), 1);
  EXPECT_EQ(calls_, (std::vector<Call>{{"upsert Item", 5}, {"upsert Item", 5}}));
  calls_.clear();
  // Without an id the upsert is a plain insert.
  EXPECT_EQ(s->StoreIntoSources(parser_->current, nullptr, 0), 1);
  EXPECT_EQ(calls_, (std::vector<Call>{{"new Item", 0}, {"upsert Item", 41}}));
  (void)s->Release();
  parser_->ResetRunMemory();
}

// A refused insert stops nothing but serves no output: the other sources
// are still asked, OID_OUT and SET_SD are left alone.
TEST_F(WriteStatementTest, ARefusedInsertServesNoOutput) {
  cells_[0] = Variant{zav::kTypeInt, 3, 0};
  Scan("INSERT Item INTO a, b OID_OUT @id SET_SD &1");
  zav::TInsertStatement* s = Insert("Item", {0, 1});
  zav::LastStoreError = 8;
  EXPECT_EQ(s->StoreIntoSources(parser_->current, nullptr, 0), 0);
  EXPECT_EQ(calls_, (std::vector<Call>{{"new Item", 0}, {"new Item", 0}}));
  EXPECT_EQ(messages_, Messages{"Add prepared object error 3 (ulmar err 8)"});
  EXPECT_EQ(FirstElement("id"), -1);
  (void)s->Release();
  parser_->ResetRunMemory();
  cells_[0] = Variant{};
}

TEST_F(WriteStatementTest, SetSdGoesToTheFirstSource) {
  cells_[0] = Variant{zav::kTypeInt, 3, 0};
  Scan("INSERT Item INTO a, b SET_SD &1");
  zav::TInsertStatement* s = Insert("Item", {1, 1});
  SourceOf(s, 0)->sdAnswer = 0;
  EXPECT_EQ(s->StoreIntoSources(parser_->current, nullptr, 0), 1);
  EXPECT_EQ(calls_, (std::vector<Call>{{"new Item", 0}, {"with id Item", 41}, {"sd", 3}}));
  EXPECT_EQ(messages_, Messages{"Can't set SD"});
  (void)s->Release();
  parser_->ResetRunMemory();
  cells_[0] = Variant{};
}

// UPDATE and DELETE: the refusals before the rows, and what a select
// without rows gives each of them.
TEST_F(WriteStatementTest, UpdateAndDeleteWithoutRows) {
  // An argument that is no array gives the select a read that fails: the
  // statements end there without a report of their own.
  cells_[0] = Variant{zav::kTypeInt, 1, 0};
  (void)Run("UPDATE pa : &1 SET x = 1 WHERE y = 2;");
  EXPECT_EQ(messages_, Messages{});
  EXPECT_EQ(parser_->assigning, 0);
  (void)Run("UPDATE_AS pa : &1 SET x = 1;");
  EXPECT_EQ(messages_, Messages{});
  (void)Run("DELETE FROM pa : &1 WHERE y = 2;");
  EXPECT_EQ(messages_, Messages{});
  (void)Run("UPDATE pa : &1 SET OBJECT &2;");
  EXPECT_EQ(messages_, Messages{NotDatabaseClass("UPDATE", "?")});
  // An access list that cannot be prepared is said, as SELECT says it.
  (void)Run("UPDATE obj : x SET a = 1;");
  EXPECT_EQ(messages_, (Messages{"Incorrect access string", "Preparing collection failed"}));
  (void)Run("DELETE FROM obj : x;");
  EXPECT_EQ(messages_, (Messages{"Incorrect access string", "Preparing collection failed"}));
  cells_[0] = Variant{};
}

// A select that stops on an unreadable source leaves neither its rows nor
// the row it was reading with UPDATE or DELETE.
TEST_F(WriteStatementTest, StoppedSelectLeavesNoRows) {
  cells_[0] = Variant{zav::kTypeInt, 1, 0};
  const char* const texts[] = {"UPDATE pa : &1 SET x = 1 WHERE y = 2", "DELETE FROM pa : &1 WHERE y = 2"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    Scan(text);
    ASSERT_TRUE(messages_.empty()) << messages_[0];
    const bool update = text[0] == 'U';
    void* memory = AllocSFill(update ? sizeof(zav::TUpdateStatement) : sizeof(zav::TDeleteStatement), 0);
    zav::TQueryStatement* s = update ? static_cast<zav::TQueryStatement*>(new (memory) zav::TUpdateStatement())
                                     : new (memory) zav::TDeleteStatement();
    s->parser = parser_;
    EXPECT_EQ(s->Execute(), 0);
    EXPECT_EQ(s->currentRow, nullptr);
    EXPECT_EQ(s->resultHead, nullptr);
    EXPECT_EQ(s->resultTail, nullptr);
    EXPECT_EQ(parser_->assigning, 0);
    (void)s->Release();
    parser_->ResetRunMemory();
  }
  cells_[0] = Variant{};
}

// UPDATE commits the statement transaction it started after it saved its
// rows, never under NO_TRANS, never inside a transaction it did not start
// and not when it saved nothing.
TEST(UpdateCommit, OnlyItsOwnTransactionAfterRows) {
  struct Case {
    bool rows;
    bool own;
    uint64_t mode;
    bool commits;
  };
  const Case cases[] = {
      {true, true, zav::TxnNormal, true},      {true, true, zav::TxnWaitForEnd, true},
      {true, true, zav::TxnNone, false},       {true, false, zav::TxnNormal, false},
      {false, true, zav::TxnNormal, false},
  };
  for (const Case& c : cases) EXPECT_EQ(zav::UpdateCommits(c.rows, c.own, c.mode), c.commits);
}

// Every writing statement is refused on a read-only store before its
// clauses are looked at.
TEST_F(WriteStatementTest, ReadOnlyStoreRefusesWrites) {
  ReopenReadOnly();
  const char* const texts[] = {
      "INSERT Item INTO c OBJECT &1;",
      "UPDATE c SET x = 1;",
      "DELETE FROM c;",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    (void)Run(text);
    EXPECT_EQ(messages_, Messages{zav::kReadOnlyRefusal});
  }
}

// The binary-data statements without a connection answer 2 and write
// nothing; CLOSE_BIN takes only numbers an open statement gave.
TEST_F(WriteStatementTest, BinaryStatementsWithoutAConnection) {
  Close();
  cells_[0] = Variant{zav::kTypeString, 0, 0};
  zav::TQueryParser* p = zav::NewQueryParser();
  ASSERT_NE(p, nullptr);
  p->errorHook = &Capture;
  messages_.clear();
  const std::string texts[] = {"OPEN_SIMPLE_BIN b TO &1;", "OPEN_BIN b TO &1 CID_OUT &2;", "CLOSE_BIN 1;"};
  for (const std::string& text : texts) {
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back(0);
    p->variables = table_;
    p->variableCount = kCells;
    p->Parse(copy.data(), text.size());
    p->ResetRunMemory();
  }
  EXPECT_EQ(messages_, Messages{});
  EXPECT_EQ(cells_[0].type, zav::kTypeString);
  zav::TQueryParser::Destroy(p);
  cells_[0] = Variant{};
  EXPECT_EQ(zav::FindBinHandleRecord(1), nullptr);
}

// On a fresh database the open statements prepare the store for the
// target's binary data; a target that gives no handle writes no number
// into TO. CLOSE_BIN closes a record once, leaves a record of a store the
// connection no longer has unclosed, and leaves alone a number that no
// open statement gave. A failed open, and one that gives no handle, gives
// back the transaction it began.
TEST_F(WriteStatementTest, BinaryHandlesOpenAndCloseOnce) {
  zav::TCollection* c = zav::CurrentCollection(1);
  ASSERT_NE(c, nullptr);
  (void)NewDatabaseWithCollectionB(c);
  for (const char* text : {"OPEN_SIMPLE_BIN b TO &1;", "OPEN_BIN b TO &1;"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Run(text), "");
    EXPECT_EQ(c->trans, nullptr);
  }
  EXPECT_EQ(messages_, Messages{});
  EXPECT_EQ(cells_[0].type, zav::kTypeEmpty);
  if (c->trans != nullptr) (void)c->Rollback();
  // An open of data the store does not have leaves no transaction open.
  for (const char* text : {"OPEN_SIMPLE_BIN none TO &1;", "OPEN_BIN none TO &1;"}) {
    SCOPED_TRACE(text);
    (void)Run(text);
    EXPECT_EQ(c->trans, nullptr);
    EXPECT_EQ(cells_[0].type, zav::kTypeEmpty);
  }

  auto* gone = reinterpret_cast<zav::TUlmarHL*>(uint64_t{0x1000});
  zav::BinaryHandle* stale = zav::NewBinHandleRecord(gone, reinterpret_cast<zav::StoreHandle*>(uint64_t{0x2000}));
  zav::BinaryHandle* empty = zav::NewBinHandleRecord(zav::curConnection->store, nullptr);
  ASSERT_NE(stale, nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(zav::FindBinHandleRecord(reinterpret_cast<uint64_t>(stale)), stale);
  for (zav::BinaryHandle* record : {stale, empty}) {
    const std::string close = "CLOSE_BIN " + std::to_string(reinterpret_cast<uint64_t>(record)) + ";";
    EXPECT_EQ(Run(close), "");
    EXPECT_EQ(record->handle, nullptr);
    EXPECT_EQ(record->store, nullptr);
    EXPECT_EQ(Run(close), "");
  }
  EXPECT_EQ(zav::FindBinHandleRecord(12345), nullptr);
  EXPECT_EQ(Run("CLOSE_BIN 12345;"), "");
  EXPECT_EQ(messages_, Messages{});
}

}  // namespace

namespace {
int g_CloseClockReads = 0;
int64_t CountedClock() { return 10000 * g_CloseClockReads++; }
}  // namespace

// A binary-data open starts a statement transaction that only the next
// statement ends. When the connection closes the store with it still open
// and unwritten, the close ends it rather than wait its whole time for a
// transaction nobody else can end: with a clock that jumps past the limit
// at every read, a close that waits reads it twice.
TEST_F(WriteStatementTest, ACloseEndsTheUnwrittenTransactionABinaryOpenLeft) {
  zav::TCollection* c = zav::CurrentCollection(1);
  ASSERT_NE(c, nullptr);
  zav::QueryNode name = NewDatabaseWithCollectionB(c);
  // The collection's creation commits, and its finisher counts as an open
  // transaction until it has run, which on a busy machine can be later.
  (void)zav::curConnection->store->WaitNoOpenTransactions();
  zav::ListHandle* handle = nullptr;
  ASSERT_EQ(c->PrepareBinTransaction(&name, zav::curConnection->store, &handle, 0), 1);
  ASSERT_NE(c->trans, nullptr);
  EXPECT_EQ(c->trans->Log.State, zav::kTxStarted);
  EXPECT_EQ(zav::curConnection->store->OpenTransactions, 1);
  g_CloseClockReads = 0;
  int64_t (*const clock)() = zav::g_CommitWaitClockMs;
  zav::g_CommitWaitClockMs = &CountedClock;
  (void)zav_test::Capture(1, [&] { zav::CorvClose(handle_); });
  zav::g_CommitWaitClockMs = clock;
  EXPECT_EQ(g_CloseClockReads, 1);
  zav::curConnection = nullptr;
}
