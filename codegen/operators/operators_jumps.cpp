// Jump records and labels: how statements lay out their control flow.
//
// A jump goes either to a code position that is known (a backward jump to
// a loop top) or to a label placed later. A forward jump is emitted with a
// placeholder displacement and remembered in a JumpRecord on JumpList;
// placing the label (ResolveJumpsHere) patches every pending record of that
// label to the current CodePos and drops it. A label is placed after all
// its forward jumps; a jump emitted after its label uses a code position.
// A long list is indexed by label (JumpLabelIndex), so that a chain of
// else-ifs or a switch of many cases places each label in the time of its
// own records; the records are patched in the same order either way.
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

// Takes the record off the list at *head and frees it.
[[gnu::always_inline]] inline void UnlinkRecord(JumpRecord** head, JumpRecord* r) {
  if (r->PrevJump != nullptr) {
    r->PrevJump->NextJump = r->NextJump;
  } else {
    *head = r->NextJump;
  }
  if (r->NextJump != nullptr) r->NextJump->PrevJump = r->PrevJump;
  (void)FreeS(r);  // our own block
}

// The index of the pending records by label. A list shorter than
// kIndexFrom is walked; a longer one is indexed at the next placing of a
// label, and the index goes once the list is empty. Each label's records
// stand oldest first, so the newest is at the end; an allocation refused
// drops the index and the list is walked as before.
using LabelEntry = JumpLabelIndex::Entry;
constexpr uint64_t kIndexFrom = 32;
constexpr uint64_t kFirstSlots = 64;
constexpr uint32_t kFirstRecords = 4;

JumpLabelIndex& LabelIndex(const TYantCompiler* c) { return c->Context->Operators->JumpLabels; }

uint64_t HomeSlot(const JumpLabelIndex& x, uint64_t label) {
  const uint64_t h = label * 0x9E3779B97F4A7C15ULL;
  return (h ^ (h >> 29)) & x.mask;
}

void DropIndexSlots(JumpLabelIndex& x) {
  for (uint64_t i = 0; i <= x.mask; ++i) {
    if (x.slots[i].records != nullptr) (void)FreeS(x.slots[i].records);  // our own block
  }
  (void)FreeS(x.slots);  // our own block
  x.slots = nullptr;
  x.mask = 0;
  x.used = 0;
}

inline void DropIndex(JumpLabelIndex& x) {
  if (x.slots != nullptr) DropIndexSlots(x);
}

// The slot of the label, or of the free slot where it would go.
uint64_t FindSlot(const JumpLabelIndex& x, uint64_t label) {
  uint64_t i = HomeSlot(x, label);
  while (x.slots[i].records != nullptr && x.slots[i].label != label) i = (i + 1) & x.mask;
  return i;
}

// Empties slot i and moves up the entries behind it that may stand
// nearer their home slot, so that no search stops short of its label.
void VacateSlot(JumpLabelIndex& x, uint64_t i) {
  x.slots[i].records = nullptr;
  --x.used;
  for (uint64_t j = (i + 1) & x.mask; x.slots[j].records != nullptr; j = (j + 1) & x.mask) {
    const uint64_t home = HomeSlot(x, x.slots[j].label);
    if (((j - home) & x.mask) >= ((j - i) & x.mask)) {
      x.slots[i] = x.slots[j];
      x.slots[j].records = nullptr;
      i = j;
    }
  }
}

// A table of twice the slots, every entry moved over; false when refused.
bool GrowSlots(JumpLabelIndex& x) {
  const uint64_t count = x.slots == nullptr ? kFirstSlots : 2 * (x.mask + 1);
  auto* slots = static_cast<LabelEntry*>(AllocSFill(static_cast<int64_t>(count * sizeof(LabelEntry)), 0));
  if (slots == nullptr) return false;
  LabelEntry* old = x.slots;
  const uint64_t oldCount = old == nullptr ? 0 : x.mask + 1;
  x.slots = slots;
  x.mask = count - 1;
  for (uint64_t i = 0; i < oldCount; ++i) {
    if (old[i].records != nullptr) x.slots[FindSlot(x, old[i].label)] = old[i];
  }
  if (old != nullptr) (void)FreeS(old);  // our own block
  return true;
}

// The record joins its label's records as the newest; false when refused.
bool IndexRecord(JumpLabelIndex& x, JumpRecord* r) {
  if (2 * (x.used + 1) > x.mask + 1 && !GrowSlots(x)) return false;
  LabelEntry& e = x.slots[FindSlot(x, r->Label)];
  if (e.records == nullptr) {
    auto* records = static_cast<JumpRecord**>(AllocS(kFirstRecords * sizeof(JumpRecord*)));
    if (records == nullptr) return false;
    e = {r->Label, records, 0, kFirstRecords};
    ++x.used;
  } else if (e.count == e.capacity) {
    const uint64_t capacity = 2 * static_cast<uint64_t>(e.capacity);
    auto* records = static_cast<JumpRecord**>(AllocS(static_cast<int64_t>(capacity * sizeof(JumpRecord*))));
    if (records == nullptr) return false;
    for (uint32_t k = 0; k < e.count; ++k) records[k] = e.records[k];
    (void)FreeS(e.records);  // our own block
    e.records = records;
    e.capacity = static_cast<uint32_t>(capacity);
  }
  e.records[e.count++] = r;
  return true;
}

// Indexes every record on the list, oldest first; false when refused.
bool BuildIndex(JumpLabelIndex& x, JumpRecord* head) {
  JumpRecord* oldest = head;
  while (oldest != nullptr && oldest->NextJump != nullptr) oldest = oldest->NextJump;
  if (!GrowSlots(x)) return false;
  for (JumpRecord* r = oldest; r != nullptr; r = r->PrevJump) {
    if (!IndexRecord(x, r)) return false;
  }
  return true;
}

// Takes a record of the compiler's list out of the index, off the list,
// and frees it.
void DropRecord(TYantCompiler* c, JumpRecord* r) {
  JumpLabelIndex& x = LabelIndex(c);
  if (x.slots != nullptr) {
    const uint64_t i = FindSlot(x, r->Label);
    LabelEntry& e = x.slots[i];
    uint32_t k = e.records == nullptr ? 0 : e.count;
    while (k > 0 && e.records[k - 1] != r) --k;  // mostly the newest
    if (k == 0) {
      DropIndex(x);  // a record it never saw: it no longer follows the list
    } else {
      for (; k < e.count; ++k) e.records[k - 1] = e.records[k];
      if (--e.count == 0) {
        (void)FreeS(e.records);  // our own block
        VacateSlot(x, i);
      }
    }
  }
  UnlinkRecord(&c->JumpList, r);
  if (x.pending != 0) --x.pending;
  if (x.pending == 0) DropIndex(x);
}

// Points the recorded jump at CodePos.
[[gnu::always_inline]] inline void PatchRecord(TYantCompiler* c, const JumpRecord* r) {
  const uint64_t p = c->CodePos;
  NoteJumpLanding(c, p);
  const TargetOps& t = CodeTarget(c);
  const uint64_t width = t.RecordedJumpField(r->IsShort != 0);
  if (c->CodeBuf == nullptr || r->PatchOff + width > c->CodeSize) {
    c->ReportError("internal: a jump of the statement code lies outside the module code");
    return;
  }
  const JumpPatch done = t.PatchRecordedJump(c->CodeBuf + r->PatchOff, static_cast<int64_t>(p - r->PatchOff),
                                             static_cast<int64_t>(p - r->EndOff), r->IsShort != 0);
  if (done == JumpPatch::OutOfReach) c->ReportError(kMsgBranchOutOfReach);
  if (done == JumpPatch::ShortTooFar) c->ReportError(kMsgShortJumpFar);
}

// The label's records from the index, newest first as the list holds
// them, patched and dropped.
void ResolveIndexed(TYantCompiler* c, JumpLabelIndex& x, uint64_t label) {
  const uint64_t i = FindSlot(x, label);
  if (x.slots[i].records == nullptr) return;
  JumpRecord** records = x.slots[i].records;
  const uint32_t count = x.slots[i].count;
  VacateSlot(x, i);
  for (uint32_t k = count; k > 0; --k) {
    PatchRecord(c, records[k - 1]);
    UnlinkRecord(&c->JumpList, records[k - 1]);
  }
  (void)FreeS(records);  // our own block
  x.pending = x.pending > count ? x.pending - count : 0;
  if (x.pending == 0) DropIndex(x);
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
    DropRecord(c, r);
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
  JumpLabelIndex& x = LabelIndex(c);
  ++x.pending;
  if (x.slots != nullptr && !IndexRecord(x, r)) DropIndex(x);
  return r;
}

void ResolveJumpRecords(TYantCompiler* c, JumpRecord** head, uint64_t label) {
  // The index follows the compiler's own list alone.
  JumpLabelIndex* x = head == &c->JumpList ? &LabelIndex(c) : nullptr;
  if (x != nullptr) {
    if (x->slots == nullptr && x->pending >= kIndexFrom && !BuildIndex(*x, c->JumpList)) DropIndex(*x);
    if (x->slots != nullptr) {
      ResolveIndexed(c, *x, label);
      return;
    }
  }
  for (JumpRecord* r = *head; r != nullptr;) {
    JumpRecord* next = r->NextJump;
    if (r->Label == label) {
      PatchRecord(c, r);
      UnlinkRecord(head, r);
      if (x != nullptr && x->pending != 0) --x->pending;
    }
    r = next;
  }
}

void ResolveJumpsHere(TYantCompiler* c, uint64_t label) { ResolveJumpRecords(c, &c->JumpList, label); }

void NoteJumpLanding(TYantCompiler* c, uint64_t pos) {
  uint64_t& latest = c->Context->Operators->LatestLanding;
  if (pos > latest) latest = pos;
}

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
  DropRecord(c, r);
  return true;
}

void FreeJumpRecords(TYantCompiler* c) {
  for (JumpRecord* r = c->JumpList; r != nullptr;) {
    JumpRecord* next = r->NextJump;
    (void)FreeS(r);  // our own block
    r = next;
  }
  c->JumpList = nullptr;
  JumpLabelIndex& x = LabelIndex(c);
  DropIndex(x);
  x.pending = 0;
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
