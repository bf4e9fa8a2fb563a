// The row sources of query statements and the access check that makes
// them: the objects of an array the caller passed, the source of nothing,
// the refusals of the access list and the release of what a statement
// made. No store is opened.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exec/executive.h"
#include "exec/values.h"
#include "memory/heaps.h"
#include "store/query/query_parser.h"
#include "store/statements/query_sources.h"
#include "tests/exec/array_test_util.h"
#include "tests/exec/object_test_util.h"

namespace zav {
namespace {

std::vector<std::string>* g_Sink = nullptr;

int64_t Capture(TExprParser*, const char* message) {
  if (g_Sink != nullptr) g_Sink->push_back(message);
  return 3;
}

class QuerySourcesTest : public ::testing::Test {
 protected:
  QuerySourcesTest() : e({{object_test::ClassPlan("Row", 48, {kTypeInt})}}) {}
  void SetUp() override {
    p = NewQueryParser();
    ASSERT_NE(p, nullptr);
    p->errorHook = &Capture;
    g_Sink = &messages;
    for (uint64_t i = 0; i < 2; ++i) table[i] = reinterpret_cast<uint64_t>(&arguments[i]);
    p->variables = table;
    p->variableCount = 2;
  }
  void TearDown() override {
    p->ResetRunMemory();
    TQueryParser::Destroy(p);
    g_Sink = nullptr;
    for (Variant& v : arguments) (void)ClearVariant(&v);
  }
  // Reads the statement up to its end without running it.
  void Scan(const std::string& text) {
    messages.clear();
    p->ResetRunMemory();
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back(0);
    p->Parse(copy.data(), text.size());
  }
  TQueryStatement* NewStatement() {
    void* memory = AllocSFill(sizeof(TQueryStatement), 0);
    auto* s = new (memory) TQueryStatement(ClsSelect);
    s->parser = p;
    return s;
  }
  // Argument 1: an array of three objects and an integer.
  void FillArray() {
    for (uint64_t i = 0; i < 3; ++i) {
      Variant* cell = array_test::SetCell(&arguments[0], {i});
      ASSERT_NE(cell, nullptr);
      bodies[i] = e.New(0, 1);
      const Variant object = {kTypeObject, bodies[i], 0};
      (void)ExecEq_VARIANT(cell, &object, kTypeVariant, 0);
    }
    array_test::Put(&arguments[0], {3}, 9);
  }

  object_test::Executive e;
  TQueryParser* p = nullptr;
  std::vector<std::string> messages;
  Variant arguments[2] = {};
  uint64_t table[2] = {};
  uint64_t bodies[3] = {};
};

TEST_F(QuerySourcesTest, ArgumentArrayYieldsItsObjectsInOrder) {
  FillArray();
  Scan("SELECT a FROM pa : &1");
  ASSERT_TRUE(messages.empty()) << messages[0];
  TQueryStatement* s = NewStatement();
  ASSERT_EQ(s->CheckAccess(&p->current->sources, 1), 1);
  ASSERT_EQ(s->sourceCount, 1u);
  auto* source = static_cast<TArgArraySource*>(s->accessTable[0].source);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->statement, s);
  Variant row = {};
  uint64_t at = 0, copy = 0;
  EXPECT_EQ(source->First(&row, &at), 1);
  EXPECT_EQ(at, 1u);
  EXPECT_EQ(row.value, bodies[0]);
  EXPECT_EQ(source->Next(&row, &at, &copy), 1);
  EXPECT_EQ(row.value, bodies[1]);
  EXPECT_EQ(source->Next(&row, &at, &copy), 1);
  EXPECT_EQ(at, 3u);
  EXPECT_EQ(copy, 3u);
  EXPECT_EQ(row.value, bodies[2]);
  // The integer after the objects ends the rows, and so does the end.
  EXPECT_EQ(source->Next(&row, &at, &copy), 0);
  EXPECT_EQ(source->Next(&row, &at, &copy), 0);
  // Seek leaves the position where it was.
  const uint64_t zero = 0, two = 2;
  EXPECT_EQ(source->Seek(&row, &zero), 0);
  EXPECT_EQ(source->Seek(&row, &two), 1);
  EXPECT_EQ(row.value, bodies[1]);
  EXPECT_EQ(source->position, 5u);
  (void)ClearVariant(&row);
  // The statement's descriptor is on the parser's chain until its release.
  EXPECT_EQ(p->valueList, reinterpret_cast<uint64_t>(&s->accessTable[0].descriptor));
  (void)s->Release();
  EXPECT_EQ(p->valueList, 0u);
}

TEST_F(QuerySourcesTest, UnusableArgumentsBindNothingOrNoRows) {
  // The run passed no third argument.
  Scan("SELECT a FROM pa : &3");
  TQueryStatement* s = NewStatement();
  EXPECT_EQ(s->CheckAccess(&p->current->sources, 1), 0);
  EXPECT_TRUE(messages.empty());
  (void)s->Release();
  // An argument that is no array binds and yields no row.
  arguments[1] = {kTypeInt, 4, 0};
  Scan("SELECT a FROM pa : &2");
  s = NewStatement();
  ASSERT_EQ(s->CheckAccess(&p->current->sources, 1), 1);
  Variant row = {};
  uint64_t at = 0;
  EXPECT_EQ(s->accessTable[0].source->First(&row, &at), 0);
  (void)s->Release();
}

TEST_F(QuerySourcesTest, AccessListRefusals) {
  struct Row {
    const char* text;
    std::vector<std::string> expected;
  };
  const Row rows[] = {
      {"SELECT a FROM exp : 1", {"Incorrect access string"}},
      {"SELECT a FROM oid : 1", {"Incorrect access string"}},
      {"SELECT a FROM (SELECT b FROM pa : &1)", {}},
      // Collections are not row sources yet: the check fails quietly.
      {"SELECT a FROM c", {}},
      {"SELECT a FROM pa : &1, exp : 2", {"Incorrect access string"}},
  };
  FillArray();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    Scan(row.text);
    StatementRecord* r = p->current;
    while (r != nullptr && r->parent != nullptr) r = r->parent;
    ASSERT_NE(r, nullptr);
    messages.clear();
    TQueryStatement* s = NewStatement();
    EXPECT_EQ(s->CheckAccess(&r->sources, 1), 0);
    EXPECT_EQ(messages, row.expected);
    // What the check made before it failed goes with the statement.
    (void)s->Release();
    EXPECT_EQ(p->valueList, 0u);
  }
}

TEST_F(QuerySourcesTest, TheNullSourceBindsNothing) {
  TNullSource* n = NewNullSource();
  ASSERT_NE(n, nullptr);
  Variant row = {};
  uint64_t at = 0;
  EXPECT_EQ(n->Bind(nullptr), 0);
  EXPECT_EQ(n->First(&row, &at), 0);
  EXPECT_EQ(n->DeleteObject(1), 0);
  EXPECT_EQ(n->Release(), 0);
}

TEST_F(QuerySourcesTest, CidOutIntoANamedVariable) {
  FillArray();
  Scan("SELECT a FROM pa : &1 CID_OUT @ids");
  ASSERT_TRUE(messages.empty()) << messages[0];
  TQueryStatement* s = NewStatement();
  ASSERT_EQ(s->CheckAccess(&p->current->sources, 1), 1);
  QueryCell* ids = &p->FindOrAddVariable("ids")->cell;
  ASSERT_EQ(ids->type, 9u);
  ASSERT_EQ(ids->count, 1u);
  EXPECT_EQ(reinterpret_cast<QueryCell*>(ids->value)->type, 6u);
  (void)s->Release();
}


// WHERE items resolve to the statement's sources and their field tables;
// obj_id names the object directly.
TEST_F(QuerySourcesTest, ConditionsResolveTheirFields) {
  FillArray();
  Scan("SELECT a FROM pa : &1 WHERE x = 1 AND y = 2 OR x = 3 AND cid : 1 . z = 4 AND cid : 1 . obj_id = 5");
  ASSERT_TRUE(messages.empty()) << messages[0];
  TQueryStatement* s = NewStatement();
  ASSERT_EQ(s->CheckAccess(&p->current->sources, 1), 1);
  ASSERT_EQ(s->PrepareConditions(&p->current->conditions), 1);
  const SourceDescriptor& d = s->accessTable[0].descriptor;
  // One entry per name, each unknown until a row maps it.
  ASSERT_EQ(d.fieldCount, 3u);
  EXPECT_STREQ(d.fields[0].name, "x");
  EXPECT_STREQ(d.fields[1].name, "y");
  EXPECT_STREQ(d.fields[2].name, "z");
  EXPECT_EQ(d.fields[0].declaredType, 0u);
  EXPECT_EQ(d.fields[0].memberOffset, -1);
  std::vector<int64_t> indexes;
  for (QueryNode* item = p->current->conditions.first; item != nullptr; item = item->next) {
    const auto* ref = reinterpret_cast<const FieldRef*>(item->fieldRef);
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(ref->sourceIndex, 0u);
    EXPECT_EQ(ref->descriptor, &d);
    indexes.push_back(ref->fieldIndex);
  }
  EXPECT_EQ(indexes, (std::vector<int64_t>{0, 1, 0, 2, -2}));
  EXPECT_EQ(s->directObjectId, 0u);
  (void)s->Release();

  Scan("SELECT a FROM pa : &1 WHERE obj_id = 17");
  s = NewStatement();
  ASSERT_EQ(s->CheckAccess(&p->current->sources, 1), 1);
  ASSERT_EQ(s->PrepareConditions(&p->current->conditions), 1);
  EXPECT_EQ(s->directObjectId, 17u);
  EXPECT_EQ(p->current->conditions.first->fieldRef, ~uint64_t{0});
  (void)s->Release();

  const Variant v = {kTypeInt, 23, 0};
  (void)p->SetIntVariable("v", &v);
  Scan("SELECT a FROM pa : &1 WHERE obj_id = @v");
  s = NewStatement();
  ASSERT_EQ(s->CheckAccess(&p->current->sources, 1), 1);
  ASSERT_EQ(s->PrepareConditions(&p->current->conditions), 1);
  EXPECT_EQ(s->directObjectId, 23u);
  (void)s->Release();
}

TEST_F(QuerySourcesTest, FieldsThatNameNoSourceOfTheStatement) {
  FillArray();
  const char* const texts[] = {
      "SELECT a FROM pa : &1 WHERE cid : 2 . x = 1",       // one source only
      "SELECT a FROM pa : &1, pa : &1 WHERE x = 1",         // a word needs one source
      "SELECT a FROM pa : &1 WHERE obj : q . x = 1",        // an alias no source has
      "SELECT a FROM pa : &1 WHERE obj_id = 'x'",           // an object id that is a text
      "SELECT a FROM pa : &1 WHERE obj_id = @none[2]",      // one that cannot be read
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    Scan(text);
    ASSERT_TRUE(messages.empty()) << messages[0];
    TQueryStatement* s = NewStatement();
    ASSERT_GE(s->CheckAccess(&p->current->sources, 1), 1);
    EXPECT_EQ(s->PrepareConditions(&p->current->conditions), 0);
    EXPECT_TRUE(messages.empty());
    (void)s->Release();
  }
}

}  // namespace
}  // namespace zav
