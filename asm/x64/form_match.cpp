// The first half of the table-driven x86-64 encoder: checks and size
// decisions on the operand state, then the choice of the instruction form.
// Matching visits the mnemonic's forms in table order and takes the first one
// that passes every test; there is no scoring. Preferences (short or long
// jumps, immediate widths, 32-bit forms standing in for 64-bit ones) lie in
// the order of the table and in the rules below. The form index
// (form_index.cpp) tells which forms of the chain the operands' kinds can
// reach at all; the others are passed over, with the same outcome.
#include "asm/detail/x64.h"
#include "platform/platform.h"

namespace zav::x64 {
namespace {

inline uint64_t U(int64_t v) { return static_cast<uint64_t>(v); }

bool IsRegKind(int64_t k) { return k == KindReg || k == KindMmx || k == KindXmm; }

// Brings r8 to r15 given as codes 20 to 27 down to 0 to 7 with their
// extension flag: a register operand's own flag, the memory operand's flag
// for its base, the index flag for an index.
void BringDownExtended(TAsmBinZAV* a) {
  auto down = [](int64_t* code, int64_t* flag) {
    if (*code >= 20 && *code <= 27) {
      *code -= 20;
      *flag = 1;
    }
  };
  if (IsRegKind(a->opA)) down(&a->regA, &a->wide1);
  if (IsRegKind(a->opB)) down(&a->regB, &a->wide2);
  int64_t* memFlag = a->opA == KindRegMem ? &a->wide1 : &a->wide2;
  down(&a->baseCode, memFlag);
  down(&a->indexCode, &a->wideIndex);
}

bool CodeOk(int64_t code) { return code >= -1 && code <= 7; }

// Does operand A (the instruction's) fit the form's slot 1, operand B slot
// 2? A literal number of the form takes only its own value.
bool FitsA(const TAsmBinZAV* a, const AsmCmd* f) {
  if (f->Op1Kind == KindImm && f->HasFixedImm) return a->opA == KindImm && a->valA == f->FixedImm;
  return SlotFitsA(a->opA, f);
}

bool FitsB(const TAsmBinZAV* a, const AsmCmd* f) {
  if (f->Op2Kind == KindImm && f->HasFixedImm) return a->opB == KindImm && a->valB == f->FixedImm;
  return SlotFitsB(a->opB, f);
}

// The tests of a form with a named register: the register operands must be
// that register and not one of r8-r15.
bool FixedRegisterFits(const TAsmBinZAV* a, const AsmCmd* f) {
  int64_t kindA = f->Op1Kind, kindB = f->Op2Kind;
  if ((kindA == KindReg && a->opA != KindReg) || (kindB == KindReg && a->opB != KindReg)) return false;
  if ((kindA == KindReg && a->regA != f->FixedReg) || (kindB == KindReg && a->regB != f->FixedReg)) {
    return false;
  }
  if (a->numOper == 1 || kindA == KindReg || kindA == KindSegReg || kindA == KindMmx ||
      kindA == KindXmm) {
    if (f->FixedReg != a->regA) return false;
  } else if (f->FixedReg != a->regB) {
    return false;
  }
  if ((kindA == KindReg && a->opA == KindReg && a->wide1) ||
      (kindB == KindReg && a->opB == KindReg && a->wide2)) {
    return false;
  }
  return true;
}

}  // namespace

// In this order: the 64-bit assembler mode's operation size, the push of a
// 64-bit immediate, control and debug registers, one-operand sizes, far
// immediate pointers, MMX/XMM with a displaced memory operand, lone
// immediates, the operand-size prefix, two-operand immediate widths and
// sizes, and pairs of FPU stack registers. Comparisons are unsigned.
int64_t PrepareOperands(TAsmBinZAV* a, const MnemonicForms* mf, int64_t cls, MatchState* st) {
  BringDownExtended(a);
  if (!CodeOk(a->regA) || !CodeOk(a->regB) || !CodeOk(a->baseCode) || !CodeOk(a->indexCode)) {
    AsmError(a, "Incorrect syntax");
    return 2;
  }

  a->rexSize = 0;
  if (a->bAsm64 != 0) {
    if (a->opA == KindReg) {
      a->rexSize = a->regSzA;
    } else if (a->bWP != 0) {
      a->rexSize = a->PtrSz;
    } else if (a->opB == KindReg) {
      a->rexSize = a->regSzB;
    }
    if (a->rexSize != 0) {
      // An SSE or MMX register A keeps its own size: the size word or the
      // general register B sizes the other operand (and REX.W where that
      // one is a general operand, cvtsi2sd xmm0, qword ptr [rax]).
      if (a->opA != KindXmm && a->opA != KindMmx) a->szA = a->rexSize;
      a->opSize = a->opB == KindReg ? a->regSzB : a->rexSize;
    }
    if (a->numOper == 0 && (mf->flags & kMnemonicString64) != 0) a->rexSize = 64;
  }
  st->isRet = (mf->flags & kMnemonicRet) != 0;

  if (a->numOper == 1 && a->opA == KindImm && a->bWP != 0 && a->PtrSz == 64 &&
      (mf->flags & kMnemonicPush) != 0) {
    a->bWP = 0;
    a->PtrSz = 0;
  }
  if (((a->opA == KindDebugReg || a->opA == KindCtrlReg) && a->opB != KindReg) ||
      ((a->opB == KindDebugReg || a->opB == KindCtrlReg) && a->opA != KindReg)) {
    AsmError(a, "Incorrect operation with control/debug register");
    return 2;
  }
  if (a->numOper == 1) {
    if (a->b32 == 0) {
      if (a->opA == KindRegMem && a->bValA != 0 && U(a->valA) > 0xFFFF) a->opSize = 32;
    } else if (a->opA == KindImm && U(a->valA) > 255) {
      a->opSize = 32;
      st->immSize = 32;
    }
    a->szA = a->opSize;
  }
  if (a->opA == KindFarImm) {
    if (a->opB != KindImm) {
      AsmError(a, "Incorrect syntax");
      return 2;
    }
    int64_t offset = a->valB;
    a->valB = a->valA;
    a->valA = offset;
    if (U(a->valA) >= 0x10000) {
      st->immSize = 32;
      if (a->b32 == 0) a->bOp66 = 1;
    } else {
      st->immSize = a->b32 != 0 ? 32 : 16;
    }
  }
  if ((a->opA == KindMmx || a->opA == KindXmm) && a->opB == KindRegMem && a->bImm != 0) {
    if (a->b32 != 0) {
      a->opSize = 32;
    } else {
      a->opSize = U(a->valB) >= 0x10000 ? 32 : 16;
    }
  }
  if (a->numOper == 1 && a->opA == KindImm && a->bVar == 0 && a->bWP == 0 && a->b32 != 0) {
    a->opSize = st->isRet ? 8 : 32;
    st->immSize = a->opSize;
  }
  if (a->numOper > 0) {
    if (a->opA == KindReg && ((a->szA == 32 && a->b32 == 0) || (a->szA == 16 && a->b32 != 0))) {
      a->bOp66 = 1;
    }
    if (a->bVar == 0 && a->bWP != 0 && (a->opA == KindImm || a->opB == KindImm) &&
        ((a->PtrSz == 16 && a->b32 != 0) || (a->PtrSz == 32 && a->b32 == 0))) {
      a->bOp66 = 1;
    }
  }
  if (a->numOper == 2) {
    bool regA = IsRegKind(a->opA);
    // An immediate of a byte or word register: a negative value takes its
    // low bits; one that the field cannot hold either way is refused.
    if (regA && a->opB == KindImm && (a->szA == 8 || a->szA == 16)) {
      const int64_t least = a->szA == 8 ? -128 : -32768;
      const int64_t most = a->szA == 8 ? 255 : 65535;
      if (a->valB < least || a->valB > most) {
        AsmError(a, "Value out of range");
        return 2;
      }
      a->valB &= most;
    }
    if (a->opA == KindRegMem && a->bWP != 0) {
      if (a->opB == KindImm) {
        st->immSize = a->PtrSz;
        if ((a->PtrSz == 32 && a->b32 == 0) || (a->PtrSz == 16 && a->b32 != 0)) a->bOp66 = 1;
      } else if (a->opB == KindReg && a->PtrSz != a->opSize) {
        // Settled once the form is known: the count register of a shift
        // (shl dword ptr [rax], cl) differs from the size word by right.
        st->sizeWordVsRegister = true;
      }
    } else if (a->opB == KindImm) {
      if (a->opA == KindRegMem) {
        st->immSize = U(a->valB) < 256 ? 8 : U(a->valB) < 0x10000 ? 16 : 32;
      } else if (regA) {
        st->immSize = a->szA < 32 ? a->szA : 32;
      }
    }
    bool sizeNeeds66 = (a->opSize == 32 && a->b32 == 0) || (a->opSize == 16 && a->b32 != 0);
    if (a->opB == KindImm && a->bVar != 0 && sizeNeeds66) a->bOp66 = 1;
    // A register B of another size than a register A is the source of an
    // extension (movzx eax, cx): its size gives no prefix.
    bool extension = a->opA == KindReg && a->szA != 0 && a->szA != a->opSize;
    if (a->opB == KindReg && sizeNeeds66 && !extension) a->bOp66 = 1;
  }
  if (a->opA == KindFpuReg && a->opB == KindFpuReg) {
    if (a->regA != 0 && a->regB != 0) return 2;  // one of them must be ST(0)
    if (a->regA != 0) {
      st->stPair = 1;
    } else {
      st->stPair = 2;
      a->regA = a->regB;
    }
    a->numOper = 1;
    a->opB = KindNone;
  }
  return 1;
}

namespace {

// One form against the operand state, by the rules below in this order: true
// when it is chosen. A verdict starts 0 (1 for a form without operands) and
// the rules set or clear it; a rule that skips rejects the form outright.
// The final tests then check the operands against the slots themselves. Two
// rules leave traces in the working state for the forms after them (an
// immediate A against a relative form sets the immediate size, a register A
// with an immediate B sets the operation size); the index keeps every form
// where they can run.
__attribute__((always_inline)) inline bool TryForm(TAsmBinZAV* a, const MnemonicForms* mf, AsmCmd* f,
                                                   bool prom, MatchState* st) {
  const int64_t kindA = f->Op1Kind, kindB = f->Op2Kind;
  const int64_t sizeA = f->Op1Size, sizeB = f->Op2Size;
  if (st->stPair != 0 && f->St0Position != st->stPair) return false;
  if (kindA == KindFarMem && f->OperandCount == 1 && a->bFar == 0) return false;
  if (f->OperandCount != a->numOper) return false;
  // A size word on memory A against a register of another size is right
  // only for a named register of the form (the count of shl dword ptr
  // [rax], cl), and then only on a form of the size word's size.
  if (st->sizeWordVsRegister &&
      (!f->HasFixedReg || kindB != KindReg ||
       (sizeA != a->PtrSz && !(a->PtrSz == 64 && sizeA == 32 && prom)))) {
    return false;
  }

  bool ok = f->OperandCount == 0;
  // 2: the first operand's kind and size.
  if (a->opA == KindImm) ok = true;
  if (a->opA != KindRegMem && a->opA != KindXmmMem && a->opA != KindMem && sizeA == a->szA &&
      kindA == a->opA) {
    ok = true;
  }
  if (a->numOper == 2 && a->opA == KindReg && kindA == KindReg && a->szA == 64 && sizeA == 32 &&
      prom) {
    ok = true;
  }
  if (kindA == KindMem && a->opA == KindRegMem) ok = true;
  if (kindA == KindRealMem && a->opA == KindRegMem &&
      (a->PtrSz != 0 ? sizeA == a->PtrSz : sizeA == 32)) {
    ok = true;
  }
  // 3: MMX-or-memory, XMM-or-memory and immediate slots against a size word.
  if (kindA == KindMmxMem) {
    if (a->bWP != 0 && a->PtrSz != 64) return false;
    ok = true;
  }
  if (kindA == KindXmmMem || kindA == KindImm) {
    if (a->bWP != 0 && a->PtrSz != sizeA) return false;
    ok = true;
  }
  // 4: sizes by operand count.
  if (a->numOper == 1) {
    if (sizeA == a->szA && !(kindA == KindRealMem && a->opA == KindRegMem && a->bWP != 0)) ok = true;
    if (a->b32 != 0 && a->szA == 64 && sizeA == 32) {
      if (a->opA == KindReg && (kindA == KindReg || (kindA == KindRegMem && prom))) ok = true;
      if (a->opA == KindRegMem && (a->bWP == 0 || a->PtrSz == 64) && kindA == KindRegMem && prom) {
        ok = true;
      }
    }
    if (kindA == KindImm && sizeA < st->immSize) return false;
  } else {
    if ((a->opA == KindRegMem && kindA == KindRegMem) || sizeA == a->szA) ok = true;
    // A 64-bit register on a 32-bit r/m slot, as for one operand.
    if (a->opA == KindReg && kindA == KindRegMem && a->szA == 64 && sizeA == 32 && prom) ok = true;
    if ((a->opA == KindRegMem || a->opB == KindRegMem) && a->baseCode != -1 && !f->HasModRM) {
      ok = false;
    }
  }
  // 5: a register B of another size than the operation.
  if (a->opB == KindReg && sizeB != a->opSize) ok = a->opSize == 64 && sizeB == 32 && prom;
  // 6: a memory B with a size word of another size.
  if (a->opB == KindRegMem && a->bWP != 0 && a->PtrSz != sizeB &&
      !(a->PtrSz == 64 && sizeB == 32 && prom)) {
    return false;
  }
  // 7: an immediate A against a relative form. A target that is not placed
  // yet (0, no size word) takes the long form when there is one; a short
  // form also needs a displacement that a signed byte holds (a byte above
  // 127 would jump backwards).
  if (a->opA == KindImm && kindA == KindRel) {
    ok = true;
    if (U(a->valA) < 255) {
      if (sizeA != 8) {
        st->immSize = a->b32 != 0 ? 32 : 16;
      } else {
        st->immSize = 8;
        if (a->valA == 0 && a->bWP == 0 && (mf->flags & kMnemonicLongRelative) != 0) ok = false;
        int64_t rel8 = a->bRel != 0 ? a->valA - (f->OpcodeLength + 1) : a->valA;
        if (rel8 > 127) ok = false;
      }
    } else if (sizeA == 8) {
      ok = false;
    } else if (U(a->valA) >= 0xFFFF && a->b32 == 0) {
      a->bOp66 = 1;
      st->immSize = 32;
    } else {
      st->immSize = a->b32 != 0 ? 32 : 16;
    }
  }
  // 8: a register A with an immediate B that the form does not fix (a
  // negative value fits the field of its signed range).
  // The count of a form whose r/m slot is wider is not refused here: the
  // byte writer says that it is out of range.
  if (a->opA == KindReg && a->opB == KindImm && !f->HasFixedImm) {
    const bool count = sizeB == 8 && kindA == KindRegMem && sizeA > 8;
    if ((sizeB == 8 && !count && (a->valB < -128 || a->valB > 255)) ||
        (sizeB == 16 && (a->valB < -32768 || a->valB > 65535))) {
      ok = false;
    }
    if (a->szA == 64 && sizeA == 32 && prom) ok = true;
    if (ok) a->opSize = sizeB;
  }
  // 9: a memory A with an immediate B of another size. The byte of a form
  // whose r/m slot is wider is a count (shl dword ptr [rax], 3): the size
  // word names the r/m slot, not the count.
  if (a->opA == KindRegMem && a->opB == KindImm && st->immSize != sizeB) {
    const bool count = kindB == KindImm && sizeB == 8 && !f->HasFixedImm && kindA == KindRegMem &&
                       sizeA > 8 && a->bWP != 0;
    if (count) {
      ok = a->PtrSz == sizeA || (a->PtrSz == 64 && sizeA == 32 && prom);
    } else {
      ok = a->PtrSz == 64 && sizeB == 32 && prom;
    }
  }
  // 10: a memory B on a slot that takes no memory.
  if (a->opB == KindRegMem && kindB != KindRegMem && kindB != KindMmxMem && kindB != KindFarMem &&
      kindB != KindXmmMem && kindB != KindMem) {
    ok = false;
  }
  // 11: far forms, far memory, relative forms against a register.
  if (a->bFar != 0 && kindA != KindFarMem && kindB != KindFarMem) ok = false;
  if (kindA == KindFarMem && a->opA == KindRegMem) ok = true;
  if (kindA == KindRel && a->opA == KindReg) ok = false;
  // 12: a register A with a register or memory B against the size word.
  if (a->opA == KindReg && (a->opB == KindReg || a->opB == KindRegMem)) {
    if (kindA != KindNone && sizeA == a->szA && a->PtrSz != 0 && sizeB != a->PtrSz) {
      ok = a->PtrSz == 64 && sizeB == 32 && prom;
    }
    if (kindA == KindReg && sizeA == a->szA && sizeB == a->PtrSz) ok = true;
  }
  // 13: both kinds and both sizes as given (a 64-bit A on a 32-bit slot
  // where the instruction promotes).
  if (a->szB != 0 && (kindA == a->opA || (kindA == KindRegMem && a->opA == KindReg)) &&
      kindB == a->opB && (sizeA == a->szA || (a->szA == 64 && sizeA == 32 && prom)) &&
      sizeB == a->szB) {
    ok = true;
  }
  // 14: the final tests.
  if (!ok || f->Unusable != 0) return false;
  if (f->HasFixedReg && !FixedRegisterFits(a, f)) return false;
  if (!FitsA(a, f) || !FitsB(a, f)) return false;
  if (f->OperandCount < 3) return true;
  // The third operand's immediate takes valB, so operand B cannot carry a
  // displacement of its own.
  if (a->opB == KindRegMem) return false;
  // A negative value fits the field of its signed range (imul ax, bx, -2).
  if ((f->ImmSize == 8 && (a->valB < -128 || a->valB > 255)) ||
      (f->ImmSize == 16 && (a->valB < -32768 || a->valB > 65535))) {
    return false;
  }
  st->immSize = f->ImmSize;
  return true;
}

// The class of an immediate value by what the rules ask of it: outside the
// byte and outside the word (read signed or unsigned), and which literal
// number of the chain it equals. -1 when the chain has too many literal
// numbers to tell them apart in a shape.
int64_t ImmediateClass(const MnemonicForms* mf, int64_t value) {
  int64_t c = (value < -128 || value > 255 ? 1 : 0) | (value < -32768 || value > 65535 ? 2 : 0);
  if (mf->fixedImmCount > static_cast<uint32_t>(kFixedImmValues)) return -1;
  for (uint32_t k = 0; k < mf->fixedImmCount; ++k) {
    if (mf->fixedImms[k] == value) return c | static_cast<int64_t>(k + 1) << 2;
  }
  return c;
}

// Packs everything TryForm reads of the working state into two words;
// false for a state outside the packed ranges, a relative target (rule 7
// reads its exact value) and three operands (rule 14 reads valB's).
// Fields: lo bit 0 set, numOper 1-2, opA 3-7, opB 8-12, bWP 13, b32 14,
// bFar 15, a base 16, prom 17, wide1 18, wide2 19, the size word against a
// register 20, stPair 21-22, bAsm64 23, bDisp32 24, regA+1 25-28, regB+1
// 29-32, the immediates' classes 33-37 and 38-42, immSize 43-50; hi the
// sizes szA, szB, opSize and PtrSz a byte each.
bool ShapeOf(const TAsmBinZAV* a, const MnemonicForms* mf, bool prom, const MatchState* st, uint64_t* lo,
             uint64_t* hi) {
  const int64_t n = a->numOper, opA = a->opA, opB = a->opB;
  if (n < 0 || n > 2 || opA < 0 || opA >= kOperandKinds || opB < 0 || opB >= kOperandKinds) return false;
  if (opA == KindImm && mf->relativeA != 0) return false;
  if (U(a->szA) > 255 || U(a->szB) > 255 || U(a->opSize) > 255 || U(a->PtrSz) > 255 ||
      U(st->immSize) > 255 || a->regA < -1 || a->regA > 7 || a->regB < -1 || a->regB > 7 ||
      st->stPair < 0 || st->stPair > 2) {
    return false;
  }
  int64_t classA = 0, classB = 0;
  if (opA == KindImm && (classA = ImmediateClass(mf, a->valA)) < 0) return false;
  if (opB == KindImm && (classB = ImmediateClass(mf, a->valB)) < 0) return false;
  auto bit = [](int64_t v, int at) { return static_cast<uint64_t>(v != 0 ? 1 : 0) << at; };
  *lo = 1 | U(n) << 1 | U(opA) << 3 | U(opB) << 8 | bit(a->bWP, 13) | bit(a->b32, 14) |
        bit(a->bFar, 15) | bit(a->baseCode != -1, 16) | bit(prom, 17) | bit(a->wide1, 18) |
        bit(a->wide2, 19) | bit(st->sizeWordVsRegister, 20) | U(st->stPair) << 21 |
        bit(a->bAsm64, 23) | bit(a->bDisp32, 24) | U(a->regA + 1) << 25 | U(a->regB + 1) << 29 |
        U(classA) << 33 | U(classB) << 38 | U(st->immSize) << 43;
  *hi = U(a->szA) | U(a->szB) << 8 | U(a->opSize) << 16 | U(a->PtrSz) << 24;
  return true;
}

inline uint64_t ChoiceSlot(uint64_t lo, uint64_t hi) {
  return ((lo ^ (hi * 0x9E3779B97F4A7C15ull)) * 0xC2B2AE3D27D4EB4Full) >> 59;  // 32 slots
}
static_assert(kChoiceSlots == 32, "ChoiceSlot keeps five bits");

// Slots probed from a shape's home slot before a new choice replaces the
// home slot's.
constexpr uint64_t kChoiceProbes = 4;

}  // namespace

// The candidates of the index for the operands' kinds, lowest bit (first in
// the table) first; the whole chain where the index cannot tell. A shape
// met before takes its remembered form and the operation size its matching
// left; the rules that write anything else (relative targets, three
// operands) are never cached.
AsmCmd* SelectForm(TAsmBinZAV* a, MnemonicForms* mf, int64_t cls, MatchState* st) {
  const bool prom = Promotable(a, cls);
  const int64_t n = a->numOper, opA = a->opA, opB = a->opB;
  const bool walk = a->formIndex->walkChains;
  if (mf->indexed && !walk && n >= 0 && n < 4 && opA >= 0 && opA < kOperandKinds && opB >= 0 &&
      opB < kOperandKinds) {
    uint64_t lo = 0, hi = 0;
    const bool cached = ShapeOf(a, mf, prom, st, &lo, &hi);
    uint64_t home = 0;
    if (cached) {
      home = ChoiceSlot(lo, hi);
      for (uint64_t k = 0; k < kChoiceProbes; ++k) {
        const FormChoice& c = mf->choices[(home + k) & (kChoiceSlots - 1)];
        if (c.shapeLo == lo && c.shapeHi == hi) {
          a->opSize = c.opSize;
          return mf->forms[c.form];
        }
        if (c.shapeLo == 0) break;
      }
    }
    uint64_t reach = mf->fitsA[opA] & mf->fitsB[opB];
    if (opA == KindImm) reach |= mf->relativeA;
    if (opA == KindReg && opB == KindImm) reach |= mf->freeImmediate;
    for (uint64_t visit = mf->byCount[n] & reach; visit != 0; visit &= visit - 1) {
      const uint32_t i = static_cast<uint32_t>(__builtin_ctzll(visit));
      AsmCmd* f = mf->forms[i];
      if (TryForm(a, mf, f, prom, st)) {
        if (cached) {
          FormChoice* slot = &mf->choices[home];
          for (uint64_t k = 0; k < kChoiceProbes; ++k) {
            FormChoice* c = &mf->choices[(home + k) & (kChoiceSlots - 1)];
            if (c->shapeLo == 0) {
              slot = c;
              break;
            }
          }
          *slot = FormChoice{lo, hi, a->opSize, i, 0};
        }
        return f;
      }
    }
    return nullptr;
  }
  for (AsmCmd* f = mf->record->FirstForm.X86; f != nullptr; f = f->NextForm) {
    if (TryForm(a, mf, f, prom, st)) return f;
  }
  return nullptr;
}

}  // namespace zav::x64
