// The binary and assignment operator generator: its cases run on x86-64
// (the generic path of both forms over every operator and width, the
// native fast paths, pointer scaling, comparisons in value and branch
// form, the logical or with its queued jumps), and the ARM64 words that
// the generator writes itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "codegen/operators/operators_binary.h"
#include "codegen/compile_context.h"
#include "codegen/operators/operators_context.h"
#include "operand_test_util.h"
#include "../asm/request_refusal.h"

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

// x86-64, default form: a condition that compares a local reads the
// local's slot in the compare itself (no lea rax first) and branches as
// before; the value form keeps the address in rax, where its truth value
// goes.
TEST(BinaryRun, ABranchOnALocalComparesItsSlot) {
  struct Row {
    int64_t op;
    bool constant;
    int64_t a, b;
    std::vector<uint8_t> compare;  // the code's first bytes
  };
  // The bench's frame slots take 32-bit displacements.
  const std::vector<uint8_t> withFive = {0x49, 0x81, 0xBE, 0xF0, 0xFF, 0xFF, 0xFF,  // cmp qword [r14 - 16], 5
                                         0x05, 0x00, 0x00, 0x00};
  const std::vector<uint8_t> withSlot = {0x4D, 0x8B, 0xBE, 0xE8, 0xFF, 0xFF, 0xFF,   // mov r15, [r14 - 24]
                                         0x4D, 0x39, 0xBE, 0xF0, 0xFF, 0xFF, 0xFF};  // cmp [r14 - 16], r15
  const Row rows[] = {
      {20, true, 4, 5, withFive},  {20, true, 5, 5, withFive},   {18, true, 5, 5, withFive},
      {17, true, 6, 5, withFive},  {15, true, -7, 5, withFive},  {14, true, 5, 5, withFive},
      {13, true, 5, 5, withFive},  {20, false, 4, 5, withSlot},  {17, false, 4, 5, withSlot},
      {18, false, -1, -1, withSlot}, {14, false, 3, 4, withSlot}, {15, false, 9, 4, withSlot},
  };
  for (const Row& row : rows) {
    bool want = false;
    switch (row.op) {
      case 14: want = row.a == row.b; break;
      case 13: want = row.a != row.b; break;
      case 20: want = row.a < row.b; break;
      case 17: want = row.a > row.b; break;
      case 18: want = row.a <= row.b; break;
      default: want = row.a >= row.b; break;
    }
    BinBench t(false);
    TYantCompiler* c = t.c();
    VarRecord* x = t.Local(TypeCode::Int, -16);
    VarRecord* y = t.Local(TypeCode::Int, -24);
    t.Slot(-16) = static_cast<uint64_t>(row.a);
    t.Slot(-24) = static_cast<uint64_t>(row.b);
    c->CondMode = 2;
    c->CondFalseLabel = 77;
    ExprOperand* r = row.constant ? t.Const(row.b) : t.Op(OperandKind::Local, y);
    ASSERT_EQ(t.Gen(row.op, t.Op(OperandKind::Local, x), r, row.constant ? 2 : 3, TypeCode::Int, TypeCode::Int), 1);
    ASSERT_GE(c->CodeSize, row.compare.size() + 6);
    EXPECT_EQ(std::vector<uint8_t>(c->CodeBuf, c->CodeBuf + row.compare.size()), row.compare) << "op " << row.op;
    EXPECT_EQ(c->CodeSize, row.compare.size() + 6) << "the compare and its branch only";
    t.Append({0xB8, 0x01, 0x00, 0x00, 0x00, 0xC3});  // mov eax, 1; ret
    ResolveJumpsHere(c, 77);
    t.Append({0xB8, 0x00, 0x00, 0x00, 0x00});  // mov eax, 0
    ASSERT_TRUE(t.b.m.errors().empty()) << t.b.m.AllErrors();
    EXPECT_EQ(t.Run(), want ? 1u : 0u) << "op " << row.op << " " << row.a << " " << row.b;
    EXPECT_EQ(t.Slot(-16), static_cast<uint64_t>(row.a)) << "the slot is only read";
  }
  // The value form stores its truth through rax: the address stays.
  BinBench t(false);
  VarRecord* x = t.Local(TypeCode::Int, -16);
  t.Slot(-16) = 4;
  ASSERT_EQ(t.Gen(20, t.Op(OperandKind::Local, x), t.Const(5), 2, TypeCode::Int, TypeCode::Int), 1);
  const std::vector<uint8_t> lea = {0x49, 0x8D, 0x86, 0xF0, 0xFF, 0xFF, 0xFF};  // lea rax, [r14 - 16]
  ASSERT_GE(t.c()->CodeSize, lea.size());
  EXPECT_EQ(std::vector<uint8_t>(t.c()->CodeBuf, t.c()->CodeBuf + lea.size()), lea);
  t.Run();
  EXPECT_EQ(t.Slot(-16), 1u);
}

// The store that makes a temporary of an int (the compiler's
// TempStoreAddressUnused), and a sum, difference, bitwise and, or or
// exclusive or made in a temporary, work on the temporary's slot itself,
// whatever follows the right operand in the expression: the operand names
// the temporary, and what reads it takes the slot's address anew. Any
// other operation that is not its statement's only one keeps the address
// in rax.
TEST(BinaryRun, AnOperationMadeInATemporaryWorksOnTheSlotItself) {
  struct Row {
    int64_t op;
    bool leftTemp;
    bool tempStore;
    bool rightFollowed;  // the right operand has an item after it
    bool folded;
    int64_t result;
  };
  const std::vector<uint8_t> load = {0x4D, 0x8B, 0xBE, 0xE8, 0xFF, 0xFF, 0xFF};  // mov r15, [r14 - 24]
  const std::vector<uint8_t> lea = {0x49, 0x8D, 0x86, 0xF0, 0xFF, 0xFF, 0xFF};   // lea rax, [r14 - 16]
  const Row rows[] = {
      {7, true, true, true, true, 1234},     {7, true, true, false, true, 1234},
      {7, true, false, true, false, 1234},   {7, true, false, false, false, 1234},
      {24, true, false, true, true, 1239},   {23, true, false, true, true, 5 - 1234},
      {24, false, false, true, false, 1239}, {23, false, false, false, false, 5 - 1234},
      {10, true, false, true, true, 5 | 1234},   {11, true, false, false, true, 5 ^ 1234},
      {12, true, false, true, true, 5 & 1234},   {12, false, false, true, false, 5 & 1234},
      {10, false, false, false, false, 5 | 1234},
  };
  for (const Row& row : rows) {
    BinBench t(false);
    TYantCompiler* c = t.c();
    TempVarRecord* tmp = t.FrameTemp(TypeCode::Int, -16);
    VarRecord* x = t.Local(TypeCode::Int, -16);
    VarRecord* y = t.Local(TypeCode::Int, -24);
    t.Slot(-16) = 5;
    t.Slot(-24) = 1234;
    ExprOperand* l = row.leftTemp ? t.Op(OperandKind::FrameTemp, tmp) : t.Op(OperandKind::Local, x);
    ExprOperand* r = t.Op(OperandKind::Local, y);
    ExprOperand* after = t.Const(1);
    if (row.rightFollowed) r->base.next = &after->base;
    c->TempStoreAddressUnused = row.tempStore ? 1 : 0;
    ASSERT_EQ(t.Gen(row.op, l, r, 3, TypeCode::Int, TypeCode::Int), 1);
    c->TempStoreAddressUnused = 0;
    const std::vector<uint8_t> code(c->CodeBuf, c->CodeBuf + c->CodeSize);
    std::vector<uint8_t> want = load;
    if (!row.folded) want.insert(want.end(), lea.begin(), lea.end());
    ASSERT_GE(code.size(), want.size());
    EXPECT_EQ(std::vector<uint8_t>(code.begin(), code.begin() + static_cast<int64_t>(want.size())), want)
        << row.op << " " << row.leftTemp << " " << row.tempStore << " " << row.rightFollowed;
    // The operation on [r14 - 16] itself: mov, add, sub, and, or or xor
    // [r14 - 16], r15.
    if (row.folded) {
      EXPECT_EQ(code.size(), 14u) << row.op << ": the load and the operation only";
    }
    t.Run();
    EXPECT_EQ(t.Slot(-16), static_cast<uint64_t>(row.result)) << row.op << " " << row.leftTemp;
    EXPECT_EQ(t.Slot(-24), 1234u);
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
  EXPECT_EQ(Cx().Operators->OrJumpSites.count, 0u);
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

// ---- Native struct assignment ----

TEST(BinaryRun, NativeStructAssignmentCopiesTheBytes) {
  for (int64_t size : {7, 16, 20, 1}) {
    BinBench t(true);
    ClassRecord* st = t.b.p.Class(ClassKind::Struct, size);
    VarRecord* x = t.b.p.StructVar(st, Storage::Global);
    x->offset = 16;
    VarRecord* y = t.b.p.StructVar(st, Storage::Global);
    y->offset = 64;
    for (int k = 0; k < 40; ++k) {
      t.b.PutData<uint8_t>(16 + k, 0xEE);
      t.b.PutData<uint8_t>(64 + k, static_cast<uint8_t>(k + 1));
    }
    EXPECT_EQ(StructValueSize(t.Op(OperandKind::Global, x)), static_cast<uint64_t>(size));
    ASSERT_EQ(t.Gen(7, t.Op(OperandKind::Global, x), t.Op(OperandKind::Global, y), 1, TypeCode::Pointer,
                    TypeCode::Pointer),
              1);
    const uint8_t* code = t.c()->CodeBuf + t.c()->CodeSize - 9;
    EXPECT_EQ(HexBytes(code, 9), "48 C7 C1 " + HexBytes(reinterpret_cast<const uint8_t*>(&size), 4) + " F3 A4");
    t.Run();
    for (int k = 0; k < 40; ++k) {
      EXPECT_EQ(t.Data()[16 + k], k < size ? k + 1 : 0xEE) << "size " << size << " byte " << k;
    }
  }
}

TEST(BinaryCases, StructValueSizeOfOperands) {
  RecordPool p;
  ClassRecord* st = p.Class(ClassKind::Struct, 24);
  ClassRecord* cls = p.Class(ClassKind::Class, 24);
  VarRecord* v = p.StructVar(st, Storage::Local);
  VarRecord* arr = p.StructVar(st, Storage::Local);
  p.SetArray(arr, {4});
  VarRecord* ptr = p.StructVar(st, Storage::Local);
  ptr->level = 1;
  VarRecord* obj = p.StructVar(cls, Storage::Local);
  ExprOperand* whole = p.Operand(OperandKind::Local, v);
  ExprOperand* element = p.Operand(OperandKind::Local, arr);
  element->IdxCnt = 1;
  ExprOperand* array = p.Operand(OperandKind::Local, arr);
  ExprOperand* pointer = p.Operand(OperandKind::Local, ptr);
  EXPECT_EQ(StructValueSize(whole), 24u);
  EXPECT_EQ(StructValueSize(element), 24u) << "an element of an array of structs";
  EXPECT_EQ(StructValueSize(array), 0u);
  EXPECT_EQ(StructValueSize(pointer), 0u) << "a pointer's level is not consumed";
  EXPECT_EQ(StructValueSize(p.Operand(OperandKind::Local, obj)), 0u) << "only structs";
  EXPECT_EQ(StructValueSize(p.Operand(OperandKind::FrameTemp, v)), 0u);
  EXPECT_EQ(StructValueSize(nullptr), 0u);
  VarRecord* member = p.StructVar(st, 0);
  ExprOperand* viaMember = p.Operand(OperandKind::Local, p.Var(TypeCode::Pointer, Storage::Local));
  viaMember->MmbrVar = Addr(member);
  EXPECT_EQ(StructValueSize(viaMember), 24u);
}

TEST(BinaryArm64, StructAssignmentWordsAndTheLimit) {
  REQUIRE_LLVM_MC();
  for (int64_t size : {20, 16, 7}) {
    BinBench t(true, Target::Arm64);
    ClassRecord* st = t.b.p.Class(ClassKind::Struct, size);
    VarRecord* x = t.b.p.StructVar(st, Storage::Global);
    x->offset = 16;
    VarRecord* y = t.b.p.StructVar(st, Storage::Global);
    y->offset = 64;
    ASSERT_EQ(t.Gen(7, t.Op(OperandKind::Global, x), t.Op(OperandKind::Global, y), 1, TypeCode::Pointer,
                    TypeCode::Pointer),
              1)
        << t.b.m.AllErrors();
    const std::vector<uint32_t> words = Words(t.c()->CodeBuf, t.c()->CodeSize);
    std::vector<uint32_t> copy;
    bool after = false;
    for (uint32_t w : words) {
      if (w == 0xf84107f1) after = true;
      if (after) copy.push_back(w);
    }
    std::string text = "ldr x17, [sp], #16";
    int64_t at = 0;
    for (; at + 8 <= size; at += 8) {
      text += "; ldr x9, [x0, #" + std::to_string(at) + "]; str x9, [x17, #" + std::to_string(at) + "]";
    }
    for (; at < size; ++at) {
      text += "; ldrb w9, [x0, #" + std::to_string(at) + "]; strb w9, [x17, #" + std::to_string(at) + "]";
    }
    CheckArmRows({{copy, text}});
    EXPECT_NE(std::find(words.begin(), words.end(), 0xf81f0fe0u), words.end()) << "str x0, [sp, #-16]!";
  }
  BinBench t(true, Target::Arm64);
  ClassRecord* big = t.b.p.Class(ClassKind::Struct, 32768);
  VarRecord* x = t.b.p.StructVar(big, Storage::Global);
  VarRecord* y = t.b.p.StructVar(big, Storage::Global);
  EXPECT_EQ(t.Gen(7, t.Op(OperandKind::Global, x), t.Op(OperandKind::Global, y), 1, TypeCode::Pointer,
                  TypeCode::Pointer),
            0);
  EXPECT_EQ(t.c()->CodeSize, 0u);
  ASSERT_EQ(t.b.m.errors().size(), 1u);
  EXPECT_NE(t.b.m.errors()[0].find("a struct assignment of 32 KB or more is not supported natively on ARM64"),
            std::string::npos);
}

TEST(BinaryArm64, LargeStructTailsStayInReach) {
  BinBench t(true, Target::Arm64);
  ClassRecord* st = t.b.p.Class(ClassKind::Struct, 32763);
  VarRecord* x = t.b.p.StructVar(st, Storage::Global);
  VarRecord* y = t.b.p.StructVar(st, Storage::Global);
  ASSERT_EQ(t.Gen(7, t.Op(OperandKind::Global, x), t.Op(OperandKind::Global, y), 1, TypeCode::Pointer,
                  TypeCode::Pointer),
            1);
  const std::vector<uint32_t> words = Words(t.c()->CodeBuf, t.c()->CodeSize);
  uint64_t pairs = 0, bytes = 0;
  for (uint32_t w : words) {
    if ((w & 0xFFC003FF) == 0xf9400009) ++pairs;
    if ((w & 0xFFC003FF) == 0x39400009) {
      ++bytes;
      EXPECT_LE((w >> 10) & 0xFFF, 7u) << "the tail's offsets count from the stepped bases";
    }
  }
  EXPECT_EQ(pairs, 4095u);
  EXPECT_EQ(bytes, 3u);
  // mov x16, #32760; add x0, x0, x16; mov x16, #32760; add x17, x17, x16.
  const std::vector<uint32_t> step = {0xD28FFF10, 0x8B100000, 0xD28FFF10, 0x8B100231};
  EXPECT_NE(std::search(words.begin(), words.end(), step.begin(), step.end()), words.end())
      << "both bases step to the tail";
}

// ---- Native element stores and loads ----

struct ElementBench : BinBench {
  ElementBench() : BinBench(true) {}
  // A local array of the type at -128 (16 words).
  ExprOperand* Element(int64_t type, int64_t index, std::initializer_list<int64_t> dims = {16}) {
    VarRecord* a = Local(type, -128);
    b.p.SetArray(a, dims);
    ExprOperand* op = Op(OperandKind::Local, a);
    subs.push_back(IntSubscript(index));
    op->Idx = &subs.back();
    op->IdxCnt = 1;
    return op;
  }
  uint8_t* Array() { return reinterpret_cast<uint8_t*>(&Slot(-128)); }
  std::deque<ExprOperand> subs;
};

TEST(BinaryRun, NativeElementStores) {
  struct Row {
    int64_t type;
    int64_t width;
  };
  const Row rows[] = {{TypeCode::Byte, 1}, {TypeCode::Char, 1}, {TypeCode::Word, 2}, {TypeCode::SDword, 4},
                      {TypeCode::SQword, 8}, {TypeCode::Qword, 8}};
  for (const Row& row : rows) {
    for (bool constant : {true, false}) {
      ElementBench t;
      std::memset(t.Array(), 0xEE, 128);
      VarRecord* n = t.Local(TypeCode::Int, -8);
      t.Slot(-8) = 0x1122334455667788;
      ExprOperand* r = constant ? t.Const(0x1122334455667788) : t.Op(OperandKind::Local, n);
      ASSERT_EQ(t.Gen(7, t.Element(row.type, 3), r, constant ? 2 : 3, row.type, TypeCode::Int), 1)
          << t.b.m.AllErrors();
      t.Run();
      const uint64_t value = 0x1122334455667788;
      EXPECT_EQ(std::memcmp(t.Array() + 3 * row.width, &value, static_cast<size_t>(row.width)), 0)
          << "type " << row.type;
      EXPECT_EQ(t.Array()[3 * row.width + row.width], 0xEE) << "nothing past the element: type " << row.type;
      EXPECT_EQ(t.Array()[3 * row.width - 1], 0xEE);
    }
  }
}

TEST(BinaryRun, NativeElementStoresConvert) {
  {
    // d[2] = n: a C double element from an int.
    for (int64_t type : {TypeCode::CDouble}) {
      ElementBench t;
      VarRecord* n = t.Local(TypeCode::Int, -8);
      t.Slot(-8) = static_cast<uint64_t>(-7);
      ASSERT_EQ(t.Gen(7, t.Element(type, 2), t.Op(OperandKind::Local, n), 3, type, TypeCode::Int), 1);
      t.Run();
      double d;
      std::memcpy(&d, t.Array() + 16, 8);
      EXPECT_EQ(d, -7.0) << "type " << type;
    }
  }
  {
    // f[1] = n: a 32-bit float element, 4 bytes.
    ElementBench t;
    std::memset(t.Array(), 0, 128);
    ASSERT_EQ(t.Gen(7, t.Element(TypeCode::CFloat, 1), t.Const(3), 2, TypeCode::CFloat, TypeCode::Int), 1);
    t.Run();
    float f;
    std::memcpy(&f, t.Array() + 4, 4);
    EXPECT_EQ(f, 3.0f);
    EXPECT_EQ(t.Array()[8], 0) << "4 bytes only";
  }
  {
    // k[3] = x: an integer element from a double, truncated (the
    // language's int arrays are the executive's, not C arrays).
    ElementBench t;
    VarRecord* x = t.Local(TypeCode::CDouble, -8);
    const double v = -2.75;
    std::memcpy(&t.Slot(-8), &v, 8);
    ASSERT_EQ(t.Gen(7, t.Element(TypeCode::SQword, 3), t.Op(OperandKind::Local, x), 3, TypeCode::SQword,
                    TypeCode::CDouble),
              1);
    t.Run();
    int64_t k;
    std::memcpy(&k, t.Array() + 24, 8);
    EXPECT_EQ(k, -2);
  }
}

// s.f[1] = 5 with f a 32-bit float member taken by a constant index: the
// store is 4 bytes at 4 times the index; s.i[2] of an int member 8 bytes.
TEST(BinaryRun, NativeElementStoresIntoConstantIndexedMembers) {
  struct Row {
    int64_t type;
    int64_t width;
    int64_t index;
  };
  for (const Row& row : {Row{TypeCode::CFloat, 4, 1}, Row{TypeCode::Int, 8, 2}, Row{TypeCode::Word, 2, 3}}) {
    BinBench t(true);
    ClassRecord* st = t.b.p.Class(ClassKind::Struct, 64);
    VarRecord* m = t.b.p.Member(st, row.type);
    m->offset = 8;
    VarRecord* s = t.b.p.StructVar(st, Storage::Local);
    s->offset = -128;
    ExprOperand* l = t.Op(OperandKind::Local, s);
    ExprOperand index = IntSubscript(row.index);
    l->MmbrVar = Addr(m);
    l->MmbrIdx = &index;
    l->MmbrIdxCnt = 1;
    std::memset(&t.Slot(-128), 0xEE, 128);
    ASSERT_EQ(t.Gen(7, l, t.Const(0x0102030405060708), 2, row.type, TypeCode::Int), 1);
    l->MmbrIdx = nullptr;
    t.Run();
    const uint8_t* at = reinterpret_cast<uint8_t*>(&t.Slot(-128)) + 8 + row.width * row.index;
    const uint64_t value = 0x0102030405060708;
    EXPECT_EQ(std::memcmp(at, &value, static_cast<size_t>(row.width)), 0) << "type " << row.type;
    EXPECT_EQ(at[row.width], 0xEE) << "type " << row.type << ": nothing past the element";
  }
}

// a[2].m = v: the member's offset after the element's address; the
// operand's member word is the same afterwards.
TEST(BinaryRun, NativeStoresIntoMembersOfElements) {
  BinBench t(true);
  ClassRecord* st = t.b.p.Class(ClassKind::Struct, 16);
  t.b.p.Member(st, TypeCode::Int)->offset = 0;
  VarRecord* m = t.b.p.Member(st, TypeCode::SDword);
  m->offset = 8;
  VarRecord* a = t.b.p.StructVar(st, Storage::Local);
  a->offset = -128;
  t.b.p.SetArray(a, {4});
  ExprOperand* l = t.Op(OperandKind::Local, a);
  ExprOperand index = IntSubscript(2);
  l->Idx = &index;
  l->IdxCnt = 1;
  l->MmbrVar = Addr(m);
  std::memset(&t.Slot(-128), 0xEE, 128);
  ASSERT_EQ(t.Gen(7, l, t.Const(-3), 2, TypeCode::SDword, TypeCode::Int), 1);
  EXPECT_EQ(l->MmbrVar, Addr(m));
  l->Idx = nullptr;
  t.Run();
  const uint8_t* at = reinterpret_cast<uint8_t*>(&t.Slot(-128)) + 2 * 16 + 8;
  int32_t v;
  std::memcpy(&v, at, 4);
  EXPECT_EQ(v, -3);
  EXPECT_EQ(at[4], 0xEE) << "a 4-byte member";
}

// x = a[i]: the element's value, stored at x's width.
TEST(BinaryRun, NativeElementLoads) {
  for (int64_t type : {TypeCode::Dword, TypeCode::Int, TypeCode::Byte}) {
    ElementBench t;
    for (int k = 0; k < 16; ++k) t.Array()[k] = static_cast<uint8_t>(0x80 + k);
    VarRecord* x = t.Local(type, -8);
    t.Slot(-8) = 0x5555555555555555;
    ExprOperand* r = t.Element(TypeCode::Byte, 5);
    ASSERT_EQ(t.Gen(7, t.Op(OperandKind::Local, x), r, 3, type, TypeCode::Byte), 1);
    t.Run();
    const int64_t w = WidthOf(type);
    uint64_t want = 0x5555555555555555;
    const uint64_t mask = w == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * w)) - 1;
    want = (want & ~mask) | 0x85;
    EXPECT_EQ(t.Slot(-8), want) << "type " << type;
  }
}

// ---- Native variable stores ----

TEST(BinaryRun, NativeVariableStores) {
  {
    // A local BYTE from an int variable: a 1-byte store.
    BinBench t(true);
    VarRecord* x = t.Local(TypeCode::Byte, -16);
    VarRecord* n = t.Local(TypeCode::Int, -24);
    t.Slot(-16) = 0xEEEEEEEEEEEEEEEE;
    t.Slot(-24) = 0x1234;
    ASSERT_EQ(t.Gen(7, t.Op(OperandKind::Local, x), t.Op(OperandKind::Local, n), 3, TypeCode::Byte, TypeCode::Int),
              1);
    t.Run();
    EXPECT_EQ(t.Slot(-16), 0xEEEEEEEEEEEEEE34u);
  }
  {
    // A global DWORD from a global signed 32-bit variable, and a QWORD from it.
    BinBench t(true);
    VarRecord* x = t.Global(TypeCode::Dword, 16);
    VarRecord* y = t.Global(TypeCode::SDword, 32);
    VarRecord* q = t.Global(TypeCode::Qword, 48);
    t.b.PutData<uint64_t>(16, 0xEEEEEEEEEEEEEEEE);
    t.b.PutData<uint64_t>(32, 0x77777777FFFFFFFE);
    ASSERT_EQ(t.Gen(7, t.Op(OperandKind::Global, x), t.Op(OperandKind::Global, y), 1, TypeCode::Dword,
                    TypeCode::SDword),
              1);
    ASSERT_EQ(t.Gen(7, t.Op(OperandKind::Global, q), t.Op(OperandKind::Global, y), 1, TypeCode::Qword,
                    TypeCode::SDword),
              1);
    t.Run();
    EXPECT_EQ(t.DataAt<uint64_t>(16), 0xEEEEEEEEFFFFFFFEu);
    EXPECT_EQ(t.DataAt<int64_t>(48), -2) << "read with sign extension";
  }
  {
    // A variable of the thread context: r13 plus its offset, 8 bytes.
    BinBench t(true);
    VarRecord* v = t.b.p.Var(TypeCode::Byte, 0);
    v->threadLocal = 1;
    v->offset = 0x400;
    ASSERT_EQ(t.Gen(7, t.Op(OperandKind::Global, v), t.Const(0x123456789), 2, TypeCode::Byte, TypeCode::Int), 1);
    t.Run();
    uint64_t got;
    std::memcpy(&got, reinterpret_cast<uint8_t*>(t.runner.context()) + 0x400, 8);
    EXPECT_EQ(got, 0x123456789u);
  }
}

// Inside a method, a member of the method's class (or of its base) that a
// lookup gave as a local is addressed from the object at [rbp + 16], and
// its record is bound to the class from then on.
TEST(BinaryRun, NativeStoresIntoMembersOfTheCurrentObject) {
  BinBench t(true);
  ClassRecord* base = t.b.p.Class(ClassKind::Class, 32);
  ClassRecord* cls = t.b.p.Class(ClassKind::Class, 32);
  t.b.p.SetBase(cls, base);
  VarRecord* m = t.b.p.Member(base, TypeCode::Int, "count");
  m->offset = 16;
  m->owner = nullptr;  // as a lookup leaves it
  m->storage = Storage::Local;
  t.c()->currentFunction->ownerClass = cls;
  uint64_t object[4] = {};
  t.Slot(16) = Addr(object);
  ASSERT_EQ(t.Gen(7, t.Op(OperandKind::LookupLocal, m), t.Const(41), 2, TypeCode::Int, TypeCode::Int), 1);
  EXPECT_EQ(m->owner, base);
  t.Run();
  EXPECT_EQ(object[2], 41u);
}

// A by-reference parameter is stored through the address its slot holds;
// the slot keeps it.
TEST(BinaryRun, NativeStoresThroughByReferenceVariables) {
  BinBench t(true);
  VarRecord* p = t.b.p.Var(TypeCode::Int, Storage::ByRef);
  p->offset = -16;
  uint64_t target = 0;
  t.Slot(-16) = Addr(&target);
  for (int64_t kind : {OperandKind::RefParam, OperandKind::Local}) {
    ASSERT_EQ(t.Gen(7, t.Op(kind, p), t.Const(kind), 2, TypeCode::Int, TypeCode::Int), 1) << t.b.m.AllErrors();
  }
  t.Run();
  EXPECT_EQ(t.Slot(-16), Addr(&target));
  EXPECT_EQ(target, static_cast<uint64_t>(OperandKind::Local));
}

// ---- Pointer arithmetic ----

TEST(BinaryRun, NativePointerArithmeticScales) {
  int32_t buf[16] = {};
  struct Row {
    int64_t op;
    bool constant;
    int64_t value;
    uint64_t moved;  // bytes
  };
  const Row rows[] = {{6, true, 3, 12}, {5, true, 2, static_cast<uint64_t>(-8)}, {6, false, 2, 8},
                      {24, true, 1, 4}, {7, true, 5, 0}};
  for (const Row& row : rows) {
    BinBench t(true);
    TYantCompiler* c = t.c();
    VarRecord* p = t.Local(TypeCode::Pointer, -16);
    p->level = 1;
    p->pointee = TypeCode::SDword;
    VarRecord* n = t.Local(TypeCode::Int, -24);
    t.Slot(-16) = Addr(&buf[4]);
    t.Slot(-24) = static_cast<uint64_t>(row.value);
    c->LeftIsPointer = 1;
    c->PointerLevel = 1;
    c->PointeeType = TypeCode::SDword;
    ExprOperand* r = row.constant ? t.Const(row.value) : t.Op(OperandKind::Local, n);
    ASSERT_EQ(t.Gen(row.op, t.Op(OperandKind::Local, p), r, row.constant ? 2 : 3, TypeCode::Pointer, TypeCode::Int),
              1)
        << t.b.m.AllErrors();
    t.Run();
    if (row.op == 7) {
      EXPECT_EQ(t.Slot(-16), 5u) << "an assignment is never scaled";
    } else {
      EXPECT_EQ(t.Slot(-16), Addr(&buf[4]) + row.moved) << "op " << row.op;
    }
  }
}

// ---- ARM64 ----

// The assembler refuses a request (the add of x += y): the operation is
// reported and appends nothing.
TEST(BinaryArm64, ARefusedRequestFailsTheOperation) {
  BinBench t(false, Target::Arm64);
  VarRecord* x = t.Local(TypeCode::Int, -16);
  VarRecord* y = t.Local(TypeCode::Int, -24);
  const uint64_t size = t.c()->CodeSize, pos = t.c()->CodePos;
  zav_test::RefusedRequests refusal(OpAdd);
  EXPECT_EQ(t.Gen(6, t.Op(OperandKind::Local, x), t.Op(OperandKind::Local, y), 3, TypeCode::Int, TypeCode::Int), 0);
  EXPECT_EQ(refusal.refused(), 1);
  EXPECT_EQ(t.c()->CodeSize, size);
  EXPECT_EQ(t.c()->CodePos, pos);
  ASSERT_FALSE(t.b.m.errors().empty());
  EXPECT_NE(t.b.m.errors()[0].find("the instruction add (2 operands) cannot be encoded for this target"),
            std::string::npos)
      << t.b.m.errors()[0];
}

// int x op= y with y a narrower C integer in the frame, whose slot holds
// stale bytes above it: y is read at its width, signed or unsigned as its
// type says, in both forms.
TEST(BinaryRun, NarrowSourcesAreReadAtTheirWidth) {
  struct Row {
    int64_t type;
    uint64_t slot;
    int64_t value;
  };
  const Row rows[] = {
      {TypeCode::Char, 0xDEADBEEFCAFEBAFF, -1},          {TypeCode::Byte, 0xDEADBEEFCAFEBAF0, 0xF0},
      {TypeCode::SWord, 0xDEADBEEFCAFEFFFE, -2},         {TypeCode::Word, 0xDEADBEEFCAFEFFF0, 0xFFF0},
      {TypeCode::SDword, 0xDEADBEEFFFFFFFFD, -3},        {TypeCode::Dword, 0xDEADBEEFFFFFFFF0, 0xFFFFFFF0},
  };
  for (bool native : {true, false}) {
    for (const Row& row : rows) {
      for (int64_t op : {6, 5, 7}) {
        BinBench t(native);
        VarRecord* x = t.Local(TypeCode::Int, -16);
        VarRecord* y = t.Local(row.type, -24);
        t.Slot(-16) = 100;
        t.Slot(-24) = row.slot;
        ASSERT_EQ(t.Gen(op, t.Op(OperandKind::Local, x), t.Op(OperandKind::Local, y), 3, TypeCode::Int, row.type), 1);
        t.Run();
        const int64_t want = op == 6 ? 100 + row.value : op == 5 ? 100 - row.value : row.value;
        EXPECT_EQ(static_cast<int64_t>(t.Slot(-16)), want)
            << (native ? "native" : "default") << " op " << op << " source type " << row.type;
      }
    }
  }
}

// Both one-shot requests: the right operand in the result register, the
// left one's value in the pointer register; both are cleared.
TEST(BinaryCases, OneShotRequestsAreHonouredAndCleared) {
  REQUIRE_LLVM_MC();
  BinBench t(true);
  TYantCompiler* c = t.c();
  VarRecord* x = t.Local(TypeCode::Int, -16);
  VarRecord* y = t.Local(TypeCode::Int, -24);
  c->RightReady = 1;
  c->LeftReady = 1;
  ASSERT_EQ(t.Gen(5, t.Op(OperandKind::Local, x), t.Op(OperandKind::Local, y), 3, TypeCode::Int, TypeCode::Int), 1);
  EXPECT_EQ(c->RightReady, 0u);
  EXPECT_EQ(c->LeftReady, 0u);
  const std::string listing = X64Listing(c->CodeBuf, c->CodeSize);
  EXPECT_EQ(listing.rfind("mov qword ptr [r13 + 536], rax; mov rax, rcx; mov rcx, qword ptr [r13 + 536]", 0), 0u)
      << listing;
}

// An operation that changes an external variable hands the new value on
// (the store sequence keeps r13 and r14 around its call); one that changes
// any other variable stores nothing more.
TEST(BinaryCases, OnlyAnExternalDestinationTakesTheStoreOfItsValue) {
  REQUIRE_LLVM_MC();
  struct Row {
    int64_t kind;
    int64_t storage;
    bool stored;
  };
  const Row rows[] = {{OperandKind::External, Storage::External, true},
                      {OperandKind::Global, Storage::Global, false},
                      {OperandKind::Local, Storage::Local, false}};
  for (const Row& row : rows) {
    for (const int64_t op : {7, 6}) {  // an assignment, a compound addition
      BinBench t(false);
      TYantCompiler* c = t.c();
      VarRecord* v = t.b.p.Var(TypeCode::Int, row.storage);
      v->offset = row.kind == OperandKind::Local ? -16 : 16;
      ASSERT_EQ(t.Gen(op, t.Op(row.kind, v), t.Const(5), 2, TypeCode::Int, TypeCode::Int), 1) << t.b.m.AllErrors();
      const std::string listing = X64Listing(c->CodeBuf, c->CodeSize);
      EXPECT_EQ(listing.find("push r13; push r14") != std::string::npos, row.stored)
          << "kind " << row.kind << ", op " << op << ": " << listing;
    }
  }
}

// The shifts: an immediate count is an 8-bit immediate, never moved into
// rbx; a right shift is arithmetic only in native code on a signed value.
TEST(BinaryCases, ShiftForms) {
  REQUIRE_LLVM_MC();
  struct Row {
    bool native;
    int64_t op;
    int64_t type;
    bool constant;
    const char* last;
  };
  const Row rows[] = {
      {true, 22, TypeCode::Int, true, "shl qword ptr [rax], 3"},
      {true, 21, TypeCode::Int, true, "sar qword ptr [rax], 3"},
      {false, 21, TypeCode::Int, true, "shr qword ptr [rax], 3"},
      {true, 21, TypeCode::Dword, true, "shr dword ptr [rax], 3"},
      {false, 21, TypeCode::Dword, true, "shr dword ptr [rax], 3"},
      {true, 21, TypeCode::Int, false, "sar qword ptr [rax], cl"},
      {true, 22, TypeCode::Byte, false, "shl byte ptr [rax], cl"},
  };
  for (const Row& row : rows) {
    BinBench t(row.native);
    VarRecord* x = t.Local(row.type, -16);
    VarRecord* n = t.Local(TypeCode::Int, -24);
    ExprOperand* r = row.constant ? t.Const(3) : t.Op(OperandKind::Local, n);
    ASSERT_EQ(t.Gen(row.op, t.Op(OperandKind::Local, x), r, row.constant ? 2 : 3, row.type, TypeCode::Int), 1);
    const std::string listing = X64Listing(t.c()->CodeBuf, t.c()->CodeSize);
    const size_t at = listing.rfind("; ");
    EXPECT_EQ(at == std::string::npos ? listing : listing.substr(at + 2), row.last) << listing;
    EXPECT_EQ(listing.find("rbx"), std::string::npos) << listing;
  }
}

// Inside a method, a member of the current object is added to in place
// through the object pointer at [rbp + 16], never through module data.
TEST(BinaryRun, NativeInPlaceAdditionOnAMemberOfTheCurrentObject) {
  for (int64_t type : {TypeCode::Int, TypeCode::SWord}) {
    BinBench t(true);
    ClassRecord* cls = t.b.p.Class(ClassKind::Class, 32);
    VarRecord* m = t.b.p.Member(cls, type, "total");
    m->offset = 8;
    t.c()->currentFunction->ownerClass = cls;
    uint64_t object[4] = {0, 0xEEEEEEEEEEEE0010, 0, 0};
    t.Slot(16) = Addr(object);
    ASSERT_EQ(t.Gen(24, t.Op(OperandKind::Global, m), t.Const(5), 2, type, TypeCode::Int), 1);
    EXPECT_EQ(t.c()->RelocCount, 0u) << "no data reference";
    t.Run();
    EXPECT_EQ(object[1], 0xEEEEEEEEEEEE0015u) << "type " << type << " (a 2-byte member keeps the bytes after it)";
  }
}

// A service that reports the compilation's first error (here the operand
// resolver, the load of x's address refused) fails the operation: nothing
// is appended and no jump record is left behind.
TEST(BinaryArm64, AnErrorInAnOperandLoadLeavesNoJumpRecord) {
  BinBench t(false, Target::Arm64);
  TYantCompiler* c = t.c();
  VarRecord* x = t.Local(TypeCode::Int, -16);
  c->CondMode = 2;
  c->CondFalseLabel = 3;
  const uint64_t size = c->CodeSize;
  zav_test::RefusedRequests refusal(OpLea);
  const int64_t result = t.Gen(20, t.Op(OperandKind::Local, x), t.Const(4), 2, TypeCode::Int, TypeCode::Int);
  EXPECT_GE(refusal.refused(), 1);
  ASSERT_FALSE(t.b.m.errors().empty());
  EXPECT_NE(t.b.m.errors()[0].find("the instruction lea (2 operands) cannot be encoded"), std::string::npos)
      << t.b.m.errors()[0];
  EXPECT_EQ(result, 0);
  EXPECT_EQ(c->CodeSize, size);
  EXPECT_EQ(c->JumpList, nullptr);
}

// p = a with a an array used as a pointer: p holds the array's address.
TEST(BinaryRun, AnArrayGivenToAPointer) {
  for (bool native : {true, false}) {
    BinBench t(native);
    TYantCompiler* c = t.c();
    VarRecord* p = t.Local(TypeCode::Pointer, -16);
    p->level = 1;
    p->pointee = TypeCode::Byte;
    VarRecord* a = t.Local(TypeCode::Byte, -64);
    t.b.p.SetArray(a, {16});
    c->LeftIsPointer = 1;
    c->RightIsPointer = 2;
    c->PointerLevel = 1;
    c->PointeeType = TypeCode::Byte;
    ASSERT_EQ(t.Gen(7, t.Op(OperandKind::Local, p), t.Op(OperandKind::Local, a), 3, TypeCode::Pointer,
                    TypeCode::Byte),
              1)
        << t.b.m.AllErrors();
    t.Run();
    EXPECT_EQ(t.Slot(-16), Addr(&t.Slot(-64))) << (native ? "native" : "default");
  }
}

// The default form scales a constant given to a pointer only when the left
// operand has a class: by the class's size, under a comparison too, and
// with the class alone when the left operand carries no pointer mark (the
// stride is then still read from the operand).
TEST(BinaryRun, DefaultFormPointerConstantsScaleByTheClass) {
  struct Row {
    bool withClass;
    int64_t leftIsPointer;
  };
  for (const Row row : {Row{true, 1}, Row{false, 1}, Row{true, 0}}) {
    const bool withClass = row.withClass;
    BinBench t(false);
    TYantCompiler* c = t.c();
    ClassRecord* st = t.b.p.Class(ClassKind::Struct, 24);
    VarRecord* p = t.Local(TypeCode::Pointer, -16);
    p->level = 1;
    p->pointee = TypeCode::StructType;
    p->classRecord = st;
    t.Slot(-16) = 0x1000;
    c->LeftIsPointer = row.leftIsPointer;
    c->PointerLevel = 1;
    c->PointeeType = TypeCode::StructType;
    c->LeftClass = withClass ? st : nullptr;
    ASSERT_EQ(t.Gen(6, t.Op(OperandKind::Local, p), t.Const(2), 2, TypeCode::Pointer, TypeCode::Int), 1);
    t.Run();
    EXPECT_EQ(t.Slot(-16), withClass ? 0x1000u + 48 : 0x1000u + 2)
        << (withClass ? "a class" : "no class") << ", pointer mark " << row.leftIsPointer;
  }
}
// ExprOp codes of the operators and CondMode words the direct case reads.
namespace DirectOp {
enum : int64_t { Assign = 7, Bior = 10, Beor = 11, And = 12, NotEq = 13, EqEq = 14, MoreEq = 15, More = 17,
                 LessEq = 18, Less = 20, RShift = 21, LShift = 22, Minus = 23, Plus = 24 };
}  // namespace DirectOp
constexpr int64_t kCondValue = 2, kCondBranch = 3;

// The default form's operation on an int frame slot, written at once,
// against the generic path with its rewrites (the direct case kept off):
// every shape gives the same bytes, the same code position and leaves the
// same compiler words, operand state, encoder state and (for a comparison
// in the branch form) jump record. The table crosses
// the operators with locals, parameters and temporaries on both sides,
// constants at and past the 32-bit border, displacements of both sizes
// (and 0, which the direct case leaves alone), the forms whose value is
// not read, comparisons in every condition form, shifts by constant
// counts, and shapes the direct case must leave to the generic path.
struct DirectRoadState {
  std::vector<uint8_t> code;
  uint64_t codePos, skipArrayLoad, ptrStringMode, lastSubCount, bArgLoad, loadAddrOnce, rightReady, leftReady,
      bPtrOperand, nativeLoadMode, dataSize, pendingOrJump;
  OperandProcessState operands;
  int64_t byteCount;
  int64_t outAt;
  int64_t result;
  uint8_t errorSeen;
  // The condition's words and its branch's jump record.
  int64_t condMode;
  uint64_t wholeCompareEnd;
  bool jumped;
  uint64_t patchOff, endOff, label;
  uint8_t isCond;
  // The slot load a parameter's loader keeps while it completes the operand.
  bool slotLoadCounter;
  uint64_t slotLoadAt, slotLoadEnd;
  int64_t slotLoadBase, slotLoadDisp;
};

struct DirectRoadShape {
  int64_t op;
  int64_t leftKind;    // 16 local, 17 parameter, 15 temporary
  int64_t rightKind;   // the same, or 6 a constant
  int64_t leftOffset;
  int64_t rightOffset;  // the constant's value for kind 6
  int64_t leftType, rightType;  // the operand words the caller publishes
  int unused;          // 0 read, 1 ValueUnused, 2 TempStoreAddressUnused
  int64_t recordType = TypeCode::Int;
  int64_t storage = Storage::Local;
  int64_t condMode = 0;
  // A global on the left: one the thread context holds (the function's
  // value), or one of module data; in a method whose class has a member of
  // its name.
  bool resident = true;
  bool inMethod = false;
  // The type of the call made last, for the value of a call on the right
  // (kind 30).
  int64_t lastCallType = TypeCode::Int;
  // Compiled by the multiplication's and division's generator
  // (GenMulDivMod) instead of GenBinaryOp.
  bool mulDiv = false;
  // The pointer operand word the caller sets (a C pointer's operation).
  int64_t ptrOperand = 0;
  // The division report's switch as the compilation read it (-1 unread).
  int64_t noDivNeg = -1;
  // The statement's line (none: no statement).
  uint64_t line = 0;
};

DirectRoadState CompileShape(const DirectRoadShape& s, bool general) {
  KeepToGeneralOperatorPath(general);
  BinBench t(false);
  TYantCompiler* c = t.c();
  if (s.inMethod) {
    ClassRecord* cls = t.b.p.Class(ClassKind::Class, 64);
    VarRecord* m = t.b.p.Member(cls, TypeCode::Int, "r");
    m->offset = 8;
    c->currentFunction->ownerClass = cls;
  }
  auto slot = [&t, &s](int64_t kind, int64_t offset) {
    if (kind == OperandKind::FrameTemp) return t.Op(kind, t.FrameTemp(s.recordType, offset));
    VarRecord* v = t.b.p.Var(s.recordType, s.storage);
    v->offset = offset;
    if (kind == OperandKind::Global && s.resident) SetVarFlag(v, VarFlag::ContextResident);
    if (s.inMethod) v->name = const_cast<char*>("r");
    return t.Op(kind, v);
  };
  ExprOperand* l = slot(s.leftKind, s.leftOffset);
  ExprOperand* r = s.rightKind == OperandKind::IntConst ? t.Const(s.rightOffset)
                   : s.rightKind == kCallResultKind    ? t.Op(kCallResultKind, nullptr)
                                                       : slot(s.rightKind, s.rightOffset);
  c->LastCallType = s.lastCallType;
  // Words the loaders and the set-up change, at values they do not leave.
  c->SkipArrayLoad = 1;
  c->PtrStringMode = 1;
  c->LastSubCount = 5;
  c->bArgLoad = 1;
  c->CondMode = s.condMode;
  c->CondFalseLabel = 77;
  Cx().Operators->WholeCompareEnd = 0;
  JumpRecord* jumpsBefore = c->JumpList;
  Cx().Operands->OperandState.ResultState = ResultReg::Address;
  c->LastSlotLoad = {&c->CodePos, 3, 9, AsmReg::Rcx, 0x48};
  c->ValueUnused = s.unused == 1 ? 1 : 0;
  c->TempStoreAddressUnused = s.unused == 2 ? 1 : 0;
  DirectRoadState st{};
  const int64_t rightClass = s.rightKind == OperandKind::IntConst ? 2 : s.rightKind == kCallResultKind ? 1 : 3;
  c->bPtrOperand = s.ptrOperand;
  Cx().Operators->NoDivNegSetting = s.noDivNeg;
  BlockNode statement{};
  statement.line = s.line;
  BlockNode* const savedStatement = Cx().CodeBuffer->EmitState.CurStatement;
  if (s.line != 0) Cx().CodeBuffer->EmitState.CurStatement = &statement;
  if (s.mulDiv) {
    c->LeftType = s.leftType;
    c->RightType = s.rightType;
    st.result = GenMulDivMod(c, s.op, l, r, rightClass == 2 ? StorageCode::Constant : StorageCode::Frame);
  } else {
    st.result = t.Gen(s.op, l, r, rightClass, s.leftType, s.rightType);
  }
  KeepToGeneralOperatorPath(false);
  Cx().CodeBuffer->EmitState.CurStatement = savedStatement;
  st.code.assign(c->CodeBuf, c->CodeBuf + c->CodeSize);
  st.codePos = c->CodePos;
  st.skipArrayLoad = c->SkipArrayLoad;
  st.ptrStringMode = c->PtrStringMode;
  st.lastSubCount = c->LastSubCount;
  st.bArgLoad = c->bArgLoad;
  st.loadAddrOnce = c->LoadAddrOnce;
  st.rightReady = c->RightReady;
  st.leftReady = c->LeftReady;
  st.bPtrOperand = c->bPtrOperand;
  st.nativeLoadMode = c->NativeLoadMode;
  st.dataSize = c->DataSize;
  st.pendingOrJump = c->PendingOrJump;
  st.operands = Cx().Operands->OperandState;
  st.byteCount = c->AsmBin->byteCount;
  st.outAt = c->AsmBin->outPtr - c->InstrBuf;
  st.errorSeen = c->errorSeen;
  st.condMode = c->CondMode;
  st.wholeCompareEnd = Cx().Operators->WholeCompareEnd;
  st.jumped = c->JumpList != jumpsBefore;
  if (st.jumped) {
    st.patchOff = c->JumpList->PatchOff;
    st.endOff = c->JumpList->EndOff;
    st.label = c->JumpList->Label;
    st.isCond = c->JumpList->IsCond;
  }
  st.slotLoadCounter = c->LastSlotLoad.counter != nullptr;
  st.slotLoadAt = c->LastSlotLoad.at;
  st.slotLoadEnd = c->LastSlotLoad.end;
  st.slotLoadBase = c->LastSlotLoad.base;
  st.slotLoadDisp = c->LastSlotLoad.disp;
  c->LastSlotLoad = {};
  c->ValueUnused = 0;
  c->TempStoreAddressUnused = 0;
  c->CondMode = 0;
  return st;
}

void ExpectSameState(const DirectRoadShape& s, const DirectRoadState& a, const DirectRoadState& b) {
  const std::string at = "op " + std::to_string(s.op) + " kinds " + std::to_string(s.leftKind) + "," +
                         std::to_string(s.rightKind) + " at " + std::to_string(s.leftOffset) + "," +
                         std::to_string(s.rightOffset) + " types " + std::to_string(s.leftType) + "," +
                         std::to_string(s.rightType) + " unused " + std::to_string(s.unused) + " record " +
                         std::to_string(s.recordType) + " storage " + std::to_string(s.storage) + " cond " +
                         std::to_string(s.condMode) + " resident " + std::to_string(s.resident) + " method " +
                         std::to_string(s.inMethod) + " call type " + std::to_string(s.lastCallType);
  EXPECT_EQ(a.result, b.result) << at;
  EXPECT_EQ(Hex(a.code.data(), a.code.size()), Hex(b.code.data(), b.code.size())) << at;
  EXPECT_EQ(a.codePos, b.codePos) << at;
  EXPECT_EQ(a.skipArrayLoad, b.skipArrayLoad) << at;
  EXPECT_EQ(a.ptrStringMode, b.ptrStringMode) << at;
  EXPECT_EQ(a.lastSubCount, b.lastSubCount) << at;
  EXPECT_EQ(a.bArgLoad, b.bArgLoad) << at;
  EXPECT_EQ(a.loadAddrOnce, b.loadAddrOnce) << at;
  EXPECT_EQ(a.rightReady, b.rightReady) << at;
  EXPECT_EQ(a.leftReady, b.leftReady) << at;
  EXPECT_EQ(a.bPtrOperand, b.bPtrOperand) << at;
  EXPECT_EQ(a.nativeLoadMode, b.nativeLoadMode) << at;
  EXPECT_EQ(a.dataSize, b.dataSize) << at;
  EXPECT_EQ(a.pendingOrJump, b.pendingOrJump) << at;
  EXPECT_EQ(std::memcmp(&a.operands, &b.operands, sizeof a.operands), 0) << at;
  EXPECT_EQ(a.byteCount, b.byteCount) << at;
  EXPECT_EQ(a.outAt, b.outAt) << at;
  EXPECT_EQ(a.errorSeen, b.errorSeen) << at;
  EXPECT_EQ(a.condMode, b.condMode) << at;
  EXPECT_EQ(a.wholeCompareEnd, b.wholeCompareEnd) << at;
  EXPECT_EQ(a.jumped, b.jumped) << at;
  EXPECT_EQ(a.patchOff, b.patchOff) << at;
  EXPECT_EQ(a.endOff, b.endOff) << at;
  EXPECT_EQ(a.label, b.label) << at;
  EXPECT_EQ(a.isCond, b.isCond) << at;
  EXPECT_EQ(a.slotLoadCounter, b.slotLoadCounter) << at;
  EXPECT_EQ(a.slotLoadAt, b.slotLoadAt) << at;
  EXPECT_EQ(a.slotLoadEnd, b.slotLoadEnd) << at;
  EXPECT_EQ(a.slotLoadBase, b.slotLoadBase) << at;
  EXPECT_EQ(a.slotLoadDisp, b.slotLoadDisp) << at;
}

TEST(BinaryDirect, SlotOperationsMatchTheGeneralPath) {
  const int64_t ops[] = {DirectOp::Assign, DirectOp::Plus, DirectOp::Minus, DirectOp::And, DirectOp::Bior, DirectOp::Beor};
  // Frame slots on both sides; on the left also a slot of the thread context (a global it holds) and a
  // parameter reached through its word in module data.
  const int64_t lefts[] = {OperandKind::Local, OperandKind::LookupLocal, OperandKind::FrameTemp, OperandKind::Global,
                           OperandKind::Param};
  // On the right also the value of the call made last.
  const int64_t rights[] = {OperandKind::Local, OperandKind::LookupLocal, OperandKind::FrameTemp, kCallResultKind};
  const int64_t offsets[][2] = {{0x28, 0x30}, {127, 128}, {-16, -24}, {0x1000, 8}, {1, 0x7FFFFFF0}, {0x18, 0x58}};
  const int64_t constants[] = {0, 1, -1, 65535, INT32_MAX, INT32_MIN, int64_t{1} << 31, -(int64_t{1} << 40)};
  const int64_t types[][2] = {{TypeCode::Int, TypeCode::Int}, {0, 0}, {0, TypeCode::Int}};
  std::vector<DirectRoadShape> shapes;
  for (int64_t op : ops) {
    for (int64_t lk : lefts) {
      for (int unused = 0; unused < 3; ++unused) {
        for (const auto& ty : types) {
          for (const auto& at : offsets) {
            for (int64_t rk : rights) shapes.push_back({op, lk, rk, at[0], at[1], ty[0], ty[1], unused});
          }
          for (int64_t k : constants) shapes.push_back({op, lk, OperandKind::IntConst, 0x20, k, ty[0], ty[1], unused});
        }
      }
    }
  }
  // What the direct case leaves to the generic path.
  const DirectRoadShape others[] = {
      {DirectOp::Plus, OperandKind::Local, OperandKind::Local, 0, 0x30, TypeCode::Int, TypeCode::Int, 0},
      {DirectOp::Plus, OperandKind::Local, OperandKind::Local, 0x28, 0, TypeCode::Int, TypeCode::Int, 1},
      {DirectOp::Assign, OperandKind::Local, OperandKind::Local, 0x28, 0x30, TypeCode::Int64, TypeCode::Int64, 1,
       TypeCode::Int64},
      {DirectOp::Plus, OperandKind::Local, OperandKind::Local, 0x28, 0x30, TypeCode::Dword, TypeCode::Dword, 0,
       TypeCode::Dword},
      {DirectOp::Assign, OperandKind::Local, OperandKind::Local, 0x28, 0x30, TypeCode::Int, TypeCode::Int, 1,
       TypeCode::Int, Storage::ByRef},
      {DirectOp::Minus, OperandKind::LookupLocal, OperandKind::Local, 0x28, 0x30, TypeCode::Int, TypeCode::Int, 0,
       TypeCode::Int, Storage::ByRef},
      {DirectOp::LShift, OperandKind::Local, OperandKind::IntConst, 0x28, 3, TypeCode::Int, TypeCode::Int, 1},
      {DirectOp::RShift, OperandKind::FrameTemp, OperandKind::Local, 0x28, 0x30, TypeCode::Int, TypeCode::Int, 0},
      {DirectOp::Less, OperandKind::Local, OperandKind::Local, 0x28, 0x30, TypeCode::Int, TypeCode::Int, 0},
      {DirectOp::More, OperandKind::Local, OperandKind::IntConst, 0x28, 9, TypeCode::Int, TypeCode::Int, 0,
       TypeCode::Int, Storage::Local, kCondValue},
      {DirectOp::Plus, OperandKind::Local, OperandKind::Local, 0x28, 0x30, TypeCode::Int, TypeCode::Int, 1,
       TypeCode::Int, Storage::Local, kCondBranch},
      {DirectOp::Assign, OperandKind::Local, OperandKind::Local, 0x28, 0x30, TypeCode::Float, TypeCode::Float, 1,
       TypeCode::Float},
      // A global of module data, a context slot at offset 0 or of another
      // type, and one a method's class has a member of the name of.
      {DirectOp::Assign, OperandKind::Global, OperandKind::FrameTemp, 0x18, 0x58, TypeCode::Int, TypeCode::Int, 1,
       TypeCode::Int, Storage::Global, 0, false},
      {DirectOp::Plus, OperandKind::Global, OperandKind::IntConst, 0x18, 5, TypeCode::Int, TypeCode::Int, 0,
       TypeCode::Int, Storage::Global, 0, false},
      {DirectOp::Assign, OperandKind::Global, OperandKind::FrameTemp, 0, 0x58, TypeCode::Int, TypeCode::Int, 1},
      {DirectOp::Assign, OperandKind::Global, OperandKind::FrameTemp, 0x18, 0x58, TypeCode::Int64, TypeCode::Int64, 1,
       TypeCode::Int64},
      {DirectOp::Assign, OperandKind::Global, OperandKind::FrameTemp, 0x18, 0x58, TypeCode::Int, TypeCode::Int, 1,
       TypeCode::Int, Storage::Local, 0, true, true},
      {DirectOp::Assign, OperandKind::Local, OperandKind::FrameTemp, 0x18, 0x58, TypeCode::Int, TypeCode::Int, 1,
       TypeCode::Int, Storage::Local, 0, true, true},
  };
  // A parameter of each storage a parameter slot has (by reference stays generic), at offset 0 and
  // others, of other types, and in a method (where it is no member of the class).
  for (int64_t op : ops) {
    for (int64_t storage : {int64_t{Storage::Shared}, int64_t{0}, int64_t{-1}, int64_t{TypeCode::Pointer},
                            int64_t{Storage::ByRef}}) {
      for (int64_t rk : rights) {
        shapes.push_back({op, OperandKind::Param, rk, 0x40, 0x30, TypeCode::Int, TypeCode::Int, 0, TypeCode::Int,
                          storage});
      }
      shapes.push_back({op, OperandKind::Param, OperandKind::IntConst, 0x40, -9, TypeCode::Int, TypeCode::Int, 0,
                        TypeCode::Int, storage});
    }
    for (int64_t lo : {int64_t{0}, int64_t{8}, int64_t{0x12340}}) {
      shapes.push_back({op, OperandKind::Param, OperandKind::FrameTemp, lo, 0x30, TypeCode::Int, TypeCode::Int, 0,
                        TypeCode::Int, Storage::Shared});
    }
    for (int64_t type : {int64_t{TypeCode::Int64}, int64_t{TypeCode::Dword}, int64_t{TypeCode::Float},
                         int64_t{TypeCode::Pointer}}) {
      shapes.push_back({op, OperandKind::Param, OperandKind::FrameTemp, 0x40, 0x30, type, type, 0, type,
                        Storage::Shared});
    }
    shapes.push_back({op, OperandKind::Param, OperandKind::FrameTemp, 0x40, 0x30, TypeCode::Int, TypeCode::Int, 1,
                      TypeCode::Int, Storage::Shared, 0, true, true});
    shapes.push_back({op, OperandKind::Param, OperandKind::IntConst, 0x40, 3, TypeCode::Int, TypeCode::Int, 0,
                      TypeCode::Int, Storage::Shared, 0, true, true});
  }
  // The value of a call of another type than int stays generic.
  for (int64_t type : {int64_t{TypeCode::Float}, int64_t{TypeCode::Int64}, int64_t{TypeCode::Variant},
                       int64_t{TypeCode::String}, int64_t{TypeCode::Pointer}, int64_t{TypeCode::Dword},
                       int64_t{kCallTypeAtRunTime}, int64_t{0}}) {
    for (int unused = 0; unused < 2; ++unused) {
      shapes.push_back({DirectOp::Assign, OperandKind::Local, kCallResultKind, 0x20, 0, TypeCode::Int, TypeCode::Int,
                        unused, TypeCode::Int, Storage::Local, 0, true, false, type});
    }
  }
  // Comparisons in both branch forms (the whole condition, or one part of
  // it already jumped); the value form stays with the generic path.
  const int64_t compares[] = {DirectOp::EqEq, DirectOp::NotEq, DirectOp::Less,
                              DirectOp::More, DirectOp::LessEq, DirectOp::MoreEq};
  for (int64_t op : compares) {
    for (int64_t cond : {int64_t{0}, kCondValue, kCondBranch}) {
      for (int64_t lk : lefts) {
        for (const auto& at : offsets) {
          for (int64_t rk : rights) {
            shapes.push_back({op, lk, rk, at[0], at[1], TypeCode::Int, TypeCode::Int, 0, TypeCode::Int,
                              Storage::Local, cond});
          }
        }
        for (int64_t k : constants) {
          shapes.push_back({op, lk, OperandKind::IntConst, 0x20, k, TypeCode::Int, TypeCode::Int, 0, TypeCode::Int,
                            Storage::Local, cond});
        }
      }
    }
  }
  // Shifts by a constant count, below, at and past the border of the
  // count the processor takes (and by a slot, which stays generic).
  const int64_t counts[] = {0, 1, 2, 3, 63, 64, 65, 66, -1, (int64_t{1} << 40) + 2};
  for (int64_t op : {DirectOp::LShift, DirectOp::RShift}) {
    for (int64_t lk : lefts) {
      for (int unused = 0; unused < 3; ++unused) {
        for (int64_t k : counts) {
          shapes.push_back({op, lk, OperandKind::IntConst, 0x20, k, TypeCode::Int, TypeCode::Int, unused});
          shapes.push_back({op, lk, OperandKind::IntConst, -0x20, k, 0, 0, unused});
        }
        shapes.push_back({op, lk, OperandKind::Local, 0x20, 0x28, TypeCode::Int, TypeCode::Int, unused});
      }
    }
  }
  for (const DirectRoadShape& s : others) shapes.push_back(s);
  for (const DirectRoadShape& s : shapes) {
    const DirectRoadState general = CompileShape(s, true);
    const DirectRoadState direct = CompileShape(s, false);
    ExpectSameState(s, general, direct);
    if (::testing::Test::HasFailure()) return;
  }
}

// The default form's multiplication, division and remainder of an int
// frame slot by a constant, written at once, against GenMulDivMod's
// general sequence: the same bytes, code position, compiler words, operand
// and encoder state, for every operator on locals and temporaries at
// displacements of both sizes, constants of every width, the operand
// words of both kinds, a division's report on and off and at a
// statement's line; and the shapes it leaves to the general sequence (a
// slot on the right, offset 0, other record types, by-reference slots,
// globals and parameters, a method's member).
TEST(MulDirect, SlotMultiplicationsMatchTheGeneralPath) {
  constexpr int64_t kMulEq = 3, kDivEq = 4, kMod = 25, kMul = 26, kDiv = 27;
  const int64_t lefts[] = {OperandKind::Local, OperandKind::LookupLocal, OperandKind::FrameTemp};
  const int64_t offsets[] = {0x28, 1, 127, 128, -8, -16, 0x1000, 0x7FFFFFF0};
  const int64_t constants[] = {0, 1, -1, 5, 97, 65535, INT32_MAX, INT32_MIN, int64_t{1} << 31,
                               -(int64_t{1} << 40), INT64_MIN};
  const int64_t types[][2] = {{TypeCode::Int, TypeCode::Int}, {0, 0}, {0, TypeCode::Int}, {TypeCode::Int, 0}};
  std::vector<DirectRoadShape> shapes;
  auto add = [&shapes](DirectRoadShape s) {
    s.mulDiv = true;
    shapes.push_back(s);
  };
  for (int64_t op : {kMul, kMulEq, kDiv, kDivEq, kMod}) {
    for (int64_t lk : lefts) {
      for (int64_t noDivNeg : {-1, 0, 1}) {
        DirectRoadShape s{op, lk, OperandKind::IntConst, 0x30, -7, TypeCode::Int, TypeCode::Int, 0};
        s.noDivNeg = noDivNeg;
        s.line = 4242;
        add(s);
      }
      for (const auto& ty : types) {
        for (int64_t at : offsets) add({op, lk, OperandKind::IntConst, at, 7, ty[0], ty[1], 0});
        for (int64_t k : constants) add({op, lk, OperandKind::IntConst, 0x20, k, ty[0], ty[1], 0});
      }
      // Left to the general sequence: offset 0, a slot on the right, other
      // types of the record or of the operand words, a by-reference slot.
      add({op, lk, OperandKind::IntConst, 0, 3, TypeCode::Int, TypeCode::Int, 0});
      add({op, lk, OperandKind::Local, 0x20, 0x28, TypeCode::Int, TypeCode::Int, 0});
      add({op, lk, OperandKind::FrameTemp, 0x20, 0x28, TypeCode::Int, TypeCode::Int, 0});
      for (int64_t type : {int64_t{TypeCode::Int64}, int64_t{TypeCode::Dword}, int64_t{TypeCode::Byte},
                           int64_t{TypeCode::Float}}) {
        add({op, lk, OperandKind::IntConst, 0x20, 3, type, type, 0, type});
        add({op, lk, OperandKind::IntConst, 0x20, 3, TypeCode::Int, TypeCode::Int, 0, type});
      }
      add({op, lk, OperandKind::IntConst, 0x20, 3, TypeCode::Int, TypeCode::Int, 0, TypeCode::Int,
           Storage::ByRef});
      add({op, lk, OperandKind::IntConst, 0x20, 3, TypeCode::Int, TypeCode::Int, 0, TypeCode::Int, Storage::Local,
           0, true, true});
    }
    add({op, OperandKind::Global, OperandKind::IntConst, 0x18, 3, TypeCode::Int, TypeCode::Int, 0, TypeCode::Int,
         Storage::Global});
    add({op, OperandKind::Param, OperandKind::IntConst, 0x40, 3, TypeCode::Int, TypeCode::Int, 0, TypeCode::Int,
         Storage::Shared});
  }
  DirectRoadShape pointer{kMulEq, OperandKind::Local, OperandKind::IntConst, 0x20, 3, TypeCode::Int, TypeCode::Int, 0};
  pointer.ptrOperand = 1;
  add(pointer);
  for (const DirectRoadShape& s : shapes) {
    const DirectRoadState general = CompileShape(s, true);
    const DirectRoadState direct = CompileShape(s, false);
    ExpectSameState(s, general, direct);
    if (::testing::Test::HasFailure()) return;
  }
}

// The direct case's code runs as the generic path's does: each operator on
// a local from a temporary and from a constant, its value read or not.
TEST(BinaryDirect, SlotOperationsRun) {
  const int64_t ops[] = {DirectOp::Assign, DirectOp::Plus, DirectOp::Minus, DirectOp::And, DirectOp::Bior, DirectOp::Beor};
  const int64_t a = -0x1234567890ABCDEF;
  const int64_t b = 0x0F0F0F0F;
  for (int64_t op : ops) {
    for (bool constant : {false, true}) {
      for (bool unused : {false, true}) {
        BinBench t(false);
        TYantCompiler* c = t.c();
        VarRecord* x = t.Local(TypeCode::Int, -16);
        TempVarRecord* y = t.FrameTemp(TypeCode::Int, 0x18);
        t.Slot(-16) = static_cast<uint64_t>(a);
        t.Slot(0x18) = static_cast<uint64_t>(b);
        ExprOperand* r = constant ? t.Const(b) : t.Op(OperandKind::FrameTemp, y);
        c->ValueUnused = unused ? 1 : 0;
        ASSERT_EQ(t.Gen(op, t.Op(OperandKind::Local, x), r, constant ? 2 : 3, TypeCode::Int, TypeCode::Int), 1);
        c->ValueUnused = 0;
        t.Run();
        EXPECT_EQ(t.Slot(-16), Expected(op, TypeCode::Int, a, b, false))
            << "op " << op << (constant ? " constant" : " temporary") << (unused ? " unused" : "");
        EXPECT_EQ(t.Slot(0x18), static_cast<uint64_t>(b));
      }
    }
  }
}

// A return's store into the function's value, a slot of the thread
// context, runs as the generic path's does: from a temporary and from a
// constant, assigned and added to.
TEST(BinaryDirect, AStoreIntoTheFunctionsValueRuns) {
  for (int64_t op : {DirectOp::Assign, DirectOp::Plus}) {
    for (bool constant : {false, true}) {
      BinBench t(false);
      TYantCompiler* c = t.c();
      VarRecord* value = t.b.p.Var(TypeCode::Int, 0);
      value->offset = kCtxResult;
      SetVarFlag(value, VarFlag::ContextResident);
      TempVarRecord* y = t.FrameTemp(TypeCode::Int, 0x18);
      t.Slot(0x18) = 0x123456789;
      ExprOperand* r = constant ? t.Const(-7) : t.Op(OperandKind::FrameTemp, y);
      c->ValueUnused = 1;
      ASSERT_EQ(t.Gen(op, t.Op(OperandKind::Global, value), r, constant ? 2 : 3, TypeCode::Int, TypeCode::Int), 1);
      c->ValueUnused = 0;
      const uint64_t before = 1000;
      t.runner.context()->Result = before;
      t.Run();
      const uint64_t operand = constant ? static_cast<uint64_t>(-7) : 0x123456789;
      EXPECT_EQ(t.runner.context()->Result, op == DirectOp::Assign ? operand : before + operand)
          << "op " << op << (constant ? " constant" : " temporary");
    }
  }
}

// An argument's store into the callee's parameter slot, through the word
// of module data that holds the slot's address, runs as the generic path's
// does: from a temporary, from the value of the call made last and from a
// constant, assigned and added to.
TEST(BinaryDirect, AnArgumentStoreThroughAParameterWordRuns) {
  for (int64_t op : {DirectOp::Assign, DirectOp::Plus}) {
    for (int64_t rk : {int64_t{OperandKind::FrameTemp}, int64_t{kCallResultKind}, int64_t{OperandKind::IntConst}}) {
      BinBench t(false);
      TYantCompiler* c = t.c();
      uint64_t slot = 1000;
      const uint64_t slotAddress = reinterpret_cast<uint64_t>(&slot);
      std::memcpy(c->DataBuf + 0x40, &slotAddress, 8);
      VarRecord* param = t.b.p.Var(TypeCode::Int, Storage::Shared);
      param->offset = 0x40;
      TempVarRecord* y = t.FrameTemp(TypeCode::Int, 0x18);
      t.Slot(0x18) = 0x123456789;
      c->LastCallType = TypeCode::Int;
      ExprOperand* r = rk == OperandKind::IntConst ? t.Const(-7) : t.Op(rk, rk == kCallResultKind ? nullptr : y);
      const int64_t rightClass = rk == OperandKind::IntConst ? 2 : rk == kCallResultKind ? 1 : 3;
      ASSERT_EQ(t.Gen(op, t.Op(OperandKind::Param, param), r, rightClass, TypeCode::Int, TypeCode::Int), 1);
      t.runner.context()->Result = 0x55;
      t.Run();
      const uint64_t operand = rk == OperandKind::IntConst ? static_cast<uint64_t>(-7)
                               : rk == kCallResultKind     ? 0x55
                                                           : 0x123456789;
      EXPECT_EQ(slot, op == DirectOp::Assign ? operand : 1000 + operand) << "op " << op << " right " << rk;
      EXPECT_EQ(t.Slot(0x18), 0x123456789u);
    }
  }
}

// x86-64, default form: a temporary made a copy of a local and then moved
// by a constant in place (the two units a sum or difference makes) is
// noted while it ends the code, for a call's argument to compute it
// instead; a copy of another slot after it keeps it noted; a jump landing
// inside or after it, other code after it, or a second take leaves it out.
TEST(BinaryDirect, ASumMadeInATemporaryIsNotedWhileItEndsTheCode) {
  enum class After { Nothing, KeptResult, LandingAtEnd, LandingBetween, OtherCode, SecondTake };
  for (const After after : {After::Nothing, After::KeptResult, After::LandingAtEnd, After::LandingBetween,
                            After::OtherCode, After::SecondTake}) {
    BinBench t(false);
    TYantCompiler* c = t.c();
    VarRecord* n = t.Local(TypeCode::Int, -16);
    TempVarRecord* temp = t.FrameTemp(TypeCode::Int, -40);
    TempVarRecord* kept = t.FrameTemp(TypeCode::Int, -48);
    const uint64_t start = c->CodePos;
    if (after == After::LandingBetween) (void)AddJumpRecord(c, 0, 91);
    c->TempStoreAddressUnused = 1;
    ASSERT_EQ(t.Gen(DirectOp::Assign, t.Op(OperandKind::FrameTemp, temp), t.Op(OperandKind::Local, n), 3,
                    TypeCode::Int, TypeCode::Int),
              1);
    c->TempStoreAddressUnused = 0;
    if (after == After::LandingBetween) ResolveJumpsHere(c, 91);
    ASSERT_EQ(t.Gen(DirectOp::Minus, t.Op(OperandKind::FrameTemp, temp), t.Const(3), 2, TypeCode::Int, TypeCode::Int),
              1);
    const uint64_t end = c->CodePos;
    if (after == After::KeptResult) {
      c->TempStoreAddressUnused = 1;
      ASSERT_EQ(t.Gen(DirectOp::Assign, t.Op(OperandKind::FrameTemp, kept), t.Op(kCallResultKind, nullptr), 1,
                      TypeCode::Int, TypeCode::Int),
                1);
      c->TempStoreAddressUnused = 0;
    }
    if (after == After::LandingAtEnd) {
      (void)AddJumpRecord(c, 0, 92);
      ResolveJumpsHere(c, 92);
    }
    if (after == After::OtherCode) t.Append({0x90});
    ASSERT_TRUE(t.b.m.errors().empty()) << t.b.m.AllErrors();
    TempOperationSite site;
    const bool noted = TakeTempOperationAtEnd(c, &site);
    const bool want = after == After::Nothing || after == After::KeptResult || after == After::SecondTake;
    EXPECT_EQ(noted, want) << static_cast<int>(after);
    if (after == After::SecondTake) {
      TempOperationSite again;
      EXPECT_FALSE(TakeTempOperationAtEnd(c, &again)) << "taken once";
    }
    if (!noted) continue;
    EXPECT_EQ(site.op.temp, -40);
    EXPECT_EQ(site.op.slot, -16);
    EXPECT_EQ(site.op.value, 3);
    EXPECT_EQ(site.pos, start);
    EXPECT_EQ(site.bytes, end - start);
    EXPECT_EQ(site.copiesAfter, c->CodePos - end);
  }
}
}  // namespace
}  // namespace zav::codegen_test
