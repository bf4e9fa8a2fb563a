// The table-driven encoder in 64-bit assembler mode: instructions of the
// assembler language byte for byte, and the matching rules at their edges.
#include <gtest/gtest.h>

#include "asm_rows.h"
#include "asm_state.h"
#include "asm_test_util.h"

namespace {

using zav_test::AsmObject;
using zav_test::CaptureStdout;

// Encodes text as the compiler does for an asm statement: int through the
// direct encoder, everything else through EncodeX86 with the operation
// row's class.
int64_t Encode(AsmObject& obj, const std::string& text, std::string* messages = nullptr) {
  zav_test::AsmState st = zav_test::ParseAsm(text);
  EXPECT_TRUE(st.ok) << "cannot read " << text;
  zav_test::ApplyAsm(obj.a, st);
  CaptureStdout cap;
  int64_t result;
  if (st.mnemonic == "int") {
    result = zav::EncodeX86Direct(obj.a, zav::OpInt);
  } else {
    zav::AsmMnemonic* m = obj.Find(st.mnemonic.c_str());
    result = zav::EncodeX86(obj.a, m, zav_test::ClassOf(st.mnemonic));
  }
  if (messages != nullptr) *messages = cap.Text();
  return result;
}

class Encoder : public testing::Test {
 protected:
  void SetUp() override { obj.LoadShipped(); }
  std::string Bytes(const std::string& text) {
    std::string messages;
    int64_t r = Encode(obj, text, &messages);
    return r == 1 ? obj.Bytes() : "refused: " + messages;
  }
  AsmObject obj;
};

TEST_F(Encoder, AssemblerRowsGiveTheirBytes) {
  for (const zav_test::AsmRow& row : zav_test::kAsmRows) {
    EXPECT_EQ(Bytes(row.text), row.hex) << row.text;
  }
}

TEST_F(Encoder, ImmediatesAgainstRegistersAndMemory) {
  // the accumulator form comes first; every register takes imm32
  EXPECT_EQ(Bytes("cmp eax, 1"), "3D 01 00 00 00");
  EXPECT_EQ(Bytes("cmp ecx, 1"), "81 F9 01 00 00 00");
  // a memory destination without a size word takes the smallest immediate
  EXPECT_EQ(Bytes("mov [rax], 5"), "C6 00 05");
  EXPECT_EQ(Bytes("mov [rax], 300"), "66 C7 00 2C 01");
  // the push of a 64-bit immediate is matched without its size
  EXPECT_EQ(Bytes("push qword ptr 5"), "68 05 00 00 00");
}

// A value wider than its field is refused, never cut (llvm-mc 14 cuts
// these with a warning only, so they are not in kAsmRefusals).
TEST_F(Encoder, ValuesWiderThanTheirFieldAreRefused) {
  const char* const kTexts[] = {
      "ret 0x1FFFF",          "add al, 300",           "add al, -129",
      "mov cx, 0x10000",      "add word ptr [rax], 0x10000", "add byte ptr [rax], 300",
      "add eax, 0x100000000", "imul eax, ecx, 0x100000000",  "mov dword ptr [rax], -0x80000001",
      "ret -32769",
  };
  for (const char* text : kTexts) {
    obj.out[0] = 0xEE;
    std::string messages;
    EXPECT_EQ(Encode(obj, text, &messages), 2) << text;
    EXPECT_EQ(messages, "Error: Value out of range\r\n") << text;
    EXPECT_EQ(obj->byteCount, 0) << text;
    EXPECT_EQ(obj.out[0], 0xEE) << text;
  }
}

TEST_F(Encoder, RequestsWithoutAnEncodingAreRefused) {
  for (const char* text : zav_test::kAsmNoEncoding) {
    obj.out[0] = 0xEE;
    std::string messages;
    zav_test::CaptureStderr err;
    EXPECT_EQ(Encode(obj, text, &messages), 2) << text;
    EXPECT_EQ(err.Text(), "") << text;
    EXPECT_NE(messages, "") << text;
    EXPECT_EQ(obj->byteCount, 0) << text;
    EXPECT_EQ(obj.out[0], 0xEE) << text;
  }
}

TEST_F(Encoder, RelativeTargets) {
  auto rel = [&](const char* mnemonic, int64_t target, bool self_relative = true) {
    zav::AsmResetOperands(obj.a);
    obj->bAsm64 = 1;
    obj->numOper = 1;
    obj->opA = zav::KindImm;
    obj->valA = target;
    obj->bValA = 1;
    obj->bRel = self_relative ? 1 : 0;
    if (zav::EncodeX86(obj.a, obj.Find(mnemonic), zav_test::ClassOf(mnemonic)) != 1) {
      return std::string("refused");
    }
    return obj.Bytes();
  };
  // a target not placed yet takes the long form
  EXPECT_EQ(rel("jmp", 0), "E9 FB FF FF FF");
  EXPECT_EQ(rel("je", 0), "0F 84 FA FF FF FF");
  EXPECT_EQ(rel("call", 0), "E8 FB FF FF FF");
  // short while the displacement fits a signed byte
  EXPECT_EQ(rel("jmp", 100), "EB 62");
  EXPECT_EQ(rel("jne", 16), "75 0E");
  EXPECT_EQ(rel("jmp", 129), "EB 7F");
  // a byte above 127 would jump backwards: the long form instead
  EXPECT_EQ(rel("jmp", 130), "E9 7D 00 00 00");
  EXPECT_EQ(rel("jmp", 254), "E9 F9 00 00 00");
  // 255 and negative targets never take the short form
  EXPECT_EQ(rel("jmp", 255), "E9 FA 00 00 00");
  EXPECT_EQ(rel("jl", -10), "0F 8C F0 FF FF FF");
  // a mnemonic with only a short form
  EXPECT_EQ(rel("loop", 10), "E2 08");
  EXPECT_EQ(rel("loop", 0), "E2 FE");
  EXPECT_EQ(rel("loop", 200), "refused");
  EXPECT_EQ(rel("loop", -5), "refused");
  // without self-relative values the value is the displacement itself
  EXPECT_EQ(rel("jmp", 0x10, false), "EB 10");
  // a displacement beyond four bytes is refused, never cut
  EXPECT_EQ(rel("jmp", INT64_C(0x200000000)), "refused");
  EXPECT_EQ(rel("call", INT64_C(0x80000005)), "refused");
  EXPECT_EQ(rel("call", INT64_C(0x80000004)), "E8 FF FF FF 7F");
  EXPECT_EQ(rel("jne", INT64_C(-0x80000000)), "refused");
  EXPECT_EQ(rel("jne", INT64_C(-0x80000000) + 6), "0F 85 00 00 00 80");
  EXPECT_EQ(rel("jmp", INT64_C(0x100000000), false), "refused");
}

TEST_F(Encoder, FpuStackPairs) {
  EXPECT_EQ(Bytes("fadd st(3), st(0)"), "DC C3");
  EXPECT_EQ(Bytes("fadd st(0), st(3)"), "D8 C3");
  EXPECT_EQ(Bytes("fsub st(1), st(0)"), "DC E9");
  // neither is ST(0): refused without a message
  std::string messages;
  EXPECT_EQ(Encode(obj, "fadd st(1), st(2)", &messages), 2);
  EXPECT_EQ(messages, "");
  EXPECT_EQ(obj->byteCount, 0);
}

TEST_F(Encoder, HighByteRegistersCannotTakeARexPrefix) {
  std::string messages;
  EXPECT_EQ(Encode(obj, "mov ah, byte ptr [r9]", &messages), 2);
  EXPECT_EQ(messages, "Error: AH/BH/CH/DH cannot be used with a 64-bit operand or r8-r15\r\n");
  EXPECT_EQ(obj->byteCount, 0);
  EXPECT_EQ(Bytes("mov ah, byte ptr [rcx]"), "8A 21");
  EXPECT_EQ(Encode(obj, "mov r12b, ah", &messages), 2);
  EXPECT_EQ(messages, "Error: AH/BH/CH/DH cannot be used with a 64-bit operand or r8-r15\r\n");
}

TEST_F(Encoder, RefusalsReportAndWriteNothing) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"lea rax, rcx", "Error: Command has not the such operand combination\r\n"},
      {"mov qword ptr [rax], ecx", "Error: Bad size of operands\r\n"},
      {"mov dword ptr [rax], cx", "Error: Bad size of operands\r\n"},
      {"mov rax, qword ptr [rax + rsp]", "Error: Invalid indexing mode\r\n"},
  };
  for (const Case& c : cases) {
    obj.out[0] = 0xEE;
    zav_test::CaptureStderr err;
    std::string messages;
    EXPECT_EQ(Encode(obj, c.text, &messages), 2) << c.text;
    err.Text();
    EXPECT_EQ(messages, c.message) << c.text;
    EXPECT_EQ(obj->byteCount, 0) << c.text;
    EXPECT_EQ(obj.out[0], 0xEE) << c.text;
  }
}

TEST_F(Encoder, ImmediatesThatA64BitOperationWouldSignExtendAreRefused) {
  for (const char* text : zav_test::kAsmRefusals) {
    obj.out[0] = 0xEE;
    std::string messages;
    EXPECT_EQ(Encode(obj, text, &messages), 2) << text;
    EXPECT_EQ(messages, "Error: Value out of range\r\n") << text;
    EXPECT_EQ(obj->byteCount, 0) << text;
    EXPECT_EQ(obj.out[0], 0xEE) << text;
    EXPECT_EQ(obj->locCounter, 0) << text;
  }
}

// The size word of a shifted memory operand names the operand, not the
// count: the count's size may be given or not.
TEST_F(Encoder, AShiftOfSizedMemoryByAnImmediateTakesItsCountWithOrWithoutItsSize) {
  const struct {
    const char* text;
    const char* hex;
  } kCases[] = {
      {"sal dword ptr [rax], 2", "C1 20 02"},
      {"shl qword ptr [rax], 3", "48 C1 20 03"},
      {"sar word ptr [rcx], 5", "66 C1 39 05"},
      {"shr byte ptr [rax], 7", "C0 28 07"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Bytes(c.text), c.hex) << c.text;
    zav_test::ApplyAsm(obj.a, zav_test::ParseAsm(c.text));
    obj->szB = 8;  // the code generators' count size
    std::string name = c.text;
    ASSERT_EQ(zav::EncodeX86(obj.a, obj.Find(name.substr(0, 3).c_str()), 3), 1) << c.text;
    EXPECT_EQ(obj.Bytes(), c.hex) << c.text << " with the count size";
  }
}

TEST_F(Encoder, Promotion) {
  // A 64-bit register with a register B takes a 32-bit form only when the
  // instruction is promotable: class 3 or 64-bit assembler mode.
  auto encode = [&](int64_t cls) {
    zav::AsmResetOperands(obj.a);
    obj->numOper = 2;
    obj->opA = obj->opB = zav::KindReg;
    obj->regA = 0;
    obj->regB = 1;
    obj->szA = obj->opSize = 64;
    zav_test::CaptureStderr err;
    CaptureStdout cap;
    return zav::EncodeX86(obj.a, obj.Find("add"), cls) == 1 ? obj.Bytes() : "refused";
  };
  EXPECT_EQ(encode(3), "48 01 C8");
  EXPECT_EQ(encode(0), "refused");
}

TEST_F(Encoder, NoRecordIsRefusedSilently) {
  CaptureStdout cap;
  EXPECT_EQ(zav::EncodeX86(obj.a, nullptr, 0), 2);
  EXPECT_EQ(cap.Text(), "");
}

TEST(EncoderOtherRecord, AnInstructionWithoutOperandsTakesAnotherRecordOfItsName) {
  zav_test::TableDir dir;
  dir.Write("F7 /2 BAR r/m32\r\n90 OTHER\r\nCC bar\r\n");
  AsmObject obj;
  obj.Load(dir.Folder());
  zav::AsmMnemonic* first = obj->cmdList->Next->Next;
  ASSERT_STREQ(first->Name, "BAR");
  obj->bAsm64 = 1;
  ASSERT_EQ(zav::EncodeX86(obj.a, first, 0), 1);
  EXPECT_EQ(obj.Bytes(), "CC");
}

TEST(EncoderStringAliases, Movsq) {
  AsmObject obj;
  obj.LoadShipped();
  // the 64-bit twin of a string instruction takes REX.W (its record shares
  // the chain of movsd; without a scanner record it is made by hand here)
  zav::AsmMnemonic twin = *obj.Find("movsd");
  char name[] = "movsq";
  twin.Name = name;
  obj->bAsm64 = 1;
  ASSERT_EQ(zav::EncodeX86(obj.a, &twin, 0), 1);
  EXPECT_EQ(obj.Bytes(), "48 A5");
}

}  // namespace
