// The frame set-up sequence of a function whose record asks for it
// (EmitFrameSetup). Native code saves rbp, points it at the stack and
// reserves the frame. The default form saves its frame register r14,
// reserves the frame, points r14 at its start, clears it in 8-byte units
// from there and publishes r14 in the thread context's frame word. A
// function of kind 4 keeps its incoming rcx in the frame's first word and
// clears the words after it.
//
// The clear starts where it must (rdi at the first word, set here) and r14
// ends at the frame start, where every frame variable is addressed from.
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/operands/operand_forms.h"
#include "codegen/detail/requests.h"
#include "codegen/operators/operations.h"
#include "codegen/records.h"
#include "codegen/target.h"

namespace zav {

using namespace operand_forms;

namespace {

// The function kind whose first frame word keeps the incoming rcx.
constexpr int64_t kKeepsRcxKind = 4;
// The part of a kind-4 frame that the clear leaves to the function.
constexpr uint64_t kKeptBytes = 24;

// Clears rcx (x1) 8-byte words from r14 (x22) up.
void ZeroFill(TYantCompiler* c, uint64_t* count) {
  CodeTarget(c).ZeroFillFrame(c, count);
}

}  // namespace

int64_t EmitFrameSetup(TYantCompiler* c) {
  if (c->MeasurePass == 1) return 0;
  FuncRecord* f = c->currentFunction;
  const uint64_t size = f != nullptr ? static_cast<uint64_t>(FuncFrameSize(f)) : 0;
  const auto frame = static_cast<int64_t>(size);
  uint64_t count = 0;
  if (IsNativeCode(c)) {
    (void)Push(c, &count, AsmReg::Rbp);
    (void)MovReg(c, &count, AsmReg::Rbp, AsmReg::Rsp);
    if (frame > 0) (void)SubImm(c, &count, AsmReg::Rsp, frame);
  } else {
    (void)Push(c, &count, AsmReg::R14);
    (void)SubImm(c, &count, AsmReg::Rsp, frame);
    (void)MovReg(c, &count, AsmReg::R14, AsmReg::Rsp);
    (void)EmitRequest(c, &count, {.op = OpXor, .operands = 2, .reg1 = AsmReg::Rax, .reg2 = AsmReg::Rax});
    const bool keepsRcx = f != nullptr && f->kind == kKeepsRcxKind;
    if (keepsRcx) {
      (void)EmitRequest(c, &count, {.op = OpMov, .operands = 2, .reg1 = AsmReg::R14, .mem1 = 1,
                                    .reg2 = AsmReg::Rcx});
      (void)AddImm(c, &count, AsmReg::R14, 8);
      // A frame too small for the kept part clears nothing.
      (void)MovImm(c, &count, AsmReg::Rcx,
                   static_cast<int64_t>(size >= kKeptBytes ? (size - kKeptBytes) / 8 : 0));
    } else {
      (void)MovImm(c, &count, AsmReg::Rcx, static_cast<int64_t>(size / 8));
    }
    ZeroFill(c, &count);
    if (keepsRcx) (void)SubImm(c, &count, AsmReg::R14, 8);
    (void)EmitRequest(c, &count, {.op = OpMov, .operands = 2, .reg1 = AsmReg::R13, .mem1 = 1,
                                  .imm1 = kCtxFrameLink, .reg2 = AsmReg::R14});
  }
  (void)EmitCodeHere(c, c->InstrBuf, count);
  c->CodePos += count;
  return 0;
}

}  // namespace zav
