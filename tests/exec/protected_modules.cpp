#include "tests/exec/protected_modules.h"

#include <gtest/gtest.h>

#include "tests/exec/exec_test_util.h"
#include "tests/exec/image_builder.h"
#include "text/text.h"

using namespace zav;

namespace exec_test {

void (*volatile g_ProtectedNative)() = nullptr;
void (*volatile g_ProtectedMeet)() = nullptr;

namespace {

uint64_t g_math_table[64];

// The functions' code is the host's, with compiled code's registers: the
// function table (r12, x20), the thread context (r13, x21), the frame
// (rbp, x22).
#if defined(__aarch64__)
// Where each function starts: the first five where the x86-64 forms start
// (reports name their offsets), the rest further on, for the A64 forms
// take more room.
constexpr uint64_t kAt[] = {0, 16, 32, 48, 80, 112, 128, 144, 208, 224};
// mov x9, #42; str x9, [x21, #0x18]; ret
Bytes Return42() { return Bytes().Words({0xD2800549, 0xF9000EA9, 0xD65F03C0}); }
// mov x9, #0; str x9, [x9]; ret
Bytes Fault() { return Bytes().Words({0xD2800009, 0xF9000129, 0xD65F03C0}); }
// ldr x9, [x22, #8]; str x9, [x21, #0x18]; ret
Bytes ReturnArg() { return Bytes().Words({0xF94006C9, 0xF9000EA9, 0xD65F03C0}); }
// ldr x9, [x21, #ExecTable]; ldr x9, [x9, #CurTryRecord]; str x9, [x21, #0x18]; ret
Bytes ReturnTryRecord() { return Bytes().Words({0xF9417AA9, 0xF9404929, 0xF9000EA9, 0xD65F03C0}); }
// x16 = &g_ProtectedNative; ldr x16, [x16]; br x16
Bytes JumpNative() {
  return Bytes().A64Move(16, reinterpret_cast<uint64_t>(&g_ProtectedNative)).Words({0xF9400210, 0xD61F0200});
}
// ldr x9, [x22, #word * 8]; str x9, [x21, #0x18]; ret
Bytes ReturnFrameWord(uint8_t word) {
  return Bytes().Words({0xF94002C9 | static_cast<uint32_t>(word) << 10, 0xF9000EA9, 0xD65F03C0});
}
// str x22, [x20, #PreparedFrame]; x16 = &g_ProtectedMeet; blr [x16] (x30
// kept); ldr x9, [x20, #PreparedFrame]; sub x9, x9, x22; str x9, [x21, #0x18]; ret
Bytes Prepare() {
  return Bytes()
      .Words({0xF9038A96, 0xA9BF7BFD})
      .A64Move(16, reinterpret_cast<uint64_t>(&g_ProtectedMeet))
      .Words({0xF9400210, 0xD63F0200, 0xA8C17BFD, 0xF9438A89, 0xCB160129, 0xF9000EA9, 0xD65F03C0});
}
// str x22, [x20, #PreparedFrame]; str x20, [x21, #0x18]; ret
Bytes StoreFrame() { return Bytes().Words({0xF9038A96, 0xF9000EB4, 0xD65F03C0}); }
// ldr x9, [x21, #ExecTable]; str x9, [x21, #0x18]; ret
Bytes ReturnBlock() { return Bytes().Words({0xF9417AA9, 0xF9000EA9, 0xD65F03C0}); }

void PadTo(Bytes& code, size_t size) {
  EXPECT_LE(code.size(), size) << "a function runs into the next one";
  while (code.size() < size) code.Words({0xD4200000});  // brk #0
}
#else
constexpr uint64_t kAt[] = {0, 16, 32, 48, 80, 96, 112, 128, 176, 192};
Bytes Return42() { return Bytes().Raw({0x49, 0xC7, 0x45, 0x18, 0x2A, 0, 0, 0, 0xC3}); }
// xor eax, eax; mov [rax], rax; ret
Bytes Fault() { return Bytes().Raw({0x31, 0xC0, 0x48, 0x89, 0x00, 0xC3}); }
// mov rax, [rbp + 8]; mov [r13 + 0x18], rax; ret
Bytes ReturnArg() { return Bytes().Raw({0x48, 0x8B, 0x45, 0x08, 0x49, 0x89, 0x45, 0x18, 0xC3}); }
// mov rax, [r13 + ExecTable]; mov rax, [rax + CurTryRecord]; mov [r13 + 0x18], rax; ret
Bytes ReturnTryRecord() {
  return Bytes().Raw({0x49, 0x8B, 0x85, 0xF0, 0x02, 0, 0, 0x48, 0x8B, 0x80, 0x90, 0, 0, 0, 0x49, 0x89,
                      0x45, 0x18, 0xC3});
}
// mov rax, &g_ProtectedNative; jmp [rax]
Bytes JumpNative() {
  return Bytes().Raw({0x48, 0xB8}).U64(reinterpret_cast<uint64_t>(&g_ProtectedNative)).Raw({0xFF, 0x20});
}

// mov rax, [rbp + word * 8]; mov [r13 + 0x18], rax; ret
Bytes ReturnFrameWord(uint8_t word) {
  return Bytes().Raw({0x48, 0x8B, 0x45, static_cast<uint8_t>(word * 8), 0x49, 0x89, 0x45, 0x18, 0xC3});
}

// mov [r12 + PreparedFrame], rbp; mov rax, &g_ProtectedMeet; call [rax];
// mov rax, [r12 + PreparedFrame]; sub rax, rbp; mov [r13 + 0x18], rax; ret
Bytes Prepare() {
  return Bytes()
      .Raw({0x49, 0x89, 0xAC, 0x24, 0x10, 0x07, 0, 0, 0x48, 0xB8})
      .U64(reinterpret_cast<uint64_t>(&g_ProtectedMeet))
      .Raw({0xFF, 0x10, 0x49, 0x8B, 0x84, 0x24, 0x10, 0x07, 0, 0, 0x48, 0x29, 0xE8, 0x49, 0x89, 0x45, 0x18, 0xC3});
}
// mov [r12 + PreparedFrame], rbp; mov [r13 + 0x18], r12; ret
Bytes StoreFrame() { return Bytes().Raw({0x49, 0x89, 0xAC, 0x24, 0x10, 0x07, 0, 0, 0x4D, 0x89, 0x65, 0x18, 0xC3}); }
// mov rax, [r13 + ExecTable]; mov [r13 + 0x18], rax; ret
Bytes ReturnBlock() { return Bytes().Raw({0x49, 0x8B, 0x85, 0xF0, 0x02, 0, 0, 0x49, 0x89, 0x45, 0x18, 0xC3}); }

void PadTo(Bytes& code, size_t size) {
  while (code.size() < size) code.U8(0xCC);
}
#endif

}  // namespace

ProtectedModules::ProtectedModules() : exec(NewQuietExec()) {
  exec->InitMathTable(g_math_table);
  ImageBuilder b;
  b.Set(kImageGlobDataSizeAt, 64);
  b.Table(Bytes().U8(0));  // the descriptors lie packed, at odd addresses
  const uint64_t f1 = b.Function(kAt[0], 0, 0, 8);
  const uint64_t f2 = b.Function(kAt[1], 0, 0, 8);
  const uint64_t f3 = b.Function(kAt[2], 32, 8, 8);
  const uint64_t f4 = b.Function(kAt[3], 0, 0, 8);
  const uint64_t f5 = b.Function(kAt[4], 0, 0, 8);
  const uint64_t f6 = b.Function(kAt[5], 0, 0, 8);
  const uint64_t f7 = b.Function(kAt[6], 0, 0, 8);
  const uint64_t f8 = b.Function(kAt[7], 0, 0, 8);
  const uint64_t f9 = b.Function(kAt[8], 0, 0, 8);
  const uint64_t f10 = b.Function(kAt[9], 0, 0, 8);
  b.Directory({{"ret42", f1}, {"fault", f2}, {"arg", f3}, {"seen", f4}, {"native", f5}, {"frameobj", f6},
               {"framelink", f7}, {"prepare", f8}, {"store", f9}, {"block", f10}});
  Bytes code = Return42();
  PadTo(code, kAt[1]);
  code.Append(Fault());
  PadTo(code, kAt[2]);
  code.Append(ReturnArg());
  PadTo(code, kAt[3]);
  code.Append(ReturnTryRecord());
  PadTo(code, kAt[4]);
  code.Append(JumpNative());
  PadTo(code, kAt[5]);
  code.Append(ReturnFrameWord(2));
  PadTo(code, kAt[6]);
  code.Append(ReturnFrameWord(3));
  PadTo(code, kAt[7]);
  code.Append(Prepare());
  PadTo(code, kAt[8]);
  code.Append(StoreFrame());
  PadTo(code, kAt[9]);
  code.Append(ReturnBlock());
  b.Code(code);
  const uint64_t image = b.Build();
  const int64_t quiet = EngineQuietFlag;
  EngineQuietFlag = 1;
  EXPECT_EQ(exec->SetMainModule(image, "prot.zav", 1), 1u);
  EXPECT_EQ(exec->AddModule(image, "second.zav", 1), 1u);
  EngineQuietFlag = quiet;
  // Module 1 gets its table as a run would make it. The tables may be
  // used from other threads than the one that made them.
  ModuleRecord& second = exec->ModuleTable[1];
  second.funcTable = AllocExecFuncTable(exec->GuardedStack);
  second.funcTable->ModuleCodeBase = second.codeBase;
  second.funcTable->ModuleDataBase = second.data;
  second.funcTable->ModuleFI = 1;
  second.funcTable->StackBlock = 0;
  for (uint64_t fi = 0; fi < 2; ++fi) exec->ModuleTable[fi].funcTable->OwnerThread = 0;
  ret42 = reinterpret_cast<const FuncDescriptor*>(image + f1);
  fault = reinterpret_cast<const FuncDescriptor*>(image + f2);
  arg = reinterpret_cast<const FuncDescriptor*>(image + f3);
  seen = reinterpret_cast<const FuncDescriptor*>(image + f4);
  native = reinterpret_cast<const FuncDescriptor*>(image + f5);
  frame_object = reinterpret_cast<const FuncDescriptor*>(image + f6);
  frame_link = reinterpret_cast<const FuncDescriptor*>(image + f7);
  prepare = reinterpret_cast<const FuncDescriptor*>(image + f8);
  store = reinterpret_cast<const FuncDescriptor*>(image + f9);
  block = reinterpret_cast<const FuncDescriptor*>(image + f10);
}

}  // namespace exec_test
