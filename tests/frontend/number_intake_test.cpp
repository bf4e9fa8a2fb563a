// The number intake through the parser: constant operands, the bounds of
// declarators in both forms, redeclared bounds and the placeholder arrays
// of native code.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/front_context.h"
#include "tests/frontend/frontend_test_util.h"
#include "tests/frontend/parse_dump.h"

namespace zav::frontend_test {
namespace {

const VarRecord* Global(const TPardex* p, const char* name) {
  for (const VarRecord* v = p->globalVars; v != nullptr; v = v->next) {
    if (v->name != nullptr && std::strcmp(v->name, name) == 0) return v;
  }
  return nullptr;
}

std::vector<int64_t> Dims(const VarRecord* v) {
  if (v == nullptr || v->dims <= 0) return {v != nullptr ? v->dims : -99};
  return std::vector<int64_t>(v->dimList, v->dimList + v->dims);
}

bool Listed(TPardex* p, const VarRecord* v) {
  const PlaceholderArrayTable& list = p->frontContext->PlaceholderArrayList;
  for (uint64_t i = 0; i < list.count; ++i) {
    if (list.entries[i] == v) return true;
  }
  return false;
}

struct BoundRow {
  const char* source;
  bool native;
  const char* name;
  std::vector<int64_t> dims;
  int64_t type;
  bool listed;  // a placeholder array
};

TEST(NumberIntake, DeclaratorBounds) {
  const BoundRow rows[] = {
      {"int a[2][3][4];", false, "a", {2, 3, 4}, 6, false},
      {"float b[3.9];", false, "b", {3}, 4, false},
      {"float b[3.9];", true, "b", {3}, 262, false},
      {"int a[2][3];", true, "a", {2, 3}, 516, false},
      {"int64 w[5];", true, "w", {5}, 516, false},
      {"string s[2];", true, "s", {2}, 7, false},
      {"extern int x[];", true, "x", {1}, 516, true},
      {"extern int x[];\nint x[10];", true, "x", {10}, 516, false},
      {"extern int y[][3];", true, "y", {1, 3}, 6, true},
      {"int z[];", true, "z", {-1}, 6, false},
      {"int z[];", false, "z", {-1}, 6, false},
      {"extern int a[3];\nint a[3];\nint a;", true, "a", {3}, 516, false},
  };
  for (const BoundRow& row : rows) {
    ParseFixture f;
    f.parser->nativeMode = row.native ? 1 : 0;
    f.Parse(row.source);
    const VarRecord* v = Global(f.parser, row.name);
    ASSERT_NE(v, nullptr) << row.source;
    EXPECT_EQ(Dims(v), row.dims) << row.source << (row.native ? " native" : "");
    EXPECT_EQ(v->type, row.type) << row.source << (row.native ? " native" : "");
    EXPECT_EQ(Listed(f.parser, v), row.listed) << row.source;
    EXPECT_EQ(IsPlaceholderArray(f.parser, v), row.listed ? 1 : 0) << row.source;
    EXPECT_TRUE(f.messages.empty()) << row.source;
  }
}

// A replaced placeholder leaves an empty entry, never reused.
TEST(NumberIntake, AReplacedPlaceholderLeavesItsEntryEmpty) {
  ParseFixture f;
  f.parser->nativeMode = 1;
  f.Parse("extern int x[];\nextern int y[];\nint x[10];");
  ASSERT_EQ(f.parser->frontContext->PlaceholderArrayList.count, 2u);
  EXPECT_EQ(f.parser->frontContext->PlaceholderArrayList.entries[0], nullptr);
  EXPECT_EQ(f.parser->frontContext->PlaceholderArrayList.entries[1], Global(f.parser, "y"));
}

// Native code compares the bounds of a variable declared again with its
// earlier real bounds: the same ones pass, another value or a further
// bound is refused, and nothing is stored either way.
TEST(NumberIntake, RedeclaredBounds) {
  const struct {
    const char* redeclaration;
    const char* message;  // null: accepted
  } rows[] = {
      {"int a[3];", nullptr},
      {"int a[4];", "error: Conflicting array bounds in a redeclaration"},
      {"int a[3][2];", "error: Conflicting array bounds in a redeclaration"},
      {"int a;", nullptr},
  };
  for (const auto& row : rows) {
    ParseFixture f;
    f.parser->nativeMode = 1;
    f.Parse(std::string("extern int a[3];\n") + row.redeclaration);
    const VarRecord* a = Global(f.parser, "a");
    ASSERT_NE(a, nullptr) << row.redeclaration;
    EXPECT_EQ(Dims(a), std::vector<int64_t>{3}) << row.redeclaration;
    if (row.message != nullptr) {
      EXPECT_EQ(f.messages, std::vector<std::string>{row.message}) << row.redeclaration;
    } else {
      EXPECT_TRUE(f.messages.empty()) << row.redeclaration;
    }
  }
}

// Outside brackets a number is a constant operand: type 6 with the
// integer, type 4 with the double.
TEST(NumberIntake, ConstantOperands) {
  ParseFixture f;
  f.Parse("x = 5;\ny = 2.5;\nz = 0x10;");
  EXPECT_EQ(f.Tree(),
            "tree:\n  stmt @1: 1282:x = 5\n  stmt @2: 1282:y = 2.5\n  stmt @3: 1282:z = 16\n");
  TestParser t;
  ExprOperand* item = nullptr;
  double d = 2.5;
  uint64_t bits = 0;
  std::memcpy(&bits, &d, sizeof bits);
  EXPECT_EQ(ParseDeclaratorBounds(t.s(), nullptr, 2, bits, &item), ScanDone);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->operandKind, 4);
  EXPECT_EQ(item->origWords[0], bits);
}

// A bound with no declaration pending is an internal fault of the caller.
TEST(NumberIntake, ABoundWithoutADeclaration) {
  TestParser t;
  PushContext(t.s(), t.p->ctxSubscript, 0);
  EXPECT_EQ(ParseDeclaratorBounds(t.s(), nullptr, 1, 3, nullptr), ScanError);
  EXPECT_EQ(t.messages, std::vector<std::string>{"Internal error"});
}

// In a structure body the default form widens a one-bound int array too.
TEST(NumberIntake, StructMembersWidenInTheDefaultForm) {
  TestParser t;
  t.p->classKind = 6;
  VarRecord* v = NewVar("m", TypeCode::Int);
  t.p->pendingType = TypeCode::Int;
  ExprOperand* item = t.Named(13, v);
  ASSERT_NE(item, nullptr);
  item->base.kind = item->base.parsedKind = ItemNamed;
  PushContext(t.s(), t.p->ctxSubscript, 0);
  EXPECT_EQ(ParseDeclaratorBounds(t.s(), nullptr, 1, 4, nullptr), ScanDone);
  EXPECT_EQ(v->type, TypeCode::SQword);
  EXPECT_EQ(t.s()->context, t.p->operandContext);
  FreeBlock(v->dimList);
  FreeBlock(v->name);
  FreeBlock(v);
}

TEST(NumberIntake, AFullPlaceholderListTakesNoMore) {
  TPardex* p = TPardex::Create();
  VarRecord dummy{};
  for (uint64_t i = 0; i < kPlaceholderCapacity; ++i) EXPECT_EQ(ListPlaceholderArray(p, &dummy), 1);
  EXPECT_EQ(ListPlaceholderArray(p, &dummy), 0);
  EXPECT_EQ(p->frontContext->PlaceholderArrayList.count, kPlaceholderCapacity);
  ResetDeclarators(*p->frontContext);  // the list names no record of the parser
  ReleaseParser(p);
}

}  // namespace
}  // namespace zav::frontend_test
