// The integer operator groups: multiplication, division and remainder run
// in both forms (signs, unsigned QWORD division in native code, the traps
// of a zero divisor and of the smallest value divided by -1, the report of
// negative operands and what switches it off, narrow C stores), the unary
// group in place (64-bit in the default form, pointer steps and narrow
// widths in native code, logical not), the decrement of a double, and the
// fixed ARM64 words against llvm-mc.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <climits>
#include <cstring>
#include <string>

#include "codegen/codegen.h"
#include "codegen/arm64/arm64.h"
#include "codegen/compile_context.h"
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/arm64/operation_words.h"
#include "operations_fixture.h"

namespace zav::codegen_test {
namespace {

// ---- The report of divisions with a negative operand, counted ----------------------

int g_reports = 0;
// The generated code runs in this process, so its report can leave its traces here. Both globals
// outlive a test, which is why each MulDivBench zeroes them when it is built. A count is therefore
// the count since the newest bench was made.
uint64_t g_reportLine = 0;
// Called from the generated code through the DivNegLog slot, with the line as its only argument;
// the x86-64 listing below passes it in edi.
ZAV_ENTRY int64_t CountReport(uint64_t line) {
  ++g_reports;
  g_reportLine = line;
  return 0;
}

// A bench whose service table counts the reports, with a statement line.
class MulDivBench : public OpBench {
 public:
  // The base is built first, so the runner and the compile context exist when the service slot is
  // filled. CurStatement is pointed at a member of this object, so the old pointer is kept for the
  // destructor to put back before that member goes away.
  explicit MulDivBench(bool native = false) : OpBench(Target::X64, native) {
    runner().services()->DivNegLog = reinterpret_cast<uint64_t>(&CountReport);
    g_reports = 0;
    g_reportLine = 0;
    // The division sequence test expects this number as the operand of "mov edi, 42", and the
    // report test as g_reportLine.
    statement_.line = 42;
    saved_ = Cx().CodeBuffer->EmitState.CurStatement;
    Cx().CodeBuffer->EmitState.CurStatement = &statement_;
  }
  ~MulDivBench() { Cx().CodeBuffer->EmitState.CurStatement = saved_; }

  // left (a local at -8) op= right (a local at -16, or the constant).
  void Compile(int64_t op, int64_t left, int64_t right, bool constant, int64_t type = TypeCode::Int) {
    // Both slots are filled even when the right operand is a constant, so a caller can check in
    // either form that the slot at -16 was not written.
    FrameWord(-8) = static_cast<uint64_t>(left);
    FrameWord(-16) = static_cast<uint64_t>(right);
    c()->LeftType = type;
    c()->RightType = type;
    ExprOperand* r = constant ? b.p.Operand(TypeCode::Int) : LocalOp(type, -16);
    // A constant operand carries its value in the first value word instead of a frame offset.
    if (constant) r->valueWords[0] = static_cast<uint64_t>(right);
    EXPECT_EQ(GenMulDivMod(c(), op, LocalOp(type, -8), r,
                           constant ? StorageCode::Constant : StorageCode::Frame),
              1);
  }
  int64_t Left() { return static_cast<int64_t>(FrameWord(-8)); }

 private:
  BlockNode statement_{};
  BlockNode* saved_ = nullptr;
};

// Quotients are cut toward zero and the remainder takes the sign of the left operand: -7 / 2 gives
// -3 and leaves -1, while 7 % -2 leaves 1. The MulEq row wraps: 2^62 * 4 is 2^64, whose low 64
// bits are 0. Plain and assigning operators alike leave their result in the left slot.
TEST(MulDivMod, SignsAndValuesInBothForms) {
  struct Row {
    int64_t op;
    int64_t left;
    int64_t right;
    int64_t expected;
  } rows[] = {
      {ExprOp::Div, -7, 2, -3},  {ExprOp::Mod, -7, 2, -1},   {ExprOp::Mod, 7, -2, 1},
      {ExprOp::Div, 7, -2, -3},  {ExprOp::Mul, 6, -7, -42},  {ExprOp::MulEq, 1LL << 62, 4, 0},
      {ExprOp::DivEq, 100, 7, 14}, {ExprOp::Mod, 100, 7, 2},
  };
  for (bool native : {false, true}) {
    for (bool constant : {false, true}) {
      for (const Row& r : rows) {
        // A new bench for each row starts with empty code, a fresh frame and zeroed counters.
        MulDivBench m(native);
        m.Compile(r.op, r.left, r.right, constant);
        ASSERT_TRUE(m.b.m.errors().empty()) << m.b.m.AllErrors();
        (void)m.Run();
        EXPECT_EQ(m.Left(), r.expected) << "op " << r.op << " " << r.left << ", " << r.right
                                        << (native ? " native" : " default")
                                        << (constant ? " constant" : "");
        EXPECT_EQ(m.FrameWord(-16), static_cast<uint64_t>(r.right));
        EXPECT_EQ(m.StackDrift(), 0);
      }
    }
  }
}

// The bits of -1 tell the two divisions apart. Read unsigned they are 2^64 - 1, and half of that
// is 2^63 - 1; read signed, -1 / 2 is cut to 0.
TEST(MulDivMod, QwordDividesUnsignedOnlyInNativeCode) {
  for (bool native : {true, false}) {
    MulDivBench m(native);
    m.Compile(ExprOp::Div, -1, 2, false, TypeCode::Qword);
    (void)m.Run();
    EXPECT_EQ(static_cast<uint64_t>(m.Left()), native ? (uint64_t{1} << 63) - 1 : 0u)
        << (native ? "native" : "default");
    EXPECT_EQ(g_reports, 0) << "a QWORD operand is never reported";
  }
}

TEST(MulDivMod, AConstantRightOperandIsAnImmediate) {
  REQUIRE_LLVM_MC();
  MulDivBench m;
  m.Compile(ExprOp::Mul, 6, 5, true);
  const std::string listing = m.CodeListing();
  EXPECT_NE(listing.find("mov r11, 5"), std::string::npos) << listing;
  // The slot at r13 + 536 is where a right operand held in memory has its address parked, so its
  // absence shows that the constant skipped that step.
  EXPECT_EQ(listing.find("r13 + 536"), std::string::npos) << listing;
  // Searching backwards from position 0 can match only at the very start, so this checks a prefix
  // and leaves whatever follows open.
  EXPECT_EQ(listing.rfind("push r12; lea rax, [r14 - 8]; mov r11, 5; mov rcx, rax; "
                          "mov rax, qword ptr [rcx]; xor rdx, rdx; mul r11; "
                          "mov qword ptr [rcx], rax; pop r12", 0),
            0u)
      << listing;
  // A constant beyond 32 bits is loaded whole.
  MulDivBench w;
  // The low 32 bits of 2^40 are all zero, so a divisor cut to 32 bits would trap here instead of
  // giving -8388607.
  w.Compile(ExprOp::Div, INT64_MIN + 1, int64_t{1} << 40, true);
  (void)w.Run();
  EXPECT_EQ(w.Left(), (INT64_MIN + 1) / (int64_t{1} << 40));
}

// The default form's division on x86-64: the right operand parked in the
// thread context, the report of negative operands around the call of the
// service (every register it could change kept, the stack aligned), the
// signed division and the store.
TEST(MulDivMod, TheDefaultFormDivisionSequence) {
  REQUIRE_LLVM_MC();
  MulDivBench m;
  m.Compile(ExprOp::Div, 7, 2, false);
  // The OR of both operands has its top bit set when either is negative. The pop after it leaves
  // the flags alone, so jns still sees that sign and skips the 60 bytes of the report. rbx holds
  // the old rsp over the call because the callee must preserve it, which undoes the alignment
  // whatever it subtracted.
  EXPECT_EQ(m.CodeListing(),
            "push r12; lea rax, [r14 - 16]; mov qword ptr [r13 + 536], rax; lea rax, [r14 - 8]; "
            "mov rcx, qword ptr [r13 + 536]; mov r11, qword ptr [rcx]; mov rcx, rax; "
            "mov rax, qword ptr [rcx]; xor rdx, rdx; "
            "push rax; or rax, r11; pop rax; jns 60; push rax; push rcx; push rdx; push rsi; "
            "push rdi; push r8; push r9; push r10; push r11; push rbx; mov rbx, rsp; "
            "and rsp, -16; mov edi, 42; mov rax, qword ptr [r12 + 1800]; "
            "mov rax, qword ptr [rax + 896]; call rax; mov rsp, rbx; pop rbx; pop r11; pop r10; "
            "pop r9; pop r8; pop rdi; pop rsi; pop rdx; pop rcx; pop rax; "
            "cqo; idiv r11; mov qword ptr [rcx], rax; pop r12");
  MulDivBench n(true);
  n.Compile(ExprOp::Mod, 7, 2, false, TypeCode::Qword);
  const std::string native = n.CodeListing();
  // The unsigned division follows the loads directly, with no report in between. It needs rdx
  // cleared, where the signed form fills it by cqo, and the remainder is stored from rdx.
  EXPECT_NE(native.find("xor rdx, rdx; xor edx, edx; div r11; mov qword ptr [rcx], rdx; pop r12"),
            std::string::npos)
      << native;
}

TEST(MulDivMod, NegativeOperandsAreReportedBeforeTheDivision) {
  {
    MulDivBench m;
    m.Compile(ExprOp::Div, -7, 2, false);
    (void)m.Run();
    EXPECT_EQ(m.Left(), -3) << "the quotient is unchanged";
    EXPECT_EQ(g_reports, 1);
    EXPECT_EQ(g_reportLine, 42u) << "the statement's line";
  }
  {
    MulDivBench m;
    m.Compile(ExprOp::Mod, 7, -2, false);
    (void)m.Run();
    EXPECT_EQ(g_reports, 1) << "a negative divisor too";
    EXPECT_EQ(m.StackDrift(), 0);
  }
  // The other side of the rule: a division with two positive operands is silent, and so is a
  // multiplication even with a negative operand.
  for (int64_t op : {ExprOp::Div, ExprOp::Mul}) {
    MulDivBench m;
    m.Compile(op, op == ExprOp::Mul ? -7 : 7, 2, false);
    (void)m.Run();
    EXPECT_EQ(g_reports, 0) << "op " << op;
  }
  // Switched off when the code is compiled, and absent in native code.
  uint64_t withReport = 0;
  {
    MulDivBench m;
    m.Compile(ExprOp::Div, -7, 2, false);
    withReport = m.c()->CodeSize;
  }
  // The variable is set only around Compile and is gone again before Run, so a silent run shows
  // that the choice was fixed in the emitted code.
  ASSERT_EQ(setenv("ZAV_NO_DIVNEG", "", 1), 0);
  MulDivBench off;
  off.Compile(ExprOp::Div, -7, 2, false);
  ASSERT_EQ(unsetenv("ZAV_NO_DIVNEG"), 0);
  // The report takes 67 bytes: push, or, pop and the short jns are 1 + 3 + 1 + 2 = 7, and the jump
  // passes 60 more. A change to the sequence changes this number too.
  EXPECT_EQ(off.c()->CodeSize + 67, withReport);
  (void)off.Run();
  EXPECT_EQ(off.Left(), -3);
  EXPECT_EQ(g_reports, 0);
  // Building this bench zeroes the counter again, so the last check speaks for the native run
  // alone.
  MulDivBench native(true);
  native.Compile(ExprOp::Div, -7, 2, false);
  (void)native.Run();
  EXPECT_EQ(g_reports, 0);
}

// In a death test's child: the division run; exits 0 when it did not trap.
void DivideInChild(int64_t op, int64_t left, int64_t right, bool native) {
  MulDivBench m(native);
  m.Compile(op, left, right, false);
  (void)m.Run();
  // Leaves at once, without destructors or exit handlers of the test program. A division that did
  // not trap thus ends as a normal exit, which the KilledBySignal check rejects.
  _exit(0);
}

// On x86-64 idiv faults both for a zero divisor and for a quotient that does not fit, and the
// system delivers either as SIGFPE. INT64_MIN % -1 traps as well, although its remainder would be
// 0, because the same instruction computes the quotient 2^63.
TEST(MulDivModDeathTest, ZeroDivisorsAndTheOverflowTrap) {
  struct Row {
    int64_t op;
    int64_t left;
    int64_t right;
  } rows[] = {{ExprOp::Div, 5, 0}, {ExprOp::Mod, 5, 0}, {ExprOp::Div, INT64_MIN, -1},
              {ExprOp::Mod, INT64_MIN, -1}};
  for (bool native : {false, true}) {
    for (const Row& r : rows) {
      EXPECT_EXIT(DivideInChild(r.op, r.left, r.right, native), ::testing::KilledBySignal(SIGFPE), "")
          << r.op << " " << r.left << " / " << r.right;
    }
  }
}

// The upper bytes of each word act as neighbours that must survive the store. BYTE 0xFF is 255,
// times 3 is 0x2FD, and 0xFD is stored; SWORD 0xFFFF is -1, times -1 is 1; DWORD 0xFFFFFFFF times
// 2 keeps 0xFFFFFFFE.
TEST(MulDivMod, ANarrowCVariableIsWidenedAndStoredNarrow) {
  struct Row {
    int64_t type;
    uint64_t before;
    int64_t factor;
    uint64_t after;
  } rows[] = {
      {TypeCode::Byte, 0x11223344556677FFu, 3, 0x11223344556677FDu},
      {TypeCode::Char, 0x11223344556677FEu, 3, 0x11223344556677FAu},  // -2 * 3
      {TypeCode::SWord, 0x112233445566FFFFu, -1, 0x1122334455660001u},
      {TypeCode::Dword, 0x11223344FFFFFFFFu, 2, 0x11223344FFFFFFFEu},
  };
  for (const Row& r : rows) {
    MulDivBench m(true);
    m.c()->bPtrOperand = 1;
    // The slot and the types are set by hand, since Compile gives both sides one type and this
    // test needs a narrow left side with an Int constant. All of it must stand before the
    // generator is called.
    m.FrameWord(-8) = r.before;
    m.c()->LeftType = r.type;
    m.c()->RightType = TypeCode::Int;
    ExprOperand* k = m.b.p.Operand(TypeCode::Int);
    k->valueWords[0] = static_cast<uint64_t>(r.factor);
    (void)GenMulDivMod(m.c(), ExprOp::Mul, m.LocalOp(r.type, -8), k, StorageCode::Constant);
    (void)m.Run();
    EXPECT_EQ(m.FrameWord(-8), r.after) << "type " << r.type;
  }
}

// ---- The unary group -------------------------------------------------------------------

TEST(UnaryGroup, DefaultFormInstructions) {
  REQUIRE_LLVM_MC();
  struct Row {
    int64_t op;
    const char* instruction;
  } rows[] = {{ExprOp::Inc, "add byte ptr [rax], 1"},
              {ExprOp::Dec, "sub byte ptr [rax], 1"},
              {ExprOp::UnMinus, "neg qword ptr [rax]"},
              {ExprOp::UnNot, "not qword ptr [rax]"}};
  for (const Row& r : rows) {
    OpBench o;
    // A BYTE variable: the default form steps its byte alone (its
    // neighbours lie right after it), the other operators work on 64 bits.
    EXPECT_EQ(GenUnaryGroup(o.c(), r.op, o.LocalOp(TypeCode::Byte, -8), StorageCode::Frame), 1);
    EXPECT_EQ(o.CodeListing(), std::string("lea rax, [r14 - 8]; ") + r.instruction);
  }
  {
    OpBench o;
    // Zero takes the je over the 7-byte mov and the 5-byte jmp, 12 bytes in all, and inc turns it
    // into 1. Any other value is overwritten with 0, and the jmp passes the 3-byte inc.
    EXPECT_EQ(GenUnaryGroup(o.c(), ExprOp::LogNot, o.LocalOp(TypeCode::Int, -8), StorageCode::Frame), 1);
    EXPECT_EQ(o.CodeListing(),
              "lea rax, [r14 - 8]; cmp qword ptr [rax], 0; je 12; mov qword ptr [rax], 0; jmp 3; "
              "inc qword ptr [rax]");
  }
  // Unary plus changes no value, so the generator answers 0 here where the other operators answer
  // 1, and neither the code size nor the position moves.
  OpBench o;
  EXPECT_EQ(GenUnaryGroup(o.c(), ExprOp::UnPlus, o.LocalOp(TypeCode::Int, -8), StorageCode::Frame), 0);
  EXPECT_EQ(o.c()->CodeSize, 0u);
  EXPECT_EQ(o.c()->CodePos, 0u);
}

// Narrow steps must not carry into the next byte: BYTE 0xFF becomes 0x00 with the bytes above
// unchanged, while an Int goes from 0xFF to 0x100. A pointer moves by the size of what it points
// to: 8 for Int64, 1 for BYTE, and 8 again at level 2, where the target is itself a pointer.
TEST(UnaryGroup, RunsInPlace) {
  struct Row {
    int64_t op;
    bool native;
    int64_t type;
    int64_t level;
    int64_t pointee;
    uint64_t before;
    uint64_t after;
  } rows[] = {
      {ExprOp::LogNot, false, TypeCode::Int, 0, 0, 0, 1},
      {ExprOp::LogNot, false, TypeCode::Int, 0, 0, 7, 0},
      {ExprOp::LogNot, false, TypeCode::Int, 0, 0, static_cast<uint64_t>(-3), 0},
      {ExprOp::LogNot, true, TypeCode::Int, 0, 0, 0, 1},
      {ExprOp::UnMinus, false, TypeCode::Int, 0, 0, 5, static_cast<uint64_t>(-5)},
      {ExprOp::UnNot, true, TypeCode::Int, 0, 0, 0, ~uint64_t{0}},
      {ExprOp::Inc, false, TypeCode::Byte, 0, 0, 0x11223344556677FFu, 0x1122334455667700u},
      {ExprOp::Dec, false, TypeCode::SWord, 0, 0, 0x1122334455660000u, 0x112233445566FFFFu},
      {ExprOp::Inc, false, TypeCode::Int, 0, 0, 0xFF, 0x100},
      {ExprOp::Inc, true, TypeCode::Int64, 0, 0, 41, 42},
      {ExprOp::Inc, true, TypeCode::Byte, 0, 0, 0x11223344556677FFu, 0x1122334455667700u},
      {ExprOp::Dec, true, TypeCode::Char, 0, 0, 0x1122334455667700u, 0x11223344556677FFu},
      {ExprOp::Inc, true, TypeCode::Dword, 0, 0, 0x11223344FFFFFFFFu, 0x1122334400000000u},
      {ExprOp::Inc, true, TypeCode::Pointer, 1, TypeCode::Int64, 0x1000, 0x1008},
      {ExprOp::Dec, true, TypeCode::Pointer, 1, TypeCode::Int64, 0x1000, 0xFF8},
      {ExprOp::Inc, true, TypeCode::Pointer, 1, TypeCode::Byte, 0x1000, 0x1001},
      {ExprOp::Inc, true, TypeCode::Pointer, 2, TypeCode::Byte, 0x1000, 0x1008},
  };
  for (const Row& r : rows) {
    OpBench o(Target::X64, r.native);
    VarRecord* v = o.Local(r.type, -8);
    v->level = r.level;
    v->pointee = r.pointee;
    o.FrameWord(-8) = r.before;
    // The words on both sides of the variable hold marks, so a store that is too wide or misplaced
    // shows up in the checks after the run.
    o.FrameWord(0) = 0x5555;
    o.FrameWord(-16) = 0x6666;
    EXPECT_EQ(GenUnaryGroup(o.c(), r.op, o.b.p.Operand(OperandKind::Local, v), StorageCode::Frame), 1);
    ASSERT_TRUE(o.b.m.errors().empty()) << o.b.m.AllErrors();
    (void)o.Run();
    EXPECT_EQ(o.FrameWord(-8), r.after) << "op " << r.op << " type " << r.type << " level " << r.level
                                         << (r.native ? " native" : " default");
    EXPECT_EQ(o.FrameWord(0), 0x5555u);
    EXPECT_EQ(o.FrameWord(-16), 0x6666u);
  }
}

TEST(UnaryGroup, DecrementOfADouble) {
  OpBench o;
  const double before = 2.5;
  // The frame slot is an integer word, so the double's bits are copied; an assignment would
  // convert 2.5 to 2. An integer decrement of those bits would give a value just below 2.5, not
  // 1.5.
  std::memcpy(&o.FrameWord(-8), &before, 8);
  EXPECT_EQ(GenOperator34(o.c(), ExprOp::Dec, o.LocalOp(TypeCode::Float, -8), StorageCode::Frame), 1);
  ASSERT_TRUE(o.b.m.errors().empty()) << o.b.m.AllErrors();
  (void)o.Run();
  double after;
  std::memcpy(&after, &o.FrameWord(-8), 8);
  EXPECT_EQ(after, 1.5);
}

// ---- The fixed ARM64 words ----------------------------------------------------------------

std::vector<uint32_t> WordsOf(const uint8_t* p, uint64_t n) {
  // The byte count must be a multiple of 4: the vector holds n / 4 words, but all n bytes are
  // copied into it.
  std::vector<uint32_t> w(n / 4);
  std::memcpy(w.data(), p, n);
  return w;
}

TEST(OperationWords, Arm64WordsAreWhatLlvmMcEncodes) {
  REQUIRE_LLVM_MC();
  // One buffer serves the short sequences in turn, because WordsOf copies each result before the
  // next call overwrites it. The longest of them, the signed division, is 10 words or 40 bytes.
  uint8_t buf[64];
  std::vector<ArmRow> rows;
  // ARM64 division by zero yields 0 without a trap, so the words test the divisor and run into a
  // udf themselves. The quotient waits in x16 because msub still needs the dividend in x0 to form
  // the remainder in x2.
  uint64_t n = gen_arm64::DivideWords(buf, false);
  rows.push_back({WordsOf(buf, n), "cbnz x9, #8; udf #0xfe08; udiv x16, x0, x9; msub x2, x16, x9, x0; mov x0, x16"});
  // The signed form has two ways to the udf at byte 24: the cbz jumps there on a zero divisor, and
  // the code falls into it when x9 is -1 and x0 is INT64_MIN. Either b.ne lands on the sdiv at
  // byte 28.
  n = gen_arm64::DivideWords(buf, true);
  rows.push_back({WordsOf(buf, n),
                  "cbz x9, #24; cmn x9, #1; b.ne #20; movz x17, #0x8000, lsl #48; cmp x0, x17; "
                  "b.ne #8; udf #0xfe08; sdiv x16, x0, x9; msub x2, x16, x9, x0; mov x0, x16"});
  // DWORD needs only a move of w0 to itself, since writing a w register clears the upper half of
  // its x register.
  const std::pair<int64_t, const char*> extensions[] = {
      {TypeCode::Byte, "uxtb w0, w0"},  {TypeCode::Char, "sxtb x0, w0"},
      {TypeCode::Word, "uxth w0, w0"},  {TypeCode::SWord, "sxth x0, w0"},
      {TypeCode::Dword, "mov w0, w0"},  {TypeCode::SDword, "sxtw x0, w0"}};
  for (const auto& [type, text] : extensions) {
    n = gen_arm64::ExtendResultWord(buf, type);
    rows.push_back({WordsOf(buf, n), text});
  }
  rows.push_back({{gen_arm64::kMulX0X9}, "mul x0, x0, x9"});
  // The report is 19 words, 76 bytes, too long for the shared buffer. Its tbz sits at byte 4 and
  // jumps 72 ahead, just past the last word.
  uint8_t report[128];
  // The line number is wider than 16 bits on purpose, so that both halves appear: movz takes
  // 0x2345 and movk puts 1 above it.
  n = gen_arm64::DivNegReport(report, 0x12345);
  rows.push_back({WordsOf(report, n),
                  "orr x16, x0, x9; tbz x16, #63, #72; sub sp, sp, #0x60; stp x0, x1, [sp]; "
                  "stp x2, x3, [sp, #0x10]; stp x4, x5, [sp, #0x20]; stp x6, x7, [sp, #0x30]; "
                  "stp x9, x30, [sp, #0x40]; movz w0, #0x2345; movk w0, #0x1, lsl #16; "
                  "ldr x16, [x20, #0x708]; ldr x16, [x16, #0x380]; blr x16; ldp x9, x30, [sp, #0x40]; "
                  "ldp x6, x7, [sp, #0x30]; ldp x4, x5, [sp, #0x20]; ldp x2, x3, [sp, #0x10]; "
                  "ldp x0, x1, [sp]; add sp, sp, #0x60"});
  n = gen_arm64::DoubleSubInPlace(buf);
  rows.push_back({WordsOf(buf, n), "ldr d16, [x0]; ldr d17, [x1]; fsub d16, d16, d17; str d16, [x0]"});
  // x1 counts 8-byte words. The loop tests it before the first store, so a count of 0 writes
  // nothing, and the final branch returns to that test rather than to the start.
  n = gen_arm64::ZeroFillWords(buf);
  rows.push_back({WordsOf(buf, n), "mov x16, x22; cbz x1, #16; str xzr, [x16], #8; sub x1, x1, #1; b #-12"});
  CheckArmRows(rows);
  // A full 64-bit result needs no extension, so no bytes are produced.
  EXPECT_EQ(gen_arm64::ExtendResultWord(buf, TypeCode::Int), 0u);
}

}  // namespace
}  // namespace zav::codegen_test

namespace zav::codegen_test {
namespace {

// The narrow C type an operand reaches: through its member, or through
// subscripts that use up every level; a plain variable reaches none.
TEST(UnaryGroup, NarrowCIntTypeOfOperands) {
  // An operand with a member is judged by the member and its own subscripts. One level of array or
  // pointer needs exactly one subscript: none leaves the pointer itself and two go past its
  // levels, and both give 0. An Int element is reached but is not narrow, so it gives 0 too.
  OpBench o(Target::X64, true);
  RecordPool& p = o.b.p;
  VarRecord* plain = p.Var(TypeCode::Byte);
  VarRecord* bytes = p.Var(TypeCode::Byte);
  p.SetArray(bytes, {4});
  VarRecord* words = p.Var(TypeCode::Pointer);
  words->level = 1;
  words->pointee = TypeCode::SWord;
  VarRecord* wide = p.Var(TypeCode::Int);
  p.SetArray(wide, {4});
  VarRecord* member = p.Var(TypeCode::SWord);
  VarRecord* memberPtr = p.Var(TypeCode::Pointer);
  memberPtr->level = 1;
  memberPtr->pointee = TypeCode::SDword;
  VarRecord* holder = p.Var(TypeCode::Pointer);
  struct Row {
    const char* name;
    VarRecord* var;
    uint64_t subscripts;
    VarRecord* member;
    uint64_t memberSubscripts;
    int64_t expected;
  } rows[] = {
      {"plain BYTE", plain, 0, nullptr, 0, 0},
      {"BYTE element", bytes, 1, nullptr, 0, TypeCode::Byte},
      {"element through a pointer", words, 1, nullptr, 0, TypeCode::SWord},
      {"int element", wide, 1, nullptr, 0, 0},
      {"16-bit member", holder, 0, member, 0, TypeCode::SWord},
      {"member pointer, one subscript", holder, 0, memberPtr, 1, TypeCode::SDword},
      {"member pointer, none", holder, 0, memberPtr, 0, 0},
      {"member pointer, two", holder, 0, memberPtr, 2, 0},
  };
  for (const Row& r : rows) {
    ExprOperand* op = p.Operand(OperandKind::Local, r.var);
    op->IdxCnt = r.subscripts;
    // The operand keeps the member's address as an integer, and 0 from a null pointer stands for
    // no member.
    op->MmbrVar = reinterpret_cast<uint64_t>(r.member);
    op->MmbrIdxCnt = r.memberSubscripts;
    EXPECT_EQ(NarrowCIntType(o.c(), op), r.expected) << r.name;
  }
}

// A postfix ++ whose value is used: the operator follows the operand and
// another item is linked to one of them.
TEST(UnaryGroup, UsedPostfixOperands) {
  ExprNode inc{};
  inc.kind = KindOperator;
  inc.code = ExprOp::Inc;
  inc.unary = 1;
  ExprNode before{};
  ExprOperand x{};
  x.base.kind = kOperandBound;
  // The operand and the operator are linked in both directions, as neighbours in the item list.
  // The cases below then change one link or flag at a time.
  x.base.next = &inc;
  inc.prev = &x.base;
  EXPECT_FALSE(IsUsedPostfixOperand(&x, ExprOp::Inc)) << "x++; alone";
  x.base.prev = &before;
  EXPECT_TRUE(IsUsedPostfixOperand(&x, ExprOp::Inc)) << "y = x++";
  EXPECT_FALSE(IsUsedPostfixOperand(&x, ExprOp::Dec)) << "another operator";
  // The item in front is unlinked first, so the next answer rests only on the item after the
  // operator.
  x.base.prev = nullptr;
  inc.next = &before;
  EXPECT_TRUE(IsUsedPostfixOperand(&x, ExprOp::Inc)) << "x++ + 1";
  // The links still say that the value is used; only the unary flag has changed, so that flag
  // alone turns the answer to false.
  inc.unary = 0;
  EXPECT_FALSE(IsUsedPostfixOperand(&x, ExprOp::Inc)) << "a binary operator";
}

}  // namespace
}  // namespace zav::codegen_test
