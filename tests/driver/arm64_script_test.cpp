// Scripts compiled for ARM64 through the compiler's own road: the
// generators' requests come out as the lowering's words (register loads
// and stores at the thread context, address arithmetic, compares of memory
// operands, pushes and pops, read-modify-write memory operands), each
// sequence cross-checked against llvm-mc.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../codegen/llvm_mc_check.h"
#include "codegen/codegen.h"
#include "driver/cells/builtin_cells.h"
#include "driver/compile/compile_driver.h"
#include "memory/memory.h"
#include "text/text.h"

namespace zav {
namespace {

// The process's target words for the compile, put back after it.
struct Arm64Target {
  CompilerProcessState saved = g_CompilerState;
  int64_t quiet = EngineQuietFlag;
  Arm64Target() {
    g_CompilerState.TargetArm64 = 1;
    g_CompilerState.TargetArch = 3;
    EngineQuietFlag = 1;
  }
  ~Arm64Target() {
    g_CompilerState.TargetArm64 = saved.TargetArm64;
    g_CompilerState.TargetArch = saved.TargetArch;
    EngineQuietFlag = quiet;
  }
};

// The image of the script compiled for ARM64 (preparation, built-in
// declarations, parse, compile, release), empty when the compile failed.
std::vector<uint8_t> CompileForArm64(const std::string& script) {
  SetExeDir(ZAV_DATA_DIR "/");
  char name[] = "/tmp/zav_arm64_script_XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return {};
  close(fd);
  std::ofstream(name) << script;
  Arm64Target target;
  int64_t length = 0;
  char* text = ReadFileToBuf(name, &length);
  std::vector<uint8_t> out;
  if (text != nullptr) {
    TYantCompiler* c = TYantCompiler::Create();
    CompilePrepare(c, name);
    DeclareBuiltinTables(c);
    (void)c->ParseBuffer(text, static_cast<uint64_t>(length));
    if (c->scanner->scanOk != 0 && c->errorSeen == 0) {
      uint64_t size = 0;
      uint8_t* image = c->Compile(&size, nullptr);
      c->firstNode = c->lastNode = nullptr;  // as the driver leaves them
      if (image != nullptr && c->errorSeen == 0) out.assign(image, image + size);
      if (image != nullptr) (void)PgMemoryFree(image);
    }
    ReleaseCompiler(c);
  }
  unlink(name);
  return out;
}

bool Holds(const std::vector<uint8_t>& image, const std::vector<uint32_t>& words) {
  std::vector<uint8_t> bytes(words.size() * 4);
  std::memcpy(bytes.data(), words.data(), bytes.size());
  return std::search(image.begin(), image.end(), bytes.begin(), bytes.end()) != image.end();
}

// Sequences of the lowering that a loop over globals with a division and a
// print needs.
const std::vector<codegen_test::ArmRow>& LoopSequences() {
  static const std::vector<codegen_test::ArmRow> rows = {
      {{0xF940F6A0}, "ldr x0, [x21, #488]"},                      // mov rax, [r13 + 488]
      {{0x91014000}, "add x0, x0, #80"},                          // lea rax, [rax + 80]
      {{0xF9400C00}, "ldr x0, [x0, #24]"},                        // mov rax, [rax + 24]
      {{0xF9010EA0}, "str x0, [x21, #536]"},                      // mov [r13 + 536], rax
      {{0xD2800153}, "movz x19, #10"},                            // mov rbx, 10
      {{0xF9400010, 0xEB13021F}, "ldr x16, [x0]; cmp x16, x19"},  // cmp [rax], rbx
      {{0xF81F0FF4}, "str x20, [sp, #-16]!"},                     // push r12
      {{0xF84107F4}, "ldr x20, [sp], #16"},                       // pop r12
      {{0xCA020042}, "eor x2, x2, x2"},                           // xor rdx, rdx
      {{0xF9400010, 0x8B170210, 0xF9000010},                      // add [rax], r15
       "ldr x16, [x0]; add x16, x16, x23; str x16, [x0]"},
  };
  return rows;
}

TEST(Arm64Script, RequestsOfALoopComeOutAsTheLoweringsWords) {
  const std::vector<uint8_t> image = CompileForArm64(
      "int n = 0;\nint i;\nfor (i = 0; i < 10; i++) n = n + i * 3;\nint q = n / 7;\nprint(q);\n");
  ASSERT_FALSE(image.empty()) << "the script did not compile for ARM64";
  for (const codegen_test::ArmRow& r : LoopSequences()) {
    EXPECT_TRUE(Holds(image, r.words)) << r.text;
  }
}

// A chain of 200 subscripts gives back a stack area too large for one add
// immediate: the amount goes through x17 and the extended-register add,
// which writes sp (the shifted-register add would write the zero register
// and leave sp where it was).
const codegen_test::ArmRow kLargeRelease = {{0xD2832011, 0x8B3163FF},
                                            "movz x17, #0x1900; add sp, sp, x17, uxtx"};

TEST(Arm64Script, ALargeStackReleaseWritesSp) {
  std::string chain;
  for (int i = 0; i < 200; ++i) chain += "[0]";
  const std::vector<uint8_t> image =
      CompileForArm64("variant q;\nq" + chain + " = 7;\nprint q" + chain + ";\n");
  ASSERT_FALSE(image.empty()) << "the script did not compile for ARM64";
  EXPECT_TRUE(Holds(image, kLargeRelease.words));
  EXPECT_FALSE(Holds(image, {0xD2832011, 0x8B1103FF}));  // add xzr, xzr, x17
}

TEST(Arm64Script, TheSequencesAreWhatLlvmMcEncodes) {
  REQUIRE_LLVM_MC();
  std::vector<codegen_test::ArmRow> rows = LoopSequences();
  rows.push_back(kLargeRelease);
  codegen_test::CheckArmRows(rows);
}

// The end of a statement gives back what the calls it made left counted in
// the thread context: an object result (slot 0x28) moved to a holder on
// the stack and its slot emptied, a variant result (0x48) in its place,
// each through the executive's release of object or variant locals with
// the list {1, the holder's offset from the frame word} at sp, as the
// function exits give back their locals.
const std::vector<codegen_test::ArmRow>& ResultReleaseSequences() {
  static const std::vector<codegen_test::ArmRow> rows = {
      {{0xD2800510, 0x8B1002AA, 0xF9400140, 0xF900015F, 0xD10083FF, 0xF9000BE0, 0x910043E0,
        0xF94122B0, 0xCB100000, 0xF90007E0, 0xD2800020, 0xF90003E0, 0x910003E4, 0xAA1503E5, 0xF9438690,
        0xF9406610, 0xD63F0200, 0x910083FF},
       "movz x16, #0x28; add x10, x21, x16; ldr x0, [x10]; str xzr, [x10]; sub sp, sp, #32;"
       "str x0, [sp, #16]; add x0, sp, #16; ldr x16, [x21, #0x240]; sub x0, x0, x16; str x0, [sp, #8];"
       "movz x0, #1; str x0, [sp]; mov x4, sp; mov x5, x21; ldr x16, [x20, #0x708]; ldr x16, [x16, #0xc8];"
       "blr x16; add sp, sp, #32"},
      {{0xD2800910, 0x8B1002A0, 0xD10043FF, 0xF94122B0, 0xCB100000, 0xF90007E0, 0xD2800020, 0xF90003E0,
        0x910003E4, 0xAA1503E5, 0xF9438690, 0xF9406210, 0xD63F0200, 0x910043FF},
       "movz x16, #0x48; add x0, x21, x16; sub sp, sp, #16; ldr x16, [x21, #0x240]; sub x0, x0, x16;"
       "str x0, [sp, #8]; movz x0, #1; str x0, [sp]; mov x4, sp; mov x5, x21; ldr x16, [x20, #0x708];"
       "ldr x16, [x16, #0xc0]; blr x16; add sp, sp, #16"},
  };
  return rows;
}

TEST(Arm64Script, AStatementGivesBackTheObjectAndVariantResultsOfItsCalls) {
  const std::vector<uint8_t> image = CompileForArm64(
      "class P { int k; }\nP mk() { P p = new P; p.k = 3; return p; }\n"
      "variant vk() { variant v = new P; return v; }\nmk();\nvk();\n");
  ASSERT_FALSE(image.empty()) << "the script did not compile for ARM64";
  for (const codegen_test::ArmRow& r : ResultReleaseSequences()) {
    EXPECT_TRUE(Holds(image, r.words)) << r.text;
  }
}

// The object a new makes is given back from its temporary at the end of
// the statement that handed it on: a static temporary at file scope (from
// the module's data, x9), a frame temporary in a function (from x22), each
// moved to the stack holder and its place emptied. A statement that only
// stores it is a move instead: the store takes the temporary's reference
// (service 40, not the assignment's 48), and nothing is given back.
TEST(Arm64Script, AStatementGivesBackTheObjectItsNewMade) {
  const std::vector<uint8_t> image =
      CompileForArm64("class P { int k; }\nvoid h(P a) { }\nh(new P);\nvoid f() { h(new P); }\nf();\n");
  ASSERT_FALSE(image.empty()) << "the script did not compile for ARM64";
  const std::vector<uint8_t> stored =
      CompileForArm64("class P { int k; }\nP q;\nq = new P;\nvoid f() { P r; r = new P; }\nf();\n");
  ASSERT_FALSE(stored.empty()) << "the script did not compile for ARM64";
  EXPECT_TRUE(Holds(stored, {0xF9438693, 0xF9401669})) << "ldr x19, [x20, #0x708]; ldr x9, [x19, #0x28]";
  EXPECT_FALSE(Holds(stored, {0xF9438693, 0xF9401A69})) << "ldr x19, [x20, #0x708]; ldr x9, [x19, #0x30]";
  EXPECT_FALSE(Holds(stored, {0xF9400140, 0xF900015F, 0xD10083FF})) << "no temporary given back";
  const codegen_test::ArmRow rows[] = {
      {{0x8B10012A, 0xF9400140, 0xF900015F, 0xD10083FF},
       "add x10, x9, x16; ldr x0, [x10]; str xzr, [x10]; sub sp, sp, #32"},
      {{0x8B1002CA, 0xF9400140, 0xF900015F, 0xD10083FF},
       "add x10, x22, x16; ldr x0, [x10]; str xzr, [x10]; sub sp, sp, #32"},
  };
  for (const codegen_test::ArmRow& r : rows) {
    EXPECT_TRUE(Holds(image, r.words)) << r.text;
  }
}

TEST(Arm64Script, TheResultReleasesAreWhatLlvmMcEncodes) {
  REQUIRE_LLVM_MC();
  codegen_test::CheckArmRows(ResultReleaseSequences());
}

// A DLL_LoadFunctions block on ARM64: the loader's call through the
// service table (x1 the function count), the caller's frame back in x22
// from the block head's push, each argument's value pushed (the word its
// address points at, not the address), and the calls by the AArch64 C convention:
// each pushed argument popped into the next x or d register in order (a
// double parameter takes d0 up, the others x0 up), the address from the
// table (index 1 eight bytes in), the result from x0 or d0. (The names
// need not exist: the library is loaded only when the code runs.)
const std::vector<codegen_test::ArmRow>& DllCallSequences() {
  static const std::vector<codegen_test::ArmRow> rows = {
      {{0xD2800061, 0xF9438690, 0xF9404E10, 0xD63F0200},
       "movz x1, #3; ldr x16, [x20, #0x708]; ldr x16, [x16, #152]; blr x16"},
      {{0xF9400BF6}, "ldr x22, [sp, #16]"},
      {{0xF9400010, 0xF81F0FF0}, "ldr x16, [x0]; str x16, [sp, #-16]!"},  // push [rax]: the value
      {{0xFC4107E0, 0xFC4107E1, 0xD63F0120, 0xFD000EA0},
       "ldr d0, [sp], #16; ldr d1, [sp], #16; blr x9; str d0, [x21, #24]"},
      {{0xD2800110, 0x8B100129, 0xF9400129, 0xD63F0120, 0xF9000EA0},
       "movz x16, #8; add x9, x9, x16; ldr x9, [x9]; blr x9; str x0, [x21, #24]"},
      {{0xFC4107E0, 0xF84107E0, 0xD63F0120, 0xFD000EA0},
       "ldr d0, [sp], #16; ldr x0, [sp], #16; blr x9; str d0, [x21, #24]"},
  };
  return rows;
}

TEST(Arm64Script, DllFunctionsAreCalledByTheAArch64Convention) {
  const std::vector<uint8_t> image = CompileForArm64(
      "DLL_LoadFunctions(\"libm.so.6\")\n{\n   double fdim(double x, double y);\n   int64 getpid();\n"
      "   double dmix(double x, int e);\n}\n"
      "double d = fdim(5.0, 1.5);\nint64 p = getpid();\nd = dmix(1.5, 3);\n");
  ASSERT_FALSE(image.empty()) << "the script did not compile for ARM64";
  for (const codegen_test::ArmRow& r : DllCallSequences()) {
    EXPECT_TRUE(Holds(image, r.words)) << r.text;
  }
}

TEST(Arm64Script, TheDllCallsAreWhatLlvmMcEncodes) {
  REQUIRE_LLVM_MC();
  codegen_test::CheckArmRows(DllCallSequences());
}

}  // namespace
}  // namespace zav
