// The floating-point arithmetic groups: left += right (GenFloatAdd) and
// left *= right, left /= right, left -= right (GenFloatMulDivSub), on IEEE
// doubles, every load and store 64 bits wide, the result stored back into
// the left operand. No check is emitted: division by zero and overflow
// give infinities and NaNs.
//
// Two paths: on ARM64, with both operands bound (a constant's State is 0)
// and no one-shot request, four fixed words around the operand code; else
// the general path of both targets and forms, which on x86-64 computes
// with SSE2 in native code and with the x87 unit in the default form. The
// default form always reads the right operand through its address. The
// subtraction and division keep the right operand in r15 / x23 while the
// left operand is resolved, so that the result is left op right.
#include "codegen/detail/float_ops.h"
#include "codegen/compile_context.h"
#include "codegen/detail/float_words.h"
#include "codegen/operators/operators_float.h"
#include "codegen/target.h"

namespace zav {

using namespace float_ops;
using namespace float_words;

namespace {

namespace Code {
enum : int64_t { MulEq = 3, DivEq = 4, MinusEq = 5, PlusEq = 6 };
}  // namespace Code


// The ARM64 operation and the SSE opcode byte (addsd 58, mulsd 59, subsd
// 5C, divsd 5E) and x87 operation of a code.
uint32_t ArmOperation(int64_t code) {
  switch (code) {
    case Code::MulEq: return kFmulD0;
    case Code::DivEq: return kFdivD0;
    case Code::MinusEq: return kFsubD0;
    default: return kFaddD0;
  }
}
uint8_t SseOpcode(int64_t code) {
  switch (code) {
    case Code::MulEq: return 0x59;
    case Code::DivEq: return 0x5E;
    case Code::MinusEq: return 0x5C;
    default: return 0x58;
  }
}
int64_t X87Operation(int64_t code) {
  switch (code) {
    case Code::MulEq: return OpFmul;
    case Code::DivEq: return OpFdiv;
    case Code::MinusEq: return OpFsub;
    default: return OpFadd;
  }
}

// The ARM64 fast path: right value into d1, left value into d0, d0 op d1
// stored at the left address.
int64_t ArmFastPath(TYantCompiler* c, int64_t code, ExprOperand* left, ExprOperand* right,
                    int64_t rightClass) {
  Seq s(c);
  s.Prepare(right, LoadMode::Value, rightClass);
  s.Word(Cx().OperandState.ResultState == ResultReg::Value ? kFmovD1X0 : kLdrD1X0);
  s.Resolve(left);
  s.Word(kLdrD0X0);
  s.Word(ArmOperation(code));
  s.Word(kStrD0X0);
  return s.Finish(left, right, true);
}

bool TakesArmFastPath(const TYantCompiler* c, const ExprOperand* left, const ExprOperand* right) {
  return Arm(c) && c->RightReady == 0 && c->LeftReady == 0 && OperandForm(left) != 0 &&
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
  return Cx().OperandState.ResultState == ResultReg::Value ? ResultReg::Value : ResultReg::Address;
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
  if (TakesArmFastPath(c, left, right)) return ArmFastPath(c, code, left, right, rightClass);
  const bool arm = Arm(c);
  const bool sse = !arm && IsNativeCode(c);
  Seq s(c);
  const int64_t rightForm = PrepareRight(s, right, rightClass);
  const bool value = rightForm == ResultReg::Value;
  if (arm) {
    s.Word(value ? kFmovD0X0 : kLdrD0X0);
  } else if (sse) {
    if (value) {
      s.Fixed(gen_x64::MovqXmm0FromRax);
    } else {
      s.Bytes({0xF2, 0x0F, 0x10, 0x00});  // movsd xmm0, qword ptr [rax]
    }
  } else {
    s.X87(OpFld, AsmReg::Rax);
  }
  ResolveLeft(s, left);
  if (arm) {
    s.Word(kLdrD1X0);
    s.Word(kFaddD0);
    s.Word(kStrD0X0);
  } else if (sse) {
    s.Bytes({0xF2, 0x0F, 0x58, 0x00});  // addsd xmm0, qword ptr [rax]
    s.Bytes({0xF2, 0x0F, 0x11, 0x00});  // movsd qword ptr [rax], xmm0
  } else {
    s.X87(OpFadd, AsmReg::Rax);
    s.X87(OpFstp, AsmReg::Rax);
  }
  return s.Finish(left, right, true);
}

int64_t GenFloatMulDivSub(TYantCompiler* c, int64_t code, ExprOperand* left, ExprOperand* right,
                          int64_t rightClass) {
  if (TakesArmFastPath(c, left, right)) return ArmFastPath(c, code, left, right, rightClass);
  const bool arm = Arm(c);
  const bool sse = !arm && IsNativeCode(c);
  Seq s(c);
  const int64_t rightForm = PrepareRight(s, right, rightClass);
  const bool value = rightForm == ResultReg::Value;
  s.Mov(AsmReg::R15, AsmReg::Rax);
  ResolveLeft(s, left);
  if (arm) {
    s.Word(kLdrD0X0);
    s.Word(value ? kFmovD1X23 : kLdrD1X23);
    s.Word(ArmOperation(code));
    s.Word(kStrD0X0);
  } else if (sse) {
    const uint8_t op = SseOpcode(code);
    s.Bytes({0xF2, 0x0F, 0x10, 0x00});  // movsd xmm0, qword ptr [rax]
    if (value) {
      s.Fixed(gen_x64::MovqXmm1FromR15);
      s.Bytes({0xF2, 0x0F, op, 0xC1});          // mulsd|divsd|subsd xmm0, xmm1
    } else {
      s.Fixed([op](uint8_t* out) { return gen_x64::SseOpFromR15(out, op); });
    }
    s.Bytes({0xF2, 0x0F, 0x11, 0x00});  // movsd qword ptr [rax], xmm0
  } else {
    s.X87(OpFld, AsmReg::Rax);
    s.X87(X87Operation(code), AsmReg::R15);
    s.X87(OpFstp, AsmReg::Rax);
  }
  return s.Finish(left, right, true);
}

}  // namespace zav
