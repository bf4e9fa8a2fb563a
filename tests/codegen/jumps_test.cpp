// Forward jumps of the generators: the short jumps inside one instruction
// sequence with their patch, the long conditional jumps and the end of a
// first branch with their patch in the module code, both targets; a target
// out of reach is a compile error, never a cut displacement. And the zero
// test and the widening of a narrow signed local that go with them.
#include <gtest/gtest.h>

#include <cstring>

#include "codegen/codegen.h"
#include "codegen/compile_context.h"
#include "codegen/operands/operands_context.h"
#include "llvm_mc_check.h"
#include "module_fixture.h"

namespace zav::codegen_test {
namespace {

// Reads the compiler's own error state instead of the message list, so a test can ask for success
// or failure without tying itself to a text.
bool Failed(const ModuleFixture& m) { return m.c()->errorSeen != 0; }

// Runs the rows on both targets. The return value is checked as the length written: an opcode byte
// plus one displacement byte on x86-64, one whole word on ARM64.
TEST(ShortJumps, PlaceholdersByCondition) {
  struct Row {
    uint8_t opcode;
    uint32_t arm;
  };
  // The low four bits of the ARM word are the condition. 0x77 and 0x72 are the unsigned jumps and
  // need hi (8) and lo (3), while 0x7C to 0x7F are signed and need lt, ge, le and gt. Mixing the
  // two groups would still branch, but wrongly for values with the top bit set.
  const Row rows[] = {
      {0x74, 0x54000000}, {0x75, 0x54000001}, {0x77, 0x54000008}, {0x72, 0x54000003},
      {0x7C, 0x5400000B}, {0x7D, 0x5400000A}, {0x7E, 0x5400000D}, {0x7F, 0x5400000C},
      {0xEB, 0x14000000}, {0x70, 0x14000000},  // any other opcode: b
  };
  for (const Row& r : rows) {
    {
      ModuleFixture m(Target::X64);
      EXPECT_EQ(EmitCondJumpShort(m.c(), 3, r.opcode), 2u);
      EXPECT_EQ(m.c()->InstrBuf[3], r.opcode);
    }
    ModuleFixture m(Target::Arm64);
    EXPECT_EQ(EmitCondJumpShort(m.c(), 4, r.opcode), 4u);
    EXPECT_EQ(Word(m.c()->InstrBuf + 4), r.arm) << int{r.opcode};
  }
}

TEST(ShortJumps, PatchedToTheNextInstructionAndBackwards) {
  {
    ModuleFixture m(Target::X64);
    TYantCompiler* c = m.c();
    // The returned length doubles as the position right after the jump. Patching to it gives 2 -
    // (0 + 2) = 0, because x86-64 counts from the end of the jump.
    const uint64_t n = EmitCondJumpShort(c, 0, 0x74);
    PatchJumpTarget(c, 0, n);
    EXPECT_EQ(Hex(c->InstrBuf, 2), "74 00");
    // No jump was emitted at 10, so just the displacement byte at 11 is looked at: 0 - (10 + 2) =
    // -12, which is 0xF4.
    PatchJumpTarget(c, 10, 0);
    EXPECT_EQ(c->InstrBuf[11], 0xF4) << "12 bytes back from the end of the jump";
    EXPECT_FALSE(Failed(m));
  }
  ModuleFixture m(Target::Arm64);
  TYantCompiler* c = m.c();
  (void)EmitCondJumpShort(c, 0, 0x74);
  // ARM64 counts from the jump itself and in words: 4 - 0 bytes is one word, and 1 << 5 gives the
  // 0x20 in the expected value.
  PatchJumpTarget(c, 0, 4);
  EXPECT_EQ(Word(c->InstrBuf), 0x54000020u) << "b.eq to the next word";
  (void)EmitCondJumpShort(c, 8, 0x75);
  // 0 - 8 bytes is -2 words. In 19 bits that is 0x7FFFE, shifted by 5 it is 0xFFFFC0, and the
  // condition 1 (ne) stays in the low bits.
  PatchJumpTarget(c, 8, 0);
  EXPECT_EQ(Word(c->InstrBuf + 8), 0x54FFFFC1u) << "b.ne 8 bytes back";
  (void)EmitCondJumpShort(c, 12, 0xEB);
  // 40 - 12 = 28 bytes, so 7 words. An unconditional b holds them in its low 26 bits, without the
  // shift by 5.
  PatchJumpTarget(c, 12, 40);
  EXPECT_EQ(Word(c->InstrBuf + 12), 0x14000007u);
  // A cbz keeps its opcode byte and register; only bits 5 to 23 change.
  const uint32_t cbz = 0xB4000003;  // cbz x3
  std::memcpy(c->InstrBuf + 16, &cbz, 4);
  // 0x1234 words shifted by 5 are 0x24680. The register number 3 lies in the five bits below the
  // field and has to survive the patch.
  PatchJumpTarget(c, 16, 16 + 4 * 0x1234);
  EXPECT_EQ(Word(c->InstrBuf + 16), 0xB4000003u | (0x1234u << 5));
  EXPECT_FALSE(Failed(m));
}

TEST(ShortJumps, ATargetOutOfReachIsACompileError) {
  struct Row {
    Target target;
    uint64_t jump, to;
    bool ok;
  };
  // The rows sit on both sides of each limit. A rel8 runs from -128 to 127 after the two-byte
  // jump, so target 129 fits and 130 does not. A b.cond has 19 signed bits of words, so 262143
  // words fit and 262144 do not. The targets are plain numbers; nothing has to exist at them.
  const Row rows[] = {
      {Target::X64, 0, 2 + 127, true},   {Target::X64, 0, 2 + 128, false},
      {Target::X64, 200, 202 - 128, true}, {Target::X64, 200, 202 - 129, false},
      {Target::Arm64, 0, 4 * ((1 << 18) - 1), true}, {Target::Arm64, 0, 4 * (1 << 18), false},
      {Target::Arm64, 0, 6, false},       // not a whole instruction
  };
  for (const Row& r : rows) {
    ModuleFixture m(r.target);
    TYantCompiler* c = m.c();
    (void)EmitCondJumpShort(c, r.jump, 0x75);
    // Four bytes are kept on both targets. On x86-64 that covers the two bytes behind the jump as
    // well, so a stray wider write would also show.
    std::vector<uint8_t> before(c->InstrBuf + r.jump, c->InstrBuf + r.jump + 4);
    PatchJumpTarget(c, r.jump, r.to);
    EXPECT_EQ(Failed(m), !r.ok) << r.jump << " -> " << r.to;
    if (!r.ok) {
      EXPECT_EQ(std::vector<uint8_t>(c->InstrBuf + r.jump, c->InstrBuf + r.jump + 4), before)
          << "the jump is left as it was";
      // Has to stop the test, because the next check indexes the first message.
      ASSERT_FALSE(m.errors().empty());
      EXPECT_NE(m.errors()[0].find("cannot reach its target"), std::string::npos) << m.errors()[0];
    }
  }
  // A b reaches 26 bits.
  ModuleFixture m(Target::Arm64);
  (void)EmitCondJumpShort(m.c(), 0, 0xEB);
  // 2^20 words is more than the distance a b.cond was refused for above, so the reach has to
  // follow the kind of instruction found in the buffer.
  PatchJumpTarget(m.c(), 0, 4 * (1 << 20));
  EXPECT_EQ(Word(m.c()->InstrBuf), 0x14000000u | (1u << 20));
  EXPECT_FALSE(Failed(m));
}

// Appends n bytes of filler to the module code (CodePos follows).
void Fill(TYantCompiler* c, uint64_t n) {
  // The bytes are never run, so the same filler serves both targets; just the distance it adds
  // counts.
  std::vector<uint8_t> nops(n, 0x90);
  (void)EmitCodeHere(c, nops.data(), n);
  // EmitCodeHere leaves CodePos to its caller. Without this step, later patches would measure
  // their distance from the old position.
  c->CodePos += n;
}

// The conditional jump goes into the instruction buffer, where the caller still has to copy it
// out, while the end-of-branch jump goes straight into the module code and moves CodePos itself.
TEST(LongJumps, ConditionalJumpsAndTheEndOfABranch) {
  struct Row {
    uint8_t opcode;
    const char* x64;
    uint32_t arm;
  };
  const Row rows[] = {
      {LongJump::Je, "0F 84 00 00 00 00", 0x54000000},  {LongJump::Jne, "0F 85 00 00 00 00", 0x54000001},
      {LongJump::Jl, "0F 8C 00 00 00 00", 0x5400000B},  {LongJump::Jge, "0F 8D 00 00 00 00", 0x5400000A},
      {LongJump::Jle, "0F 8E 00 00 00 00", 0x5400000D}, {LongJump::Jg, "0F 8F 00 00 00 00", 0x5400000C},
  };
  for (const Row& r : rows) {
    {
      ModuleFixture m(Target::X64);
      // The position is passed in and advanced. Starting at 1, the six bytes of 0F 8x and the
      // rel32 end at 7, so the return value is the new end and not a length.
      uint64_t n = 1;
      EXPECT_EQ(EmitCondJumpLong(m.c(), r.opcode, &n), 7u);
      EXPECT_EQ(Hex(m.c()->InstrBuf + 1, 6), r.x64);
    }
    ModuleFixture m(Target::Arm64);
    uint64_t n = 0;
    EXPECT_EQ(EmitCondJumpLong(m.c(), r.opcode, &n), 4u);
    EXPECT_EQ(Word(m.c()->InstrBuf), r.arm);
  }
  ModuleFixture x(Target::X64);
  // The two targets name different sites: on x86-64 the displacement field behind the E9 byte, on
  // ARM64 the branch word itself. Both are what PatchJumpToHere expects later.
  EXPECT_EQ(EmitEndOfBranchJump(x.c()), 1u) << "the site of the rel32";
  EXPECT_EQ(x.c()->CodePos, 5u);
  EXPECT_EQ(x.c()->CodeBuf[0], 0xE9);
  ModuleFixture a(Target::Arm64);
  // Moves the jump away from 0, so the returned site can be told from a constant.
  Fill(a.c(), 8);
  EXPECT_EQ(EmitEndOfBranchJump(a.c()), 8u) << "the site of the branch word";
  EXPECT_EQ(Word(a.c()->CodeBuf + 8), 0x14000000u);
}

TEST(LongJumps, PatchJumpToHereLandsAtCodePos) {
  {
    ModuleFixture m(Target::X64);
    TYantCompiler* c = m.c();
    uint64_t n = 0;
    (void)EmitCondJumpLong(c, LongJump::Je, &n);
    (void)EmitCodeHere(c, c->InstrBuf, n);
    c->CodePos += n;
    // The last four bytes before CodePos are the rel32 on x86-64 (6 - 4 = 2) and the whole branch
    // word on ARM64, so the same expression finds the site on both.
    const uint64_t site = c->CodePos - 4;
    EXPECT_EQ(PatchJumpToHere(c, site), 0);
    EXPECT_EQ(Hex(c->CodeBuf, 6), "0F 84 00 00 00 00") << "to the next instruction: rel32 0";
    // The E9 stands at 6, its field at 7 and its end at 11. After 0x30 bytes of filler, CodePos is
    // 11 + 0x30, which leaves 0x30 as the displacement.
    const uint64_t end = EmitEndOfBranchJump(c);
    Fill(c, 0x30);
    (void)PatchJumpToHere(c, end);
    EXPECT_EQ(Hex(c->CodeBuf + 6, 5), "E9 30 00 00 00");
    EXPECT_FALSE(Failed(m));
  }
  ModuleFixture m(Target::Arm64);
  TYantCompiler* c = m.c();
  uint64_t n = 0;
  (void)EmitCondJumpLong(c, LongJump::Jne, &n);
  (void)EmitCodeHere(c, c->InstrBuf, n);
  c->CodePos += n;
  (void)PatchJumpToHere(c, c->CodePos - 4);
  EXPECT_EQ(Word(c->CodeBuf), 0x54000021u) << "b.ne keeps its condition, one instruction on";
  const uint64_t end = EmitEndOfBranchJump(c);
  // The b stands at 4 and CodePos goes from 8 to 20, so the distance is 16 bytes, or 4 words.
  Fill(c, 12);
  (void)PatchJumpToHere(c, end);
  EXPECT_EQ(Word(c->CodeBuf + 4), 0x14000004u);
  // A word that is not a b.cond becomes a plain b.
  const uint32_t other = 0xD503201F;  // nop
  std::memcpy(c->CodeBuf + 8, &other, 4);
  (void)PatchJumpToHere(c, 8);
  // CodePos is still 20, so from site 8 it is 12 bytes, or 3 words.
  EXPECT_EQ(Word(c->CodeBuf + 8), 0x14000003u);
  EXPECT_FALSE(Failed(m));
}

TEST(LongJumps, PatchesThatCannotBeMadeAreErrorsAndMeasuringChangesNothing) {
  {
    ModuleFixture m(Target::X64);
    TYantCompiler* c = m.c();
    const uint64_t site = EmitEndOfBranchJump(c);
    // In a measuring pass the patch returns 0 and writes nothing, although CodePos has moved 100
    // bytes past the jump.
    c->MeasurePass = 1;
    c->CodePos += 100;
    EXPECT_EQ(PatchJumpToHere(c, site), 0);
    EXPECT_EQ(Hex(c->CodeBuf, 5), "E9 00 00 00 00");
    // Back to a real pass, since the refusal tested next has to come from the site. CodeSize is
    // the first offset behind the emitted bytes, so there is no field to patch there.
    c->MeasurePass = 0;
    EXPECT_FALSE(Failed(m));
    (void)PatchJumpToHere(c, c->CodeSize);
    EXPECT_TRUE(Failed(m)) << "a site outside the module code";
    EXPECT_NE(m.AllErrors().find("lies outside the module code"), std::string::npos);
  }
  ModuleFixture m(Target::Arm64);
  TYantCompiler* c = m.c();
  uint64_t n = 0;
  (void)EmitCondJumpLong(c, LongJump::Je, &n);
  (void)EmitCodeHere(c, c->InstrBuf, n);
  c->CodePos += n;
  // CodePos becomes 4 + 4 * 262144, which is 262145 words from site 0; the field ends at 262143.
  c->CodePos += 4 * (1 << 18);  // more than a b.cond reaches (the bytes need not exist)
  (void)PatchJumpToHere(c, 0);
  EXPECT_TRUE(Failed(m));
  EXPECT_EQ(Word(c->CodeBuf), 0x54000000u) << "left as it was";
}

// A held value, or the state Value, compares the result register directly. Otherwise the register
// holds an address, and the cell is loaded into r11 or x16 first, so the address survives the
// test.
TEST(ZeroTest, ValueOrWidthThroughTheAddress) {
  struct Row {
    int64_t type;
    int64_t held;
    uint64_t state;
    const char* x64;
    std::vector<uint32_t> arm;
  };
  // The load has the width of the type and extends with zeros even for the signed Char and SWord:
  // whether a value is zero does not depend on its sign. CFloat is read as 4 raw bytes and Float
  // as 8. The SWord row shows that the state None is treated like Address.
  const Row rows[] = {
      {TypeCode::Int, 1, ResultReg::Address, "48 83 F8 00", {0xF100001F}},
      {TypeCode::Byte, 0, ResultReg::Value, "48 83 F8 00", {0xF100001F}},
      {TypeCode::Byte, 0, ResultReg::Address, "4C 0F B6 18 49 83 FB 00", {0x39400010, 0xF100021F}},
      {TypeCode::Char, 0, ResultReg::Address, "4C 0F B6 18 49 83 FB 00", {0x39400010, 0xF100021F}},
      {TypeCode::SWord, 0, ResultReg::None, "4C 0F B7 18 49 83 FB 00", {0x79400010, 0xF100021F}},
      {TypeCode::Dword, 0, ResultReg::Address, "44 8B 18 49 83 FB 00", {0xB9400010, 0xF100021F}},
      {TypeCode::CFloat, 0, ResultReg::Address, "44 8B 18 49 83 FB 00", {0xB9400010, 0xF100021F}},
      {TypeCode::Qword, 0, ResultReg::Address, "4C 8B 18 49 83 FB 00", {0xF9400010, 0xF100021F}},
      {TypeCode::Int, 0, ResultReg::Address, "4C 8B 18 49 83 FB 00", {0xF9400010, 0xF100021F}},
      {TypeCode::Float, 0, ResultReg::Address, "4C 8B 18 49 83 FB 00", {0xF9400010, 0xF100021F}},
  };
  for (const Row& r : rows) {
    {
      ModuleFixture m(Target::X64);
      // The state is not an argument but is read from the compile context, so it has to be set
      // before the call.
      Cx().Operands->OperandState.ResultState = r.state;
      uint64_t n = 0;
      EmitResultZeroTest(m.c(), &n, r.type, r.held);
      EXPECT_EQ(Hex(m.c()->InstrBuf, n), r.x64) << r.type;
    }
    ModuleFixture m(Target::Arm64);
    Cx().Operands->OperandState.ResultState = r.state;
    uint64_t n = 0;
    EmitResultZeroTest(m.c(), &n, r.type, r.held);
    EXPECT_EQ(Words(m.c()->InstrBuf, n), r.arm) << r.type;
  }
}

TEST(SignedLocals, WidenedInTheirSlotOrLeftAlone) {
  RecordPool pool;
  // Makes a fresh record for each use, so changing one, as the array and pointer cases do below,
  // cannot affect another.
  auto local = [&](int64_t type, int64_t offset, int64_t storage = Storage::Local) {
    VarRecord* v = pool.Var(type, storage);
    v->offset = offset;
    return v;
  };
  struct Row {
    int64_t type;
    int64_t offset;
    const char* x64;
    std::vector<uint32_t> arm;
  };
  // The narrow value is sign-extended into r11 or x16 and stored back as 8 bytes in the same slot.
  // x86-64 uses a four-byte displacement even for 0x20. ARM64 builds the offset in x17: 0x12340
  // needs 0x2340 plus 1 << 16, so one instruction more than the small offsets.
  const Row rows[] = {
      {TypeCode::Char, 0x20, "4C 0F BE 9D 20 00 00 00 4C 89 9D 20 00 00 00",
       {0xD2800411, 0x8B1103B1, 0x39800230, 0xF9000230}},
      {TypeCode::SWord, 0x28, "4C 0F BF 9D 28 00 00 00 4C 89 9D 28 00 00 00",
       {0xD2800511, 0x8B1103B1, 0x79800230, 0xF9000230}},
      {TypeCode::SDword, 0x12340, "4C 63 9D 40 23 01 00 4C 89 9D 40 23 01 00",
       {0xD2846811, 0xF2A00031, 0x8B1103B1, 0xB9800230, 0xF9000230}},
  };
  for (const Row& r : rows) {
    for (int64_t kind : {OperandKind::Local, OperandKind::LookupLocal}) {
      {
        ModuleFixture m(Target::X64, true);
        EmitLoadLocalSigned(m.c(), pool.Operand(kind, local(r.type, r.offset)));
        EXPECT_EQ(Hex(m.c()->CodeBuf, m.c()->CodeSize), r.x64) << r.type;
        // This generator moves CodePos on its own, so a caller must not add the length again.
        EXPECT_EQ(m.c()->CodePos, m.c()->CodeSize);
      }
      ModuleFixture m(Target::Arm64, true);
      EmitLoadLocalSigned(m.c(), pool.Operand(kind, local(r.type, r.offset)));
      EXPECT_EQ(Words(m.c()->CodeBuf, m.c()->CodeSize), r.arm) << r.type;
    }
  }
  // Left alone: unsigned, 64-bit, a parameter or a global, an array, a
  // pointer, an element reached through subscripts or a member.
  VarRecord* array = local(TypeCode::Char, 8);
  pool.SetArray(array, {4});
  VarRecord* pointer = local(TypeCode::Char, 8);
  // The type stays Char, so the pointer is recognised by its level alone.
  pointer->level = 1;
  // The Param entry carries a record with Local storage, so the operand's kind alone has to turn
  // it away. The null entry shows that an absent operand is accepted and does nothing.
  std::vector<ExprOperand*> skipped = {
      pool.Operand(OperandKind::Local, local(TypeCode::Byte, 8)),
      pool.Operand(OperandKind::Local, local(TypeCode::SQword, 8)),
      pool.Operand(OperandKind::Param, local(TypeCode::Char, 8)),
      pool.Operand(OperandKind::Global, local(TypeCode::Char, 8, Storage::Global)),
      pool.Operand(OperandKind::Local, array),
      pool.Operand(OperandKind::Local, pointer),
      nullptr,
  };
  ExprOperand* indexed = pool.Operand(OperandKind::Local, local(TypeCode::Char, 8));
  indexed->IdxCnt = 1;
  ExprOperand* member = pool.Operand(OperandKind::Local, local(TypeCode::Char, 8));
  member->MmbrVar = reinterpret_cast<uint64_t>(local(TypeCode::Char, 0, 0));
  skipped.push_back(indexed);
  skipped.push_back(member);
  for (ExprOperand* op : skipped) {
    ModuleFixture m(Target::X64, true);
    EmitLoadLocalSigned(m.c(), op);
    EXPECT_EQ(m.c()->CodeSize, 0u);
    EXPECT_EQ(m.c()->CodePos, 0u);
  }
}

// Ties the raw encodings expected in the tests above to assembler text. An encoding changed there
// has to be changed here too, or it is no longer checked against its meaning.
TEST(ShortJumps, InstructionsAgreeWithLlvmMc) {
  REQUIRE_LLVM_MC();
  CheckX64Rows({
      {"48 83 F8 00", "cmp rax, 0"},
      {"4C 0F B6 18", "movzx r11, byte ptr [rax]"},
      {"4C 0F B7 18", "movzx r11, word ptr [rax]"},
      {"44 8B 18", "mov r11d, dword ptr [rax]"},
      {"4C 8B 18", "mov r11, qword ptr [rax]"},
      {"49 83 FB 00", "cmp r11, 0"},
      {"4C 0F BE 9D 20 00 00 00", "movsx r11, byte ptr [rbp + 0x20]"},
      {"4C 0F BF 9D 28 00 00 00", "movsx r11, word ptr [rbp + 0x28]"},
      {"4C 63 9D 40 23 01 00", "movsxd r11, dword ptr [rbp + 0x12340]"},
      {"4C 89 9D 20 00 00 00", "mov qword ptr [rbp + 0x20], r11"},
  });
  CheckArmRows({
      {{0x54000020}, "b.eq #4"},
      {{0x54FFFFC1}, "b.ne #-8"},
      {{0x54000008}, "b.hi #0"},
      {{0x54000003}, "b.lo #0"},
      {{0x5400000B, 0x5400000A, 0x5400000D, 0x5400000C}, "b.lt #0; b.ge #0; b.le #0; b.gt #0"},
      {{0x14000007}, "b #28"},
      {{0xF100001F}, "cmp x0, #0"},
      {{0x39400010, 0xF100021F}, "ldrb w16, [x0]; cmp x16, #0"},
      {{0x79400010, 0xB9400010, 0xF9400010}, "ldrh w16, [x0]; ldr w16, [x0]; ldr x16, [x0]"},
      {{0xD2846811, 0xF2A00031, 0x8B1103B1}, "movz x17, #0x2340; movk x17, #1, lsl #16; add x17, x29, x17"},
      {{0x39800230, 0x79800230, 0xB9800230, 0xF9000230},
       "ldrsb x16, [x17]; ldrsh x16, [x17]; ldrsw x16, [x17]; str x16, [x17]"},
  });
}

}  // namespace
}  // namespace zav::codegen_test
