// C ABI classification: the aggregate and floating-point classes of
// structs, variables, operands and functions on each target.
#include <gtest/gtest.h>

#include "records_fixture.h"

namespace zav::codegen_test {
namespace {

// These shorten the tables below. CFloat is not the same code as TypeCode::Float: a local variable
// of the first is classed Single, one of the second Double.
constexpr int64_t D = TypeCode::CDouble;
constexpr int64_t F = TypeCode::CFloat;
constexpr int64_t L = TypeCode::Int64;

// A function returning the struct by value.
FuncRecord* Returning(RecordPool& pool, ClassRecord* cls) {
  // The return type stays Pointer on purpose. With a struct as returnClass and no return level, it
  // stands for the struct itself, not for its address.
  FuncRecord* f = pool.Func(TypeCode::Pointer);
  f->returnClass = cls;
  return f;
}

// The classes of one struct on both targets: its aggregate count and
// width, whether it holds a floating-point value, the return class on
// ARM64 and on x86-64, and the registers of a global variable of it.
struct StructRow {
  const char* what;
  ClassRecord* cls;
  // single is 1 for float-wide members, 0 for double-wide ones and -1 where there is no aggregate.
  // A regsX64 of 0 means that a global of the struct gets no registers on x86-64.
  int64_t hfa, single, hasFloat, retArm, retX64, regsX64;
};

TEST(AbiClasses, StructsOnBothTargets) {
  RecordPool pool;
  ClassRecord* arrayOfFloats = pool.Class(ClassKind::Struct, 16);
  pool.SetArray(pool.Member(arrayOfFloats, TypeCode::Float), {2});
  ClassRecord* inner = pool.Struct({F});
  ClassRecord* outer = pool.Class(ClassKind::Struct, 8);
  // A member of type Pointer that has a classRecord and no level of its own holds that struct by
  // value, so the search for a float has to descend into it.
  VarRecord* nested = pool.Member(outer, TypeCode::Pointer);
  nested->classRecord = inner;
  ClassRecord* packed = pool.Struct({L});
  // The same eight bytes without this flag are the "8 bytes" row, which goes in an integer
  // register. Packing alone makes the struct unsupported on both targets.
  packed->packed = 1;
  ClassRecord* mixed = pool.Struct({D, F}, 16);
  ClassRecord* floatInt = pool.Struct({F, TypeCode::Int}, 16);

  // Structs over 16 bytes go through memory; smaller ones of integers take one register per 8
  // bytes, so 12 bytes need two. A smaller one with a float that is no aggregate is unsupported,
  // and an aggregate is covered on ARM64 only. Five members are too many for one, and two doubles
  // declared as 24 bytes do not fill their size, so both end in memory.
  const StructRow rows[] = {
      {"two m_double", pool.Struct({D, D}), 2, 0, 1, StructReturn::Hfa, StructReturn::Unsupported, 0},
      {"four m_float", pool.Struct({F, F, F, F}), 4, 1, 1, StructReturn::Hfa,
       StructReturn::Unsupported, 0},
      {"five float", pool.Struct({4, 4, 4, 4, 4}), 0, -1, 1, StructReturn::Memory,
       StructReturn::Memory, 0},
      {"m_double and m_float", mixed, 0, -1, 1, StructReturn::Unsupported,
       StructReturn::Unsupported, 0},
      {"m_float and int", floatInt, 0, -1, 1, StructReturn::Unsupported,
       StructReturn::Unsupported, 0},
      {"array of two float", arrayOfFloats, 0, -1, 1, StructReturn::Unsupported,
       StructReturn::Unsupported, 0},
      {"nested struct with a float", outer, 0, -1, 1, StructReturn::Unsupported,
       StructReturn::Unsupported, 0},
      {"two int64", pool.Struct({L, L}), 0, -1, 0, StructReturn::IntRegs, StructReturn::IntRegs, 2},
      {"12 bytes of integers", pool.Struct({L, TypeCode::Dword}), 0, -1, 0, StructReturn::IntRegs,
       StructReturn::IntRegs, 2},
      {"8 bytes", pool.Struct({L}), 0, -1, 0, StructReturn::IntRegs, StructReturn::IntRegs, 1},
      {"17 bytes", pool.Struct({L, L, TypeCode::Byte}), 0, -1, 0, StructReturn::Memory,
       StructReturn::Memory, 0},
      {"packed 8 bytes", packed, 0, -1, 0, StructReturn::Unsupported, StructReturn::Unsupported, 0},
      {"an HFA whose size is not covered", pool.Struct({D, D}, 24), 0, -1, 1, StructReturn::Memory,
       StructReturn::Memory, 0},
  };
  for (const StructRow& r : rows) {
    // Reset for every row, because HfaMemberCount leaves it alone when it finds no aggregate, and
    // the -1 in the table depends on that.
    int64_t single = -1;
    EXPECT_EQ(HfaMemberCount(r.cls, &single), r.hfa) << r.what;
    EXPECT_EQ(single, r.single) << r.what << ": the flag is written only for an aggregate";
    EXPECT_EQ(HasFloatMember(r.cls, 0), r.hasFloat) << r.what;
    FuncRecord* f = Returning(pool, r.cls);
    VarRecord* global = pool.StructVar(r.cls, Storage::Global);
    {
      // The block ends this guard before the x86-64 one starts, so the two target settings never
      // overlap.
      TargetGuard arm(true);
      EXPECT_EQ(StructReturnClass(f), r.retArm) << r.what;
      EXPECT_EQ(X86StructParamRegs(global), 0) << r.what;
      EXPECT_EQ(IsMemoryStructVar(global), 1) << r.what << ": every struct value on ARM64";
    }
    TargetGuard x64(false);
    EXPECT_EQ(StructReturnClass(f), r.retX64) << r.what;
    EXPECT_EQ(X86StructParamRegs(global), r.regsX64) << r.what;
    // For a global on x86-64 the two answers are complementary: it is a memory struct exactly when
    // it gets no registers.
    EXPECT_EQ(IsMemoryStructVar(global), r.regsX64 == 0 ? 1 : 0) << r.what;
    // The same struct as a local or a parameter never travels in registers.
    EXPECT_EQ(X86StructParamRegs(pool.StructVar(r.cls, Storage::Local)), 0) << r.what;
    // Storage 0 makes the variable a parameter. Parameters and locals both get no registers, yet
    // only the parameter counts as a memory struct, so one answer cannot be derived from the other
    // here.
    VarRecord* param = pool.StructVar(r.cls, 0);
    EXPECT_EQ(X86StructParamRegs(param), 0) << r.what;
    EXPECT_EQ(IsMemoryStructVar(param), 1) << r.what;
    EXPECT_EQ(IsMemoryStructVar(pool.StructVar(r.cls, Storage::Local)), 0) << r.what;
  }
}

TEST(AbiClasses, ReturnsStructByValue) {
  RecordPool pool;
  ClassRecord* st = pool.Struct({L});
  EXPECT_EQ(ReturnsStructByValue(Returning(pool, st)), 1);
  // A struct result can be recorded in two ways, as StructType or as Pointer with a returnClass,
  // and both must count as by value.
  FuncRecord* byStructType = pool.Func(TypeCode::StructType);
  byStructType->returnClass = st;
  EXPECT_EQ(ReturnsStructByValue(byStructType), 1);
  FuncRecord* pointer = Returning(pool, st);
  // One level of indirection turns the same record into a function returning a pointer, so
  // StructReturnClass has no struct to classify and answers None.
  pointer->returnLevel = 1;
  EXPECT_EQ(ReturnsStructByValue(pointer), 0);
  EXPECT_EQ(StructReturnClass(pointer), StructReturn::None);
  // A struct of size 0 has nothing to return by value, and a native class is not returned that way
  // even when it has a size.
  EXPECT_EQ(ReturnsStructByValue(Returning(pool, pool.Class(ClassKind::Struct, 0))), 0);
  EXPECT_EQ(ReturnsStructByValue(Returning(pool, pool.Class(ClassKind::NativeClass, 8))), 0);
  EXPECT_EQ(ReturnsStructByValue(pool.Func(TypeCode::Int)), 0);
  EXPECT_EQ(ReturnsStructByValue(nullptr), 0);
}

TEST(AbiClasses, FloatMembersNineLevelsDownAreNotFound) {
  RecordPool pool;
  // levels[k] holds levels[k + 1] by value; the float lies in the last.
  std::vector<ClassRecord*> levels;
  for (int k = 0; k < 10; ++k) levels.push_back(pool.Class(ClassKind::Struct, 8));
  // The loop links levels[0] to levels[9] in one chain. Searching from levels[0] at depth 0
  // reaches the float's struct at depth 9, which is past the limit; starting at levels[1] reaches
  // it at depth 8, the last one examined.
  for (int k = 0; k + 1 < 10; ++k) {
    pool.Member(levels[k], TypeCode::Pointer)->classRecord = levels[k + 1];
  }
  pool.Member(levels[9], F);
  EXPECT_EQ(HasFloatMember(levels[0], 0), 0) << "depth 9";
  EXPECT_EQ(HasFloatMember(levels[1], 0), 1) << "depth 8";
  // A struct that holds itself by value is not followed into itself.
  ClassRecord* self = pool.Class(ClassKind::Struct, 8);
  pool.Member(self, TypeCode::Pointer)->classRecord = self;
  // Without a stop for this case the search would keep re-entering the same record.
  EXPECT_EQ(HasFloatMember(self, 0), 0);
  EXPECT_EQ(HasFloatMember(nullptr, 0), 0);
}

TEST(AbiClasses, IntegerRegistersOfParameters) {
  RecordPool pool;
  // Three 8-byte members make 24 bytes, so the result is returned through memory, and on x86-64
  // the caller passes its address in a hidden first register.
  FuncRecord* f = Returning(pool, pool.Struct({L, L, L}));  // class 1, memory
  for (int i = 0; i < 3; ++i) pool.Param(f, TypeCode::Int);
  {
    TargetGuard arm(true);
    // On ARM64 the hidden address is not counted, so three parameters give 3. On x86-64 below, the
    // same call gives 3 + 1, and asking for five positions gives 5 + 1 although the list has
    // three.
    EXPECT_EQ(X86IntRegsForParams(f, 3), 3);
  }
  TargetGuard x64(false);
  EXPECT_EQ(X86IntRegsForParams(f, 3), 4) << "the hidden result pointer counts";
  EXPECT_EQ(X86IntRegsForParams(f, 5), 6) << "positions past the list count one each";
  FuncRecord* g = pool.Func();
  pool.Param(g, D);
  EXPECT_EQ(X86IntRegsForParams(g, 1), 1) << "floating-point parameters add one like the rest";
  // A list record of a struct that goes in two registers adds two.
  FuncRecord* h = pool.Func();
  // The record is put into the list directly with global storage, because X86StructParamRegs gives
  // registers to globals only and one with parameter storage would count as a single position.
  h->params = pool.StructVar(pool.Struct({L, L}), Storage::Global);
  EXPECT_EQ(X86IntRegsForParams(h, 1), 2);
}

TEST(AbiClasses, VariableFloatClasses) {
  RecordPool pool;
  ClassRecord* twoDoubles = pool.Struct({D, D});
  struct Row {
    const char* what;
    VarRecord* v;
    int64_t expected;
  };
  VarRecord* floatArray = pool.Var(TypeCode::Float, Storage::Global);
  pool.SetArray(floatArray, {4});
  VarRecord* pointer = pool.Var(D, Storage::Global);
  // One level makes this the address of a double, which is an integer value and has no
  // floating-point class.
  pointer->level = 1;
  VarRecord* member = pool.StructVar(twoDoubles, Storage::Global);
  // An owner marks the variable as a member of another struct. That alone takes away the Hfa class
  // which the same global struct has without one.
  member->owner = pool.Class(ClassKind::Struct, 16);
  const Row rows[] = {
      {"float array", floatArray, FloatClass::None},
      {"m_float parameter", pool.Var(F, 0), FloatClass::None},
      {"double by reference", pool.Var(D, Storage::ByRef), FloatClass::None},
      {"global m_float", pool.Var(F, Storage::Global), FloatClass::Single},
      {"local double", pool.Var(D, Storage::Local), FloatClass::Double},
      {"the language's float", pool.Var(TypeCode::Float, Storage::Local), FloatClass::Double},
      {"pointer to double", pointer, FloatClass::None},
      {"int", pool.Var(TypeCode::Int, Storage::Global), FloatClass::None},
      {"global struct of two m_double", pool.StructVar(twoDoubles, Storage::Global), FloatClass::Hfa},
      {"the same struct as a local", pool.StructVar(twoDoubles, Storage::Local), FloatClass::None},
      {"the same struct as a member", member, FloatClass::None},
      {"absent", nullptr, FloatClass::None},
  };
  // The class does not depend on the target: the global struct of two doubles is Hfa on x86-64
  // too, even though returning it there is unsupported.
  for (bool arm64 : {true, false}) {
    TargetGuard target(arm64);
    for (const Row& r : rows) EXPECT_EQ(VarFloatClass(r.v), r.expected) << r.what << " " << arm64;
  }
}

TEST(AbiClasses, OperandFloatClasses) {
  RecordPool pool;
  VarRecord* d = pool.Var(D, Storage::Local);
  VarRecord* f = pool.Var(F, Storage::Local);
  VarRecord* grid = pool.Var(D, Storage::Local);
  pool.SetArray(grid, {2});
  TempVarRecord* ft = pool.Temp(F);
  // Kinds 14, 17 and 22 have no type here, whatever stands behind them.
  for (int64_t kind : {OperandKind::StaticTemp, OperandKind::LookupLocal, OperandKind::External}) {
    // The operand is backed by a double, so None can only come from the kind.
    EXPECT_EQ(OperandFloatClass(kind, pool.Operand(kind, d), 0), FloatClass::None) << kind;
  }
  for (int64_t kind : {OperandKind::Global, OperandKind::Local, OperandKind::Param,
                       OperandKind::RefParam}) {
    EXPECT_EQ(OperandFloatClass(kind, pool.Operand(kind, d), 0), FloatClass::Double) << kind;
    EXPECT_EQ(OperandFloatClass(kind, pool.Operand(kind, f), 0), FloatClass::Single) << kind;
  }
  // The element type is double, but an array as a whole is not a floating-point value.
  EXPECT_EQ(OperandFloatClass(OperandKind::Local, pool.Operand(OperandKind::Local, grid), 0),
            FloatClass::None);
  for (int64_t kind : {OperandKind::FrameTemp, OperandKind::StaticMemberTemp,
                       OperandKind::FrameMemberTemp}) {
    EXPECT_EQ(OperandFloatClass(kind, pool.Operand(kind, ft), 0), FloatClass::Single) << kind;
  }
  // The member the operand reaches decides, unless it is -1.
  ExprOperand* withMember = pool.Operand(OperandKind::Local, pool.Var(TypeCode::Pointer));
  // The operand's own variable is a Pointer without a floating-point class, so the Double expected
  // next can come only from this member.
  withMember->MmbrVar = reinterpret_cast<uint64_t>(d);
  EXPECT_EQ(OperandFloatClass(OperandKind::Local, withMember, 0), FloatClass::Double);
  ExprOperand* noMember = pool.Operand(OperandKind::Local, f);
  noMember->MmbrVar = ~0ull;
  EXPECT_EQ(OperandFloatClass(OperandKind::Local, noMember, 0), FloatClass::Single);
  // A floating-point constant in native code; an absent operand.
  EXPECT_EQ(OperandFloatClass(OperandKind::FloatConst, nullptr, 1), FloatClass::Double);
  // A variable kind needs an operand to look at and gives None without one, whereas the constant
  // above is decided by its kind alone.
  EXPECT_EQ(OperandFloatClass(OperandKind::Local, nullptr, 0), FloatClass::None);
}

TEST(AbiClasses, SizedBaseWalks) {
  RecordPool pool;
  std::vector<ClassRecord*> chain;
  for (int i = 0; i < 70; ++i) chain.push_back(pool.Class(ClassKind::Class));
  for (int i = 0; i + 1 < 70; ++i) pool.SetBase(chain[i], chain[i + 1]);
  // None of the 70 classes has a size yet. The walk gives up after examining 64 of them and
  // returns the one it has reached, chain[64], not null, so a caller cannot assume that the result
  // has a size.
  EXPECT_EQ(FindSizedBaseClass(chain[0]), chain[64]) << "the 65th, unexamined";
  chain[3]->size = 24;
  EXPECT_EQ(FindSizedBaseClass(chain[0]), chain[3]);
  EXPECT_EQ(FindSizedBaseClass(chain[69]), chain[69]) << "no base: the last one reached";
  ClassRecord* self = pool.Class(ClassKind::Class);
  // A class that is its own base ends the walk at once and is returned itself.
  pool.SetBase(self, self);
  EXPECT_EQ(FindSizedBaseClass(self), self);
  // The cast selects the overload for classes; the function also accepts function records, so a
  // bare nullptr would be ambiguous.
  EXPECT_EQ(FindSizedBaseClass(static_cast<const ClassRecord*>(nullptr)), nullptr);

  // Function records: the declaration that carries the parameter list.
  FuncRecord* use = pool.Func();
  FuncRecord* proto = pool.Func();
  FuncRecord* def = pool.Func();
  // The links run from use to proto to def, and only def has a parameter, so the search has to
  // follow both links to find it.
  use->declLink = proto;
  proto->declLink = def;
  pool.Param(def, TypeCode::Int);
  EXPECT_EQ(FindSizedBaseClass(use), def);
  // With the list gone no record qualifies, and the walk returns the last record it reached, which
  // is def again.
  def->params = nullptr;
  EXPECT_EQ(FindSizedBaseClass(use), def);
  // A record linked to itself ends the chain there, so the search stops at proto and def is no
  // longer reachable.
  proto->declLink = proto;
  EXPECT_EQ(FindSizedBaseClass(use), proto);
}

}  // namespace
}  // namespace zav::codegen_test
