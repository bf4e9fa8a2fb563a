// The fixed x86-64 operations of the code generators, encoded without the
// instruction table: jumps with 32-bit displacements, ret, nop, int, sign
// extension, register exchange, four conditional moves and the scalar
// double SSE2 operations. The operands come straight from the request:
// operand 1 is the register (or the jump target), operand 2 a register or
// the memory at its register plus displacement.
#include "asm/detail/x64.h"
#include "memory/memory.h"

namespace zav {
namespace {

// The 3-bit code and extension flag of a request register number: 1 to 8
// are codes 0 to 7, 21 to 28 are r8 to r15 (codes 0 to 7 with a REX bit).
struct Reg {
  int64_t code = -1;
  bool ext = false;
};
Reg RegOf(int64_t number) {
  Reg r;
  if (number > 20) {
    r.code = number - 21;
    r.ext = true;
  } else if (number > 0) {
    r.code = number - 1;
  }
  return r;
}

// The operand in r/m: a register, or memory at base + index + displacement.
struct RmOperand {
  bool memory = false;
  Reg reg;       // register, or memory base (code -1: none)
  Reg index;     // memory index, scale 1 (code -1: none)
  int64_t disp = 0;
};

// The outcome of one encoding: written, a request without an encoding (a
// missing register, a memory operand where the operation takes none, a
// size it has no form of), rsp as an index, a displacement beyond four
// sign-extended bytes, a relative target or an immediate beyond its field.
enum Outcome { Written, Unfit, BadIndex, BadDisplacement, OutOfRange };

bool FitsFourBytes(int64_t value) { return value >= INT32_MIN && value <= INT32_MAX; }

// The ModRM byte with reg field regField and the r/m operand, with the SIB
// byte and displacement that its base needs: rsp and r12 take SIB 0x24, rbp
// and r13 with displacement 0 take a zero disp8, 1 to 127 take a disp8,
// anything else (negative values included) a disp32; no base at all is a
// RIP-relative disp32. Refused: rsp as an index, which SIB cannot express,
// and a displacement beyond four bytes.
Outcome PutRegMemory(x64::ByteOut* out, int64_t regField, const RmOperand& rm) {
  const uint8_t reg = static_cast<uint8_t>(regField << 3);
  if (!rm.memory) {
    out->Put(static_cast<uint8_t>(0xC0 + reg + rm.reg.code));
    return Written;
  }
  if (!FitsFourBytes(rm.disp)) return BadDisplacement;
  if (rm.reg.code < 0) {
    out->Put(static_cast<uint8_t>(0x05 + reg));  // [rip + disp32]
    out->PutLe(static_cast<uint64_t>(rm.disp), 4);
    return Written;
  }
  if (rm.index.code == 4 && !rm.index.ext) return BadIndex;
  uint8_t mod;
  int dispBytes;
  if (rm.disp == 0 && rm.reg.code != 5) {
    mod = 0x00;
    dispBytes = 0;
  } else if (rm.disp >= 0 && rm.disp <= 0x7F) {
    mod = 0x40;
    dispBytes = 1;
  } else {
    mod = 0x80;
    dispBytes = 4;
  }
  if (rm.index.code >= 0) {
    out->Put(static_cast<uint8_t>(mod + reg + 4));
    out->Put(static_cast<uint8_t>(rm.index.code * 8 + rm.reg.code));
  } else if (rm.reg.code == 4) {
    out->Put(static_cast<uint8_t>(mod + reg + 4));
    out->Put(0x24);  // SIB: no index, base rsp/r12
  } else {
    out->Put(static_cast<uint8_t>(mod + reg + rm.reg.code));
  }
  out->PutLe(static_cast<uint64_t>(rm.disp), dispBytes);
  return Written;
}

// Operand n (1 or 2) as an r/m operand: its register, or its memory base,
// index and displacement.
RmOperand OperandRm(const TAsmBinZAV* a, int n) {
  RmOperand rm;
  rm.memory = (n == 1 ? a->mem1 : a->mem2) != 0;
  rm.reg = RegOf(n == 1 ? a->reg1 : a->reg2);
  if (rm.memory) {
    rm.index = RegOf(n == 1 ? a->r1b : a->r2b);
    rm.disp = n == 1 ? a->imm1 : a->imm2;
  }
  return rm;
}

// REX.X and REX.B of an r/m operand.
uint8_t RmBits(const RmOperand& rm) {
  return static_cast<uint8_t>((rm.index.ext ? 0x02 : 0) | (rm.reg.ext ? 0x01 : 0));
}

const uint8_t kJccOpcode[10] = {
    0x84,  // je
    0x85,  // jne
    0x8C,  // jl
    0x8D,  // jge
    0x8E,  // jle
    0x8F,  // jg
    0x87,  // ja
    0x82,  // jb
    0x83,  // jae
    0x86,  // jbe
};
const uint8_t kCmovOpcode[4] = {0x44, 0x45, 0x4C, 0x4D};  // cmove cmovne cmovl cmovge
const uint8_t kSseOpcode[8] = {
    0x10,  // movsd xmm, xmm/m64 (0x11 for the store)
    0x58,  // addsd
    0x5C,  // subsd
    0x59,  // mulsd
    0x5E,  // divsd
    0x2E,  // ucomisd (66 prefix)
    0x2A,  // cvtsi2sd xmm, r/m64
    0x2C,  // cvttsd2si r64, xmm/m64
};

// The bytes of one operation into out (nothing counts as written unless the
// outcome is Written).
Outcome Encode(TAsmBinZAV* a, int64_t op, x64::ByteOut* out) {
  const Reg r1 = RegOf(a->reg1);
  const RmOperand rm2 = OperandRm(a, 2);
  switch (op) {
    case OpInt: {
      const int64_t vector = a->bValA != 0 ? a->valA : a->imm1;
      if (vector < -128 || vector > 255) return OutOfRange;
      out->Put(0xCD);  // int imm8
      out->Put(static_cast<uint8_t>(vector));
      return Written;
    }
    case OpRet:
      out->Put(0xC3);
      return Written;
    case OpNop:
      out->Put(0x90);
      return Written;
    case OpJmp: {
      if (a->numOper == 1 && a->mem1 == 0 && a->reg1 == 0) {
        if (!FitsFourBytes(a->imm1)) return OutOfRange;
        out->Put(0xE9);  // jmp rel32
        out->PutLe(static_cast<uint64_t>(a->imm1), 4);
        return Written;
      }
      const RmOperand target = OperandRm(a, 1);
      if (target.reg.code < 0 && !target.memory) return Unfit;
      uint8_t bits = RmBits(target);
      if (bits != 0) out->Put(static_cast<uint8_t>(0x40 | bits));
      out->Put(0xFF);  // jmp r/m64 (FF /4)
      return PutRegMemory(out, 4, target);
    }
    case OpMovsx: {
      // A register destination of 64 bits from 8, 16 or 32 bits.
      if (r1.code < 0 || a->mem1 != 0 || (!rm2.memory && rm2.reg.code < 0)) return Unfit;
      if (a->PtrSz != 8 && a->PtrSz != 16 && a->PtrSz != 32) return Unfit;
      out->Put(static_cast<uint8_t>(0x48 | (r1.ext ? 0x04 : 0) | RmBits(rm2)));
      if (a->PtrSz == 8) {
        out->Put(0x0F);
        out->Put(0xBE);  // movsx r64, r/m8
      } else if (a->PtrSz == 16) {
        out->Put(0x0F);
        out->Put(0xBF);  // movsx r64, r/m16
      } else {
        out->Put(0x63);  // movsxd r64, r/m32
      }
      return PutRegMemory(out, r1.code, rm2);
    }
    case OpXchg: {
      // Two registers, or a register and memory on either side (87 /r
      // exchanges both ways); never two memory operands.
      if (a->mem1 != 0 && a->mem2 != 0) return Unfit;
      if (a->mem1 != 0) {
        const RmOperand memory = OperandRm(a, 1);
        const Reg r2 = RegOf(a->reg2);
        if (r2.code < 0) return Unfit;
        out->Put(static_cast<uint8_t>(0x48 | (r2.ext ? 0x04 : 0) | RmBits(memory)));
        out->Put(0x87);  // xchg r/m64, r64
        return PutRegMemory(out, r2.code, memory);
      }
      if (r1.code < 0 || (!rm2.memory && rm2.reg.code < 0)) return Unfit;
      if (rm2.memory) {
        out->Put(static_cast<uint8_t>(0x48 | (r1.ext ? 0x04 : 0) | RmBits(rm2)));
        out->Put(0x87);
        return PutRegMemory(out, r1.code, rm2);
      }
      const Reg r2 = rm2.reg;
      out->Put(static_cast<uint8_t>(0x48 | (r1.ext ? 0x01 : 0) | (r2.ext ? 0x04 : 0)));
      out->Put(0x87);  // xchg r/m64, r64
      out->Put(static_cast<uint8_t>(0xC0 + r2.code * 8 + r1.code));
      return Written;
    }
    default:
      break;
  }
  if (op >= OpJe && op <= OpJbe) {
    if (!FitsFourBytes(a->imm1)) return OutOfRange;
    out->Put(0x0F);  // jcc rel32
    out->Put(kJccOpcode[op - OpJe]);
    out->PutLe(static_cast<uint64_t>(a->imm1), 4);
    return Written;
  }
  if (op >= OpCmove && op <= OpCmovge) {
    if (r1.code < 0 || a->mem1 != 0 || (!rm2.memory && rm2.reg.code < 0)) return Unfit;
    out->Put(static_cast<uint8_t>(0x48 | (r1.ext ? 0x04 : 0) | RmBits(rm2)));
    out->Put(0x0F);
    out->Put(kCmovOpcode[op - OpCmove]);  // cmovcc r64, r/m64
    return PutRegMemory(out, r1.code, rm2);
  }
  if (op >= OpMovsdSse && op <= OpCvttsd2si) {
    // Operand 1 is a register; only the scalar move also stores: to memory
    // operand 1 from the register of operand 2, or (both memory flags) to
    // memory operand 2 from the register of operand 1.
    if (op == OpMovsdSse && a->mem1 != 0 && a->mem2 == 0) {
      const RmOperand memory = OperandRm(a, 1);
      const Reg r2 = RegOf(a->reg2);
      if (r2.code < 0) return Unfit;
      out->Put(0xF2);
      const uint8_t rex = static_cast<uint8_t>((r2.ext ? 0x04 : 0) | RmBits(memory));
      if (rex != 0) out->Put(static_cast<uint8_t>(0x40 | rex));
      out->Put(0x0F);
      out->Put(0x11);  // movsd m64, xmm
      return PutRegMemory(out, r2.code, memory);
    }
    if (r1.code < 0 || (!rm2.memory && rm2.reg.code < 0)) return Unfit;
    if (a->mem1 != 0 && op != OpMovsdSse) return Unfit;
    out->Put(op == OpUcomisd ? 0x66 : 0xF2);
    uint8_t rex = static_cast<uint8_t>((r1.ext ? 0x04 : 0) | RmBits(rm2));
    if (rex != 0) rex |= 0x40;
    if (op == OpCvtsi2sd || op == OpCvttsd2si) rex |= 0x48;  // a 64-bit integer operand
    if (rex != 0) out->Put(rex);
    out->Put(0x0F);
    uint8_t opcode = kSseOpcode[op - OpMovsdSse];
    if (op == OpMovsdSse && a->mem1 != 0) opcode = 0x11;  // movsd m64, xmm
    out->Put(opcode);
    return PutRegMemory(out, r1.code, rm2);
  }
  return Unfit;
}

}  // namespace

// Writes the operation at outPtr and sets byteCount; operations outside 41
// to 68 write nothing and give 2, and so do the requests they cannot
// express, which are reported. The operands are reset in every case.
int64_t EncodeX86Direct(TAsmBinZAV* a, int64_t op) {
  a->byteCount = 0;
  int64_t result = 2;
  if (op >= OpJmp && op <= OpInt) {
    if (a->outPtr == nullptr) {
      if (a->instrBuf == nullptr) a->instrBuf = static_cast<uint8_t*>(AllocS(kAsmInstrBufSize));
      a->outPtr = a->instrBuf;
    }
    uint8_t bytes[32];
    x64::ByteOut out{bytes, 0};
    Outcome outcome = Encode(a, op, &out);
    if (outcome == Written) {
      for (int64_t i = 0; i < out.length; ++i) a->outPtr[i] = bytes[i];
      a->byteCount = out.length;
      result = 1;
    } else if (outcome == BadIndex) {
      AsmError(a, "Invalid indexing mode");
    } else if (outcome == BadDisplacement) {
      AsmError(a, "Displacement overflow");
    } else if (outcome == OutOfRange) {
      AsmError(a, "Value out of range");
    } else {
      AsmError(a, "Command has not the such operand combination");
    }
  }
  AsmResetOperands(a);
  return result;
}

}  // namespace zav
