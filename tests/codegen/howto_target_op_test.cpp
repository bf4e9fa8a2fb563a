// The how-to "Add a target operation" of docs/ARCHITECTURE.md, its last
// step followed once: a shared room's caller takes the table of the
// compilation's target (CompileTarget) and calls the operation through it,
// never a target's routine by name, and each table's routine writes its own
// machine's form of the same effect and answers the bytes it wrote. The
// operations here are the result register's push and pop and the add of an
// immediate to it, in both tables.
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "codegen/codegen.h"
#include "codegen/target.h"

namespace {

using zav::CompileTarget;
using zav::g_CompilerState;

// The target words set for one call (ARM64 or Linux x86-64) and put back
// after it.
class TargetWord {
 public:
  explicit TargetWord(bool arm64) : arm64_(g_CompilerState.TargetArm64), arch_(g_CompilerState.TargetArch) {
    g_CompilerState.TargetArm64 = arm64 ? 1 : 0;
    g_CompilerState.TargetArch = arm64 ? 3 : 2;
  }
  ~TargetWord() {
    g_CompilerState.TargetArm64 = arm64_;
    g_CompilerState.TargetArch = arch_;
  }

 private:
  decltype(g_CompilerState.TargetArm64) arm64_;
  decltype(g_CompilerState.TargetArch) arch_;
};

std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> b) { return b; }

// The little-endian bytes of ARM64 instruction words.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> w) {
  std::vector<uint8_t> out;
  for (uint32_t v : w)
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
  return out;
}

// What the operation wrote, cut at the bytes it answered; the rest of the
// buffer stays as it was.
template <class F>
std::vector<uint8_t> Written(F write) {
  uint8_t out[64];
  std::memset(out, 0xCC, sizeof out);
  const uint64_t n = write(out);
  EXPECT_LE(n, sizeof out);
  for (uint64_t k = n; k < sizeof out; ++k) EXPECT_EQ(out[k], 0xCC) << "written past the answer at " << k;
  return std::vector<uint8_t>(out, out + n);
}

TEST(HowtoTargetOperation, EachTablesRoutineWritesItsOwnFormThroughTheTable) {
  struct Row {
    bool arm64;
    uint64_t immediate;
    std::vector<uint8_t> push, pop, add;
  };
  const Row rows[] = {
      // push rax; pop rax; add rax, imm32
      {false, 0x10, Bytes({0x50}), Bytes({0x58}), Bytes({0x48, 0x05, 0x10, 0x00, 0x00, 0x00})},
      {false, 0x12345, Bytes({0x50}), Bytes({0x58}), Bytes({0x48, 0x05, 0x45, 0x23, 0x01, 0x00})},
      // str x0, [sp, #-16]!; ldr x0, [sp], #16; movz x16, #imm (movk x16,
      // #high, lsl 16 past 16 bits); add x0, x0, x16
      {true, 0x10, Words({0xF81F0FE0}), Words({0xF84107E0}), Words({0xD2800000 | 0x10 << 5 | 16, 0x8B100000})},
      {true, 0x12345, Words({0xF81F0FE0}), Words({0xF84107E0}),
       Words({0xD2800000 | 0x2345 << 5 | 16, 0xF2A00000 | 0x1 << 5 | 16, 0x8B100000})},
  };
  for (const Row& r : rows) {
    TargetWord word(r.arm64);
    const zav::TargetOps& t = CompileTarget();
    EXPECT_EQ(&t, r.arm64 ? &zav::kArm64Target : &zav::kX64Target);
    EXPECT_EQ(Written([&](uint8_t* out) { return t.PushResult(out); }), r.push) << r.arm64;
    EXPECT_EQ(Written([&](uint8_t* out) { return t.PopResult(out); }), r.pop) << r.arm64;
    EXPECT_EQ(Written([&](uint8_t* out) { return t.AddImmToResult(out, r.immediate); }), r.add)
        << r.arm64 << " " << r.immediate;
  }
}

}  // namespace
