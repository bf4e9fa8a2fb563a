// The binary-expression compiler: its refusals, the subscript records, the
// routing of typed operations to their slots, and the initial data of
// native code, the last checked in the data image and by running the code
// that stores addresses and copies blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codegen/expressions/binary_expr.h"
#include "codegen/expressions/binary_forms.h"
#include "codegen/codegen.h"
#include "codegen/compile_context.h"
#include "codegen/detail/relocations.h"
#include "codegen/expressions/expressions_context.h"
#include "codegen/operators/materialize.h"
#include "codegen/operators/operators_context.h"
#include "codegen/operands/operands_context.h"
#include "codegen/operands/operand_services.h"
#include "memory/memory.h"
#include "operand_test_util.h"

namespace zav::codegen_test {
namespace {

// A compiler of one form with hand-made operands, the binary operator
// state fresh for the test.
class BinaryBench {
 public:
  explicit BinaryBench(bool native, Target target = Target::X64) : b(target, native) {
    ResetBinaryState(Cx());
    Cx().Expressions->BinaryState.NoSkip64Override = 1;
  }
  ~BinaryBench() {
    c()->CurrentNode = nullptr;
    c()->currentFunction = nullptr;
    Cx().Expressions->BinaryState.NoSkip64Override = 0;
    ResetBinaryState(Cx());
  }
  BinaryBench(const BinaryBench&) = delete;
  BinaryBench& operator=(const BinaryBench&) = delete;

  TYantCompiler* c() const { return b.c(); }
  RecordPool& p() { return b.p; }

  VarRecord* Global(int64_t type, int64_t offset = 0) {
    VarRecord* v = b.p.Var(type, Storage::Global);
    v->offset = offset;
    return v;
  }
  ExprOperand* Named(int64_t kind, const void* record) {
    ExprOperand* op = b.p.Operand(kind, record);
    op->base.kind = kOperandBound;
    return op;
  }
  ExprOperand* Int(int64_t value) {
    ExprOperand* op = b.p.Operand(TypeCode::Int);
    op->operandKind = TypeCode::Int;
    op->valueWords[0] = static_cast<uint64_t>(value);
    return op;
  }
  ExprOperand* Float(double value) {
    ExprOperand* op = b.p.Operand(TypeCode::Float);
    std::memcpy(&op->valueWords[0], &value, 8);
    return op;
  }
  // A string constant whose working text is a chunk of its own.
  ExprOperand* Text(const char* text) {
    ExprOperand* op = b.p.Operand(TypeCode::String);
    const size_t n = std::strlen(text);
    char* chunk = AllocCh(&op->valueWords[0], static_cast<int64_t>(n + 1));
    std::memcpy(chunk, text, n + 1);
    op->operandKind = TypeCode::String;
    return op;
  }
  // The placeholder of a braced list.
  ExprOperand* ListMark() {
    ExprOperand* op = b.p.Operand(0);
    op->base.code = ExprOp::Comma;
    return op;
  }
  ExprOperand* Temp(int64_t type, bool frame = true) {
    TempVarRecord* t = b.p.Temp(type);
    t->isFrameTemp = frame ? 1 : 0;
    return Named(frame ? OperandKind::FrameTemp : OperandKind::StaticTemp, t);
  }

  // The statement "left = right" alone, with a list of elements when given.
  void Statement(ExprOperand* left, ExprOperand* right, const std::vector<ExprOperand*>& elements = {}) {
    node_ = BlockNode{};
    opItem_ = ExprOperand{};
    node_.items = left;
    node_.itemsLast = right;
    left->listNext = &opItem_;
    opItem_.listNext = right;
    elementNodes_.assign(elements.size(), BlockNode{});
    for (size_t i = 0; i < elements.size(); ++i) {
      elementNodes_[i].items = elements[i];
      elementNodes_[i].itemsLast = elements[i];
      if (i + 1 < elements.size()) elementNodes_[i].next = &elementNodes_[i + 1];
    }
    node_.firstChild = elements.empty() ? nullptr : &elementNodes_[0];
    c()->CurrentNode = &node_;
  }
  void EnterFunction() { (void)b.Enter(); }

  int64_t Op(int64_t code, ExprOperand* left, ExprOperand* right) {
    return c()->BinaryOp(code, left, right);
  }
  std::string Errors() const { return b.m.AllErrors(); }
  uint8_t Data(uint64_t offset) const { return c()->DataBuf[offset]; }

  OperandBench b;

 private:
  BlockNode node_{};
  ExprOperand opItem_{};
  std::vector<BlockNode> elementNodes_;
};

// ---------------------------------------------------------------------------
// Refusals
// ---------------------------------------------------------------------------

TEST(BinaryExpression, RefusalsReportTheirMessageAndCompileNothing) {
  struct Row {
    const char* what;
    bool native;
    const char* message;
  };
  const Row rows[] = {
      {"missing operand", false, "Invalid expression operand"},
      {"kind 11", false, "Incorrect operand type"},
      {"constant assigned", false, "Incorrect operand type"},
      {"plain temporary assigned", false, "Incorrect operand type"},
      {"const assigned", false, "Variable is read-only"},
      {"const compound-assigned", true, "Variable is read-only"},
      {"object variable", false, "Incorrect using of object variable"},
      {"object variable compound-assigned", false, "Incorrect using of object variable"},
      {"object variable taken into a temporary", false, "Cannot store this value into a temporary"},
      {"whole int array in arithmetic", false, "Incorrect array operation"},
      {"pointer over-subscripted", true, "Incorrect array operation"},
      {"shared int", false, "Shared variables do not yet support arithmetic/comparison operations"},
      {"string plus in native", true,
       "Binary operator not supported in native mode (no Intel handler ?????? likely a variant/object operation)"},
      {"objects compared, default", false, "Bad operation"},
      {"int compared with an object, default", false, "Bad operation"},
      {"int into object, default", false, "Different object types"},
      {"top-level variant, native", true, "top-level variant operation not yet supported in native mode"},
      {"int plus a top-level variant, native", true, "top-level variant operation not yet supported in native mode"},
      {"list into a scalar", false, "Incorrect operation"},
  };
  for (const Row& row : rows) {
    BinaryBench t(row.native);
    const std::string what = row.what;
    int64_t r = -1;
    const uint64_t codeBefore = t.c()->CodeSize;
    if (what == "missing operand") {
      r = t.c()->BinaryOp(ExprOp::Plus, nullptr, &t.Int(1)->base);
    } else if (what == "kind 11") {
      r = t.Op(ExprOp::Plus, t.Named(11, nullptr), t.Int(1));
    } else if (what == "constant assigned") {
      r = t.Op(ExprOp::Eq, t.Int(5), t.Named(OperandKind::Global, t.Global(TypeCode::Int)));
    } else if (what == "plain temporary assigned") {
      r = t.Op(ExprOp::Eq, t.Temp(TypeCode::Int), t.Int(1));
    } else if (what == "const assigned" || what == "const compound-assigned") {
      VarRecord* v = t.Global(TypeCode::Int);
      v->isConst = 1;
      r = t.Op(what == "const assigned" ? ExprOp::Eq : ExprOp::PlusEq, t.Named(OperandKind::Global, v), t.Int(1));
    } else if (what == "object variable") {
      // On the right of an assignment: a left operand of kind 10 in a
      // value-producing operation is first taken into a temporary, whose
      // store refuses the object value.
      r = t.Op(ExprOp::Eq, t.Named(OperandKind::Global, t.Global(TypeCode::Int)),
               t.Named(10, t.Global(TypeCode::Object)));
    } else if (what == "object variable compound-assigned") {
      r = t.Op(ExprOp::PlusEq, t.Named(10, t.Global(TypeCode::Object)), t.Int(1));
    } else if (what == "object variable taken into a temporary") {
      r = t.Op(ExprOp::Plus, t.Named(10, t.Global(TypeCode::Object)), t.Int(1));
    } else if (what == "whole int array in arithmetic") {
      VarRecord* a = t.Global(TypeCode::Int);
      t.p().SetArray(a, {4});
      r = t.Op(ExprOp::Plus, t.Named(OperandKind::Global, a), t.Int(1));
    } else if (what == "pointer over-subscripted") {
      VarRecord* p = t.Global(TypeCode::Pointer);
      p->level = 1;
      p->pointee = TypeCode::Int;
      ExprOperand* left = t.Named(OperandKind::Global, p);
      ExprOperand subs[2] = {IntSubscript(0), IntSubscript(1)};
      left->IdxCnt = 2;
      left->Idx = subs;
      r = t.Op(ExprOp::Eq, left, t.Int(1));
      left->IdxCnt = 0;
      left->Idx = nullptr;
    } else if (what == "shared int") {
      r = t.Op(ExprOp::Plus, t.Named(OperandKind::Shared, t.Global(TypeCode::Int)), t.Int(1));
    } else if (what == "string plus in native") {
      t.EnterFunction();
      ExprOperand* right = t.Named(OperandKind::Local, t.p().Var(TypeCode::String));
      r = t.Op(ExprOp::Plus, t.Temp(TypeCode::String), right);
    } else if (what == "objects compared, default") {
      r = t.Op(ExprOp::EqEq, t.Temp(TypeCode::Object), t.Temp(TypeCode::Object));
    } else if (what == "int compared with an object, default") {
      r = t.Op(ExprOp::EqEq, t.Temp(TypeCode::Int), t.Temp(TypeCode::Object));
    } else if (what == "int plus a top-level variant, native") {
      r = t.Op(ExprOp::Plus, t.Temp(TypeCode::Int, false), t.Temp(TypeCode::Variant, false));
    } else if (what == "int into object, default") {
      r = t.Op(ExprOp::Eq, t.Named(OperandKind::Global, t.Global(TypeCode::Object)), t.Int(1));
    } else if (what == "top-level variant, native") {
      r = t.Op(ExprOp::Plus, t.Temp(TypeCode::Variant, false), t.Int(1));
    } else if (what == "list into a scalar") {
      ExprOperand* left = t.Named(OperandKind::Global, t.Global(TypeCode::Int));
      ExprOperand* list = t.ListMark();
      t.Statement(left, list, {t.Int(1)});
      r = t.Op(ExprOp::Eq, left, list);
    }
    EXPECT_EQ(r, 0) << what;
    EXPECT_NE(t.Errors().find(row.message), std::string::npos) << what << ": " << t.Errors();
    EXPECT_EQ(t.c()->CodeSize, codeBefore) << what;
  }
}

TEST(BinaryExpression, ReadOnlyAndArrayRulesLetComparisonsAndVariantsPass) {
  BinaryBench t(false);
  VarRecord* c = t.Global(TypeCode::Int);
  c->isConst = 1;
  EXPECT_EQ(t.Op(ExprOp::EqEq, t.Named(OperandKind::Global, c), t.Int(1)), 1) << t.Errors();
  EXPECT_EQ(t.Op(ExprOp::Less, t.Named(OperandKind::Global, c), t.Int(2)), 1) << t.Errors();
  EXPECT_EQ(t.Errors(), "");
}

// The "=" whose left item declares the constant gives it its value, in
// both forms; a compound assignment through that item, and "=" through any
// other item naming the constant, stay refused.
TEST(BinaryExpression, TheDeclaringAssignmentGivesAConstantItsValue) {
  for (const bool native : {false, true}) {
    BinaryBench t(native);
    VarRecord* c = t.Global(TypeCode::Int);
    c->isConst = 1;
    ExprOperand* declared = t.Named(OperandKind::Global, c);
    declared->declMark = 1;
    EXPECT_EQ(t.Op(ExprOp::Eq, declared, t.Int(4)), 1) << native << ": " << t.Errors();
    EXPECT_EQ(t.Errors(), "") << native;
    for (const bool declaring : {true, false}) {
      BinaryBench u(native);
      VarRecord* v = u.Global(TypeCode::Int);
      v->isConst = 1;
      ExprOperand* left = u.Named(OperandKind::Global, v);
      left->declMark = declaring ? 1 : 0;
      EXPECT_EQ(u.Op(declaring ? ExprOp::PlusEq : ExprOp::Eq, left, u.Int(1)), 0) << native << declaring;
      EXPECT_NE(u.Errors().find("Variable is read-only"), std::string::npos) << native << declaring;
    }
  }
}

// Every variable kind on the left is typed from its record: a compound
// assignment into a read-only record is refused as such, one into a
// writable record is not (a kind typed as a constant has no record and is
// always refused). Other kinds never reach the variable typing.
TEST(BinaryExpression, EveryVariableKindOnTheLeftIsTypedFromItsRecord) {
  const int64_t kinds[] = {OperandKind::Global, OperandKind::Local,    OperandKind::LookupLocal,
                           OperandKind::Param,  OperandKind::RefParam, OperandKind::External,
                           OperandKind::Shared};
  for (const int64_t kind : kinds) {
    for (const bool readOnly : {false, true}) {
      BinaryBench t(false);
      VarRecord* v = t.Global(TypeCode::Int);
      v->isConst = readOnly ? 1 : 0;
      (void)t.Op(ExprOp::PlusEq, t.Named(kind, v), t.Int(1));
      const bool refused = t.Errors().find("Variable is read-only") != std::string::npos;
      EXPECT_EQ(refused, readOnly) << "kind " << kind << ": " << t.Errors();
    }
  }
  // A kind outside the variable kinds (a constant's type code) has no record.
  BinaryBench t(false);
  ExprOperand* left = t.Int(3);
  left->base.kind = kOperandBound;
  (void)t.Op(ExprOp::PlusEq, left, t.Int(1));
  EXPECT_NE(t.Errors().find("Variable is read-only"), std::string::npos) << t.Errors();
}

// ---------------------------------------------------------------------------
// Subscripts
// ---------------------------------------------------------------------------

TEST(BinaryExpression, SubscriptsJoinTheIndexedOperandInSourceOrder) {
  for (bool native : {false, true}) {
    BinaryBench t(native);
    VarRecord* m = t.Global(TypeCode::Int);
    t.p().SetArray(m, {3, 4});
    ExprOperand* a = t.Named(OperandKind::Global, m);
    ExprOperand* i = t.Int(2);
    ExprOperand* j = t.Int(3);
    ASSERT_EQ(t.Op(ExprOp::Subscript, a, i), 1) << t.Errors();
    EXPECT_EQ(a->IdxCnt, 0u);
    EXPECT_EQ(a->Idx, nullptr);
    ASSERT_EQ(i->IdxCnt, 1u);
    ASSERT_EQ(t.Op(ExprOp::Subscript, i, j), 1) << t.Errors();
    EXPECT_EQ(i->IdxCnt, 0u);
    EXPECT_EQ(i->Idx, nullptr);
    ASSERT_EQ(j->IdxCnt, 2u);
    EXPECT_EQ(j->valueKind, OperandKind::Global);
    EXPECT_EQ(j->valueWords[0], reinterpret_cast<uint64_t>(m));
    EXPECT_EQ(j->base.kind, kOperandBound);
    EXPECT_EQ(j->Idx[0].valueWords[0], 2u);
    EXPECT_EQ(j->Idx[1].valueWords[0], 3u);
    ReleaseOperandSubscripts(j);
  }
}

TEST(BinaryExpression, ASubscriptAfterAMemberGoesToTheMembersList) {
  BinaryBench t(false);
  VarRecord* obj = t.Global(TypeCode::Object);
  VarRecord* member = t.p().Var(TypeCode::Variant, 0);
  ExprOperand* left = t.Temp(TypeCode::Object);
  left->MmbrVar = reinterpret_cast<uint64_t>(member);
  (void)obj;
  ExprOperand* index = t.Int(1);
  ASSERT_EQ(t.Op(ExprOp::Subscript, left, index), 1) << t.Errors();
  EXPECT_EQ(index->IdxCnt, 0u);
  ASSERT_EQ(index->MmbrIdxCnt, 1u);
  EXPECT_EQ(index->MmbrVar, reinterpret_cast<uint64_t>(member));
  EXPECT_EQ(left->MmbrIdx, nullptr);
  ReleaseOperandSubscripts(index);
}

TEST(BinaryExpression, IndexTypesByTheIndexedTypeAndTheForm) {
  struct Row {
    bool native;
    int64_t indexed;  // element type of the indexed array
    int64_t index;    // type of the index variable
    const char* message;  // null: accepted
  };
  const Row rows[] = {
      {false, TypeCode::Variant, TypeCode::String, nullptr},
      {false, TypeCode::Variant, TypeCode::Variant, nullptr},
      {false, TypeCode::Variant, TypeCode::Float, "Index must be an integer or a string"},
      {false, TypeCode::Byte, TypeCode::Byte, "Index must be an integer"},
      {true, TypeCode::Byte, TypeCode::Byte, nullptr},
      {true, TypeCode::Byte, TypeCode::SDword, nullptr},
      {true, TypeCode::Byte, TypeCode::String, "Index must be an integer"},
  };
  for (const Row& row : rows) {
    BinaryBench t(row.native);
    t.EnterFunction();
    VarRecord* a = t.p().Var(row.indexed);
    t.p().SetArray(a, {8});
    ExprOperand* left = t.Named(OperandKind::Local, a);
    ExprOperand* index = t.Named(OperandKind::Local, t.p().Var(row.index));
    const int64_t r = t.Op(ExprOp::Subscript, left, index);
    if (row.message == nullptr) {
      EXPECT_EQ(r, 1) << row.indexed << "/" << row.index << ": " << t.Errors();
      EXPECT_EQ(index->IdxCnt, 1u);
      ReleaseOperandSubscripts(index);
    } else {
      EXPECT_EQ(r, 0);
      EXPECT_NE(t.Errors().find(row.message), std::string::npos) << t.Errors();
    }
  }
}

// ---------------------------------------------------------------------------
// Routing of typed operations
// ---------------------------------------------------------------------------

TEST(BinaryExpression, TypedOperationsRouteToTheirSlots) {
  struct Row {
    const char* what;
    bool native;
    int64_t code;
    int64_t slot;
  };
  const Row rows[] = {
      {"int + int", false, ExprOp::Plus, 30},
      {"int + int", true, ExprOp::Plus, 30},
      {"int64 - int", true, ExprOp::Minus, 21},
      {"byte local < int", true, ExprOp::Less, 142},
      {"int temp * qword", true, ExprOp::Mul, 5},
      {"string + string", false, ExprOp::Plus, 31},
      {"double == double", true, ExprOp::EqEq, 92},
      {"int = int", false, ExprOp::Eq, 38},
      // Reached through its address: the INT column, whatever the type.
      {"double element = double", true, ExprOp::Eq, 38},
      {"double element = double", false, ExprOp::Eq, 38},
  };
  for (const Row& row : rows) {
    BinaryBench t(row.native);
    t.EnterFunction();
    const std::string what = row.what;
    ExprOperand* left = nullptr;
    ExprOperand* right = nullptr;
    if (what == "int + int") {
      left = t.Temp(TypeCode::Int);
      right = t.Temp(TypeCode::Int);
    } else if (what == "int64 - int") {
      left = t.Temp(TypeCode::Int64);
      right = t.Named(OperandKind::Local, t.p().Var(TypeCode::Int));
    } else if (what == "byte local < int") {
      left = t.Named(OperandKind::Local, t.p().Var(TypeCode::Byte));
      right = t.Temp(TypeCode::Int);
    } else if (what == "int temp * qword") {
      left = t.Temp(TypeCode::Int);
      right = t.Named(OperandKind::Local, t.p().Var(TypeCode::Qword));
    } else if (what == "string + string") {
      left = t.Temp(TypeCode::String);
      right = t.Temp(TypeCode::String);
    } else if (what == "double == double") {
      left = t.Temp(TypeCode::CDouble);
      right = t.Temp(TypeCode::CDouble);
    } else if (what == "int = int") {
      left = t.Named(OperandKind::Local, t.p().Var(TypeCode::Int));
      right = t.Named(OperandKind::Local, t.p().Var(TypeCode::Int));
    } else if (what == "double element = double") {
      VarRecord* d = t.p().Var(TypeCode::CDouble);
      t.p().SetArray(d, {4});
      left = t.Named(OperandKind::Local, d);
      left->IdxCnt = 1;
      left->Idx = static_cast<ExprOperand*>(AllocSFill(sizeof(ExprOperand), 0));
      *left->Idx = IntSubscript(1);
      right = t.Temp(TypeCode::CDouble);
    }
    // The left operand of a comparison or a value-producing operator that
    // is no temporary yet is first taken into one of the frame.
    const bool intoTemp = left->valueKind == OperandKind::Local && row.code != ExprOp::Eq;
    const uint64_t leftRecord = left->valueWords[0];
    EXPECT_EQ(t.Op(row.code, left, right), 1) << what << ": " << t.Errors();
    EXPECT_EQ(Cx().Expressions->BinaryState.Slot, row.slot) << what << (row.native ? " native" : " default");
    if (intoTemp) {
      EXPECT_EQ(left->valueKind, OperandKind::FrameTemp) << what;
      EXPECT_NE(left->valueWords[0], leftRecord) << what;
    } else {
      EXPECT_EQ(left->valueWords[0], leftRecord) << what;
    }
    // The result names the place of the left operand.
    EXPECT_EQ(right->valueKind, left->valueKind) << what;
    EXPECT_EQ(right->valueWords[0], left->valueWords[0]) << what;
    EXPECT_EQ(right->base.kind, kOperandBound) << what;
    ReleaseOperandSubscripts(right);
  }
}

// A C double element on the right of a floating-point operator or its
// assignment (default form, x86-64) is read where it lies: the
// operation's own preparation leaves the element's address (the last
// subscript scaled straight into rax), which a multiplication, division
// or subtraction reads through rax right after the left temporary's
// double (the temporary's address taken after the operation, for its
// store), and whose value an addition takes into r15 while the left
// temporary's address is taken; no float temporary is written between. A
// comparison still copies it into a temporary, and so does ARM64.
TEST(BinaryExpression, ADoubleElementOnTheRightIsReadWhereItLies) {
  REQUIRE_LLVM_MC();
  struct Row {
    int64_t code;
    const char* operation;  // what follows the element's address; "": the copy stays
  } rows[] = {
      {ExprOp::Mul, "movsd xmm0, qword ptr [r14 + 72] # xmm0 = mem[0],zero; mulsd xmm0, qword ptr [rax]; "
                    "lea rax, [r14 + 72]"},
      {ExprOp::Div, "movsd xmm0, qword ptr [r14 + 72] # xmm0 = mem[0],zero; divsd xmm0, qword ptr [rax]; "
                    "lea rax, [r14 + 72]"},
      {ExprOp::Minus, "movsd xmm0, qword ptr [r14 + 72] # xmm0 = mem[0],zero; subsd xmm0, qword ptr [rax]; "
                      "lea rax, [r14 + 72]"},
      {ExprOp::Plus, "mov r15, qword ptr [rax]; lea rax, [r14 + 72]; movq xmm0, r15"},
      {ExprOp::MulEq, "movsd xmm0, qword ptr [r14 + 72] # xmm0 = mem[0],zero; mulsd xmm0, qword ptr [rax]; "
                      "lea rax, [r14 + 72]"},
      {ExprOp::PlusEq, "mov r15, qword ptr [rax]; lea rax, [r14 + 72]; movq xmm0, r15"},
      {ExprOp::Less, ""},
  };
  for (const Row& r : rows) {
    BinaryBench t(false);
    t.EnterFunction();
    VarRecord* i = t.p().Var(TypeCode::Int);
    i->offset = 8;
    VarRecord* a = t.p().Var(TypeCode::CDouble);
    a->offset = 16;
    t.p().SetArray(a, {4});
    std::vector<ExprOperand> subs = {VarSubscript(OperandKind::Local, i)};
    ExprOperand* right = t.Named(OperandKind::Local, a);
    right->IdxCnt = 1;
    right->Idx = subs.data();
    ExprOperand* left = t.Temp(TypeCode::Float);
    reinterpret_cast<TempVarRecord*>(left->valueWords[0])->offset = 72;
    FuncStackSize(t.c()->currentFunction) = 96;  // the temporaries taken here lie behind it
    ASSERT_EQ(t.Op(r.code, left, right), 1) << t.Errors();
    EXPECT_EQ(t.Errors(), "");
    const std::string listing = X64Listing(t.c()->CodeBuf, t.c()->CodeSize);
    // The element's address: the array's, then the subscript scaled into it.
    const size_t element = listing.find("lea rax, [rdi + 8*rax]; jmp");
    ASSERT_NE(element, std::string::npos) << listing;
    const std::string copy = "jmp 0; mov rax, qword ptr [rax]; mov qword ptr [r14 + 96], rax";
    if (*r.operation == 0) {
      EXPECT_NE(listing.find(copy, element), std::string::npos) << "the copy stays: " << listing;
      continue;
    }
    EXPECT_EQ(listing.find("[r14 + 96]"), std::string::npos) << "no temporary behind the frame: " << listing;
    EXPECT_NE(listing.find(std::string("jmp 0; ") + r.operation, element), std::string::npos)
        << "the operation takes the element's address where the refusal joins: " << listing;
    EXPECT_EQ(listing.find("lea rax, [r14 + 72]"), listing.find("lea rax, [r14 + 72]", element))
        << "the left temporary is resolved after the element: " << listing;
  }
  EXPECT_TRUE(kX64Target.floatOpsReadRightElements);
  EXPECT_FALSE(kArm64Target.floatOpsReadRightElements) << "ARM64 keeps its words";
}

// The value a floating-point operation stores into a temporary is in xmm0
// as well, and the next operation takes it from there where nothing was
// emitted between them and no ?:, && or || level is open (default form,
// x86-64): a held right operand is not read back (the add takes xmm0 as
// its first operand, as it takes the right value; the other operations
// read the left double into xmm0 after moving the held one to xmm1), and
// a held left operand of a multiplication, division or subtraction is not
// loaded (the right double applied from its slot before the temporary's
// address is taken; the add takes the right double into xmm1 and adds the
// held value to it, so that the right one stays its first operand), and
// ARM64 keeps its words. Where the held left temporary takes the result
// again, the first operation's store into it is taken back: nothing reads
// it before the second one stores.
TEST(BinaryExpression, AResultHeldInTheFloatRegisterIsNotReadBack) {
  REQUIRE_LLVM_MC();
  const std::string store = "movsd qword ptr [rax], xmm0";
  struct Row {
    const char* what;
    int64_t code;
    bool heldRight;     // the second operation's right operand is the held temporary
    int64_t between;    // 1: code emitted between; 2: a ?: level open at the second;
                        // 3: the temporary pinned; 4: the other operand the temporary too
    const char* second; // what follows the first operation's store
    bool storeTakenBack = false;  // that store is gone: the second follows the first operation
  } rows[] = {
      // The held right temporary is read from xmm0 alone and released
      // with the operation: its store is taken back.
      {"x += t", ExprOp::PlusEq, true, 0,
       "lea rax, [r14 + 8]; addsd xmm0, qword ptr [rax]; movsd qword ptr [rax], xmm0", true},
      {"x -= t", ExprOp::MinusEq, true, 0,
       "lea rax, [r14 + 8]; movapd xmm1, xmm0; movsd xmm0, qword ptr [rax] # xmm0 = mem[0],zero; subsd xmm0, xmm1; "
       "movsd qword ptr [rax], xmm0",
       true},
      {"x /= t", ExprOp::DivEq, true, 0,
       "lea rax, [r14 + 8]; movapd xmm1, xmm0; movsd xmm0, qword ptr [rax] # xmm0 = mem[0],zero; divsd xmm0, xmm1; "
       "movsd qword ptr [rax], xmm0",
       true},
      {"x *= t", ExprOp::MulEq, true, 0,
       "lea rax, [r14 + 8]; movapd xmm1, xmm0; movsd xmm0, qword ptr [rax] # xmm0 = mem[0],zero; mulsd xmm0, xmm1; "
       "movsd qword ptr [rax], xmm0",
       true},
      // The store stays where the temporary is read again: a pinned one
      // (never released), and the left operand the temporary itself,
      // read through its address.
      {"x -= t, t pinned", ExprOp::MinusEq, true, 3,
       "lea rax, [r14 + 8]; movapd xmm1, xmm0; movsd xmm0, qword ptr [rax] # xmm0 = mem[0],zero; subsd xmm0, xmm1; "
       "movsd qword ptr [rax], xmm0"},
      {"t -= t", ExprOp::MinusEq, true, 4,
       "lea rax, [r14 + 80]; movapd xmm1, xmm0; movsd xmm0, qword ptr [rax] # xmm0 = mem[0],zero; subsd xmm0, xmm1; "
       "movsd qword ptr [rax], xmm0"},
      {"t * x", ExprOp::Mul, false, 0,
       "mulsd xmm0, qword ptr [r14 + 8]; lea rax, [r14 + 80]; movsd qword ptr [rax], xmm0", true},
      {"t - x", ExprOp::Minus, false, 0,
       "subsd xmm0, qword ptr [r14 + 8]; lea rax, [r14 + 80]; movsd qword ptr [rax], xmm0", true},
      {"t / x", ExprOp::Div, false, 0,
       "divsd xmm0, qword ptr [r14 + 8]; lea rax, [r14 + 80]; movsd qword ptr [rax], xmm0", true},
      // The add of a held left value: the right double into xmm1, the held
      // value added to it (right + left, the general path's order).
      {"t + x", ExprOp::Plus, false, 0,
       "movsd xmm1, qword ptr [r14 + 8] # xmm1 = mem[0],zero; addsd xmm1, xmm0; movapd xmm0, xmm1; "
       "lea rax, [r14 + 80]; movsd qword ptr [rax], xmm0",
       true},
      // Read back: code between, a ?: open.
      {"x += t after code", ExprOp::PlusEq, true, 1,
       "nop; mov r15, qword ptr [r14 + 80]; lea rax, [r14 + 8]; movq xmm0, r15"},
      {"x -= t inside ?:", ExprOp::MinusEq, true, 2,
       "lea r15, [r14 + 80]; lea rax, [r14 + 8]; movsd xmm0, qword ptr [rax] # xmm0 = mem[0],zero; "
       "subsd xmm0, qword ptr [r15]"},
  };
  for (const Row& r : rows) {
    BinaryBench t(false);
    t.EnterFunction();
    VarRecord* x = t.p().Var(TypeCode::Float);
    x->offset = 8;
    VarRecord* y = t.p().Var(TypeCode::Float);
    y->offset = 16;
    ExprOperand* held = t.Temp(TypeCode::Float);
    reinterpret_cast<TempVarRecord*>(held->valueWords[0])->offset = 80;
    FuncStackSize(t.c()->currentFunction) = 96;
    // t *= y: its value stored into the temporary and kept in xmm0.
    ASSERT_EQ(t.Op(ExprOp::MulEq, held, t.Named(OperandKind::Local, y)), 1) << r.what << ": " << t.Errors();
    if (r.between == 1) {
      static const uint8_t nop = 0x90;
      ASSERT_TRUE(EmitCodeHere(t.c(), &nop, 1));
      t.c()->CodePos += 1;
    }
    if (r.between == 2) Cx().Operators->CondLevels.CondDepth = 1;
    auto* record = reinterpret_cast<TempVarRecord*>(held->valueWords[0]);
    if (r.between == 3) record->pinned = 1;
    ExprOperand* other = r.between == 4 ? t.Named(OperandKind::FrameTemp, record) : t.Named(OperandKind::Local, x);
    const int64_t done = r.heldRight ? t.Op(r.code, other, held) : t.Op(r.code, held, other);
    Cx().Operators->CondLevels.CondDepth = 0;
    ASSERT_EQ(done, 1) << r.what << ": " << t.Errors();
    EXPECT_EQ(t.Errors(), "");
    const std::string listing = X64Listing(t.c()->CodeBuf, t.c()->CodeSize);
    const std::string first = "mulsd xmm0, qword ptr [r15]; " + (r.storeTakenBack ? std::string() : store + "; ");
    EXPECT_NE(listing.find(first + r.second), std::string::npos) << r.what << ": " << listing;
    EXPECT_EQ(listing.rfind(store) + store.size(), listing.size()) << r.what << ": " << listing;
    if (r.storeTakenBack) {
      EXPECT_EQ(listing.find(store), listing.rfind(store)) << r.what << ": " << listing;
    }
  }
  EXPECT_TRUE(kX64Target.floatOpsKeepHeldResult);
  EXPECT_NE(kX64Target.FloatOperateHeld, nullptr);
  EXPECT_FALSE(kArm64Target.floatOpsKeepHeldResult) << "ARM64 keeps its words";
  EXPECT_EQ(kArm64Target.FloatOperateHeld, nullptr);
}

// A double variable assigned the temporary the last operation left in
// xmm0 (default form, x86-64) takes the value into rbx from there instead
// of reading the temporary back; code between, a C float destination and
// ARM64 keep the load.
TEST(BinaryExpression, TheCopyOfAHeldResultTakesItFromTheFloatRegister) {
  REQUIRE_LLVM_MC();
  struct Row {
    const char* what;
    int64_t type;   // the destination's
    bool between;   // code emitted between the operation and the copy
    const char* copy;
  } rows[] = {
      {"x = t", TypeCode::Float, false, "movq rbx, xmm0; lea rax, [r14 + 8]; mov qword ptr [rax], rbx"},
      {"C double x = t", TypeCode::CDouble, false, "movq rbx, xmm0; lea rax, [r14 + 8]; mov qword ptr [rax], rbx"},
      {"x = t after code", TypeCode::Float, true,
       "nop; lea rax, [r14 + 80]; mov rbx, qword ptr [rax]; lea rax, [r14 + 8]; mov qword ptr [rax], rbx"},
      {"C float x = t", TypeCode::CFloat, false, "lea rax, [r14 + 80]"},
  };
  for (const Row& r : rows) {
    BinaryBench t(false);
    t.EnterFunction();
    VarRecord* x = t.p().Var(r.type);
    x->offset = 8;
    VarRecord* y = t.p().Var(TypeCode::Float);
    y->offset = 16;
    ExprOperand* held = t.Temp(TypeCode::Float);
    reinterpret_cast<TempVarRecord*>(held->valueWords[0])->offset = 80;
    FuncStackSize(t.c()->currentFunction) = 96;
    ASSERT_EQ(t.Op(ExprOp::MulEq, held, t.Named(OperandKind::Local, y)), 1) << r.what << ": " << t.Errors();
    if (r.between) {
      static const uint8_t nop = 0x90;
      ASSERT_TRUE(EmitCodeHere(t.c(), &nop, 1));
      t.c()->CodePos += 1;
    }
    ASSERT_EQ(t.Op(ExprOp::Eq, t.Named(OperandKind::Local, x), held), 1) << r.what << ": " << t.Errors();
    EXPECT_EQ(t.Errors(), "");
    const std::string listing = X64Listing(t.c()->CodeBuf, t.c()->CodeSize);
    const std::string first = "mulsd xmm0, qword ptr [r15]; movsd qword ptr [rax], xmm0; ";
    EXPECT_NE(listing.find(first + r.copy), std::string::npos) << r.what << ": " << listing;
  }
  EXPECT_NE(kX64Target.HeldFloatIntoCopyReg, nullptr);
  EXPECT_EQ(kArm64Target.HeldFloatIntoCopyReg, nullptr) << "ARM64 keeps its words";
}

// The copy of a held temporary into a variable as the root of a statement
// whose value nothing reads takes back the temporary's store: nothing
// reads the temporary after it, and the value goes from xmm0 into the
// variable's slot (nothing reads rbx either). An operation inside the
// expression (its value read by what encloses it), a statement whose value
// is kept and code between keep the store and the copy through rbx.
TEST(BinaryExpression, TheRootCopyOfAHeldTemporaryTakesItsStoreBack) {
  REQUIRE_LLVM_MC();
  const std::string store = "movsd qword ptr [rax], xmm0";
  struct Row {
    const char* what;
    bool unused;     // the statement's value is read by nothing
    bool inside;     // the copy is not the expression's root (something comes before the left operand)
    bool between;    // code emitted between the operation and the copy
    bool takenBack;
  } rows[] = {
      {"x = t, the statement's root", true, false, false, true},
      {"x = t, its value kept", false, false, false, false},
      {"y = x = t, the inner copy", true, true, false, false},
      {"x = t after code", true, false, true, false},
  };
  for (const Row& r : rows) {
    BinaryBench t(false);
    t.EnterFunction();
    VarRecord* x = t.p().Var(TypeCode::Float);
    x->offset = 8;
    VarRecord* y = t.p().Var(TypeCode::Float);
    y->offset = 16;
    ExprOperand* held = t.Temp(TypeCode::Float);
    reinterpret_cast<TempVarRecord*>(held->valueWords[0])->offset = 80;
    FuncStackSize(t.c()->currentFunction) = 96;
    ASSERT_EQ(t.Op(ExprOp::MulEq, held, t.Named(OperandKind::Local, y)), 1) << r.what << ": " << t.Errors();
    if (r.between) {
      static const uint8_t nop = 0x90;
      ASSERT_TRUE(EmitCodeHere(t.c(), &nop, 1));
      t.c()->CodePos += 1;
    }
    ExprOperand* before = t.Named(OperandKind::Local, y);
    ExprOperand* dest = t.Named(OperandKind::Local, x);
    if (r.inside) dest->base.prev = &before->base;
    t.c()->RootValueUnused = r.unused ? 1 : 0;
    ASSERT_EQ(t.Op(ExprOp::Eq, dest, held), 1) << r.what << ": " << t.Errors();
    t.c()->RootValueUnused = 0;
    EXPECT_EQ(t.Errors(), "");
    const std::string listing = X64Listing(t.c()->CodeBuf, t.c()->CodeSize);
    const std::string copy = r.takenBack ? "movsd qword ptr [r14 + 8], xmm0"
                                         : "movq rbx, xmm0; lea rax, [r14 + 8]; mov qword ptr [rax], rbx";
    const std::string first = "mulsd xmm0, qword ptr [r15]; " + (r.takenBack ? std::string() : store + "; ");
    if (!r.between) {
      EXPECT_NE(listing.find(first + copy), std::string::npos) << r.what << ": " << listing;
    }
    EXPECT_EQ(listing.find(store) == std::string::npos, r.takenBack) << r.what << ": " << listing;
  }
}

// A double member of the object a plain local object variable holds is
// reached by loads alone (the variable's word, the probe of the object's
// first byte, the member's offset), so the value the last operation left
// in xmm0 stays there across its resolution (default form, x86-64): a
// held left value meets a member on the right, a held right value a
// member on the left, and a held value is copied into a member from xmm0.
// A member of an object a by-reference parameter names keeps the general
// path.
TEST(BinaryExpression, AHeldFloatValueStaysAcrossAPlainObjectMember) {
  REQUIRE_LLVM_MC();
  const std::string probe = "mov rax, qword ptr [r14 + 24]; cmp byte ptr [rax], 0; ";
  const std::string member = probe + "add rax, 40; ";
  struct Row {
    const char* what;
    int64_t code;
    bool memberLeft;  // the member is the left operand, the held temporary the right
    bool byRef;       // the object variable is a by-reference parameter
    std::string second;
    bool storeTakenBack = false;  // the first operation's store is gone (the result goes back into t)
  } rows[] = {
      // The member's offset goes into the operation (rax is written next).
      {"t - a.x", ExprOp::Minus, false, false,
       probe + "subsd xmm0, qword ptr [rax + 40]; lea rax, [r14 + 80]; movsd qword ptr [rax], xmm0", true},
      {"t * a.x", ExprOp::Mul, false, false,
       probe + "mulsd xmm0, qword ptr [rax + 40]; lea rax, [r14 + 80]; movsd qword ptr [rax], xmm0", true},
      // The held right temporary is read from xmm0 alone: its store is gone.
      {"a.x -= t", ExprOp::MinusEq, true, false,
       member + "movapd xmm1, xmm0; movsd xmm0, qword ptr [rax] # xmm0 = mem[0],zero; subsd xmm0, xmm1; "
                "movsd qword ptr [rax], xmm0",
       true},
      {"a.x = t", ExprOp::Eq, true, false, "movq rbx, xmm0; " + member + "mov qword ptr [rax], rbx"},
      {"t - a.x, a by reference", ExprOp::Minus, false, true,
       "add rax, 40; movsd xmm0, qword ptr [r14 + 80] # xmm0 = mem[0],zero; subsd xmm0, qword ptr [rax]; "
       "lea rax, [r14 + 80]"},
      {"a.x = t, a by reference", ExprOp::Eq, true, true, "lea rax, [r14 + 80]; mov rbx, qword ptr [rax]"},
  };
  for (const Row& r : rows) {
    BinaryBench t(false);
    t.EnterFunction();
    VarRecord* object = t.p().Var(TypeCode::Object, r.byRef ? int64_t{Storage::ByRef} : int64_t{Storage::Local});
    object->offset = 24;
    VarRecord* x = t.p().Var(TypeCode::Float);
    x->offset = 40;
    VarRecord* y = t.p().Var(TypeCode::Float);
    y->offset = 16;
    ExprOperand* held = t.Temp(TypeCode::Float);
    reinterpret_cast<TempVarRecord*>(held->valueWords[0])->offset = 80;
    FuncStackSize(t.c()->currentFunction) = 96;
    ASSERT_EQ(t.Op(ExprOp::MulEq, held, t.Named(OperandKind::Local, y)), 1) << r.what << ": " << t.Errors();
    ExprOperand* m = t.Named(OperandKind::Local, object);
    m->MmbrVar = reinterpret_cast<uint64_t>(x);
    const int64_t done = r.memberLeft ? t.Op(r.code, m, held) : t.Op(r.code, held, m);
    ASSERT_EQ(done, 1) << r.what << ": " << t.Errors();
    EXPECT_EQ(t.Errors(), "");
    const std::string listing = X64Listing(t.c()->CodeBuf, t.c()->CodeSize);
    const std::string first =
        r.storeTakenBack ? "mulsd xmm0, qword ptr [r15]; " : "mulsd xmm0, qword ptr [r15]; movsd qword ptr [rax], xmm0; ";
    const size_t at = listing.find(first);
    ASSERT_NE(at, std::string::npos) << r.what << ": " << listing;
    const std::string rest = listing.substr(at + first.size());
    if (r.byRef) {
      EXPECT_NE(rest.find(r.second), std::string::npos) << r.what << ": " << listing;
    } else {
      EXPECT_EQ(rest.rfind(r.second, 0), 0u) << r.what << ": " << listing;
    }
  }
}

// A statement `a.x = a.x op t` copies the member into a held temporary
// (its address in rax from the load), applies t, and its last copy stores
// into the member again (default form, x86-64): where everything emitted
// after the member's load leaves rax as it is, the copy stores xmm0
// through rax without resolving the member a second time. The load and the
// store take the member's offset as their displacement (rax holds the
// object's address), and so does the last store of a member resolved again. Another member, another
// object variable, a global object variable, a right operand whose address
// goes through rax, and a statement whose value is kept resolve it again.
TEST(BinaryExpression, TheLastCopyIntoTheMemberTheChainReadStoresThroughItsAddress) {
  REQUIRE_LLVM_MC();
  const std::string probe = "mov rax, qword ptr [r14 + 24]; cmp byte ptr [rax], 0";
  const std::string memberX = probe + "; add rax, 40";
  enum class Dest { Same, OtherMember, OtherObject };
  struct Row {
    const char* what;
    int64_t code;
    Dest dest;
    bool global;      // the object variable is a global one
    bool rightGlobal; // the operation's right operand is a global double (its address through rax)
    bool unused;      // the statement's value is read by nothing
    const char* tail; // what ends the code where the address is kept; null: the member resolved again
  } rows[] = {
      {"a.x = a.x - t", ExprOp::Minus, Dest::Same, false, false, true,
       "movsd xmm0, qword ptr [rax + 40] # xmm0 = mem[0],zero; subsd xmm0, qword ptr [r14 + 88]; "
       "movsd qword ptr [rax + 40], xmm0"},
      {"a.x = a.x * t", ExprOp::Mul, Dest::Same, false, false, true,
       "movsd xmm0, qword ptr [rax + 40] # xmm0 = mem[0],zero; mulsd xmm0, qword ptr [r14 + 88]; "
       "movsd qword ptr [rax + 40], xmm0"},
      {"a.x = a.x + t", ExprOp::Plus, Dest::Same, false, false, true,
       "movsd xmm0, qword ptr [rax + 40] # xmm0 = mem[0],zero; movsd xmm1, qword ptr [r14 + 88] # xmm1 = mem[0],zero; "
       "addsd xmm1, xmm0; movapd xmm0, xmm1; movsd qword ptr [rax + 40], xmm0"},
      {"a.y = a.x - t", ExprOp::Minus, Dest::OtherMember, false, false, true, nullptr},
      {"b.x = a.x - t", ExprOp::Minus, Dest::OtherObject, false, false, true, nullptr},
      {"a.x = a.x - t, a global", ExprOp::Minus, Dest::Same, true, false, true, nullptr},
      {"a.x = a.x - g", ExprOp::Minus, Dest::Same, false, true, true, nullptr},
      {"a.x = a.x + g", ExprOp::Plus, Dest::Same, false, true, true, nullptr},
      {"a.x = a.x - t, its value kept", ExprOp::Minus, Dest::Same, false, false, false, nullptr},
  };
  for (const Row& r : rows) {
    BinaryBench t(false);
    t.EnterFunction();
    VarRecord* a = r.global ? t.Global(TypeCode::Object, 24) : t.p().Var(TypeCode::Object);
    a->offset = 24;
    VarRecord* b = t.p().Var(TypeCode::Object);
    b->offset = 32;
    VarRecord* x = t.p().Var(TypeCode::Float);
    x->offset = 40;
    VarRecord* y = t.p().Var(TypeCode::Float);
    y->offset = 48;
    VarRecord* g = t.Global(TypeCode::Float, 64);
    ExprOperand* held = t.Temp(TypeCode::Float);
    reinterpret_cast<TempVarRecord*>(held->valueWords[0])->offset = 80;
    ExprOperand* right = r.rightGlobal ? t.Named(OperandKind::Global, g) : t.Temp(TypeCode::Float);
    if (!r.rightGlobal) reinterpret_cast<TempVarRecord*>(right->valueWords[0])->offset = 88;
    FuncStackSize(t.c()->currentFunction) = 96;
    const int64_t kind = r.global ? OperandKind::Global : OperandKind::Local;
    ExprOperand* source = t.Named(kind, a);
    source->MmbrVar = reinterpret_cast<uint64_t>(x);
    // The member copied into the temporary (a materialisation's store),
    // then the operation into it.
    ASSERT_EQ(DispatchOperator(t.c(), 36, held, source, StorageCode::Frame), 1) << r.what << ": " << t.Errors();
    ASSERT_EQ(t.Op(r.code, held, right), 1) << r.what << ": " << t.Errors();
    ExprOperand* dest = t.Named(r.dest == Dest::OtherObject ? OperandKind::Local : kind,
                                r.dest == Dest::OtherObject ? b : a);
    dest->MmbrVar = reinterpret_cast<uint64_t>(r.dest == Dest::OtherMember ? y : x);
    t.c()->RootValueUnused = r.unused ? 1 : 0;
    ASSERT_EQ(t.Op(ExprOp::Eq, dest, held), 1) << r.what << ": " << t.Errors();
    t.c()->RootValueUnused = 0;
    EXPECT_EQ(t.Errors(), "");
    const std::string listing = X64Listing(t.c()->CodeBuf, t.c()->CodeSize);
    const size_t last = listing.rfind("cmp byte ptr [rax], 0");
    if (r.tail != nullptr) {
      EXPECT_EQ(listing.find("cmp byte ptr [rax], 0"), last) << r.what << ": resolved once: " << listing;
      EXPECT_EQ(listing.find("rbx"), std::string::npos) << r.what << ": " << listing;
      const std::string tail = r.tail;
      ASSERT_GE(listing.size(), tail.size()) << r.what;
      EXPECT_EQ(listing.substr(listing.size() - tail.size()), tail) << r.what << ": " << listing;
      EXPECT_EQ(listing.find(probe + "; movsd xmm0, qword ptr [rax + 40]"), 0u) << r.what << ": " << listing;
    } else {
      ASSERT_NE(last, std::string::npos) << r.what << ": " << listing;
      EXPECT_NE(listing.find("cmp byte ptr [rax], 0"), last) << r.what << ": resolved again: " << listing;
      // A value nothing reads is stored from xmm0, a kept one through rbx.
      const std::string store = r.unused ? "cmp byte ptr [rax], 0; movsd qword ptr [rax + " +
                                               std::to_string(r.dest == Dest::OtherMember ? 48 : 40) + "], xmm0"
                                         : "movq rbx, xmm0; " + memberX + "; mov qword ptr [rax], rbx";
      ASSERT_GE(listing.size(), store.size()) << r.what;
      EXPECT_EQ(listing.substr(listing.size() - store.size()), store) << r.what << ": " << listing;
    }
  }
  EXPECT_NE(kX64Target.KeepsResultAddress, nullptr);
  EXPECT_EQ(kArm64Target.KeepsResultAddress, nullptr) << "ARM64 keeps its words";
}

// A double copied into a double temporary (as a materialisation stores
// it) goes through xmm0 (default form, x86-64), and the operation that
// reads the temporary right after takes it from there; with code between
// it is read back, and a copy into a variable keeps the copy through rbx
// (the product then copies the variable into a temporary of its own).
TEST(BinaryExpression, ADoubleCopiedIntoATemporaryIsHeldForTheNextOperation) {
  REQUIRE_LLVM_MC();
  struct Row {
    const char* what;
    bool intoVariable;  // the copy's destination is a variable, not the temporary
    bool between;       // code emitted between the copy and the operation
    const char* code;
  } rows[] = {
      // The copy's store is taken back: the product goes into the same
      // temporary and nothing reads it in between.
      {"t = x; t * y", false, false,
       "movsd xmm0, qword ptr [r14 + 8] # xmm0 = mem[0],zero; mulsd xmm0, qword ptr [r14 + 16]; "
       "lea rax, [r14 + 80]; movsd qword ptr [rax], xmm0"},
      {"t = x; nop; t * y", false, true,
       "movsd xmm0, qword ptr [r14 + 8] # xmm0 = mem[0],zero; lea rax, [r14 + 80]; "
       "movsd qword ptr [rax], xmm0; nop; lea r15, [r14 + 16]; lea rax, [r14 + 80]; "
       "movsd xmm0, qword ptr [rax] # xmm0 = mem[0],zero; mulsd xmm0, qword ptr [r15]"},
      // z * y copies z into a temporary of its own first (at 96).
      {"z = x; z * y", true, false,
       "lea rax, [r14 + 8]; mov rbx, qword ptr [rax]; lea rax, [r14 + 80]; mov qword ptr [rax], rbx; "
       "movsd xmm0, qword ptr [r14 + 80] # xmm0 = mem[0],zero; mulsd xmm0, qword ptr [r14 + 16]; "
       "lea rax, [r14 + 96]; movsd qword ptr [rax], xmm0"},
  };
  for (const Row& r : rows) {
    BinaryBench t(false);
    t.EnterFunction();
    VarRecord* x = t.p().Var(TypeCode::Float);
    x->offset = 8;
    VarRecord* y = t.p().Var(TypeCode::Float);
    y->offset = 16;
    ExprOperand* dest;
    if (r.intoVariable) {
      VarRecord* z = t.p().Var(TypeCode::Float);
      z->offset = 80;
      dest = t.Named(OperandKind::Local, z);
    } else {
      dest = t.Temp(TypeCode::Float);
      reinterpret_cast<TempVarRecord*>(dest->valueWords[0])->offset = 80;
    }
    FuncStackSize(t.c()->currentFunction) = 96;
    // The store a materialisation makes: the float column of the Eq row.
    ASSERT_EQ(DispatchOperator(t.c(), 36, dest, t.Named(OperandKind::Local, x), StorageCode::Frame), 1)
        << r.what << ": " << t.Errors();
    if (r.between) {
      static const uint8_t nop = 0x90;
      ASSERT_TRUE(EmitCodeHere(t.c(), &nop, 1));
      t.c()->CodePos += 1;
    }
    ASSERT_EQ(t.Op(ExprOp::Mul, dest, t.Named(OperandKind::Local, y)), 1) << r.what << ": " << t.Errors();
    EXPECT_EQ(t.Errors(), "");
    const std::string listing = X64Listing(t.c()->CodeBuf, t.c()->CodeSize);
    EXPECT_NE(listing.find(r.code), std::string::npos) << r.what << ": " << listing;
  }
  EXPECT_NE(kX64Target.LoadDoubleHeld, nullptr);
  EXPECT_EQ(kArm64Target.LoadDoubleHeld, nullptr) << "ARM64 keeps its words";
}

// A held left temporary takes the double value of the call made last on
// the right from the context's result slot, the held value still the
// first operand: the copy's store is taken back and the slot is the
// operation's memory operand. A call of another type, an operand that no
// longer stands for the last call's value, or code between keep the
// general path (the result's address through r15, the temporary read
// back).
TEST(BinaryExpression, AHeldLeftValueTakesTheLastCallsDoubleValue) {
  REQUIRE_LLVM_MC();
  struct Row {
    const char* what;
    int64_t op;
    int64_t callType;
    bool current;  // the operand still stands for the last call's value
    bool between;
    const char* held;  // the held form, or null: the general path
  } rows[] = {
      {"t * f()", ExprOp::Mul, TypeCode::Float, true, false,
       "movsd xmm0, qword ptr [r14 + 8] # xmm0 = mem[0],zero; mulsd xmm0, qword ptr [r13 + 24]; "
       "lea rax, [r14 + 80]; movsd qword ptr [rax], xmm0"},
      {"t / f()", ExprOp::Div, TypeCode::Float, true, false,
       "movsd xmm0, qword ptr [r14 + 8] # xmm0 = mem[0],zero; divsd xmm0, qword ptr [r13 + 24]; "
       "lea rax, [r14 + 80]; movsd qword ptr [rax], xmm0"},
      {"t - f()", ExprOp::Minus, TypeCode::Float, true, false,
       "movsd xmm0, qword ptr [r14 + 8] # xmm0 = mem[0],zero; subsd xmm0, qword ptr [r13 + 24]; "
       "lea rax, [r14 + 80]; movsd qword ptr [rax], xmm0"},
      {"t * an int call", ExprOp::Mul, TypeCode::Int, true, false, nullptr},
      {"t * an earlier call's value", ExprOp::Mul, TypeCode::Float, false, false, nullptr},
      {"t = x; nop; t * f()", ExprOp::Mul, TypeCode::Float, true, true, nullptr},
  };
  for (const Row& r : rows) {
    BinaryBench t(false);
    t.EnterFunction();
    VarRecord* x = t.p().Var(TypeCode::Float);
    x->offset = 8;
    ExprOperand* dest = t.Temp(TypeCode::Float);
    reinterpret_cast<TempVarRecord*>(dest->valueWords[0])->offset = 80;
    FuncStackSize(t.c()->currentFunction) = 96;
    auto* call = static_cast<ExprOperand*>(AllocSFill(sizeof(ExprOperand), 0));
    call->valueKind = kCallResultKind;
    t.c()->LastCallType = r.callType;
    t.c()->CallResultOperand = r.current ? call : nullptr;
    ASSERT_EQ(DispatchOperator(t.c(), 36, dest, t.Named(OperandKind::Local, x), StorageCode::Frame), 1)
        << r.what << ": " << t.Errors();
    if (r.between) {
      static const uint8_t nop = 0x90;
      ASSERT_TRUE(EmitCodeHere(t.c(), &nop, 1));
      t.c()->CodePos += 1;
    }
    ASSERT_EQ(t.Op(r.op, dest, call), 1) << r.what << ": " << t.Errors();
    EXPECT_EQ(t.Errors(), "") << r.what;
    const std::string listing = X64Listing(t.c()->CodeBuf, t.c()->CodeSize);
    if (r.held != nullptr) {
      EXPECT_NE(listing.find(r.held), std::string::npos) << r.what << ": " << listing;
    } else {
      EXPECT_EQ(listing.find("qword ptr [r13 + 24]; lea rax, [r14 + 80]"), std::string::npos)
          << r.what << ": " << listing;
      EXPECT_NE(listing.find("lea rax, [r14 + 80]; movsd qword ptr [rax], xmm0"), std::string::npos)
          << r.what << ": the copy's store stays: " << listing;
    }
  }
}

// The store a held left temporary's last operation made is taken back
// only where nothing was recorded in its bytes: a relocation site there
// (an object's table keeps it), or the measuring pass (which reads no
// bytes back), keeps it.
TEST(BinaryExpression, AHeldStoreWithARecordedSiteStays) {
  REQUIRE_LLVM_MC();
  const std::string store = "movsd qword ptr [rax], xmm0";
  struct Row {
    const char* what;
    bool relocation;  // a relocation site in the store's bytes
    bool measuring;   // the first operation compiled in the measuring pass
    bool takenBack;
  } rows[] = {
      {"nothing recorded", false, false, true},
      {"a relocation site in the store", true, false, false},
      {"the store made while measuring", false, true, false},
  };
  for (const Row& r : rows) {
    BinaryBench t(false);
    t.EnterFunction();
    VarRecord* x = t.p().Var(TypeCode::Float);
    x->offset = 8;
    VarRecord* y = t.p().Var(TypeCode::Float);
    y->offset = 16;
    ExprOperand* held = t.Temp(TypeCode::Float);
    reinterpret_cast<TempVarRecord*>(held->valueWords[0])->offset = 80;
    FuncStackSize(t.c()->currentFunction) = 96;
    t.c()->MeasurePass = r.measuring ? 1 : 0;
    ASSERT_EQ(t.Op(ExprOp::MulEq, held, t.Named(OperandKind::Local, y)), 1) << r.what << ": " << t.Errors();
    t.c()->MeasurePass = 0;
    if (r.measuring) {
      // The bytes the real pass would have left (the measuring pass
      // appends none; its code position moved on as they would have).
      static const uint8_t measured[] = {0x49, 0x8D, 0x46, 0x50, 0xF2, 0x0F, 0x11, 0x00};
      ASSERT_TRUE(EmitCodeHere(t.c(), measured, sizeof measured));
    }
    if (r.relocation) {
      t.c()->RelocTableUnread = 0;
      RelocReserve(t.c(), 1);
      RelocAppend(t.c(), t.c()->CodeSize - 4, 0);
    }
    const uint64_t before = t.c()->CodeSize;
    ASSERT_EQ(t.Op(ExprOp::Mul, held, t.Named(OperandKind::Local, x)), 1) << r.what << ": " << t.Errors();
    EXPECT_EQ(t.Errors(), "");
    const std::string listing = X64Listing(t.c()->CodeBuf, t.c()->CodeSize);
    size_t stores = 0;
    for (size_t at = listing.find(store); at != std::string::npos; at = listing.find(store, at + 1)) ++stores;
    EXPECT_EQ(stores, r.takenBack ? 1u : 2u) << r.what << ": " << listing;
    EXPECT_EQ(t.c()->CodeSize < before + 11, r.takenBack) << r.what << ": " << listing;
  }
}

TEST(BinaryExpression, TheOperationTakesTheOperandsTheVariantPreparationLeftInRegisters) {
  // int + variant (the right variant settled to an int in rax) and
  // variant - int (the left variant's address in rcx as well): the typed
  // operation takes the registers and does not load the operands again.
  REQUIRE_LLVM_MC();
  for (bool variantLeft : {false, true}) {
    BinaryBench t(false);
    t.EnterFunction();
    ExprOperand* variant = t.Temp(TypeCode::Variant);
    ExprOperand* number = t.Temp(TypeCode::Int);
    auto* v = reinterpret_cast<TempVarRecord*>(variant->valueWords[0]);
    v->offset = 48;
    reinterpret_cast<TempVarRecord*>(number->valueWords[0])->offset = 72;
    FuncStackSize(t.c()->currentFunction) = 96;  // the temporaries taken here lie behind both
    const std::string variantAt = "lea rax, " + MemOperandText("r14", v->offset);
    ExprOperand* left = variantLeft ? variant : number;
    ExprOperand* right = variantLeft ? number : variant;
    ASSERT_EQ(t.Op(variantLeft ? ExprOp::Minus : ExprOp::Plus, left, right), 1) << t.Errors();
    EXPECT_EQ(t.Errors(), "");
    const std::string listing = X64Listing(t.c()->CodeBuf, t.c()->CodeSize);
    size_t loads = 0;
    for (size_t at = listing.find(variantAt); at != std::string::npos; at = listing.find(variantAt, at + 1)) ++loads;
    // A right variant is converted into the left operand's type on a type
    // mismatch; a left variant's routine converts the right operand itself.
    EXPECT_EQ(listing.find("call qword ptr [r12 + 1920]") != std::string::npos, !variantLeft)
        << "the preparation converts a right variant on a type mismatch: " << listing;
    EXPECT_EQ(loads, 1u) << "the variant's address is loaded by the preparation only: " << listing;
    EXPECT_EQ(t.c()->RightReady, 0u) << "the operation took the right operand from rax";
    EXPECT_EQ(t.c()->LeftReady, 0u);
  }
}

TEST(BinaryExpression, AMemberAccessIsHandedOverWithTheTypeOfItsObject) {
  // The member-access compiler reads the left type from the compiler
  // object; an earlier operation left another one there.
  for (bool native : {false, true}) {
    BinaryBench t(native);
    ClassRecord* point = t.b.m.Class("Point");
    VarRecord* count = ModuleFixture::Member(point, "count", TypeCode::Int);
    VarRecord* obj = t.Global(TypeCode::Object, 0x40);
    obj->classRecord = point;
    t.c()->LeftType = TypeCode::Int;
    ExprOperand* left = t.Named(OperandKind::Global, obj);
    static char name[] = "count";
    ExprOperand* right = t.p().Operand(0);
    right->Sym = reinterpret_cast<uint64_t>(name);
    ASSERT_EQ(t.Op(ExprOp::Member, left, right), 1) << native << ": " << t.Errors();
    EXPECT_EQ(t.Errors(), "");
    EXPECT_EQ(right->MmbrVar, reinterpret_cast<uint64_t>(count));
    EXPECT_EQ(right->valueWords[0], reinterpret_cast<uint64_t>(obj));
    EXPECT_EQ(right->valueKind, OperandKind::Global);
  }
}

TEST(BinaryExpression, AFunctionStoredIntoAFourByteVariableIsHandedOverWithItsType) {
  REQUIRE_LLVM_MC();
  BinaryBench t(true);
  FuncRecord* f = ModuleFixture::NewFunc("OnClick");
  VarRecord* v = t.Global(TypeCode::SDword, 0x40);
  t.c()->LeftType = TypeCode::Int;  // what an earlier operation left
  ExprOperand* right = t.p().Operand(0);
  right->valueKind = 1281;  // a function reference
  right->Sym = reinterpret_cast<uint64_t>(f);
  ASSERT_EQ(t.Op(ExprOp::Eq, t.Named(OperandKind::Global, v), right), 1) << t.Errors();
  const std::string listing = X64Listing(t.c()->CodeBuf, t.c()->CodeSize);
  EXPECT_NE(listing.find("mov dword ptr [rax], r15d"), std::string::npos)
      << "only the destination's four bytes are written: " << listing;
  FreeFuncRecord(t.c(), f);
}

TEST(BinaryExpression, AComparisonLeavesAnIntInItsTemporary) {
  for (bool native : {false, true}) {
    BinaryBench t(native);
    t.EnterFunction();
    ExprOperand* left = t.Temp(TypeCode::Int64);
    ExprOperand* variant = t.Temp(TypeCode::Variant);
    ASSERT_EQ(t.Op(ExprOp::Less, left, t.Temp(TypeCode::Int64)), 1) << t.Errors();
    EXPECT_EQ(reinterpret_cast<TempVarRecord*>(left->valueWords[0])->type, TypeCode::Int);
    if (!native) {
      ASSERT_EQ(t.Op(ExprOp::EqEq, variant, t.Temp(TypeCode::Int)), 1) << t.Errors();
      EXPECT_EQ(reinterpret_cast<TempVarRecord*>(variant->valueWords[0])->type, TypeCode::Variant);
    }
  }
}

// The case state as text, for the comparison of two roads.
std::string CaseStateText(const binary::CaseState& s) {
  std::string t;
  auto add = [&t](const char* name, uint64_t v) { t += std::string(name) + "=" + std::to_string(v) + " "; };
  add("code", static_cast<uint64_t>(s.code));
  add("opClass", static_cast<uint64_t>(s.opClass));
  add("leftVar", reinterpret_cast<uint64_t>(s.leftVar));
  add("rightVar", reinterpret_cast<uint64_t>(s.rightVar));
  add("leftOpClass", reinterpret_cast<uint64_t>(s.leftOpClass));
  add("rightOpClass", reinterpret_cast<uint64_t>(s.rightOpClass));
  add("leftClassNo", static_cast<uint64_t>(s.leftClassNo));
  add("rightClassNo", static_cast<uint64_t>(s.rightClassNo));
  add("leftBinding", reinterpret_cast<uint64_t>(s.leftBinding));
  add("leftMemberObject", s.leftMemberObject);
  add("rightStorage", static_cast<uint64_t>(s.rightStorage));
  add("rightPtrMark", s.rightPtrMark);
  add("wholeVariantArray", s.wholeVariantArray);
  add("dynMember", s.dynMember);
  add("convert", s.convert);
  add("leftDoubleElem", s.leftDoubleElem);
  add("rightFloatMark", s.rightFloatMark);
  add("effLeftType", static_cast<uint64_t>(s.effLeftType));
  add("ptrDiffSize", static_cast<uint64_t>(s.ptrDiffSize));
  add("slot", static_cast<uint64_t>(s.slot));
  add("savedLeft", reinterpret_cast<uint64_t>(s.savedLeft));
  add("byteArray", reinterpret_cast<uint64_t>(s.byteArray));
  return t;
}

// Whether two case states hold the same fields.
bool SameCaseState(const binary::CaseState& a, const binary::CaseState& b) {
  return a.code == b.code && a.opClass == b.opClass && a.leftVar == b.leftVar && a.rightVar == b.rightVar &&
         a.leftOpClass == b.leftOpClass && a.rightOpClass == b.rightOpClass && a.leftClassNo == b.leftClassNo &&
         a.rightClassNo == b.rightClassNo && a.leftBinding == b.leftBinding &&
         a.leftMemberObject == b.leftMemberObject && a.rightStorage == b.rightStorage &&
         a.rightPtrMark == b.rightPtrMark && a.wholeVariantArray == b.wholeVariantArray &&
         a.dynMember == b.dynMember && a.convert == b.convert && a.leftDoubleElem == b.leftDoubleElem &&
         a.rightFloatMark == b.rightFloatMark && a.effLeftType == b.effLeftType && a.ptrDiffSize == b.ptrDiffSize &&
         a.slot == b.slot && a.savedLeft == b.savedLeft && a.byteArray == b.byteArray;
}

// The compiler's words the typed preparation and the conversion read or
// set, as text.
std::string TypingWordsText(const TYantCompiler* c) {
  const BinaryOperatorState& b = Cx().Expressions->BinaryState;
  std::string t;
  auto add = [&t](auto w) { t += std::to_string(static_cast<uint64_t>(w)) + " "; };
  add(c->LeftType);
  add(c->RightType);
  add(c->PointeeType);
  add(c->PointerLevel);
  add(c->RightIsPointer);
  add(c->RightReady);
  add(c->LeftReady);
  add(c->LeftIsPointer);
  add(c->CurOperator);
  add(reinterpret_cast<uint64_t>(c->LeftClass));
  add(c->CodeSize);
  add(c->CodePos);
  add(c->errorSeen);
  add(c->b64Operand);
  add(b.LeftPtr);
  add(b.RightArrayAddr);
  add(b.LeftLocation);
  add(b.CurOperator);
  add(b.Slot);
  return t;
}

// An operation of two ints in the default form skips the typed preparation
// and the conversion of its right operand: wherever the shortcut is taken,
// those two leave the case state as the shortcut leaves it and the
// compiler's words and both operands as they stood, and emit nothing. The
// table crosses the operators (a concatenation among them), operands of
// every shape the typing reads (ints, doubles, C floats, elements of a C
// double array, constants of each kind), the typed words, the pointer
// marks and the form; it reaches the shortcut for every operator.
TEST(BinaryExpression, TwoPlainIntsNeedNoTypedPreparationOrConversion) {
  enum Code : int64_t { kConcat = -1 };
  const int64_t codes[] = {ExprOp::Eq,    ExprOp::Plus, ExprOp::Minus, ExprOp::PlusEq, ExprOp::MinusEq,
                           ExprOp::MulEq, ExprOp::DivEq, ExprOp::Mul,  ExprOp::Div,    ExprOp::Less,
                           ExprOp::EqEq,  ExprOp::LShift, ExprOp::And, kConcat};
  enum Shape { kIntLocal, kIntTemp, kIntGlobal, kDoubleElement, kCFloatLocal, kFloatTemp, kIntConst, kFloatConst,
               kTextConst, kShapes };
  const int64_t types[][2] = {{TypeCode::Int, TypeCode::Int},    {TypeCode::Int, TypeCode::CFloat},
                              {TypeCode::CFloat, TypeCode::Int}, {TypeCode::Int, TypeCode::Float},
                              {TypeCode::Float, TypeCode::Int},  {TypeCode::Int, TypeCode::CDouble},
                              {TypeCode::String, TypeCode::Int}, {TypeCode::Int, TypeCode::String},
                              {TypeCode::Int64, TypeCode::Int}};
  for (bool native : {false, true}) {
    BinaryBench t(native);
    t.EnterFunction();
    TYantCompiler* c = t.c();
    VarRecord* index = t.p().Var(TypeCode::Int);
    index->offset = 8;
    std::vector<ExprOperand> subs = {VarSubscript(OperandKind::Local, index)};
    auto make = [&](int shape) -> ExprOperand* {
      switch (shape) {
        case kIntLocal: return t.Named(OperandKind::Local, t.p().Var(TypeCode::Int));
        case kIntTemp: return t.Temp(TypeCode::Int);
        case kIntGlobal: return t.Named(OperandKind::Global, t.Global(TypeCode::Int, 16));
        case kDoubleElement: {
          VarRecord* a = t.p().Var(TypeCode::CDouble);
          a->offset = 16;
          t.p().SetArray(a, {4});
          ExprOperand* e = t.Named(OperandKind::Local, a);
          e->IdxCnt = 1;
          e->Idx = subs.data();
          return e;
        }
        case kCFloatLocal: return t.Named(OperandKind::Local, t.p().Var(TypeCode::CFloat));
        case kFloatTemp: return t.Temp(TypeCode::Float);
        case kIntConst: return t.Int(7);
        case kFloatConst: return t.Float(2.5);
        default: return t.Text("ab");
      }
    };
    int taken[std::size(codes)] = {};
    for (size_t ci = 0; ci < std::size(codes); ++ci) {
      const int64_t code = codes[ci] == kConcat ? ExprOp::Plus : codes[ci];
      c->frontContext->Expr.BinaryAux = codes[ci] == kConcat ? kConcatToken : 0;
      for (int ls = 0; ls < kShapes; ++ls) {
        for (int rs = 0; rs < kShapes; ++rs) {
          ExprOperand* left = make(ls);
          ExprOperand* right = make(rs);
          for (const auto& ty : types) {
            for (int64_t leftPtr : {0, 1}) {
              for (int64_t rightPtr : {0, 1}) {
                for (int64_t pointee : {int64_t{0}, int64_t{TypeCode::CDouble}}) {
                  for (int64_t storage : {1, 2, 3}) {
                    c->LeftType = ty[0];
                    c->RightType = ty[1];
                    Cx().Expressions->BinaryState.LeftPtr = leftPtr;
                    c->RightIsPointer = rightPtr;
                    c->PointeeType = pointee;
                    if (!binary::PlainIntOperands(c, right, code)) continue;
                    ++taken[ci];
                    binary::CaseState s;
                    s.code = code;
                    s.opClass = binary::OperatorClass(c, code);
                    s.rightStorage = storage;
                    binary::CaseState plain = s;
                    binary::TakePlainInts(plain);
                    const std::string words = TypingWordsText(c);
                    const ExprOperand leftBefore = *left;
                    const ExprOperand rightBefore = *right;
                    binary::PrepareTyped(c, s, left, right);
                    const bool assigned = binary::ConvertRight(c, s, left, right);
                    const std::string at = "native " + std::to_string(native) + " code " +
                                           std::to_string(codes[ci]) + " shapes " + std::to_string(ls) + "," +
                                           std::to_string(rs) + " storage " + std::to_string(storage);
                    EXPECT_FALSE(assigned) << at;
                    EXPECT_EQ(CaseStateText(s), CaseStateText(plain)) << at;
                    EXPECT_EQ(TypingWordsText(c), words) << at;
                    EXPECT_EQ(std::memcmp(left, &leftBefore, sizeof leftBefore), 0) << at;
                    EXPECT_EQ(std::memcmp(right, &rightBefore, sizeof rightBefore), 0) << at;
                    if (::testing::Test::HasFailure()) return;
                  }
                }
              }
            }
          }
        }
      }
    }
    c->frontContext->Expr.BinaryAux = 0;
    for (size_t ci = 0; ci < std::size(codes); ++ci) {
      if (native || codes[ci] == kConcat) {
        EXPECT_EQ(taken[ci], 0) << "native " << native << " code " << codes[ci];
      } else {
        EXPECT_GT(taken[ci], 0) << "code " << codes[ci];
      }
    }
  }
}

// The commonest operands of the default form are typed without TypeOperands:
// wherever the shortcut takes an operation, TypeOperands leaves the same
// case state, compiler words and operands from the same start, and where
// it does not, the shortcut changes nothing. The left and right operands
// each vary one trait at a time from a whole int local (its kind, type,
// dimensions, pointer level, class, read-only mark, member, subscript,
// storage and owner; a temporary's kind, type, level, pointee, class,
// object mark and frame mark; constants of three kinds), crossed with the
// operators (a member access and a subscript among them), a class cast on
// the right, both forms and two starting states.
TEST(BinaryExpression, PlainIntOperandsAreTypedAsTypeOperandsTypesThem) {
  enum Trait { kPlain, kKind, kType, kDims, kLevel, kClass, kConst, kMember, kAccess, kSubscript, kStorage, kOwner,
               kTraits };
  struct Operand {
    bool temp;
    int64_t kind;  // for a variable or temporary; else a constant's kind
    Trait trait;
    int64_t value;  // the trait's value
  };
  std::vector<Operand> operands;
  for (int64_t kind : {OperandKind::Local, OperandKind::LookupLocal}) {
    operands.push_back({false, kind, kPlain, 0});
    for (int64_t k : {OperandKind::Global, OperandKind::Param, OperandKind::RefParam}) {
      operands.push_back({false, kind, kKind, k});
    }
    for (int64_t t : {TypeCode::Int64, TypeCode::Variant, TypeCode::CDouble, TypeCode::Pointer, TypeCode::Object}) {
      operands.push_back({false, kind, kType, t});
    }
    for (int64_t d : {1, -1}) operands.push_back({false, kind, kDims, d});
    operands.push_back({false, kind, kLevel, 1});
    operands.push_back({false, kind, kClass, 0});
    operands.push_back({false, kind, kConst, 1});
    operands.push_back({false, kind, kMember, 0});
    operands.push_back({false, kind, kAccess, 0});
    operands.push_back({false, kind, kSubscript, 1});
    operands.push_back({false, kind, kStorage, Storage::External});
    operands.push_back({false, kind, kStorage, Storage::ByRef});
    operands.push_back({false, kind, kOwner, 0});
  }
  operands.push_back({true, OperandKind::FrameTemp, kPlain, 0});
  operands.push_back({true, OperandKind::FrameTemp, kKind, OperandKind::StaticTemp});
  operands.push_back({true, OperandKind::FrameTemp, kKind, OperandKind::FrameMemberTemp});
  for (int64_t t : {TypeCode::Int64, TypeCode::Pointer, TypeCode::Object, TypeCode::Variant}) {
    operands.push_back({true, OperandKind::FrameTemp, kType, t});
  }
  operands.push_back({true, OperandKind::FrameTemp, kLevel, 1});
  operands.push_back({true, OperandKind::FrameTemp, kDims, TypeCode::Int});  // the pointee
  operands.push_back({true, OperandKind::FrameTemp, kClass, 0});
  operands.push_back({true, OperandKind::FrameTemp, kConst, 1});  // the object mark
  operands.push_back({true, OperandKind::FrameTemp, kStorage, 0});  // not a frame temporary by its mark
  operands.push_back({true, OperandKind::FrameTemp, kMember, 0});
  operands.push_back({true, OperandKind::FrameTemp, kSubscript, 1});
  for (int64_t k : {int64_t{OperandKind::IntConst}, int64_t{TypeCode::Float}, int64_t{TypeCode::String}}) {
    operands.push_back({false, k, kPlain, -1});
  }
  const int64_t codes[] = {ExprOp::Eq,   ExprOp::Plus,   ExprOp::PlusEq,    ExprOp::Less,
                           ExprOp::EqEq, ExprOp::LShift, ExprOp::Member, ExprOp::Subscript};
  for (bool native : {false, true}) {
    BinaryBench t(native);
    t.EnterFunction();
    TYantCompiler* c = t.c();
    ClassRecord* cls = t.p().Class(ClassKind::Struct, 8);
    cls->number = 12;
    ClassRecord* junkClass = t.p().Class(ClassKind::Struct, 8);
    VarRecord* member = t.p().Var(TypeCode::Int);
    VarRecord* junkVar = t.p().Var(TypeCode::Int);
    VarRecord* index = t.p().Var(TypeCode::Int);
    std::vector<ExprOperand> subs = {VarSubscript(OperandKind::Local, index)};
    auto make = [&](const Operand& o) -> ExprOperand* {
      if (o.value == -1) {
        ExprOperand* k = t.b.p.Operand(o.kind);
        k->valueWords[0] = 3;
        return k;
      }
      ExprOperand* op = nullptr;
      if (o.temp) {
        TempVarRecord* r = t.p().Temp(o.trait == kType ? o.value : TypeCode::Int);
        r->isFrameTemp = o.trait == kStorage ? 0 : 1;
        if (o.trait == kLevel) r->level = 1;
        if (o.trait == kDims) r->pointee = o.value;
        if (o.trait == kClass) r->classRecord = cls;
        if (o.trait == kConst) r->objectRef = 1;
        op = t.Named(o.trait == kKind ? o.value : o.kind, r);
      } else {
        VarRecord* v = t.p().Var(o.trait == kType ? o.value : TypeCode::Int,
                                 o.trait == kStorage ? o.value : Storage::Local);
        if (o.trait == kDims) t.p().SetArray(v, {4});
        if (o.trait == kDims) v->dims = o.value;
        if (o.trait == kLevel) v->level = 1;
        if (o.trait == kClass) v->classRecord = cls;
        if (o.trait == kConst) v->isConst = 1;
        if (o.trait == kOwner) v->owner = cls;
        op = t.Named(o.trait == kKind ? o.value : o.kind, v);
      }
      if (o.trait == kMember) op->MmbrVar = reinterpret_cast<uint64_t>(member);
      if (o.trait == kAccess) op->MmbrVar = kMemberAccessTemp;
      if (o.trait == kSubscript) {
        op->IdxCnt = 1;
        op->Idx = subs.data();
      }
      return op;
    };
    // Two starting states: the words as CheckOperands leaves them with the
    // case state fresh, and every word and field the typing may set at a
    // value it never gives.
    auto start = [&](int form, binary::CaseState& s, int64_t code) {
      s = binary::CaseState{};
      s.code = code;
      s.opClass = binary::OperatorClass(c, code);
      BinaryOperatorState& b = Cx().Expressions->BinaryState;
      b.LeftPtr = 0;
      b.RightArrayAddr = 0;
      c->RightIsPointer = 0;
      c->RightReady = 0;
      c->LeftReady = 0;
      if (form == 0) {
        b.LeftLocation = 0;
        c->LeftType = c->RightType = c->PointeeType = c->PointerLevel = 0;
        c->LeftClass = nullptr;
        return;
      }
      b.LeftLocation = 77;
      c->LeftType = 0x111;
      c->RightType = 0x222;
      c->PointeeType = 0x333;
      c->PointerLevel = 0x44;
      c->LeftClass = junkClass;
      s.leftVar = s.rightVar = junkVar;
      s.leftOpClass = s.rightOpClass = junkClass;
      s.leftClassNo = 55;
      s.rightClassNo = 66;
      s.leftBinding = junkClass;
      s.leftMemberObject = true;
      s.rightStorage = 99;
      s.rightPtrMark = s.wholeVariantArray = s.dynMember = true;
    };
    // The case state and the words, compared as they stand and shown as
    // text where they differ.
    struct TypingSnapshot {
      binary::CaseState s;
      std::string words;
    };
    auto Snap = [&](const binary::CaseState& s) { return TypingSnapshot{s, TypingWordsText(c)}; };
    auto ExpectSame = [](const TypingSnapshot& got, const TypingSnapshot& want, const auto& at) {
      if (got.words != want.words || !SameCaseState(got.s, want.s)) {
        EXPECT_EQ(CaseStateText(got.s), CaseStateText(want.s)) << at();
        EXPECT_EQ(got.words, want.words) << at();
      }
    };
    int taken = 0;
    for (const Operand& lo : operands) {
      if (lo.value == -1 && lo.kind != OperandKind::IntConst) continue;  // a constant left only as an int
      for (const Operand& ro : operands) {
        ExprOperand* left = make(lo);
        ExprOperand* right = make(ro);
        for (bool cast : {false, true}) {
          right->CastClass = cast ? cls : nullptr;
          for (int64_t code : codes) {
            for (int form : {0, 1}) {
              binary::CaseState s;
              start(form, s, code);
              const TypingSnapshot before = Snap(s);
              const ExprOperand leftBefore = *left;
              const ExprOperand rightBefore = *right;
              auto at = [&] {
                return "native " + std::to_string(native) + " left " + std::to_string(lo.kind) + "/" +
                       std::to_string(lo.trait) + "/" + std::to_string(lo.value) + " right " +
                       std::to_string(ro.kind) + "/" + std::to_string(ro.trait) + "/" + std::to_string(ro.value) +
                       " cast " + std::to_string(cast) + " code " + std::to_string(code) + " form " +
                       std::to_string(form);
              };
              const bool plain = binary::TypePlainInts(c, s, left, right);
              EXPECT_EQ(std::memcmp(left, &leftBefore, sizeof leftBefore), 0) << at();
              EXPECT_EQ(std::memcmp(right, &rightBefore, sizeof rightBefore), 0) << at();
              if (!plain) {
                ExpectSame(Snap(s), before, at);
                if (::testing::Test::HasFailure()) return;
                continue;
              }
              ++taken;
              const TypingSnapshot shortcut = Snap(s);
              start(form, s, code);
              const binary::Outcome o = binary::TypeOperands(c, s, left, right);
              EXPECT_FALSE(o.done) << at();
              ExpectSame(Snap(s), shortcut, at);
              EXPECT_EQ(std::memcmp(left, &leftBefore, sizeof leftBefore), 0) << at();
              EXPECT_EQ(std::memcmp(right, &rightBefore, sizeof rightBefore), 0) << at();
              EXPECT_EQ(t.Errors(), "") << at();
              if (::testing::Test::HasFailure()) return;
            }
          }
        }
      }
    }
    // The default form takes the shortcut; native code never.
    if (native) {
      EXPECT_EQ(taken, 0);
    } else {
      EXPECT_GT(taken, 0);
    }
  }
}

TEST(BinaryExpression, SixtyFourBitIntegersCombineDirectlyUnlessAsked) {
  // int64 + int: native code leaves the int as it is; NAT_NOSKIP64 and the
  // default form convert it into an int64 temporary first.
  struct Row {
    bool native;
    int64_t noSkip;
    int64_t rightType;
  };
  const Row rows[] = {{true, 1, TypeCode::Int}, {true, 2, TypeCode::Int64}, {false, 1, TypeCode::Int64}};
  for (const Row& row : rows) {
    BinaryBench t(row.native);
    Cx().Expressions->BinaryState.NoSkip64Override = row.noSkip;
    t.EnterFunction();
    ASSERT_EQ(t.Op(ExprOp::Plus, t.Temp(TypeCode::Int64), t.Named(OperandKind::Local, t.p().Var(TypeCode::Int))), 1)
        << t.Errors();
    EXPECT_EQ(t.c()->RightType, row.rightType) << row.native << row.noSkip;
  }
}

TEST(BinaryExpression, NatNoSkip64CountsWhenSetEvenToNothing) {
  for (bool set : {false, true}) {
    if (set) {
      ASSERT_EQ(::setenv("NAT_NOSKIP64", "", 1), 0);
    } else {
      ASSERT_EQ(::unsetenv("NAT_NOSKIP64"), 0);
    }
    BinaryBench t(true);
    Cx().Expressions->BinaryState.NoSkip64Override = 0;  // the environment decides
    t.EnterFunction();
    ASSERT_EQ(t.Op(ExprOp::Plus, t.Temp(TypeCode::Int64), t.Named(OperandKind::Local, t.p().Var(TypeCode::Int))), 1)
        << t.Errors();
    EXPECT_EQ(t.c()->RightType, set ? TypeCode::Int64 : TypeCode::Int) << set;
  }
  ASSERT_EQ(::unsetenv("NAT_NOSKIP64"), 0);
}

TEST(BinaryExpression, AFloatConstantAssignedToAnIntegerIsTruncated) {
  for (double value : {2.9, -2.9}) {
    BinaryBench t(true);
    t.EnterFunction();
    ExprOperand* right = t.Float(value);
    ASSERT_EQ(t.Op(ExprOp::Eq, t.Named(OperandKind::Local, t.p().Var(TypeCode::Int)), right), 1) << t.Errors();
    EXPECT_EQ(t.c()->RightType, TypeCode::Int);
    EXPECT_EQ(Cx().Expressions->BinaryState.Slot, 38);
  }
}

TEST(BinaryExpression, AStringConstantIsFreedOnceTheOperationIsEmitted) {
  BinaryBench t(false);
  t.EnterFunction();
  ExprOperand* text = t.Text("abc");
  ASSERT_EQ(t.Op(ExprOp::Plus, t.Temp(TypeCode::String), text), 1) << t.Errors();
  EXPECT_EQ(text->valueKind, OperandKind::FrameTemp) << "the result names the left temporary";
}

TEST(BinaryExpression, ANativeCharComparedWithALetterComparesItsCode) {
  struct Row {
    bool native;
    const char* text;
    int64_t rightType;
  };
  const Row rows[] = {{true, "a", TypeCode::Int}, {true, "ab", TypeCode::String},
                      {true, "", TypeCode::String}, {false, "a", TypeCode::String}};
  for (const Row& row : rows) {
    BinaryBench t(row.native);
    t.EnterFunction();
    ExprOperand* letter = t.Text(row.text);
    ASSERT_EQ(t.Op(ExprOp::EqEq, t.Named(OperandKind::Local, t.p().Var(TypeCode::Char)), letter), 1) << t.Errors();
    EXPECT_EQ(t.c()->RightType, row.rightType) << row.text << row.native;
  }
}

// ---------------------------------------------------------------------------
// Native pointers to arrays
// ---------------------------------------------------------------------------

TEST(BinaryExpression, PointersToArraysTakeThePointerFirstAndOnlyTheirDifference) {
  BinaryBench t(true);
  t.EnterFunction();
  auto rowPointer = [&]() {
    VarRecord* p = t.p().Var(TypeCode::Int);
    t.p().SetArray(p, {0, 3});
    return t.Named(OperandKind::Local, p);
  };
  EXPECT_EQ(t.Op(ExprOp::Plus, t.Int(2), rowPointer()), 0);
  EXPECT_NE(t.Errors().find("an integer plus a pointer to an array: write the pointer first (p + n)"),
            std::string::npos)
      << t.Errors();
  BinaryBench u(true);
  u.EnterFunction();
  auto rowPointer2 = [&]() {
    VarRecord* p = u.p().Var(TypeCode::Int);
    u.p().SetArray(p, {0, 3});
    return u.Named(OperandKind::Local, p);
  };
  EXPECT_EQ(u.Op(ExprOp::PlusEq, rowPointer2(), rowPointer2()), 0);
  EXPECT_NE(u.Errors().find("only the difference of two pointers to arrays is defined (p - q)"), std::string::npos)
      << u.Errors();
}

TEST(BinaryExpression, APointerToArrayPlusAConstantScalesTheConstantInPlace) {
  BinaryBench t(true);
  t.EnterFunction();
  VarRecord* p = t.p().Var(TypeCode::Int);
  t.p().SetArray(p, {0, 3});
  ExprOperand* two = t.Int(2);
  ExprOperand* left = t.Named(OperandKind::Local, p);
  ASSERT_EQ(t.Op(ExprOp::Plus, left, two), 1) << t.Errors();
  EXPECT_EQ(Cx().Expressions->BinaryState.Slot, 30) << "byte arithmetic on the pointer";
  EXPECT_EQ(left->valueKind, OperandKind::FrameTemp) << "the pointer's value in a temporary";
  const auto* temp = reinterpret_cast<const TempVarRecord*>(left->valueWords[0]);
  EXPECT_EQ(temp->pointee, TypeCode::Byte);
}

// ---------------------------------------------------------------------------
// Initial data
// ---------------------------------------------------------------------------

TEST(BinaryExpression, IntegerConstantsIntoGlobalsAtFileScopeBecomeData) {
  struct Row {
    int64_t type;
    int64_t value;
    std::vector<uint8_t> bytes;
  };
  const Row rows[] = {
      {TypeCode::Byte, 300, {44, 0}},
      {TypeCode::Word, -1, {0xFF, 0xFF, 0}},
      {TypeCode::SDword, 0x12345678, {0x78, 0x56, 0x34, 0x12, 0}},
      {TypeCode::Int, -2, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Row& row : rows) {
    BinaryBench t(true);
    t.b.ReserveData(32);
    VarRecord* g = t.Global(row.type, 8);
    ExprOperand* left = t.Named(OperandKind::Global, g);
    ExprOperand* right = t.Int(row.value);
    t.Statement(left, right);
    ASSERT_EQ(t.Op(ExprOp::Eq, left, right), 1) << t.Errors();
    for (size_t i = 0; i < row.bytes.size(); ++i) EXPECT_EQ(t.Data(8 + i), row.bytes[i]) << row.type << " " << i;
    EXPECT_EQ(t.c()->CodeSize, 0u) << "no code";
    EXPECT_EQ(right->valueKind, OperandKind::Global);
    EXPECT_EQ(right->valueWords[0], reinterpret_cast<uint64_t>(g));
  }
  // Inside a function the same statement is an ordinary assignment.
  BinaryBench t(true);
  t.b.ReserveData(16);
  t.EnterFunction();
  VarRecord* g = t.Global(TypeCode::Byte, 8);
  ExprOperand* left = t.Named(OperandKind::Global, g);
  ExprOperand* right = t.Int(300);
  t.Statement(left, right);
  ASSERT_EQ(t.Op(ExprOp::Eq, left, right), 1) << t.Errors();
  EXPECT_EQ(t.Data(8), 0);
  EXPECT_EQ(Cx().Expressions->BinaryState.Slot, 38);
}

TEST(BinaryExpression, AGlobalBeyondTheDataImageGrowsItFirst) {
  BinaryBench t(true);
  VarRecord* g = t.Global(TypeCode::Dword, 40);
  ExprOperand* left = t.Named(OperandKind::Global, g);
  ExprOperand* right = t.Int(7);
  t.Statement(left, right);
  ASSERT_EQ(t.Op(ExprOp::Eq, left, right), 1) << t.Errors();
  ASSERT_GE(t.c()->DataSize, 44u);
  EXPECT_EQ(t.Data(40), 7);
  EXPECT_EQ(t.Data(39), 0);
}

VarRecord* ByteArray(RecordPool& p, int64_t storage, int64_t size, int64_t offset) {
  VarRecord* v = p.Var(TypeCode::Byte, storage);
  p.SetArray(v, {size});
  v->offset = offset;
  return v;
}

TEST(BinaryExpression, AStringIntoAGlobalByteArrayFillsItWithoutCode) {
  BinaryBench t(true);
  t.b.ReserveData(16);
  std::memset(t.c()->DataBuf, 0x55, 16);
  VarRecord* buf = ByteArray(t.p(), Storage::Global, 4, 4);
  ExprOperand* left = t.Named(OperandKind::Global, buf);
  ExprOperand* right = t.Text("abcd");
  t.Statement(left, right);
  ASSERT_EQ(t.Op(ExprOp::Eq, left, right), 1) << t.Errors();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.c()->DataBuf + 4), 4), "abcd");
  EXPECT_EQ(t.Data(8), 0x55) << "no closing zero beyond a text that fills the array";
  EXPECT_EQ(t.c()->CodeSize, 0u);

  BinaryBench u(true);
  u.b.ReserveData(16);
  VarRecord* small = ByteArray(u.p(), Storage::Global, 4, 4);
  ExprOperand* l2 = u.Named(OperandKind::Global, small);
  ExprOperand* r2 = u.Text("abcde");
  u.Statement(l2, r2);
  EXPECT_EQ(u.Op(ExprOp::Eq, l2, r2), 0);
  EXPECT_NE(u.Errors().find("Too many initializers"), std::string::npos) << u.Errors();
  EXPECT_EQ(u.Data(4), 0) << "nothing written";
}

TEST(BinaryExpression, AStringIntoALocalByteArrayIsCopiedEachTimeTheStatementRuns) {
  BinaryBench t(true);
  t.EnterFunction();
  t.b.ReserveData(3);  // the copy's block starts at the next multiple of 8
  VarRecord* buf = ByteArray(t.p(), Storage::Local, 8, -16);
  ExprOperand* left = t.Named(OperandKind::Local, buf);
  ExprOperand* right = t.Text("abc");
  t.Statement(left, right);
  ASSERT_EQ(t.Op(ExprOp::Eq, left, right), 1) << t.Errors();
  ASSERT_EQ(t.c()->DataSize, 16u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.c()->DataBuf + 8), 8), std::string("abc\0\0\0\0\0", 8));
  X64Runner r;
  ASSERT_TRUE(r.Load({}, t.c()->CodeBuf, t.c()->CodeSize, t.c()->DataBuf, t.c()->DataSize));
  r.Relocate(t.c());
  uint8_t frame[64];
  std::memset(frame, 0x77, sizeof frame);
  (void)r.Run(0, reinterpret_cast<uint64_t>(frame + 32));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(frame + 16), 8), std::string("abc\0\0\0\0\0", 8));
  EXPECT_EQ(frame[15], 0x77);
  EXPECT_EQ(frame[24], 0x77);
}

TEST(BinaryExpression, OnArm64TheLocalCopyIsUnrolledAndLimited) {
  BinaryBench t(true, Target::Arm64);
  t.EnterFunction();
  VarRecord* buf = ByteArray(t.p(), Storage::Local, 8, 16);
  ExprOperand* left = t.Named(OperandKind::Local, buf);
  ExprOperand* right = t.Text("abc");
  t.Statement(left, right);
  ASSERT_EQ(t.Op(ExprOp::Eq, left, right), 1) << t.Errors();
  std::vector<uint32_t> words;
  for (uint64_t i = 0; i + 4 <= t.c()->CodeSize; i += 4) words.push_back(Word(t.c()->CodeBuf + i));
  ASSERT_GE(words.size(), 4u);
  EXPECT_EQ(words[words.size() - 2], 0xF9400009u) << "ldr x9, [x0]";
  EXPECT_EQ(words[words.size() - 1], 0xF9000229u) << "str x9, [x17]";

  BinaryBench u(true, Target::Arm64);
  u.EnterFunction();
  VarRecord* big = ByteArray(u.p(), Storage::Local, 0x8000, 16);
  ExprOperand* l2 = u.Named(OperandKind::Local, big);
  ExprOperand* r2 = u.Text("x");
  u.Statement(l2, r2);
  EXPECT_EQ(u.Op(ExprOp::Eq, l2, r2), 0);
  EXPECT_NE(u.Errors().find("a local initializer of 32 KB or more is not supported natively on ARM64"),
            std::string::npos);
}

// ---------------------------------------------------------------------------
// Initializer lists
// ---------------------------------------------------------------------------

TEST(BinaryExpression, AListIntoAGlobalArrayIsDataAndMayNotOverflowIt) {
  BinaryBench t(true);
  t.b.ReserveData(24);
  VarRecord* a = t.Global(TypeCode::Int, 8);
  t.p().SetArray(a, {2});
  ExprOperand* left = t.Named(OperandKind::Global, a);
  ExprOperand* list = t.ListMark();
  t.Statement(left, list, {t.Int(1), t.Int(2)});
  ASSERT_EQ(t.Op(ExprOp::Eq, left, list), 1) << t.Errors();
  EXPECT_EQ(t.Data(8), 1);
  EXPECT_EQ(t.Data(16), 2);
  EXPECT_EQ(t.c()->CodeSize, 0u);

  BinaryBench u(true);
  u.b.ReserveData(24);
  VarRecord* b = u.Global(TypeCode::Int, 8);
  u.p().SetArray(b, {2});
  ExprOperand* l2 = u.Named(OperandKind::Global, b);
  ExprOperand* list2 = u.ListMark();
  u.Statement(l2, list2, {u.Int(1), u.Int(2), u.Int(3)});
  EXPECT_EQ(u.Op(ExprOp::Eq, l2, list2), 0);
  EXPECT_NE(u.Errors().find("Too many initializers"), std::string::npos) << u.Errors();
}

// A global pointer to a C type of one level.
VarRecord* IntPointer(BinaryBench& t, int64_t pointee, int64_t offset) {
  VarRecord* p = t.Global(TypeCode::Pointer, offset);
  p->level = 1;
  p->pointee = pointee;
  return p;
}

TEST(BinaryExpression, AListIntoAnIntegerPointerIsAZeroEndedBlockWhoseAddressItReceives) {
  struct Row {
    int64_t pointee;
    std::vector<int64_t> numbers;
    const char* text;  // a string element after the numbers, or null
    std::vector<uint8_t> block;
  };
  const Row rows[] = {
      {TypeCode::Word, {2, 65537}, nullptr, {2, 0, 1, 0, 0}},
      {TypeCode::Byte, {300}, "xyz", {0x2C, 'x', 0}},
      {TypeCode::SDword, {}, nullptr, {0}},
  };
  for (const Row& row : rows) {
    BinaryBench t(true);
    t.EnterFunction();
    t.b.ReserveData(16);
    std::memset(t.c()->DataBuf, 0xEE, 16);
    const uint64_t blockAt = t.c()->DataSize;
    VarRecord* p = t.p().Var(TypeCode::Pointer, Storage::Local);
    p->level = 1;
    p->pointee = row.pointee;
    p->offset = 8;
    ExprOperand* left = t.Named(OperandKind::Local, p);
    ExprOperand* list = t.ListMark();
    std::vector<ExprOperand*> elements;
    for (int64_t n : row.numbers) elements.push_back(t.Int(n));
    if (row.text != nullptr) elements.push_back(t.Text(row.text));
    t.Statement(left, list, elements);
    ASSERT_EQ(t.Op(ExprOp::Eq, left, list), 1) << t.Errors();
    ASSERT_EQ(t.c()->DataSize, blockAt + row.block.size());
    for (size_t i = 0; i < row.block.size(); ++i) EXPECT_EQ(t.Data(blockAt + i), row.block[i]) << i;
    X64Runner r;
    ASSERT_TRUE(r.Load({}, t.c()->CodeBuf, t.c()->CodeSize, t.c()->DataBuf, t.c()->DataSize));
    r.Relocate(t.c());
    uint64_t frame[4] = {};
    (void)r.Run(0, reinterpret_cast<uint64_t>(frame));
    EXPECT_EQ(frame[1], reinterpret_cast<uint64_t>(r.DataBase() + blockAt)) << "the pointer holds the block";
  }
}

TEST(BinaryExpression, AListIntoAnIntegerPointerInTheDefaultFormReachesTheBlockFromTheDataBase) {
  BinaryBench t(false);
  t.b.ReserveData(8);
  VarRecord* p = IntPointer(t, TypeCode::Byte, 0);
  ExprOperand* left = t.Named(OperandKind::Global, p);
  ExprOperand* list = t.ListMark();
  t.Statement(left, list, {t.Int(1)});
  ASSERT_EQ(t.Op(ExprOp::Eq, left, list), 1) << t.Errors();
  const std::string hex = Hex(t.c()->CodeBuf, t.c()->CodeSize);
  EXPECT_NE(hex.find("49 8B 8D F8 01 00 00 4C 8D B9 08 00 00 00 4C 89 38"), std::string::npos) << hex;
  EXPECT_EQ(GetRelocCount(t.c()), 0u) << "the block's offset is not a RIP displacement";
}

TEST(BinaryExpression, AThirtyTwoBitFloatOnTheLeftIsWidenedIntoADoubleTemporary) {
  for (Target target : {Target::X64, Target::Arm64}) {
    BinaryBench t(true, target);
    t.EnterFunction();
    // On x86-64 the float is a local, first taken into a float temporary
    // of its own and then widened. The ARM64 lowering of the generators'
    // requests does not encode that store yet, so there the float is a
    // temporary already and only the widening is emitted.
    ExprOperand* left = nullptr;
    if (target == Target::X64) {
      VarRecord* f = t.p().Var(TypeCode::CFloat);
      f->offset = 16;
      left = t.Named(OperandKind::Local, f);
    } else {
      left = t.Temp(TypeCode::CFloat);
    }
    const uint64_t floatTemp = left->valueWords[0];
    ASSERT_EQ(t.Op(ExprOp::Plus, left, t.Temp(TypeCode::CDouble)), 1) << t.Errors();
    if (target == Target::Arm64) {
      EXPECT_NE(left->valueWords[0], floatTemp) << "a new double temporary";
    }
    EXPECT_EQ(Cx().Expressions->BinaryState.Slot, 28) << "PlusEq FLOAT";
    EXPECT_EQ(left->valueKind, OperandKind::FrameTemp);
    EXPECT_EQ(reinterpret_cast<const TempVarRecord*>(left->valueWords[0])->allocType, TypeCode::CDouble);
    if (target == Target::X64) {
      const std::string hex = Hex(t.c()->CodeBuf, t.c()->CodeSize);
      const size_t load = hex.find("D9 00");  // fld dword [rax]
      const size_t pushed = hex.find("50 D9 04 24 58");  // push rax; fld dword [rsp]; pop rax
      const size_t store = hex.rfind("DD 18");  // fstp qword [rax]
      EXPECT_TRUE(load != std::string::npos || pushed != std::string::npos) << hex;
      EXPECT_NE(store, std::string::npos) << hex;
      // The addition follows the widening and stores into the new double.
      const size_t add = hex.find("F2 0F 58", store);  // addsd
      EXPECT_NE(add, std::string::npos) << "the addition follows the widening: " << hex;
      EXPECT_EQ(hex.rfind("F2 0F 11 00") + 11, hex.size()) << "movsd [rax], xmm0 ends it: " << hex;
    } else {
      std::vector<uint32_t> w;
      for (uint64_t i = 0; i + 4 <= t.c()->CodeSize; i += 4) w.push_back(Word(t.c()->CodeBuf + i));
      ASSERT_GE(w.size(), 3u);
      bool widened = false;
      for (size_t i = 0; i + 1 < w.size(); ++i) {
        widened |= (w[i] == 0xBD400000 || w[i] == 0x1E270000) && w[i + 1] == 0x1E22C000;
      }
      EXPECT_TRUE(widened);
      EXPECT_EQ(w.back(), 0xFD000000u) << "str d0, [x0]";
    }
  }
}

TEST(BinaryExpression, OnArm64AListIntoAnIntegerPointerLoadsTheDataBaseFromTheContext) {
  BinaryBench t(false, Target::Arm64);
  t.b.ReserveData(8);
  VarRecord* p = IntPointer(t, TypeCode::Byte, 0);
  ExprOperand* left = t.Named(OperandKind::Global, p);
  ExprOperand* list = t.ListMark();
  t.Statement(left, list, {t.Int(1)});
  ASSERT_EQ(t.Op(ExprOp::Eq, left, list), 1) << t.Errors();
  std::vector<uint32_t> w;
  for (uint64_t i = 0; i + 4 <= t.c()->CodeSize; i += 4) w.push_back(Word(t.c()->CodeBuf + i));
  ASSERT_GE(w.size(), 3u);
  EXPECT_NE(std::find(w.begin(), w.end(), 0xF940FEA1u), w.end()) << "ldr x1, [x21, #504]";
  EXPECT_EQ(w.back(), 0xF9000017u) << "str x23, [x0]";
}

TEST(BinaryExpression, ListsOfWideOrFloatingElementsAreRefused) {
  for (int row = 0; row < 2; ++row) {
    BinaryBench t(true);
    t.b.ReserveData(8);
    VarRecord* p = IntPointer(t, row == 0 ? TypeCode::Qword : TypeCode::Byte, 0);
    ExprOperand* left = t.Named(OperandKind::Global, p);
    ExprOperand* list = t.ListMark();
    t.Statement(left, list, {row == 0 ? t.Int(1) : t.Float(1.5)});
    const uint64_t before = t.c()->DataSize;
    EXPECT_EQ(t.Op(ExprOp::Eq, left, list), 0);
    EXPECT_NE(t.Errors().find("Incorrect operand type"), std::string::npos) << t.Errors();
    EXPECT_EQ(t.c()->DataSize, before) << "nothing placed";
  }
}

TEST(BinaryExpression, AListIntoAnArrayOfPointersBuildsATableOfAddresses) {
  // Inside a function, so that the array is not written in place.
  BinaryBench t(true);
  t.EnterFunction();
  t.b.ReserveData(8);
  VarRecord* a = t.Global(TypeCode::Byte, 0);
  a->level = 1;
  t.p().SetArray(a, {2});
  ExprOperand* left = t.Named(OperandKind::Global, a);
  ExprOperand* list = t.ListMark();
  t.Statement(left, list, {t.Text("ab"), t.Int(5)});
  ASSERT_EQ(t.Op(ExprOp::Eq, left, list), 1) << t.Errors();
  EXPECT_EQ(a->dims, 0);
  EXPECT_EQ(a->level, 2);
  const uint64_t table = 8;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.c()->DataBuf + table + 16), 3), std::string("ab\0", 3));
  uint64_t entry = 0;
  std::memcpy(&entry, t.c()->DataBuf + table + 8, 8);
  EXPECT_EQ(entry, 5u);
  // The text's address into entry 0, then the table's into the variable.
  const std::string listing = X64Listing(t.c()->CodeBuf, t.c()->CodeSize);
  if (!listing.empty()) {
    const size_t entryStore = listing.find("mov qword ptr [rcx], rax");
    const size_t varStore = listing.find("mov qword ptr [rax], rcx");
    EXPECT_NE(entryStore, std::string::npos) << listing;
    EXPECT_NE(varStore, std::string::npos) << listing;
    EXPECT_LT(entryStore, varStore) << listing;
  }
  EXPECT_EQ(GetRelocCount(t.c()), 4u) << "text, entry, variable and table addresses";
}

TEST(BinaryExpression, AListIntoAStructPointerPlacesEachTextOnce) {
  BinaryBench t(true);
  t.b.ReserveData(8);
  VarRecord* p = t.Global(TypeCode::Pointer, 0);
  p->level = 1;
  p->pointee = TypeCode::StructType;
  int64_t tables[2] = {};
  for (int i = 0; i < 2; ++i) {
    ExprOperand* left = t.Named(OperandKind::Global, p);
    ExprOperand* list = t.ListMark();
    t.Statement(left, list, {t.Int(7), t.Text(i == 0 ? "name" : "name")});
    tables[i] = static_cast<int64_t>(t.c()->DataSize);
    ASSERT_EQ(t.Op(ExprOp::Eq, left, list), 1) << t.Errors();
  }
  const uint64_t end = t.c()->DataSize;
  EXPECT_EQ(end, static_cast<uint64_t>(tables[1]) + 16) << "the second list placed no text";
  int64_t first = 0;
  int64_t second = 0;
  std::memcpy(&first, t.c()->DataBuf + tables[0] + 8, 8);
  std::memcpy(&second, t.c()->DataBuf + tables[1] + 8, 8);
  EXPECT_EQ(first, 16);
  EXPECT_EQ(second, tables[0] + 16 - tables[1]) << "negative: the pooled text lies before the table";
  EXPECT_LT(second, 0);
  // A longer text that starts with the pooled one is a text of its own.
  ExprOperand* left = t.Named(OperandKind::Global, p);
  ExprOperand* list = t.ListMark();
  t.Statement(left, list, {t.Text("names")});
  ASSERT_EQ(t.Op(ExprOp::Eq, left, list), 1) << t.Errors();
  EXPECT_EQ(t.c()->DataSize, end + 8 + 6);
}

// ---------------------------------------------------------------------------
// Chained assignment and pointer differences
// ---------------------------------------------------------------------------

TEST(BinaryExpression, AChainedElementAssignmentKeepsItsTemporaryForTheOuterOne) {
  // x = a[i] = v: the inner assignment releases the temporary that holds
  // v; the outer one still reads it, so it is taken back off the cache.
  BinaryBench t(false);
  t.EnterFunction();
  VarRecord* a = t.Global(TypeCode::Int);
  t.p().SetArray(a, {4});
  ExprOperand* element = t.Named(OperandKind::Global, a);
  ExprOperand sub = IntSubscript(1);
  element->IdxCnt = 1;
  element->Idx = static_cast<ExprOperand*>(AllocSFill(sizeof(ExprOperand), 0));
  std::memcpy(element->Idx, &sub, sizeof sub);
  TempVarRecord* temp = GetLocalTemp(t.c(), TypeCode::Int);
  ASSERT_NE(temp, nullptr);
  ExprOperand* right = t.Named(OperandKind::FrameTemp, temp);
  Ex().ChainedAssign = 1;
  ASSERT_EQ(t.Op(ExprOp::Eq, element, right), 1) << t.Errors();
  EXPECT_EQ(Ex().ChainedAssign, 0u);
  EXPECT_EQ(right->valueKind, OperandKind::FrameTemp);
  EXPECT_EQ(right->valueWords[0], reinterpret_cast<uint64_t>(temp));
  EXPECT_EQ(right->IdxCnt, 0u);
  EXPECT_EQ(temp->inUse, 1);
  EXPECT_NE(*TempCacheHead(t.c(), true, TypeCode::Int), temp) << "no other expression receives it";
  EXPECT_NE(GetLocalTemp(t.c(), TypeCode::Int), temp);
  ReleaseOperandSubscripts(element);
  ReleaseOperandSubscripts(right);
}

TEST(BinaryExpression, ANativePointerDifferenceIsDividedByTheElementSize) {
  struct Row {
    int64_t pointee;
    int64_t lastSlot;  // 14: the division (DivEq INT); 22: the subtraction alone
  };
  const Row rows[] = {{TypeCode::Int, 14}, {TypeCode::SDword, 14}, {TypeCode::Byte, 22}};
  for (const Row& row : rows) {
    BinaryBench t(true);
    t.EnterFunction();
    auto pointer = [&]() {
      TempVarRecord* r = t.p().Temp(TypeCode::Pointer, 1, row.pointee);
      r->isFrameTemp = 1;
      return t.Named(OperandKind::FrameTemp, r);
    };
    ExprOperand* p = pointer();
    ExprOperand* q = pointer();
    ASSERT_EQ(t.Op(ExprOp::Minus, p, q), 1) << t.Errors();
    EXPECT_EQ(Cx().Expressions->BinaryState.Slot, row.lastSlot) << row.pointee;
    EXPECT_EQ(q->valueWords[0], p->valueWords[0]) << "the result is the left temporary";
    const auto* result = reinterpret_cast<const TempVarRecord*>(q->valueWords[0]);
    if (row.lastSlot == 14) {
      EXPECT_EQ(result->type, TypeCode::Int) << "a count of elements, not a pointer";
      EXPECT_EQ(result->level, 0);
    }
  }
}

TEST(BinaryExpression, ParsedNativeInitialValuesAtFileScopeAreDataWithoutCode) {
  auto compile = [](const char* source, std::vector<uint8_t>* data, std::vector<VarRecord>* vars) {
    ModuleFixture m(Target::X64, true);
    EXPECT_EQ(m.f.Parse(source), 1);
    EXPECT_EQ(CompileLL(m.c()), 1);
    // As the driver does: the item chain left on the last statement compiled
    // belongs to its node, which the release frees.
    m.c()->firstNode = m.c()->lastNode = nullptr;
    EXPECT_EQ(m.AllErrors(), "") << source;
    data->assign(m.c()->DataBuf, m.c()->DataBuf + m.c()->DataSize);
    for (VarRecord* v = m.c()->globalVars; v != nullptr; v = v->next) vars->push_back(*v);
    return m.c()->CodeSize;
  };
  std::vector<uint8_t> data;
  std::vector<VarRecord> vars;
  const uint64_t code = compile("BYTE g = 300; WORD w = 65535; int a[3] = {1, 2, 3};", &data, &vars);
  std::vector<uint8_t> plainData;
  std::vector<VarRecord> plainVars;
  EXPECT_EQ(code, compile("BYTE g; WORD w; int a[3];", &plainData, &plainVars)) << "no code for the values";
  ASSERT_EQ(vars.size(), 3u);
  for (const VarRecord& v : vars) {
    const std::string name = v.name != nullptr ? v.name : "";
    const auto at = static_cast<uint64_t>(v.offset);
    ASSERT_LT(at, data.size()) << name;
    if (name == "g") {
      EXPECT_EQ(data[at], 44);
    } else if (name == "w") {
      EXPECT_EQ(data[at], 0xFF);
      EXPECT_EQ(data[at + 1], 0xFF);
    } else if (name == "a") {
      ASSERT_LE(at + 24, data.size());
      for (uint64_t i = 0; i < 3; ++i) EXPECT_EQ(data[at + 8 * i], i + 1) << i;
    }
  }
}

}  // namespace
// An object local given an element of an object array through a plain
// subscript (default form, x86-64) reads the cell with the assignment's
// in-line form fused in: its first test is the cell's type word, its
// slot the local's at both the load and the store, and its jump past the
// assignment lands where the assignment's own in-line form jumps, past
// the call. A global on the left, a subscript that reads another cell
// and ARM64 keep the plain read.
TEST(BinaryExpression, AnObjectCellReadIntoALocalFinishesTheAssignmentItself) {
  static const uint8_t kTypeTest[] = {0x43, 0x83, 0x7C, 0xD3, 0x40, 0x0A};  // cmpl $0xa,0x40(%r11,%r10,8)
  struct Row {
    const char* what;
    bool globalLeft;
    bool cellSubscript;  // the subscript is itself an element
    bool fused;
  } rows[] = {
      {"local = cells[i]", false, false, true},
      {"global = cells[i]", true, false, false},
      {"local = cells[k[1]]", false, true, false},
  };
  for (const Row& r : rows) {
    BinaryBench t(false);
    t.EnterFunction();
    VarRecord* left = r.globalLeft ? t.Global(TypeCode::Object, 64) : t.p().Var(TypeCode::Object);
    if (!r.globalLeft) {
      left->offset = 40;
      t.c()->currentFunction->locals = left;  // one of the function's own
    }
    VarRecord* cells = t.Global(TypeCode::Object, 16);
    t.p().SetArray(cells, {4});
    VarRecord* i = t.p().Var(TypeCode::Int);
    i->offset = 8;
    VarRecord* k = t.Global(TypeCode::Int, 32);
    t.p().SetArray(k, {4});
    FuncStackSize(t.c()->currentFunction) = 96;
    ExprOperand* dest = t.Named(r.globalLeft ? OperandKind::Global : OperandKind::Local, left);
    ExprOperand* element = t.Named(OperandKind::Global, cells);
    element->IdxCnt = 1;
    element->Idx = static_cast<ExprOperand*>(AllocSFill(sizeof(ExprOperand), 0));
    if (r.cellSubscript) {
      *element->Idx = VarSubscript(OperandKind::Global, k);
      element->Idx->IdxCnt = 1;
      element->Idx->Idx = static_cast<ExprOperand*>(AllocSFill(sizeof(ExprOperand), 0));
      *element->Idx->Idx = IntSubscript(1);
    } else {
      *element->Idx = VarSubscript(OperandKind::Local, i);
    }
    ASSERT_EQ(t.Op(ExprOp::Eq, dest, element), 1) << r.what << ": " << t.Errors();
    EXPECT_EQ(t.Errors(), "") << r.what;
    const uint8_t* code = t.c()->CodeBuf;
    const uint64_t size = t.c()->CodeSize;
    const uint8_t* test = std::search(code, code + size, std::begin(kTypeTest), std::end(kTypeTest));
    ASSERT_EQ(test != code + size, r.fused) << r.what;
    EXPECT_EQ(Cx().Operands->OperandState.ObjectSlotReadPastAt, 0u) << r.what << ": taken";
    EXPECT_FALSE(Cx().Operands->OperandState.ObjectSlotReadArmed) << r.what;
    if (!r.fused) continue;
    // The fused form's load and store of the slot, 0x3D and 0xFD bytes
    // past its type test, and its jump past the assignment at 0x10A.
    const uint64_t at = static_cast<uint64_t>(test - code);
    int32_t load = 0;
    int32_t store = 0;
    std::memcpy(&load, code + at + 0x3D, 4);
    std::memcpy(&store, code + at + 0xFD, 4);
    EXPECT_EQ(load, 40) << r.what;
    EXPECT_EQ(store, 40) << r.what;
    ASSERT_EQ(code[at + 0x10A], 0xE9) << r.what;
    int32_t rel = 0;
    std::memcpy(&rel, code + at + 0x10B, 4);
    const uint64_t past = at + 0x10F + static_cast<uint64_t>(static_cast<int64_t>(rel));
    // The assignment's own in-line form ends with the same jump: both land
    // on the one place past the call.
    static const uint8_t kOwnPast[] = {0x31, 0xC0, 0xE9};  // xor %eax,%eax; jmp
    const uint8_t* own = std::search(code + at + 0x110, code + size, std::begin(kOwnPast), std::end(kOwnPast));
    ASSERT_NE(own, code + size) << r.what;
    std::memcpy(&rel, own + 3, 4);
    EXPECT_EQ(past, static_cast<uint64_t>(own + 7 - code) + static_cast<uint64_t>(static_cast<int64_t>(rel)))
        << r.what;
    EXPECT_LE(past, size) << r.what;
  }
  EXPECT_NE(kX64Target.ElementObjectReadInline, nullptr);
  EXPECT_EQ(kArm64Target.ElementObjectReadInline, nullptr) << "ARM64 keeps its words";
}

}  // namespace zav::codegen_test
