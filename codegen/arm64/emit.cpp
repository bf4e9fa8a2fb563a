// ARM64 code of the generator: the emission primitives: register transfers,
// widening, tests and jumps.
//
// Every sequence is a fixed template OR-ed with register and immediate
// fields, in its shortest form: one word when the value fits the
// instruction's own field, otherwise the value through movz/movk into a
// scratch register. Field positions: Rd/Rt bits 0-4, Rn bits 5-9, Rm bits
// 16-20, the 12-bit immediate of add/sub and of loads and stores bits
// 10-21 (scaled by the access size), the 16-bit immediate of movz/movk
// bits 5-20.
#include "codegen/shared_layout.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/lowering/requests.h"
#include "codegen/target.h"
#include "codegen/arm64/arm64.h"

#include "codegen/code_buffer/emitters.h"
namespace zav {

namespace {

constexpr uint32_t kFrameReg = 29;   // x29, the native frame base
constexpr uint32_t kSlotReg = 16;    // x16: method table and slot, large stack amounts
constexpr uint32_t kOffsetReg = 17;  // x17: large slot offsets, the copy destination
constexpr uint32_t kFarReg = 10;     // x10: address of far frame loads and stores

// Largest immediate of add/sub (unshifted) and largest unscaled byte offset.
constexpr uint64_t kImm12Limit = 4096;
// Largest byte offset of a 64-bit load or store (scaled by 8), plus 8.
constexpr uint64_t kScaled64Limit = 32768;
constexpr uint64_t kScaled32Limit = 16384;

// movz xR, #(v & 0xffff) and movk xR, #((v >> 16) & 0xffff), lsl #16.
constexpr uint32_t kMovz = 0xD2800000;
constexpr uint32_t kMovk16 = 0xF2A00000;
constexpr uint32_t kLdr64 = 0xF9400000;   // ldr xt, [xn, #imm*8]
constexpr uint32_t kStr64 = 0xF9000000;   // str xt, [xn, #imm*8]
constexpr uint32_t kLdrD = 0xFD400000;    // ldr dt, [xn, #imm*8]
constexpr uint32_t kStrD = 0xFD000000;    // str dt, [xn, #imm*8]
constexpr uint32_t kLdrS = 0xBD400000;    // ldr st, [xn, #imm*4]
constexpr uint32_t kStrS = 0xBD000000;    // str st, [xn, #imm*4]

uint32_t Lo16(uint64_t v) { return static_cast<uint32_t>(v & 0xFFFF); }
uint32_t Hi16(uint64_t v) { return static_cast<uint32_t>((v >> 16) & 0xFFFF); }

// The write-position form of Emit32: the word at out + *n.
void Put(uint8_t* out, uint64_t* n, uint32_t word) { Emit32(out, n, word); }

// movz/movk of the low 32 bits of v into xr.
void PutLong(uint8_t* out, uint64_t* n, uint32_t r, uint64_t v) {
  Put(out, n, kMovz | Lo16(v) << 5 | r);
  Put(out, n, kMovk16 | Hi16(v) << 5 | r);
}

// x10 = x29 + v, the address of a far frame slot.
void PutFarFrameAddr(uint8_t* out, uint64_t* n, uint64_t v) {
  PutLong(out, n, kFarReg, v);
  Put(out, n, 0x8B0A03AA);  // add x10, x29, x10
}

}  // namespace

void Emit32(uint8_t* buffer, uint64_t* offset, uint32_t word) {
  uint8_t* p = buffer + *offset;
  p[0] = static_cast<uint8_t>(word);
  p[1] = static_cast<uint8_t>(word >> 8);
  p[2] = static_cast<uint8_t>(word >> 16);
  p[3] = static_cast<uint8_t>(word >> 24);
  *offset += 4;
}

int64_t EmitArmAdjustSp(uint8_t* buffer, uint64_t* offset, uint64_t n, int64_t subtract) {
  if (n < kImm12Limit) {
    const uint32_t base = subtract != 0 ? 0xD10003FF   // sub sp, sp, #n
                                        : 0x910003FF;  // add sp, sp, #n
    Emit32(buffer, offset, base | static_cast<uint32_t>(n) << 10);
    return 0;
  }
  PutLong(buffer, offset, kSlotReg, n);
  Emit32(buffer, offset, subtract != 0 ? 0xCB3063FF    // sub sp, sp, x16 (uxtx)
                                       : 0x8B3063FF);  // add sp, sp, x16 (uxtx)
  return 0;
}

void EmitArmMovImm(uint8_t* out, uint64_t* at, uint32_t d, uint64_t value) {
  Emit32(out, at, 0xD2800000 | static_cast<uint32_t>((value & 0xFFFF) << 5) | d);  // movz xd, #lo
  for (uint32_t hw = 1; hw < 4; ++hw) {
    const uint64_t piece = (value >> (16 * hw)) & 0xFFFF;
    if (piece != 0) {
      Emit32(out, at, 0xF2800000 | (hw << 21) | static_cast<uint32_t>(piece << 5) | d);  // movk xd
    }
  }
}

uint32_t ArmLdrWord(uint32_t t, uint32_t n, uint64_t imm) {
  return 0xF9400000 | static_cast<uint32_t>((imm / 8) << 10) | (n << 5) | t;  // ldr xt, [xn, #imm]
}

uint32_t ArmStrWord(uint32_t t, uint32_t n, uint64_t imm) {
  return 0xF9000000 | static_cast<uint32_t>((imm / 8) << 10) | (n << 5) | t;  // str xt, [xn, #imm]
}

uint32_t ArmAddRegWord(uint32_t d, uint32_t n, uint32_t m) {
  return 0x8B000000 | (m << 16) | (n << 5) | d;  // add xd, xn, xm
}

void EmitArmAddOffset(uint8_t* out, uint64_t* at, uint32_t d, uint32_t n, uint64_t imm) {
  constexpr uint32_t kX16 = 16;
  if (imm == 0) {
    if (d != n) Emit32(out, at, 0xAA0003E0 | (n << 16) | d);  // mov xd, xn
    return;
  }
  EmitArmMovImm(out, at, kX16, imm);
  Emit32(out, at, ArmAddRegWord(d, n, kX16));
}

void EmitArmSpSlot(uint8_t* buffer, uint64_t* offset, uint32_t scaled, uint32_t viaReg, uint32_t t,
                   uint64_t slotOffset, uint64_t scale) {
  constexpr uint32_t kSp = 31;
  if (slotOffset % scale == 0 && slotOffset / scale < kImm12Limit) {
    Emit32(buffer, offset, scaled | static_cast<uint32_t>(slotOffset / scale) << 10 | kSp << 5 | t);
    return;
  }
  EmitArmMovImm(buffer, offset, kOffsetReg, slotOffset);
  Emit32(buffer, offset, viaReg | kOffsetReg << 16 | kSp << 5 | t);
}

uint64_t EmitArmFrameAddr(uint8_t* out, uint32_t d, uint64_t offset) {
  uint64_t n = 0;
  if (offset < kImm12Limit) {
    // add xd, x29, #offset
    Put(out, &n, 0x91000000 | static_cast<uint32_t>(offset) << 10 | kFrameReg << 5 | d);
    return n;
  }
  PutLong(out, &n, d, offset);
  Put(out, &n, 0x8B000000 | d << 16 | kFrameReg << 5 | d);  // add xd, x29, xd
  return n;
}

uint64_t EmitArmFrameLoadStore(uint8_t* out, uint32_t t, uint64_t offset, int64_t store) {
  uint64_t n = 0;
  const uint32_t op = store != 0 ? kStr64 : kLdr64;
  if (offset % 8 == 0 && offset < kScaled64Limit) {
    // str/ldr xt, [x29, #offset]
    Put(out, &n, op | static_cast<uint32_t>(offset / 8) << 10 | kFrameReg << 5 | t);
    return n;
  }
  PutFarFrameAddr(out, &n, offset);
  Put(out, &n, op | kFarReg << 5 | t);  // str/ldr xt, [x10]
  return n;
}

uint64_t EmitArmLoadVirtualSlot(uint8_t* out, uint64_t slotOffset) {
  uint64_t n = 0;
  Put(out, &n, 0xF9400410);  // ldr x16, [x0, #8]: the method table is the object's second word
  if (slotOffset % 8 == 0 && slotOffset < kScaled64Limit) {
    Put(out, &n, 0xF9400210 | static_cast<uint32_t>(slotOffset / 8) << 10);  // ldr x16, [x16, #off]
    return n;
  }
  PutLong(out, &n, kOffsetReg, slotOffset);
  Put(out, &n, 0xF8716A10);  // ldr x16, [x16, x17]
  return n;
}

// Eight-byte steps, then byte steps for the rest. The byte steps hold an
// unscaled offset below 4096; a tail that starts at 4096 or beyond (blocks
// of 4,097 to 32,767 bytes that are no multiple of 8) is copied with both
// base registers advanced by the tail's 4 KB page and put back afterwards,
// so every byte is copied and x0 and x17 end as they started. The tail
// starts at a multiple of 8 and is shorter than 8, so it never crosses a
// page.
uint64_t EmitArmInlineCopy(uint8_t* out, uint64_t size) {
  uint64_t n = 0;
  uint64_t o = 0;
  for (; o + 8 <= size; o += 8) {
    const uint32_t imm = static_cast<uint32_t>(o / 8) << 10;
    Put(out, &n, 0xF9400009 | imm);  // ldr x9, [x0, #o]
    Put(out, &n, 0xF9000229 | imm);  // str x9, [x17, #o]
  }
  if (o == size) return n;
  const uint64_t page = o / kImm12Limit;
  const uint32_t pageField = static_cast<uint32_t>(page) << 10;
  if (page != 0) {
    Put(out, &n, 0x91400000 | pageField);                                 // add x0, x0, #page, lsl #12
    Put(out, &n, 0x91400000 | pageField | kOffsetReg << 5 | kOffsetReg);  // add x17, x17, #page, lsl #12
  }
  for (; o < size; ++o) {
    const uint32_t imm = static_cast<uint32_t>(o % kImm12Limit) << 10;
    Put(out, &n, 0x39400009 | imm);  // ldrb w9, [x0, #o]
    Put(out, &n, 0x39000229 | imm);  // strb w9, [x17, #o]
  }
  if (page != 0) {
    Put(out, &n, 0xD1400000 | pageField);                                 // sub x0, x0, #page, lsl #12
    Put(out, &n, 0xD1400000 | pageField | kOffsetReg << 5 | kOffsetReg);  // sub x17, x17, #page, lsl #12
  }
  return n;
}

uint64_t EmitArmFpFrameLoadStore(uint8_t* out, uint32_t reg, uint64_t offset, int64_t store,
                                 int64_t single) {
  uint64_t n = 0;
  const uint32_t op = single != 0 ? (store != 0 ? kStrS : kLdrS) : (store != 0 ? kStrD : kLdrD);
  const uint64_t scale = single != 0 ? 4 : 8;
  const uint64_t limit = single != 0 ? kScaled32Limit : kScaled64Limit;
  if (offset % scale == 0 && offset < limit) {
    // str/ldr s|d<reg>, [x29, #offset]
    Put(out, &n, op | static_cast<uint32_t>(offset / scale) << 10 | kFrameReg << 5 | reg);
    return n;
  }
  PutFarFrameAddr(out, &n, offset);
  Put(out, &n, op | kFarReg << 5 | reg);  // str/ldr s|d<reg>, [x10]
  return n;
}

namespace gen_arm64 {

namespace {

// The ARM64 register of a request number.
uint32_t ArmReg(int64_t reg) {
  if (reg >= kArmRegBase) return static_cast<uint32_t>((reg - kArmRegBase) & 31);
  switch (reg) {
    case 1: return 0;
    case 2: return 1;
    case 3: return 2;
    case 4: return 19;
    case 5: return 31;
    case 6: return 29;
    case 7: return 3;
    case 8: return 4;
    case 21: return 5;
    case 22: return 6;
    case 23: return 7;
    case 24: return 9;
    case 25: return 20;
    case 26: return 21;
    case 27: return 22;
    case 28: return 23;
    default: return 0;
  }
}

}  // namespace

namespace {

// The widening word of register r by type (the six narrow codes), else 0.
uint32_t ExtendWord(int64_t type, uint32_t r) {
  switch (type) {
    case TypeCode::Byte: return 0x53001C00 | r << 5 | r;    // uxtb wr, wr
    case TypeCode::Word: return 0x53003C00 | r << 5 | r;    // uxth wr, wr
    case TypeCode::Dword: return 0x2A0003E0 | r << 16 | r;  // mov wr, wr
    case TypeCode::Char: return 0x93401C00 | r << 5 | r;    // sxtb xr, wr
    case TypeCode::SWord: return 0x93403C00 | r << 5 | r;   // sxth xr, wr
    case TypeCode::SDword: return 0x93407C00 | r << 5 | r;  // sxtw xr, wr
    default: return 0;
  }
}

}  // namespace

uint64_t ExtendResult(uint8_t* out, int64_t width, bool sign) {
  uint32_t word = 0;
  switch (width) {
    case 1: word = sign ? 0x93401C00 : 0x53001C00; break;  // sxtb x0, w0 / uxtb w0, w0
    case 2: word = sign ? 0x93403C00 : 0x53003C00; break;  // sxth x0, w0 / uxth w0, w0
    case 4: word = sign ? 0x93407C00 : 0x2A0003E0; break;  // sxtw x0, w0 / mov w0, w0
    default: return 0;
  }
  uint64_t n = 0;
  Put(out, &n, word);
  return n;
}

uint64_t ExtendReg(uint8_t* out, int64_t type, int64_t selector) {
  const uint32_t r = selector == ExtendReg::Result ? 0 : selector == ExtendReg::Scratch ? 9 : 1;
  const uint32_t word = ExtendWord(type, r);
  if (word == 0) return 0;
  uint64_t n = 0;
  Put(out, &n, word);
  return n;
}

uint64_t CReturnExtend(uint8_t* out, int64_t type) {
  uint64_t n = 0;
  if (type == TypeCode::Float || type == TypeCode::CDouble) {
    Put(out, &n, 0xFD000EA0);  // str d0, [x21, #0x18]
    return n;
  }
  if (type == TypeCode::CFloat) {
    Put(out, &n, 0xBD001AA0);  // str s0, [x21, #0x18]
    return n;
  }
  uint32_t load = 0;
  switch (type) {
    case TypeCode::Byte: load = 0x394062A0; break;    // ldrb w0, [x21, #0x18]
    case TypeCode::Word: load = 0x794032A0; break;    // ldrh w0, [x21, #0x18]
    case TypeCode::Dword: load = 0xB9401AA0; break;   // ldr w0, [x21, #0x18]
    case TypeCode::Char: load = 0x398062A0; break;    // ldrsb x0, [x21, #0x18]
    case TypeCode::SWord: load = 0x798032A0; break;   // ldrsh x0, [x21, #0x18]
    case TypeCode::SDword: load = 0xB9801AA0; break;  // ldrsw x0, [x21, #0x18]
    default: return 0;
  }
  Put(out, &n, load);
  Put(out, &n, 0xF9000EA0);  // str x0, [x21, #0x18]
  return n;
}

uint64_t NarrowMemCompare(uint8_t* out, int64_t leftType, int64_t rightType, int64_t operand,
                          int64_t immediate) {
  uint32_t load = 0;
  switch (leftType) {
    case TypeCode::Byte: load = 0x39400009; break;    // ldrb w9, [x0]
    case TypeCode::Word: load = 0x79400009; break;    // ldrh w9, [x0]
    case TypeCode::Dword: load = 0xB9400009; break;   // ldr w9, [x0]
    case TypeCode::Char: load = 0x39800009; break;    // ldrsb x9, [x0]
    case TypeCode::SWord: load = 0x79800009; break;   // ldrsh x9, [x0]
    case TypeCode::SDword: load = 0xB9800009; break;  // ldrsw x9, [x0]
    default: return 0;
  }
  uint64_t n = 0;
  Put(out, &n, load);
  if (operand != NarrowOperand::Immediate) {
    const uint32_t r = operand == NarrowOperand::Base ? 19 : operand == NarrowOperand::Extra ? 23 : 1;
    const uint32_t widen = ExtendWord(rightType, r);
    if (widen != 0) Put(out, &n, widen);
    Put(out, &n, 0xEB00013F | r << 16);  // cmp x9, xr
    return n;
  }
  const int64_t k = immediate;
  if (k >= 0 && k < static_cast<int64_t>(kImm12Limit)) {
    Put(out, &n, 0xF100013F | static_cast<uint32_t>(k) << 10);  // cmp x9, #k
  } else if (k < 0 && k > -static_cast<int64_t>(kImm12Limit)) {
    Put(out, &n, 0xB100013F | static_cast<uint32_t>(-k) << 10);  // cmn x9, #-k
  } else {
    const auto v = static_cast<uint64_t>(k);
    Put(out, &n, 0xD2800007 | Lo16(v) << 5);                                      // movz x7, #k[15:0]
    Put(out, &n, 0xF2A00007 | Hi16(v) << 5);                                      // movk x7, #k[31:16], lsl #16
    Put(out, &n, 0xF2C00007 | static_cast<uint32_t>((v >> 32) & 0xFFFF) << 5);  // movk x7, #k[47:32], lsl #32
    Put(out, &n, 0xF2E00007 | static_cast<uint32_t>(v >> 48) << 5);             // movk x7, #k[63:48], lsl #48
    Put(out, &n, 0xEB07013F);                                                     // cmp x9, x7
  }
  return n;
}

uint64_t LineStore(uint8_t* out, uint64_t line) {
  uint64_t n = 0;
  EmitArmMovImm(out, &n, 16, line);
  Emit32(out, &n, ArmStrWord(16, 21, 0x1a8));  // str x16, [x21, #0x1a8]
  return n;
}

uint64_t ZeroCompare(uint8_t* out, bool viaAddress) {
  uint64_t n = 0;
  if (viaAddress) {
    Emit32(out, &n, ArmLdrWord(16, 0, 0));  // ldr x16, [x0]
    Emit32(out, &n, 0xF100021F);            // cmp x16, #0
  } else {
    Emit32(out, &n, 0xF100001F);  // cmp x0, #0
  }
  return n;
}

uint64_t ServiceLoad(uint8_t* out, uint32_t r, uint64_t offset) {
  uint64_t n = 0;
  Emit32(out, &n, ArmLdrWord(r, 20, 0x708));  // ldr xr, [x20, #0x708]
  Emit32(out, &n, ArmLdrWord(r, r, offset));  // ldr xr, [xr, #offset]
  return n;
}

// The address of module data, as gen_x64's: adrp and add of the page and
// its offset, or a thread-local's slot from the thread's block (the word
// at [x21 + execTable]) plus the offset in x16.
uint64_t DataRef(uint8_t* out, int64_t reg, uint64_t offset, bool tls, uint64_t* field) {
  const uint32_t d = ArmReg(reg);
  if (tls) {
    StoreLe32(out, 0xF94002A0 | static_cast<uint32_t>(kCtxExecTable / 8) << 10 | d);  // ldr xd, [x21, #execTable]
    StoreLe32(out + 4, 0xD2800010 | static_cast<uint32_t>((offset & 0xFFFF) << 5));  // movz x16
    StoreLe32(out + 8, 0xF2A00010 | static_cast<uint32_t>(((offset >> 16) & 0xFFFF) << 5));  // movk x16, lsl 16
    StoreLe32(out + 12, 0x8B100000 | (d << 5) | d);                      // add xd, xd, x16
    *field = 4;
    return 16;
  }
  const uint64_t p = (offset >> 12) & 0x1FFFFF;
  const uint64_t l = offset & 0xFFF;
  StoreLe32(out, static_cast<uint32_t>(0x90000000 | ((p & 3) << 29) | (((p >> 2) & 0x7FFFF) << 5) | d));  // adrp xd, page
  StoreLe32(out + 4, static_cast<uint32_t>(0x91000000 | (l << 10) | (d << 5) | d));  // add xd, xd, #l
  *field = 0;
  return 8;
}

}  // namespace gen_arm64

}  // namespace zav
