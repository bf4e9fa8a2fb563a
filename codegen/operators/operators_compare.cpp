// The truth values of the generic path: the comparisons and the logical or
// of two evaluated operands, in the value form (1 or 0 stored as a 64-bit
// word at [rax] / [x0]) or, while a statement's condition is compiled, in
// the branch form (a conditional branch to the condition's false label,
// registered as a jump record that the label's placement fills).
//
// The logical or also points the jumps that the short-circuit code queued
// (Cx().OrJumpSites) at the end of its sequence, and then empties the list:
// each condition's jumps are its own, and a later || never moves them.
#include <cstring>

#include "codegen/detail/binary_ops.h"
#include "codegen/compile_context.h"
#include "codegen/emitters.h"
#include "codegen/operands/operands.h"
#include "codegen/operators/operators_binary.h"
#include "codegen/statements/statements.h"

namespace zav {

namespace {

using namespace BinOp;

struct CondCodes {
  uint32_t armFalseSigned, armFalseUnsigned, armTrueSigned, armTrueUnsigned;
  uint8_t x86FalseSigned, x86FalseUnsigned, x86TrueSigned, x86TrueUnsigned;
};

// By ExprOp: the false condition for the branch form, the true condition
// for the value form (ARM64 condition numbers; x86-64 the second byte of
// 0F 8x rel32 and the one-byte opcode of jcc rel8).
CondCodes CodesOf(int64_t op) {
  switch (op) {
    case EqEq: return {1, 1, 0, 0, 0x85, 0x85, 0x74, 0x74};
    case NotEq: return {0, 0, 1, 1, 0x84, 0x84, 0x75, 0x75};
    case Less: return {10, 2, 11, 3, 0x8D, 0x83, 0x7C, 0x72};
    case More: return {13, 9, 12, 8, 0x8E, 0x86, 0x7F, 0x77};
    case LessEq: return {12, 8, 13, 9, 0x8F, 0x87, 0x7E, 0x76};
    default: return {11, 3, 10, 2, 0x8C, 0x82, 0x7D, 0x73};  // >=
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

// The conditional branch at position p of InstrBuf made to reach position
// target (ARM64 imm19; x86-64 the rel8 after the opcode byte).
void PatchShort(BinaryGen& g, uint64_t p, uint64_t target) {
  uint8_t* at = g.c->InstrBuf + p;
  if (g.arm64) {
    const uint32_t w = LoadLe32(at);
    const uint32_t k = static_cast<uint32_t>(((target - p) & 0x1FFFFF) / 4);
    StoreLe32(at, (w & 0xFF00001F) | (k << 5));
  } else {
    at[1] = static_cast<uint8_t>(target - p - 2);
  }
}

// The unconditional branch at position q made to reach position target
// (ARM64 imm26; x86-64 the rel32 after E9).
void PatchLong(BinaryGen& g, uint64_t q, uint64_t target) {
  uint8_t* at = g.c->InstrBuf + q;
  if (g.arm64) {
    StoreLe32(at, 0x14000000 | static_cast<uint32_t>(((target - q) & 0xFFFFFFF) / 4));
  } else {
    StoreLe32(at + 1, static_cast<uint32_t>(target - q - 5));
  }
}

void PutJumpLong(BinaryGen& g) {
  if (g.arm64) {
    PutWord(g, 0x14000000);  // b
  } else {
    PutRaw(g, {0xE9, 0, 0, 0, 0});
  }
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
  if (!g.native || Cx().OrJumpSites.count == 0 || Failing(g)) return;
  if (c->MeasurePass == 0) {
    for (uint64_t k = 0; k < Cx().OrJumpSites.count; ++k) {
      const uint64_t site = Cx().OrJumpSites.sites[k];
      const uint64_t width = g.arm64 ? 4 : 5;
      if (c->CodeBuf == nullptr || site + width > c->CodeSize) {
        c->ReportError("internal: a queued jump of a logical or lies outside the module code");
        continue;
      }
      uint8_t* at = c->CodeBuf + site;
      if (g.arm64) {
        StoreLe32(at, 0x14000000 | static_cast<uint32_t>(((target - site) & 0xFFFFFFF) / 4));
      } else {
        StoreLe32(at + 1, static_cast<uint32_t>(target - site - 5));
      }
    }
  }
  c->PendingOrJump = 0;
  Cx().OrJumpSites.count = 0;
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
  if (g.arm64) {
    PutWord(g, 0x54000008);  // b.hi
  } else {
    PutRaw(g, {0x77, 0});  // ja rel8
  }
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
    if (g.arm64) {
      PutWord(g, 0x54000000);  // b.eq
    } else {
      PutRaw(g, {0x74, 0});  // je rel8
    }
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
  if (g.arm64) {
    PutWord(g, 0x54000000);  // b.eq
  } else {
    PutRaw(g, {0x0F, 0x84, 0, 0, 0, 0});  // je rel32
  }
  PatchShort(g, p1, g.len);
  RetargetOrJumps(g, c->CodePos + g.len);
  RecordBranch(g);
  c->CondMode = kCondJumped;
}

}  // namespace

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
    const uint64_t n = EmitNarrowMemCompare(c->InstrBuf + g.len, c->LeftType, c->RightType, i.r2, i.imm2,
                                            g.arm64 ? 1 : 0);
    if (n > 0) {
      g.len += n;
      compared = true;
      AsmResetOperands(c->AsmBin);
    }
  }
  if (!compared && !EmitInstr(g, OpCmp, i)) return;
  if (!compared) ShortenOperation(g);
  const bool unsign = UnsignedCompare(g);
  const CondCodes cc = CodesOf(g.op);
  const uint64_t p = g.len;
  if (branch) {
    if (g.arm64) {
      PutWord(g, 0x54000000 + (unsign ? cc.armFalseUnsigned : cc.armFalseSigned));
    } else {
      PutRaw(g, {0x0F, unsign ? cc.x86FalseUnsigned : cc.x86FalseSigned, 0, 0, 0, 0});
    }
    RecordBranch(g);
    c->CondMode = kCondJumped;
    return;
  }
  if (g.arm64) {
    PutWord(g, 0x54000000 + (unsign ? cc.armTrueUnsigned : cc.armTrueSigned));
  } else {
    PutRaw(g, {unsign ? cc.x86TrueUnsigned : cc.x86TrueSigned, 0});
  }
  StoreTruth(g, 0);
  const uint64_t q = g.len;
  PutJumpLong(g);
  PatchShort(g, p, g.len);
  StoreTruth(g, 1);
  PatchLong(g, q, g.len);
}

}  // namespace zav
