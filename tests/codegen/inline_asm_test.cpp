// Inline assembler blocks: the statement nodes a block leaves, the bytes
// and words its statements become on both targets and in both forms (locals
// at their frame offsets, globals relocated, rewritten or refused, code
// labels, the leave and call rules of native code), native functions that
// run their blocks, and the refusals of the block syntax and of operands
// that would have no address.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codegen/inline_asm/inline_asm.h"
#include "llvm_mc_check.h"
#include "module_fixture.h"
#include "native_program.h"

namespace zav::codegen_test {
namespace {

// One source compiled whole for a target: the module code in hex and the
// messages.
struct Compiled {
  std::string code;
  std::vector<std::string> errors;
  int64_t errorSeen = 0;
  std::string All() const {
    std::string all;
    for (const std::string& e : errors) all += e + "\n";
    return all;
  }
};

class TargetScope {
 public:
  explicit TargetScope(bool arm64) : arm_(g_CompilerState.TargetArm64), arch_(g_CompilerState.TargetArch) {
    g_CompilerState.TargetArm64 = arm64 ? 1 : 0;
    g_CompilerState.TargetArch = arm64 ? 3 : 2;
  }
  ~TargetScope() {
    g_CompilerState.TargetArm64 = arm_;
    g_CompilerState.TargetArch = arch_;
  }

 private:
  int64_t arm_, arch_;
};

Compiled CompileSource(const std::string& source, bool arm64 = false) {
  TargetScope target(arm64);
  const int64_t quiet = EngineQuietFlag;
  EngineQuietFlag = 1;
  Compiled out;
  {
    CompilerFixture<> f;
    StdoutCapture capture;  // the assembler's own messages print
    f.Parse(source);
    uint64_t size = 0;
    uint8_t* image = f.c->Compile(&size, nullptr);
    f.c->firstNode = f.c->lastNode = nullptr;
    if (image != nullptr) (void)PgMemoryFree(image);
    out.code = Hex(f.c->CodeBuf, f.c->CodeSize);
    out.errors = f.log.texts;
    const std::string printed = capture.Text();
    if (!printed.empty()) out.errors.push_back(printed);
    out.errorSeen = f.c->errorSeen;
  }
  EngineQuietFlag = quiet;
  return out;
}

std::string Le32(uint32_t v) {
  uint8_t b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
  return Hex(b, 4);
}

bool Has(const Compiled& c, const std::string& hex) { return c.code.find(hex) != std::string::npos; }

// The words one after another in the code's hex, and each as a row of its
// own as llvm-mc gives them.
std::string WordRun(const std::vector<uint32_t>& words) {
  std::string run;
  for (uint32_t w : words) run += (run.empty() ? "" : " ") + Le32(w);
  return run;
}
std::vector<std::vector<uint32_t>> WordRows(const std::vector<uint32_t>& words) {
  std::vector<std::vector<uint32_t>> rows;
  for (uint32_t w : words) rows.push_back({w});
  return rows;
}

// ---- Statement nodes ---------------------------------------------------------------

TEST(AsmNodes, ABlockLeavesDataInstructionLabelAndGetNodesInOrder) {
  CompilerFixture<> f;
  f.Parse("int g;\nasm {\n   db 1, 2, 3\n   mov eax, [g]\nagain:\n   jmp again\n   get g\n}\n");
  ASSERT_TRUE(f.log.texts.empty()) << f.log.texts[0];
  std::vector<int64_t> kinds;
  std::vector<BlockNode*> nodes;
  for (BlockNode* n = f.c->levelFirst; n != nullptr; n = n->next) {
    if (n->kind == BlockKind::Asm || n->kind == BlockKind::AsmCompanion || n->kind == BlockKind::Label) {
      kinds.push_back(n->kind);
      nodes.push_back(n);
    }
  }
  // Each data element is a statement of its own bytes.
  ASSERT_EQ(kinds, (std::vector<int64_t>{21, 21, 21, 21, 23, 21, 22}));
  std::string bytes;
  for (int i = 0; i < 3; ++i) {
    const auto* data = reinterpret_cast<const AsmStatementNode*>(nodes[i]);
    EXPECT_EQ(data->asmInstruction, nullptr);
    ASSERT_EQ(data->dataByteCount, 1u);
    bytes += Hex(data->dataBytes, 1);
  }
  EXPECT_EQ(bytes, "010203");
  nodes.erase(nodes.begin(), nodes.begin() + 2);
  const auto* load = reinterpret_cast<const AsmStatementNode*>(nodes[1]);
  ASSERT_NE(load->asmInstruction, nullptr);
  EXPECT_STRCASEEQ(static_cast<const AsmMnemonic*>(load->asmInstruction)->Name, "mov");
  EXPECT_EQ(load->asmOperandCount, 2u);
  ASSERT_NE(load->globalVar, nullptr);
  EXPECT_STREQ(load->globalVar->name, "g");
  EXPECT_EQ(load->dataBytes, nullptr);
  const auto* entry = reinterpret_cast<const AsmLabelEntry*>(ItemRecord(nodes[2]->items));
  EXPECT_STREQ(entry->name, "again");
  EXPECT_EQ(f.c->AsmLabelList, entry);
  const auto* jump = reinterpret_cast<const AsmStatementNode*>(nodes[3]);
  ASSERT_NE(jump->branchTarget, nullptr);
  EXPECT_STREQ(jump->branchTarget, "again");
  const auto* get = reinterpret_cast<const AsmGetNode*>(nodes[4]);
  EXPECT_STREQ(get->name, "g");
  EXPECT_EQ(get->nameLength, 1u);
  // Nothing is pending between lines.
  EXPECT_EQ(f.c->AsmGlobalVar, nullptr);
  EXPECT_EQ(f.s()->currentOwner, f.c->ownerNumber2);
}

TEST(AsmNodes, LocalsBecomeMemoryOperandsOfEitherPosition) {
  CompilerFixture<> f;
  f.Parse("void F()\n{\n   int l;\n   asm {\n      mov l, eax\n      mov eax, [l]\n   }\n}\n");
  ASSERT_TRUE(f.log.texts.empty()) << f.log.texts[0];
  FuncRecord* fn = f.c->funcList;
  while (fn != nullptr && (fn->name == nullptr || std::strcmp(fn->name, "F") != 0)) fn = fn->next;
  ASSERT_NE(fn, nullptr);
  std::vector<const AsmStatementNode*> lines;
  for (BlockNode* n = fn->bodyFirst; n != nullptr; n = n->next) {
    if (n->kind == BlockKind::Asm) lines.push_back(reinterpret_cast<const AsmStatementNode*>(n));
  }
  ASSERT_EQ(lines.size(), 2u);
  ASSERT_NE(lines[0]->operand1Var, nullptr);
  EXPECT_STREQ(lines[0]->operand1Var->name, "l");
  EXPECT_EQ(lines[0]->operand2Var, nullptr);
  ASSERT_NE(lines[1]->operand2Var, nullptr);
  EXPECT_EQ(lines[1]->operand1Var, nullptr);
}

// ---- The High form -----------------------------------------------------------------

TEST(AsmEmission, HighFormGlobalsGoThroughTheStaticDataBase) {
  const Compiled c = CompileSource("int pad;\nint g;\nvoid F()\n{\n   asm {\n      mov eax, [g]\n      mov r11, [g]\n"
                                   "      mov dword ptr [g + 4], 9\n   }\n}\n");
  ASSERT_EQ(c.errorSeen, 0) << c.All();
  // The static-data base, then the address that g's slot holds.
  const std::string base = "4D 8B 9D E8 01 00 00 4D 8B 9B";
  ASSERT_TRUE(Has(c, "41 53 " + base)) << c.code;
  const size_t at = c.code.find("41 53 " + base) + 6 + base.size() + 1;
  const std::string slot = c.code.substr(at, 11);
  EXPECT_TRUE(Has(c, "41 53 " + base + " " + slot + " 41 8B 83 00 00 00 00 41 5B")) << c.code;
  // r11 named in the reg field: r10 saves and holds the base.
  EXPECT_TRUE(Has(c, "41 52 4D 8B 95 E8 01 00 00 4D 8B 92 " + slot + " 4D 8B 9A 00 00 00 00 41 5A")) << c.code;
  // A displacement given with the name stays; so does the immediate after it.
  EXPECT_TRUE(Has(c, "41 53 " + base + " " + slot + " 41 C7 83 04 00 00 00 09 00 00 00 41 5B")) << c.code;
}

// A global reached other than as the whole memory operand would keep a
// displacement that means nothing: refused.
TEST(AsmEmission, HighFormGlobalsOutsideTheMemoryOperandAreRefused) {
  for (const char* line : {"mov rax, g", "mov ax, [g]"}) {
    const Compiled c =
        CompileSource(std::string("int g;\nvoid F()\n{\n   asm {\n      ") + line + "\n   }\n}\n");
    EXPECT_EQ(c.errorSeen, 1) << line;
    EXPECT_NE(c.All().find("asm: a global is reached only as the whole memory operand"), std::string::npos)
        << line << "\n" << c.All();
  }
}

// A forward reference of the assembler's own, and a data label of the
// block, would leave a displacement that the block's own output gets, not
// the compiled code: refused.
TEST(AsmEmission, AnOperandWithoutAnAddressIsRefused) {
  for (const char* lines : {"mov eax, offset nowhere", "d1 db 5\n      mov al, [d1]"}) {
    const Compiled c = CompileSource(std::string("void F()\n{\n   asm {\n      ") + lines + "\n   }\n}\n");
    EXPECT_EQ(c.errorSeen, 1) << lines;
    EXPECT_NE(c.All().find(kMsgAsmUnboundAddress), std::string::npos) << lines << "\n" << c.All();
  }
}

TEST(AsmEmission, DataBytesAndLabelsOfAHighFunction) {
  const Compiled c = CompileSource(
      "void F()\n{\n   asm {\n      jmp short over\n      db 0xCC, 0xCD\n   over:\n      nop\n   back:\n"
      "      je back\n   }\n}\n");
  ASSERT_EQ(c.errorSeen, 0) << c.All();
  // jmp short over the two data bytes; je to its own first byte in the
  // six-byte form (a label is no number the short form is chosen for).
  EXPECT_TRUE(Has(c, "EB 02 CC CD 90 0F 84 FA FF FF FF")) << c.code;
}

// ---- Native x86-64 -----------------------------------------------------------------

TEST(AsmNative, LocalsGlobalsAndLeaveRunInANativeFunction) {
  NativeProgram p(
      "int g;\n"
      "int Sum(int a)\n{\n   int x;\n   x = 40;\n   asm {\n      mov eax, x\n      add eax, 2\n      leave\n   }\n"
      "   return 0;\n}\n"
      "int Glob(int a)\n{\n   asm {\n      mov dword ptr [g], 7\n      add dword ptr [g], 5\n      mov eax, [g]\n"
      "      leave\n   }\n   return 0;\n}\n"
      "int Addr(int a)\n{\n   asm {\n      lea rax, [g]\n      mov dword ptr [rax], 3\n      mov eax, [g]\n"
      "      leave\n   }\n   return 0;\n}\n"
      "int Apart(int a)\n{\n   int x;\n   asm {\n      lea rax, [x + 24]\n      lea rcx, x\n      sub rax, rcx\n"
      "      leave\n   }\n   return 0;\n}\n");
  ASSERT_TRUE(p.Ready()) << p.Errors();
  EXPECT_EQ(p.Call("Sum", {1}), 42);
  EXPECT_EQ(p.Call("Glob", {1}), 12);
  EXPECT_EQ(p.Call("Addr", {1}), 3);
  // What the line adds to a local's place stays.
  EXPECT_EQ(p.Call("Apart", {1}), 24);
}

// A call of a script function by name reaches it through the function's
// labels; get puts a variable's address into rax.
TEST(AsmNative, CallsOfScriptFunctionsAndGetRun) {
  NativeProgram p(
      "int Next(int a)\n{\n   return a + 1;\n}\n"
      "int Caller(int a)\n{\n   asm {\n      mov edi, 5\n      call Next\n      leave\n   }\n   return 0;\n}\n"
      "int Get(int a)\n{\n   int x;\n   x = 1;\n   asm {\n      get x\n      mov dword ptr [rax], 9\n   }\n"
      "   return x;\n}\n");
  ASSERT_TRUE(p.Ready()) << p.Errors();
  EXPECT_EQ(p.Call("Caller", {1}), 6);
  EXPECT_EQ(p.Call("Get", {1}), 9);
}

TEST(AsmNative, LeaveStoresTheResultAndCallsRestoreTheFrameLink) {
  const Compiled c = CompileSource(
      "native_only_flag 1\nint F()\n{\n   asm {\n      mov eax, 5\n      LEAVE\n   }\n   return 0;\n}\n"
      "int G()\n{\n   asm {\n      call rax\n      CALL rbx\n      pop r13\n      pop r12\n      leave rax\n   }\n"
      "   return 0;\n}\n");
  // leave with an operand is no return; the assembler has no such form.
  EXPECT_NE(c.All().find("Command has not the such operand combination"), std::string::npos) << c.All();
  EXPECT_TRUE(Has(c, "B8 05 00 00 00 49 89 45 18")) << c.code;
  EXPECT_TRUE(Has(c, "FF D0 49 89 AD 40 02 00 00 FF D3 49 89 AD 40 02 00 00 41 5D 49 89 AD 40 02 00 00 41 5C"))
      << c.code;
  EXPECT_FALSE(Has(c, "41 5C 49 89 AD")) << c.code;
}

TEST(AsmNative, GlobalsAsImmediatesAreRefused) {
  const Compiled imm =
      CompileSource("native_only_flag 1\nint g;\nint F()\n{\n   asm {\n      mov rax, g\n   }\n   return 0;\n}\n");
  EXPECT_NE(imm.All().find(kMsgAsmGlobalImmediate), std::string::npos) << imm.All();
}

// A thread-local global: fs: with its offset in the thread's block as a
// thread-local relocation; an immediate after the displacement stays.
TEST(AsmNative, AThreadLocalGlobalIsReachedThroughFs) {
  const int64_t quiet = EngineQuietFlag;
  EngineQuietFlag = 1;
  {
    CompilerFixture<> f;
    f.Parse("native_only_flag 1\nint pad;\nint t;\nint F()\n{\n   asm {\n      mov eax, [t]\n"
            "      mov dword ptr [t], 5\n   }\n   return 0;\n}\n");
    VarRecord* t = f.c->globalVars;
    while (t != nullptr && (t->name == nullptr || std::strcmp(t->name, "t") != 0)) t = t->next;
    ASSERT_NE(t, nullptr);
    t->threadLocal = 1;
    uint64_t size = 0;
    uint8_t* image = f.c->Compile(&size, nullptr);
    f.c->firstNode = f.c->lastNode = nullptr;
    if (image != nullptr) (void)PgMemoryFree(image);
    ASSERT_TRUE(f.log.texts.empty()) << f.log.texts[0];
    const std::string code = Hex(f.c->CodeBuf, f.c->CodeSize);
    const std::string off = Le32(static_cast<uint32_t>(t->offset));
    EXPECT_NE(code.find("64 8B 04 25 " + off + " 64 C7 04 25 " + off + " 05 00 00 00"), std::string::npos)
        << code;
  }
  EngineQuietFlag = quiet;
}

TEST(AsmNative, ASecondGlobalOfAnInstructionIsRefusedByName) {
  const Compiled c = CompileSource(
      "native_only_flag 1\nint g;\nint h;\nint F()\n{\n   asm {\n      mov eax, [g + h]\n   }\n   return 0;\n}\n");
  EXPECT_NE(c.All().find("Unsupported type of variable in native description (h)"), std::string::npos)
      << c.All();
}

TEST(AsmNative, AParameterIsRefusedByName) {
  const Compiled c =
      CompileSource("native_only_flag 1\nint F(int p)\n{\n   asm {\n      mov eax, p\n   }\n   return 0;\n}\n");
  EXPECT_NE(c.All().find("Unsupported type of variable in native description (p)"), std::string::npos)
      << c.All();
}

// A line refused after it bound a local leaves nothing to the next line.
TEST(AsmNodes, ARefusedLineLeavesNoVariableToTheNext) {
  CompilerFixture<> f;
  f.Parse("void F(int p)\n{\n   int l;\n   asm {\n      mov l, p\n      mov eax, 1\n   }\n}\n");
  ASSERT_FALSE(f.log.texts.empty());
  FuncRecord* fn = f.c->funcList;
  while (fn != nullptr && (fn->name == nullptr || std::strcmp(fn->name, "F") != 0)) fn = fn->next;
  ASSERT_NE(fn, nullptr);
  std::vector<const AsmStatementNode*> lines;
  for (BlockNode* n = fn->bodyFirst; n != nullptr; n = n->next) {
    if (n->kind == BlockKind::Asm) lines.push_back(reinterpret_cast<const AsmStatementNode*>(n));
  }
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]->operand1Var, nullptr);
  EXPECT_EQ(lines[0]->operand2Var, nullptr);
}

// ---- ARM64 -------------------------------------------------------------------------

// The leave rule writes the result store of the ARM64 target, the word the
// other native result stores use; the x86-64 bytes would be no ARM64 code.
TEST(AsmArm64, LeaveStoresX0AndLocalsGoThroughX16) {
  const Compiled c = CompileSource(
      "native_only_flag 1\nint F()\n{\n   int l;\n   asm(ARM64) {\n      ldr x0, [l]\n      add x0, x0, #2\n"
      "      leave\n   }\n   return 0;\n}\n",
      true);
  ASSERT_EQ(c.errorSeen, 0) << c.All();
  EXPECT_TRUE(Has(c, Le32(0xF9000EA0))) << c.code;
  EXPECT_FALSE(Has(c, "49 89 45 18")) << c.code;
  // add x16, x29, #offset; ldr x0, [x16]; add x0, x0, #2; str x0, [x21, #24]
  const std::string tail = Le32(0xF9400200) + " " + Le32(0x91000800) + " " + Le32(0xF9000EA0);
  ASSERT_TRUE(Has(c, tail)) << c.code;
  const size_t at = c.code.find(tail);
  ASSERT_GE(at, 12u);
  const std::string addHex = c.code.substr(at - 12, 11);
  uint32_t add = 0;
  for (int i = 3; i >= 0; --i) add = add << 8 | static_cast<uint32_t>(std::stoul(addHex.substr(i * 3, 2), nullptr, 16));
  EXPECT_EQ(add & 0xFFC003FF, 0x910003B0u) << std::hex << add;  // add x16, x29, #imm12
  REQUIRE_LLVM_MC();
  const uint32_t imm = (add >> 10) & 0xFFF;
  const auto rows = AssembleArm64Each({"add x16, x29, #" + std::to_string(imm), "ldr x0, [x16]",
                                       "add x0, x0, #2", "str x0, [x21, #24]"});
  EXPECT_EQ(rows, (std::vector<std::vector<uint32_t>>{{add}, {0xF9400200}, {0x91000800}, {0xF9000EA0}}));
}

// A global goes into x16 by adrp and add, whose adrp word the data
// relocation completes.
TEST(AsmArm64, AGlobalIsAddressedThroughX16) {
  const Compiled c = CompileSource(
      "native_only_flag 1\nint g;\nint F()\n{\n   asm(ARM64) {\n      ldr x0, [g]\n      str x1, [g]\n   }\n"
      "   return 0;\n}\n",
      true);
  ASSERT_EQ(c.errorSeen, 0) << c.All();
  const std::string adrp = Le32(0x90000010);  // adrp x16, the page of g
  ASSERT_TRUE(Has(c, adrp)) << c.code;
  const size_t at = c.code.find(adrp);
  const std::string rest = c.code.substr(at + 12, 11);
  uint32_t add = 0;
  for (int i = 3; i >= 0; --i) add = add << 8 | static_cast<uint32_t>(std::stoul(rest.substr(i * 3, 2), nullptr, 16));
  EXPECT_EQ(add & 0xFFC003FF, 0x91000210u) << std::hex << add;  // add x16, x16, #lo12
  EXPECT_TRUE(Has(c, adrp + " " + rest + " " + Le32(0xF9400200))) << c.code;       // ldr x0, [x16]
  EXPECT_TRUE(Has(c, adrp + " " + rest + " " + Le32(0xF9000201))) << c.code;       // str x1, [x16]
  REQUIRE_LLVM_MC();
  const auto rows = AssembleArm64Each({"ldr x0, [x16]", "str x1, [x16]"});
  EXPECT_EQ(rows, (std::vector<std::vector<uint32_t>>{{0xF9400200}, {0xF9000201}}));
}

TEST(AsmArm64, BranchConditionsAreRewrittenAndBranchesReachTheirLabels) {
  const Compiled c = CompileSource(
      "native_only_flag 1\nint F()\n{\n   asm(ARM64) {\n   top:\n      b.ne top\n      b.al top\n      B.HS top\n"
      "   }\n   return 0;\n}\n",
      true);
  ASSERT_EQ(c.errorSeen, 0) << c.All();
  // b.ne to itself, b one word back, b.hs (b.cs) two words back.
  EXPECT_TRUE(Has(c, Le32(0x54000001) + " " + Le32(0x17FFFFFF) + " " + Le32(0x54FFFFC2))) << c.code;
  REQUIRE_LLVM_MC();
  const auto rows = AssembleArm64Each({"b.ne #0", "b #-4", "b.hs #-8"});
  EXPECT_EQ(rows, (std::vector<std::vector<uint32_t>>{{0x54000001}, {0x17FFFFFF}, {0x54FFFFC2}}));
}

// csel takes its condition as its last operand, as the standard syntax
// writes it, or as a suffix, hs and lo among them.
TEST(AsmArm64, CselTakesItsConditionAsOperandOrSuffix) {
  const Compiled c = CompileSource(
      "native_only_flag 1\nint F()\n{\n   asm(ARM64) {\n      csel x0, x1, x2, eq\n      CSEL x3, x4, x5, GE\n"
      "      csel w0, w1, w2, lo\n      cselhs x0, x1, x2\n      csello w0, w1, w2\n      cselne x0, x1, x2\n"
      "   }\n   return 0;\n}\n",
      true);
  ASSERT_EQ(c.errorSeen, 0) << c.All();
  const std::vector<uint32_t> words = {0x9A820020, 0x9A85A083, 0x1A823020, 0x9A822020, 0x1A823020, 0x9A821020};
  EXPECT_TRUE(Has(c, WordRun(words))) << c.code;
  REQUIRE_LLVM_MC();
  const auto rows = AssembleArm64Each({"csel x0, x1, x2, eq", "csel x3, x4, x5, ge", "csel w0, w1, w2, lo",
                                       "csel x0, x1, x2, hs", "csel w0, w1, w2, lo", "csel x0, x1, x2, ne"});
  EXPECT_EQ(rows, WordRows(words));
}

// subs, lsl with a register or a shift and and/orr/eor with a bitmask
// immediate are instructions of a block; lsl after a comma is still the
// shift of a move-wide immediate. A value that no bitmask gives, and a
// shift as wide as the register, are refused at their own line.
TEST(AsmArm64, SubsLslAndBitmaskImmediates) {
  const Compiled c = CompileSource(
      "native_only_flag 1\nint F()\n{\n   asm(ARM64) {\n      subs x0, x1, #4\n      lsl x2, x3, #5\n"
      "      movz x4, #1, lsl #16\n      and x5, x6, #0xff\n      orr w7, w8, #0x80000000\n"
      "      eor x9, x10, #-2\n      LSL w1, w2, w3\n      subs w4, w5, w6\n   }\n   return 0;\n}\n",
      true);
  ASSERT_EQ(c.errorSeen, 0) << c.All();
  const std::vector<uint32_t> words = {0xF1001020, 0xD37BE862, 0xD2A00024, 0x92401CC5,
                                       0x32010107, 0xD27FF949, 0x1AC32041, 0x6B0600A4};
  EXPECT_TRUE(Has(c, WordRun(words))) << c.code;
  const Compiled refused = CompileSource(
      "native_only_flag 1\nint F()\n{\n   asm(ARM64) {\n      and x0, x1, #5\n      lsl w0, w1, #32\n"
      "      orr w0, w1, #0x1fffffffe\n      eor x0, x1, #0\n   }\n   return 0;\n}\n",
      true);
  EXPECT_EQ(refused.All(),
            "File: \r\nError: Immediate cannot be encoded as a bitmask, String: 5, At the end of string\r\n"
            "File: \r\nError: Immediate overflow, String: 6, At the end of string\r\n"
            "File: \r\nError: Immediate cannot be encoded as a bitmask, String: 7, At the end of string\r\n"
            "File: \r\nError: Immediate cannot be encoded as a bitmask, String: 8, At the end of string\r\n\n");
  REQUIRE_LLVM_MC();
  const auto rows = AssembleArm64Each({"subs x0, x1, #4", "lsl x2, x3, #5", "movz x4, #1, lsl #16", "and x5, x6, #0xff",
                                       "orr w7, w8, #0x80000000", "eor x9, x10, #-2", "lsl w1, w2, w3",
                                       "subs w4, w5, w6"});
  EXPECT_EQ(rows, WordRows(words));
}

TEST(AsmArm64, TheRewriteKeepsCommentsUnknownConditionsAndOtherWords) {
  struct Row {
    const char* in;
    const char* out;
  };
  for (const Row& r : std::vector<Row>{{"{ b.ne loop }", "{ bne  loop }"},
                                       {"{ b.nv x b.eqx y ab.eq z }", "{ b.nv x b.eqx y ab.eq z }"},
                                       {"{ // b.eq\n b.lt q /* b.gt */ }", "{ // b.eq\n blt  q /* b.gt */ }"},
                                       {"{ B.Cs q b.cc r b.al s }", "{ Bhs  q blo  r b    s }"},
                                       {"b.eq { b.eq }", "b.eq { beq  }"}}) {
    std::string text = r.in;
    RewriteArmBranchConditions(text.data(), 0, text.size());
    EXPECT_EQ(text, r.out) << r.in;
  }
}

// ---- The block syntax ---------------------------------------------------------------

TEST(AsmBlocks, TagsSkipForeignBlocksAndKeepLineNumbers) {
  const Compiled c = CompileSource(
      "int x;\nasm(ARM64) {\n   whatever { (\n   /* } */ // }\n   }\n}\nasm (x64) {\n   nop\n}\n"
      "asm(Arm64)\n{\n}\nint y = ;\n");
  // The only message is the script's own, on its line.
  ASSERT_EQ(c.errors.size(), 1u) << c.All();
  EXPECT_EQ(c.errors[0], "Unexpected ';'") << c.All();
  EXPECT_TRUE(Has(c, "90")) << c.code;
}

TEST(AsmBlocks, RefusalsOfTheBlockSyntax) {
  struct Row {
    const char* source;
    const char* message;
  };
  for (const Row& r : std::vector<Row>{
           {"asm(X64) { nop }\n", "Unknown asm arch ?????? expected 'x64' or 'ARM64'"},
           {"\nasm(riscv) { nop }\n", "Unknown asm arch ?????? expected 'x64' or 'ARM64'"},
           {"asm(x64 nop\n", "Unknown asm arch ?????? expected 'x64' or 'ARM64'"},
           {"asm(x64) nop\n", "asm: expected '{' after arch tag"},
           {"asm(ARM64) nop\n", "asm: missing '{'"},
           {"asm(ARM64) { nop\n", "asm: unbalanced braces"},
           {"int x;\nx = 1 + asm;\n", "Incorrect using of 'asm'"},
           {"void F()\n{\n   asm {\n      nop\n", "asm: unbalanced braces"},
           {"int x;\nasm", "asm: missing '{'"},
           {"int x;\nasm nop", "Incomplete assembler instruction"},
       }) {
    const Compiled c = CompileSource(r.source);
    EXPECT_EQ(c.errorSeen, 1) << r.source;
    EXPECT_NE(c.All().find(r.message), std::string::npos) << r.source << "\n" << c.All();
  }
}

TEST(AsmBlocks, AnArm64BlockWithoutItsTableIsRefused) {
  TargetScope target(true);
  const int64_t loaded = ArmTableLoaded;
  const Compiled c = [] {
    // The table was loaded by the compiler's start-up; a missing one
    // leaves the loaded flag clear.
    CompilerFixture<> f;
    ArmTableLoaded = 0;
    Compiled out;
    f.Parse("asm(x64) { whatever }\nasm(ARM64) { nop }\n");
    out.errors = f.log.texts;
    out.errorSeen = f.c->errorSeen;
    return out;
  }();
  ArmTableLoaded = loaded;
  ASSERT_EQ(c.errors.size(), 1u) << c.All();
  EXPECT_NE(c.errors[0].find("asm(ARM64): the ARM instruction table is missing: Asm/instruc8.txt (looked in "),
            std::string::npos)
      << c.All();
  EXPECT_NE(c.errors[0].find("inline asm cannot be compiled without it"), std::string::npos) << c.All();
}

TEST(AsmBlocks, TheSingleInstructionFormEndsAtItsLine) {
  const Compiled c = CompileSource("int g;\nvoid F()\n{\n   asm mov eax, 7\n   g = 5;\n}\n");
  ASSERT_EQ(c.errorSeen, 0) << c.All();
  EXPECT_TRUE(Has(c, "B8 07 00 00 00")) << c.code;
}

TEST(AsmBlocks, AGetOfNoVariableIsRefused) {
  const Compiled c = CompileSource("void F()\n{\n   asm {\n      get nothing\n   }\n}\n");
  EXPECT_NE(c.All().find("Couldn't find variable"), std::string::npos) << c.All();
}

}  // namespace
}  // namespace zav::codegen_test
