// ARM64 code of the generator: the instruction sequences of the operators:
// the zero test of a prepared operand and the widening of a narrow signed
// local in its frame slot. x16 and x17 are the scratch registers.
#include <cstdint>
#include <cstring>

#include "codegen/arm64/float_words.h"
#include "codegen/arm64/operation_words.h"
#include "codegen/shared_layout.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/lowering/requests.h"
#include "codegen/target.h"
#include "codegen/arm64/arm64.h"

#include "codegen/code_buffer/emitters.h"
namespace zav::gen_arm64 {

uint64_t ResultZeroTest(uint8_t* out, int64_t width) {
  uint64_t n = 0;
  switch (width) {
    case 0:
      Emit32(out, &n, 0xF100001F);  // cmp x0, #0
      return n;
    case 1: Emit32(out, &n, 0x39400010); break;   // ldrb w16, [x0]
    case 2: Emit32(out, &n, 0x79400010); break;   // ldrh w16, [x0]
    case 4: Emit32(out, &n, 0xB9400010); break;   // ldr w16, [x0]
    default: Emit32(out, &n, 0xF9400010); break;  // ldr x16, [x0]
  }
  Emit32(out, &n, 0xF100021F);  // cmp x16, #0
  return n;
}

uint64_t LoadLocalSigned(uint8_t* out, int64_t type, uint64_t offset) {
  uint64_t n = 0;
  Emit32(out, &n, 0xD2800011 | static_cast<uint32_t>((offset & 0xFFFF) << 5));  // movz x17, #lo
  const uint64_t high = offset >> 16;
  if (high != 0) {
    Emit32(out, &n, 0xF2A00011 | static_cast<uint32_t>((high & 0xFFFF) << 5));   // movk x17, #hi, lsl #16
  }
  Emit32(out, &n, 0x8B1103B1);  // add x17, x29, x17
  switch (type) {
    case TypeCode::Char: Emit32(out, &n, 0x39800230); break;   // ldrsb x16, [x17]
    case TypeCode::SWord: Emit32(out, &n, 0x79800230); break;  // ldrsh x16, [x17]
    default: Emit32(out, &n, 0xB9800230); break;               // ldrsw x16, [x17]
  }
  Emit32(out, &n, 0xF9000230);  // str x16, [x17]
  return n;
}

uint64_t NarrowElementLoad(uint8_t* out, int64_t type) {
  uint64_t n = 0;
  switch (type) {
    case TypeCode::Byte: Emit32(out, &n, 0x39400021); break;    // ldrb w1, [x1]
    case TypeCode::Char: Emit32(out, &n, 0x39800021); break;    // ldrsb x1, [x1]
    case TypeCode::Word: Emit32(out, &n, 0x79400021); break;    // ldrh w1, [x1]
    case TypeCode::SWord: Emit32(out, &n, 0x79800021); break;   // ldrsh x1, [x1]
    case TypeCode::Dword: Emit32(out, &n, 0xB9400021); break;   // ldr w1, [x1]
    case TypeCode::SDword: Emit32(out, &n, 0xB9800021); break;  // ldrsw x1, [x1]
    default: break;
  }
  return n;
}

uint64_t StoreLogicalOutcome(uint8_t* out, bool value) {
  const uint32_t v = value ? 1 : 0;
  const uint32_t other = value ? 0 : 1;
  uint64_t n = 0;
  Emit32(out, &n, 0xD2800010 | v << 5);                                         // mov x16, #v
  Emit32(out, &n, 0xF9000030);                                                  // str x16, [x1]
  Emit32(out, &n, 0xD2800010 | other << 5);                                     // mov x16, #other
  Emit32(out, &n, ArmStrWord(16, 21, static_cast<uint64_t>(kCtxCmpFlag)));  // str x16, [x21, #0x210]
  return n;
}

uint64_t CastToDouble(uint8_t* out, bool single, bool inRegister) {
  uint64_t n = 0;
  if (single) {
    Emit32(out, &n, inRegister ? 0x1E270000 : 0xBD400000);  // fmov s0, w0 | ldr s0, [x0]
    Emit32(out, &n, 0x1E22C000);                            // fcvt d0, s0
  } else {
    if (!inRegister) Emit32(out, &n, 0xF9400000);  // ldr x0, [x0]
    Emit32(out, &n, 0x9E620000);                   // scvtf d0, x0
  }
  Emit32(out, &n, 0x9E660000);  // fmov x0, d0
  return n;
}

uint64_t CastToSingle(uint8_t* out, int64_t source, bool inRegister) {
  uint64_t n = 0;
  if (source == TypeCode::Float || source == TypeCode::CDouble) {
    Emit32(out, &n, inRegister ? 0x9E670000 : 0xFD400000);  // fmov d0, x0 | ldr d0, [x0]
    Emit32(out, &n, 0x1E624000);                            // fcvt s0, d0
  } else if (source == TypeCode::CFloat) {
    Emit32(out, &n, inRegister ? 0x1E270000 : 0xBD400000);  // fmov s0, w0 | ldr s0, [x0]
  } else {
    if (!inRegister) Emit32(out, &n, 0xF9400000);  // ldr x0, [x0]
    Emit32(out, &n, 0x9E220000);                   // scvtf s0, x0
  }
  Emit32(out, &n, 0x1E260000);  // fmov w0, s0
  return n;
}

uint64_t LoadNarrowIntoPtrReg(uint8_t* out, int64_t width, bool sign) {
  static constexpr uint32_t kSigned[] = {0x39800001, 0x79800001, 0, 0xB9800001};    // ldrsb/ldrsh/ldrsw x1, [x0]
  static constexpr uint32_t kUnsigned[] = {0x39400001, 0x79400001, 0, 0xB9400001};  // ldrb/ldrh/ldr w1, [x0]
  uint64_t n = 0;
  Emit32(out, &n, (sign ? kSigned : kUnsigned)[width - 1]);
  return n;
}

uint64_t ReloadThroughPtrReg(uint8_t* out, RightReload form) {
  uint64_t n = 0;
  switch (form) {
    case RightReload::SignedByte: Emit32(out, &n, 0x39800021); break;  // ldrsb x1, [x1]
    case RightReload::SignedWord: Emit32(out, &n, 0x79800021); break;  // ldrsh x1, [x1]
    case RightReload::DoubleToInt:
      Emit32(out, &n, 0xFD400020);  // ldr d0, [x1]
      n += FloatToSignedWords(out + n, 1, 0, false, false);
      break;
    case RightReload::Qword: Emit32(out, &n, 0xF9400021); break;        // ldr x1, [x1]
    case RightReload::Dword: Emit32(out, &n, 0xB9400021); break;        // ldr w1, [x1]
    case RightReload::SignedDword: Emit32(out, &n, 0xB9800021); break;  // ldrsw x1, [x1]
    case RightReload::Word: Emit32(out, &n, 0x79400021); break;         // ldrh w1, [x1]
    case RightReload::CFloatToInt:
      Emit32(out, &n, 0xBD400020);  // ldr s0, [x1]
      n += FloatToSignedWords(out + n, 1, 0, false, true);
      break;
  }
  return n;
}

uint64_t DoubleToIntThroughPtrReg(uint8_t* out, bool rbxReg, bool single, bool toUnsigned) {
  uint64_t n = 0;
  Emit32(out, &n, single ? 0xBD400020 : 0xFD400020);  // ldr s0 | d0, [x1]
  if (toUnsigned) {
    Emit32(out, &n, (single ? 0x9E390000 : 0x9E790000) | (rbxReg ? 19 : 23));  // fcvtzu x19|x23, s0 | d0
    return n;
  }
  return n + FloatToSignedWords(out + n, rbxReg ? 19 : 23, 0, false, single);  // fcvtzs x19|x23, s0 | d0
}

uint64_t MovResultToPtrReg(uint8_t* out) {
  uint64_t n = 0;
  Emit32(out, &n, 0xAA0003E1);  // mov x1, x0
  return n;
}

uint64_t KeepRightResult(uint8_t* out) {
  uint64_t n = 0;
  Emit32(out, &n, 0xAA0003F7);  // mov x23, x0
  return n;
}

uint64_t KeptRightZeroTest(uint8_t* out, bool viaAddress) {
  uint64_t n = 0;
  if (viaAddress) {
    Emit32(out, &n, 0xF94002F0);  // ldr x16, [x23]
    Emit32(out, &n, 0xF100021F);  // cmp x16, #0
  } else {
    Emit32(out, &n, 0xF10002FF);  // cmp x23, #0
  }
  return n;
}

uint64_t LeftZeroJump(uint8_t* out) {
  uint64_t n = 0;
  Emit32(out, &n, 0xF9400030);  // ldr x16, [x1]
  Emit32(out, &n, 0xB4000010);  // cbz x16, #0
  return n;
}

// The words of float_words.h, which the unit tests pin against llvm-mc.
uint64_t InPlaceNot(uint8_t* out) {
  uint64_t n = 0;
  Emit32(out, &n, float_words::kLdrX16X0);  // ldr x16, [x0]
  Emit32(out, &n, float_words::kMvnX16);    // mvn x16, x16
  Emit32(out, &n, float_words::kStrX16X0);  // str x16, [x0]
  return n;
}

uint64_t InPlaceNeg(uint8_t* out) {
  uint64_t n = 0;
  Emit32(out, &n, float_words::kLdrX16X0);  // ldr x16, [x0]
  Emit32(out, &n, float_words::kNegX16);    // neg x16, x16
  Emit32(out, &n, float_words::kStrX16X0);  // str x16, [x0]
  return n;
}

uint64_t InPlaceFlipSign(uint8_t* out) {
  uint64_t n = 0;
  Emit32(out, &n, float_words::kLdrX9X0);    // ldr x9, [x0]
  Emit32(out, &n, float_words::kEorX9Sign);  // eor x9, x9, #0x8000000000000000
  Emit32(out, &n, float_words::kStrX9X0);    // str x9, [x0]
  return n;
}

// The integer operator group: the multiplication, the checked division
// and the widening of the result.

uint64_t MulScratch(uint8_t* out) {
  StoreLe32(out, kMulX0X9);  // mul x0, x0, x9
  return 4;
}

uint64_t DivideWords(uint8_t* out, bool sign) {
  constexpr uint32_t kUdf = 0x0000FE08;      // udf #0xfe08
  constexpr uint32_t kMsub = 0x9B098202;     // msub x2, x16, x9, x0
  constexpr uint32_t kMovX0X16 = 0xAA1003E0; // mov x0, x16
  uint64_t n = 0;
  auto put = [&](uint32_t w) {
    StoreLe32(out + n, w);
    n += 4;
  };
  if (!sign) {
    put(0xB5000049);  // cbnz x9, #8
    put(kUdf);
    put(0x9AC90810);  // udiv x16, x0, x9
  } else {
    put(0xB40000C9);  // cbz x9, the udf
    put(0xB100053F);  // cmn x9, #1
    put(0x540000A1);  // b.ne the division
    put(0xD2F00011);  // mov x17, #0x8000000000000000
    put(0xEB11001F);  // cmp x0, x17
    put(0x54000041);  // b.ne the division
    put(kUdf);
    put(0x9AC90C10);  // sdiv x16, x0, x9
  }
  put(kMsub);
  put(kMovX0X16);
  return n;
}

uint64_t FloatToSignedWords(uint8_t* out, unsigned reg, unsigned fp, bool narrow, bool single) {
  const uint32_t r = reg, f = fp;
  uint64_t n = 0;
  Emit32(out, &n, (single ? 0x9E380000 : 0x9E780000) | f << 5 | r);  // fcvtzs xR, dF / sF
  const uint32_t fcmp = single ? 0x1E200000 : 0x1E600000;
  if (narrow) {
    // Out of the 32-bit range when the 64-bit result is not its own low
    // half sign-extended; not a number fails the ordered compare.
    Emit32(out, &n, 0xEB20C01F | r << 16 | r << 5);     // cmp xR, wR, sxtw
    Emit32(out, &n, fcmp | 0x0400 | f << 16 | f << 5);  // fccmp dF, dF, #0, eq
    Emit32(out, &n, 0x52B00010);                        // movz w16, #0x8000, lsl #16
    Emit32(out, &n, 0x1A900000 | r << 5 | r);           // csel wR, wR, w16, eq
    return n;
  }
  // The largest double below 2^63 converts to less than INT64_MAX, so
  // INT64_MAX is only ever the saturated result: xR + 1 overflows just then.
  Emit32(out, &n, fcmp | 0x2000 | f << 16 | f << 5);  // fcmp dF, dF
  Emit32(out, &n, 0xBA417801 | r << 5);               // ccmn xR, #1, #1, vc
  Emit32(out, &n, 0xD2F00010);                        // movz x16, #0x8000, lsl #48
  Emit32(out, &n, 0x9A806200 | r << 16 | r);          // csel xR, x16, xR, vs
  return n;
}

uint64_t ExtendResultWord(uint8_t* out, int64_t type) {
  uint32_t w = 0;
  switch (type) {
    case TypeCode::Byte: w = 0x53001C00; break;   // uxtb w0, w0
    case TypeCode::Char: w = 0x93401C00; break;   // sxtb x0, w0
    case TypeCode::Word: w = 0x53003C00; break;   // uxth w0, w0
    case TypeCode::SWord: w = 0x93403C00; break;  // sxth x0, w0
    case TypeCode::Dword: w = 0x2A0003E0; break;  // mov w0, w0
    case TypeCode::SDword: w = 0x93407C00; break; // sxtw x0, w0
    default: return 0;
  }
  StoreLe32(out, w);
  return 4;
}

void LoadScratchConst(TYantCompiler* c, uint64_t* count, int64_t value) {
  (void)operand_forms::MovImm(c, count, AsmReg::R11, value);
}

// The call of the report of a division with a negative operand: skipped
// unless x0 (the dividend) or x9 (the divisor) is negative. The argument
// registers, x9 and the link register are kept around the call, as
// ByValStub keeps them; x16 is the scratch. 76 bytes.
uint64_t DivNegReport(uint8_t* out, uint32_t line) {
  uint64_t n = 0;
  Emit32(out, &n, 0xAA090010);  // orr x16, x0, x9
  const uint64_t skip = n;
  Emit32(out, &n, 0xB6F80010);  // tbz x16, #63, past the call (aimed below)
  n += SaveCallRegisters(out + n);
  Emit32(out, &n, 0x52800000 | (line & 0xFFFFu) << 5);  // movz w0, #line
  Emit32(out, &n, 0x72A00000 | (line >> 16) << 5);      // movk w0, #line >> 16, lsl #16
  n += ServiceLoad(out + n, 16, static_cast<uint64_t>(kSvcDivNegLog));
  Emit32(out, &n, 0xD63F0200);  // blr x16
  n += RestoreCallRegisters(out + n);
  const uint32_t words = static_cast<uint32_t>((n - skip) / 4);
  StoreLe32(out + skip, LoadLe32(out + skip) | words << 5);
  return n;
}

void Divide(TYantCompiler* c, uint64_t* count, bool divUnsigned) {
  *count += DivideWords(c->InstrBuf + *count, !divUnsigned);
}

// The conditional operator (operators_conditional.cpp), as gen_x64's.
uint64_t ClearFrameSlot(uint8_t* out, int64_t offset) {
  return EmitArmFrameLoadStore(out, 31, static_cast<uint64_t>(offset), 1);  // str xzr, [x29, #offset]
}

uint64_t TempAddress(uint8_t* out, const TempVarRecord* t, int64_t reg) { return EmitArmTempAddress(out, t, reg); }

void MoveGroup(uint8_t* out, uint64_t* n, uint32_t k) {
  const uint32_t imm = (k / 8) << 10;
  StoreLe32(out + *n, 0xF9400002 | imm);      // ldr x2, [x0, #k]
  StoreLe32(out + *n + 4, 0xF9000022 | imm);  // str x2, [x1, #k]
  StoreLe32(out + *n + 8, 0xF900001F | imm);  // str xzr, [x0, #k]
  *n += 12;
}

void StringFixup(uint8_t* out, uint64_t* n) {
  for (uint32_t w : {0xF9400422u, 0xB4000062u, 0x91002020u, 0xF81F8040u}) {
    StoreLe32(out + *n, w);  // ldr x2, [x1, #8]; cbz x2, +12; add x0, x1, #8; stur x0, [x2, #-8]
    *n += 4;
  }
}

uint64_t DoubleSubInPlace(uint8_t* out) {
  StoreLe32(out, 0xFD400010);       // ldr d16, [x0]
  StoreLe32(out + 4, 0xFD400031);   // ldr d17, [x1]
  StoreLe32(out + 8, 0x1E713A10);   // fsub d16, d16, d17
  StoreLe32(out + 12, 0xFD000010);  // str d16, [x0]
  return 16;
}

void DoubleSubInPlaceAt(TYantCompiler* c, uint64_t* count) { *count += DoubleSubInPlace(c->InstrBuf + *count); }

// The binary operators' fixed sequences, as gen_x64's: through d0 / s0;
// csel x0, x9, x0, lo / hs; x19 or x23 = the constant (movz and three
// movk, always all four).
uint64_t ConvertForStore(uint8_t* out, StoreConversion form) {
  uint64_t n = 0;
  switch (form) {
    case StoreConversion::IntToCDouble:
      Emit32(out, &n, 0x9e620000);  // scvtf d0, x0
      Emit32(out, &n, 0x9e660000);  // fmov x0, d0
      break;
    case StoreConversion::IntToCFloat:
      Emit32(out, &n, 0x9e220000);  // scvtf s0, x0
      Emit32(out, &n, 0x1e260000);  // fmov w0, s0
      break;
    case StoreConversion::CFloatToInt:
      Emit32(out, &n, 0x1e270000);  // fmov s0, w0
      n += FloatToSignedWords(out + n, 0, 0, false, true);
      break;
    case StoreConversion::DoubleToInt:
      Emit32(out, &n, 0x9e670000);  // fmov d0, x0
      n += FloatToSignedWords(out + n, 0, 0, false, false);
      break;
    case StoreConversion::CFloatToQword:
      Emit32(out, &n, 0x1e270000);  // fmov s0, w0
      Emit32(out, &n, 0x9e390000);  // fcvtzu x0, s0
      break;
    case StoreConversion::DoubleToQword:
      Emit32(out, &n, 0x9e670000);  // fmov d0, x0
      Emit32(out, &n, 0x9e790000);  // fcvtzu x0, d0
      break;
    case StoreConversion::None: break;
  }
  return n;
}

uint64_t SelectUnsigned(uint8_t* out, bool less) {
  uint64_t n = 0;
  Emit32(out, &n, less ? 0x9A803120 : 0x9A802120);  // csel x0, x9, x0, lo / hs
  return n;
}

uint64_t LoadConst64(uint8_t* out, bool rbxReg, uint64_t v) {
  const uint32_t rd = rbxReg ? 19 : 23;
  const uint32_t base[4] = {0xD2800000, 0xF2A00000, 0xF2C00000, 0xF2E00000};
  uint64_t n = 0;
  for (int k = 0; k < 4; ++k) Emit32(out, &n, base[k] | (static_cast<uint32_t>((v >> (16 * k)) & 0xFFFF) << 5) | rd);
  return n;
}

// Operators, operands, expressions and statements.

// The float of x0 (inRegister, its bits) or at [x0] converted into the
// other width: fmov s0, w0 | ldr s0, [x0]; fcvt d0, s0 from a single,
// fmov d0, x0 | ldr d0, [x0]; fcvt s0, d0 from a double. Its store: str
// s0|d0, [x0].
uint64_t HoldFloatConverted(uint8_t* out, bool fromSingle, bool inRegister) {
  uint64_t n = 0;
  if (fromSingle) {
    Emit32(out, &n, inRegister ? float_words::kFmovS0W0 : float_words::kLdrS0X0);
    Emit32(out, &n, float_words::kFcvtD0S0);
  } else {
    Emit32(out, &n, inRegister ? float_words::kFmovD0X0 : float_words::kLdrD0X0);
    Emit32(out, &n, float_words::kFcvtS0D0);
  }
  return n;
}

uint64_t StoreHeldFloat(uint8_t* out, bool single) {
  uint64_t n = 0;
  Emit32(out, &n, single ? float_words::kStrS0X0 : float_words::kStrD0X0);
  return n;
}

// b.cond on a relation of the last compare (one reach for both forms),
// its displacement 0.
uint64_t RelationBranch(uint8_t* out, Relation r, bool unsign, bool) {
  static constexpr uint32_t kSigned[6] = {0, 1, 11, 12, 13, 10};   // eq, ne, lt, gt, le, ge
  static constexpr uint32_t kUnsigned[6] = {0, 1, 3, 8, 9, 2};     // eq, ne, lo, hi, ls, hs
  uint64_t n = 0;
  Emit32(out, &n, kBCond + (unsign ? kUnsigned : kSigned)[static_cast<int>(r)]);
  return n;
}

// ldr xN, [x1] (unsigned offset 0... 0x3FF of registers) rewritten as
// ldrsw xN, [x1].
void SignExtendDwordLoad(uint8_t* code, uint64_t n) {
  uint32_t w;
  std::memcpy(&w, code, 4);
  if (n == 4 && w >= 0xF9400000 && w <= 0xF94003FF) {
    w = 0xB9800000 | (w & 0x3FF);
    std::memcpy(code, &w, 4);
  }
}

// No short forms of an operation here: the bytes stay as they are.
uint64_t KeepSpilledAddress(uint8_t*, uint64_t) { return 0; }
uint64_t NoShortForm(uint8_t*, uint64_t n) { return n; }

// The struct copy of size bytes from the address in x0 to the address
// pushed before it (popped into x17), through x9: 8-byte words, then the
// tail byte by byte (both bases stepped to the tail first where a byte's
// offset would pass 4095).
void CopyStructToPushed(uint8_t* buf, uint64_t* n, uint64_t size) {
  Emit32(buf, n, 0xF84107F1);  // ldr x17, [sp], #16
  uint64_t at = 0;
  for (; at + 8 <= size; at += 8) {
    Emit32(buf, n, 0xF9400000 | static_cast<uint32_t>(at / 8) << 10 | 9);      // ldr x9, [x0, #at]
    Emit32(buf, n, 0xF9000000 | static_cast<uint32_t>(at / 8) << 10 | 0x229);  // str x9, [x17, #at]
  }
  uint64_t tail = at;
  if (at < size && size - 1 > 4095) {
    EmitArmAddOffset(buf, n, 0, 0, at);
    EmitArmAddOffset(buf, n, 17, 17, at);
    tail = 0;
  }
  for (uint64_t k = 0; at + k < size; ++k) {
    Emit32(buf, n, 0x39400000 | static_cast<uint32_t>(tail + k) << 10 | 9);      // ldrb w9, [x0, #k]
    Emit32(buf, n, 0x39000000 | static_cast<uint32_t>(tail + k) << 10 | 0x229);  // strb w9, [x17, #k]
  }
}

// The integer or float of x0 converted for a float store into s0 or d0
// (scvtf; fmov and fcvt where the widths differ); its store at [x0].
uint64_t IntToFloatHeld(uint8_t* out, bool integer, bool sourceDouble, bool single, bool* viaSse) {
  using namespace float_words;
  *viaSse = false;
  uint64_t n = 0;
  if (integer) {
    Emit32(out, &n, single ? kScvtfS0X0 : kScvtfD0X0);
  } else if (sourceDouble) {
    Emit32(out, &n, kFmovD0X0);
    if (single) Emit32(out, &n, kFcvtS0D0);
  } else {
    Emit32(out, &n, kFmovS0W0);
    if (!single) Emit32(out, &n, kFcvtD0S0);
  }
  return n;
}

uint64_t StoreFloatHeld(uint8_t* out, bool single, bool) { return StoreHeldFloat(out, single); }

// A 4-byte float copied through s0.
uint64_t HoldSingle(uint8_t* out, bool inRegister) {
  uint64_t n = 0;
  Emit32(out, &n, inRegister ? float_words::kFmovS0W0 : float_words::kLdrS0X0);
  return n;
}

uint64_t StoreHeldSingle(uint8_t* out) {
  uint64_t n = 0;
  Emit32(out, &n, float_words::kStrS0X0);
  return n;
}

namespace {

uint32_t ArithWord(FloatArith op) {
  using namespace float_words;
  switch (op) {
    case FloatArith::Mul: return kFmulD0;
    case FloatArith::Div: return kFdivD0;
    case FloatArith::Sub: return kFsubD0;
    default: return kFaddD0;
  }
}

}  // namespace

// The fast path: the right value into d1 (fmov d1, x0 | ldr d1, [x0]);
// then d0 = the double at [x0], d0 op= d1, stored back.
uint64_t FloatRightIntoSecond(uint8_t* out, bool value) {
  uint64_t n = 0;
  Emit32(out, &n, value ? float_words::kFmovD1X0 : float_words::kLdrD1X0);
  return n;
}

uint64_t FloatOperateAtResult(uint8_t* out, FloatArith op) {
  uint64_t n = 0;
  Emit32(out, &n, float_words::kLdrD0X0);
  Emit32(out, &n, ArithWord(op));
  Emit32(out, &n, float_words::kStrD0X0);
  return n;
}

// The general path: the right value into d0, then d1 from the left
// address, fadd d0, d0, d1 stored there; the default form holds the right
// value's bits in x23 instead until the left address is reached, as the
// service calls that reach it do not keep d0. For mul, div and sub d0
// from the left address and d1 the right value (or the double at its
// address) in x23.
void FloatAddRight(float_ops::Seq& s, bool value, bool native) {
  if (native) {
    s.Word(value ? float_words::kFmovD0X0 : float_words::kLdrD0X0);
  } else {
    s.Word(value ? float_words::kMovX23X0 : float_words::kLdrX23X0);
  }
}

void FloatAddLeft(float_ops::Seq& s, bool native) {
  if (!native) s.Word(float_words::kFmovD0X23);
  s.Word(float_words::kLdrD1X0);
  s.Word(float_words::kFaddD0);
  s.Word(float_words::kStrD0X0);
}

void FloatOperateLeft(float_ops::Seq& s, FloatArith op, bool value, bool) {
  s.Word(float_words::kLdrD0X0);
  s.Word(value ? float_words::kFmovD1X23 : float_words::kLdrD1X23);
  s.Word(ArithWord(op));
  s.Word(float_words::kStrD0X0);
}

// The floating-point comparisons. The right value into d1 (fmov | ldr,
// fcvt from a single; inRegister: native code's value).
void FloatRightHeld(float_ops::Seq& s, bool inRegister, bool single) {
  using namespace float_words;
  if (single) {
    s.Word(inRegister ? kFmovS1W0 : kLdrS1X0);
    s.Word(kFcvtD1S1);
  } else {
    s.Word(inRegister ? kFmovD1X0 : kLdrD1X0);
  }
}

// The left value into d0, fcmp d0, d1, and the truth value stored at
// [x1] by a b.ne over the first store and a b over the second.
bool FloatEqualityValue(float_ops::Seq& s, bool leftSingle, int64_t equal) {
  using namespace float_words;
  TYantCompiler* c = s.c();
  if (leftSingle) {
    s.Word(kLdrS0X0);
    s.Word(kFcvtD0S0);
  } else {
    s.Word(kLdrD0X0);
  }
  s.Word(kFcmpD0D1);
  if (!s.ok()) return false;
  const uint64_t jump = s.size();
  *s.count() += EmitCondJumpShort(c, jump, ShortJump::Jne);
  s.StoreImm(equal);
  if (!s.ok()) return false;
  const uint64_t over = s.size();
  *s.count() += EmitCondJumpShort(c, over, ShortJump::Jmp);
  PatchJumpTarget(c, jump, s.size());
  s.StoreImm(1 - equal);
  if (!s.ok()) return false;
  PatchJumpTarget(c, over, s.size());
  return true;
}

// The right value (or the float at its address) into d0.
void FloatRelationRight(float_ops::Seq& s, bool value, bool, bool single) {
  using namespace float_words;
  if (single) {
    s.Word(value ? kFmovS0W0 : kLdrS0X0);
    s.Word(kFcvtD0S0);
  } else {
    s.Word(value ? kFmovD0X0 : kLdrD0X0);
  }
}

// The left value at [x1] into d1, fcmp d1, d0, cset of the relation,
// stored at [x1].
void FloatRelationLeft(float_ops::Seq& s, bool leftSingle, Relation r) {
  using namespace float_words;
  if (leftSingle) {
    s.Word(kLdrS1X1);
    s.Word(kFcvtD1S1);
  } else {
    s.Word(kLdrD1X1);
  }
  s.Word(kFcmpD1D0);
  uint32_t cset = kCsetGe;
  if (r == Relation::Less) cset = kCsetMi;
  if (r == Relation::LessEq) cset = kCsetLs;
  if (r == Relation::More) cset = kCsetGt;
  s.Word(cset);
  s.Word(kStrX0X1);
}

}  // namespace zav::gen_arm64

namespace zav {

// The address of a temporary into x0 (reg 0) or x1 (reg 1): frame
// temporaries from x22, data-area temporaries from the module data word.
uint64_t EmitArmTempAddress(uint8_t* out, const TempVarRecord* t, int64_t reg) {
  const auto offset = static_cast<uint32_t>(t->offset);
  const auto r = static_cast<uint32_t>(reg);
  uint64_t n = 0;
  if (t->isFrameTemp != 1) {
    StoreLe32(out, 0xF94002A0 | static_cast<uint32_t>(kCtxModuleData / 8) << 10 | r);  // ldr xR, [x21, #module data]
    n = 4;
  }
  StoreLe32(out + n, 0xD2800011 | (offset & 0xFFFF) << 5);               // movz x17, #low
  StoreLe32(out + n + 4, 0xF2A00011 | ((offset >> 16) & 0xFFFF) << 5);   // movk x17, #high, lsl #16
  const uint32_t base = t->isFrameTemp == 1 ? 22u : r;
  StoreLe32(out + n + 8, 0x8B110000 | base << 5 | r);                    // add xR, base, x17
  return n + 12;
}

}  // namespace zav
