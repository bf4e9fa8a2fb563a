// x86-64 code of the generator: the operand forms: loads, stores and
// addresses through the result register rax and the pointer register rcx,
// pushes, the arena-pointer resolution and the tests of a variant's type
// word.
//
// Byte sequences stored directly (no assembler request); 64-bit operations
// carry REX.W, and a load of 32 bits into eax clears the upper half.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "codegen/shared_layout.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/lowering/requests.h"
#include "codegen/target.h"
#include "codegen/x64/x64.h"
#include "codegen/code_buffer/emitters.h"
#include "exec/arrays.h"

namespace zav {

namespace {

// The ModRM byte of each LoadBase with a 32-bit displacement.
uint8_t BaseModRm(int64_t base) {
  switch (base) {
    case LoadBase::Rax: return 0x80;            // [rax + disp32]
    case LoadBase::Rip: return 0x05;            // [rip + disp32]
    case LoadBase::ThreadContext: return 0x85;  // [r13 + disp32] (with REX.B)
    default: return 0x85;                       // [rbp + disp32]
  }
}

}  // namespace

uint64_t EmitX86NarrowLoad(uint8_t* out, int64_t width, int64_t base, int32_t displacement,
                           uint64_t* dispPosition, bool sign) {
  const bool r13 = base == LoadBase::ThreadContext;
  const uint8_t rex = r13 ? 0x49 : 0x48;
  const uint8_t modrm = BaseModRm(base);
  uint64_t n = 0;
  if (width == 1 || width == 2) {
    const uint8_t op = static_cast<uint8_t>((sign ? 0xBE : 0xB6) + (width == 2 ? 1 : 0));
    n = gen_x64::PutBytes(out, {rex, 0x0F, op, modrm});      // movzx / movsx rax, byte|word ptr [base + disp32]
  } else if (width == 4 && sign) {
    n = gen_x64::PutBytes(out, {rex, 0x63, modrm});          // movsxd rax, dword ptr [base + disp32]
  } else if (width == 4) {
    if (r13) out[n++] = 0x41;                  // REX.B
    out[n++] = 0x8B;                           // mov eax, dword ptr [base + disp32]
    out[n++] = modrm;
  } else {
    n = gen_x64::PutBytes(out, {rex, 0x8B, modrm});          // mov rax, qword ptr [base + disp32]
  }
  if (dispPosition != nullptr) *dispPosition = n;
  StoreLe32(out + n, static_cast<uint32_t>(displacement));
  return n + 4;
}

namespace gen_x64 {

uint64_t LoadThroughPtrReg(uint8_t* out, int64_t width, bool sign) {
  switch (width) {
    case 1: return sign ? PutBytes(out, {0x48, 0x0F, 0xBE, 0x01})   // movsx rax, byte ptr [rcx]
                        : PutBytes(out, {0x48, 0x0F, 0xB6, 0x01});  // movzx rax, byte ptr [rcx]
    case 2: return sign ? PutBytes(out, {0x48, 0x0F, 0xBF, 0x01})   // movsx rax, word ptr [rcx]
                        : PutBytes(out, {0x48, 0x0F, 0xB7, 0x01});  // movzx rax, word ptr [rcx]
    case 4: return sign ? PutBytes(out, {0x48, 0x63, 0x01})         // movsxd rax, dword ptr [rcx]
                        : PutBytes(out, {0x8B, 0x01});              // mov eax, dword ptr [rcx]
    default: return PutBytes(out, {0x48, 0x8B, 0x01});              // mov rax, qword ptr [rcx]
  }
}

uint64_t StoreThroughPtrReg(uint8_t* out, int64_t width) {
  switch (width) {
    case 1: return PutBytes(out, {0x88, 0x01});        // mov byte ptr [rcx], al
    case 2: return PutBytes(out, {0x66, 0x89, 0x01});  // mov word ptr [rcx], ax
    case 4: return PutBytes(out, {0x89, 0x01});        // mov dword ptr [rcx], eax
    default: return PutBytes(out, {0x48, 0x89, 0x01}); // mov qword ptr [rcx], rax
  }
}

uint64_t PushResult(uint8_t* out) { return PutBytes(out, {0x50}); }  // push rax
uint64_t PopResult(uint8_t* out) { return PutBytes(out, {0x58}); }   // pop rax

uint64_t AddImmToResult(uint8_t* out, uint64_t immediate) {
  const uint64_t n = PutBytes(out, {0x48, 0x05});  // add rax, imm32
  StoreLe32(out + n, static_cast<uint32_t>(immediate));
  return n + 4;
}

uint64_t LoadThroughResult(uint8_t* out, int64_t type, int64_t level) {
  if (level != 0) return PutBytes(out, {0x48, 0x8B, 0x00});  // mov rax, qword ptr [rax]
  switch (type) {
    case TypeCode::Byte: return PutBytes(out, {0x48, 0x0F, 0xB6, 0x00});   // movzx rax, byte ptr [rax]
    case TypeCode::Char: return PutBytes(out, {0x48, 0x0F, 0xBE, 0x00});   // movsx rax, byte ptr [rax]
    case TypeCode::Word: return PutBytes(out, {0x48, 0x0F, 0xB7, 0x00});   // movzx rax, word ptr [rax]
    case TypeCode::SWord: return PutBytes(out, {0x48, 0x0F, 0xBF, 0x00});  // movsx rax, word ptr [rax]
    case TypeCode::Dword:
    case TypeCode::CFloat: return PutBytes(out, {0x8B, 0x00});             // mov eax, dword ptr [rax]
    case TypeCode::SDword: return PutBytes(out, {0x48, 0x63, 0x00});       // movsxd rax, dword ptr [rax]
    default: return PutBytes(out, {0x48, 0x8B, 0x00});                     // mov rax, qword ptr [rax]
  }
}

uint64_t LoadThroughResultWidth(uint8_t* out, int64_t width, bool sign) {
  switch (width) {
    case 1: return sign ? PutBytes(out, {0x48, 0x0F, 0xBE, 0x00})   // movsx rax, byte ptr [rax]
                        : PutBytes(out, {0x48, 0x0F, 0xB6, 0x00});  // movzx rax, byte ptr [rax]
    case 2: return sign ? PutBytes(out, {0x48, 0x0F, 0xBF, 0x00})   // movsx rax, word ptr [rax]
                        : PutBytes(out, {0x48, 0x0F, 0xB7, 0x00});  // movzx rax, word ptr [rax]
    case 4: return sign ? PutBytes(out, {0x48, 0x63, 0x00})         // movsxd rax, dword ptr [rax]
                        : PutBytes(out, {0x8B, 0x00});              // mov eax, dword ptr [rax]
    default: return PutBytes(out, {0x48, 0x8B, 0x00});              // mov rax, qword ptr [rax]
  }
}

// The resolver is entered with rsp aligned to 16 (the frame is realigned,
// eleven registers pushed and eight bytes more reserved).
uint64_t ArenaResolveCall(uint8_t* out) {
  return PutBytes(out, {
      0x55,                                      // push rbp
      0x48, 0x89, 0xE5,                          // mov rbp, rsp
      0x48, 0x83, 0xE4, 0xF0,                    // and rsp, -16
      0x51, 0x52, 0x56, 0x57,                    // push rcx; push rdx; push rsi; push rdi
      0x41, 0x50, 0x41, 0x51, 0x41, 0x52,        // push r8; push r9; push r10
      0x41, 0x53, 0x41, 0x54, 0x41, 0x56,        // push r11; push r12; push r14
      0x41, 0x57,                                // push r15
      0x48, 0x89, 0xC7,                          // mov rdi, rax
      0x48, 0x83, 0xEC, 0x08,                    // sub rsp, 8
      0x41, 0xFF, 0x94, 0x24, 0x98, 0x07, 0x00, 0x00,  // call qword ptr [r12 + 0x798]
      0x48, 0x83, 0xC4, 0x08,                    // add rsp, 8
      0x41, 0x5F, 0x41, 0x5E, 0x41, 0x5C,        // pop r15; pop r14; pop r12
      0x41, 0x5B, 0x41, 0x5A, 0x41, 0x59,        // pop r11; pop r10; pop r9
      0x41, 0x58,                                // pop r8
      0x5F, 0x5E, 0x5A, 0x59,                    // pop rdi; pop rsi; pop rdx; pop rcx
      0x48, 0x89, 0xEC,                          // mov rsp, rbp
      0x5D,                                      // pop rbp
  });
}

uint64_t BaseOffsetAddr(uint8_t* out, int32_t offset) {
  uint64_t n = PutBytes(out, {0x48, 0x8B, 0x4D, 0x10,  // mov rcx, qword ptr [rbp + 0x10]
                         0x48, 0x8D, 0x89});      // lea rcx, [rcx + disp32]
  StoreLe32(out + n, static_cast<uint32_t>(offset));
  return n + 4;
}

uint64_t ObjectSlot(uint8_t* out, bool load) {
  return PutBytes(out, {0x48, static_cast<uint8_t>(load ? 0x8B : 0x8D), 0x45, 0x10});  // mov/lea rax, [rbp + 0x10]
}

uint64_t ContextWordOrAddress(uint8_t* out, int32_t offset, bool load) {
  const uint64_t n = PutBytes(out, {0x49, static_cast<uint8_t>(load ? 0x8B : 0x8D), 0x85});  // mov/lea rax, [r13 + disp32]
  StoreLe32(out + n, static_cast<uint32_t>(offset));
  return n + 4;
}

uint64_t RipDataOrAddress(uint8_t* out, int32_t offset, bool load) {
  const uint64_t n = PutBytes(out, {0x48, static_cast<uint8_t>(load ? 0x8B : 0x8D), 0x05});  // mov/lea rax, [rip + disp32]
  StoreLe32(out + n, static_cast<uint32_t>(offset));
  return n + 4;
}

uint64_t TestTypeLow(uint8_t* out, uint32_t mask) {
  const uint64_t n = PutBytes(out, {0xF7, 0x00});  // test dword ptr [rax], imm32
  StoreLe32(out + n, mask);
  return n + 4;
}

uint64_t CompareTypeLow(uint8_t* out, uint32_t value) {
  const uint64_t n = PutBytes(out, {0x81, 0x38});  // cmp dword ptr [rax], imm32
  StoreLe32(out + n, value);
  return n + 4;
}

// Bit 62 of the type word (bit 30 of its high dword) is the lock bit.
uint64_t TestTypeHigh(uint8_t* out) {
  return PutBytes(out, {0xF7, 0x40, 0x04, 0xFF, 0xFF, 0xFF, 0xBF});  // test dword ptr [rax+4], 0xBFFFFFFF
}

namespace {

// movabs reg, imm64 (reg 0 rax, 1 rcx).
uint64_t MovAbs(uint8_t* out, uint8_t reg, uint64_t bits) {
  const uint64_t n = PutBytes(out, {0x48, static_cast<uint8_t>(0xB8 + reg)});
  StoreLe32(out + n, static_cast<uint32_t>(bits));
  StoreLe32(out + n + 4, static_cast<uint32_t>(bits >> 32));
  return n + 8;
}

}  // namespace

uint64_t StoreConstThroughResult(uint8_t* out, uint64_t bits, bool single) {
  uint64_t n = MovAbs(out, 1, bits);  // movabs rcx, imm64
  if (single) {
    n += PutBytes(out + n, {0x66, 0x48, 0x0F, 0x6E, 0xC1});  // movq xmm0, rcx
    n += PutBytes(out + n, {0xF2, 0x0F, 0x5A, 0xC0});        // cvtsd2ss xmm0, xmm0
    return n + PutBytes(out + n, {0xF3, 0x0F, 0x11, 0x00});  // movss [rax], xmm0
  }
  return n + PutBytes(out + n, {0x48, 0x89, 0x08});  // mov [rax], rcx
}

uint64_t StoreConstToFrame(uint8_t* out, uint64_t bits, bool single, uint64_t offset) {
  uint64_t n = MovAbs(out, 0, bits);  // movabs rax, imm64
  if (single) {
    n += PutBytes(out + n, {0x66, 0x48, 0x0F, 0x6E, 0xC0});  // movq xmm0, rax
    n += PutBytes(out + n, {0xF2, 0x0F, 0x5A, 0xC0});        // cvtsd2ss xmm0, xmm0
    n += PutBytes(out + n, {0xF3, 0x0F, 0x11, 0x85});        // movss [rbp + disp32], xmm0
  } else {
    n += PutBytes(out + n, {0x48, 0x89, 0x85});  // mov [rbp + disp32], rax
  }
  StoreLe32(out + n, static_cast<uint32_t>(offset));
  return n + 4;
}

uint64_t SaveTypeRegs(uint8_t* out) { return PutBytes(out, {0x52, 0x51}); }     // push rdx; push rcx
uint64_t RestoreTypeRegs(uint8_t* out) { return PutBytes(out, {0x59, 0x5A}); }  // pop rcx; pop rdx

uint64_t IntToDoubleInline(uint8_t* out, int64_t source) {
  uint64_t n = 0;
  if (source == TypeCode::Dword) {
    n = PutBytes(out, {0x8B, 0x06, 0xF2, 0x48, 0x0F, 0x2A, 0xC0});  // mov eax, [rsi]; cvtsi2sd xmm0, rax
  } else if (source == TypeCode::SDword) {
    n = PutBytes(out, {0xF2, 0x0F, 0x2A, 0x06});  // cvtsi2sd xmm0, dword [rsi]
  } else {
    n = PutBytes(out, {0xF2, 0x48, 0x0F, 0x2A, 0x06});  // cvtsi2sd xmm0, qword [rsi]
  }
  return n + PutBytes(out + n, {0xF2, 0x0F, 0x11, 0x07});  // movsd [rdi], xmm0
}

uint64_t DoubleToIntInline(uint8_t* out) {
  // movsd xmm0, [rsi]; cvttsd2si rax, xmm0; mov [rdi], rax
  return PutBytes(out, {0xF2, 0x0F, 0x10, 0x06, 0xF2, 0x48, 0x0F, 0x2C, 0xC0, 0x48, 0x89, 0x07});
}

uint64_t IntToVariantInline(uint8_t* out, int64_t source, uint32_t variantType) {
  uint64_t n = 0;
  if (source == TypeCode::Dword) {
    n = PutBytes(out, {0x8B, 0x06});  // mov eax, [rsi]
  } else if (source == TypeCode::SDword) {
    n = PutBytes(out, {0x48, 0x63, 0x06});  // movsxd rax, dword [rsi]
  } else {
    n = PutBytes(out, {0x48, 0x8B, 0x06});  // mov rax, [rsi]
  }
  n += PutBytes(out + n, {0x48, 0x89, 0x47, 0x08});  // mov [rdi + 8], rax
  n += PutBytes(out + n, {0x48, 0xC7, 0x07});        // mov qword [rdi], imm32
  StoreLe32(out + n, variantType);
  n += 4;
  return n + PutBytes(out + n, {0x48, 0xC7, 0x47, 0x10, 0x00, 0x00, 0x00, 0x00});  // mov qword [rdi + 16], 0
}

uint64_t FloatToFloatInline(uint8_t* out, int64_t sourceBytes, int64_t targetBytes) {
  if (sourceBytes == targetBytes) {
    if (sourceBytes == 4) return PutBytes(out, {0x8B, 0x06, 0x89, 0x07});  // mov eax, [rsi]; mov [rdi], eax
    return PutBytes(out, {0x48, 0x8B, 0x06, 0x48, 0x89, 0x07});           // mov rax, [rsi]; mov [rdi], rax
  }
  if (sourceBytes == 4) {
    return PutBytes(out, {0xF3, 0x0F, 0x5A, 0x06, 0xF2, 0x0F, 0x11, 0x07});  // cvtss2sd xmm0, [rsi]; movsd [rdi], xmm0
  }
  return PutBytes(out, {0xF2, 0x0F, 0x5A, 0x06, 0xF3, 0x0F, 0x11, 0x07});  // cvtsd2ss xmm0, [rsi]; movss [rdi], xmm0
}

namespace {

// The ModRM byte and displacement of [r14 + disp] with reg in the register
// field (the REX.B of r14 is the caller's): disp8 where it fits.
uint64_t FrameSlot(uint8_t* out, uint8_t reg, int64_t disp) {
  if (disp >= -128 && disp <= 127) {
    out[0] = static_cast<uint8_t>(0x46 | (reg << 3));
    out[1] = static_cast<uint8_t>(disp);
    return 2;
  }
  out[0] = static_cast<uint8_t>(0x86 | (reg << 3));
  StoreLe32(out + 1, static_cast<uint32_t>(disp));
  return 5;
}

}  // namespace

// The rows above with the source at [rax] and the destination the frame
// slot [r14 + disp]: the same values reach the slot, rax and xmm0, and
// neither rsi nor rdi is needed.
uint64_t InlineRowIntoFrame(uint8_t* out, InlineRow row, int64_t source, int64_t target, int64_t disp) {
  uint64_t n = 0;
  switch (row) {
    case InlineRow::IntToDouble:
      if (source == TypeCode::Dword) {
        n = PutBytes(out, {0x8B, 0x00, 0xF2, 0x48, 0x0F, 0x2A, 0xC0});  // mov eax, [rax]; cvtsi2sd xmm0, rax
      } else if (source == TypeCode::SDword) {
        n = PutBytes(out, {0xF2, 0x0F, 0x2A, 0x00});  // cvtsi2sd xmm0, dword [rax]
      } else {
        n = PutBytes(out, {0xF2, 0x48, 0x0F, 0x2A, 0x00});  // cvtsi2sd xmm0, qword [rax]
      }
      n += PutBytes(out + n, {0xF2, 0x41, 0x0F, 0x11});  // movsd [r14 + disp], xmm0
      return n + FrameSlot(out + n, 0, disp);
    case InlineRow::DoubleToInt:
      // movsd xmm0, [rax]; cvttsd2si rax, xmm0; mov [r14 + disp], rax
      n = PutBytes(out, {0xF2, 0x0F, 0x10, 0x00, 0xF2, 0x48, 0x0F, 0x2C, 0xC0, 0x49, 0x89});
      return n + FrameSlot(out + n, 0, disp);
    case InlineRow::FloatToFloat: {
      const int64_t from = TypeFactsOf(source).width;
      const int64_t to = TypeFactsOf(target).width;
      if (from == to && from == 4) {
        n = PutBytes(out, {0x8B, 0x00, 0x41, 0x89});  // mov eax, [rax]; mov [r14 + disp], eax
      } else if (from == to) {
        n = PutBytes(out, {0x48, 0x8B, 0x00, 0x49, 0x89});  // mov rax, [rax]; mov [r14 + disp], rax
      } else if (from == 4) {
        n = PutBytes(out, {0xF3, 0x0F, 0x5A, 0x00, 0xF2, 0x41, 0x0F, 0x11});  // cvtss2sd xmm0, [rax]; movsd
      } else {
        n = PutBytes(out, {0xF2, 0x0F, 0x5A, 0x00, 0xF3, 0x41, 0x0F, 0x11});  // cvtsd2ss xmm0, [rax]; movss
      }
      return n + FrameSlot(out + n, 0, disp);
    }
    case InlineRow::None:
    case InlineRow::IntToVariant:
      break;
  }
  return 0;
}

uint64_t CopyDestFromResult(uint8_t* out) { return PutBytes(out, {0x48, 0x89, 0xC7}); }  // mov rdi, rax

uint64_t CopyFromResult(uint8_t* out, uint64_t size) {
  uint64_t n = PutBytes(out, {0x48, 0x89, 0xC6, 0x48, 0xC7, 0xC1});  // mov rsi, rax; mov rcx, imm32
  StoreLe32(out + n, static_cast<uint32_t>(size));
  n += 4;
  return n + PutBytes(out + n, {0xF3, 0xA4});  // rep movsb
}

uint64_t StorePtrRegAtResult(uint8_t* out) { return PutBytes(out, {0x48, 0x89, 0x08}); }  // mov [rax], rcx

uint64_t StoreResultAtPtrReg(uint8_t* out) { return PutBytes(out, {0x48, 0x89, 0x01}); }  // mov [rcx], rax

uint64_t StoreOffsetAddress(uint8_t* out, uint64_t k) {
  uint64_t n = PutBytes(out, {0x4C, 0x8D, 0xB9});  // lea r15, [rcx + disp32]
  StoreLe32(out + n, static_cast<uint32_t>(k));
  n += 4;
  return n + PutBytes(out + n, {0x4C, 0x89, 0x38});  // mov [rax], r15
}

uint64_t LoadConstBaseIntoPtrReg(uint8_t* out) {
  const uint64_t n = PutBytes(out, {0x49, 0x8B, 0x8D});  // mov rcx, [r13 + disp32]
  StoreLe32(out + n, static_cast<uint32_t>(kCtxConstBase));
  return n + 4;
}

uint64_t KeepElementBase(uint8_t* out) { return PutBytes(out, {0x57}); }  // push rdi
uint64_t TakeElementBase(uint8_t* out) { return PutBytes(out, {0x5F}); }  // pop rdi

uint64_t BoundCompare(uint8_t* out, uint32_t bound) {
  const uint64_t n = PutBytes(out, {0x48, 0x3D});  // cmp rax, imm32
  StoreLe32(out + n, bound);
  return n + 4;
}

uint64_t BoundCompareScratch(uint8_t* out) { return PutBytes(out, {0x4C, 0x39, 0xD8}); }  // cmp rax, r11

uint64_t BoundJump(uint8_t* out) { return PutBytes(out, {0x0F, 0x83, 0, 0, 0, 0}); }  // jae rel32

uint64_t SaveRefusalRegs(uint8_t* out) {
  return PutBytes(out, {0x51, 0x52, 0x56, 0x41, 0x50, 0x41, 0x51, 0x41, 0x52, 0x41, 0x53});  // push rcx ... r11
}

namespace {
// rax scaled by stride added to rdi, into rdi or (intoResult) into rax.
uint64_t ScaledIndex(uint8_t* out, int64_t stride, bool intoResult) {
  const uint8_t reg = intoResult ? 0x04 : 0x3C;  // the lea's modrm: rax or rdi, with a SIB byte
  switch (stride) {
    case 1: return PutBytes(out, {0x48, 0x8D, reg, 0x07});  // lea rdi | rax, [rdi + rax]
    case 2: return PutBytes(out, {0x48, 0x8D, reg, 0x47});  // lea rdi | rax, [rdi + rax * 2]
    case 4: return PutBytes(out, {0x48, 0x8D, reg, 0x87});  // lea rdi | rax, [rdi + rax * 4]
    case 8: return PutBytes(out, {0x48, 0x8D, reg, 0xC7});  // lea rdi | rax, [rdi + rax * 8]
    default: break;
  }
  if (stride < 1 || stride > INT32_MAX) return 0;
  uint64_t n = 0;
  if (stride <= INT8_MAX) {
    n = PutBytes(out, {0x48, 0x6B, 0xC0, static_cast<uint8_t>(stride)});  // imul rax, rax, imm8
  } else {
    n = PutBytes(out, {0x48, 0x69, 0xC0});  // imul rax, rax, imm32
    StoreLe32(out + n, static_cast<uint32_t>(stride));
    n += 4;
  }
  return n + (intoResult ? PutBytes(out + n, {0x48, 0x01, 0xF8})    // add rax, rdi
                         : PutBytes(out + n, {0x48, 0x01, 0xC7}));  // add rdi, rax
}
}  // namespace

uint64_t ScaledIndexAdd(uint8_t* out, int64_t stride) { return ScaledIndex(out, stride, false); }

uint64_t ScaledIndexIntoResult(uint8_t* out, int64_t stride) { return ScaledIndex(out, stride, true); }

uint64_t RestoreRefusalRegs(uint8_t* out) {
  return PutBytes(out, {0x41, 0x5B, 0x41, 0x5A, 0x41, 0x59, 0x41, 0x58, 0x5E, 0x5A, 0x59});  // pop r11 ... rcx
}

uint64_t CopyFrameWord(uint8_t* out, uint64_t from, uint64_t to) {
  uint64_t n = PutBytes(out, {0x48, 0x8B, 0x85});  // mov rax, [rbp + disp32]
  StoreLe32(out + n, static_cast<uint32_t>(from));
  n += 4;
  n += PutBytes(out + n, {0x48, 0x89, 0x85});  // mov [rbp + disp32], rax
  StoreLe32(out + n, static_cast<uint32_t>(to));
  return n + 4;
}

// The default form's store into a static temporary at file scope:
// mov [module data + offset], rax | rcx, the module data from the thread
// context.
uint64_t StoreStaticTemp(uint8_t* out, int64_t reg, int64_t offset) {
  const auto off = static_cast<uint32_t>(offset);
  uint64_t n = PutBytes(out, {0x49, 0x8B, 0x95});  // mov rdx, [r13 + module data]
  StoreLe32(out + n, static_cast<uint32_t>(kCtxModuleData));
  n += 4;
  n += PutBytes(out + n, {0x48, 0x89, static_cast<uint8_t>(0x82 | ((reg & 1) << 3))});  // mov [rdx + disp32], rax | rcx
  StoreLe32(out + n, off);
  return n + 4;
}

// Native code: the truncation of the double (single: the 32-bit float) in
// rax (inReg) or at [rax] into the frame slot [rbp + offset], through the
// x87 stack; for an unsigned 64-bit target through xmm0 and the unsigned
// sequence, since fisttp gives no value from 2^63 up.
void TruncateIntoFrame(TYantCompiler* c, uint64_t* n, bool single, bool inReg, int64_t offset, bool toUnsigned) {
  uint8_t* out = c->InstrBuf;
  if (toUnsigned) {
    if (inReg) {
      *n += single ? PutBytes(out + *n, {0x66, 0x0F, 0x6E, 0xC0})           // movd xmm0, eax
                   : PutBytes(out + *n, {0x66, 0x48, 0x0F, 0x6E, 0xC0});    // movq xmm0, rax
    } else {
      *n += single ? PutBytes(out + *n, {0xF3, 0x0F, 0x10, 0x00})           // movss xmm0, [rax]
                   : PutBytes(out + *n, {0xF2, 0x0F, 0x10, 0x00});          // movsd xmm0, [rax]
    }
    if (single) *n += PutBytes(out + *n, {0xF3, 0x0F, 0x5A, 0xC0});         // cvtss2sd xmm0, xmm0
    *n += UnsignedTruncation(out + *n);
  } else if (inReg) {
    *n += PutBytes(out + *n, {0x50});                                       // push rax
    *n += single ? PutBytes(out + *n, {0xD9, 0x04, 0x24})                   // fld dword [rsp]
                 : PutBytes(out + *n, {0xDD, 0x04, 0x24});                  // fld qword [rsp]
  } else {
    *n += single ? PutBytes(out + *n, {0xD9, 0x00}) : PutBytes(out + *n, {0xDD, 0x00});  // fld dword / qword [rax]
    *n += PutBytes(out + *n, {0x50});                                       // push rax
  }
  if (!toUnsigned) {
    *n += PutBytes(out + *n, {0xDD, 0x0C, 0x24});                           // fisttp qword [rsp]
    *n += PutBytes(out + *n, {0x58});                                       // pop rax
  }
  *n += PutBytes(out + *n, {0x48, 0x89, 0x85});                             // mov [rbp + disp32], rax
  StoreLe32(out + *n, static_cast<uint32_t>(offset));
  *n += 4;
}

// The query block's host operands: pushed one per 8-byte slot, where the
// call reads them.
void QueryRepack(uint8_t*, uint64_t*, uint64_t) {}

// The numeric conversion (operands_convert.cpp): rax = a constant; rax =
// the bits of the double of the integer in rax (type code source, Qword
// unsigned); rax = the integer (type code target, narrow: 32 bits) of the
// double whose bits rax holds; the converted value kept on the stack and
// stored, width bytes, through the address in rax.
void LoadResultImm(TYantCompiler* c, uint64_t* count, int64_t value) {
  if (value >= INT32_MIN && value <= INT32_MAX) {
    (void)operand_forms::MovImm(c, count, AsmReg::Rax, value);
    return;
  }
  *count += PutBytes(c->InstrBuf + *count, {0x48, 0xB8});  // movabs rax, imm64
  StoreLe32(c->InstrBuf + *count, static_cast<uint32_t>(value));
  StoreLe32(c->InstrBuf + *count + 4, static_cast<uint32_t>(static_cast<uint64_t>(value) >> 32));
  *count += 8;
}

uint64_t IntToDoubleBits(uint8_t* out, int64_t source) {
  uint64_t n = 0;
  if (source == TypeCode::Qword) {
    // A value with the top bit set is halved (its low bit kept), converted
    // and doubled.
    n += PutBytes(out + n, {0x48, 0x85, 0xC0,                    // test rax, rax
                            0x78, 0x07,                          // js +7
                            0xF2, 0x48, 0x0F, 0x2A, 0xC0,        // cvtsi2sd xmm0, rax
                            0xEB, 0x15,                          // jmp +21
                            0x48, 0x89, 0xC2,                    // mov rdx, rax
                            0x48, 0xD1, 0xEA,                    // shr rdx, 1
                            0x83, 0xE0, 0x01,                    // and eax, 1
                            0x48, 0x09, 0xC2,                    // or rdx, rax
                            0xF2, 0x48, 0x0F, 0x2A, 0xC2,        // cvtsi2sd xmm0, rdx
                            0xF2, 0x0F, 0x58, 0xC0});            // addsd xmm0, xmm0
  } else {
    n += PutBytes(out + n, {0xF2, 0x48, 0x0F, 0x2A, 0xC0});  // cvtsi2sd xmm0, rax
  }
  return n + PutBytes(out + n, {0x66, 0x48, 0x0F, 0x7E, 0xC0});  // movq rax, xmm0
}

// rax = the double in xmm0 converted toward zero to an unsigned 64-bit
// integer (rcx and xmm1 as scratch): from 2^63 up it is reduced by 2^63
// before the signed conversion, and the top bit is set back after it.
uint64_t UnsignedTruncation(uint8_t* out) {
  return PutBytes(out, {0x48, 0xB9, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x43,  // mov rcx, 2^63
                        0x66, 0x48, 0x0F, 0x6E, 0xC9,                              // movq xmm1, rcx
                        0x66, 0x0F, 0x2F, 0xC1,                                    // comisd xmm0, xmm1
                        0x73, 0x07,                                                // jae +7
                        0xF2, 0x48, 0x0F, 0x2C, 0xC0,                              // cvttsd2si rax, xmm0
                        0xEB, 0x0E,                                                // jmp +14
                        0xF2, 0x0F, 0x5C, 0xC1,                                    // subsd xmm0, xmm1
                        0xF2, 0x48, 0x0F, 0x2C, 0xC0,                              // cvttsd2si rax, xmm0
                        0x48, 0x0F, 0xBA, 0xF8, 0x3F});                            // btc rax, 63
}

uint64_t DoubleBitsToInt(uint8_t* out, int64_t target, bool narrow) {
  uint64_t n = PutBytes(out, {0x66, 0x48, 0x0F, 0x6E, 0xC0});  // movq xmm0, rax
  if (target == TypeCode::Qword) return n + UnsignedTruncation(out + n);
  if (narrow) return n + PutBytes(out + n, {0xF2, 0x0F, 0x2C, 0xC0});  // cvttsd2si eax, xmm0
  return n + PutBytes(out + n, {0xF2, 0x48, 0x0F, 0x2C, 0xC0});        // cvttsd2si rax, xmm0
}

uint64_t KeepConverted(uint8_t* out) { return PutBytes(out, {0x50}); }  // push rax

uint64_t StoreKeptThroughResult(uint8_t* out, int64_t width) {
  const uint64_t n = PutBytes(out, {0x5B});  // pop rbx
  switch (width) {
    case 1: return n + PutBytes(out + n, {0x88, 0x18});        // mov [rax], bl
    case 2: return n + PutBytes(out + n, {0x66, 0x89, 0x18});  // mov [rax], bx
    case 4: return n + PutBytes(out + n, {0x89, 0x18});        // mov [rax], ebx
    default: return n + PutBytes(out + n, {0x48, 0x89, 0x18}); // mov [rax], rbx
  }
}

// rax = the object member at offset of the current object ([rbp + 16]):
// the pointer it holds (member), else its address.
void CurrentObjectMember(TYantCompiler* c, uint64_t* count, int64_t offset, bool member) {
  const auto off = static_cast<uint32_t>(offset);
  if (!InstrFits(c, *count)) return;
  *count += LoadMemberObject(c->InstrBuf + *count, off, !member);
}

// rax = the word of module data at offset, in one load (mov rax, [rip +
// disp32], *field the displacement's place).
uint64_t DataValueLoad(uint8_t* out, uint64_t offset, uint64_t* field) {
  *field = kRipDataAt;
  return RipDataOrAddress(out, static_cast<int32_t>(offset), true);
}

// The payload step of a variant at rax (operands_runtime.cpp): the jumps
// to the inline form when the type word is above 3 (test of the low
// dword's bits above 3, jne; test of the high dword's type bits, jne), at
// out + *count, their positions into jumps (answered: how many); the
// compare of the low dword of the value word with 0.
int InlinePayloadTest(uint8_t* out, uint64_t* count, uint64_t* jumps) {
  constexpr uint32_t kInlinePayloadMask = 0xFFFFFFFC;  // a low dword above 3
  *count += TestTypeLow(out + *count, kInlinePayloadMask);
  jumps[0] = *count;
  *count += CondJumpShort(out + *count, 0x75);  // jne
  *count += TestTypeHigh(out + *count);
  jumps[1] = *count;
  *count += CondJumpShort(out + *count, 0x75);  // jne
  return 2;
}

void ValueWordZeroTest(TYantCompiler* c, uint64_t* count) {
  (void)EmitRequest(c, count, {.op = OpCmp, .operands = 2, .reg1 = AsmReg::Rax, .mem1 = 1, .imm1 = 8, .imm2 = 0,
                               .size = 32});  // cmp dword [rax + 8], 0
}

uint64_t ObjectTypeTest(TYantCompiler* c, uint64_t* count, uint32_t type) {
  *count += CompareTypeLow(c->InstrBuf + *count, type);
  const uint64_t toFail = *count;
  *count += EmitCondJumpShort(c, *count, ShortJump::Jne);
  *count += TestTypeHigh(c->InstrBuf + *count);
  const uint64_t toOk = *count;
  *count += EmitCondJumpShort(c, *count, ShortJump::Je);
  PatchJumpTarget(c, toFail, *count);
  return toOk;
}


// The in-line store of a number into an array cell (TypedStoreInline in
// target.h), in AT&T order. It runs before the store's call sequence, with
// the array's variant in rax, the source's address in rsi and the index in
// r10, and keeps rax and rsi up to S, the call sequence that follows it
// (every case the sequence does not make); L is its way there once the
// biased section opened, D past the whole call sequence (rax 0: stored).
// In the typed store's order: the array variant's slot within the
// executive's count, the table word a header above the count at a
// plausible address, the capacity and the cells in use within the limit
// (a capacity of 0 reads as the limit), neither frozen nor owned; no
// element pending and nothing put off; the table's Eq cells of variants
// and of the type the ones a table starts with (the service table keeps
// them); the index a cell in use, then the prefetch of the cell and hold
// word eight strides ahead (the stride from the thread's last such
// store), or the one next cell within the block, appended under the
// slot's grow lock held through its fast word alone where the lock is
// biased to this thread and not held by it (G: the bias lost meanwhile),
// as the entry appends; the slot words biased to this thread, the section
// open and the bias still held, the hold word free and the cell holding a
// number or nothing; then the store in the assignment's order and the
// section closed. It writes rax, rbx, rcx, rdx, rdi and r8 to r11, which
// the call sequence writes too.
namespace {
constexpr uint8_t kTypedStoreBytes[] = {
    0x48, 0x83, 0x38, 0x09,                                      // cmpq $0x9,(%rax)
    0x0F, 0x85, 0x0B, 0x02, 0x00, 0x00,                          // jne S
    0x4C, 0x8B, 0x48, 0x08,                                      // mov 0x8(%rax),%r9
    0x49, 0xFF, 0xC9,                                            // dec %r9
    0x49, 0x8B, 0xBD, 0xF0, 0x02, 0x00, 0x00,                    // mov 0x2f0(%r13),%rdi
    0x48, 0x85, 0xFF,                                            // test %rdi,%rdi
    0x0F, 0x84, 0xF4, 0x01, 0x00, 0x00,                          // je S
    0x4C, 0x8B, 0x07,                                            // mov (%rdi),%r8
    0x4D, 0x85, 0xC0,                                            // test %r8,%r8
    0x0F, 0x84, 0xE8, 0x01, 0x00, 0x00,                          // je S
    0x4D, 0x3B, 0x88, 0xA8, 0x08, 0x00, 0x00,                    // cmp 0x8a8(%r8),%r9
    0x0F, 0x83, 0xDB, 0x01, 0x00, 0x00,                          // jae S
    0x4D, 0x8B, 0x98, 0xB8, 0x08, 0x00, 0x00,                    // mov 0x8b8(%r8),%r11
    0x4D, 0x85, 0xDB,                                            // test %r11,%r11
    0x0F, 0x84, 0xCB, 0x01, 0x00, 0x00,                          // je S
    0x4F, 0x8B, 0x1C, 0xCB,                                      // mov (%r11,%r9,8),%r11
    0x4D, 0x3B, 0x98, 0xA8, 0x08, 0x00, 0x00,                    // cmp 0x8a8(%r8),%r11
    0x0F, 0x86, 0xBA, 0x01, 0x00, 0x00,                          // jbe S
    0x49, 0x81, 0xFB, 0x00, 0x00, 0x01, 0x00,                    // cmp $0x10000,%r11
    0x0F, 0x82, 0xAD, 0x01, 0x00, 0x00,                          // jb S
    0x4D, 0x89, 0xD8,                                            // mov %r11,%r8
    0x49, 0xC1, 0xE8, 0x30,                                      // shr $0x30,%r8
    0x0F, 0x85, 0xA0, 0x01, 0x00, 0x00,                          // jne S
    0x4D, 0x8B, 0x43, 0x20,                                      // mov 0x20(%r11),%r8
    0x49, 0x81, 0xF8, 0x00, 0x00, 0x00, 0x04,                    // cmp $0x4000000,%r8
    0x0F, 0x87, 0x8F, 0x01, 0x00, 0x00,                          // ja S
    0x49, 0x8B, 0x4B, 0x10,                                      // mov 0x10(%r11),%rcx
    0x4D, 0x85, 0xC0,                                            // test %r8,%r8
    0x75, 0x06,                                                  // jne 1f
    0x41, 0xB8, 0x00, 0x00, 0x00, 0x04,                          // mov $0x4000000,%r8d
    0x4C, 0x39, 0xC1,                                            // 1: cmp %r8,%rcx
    0x0F, 0x87, 0x77, 0x01, 0x00, 0x00,                          // ja S
    0x49, 0x83, 0x7B, 0x08, 0x00,                                // cmpq $0x0,0x8(%r11)
    0x0F, 0x88, 0x6C, 0x01, 0x00, 0x00,                          // js S
    0x49, 0x83, 0x7B, 0x28, 0x00,                                // cmpq $0x0,0x28(%r11)
    0x0F, 0x85, 0x61, 0x01, 0x00, 0x00,                          // jne S
    0x48, 0x83, 0xBF, 0x10, 0x16, 0x00, 0x00, 0x00,              // cmpq $0x0,0x1610(%rdi)
    0x0F, 0x85, 0x53, 0x01, 0x00, 0x00,                          // jne S
    0x48, 0x83, 0xBF, 0x48, 0x16, 0x00, 0x00, 0x00,              // cmpq $0x0,0x1648(%rdi)
    0x0F, 0x85, 0x45, 0x01, 0x00, 0x00,                          // jne S
    0x49, 0x8B, 0x9C, 0x24, 0x08, 0x07, 0x00, 0x00,              // mov 0x708(%r12),%rbx
    0x4D, 0x8B, 0x84, 0x24, 0x40, 0x01, 0x00, 0x00,              // mov 0x140(%r12),%r8
    0x4C, 0x3B, 0x83, 0xE8, 0x00, 0x00, 0x00,                    // cmp 0xe8(%rbx),%r8
    0x0F, 0x85, 0x28, 0x01, 0x00, 0x00,                          // jne S
    0x4D, 0x8B, 0x84, 0x24, 0x44, 0x33, 0x22, 0x11,              // mov eq cell(%r12),%r8
    0x4C, 0x3B, 0x83, 0x88, 0x77, 0x66, 0x55,                    // cmp plain copy(%rbx),%r8
    0x0F, 0x85, 0x13, 0x01, 0x00, 0x00,                          // jne S
    0x64, 0x48, 0x8B, 0x14, 0x25, 0x10, 0x00, 0x00, 0x00,        // mov %fs:0x10,%rdx
    0x49, 0x39, 0xCA,                                            // cmp %rcx,%r10
    0x72, 0x61,                                                  // jb 2f
    0x0F, 0x85, 0xFF, 0x00, 0x00, 0x00,                          // jne S
    0x4D, 0x3B, 0x53, 0x20,                                      // cmp 0x20(%r11),%r10
    0x0F, 0x83, 0xF5, 0x00, 0x00, 0x00,                          // jae S
    0x48, 0x8B, 0x8B, 0x08, 0x01, 0x00, 0x00,                    // mov 0x108(%rbx),%rcx
    0x45, 0x0F, 0xB6, 0xC1,                                      // movzbl %r9b,%r8d
    0x41, 0xC1, 0xE0, 0x05,                                      // shl $0x5,%r8d
    0x4A, 0x3B, 0x14, 0x01,                                      // cmp (%rcx,%r8,1),%rdx
    0x0F, 0x84, 0xDC, 0x00, 0x00, 0x00,                          // je S
    0x4A, 0x3B, 0x54, 0x01, 0x10,                                // cmp 0x10(%rcx,%r8,1),%rdx
    0x0F, 0x85, 0xD1, 0x00, 0x00, 0x00,                          // jne S
    0x4A, 0xC7, 0x44, 0x01, 0x18, 0x01, 0x00, 0x00, 0x00,        // movq $0x1,0x18(%rcx,%r8,1)
    0x4A, 0x3B, 0x54, 0x01, 0x10,                                // cmp 0x10(%rcx,%r8,1),%rdx
    0x75, 0x0F,                                                  // jne G
    0x49, 0xFF, 0x43, 0x10,                                      // incq 0x10(%r11)
    0x4A, 0xC7, 0x44, 0x01, 0x18, 0x00, 0x00, 0x00, 0x00,        // movq $0x0,0x18(%rcx,%r8,1)
    0xEB, 0x3E,                                                  // jmp 3f
    0x4A, 0xC7, 0x44, 0x01, 0x18, 0x00, 0x00, 0x00, 0x00,        // G: movq $0x0,0x18(%rcx,%r8,1)
    0xE9, 0xA4, 0x00, 0x00, 0x00,                                // jmp S
    0x4D, 0x89, 0xD0,                                            // 2: mov %r10,%r8
    0x4C, 0x2B, 0x87, 0xC8, 0x03, 0x00, 0x00,                    // sub 0x3c8(%rdi),%r8
    0x4C, 0x89, 0x97, 0xC8, 0x03, 0x00, 0x00,                    // mov %r10,0x3c8(%rdi)
    0x49, 0xC1, 0xE0, 0x03,                                      // shl $0x3,%r8
    0x4D, 0x01, 0xD0,                                            // add %r10,%r8
    0x49, 0x39, 0xC8,                                            // cmp %rcx,%r8
    0x73, 0x13,                                                  // jae 3f
    0x4B, 0x8D, 0x0C, 0x40,                                      // lea (%r8,%r8,2),%rcx
    0x41, 0x0F, 0x18, 0x4C, 0xCB, 0x40,                          // prefetcht0 0x40(%r11,%rcx,8)
    0x49, 0x8B, 0x4B, 0x30,                                      // mov 0x30(%r11),%rcx
    0x42, 0x0F, 0x18, 0x0C, 0xC1,                                // prefetcht0 (%rcx,%r8,8)
    0x4D, 0x8B, 0x4B, 0x30,                                      // 3: mov 0x30(%r11),%r9
    0x49, 0x83, 0xF9, 0x02,                                      // cmp $0x2,%r9
    0x72, 0x6A,                                                  // jb S
    0x49, 0x3B, 0x51, 0xE0,                                      // cmp -0x20(%r9),%rdx
    0x75, 0x64,                                                  // jne S
    0x49, 0xC7, 0x41, 0xE8, 0x01, 0x00, 0x00, 0x00,              // movq $0x1,-0x18(%r9)
    0x49, 0x3B, 0x51, 0xE0,                                      // cmp -0x20(%r9),%rdx
    0x75, 0x4E,                                                  // jne L
    0x4B, 0x83, 0x3C, 0xD1, 0x00,                                // cmpq $0x0,(%r9,%r10,8)
    0x75, 0x47,                                                  // jne L
    0x4F, 0x8D, 0x04, 0x52,                                      // lea (%r10,%r10,2),%r8
    0x4F, 0x8D, 0x44, 0xC3, 0x40,                                // lea 0x40(%r11,%r8,8),%r8
    0x48, 0xB9, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xBF,  // movabs $0xbfffffffffffffff,%rcx
    0x49, 0x23, 0x08,                                            // and (%r8),%rcx
    0x74, 0x0A,                                                  // je 4f
    0x48, 0x83, 0xE9, 0x04,                                      // sub $0x4,%rcx
    0x48, 0x83, 0xF9, 0x02,                                      // cmp $0x2,%rcx
    0x77, 0x25,                                                  // ja L
    0x49, 0xC7, 0x40, 0x10, 0x00, 0x00, 0x00, 0x00,              // 4: movq $0x0,0x10(%r8)
    0x49, 0xC7, 0x00, 0xEF, 0xBE, 0xAD, 0x7E,                    // movq $type,(%r8)
    0x48, 0x8B, 0x0E,                                            // mov (%rsi),%rcx
    0x49, 0x89, 0x48, 0x08,                                      // mov %rcx,0x8(%r8)
    0x49, 0xC7, 0x41, 0xE8, 0x00, 0x00, 0x00, 0x00,              // movq $0x0,-0x18(%r9)
    0x31, 0xC0,                                                  // xor %eax,%eax
    0xE9, 0x08, 0x04, 0x00, 0x00,                                // jmp D
    0x49, 0xC7, 0x41, 0xE8, 0x00, 0x00, 0x00, 0x00,              // L: movq $0x0,-0x18(%r9)
};
constexpr uint64_t kTypedEqCellAt = 0xF1;     // disp32 of mov rax, [r12 + eq cell]
constexpr uint64_t kTypedPlainCopyAt = 0xF8;  // disp32 of cmp rax, [rbx + plain copy]
constexpr uint64_t kTypedTypeAt = 0x1F3;      // imm32 of mov qword ptr [rax], type
constexpr uint64_t kTypedDoneAt = 0x209;      // rel32 of jmp D
// The words the fixed bytes name.
static_assert(kCtxExecTable == 0x2f0 && kEftServiceTable == 0x708 && kSvcVariantAssign == 0xE8 &&
              kEftEqCells == 0x100 && kSvcPlainNumberCopies == 0xF0 && kSvcGrowLocks == 0x108);
static_assert(arr_inline::kExecVarrayCount == 0x8a8 && arr_inline::kExecVarrayTbl == 0x8b8 &&
              arr_inline::kHdrRefNum == 8 && arr_inline::kHdrArrNum == 0x10 && arr_inline::kHdrCapacity == 0x20 &&
              arr_inline::kHdrOwner == 0x28 && arr_inline::kHdrSlotWords == 0x30 && arr_inline::kHdrCells == 0x40 &&
              arr_inline::kSlotBias == -0x20 && arr_inline::kSlotFast == -0x18 &&
              arr_inline::kPendActive == 0x1610 && arr_inline::kDeferCount == 0x1648 &&
              arr_inline::kLastStoreIndex == 0x3c8 &&
              arr_inline::kArrSelfAtFs == 0x10 && arr_inline::kCellLimit == 0x4000000 &&
              arr_inline::kAddressMin == 0x10000 && arr_inline::kGrowOwner == 0 && arr_inline::kGrowBias == 0x10 &&
              arr_inline::kGrowFast == 0x18);
static_assert(sizeof(kTypedStoreBytes) == 0x215);
}  // namespace

// The in-line read of a cell (ElementReadInline in target.h), in AT&T
// order. It runs before the read's call sequence, with the array's
// variant in rax and the index in r10, and keeps rax up to S, the call
// sequence that follows it; L is its way there once the biased section
// opened, D past the whole call sequence: the first checks of the typed
// store; the index a cell in use; the slot words biased to this thread,
// the section open and the bias still held, the cell's hold word free or
// this thread's; then the cell copied into the thread's next ring cell,
// whose address rax gets, and the section closed. It writes rax, r8 to
// r11 and xmm0 only: rdi, rsi, rdx and rcx, which the call sequence
// saves around its call, are left alone.
constexpr uint8_t kElementReadBytes[] = {
    0x48, 0x83, 0x38, 0x09,                                // cmpq $0x9,(%rax)
    0x0F, 0x85, 0x3D, 0x01, 0x00, 0x00,                    // jne S
    0x4C, 0x8B, 0x48, 0x08,                                // mov 0x8(%rax),%r9
    0x49, 0xFF, 0xC9,                                      // dec %r9
    0x4D, 0x8B, 0x85, 0xF0, 0x02, 0x00, 0x00,              // mov 0x2f0(%r13),%r8
    0x4D, 0x85, 0xC0,                                      // test %r8,%r8
    0x0F, 0x84, 0x26, 0x01, 0x00, 0x00,                    // je S
    0x4D, 0x8B, 0x00,                                      // mov (%r8),%r8
    0x4D, 0x85, 0xC0,                                      // test %r8,%r8
    0x0F, 0x84, 0x1A, 0x01, 0x00, 0x00,                    // je S
    0x4D, 0x3B, 0x88, 0xA8, 0x08, 0x00, 0x00,              // cmp 0x8a8(%r8),%r9
    0x0F, 0x83, 0x0D, 0x01, 0x00, 0x00,                    // jae S
    0x4D, 0x8B, 0x98, 0xB8, 0x08, 0x00, 0x00,              // mov 0x8b8(%r8),%r11
    0x4D, 0x85, 0xDB,                                      // test %r11,%r11
    0x0F, 0x84, 0xFD, 0x00, 0x00, 0x00,                    // je S
    0x4F, 0x8B, 0x1C, 0xCB,                                // mov (%r11,%r9,8),%r11
    0x4D, 0x3B, 0x98, 0xA8, 0x08, 0x00, 0x00,              // cmp 0x8a8(%r8),%r11
    0x0F, 0x86, 0xEC, 0x00, 0x00, 0x00,                    // jbe S
    0x49, 0x81, 0xFB, 0x00, 0x00, 0x01, 0x00,              // cmp $0x10000,%r11
    0x0F, 0x82, 0xDF, 0x00, 0x00, 0x00,                    // jb S
    0x4D, 0x89, 0xD9,                                      // mov %r11,%r9
    0x49, 0xC1, 0xE9, 0x30,                                // shr $0x30,%r9
    0x0F, 0x85, 0xD2, 0x00, 0x00, 0x00,                    // jne S
    0x4D, 0x8B, 0x4B, 0x20,                                // mov 0x20(%r11),%r9
    0x49, 0x81, 0xF9, 0x00, 0x00, 0x00, 0x04,              // cmp $0x4000000,%r9
    0x0F, 0x87, 0xC1, 0x00, 0x00, 0x00,                    // ja S
    0x4D, 0x8B, 0x43, 0x10,                                // mov 0x10(%r11),%r8
    0x4D, 0x85, 0xC9,                                      // test %r9,%r9
    0x75, 0x06,                                            // jne 1f
    0x41, 0xB9, 0x00, 0x00, 0x00, 0x04,                    // mov $0x4000000,%r9d
    0x4D, 0x39, 0xC8,                                      // 1: cmp %r9,%r8
    0x0F, 0x87, 0xA9, 0x00, 0x00, 0x00,                    // ja S
    0x49, 0x83, 0x7B, 0x08, 0x00,                          // cmpq $0x0,0x8(%r11)
    0x0F, 0x88, 0x9E, 0x00, 0x00, 0x00,                    // js S
    0x49, 0x83, 0x7B, 0x28, 0x00,                          // cmpq $0x0,0x28(%r11)
    0x0F, 0x85, 0x93, 0x00, 0x00, 0x00,                    // jne S
    0x4D, 0x39, 0xC2,                                      // cmp %r8,%r10
    0x0F, 0x83, 0x8A, 0x00, 0x00, 0x00,                    // jae S
    0x64, 0x4C, 0x8B, 0x04, 0x25, 0x10, 0x00, 0x00, 0x00,  // mov %fs:0x10,%r8
    0x4D, 0x8B, 0x4B, 0x30,                                // mov 0x30(%r11),%r9
    0x49, 0x83, 0xF9, 0x02,                                // cmp $0x2,%r9
    0x72, 0x77,                                            // jb S
    0x4D, 0x3B, 0x41, 0xE0,                                // cmp -0x20(%r9),%r8
    0x75, 0x71,                                            // jne S
    0x49, 0xC7, 0x41, 0xE8, 0x01, 0x00, 0x00, 0x00,        // movq $0x1,-0x18(%r9)
    0x4D, 0x3B, 0x41, 0xE0,                                // cmp -0x20(%r9),%r8
    0x75, 0x5B,                                            // jne L
    0x4B, 0x83, 0x3C, 0xD1, 0x00,                          // cmpq $0x0,(%r9,%r10,8)
    0x74, 0x06,                                            // je 2f
    0x4F, 0x39, 0x04, 0xD1,                                // cmp %r8,(%r9,%r10,8)
    0x75, 0x4E,                                            // jne L
    0x4F, 0x8D, 0x14, 0x52,                                // 2: lea (%r10,%r10,2),%r10
    0x4F, 0x8D, 0x5C, 0xD3, 0x40,                          // lea 0x40(%r11,%r10,8),%r11
    0x4D, 0x8B, 0x85, 0xF0, 0x02, 0x00, 0x00,              // mov 0x2f0(%r13),%r8
    0x49, 0x8B, 0x80, 0xD0, 0x17, 0x00, 0x00,              // mov 0x17d0(%r8),%rax
    0x4C, 0x8D, 0x50, 0x01,                                // lea 0x1(%rax),%r10
    0x41, 0x83, 0xE2, 0x3F,                                // and $0x3f,%r10d
    0x4D, 0x89, 0x90, 0xD0, 0x17, 0x00, 0x00,              // mov %r10,0x17d0(%r8)
    0x48, 0x8D, 0x04, 0x40,                                // lea (%rax,%rax,2),%rax
    0x49, 0x8D, 0x84, 0xC0, 0xD8, 0x17, 0x00, 0x00,        // lea 0x17d8(%r8,%rax,8),%rax
    0x41, 0x0F, 0x10, 0x03,                                // movups (%r11),%xmm0
    0x0F, 0x11, 0x00,                                      // movups %xmm0,(%rax)
    0x4D, 0x8B, 0x53, 0x10,                                // mov 0x10(%r11),%r10
    0x4C, 0x89, 0x50, 0x10,                                // mov %r10,0x10(%rax)
    0x49, 0xC7, 0x41, 0xE8, 0x00, 0x00, 0x00, 0x00,        // movq $0x0,-0x18(%r9)
    0xE9, 0x08, 0x04, 0x00, 0x00,                          // jmp D
    0x49, 0xC7, 0x41, 0xE8, 0x00, 0x00, 0x00, 0x00,        // L: movq $0x0,-0x18(%r9)
};
constexpr uint64_t kReadDoneAt = 0x13B;  // rel32 of jmp D
static_assert(sizeof(kElementReadBytes) == 0x147);
static_assert(arr_inline::kSnapshotPos == 0x17d0 && arr_inline::kSnapshotRing == 0x17d8);

// The one-thread forms that go ahead of the two sequences above, in AT&T
// order, with the same registers and S. They run while script code runs
// on this thread alone, for an array that the thread's last store or read
// through the executive checked in full (entry number & 7 of the block's
// lists at kAloneNums and kAloneHdrs, which the start of a second thread
// clears, and which whatever moves the number's table word off the
// header, or writes the thread's current executive, forgets: so the
// entry alone names the header and the table is not read): the variant
// an array of a number that the entry names (an entry that names none
// holds a number that picks another entry), the index a cell in use
// (for the store also the next cell within the block, appended); the store
// besides with no element pending and nothing put off and the Eq cells as
// above, which Q checks only when the block's word at kAloneStoreTable
// does not name the function table in r12 (it writes r12 there once they
// pass; every change that would fail them clears the word), and the cell
// holding a number or nothing (a type word that is the stored type itself,
// no lock bit, keeps its word: only the value and the third word are
// written; N checks any other in full, nothing first), the cell eight strides ahead
// prefetched (the stride in bytes from the cell of the thread's last such
// store, whose address it keeps at kAloneLastCell; no bound: a prefetch
// does not fault), its first and its third word, so that both lines of a
// cell that spans two are on their way. No biased section or hold word is read or
// written: the block's busy count (kAloneBusy)
// brackets the sequence, and the start of a second thread waits until it
// is 0. M, an array the entry does not name, goes to S while the thread
// runs alone (kAloneOn: the entry's store or read notes it), else on with
// T; T takes back the count and falls into the threaded sequence, whose
// own end D jumps back to the one of the one-thread form (the patched
// position). The thread's block is taken from the context without a test
// for none: every context the engine runs script code on holds the running
// thread's block (the executive's from the start, the thread's own given it
// on the way in). The store's own end leaves rax as it came: D lands past the
// test of the answer, where nothing reads it. The threaded sequence's
// jumps to S keep their distances: it ends where S begins.
namespace {
constexpr uint8_t kAloneStoreBytes[] = {
    0x48, 0x83, 0x38, 0x09,                                      // cmpq $0x9,(%rax)
    0x0F, 0x85, 0x65, 0x03, 0x00, 0x00,                          // jne S
    0x49, 0x8B, 0xBD, 0xF0, 0x02, 0x00, 0x00,                    // mov 0x2f0(%r13),%rdi
    0x4C, 0x8B, 0x48, 0x08,                                      // mov 0x8(%rax),%r9
    0x48, 0xFF, 0x87, 0xB0, 0x02, 0x00, 0x00,                    // incq 0x2b0(%rdi)
    0x45, 0x89, 0xC8,                                            // mov %r9d,%r8d
    0x41, 0x83, 0xE0, 0x07,                                      // and $0x7,%r8d
    0x4E, 0x3B, 0x8C, 0xC7, 0x28, 0x02, 0x00, 0x00,              // cmp 0x228(%rdi,%r8,8),%r9
    0x0F, 0x85, 0x0B, 0x01, 0x00, 0x00,                          // jne M
    0x4E, 0x8B, 0x9C, 0xC7, 0x68, 0x02, 0x00, 0x00,              // mov 0x268(%rdi,%r8,8),%r11
    0x4C, 0x3B, 0xA7, 0xB8, 0x02, 0x00, 0x00,                    // cmp 0x2b8(%rdi),%r12
    0x75, 0x7C,                                                  // jne Q
    0x4F, 0x8D, 0x04, 0x52,                                      // R: lea (%r10,%r10,2),%r8
    0x4F, 0x8D, 0x44, 0xC3, 0x40,                                // lea 0x40(%r11,%r8,8),%r8
    0x4D, 0x3B, 0x53, 0x10,                                      // cmp 0x10(%r11),%r10
    0x73, 0x41,                                                  // jae P
    0x4D, 0x89, 0xC1,                                            // mov %r8,%r9
    0x4C, 0x2B, 0x8F, 0xC0, 0x02, 0x00, 0x00,                    // sub 0x2c0(%rdi),%r9
    0x4C, 0x89, 0x87, 0xC0, 0x02, 0x00, 0x00,                    // mov %r8,0x2c0(%rdi)
    0x43, 0x0F, 0x18, 0x0C, 0xC8,                                // prefetcht0 (%r8,%r9,8)
    0x43, 0x0F, 0x18, 0x4C, 0xC8, 0x10,                          // prefetcht0 0x10(%r8,%r9,8)
    0x49, 0x83, 0x38, 0x7E,                                      // cmpq $type,(%r8)
    0x0F, 0x85, 0x91, 0x00, 0x00, 0x00,                          // jne N
    0x49, 0xC7, 0x40, 0x10, 0x00, 0x00, 0x00, 0x00,              // movq $0x0,0x10(%r8)
    0x48, 0x8B, 0x0E,                                            // mov (%rsi),%rcx
    0x49, 0x89, 0x48, 0x08,                                      // mov %rcx,0x8(%r8)
    0x48, 0xFF, 0x8F, 0xB0, 0x02, 0x00, 0x00,                    // 5: decq 0x2b0(%rdi)
    0xE9, 0x00, 0x00, 0x00, 0x00,                                // jmp D
    0x0F, 0x85, 0xBB, 0x00, 0x00, 0x00,                          // P: jne T
    0x4D, 0x3B, 0x53, 0x20,                                      // cmp 0x20(%r11),%r10
    0x0F, 0x83, 0xB1, 0x00, 0x00, 0x00,                          // jae T
    0x49, 0xC7, 0x40, 0x10, 0x00, 0x00, 0x00, 0x00,              // movq $0x0,0x10(%r8)
    0x49, 0xC7, 0x00, 0xEF, 0xBE, 0xAD, 0x7E,                    // movq $type,(%r8)
    0x48, 0x8B, 0x0E,                                            // mov (%rsi),%rcx
    0x49, 0x89, 0x48, 0x08,                                      // mov %rcx,0x8(%r8)
    0x49, 0xFF, 0x43, 0x10,                                      // incq 0x10(%r11)
    0xEB, 0xC8,                                                  // jmp 5
    0x4C, 0x8B, 0x87, 0x10, 0x16, 0x00, 0x00,                    // Q: mov 0x1610(%rdi),%r8
    0x4C, 0x0B, 0x87, 0x48, 0x16, 0x00, 0x00,                    // or 0x1648(%rdi),%r8
    0x0F, 0x85, 0x81, 0x00, 0x00, 0x00,                          // jne T
    0x49, 0x8B, 0x9C, 0x24, 0x08, 0x07, 0x00, 0x00,              // mov 0x708(%r12),%rbx
    0x4D, 0x8B, 0x84, 0x24, 0x40, 0x01, 0x00, 0x00,              // mov 0x140(%r12),%r8
    0x4C, 0x3B, 0x83, 0xE8, 0x00, 0x00, 0x00,                    // cmp 0xe8(%rbx),%r8
    0x75, 0x68,                                                  // jne T
    0x4D, 0x8B, 0x84, 0x24, 0x44, 0x33, 0x22, 0x11,              // mov eq cell(%r12),%r8
    0x4C, 0x3B, 0x83, 0x88, 0x77, 0x66, 0x55,                    // cmp plain copy(%rbx),%r8
    0x75, 0x57,                                                  // jne T
    0x4C, 0x89, 0xA7, 0xB8, 0x02, 0x00, 0x00,                    // mov %r12,0x2b8(%rdi)
    0xE9, 0x3A, 0xFF, 0xFF, 0xFF,                                // jmp R
    0x48, 0xB9, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xBF,  // N: movabs $0xbfffffffffffffff,%rcx
    0x49, 0x23, 0x08,                                            // and (%r8),%rcx
    0x74, 0x0A,                                                  // je 4
    0x48, 0x83, 0xE9, 0x04,                                      // sub $0x4,%rcx
    0x48, 0x83, 0xF9, 0x02,                                      // cmp $0x2,%rcx
    0x77, 0x32,                                                  // ja T
    0x49, 0xC7, 0x40, 0x10, 0x00, 0x00, 0x00, 0x00,              // 4: movq $0x0,0x10(%r8)
    0x49, 0xC7, 0x00, 0xEF, 0xBE, 0xAD, 0x7E,                    // movq $type,(%r8)
    0x48, 0x8B, 0x0E,                                            // mov (%rsi),%rcx
    0x49, 0x89, 0x48, 0x08,                                      // mov %rcx,0x8(%r8)
    0xE9, 0x4A, 0xFF, 0xFF, 0xFF,                                // jmp 5
    0x48, 0xFF, 0x8F, 0xB0, 0x02, 0x00, 0x00,                    // M: decq 0x2b0(%rdi)
    0x48, 0x83, 0xBF, 0xA8, 0x02, 0x00, 0x00, 0x00,              // cmpq $0x0,0x2a8(%rdi)
    0x0F, 0x85, 0x1E, 0x02, 0x00, 0x00,                          // jne S
    0xEB, 0x07,                                                  // jmp E
    0x48, 0xFF, 0x8F, 0xB0, 0x02, 0x00, 0x00,                    // T: decq 0x2b0(%rdi)
};
constexpr uint64_t kAloneSameTypeAt = 0x70;    // imm8 of cmp qword ptr [r8], type
constexpr uint64_t kAloneEqCellAt = 0xEF;      // disp32 of mov r8, [r12 + eq cell]
constexpr uint64_t kAlonePlainCopyAt = 0xF6;   // disp32 of cmp r8, [rbx + plain copy]
constexpr uint64_t kAloneTypeAt = 0x12C;       // imm32 of the in-use cell's mov qword ptr [r8], type
constexpr uint64_t kAloneAppendTypeAt = 0xAD;  // and of the appended cell's
constexpr uint64_t kAloneStoreDoneAt = 0x8E;   // rel32 of jmp D
static_assert(sizeof(kAloneStoreBytes) == 0x15A);
// The jumps to S reach past the threaded sequence (the first one's rel32
// ends at 0x0A).
static_assert(sizeof(kAloneStoreBytes) + sizeof(kTypedStoreBytes) == 0x0A + 0x365);
static_assert(arr_inline::kAloneStoreTable == 0x2b8 && arr_inline::kAloneLastCell == 0x2c0);

// The one-thread store of an int constant: the form above with the number
// written as an immediate where it reads the source through rsi, so that
// nothing ahead of it need set rsi. The bytes that set rsi (the reload)
// stand between it and the threaded sequence, where T and M land; its
// jumps to S carry the distance past the threaded sequence alone, to which
// the reload's size is added.
constexpr uint8_t kAloneStoreImmBytes[] = {
    0x48, 0x83, 0x38, 0x09,                                      // cmpq $0x9,(%rax)
    0x0F, 0x85, 0x68, 0x03, 0x00, 0x00,                          // jne S
    0x49, 0x8B, 0xBD, 0xF0, 0x02, 0x00, 0x00,                    // mov 0x2f0(%r13),%rdi
    0x4C, 0x8B, 0x48, 0x08,                                      // mov 0x8(%rax),%r9
    0x48, 0xFF, 0x87, 0xB0, 0x02, 0x00, 0x00,                    // incq 0x2b0(%rdi)
    0x45, 0x89, 0xC8,                                            // mov %r9d,%r8d
    0x41, 0x83, 0xE0, 0x07,                                      // and $0x7,%r8d
    0x4E, 0x3B, 0x8C, 0xC7, 0x28, 0x02, 0x00, 0x00,              // cmp 0x228(%rdi,%r8,8),%r9
    0x0F, 0x85, 0x0E, 0x01, 0x00, 0x00,                          // jne M
    0x4E, 0x8B, 0x9C, 0xC7, 0x68, 0x02, 0x00, 0x00,              // mov 0x268(%rdi,%r8,8),%r11
    0x4C, 0x3B, 0xA7, 0xB8, 0x02, 0x00, 0x00,                    // cmp 0x2b8(%rdi),%r12
    0x75, 0x7E,                                                  // jne Q
    0x4F, 0x8D, 0x04, 0x52,                                      // R: lea (%r10,%r10,2),%r8
    0x4F, 0x8D, 0x44, 0xC3, 0x40,                                // lea 0x40(%r11,%r8,8),%r8
    0x4D, 0x3B, 0x53, 0x10,                                      // cmp 0x10(%r11),%r10
    0x73, 0x42,                                                  // jae P
    0x4D, 0x89, 0xC1,                                            // mov %r8,%r9
    0x4C, 0x2B, 0x8F, 0xC0, 0x02, 0x00, 0x00,                    // sub 0x2c0(%rdi),%r9
    0x4C, 0x89, 0x87, 0xC0, 0x02, 0x00, 0x00,                    // mov %r8,0x2c0(%rdi)
    0x43, 0x0F, 0x18, 0x0C, 0xC8,                                // prefetcht0 (%r8,%r9,8)
    0x43, 0x0F, 0x18, 0x4C, 0xC8, 0x10,                          // prefetcht0 0x10(%r8,%r9,8)
    0x49, 0x83, 0x38, 0x7E,                                      // cmpq $type,(%r8)
    0x0F, 0x85, 0x93, 0x00, 0x00, 0x00,                          // jne N
    0x49, 0xC7, 0x40, 0x10, 0x00, 0x00, 0x00, 0x00,              // movq $0x0,0x10(%r8)
    0x49, 0xC7, 0x40, 0x08, 0x44, 0x33, 0x22, 0x11,              // movq $value,0x8(%r8)
    0x48, 0xFF, 0x8F, 0xB0, 0x02, 0x00, 0x00,                    // 5: decq 0x2b0(%rdi)
    0xE9, 0x00, 0x00, 0x00, 0x00,                                // jmp D
    0x0F, 0x85, 0xBD, 0x00, 0x00, 0x00,                          // P: jne T
    0x4D, 0x3B, 0x53, 0x20,                                      // cmp 0x20(%r11),%r10
    0x0F, 0x83, 0xB3, 0x00, 0x00, 0x00,                          // jae T
    0x49, 0xC7, 0x40, 0x10, 0x00, 0x00, 0x00, 0x00,              // movq $0x0,0x10(%r8)
    0x49, 0xC7, 0x00, 0xEF, 0xBE, 0xAD, 0x7E,                    // movq $type,(%r8)
    0x49, 0xC7, 0x40, 0x08, 0x44, 0x33, 0x22, 0x11,              // movq $value,0x8(%r8)
    0x49, 0xFF, 0x43, 0x10,                                      // incq 0x10(%r11)
    0xEB, 0xC7,                                                  // jmp 5
    0x4C, 0x8B, 0x87, 0x10, 0x16, 0x00, 0x00,                    // Q: mov 0x1610(%rdi),%r8
    0x4C, 0x0B, 0x87, 0x48, 0x16, 0x00, 0x00,                    // or 0x1648(%rdi),%r8
    0x0F, 0x85, 0x82, 0x00, 0x00, 0x00,                          // jne T
    0x49, 0x8B, 0x9C, 0x24, 0x08, 0x07, 0x00, 0x00,              // mov 0x708(%r12),%rbx
    0x4D, 0x8B, 0x84, 0x24, 0x40, 0x01, 0x00, 0x00,              // mov 0x140(%r12),%r8
    0x4C, 0x3B, 0x83, 0xE8, 0x00, 0x00, 0x00,                    // cmp 0xe8(%rbx),%r8
    0x75, 0x69,                                                  // jne T
    0x4D, 0x8B, 0x84, 0x24, 0x44, 0x33, 0x22, 0x11,              // mov eq cell(%r12),%r8
    0x4C, 0x3B, 0x83, 0x88, 0x77, 0x66, 0x55,                    // cmp plain copy(%rbx),%r8
    0x75, 0x58,                                                  // jne T
    0x4C, 0x89, 0xA7, 0xB8, 0x02, 0x00, 0x00,                    // mov %r12,0x2b8(%rdi)
    0xE9, 0x38, 0xFF, 0xFF, 0xFF,                                // jmp R
    0x48, 0xB9, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xBF,  // N: movabs $0xbfffffffffffffff,%rcx
    0x49, 0x23, 0x08,                                            // and (%r8),%rcx
    0x74, 0x0A,                                                  // je 4
    0x48, 0x83, 0xE9, 0x04,                                      // sub $0x4,%rcx
    0x48, 0x83, 0xF9, 0x02,                                      // cmp $0x2,%rcx
    0x77, 0x33,                                                  // ja T
    0x49, 0xC7, 0x40, 0x10, 0x00, 0x00, 0x00, 0x00,              // 4: movq $0x0,0x10(%r8)
    0x49, 0xC7, 0x00, 0xEF, 0xBE, 0xAD, 0x7E,                    // movq $type,(%r8)
    0x49, 0xC7, 0x40, 0x08, 0x44, 0x33, 0x22, 0x11,              // movq $value,0x8(%r8)
    0xE9, 0x48, 0xFF, 0xFF, 0xFF,                                // jmp 5
    0x48, 0xFF, 0x8F, 0xB0, 0x02, 0x00, 0x00,                    // M: decq 0x2b0(%rdi)
    0x48, 0x83, 0xBF, 0xA8, 0x02, 0x00, 0x00, 0x00,              // cmpq $0x0,0x2a8(%rdi)
    0x0F, 0x85, 0x1E, 0x02, 0x00, 0x00,                          // jne S
    0xEB, 0x07,                                                  // jmp E
    0x48, 0xFF, 0x8F, 0xB0, 0x02, 0x00, 0x00,                    // T: decq 0x2b0(%rdi)
};
static_assert(sizeof(kAloneStoreImmBytes) == 0x15D);
static_assert(sizeof(kAloneStoreImmBytes) + sizeof(kTypedStoreBytes) == 0x0A + 0x368);

// The same for a number in a frame slot: read from the slot off r14
// where the form above writes its immediate.
constexpr uint8_t kAloneStoreSlotBytes[] = {
    0x48, 0x83, 0x38, 0x09,                                      // cmpq $0x9,(%rax)
    0x0F, 0x85, 0x75, 0x03, 0x00, 0x00,                          // jne S
    0x49, 0x8B, 0xBD, 0xF0, 0x02, 0x00, 0x00,                    // mov 0x2f0(%r13),%rdi
    0x4C, 0x8B, 0x48, 0x08,                                      // mov 0x8(%rax),%r9
    0x48, 0xFF, 0x87, 0xB0, 0x02, 0x00, 0x00,                    // incq 0x2b0(%rdi)
    0x45, 0x89, 0xC8,                                            // mov %r9d,%r8d
    0x41, 0x83, 0xE0, 0x07,                                      // and $0x7,%r8d
    0x4E, 0x3B, 0x8C, 0xC7, 0x28, 0x02, 0x00, 0x00,              // cmp 0x228(%rdi,%r8,8),%r9
    0x0F, 0x85, 0x1B, 0x01, 0x00, 0x00,                          // jne M
    0x4E, 0x8B, 0x9C, 0xC7, 0x68, 0x02, 0x00, 0x00,              // mov 0x268(%rdi,%r8,8),%r11
    0x4C, 0x3B, 0xA7, 0xB8, 0x02, 0x00, 0x00,                    // cmp 0x2b8(%rdi),%r12
    0x0F, 0x85, 0x84, 0x00, 0x00, 0x00,                          // jne Q
    0x4F, 0x8D, 0x04, 0x52,                                      // R: lea (%r10,%r10,2),%r8
    0x4F, 0x8D, 0x44, 0xC3, 0x40,                                // lea 0x40(%r11,%r8,8),%r8
    0x4D, 0x3B, 0x53, 0x10,                                      // cmp 0x10(%r11),%r10
    0x73, 0x45,                                                  // jae P
    0x4D, 0x89, 0xC1,                                            // mov %r8,%r9
    0x4C, 0x2B, 0x8F, 0xC0, 0x02, 0x00, 0x00,                    // sub 0x2c0(%rdi),%r9
    0x4C, 0x89, 0x87, 0xC0, 0x02, 0x00, 0x00,                    // mov %r8,0x2c0(%rdi)
    0x43, 0x0F, 0x18, 0x0C, 0xC8,                                // prefetcht0 (%r8,%r9,8)
    0x43, 0x0F, 0x18, 0x4C, 0xC8, 0x10,                          // prefetcht0 0x10(%r8,%r9,8)
    0x49, 0x83, 0x38, 0x7E,                                      // cmpq $type,(%r8)
    0x0F, 0x85, 0x99, 0x00, 0x00, 0x00,                          // jne N
    0x49, 0xC7, 0x40, 0x10, 0x00, 0x00, 0x00, 0x00,              // movq $0x0,0x10(%r8)
    0x49, 0x8B, 0x8E, 0x44, 0x33, 0x22, 0x11,                    // mov slot(%r14),%rcx
    0x49, 0x89, 0x48, 0x08,                                      // mov %rcx,0x8(%r8)
    0x48, 0xFF, 0x8F, 0xB0, 0x02, 0x00, 0x00,                    // 5: decq 0x2b0(%rdi)
    0xE9, 0x00, 0x00, 0x00, 0x00,                                // jmp D
    0x0F, 0x85, 0xC3, 0x00, 0x00, 0x00,                          // P: jne T
    0x4D, 0x3B, 0x53, 0x20,                                      // cmp 0x20(%r11),%r10
    0x0F, 0x83, 0xB9, 0x00, 0x00, 0x00,                          // jae T
    0x49, 0xC7, 0x40, 0x10, 0x00, 0x00, 0x00, 0x00,              // movq $0x0,0x10(%r8)
    0x49, 0xC7, 0x00, 0xEF, 0xBE, 0xAD, 0x7E,                    // movq $type,(%r8)
    0x49, 0x8B, 0x8E, 0x44, 0x33, 0x22, 0x11,                    // mov slot(%r14),%rcx
    0x49, 0x89, 0x48, 0x08,                                      // mov %rcx,0x8(%r8)
    0x49, 0xFF, 0x43, 0x10,                                      // incq 0x10(%r11)
    0xEB, 0xC4,                                                  // jmp 5
    0x4C, 0x8B, 0x87, 0x10, 0x16, 0x00, 0x00,                    // Q: mov 0x1610(%rdi),%r8
    0x4C, 0x0B, 0x87, 0x48, 0x16, 0x00, 0x00,                    // or 0x1648(%rdi),%r8
    0x0F, 0x85, 0x85, 0x00, 0x00, 0x00,                          // jne T
    0x49, 0x8B, 0x9C, 0x24, 0x08, 0x07, 0x00, 0x00,              // mov 0x708(%r12),%rbx
    0x4D, 0x8B, 0x84, 0x24, 0x40, 0x01, 0x00, 0x00,              // mov 0x140(%r12),%r8
    0x4C, 0x3B, 0x83, 0xE8, 0x00, 0x00, 0x00,                    // cmp 0xe8(%rbx),%r8
    0x75, 0x6C,                                                  // jne T
    0x4D, 0x8B, 0x84, 0x24, 0x44, 0x33, 0x22, 0x11,              // mov eq cell(%r12),%r8
    0x4C, 0x3B, 0x83, 0x88, 0x77, 0x66, 0x55,                    // cmp plain copy(%rbx),%r8
    0x75, 0x5B,                                                  // jne T
    0x4C, 0x89, 0xA7, 0xB8, 0x02, 0x00, 0x00,                    // mov %r12,0x2b8(%rdi)
    0xE9, 0x32, 0xFF, 0xFF, 0xFF,                                // jmp R
    0x48, 0xB9, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xBF,  // N: movabs $0xbfffffffffffffff,%rcx
    0x49, 0x23, 0x08,                                            // and (%r8),%rcx
    0x74, 0x0A,                                                  // je 4
    0x48, 0x83, 0xE9, 0x04,                                      // sub $0x4,%rcx
    0x48, 0x83, 0xF9, 0x02,                                      // cmp $0x2,%rcx
    0x77, 0x36,                                                  // ja T
    0x49, 0xC7, 0x40, 0x10, 0x00, 0x00, 0x00, 0x00,              // 4: movq $0x0,0x10(%r8)
    0x49, 0xC7, 0x00, 0xEF, 0xBE, 0xAD, 0x7E,                    // movq $type,(%r8)
    0x49, 0x8B, 0x8E, 0x44, 0x33, 0x22, 0x11,                    // mov slot(%r14),%rcx
    0x49, 0x89, 0x48, 0x08,                                      // mov %rcx,0x8(%r8)
    0xE9, 0x42, 0xFF, 0xFF, 0xFF,                                // jmp 5
    0x48, 0xFF, 0x8F, 0xB0, 0x02, 0x00, 0x00,                    // M: decq 0x2b0(%rdi)
    0x48, 0x83, 0xBF, 0xA8, 0x02, 0x00, 0x00, 0x00,              // cmpq $0x0,0x2a8(%rdi)
    0x0F, 0x85, 0x1E, 0x02, 0x00, 0x00,                          // jne S
    0xEB, 0x07,                                                  // jmp E
    0x48, 0xFF, 0x8F, 0xB0, 0x02, 0x00, 0x00,                    // T: decq 0x2b0(%rdi)
};
static_assert(sizeof(kAloneStoreSlotBytes) == 0x16A);
static_assert(sizeof(kAloneStoreSlotBytes) + sizeof(kTypedStoreBytes) == 0x0A + 0x375);

// Where the two forms keep what is patched in: the stored type's imm8 and
// imm32s, the Eq cell and plain copy words, the jmp D's rel32, the three
// stores' imm32 or slot displacement, the rel32s of the jumps to S.
struct SourceForm {
  const uint8_t* bytes;
  uint64_t size;
  uint64_t sameTypeAt, eqCellAt, plainCopyAt, typeAt, appendTypeAt, doneAt;
  uint64_t valueAt[3];
  uint64_t toSAt[2];
};
constexpr SourceForm kImmForm = {kAloneStoreImmBytes, sizeof(kAloneStoreImmBytes), 0x70, 0xF1, 0xF8, 0x12E, 0xAE,
                                 0x8F, {0x83, 0xB6, 0x136}, {0x06, 0x150}};
constexpr SourceForm kSlotForm = {kAloneStoreSlotBytes, sizeof(kAloneStoreSlotBytes), 0x74, 0xFB, 0x102, 0x138, 0xB5,
                                  0x96, {0x86, 0xBC, 0x13F}, {0x06, 0x15D}};

constexpr uint8_t kAloneReadBytes[] = {
    0x48, 0x83, 0x38, 0x09,                          // cmpq $0x9,(%rax)
    0x0F, 0x85, 0xDA, 0x01, 0x00, 0x00,              // jne S
    0x4D, 0x8B, 0x85, 0xF0, 0x02, 0x00, 0x00,        // mov 0x2f0(%r13),%r8
    0x4C, 0x8B, 0x48, 0x08,                          // mov 0x8(%rax),%r9
    0x49, 0xFF, 0x80, 0xB0, 0x02, 0x00, 0x00,        // incq 0x2b0(%r8)
    0x45, 0x89, 0xCB,                                // mov %r9d,%r11d
    0x41, 0x83, 0xE3, 0x07,                          // and $0x7,%r11d
    0x4F, 0x3B, 0x8C, 0xD8, 0x28, 0x02, 0x00, 0x00,  // cmp 0x228(%r8,%r11,8),%r9
    0x75, 0x52,                                      // jne M
    0x4F, 0x8B, 0x9C, 0xD8, 0x68, 0x02, 0x00, 0x00,  // mov 0x268(%r8,%r11,8),%r11
    0x4D, 0x3B, 0x53, 0x10,                          // cmp 0x10(%r11),%r10
    0x73, 0x5B,                                      // jae T
    0x4F, 0x8D, 0x14, 0x52,                          // lea (%r10,%r10,2),%r10
    0x49, 0x8B, 0x80, 0xD0, 0x17, 0x00, 0x00,        // mov 0x17d0(%r8),%rax
    0x4C, 0x8D, 0x48, 0x01,                          // lea 0x1(%rax),%r9
    0x41, 0x83, 0xE1, 0x3F,                          // and $0x3f,%r9d
    0x4D, 0x89, 0x88, 0xD0, 0x17, 0x00, 0x00,        // mov %r9,0x17d0(%r8)
    0x48, 0x8D, 0x04, 0x40,                          // lea (%rax,%rax,2),%rax
    0x49, 0x8D, 0x84, 0xC0, 0xD8, 0x17, 0x00, 0x00,  // lea 0x17d8(%r8,%rax,8),%rax
    0x43, 0x0F, 0x10, 0x44, 0xD3, 0x40,              // movups 0x40(%r11,%r10,8),%xmm0
    0x0F, 0x11, 0x00,                                // movups %xmm0,(%rax)
    0x4F, 0x8B, 0x4C, 0xD3, 0x50,                    // mov 0x50(%r11,%r10,8),%r9
    0x4C, 0x89, 0x48, 0x10,                          // mov %r9,0x10(%rax)
    0x49, 0xFF, 0x88, 0xB0, 0x02, 0x00, 0x00,        // decq 0x2b0(%r8)
    0xE9, 0x00, 0x00, 0x00, 0x00,                    // jmp D
    0x49, 0xFF, 0x88, 0xB0, 0x02, 0x00, 0x00,        // M: decq 0x2b0(%r8)
    0x49, 0x83, 0xB8, 0xA8, 0x02, 0x00, 0x00, 0x00,  // cmpq $0x0,0x2a8(%r8)
    0x0F, 0x85, 0x50, 0x01, 0x00, 0x00,              // jne S
    0xEB, 0x07,                                      // jmp E
    0x49, 0xFF, 0x88, 0xB0, 0x02, 0x00, 0x00,        // T: decq 0x2b0(%r8)
};
constexpr uint64_t kAloneReadDoneAt = 0x7B;  // rel32 of jmp D
static_assert(sizeof(kAloneReadBytes) == 0x9D);
static_assert(sizeof(kAloneReadBytes) + sizeof(kElementReadBytes) == 0x0A + 0x1DA);
static_assert(arr_inline::kAloneNums == 0x228 && arr_inline::kAloneHdrs == 0x268 && arr_inline::kAloneWays == 8 &&
              arr_inline::kAloneOn == 0x2a8 && arr_inline::kAloneBusy == 0x2b0);

// The same one-thread read for a value that a test reads at once (an
// element that is a condition on its own): the answer is the cell itself,
// not a copy, which the test that follows reads at once, with no call
// between. A thread that starts running script code meanwhile can only
// replace or release the block through the retire quarantine, which keeps
// it readable, so the test sees the cell as it was when read. The ring
// keeps its place (its position word is neither read nor written). M, T
// and the threaded sequence, which copies into the ring, are the read's.
constexpr uint8_t kAloneTestReadBytes[] = {
    0x48, 0x83, 0x38, 0x09,                          // cmpq $0x9,(%rax)
    0x0F, 0x85, 0xAB, 0x01, 0x00, 0x00,              // jne S
    0x4D, 0x8B, 0x85, 0xF0, 0x02, 0x00, 0x00,        // mov 0x2f0(%r13),%r8
    0x4C, 0x8B, 0x48, 0x08,                          // mov 0x8(%rax),%r9
    0x49, 0xFF, 0x80, 0xB0, 0x02, 0x00, 0x00,        // incq 0x2b0(%r8)
    0x45, 0x89, 0xCB,                                // mov %r9d,%r11d
    0x41, 0x83, 0xE3, 0x07,                          // and $0x7,%r11d
    0x4F, 0x3B, 0x8C, 0xD8, 0x28, 0x02, 0x00, 0x00,  // cmp 0x228(%r8,%r11,8),%r9
    0x75, 0x23,                                      // jne M
    0x4F, 0x8B, 0x9C, 0xD8, 0x68, 0x02, 0x00, 0x00,  // mov 0x268(%r8,%r11,8),%r11
    0x4D, 0x3B, 0x53, 0x10,                          // cmp 0x10(%r11),%r10
    0x73, 0x2C,                                      // jae T
    0x4F, 0x8D, 0x14, 0x52,                          // lea (%r10,%r10,2),%r10
    0x4B, 0x8D, 0x44, 0xD3, 0x40,                    // lea 0x40(%r11,%r10,8),%rax
    0x49, 0xFF, 0x88, 0xB0, 0x02, 0x00, 0x00,        // decq 0x2b0(%r8)
    0xE9, 0x00, 0x00, 0x00, 0x00,                    // jmp D
    0x49, 0xFF, 0x88, 0xB0, 0x02, 0x00, 0x00,        // M: decq 0x2b0(%r8)
    0x49, 0x83, 0xB8, 0xA8, 0x02, 0x00, 0x00, 0x00,  // cmpq $0x0,0x2a8(%r8)
    0x0F, 0x85, 0x50, 0x01, 0x00, 0x00,              // jne S
    0xEB, 0x07,                                      // jmp E
    0x49, 0xFF, 0x88, 0xB0, 0x02, 0x00, 0x00,        // T: decq 0x2b0(%r8)
};
constexpr uint64_t kAloneTestReadDoneAt = 0x4C;  // rel32 of jmp D
static_assert(sizeof(kAloneTestReadBytes) == 0x6E);
static_assert(sizeof(kAloneTestReadBytes) + sizeof(kElementReadBytes) == 0x0A + 0x1AB);

// The one-thread read of a cell whose value goes straight into a plain
// object slot of the frame (ElementObjectReadInline in target.h): the
// read's checks up to the cell in use, then, still inside the busy count,
// the object assignment's in-line form on the cell itself, its word never
// copied: the cell's type an object, the function table's moves word 0,
// the word a plausible body; the slot naming it already ends at Z; else
// the body its entry's own in the current executive's table, counted, not
// owned and at one or more, and the slot empty, naming an object of the
// same entry, or holding a body whose entry counts two or more and is not
// owned: the old count down, the new one up, the slot written. rax is 0
// past it, as past the assignment's call. The array's entry, found inside
// the busy count, stands for three words the assignment's own form reads:
// an entry is only written while the block's alone word is 1, and the
// end of the state clears that word and then the entries, and waits out
// the busy count before a second thread runs script code, so no other
// thread touches a count until this one leaves; an entry is written only
// through a current executive, and every write of that word forgets the
// entries, so the executive is there; and an executive's object table is
// never taken back, its count 0 until the table is made, so an entry
// number, 0x2710 or more, that is in range names a table that exists.
// Any other cell (B) is copied into the ring cell as by the plain
// read, and the read goes on with everything after it; nothing was
// written on the way there but rcx, rdx, rsi, rdi, r9 and rax, which the
// plain read or the assignment that follows it writes before reading.
// Nothing is released here, so no destructor runs while the count is held.
constexpr uint8_t kAloneObjectReadBytes[] = {
    0x48, 0x83, 0x38, 0x09,                               // cmpq $0x9,(%rax)
    0x0F, 0x85, 0xF1, 0x02, 0x00, 0x00,                   // jne S
    0x4D, 0x8B, 0x85, 0xF0, 0x02, 0x00, 0x00,             // mov 0x2f0(%r13),%r8
    0x4C, 0x8B, 0x48, 0x08,                               // mov 0x8(%rax),%r9
    0x49, 0xFF, 0x80, 0xB0, 0x02, 0x00, 0x00,             // incq 0x2b0(%r8)
    0x45, 0x89, 0xCB,                                     // mov %r9d,%r11d
    0x41, 0x83, 0xE3, 0x07,                               // and $0x7,%r11d
    0x4F, 0x3B, 0x8C, 0xD8, 0x28, 0x02, 0x00, 0x00,       // cmp 0x228(%r8,%r11,8),%r9
    0x0F, 0x85, 0x65, 0x01, 0x00, 0x00,                   // jne M
    0x4F, 0x8B, 0x9C, 0xD8, 0x68, 0x02, 0x00, 0x00,       // mov 0x268(%r8,%r11,8),%r11
    0x4D, 0x3B, 0x53, 0x10,                               // cmp 0x10(%r11),%r10
    0x0F, 0x83, 0x6A, 0x01, 0x00, 0x00,                   // jae T
    0x4F, 0x8D, 0x14, 0x52,                               // lea (%r10,%r10,2),%r10
    0x43, 0x83, 0x7C, 0xD3, 0x40, 0x0A,                   // cmpl $0xa,0x40(%r11,%r10,8)
    0x0F, 0x85, 0x03, 0x01, 0x00, 0x00,                   // jne B
    0x49, 0x83, 0xBC, 0x24, 0x38, 0x09, 0x00, 0x00, 0x00, // cmpq $0x0,0x938(%r12)
    0x0F, 0x85, 0xF4, 0x00, 0x00, 0x00,                   // jne B
    0x4B, 0x8B, 0x74, 0xD3, 0x48,                         // mov 0x48(%r11,%r10,8),%rsi
    0x48, 0x81, 0xFE, 0x00, 0x00, 0x01, 0x00,             // cmp $0x10000,%rsi
    0x0F, 0x82, 0xE2, 0x00, 0x00, 0x00,                   // jb B
    0x48, 0x89, 0xF1,                                     // mov %rsi,%rcx
    0x48, 0xC1, 0xE9, 0x2F,                               // shr $0x2f,%rcx
    0x0F, 0x85, 0xD5, 0x00, 0x00, 0x00,                   // jne B
    0x49, 0x8B, 0xBE, 0x44, 0x33, 0x22, 0x11,             // mov slot(%r14),%rdi
    0x48, 0x39, 0xFE,                                     // cmp %rdi,%rsi
    0x0F, 0x84, 0xB7, 0x00, 0x00, 0x00,                   // je Z
    0x49, 0x8B, 0x10,                                     // mov (%r8),%rdx
    0x4C, 0x8B, 0x4A, 0x20,                               // mov 0x20(%rdx),%r9
    0x48, 0x8B, 0x0E,                                     // mov (%rsi),%rcx
    0x48, 0x81, 0xF9, 0x10, 0x27, 0x00, 0x00,             // cmp $0x2710,%rcx
    0x0F, 0x82, 0xAE, 0x00, 0x00, 0x00,                   // jb B
    0x48, 0x3B, 0x8A, 0x90, 0x08, 0x00, 0x00,             // cmp 0x890(%rdx),%rcx
    0x0F, 0x87, 0xA1, 0x00, 0x00, 0x00,                   // ja B
    0x48, 0x8D, 0x0C, 0x89,                               // lea (%rcx,%rcx,4),%rcx
    0x49, 0x8D, 0x44, 0xC9, 0xD8,                         // lea -0x28(%r9,%rcx,8),%rax
    0x48, 0x83, 0x78, 0x20, 0x00,                         // cmpq $0x0,0x20(%rax)
    0x0F, 0x85, 0x8D, 0x00, 0x00, 0x00,                   // jne B
    0x48, 0x83, 0x78, 0x08, 0x00,                         // cmpq $0x0,0x8(%rax)
    0x0F, 0x84, 0x82, 0x00, 0x00, 0x00,                   // je B
    0x48, 0x3B, 0x70, 0x10,                               // cmp 0x10(%rax),%rsi
    0x75, 0x7C,                                           // jne B
    0x48, 0x8B, 0x08,                                     // mov (%rax),%rcx
    0x48, 0x85, 0xC9,                                     // test %rcx,%rcx
    0x78, 0x74,                                           // js B
    0x48, 0xC1, 0xE1, 0x04,                               // shl $0x4,%rcx
    0x74, 0x6E,                                           // je B
    0x48, 0x85, 0xFF,                                     // test %rdi,%rdi
    0x74, 0x51,                                           // je N
    0x48, 0x81, 0xFF, 0x00, 0x00, 0x01, 0x00,             // cmp $0x10000,%rdi
    0x72, 0x60,                                           // jb B
    0x48, 0x89, 0xF9,                                     // mov %rdi,%rcx
    0x48, 0xC1, 0xE9, 0x2F,                               // shr $0x2f,%rcx
    0x75, 0x57,                                           // jne B
    0x48, 0x8B, 0x0F,                                     // mov (%rdi),%rcx
    0x48, 0x3B, 0x0E,                                     // cmp (%rsi),%rcx
    0x74, 0x3A,                                           // je W
    0x48, 0x81, 0xF9, 0x10, 0x27, 0x00, 0x00,             // cmp $0x2710,%rcx
    0x72, 0x46,                                           // jb B
    0x48, 0x3B, 0x8A, 0x90, 0x08, 0x00, 0x00,             // cmp 0x890(%rdx),%rcx
    0x77, 0x3D,                                           // ja B
    0x48, 0x8D, 0x0C, 0x89,                               // lea (%rcx,%rcx,4),%rcx
    0x49, 0x8D, 0x7C, 0xC9, 0xD8,                         // lea -0x28(%r9,%rcx,8),%rdi
    0x48, 0x83, 0x7F, 0x20, 0x00,                         // cmpq $0x0,0x20(%rdi)
    0x75, 0x2D,                                           // jne B
    0x48, 0x8B, 0x0F,                                     // mov (%rdi),%rcx
    0x48, 0x85, 0xC9,                                     // test %rcx,%rcx
    0x78, 0x25,                                           // js B
    0x48, 0xC1, 0xE1, 0x04,                               // shl $0x4,%rcx
    0x48, 0x83, 0xF9, 0x10,                               // cmp $0x10,%rcx
    0x76, 0x1B,                                           // jbe B
    0x48, 0xFF, 0x0F,                                     // decq (%rdi)
    0x48, 0xFF, 0x00,                                     // N: incq (%rax)
    0x49, 0x89, 0xB6, 0x44, 0x33, 0x22, 0x11,             // W: mov %rsi,slot(%r14)
    0x49, 0xFF, 0x88, 0xB0, 0x02, 0x00, 0x00,             // Z: decq 0x2b0(%r8)
    0x31, 0xC0,                                           // xor %eax,%eax
    0xE9, 0x00, 0x00, 0x00, 0x00,                         // jmp past the assignment
    0x49, 0x8B, 0x80, 0xD0, 0x17, 0x00, 0x00,             // B: mov 0x17d0(%r8),%rax
    0x4C, 0x8D, 0x48, 0x01,                               // lea 0x1(%rax),%r9
    0x41, 0x83, 0xE1, 0x3F,                               // and $0x3f,%r9d
    0x4D, 0x89, 0x88, 0xD0, 0x17, 0x00, 0x00,             // mov %r9,0x17d0(%r8)
    0x48, 0x8D, 0x04, 0x40,                               // lea (%rax,%rax,2),%rax
    0x49, 0x8D, 0x84, 0xC0, 0xD8, 0x17, 0x00, 0x00,       // lea 0x17d8(%r8,%rax,8),%rax
    0x43, 0x0F, 0x10, 0x44, 0xD3, 0x40,                   // movups 0x40(%r11,%r10,8),%xmm0
    0x0F, 0x11, 0x00,                                     // movups %xmm0,(%rax)
    0x4F, 0x8B, 0x4C, 0xD3, 0x50,                         // mov 0x50(%r11,%r10,8),%r9
    0x4C, 0x89, 0x48, 0x10,                               // mov %r9,0x10(%rax)
    0x49, 0xFF, 0x88, 0xB0, 0x02, 0x00, 0x00,             // decq 0x2b0(%r8)
    0xE9, 0x00, 0x00, 0x00, 0x00,                         // jmp D
    0x49, 0xFF, 0x88, 0xB0, 0x02, 0x00, 0x00,             // M: decq 0x2b0(%r8)
    0x49, 0x83, 0xB8, 0xA8, 0x02, 0x00, 0x00, 0x00,       // cmpq $0x0,0x2a8(%r8)
    0x0F, 0x85, 0x50, 0x01, 0x00, 0x00,                   // jne S
    0xEB, 0x07,                                           // jmp E
    0x49, 0xFF, 0x88, 0xB0, 0x02, 0x00, 0x00,             // T: decq 0x2b0(%r8)
};
constexpr uint64_t kAloneObjectSlotLoadAt = 0x84;   // disp32 of the slot's load
constexpr uint64_t kAloneObjectSlotStoreAt = 0x144;  // and of its store
constexpr uint64_t kAloneObjectPastAt = 0x152;       // rel32 of the jmp past the assignment
constexpr uint64_t kAloneObjectReadDoneAt = 0x192;   // rel32 of jmp D
static_assert(sizeof(kAloneObjectReadBytes) == 0x1B4);
static_assert(sizeof(kAloneObjectReadBytes) + sizeof(kElementReadBytes) == 0x0A + 0x2F1);
static_assert(kEftMovesCall == 0x938 && kExecObjTable == 0x20 && kExecObjCount == 0x890 &&
              kFirstCountedObject == 0x2710 && kPlausibleAddressMin == 0x10000 && sizeof(ObjEntry) == 40 &&
              offsetof(ObjEntry, Class) == 8 && offsetof(ObjEntry, Body) == 16 &&
              offsetof(ObjEntry, ThreadOwned) == 32);

// The one-thread form, then the threaded sequence, whose jump to D goes
// back to the one-thread form's (doneAt, both through the same rel32).
uint64_t AloneThenThreaded(uint8_t* out, const uint8_t* alone, uint64_t aloneSize, uint64_t aloneDoneAt,
                           const uint8_t* threaded, uint64_t threadedSize, uint64_t threadedDoneAt,
                           uint64_t* doneAt) {
  std::memcpy(out, alone, aloneSize);
  std::memcpy(out + aloneSize, threaded, threadedSize);
  const uint64_t back = aloneDoneAt - 1;  // the one-thread form's jmp
  StoreLe32(out + aloneSize + threadedDoneAt,
            static_cast<uint32_t>(static_cast<int64_t>(back) - static_cast<int64_t>(aloneSize + threadedDoneAt + 4)));
  *doneAt = aloneDoneAt;
  return aloneSize + threadedSize;
}
}  // namespace

uint64_t TypedStoreInline(uint8_t* out, int64_t type, uint64_t* doneAt) {
  if (type < TypeCode::Float || type > TypeCode::Int) return 0;
  const auto eqCell = static_cast<uint32_t>(kEftEqCells + 8 * type);
  const auto plainCopy = static_cast<uint32_t>(kSvcPlainNumberCopies + 8 * (type - TypeCode::Float));
  uint8_t threaded[sizeof(kTypedStoreBytes)];
  std::memcpy(threaded, kTypedStoreBytes, sizeof(threaded));
  StoreLe32(threaded + kTypedEqCellAt, eqCell);
  StoreLe32(threaded + kTypedPlainCopyAt, plainCopy);
  StoreLe32(threaded + kTypedTypeAt, static_cast<uint32_t>(type));
  const uint64_t size = AloneThenThreaded(out, kAloneStoreBytes, sizeof(kAloneStoreBytes), kAloneStoreDoneAt, threaded,
                                          sizeof(threaded), kTypedDoneAt, doneAt);
  out[kAloneSameTypeAt] = static_cast<uint8_t>(type);  // 4 to 6: a sign-extended imm8
  StoreLe32(out + kAloneEqCellAt, eqCell);
  StoreLe32(out + kAlonePlainCopyAt, plainCopy);
  StoreLe32(out + kAloneTypeAt, static_cast<uint32_t>(type));
  StoreLe32(out + kAloneAppendTypeAt, static_cast<uint32_t>(type));
  return size;
}

uint64_t TypedStoreSourceInline(uint8_t* out, int64_t type, bool fromSlot, int32_t value, const uint8_t* reload,
                                uint64_t reloadSize, uint64_t* reloadAt, uint64_t* doneAt) {
  if (type < TypeCode::Float || type > TypeCode::Int || reloadSize > kSourceReloadMax) return 0;
  const SourceForm& f = fromSlot ? kSlotForm : kImmForm;
  const auto eqCell = static_cast<uint32_t>(kEftEqCells + 8 * type);
  const auto plainCopy = static_cast<uint32_t>(kSvcPlainNumberCopies + 8 * (type - TypeCode::Float));
  std::memcpy(out, f.bytes, f.size);
  out[f.sameTypeAt] = static_cast<uint8_t>(type);  // 4 to 6: a sign-extended imm8
  StoreLe32(out + f.eqCellAt, eqCell);
  StoreLe32(out + f.plainCopyAt, plainCopy);
  StoreLe32(out + f.typeAt, static_cast<uint32_t>(type));
  StoreLe32(out + f.appendTypeAt, static_cast<uint32_t>(type));
  for (uint64_t at : f.valueAt) StoreLe32(out + at, static_cast<uint32_t>(value));
  for (uint64_t at : f.toSAt) StoreLe32(out + at, LoadLe32(out + at) + static_cast<uint32_t>(reloadSize));
  std::memcpy(out + f.size, reload, reloadSize);
  *reloadAt = f.size;
  uint8_t* threaded = out + f.size + reloadSize;
  std::memcpy(threaded, kTypedStoreBytes, sizeof(kTypedStoreBytes));
  StoreLe32(threaded + kTypedEqCellAt, eqCell);
  StoreLe32(threaded + kTypedPlainCopyAt, plainCopy);
  StoreLe32(threaded + kTypedTypeAt, static_cast<uint32_t>(type));
  // The threaded sequence's end goes back to the one-thread form's jmp.
  const uint64_t threadedDone = f.size + reloadSize + kTypedDoneAt;
  StoreLe32(out + threadedDone, static_cast<uint32_t>(static_cast<int64_t>(f.doneAt - 1) -
                                                      static_cast<int64_t>(threadedDone + 4)));
  *doneAt = f.doneAt;
  return f.size + reloadSize + sizeof(kTypedStoreBytes);
}

// The run of a counted loop's stores (TypedStoreRunInline in target.h):
// the int constant's form above, its same-type store of a cell in use
// (the two words at kRunStoreAt) and its append of the next cell within
// the block (from kRunAppendAt) moved into the run R, which stands ahead
// of it, jumped over on the way in. R stores or appends the cell, takes
// the step into rcx (none but a positive one goes on) and the limit into
// rdx, and keeps rax on the stack; for a step of three cells or more it
// sets the lines of the cells up to the prefetch distance on their way,
// within the limit (each run would otherwise wait on every one of its
// first cells in turn, and a long stride's short run on all of them);
// then it takes the distance, 256 steps of cells, into r9 and the last
// index whose cell that far ahead is within the limit into rax (a step
// or limit so large that this wraps only moves which rounds prefetch),
// and each round adds the step to the index in r10, ends where the
// condition fails, and stores the next cell while it is one in use that
// holds a number of the type, with both lines of the cell that far ahead
// on their way while it is within the limit (a cell may straddle two; a
// store that reads its cell's type word waits on the line, and eight
// steps ahead left most of a long stride's lines, and sixty-four some,
// still coming when their round read them; past the limit a prefetch
// only takes the memory's time from the cells the run stores), or appends
// it, as the form appends, while it is the one past those in use and
// within the block; else it takes the step back off, writes the index to
// the loop's variable (the last one stored) and leaves through the form's
// close of the section, past the store's call sequence, where the loop's
// own step and condition come to the round it left (a round past the
// block's end goes on to the store's call, which grows it). Nothing else
// runs between the rounds: the body is the one store, the variant, the
// header and the section stay as the first round found them, the cells
// in use growing only by the run's own appends. It writes rcx, rdx, r8
// and r9, which the form writes too; rax is taken back off the stack on
// the way out.
namespace {
constexpr uint64_t kRunStoreAt = 0x77;   // movq $0x0,0x10(%r8); movq $value,0x8(%r8)
constexpr uint64_t kRunCloseAt = 0x87;   // 5: decq 0x2b0(%rdi)
constexpr uint64_t kRunAppendAt = 0xA3;  // the append's three words, its incq 0x10(%r11) and jmp 5
constexpr uint64_t kRunAppendEnd = 0xC0;
constexpr uint32_t kRunAhead = 0x100;  // the prefetch distance, in steps
static_assert(kAloneStoreImmBytes[kRunAppendAt] == 0x49 && kAloneStoreImmBytes[kRunAppendAt + 3] == 0x10 &&
              kAloneStoreImmBytes[kRunAppendAt + 8] == 0x49 && kAloneStoreImmBytes[kRunAppendAt + 10] == 0x00 &&
              kAloneStoreImmBytes[kRunAppendAt + 15] == 0x49 && kAloneStoreImmBytes[kRunAppendAt + 18] == 0x08 &&
              kAloneStoreImmBytes[kRunAppendEnd - 6] == 0x49 && kAloneStoreImmBytes[kRunAppendEnd - 5] == 0xFF &&
              kAloneStoreImmBytes[kRunAppendEnd - 2] == 0xEB &&
              kAloneStoreImmBytes[kRunAppendEnd - 1] == static_cast<uint8_t>(kRunCloseAt - kRunAppendEnd));
static_assert(kAloneStoreImmBytes[kRunStoreAt] == 0x49 && kAloneStoreImmBytes[kRunStoreAt + 3] == 0x10 &&
              kAloneStoreImmBytes[kRunStoreAt + 8] == 0x49 && kAloneStoreImmBytes[kRunStoreAt + 11] == 0x08 &&
              kAloneStoreImmBytes[kRunCloseAt] == 0x48 && kAloneStoreImmBytes[kRunCloseAt + 1] == 0xFF &&
              kRunStoreAt + 12 == 0x83);  // the store's value field, kImmForm.valueAt[0]

// Appends bytes to a run.
struct RunBytes {
  uint8_t* out;
  uint64_t n = 0;
  void Put(std::initializer_list<uint8_t> b) {
    for (uint8_t x : b) out[n++] = x;
  }
  void Le32(uint32_t v) {
    StoreLe32(out + n, v);
    n += 4;
  }
  // A short jump whose rel8 is set later (its position).
  uint64_t Jump(uint8_t op) {
    Put({op, 0x00});
    return n - 1;
  }
  // Lands a short jump here; a distance past its reach marks the run
  // refused.
  void Land(uint64_t at) {
    far |= n - (at + 1) > 0x7F;
    out[at] = static_cast<uint8_t>(n - (at + 1));
  }
  // A short jump back to at.
  void JumpBack(uint64_t at) {
    far |= n + 2 - at > 0x80;
    Put({0xEB, static_cast<uint8_t>(at - (n + 2))});
  }
  bool far = false;
};

// The run's bytes, the store's two words (the type's imm8 and the value),
// into out; their size. It leaves through the jmp at its end (rel32 at
// size - 4), which the caller points at the form's close.
uint64_t RunBody(uint8_t* out, int64_t type, int32_t value, const CellRun& run, uint64_t* inUseAt) {
  RunBytes r{out};
  const auto v = static_cast<uint32_t>(value);
  // The next cell within the block appended: its three words, and one
  // more cell in use.
  const auto append = [&] {
    r.Put({0x49, 0xC7, 0x40, 0x10, 0x00, 0x00, 0x00, 0x00});  // movq $0x0,0x10(%r8)
    r.Put({0x49, 0xC7, 0x00});                                // movq $type,(%r8)
    r.Le32(static_cast<uint32_t>(type));
    r.Put({0x49, 0xC7, 0x40, 0x08});  // movq $value,0x8(%r8)
    r.Le32(v);
    r.Put({0x49, 0xFF, 0x43, 0x10});  // incq 0x10(%r11)
  };
  append();                               // the form's append comes here
  const uint64_t toSetUp = r.Jump(0xEB);  // jmp past the store of a cell in use
  *inUseAt = r.n;                         // the form's store of a cell in use comes here
  r.Put({0x49, 0xC7, 0x40, 0x10, 0x00, 0x00, 0x00, 0x00});  // movq $0x0,0x10(%r8)
  r.Put({0x49, 0xC7, 0x40, 0x08});                          // movq $value,0x8(%r8)
  r.Le32(v);
  r.Land(toSetUp);
  if (run.stepSlot) {
    r.Put({0x49, 0x8B, 0x8E});  // mov step(%r14),%rcx
  } else {
    r.Put({0x48, 0xC7, 0xC1});  // mov $step,%rcx
  }
  r.Le32(static_cast<uint32_t>(run.step));
  r.Put({0x48, 0x85, 0xC9});  // test %rcx,%rcx
  r.Put({0x0F, 0x8E});  // jle Z
  const uint64_t toClose = r.n;
  r.Le32(0);
  if (run.limitSlot) {
    r.Put({0x49, 0x8B, 0x96});  // mov limit(%r14),%rdx
  } else {
    r.Put({0x48, 0xC7, 0xC2});  // mov $limit,%rdx
  }
  r.Le32(static_cast<uint32_t>(run.limit));
  // The first rounds' cells on their way: a round prefetches the cell its
  // distance ahead, so the cells up to that distance are fetched here, as
  // far as the limit. A step of one or two cells walks lines the hardware
  // fetches ahead by itself.
  r.Put({0x50});                       // push %rax
  r.Put({0x48, 0x83, 0xF9, 0x02});  // cmp $0x2,%rcx
  const uint64_t near = r.Jump(0x7E);  // jle V
  r.Put({0x4D, 0x89, 0xD0});           // mov %r10,%r8
  r.Put({0xB8});                       // mov $ahead,%eax
  r.Le32(kRunAhead);
  const uint64_t warm = r.n;
  r.Put({0x49, 0x01, 0xC8});                                // W: add %rcx,%r8
  r.Put({0x49, 0x39, 0xD0});                                // cmp %rdx,%r8
  const uint64_t warmed = r.Jump(run.below ? 0x7D : 0x7F);  // jge U / jg U
  r.Put({0x4F, 0x8D, 0x0C, 0x40});                          // lea (%r8,%r8,2),%r9
  r.Put({0x43, 0x0F, 0x18, 0x4C, 0xCB, 0x40});              // prefetcht0 0x40(%r11,%r9,8)
  r.Put({0x43, 0x0F, 0x18, 0x4C, 0xCB, 0x50});              // prefetcht0 0x50(%r11,%r9,8)
  r.Put({0xFF, 0xC8});                                      // dec %eax
  r.Put({0x75, static_cast<uint8_t>(warm - (r.n + 2))});    // jne W
  r.Land(warmed);
  r.Land(near);
  r.Put({0x4C, 0x69, 0xC9});  // V: imul $distance,%rcx,%r9
  r.Le32(24 * kRunAhead);
  r.Put({0x48, 0x69, 0xC1});  // imul $ahead,%rcx,%rax
  r.Le32(kRunAhead);
  r.Put({0x48, 0xF7, 0xD8});  // neg %rax
  r.Put({0x48, 0x01, 0xD0});  // add %rdx,%rax: the last index to prefetch from
  const uint64_t round = r.n;
  r.Put({0x49, 0x01, 0xCA});                          // X: add %rcx,%r10
  r.Put({0x49, 0x39, 0xD2});                          // cmp %rdx,%r10
  const uint64_t past = r.Jump(run.below ? 0x7D : 0x7F);  // jge Y / jg Y
  r.Put({0x4F, 0x8D, 0x04, 0x52});                    // lea (%r10,%r10,2),%r8
  r.Put({0x4F, 0x8D, 0x44, 0xC3, 0x40});              // lea 0x40(%r11,%r8,8),%r8
  r.Put({0x4D, 0x3B, 0x53, 0x10});                    // cmp 0x10(%r11),%r10
  const uint64_t notInUse = r.Jump(0x73);             // jae Y
  r.Put({0x49, 0x39, 0xC2});                          // cmp %rax,%r10
  const uint64_t noAhead = r.Jump(0x7F);              // jg B
  r.Put({0x43, 0x0F, 0x18, 0x0C, 0x08});              // prefetcht0 (%r8,%r9,1)
  r.Put({0x43, 0x0F, 0x18, 0x4C, 0x08, 0x10});        // prefetcht0 0x10(%r8,%r9,1)
  r.Land(noAhead);
  r.Put({0x49, 0x83, 0x38, static_cast<uint8_t>(type)});  // cmpq $type,(%r8)
  const uint64_t otherType = r.Jump(0x75);            // jne Y
  r.Put({0x49, 0xC7, 0x40, 0x10, 0x00, 0x00, 0x00, 0x00});  // movq $0x0,0x10(%r8)
  r.Put({0x49, 0xC7, 0x40, 0x08});                          // movq $value,0x8(%r8)
  r.Le32(v);
  r.JumpBack(round);  // jmp X
  r.Land(notInUse);
  const uint64_t beyond = r.Jump(0x75);  // A: jne Y
  r.Put({0x4D, 0x3B, 0x53, 0x20});       // cmp 0x20(%r11),%r10
  const uint64_t full = r.Jump(0x73);    // jae Y
  append();
  r.JumpBack(round);  // jmp X
  r.Land(past);
  r.Land(beyond);
  r.Land(full);
  r.Land(otherType);
  r.Put({0x49, 0x29, 0xCA});  // Y: sub %rcx,%r10
  r.Put({0x4D, 0x89, 0x96});  // mov %r10,index(%r14)
  r.Le32(static_cast<uint32_t>(run.index));
  r.Put({0x58});  // pop %rax
  // A step that is not positive comes here, before anything was pushed.
  StoreLe32(out + toClose, static_cast<uint32_t>(r.n - (toClose + 4)));
  r.Put({0xE9, 0x00, 0x00, 0x00, 0x00});  // Z: jmp (the form's close)
  return r.far ? 0 : r.n;
}
// With the form, within the 1152 bytes the access asks the sequence into.
constexpr uint64_t kRunMax = 0xF8;
static_assert(5 + kRunMax + sizeof(kAloneStoreImmBytes) + kSourceReloadMax + sizeof(kTypedStoreBytes) <= 1152);
}  // namespace

uint64_t TypedStoreRunInline(uint8_t* out, int64_t type, int32_t value, const uint8_t* reload, uint64_t reloadSize,
                             const CellRun& run, uint64_t* reloadAt, uint64_t* doneAt) {
  if (type < TypeCode::Float || type > TypeCode::Int) return 0;
  uint8_t body[0x100];  // RunBody writes at most 0xF8 bytes
  uint64_t inUseAt = 0;
  const uint64_t size = RunBody(body, type, value, run, &inUseAt);
  if (size == 0 || size > kRunMax) return 0;
  const uint64_t at = 5 + size;  // the form, past jmp over R and R
  const uint64_t formSize = TypedStoreSourceInline(out + at, type, false, value, reload, reloadSize, reloadAt, doneAt);
  if (formSize == 0) return 0;
  out[0] = 0xE9;  // jmp over R
  StoreLe32(out + 1, static_cast<uint32_t>(size));
  std::memcpy(out + 5, body, size);
  // R's way out goes to the form's close.
  StoreLe32(out + at - 4, static_cast<uint32_t>(static_cast<int64_t>(at + kRunCloseAt) - static_cast<int64_t>(at)));
  // The form's same-type store of a cell in use, and its append of the
  // next cell within the block, become the jumps into R; the bytes left
  // of them never run.
  const auto enter = [&](uint64_t from, uint64_t into, uint64_t width) {
    uint8_t* site = out + at + from;
    site[0] = 0xE9;
    StoreLe32(site + 1, static_cast<uint32_t>(static_cast<int64_t>(5 + into) - static_cast<int64_t>(at + from + 5)));
    if (width > 5) BlankCode(site + 5, width - 5);
  };
  enter(kRunStoreAt, inUseAt, kRunCloseAt - kRunStoreAt);
  enter(kRunAppendAt, 0, kRunAppendEnd - kRunAppendAt);
  *reloadAt += at;
  *doneAt += at;
  return at + formSize;
}

// Two preparations of the source's address into rsi are known: a
// constant's, mov 0x1f8(%r13),%rbx; lea disp32(%rbx),%rax; mov %rax,%rsi,
// which becomes mov 0x1f8(%r13),%rbx; lea disp32(%rbx),%rsi; and a frame
// slot's, lea disp(%r14),%rax; mov %rax,%rsi, which becomes lea
// disp(%r14),%rsi (its displacement into *slot). Both leave rax alone.
uint64_t StoreSourceReload(const uint8_t* prep, uint64_t n, uint8_t* out, uint64_t* dispAt, bool* fromSlot,
                           int32_t* slot) {
  static constexpr uint8_t kBase[] = {0x49, 0x8B, 0x9D, 0xF8, 0x01, 0x00, 0x00};
  static constexpr uint8_t kLeaRax[] = {0x48, 0x8D, 0x83};
  static constexpr uint8_t kToRsi[] = {0x48, 0x89, 0xC6};
  static_assert(kCtxConstBase == 0x1f8 && sizeof(kBase) + sizeof(kLeaRax) + 4 <= kSourceReloadMax);
  if (n < sizeof(kToRsi) || std::memcmp(prep + n - sizeof(kToRsi), kToRsi, sizeof(kToRsi)) != 0) return 0;
  const uint64_t size = n - sizeof(kToRsi);
  // lea disp8(%r14),%rax (49 8d 46 d8) or lea disp32(%r14),%rax (49 8d 86 d32).
  if ((size == 4 || size == 7) && prep[0] == 0x49 && prep[1] == 0x8D && prep[2] == (size == 4 ? 0x46 : 0x86)) {
    std::memcpy(out, prep, size);
    out[2] = size == 4 ? 0x76 : 0xB6;  // ModRM: reg rsi, r/m r14
    *slot = size == 4 ? static_cast<int8_t>(prep[3]) : static_cast<int32_t>(LoadLe32(prep + 3));
    *fromSlot = true;
    *dispAt = 0;
    return size;
  }
  if (size != sizeof(kBase) + sizeof(kLeaRax) + 4 || std::memcmp(prep, kBase, sizeof(kBase)) != 0 ||
      std::memcmp(prep + sizeof(kBase), kLeaRax, sizeof(kLeaRax)) != 0) {
    return 0;
  }
  std::memcpy(out, prep, size);
  out[sizeof(kBase) + 2] = 0xB3;  // ModRM: mod 10, reg rsi, r/m rbx
  *fromSlot = false;
  *dispAt = sizeof(kBase) + sizeof(kLeaRax);
  return size;
}

uint64_t ElementReadInline(uint8_t* out, uint64_t* doneAt) {
  return AloneThenThreaded(out, kAloneReadBytes, sizeof(kAloneReadBytes), kAloneReadDoneAt, kElementReadBytes,
                           sizeof(kElementReadBytes), kReadDoneAt, doneAt);
}

uint64_t ElementObjectReadInline(uint8_t* out, int32_t slot, uint64_t* doneAt, uint64_t* pastAt) {
  const uint64_t size = AloneThenThreaded(out, kAloneObjectReadBytes, sizeof(kAloneObjectReadBytes),
                                          kAloneObjectReadDoneAt, kElementReadBytes, sizeof(kElementReadBytes),
                                          kReadDoneAt, doneAt);
  StoreLe32(out + kAloneObjectSlotLoadAt, static_cast<uint32_t>(slot));
  StoreLe32(out + kAloneObjectSlotStoreAt, static_cast<uint32_t>(slot));
  *pastAt = kAloneObjectPastAt;
  return size;
}

uint64_t ElementTestReadInline(uint8_t* out, uint64_t* doneAt) {
  return AloneThenThreaded(out, kAloneTestReadBytes, sizeof(kAloneTestReadBytes), kAloneTestReadDoneAt,
                           kElementReadBytes, sizeof(kElementReadBytes), kReadDoneAt, doneAt);
}

// Operators, operands, expressions and statements.

// The refusal's first argument, the index in rax: mov rdi, rax.
uint64_t RefusalIndexArg(uint8_t* out) { return MovReg(out, kRdiNumber, kRaxNumber); }

// Operands, records and the remaining top-level sequences.

// Microsoft x64 passes rcx, rdx, r8, r9, System V rdi, rsi, rdx, rcx; the
// run-time array form keeps the same four around its call.
CallRegs CallRegsOf(bool windows) {
  if (windows) {
    return {{AsmReg::Rcx, AsmReg::Rdx, AsmReg::R8, AsmReg::R9}, {AsmReg::Rcx, AsmReg::Rdx, AsmReg::R8, AsmReg::R9}};
  }
  return {{AsmReg::Rdi, AsmReg::Rsi, AsmReg::Rdx, AsmReg::Rcx}, {AsmReg::Rdi, AsmReg::Rsi, AsmReg::Rdx, AsmReg::Rcx}};
}

}  // namespace gen_x64

}  // namespace zav
