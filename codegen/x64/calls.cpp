// x86-64 code of the generator: the C ABI lowering of native calls and the
// inline atomic sequences.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "codegen/shared_layout.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/lowering/requests.h"
#include "codegen/target.h"
#include "codegen/x64/x64.h"
#include "codegen/code_buffer/code_buffer.h"
#include "exec/threads.h"

namespace zav {

namespace {

void PutDisp32(uint8_t* out, uint64_t* n, int32_t d) {
  StoreLe32(out + *n, static_cast<uint32_t>(d));
  *n += 4;
}

// The parts of the inline atomic sequences; each appends at out + *n.
// The registers: 0 rax, 1 rcx, 2 rdx, 8 r8.
constexpr int64_t kRax = 0;
constexpr int64_t kRcx = 1;
constexpr int64_t kRdx = 2;
constexpr int64_t kR8 = 8;

// The count is read once and written once: out may alias it, so a store
// through out for each byte would read it again.
void Put(uint8_t* out, uint64_t* n, std::initializer_list<uint8_t> bytes) {
  std::memcpy(out + *n, bytes.begin(), bytes.size());
  *n += bytes.size();
}

// movups %xmm0,(%rax)
constexpr uint8_t kClearStoreAtZero[] = {0x0F, 0x11, 0x00};

// movups %xmm0,put(%rax) at at; the bytes written.
uint64_t ClearStoreAt(uint8_t* at, uint64_t put) {
  at[0] = 0x0F;
  at[1] = 0x11;
  if (put == 0) {
    at[2] = 0x00;
    return 3;
  }
  if (put < 128) {
    at[2] = 0x40;
    at[3] = static_cast<uint8_t>(put);
    return 4;
  }
  at[2] = 0x80;
  StoreLe32(at + 3, static_cast<uint32_t>(put));
  return 7;
}

// movups %xmm0,put(%rax)
void PutClearStore(uint8_t* out, uint64_t* n, uint64_t put) { *n += ClearStoreAt(out + *n, put); }

// The stores that clear a frame's bytes [0, size) at %rax with %xmm0 zero
// (size 16 or more): 16 bytes each, the last one ending at size. The count
// is kept apart from the bytes while they are written.
void PutClearStores(uint8_t* out, uint64_t* n, uint64_t size) {
  uint64_t k = *n;
  for (uint64_t at = 0; at < size; at += 16) k += ClearStoreAt(out + k, at + 16 > size ? size - 16 : at);
  *n = k;
}

// What a take of size bytes moves the frame top by: size and its 4-byte
// trailer rounded up to 8, as the take's lea and and make it.
constexpr uint64_t TakenBytes(uint64_t size) { return (size + 11) & ~uint64_t{7}; }

// mov reg64, [rsp + disp]: a one-byte displacement below 128, else four.
void EmitX86LoadStackArg(uint8_t* out, uint64_t* n, int64_t reg, uint64_t disp) {
  out[(*n)++] = reg < 8 ? 0x48 : 0x4C;
  out[(*n)++] = 0x8B;
  const auto r = static_cast<uint8_t>((reg & 7) << 3);
  if (disp < 128) {
    Put(out, n, {static_cast<uint8_t>(0x44 | r), 0x24, static_cast<uint8_t>(disp)});
    return;
  }
  Put(out, n, {static_cast<uint8_t>(0x84 | r), 0x24});
  PutDisp32(out, n, static_cast<int32_t>(disp));
}

void EmitX86SizePrefix(uint8_t* out, uint64_t* n, int64_t width) {
  if (width == 2) out[(*n)++] = 0x66;
  if (width == 8) out[(*n)++] = 0x48;
}

// [lock] [size] [0F] op reg, [base]: the byte form op, the wider op + 1.
void EmitX86AtomicMemOp(uint8_t* out, uint64_t* n, int64_t width, bool lock, bool escape, uint8_t opcode,
                        int64_t reg, int64_t base) {
  if (lock) out[(*n)++] = 0xF0;
  EmitX86SizePrefix(out, n, width);
  if (escape) out[(*n)++] = 0x0F;
  out[(*n)++] = width == 1 ? opcode : static_cast<uint8_t>(opcode + 1);
  out[(*n)++] = static_cast<uint8_t>(((reg & 7) << 3) | (base & 7));
}

// rax = the width bytes at [rcx], zero-extended.
void EmitX86LoadThroughRcx(uint8_t* out, uint64_t* n, int64_t width) {
  switch (width) {
    case 1: Put(out, n, {0x0F, 0xB6, 0x01}); break;  // movzx eax, byte [rcx]
    case 2: Put(out, n, {0x0F, 0xB7, 0x01}); break;  // movzx eax, word [rcx]
    case 4: Put(out, n, {0x8B, 0x01}); break;        // mov eax, [rcx]
    default: Put(out, n, {0x48, 0x8B, 0x01}); break; // mov rax, [rcx]
  }
}

void EmitX86ZeroExtendRax(uint8_t* out, uint64_t* n, int64_t width) {
  switch (width) {
    case 1: Put(out, n, {0x0F, 0xB6, 0xC0}); break;  // movzx eax, al
    case 2: Put(out, n, {0x0F, 0xB7, 0xC0}); break;  // movzx eax, ax
    case 4: Put(out, n, {0x89, 0xC0}); break;        // mov eax, eax
    default: break;
  }
}

// A forward jump's displacement byte at site, to the position n.
void LandShortJump(uint8_t* out, uint64_t site, uint64_t n) {
  out[site] = static_cast<uint8_t>(n - (site + 1));
}

}  // namespace

uint64_t EmitInlineAtomicX86(uint8_t* out, int64_t op, int64_t width, int64_t base) {
  uint64_t n = 0;
  const auto b = static_cast<uint64_t>(base);
  const auto mem = [&](bool lock, bool escape, uint8_t opcode, int64_t reg) {
    EmitX86AtomicMemOp(out, &n, width, lock, escape, opcode, reg, kRcx);
  };
  EmitX86LoadStackArg(out, &n, kRcx, b);  // the address
  switch (op) {
    case 1: case 2: case 3: case 4: {
      EmitX86LoadStackArg(out, &n, kRax, b + 8);
      if (op == 2 || op == 4) Put(out, &n, {0x48, 0x89, 0xC2});  // mov rdx, rax
      if (op == 3 || op == 4) Put(out, &n, {0x48, 0xF7, 0xD8});  // neg rax
      mem(true, true, 0xC0, kRax);                                // lock xadd [rcx], rax
      if (op == 2) Put(out, &n, {0x48, 0x01, 0xD0});             // add rax, rdx
      if (op == 4) Put(out, &n, {0x48, 0x29, 0xD0});             // sub rax, rdx
      EmitX86ZeroExtendRax(out, &n, width);
      break;
    }
    case 5: case 6:
      EmitX86LoadStackArg(out, &n, kRax, b + 8);   // expected
      EmitX86LoadStackArg(out, &n, kRdx, b + 16);  // new
      mem(true, true, 0xB0, kRdx);                 // lock cmpxchg [rcx], rdx
      if (op == 6) {
        Put(out, &n, {0x0F, 0x94, 0xC0, 0x0F, 0xB6, 0xC0});  // sete al; movzx eax, al
      } else {
        EmitX86ZeroExtendRax(out, &n, width);
      }
      break;
    case 7:
      EmitX86LoadStackArg(out, &n, kRax, b + 8);
      mem(false, false, 0x86, kRax);  // xchg [rcx], rax
      EmitX86ZeroExtendRax(out, &n, width);
      break;
    case 8:
      Put(out, &n, {0x31, 0xC0});     // xor eax, eax
      mem(false, false, 0x88, kRax);  // mov [rcx], rax
      break;
    case 9: case 10: {
      EmitX86LoadStackArg(out, &n, kR8, b + 8);
      EmitX86LoadThroughRcx(out, &n, width);
      const uint64_t loop = n;
      Put(out, &n, {0x48, 0x89, 0xC2});  // mov rdx, rax
      if (op == 9) {
        Put(out, &n, {0x4C, 0x09, 0xC2});  // or rdx, r8
      } else {
        Put(out, &n, {0x4C, 0x21, 0xC2});  // and rdx, r8
      }
      mem(true, true, 0xB0, kRdx);  // lock cmpxchg [rcx], rdx
      out[n] = 0x75;                // jne loop
      out[n + 1] = static_cast<uint8_t>(static_cast<int64_t>(loop) - static_cast<int64_t>(n + 2));
      n += 2;
      Put(out, &n, {0x48, 0x89, 0xD0});  // mov rax, rdx
      EmitX86ZeroExtendRax(out, &n, width);
      break;
    }
    case 11: {
      EmitX86LoadStackArg(out, &n, kRax, b + 8);   // value
      EmitX86LoadStackArg(out, &n, kR8, b + 16);   // memory order
      Put(out, &n, {0x49, 0x83, 0xF8, 0x05, 0x75, 0x00});  // cmp r8, 5; jne plain
      const uint64_t toPlain = n - 1;
      mem(false, false, 0x86, kRax);  // xchg [rcx], rax
      Put(out, &n, {0xEB, 0x00});     // jmp end
      const uint64_t toEnd = n - 1;
      LandShortJump(out, toPlain, n);
      mem(false, false, 0x88, kRax);  // mov [rcx], rax
      LandShortJump(out, toEnd, n);
      break;
    }
    case 12:
      EmitX86LoadThroughRcx(out, &n, width);
      break;
    case 13: {
      EmitX86LoadStackArg(out, &n, kR8, b + 8);  // the expected value's address
      switch (width) {
        case 1: Put(out, &n, {0x41, 0x0F, 0xB6, 0x00}); break;  // movzx eax, byte [r8]
        case 2: Put(out, &n, {0x41, 0x0F, 0xB7, 0x00}); break;  // movzx eax, word [r8]
        case 4: Put(out, &n, {0x41, 0x8B, 0x00}); break;        // mov eax, [r8]
        default: Put(out, &n, {0x49, 0x8B, 0x00}); break;       // mov rax, [r8]
      }
      EmitX86LoadStackArg(out, &n, kRdx, b + 16);  // new
      mem(true, true, 0xB0, kRdx);                 // lock cmpxchg [rcx], rdx
      Put(out, &n, {0x74, 0x00});                  // je success
      const uint64_t toSuccess = n - 1;
      if (width == 2) out[n++] = 0x66;             // mov [r8], rax in the width
      out[n++] = width == 8 ? 0x49 : 0x41;
      out[n++] = width == 1 ? 0x88 : 0x89;
      out[n++] = 0x00;
      Put(out, &n, {0x31, 0xC0, 0xEB, 0x00});      // xor eax, eax; jmp end
      const uint64_t toEnd = n - 1;
      LandShortJump(out, toSuccess, n);
      Put(out, &n, {0xB8, 0x01, 0x00, 0x00, 0x00});  // mov eax, 1
      LandShortJump(out, toEnd, n);
      break;
    }
    default:
      break;
  }
  if (op != 8 && op != 11) Put(out, &n, {0x49, 0x89, 0x45, 0x18});  // mov [r13 + 0x18], rax
  return n;
}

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

uint64_t SqrtFromArgArea(uint8_t* out, int32_t resultOffset) {
  uint64_t n = PutBytes(out, {0x49, 0x8B, 0x07, 0xF2, 0x0F, 0x10, 0x00, 0xF2, 0x0F, 0x51, 0xC0});
  if (resultOffset >= -128 && resultOffset <= 127) {
    n += PutBytes(out + n, {0xF2, 0x41, 0x0F, 0x11, 0x45, static_cast<uint8_t>(resultOffset)});
  } else {
    n += PutBytes(out + n, {0xF2, 0x41, 0x0F, 0x11, 0x85});
    StoreLe32(out + n, static_cast<uint32_t>(resultOffset));
    n += 4;
  }
  return n + PutBytes(out + n, {0x66, 0x48, 0x0F, 0x7E, 0xC0});
}

uint64_t SqrtFromFrameSlot(uint8_t* buf, uint64_t n, int32_t resultOffset) {
  static_assert(kCtxExtLocPtr == 0x238 && kCtxFrameLink == 0x240);
  static constexpr uint8_t kSetUp[] = {
      0x41, 0x56, 0x41, 0x54,                    // push r14; push r12
      0x4D, 0x8B, 0xB5, 0x38, 0x02, 0x00, 0x00,  // mov r14, [r13 + 0x238]
      0x4D, 0x89, 0xF7,                          // mov r15, r14
      0x49, 0x8B, 0x8D, 0x40, 0x02, 0x00, 0x00,  // mov rcx, [r13 + 0x240]
  };
  static constexpr uint8_t kPass[] = {
      0x49, 0x89, 0x06,                          // mov [r14], rax
      0x49, 0x81, 0xC6, 0x08, 0x00, 0x00, 0x00,  // add r14, 8
  };
  for (const uint64_t lea : {uint64_t{4}, uint64_t{7}}) {  // lea rax, [rcx + disp8|disp32]
    const uint64_t k = sizeof(kSetUp) + lea + sizeof(kPass);
    if (n < k) continue;
    uint8_t* at = buf + n - k;
    const uint8_t* l = at + sizeof(kSetUp);
    if (std::memcmp(at, kSetUp, sizeof(kSetUp)) != 0 || l[0] != 0x48 || l[1] != 0x8D ||
        l[2] != (lea == 4 ? 0x41 : 0x81) || std::memcmp(l + lea, kPass, sizeof(kPass)) != 0) {
      continue;
    }
    const int32_t disp = lea == 4 ? static_cast<int8_t>(l[3]) : static_cast<int32_t>(LoadLe32(l + 3));
    uint64_t m = PutBytes(at, {0x49, 0x8B, 0x8D, 0x40, 0x02, 0x00, 0x00});  // mov rcx, [r13 + 0x240]
    if (lea == 4) {
      m += PutBytes(at + m, {0xF2, 0x0F, 0x51, 0x41, static_cast<uint8_t>(disp)});  // sqrtsd xmm0, [rcx + d8]
    } else {
      m += PutBytes(at + m, {0xF2, 0x0F, 0x51, 0x81});  // sqrtsd xmm0, [rcx + d32]
      StoreLe32(at + m, static_cast<uint32_t>(disp));
      m += 4;
    }
    // The root's store and result register, as the argument area's form
    // leaves them (its first 11 bytes read the area).
    uint8_t tail[24];
    const uint64_t whole = SqrtFromArgArea(tail, resultOffset);
    std::memcpy(at + m, tail + 11, whole - 11);
    return n - k + m + whole - 11;
  }
  return 0;
}

uint64_t AlignedCallEnter(uint8_t* out) {
  return PutBytes(out, {0x41, 0x56, 0x49, 0x89, 0xE6, 0x48, 0x83, 0xE4, 0xF0});  // push r14; mov r14, rsp; and rsp, -16
}

// The guarded frame pair's common case for a block the calling thread owns
// (FrameTakeInline, FrameGiveBackInline in target.h), in AT&T order, S the
// entry's call that follows, D past it. Each check is one the entry makes
// on that way. Of the stack-data words the entry stores, only the return
// address of the take, which fault reports name, is stored here too: the
// others only the entries keep.
// The thread's block of globals is looked at first: a context that is not
// the executive's (a test's, one of no thread) has none, and the block in
// rdi is not read.
// The give-back leaves eax and the flags as they fall, not as the entry's
// answer (0): the call sequence that follows it reads neither. It pops
// the registers of the call (and the context a method's call pushed),
// stores the frame word, or calls ThrCallPop, and a call's value goes
// through the context's result slot, never through rax.
// The give-back compares the thread's block of globals with 0 in memory
// and keeps r8: its in-line way has no use for the block's address, and
// the entry loads its own. Where it reads the trailer, the borrow of the
// subtraction keeps the top as the entry's range check does: a block's
// top never lies past its capacity (the takes check it, a give-back only
// lowers it, a caught fault puts back a top it had), so the lowered top
// lies past it exactly where the trailer is larger than the top.
namespace {
constexpr uint8_t kFrameTakeBytes[] = {
    0x4D, 0x8B, 0x85, 0xF0, 0x02, 0x00, 0x00,              // mov 0x2f0(%r13),%r8
    0x4D, 0x85, 0xC0,                                      // test %r8,%r8
    0x0F, 0x84, 0xE5, 0x00, 0x00, 0x00,                    // je S
    0x64, 0x48, 0x8B, 0x04, 0x25, 0x00, 0x00, 0x00, 0x00,  // mov %fs:0,%rax (the thread's key)
    0x48, 0x39, 0x47, 0x18,                                // cmp %rax,0x18(%rdi)
    0x0F, 0x85, 0xD2, 0x00, 0x00, 0x00,                    // jne S
    0x49, 0x83, 0xB8, 0x98, 0x00, 0x00, 0x00, 0x00,        // cmpq $0,0x98(%r8) (inside a try block)
    0x0F, 0x85, 0xC4, 0x00, 0x00, 0x00,                    // jne S
    0x4C, 0x8D, 0x4E, 0xFB,                                // lea -5(%rsi),%r9
    0x49, 0x81, 0xF9, 0xF7, 0x00, 0x00, 0x00,              // cmp $247,%r9 (5 to 252 bytes)
    0x0F, 0x87, 0xB3, 0x00, 0x00, 0x00,                    // ja S
    0x49, 0x83, 0xC1, 0x10,                                // add $16,%r9
    0x49, 0x83, 0xE1, 0xF8,                                // and $-8,%r9 (s2)
    0x48, 0x8B, 0x47, 0x08,                                // mov 8(%rdi),%rax
    0x4A, 0x8D, 0x0C, 0x08,                                // lea (%rax,%r9),%rcx
    0x48, 0x3B, 0x0F,                                      // cmp (%rdi),%rcx
    0x0F, 0x87, 0x9A, 0x00, 0x00, 0x00,                    // ja S (the entry reports the overflow)
    0x48, 0x8D, 0x44, 0x07, 0x20,                          // lea 32(%rdi,%rax),%rax (the frame)
    0x0F, 0x57, 0xC0,                                      // xorps %xmm0,%xmm0
    0x49, 0x83, 0xF9, 0x40,                                // cmp $64,%r9
    0x77, 0x1B,                                            // ja 2f
    0x0F, 0x11, 0x00,                                      // movups %xmm0,(%rax)
    0x42, 0x0F, 0x11, 0x44, 0x08, 0xF0,                    // movups %xmm0,-16(%rax,%r9)
    0x49, 0x83, 0xF9, 0x20,                                // cmp $32,%r9
    0x76, 0x64,                                            // jbe 1f
    0x0F, 0x11, 0x40, 0x10,                                // movups %xmm0,16(%rax)
    0x42, 0x0F, 0x11, 0x44, 0x08, 0xE0,                    // movups %xmm0,-32(%rax,%r9)
    0xEB, 0x58,                                            // jmp 1f
    0x0F, 0x11, 0x00,                                      // 2: movups %xmm0,(%rax)
    0x0F, 0x11, 0x40, 0x10,                                // movups %xmm0,16(%rax)
    0x0F, 0x11, 0x40, 0x20,                                // movups %xmm0,32(%rax)
    0x0F, 0x11, 0x40, 0x30,                                // movups %xmm0,48(%rax)
    0x42, 0x0F, 0x11, 0x44, 0x08, 0xC0,                    // movups %xmm0,-64(%rax,%r9)
    0x42, 0x0F, 0x11, 0x44, 0x08, 0xD0,                    // movups %xmm0,-48(%rax,%r9)
    0x42, 0x0F, 0x11, 0x44, 0x08, 0xE0,                    // movups %xmm0,-32(%rax,%r9)
    0x42, 0x0F, 0x11, 0x44, 0x08, 0xF0,                    // movups %xmm0,-16(%rax,%r9)
    0x49, 0x81, 0xF9, 0x80, 0x00, 0x00, 0x00,              // cmp $128,%r9
    0x76, 0x28,                                            // jbe 1f
    0x0F, 0x11, 0x40, 0x40,                                // movups %xmm0,64(%rax)
    0x0F, 0x11, 0x40, 0x50,                                // movups %xmm0,80(%rax)
    0x0F, 0x11, 0x40, 0x60,                                // movups %xmm0,96(%rax)
    0x0F, 0x11, 0x40, 0x70,                                // movups %xmm0,112(%rax)
    0x42, 0x0F, 0x11, 0x44, 0x08, 0x80,                    // movups %xmm0,-128(%rax,%r9)
    0x42, 0x0F, 0x11, 0x44, 0x08, 0x90,                    // movups %xmm0,-112(%rax,%r9)
    0x42, 0x0F, 0x11, 0x44, 0x08, 0xA0,                    // movups %xmm0,-96(%rax,%r9)
    0x42, 0x0F, 0x11, 0x44, 0x08, 0xB0,                    // movups %xmm0,-80(%rax,%r9)
    0x46, 0x89, 0x4C, 0x08, 0xFC,                          // 1: mov %r9d,-4(%rax,%r9) (the trailer)
    0x48, 0x89, 0x4F, 0x08,                                // mov %rcx,8(%rdi) (the new top)
    0x4C, 0x8D, 0x1D, 0x09, 0x00, 0x00, 0x00,              // lea D(%rip),%r11 (the entry's return address)
    0x4D, 0x89, 0x98, 0x38, 0x01, 0x00, 0x00,              // mov %r11,0x138(%r8)
    0xEB, 0x00,                                            // jmp D
};
constexpr uint64_t kFrameTakeReturnAt = sizeof(kFrameTakeBytes) - 13;  // disp32 of the lea
constexpr uint8_t kFrameGiveBackBytes[] = {
    0x49, 0x83, 0xBD, 0xF0, 0x02, 0x00, 0x00, 0x00,        // cmpq $0,0x2f0(%r13)
    0x74, 0x27,                                            // je S
    0x64, 0x48, 0x8B, 0x04, 0x25, 0x00, 0x00, 0x00, 0x00,  // mov %fs:0,%rax
    0x48, 0x39, 0x47, 0x18,                                // cmp %rax,0x18(%rdi)
    0x75, 0x18,                                            // jne S
    0x48, 0x8B, 0x47, 0x08,                                // mov 8(%rdi),%rax
    0x8B, 0x4C, 0x07, 0x1C,                                // mov 28(%rdi,%rax),%ecx (the topmost trailer)
    0x48, 0x89, 0xC2,                                      // mov %rax,%rdx
    0x48, 0x29, 0xCA,                                      // sub %rcx,%rdx
    0x48, 0x0F, 0x42, 0xD0,                                // cmovb %rax,%rdx (below 0: the top stays)
    0x48, 0x89, 0x57, 0x08,                                // mov %rdx,8(%rdi)
    0xEB, 0x00,                                            // jmp D
};
static_assert(sizeof(kFrameTakeBytes) == 0xF5 && sizeof(kFrameGiveBackBytes) == 0x31);
static_assert(kCtxExecTable == 0x2f0 && offsetof(ExecTableBlock, TryDepth) == 0x98 &&
              offsetof(ExecTableBlock, SdLastAllocRA) == 0x138);
static_assert(offsetof(ExecPageBlock, Capacity) == 0 && offsetof(ExecPageBlock, Top) == 8 &&
              offsetof(ExecPageBlock, Owner) == 24 && sizeof(ExecPageBlock) == 32 &&
              offsetof(ExecFuncTable, LastFuncIndex) == 0x830);
}  // namespace

uint64_t FrameTakeInline(uint8_t* out, bool noteIndex) {
  uint64_t n = 0;
  if (noteIndex) n += PutBytes(out, {0x49, 0x89, 0x94, 0x24, 0x30, 0x08, 0x00, 0x00});  // mov %rdx,0x830(%r12)
  std::memcpy(out + n, kFrameTakeBytes, sizeof kFrameTakeBytes);
  return n + sizeof kFrameTakeBytes;
}

void LandFrameTakeInline(uint8_t* end, uint64_t callBytes) {
  uint8_t* start = end - sizeof kFrameTakeBytes;
  StoreLe32(start + kFrameTakeReturnAt, static_cast<uint32_t>(9 + callBytes));
  end[-1] = static_cast<uint8_t>(callBytes);
}

uint64_t FrameGiveBackInline(uint8_t* out) {
  std::memcpy(out, kFrameGiveBackBytes, sizeof kFrameGiveBackBytes);
  return sizeof kFrameGiveBackBytes;
}

void LandFrameGiveBackInline(uint8_t* end, uint64_t callBytes) { end[-1] = static_cast<uint8_t>(callBytes); }

namespace {
// Where FrameTakeInline's bytes compute the rounded size (lea -5(%rsi),%r9
// up to the and), and where the lea of the entry's return address lies in
// them (its opcode 3 bytes before kFrameTakeReturnAt).
constexpr uint64_t kTakeSizeAt = 49;
static_assert(kFrameTakeBytes[kTakeSizeAt] == 0x4C && kFrameTakeBytes[kTakeSizeAt + 3] == 0xFB &&
              kFrameTakeBytes[kFrameTakeReturnAt - 3] == 0x4C && kFrameTakeBytes[kFrameTakeReturnAt - 1] == 0x1D);

// The first bytes of the take from kTakeSizeAt on as WriteSizedTake makes
// it without its guard (mov 8(%rdi),%rax; lea s2(%rax),%rcx), and as
// WriteEntryJump makes it (jmp S).
constexpr uint8_t kSizedTakeHead[] = {0x48, 0x8B, 0x47, 0x08, 0x48, 0x8D, 0x88};
bool SizedTakeAt(const uint8_t* take) {
  return std::memcmp(take + kTakeSizeAt, kSizedTakeHead, sizeof kSizedTakeHead) == 0 || take[kTakeSizeAt] == 0xE9;
}

// The clearing stores of a frame of size bytes (16 or more, a multiple of
// 8) but for the 8-byte words of written (bit i: bytes 8i to 8i + 8),
// which the call stores before anything reads them: each run of the other
// words gets 16-byte stores within it, the last one ending where it ends
// (a run of one word: the store from it on, or the frame's last 16 bytes
// where that passes the end). A store that also covers a written word
// does no harm: the call's store comes after it. With written 0, the
// stores of the whole frame, as PutClearStores makes them. Answers the
// number of stores.
// With out null nothing is written: the stores are only counted.
uint64_t PutClearStoresAround(uint8_t* out, uint64_t* n, uint64_t size, uint64_t written) {
  if (written == 0) {
    if (out != nullptr) PutClearStores(out, n, size);
    return (size + 15) / 16;
  }
  uint64_t stores = 0;
  uint64_t k = out != nullptr ? *n : 0;
  const uint64_t words = size / 8;
  uint64_t word = 0;
  while (word < words) {
    if ((written >> word & 1) != 0) {
      ++word;
      continue;
    }
    // The run of words up to the next one written (or the frame's end).
    const uint64_t above = word < 64 ? written >> word : 0;
    uint64_t end = above == 0 ? words : word + static_cast<uint64_t>(__builtin_ctzll(above));
    if (end > words) end = words;
    const uint64_t from = word * 8, to = end * 8;
    if (to - from < 16) {
      if (out != nullptr) PutClearStore(out, &k, from + 16 <= size ? from : size - 16);
      ++stores;
    } else {
      for (uint64_t at = from; at < to; at += 16) {
        if (out != nullptr) PutClearStore(out, &k, at + 16 > to ? to - 16 : at);
        ++stores;
      }
    }
    word = end;
  }
  if (out != nullptr) *n = k;
  return stores;
}

// The take from kTakeSizeAt on for a known size (5 to 252 bytes), up to
// its end: the size, the stores of the clearing and the tail of
// FrameTakeInline (trailer, top, the entry's return address, the jump to
// D) right behind them, the jump to S aimed at the end of the take and D
// (d bytes from the take's start) past the entry's call; the bytes left
// over become int3. With guard, a size in rsi above size goes to the
// entry first (cmp $size,%rsi; ja S): a smaller one gets the frame for
// size, which holds it. The overflow's jump aims at sAt bytes from the
// take's start (S, or the loads of the entry's arguments right before
// it); answers the bytes made from kTakeSizeAt on, int3 left out.
uint64_t WriteSizedTake(uint8_t* take, uint64_t size, int64_t d, bool guard = false,
                        int64_t sAt = sizeof kFrameTakeBytes, uint64_t written = 0, int64_t jumpTo = -1) {
  static constexpr uint8_t kGuardCmp[] = {0x48, 0x81, 0xFE};                   // cmp $size,%rsi
  static constexpr uint8_t kJa[] = {0x0F, 0x87};                               // ja
  static constexpr uint8_t kTopAndEnd[] = {0x48, 0x8B, 0x47, 0x08,             // mov 8(%rdi),%rax
                                           0x48, 0x8D, 0x88};                  // lea s2(%rax),%rcx
  static constexpr uint8_t kCheckRoom[] = {0x48, 0x3B, 0x0F, 0x0F, 0x87};      // cmp (%rdi),%rcx; ja
  static constexpr uint8_t kFrameAndZero[] = {0x48, 0x8D, 0x44, 0x07, 0x20,    // lea 32(%rdi,%rax),%rax
                                              0x0F, 0x57, 0xC0};               // xorps %xmm0,%xmm0
  static constexpr uint8_t kTrailer[] = {0xC7, 0x80};                          // movl $s2,s2-4(%rax)
  static constexpr uint8_t kTopAndReturn[] = {0x48, 0x89, 0x4F, 0x08,          // mov %rcx,8(%rdi)
                                              0x4C, 0x8D, 0x1D};               // lea D(%rip),%r11
  static constexpr uint8_t kNoteReturn[] = {0x4D, 0x89, 0x98, 0x38, 0x01, 0x00, 0x00,  // mov %r11,0x138(%r8)
                                            0xE9};                                     // jmp D (or jumpTo)
  const uint64_t s2 = TakenBytes(size);
  uint8_t* const out = take + kTakeSizeAt;
  uint8_t* p = out;
  const auto put = [&p](const auto& bytes) {
    std::memcpy(p, bytes, sizeof bytes);
    p += sizeof bytes;
  };
  const auto word = [&p](uint64_t value) {
    StoreLe32(p, static_cast<uint32_t>(value));
    p += 4;
  };
  // A displacement at p aimed at target bytes from the take's start.
  const auto aim = [&](int64_t target) {
    word(static_cast<uint64_t>(target - static_cast<int64_t>(kTakeSizeAt + 4 + static_cast<uint64_t>(p - out))));
  };
  if (guard) {
    put(kGuardCmp);
    word(size);
    put(kJa);
    aim(sizeof kFrameTakeBytes);
  }
  put(kTopAndEnd);
  word(s2);
  put(kCheckRoom);
  aim(sAt);
  put(kFrameAndZero);
  if (written == 0) {
    // The stores of the whole frame (PutClearStores): at 0, every 16 bytes
    // on, the last one ending at s2.
    put(kClearStoreAtZero);
    for (uint64_t at = 16; at < s2; at += 16) {
      const uint64_t to = at + 16 > s2 ? s2 - 16 : at;
      if (to < 128) {
        word(0x0040110Fu | to << 24);  // movups %xmm0,d8(%rax)
      } else {
        word(0x0080110Fu | to << 24);  // movups %xmm0,d32(%rax)
        StoreLe32(p - 1, static_cast<uint32_t>(to));
        p += 3;
      }
    }
  } else {
    uint64_t n = static_cast<uint64_t>(p - out);
    PutClearStoresAround(out, &n, s2, written);
    p = out + n;
  }
  put(kTrailer);
  word(s2 - 4);
  word(s2);
  put(kTopAndReturn);
  aim(d);
  put(kNoteReturn);
  aim(jumpTo < 0 ? d : jumpTo);
  const auto made = static_cast<uint64_t>(p - out);
  if (kTakeSizeAt + made < sizeof kFrameTakeBytes) std::memset(p, 0xCC, sizeof kFrameTakeBytes - kTakeSizeAt - made);
  return made;
}

// The calls of a program meet few frame sizes, most of them again and
// again: the last takes made without a guard are kept per size (5 to 252
// bytes, whose take ends within its room), sAt and written, made with D
// and the last jump's aim 0. D and that aim enter
// only the lea's and the last jump's displacements (the 16th and the 4th
// bytes from the end of what is made), which a copy gets for its own.
struct MadeTake {
  uint64_t size;
  int64_t sAt;
  uint64_t written;
  uint64_t bytes;  // 0: the entry holds none
  uint8_t take[sizeof kFrameTakeBytes];
};
constexpr uint64_t kMadeTakesKept = 4;
struct MadeTakes {
  MadeTake made[kMadeTakesKept];
  uint64_t next;
};

// The kept take for size, sAt and written, made first where none is kept.
const MadeTake& TakeMadeFor(uint64_t size, int64_t sAt, uint64_t written) {
  constinit static thread_local MadeTakes kept{};
  for (const MadeTake& m : kept.made) {
    if (m.bytes != 0 && m.size == size && m.sAt == sAt && m.written == written) return m;
  }
  MadeTake& m = kept.made[kept.next++ % kMadeTakesKept];
  m.size = size;
  m.sAt = sAt;
  m.written = written;
  m.bytes = WriteSizedTake(m.take, size, 0, false, sAt, written, 0);
  return m;
}

// As WriteSizedTake(take, size, d, false, sAt, written, jumpTo), from the
// take kept for them.
uint64_t WriteMadeTake(uint8_t* take, uint64_t size, int64_t d, int64_t sAt = sizeof kFrameTakeBytes,
                       uint64_t written = 0, int64_t jumpTo = -1) {
  const MadeTake& m = TakeMadeFor(size, sAt, written);
  std::memcpy(take + kTakeSizeAt, m.take + kTakeSizeAt, sizeof kFrameTakeBytes - kTakeSizeAt);
  const uint64_t leaAt = kTakeSizeAt + m.bytes - 16;
  const uint64_t jumpAt = kTakeSizeAt + m.bytes - 4;
  StoreLe32(take + leaAt, static_cast<uint32_t>(d - static_cast<int64_t>(leaAt + 4)));
  StoreLe32(take + jumpAt, static_cast<uint32_t>((jumpTo < 0 ? d : jumpTo) - static_cast<int64_t>(jumpAt + 4)));
  return m.bytes;
}

// The take from kTakeSizeAt on for a size the entry alone takes: a jump to S.
void WriteEntryJump(uint8_t* take) {
  uint8_t* out = take + kTakeSizeAt;
  uint64_t n = 0;
  out[n++] = 0xE9;  // jmp S
  PutDisp32(out, &n, static_cast<int32_t>(sizeof kFrameTakeBytes - (kTakeSizeAt + 5)));
  while (kTakeSizeAt + n < sizeof kFrameTakeBytes) out[n++] = 0xCC;
}
}  // namespace

namespace {
constexpr uint64_t kEntryCallBytes = 8;  // call *disp32(%r12) at S

bool EntryCallAt(const uint8_t* s) {
  return (s[0] == 0x41 || s[0] == 0x49) && s[1] == 0xFF && s[2] == 0x94 && s[3] == 0x24;
}

// Where the take lies from code (just past the size's immediate): behind
// mov rdx, index (imm64), mov 0x248(%r13),%rdi and the index noted or not,
// with room for the take and the entry's call; 0 where those bytes are not
// there.
uint64_t TakeOffset(const uint8_t* code, uint64_t length) {
  constexpr uint8_t kLoadBlock[] = {0x49, 0x8B, 0xBD, 0x48, 0x02, 0x00, 0x00};
  constexpr uint8_t kNoteIndex[] = {0x49, 0x89, 0x94, 0x24, 0x30, 0x08, 0x00, 0x00};
  uint64_t at = 10;
  if (length < at + sizeof kLoadBlock || code[0] != 0x48 || code[1] != 0xBA ||
      std::memcmp(code + at, kLoadBlock, sizeof kLoadBlock) != 0) {
    return 0;
  }
  at += sizeof kLoadBlock;
  if (length >= at + sizeof kNoteIndex && std::memcmp(code + at, kNoteIndex, sizeof kNoteIndex) == 0) {
    at += sizeof kNoteIndex;
  }
  if (length < at + sizeof kFrameTakeBytes + kEntryCallBytes) return 0;
  return at;
}
}  // namespace

namespace {
// A call without an index note whose take is made for its size reads the
// entry's arguments (the size in rsi, the index in rdx) only on the
// entry's way: the set-up jumps over their loads to the block's (jmp +18
// where the size's load began; the bytes passed over stay as they were),
// and the loads (mov $size,%esi; mov $index,%edx) lie right before the
// entry's call, where the checks' and the overflow's jumps now aim.
constexpr uint64_t kNoNoteAt = 17;  // the take's offset from code: the index's load and the block's
constexpr uint8_t kOverArgsToBlock[] = {0xEB, 0x12};
constexpr uint8_t kSizeLoadHead[] = {0x48, 0xBE};
constexpr uint64_t kArgsStubBytes = 10;
constexpr uint64_t kCheckJumps[] = {12, 31, 45};  // the rel32 of the checks' jumps to S
static_assert(kFrameTakeBytes[10] == 0x0F && kFrameTakeBytes[11] == 0x84 && kFrameTakeBytes[29] == 0x0F &&
              kFrameTakeBytes[30] == 0x85 && kFrameTakeBytes[43] == 0x0F && kFrameTakeBytes[44] == 0x85);

// The checks' jumps aimed delta bytes from S.
void AimCheckJumps(uint8_t* take, int32_t delta) {
  for (const uint64_t at : kCheckJumps) {
    int32_t rel = 0;
    std::memcpy(&rel, kFrameTakeBytes + at, 4);
    StoreLe32(take + at, static_cast<uint32_t>(rel + delta));
  }
}

// The checks as kFrameTakeBytes holds them, their jumps aimed delta bytes from S.
bool ChecksAimedAt(const uint8_t* take, int32_t delta) {
  uint8_t want[kTakeSizeAt];
  std::memcpy(want, kFrameTakeBytes, kTakeSizeAt);
  AimCheckJumps(want, delta);
  return std::memcmp(take, want, kTakeSizeAt) == 0;
}

// The set-up and the take with the entry's arguments loaded before its
// call made as they were written: the take is then one made for a size
// whose overflow still reaches the loads, which fall into the call.
void LoadArgsInSetUp(uint8_t* code, uint64_t at) {
  uint8_t* take = code + at;
  if (at != kNoNoteAt || std::memcmp(code - 10, kOverArgsToBlock, sizeof kOverArgsToBlock) != 0 ||
      !ChecksAimedAt(take, -static_cast<int32_t>(kArgsStubBytes))) {
    return;
  }
  std::memcpy(code - 10, kSizeLoadHead, sizeof kSizeLoadHead);
  AimCheckJumps(take, 0);
}

// The take made for size (D past the entry's call) with the entry's
// arguments moved to the loads before its call, where the take leaves
// room for them and both fit 32 bits; false, with nothing written where
// they do not fit 32 bits or the size's load is not there, and with the
// take's sized part left to be made again where the take leaves no room.
// The take is written once: WriteSizedTake writes every byte from
// kTakeSizeAt to the take's end, and how many it makes does not depend on
// where its jumps aim.
bool LoadArgsBeforeEntry(uint8_t* code, uint64_t at, uint64_t size) {
  uint8_t* take = code + at;
  uint64_t loaded = 0, index = 0;
  std::memcpy(&loaded, code - 8, 8);
  std::memcpy(&index, code + 2, 8);
  if (at != kNoNoteAt || std::memcmp(code - 10, kSizeLoadHead, sizeof kSizeLoadHead) != 0 || loaded != size ||
      index > 0xFFFFFFFFu) {
    return false;
  }
  constexpr int64_t sAt = sizeof kFrameTakeBytes - kArgsStubBytes;
  const uint64_t made =
      WriteMadeTake(take, size, static_cast<int64_t>(sizeof kFrameTakeBytes + kEntryCallBytes), sAt);
  if (kTakeSizeAt + made > sizeof kFrameTakeBytes - kArgsStubBytes) return false;
  uint64_t n = sAt;
  take[n++] = 0xBE;  // mov $size,%esi
  PutDisp32(take, &n, static_cast<int32_t>(size));
  take[n++] = 0xBA;  // mov $index,%edx
  StoreLe32(take + n, static_cast<uint32_t>(index));
  AimCheckJumps(take, -static_cast<int32_t>(kArgsStubBytes));
  std::memcpy(code - 10, kOverArgsToBlock, sizeof kOverArgsToBlock);
  return true;
}
}  // namespace

bool FixFrameTakeSize(uint8_t* code, uint64_t length, uint64_t size) {
  const uint64_t at = TakeOffset(code, length);
  if (at == 0) return false;
  LoadArgsInSetUp(code, at);
  uint8_t* take = code + at;
  const bool entryCall = EntryCallAt(take + sizeof kFrameTakeBytes);
  int64_t d = 0;  // D from the take's start
  if (std::memcmp(take, kFrameTakeBytes, kFrameTakeReturnAt) == 0) {
    // The take as written, landed: D where its lea aims.
    int32_t toD = 0;
    std::memcpy(&toD, take + kFrameTakeReturnAt, 4);
    d = static_cast<int64_t>(kFrameTakeReturnAt + 4) + toD;
  } else if (entryCall && std::memcmp(take, kFrameTakeBytes, kTakeSizeAt) == 0 && SizedTakeAt(take)) {
    // A take made for a size already (a completion that writes the size
    // again): D past the entry's call.
    d = static_cast<int64_t>(sizeof kFrameTakeBytes + kEntryCallBytes);
    if (size < 5 || size > 252) {
      WriteEntryJump(take);
      return true;
    }
  } else {
    return false;
  }
  if (size < 5 || size > 252) return false;  // the take as written sends it to the entry
  if (entryCall && d == static_cast<int64_t>(sizeof kFrameTakeBytes + kEntryCallBytes) &&
      LoadArgsBeforeEntry(code, at, size)) {
    return true;
  }
  (void)WriteMadeTake(take, size, d);
  return true;
}

namespace {
// What a direct call runs from D to its callee once the argument offset is
// folded into the stores (FoldArgumentOffset): the frame in r15 and r14
// and linked (mov %rax,%r15; mov %rax,%r14; mov 0x240(%r13),%rax;
// mov %rax,0x18(%r15); mov %r15,0x240(%r13)), the argument stores, then
// the code base and the callee's offset (mov 0x288(%r13),%rax; add $imm32,
// %rax), mov %r15,%r14, mov 0x1f8(%r13),%r15 and the call as
// ScriptCallWhereUnaligned makes it (test $15,%spl; jz A; push %rbp;
// mov %rsp,%rbp; and $-16,%rsp; call *%rax; mov %rbp,%rsp; pop %rbp;
// jmp past A; A: call *%rax).
constexpr uint8_t kLinkNewFrame[] = {0x49, 0x89, 0xC7, 0x49, 0x89, 0xC6, 0x49, 0x8B, 0x85, 0x40, 0x02, 0x00,
                                     0x00, 0x49, 0x89, 0x47, 0x18, 0x4D, 0x89, 0xBD, 0x40, 0x02, 0x00, 0x00};
constexpr uint8_t kCalleeAddress[] = {0x49, 0x8B, 0x85, 0x88, 0x02, 0x00, 0x00, 0x48, 0x05};
constexpr uint8_t kEnterCallee[] = {0x4D, 0x89, 0xFE, 0x4D, 0x8B, 0xBD, 0xF8, 0x01, 0x00, 0x00, 0x40, 0xF6,
                                    0xC4, 0x0F, 0x74, 0x10, 0x55, 0x48, 0x89, 0xE5, 0x48, 0x83, 0xE4, 0xF0,
                                    0xFF, 0xD0, 0x48, 0x89, 0xEC, 0x5D, 0xEB, 0x02, 0xFF, 0xD0};
// The same with the frame in r14 alone, which the in-line way reaches
// past a nop that only the entry's way runs (nopl (%rax); mov %rax,%r14;
// mov 0x240(%r13),%rax; mov %rax,0x18(%r14); mov %r14,0x240(%r13)), and
// the callee entered with r14 as it stands (mov 0x1f8(%r13),%r15, then
// the call with the aligning and $-16,%rsp in its 32-bit form and the jz
// three bytes longer): each as long as the form it replaces, the callee's
// offset and both calls where they were.
constexpr uint8_t kLinkInR14[] = {0x0F, 0x1F, 0x00, 0x49, 0x89, 0xC6, 0x49, 0x8B, 0x85, 0x40, 0x02, 0x00,
                                  0x00, 0x49, 0x89, 0x46, 0x18, 0x4D, 0x89, 0xB5, 0x40, 0x02, 0x00, 0x00};
constexpr uint8_t kEnterWithR14[] = {0x4D, 0x8B, 0xBD, 0xF8, 0x01, 0x00, 0x00, 0x40, 0xF6, 0xC4, 0x0F, 0x74,
                                     0x13, 0x55, 0x48, 0x89, 0xE5, 0x48, 0x81, 0xE4, 0xF0, 0xFF, 0xFF, 0xFF,
                                     0xFF, 0xD0, 0x48, 0x89, 0xEC, 0x5D, 0xEB, 0x02, 0xFF, 0xD0};
static_assert(sizeof kEnterCallee == 10 + kScriptCallWhereUnalignedBytes);
constexpr uint64_t kEntryWayNop = 3;
static_assert(sizeof kLinkInR14 == sizeof kLinkNewFrame && sizeof kEnterWithR14 == sizeof kEnterCallee);
static_assert(kCtxFrameLink == 0x240 && kCtxCodeBase == 0x288 && kCtxConstBase == 0x1f8);

// The run from D to the callee's entry: the words of the new frame it
// stores (bit i: bytes 8i to 8i + 8), whether it links the frame in r14
// alone already, where the loads of rcx from the new frame's link word
// through r15 lie and where the callee's entry begins.
struct DirectEntry {
  uint64_t written = 0;
  bool inR14 = false;
  uint64_t linkLoads[16] = {};
  uint64_t linkLoadCount = 0;
  uint64_t enterAt = 0;
};

// The run at D (left bytes of code) of a frame of s2 bytes, where it is
// one of the two forms above and its steps are only these: rcx loaded
// with a frame (mov %rax,%rcx; mov 0x18(%r15 or %r14 as the form links
// it),%rcx; mov 0x18(%rcx),%rcx; mov 0x240(%r13),%rcx), rsi loaded from
// rax's or rcx's frame and changed by a constant, rsi stored at r14 (whole words past the frame's
// first 32 bytes, short of the trailer's word). Nothing there can fault,
// call or read the new frame but its link word, and the callee reads it
// only once it is entered. False for any other code.
bool ReadDirectEntry(const uint8_t* at, uint64_t left, uint64_t s2, DirectEntry* e) {
  if (left < sizeof kLinkNewFrame) return false;
  if (std::memcmp(at, kLinkInR14, sizeof kLinkInR14) == 0) {
    e->inR14 = true;
  } else if (std::memcmp(at, kLinkNewFrame, sizeof kLinkNewFrame) != 0) {
    return false;
  }
  uint64_t p = sizeof kLinkNewFrame;
  const uint8_t linkBase = e->inR14 ? 0x4E : 0x4F;  // mov 0x18(%r14|%r15),%rcx
  // Each step told by its first three bytes (every step has them), then
  // its length in the bytes left.
  for (;;) {
    const uint8_t* s = at + p;
    const uint64_t room = left - p;
    if (room >= sizeof kCalleeAddress && std::memcmp(s, kCalleeAddress, 4) == 0) break;
    if (room < 3) return false;
    uint64_t bytes = 0;
    int64_t store = -1;
    if (s[0] == 0x48 && s[1] == 0x89) {
      if (s[2] == 0xC1) bytes = 3;  // mov %rax,%rcx
    } else if (s[0] == 0x48 && s[1] == 0x8B) {
      if ((s[2] == 0x49 && room >= 4 && s[3] == 0x18) || s[2] == 0x70 || s[2] == 0x71) {
        bytes = 4;  // mov 0x18(%rcx),%rcx; mov d8(%rax|%rcx),%rsi
      } else if (s[2] == 0xB0 || s[2] == 0xB1) {
        bytes = 7;  // mov d32(%rax|%rcx),%rsi
      }
    } else if (s[0] == 0x48 && (s[1] == 0x83 || s[1] == 0x81) && (s[2] & 0xC7) == 0xC6) {
      // add or sub $imm8 | $imm32,%rsi: an argument computed from a slot of
      // the caller's frame
      const uint8_t digit = (s[2] >> 3) & 7;
      if (digit == 0 || digit == 5) bytes = s[1] == 0x83 ? 4 : 7;
    } else if (s[0] == 0x49 && s[1] == 0x8B) {
      if (s[2] == linkBase && room >= 4 && s[3] == 0x18) {
        if (e->linkLoadCount == sizeof e->linkLoads / sizeof e->linkLoads[0]) return false;
        e->linkLoads[e->linkLoadCount++] = p;
        bytes = 4;
      } else if (s[2] == 0x8D && room >= 7 && s[3] == 0x40 && s[4] == 0x02 && s[5] == 0x00 && s[6] == 0x00) {
        bytes = 7;  // mov 0x240(%r13),%rcx
      }
    } else if (s[0] == 0x49 && s[1] == 0x89) {
      if (s[2] == 0x36) {
        store = 0;  // mov %rsi,(%r14)
        bytes = 3;
      } else if (s[2] == 0x76 && room >= 4) {
        store = static_cast<int8_t>(s[3]);  // mov %rsi,d8(%r14)
        bytes = 4;
      } else if (s[2] == 0xB6 && room >= 7) {
        store = Disp32At(s + 3);  // mov %rsi,d32(%r14)
        bytes = 7;
      }
    }
    if (bytes == 0 || bytes > room) return false;
    p += bytes;
    if (store == -1) continue;
    if (store < 32 || store % 8 != 0 || static_cast<uint64_t>(store) + 8 > s2 - 8) return false;
    e->written |= uint64_t{1} << (store / 8);
  }
  if (std::memcmp(at + p, kCalleeAddress, sizeof kCalleeAddress) != 0) return false;
  p += sizeof kCalleeAddress + 4;
  const uint8_t* enter = e->inR14 ? kEnterWithR14 : kEnterCallee;
  if (left - p < sizeof kEnterCallee || std::memcmp(at + p, enter, sizeof kEnterCallee) != 0) return false;
  e->enterAt = p;
  return true;
}
}  // namespace

bool TrimDirectCallEntry(uint8_t* code, uint64_t length, uint64_t size) {
  const uint64_t at = TakeOffset(code, length);
  if (at == 0 || size < 5 || size > 252) return false;
  uint8_t* take = code + at;
  // The checks as the take wrote them, or aimed at the entry's arguments
  // loaded right before its call (LoadArgsBeforeEntry), then the take made
  // for size without its guard.
  int64_t sAt = sizeof kFrameTakeBytes;
  if (!ChecksAimedAt(take, 0)) {
    if (!ChecksAimedAt(take, -static_cast<int32_t>(kArgsStubBytes))) return false;
    sAt -= kArgsStubBytes;
  }
  if (std::memcmp(take + kTakeSizeAt, kSizedTakeHead, sizeof kSizedTakeHead) != 0) return false;
  // D from the lea of the entry's return address (16 bytes before the end
  // of what WriteSizedTake makes), then the take compared with the one
  // made for size and D, from kTakeSizeAt on (all that is made).
  const uint64_t leaAt = kTakeSizeAt + TakeMadeFor(size, sAt, 0).bytes - 16;
  int32_t toD = 0;
  std::memcpy(&toD, take + leaAt, 4);
  const int64_t d = static_cast<int64_t>(leaAt + 4) + toD;
  uint8_t made[sizeof kFrameTakeBytes];
  const uint64_t bytes = WriteMadeTake(made, size, d, sAt);
  if (std::memcmp(made + kTakeSizeAt, take + kTakeSizeAt, bytes) != 0 || d < 0 ||
      at + static_cast<uint64_t>(d) >= length) {
    return false;
  }
  const uint64_t s2 = TakenBytes(size);
  uint8_t* run = take + d;
  DirectEntry e;
  if (!ReadDirectEntry(run, length - at - static_cast<uint64_t>(d), s2, &e)) return false;
  // The words are left out only where that saves a store.
  uint64_t written = e.written;
  if (written != 0 && PutClearStoresAround(nullptr, nullptr, s2, written) >= (s2 + 15) / 16) written = 0;
  if (!e.inR14) {
    std::memcpy(run, kLinkInR14, sizeof kLinkInR14);
    for (uint64_t i = 0; i < e.linkLoadCount; ++i) run[e.linkLoads[i] + 2] = 0x4E;  // mov 0x18(%r14),%rcx
    std::memcpy(run + e.enterAt, kEnterWithR14, sizeof kEnterWithR14);
  }
  uint8_t stub[kArgsStubBytes];
  const bool entryArgs = sAt != static_cast<int64_t>(sizeof kFrameTakeBytes);
  if (entryArgs) std::memcpy(stub, take + sAt, sizeof stub);
  (void)WriteMadeTake(take, size, d, sAt, written, d + static_cast<int64_t>(kEntryWayNop));
  if (entryArgs) std::memcpy(take + sAt, stub, sizeof stub);
  return true;
}

namespace {
// The direct call's tail as the call compiler makes it, from the code
// base's load to the callee's entry: mov 0x288(%r13),%rax; add $off,%rax,
// [mov %r15,%r14,] mov 0x1f8(%r13),%r15, then the call as
// ScriptCallWhereUnaligned makes it (its and $-16,%rsp in the 8-bit or,
// where the frame is linked in r14 alone, the 32-bit form).
constexpr uint8_t kCodeBaseLoad[] = {0x49, 0x8B, 0x85, 0x88, 0x02, 0x00, 0x00, 0x48, 0x05};
constexpr uint8_t kR15IntoR14[] = {0x4D, 0x89, 0xFE};
constexpr uint8_t kConstBaseLoad[] = {0x4D, 0x8B, 0xBD, 0xF8, 0x01, 0x00, 0x00};
constexpr uint8_t kCallWhereUnaligned8[] = {0x40, 0xF6, 0xC4, 0x0F, 0x74, 0x10, 0x55, 0x48, 0x89, 0xE5, 0x48, 0x83,
                                            0xE4, 0xF0, 0xFF, 0xD0, 0x48, 0x89, 0xEC, 0x5D, 0xEB, 0x02, 0xFF, 0xD0};
constexpr uint8_t kCallWhereUnaligned32[] = {0x40, 0xF6, 0xC4, 0x0F, 0x74, 0x13, 0x55, 0x48, 0x89,
                                             0xE5, 0x48, 0x81, 0xE4, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF,
                                             0xD0, 0x48, 0x89, 0xEC, 0x5D, 0xEB, 0x02, 0xFF, 0xD0};
static_assert(sizeof kCallWhereUnaligned8 == kScriptCallWhereUnalignedBytes && kCtxCodeBase == 0x288);
constexpr uint64_t kCodeBaseAddBytes = sizeof kCodeBaseLoad + 4;
}  // namespace

bool CallCalleeDirectly(uint8_t* code, uint64_t length, uint64_t site, uint64_t callee) {
  if (site < sizeof kCodeBaseLoad || site + 4 > length || callee > 0x7FFFFFFFu) return false;
  uint8_t* at = code + site - sizeof kCodeBaseLoad;
  if (std::memcmp(at, kCodeBaseLoad, sizeof kCodeBaseLoad) != 0 || Disp32At(code + site) != static_cast<int64_t>(callee)) return false;
  uint64_t p = kCodeBaseAddBytes;
  const uint64_t left = length - (site - sizeof kCodeBaseLoad);
  const bool moveFrame = left >= p + sizeof kR15IntoR14 && std::memcmp(at + p, kR15IntoR14, sizeof kR15IntoR14) == 0;
  if (moveFrame) p += sizeof kR15IntoR14;
  if (left < p + sizeof kConstBaseLoad || std::memcmp(at + p, kConstBaseLoad, sizeof kConstBaseLoad) != 0) {
    return false;
  }
  p += sizeof kConstBaseLoad;
  uint64_t callBytes = 0;
  if (left >= p + sizeof kCallWhereUnaligned8 &&
      std::memcmp(at + p, kCallWhereUnaligned8, sizeof kCallWhereUnaligned8) == 0) {
    callBytes = sizeof kCallWhereUnaligned8;
  } else if (left >= p + sizeof kCallWhereUnaligned32 &&
             std::memcmp(at + p, kCallWhereUnaligned32, sizeof kCallWhereUnaligned32) == 0) {
    callBytes = sizeof kCallWhereUnaligned32;
  } else {
    return false;
  }
  const uint64_t whole = p + callBytes;
  // The same run without the code base: the moves, the alignment test, the
  // aligning call and, past a filler neither way runs, the bare call, both
  // through call rel32 and returning where the bare call returned.
  uint8_t run[sizeof kCodeBaseLoad + 4 + sizeof kR15IntoR14 + sizeof kConstBaseLoad + sizeof kCallWhereUnaligned32];
  uint64_t n = 0;
  if (moveFrame) Put(run, &n, {0x4D, 0x89, 0xFE});                    // mov %r15,%r14
  Put(run, &n, {0x4D, 0x8B, 0xBD, 0xF8, 0x01, 0x00, 0x00});          // mov 0x1f8(%r13),%r15
  Put(run, &n, {0x40, 0xF6, 0xC4, 0x0F});                            // test $15,%spl
  const uint64_t jzAt = n;
  Put(run, &n, {0x74, 0x00});                                        // jz A
  Put(run, &n, {0x55, 0x48, 0x89, 0xE5, 0x48, 0x83, 0xE4, 0xF0});   // push %rbp; mov %rsp,%rbp; and $-16,%rsp
  const auto callAt = [&](uint64_t from) {
    run[n++] = 0xE8;  // call callee
    PutDisp32(run, &n, static_cast<int32_t>(static_cast<int64_t>(callee) -
                                            static_cast<int64_t>(site - sizeof kCodeBaseLoad + from + 5)));
  };
  callAt(n);
  Put(run, &n, {0x48, 0x89, 0xEC, 0x5D});  // mov %rbp,%rsp; pop %rbp
  const uint64_t jmpAt = n;
  Put(run, &n, {0xEB, 0x00});  // jmp past A
  const uint64_t a = whole - 5;
  while (n < a) run[n++] = 0xCC;
  callAt(n);
  run[jzAt + 1] = static_cast<uint8_t>(a - (jzAt + 2));
  run[jmpAt + 1] = static_cast<uint8_t>(whole - (jmpAt + 2));
  std::memcpy(at, run, whole);
  return true;
}

namespace {
// The first bytes of the take WriteSizedTake makes with its guard.
constexpr uint8_t kGuardedTake[] = {0x48, 0x81, 0xFE};
}  // namespace

bool GuardedFrameTake(uint8_t* take, uint64_t length, uint64_t size) {
  constexpr uint8_t kNoteIndex[] = {0x49, 0x89, 0x94, 0x24, 0x30, 0x08, 0x00, 0x00};  // mov %rdx,0x830(%r12)
  if (length >= sizeof kNoteIndex && std::memcmp(take, kNoteIndex, sizeof kNoteIndex) == 0) {
    take += sizeof kNoteIndex;
    length -= sizeof kNoteIndex;
  }
  if (length < sizeof kFrameTakeBytes + kEntryCallBytes || !EntryCallAt(take + sizeof kFrameTakeBytes) ||
      std::memcmp(take, kFrameTakeBytes, kTakeSizeAt) != 0) {
    return false;
  }
  const bool asWritten = std::memcmp(take, kFrameTakeBytes, kFrameTakeReturnAt) == 0;
  const bool guarded = std::memcmp(take + kTakeSizeAt, kGuardedTake, sizeof kGuardedTake) == 0;
  if (asWritten) {
    // Landed before the entry's call, as the call compiler leaves it.
    int32_t toD = 0;
    std::memcpy(&toD, take + kFrameTakeReturnAt, 4);
    if (toD != static_cast<int32_t>(9 + kEntryCallBytes)) return false;
  } else if (!guarded) {
    return false;
  }
  if (size < 5 || size > 252) {
    // No size is known: the take as written, for whatever size rsi holds.
    if (guarded) {
      std::memcpy(take, kFrameTakeBytes, sizeof kFrameTakeBytes);
      LandFrameTakeInline(take + sizeof kFrameTakeBytes, kEntryCallBytes);
    }
    return false;
  }
  WriteSizedTake(take, size, static_cast<int64_t>(sizeof kFrameTakeBytes + kEntryCallBytes), true);
  return true;
}

namespace {
// The give-back of a frame whose size the call knows (FixFrameGiveBackSize):
// the checks of kFrameGiveBackBytes up to the owner's (kGiveBackTopAt
// bytes), then sub $s2,8(%rdi) and jmp D, int3 up to the entry's call. The
// frame on top is the one the pair's take made: the take's in-line way and
// its entry both round the size the same way into its trailer, the frames
// the callee took are given back before it returns (a caught fault lowers
// the top to the try's), so the top goes down by that size, as the
// trailer's read would have taken it down.
constexpr uint64_t kGiveBackTopAt = 25;
constexpr uint8_t kSizedGiveBackTop[] = {0x48, 0x81, 0x6F, 0x08};  // sub $imm32,8(%rdi)
constexpr uint64_t kSizedGiveBackJumpAt = kGiveBackTopAt + sizeof kSizedGiveBackTop + 4;
static_assert(kFrameGiveBackBytes[kGiveBackTopAt] == 0x48 && kFrameGiveBackBytes[kGiveBackTopAt - 2] == 0x75);

// The give-back as FrameGiveBackInline wrote it and landed before the
// entry's call (kEntryCallBytes on).
bool GiveBackAsWritten(const uint8_t* give) {
  return std::memcmp(give, kFrameGiveBackBytes, sizeof kFrameGiveBackBytes - 1) == 0 &&
         give[sizeof kFrameGiveBackBytes - 1] == kEntryCallBytes;
}

// The give-back FixFrameGiveBackSize made for a size.
bool GiveBackMadeForSize(const uint8_t* give) {
  return std::memcmp(give, kFrameGiveBackBytes, kGiveBackTopAt) == 0 &&
         std::memcmp(give + kGiveBackTopAt, kSizedGiveBackTop, sizeof kSizedGiveBackTop) == 0 &&
         give[kSizedGiveBackJumpAt] == 0xEB &&
         give[kSizedGiveBackJumpAt + 1] == sizeof kFrameGiveBackBytes + kEntryCallBytes - (kSizedGiveBackJumpAt + 2);
}
}  // namespace

bool FixFrameGiveBackSize(uint8_t* give, uint64_t length, uint64_t size) {
  if (length < sizeof kFrameGiveBackBytes + kEntryCallBytes || !EntryCallAt(give + sizeof kFrameGiveBackBytes)) {
    return false;
  }
  const bool made = GiveBackMadeForSize(give);
  if (!made && !GiveBackAsWritten(give)) return false;
  if (size < 5 || size > 252) {
    if (made) {
      (void)FrameGiveBackInline(give);
      LandFrameGiveBackInline(give + sizeof kFrameGiveBackBytes, kEntryCallBytes);
    }
    return false;
  }
  const uint64_t s2 = TakenBytes(size);
  uint64_t n = kGiveBackTopAt;
  Put(give, &n, {0x48, 0x81, 0x6F, 0x08});  // sub $s2,8(%rdi) (the new top)
  PutDisp32(give, &n, static_cast<int32_t>(s2));
  give[n++] = 0xEB;  // jmp D
  give[n] = static_cast<uint8_t>(sizeof kFrameGiveBackBytes + kEntryCallBytes - (n + 1));
  ++n;
  while (n < sizeof kFrameGiveBackBytes) give[n++] = 0xCC;
  return true;
}

namespace {
// The machine stack's frame pair: sub $s16,%rsp and add $s16,%rsp first.
constexpr uint8_t kStackTake[] = {0x48, 0x81, 0xEC};
constexpr uint8_t kStackGiveBack[] = {0x48, 0x81, 0xC4};

enum class PairForm { None, Block, Stack };

// The take as FrameTakeInline wrote it and landed before the entry's call,
// or as FixFrameTakeSize made it for a size: the stack block's; as
// WriteStackTake made it: the machine stack's.
PairForm TakeForm(const uint8_t* take) {
  if (!EntryCallAt(take + sizeof kFrameTakeBytes)) return PairForm::None;
  if (std::memcmp(take, kStackTake, sizeof kStackTake) == 0) return PairForm::Stack;
  if (std::memcmp(take, kFrameTakeBytes, kFrameTakeReturnAt) == 0) {
    int32_t toD = 0;
    std::memcpy(&toD, take + kFrameTakeReturnAt, 4);
    return toD == static_cast<int32_t>(9 + kEntryCallBytes) ? PairForm::Block : PairForm::None;
  }
  return SizedTakeAt(take) && std::memcmp(take, kFrameTakeBytes, kTakeSizeAt) == 0 ? PairForm::Block : PairForm::None;
}

// The load of the stack block's record (mov 0x248(%r13),%rdi) that the
// call compiler puts right before the give-back, and the size's load
// (mov $size,%rsi) whose immediate ends where the take's code starts.
constexpr uint8_t kLoadBlockRecord[] = {0x49, 0x8B, 0xBD, 0x48, 0x02, 0x00, 0x00};
constexpr uint8_t kSizeLoad[] = {0x48, 0xBE};
// Over the size, the index and the block's record, to the take (they are
// the entry's arguments, which the machine stack's take does not read, and
// every path to the take's end leaves them unknown).
constexpr uint8_t kOverEntryArgs[] = {0xEB, 0x19};
constexpr uint64_t kEntryArgsBytes = 27;  // mov $size,%rsi; mov $index,%rdx; mov 0x248(%r13),%rdi

// The machine stack's give-back with its release moved into the bytes of
// the record's load before it (that load is the entry's argument): the
// give-back is the jump past the entry's call alone.
bool ReleaseBeforeGiveBack(const uint8_t* give) {
  int32_t toD = 0;
  std::memcpy(&toD, give + 1, 4);
  return std::memcmp(give - sizeof kLoadBlockRecord, kStackGiveBack, sizeof kStackGiveBack) == 0 &&
         give[0] == 0xE9 && toD == static_cast<int32_t>(sizeof kFrameGiveBackBytes + kEntryCallBytes - 5);
}

PairForm GiveBackForm(const uint8_t* give) {
  if (!EntryCallAt(give + sizeof kFrameGiveBackBytes)) return PairForm::None;
  if (std::memcmp(give, kStackGiveBack, sizeof kStackGiveBack) == 0) return PairForm::Stack;
  if (ReleaseBeforeGiveBack(give)) return PairForm::Stack;
  return GiveBackAsWritten(give) || GiveBackMadeForSize(give) ? PairForm::Block : PairForm::None;
}

// s16 bytes below the stack pointer become the frame (rax), cleared, and
// the take jumps past the entry's call; the bytes left over become int3.
void WriteStackTake(uint8_t* take, uint64_t s16) {
  uint64_t n = 0;
  Put(take, &n, {0x48, 0x81, 0xEC});  // sub $s16,%rsp
  PutDisp32(take, &n, static_cast<int32_t>(s16));
  Put(take, &n, {0x48, 0x89, 0xE0,    // mov %rsp,%rax (the frame)
                 0x0F, 0x57, 0xC0});  // xorps %xmm0,%xmm0
  PutClearStores(take, &n, s16);
  take[n++] = 0xE9;  // jmp D
  PutDisp32(take, &n, static_cast<int32_t>(sizeof kFrameTakeBytes + kEntryCallBytes - (n + 4)));
  while (n < sizeof kFrameTakeBytes) take[n++] = 0xCC;
}

// The frame's s16 bytes handed back and a jump past the entry's call (the
// answer is not read, as with the stack block's give-back).
// With release, the add takes the place of the record's load right before
// the give-back, which only the entry reads.
void WriteStackGiveBack(uint8_t* give, uint64_t s16, bool release) {
  uint64_t n = 0;
  if (release) {
    uint64_t before = 0;
    Put(give - sizeof kLoadBlockRecord, &before, {0x48, 0x81, 0xC4});  // add $s16,%rsp
    PutDisp32(give - sizeof kLoadBlockRecord, &before, static_cast<int32_t>(s16));
  } else {
    Put(give, &n, {0x48, 0x81, 0xC4});  // add $s16,%rsp
    PutDisp32(give, &n, static_cast<int32_t>(s16));
  }
  give[n++] = 0xE9;                   // jmp D
  PutDisp32(give, &n, static_cast<int32_t>(sizeof kFrameGiveBackBytes + kEntryCallBytes - (n + 4)));
  while (n < sizeof kFrameGiveBackBytes) give[n++] = 0xCC;
}
}  // namespace

bool MachineStackFrame(uint8_t* code, uint64_t length, uint64_t giveBackAt, uint64_t size, bool leaf) {
  const uint64_t at = TakeOffset(code, length);
  if (at == 0 || giveBackAt < at + sizeof kFrameTakeBytes + kEntryCallBytes ||
      giveBackAt + sizeof kFrameGiveBackBytes + kEntryCallBytes > length) {
    return false;
  }
  LoadArgsInSetUp(code, at);
  uint8_t* take = code + at;
  uint8_t* give = code + giveBackAt;
  const PairForm form = TakeForm(take);
  if (form == PairForm::None || GiveBackForm(give) != form) return false;
  // The entry's arguments, loaded before the take and the give-back, are
  // passed over where the index is not noted (the note reads rdx).
  const bool noNote = at == kEntryArgsBytes - 10;  // code - 10: the size's load
  const bool over = noNote && std::memcmp(code - 10, kOverEntryArgs, sizeof kOverEntryArgs) == 0;
  const bool loaded = noNote && std::memcmp(code - 10, kSizeLoad, sizeof kSizeLoad) == 0;
  const bool release = ReleaseBeforeGiveBack(give);
  const bool record = std::memcmp(give - sizeof kLoadBlockRecord, kLoadBlockRecord, sizeof kLoadBlockRecord) == 0;
  if (leaf && size >= 5 && size <= 252) {
    const uint64_t s16 = (size + 15) & ~uint64_t{15};  // the stack pointer keeps its alignment
    WriteStackTake(take, s16);
    if (loaded) std::memcpy(code - 10, kOverEntryArgs, sizeof kOverEntryArgs);
    WriteStackGiveBack(give, s16, release || record);
    return true;
  }
  if (form == PairForm::Stack) {
    (void)FrameTakeInline(take, false);
    LandFrameTakeInline(take + sizeof kFrameTakeBytes, kEntryCallBytes);
    if (over) std::memcpy(code - 10, kSizeLoad, sizeof kSizeLoad);
    if (release) std::memcpy(give - sizeof kLoadBlockRecord, kLoadBlockRecord, sizeof kLoadBlockRecord);
    (void)FrameGiveBackInline(give);
    LandFrameGiveBackInline(give + sizeof kFrameGiveBackBytes, kEntryCallBytes);
  }
  return false;
}

uint64_t SizePlaceholder(uint8_t* out) {
  return PutBytes(out, {0x48, 0xB8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});  // mov rax, -1
}

uint64_t SizePlaceholderRsi(uint8_t* out) {
  return PutBytes(out, {0x48, 0xBE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});  // mov rsi, -1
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

// An object reference assigned into a plain object slot of the frame, in
// AT&T order, entered with rax the address of the right side's word and
// ahead of the call of ExecEqObjFast (C, the end of this sequence), which
// it skips (jmp to the end of that call, the patched rel32) when it could
// finish the assignment itself: the right word a body and the function
// table's moves word 0 (no count trace, no owner path), the same reference
// already in the slot (nothing changes), or, while script code runs on
// this thread alone (the block's one-thread word; its busy count brackets
// the rest, as for the one-thread cells, and the end of the state waits it
// out), the right body its entry's own in the current executive's table,
// counted, not owned and at one or more, and the slot empty, or naming the
// same object, or holding a body whose entry counts two or more and is not
// owned. Then the two counts change by a plain decrement and increment,
// the old one first, as the call would change them with compare-and-swap;
// nothing is released here (a last reference takes the call, whose release
// runs any destructor where it runs now). Every other case (U) takes back
// the busy count and calls. rax is 0 at the end either way, as after the
// call. Clobbers rcx, rdx, rsi, rdi, r8 to r11, as the call may.
namespace {
constexpr uint8_t kObjectIntoSlotBytes[] = {
    0x48, 0x8B, 0x30,                                      // mov (%rax),%rsi
    0x49, 0x83, 0xBC, 0x24, 0x38, 0x09, 0x00, 0x00, 0x00,  // cmpq $0x0,0x938(%r12)
    0x0F, 0x85, 0x24, 0x01, 0x00, 0x00,                    // jne C
    0x48, 0x81, 0xFE, 0x00, 0x00, 0x01, 0x00,              // cmp $0x10000,%rsi
    0x0F, 0x82, 0x17, 0x01, 0x00, 0x00,                    // jb C
    0x48, 0x89, 0xF1,                                      // mov %rsi,%rcx
    0x48, 0xC1, 0xE9, 0x2F,                                // shr $0x2f,%rcx
    0x0F, 0x85, 0x0A, 0x01, 0x00, 0x00,                    // jne C
    0x49, 0x8B, 0xBE, 0x44, 0x33, 0x22, 0x11,              // mov slot(%r14),%rdi
    0x48, 0x39, 0xFE,                                      // cmp %rdi,%rsi
    0x0F, 0x84, 0xEC, 0x00, 0x00, 0x00,                    // je D
    0x49, 0x8B, 0x95, 0xF0, 0x02, 0x00, 0x00,              // mov 0x2f0(%r13),%rdx
    0x48, 0xFF, 0x82, 0xB0, 0x02, 0x00, 0x00,              // incq 0x2b0(%rdx)
    0x48, 0x83, 0xBA, 0xA8, 0x02, 0x00, 0x00, 0x00,        // cmpq $0x0,0x2a8(%rdx)
    0x0F, 0x84, 0xD7, 0x00, 0x00, 0x00,                    // je U
    0x4C, 0x8B, 0x02,                                      // mov (%rdx),%r8
    0x4D, 0x85, 0xC0,                                      // test %r8,%r8
    0x0F, 0x84, 0xCB, 0x00, 0x00, 0x00,                    // je U
    0x4D, 0x8B, 0x48, 0x20,                                // mov 0x20(%r8),%r9
    0x4D, 0x85, 0xC9,                                      // test %r9,%r9
    0x0F, 0x84, 0xBE, 0x00, 0x00, 0x00,                    // je U
    0x48, 0x8B, 0x0E,                                      // mov (%rsi),%rcx
    0x48, 0x81, 0xF9, 0x10, 0x27, 0x00, 0x00,              // cmp $0x2710,%rcx
    0x0F, 0x82, 0xAE, 0x00, 0x00, 0x00,                    // jb U
    0x49, 0x3B, 0x88, 0x90, 0x08, 0x00, 0x00,              // cmp 0x890(%r8),%rcx
    0x0F, 0x87, 0xA1, 0x00, 0x00, 0x00,                    // ja U
    0x48, 0x8D, 0x0C, 0x89,                                // lea (%rcx,%rcx,4),%rcx
    0x4D, 0x8D, 0x54, 0xC9, 0xD8,                          // lea -0x28(%r9,%rcx,8),%r10
    0x49, 0x83, 0x7A, 0x20, 0x00,                          // cmpq $0x0,0x20(%r10)
    0x0F, 0x85, 0x8D, 0x00, 0x00, 0x00,                    // jne U
    0x49, 0x83, 0x7A, 0x08, 0x00,                          // cmpq $0x0,0x8(%r10)
    0x0F, 0x84, 0x82, 0x00, 0x00, 0x00,                    // je U
    0x49, 0x3B, 0x72, 0x10,                                // cmp 0x10(%r10),%rsi
    0x75, 0x7C,                                            // jne U
    0x4D, 0x8B, 0x1A,                                      // mov (%r10),%r11
    0x4D, 0x85, 0xDB,                                      // test %r11,%r11
    0x78, 0x74,                                            // js U
    0x49, 0xC1, 0xE3, 0x04,                                // shl $0x4,%r11
    0x74, 0x6E,                                            // je U
    0x48, 0x85, 0xFF,                                      // test %rdi,%rdi
    0x74, 0x51,                                            // je N
    0x48, 0x81, 0xFF, 0x00, 0x00, 0x01, 0x00,              // cmp $0x10000,%rdi
    0x72, 0x60,                                            // jb U
    0x48, 0x89, 0xF9,                                      // mov %rdi,%rcx
    0x48, 0xC1, 0xE9, 0x2F,                                // shr $0x2f,%rcx
    0x75, 0x57,                                            // jne U
    0x48, 0x8B, 0x0F,                                      // mov (%rdi),%rcx
    0x48, 0x3B, 0x0E,                                      // cmp (%rsi),%rcx
    0x74, 0x3A,                                            // je W
    0x48, 0x81, 0xF9, 0x10, 0x27, 0x00, 0x00,              // cmp $0x2710,%rcx
    0x72, 0x46,                                            // jb U
    0x49, 0x3B, 0x88, 0x90, 0x08, 0x00, 0x00,              // cmp 0x890(%r8),%rcx
    0x77, 0x3D,                                            // ja U
    0x48, 0x8D, 0x0C, 0x89,                                // lea (%rcx,%rcx,4),%rcx
    0x4D, 0x8D, 0x5C, 0xC9, 0xD8,                          // lea -0x28(%r9,%rcx,8),%r11
    0x49, 0x83, 0x7B, 0x20, 0x00,                          // cmpq $0x0,0x20(%r11)
    0x75, 0x2D,                                            // jne U
    0x49, 0x8B, 0x0B,                                      // mov (%r11),%rcx
    0x48, 0x85, 0xC9,                                      // test %rcx,%rcx
    0x78, 0x25,                                            // js U
    0x48, 0xC1, 0xE1, 0x04,                                // shl $0x4,%rcx
    0x48, 0x83, 0xF9, 0x10,                                // cmp $0x10,%rcx
    0x76, 0x1B,                                            // jbe U
    0x49, 0xFF, 0x0B,                                      // decq (%r11)
    0x49, 0xFF, 0x02,                                      // N: incq (%r10)
    0x49, 0x89, 0xB6, 0x44, 0x33, 0x22, 0x11,              // W: mov %rsi,slot(%r14)
    0x48, 0xFF, 0x8A, 0xB0, 0x02, 0x00, 0x00,              // decq 0x2b0(%rdx)
    0x31, 0xC0,                                            // D: xor %eax,%eax
    0xE9, 0x00, 0x00, 0x00, 0x00,                          // jmp past the call
    0x48, 0xFF, 0x8A, 0xB0, 0x02, 0x00, 0x00,              // U: decq 0x2b0(%rdx)
};
static_assert(sizeof(kObjectIntoSlotBytes) == 0x136);
constexpr uint64_t kObjectIntoSlotLoadAt = 0x2F;   // disp32 of the slot's load
constexpr uint64_t kObjectIntoSlotStoreAt = 0x11D;  // and of its store
constexpr uint64_t kObjectIntoSlotPastAt = 0x12B;   // rel32 of the jmp past the call
static_assert(kEftMovesCall == 0x938 && kCtxExecTable == 0x2f0 && kBlockCurrentExec == 0 && kBlockAloneOn == 0x2a8 &&
              kBlockAloneBusy == 0x2b0 && kExecObjTable == 0x20 && kExecObjCount == 0x890);
static_assert(kFirstCountedObject == 0x2710 && kPlausibleAddressMin == 0x10000 && sizeof(ObjEntry) == 40 &&
              offsetof(ObjEntry, Class) == 8 && offsetof(ObjEntry, Body) == 16 && offsetof(ObjEntry, ThreadOwned) == 32);
}  // namespace

uint64_t ObjectIntoFrameSlot(uint8_t* out, int32_t slot, uint64_t* pastAt) {
  std::memcpy(out, kObjectIntoSlotBytes, sizeof(kObjectIntoSlotBytes));
  StoreLe32(out + kObjectIntoSlotLoadAt, static_cast<uint32_t>(slot));
  StoreLe32(out + kObjectIntoSlotStoreAt, static_cast<uint32_t>(slot));
  *pastAt = kObjectIntoSlotPastAt;
  return sizeof(kObjectIntoSlotBytes);
}

uint64_t AddResultImm32(uint8_t* out, uint32_t imm) {
  uint64_t n = PutBytes(out, {0x48, 0x05});  // add rax, imm32
  PutDisp32(out, &n, static_cast<int32_t>(imm));
  return n;
}

uint64_t StoreObjectTable(uint8_t* out) { return PutBytes(out, {0x48, 0x89, 0x48, 0x08}); }  // mov [rax+8], rcx

uint64_t PartEntry(uint8_t* out, uint64_t offset) {
  uint64_t n = PutBytes(out, {0x49, 0x81, 0x6E, 0x10});  // sub qword [r14 + 16], imm32
  PutDisp32(out, &n, static_cast<int32_t>(offset));
  return n;
}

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

uint64_t ScriptCallWhereUnaligned(uint8_t* out) {
  uint64_t n = PutBytes(out, {0x40, 0xF6, 0xC4, 0x0F,  // test spl, 15
                              0x74, 0x10});            // jz A (the bare call)
  n += ScriptCall(out + n);
  n += PutBytes(out + n, {0xEB, 0x02,   // jmp past A
                          0xFF, 0xD0});  // A: call rax
  return n;
}
static_assert(kScriptCallWhereUnalignedBytes == 4 + 2 + 14 + 2 + 2);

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

uint64_t LoadXmmFromStack(uint8_t* out, uint64_t f) {
  return PutBytes(out, {0xF2, 0x0F, 0x10, static_cast<uint8_t>(0x04 + 8 * f), 0x24});  // movsd xmm f, [rsp]
}

uint64_t StoreXmm0Result(uint8_t* out) {
  return PutBytes(out, {0xF2, 0x41, 0x0F, 0x11, 0x45, 0x18});  // movsd [r13 + 24], xmm0
}

uint64_t LoadVirtualMethod(uint8_t* out, uint32_t slotOffset) {
  uint64_t n = PutBytes(out, {0x48, 0x8B, 0x44, 0x24, 0xF0,  // mov rax, [rsp - 16]
                              0x48, 0x8B, 0x40, 0x08,        // mov rax, [rax + 8]
                              0x48, 0x8B, 0x80});            // mov rax, [rax + disp32]
  PutDisp32(out, &n, static_cast<int32_t>(slotOffset));
  return n;
}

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

uint64_t CompareCodeOffset(TYantCompiler* c, uint64_t* n, int64_t known) {
  callseq::Seq q(c, n);
  const uint64_t site = q.CodeOffset() + 3;
  q.Fixed([known](uint8_t* out) {
    uint64_t m = PutBytes(out, {0x49, 0x81, 0xFB});  // cmp r11, imm32
    PutDisp32(out, &m, static_cast<int32_t>(known));
    return m;
  });
  return site;
}

// The argument area of a native call reserved (sub rsp, imm32).
void ReserveArgArea(uint8_t* buffer, uint64_t* pending, uint64_t size) {
  *pending += ReserveArgs(buffer + *pending, static_cast<uint32_t>(size));
}

uint64_t FrameSizeValue(uint8_t* out, uint64_t* site) {
  uint64_t n = PutBytes(out, {0x48, 0xC7, 0xC0, 0, 0, 0, 0});  // mov rax, imm32 (the frame size)
  *site = 3;
  return n + ResultStore(out + n);
}

uint64_t FrameAddressValue(uint8_t* out, uint64_t* site) {
  uint64_t n = PutBytes(out, {0x48, 0xC7, 0xC0, 0, 0, 0, 0,  // mov rax, imm32 (the frame size)
                              0x48, 0x01, 0xE8,              // add rax, rbp
                              0x48, 0x83, 0xC0, 0x18});      // add rax, 0x18
  *site = 3;
  return n + ResultStore(out + n);
}

uint64_t ReturnAddressValue(uint8_t* out, uint64_t levels) {
  uint64_t n = PutBytes(out, {0x48, 0x89, 0xE8});                               // mov rax, rbp
  for (uint64_t i = 0; i < levels; ++i) n += PutBytes(out + n, {0x48, 0x8B, 0x00});  // mov rax, [rax]
  n += PutBytes(out + n, {0x48, 0x8B, 0x40, 0x08});                             // mov rax, [rax + 8]
  return n + ResultStore(out + n);
}

uint64_t LineValue(uint8_t* out, uint64_t line) {
  uint64_t n = PutBytes(out, {0x48, 0xC7, 0xC0});  // mov rax, imm32
  for (int i = 0; i < 4; ++i) out[n++] = static_cast<uint8_t>(line >> (8 * i));
  return n + ResultStore(out + n);
}

// Calls, prologues and frames of the calls and functions rooms.

uint64_t StructCopyToFrame(uint8_t* out, uint64_t temp, uint64_t copy, uint64_t size) {
  uint64_t n = 0;
  Put(out, &n, {0x48, 0x8B, 0xB5});  // mov rsi, [rbp + temp]
  PutDisp32(out, &n, static_cast<int32_t>(temp));
  Put(out, &n, {0x48, 0x8D, 0xBD});  // lea rdi, [rbp + copy]
  PutDisp32(out, &n, static_cast<int32_t>(copy));
  Put(out, &n, {0xB9});  // mov ecx, size
  PutDisp32(out, &n, static_cast<int32_t>(size));
  Put(out, &n, {0xF3, 0xA4});        // rep movsb
  Put(out, &n, {0x48, 0x8D, 0x85});  // lea rax, [rbp + copy]
  PutDisp32(out, &n, static_cast<int32_t>(copy));
  Put(out, &n, {0x48, 0x89, 0x85});  // mov [rbp + temp], rax
  PutDisp32(out, &n, static_cast<int32_t>(temp));
  return n;
}

uint64_t CopyStructIntoSlots(uint8_t* out, uint64_t temp, uint64_t offset, uint64_t size) {
  uint64_t n = 0;
  Put(out, &n, {0x48, 0x8B, 0xB5});  // mov rsi, [rbp + temp]
  PutDisp32(out, &n, static_cast<int32_t>(temp));
  Put(out, &n, {0x48, 0x8D, 0xBC, 0x24});  // lea rdi, [rsp + offset]
  PutDisp32(out, &n, static_cast<int32_t>(offset));
  Put(out, &n, {0xB9});  // mov ecx, size
  PutDisp32(out, &n, static_cast<int32_t>(size));
  Put(out, &n, {0xF3, 0xA4});  // rep movsb
  return n;
}

uint64_t StoreResultAreaArg(uint8_t* out, uint64_t temp) {
  uint64_t n = 0;
  Put(out, &n, {0x48, 0x8D, 0x85});  // lea rax, [rbp + temp]
  PutDisp32(out, &n, static_cast<int32_t>(temp));
  Put(out, &n, {0x48, 0x89, 0x04, 0x24});  // mov [rsp], rax
  return n;
}

uint64_t KeepVarArgsArea(uint8_t* out, int32_t offset) {
  uint64_t n = 0;
  Put(out, &n, {0x49, 0x89, 0xA5});  // mov [r13 + offset], rsp
  PutDisp32(out, &n, offset);
  return n;
}

uint64_t LoadFrameCallTarget(uint8_t* out, int64_t offset) { return LoadFrameWord(out, static_cast<int32_t>(offset)); }

uint64_t StoreRegPairResult(uint8_t* out, uint64_t offset, uint64_t size) {
  return EmitStoreRetPairX86(out, static_cast<int32_t>(offset), size);
}

uint64_t ResultPlusOne(uint8_t* out) { return PutBytes(out, {0xFF, 0xC0}); }   // inc eax
uint64_t ResultMinusOne(uint8_t* out) { return PutBytes(out, {0xFF, 0xC8}); }  // dec eax

uint64_t LoadArgDword(uint8_t* out) { return PutBytes(out, {0x8B, 0x30}); }      // mov esi, [rax]
uint64_t CopyBytesForward(uint8_t* out) { return PutBytes(out, {0xF3, 0xA4}); }  // rep movsb

// Operators, operands, expressions and statements.

// The allocator's call of new (the n bytes at the instruction buffer are
// its arguments, in the module already where it writes them itself): by
// its symbol, lea rax, [rip + 0] with the call fixup on its field and call
// rax; else through the code base, mov rax, [r13 + code base]; add rax,
// imm32 (the callee's code offset at r->Site) and call rax.
void AllocatorCall(TYantCompiler* c, uint64_t* n, CallRecord* r, FuncRecord* callee, bool bySymbol) {
  if (bySymbol) {
    *n += LeaRipPlaceholder(c->InstrBuf + *n);
    (void)EmitCodeHere(c, c->InstrBuf, *n);
    c->CodePos += *n;
    *n = 0;
    AddCallFixup(c, callee, c->CodePos - 4);
    (void)EmitRequest(c, n, {.op = OpCall, .operands = 1, .reg1 = AsmReg::Rax});
    r->Site = -1;
    return;
  }
  (void)EmitRequest(c, n, {.op = OpMov, .operands = 2, .reg1 = AsmReg::Rax, .reg2 = AsmReg::R13, .mem2 = 1,
                           .imm2 = kCtxCodeBase});
  r->Site = static_cast<int64_t>(c->CodePos + *n + kAddResultImmAt);
  *n += AddResultImm32(c->InstrBuf + *n, 0x00FFFFFFu);  // the callee's code offset
  (void)EmitRequest(c, n, {.op = OpCall, .operands = 1, .reg1 = AsmReg::Rax});
}

// The creation routine of the executive into rax: by its symbol (r), the
// code base plus the routine's offset (its field at r->Site); else the
// service of the table in rbx.
void CreationRoutineLoad(TYantCompiler* c, uint64_t* n, CallRecord* r, int64_t service) {
  if (r != nullptr) {
    (void)EmitRequest(c, n, {.op = OpMov, .operands = 2, .reg1 = AsmReg::Rax, .reg2 = AsmReg::R13, .mem2 = 1,
                             .imm2 = kCtxCodeBase});
    r->Site = static_cast<int64_t>(c->CodePos + *n + kAddResultImmAt);
    *n += AddResultImm32(c->InstrBuf + *n, 0);  // the routine's offset
    return;
  }
  (void)EmitRequest(c, n, {.op = OpMov, .operands = 2, .reg1 = AsmReg::Rax, .reg2 = AsmReg::Rbx, .mem2 = 1,
                           .imm2 = service});
}

// The four argument registers into the call area, and the call of rax.
void CreationRoutineCall(TYantCompiler* c, uint64_t* n, CallRecord*, bool spill) {
  if (spill) {
    *n += SpillArgRegs(c->InstrBuf + *n);
    return;
  }
  (void)EmitRequest(c, n, {.op = OpCall, .operands = 1, .reg1 = AsmReg::Rax});
}

}  // namespace zav::gen_x64
