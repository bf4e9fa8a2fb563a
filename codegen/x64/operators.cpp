// x86-64 code of the generator: the instruction sequences of the operators:
// the zero test of a prepared operand and the widening of a narrow signed
// local in its frame slot. r11 is the scratch register of both.
#include <cstdint>

#include "codegen/detail/requests.h"
#include "codegen/target.h"

namespace zav::gen_x64 {

uint64_t ResultZeroTest(uint8_t* out, int64_t width) {
  uint64_t n = 0;
  switch (width) {
    case 0: return PutBytes(out, {0x48, 0x83, 0xF8, 0x00});              // cmp rax, 0
    case 1: n = PutBytes(out, {0x4C, 0x0F, 0xB6, 0x18}); break;          // movzx r11, byte ptr [rax]
    case 2: n = PutBytes(out, {0x4C, 0x0F, 0xB7, 0x18}); break;          // movzx r11, word ptr [rax]
    case 4: n = PutBytes(out, {0x44, 0x8B, 0x18}); break;                // mov r11d, dword ptr [rax]
    default: n = PutBytes(out, {0x4C, 0x8B, 0x18}); break;               // mov r11, qword ptr [rax]
  }
  return n + PutBytes(out + n, {0x49, 0x83, 0xFB, 0x00});                // cmp r11, 0
}

uint64_t LoadLocalSigned(uint8_t* out, int64_t type, int32_t offset) {
  uint64_t n;
  switch (type) {
    case TypeCode::SDword: n = PutBytes(out, {0x4C, 0x63, 0x9D}); break;        // movsxd r11, dword ptr [rbp + disp32]
    case TypeCode::Char: n = PutBytes(out, {0x4C, 0x0F, 0xBE, 0x9D}); break;    // movsx r11, byte ptr [rbp + disp32]
    default: n = PutBytes(out, {0x4C, 0x0F, 0xBF, 0x9D}); break;                // movsx r11, word ptr [rbp + disp32]
  }
  StoreLe32(out + n, static_cast<uint32_t>(offset));
  n += 4;
  n += PutBytes(out + n, {0x4C, 0x89, 0x9D});                                   // mov qword ptr [rbp + disp32], r11
  StoreLe32(out + n, static_cast<uint32_t>(offset));
  return n + 4;
}

uint64_t CopyToPushedAddress(uint8_t* out, uint32_t size) {
  uint64_t n = PutBytes(out, {0x48, 0x89, 0xC6, 0x5F});  // mov rsi, rax; pop rdi
  n += PutBytes(out + n, {0x48, 0xC7, 0xC1});            // mov rcx, imm32
  StoreLe32(out + n, size);
  n += 4;
  return n + PutBytes(out + n, {0xF3, 0xA4});  // rep movsb
}

uint64_t NarrowElementLoad(uint8_t* out, int64_t type) {
  switch (type) {
    case TypeCode::Byte: return PutBytes(out, {0x48, 0x0F, 0xB6, 0x09});   // movzx rcx, byte ptr [rcx]
    case TypeCode::Char: return PutBytes(out, {0x48, 0x0F, 0xBE, 0x09});   // movsx rcx, byte ptr [rcx]
    case TypeCode::Word: return PutBytes(out, {0x48, 0x0F, 0xB7, 0x09});   // movzx rcx, word ptr [rcx]
    case TypeCode::SWord: return PutBytes(out, {0x48, 0x0F, 0xBF, 0x09});  // movsx rcx, word ptr [rcx]
    case TypeCode::Dword: return PutBytes(out, {0x8B, 0x09});              // mov ecx, dword ptr [rcx]
    case TypeCode::SDword: return PutBytes(out, {0x48, 0x63, 0x09});       // movsxd rcx, dword ptr [rcx]
    default: return 0;
  }
}

}  // namespace zav::gen_x64
