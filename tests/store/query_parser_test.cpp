// The store query language's parser: the refusals of every statement and
// clause word, the records that statements leave, condition grouping, the
// bindings of script variables, the error capture and the entry.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "exec/executive.h"
#include "exec/values.h"
#include "memory/heaps.h"
#include "store/collections/collection.h"
#include "store/collections/connection_settings.h"
#include "store/collections/connections.h"
#include "store/query/query_parser.h"

namespace zav {
namespace {

// The error hook takes no context pointer, so Capture finds the running test's messages through
// this global. It is null outside a test, and Capture then drops the message.
std::vector<std::string>* g_Sink = nullptr;

int64_t Capture(TExprParser*, const char* message) {
  if (g_Sink != nullptr) g_Sink->push_back(message);
  return 3;
}

// What an insertion reports when its collections cannot be prepared.
constexpr const char* kNoCollection = "Prepare collection failed";
// An update or a delete whose text had a word refused is not run.
constexpr const char* kUpdateNotRun =
    "UPDATE not run: a word of its text was refused, so it would not change the rows written; no row was changed";
// A select whose text had a word refused is not run either.
constexpr const char* kSelectNotRun =
    "SELECT not run: a word of its text was refused, so it would not give the rows written; no row was given";
constexpr const char* kMSelectNotRun =
    "MSELECT not run: a word of its text was refused, so it would not give the rows written; no row was given";
constexpr const char* kDeleteNotRun =
    "DELETE not run: a word of its text was refused, so it would not change the rows written; no row was changed";

// Each test gets its own parser with errors diverted into messages. The fixture opens no
// connection, so a statement that parses whole ends in a preparation message or silently, and the
// messages show how far a text got. HaltErrorCount is shared by the whole process; it is put back
// so that errors provoked here do not count elsewhere.
class QueryParserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    p = NewQueryParser();
    ASSERT_NE(p, nullptr);
    p->errorHook = &Capture;
    g_Sink = &messages;
    errorsBefore = HaltErrorCount;
  }
  void TearDown() override {
    p->ResetRunMemory();
    TQueryParser::Destroy(p);
    g_Sink = nullptr;
    HaltErrorCount = errorsBefore;
  }
  // Scans the text; the records of a statement without ";" stay current
  // until Reset.
  void Scan(const std::string& text) {
    messages.clear();
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back(0);
    // The four entries are zero here, which makes &1 to &4 numbers within the table that name no
    // Variant. Parse gets a writable, zero-terminated copy, and the length it is given leaves the
    // final zero out.
    p->variables = table;
    p->variableCount = 4;
    p->Parse(copy.data(), text.size());
    // The scanner's mark may point into the copy: nothing reads it later.
  }
  // Scan does not do this itself, so that a test can still read p->current after it. After a
  // statement left open, Reset has to come before the next Scan, or the next text would be parsed
  // with the old statement current.
  void Reset() { p->ResetRunMemory(); }

  TQueryParser* p = nullptr;
  std::vector<std::string> messages;
  uint64_t table[4] = {};
  int64_t errorsBefore = 0;
};

using Messages = std::vector<std::string>;

// Every refusal text, each with the statement that shows it. A statement
// that is complete at its ";" reaches the statement layer and runs (SELECT
// with no store here: its collection cannot be prepared).
TEST_F(QueryParserTest, RefusalTexts) {
  // expected holds every message of the text in order, because parsing goes on after a refusal:
  // "SELECT a : b;" reports the colon, then b as a stray word, and at the semicolon that the
  // SELECT is not run.
  struct Row {
    const char* text;
    Messages expected;
  };
  // The last message shows what became of the statement. An otherwise complete SELECT, MSELECT,
  // UPDATE or DELETE with a refused word is not run, while INSERT still goes on to prepare its
  // collections and reports kNoCollection. A text that opened no statement, such as "a;", has its
  // semicolon refused as well. The wording depends on the place too: OID_IN is "Unexpected" inside
  // a WHERE but "Unsupported" straight after the items of a SELECT.
  const Row rows[] = {
      {"a;", {"Unexpected word", "Unexpected semicolon"}},
      {"SELECT 5;", {"Unexpected chifr", kSelectNotRun}},
      {"SELECT .;", {"Unexpected point", kSelectNotRun}},
      {";", {"Unexpected semicolon"}},
      {"SELECT SELECT a;", {"Unexpected 'SELECT'", kSelectNotRun}},
      {"SELECT HSELECT a;", {"Unexpected 'HSELECT'", kSelectNotRun}},
      {"SELECT MSELECT a;", {"Unexpected 'MSELECT'", kSelectNotRun}},
      {"SELECT INSERT a;", {"Unexpected 'INSERT'", kSelectNotRun}},
      {"SELECT UPDATE a;", {"Unexpected 'UPDATE'", kSelectNotRun}},
      {"SELECT UPDATE_AS a;", {"Unexpected 'UPDATE_AS'", kSelectNotRun}},
      {"SELECT a DELETE;", {"Unexpected 'DELETE'", kSelectNotRun}},
      {"SELECT a SET;", {"Unexpected 'SET'", kSelectNotRun}},
      {"SELECT a LOAD;", {"Unexpected 'LOAD'", kSelectNotRun}},
      {"SELECT a START;", {"Unexpected 'START'", kSelectNotRun}},
      {"SELECT a COMMIT;", {"Unexpected 'COMMIT'", kSelectNotRun}},
      {"SELECT a ROLLBACK;", {"Unexpected 'ROLLBACK'", kSelectNotRun}},
      {"SELECT a CREATE;", {"Unexpected 'CREATE'", kSelectNotRun}},
      {"SELECT a SHOW;", {"Unexpected 'SHOW'", kSelectNotRun}},
      {"SELECT a GET;", {"Unexpected 'GET'", kSelectNotRun}},
      {"SELECT a CLEAR;", {"Unexpected 'CLEAR'", kSelectNotRun}},
      {"SELECT a DROP;", {"Unexpected 'DROP'", kSelectNotRun}},
      {"SELECT a OPEN_BIN;", {"Unexpected 'OPEN_BIN'", kSelectNotRun}},
      {"SELECT a OPEN_SIMPLE_BIN;", {"Unexpected 'OPEN_SIMPLE_BIN'", kSelectNotRun}},
      {"SELECT a CLOSE_BIN;", {"Unexpected 'CLOSE_BIN'", kSelectNotRun}},
      {"SELECT a IS_SUCH_TEMPLATE;", {"Unexpected 'IS_SUCH_TEMPLATE'", kSelectNotRun}},
      {"PROC;", {"Unexpected 'PROC'", "Unexpected semicolon"}},
      {"SELECT a END_PROC;", {"Unexpected 'END_PROC'", kSelectNotRun}},
      {"INSERT a UPD_PROC INTO c;", {"Unexpected 'UPD_PROC'", kNoCollection}},
      {"TRANSACTION;", {"Unexpected 'TRANSACTION'", "Unexpected semicolon"}},
      {"DATABASE;", {"Unexpected 'DATABASE'", "Unexpected semicolon"}},
      {"TEMPLATE;", {"Unexpected 'TEMPLATE'", "Unexpected semicolon"}},
      {"REVISION;", {"Unexpected 'REVISION'", "Unexpected semicolon"}},
      {"DROP COLLECTION c;", {"Unexpected 'COLLECTION'", "Unexpected word", "Unexpected semicolon"}},
      {"DROP SUBCOLLECTION c;", {"Unexpected 'SUBCOLLECTION'", "Unexpected word", "Unexpected semicolon"}},
      {"ARRAY;", {"Unexpected 'ARRAY'", "Unexpected semicolon"}},
      {"TEMPLATES;", {"Expected 'SHOW'", "Unexpected semicolon"}},
      {"COLLECTIONS;", {"Expected 'SHOW'", "Unexpected semicolon"}},
      {"INSERT INTO c;", {"Unexpected 'INTO'", "Incorrect corvane syntax"}},
      {"INSERT a INTO c VALUES 1;", {"Unexpected 'VALUES'", "Unexpected chifr", kNoCollection}},
      {"SELECT a OBJECT;", {"Unexpected 'OBJECT'", kSelectNotRun}},
      {"SELECT WHERE a;", {"Unexpected 'WHERE'", kSelectNotRun}},
      {"INSERT a WHERE b INTO c;", {"Unexpected 'WHERE'", "Unexpected word", kNoCollection}},
      {"SELECT a FROM c AND d;", {"Unexpected 'AND'", "Unexpected word", kSelectNotRun}},
      {"SELECT a FROM c WHERE OR x = 1;", {"Unexpected 'OR'", kSelectNotRun}},
      {"UPDATE c FROM d SET x = 1;", {"Unexpected 'FROM'", "Unexpected word", kUpdateNotRun}},
      {"SELECT CLASS a CLASS b;", {"Unexpected 'CLASS'", "Unexpected word", kSelectNotRun}},
      {"INSERT a LAST_ID INTO c;", {"Unexpected 'LAST_ID'", kNoCollection}},
      {"INSERT a ORDER INTO c;", {"Unexpected 'ORDER'", kNoCollection}},
      {"SELECT a BY;", {"Unexpected 'BY'", kSelectNotRun}},
      {"UPDATE c DEPTH SET x = 1;", {"Unexpected 'DEPTH'", kUpdateNotRun}},
      {"SELECT a SUBLISTS s;", {"Unexpected 'SUBLISTS'", "Unexpected word", kSelectNotRun}},
      {"MSELECT a SUB_COL s;", {"Unexpected 'SUB_COL'", "Unexpected word", kMSelectNotRun}},
      {"SELECT a FROM cid : &1;", {"Unexpected '&'", kSelectNotRun}},
      {"SELECT TO &1;", {"Unexpected 'TO'", "Unexpected '&'", "Unexpected chifr", kSelectNotRun}},
      {"INSERT a TO_ARRAY INTO c;", {"Unexpected 'TO_ARRAY'", kNoCollection}},
      {"INSERT a FILE_OUT INTO c;", {"Unexpected 'FILE_OUT'", kNoCollection}},
      {"SELECT a FROM c WHERE OID_IN &1;", {"Unexpected 'OID_IN'", "Unexpected '&'", kSelectNotRun}},
      {"SELECT a OID_IN &1;", {"Unsupported 'OID_IN'", "Unexpected '&'", "Unexpected chifr", kSelectNotRun}},
      {"SELECT a SET_SD &1;", {"Unsupported 'SET_SD'", "Unexpected '&'", "Unexpected chifr", kSelectNotRun}},
      {"DELETE FROM c SET_SD &1;", {"Unsupported 'SET_SD'", "Unexpected '&'", "Unexpected chifr", kDeleteNotRun}},
      {"INSERT a SD_OUT &1 INTO c;", {"Unsupported 'SD_OUT'", "Unexpected '&'", "Unexpected chifr", kNoCollection}},
      {"DELETE FROM c OID_OUT &1;", {"Unsupported 'OID_OUT'", "Unexpected '&'", "Unexpected chifr", kDeleteNotRun}},
      {"DELETE FROM c CID_OUT &1;", {"Unsupported 'CID_OUT'", "Unexpected '&'", "Unexpected chifr", kDeleteNotRun}},
      {"GET SUBCOLLECTION s KEY &1;", {"Unsupported 'KEY'", "Unexpected '&'", "Unexpected chifr"}},
      {"PG_OUT &1;", {"Unexpected 'PG_OUT'", "Unexpected '&'", "Unexpected chifr", "Unexpected semicolon"}},
      {"ERR_OUT &1;", {"Unexpected 'ERR_OUT'", "Unexpected '&'", "Unexpected chifr", "Unexpected semicolon"}},
      {"SELECT a FROM c @;", {"Unexpected '@'", kSelectNotRun}},
      {"SELECT a FROM c WHERE x = cid : 1;", {"Unexpected selector", "Unexpected colon", kSelectNotRun}},
      {"SELECT a : b;", {"Unexpected colon", "Unexpected word", kSelectNotRun}},
      {"SELECT a FROM c WHERE x = [;", {"Unexpected '['", "Unexpected semicolon"}},
      {"SELECT a ];", {"Unexpected ']'", kSelectNotRun}},
      {"SELECT a FROM c WHERE , x = 1;", {"Unexpected ','", kSelectNotRun}},
      {"SELECT a ( b;", {"Unexpected '('", "Unexpected word", kSelectNotRun}},
      {"SELECT a );", {"Unexpected ')'", kSelectNotRun}},
      {"SELECT a & b;", {"Unexpected '&'", "Unexpected word", kSelectNotRun}},
      {"SELECT 'x';", {"Error in access string", kSelectNotRun}},
      {"UPDATE c SET x = 1 WAIT_FOR_END NO_TRANS;", {"Uncompatible transaction operators", kUpdateNotRun}},
      {"DELETE FROM c NO_TRANS;", {"NO_TRANS is compatible to UPDATE request only", kDeleteNotRun}},
      {"UPDATE c SET x = 1 UPSERT;", {"UPSERT is compatible to INSERT request only", kUpdateNotRun}},
      {"SELECT a SAVE_LIST;", {"SAVE_LIST is compatible to INSERT request only", kSelectNotRun}},
      {"SHOW COLLECTIONS;", {"Incorrect corvane syntax"}},
      {"SHOW TEMPLATES;", {"Incorrect corvane syntax"}},
      {"DELETE c;", {"Unexpected word", "Incorrect corvane syntax"}},
      {"UPDATE c WHERE x = 1;", {"Incorrect corvane syntax"}},
      {"CREATE DATABASE CLASS d;", {"Incorrect corvane syntax"}},
      // A refused ";" clears no context: START stays open and refuses
      // every later statement word of the text.
      {"START x; SELECT a;", {"Unexpected word", "Unexpected semicolon", "Unexpected 'SELECT'", "Unexpected word",
                              "Unexpected semicolon"}},
      {"CREATE DATABASE d;", {"Unexpected word"}},
      {"SELECT a FROM c DEPTH = 2 DEPTH = 3;", {"Preparing collection failed"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    Scan(row.text);
    EXPECT_EQ(messages, row.expected);
    // Some rows leave their statement open, such as the one ending in "x = [;", whose semicolon is
    // refused; without this the next row would start inside it.
    Reset();
  }
}

// Statements that parse whole reach the statement layer once each.
TEST_F(QueryParserTest, CompleteStatementsReachTheStatementLayer) {
  // SELECT runs: without a store its collections cannot be prepared, and
  // items that name no source end it silently.
  const struct {
    // An empty expected list is a real check: a refused word would have added a message. In these
    // rows a text with FROM gets as far as preparation and one without FROM ends silently.
    const char* text;
    Messages expected;
  } selects[] = {
      {"SELECT a FROM c WHERE x = 1 AND y = 2 OR z = 3;", {"Preparing collection failed"}},
      {"SELECT a WHERE b = 1;", {}},
      {"HSELECT a FROM c SUB_COL s;", {"Preparing collection failed"}},
      {"MSELECT a FROM c SUBLISTS s;", {"Preparing collection failed"}},
      {"SELECT a FROM c ORDER BY x;", {"Preparing collection failed"}},
      {"SELECT a FROM c DEPTH = 3;", {"Preparing collection failed"}},
      {"SELECT LAST_ID;", {}},
      {"SELECT a FROM c TO &1;", {"Preparing collection failed"}},
      {"SELECT a FROM c TO_ARRAY arr. 2;", {"Preparing collection failed"}},
      {"SELECT a FROM c FILE_OUT &1;", {"Preparing collection failed"}},
      {"SELECT a FROM c SD_OUT &1 OID_OUT &2 CID_OUT &3;", {"Preparing collection failed"}},
      {"SELECT a, b FROM c, d;", {"Preparing collection failed"}},
      {"SELECT a FROM cid : 12;", {"Preparing collection failed"}},
      {"SELECT a FROM pa : &1;", {"Preparing collection failed"}},
      {"SELECT a FROM file : &1;", {"Incorrect access string", "Preparing collection failed"}},
      {"SELECT a FROM c WHERE x le 5 AND y leeq 5 AND z gt 1 AND w gteq 1;", {"Preparing collection failed"}},
      {"SELECT a FROM c WHERE x >= 5 AND y != 2;", {"Preparing collection failed"}},
      {"SELECT a FROM c WHERE (x = 1 OR y = 2) AND z = 3;", {"Preparing collection failed"}},
      {"SELECT a FROM c WHERE n = \"it's\";", {"Preparing collection failed"}},
      {"WAIT_FOR_END SELECT a;", {}},
      {"SELECT BP a;", {}},
      {"SELECT a PG_OUT &1 ERR_OUT &2;", {}},
      {"SELECT a FROM c WHERE x = @v[1];", {"Preparing collection failed"}},
  };
  for (const auto& row : selects) {
    SCOPED_TRACE(row.text);
    Scan(row.text);
    EXPECT_EQ(messages, row.expected);
    Reset();
  }
  // Statements that a thread outside a script transaction ends silently.
  Scan("COMMIT; ROLLBACK;");
  EXPECT_TRUE(messages.empty());
  // The statements on a store's structure end silently on a thread that
  // has no connection.
  Scan("START TRANSACTION; CREATE DATABASE; CREATE TEMPLATE t; CREATE REVISION 2, t; CREATE COLLECTION c; "
       "GET SUBCOLLECTION s CID_OUT &1; SHOW TEMPLATE t TO &1; SHOW REVISION 1, t TO &1; SHOW TEMPLATES TO &1; "
       "SHOW COLLECTIONS TO &1; IS_SUCH_TEMPLATE t TO &1; CREATE SUBCOLLECTION s KEY &1 CID_OUT &2;");
  EXPECT_TRUE(messages.empty());
  // START TRANSACTION was one of the texts above; with no connection it must not leave this thread
  // marked as inside a script transaction.
  EXPECT_EQ(inScriptTxn, 0);
  // The writing statements prepare their collections; the binary-data
  // statements need a connection with a store.
  const char* const writes[] = {"INSERT a INTO c;", "INSERT a INTO c OID_IN &1 UPSERT SAVE_LIST;",
                                "INSERT a INTO c OBJECT &1 SET_SD &2;"};
  for (const char* text : writes) {
    SCOPED_TRACE(text);
    Scan(text);
    EXPECT_EQ(messages, (Messages{kNoCollection}));
    Reset();
  }
  // UPDATE and DELETE say, as SELECT does, that their collections could
  // not be prepared.
  Scan("UPDATE c SET x = 1 NO_TRANS WHERE y = 2; UPDATE_AS c SET OBJECT &1; DELETE FROM c WHERE x = 1;");
  // One message for each of the three statements: a statement that fails to prepare does not stop
  // the ones after it in the same text.
  EXPECT_EQ(messages, (Messages{"Preparing collection failed", "Preparing collection failed",
                                "Preparing collection failed"}));
  Reset();
  Scan("OPEN_BIN b TO &1 CID_OUT &2; OPEN_SIMPLE_BIN b TO &1; CLOSE_BIN 1;");
  EXPECT_TRUE(messages.empty());
}

// The records a statement leaves before its ";".
TEST_F(QueryParserTest, ConditionsAndTheirJoins) {
  Scan("SELECT a FROM c WHERE x = 1 AND y = 2 OR z = 3");
  StatementRecord* r = p->current;
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->kind, StmtSelect);
  ASSERT_NE(r->mainList.first, nullptr);
  // A name node keeps the address of its zero-terminated text in value, hence the cast; a number
  // node keeps the number itself there.
  EXPECT_STREQ(reinterpret_cast<const char*>(r->mainList.first->value), "a");
  ASSERT_NE(r->sources.first, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(r->sources.first->value), "c");
  EXPECT_EQ(r->conditions.count, 3u);
  EXPECT_EQ(r->conditions.mode, ClauseConditions);
  std::vector<uint64_t> ors;
  std::vector<std::string> names;
  for (QueryNode* n = r->conditions.first; n != nullptr; n = n->next) {
    ors.push_back(n->orNext);
    names.push_back(reinterpret_cast<const char*>(n->value));
    // Each condition: its operator cell, then the literal.
    ASSERT_NE(n->argNext, nullptr);
    EXPECT_EQ(n->argNext->kind, QnOperator);
    // An operator cell does not hold the code itself: its value is the address of an evaluator
    // node, and the code is read from there.
    EXPECT_EQ(reinterpret_cast<ExprNode*>(n->argNext->value)->code, ExprOp::Eq);
    ASSERT_NE(n->argNext->argNext, nullptr);
    EXPECT_EQ(n->argNext->argNext->kind, QnInteger);
  }
  // orNext marks the condition that stands before an OR. In x = 1 AND y = 2 OR z = 3 that is y, so
  // the marks are 0, 1, 0; an AND and the end of the list both leave 0.
  EXPECT_EQ(ors, (std::vector<uint64_t>{0, 1, 0}));
  EXPECT_EQ(names, (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_TRUE(messages.empty());
}

// "&k" after a comparison or an assignment is the host variable k as a
// value: a node of its own, whatever the variable holds.
TEST_F(QueryParserTest, HostVariablesAreValueOperands) {
  struct Row {
    const char* text;
    bool update;
    std::vector<uint64_t> variables;  // the host node of each item, 0 for none
  };
  const Row rows[] = {
      {"SELECT a FROM c WHERE n = &1 OR m gt &2", false, {1, 2}},
      {"SELECT a FROM c WHERE (n = &3) AND m != 'x'", false, {0, 0}},
      {"DELETE FROM c WHERE n = &4", false, {4}},
      {"UPDATE c SET n = &1, m = &2 WHERE k = &3", true, {1, 2}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    Scan(row.text);
    EXPECT_TRUE(messages.empty());
    ASSERT_NE(p->current, nullptr);
    ClauseRecord* list = row.update ? p->current->setList() : &p->current->conditions;
    std::vector<uint64_t> found;
    for (QueryNode* n = list->first; n != nullptr; n = n->next) {
      uint64_t k = n->kind == QnVariable ? n->value : 0;
      // argLast is the operand on the right: for n = &4 a QnVariable node with value 4. In the
      // second row the outer list holds a group, whose &3 is in the group's own list, and a
      // comparison with a string, so both items give 0.
      if (n->argLast != nullptr && n->argLast->kind == QnVariable) k = n->argLast->value;
      found.push_back(k);
    }
    EXPECT_EQ(found, row.variables);
    // Assignments and conditions go to separate lists. After the check of &1 and &2 in the set
    // list, this finds &3 under the WHERE of the same statement.
    if (row.update) {
      QueryNode* where = p->current->conditions.first;
      ASSERT_NE(where, nullptr);
      ASSERT_NE(where->argLast, nullptr);
      EXPECT_EQ(where->argLast->kind, QnVariable);
      EXPECT_EQ(where->argLast->value, 3u);
    }
    Reset();
  }
  // Elsewhere "&" stays refused: a host variable names no collection and
  // no field.
  for (const char* text : {"SELECT a FROM &1;", "SELECT a FROM c WHERE &1 = n;"}) {
    SCOPED_TRACE(text);
    Scan(text);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(), "Unexpected '&'");
    Reset();
  }
}

// The word and the sign of a comparison must give one code. Mind the names: "le" is strictly less,
// like "<", and less-or-equal is "leeq"; "gt" and "gteq" pair up the same way. "==" has the code
// EqEq, apart from the Eq that a single "=" gives.
TEST_F(QueryParserTest, ComparisonWordsGiveTheirOperatorCodes) {
  struct Row {
    const char* text;
    int64_t code;
  };
  const Row rows[] = {{"SELECT a WHERE x le 5", ExprOp::Less},  {"SELECT a WHERE x < 5", ExprOp::Less},
                      {"SELECT a WHERE x leeq 5", ExprOp::LessEq}, {"SELECT a WHERE x gt 5", ExprOp::More},
                      {"SELECT a WHERE x gteq 5", ExprOp::MoreEq}, {"SELECT a WHERE x >= 5", ExprOp::MoreEq},
                      {"SELECT a WHERE x == 5", ExprOp::EqEq}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    Scan(row.text);
    ASSERT_NE(p->current, nullptr);
    QueryNode* x = p->current->conditions.first;
    ASSERT_NE(x, nullptr);
    ASSERT_NE(x->argNext, nullptr);
    EXPECT_EQ(reinterpret_cast<ExprNode*>(x->argNext->value)->code, row.code);
    EXPECT_TRUE(messages.empty());
    Reset();
  }
}

// A bracket group is one condition of the outer list; its own list holds
// the conditions inside, joined as they were written.
TEST_F(QueryParserTest, ConditionGroups) {
  Scan("SELECT a FROM c WHERE (x = 1 OR y = 2) AND z = 3 OR (u = 4 AND (v = 5 OR w = 6))");
  ASSERT_NE(p->current, nullptr);
  EXPECT_TRUE(messages.empty());
  StatementRecord* r = p->current;
  EXPECT_EQ(r->kind, StmtSelect);
  // Every bracket of the text is closed, so the depth is back at zero; while a group is open, a
  // semicolon is refused, as the last scan of this test shows.
  EXPECT_EQ(p->groupDepth, 0u);
  EXPECT_EQ(r->conditions.count, 3u);
  QueryNode* g1 = r->conditions.first;
  ASSERT_NE(g1, nullptr);
  ASSERT_EQ(g1->kind, QnGroup);
  // The AND after the first group leaves its mark at 0. The OR between x and y is recorded inside
  // the group, on x.
  EXPECT_EQ(g1->orNext, 0u);
  // A group's value is the address of a StatementRecord of its own, and the inner conditions are
  // in that record's mainList, not in its conditions.
  auto* inner = reinterpret_cast<StatementRecord*>(g1->value);
  EXPECT_EQ(inner->mainList.count, 2u);
  ASSERT_NE(inner->mainList.first, nullptr);
  EXPECT_EQ(inner->mainList.first->orNext, 1u);
  QueryNode* z = g1->next;
  ASSERT_NE(z, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(z->value), "z");
  EXPECT_EQ(z->orNext, 1u);
  QueryNode* g2 = z->next;
  ASSERT_NE(g2, nullptr);
  ASSERT_EQ(g2->kind, QnGroup);
  auto* second = reinterpret_cast<StatementRecord*>(g2->value);
  ASSERT_NE(second->mainList.first, nullptr);
  QueryNode* nested = second->mainList.first->next;
  ASSERT_NE(nested, nullptr);
  EXPECT_EQ(nested->kind, QnGroup);
  EXPECT_EQ(reinterpret_cast<StatementRecord*>(nested->value)->mainList.count, 2u);
  Reset();
  // A group still open at ";" keeps the statement from ending.
  Scan("SELECT a WHERE (x = 1;");
  EXPECT_EQ(messages, (Messages{"Unexpected semicolon"}));
}

TEST_F(QueryParserTest, RecordsOfClausesAndBindings) {
  Scan("SELECT a FROM c TO &3 DEPTH = 4 ORDER BY x");
  ASSERT_NE(p->current, nullptr);
  StatementRecord* r = p->current;
  ASSERT_NE(r->toList()->first, nullptr);
  EXPECT_EQ(r->toList()->first->kind, QnVariable);
  // The node records the number of the host variable, 3, and not what the table holds for it.
  EXPECT_EQ(r->toList()->first->value, 3u);
  EXPECT_EQ(r->depth, 4u);
  ASSERT_NE(r->orderList.first, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(r->orderList.first->value), "x");
  EXPECT_EQ(r->orderList.count, 1u);
  EXPECT_TRUE(messages.empty());
  Reset();

  // "exp" is the evaluator's function name too; in a statement it is the
  // selector.
  Scan("SELECT exp : 1");
  ASSERT_NE(p->current, nullptr);
  ASSERT_NE(p->current->mainList.first, nullptr);
  EXPECT_EQ(p->current->mainList.first->kind, QnSelector);
  EXPECT_EQ(p->current->mainList.first->value, SelExp);
  EXPECT_TRUE(messages.empty());
  Reset();

  Scan("SELECT a FROM cid : 12");
  ASSERT_NE(p->current, nullptr);
  // A selector and its operand make one source: the node's value says which selector it is, and
  // the 12 hangs below it on subNext, so it does not count as a second source in the next chain.
  QueryNode* sel = p->current->sources.first;
  ASSERT_NE(sel, nullptr);
  EXPECT_EQ(sel->kind, QnSelector);
  EXPECT_EQ(sel->value, SelCid);
  ASSERT_NE(sel->subNext, nullptr);
  EXPECT_EQ(sel->subNext->kind, QnInteger);
  EXPECT_EQ(sel->subNext->value, 12u);
  Reset();

  Scan("SELECT a FROM c DEPTH = 2 WHERE x = @v DEPTH = 5 ");
  ASSERT_NE(p->current, nullptr);
  // A later DEPTH replaces an earlier one, 2 then 5 leaving 5, and it is taken even straight after
  // the operand of a condition.
  EXPECT_EQ(p->current->depth, 5u);
  EXPECT_TRUE(messages.empty());
  Reset();

  Scan("SELECT a FROM c TO_ARRAY arr. 2");
  ASSERT_NE(p->current, nullptr);
  QueryNode* arr = p->current->toList()->first;
  ASSERT_NE(arr, nullptr);
  ASSERT_NE(arr->subNext, nullptr);
  EXPECT_EQ(arr->subNext->kind, QnArrayTarget);
  EXPECT_EQ(arr->subNext->value, 2u);
  Reset();

  Scan("MSELECT a FROM c SUBLISTS s");
  ASSERT_NE(p->current, nullptr);
  EXPECT_EQ(p->current->subLists.mode, ClauseValues);
  EXPECT_STREQ(reinterpret_cast<const char*>(p->current->subLists.first->value), "s");
  Reset();

  Scan("DROP ARRAY x");
  ASSERT_NE(p->current, nullptr);
  EXPECT_EQ(p->current->arrayVerb, 3u);
  // The name is linked in without being counted: count stays 0 although first is set. Whoever
  // reads this list has to test first and not count.
  EXPECT_EQ(p->current->arrayName.count, 0u);
  ASSERT_NE(p->current->arrayName.first, nullptr);
  Reset();

  Scan("INSERT a INTO c OID_IN &1 UPSERT");
  ASSERT_NE(p->current, nullptr);
  EXPECT_EQ(p->current->upsert, 1u);
  // &1 goes to the oidIn list as the number 1, which is why the list of inserted items still
  // counts only a.
  EXPECT_EQ(p->current->oidIn.first->value, 1u);
  EXPECT_EQ(p->current->mainList.count, 1u);
  Reset();

  Scan("UPDATE c SET x = 1 WAIT_FOR_END NO_TRANS");
  // The mode is kept in the parser and not in the statement record, so it must not outlast the
  // statement; after the semicolon of the next text it reads 0.
  EXPECT_EQ(p->txnMode, 1u);
  Reset();
  Scan("UPDATE c SET x = 1 WAIT_FOR_END;");
  EXPECT_EQ(p->txnMode, 0u);
}

TEST_F(QueryParserTest, StringsAndAliases) {
  struct Row {
    const char* text;
    const char* unescaped;
    // Length of the text as written between the quotes, escapes included. In the fourth row that
    // is 7 characters, while the unescaped text has 5, so a reader of the string needs
    // StringNodeLength and not value.
    uint64_t value;
    uint64_t length;  // what the statements read: the unescaped text's bytes
  };
  const Row rows[] = {{"SELECT a FROM c WHERE n = \"it's\"", "it's", 4, 4},
                      {"SELECT a FROM c WHERE n = 'a\\nb'", "a\nb", 4, 3},
                      {"SELECT a FROM c WHERE n = 'a\\\\b'", "a\\b", 4, 3},
                      {"SELECT a FROM c WHERE n = 'it\\'s\\\\'", "it's\\", 7, 5},
                      {"SELECT a FROM c WHERE n = ''", "", 0, 0},
                      {"SELECT a FROM c WHERE n = 'x; SELECT (y'", "x; SELECT (y", 12, 12}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    Scan(row.text);
    ASSERT_NE(p->current, nullptr);
    QueryNode* n = p->current->conditions.first;
    ASSERT_NE(n, nullptr);
    QueryNode* s = n->argLast;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->kind, QnString);
    EXPECT_EQ(s->value, row.value);
    EXPECT_STREQ(s->text, row.unescaped);
    EXPECT_EQ(StringNodeLength(s), row.length);
    EXPECT_TRUE(messages.empty());
    Reset();
  }
  // One entry per name for the parser's life.
  Scan("SET @v = 1; SET @v = 2;");
  QueryVariable* first = p->namedVariables;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->next, nullptr);
  Scan("SELECT a WHERE x = @v");
  // A later text that reads @v finds the same entry, so its address holds from one Parse call to
  // the next.
  EXPECT_EQ(p->namedVariables, first);
  EXPECT_EQ(first->next, nullptr);
}

// ERR_OUT takes the messages reported after it; earlier ones are printed.
TEST_F(QueryParserTest, ErrorCaptureThroughErrOut) {
  p->errorHook = &ReportQueryError;
  Variant err = {};
  // Starts with type code 7 so that the change PG_OUT makes, to code 6 with value 0, can be seen
  // below.
  Variant pg = {7, 0, 0};
  table[0] = reinterpret_cast<uint64_t>(&err);
  table[1] = reinterpret_cast<uint64_t>(&pg);
  testing::internal::CaptureStdout();
  // The 5 comes before ERR_OUT, so its message is printed. The 6 and the 7 come after it, and the
  // refusal to run the SELECT comes last; each message replaces the one before, so err ends with
  // that last text.
  const std::string text = "SELECT 5 PG_OUT &2 ERR_OUT &1 FROM c 6 7;";
  std::vector<char> copy(text.begin(), text.end());
  copy.push_back(0);
  p->variables = table;
  p->variableCount = 2;
  p->Parse(copy.data(), text.size());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Corvane query error Unexpected chifr, string: 2\n");
  ASSERT_EQ(VariantTypeCode(&err), 7u);
  EXPECT_STREQ(reinterpret_cast<const char*>(err.value2), kSelectNotRun);
  EXPECT_EQ(err.value, std::strlen(kSelectNotRun));
  EXPECT_EQ(VariantTypeCode(&pg), 6u);
  EXPECT_EQ(pg.value, 0u);
  (void)ClearVariant(&err);
}

// A variable number the block did not pass names no cell.
TEST_F(QueryParserTest, VariableNumbersOutsideTheTableAreIgnored) {
  p->errorHook = &ReportQueryError;
  testing::internal::CaptureStdout();
  // Numbers run from 1 to variableCount, so with a count of 1 both &9 and &0 are outside. ERR_OUT
  // then has no variable to write to, and the two messages after it are printed as usual.
  const std::string text = "SELECT a ERR_OUT &9 PG_OUT &0 FROM c 5;";
  std::vector<char> copy(text.begin(), text.end());
  copy.push_back(0);
  p->variables = table;
  p->variableCount = 1;
  p->Parse(copy.data(), text.size());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "Corvane query error Unexpected chifr, string: 2\n"
            "Corvane query error SELECT not run: a word of its text was refused, so it would not give the rows "
            "written; no row was given, string: 2\n");
}

// Outputs to variable numbers the block did not pass are ignored as well,
// also when nothing is found and the outputs would be emptied.
TEST_F(QueryParserTest, OutputsToVariablesOutsideTheTableAreIgnored) {
  Variant source = {};
  table[0] = reinterpret_cast<uint64_t>(&source);
  for (const char* text : {"SELECT a FROM pa : &1 WHERE a = 1 TO &9 OID_OUT &8;",
                           "SELECT LAST_ID FROM pa : &1 WHERE a = 9 TO &7 OID_OUT &6;"}) {
    SCOPED_TRACE(text);
    std::vector<char> copy(text, text + std::strlen(text) + 1);
    p->variables = table;
    p->variableCount = 1;
    p->Parse(copy.data(), std::strlen(text));
    p->ResetRunMemory();
  }
  EXPECT_EQ(VariantTypeCode(&source), 0u);
}

// A comparator answers 1 for equal, 2 when the first operand is greater and 3 when it is smaller.
// Text is compared without regard to case, a longer text is greater than its own beginning, and a
// null text comes before "a".
TEST(FieldComparators, ByFieldType) {
  // Builds a field of two words with the address of the text in the second. The vector is a
  // temporary, but it lives until the end of the full expression, so the pointer from data() holds
  // during the call.
  auto text = [](const char* t) { return std::vector<uint64_t>{0, reinterpret_cast<uint64_t>(t)}; };
  const FieldComparator cmpText = FieldComparators[15];
  const FieldComparator cmpDate = FieldComparators[16];
  EXPECT_EQ(cmpText(nullptr, text("abc").data(), text("ABC").data()), 1);
  EXPECT_EQ(cmpText(nullptr, text("abc").data(), text("abd").data()), 3);
  EXPECT_EQ(cmpText(nullptr, text("abcd").data(), text("abc").data()), 2);
  EXPECT_EQ(cmpText(nullptr, text(nullptr).data(), text("a").data()), 3);
  EXPECT_EQ(cmpText(nullptr, text("a").data(), text(nullptr).data()), 2);
  EXPECT_EQ(cmpDate(nullptr, text("2023-12-31").data(), text("2024-01-01").data()), 3);
  EXPECT_EQ(cmpDate(nullptr, text("2024-01-01").data(), text("2024-01-01").data()), 1);
  // These five entries have no comparator, so a caller has to check for null before calling
  // through the table.
  for (int i = 10; i < 15; ++i) EXPECT_EQ(FieldComparators[i], nullptr);
  // small is less than big by its first word, 1 against 2, but greater by its second, 9 against 3.
  // The answers 3 and 2 below therefore show that entry 0 compares the first word and entry 3 the
  // second.
  const uint64_t small[2] = {1, 9};
  const uint64_t big[2] = {2, 3};
  EXPECT_EQ(FieldComparators[0](nullptr, small, big), 3);
  EXPECT_EQ(FieldComparators[3](nullptr, small, big), 2);
  const uint64_t neg[2] = {0, static_cast<uint64_t>(-5)};
  // Entry 9 compares signed: -5 read as unsigned would be greater than 3 and give 2.
  EXPECT_EQ(FieldComparators[9](nullptr, neg, big), 3);
}

TEST(QueryOperandTypes, UnsignedAndTextOperators) {
  SetupUIntOperandType();
  SetupTextOperandType();
  TQueryParser* p = NewQueryParser();
  // A cell is value, second and kind. An operator writes its result over the left cell, which is
  // why left.value is set again before the next call.
  QueryOperandCell left = {3, 0, 1};
  QueryOperandCell right = {5, 0, 1};
  UIntOperandType.op[ExprOp::Eq](&left, &right, p);
  EXPECT_EQ(left.value, 0u);
  left.value = 5;
  UIntOperandType.op[ExprOp::EqEq](&left, &right, p);
  EXPECT_EQ(left.value, 1u);
  QueryOperandCell target = {3, 0, 1};
  // With kind 3 the value is the address of another cell. While assigning is 1, Eq writes through
  // it, so target goes from 3 to 5; with assigning at 0, as in the first call above, Eq compares
  // instead.
  QueryOperandCell ref = {reinterpret_cast<uint64_t>(&target), 0, 3};
  p->assigning = 1;
  UIntOperandType.op[ExprOp::Eq](&ref, &right, p);
  EXPECT_EQ(target.value, 5u);
  p->assigning = 0;
  // All bits set is the largest unsigned value; taken as signed it would be -1, and More against 1
  // would give 0.
  QueryOperandCell big = {~uint64_t{0}, 0, 1};
  QueryOperandCell one = {1, 0, 1};
  UIntOperandType.op[ExprOp::More](&big, &one, p);
  EXPECT_EQ(big.value, 1u);
  QueryOperandCell a = {0, 0, 1};
  QueryOperandCell b = {0, 0, 1};
  UIntOperandType.op[ExprOp::Less](&a, &b, p);
  EXPECT_EQ(a.value, 0u);

  char ab[] = "ab";
  char cd[] = "cd";
  // In a text cell value is the length and second the address of the characters. "ab" joined with
  // "cd" gives a cell of kind 2 with length 4.
  QueryOperandCell l = {2, reinterpret_cast<uint64_t>(ab), 1};
  QueryOperandCell r = {2, reinterpret_cast<uint64_t>(cd), 1};
  TextOperandType.op[ExprOp::PlusEq](&l, &r, p);
  EXPECT_EQ(l.kind, 2u);
  EXPECT_EQ(l.value, 4u);
  EXPECT_STREQ(reinterpret_cast<const char*>(l.second), "abcd");
  QueryOperandCell same = {4, reinterpret_cast<uint64_t>("abcd"), 1};
  TextOperandType.op[ExprOp::EqEq](&l, &same, p);
  // A comparison turns the left text cell into a number: kind 1, with 1 for true in value.
  EXPECT_EQ(l.kind, 1u);
  EXPECT_EQ(l.value, 1u);
  QueryOperandCell x = {2, reinterpret_cast<uint64_t>(ab), 1};
  QueryOperandCell y = {2, reinterpret_cast<uint64_t>("ba"), 1};
  TextOperandType.op[ExprOp::NotEq](&x, &y, p);
  EXPECT_EQ(x.value, 1u);
  EXPECT_EQ(OnBpWord(nullptr, nullptr), 2);
  TQueryParser::Destroy(p);
}

// The entry on a thread without a connection makes an unbound one; the
// reporter then prints each error with its line in the block text.
TEST(QueryEntry, RunsOnAnUnboundConnectionAndReportsLines) {
  StoreConnection* before = curConnection;
  curConnection = nullptr;
  const int64_t errors = HaltErrorCount;
  testing::internal::CaptureStdout();
  const char text[] = "\n  SELECT a FROM c\n  WHERE ;\n  5 5";
  EXPECT_EQ(RunQueryStatement(text, sizeof text - 1, 0, nullptr, 0), 0u);
  const std::string out = testing::internal::GetCapturedStdout();
  // A reported line is the number of line breaks before the error plus 2: the semicolon after
  // WHERE has two breaks before it and gives 4, the 5 has three and gives 5.
  EXPECT_EQ(out,
            "Corvane query error Unexpected semicolon, string: 4\n"
            "Corvane query error Unexpected chifr, string: 5\n");
  ASSERT_NE(curConnection, nullptr);
  EXPECT_EQ(curConnection->kind, ConnUnbound);
  auto* parser = static_cast<TQueryParser*>(curConnection->queryParser);
  ASSERT_NE(parser, nullptr);
  // The text ends without a semicolon, yet the entry leaves no statement open in the parser it
  // keeps on the connection.
  EXPECT_EQ(parser->current, nullptr);
  // An empty text runs nothing and prints nothing.
  testing::internal::CaptureStdout();
  EXPECT_EQ(RunQueryStatement("", 0, 0, nullptr, 0), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  HaltErrorCount = errors;
  // The entry made this connection and nothing else releases it here, so the test unlinks the
  // record first, frees it, and only then restores the former connection.
  StoreConnection* made = curConnection;
  (void)UnlinkConnection(made);
  FreeConnection(made);
  curConnection = before;
}

}  // namespace
}  // namespace zav

namespace zav {
namespace {

struct SeenCall {
  uint64_t function = 0;
  std::vector<std::string> texts;
  std::vector<int64_t> lines;
  uint64_t count = 0;
  uint64_t variables = 0;
};
SeenCall* g_Seen = nullptr;

// args holds addresses: args[0] of a pair of length and text address, args[1] of the line. args[2]
// is the variable table itself and is read only when count says it is there.
void SeeCall(uint64_t function, uint64_t, const uint64_t* args, uint64_t count) {
  g_Seen->function = function;
  g_Seen->count = count;
  const auto* text = reinterpret_cast<const uint64_t*>(args[0]);
  g_Seen->texts.emplace_back(reinterpret_cast<const char*>(text[1]), text[0]);
  g_Seen->lines.push_back(*reinterpret_cast<const int64_t*>(args[1]));
  if (count > 2) g_Seen->variables = args[2];
}

// These tests replace process-wide hooks, so SetUp saves and TearDown restores them. curConnection
// starts as null, which lets the entry make an unbound connection; whichever connection a test
// ends with, made by the entry or by the test, is unlinked and freed before the former one comes
// back.
class QueryEntryCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    before = curConnection;
    savedCall = g_QueryErrorCall;
    savedHook = QueryErrorHook;
    errors = HaltErrorCount;
    g_QueryErrorCall = &SeeCall;
    g_Seen = &seen;
    curConnection = nullptr;
  }
  void TearDown() override {
    if (curConnection != nullptr) {
      StoreConnection* made = curConnection;
      (void)UnlinkConnection(made);
      FreeConnection(made);
    }
    curConnection = before;
    g_QueryErrorCall = savedCall;
    QueryErrorHook = savedHook;
    HaltErrorCount = errors;
    g_Seen = nullptr;
  }
  StoreConnection* before = nullptr;
  void (*savedCall)(uint64_t, uint64_t, const uint64_t*, uint64_t) = nullptr;
  QueryErrorHookWords savedHook = {};
  int64_t errors = 0;
  SeenCall seen;
};

// With a script error function named, a new parser reports through the
// trampoline: the function gets the message and the line, and nothing is
// printed. A parser made before the naming keeps its reporter.
TEST_F(QueryEntryCalls, ErrorsReachTheNamedFunction) {
  QueryErrorHook.callback = &QueryErrorTrampoline;
  // Only a mark to recognise: g_QueryErrorCall is SeeCall here, so nothing jumps to this address.
  QueryErrorHook.function = 0x1234;
  QueryErrorHook.module = 0;
  testing::internal::CaptureStdout();
  const char text[] = "SELECT a FROM pa : &1 5;\nFROM;";
  (void)RunQueryStatement(text, sizeof text - 1, 0, nullptr, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(seen.function, 0x1234u);
  EXPECT_EQ(seen.count, 3u);
  EXPECT_EQ(seen.texts, (std::vector<std::string>{"Unexpected chifr", kSelectNotRun, "Unexpected 'FROM'",
                                                  "Unexpected semicolon"}));
  // The SELECT is in the first line of the text, reported as 2, and FROM in the second, reported
  // as 3; each line has two messages.
  EXPECT_EQ(seen.lines, (std::vector<int64_t>{2, 2, 3, 3}));
  // The parser stays with curConnection and took its reporter when it was made, so clearing the
  // callback changes nothing for it and the second run delivers the same number of messages, four.
  QueryErrorHook.callback = nullptr;
  seen.texts.clear();
  (void)RunQueryStatement(text, sizeof text - 1, 0, nullptr, 0);
  EXPECT_EQ(seen.texts.size(), 4u);
}

// A remote connection's statements go to its function unparsed.
TEST_F(QueryEntryCalls, RemoteConnectionsForwardTheText) {
  StoreConnection* remote = NewConnectionRecord(1);
  remote->kind = ConnRemote;
  remote->remoteFunc = 0x777;
  curConnection = remote;
  // 0x55 is no address of a Variant. The table is passed on by address with its entry unread, so
  // the value does not matter.
  uint64_t table[1] = {0x55};
  testing::internal::CaptureStdout();
  const char text[] = "not ; valid ( query";
  EXPECT_EQ(RunQueryStatement(text, sizeof text - 1, 9, table, 1), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(seen.function, 0x777u);
  EXPECT_EQ(seen.texts, (std::vector<std::string>{text}));
  EXPECT_EQ(seen.lines, (std::vector<int64_t>{9}));
  EXPECT_EQ(seen.variables, reinterpret_cast<uint64_t>(table));
  EXPECT_EQ(remote->queryParser, nullptr);
}

// The thunk of the service: the words the caller pushed become the table,
// variable 1 (pushed first) at entry 0.
TEST_F(QueryEntryCalls, TheEntryTurnsPushedWordsIntoTheTable) {
  Variant first = {};
  Variant second = {};
  // As compiled code leaves them: the last pushed nearest the return address.
  const uint64_t stack[2] = {reinterpret_cast<uint64_t>(&second), reinterpret_cast<uint64_t>(&first)};
  // The 5 comes after ERR_OUT, so both its message and the refusal to run go to variable 1 and
  // nothing is printed.
  const char text[] = "SELECT a ERR_OUT &1 PG_OUT &2 5;";
  const uint64_t record[2] = {sizeof text - 1, reinterpret_cast<uint64_t>(text)};
  testing::internal::CaptureStdout();
  (void)QueryBlockEntryWithStack(reinterpret_cast<uint64_t>(record), 2, stack);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // Code 7 in first and 6 in second proves the reversal: with the stack order kept, &1 would name
  // second and the two codes would be swapped.
  ASSERT_EQ(VariantTypeCode(&first), 7u);
  EXPECT_STREQ(reinterpret_cast<const char*>(first.value2), kSelectNotRun);
  EXPECT_EQ(VariantTypeCode(&second), 6u);
  (void)ClearVariant(&first);
}

}  // namespace
}  // namespace zav
