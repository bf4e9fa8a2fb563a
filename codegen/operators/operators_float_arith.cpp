// The floating-point arithmetic groups: left += right (GenFloatAdd) and
// left *= right, left /= right, left -= right (GenFloatMulDivSub), on IEEE
// doubles, every load and store 64 bits wide, the result stored back into
// the left operand. No check is emitted: division by zero and overflow
// give infinities and NaNs.
//
// Two paths: on ARM64, with both operands bound (a constant's State is 0)
// and no one-shot request, four fixed words around the operand code; else
// the general path of both targets and forms, which on x86-64 computes
// with scalar SSE2 in both forms. The default form always reads the right
// operand through its address. The
// subtraction and division keep the right operand in r15 / x23 while the
// left operand is resolved, so that the result is left op right.
#include "codegen/operators/float_ops.h"
#include "codegen/compile_context.h"
#include "codegen/operands/operands_context.h"
#include "codegen/operators/operators_float.h"
#include "codegen/target.h"

#include "codegen/classes/classify.h"
namespace zav {

using namespace float_ops;

namespace {

namespace Code {
enum : int64_t { MulEq = 3, DivEq = 4, MinusEq = 5, PlusEq = 6 };
}  // namespace Code


FloatArith OperationOf(int64_t code) {
  switch (code) {
    case Code::MulEq: return FloatArith::Mul;
    case Code::DivEq: return FloatArith::Div;
    case Code::MinusEq: return FloatArith::Sub;
    default: return FloatArith::Add;
  }
}

// The target's fast path, where it has one: right value into the second
// float register, left value from its address, the operation stored at
// the left address.
int64_t FastPath(TYantCompiler* c, const TargetOps& t, int64_t code, ExprOperand* left, ExprOperand* right,
                 int64_t rightClass) {
  Seq s(c);
  s.Prepare(right, LoadMode::Value, rightClass);
  const bool value = c->Context->Operands->OperandState.ResultState == ResultReg::Value;
  s.Fixed([&](uint8_t* out) { return t.FloatRightIntoSecond(out, value); });
  s.Resolve(left);
  s.Fixed([&](uint8_t* out) { return t.FloatOperateAtResult(out, OperationOf(code)); });
  return s.Finish(left, right, true);
}

bool TakesFastPath(const TYantCompiler* c, const TargetOps& t, const ExprOperand* left, const ExprOperand* right) {
  return t.FloatOperateAtResult != nullptr && c->RightReady == 0 && c->LeftReady == 0 && OperandForm(left) != 0 &&
         OperandForm(right) != 0;
}

// Step 1 of the general path: the right operand prepared (unless it is
// ready); whether its value (1) or its address (2) is in the result
// register. The default form reads through the address.
int64_t PrepareRight(Seq& s, ExprOperand* right, int64_t rightClass) {
  TYantCompiler* c = s.c();
  if (Take(c->RightReady)) return ResultReg::Address;
  s.Prepare(right, LoadMode::Value, rightClass);
  if (!IsNativeCode(c)) return ResultReg::Address;
  return s.c()->Context->Operands->OperandState.ResultState == ResultReg::Value ? ResultReg::Value : ResultReg::Address;
}

// Step 3: the left operand's address into the result register.
void ResolveLeft(Seq& s, ExprOperand* left) {
  if (Take(s.c()->LeftReady)) {
    s.Mov(AsmReg::Rax, AsmReg::Rcx);
  } else {
    s.Resolve(left);
  }
}

}  // namespace

int64_t GenFloatAdd(TYantCompiler* c, int64_t code, ExprOperand* left, ExprOperand* right,
                    int64_t rightClass) {
  const TargetOps& t = FloatTarget(c);
  if (TakesFastPath(c, t, left, right)) return FastPath(c, t, code, left, right, rightClass);
  const bool native = IsNativeCode(c);
  Seq s(c);
  const int64_t rightForm = PrepareRight(s, right, rightClass);
  t.FloatAddRight(s, rightForm == ResultReg::Value, native);
  ResolveLeft(s, left);
  t.FloatAddLeft(s, native);
  return s.Finish(left, right, true);
}

int64_t GenFloatMulDivSub(TYantCompiler* c, int64_t code, ExprOperand* left, ExprOperand* right,
                          int64_t rightClass) {
  const TargetOps& t = FloatTarget(c);
  if (TakesFastPath(c, t, left, right)) return FastPath(c, t, code, left, right, rightClass);
  Seq s(c);
  const int64_t rightForm = PrepareRight(s, right, rightClass);
  s.Mov(AsmReg::R15, AsmReg::Rax);
  ResolveLeft(s, left);
  t.FloatOperateLeft(s, OperationOf(code), rightForm == ResultReg::Value, IsNativeCode(c));
  return s.Finish(left, right, true);
}

}  // namespace zav
