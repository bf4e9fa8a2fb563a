// The initial values native code writes into the module's data: integer
// constant expressions, arrays (flat and nested), structs, strings, floats
// and the addresses the linker completes, with the writer's messages.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "codegen/codegen.h"
#include "codegen/compile_context.h"
#include "codegen/expressions/binary_expr.h"
#include "codegen/image/module_tables.h"
#include "codegen/image/relocations.h"
#include "operand_test_util.h"

namespace zav::codegen_test {
namespace {

// Element nodes made by hand, linked in source order.
class Nodes {
 public:
  ExprOperand* Int(int64_t v) {
    ExprOperand* n = Make(ItemOperand, 0);
    n->operandKind = TypeCode::Int;
    n->origWords[0] = static_cast<uint64_t>(v);
    return n;
  }
  ExprOperand* Float(double d) {
    ExprOperand* n = Make(ItemOperand, 0);
    n->operandKind = TypeCode::Float;
    std::memcpy(&n->origWords[0], &d, 8);
    return n;
  }
  ExprOperand* Text(const char* s) {
    ExprOperand* n = Make(ItemOperand, 0);
    n->operandKind = TypeCode::String;
    n->origWords[0] = reinterpret_cast<uint64_t>(s);
    return n;
  }
  ExprOperand* Op(int64_t code, uint64_t depth = 0) {
    ExprOperand* n = Make(ItemOperator, code);
    n->base.depth = depth;
    return n;
  }
  ExprOperand* Cast(int64_t type, uint64_t depth = 0) {
    ExprOperand* n = Op(32, depth);
    n->base.aux = static_cast<uint64_t>(type);
    return n;
  }
  ExprOperand* Open() { return Make(ItemOpen, 0); }
  ExprOperand* Close() { return Make(ItemClose, 0); }
  ExprOperand* Name(const VarRecord* v) {
    ExprOperand* n = Make(ItemNamed, 0);
    n->operandKind = OperandKind::Global;
    n->origWords[0] = reinterpret_cast<uint64_t>(v);
    return n;
  }
  ExprOperand* Function(const FuncRecord* f) {
    ExprOperand* n = Make(ItemNamed, 0);
    n->operandKind = OperandKind::FunctionName;
    n->origWords[0] = reinterpret_cast<uint64_t>(f);
    return n;
  }
  // One element of the nodes, in order.
  BlockNode* Element(std::vector<ExprOperand*> items) {
    BlockNode* e = &elements_.emplace_back();
    for (size_t i = 0; i + 1 < items.size(); ++i) items[i]->listNext = items[i + 1];
    e->items = items.front();
    e->itemsLast = items.back();
    return e;
  }
  // A brace group of the elements.
  BlockNode* Group(std::vector<BlockNode*> inner) {
    ExprOperand* mark = Make(ItemOperand, ExprOp::Comma);
    BlockNode* e = Element({mark});
    e->firstChild = List(inner);
    return e;
  }
  // The elements chained as one list; its first.
  static BlockNode* List(std::vector<BlockNode*> elements) {
    for (size_t i = 0; i + 1 < elements.size(); ++i) elements[i]->next = elements[i + 1];
    return elements.empty() ? nullptr : elements.front();
  }
  // A list of int elements.
  BlockNode* Ints(std::initializer_list<int64_t> values) {
    std::vector<BlockNode*> v;
    for (int64_t x : values) v.push_back(Element({Int(x)}));
    return List(v);
  }

 private:
  ExprOperand* Make(uint64_t cls, int64_t code) {
    ExprOperand* n = &items_.emplace_back();
    n->base.kind = n->base.parsedKind = cls;
    n->base.code = code;
    return n;
  }
  std::deque<ExprOperand> items_;
  std::deque<BlockNode> elements_;
};

// ---- Integer constant expressions -------------------------------------------

struct ExprCase {
  const char* text;
  std::vector<ExprOperand*> nodes;
  bool ok;
  int64_t value;
};

TEST(ConstIntExpr, EvaluatesByPriorityAndBracketDepth) {
  Nodes n;
  const ExprCase cases[] = {
      {"1 + 2 * 3", {n.Int(1), n.Op(ExprOp::Plus), n.Int(2), n.Op(ExprOp::Mul), n.Int(3)}, true, 7},
      {"(1 + 2) * 3",
       {n.Open(), n.Int(1), n.Op(ExprOp::Plus, 1), n.Int(2), n.Close(), n.Op(ExprOp::Mul), n.Int(3)}, true, 9},
      {"8 - 3 - 2", {n.Int(8), n.Op(ExprOp::Minus), n.Int(3), n.Op(ExprOp::Minus), n.Int(2)}, true, 3},
      {"- - 5", {n.Op(ExprOp::UnMinus), n.Op(ExprOp::UnMinus), n.Int(5)}, true, 5},
      {"~0", {n.Op(ExprOp::UnNot), n.Int(0)}, true, -1},
      {"(BYTE)300", {n.Cast(TypeCode::Byte), n.Int(300)}, true, 44},
      {"(char)200", {n.Cast(TypeCode::Char), n.Int(200)}, true, -56},
      {"(WORD)65537", {n.Cast(TypeCode::Word), n.Int(65537)}, true, 1},
      {"(DWORD)-1", {n.Cast(TypeCode::Dword), n.Op(ExprOp::UnMinus), n.Int(1)}, true, 0xFFFFFFFF},
      {"(short)65535", {n.Cast(TypeCode::SWord), n.Int(65535)}, true, -1},
      {"(int)-1 sign kept at 32", {n.Cast(TypeCode::SDword), n.Int(0xFFFFFFFF)}, true, -1},
      {"1 << 65", {n.Int(1), n.Op(ExprOp::LShift), n.Int(65)}, true, 2},
      {"-8 >> 1", {n.Op(ExprOp::UnMinus), n.Int(8), n.Op(ExprOp::RShift), n.Int(1)}, true, -4},
      {"6 & 3 ^ 1 | 8", {n.Int(6), n.Op(ExprOp::And), n.Int(3), n.Op(ExprOp::Beor), n.Int(1), n.Op(ExprOp::Bior),
                         n.Int(8)}, true, 11},
      {"7 % 3", {n.Int(7), n.Op(ExprOp::Mod), n.Int(3)}, true, 1},
      {"-7 / 2", {n.Op(ExprOp::UnMinus), n.Int(7), n.Op(ExprOp::Div), n.Int(2)}, true, -3},
      {"MIN / -1", {n.Int(INT64_MIN), n.Op(ExprOp::Div), n.Op(ExprOp::UnMinus), n.Int(1)}, true, INT64_MIN},
      {"MIN % -1", {n.Int(INT64_MIN), n.Op(ExprOp::Mod), n.Op(ExprOp::UnMinus), n.Int(1)}, true, 0},
      {"5 / 0", {n.Int(5), n.Op(ExprOp::Div), n.Int(0)}, false, 0},
      {"5 % 0", {n.Int(5), n.Op(ExprOp::Mod), n.Int(0)}, false, 0},
      {"1 == 1", {n.Int(1), n.Op(ExprOp::EqEq), n.Int(1)}, false, 0},
      {"!0", {n.Op(ExprOp::LogNot), n.Int(0)}, false, 0},
      {"(float)1", {n.Cast(TypeCode::CFloat), n.Int(1)}, false, 0},
      {"1 2", {n.Int(1), n.Int(2)}, false, 0},
      {"1.5", {n.Float(1.5)}, false, 0},
      {"+", {n.Op(ExprOp::Plus)}, false, 0},
  };
  for (const ExprCase& k : cases) {
    BlockNode* e = n.Element(k.nodes);
    int64_t v = 12345;
    EXPECT_EQ(EvalConstIntExpr(e, &v, nullptr), k.ok ? 1 : 0) << k.text;
    EXPECT_EQ(v, k.ok ? k.value : 12345) << k.text;
  }
}

TEST(ConstIntExpr, SixtyFiveValuesAtOnceOverflowTheStack) {
  Nodes n;
  auto chain = [&](int count) {
    std::vector<ExprOperand*> nodes{n.Int(1)};
    for (int i = 1; i < count; ++i) {
      nodes.push_back(n.Op(ExprOp::Plus, static_cast<uint64_t>(i - 1)));
      nodes.push_back(n.Open());
      nodes.push_back(n.Int(i + 1));
    }
    for (int i = 1; i < count; ++i) nodes.push_back(n.Close());
    return n.Element(nodes);
  };
  int64_t v = 0;
  EXPECT_EQ(EvalConstIntExpr(chain(64), &v, nullptr), 1);
  EXPECT_EQ(v, 64 * 65 / 2);
  EXPECT_EQ(EvalConstIntExpr(chain(65), &v, nullptr), 0);
}

// sizeof(int) * 2 through the code generators' sizeof; a call of any
// other function fails.
TEST(ConstIntExpr, SizeofIsMeasuredByTheBuiltIn) {
  OperandBench b;
  Nodes n;
  FuncRecord* sizeofRecord = b.p.Func();
  char sizeofName[] = "sizeof";
  sizeofRecord->name = sizeofName;
  auto element = [&](FuncRecord* callee) {
    ExprOperand* call = n.Open();
    call->origWords[0] = reinterpret_cast<uint64_t>(callee);
    ExprOperand* word = n.Text("int");
    word->operandKind = 0;
    ExprOperand* close = n.Close();
    // The built-in walks the working links.
    call->base.next = &word->base;
    word->base.next = &close->base;
    return n.Element({call, word, close, n.Op(ExprOp::Mul), n.Int(2)});
  };
  int64_t v = 0;
  ASSERT_EQ(EvalConstIntExpr(element(sizeofRecord), &v, b.c()), 1) << b.m.AllErrors();
  EXPECT_EQ(v, 16);
  EXPECT_EQ(EvalConstIntExpr(element(sizeofRecord), &v, nullptr), 0) << "no compiler, no sizeof";
  FuncRecord* other = b.p.Func();
  char otherName[] = "size";
  other->name = otherName;
  EXPECT_EQ(EvalConstIntExpr(element(other), &v, b.c()), 0);
}

TEST(ConstIntExpr, PrioritiesAndSingleOperators) {
  EXPECT_EQ(ConstOpPriority(ExprOp::Mul), 6);
  EXPECT_EQ(ConstOpPriority(ExprOp::Minus), 5);
  EXPECT_EQ(ConstOpPriority(ExprOp::RShift), 4);
  EXPECT_EQ(ConstOpPriority(ExprOp::Bior), 1);
  EXPECT_EQ(ConstOpPriority(32), 7);
  EXPECT_EQ(ConstOpPriority(ExprOp::LogAnd), -1);
  int64_t stack[2] = {3, 0};
  uint64_t count = 1;
  EXPECT_EQ(ApplyConstOp(ExprOp::Plus, stack, &count, 0), 0) << "too few values";
  EXPECT_EQ(ApplyConstOp(32, stack, &count, TypeCode::CFloat), 0) << "a cast type outside the table";
  EXPECT_EQ(count, 1u);
}

// ---- The data writer --------------------------------------------------------

class Writer {
 public:
  Writer() { b.ReserveData(256); }
  TYantCompiler* c() const { return b.c(); }
  VarRecord* Global(int64_t type, int64_t offset, std::initializer_list<int64_t> dims = {}) {
    VarRecord* v = b.p.Var(type, Storage::Global);
    v->offset = offset;
    if (dims.size() != 0) b.p.SetArray(v, dims);
    return v;
  }
  int64_t Write(VarRecord* v, BlockNode* list, BlockNode** rest = nullptr) {
    BlockNode* cursor = list;
    const int64_t r = WriteArrayInitializer(c(), static_cast<uint64_t>(v->offset), v, 0, &cursor);
    if (rest != nullptr) *rest = cursor;
    return r;
  }
  std::string Bytes(uint64_t at, uint64_t count) const {
    return std::string(reinterpret_cast<const char*>(c()->DataBuf + at), count);
  }
  template <typename T>
  T At(uint64_t at) const {
    T v{};
    std::memcpy(&v, c()->DataBuf + at, sizeof v);
    return v;
  }
  std::string Errors() const { return b.m.AllErrors(); }

  OperandBench b;
  Nodes n;
};

TEST(InitializerData, ACharArrayTakesAStringWithoutItsClosingZero) {
  Writer w;
  std::memset(w.c()->DataBuf + 8, 0x55, 9);
  std::memset(w.c()->DataBuf + 12, 0, 4);
  VarRecord* rows = w.Global(TypeCode::Char, 8, {2, 4});
  ASSERT_EQ(w.Write(rows, Nodes::List({w.n.Element({w.n.Text("abcd")}), w.n.Element({w.n.Text("abc")})})), 1)
      << w.Errors();
  EXPECT_EQ(w.Bytes(8, 4), "abcd");
  EXPECT_EQ(w.Bytes(12, 4), std::string("abc\0", 4)) << "the rest of the row stays as it was";
  EXPECT_EQ(w.At<uint8_t>(16), 0x55) << "no closing zero is written";
  VarRecord* d = w.Global(TypeCode::Char, 24, {1, 4});
  EXPECT_EQ(w.Write(d, w.n.Element({w.n.Text("abcde")})), 0);
  EXPECT_NE(w.Errors().find("Too many initializers"), std::string::npos) << w.Errors();
}

TEST(InitializerData, AStructMemberCharArrayTakesAString) {
  Writer w;
  ClassRecord* s = w.b.p.Struct({});
  VarRecord* name = w.b.p.Member(s, TypeCode::Byte);
  w.b.p.SetArray(name, {4});
  VarRecord* id = w.b.p.Member(s, TypeCode::SDword);
  id->offset = 4;
  s->size = 8;
  VarRecord* v = w.b.p.StructVar(s);
  v->offset = 48;
  ASSERT_EQ(w.Write(v, Nodes::List({w.n.Element({w.n.Text("ab")}), w.n.Element({w.n.Int(9)})})), 1) << w.Errors();
  EXPECT_EQ(w.Bytes(48, 4), std::string("ab\0\0", 4));
  EXPECT_EQ(w.At<int32_t>(52), 9);
}

TEST(InitializerData, AFlatListFillsRowsInOrder) {
  Writer w;
  VarRecord* a = w.Global(TypeCode::Int, 0, {2, 3});
  BlockNode* rest = reinterpret_cast<BlockNode*>(1);
  ASSERT_EQ(w.Write(a, w.n.Ints({1, 2, 3, 4}), &rest), 1) << w.Errors();
  EXPECT_EQ(rest, nullptr);
  const int64_t want[6] = {1, 2, 3, 4, 0, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(w.At<int64_t>(8 * i), want[i]) << i;
}

TEST(InitializerData, NestedGroupsFillTheirRowsAndMayNotOverflowThem) {
  Writer w;
  VarRecord* a = w.Global(TypeCode::SDword, 0, {2, 3});
  BlockNode* list = Nodes::List({w.n.Group({w.n.Ints({1, 2})}), w.n.Group({w.n.Ints({3})})});
  ASSERT_EQ(w.Write(a, list), 1) << w.Errors();
  const int32_t want[6] = {1, 2, 0, 3, 0, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(w.At<int32_t>(4 * i), want[i]) << i;

  Writer u;
  VarRecord* b = u.Global(TypeCode::Int, 0, {2, 3});
  EXPECT_EQ(u.Write(b, u.n.Group({u.n.Ints({1, 2, 3, 4})})), 0);
  EXPECT_NE(u.Errors().find("Too many initializers"), std::string::npos) << u.Errors();
}

TEST(InitializerData, ScalarsTakeTheirWidthFloatsAndConstantExpressions) {
  Writer w;
  Nodes& n = w.n;
  VarRecord* byte = w.Global(TypeCode::Byte, 0, {1});
  ASSERT_EQ(w.Write(byte, n.Element({n.Cast(TypeCode::Byte), n.Int(300)})), 1) << w.Errors();
  EXPECT_EQ(w.At<uint8_t>(0), 44);
  VarRecord* sbyte = w.Global(TypeCode::Char, 1, {1});
  ASSERT_EQ(w.Write(sbyte, n.Element({n.Cast(TypeCode::Char), n.Int(200)})), 1);
  EXPECT_EQ(w.At<uint8_t>(1), 0xC8);
  VarRecord* f = w.Global(TypeCode::CFloat, 4, {1});
  ASSERT_EQ(w.Write(f, n.Element({n.Op(ExprOp::UnMinus), n.Float(1.5)})), 1) << w.Errors();
  EXPECT_EQ(w.At<uint32_t>(4), 0xBFC00000u);
  VarRecord* d = w.Global(TypeCode::CDouble, 8, {2});
  ASSERT_EQ(w.Write(d, Nodes::List({n.Element({n.Int(3)}), n.Element({n.Float(0.25)})})), 1);
  EXPECT_EQ(w.At<double>(8), 3.0);
  EXPECT_EQ(w.At<double>(16), 0.25);
  VarRecord* word = w.Global(TypeCode::Word, 24, {2});
  ASSERT_EQ(w.Write(word, Nodes::List({n.Element({n.Int(1), n.Op(ExprOp::LShift), n.Int(4)}),
                                        n.Element({n.Text("A")})})),
            1);
  EXPECT_EQ(w.At<uint16_t>(24), 16);
  EXPECT_EQ(w.At<uint16_t>(26), 'A') << "a string in an integer takes its first byte";
  VarRecord* wide = w.Global(TypeCode::Int, 32, {1});
  ASSERT_EQ(w.Write(wide, n.Element({n.Int(INT64_MIN), n.Op(ExprOp::Div), n.Op(ExprOp::UnMinus), n.Int(1)})), 1);
  EXPECT_EQ(w.At<int64_t>(32), INT64_MIN) << "no trap in the compiler";
}

TEST(InitializerData, ValuesNoFormTakesAreRefusedWithTheirMessage) {
  struct Case {
    const char* what;
    int64_t type;
    std::vector<ExprOperand*> (*nodes)(Nodes&);
  };
  const Case cases[] = {
      {"7 / 0", TypeCode::Int, [](Nodes& n) { return std::vector{n.Int(7), n.Op(ExprOp::Div), n.Int(0)}; }},
      {"a string in a double", TypeCode::CDouble, [](Nodes& n) { return std::vector{n.Text("x")}; }},
      {"-1.5 in an int", TypeCode::Int, [](Nodes& n) { return std::vector{n.Op(ExprOp::UnMinus), n.Float(1.5)}; }},
      {"a float in an int", TypeCode::Int, [](Nodes& n) { return std::vector{n.Float(2.0)}; }},
  };
  for (const Case& k : cases) {
    Writer w;
    VarRecord* v = w.Global(k.type, 0, {1});
    EXPECT_EQ(w.Write(v, w.n.Element(k.nodes(w.n))), 0) << k.what;
    EXPECT_NE(w.Errors().find("Incorrect operand type"), std::string::npos) << k.what << ": " << w.Errors();
  }
  Writer w;
  VarRecord* v = w.Global(TypeCode::Int, 0x40000000, {1});
  EXPECT_EQ(w.Write(v, w.n.Ints({1})), 0);
  EXPECT_NE(w.Errors().find("internal (D530): an initialised global was placed in the bss"), std::string::npos);
  Writer g;
  VarRecord* scalar = g.Global(TypeCode::Int, 0, {2});
  EXPECT_EQ(g.Write(scalar, g.n.Group({g.n.Group({g.n.Ints({1})})})), 0) << "a brace group for a scalar";
  EXPECT_NE(g.Errors().find("Incorrect operand type"), std::string::npos);
}

TEST(InitializerData, StructMembersTakeTheListInTheirOrder) {
  Writer w;
  ClassRecord* s = w.b.p.Struct({});
  VarRecord* a = w.b.p.Member(s, TypeCode::SDword);
  VarRecord* b = w.b.p.Member(s, TypeCode::CDouble);
  a->offset = 0;
  b->offset = 8;
  s->size = 16;
  VarRecord* arr = w.b.p.StructVar(s);
  arr->offset = 32;
  w.b.p.SetArray(arr, {2});
  Nodes& n = w.n;
  BlockNode* list = Nodes::List({n.Group({Nodes::List({n.Element({n.Int(5)}), n.Element({n.Float(1.5)})})}),
                                 n.Element({n.Int(6)})});
  ASSERT_EQ(w.Write(arr, list), 1) << w.Errors();
  EXPECT_EQ(w.At<int32_t>(32), 5);
  EXPECT_EQ(w.At<double>(40), 1.5);
  EXPECT_EQ(w.At<int32_t>(48), 6);
  EXPECT_EQ(w.At<double>(56), 0.0);
}

TEST(InitializerData, AddressesGetARelocationOrAFixup) {
  Writer w;
  Nodes& n = w.n;
  VarRecord* g = w.Global(TypeCode::Int, 200);
  VarRecord* arr = w.Global(TypeCode::Int, 120, {8});
  VarRecord* ext = w.Global(TypeCode::Int, 0);
  ext->linkage = 1;
  VarRecord* extArr = w.Global(TypeCode::Int, 0, {4});
  extArr->linkage = 1;
  VarRecord* ptrs = w.Global(TypeCode::Pointer, 0, {6});
  ptrs->level = 1;
  ptrs->pointee = TypeCode::Int;
  const uint64_t relocs = GetRelocCount(w.c());
  const uint64_t textAt = w.c()->DataSize;
  BlockNode* list = Nodes::List({
      n.Element({n.Op(ExprOp::AddrOf), n.Name(g)}),
      n.Element({n.Op(ExprOp::AddrOf), n.Name(ext)}),
      n.Element({n.Op(ExprOp::AddrOf), n.Name(arr), n.Op(ExprOp::Subscript), n.Open(), n.Int(3), n.Close()}),
      n.Element({n.Text("hi")}),
      n.Element({n.Name(extArr)}),
      n.Element({n.Name(arr)}),
  });
  ASSERT_EQ(w.Write(ptrs, list), 1) << w.Errors();
  EXPECT_EQ(w.At<uint64_t>(0), 200u);
  EXPECT_EQ(w.At<uint64_t>(8), 0u);
  EXPECT_EQ(w.At<uint64_t>(16), 120u + 24);
  EXPECT_EQ(w.At<uint64_t>(24), textAt);
  EXPECT_EQ(w.Bytes(textAt, 3), std::string("hi\0", 3));
  EXPECT_EQ(w.c()->DataSize, textAt + 3) << "the copy is not aligned";
  EXPECT_EQ(w.At<uint64_t>(32), 0u);
  EXPECT_EQ(w.At<uint64_t>(40), 120u);
  ASSERT_EQ(GetRelocCount(w.c()), relocs + 4);
  const SbinReloc* r = GetRelocTable(w.c()) + relocs;
  const uint32_t sites[4] = {0, 16, 24, 40};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(r[i].site, sites[i]);
    EXPECT_EQ(r[i].kind, 1u);
    EXPECT_EQ(r[i].symbol, 0u);
    EXPECT_EQ(r[i].siteSection, 1u);
  }
  ASSERT_EQ(GetExternDataFixupCount(w.c()), 2u);
  EXPECT_EQ(GetExternDataFixupVar(w.c(), 0), ext);
  EXPECT_EQ(GetExternDataFixupOffset(w.c(), 0), 8u);
  EXPECT_EQ(GetExternDataFixupVar(w.c(), 1), extArr);
  EXPECT_EQ(GetExternDataFixupOffset(w.c(), 1), 32u);
}

TEST(InitializerData, AFunctionNameLeavesItsSlotZeroWithAFixup) {
  Writer w;
  Nodes& n = w.n;
  FuncRecord* f = w.b.p.Func();
  char name[] = "handler";
  f->name = name;
  VarRecord* ptrs = w.Global(TypeCode::Pointer, 64, {2});
  ptrs->level = 1;
  std::memset(w.c()->DataBuf + 64, 0, 16);
  ASSERT_EQ(w.Write(ptrs, Nodes::List({n.Element({n.Function(f)}),
                                         n.Element({n.Op(ExprOp::AddrOf), n.Function(f)})})),
            1)
      << w.Errors();
  EXPECT_EQ(w.At<uint64_t>(64), 0u);
  ASSERT_EQ(GetDataFuncFixupCount(w.c()), 2u);
  EXPECT_EQ(GetDataFuncFixupOffset(w.c(), 0), 64u);
  EXPECT_EQ(GetDataFuncFixupOffset(w.c(), 1), 72u);
  EXPECT_EQ(GetDataFuncFixupFunc(w.c(), 1), f);
  EXPECT_EQ(GetDataFuncFixupFlag(w.c(), 0), 1u);

  FuncRecord* floats = w.b.p.Func();
  floats->name = name;
  (void)w.b.p.Param(floats, TypeCode::CDouble);
  VarRecord* one = w.Global(TypeCode::Pointer, 80, {1});
  one->level = 1;
  EXPECT_EQ(w.Write(one, n.Element({n.Function(floats)})), 0);
  EXPECT_NE(w.Errors().find("the address of a function with floating-point parameters is not supported natively "
                            "outside platform_exports (cause 9): a call through the pointer would pass them in "
                            "integer registers"),
            std::string::npos)
      << w.Errors();
}

}  // namespace
}  // namespace zav::codegen_test
