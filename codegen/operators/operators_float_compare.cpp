// The floating-point comparisons: left = (left == right) or (left !=
// right) (GenFloatEquality), left = (left op right) for >=, >, <= and <
// (GenFloatRelational). Both compare as IEEE doubles (a C float side is
// widened exactly first) and store the result as the 64-bit word 0 or 1 at
// the left operand's address; an unordered pair (a NaN on either side)
// gives 0, and 1 for !=.
//
// ARM64 compares with fcmp (the equality branches over one of two stores,
// the relational group uses cset). x86-64 uses the x87 unit in both forms:
// the right value, then the left, onto the x87 stack, the compare, the
// status word into ax, and a test of its condition bits in ah (C3 0x40,
// C2 0x04, C0 0x01) whose conditional jump picks one of two stores through
// rcx, which holds the left address.
#include "codegen/detail/float_ops.h"
#include "codegen/compile_context.h"
#include "codegen/detail/float_words.h"
#include "codegen/operators/operators_float.h"

namespace zav {

using namespace float_ops;
using namespace float_words;

namespace {

namespace Code {
enum : int64_t { MoreEq = 15, More = 17, LessEq = 18, Less = 20 };
}  // namespace Code

constexpr uint8_t kJp = 0x7A;
constexpr uint8_t kJne = 0x75;

bool IsSingle(const ExprOperand* op) { return OperandFloatType(op) == TypeCode::CFloat; }

// The right operand prepared (unless it is ready); whether its value, not
// its address, is in the result register. Only native code loads a value,
// and then the loader's state says so (a variable loaded by value, with or
// without subscripts, and a constant loaded as its value alike).
bool PrepareRight(Seq& s, ExprOperand* right, int64_t rightClass) {
  TYantCompiler* c = s.c();
  if (!Take(c->RightReady)) s.Prepare(right, LoadMode::Value, rightClass);
  return IsNativeCode(c) && Cx().OperandState.ResultState == ResultReg::Value;
}

// The right value into d1 (ARM64) or onto the x87 stack.
void LoadRight(Seq& s, bool arm, bool inRegister, bool single) {
  if (arm) {
    if (single) {
      s.Word(inRegister ? kFmovS1W0 : kLdrS1X0);
      s.Word(kFcvtD1S1);
    } else {
      s.Word(inRegister ? kFmovD1X0 : kLdrD1X0);
    }
  } else if (inRegister) {
    const uint8_t op = single ? 0xD9 : 0xDD;
    s.Bytes({0x50, op, 0x04, 0x24, 0x58});  // push rax; fld dword|qword ptr [rsp]; pop rax
  } else if (single) {
    s.Bytes({0xD9, 0x00});  // fld dword ptr [rax]
  } else {
    s.X87(OpFld, AsmReg::Rax);
  }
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

// x86-64 from the status word: test ah, mask; jcc (short) to the second
// store; the first store; jmp rel32 over the second; the second store.
void X86Select(Seq& s, uint8_t mask, uint8_t jcc, int64_t first, int64_t second) {
  TYantCompiler* c = s.c();
  s.Req({.op = OpFnstsw, .operands = 1, .reg1 = AsmReg::Rax});
  s.Bytes({0xF6, 0xC4, mask});  // test ah, mask
  const uint64_t jump = s.size();
  s.Bytes({jcc, 0x00});
  s.StoreImm(first);
  const uint64_t over = s.size();
  s.Bytes({0xE9, 0x00, 0x00, 0x00, 0x00});  // jmp rel32
  if (!s.ok()) return;
  PatchJumpTarget(c, jump, s.size());
  s.StoreImm(second);
  if (!s.ok()) return;
  StoreLe32(c->InstrBuf + over + 1, static_cast<uint32_t>(s.size() - over - 5));
}

}  // namespace

int64_t GenFloatEquality(TYantCompiler* c, ExprOperand* left, ExprOperand* right, int64_t rightClass,
                         int64_t inequality) {
  const bool arm = Arm(c);
  const int64_t equal = inequality == 0 ? 1 : 0;
  Seq s(c);
  const bool inRegister = PrepareRight(s, right, rightClass);
  LoadRight(s, arm, inRegister, IsSingle(right));
  LeftAddress(s, left, false);
  const bool leftSingle = IsSingle(left);
  if (arm) {
    if (leftSingle) {
      s.Word(kLdrS0X0);
      s.Word(kFcvtD0S0);
    } else {
      s.Word(kLdrD0X0);
    }
    s.Word(kFcmpD0D1);
    if (!s.ok()) return 0;
    const uint64_t jump = s.size();
    *s.count() += EmitCondJumpShort(c, jump, ShortJump::Jne);
    s.StoreImm(equal);
    if (!s.ok()) return 0;
    const uint64_t over = s.size();
    *s.count() += EmitCondJumpShort(c, over, ShortJump::Jmp);
    PatchJumpTarget(c, jump, s.size());
    s.StoreImm(1 - equal);
    if (!s.ok()) return 0;
    PatchJumpTarget(c, over, s.size());
  } else {
    if (leftSingle) {
      s.Bytes({0xD9, 0x00});  // fld dword ptr [rax]
    } else {
      s.X87(OpFld, AsmReg::Rax);
    }
    s.Req({.op = OpFucompp, .operands = 0});
    X86Select(s, 0x44, kJp, equal, 1 - equal);
  }
  return s.Finish(left, right, true);
}

int64_t GenFloatRelational(TYantCompiler* c, int64_t code, ExprOperand* left, ExprOperand* right,
                           int64_t rightClass) {
  const bool arm = Arm(c);
  const bool leftSingle = IsSingle(left);
  const bool rightSingle = IsSingle(right);
  Seq s(c);
  if (arm) {
    if (!Take(c->RightReady)) s.Prepare(right, LoadMode::Value, rightClass);
    const bool value = Cx().OperandState.ResultState == ResultReg::Value;
    if (rightSingle) {
      s.Word(value ? kFmovS0W0 : kLdrS0X0);
      s.Word(kFcvtD0S0);
    } else {
      s.Word(value ? kFmovD0X0 : kLdrD0X0);
    }
    LeftAddress(s, left, true);
    if (leftSingle) {
      s.Word(kLdrS1X1);
      s.Word(kFcvtD1S1);
    } else {
      s.Word(kLdrD1X1);
    }
    s.Word(kFcmpD1D0);
    uint32_t cset = kCsetGe;
    if (code == Code::Less) cset = kCsetMi;
    if (code == Code::LessEq) cset = kCsetLs;
    if (code == Code::More) cset = kCsetGt;
    s.Word(cset);
    s.Word(kStrX0X1);
    return s.Finish(left, right, true);
  }
  const bool inRegister = PrepareRight(s, right, rightClass);
  LoadRight(s, arm, inRegister, rightSingle);
  LeftAddress(s, left, true);
  // fcomp: the right value on the stack against the left value in memory.
  if (leftSingle) {
    s.Bytes({0xD8, 0x18});  // fcomp dword ptr [rax]
  } else {
    s.X87(OpFcomp, AsmReg::Rax);
  }
  uint8_t mask = 0x41;
  uint8_t jcc = kJp;
  switch (code) {
    case Code::Less: mask = 0x41; jcc = kJne; break;
    case Code::LessEq: mask = 0x01; jcc = kJne; break;
    case Code::More: mask = 0x05; jcc = kJp; break;
    default: mask = 0x41; jcc = kJp; break;  // >=
  }
  X86Select(s, mask, jcc, 1, 0);
  return s.Finish(left, right, true);
}

}  // namespace zav
