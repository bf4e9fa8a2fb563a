// The questions the loaders and the operator generators ask about an
// operand: the width of a variable, its sign, its class, the step of
// pointer arithmetic and the C type left after its subscripts, and the
// small queries of the register primitives.
#include <gtest/gtest.h>

#include "codegen/codegen.h"
#include "module_fixture.h"
#include "records_fixture.h"

namespace zav::codegen_test {
namespace {

// Checks the questions asked about an operand before code is chosen for it: how wide a variable
// is, whether it is sign-extended, which class it points to, how far one pointer step goes and
// what type its subscripts leave. The records are filled in by hand and the queries read them; no
// test here emits code. Type, pointer level, dimensions, class and subscript count work together,
// so cases often differ in a single one of them. When a query has no answer it gives a neutral one
// such as 0, false or a null class.
TEST(OperandQueries, WidthAndSignOfVariables) {
  RecordPool pool;
  struct Row {
    int64_t type;
    int64_t level;
    bool array;
    int64_t width;
    bool signExtended;
  };
  const Row rows[] = {
      {TypeCode::Char, 0, false, 1, true},    {TypeCode::Char, 1, false, 8, false},  // char*
      {TypeCode::Char, 0, true, 8, false},    {TypeCode::Byte, 0, false, 1, false},
      {TypeCode::Word, 0, false, 2, false},   {TypeCode::SWord, 0, false, 2, true},
      {TypeCode::Dword, 0, false, 4, false},  {TypeCode::SDword, 0, false, 4, true},
      {TypeCode::CFloat, 0, false, 4, false}, {TypeCode::Int, 0, false, 8, false},
      {TypeCode::Int64, 0, false, 8, false},  {TypeCode::Qword, 0, false, 8, false},
      {TypeCode::SQword, 0, false, 8, false}, {TypeCode::CDouble, 0, false, 8, false},
      {TypeCode::String, 0, false, 8, false},
  };
  for (const Row& r : rows) {
    VarRecord* v = pool.Var(r.type);
    v->level = r.level;
    // An array is handled through its address, so a char array counts as eight bytes without sign,
    // just like a pointer to char.
    if (r.array) pool.SetArray(v, {4});
    EXPECT_EQ(OperandWidthBytes(v), r.width) << r.type << " level " << r.level;
    EXPECT_EQ(IsSignExtendedVar(v), r.signExtended) << r.type << " level " << r.level;
  }
  // Without a variable the answer is the full register width and no sign extension.
  EXPECT_EQ(OperandWidthBytes(nullptr), 8);
  EXPECT_FALSE(IsSignExtendedVar(nullptr));
  for (int64_t t : {TypeCode::Char, TypeCode::SWord, TypeCode::SDword}) EXPECT_TRUE(IsNarrowSignedCType(t));
  // SQword is signed but already fills the register, so there is nothing to extend and it does not
  // count as narrow.
  for (int64_t t : {TypeCode::SQword, TypeCode::Byte, TypeCode::Int}) EXPECT_FALSE(IsNarrowSignedCType(t));
}

TEST(OperandQueries, ClassRecordOfStructAndClassPointers) {
  RecordPool pool;
  ClassRecord* s = pool.Class(ClassKind::Struct, 40);
  ClassRecord* inner = pool.Class(ClassKind::Struct, 16);
  VarRecord* p = pool.Var(TypeCode::Pointer);
  p->level = 1;
  p->pointee = TypeCode::StructType;
  p->classRecord = s;
  VarRecord* notPointer = pool.Var(TypeCode::Object);
  notPointer->classRecord = s;
  VarRecord* member = pool.Var(TypeCode::Pointer, 0);
  // The member has a class of its own, different from that of p, so the test can tell whose class
  // is returned once a member is selected.
  member->classRecord = inner;
  TempVarRecord* temp = pool.Temp(TypeCode::Pointer, 1, TypeCode::StructType);
  temp->classRecord = s;

  EXPECT_EQ(OperandClassRecord(pool.Operand(OperandKind::Local, p)), s);
  EXPECT_EQ(OperandClassRecord(pool.Operand(OperandKind::Local, notPointer)), nullptr)
      << "a variable whose type is not 769 has no class here";
  ExprOperand* viaMember = pool.Operand(OperandKind::Param, p);
  viaMember->MmbrVar = reinterpret_cast<uint64_t>(member);
  EXPECT_EQ(OperandClassRecord(viaMember), inner);
  ExprOperand* marked = pool.Operand(OperandKind::Global, p);
  // The marker sits in the field that otherwise holds a pointer to the member, so it has to be
  // recognised before the field is followed. The variable's own class then applies.
  marked->MmbrVar = kMemberAccessTemp;
  EXPECT_EQ(OperandClassRecord(marked), s) << "-1 reaches no member";
  EXPECT_EQ(OperandClassRecord(pool.Operand(OperandKind::FrameTemp, temp)), s);
  // The record is a valid struct pointer, but the kind says constant, and the kind is what counts.
  EXPECT_EQ(OperandClassRecord(pool.Operand(OperandKind::IntConst, p)), nullptr);
  // A record value this low cannot be a real record, and the query has to turn it down without
  // reading from it.
  EXPECT_EQ(OperandClassRecord(pool.Operand(OperandKind::Local, reinterpret_cast<void*>(0x1234))),
            nullptr);
  EXPECT_EQ(OperandClassRecord(nullptr), nullptr);
}

TEST(OperandQueries, PointerStepSize) {
  ModuleFixture m;
  TYantCompiler* c = m.c();
  RecordPool pool;
  // Level and pointee are set separately because they answer different questions: at level 1 a
  // step covers one pointee, while at level 2 it covers one pointer, eight bytes, whatever the
  // pointee is.
  auto pointer = [&](int64_t pointee, int64_t level, ClassRecord* cls = nullptr) {
    VarRecord* v = pool.Var(TypeCode::Pointer);
    v->level = level;
    v->pointee = pointee;
    v->classRecord = cls;
    return pool.Operand(OperandKind::Local, v);
  };
  EXPECT_EQ(PointerStepSize(c, pointer(TypeCode::SDword, 1)), 4);
  EXPECT_EQ(PointerStepSize(c, pointer(TypeCode::Int, 1)), 8);
  EXPECT_EQ(PointerStepSize(c, pointer(TypeCode::Byte, 1)), 1);
  EXPECT_EQ(PointerStepSize(c, pointer(TypeCode::String, 1)), 1) << "no C scalar: bytes";
  EXPECT_EQ(PointerStepSize(c, pointer(TypeCode::SDword, 2)), 8) << "a pointer to pointer";
  ClassRecord* s40 = pool.Class(ClassKind::Struct, 40);
  EXPECT_EQ(PointerStepSize(c, pointer(TypeCode::StructType, 1, s40)), 40);
  EXPECT_EQ(PointerStepSize(c, pointer(TypeCode::StructType, 2, s40)), 8);
  ClassRecord* native = pool.Class(ClassKind::Class, 64);
  EXPECT_EQ(PointerStepSize(c, pointer(TypeCode::ClassType, 1, native)), 1)
      << "a class of native layout counts as none";
  // 0 says that the operand is no pointer at all, unlike the 1 of a pointer whose pointee has no
  // known size.
  EXPECT_EQ(PointerStepSize(c, pool.Operand(OperandKind::Local, pool.Var(TypeCode::Int))), 0);

  ExprOperand* indexed = pointer(TypeCode::SWord, 2);
  // Each subscript uses up one level: SWord at level 2 becomes a plain pointer to SWord, and its
  // step is 2 instead of 8.
  indexed->IdxCnt = 1;
  EXPECT_EQ(PointerStepSize(c, indexed), 2) << "one level left after a subscript";
  VarRecord* array = pool.Var(TypeCode::Word);
  pool.SetArray(array, {10});
  EXPECT_EQ(PointerStepSize(c, pool.Operand(OperandKind::Global, array)), 2) << "an array";
  TempVarRecord* temp = pool.Temp(TypeCode::Pointer, 1, TypeCode::SDword);
  EXPECT_EQ(PointerStepSize(c, pool.Operand(OperandKind::FrameTemp, temp)), 4);

  // Without an operand: the pointer the expression compiler noted.
  c->PointeeType = TypeCode::Word;
  c->LeftClass = nullptr;
  EXPECT_EQ(PointerStepSize(c, nullptr), 0) << "no levels are known then";
  c->LeftClass = s40;
  EXPECT_EQ(PointerStepSize(c, nullptr), 40);
}

TEST(OperandQueries, TheCTypeLeftAfterSubscripts) {
  ModuleFixture m;
  TYantCompiler* c = m.c();
  RecordPool pool;
  VarRecord* a = pool.Var(TypeCode::Word, Storage::Global);
  pool.SetArray(a, {8});
  VarRecord* grid = pool.Var(TypeCode::Word, Storage::Global);
  pool.SetArray(grid, {3, 4});
  VarRecord* p = pool.Var(TypeCode::Pointer, Storage::Local);
  p->level = 1;
  p->pointee = TypeCode::SDword;
  VarRecord* ints = pool.Var(TypeCode::Int, Storage::Global);
  pool.SetArray(ints, {4});
  TempVarRecord* t = pool.Temp(TypeCode::Pointer, 1, TypeCode::Byte);
  struct Row {
    int64_t kind;
    const void* record;
    uint64_t n;
    int64_t expected;
  };
  // A type comes out only when the subscripts use up every dimension or level: the 3 by 4 grid
  // gives nothing for one subscript and Word for two. 0 means no C scalar is left, so it covers
  // rows, missing subscripts and types such as Int alike.
  const Row rows[] = {
      {OperandKind::Global, a, 1, TypeCode::Word},
      {OperandKind::Global, a, 0, 0},              // no subscripts
      {OperandKind::Global, grid, 1, 0},           // a row is left
      {OperandKind::Global, grid, 2, TypeCode::Word},
      {OperandKind::Local, p, 1, TypeCode::SDword},
      {OperandKind::Global, ints, 1, 0},           // int is no C scalar
      {OperandKind::FrameTemp, t, 1, TypeCode::Byte},
      {OperandKind::Global, reinterpret_cast<void*>(0x800), 1, 0},
      // a subscripted float constant (".3[k]") holds the double's bits
      {OperandKind::FloatConst, reinterpret_cast<void*>(0x3fd3333333333333), 1, 0},
  };
  for (const Row& r : rows) {
    // In the last two rows the record is not a pointer to a variable, so the kind and the range of
    // the value must be judged before anything is read through it.
    ExprOperand* op = pool.Operand(r.kind, r.record);
    op->IdxCnt = r.n;
    EXPECT_EQ(SubscriptResultType(c, op), r.expected) << r.kind << " " << r.n;
  }
  ExprOperand* withMember = pool.Operand(OperandKind::Global, a);
  // The same array and subscript gave Word in the table, so the added member is what turns the
  // answer into 0.
  withMember->IdxCnt = 1;
  withMember->MmbrVar = reinterpret_cast<uint64_t>(pool.Var(TypeCode::Word, 0));
  EXPECT_EQ(SubscriptResultType(c, withMember), 0) << "the member decides, not the variable";
}

TEST(OperandQueries, ElementSizesAndIndexLoads) {
  RecordPool pool;
  ClassRecord* sized = pool.Class(ClassKind::Struct, 24);
  ClassRecord* unsized = pool.Class(ClassKind::Struct, 0);
  VarRecord* v = pool.Var(TypeCode::Pointer);
  v->classRecord = sized;
  VarRecord* u = pool.Var(TypeCode::Pointer);
  u->classRecord = unsized;
  EXPECT_EQ(ElementByteSize(TypeCode::StructType, v), 24u);
  EXPECT_EQ(ElementByteSize(TypeCode::ClassType, v), 24u);
  // An instance size of 0 falls back to 8, since a scale of 0 would make every index point at the
  // first element.
  EXPECT_EQ(ElementByteSize(TypeCode::StructType, u), 8u) << "an instance size of 0";
  TempVarRecord* t = pool.Temp(TypeCode::Pointer);
  t->classRecord = sized;
  // A temporary's record is accepted in place of a variable's, and its class is found there too.
  EXPECT_EQ(ElementByteSize(TypeCode::StructType, t), 24u);
  const std::pair<int64_t, uint64_t> sizes[] = {
      {TypeCode::Byte, 1},   {TypeCode::Char, 1},   {TypeCode::Word, 2},  {TypeCode::SWord, 2},
      {TypeCode::Dword, 4},  {TypeCode::SDword, 4}, {TypeCode::CFloat, 4}, {TypeCode::Int, 8},
      {TypeCode::CDouble, 8}, {TypeCode::Variant, 8},
  };
  // The record passed along belongs to a 24-byte struct, yet for these types the type alone sets
  // the size.
  for (const auto& [type, size] : sizes) EXPECT_EQ(ElementByteSize(type, v), size) << type;

  // After a subscript operand was loaded: only a plain global, parameter
  // or external holds its value already.
  ClassRecord* cls = pool.Class(ClassKind::Class);
  FuncRecord* method = pool.Func();
  method->ownerClass = cls;
  FuncRecord* plainFunc = pool.Func();
  VarRecord* g = pool.Var(TypeCode::Int, Storage::Global);
  VarRecord* classMember = pool.Var(TypeCode::Int, Storage::Global);
  classMember->owner = cls;
  VarRecord* arr = pool.Var(TypeCode::Int, Storage::Global);
  pool.SetArray(arr, {2});
  EXPECT_FALSE(IndexValueNeedsLoad(pool.Operand(OperandKind::Global, g), method));
  EXPECT_FALSE(IndexValueNeedsLoad(pool.Operand(OperandKind::Param, g), method));
  EXPECT_TRUE(IndexValueNeedsLoad(pool.Operand(OperandKind::Local, g), method));
  EXPECT_TRUE(IndexValueNeedsLoad(pool.Operand(OperandKind::Global, arr), method));
  EXPECT_TRUE(IndexValueNeedsLoad(pool.Operand(OperandKind::Global, classMember), method));
  // Ownership counts only while a method is being compiled: the same member needs a load inside
  // the method of its class and none in a plain function.
  EXPECT_FALSE(IndexValueNeedsLoad(pool.Operand(OperandKind::Global, classMember), plainFunc));
  ExprOperand* sub = pool.Operand(OperandKind::Global, g);
  // With a subscript the loader leaves an element's address, so the value still has to be fetched
  // even for a plain global.
  sub->IdxCnt = 1;
  EXPECT_TRUE(IndexValueNeedsLoad(sub, method));
}

TEST(OperandQueries, PlainArenaPointers) {
  RecordPool pool;
  VarRecord* arena = pool.Var(TypeCode::Pointer, Storage::Local);
  arena->level = 1;
  arena->arenaPointer = 1;
  VarRecord* deep = pool.Var(TypeCode::Pointer, Storage::Local);
  // The deep pointer carries the same arena mark and differs in its level alone, so the mark is
  // not enough: exactly one level is required.
  deep->level = 2;
  deep->arenaPointer = 1;
  VarRecord* plain = pool.Var(TypeCode::Pointer, Storage::Local);
  plain->level = 1;
  EXPECT_TRUE(IsPlainArenaPointer(pool.Operand(OperandKind::Local, arena)));
  EXPECT_TRUE(IsPlainArenaPointer(pool.Operand(OperandKind::External, arena)));
  EXPECT_FALSE(IsPlainArenaPointer(pool.Operand(OperandKind::Local, deep)));
  EXPECT_FALSE(IsPlainArenaPointer(pool.Operand(OperandKind::Local, plain)));
  // The same record passes as a local and as an external, so it is the temporary kind that is
  // refused here.
  EXPECT_FALSE(IsPlainArenaPointer(pool.Operand(OperandKind::FrameTemp, arena)));
  ExprOperand* indexed = pool.Operand(OperandKind::Local, arena);
  // A subscript already reaches behind the pointer, so what is left is an element and no longer
  // the plain pointer.
  indexed->IdxCnt = 1;
  EXPECT_FALSE(IsPlainArenaPointer(indexed));
}

}  // namespace
}  // namespace zav::codegen_test
