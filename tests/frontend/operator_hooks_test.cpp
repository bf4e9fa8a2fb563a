// The parser's answers for the operator characters: declarator stars,
// class-pointer stars, function-pointer and cast stars, sizeof(T *), the
// by-reference "&", the cross product "^" and the query text's ">".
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

struct StarRow {
  bool native;
  int64_t type;          // pendingType before the stars
  int stars;
  int64_t wantType;      // pendingType after them
  int64_t wantPointee;
  uint64_t wantLevel;    // pendingIndirection
};

// Declarator stars at statement level, before any item.
TEST(StarHook, DeclaratorStars) {
  const StarRow rows[] = {
      {true, TypeCode::Int, 1, TypeCode::Pointer, TypeCode::SQword, 1},
      {false, TypeCode::Int, 1, TypeCode::Pointer, TypeCode::SDword, 1},
      {true, TypeCode::Int, 2, TypeCode::Pointer, TypeCode::SQword, 2},
      {true, TypeCode::Float, 1, TypeCode::Pointer, TypeCode::CDouble, 1},
      // int64 is the 8-byte integer in both forms (a default-form int is
      // pointed at as a 4-byte one).
      {true, TypeCode::Int64, 1, TypeCode::Pointer, TypeCode::SQword, 1},
      {false, TypeCode::Int64, 1, TypeCode::Pointer, TypeCode::SQword, 1},
      {true, TypeCode::Byte, 1, TypeCode::Pointer, TypeCode::Byte, 1},
      // string is no pointer-declarator type: the star is only counted.
      {true, TypeCode::String, 1, TypeCode::String, 0, 1},
  };
  for (const StarRow& row : rows) {
    TestParser t;
    TPardex* p = t.p;
    p->nativeMode = row.native ? 1 : 0;
    p->pendingType = row.type;
    for (int i = 0; i < row.stars; ++i) EXPECT_EQ(p->OnMul(), ScanDone) << row.type;
    EXPECT_EQ(p->pendingType, row.wantType) << row.type;
    EXPECT_EQ(p->pendingPointee, row.wantPointee) << row.type;
    EXPECT_EQ(p->pointerPrefixCount, row.wantLevel) << row.type;
    if (row.native && row.type != TypeCode::String) {
      EXPECT_EQ(p->savedType, row.type);
    }
    EXPECT_EQ(p->ItemFirst(), nullptr);
  }
}

// After a structure name the pointee is 771, after an nclass name 772;
// after a plain class name the star is no declarator star of this hook.
TEST(StarHook, ClassPointers) {
  for (const auto& [kind, pointee] : {std::pair<int64_t, int64_t>{6, 771}, {4, 772}}) {
    TestParser t;
    TPardex* p = t.p;
    ClassRecord* c = AddClass(p, "Node", kind);
    p->lookupClass = c;
    PushContext(t.s(), p->ctxAfterName, 0);
    EXPECT_EQ(p->OnMul(), ScanDone);
    EXPECT_EQ(p->pendingType, TypeCode::Pointer);
    EXPECT_EQ(p->pendingPointee, pointee);
    EXPECT_EQ(p->pointerPrefixCount, 1u);
    EXPECT_EQ(t.s()->context, 1u);
    // Further stars of the list after a comma.
    p->pendingType = pointee;
    PushContext(t.s(), p->argContext, 0);
    EXPECT_EQ(p->OnMul(), ScanDone);
    EXPECT_EQ(p->pointerPrefixCount, 2u);
    p->lookupClass = nullptr;
  }
}

// int (*f)(int): the star after the bracket opened behind the type word
// belongs to the declarator; the bracket depth goes back.
TEST(StarHook, FunctionPointerDeclarator) {
  TestParser t;
  TPardex* p = t.p;
  p->pendingType = TypeCode::Int;
  p->castDepth = 0;
  ASSERT_EQ(t.Open(), ScanDone);
  ASSERT_EQ(p->depth, 1u);
  EXPECT_EQ(p->OnMul(), ScanDone);
  EXPECT_EQ(p->fnPtrState, 1u);
  EXPECT_EQ(p->depth, 0u);
  EXPECT_EQ(t.s()->context, p->ctxFnPtrName);
}

// (C *)x: the cast item's pointer level rises; a * b is a multiplication.
TEST(StarHook, CastsAndMultiplication) {
  TestParser t;
  TPardex* p = t.p;
  auto* cast = static_cast<CastTarget*>(AllocSFill(sizeof(CastTarget), 0));
  ExprOperand* item = t.Operand(29, reinterpret_cast<uint64_t>(cast));
  ASSERT_NE(item, nullptr);
  PushContext(t.s(), p->ctxBracketTypeName, 0);
  EXPECT_EQ(p->OnMul(), ScanDone);
  EXPECT_EQ(p->OnMul(), ScanDone);
  EXPECT_EQ(cast->level, 2);
  PopContext(t.s(), 1);
  item->origWords[0] = 0;
  FreeBlock(cast);

  ParseFixture f;
  f.Parse("x = a * b;");
  EXPECT_EQ(f.Tree(), "tree:\n  stmt @1: 1282:x = 1282:a * 1282:b\n");
}

// Native sizeof(Foo *), sizeof(Foo **) and sizeof(Foo * ) measure CVN_UINT;
// sizeof(a * b) multiplies; the default form leaves the name.
TEST(StarHook, SizeofOfAPointerType) {
  const struct {
    bool native;
    const char* source;
    const char* tree;
  } rows[] = {
      {true, "x = sizeof(Foo *);", "tree:\n  stmt @1: 1282:x = sizeof( k7:CVN_UINT@1 )\n"},
      {true, "x = sizeof(Foo ** );", "tree:\n  stmt @1: 1282:x = sizeof( k7:CVN_UINT@1 )\n"},
      {true, "x = sizeof(a * b);", nullptr},
      {false, "x = sizeof(Foo *);", nullptr},
  };
  for (const auto& row : rows) {
    ParseFixture f;
    f.parser->nativeMode = row.native ? 1 : 0;
    f.parser->driverCompile = 1;
    f.Parse(std::string("void g() { ") + row.source + " }");
    const std::string body = FunctionBody(f.parser, "g");
    if (row.tree != nullptr) {
      EXPECT_NE(body.find("CVN_UINT"), std::string::npos) << row.source << "\n" << body;
    } else {
      EXPECT_EQ(body.find("CVN_UINT"), std::string::npos) << row.source << "\n" << body;
    }
  }
}

// Native declarations through the whole parse.
TEST(StarHook, NativeDeclarations) {
  ParseFixture f;
  f.parser->nativeMode = 1;
  f.Parse("int *p; int **q; float *r; struct S { int a; }; S *s;");
  const VarRecord* seen[4] = {};
  const char* names[4] = {"p", "q", "r", "s"};
  for (const VarRecord* v = f.parser->globalVars; v != nullptr; v = v->next) {
    for (int i = 0; i < 4; ++i) {
      if (v->name != nullptr && std::strcmp(v->name, names[i]) == 0) seen[i] = v;
    }
  }
  for (const VarRecord* v : seen) ASSERT_NE(v, nullptr);
  EXPECT_EQ(seen[0]->type, TypeCode::Pointer);
  EXPECT_EQ(seen[0]->level, 1);
  EXPECT_EQ(seen[1]->level, 2);
  EXPECT_EQ(seen[2]->type, TypeCode::Pointer);
  EXPECT_EQ(seen[3]->type, TypeCode::Pointer);
  EXPECT_EQ(seen[3]->level, 1);
  EXPECT_TRUE(f.messages.empty());
}

// "&" marks a by-reference parameter on the driver's parse only.
TEST(OperatorHooks, ByReferenceMarks) {
  TestParser t;
  TPardex* p = t.p;
  p->pendingType = TypeCode::Int;
  PushContext(t.s(), p->bracketContext, 0);
  EXPECT_EQ(p->OnSignAnd(), ScanPass);
  p->driverCompile = 1;
  EXPECT_EQ(p->OnSignAnd(), ScanDone);
  EXPECT_EQ(t.s()->context, p->ctxRefParam);
  EXPECT_EQ(p->pendingType, TypeCode::Variant);
  EXPECT_EQ(p->savedType, TypeCode::Variant);
  EXPECT_EQ(p->byRefMark, 1u);
  EXPECT_EQ(p->oneNameType, 1u);
  // In a function header: "&$v" awaits the "$"; "int &x" is an int by
  // reference, with nothing awaited.
  p->conditionFlag = BlockKind::FuncDecl;
  p->pendingType = 0;
  p->byRefMark = 0;
  EXPECT_EQ(p->OnSignAnd(), ScanDone);
  EXPECT_EQ(t.s()->context, p->ctxRefHeader);
  EXPECT_EQ(p->byRefMark, 0u);
  PopContext(t.s(), 1);
  const int64_t before = t.s()->context;
  p->pendingType = TypeCode::Int;
  EXPECT_EQ(p->OnSignAnd(), ScanDone);
  EXPECT_EQ(t.s()->context, before);
  EXPECT_EQ(p->pendingType, TypeCode::Int);
  EXPECT_EQ(p->byRefMark, 1u);
}

// "^" after a vector global, local or external is the cross product (28);
// after a parameter of a vector type, and after a number, it stays "^".
TEST(OperatorHooks, CrossProduct) {
  const struct {
    int64_t kind;
    int64_t type;
    bool cross;
  } rows[] = {
      {13, TypeCode::Vector, true}, {16, TypeCode::Color, true}, {22, TypeCode::Vector, true},
      {17, TypeCode::Vector, false}, {16, TypeCode::Int, false},
  };
  for (const auto& row : rows) {
    TestParser t;
    TPardex* p = t.p;
    VarRecord* v = NewVar("v", row.type);
    ASSERT_NE(t.Named(row.kind, v), nullptr);
    PushContext(t.s(), p->operandContext, 0);
    const int64_t r = p->OnExOr();
    if (row.cross) {
      EXPECT_EQ(r, ScanDone);
      ASSERT_NE(p->ItemLast()->base.kind, ItemNamed);
      EXPECT_EQ(p->ItemLast()->base.code, 28);
    } else {
      EXPECT_EQ(r, ScanPass) << row.kind << " " << row.type;
    }
    p->ItemFirst()->origWords[0] = 0;
    FreeDeclList(p, v, 0);
  }
}

// In the embedded expression of a query text a ">" at statement level ends
// it with a "+" item; inside brackets it is a comparison.
TEST(OperatorHooks, QueryExpressionEnd) {
  TestParser t;
  TPardex* p = t.p;
  p->queryOpen = kQueryEmbedded;
  PushContext(t.s(), p->bracketContext, 0);
  PushContext(t.s(), p->operandContext, 0);
  EXPECT_EQ(p->OnRShift(), ScanPass);
  EXPECT_EQ(t.s()->context, p->operandContext);
  PopContext(t.s(), 2);
  PushContext(t.s(), p->operandContext, 0);
  EXPECT_EQ(p->OnRShift(), ScanDone);
  EXPECT_EQ(p->queryOpen, kQueryText);
  EXPECT_EQ(t.s()->context, p->ctxQueryText);
  // The "+" that joins the value, then the text after it, which begins
  // with the mark that closes the value.
  ASSERT_NE(p->ItemLast(), nullptr);
  EXPECT_EQ(DumpItems(p->ItemFirst()), "+ \"\\x1f\"");
  uint64_t n = 0;
  (void)EndMark(t.s(), &n);
  // Outside a query, ">" is the base's.
  TestParser u;
  PushContext(u.s(), u.p->operandContext, 0);
  EXPECT_EQ(u.p->OnRShift(), ScanPass);
}

}  // namespace
}  // namespace zav::frontend_test
