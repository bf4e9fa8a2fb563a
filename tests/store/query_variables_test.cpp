// The query parser's named variables and the statements that work on them
// alone: bindings, cells and their growth, reads through subscripts, the
// error text of ERR_OUT, SET and the named arrays. No store is opened.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "exec/executive.h"
#include "exec/values.h"
#include "memory/heaps.h"
#include "store/query/query_parser.h"

namespace zav {
namespace {

std::vector<std::string>* g_Sink = nullptr;

int64_t Capture(TExprParser*, const char* message) {
  if (g_Sink != nullptr) g_Sink->push_back(message);
  return 3;
}

class QueryVariablesTest : public ::testing::Test {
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
    for (Variant& v : arguments) (void)ClearVariant(&v);
  }
  // One run: the text scanned and the run's memory emptied, as the entry
  // does.
  void Run(const std::string& text) {
    messages.clear();
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back(0);
    for (uint64_t i = 0; i < 2; ++i) table[i] = reinterpret_cast<uint64_t>(&arguments[i]);
    p->variables = table;
    p->variableCount = 2;
    p->Parse(copy.data(), text.size());
    p->ResetRunMemory();
  }
  QueryCell* Cell(const char* name) { return &p->FindOrAddVariable(name)->cell; }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (NamedArray* a = p->namedArrays; a != nullptr; a = a->next) names.push_back(a->name);
    return names;
  }
  QueryCell* Element(QueryCell* cell, uint64_t i) { return reinterpret_cast<QueryCell*>(cell->value) + i; }

  TQueryParser* p = nullptr;
  std::vector<std::string> messages;
  Variant arguments[2] = {};
  uint64_t table[2] = {};
  int64_t errorsBefore = 0;
};

TEST_F(QueryVariablesTest, BindingsAreFoundUnderExactlyTheirName) {
  QueryVariable* a = p->FindOrAddVariable("alpha");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(p->namedVariables, a);
  EXPECT_STREQ(a->name, "alpha");
  EXPECT_EQ(a->cell.type, 0u);
  EXPECT_EQ(p->FindOrAddVariable("alpha"), a);
  // A prefix, a longer name and another letter case are other names; each
  // new binding goes to the front.
  for (const char* other : {"alph", "alphabet", "Alpha"}) {
    SCOPED_TRACE(other);
    QueryVariable* b = p->FindOrAddVariable(other);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(b, a);
    EXPECT_EQ(p->namedVariables, b);
  }
  Variant v = {kTypeInt, 41, 0};
  EXPECT_EQ(p->SetIntVariable("alpha", &v), 41u);
  EXPECT_EQ(a->cell.type, 6u);
  EXPECT_EQ(a->cell.value, 41u);
}

TEST_F(QueryVariablesTest, CellElementMakesAndGrowsArrays) {
  QueryCell* c = Cell("list");
  QueryCell* e4 = p->CellElement(c, 4);
  ASSERT_NE(e4, nullptr);
  EXPECT_EQ(c->type, 9u);
  EXPECT_EQ(c->count, 5u);
  for (uint64_t i = 0; i < 5; ++i) EXPECT_EQ(Element(c, i)->type, 0u);
  e4->type = 6;
  e4->value = 44;
  const uint64_t block = c->value;
  EXPECT_EQ(p->CellElement(c, 2), Element(c, 2));
  EXPECT_EQ(c->count, 5u);
  EXPECT_EQ(c->value, block);
  // Growing keeps the elements it had.
  QueryCell* e7 = p->CellElement(c, 7);
  ASSERT_NE(e7, nullptr);
  EXPECT_EQ(c->count, 8u);
  EXPECT_EQ(Element(c, 4)->value, 44u);
  EXPECT_EQ(e7->type, 0u);
  // An index beyond what an array may hold is refused and changes nothing.
  EXPECT_EQ(p->CellElement(c, uint64_t{1} << 40), nullptr);
  EXPECT_EQ(p->CellElement(c, ~uint64_t{0}), nullptr);
  EXPECT_EQ(c->count, 8u);
  Run("SET @big[99999999999] = 1;");
  EXPECT_EQ(Cell("big")->type, 0u);
  // A nested array goes with its outer one.
  QueryCell* inner = p->CellElement(Element(c, 1), 3);
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(p->ClearCell(c), &c->value);
  EXPECT_EQ(c->type, 0u);
  EXPECT_EQ(c->count, 0u);
  EXPECT_EQ(c->value, 0u);
}

TEST_F(QueryVariablesTest, SetGivesEachLiteralItsCell) {
  Run("SET @i = 12; SET @f = 2.5; SET @t = \"h\xc3\xa9llo\"; SET @e = 'x';");
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(HaltErrorCount, errorsBefore);
  QueryCell* i = Cell("i");
  EXPECT_EQ(i->type, 259u);
  EXPECT_EQ(i->value, 12u);
  QueryCell* f = Cell("f");
  EXPECT_EQ(f->type, 4u);
  double d = 0;
  std::memcpy(&d, &f->value, sizeof d);
  EXPECT_EQ(d, 2.5);
  QueryCell* t = Cell("t");
  EXPECT_EQ(t->type, 7u);
  EXPECT_EQ(t->textLength, 6u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(t->value), t->textLength), "h\xc3\xa9llo");
  // The text outlives the run that set it; a new value replaces it.
  Run("SET @t = 5;");
  EXPECT_EQ(t->type, 259u);
  EXPECT_EQ(t->value, 5u);
}

TEST_F(QueryVariablesTest, SetThroughSubscriptsAndFromVariables) {
  Run("SET @a[2] = 7; SET @a[0][1] = 3;");
  EXPECT_TRUE(messages.empty());
  QueryCell* a = Cell("a");
  ASSERT_EQ(a->type, 9u);
  ASSERT_EQ(a->count, 3u);
  EXPECT_EQ(Element(a, 1)->type, 0u);
  EXPECT_EQ(Element(a, 2)->type, 259u);
  EXPECT_EQ(Element(a, 2)->value, 7u);
  ASSERT_EQ(Element(a, 0)->type, 9u);
  EXPECT_EQ(Element(Element(a, 0), 1)->value, 3u);

  Run("SET @b = @a[2]; SET @c = @a[9]; SET @s = 'abc'; SET @d = @s;");
  EXPECT_TRUE(messages.empty());
  QueryCell* b = Cell("b");
  EXPECT_EQ(b->type, 259u);
  EXPECT_EQ(b->value, 7u);
  // A read that does not fit leaves the value word 0.
  EXPECT_EQ(Cell("c")->value, 0u);
  // A text copied from a variable is the target's own.
  QueryCell* s = Cell("s");
  QueryCell* d = Cell("d");
  ASSERT_EQ(d->type, 7u);
  EXPECT_EQ(d->textLength, 3u);
  EXPECT_NE(d->value, s->value);
  EXPECT_STREQ(reinterpret_cast<const char*>(d->value), "abc");

  // Elements that hold a text or an array: the text is copied whole, an
  // array is not shared (each cell frees what it holds).
  Run("SET @m[0] = 'xyz'; SET @m[1][0] = 1; SET @g = @m[0]; SET @h = @m[1];");
  EXPECT_TRUE(messages.empty());
  QueryCell* g = Cell("g");
  ASSERT_EQ(g->type, 7u);
  EXPECT_EQ(g->textLength, 3u);
  EXPECT_STREQ(reinterpret_cast<const char*>(g->value), "xyz");
  EXPECT_NE(g->value, Element(Cell("m"), 0)->value);
  QueryCell* h = Cell("h");
  EXPECT_EQ(h->type, 259u);
  EXPECT_EQ(h->value, 0u);
}

TEST_F(QueryVariablesTest, VariableValueAndCellReadThroughSubscripts) {
  Run("SET @s = 'abc'; SET @a[1] = 4; SET @x = @s; SET @y = @a[1]; SET @z = @a[5]; SET @w = @s[0];");
  QueryCell* s = Cell("s");
  QueryCell* a = Cell("a");
  // Name nodes as the word hook makes them, with and without a subscript.
  QueryNode index = {};
  index.kind = QnInteger;
  index.value = 1;
  QueryNode plain = {};
  plain.kind = QnAlias;
  plain.value = reinterpret_cast<uint64_t>(p->FindOrAddVariable("s"));
  QueryNode element = {};
  element.kind = QnAlias;
  element.value = reinterpret_cast<uint64_t>(p->FindOrAddVariable("a"));
  element.subLast = &index;
  uint64_t value = 99, type = 99;
  EXPECT_EQ(p->VariableValue(&plain, &value, &type), 1);
  EXPECT_EQ(type, 7u);
  EXPECT_EQ(value, reinterpret_cast<uint64_t>(&s->textLength));
  EXPECT_EQ(p->VariableValue(&element, &value, &type), 1);
  EXPECT_EQ(type, 259u);
  EXPECT_EQ(value, 4u);
  EXPECT_EQ(p->VariableCell(&element), Element(a, 1));
  EXPECT_EQ(p->VariableCell(&plain), s);
  index.value = 2;
  EXPECT_EQ(p->VariableValue(&element, &value, &type), 0);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(type, 0u);
  EXPECT_EQ(p->VariableCell(&element), nullptr);
  // A subscript on a cell that is no array does not fit either.
  plain.subLast = &index;
  index.value = 0;
  EXPECT_EQ(p->VariableCell(&plain), nullptr);
}

TEST_F(QueryVariablesTest, SetWithoutAUsableAssignmentChangesNothing) {
  Run("SET @k = 1;");
  const char* const texts[] = {"SET;", "SET @k;", "SET @k = ;", "SET @k = LAST_ID;"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    Run(text);
    EXPECT_EQ(Cell("k")->type, 259u);
    EXPECT_EQ(Cell("k")->value, 1u);
  }
}

TEST_F(QueryVariablesTest, NamedArraysComeAndGo) {
  Run("CREATE ARRAY a; CREATE ARRAY b; CREATE ARRAY c;");
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(Names(), (std::vector<std::string>{"c", "b", "a"}));
  // Made twice or dropped when missing: nothing changes.
  Run("CREATE ARRAY b; DROP ARRAY z; CLEAR ARRAY z; GET ARRAY z TO &1;");
  EXPECT_EQ(Names(), (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(arguments[0].type, 0u);
  // A later entry: its predecessor takes its link; the first: the head.
  Run("DROP ARRAY b;");
  EXPECT_EQ(Names(), (std::vector<std::string>{"c", "a"}));
  Run("DROP ARRAY c;");
  EXPECT_EQ(Names(), (std::vector<std::string>{"a"}));
  // A cleared array keeps its name; GET hands out the empty variant.
  arguments[0] = {kTypeInt, 5, 0};
  Run("CLEAR ARRAY a; GET ARRAY a TO &1;");
  EXPECT_EQ(Names(), (std::vector<std::string>{"a"}));
  EXPECT_EQ(arguments[0].type & kVariantTypeMask, 0u);
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(HaltErrorCount, errorsBefore);
}

TEST_F(QueryVariablesTest, ErrorTextGoesWholeIntoErrOut) {
  // A statement still being read keeps its record current.
  auto scan = [this](const std::string& text) {
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back(0);
    for (uint64_t i = 0; i < 2; ++i) table[i] = reinterpret_cast<uint64_t>(&arguments[i]);
    p->variables = table;
    p->variableCount = 2;
    p->Parse(copy.data(), text.size());
  };
  EXPECT_EQ(p->StoreErrorText("none"), 0);
  scan("SELECT a ERR_OUT &2");
  const char message[] = "Caf\xc3\xa9 \xe2\x82\xac";
  EXPECT_EQ(p->StoreErrorText(message), 1);
  EXPECT_EQ(arguments[1].type, 7u);
  EXPECT_EQ(arguments[1].value, sizeof message - 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(arguments[1].value2), arguments[1].value), message);
  // A second message replaces the first.
  EXPECT_EQ(p->StoreErrorText("ab"), 1);
  EXPECT_EQ(arguments[1].value, 2u);
  EXPECT_STREQ(reinterpret_cast<const char*>(arguments[1].value2), "ab");
  p->ResetRunMemory();
  // An argument number the run did not pass, or no ERR_OUT: nothing.
  for (const char* text : {"SELECT a ERR_OUT &3", "SELECT a"}) {
    SCOPED_TRACE(text);
    scan(text);
    EXPECT_EQ(p->StoreErrorText("x"), 0);
    p->ResetRunMemory();
  }
  EXPECT_EQ(arguments[0].type, 0u);
}


// Conditions read strictly left to right: a OR b AND c is (a OR b) AND c,
// and a AND b OR c is (a AND b) OR c. An item that cannot change the truth
// so far (after a true OR, after a false AND) is not read at all.
class QueryConditionsTest : public QueryVariablesTest {
 protected:
  TQueryStatement* NewStatement() {
    auto* statement = new (AllocSFill(sizeof(TQueryStatement), 0)) TQueryStatement(ClsSelect);
    statement->parser = p;
    return statement;
  }
  // The match of the WHERE clause of a statement that is read, not run.
  int64_t Match(const std::string& where, uint64_t objectId = 0) {
    messages.clear();
    p->ResetRunMemory();
    const std::string text = "SELECT x WHERE " + where;
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back(0);
    p->Parse(copy.data(), text.size());
    EXPECT_TRUE(messages.empty()) << where;
    if (p->current == nullptr) return -1;
    TQueryStatement* statement = NewStatement();
    statement->conditionClause = &p->current->conditions;
    const int64_t match = statement->MatchConditions(0, objectId);
    (void)statement->Release();
    return match;
  }
};

TEST_F(QueryConditionsTest, OrAndTakenLeftToRight) {
  struct Row {
    uint64_t a, b, c;
    int64_t orAnd;  // a OR b AND c: (a OR b) AND c
    int64_t andOr;  // a AND b OR c: (a AND b) OR c
  };
  const Row rows[] = {
      {1, 0, 0, 2, 2}, {1, 1, 0, 2, 1}, {0, 1, 0, 2, 2}, {0, 1, 1, 1, 1},
      {1, 0, 1, 1, 1}, {0, 0, 1, 2, 1}, {1, 1, 1, 1, 1}, {0, 0, 0, 2, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.a) + std::to_string(row.b) + std::to_string(row.c));
    Run("SET @a = " + std::to_string(row.a) + "; SET @b = " + std::to_string(row.b) + "; SET @c = " +
        std::to_string(row.c) + ";");
    EXPECT_EQ(Match("@a = 1 OR @b = 1 AND @c = 1"), row.orAnd);
    EXPECT_EQ(Match("@a = 1 AND @b = 1 OR @c = 1"), row.andOr);
  }
  // An item after a true OR is skipped: its unreadable variable is never
  // read. A false one before it makes it count.
  Run("SET @a = 1;");
  EXPECT_EQ(Match("@a = 1 OR @z[5] = 1"), 1);
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(Match("@a = 2 OR @z[5] = 1"), 0);
  EXPECT_EQ(messages, (std::vector<std::string>{"Incorrect variable content"}));
  // An item after a false AND is skipped too, and an OR after it still
  // counts; a false AND that no OR follows ends the match before it.
  EXPECT_EQ(Match("@a = 2 AND @z[5] = 1 OR @a = 1"), 1);
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(Match("@a = 2 AND @a = 1 OR @a = 3 AND @z[5] = 1"), 2);
  EXPECT_TRUE(messages.empty());
}

TEST_F(QueryConditionsTest, ComparisonsOfEachOperandKind) {
  Run("SET @n = 5; SET @s = 'abc'; SET @e[0] = 'xy';");
  struct Row {
    const char* where;
    int64_t expected;
  };
  const Row rows[] = {
      {"@n = 5", 1},       {"@n != 5", 2},       {"@n le 6", 1},     {"@n le 5", 2},
      {"@n leeq 5", 1},    {"@n gt 4", 1},       {"@n gteq 6", 2},   {"@n >= 5", 1},
      {"@n < 5", 2},       {"@n = 5.0", 1},      {"@n gt 4.5", 1},   {"@s = 'abc'", 1},
      {"@s = 'abd'", 2},   {"@s le 'abd'", 1},   {"@s = 5", 2},      {"@s != 'ab'", 1},
      {"obj_id = 17", 1},  {"obj_id = 18", 2},  {"@e[0] = 'xy'", 1}, {"@e[0] = 'x'", 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.where);
    EXPECT_EQ(Match(row.where, 17), row.expected);
  }
  // With no conditions every row matches.
  TQueryStatement* statement = NewStatement();
  EXPECT_EQ(statement->MatchConditions(0, 0), 1);
  (void)statement->Release();
}

}  // namespace
}  // namespace zav
