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
#include "codegen/calls/call_forms.h"
#include "codegen/calls/members.h"
#include "codegen/operands/operand_services.h"
#include "exec_harness.h"
#include "memory/memory.h"
#include "llvm_mc_check.h"
#include "module_fixture.h"
#include "operand_test_util.h"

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
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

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
  std::string AllErrorsText() const { return m.AllErrors(); }

  ModuleFixture m;
  RecordPool pool;
};

// ---------------------------------------------------------------------------
// Vector literals
// ---------------------------------------------------------------------------

TEST(IndexOperands, TheCopyIsFlatAndOwnedByItsNewOperand) {
  EXPECT_EQ(CloneOperandArray(nullptr, 2), nullptr);
  ExprOperand source[2] = {};
  EXPECT_EQ(CloneOperandArray(source, 0), nullptr) << "no index operands, no block";
  VarRecord shared{};
  source[0].valueKind = 6;
  source[0].valueWords[0] = 11;
  source[1].valueKind = 16;
  source[1].valueWords[0] = reinterpret_cast<uint64_t>(&shared);
  ExprOperand* copy = CloneOperandArray(source, 2);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::memcmp(copy, source, sizeof source), 0);
  copy[0].valueWords[0] = 12;
  EXPECT_EQ(source[0].valueWords[0], 11u) << "the source's records stay as they were";
  EXPECT_EQ(copy[1].valueWords[0], reinterpret_cast<uint64_t>(&shared)) << "a variable both reach is shared";
  (void)FreeS(copy);
}

TEST(VectorLiteral, NumbersBecomeThreeDoubles) {
  struct Row {
    std::vector<std::pair<int64_t, uint64_t>> items;
    double x, y, z;
  };
  const std::vector<Row> rows = {
      {{{6, 1}, {6, 2}, {6, 3}}, 1.0, 2.0, 3.0},
      {{{6, 1}, {6, 2}}, 1.0, 2.0, 0.0},
      {{{4, Bits(0.5)}, {6, 1}, {6, 2}}, 0.5, 1.0, 2.0},
      // An int constant's word and an int64's keep their signs.
      {{{6, uint64_t{1} << 63}, {5, ~uint64_t{0}}}, -9223372036854775808.0, -1.0, 0.0},
      {{{6, 0}, {6, ~uint64_t{0}}, {6, static_cast<uint64_t>(-7)}}, 0.0, -1.0, -7.0},
      {{{5, static_cast<uint64_t>(-5)}, {6, 2}}, -5.0, 2.0, 0.0},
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
  // The items left of the list's commas are list items: constants still.
  Bench listed;
  ExprOperand* first = listed.Const(4, Bits(1.5));
  ExprOperand* second = listed.Const(6, 2);
  first->base.kind = KindListItem;
  second->base.kind = KindListItem;
  ExprOperand* list = listed.List({first, second, listed.Const(6, 3)});
  ASSERT_EQ(CompileVectorLiteral(listed.c(), list), 1);
  EXPECT_EQ(list->valueKind, TypeCode::Vector);
  EXPECT_EQ(AsDouble(list->valueWords[0]), 1.5);
  EXPECT_EQ(AsDouble(list->valueWords[1]), 2.0);
  EXPECT_EQ(AsDouble(list->valueWords[2]), 3.0);
}

// The parser marks the values left of the list's commas as list items
// (state 4): they are components as plain items are, and the node is a
// plain operand after.
TEST(VectorLiteral, CommaListItemsAreComponents) {
  Bench b;
  ExprOperand* first = b.Const(4, Bits(1.5));
  ExprOperand* second = b.Const(6, 2);
  first->base.kind = second->base.kind = 4;
  ExprOperand* node = b.List({first, second, b.Const(6, 3)});
  ASSERT_EQ(CompileVectorLiteral(b.c(), node), 1);
  EXPECT_EQ(node->valueKind, TypeCode::Vector);
  EXPECT_EQ(node->base.kind, 0u);
  EXPECT_EQ(AsDouble(node->valueWords[0]), 1.5);
  EXPECT_EQ(AsDouble(node->valueWords[1]), 2.0);
  EXPECT_EQ(AsDouble(node->valueWords[2]), 3.0);
  EXPECT_TRUE(b.m.errors().empty());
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
    EXPECT_EQ(b.c()->ShortCircuit(op, b.Const(6, 1), b.Const(6, 2)), 0);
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
    // The cells lie in the static data, the names among the constants: two
    // areas at run time, one page here, so the static data starts behind
    // the names.
    b.c()->BssEnd = 0x1000;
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

// The site's cells answer later runs only through the executive, which
// keeps a callee of another module there: the code asks on every run.
TEST(FuncOffLookup, EveryRunAsksTheExecutiveWithTheSitesCells) {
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
    EXPECT_EQ(g_Lookup.calls, 2);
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
  const uint64_t cellsEnd = l.b.c()->BssEnd;
  (void)l.Emit();
  EXPECT_EQ(l.b.c()->DataSize, used) << "the name is placed once";
  EXPECT_EQ(l.b.c()->BssEnd, cellsEnd + 32) << "only the second site's cells are new";

  FuncRecord* f = ModuleFixture::NewFunc("caller");
  l.b.c()->currentFunction = f;
  uint64_t before = l.b.c()->DataSize;
  (void)l.Emit();
  EXPECT_EQ(l.Text(before), std::string("target\x01") + "caller");

  ClassRecord* cls = l.b.pool.Class(ClassKind::Class, 0, "Shape");
  SetFuncImportSource(f, cls);
  before = l.b.c()->DataSize;
  (void)l.Emit();
  EXPECT_EQ(l.Text(before), std::string("target\x01") + "Shape::caller");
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

// ---------------------------------------------------------------------------
// Stand-ins of the executive that record their arguments
// ---------------------------------------------------------------------------

struct ArgLog {
  int calls = 0;
  uint64_t a[5] = {};
};
ArgLog g_Args;
ArgLog g_Error;

void Note(ArgLog* log, uint64_t a0, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4) {
  ++log->calls;
  const uint64_t v[5] = {a0, a1, a2, a3, a4};
  std::memcpy(log->a, v, sizeof v);
}
extern "C" uint64_t RecordFive(uint64_t a0, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4) {
  Note(&g_Args, a0, a1, a2, a3, a4);
  return 0;
}
extern "C" uint64_t RecordError(uint64_t code, uint64_t line) {
  ++g_Error.calls;
  g_Error.a[0] = code;
  g_Error.a[1] = line;
  return 0x99;
}
uint64_t FnAddr(uint64_t (*f)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)) {
  return reinterpret_cast<uint64_t>(f);
}

// Runs the module code of the bench with the static data (and the module
// data) at the runner's data base and the stand-ins in the tables.
struct PageRun {
  explicit PageRun(Bench& b) {
    EXPECT_TRUE(r.Load({}, b.c()->CodeBuf, b.c()->CodeSize, b.c()->DataBuf, b.c()->DataSize));
    r.KeepDataWritable();
    SetWord(r.context(), 488, Addr(r.DataBase()));
    SetWord(r.context(), 504, Addr(r.DataBase()));
  }
  void Service(uint64_t byte, uint64_t routine) { SetWord(r.services(), byte, routine); }
  void Table(uint64_t byte, uint64_t routine) { SetWord(r.table(), byte, routine); }
  uint64_t Word(uint64_t offset) {
    uint64_t w;
    std::memcpy(&w, r.DataBase() + offset, 8);
    return w;
  }
  void SetData(uint64_t offset, uint64_t value) { std::memcpy(r.DataBase() + offset, &value, 8); }
  uint64_t At(uint64_t offset) { return Addr(r.DataBase() + offset); }
  X64Runner r;
};

// ---------------------------------------------------------------------------
// Object assignment
// ---------------------------------------------------------------------------

TEST(ObjectAssignment, NativeNullReferenceIsStoredThroughRcx) {
  REQUIRE_LLVM_MC();
  Bench b(Target::X64, true);
  b.c()->LeftType = TypeCode::Object;
  VarRecord* v = b.pool.Var(TypeCode::Object, Storage::Global);
  v->offset = 0x40;
  v->threadLocal = 1;
  ASSERT_EQ(CompileObjectAssignment(b.c(), b.Var(v, OperandKind::Global), b.Const(OperandKind::IntConst, 0), 0), 1);
  EXPECT_EQ(b.Code(), "movabs rax, 0; push rax; lea rcx, [r13 + 64]; pop rax; mov qword ptr [rcx], rax");
}

TEST(ObjectAssignment, NativeMemberIsDereferencedOnlyWhenItPointsToAnObject) {
  REQUIRE_LLVM_MC();
  for (bool pointer : {true, false}) {
    Bench b(Target::X64, true);
    b.c()->LeftType = TypeCode::Object;
    VarRecord* left = b.pool.Var(TypeCode::Object, Storage::Global);
    left->threadLocal = 1;
    VarRecord* holder = b.pool.Var(TypeCode::Object, Storage::Global);
    holder->threadLocal = 1;
    VarRecord* member = b.pool.Var(pointer ? TypeCode::Object : TypeCode::Int, 0);
    member->level = pointer ? 1 : 0;
    ExprOperand* right = b.Var(holder, OperandKind::Global);
    right->MmbrVar = Addr(member);
    ASSERT_EQ(CompileObjectAssignment(b.c(), b.Var(left, OperandKind::Global), right, 0), 1);
    const std::string code = b.Code();
    const std::string twice = "mov rax, qword ptr [rax]; mov rax, qword ptr [rax]; push rax";
    EXPECT_EQ(Has(code, twice), pointer) << code;
    EXPECT_TRUE(Has(code, "mov rax, qword ptr [rax]; push rax")) << code;
  }
}

TEST(ObjectAssignment, DefaultFormPassesBothAddressesAndTheModeOrTheCastClass) {
  for (uint64_t cast : {uint64_t{0}, uint64_t{0xABCDEF}}) {
    Bench b;
    b.c()->LeftType = TypeCode::Object;
    MemberStateOf(b.c()).ObjAssignMode = 5;
    VarRecord* left = b.pool.Var(TypeCode::Object, Storage::Global);
    left->offset = 0x810;
    VarRecord* right = b.pool.Var(TypeCode::Object, Storage::Global);
    right->offset = 0x840;
    ExprOperand* r = b.Var(right, OperandKind::Global);
    ExprOperand* l = b.Var(left, OperandKind::Global);
    ASSERT_EQ(CompileObjectAssignment(b.c(), l, r, cast), 1);
    EXPECT_EQ(r->valueWords[0], Addr(left)) << "the right operand names the left one now";
    PageRun run(b);
    run.Service(cast != 0 ? 216 : 48, FnAddr(&RecordFive));
    g_Args = ArgLog{};
    (void)run.r.Run();
    ASSERT_EQ(g_Args.calls, 1);
    EXPECT_EQ(g_Args.a[0], run.At(0x810));
    EXPECT_EQ(g_Args.a[1], run.At(0x840));
    EXPECT_EQ(g_Args.a[2], cast != 0 ? cast : 5u);
  }
}

TEST(ObjectAssignment, AVariantOnTheLeftGoesToTheVariantAssignmentWithoutStackRoom) {
  Bench b;
  b.c()->LeftType = TypeCode::Variant;
  b.c()->RightType = TypeCode::Object;
  MemberStateOf(b.c()).ObjAssignMode = 3;
  VarRecord* left = b.pool.Var(TypeCode::Variant, Storage::Global);
  left->offset = 0x800;
  VarRecord* right = b.pool.Var(TypeCode::Object, Storage::Global);
  right->offset = 0x880;
  ASSERT_EQ(CompileObjectAssignment(b.c(), b.Var(left, OperandKind::Global), b.Var(right, OperandKind::Global), 0), 1);
  EXPECT_FALSE(Has(b.Code(), "1024")) << b.Code();
  PageRun run(b);
  run.Table(320, FnAddr(&RecordFive));
  g_Args = ArgLog{};
  (void)run.r.Run();
  ASSERT_EQ(g_Args.calls, 1);
  EXPECT_EQ(g_Args.a[0], run.At(0x800));
  EXPECT_EQ(g_Args.a[1], run.At(0x880));
  EXPECT_EQ(g_Args.a[2], static_cast<uint64_t>(TypeCode::Object));
  EXPECT_EQ(g_Args.a[3], 3u);
}

ArgLog g_Convert;
ArgLog g_Move;
extern "C" uint64_t RecordConvert(uint64_t a0, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4) {
  Note(&g_Convert, a0, a1, a2, a3, a4);
  return 0;
}
extern "C" uint64_t RecordMove(uint64_t a0, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4) {
  Note(&g_Move, a0, a1, a2, a3, a4);
  return 0;
}

// A variant given to an object: its type word is tested in line. An
// object's value word goes to the object assignment as the right operand,
// with no conversion; any other value is converted into the object
// temporary first (which the conversion leaves empty for it), and the
// temporary goes. Either way the assignment is the counting one, never
// the move, which would empty the variant's word.
TEST(ObjectAssignment, AVariantOnTheRightIsTestedInLine) {
  constexpr uint64_t kLeft = 0x810;
  constexpr uint64_t kVariant = 0x840;
  struct Row {
    uint64_t typeWord;
    uint64_t value;
    bool converted;
  };
  const Row rows[] = {
      {TypeCode::Object, 0x5000, false},
      {TypeCode::Object | (uint64_t{1} << 62), 0x5000, false},  // the lock bit is no part of the type
      {TypeCode::Int, 7, true},
      {TypeCode::String, 0, true},
      {TypeCode::None, 0, true},
  };
  for (const Row& row : rows) {
    Bench b;
    b.c()->LeftType = TypeCode::Object;
    b.c()->RightType = TypeCode::Variant;
    MemberStateOf(b.c()).ObjAssignMode = 5;
    VarRecord* left = b.pool.Var(TypeCode::Object, Storage::Global);
    left->offset = kLeft;
    VarRecord* right = b.pool.Var(TypeCode::Variant, Storage::Global);
    right->offset = kVariant;
    ExprOperand* l = b.Var(left, OperandKind::Global);
    ExprOperand* r = b.Var(right, OperandKind::Global);
    uint64_t count = 0;
    (void)PrepareVariantOperands(b.c(), ExprOp::Eq, l, r, 0, &count);
    ASSERT_EQ(b.c()->RightReady, 1u);
    b.c()->RightType = TypeCode::Object;
    ASSERT_EQ(CompileObjectAssignment(b.c(), l, r, 0), 1);
    EXPECT_EQ(b.c()->RightReady, 0u) << "the assignment takes the ready right operand";
    PageRun run(b);
    run.SetData(kVariant, row.typeWord);
    run.SetData(kVariant + 8, row.value);
    run.Service(48, FnAddr(&RecordFive));  // the counting assignment
    run.Service(40, FnAddr(&RecordMove));  // the move: must not be called
    run.Table(1920, FnAddr(&RecordConvert));
    g_Args = ArgLog{};
    g_Move = ArgLog{};
    g_Convert = ArgLog{};
    (void)run.r.Run();
    SCOPED_TRACE(row.typeWord);
    EXPECT_EQ(g_Move.calls, 0);
    ASSERT_EQ(g_Args.calls, 1);
    EXPECT_EQ(g_Args.a[0], run.At(kLeft));
    EXPECT_EQ(g_Args.a[2], 5u);
    EXPECT_EQ(g_Convert.calls, row.converted ? 1 : 0);
    if (row.converted) {
      EXPECT_EQ(g_Convert.a[2], static_cast<uint64_t>(TypeCode::Object));
      EXPECT_EQ(g_Convert.a[3], row.typeWord);
      EXPECT_EQ(g_Args.a[1], g_Convert.a[0]) << "the temporary the conversion wrote";
      EXPECT_TRUE(g_Args.a[1] < run.At(kVariant) || g_Args.a[1] >= run.At(kVariant + 24));
    } else {
      EXPECT_EQ(g_Args.a[1], run.At(kVariant + 8)) << "the variant's own value word";
    }
    EXPECT_EQ(run.Word(kVariant + 8), row.value) << "the variant keeps its value";
  }
}

// ---------------------------------------------------------------------------
// Function pointers
// ---------------------------------------------------------------------------

TEST(FunctionPointer, NativeStoresTheRipRelativeAddressAtTheDestinationsWidth) {
  REQUIRE_LLVM_MC();
  for (int64_t type : {TypeCode::Int, TypeCode::Pointer, TypeCode::Dword, TypeCode::SDword}) {
    Bench b(Target::X64, true);
    b.c()->LeftType = type;
    FuncRecord* f = ModuleFixture::NewFunc("OnClick");
    VarRecord* v = b.pool.Var(type, Storage::Global);
    v->threadLocal = 0;
    ExprOperand* right = b.pool.Operand(0);
    right->Sym = Addr(f);
    const uint64_t fixups = GetCallFixupCount(b.c());
    ASSERT_EQ(CompileFunctionPointer(b.c(), b.Var(v, OperandKind::Global), right), 1);
    const std::string code = b.Code();
    const bool narrow = type == TypeCode::Dword || type == TypeCode::SDword;
    EXPECT_TRUE(EndsWith(code, narrow ? "lea r15, [rip]; mov dword ptr [rax], r15d"
                                      : "lea r15, [rip]; mov qword ptr [rax], r15"))
        << code;
    EXPECT_EQ(GetCallFixupCount(b.c()), fixups + 1);
    FreeFuncRecord(b.c(), f);
  }
}

TEST(FunctionPointer, DefaultFormAddsTheCodeOffsetAndLeavesARecordForTheCompletion) {
  for (uint64_t bookkeeping : {uint64_t{0}, uint64_t{1}}) {
    Bench b;
    b.c()->LeftType = TypeCode::RefDecl;
    MemberStateOf(b.c()).NoEmitBookkeeping = bookkeeping;
    FuncRecord* f = b.pool.Func();
    FuncCodeOffset(f) = 0x120;
    VarRecord* v = b.pool.Var(TypeCode::RefDecl, Storage::Global);
    v->offset = 0x800;
    ExprOperand* right = b.pool.Operand(0);
    right->Sym = Addr(f);
    ASSERT_EQ(CompileFunctionPointer(b.c(), b.Var(v, OperandKind::Global), right), 1);
    CallRecord* r = b.c()->ImportRefList;
    if (bookkeeping == 1) {
      EXPECT_EQ(r, nullptr);
    } else {
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->Callee, f);
      EXPECT_EQ(r->SiteWidth, 0);
      EXPECT_EQ(LoadLe32(b.c()->CodeBuf + r->Site), 0x120u) << "the site is the add's immediate";
      EXPECT_EQ(b.c()->CodeBuf[r->Site - 1], 0xC7);
    }
    PageRun run(b);
    SetWord(run.r.context(), 648, 0x100000);
    (void)run.r.Run();
    EXPECT_EQ(run.Word(0x800), 0x100120u);
  }
}

TEST(FunctionPointer, AnUnknownFunctionIsRefusedAndNothingIsEmitted) {
  for (bool native : {true, false}) {
    Bench b(Target::X64, native);
    VarRecord* v = b.pool.Var(TypeCode::RefDecl, Storage::Global);
    ExprOperand* right = b.pool.Operand(0);
    EXPECT_EQ(CompileFunctionPointer(b.c(), b.Var(v, OperandKind::Global), right), 0);
    EXPECT_EQ(b.c()->CodeSize, 0u);
    ASSERT_EQ(b.m.errors().size(), 1u);
    EXPECT_TRUE(Has(b.m.errors()[0], "Function pointer to an unknown function"));
  }
}

// ---------------------------------------------------------------------------
// Member access on declared classes
// ---------------------------------------------------------------------------

struct Classes {
  explicit Classes(bool native = false) : b(Target::X64, native) {
    point = b.m.Class("Point");
    count = ModuleFixture::Member(point, "count", TypeCode::Int);
    inner = ModuleFixture::Member(point, "inner", TypeCode::Object);
    run = ModuleFixture::Method(point, "run");
    run->returnType = TypeCode::Int;
    b.c()->LeftType = TypeCode::Object;
  }
  VarRecord* Object(const char* name, int64_t offset) {
    VarRecord* v = ModuleFixture::NewVar(name, TypeCode::Object);
    v->storage = Storage::Global;
    v->offset = offset;
    v->classRecord = point;
    owned.push_back(v);
    return v;
  }
  ~Classes() {
    for (VarRecord* v : owned) {
      FreeBlock(v->name);
      if (v->pendingClassName != nullptr) FreeBlock(v->pendingClassName);
      FreeBlock(v);
    }
  }
  Bench b;
  ClassRecord* point;
  VarRecord* count;
  VarRecord* inner;
  FuncRecord* run;
  std::vector<VarRecord*> owned;
};

TEST(MemberAccess, AMemberOfAPlainObjectVariableEmitsNothingAndNamesTheMember) {
  Classes k;
  VarRecord* obj = k.Object("obj", 0x40);
  ExprOperand* left = k.b.Var(obj, OperandKind::Global);
  ExprOperand* right = k.b.Name("count");
  ASSERT_EQ(CompileMemberAccess(k.b.c(), left, right, k.point), 1);
  EXPECT_EQ(k.b.c()->CodeSize, 0u);
  EXPECT_EQ(right->valueWords[0], Addr(obj));
  EXPECT_EQ(right->MmbrVar, Addr(k.count));
  EXPECT_EQ(right->valueKind, OperandKind::Global);
  EXPECT_EQ(right->base.kind, kOperandBound);

  ExprOperand* call = k.b.Name("run", true);
  ASSERT_EQ(CompileMemberAccess(k.b.c(), left, call, k.point), 1);
  EXPECT_EQ(call->valueWords[0], Addr(k.run));
  EXPECT_EQ(call->MmbrVar, Addr(left)) << "the object of the call";
  EXPECT_EQ(call->valueKind, TypeCode::Int);
}

TEST(MemberAccess, AChainKeepsTheInnerObjectInATemporaryOfTheStatement) {
  REQUIRE_LLVM_MC();
  for (bool inFunction : {true, false}) {
    Classes k;
    FuncRecord* f = k.b.pool.Func();
    if (inFunction) k.b.c()->currentFunction = f;
    VarRecord* a = k.Object("a", 0x40);
    ExprOperand* left = k.b.Var(a, OperandKind::Global);
    left->MmbrVar = Addr(k.inner);  // a.inner
    ExprOperand* right = k.b.Name("count");
    ASSERT_EQ(CompileMemberAccess(k.b.c(), left, right, k.point), 1);
    auto* t = reinterpret_cast<TempVarRecord*>(right->valueWords[0]);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->type, TypeCode::Object);
    EXPECT_EQ(right->valueKind, inFunction ? OperandKind::FrameTemp : OperandKind::StaticTemp);
    EXPECT_EQ(right->MmbrVar, Addr(k.count));
    ASSERT_NE(MemberStateOf(k.b.c()).StmtTemps, nullptr);
    EXPECT_EQ(MemberStateOf(k.b.c()).StmtTemps->Temp, t);
    const std::string code = k.b.Code();
    char store[160];
    if (inFunction) {
      std::snprintf(store, sizeof store, "mov rcx, qword ptr [rax]; mov qword ptr %s, rcx",
                    MemOperandText("r14", t->offset).c_str());
    } else {
      std::snprintf(store, sizeof store, "mov rcx, qword ptr [rax]; mov rax, qword ptr [r13 + 488]; mov qword ptr [rax%s]",
                    t->offset == 0 ? "" : (" + " + std::to_string(t->offset)).c_str());
      std::strcat(store, ", rcx");
    }
    EXPECT_TRUE(EndsWith(code, store)) << code;
    EndStatementTemps(k.b.c());
    EXPECT_EQ(MemberStateOf(k.b.c()).StmtTemps, nullptr);
    k.b.c()->currentFunction = nullptr;
  }
}

TEST(MemberAccess, NativeElementOfAPointerHoldsTheObjectItself) {
  REQUIRE_LLVM_MC();
  Classes k(true);
  VarRecord* ptr = k.b.pool.Var(TypeCode::Pointer, Storage::Global);
  ptr->level = 1;
  ptr->pointee = TypeCode::StructType;
  ExprOperand* left = k.b.Var(ptr, OperandKind::Global);
  left->IdxCnt = 1;
  left->Idx = static_cast<ExprOperand*>(AllocSFill(sizeof(ExprOperand), 0));
  left->Idx[0].valueKind = OperandKind::IntConst;
  k.b.c()->LeftType = TypeCode::Pointer;
  ExprOperand* right = k.b.Name("count");
  ASSERT_EQ(CompileMemberAccess(k.b.c(), left, right, k.point), 1);
  EXPECT_TRUE(Has(k.b.Code(), "mov rcx, rax;")) << k.b.Code();
  ReleaseOperandSubscripts(left);
}

TEST(MemberAccess, RefusalsAndTheirMessages) {
  struct Row {
    const char* what;
    bool native;
    int64_t leftType;
    const char* member;
    bool called;
    const char* message;
  };
  const std::vector<Row> rows = {
      {"names compare exactly", false, TypeCode::Object, "Count", false, "The class Point has not a member Count"},
      {"a method that is no method", false, TypeCode::Object, "count", true, "The class Point has not a member count"},
      {"not an object", false, TypeCode::Int, "count", false, "Using non-object in operation"},
      {"a variant in native code", true, TypeCode::Variant, "count", false,
       "variant member access not allowed in native mode"},
  };
  for (const Row& row : rows) {
    Classes k(row.native);
    k.b.c()->LeftType = row.leftType;
    ExprOperand* left = k.b.Var(k.Object("obj", 0x40), OperandKind::Global);
    EXPECT_EQ(CompileMemberAccess(k.b.c(), left, k.b.Name(row.member, row.called), row.leftType == TypeCode::Variant ? nullptr : k.point), 0)
        << row.what;
    ASSERT_EQ(k.b.m.errors().size(), 1u) << row.what;
    EXPECT_TRUE(Has(k.b.m.errors()[0], row.message)) << row.what << ": " << k.b.m.errors()[0];
  }
}

TEST(MemberAccess, ANameTooLongForTheMessageBlockIsCut) {
  Classes k;
  const std::string name(6000, 'x');
  ExprOperand* left = k.b.Var(k.Object("obj", 0x40), OperandKind::Global);
  EXPECT_EQ(CompileMemberAccess(k.b.c(), left, k.b.Name(name.c_str()), k.point), 0);
  ASSERT_EQ(k.b.m.errors().size(), 1u);
  EXPECT_TRUE(Has(k.b.m.errors()[0], "The class Point has not a member xxxx"));
  EXPECT_LT(k.b.m.errors()[0].size(), 4100u);
}

TEST(MemberAccess, TheClassIsFoundByTheDeclaredNameAndRememberedOrReportedAsShadow) {
  Classes k;
  VarRecord* ghost = k.Object("g", 0x40);
  ghost->classRecord = nullptr;
  ghost->pendingClassName = ModuleFixture::HeapName("Ghost");
  ExprOperand* left = k.b.Var(ghost, OperandKind::Global);
  EXPECT_EQ(CompileMemberAccess(k.b.c(), left, k.b.Name("count"), nullptr), 0);
  ASSERT_EQ(k.b.m.errors().size(), 1u);
  EXPECT_TRUE(Has(k.b.m.errors()[0], "Class Ghost is shadow in this module ?????? declare it (e.g. class Ghost : "
                                     "public ...{} or import class Ghost;) to call methods/access members on g"))
      << k.b.m.errors()[0];

  VarRecord* p = k.Object("p", 0x80);
  p->classRecord = nullptr;
  p->pendingClassName = ModuleFixture::HeapName("Point");
  ExprOperand* right = k.b.Name("count");
  ASSERT_EQ(CompileMemberAccess(k.b.c(), k.b.Var(p, OperandKind::Global), right, nullptr), 1);
  EXPECT_EQ(p->classRecord, k.point) << "the class found is kept in the variable";
  EXPECT_EQ(right->MmbrVar, Addr(k.count));

  VarRecord* none = k.Object("n", 0xC0);
  none->classRecord = nullptr;
  EXPECT_EQ(CompileMemberAccess(k.b.c(), k.b.Var(none, OperandKind::Global), k.b.Name("count"), nullptr), 0);
  EXPECT_TRUE(Has(k.b.AllErrorsText(), "Object class is not defined (use 'import class' or 'shared class')"));
}

// ---------------------------------------------------------------------------
// Late-bound member access through variants
// ---------------------------------------------------------------------------

struct LateLog {
  int calls = 0;
  uint64_t a[5] = {};
  int32_t cacheWord = 0;  // the cache's first word as the lookup found it
  uint64_t preset = 0;    // what the result slot held when the lookup began
};
LateLog g_Late;

extern "C" uint64_t RecordGetObjOff(uint64_t a0, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4) {
  ++g_Late.calls;
  const uint64_t v[5] = {a0, a1, a2, a3, a4};
  std::memcpy(g_Late.a, v, sizeof v);
  std::memcpy(&g_Late.cacheWord, reinterpret_cast<const void*>(a3), 4);
  if (a2 != 0) std::memcpy(&g_Late.preset, reinterpret_cast<const void*>(a2), 8);
  return 0;
}

struct Late {
  Late() {
    node.line = 42;
    b.c()->CurrentNode = &node;
    b.c()->LeftType = TypeCode::Variant;
    variant = b.pool.Var(TypeCode::Variant, Storage::Global);
    variant->offset = 0x800;
    // Globals, static temporaries and caches lie in the static data, the
    // names among the constants: two areas at run time, one page here, so
    // the static data starts behind the names and the variant.
    b.c()->BssEnd = 0x1000;
  }
  // v.count, or v.count() when called; the name an identifier.
  ExprOperand* Member(bool called) {
    ExprOperand* right = b.Name("count", called);
    right->valueKind = 1283;
    b.c()->RightType = 1283;
    return right;
  }
  int64_t Compile(ExprOperand* right) {
    cache = b.c()->BssEnd;
    return CompileMemberAccess(b.c(), b.Var(variant, OperandKind::Global), right, nullptr);
  }
  // Runs the access with the variant's type word; the error routine's and
  // the lookup's stand-ins record their calls.
  void RunWith(uint32_t typeWord, PageRun& run) {
    std::memcpy(run.r.DataBase() + 0x800, &typeWord, 4);
    run.Service(72, FnAddr(&RecordGetObjOff));
    run.Service(80, Addr(reinterpret_cast<void*>(&RecordError)));
    g_Late = LateLog{};
    g_Error = ArgLog{};
    (void)run.r.Run();
  }
  Bench b;
  BlockNode node{};
  VarRecord* variant;
  uint64_t cache = 0;
};

TEST(LateBoundMember, AValueAccessFillsTheResultTemporaryThroughTheLookup) {
  Late l;
  ExprOperand* right = l.Member(false);
  ASSERT_EQ(l.Compile(right), 1);
  EXPECT_TRUE(l.b.m.errors().empty());
  auto* result = reinterpret_cast<TempVarRecord*>(right->valueWords[0]);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(right->valueKind, OperandKind::StaticMemberTemp);
  EXPECT_EQ(right->MmbrVar, kMemberAccessTemp);
  EXPECT_EQ(right->base.kind, kOperandBound);
  const uint64_t name = MemberStateOf(l.b.c()).Names->DataOffset;
  EXPECT_STREQ(reinterpret_cast<const char*>(l.b.c()->DataBuf + name), "count");

  PageRun run(l.b);
  l.RunWith(10, run);
  ASSERT_EQ(g_Late.calls, 1);
  EXPECT_EQ(g_Error.calls, 0);
  EXPECT_EQ(g_Late.a[0], run.At(0x800)) << "the variant";
  EXPECT_EQ(g_Late.a[1], run.At(name)) << "the member's name";
  EXPECT_EQ(g_Late.a[2], run.At(static_cast<uint64_t>(result->offset))) << "the result temporary";
  EXPECT_EQ(g_Late.a[3], run.At(l.cache)) << "the site's cache";
  EXPECT_EQ(g_Late.a[4] & 0x7FFFFFFF, 0u) << "access code of an identifier";
  EXPECT_EQ(g_Late.a[4] >> 31, (42u << 1) | 1) << "the statement's line, and the site's own empty value";
  // The result starts as the site's empty value (the int 0 of a variant),
  // which the lookup leaves where it finds no member of the right kind.
  EXPECT_EQ(g_Late.preset, run.At(l.cache + 16));
  EXPECT_EQ(run.Word(l.cache + 16), uint64_t{TypeCode::Int});
}

// v.(int)count: the type the script states travels with the name; the
// lookup checks it and the result temporary is a member of that type.
TEST(LateBoundMember, AStatedTypeIsCheckedByTheLookupAndTypesTheResult) {
  for (int64_t type : {TypeCode::Int, TypeCode::Float, TypeCode::String, TypeCode::Object, TypeCode::CDouble}) {
    Late l;
    ExprOperand* right = l.Member(false);
    right->valueWords[1] = static_cast<uint64_t>(type);
    ASSERT_EQ(l.Compile(right), 1);
    EXPECT_TRUE(l.b.m.errors().empty());
    auto* result = reinterpret_cast<TempVarRecord*>(right->valueWords[0]);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->type, type);
    EXPECT_EQ(right->MmbrVar, kMemberAccessTemp);
    PageRun run(l.b);
    l.RunWith(10, run);
    ASSERT_EQ(g_Late.calls, 1);
    EXPECT_EQ(g_Late.a[4] & 0x7FFFFFFF, static_cast<uint64_t>(type) << 8) << "kind 0, the expected type";
    EXPECT_EQ(run.Word(l.cache + 16), 0u) << "a typed member's empty value is its zero";
  }
}

TEST(LateBoundMember, AVariantWithoutAnObjectReachesTheErrorRoutineAndSkipsTheLookup) {
  Late l;
  ExprOperand* right = l.Member(false);
  ASSERT_EQ(l.Compile(right), 1);
  auto* result = reinterpret_cast<TempVarRecord*>(right->valueWords[0]);
  // The cache and the result temporary are both reached through the
  // static-data base: both are reserved there, one apart from the other.
  const auto resultAt = static_cast<uint64_t>(result->offset);
  EXPECT_EQ(l.cache, 0x1000u) << "the cache is static data";
  EXPECT_GE(resultAt, 0x1000u) << "the result temporary is static data";
  EXPECT_GE(resultAt, l.cache + 16) << "the result temporary lies behind the 16-byte cache";
  EXPECT_LE(resultAt + 8, l.b.c()->BssEnd);
  PageRun run(l.b);
  for (uint64_t w = 0; w < 24; w += 8) run.SetData(l.cache + 16 + w, 0x5555);  // an earlier write
  run.SetData(l.cache, 0x1234);
  l.RunWith(TypeCode::Int, run);
  EXPECT_EQ(g_Late.calls, 0);
  ASSERT_EQ(g_Error.calls, 1);
  EXPECT_EQ(g_Error.a[0], 2u) << "Incorrect function call";
  EXPECT_EQ(g_Error.a[1], 42u) << "the statement's line";
  // Every thread running the site shares its cell: the lookup answers
  // into each thread's own twin, and nothing here writes the shared one.
  EXPECT_EQ(run.Word(l.cache), 0x1234u) << "the site's shared cell is not written";
  // The error routine's value is no address: the result names the site's
  // empty value, zeroed again on every pass, whatever was written there.
  const uint64_t empty = run.Word(static_cast<uint64_t>(result->offset));
  EXPECT_EQ(empty, run.At(l.cache + 16)) << "reserved behind the cache";
  for (uint64_t w = 0; w < 24; w += 8)
    EXPECT_EQ(*reinterpret_cast<const uint64_t*>(empty + w), w == 0 ? uint64_t{TypeCode::Int} : 0u);
}

TEST(LateBoundMember, AMethodCallLeavesACalleeThatNamesItsCache) {
  Late l;
  ExprOperand* right = l.Member(true);
  ASSERT_EQ(l.Compile(right), 1);
  EXPECT_EQ(l.b.c()->BssEnd - l.cache, 32u) << "a 32-byte cache in the static data";
  EXPECT_EQ(l.b.c()->DataSize, 6u) << "the name among the constants";
  auto* f = reinterpret_cast<FuncRecord*>(right->valueWords[0]);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->kind, 6);
  EXPECT_EQ(f->returnType, TypeCode::Variant);
  EXPECT_EQ(FuncCodeOffset(f), static_cast<int64_t>(l.cache));
  EXPECT_NE(right->MmbrVar, 0u) << "the object of the call";
  PageRun run(l.b);
  l.RunWith(10, run);
  ASSERT_EQ(g_Late.calls, 1);
  EXPECT_EQ(g_Late.a[2], 0u) << "no result temporary";
  EXPECT_EQ(g_Late.a[4], 1u) << "access code of a method named by text";
  FreeBlock(f);
}

// The word after the dot as the front end leaves it (its text in the
// parsed words, no symbol): the method is looked up by that text, not by
// an expression's value.
TEST(LateBoundMember, TheFrontEndsWordAfterTheDotIsTheName) {
  Late l;
  static char word[] = "run";
  ExprOperand* right = l.b.Name("", true);
  right->Sym = 0;
  right->operandKind = TypeCode::String;
  right->origWords[0] = Addr(word);
  l.b.c()->RightType = TypeCode::String;
  ASSERT_EQ(l.Compile(right), 1);
  EXPECT_TRUE(l.b.m.errors().empty());
  const uint64_t name = MemberStateOf(l.b.c()).Names->DataOffset;
  EXPECT_STREQ(reinterpret_cast<const char*>(l.b.c()->DataBuf + name), "run");
  PageRun run(l.b);
  l.RunWith(10, run);
  ASSERT_EQ(g_Late.calls, 1);
  EXPECT_EQ(g_Late.a[1], run.At(name)) << "the method's name";
  EXPECT_EQ(g_Late.a[4], 1u) << "a method named by text";
  FreeBlock(reinterpret_cast<FuncRecord*>(right->valueWords[0]));
}

TEST(LateBoundMember, ANameFromAnExpressionKeepsTheArgumentsAndLeavesTheSharedCellAlone) {
  for (int64_t nameType : {TypeCode::String, TypeCode::Variant}) {
    Late l;
    VarRecord* text = l.b.pool.Var(nameType, Storage::Global);
    text->offset = 0x900;
    ExprOperand* right = l.b.Var(text, OperandKind::Global);
    right->base.kind = 0;
    l.b.c()->RightType = nameType;
    ASSERT_EQ(l.Compile(right), 1);
    PageRun run(l.b);
    static char name[] = "count";
    run.SetData(0x908, Addr(name));
    run.SetData(l.cache, 0x1234);  // what an earlier lookup left
    l.RunWith(10, run);
    ASSERT_EQ(g_Late.calls, 1);
    EXPECT_EQ(g_Late.a[0], run.At(0x800));
    EXPECT_EQ(g_Late.a[1], Addr(name));
    EXPECT_EQ(g_Late.a[3], run.At(l.cache)) << "the cache's address outlives the name's evaluation";
    EXPECT_EQ(g_Late.a[4], 2u | (1ull << 31) | (42ull << 32));
    EXPECT_EQ(g_Late.cacheWord, 0x1234) << "the site's shared cell is not written, a variant name's neither";
    EXPECT_EQ(run.Word(l.cache), 0x1234u);
  }
}

TEST(LateBoundMember, TheSameNameIsPlacedOnceAndWindowsPushesTheFifthArgument) {
  Late l;
  g_CompilerState.TargetArch = 1;
  ASSERT_EQ(l.Compile(l.Member(true)), 1);
  const uint64_t used = l.b.c()->DataSize;
  const uint64_t cacheEnd = l.b.c()->BssEnd;
  ASSERT_EQ(l.Compile(l.Member(true)), 1);
  EXPECT_EQ(l.b.c()->DataSize, used) << "the name is placed once";
  EXPECT_EQ(l.b.c()->BssEnd, cacheEnd + 32) << "only the cache of the second site";
  const std::string code = l.b.Code();
  if (code.empty()) GTEST_SKIP() << "llvm-mc missing";
  EXPECT_TRUE(Has(code, "push 1;")) << code;
  EXPECT_TRUE(Has(code, "sub rsp, 32; call rax; add rsp, 40")) << code;
  FreeBlock(reinterpret_cast<void*>(l.Member(true)->valueWords[0]));
}

TEST(MemberAccess, NativeCallOfAFunctionPointerMemberGoesThroughItsValue) {
  for (bool native : {true, false}) {
    Classes k(native);
    VarRecord* handler = ModuleFixture::Member(k.point, "handler", TypeCode::RefDecl);
    ExprOperand* left = k.b.Var(k.Object("obj", 0x40), OperandKind::Global);
    ExprOperand* right = k.b.Name("handler", true);
    if (native) {
      ASSERT_EQ(CompileMemberAccess(k.b.c(), left, right, k.point), 1);
      ASSERT_TRUE(k.b.m.errors().empty()) << k.b.AllErrorsText();
      // The member's value (the function's address) is loaded into a
      // temporary, which the operand names from then on.
      EXPECT_EQ(right->valueKind, OperandKind::StaticTemp);
      EXPECT_EQ(right->MmbrVar, 0u);
      const auto* t = reinterpret_cast<const TempVarRecord*>(right->valueWords[0]);
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(t->type, handler->type);
      EXPECT_GT(k.b.c()->CodeSize, 0u) << "the load of the member's value";
      EXPECT_EQ(right->base.kind, 2u) << "still a call, through the loaded value";
    } else {
      EXPECT_EQ(CompileMemberAccess(k.b.c(), left, right, k.point), 0);
      EXPECT_TRUE(Has(k.b.AllErrorsText(), "The class Point has not a member handler"));
    }
  }
}

TEST(FunctionPointer, NativeConstantMemberElementKeepsItsAddressAcrossTheAddress) {
  REQUIRE_LLVM_MC();
  Bench b(Target::X64, true);
  b.c()->LeftType = TypeCode::Int;
  FuncRecord* f = ModuleFixture::NewFunc("OnClick");
  ClassRecord* cls = b.pool.Class(ClassKind::Struct, 64, "Handlers");
  VarRecord* ptrs = b.pool.Member(cls, TypeCode::Int, "ptrs");
  b.pool.SetArray(ptrs, {8});
  VarRecord* obj = b.pool.StructVar(cls);
  ExprOperand* left = b.Var(obj, OperandKind::Global);
  left->MmbrVar = Addr(ptrs);
  left->MmbrIdxCnt = 1;
  left->MmbrIdx = static_cast<ExprOperand*>(AllocSFill(sizeof(ExprOperand), 0));
  left->MmbrIdx[0].valueKind = OperandKind::IntConst;
  left->MmbrIdx[0].valueWords[0] = 3;
  ExprOperand* right = b.pool.Operand(0);
  right->Sym = Addr(f);
  ASSERT_EQ(CompileFunctionPointer(b.c(), left, right), 1);
  EXPECT_TRUE(EndsWith(b.Code(), "push rax; lea r15, [rip]; pop rcx; mov qword ptr [rcx], r15")) << b.Code();
  ReleaseOperandSubscripts(left);
  FreeFuncRecord(b.c(), f);
}

TEST(LateBoundMember, TheErrorPathOfAMethodCallSkipsTheCallThatFollows) {
  for (uint32_t typeWord : {uint32_t{10}, uint32_t{TypeCode::Int}}) {
    Late l;
    ExprOperand* right = l.Member(true);
    ASSERT_EQ(l.Compile(right), 1);
    auto* f = reinterpret_cast<FuncRecord*>(right->valueWords[0]);
    // The call the call compiler emits next, here a mark in the context.
    (void)l.b.m.Put({0x49, 0xC7, 0x45, 0x18, 0x01, 0x00, 0x00, 0x00});  // mov qword [r13 + 0x18], 1
    FinishLateBoundCall(l.b.c(), f);
    EXPECT_EQ(MemberStateOf(l.b.c()).Skips, nullptr);
    PageRun run(l.b);
    l.RunWith(typeWord, run);
    uint64_t mark;
    std::memcpy(&mark, reinterpret_cast<uint8_t*>(run.r.context()) + 0x18, 8);
    EXPECT_EQ(mark, typeWord == 10 ? 1u : 0u) << "type word " << typeWord;
    EXPECT_EQ(g_Error.calls, typeWord == 10 ? 0 : 1);
    FreeBlock(f);
  }
}

TEST(FunctionPointer, Arm64NativeStoreOfAFourByteDestinationTakesTheLowWord) {
  Bench b(Target::Arm64, true);
  b.c()->LeftType = TypeCode::SDword;
  FuncRecord* f = ModuleFixture::NewFunc("OnClick");
  VarRecord* v = b.pool.Var(TypeCode::SDword, Storage::Global);
  ExprOperand* right = b.pool.Operand(0);
  right->Sym = Addr(f);
  ASSERT_EQ(CompileFunctionPointer(b.c(), b.Var(v, OperandKind::Global), right), 1);
  const uint64_t n = b.c()->CodeSize;
  ASSERT_GE(n, 12u);
  EXPECT_EQ(Word(b.c()->CodeBuf + n - 12), 0x90000017u) << "adrp x23";
  EXPECT_EQ(Word(b.c()->CodeBuf + n - 8), 0x910002F7u) << "add x23, x23, #0";
  EXPECT_EQ(Word(b.c()->CodeBuf + n - 4), 0xB9000017u) << "str w23, [x0]";
  FreeFuncRecord(b.c(), f);
}

// The default form on ARM64: the code base, the function's code offset
// added by the add request, the address stored through x0.
const ArmRow kArmCodeOffsetStore{{0xF94146B7, 0x910482F7, 0xF9000017},
                                 "ldr x23, [x21, #648]; add x23, x23, #0x120; str x23, [x0]"};

TEST(FunctionPointer, Arm64DefaultFormAddsTheKnownCodeOffset) {
  Bench b(Target::Arm64, false);
  b.c()->LeftType = TypeCode::RefDecl;
  FuncRecord* f = b.pool.Func();
  FuncCodeOffset(f) = 0x120;
  VarRecord* v = b.pool.Var(TypeCode::RefDecl, Storage::Global);
  v->offset = 0x800;
  ExprOperand* right = b.pool.Operand(0);
  right->Sym = Addr(f);
  ASSERT_EQ(CompileFunctionPointer(b.c(), b.Var(v, OperandKind::Global), right), 1);
  ASSERT_TRUE(b.m.errors().empty()) << b.m.AllErrors();
  const uint64_t n = b.c()->CodeSize;
  ASSERT_GE(n, 12u);
  std::vector<uint32_t> tail;
  for (uint64_t at = n - 12; at < n; at += 4) tail.push_back(Word(b.c()->CodeBuf + at));
  EXPECT_EQ(tail, kArmCodeOffsetStore.words);
}

TEST(FunctionPointer, Arm64CodeOffsetWordsAreWhatLlvmMcEncodes) {
  REQUIRE_LLVM_MC();
  CheckArmRows({kArmCodeOffsetStore});
}

}  // namespace
}  // namespace zav::codegen_test
