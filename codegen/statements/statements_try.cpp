// Try and catch.
//
// A try block is armed at run time through the executive's services
// (ExecServiceTable, reached through ExecFuncTable word 225): ZAV_TryArm
// pushes a try frame and answers its jump context, our own set-jump saves
// the machine state there, ZAV_TryDisarm pops the frame. A run-time error or
// a fault in the body long-jumps to the innermost armed frame with 1, so the
// set-jump returns a second time, nonzero, and the code goes to the catch
// entry. Labels, B the statement's label base:
//
//   arm; none to be had: to B + 3
//   set-jump; nonzero: to B + 1
//   body; disarm; jump to B + 2
//   B + 1: the frame word back into the thread context; disarm
//   B + 3: the catch block (when the next node is one)
//   B + 2
//
// A try stack that armed nothing has its way to the catch block pass the
// disarm by (it would pop the enclosing block's frame); past the nesting
// limit the executive does not answer none but raises an error in the
// enclosing block, so no body is skipped. Nesting past the limit inside
// one function is refused here already. A jump
// out of a try body (break, continue) disarms the frames it leaves first:
// the loops and the switch keep the try depth of their targets.
#include "codegen/statements/walk.h"
#include "codegen/code_buffer/emitters.h"
#include "codegen/statements/labels.h"
#include "codegen/statements/statements.h"
#include "codegen/target.h"

namespace zav {

namespace {

// call through the entry just loaded (rax / x0).
void CallLoaded(Requests* q, const TargetOps& t) { q->Fixed(t.CallLoadedEntry); }

// A conditional forward branch to the label: b.eq / b.ne, or je / jne
// rel32, with its jump record.
void BranchToLabel(TYantCompiler* c, const TargetOps& t, bool whenZero, uint64_t label) {
  JumpRecord* r = AddJumpRecord(c, 0, label);
  if (r != nullptr) r->IsCond = 1;
  Requests q(c);
  q.Fixed([&t, whenZero](uint8_t* out) { return t.CondJumpAimed(out, 0, 0, whenZero); });
  AppendInstr(c, q.size());
  if (r != nullptr) {
    r->PatchOff = c->CodePos - 4;
    r->EndOff = c->CodePos;
  }
}

// One disarm call: the chunk of its load, the hook and the call.
void EmitDisarmCall(TYantCompiler* c, const char* hookName) {
  Requests q(c);
  EmitServiceLoad(c, &q, kServiceTryDisarm, hookName);
  CallLoaded(&q, CodeTarget(c));
  if (q.ok()) AppendInstr(c, q.size());
}

// The body of a try or catch node: its children, or for a body written
// without braces ("try i = i + 1;") the one statement the node holds itself.
void CompileTryPart(TYantCompiler* c, StmtWalk* w, BlockNode* part) {
  if (part->firstChild != nullptr) {
    if (CompileStatements(c, part->firstChild, w->base, 1) != StmtResult::Done) c->errorSeen = 1;
  } else if (part->items != nullptr && CompileExprOf(c, part) == 0) {
    w->failed = true;
  }
}

}  // namespace

void EmitTryExitDisarms(TYantCompiler* c, int64_t targetDepth) {
  for (int64_t k = c->TryDepth; k > targetDepth; --k) EmitDisarmCall(c, "ZAV_TryDisarm");
}

void EmitGotoWithTryExits(TYantCompiler* c, const char* name) {
  const uint64_t chainStart = c->CodePos;
  EmitTryExitDisarms(c, 0);
  const uint64_t call = CodeTarget(c).disarmCallBytes;
  if (c->MeasurePass == 0 && c->CodePos - chainStart != static_cast<uint64_t>(c->TryDepth) * call) {
    c->ReportError("internal: the disarm calls of a goto have an unexpected length");
  }
  const uint64_t site = c->CodePos;
  EmitGotoPlaceholder(c);
  GotoEntry** list = InFunction(c) ? FuncGotosHead(c->currentFunction) : &c->GotoList;
  AddGotoEntry(c, list, name, site, GotoForm::Near | (c->TryDepth << kGotoTryShift));
}

int64_t CompileTryStatement(TYantCompiler* c, StmtWalk* w, BlockNode** node, int64_t b) {
  BlockNode* tryNode = *node;
  const TargetOps& t = CodeTarget(c);
  const auto catchEntry = static_cast<uint64_t>(b + 1);
  const auto end = static_cast<uint64_t>(b + 2);
  const auto catchBlock = static_cast<uint64_t>(b + 3);
  if (c->TryDepth >= static_cast<int64_t>(kMaxTryRecords)) {
    c->ReportError("More than 16 nested try blocks");
    return StmtResult::Failed;
  }

  // 1. Arm.
  Requests arm(c);
  EmitServiceLoad(c, &arm, kServiceTryArm, "ZAV_TryArm");
  CallLoaded(&arm, t);
  arm.Fixed(t.TryArmTest);
  if (!arm.ok()) return StmtResult::Failed;
  AppendInstr(c, arm.size());
  // 2. No frame to be had: straight to the catch block.
  BranchToLabel(c, t, true, catchBlock);

  // 3. Save the context.
  Requests save(c);
  save.Fixed(t.ContextSaveArgs);
  EmitServiceLoad(c, &save, kServiceSetJmp, "sigsetjmp");
  save.Fixed(t.ContextSaveCall);
  if (!save.ok()) return StmtResult::Failed;
  AppendInstr(c, save.size());
  // 4. Resumed by a long jump: to the catch entry.
  BranchToLabel(c, t, false, catchEntry);

  // 5. The body.
  const uint64_t outerBody = EnterTryBody(c);
  CompileTryPart(c, w, tryNode);
  LeaveTryBody(c, outerBody);

  // 6. and 7. Disarm, past the catch block.
  EmitDisarmCall(c, "ZAV_TryDisarm");
  EmitJumpToLabel(c, end);
  ResolveJumpsHere(c, catchEntry);

  // 8. The catch entry: the current frame back into the thread context.
  Requests entry(c);
  t.StoreFrameLink(&entry, NativeForm(c));
  EmitServiceLoad(c, &entry, kServiceTryDisarm, "ZAV_TryDisarm(catch)");
  CallLoaded(&entry, t);
  if (!entry.ok()) return StmtResult::Failed;
  AppendInstr(c, entry.size());
  ResolveJumpsHere(c, catchBlock);

  // 9. The catch block.
  BlockNode* next = tryNode->next;
  if (next != nullptr && next->kind == BlockKind::Catch) {
    *node = next;
    CompileTryPart(c, w, next);
  }
  ResolveJumpsHere(c, end);
  return 0;
}

}  // namespace zav
