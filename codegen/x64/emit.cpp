// x86-64 code of the generator: the emission primitives: register transfers,
// widening, tests and jumps.
//
// Byte sequences stored directly (no assembler request): each has a fixed
// opcode and a ModRM byte chosen by the register, and a REX prefix where
// the operation is 64-bit (W) or reaches r8 to r15 (R, B).
#include <cstdint>
#include <initializer_list>

#include "codegen/lowering/backend_records.h"
#include "codegen/lowering/requests.h"
#include "codegen/target.h"
#include "codegen/x64/x64.h"

#include "codegen/code_buffer/emitters.h"
namespace zav::gen_x64 {

namespace {

// The x86-64 hardware code (0-7) and REX extension of a request number.
void X86Reg(int64_t reg, uint8_t* code, bool* extended) {
  *extended = false;
  *code = 0;
  if (reg >= 1 && reg <= 8) {
    *code = static_cast<uint8_t>(reg - 1);
  } else if (reg >= 21 && reg <= 28) {
    *code = static_cast<uint8_t>(reg - 21);
    *extended = true;
  }
}

}  // namespace

namespace {

void PutLe(uint8_t* out, uint64_t* n, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out[(*n)++] = static_cast<uint8_t>(v >> (8 * i));
}

// Hardware numbers of the registers the sequences name.
constexpr int kRcx = 1;
constexpr int kRbx = 3;
constexpr int kR15 = 15;

}  // namespace

uint64_t ExtendResult(uint8_t* out, int64_t width, bool sign) {
  switch (width) {
    case 1:
      return sign ? PutBytes(out, {0x48, 0x0F, 0xBE, 0xC0})   // movsx rax, al
                  : PutBytes(out, {0x0F, 0xB6, 0xC0});        // movzx eax, al
    case 2:
      return sign ? PutBytes(out, {0x48, 0x0F, 0xBF, 0xC0})   // movsx rax, ax
                  : PutBytes(out, {0x0F, 0xB7, 0xC0});        // movzx eax, ax
    case 4:
      return sign ? PutBytes(out, {0x48, 0x63, 0xC0})         // movsxd rax, eax
                  : PutBytes(out, {0x89, 0xC0});              // mov eax, eax
    default:
      return 0;
  }
}

uint64_t ExtendReg(uint8_t* out, int64_t type, int64_t selector) {
  if (selector == ExtendReg::Scratch) {
    switch (type) {
      case TypeCode::Byte: return PutBytes(out, {0x45, 0x0F, 0xB6, 0xDB});   // movzx r11d, r11b
      case TypeCode::Word: return PutBytes(out, {0x45, 0x0F, 0xB7, 0xDB});   // movzx r11d, r11w
      case TypeCode::Dword: return PutBytes(out, {0x45, 0x89, 0xDB});        // mov r11d, r11d
      case TypeCode::Char: return PutBytes(out, {0x4D, 0x0F, 0xBE, 0xDB});   // movsx r11, r11b
      case TypeCode::SWord: return PutBytes(out, {0x4D, 0x0F, 0xBF, 0xDB});  // movsx r11, r11w
      case TypeCode::SDword: return PutBytes(out, {0x4D, 0x63, 0xDB});       // movsxd r11, r11d
      default: return 0;
    }
  }
  const uint8_t m = selector == ExtendReg::Result ? 0xC0 : 0xC9;  // rax or rcx
  switch (type) {
    case TypeCode::Byte: return PutBytes(out, {0x0F, 0xB6, m});         // movzx eax, al
    case TypeCode::Word: return PutBytes(out, {0x0F, 0xB7, m});         // movzx eax, ax
    case TypeCode::Dword: return PutBytes(out, {0x89, m});              // mov eax, eax
    case TypeCode::Char: return PutBytes(out, {0x48, 0x0F, 0xBE, m});   // movsx rax, al
    case TypeCode::SWord: return PutBytes(out, {0x48, 0x0F, 0xBF, m});  // movsx rax, ax
    case TypeCode::SDword: return PutBytes(out, {0x48, 0x63, m});       // movsxd rax, eax
    default: return 0;
  }
}

uint64_t CReturnExtend(uint8_t* out, int64_t type) {
  uint64_t n = 0;
  switch (type) {
    case TypeCode::Byte: n = PutBytes(out, {0x49, 0x0F, 0xB6, 0x85}); break;   // movzx rax, byte [r13+0x18]
    case TypeCode::Word: n = PutBytes(out, {0x49, 0x0F, 0xB7, 0x85}); break;   // movzx rax, word [r13+0x18]
    case TypeCode::Dword: n = PutBytes(out, {0x41, 0x8B, 0x85}); break;        // mov eax, dword [r13+0x18]
    case TypeCode::Char: n = PutBytes(out, {0x49, 0x0F, 0xBE, 0x85}); break;   // movsx rax, byte [r13+0x18]
    case TypeCode::SWord: n = PutBytes(out, {0x49, 0x0F, 0xBF, 0x85}); break;  // movsx rax, word [r13+0x18]
    case TypeCode::SDword: n = PutBytes(out, {0x49, 0x63, 0x85}); break;       // movsxd rax, dword [r13+0x18]
    default: return 0;
  }
  PutLe(out, &n, 0x18, 4);                                    // disp32 0x18
  n += PutBytes(out + n, {0x49, 0x89, 0x85, 0x18, 0x00, 0x00, 0x00});  // mov [r13+0x18], rax
  return n;
}

uint64_t NarrowMemCompare(uint8_t* out, int64_t leftType, int64_t rightType, int64_t operand,
                          int64_t immediate) {
  uint64_t n = 0;
  switch (leftType) {
    case TypeCode::Byte: n = PutBytes(out, {0x4C, 0x0F, 0xB6, 0x18}); break;   // movzx r11, byte [rax]
    case TypeCode::Word: n = PutBytes(out, {0x4C, 0x0F, 0xB7, 0x18}); break;   // movzx r11, word [rax]
    case TypeCode::Dword: n = PutBytes(out, {0x44, 0x8B, 0x18}); break;        // mov r11d, [rax]
    case TypeCode::Char: n = PutBytes(out, {0x4C, 0x0F, 0xBE, 0x18}); break;   // movsx r11, byte [rax]
    case TypeCode::SWord: n = PutBytes(out, {0x4C, 0x0F, 0xBF, 0x18}); break;  // movsx r11, word [rax]
    case TypeCode::SDword: n = PutBytes(out, {0x4C, 0x63, 0x18}); break;       // movsxd r11, dword [rax]
    default: return 0;
  }
  if (operand != NarrowOperand::Immediate) {
    const int g = operand == NarrowOperand::Base ? kRbx : operand == NarrowOperand::Extra ? kR15 : kRcx;
    const int e = g >> 3;
    const auto m = static_cast<uint8_t>(0xC0 | (g & 7) << 3 | (g & 7));
    const auto rexW = static_cast<uint8_t>(0x48 | e << 2 | e);  // W, and R and B for r8-r15
    switch (rightType) {
      case TypeCode::Byte: n += PutBytes(out + n, {rexW, 0x0F, 0xB6, m}); break;   // movzx reg, reg8
      case TypeCode::Word: n += PutBytes(out + n, {rexW, 0x0F, 0xB7, m}); break;   // movzx reg, reg16
      case TypeCode::Char: n += PutBytes(out + n, {rexW, 0x0F, 0xBE, m}); break;   // movsx reg, reg8
      case TypeCode::SWord: n += PutBytes(out + n, {rexW, 0x0F, 0xBF, m}); break;  // movsx reg, reg16
      case TypeCode::SDword: n += PutBytes(out + n, {rexW, 0x63, m}); break;       // movsxd reg, reg32
      case TypeCode::Dword:                                                   // mov reg32, reg32
        if (e == 1) out[n++] = 0x45;
        n += PutBytes(out + n, {0x89, m});
        break;
      default: break;
    }
    // cmp r11, reg
    n += PutBytes(out + n, {static_cast<uint8_t>(0x49 | e << 2), 0x39,
                       static_cast<uint8_t>(0xC3 | (g & 7) << 3)});
    return n;
  }
  if (immediate >= INT32_MIN && immediate <= INT32_MAX) {
    n += PutBytes(out + n, {0x49, 0x81, 0xFB});  // cmp r11, imm32
    PutLe(out, &n, static_cast<uint64_t>(immediate), 4);
    return n;
  }
  n += PutBytes(out + n, {0x49, 0xBA});  // mov r10, imm64
  PutLe(out, &n, static_cast<uint64_t>(immediate), 8);
  n += PutBytes(out + n, {0x4D, 0x39, 0xD3});  // cmp r11, r10
  return n;
}

uint64_t JmpRel32(uint8_t* out, int64_t d) {
  uint64_t n = 0;
  out[n++] = kJmpRel32;  // jmp rel32
  PutLe(out, &n, static_cast<uint64_t>(d), 4);
  return n;
}

uint64_t JccRel32(uint8_t* out, uint8_t cc, int64_t d) {
  uint64_t n = 0;
  out[n++] = kJccPrefix;  // je / jne rel32
  out[n++] = cc;
  PutLe(out, &n, static_cast<uint64_t>(d), 4);
  return n;
}

uint64_t ZeroCompare(uint8_t* out, bool viaAddress) {
  return PutBytes(out, {0x48, 0x83, static_cast<uint8_t>(viaAddress ? 0x38 : 0xF8), 0x00});
}

// The address of module data (data_refs.cpp): reg = the address at offset,
// RIP-relative (lea r64, [rip + disp32]), or of a thread-local's slot in
// the thread's block (mov r64, fs:[0]; lea r64, [r64 + disp32]); *field
// the displacement's place for its relocation.
uint64_t DataRef(uint8_t* out, int64_t reg, uint64_t offset, bool tls, uint64_t* field) {
  uint8_t r = 0;
  bool x = false;
  X86Reg(reg, &r, &x);
  if (tls) {
    uint64_t k = PutBytes(out, {0x64, static_cast<uint8_t>(x ? 0x4C : 0x48), 0x8B,
                                static_cast<uint8_t>(r * 8 + 4), 0x25, 0, 0, 0, 0});  // mov r64, fs:[0]
    k += PutBytes(out + k, {static_cast<uint8_t>(x ? 0x4D : 0x48), 0x8D,
                            static_cast<uint8_t>(0x80 | (r << 3) | r)});              // lea r64, [r64 + disp32]
    if (r == 4) out[k++] = 0x24;                                                      // SIB: rsp or r12 as base
    *field = k;
    StoreLe32(out + k, static_cast<uint32_t>(offset));
    return k + 4;
  }
  const uint64_t k = PutBytes(out, {static_cast<uint8_t>(x ? 0x4C : 0x48), 0x8D,
                                    static_cast<uint8_t>(r * 8 + 5)});  // lea r64, [rip + disp32]
  *field = k;
  StoreLe32(out + k, static_cast<uint32_t>(offset));
  return k + 4;
}

}  // namespace zav::gen_x64
