// The row built-ins: the statement record each builds (seen from the
// parser's error reporter while the statement runs), the placeholder
// connection they make current, the refusals of the insertion's argument
// types and the parser state they leave behind.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "exec/values.h"
#include "store/builtins/row_builtins.h"
#include "store/collections/connections.h"
#include "store/query/query_parser.h"
#include "tests/exec/object_test_util.h"

namespace {

using zav::QueryNode;
using zav::StatementRecord;
using zav::Variant;

// What the reporter saw of the running statement.
struct Seen {
  std::string message;
  StatementRecord record;
  std::vector<uint64_t> variables;
  std::string mainText;
  std::string sourceText;
  uint64_t sourceKind = 0;
  uint64_t sourceValue = 0;
  uint64_t partValue = 0;
  uint64_t txnMode = 0;
  // kind and value of the one node of target, cidOut, oidOut, errOut,
  // objectList and oidIn (0, 0 for a clause without one).
  std::vector<std::pair<uint64_t, uint64_t>> clauses;
};
// The error hook is a plain function with no argument for a test's own data, so it reaches the
// running test's vector through this global. SetUp points it at the fixture's vector and TearDown
// sets it back to null; Watch then drops whatever it sees.
std::vector<Seen>* g_Seen = nullptr;

std::string TextOf(const QueryNode* n) { return n != nullptr && n->text != nullptr ? n->text : ""; }

// Runs in the middle of the built-in's call, the only time the statement record can be looked at:
// after the call the parser's current and variables are null. Texts and numbers are therefore
// copied out of the nodes here.
int64_t Watch(zav::TExprParser* base, const char* message) {
  auto* p = static_cast<zav::TQueryParser*>(base);
  Seen s;
  s.message = message;
  // A shallow copy: the clause lists inside still point at the statement's nodes. After the call
  // only plain values such as active, count and objectForm may be read from it, not the node
  // pointers.
  s.record = *p->current;
  s.variables.assign(p->variables, p->variables + p->variableCount);
  s.mainText = TextOf(p->current->mainList.first);
  // One set of source fields serves both kinds of statement: the sources clause if it is active,
  // otherwise the clause that intoTarget() gives.
  const zav::ClauseRecord& source =
      p->current->sources.active != 0 ? p->current->sources : *p->current->intoTarget();
  if (source.first != nullptr) {
    s.sourceKind = source.first->kind;
    s.sourceValue = source.first->value;
    s.sourceText = source.first->kind == zav::QnName ? TextOf(source.first) : "";
    // A selector keeps its argument in the node below it: for list 42 the source has kind
    // QnSelector and value SelCid, and partValue is 42.
    if (source.first->subNext != nullptr) s.partValue = source.first->subNext->value;
  }
  s.txnMode = p->txnMode;
  // The insertion test indexes clauses by this order (3 errOut, 4 objectList, 5 oidIn), so a new
  // clause belongs at the end.
  for (const zav::ClauseRecord* c : {&p->current->target, &p->current->cidOut, &p->current->oidOut,
                                     &p->current->errOut, &p->current->objectList, &p->current->oidIn}) {
    s.clauses.emplace_back(c->first != nullptr ? c->first->kind : 0, c->first != nullptr ? c->first->value : 0);
  }
  p->txnMode = 1;  // the next call must not see it
  if (g_Seen != nullptr) g_Seen->push_back(s);
  return 3;
}

class RowBuiltinsTest : public ::testing::Test {
 protected:
  // The order gives the class numbers that e_.New takes: 1 makes a TRec, 2 a TOther.
  RowBuiltinsTest() : e_({{object_test::ClassPlan("TRec", 64), object_test::ClassPlan("TOther", 64)}}) {}
  void SetUp() override {
    zav::curConnection = nullptr;
    g_Seen = &seen_;
  }
  void TearDown() override {
    g_Seen = nullptr;
    // A test whose calls were all refused has no connection to take down. Otherwise the parser
    // goes first, since it is reached through the connection.
    if (zav::curConnection != nullptr) {
      if (zav::curConnection->queryParser != nullptr) zav::FreeConnectionParser(zav::curConnection);
      zav::DropThreadConnections();
    }
    zav::curConnection = nullptr;
  }
  // The placeholder's parser, reporting to Watch.
  void WatchParser() {
    // Makes the placeholder ahead of the call under test, so the hook is already in place for the
    // first statement. The first test does without this helper because it checks that the call
    // itself makes the connection.
    zav::StoreConnection* c = zav::QueryConnection();
    ASSERT_NE(c, nullptr);
    zav::TQueryParser* p = zav::ConnectionQueryParser(c);
    ASSERT_NE(p, nullptr);
    p->errorHook = &Watch;
  }
  object_test::Executive e_;
  std::vector<Seen> seen_;
};

TEST_F(RowBuiltinsTest, ASelectionByNameMakesAPlaceholderCurrentAndFillsItsClauses) {
  Variant out[4] = {};
  Variant* const outputs[4] = {&out[0], &out[1], &out[2], &out[3]};
  const std::string name = "people";
  EXPECT_EQ(zav::CorvSelectByName(name.c_str(), outputs), 0);
  ASSERT_NE(zav::curConnection, nullptr);
  EXPECT_EQ(zav::curConnection->kind, zav::ConnUnbound);
  auto* p = static_cast<zav::TQueryParser*>(zav::curConnection->queryParser);
  ASSERT_NE(p, nullptr);
  // The statement's report went to the error variable.
  EXPECT_EQ(out[3].type, zav::kTypeString);

  // The first call ran without the hook. The single record expected below shows that the second
  // call used this same parser.
  p->errorHook = &Watch;
  EXPECT_EQ(zav::CorvSelectByName(name.c_str(), outputs), 0);
  ASSERT_EQ(seen_.size(), 1u);
  const Seen& s = seen_[0];
  EXPECT_EQ(s.mainText, "obj1");
  EXPECT_EQ(s.sourceKind, uint64_t{zav::QnName});
  EXPECT_EQ(s.sourceValue, reinterpret_cast<uint64_t>(name.c_str()));  // the script's own text
  for (const zav::ClauseRecord* c : {&s.record.mainList, &s.record.sources, &s.record.target, &s.record.cidOut,
                                     &s.record.oidOut, &s.record.errOut}) {
    EXPECT_EQ(c->active, 1);
    EXPECT_EQ(c->count, 1u);
  }
  const uint64_t var = zav::QnVariable;
  // Variable numbers start at 1: node value n means variables[n - 1], so target (1) is out[0] and
  // errOut (4) is out[3]. A selection leaves objectList and oidIn empty, hence the two zero pairs.
  EXPECT_EQ(s.clauses,
            (std::vector<std::pair<uint64_t, uint64_t>>{{var, 1}, {var, 2}, {var, 3}, {var, 4}, {0, 0}, {0, 0}}));
  ASSERT_EQ(s.variables.size(), 4u);
  for (uint64_t i = 0; i < 4; ++i) EXPECT_EQ(s.variables[i], reinterpret_cast<uint64_t>(&out[i]));
  // Nothing of the call stays on the parser.
  EXPECT_EQ(p->current, nullptr);
  // The parser outlives the call while the variables are the caller's, so a pointer left here
  // would outlast what it points at.
  EXPECT_EQ(p->variables, nullptr);
  // Watch set this to 1 during the call, so 0 shows that it was reset afterwards.
  EXPECT_EQ(p->txnMode, 0u);
  for (Variant& v : out) (void)::ClearVariant(&v);
}

TEST_F(RowBuiltinsTest, ASelectionByListIdAndTwoCallsShareTheParserAndNothingElse) {
  WatchParser();
  Variant out[4] = {};
  Variant* const outputs[4] = {&out[0], &out[1], &out[2], &out[3]};
  EXPECT_EQ(zav::CorvSelectByCid(42, outputs), 0);
  EXPECT_EQ(zav::CorvSelectByCid(43, outputs), 0);
  ASSERT_EQ(seen_.size(), 2u);
  EXPECT_EQ(seen_[0].sourceKind, uint64_t{zav::QnSelector});
  EXPECT_EQ(seen_[0].sourceValue, uint64_t{zav::SelCid});
  EXPECT_EQ(seen_[0].partValue, 42u);
  EXPECT_EQ(seen_[1].partValue, 43u);
  EXPECT_EQ(seen_[1].txnMode, 0u);  // the first call's operator did not carry over
}

TEST_F(RowBuiltinsTest, AnInsertionNamesTheRecordsClassAndItsTarget) {
  WatchParser();
  Variant record = {zav::kTypeObject, e_.New(0, 1), 0};
  Variant other = {zav::kTypeObject, e_.New(0, 2), 0};
  Variant error = {};
  const std::string collection = "people";
  // A string variant holds the length in value and the text's address in value2. This one borrows
  // the buffer of collection, which must stay alive through the call, and it is not cleared at the
  // end.
  Variant byName = {zav::kTypeString, collection.size(), reinterpret_cast<uint64_t>(collection.c_str())};
  Variant byId = {zav::kTypeInt, 12, 0};
  // The type of the first argument picks the form of the target: a string becomes a name node, an
  // integer a list selector.
  EXPECT_EQ(zav::CorvInsertWithId(&byName, 7, &record, &error), 0);
  EXPECT_EQ(zav::CorvInsertWithId(&byId, 8, &other, &error), 0);
  ASSERT_EQ(seen_.size(), 2u);
  EXPECT_EQ(seen_[0].mainText, "TRec");
  EXPECT_EQ(seen_[0].sourceKind, uint64_t{zav::QnName});
  EXPECT_EQ(seen_[0].sourceText, "people");
  EXPECT_EQ(seen_[0].record.objectForm, 1u);
  const uint64_t v = zav::QnVariable;
  // Variables are numbered record first, error second, unlike the order of clauses: errOut refers
  // to 2 and objectList to 1.
  EXPECT_EQ(seen_[0].clauses[3], std::make_pair(v, uint64_t{2}));              // errOut
  EXPECT_EQ(seen_[0].clauses[4], std::make_pair(v, uint64_t{1}));              // objectList
  // The row id is no variable; the number itself sits in the node.
  EXPECT_EQ(seen_[0].clauses[5], std::make_pair(uint64_t{zav::QnInteger}, uint64_t{7}));  // oidIn
  ASSERT_EQ(seen_[0].variables.size(), 2u);
  EXPECT_EQ(seen_[0].variables[0], reinterpret_cast<uint64_t>(&record));
  EXPECT_EQ(seen_[0].variables[1], reinterpret_cast<uint64_t>(&error));
  EXPECT_EQ(seen_[1].mainText, "TOther");
  EXPECT_EQ(seen_[1].sourceKind, uint64_t{zav::QnSelector});
  EXPECT_EQ(seen_[1].partValue, 12u);
  (void)ReleaseVarObj(&record.value);
  (void)ReleaseVarObj(&other.value);
}

TEST_F(RowBuiltinsTest, AnInsertionOfWrongTypesTouchesNothing) {
  Variant record = {zav::kTypeObject, e_.New(0, 1), 0};
  Variant error = {};
  Variant byId = {zav::kTypeInt, 12, 0};
  Variant real = {zav::kTypeFloat, 0, 0};
  Variant number = {zav::kTypeInt, 5, 0};
  // The same number as byId, but with the lock bit in its type, which is enough for a refusal.
  Variant locked = {zav::kTypeInt | zav::kVariantLockBit, 12, 0};
  // A refusal returns 0 just as an accepted insertion does, so the proof lies in the connection
  // and the error variable checked below.
  EXPECT_EQ(zav::CorvInsertWithId(&real, 1, &record, &error), 0);
  EXPECT_EQ(zav::CorvInsertWithId(&byId, 1, &number, &error), 0);
  EXPECT_EQ(zav::CorvInsertWithId(&locked, 1, &record, &error), 0);
  // SetUp left this null and WatchParser was not called, so null means the argument types were
  // tested before any placeholder was made.
  EXPECT_EQ(zav::curConnection, nullptr);
  EXPECT_EQ(error.type, 0u);
  (void)ReleaseVarObj(&record.value);
}

}  // namespace
