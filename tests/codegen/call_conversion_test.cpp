// The second pass of the binding (arguments converted into temporaries of
// their parameters' types) and the size of a call's argument block with
// the checks of by-reference surplus arguments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "call_binding_fixture.h"
#include "codegen/codegen.h"

namespace zav::codegen_test {
namespace {

namespace T = TypeCode;

constexpr int64_t kBuiltin = 3;
constexpr int64_t kCallResult = 30;

const TempVarRecord* TempOf(const ExprOperand* op) {
  return reinterpret_cast<const TempVarRecord*>(op->valueWords[0]);
}

// ---------------------------------------------------------------------------
// Conversion of the chosen overload's arguments
// ---------------------------------------------------------------------------

TEST(CallConversion, ArgumentsOfAnotherTypeBecomeTemporariesOfTheParameterType) {
  struct Case {
    const char* what;
    bool native, inFunction;
    ParamSpec param;
    int shape;  // 0 the int constant 1, 1 an int local, 2 an int array local, 3 a DWORD pointer
    int64_t kind;  // the argument's kind afterwards
    int64_t tempType;  // the temporary's type, 0 when not converted
  };
  const std::vector<Case> cases = {
      {"an int constant to a DWORD is not converted", false, true, {T::Dword}, 0, T::Int, 0},
      {"an int local to a C double, in a function", true, true, {T::CDouble}, 1,
       OperandKind::FrameTemp, T::CDouble},
      {"an int local to a C double, at file scope", true, false, {T::CDouble}, 1,
       OperandKind::StaticTemp, T::CDouble},
      {"an int local to a float", false, true, {T::Float}, 1, OperandKind::FrameTemp, T::Float},
      {"an array to a pointer", false, true, PointerTo(T::Int), 2, OperandKind::Local, 0},
      {"a pointer of the parameter's pointee", false, true, PointerTo(T::Dword), 3,
       OperandKind::Local, 0},
      {"an int local to a QWORD", false, true, {T::Qword}, 1, OperandKind::Local, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    BindingFixture f(k.native, k.inFunction);
    FuncRecord* fn = f.Func("f", {k.param});
    ExprOperand* arg = nullptr;
    if (k.shape == 0) {
      arg = f.IntConst(1);
    } else if (k.shape == 3) {
      arg = f.Local(f.Var(T::Pointer, 1, T::Dword));
    } else {
      VarRecord* v = f.Var(T::Int);
      if (k.shape == 2) f.pool.SetArray(v, {4});
      arg = f.Local(v);
    }
    f.Args({arg});
    ASSERT_EQ(f.Bind(fn), 1) << (f.c()->messages.empty() ? "" : f.c()->messages[0]);
    EXPECT_EQ(arg->valueKind, k.kind);
    if (k.tempType != 0) {
      EXPECT_EQ(TempOf(arg)->type, k.tempType);
      EXPECT_EQ(TempOf(arg)->inUse, 1);
      EXPECT_EQ(arg->base.kind, kOperandBound);  // the item's state stays
      EXPECT_EQ(arg->IdxCnt, 0u);
      EXPECT_EQ(arg->MmbrVar, 0u);
    }
  }
}

TEST(CallConversion, ATemporaryConvertedAgainIsReleased) {
  BindingFixture f(false, true);
  FuncRecord* fn = f.Func("f", {{T::Float}});
  TempVarRecord* old = f.Temp(T::Int);
  ExprOperand* arg = f.FrameTemp(old);
  f.Args({arg});
  ASSERT_EQ(f.Bind(fn), 1);
  EXPECT_NE(TempOf(arg), old);
  EXPECT_EQ(TempOf(arg)->type, T::Float);
  EXPECT_EQ(old->inUse, 0);
  EXPECT_EQ(*TempCacheHead(f.c(), true, T::Int), old);
}

TEST(CallConversion, TheSurplusOfAVariantVariadicPartBecomesVariants) {
  for (int64_t variadic : {int64_t{4}, int64_t{1}, int64_t{2}}) {
    SCOPED_TRACE(variadic);
    BindingFixture f(false, true);
    FuncRecord* fn = f.Func("f", {{T::Int}}, 0, variadic);
    ExprOperand* first = f.IntConst(1);
    ExprOperand* variant = f.Local(f.Var(T::Variant));
    ExprOperand* number = f.IntConst(2);
    f.Args({first, variant, number});
    ASSERT_EQ(f.Bind(fn), 1);
    EXPECT_EQ(f.count, 3u);
    EXPECT_EQ(first->valueKind, T::Int);
    EXPECT_EQ(variant->valueKind, OperandKind::Local);
    if (variadic == 4) {
      ASSERT_EQ(number->valueKind, OperandKind::FrameTemp);
      EXPECT_EQ(TempOf(number)->type, T::Variant);
    } else {
      EXPECT_EQ(number->valueKind, T::Int);
    }
  }
}

TEST(CallConversion, ThePendingCallResultIsTakenOverByItsTemporary) {
  BindingFixture f(false, true);
  f.c()->LastCallType = T::Int;
  FuncRecord* fn = f.Func("f", {{T::Int}, {T::Variant}});
  ExprOperand* result = f.IntConst(0, kCallResult);
  ExprOperand* number = f.IntConst(2);
  f.c()->CallResultOperand = result;
  f.Args({result, number});
  ASSERT_EQ(f.Bind(fn), 1);
  EXPECT_EQ(f.c()->CallResultOperand, nullptr);
  ASSERT_EQ(number->valueKind, OperandKind::FrameTemp);
  EXPECT_EQ(TempOf(number)->type, T::Variant);
}

TEST(CallConversion, NativeByReferencePointerParametersTakeANamedVariableAsItIs) {
  BindingFixture f(true, true);
  FuncRecord* fn = f.Func("f", {ParamSpec{T::Pointer, Storage::ByRef, 1, T::Int}});
  ExprOperand* arg = f.Local(f.Var(T::Int));
  f.Args({arg});
  ASSERT_EQ(f.Bind(fn), 1);
  EXPECT_EQ(arg->valueKind, OperandKind::Local);

  // The same parameter by value converts the int to the pointer's type.
  BindingFixture g(true, true);
  FuncRecord* gn = g.Func("f", {PointerTo(T::Int)});
  ExprOperand* garg = g.Local(g.Var(T::Int));
  g.Args({garg});
  ASSERT_EQ(g.Bind(gn), 1);
  EXPECT_EQ(garg->valueKind, OperandKind::FrameTemp);
}

// An object argument of one script class given to an object parameter of
// another: a parent class whose part does not start the object, or a
// derived class, goes through the object assignment's part lookup into an
// object temporary of the parameter's class, which the statement gives
// back; an unrelated class is refused; the parameter's own class, a
// parent whose part starts the object, a class that the compile does not
// know, an nclass and native code leave the argument as it is. A method's
// own object is of the method's class.
TEST(CallConversion, AnObjectOfAnotherClassTakesTheParametersPart) {
  enum Arg { Own, Derived, FirstPart, Parent, Unrelated, Unknown, NClass, Self };
  struct Case {
    const char* what;
    bool native, inFunction;
    bool byRef;
    Arg arg;
    int64_t kind;  // the argument's kind afterwards
    bool refused;
  };
  const std::vector<Case> cases = {
      {"its own class", false, true, false, Own, OperandKind::Local, false},
      {"a derived class, in a function", false, true, false, Derived, OperandKind::FrameTemp, false},
      {"a derived class, at file scope", false, false, false, Derived, OperandKind::StaticTemp, false},
      {"a derived class by reference", false, true, true, Derived, OperandKind::FrameTemp, false},
      {"a derived class whose part starts the object", false, true, false, FirstPart, OperandKind::Local,
       false},
      {"a parent class", false, true, false, Parent, OperandKind::FrameTemp, false},
      {"an unrelated class", false, true, false, Unrelated, OperandKind::Local, true},
      {"an unrelated class by reference", false, true, true, Unrelated, OperandKind::Local, true},
      {"a class the compile does not know", false, true, false, Unknown, OperandKind::Local, false},
      {"an nclass", false, true, false, NClass, OperandKind::Local, false},
      {"a derived class in native code", true, true, false, Derived, OperandKind::Local, false},
      {"the object itself in a method of a derived class", false, true, false, Self, OperandKind::FrameTemp,
       false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    BindingFixture f(k.native, k.inFunction);
    ClassRecord* x = f.pool.Class(ClassKind::Class, 48, "X");
    ClassRecord* a = f.pool.Class(ClassKind::Class, 48, "A");
    ClassRecord* d = f.pool.Class(ClassKind::Class, 136, "D");
    ClassRecord* b = f.pool.Class(ClassKind::Class, 48, "B");
    ClassRecord* n = f.pool.Class(ClassKind::NativeClass, 8, "N");
    x->number = 1;
    a->number = 2;
    d->number = 3;
    b->number = 4;
    n->number = 5;
    // D : public X, public A: its ancestors, newest first.
    AncestorRecord self{"D", d, 0, nullptr, 0};
    AncestorRecord second{"A", a, 88, &self, 0};
    AncestorRecord first{"X", x, 0, &second, 0};
    d->ancestors = &first;
    d->ancestorCount = 3;
    ParamSpec spec{T::Object, k.byRef ? Storage::ByRef : int64_t{0}};
    FuncRecord* fn = f.Func("take", {spec});
    fn->params->classRecord = k.arg == Parent ? d : k.arg == NClass ? n : k.arg == FirstPart ? x : a;
    ClassRecord* given = k.arg == Own       ? a
                         : k.arg == Derived || k.arg == FirstPart ? d
                         : k.arg == Parent  ? a
                         : k.arg == Unrelated ? b
                         : k.arg == NClass  ? d
                                            : reinterpret_cast<ClassRecord*>(~uintptr_t{0});
    VarRecord* v = f.Var(k.arg == Self ? kCurrentObjectKind : int64_t{T::Object});
    v->classRecord = given;
    if (k.arg == Self) f.c()->currentFunction->ownerClass = d;
    ExprOperand* arg = f.Local(v);
    f.Args({arg});
    const int64_t bound = f.Bind(fn);
    EXPECT_EQ(arg->valueKind, k.kind);
    if (k.refused) {
      EXPECT_EQ(bound, 0);
      ASSERT_FALSE(f.c()->messages.empty());
      EXPECT_EQ(f.c()->messages.back(), "The target parent is not found in the object");
      continue;
    }
    EXPECT_EQ(bound, 1) << (f.c()->messages.empty() ? "" : f.c()->messages[0]);
    if (k.kind == OperandKind::FrameTemp || k.kind == OperandKind::StaticTemp) {
      EXPECT_EQ(TempOf(arg)->type, T::Object);
      EXPECT_EQ(TempOf(arg)->classRecord, fn->params->classRecord);
      EXPECT_EQ(TempOf(arg)->pinned, 1);  // held: given back at the statement's end
      EXPECT_EQ(f.c()->HeldNewTempCount, 1u);
      EXPECT_EQ(arg->base.kind, kOperandBound);
    } else {
      EXPECT_EQ(arg->valueWords[0], reinterpret_cast<uint64_t>(v));
      EXPECT_EQ(f.c()->HeldNewTempCount, 0u);
    }
  }
}

// ---------------------------------------------------------------------------
// The argument block
// ---------------------------------------------------------------------------

struct SizeCase {
  const char* what;
  int64_t calleeKind;
  int64_t id;
  std::vector<ParamSpec> params;
  int64_t variadic;
  int64_t variantSurplus;
  int args;  // the int constants 1 to args (a string constant for the second with stringArgs)
  bool stringArgs;
  uint64_t bytes;
};

TEST(CallArgsSize, EachArgumentTakesTheSlotOfItsParameter) {
  const std::vector<SizeCase> cases = {
      {"a built-in's plain int and string", kBuiltin, 0, {{T::Int}, {T::String}}, 0, 0, 2, true, 24},
      {"a script function's int and string by value", 0, 0, {{T::Int}, {T::String}}, 0, 0, 2, true,
       16},
      {"a script function's variant by reference", 0, 0, {ByRef(T::Variant)}, 0, 0, 1, false, 8},
      {"a class-header method's string", 0, -1, {ParamSpec{T::String, -1}}, 0, 0, 1, true, 16},
      {"a C pointer", kBuiltin, 0, {ParamSpec{T::Int, TypeCode::Pointer}}, 0, 0, 1, false, 8},
      {"a surplus int", kBuiltin, 0, {{T::Int}}, 1, 0, 2, false, 16},
      {"a surplus int taken as a variant", kBuiltin, 0, {{T::Int}}, 4, 1, 2, false, 32},
      {"no argument", kBuiltin, 0, {{T::Int}}, 0, 0, 0, false, 0},
      {"arguments by their own types", 5, 0, {}, 0, 0, 2, true, 24},
  };
  for (const SizeCase& k : cases) {
    SCOPED_TRACE(k.what);
    BindingFixture f;
    FuncRecord* fn = f.Func("f", {}, k.calleeKind, k.variadic);
    fn->id = k.id;
    fn->variadicVariants = k.variantSurplus;
    for (const ParamSpec& p : k.params) f.AddParam(fn, p);
    std::vector<ExprOperand*> args;
    for (int i = 1; i <= k.args; ++i) {
      args.push_back(k.stringArgs && i == 2 ? f.IntConst(0, T::String) : f.IntConst(i));
    }
    if (args.empty()) f.Args({});
    if (args.size() == 1) f.Args({args[0]});
    if (args.size() == 2) f.Args({args[0], args[1]});
    uint64_t size = 99;
    EXPECT_EQ(GetCallArgsSize(f.c(), fn, f.CallOperand(), static_cast<uint64_t>(k.args), &size), 1);
    EXPECT_EQ(size, k.bytes);
    EXPECT_TRUE(f.c()->messages.empty());
  }
}

TEST(CallArgsSize, NoArgumentsReadsNoList) {
  BindingFixture f;
  FuncRecord* fn = f.Func("f", {{T::Int}});
  ExprOperand call{};
  call.base.next = reinterpret_cast<ExprNode*>(uintptr_t{0x10});  // never followed
  uint64_t size = 99;
  EXPECT_EQ(GetCallArgsSize(f.c(), fn, &call, 0, &size), 1);
  EXPECT_EQ(size, 0u);
}

TEST(CallArgsSize, ByReferenceSurplusArgumentsMustBeStorage) {
  struct Case {
    const char* what;
    int64_t variadic;
    bool temporary;  // else a read-only local
    const char* message;  // null: measured
  };
  // The refusal names the callee and the argument, with what to write.
  static constexpr const char* kTemporaryRefused =
      "Pointer can not point to a temporary data\nHint: f takes the arguments after its fixed ones by their "
      "address, which a computed value has not: give argument 2 to a variable first and pass the variable";
  const std::vector<Case> cases = {
      {"a temporary by reference", 2, true, kTemporaryRefused},
      {"a read-only variable by reference", 2, false, "Read-only variable can not be modified"},
      {"a temporary by const reference", 3, true, kTemporaryRefused},
      {"a read-only variable by const reference", 3, false, nullptr},
      {"a temporary among plain surplus arguments", 1, true, nullptr},
      {"a temporary among variant surplus arguments", 4, true, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    BindingFixture f(false, true);
    FuncRecord* fn = f.Func("f", {{T::Int}}, kBuiltin, k.variadic);
    ExprOperand* surplus = nullptr;
    if (k.temporary) {
      surplus = f.FrameTemp(f.Temp(T::Int));
    } else {
      VarRecord* v = f.Var(T::Int);
      v->isConst = 1;
      surplus = f.Local(v);
    }
    f.Args({f.IntConst(1), surplus});
    uint64_t size = 99;
    const int64_t measured = GetCallArgsSize(f.c(), fn, f.CallOperand(), 2, &size);
    if (k.message == nullptr) {
      EXPECT_EQ(measured, 1);
      EXPECT_EQ(size, 16u);
    } else {
      EXPECT_EQ(measured, 0);
      EXPECT_EQ(size, 8u);  // the bytes before the refused argument
      EXPECT_EQ(f.c()->messages, std::vector<std::string>{k.message});
    }
  }
}

TEST(CallArgsSize, ADeclaredReadOnlyArgumentPasses) {
  BindingFixture f;
  FuncRecord* fn = f.Func("f", {{T::Int}}, kBuiltin, 2);
  VarRecord* v = f.Var(T::Int);
  v->isConst = 1;
  f.Args({f.Local(v)});
  uint64_t size = 0;
  EXPECT_EQ(GetCallArgsSize(f.c(), fn, f.CallOperand(), 1, &size), 1);
  EXPECT_EQ(size, 8u);
}

}  // namespace
}  // namespace zav::codegen_test
