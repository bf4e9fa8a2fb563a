// The floating-point operator groups, the 64-bit in-place unary operators
// and the vector assignment, run on x86-64 in both forms: conversions of
// every integer width and sign into singles and doubles (signed QWORDs,
// rounding to single precision, exact widening), 4-byte stores into C
// floats, the arithmetic in its operand order with IEEE infinities, the
// comparisons with NaNs, signed zeros and mixed precision, negation of
// zero and NaN, the 24-byte vector copy; the value-type predicates; and a
// refused ARM64 request.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "codegen/arm64/float_words.h"
#include "codegen/compile_context.h"
#include "codegen/operands/operands_context.h"
#include "codegen/operators/operators_float.h"
#include "exec/executive.h"
#include "operand_test_util.h"
#include "../asm/request_refusal.h"
#include "tests/exec/exec_test_util.h"

namespace zav::codegen_test {
namespace {

uint64_t Addr(const void* p) { return reinterpret_cast<uint64_t>(p); }
uint64_t Bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, 8);
  return b;
}
uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}
double AsDouble(uint64_t b) {
  double d;
  std::memcpy(&d, &b, 8);
  return d;
}
// A C float's bits in the low half of a slot whose high half is a marker
// the 4-byte stores must keep.
constexpr uint64_t kHighMarker = 0xA5A5A5A500000000;
uint64_t SingleSlot(float f) { return kHighMarker | Bits(f); }
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// A compiler of one form inside a function, the executive's function table
// in r12, module data, and a frame of 32 words (rbp at its middle: locals at
// -8 to -128; the default form's r14 follows rbp). Code of every call
// accumulates; Run loads and runs it once.
class FloatBench {
 public:
  explicit FloatBench(bool native, Target target = Target::X64) : b(target, native), native_(native) {
    static TScriptExec* exec = exec_test::NewQuietExec();  // fills the cell template once
    (void)exec;
    table_ = AllocExecFuncTable(0);
    std::memcpy(b.runner().table(), table_, sizeof(ExecFuncTable));
    std::memcpy(b.runner().services(), reinterpret_cast<const void*>(table_->ServiceTable),
                sizeof(ExecServiceTable));
    b.runner().table()->ServiceTable = Addr(b.runner().services());
    b.Enter();
  }
  ~FloatBench() { FreeExecFuncTable(table_); }
  FloatBench(const FloatBench&) = delete;
  FloatBench& operator=(const FloatBench&) = delete;

  TYantCompiler* c() const { return b.c(); }
  ExprOperand* Local(int64_t type, int64_t offset) {
    VarRecord* v = b.p.Var(type, Storage::Local);
    v->offset = offset;
    return b.p.Operand(OperandKind::Local, v);
  }
  ExprOperand* DoubleConst(double value) {
    ExprOperand* k = b.p.Operand(OperandKind::FloatConst);
    k->valueWords[0] = Bits(value);
    return k;
  }
  ExprOperand* IntConst(int64_t value) {
    ExprOperand* k = b.p.Operand(OperandKind::IntConst);
    k->valueWords[0] = static_cast<uint64_t>(value);
    return k;
  }
  void Types(int64_t left, int64_t right) {
    c()->LeftType = left;
    c()->RightType = right;
  }
  // Raw bytes into the module code (the set-up of a one-shot request).
  void Append(std::initializer_list<uint8_t> bytes) {
    std::vector<uint8_t> v(bytes);
    (void)EmitCodeHere(c(), v.data(), v.size());
    c()->CodePos += v.size();
  }

  uint64_t Run() {
    TYantCompiler* k = c();
    std::vector<uint8_t> prologue;
    if (!native_) prologue = {0x49, 0x89, 0xEE};  // mov r14, rbp
    X64Runner& r = b.runner();
    if (!r.Load(prologue, k->CodeBuf, k->CodeSize, k->DataBuf, k->DataSize)) {
      ADD_FAILURE() << "no code page";
      return 0;
    }
    r.Relocate(k);
    r.context()->ConstBase = Addr(r.DataBase());
    r.context()->ModuleData = Addr(moduleData);
    return r.Run(0, Addr(&frame[16]));
  }
  uint64_t& Slot(int64_t offset) { return frame[16 + offset / 8]; }
  std::string Listing() const { return X64Listing(c()->CodeBuf, c()->CodeSize); }
  bool Clean() const { return b.m.errors().empty(); }

  OperandBench b;
  uint64_t frame[32] = {};
  uint64_t moduleData[16] = {};

 private:
  bool native_;
  ExecFuncTable* table_ = nullptr;
};

const char* Form(bool native) { return native ? "native" : "default form"; }

// ---- Classification ----------------------------------------------------------------

TEST(FloatClassify, FloatTypesThroughRecords) {
  RecordPool p;
  VarRecord* d = p.Var(TypeCode::CDouble);
  VarRecord* f = p.Var(TypeCode::Float);
  VarRecord* singles = p.Var(TypeCode::CFloat);
  singles->level = 1;
  singles->pointee = TypeCode::CFloat;
  VarRecord* mptr = p.Var(TypeCode::Pointer);
  mptr->pointee = TypeCode::CDouble;
  VarRecord* i = p.Var(TypeCode::Int);
  VarRecord* dm = p.Var(TypeCode::CDouble);
  VarRecord* structVar = p.Var(TypeCode::Pointer);
  structVar->pointee = TypeCode::StructType;
  TempVarRecord* t = p.Temp(TypeCode::CFloat);

  ExprOperand* member = p.Operand(OperandKind::Global, structVar);
  member->MmbrVar = Addr(dm);
  ExprOperand* indexed = p.Operand(OperandKind::Local, singles);
  indexed->IdxCnt = 1;
  ExprOperand* addressTemp = p.Operand(OperandKind::Local, d);
  addressTemp->MmbrVar = ~uint64_t{0};
  ExprOperand* smallRecord = p.Operand(OperandKind::Local, reinterpret_cast<void*>(0x8000));
  ExprOperand* doubleConst = p.Operand(OperandKind::FloatConst);
  ExprOperand* singleConst = p.Operand(TypeCode::CFloat);

  struct Row {
    const char* name;
    const ExprOperand* op;
    int64_t expected;
  } rows[] = {
      {"C double local", p.Operand(OperandKind::Local, d), TypeCode::CDouble},
      {"float parameter", p.Operand(OperandKind::Param, f), TypeCode::Float},
      {"pointer to C floats", p.Operand(OperandKind::Global, singles), TypeCode::CFloat},
      {"pointer to C floats, indexed", indexed, TypeCode::CFloat},
      {"m_ptr to doubles", p.Operand(OperandKind::External, mptr), TypeCode::CDouble},
      {"double member of a struct", member, TypeCode::CDouble},
      {"address temporary (member mark)", addressTemp, TypeCode::CDouble},
      {"C float temporary", p.Operand(OperandKind::FrameTemp, t), TypeCode::CFloat},
      {"int local", p.Operand(OperandKind::Local, i), 0},
      {"double constant", doubleConst, 0},
      {"C float constant", singleConst, 0},
      {"shared variable", p.Operand(OperandKind::Shared, d), 0},
      {"record at or below 65535", smallRecord, 0},
      {"no operand", nullptr, 0},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(OperandFloatType(r.op), r.expected) << r.name;
    EXPECT_EQ(IsFloatOperand(r.op), r.expected != 0 ? 1 : 0) << r.name;
  }
}

TEST(FloatClassify, NarrowIntegerTypes) {
  OperandBench o;
  RecordPool& p = o.p;
  VarRecord* byteVar = p.Var(TypeCode::Byte);
  VarRecord* byteArray = p.Var(TypeCode::Byte);
  p.SetArray(byteArray, {4});
  VarRecord* owner = p.Var(TypeCode::Pointer, Storage::Global);
  owner->pointee = TypeCode::StructType;
  VarRecord* sword = p.Var(TypeCode::SWord);
  VarRecord* ptrMember = p.Var(TypeCode::SDword);
  ptrMember->level = 1;
  ptrMember->pointee = TypeCode::SDword;

  ExprOperand* plain = p.Operand(OperandKind::Local, byteVar);
  ExprOperand* element = p.Operand(OperandKind::Local, byteArray);
  ExprOperand sub = IntSubscript(1);
  element->Idx = &sub;
  element->IdxCnt = 1;
  ExprOperand* swordMember = p.Operand(OperandKind::Global, owner);
  swordMember->MmbrVar = Addr(sword);
  ExprOperand* pointerMember[3];
  for (int n = 0; n < 3; ++n) {
    pointerMember[n] = p.Operand(OperandKind::Global, owner);
    pointerMember[n]->MmbrVar = Addr(ptrMember);
    pointerMember[n]->MmbrIdxCnt = static_cast<uint64_t>(n);
  }
  ExprOperand* codeMember = p.Operand(OperandKind::Global, owner);
  codeMember->MmbrVar = 0x800;

  struct Row {
    const char* name;
    const ExprOperand* op;
    int64_t expected;
  } rows[] = {
      {"plain BYTE", plain, 0},
      {"BYTE element", element, TypeCode::Byte},
      {"signed 16-bit member", swordMember, TypeCode::SWord},
      {"pointer member, no subscript", pointerMember[0], 0},
      {"pointer member, one subscript", pointerMember[1], TypeCode::SDword},
      {"pointer member, two subscripts", pointerMember[2], 0},
      {"member record below 4096", codeMember, 0},
  };
  for (const Row& r : rows) EXPECT_EQ(OperandNarrowIntType(o.c(), r.op), r.expected) << r.name;
  element->Idx = nullptr;
  for (int64_t type : {TypeCode::Int, TypeCode::Int64, TypeCode::Qword, TypeCode::SQword}) {
    VarRecord* wide = p.Var(type);
    ExprOperand* m = p.Operand(OperandKind::Global, owner);
    m->MmbrVar = Addr(wide);
    EXPECT_EQ(OperandNarrowIntType(o.c(), m), 0) << "type " << type;
  }
}

// ---- Assignment ------------------------------------------------------------------

// left (a local at -8) = right (a local at -16 holding the slot bits), the
// left slot preset to a marker.
struct AssignRow {
  const char* name;
  int64_t leftType;
  int64_t rightType;
  uint64_t rightSlot;
  uint64_t expected;  // the whole left slot afterwards
};

void RunAssign(bool native, const AssignRow& r) {
  FloatBench t(native);
  t.Slot(-8) = kHighMarker | 0x11111111;
  t.Slot(-16) = r.rightSlot;
  t.Slot(-24) = 0x5A5A5A5A5A5A5A5A;
  t.Types(r.leftType, r.rightType);
  ASSERT_EQ(GenFloatAssign(t.c(), t.Local(r.leftType, -8), t.Local(r.rightType, -16), StorageCode::Frame), 1)
      << r.name;
  ASSERT_TRUE(t.Clean()) << t.b.m.AllErrors();
  (void)t.Run();
  EXPECT_EQ(t.Slot(-8), r.expected) << r.name << ", " << Form(native) << ": got " << std::hex << t.Slot(-8);
  EXPECT_EQ(t.Slot(-16), r.rightSlot) << r.name;
  EXPECT_EQ(t.Slot(-24), 0x5A5A5A5A5A5A5A5Au) << r.name;
}

// Integers of every width convert, signed, in both forms: a default-form
// integer is never copied as bits, and a QWORD of 2^63 comes out negative.
TEST(FloatRun, IntegersConvertInBothForms) {
  const uint64_t stale = 0xDEADBEEF00000000;
  const AssignRow rows[] = {
      {"int to float", TypeCode::Float, TypeCode::Int, static_cast<uint64_t>(-5), Bits(-5.0)},
      {"int64 to C double", TypeCode::CDouble, TypeCode::Int64, uint64_t{1} << 53, Bits(9007199254740992.0)},
      {"QWORD 2^63 to float", TypeCode::Float, TypeCode::Qword, uint64_t{1} << 63, Bits(-9223372036854775808.0)},
      {"QWORD all ones to C float", TypeCode::CFloat, TypeCode::Qword, ~uint64_t{0}, SingleSlot(-1.0F)},
      {"int to C float rounds", TypeCode::CFloat, TypeCode::Int, 16777217, SingleSlot(16777216.0F)},
      {"signed dword with stale bytes", TypeCode::Float, TypeCode::SDword, stale | 0xFFFFFFFD, Bits(-3.0)},
      {"dword with stale bytes", TypeCode::CDouble, TypeCode::Dword, stale | 0xFFFFFFF0, Bits(4294967280.0)},
      {"signed byte", TypeCode::Float, TypeCode::Char, stale | 0x80, Bits(-128.0)},
      {"byte", TypeCode::CFloat, TypeCode::Byte, stale | 0xFF, SingleSlot(255.0F)},
      {"signed word", TypeCode::Float, TypeCode::SWord, stale | 0x8000, Bits(-32768.0)},
  };
  for (bool native : {true, false}) {
    for (const AssignRow& r : rows) RunAssign(native, r);
  }
}

// Singles and doubles: rounded to single precision one way, widened exactly
// the other; a C float moves 4 bytes; doubles are copied bit for bit.
TEST(FloatRun, SinglesAndDoubles) {
  const AssignRow rows[] = {
      {"double 0.1 to C float", TypeCode::CFloat, TypeCode::Float, Bits(0.1), SingleSlot(0.1F)},
      {"C double to C float, overflow", TypeCode::CFloat, TypeCode::CDouble, Bits(1e300),
       SingleSlot(std::numeric_limits<float>::infinity())},
      {"C float 0.1 widens exactly", TypeCode::Float, TypeCode::CFloat, SingleSlot(0.1F),
       Bits(static_cast<double>(0.1F))},
      {"C float -0 to C double", TypeCode::CDouble, TypeCode::CFloat, SingleSlot(-0.0F), Bits(-0.0)},
      {"C float to C float", TypeCode::CFloat, TypeCode::CFloat, 0x7777777700000000u | Bits(2.5F),
       SingleSlot(2.5F)},
      {"float to float keeps -0", TypeCode::Float, TypeCode::Float, Bits(-0.0), Bits(-0.0)},
      {"float to C double keeps a NaN's bits", TypeCode::CDouble, TypeCode::Float, 0x7FF8000000000123,
       0x7FF8000000000123},
      {"C double to float", TypeCode::Float, TypeCode::CDouble, Bits(1.0 / 3), Bits(1.0 / 3)},
  };
  for (bool native : {true, false}) {
    for (const AssignRow& r : rows) RunAssign(native, r);
  }
}

// Constants on the right: placed in the module data and converted or
// copied like variables.
TEST(FloatRun, ConstantRightOperands) {
  for (bool native : {true, false}) {
    FloatBench t(native);
    t.Slot(-8) = kHighMarker;
    t.Types(TypeCode::CFloat, TypeCode::Float);
    ASSERT_EQ(GenFloatAssign(t.c(), t.Local(TypeCode::CFloat, -8), t.DoubleConst(0.1), StorageCode::Constant), 1);
    t.Types(TypeCode::Float, TypeCode::Int);
    ASSERT_EQ(GenFloatAssign(t.c(), t.Local(TypeCode::Float, -16), t.IntConst(-7), StorageCode::Constant), 1);
    t.Types(TypeCode::CDouble, TypeCode::Float);
    ASSERT_EQ(GenFloatAssign(t.c(), t.Local(TypeCode::CDouble, -24), t.DoubleConst(-2.5), StorageCode::Constant),
              1);
    ASSERT_TRUE(t.Clean()) << t.b.m.AllErrors();
    (void)t.Run();
    EXPECT_EQ(t.Slot(-8), SingleSlot(0.1F)) << Form(native);
    EXPECT_EQ(AsDouble(t.Slot(-16)), -7.0) << Form(native);
    EXPECT_EQ(AsDouble(t.Slot(-24)), -2.5) << Form(native);
  }
}

// With a one-shot request pending no conversion is taken: the value is
// copied, 4 bytes into a C float (the bytes after it stay), and both
// requests are cleared.
TEST(FloatCode, PendingRequestsMakeTheAssignmentACopy) {
  for (bool native : {true, false}) {
    for (int64_t leftType : {TypeCode::Float, TypeCode::CFloat}) {
      FloatBench t(native);
      t.Slot(-8) = 0x0123456789ABCDEF;
      t.Slot(-16) = 0xFEDCBA9876543210;
      t.Append({0x48, 0x8D, 0x45, 0xF0,    // lea rax, [rbp - 16]
                0x48, 0x8D, 0x4D, 0xF8});  // lea rcx, [rbp - 8]
      t.c()->RightReady = 1;
      t.c()->LeftReady = 1;
      t.Types(leftType, TypeCode::Int);
      ASSERT_EQ(GenFloatAssign(t.c(), t.Local(leftType, -8), t.Local(TypeCode::Int, -16), StorageCode::Frame), 1);
      EXPECT_EQ(t.c()->RightReady, 0u);
      EXPECT_EQ(t.c()->LeftReady, 0u);
      (void)t.Run();
      const uint64_t want = leftType == TypeCode::CFloat ? 0x0123456776543210 : 0xFEDCBA9876543210;
      EXPECT_EQ(t.Slot(-8), want) << Form(native) << " left type " << leftType;
    }
  }
}

// In native code a right operand whose value is in the result register is
// copied from the register, not read through it.
TEST(FloatCode, NativeCopyTakesAValueFromTheRegister) {
  FloatBench t(true);
  t.Append({0x48, 0xB8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x3F,  // mov rax, 1.5
            0x48, 0x8D, 0x4D, 0xF8});                                      // lea rcx, [rbp - 8]
  t.c()->RightReady = 1;
  t.c()->LeftReady = 1;
  Cx().Operands->OperandState.ResultState = ResultReg::Value;
  t.Types(TypeCode::Float, TypeCode::Float);
  ASSERT_EQ(GenFloatAssign(t.c(), t.Local(TypeCode::Float, -8), t.Local(TypeCode::Float, -16), StorageCode::Frame),
            1);
  (void)t.Run();
  EXPECT_EQ(AsDouble(t.Slot(-8)), 1.5);
}

// An external destination of the default form is written back after every
// assignment, the converting cases too.
uint64_t g_storedValue = 0;
int g_stores = 0;
int64_t NoteStore(uint64_t slot) {
  g_storedValue = reinterpret_cast<const uint64_t*>(slot)[1];
  ++g_stores;
  return 0;
}

TEST(FloatRun, AnExternalDestinationIsWrittenBackAfterEveryAssignment) {
  struct Row {
    int64_t leftType;
    int64_t rightType;
    uint64_t rightSlot;
    uint64_t expected;
  } rows[] = {
      {TypeCode::Float, TypeCode::Int, 3, Bits(3.0)},
      {TypeCode::CFloat, TypeCode::Float, Bits(0.5), Bits(0.5F)},
      {TypeCode::CFloat, TypeCode::CFloat, Bits(0.25F), Bits(0.25F)},
      {TypeCode::Float, TypeCode::Float, Bits(-8.0), Bits(-8.0)},
  };
  for (const Row& r : rows) {
    g_stores = 0;
    g_storedValue = 0;
    SetExtVarStore(&NoteStore);
    FloatBench t(false);
    t.moduleData[2] = 5;  // the slot at 16: the variable's number, then its value
    VarRecord* ext = t.b.p.Var(r.leftType, Storage::External);
    ext->offset = 16;
    t.Slot(-16) = r.rightSlot;
    t.Types(r.leftType, r.rightType);
    ASSERT_EQ(GenFloatAssign(t.c(), t.b.p.Operand(OperandKind::External, ext), t.Local(r.rightType, -16),
                             StorageCode::Frame),
              1);
    ASSERT_TRUE(t.Clean()) << t.b.m.AllErrors();
    (void)t.Run();
    SetExtVarStore(nullptr);
    EXPECT_EQ(g_stores, 1) << "left type " << r.leftType << ", right type " << r.rightType;
    EXPECT_EQ(g_storedValue, r.expected) << "left type " << r.leftType << ", right type " << r.rightType;
  }
}

// ---- Arithmetic ------------------------------------------------------------------

TEST(FloatRun, ArithmeticInOperandOrder) {
  struct Row {
    int64_t code;
    double left;
    double right;
    double expected;
  } rows[] = {
      {6, 1.5, 2.25, 3.75},   {5, 10.0, 4.0, 6.0},   {4, 1.0, 4.0, 0.25},  {3, -3.0, 0.5, -1.5},
      {4, 1.0, 0.0, kInf},    {4, -1.0, 0.0, -kInf}, {5, 0.0, 0.0, 0.0},   {3, 1e308, 10.0, kInf},
      {6, 0.1, 0.2, 0.1 + 0.2}, {4, 1.0, 3.0, 1.0 / 3},
      // 1 + 2^-53 (1 + 2^-52): rounded once to double precision it is the
      // next double above 1; through the x87's 64-bit significand it would
      // be rounded twice, down to 1.
      {6, 1.0, AsDouble(0x3CA0000000000001), AsDouble(0x3FF0000000000001)},
  };
  for (bool native : {true, false}) {
    for (bool constant : {false, true}) {
      for (const Row& r : rows) {
        FloatBench t(native);
        t.Slot(-8) = Bits(r.left);
        t.Slot(-16) = Bits(r.right);
        t.Types(TypeCode::Float, TypeCode::Float);
        ExprOperand* right = constant ? t.DoubleConst(r.right) : t.Local(TypeCode::Float, -16);
        const int64_t storage = constant ? StorageCode::Constant : StorageCode::Frame;
        ExprOperand* left = t.Local(TypeCode::Float, -8);
        const int64_t done = r.code == 6 ? GenFloatAdd(t.c(), 6, left, right, storage)
                                         : GenFloatMulDivSub(t.c(), r.code, left, right, storage);
        ASSERT_EQ(done, 1);
        ASSERT_TRUE(t.Clean()) << t.b.m.AllErrors();
        (void)t.Run();
        EXPECT_EQ(t.Slot(-8), Bits(r.expected)) << "code " << r.code << " " << r.left << ", " << r.right << ", "
                                                << Form(native) << (constant ? ", constant" : "");
        EXPECT_EQ(t.Slot(-16), Bits(r.right));
      }
    }
  }
  // 0 / 0 is a NaN.
  FloatBench t(true);
  t.Types(TypeCode::Float, TypeCode::Float);
  ASSERT_EQ(GenFloatMulDivSub(t.c(), 4, t.Local(TypeCode::Float, -8), t.Local(TypeCode::Float, -16),
                              StorageCode::Frame),
            1);
  (void)t.Run();
  EXPECT_TRUE(std::isnan(AsDouble(t.Slot(-8))));
}

// x86-64 forms: scalar SSE2 in both; a pending right operand is read
// through the result register, and in the default form its value waits in
// r15 while the left operand is resolved.
TEST(FloatCode, ArithmeticInstructionSets) {
  REQUIRE_LLVM_MC();
  {
    FloatBench t(true);
    t.Types(TypeCode::Float, TypeCode::Float);
    ASSERT_EQ(GenFloatMulDivSub(t.c(), 5, t.Local(TypeCode::Float, -8), t.Local(TypeCode::Float, -16),
                                StorageCode::Frame),
              1);
    const std::string listing = t.Listing();
    EXPECT_EQ(listing.rfind("lea rax, [rbp - 16]; mov r15, rax; lea rax, [rbp - 8]; movsd xmm0, qword ptr [rax]", 0),
              0u)
        << listing;
    EXPECT_NE(listing.find("subsd xmm0, qword ptr [r15]; movsd qword ptr [rax], xmm0"), std::string::npos)
        << listing;
  }
  {
    FloatBench t(false);
    t.c()->RightReady = 1;
    t.Types(TypeCode::Float, TypeCode::Float);
    ASSERT_EQ(GenFloatAdd(t.c(), 6, t.Local(TypeCode::Float, -8), t.Local(TypeCode::Float, -16),
                          StorageCode::Frame),
              1);
    EXPECT_EQ(t.c()->RightReady, 0u);
    EXPECT_EQ(t.Listing(),
              "mov r15, qword ptr [rax]; lea rax, [r14 - 8]; movq xmm0, r15; addsd xmm0, qword ptr [rax]; "
              "movsd qword ptr [rax], xmm0");
  }
}

// ---- Comparisons -----------------------------------------------------------------

// left (-8) op right (-16): the 64-bit word 0 or 1 in the left slot.
uint64_t Compare(bool native, int64_t code, int64_t leftType, uint64_t left, int64_t rightType, uint64_t right,
                 bool constantRight = false) {
  FloatBench t(native);
  t.Slot(-8) = left;
  t.Slot(-16) = right;
  t.Types(leftType, rightType);
  ExprOperand* l = t.Local(leftType, -8);
  ExprOperand* r = constantRight ? t.DoubleConst(AsDouble(right)) : t.Local(rightType, -16);
  const int64_t storage = constantRight ? StorageCode::Constant : StorageCode::Frame;
  const int64_t done = code == 14 || code == 13 ? GenFloatEquality(t.c(), l, r, storage, code == 13 ? 1 : 0)
                                                : GenFloatRelational(t.c(), code, l, r, storage);
  EXPECT_EQ(done, 1);
  EXPECT_TRUE(t.Clean()) << t.b.m.AllErrors();
  (void)t.Run();
  return t.Slot(-8);
}

TEST(FloatRun, ComparisonsWithNaNsAndSignedZeros) {
  const int64_t codes[] = {14, 13, 20, 18, 17, 15};  // == != < <= > >=
  struct Row {
    double left;
    double right;
  } rows[] = {{1.0, 2.0}, {2.0, 1.0}, {1.5, 1.5}, {0.0, -0.0}, {-0.0, 0.0}, {kNaN, 1.0}, {1.0, kNaN},
              {kNaN, kNaN}, {-kInf, kInf}, {-1.0, -2.0}};
  for (bool native : {true, false}) {
    for (bool constant : {false, true}) {
      for (const Row& r : rows) {
        for (int64_t code : codes) {
          bool want = false;
          switch (code) {
            case 14: want = r.left == r.right; break;
            case 13: want = r.left != r.right; break;
            case 20: want = r.left < r.right; break;
            case 18: want = r.left <= r.right; break;
            case 17: want = r.left > r.right; break;
            default: want = r.left >= r.right; break;
          }
          EXPECT_EQ(Compare(native, code, TypeCode::Float, Bits(r.left), TypeCode::Float, Bits(r.right), constant),
                    want ? 1u : 0u)
              << r.left << " op " << code << " " << r.right << ", " << Form(native)
              << (constant ? ", constant" : "");
        }
      }
    }
  }
}

// A C float side is widened exactly before the comparison: the single 0.1
// is not the double 0.1, the single 0.5 is the double 0.5.
TEST(FloatRun, SinglesAreWidenedBeforeTheComparison) {
  for (bool native : {true, false}) {
    EXPECT_EQ(Compare(native, 14, TypeCode::CFloat, SingleSlot(0.1F), TypeCode::Float, Bits(0.1)), 0u);
    EXPECT_EQ(Compare(native, 14, TypeCode::Float, Bits(0.1), TypeCode::CFloat, SingleSlot(0.1F)), 0u);
    EXPECT_EQ(Compare(native, 14, TypeCode::CFloat, SingleSlot(0.5F), TypeCode::CDouble, Bits(0.5)), 1u);
    EXPECT_EQ(Compare(native, 17, TypeCode::Float, Bits(0.1), TypeCode::CFloat, SingleSlot(0.1F)), 0u)
        << "0.1f is above 0.1";
    EXPECT_EQ(Compare(native, 20, TypeCode::Float, Bits(0.1), TypeCode::CFloat, SingleSlot(0.1F)), 1u);
    EXPECT_EQ(Compare(native, 15, TypeCode::CFloat, SingleSlot(0.1F), TypeCode::CFloat, SingleSlot(0.1F)), 1u);
  }
}

// A right value already in the result register (a native load by value) is
// compared as its value.
TEST(FloatRun, ARightValueInTheRegisterIsComparedAsItsValue) {
  for (int64_t code : {14, 20}) {
    FloatBench t(true);
    t.Slot(-8) = Bits(0.75);
    t.Append({0x48, 0xB8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE8, 0x3F});  // mov rax, 0.75
    t.c()->RightReady = 1;
    Cx().Operands->OperandState.ResultState = ResultReg::Value;
    t.Types(TypeCode::Float, TypeCode::Float);
    ExprOperand* l = t.Local(TypeCode::Float, -8);
    ExprOperand* r = t.Local(TypeCode::Float, -16);
    ASSERT_EQ(code == 14 ? GenFloatEquality(t.c(), l, r, StorageCode::Frame, 0)
                         : GenFloatRelational(t.c(), code, l, r, StorageCode::Frame),
              1);
    (void)t.Run();
    EXPECT_EQ(t.Slot(-8), code == 14 ? 1u : 0u) << "code " << code;
  }
}

TEST(FloatCode, ComparisonsUseScalarSse2InBothForms) {
  REQUIRE_LLVM_MC();
  for (bool native : {true, false}) {
    FloatBench t(native);
    t.Types(TypeCode::Float, TypeCode::Float);
    ASSERT_EQ(GenFloatRelational(t.c(), 17, t.Local(TypeCode::Float, -8), t.Local(TypeCode::Float, -16),
                                 StorageCode::Frame),
              1);
    const std::string listing = t.Listing();
    EXPECT_NE(listing.find("mov r15, qword ptr [rax]"), std::string::npos) << listing;
    EXPECT_NE(listing.find("mov rcx, rax; movsd xmm0, qword ptr [rax]"), std::string::npos) << listing;
    EXPECT_NE(listing.find("movq xmm1, r15; mov qword ptr [rcx], 0; ucomisd xmm0, xmm1; jbe 7; "
                           "mov qword ptr [rcx], 1"),
              std::string::npos)
        << listing;
    EXPECT_EQ(listing.find("fcomp"), std::string::npos) << listing;
  }
}

// Every x87 sequence takes off the x87 stack what it put there: a run of
// more operations than the stack has registers (a full stack would load
// NaNs) gives the results each gives alone.
TEST(FloatRun, LongRunsKeepTheX87StackBalanced) {
  for (bool native : {true, false}) {
    FloatBench t(native);
    constexpr int kRounds = 12;  // the x87 stack has 8 registers
    auto copy = [&t](int64_t to) {
      t.Types(TypeCode::Float, TypeCode::Float);
      ASSERT_EQ(GenFloatAssign(t.c(), t.Local(TypeCode::Float, to), t.Local(TypeCode::Float, -8), StorageCode::Frame),
                1);
    };
    for (int i = 0; i < kRounds; ++i) {
      t.Types(TypeCode::Float, TypeCode::Int);
      ASSERT_EQ(GenFloatAssign(t.c(), t.Local(TypeCode::Float, -8), t.IntConst(i), StorageCode::Constant), 1);
      copy(-16);
      t.Types(TypeCode::Float, TypeCode::Float);
      ASSERT_EQ(GenFloatEquality(t.c(), t.Local(TypeCode::Float, -16), t.DoubleConst(i), StorageCode::Constant, 0), 1);
      copy(-24);
      t.Types(TypeCode::Float, TypeCode::Float);
      ASSERT_EQ(GenFloatRelational(t.c(), 20, t.Local(TypeCode::Float, -24), t.DoubleConst(i + 0.5),
                                   StorageCode::Constant),
                1);
      copy(-32);
      t.Types(TypeCode::Float, TypeCode::Float);
      ASSERT_EQ(GenFloatAdd(t.c(), 6, t.Local(TypeCode::Float, -32), t.DoubleConst(0.25), StorageCode::Constant), 1);
    }
    ASSERT_TRUE(t.Clean()) << t.b.m.AllErrors();
    (void)t.Run();
    EXPECT_EQ(AsDouble(t.Slot(-8)), kRounds - 1.0) << Form(native);
    EXPECT_EQ(t.Slot(-16), 1u) << Form(native);
    EXPECT_EQ(t.Slot(-24), 1u) << Form(native);
    EXPECT_EQ(AsDouble(t.Slot(-32)), kRounds - 0.75) << Form(native);
  }
}

// ---- In-place unary operators ----------------------------------------------------

TEST(FloatRun, InPlaceNotAndNegation) {
  struct Row {
    const char* name;
    int64_t (*gen)(TYantCompiler*, ExprOperand*, int64_t);
    int64_t type;
    uint64_t value;
    uint64_t expected;
  } rows[] = {
      {"~0", &GenBitNot, TypeCode::Int64, 0, ~uint64_t{0}},
      {"~0x00FF", &GenBitNot, TypeCode::Int64, 0xFF, ~uint64_t{0xFF}},
      {"-5", &GenIntNeg, TypeCode::Int64, 5, static_cast<uint64_t>(-5)},
      {"-INT64_MIN", &GenIntNeg, TypeCode::Int64, uint64_t{1} << 63, uint64_t{1} << 63},
      {"-(1.5)", &GenFloatNeg, TypeCode::Float, Bits(1.5), Bits(-1.5)},
      {"-(0.0)", &GenFloatNeg, TypeCode::Float, Bits(0.0), Bits(-0.0)},
      {"-(-0.0)", &GenFloatNeg, TypeCode::Float, Bits(-0.0), Bits(0.0)},
      {"-NaN keeps its payload", &GenFloatNeg, TypeCode::Float, 0x7FF8000000000042, 0xFFF8000000000042},
      {"-inf", &GenFloatNeg, TypeCode::CDouble, Bits(-kInf), Bits(kInf)},
  };
  for (bool native : {true, false}) {
    for (const Row& r : rows) {
      FloatBench t(native);
      t.Slot(-8) = r.value;
      t.Slot(-16) = 0x1234;
      ExprOperand* op = t.Local(r.type, -8);
      const ExprOperand before = *op;
      ASSERT_EQ(r.gen(t.c(), op, StorageCode::Frame), 1) << r.name;
      EXPECT_EQ(std::memcmp(&before, op, sizeof before), 0) << r.name << ": the operand still names the storage";
      ASSERT_TRUE(t.Clean()) << t.b.m.AllErrors();
      (void)t.Run();
      EXPECT_EQ(t.Slot(-8), r.expected) << r.name << ", " << Form(native);
      EXPECT_EQ(t.Slot(-16), 0x1234u) << r.name;
    }
  }
}

// ---- Vector assignment -----------------------------------------------------------

TEST(FloatRun, VectorCopyWritesExactlyItsBytes) {
  for (bool native : {true, false}) {
    FloatBench t(native);
    for (int64_t o = -128; o < 0; o += 8) t.Slot(o) = 0xEEEEEEEE00000000 | static_cast<uint64_t>(-o);
    // left at -32 (words -32, -24, -16), right at -64; -8 and -40 neighbour
    // the destination.
    t.Slot(-64) = Bits(1.0);
    t.Slot(-56) = Bits(-2.0);
    t.Slot(-48) = Bits(0.5);
    t.Slot(-96) = Bits(7.0);
    t.Slot(-88) = Bits(8.0);
    t.Slot(-80) = Bits(9.0);
    ASSERT_EQ(GenVectorAssign(t.c(), t.Local(TypeCode::Vector, -32), t.Local(TypeCode::Vector, -64),
                              StorageCode::Frame),
              1);
    // A vector onto itself.
    ASSERT_EQ(GenVectorAssign(t.c(), t.Local(TypeCode::Color, -96), t.Local(TypeCode::Color, -96),
                              StorageCode::Frame),
              1);
    t.Append({0x4C, 0x89, 0x65, 0x88});  // mov [rbp - 120], r12: the function table
    ASSERT_TRUE(t.Clean()) << t.b.m.AllErrors();
    (void)t.Run();
    EXPECT_EQ(AsDouble(t.Slot(-32)), 1.0) << Form(native);
    EXPECT_EQ(AsDouble(t.Slot(-24)), -2.0) << Form(native);
    EXPECT_EQ(AsDouble(t.Slot(-16)), 0.5) << Form(native);
    EXPECT_EQ(t.Slot(-8), 0xEEEEEEEE00000008u) << Form(native);
    EXPECT_EQ(t.Slot(-40), 0xEEEEEEEE00000028u) << Form(native);
    EXPECT_EQ(AsDouble(t.Slot(-96)), 7.0);
    EXPECT_EQ(AsDouble(t.Slot(-88)), 8.0);
    EXPECT_EQ(AsDouble(t.Slot(-80)), 9.0);
    EXPECT_EQ(t.Slot(-120), Addr(t.b.runner().table())) << "r12 is restored";
  }
}

// A global vector as the source: its address, not its first word, is what
// the copy reads through (module data in the default form, the data
// section in native code).
TEST(FloatRun, AGlobalVectorIsCopiedWhole) {
  for (bool native : {true, false}) {
    FloatBench t(native);
    t.b.ReserveData(64);
    VarRecord* g = t.b.p.Var(TypeCode::Vector, Storage::Global);
    g->offset = 8;
    const double value[3] = {4.0, -5.0, 6.5};
    for (int i = 0; i < 3; ++i) {
      t.b.PutData(8 + 8 * static_cast<uint64_t>(i), value[i]);
      t.moduleData[1 + i] = Bits(value[i]);
    }
    ASSERT_EQ(GenVectorAssign(t.c(), t.Local(TypeCode::Vector, -32), t.b.p.Operand(OperandKind::Global, g),
                              StorageCode::ModuleData),
              1);
    ASSERT_TRUE(t.Clean()) << t.b.m.AllErrors();
    (void)t.Run();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(AsDouble(t.Slot(-32 + 8 * i)), value[i]) << Form(native) << " word " << i;
  }
}

TEST(FloatCode, AVectorAlreadyInTheRegisterIsNotLoadedAgain) {
  FloatBench t(true);
  t.Slot(-64) = 1;
  t.Slot(-56) = 2;
  t.Slot(-48) = 3;
  t.Append({0x48, 0x8D, 0x45, 0xC0});  // lea rax, [rbp - 64]
  t.c()->RightReady = 1;
  // The right operand names another place: only the register counts.
  ASSERT_EQ(GenVectorAssign(t.c(), t.Local(TypeCode::Vector, -32), t.Local(TypeCode::Vector, -96),
                            StorageCode::Frame),
            1);
  EXPECT_EQ(t.c()->RightReady, 0u);
  (void)t.Run();
  EXPECT_EQ(t.Slot(-32), 1u);
  EXPECT_EQ(t.Slot(-24), 2u);
  EXPECT_EQ(t.Slot(-16), 3u);
}

// ---- ARM64 -----------------------------------------------------------------------

// A request the assembler refuses on ARM64 (the first one made: in the
// group's own sequence, or in an operand service it calls) fails the
// group: it is reported and nothing is appended.
TEST(FloatArm64, ARefusedRequestAppendsNothing) {
  using Gen = int64_t (*)(FloatBench&, ExprOperand*, ExprOperand*);
  struct Row {
    const char* name;
    bool ready;  // both one-shot requests set: only the group's own requests are made
    Gen gen;
  } rows[] = {
      {"copy", true, [](FloatBench& t, ExprOperand* l, ExprOperand* r) { return GenFloatAssign(t.c(), l, r, 3); }},
      {"conversion", false,
       [](FloatBench& t, ExprOperand* l, ExprOperand* r) { return GenFloatAssign(t.c(), l, r, 3); }},
      {"addition", true, [](FloatBench& t, ExprOperand* l, ExprOperand* r) { return GenFloatAdd(t.c(), 6, l, r, 3); }},
      {"subtraction", false,
       [](FloatBench& t, ExprOperand* l, ExprOperand* r) { return GenFloatMulDivSub(t.c(), 5, l, r, 3); }},
      {"equality", true,
       [](FloatBench& t, ExprOperand* l, ExprOperand* r) { return GenFloatEquality(t.c(), l, r, 3, 0); }},
      {"relation", true,
       [](FloatBench& t, ExprOperand* l, ExprOperand* r) { return GenFloatRelational(t.c(), 20, l, r, 3); }},
      {"negation", false, [](FloatBench& t, ExprOperand* l, ExprOperand*) { return GenFloatNeg(t.c(), l, 3); }},
      {"not", false, [](FloatBench& t, ExprOperand* l, ExprOperand*) { return GenBitNot(t.c(), l, 3); }},
      {"vector", true, [](FloatBench& t, ExprOperand* l, ExprOperand* r) { return GenVectorAssign(t.c(), l, r, 3); }},
  };
  for (const Row& r : rows) {
    FloatBench t(true, Target::Arm64);
    t.c()->RightReady = r.ready ? 1 : 0;
    t.c()->LeftReady = r.ready ? 1 : 0;
    t.Types(TypeCode::Float, r.ready ? TypeCode::Float : TypeCode::Int);
    ExprOperand* left = t.Local(TypeCode::Float, -8);
    ExprOperand* right = t.Local(TypeCode::Float, -16);
    zav_test::RefusedRequests refusal;  // the first request made, whichever it is
    const int64_t done = r.gen(t, left, right);
    EXPECT_GE(refusal.refused(), 1) << r.name;
    EXPECT_EQ(done, 0) << r.name;
    EXPECT_EQ(t.c()->CodeSize, 0u) << r.name;
    EXPECT_EQ(t.c()->CodePos, 0u) << r.name;
    ASSERT_FALSE(t.b.m.errors().empty()) << r.name;
    EXPECT_NE(t.b.m.errors()[0].find("cannot be encoded for this target"), std::string::npos) << r.name;
  }
}

// The fixed words the groups write on ARM64, as llvm-mc encodes them.
TEST(FloatArm64, FixedWordsAgainstLlvmMc) {
  REQUIRE_LLVM_MC();
  using namespace float_words;
  CheckArmRows({
      {{kFmovD0X0}, "fmov d0, x0"},         {{kFmovD1X0}, "fmov d1, x0"},
      {{kFmovD1X23}, "fmov d1, x23"},       {{kFmovS0W0}, "fmov s0, w0"},
      {{kFmovD0X23}, "fmov d0, x23"},       {{kMovX23X0}, "mov x23, x0"},
      {{kLdrX23X0}, "ldr x23, [x0]"},
      {{kFmovS1W0}, "fmov s1, w0"},         {{kScvtfS0X0}, "scvtf s0, x0"},
      {{kScvtfD0X0}, "scvtf d0, x0"},       {{kFcvtS0D0}, "fcvt s0, d0"},
      {{kFcvtD0S0}, "fcvt d0, s0"},         {{kFcvtD1S1}, "fcvt d1, s1"},
      {{kLdrS0X0}, "ldr s0, [x0]"},         {{kLdrD0X0}, "ldr d0, [x0]"},
      {{kLdrS1X0}, "ldr s1, [x0]"},         {{kLdrD1X0}, "ldr d1, [x0]"},
      {{kLdrD1X23}, "ldr d1, [x23]"},       {{kLdrS1X1}, "ldr s1, [x1]"},
      {{kLdrD1X1}, "ldr d1, [x1]"},         {{kStrS0X0}, "str s0, [x0]"},
      {{kStrD0X0}, "str d0, [x0]"},         {{kStrX0X1}, "str x0, [x1]"},
      {{kFaddD0}, "fadd d0, d0, d1"},       {{kFmulD0}, "fmul d0, d0, d1"},
      {{kFdivD0}, "fdiv d0, d0, d1"},       {{kFsubD0}, "fsub d0, d0, d1"},
      {{kFcmpD0D1}, "fcmp d0, d1"},         {{kFcmpD1D0}, "fcmp d1, d0"},
      {{kCsetMi}, "cset w0, mi"},           {{kCsetLs}, "cset w0, ls"},
      {{kCsetGt}, "cset w0, gt"},           {{kCsetGe}, "cset w0, ge"},
      {{kLdrX16X0, kMvnX16, kStrX16X0}, "ldr x16, [x0]; mvn x16, x16; str x16, [x0]"},
      {{kLdrX16X0, kNegX16, kStrX16X0}, "ldr x16, [x0]; neg x16, x16; str x16, [x0]"},
      {{kLdrX9X0, kEorX9Sign, kStrX9X0}, "ldr x9, [x0]; eor x9, x9, #0x8000000000000000; str x9, [x0]"},
  });
}

}  // namespace
}  // namespace zav::codegen_test
