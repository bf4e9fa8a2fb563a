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

}  // namespace

ProtectedModules::ProtectedModules() : exec(NewQuietExec()) {
  exec->InitMathTable(g_math_table);
  ImageBuilder b;
  b.Set(kImageGlobDataSizeAt, 64);
  b.Table(Bytes().U8(0));  // the descriptors lie packed, at odd addresses
  const uint64_t f1 = b.Function(0, 0, 0, 8);
  const uint64_t f2 = b.Function(16, 0, 0, 8);
  const uint64_t f3 = b.Function(32, 32, 8, 8);
  const uint64_t f4 = b.Function(48, 0, 0, 8);
  const uint64_t f5 = b.Function(80, 0, 0, 8);
  const uint64_t f6 = b.Function(96, 0, 0, 8);
  const uint64_t f7 = b.Function(112, 0, 0, 8);
  const uint64_t f8 = b.Function(128, 0, 0, 8);
  const uint64_t f9 = b.Function(176, 0, 0, 8);
  const uint64_t f10 = b.Function(192, 0, 0, 8);
  b.Directory({{"ret42", f1}, {"fault", f2}, {"arg", f3}, {"seen", f4}, {"native", f5}, {"frameobj", f6},
               {"framelink", f7}, {"prepare", f8}, {"store", f9}, {"block", f10}});
  Bytes code = Return42();
  PadTo(code, 16);
  code.Append(Fault());
  PadTo(code, 32);
  code.Append(ReturnArg());
  PadTo(code, 48);
  code.Append(ReturnTryRecord());
  PadTo(code, 80);
  code.Append(JumpNative());
  PadTo(code, 96);
  code.Append(ReturnFrameWord(2));
  PadTo(code, 112);
  code.Append(ReturnFrameWord(3));
  PadTo(code, 128);
  code.Append(Prepare());
  PadTo(code, 176);
  code.Append(StoreFrame());
  PadTo(code, 192);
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
