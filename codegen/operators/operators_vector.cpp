// The assignment of the three-double values, colour and vector
// (GenVectorAssign): the right operand's 24 bytes copied into the left
// operand's storage, and not one byte more.
//
// The right operand's address is parked in the thread context's scratch
// word while the left operand is resolved, then the three words go across
// through r12 / x20, which is saved and restored around the copy: every
// register but the result and pointer registers is kept. The sequence goes
// through the assembler's requests, so one description serves both
// targets, and both forms (the default form then writes an external
// destination back).
#include "codegen/operators/float_ops.h"
#include "codegen/operators/operators_float.h"

namespace zav {

using namespace float_ops;

namespace {

constexpr int64_t kVectorBytes = 24;

}  // namespace

int64_t GenVectorAssign(TYantCompiler* c, ExprOperand* left, ExprOperand* right, int64_t rightClass) {
  Seq s(c);
  s.Req({.op = OpPush, .operands = 1, .reg1 = AsmReg::R12});
  // The right operand's address: its value would be only its first word,
  // so the loader is asked for the address.
  if (!Take(c->RightReady)) s.Prepare(right, LoadMode::Address, rightClass);
  s.Store(AsmReg::R13, kCtxScratch, AsmReg::Rax);
  if (Take(c->LeftReady)) {
    s.Mov(AsmReg::Rax, AsmReg::Rcx);
  } else {
    s.Resolve(left);
  }
  s.Load(AsmReg::Rcx, AsmReg::R13, kCtxScratch);
  for (int64_t offset = 0; offset < kVectorBytes; offset += 8) {
    s.Load(AsmReg::R12, AsmReg::Rcx, offset);
    s.Store(AsmReg::Rax, offset, AsmReg::R12);
  }
  s.Req({.op = OpPop, .operands = 1, .reg1 = AsmReg::R12});
  return s.Finish(left, right, true);
}

}  // namespace zav
