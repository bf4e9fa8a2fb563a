// Calls of DLL_LoadFunctions functions: the code of the default form (the
// runs are the scripts' cases), and the refusals of native code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codegen/target.h"
#include "native_program.h"

namespace zav::codegen_test {
namespace {

using Bytes = std::vector<uint8_t>;

size_t Count(const Bytes& code, const Bytes& part) {
  size_t n = 0;
  for (size_t i = 0; i + part.size() <= code.size(); ++i) {
    if (std::equal(part.begin(), part.end(), code.begin() + static_cast<std::ptrdiff_t>(i))) ++n;
  }
  return n;
}

TEST(DllCalls, DoublesTravelInXmmRegistersAndEveryCallAlignsTheStack) {
  CompilerFixture<> f;
  const int64_t quiet = EngineQuietFlag;
  EngineQuietFlag = 1;
  f.Parse("DLL_LoadFunctions(\"libm.so.6\")\n{\n   double fdim(double x, double y);\n   int64 getpid();\n}\n"
          "double d = fdim(5.0, 1.5);\nint64 p = getpid();\n");
  uint64_t size = 0;
  uint8_t* image = f.c->Compile(&size, nullptr);
  f.c->firstNode = f.c->lastNode = nullptr;
  EngineQuietFlag = quiet;
  ASSERT_NE(image, nullptr);
  (void)PgMemoryFree(image);
  const Bytes code(f.c->CodeBuf, f.c->CodeBuf + f.c->CodeSize);
  // fdim: movsd xmm0, [rsp]; add rsp, 8; movsd xmm1, [rsp]; add rsp, 8.
  EXPECT_EQ(Count(code, {0xF2, 0x0F, 0x10, 0x04, 0x24}), 1u);
  EXPECT_EQ(Count(code, {0xF2, 0x0F, 0x10, 0x0C, 0x24}), 1u);
  EXPECT_EQ(Count(code, {0xF2, 0x41, 0x0F, 0x11, 0x45, 0x18}), 1u) << "the double result";
  // Both calls (getpid without arguments too): push r12, r13, r15; mov r15,
  // rsp; and rsp, -16; mov rax, r14; call rax; mov rsp, r15; pop r15, r13,
  // r12; and the block head's r12 and r14 back after the result.
  const Bytes around = {0x41, 0x54, 0x41, 0x55, 0x41, 0x57, 0x49, 0x89, 0xE7, 0x48, 0x83, 0xE4, 0xF0,
                        0x4C, 0x89, 0xF0, 0x48, 0xFF, 0xD0, 0x4C, 0x89, 0xFC, 0x41, 0x5F, 0x41, 0x5D, 0x41, 0x5C};
  EXPECT_EQ(Count(code, around), 2u);
  EXPECT_EQ(Count(code, {0x49, 0x89, 0x45, 0x18, 0x41, 0x5C, 0x41, 0x5E}), 1u) << "the integer result, r12, r14";
  EXPECT_EQ(Count(code, {0xF2, 0x41, 0x0F, 0x11, 0x45, 0x18, 0x41, 0x5C, 0x41, 0x5E}), 1u);
}

// x86-64 native code loads the library through the loader its executable
// carries and calls the block's functions (run end to end by the native
// twins); on ARM64 the block stays refused.
TEST(DllCalls, NativeCodeCompilesTheBlockAndItsCalls) {
  NativeProgram p("DLL_LoadFunctions(\"libc.so.6\")\n{\n   int64 labs(int64 x);\n}\n"
                  "int64 t(){ return labs(-1); }\n");
  EXPECT_TRUE(p.Ready()) << p.Errors();
  EXPECT_EQ(p.Errors().find("not callable natively"), std::string::npos) << p.Errors();
}

}  // namespace
}  // namespace zav::codegen_test
