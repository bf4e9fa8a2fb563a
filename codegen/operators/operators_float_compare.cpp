// The floating-point comparisons: left = (left == right) or (left !=
// right) (GenFloatEquality), left = (left op right) for >=, >, <= and <
// (GenFloatRelational). Both compare as IEEE doubles (a C float side is
// widened exactly first) and store the result as the 64-bit word 0 or 1 at
// the left operand's address; an unordered pair (a NaN on either side)
// gives 0, and 1 for !=.
//
// ARM64 compares with fcmp (the equality branches over one of two stores,
// the relational group uses cset). x86-64 uses scalar SSE2 in both forms:
// the right value held in r15 while the left is resolved, both into xmm
// registers, ucomisd, and a conditional jump over the second of two
// stores through rcx, which holds the left address.
#include "codegen/operators/float_ops.h"
#include "codegen/compile_context.h"
#include "codegen/operands/operands_context.h"
#include "codegen/operators/operators_float.h"
#include "codegen/target.h"

namespace zav {

using namespace float_ops;

namespace {

namespace Code {
enum : int64_t { MoreEq = 15, More = 17, LessEq = 18, Less = 20 };
}  // namespace Code

bool IsSingle(const ExprOperand* op) { return OperandFloatType(op) == TypeCode::CFloat; }

// The right operand prepared (unless it is ready); whether its value, not
// its address, is in the result register. Only native code loads a value,
// and then the loader's state says so (a variable loaded by value, with or
// without subscripts, and a constant loaded as its value alike).
bool PrepareRight(Seq& s, ExprOperand* right, int64_t rightClass) {
  TYantCompiler* c = s.c();
  if (!Take(c->RightReady)) s.Prepare(right, LoadMode::Value, rightClass);
  return IsNativeCode(c) && s.c()->Context->Operands->OperandState.ResultState == ResultReg::Value;
}

// The left address into the result register and rcx / x1.
void LeftAddress(Seq& s, ExprOperand* left, bool alwaysCopy) {
  if (Take(s.c()->LeftReady)) {
    s.Mov(AsmReg::Rax, AsmReg::Rcx);
    if (alwaysCopy) s.Mov(AsmReg::Rcx, AsmReg::Rax);
  } else {
    s.Resolve(left);
    s.Mov(AsmReg::Rcx, AsmReg::Rax);
  }
}

}  // namespace

int64_t GenFloatEquality(TYantCompiler* c, ExprOperand* left, ExprOperand* right, int64_t rightClass,
                         int64_t inequality) {
  const TargetOps& t = FloatTarget(c);
  const int64_t equal = inequality == 0 ? 1 : 0;
  Seq s(c);
  const bool inRegister = PrepareRight(s, right, rightClass);
  t.FloatRightHeld(s, inRegister, IsSingle(right));
  LeftAddress(s, left, false);
  if (!t.FloatEqualityValue(s, IsSingle(left), equal)) return 0;
  return s.Finish(left, right, true);
}

int64_t GenFloatRelational(TYantCompiler* c, int64_t code, ExprOperand* left, ExprOperand* right,
                           int64_t rightClass) {
  const TargetOps& t = FloatTarget(c);
  Seq s(c);
  if (!Take(c->RightReady)) s.Prepare(right, LoadMode::Value, rightClass);
  const bool value = c->Context->Operands->OperandState.ResultState == ResultReg::Value;
  t.FloatRelationRight(s, value, IsNativeCode(c), IsSingle(right));
  LeftAddress(s, left, true);
  Relation r = Relation::MoreEq;
  if (code == Code::Less) r = Relation::Less;
  if (code == Code::LessEq) r = Relation::LessEq;
  if (code == Code::More) r = Relation::More;
  t.FloatRelationLeft(s, IsSingle(left), r);
  return s.Finish(left, right, true);
}

}  // namespace zav
