// The fixed operations of the code generators (EncodeX86Direct), straight
// from the request fields.
#include <gtest/gtest.h>

#include "asm_test_util.h"
#include "emit_rows.h"

namespace {

using namespace zav_test;

struct Direct {
  AsmObject obj;
  int64_t result = 0;
  Direct(int64_t op, int64_t n, int64_t m1, int64_t r1, int64_t i1, int64_t m2 = 0,
         int64_t r2 = 0, int64_t i2 = 0, int64_t size = 0, int64_t index2 = 0) {
    obj->numOper = n;
    obj->mem1 = m1;
    obj->reg1 = r1;
    obj->imm1 = i1;
    obj->mem2 = m2;
    obj->reg2 = r2;
    obj->imm2 = i2;
    obj->r2b = index2;
    obj->PtrSz = static_cast<uint8_t>(size);
    CaptureStdout cap;
    result = zav::EncodeX86Direct(obj.a, op);
  }
  std::string Bytes() const { return result == 1 ? obj.Bytes() : "refused"; }
};

TEST(DirectEncoder, TheEdgesOfEachOperation) {
  EXPECT_EQ(Direct(42, 0, 0, 0, 0).Bytes(), "C3");
  EXPECT_EQ(Direct(43, 0, 0, 0, 0).Bytes(), "90");
  Direct i(68, 1, 0, 0, 3);
  EXPECT_EQ(i.Bytes(), "CD 03");
  EXPECT_EQ(i.obj->byteCount, 2);
  EXPECT_EQ(Direct(45, 1, 0, 0, -6).Bytes(), "0F 84 FA FF FF FF");
  EXPECT_EQ(Direct(41, 1, 0, 0, 0x1234).Bytes(), "E9 34 12 00 00");
  EXPECT_EQ(Direct(41, 1, 0, R11, 0).Bytes(), "41 FF E3");
  EXPECT_EQ(Direct(41, 1, 1, RAX, 0).Bytes(), "FF 20");
  EXPECT_EQ(Direct(44, 2, 0, RAX, 0, 0, RCX, 0, 32).Bytes(), "48 63 C1");
  EXPECT_EQ(Direct(44, 2, 0, RAX, 0, 0, RCX, 0, 8).Bytes(), "48 0F BE C1");
  EXPECT_EQ(Direct(66, 2, 0, RCX, 0, 0, RAX).Bytes(), "F2 48 0F 2A C8");
  EXPECT_EQ(Direct(61, 2, 0, RAX, 0, 0, RCX).Bytes(), "F2 0F 58 C1");
  EXPECT_EQ(Direct(60, 2, 0, RAX, 0, 1, RBX, 127).Bytes(), "F2 0F 10 43 7F");
  EXPECT_EQ(Direct(60, 2, 0, RAX, 0, 1, RBX, 128).Bytes(), "F2 0F 10 83 80 00 00 00");
  EXPECT_EQ(Direct(60, 2, 0, RAX, 0, 1, RBX, -8).Bytes(), "F2 0F 10 83 F8 FF FF FF");
  EXPECT_EQ(Direct(55, 2, 0, R9, 0, 0, RDX).Bytes(), "49 87 D1");
  EXPECT_EQ(Direct(57, 2, 0, RAX, 0, 0, R10).Bytes(), "49 0F 45 C2");
  EXPECT_EQ(Direct(65, 2, 0, R8, 0, 0, RAX).Bytes(), "66 44 0F 2E C0");
  EXPECT_EQ(Direct(67, 2, 0, R15, 0, 0, RCX).Bytes(), "F2 4C 0F 2C F9");
}

TEST(DirectEncoder, MemoryBasesThatNeedASibOrADisplacement) {
  // rsp and r12 take SIB 0x24, rbp and r13 with displacement 0 a zero disp8
  EXPECT_EQ(Direct(60, 2, 0, RAX, 0, 1, RSP).Bytes(), "F2 0F 10 04 24");
  EXPECT_EQ(Direct(60, 2, 0, RAX, 0, 1, R12, 8).Bytes(), "F2 41 0F 10 44 24 08");
  EXPECT_EQ(Direct(60, 2, 0, RAX, 0, 1, RBP).Bytes(), "F2 0F 10 45 00");
  EXPECT_EQ(Direct(60, 2, 0, RAX, 0, 1, R13).Bytes(), "F2 41 0F 10 45 00");
  EXPECT_EQ(Direct(44, 2, 0, RAX, 0, 1, RSP, 0, 32).Bytes(), "48 63 04 24");
  EXPECT_EQ(Direct(41, 1, 1, RSP, 0).Bytes(), "FF 24 24");
  EXPECT_EQ(Direct(41, 1, 1, R12, 0).Bytes(), "41 FF 24 24");
  EXPECT_EQ(Direct(41, 1, 1, RBP, 0).Bytes(), "FF 65 00");
  // an index, r8 to r15 with REX.X, and no base at all (RIP-relative)
  EXPECT_EQ(Direct(60, 2, 0, RAX, 0, 1, RAX, 0, 0, R9).Bytes(), "F2 42 0F 10 04 08");
  EXPECT_EQ(Direct(60, 2, 0, RAX, 0, 1, 0, 0x40).Bytes(), "F2 0F 10 05 40 00 00 00");
  EXPECT_EQ(Direct(60, 2, 0, RAX, 0, 1, RAX, 0, 0, RSP).Bytes(), "refused");
}

TEST(DirectEncoder, TheSseStoreFormWhenOperandOneIsMemory) {
  EXPECT_EQ(Direct(60, 2, 1, RCX, 0, 1, RAX, 8).Bytes(), "F2 0F 11 48 08");
}

TEST(DirectEncoder, OtherNumbersWriteNothingAndResetTheOperands) {
  for (int64_t op : {40, 69, 0, 1}) {
    AsmObject obj;
    obj.out[0] = 0xEE;
    obj->opA = 3;
    obj->numOper = 2;
    obj->byteCount = 5;
    EXPECT_EQ(zav::EncodeX86Direct(obj.a, op), 2) << op;
    EXPECT_EQ(obj->byteCount, 0) << op;
    EXPECT_EQ(obj.out[0], 0xEE) << op;
    EXPECT_EQ(obj->opA, 0) << op;
    EXPECT_EQ(obj->numOper, 0) << op;
  }
}

TEST(DirectEncoder, OperationsWithoutTheirRegistersAreRefused) {
  EXPECT_EQ(Direct(56, 2, 0, 0, 0, 0, 0).Bytes(), "refused");
  EXPECT_EQ(Direct(55, 2, 0, RAX, 0, 0, 0).Bytes(), "refused");
  EXPECT_EQ(Direct(41, 2, 0, 0, 0).Bytes(), "refused");
}

// What no encoding of the operation expresses is refused and reported,
// never written as another instruction: a memory destination where the
// operation has only a register one, two memory operands, a size without
// a form, a displacement, a relative target or a vector beyond its bytes.
TEST(DirectEncoder, RequestsWithoutAnEncodingAreRefusedAndReported) {
  const char* const kNoForm = "Error: Command has not the such operand combination\r\n";
  const struct {
    const char* what;
    int64_t op, n, m1, r1, i1, m2, r2, i2, size;
    const char* message;
  } kCases[] = {
      {"cvttsd2si [rax], xmm1", 67, 2, 1, RAX, 0, 0, RCX, 0, 0, kNoForm},
      {"cvtsi2sd [rax], rcx", 66, 2, 1, RAX, 0, 0, RCX, 0, 0, kNoForm},
      {"addsd [rax], xmm1", 61, 2, 1, RAX, 0, 0, RCX, 0, 0, kNoForm},
      {"ucomisd [rax + 8], xmm1", 65, 2, 1, RAX, 8, 0, RCX, 0, 0, kNoForm},
      {"movsx [rax], cl", 44, 2, 1, RAX, 0, 0, RCX, 0, 8, kNoForm},
      {"movsxd rsp, qword ptr [rax]", 44, 2, 0, RSP, 0, 1, RAX, 0, 64, kNoForm},
      {"movsx rax, rcx without a size", 44, 2, 0, RAX, 0, 0, RCX, 0, 0, kNoForm},
      {"cmove [rax], rcx", 56, 2, 1, RAX, 0, 0, RCX, 0, 0, kNoForm},
      {"cmovge [rbp + 8], rcx", 59, 2, 1, RBP, 8, 0, RCX, 0, 0, kNoForm},
      {"xchg [rax], [rcx]", 55, 2, 1, RAX, 0, 1, RCX, 0, 0, kNoForm},
      {"mov [rax + 2^32] by movsd", 60, 2, 0, RAX, 0, 1, RCX, INT64_C(0x100000000), 0,
       "Error: Displacement overflow\r\n"},
      {"movsd [rcx - 2^31 - 1]", 60, 2, 0, RAX, 0, 1, RCX, INT64_C(-0x80000001), 0,
       "Error: Displacement overflow\r\n"},
      {"cmove rax, [rip + 2^31]", 56, 2, 0, RAX, 0, 1, 0, INT64_C(0x80000000), 0,
       "Error: Displacement overflow\r\n"},
      {"jmp [rax + 2^32]", 41, 1, 1, RAX, INT64_C(0x100000000), 0, 0, 0, 0,
       "Error: Displacement overflow\r\n"},
      {"jmp +2^33", 41, 1, 0, 0, INT64_C(0x200000000), 0, 0, 0, 0, "Error: Value out of range\r\n"},
      {"jmp -2^31 - 1", 41, 1, 0, 0, INT64_C(-0x80000001), 0, 0, 0, 0, "Error: Value out of range\r\n"},
      {"je +2^31", 45, 1, 0, 0, INT64_C(0x80000000), 0, 0, 0, 0, "Error: Value out of range\r\n"},
      {"int 256", 68, 1, 0, 0, 256, 0, 0, 0, 0, "Error: Value out of range\r\n"},
  };
  for (const auto& c : kCases) {
    AsmObject obj;
    obj.out[0] = 0xEE;
    obj->numOper = c.n;
    obj->mem1 = c.m1;
    obj->reg1 = c.r1;
    obj->imm1 = c.i1;
    obj->mem2 = c.m2;
    obj->reg2 = c.r2;
    obj->imm2 = c.i2;
    obj->PtrSz = static_cast<uint8_t>(c.size);
    CaptureStdout cap;
    EXPECT_EQ(zav::EncodeX86Direct(obj.a, c.op), 2) << c.what;
    EXPECT_EQ(cap.Text(), c.message) << c.what;
    EXPECT_EQ(obj->byteCount, 0) << c.what;
    EXPECT_EQ(obj.out[0], 0xEE) << c.what;
  }
}

TEST(DirectEncoder, TheEdgesOfFourByteValuesAndMemoryOnEitherSide) {
  EXPECT_EQ(Direct(41, 1, 0, 0, INT32_MAX).Bytes(), "E9 FF FF FF 7F");
  EXPECT_EQ(Direct(46, 1, 0, 0, INT32_MIN).Bytes(), "0F 85 00 00 00 80");
  EXPECT_EQ(Direct(60, 2, 0, RAX, 0, 1, RCX, INT32_MIN).Bytes(), "F2 0F 10 81 00 00 00 80");
  EXPECT_EQ(Direct(68, 1, 0, 0, 255).Bytes(), "CD FF");
  // xchg with memory on either side, and the scalar store to operand 1
  EXPECT_EQ(Direct(55, 2, 0, RAX, 0, 1, RCX, 8).Bytes(), "48 87 41 08");
  EXPECT_EQ(Direct(55, 2, 1, R12, 0, 0, RDX).Bytes(), "49 87 14 24");
  EXPECT_EQ(Direct(60, 2, 1, RAX, 8, 0, R9).Bytes(), "F2 44 0F 11 48 08");
  // rsp as a base with an index
  EXPECT_EQ(Direct(60, 2, 0, RAX, 0, 1, RSP, 0, 0, RCX).Bytes(), "F2 0F 10 04 0C");
}

TEST(DirectEncoder, LengthsAndTheOutputPointer) {
  uint8_t buffer[16] = {};
  AsmObject obj;
  obj->outPtr = buffer + 3;
  obj->numOper = 1;
  obj->imm1 = 0x10;
  ASSERT_EQ(zav::EncodeX86Direct(obj.a, 50), 1);  // jg rel32
  EXPECT_EQ(obj->byteCount, 6);
  EXPECT_EQ(AsmObject::Hex(buffer + 3, 6), "0F 8F 10 00 00 00");
  EXPECT_EQ(buffer[2], 0);
  EXPECT_EQ(obj->locCounter, 0);  // the direct encoder does not count locations
}

}  // namespace
