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
#include <cstring>

#include "codegen/code_buffer.h"
#include "codegen/detail/requests.h"
#include "codegen/detail/statements.h"
#include "codegen/target.h"
#include "codegen/statements/statements.h"
#include "memory/memory.h"

namespace zav {

namespace {

void PutWord(uint8_t* at, uint32_t w) { std::memcpy(at, &w, 4); }
uint32_t GetWord(const uint8_t* at) {
  uint32_t w;
  std::memcpy(&w, at, 4);
  return w;
}

// ARM64: false (and reported) when a branch of d bytes does not reach.
bool ArmReaches(TYantCompiler* c, int64_t d, bool conditional) {
  const int64_t reach = conditional ? gen_arm64::kImm19Reach : gen_arm64::kImm26Reach;
  if (d >= -reach && d < reach) return true;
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
  const bool arm64 = CodeIsArm64(c);
  for (JumpRecord* r = *head; r != nullptr;) {
    JumpRecord* next = r->NextJump;
    if (r->Label != label) {
      r = next;
      continue;
    }
    const uint64_t width = arm64 || r->IsShort == 0 ? 4 : 1;
    if (c->CodeBuf == nullptr || r->PatchOff + width > c->CodeSize) {
      c->ReportError("internal: a jump of the statement code lies outside the module code");
    } else if (arm64) {
      uint8_t* at = c->CodeBuf + r->PatchOff;
      const int64_t d = static_cast<int64_t>(p - r->PatchOff);
      const uint32_t w = GetWord(at);
      const bool cond = (w & 0xFF000000) == gen_arm64::kBCond;
      if (ArmReaches(c, d, cond)) {
        const uint32_t k = static_cast<uint32_t>(d >> 2);
        PutWord(at, cond ? (w & 0xFF00001F) | ((k & 0x7FFFF) << 5)
                         : gen_arm64::kB | (k & 0x3FFFFFF));
      }
    } else if (r->IsShort == 0) {
      const auto d = static_cast<uint32_t>(p - r->EndOff);
      PutWord(c->CodeBuf + r->PatchOff, d);
    } else if (p - r->EndOff <= 255) {
      c->CodeBuf[r->PatchOff] = static_cast<uint8_t>(p - r->EndOff);
    } else {
      c->ReportError(kMsgShortJumpFar);
    }
    DropRecord(head, r);
    r = next;
  }
}

void ResolveJumpsHere(TYantCompiler* c, uint64_t label) { ResolveJumpRecords(c, &c->JumpList, label); }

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
  uint64_t n = 0;
  if (CodeIsArm64(c)) {
    const int64_t d = static_cast<int64_t>(target - c->CodePos);
    if (!ArmReaches(c, d, false)) return;
    PutWord(c->InstrBuf, gen_arm64::BranchWord(d));  // b target
    n = 4;
  } else {
    n = gen_x64::JmpRel32(c->InstrBuf,
                          static_cast<int64_t>(target - (c->CodePos + gen_x64::kJmpBytes)));
  }
  AppendInstr(c, n);
}

void EmitJumpToLabel(TYantCompiler* c, uint64_t label) {
  if (c->MeasurePass == 1) return;
  JumpRecord* r = AddJumpRecord(c, 0, label);
  // A placeholder aimed at code position 0, overwritten when the label is
  // placed (built here: its reach is not in question).
  uint64_t n = 0;
  if (CodeIsArm64(c)) {
    PutWord(c->InstrBuf, gen_arm64::BranchWord(-static_cast<int64_t>(c->CodePos)));  // b 0
    n = 4;
  } else {
    n = gen_x64::JmpRel32(c->InstrBuf, -static_cast<int64_t>(c->CodePos + gen_x64::kJmpBytes));
  }
  AppendInstr(c, n);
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
  const int64_t viaAddress = OperandResultState() == 1 ? 0 : 1;
  const bool arm64 = CodeIsArm64(c);
  if (arm64) {
    n += gen_arm64::ZeroCompare(c->InstrBuf + n, viaAddress != 0);
  } else {
    Requests q(c, n);
    q.Size(64, viaAddress).Op(kAsmCmp, 2, kRegResult, viaAddress, 0, 0, 0, 0);
    if (!q.ok()) return 0;
    n = q.size();
  }
  if (arm64) {
    const int64_t d = target != 0 ? static_cast<int64_t>(target - (c->CodePos + n)) : 0;
    if (!ArmReaches(c, d, true)) return 0;
    PutWord(c->InstrBuf + n, gen_arm64::CondBranchWord(
                                 d, sense != 0 ? gen_arm64::kCondEq : gen_arm64::kCondNe));  // b.eq / b.ne
    n += 4;
  } else {
    const int64_t d =
        target != 0 ? static_cast<int64_t>(target - (c->CodePos + n + gen_x64::kJccBytes)) : 0;
    n += gen_x64::JccRel32(c->InstrBuf + n, sense == 1 ? gen_x64::kJeRel32 : gen_x64::kJneRel32, d);
  }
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
  uint64_t n = 0;
  if (CodeIsArm64(c)) {
    PutWord(c->InstrBuf, gen_arm64::kB);  // b (displacement 0)
    n = 4;
  } else {
    n = gen_x64::JmpRel32(c->InstrBuf, 0);
  }
  AppendInstr(c, n);  // nothing is appended while measuring; CodePos advances all the same
}

void PadCode(TYantCompiler* c, uint64_t n) {
  if (c->MeasurePass == 1) return;
  const bool arm64 = CodeIsArm64(c);
  const uint64_t minimum = arm64 ? kMinArmStretch : kMinX64Stretch;
  if (n >= minimum) return;
  const uint64_t pad = minimum - n;
  if (arm64) {
    for (uint64_t i = 0; i * 4 < pad; ++i) PutWord(c->InstrBuf + i * 4, gen_arm64::kNop);  // nop
  } else {
    std::memset(c->InstrBuf, gen_x64::kNop, pad);  // nop
  }
  AppendInstr(c, pad);
}

}  // namespace zav
