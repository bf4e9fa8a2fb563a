// Type and storage classification: the predicates' truth tables over
// records made by hand, the sizes and alignments, and the walks that must
// end on a cyclic chain.
#include <gtest/gtest.h>

#include "codegen/calls/call_binding.h"
#include "codegen/target.h"
#include "records_fixture.h"

namespace zav::codegen_test {
namespace {

// Used as a storage value in the tables below, where it classifies exactly like Storage::Global:
// the variable counts as global and non-local, not as local.
constexpr int64_t kValueParam = 0;  // the front end's storage of a plain parameter
constexpr int64_t kSharedGlobal = 18;

// An object variable of a class of kind 1, held inline under the native
// class semantics.
struct ObjectVars {
  // Must stay declared ahead of cls: members are initialised in declaration order, and the
  // initialiser of cls already calls pool.Class.
  RecordPool pool;
  ClassRecord* cls = pool.Class(ClassKind::Class, 32);
  // All variables made here share the one cls, so a test that changes cls->kind changes the
  // classification of every variable it has already made.
  VarRecord* Make(int64_t storage) {
    VarRecord* v = pool.Var(TypeCode::Object, storage);
    v->classRecord = cls;
    return v;
  }
};

// Starts from a variable that passes, then breaks one condition at a time and restores it before
// the next, so a false result has one possible cause.
TEST(TypeClasses, NativeObjectInstanceNeedsTheClassSemantics) {
  ObjectVars o;
  VarRecord* v = o.Make(Storage::Local);
  {
    // The inner block ends this guard's life before the guard with 1 is set up, so the two
    // settings never overlap. The variable is the same in both checks; the setting alone changes
    // the answer.
    ClassSemanticsGuard off(0);
    EXPECT_FALSE(IsNativeObjectInstance(v));
  }
  // Lives to the end of the test. The false results further down therefore come from the records
  // and not from the class semantics being off.
  ClassSemanticsGuard on(1);
  EXPECT_TRUE(IsNativeObjectInstance(v));
  EXPECT_FALSE(IsNativeObjectInstance(nullptr));
  // Each condition in turn.
  v->level = 1;
  EXPECT_FALSE(IsNativeObjectInstance(v));
  // Level goes back to 0 before dims is set; otherwise the next check would pass on the level
  // alone and prove nothing about arrays.
  v->level = 0;
  v->dims = 1;
  EXPECT_FALSE(IsNativeObjectInstance(v));
  v->dims = 0;
  o.cls->kind = ClassKind::NativeClass;
  EXPECT_FALSE(IsNativeObjectInstance(v));
  o.cls->kind = ClassKind::Class;
  // The value is non-null yet is not the address of a record, so the predicate has to judge the
  // number itself before it reads a kind through it. It is not restored, which is why the last
  // check does not use v.
  v->classRecord = reinterpret_cast<ClassRecord*>(uintptr_t{0x8000});  // a code, no record
  EXPECT_FALSE(IsNativeObjectInstance(v));
  // The same demand on the variable pointer itself: 0xFFFF, the last value below 64 KiB, must be
  // turned down before level, dims or the class are read.
  EXPECT_FALSE(IsNativeObjectInstance(reinterpret_cast<VarRecord*>(uintptr_t{0xFFFF})));
}

TEST(TypeClasses, LocalGlobalAndNonLocalByStorageAndBinding) {
  // The object predicates answer false without the class semantics, so the true entries of the
  // local and global columns depend on this guard.
  ClassSemanticsGuard on(1);
  ObjectVars o;
  ClassRecord* owner = o.pool.Class(ClassKind::Struct, 8);
  struct Row {
    int64_t storage;
    bool member;
    bool local, global, nonLocal;
  };
  // In these rows the global and non-local columns agree, because the variables are all objects;
  // the checks after the loop use other types to tell the two predicates apart. A by-reference
  // variable is in neither the local nor the global group.
  const Row rows[] = {
      {Storage::Local, false, true, false, false},
      {Storage::Global, false, false, true, true},
      {kSharedGlobal, false, false, true, true},
      {kValueParam, false, false, true, true},     // a by-value parameter counts as global
      {Storage::ByRef, false, false, false, false},
      {Storage::Local, true, false, false, false},  // members are neither
      {Storage::Global, true, false, false, false},
  };
  for (const Row& r : rows) {
    // A new variable for each row, so an owner set for a member row cannot carry over into the
    // next one.
    VarRecord* v = o.Make(r.storage);
    if (r.member) v->owner = owner;
    EXPECT_EQ(IsLocalObjectInstance(v), r.local) << r.storage << " " << r.member;
    EXPECT_EQ(IsGlobalObjectInstance(v), r.global) << r.storage << " " << r.member;
    EXPECT_EQ(IsNonLocalVar(v), r.nonLocal) << r.storage << " " << r.member;
  }
  // IsNonLocalVar does not look at the type; an external's owner word
  // names a variable, not a class.
  VarRecord* s = o.pool.Var(TypeCode::String, Storage::Global);
  EXPECT_TRUE(IsNonLocalVar(s));
  VarRecord* ext = o.pool.Var(TypeCode::Int, Storage::External);
  // With global storage a class in the owner word made the answer false in the table above. Here
  // the word is filled as well, but the storage is External, and the variable still counts as
  // non-local.
  ext->owner = o.pool.Var(TypeCode::OwnerVar, Storage::Global);
  EXPECT_TRUE(IsNonLocalVar(ext));
}

TEST(TypeClasses, StructVariables) {
  RecordPool pool;
  ClassRecord* st = pool.Class(ClassKind::Struct, 16);
  ClassRecord* owner = pool.Class(ClassKind::Class, 40);
  struct Row {
    int64_t storage;
    bool member;
    bool local, global, withBinding;
  };
  // At most one of the three columns is true in a row. Setting the owner moves a global struct
  // from the global column to the binding column, and a by-reference struct falls in none of them.
  const Row rows[] = {
      {Storage::Local, false, true, false, false},
      {Storage::Global, false, false, true, false},
      {kValueParam, false, false, true, false},
      {Storage::ByRef, false, false, false, false},
      {Storage::Global, true, false, false, true},
  };
  for (const Row& r : rows) {
    VarRecord* v = pool.StructVar(st, r.storage);
    if (r.member) v->owner = owner;
    EXPECT_EQ(IsLocalStructVar(v), r.local) << r.storage;
    EXPECT_EQ(IsGlobalStructVar(v), r.global) << r.storage;
    EXPECT_EQ(IsStructVarWithBinding(v), r.withBinding) << r.storage;
  }
  // Not a struct: a pointer to one, an array of them, a class of kind 4.
  VarRecord* p = pool.StructVar(st, Storage::Local);
  // Class and storage are those of the first row, which is a local struct, so the level alone
  // turns the answer to false.
  p->level = 1;
  EXPECT_FALSE(IsLocalStructVar(p));
  VarRecord* a = pool.StructVar(st, Storage::Local);
  pool.SetArray(a, {2});
  EXPECT_FALSE(IsLocalStructVar(a));
  VarRecord* k = pool.StructVar(pool.Class(ClassKind::NativeClass, 16), Storage::Local);
  EXPECT_FALSE(IsLocalStructVar(k));
  // With a binding the pointee must be a struct or class instance.
  VarRecord* m = pool.StructVar(st, Storage::Global);
  m->owner = owner;
  // Apart from the pointee this is the variable of the last row, which passed. An owner is
  // therefore not enough for IsStructVarWithBinding.
  m->pointee = 0;
  EXPECT_FALSE(IsStructVarWithBinding(m));
}

TEST(TypeClasses, Arrays) {
  RecordPool pool;
  struct Row {
    int64_t type;
    std::vector<int64_t> dims;
    int64_t count;  // ArrCount; -1 and 0 are no array
    int64_t storage;
    bool member;    // of a struct
    bool plainLocal, unsized, unsizedNonMember;
  };
  ClassRecord* st = pool.Class(ClassKind::Struct, 8);
  ClassRecord* property = pool.Class(0, 8);
  // The first row is the plain local array; strings, variants and objects as elements, global
  // storage, or a count of -1 rule that out. A leading 0 marks an unsized array: {0} satisfies
  // just the non-member test, {0, 4} satisfies both, and a struct as owner takes the non-member
  // answer away again.
  const Row rows[] = {
      {TypeCode::Int, {3, 4}, 2, Storage::Local, false, true, false, false},
      {TypeCode::String, {3}, 1, Storage::Local, false, false, false, false},
      {TypeCode::Variant, {3}, 1, Storage::Local, false, false, false, false},
      {TypeCode::Object, {3}, 1, Storage::Local, false, false, false, false},
      {TypeCode::Int, {3}, 1, Storage::Global, false, false, false, false},
      {TypeCode::Int, {3}, -1, Storage::Local, false, false, false, false},
      {TypeCode::Int, {0}, 1, Storage::Global, false, false, false, true},  // one dimension
      {TypeCode::Int, {0, 4}, 2, Storage::Global, false, false, true, true},
      {TypeCode::Int, {0, 4}, 2, Storage::Global, true, false, true, false},
      {TypeCode::Int, {5, 4}, 2, Storage::Global, false, false, false, false},
  };
  for (const Row& r : rows) {
    VarRecord* v = pool.Var(r.type, r.storage);
    // The count is set apart from the list, so a row can pair a filled list {3} with the count -1
    // and show that the count decides.
    v->dims = r.count;
    // The rows are const, so the record gets a pointer into a mutable copy. That copy dies at the
    // end of the iteration, and by then dimList has been set back to null, so no record keeps a
    // dangling pointer.
    std::vector<int64_t> d = r.dims;
    v->dimList = d.data();
    if (r.member) v->owner = st;
    EXPECT_EQ(IsLocalPlainArray(v), r.plainLocal) << r.type << " " << r.count;
    EXPECT_EQ(IsUnsizedArrayVar(v), r.unsized) << r.type << " " << r.count;
    EXPECT_EQ(IsUnsizedArrayNonMember(v), r.unsizedNonMember) << r.type << " " << r.count;
    v->dimList = nullptr;  // without a dimension list nothing is an array
    EXPECT_FALSE(IsLocalPlainArray(v) || IsUnsizedArrayVar(v) || IsUnsizedArrayNonMember(v));
  }
  // An unsized member of a record of another kind (a property) counts.
  VarRecord* pm = pool.Var(TypeCode::Int, Storage::Global);
  pool.SetArray(pm, {0, 2});
  // The owner is set, but its class has kind 0. The loop below changes the kind of this same
  // record, and each of the three class kinds turns the answer to false.
  pm->owner = property;
  EXPECT_TRUE(IsUnsizedArrayNonMember(pm));
  for (int64_t kind : {ClassKind::Class, ClassKind::NativeClass, ClassKind::Struct}) {
    property->kind = kind;
    EXPECT_FALSE(IsUnsizedArrayNonMember(pm)) << kind;
  }
}

// An operand of a variable kind with its subscripts and member.
ExprOperand* Indexed(RecordPool& pool, int64_t kind, const void* record, uint64_t n,
                     uint64_t member = 0, uint64_t memberIdx = 0) {
  // The member travels as an integer that holds a record's address; 0, the default, stands for no
  // member. The two counts are separate: IdxCnt belongs to the variable, MmbrIdxCnt to the member.
  ExprOperand* op = pool.Operand(kind, record);
  op->IdxCnt = n;
  op->MmbrVar = member;
  op->MmbrIdxCnt = memberIdx;
  return op;
}

TEST(TypeClasses, ObjectPointerOperandsOnlyInNativeCode) {
  RecordPool pool;
  VarRecord* ptr = pool.Var(TypeCode::Object, Storage::Local);
  ptr->level = 1;
  VarRecord* plain = pool.Var(TypeCode::Object, Storage::External);
  TempVarRecord* temp = pool.Temp(TypeCode::Object);
  TempVarRecord* intTemp = pool.Temp(TypeCode::Int);
  struct Row {
    int64_t kind;
    const void* record;
    bool expected;
  };
  // A variable needs the pointer level: ptr with level 1 passes as External where plain does not.
  // The temporary of type Object passes without one being given, while the int temporary fails on
  // its type.
  const Row rows[] = {
      {OperandKind::Local, ptr, true},       {OperandKind::Global, ptr, true},
      {OperandKind::LookupLocal, ptr, true}, {OperandKind::Param, ptr, true},
      {OperandKind::RefParam, ptr, true},    {OperandKind::External, ptr, true},
      {OperandKind::External, plain, false}, {OperandKind::StaticTemp, temp, true},
      {OperandKind::FrameTemp, temp, true},  {OperandKind::FrameTemp, intTemp, false},
      {OperandKind::FrameMemberTemp, temp, false},  // only the listed kinds
      {OperandKind::IntConst, ptr, false},   {OperandKind::Local, nullptr, false},
  };
  for (const Row& r : rows) {
    ExprOperand* op = pool.Operand(r.kind, r.record);
    EXPECT_EQ(IsObjectPointerOperand(true, op), r.expected) << r.kind;
    // The same operand is asked again with the native flag off, and the answer must be false even
    // for the rows that pass with it on.
    EXPECT_FALSE(IsObjectPointerOperand(false, op)) << r.kind;
  }
  EXPECT_FALSE(IsObjectPointerOperand(true, nullptr));

  // The holder is of type Pointer and the same in all the checks that follow, so the answer can
  // come just from the member: true for ptr, false for plain.
  VarRecord* holder = pool.Var(TypeCode::Pointer, Storage::Local);
  EXPECT_TRUE(IsObjectPointerMember(true, Indexed(pool, OperandKind::Local, holder, 0,
                                                  reinterpret_cast<uint64_t>(ptr))));
  EXPECT_FALSE(IsObjectPointerMember(false, Indexed(pool, OperandKind::Local, holder, 0,
                                                    reinterpret_cast<uint64_t>(ptr))));
  EXPECT_FALSE(IsObjectPointerMember(true, Indexed(pool, OperandKind::Local, holder, 0,
                                                   reinterpret_cast<uint64_t>(plain))));
  // All ones means no member, and 0x1234 below is no record address. Both are non-zero, so a plain
  // test against 0 would let them through to be dereferenced.
  EXPECT_FALSE(IsObjectPointerMember(true, Indexed(pool, OperandKind::Local, holder, 0, ~0ull)));
  EXPECT_FALSE(IsObjectPointerMember(true, Indexed(pool, OperandKind::Local, holder, 0, 0x1234)));
  // A constant has no member, whatever its value words hold.
  ExprOperand* text = pool.Operand(TypeCode::String, "abc");
  text->valueWords[1] = reinterpret_cast<uint64_t>(ptr);
  EXPECT_FALSE(IsObjectPointerMember(true, text));
}

TEST(TypeClasses, IndexedPointerOperands) {
  RecordPool pool;
  VarRecord* pp = pool.Var(TypeCode::Pointer, Storage::Local);  // a two-level pointer to BYTE
  pp->level = 2;
  pp->pointee = TypeCode::Byte;
  VarRecord* grid = pool.Var(TypeCode::CDouble, Storage::Global);  // double grid[3][4]
  pool.SetArray(grid, {3, 4});
  TempVarRecord* temp = pool.Temp(TypeCode::Pointer, 1, TypeCode::CFloat);
  VarRecord* member = pool.Var(TypeCode::Int, 0);
  struct Row {
    int64_t kind;
    const void* record;
    uint64_t n;
    uint64_t member;
    bool expected;
    int64_t element;
  };
  const uint64_t m = reinterpret_cast<uint64_t>(member);
  // The subscripts must use up all levels or dimensions: pp with two levels fails at one subscript
  // and gives BYTE at two, and grid[3][4] fails at one and gives double at two. A real member
  // address makes a matching count fail, while all ones does not.
  const Row rows[] = {
      {OperandKind::Local, pp, 1, 0, false, 0},
      {OperandKind::Local, pp, 2, 0, true, TypeCode::Byte},
      {OperandKind::Param, pp, 2, ~0ull, true, TypeCode::Byte},  // -1: no member
      {OperandKind::Local, pp, 2, m, false, 0},                  // reaches a member
      {OperandKind::External, pp, 2, 0, false, 0},               // externals never
      {OperandKind::Local, pp, 0, 0, false, 0},
      {OperandKind::Global, grid, 1, 0, false, 0},
      {OperandKind::Global, grid, 2, 0, true, TypeCode::CDouble},
      {OperandKind::FrameTemp, temp, 1, 0, true, TypeCode::CFloat},
      {OperandKind::FrameMemberTemp, temp, 1, ~0ull, true, TypeCode::CFloat},
      {OperandKind::StaticTemp, temp, 2, 0, false, 0},
      {OperandKind::FrameTemp, temp, 1, m, false, 0},
      {OperandKind::IntConst, pp, 2, 0, false, 0},
  };
  for (const Row& r : rows) {
    ExprOperand* op = Indexed(pool, r.kind, r.record, r.n, r.member);
    // No row has -7 as its element, so any write on a false result shows, even a write of 0. The 0
    // in the false rows is filler and is not compared.
    int64_t element = -7;
    EXPECT_EQ(IsIndexedPointerOperand(op, &element), r.expected) << r.kind << " " << r.n;
    EXPECT_EQ(element, r.expected ? r.element : -7) << "written only on true";
  }
  EXPECT_FALSE(IsIndexedPointerOperand(nullptr, nullptr));

  // The double-pointer test: mode 0 by the type, mode 1 by the element.
  EXPECT_TRUE(IsIndexedDoublePtrOperand(nullptr, 0, TypeCode::Float));
  // Mode 0 gets a null operand, so the answer has to come from the type argument without touching
  // the operand.
  EXPECT_TRUE(IsIndexedDoublePtrOperand(nullptr, 0, TypeCode::CDouble));
  EXPECT_FALSE(IsIndexedDoublePtrOperand(nullptr, 0, TypeCode::CFloat));
  EXPECT_TRUE(IsIndexedDoublePtrOperand(Indexed(pool, OperandKind::Global, grid, 2), 1, 0));
  EXPECT_FALSE(IsIndexedDoublePtrOperand(Indexed(pool, OperandKind::Local, pp, 2), 1, 0));
  // This operand passes in mode 1 and this type passes in mode 0, yet mode 2 gives false: an
  // unlisted mode accepts nothing.
  EXPECT_FALSE(IsIndexedDoublePtrOperand(Indexed(pool, OperandKind::Global, grid, 2), 2,
                                         TypeCode::Float));
}

TEST(TypeClasses, StructArrayMembers) {
  RecordPool pool;
  ClassRecord* st = pool.Class(ClassKind::Struct, 32);
  VarRecord* s = pool.StructVar(st, Storage::Local);
  VarRecord* arr = pool.Member(st, TypeCode::CDouble);
  pool.SetArray(arr, {4});
  const uint64_t a = reinterpret_cast<uint64_t>(arr);
  EXPECT_TRUE(IsStructArrayMember(Indexed(pool, OperandKind::Local, s, 0, a, 1)));
  // Without a member subscript the operand names the whole array and not an element, so it does
  // not count.
  EXPECT_FALSE(IsStructArrayMember(Indexed(pool, OperandKind::Local, s, 0, a, 0)));
  EXPECT_FALSE(IsStructArrayMember(Indexed(pool, OperandKind::Local, s, 0, ~0ull, 1)));
  st->kind = ClassKind::Class;
  EXPECT_FALSE(IsStructArrayMember(Indexed(pool, OperandKind::Local, s, 0, a, 1)));
  // Restored before the level is changed, so that the next false is due to the array holding
  // pointers and not to the class kind.
  st->kind = ClassKind::Struct;
  arr->level = 1;
  EXPECT_FALSE(IsStructArrayMember(Indexed(pool, OperandKind::Local, s, 0, a, 1)));
  EXPECT_FALSE(IsStructArrayMember(nullptr));
}

// The table of type facts, code by code: width, sign and kind, and the
// 8-byte default of a code it does not list (a string, an object, a
// pointer, a struct).
TEST(TypeClasses, TypeFactsTable) {
  struct Row {
    int64_t type;
    int width;
    bool isSigned, integer, floating, cOnly;
  };
  namespace T = TypeCode;
  const Row rows[] = {
      {T::Int, 8, true, true, false, false},     {T::Int64, 8, true, true, false, false},
      {T::Float, 8, true, false, true, false},   {T::Byte, 1, false, true, false, true},
      {T::Word, 2, false, true, false, true},    {T::Dword, 4, false, true, false, true},
      {T::Qword, 8, false, true, false, true},   {T::CFloat, 4, true, false, true, true},
      {T::CDouble, 8, true, false, true, true},  {T::Char, 1, true, true, false, true},
      {T::SWord, 2, true, true, false, true},    {T::SDword, 4, true, true, false, true},
      {T::SQword, 8, true, true, false, true},   {T::String, 8, false, false, false, false},
      {T::Object, 8, false, false, false, false}, {T::Pointer, 8, false, false, false, false},
      {T::StructType, 8, false, false, false, false},
  };
  for (const Row& r : rows) {
    const TypeFacts f = TypeFactsOf(r.type);
    EXPECT_EQ(f.width, r.width) << r.type;
    EXPECT_EQ(f.isSigned, r.isSigned) << r.type;
    EXPECT_EQ(f.integer, r.integer) << r.type;
    EXPECT_EQ(f.floating, r.floating) << r.type;
    EXPECT_EQ(f.cOnly, r.cOnly) << r.type;
    // Derived from the same row instead of a column of its own: Byte is an integer of width 1 and
    // so narrow, CFloat has width 4 but is no integer, and Int is an integer of full width.
    EXPECT_EQ(IsNarrowInteger(r.type), r.integer && r.width < 8) << r.type;
  }
}

// The widths the loads read: the codes of the C range that the table lists
// by its widths, the unlisted ones of the range by their low four bits (as
// the executive's GetTypeSize numbers them), the rest 8; the widening takes
// a C float as 8 bytes.
TEST(TypeClasses, WidthsOfTheCRange) {
  // The expected width, stated independently of the code under test: 0x111 & 0xF is 1, so 1 byte,
  // and low bits of 0 or above 3 give 8.
  auto byLowBits = [](int64_t t) -> int64_t {
    switch (t & 0xF) {
      case 1: return 1;
      case 2: return 2;
      case 3: return 4;
      default: return 8;
    }
  };
  for (int64_t t = -8; t < 2048; ++t) {
    const bool range = t >= TypeCode::Byte && t < TypeCode::Pointer;
    // GetTypeSize is asked with the code less one, so 0x111 goes in as 0x110. The conditional
    // keeps codes outside the range, negative ones included, from being cast and passed.
    const int64_t sized = range ? static_cast<int64_t>(GetTypeSize(static_cast<uint64_t>(t) - 1)) : 8;
    // Only 1, 2 and 4 are kept; any other size that GetTypeSize may report, 0 included, is
    // expected as 8.
    const int64_t expected = sized == 1 || sized == 2 || sized == 4 ? sized : 8;
    EXPECT_EQ(CRangeWidth(t), expected) << t;
    EXPECT_EQ(NarrowWidth(t), range ? byLowBits(t) : 8) << t;
  }
  EXPECT_EQ(CRangeWidth(TypeCode::CFloat), 4);
  EXPECT_EQ(NarrowWidth(TypeCode::CFloat), 8);
  EXPECT_EQ(CRangeWidth(0x111), 1);  // unlisted, by its low bits
}

// The atomic built-ins' widths: an integer or a double by its width, a
// pointer's pointee (one level) by the integer's width, everything else
// none; two levels reach a pointer.
TEST(TypeClasses, AtomicOperandAndPointeeWidths) {
  namespace T = TypeCode;
  const struct {
    int64_t type;
    int64_t atomic;
    int64_t pointee;
  } rows[] = {
      {T::Byte, 1, 1},   {T::Char, 1, 1},    {T::Word, 2, 2},    {T::SWord, 2, 2},
      {T::Dword, 4, 4},  {T::SDword, 4, 4},  {T::Qword, 8, 8},   {T::SQword, 8, 8},
      {T::Int, 8, 8},    {T::Int64, 8, 8},   {T::Float, 8, 0},   {T::CFloat, 0, 0},
      {T::CDouble, 0, 0}, {T::String, 0, 0}, {T::Pointer, 0, 0}, {0x111, 0, 0},
  };
  // Float is the one row where the two width columns differ: 8 as an operand, 0 behind a one-level
  // pointer. Level 0 gives 0 whatever the type, and level 2 gives 8 even for types such as String
  // whose one-level width is 0.
  for (const auto& r : rows) {
    EXPECT_EQ(AtomicOperandWidth(r.type), r.atomic) << r.type;
    EXPECT_EQ(PointeeWidthBytes(1, r.type), r.pointee) << r.type;
    EXPECT_EQ(PointeeWidthBytes(0, r.type), 0) << r.type;
    EXPECT_EQ(PointeeWidthBytes(2, r.type), 8) << r.type;
  }
}

TEST(TypeClasses, NumberTypes) {
  // The accepted codes are 5, 6 and the runs 257 to 260 and 513 to 516. The rejected list holds
  // the neighbours 4, 7 and 261, which pins those edges.
  for (int64_t t : {6, 5, 257, 258, 259, 260, 513, 514, 515, 516}) {
    EXPECT_TRUE(IsIntegerType(t)) << t;
  }
  for (int64_t t : {0, 4, 7, 8, 10, 261, 262, 769}) EXPECT_FALSE(IsIntegerType(t)) << t;

  double out = -1;
  EXPECT_TRUE(IsDoubleType(TypeCode::Float, 2.5, &out));
  EXPECT_EQ(out, 2.5);
  EXPECT_TRUE(IsDoubleType(TypeCode::CDouble, -0.75, &out));
  EXPECT_EQ(out, -0.75);
  // Set to a value other than the 1.0 passed in, so that a write on the false path could not go
  // unnoticed.
  out = 9;
  EXPECT_FALSE(IsDoubleType(TypeCode::CFloat, 1.0, &out));
  EXPECT_EQ(out, 9) << "the out argument stays untouched";
}

TEST(TypeClasses, ImportedClassChain) {
  RecordPool pool;
  std::vector<ClassRecord*> chain;
  for (int i = 0; i < 70; ++i) chain.push_back(pool.Class(ClassKind::Class));
  // Links 69 pairs, so chain[0] reaches all 70 classes, more than the walk examines. Index 63 is
  // the 64th class, counted from 1.
  for (int i = 0; i + 1 < 70; ++i) pool.SetBase(chain[i], chain[i + 1]);
  EXPECT_FALSE(IsImportedClassChain(chain[0]));
  chain[63]->modifier = 4;  // the 64th class
  EXPECT_TRUE(IsImportedClassChain(chain[0]));
  // Cleared first, otherwise the 64th class would still answer true and hide whether the 65th is
  // looked at.
  chain[63]->modifier = 0;
  chain[64]->modifier = 4;  // the 65th is never examined
  EXPECT_FALSE(IsImportedClassChain(chain[0]));
  // A class that names itself as its base is examined once and ends.
  ClassRecord* self = pool.Class(ClassKind::Class);
  pool.SetBase(self, self);
  EXPECT_FALSE(IsImportedClassChain(self));
  // The starting class is itself examined, so its own modifier counts even though the chain leads
  // nowhere else.
  self->modifier = 4;
  EXPECT_TRUE(IsImportedClassChain(self));
  // Two classes naming each other end at the bound.
  ClassRecord* a = pool.Class(ClassKind::Class);
  ClassRecord* b = pool.Class(ClassKind::Class);
  pool.SetBase(a, b);
  // Neither class is its own base, so a test for self-reference does not stop this walk; the limit
  // of 64 classes does.
  pool.SetBase(b, a);
  EXPECT_FALSE(IsImportedClassChain(a));
  EXPECT_FALSE(IsImportedClassChain(nullptr));
  EXPECT_FALSE(IsImportedClassChain(reinterpret_cast<ClassRecord*>(uintptr_t{0xFFF})));
}

TEST(TypeClasses, ConstructorAndCountFlag) {
  RecordPool pool;
  ClassRecord* c = pool.Class(ClassKind::Class);
  EXPECT_FALSE(HasConstructor(nullptr, c));
  // The mark is a function record's address stored as an integer. Setting it is the one change
  // between the false and the true answer for the same class.
  c->constructorMark = reinterpret_cast<int64_t>(pool.Func());
  EXPECT_TRUE(HasConstructor(nullptr, c));
  EXPECT_FALSE(HasConstructor(nullptr, nullptr));

  struct Row {
    int64_t a, b, c;
    bool expected;
  };
  // With a first value of 2 or 3 the rows turn on the second: 0 gives true, 1 gives false, and a
  // third value of 3 does not change that. With a first value of 0, a third value of 1 gives true
  // for either second value.
  const Row rows[] = {{3, 1, 0, false}, {3, 0, 0, true}, {0, 0, 1, true}, {2, 0, 5, true},
                      {2, 1, 0, false}, {2, 1, 3, false}, {0, 1, 1, true}, {1, 0, 0, false}};
  for (const Row& r : rows) {
    EXPECT_EQ(ArrayCountFlag(r.a, r.b, r.c), r.expected) << r.a << r.b << r.c;
  }
}

TEST(TypeClasses, ByteSizesAndAlignments) {
  RecordPool pool;
  struct Row {
    int64_t type;
    uint64_t size, align;
  };
  const Row rows[] = {
      {TypeCode::Byte, 1, 1},    {TypeCode::Word, 2, 2},      {TypeCode::Dword, 4, 4},
      {TypeCode::CFloat, 4, 4},  {TypeCode::Qword, 8, 8},     {TypeCode::Char, 1, 1},
      {TypeCode::String, 16, 8}, {TypeCode::Variant, 24, 8},  {TypeCode::Int, 8, 8},
      {TypeCode::Vector, 24, 8}, {TypeCode::Pointer, 8, 8},   {TypeCode::CDouble, 8, 8},
  };
  for (const Row& r : rows) {
    VarRecord* v = pool.Var(r.type);
    EXPECT_EQ(VarByteSize(v, true), r.size) << r.type;
    // The flag makes no difference for these types; it matters for the struct below, which
    // measures 40 with true and 8 with false.
    EXPECT_EQ(VarByteSize(v, false), r.size) << r.type;
    EXPECT_EQ(VarAlignment(v), r.align) << r.type;
  }
  ClassRecord* st = pool.Class(ClassKind::Struct, 40);
  VarRecord* s = pool.StructVar(st);
  EXPECT_EQ(VarByteSize(s, true), 40u);
  EXPECT_EQ(VarByteSize(s, false), 8u);
  EXPECT_EQ(VarAlignment(s), 8u) << "alignment unknown";
  st->alignment = 4;
  EXPECT_EQ(VarAlignment(s), 4u);
  // A size of 0 must not come back as 0: the result falls back to 8 bytes.
  st->size = 0;
  EXPECT_EQ(VarByteSize(s, true), 8u) << "size not known yet";
  // An array measures one element.
  VarRecord* a = pool.Var(TypeCode::Word);
  pool.SetArray(a, {10});
  // Ten words would take 20 bytes; the expected 2 shows that the dimensions are not multiplied in.
  EXPECT_EQ(VarByteSize(a, true), 2u);
  EXPECT_EQ(VarAlignment(a), 2u);
}

TEST(TypeClasses, ArrayElementSizes) {
  RecordPool pool;
  ClassRecord* c = pool.Class(ClassKind::Struct, 12);
  struct Row {
    uint64_t i, p, d;
    const ClassRecord* c;
    int64_t t;
    uint64_t expected;
  };
  // All bits set stands for no class, just as null does, so its row expects the type's own width
  // of 4.
  const auto none = reinterpret_cast<const ClassRecord*>(~uintptr_t{0});
  // A real class record wins over the type: the row with c expects its size 12, not the 8 of a
  // pointer. The value 5 is neither null nor a record and must not be read, so that row falls back
  // to the width of Byte, 1. Type 0 without a class gives 8.
  const Row rows[] = {
      {0, 2, 0, nullptr, TypeCode::Int, 8},   // the first subscript of a two-level pointer
      {1, 2, 0, nullptr, TypeCode::Int, 8},   // the second reaches an int
      {0, 1, 0, nullptr, TypeCode::Byte, 1},
      {0, 0, 2, nullptr, TypeCode::Word, 2},  // i below d - 1: the wrap keeps step 1 out
      {0, 0, 1, c, TypeCode::Pointer, 12},
      {0, 0, 1, none, TypeCode::Dword, 4},
      {0, 0, 1, nullptr, 0, 8},
      {0, 0, 1, reinterpret_cast<const ClassRecord*>(uintptr_t{5}), TypeCode::Byte, 1},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(ArrayElemSize(r.i, r.p, r.d, r.c, r.t), r.expected) << r.i << " " << r.p << " " << r.d;
  }
}

}  // namespace
}  // namespace zav::codegen_test
