// The table-driven x86-64 encoder, EncodeX86: matching (form_match.cpp)
// picks the form; this file composes ModRM, decides REX and the legacy
// prefixes and writes the instruction at outPtr:
//
//   [F3/F2/F0] [67] [66] [seg] [mandatory 66/F2/F3 of the form] [REX]
//   opcode (+r / +i) [ModRM] [SIB] [value A] [value B]
//
//   REX  0 1 0 0 | W | R | X | B     W 64-bit operation, R extends ModRM
//                                    reg, X the SIB index, B ModRM r/m,
//                                    the SIB base or the opcode register
//
// A refused instruction writes nothing and leaves byteCount 0 and the
// operand state as it was; an encoded one is listed, advances the location
// counter and resets the operand state.
#include <cstring>

#include "asm/detail/x64.h"
#include "memory/memory.h"

namespace zav {
namespace x64 {
namespace {

// Room for the longest instruction the forms can produce (prefixes, REX,
// four opcode bytes, ModRM, SIB and two 8-byte values stay below it).
constexpr int kMaxInstructionBytes = 32;

bool IsRegKind(int64_t k) { return k == KindReg || k == KindMmx || k == KindXmm; }
bool IsSysRegKind(int64_t k) { return k == KindSegReg || k == KindDebugReg || k == KindCtrlReg; }

bool HasFormWithoutOperands(const AsmMnemonic* m) {
  for (const AsmCmd* f = m->FirstForm.X86; f != nullptr; f = f->NextForm) {
    if (f->OperandCount == 0) return true;
  }
  return false;
}

// Does value fit an immediate of size bits, read signed or unsigned?
bool ValueFits(int64_t value, int64_t size) {
  if (size == 8) return value >= -128 && value <= 255;
  if (size == 16) return value >= -32768 && value <= 65535;
  if (size == 32) return value >= -2147483648LL && value <= 4294967295LL;
  return true;
}

// Does a displacement fit count bytes that the processor sign-extends?
bool FitsSignedBytes(int64_t value, int count) {
  if (count >= 8) return true;
  const int64_t half = int64_t{1} << (8 * count - 1);
  return value >= -half && value < half;
}

// Bytes of a value of size bits; sizes above 16 are 4 bytes unless the
// instruction is a 64-bit register load of an immediate.
int ValueBytes(int64_t size, bool four) {
  if (size <= 8) return 1;
  if (size == 16) return 2;
  return four ? 4 : 8;
}

// A 64-bit operation sign-extends a 4-byte immediate: only values of
// -2^31 .. 2^31-1 keep their meaning there (mov rcx, 0xFFFFFFFF would load -1).
bool FitsSigned32(int64_t value) { return value >= INT32_MIN && value <= INT32_MAX; }

// Codes 4 to 7 of a byte register are spl, bpl, sil and dil only under a REX
// prefix; without one the processor reads them as ah, ch, dh and bh. True
// when a register operand in a byte slot of the form has one of these codes.
bool NeedsByteRex(const TAsmBinZAV* a, const AsmCmd* f) {
  auto lowByte = [](int64_t kind, int64_t slotKind, int64_t slotSize, int64_t code) {
    return kind == KindReg && (slotKind == KindReg || slotKind == KindRegMem) && slotSize == 8 &&
           code >= 4 && code <= 7;
  };
  return lowByte(a->opA, f->Op1Kind, f->Op1Size, a->regA) ||
         lowByte(a->opB, f->Op2Kind, f->Op2Size, a->regB);
}

// Where a ModRM field's register comes from.
enum RegSource { FromNone, FromA, FromB, FromMemory };

// Composes ModRM, REX and the bytes of the chosen form.
int64_t WriteInstruction(TAsmBinZAV* a, const MnemonicForms* mf, const AsmCmd* f, int64_t cls,
                         MatchState* st) {
  // push, pop, call and jmp: 64-bit operations without REX.W.
  const bool default64 = (mf->flags & kMnemonicDefault64) != 0;
  const int64_t kindA = f->Op1Kind, kindB = f->Op2Kind;
  // A form of the other operand size than the code mode (a 16-bit form in
  // 32-bit code) needs 0x66 however its size was chosen (mov [rax], 300
  // takes the 16-bit form from its immediate), or the instruction would be
  // longer than its bytes.
  if ((kindA == KindRegMem || kindA == KindReg) && f->Op1Size == (a->b32 != 0 ? 16 : 32)) {
    a->bOp66 = 1;
  }
  if (a->opA == KindRegMem && a->opB == KindImm && f->Op2Size == 32 && st->immSize != 32) {
    st->immSize = 32;
  }

  uint8_t reg = 0, rm = 0, mod = 0;
  RegSource regFrom = FromNone, rmFrom = FromNone;
  if (f->HasModRM) {
    int64_t r = EncodeX86Memory(a);
    if (r != 1) return r;
    const bool memory = a->opA == KindRegMem || a->opB == KindRegMem;
    if (memory) {
      mod = a->modMod;
      rm = a->modRm;
      rmFrom = FromMemory;
    } else {
      mod = 0xC0;
      if (IsRegKind(a->opA)) {
        rm = static_cast<uint8_t>(a->regA);
        rmFrom = FromA;
      } else if (IsRegKind(a->opB)) {
        rm = static_cast<uint8_t>(a->regB);
        rmFrom = FromB;
      }
    }
    auto setReg = [&](RegSource s) {
      regFrom = s;
      reg = static_cast<uint8_t>(s == FromA ? a->regA : a->regB);
    };
    auto setRm = [&](RegSource s) {
      rmFrom = s;
      rm = static_cast<uint8_t>(s == FromA ? a->regA : a->regB);
      mod = 0xC0;
    };
    const bool bothGp = a->opA == KindReg && a->opB == KindReg;
    const bool reversed = bothGp && !f->HasFixedReg && kindA == KindReg && kindB == KindRegMem;
    if (reversed) {
      setReg(FromA);
      setRm(FromB);
    } else if (bothGp) {
      if (f->FixedReg == 0) setReg(FromB);
      setRm(FromA);
    } else if (IsSysRegKind(a->opA) && a->opB == KindReg) {
      setReg(FromA);
      setRm(FromB);
    } else if (IsSysRegKind(a->opB) && a->opA == KindReg) {
      setReg(FromB);
      setRm(FromA);
    } else if (IsRegKind(a->opA) && IsRegKind(a->opB)) {
      // A form whose slot 2 is a plain register while slot 1 is an r/m
      // slot or a register of another class (movd r/m32, xmm; movq r32,
      // xmm) stores B: B goes in reg. Every other pair loads into A.
      bool storeForm = IsRegKind(kindB) &&
                       (kindA == KindRegMem || kindA == KindMmxMem || kindA == KindXmmMem ||
                        (IsRegKind(kindA) && kindA != kindB));
      setReg(storeForm ? FromB : FromA);
      setRm(storeForm ? FromA : FromB);
    } else {
      if (IsRegKind(a->opA) || a->opA == KindSegReg) setReg(FromA);
      if (IsRegKind(a->opB) || a->opB == KindSegReg) setReg(FromB);
    }
    if (f->RegIsDigit) {
      reg = f->RegDigit;
      regFrom = FromNone;
      if (!memory) {
        mod = 0xC0;
        if (IsRegKind(a->opA)) setRm(FromA);
        if (IsRegKind(a->opB) && f->FixedReg == 0) setRm(FromB);
      }
    }
    a->bModRM = 1;
    a->modReg = static_cast<uint8_t>(reg << 3);
    a->modRm = rm;
    a->modMod = mod;
  }

  // REX bits by role: R for the register in the reg field, B for the one in
  // r/m, the memory base or the opcode, X for the memory index.
  auto extOf = [&](RegSource s) -> uint8_t {
    if (s == FromA) return IsRegKind(a->opA) && a->wide1 ? 1 : 0;
    if (s == FromB) return IsRegKind(a->opB) && a->wide2 ? 1 : 0;
    return 0;
  };
  uint8_t bitR = extOf(regFrom), bitX = 0, bitB = 0;
  if (rmFrom == FromMemory) {
    bitB = a->rexMemB;
    bitX = a->rexMemX;
  } else {
    bitB = extOf(rmFrom);
  }
  if (f->RegInOpcode == 1) bitB |= extOf(a->opA == KindReg ? FromA : FromB);
  const uint8_t bits = static_cast<uint8_t>(bitR << 2 | bitX << 1 | bitB);
  const bool anyWide = a->wide1 != 0 || a->wide2 != 0 || a->wideIndex != 0;

  uint8_t rex = 0;
  if (a->bAsm64 == 0) {
    if (a->numOper == 1 && cls != 3) {
      // One operand outside the arithmetic class: never W (push, pop, fld).
      if (bits != 0) rex = static_cast<uint8_t>(0x40 | bits);
    } else if (a->b32Op == 0 &&
               (((cls == 1 || cls == 3 || cls == 5) && a->PtrSz != 8 && a->PtrSz != 16) || anyWide)) {
      // A 16-bit operation keeps its 0x66 and takes no W: with r8-r15, and
      // on memory that a 16-bit immediate sized (W would make it a 64-bit
      // operation whose immediate is two bytes longer than the one written).
      uint8_t w = a->PtrSz == 16 || a->bOp66 != 0 ? 0 : 0x08;
      if ((w | bits) != 0) rex = static_cast<uint8_t>(0x40 | w | bits);
    } else if (bits != 0) {
      // A 32-bit operation (b32Op) on r8-r15: REX.R/X/B without W.
      rex = static_cast<uint8_t>(0x40 | bits);
    }
    // The request's registers 5 to 8 at byte size are spl to dil.
    if (NeedsByteRex(a, f)) rex |= 0x40;
  } else {
    // A size word on memory that stands in an SSE or MMX slot sizes that
    // operand only (addsd xmm1, qword ptr [rax]): no REX.W.
    const bool vectorMemory = a->opA != KindReg && a->bWP != 0 &&
                              ((a->opA == KindRegMem && (kindA == KindXmmMem || kindA == KindMmxMem)) ||
                               (a->opB == KindRegMem && (kindB == KindXmmMem || kindB == KindMmxMem)));
    uint8_t w = a->rexSize == 64 && !default64 && !vectorMemory ? 0x08 : 0;
    if (w != 0 || bits != 0) {
      rex = static_cast<uint8_t>(0x40 | w | bits);
      // r12b to r15b have the same codes 4 to 7 with their extension bit.
      auto highByte = [](int64_t kind, int64_t size, int64_t code, int64_t wide) {
        return kind == KindReg && size == 8 && code >= 4 && code <= 7 && wide == 0;
      };
      if (highByte(a->opA, a->regSzA, a->regA, a->wide1) ||
          highByte(a->opB, a->regSzB, a->regB, a->wide2)) {
        AsmError(a, "AH/BH/CH/DH cannot be used with a 64-bit operand or r8-r15");
        return 2;
      }
    }
  }

  // The bytes are composed here and reach outPtr only once the whole
  // instruction is encoded, so a refused value leaves the output untouched.
  uint8_t bytes[kMaxInstructionBytes];
  ByteOut out{bytes, 0};
  ValueSites sites{};
  sites.modMod = f->HasModRM != 0;
  sites.sibByte = a->bSIB != 0;
  if (a->repLock == 1 || a->repLock == 2) out.Put(0xF3);  // rep / repe
  if (a->repLock == 3) out.Put(0xF2);                      // repne
  if (a->repLock == 4) out.Put(0xF0);                      // lock
  if (a->bAddr67) out.Put(0x67);
  if (a->bOp66) out.Put(0x66);
  if (a->bSeg) out.Put(a->segByte);
  int64_t first = 0;
  const uint8_t lead = f->Opcode[0];
  if (f->OpcodeLength >= 2 && (lead == 0x66 || lead == 0xF2 || lead == 0xF3) && f->Opcode[1] == 0x0F) {
    // A mandatory prefix of the form (F2 0F 58 addsd) stands before REX,
    // which must come directly before the opcode.
    out.Put(lead);
    first = 1;
  }
  if (rex != 0) out.Put(rex);
  for (int64_t k = first; k < f->OpcodeLength; ++k) {
    uint8_t b = f->Opcode[k];
    if (k == f->OpcodeLength - 1) {
      if (f->RegInOpcode == 1) b = static_cast<uint8_t>(b + (a->opA == KindReg ? a->regA : a->regB));
      if (f->RegInOpcode == 2) b = static_cast<uint8_t>(b + a->regA);
    }
    out.Put(b);
  }
  if (a->bModRM) out.Put(static_cast<uint8_t>(a->modMod + a->modReg + a->modRm));
  if (a->bSIB) out.Put(a->sibByte);

  const bool b32op = a->b32Op != 0;
  const bool asmNot64 = a->bAsm64 != 0 && a->rexSize != 64;
  const bool class035 = cls == 0 || cls == 3 || cls == 5;
  // A 64-bit operation: REX.W, or push, whose operand is 64 bits wide
  // without it.
  const bool operation64 = (rex & 0x08) != 0 || default64;
  // An immediate of a 64-bit operation written in 4 bytes is sign-extended
  // by the processor: a value it would change is refused, never encoded as
  // another one (the code generators load such a value into a register).
  // Any other immediate wider than its field is refused too, never cut.
  auto refusedImmediate = [&](bool immediateSlot, int count, int64_t size, int64_t value) {
    if (!immediateSlot) return false;
    const bool fits = count == 8 || (operation64 && count == 4 ? FitsSigned32(value)
                                                              : ValueFits(value, size));
    if (fits) return false;
    AsmError(a, "Value out of range");
    return true;
  };
  if (a->opA == KindImm && f->HasFixedImm) a->bValA = 0;
  if (a->bValA) {
    int64_t size = (a->opA == KindImm || a->opA == KindFarImm) ? st->immSize : a->dispSize;
    const bool immediateSlot = kindA == KindImm && f->ImmSize != 0;
    if (immediateSlot) size = f->ImmSize;
    if (kindA == KindRel) size = f->Op1Size == 8 ? 8 : (a->b32 != 0 ? 32 : 16);
    int count = ValueBytes(size, a->opA == KindRegMem || class035 || b32op || asmNot64);
    if (refusedImmediate(immediateSlot, count, size, a->valA)) return 2;
    int64_t value = a->valA;
    if (a->bRel) value -= out.length + count;
    // A relative target beyond its field would land elsewhere.
    if (kindA == KindRel && !FitsSignedBytes(value, count)) {
      AsmError(a, "Value out of range");
      return 2;
    }
    sites.aAt = static_cast<uint8_t>(out.length);
    sites.aCount = static_cast<uint8_t>(count);
    sites.aValue = value;
    out.PutLe(static_cast<uint64_t>(value), count);
  }
  if (a->opB == KindImm && f->HasFixedImm) a->bImm = 0;
  if (a->bImm) {
    int64_t size;
    if (a->opA == KindFarImm) {
      size = 16;
    } else if (a->opB == KindImm || a->numOper == 3) {
      size = st->immSize;
    } else {
      size = a->dispSize;
    }
    const bool anyMem = a->opA == KindRegMem || a->opB == KindRegMem;
    const bool immediateSlot = kindB == KindImm && f->ImmSize != 0;
    if (immediateSlot) size = f->ImmSize;
    int count = ValueBytes(size, anyMem || class035 || b32op || asmNot64);
    if (refusedImmediate(immediateSlot || a->numOper == 3, count, size, a->valB)) return 2;
    sites.bAt = static_cast<uint8_t>(out.length);
    sites.bCount = static_cast<uint8_t>(count);
    sites.bValue = a->valB;
    out.PutLe(static_cast<uint64_t>(a->valB), count);
  }

  if (a->outPtr == nullptr) {
    if (a->instrBuf == nullptr) a->instrBuf = static_cast<uint8_t*>(AllocS(kAsmInstrBufSize));
    a->outPtr = a->instrBuf;
  }
  memcpy(a->outPtr, bytes, static_cast<size_t>(out.length));
  sites.written = true;
  a->formIndex->sites = sites;
  AsmListLine(a, out.length, a->locCounter);
  a->locCounter += out.length;
  a->byteCount = out.length;
  AsmResetOperands(a);
  return 1;
}

// The size of a general operand of the assembler language: a register's
// own, a memory operand's size word; 0 where none is given.
int64_t GeneralSize(const TAsmBinZAV* a, int64_t kind, int64_t regSize) {
  if (kind == KindReg) return regSize;
  if (kind == KindRegMem && a->bWP != 0) return a->PtrSz;
  return 0;
}

// The sizes that the instructions of kMnemonicSource32, kMnemonicStatusWord
// and kMnemonicGeneral64 fix, for the operands of the assembler language
// (the code generators name the accumulator of fnstsw without a size).
bool FixedSizesFit(const TAsmBinZAV* a, const MnemonicForms* mf) {
  if (a->bAsm64 == 0) return true;
  const int64_t sizeA = GeneralSize(a, a->opA, a->regSzA);
  const int64_t sizeB = GeneralSize(a, a->opB, a->regSzB);
  if ((mf->flags & kMnemonicSource32) != 0 && sizeB != 0 && sizeB != 32) return false;
  if ((mf->flags & kMnemonicStatusWord) != 0 && a->opA == KindReg && sizeA != 16) return false;
  if ((mf->flags & kMnemonicGeneral64) != 0 &&
      ((sizeA != 0 && sizeA != 64) || (sizeB != 0 && sizeB != 64))) {
    return false;
  }
  return true;
}

int64_t Encode(TAsmBinZAV* a, AsmMnemonic* m, int64_t cls, bool mayTryOthers) {
  if (m == nullptr) return 2;
  a->byteCount = 0;
  MnemonicForms* mf = FormsOf(a, m);
  MatchState st;
  if (PrepareOperands(a, mf, cls, &st) != 1) return 2;
  AsmCmd* f = SelectForm(a, mf, cls, &st);
  if (st.sizeWordVsRegister &&
      (f == nullptr || (f->Op1Size != a->PtrSz && !(a->PtrSz == 64 && f->Op1Size == 32)))) {
    AsmError(a, "Bad size of operands");
    return 2;
  }
  if (f != nullptr && !FixedSizesFit(a, mf)) {
    AsmError(a, "Bad size of operands");
    return 2;
  }
  if (f != nullptr) return WriteInstruction(a, mf, f, cls, &st);

  // An instruction without operands that no form fits: another record of
  // the same mnemonic with a form without operands is encoded instead.
  if (a->numOper == 0 && m->Name != nullptr && mayTryOthers) {
    for (AsmMnemonic* other = a->cmdList; other != nullptr; other = other->Next) {
      if (other != m && SameNameFold(other->Name, m->Name) && HasFormWithoutOperands(other)) {
        return Encode(a, other, cls, false);
      }
    }
  }
  AsmError(a, "Command has not the such operand combination");
  return 2;
}

}  // namespace
}  // namespace x64

// Encodes one instruction from the operand state and the record's forms.
int64_t EncodeX86(TAsmBinZAV* a, AsmMnemonic* record, int64_t cls) {
  x64::MarkOperandsWritten(a);
  return x64::Encode(a, record, cls, true);
}

}  // namespace zav
