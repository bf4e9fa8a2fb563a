// The compile-time built-ins of native code: the values they compute in
// place of a call, their code on both targets, their refusals, and the
// names that stay ordinary names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codegen/target.h"
#include "codegen/arm64/arm64.h"
#include "codegen/x64/x64.h"
#include "llvm_mc_check.h"
#include "native_program.h"

namespace zav::codegen_test {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(CompileTimeBuiltins, ValuesOfNativePrograms) {
  NativeProgram p(
      "int64 up0(){ return __builtin_return_address(0); }\n"
      "int64 up1(){ return __builtin_return_address(1); }\n"
      "int64 via(){ return up1(); }\n"
      "int64 sites(){ int64 a = up0(); int64 b = via(); int64 c = up0(); return (b - a) * 10000 + (c - b); }\n"
      "int64 frame(){ return __builtin_frame_address(0); }\n"
      "int64 local(){ int64 x; return &x; }\n"
      "int64 size(){ int64 a; int64 b; return __builtin_native_frame_size(); }\n"
      "int64 line(){\n"
      "  return __builtin_LINE(); }\n"
      "int64 file(){ return __builtin_FILE(); }\n"
      "int64 sum(){ int64 a = __builtin_LINE(); int64 b = __builtin_LINE(); return a + b; }\n");
  ASSERT_TRUE(p.Ready()) << p.Errors();
  // The return addresses of the three calls of sites(): the first and the
  // third lie after calls of up0, the second after the call of via, which
  // up1 reads one frame further up.
  const int64_t sites = p.Call("sites");
  // sites() packs two distances into one number: with b - a = 30 and c - b = 25 it answers 300025,
  // which splits into 30 and 25. The split holds while the second distance stays below 10000 and
  // neither is negative; the bounds of 200 keep well inside that.
  const int64_t first = sites / 10000;
  const int64_t second = sites % 10000;
  EXPECT_GT(first, 0) << sites;
  EXPECT_LT(first, 200) << sites;
  EXPECT_GT(second, 0) << sites;
  EXPECT_LT(second, 200) << sites;
  // Called alike from here, the frame address of a function lies above
  // the locals of one that has a local.
  const int64_t frame = p.Call("frame");
  const int64_t local = p.Call("local");
  EXPECT_GT(frame, local);
  EXPECT_LT(frame - local, 256);
  // Two int64 locals alone need 16 bytes, hence the lower bound; the rest of the frame is left
  // open, except that it must be whole 8-byte words.
  EXPECT_GE(p.Call("size"), 16);
  EXPECT_EQ(p.Call("size") % 8, 0);
  EXPECT_EQ(p.Call("line"), 10) << "the statement's line (the directive is line 1)";
  EXPECT_EQ(p.Call("sum"), 24);
  // No file name: the address of an empty string in the module data.
  const auto* text = reinterpret_cast<const char*>(p.Call("file"));
  // The program answers the address as an int64, and it is read here directly, since the compiled
  // code runs in the test's own process.
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "");
}

TEST(CompileTimeBuiltins, RefusalsAndOrdinaryNames) {
  struct Row {
    const char* source;
    const char* message;
  };
  // 65 uses, one past the limit that the last program of this test fills exactly.
  const std::string tooMany = [] {
    std::string s = "int64 t(){ int64 x = 0;";
    for (int i = 0; i < 65; ++i) s += " x = x + __builtin_native_frame_size();";
    return s + " return x; }\n";
  }();
  // A missing, variable, surplus or fractional argument gets the message about a constant, while
  // -1 is a constant and so reaches the range check instead.
  const Row rows[] = {
      {"int64 t(){ return __builtin_frame_address(1); }",
       "__builtin_frame_address: natively only 0 (the current function)"},
      {"int64 t(){ return __builtin_frame_address(); }",
       "__builtin_frame_address: the argument must be an integer constant"},
      {"int64 t(){ int64 n = 0; return __builtin_frame_address(n); }",
       "__builtin_frame_address: the argument must be an integer constant"},
      {"int64 t(){ return __builtin_frame_address(0, 0); }",
       "__builtin_frame_address: the argument must be an integer constant"},
      {"int64 t(){ return __builtin_return_address(); }",
       "__builtin_return_address: the argument must be an integer constant"},
      {"int64 t(){ return __builtin_return_address(2.5); }",
       "__builtin_return_address: the argument must be an integer constant"},
      {"int64 t(){ return __builtin_return_address(-1); }",
       "__builtin_return_address: the argument must be from 0 to 1024"},
      {"int64 t(){ return __builtin_return_address(100000000); }",
       "__builtin_return_address: the argument must be from 0 to 1024"},
      {tooMany.c_str(), "__builtin_native_frame_size and __builtin_frame_address: at most 64 uses in one function"},
      // With an argument __builtin_LINE is an ordinary name.
      {"int64 t(){ return __builtin_LINE(1); }", "Function couldn't be found"},
  };
  // Each source is compiled by itself, so an error found belongs to its row; the message may stand
  // anywhere in the error text.
  for (const Row& r : rows) {
    NativeProgram p(r.source);
    EXPECT_FALSE(p.Ready()) << r.source;
    EXPECT_NE(p.Errors().find(r.message), std::string::npos) << r.source << "\n" << p.Errors();
  }
  // Both limits are met exactly here. The program is compiled but t() is not called, as running it
  // would follow 1024 saved frame pointers, far more than the stack need hold.
  NativeProgram limit("int64 t(){ int64 x = 0; int i; for (i = 0; i < 64; i++) x = __builtin_return_address(1024); return 1; }\n"
                      "int64 u(){ int64 x = 0;" + [] {
                        std::string s;
                        for (int i = 0; i < 64; ++i) s += " x = x + __builtin_native_frame_size();";
                        return s;
                      }() + " return x; }\n");
  EXPECT_TRUE(limit.Ready()) << "1024 frames up and 64 uses are taken\n" << limit.Errors();
}

TEST(CompileTimeBuiltins, CodeOfBothTargets) {
  uint8_t out[64];
  uint64_t site = 99;
  // Every generator writes from the start of the same array, so its bytes are copied out before
  // the next call overwrites them.
  const auto bytes = [&](uint64_t n) { return Bytes(out, out + n); };
  // mov rax, imm32, then mov [r13+0x18], rax. The site is the offset of the four zero immediate
  // bytes, behind the three bytes of prefix, opcode and operand.
  EXPECT_EQ(bytes(gen_x64::FrameSizeValue(out, &site)),
            (Bytes{0x48, 0xC7, 0xC0, 0, 0, 0, 0, 0x49, 0x89, 0x45, 0x18}));
  EXPECT_EQ(site, 3u);
  // The same immediate, then add rax, rbp and add rax, 0x18 before the store.
  EXPECT_EQ(bytes(gen_x64::FrameAddressValue(out, &site)),
            (Bytes{0x48, 0xC7, 0xC0, 0, 0, 0, 0, 0x48, 0x01, 0xE8, 0x48, 0x83, 0xC0, 0x18, 0x49, 0x89, 0x45, 0x18}));
  EXPECT_EQ(site, 3u);
  // Starting from rbp, two loads follow the saved frame pointers two frames up, and the last load
  // takes the return address 8 bytes above that frame pointer.
  EXPECT_EQ(bytes(gen_x64::ReturnAddressValue(out, 2)),
            (Bytes{0x48, 0x89, 0xE8, 0x48, 0x8B, 0x00, 0x48, 0x8B, 0x00, 0x48, 0x8B, 0x40, 0x08, 0x49, 0x89, 0x45, 0x18}));
  EXPECT_EQ(bytes(gen_x64::LineValue(out, 0x12345)),
            (Bytes{0x48, 0xC7, 0xC0, 0x45, 0x23, 0x01, 0x00, 0x49, 0x89, 0x45, 0x18}));
  EXPECT_EQ(gen_arm64::FrameSizeValue(out, &site), 0u) << "no frame-size value on ARM64";
  const auto words = [&](uint64_t n) {
    std::vector<uint32_t> w;
    // Puts four little-endian bytes into one instruction word: A0 0E 00 F9 gives 0xF9000EA0. The
    // top byte is widened to unsigned first, because shifting an int of 0x80 or more by 24 would
    // reach the sign bit.
    for (uint64_t i = 0; i < n; i += 4) w.push_back(out[i] | out[i + 1] << 8 | out[i + 2] << 16 | uint32_t{out[i + 3]} << 24);
    return w;
  };
  // Set away from the expected 0, so that the check below shows the generator wrote the site.
  site = 99;
  // The movz and movk pair leaves two zero 16-bit halves for the value, and the site names the
  // first of the two words.
  const std::vector<uint32_t> frame = words(gen_arm64::FrameAddressValue(out, &site));
  EXPECT_EQ(frame, (std::vector<uint32_t>{0xD2800000, 0xF2A00000, 0x8B1D0000, 0x9100C000, 0xF9000EA0}));
  EXPECT_EQ(site, 0u);
  const std::vector<uint32_t> up = words(gen_arm64::ReturnAddressValue(out, 1));
  EXPECT_EQ(up, (std::vector<uint32_t>{0xAA1D03E0, 0xF9400000, 0xF9400400, 0xF9000EA0}));
  // The line is split into 16-bit halves, 0x2345 for movz and 1 for movk, each placed from bit 5
  // of its instruction.
  const std::vector<uint32_t> line = words(gen_arm64::LineValue(out, 0x12345));
  EXPECT_EQ(line, (std::vector<uint32_t>{0xD2800000 | (0x2345 << 5), 0xF2A00000 | (1 << 5), 0xF9000EA0}));
}

TEST(CompileTimeBuiltins, Arm64WordsAgreeWithLlvmMc) {
  REQUIRE_LLVM_MC();
  // The assembler encodes the same sequences from their text, which checks the generators
  // independently of the words written out by hand above. Rows are matched by position, so their
  // order must follow the comparisons below.
  const auto rows = AssembleArm64Each({
      "movz x0, #0; movk x0, #0, lsl #16; add x0, x0, x29; add x0, x0, #0x30; str x0, [x21, #0x18]",
      "mov x0, x29; ldr x0, [x0]; ldr x0, [x0, #8]; str x0, [x21, #0x18]",
      "movz x0, #0x2345; movk x0, #1, lsl #16; str x0, [x21, #0x18]",
  });
  uint8_t out[64];
  uint64_t site = 0;
  const auto words = [&](uint64_t n) {
    std::vector<uint32_t> w;
    for (uint64_t i = 0; i < n; i += 4) w.push_back(out[i] | out[i + 1] << 8 | out[i + 2] << 16 | uint32_t{out[i + 3]} << 24);
    return w;
  };
  // Stops the test before a missing row would be indexed.
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(words(gen_arm64::FrameAddressValue(out, &site)), rows[0]);
  EXPECT_EQ(words(gen_arm64::ReturnAddressValue(out, 1)), rows[1]);
  EXPECT_EQ(words(gen_arm64::LineValue(out, 0x12345)), rows[2]);
}

}  // namespace
}  // namespace zav::codegen_test
