// Jump records and labels: how statements lay out their control flow.
//
// A jump goes either to a code position that is known (a backward jump to
// a loop top) or to a label placed later. A forward jump is emitted with a
// placeholder displacement and remembered in a JumpRecord on JumpList;
// placing the label (ResolveJumpsHere) patches every pending record of that
// label to the current CodePos and drops it. A label is placed after all
// its forward jumps; a jump emitted after its label uses a code position.
// Both output forms emit the same jumps; only the target differs (ARM64
// words or x86-64 bytes). While MeasurePass is 1 nothing is emitted,
// recorded or patched and CodePos stays (the goto placeholder alone still
// advances CodePos).
//
// A displacement that does not fit its field is reported and never cut: the
// branch keeps its placeholder and the compilation fails.
#include "codegen/operators/materialize.h"
#include "codegen/classes/classify.h"
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/compile_context.h"
#include "codegen/detail/requests.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/shared_layout.h"
#include "codegen/operands/operand_services.h"
#include "codegen/operands/operands.h"
#include "codegen/target.h"
#include "codegen/operators/jumps.h"
#include "codegen/operators/operators_context.h"
#include "memory/memory.h"

namespace zav {

namespace {

// False (and reported) when a branch of d bytes does not reach.
bool Reaches(TYantCompiler* c, int64_t d, bool conditional) {
  if (CodeTarget(c).BranchReaches(d, conditional)) return true;
  c->ReportError(kMsgBranchOutOfReach);
  return false;
}

// The operand kinds a jump can test at run time: a call's result, the
// variables, the temporaries and member results.
bool TestableKind(int64_t kind) {
  switch (kind) {
    case kCallResultKind:
    case OperandKind::Global:
    case OperandKind::Local:
    case OperandKind::LookupLocal:
    case OperandKind::Param:
    case OperandKind::RefParam:
    case OperandKind::External:
    case OperandKind::StaticTemp:
    case OperandKind::FrameTemp:
    case OperandKind::StaticMemberTemp:
    case OperandKind::FrameMemberTemp:
      return true;
    default:
      return false;
  }
}

// Takes the record off the list and frees it.
void DropRecord(JumpRecord** head, JumpRecord* r) {
  if (r->PrevJump != nullptr) {
    r->PrevJump->NextJump = r->NextJump;
  } else {
    *head = r->NextJump;
  }
  if (r->NextJump != nullptr) r->NextJump->PrevJump = r->PrevJump;
  (void)FreeS(r);  // our own block
}

// A conditional forward jump to the label, or none when the test failed:
// the record made before the test is taken back, so that no later
// placement of the label patches code the failed test never wrote.
int64_t CondJumpToLabel(TYantCompiler* c, ExprOperand* op, uint64_t label, int64_t sense) {
  JumpRecord* r = AddJumpRecord(c, 0, label);
  if (r != nullptr) r->IsCond = 1;
  const int64_t ok = EmitJumpOnOperand(c, op, 0, sense);
  if (r == nullptr) return ok;
  if (ok == 0) {
    DropRecord(&c->JumpList, r);
    return 0;
  }
  r->PatchOff = c->CodePos - 4;
  r->EndOff = c->CodePos;
  return ok;
}

}  // namespace

JumpRecord* AddJumpRecord(TYantCompiler* c, uint64_t tag, uint64_t label) {
  if (c->MeasurePass == 1) return nullptr;
  auto* r = static_cast<JumpRecord*>(AllocSFill(sizeof(JumpRecord), 0));
  if (r == nullptr) return nullptr;
  r->Tag = tag;
  r->Label = label;
  r->NextJump = c->JumpList;
  if (c->JumpList != nullptr) c->JumpList->PrevJump = r;
  c->JumpList = r;
  return r;
}

void ResolveJumpRecords(TYantCompiler* c, JumpRecord** head, uint64_t label) {
  const uint64_t p = c->CodePos;
  const TargetOps& t = CodeTarget(c);
  for (JumpRecord* r = *head; r != nullptr;) {
    JumpRecord* next = r->NextJump;
    if (r->Label != label) {
      r = next;
      continue;
    }
    const uint64_t width = t.RecordedJumpField(r->IsShort != 0);
    if (c->CodeBuf == nullptr || r->PatchOff + width > c->CodeSize) {
      c->ReportError("internal: a jump of the statement code lies outside the module code");
    } else {
      const JumpPatch done = t.PatchRecordedJump(c->CodeBuf + r->PatchOff, static_cast<int64_t>(p - r->PatchOff),
                                                 static_cast<int64_t>(p - r->EndOff), r->IsShort != 0);
      if (done == JumpPatch::OutOfReach) c->ReportError(kMsgBranchOutOfReach);
      if (done == JumpPatch::ShortTooFar) c->ReportError(kMsgShortJumpFar);
    }
    DropRecord(head, r);
    r = next;
  }
}

void ResolveJumpsHere(TYantCompiler* c, uint64_t label) { ResolveJumpRecords(c, &c->JumpList, label); }

bool TurnBranchBack(TYantCompiler* c, uint64_t label, uint64_t target) {
  const TargetOps& t = CodeTarget(c);
  uint64_t& whole = c->Context->Operators->WholeCompareEnd;
  const uint64_t end = whole;
  whole = 0;
  JumpRecord* r = c->JumpList;
  // The listing has shown the branch as it was written: it is left so. No
  // jump of a logical operator may still wait to land past the branch, and
  // native code keeps its jump back.
  const OperatorsContext& o = *c->Context->Operators;
  if (o.OrJumpSites.count != 0 || o.LogicalTests.PendingJumpPos != 0 || IsNativeCode(c)) return false;
  if (t.TurnBranchBack == nullptr || c->MeasurePass != 0 || c->ListingFile != 0 || c->CodeBuf == nullptr ||
      r == nullptr || r->Label != label || r->IsCond == 0 || r->IsShort != 0 || end == 0 || end != c->CodePos ||
      r->EndOff != end || c->CodeSize != end || target >= end) {
    return false;
  }
  if (!t.TurnBranchBack(c->CodeBuf + end, static_cast<int64_t>(target) - static_cast<int64_t>(end))) return false;
  DropRecord(&c->JumpList, r);
  return true;
}

void FreeJumpRecords(TYantCompiler* c) {
  for (JumpRecord* r = c->JumpList; r != nullptr;) {
    JumpRecord* next = r->NextJump;
    (void)FreeS(r);  // our own block
    r = next;
  }
  c->JumpList = nullptr;
}

void EmitJumpTo(TYantCompiler* c, uint64_t target) {
  if (c->MeasurePass == 1) return;
  const int64_t d = static_cast<int64_t>(target - c->CodePos);
  if (!Reaches(c, d, false)) return;
  AppendInstr(c, CodeTarget(c).JumpAimed(c->InstrBuf, d));
}

void EmitJumpToLabel(TYantCompiler* c, uint64_t label) {
  if (c->MeasurePass == 1) return;
  JumpRecord* r = AddJumpRecord(c, 0, label);
  // A placeholder aimed at code position 0, overwritten when the label is
  // placed (built here: its reach is not in question).
  AppendInstr(c, CodeTarget(c).JumpAimed(c->InstrBuf, -static_cast<int64_t>(c->CodePos)));
  if (r != nullptr) {
    r->PatchOff = c->CodePos - 4;
    r->EndOff = c->CodePos;
  }
}

int64_t EmitJumpOnOperand(TYantCompiler* c, ExprOperand* op, uint64_t target, int64_t sense) {
  if (c->MeasurePass == 1) return 1;
  if (op == nullptr) {
    c->ReportError(kMsgIncorrectOperandType);
    return 0;
  }
  if (OperandKindOf(op) == OperandKind::Unresolved) (void)LookupVariable(c, op);
  if (!TestableKind(OperandKindOf(op))) {
    c->ReportError(kMsgIncorrectOperandType);
    return 0;
  }
  uint64_t n = 0;
  GetIOpr(c, op, &n, 2, 0);  // a refused operand is reported there
  // The compare of the value, or of the 64-bit word it addresses, with 0.
  const int64_t viaAddress = OperandResultState(c) == 1 ? 0 : 1;
  const TargetOps& t = CodeTarget(c);
  if (!t.OperandZeroTest(c, &n, viaAddress != 0)) return 0;
  const int64_t d = target != 0 ? static_cast<int64_t>(target - (c->CodePos + n)) : 0;
  if (!Reaches(c, d, true)) return 0;
  n += t.CondJumpAimed(c->InstrBuf + n, target, c->CodePos + n, sense != 0);
  AppendInstr(c, n);
  return 1;
}

int64_t JumpIfTrue(TYantCompiler* c, ExprOperand* op, uint64_t target) {
  if (op == nullptr) return EmitJumpOnOperand(c, op, target, 0);
  if (OperandForm(op) != 0) return EmitJumpOnOperand(c, op, target, 0);
  if (OperandValue(op) != 0) EmitJumpTo(c, target);
  return 1;
}

int64_t JumpIfFalse(TYantCompiler* c, ExprOperand* op, uint64_t target) {
  if (op == nullptr) return EmitJumpOnOperand(c, op, target, 0);
  if (OperandForm(op) != 0) return EmitJumpOnOperand(c, op, target, 1);
  if (OperandValue(op) == 0) EmitJumpTo(c, target);
  return 1;
}

int64_t JumpIfFalseToLabel(TYantCompiler* c, ExprOperand* op, uint64_t label) {
  if (c->MeasurePass == 1) return 1;
  if (op == nullptr) return EmitJumpOnOperand(c, op, 0, 0);  // reported there
  if (OperandForm(op) != 0) return CondJumpToLabel(c, op, label, 1);
  if (OperandValue(op) == 0) EmitJumpToLabel(c, label);
  return 1;
}

int64_t JumpIfTrueToLabel(TYantCompiler* c, ExprOperand* op, uint64_t label) {
  if (c->MeasurePass == 1) return 1;
  if (op == nullptr) return EmitJumpOnOperand(c, op, 0, 0);  // reported there
  if (OperandForm(op) != 0) return CondJumpToLabel(c, op, label, 0);
  if (OperandValue(op) != 0) EmitJumpToLabel(c, label);
  return 1;
}

uint64_t NewStatementLabels(TYantCompiler* c, uint64_t count) {
  constexpr uint64_t kTaggedLabel = uint64_t{1} << 62;  // above every code position
  const uint64_t first = kTaggedLabel | c->LabelSeq;
  c->LabelSeq += count;
  return first;
}

void EmitGotoPlaceholder(TYantCompiler* c) {
  AppendInstr(c, CodeTarget(c).JumpPlaceholder(c->InstrBuf));  // nothing is appended while measuring; CodePos advances all the same
}

void PadCode(TYantCompiler* c, uint64_t n) {
  if (c->MeasurePass == 1) return;
  const TargetOps& t = CodeTarget(c);
  if (n >= t.minStretch) return;
  AppendInstr(c, t.PadNops(c->InstrBuf, t.minStretch - n));
}

}  // namespace zav
