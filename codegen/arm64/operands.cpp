// ARM64 code of the generator: the operand forms: loads, stores and
// addresses through the result register x0 and the pointer register x1,
// pushes (a 16-byte slot each), the variant type test and the branch words
// of the x86 conditions.
#include <cstdint>

#include "codegen/arm64/operation_words.h"
#include "codegen/shared_layout.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/lowering/requests.h"
#include "codegen/target.h"
#include "codegen/arm64/arm64.h"

#include "codegen/code_buffer/emitters.h"
namespace zav::gen_arm64 {

namespace {

uint64_t One(uint8_t* out, uint32_t word) {
  uint64_t n = 0;
  Emit32(out, &n, word);
  return n;
}

constexpr uint32_t kX16 = 16;

// movz x16, #imm16
uint32_t MovzX16(uint64_t value) { return 0xD2800010 | static_cast<uint32_t>((value & 0xFFFF) << 5); }
// movk x16, #imm16, lsl #16
uint32_t MovkX16Lsl16(uint64_t value) {
  return 0xF2A00010 | static_cast<uint32_t>((value & 0xFFFF) << 5);
}

}  // namespace

uint64_t TypedStoreInline(uint8_t*, int64_t, uint64_t*) { return 0; }
uint64_t ElementReadInline(uint8_t*, uint64_t*) { return 0; }

uint64_t LoadThroughPtrReg(uint8_t* out, int64_t width, bool sign) {
  switch (width) {
    case 1: return One(out, sign ? 0x39800020 : 0x39400020);  // ldrsb x0, [x1] / ldrb w0, [x1]
    case 2: return One(out, sign ? 0x79800020 : 0x79400020);  // ldrsh x0, [x1] / ldrh w0, [x1]
    case 4: return One(out, sign ? 0xB9800020 : 0xB9400020);  // ldrsw x0, [x1] / ldr w0, [x1]
    default: return One(out, 0xF9400020);                     // ldr x0, [x1]
  }
}

uint64_t StoreThroughPtrReg(uint8_t* out, int64_t width) {
  switch (width) {
    case 1: return One(out, 0x39000020);   // strb w0, [x1]
    case 2: return One(out, 0x79000020);   // strh w0, [x1]
    case 4: return One(out, 0xB9000020);   // str w0, [x1]
    default: return One(out, 0xF9000020);  // str x0, [x1]
  }
}

uint64_t PushResult(uint8_t* out) { return One(out, 0xF81F0FE0); }  // str x0, [sp, #-16]!
uint64_t PopResult(uint8_t* out) { return One(out, 0xF84107E0); }   // ldr x0, [sp], #16

uint64_t AddImmToResult(uint8_t* out, uint64_t immediate) {
  uint64_t n = 0;
  Emit32(out, &n, MovzX16(immediate));
  if ((immediate >> 16) != 0) Emit32(out, &n, MovkX16Lsl16(immediate >> 16));
  Emit32(out, &n, 0x8B100000);  // add x0, x0, x16
  return n;
}

uint64_t LoadThroughResult(uint8_t* out, int64_t type, int64_t level) {
  if (level != 0) return One(out, 0xF9400000);                  // ldr x0, [x0]
  switch (type) {
    case TypeCode::Byte: return One(out, 0x39400000);           // ldrb w0, [x0]
    case TypeCode::Char: return One(out, 0x39800000);           // ldrsb x0, [x0]
    case TypeCode::Word: return One(out, 0x79400000);           // ldrh w0, [x0]
    case TypeCode::SWord: return One(out, 0x79800000);          // ldrsh x0, [x0]
    case TypeCode::Dword:
    case TypeCode::CFloat: return One(out, 0xB9400000);         // ldr w0, [x0]
    case TypeCode::SDword: return One(out, 0xB9800000);         // ldrsw x0, [x0]
    default: return One(out, 0xF9400000);                       // ldr x0, [x0]
  }
}

uint64_t LoadThroughResultWidth(uint8_t* out, int64_t width, bool sign) {
  switch (width) {
    case 1: return One(out, sign ? 0x39800000 : 0x39400000);  // ldrsb x0, [x0] / ldrb w0, [x0]
    case 2: return One(out, sign ? 0x79800000 : 0x79400000);  // ldrsh x0, [x0] / ldrh w0, [x0]
    case 4: return One(out, sign ? 0xB9800000 : 0xB9400000);  // ldrsw x0, [x0] / ldr w0, [x0]
    default: return One(out, 0xF9400000);                     // ldr x0, [x0]
  }
}

uint64_t ContextWordAddress(uint8_t* out, uint64_t offset) {
  uint64_t n = 0;
  Emit32(out, &n, MovzX16(offset));
  if ((offset >> 16) != 0) Emit32(out, &n, MovkX16Lsl16(offset >> 16));
  Emit32(out, &n, 0x8B1002A0);  // add x0, x21, x16
  return n;
}

// The lock bit is bit 62 of the type word: the and keeps every other bit.
uint64_t CompareMaskedType(uint8_t* out, uint32_t value) {
  uint64_t n = 0;
  Emit32(out, &n, 0xF9400000 | kX16);                           // ldr x16, [x0]
  Emit32(out, &n, 0x9241FA10);                                  // and x16, x16, #0xbfffffffffffffff
  Emit32(out, &n, 0xF100021F | (value & 0xFFF) << 10);          // cmp x16, #value
  return n;
}

uint32_t CondBranchWord(uint8_t opcode) {
  switch (opcode) {
    case 0x74: return kCondBranchWord | 0x0;  // b.eq
    case 0x75: return kCondBranchWord | 0x1;  // b.ne
    case 0x77: return kCondBranchWord | 0x8;  // b.hi
    case 0x72: return kCondBranchWord | 0x3;  // b.lo
    case 0x7C: return kCondBranchWord | 0xB;  // b.lt
    case 0x7D: return kCondBranchWord | 0xA;  // b.ge
    case 0x7E: return kCondBranchWord | 0xD;  // b.le
    case 0x7F: return kCondBranchWord | 0xC;  // b.gt
    default: return 0;
  }
}

namespace {

// x16 = bits (movz and three movk).
void LoadX16(uint8_t* out, uint64_t* n, uint64_t bits) {
  Emit32(out, n, 0xD2800010 | static_cast<uint32_t>(bits & 0xFFFF) << 5);          // movz x16, #imm16
  Emit32(out, n, 0xF2A00010 | static_cast<uint32_t>((bits >> 16) & 0xFFFF) << 5);  // movk x16, #imm16, lsl 16
  Emit32(out, n, 0xF2C00010 | static_cast<uint32_t>((bits >> 32) & 0xFFFF) << 5);  // movk x16, #imm16, lsl 32
  Emit32(out, n, 0xF2E00010 | static_cast<uint32_t>((bits >> 48) & 0xFFFF) << 5);  // movk x16, #imm16, lsl 48
}

constexpr uint64_t kSingleStoreReach = 0x4000;  // str s16, [x29, #imm12 * 4]

}  // namespace

uint64_t StoreConstThroughResult(uint8_t* out, uint64_t bits, bool single) {
  uint64_t n = 0;
  LoadX16(out, &n, bits);
  if (single) {
    Emit32(out, &n, 0x9E670210);  // fmov d16, x16
    Emit32(out, &n, 0x1E624210);  // fcvt s16, d16
    Emit32(out, &n, 0xBD000010);  // str s16, [x0]
  } else {
    Emit32(out, &n, 0xF9000010);  // str x16, [x0]
  }
  return n;
}

uint64_t StoreConstToFrame(uint8_t* out, uint64_t bits, bool single, uint64_t offset) {
  uint64_t n = 0;
  LoadX16(out, &n, bits);
  if (!single) return n + EmitArmFrameLoadStore(out + n, 16, offset, 1);
  Emit32(out, &n, 0x9E670210);  // fmov d16, x16
  Emit32(out, &n, 0x1E624210);  // fcvt s16, d16
  if (offset % 4 == 0 && offset < kSingleStoreReach) {
    Emit32(out, &n, 0xBD0003B0 | static_cast<uint32_t>(offset / 4) << 10);  // str s16, [x29, #offset]
  } else {
    n += EmitArmFrameAddr(out + n, 17, offset);
    Emit32(out, &n, 0xBD000230);  // str s16, [x17]
  }
  return n;
}

uint64_t SaveTypeRegs(uint8_t* out) {
  uint64_t n = 0;
  Emit32(out, &n, 0xA9BF0FE2);  // stp x2, x3, [sp, #-16]!
  return n;
}

uint64_t RestoreTypeRegs(uint8_t* out) {
  uint64_t n = 0;
  Emit32(out, &n, 0xA8C10FE2);  // ldp x2, x3, [sp], #16
  return n;
}

namespace {

// x9 = the integer at [x1] of type code source (Dword, SDword, else 8 bytes).
void LoadIntSource(uint8_t* out, uint64_t* n, int64_t source) {
  Emit32(out, n, source == TypeCode::Dword    ? 0xB9400029   // ldr w9, [x1]
                 : source == TypeCode::SDword ? 0xB9800029   // ldrsw x9, [x1]
                                              : 0xF9400029); // ldr x9, [x1]
}

}  // namespace

uint64_t IntToDoubleInline(uint8_t* out, int64_t source) {
  uint64_t n = 0;
  LoadIntSource(out, &n, source);
  Emit32(out, &n, 0x9E620120);  // scvtf d0, x9
  Emit32(out, &n, 0xFD000000);  // str d0, [x0]
  return n;
}

uint64_t DoubleToIntInline(uint8_t* out) {
  uint64_t n = 0;
  Emit32(out, &n, 0xFD400020);  // ldr d0, [x1]
  n += FloatToSignedWords(out + n, 9, 0, false, false);
  Emit32(out, &n, 0xF9000009);  // str x9, [x0]
  return n;
}

uint64_t IntToVariantInline(uint8_t* out, int64_t source, uint32_t variantType) {
  uint64_t n = 0;
  LoadIntSource(out, &n, source);
  Emit32(out, &n, 0xF9000409);                      // str x9, [x0, #8]
  Emit32(out, &n, 0xD280000A | variantType << 5);   // movz x10, #type
  Emit32(out, &n, 0xF900000A);                      // str x10, [x0]
  Emit32(out, &n, 0xF900081F);                      // str xzr, [x0, #16]
  return n;
}

uint64_t FloatToFloatInline(uint8_t* out, int64_t sourceBytes, int64_t targetBytes) {
  uint64_t n = 0;
  if (sourceBytes == targetBytes) {
    Emit32(out, &n, sourceBytes == 4 ? 0xB9400029 : 0xF9400029);  // ldr w9 / x9, [x1]
    Emit32(out, &n, sourceBytes == 4 ? 0xB9000009 : 0xF9000009);  // str w9 / x9, [x0]
  } else if (sourceBytes == 4) {
    Emit32(out, &n, 0xBD400020);  // ldr s0, [x1]
    Emit32(out, &n, 0x1E22C000);  // fcvt d0, s0
    Emit32(out, &n, 0xFD000000);  // str d0, [x0]
  } else {
    Emit32(out, &n, 0xFD400020);  // ldr d0, [x1]
    Emit32(out, &n, 0x1E624000);  // fcvt s0, d0
    Emit32(out, &n, 0xBD000000);  // str s0, [x0]
  }
  return n;
}

uint64_t CopyDestFromResult(uint8_t* out) {
  uint64_t n = 0;
  Emit32(out, &n, 0xAA0003F1);  // mov x17, x0
  return n;
}

uint64_t CopyFromResult(uint8_t* out, uint64_t size) { return EmitArmInlineCopy(out, size); }

uint64_t StorePtrRegAtResult(uint8_t* out) {
  uint64_t n = 0;
  Emit32(out, &n, 0xF9000001);  // str x1, [x0]
  return n;
}

uint64_t StoreResultAtPtrReg(uint8_t* out) {
  uint64_t n = 0;
  Emit32(out, &n, 0xF9000020);  // str x0, [x1]
  return n;
}

uint64_t StoreOffsetAddress(uint8_t* out, uint64_t k) {
  uint64_t n = 0;
  EmitArmAddOffset(out, &n, 23, 1, k);  // x23 = x1 + k
  Emit32(out, &n, 0xF9000017);          // str x23, [x0]
  return n;
}

uint64_t LoadConstBaseIntoPtrReg(uint8_t* out) {
  uint64_t n = 0;
  Emit32(out, &n, 0xF9400000 | static_cast<uint32_t>((kCtxConstBase / 8) << 10) | (21u << 5) | 1u);  // ldr x1, [x21, #504]
  return n;
}

uint64_t KeepElementBase(uint8_t* out) {
  uint64_t n = 0;
  Emit32(out, &n, 0xF81F0FE4);  // str x4, [sp, #-16]!
  return n;
}

uint64_t TakeElementBase(uint8_t* out) {
  uint64_t n = 0;
  Emit32(out, &n, 0xF84107E4);  // ldr x4, [sp], #16
  return n;
}

uint64_t BoundCompare(uint8_t* out, uint32_t bound) {
  uint64_t n = 0;
  if (bound < 4096) {
    Emit32(out, &n, 0xF100001F | bound << 10);  // cmp x0, #bound
    return n;
  }
  Emit32(out, &n, 0xD2800010 | (bound & 0xFFFF) << 5);  // movz x16, #low
  if ((bound >> 16) != 0) Emit32(out, &n, 0xF2A00010 | (bound >> 16) << 5);  // movk x16, #high, lsl #16
  Emit32(out, &n, 0xEB10001F);  // cmp x0, x16
  return n;
}

uint64_t BoundCompareScratch(uint8_t* out) {
  uint64_t n = 0;
  Emit32(out, &n, 0xEB09001F);  // cmp x0, x9
  return n;
}

uint64_t BoundJump(uint8_t* out) {
  uint64_t n = 0;
  Emit32(out, &n, 0x54000002);  // b.hs #0
  return n;
}

uint64_t SaveRefusalRegs(uint8_t* out) {
  uint64_t n = 0;
  Emit32(out, &n, 0xA9BC0BE1);  // stp x1, x2, [sp, #-64]!
  Emit32(out, &n, 0xA90117E3);  // stp x3, x5, [sp, #16]
  Emit32(out, &n, 0xA9021FE6);  // stp x6, x7, [sp, #32]
  Emit32(out, &n, 0xA9032BE9);  // stp x9, x10, [sp, #48]
  return n;
}

uint64_t RestoreRefusalRegs(uint8_t* out) {
  uint64_t n = 0;
  Emit32(out, &n, 0xA9432BE9);  // ldp x9, x10, [sp, #48]
  Emit32(out, &n, 0xA9421FE6);  // ldp x6, x7, [sp, #32]
  Emit32(out, &n, 0xA94117E3);  // ldp x3, x5, [sp, #16]
  Emit32(out, &n, 0xA8C40BE1);  // ldp x1, x2, [sp], #64
  return n;
}

// The index is the report's first argument where it already stands.
uint64_t RefusalIndexArg(uint8_t*) { return 0; }

uint64_t ScaledIndexAdd(uint8_t*, int64_t) { return 0; }

uint64_t CopyFrameWord(uint8_t* out, uint64_t from, uint64_t to) {
  uint64_t n = EmitArmFrameLoadStore(out, 0, from, 0);  // ldr x0
  return n + EmitArmFrameLoadStore(out + n, 0, to, 1);  // str x0
}

uint64_t LoadResultWord(uint8_t* out) { return One(out, 0xF9400000); }  // ldr x0, [x0]

// The default form's store into a static temporary at file scope, as
// gen_x64's (x2 the module data, x17 the offset).
uint64_t StoreStaticTemp(uint8_t* out, int64_t reg, int64_t offset) {
  const auto off = static_cast<uint32_t>(offset);
  StoreLe32(out, 0xF94002A2 | static_cast<uint32_t>(kCtxModuleData / 8) << 10);  // ldr x2, [x21, #module data]
  StoreLe32(out + 4, 0xD2800011 | ((off & 0xFFFF) << 5));      // movz x17, #low
  StoreLe32(out + 8, 0xF2A00011 | (((off >> 16) & 0xFFFF) << 5));  // movk x17, #high, lsl #16
  StoreLe32(out + 12, 0xF8316840 | static_cast<uint32_t>(reg & 1));  // str x0|x1, [x2, x17]
  return 16;
}

// Native code: the truncation, as gen_x64's, through d0 (unsigned for an
// unsigned 64-bit target).
void TruncateIntoFrame(TYantCompiler* c, uint64_t* n, bool single, bool inReg, int64_t offset, bool toUnsigned) {
  uint8_t* out = c->InstrBuf;
  const auto put = [&](uint32_t w) {
    StoreLe32(out + *n, w);
    *n += 4;
  };
  if (inReg) {
    if (single) {
      put(0x1E270000);  // fmov s0, w0
      put(0x1E22C000);  // fcvt d0, s0
    } else {
      put(0x9E670000);  // fmov d0, x0
    }
  } else if (single) {
    put(0xBD400000);  // ldr s0, [x0]
    put(0x1E22C000);  // fcvt d0, s0
  } else {
    put(0xFD400000);  // ldr d0, [x0]
  }
  put(toUnsigned ? 0x9E790000 : 0x9E780000);  // fcvtzu | fcvtzs x0, d0
  (void)EmitRequest(c, n, {.op = OpMov, .operands = 2, .reg1 = AsmReg::Rbp, .mem1 = 1, .imm1 = offset,
                           .reg2 = AsmReg::Rax});
}

// The numeric conversion (operands_convert.cpp), as gen_x64's: x0 holds
// the value or its bits, d0 the double, x19 the kept value.
void LoadResultImm(TYantCompiler* c, uint64_t* count, int64_t value) {
  (void)operand_forms::MovImm(c, count, AsmReg::Rax, value);
}

uint64_t IntToDoubleBits(uint8_t* out, int64_t source) {
  uint64_t n = 0;
  Emit32(out, &n, source == TypeCode::Qword ? 0x9E630000 : 0x9E620000);  // ucvtf / scvtf d0, x0
  Emit32(out, &n, 0x9E660000);                                           // fmov x0, d0
  return n;
}

uint64_t DoubleBitsToInt(uint8_t* out, int64_t target, bool narrow) {
  uint64_t n = 0;
  Emit32(out, &n, 0x9E670000);  // fmov d0, x0
  if (target == TypeCode::Qword) {
    Emit32(out, &n, 0x9E790000);  // fcvtzu x0, d0
  } else {
    n += FloatToSignedWords(out + n, 0, 0, narrow, false);
  }
  return n;
}

uint64_t KeepConverted(uint8_t* out) {
  uint64_t n = 0;
  Emit32(out, &n, 0xF81F0FE0);  // str x0, [sp, #-16]!
  return n;
}

uint64_t StoreKeptThroughResult(uint8_t* out, int64_t width) {
  uint64_t n = 0;
  Emit32(out, &n, 0xF84107F3);  // ldr x19, [sp], #16
  switch (width) {
    case 1: Emit32(out, &n, 0x39000013); break;  // strb w19, [x0]
    case 2: Emit32(out, &n, 0x79000013); break;  // strh w19, [x0]
    case 4: Emit32(out, &n, 0xB9000013); break;  // str w19, [x0]
    default: Emit32(out, &n, 0xF9000013); break; // str x19, [x0]
  }
  return n;
}

// x0 = the object member at offset of the current object ([x29, #16]), as
// gen_x64's.
void CurrentObjectMember(TYantCompiler* c, uint64_t* count, int64_t offset, bool member) {
  (void)operand_forms::Load(c, count, AsmReg::Rax, AsmReg::Rbp, 16);  // the object slot
  if (offset != 0) (void)operand_forms::AddImm(c, count, AsmReg::Rax, offset);
  if (member) (void)operand_forms::Load(c, count, AsmReg::Rax, AsmReg::Rax, 0);
}

// None in one instruction: the address comes first (0).
uint64_t DataValueLoad(uint8_t*, uint64_t, uint64_t*) { return 0; }

// The payload step, as gen_x64's: the masked type word compared with 3,
// b.hi; ldr x16, [x0, #8]; cmp x16, #0.
int InlinePayloadTest(uint8_t* out, uint64_t* count, uint64_t* jumps) {
  *count += CompareMaskedType(out + *count, 3);
  jumps[0] = *count;
  *count += CondJumpShort(out + *count, 0x77);  // ja: b.hi
  return 1;
}

void ValueWordZeroTest(TYantCompiler* c, uint64_t* count) {
  StoreLe32(c->InstrBuf + *count, 0xF9400410);      // ldr x16, [x0, #8]
  StoreLe32(c->InstrBuf + *count + 4, 0xF100021F);  // cmp x16, #0
  *count += 8;
}

// The masked type word compared with the type code, b.eq.
uint64_t ObjectTypeTest(TYantCompiler* c, uint64_t* count, uint32_t type) {
  *count += CompareMaskedType(c->InstrBuf + *count, type);
  const uint64_t toOk = *count;
  *count += EmitCondJumpShort(c, *count, ShortJump::Je);
  return toOk;
}

// Operands, records and the remaining top-level sequences.

// x0 to x3 by the encoder's numbers; the run-time array form keeps x4, x3,
// x2 and x1 around its call.
CallRegs CallRegsOf(bool) {
  return {{AsmReg::Rax, AsmReg::Rcx, AsmReg::Rdx, AsmReg::Rsi}, {AsmReg::Rdi, AsmReg::Rsi, AsmReg::Rdx, AsmReg::Rcx}};
}

uint64_t SaveLeftAddress(uint8_t* out) { return One(out, 0xF81F0FE1); }     // str x1, [sp, #-16]!
uint64_t RestoreLeftAddress(uint8_t* out) { return One(out, 0xF84107E0); }  // ldr x0, [sp], #16
uint64_t SubscriptPairsArg(uint8_t* out) { return One(out, 0x910003E4); }   // mov x4, sp

}  // namespace zav::gen_arm64

namespace zav {

void EmitQueryRepack(uint8_t* out, uint64_t* n, uint64_t count) {
  for (uint64_t k = 1; k < count; ++k) {
    StoreLe32(out + *n, 0xF9400000u | static_cast<uint32_t>((2 * k) << 10) | (31u << 5) | 16u);  // ldr x16, [sp, #16k]
    StoreLe32(out + *n + 4, 0xF9000000u | static_cast<uint32_t>(k << 10) | (31u << 5) | 16u);    // str x16, [sp, #8k]
    *n += 8;
  }
}

}  // namespace zav
