// The native prologue after a function's first instruction on both
// targets: the parameters bound into their frame slots (registers first,
// the caller's argument block for the rest), a method's object pointer and
// current object, a constructor's method table, the locals zeroed by single
// stores or by a loop, the stack aligned for force_align_arg_pointer, and
// the refusal of more parameters than the prologue binds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "function_fixture.h"
#include "codegen/compile_context.h"
#include "codegen/lowering/backend_records.h"
#include "exec/threads.h"
#include "frontend/front_context.h"
#include "llvm_mc_check.h"

namespace zav::codegen_test {
namespace {

// The prologue's bytes after the fixed head (x86-64: the first
// instruction and 37 bytes of head; ARM64: 12 words), up to the end.
constexpr uint64_t kX64HeadEnd = 7 + 43;
constexpr uint64_t kArmHeadEnd = 48;

std::string Le32Hex(uint64_t v) {
  uint8_t b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
  return Hex(b, 4);
}

uint32_t ArmMovz(uint32_t reg, uint64_t v) { return 0xD2800000 | static_cast<uint32_t>(v & 0xFFFF) << 5 | reg; }
uint32_t ArmMovk(uint32_t reg, uint64_t v) {
  return 0xF2A00000 | static_cast<uint32_t>((v >> 16) & 0xFFFF) << 5 | reg;
}

// A method: its parameter from rdi, its object pointer from the 8 bytes
// below the return address into frame slot 16 and the current object, its
// one local cleared.
TEST(NativePrologue, AnX64MethodTakesItsObjectFromBelowTheReturnAddress) {
  FunctionFixture s(Target::X64, true);
  FuncRecord* fn = s.Func("m", TypeCode::Int);
  fn->ownerClass = s.Struct(16);
  s.Param(fn, "v", TypeCode::Int);
  s.Local(fn, "k", TypeCode::Int);
  ASSERT_EQ(s.Compile(fn), 1);
  const uint64_t size = FuncFrameSize(s.c(), fn);
  ASSERT_EQ(size, 0x48u);
  const std::vector<X64Row> rows = {
      {"48 89 7D 28", "mov qword ptr [rbp + 40], rdi"},
      {"48 8B 85 60 00 00 00", "mov rax, qword ptr [rbp + 96]"},
      {"48 89 45 10", "mov qword ptr [rbp + 16], rax"},
      {"48 8B 45 10", "mov rax, qword ptr [rbp + 16]"},
      {"49 89 85 F0 03 00 00", "mov qword ptr [r13 + 1008], rax"},
      {"48 C7 45 20 00 00 00 00", "mov qword ptr [rbp + 32], 0"},
  };
  std::string all;
  for (const X64Row& r : rows) all += (all.empty() ? "" : " ") + r.hex;
  EXPECT_EQ(s.CodeHex(kX64HeadEnd, 34), all);
  EXPECT_EQ(Cx().Lowering->FunctionState.Prologue.ObjectPointer, kX64HeadEnd + 7);
  REQUIRE_LLVM_MC();
  CheckX64Rows(rows);
}

// Seven integer parameters: stored from the last to the first, the seventh
// from the caller's argument block (slot 6: frame size + 88), the others
// from r9 down to rdi.
TEST(NativePrologue, SevenX64ParametersStoredFromTheLast) {
  FunctionFixture s(Target::X64, true);
  FuncRecord* fn = s.Func("f", TypeCode::Int);
  for (const char* name : {"a", "b", "c", "d", "e", "g", "h"}) s.Param(fn, name, TypeCode::Int);
  ASSERT_EQ(s.Compile(fn), 1);
  const uint64_t size = FuncFrameSize(s.c(), fn);
  std::vector<uint64_t> off;
  for (uint64_t i = 0; i < 7; ++i) off.push_back(ParamFrameOffset(s.c(), fn, i));
  ASSERT_LT(off[6], 128u);
  const auto d8 = [](uint64_t v) { return Hex(reinterpret_cast<const uint8_t*>(&v), 1); };
  const std::string expected = "48 8B 85 " + Le32Hex(size + 88) + " 48 89 45 " + d8(off[6]) +  // slot 6
                               " 4C 89 4D " + d8(off[5]) + " 4C 89 45 " + d8(off[4]) +         // r9, r8
                               " 48 89 4D " + d8(off[3]) + " 48 89 55 " + d8(off[2]) +         // rcx, rdx
                               " 48 89 75 " + d8(off[1]) + " 48 89 7D " + d8(off[0]);          // rsi, rdi
  EXPECT_EQ(s.CodeHex(kX64HeadEnd, 35), expected);
  EXPECT_EQ(Cx().Lowering->FunctionState.Prologue.StackParamCount, 7u);
}

// The locals are cleared word by word up to 128 words and by a loop above.
TEST(NativePrologue, LocalsAreClearedByStoresOrByALoop) {
  struct Case {
    int64_t bytes;  // of the one local array
    uint64_t stores;
    bool loop;
  };
  for (const Target target : {Target::X64, Target::Arm64}) {
    for (const Case& k : {Case{0, 0, false}, Case{8, 1, false}, Case{8 * 128, 128, false}, Case{8 * 129, 0, true}}) {
      FunctionFixture s(target, true);
      FuncRecord* fn = s.Func("f", TypeCode::Void);
      if (k.bytes != 0) s.Dims(s.Local(fn, "a", TypeCode::Char), {k.bytes});
      ASSERT_EQ(s.Compile(fn), 1);
      const uint64_t at = target == Target::Arm64 ? kArmHeadEnd : kX64HeadEnd;
      if (target == Target::Arm64) {
        const std::vector<uint32_t> words = s.CodeWords(at);
        uint64_t stores = 0;
        while (stores < words.size() && words[stores] == (0xF9000000u | static_cast<uint32_t>(4 + stores) << 10 | 0x3BF)) {
          ++stores;
        }
        EXPECT_EQ(stores, k.stores) << k.bytes;
        if (k.loop) {
          EXPECT_EQ(std::vector<uint32_t>(words.begin(), words.begin() + 6),
                    (std::vector<uint32_t>{0x910083B0, ArmMovz(17, 129), ArmMovk(17, 129), 0xF800861F, 0xF1000631,
                                           0x54FFFFC1}));
        }
      } else {
        uint64_t stores = 0;
        for (uint64_t o = 32;; o += 8, ++stores) {
          const std::string hex = o <= 127 ? "48 C7 45 " + Hex(reinterpret_cast<const uint8_t*>(&o), 1) + " 00 00 00 00"
                                           : "48 C7 85 " + Le32Hex(o) + " 00 00 00 00";
          const uint64_t len = o <= 127 ? 8 : 11;
          const uint64_t p = at + (stores < 12 ? stores * 8 : 12 * 8 + (stores - 12) * 11);
          if (p + len > s.Size() || s.CodeHex(p, len) != hex) break;
        }
        EXPECT_EQ(stores, k.stores) << k.bytes;
        if (k.loop) {
          EXPECT_EQ(s.CodeHex(at, 26),
                    "4C 8D 5D 20 41 BA 81 00 00 00 49 C7 03 00 00 00 00 49 83 C3 08 49 FF CA 75 F0");
        }
      }
    }
  }
  REQUIRE_LLVM_MC();
  CheckX64Rows({{"4C 8D 5D 20", "lea r11, [rbp + 32]"},
                {"41 BA 81 00 00 00", "mov r10d, 129"},
                {"49 C7 03 00 00 00 00", "mov qword ptr [r11], 0"},
                {"49 83 C3 08", "add r11, 8"},
                {"49 FF CA", "dec r10"},
                {"48 C7 85 80 00 00 00 00 00 00 00", "mov qword ptr [rbp + 128], 0"}});
  CheckArmRows({{{0x910083B0}, "add x16, x29, #32"},
                {{0xF800861F}, "str xzr, [x16], #8"},
                {{0xF1000631}, "subs x17, x17, #1"},
                {{0xF9000BBF}, "str xzr, [x29, #16]"}});
}

// Only a function declared with force_align_arg_pointer aligns its stack,
// right after the frame link.
TEST(NativePrologue, ForceAlignArgPointerAlignsTheStack) {
  for (const bool aligned : {false, true}) {
    FunctionFixture s(Target::X64, true);
    FuncRecord* fn = s.Func("f", TypeCode::Void);
    const uint64_t saved = Fx().ForceAlignList.count;
    if (aligned) Fx().ForceAlignList.records[Fx().ForceAlignList.count++] = fn;
    ASSERT_EQ(s.Compile(fn), 1);
    Fx().ForceAlignList.count = saved;
    EXPECT_EQ(s.CodeHex(kX64HeadEnd - 7, 7), "49 89 AD 40 02 00 00");
    EXPECT_EQ(s.CodeHex(kX64HeadEnd, 4) == "48 83 E4 F0", aligned);
  }
}

// The method of the golden sequence: one integer parameter, locals ending
// at 0x15C0 (a loop clears them), x0 the object.
TEST(NativePrologue, AnArm64MethodBindsItsParameterFromX1) {
  FunctionFixture s(Target::Arm64, true);
  FuncRecord* fn = s.Func("m", TypeCode::Int);
  fn->ownerClass = s.Struct(16);
  s.Param(fn, "v", TypeCode::Int);
  s.Dims(s.Local(fn, "big", TypeCode::Char), {0x15C0 - 32});
  ASSERT_EQ(s.Compile(fn), 1);
  const uint64_t size = FuncFrameSize(s.c(), fn);
  const std::vector<uint32_t> words = s.CodeWords();
  ASSERT_GE(words.size(), 21u);
  EXPECT_EQ(std::vector<uint32_t>(words.begin(), words.begin() + 21),
            (std::vector<uint32_t>{0xF81F0FFE, 0xF81F0FF3, 0x90000013, 0x91000273, 0xF81F0FFD, 0xF81F0FF4,
                                   ArmMovz(16, size), ArmMovk(16, size), 0xCB3063FF, 0xA9007BFD, 0x910003FD,
                                   0xF90122BD, 0xF90AE3A1, 0xF9000BA0, 0xF901FAA0, 0x910083B0, 0xD2805691,
                                   0xF2A00011, 0xF800861F, 0xF1000631, 0x54FFFFC1}));
  CheckArmRows({{{0xF90AE3A1}, "str x1, [x29, #5568]"},
                {{0xF9000BA0}, "str x0, [x29, #16]"},
                {{0xF901FAA0}, "str x0, [x21, #1008]"},
                {{0xD2805691}, "mov x17, #692"},
                {{0x54FFFFC1}, "b.ne #-8"}});
}

// Integer parameters beyond the eighth register (the seventh for a method,
// whose x0 is the object) come from the caller's argument block: the
// placeholder pair patched to frame size + 64 + 8 * index.
TEST(NativePrologue, Arm64ParametersBeyondTheRegistersComeFromTheStack) {
  for (const bool method : {false, true}) {
    FunctionFixture s(Target::Arm64, true);
    FuncRecord* fn = s.Func("f", TypeCode::Int);
    if (method) fn->ownerClass = s.Struct(16);
    const uint64_t count = method ? 8 : 9;
    for (uint64_t i = 0; i < count; ++i) s.Param(fn, s.Text("p" + std::to_string(i)), TypeCode::Int);
    ASSERT_EQ(s.Compile(fn), 1);
    const uint64_t size = FuncFrameSize(s.c(), fn);
    const std::vector<uint32_t> words = s.CodeWords(kArmHeadEnd);
    const uint64_t inRegs = count - 1;
    for (uint64_t i = 0; i < inRegs; ++i) {
      const uint64_t off = ParamFrameOffset(s.c(), fn, i);
      EXPECT_EQ(words[i], 0xF9000000u | static_cast<uint32_t>(off / 8) << 10 | 0x3A0 | (method ? i + 1 : i)) << i;
    }
    const uint64_t last = count - 1;
    const PrologueSites& p = Cx().Lowering->FunctionState.Prologue;
    EXPECT_EQ(p.StackParams[last], kArmHeadEnd + 4 * inRegs);
    EXPECT_EQ(p.StackParamCount, count);
    EXPECT_EQ(words[inRegs], ArmMovz(17, size + 64 + 8 * last));
    EXPECT_EQ(words[inRegs + 1], ArmMovk(17, size + 64 + 8 * last));
    EXPECT_EQ(words[inRegs + 2], 0xF8716BB0u);  // ldr x16, [x29, x17]
    const uint64_t off = ParamFrameOffset(s.c(), fn, last);
    EXPECT_EQ(words[inRegs + 3], 0xF9000000u | static_cast<uint32_t>(off / 8) << 10 | 0x3B0);
  }
  CheckArmRows({{{0xF8716BB0}, "ldr x16, [x29, x17]"}, {{0xF90017B0}, "str x16, [x29, #40]"}});
}

// Parameter records that classify by their type (not of the by-value or
// by-reference storage, which travels in integer registers) are bound from
// the floating-point registers, d or s by their width, counted apart from
// the integer ones.
TEST(NativePrologue, Arm64FloatingPointParametersComeFromTheirRegisters) {
  FunctionFixture s(Target::Arm64, true);
  FuncRecord* fn = s.Func("f", TypeCode::Int);
  s.Param(fn, "d", TypeCode::CDouble, Storage::Global);
  s.Param(fn, "i", TypeCode::Int);
  s.Param(fn, "s", TypeCode::CFloat, Storage::Global);
  s.Param(fn, "v", TypeCode::CDouble);
  ASSERT_EQ(s.Compile(fn), 1);
  const std::vector<uint32_t> words = s.CodeWords(kArmHeadEnd);
  ASSERT_GE(words.size(), 4u);
  const auto at = [&](uint64_t i, uint64_t scale) {
    return static_cast<uint32_t>(ParamFrameOffset(s.c(), fn, i) / scale) << 10;
  };
  EXPECT_EQ(std::vector<uint32_t>(words.begin(), words.begin() + 4),
            (std::vector<uint32_t>{0xFD0003A0 | at(0, 8), 0xF90003A0 | at(1, 8), 0xBD0003A1 | at(2, 4),
                                   0xF90003A1 | at(3, 8)}))
      << "str d0; str x0; str s1; str x1 (a by-value double takes an integer register)";
  CheckArmRows({{{0xFD0003A0 | 5u << 10, 0xBD0003A1 | 11u << 10}, "str d0, [x29, #40]; str s1, [x29, #44]"}});
}

// More parameters than the prologue binds are refused with a message on
// both targets (on x86-64 also more than 64 argument words).
TEST(NativePrologue, MoreThan64ParametersAreRefused) {
  const std::string kMessage = "A native function takes at most 64 parameters (64 argument words on x86-64)";
  for (const Target target : {Target::X64, Target::Arm64}) {
    for (const uint64_t count : {64u, 65u}) {
      FunctionFixture s(target, true);
      FuncRecord* fn = s.Func("f", TypeCode::Int);
      for (uint64_t i = 0; i < count; ++i) s.Param(fn, s.Text("p" + std::to_string(i)), TypeCode::Int);
      const int64_t result = s.Compile(fn);
      EXPECT_EQ(result, count == 64 ? 1 : 0) << count;
      bool seen = false;
      for (const std::string& e : s.errors()) seen = seen || e.find(kMessage) != std::string::npos;
      EXPECT_EQ(seen, count == 65) << count;
    }
  }
}

}  // namespace
}  // namespace zav::codegen_test

namespace zav::codegen_test {
namespace {

// The try arming service recognises a caller in native x86-64 code by the
// call through rax and its test of the result, and takes the frame size
// from the prologue of the function around it; a default-form function, a
// call of another kind and code outside the module's code give 0.
TEST(NativePrologue, TheArmingServiceReadsTheFrameSizeOfANativeCaller) {
  const std::vector<uint8_t> arm = {0xFF, 0xD0, 0x48, 0x85, 0xC0};  // call rax; test rax, rax
  const auto code = [&](bool native, std::vector<uint8_t>* out, uint64_t* size) {
    FunctionFixture s(Target::X64, native);
    FuncRecord* fn = s.Func("f", TypeCode::Void);
    s.Dims(s.Local(fn, "a", TypeCode::Char), {0x300});
    ASSERT_EQ(s.Compile(fn), 1);
    *size = native ? FuncFrameSize(s.c(), fn) : 0;
    out->assign(16, 0x90);  // the module's code before the function
    out->insert(out->end(), s.Code(), s.Code() + s.Size() - 1);  // the body's ret left out
    out->insert(out->end(), arm.begin(), arm.end());
  };
  std::vector<uint8_t> bytes;
  uint64_t size = 0;
  code(true, &bytes, &size);
  ASSERT_GT(size, 0x300u);
  const auto base = reinterpret_cast<uint64_t>(bytes.data());
  const uint64_t ra = base + bytes.size() - 3;
  EXPECT_EQ(NativeCallerFrameSize(ra, base), size);
  EXPECT_EQ(NativeCallerFrameSize(ra, base + 17), 0u) << "the function starts below the code base";
  EXPECT_EQ(NativeCallerFrameSize(ra, 0), 0u);
  EXPECT_EQ(NativeCallerFrameSize(ra - 1, base), 0u) << "no call through rax before it";
  bytes[bytes.size() - 1] = 0xC1;
  EXPECT_EQ(NativeCallerFrameSize(ra, base), 0u) << "no test of the result after it";
  code(false, &bytes, &size);
  const auto high = reinterpret_cast<uint64_t>(bytes.data());
  EXPECT_EQ(NativeCallerFrameSize(high + bytes.size() - 3, high), 0u) << "a default-form caller";
}

}  // namespace
}  // namespace zav::codegen_test
