// x86-64 code of the generator: the C ABI lowering of native calls and the
// inline atomic sequences.
#include <cstdint>

#include "codegen/shared_layout.h"
#include "codegen/detail/call_args.h"
#include "codegen/target.h"
#include "codegen/emitters.h"

namespace zav {

namespace {

void PutDisp32(uint8_t* out, uint64_t* n, int32_t d) {
  const auto v = static_cast<uint32_t>(d);
  for (int i = 0; i < 4; ++i) out[(*n)++] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

uint64_t EmitStoreRetPairX86(uint8_t* out, int32_t displacement, uint64_t size) {
  uint64_t n = 0;
  out[n++] = 0x48;  // mov [rbp+disp32], rax
  out[n++] = 0x89;
  out[n++] = 0x85;
  PutDisp32(out, &n, displacement);
  if (size > 8) {
    out[n++] = 0x48;  // mov [rbp+disp32+8], rdx
    out[n++] = 0x89;
    out[n++] = 0x95;
    PutDisp32(out, &n, static_cast<int32_t>(static_cast<uint32_t>(displacement) + 8));
  }
  return n;
}

}  // namespace zav

namespace zav::gen_x64 {

uint64_t AlignedCallEnter(uint8_t* out) {
  return PutBytes(out, {0x41, 0x56, 0x49, 0x89, 0xE6, 0x48, 0x83, 0xE4, 0xF0});  // push r14; mov r14, rsp; and rsp, -16
}

uint64_t SizePlaceholder(uint8_t* out) {
  return PutBytes(out, {0x48, 0xB8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});  // mov rax, -1
}

uint64_t FrameOffsetPlaceholder(uint8_t* out) {
  return PutBytes(out, {0x49, 0x81, 0xC6, 0xFF, 0xFF, 0xFF, 0xFF});  // add r14, 0xFFFFFFFF
}

uint64_t SaveFrameReg(uint8_t* out) { return PutBytes(out, {0x41, 0x56}); }     // push r14
uint64_t RestoreFrameReg(uint8_t* out) { return PutBytes(out, {0x41, 0x5E}); }  // pop r14

uint64_t SpillThreeArgRegs(uint8_t* out) {
  uint64_t n = PutBytes(out, {0x48, 0x89, 0x3C, 0x24});  // mov [rsp], rdi
  n += PutBytes(out + n, {0x48, 0x89, 0x74, 0x24, 0x08});  // mov [rsp+8], rsi
  return n + PutBytes(out + n, {0x48, 0x89, 0x54, 0x24, 0x10});  // mov [rsp+16], rdx
}

uint64_t SpillArgRegs(uint8_t* out) {
  const uint64_t n = SpillThreeArgRegs(out);
  return n + PutBytes(out + n, {0x48, 0x89, 0x4C, 0x24, 0x18});  // mov [rsp+24], rcx
}

uint64_t AddResultImm32(uint8_t* out, uint32_t imm) {
  uint64_t n = PutBytes(out, {0x48, 0x05});  // add rax, imm32
  PutDisp32(out, &n, static_cast<int32_t>(imm));
  return n;
}

uint64_t StoreObjectTable(uint8_t* out) { return PutBytes(out, {0x48, 0x89, 0x48, 0x08}); }  // mov [rax+8], rcx

uint64_t StructAllocArgs(uint8_t* out, uint32_t size) {
  uint64_t n = PutBytes(out, {0x48, 0x89, 0x0C, 0x24});  // mov [rsp], rcx
  n += PutBytes(out + n, {0x48, 0xC7, 0x44, 0x24, 0x08});
  PutDisp32(out, &n, static_cast<int32_t>(size));         // mov qword [rsp+8], size
  n += PutBytes(out + n, {0x48, 0x89, 0xCF});             // mov rdi, rcx
  n += PutBytes(out + n, {0x48, 0xC7, 0xC6});
  PutDisp32(out, &n, static_cast<int32_t>(size));         // mov rsi, size
  return n;
}

uint64_t PagesArg(uint8_t* out, uint32_t pages) {
  uint64_t n = PutBytes(out, {0x48, 0xC7, 0x04, 0x24});
  PutDisp32(out, &n, static_cast<int32_t>(pages));  // mov qword [rsp], pages
  return n;
}

uint64_t LeaRipPlaceholder(uint8_t* out) { return PutBytes(out, {0x48, 0x8D, 0x05, 0, 0, 0, 0}); }  // lea rax, [rip+0]

uint64_t ScriptCall(uint8_t* out) {
  uint64_t n = PutBytes(out, {0x55, 0x48, 0x89, 0xE5, 0x48, 0x83, 0xE4, 0xF0});  // push rbp; mov rbp, rsp; and rsp, -16
  n += PutBytes(out + n, {0xFF, 0xD0});                                          // call rax
  return n + PutBytes(out + n, {0x48, 0x89, 0xEC, 0x5D});                        // mov rsp, rbp; pop rbp
}

uint64_t StorePendingSlot(uint8_t* out, uint32_t slot) {
  static_assert(kCtxPendingVirtualSlot == 0x290);
  uint64_t n = PutBytes(out, {0x49, 0xC7, 0x85, 0x90, 0x02, 0x00, 0x00});  // mov qword [r13 + 0x290], imm32
  PutDisp32(out, &n, static_cast<int32_t>(slot));
  return n;
}

uint64_t IntElementArgLoad(uint8_t* out, int64_t type) {
  switch (type) {
    case TypeCode::Byte: return PutBytes(out, {0x48, 0x0F, 0xB6, 0x30});   // movzx rsi, byte [rax]
    case TypeCode::Char: return PutBytes(out, {0x48, 0x0F, 0xBE, 0x30});   // movsx rsi, byte [rax]
    case TypeCode::Word: return PutBytes(out, {0x48, 0x0F, 0xB7, 0x30});   // movzx rsi, word [rax]
    case TypeCode::SWord: return PutBytes(out, {0x48, 0x0F, 0xBF, 0x30});  // movsx rsi, word [rax]
    case TypeCode::Dword: return PutBytes(out, {0x8B, 0x30});              // mov esi, [rax]
    case TypeCode::SDword: return PutBytes(out, {0x48, 0x63, 0x30});       // movsxd rsi, [rax]
    case TypeCode::Int: return PutBytes(out, {0x48, 0x8B, 0x70, 0x08});    // mov rsi, [rax+8]
    default: return PutBytes(out, {0x48, 0x8B, 0x30});                     // mov rsi, [rax]
  }
}

uint64_t FuncAddress(uint8_t* out) { return PutBytes(out, {0x4C, 0x8D, 0x3D, 0, 0, 0, 0}); }  // lea r15, [rip + rel32]

uint64_t StoreFuncAddress32(uint8_t* out) { return PutBytes(out, {0x44, 0x89, 0x38}); }  // mov [rax], r15d

uint64_t PushResultAddress(uint8_t* out) { return PutBytes(out, {0x50}); }  // push rax

uint64_t StoreFuncAddressThroughPushed(uint8_t* out, bool four) {
  const uint64_t n = PutBytes(out, {0x59});  // pop rcx
  return n + (four ? PutBytes(out + n, {0x44, 0x89, 0x39})    // mov [rcx], r15d
                   : PutBytes(out + n, {0x4C, 0x89, 0x39}));  // mov [rcx], r15
}

uint64_t AddFuncOffset(uint8_t* out, uint32_t offset) {
  uint64_t n = PutBytes(out, {0x49, 0x81, 0xC7});  // add r15, imm32
  PutDisp32(out, &n, static_cast<int32_t>(offset));
  return n;
}

uint64_t LoadFrameWord(uint8_t* out, int32_t offset) {
  uint64_t n = PutBytes(out, {0x48, 0x8B, 0x85});  // mov rax, [rbp + disp32]
  PutDisp32(out, &n, offset);
  return n;
}

uint64_t LoadResultWord(uint8_t* out) { return PutBytes(out, {0x48, 0x8B, 0x00}); }  // mov rax, [rax]

uint64_t ReleaseArgs(uint8_t* out, uint32_t size) {
  uint64_t n = PutBytes(out, {0x48, 0x81, 0xC4});  // add rsp, imm32
  PutDisp32(out, &n, static_cast<int32_t>(size));
  return n;
}

uint64_t LoadMemberObject(uint8_t* out, uint32_t offset, bool inlineObject) {
  uint64_t n = PutBytes(out, {0x48, 0x8B, 0x45, 0x10});  // mov rax, [rbp + 16]
  n += PutBytes(out + n, {0x48, static_cast<uint8_t>(inlineObject ? 0x8D : 0x8B), 0x80});  // lea/mov rax, [rax + disp32]
  PutDisp32(out, &n, static_cast<int32_t>(offset));
  return n;
}

uint64_t KeepMethodObject(uint8_t* out) { return PutBytes(out, {0x48, 0x89, 0x44, 0x24, 0xF0}); }  // mov [rsp - 16], rax

uint64_t ReserveArgs(uint8_t* out, uint32_t size) {
  uint64_t n = PutBytes(out, {0x48, 0x81, 0xEC});  // sub rsp, imm32
  PutDisp32(out, &n, static_cast<int32_t>(size));
  return n;
}

uint64_t StoreArgSlot(uint8_t* out, uint64_t d, bool zero) {
  const uint8_t op = zero ? 0xC7 : 0x89;
  const uint8_t reg = zero ? 0x00 : 0x40;
  uint64_t n = 0;
  if (d < 128) {
    n = PutBytes(out, {0x48, op, static_cast<uint8_t>(0x44 | reg), 0x24, static_cast<uint8_t>(d)});  // [rsp + d8]
  } else {
    n = PutBytes(out, {0x48, op, static_cast<uint8_t>(0x84 | reg), 0x24});  // [rsp + d32]
    PutDisp32(out, &n, static_cast<int32_t>(d));
  }
  if (zero) PutDisp32(out, &n, 0);  // mov qword [rsp + d], 0
  return n;
}

uint64_t LoadResultImm64(uint8_t* out, uint64_t value) {
  uint64_t n = PutBytes(out, {0x48, 0xB8});  // mov rax, imm64
  PutDisp32(out, &n, static_cast<int32_t>(value));
  PutDisp32(out, &n, static_cast<int32_t>(value >> 32));
  return n;
}

uint64_t LoadArgReg(uint8_t* out, uint64_t i) {
  // ModRM (8-bit displacement from rsp) and REX of rdi, rsi, rdx, rcx, r8, r9.
  constexpr uint8_t kModRm[6] = {0x7C, 0x74, 0x54, 0x4C, 0x44, 0x4C};
  constexpr uint8_t kRex[6] = {0x48, 0x48, 0x48, 0x48, 0x4C, 0x4C};
  return PutBytes(out, {kRex[i], 0x8B, kModRm[i], 0x24, static_cast<uint8_t>(8 * i)});  // mov reg, [rsp + 8 i]
}

uint64_t AlignedCallLeave(uint8_t* out) {
  return PutBytes(out, {0x4C, 0x89, 0xF4, 0x41, 0x5E});  // mov rsp, r14; pop r14
}

// The high-level argument stores (calls_high_stores.cpp): rax += 8 (the
// payload of the variant it addresses); the type word of an empty cell at
// rax set (cmp qword [rax], 0; jne over; mov qword [rax], type); reg = rsp;
// the jump over a cell that holds the type already (cmp qword [rax], type;
// je rel32, its field kCellTypeBranchAt bytes in) and its patch, d bytes
// from the field.
uint64_t AddResultPayload(uint8_t* out) { return PutBytes(out, {0x48, 0x83, 0xC0, 0x08}); }  // add rax, 8

uint64_t TypeEmptyCell(uint8_t* out, uint32_t type) {
  return PutBytes(out, {0x48, 0x83, 0x38, 0x00, 0x75, 0x07, 0x48, 0xC7, 0x00, static_cast<uint8_t>(type), 0x00,
                        0x00, 0x00});
}

void MovFromSp(TYantCompiler* c, uint64_t* n, int64_t reg) { callseq::Seq(c, n).RegReg(OpMov, reg, AsmReg::Rsp); }

uint64_t CellTypeBranch(uint8_t* out, uint32_t type) {
  return PutBytes(out, {0x48, 0x83, 0x38, static_cast<uint8_t>(type), 0x0F, 0x84, 0, 0, 0, 0});
}

void PatchCellTypeBranch(uint8_t* field, uint64_t d) { StoreLe32(field, static_cast<uint32_t>(d - 4)); }

// r15 += a function's code offset known so far (add r15, imm32); the
// module position of its field, which a call record patches.
uint64_t AddCodeOffset(TYantCompiler* c, uint64_t* n, int64_t known) {
  callseq::Seq q(c, n);
  const uint64_t site = q.CodeOffset() + kAddFuncOffsetAt;
  q.Fixed([known](uint8_t* out) { return AddFuncOffset(out, static_cast<uint32_t>(known)); });
  return site;
}

// The argument area of a native call reserved (sub rsp, imm32).
void ReserveArgArea(uint8_t* buffer, uint64_t* pending, uint64_t size) {
  *pending += ReserveArgs(buffer + *pending, static_cast<uint32_t>(size));
}

}  // namespace zav::gen_x64
