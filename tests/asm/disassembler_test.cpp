// The disassembler reads back what the table encodes: a fixed table of
// encodings and their text, and every row of the assembler's own table
// (asm_rows.h) taken whole, as one instruction of the same mnemonic.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "asm/asm.h"
#include "asm_rows.h"
#include "asm_test_util.h"

namespace {

using zav_test::AsmObject;

std::vector<uint8_t> FromHex(const char* hex) {
  std::vector<uint8_t> bytes;
  for (const char* p = hex; *p != 0;) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
    p += 2;
  }
  return bytes;
}

class Disassembler : public testing::Test {
 protected:
  void SetUp() override { obj.LoadShipped(); }
  // The text of one instruction without its line end, and the bytes taken.
  std::string Text(const std::vector<uint8_t>& bytes, int64_t* taken) {
    std::vector<uint8_t> padded = bytes;
    padded.resize(bytes.size() + 16, 0x90);  // room for a decoder that reads too far
    char text[zav::kAsmTextLineBytes + 8];
    std::memset(text, 'x', sizeof text);
    *taken = zav::AsmDisassemble(obj.a, padded.data(), text, 1, 0);
    std::string s = text;
    EXPECT_LE(s.size() + 1, static_cast<size_t>(zav::kAsmTextLineBytes)) << s;
    if (s.size() >= 2 && s.compare(s.size() - 2, 2, "\r\n") == 0) {
      s.resize(s.size() - 2);
    } else {
      ADD_FAILURE() << "no line end: " << s;
    }
    return s;
  }
  AsmObject obj;
};

TEST_F(Disassembler, AFixedTableOfEncodings) {
  struct Row {
    const char* hex;
    const char* text;
  } const rows[] = {
      {"48 89 D8", "mov rax, rbx"},
      {"66 45 89 C8", "mov r8w, r9w"},
      {"88 C8", "mov al, cl"},
      {"40 88 F7", "mov dil, sil"},
      {"B8 05 00 00 00", "mov eax, 0x5"},
      {"48 B8 88 77 66 55 44 33 22 11", "mov rax, 0x1122334455667788"},
      {"48 C7 00 01 00 00 00", "mov qword ptr [rax], 0x1"},
      {"8B 44 B3 08", "mov eax, dword ptr [rbx+rsi*4+0x8]"},
      {"48 8B 83 F8 FF FF FF", "mov rax, qword ptr [rbx-0x8]"},
      {"4F 8B 5C 6C 04", "mov r11, qword ptr [r12+r13*2+0x4]"},
      {"8B 05 00 10 00 00", "mov eax, dword ptr [rip+0x1000]"},
      {"48 8D 04 8D 00 00 00 00", "lea rax, [rcx*4]"},
      {"0F B6 01", "movzx eax, byte ptr [rcx]"},
      {"48 63 C1", "movsxd rax, ecx"},
      {"48 81 EC 28 00 00 00", "sub rsp, 0x28"},
      {"04 80", "add al, -0x80"},
      {"69 C1 05 00 00 00", "imul eax, ecx, 0x5"},
      {"48 F7 7C 24 08", "idiv qword ptr [rsp+0x8]"},
      {"D3 E0", "shl eax, cl"},
      {"41 56", "push r14"},
      {"58", "pop rax"},
      {"C3", "ret"},
      {"E8 10 00 00 00", "call $+0x15"},
      {"75 FE", "jne $+0x0"},
      {"F2 0F 59 C1", "mulsd xmm0, xmm1"},
      {"F2 0F 10 45 F8", "movsd xmm0, qword ptr [rbp-0x8]"},
      {"DD 00", "fld qword ptr [rax]"},
      {"D8 C1", "fadd st(0), st(1)"},
  };
  for (const Row& r : rows) {
    const std::vector<uint8_t> bytes = FromHex(r.hex);
    int64_t taken = 0;
    EXPECT_EQ(Text(bytes, &taken), r.text) << r.hex;
    EXPECT_EQ(taken, static_cast<int64_t>(bytes.size())) << r.hex;
  }
}

// Every encoding the assembler makes is read back whole, as one
// instruction that begins with the row's mnemonic.
TEST_F(Disassembler, TheAssemblersRowsReadBackWhole) {
  for (const zav_test::AsmRow& row : zav_test::kAsmRows) {
    const std::vector<uint8_t> bytes = FromHex(row.hex);
    int64_t taken = 0;
    const std::string text = Text(bytes, &taken);
    EXPECT_EQ(taken, static_cast<int64_t>(bytes.size())) << row.text << " read as " << text;
    const std::string word = std::string(row.text).substr(0, std::string(row.text).find(' '));
    EXPECT_EQ(text.substr(0, word.size()), word) << row.text << " read as " << text;
  }
}

// Bytes no form fits take one byte each, so a listing keeps its place; a
// count of two takes two instructions, each on its line; an ARM target's
// code is not read.
TEST_F(Disassembler, UnknownBytesCountsAndTargets) {
  const uint8_t unknown[] = {0x0F, 0xFF, 0x90, 0x90};
  char text[2 * zav::kAsmTextLineBytes];
  EXPECT_EQ(zav::AsmDisassemble(obj.a, unknown, text, 1, 0), 1);
  EXPECT_STREQ(text, "db 0xf\r\n");
  const uint8_t two[] = {0x48, 0x89, 0xD8, 0xC3, 0x90, 0x90};
  EXPECT_EQ(zav::AsmDisassemble(obj.a, two, text, 2, 0), 4);
  EXPECT_STREQ(text, "mov rax, rbx\r\nret\r\n");
  obj.a->target = 1;
  EXPECT_EQ(zav::AsmDisassemble(obj.a, two, text, 1, 0), 0);
  EXPECT_STREQ(text, "");
  obj.a->target = 0;
  obj.a->arm64Code = 1;
  EXPECT_EQ(zav::AsmDisassemble(obj.a, two, text, 1, 0), 0) << "native ARM64 code";
  obj.a->arm64Code = 0;
  EXPECT_EQ(zav::AsmDisassemble(obj.a, nullptr, text, 1, 0), 0);
}

}  // namespace
