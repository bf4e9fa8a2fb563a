// GenBinaryOp: the chain of cases, and the generic path that every operator
// and both forms can take: the set-up (the right operand parked in the
// thread context's scratch slot, the left operand's address in the result
// register, the right value back in the pointer register), the placement
// of the instruction's operands (the destination always in memory), the
// load of the right value into its source register, the operand size and
// the native fix-ups, one instruction, and the common epilogue.
#include "codegen/operators/operators_binary.h"

#include <cstring>

#include "asm/asm.h"
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/compile_context.h"
#include "codegen/detail/relocations.h"
#include "codegen/operands/operands_context.h"
#include "codegen/operators/operators_context.h"
#include "codegen/operators/binary_ops.h"
#include "codegen/classes/layout.h"
#include "codegen/operands/operands.h"
#include "codegen/operands/operand_forms.h"
#include "codegen/operators/operations.h"
#include "codegen/target.h"
#include "platform/platform.h"

namespace zav {

bool QueueOrJumpSite(TYantCompiler* c, uint64_t site, const ExprOperand* owner) {
  c->PendingOrJump = site;
  OrJumpSiteList& q = c->Context->Operators->OrJumpSites;
  if (q.count >= kOrJumpSiteLimit) return false;
  q.sites[q.count] = site;
  q.owners[q.count++] = owner;
  return true;
}

void ResetOrJumpSites(CompileContext& cx) { cx.Operators->OrJumpSites.count = 0; }

void ResetOrJumpSites(TYantCompiler* c) {
  ResetOrJumpSites(*c->Context);
  c->PendingOrJump = 0;
}

namespace {

constexpr uint64_t kRefusalMessageBytes = 160;

}  // namespace

void RefuseInstr(BinaryGen& g, int64_t operation, int64_t operands) {
  if (!g.failed) {
    char text[kRefusalMessageBytes];
    const char* name = operation >= 1 && operation <= kAsmOpCount ? AsmOpTable[operation - 1].Mnemonic : "?";
    platform_snprintf(text, sizeof text,
                      "internal: the instruction %s (%lld operands) cannot be encoded for this target",
                      name, static_cast<long long>(operands));
    g.c->ReportError(text);
  }
  g.failed = true;
}

uint64_t SizeOfType(int64_t type) { return GetTypeSize(static_cast<uint64_t>(type) - 1); }

namespace {

// mov dst, reg, both request registers, where the target must move a
// source into a register its instruction takes.
void PutMovReg(BinaryGen& g, int64_t dst, int64_t reg) {
  g.len += g.target->MovRequestReg(g.c->InstrBuf + g.len, dst, reg);
}

}  // namespace

namespace {

// The unit just emitted at (at, pos) noted as the latest; with the one
// before it, where that ends right where this begins, it may make an int
// operation of a slot and a constant in a temporary (the target's
// FindTempSlotOperation), which is noted too. A jump pointed inside the
// pair, or at this unit, leaves it unnoted. A unit right after such an
// operation that only copies a slot and keeps clear of the operation's
// slot and temporary (a call's result kept for later) keeps it noted.
void NoteUnit(const BinaryGen& g, uint64_t at, uint64_t pos) {
  TYantCompiler* c = g.c;
  OperatorsContext& o = *c->Context->Operators;
  const auto find = g.target->FindTempSlotOperation;
  TempOperationSite& s = o.TempOperation;
  const auto beside = g.target->CopyBesideTempOperation;
  if (s.bytes != 0 && beside != nullptr && !g.native && c->MeasurePass == 0 && c->CodeBuf != nullptr &&
      s.at + s.bytes + s.copiesAfter == at && s.pos + s.bytes + s.copiesAfter == pos && c->CodeSize == at + g.len &&
      beside(c->CodeBuf + at, g.len, s.op)) {
    // A copy that leaves the operation's slot and temporary alone; it may
    // begin the next such operation too.
    s.copiesAfter += g.len;
  } else {
    s.bytes = 0;
  }
  const bool follows = o.LastUnitBytes != 0 && o.LastUnitAt + o.LastUnitBytes == at &&
                       o.LastUnitPos + o.LastUnitBytes == pos;
  if (find != nullptr && follows && !g.native && c->MeasurePass == 0 && c->CodeBuf != nullptr &&
      c->CodeSize == at + g.len && o.LatestLanding <= o.LastUnitPos) {
    TempSlotOperation op{};
    if (s.bytes == 0 && find(c->CodeBuf + o.LastUnitAt, o.LastUnitBytes, c->CodeBuf + at, g.len, &op)) {
      s = TempOperationSite{op, o.LastUnitAt, o.LastUnitPos, o.LastUnitBytes + g.len, o.LastUnitBytes, 0};
    }
  }
  o.LastUnitAt = at;
  o.LastUnitPos = pos;
  o.LastUnitBytes = c->MeasurePass == 0 ? g.len : 0;
}

}  // namespace

int64_t FinishCase(BinaryGen& g) {
  if (Failing(g)) return 0;
  const uint64_t at = g.c->CodeSize;
  const uint64_t pos = g.c->CodePos;
  (void)EmitCode(g.c, g.c->InstrBuf, g.len, __LINE__, kEmitSiteFile);
  g.c->CodePos += g.len;
  NoteUnit(g, at, pos);
  return 1;
}

bool TakeTempOperationAtEnd(TYantCompiler* c, TempOperationSite* site) {
  OperatorsContext& o = *c->Context->Operators;
  const TempOperationSite s = o.TempOperation;
  o.TempOperation.bytes = 0;
  if (s.bytes == 0 || c->MeasurePass != 0 || c->CodeBuf == nullptr) return false;
  // Still the code's end, nothing since flushed or taken back, and no jump
  // lands inside or right after it.
  const uint64_t end = s.bytes + s.copiesAfter;
  if (c->CodeSize != s.at + end || c->CodePos != s.pos + end || o.LatestLanding > s.pos) return false;
  if (NewestRelocEnd(c) > s.at) return false;
  *site = s;
  return true;
}

void ShortenOperation(BinaryGen& g) {
  TYantCompiler* c = g.c;
  if (g.native || g.failed) return;
  if (g.shortRightAt <= g.len && c->CodePos == g.shortRightCodePos) {
    g.len = g.shortRightAt + g.target->ShortenSlotCopy(c->InstrBuf + g.shortRightAt, g.len - g.shortRightAt);
  } else if (g.shortPlacedAt <= g.len && c->CodePos == g.shortPlacedCodePos) {
    g.len = g.shortPlacedAt +
            g.target->ShortenImmediateOperation(c->InstrBuf + g.shortPlacedAt, g.len - g.shortPlacedAt);
  }
  g.shortRightAt = g.shortPlacedAt = ~uint64_t{0};
}

void FoldComparedSlot(BinaryGen& g) {
  TYantCompiler* c = g.c;
  if (g.native || g.failed || !g.target->slotComparesFold) return;
  // An external variable's value is stored back after the operation, from
  // the address the operation left.
  if (g.left == nullptr || KindOf(g.left) == OperandKind::External) return;
  if (g.setUpAt > g.len || c->CodePos != g.setUpCodePos) return;
  g.len = g.setUpAt + g.target->FoldSlotCompare(c->InstrBuf + g.setUpAt, g.len - g.setUpAt);
}

namespace {

// Whether an operation's value is read by nothing after it (FoldUnusedResult's
// test of the operands and the compiler's words).
bool ResultUnused(const BinaryGen& g) {
  const TYantCompiler* c = g.c;
  // The store that makes a temporary (whose operand is rewritten to name
  // it), and a sum, difference or bitwise and, or, exclusive or made in a
  // temporary of its own: what reads the temporary next takes its address
  // itself.
  const bool tempStore = c->TempStoreAddressUnused != 0;
  const int64_t k = KindOf(g.left);
  const bool slotOperation = g.op == BinOp::Plus || g.op == BinOp::Minus || g.op == BinOp::And ||
                             g.op == BinOp::Bior || g.op == BinOp::Beor;
  const bool tempResult = slotOperation &&
                          (k == OperandKind::FrameTemp || k == OperandKind::StaticTemp) && g.left->MmbrVar == 0 &&
                          g.left->IdxCnt == 0 && g.left->MmbrIdxCnt == 0;
  if (!tempStore && !tempResult) {
    // Else the root of a statement's expression only.
    if (c->ValueUnused == 0) return false;
    if (g.left->base.prev != nullptr || g.right->base.next != nullptr) return false;
  }
  return true;
}

}  // namespace

void FoldUnusedResult(BinaryGen& g) {
  TYantCompiler* c = g.c;
  if (g.native || g.failed || !g.target->unusedResultsFold || c->CondMode != 0) return;
  // An external variable's value is stored back after the operation, from
  // the address the operation left.
  if (g.left == nullptr || g.right == nullptr || KindOf(g.left) == OperandKind::External) return;
  if (!ResultUnused(g)) return;
  if (g.setUpAt > g.len || c->CodePos != g.setUpCodePos) return;
  g.len = g.setUpAt + g.target->FoldSlotOperation(c->InstrBuf + g.setUpAt, g.len - g.setUpAt);
}

namespace {

using namespace BinOp;
constexpr int64_t kRax = AsmReg::Rax, kRcx = AsmReg::Rcx, kRbx = AsmReg::Rbx, kR12 = AsmReg::R12,
                  kR13 = AsmReg::R13, kR15 = AsmReg::R15;

bool IsShift(int64_t op) { return op == LShift || op == RShift; }
bool IsComparison(int64_t op) {
  return op == EqEq || op == NotEq || op == Less || op == More || op == LessEq || op == MoreEq;
}
bool IsVarKind(int64_t kind) { return OneOf<13, 16, 17, 18, 19, 22>(kind); }

int64_t OperatorClassOf(const TYantCompiler* c, int64_t op) {
  if (op < 0 || op >= kOperatorCodes) return 0;
  return static_cast<int64_t>(c->Context->OperatorTables->OpClassTable[op].opClass);
}

// A right operand whose member is reached through subscripts (the member's
// element, not the member itself) - except a double member indexed down to
// its elements.
bool IsSubscriptedMember(const ExprOperand* r) {
  if (!OneOf<13, 16, 17, 18, 19, 22, 33, 14, 15, 20, 21>(KindOf(r))) return false;
  if (!HasMemberWord(r) || r->MmbrIdxCnt == 0) return false;
  const VarRecord* m = MemberOf(r);
  if (m != nullptr && m->type == TypeCode::CDouble && m->level == 0) {
    const int64_t count = HasDims(m) ? m->dims : 0;
    if (static_cast<int64_t>(r->MmbrIdxCnt) >= count) return false;
  }
  return true;
}

// Native form: whether the pointer register holds the right operand's
// value itself (else its address).
bool RightValueInRcx(const BinaryGen& g, bool narrow) {
  const ExprOperand* r = g.right;
  const TYantCompiler* c = g.c;
  if (!g.native || r == nullptr) return false;
  if ((r->IdxCnt != 0 || IsSubscriptedMember(r)) && !narrow) return true;
  const bool noMember = !HasMemberWord(r);
  const int64_t kind = KindOf(r);
  if (noMember && r->IdxCnt == 0) {
    const VarRecord* v = VarOf(r);
    if (OneOf<13, 18, 19>(kind) && (v == nullptr || !HasDims(v))) return true;
    if (kind == OperandKind::FrameTemp) return true;
  }
  if (!noMember && r->IdxCnt == 0 && r->MmbrIdxCnt == 0) {
    const VarRecord* m = MemberOf(r);
    if (m != nullptr && !HasDims(m) &&
        (m->level > 0 || OneOf<6, 5, 260, 516, 259, 515, 258, 514, 257, 513, 769, 4, 10>(m->type))) {
      return true;
    }
  }
  return kind == kCallResultKind &&
         OneOf<769, 6, 5, 260, 516, 259, 515, 258, 514, 257, 513, 4>(c->LastCallType);
}

// The default form: the type of the narrow C integer (1, 2 or 4 bytes)
// that an element operand reaches through its subscripts, or 0. Such an
// array lies packed, so its element is read and written at its own width.
int64_t HighNarrowElement(const BinaryGen& g, const ExprOperand* op) {
  if (g.native || op == nullptr || op->IdxCnt == 0) return 0;
  const int64_t e = SubscriptResultType(g.c, op);
  return IsNarrowCType(e) ? e : 0;
}

// rcx := the narrow element at [rcx], widened by its type's signedness.
void PutNarrowElementLoad(BinaryGen& g, int64_t type) {
  uint8_t* out = g.c->InstrBuf + g.len;
  g.len += g.target->NarrowElementLoad(out, type);
}

// The right value into its source register; the register it ended in.
int64_t LoadRightValue(BinaryGen& g) {
  TYantCompiler* c = g.c;
  const ExprOperand* r = g.right;
  const int64_t op = g.op;
  const int64_t sourceType = c->RightType != 0 ? c->RightType : c->PointeeType;
  const bool narrow = (g.opWidth < 4 && c->PointerLevel == 0) || (c->PointerLevel == 1 && c->LeftIsPointer == 0);
  int64_t reg;
  if (g.native && op == LogOr) {
    reg = kR15;
    g.op32 = false;
  } else if (IsShift(op)) {
    reg = kRcx;
  } else if (g.opWidth == 8 && c->RightType == TypeCode::Dword) {
    reg = kRbx;
  } else if (c->PointeeType == TypeCode::Dword || c->PointeeType == TypeCode::SDword || g.opWidth < 4) {
    reg = kRbx;
  } else {
    reg = kR15;
  }
  const bool valueInRcx = RightValueInRcx(g, narrow);
  bool endsInRcx = false;
  if (narrow) {
    endsInRcx = true;
    // Native code: an element, or a scalar whose value the set-up left in
    // rcx, needs no load.
    const bool nothing = g.native && r != nullptr && RightValueInRcx(g, false);
    if (const int64_t e = HighNarrowElement(g, r); e != 0 && !nothing) {
      PutNarrowElementLoad(g, e);  // its own width and sign, not the destination's
    } else if (!nothing) {
      const uint64_t at = g.len;
      Instr i;
      i.n = 2;
      i.r1 = kRcx;
      i.r2 = kRcx;
      i.m2 = 1;
      if (g.opWidth == 2 && c->RightType == TypeCode::Byte && c->RightIsPointer == 0) {
        // A BYTE given to a 2-byte operation is read as its one byte: the
        // byte after it belongs to whatever lies beside it (a parameter).
        PutNarrowElementLoad(g, TypeCode::Byte);
      } else if (g.opWidth <= 2) {
        i.bWP = 1;
        i.ptrSz = static_cast<uint8_t>(g.opWidth == 1 ? 8 : 16);
        (void)EmitInstr(g, OpMovzx, i);
      } else {
        i.force32 = g.opWidth == 4 ? 1 : 0;  // mov ecx, [rcx] zero-extends
        (void)EmitInstr(g, OpMov, i);
      }
      if (!g.failed) {
        // The source type decides the load when it is signed, a double or
        // wider than the destination under a comparison (in both forms: a
        // narrow signed source read through its address is sign-extended
        // in native code too).
        bool reload = true;
        RightReload form = RightReload::Qword;
        const int64_t wide = OneOf<6, 5, 260, 516>(sourceType) ? 8
                             : OneOf<259, 515>(sourceType)      ? 4
                             : sourceType == 258               ? 2
                                                               : 0;
        if (sourceType == TypeCode::Char) {
          form = RightReload::SignedByte;
        } else if (sourceType == TypeCode::SWord) {
          form = RightReload::SignedWord;
        } else if (sourceType == TypeCode::Float) {
          form = RightReload::DoubleToInt;
        } else if (g.native && op == Assign && sourceType == TypeCode::CFloat && IsIntegerType(c->LeftType)) {
          // A 32-bit float stored into a narrow integer is converted
          // toward zero: its bits were stored (2.7 gave a BYTE 205).
          form = RightReload::CFloatToInt;
        } else if (IsComparison(op) && wide > g.opWidth) {
          if (wide == 8) {
            form = RightReload::Qword;
          } else if (sourceType == TypeCode::Dword) {
            form = RightReload::Dword;
          } else if (sourceType == TypeCode::SDword) {
            form = RightReload::SignedDword;
          } else {
            form = RightReload::Word;
          }
        } else {
          reload = false;
        }
        if (reload) {
          g.len = at;
          uint8_t* out = g.c->InstrBuf + g.len;
          g.len += g.target->ReloadThroughPtrReg(out, form);
        }
      }
    }
  } else if (!g.native && r != nullptr && c->RightIsPointer == 1 && r->IdxCnt != 0 &&
             static_cast<int64_t>(r->IdxCnt) >= c->PointerLevel &&
             OneOf<257, 513, 258, 514>(c->PointeeType)) {
    if (OneOf<513, 514>(c->PointeeType)) {
      // A char* or signed 16-bit element keeps its sign (c[i] + 0 of a
      // -7 gave 249).
      PutNarrowElementLoad(g, c->PointeeType);
    } else {
      Instr i;
      i.n = 2;
      i.r1 = kRcx;
      i.r2 = kRcx;
      i.m2 = 1;
      i.bWP = 1;
      i.ptrSz = static_cast<uint8_t>(8 * SizeOfType(c->PointeeType));
      (void)EmitInstr(g, OpMovzx, i);
    }
    endsInRcx = true;
  } else if (const int64_t e = HighNarrowElement(g, r); e != 0) {
    PutNarrowElementLoad(g, e);
    endsInRcx = true;
  } else {
    const uint64_t at = g.len;
    Instr i;
    i.n = 2;
    i.r1 = reg;
    i.r2 = kRcx;
    i.m2 = valueInRcx ? 0 : 1;
    i.force32 = g.op32 ? 1 : 0;
    // A 32-bit source read through its address takes its own 4 bytes only,
    // in both forms: an unsigned one zero-extended by the 32-bit load, a
    // signed one sign-extended below.
    const bool wideOp = g.opWidth >= 4 && !g.op32 && c->RightIsPointer == 0 && i.m2 == 1;
    if (wideOp && sourceType == TypeCode::Dword) i.force32 = 1;
    // A double given to a 4- or 8-byte C integer is converted toward zero,
    // as it is for a narrower one, not copied bit for bit (3.5 gave a DWORD
    // 0 and a QWORD the double's bits).
    const bool doubleIn = !g.native && op == Assign && sourceType == TypeCode::Float &&
                          c->RightIsPointer == 0 && i.m2 == 1 && IsIntegerType(c->LeftType) &&
                          (reg == kRbx || reg == kR15);
    // So is a 32-bit float given to a wider integer in native code (its
    // bits were copied with the 4 bytes after it: 2.7 gave 1076677837).
    const bool singleIn = g.native && op == Assign && sourceType == TypeCode::CFloat && c->RightIsPointer == 0 &&
                          i.m2 == 1 && IsIntegerType(c->LeftType) && (reg == kRbx || reg == kR15);
    // A BYTE or WORD source read through its address for a 4- or 8-byte
    // operation is read at its own width and widened by its sign: the
    // bytes after it belong to whatever lies beside it (a parameter, a
    // packed local).
    const bool narrowIn = i.m2 == 1 && c->RightIsPointer == 0 && c->LeftIsPointer == 0 && c->PointerLevel == 0 &&
                          OneOf<257, 258, 513, 514>(c->RightType) && !doubleIn && !singleIn;
    if (doubleIn || singleIn) {
      uint8_t* out = g.c->InstrBuf + g.len;
      g.len += g.target->DoubleToIntThroughPtrReg(out, reg == kRbx, singleIn,
                                                  singleIn && c->LeftType == TypeCode::Qword);
    } else if (narrowIn) {
      PutNarrowElementLoad(g, c->RightType);
      if (reg != kRcx) (void)EmitRegReg(g, OpMov, reg, kRcx);
    } else {
      (void)EmitInstr(g, OpMov, i);
    }
    endsInRcx = reg == kRcx;
    if (!g.failed && !doubleIn && !singleIn && sourceType == TypeCode::SDword && wideOp) {
      g.target->SignExtendDwordLoad(c->InstrBuf + at, g.len - at);
    }
  }
  if ((g.native || op == LogOr) && endsInRcx) (void)EmitRegReg(g, OpMov, kR15, kRcx);
  if (c->RightType == TypeCode::Dword && g.opWidth == 8) {
    // Keep the low 32 bits of rbx (a 32-bit move zero-extends; an and with
    // 0xFFFFFFFF would take a sign-extended immediate and keep all 64).
    Instr i;
    i.n = 2;
    i.r1 = kRbx;
    i.r2 = kRbx;
    i.force32 = 1;
    (void)EmitInstr(g, OpMov, i);
    g.op32 = false;
  }
  return endsInRcx ? kRcx : reg;
}

// The immediate of a constant right operand in cases 2 and 4a.
int64_t PlacedImmediate(BinaryGen& g, bool pointerCase) {
  TYantCompiler* c = g.c;
  uint64_t v = g.right->valueWords[0];
  if (c->RightType == TypeCode::Float) {
    double d;
    std::memcpy(&d, &v, 8);
    int64_t element = c->PointeeType;
    int64_t indexed = 0;
    if (IsIndexedPointerOperand(g.left, &indexed)) element = indexed;
    double bits = 0;
    // A C double element takes the double's own pattern in both forms: in
    // the default form too its reads take the cell as a double, and the
    // single-precision pattern read back so is a value near 0.
    const bool doubleCell = g.native || element == TypeCode::CDouble;
    if (pointerCase && doubleCell && IsDoubleType(element, d, &bits)) {
      std::memcpy(&v, &bits, 8);
    } else {
      const auto f = static_cast<float>(d);
      uint32_t w;
      std::memcpy(&w, &f, 4);
      v = w;
    }
  }
  const int64_t stride = g.leftStride;
  const bool scale = (c->LeftClass != nullptr ||
                      (g.native && c->LeftIsPointer == 1 && c->RightIsPointer != 1 && stride != 0)) &&
                     g.op != Assign && !(g.native && OperatorClassOf(c, g.op) == 3);
  // A stride of 0 (no pointer left) never scales: it would zero the value.
  if (scale && stride != 0) v *= static_cast<uint64_t>(stride);
  return static_cast<int64_t>(v);
}

// A constant for a field of `bits` bits (8, 16 or 32): as it stands where
// the field holds it, signed or unsigned; else its low bits, sign-extended.
int64_t CutToBits(int64_t value, int64_t bits) {
  const int64_t least = -(int64_t{1} << (bits - 1));
  const int64_t most = (int64_t{1} << bits) - 1;
  if (value >= least && value <= most) return value;
  if (bits == 8) return static_cast<int8_t>(static_cast<uint8_t>(value));
  if (bits == 16) return static_cast<int16_t>(static_cast<uint16_t>(value));
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

// Works out leftStride, op32, scaledPtr, opWidth, derefWidth and derefType.
void DeriveWidths(BinaryGen& g) {
  TYantCompiler* c = g.c;
  const ExprOperand* l = g.left;
  const bool native = g.native;
  const bool lp = c->LeftIsPointer == 1;
  // A 64-bit left operand is one in both forms: a 32-bit operation on it
  // would drop the carry and the sign of the result.
  const bool leftIs64 = lp || OneOf<6, 5, 260, 516, 769>(c->LeftType);
  // The stride is read only where the left operand is a pointer or names a
  // class (the scaled immediate, the scaled placement): elsewhere it stays 0.
  g.leftStride = lp || c->LeftClass != nullptr ? PointerStepSize(c, l) : 0;
  const int64_t leftStride = g.leftStride;
  g.scaledPtr = native && lp && OneOf<Plus, Minus, PlusEq, MinusEq>(g.op) && leftStride != 0 &&
                (c->RightIsPointer != 1 || PointerStepSize(c, g.right) == 0);
  bool highTempPtr = false, highNarrowTempPtr = false, highNarrowDeref = false;
  int64_t highDerefType = 0;
  if (!native) {
    highTempPtr = OneOf<14, 15>(KindOf(l)) && c->PointerLevel == 1 && l->MmbrVar == 0;
    highNarrowTempPtr = highTempPtr && lp && IsNarrowCType(c->PointeeType);
    if (lp && c->RightIsPointer == 1 && l->MmbrVar == 0 && l->IdxCnt == 1 && IsVarKind(KindOf(l))) {
      const VarRecord* v = VarOf(l);
      if (v != nullptr && v->level == 1) highDerefType = v->pointee;
    }
    highNarrowDeref = IsNarrowCType(highDerefType);
  }
  g.derefWidth = 0;
  g.derefType = 0;
  if (native && lp && l->MmbrIdxCnt != 0 && OneOf<13, 16, 17, 18, 19, 15>(KindOf(l))) {
    if (const VarRecord* m = MemberOf(l)) {
      const int64_t remaining = m->level + (HasDims(m) ? m->dims : 0) - static_cast<int64_t>(l->MmbrIdxCnt);
      const int64_t element = (m->level > 0 || m->type == TypeCode::Pointer) ? m->pointee : m->type;
      if (remaining == 0) {
        g.derefType = element;
        g.derefWidth = IsNarrowCType(element) ? WidthByType(element) : 0;
      }
    }
  }
  const int64_t pt = c->PointeeType;
  const bool subsShort = lp && static_cast<int64_t>(c->LastSubCount) < c->PointerLevel &&
                         static_cast<int64_t>(l->IdxCnt) != c->PointerLevel;
  g.op32 = (c->RightType == TypeCode::Dword && !leftIs64) ||
           // A 32-bit C integer is worked on as 32 bits in both forms: a
           // 64-bit operation would write the 4 bytes after it.
           (!lp && c->RightIsPointer == 0 && (c->LeftType == TypeCode::Dword || c->LeftType == TypeCode::SDword)) ||
           (!lp && c->RightIsPointer == 1 && pt == TypeCode::Dword && !leftIs64) ||
           // A 4-byte element of a pointer (DWORD*, and int* of the default
           // form) is written as its 4 bytes, not over the next one.
           (lp && c->RightIsPointer == 0 && (pt == TypeCode::Dword || pt == TypeCode::SDword) &&
            !g.scaledPtr && (native || highTempPtr || !subsShort)) ||
           (highNarrowDeref && (highDerefType == TypeCode::Dword || highDerefType == TypeCode::SDword));
  int64_t w;
  if (lp && c->RightIsPointer == 0 && (pt == TypeCode::CDouble || pt == TypeCode::CFloat)) {
    w = 8;
  } else if (highNarrowDeref) {
    w = WidthByType(highDerefType);
  } else if (highNarrowTempPtr) {
    w = WidthByType(pt);
  } else if (g.derefWidth != 0) {
    w = g.derefWidth;
  } else if (subsShort) {
    w = 8;
  } else if (c->RightType == TypeCode::String || c->PointerLevel > 1 ||
             (c->PointerLevel == 1 && (g.op == Plus || g.op == Minus)) || g.scaledPtr) {
    w = 8;
  } else if (pt != 0 && (c->RightIsPointer == 0 || (c->RightIsPointer == 1 && !lp))) {
    w = static_cast<int64_t>(SizeOfType(pt));
  } else if (c->LeftType < TypeCode::Byte) {
    w = (c->RightIsPointer == 0 || (c->RightIsPointer == 1 && !lp)) ? static_cast<int64_t>(SizeOfType(c->RightType))
                                                                     : 8;
  } else {
    w = static_cast<int64_t>(SizeOfType(c->LeftType));
  }
  g.opWidth = w;
}

// The operand size and the native fix-ups of the placed instruction.
void SettleSize(BinaryGen& g, Instr& i) {
  TYantCompiler* c = g.c;
  const ExprOperand* l = g.left;
  const bool lp = c->LeftIsPointer == 1;
  if (!lp && c->RightIsPointer == 0 && g.opWidth < 8 && c->LeftType >= TypeCode::Byte) {
    if (!(g.native && g.opWidth >= 4)) {
      i.bWP = 1;
      i.ptrSz = static_cast<uint8_t>(8 * g.opWidth);
    }
  } else if (!lp && c->RightIsPointer == 1) {
    i.bWP = 1;
    i.ptrSz = static_cast<uint8_t>(8 * SizeOfType(c->LeftType));
  } else if (c->PointeeType != 0 && !OneOf<14, 15>(KindOf(l)) && c->RightType != TypeCode::String) {
    i.bWP = 1;
    i.ptrSz = static_cast<uint8_t>(8 * g.opWidth);
  } else if (lp && (c->LeftType == TypeCode::Dword || c->LeftType == TypeCode::Word) &&
             c->RightType == TypeCode::Int) {
    i.bWP = 1;
    i.ptrSz = static_cast<uint8_t>(8 * g.opWidth);
  }
  i.force32 = g.op32 ? 1 : 0;
  if (g.opWidth == 8 || i.ptrSz == 64) i.ptrSz = 32;
  if (!g.native) {
    // An element of a packed narrow C integer array is stored and changed
    // at its own width: a whole word would overwrite its neighbours.
    const int64_t e = lp && i.m1 == 1 && c->PointerLevel == 0 ? HighNarrowElement(g, l) : 0;
    if (e != 0 && static_cast<int64_t>(SizeOfType(e)) == g.opWidth) {
      i.bWP = 1;
      i.ptrSz = static_cast<uint8_t>(8 * g.opWidth);
      if (g.opWidth == 4) i.force32 = 1;
      if (g.target->narrowStoreLowRegs && i.m2 == 0 && i.r2 >= AsmReg::R8 && i.r2 <= AsmReg::R15) {
        PutMovReg(g, kRbx, i.r2);
        i.r2 = kRbx;
      }
    }
    // An element of a packed C float array takes 4 bytes: the placed
    // constant is its single-precision pattern, and a whole word wrote the
    // next element (or the local laid out after the array) with zeros.
    if (g.op == Assign && lp && i.m1 == 1 && c->PointerLevel == 0 && l->IdxCnt != 0 &&
        SubscriptResultType(c, l) == TypeCode::CFloat) {
      i.bWP = 1;
      i.ptrSz = 32;
      i.force32 = 1;
      if (g.target->narrowStoreLowRegs && i.m2 == 0 && i.r2 >= AsmReg::R8 && i.r2 <= AsmReg::R15) {
        PutMovReg(g, kRbx, i.r2);
        i.r2 = kRbx;
      }
    }
    return;
  }

  // A 32-bit float element is stored as a 32-bit word.
  int64_t indexed = 0;
  if (g.op == Assign && lp && i.m1 == 1 && IsIndexedPointerOperand(l, &indexed) &&
      indexed == TypeCode::CFloat) {
    i.bWP = 1;
    i.ptrSz = 32;
    i.force32 = 1;
  }

  // A narrow element reached through a pointer is stored at its width.
  int64_t e = 0;
  if (c->PointerLevel == 1 && c->LeftType == TypeCode::Int) {
    e = c->PointeeType;
  } else if (c->PointerLevel == 0) {
    e = c->LeftType;
  }
  if (g.derefWidth != 0) e = g.derefType;
  if (c->PointerLevel == 1 && l->IdxCnt != 0 && IsVarKind(KindOf(l))) {
    const VarRecord* v = VarOf(l);
    if (v != nullptr && HasDims(v) && v->level >= 1) e = 0;  // an array of pointers
  }
  if (lp && i.m1 == 1 && !g.scaledPtr &&
      OneOf<Assign, PlusEq, Plus, MinusEq, Minus, And, Beor, Bior, LShift, RShift>(g.op) && IsNarrowCType(e) &&
      ((c->PointerLevel == 1 && l->IdxCnt != 0) ||
       (c->PointerLevel == 0 && g.opWidth < 8 && static_cast<int64_t>(SizeOfType(e)) == g.opWidth))) {
    const int64_t s = static_cast<int64_t>(SizeOfType(e));
    i.bWP = 1;
    i.ptrSz = static_cast<uint8_t>(8 * s);
    if (s == 4) i.force32 = 1;
    if (g.target->narrowStoreLowRegs && i.m2 == 0 && i.r2 >= AsmReg::R8 && i.r2 <= AsmReg::R15) {
      PutMovReg(g, kRbx, i.r2);
      i.r2 = kRbx;
    }
  }

  // A shift that counts in CL (x86-64).
  if (g.target->shiftCountInCl && IsShift(g.op)) {
    if (i.m2 == 0 && i.r2 != 0 && i.r2 != kRcx && !(i.m1 == 1 && i.r1 == kRcx)) {
      if (i.r2 >= 1 && i.r2 <= 8) {
        PutMovReg(g, kRcx, i.r2);
        i.r2 = kRcx;
        i.countBits = 8;
      } else if (i.r2 >= AsmReg::R8 && i.r2 <= AsmReg::R15) {
        PutMovReg(g, kRcx, i.r2);
        i.r2 = kRcx;
        i.countBits = 8;
      }
    } else if (i.m2 == 0 && i.r2 == 0 && i.countBits == 0) {
      i.countBits = 8;
    }
  }

  // |, ^ and << on a narrow temporary work on all its 8 bytes.
  if (!lp && i.m1 == 1 && l->IdxCnt == 0 && OneOf<14, 15>(KindOf(l)) &&
      (l->MmbrVar == 0 || l->MmbrVar == ~uint64_t{0}) && c->PointerLevel == 0 && g.opWidth < 4 &&
      OneOf<Bior, Beor, LShift>(g.op)) {
    i.bWP = 1;
    i.ptrSz = 32;
    i.force32 = 0;
  }
}

// A right shift is arithmetic only in native code on a signed left value.
bool ArithmeticShift(const BinaryGen& g) {
  const TYantCompiler* c = g.c;
  if (!g.native) return false;
  if (c->LeftIsPointer != 1) return IsSignedIntType(c->LeftType);
  if (g.left == nullptr) return false;
  if (c->PointerLevel == 0) return IsSignedIntType(c->LeftType);
  return c->PointerLevel == 1 && c->LeftType == TypeCode::Int && g.left->IdxCnt != 0 &&
         IsSignedIntType(c->PointeeType);
}

// x86-64, default form: where the left operand's address came from loads
// that write rax alone, the right one's address goes from rax to rcx
// instead of through the context's scratch word (the spill is rewritten in
// the statement's buffer, before anything of it is in the module). A left
// pointer keeps the spill, which its arithmetic reads again, and so does
// an external variable, whose store follows.
bool KeepRightAddressInRcx(BinaryGen& g, uint64_t spillAt, uint64_t spillCodePos) {
  TYantCompiler* c = g.c;
  if (g.native || c->CodePos != spillCodePos || g.failed || g.len < spillAt) return false;
  if (c->LeftIsPointer == 1 || KindOf(g.left) == OperandKind::External) return false;
  const uint64_t saved = g.target->KeepSpilledAddress(c->InstrBuf + spillAt, g.len - spillAt);
  g.len -= saved;
  return saved != 0;
}

// A C pointer that n subscripts of v leave: v itself declared as a
// pointer, or an element of a C array of pointers with every dimension
// subscripted (names[1]).
bool IsCPointerAfter(const VarRecord* v, uint64_t n) {
  if (!IsRecord(v) || v->level <= 0) return false;
  if (n == 0) return true;
  return v->dimList != nullptr && v->dims > 0 && n == static_cast<uint64_t>(v->dims);
}

// A variable, an array element or a struct's member (item.label) that is a
// C pointer.
bool IsCPointerVariable(const ExprOperand* op) {
  if (!IsVariableOperandKind(KindOf(op))) return false;
  if (!IsRecord(reinterpret_cast<const void*>(op->valueWords[0]))) return false;
  if (op->MmbrVar != 0 && op->MmbrVar != ~uint64_t{0}) {
    return IsCPointerAfter(reinterpret_cast<const VarRecord*>(op->MmbrVar), op->MmbrIdxCnt);
  }
  return IsCPointerAfter(VarOf(op), op->IdxCnt);
}

// KeepToGeneralOperatorPath's switch.
bool g_generalRoadOnly = false;

// The encoder as the general sequence's last request left it: the
// operation through rax (op [rax], r15 or op [rax], rbx: 3 bytes; a shift
// by a count: 4) at InstrBuf + lastAt.
void LeaveEncoderAsAfter(TYantCompiler* c, uint64_t lastAt, int64_t bytes) {
  c->AsmBin->outPtr = c->InstrBuf + lastAt;
  c->AsmBin->byteCount = bytes;
}

// An operand with no subscript and no member: the variable named whole.
bool NamedWhole(const ExprOperand* op) { return op->IdxCnt == 0 && op->MmbrVar == 0 && op->MmbrIdxCnt == 0; }

// An int variable held by value, neither a pointer nor an array.
bool PlainInt(const VarRecord* v) {
  return v != nullptr && v->type == TypeCode::Int && v->storage != Storage::ByRef && v->level == 0 &&
         v->dimList == nullptr && v->dims == 0;
}

// A member of the method's own class, which a member search would reach
// instead of the variable the record names.
bool BoundToMethodsClass(const TYantCompiler* c, const VarRecord* v) {
  const ClassRecord* owner = operand_forms::OwnerClassOf(c);
  return owner != nullptr && VarBinding(v) == owner;
}

// A slot offset the encoder gives a 32-bit displacement, and not 0.
bool SlotDisplacement(int64_t at, int32_t* offset) {
  if (at == 0 || at < INT32_MIN || at > INT32_MAX) return false;
  *offset = static_cast<int32_t>(at);
  return true;
}

// The int frame slot an operand names that the operand loaders reach with
// lea rax, [frame + offset] alone (no subscript, member, by-reference
// slot, class member or object word; an offset the encoder gives a
// displacement); its offset in *offset. The local's record, for its trace
// line, in *local.
bool DirectSlot(const TYantCompiler* c, const ExprOperand* op, int32_t* offset, const VarRecord** local) {
  if (!NamedWhole(op)) return false;
  const int64_t kind = KindOf(op);
  int64_t at;
  if (kind == OperandKind::Local || kind == OperandKind::LookupLocal) {
    const VarRecord* v = VarOf(op);
    if (!PlainInt(v) || BoundToMethodsClass(c, v)) return false;
    at = v->offset;
    *local = v;
  } else if (kind == OperandKind::FrameTemp) {
    const TempVarRecord* t = TempOf(op);
    if (t == nullptr || t->type != TypeCode::Int) return false;
    at = t->offset;
    *local = nullptr;
  } else {
    return false;
  }
  return SlotDisplacement(at, offset);
}

// The int variable the thread context holds at its offset (the function's
// value, which a return assigns) that the operand loaders reach with
// lea rax, [context + offset] alone: named whole, by no member search of
// a method's class and no class binding, at an offset the encoder gives a
// displacement. Its offset in *offset, its record in *var.
bool DirectContextSlot(const TYantCompiler* c, const ExprOperand* op, int32_t* offset, const VarRecord** var) {
  if (KindOf(op) != OperandKind::Global || !NamedWhole(op)) return false;
  const VarRecord* v = VarOf(op);
  if (!PlainInt(v) || !VarHasFlag(v, VarFlag::ContextResident)) return false;
  if (operand_forms::OwnerClassOf(c) != nullptr && (v->name != nullptr || BoundToMethodsClass(c, v))) return false;
  if (!SlotDisplacement(v->offset, offset)) return false;
  *var = v;
  return true;
}

// The int parameter whose word in module data holds the address of its
// storage (the callee's slot an argument is stored into), which the
// operand loaders reach with mov rax, [context + module data]; mov rax,
// [rax + offset] alone: named whole, no member of a method's class, at a
// non-zero offset the encoder gives a displacement. Its offset in *offset.
bool DirectDataSlot(const TYantCompiler* c, const ExprOperand* op, int32_t* offset) {
  if (KindOf(op) != OperandKind::Param || !NamedWhole(op)) return false;
  const VarRecord* v = VarOf(op);
  return PlainInt(v) && !BoundToMethodsClass(c, v) && SlotDisplacement(v->offset, offset);
}

// The int value of the call made last, which the operand loaders reach
// with lea rax, [context + result] alone: named whole.
bool CallResultInContext(const TYantCompiler* c, const ExprOperand* op) {
  return KindOf(op) == kCallResultKind && c->LastCallType == TypeCode::Int && op->IdxCnt == 0 && op->MmbrVar == 0 &&
         op->MmbrIdxCnt == 0;
}

// The right operand of a direct slot operation: a frame slot or the int
// value of the call made last when it is read from a slot (source and
// right then say which), a constant of 32 bits otherwise. False where it is
// none of them.
bool DirectRightOperand(const BinaryGen& g, bool fromSlot, uint8_t* source, int32_t* right,
                        const VarRecord** rightLocal) {
  const TYantCompiler* c = g.c;
  const ExprOperand* r = g.right;
  if (fromSlot) {
    if (g.rightClass == StorageCode::Constant) return false;
    if (!DirectSlot(c, r, right, rightLocal)) {
      if (!CallResultInContext(c, r)) return false;
      *source = SlotSource::Context;
      *right = static_cast<int32_t>(kCtxResult);
    }
    return true;
  }
  if (KindOf(r) != OperandKind::IntConst) return false;
  const auto v = static_cast<int64_t>(r->valueWords[0]);
  if (v < INT32_MIN || v > INT32_MAX) return false;
  *right = static_cast<int32_t>(v);
  return true;
}

// The widths DeriveWidths gives a direct slot operation's words: with no
// pointer, pointee, pointer level or class in work and a left type of 0 or
// int (below the C types) there is no stride, scaling, dereference or
// 32-bit operation, and the width is the right type's size. False where
// that width is not a word.
bool SetDirectWidths(BinaryGen& g) {
  g.leftStride = 0;
  g.scaledPtr = false;
  g.derefWidth = 0;
  g.derefType = 0;
  g.op32 = false;
  g.opWidth = static_cast<int64_t>(SizeOfType(g.c->RightType));
  return g.opWidth == 8;
}

// What the operand loaders and the set-up leave in the compiler's words
// after a direct slot operation (the right one read from a slot or not).
void LeaveWhatTheLoadersLeave(TYantCompiler* c, bool fromSlot) {
  if (fromSlot) c->PtrStringMode = 0;
  c->SkipArrayLoad = 0;
  c->LastSubCount = 0;
  c->bArgLoad = 0;
  c->Context->Operands->OperandState.ResultState = ResultReg::None;
}

// DirectSlotOperation's operation (its prelude's checks made; neither a
// comparison nor a shift) on an int parameter reached through its word in
// module data, from a frame slot, the int value of the call made last or
// a constant of 32 bits. Never folded onto the slot: the operation stays
// on [rax]. -1 where the operation is not of that shape. Kept apart so the
// frame slot's road stays as short as it was.
[[gnu::noinline]] int64_t DataSlotOperation(BinaryGen& g, uint8_t opcode) {
  TYantCompiler* c = g.c;
  int32_t left = 0, right = 0;
  if (g.target->WriteDataSlotOperation == nullptr || !DirectDataSlot(c, g.left, &left)) return -1;
  const VarRecord* rightLocal = nullptr;
  const bool fromSlot = !g.immediate;
  uint8_t source = fromSlot ? SlotSource::Frame : SlotSource::Immediate;
  if (!DirectRightOperand(g, fromSlot, &source, &right, &rightLocal) || !SetDirectWidths(g)) return -1;

  // The right operand's trace line (the parameter's loader writes none).
  if (rightLocal != nullptr) operand_forms::TraceSiteLine(c, operand_forms::TraceSite::Local, rightLocal);
  uint64_t lastAt = 0;
  g.len = g.target->WriteDataSlotOperation(c->InstrBuf, opcode, left, source, right, &lastAt);
  // What the operand loaders and the set-up leave; the parameter's loader
  // clears its slot load once the operand is complete.
  c->LastSlotLoad = {};
  LeaveWhatTheLoadersLeave(c, fromSlot);
  LeaveEncoderAsAfter(c, lastAt, 3);
  return FinishCase(g);
}

// The default form's commonest operation written at once: an int frame
// slot (a local or a temporary) or the thread context's int slot (the
// function's value) assigned, added to, taken from, combined bit by bit
// with or (in a condition's branch form) compared with another frame
// slot, the int value of the call made last or a constant of 32 bits, or
// a frame slot shifted by a constant count. An int parameter reached
// through its word in module data takes the same operations from the same
// sources, but neither comparisons nor shifts. The bytes are those the
// general sequence leaves once its rewrites have run (the right value
// read from its slot, the immediate in the instruction, the slot itself
// operated on where the value is not read), and the compiler's words, the
// operand state and the encoder are left as it leaves them. -1 where the
// operation is not of that shape.
int64_t DirectSlotOperation(BinaryGen& g) {
  TYantCompiler* c = g.c;
  const ExprOperand* l = g.left;
  const ExprOperand* r = g.right;
  if (g_generalRoadOnly || g.native || g.target->WriteSlotOperation == nullptr || l == nullptr || r == nullptr) {
    return -1;
  }
  uint8_t opcode;
  switch (g.op) {
    case Assign: opcode = 0x89; break;
    case Plus: opcode = 0x01; break;
    case Minus: opcode = 0x29; break;
    case And: opcode = 0x21; break;
    case Bior: opcode = 0x09; break;
    case Beor: opcode = 0x31; break;
    case LShift: case RShift: opcode = 0; break;
    default:
      if (!IsComparison(g.op)) return -1;
      opcode = 0x39;
      break;
  }
  // A comparison only in the branch form, any other operation only outside
  // a condition.
  const bool compare = opcode == 0x39;
  if (compare ? c->CondMode != kCondDirect && c->CondMode != kCondJumped : c->CondMode != 0) return -1;
  // Nothing prepared, nothing asked of the loaders, no pointer or class in
  // work, no listing of the requests.
  if (c->RightReady != 0 || c->LeftReady != 0 || c->LeftIsPointer != 0 || c->RightIsPointer != 0 ||
      c->PointeeType != 0 || c->PointerLevel != 0 || c->LeftClass != nullptr || c->bMove != 0 ||
      c->LoadAddrOnce != 0 || c->bIndexLoad != 0 || c->AsmBin->listing != 0) {
    return -1;
  }
  if ((c->LeftType != 0 && c->LeftType != TypeCode::Int) || (c->RightType != 0 && c->RightType != TypeCode::Int)) {
    return -1;
  }
  int32_t left = 0, right = 0;
  const VarRecord* leftLocal = nullptr;
  const VarRecord* rightLocal = nullptr;
  const VarRecord* leftInContext = nullptr;
  if (!DirectSlot(c, l, &left, &leftLocal) &&
      (g.target->WriteContextSlotOperation == nullptr || !DirectContextSlot(c, l, &left, &leftInContext))) {
    return compare || opcode == 0 ? -1 : DataSlotOperation(g, opcode);
  }
  const bool fromSlot = !g.immediate;
  uint8_t source = fromSlot ? SlotSource::Frame : SlotSource::Immediate;
  // A shift by a constant only: the processor takes the count modulo 64,
  // and a count of 0 or 1 has encodings of its own. Only of a frame slot.
  const bool shift = opcode == 0;
  if (shift) {
    if (fromSlot || KindOf(r) != OperandKind::IntConst || leftInContext != nullptr) return -1;
    right = static_cast<int32_t>(r->valueWords[0] & 63);
    if (right < 2) return -1;
  } else if (!DirectRightOperand(g, fromSlot, &source, &right, &rightLocal)) {
    return -1;
  }
  if (!SetDirectWidths(g)) return -1;

  // The loaders' trace lines, right operand first, as they load them.
  if (rightLocal != nullptr) operand_forms::TraceSiteLine(c, operand_forms::TraceSite::Local, rightLocal);
  if (leftLocal != nullptr) operand_forms::TraceSiteLine(c, operand_forms::TraceSite::Local, leftLocal);
  // (A global's own trace line is written for arrays only.)
  if (leftInContext != nullptr) operand_forms::TraceSiteLine(c, operand_forms::TraceSite::Global, leftInContext);
  uint64_t lastAt = 0;
  if (shift) {
    // Never folded onto the slot: the shift stays on [rax].
    g.len = g.target->WriteSlotShift(c->InstrBuf, g.op == RShift, left, static_cast<uint8_t>(right), &lastAt);
  } else {
    // A comparison in the branch form always compares the slot itself.
    const auto write = leftInContext != nullptr ? g.target->WriteContextSlotOperation : g.target->WriteSlotOperation;
    g.len = write(c->InstrBuf, opcode, left, source, right, compare || ResultUnused(g), &lastAt);
  }
  LeaveWhatTheLoadersLeave(c, fromSlot);
  LeaveEncoderAsAfter(c, lastAt, shift ? 4 : 3);
  // Int operands compare signed.
  if (compare) BranchToFalseLabel(g, false);
  return FinishCase(g);
}

int64_t GenericPath(BinaryGen& g) {
  TYantCompiler* c = g.c;
  ExprOperand* l = g.left;
  ExprOperand* r = g.right;
  // Both operands are needed: the left one is the destination, the right
  // one's value word is read even for a constant.
  if (l == nullptr || r == nullptr) return 0;
  const int64_t op = g.op;
  const bool known = op == Assign || op == PlusEq || op == Plus || op == MinusEq || op == Minus ||
                     op == Beor || op == And || op == Bior || IsShift(op) || op == LogOr || IsComparison(op);
  if (!known) return 0;

  // ---- Set-up ----
  const bool callPtr = KindOf(r) == kCallResultKind && c->LastCallType == kCallPointer;
  g.callPtrInR15 = callPtr && c->LeftIsPointer == 1;
  const uint64_t rightAt = g.len;
  const uint64_t rightCodePos = c->CodePos;
  g.setUpAt = rightAt;
  g.setUpCodePos = rightCodePos;
  bool rightKept = false;
  if (c->RightReady == 1) {
    c->RightReady = 0;
  } else if (!g.immediate) {
    if (c->RightIsPointer == 1 || c->PointeeType != 0) c->SkipArrayLoad = 1;
    if (c->LeftIsPointer == 1 && g.rightClass == StorageCode::Constant) c->PtrStringMode = 1;
    // A C pointer given a string literal holds the address of the
    // literal's NUL-terminated characters, not of the string value.
    const uint64_t ptrBefore = c->bPtrOperand;
    if (g.stringToPtr && op == Assign && IsCPointerVariable(l)) c->bPtrOperand = 1;
    PrepareOperand(c, r, &g.len, LoadMode::Value, g.rightClass, 0);
    c->bPtrOperand = ptrBefore;
    c->PtrStringMode = 0;
    g.rightInReg = g.native && g.c->Context->Operands->OperandState.ResultState == ResultReg::Value;
  }
  const uint64_t spillAt = g.len;
  const uint64_t spillCodePos = c->CodePos;
  if (g.callPtrInR15) {
    (void)EmitRegReg(g, OpMov, kR15, kRax);
  } else if (!g.immediate) {
    (void)EmitMemReg(g, OpMov, kR13, kScratchSlot, kRax);
  }
  if (c->LeftReady == 1) {
    c->LeftReady = 0;
    (void)EmitRegReg(g, OpMov, kRax, kRcx);
  } else {
    if (c->LeftIsPointer == 1) c->SkipArrayLoad = 1;
    const uint64_t savedLoadMode = c->NativeLoadMode;
    if (g.native) {
      c->NativeLoadMode = 1;
      (void)LoadVarOperand(c, l, &g.len, LoadMode::Address);
    } else {
      GetIOpr(c, l, &g.len, LoadMode::Value, 0);
    }
    c->NativeLoadMode = savedLoadMode;
    c->SkipArrayLoad = 0;
  }
  if (!g.immediate && !g.callPtrInR15) {
    rightKept = KeepRightAddressInRcx(g, spillAt, spillCodePos);
    if (!rightKept) (void)EmitRegMem(g, OpMov, kRcx, kR13, kScratchSlot);
  }
  DeriveWidths(g);
  if (rightKept) {
    g.shortRightAt = rightAt;
    g.shortRightCodePos = rightCodePos;
  }
  if (g.immediate) {
    g.shortPlacedAt = g.len;
    g.shortPlacedCodePos = c->CodePos;
  }

  // ---- Placement ----
  Instr i;
  const int64_t leftStride = g.leftStride;
  if (g.callPtrInR15) {
    i.r1 = kRax;
    i.m1 = 1;
    i.r2 = kR15;
    i.n = 2;
  } else if (c->LeftIsPointer == 1 && g.immediate && IsShift(op) && !g.op32) {
    // A shift takes its count from cl or from the instruction's byte, never
    // from another register: the constant count of a 64-bit operation on
    // an element reached through a pointer goes in the byte, cut as the
    // processor cuts a count from cl (a 32-bit one takes the constant in
    // the branch below).
    i.imm2 = static_cast<int64_t>(r->valueWords[0]) & 63;
    i.countBits = 8;
    i.r1 = kRax;
    i.m1 = 1;
    i.ptrSz = 32;
    i.bWP = 1;
    i.n = 2;
  } else if (c->LeftIsPointer == 1 && g.immediate) {
    const int64_t imm = PlacedImmediate(g, true);
    if (!g.op32) {
      (void)EmitRegImm(g, OpMov, kRbx, imm);
      i.r2 = kRbx;
    } else {
      i.imm2 = imm;
    }
    i.r1 = kRax;
    i.m1 = 1;
    i.ptrSz = 32;
    i.bWP = 1;
    i.n = 2;
  } else if (c->LeftIsPointer == 1 && !g.immediate && op != Assign &&
             (c->LeftClass != nullptr ||
              (g.native && (c->RightIsPointer != 1 || PointerStepSize(c, r) == 0) && leftStride != 0)) &&
             !(g.native && OperatorClassOf(c, op) == 3)) {
    (void)EmitRegReg(g, OpMov, kR15, kRax);
    (void)EmitRegMem(g, OpMov, kRcx, kR13, kScratchSlot);
    if (g.rightInReg) {
      (void)EmitRegReg(g, OpMov, kRax, kRcx);
    } else {
      (void)EmitRegMem(g, OpMov, kRax, kRcx, 0);
    }
    (void)EmitReg(g, OpPush, kR12);
    (void)EmitRegImm(g, OpMov, kRcx, leftStride);
    (void)EmitRegReg(g, OpXor, kR12, kR12);
    (void)EmitReg(g, OpMul, kRcx);
    (void)EmitReg(g, OpPop, kR12);
    i.r1 = kR15;
    i.m1 = 1;
    i.r2 = kRax;
    i.n = 2;
  } else if (c->RightIsPointer != 2) {
    if (g.immediate && !g.op32 && g.opWidth == 8 && !IsShift(op)) {
      (void)EmitRegImm(g, OpMov, kRbx, PlacedImmediate(g, false));
      i.r1 = kRax;
      i.m1 = 1;
      i.r2 = kRbx;
      i.ptrSz = 32;
      i.bWP = 1;
    } else {
      int64_t loaded = 0;
      if (!g.immediate) loaded = LoadRightValue(g);
      i.r1 = kRax;
      i.m1 = 1;
      if (g.immediate) {
        i.imm2 = static_cast<int64_t>(r->valueWords[0]);
        i.ptrSz = static_cast<uint8_t>(g.opWidth == 1 ? 8 : g.opWidth == 2 ? 16 : 32);
        i.bWP = 1;
        if (IsShift(op)) {
          // The count the processor takes from a register: modulo 64 for
          // a 64-bit operand, 32 for the narrower ones (it fits the count's
          // byte, as a count from cl would).
          i.imm2 &= g.opWidth == 8 ? 63 : 31;
          i.countBits = 8;
        } else if (op != LogOr && !IsComparison(op)) {
          // A store or an operation of a narrow operand keeps the low bits
          // of its result alone, so it takes the low bits of a constant the
          // field cannot hold (BYTE b = 300 stores 44), as an ARM64 register
          // does; the x86-64 encoder refuses a value wider than its field
          // rather than cut it. A constant the field holds stays as it is.
          i.imm2 = CutToBits(i.imm2, i.ptrSz);
        }
      } else if (g.stringToPtr || c->RightType == TypeCode::String) {
        i.r2 = kRcx;
        if (c->RightType == TypeCode::String) i.countBits = 8;
      } else {
        i.r2 = loaded;
        if (IsShift(op)) i.countBits = 8;
      }
    }
    i.n = 2;
  } else {
    i.r1 = kRax;
    i.m1 = 1;
    i.r2 = kRcx;
    i.n = 2;
  }

  // ---- The instruction ----
  SettleSize(g, i);
  // A constant stored through a pointer or into a member of one, two or
  // four bytes, or added, taken or combined bit by bit there, has its width
  // settled only here: it too keeps the low bits its field holds.
  if (g.immediate && i.m2 == 0 && i.r2 == 0 && i.bWP == 1 &&
      OneOf<Assign, PlusEq, Plus, MinusEq, Minus, And, Beor, Bior>(op) &&
      (i.ptrSz == 8 || i.ptrSz == 16 || (i.ptrSz == 32 && g.opWidth == 4))) {
    i.imm2 = CutToBits(i.imm2, i.ptrSz);
  }
  if (op == LogOr || IsComparison(op)) {
    GenCompareOrLogOr(g, i);
  } else {
    int64_t operation;
    switch (op) {
      case Assign: operation = OpMov; break;
      case PlusEq: case Plus: operation = OpAdd; break;
      case MinusEq: case Minus: operation = OpSub; break;
      case Beor: operation = OpXor; break;
      case And: operation = OpAnd; break;
      case Bior: operation = OpOr; break;
      case LShift: operation = OpShl; break;
      default: operation = ArithmeticShift(g) ? OpSar : OpShr; break;
    }
    (void)EmitInstr(g, operation, i);
  }

  if (op != LogOr && !IsComparison(op)) {
    ShortenOperation(g);
    FoldUnusedResult(g);
  }

  // ---- Common epilogue ----
  if (FinishCase(g) == 0) return 0;
  // Only an external variable takes the store of its changed value.
  if (KindOf(l) == OperandKind::External) StoreHighResult(c, l, r);
  return 1;
}

}  // namespace

void KeepToGeneralOperatorPath(bool on) { g_generalRoadOnly = on; }

bool GeneralOperatorPathOnly() { return g_generalRoadOnly; }

bool DirectFrameSlot(const TYantCompiler* c, const ExprOperand* op, int32_t* offset, const VarRecord** local) {
  return DirectSlot(c, op, offset, local);
}

int64_t GenBinaryOp(TYantCompiler* c, int64_t op, ExprOperand* left, ExprOperand* right, int64_t rightClass) {
  BinaryGen g{};
  g.c = c;
  g.op = op;
  g.left = left;
  g.right = right;
  g.rightClass = rightClass;
  g.native = IsNativeCode(c);
  g.target = &CodeTarget(c);
  g.immediate = rightClass == StorageCode::Constant && c->RightType != TypeCode::String;
  g.elemWidth = 8;
  g.errorsBefore = c->errorSeen;

  // The cases in their order; each is asked only for the operators it
  // takes (its own first test), the stores only for a native assignment of
  // two operands.
  const bool nativeAssign = g.native && op == Assign && left != nullptr && right != nullptr;
  int64_t done;
  if (nativeAssign && (done = GenStructAssign(g)) >= 0) return done;
  g.stringToPtr = g.native && rightClass == StorageCode::Constant && c->RightType == TypeCode::String;
  if (g.stringToPtr) c->LeftIsPointer = 1;
  if (nativeAssign) {
    AnalyseElementStore(g);
    if ((done = GenElementStores(g)) >= 0) return done;
    if ((done = GenVariableStore(g)) >= 0) return done;
  }
  if ((op == Plus || op == Minus) && (done = GenInPlaceAddSub(g)) >= 0) return done;
  if (IsComparison(op) && (done = GenInPlaceCompare(g)) >= 0) return done;
  g.len = 0;
  if ((done = DirectSlotOperation(g)) >= 0) return done;
  return GenericPath(g);
}

}  // namespace zav
