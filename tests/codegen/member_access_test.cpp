// Member access on declared classes and through variants, function-pointer
// and object assignment, the run-time lookup of callees by name, vector
// literals and the pointer-operation entry. x86-64 code is read back with
// llvm-mc, and the sequences that call the executive are run on an
// executable page with recording stand-ins in the executive's tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codegen/codegen.h"
#include "codegen/detail/calls.h"
#include "codegen/members.h"
#include "exec_harness.h"
#include "llvm_mc_check.h"
#include "module_fixture.h"

namespace zav::codegen_test {
namespace {

uint64_t Addr(const void* p) { return reinterpret_cast<uint64_t>(p); }
double AsDouble(uint64_t w) {
  double d;
  std::memcpy(&d, &w, 8);
  return d;
}
uint64_t Bits(double d) {
  uint64_t w;
  std::memcpy(&w, &d, 8);
  return w;
}
void SetWord(void* base, uint64_t byte, uint64_t value) {
  std::memcpy(static_cast<uint8_t*>(base) + byte, &value, 8);
}
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A compiler with the items of a hand-made expression.
struct Bench {
  explicit Bench(Target target = Target::X64, bool native = false) : m(target, native) {}
  TYantCompiler* c() const { return m.c(); }
  ExprOperand* Const(int64_t kind, uint64_t value) {
    ExprOperand* op = pool.Operand(kind);
    op->valueWords[0] = value;
    return op;
  }
  ExprOperand* Var(VarRecord* v, int64_t kind) {
    ExprOperand* op = pool.Operand(kind, v);
    op->base.kind = kOperandBound;
    return op;
  }
  ExprOperand* Name(const char* text, bool called = false) {
    ExprOperand* op = pool.Operand(0);
    op->Sym = Addr(text);
    op->base.kind = called ? 2 : 0;
    return op;
  }
  // A call node with the items behind it and the closing item.
  ExprOperand* List(std::initializer_list<ExprOperand*> items) {
    ExprOperand* node = pool.Operand(0);
    ExprOperand* prev = node;
    for (ExprOperand* item : items) {
      prev->base.next = &item->base;
      item->base.prev = &prev->base;
      prev = item;
    }
    ExprOperand* end = pool.Operand(0);
    end->base.kind = 3;
    prev->base.next = &end->base;
    end->base.prev = &prev->base;
    return node;
  }
  std::string Code() const { return X64Listing(c()->CodeBuf, c()->CodeSize); }

  ModuleFixture m;
  RecordPool pool;
};

// ---------------------------------------------------------------------------
// Vector literals
// ---------------------------------------------------------------------------

TEST(VectorLiteral, NumbersBecomeThreeDoubles) {
  struct Row {
    std::vector<std::pair<int64_t, uint64_t>> items;
    double x, y, z;
  };
  const std::vector<Row> rows = {
      {{{6, 1}, {6, 2}, {6, 3}}, 1.0, 2.0, 3.0},
      {{{6, 1}, {6, 2}}, 1.0, 2.0, 0.0},
      {{{4, Bits(0.5)}, {6, 1}, {6, 2}}, 0.5, 1.0, 2.0},
      {{{6, uint64_t{1} << 63}, {5, ~uint64_t{0}}}, 9223372036854775808.0, -1.0, 0.0},
  };
  for (const Row& row : rows) {
    Bench b;
    std::vector<ExprOperand*> items;
    for (const auto& [kind, value] : row.items) items.push_back(b.Const(kind, value));
    ExprOperand* node = b.List({});
    ExprOperand* prev = node;
    ExprOperand* end = AsOperand(node->base.next);
    for (ExprOperand* item : items) {
      prev->base.next = &item->base;
      prev = item;
    }
    prev->base.next = &end->base;
    ASSERT_EQ(CompileVectorLiteral(b.c(), node), 1);
    EXPECT_EQ(node->valueKind, TypeCode::Vector);
    EXPECT_EQ(AsDouble(node->valueWords[0]), row.x);
    EXPECT_EQ(AsDouble(node->valueWords[1]), row.y);
    EXPECT_EQ(AsDouble(node->valueWords[2]), row.z);
    EXPECT_TRUE(b.m.errors().empty());
  }
  Bench b;
  ExprOperand* node = b.List({b.Const(4, Bits(0.1)), b.Const(6, 1)});
  ASSERT_EQ(CompileVectorLiteral(b.c(), node), 1);
  EXPECT_EQ(node->valueWords[0], Bits(0.1)) << "a double is taken bit for bit";
}

TEST(VectorLiteral, FourItemsOrATextAreRefusedOnce) {
  {
    Bench b;
    ExprOperand* node = b.List({b.Const(6, 1), b.Const(6, 2), b.Const(6, 3), b.Const(6, 4)});
    EXPECT_EQ(CompileVectorLiteral(b.c(), node), 0);
    ASSERT_EQ(b.m.errors().size(), 1u);
    EXPECT_TRUE(Has(b.m.errors()[0], "Incorrect vector/color definition"));
  }
  {
    Bench b;
    static char text[] = "a";
    ExprOperand* node = b.List({b.Const(7, Addr(text)), b.Const(6, 1)});
    EXPECT_EQ(CompileVectorLiteral(b.c(), node), 0);
    ASSERT_EQ(b.m.errors().size(), 1u);
    EXPECT_TRUE(Has(b.m.errors()[0], "Incorrect vector/color definition"));
  }
}

TEST(VectorLiteral, OneVariableInParenthesesNamesItAndTakesItsSubscripts) {
  Bench b;
  VarRecord* x = b.pool.Var(TypeCode::Int);
  ExprOperand* item = b.Var(x, OperandKind::Local);
  auto* subs = static_cast<ExprOperand*>(AllocSFill(sizeof(ExprOperand), 0));
  item->Idx = subs;
  item->IdxCnt = 1;
  ExprOperand* node = b.List({item});
  ASSERT_EQ(CompileVectorLiteral(b.c(), node), 1);
  EXPECT_EQ(node->valueKind, OperandKind::Local);
  EXPECT_EQ(node->valueWords[0], Addr(x));
  EXPECT_EQ(node->base.kind, kOperandBound);
  EXPECT_EQ(node->Idx, subs);
  EXPECT_EQ(node->IdxCnt, 1u);
  EXPECT_EQ(item->Idx, nullptr) << "the node owns the subscripts now";
  ReleaseOperandSubscripts(node);
}

TEST(VectorLiteral, ABracketedExpressionTakesItsLastItem) {
  Bench b;
  VarRecord* x = b.pool.Var(TypeCode::Int);
  ExprOperand* op = b.Const(6, 0);
  op->base.kind = 1;  // an operator item
  ExprOperand* result = b.Var(x, OperandKind::FrameTemp);
  ExprOperand* node = b.List({b.Const(6, 7), op, result});
  ASSERT_EQ(CompileVectorLiteral(b.c(), node), 1);
  EXPECT_EQ(AsOperand(node->base.next), result);
  EXPECT_EQ(node->valueKind, OperandKind::FrameTemp);
  EXPECT_EQ(node->valueWords[0], Addr(x));
}

TEST(VectorLiteral, OneTextMovesIntoTheNode) {
  Bench b;
  ExprOperand* item = b.Const(7, 0);
  char* chunk = AllocCh(&item->valueWords[0], 8);
  std::memcpy(chunk, "text", 5);
  ExprOperand* node = b.List({item});
  ASSERT_EQ(CompileVectorLiteral(b.c(), node), 1);
  EXPECT_EQ(node->valueKind, TypeCode::String);
  EXPECT_STREQ(reinterpret_cast<const char*>(node->valueWords[0]), "text");
  EXPECT_EQ(item->valueWords[0], 0u) << "the item gave its text away";
  (void)FreeCh(&node->valueWords[0]);
}

// ---------------------------------------------------------------------------
// The pointer-operation entry
// ---------------------------------------------------------------------------

TEST(PointerOperation, OnlyTheConditionalAndLogicalOperatorsAreTakenAndEmitNothingHere) {
  Bench b;
  ExprOperand* op = b.Const(0, 0);
  for (int64_t code : {ExprOp::CondQuest, ExprOp::CondColon, ExprOp::LogAnd, ExprOp::LogOr, ExprOp::Plus}) {
    op->base.code = code;
    EXPECT_EQ(b.c()->CompilePointerOperation(op, b.Const(6, 1), b.Const(6, 2)), 0);
  }
  EXPECT_EQ(b.c()->CodeSize, 0u);
}

// ---------------------------------------------------------------------------
// The run-time lookup of a callee by name
// ---------------------------------------------------------------------------

struct LookupLog {
  int calls = 0;
  std::string name;
  uint64_t entryCell = 0, moduleCell = 0, line = 0;
  uint64_t module = 0;  // the module index the stand-in reports
};
LookupLog g_Lookup;

extern "C" uint64_t RecordResolveByName(const char* name, uint64_t* entry, uint64_t* module, uint64_t line) {
  ++g_Lookup.calls;
  g_Lookup.name = name;
  g_Lookup.entryCell = Addr(entry);
  g_Lookup.moduleCell = Addr(module);
  g_Lookup.line = line;
  *entry = 0x1234;
  *module = g_Lookup.module;
  return 0x77;
}

struct Lookup {
  Bench b;
  FuncRecord* callee = b.pool.Func();
  CallRecord record{};
  BlockNode node{};
  char name[8] = "target";
  Lookup() {
    record.Name = name;
    node.line = 42;
    b.c()->CurrentNode = &node;
  }
  uint64_t Emit() {
    uint64_t n = 0;
    const uint64_t r = EmitGetFuncOff(b.c(), b.pool.Operand(0), callee, &record, &n, nullptr);
    EXPECT_EQ(r, n);
    return n;
  }
  std::string Text(uint64_t offset) const {
    return std::string(reinterpret_cast<const char*>(b.c()->DataBuf + offset));
  }
};

TEST(FuncOffLookup, RunsTheLookupUntilAModuleOtherThanTheFirstAnswers) {
  for (uint64_t module : {uint64_t{0}, uint64_t{3}}) {
    Lookup l;
    const uint64_t n = l.Emit();
    EXPECT_EQ(l.callee->returnType, TypeCode::Variant);
    EXPECT_EQ(l.record.Site, -1);
    EXPECT_EQ(l.record.SiteWidth, 1);
    const uint64_t cells = static_cast<uint64_t>(FuncCodeOffset(l.callee));
    X64Runner r;
    ASSERT_TRUE(r.Load({}, l.b.c()->InstrBuf, n, l.b.c()->DataBuf, l.b.c()->DataSize));
    r.KeepDataWritable();
    SetWord(r.context(), 488, Addr(r.DataBase()));
    SetWord(r.context(), 504, Addr(r.DataBase()));
    SetWord(r.services(), 120, Addr(reinterpret_cast<void*>(&RecordResolveByName)));
    g_Lookup = LookupLog{};
    g_Lookup.module = module;
    (void)r.Run();
    (void)r.Run();
    EXPECT_EQ(g_Lookup.calls, module == 0 ? 2 : 1);
    EXPECT_EQ(g_Lookup.name, "target");
    EXPECT_EQ(g_Lookup.entryCell, Addr(r.DataBase() + cells));
    EXPECT_EQ(g_Lookup.moduleCell, Addr(r.DataBase() + cells + 8));
    EXPECT_EQ(g_Lookup.line, 42u);
    uint64_t entry;
    std::memcpy(&entry, r.DataBase() + cells, 8);
    EXPECT_EQ(entry, 0x1234u);
  }
}

TEST(FuncOffLookup, NamesAtFileScopeAreSharedAndInsideFunctionsCarryTheirContext) {
  Lookup l;
  (void)l.Emit();
  const uint64_t used = l.b.c()->DataSize;
  (void)l.Emit();
  EXPECT_EQ(l.b.c()->DataSize, used + 32) << "only the second site's cells are new";

  FuncRecord* f = ModuleFixture::NewFunc("caller");
  l.b.c()->currentFunction = f;
  uint64_t before = l.b.c()->DataSize;
  (void)l.Emit();
  EXPECT_EQ(l.Text(before + 32), std::string("target\x01") + "caller");

  ClassRecord* cls = l.b.pool.Class(ClassKind::Class, 0, "Shape");
  SetFuncImportSource(f, cls);
  before = l.b.c()->DataSize;
  (void)l.Emit();
  EXPECT_EQ(l.Text(before + 32), std::string("target\x01") + "Shape::caller");
  l.b.c()->currentFunction = nullptr;
  FreeFuncRecord(l.b.c(), f);
}

TEST(FuncOffLookup, WindowsBracketsTheCallWithItsShadowArea) {
  Lookup l;
  g_CompilerState.TargetArch = 1;
  const uint64_t n = l.Emit();
  const std::string code = X64Listing(l.b.c()->InstrBuf, n);
  if (code.empty()) GTEST_SKIP() << "llvm-mc missing";
  EXPECT_TRUE(Has(code, "sub rsp, 32; call rax; add rsp, 32")) << code;
  EXPECT_TRUE(Has(code, "r9, 42")) << code;
}

TEST(FuncOffLookup, ACalleeVariableThatIsNoTextIsIncorrectSyntax) {
  Lookup l;
  VarRecord* v = l.b.pool.Var(TypeCode::Int);
  uint64_t n = 0;
  EXPECT_EQ(EmitGetFuncOff(l.b.c(), l.b.Var(v, OperandKind::Local), l.callee, &l.record, &n, v), 0u);
  EXPECT_EQ(n, 0u);
  ASSERT_EQ(l.b.m.errors().size(), 1u);
  EXPECT_TRUE(Has(l.b.m.errors()[0], "Incorrect syntax"));
}

}  // namespace
}  // namespace zav::codegen_test
