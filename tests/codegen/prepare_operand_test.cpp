// Operand preparation: constants placed in the module's data with the code
// that reaches them and the relocations they need, in native code and the
// default form, on both targets; other operands handed on by their kind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "codegen/codegen.h"
#include "codegen/compile_context.h"
#include "codegen/operands/operands_context.h"
#include "codegen/operators/binary_ops.h"
#include "codegen/detail/requests.h"
#include "llvm_mc_check.h"
#include "module_fixture.h"

namespace zav::codegen_test {
namespace {

// The data of the module from offset d on.
std::string DataHex(const TYantCompiler* c, uint64_t d, uint64_t n) { return Hex(c->DataBuf + d, n); }

// A module whose data already holds `used` bytes (the next constant's D).
void UseData(TYantCompiler* c, uint64_t used) {
  ReserveDataSpace(c, used + 256);
  c->DataSize = used;
}

ExprOperand* Constant(RecordPool& pool, int64_t kind, uint64_t v0, uint64_t v1 = 0, uint64_t v2 = 0) {
  ExprOperand* op = pool.Operand(kind);
  op->valueWords[0] = v0;
  op->valueWords[1] = v1;
  op->valueWords[2] = v2;
  return op;
}
ExprOperand* Text(RecordPool& pool, const char* text) {
  return Constant(pool, TypeCode::String, reinterpret_cast<uint64_t>(text), std::strlen(text));
}

uint64_t Bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, 8);
  return b;
}

TEST(PrepareOperand, AStringConstantInNativeCode) {
  ModuleFixture m(Target::X64, true);
  TYantCompiler* c = m.c();
  RecordPool pool;
  UseData(c, 100);
  uint64_t n = 0;
  PrepareOperand(c, Text(pool, "abc"), &n, LoadMode::Address, StorageCode::Constant, 0);
  // The string starts on the next 8-byte boundary (104), after zero padding,
  // so that its characters lie on one too.
  EXPECT_EQ(DataHex(c, 100, 32),
            "00 00 00 00 "
            "00 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00 80 00 00 00 00 00 00 00 61 62 63 00");
  EXPECT_EQ(c->DataSize, 132u);
  ASSERT_EQ(GetRelocCount(c), 1u);
  const SbinReloc& r = GetRelocTable(c)[0];
  EXPECT_EQ(r.site, 120u);
  EXPECT_EQ(r.kind, RelocKind::Abs64);
  EXPECT_EQ(r.symbol, 0u);
  EXPECT_EQ(r.siteSection, 1u);
  ASSERT_EQ(c->StringFixupCount, 1u);
  EXPECT_EQ(c->StringFixups[0], 104u);
  // lea rax, [rip + D], then add rax, 8: the register holds D + 8.
  EXPECT_EQ(Hex(c->InstrBuf, n), "48 8D 05 68 00 00 00 48 05 08 00 00 00");
  ASSERT_EQ(c->ArmRelocCount, 1u);
  EXPECT_EQ(c->ArmRelocQueue[0], 3u);
  EXPECT_EQ(Cx().Operands->OperandState.ResultState, ResultReg::Value);
  EXPECT_TRUE(m.errors().empty());
}

TEST(PrepareOperand, AStringConstantInTheDefaultFormAndAsAPointer) {
  {
    ModuleFixture m(Target::X64, false);
    TYantCompiler* c = m.c();
    RecordPool pool;
    UseData(c, 100);
    uint64_t n = 0;
    PrepareOperand(c, Text(pool, "abc"), &n, LoadMode::Address, StorageCode::Constant, 0);
    EXPECT_EQ(DataHex(c, 120, 8), "00 00 00 00 00 00 00 00") << "no address: the loader sets none";
    EXPECT_EQ(GetRelocCount(c), 0u);
    EXPECT_EQ(c->StringFixupCount, 1u) << "the list entry is still made";
    // mov rbx, [r13 + 504]; lea rax, [rbx + 104]; add rax, 8
    EXPECT_EQ(Hex(c->InstrBuf, n), "49 8B 9D F8 01 00 00 48 8D 83 68 00 00 00 48 05 08 00 00 00");
  }
  {
    ModuleFixture m(Target::X64, true);
    TYantCompiler* c = m.c();
    RecordPool pool;
    c->bPtrOperand = 1;
    uint64_t n = 0;
    PrepareOperand(c, Text(pool, "xy"), &n, LoadMode::Address, StorageCode::Constant, 0);
    EXPECT_EQ(Hex(c->InstrBuf, n), "48 8D 05 00 00 00 00 48 05 18 00 00 00") << "the characters";
    EXPECT_EQ(c->StringFixupCount, 0u);
    EXPECT_EQ(DataHex(c, 16, 8), "00 00 00 00 00 00 00 00") << "no string value's pointer";
    EXPECT_EQ(GetRelocCount(c), 0u) << "nothing absolute for a loader to rebase";
    EXPECT_EQ(c->DataSize, 2u + 25u);
  }
  ModuleFixture m(Target::X64, false);
  TYantCompiler* c = m.c();
  RecordPool pool;
  c->bPtrOperand = 1;
  uint64_t n = 0;
  PrepareOperand(c, Text(pool, ""), &n, LoadMode::Address, StorageCode::Constant, 0);
  EXPECT_EQ(Hex(c->InstrBuf, n), "49 8B 9D F8 01 00 00 48 8D 83 00 00 00 00") << "nothing added";
  const std::vector<uint8_t> zeros(25, 0);
  EXPECT_EQ(DataHex(c, 0, 25), Hex(zeros.data(), 25));
  EXPECT_EQ(c->DataSize, 25u) << "an empty string: the header and its 0 byte";
}

// A string's value is 16 bytes in memory: asked for by value, the register
// still gets its address (a load of the header word would give 0).
TEST(PrepareOperand, AStringAskedForByValueStillGivesItsAddress) {
  for (bool native : {true, false}) {
    ModuleFixture m(Target::X64, native);
    TYantCompiler* c = m.c();
    RecordPool pool;
    c->bMove = 1;
    uint64_t n = 0;
    PrepareOperand(c, Text(pool, "abc"), &n, LoadMode::Value, StorageCode::Constant, 0);
    EXPECT_EQ(Hex(c->InstrBuf, n), native ? "48 8D 05 00 00 00 00 48 05 08 00 00 00"
                                          : "49 8B 9D F8 01 00 00 48 8D 83 00 00 00 00 48 05 08 00 00 00");
    if (native) {
      EXPECT_EQ(Cx().Operands->OperandState.ResultState, ResultReg::Value);
    }
  }
}

TEST(PrepareOperand, ConstantsFollowOneAnotherUnaligned) {
  ModuleFixture m(Target::X64, true);
  TYantCompiler* c = m.c();
  RecordPool pool;
  c->b64Operand = 1;
  uint64_t n = 0;
  PrepareOperand(c, Constant(pool, TypeCode::Int, 0x1122334455667788), &n, 0, StorageCode::Constant, 0);
  EXPECT_EQ(c->b64Operand, 0u) << "an int constant clears the 64-bit mark";
  PrepareOperand(c, Constant(pool, TypeCode::Vector, Bits(1.0), Bits(2.0), Bits(3.0)), &n, 0,
                 StorageCode::Constant, 0);
  EXPECT_EQ(c->DataSize, 32u);
  EXPECT_EQ(DataHex(c, 0, 8), "88 77 66 55 44 33 22 11");
  EXPECT_EQ(DataHex(c, 8, 8), "00 00 00 00 00 00 F0 3F");
  EXPECT_EQ(DataHex(c, 24, 8), "00 00 00 00 00 00 08 40");
  EXPECT_EQ(Hex(c->InstrBuf, n), "48 8D 05 00 00 00 00 48 8D 05 08 00 00 00");
  EXPECT_EQ(Cx().Operands->OperandState.ResultState, ResultReg::Address) << "a three-double value as its address";
  PrepareOperand(c, Text(pool, "q"), &n, 0, StorageCode::Constant, 0);
  PrepareOperand(c, Constant(pool, TypeCode::Int64, 7), &n, 0, StorageCode::Constant, 0);
  EXPECT_EQ(c->DataSize, 32u + 26u + 8u) << "after a string, the next constant at any offset";
  EXPECT_EQ(DataHex(c, 58, 8), "07 00 00 00 00 00 00 00");

  // A 32-bit float: the rounded single, the other four bytes left.
  std::memset(c->DataBuf + c->DataSize, 0xAA, 8);
  const uint64_t d = c->DataSize;
  PrepareOperand(c, Constant(pool, TypeCode::CFloat, Bits(1.5)), &n, 0, StorageCode::Constant, 0);
  EXPECT_EQ(DataHex(c, d, 8), "00 00 C0 3F AA AA AA AA");
  EXPECT_EQ(c->DataSize, d + 8);
  // A kind outside the table: the load of D, no bytes.
  const uint64_t before = n;
  PrepareOperand(c, Constant(pool, TypeCode::Variant, 1), &n, 0, StorageCode::Constant, 0);
  EXPECT_EQ(n - before, 7u);
  EXPECT_EQ(c->DataSize, d + 8);
}

TEST(PrepareOperand, ValuesOrAddressesOnBothTargets) {
  RecordPool pool;
  struct Row {
    Target target;
    bool native;
    uint64_t move;
    const char* x64;
    std::vector<uint32_t> arm;
    uint64_t state;
  };
  const Row rows[] = {
      {Target::X64, true, 1, "48 8B 05 28 00 00 00", {}, ResultReg::Value},
      {Target::X64, true, 0, "48 8D 05 28 00 00 00", {}, ResultReg::Address},
      {Target::X64, false, 1, "49 8B 9D F8 01 00 00 48 8B 83 28 00 00 00", {}, 0x77},
      {Target::X64, false, 0, "49 8B 9D F8 01 00 00 48 8D 83 28 00 00 00", {}, 0x77},
      {Target::Arm64, true, 1, "", {0x90000000, 0x9100A000, 0xF9400000}, ResultReg::Value},
      {Target::Arm64, true, 0, "", {0x90000000, 0x9100A000}, ResultReg::Address},
  };
  for (const Row& r : rows) {
    ModuleFixture m(r.target, r.native);
    TYantCompiler* c = m.c();
    UseData(c, 40);
    c->bMove = r.move;
    Cx().Operands->OperandState.ResultState = 0x77;  // the default form leaves it alone
    uint64_t n = 0;
    PrepareOperand(c, Constant(pool, TypeCode::Float, Bits(2.5)), &n, LoadMode::Address,
                   StorageCode::Constant, 0);
    if (r.target == Target::X64) {
      EXPECT_EQ(Hex(c->InstrBuf, n), r.x64) << r.native << r.move;
    } else {
      EXPECT_EQ(Words(c->InstrBuf, n), r.arm) << r.native << r.move;
    }
    EXPECT_EQ(Cx().Operands->OperandState.ResultState, r.state) << r.native << r.move;
    EXPECT_EQ(DataHex(c, 40, 8), "00 00 00 00 00 00 04 40");
    // Native code reaches D PC-relatively (kind 6); the default form's lea
    // displacement is relocated (kind 4), its mov of the value is not.
    const uint64_t rip = r.native ? 1 : (r.move == 0 ? 1 : 0);
    EXPECT_EQ(r.native ? c->ArmRelocCount : c->RipRelocCount, rip) << r.native << r.move;
    if (!r.native && r.move == 0) {
      EXPECT_EQ(c->RipRelocQueue[0], 10u);
    }
    EXPECT_TRUE(m.errors().empty()) << m.AllErrors();
  }
}

TEST(PrepareOperand, PushModesPushTheStringValue) {
  ModuleFixture m(Target::X64, true);
  TYantCompiler* c = m.c();
  RecordPool pool;
  uint64_t n = 0;
  PrepareOperand(c, Text(pool, "hi"), &n, LoadMode::PushAlso, StorageCode::Constant, 0);
  // lea; add rax, 8; push rax; sub rax, 8; then the placement's add rax, 8.
  EXPECT_EQ(Hex(c->InstrBuf, n),
            "48 8D 05 00 00 00 00 48 05 08 00 00 00 50 48 2D 08 00 00 00 48 05 08 00 00 00");
  n = 0;
  c->ArmRelocCount = 0;
  PrepareOperand(c, Constant(pool, TypeCode::Int, 5), &n, LoadMode::Push, StorageCode::Constant, 0);
  EXPECT_EQ(Hex(c->InstrBuf, n), "48 8D 05 1B 00 00 00 50") << "the constant's address";
}

TEST(PrepareOperand, TheStringListGrowsAndKeepsEveryOffset) {
  ModuleFixture m(Target::X64, true);
  TYantCompiler* c = m.c();
  RecordPool pool;
  std::vector<uint64_t> offsets;
  for (int i = 0; i < 130; ++i) {
    offsets.push_back((c->DataSize + 7) / 8 * 8);  // each string on an 8-byte boundary
    uint64_t n = 0;
    PrepareOperand(c, Text(pool, "s"), &n, 0, StorageCode::Constant, 0);
    c->ArmRelocCount = 0;
  }
  EXPECT_EQ(c->StringFixupCount, 130u);
  EXPECT_EQ(c->StringFixupCap, 256u);
  EXPECT_EQ(std::vector<uint64_t>(c->StringFixups, c->StringFixups + 130), offsets);
}

TEST(PrepareOperand, OtherOperandsGoToTheLoaderOrTheResolver) {
  RecordPool pool;
  VarRecord* v = pool.Var(TypeCode::Int, Storage::Local);
  struct Row {
    bool native;
    int64_t kind;
    const void* value;
    uint64_t member;
    const char* routine;
  };
  const Row rows[] = {
      {true, OperandKind::Local, v, 0, "LoadVarOperand"},
      {true, OperandKind::FrameTemp, v, 0, "LoadVarOperand"},
      {true, OperandKind::External, v, 0, "GetIOpr"},   // externals never go to the loader
      {true, 30, nullptr, 0, "GetIOpr"},                // a call result
      {true, OperandKind::Local, nullptr, 0, "GetIOpr"},
      {true, 30, nullptr, reinterpret_cast<uint64_t>(v), "LoadVarOperand"},  // reaches a member
      {false, OperandKind::Local, v, 0, "GetIOpr"},     // the default form resolves everything
  };
  for (const Row& r : rows) {
    // The bytes and the state of the preparation are those of the routine
    // it hands the operand to, called directly.
    ModuleFixture m(Target::X64, r.native);
    ExprOperand* op = pool.Operand(r.kind, r.value);
    op->MmbrVar = r.member;
    uint64_t n = 0;
    PrepareOperand(m.c(), op, &n, LoadMode::Address, StorageCode::Frame, 0);
    const std::string prepared = Hex(m.c()->InstrBuf, n);
    const uint64_t state = Cx().Operands->OperandState.ResultState;
    uint64_t k = 0;
    if (std::string(r.routine) == "LoadVarOperand") {
      (void)LoadVarOperand(m.c(), op, &k, LoadMode::Address);
    } else {
      GetIOpr(m.c(), op, &k, LoadMode::Address, 0);
    }
    EXPECT_EQ(prepared, Hex(m.c()->InstrBuf, k)) << r.kind << " " << r.routine;
    EXPECT_EQ(state, Cx().Operands->OperandState.ResultState) << r.kind << " " << r.routine;
  }
}

// A request the encoder refuses writes nothing and fails the compilation,
// so no image leaves out an instruction silently.
TEST(InstructionRequests, ARefusedRequestIsReportedAndWritesNothing) {
  ModuleFixture m(Target::X64, true);
  TYantCompiler* c = m.c();
  uint64_t n = 2;
  c->InstrBuf[2] = 0xCC;
  EXPECT_TRUE(EmitRequest(c, &n, {.op = OpPush, .operands = 1, .reg1 = AsmReg::R12}));
  EXPECT_EQ(Hex(c->InstrBuf + 2, n - 2), "41 54");
  EXPECT_FALSE(c->errorSeen);
  const uint64_t before = n;
  EXPECT_FALSE(EmitRequest(c, &n, {.op = OpPushad, .operands = 0}));
  EXPECT_EQ(n, before);
  EXPECT_TRUE(c->errorSeen);
  EXPECT_NE(m.AllErrors().find("internal: the instruction pushad"), std::string::npos) << m.AllErrors();
}

// The bytes the encoder gives for the whole words of a request, written
// the way a caller of the encoder's words road writes them.
std::string WordsRoadHex(TYantCompiler* c, int64_t op, AsmRequestWords w) {
  uint8_t out[32] = {};
  w.outPtr = out;
  if (AsmEmitWords(c->AsmBin, op, w) != 1) return "refused";
  return Hex(out, static_cast<uint64_t>(c->AsmBin->byteCount));
}

// Every road of the generators' requests (EmitRequest, Requests and the
// binary operators' EmitInstr) gives the bytes of the encoder's words road,
// also for the requests that have no remembered shape (an immediate flag, a
// shift count size, an operation the direct encoder takes), whose words are
// filled only on that road; and Requests' operand size reaches the next
// request alone.
TEST(InstructionRequests, EveryRoadGivesTheBytesOfTheWholeWords) {
  struct Row {
    int64_t op;
    AsmRequestWords w;
  };
  const Row rows[] = {
      {OpMov, {.numOper = 2, .reg1 = AsmReg::Rax, .reg2 = AsmReg::R13, .mem2 = 1, .imm2 = 504}},
      {OpMov, {.numOper = 2, .reg1 = AsmReg::Rcx, .mem1 = 1, .imm2 = 7, .bWP = 1, .PtrSz = 32}},
      {OpMov, {.numOper = 2, .reg1 = AsmReg::Rbx, .mem1 = 1, .imm1 = 8, .reg2 = AsmReg::R15, .b32Op = 1}},
      {OpAdd, {.numOper = 2, .reg1 = AsmReg::R12, .imm2 = -8}},
      {OpShl, {.numOper = 2, .reg1 = AsmReg::Rax, .reg2 = AsmReg::Rcx, .szB = 8}},
      {OpShl, {.numOper = 2, .reg1 = AsmReg::Rdx, .imm2 = 3, .szB = 8, .bImm = 1}},
      {OpPush, {.numOper = 1, .reg1 = AsmReg::R14}},
      {OpXchg, {.numOper = 2, .reg1 = AsmReg::Rax, .reg2 = AsmReg::Rdx}},
      {OpCall, {.numOper = 1, .reg1 = AsmReg::Rax, .mem1 = 1, .imm1 = 152}},
  };
  {
    ModuleFixture m(Target::X64, false);
    TYantCompiler* c = m.c();
    for (const Row& r : rows) {
      const AsmRequestWords& w = r.w;
      const std::string want = WordsRoadHex(c, r.op, w);
      const std::string label = AsmOpTable[r.op - 1].Mnemonic;
      ASSERT_NE(want, "refused") << label;
      if (w.szB == 0 && w.bImm == 0) {
        uint64_t n = 1;
        const AsmRequest req = {.op = r.op, .operands = w.numOper, .reg1 = w.reg1, .mem1 = w.mem1,
                                .imm1 = w.imm1, .reg2 = w.reg2, .mem2 = w.mem2, .imm2 = w.imm2,
                                .size = w.PtrSz, .force32 = w.b32Op != 0};
        if (want == "refused") {
          EXPECT_FALSE(EmitRequest(c, &n, req)) << label;
        } else {
          ASSERT_TRUE(EmitRequest(c, &n, req)) << label;
          EXPECT_EQ(Hex(c->InstrBuf + 1, n - 1), want) << label << " EmitRequest";
        }
      }
      if (w.szB == 0 && w.bImm == 0 && w.b32Op == 0) {
        // A sized request, then the same request without a size: the size
        // is not left over.
        Requests q(c, 3);
        q.Size(w.PtrSz, w.bWP).Op(r.op, w.numOper, w.reg1, w.mem1, w.imm1, w.reg2, w.mem2, w.imm2);
        const uint64_t first = q.size();
        q.Op(r.op, w.numOper, w.reg1, w.mem1, w.imm1, w.reg2, w.mem2, w.imm2);
        if (want != "refused") {
          ASSERT_TRUE(q.ok()) << label;
          EXPECT_EQ(Hex(c->InstrBuf + 3, first - 3), want) << label << " Requests";
          AsmRequestWords plain = w;
          plain.bWP = 0;
          plain.PtrSz = 0;
          EXPECT_EQ(Hex(c->InstrBuf + first, q.size() - first), WordsRoadHex(c, r.op, plain))
              << label << " Requests, the next request";
        }
      }
      BinaryGen g{};
      g.c = c;
      g.len = 2;
      Instr i;
      i.n = w.numOper;
      i.r1 = w.reg1, i.m1 = w.mem1, i.imm1 = w.imm1;
      i.r2 = w.reg2, i.m2 = w.mem2, i.imm2 = w.imm2;
      i.ptrSz = w.PtrSz, i.bWP = w.bWP, i.force32 = w.b32Op;
      i.countBits = w.szB, i.bImm = w.bImm;
      if (want == "refused") {
        EXPECT_FALSE(EmitInstr(g, r.op, i)) << label;
      } else {
        ASSERT_TRUE(EmitInstr(g, r.op, i)) << label;
        EXPECT_EQ(Hex(c->InstrBuf + 2, g.len - 2), want) << label << " EmitInstr";
      }
    }
  }
}

TEST(PrepareOperand, InstructionsAgreeWithLlvmMc) {
  REQUIRE_LLVM_MC();
  CheckX64Rows({
      {"48 8D 05 64 00 00 00", "lea rax, [rip + 100]"},
      {"48 8B 05 28 00 00 00", "mov rax, qword ptr [rip + 40]"},
      {"49 8B 9D F8 01 00 00", "mov rbx, qword ptr [r13 + 504]"},
      {"48 8D 83 00 00 00 00", "lea rax, [rbx]"},
      {"48 8B 83 28 00 00 00", "mov rax, qword ptr [rbx + 40]"},
      {"48 05 08 00 00 00", "add rax, 8"},
      {"48 2D 08 00 00 00", "sub rax, 8"},
      {"50", "push rax"},
  });
  CheckArmRows({
      {{0x90000000, 0x9100A000, 0xF9400000}, "adrp x0, #0; add x0, x0, #40; ldr x0, [x0]"},
  });
}

}  // namespace
}  // namespace zav::codegen_test
