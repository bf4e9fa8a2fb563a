// The atomic built-ins: their names and widths, the decision to write a
// call inline, the x86-64 sequences byte for byte (and as llvm-mc reads
// them), and native programs that run them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "codegen/calls/call_binding.h"
#include "codegen/compile_context.h"
#include "codegen/calls/calls_context.h"
#include "codegen/code_buffer/emitters.h"
#include "llvm_mc_check.h"
#include "module_fixture.h"
#include "native_program.h"

namespace zav::codegen_test {
namespace {

using Bytes = std::vector<uint8_t>;

// Emits one sequence into a zeroed 128-byte buffer and keeps only the n bytes the emitter reports,
// so comparing two results checks the length as well as the content.
Bytes Sequence(int64_t op, int64_t width, int64_t base) {
  uint8_t out[128] = {};
  const uint64_t n = EmitInlineAtomicX86(out, op, width, base);
  return Bytes(out, out + n);
}

// An operation of 0 means the name is refused, and width and argument count must then be 0 too.
// One operation can serve several names: 1 is shared by the __sync, __atomic and platform
// fetch-and-add forms.
TEST(InlineAtomics, NamesGiveTheirOperationWidthAndArgumentCount) {
  struct Row {
    const char* name;
    // args is the count of the written call, so it differs between names of one operation:
    // exchange (7) takes 3 as __atomic_exchange_n_8, which has a memory order, and 2 as
    // platform_xchg32.
    int64_t op, width, args;
  };
  const Row rows[] = {
      {"__sync_fetch_and_add_4", 1, 4, 2},        {"__atomic_fetch_add_8", 1, 8, 3},
      {"__sync_add_and_fetch_1", 2, 1, 2},        {"__sync_sub_and_fetch_2", 4, 2, 2},
      {"__sync_val_compare_and_swap_8", 5, 8, 3}, {"__sync_bool_compare_and_swap_4", 6, 4, 3},
      {"__atomic_exchange_n_8", 7, 8, 3},         {"__sync_lock_release_1", 8, 1, 1},
      {"__atomic_or_fetch_2", 9, 2, 3},           {"__sync_and_and_fetch_8", 10, 8, 2},
      {"__atomic_store_n_4", 11, 4, 3},           {"__atomic_load_n_8", 12, 8, 2},
      {"__atomic_compare_exchange_n_8", 13, 8, 6}, {"platform_xadd32", 1, 4, 2},
      {"platform_cas32", 5, 4, 3},                {"platform_xchg32", 7, 4, 2},
      // No sized or platform name.
      {"platform_cas32_4", 0, 0, 0},              {"__sync_fetch_and_add", 0, 0, 0},
      {"__sync_fetch_and_add_3", 0, 0, 0},        {"__sync_fetch_and_add_16", 0, 0, 0},
      {"__atomic_fetch_or_8", 0, 0, 0},           {"__atomic_load_n_x", 0, 0, 0},
  };
  for (const Row& r : rows) {
    // Starting from -1 shows that the outputs are written even for a refused name: those rows
    // expect 0, which an untouched variable would not give.
    int64_t width = -1;
    int64_t args = -1;
    EXPECT_EQ(ClassifyAtomicBuiltin(r.name, &width, &args), r.op) << r.name;
    EXPECT_EQ(width, r.width) << r.name;
    EXPECT_EQ(args, r.args) << r.name;
  }
  int64_t width = -1;
  int64_t args = -1;
  EXPECT_EQ(ClassifyAtomicBuiltin(nullptr, &width, &args), 0);
  EXPECT_EQ(width, 0);
  EXPECT_EQ(args, 0);
}

// The generic name comes first and the sized one second. A match needs the same stem, a width
// suffix and an operation the classifier knows, which is why __atomic_fetch_or_8 fails although 8
// is a valid width. The first argument must carry no suffix, so a sized name does not match even
// itself.
TEST(InlineAtomics, SizedNamesMatchOnlyTheirGenericName) {
  EXPECT_TRUE(AtomicSizedNameMatches("__sync_fetch_and_add", "__sync_fetch_and_add_8"));
  EXPECT_TRUE(AtomicSizedNameMatches("__atomic_load_n", "__atomic_load_n_1"));
  EXPECT_FALSE(AtomicSizedNameMatches("__sync_fetch_and_add", "__sync_fetch_and_add_3"));
  EXPECT_FALSE(AtomicSizedNameMatches("__sync_fetch_and_add", "__sync_fetch_and_sub_8"));
  EXPECT_FALSE(AtomicSizedNameMatches("__atomic_fetch_or", "__atomic_fetch_or_8"));
  EXPECT_FALSE(AtomicSizedNameMatches("__sync_fetch_and_add_8", "__sync_fetch_and_add_8"));
  EXPECT_FALSE(AtomicSizedNameMatches(nullptr, "__sync_fetch_and_add_8"));
}

TEST(InlineAtomics, TheDecisionExcludesCalleesThatAreNoDirectCalls) {
  ModuleFixture m;
  TYantCompiler* c = m.c();
  CompileContext* cx = c->Context;
  // The setting is written directly, 0 here to allow inlining and 1 at the end to refuse it, so
  // the rows between depend on the callee and the call site alone.
  cx->Calls->InlineAtomicSetting = 0;
  FuncRecord f{};
  char name[] = "__sync_fetch_and_add_8";
  f.name = name;
  int64_t op = -1;
  int64_t width = -1;
  EXPECT_EQ(ShouldInlineAtomic(c, &f, nullptr, 2, &op, &width), 1);
  EXPECT_EQ(op, 1);
  EXPECT_EQ(width, 8);
  // __sync_fetch_and_add_8 takes two arguments. With three the call stays a call, and op and width
  // go back to 0 instead of keeping the 1 and 8 of the query before.
  EXPECT_EQ(ShouldInlineAtomic(c, &f, nullptr, 3, &op, &width), 0) << "another argument count";
  EXPECT_EQ(op, 0);
  EXPECT_EQ(width, 0);
  // A zeroed site decides as a null one does; setting VcallFlag is then the single difference that
  // turns the answer.
  CallRecord site{};
  EXPECT_EQ(ShouldInlineAtomic(c, &f, &site, 2, &op, &width), 1);
  site.VcallFlag = 1;
  EXPECT_EQ(ShouldInlineAtomic(c, &f, &site, 2, &op, &width), 0) << "a vcall";
  for (int64_t kind : {2, 4, 5, 6, 7, 8, 1284}) {
    // Each variation works on a fresh copy of the accepted record, so a refusal can only come from
    // the one field changed.
    FuncRecord g = f;
    g.kind = kind;
    EXPECT_EQ(ShouldInlineAtomic(c, &g, nullptr, 2, &op, &width), 0) << kind;
  }
  for (int64_t kind : {0, 1, 3}) {
    FuncRecord g = f;
    g.kind = kind;
    EXPECT_EQ(ShouldInlineAtomic(c, &g, nullptr, 2, &op, &width), 1) << kind;
  }
  FuncRecord variadic = f;
  variadic.variadicKind = 1;
  EXPECT_EQ(ShouldInlineAtomic(c, &variadic, nullptr, 2, &op, &width), 0);
  VarRecord pointer{};
  FuncRecord throughVariable = f;
  // A non-null ownerLink is enough to refuse, even though the name, kind and argument count still
  // fit.
  throughVariable.ownerLink = &pointer;
  EXPECT_EQ(ShouldInlineAtomic(c, &throughVariable, nullptr, 2, &op, &width), 0);
  EXPECT_EQ(ShouldInlineAtomic(c, nullptr, nullptr, 2, &op, &width), 0);
  cx->Calls->InlineAtomicSetting = 1;  // ZAV_NO_ATOMINLINE was set
  EXPECT_EQ(ShouldInlineAtomic(c, &f, nullptr, 2, &op, &width), 0);
}

TEST(InlineAtomics, TheSwitchIsReadOnceAnEmptyValueCounts) {
  const char* const kName = "ZAV_NO_ATOMINLINE";
  FuncRecord f{};
  char name[] = "__atomic_load_n_8";
  f.name = name;
  int64_t op = 0;
  int64_t width = 0;
  // Both values refuse inlining: the variable's presence decides, not its content, so "0" does not
  // switch inlining back on.
  for (const char* value : {"", "0"}) {
    ASSERT_EQ(setenv(kName, value, 1), 0);
    // The variable is set before the fixture is built, and each value gets a fixture of its own
    // because a compiler keeps its first reading.
    ModuleFixture m;
    EXPECT_EQ(ShouldInlineAtomic(m.c(), &f, nullptr, 2, &op, &width), 0) << "'" << value << "'";
    ASSERT_EQ(unsetenv(kName), 0);
    EXPECT_EQ(ShouldInlineAtomic(m.c(), &f, nullptr, 2, &op, &width), 0) << "read once: '" << value << "'";
  }
  ModuleFixture m;
  EXPECT_EQ(ShouldInlineAtomic(m.c(), &f, nullptr, 2, &op, &width), 1);
  // Each compiler reads the switch for its own compilation.
  ASSERT_EQ(setenv(kName, "", 1), 0);
  ModuleFixture other;
  EXPECT_EQ(ShouldInlineAtomic(other.c(), &f, nullptr, 2, &op, &width), 0);
  ASSERT_EQ(unsetenv(kName), 0);
  EXPECT_EQ(ShouldInlineAtomic(m.c(), &f, nullptr, 2, &op, &width), 1) << "the first compiler keeps its reading";
}

// Arguments lie in 8-byte stack slots from base: the address goes to rcx, the next operands come
// from base + 8 and base + 16. A result ends in rax and is stored at [r13 + 0x18]; store and lock
// release have no such tail. Results narrower than 8 bytes are zero-extended first, by movzx for 1
// and 2 bytes and by mov eax, eax after the 4-byte xadd.
TEST(InlineAtomics, SequencesByteForByte) {
  struct Row {
    const char* what;
    // base is the first argument's offset from rsp: 0 for Linux, 32 for Windows, whose calling
    // convention reserves 32 bytes of home space there.
    int64_t op, width, base;
    Bytes bytes;
  };
  // Or-fetch loops: its jne goes back 13 bytes (F3) to the copy of rax into rdx, not to the load,
  // because a failed cmpxchg has already put the current value in rax. Sub-fetch adds the negated
  // operand with xadd and then subtracts the copy kept in rdx from the old value. Store compares
  // the order with 5: equal takes xchg, anything else skips 5 bytes to a plain mov. Neither xchg
  // carries a lock prefix, as xchg with memory locks by itself.
  const Row rows[] = {
      {"fetch-add 4, Linux", 1, 4, 0,
       {0x48, 0x8B, 0x4C, 0x24, 0x00, 0x48, 0x8B, 0x44, 0x24, 0x08, 0xF0, 0x0F, 0xC1, 0x01, 0x89, 0xC0, 0x49,
        0x89, 0x45, 0x18}},
      {"fetch-add 4, Windows", 1, 4, 32,
       {0x48, 0x8B, 0x4C, 0x24, 0x20, 0x48, 0x8B, 0x44, 0x24, 0x28, 0xF0, 0x0F, 0xC1, 0x01, 0x89, 0xC0, 0x49,
        0x89, 0x45, 0x18}},
      {"fetch-add 8", 1, 8, 0,
       {0x48, 0x8B, 0x4C, 0x24, 0x00, 0x48, 0x8B, 0x44, 0x24, 0x08, 0xF0, 0x48, 0x0F, 0xC1, 0x01, 0x49, 0x89,
        0x45, 0x18}},
      {"fetch-add 1", 1, 1, 0,
       {0x48, 0x8B, 0x4C, 0x24, 0x00, 0x48, 0x8B, 0x44, 0x24, 0x08, 0xF0, 0x0F, 0xC0, 0x01, 0x0F, 0xB6, 0xC0,
        0x49, 0x89, 0x45, 0x18}},
      {"sub-fetch 8", 4, 8, 0,
       {0x48, 0x8B, 0x4C, 0x24, 0x00, 0x48, 0x8B, 0x44, 0x24, 0x08, 0x48, 0x89, 0xC2, 0x48, 0xF7, 0xD8, 0xF0,
        0x48, 0x0F, 0xC1, 0x01, 0x48, 0x29, 0xD0, 0x49, 0x89, 0x45, 0x18}},
      {"value CAS 2", 5, 2, 0,
       {0x48, 0x8B, 0x4C, 0x24, 0x00, 0x48, 0x8B, 0x44, 0x24, 0x08, 0x48, 0x8B, 0x54, 0x24, 0x10, 0xF0, 0x66,
        0x0F, 0xB1, 0x11, 0x0F, 0xB7, 0xC0, 0x49, 0x89, 0x45, 0x18}},
      {"bool CAS 8, Windows", 6, 8, 32,
       {0x48, 0x8B, 0x4C, 0x24, 0x20, 0x48, 0x8B, 0x44, 0x24, 0x28, 0x48, 0x8B, 0x54, 0x24, 0x30, 0xF0, 0x48,
        0x0F, 0xB1, 0x11, 0x0F, 0x94, 0xC0, 0x0F, 0xB6, 0xC0, 0x49, 0x89, 0x45, 0x18}},
      {"exchange 1", 7, 1, 0,
       {0x48, 0x8B, 0x4C, 0x24, 0x00, 0x48, 0x8B, 0x44, 0x24, 0x08, 0x86, 0x01, 0x0F, 0xB6, 0xC0, 0x49, 0x89,
        0x45, 0x18}},
      {"lock release 4", 8, 4, 0, {0x48, 0x8B, 0x4C, 0x24, 0x00, 0x31, 0xC0, 0x89, 0x01}},
      {"or-fetch 8", 9, 8, 0,
       {0x48, 0x8B, 0x4C, 0x24, 0x00, 0x4C, 0x8B, 0x44, 0x24, 0x08, 0x48, 0x8B, 0x01, 0x48, 0x89, 0xC2, 0x4C,
        0x09, 0xC2, 0xF0, 0x48, 0x0F, 0xB1, 0x11, 0x75, 0xF3, 0x48, 0x89, 0xD0, 0x49, 0x89, 0x45, 0x18}},
      {"store 8", 11, 8, 0,
       {0x48, 0x8B, 0x4C, 0x24, 0x00, 0x48, 0x8B, 0x44, 0x24, 0x08, 0x4C, 0x8B, 0x44, 0x24, 0x10, 0x49, 0x83,
        0xF8, 0x05, 0x75, 0x05, 0x48, 0x87, 0x01, 0xEB, 0x03, 0x48, 0x89, 0x01}},
      {"load 2", 12, 2, 0, {0x48, 0x8B, 0x4C, 0x24, 0x00, 0x0F, 0xB7, 0x01, 0x49, 0x89, 0x45, 0x18}},
      {"compare-exchange 4", 13, 4, 0,
       {0x48, 0x8B, 0x4C, 0x24, 0x00, 0x4C, 0x8B, 0x44, 0x24, 0x08, 0x41, 0x8B, 0x00, 0x48, 0x8B, 0x54, 0x24,
        0x10, 0xF0, 0x0F, 0xB1, 0x11, 0x74, 0x07, 0x41, 0x89, 0x00, 0x31, 0xC0, 0xEB, 0x05, 0xB8, 0x01, 0x00,
        0x00, 0x00, 0x49, 0x89, 0x45, 0x18}},
  };
  for (const Row& r : rows) EXPECT_EQ(Sequence(r.op, r.width, r.base), r.bytes) << r.what;
}

TEST(InlineAtomics, SequencesDecodeAsTheirInstructions) {
  REQUIRE_LLVM_MC();
  // All 13 operations run at all 4 widths, 52 sequences, including pairs that have no row in the
  // byte table. Decoding shows only that the bytes form valid instructions; what they compute is
  // checked by the native programs.
  for (int64_t op = 1; op <= 13; ++op) {
    for (int64_t width : {1, 2, 4, 8}) {
      const Bytes b = Sequence(op, width, 0);
      std::string hex;
      for (uint8_t x : b) {
        char t[8];
        // llvm-mc reads its input as separate hex bytes, so 0x48, 0x8B becomes "0x48 0x8b ".
        std::snprintf(t, sizeof t, "0x%02x ", x);
        hex += t;
      }
      const std::string text = zav_test::RunLlvmMc("-disassemble -triple=x86_64", hex);
      EXPECT_EQ(text.find("invalid"), std::string::npos) << op << "/" << width << "\n" << text;
      EXPECT_EQ(text.find("warning"), std::string::npos) << op << "/" << width << "\n" << text;
    }
  }
}

// Native programs: the declared width forms are never called, the inline
// code does the work on the operand in memory.
const char* const kAtomicDecls =
    "int64 __sync_fetch_and_add_8(int64* p, int64 v);\n"
    "DWORD __sync_fetch_and_add_4(DWORD* p, DWORD v);\n"
    "BYTE __sync_sub_and_fetch_1(BYTE* p, BYTE v);\n"
    "int64 __sync_val_compare_and_swap_8(int64* p, int64 e, int64 n);\n"
    "int __sync_bool_compare_and_swap_8(int64* p, int64 e, int64 n);\n"
    "int64 __sync_lock_test_and_set_8(int64* p, int64 v);\n"
    "int64 __sync_or_and_fetch_8(int64* p, int64 v);\n"
    "WORD __sync_and_and_fetch_2(WORD* p, WORD v);\n"
    "int64 __atomic_load_n_8(int64* p, int o);\n"
    "void __atomic_store_n_8(int64* p, int64 v, int o);\n"
    "int __atomic_compare_exchange_n_8(int64* p, int64* e, int64 n, int w, int s, int f);\n"
    "void __sync_lock_release_8(int64* p);\n";

// The bodies use the generic names while only sized forms are declared, so the pointee's type has
// to select the width. With a DWORD, 0xFFFFFFFF + 2 wraps to 1.
TEST(InlineAtomics, NativeProgramsRunTheSequences) {
  struct Row {
    const char* what;
    const char* body;  // int t() returns the value
    // Most rows pack several values into one number, so a wrong result and a wrong memory operand
    // both show. Fetch-add on 40 gives 40 * 100 + 42 = 4042. The failing compare-exchange returns
    // 0 and copies x into e: 0 * 100 + 8 * 10 + 8 = 88. The one that stores gives 1 * 100 + 8 * 10
    // + 1 = 181.
    int64_t want;
  };
  const Row rows[] = {
      {"fetch-add gives the old value", "int t(){ int64 x = 40; int64 o = __sync_fetch_and_add(&x, 2); return o * 100 + x; }",
       4042},
      {"by the pointee's width", "int t(){ DWORD d = 0xFFFFFFFF; __sync_fetch_and_add(&d, 2); return d; }", 1},
      {"byte sub-fetch wraps", "int t(){ BYTE b = 0; return __sync_sub_and_fetch(&b, 1); }", 255},
      {"value CAS that stores", "int t(){ int64 x = 5; int64 o = __sync_val_compare_and_swap(&x, 5, 9); return o * 10 + x; }",
       59},
      {"bool CAS that fails", "int t(){ int64 x = 5; int r = __sync_bool_compare_and_swap(&x, 4, 9); return r * 10 + x; }", 5},
      {"bool CAS that stores", "int t(){ int64 x = 5; int r = __sync_bool_compare_and_swap(&x, 5, 9); return r * 10 + x; }",
       19},
      {"exchange", "int t(){ int64 x = 3; int64 o = __sync_lock_test_and_set(&x, 7); return o * 10 + x; }", 37},
      {"or-fetch", "int t(){ int64 x = 8; return __sync_or_and_fetch(&x, 3); }", 11},
      {"word and-fetch", "int t(){ WORD w = 0xFF0F; return __sync_and_and_fetch(&w, 0x0FF8); }", 0x0F08},
      {"load", "int t(){ int64 x = 77; return __atomic_load_n(&x, 5); }", 77},
      {"store with order 5 and 0", "int t(){ int64 x = 1; __atomic_store_n(&x, 6, 5); int64 a = x; __atomic_store_n(&x, 4, 0); return a * 10 + x; }",
       64},
      {"compare-exchange that fails writes back",
       "int t(){ int64 x = 8; int64 e = 3; int r = __atomic_compare_exchange_n(&x, &e, 1, 0, 5, 5); return r * 100 + e * 10 + x; }",
       88},
      {"compare-exchange that stores",
       "int t(){ int64 x = 8; int64 e = 8; int r = __atomic_compare_exchange_n(&x, &e, 1, 0, 5, 5); return r * 100 + e * 10 + x; }",
       181},
      {"lock release", "int t(){ int64 x = 9; __sync_lock_release(&x); return x; }", 0},
  };
  for (const Row& r : rows) {
    NativeProgram p(std::string(kAtomicDecls) + r.body + "\n");
    // A program that is not ready ends the whole test here with its errors, before t is called.
    ASSERT_TRUE(p.Ready()) << r.what << "\n" << p.Errors();
    EXPECT_EQ(p.Call("t"), r.want) << r.what;
  }
}

}  // namespace
}  // namespace zav::codegen_test
