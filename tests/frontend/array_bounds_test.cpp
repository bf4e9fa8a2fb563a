// Native array bounds as constant expressions, the square brackets
// (subscripts, declared bounds, class arrays) and the C shapes of native
// header parameters and unsized extern arrays.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "tests/frontend/decl_test_util.h"
#include "tests/frontend/frontend_test_util.h"
#include "tests/frontend/parse_dump.h"

namespace zav::frontend_test {
namespace {

struct EvalRow {
  const char* text;
  bool ok;        // evaluated, and nothing left over
  int64_t value;  // when ok
};

// The evaluator over a table of texts; the defines N, M, A, F(x) and the
// chain D0..D17 are known to it.
TEST(BoundExpressions, ValuesAndFailures) {
  TestParser t;
  Define(t.p, "N", "4");
  Define(t.p, "M", "N*2");
  Define(t.p, "A", "A");
  SymbolRecord* f = Define(t.p, "F", "2");
  f->firstParam = reinterpret_cast<ParamRecord*>(AllocSFill(64, 0));  // F(x): never a bound
  Define(t.p, "EMPTY", nullptr);
  // D0 is 1 and each Dk is D(k-1): D16 is 17 levels deep, D17 one more.
  Define(t.p, "D0", "1");
  for (int k = 1; k <= 17; ++k) {
    Define(t.p, ("D" + std::to_string(k)).c_str(), ("D" + std::to_string(k - 1)).c_str());
  }
  const EvalRow rows[] = {
      {"1 << 70", true, 64},
      {"-8 >> 1", true, -4},
      {"7 / 0", false, 0},
      {"7 % 0", false, 0},
      {"-7 / 2", true, -3},
      {"-7 % 2", true, -1},
      {"010", true, 10},
      {"0x1F", true, 31},
      {"0X1f", true, 31},
      {"10UL", true, 10},
      {"0x", true, 0},
      {"M+1", true, 9},
      {"(N + 1) * 2 - -3", true, 13},
      {"A", false, 0},
      {"F(2)", false, 0},
      {"EMPTY", false, 0},
      {"D15", true, 1},
      {"D17", false, 0},
      {"2 3", false, 0},
      {"1 < 2", false, 0},
      {"8 <", false, 0},
      {"(1 + 2", false, 0},
      {"", false, 0},
      {"UNKNOWN", false, 0},
      // Wrap-around, never undefined: products, sums, negation, digits.
      {"9223372036854775807 + 1", true, INT64_MIN},
      {"0x7fffffffffffffff * 2", true, -2},
      {"-(0 - 9223372036854775807 - 1)", true, INT64_MIN},
      {"18446744073709551617", true, 1},
      {"(0 - 9223372036854775807 - 1) / -1", true, INT64_MIN},
      {"(0 - 9223372036854775807 - 1) % -1", true, 0},
  };
  for (const EvalRow& row : rows) {
    int64_t v = 12345;
    const int64_t r = EvalBoundText(t.p, row.text, std::strlen(row.text), &v);
    EXPECT_EQ(r, row.ok ? 1 : 0) << row.text;
    if (row.ok) {
      EXPECT_EQ(v, row.value) << row.text;
    }
  }
  // The cursor stops at what it cannot read; the caller rejects the rest.
  BoundCursor c{"2 3", 3, 0, 0, t.p, 1};
  EXPECT_EQ(EvalBoundExpr(&c), 2);
  SkipBoundSpace(&c);
  EXPECT_EQ(c.ok, 1u);
  EXPECT_EQ(c.pos, 2u);
  // Deeply nested brackets fail instead of exhausting the stack.
  const std::string deep = std::string(100000, '(') + "1" + std::string(100000, ')');
  int64_t v = 0;
  EXPECT_EQ(EvalBoundText(t.p, deep.data(), deep.size(), &v), 0);
  const std::string fine = std::string(200, '(') + "1" + std::string(200, ')');
  EXPECT_EQ(EvalBoundText(t.p, fine.data(), fine.size(), &v), 1);
  EXPECT_EQ(v, 1);
}

const VarRecord* FindVar(const VarRecord* first, const char* name) {
  for (const VarRecord* v = first; v != nullptr; v = v->next) {
    if (v->name != nullptr && std::strcmp(v->name, name) == 0) return v;
  }
  return nullptr;
}

std::vector<int64_t> Dims(const VarRecord* v) {
  if (v == nullptr) return {-99};
  if (v->dims <= 0) return {v->dims};
  return std::vector<int64_t>(v->dimList, v->dimList + v->dims);
}

// Subscripts become operator 41 over a bracket group at the depth of the
// enclosing round bracket.
TEST(SquareBrackets, Subscripts) {
  const DumpCase rows[] = {
      {"a[i][j];", "tree:\n  stmt @1: 1282:a [] ( 1282:i ) [] ( 1282:j )\n", {}},
      {"f(a[2]);",
       "tree:\n  stmt @1: f( 1282:a@1 []@1 (@1 2@1 )@1 )@1\n", {}},
      {"x = a[i + 1] + 1;", "tree:\n  stmt @1: 1282:x = 1282:a [] ( 1282:i + 1 ) + 1\n", {}},
  };
  for (const DumpCase& row : rows) {
    ParseFixture f;
    f.Parse(row.source);
    EXPECT_EQ(f.Tree(), row.dump) << row.source;
    EXPECT_EQ(f.messages, row.messages) << row.source;
  }
}

TEST(SquareBrackets, MisplacedBrackets) {
  const struct {
    const char* source;
    const char* message;
  } rows[] = {
      {"[1];", "error: Unexpected array operation"},
      {"x = a + [1];", "error: Unexpected array operation"},
      {"x = a[];", "error: Unexpected array operation"},
      {"x = a[i +];", "error: Unexpected array operation"},
      {"variant v[3];", "error: Unexpected array operation"},
      {"f(a]);", "error: Unexpected array operation"},
      {"x = a[1]];", "error: Unexpected array operation"},
  };
  for (const auto& row : rows) {
    ParseFixture f;
    f.Parse(row.source);
    ASSERT_FALSE(f.messages.empty()) << row.source;
    EXPECT_EQ(f.messages[0], row.message) << row.source;
  }
}

struct ShapeRow {
  bool native;
  const char* source;
  const char* name;
  std::vector<int64_t> dims;
  int64_t type;
};

// Declared bounds: native expressions are evaluated from the text, plain
// numbers go to the number hook, empty brackets leave the size open.
TEST(SquareBrackets, DeclaredBounds) {
  const ShapeRow rows[] = {
      {true, "#define N 7\nint b[N + 1];", "b", {8}, TypeCode::SQword},
      {true, "int b[0x10];", "b", {16}, TypeCode::SQword},
      {true, "int b[16];", "b", {16}, TypeCode::SQword},
      {true, "#define R 2\n#define C 3\nint m[R][C * 2];", "m", {2, 6}, TypeCode::SQword},
      {true, "variant v[2 + 1];", "v", {3}, TypeCode::Variant},
      {true, "int g[];", "g", {-1}, TypeCode::Int},
      {false, "int g[];", "g", {-1}, TypeCode::Int},
  };
  for (const ShapeRow& row : rows) {
    ParseFixture f;
    f.parser->nativeMode = row.native ? 1 : 0;
    f.Parse(row.source);
    const VarRecord* v = FindVar(f.parser->globalVars, row.name);
    ASSERT_NE(v, nullptr) << row.source;
    EXPECT_EQ(Dims(v), row.dims) << row.source;
    EXPECT_EQ(v->type, row.type) << row.source;
    EXPECT_TRUE(f.messages.empty()) << row.source;
  }
}

// A bound that evaluates to 0 or less is not taken by the pre-scan: the
// text is scanned as usual (and the word N is no number there).
TEST(SquareBrackets, ANonPositiveBoundIsScannedNormally) {
  ParseFixture f;
  f.parser->nativeMode = 1;
  f.Parse("#define N 8\nint b[N - 8];");
  const VarRecord* v = FindVar(f.parser->globalVars, "b");
  ASSERT_NE(v, nullptr);
  EXPECT_NE(Dims(v), std::vector<int64_t>{0});
  // In the default form the same text is never pre-scanned.
  ParseFixture g;
  g.Parse("#define N 7\nint b[N + 1];");
  const VarRecord* w = FindVar(g.parser->globalVars, "b");
  ASSERT_NE(w, nullptr);
  EXPECT_NE(Dims(w), std::vector<int64_t>{8});
}

// A native data member with empty brackets gets one open bound; an extern
// array of open size gets its placeholder at the statement end.
TEST(SquareBrackets, OpenMembersAndExterns) {
  ParseFixture f;
  f.parser->nativeMode = 1;
  f.Parse("struct S { int n; int tail[]; };\nextern int e[];\nextern int d[];");
  ClassRecord* s = nullptr;
  for (ClassRecord* c = f.parser->classList; c != nullptr; c = c->nextClass) {
    if (c->name != nullptr && std::strcmp(c->name, "S") == 0) s = c;
  }
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Dims(FindVar(s->membersFirst, "tail")), std::vector<int64_t>{0});
  for (const char* name : {"e", "d"}) {
    const VarRecord* v = FindVar(f.parser->globalVars, name);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(Dims(v), std::vector<int64_t>{1}) << name;
    EXPECT_EQ(v->type, TypeCode::SQword) << name;
    EXPECT_EQ(IsIncompleteExternArray(f.parser, v), 1) << name;
  }
  EXPECT_TRUE(f.messages.empty());
}

// ClassName[] name; passes through the class-array contexts; after an at
// sign the "[" is no class-array bracket.
TEST(SquareBrackets, ClassArrays) {
  TestParser t;
  TPardex* p = t.p;
  ClassRecord* foo = AddClass(p, "Foo");
  p->lookupClass = foo;
  PushContext(t.s(), p->ctxAfterName, 0);
  EXPECT_EQ(OnLeftSBracket(t.s(), nullptr), ScanDone);
  EXPECT_EQ(t.s()->context, p->ctxClassArray);
  EXPECT_EQ(OnRightSBracket(t.s(), nullptr), ScanDone);
  EXPECT_EQ(t.s()->context, p->ctxClassArrayDone);
  PopContext(t.s(), 1);
  EXPECT_EQ(t.s()->context, p->ctxAfterName);
  p->classAtMark = 1;
  EXPECT_EQ(OnLeftSBracket(t.s(), nullptr), ScanError);
  EXPECT_EQ(t.messages, std::vector<std::string>{"Unexpected array operation"});
  p->lookupClass = nullptr;
}

const VarRecord* Param(const TPardex* p, const char* function, int index) {
  for (const FuncRecord* f = p->funcList; f != nullptr; f = f->next) {
    if (f->name == nullptr || std::strcmp(f->name, function) != 0) continue;
    const VarRecord* v = f->params;
    for (int i = 0; i < index && v != nullptr; ++i) v = v->next;
    return v;
  }
  return nullptr;
}

// Native header parameters take the shapes C gives them.
TEST(ArrayDims, NativeHeaderParameters) {
  const struct {
    const char* header;
    int64_t type, level, pointee;
    std::vector<int64_t> dims;
  } rows[] = {
      {"void f(int a[]);", TypeCode::Pointer, 1, TypeCode::SQword, {0}},
      {"void f(int a[10]);", TypeCode::Pointer, 1, TypeCode::SQword, {0}},
      {"void f(int *a);", TypeCode::Pointer, 1, 516, {0}},
      {"void f(int a[][4]);", TypeCode::SQword, 0, 0, {0, 4}},
      {"void f(int a[3][4]);", TypeCode::SQword, 0, 0, {0, 4}},
      {"void f(float m[2][3][4]);", TypeCode::CDouble, 0, 0, {0, 3, 4}},
      {"void f(int (*a)[4]);", TypeCode::SQword, 0, 0, {0, 4}},
  };
  for (const auto& row : rows) {
    ParseFixture f;
    f.parser->nativeMode = 1;
    f.parser->driverCompile = 1;
    f.Parse(row.header);
    const VarRecord* a = Param(f.parser, "f", 0);
    ASSERT_NE(a, nullptr) << row.header;
    EXPECT_EQ(a->type, row.type) << row.header;
    EXPECT_EQ(a->level, row.level) << row.header;
    EXPECT_EQ(a->pointee, row.pointee) << row.header;
    EXPECT_EQ(Dims(a), row.dims) << row.header;
    EXPECT_TRUE(f.messages.empty()) << row.header;
  }
}

// Only unsized extern arrays are incomplete; the default form lists none.
TEST(ArrayDims, IncompleteExternArrays) {
  ParseFixture f;
  f.parser->nativeMode = 1;
  f.Parse("extern int t[];\nint one[1];");
  EXPECT_EQ(IsIncompleteExternArray(f.parser, FindVar(f.parser->globalVars, "t")), 1);
  EXPECT_EQ(IsIncompleteExternArray(f.parser, FindVar(f.parser->globalVars, "one")), 0);
  EXPECT_EQ(IsIncompleteExternArray(f.parser, nullptr), 0);
  ParseFixture g;
  g.Parse("extern int t[];");
  const VarRecord* t = FindVar(g.parser->globalVars, "t");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->dims, -1);
  EXPECT_EQ(IsIncompleteExternArray(g.parser, t), 0);
}

}  // namespace
}  // namespace zav::frontend_test
