// The result and pointer register primitives: loads and stores through the
// pointer register and through the result register, pushes, additions,
// the x86-64 narrow loads, the arena-pointer resolution and the address
// forms, byte for byte on both targets and checked against llvm-mc.
#include <gtest/gtest.h>

#include <cstring>

#include "codegen/codegen.h"
#include "codegen/compile_context.h"
#include "codegen/operands/operands_context.h"
#include "llvm_mc_check.h"
#include "module_fixture.h"
#include "records_fixture.h"

namespace zav::codegen_test {
namespace {

// Calls the small emitters directly and compares what they write with fixed bytes for x86-64 and
// fixed words for ARM64. Out is the scratch buffer with its count; some emitters return a length
// and write at the start, others append at the count they are given. TargetGuard picks the
// instruction set for its scope, so it has to stand before the emitter call. Loads through the
// result register also depend on the shared ResultState, which the tests set first. A last test
// has llvm-mc confirm many of the constants used as expectations.
struct Out {
  uint8_t buf[128];
  uint64_t n = 0;
  // The filler makes unwritten bytes recognisable: the arena test relies on it to show that an
  // emitter left the buffer alone.
  Out() { std::memset(buf, 0xCC, sizeof buf); }
  std::string Bytes() const { return HexBytes(buf, n); }
  std::vector<uint32_t> W() const { return Words(buf, n); }
};

TEST(RegisterPrimitives, LoadsAndStoresThroughThePointerRegister) {
  struct Row {
    int64_t width;
    bool sign;
    const char* load64;
    uint32_t loadArm;
    const char* store64;
    uint32_t storeArm;
  };
  // The pointer register is rcx or x1 and the result register rax or x0. Sign matters for loads
  // but not for stores, so both rows of a width share their store. The unsigned 4-byte load can go
  // without a REX prefix because writing eax clears the upper half of rax.
  const Row rows[] = {
      {1, false, "48 0F B6 01", 0x39400020, "88 01", 0x39000020},
      {1, true, "48 0F BE 01", 0x39800020, "88 01", 0x39000020},
      {2, false, "48 0F B7 01", 0x79400020, "66 89 01", 0x79000020},
      {2, true, "48 0F BF 01", 0x79800020, "66 89 01", 0x79000020},
      {4, false, "8B 01", 0xB9400020, "89 01", 0xB9000020},
      {4, true, "48 63 01", 0xB9800020, "89 01", 0xB9000020},
      {8, false, "48 8B 01", 0xF9400020, "48 89 01", 0xF9000020},
      {3, false, "48 8B 01", 0xF9400020, "48 89 01", 0xF9000020},  // any other width: 8
  };
  for (const Row& r : rows) {
    {
      // The braces end the x86-64 guard before the ARM64 one below takes effect.
      TargetGuard x64(false);
      Out load;
      // The load hands back its length, whereas the store adds to a count passed by pointer, so
      // mixing up the two conventions would lose or double bytes.
      load.n = EmitLoadThroughPtrReg(load.buf, r.width, r.sign);
      EXPECT_EQ(load.Bytes(), r.load64) << r.width << r.sign;
      Out store;
      store.n = 0;
      EmitStoreThroughPtrReg(store.buf, &store.n, r.width);
      EXPECT_EQ(store.Bytes(), r.store64) << r.width;
    }
    TargetGuard arm(true);
    Out load;
    load.n = EmitLoadThroughPtrReg(load.buf, r.width, r.sign);
    EXPECT_EQ(load.W(), std::vector<uint32_t>{r.loadArm}) << r.width << r.sign;
    Out store;
    EmitStoreThroughPtrReg(store.buf, &store.n, r.width);
    EXPECT_EQ(store.W(), std::vector<uint32_t>{r.storeArm}) << r.width;
  }
}

TEST(RegisterPrimitives, PushPopAndAdditionsGrowTheCount) {
  {
    TargetGuard x64(false);
    Out o;
    o.n = 1;  // appended after what the caller holds
    EmitPushResult(o.buf, &o.n);
    EmitPopResult(o.buf, &o.n);
    EmitAddImmToResult(o.buf, &o.n, 0x12345);
    // The comparison starts behind the byte the caller already held. The immediate 0x12345 is
    // stored lowest byte first, as 45 23 01 00.
    EXPECT_EQ(HexBytes(o.buf + 1, o.n - 1), "50 58 48 05 45 23 01 00");
  }
  TargetGuard arm(true);
  Out o;
  // Each ARM64 push moves sp by 16 for an 8-byte register, because sp has to stay 16-byte aligned
  // when memory is accessed through it. The pop must give back the same 16.
  EmitPushResult(o.buf, &o.n);
  EmitPopResult(o.buf, &o.n);
  EXPECT_EQ(o.W(), (std::vector<uint32_t>{0xF81F0FE0, 0xF84107E0}));
  Out small;
  // 0xFFFF is the largest value one movz can carry, and 0x10000 below is the first that needs the
  // movk. Its low half is 0, yet the movz stays: it clears x16, and movk replaces just the 16 bits
  // it names.
  EmitAddImmToResult(small.buf, &small.n, 0xFFFF);
  EXPECT_EQ(small.W(), (std::vector<uint32_t>{0xD29FFFF0, 0x8B100000})) << "movz and add";
  Out large;
  EmitAddImmToResult(large.buf, &large.n, 0x10000);
  EXPECT_EQ(large.W(), (std::vector<uint32_t>{0xD2800010, 0xF2A00030, 0x8B100000}))
      << "movz, movk and add";
}

TEST(RegisterPrimitives, X64NarrowLoadsByBase) {
  struct Row {
    int64_t width;
    bool sign;
    int64_t base;
    const char* bytes;
    uint64_t dispAt;
  };
  // The displacement is -16 in every row, stored as F0 FF FF FF, and dispAt is the number of bytes
  // in front of it. It varies with the prefix and opcode: 2 for the bare 8B, 3 once r13 needs a
  // prefix, and 4 for the two-byte opcodes with REX.
  const Row rows[] = {
      {1, false, LoadBase::Frame, "48 0F B6 85 F0 FF FF FF", 4},
      {1, true, LoadBase::Rax, "48 0F BE 80 F0 FF FF FF", 4},
      {2, false, LoadBase::Rip, "48 0F B7 05 F0 FF FF FF", 4},
      {2, true, LoadBase::ThreadContext, "49 0F BF 85 F0 FF FF FF", 4},
      {4, true, LoadBase::Frame, "48 63 85 F0 FF FF FF", 3},
      {4, false, LoadBase::Frame, "8B 85 F0 FF FF FF", 2},
      {4, false, LoadBase::ThreadContext, "41 8B 85 F0 FF FF FF", 3},
      {8, false, LoadBase::Rip, "48 8B 05 F0 FF FF FF", 3},
      {8, true, 7, "48 8B 85 F0 FF FF FF", 3},  // any other base: rbp
  };
  for (const Row& r : rows) {
    Out o;
    // Starts at a value no row expects, so an emitter that failed to report the position would be
    // noticed.
    uint64_t at = 99;
    // The sign comes last in the call, although it stands second in the rows.
    o.n = EmitX86NarrowLoad(o.buf, r.width, r.base, -16, &at, r.sign);
    EXPECT_EQ(o.Bytes(), r.bytes) << r.width << " " << r.base;
    EXPECT_EQ(at, r.dispAt) << r.width << " " << r.base;
  }
}

TEST(RegisterPrimitives, LoadThroughTheResultActsOnlyOnAnAddress) {
  ModuleFixture m(Target::X64, true);
  TYantCompiler* c = m.c();
  RecordPool pool;
  // Sets the state anew for each run, because the emitter both reads it and changes it; without
  // this the second row would find Value and write nothing.
  auto run = [&](bool arm64, int64_t kind, const void* record, uint64_t state, int64_t native) {
    TargetGuard target(arm64);
    c->Context->Operands->OperandState.ResultState = state;
    Out o;
    EmitLoadThroughResult(c, o.buf, &o.n, pool.Operand(kind, record), native);
    return o;
  };
  struct Row {
    int64_t type;
    const char* x64;
    uint32_t arm;
  };
  const Row rows[] = {
      {TypeCode::Byte, "48 0F B6 00", 0x39400000},  {TypeCode::Char, "48 0F BE 00", 0x39800000},
      {TypeCode::Word, "48 0F B7 00", 0x79400000},  {TypeCode::SWord, "48 0F BF 00", 0x79800000},
      {TypeCode::Dword, "8B 00", 0xB9400000},       {TypeCode::CFloat, "8B 00", 0xB9400000},
      {TypeCode::SDword, "48 63 00", 0xB9800000},   {TypeCode::Qword, "48 8B 00", 0xF9400000},
      {TypeCode::SQword, "48 8B 00", 0xF9400000},   {TypeCode::Int, "48 8B 00", 0xF9400000},
  };
  for (const Row& r : rows) {
    VarRecord* v = pool.Var(r.type);
    EXPECT_EQ(run(false, OperandKind::Local, v, ResultReg::Address, 1).Bytes(), r.x64) << r.type;
    // After the load rax holds the variable itself, so the state has to move on to Value, or a
    // second call would treat the number as an address.
    EXPECT_EQ(c->Context->Operands->OperandState.ResultState, ResultReg::Value);
    EXPECT_EQ(run(true, OperandKind::Param, v, ResultReg::Address, 1).W(),
              std::vector<uint32_t>{r.arm})
        << r.type;
  }
  VarRecord* pointer = pool.Var(TypeCode::Byte);
  // The level outranks the type: a pointer to bytes is itself eight bytes wide, so the Byte load
  // from the table must not be used.
  pointer->level = 1;
  EXPECT_EQ(run(false, OperandKind::Global, pointer, ResultReg::Address, 1).Bytes(), "48 8B 00");
  EXPECT_EQ(run(false, OperandKind::FrameTemp, pointer, ResultReg::Address, 1).Bytes(), "48 8B 00")
      << "a kind without a variable record: 8 bytes";

  // Nothing: a value held already, the default form, an array.
  VarRecord* array = pool.Var(TypeCode::Byte);
  pool.SetArray(array, {4});
  // The operand is one that would load, so the state Value is the sole reason for the empty
  // result.
  EXPECT_EQ(run(false, OperandKind::Local, pointer, ResultReg::Value, 1).n, 0u);
  EXPECT_EQ(c->Context->Operands->OperandState.ResultState, ResultReg::Value) << "the state is left as it was";
  EXPECT_EQ(run(false, OperandKind::Local, pointer, ResultReg::Address, 0).n, 0u);
  EXPECT_EQ(run(false, OperandKind::Local, array, ResultReg::Address, 1).n, 0u);
  EXPECT_EQ(c->Context->Operands->OperandState.ResultState, ResultReg::Address);
  // Address is the state in which a load would happen, which leaves the null operand as the reason
  // for writing nothing.
  c->Context->Operands->OperandState.ResultState = ResultReg::Address;
  Out none;
  EmitLoadThroughResult(c, none.buf, &none.n, nullptr, 1);
  EXPECT_EQ(none.n, 0u);
}

TEST(RegisterPrimitives, IndexExtensionOfNarrowVariablesAndMembers) {
  TargetGuard x64(false);
  RecordPool pool;
  VarRecord* c8 = pool.Var(TypeCode::Char, Storage::Global);
  VarRecord* w16 = pool.Var(TypeCode::Word, 0);
  VarRecord* ptr = pool.Var(TypeCode::Char);
  ptr->level = 1;
  Out o;
  // The emitter writes from the start of the buffer and returns the length, with 0 when the index
  // can be used as it is. A char becomes movsx rax, al; a word becomes movzx eax, ax, which is one
  // byte shorter and clears the upper half too.
  EXPECT_EQ(EmitIndexExtend(o.buf, pool.Operand(OperandKind::Global, c8)), 4u);
  EXPECT_EQ(HexBytes(o.buf, 4), "48 0F BE C0");
  EXPECT_EQ(EmitIndexExtend(o.buf, pool.Operand(OperandKind::External, c8)), 4u);
  ExprOperand* viaMember = pool.Operand(OperandKind::Local, c8);
  viaMember->MmbrVar = reinterpret_cast<uint64_t>(w16);
  EXPECT_EQ(EmitIndexExtend(o.buf, viaMember), 3u) << "the member's type";
  EXPECT_EQ(HexBytes(o.buf, 3), "0F B7 C0");
  // A subscript on the member turns the extension off, and so does one on the variable below.
  // Pointers, temporaries and 8-byte integers give 0 as well.
  viaMember->MmbrIdxCnt = 1;
  EXPECT_EQ(EmitIndexExtend(o.buf, viaMember), 0u);
  ExprOperand* indexed = pool.Operand(OperandKind::Global, c8);
  indexed->IdxCnt = 1;
  EXPECT_EQ(EmitIndexExtend(o.buf, indexed), 0u);
  EXPECT_EQ(EmitIndexExtend(o.buf, pool.Operand(OperandKind::Local, ptr)), 0u);
  EXPECT_EQ(EmitIndexExtend(o.buf, pool.Operand(OperandKind::FrameTemp, c8)), 0u);
  EXPECT_EQ(EmitIndexExtend(o.buf, pool.Operand(OperandKind::Global, pool.Var(TypeCode::Int))), 0u);
}

TEST(RegisterPrimitives, ArenaResolutionIsX64Only) {
  {
    TargetGuard arm(true);
    Out o;
    EXPECT_EQ(EmitArenaResolveCall(o.buf, &o.n), 0);
    EXPECT_EQ(o.n, 0u);
    // The return value tells the caller whether a call was written, and on ARM64 neither the count
    // nor the buffer may change.
    EXPECT_EQ(o.buf[0], 0xCC);
  }
  TargetGuard x64(false);
  Out o;
  o.n = 2;
  EXPECT_EQ(EmitArenaResolveCall(o.buf, &o.n), 1);
  EXPECT_EQ(o.n, 2u + 67u);
  // The result register goes in through rdi and the answer comes back in rax, which is the one
  // register deliberately not restored. The stack is aligned first, then eleven pushes take 88
  // bytes and the extra 8 make 96, a multiple of 16 at the call. The pops have to mirror the
  // pushes exactly, and rsp returns from rbp because the alignment step may have moved it by an
  // unknown amount.
  EXPECT_EQ(HexBytes(o.buf + 2, 67),
            "55 48 89 E5 48 83 E4 F0 51 52 56 57 41 50 41 51 41 52 41 53 41 54 41 56 41 57 48 89 "
            "C7 48 83 EC 08 41 FF 94 24 98 07 00 00 48 83 C4 08 41 5F 41 5E 41 5C 41 5B 41 5A 41 "
            "59 41 58 5F 5E 5A 59 48 89 EC 5D");
}

TEST(RegisterPrimitives, AddressesOfTheObjectAndOfModuleData) {
  {
    ModuleFixture m(Target::X64, true);
    TYantCompiler* c = m.c();
    uint64_t n = 0;
    EmitBaseOffsetAddr(c, &n, 0x120);
    // The object pointer is read from [rbp + 16] and 0x120 is added at run time. Nothing is queued
    // for it, which is why the count below is 1 after both emitters.
    EXPECT_EQ(Hex(c->InstrBuf, n), "48 8B 4D 10 48 8D 89 20 01 00 00");
    uint64_t at = n;
    EmitGlobalVarAddr(c, &n, 0x40, nullptr);
    EXPECT_EQ(Hex(c->InstrBuf + at, n - at), "48 8D 0D 40 00 00 00");
    ASSERT_EQ(c->ArmRelocCount, 1u);
    // The queue holds a position in the whole buffer: the first sequence is 4 + 7 = 11 bytes long,
    // so the displacement of the lea is noted at 14.
    EXPECT_EQ(c->ArmRelocQueue[0], at + 3) << "the displacement is queued";
    EXPECT_TRUE(m.errors().empty());
  }
  ModuleFixture m(Target::Arm64, true);
  TYantCompiler* c = m.c();
  uint64_t n = 0;
  EmitGlobalVarAddr(c, &n, 0x3008, nullptr);
  // The offset is split at the 4096-byte page: 0x3008 is page 3 in the adrp and the remaining 8 in
  // the add.
  EXPECT_EQ(Words(c->InstrBuf, n), (std::vector<uint32_t>{0xF0000001, 0x91002021}))
      << "adrp x1 / add x1 of the data offset";
  EXPECT_EQ(c->ArmRelocCount, 1u);
}

TEST(RegisterPrimitives, InstructionsAgreeWithLlvmMc) {
  REQUIRE_LLVM_MC();
  // The rows with -16 carry a full four-byte displacement even though one byte could hold it,
  // since the emitters use that fixed form.
  CheckX64Rows({
      {"48 0F B6 01", "movzx rax, byte ptr [rcx]"},
      {"48 0F BE 01", "movsx rax, byte ptr [rcx]"},
      {"48 0F B7 01", "movzx rax, word ptr [rcx]"},
      {"48 0F BF 01", "movsx rax, word ptr [rcx]"},
      {"8B 01", "mov eax, dword ptr [rcx]"},
      {"48 63 01", "movsxd rax, dword ptr [rcx]"},
      {"48 8B 01", "mov rax, qword ptr [rcx]"},
      {"88 01", "mov byte ptr [rcx], al"},
      {"66 89 01", "mov word ptr [rcx], ax"},
      {"89 01", "mov dword ptr [rcx], eax"},
      {"48 89 01", "mov qword ptr [rcx], rax"},
      {"48 05 45 23 01 00", "add rax, 0x12345"},
      {"48 0F B6 85 F0 FF FF FF", "movzx rax, byte ptr [rbp - 16]"},
      {"49 0F BF 85 F0 FF FF FF", "movsx rax, word ptr [r13 - 16]"},
      {"48 63 85 F0 FF FF FF", "movsxd rax, dword ptr [rbp - 16]"},
      {"41 8B 85 F0 FF FF FF", "mov eax, dword ptr [r13 - 16]"},
      {"48 8B 05 F0 FF FF FF", "mov rax, qword ptr [rip - 16]"},
      {"48 0F BE 80 F0 FF FF FF", "movsx rax, byte ptr [rax - 16]"},
      {"48 0F BE 00", "movsx rax, byte ptr [rax]"},
      {"48 63 00", "movsxd rax, dword ptr [rax]"},
      {"8B 00", "mov eax, dword ptr [rax]"},
      {"48 8B 4D 10", "mov rcx, qword ptr [rbp + 16]"},
      {"48 8D 89 20 01 00 00", "lea rcx, [rcx + 0x120]"},
      {"41 FF 94 24 98 07 00 00", "call qword ptr [r12 + 0x798]"},
      {"48 83 E4 F0", "and rsp, -16"},
  });
  CheckArmRows({
      {{0x39400020}, "ldrb w0, [x1]"},
      {{0x39800020}, "ldrsb x0, [x1]"},
      {{0x79400020}, "ldrh w0, [x1]"},
      {{0x79800020}, "ldrsh x0, [x1]"},
      {{0xB9400020}, "ldr w0, [x1]"},
      {{0xB9800020}, "ldrsw x0, [x1]"},
      {{0xF9400020}, "ldr x0, [x1]"},
      {{0x39000020}, "strb w0, [x1]"},
      {{0x79000020}, "strh w0, [x1]"},
      {{0xB9000020}, "str w0, [x1]"},
      {{0xF9000020}, "str x0, [x1]"},
      {{0xF81F0FE0}, "str x0, [sp, #-16]!"},
      {{0xF84107E0}, "ldr x0, [sp], #16"},
      {{0xD2800010, 0xF2A00030, 0x8B100000}, "movz x16, #0; movk x16, #1, lsl #16; add x0, x0, x16"},
      {{0x39800000}, "ldrsb x0, [x0]"},
      {{0x79800000}, "ldrsh x0, [x0]"},
      {{0xB9800000}, "ldrsw x0, [x0]"},
      {{0xB9400000}, "ldr w0, [x0]"},
      {{0xF9400000}, "ldr x0, [x0]"},
  });
}

}  // namespace
}  // namespace zav::codegen_test
