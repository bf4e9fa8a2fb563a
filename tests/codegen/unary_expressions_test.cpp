// The unary expression compiler: folding of constants and the operands it
// refuses, the generic operators run in place, the native-miss line,
// address-of and dereference, casts folded and run (narrow C widths,
// truncation of doubles, conversions to and from floating point), and its
// support services (integer types, the untyped ring, the static store).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "codegen/codegen.h"
#include "codegen/compile_context.h"
#include "codegen/expressions/expressions_context.h"
#include "codegen/expressions/unary_forms.h"
#include "codegen/wiring/wiring.h"
#include "operations_fixture.h"
#include "statement_fixture.h"

namespace zav::codegen_test {
namespace {

// A bench with the parse words the evaluator sets around the call.
class UnaryBench : public OpBench {
 public:
  explicit UnaryBench(bool native = false) : OpBench(Target::X64, native) {}

  int64_t Unary(int64_t code, ExprOperand* op, uint64_t aux = 0) {
    c()->unaryAux = aux;
    return c()->UnaryOp(code, op);
  }
  // A bound local operand at a frame offset holding value.
  ExprOperand* BoundLocal(int64_t type, int64_t offset, uint64_t value) {
    ExprOperand* op = LocalOp(type, offset);
    op->base.kind = kOperandBound;
    FrameWord(offset) = value;
    return op;
  }
  ExprOperand* IntConst(int64_t kind, uint64_t value) {
    ExprOperand* op = b.p.Operand(kind);
    op->operandKind = kind;
    op->valueWords[0] = value;
    return op;
  }
  ExprOperand* DoubleConst(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    return IntConst(OperandKind::FloatConst, bits);
  }
  // The value of the frame temporary (or local) the operand now names.
  uint64_t ResultWord(const ExprOperand* op) {
    if (op->valueKind == OperandKind::Local) {
      return FrameWord(reinterpret_cast<const VarRecord*>(op->valueWords[0])->offset);
    }
    EXPECT_EQ(op->valueKind, OperandKind::FrameTemp);
    return FrameWord(reinterpret_cast<const TempVarRecord*>(op->valueWords[0])->offset);
  }
  bool Failed(const char* text) {
    const std::string all = b.m.AllErrors();
    return all.find(text) != std::string::npos;
  }
};

double AsDouble(uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}
uint64_t Bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, 8);
  return b;
}

// ---- Folding ---------------------------------------------------------------------

TEST(UnaryFolding, OperatorsOnConstantsFoldWithoutCode) {
  struct Row {
    int64_t code;
    int64_t kind;
    uint64_t value;
    uint64_t expected;
  } rows[] = {
      {ExprOp::UnMinus, OperandKind::IntConst, 5, static_cast<uint64_t>(-5)},
      {ExprOp::Minus, OperandKind::IntConst, 5, static_cast<uint64_t>(-5)},
      {ExprOp::UnMinus, OperandKind::FloatConst, Bits(2.5), Bits(-2.5)},
      {ExprOp::UnMinus, TypeCode::Int64, uint64_t{1} << 40, static_cast<uint64_t>(-(int64_t{1} << 40))},
      {ExprOp::UnNot, OperandKind::IntConst, 5, static_cast<uint64_t>(-6)},
      {ExprOp::LogNot, OperandKind::IntConst, 0, 1},
      {ExprOp::LogNot, OperandKind::IntConst, 7, 0},
      {ExprOp::UnPlus, OperandKind::IntConst, 5, 5},
      {ExprOp::Plus, OperandKind::FloatConst, Bits(2.5), Bits(2.5)},
  };
  for (bool native : {false, true}) {
    for (const Row& r : rows) {
      UnaryBench u(native);
      ExprOperand* op = u.IntConst(r.kind, r.value);
      EXPECT_EQ(u.Unary(r.code, op), 1) << r.code;
      EXPECT_EQ(op->valueWords[0], r.expected) << "code " << r.code << " kind " << r.kind;
      EXPECT_EQ(op->valueKind, r.kind) << "the constant keeps its kind";
      EXPECT_EQ(u.c()->CodeSize, 0u) << "no code for a fold";
      EXPECT_TRUE(u.b.m.errors().empty()) << u.b.m.AllErrors();
    }
  }
}

TEST(UnaryFolding, ConstantsThatDoNotFoldAreRefused) {
  struct Row {
    int64_t code;
    int64_t kind;
  } rows[] = {
      {ExprOp::Inc, OperandKind::IntConst},    {ExprOp::Dec, OperandKind::IntConst},
      {ExprOp::Inc, OperandKind::FloatConst},  {ExprOp::UnNot, OperandKind::FloatConst},
      {ExprOp::LogNot, TypeCode::String},      {ExprOp::LogNot, OperandKind::FloatConst},
  };
  for (const Row& r : rows) {
    UnaryBench u(true);
    ExprOperand* op = u.IntConst(r.kind, 9);
    EXPECT_EQ(u.Unary(r.code, op), 0) << r.code;
    EXPECT_EQ(op->valueWords[0], 9u) << "the constant is kept";
    EXPECT_TRUE(u.Failed("Incorrect operand type")) << u.b.m.AllErrors();
    EXPECT_EQ(u.c()->CodeSize, 0u);
  }
  // Kind 11 is refused whatever the operator.
  UnaryBench u;
  EXPECT_EQ(u.Unary(ExprOp::UnPlus, u.b.p.Operand(11)), 0);
  EXPECT_TRUE(u.Failed("Incorrect operand type"));
}

// ---- The generic operators -----------------------------------------------------------

TEST(UnaryOperators, IncrementsAndComplementsRunInPlace) {
  struct Row {
    int64_t code;
    int64_t type;
    uint64_t before;
    uint64_t after;
  } rows[] = {
      {ExprOp::Inc, TypeCode::Int, 41, 42},
      {ExprOp::Dec, TypeCode::Int, 0, static_cast<uint64_t>(-1)},
      {ExprOp::Inc, TypeCode::Int64, ~uint64_t{0}, 0},
      {ExprOp::Inc, TypeCode::Pointer, 0x1000, 0x1001},
  };
  for (bool native : {false, true}) {
    for (const Row& r : rows) {
      UnaryBench u(native);
      u.b.Enter();
      ExprOperand* op = u.BoundLocal(r.type, -8, r.before);
      ASSERT_EQ(u.Unary(r.code, op), 1) << u.b.m.AllErrors();
      (void)u.Run();
      EXPECT_EQ(u.FrameWord(-8), r.after) << "code " << r.code << " type " << r.type
                                          << (native ? " native" : " default");
      EXPECT_EQ(u.StackDrift(), 0);
      EXPECT_EQ(u.c()->b64Operand, 0u) << "cleared at the end";
    }
  }
  // ~, - and ! work on a temporary (the copy of a variable).
  struct TempRow {
    int64_t code;
    uint64_t before;
    uint64_t after;
  } temps[] = {{ExprOp::UnNot, 5, static_cast<uint64_t>(-6)}, {ExprOp::UnMinus, 5, static_cast<uint64_t>(-5)},
               {ExprOp::LogNot, 0, 1}, {ExprOp::LogNot, 9, 0}};
  for (const TempRow& r : temps) {
    UnaryBench u(true);
    u.b.Enter();
    TempVarRecord t{};
    t.type = t.allocType = TypeCode::Int;
    t.offset = -16;
    t.isFrameTemp = 1;
    ExprOperand* op = u.b.p.Operand(OperandKind::FrameTemp, &t);
    op->base.kind = kOperandBound;
    u.FrameWord(-16) = r.before;
    ASSERT_EQ(u.Unary(r.code, op), 1) << u.b.m.AllErrors();
    (void)u.Run();
    EXPECT_EQ(u.FrameWord(-16), r.after) << "code " << r.code;
  }
}

TEST(UnaryOperators, ReadOnlyAndNonIntegerOperandsAreRefused) {
  for (bool native : {false, true}) {
    UnaryBench u(native);
    u.b.Enter();
    ExprOperand* op = u.BoundLocal(TypeCode::Int, -8, 3);
    reinterpret_cast<VarRecord*>(op->valueWords[0])->isConst = 1;
    EXPECT_EQ(u.Unary(ExprOp::Inc, op), 0);
    EXPECT_TRUE(u.Failed("Variable is read-only")) << u.b.m.AllErrors();
    EXPECT_EQ(u.c()->CodeSize, 0u) << "nothing emitted";
  }
  // The logical not takes integers only: its other columns are the cells
  // of other operators.
  for (bool native : {false, true}) {
    for (int64_t type : {TypeCode::Float, TypeCode::String, TypeCode::Variant}) {
      UnaryBench u(native);
      u.b.Enter();
      EXPECT_EQ(u.Unary(ExprOp::LogNot, u.BoundLocal(type, -8, 0)), 0) << type;
      EXPECT_TRUE(u.Failed("Incorrect operand type")) << u.b.m.AllErrors();
      EXPECT_EQ(u.c()->CodeSize, 0u);
    }
  }
  // A type without a column of typed operations (an object) names no
  // operation: refused in both forms, nothing called.
  for (bool native : {false, true}) {
    UnaryBench u(native);
    u.b.Enter();
    EXPECT_EQ(u.Unary(ExprOp::Inc, u.BoundLocal(TypeCode::Object, -8, 0)), 0);
    EXPECT_TRUE(u.Failed("Incorrect operand type")) << u.b.m.AllErrors();
    EXPECT_EQ(u.c()->CodeSize, 0u);
  }
  // The logical not of an object link natively has no operation either.
  {
    UnaryBench u(true);
    u.b.Enter();
    EXPECT_EQ(u.Unary(ExprOp::LogNot, u.BoundLocal(TypeCode::Object, -8, 0)), 0);
    EXPECT_TRUE(u.Failed("Incorrect operand type")) << u.b.m.AllErrors();
    EXPECT_EQ(u.c()->CodeSize, 0u);
  }
  // A value operand that is no bound operand.
  UnaryBench u;
  ExprOperand* unbound = u.LocalOp(TypeCode::Int, -8);
  EXPECT_EQ(u.Unary(ExprOp::Inc, unbound), 0);
  EXPECT_TRUE(u.Failed("Incorrect operand type"));
}

TEST(UnaryOperators, DefaultFormNotOfAnObjectLinkTestsItForEmpty) {
  // The link's word is tested as it stands: 1 in an int temporary for no
  // object, 0 for any body address (one above 4 GB too); the link itself
  // is left as it was.
  struct LinkRow {
    uint64_t link;
    uint64_t result;
  } links[] = {{0, 1}, {0x7f0000012340, 0}, {0x100000000, 0}};
  for (const LinkRow& r : links) {
    UnaryBench u(false);
    u.b.Enter();
    ExprOperand* op = u.BoundLocal(TypeCode::Object, -8, r.link);
    ASSERT_EQ(u.Unary(ExprOp::LogNot, op), 1) << u.b.m.AllErrors();
    (void)u.Run();
    EXPECT_EQ(u.ResultWord(op), r.result) << std::hex << r.link;
    EXPECT_EQ(u.FrameWord(-8), r.link) << "the link is unchanged";
    EXPECT_EQ(u.StackDrift(), 0);
  }
}

TEST(UnaryOperators, NativeCodeWithoutAHandlerWritesTheMissLine) {
  struct Row {
    int64_t code;
    int64_t type;
    const char* line;
  } rows[] = {
      {ExprOp::UnMinus, TypeCode::String, "[NATIVE-MISS] unop Cop=40 ScrCop=183 Vtype=7\n"},
      {ExprOp::UnNot, TypeCode::Variant, "[NATIVE-MISS] unop Cop=39 ScrCop=176 Vtype=8\n"},
      {ExprOp::Inc, TypeCode::String, "[NATIVE-MISS] unop Cop=35 ScrCop=199 Vtype=7\n"},
  };
  for (const Row& r : rows) {
    UnaryBench u(true);
    u.b.Enter();
    ExprOperand* op = u.BoundLocal(r.type, -8, 0);
    testing::internal::CaptureStderr();
    const int64_t result = u.Unary(r.code, op);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, 0);
    EXPECT_NE(err.find(r.line), std::string::npos) << err;
    EXPECT_TRUE(u.Failed("Operator not supported in native mode (no Intel handler ?????? likely a "
                         "variant/object operation)"))
        << u.b.m.AllErrors();
    EXPECT_EQ(u.c()->b64Operand, 0u);
    EXPECT_EQ(u.c()->CodeSize, 0u) << "the refusal leaves no copy of the operand";
  }
  // Unary plus in native code emits nothing; in the default form it is the
  // executive's typed operation.
  UnaryBench n(true);
  n.b.Enter();
  EXPECT_EQ(n.Unary(ExprOp::UnPlus, n.BoundLocal(TypeCode::Int, -8, 1)), 1);
  EXPECT_EQ(n.c()->CodeSize, 0u);
  UnaryBench d(false);
  d.b.Enter();
  EXPECT_EQ(d.Unary(ExprOp::UnPlus, d.BoundLocal(TypeCode::Int, -8, 1)), 1);
  EXPECT_GT(d.c()->CodeSize, 0u);
}

// A compiler whose binary operation records what it was asked.
struct BinaryCall {
  int64_t code;
  int64_t leftKind;
  uint64_t leftValue;
  int64_t rightKind;
  uint64_t rightValue;
  uint64_t rightValue2;
};
class RewriteProbe : public TYantCompiler {
 public:
  int64_t BinaryOp(int64_t code, ExprNode* left, ExprNode* right) override {
    const ExprOperand* l = AsOperand(left);
    const ExprOperand* r = AsOperand(right);
    calls.push_back({code, l->valueKind, l->valueWords[0], r->valueKind, r->valueWords[0], r->valueWords[1]});
    return 1;
  }
  std::vector<BinaryCall> calls;
};

// ++ and -- that become compound assignments of 1: of a variant in the
// default form (the operand then stands for the constant, or for a
// temporary with the value before the step when a postfix value is used;
// the step is then made on a copy naming the variable), of a double in
// native code, and of a double whose postfix value is used in the default
// form.
TEST(UnaryRewrites, StepsOfVariantsAndDoublesAreCompoundAssignments) {
  struct Row {
    bool native;
    int64_t code;
    int64_t type;
    bool postfixUsed;
    int64_t compound;  // 0: no rewrite
    int64_t constantKind;
  } rows[] = {
      {false, ExprOp::Inc, TypeCode::Variant, false, ExprOp::PlusEq, OperandKind::IntConst},
      {false, ExprOp::Dec, TypeCode::Variant, true, ExprOp::MinusEq, OperandKind::IntConst},
      {true, ExprOp::Inc, TypeCode::CDouble, false, ExprOp::PlusEq, OperandKind::FloatConst},
      {true, ExprOp::Dec, TypeCode::Float, true, ExprOp::MinusEq, OperandKind::FloatConst},
      {true, ExprOp::Inc, TypeCode::CFloat, false, ExprOp::PlusEq, OperandKind::FloatConst},
      {false, ExprOp::Inc, TypeCode::Float, true, ExprOp::PlusEq, OperandKind::FloatConst},
      {false, ExprOp::Inc, TypeCode::Float, false, 0, 0},
  };
  for (const Row& r : rows) {
    StatementFixtureOf<RewriteProbe> t(Target::X64, r.native);
    RewriteProbe* c = t.c();
    FuncRecord func{};
    c->currentFunction = &func;
    VarRecord* v = t.Var("x", r.type, Storage::Local);
    ExprOperand* op = t.Named(v, OperandKind::Local);
    op->base.kind = kOperandBound;
    ExprOperand* before = t.Const(1);
    ExprOperand* after = t.Operator(r.code);
    after->base.unary = 1;
    op->base.next = &after->base;
    if (r.postfixUsed) op->base.prev = &before->base;
    c->unaryAux = 0;
    EXPECT_EQ(c->UnaryOp(r.code, op), 1) << t.errors().size();
    if (r.compound == 0) {
      EXPECT_TRUE(c->calls.empty()) << "a prefix step of a double in the default form is the executive's";
      c->currentFunction = nullptr;
      continue;
    }
    ASSERT_EQ(c->calls.size(), 1u) << r.type;
    const BinaryCall& call = c->calls[0];
    EXPECT_EQ(call.code, r.compound);
    EXPECT_EQ(call.leftKind, OperandKind::Local);
    EXPECT_EQ(call.leftValue, reinterpret_cast<uint64_t>(v)) << "the variable itself, or its copy";
    EXPECT_EQ(call.rightKind, r.constantKind);
    if (r.constantKind == OperandKind::FloatConst) {
      EXPECT_EQ(AsDouble(call.rightValue), 1.0);
    } else {
      EXPECT_EQ(call.rightValue, 1u);
      EXPECT_EQ(call.rightValue2, 1u);
      if (r.postfixUsed) {
        EXPECT_EQ(op->valueKind, OperandKind::FrameTemp)
            << "the operand names the value before the step, in a slot of the call's frame";
      } else {
        EXPECT_EQ(op->valueKind, OperandKind::IntConst) << "the operand is the constant now";
      }
      EXPECT_EQ(op->base.next, &after->base) << "with its own links";
      EXPECT_EQ(op->base.prev, r.postfixUsed ? &before->base : nullptr);
    }
    c->currentFunction = nullptr;
  }
}

// ---- Address-of and dereference ----------------------------------------------------------

TEST(AddressOf, TheTemporaryHoldsTheAddressAndItsType) {
  for (bool native : {false, true}) {
    UnaryBench u(native);
    u.b.Enter();
    ExprOperand* op = u.BoundLocal(TypeCode::Int, -8, 77);
    ASSERT_EQ(u.Unary(ExprOp::AddrOf, op), 1) << u.b.m.AllErrors();
    ASSERT_EQ(op->valueKind, OperandKind::FrameTemp);
    const auto* t = reinterpret_cast<const TempVarRecord*>(op->valueWords[0]);
    (void)u.Run();
    EXPECT_EQ(u.FrameWord(t->offset), reinterpret_cast<uint64_t>(&u.FrameWord(-8)))
        << (native ? "native" : "default");
    EXPECT_EQ(t->type, TypeCode::Pointer);
    EXPECT_EQ(t->level, 1);
    EXPECT_EQ(t->pointee, native ? TypeCode::Int : TypeCode::Dword) << "typed in native code only";
    EXPECT_EQ(IsUntypedPointeeTemp(u.c(), t), 0);
  }
  // A pointer to int with one subscript: level 1 - 1 + 1.
  {
    UnaryBench u(true);
    u.b.Enter();
    ExprOperand* op = u.BoundLocal(TypeCode::Pointer, -8, 0);
    auto* v = reinterpret_cast<VarRecord*>(op->valueWords[0]);
    v->level = 1;
    v->pointee = TypeCode::Int;
    const ExprOperand one = IntSubscript(1);
    ASSERT_TRUE(AddOperandSubscript(op, &one));
    std::vector<uint64_t> block = {10, 20, 30};
    u.FrameWord(-8) = reinterpret_cast<uint64_t>(block.data());
    ASSERT_EQ(u.Unary(ExprOp::AddrOf, op), 1) << u.b.m.AllErrors();
    const auto* t = reinterpret_cast<const TempVarRecord*>(op->valueWords[0]);
    EXPECT_EQ(t->pointee, TypeCode::Int);
    EXPECT_EQ(t->level, 1);
    EXPECT_EQ(op->IdxCnt, 0u) << "the subscripts are gone";
    (void)u.Run();
    EXPECT_EQ(u.FrameWord(t->offset), reinterpret_cast<uint64_t>(&block[1]));
  }
  // A variant has no pointee type: the default pointer, in the ring.
  {
    UnaryBench u(true);
    u.b.Enter();
    ExprOperand* op = u.BoundLocal(TypeCode::Variant, -8, 0);
    ASSERT_EQ(u.Unary(ExprOp::AddrOf, op), 1);
    const auto* t = reinterpret_cast<const TempVarRecord*>(op->valueWords[0]);
    EXPECT_EQ(t->pointee, TypeCode::Dword);
    EXPECT_EQ(IsUntypedPointeeTemp(u.c(), t), 1);
    MarkUntypedPointeeTemp(u.c(), t, 0);
  }
  // In native code a function is its own address.
  UnaryBench f(true);
  ExprOperand* fn = f.b.p.Operand(OperandKind::FunctionName, f.b.p.Func());
  EXPECT_EQ(f.Unary(ExprOp::AddrOf, fn), 1);
  EXPECT_EQ(fn->valueKind, OperandKind::FunctionName);
  EXPECT_EQ(f.c()->CodeSize, 0u);
}

TEST(AddressOf, AtFileScopeTheTemporaryIsReachedThroughTheModuleWord) {
  REQUIRE_LLVM_MC();
  UnaryBench u(false);
  u.b.ReserveData(64);
  u.c()->BssEnd = u.c()->DataSize;  // the static temporaries follow the file's data
  VarRecord* v = u.b.p.Var(TypeCode::Int, Storage::Global);
  v->offset = 16;
  ExprOperand* op = u.b.p.Operand(OperandKind::Global, v);
  op->base.kind = kOperandBound;
  ASSERT_EQ(u.Unary(ExprOp::AddrOf, op), 1) << u.b.m.AllErrors();
  ASSERT_EQ(op->valueKind, OperandKind::StaticTemp);
  const auto* t = reinterpret_cast<const TempVarRecord*>(op->valueWords[0]);
  const std::string listing = u.CodeListing();
  EXPECT_NE(listing.find("mov rcx, qword ptr [r13 + 488]; lea rcx, [rcx + " + std::to_string(t->offset) +
                         "]; mov qword ptr [rcx], rax"),
            std::string::npos)
      << listing;
  (void)u.Run();
  EXPECT_EQ(u.moduleData[t->offset / 8], reinterpret_cast<uint64_t>(&u.moduleData[2]));
}

// Native code at file scope keeps its static temporaries in the module's
// data, where its operand loader reads them (PC-relative, with the data
// relocation): the address and the cast are stored there, not relative to
// the thread context. The harness maps module data read-only, so the
// sequences are read, not run.
TEST(AddressOf, NativeFileScopeTemporariesLieInTheModuleData) {
  REQUIRE_LLVM_MC();
  UnaryBench u(true);
  u.b.ReserveData(32);
  VarRecord* v = u.b.p.Var(TypeCode::Int, Storage::Global);
  v->offset = 8;
  ExprOperand* op = u.b.p.Operand(OperandKind::Global, v);
  op->base.kind = kOperandBound;
  ASSERT_EQ(u.Unary(ExprOp::AddrOf, op), 1) << u.b.m.AllErrors();
  ASSERT_EQ(op->valueKind, OperandKind::StaticTemp);
  const auto* t = reinterpret_cast<const TempVarRecord*>(op->valueWords[0]);
  VarRecord* b = u.b.p.Var(TypeCode::Char, Storage::Global);
  b->offset = 16;
  ExprOperand* cast = u.b.p.Operand(OperandKind::Global, b);
  cast->base.kind = kOperandBound;
  ASSERT_EQ(u.Unary(kOpCast, cast, TypeCode::Int), 1) << u.b.m.AllErrors();
  ASSERT_EQ(cast->valueKind, OperandKind::StaticTemp);
  const auto* ct = reinterpret_cast<const TempVarRecord*>(cast->valueWords[0]);
  const std::string listing = u.CodeListing();
  EXPECT_EQ(listing, "lea rax, [rip + 8]; lea rcx, [rip + " + std::to_string(t->offset) +
                         "]; mov qword ptr [rcx], rax; lea rax, [rip]; lea rax, [rax + 16]; "
                         "movsx rcx, byte ptr [rax]; lea rdx, [rip + " + std::to_string(ct->offset) +
                         "]; mov qword ptr [rdx], rcx");
  EXPECT_EQ(listing.find("r13"), std::string::npos) << listing;
  uint64_t dataSites = 0;
  for (uint64_t i = 0; i < GetRelocCount(u.c()); ++i) {
    const SbinReloc& r = GetRelocTable(u.c())[i];
    if (r.siteSection == 0 && r.kind == RelocKind::RipData) ++dataSites;
  }
  EXPECT_EQ(dataSites, 4u) << "every data reference is relocated";
}

// A struct variable: the default form holds the address of the struct's
// block in it and loads it once before the store; native code stores the
// address the operand load left.
TEST(AddressOf, AStructVariableIsLoadedOnceInTheDefaultFormOnly) {
  REQUIRE_LLVM_MC();
  for (bool native : {false, true}) {
    UnaryBench u(native);
    u.b.Enter();
    ClassRecord* cls = u.b.p.Struct({TypeCode::Int, TypeCode::Int});
    VarRecord* v = u.b.p.StructVar(cls, Storage::Local);
    v->offset = -16;
    ExprOperand* op = u.b.p.Operand(OperandKind::Local, v);
    op->base.kind = kOperandBound;
    ASSERT_EQ(u.Unary(ExprOp::AddrOf, op), 1) << u.b.m.AllErrors();
    const std::string listing = u.CodeListing();
    const bool loaded = listing.find("mov rax, qword ptr [rax]; mov qword ptr [rcx], rax") != std::string::npos;
    EXPECT_EQ(loaded, !native) << listing;
    EXPECT_NE(listing.find("mov qword ptr [rcx], rax"), std::string::npos) << listing;
  }
}

// The address of a constant: its place in the module data. The second
// value word of a constant holds a copy of its value, which is no class
// record to read.
TEST(AddressOf, AConstantIsNoClassRecord) {
  for (double d : {1.0, -2.5}) {
    UnaryBench u(false);
    u.b.Enter();
    ExprOperand* op = u.DoubleConst(d);
    op->valueWords[1] = op->valueWords[0];
    ASSERT_EQ(u.Unary(ExprOp::AddrOf, op), 1) << u.b.m.AllErrors();
    ASSERT_EQ(op->valueKind, OperandKind::FrameTemp);
    EXPECT_TRUE(u.b.m.errors().empty()) << u.b.m.AllErrors();
  }
}

TEST(Dereference, AppendsAZeroSubscriptAndEmitsNothing) {
  UnaryBench u(true);
  u.b.Enter();
  ExprOperand* op = u.BoundLocal(TypeCode::Pointer, -8, 0);
  ASSERT_EQ(u.Unary(ExprOp::Deref, op), 1);
  ASSERT_EQ(u.Unary(ExprOp::Deref, op), 1);
  EXPECT_EQ(op->IdxCnt, 2u);
  EXPECT_EQ(op->Idx[1].valueKind, OperandKind::IntConst);
  EXPECT_EQ(op->Idx[1].valueWords[0], 0u);
  EXPECT_EQ(u.c()->CodeSize, 0u);
  // A member reached through an object takes it on the member's list.
  VarRecord* member = u.b.p.Var(TypeCode::Pointer, 0);
  ExprOperand* m = u.BoundLocal(TypeCode::Object, -16, 0);
  m->MmbrVar = reinterpret_cast<uint64_t>(member);
  ASSERT_EQ(u.Unary(ExprOp::Deref, m), 1);
  EXPECT_EQ(m->MmbrIdxCnt, 1u);
  EXPECT_EQ(m->IdxCnt, 0u);
}

// ---- Casts -----------------------------------------------------------------------------

TEST(Casts, IntegerConstantsFoldToTheTargetWidth) {
  struct Row {
    int64_t target;
    int64_t value;
    int64_t expected;
  } rows[] = {
      {TypeCode::Byte, 300, 44},          {TypeCode::Char, 200, -56},
      {TypeCode::SDword, 4294967295, -1}, {TypeCode::Word, 0x12345, 0x2345},
      {TypeCode::SWord, 0x8000, -32768},  {TypeCode::Dword, -1, 4294967295},
      {TypeCode::Int64, -7, -7},          {TypeCode::Int, 1234567890123, 1234567890123},
  };
  for (bool native : {false, true}) {
    for (const Row& r : rows) {
      UnaryBench u(native);
      ExprOperand* op = u.IntConst(TypeCode::Int64, static_cast<uint64_t>(r.value));
      EXPECT_EQ(u.Unary(kOpCast, op, static_cast<uint64_t>(r.target)), 1);
      EXPECT_EQ(static_cast<int64_t>(op->valueWords[0]), r.expected) << r.target << " of " << r.value;
      EXPECT_EQ(op->valueKind, OperandKind::IntConst);
      EXPECT_EQ(u.c()->CodeSize, 0u);
    }
  }
  // To a double natively; the default form converts at run time instead.
  UnaryBench n(true);
  ExprOperand* three = n.IntConst(OperandKind::IntConst, 3);
  EXPECT_EQ(n.Unary(kOpCast, three, TypeCode::CDouble), 1);
  EXPECT_EQ(three->valueKind, OperandKind::FloatConst);
  EXPECT_EQ(AsDouble(three->valueWords[0]), 3.0);
  UnaryBench d(false);
  d.b.Enter();
  ExprOperand* high = d.IntConst(OperandKind::IntConst, 3);
  EXPECT_EQ(d.Unary(kOpCast, high, TypeCode::CDouble), 1);
  EXPECT_EQ(high->valueKind, OperandKind::FrameTemp) << "a temporary of the target type";
}

TEST(Casts, IntegerVariablesNarrowByWidthAndSign) {
  struct Row {
    bool native;
    int64_t source;
    uint64_t value;
    int64_t target;
    uint64_t expected;
  } rows[] = {
      {true, TypeCode::Byte, 0xFFFFFFFFFFFFFF85, TypeCode::Int, 0x85},
      {true, TypeCode::Char, 0xFFFFFFFFFFFFFF85, TypeCode::Int, static_cast<uint64_t>(-123)},
      {true, TypeCode::Word, 0xAAAA0000FFFF8001, TypeCode::Int, 0x8001},
      {true, TypeCode::SWord, 0xAAAA0000FFFF8001, TypeCode::Int, static_cast<uint64_t>(-32767)},
      {true, TypeCode::Dword, 0x77777777FFFFFFFF, TypeCode::Int, 0xFFFFFFFF},
      {true, TypeCode::SDword, 0x77777777FFFFFFFF, TypeCode::Int, static_cast<uint64_t>(-1)},
      {true, TypeCode::Int, 300, TypeCode::Byte, 44},
      {true, TypeCode::Int, 200, TypeCode::Char, static_cast<uint64_t>(-56)},
      {false, TypeCode::Int, 300, TypeCode::Byte, 44},
      {false, TypeCode::Int, 200, TypeCode::Char, static_cast<uint64_t>(-56)},
      {false, TypeCode::Int, 0x1234567890, TypeCode::Int64, 0x1234567890},
  };
  for (const Row& r : rows) {
    UnaryBench u(r.native);
    u.b.Enter();
    ExprOperand* op = u.BoundLocal(r.source, -8, r.value);
    ASSERT_EQ(u.Unary(kOpCast, op, static_cast<uint64_t>(r.target)), 1) << u.b.m.AllErrors();
    ASSERT_TRUE(u.b.m.errors().empty()) << u.b.m.AllErrors();
    (void)u.Run();
    EXPECT_EQ(u.ResultWord(op), r.expected) << r.source << " to " << r.target << (r.native ? " native" : "");
    EXPECT_EQ(u.FrameWord(-8), r.value) << "the source is unchanged";
    EXPECT_EQ(u.StackDrift(), 0);
  }
}

// An int call result cast to a C width is narrowed like a variable, in
// both forms; a cast to int64 leaves it where it is, with no code.
TEST(Casts, ACallResultIsNarrowedInBothForms) {
  for (bool native : {false, true}) {
    struct Row {
      int64_t target;
      uint64_t expected;
    } rows[] = {{TypeCode::Byte, 44}, {TypeCode::Char, static_cast<uint64_t>(-56)}};
    for (const Row& r : rows) {
      UnaryBench u(native);
      u.b.Enter();
      u.c()->LastCallType = TypeCode::Int;
      ExprOperand* call = u.b.p.Operand(kCallResultKind);
      call->base.kind = kOperandBound;
      ASSERT_EQ(u.Unary(kOpCast, call, static_cast<uint64_t>(r.target)), 1) << u.b.m.AllErrors();
      ASSERT_EQ(call->valueKind, OperandKind::FrameTemp) << (native ? "native" : "default");
      const uint64_t value = r.target == TypeCode::Byte ? 300 : 200;
      std::memcpy(reinterpret_cast<uint8_t*>(u.context()) + 0x18, &value, 8);
      (void)u.Run();
      EXPECT_EQ(u.ResultWord(call), r.expected) << r.target << (native ? " native" : " default");
    }
    UnaryBench w(native);
    w.b.Enter();
    w.c()->LastCallType = TypeCode::Int;
    ExprOperand* call = w.b.p.Operand(kCallResultKind);
    call->base.kind = kOperandBound;
    ASSERT_EQ(w.Unary(kOpCast, call, TypeCode::Int64), 1);
    EXPECT_EQ(call->valueKind, kCallResultKind) << "left in the result slot";
    EXPECT_EQ(w.c()->CodeSize, 0u);
  }
}

TEST(Casts, DoublesTruncateTowardZeroIntoANewLocal) {
  struct Row {
    int64_t source;
    uint64_t bits;
    int64_t target;
    int64_t expected;
  } rows[] = {
      {TypeCode::CDouble, Bits(2.7), TypeCode::Int, 2},
      {TypeCode::CDouble, Bits(-2.7), TypeCode::Int, -2},
      {TypeCode::Float, Bits(1e12 + 0.5), TypeCode::Int64, 1000000000000},
      {TypeCode::CDouble, Bits(300.9), TypeCode::Byte, 300},  // the local is an int
  };
  for (const Row& r : rows) {
    UnaryBench u(true);
    FuncRecord* f = u.b.Enter();
    FuncStackSize(f) = 32;
    ExprOperand* op = u.BoundLocal(r.source, -8, r.bits);
    ASSERT_EQ(u.Unary(kOpCast, op, static_cast<uint64_t>(r.target)), 1) << u.b.m.AllErrors();
    ASSERT_EQ(op->valueKind, OperandKind::Local);
    const auto* v = reinterpret_cast<const VarRecord*>(op->valueWords[0]);
    EXPECT_EQ(v->offset, 32);
    EXPECT_EQ(v->type, TypeCode::Int);
    EXPECT_EQ(FuncStackSize(f), 56u) << "the frame grew by 24";
    (void)u.Run();
    EXPECT_EQ(static_cast<int64_t>(u.FrameWord(32)), r.expected) << AsDouble(r.bits);
    EXPECT_EQ(u.StackDrift(), 0);
  }
  // A 32-bit float source.
  UnaryBench s(true);
  s.b.Enter();
  const float f = -7.9f;
  uint32_t fbits;
  std::memcpy(&fbits, &f, 4);
  ExprOperand* op = s.BoundLocal(TypeCode::CFloat, -8, fbits);
  ASSERT_EQ(s.Unary(kOpCast, op, TypeCode::Int), 1);
  (void)s.Run();
  EXPECT_EQ(static_cast<int64_t>(s.ResultWord(op)), -7);
  // At file scope native code refuses the cast.
  UnaryBench g(true);
  VarRecord* dv = g.b.p.Var(TypeCode::CDouble, Storage::Global);
  ExprOperand* global = g.b.p.Operand(OperandKind::Global, dv);
  global->base.kind = kOperandBound;
  EXPECT_EQ(g.Unary(kOpCast, global, TypeCode::Int), 0);
  EXPECT_TRUE(g.Failed("An integer cast of a double at file scope is not supported natively (do the "
                       "conversion in a function)"));
}

TEST(Casts, NativeConversionsToAndFromFloatingPoint) {
  // int to double
  {
    UnaryBench u(true);
    u.b.Enter();
    ExprOperand* op = u.BoundLocal(TypeCode::Int, -8, static_cast<uint64_t>(-7));
    ASSERT_EQ(u.Unary(kOpCast, op, TypeCode::CDouble), 1) << u.b.m.AllErrors();
    (void)u.Run();
    EXPECT_EQ(AsDouble(u.ResultWord(op)), -7.0);
  }
  // double to a 32-bit float
  {
    UnaryBench u(true);
    u.b.Enter();
    ExprOperand* op = u.BoundLocal(TypeCode::CDouble, -8, Bits(2.5));
    ASSERT_EQ(u.Unary(kOpCast, op, TypeCode::CFloat), 1) << u.b.m.AllErrors();
    (void)u.Run();
    const auto low = static_cast<uint32_t>(u.ResultWord(op));
    float f;
    std::memcpy(&f, &low, 4);
    EXPECT_EQ(f, 2.5f);
  }
}

// A native pointer cast: the cast item carries the pointer level of its
// type words, so (int*)x is no integer cast of x (nothing folds or
// narrows) and its temporary is typed as the pointer.
TEST(Casts, ANativePointerCastTypesItsTemporary) {
  UnaryBench u(true);
  u.b.Enter();
  // (BYTE**)x of an int variable and of a constant: the target code is
  // the pointee's, and neither value is narrowed to it.
  CastTarget target{nullptr, TypeCode::Byte, 2};
  ExprOperand* item = u.b.p.Operand(0);
  item->base.kind = KindOperator;
  item->base.code = kOpCast;
  item->operandKind = kCastNodePointerType;
  ItemRecord(item) = reinterpret_cast<uint64_t>(&target);
  u.c()->unaryNode = &item->base;
  ExprOperand* op = u.BoundLocal(TypeCode::Int, -8, 0x12345);
  ASSERT_EQ(u.Unary(kOpCast, op, TypeCode::Byte), 1) << u.b.m.AllErrors();
  ASSERT_EQ(op->valueKind, OperandKind::FrameTemp);
  const auto* t = reinterpret_cast<const TempVarRecord*>(op->valueWords[0]);
  EXPECT_EQ(t->type, TypeCode::Pointer);
  EXPECT_EQ(t->pointee, TypeCode::Byte);
  EXPECT_EQ(t->level, 2);
  ExprOperand* k = u.IntConst(OperandKind::IntConst, 0x1FF);
  ASSERT_EQ(u.Unary(kOpCast, k, TypeCode::Byte), 1);
  EXPECT_EQ(k->valueKind, OperandKind::FrameTemp) << "not folded to a byte";
  u.c()->unaryNode = nullptr;
  (void)u.Run();
  EXPECT_EQ(u.ResultWord(op), 0x12345u);
  EXPECT_EQ(u.ResultWord(k), 0x1FFu);
}

// A string constant cast to a double natively is not loaded, so it is
// not converted as if its value were in the result register: the
// conversion is the general one's, which is given the constant.
TEST(Casts, AStringConstantToADoubleIsTheGeneralConversion) {
  UnaryBench u(true);
  u.b.Enter();
  ExprOperand* text = u.IntConst(TypeCode::String, 0);
  ASSERT_EQ(u.Unary(kOpCast, text, TypeCode::CDouble), 1) << u.b.m.AllErrors();
  EXPECT_EQ(text->valueKind, OperandKind::FrameTemp);
  const std::string code = Hex(u.c()->CodeBuf, u.c()->CodeSize);
  EXPECT_EQ(code.find("F2 48 0F 2A C0"), std::string::npos) << "no cvtsi2sd of an unloaded register: " << code;
}

// A 32-bit float widens to a double as a float, not as the integer of its
// bits.
TEST(Casts, ACFloatSourceWidensAsAFloatToDouble) {
  UnaryBench u(true);
  u.b.Enter();
  const float f = 1.5f;
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  ExprOperand* op = u.BoundLocal(TypeCode::CFloat, -8, bits);
  ASSERT_EQ(u.Unary(kOpCast, op, TypeCode::CDouble), 1) << u.b.m.AllErrors();
  (void)u.Run();
  EXPECT_EQ(AsDouble(u.ResultWord(op)), 1.5);
}

// The fixed sequences of the casts: on x86-64 the truncation through the
// x87 unit, on ARM64 the words of each path (checked against llvm-mc).
// The ARM64 lowering of the assembler's requests is not in the tree yet,
// so only the words the cast writes itself are looked for.
TEST(Casts, TheFixedSequencesOfBothTargets) {
  REQUIRE_LLVM_MC();
  {
    UnaryBench u(true);
    FuncRecord* f = u.b.Enter();
    FuncStackSize(f) = 32;
    ExprOperand* op = u.BoundLocal(TypeCode::CDouble, -8, 0);
    ASSERT_EQ(u.Unary(kOpCast, op, TypeCode::Int), 1);
    const std::string listing = u.CodeListing();
    EXPECT_NE(listing.find("fld qword ptr [rax]; push rax; fisttp qword ptr [rsp]; pop rax; "
                           "mov qword ptr [rbp + 32], rax"),
              std::string::npos)
        << listing;
  }
  struct Row {
    int64_t source;
    int64_t target;
    std::vector<uint32_t> words;  // in this order in the code
  } rows[] = {
      {TypeCode::CDouble, TypeCode::Int, {0xFD400000, 0x9E780000}},
      {TypeCode::CFloat, TypeCode::Int, {0xBD400000, 0x1E22C000, 0x9E780000}},
      {TypeCode::Char, TypeCode::Int, {0x39800001}},
      {TypeCode::Byte, TypeCode::Int, {0x39400001}},
      {TypeCode::SWord, TypeCode::Int, {0x79800001}},
      {TypeCode::Word, TypeCode::Int, {0x79400001}},
      {TypeCode::SDword, TypeCode::Int, {0xB9800001}},
      {TypeCode::Dword, TypeCode::Int, {0xB9400001}},
      {TypeCode::Int, TypeCode::CDouble, {0xF9400000, 0x9E620000, 0x9E660000}},
      {TypeCode::CFloat, TypeCode::CDouble, {0xBD400000, 0x1E22C000, 0x9E660000}},
      {TypeCode::CDouble, TypeCode::CFloat, {0xFD400000, 0x1E624000, 0x1E260000}},
      {TypeCode::Int, TypeCode::CFloat, {0xF9400000, 0x9E220000, 0x1E260000}},
  };
  for (const Row& r : rows) {
    OperandBench a(Target::Arm64, true);
    FuncRecord* f = a.Enter();
    FuncStackSize(f) = 32;
    VarRecord* v = a.p.Var(r.source, Storage::Local);
    v->offset = 8;
    ExprOperand* op = a.p.Operand(OperandKind::Local, v);
    op->base.kind = kOperandBound;
    a.c()->unaryAux = static_cast<uint64_t>(r.target);
    ASSERT_EQ(a.c()->UnaryOp(kOpCast, op), 1) << a.m.AllErrors();
    std::vector<uint32_t> code;
    for (uint64_t i = 0; i + 4 <= a.c()->CodeSize; i += 4) code.push_back(Word(a.c()->CodeBuf + i));
    EXPECT_NE(std::search(code.begin(), code.end(), r.words.begin(), r.words.end()), code.end())
        << r.source << " to " << r.target;
  }
  CheckArmRows({{{0xFD400000}, "ldr d0, [x0]"},       {{0x9E780000}, "fcvtzs x0, d0"},
                {{0xBD400000}, "ldr s0, [x0]"},       {{0x1E22C000}, "fcvt d0, s0"},
                {{0x39800001}, "ldrsb x1, [x0]"},     {{0x39400001}, "ldrb w1, [x0]"},
                {{0x79800001}, "ldrsh x1, [x0]"},     {{0x79400001}, "ldrh w1, [x0]"},
                {{0xB9800001}, "ldrsw x1, [x0]"},     {{0xB9400001}, "ldr w1, [x0]"},
                {{0xF9400000}, "ldr x0, [x0]"},       {{0x9E620000}, "scvtf d0, x0"},
                {{0x9E660000}, "fmov x0, d0"},        {{0x1E624000}, "fcvt s0, d0"},
                {{0x9E220000}, "scvtf s0, x0"},       {{0x1E260000}, "fmov w0, s0"},
                {{0x1E270000}, "fmov s0, w0"},        {{0x9E670000}, "fmov d0, x0"},
                {{0xF940F6A2}, "ldr x2, [x21, #0x1e8]"}, {{0xF8316841}, "str x1, [x2, x17]"}});
}

// ---- Support services -----------------------------------------------------------------------

TEST(UnarySupport, IntegerTypeCodes) {
  for (int64_t t : {6, 5, 257, 258, 259, 260, 513, 514, 515, 516, 769, 18}) {
    EXPECT_EQ(IsIntegerTypeCode(t), 1) << t;
  }
  for (int64_t t : {0, 4, 7, 8, 10, 19, 261, 262, 771}) EXPECT_EQ(IsIntegerTypeCode(t), 0) << t;
}

TEST(UnarySupport, TheUntypedRingKeepsTheNewest64) {
  UnaryBench u(true);
  const TYantCompiler* c = u.c();
  TempVarRecord records[66]{};
  MarkUntypedPointeeTemp(c, &records[0], 1);
  MarkUntypedPointeeTemp(c, &records[0], 1);
  int copies = 0;
  for (const TempVarRecord* slot : c->Context->Expressions->UntypedPointeeTemps.Slots) copies += slot == &records[0] ? 1 : 0;
  EXPECT_EQ(copies, 1) << "one entry, however often it is marked";
  MarkUntypedPointeeTemp(c, &records[0], 0);
  EXPECT_EQ(IsUntypedPointeeTemp(c, &records[0]), 0);
  MarkUntypedPointeeTemp(c, &records[0], 1);
  for (int i = 1; i <= 64; ++i) MarkUntypedPointeeTemp(c, &records[i], 1);
  EXPECT_EQ(IsUntypedPointeeTemp(c, &records[0]), 0) << "dropped after 64 newer entries";
  EXPECT_EQ(IsUntypedPointeeTemp(c, &records[1]), 1);
  EXPECT_EQ(IsUntypedPointeeTemp(c, &records[64]), 1);
  // A new compilation starts with an empty ring: the old records are gone.
  BeginCompilation(*c->Context);
  EXPECT_EQ(IsUntypedPointeeTemp(c, &records[64]), 0);
}

TEST(UnarySupport, TheStaticTemporaryStore) {
  uint8_t out[16] = {};
  {
    ModuleFixture arm(Target::Arm64);
    ASSERT_EQ(EmitStoreStaticTemp(out, 1, 0x12345), 16u);
    EXPECT_EQ(Word(out), 0xF940F6A2u);
    EXPECT_EQ(Word(out + 4), 0xD28468B1u);
    EXPECT_EQ(Word(out + 8), 0xF2A00031u);
    EXPECT_EQ(Word(out + 12), 0xF8316841u);
  }
  ModuleFixture x64(Target::X64);
  ASSERT_EQ(EmitStoreStaticTemp(out, 1, 0x12345), 14u);
  EXPECT_EQ(Hex(out, 14), "49 8B 95 E8 01 00 00 48 89 8A 45 23 01 00");
  if (zav_test::LlvmMc() != nullptr) {
    EXPECT_EQ(X64Listing(out, 14), "mov rdx, qword ptr [r13 + 488]; mov qword ptr [rdx + 74565], rcx");
  }
}

}  // namespace
}  // namespace zav::codegen_test
