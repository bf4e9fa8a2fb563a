// The raw-code statements (labels, goto, BP and the statements of asm
// blocks), the iterator call loop and the function definition nodes of a
// body.
#include <cstddef>
#include <cstring>

#include "codegen/compile_context.h"
#include "codegen/statements/statements_context.h"
#include "codegen/detail/requests.h"
#include "codegen/statements/walk.h"
#include "codegen/code_buffer/emitters.h"
#include "codegen/functions/functions.h"
#include "codegen/inline_asm/inline_asm.h"
#include "codegen/statements/labels.h"
#include "codegen/statements/statements.h"
#include "codegen/target.h"

namespace zav {

namespace {

bool MnemonicIs(const AsmStatementNode* node, const char* name) {
  const auto* record = static_cast<const AsmMnemonic*>(node->asmInstruction);
  // An ARM condition entry (first word -1) names no mnemonic of its own.
  if (record == nullptr || *reinterpret_cast<const int64_t*>(record) == -1 || record->Name == nullptr) {
    return false;
  }
  const char* m = record->Name;
  for (; *m != 0 && *name != 0; ++m, ++name) {
    if ((*m | 0x20) != *name) return false;
  }
  return *m == 0 && *name == 0;
}

// The first operand of an x86 node is the register r13.
bool PopsR13(const AsmStatementNode* node) {
  int64_t kind = 0, reg = 0;
  std::memcpy(&kind, node->x86State + (offsetof(TAsmBinZAV, opA) - offsetof(TAsmBinZAV, bAddr67)), 8);
  std::memcpy(&reg, node->x86State + (offsetof(TAsmBinZAV, regA) - offsetof(TAsmBinZAV, bAddr67)), 8);
  return node->asmOperandCount == 1 && kind == KindReg && reg == 25;
}

// An instruction of an asm block. In native code a "leave" without
// operands is the function's return, with rax (x0) as its result; after a
// call, and after pop r13, the frame link of the thread context is
// written again.
void CompileAsmInstruction(TYantCompiler* c, AsmStatementNode* node) {
  const bool native = NativeForm(c) && InFunction(c);
  if (native && node->asmOperandCount == 0 && MnemonicIs(node, "leave")) {
    AppendInstr(c, CodeTarget(c).ResultStore(c->InstrBuf));
    (void)CompileReturnSequence(c);
    return;
  }
  if (EmitAsmStatement(c->AsmBin, node) == 0) return;
  const TargetOps& t = CodeTarget(c);
  if (native && t.asmCallsRelinkFrame && (MnemonicIs(node, "call") || (MnemonicIs(node, "pop") && PopsR13(node)))) {
    Requests q(c);
    t.StoreFrameLink(&q, true);
    if (q.ok()) AppendInstr(c, q.size());
  }
}

}  // namespace

// Labels take their places in the scope's list, a goto jumps to its label
// after the disarms of the try bodies it leaves, a breakpoint is compiled,
// and the statements of asm blocks are encoded.
int64_t CompileRawStatement(TYantCompiler* c, StmtWalk*, BlockNode* node) {
  if (node->kind == BlockKind::Breakpoint) return CompileBreakpoint(c);
  if (node->kind == BlockKind::Asm) {
    if (node->pad0[kOwnBlockMarkAt] == kOwnBlockMark && c->AsmBin != nullptr) {
      CompileAsmInstruction(c, reinterpret_cast<AsmStatementNode*>(node));
    }
    return 0;
  }
  if (node->kind == BlockKind::AsmCompanion) {
    if (node->pad0[kOwnBlockMarkAt] == kOwnBlockMark && c->AsmBin != nullptr) {
      (void)EmitAsmGetStatement(c->AsmBin, reinterpret_cast<AsmGetNode*>(node));
    }
    return 0;
  }
  if (node->items == nullptr) return 0;
  const uint64_t word = ItemRecord(node->items);
  if (node->kind == BlockKind::Label && IsRecord(reinterpret_cast<void*>(word))) {
    LabelEntry** list = InFunction(c) ? FuncLabelsHead(c->currentFunction) : &c->LabelList;
    AddLabelEntry(c, list, *reinterpret_cast<const char* const*>(word));
  } else if (node->kind == BlockKind::Goto) {
    EmitGotoWithTryExits(c, reinterpret_cast<const char*>(word));
  }
  return 0;
}

// The breakpoint statement: int3 (brk #0 on ARM64) while breakpoints are
// on, in both forms; nothing once they are switched off.
int64_t CompileBreakpoint(TYantCompiler* c) {
  if (c->Context->Statements->StatementWords.BreakpointsOff != 0) return 0;
  AppendInstr(c, CodeTarget(c).Breakpoint(c->InstrBuf));
  return 0;
}

// The iterator call loop: the call before every pass of the body, which
// ends when it gives 0; break leaves the loop, continue runs the call again
// (both reach label b, the statement's start).
int64_t CompileIteratorLoop(TYantCompiler* c, StmtWalk* w, BlockNode* node, int64_t b) {
  if (CompileExprOf(c, node) == 0) w->failed = true;
  if (JumpIfFalseToLabel(c, CurExprOf(c), static_cast<uint64_t>(b)) == 0) return StmtResult::Failed;
  ReleaseResultTemp(c, CurExprOf(c));
  LoopTargets targets(c);
  targets.SetBreak(b);
  targets.SetContinue(b, 1);
  (void)CompileStatements(c, node->firstChild, b, 1);
  targets.RestoreBreak();
  targets.RestoreContinue();
  EmitJumpTo(c, static_cast<uint64_t>(b));
  ResolveJumpsHere(c, static_cast<uint64_t>(b));
  return 0;
}

// A function definition among the statements gets no code: the module
// compile driver compiles every function's body from the function list.
int64_t CompileFunctionNode(TYantCompiler*, StmtWalk*, BlockNode*) { return 0; }

}  // namespace zav
