// The binary and assignment operator generator: its cases run on x86-64
// (the generic path of both forms over every operator and width, the
// native fast paths, pointer scaling, comparisons in value and branch
// form, the logical or with its queued jumps), and the ARM64 words that
// the generator writes itself.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <vector>

#include "codegen/operators_binary.h"
#include "operand_test_util.h"

namespace zav::codegen_test {
namespace {

uint64_t Addr(const void* p) { return reinterpret_cast<uint64_t>(p); }

// A compiler of one form inside a function, 256 bytes of module data, and
// a frame of 32 words for the locals (rbp at its middle: offsets -8 to
// -128). The code of every GenBinaryOp call accumulates in the module
// code; Run loads it once and runs it (the default form's frame register
// r14 follows rbp).
class BinBench {
 public:
  explicit BinBench(bool native, Target target = Target::X64) : b(target, native), native_(native) {
    b.Enter();
    b.ReserveData(256);
  }
  TYantCompiler* c() const { return b.c(); }

  VarRecord* Local(int64_t type, int64_t offset) {
    VarRecord* v = b.p.Var(type, Storage::Local);
    v->offset = offset;
    return v;
  }
  VarRecord* Global(int64_t type, int64_t offset) {
    VarRecord* v = b.p.Var(type, Storage::Global);
    v->offset = offset;
    return v;
  }
  ExprOperand* Op(int64_t kind, const void* record) { return b.p.Operand(kind, record); }
  ExprOperand* Const(int64_t value) {
    ExprOperand* k = b.p.Operand(OperandKind::IntConst);
    k->valueWords[0] = static_cast<uint64_t>(value);
    return k;
  }
  TempVarRecord* FrameTemp(int64_t type, int64_t offset) {
    TempVarRecord* t = b.p.Temp(type);
    t->offset = offset;
    t->isFrameTemp = 1;
    return t;
  }

  // The operand words the binary-expression compiler sets, then the call.
  int64_t Gen(int64_t op, ExprOperand* l, ExprOperand* r, int64_t rightClass, int64_t leftType,
              int64_t rightType) {
    TYantCompiler* k = c();
    k->LeftType = leftType;
    k->RightType = rightType;
    return GenBinaryOp(k, op, l, r, rightClass);
  }

  // Appends raw bytes to the module code.
  void Append(std::initializer_list<uint8_t> bytes) {
    std::vector<uint8_t> v(bytes);
    (void)EmitCodeHere(c(), v.data(), v.size());
    c()->CodePos += v.size();
  }

  uint64_t Run() {
    TYantCompiler* k = c();
    std::vector<uint8_t> prologue;
    if (!native_) prologue = {0x49, 0x89, 0xEE};  // mov r14, rbp
    if (!runner.Load(prologue, k->CodeBuf, k->CodeSize, k->DataBuf, k->DataSize)) return 0;
    runner.Relocate(k);
    runner.KeepDataWritable();
    if (std::getenv("BIN_DEBUG") != nullptr) { std::printf("%s\n", X64Listing(k->CodeBuf, k->CodeSize).c_str()); std::fflush(stdout); }
    const uint64_t base = Addr(runner.DataBase());
    std::memcpy(reinterpret_cast<uint8_t*>(runner.context()) + 0x1e8, &base, 8);
    return runner.Run(0, Addr(&frame[16]));
  }
  uint64_t& Slot(int64_t offset) { return frame[16 + offset / 8]; }
  uint8_t* Data() { return runner.DataBase(); }
  template <typename T>
  T DataAt(uint64_t offset) {
    T v;
    std::memcpy(&v, Data() + offset, sizeof v);
    return v;
  }

  OperandBench b;
  X64Runner runner;
  uint64_t frame[32] = {};

 private:
  bool native_;
};

// The low width bytes of v, sign- or zero-extended as the type reads them.
int64_t AsType(int64_t type, uint64_t v) {
  switch (type) {
    case TypeCode::Byte: return static_cast<uint8_t>(v);
    case TypeCode::Char: return static_cast<int8_t>(v);
    case TypeCode::Word: return static_cast<uint16_t>(v);
    case TypeCode::SWord: return static_cast<int16_t>(v);
    case TypeCode::Dword: return static_cast<uint32_t>(v);
    case TypeCode::SDword: return static_cast<int32_t>(v);
    default: return static_cast<int64_t>(v);
  }
}
int64_t WidthOf(int64_t type) {
  switch (type) {
    case TypeCode::Byte: case TypeCode::Char: return 1;
    case TypeCode::Word: case TypeCode::SWord: return 2;
    case TypeCode::Dword: case TypeCode::SDword: return 4;
    default: return 8;
  }
}
bool Signed(int64_t type) {
  return type == TypeCode::Int || type == TypeCode::Int64 || type == TypeCode::Char ||
         type == TypeCode::SWord || type == TypeCode::SDword || type == TypeCode::SQword;
}

// What the operator leaves in the left operand (computed at 64 bits; the
// caller compares the low bytes of the type's width). A right shift is
// arithmetic only in native code on a signed type.
uint64_t Expected(int64_t op, int64_t type, int64_t a, int64_t b, bool native) {
  const auto ua = static_cast<uint64_t>(a);
  const auto ub = static_cast<uint64_t>(b);
  switch (op) {
    case 5: case 23: return ua - ub;
    case 6: case 24: return ua + ub;
    case 7: return ub;
    case 10: return ua | ub;
    case 11: return ua ^ ub;
    case 12: return ua & ub;
    case 22: return ua << ub;
    case 21: {
      if (native && Signed(type)) return static_cast<uint64_t>(AsType(type, ua) >> ub);
      const int64_t w = WidthOf(type);
      const uint64_t mask = w == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * w)) - 1;
      return (ua & mask) >> ub;
    }
    default: return 0;
  }
}

const int64_t kTypes[] = {TypeCode::Int,  TypeCode::Int64, TypeCode::Qword, TypeCode::SQword,
                          TypeCode::SDword, TypeCode::Dword, TypeCode::SWord, TypeCode::Word,
                          TypeCode::Char, TypeCode::Byte};

// The generic path over every operator and width, with a global right
// variable and with a constant: x op= y leaves exactly the width of x, and
// the bytes after a global x stay as they were.
void RunEveryWidth(bool native, const std::vector<int64_t>& ops) {
  const int64_t a = -0x1234567890ABCDEF;  // bytes of every sign
  const int64_t b = 3;
  for (int64_t type : kTypes) {
    for (int64_t op : ops) {
      for (bool constant : {false, true}) {
        BinBench t(native);
        VarRecord* x = t.Global(type, 16);
        VarRecord* y = t.Global(type, 48);
        t.b.PutData<int64_t>(16, a);
        t.b.PutData<int64_t>(24, 0x5A5A5A5A5A5A5A5A);
        t.b.PutData<int64_t>(48, b);
        ExprOperand* r = constant ? t.Const(b) : t.Op(OperandKind::Global, y);
        ASSERT_EQ(t.Gen(op, t.Op(OperandKind::Global, x), r, constant ? 2 : 1, type, constant ? 6 : type), 1)
            << "op " << op << " type " << type << t.b.m.AllErrors();
        ASSERT_TRUE(t.b.m.errors().empty()) << t.b.m.AllErrors();
        t.Run();
        const int64_t w = WidthOf(type);
        const uint64_t want = Expected(op, type, a, b, native);
        uint64_t got = 0;
        std::memcpy(&got, t.Data() + 16, static_cast<size_t>(w));
        const uint64_t mask = w == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * w)) - 1;
        EXPECT_EQ(got, want & mask) << (native ? "native" : "default") << " op " << op << " type " << type
                                    << (constant ? " constant" : " variable");
        EXPECT_EQ(std::memcmp(t.Data() + 16 + w, t.c()->DataBuf + 16 + w, static_cast<size_t>(16 - w)), 0)
            << "the bytes after x: op " << op << " type " << type;
      }
    }
  }
}

TEST(BinaryRun, NativeGenericOperatorsOnEveryWidth) {
  RunEveryWidth(true, {5, 6, 10, 11, 12, 21, 22});
}

TEST(BinaryRun, DefaultFormOperatorsOnEveryWidth) {
  RunEveryWidth(false, {5, 6, 7, 10, 11, 12, 21, 22, 23, 24});
}


// The native in-place + and -: a global left operand of every width is
// read and written at its width (a 32-bit result re-extended first); a
// local one as its whole 8-byte slot.
TEST(BinaryRun, NativeInPlaceAdditionAndSubtraction) {
  for (int64_t type : kTypes) {
    for (int64_t op : {23, 24}) {
      for (bool constant : {false, true}) {
        for (bool local : {false, true}) {
          BinBench t(true);
          const int64_t a = 0x7000000000000005 + (type == TypeCode::Byte ? 0xF9 : 0);
          const int64_t b = 9;
          VarRecord* x = local ? t.Local(type, -16) : t.Global(type, 16);
          VarRecord* y = t.Global(TypeCode::Int, 48);
          if (local) {
            t.Slot(-16) = static_cast<uint64_t>(AsType(type, static_cast<uint64_t>(a)));
          } else {
            t.b.PutData<int64_t>(16, a);
          }
          t.b.PutData<int64_t>(48, b);
          ExprOperand* r = constant ? t.Const(b) : t.Op(OperandKind::Global, y);
          ExprOperand* l = t.Op(local ? OperandKind::Local : OperandKind::Global, x);
          const uint64_t before = t.c()->CodeSize;
          ASSERT_EQ(t.Gen(op, l, r, constant ? 2 : 1, type, TypeCode::Int), 1) << t.b.m.AllErrors();
          // The in-place form ends with its store through rcx.
          const uint8_t* code = t.c()->CodeBuf;
          const uint64_t end = t.c()->CodeSize;
          const bool viaRcx = code[end - 2] == 0x01 || code[end - 1] == 0x01;
          EXPECT_TRUE(viaRcx) << "type " << type << " op " << op;
          EXPECT_GT(end, before);
          t.Run();
          const int64_t start = local ? static_cast<int64_t>(t.Slot(-16)) : AsType(type, t.DataAt<uint64_t>(16));
          const int64_t want = AsType(type, static_cast<uint64_t>(AsType(type, static_cast<uint64_t>(a))) +
                                                (op == 24 ? b : -b));
          if (local) {
            // The slot holds the 64-bit sum, re-extended from 32 bits for the
            // 32-bit C integers.
            const int64_t slotWant =
                (type == TypeCode::Dword || type == TypeCode::SDword)
                    ? want
                    : static_cast<int64_t>(static_cast<uint64_t>(AsType(type, static_cast<uint64_t>(a))) +
                                           static_cast<uint64_t>(op == 24 ? b : -b));
            EXPECT_EQ(start, slotWant) << "local type " << type << " op " << op;
          } else {
            EXPECT_EQ(start, want) << "global type " << type << " op " << op;
            const int64_t w = WidthOf(type);
            EXPECT_EQ(std::memcmp(t.Data() + 16 + w, t.c()->DataBuf + 16 + w, static_cast<size_t>(8 - w)), 0)
                << "a global is written at its width: type " << type;
          }
        }
      }
    }
  }
}

// The in-place comparison into a temporary: 1 or 0 in the temporary, by
// signed or unsigned order as the types ask.
TEST(BinaryRun, NativeInPlaceComparisons) {
  struct Row {
    int64_t leftType, rightType;
    uint64_t a, b;
    bool constant;
  };
  const Row rows[] = {
      {TypeCode::Int, TypeCode::Int, static_cast<uint64_t>(-5), 3, false},
      {TypeCode::Int, TypeCode::Int, 7, 7, true},
      {TypeCode::Qword, TypeCode::Qword, static_cast<uint64_t>(-5), 3, false},   // unsigned
      {TypeCode::Dword, TypeCode::Int, 0xFFFFFFF0, 200, true},                     // unsigned with a constant
      {TypeCode::Dword, TypeCode::Int, 0xFFFFFFF0, 200, false},                    // signed against an int
      {TypeCode::Qword, TypeCode::Qword, 9, 9, false},
  };
  for (const Row& row : rows) {
    for (int64_t op : {14, 13, 20, 17, 18, 15}) {
      BinBench t(true);
      TempVarRecord* tmp = t.FrameTemp(row.leftType, -32);
      VarRecord* y = t.Global(row.rightType, 48);
      t.Slot(-32) = row.a;
      t.b.PutData<uint64_t>(48, row.b);
      ExprOperand* r = row.constant ? t.Const(static_cast<int64_t>(row.b)) : t.Op(OperandKind::Global, y);
      ASSERT_EQ(t.Gen(op, t.Op(OperandKind::FrameTemp, tmp), r, row.constant ? 2 : 1, row.leftType, row.rightType), 1);
      const uint64_t result = t.Run();
      const bool uns = op != 14 && op != 13 &&
                       (row.leftType == TypeCode::Qword || row.rightType == TypeCode::Qword ||
                        (row.leftType == TypeCode::Dword && row.constant));
      const auto sa = static_cast<int64_t>(row.a), sb = static_cast<int64_t>(row.b);
      bool want;
      switch (op) {
        case 14: want = row.a == row.b; break;
        case 13: want = row.a != row.b; break;
        case 20: want = uns ? row.a < row.b : sa < sb; break;
        case 17: want = uns ? row.a > row.b : sa > sb; break;
        case 18: want = uns ? row.a <= row.b : sa <= sb; break;
        default: want = uns ? row.a >= row.b : sa >= sb; break;
      }
      EXPECT_EQ(t.Slot(-32), want ? 1u : 0u) << "op " << op << " a " << row.a << " b " << row.b;
      EXPECT_EQ(result, want ? 1u : 0u) << "the result register holds the same";
    }
  }
}

// The generic path's comparisons in the value form (the default form; a
// QWORD compares unsigned there, a DWORD signed) and in the branch form of
// a statement condition, whose jump record the label's placement fills.
TEST(BinaryRun, GenericComparisonsInValueAndBranchForm) {
  struct Row {
    int64_t type;
    uint64_t a, b;
  };
  const Row rows[] = {
      {TypeCode::Int, static_cast<uint64_t>(-5), 3},
      {TypeCode::Int, 4, 4},
      {TypeCode::Qword, static_cast<uint64_t>(-5), 3},
      {TypeCode::Int, 8, 2},
  };
  for (bool native : {false, true}) {
    for (const Row& row : rows) {
      for (int64_t op : {14, 13, 20, 17, 18, 15}) {
        const bool uns = row.type == TypeCode::Qword;
        const auto sa = static_cast<int64_t>(row.a), sb = static_cast<int64_t>(row.b);
        bool want;
        switch (op) {
          case 14: want = row.a == row.b; break;
          case 13: want = row.a != row.b; break;
          case 20: want = uns ? row.a < row.b : sa < sb; break;
          case 17: want = uns ? row.a > row.b : sa > sb; break;
          case 18: want = uns ? row.a <= row.b : sa <= sb; break;
          default: want = uns ? row.a >= row.b : sa >= sb; break;
        }
        {
          // Value form (a local left operand: no fast path takes it).
          BinBench t(native);
          VarRecord* x = t.Local(row.type, -16);
          VarRecord* y = t.Local(row.type, -24);
          t.Slot(-16) = row.a;
          t.Slot(-24) = row.b;
          ASSERT_EQ(t.Gen(op, t.Op(OperandKind::Local, x), t.Op(OperandKind::Local, y), 3, row.type, row.type), 1);
          t.Run();
          EXPECT_EQ(t.Slot(-16), want ? 1u : 0u) << (native ? "native" : "default") << " op " << op;
        }
        {
          // Branch form: the false exit jumps to the label placed after
          // "mov eax, 1; ret".
          BinBench t(native);
          TYantCompiler* c = t.c();
          VarRecord* x = t.Local(row.type, -16);
          t.Slot(-16) = row.a;
          c->CondMode = 2;
          c->CondFalseLabel = 77;
          ASSERT_EQ(t.Gen(op, t.Op(OperandKind::Local, x), t.Const(static_cast<int64_t>(row.b)), 2, row.type,
                          TypeCode::Int),
                    1);
          EXPECT_EQ(c->CondMode, 3);
          ASSERT_NE(c->JumpList, nullptr);
          EXPECT_EQ(c->JumpList->Label, 77u);
          EXPECT_EQ(c->JumpList->IsCond, 1);
          t.Append({0xB8, 0x01, 0x00, 0x00, 0x00, 0xC3});  // mov eax, 1; ret
          ResolveJumpsHere(c, 77);
          t.Append({0xB8, 0x00, 0x00, 0x00, 0x00});  // mov eax, 0
          ASSERT_TRUE(t.b.m.errors().empty()) << t.b.m.AllErrors();
          EXPECT_EQ(t.Run(), want ? 1u : 0u) << "branch form " << (native ? "native" : "default") << " op " << op
                                             << " type " << row.type;
        }
      }
    }
  }
}

// DWORD operands order as unsigned numbers: native code compares them
// with the unsigned conditions (two of them, or one against a constant);
// the default form widens both sides to 64 bits before its signed
// compare.
TEST(BinaryRun, DwordComparisonsBySignedness) {
  for (bool native : {true, false}) {
    for (bool constant : {true, false}) {
      BinBench t(native);
      VarRecord* x = t.Local(TypeCode::Dword, -16);
      VarRecord* y = t.Local(TypeCode::Dword, -24);
      t.Slot(-16) = 0xFFFFFFF0;  // above 0x7FFFFFFF
      t.Slot(-24) = 5;
      ExprOperand* r = constant ? t.Const(5) : t.Op(OperandKind::Local, y);
      ASSERT_EQ(t.Gen(20, t.Op(OperandKind::Local, x), r, constant ? 2 : 3, TypeCode::Dword,
                      constant ? TypeCode::Int : TypeCode::Dword),
                1);
      t.Run();
      EXPECT_EQ(t.Slot(-16), 0u) << (native ? "native" : "default") << (constant ? " constant" : "");
    }
  }
}

// x || y of two evaluated operands: 1 when either is not 0; a constant
// right operand is loaded into the register in both forms (a float
// constant as its single-precision pattern).
TEST(BinaryCases, LogicalOrRunsAsAValue) {
  struct Row {
    uint64_t a, b;
  };
  const Row rows[] = {{0, 0}, {0, 5}, {7, 0}, {3, 5}, {9, 2}};
  for (bool native : {true, false}) {
    for (const Row& row : rows) {
      for (bool constant : {false, true}) {
        BinBench t(native);
        VarRecord* x = t.Local(TypeCode::Int, -16);
        VarRecord* y = t.Local(TypeCode::Int, -24);
        t.Slot(-16) = row.a;
        t.Slot(-24) = row.b;
        ExprOperand* r = constant ? t.Const(static_cast<int64_t>(row.b)) : t.Op(OperandKind::Local, y);
        ASSERT_EQ(t.Gen(8, t.Op(OperandKind::Local, x), r, constant ? 2 : 3, TypeCode::Int, TypeCode::Int), 1)
            << t.b.m.AllErrors();
        t.Run();
        EXPECT_EQ(t.Slot(-16), row.a != 0 || row.b != 0 ? 1u : 0u)
            << (native ? "native " : "default ") << row.a << " || " << row.b << (constant ? " (constant)" : "");
      }
    }
  }
  BinBench t(true);
  ExprOperand* k = t.Const(0);
  double d = 1.5;
  std::memcpy(&k->valueWords[0], &d, 8);
  VarRecord* x = t.Local(TypeCode::Int, -16);
  ASSERT_EQ(t.Gen(8, t.Op(OperandKind::Local, x), k, 2, TypeCode::Int, TypeCode::Float), 1);
  const std::vector<uint8_t> code(t.c()->CodeBuf, t.c()->CodeBuf + t.c()->CodeSize);
  const uint8_t movabs[] = {0x49, 0xBF, 0x00, 0x00, 0xC0, 0x3F, 0, 0, 0, 0};
  EXPECT_NE(std::search(code.begin(), code.end(), movabs, movabs + sizeof movabs), code.end())
      << "movabs r15, 0x3FC00000";
}

// The queued jumps of the short-circuit code reach the end of the next
// logical or of the generic path, which then empties the queue: a second
// condition's || leaves the first condition's jumps where they point.
TEST(BinaryCases, LogicalOrConstantsAndQueuedJumps) {
  BinBench t(true);
  TYantCompiler* c = t.c();
  VarRecord* x = t.Local(TypeCode::Int, -16);
  t.Slot(-16) = 0;
  // Two queued jumps (jmp rel32 aimed at themselves).
  const uint64_t first = c->CodePos;
  t.Append({0xE9, 0xFB, 0xFF, 0xFF, 0xFF});
  const uint64_t second = c->CodePos;
  t.Append({0xE9, 0xFB, 0xFF, 0xFF, 0xFF});
  ASSERT_TRUE(QueueOrJumpSite(c, first));
  ASSERT_TRUE(QueueOrJumpSite(c, second));
  EXPECT_EQ(c->PendingOrJump, second);
  ASSERT_EQ(t.Gen(8, t.Op(OperandKind::Local, x), t.Const(0), 2, TypeCode::Int, TypeCode::Int), 1);
  const uint64_t end = c->CodePos;
  int32_t d1, d2;
  std::memcpy(&d1, c->CodeBuf + first + 1, 4);
  std::memcpy(&d2, c->CodeBuf + second + 1, 4);
  EXPECT_EQ(first + 5 + static_cast<uint64_t>(static_cast<int64_t>(d1)), end);
  EXPECT_EQ(second + 5 + static_cast<uint64_t>(static_cast<int64_t>(d2)), end);
  EXPECT_EQ(g_OrJumpSites.count, 0u);
  EXPECT_EQ(c->PendingOrJump, 0u);
  // The next condition's || leaves them alone.
  ASSERT_EQ(t.Gen(8, t.Op(OperandKind::Local, x), t.Const(1), 2, TypeCode::Int, TypeCode::Int), 1);
  std::memcpy(&d1, c->CodeBuf + first + 1, 4);
  EXPECT_EQ(first + 5 + static_cast<uint64_t>(static_cast<int64_t>(d1)), end);
  // In the measuring pass no record and no rewrite.
  const uint64_t third = c->CodePos;
  t.Append({0xE9, 0xFB, 0xFF, 0xFF, 0xFF});
  ASSERT_TRUE(QueueOrJumpSite(c, third));
  c->MeasurePass = 1;
  c->CondMode = 2;
  c->CondFalseLabel = 5;
  JumpRecord* head = c->JumpList;
  ASSERT_EQ(t.Gen(8, t.Op(OperandKind::Local, x), t.Const(1), 2, TypeCode::Int, TypeCode::Int), 1);
  EXPECT_EQ(c->JumpList, head);
  EXPECT_EQ(c->CondMode, 3);
  c->MeasurePass = 0;
  std::memcpy(&d1, c->CodeBuf + third + 1, 4);
  EXPECT_EQ(d1, -5);
  ResetOrJumpSites(c);
}

// x || y as a statement condition: the false exit is the jump record.
TEST(BinaryCases, LogicalOrBranchForm) {
  for (uint64_t a : {0u, 4u}) {
    for (int64_t b : {0, 6}) {
      BinBench t(true);
      TYantCompiler* c = t.c();
      VarRecord* x = t.Local(TypeCode::Int, -16);
      t.Slot(-16) = a;
      c->CondMode = 2;
      c->CondFalseLabel = 9;
      ASSERT_EQ(t.Gen(8, t.Op(OperandKind::Local, x), t.Const(b), 2, TypeCode::Int, TypeCode::Int), 1);
      EXPECT_EQ(c->CondMode, 3);
      t.Append({0xB8, 0x01, 0x00, 0x00, 0x00, 0xC3});
      ResolveJumpsHere(c, 9);
      t.Append({0xB8, 0x00, 0x00, 0x00, 0x00});
      EXPECT_EQ(t.Run(), a != 0 || b != 0 ? 1u : 0u) << a << " || " << b;
    }
  }
}

// An operator that no case and no instruction takes returns 0 and leaves
// the module code as it was.
TEST(BinaryCases, UnknownOperatorsAppendNothing) {
  for (bool native : {true, false}) {
    for (int64_t op : {16, 3, 4, 9, 25}) {
      BinBench t(native);
      VarRecord* x = t.Local(TypeCode::Int, -16);
      const uint64_t size = t.c()->CodeSize, pos = t.c()->CodePos;
      EXPECT_EQ(t.Gen(op, t.Op(OperandKind::Local, x), t.Const(1), 2, TypeCode::Int, TypeCode::Int), 0) << op;
      EXPECT_EQ(t.c()->CodeSize, size);
      EXPECT_EQ(t.c()->CodePos, pos);
      EXPECT_TRUE(t.b.m.errors().empty());
    }
  }
}

// After an emission CodePos has grown by exactly the bytes handed on.
TEST(BinaryCases, CodePosFollowsTheBytes) {
  BinBench t(false);
  VarRecord* x = t.Local(TypeCode::Int, -16);
  VarRecord* y = t.Local(TypeCode::Int, -24);
  const uint64_t pos = t.c()->CodePos, size = t.c()->CodeSize;
  ASSERT_EQ(t.Gen(7, t.Op(OperandKind::Local, x), t.Op(OperandKind::Local, y), 3, 6, 6), 1);
  EXPECT_EQ(t.c()->CodePos - pos, t.c()->CodeSize - size);
  EXPECT_GT(t.c()->CodePos, pos);
}

// A DWORD given to a 64-bit QWORD operation keeps only its low 32 bits,
// whatever lies after it in memory.
TEST(BinaryRun, UnsignedDwordSourceInA64BitOperation) {
  for (bool native : {false, true}) {
    for (int64_t op : {6, 7}) {
      BinBench t(native);
      VarRecord* x = t.Local(TypeCode::Qword, -16);
      VarRecord* y = t.Local(TypeCode::Dword, -24);
      t.Slot(-16) = 0x100;
      t.Slot(-24) = 0xDEADBEEFFFFFFFFF;  // the DWORD 0xFFFFFFFF, stale bytes after it
      ASSERT_EQ(t.Gen(op, t.Op(OperandKind::Local, x), t.Op(OperandKind::Local, y), 3, TypeCode::Qword,
                      TypeCode::Dword),
                1);
      t.Run();
      EXPECT_EQ(t.Slot(-16), op == 6 ? uint64_t{0x100} + 0xFFFFFFFF : uint64_t{0xFFFFFFFF})
          << (native ? "native" : "default") << " op " << op;
    }
  }
}
}  // namespace
}  // namespace zav::codegen_test
