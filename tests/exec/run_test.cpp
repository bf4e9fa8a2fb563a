// Running linked modules: the hand-built image that prints through the
// print service, ExecLLIntel's set-up and restoring, the thread checks, the
// run of a module and the call family.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "tests/exec/exec_test_util.h"
#include "tests/exec/image_builder.h"
#include "text/text.h"

using namespace zav;
using exec_test::Bytes;
using exec_test::ImageBuilder;

namespace {

uint64_t g_math_table[64];

TScriptExec* NewRunExec() {
  TScriptExec* exec = exec_test::NewQuietExec();
  exec->InitMathTable(g_math_table);
  return exec;
}

struct Quiet {
  int64_t saved = EngineQuietFlag;
  Quiet() { EngineQuietFlag = 1; }
  ~Quiet() { EngineQuietFlag = saved; }
};

// lea rdi, [rbx + disp32]; mov esi, 7; xor edx, edx;
// mov rax, [r12 + 8 x 225] (the service table); call [rax + 24] (PrintValue)
Bytes PrintStringAt(uint64_t data_offset) {
  Bytes b;
  b.Raw({0x48, 0x8D, 0xBB}).U32(data_offset + 8);     // lea rdi, [rbx + disp32]
  b.Raw({0xBE, 0x07, 0x00, 0x00, 0x00});              // mov esi, 7
  b.Raw({0x31, 0xD2});                                // xor edx, edx
  b.Raw({0x49, 0x8B, 0x84, 0x24}).U32(8 * 225);       // mov rax, [r12 + 0x708]
  b.Raw({0xFF, 0x50, 0x18});                          // call [rax + 24]
  return b;
}

TEST(Run, HandBuiltImagePrintsItsTextThroughPrintValue) {
  Quiet quiet;
  ImageBuilder b;
  const uint64_t hello = b.String("Hello from a hand-built image\n");
  const uint64_t bye = b.String("and goodbye\n");
  Bytes code = PrintStringAt(hello);
  code.Append(PrintStringAt(bye));
  code.Raw({0xC3});                                   // ret
  b.Code(code);
  const uint64_t image = b.Build();
  TScriptExec* exec = NewRunExec();
  std::string out = exec_test::Capture(1, [&] {
    EXPECT_EQ(exec->SetMainModule(image, "hello.zav", 1), 1u);
    EXPECT_EQ(exec->RunModule(0), 1u);
  });
  EXPECT_EQ(out, "Hello from a hand-built image\nand goodbye\n");
}

}  // namespace
