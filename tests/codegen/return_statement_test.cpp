// The return statement: where the function's value goes in the thread
// context by its type, the widening of narrow C integers, the struct copies
// of native code on both targets with their refusals; and break and
// continue without a target.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "function_fixture.h"
#include "codegen/compile_context.h"
#include "codegen/lowering/backend_records.h"
#include "llvm_mc_check.h"

namespace zav::codegen_test {
namespace {

int64_t Walk(FunctionFixture& s, FuncRecord* fn, BlockNode* list) {
  s.c()->currentFunction = fn;
  return CompileStatements(s.c(), list, 0, 1);
}

// The value goes to the thread context: strings at 0, variants at 72,
// objects at 40 (with their class), everything else at 24; an iterator
// function's value (-2) as an int.
TEST(ReturnStatement, TheValuesPlaceInTheThreadContext) {
  struct Case {
    int64_t returnType;
    int64_t varType;
    int64_t offset;
  };
  for (const Case& k : {Case{TypeCode::String, TypeCode::String, 0}, Case{TypeCode::Variant, TypeCode::Variant, 72},
                        Case{TypeCode::Object, TypeCode::Object, 40}, Case{TypeCode::Int, TypeCode::Int, 24},
                        Case{TypeCode::Float, TypeCode::Float, 24}, Case{TypeCode::Cycle, TypeCode::Int, 24},
                        Case{TypeCode::Pointer, TypeCode::Pointer, 24}}) {
    FunctionFixture s(Target::X64);
    FuncRecord* fn = s.Func("f", k.returnType);
    ClassRecord* cls = s.Struct(8, 8, ClassKind::Class);
    fn->returnClass = cls;
    BlockNode* ret = s.ReturnValue(5, 3);
    ASSERT_EQ(Walk(s, fn, ret), StmtResult::Done);
    ASSERT_EQ(s.c()->assignmentCount, 1) << k.returnType;
    const AssignmentSeen& a = s.c()->assignments[0];
    EXPECT_EQ(a.leftKind, OperandKind::Global);
    EXPECT_EQ(a.var, &s.c()->ReturnVar);
    EXPECT_EQ(a.copy.type, k.varType);
    EXPECT_EQ(a.copy.offset, k.offset) << k.returnType;
    EXPECT_EQ(a.copy.threadLocal, 1) << "kept in the thread context";
    EXPECT_EQ(a.copy.classRecord, k.returnType == TypeCode::Object ? cls : nullptr);
    EXPECT_EQ(a.right, ret->firstChild->items) << "the value as written";
  }
}

// The store into the scalar result word leaves no address behind in the
// default form (the caller reads the word itself, and the return sequence
// loads what it needs): every type that returns there but a narrow C
// integer, which is reloaded from the word to be widened. Native code and
// the other places keep the address.
TEST(ReturnStatement, TheScalarResultWordIsStoredWithoutKeepingItsAddress) {
  struct Case {
    int64_t returnType;
    bool native;
    uint64_t unused;
  };
  for (const Case& k : {Case{TypeCode::Int, false, 1}, Case{TypeCode::Float, false, 1},
                        Case{TypeCode::Cycle, false, 1}, Case{TypeCode::Pointer, false, 1},
                        Case{TypeCode::Qword, false, 1}, Case{TypeCode::Byte, false, 0},
                        Case{TypeCode::SDword, false, 0}, Case{TypeCode::String, false, 0},
                        Case{TypeCode::Variant, false, 0}, Case{TypeCode::Object, false, 0},
                        Case{TypeCode::Int, true, 0}}) {
    FunctionFixture s(Target::X64, k.native);
    FuncRecord* fn = s.Func("f", k.returnType);
    fn->returnClass = s.Struct(8, 8, ClassKind::Class);
    ASSERT_EQ(Walk(s, fn, s.ReturnValue(5, 3)), StmtResult::Done);
    ASSERT_EQ(s.c()->assignmentCount, 1) << k.returnType;
    EXPECT_EQ(s.c()->assignments[0].valueUnused, k.unused) << k.returnType << " native " << k.native;
    EXPECT_EQ(s.c()->ValueUnused, 0u) << "for the return's store alone";
  }
}

// The line stores of a return whose value is on its own line: one; a value
// on a later line stores its line too.
TEST(ReturnStatement, AValueOnTheReturnsLineStoresNoLineAgain) {
  const auto stores = [](const FunctionFixture& s, uint8_t line) {
    const uint8_t store[11] = {0x49, 0xC7, 0x85, 0xA8, 0x01, 0x00, 0x00, line, 0x00, 0x00, 0x00};
    int count = 0;
    for (uint64_t at = 0; at + sizeof store <= s.Size(); ++at) {
      if (std::memcmp(s.Code(at), store, sizeof store) == 0) ++count;
    }
    return count;
  };
  FunctionFixture same(Target::X64);
  ASSERT_EQ(Walk(same, same.Func("f", TypeCode::Int), same.ReturnValue(5, 3)), StmtResult::Done);
  EXPECT_EQ(stores(same, 3), 1);
  FunctionFixture later(Target::X64);
  BlockNode* ret = later.ReturnValue(5, 3);
  ret->firstChild->line = 4;
  ASSERT_EQ(Walk(later, later.Func("f", TypeCode::Int), ret), StmtResult::Done);
  EXPECT_EQ(stores(later, 3), 1);
  EXPECT_EQ(stores(later, 4), 1);
}

// Without a value only the return sequence is emitted; a value of a
// function that returns nothing is compiled and dropped.
TEST(ReturnStatement, NoValueOrNoResult) {
  FunctionFixture s(Target::X64);
  FuncRecord* fn = s.Func("f", TypeCode::Int);
  ASSERT_EQ(Walk(s, fn, s.Return()), StmtResult::Done);
  EXPECT_EQ(s.c()->assignmentCount, 0);
  EXPECT_EQ(s.CodeHex(), "48 81 C4 08 00 00 00 C3");

  FunctionFixture v(Target::X64);
  FuncRecord* none = v.Func("g", TypeCode::Void);
  BlockNode* ret = v.Node(BlockKind::Return);
  ret->firstChild = v.Mark(9);
  ASSERT_EQ(Walk(v, none, ret), StmtResult::Done);
  EXPECT_EQ(v.c()->assignmentCount, 0);
  EXPECT_EQ(v.CodeHex(), "B8 09 00 00 00 48 81 C4 08 00 00 00 C3");
}

// Narrow C integers are reloaded from the result word with their extension
// and stored back as 64 bits, in both forms.
TEST(ReturnStatement, NarrowIntegersAreWidenedInTheResultWord) {
  struct Case {
    int64_t type;
    const char* x64Load;
    const char* x64Text;
    uint32_t armLoad;
    const char* armText;
  };
  const std::vector<Case> cases = {
      {TypeCode::Byte, "49 0F B6 85 18 00 00 00", "movzx rax, byte ptr [r13 + 24]", 0x394062A0, "ldrb w0, [x21, #24]"},
      {TypeCode::Char, "49 0F BE 85 18 00 00 00", "movsx rax, byte ptr [r13 + 24]", 0x398062A0, "ldrsb x0, [x21, #24]"},
      {TypeCode::Word, "49 0F B7 85 18 00 00 00", "movzx rax, word ptr [r13 + 24]", 0x794032A0, "ldrh w0, [x21, #24]"},
      {TypeCode::SWord, "49 0F BF 85 18 00 00 00", "movsx rax, word ptr [r13 + 24]", 0x798032A0, "ldrsh x0, [x21, #24]"},
      {TypeCode::Dword, "41 8B 85 18 00 00 00", "mov eax, dword ptr [r13 + 24]", 0xB9401AA0, "ldr w0, [x21, #24]"},
      {TypeCode::SDword, "49 63 85 18 00 00 00", "movsxd rax, dword ptr [r13 + 24]", 0xB9801AA0, "ldrsw x0, [x21, #24]"},
  };
  std::vector<X64Row> x64Rows;
  std::vector<ArmRow> armRows;
  for (const Case& k : cases) {
    for (const bool native : {false, true}) {
      FunctionFixture x(Target::X64, native);
      ASSERT_EQ(Walk(x, x.Func("f", k.type), x.ReturnValue(200)), StmtResult::Done);
      const std::string widen = std::string(k.x64Load) + " 49 89 85 18 00 00 00";
      EXPECT_EQ(x.CodeHex().find("49 C7 45 18 C8 00 00 00 " + widen), 0u) << k.type << " " << x.CodeHex();
      FunctionFixture a(Target::Arm64, native);
      ASSERT_EQ(Walk(a, a.Func("f", k.type), a.ReturnValue(200)), StmtResult::Done);
      const std::vector<uint32_t> w = a.CodeWords();
      ASSERT_GE(w.size(), 3u);
      EXPECT_EQ(w[1], k.armLoad) << k.type;
      EXPECT_EQ(w[2], 0xF9000EA0u);
    }
    x64Rows.push_back({k.x64Load, k.x64Text});
    armRows.push_back({{k.armLoad}, k.armText});
  }
  FunctionFixture q(Target::X64, true);
  ASSERT_EQ(Walk(q, q.Func("f", TypeCode::SQword), q.ReturnValue(1)), StmtResult::Done);
  EXPECT_EQ(q.CodeHex(8, 4), "49 8B 45 18") << "no widening of 8-byte integers";
  armRows.push_back({{0xF9000EA0}, "str x0, [x21, #24]"});
  CheckArmRows(armRows);
  REQUIRE_LLVM_MC();
  x64Rows.push_back({"49 89 85 18 00 00 00", "mov qword ptr [r13 + 24], rax"});
  CheckX64Rows(x64Rows);
}

// ---- Structs returned by value (native) -----------------------------------------------

struct StructCase {
  FunctionFixture s;
  FuncRecord* fn;
  TempVarRecord* temp;
  StructCase(Target target, int64_t size, uint64_t alignment = 8) : s(target, true) {
    fn = s.Func("f");
    s.ReturnsStruct(fn, s.Struct(size, alignment));
    FuncStackSize(fn) = 0x40;
    temp = s.Block<TempVarRecord>();
    temp->offset = 0x30;
    s.c()->addressTemp = temp;
  }
  int64_t Walk() { return codegen_test::Walk(s, fn, s.ReturnValue(0)); }
};

// Up to 16 bytes in x0 and x1 through a 16-byte copy area; the exit loads
// x1 from the area's second word.
TEST(ReturnStatement, Arm64StructsInRegisters) {
  StructCase k(Target::Arm64, 12);
  ASSERT_EQ(k.Walk(), StmtResult::Done);
  EXPECT_EQ(k.s.c()->unaryCount, 1) << "the address of the value";
  EXPECT_EQ(FuncStackSize(k.fn), 0x50u) << "the copy area";
  EXPECT_EQ(Cx().Lowering->FunctionState.RetX1Slot, 0x48u);
  const std::vector<uint32_t> w = k.s.CodeWords();
  const std::vector<uint32_t> copy(w.begin(), w.begin() + 15);
  CheckArmRows({{copy,
                 "ldr x16, [x29, #48]; add x17, x29, #64; ldr x9, [x16]; str x9, [x17]; "
                 "ldrb w9, [x16, #8]; strb w9, [x17, #8]; ldrb w9, [x16, #9]; strb w9, [x17, #9]; "
                 "ldrb w9, [x16, #10]; strb w9, [x17, #10]; ldrb w9, [x16, #11]; strb w9, [x17, #11]; "
                 "ldr x0, [x17]; ldr x1, [x17, #8]; str x0, [x21, #24]"}});
  EXPECT_EQ(w[15], 0xF9400EA0u) << "then the exit: ldr x0, [x21, #24]";
  EXPECT_EQ(w[16], 0xF94027A1u) << "ldr x1, [x29, #0x48]";
}

// More than 16 bytes into the caller's buffer; a tail beyond the byte
// offsets' reach is copied with both bases stepped by its page.
TEST(ReturnStatement, Arm64StructsInMemory) {
  StructCase k(Target::Arm64, 24);
  Cx().Lowering->FunctionState.HiddenSlotOff = 0x38;
  ASSERT_EQ(k.Walk(), StmtResult::Done);
  const std::vector<uint32_t> w = k.s.CodeWords();
  CheckArmRows({{std::vector<uint32_t>(w.begin(), w.begin() + 10),
                 "ldr x16, [x29, #48]; ldr x17, [x29, #56]; ldr x9, [x16]; str x9, [x17]; "
                 "ldr x9, [x16, #8]; str x9, [x17, #8]; ldr x9, [x16, #16]; str x9, [x17, #16]; "
                 "mov x0, x17; str x0, [x21, #24]"}});

  StructCase t(Target::Arm64, 4100);
  Cx().Lowering->FunctionState.HiddenSlotOff = 0x38;
  ASSERT_EQ(t.Walk(), StmtResult::Done);
  const std::vector<uint32_t> v = t.s.CodeWords();
  const size_t tail = 2 + 2 * 512;
  CheckArmRows({{std::vector<uint32_t>(v.begin() + tail, v.begin() + tail + 14),
                 "add x16, x16, #1, lsl #12; add x17, x17, #1, lsl #12; ldrb w9, [x16]; strb w9, [x17]; "
                 "ldrb w9, [x16, #1]; strb w9, [x17, #1]; ldrb w9, [x16, #2]; strb w9, [x17, #2]; "
                 "ldrb w9, [x16, #3]; strb w9, [x17, #3]; sub x16, x16, #1, lsl #12; "
                 "sub x17, x17, #1, lsl #12; mov x0, x17; str x0, [x21, #24]"}});
}

TEST(ReturnStatement, X64StructCopies) {
  {
    StructCase k(Target::X64, 24);
    Cx().Lowering->FunctionState.HiddenSlotOff = 0x38;
    ASSERT_EQ(k.Walk(), StmtResult::Done);
    EXPECT_EQ(k.s.CodeHex(0, 28),
              "48 8B B5 30 00 00 00 48 8B BD 38 00 00 00 B9 18 00 00 00 F3 A4 48 8B 85 38 00 00 00");
    EXPECT_EQ(k.s.CodeHex(28, 4), "49 89 45 18");
  }
  {
    StructCase k(Target::X64, 32768);
    Cx().Lowering->FunctionState.HiddenSlotOff = 0x38;
    ASSERT_EQ(k.Walk(), StmtResult::Done);
    EXPECT_EQ(k.s.CodeHex(14, 7), "B9 00 80 00 00 F3 A4") << "any size, with rep movsb";
  }
  StructCase k(Target::X64, 12);
  ASSERT_EQ(k.Walk(), StmtResult::Done);
  EXPECT_EQ(k.s.CodeHex(0, 39),
            "48 8B B5 30 00 00 00 48 8D BD 40 00 00 00 B9 0C 00 00 00 F3 A4 48 8B 85 40 00 00 00 "
            "48 8B 95 48 00 00 00 49 89 45 18");
  REQUIRE_LLVM_MC();
  CheckX64Rows({{"48 8B B5 30 00 00 00", "mov rsi, qword ptr [rbp + 48]"},
                {"48 8B BD 38 00 00 00", "mov rdi, qword ptr [rbp + 56]"},
                {"48 8D BD 40 00 00 00", "lea rdi, [rbp + 64]"},
                {"B9 0C 00 00 00", "mov ecx, 12"},
                {"F3 A4", "rep movsb byte ptr es:[rdi], byte ptr [rsi]"},
                {"48 8B 95 48 00 00 00", "mov rdx, qword ptr [rbp + 72]"}});
}

TEST(ReturnStatement, StructReturnsThatAreRefused) {
  struct Case {
    const char* what;
    Target target;
    int64_t size;
    const char* message;  // null: the address-of operation failed by itself
  };
  const std::vector<Case> cases = {
      {"a float member", Target::X64, 12,
       "a struct of up to 16 bytes with a floating-point member (or packed) returned by value is not "
       "supported natively yet (SysV SSE class)"},
      {"no hidden slot", Target::X64, 24, "struct return by value: no hidden result pointer (internal)"},
      {"32 KB on ARM64", Target::Arm64, 32768,
       "struct return by value: a struct of 32 KB or more is not supported natively on ARM64"},
      {"the address fails", Target::X64, 8, nullptr},
      {"a static temporary", Target::X64, 8,
       "struct return by value: the address of the struct is not in a frame temporary (internal)"},
  };
  for (const Case& c : cases) {
    StructCase k(c.target, c.size);
    const std::string what = c.what;
    if (what == "a float member") {
      VarRecord* m = k.s.Var("d", TypeCode::Float, 0);
      k.fn->returnClass->membersFirst = m;
    }
    Cx().Lowering->FunctionState.HiddenSlotOff = what == "no hidden slot" ? 0 : 0x38;
    if (what == "the address fails") k.s.c()->addressTemp = nullptr;
    if (what == "a static temporary") k.s.c()->addressKind = OperandKind::StaticTemp;
    EXPECT_EQ(k.Walk(), StmtResult::Failed) << c.what;
    if (c.message == nullptr) {
      EXPECT_TRUE(k.s.errors().empty()) << c.what;
    } else {
      ASSERT_EQ(k.s.errors().size(), 1u) << c.what;
      EXPECT_EQ(k.s.errors()[0], std::string("Error: ") + c.message + ", String: 0\r\n") << c.what;
    }
  }
}

// ---- Without a function, without a target ----------------------------------------------

TEST(ReturnStatement, AReturnOutsideAFunctionIsRefused) {
  FunctionFixture s(Target::X64);
  EXPECT_EQ(CompileStatements(s.c(), s.Return(nullptr, 6), 0, 1), StmtResult::Failed);
  ASSERT_EQ(s.errors().size(), 1u);
  EXPECT_EQ(s.errors()[0], "Error: Unexpected 'return', String: 6\r\n");
}

// A break or continue without target ends the walk quietly (3): the
// enclosing statement, or the function, decides.
TEST(ReturnStatement, BreakAndContinueWithoutATarget) {
  for (const int64_t kind : {BlockKind::Break, BlockKind::Continue}) {
    FunctionFixture s(Target::X64);
    EXPECT_EQ(Walk(s, s.Func(), s.List({s.Node(kind, {}, 2), s.Mark(1)})), StmtResult::NoTarget);
    EXPECT_TRUE(s.errors().empty());
    EXPECT_EQ(s.CodeHex(), "49 C7 85 A8 01 00 00 02 00 00 00") << "the line store alone";
  }
}

}  // namespace
}  // namespace zav::codegen_test
