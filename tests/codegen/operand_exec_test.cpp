// The operand services' x86-64 code run: placed constants reached through
// their relocations, variant payloads and object checks (locked variants
// included), call results, the register primitives, the zero test with its
// long jump and the widening of a signed local, each on an executable page
// with a test thread context in r13.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codegen/codegen.h"
#include "codegen/compile_context.h"
#include "codegen/operands/operands_context.h"
#include "codegen/target.h"
#include "exec_harness.h"
#include "module_fixture.h"

namespace zav::codegen_test {
namespace {

constexpr uint64_t kLockBit = uint64_t{1} << 62;

uint64_t Addr(const void* p) { return reinterpret_cast<uint64_t>(p); }

std::vector<uint8_t> Instr(const TYantCompiler* c, uint64_t n) {
  return std::vector<uint8_t>(c->InstrBuf, c->InstrBuf + n);
}
std::vector<uint8_t> Join(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(OperandCode, NativeConstantsAreReachedThroughTheirRelocations) {
  ModuleFixture m(Target::X64, true);
  TYantCompiler* c = m.c();
  RecordPool pool;
  ExprOperand* k = pool.Operand(TypeCode::Int64);
  k->valueWords[0] = 0x0123456789ABCDEF;
  ExprOperand* text = pool.Operand(TypeCode::String);
  text->valueWords[0] = Addr("sample");
  text->valueWords[1] = 6;
  ReserveDataSpace(c, 256);
  c->DataSize = 40;  // data placed before
  uint64_t n = 0;
  c->bMove = 1;
  PrepareOperand(c, k, &n, LoadMode::Value, StorageCode::Constant, 0);
  (void)EmitCodeHere(c, c->InstrBuf, n);
  c->CodePos += n;
  // mov rcx, rax: keep the value while the string is prepared.
  const uint8_t keep[] = {0x48, 0x89, 0xC1};
  (void)EmitCodeHere(c, keep, sizeof keep);
  c->CodePos += sizeof keep;
  n = 0;
  PrepareOperand(c, text, &n, LoadMode::Address, StorageCode::Constant, 0);
  (void)EmitCodeHere(c, c->InstrBuf, n);
  c->CodePos += n;
  // mov [r13 + 0x400], rcx
  const uint8_t store[] = {0x49, 0x89, 0x8D, 0x00, 0x04, 0x00, 0x00};
  (void)EmitCodeHere(c, store, sizeof store);
  ASSERT_TRUE(m.errors().empty()) << m.AllErrors();

  X64Runner r;
  ASSERT_TRUE(r.Load({}, c->CodeBuf, c->CodeSize, c->DataBuf, c->DataSize));
  r.Relocate(c);
  const uint64_t value = r.Run();
  uint64_t first;
  std::memcpy(&first, reinterpret_cast<uint8_t*>(r.context()) + 0x400, 8);
  EXPECT_EQ(first, 0x0123456789ABCDEFu);
  // The string value: its length, then the address of its characters.
  EXPECT_EQ(value, Addr(r.DataBase() + 48 + 8));
  const auto* slot = reinterpret_cast<const uint64_t*>(value);
  EXPECT_EQ(slot[0], 6u);
  EXPECT_EQ(std::memcmp(reinterpret_cast<const char*>(slot[1]), "sample", 7), 0);
}

TEST(OperandCode, DefaultFormConstantsAreReachedFromTheDataBase) {
  ModuleFixture m(Target::X64, false);
  TYantCompiler* c = m.c();
  RecordPool pool;
  ExprOperand* k = pool.Operand(TypeCode::Int);
  k->valueWords[0] = 0xFEEDFACE;
  ReserveDataSpace(c, 256);
  c->DataSize = 16;
  uint64_t n = 0;
  c->bMove = 1;
  PrepareOperand(c, k, &n, LoadMode::Value, StorageCode::Constant, 0);
  c->bMove = 0;
  PrepareOperand(c, k, &n, LoadMode::Address, StorageCode::Constant, 0);  // rax = its address
  // sub rax, rbx: the address as an offset in the data.
  const std::vector<uint8_t> body = Join(Instr(c, n), {0x48, 0x29, 0xD8});
  X64Runner r;
  std::vector<uint8_t> data(c->DataBuf, c->DataBuf + c->DataSize);
  ASSERT_TRUE(r.Load({}, body.data(), body.size(), data.data(), data.size()));
  r.context()->ConstBase = Addr(r.DataBase());
  EXPECT_EQ(r.Run(), 24u) << "the second constant, right behind the first";

  // The value form alone.
  uint64_t n2 = 0;
  c->bMove = 1;
  const uint64_t d = c->DataSize;
  PrepareOperand(c, k, &n2, LoadMode::Value, StorageCode::Constant, 0);
  X64Runner r2;
  std::vector<uint8_t> data2(c->DataBuf, c->DataBuf + c->DataSize);
  ASSERT_TRUE(r2.Load({}, c->InstrBuf, n2, data2.data(), data2.size()));
  r2.context()->ConstBase = Addr(r2.DataBase());
  EXPECT_EQ(r2.Run(), 0xFEEDFACEu);
  EXPECT_EQ(d, 32u);
}

TEST(OperandCode, PayloadStepOfVariantsLockedOrNot) {
  ModuleFixture m(Target::X64, false);
  uint64_t n = 0;
  (void)EmitRuntimeCheck(m.c(), nullptr, &n, RuntimeCheck::Payload);
  const std::vector<uint8_t> body = Instr(m.c(), n);
  uint64_t block[3] = {1, 2, 3};
  struct Row {
    uint64_t type;
    bool viaBlock;
  };
  const Row rows[] = {
      {0, true},  {1, true},  {2, true},  {3, true},  {4, false}, {5, false}, {6, false},
      {7, false}, {8, false}, {10, false}, {0x100000004, false},
  };
  X64Runner r;
  ASSERT_TRUE(r.Load(kRaxFromArg0, body.data(), body.size()));
  for (const Row& row : rows) {
    for (uint64_t lock : {uint64_t{0}, kLockBit}) {
      uint64_t variant[3] = {row.type | lock, Addr(block), 0};
      const uint64_t got = r.Run(Addr(variant));
      EXPECT_EQ(got, row.viaBlock ? Addr(block) : Addr(&variant[1]))
          << "type " << row.type << (lock != 0 ? " locked" : "");
    }
  }
}

// The executive's error routine as the object check calls it: code and
// line from the stack into the context (0x400, 0x408); the result points
// at a variant in the context (0x410) whose value word is set by the test.
const std::vector<uint8_t> kErrorProbe = {
    0x48, 0x8B, 0x4C, 0x24, 0x08,              // mov rcx, [rsp + 8]   (the code, pushed last)
    0x48, 0x8B, 0x54, 0x24, 0x10,              // mov rdx, [rsp + 16]  (the line)
    0x49, 0x89, 0x8D, 0x00, 0x04, 0x00, 0x00,  // mov [r13 + 0x400], rcx
    0x49, 0x89, 0x95, 0x08, 0x04, 0x00, 0x00,  // mov [r13 + 0x408], rdx
    0x49, 0x8D, 0x85, 0x10, 0x04, 0x00, 0x00,  // lea rax, [r13 + 0x410]
    0xC3,
};

TEST(OperandCode, ObjectCheckCallsTheErrorRoutineOnlyForNoObject) {
  ModuleFixture m(Target::X64, false);
  TYantCompiler* c = m.c();
  RecordPool pool;
  BlockNode node{};
  node.line = 4321;
  c->CurrentNode = &node;
  VarRecord* member = pool.Var(TypeCode::Int, 0);
  member->offset = 0x18;
  ExprOperand* op = pool.Operand(OperandKind::Local, pool.Var(TypeCode::Variant));
  op->MmbrVar = Addr(member);
  const uint64_t blankAt = c->BssEnd;  // where the check places its blank body
  ASSERT_LE(blankAt, 64u);
  uint64_t n = 0;
  (void)EmitRuntimeCheck(c, op, &n, RuntimeCheck::ObjectMember);
  ASSERT_TRUE(m.errors().empty()) << m.AllErrors();
  const std::vector<uint8_t> body = Instr(c, n);

  X64Runner r;
  ASSERT_TRUE(r.Load(kRaxFromArg0, body.data(), body.size()));
  r.services()->ReportServiceError = r.AddRoutine(kErrorProbe);
  // The executive's routine takes (code, line) in rdi and rsi and hands no
  // variant back (its routines are placed before the page is sealed).
  const std::vector<uint8_t> registerProbe = {
      0x49, 0x89, 0xBD, 0x00, 0x04, 0x00, 0x00,  // mov [r13 + 0x400], rdi
      0x49, 0x89, 0xB5, 0x08, 0x04, 0x00, 0x00,  // mov [r13 + 0x408], rsi
      0x31, 0xC0,                                // xor eax, eax
      0xC3,
  };
  const uint64_t registerRoutine = r.AddRoutine(registerProbe);
  auto* words = reinterpret_cast<uint64_t*>(reinterpret_cast<uint8_t*>(r.context()) + 0x400);
  uint8_t body1[64], body2[64];
  words[3] = Addr(body2);  // the value word of the probe's variant
  for (uint64_t lock : {uint64_t{0}, kLockBit}) {
    words[0] = words[1] = 0;
    uint64_t object[3] = {TypeCode::Object | lock, Addr(body1), 0};
    EXPECT_EQ(r.Run(Addr(object)), Addr(body1) + 0x18);
    EXPECT_EQ(words[0], 0u) << "no error for an object" << (lock != 0 ? " (locked)" : "");
  }
  for (uint64_t type : {uint64_t{TypeCode::String}, uint64_t{0x10000000A}, uint64_t{0}}) {
    words[0] = words[1] = 0;
    uint64_t other[3] = {type, 0, 0};
    EXPECT_EQ(r.Run(Addr(other)), Addr(body2) + 0x18) << type;
    EXPECT_EQ(words[0], 2u) << "the error code, pushed last";
    EXPECT_EQ(words[1], 4321u) << "the statement's line";
  }
  // Without a variant back, the member is the one of a blank body in the
  // module's data, cleared before it is read (an empty element of an
  // object array read through its member went to a null address).
  r.services()->ReportServiceError = registerRoutine;
  uint64_t data[24];
  r.context()->ModuleData = Addr(data);
  for (uint64_t type : {uint64_t{0}, uint64_t{TypeCode::Int}}) {
    words[0] = words[1] = 0;
    std::memset(data, 0x5A, sizeof data);  // what an earlier store into the blank left
    uint64_t empty[3] = {type, 0, 0};
    const uint64_t reached = r.Run(Addr(empty));
    EXPECT_EQ(reached, Addr(data) + blankAt + 0x18) << "the blank body plus the member's offset";
    EXPECT_EQ(words[0], 2u) << "the code in rdi";
    EXPECT_EQ(words[1], 4321u) << "the line in rsi";
    for (uint64_t w = 0; w < 3; ++w) EXPECT_EQ(data[blankAt / 8 + 3 + w], 0u) << "the member's 24 bytes cleared";
  }
}

TEST(OperandCode, CallResultsFromTheirSlots) {
  struct Row {
    bool native;
    int64_t lastCallType;
    uint64_t runTimeType;  // the table word at byte 2016
    uint64_t expected;     // an offset into the context, or a value (kValue)
    bool value;
  };
  constexpr uint64_t kScalar = 77;
  const Row rows[] = {
      {true, TypeCode::Int, 0, kScalar, true},
      {true, TypeCode::Pointer, 0, kScalar, true},
      {false, TypeCode::Int, 0, 24, false},
      {true, TypeCode::String, 0, 0, false},
      {true, TypeCode::Object, 0, 40, false},
      {true, TypeCode::Float, 0, 24, false},
      {true, kCallTypeAtRunTime, 8, 72, false},
      {false, kCallTypeAtRunTime, 7, 0, false},
      {true, kCallTypeAtRunTime, 6, 24, false},
      {false, kCallTypeAtRunTime, 10, 40, false},  // an object: the object slot
      {true, kCallTypeAtRunTime, 9, 24, false},
      {true, kCallTypeAtRunTime, 0, 24, false},
  };
  for (const Row& row : rows) {
    ModuleFixture m(Target::X64, row.native);
    TYantCompiler* c = m.c();
    c->LastCallType = row.lastCallType;
    uint64_t n = 0;
    (void)LoadCallResultOperand(c, &n, LoadMode::Address, 0);
    ASSERT_TRUE(m.errors().empty()) << m.AllErrors();
    X64Runner r;
    ASSERT_TRUE(r.Load({}, c->InstrBuf, n));
    r.context()->Result = kScalar;
    r.table()->Word252 = row.runTimeType;
    const uint64_t got = r.Run();
    EXPECT_EQ(got, row.value ? row.expected : Addr(r.context()) + row.expected)
        << row.native << " " << row.lastCallType << " " << row.runTimeType;
  }
  // A variant result: its slot, then the payload step.
  ModuleFixture m(Target::X64, true);
  m.c()->LastCallType = TypeCode::Variant;
  uint64_t n = 0;
  (void)LoadCallResultOperand(m.c(), &n, LoadMode::Address, 0);
  X64Runner r;
  ASSERT_TRUE(r.Load({}, m.c()->InstrBuf, n));
  r.context()->VariantResult[0] = TypeCode::Int;
  EXPECT_EQ(r.Run(), Addr(&r.context()->VariantResult[1]));
  // An unlisted type clears the scalar slot first.
  ModuleFixture u(Target::X64, true);
  u.c()->LastCallType = 9;
  n = 0;
  (void)LoadCallResultOperand(u.c(), &n, LoadMode::Address, 0);
  X64Runner r2;
  ASSERT_TRUE(r2.Load({}, u.c()->InstrBuf, n));
  r2.context()->Result = kScalar;
  EXPECT_EQ(r2.Run(), Addr(r2.context()) + 24);
  EXPECT_EQ(r2.context()->Result, 0u);
  // A vector's or a colour's first component is the slot's word: kept.
  for (int64_t sized : {int64_t{TypeCode::Vector}, int64_t{TypeCode::Color}}) {
    ModuleFixture v(Target::X64, true);
    v.c()->LastCallType = sized;
    n = 0;
    (void)LoadCallResultOperand(v.c(), &n, LoadMode::Address, 0);
    X64Runner r3;
    ASSERT_TRUE(r3.Load({}, v.c()->InstrBuf, n));
    r3.context()->Result = kScalar;
    EXPECT_EQ(r3.Run(), Addr(r3.context()) + 24) << sized;
    EXPECT_EQ(r3.context()->Result, kScalar) << sized;
  }
}

TEST(OperandCode, LoadsAndStoresThroughThePointerRegister) {
  TargetGuard x64(false);
  const std::vector<uint8_t> rcxFromArg0 = {0x48, 0x89, 0xF9};  // mov rcx, rdi
  uint8_t memory[8];
  struct Row {
    int64_t width;
    bool sign;
    uint64_t expected;
  };
  const Row rows[] = {
      {1, false, 0xFE},       {1, true, ~uint64_t{1}},       {2, false, 0xFFFE},
      {2, true, ~uint64_t{1}}, {4, false, 0xFFFFFFFE},        {4, true, ~uint64_t{1}},
      {8, false, 0x80000000FFFFFFFE},
  };
  for (const Row& row : rows) {
    const uint64_t v = 0x80000000FFFFFFFE;
    std::memcpy(memory, &v, 8);
    uint8_t out[8];
    const uint64_t n = EmitLoadThroughPtrReg(out, row.width, row.sign);
    X64Runner r;
    ASSERT_TRUE(r.Load(rcxFromArg0, out, n));
    EXPECT_EQ(r.Run(Addr(memory)), row.expected) << row.width << row.sign;
  }
  for (int64_t width : {1, 2, 4, 8}) {
    std::memset(memory, 0xAA, 8);
    uint8_t out[32];
    uint64_t n = 0;
    const uint8_t loadRax[] = {0x48, 0xB8, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};  // mov rax, imm64
    std::memcpy(out, loadRax, sizeof loadRax);
    n = sizeof loadRax;
    EmitStoreThroughPtrReg(out, &n, width);
    X64Runner r;
    ASSERT_TRUE(r.Load(rcxFromArg0, out, n));
    (void)r.Run(Addr(memory));
    uint8_t expected[8];
    std::memset(expected, 0xAA, 8);
    std::memcpy(expected, loadRax + 2, static_cast<size_t>(width));
    EXPECT_EQ(std::memcmp(memory, expected, 8), 0) << width;
  }
}

uint64_t ResolveArena(uint64_t pointer) { return pointer + 0x1000; }

TEST(OperandCode, ArenaResolutionKeepsTheRegistersItSaves) {
  TargetGuard x64(false);
  uint8_t out[128];
  uint64_t n = 0;
  const uint8_t setup[] = {
      0x48, 0x89, 0xF8,                          // mov rax, rdi
      0x48, 0xC7, 0xC1, 0x11, 0x11, 0x00, 0x00,  // mov rcx, 0x1111
      0x49, 0xC7, 0xC3, 0x00, 0x22, 0x00, 0x00,  // mov r11, 0x2200
  };
  std::memcpy(out, setup, sizeof setup);
  n = sizeof setup;
  ASSERT_EQ(EmitArenaResolveCall(out, &n), 1);
  const uint8_t sum[] = {0x48, 0x01, 0xC8, 0x4C, 0x01, 0xD8};  // add rax, rcx; add rax, r11
  std::memcpy(out + n, sum, sizeof sum);
  n += sizeof sum;
  X64Runner r;
  ASSERT_TRUE(r.Load({}, out, n));
  r.table()->ArenaPtrCheck = Addr(reinterpret_cast<const void*>(&ResolveArena));
  EXPECT_EQ(r.Run(0x50000), 0x50000u + 0x1000 + 0x1111 + 0x2200);
}

// An arena pointer held in a member (in rcx) becomes the address the
// resolver gives, through rax, and comes back in rcx; nothing is refused.
TEST(OperandCode, AnArenaMemberIsTranslatedAtRunTime) {
  ModuleFixture m(Target::X64, true);
  uint64_t n = 0;
  CompileTarget().ArenaMemberDeref(m.c(), &n);
  EXPECT_TRUE(m.errors().empty());
  const std::vector<uint8_t> deref = Instr(m.c(), n);
  ASSERT_EQ(deref.size(), 3u + 67u + 3u);
  EXPECT_EQ(Hex(deref.data(), 3), "48 89 C8");
  EXPECT_EQ(Hex(deref.data() + 70, 3), "48 89 C1");
  // rcx = rdi, then the translation, then rax = rcx
  const std::vector<uint8_t> body = Join(Join({0x48, 0x89, 0xF9}, deref), {0x48, 0x89, 0xC8});
  X64Runner r;
  ASSERT_TRUE(r.Load({}, body.data(), body.size()));
  r.table()->ArenaPtrCheck = Addr(reinterpret_cast<const void*>(&ResolveArena));
  EXPECT_EQ(r.Run(0x50000), 0x50000u + 0x1000);
}

TEST(OperandCode, TheObjectsMemberAddressFromTheFrame) {
  ModuleFixture m(Target::X64, true);
  uint64_t n = 0;
  EmitBaseOffsetAddr(m.c(), &n, 0x28);
  const std::vector<uint8_t> body = Join(Instr(m.c(), n), {0x48, 0x89, 0xC8});  // mov rax, rcx
  uint64_t frame[4] = {};
  uint8_t object[64];
  frame[2] = Addr(object);  // [rbp + 16]
  X64Runner r;
  ASSERT_TRUE(r.Load({}, body.data(), body.size()));
  EXPECT_EQ(r.Run(0, Addr(frame)), Addr(object) + 0x28);
}

TEST(OperandCode, ZeroTestAndLongJumpByWidth) {
  ModuleFixture m(Target::X64, true);
  TYantCompiler* c = m.c();
  Cx().Operands->OperandState.ResultState = ResultReg::Address;
  const uint8_t fromArg[] = {0x48, 0x89, 0xF8};  // mov rax, rdi
  (void)EmitCodeHere(c, fromArg, sizeof fromArg);
  c->CodePos += sizeof fromArg;
  uint64_t n = 0;
  EmitResultZeroTest(c, &n, TypeCode::Byte, 0);
  (void)EmitCondJumpLong(c, LongJump::Je, &n);
  (void)EmitCodeHere(c, c->InstrBuf, n);
  c->CodePos += n;
  const uint64_t site = c->CodePos - 4;
  const uint8_t taken[] = {0xB8, 0x01, 0x00, 0x00, 0x00, 0xC3};  // mov eax, 1; ret
  (void)EmitCodeHere(c, taken, sizeof taken);
  c->CodePos += sizeof taken;
  (void)PatchJumpToHere(c, site);
  const uint8_t zero[] = {0x31, 0xC0};  // xor eax, eax
  (void)EmitCodeHere(c, zero, sizeof zero);
  ASSERT_FALSE(c->errorSeen);
  X64Runner r;
  ASSERT_TRUE(r.Load({}, c->CodeBuf, c->CodeSize));
  for (uint64_t v : {uint64_t{0}, uint64_t{5}, uint64_t{0x100}, uint64_t{0xFF}}) {
    uint64_t cell = v;
    EXPECT_EQ(r.Run(Addr(&cell)), (v & 0xFF) != 0 ? 1u : 0u) << v;
  }
}

TEST(OperandCode, ASignedLocalFillsItsWholeSlot) {
  RecordPool pool;
  struct Row {
    int64_t type;
    uint64_t stored;
    uint64_t widened;
  };
  const Row rows[] = {
      {TypeCode::Char, 0x12345678ABCDEFFF, ~uint64_t{0}},
      {TypeCode::Char, 0xFFFFFFFFFFFFFF7F, 0x7F},
      {TypeCode::SWord, 0x0000000000008000, 0xFFFFFFFFFFFF8000},
      {TypeCode::SDword, 0x00000000FFFFFFFE, ~uint64_t{1}},
  };
  for (const Row& row : rows) {
    ModuleFixture m(Target::X64, true);
    VarRecord* v = pool.Var(row.type, Storage::Local);
    v->offset = 0x20;
    EmitLoadLocalSigned(m.c(), pool.Operand(OperandKind::Local, v));
    uint64_t frame[8] = {};
    frame[4] = row.stored;
    X64Runner r;
    ASSERT_TRUE(r.Load({}, m.c()->CodeBuf, m.c()->CodeSize));
    (void)r.Run(0, Addr(frame));
    EXPECT_EQ(frame[4], row.widened) << row.type;
  }
}

}  // namespace
}  // namespace zav::codegen_test
