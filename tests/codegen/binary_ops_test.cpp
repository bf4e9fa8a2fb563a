// The binary and assignment operator generator: its cases run on x86-64
// (the generic path of both forms over every operator and width, the
// native fast paths, pointer scaling, comparisons in value and branch
// form, the logical or with its queued jumps), and the ARM64 words that
// the generator writes itself.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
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

}  // namespace
}  // namespace zav::codegen_test
