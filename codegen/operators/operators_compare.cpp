// The truth values of the generic path: the comparisons and the logical or
// of two evaluated operands, in the value form (1 or 0 stored as a 64-bit
// word at [rax] / [x0]) or, while a statement's condition is compiled, in
// the branch form (a conditional branch to the condition's false label,
// registered as a jump record that the label's placement fills). The
// branches and their patches are the target's (RelationBranch,
// AimShortBranch, JumpPlaceholder, AimJumpAt).
//
// The logical or also points the jumps that the short-circuit code queued
// (Cx().Operators->OrJumpSites) at the end of its sequence, and then empties the list:
// each condition's jumps are its own, and a later || never moves them.
#include <cstring>

#include "codegen/operators/binary_ops.h"
#include "codegen/compile_context.h"
#include "codegen/operators/operators_context.h"
#include "codegen/code_buffer/emitters.h"
#include "codegen/operands/operands.h"
#include "codegen/operators/operators_binary.h"
#include "codegen/operators/jumps.h"
#include "codegen/target.h"

namespace zav {

namespace {

using namespace BinOp;

// By ExprOp: the relation whose branch the value form takes (the branch
// form takes the negation's, to the condition's false label).
struct Relations {
  Relation whenTrue, whenFalse;
};

Relations RelationsOf(int64_t op) {
  switch (op) {
    case EqEq: return {Relation::Eq, Relation::Ne};
    case NotEq: return {Relation::Ne, Relation::Eq};
    case Less: return {Relation::Less, Relation::MoreEq};
    case More: return {Relation::More, Relation::LessEq};
    case LessEq: return {Relation::LessEq, Relation::More};
    default: return {Relation::MoreEq, Relation::Less};  // >=
  }
}

bool IsNarrowUnsigned(int64_t t) { return IsNarrowInteger(t) && !TypeFactsOf(t).isSigned; }

bool UnsignedCompare(const BinaryGen& g) {
  const TYantCompiler* c = g.c;
  if (!g.native) return c->LeftType == TypeCode::Qword || c->RightType == TypeCode::Qword;
  int64_t e1 = c->LeftType;
  int64_t e2 = c->RightType;
  bool il = false, ir = false;
  if (c->LeftIsPointer == 1) il = IsIndexedPointerOperand(g.left, &e1);
  if (c->RightIsPointer == 1) ir = IsIndexedPointerOperand(g.right, &e2);
  if (c->LeftType == TypeCode::Qword || c->RightType == TypeCode::Qword) return true;
  if ((il && e1 == TypeCode::Qword) || (ir && e2 == TypeCode::Qword)) return true;
  return (c->LeftIsPointer != 1 || il) && (c->RightIsPointer == 0 || ir) && IsNarrowUnsigned(e1) &&
         (g.rightClass == 2 || IsNarrowUnsigned(e2));
}

// A 64-bit store of 0 or 1 at [rax].
void StoreTruth(BinaryGen& g, int64_t value) {
  Instr i;
  i.n = 2;
  i.r1 = AsmReg::Rax;
  i.m1 = 1;
  i.bWP = 1;
  i.ptrSz = 32;
  i.imm2 = value;
  (void)EmitInstr(g, OpMov, i);
}

// The short branch at position p of InstrBuf made to reach position
// target.
void PatchShort(BinaryGen& g, uint64_t p, uint64_t target) {
  g.target->AimShortBranch(g.c->InstrBuf + p, static_cast<int64_t>(target - p));
}

// The unconditional jump at position q made to reach position target.
void PatchLong(BinaryGen& g, uint64_t q, uint64_t target) {
  g.target->AimJumpAt(g.c->InstrBuf + q, static_cast<int64_t>(target - q));
}

void PutJumpLong(BinaryGen& g) { g.len += g.target->JumpPlaceholder(g.c->InstrBuf + g.len); }

void PutBranch(BinaryGen& g, Relation r, bool unsign, bool far) {
  g.len += g.target->RelationBranch(g.c->InstrBuf + g.len, r, unsign, far);
}

// A jump record for the branch just written, which ends at InstrBuf + len.
void RecordBranch(BinaryGen& g) {
  TYantCompiler* c = g.c;
  if (Failing(g)) return;  // no code will be there to patch
  JumpRecord* r = AddJumpRecord(c, 0, static_cast<uint64_t>(c->CondFalseLabel));
  if (r == nullptr) return;  // the measuring pass makes none
  r->IsCond = 1;
  r->PatchOff = c->CodePos + g.len - 4;
  r->EndOff = c->CodePos + g.len;
}

// Points every queued logical-or jump at target (a module code position),
// then empties the queue.
void RetargetOrJumps(BinaryGen& g, uint64_t target) {
  TYantCompiler* c = g.c;
  if (!g.native || g.c->Context->Operators->OrJumpSites.count == 0 || Failing(g)) return;
  if (c->MeasurePass == 0) {
    for (uint64_t k = 0; k < g.c->Context->Operators->OrJumpSites.count; ++k) {
      const uint64_t site = g.c->Context->Operators->OrJumpSites.sites[k];
      const uint64_t width = g.target->jumpBytes;
      if (c->CodeBuf == nullptr || site + width > c->CodeSize) {
        c->ReportError("internal: a queued jump of a logical or lies outside the module code");
        continue;
      }
      g.target->AimJumpAt(c->CodeBuf + site, static_cast<int64_t>(target - site));
    }
  }
  c->PendingOrJump = 0;
  g.c->Context->Operators->OrJumpSites.count = 0;
}

// The 64-bit constant v into register reg (r15 / x23, rbx / x19): movz
// and three movk on ARM64, always all four; movabs on x86-64.
void LoadConstant(BinaryGen& g, int64_t reg, uint64_t v) {
  g.len += g.target->LoadConst64(g.c->InstrBuf + g.len, reg == AsmReg::Rbx, v);
}

void LogicalOr(BinaryGen& g, Instr& i) {
  TYantCompiler* c = g.c;
  if (!EmitInstr(g, OpCmp, i)) return;
  const uint64_t p1 = g.len;
  PutBranch(g, Relation::More, true, false);
  const int64_t reg = !g.native && c->PointeeType == TypeCode::Dword ? AsmReg::Rbx : AsmReg::R15;
  if (g.rightClass == 2) {
    // The constant is compared from the register in both forms: nothing
    // else put it there.
    uint64_t v = g.right->valueWords[0];
    if (c->RightType == TypeCode::Float) {
      double d;
      std::memcpy(&d, &v, 8);
      const auto f = static_cast<float>(d);
      uint32_t w;
      std::memcpy(&w, &f, 4);
      v = w;
    }
    LoadConstant(g, reg, v);
  }
  if (!EmitRegImm(g, OpCmp, reg, 0)) return;
  const uint64_t p2 = g.len;
  if (c->CondMode != kCondDirect) {
    PutBranch(g, Relation::Eq, false, false);
    PatchShort(g, p1, g.len);
    StoreTruth(g, 1);
    const uint64_t p3 = g.len;
    PutJumpLong(g);
    PatchShort(g, p2, g.len);
    StoreTruth(g, 0);
    PatchLong(g, p3, g.len);
    RetargetOrJumps(g, c->CodePos + g.len);
    return;
  }
  PutBranch(g, Relation::Eq, false, true);
  PatchShort(g, p1, g.len);
  RetargetOrJumps(g, c->CodePos + g.len);
  RecordBranch(g);
  c->CondMode = kCondJumped;
}

}  // namespace

void BranchToFalseLabel(BinaryGen& g, bool unsign) {
  TYantCompiler* c = g.c;
  const bool whole = c->CondMode == kCondDirect;
  PutBranch(g, RelationsOf(g.op).whenFalse, unsign, true);
  RecordBranch(g);
  if (whole && c->MeasurePass == 0 && !Failing(g)) c->Context->Operators->WholeCompareEnd = c->CodePos + g.len;
  c->CondMode = kCondJumped;
}

void GenCompareOrLogOr(BinaryGen& g, Instr& i) {
  TYantCompiler* c = g.c;
  if (g.op == LogOr) {
    LogicalOr(g, i);
    return;
  }
  const bool branch = c->CondMode == kCondDirect || c->CondMode == kCondJumped;
  if (g.native && g.left != nullptr && KindOf(g.left) == kCallResultKind &&
      OneOf<6, 5, 259, 260, 515, 516, 257, 258, 513, 514, 769, 4, 0xfffc>(c->LeftType)) {
    i.m1 = 0;  // the call's value itself, at full width
    i.bWP = 0;
  }
  bool compared = false;
  // An element of an array of a narrow C integer is compared as the value
  // its own bytes make, as a narrow variable is, and so is one on the
  // right, which the load left widened in rcx: a compare at the left's
  // width cut the right value to it (and took a byte of 200 for -56).
  const bool narrowElement = !g.native && g.left != nullptr && g.left->IdxCnt != 0 &&
                             IsNarrowCType(SubscriptResultType(c, g.left)) &&
                             SubscriptResultType(c, g.left) == c->LeftType;
  const bool rightElementInRcx = !g.native && g.right != nullptr && g.right->IdxCnt != 0 &&
                                 IsNarrowCType(SubscriptResultType(c, g.right)) && i.m2 == 0 &&
                                 i.r2 == AsmReg::Rcx;
  if (!g.native && (c->LeftIsPointer != 1 || narrowElement) && (c->RightIsPointer == 0 || rightElementInRcx) &&
      g.opWidth < 8 && i.m1 == 1 &&
      i.r1 == AsmReg::Rax && i.m2 == 0 && IsNarrowCType(c->LeftType) &&
      ((i.r2 == 0 && g.rightClass == 2 && c->RightType != TypeCode::String) ||
       OneOf<AsmReg::Rbx, AsmReg::R15, AsmReg::Rcx>(i.r2))) {
    const uint64_t n = EmitNarrowMemCompare(c->InstrBuf + g.len, c->LeftType, c->RightType, i.r2, i.imm2, *g.target);
    if (n > 0) {
      g.len += n;
      compared = true;
      AsmResetOperands(c->AsmBin);
    }
  }
  if (!compared && !EmitInstr(g, OpCmp, i)) return;
  if (!compared) ShortenOperation(g);
  const bool unsign = UnsignedCompare(g);
  const Relations rel = RelationsOf(g.op);
  const uint64_t p = g.len;
  if (branch) {
    if (!compared) FoldComparedSlot(g);
    BranchToFalseLabel(g, unsign);
    return;
  }
  PutBranch(g, rel.whenTrue, unsign, false);
  StoreTruth(g, 0);
  const uint64_t q = g.len;
  PutJumpLong(g);
  PatchShort(g, p, g.len);
  StoreTruth(g, 1);
  PatchLong(g, q, g.len);
}

}  // namespace zav
