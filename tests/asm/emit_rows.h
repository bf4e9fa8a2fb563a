// Code-generator requests through AsmEmit with their expected bytes and the
// instruction each stands for. The text is Intel syntax for llvm-mc; a text
// that begins with "=" is compared with llvm-mc's disassembly of the bytes
// directly (relative jumps, and encodings whose operand order llvm-mc
// prints otherwise).
#pragma once

#include <cstdint>

#include "asm/asm.h"

namespace zav_test {

// Register numbers of a request.
enum : int64_t {
  RAX = 1, RCX, RDX, RBX, RSP, RBP, RSI, RDI,
  R8 = 21, R9, R10, R11, R12, R13, R14, R15,
};

struct Req {
  int64_t op;
  int64_t n;
  int64_t m1, r1, i1;       // operand 1: memory flag, register, value
  int64_t m2, r2, x2, i2;   // operand 2: memory flag, register, index, value
  int64_t ptrSz;            // explicit size (bWP 1) or 0
  int64_t b32Op;
  int64_t szB;              // the shift count size of the generators
  const char* hex;
  const char* text;
  int64_t x1 = 0;           // index of a memory operand 1
  int64_t repLock = 0;
};

// Fills the request fields of the object as a code generator does.
inline void FillRequest(zav::TAsmBinZAV* a, const Req& r) {
  a->numOper = r.n;
  a->mem1 = r.m1;
  a->reg1 = r.r1;
  a->r1b = r.x1;
  a->imm1 = r.i1;
  a->mem2 = r.m2;
  a->reg2 = r.r2;
  a->r2b = r.x2;
  a->imm2 = r.i2;
  if (r.ptrSz != 0) {
    a->bWP = 1;
    a->PtrSz = static_cast<uint8_t>(r.ptrSz);
  }
  a->b32Op = r.b32Op;
  a->szB = r.szB;
  a->repLock = r.repLock;
}

// clang-format off
inline const Req kEmitRows[] = {
  // mov and lea: loads, stores, the 64-bit immediate, the bases that break encoders
  {1, 2, 0, RAX, 0,     0, 0, 0, 5,       0, 0, 0, "48 B8 05 00 00 00 00 00 00 00", "movabs rax, 5"},
  {1, 2, 0, R9, 0,      0, 0, 0, 0x1122334455667788, 0, 0, 0, "49 B9 88 77 66 55 44 33 22 11", "movabs r9, 0x1122334455667788"},
  {1, 2, 0, RAX, 0,     0, RCX, 0, 0,     0, 0, 0, "48 89 C8", "mov rax, rcx"},
  {1, 2, 0, R8, 0,      0, R15, 0, 0,     0, 0, 0, "4D 89 F8", "mov r8, r15"},
  {1, 2, 0, RBX, 0,     1, R13, 0, 504,   0, 0, 0, "49 8B 9D F8 01 00 00", "mov rbx, qword ptr [r13 + 504]"},
  {1, 2, 0, RAX, 0,     1, RBP, 0, 16,    0, 0, 0, "48 8B 45 10", "mov rax, qword ptr [rbp + 16]"},
  {1, 2, 1, RBP, 16,    0, RAX, 0, 0,     0, 0, 0, "48 89 45 10", "mov qword ptr [rbp + 16], rax"},
  {1, 2, 0, RAX, 0,     1, RSP, 0, 0,     0, 0, 0, "48 8B 04 24", "mov rax, qword ptr [rsp]"},
  {1, 2, 0, RAX, 0,     1, R12, 0, 0,     0, 0, 0, "49 8B 04 24", "mov rax, qword ptr [r12]"},
  {1, 2, 0, RAX, 0,     1, R12, 0, 8,     0, 0, 0, "49 8B 44 24 08", "mov rax, qword ptr [r12 + 8]"},
  {1, 2, 0, RAX, 0,     1, RSP, 0, 200,   0, 0, 0, "48 8B 84 24 C8 00 00 00", "mov rax, qword ptr [rsp + 200]"},
  {1, 2, 0, RAX, 0,     1, RBP, 0, 0,     0, 0, 0, "48 8B 45 00", "mov rax, qword ptr [rbp]"},
  {1, 2, 0, RAX, 0,     1, R13, 0, 0,     0, 0, 0, "49 8B 45 00", "mov rax, qword ptr [r13]"},
  {1, 2, 0, RAX, 0,     1, RBP, 0, -8,    0, 0, 0, "48 8B 85 F8 FF FF FF", "mov rax, qword ptr [rbp - 8]"},
  {1, 2, 0, RAX, 0,     1, RBP, 0, 127,   0, 0, 0, "48 8B 45 7F", "mov rax, qword ptr [rbp + 127]"},
  {1, 2, 0, RAX, 0,     1, RBP, 0, 128,   0, 0, 0, "48 8B 85 80 00 00 00", "mov rax, qword ptr [rbp + 128]"},
  {1, 2, 1, R12, 8,     0, RCX, 0, 0,     0, 0, 0, "49 89 4C 24 08", "mov qword ptr [r12 + 8], rcx"},
  {1, 2, 1, R12, 0,     0, R11, 0, 0,     0, 0, 0, "4D 89 1C 24", "mov qword ptr [r12], r11"},
  {1, 2, 0, R9, 0,      1, RAX, R10, 0,   0, 0, 0, "4E 8B 0C 10", "mov r9, qword ptr [rax + r10]"},
  {1, 2, 0, RAX, 0,     1, RBX, RCX, 0,   0, 0, 0, "48 8B 04 0B", "mov rax, qword ptr [rbx + rcx]"},
  {1, 2, 0, RAX, 0,     1, RBX, RCX, 8,   0, 0, 0, "48 8B 44 0B 08", "mov rax, qword ptr [rbx + rcx + 8]"},
  {1, 2, 0, RAX, 0,     1, RBP, RCX, 0,   0, 0, 0, "48 8B 44 0D 00", "mov rax, qword ptr [rbp + rcx]"},
  {1, 2, 0, RAX, 0,     1, R13, R14, 512, 0, 0, 0, "4B 8B 84 35 00 02 00 00", "mov rax, qword ptr [r13 + r14 + 512]"},
  {1, 2, 0, RAX, 0,     1, RAX, R12, 0,   0, 0, 0, "4A 8B 04 20", "mov rax, qword ptr [rax + r12]"},
  {1, 2, 0, RAX, 0,     1, RSP, RCX, 16,  0, 0, 0, "48 8B 44 0C 10", "mov rax, qword ptr [rsp + rcx + 16]"},
  {1, 2, 1, RSP, 0,     0, RDX, 0, 0,     0, 0, 0, "48 89 14 0C", "mov qword ptr [rsp + rcx], rdx", RCX},
  {16, 2, 0, RAX, 0,    1, RSP, R10, 0,   0, 0, 0, "4A 8D 04 14", "lea rax, [rsp + r10]"},
  {1, 2, 1, RAX, 0,     0, 0, 0, 0,       32, 0, 0, "48 C7 00 00 00 00 00", "mov qword ptr [rax], 0"},
  {1, 2, 1, R13, 24,    0, 0, 0, 7,       32, 0, 0, "49 C7 45 18 07 00 00 00", "mov qword ptr [r13 + 24], 7"},
  {1, 2, 1, RAX, 0,     0, RCX, 0, 0,     8, 0, 0, "88 08", "mov byte ptr [rax], cl"},
  {1, 2, 1, RAX, 0,     0, RCX, 0, 0,     16, 0, 0, "66 89 08", "mov word ptr [rax], cx"},
  {1, 2, 1, RAX, 0,     0, 0, 0, 0x1234,  16, 0, 0, "66 C7 00 34 12", "mov word ptr [rax], 0x1234"},
  {1, 2, 1, RAX, 0,     0, 0, 0, 65,      8, 0, 0, "C6 00 41", "mov byte ptr [rax], 65"},
  {1, 2, 1, R12, 1,     0, 0, 0, 0,       8, 0, 0, "49 C6 44 24 01 00", "mov byte ptr [r12 + 1], 0"},
  {1, 2, 0, RAX, 0,     1, 0, 0, 0x40,    0, 0, 0, "48 8B 05 40 00 00 00", "mov rax, qword ptr [rip + 0x40]"},
  {16, 2, 0, RCX, 0,    1, RBP, 0, 16,    0, 0, 0, "48 8D 4D 10", "lea rcx, [rbp + 16]"},
  {16, 2, 0, RAX, 0,    1, 0, 0, 0,       0, 0, 0, "48 8D 05 00 00 00 00", "lea rax, [rip]"},
  {16, 2, 0, RAX, 0,    1, R12, 0, 8,     0, 0, 0, "49 8D 44 24 08", "lea rax, [r12 + 8]"},
  {16, 2, 0, RAX, 0,    1, RBX, R9, 16,   0, 0, 0, "4A 8D 44 0B 10", "lea rax, [rbx + r9 + 16]"},
  // 32-bit and 16-bit operations on r8-r15: REX.R/REX.B, never REX.W
  {1, 2, 0, RAX, 0,     1, RBX, 0, 8,     0, 1, 0, "8B 43 08", "mov eax, dword ptr [rbx + 8]"},
  {1, 2, 0, R9, 0,      0, 0, 0, 5,       0, 1, 0, "41 B9 05 00 00 00", "mov r9d, 5"},
  {1, 2, 0, RAX, 0,     0, R10, 0, 0,     0, 1, 0, "44 89 D0", "mov eax, r10d"},
  {5, 2, 0, R10, 0,     0, R11, 0, 0,     0, 1, 0, "45 01 DA", "add r10d, r11d"},
  {5, 2, 0, R10, 0,     0, 0, 0, 100,     0, 1, 0, "41 81 C2 64 00 00 00", "add r10d, 100"},
  {1, 2, 0, RAX, 0,     1, R12, R13, 4,   0, 1, 0, "43 8B 44 2C 04", "mov eax, dword ptr [r12 + r13 + 4]"},
  {1, 2, 1, R12, 0,     0, 0, 0, 7,       16, 0, 0, "66 41 C7 04 24 07 00", "mov word ptr [r12], 7"},
  {1, 2, 0, R8, 0,      0, RCX, 0, 0,     16, 0, 0, "66 41 89 C8", "mov r8w, cx"},
  {19, 2, 0, R14, 0,    0, 0, 0, 3,       16, 0, 0, "66 41 81 FE 03 00", "cmp r14w, 3"},
  // arithmetic and logic: immediates in 32 bits (the forms patched later)
  {5, 2, 0, RAX, 0,     0, 0, 0, 5,       0, 0, 0, "48 05 05 00 00 00", "add rax, 5"},
  {5, 2, 0, RAX, 0,     0, 0, 0, 0xFFFFFF, 0, 0, 0, "48 05 FF FF FF 00", "add rax, 0xffffff"},
  {5, 2, 0, RCX, 0,     0, 0, 0, 5,       0, 0, 0, "48 81 C1 05 00 00 00", "add rcx, 5"},
  {6, 2, 0, RSP, 0,     0, 0, 0, 8,       0, 0, 0, "48 81 EC 08 00 00 00", "sub rsp, 8"},
  {5, 2, 0, RSP, 0,     0, 0, 0, 8,       0, 0, 0, "48 81 C4 08 00 00 00", "add rsp, 8"},
  {5, 2, 0, R9, 0,      0, 0, 0, 5,       0, 0, 0, "49 81 C1 05 00 00 00", "add r9, 5"},
  {5, 2, 0, RCX, 0,     0, 0, 0, 200,     0, 0, 0, "48 81 C1 C8 00 00 00", "add rcx, 200"},
  {6, 2, 0, RAX, 0,     0, RCX, 0, 0,     0, 0, 0, "48 29 C8", "sub rax, rcx"},
  {6, 2, 0, RAX, 0,     1, RBP, 0, 24,    0, 0, 0, "48 2B 45 18", "sub rax, qword ptr [rbp + 24]"},
  {19, 2, 0, RAX, 0,    0, RCX, 0, 0,     0, 0, 0, "48 39 C8", "cmp rax, rcx"},
  {19, 2, 1, R15, 0,    0, 0, 0, 0,       32, 0, 0, "49 81 3F 00 00 00 00", "cmp qword ptr [r15], 0"},
  {19, 2, 1, RAX, 0,    0, 0, 0, 0x41,    8, 0, 0, "80 38 41", "cmp byte ptr [rax], 0x41"},
  {19, 2, 0, RBX, 0,    0, 0, 0, 0,       0, 0, 0, "48 81 FB 00 00 00 00", "cmp rbx, 0"},
  {2, 2, 0, RAX, 0,     0, RAX, 0, 0,     0, 0, 0, "48 31 C0", "xor rax, rax"},
  {3, 2, 0, RCX, 0,     0, 0, 0, 0xFF,    0, 0, 0, "48 81 E1 FF 00 00 00", "and rcx, 0xff"},
  {20, 2, 0, RAX, 0,    0, RDX, 0, 0,     0, 0, 0, "48 09 D0", "or rax, rdx"},
  {21, 2, 0, RAX, 0,    0, RAX, 0, 0,     0, 0, 0, "48 85 C0", "test rax, rax"},
  {21, 2, 0, RAX, 0,    0, 0, 0, 1,       0, 0, 0, "48 A9 01 00 00 00", "test rax, 1"},
  {8, 2, 0, RAX, 0,     0, RCX, 0, 0,     0, 0, 0, "48 0F AF C1", "imul rax, rcx"},
  {8, 2, 0, R10, 0,     1, RBP, 0, 16,    0, 0, 0, "4C 0F AF 55 10", "imul r10, qword ptr [rbp + 16]"},
  {9, 1, 0, RCX, 0,     0, 0, 0, 0,       0, 0, 0, "48 F7 F9", "idiv rcx"},
  {7, 1, 0, R8, 0,      0, 0, 0, 0,       0, 0, 0, "49 F7 F0", "div r8"},
  {27, 1, 0, RCX, 0,    0, 0, 0, 0,       0, 0, 0, "48 F7 E1", "mul rcx"},
  {4, 1, 0, RAX, 0,     0, 0, 0, 0,       0, 0, 0, "48 F7 D8", "neg rax"},
  {36, 1, 0, R11, 0,    0, 0, 0, 0,       0, 0, 0, "49 F7 D3", "not r11"},
  {33, 1, 1, RAX, 0,    0, 0, 0, 0,       0, 0, 0, "48 FF 00", "inc qword ptr [rax]"},
  {32, 1, 0, RCX, 0,    0, 0, 0, 0,       0, 0, 0, "48 FF C9", "dec rcx"},
  {33, 1, 1, R12, 16,   0, 0, 0, 0,       0, 0, 0, "49 FF 44 24 10", "inc qword ptr [r12 + 16]"},
  // shifts: the count is cl or an 8-bit immediate (szB 8)
  {10, 2, 0, RAX, 0,    0, RCX, 0, 0,     0, 0, 8, "48 D3 E0", "shl rax, cl"},
  {10, 2, 0, RAX, 0,    0, 0, 0, 5,       32, 0, 8, "48 C1 E0 05", "shl rax, 5"},
  {13, 2, 0, RDX, 0,    0, 0, 0, 1,       32, 0, 8, "48 D1 FA", "sar rdx, 1"},
  {11, 2, 0, R11, 0,    0, 0, 0, 3,       32, 0, 8, "49 C1 EB 03", "shr r11, 3"},
  {12, 2, 0, RSI, 0,    0, RCX, 0, 0,     0, 0, 8, "48 D3 E6", "sal rsi, cl"},
  {10, 2, 1, RAX, 0,    0, 0, 0, 5,       32, 0, 8, "48 C1 20 05", "shl qword ptr [rax], 5"},
  {10, 2, 0, RAX, 0,    0, 0, 0, 5,       64, 0, 8, "48 C1 E0 05", "shl rax, 5"},
  {13, 2, 1, RAX, 0,    0, 0, 0, 3,       64, 0, 8, "48 C1 38 03", "sar qword ptr [rax], 3"},
  {10, 2, 1, RAX, 0,    0, 0, 0, 3,       64, 0, 0, "48 C1 20 03", "shl qword ptr [rax], 3"},
  {11, 2, 0, R14, 0,    0, 0, 0, -2,      32, 1, 8, "41 C1 EE FE", "shr r14d, -2"},
  {12, 2, 0, R9, 0,     0, 0, 0, 63,      64, 0, 8, "49 C1 E1 3F", "sal r9, 63"},
  {11, 2, 0, RCX, 0,    0, RCX, 0, 0,     64, 0, 8, "48 D3 E9", "shr rcx, cl"},
  // stack and calls
  {17, 1, 0, RAX, 0,    0, 0, 0, 0,       0, 0, 0, "50", "push rax"},
  {17, 1, 0, R9, 0,     0, 0, 0, 0,       0, 0, 0, "41 51", "push r9"},
  {17, 1, 0, 0, 0x12345678, 0, 0, 0, 0,   0, 0, 0, "68 78 56 34 12", "push 0x12345678"},
  {17, 1, 1, RBP, 16,   0, 0, 0, 0,       0, 0, 0, "FF 75 10", "push qword ptr [rbp + 16]"},
  {17, 1, 1, R12, 0,    0, 0, 0, 0,       0, 0, 0, "41 FF 34 24", "push qword ptr [r12]"},
  {18, 1, 0, RBP, 0,    0, 0, 0, 0,       0, 0, 0, "5D", "pop rbp"},
  {18, 1, 0, R12, 0,    0, 0, 0, 0,       0, 0, 0, "41 5C", "pop r12"},
  {15, 1, 0, RAX, 0,    0, 0, 0, 0,       0, 0, 0, "48 FF D0", "call rax"},
  {15, 1, 0, R11, 0,    0, 0, 0, 0,       0, 0, 0, "49 FF D3", "call r11"},
  {15, 1, 1, RAX, 8,    0, 0, 0, 0,       0, 0, 0, "48 FF 50 08", "call qword ptr [rax + 8]"},
  // the remaining table operations
  {14, 0, 0, 0, 0,      0, 0, 0, 0,       0, 0, 0, "99", "cdq"},
  {25, 0, 0, 0, 0,      0, 0, 0, 0,       0, 0, 0, "A4", "movsb"},
  {26, 0, 0, 0, 0,      0, 0, 0, 0,       0, 0, 0, "A5", "movsd"},
  {30, 0, 0, 0, 0,      0, 0, 0, 0,       0, 0, 0, "F3 AB", "rep stosd", 0, 1},
  {31, 2, 0, RCX, 0,    1, RCX, 0, 0,     8, 0, 0, "0F B6 09", "movzx ecx, byte ptr [rcx]"},
  {31, 2, 0, RCX, 0,    1, RCX, 0, 0,     16, 0, 0, "0F B7 09", "movzx ecx, word ptr [rcx]"},
  {31, 2, 0, R11, 0,    1, RAX, 0, 0,     8, 0, 0, "4C 0F B6 18", "movzx r11, byte ptr [rax]"},
  {22, 1, 1, RAX, 0,    0, 0, 0, 0,       64, 0, 0, "DD 00", "fld qword ptr [rax]"},
  {22, 1, 1, RAX, 0,    0, 0, 0, 0,       32, 0, 0, "D9 00", "fld dword ptr [rax]"},
  {34, 1, 1, RAX, 0,    0, 0, 0, 0,       64, 0, 0, "DD 18", "fstp qword ptr [rax]"},
  {37, 1, 1, RAX, 0,    0, 0, 0, 0,       64, 0, 0, "DC 00", "fadd qword ptr [rax]"},
  {38, 1, 1, R15, 0,    0, 0, 0, 0,       64, 0, 0, "41 DC 0F", "fmul qword ptr [r15]"},
  {39, 1, 1, R15, 0,    0, 0, 0, 0,       64, 0, 0, "41 DC 37", "fdiv qword ptr [r15]"},
  {35, 1, 1, R15, 0,    0, 0, 0, 0,       64, 0, 0, "41 DC 27", "fsub qword ptr [r15]"},
  {23, 1, 1, RAX, 0,    0, 0, 0, 0,       64, 0, 0, "DC 18", "fcomp qword ptr [rax]"},
  {40, 0, 0, 0, 0,      0, 0, 0, 0,       0, 0, 0, "DA E9", "fucompp"},
  {24, 1, 0, RAX, 0,    0, 0, 0, 0,       0, 0, 0, "DF E0", "fnstsw ax"},
  // the fixed operations
  {41, 1, 0, 0, 0x100,  0, 0, 0, 0,       0, 0, 0, "E9 00 01 00 00", "=jmp 256"},
  {41, 1, 0, R11, 0,    0, 0, 0, 0,       0, 0, 0, "41 FF E3", "jmp r11"},
  {41, 1, 1, RAX, 0,    0, 0, 0, 0,       0, 0, 0, "FF 20", "jmp qword ptr [rax]"},
  {41, 1, 1, RSP, 0,    0, 0, 0, 0,       0, 0, 0, "FF 24 24", "jmp qword ptr [rsp]"},
  {41, 1, 1, R13, 0,    0, 0, 0, 0,       0, 0, 0, "41 FF 65 00", "jmp qword ptr [r13]"},
  {41, 1, 1, RAX, 8,    0, 0, 0, 0,       0, 0, 0, "FF 60 08", "jmp qword ptr [rax + 8]"},
  {42, 0, 0, 0, 0,      0, 0, 0, 0,       0, 0, 0, "C3", "ret"},
  {43, 0, 0, 0, 0,      0, 0, 0, 0,       0, 0, 0, "90", "nop"},
  {68, 1, 0, 0, 3,      0, 0, 0, 0,       0, 0, 0, "CD 03", "=int 3"},
  {45, 1, 0, 0, -6,     0, 0, 0, 0,       0, 0, 0, "0F 84 FA FF FF FF", "=je -6"},
  {46, 1, 0, 0, 0x20,   0, 0, 0, 0,       0, 0, 0, "0F 85 20 00 00 00", "=jne 32"},
  {54, 1, 0, 0, 0,      0, 0, 0, 0,       0, 0, 0, "0F 86 00 00 00 00", "=jbe 0"},
  {44, 2, 0, RAX, 0,    0, RCX, 0, 0,     32, 0, 0, "48 63 C1", "movsxd rax, ecx"},
  {44, 2, 0, RAX, 0,    1, RCX, 0, 0,     8, 0, 0, "48 0F BE 01", "movsx rax, byte ptr [rcx]"},
  {44, 2, 0, R9, 0,     0, R10, 0, 0,     16, 0, 0, "4D 0F BF CA", "movsx r9, r10w"},
  {44, 2, 0, RAX, 0,    1, RSP, 0, 8,     32, 0, 0, "48 63 44 24 08", "movsxd rax, dword ptr [rsp + 8]"},
  {55, 2, 0, RAX, 0,    0, RCX, 0, 0,     0, 0, 0, "48 87 C8", "=xchg rcx, rax"},
  {55, 2, 0, R9, 0,     0, RDX, 0, 0,     0, 0, 0, "49 87 D1", "=xchg rdx, r9"},
  {55, 2, 0, RAX, 0,    1, RCX, 0, 8,     0, 0, 0, "48 87 41 08", "xchg rax, qword ptr [rcx + 8]"},
  {55, 2, 1, R12, 0,    0, RDX, 0, 0,     0, 0, 0, "49 87 14 24", "xchg qword ptr [r12], rdx"},
  {56, 2, 0, RAX, 0,    0, RCX, 0, 0,     0, 0, 0, "48 0F 44 C1", "cmove rax, rcx"},
  {58, 2, 0, R9, 0,     1, RBP, 0, 8,     0, 0, 0, "4C 0F 4C 4D 08", "cmovl r9, qword ptr [rbp + 8]"},
  {59, 2, 0, RAX, 0,    0, R12, 0, 0,     0, 0, 0, "49 0F 4D C4", "cmovge rax, r12"},
  {60, 2, 0, RAX, 0,    1, RAX, 0, 0,     0, 0, 0, "F2 0F 10 00", "movsd xmm0, qword ptr [rax]"},
  {60, 2, 1, RCX, 0,    1, RAX, 0, 8,     0, 0, 0, "F2 0F 11 48 08", "movsd qword ptr [rax + 8], xmm1"},
  {60, 2, 1, RAX, 8,    0, R9, 0, 0,      0, 0, 0, "F2 44 0F 11 48 08", "movsd qword ptr [rax + 8], xmm9"},
  {60, 2, 0, RAX, 0,    1, RSP, RCX, 0,   0, 0, 0, "F2 0F 10 04 0C", "movsd xmm0, qword ptr [rsp + rcx]"},
  {60, 2, 0, RAX, 0,    0, RDX, 0, 0,     0, 0, 0, "F2 0F 10 C2", "movsd xmm0, xmm2"},
  {61, 2, 0, RAX, 0,    0, RCX, 0, 0,     0, 0, 0, "F2 0F 58 C1", "addsd xmm0, xmm1"},
  {62, 2, 0, RAX, 0,    1, RBP, 0, 0,     0, 0, 0, "F2 0F 5C 45 00", "subsd xmm0, qword ptr [rbp]"},
  {63, 2, 0, RDX, 0,    1, RSP, 0, 16,    0, 0, 0, "F2 0F 59 54 24 10", "mulsd xmm2, qword ptr [rsp + 16]"},
  {64, 2, 0, R8, 0,     1, R12, 0, 8,     0, 0, 0, "F2 45 0F 5E 44 24 08", "divsd xmm8, qword ptr [r12 + 8]"},
  {65, 2, 0, RAX, 0,    0, RCX, 0, 0,     0, 0, 0, "66 0F 2E C1", "ucomisd xmm0, xmm1"},
  {66, 2, 0, RCX, 0,    0, RAX, 0, 0,     0, 0, 0, "F2 48 0F 2A C8", "cvtsi2sd xmm1, rax"},
  {66, 2, 0, RAX, 0,    0, R9, 0, 0,      0, 0, 0, "F2 49 0F 2A C1", "cvtsi2sd xmm0, r9"},
  {67, 2, 0, RAX, 0,    0, RAX, 0, 0,     0, 0, 0, "F2 48 0F 2C C0", "cvttsd2si rax, xmm0"},
  {60, 2, 0, RAX, 0,    1, RAX, 0, 128,   0, 0, 0, "F2 0F 10 80 80 00 00 00", "movsd xmm0, qword ptr [rax + 128]"},
  {60, 2, 0, RAX, 0,    1, RAX, 0, -8,    0, 0, 0, "F2 0F 10 80 F8 FF FF FF", "movsd xmm0, qword ptr [rax - 8]"},
  {60, 2, 0, RAX, 0,    1, RAX, RCX, 0,   0, 0, 0, "F2 0F 10 04 08", "movsd xmm0, qword ptr [rax + rcx]"},
  {60, 2, 0, RAX, 0,    1, RAX, R9, 0,    0, 0, 0, "F2 42 0F 10 04 08", "movsd xmm0, qword ptr [rax + r9]"},
  {60, 2, 0, RAX, 0,    1, 0, 0, 0x40,    0, 0, 0, "F2 0F 10 05 40 00 00 00", "movsd xmm0, qword ptr [rip + 0x40]"},
  {60, 2, 0, RAX, 0,    1, R13, 0, 0,     0, 0, 0, "F2 41 0F 10 45 00", "movsd xmm0, qword ptr [r13]"},
  {65, 2, 0, R8, 0,     0, RAX, 0, 0,     0, 0, 0, "66 44 0F 2E C0", "ucomisd xmm8, xmm0"},
  {67, 2, 0, R15, 0,    0, RCX, 0, 0,     0, 0, 0, "F2 4C 0F 2C F9", "cvttsd2si r15, xmm1"},
  {57, 2, 0, RAX, 0,    0, R10, 0, 0,     0, 0, 0, "49 0F 45 C2", "cmovne rax, r10"},
  {44, 2, 0, RAX, 0,    1, RSP, 0, 0,     32, 0, 0, "48 63 04 24", "movsxd rax, dword ptr [rsp]"},
  {41, 1, 1, R12, 0,    0, 0, 0, 0,       0, 0, 0, "41 FF 24 24", "jmp qword ptr [r12]"},
  {41, 1, 1, RBP, 0,    0, 0, 0, 0,       0, 0, 0, "FF 65 00", "jmp qword ptr [rbp]"},
  // byte size: registers 5 to 8 are spl, bpl, sil and dil, which need a REX
  // prefix (0x40 when no other bit is set); without one they would be ah to bh
  {1, 2, 0, RAX, 0,     0, RSI, 0, 0,     8, 0, 0, "40 88 F0", "mov al, sil"},
  {1, 2, 0, RSI, 0,     0, RAX, 0, 0,     8, 0, 0, "40 88 C6", "mov sil, al"},
  {1, 2, 0, RSP, 0,     0, RBP, 0, 0,     8, 0, 0, "40 88 EC", "mov spl, bpl"},
  {1, 2, 0, RBX, 0,     0, RDX, 0, 0,     8, 0, 0, "88 D3", "mov bl, dl"},
  {1, 2, 0, RDI, 0,     0, R8, 0, 0,      8, 0, 0, "4C 88 C7", "mov dil, r8b"},
  {1, 2, 0, R12, 0,     0, RAX, 0, 0,     8, 0, 0, "49 88 C4", "mov r12b, al"},
  {1, 2, 0, RAX, 0,     0, R15, 0, 0,     8, 0, 0, "4C 88 F8", "mov al, r15b"},
  {1, 2, 0, RDI, 0,     0, 0, 0, 7,       8, 0, 0, "40 B7 07", "mov dil, 7"},
  {1, 2, 1, RAX, 0,     0, RSI, 0, 0,     8, 0, 0, "40 88 30", "mov byte ptr [rax], sil"},
  {1, 2, 0, RBP, 0,     1, RBX, 0, 0,     8, 0, 0, "40 8A 2B", "mov bpl, byte ptr [rbx]"},
  {5, 2, 0, RSP, 0,     0, 0, 0, 1,       8, 0, 0, "40 80 C4 01", "add spl, 1"},
  {5, 2, 0, RSI, 0,     1, R12, 0, 8,     8, 0, 0, "49 02 74 24 08", "add sil, byte ptr [r12 + 8]"},
  {19, 2, 1, R13, 0,    0, RDI, 0, 0,     8, 0, 0, "49 38 7D 00", "cmp byte ptr [r13], dil"},
  {21, 2, 0, RDI, 0,    0, RDI, 0, 0,     8, 0, 0, "40 84 FF", "test dil, dil"},
  {2, 2, 0, RCX, 0,     0, RBP, 0, 0,     8, 0, 0, "40 30 E9", "xor cl, bpl"},
  {4, 1, 0, RSI, 0,     0, 0, 0, 0,       8, 0, 0, "40 F6 DE", "neg sil"},
  {33, 1, 0, RBP, 0,    0, 0, 0, 0,       8, 0, 0, "40 FE C5", "inc bpl"},
  {10, 2, 0, RSP, 0,    0, RCX, 0, 0,     8, 0, 8, "40 D2 E4", "shl spl, cl"},
  {13, 2, 0, RDI, 0,    0, 0, 0, 3,       8, 0, 8, "40 C0 FF 03", "sar dil, 3"},
  {31, 2, 0, RAX, 0,    0, RSI, 0, 0,     8, 0, 0, "40 0F B6 C6", "movzx eax, sil"},
  {31, 2, 0, R9, 0,     0, RDI, 0, 0,     8, 0, 0, "4C 0F B6 CF", "movzx r9, dil"},
  {31, 2, 0, RAX, 0,    0, RSI, 0, 0,     16, 0, 0, "0F B7 C6", "movzx eax, si"},
  {44, 2, 0, RAX, 0,    0, RSI, 0, 0,     8, 0, 0, "48 0F BE C6", "movsx rax, sil"},
  // 64-bit operations sign-extend their 4-byte immediates: the values at the
  // edges of -2^31 .. 2^31-1 (wider ones are refused, kEmitRefusals)
  {5, 2, 0, RAX, 0,     0, 0, 0, 0x7FFFFFFF, 0, 0, 0, "48 05 FF FF FF 7F", "add rax, 0x7fffffff"},
  {6, 2, 0, RCX, 0,     0, 0, 0, -0x80000000LL, 0, 0, 0, "48 81 E9 00 00 00 80", "sub rcx, -0x80000000"},
  {3, 2, 0, R9, 0,      0, 0, 0, -1,      0, 0, 0, "49 81 E1 FF FF FF FF", "and r9, -1"},
  {1, 2, 1, RAX, 0,     0, 0, 0, -1,      32, 0, 0, "48 C7 00 FF FF FF FF", "mov qword ptr [rax], -1"},
  {19, 2, 1, R15, 8,    0, 0, 0, 0x7FFFFFFF, 64, 0, 0, "49 81 7F 08 FF FF FF 7F", "cmp qword ptr [r15 + 8], 0x7fffffff"},
  {17, 1, 0, 0, -0x80000000LL, 0, 0, 0, 0, 0, 0, 0, "68 00 00 00 80", "push -0x80000000"},
  // a 32-bit operation takes the whole unsigned range, a register load all 64 bits
  {3, 2, 0, RCX, 0,     0, 0, 0, 0xFFFFFFFF, 0, 1, 0, "81 E1 FF FF FF FF", "=and ecx, 4294967295"},
  {1, 2, 0, RAX, 0,     0, 0, 0, 0xFFFFFFFF, 0, 0, 0, "48 B8 FF FF FF FF 00 00 00 00", "movabs rax, 0xffffffff"},
  // memory without a size word takes the size of its immediate: a 16-bit
  // one is a 16-bit operation (0x66 and no REX.W beside it)
  {1, 2, 1, R12, 8,     0, 0, 0, 256,     0, 0, 0, "66 41 C7 44 24 08 00 01", "mov word ptr [r12 + 8], 256"},
  {5, 2, 1, RAX, 0,     0, 0, 0, 0x1234,  0, 0, 0, "66 81 00 34 12", "add word ptr [rax], 0x1234"},
};

// Requests that no encoding expresses: a 64-bit operation with an immediate
// outside -2^31 .. 2^31-1, which the processor would sign-extend into
// another value. The text is what llvm-mc refuses as well.
inline const Req kEmitRefusals[] = {
  {3, 2, 0, RCX, 0,     0, 0, 0, 0xFFFFFFFF, 0, 0, 0, "", "and rcx, 0xffffffff"},
  {5, 2, 0, RAX, 0,     0, 0, 0, 0x80000000LL, 0, 0, 0, "", "add rax, 0x80000000"},
  {6, 2, 0, RSP, 0,     0, 0, 0, -0x80000001LL, 0, 0, 0, "", "sub rsp, -0x80000001"},
  {21, 2, 0, R9, 0,     0, 0, 0, 0x100000000LL, 0, 0, 0, "", "test r9, 0x100000000"},
  {19, 2, 1, R15, 0,    0, 0, 0, 0x80000000LL, 32, 0, 0, "", "cmp qword ptr [r15], 0x80000000"},
  {1, 2, 1, RAX, 0,     0, 0, 0, 0xFFFFFFFF, 64, 0, 0, "", "mov qword ptr [rax], 0xffffffff"},
  {2, 2, 1, R12, 8,     0, 0, 0, INT64_MIN, 32, 0, 0, "", "xor qword ptr [r12 + 8], -0x8000000000000000"},
  {17, 1, 0, 0, 0x80000000LL, 0, 0, 0, 0, 0, 0, 0, "", "push 0x80000000"},
  {17, 1, 0, 0, 0x100000000LL, 0, 0, 0, 0, 0, 0, 0, "", "push 0x100000000"},
  // shift counts beyond their byte
  {13, 2, 0, RBX, 0,    0, 0, 0, 300,     32, 0, 8, "", "sar rbx, 300"},
  {10, 2, 1, RAX, 0,    0, 0, 0, 256,     64, 0, 8, "", "shl qword ptr [rax], 256"},
};
// clang-format on

}  // namespace zav_test
