// The inline numeric conversion of native code, run on x86-64: integers of
// every width to doubles (the unsigned 64-bit form included) and back, the
// narrowing to C widths, stores of exactly the destination's width, the
// pairs it refuses without emitting, and the deferred form.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "codegen/codegen.h"
#include "operations_fixture.h"

namespace zav::codegen_test {
namespace {

uint64_t Bits(double d) {
  uint64_t u;
  std::memcpy(&u, &d, 8);
  return u;
}

constexpr uint64_t kTop = uint64_t{1} << 63;

TEST(ConvertNumeric, PairsRunAndStoreEightBytes) {
  struct Row {
    const char* name;
    int64_t source;
    uint64_t value;
    int64_t target;
    uint64_t expected;
  } rows[] = {
      {"int to double", TypeCode::Int, 7, TypeCode::Float, Bits(7.0)},
      {"negative int64 to C double", TypeCode::Int64, static_cast<uint64_t>(-3), TypeCode::CDouble,
       Bits(-3.0)},
      {"QWORD 1 to double", TypeCode::Qword, 1, TypeCode::Float, Bits(1.0)},
      {"QWORD from 2^63 to double", TypeCode::Qword, kTop + 2048, TypeCode::Float,
       Bits(9223372036854777856.0)},
      {"QWORD all ones to double", TypeCode::Qword, ~uint64_t{0}, TypeCode::Float,
       Bits(18446744073709551616.0)},
      {"BYTE to double", TypeCode::Byte, 0x80, TypeCode::Float, Bits(128.0)},
      {"char to double", TypeCode::Char, 0x80, TypeCode::Float, Bits(-128.0)},
      {"double to int", TypeCode::Float, Bits(300.7), TypeCode::Int, 300},
      {"double to int64, toward zero", TypeCode::Float, Bits(-2.9), TypeCode::Int64,
       static_cast<uint64_t>(-2)},
      {"double to BYTE", TypeCode::Float, Bits(300.7), TypeCode::Byte, 44},
      {"double to char", TypeCode::Float, Bits(-1.5), TypeCode::Char, ~uint64_t{0}},
      {"double to SWORD", TypeCode::Float, Bits(40000.0), TypeCode::SWord,
       static_cast<uint64_t>(int64_t{40000 - 65536})},
      {"double to QWORD below 2^63", TypeCode::Float, Bits(5.0), TypeCode::Qword, 5},
      {"double 2^63 to QWORD", TypeCode::Float, Bits(9223372036854775808.0), TypeCode::Qword, kTop},
      {"double 1.5 x 2^63 to QWORD", TypeCode::Float, Bits(13835058055282163712.0), TypeCode::Qword,
       kTop + (kTop >> 1)},
      {"C double to double", TypeCode::CDouble, Bits(0.25), TypeCode::Float, Bits(0.25)},
      {"int64 to DWORD", TypeCode::Int64, 0x1FFFFFFFFu, TypeCode::Dword, 0xFFFFFFFFu},
      {"int64 to SDWORD", TypeCode::Int64, 0x1FFFFFFFFu, TypeCode::SDword, ~uint64_t{0}},
  };
  for (const Row& r : rows) {
    OpBench o(Target::X64, true);
    o.FrameWord(-16) = r.value;
    o.FrameWord(-8) = 0xDEADDEADDEADDEADu;
    EXPECT_EQ(ConvertNumeric(o.c(), -8, r.target, nullptr, o.LocalOp(r.source, -16), 1), 1) << r.name;
    ASSERT_TRUE(o.b.m.errors().empty()) << r.name << o.b.m.AllErrors();
    EXPECT_EQ(o.c()->CodePos, o.c()->CodeSize) << r.name;
    (void)o.Run();
    EXPECT_EQ(o.FrameWord(-8), r.expected) << r.name;
  }
}

TEST(ConvertNumeric, ConstantsAndContextDestinations) {
  OpBench o(Target::X64, true);
  ExprOperand* k = o.b.p.Operand(TypeCode::Int);
  k->valueWords[0] = static_cast<uint64_t>(-12);
  EXPECT_EQ(ConvertNumeric(o.c(), 0x500, TypeCode::Float, nullptr, k, 0), 1);
  ExprOperand* wide = o.b.p.Operand(TypeCode::Int64);
  wide->valueWords[0] = 0x123456789Au;
  EXPECT_EQ(ConvertNumeric(o.c(), 0x508, TypeCode::Int64, nullptr, wide, 0), 1);
  (void)o.Run();
  uint64_t words[2];
  std::memcpy(words, reinterpret_cast<uint8_t*>(o.context()) + 0x500, 16);
  EXPECT_EQ(words[0], Bits(-12.0)) << "converted at run time from the immediate";
  EXPECT_EQ(words[1], 0x123456789Au);
}

TEST(ConvertNumeric, IntegerWidthsWithoutAConversionInstruction) {
  REQUIRE_LLVM_MC();
  for (auto [from, to] : {std::pair<int64_t, int64_t>{TypeCode::Int, TypeCode::Int64},
                          {TypeCode::Int64, TypeCode::Int}}) {
    OpBench o(Target::X64, true);
    EXPECT_EQ(ConvertNumeric(o.c(), -8, to, nullptr, o.LocalOp(from, -16), 1), 1);
    EXPECT_EQ(o.CodeListing(),
              "lea rax, [rbp - 16]; mov rax, qword ptr [rax]; mov qword ptr [rbp - 8], rax");
  }
}

TEST(ConvertNumeric, ADestinationOperandGetsExactlyItsWidth) {
  struct Row {
    int64_t target;
    uint64_t after;
  } rows[] = {{TypeCode::Byte, 0x1111111111111145u},
              {TypeCode::Word, 0x1111111111112345u},
              {TypeCode::Dword, 0x1111111100012345u},
              {TypeCode::Int64, 0x0000000000012345u}};
  for (const Row& r : rows) {
    OpBench o(Target::X64, true);
    o.FrameWord(-16) = 0x12345;
    o.FrameWord(-8) = 0x1111111111111111u;
    o.FrameWord(0) = 0x2222;
    EXPECT_EQ(ConvertNumeric(o.c(), 0, r.target, o.LocalOp(r.target, -8), o.LocalOp(TypeCode::Int, -16), 1),
              1);
    ASSERT_TRUE(o.b.m.errors().empty()) << o.b.m.AllErrors();
    (void)o.Run();
    EXPECT_EQ(o.FrameWord(-8), r.after) << "type " << r.target;
    EXPECT_EQ(o.FrameWord(0), 0x2222u);
    EXPECT_EQ(o.StackDrift(), 0);
  }
}

TEST(ConvertNumeric, RefusedPairsEmitNothing) {
  struct Row {
    int64_t source;
    int64_t target;
  } rows[] = {{TypeCode::Float, TypeCode::Object}, {TypeCode::Float, 19},
              {TypeCode::Float, TypeCode::Pointer}, {TypeCode::CFloat, TypeCode::Int},
              {TypeCode::Int, TypeCode::CFloat},   {TypeCode::String, TypeCode::Int},
              {TypeCode::Int, TypeCode::Variant}};
  for (const Row& r : rows) {
    OpBench o(Target::X64, true);
    o.c()->bDeferEmit = 1;
    o.c()->DeferLen = 5;
    EXPECT_EQ(ConvertNumeric(o.c(), -8, r.target, nullptr, o.LocalOp(r.source, -16), 1), 0)
        << r.source << " to " << r.target;
    EXPECT_EQ(o.c()->CodeSize, 0u);
    EXPECT_EQ(o.c()->bDeferEmit, 1u) << "the request waits for the converter that honours it";
    EXPECT_EQ(o.c()->DeferLen, 5u);
  }
  OpBench o(Target::X64, true);
  EXPECT_EQ(ConvertNumeric(o.c(), -8, TypeCode::Int, nullptr, nullptr, 1), 0);
  // A variable operand whose record is a small code is no variable.
  ExprOperand* bad = o.b.p.Operand(OperandKind::Local);
  bad->valueWords[0] = 0x1000;
  EXPECT_EQ(ConvertNumeric(o.c(), -8, TypeCode::Int, nullptr, bad, 1), 0);
  EXPECT_EQ(o.c()->CodeSize, 0u);
}

TEST(ConvertNumeric, TheDeferredFormStaysBehindThePendingBytes) {
  OpBench o(Target::X64, true);
  std::memset(o.c()->InstrBuf, 0x90, 3);
  o.c()->bDeferEmit = 1;
  o.c()->DeferLen = 3;
  EXPECT_EQ(ConvertNumeric(o.c(), -8, TypeCode::Float, nullptr, o.LocalOp(TypeCode::Int, -16), 1), 1);
  EXPECT_EQ(o.c()->CodeSize, 0u);
  EXPECT_EQ(o.c()->CodePos, 0u);
  EXPECT_EQ(o.c()->bDeferEmit, 0u);
  EXPECT_GT(o.c()->DeferLen, 3u);
  EXPECT_EQ(Hex(o.c()->InstrBuf, 3), "90 90 90");
  // The caller appends the pending bytes and the conversion together.
  (void)EmitCode(o.c(), o.c()->InstrBuf, o.c()->DeferLen, 1, kEmitSiteFile);
  o.FrameWord(-16) = 9;
  (void)o.Run();
  EXPECT_EQ(o.FrameWord(-8), Bits(9.0));
}

}  // namespace
}  // namespace zav::codegen_test
