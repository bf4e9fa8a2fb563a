// The binding of calls to overloads: the choice along the chain, the rule
// on the number of arguments, unresolved names, the width forms of the
// atomic built-ins, the default arguments of native code, the read-only
// and by-reference width rules, and the diagnostics in their order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "call_binding_fixture.h"
#include "codegen/codegen.h"
#include "codegen/calls/binding_forms.h"
#include "codegen/statements/walk.h"

namespace zav::codegen_test {
namespace {

// The hint line that follows the refusal of an argument.
const std::string kCastHint = "Hint: give the argument the parameter's type with a cast, as in f((int)x)";

using TC = int64_t;
namespace T = TypeCode;

// Func stores this value in the record's kind field. Rows and calls that leave it out get kind 0,
// a script function, and several expectations below turn on that difference.
constexpr int64_t kBuiltin = 3;

// ---------------------------------------------------------------------------
// The choice along the chain
// ---------------------------------------------------------------------------

TEST(CallBinding, TheLowestScoreWinsAndATieKeepsTheEarlierOverload) {
  // One row is one call with a single argument. The overloads are chained in the order listed, and
  // chosen is an index into that list.
  struct Case {
    const char* what;
    bool native;
    std::vector<std::vector<ParamSpec>> overloads;
    int64_t argType;  // a local of this type, or 0 for the int constant 1
    // This field alone picks the argument: with 1 the constant is used and argType is not read,
    // with 0 a local of argType is made. A row must therefore set both consistently.
    int64_t argKind;  // 0 a local variable, 1 the int constant
    size_t chosen;
  };
  // The totals behind these rows are those of the rule table further down: 0 for an exact fit, 1
  // for an adoption by width, 2 for a costly conversion. A DWORD local against {QWORD} then
  // {DWORD} scores 1 and 0, so index 1 wins; against {QWORD} then {variant} it scores 1 and 2, so
  // index 0 stays.
  const std::vector<Case> cases = {
      {"an exact parameter beats an earlier variant", false, {{{T::Variant}}, {{T::Int}}}, 0, 1, 1},
      {"two exact fits: the earlier", false, {{{T::Int}}, {{T::Int}}}, 0, 1, 0},
      {"an exact fit does not stop the walk, a later one cannot replace it", false,
       {{{T::Int}}, {{T::Variant}}, {{T::Int}}}, 0, 1, 0},
      {"a width adoption loses to a later exact fit", false, {{{T::Qword}}, {{T::Dword}}}, T::Dword,
       0, 1},
      {"a width adoption beats a later variant", false, {{{T::Qword}}, {{T::Variant}}}, T::Dword, 0,
       0},
      {"a costly conversion loses to a later adoption", false, {{{T::Float}}, {{T::Qword}}}, T::Int,
       0, 1},
      // An element of a native int or int64 array is a 64-bit C integer.
      {"native: a 64-bit C integer goes to an int64 parameter", true, {{{T::Int64}}}, T::SQword, 0, 0},
      {"native: an unsigned one too", true, {{{T::Int64}}}, T::Qword, 0, 0},
      {"native: an int overload still beats an earlier int64 one", true, {{{T::Int64}}, {{T::Int}}},
       T::SQword, 0, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // A new fixture per row gives it its own compiler, record pool and message list, so a refusal
    // in one row cannot show up in the next.
    BindingFixture f(k.native);
    std::vector<FuncRecord*> fs;
    for (const auto& params : k.overloads) {
      // The declaration starts without parameters and is filled by AddParam, because Func takes an
      // initializer list and the row holds a vector. For the same reason the chain is linked by
      // hand here and not through Chain.
      FuncRecord* fn = f.Func("f", {});
      for (const ParamSpec& p : params) f.AddParam(fn, p);
      if (!fs.empty()) SetFuncNextOverload(fs.back(), fn);
      fs.push_back(fn);
    }
    f.Args({k.argKind == 1 ? f.IntConst(1) : f.Local(f.Var(k.argType))});
    // The first report is added to the failure text. The check for an empty list matters, since a
    // bind could fail without a report and indexing an empty vector is undefined.
    ASSERT_EQ(f.Bind(fs[0]), 1) << (f.c()->messages.empty() ? "" : f.c()->messages[0]);
    EXPECT_EQ(f.callee, fs[k.chosen]);
    // Binding also cuts the chosen record off its chain. In the row with two exact fits, fs[0] was
    // linked to fs[1] before the call and has no successor after it. A chain that has been bound
    // can therefore not be used again for a second choice.
    EXPECT_EQ(FuncNextOverload(f.callee), nullptr);
    // Bind presets count to all ones, so a 1 here proves that the binder wrote the value.
    EXPECT_EQ(f.count, 1u);
    EXPECT_TRUE(f.c()->messages.empty());
  }
}

// Once a declared function is in the chain, native code lets it win over a built-in of the same
// name, however well the built-in fits. The three blocks cover a worse fit, no fit at all, and the
// default form.
TEST(CallBinding, NativeCodePrefersADeclaredFunctionOverARegisteredBuiltin) {
  {
    BindingFixture f(true);
    FuncRecord* builtin = f.Func("f", {{T::Int}}, kBuiltin);
    FuncRecord* declared = f.Func("f", {{T::Int64}});
    f.Args({f.IntConst(1)});
    ASSERT_EQ(f.Bind(BindingFixture::Chain({builtin, declared})), 1);
    EXPECT_EQ(f.callee, declared);  // although the built-in fits exactly
  }
  {
    BindingFixture f(true);
    FuncRecord* builtin = f.Func("f", {{T::Int}}, kBuiltin);
    // The declared function cannot take the int and the built-in could, yet the call fails. The
    // built-in is not a fallback, and the report is about the declared function's parameter.
    FuncRecord* declared = f.Func("f", {{T::String}});
    f.Args({f.IntConst(1)});
    EXPECT_EQ(f.Bind(BindingFixture::Chain({builtin, declared})), 0);
    EXPECT_EQ(f.c()->messages,
              std::vector<std::string>{"cannot convert parameter 1 to function operand type\n" + kCastHint});
    EXPECT_TRUE(f.c()->errorSeen);
  }
  {
    // In the default form the built-in is a candidate like any other.
    BindingFixture f(false);
    // These are the declarations and the argument of the first block. With the built-in in the
    // running, its exact int parameter beats the int64 one, so the result is the opposite record.
    FuncRecord* builtin = f.Func("f", {{T::Int}}, kBuiltin);
    FuncRecord* declared = f.Func("f", {{T::Int64}});
    f.Args({f.IntConst(1)});
    ASSERT_EQ(f.Bind(BindingFixture::Chain({builtin, declared})), 1);
    EXPECT_EQ(f.callee, builtin);
  }
}

// The count is checked against one overload at a time here, so a refusal leaves no candidate and
// the hint can spell out that overload's signature. For a variadic function the hint says "at
// least" and names no types.
TEST(CallBinding, TheNumberOfArgumentsMustFitTheParameterList) {
  struct Case {
    const char* what;
    std::vector<ParamSpec> params;
    int64_t variadic;
    int args;
    bool bound;
    // Read just for refused rows, where it must be the whole text after "Hint: ". Rows that bind
    // leave it empty.
    const char* hint = "";  // the refusal's second line
  };
  const std::vector<Case> cases = {
      {"no arguments, no parameters", {}, 0, 0, true},
      {"no arguments for a parameter", {{T::Int}}, 0, 0, false, "f takes 1 argument (int), and this call gives 0"},
      {"one argument too many", {{T::Int}}, 0, 2, false, "f takes 1 argument (int), and this call gives 2"},
      {"one too few", {{T::Int}, {T::Int}}, 0, 1, false, "f takes 2 arguments (int, int), and this call gives 1"},
      {"the types are named in order", {{T::Int}, {T::Float}, {T::Variant}}, 0, 1, false,
       "f takes 3 arguments (int, float, variant), and this call gives 1"},
      {"a variadic list takes a surplus", {{T::Int}}, 1, 3, true},
      {"a variadic list still needs its parameters", {{T::Int}, {T::Int}}, 1, 1, false,
       "f takes at least 2 arguments, and this call gives 1"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    BindingFixture f;
    FuncRecord* fn = f.Func("f", {}, 0, k.variadic);
    for (const ParamSpec& p : k.params) f.AddParam(fn, p);
    // Args takes an initializer list, so each count needs a call of its own. A row with more than
    // 3 arguments would match none of these lines and would run with the empty list the fixture
    // starts with.
    if (k.args == 0) f.Args({});
    if (k.args == 1) f.Args({f.IntConst(1)});
    if (k.args == 2) f.Args({f.IntConst(1), f.IntConst(2)});
    if (k.args == 3) f.Args({f.IntConst(1), f.IntConst(2), f.IntConst(3)});
    EXPECT_EQ(f.Bind(fn), k.bound ? 1 : 0);
    // The number of arguments is handed back on a refusal too, so this check stands outside the
    // branch.
    EXPECT_EQ(f.count, static_cast<uint64_t>(k.args));
    if (k.bound) {
      EXPECT_EQ(f.callee, fn);
    } else {
      // Bind put fn in the slot before the call, so a null here shows that a refused call clears
      // it. Code that runs after a failed bind must not expect the first overload to be still
      // there.
      EXPECT_EQ(f.callee, nullptr);
      EXPECT_EQ(f.c()->messages,
                std::vector<std::string>{std::string("Incorrect parameter number\nHint: ") + k.hint});
    }
  }
}

// Two reports are expected for one cause, and comparing whole vectors fixes their order: the one
// with the name first, then the general one. The parameter's type plays no part, as the argument
// has no type to convert.
TEST(CallBinding, AnUnknownNameFailsTheCallWithBothReports) {
  BindingFixture f;
  FuncRecord* fn = f.Func("f", {{T::Int}});
  f.Args({f.Unresolved("nosuch")});
  EXPECT_EQ(f.Bind(fn), 0);
  EXPECT_EQ(f.c()->messages,
            (std::vector<std::string>{"Uknown variable nosuch", "Variable is uknown"}));
  EXPECT_TRUE(f.c()->errorSeen);
}

TEST(CallBinding, AnUnconvertibleArgumentRefusesTheOverloadWhateverFollowsIt) {
  // The WORD parameter cannot take an int in the default form; the variant
  // parameter after it would take anything at a cost.
  BindingFixture f;
  // A refused argument is not averaged out by a good one. The variant parameter would add a cost
  // of 2, but the refusal of argument 1 removes the candidate, and the report gives the position
  // of the argument that failed.
  FuncRecord* fn = f.Func("f", {{T::Word}, {T::Variant}});
  f.Args({f.IntConst(1), f.IntConst(2)});
  EXPECT_EQ(f.Bind(fn), 0);
  EXPECT_EQ(f.c()->messages,
            std::vector<std::string>{"cannot convert parameter 1 to function operand type\n" + kCastHint});

  // The same argument order reversed fails on the second argument.
  BindingFixture g;
  // The variant in front accepts its argument, so judging has to go on to the second one. The
  // position in the message counts from 1 and moves to 2.
  FuncRecord* gn = g.Func("f", {{T::Variant}, {T::Word}});
  g.Args({g.IntConst(1), g.IntConst(2)});
  EXPECT_EQ(g.Bind(gn), 0);
  EXPECT_EQ(g.c()->messages,
            std::vector<std::string>{"cannot convert parameter 2 to function operand type\n" + kCastHint});
}

// ---------------------------------------------------------------------------
// The rules of one argument against one parameter
// ---------------------------------------------------------------------------

// One argument against a one-parameter candidate: the candidate's score
// after the descriptor and the rules, -1 when it is refused.
struct RuleCase {
  // Most rows stop after argKind or argType and leave the rest at the defaults below. The
  // initialisers are positional, so a new field belongs at the end, or the values in the long rows
  // shift to other fields.
  const char* what;
  bool native;
  ParamSpec param;
  int64_t argKind;  // Local, FrameTemp, or a constant's kind
  int64_t argType = 0;  // the variable's or temporary's type
  int64_t level = 0;
  int64_t pointee = 0;
  bool array = false;
  int64_t calleeKind = 0;
  // Overrides calleeKind, since RuleScore then writes its own kind into the declaration.
  bool importedMethod = false;
  // Used as the operand's value when argKind is neither Local nor FrameTemp. It matters in the
  // rows of the imported method, where 0 is accepted for a pointer and 5 is refused.
  int64_t constant = 0;
};

// Turns a row into an operand. A kind other than Local or FrameTemp falls through to the last line
// and becomes a constant of that kind, so the row with argKind T::Float gives a float constant
// whose value word is 0.
ExprOperand* RuleArgument(BindingFixture& f, const RuleCase& k) {
  if (k.argKind == OperandKind::Local) {
    VarRecord* v = f.Var(k.argType, k.level, k.pointee);
    // The extent 4 has no influence on the expected scores; what counts is that the variable is an
    // array.
    if (k.array) f.pool.SetArray(v, {4});
    return f.Local(v);
  }
  if (k.argKind == OperandKind::FrameTemp) return f.FrameTemp(f.Temp(k.argType, k.level, k.pointee));
  return f.IntConst(k.constant, k.argKind);
}

// Drives the two steps of judging directly and does not go through Bind, so a row sees the bare
// score of one candidate, without the choice, the conversions or the reports. The result is 0, 1
// or 2 in the rows below, or -1 for a refusal.
int64_t RuleScore(const RuleCase& k) {
  BindingFixture f(k.native);
  FuncRecord* fn = f.Func("f", {k.param}, k.calleeKind);
  // Kind and owner class are set together, because the rule for a zero pointer looks for an
  // imported method and a plain declaration with the same parameter refuses 0.
  if (k.importedMethod) {
    ClassRecord* cls = f.pool.Class(1);
    cls->modifier = 4;
    cls->number = 7;
    fn->kind = 4;
    fn->ownerClass = cls;
  }
  ExprOperand* arg = RuleArgument(f, k);
  f.Args({arg});
  // The state has to know the compiler and the form before the first call. The form is set here as
  // well as in the fixture, since the state carries a flag of its own.
  binding::BindState s;
  s.compiler = f.c();
  s.native = k.native;
  binding::ArgDescriptor d;
  // The order is fixed: DescribeArgument fills d, JudgeArgument reads it and records the verdict
  // in s, and CandidateScore sums up s. The position 1 must belong to the parameter passed along
  // with it.
  binding::DescribeArgument(s, arg, fn->params, 1, &d);
  binding::JudgeArgument(s, fn, arg, fn->params, 1, &d);
  return binding::CandidateScore(s);
}

// Runs rows from every outcome of judging, grouped by score. The same pair of types can differ by
// form: WORD given an int scores 1 in native code and is refused in the default form.
TEST(CallBindingRules, AdoptionVerdictsAndChecksScoreEachArgument) {
  constexpr int64_t L = OperandKind::Local;
  constexpr int64_t FT = OperandKind::FrameTemp;
  const std::vector<RuleCase> cases = {
      // Adoptions that cost nothing.
      {"C float takes a float", false, {T::CFloat}, T::Float, 0, 0, 0, false, 0, false, 0},
      {"C double takes a float", false, {T::CDouble}, T::Float},
      {"DWORD takes an int", false, {T::Dword}, T::Int},
      {"QWORD takes an int", false, {T::Qword}, T::Int},
      {"int takes a DWORD", false, {T::Int}, L, T::Dword},
      {"vector takes a colour", false, {T::Vector}, T::Color},
      {"colour takes a vector", false, {T::Color}, T::Vector},
      {"native float takes a C double", true, {T::Float}, L, T::CDouble},
      // Adoptions that score 1.
      {"DWORD takes a QWORD by width", false, {T::Dword}, L, T::Qword, 0, 0, false, 0, false, 0},
      {"QWORD takes a DWORD by width", false, {T::Qword}, L, T::Dword},
      {"native WORD takes an int by width", true, {T::Word}, T::Int},
      {"native BYTE takes a WORD", true, {T::Byte}, L, T::Word},
      {"native int takes a BYTE", true, {T::Int}, L, T::Byte},
      {"int takes a pointer", false, {T::Int}, L, T::Pointer, 1, T::Byte},
      {"native pointer takes a plain int", true, PointerTo(T::Byte), T::Int},
      {"native pointer takes a QWORD temporary", true, PointerTo(T::Byte), FT, T::Qword},
      {"native int takes a struct pointer", true, {T::Int}, L, T::StructType, 1},
      {"imported method's pointer takes 0", false, PointerTo(T::Byte), T::Int, 0, 0, 0, false, 0,
       true, 0},
      // Verdicts of a costly conversion.
      {"variant parameter", false, {T::Variant}, T::Int},
      {"variant argument", false, {T::Int}, L, T::Variant},
      {"float takes an int at a cost", false, {T::Float}, T::Int},
      {"a registered built-in's pointer takes a string", false, PointerTo(T::Byte), T::String, 0, 0,
       0, false, kBuiltin},
      {"a string takes a pointer", false, {T::String}, L, T::Pointer, 1, T::Byte},
      {"native pointer takes a function address", true, PointerTo(T::Byte), 1281},
      {"native object pointer takes a pointer", true, {T::Object, 0, 1}, L, T::Pointer, 1, T::Byte},
      {"native DWORD takes an int64", true, {T::Dword}, L, T::Int64},
      {"native QWORD takes an object pointer", true, {T::Qword}, L, T::Object, 1},
      {"native C double takes an int variable", true, {T::CDouble}, L, T::Int},
      // Acceptances of arrays and pointers.
      {"an array to a pointer", false, PointerTo(T::Int), L, T::Int, 0, 0, true},
      {"a pointer of the parameter's pointee", false, PointerTo(T::Dword), L, T::Pointer, 1,
       T::Dword},
      {"pointees of another character width", true, PointerTo(T::Byte), L, T::Pointer, 1, T::Word},
      {"pointees of one width class", true, PointerTo(T::SDword), L, T::Pointer, 1, T::Dword},
      // Refusals.
      {"default form WORD refuses an int", false, {T::Word}, T::Int},
      {"a script function's pointer refuses a string", false, PointerTo(T::Byte), T::String},
      {"a string refuses a float", false, {T::String}, T::Float},
      {"a non-imported pointer refuses 0", false, PointerTo(T::Byte), T::Int},
      {"an imported method's pointer refuses 5", false, PointerTo(T::Byte), T::Int, 0, 0, 0, false,
       0, true, 5},
      {"native C double refuses an int array", true, {T::CDouble}, L, T::Int, 0, 0, true},
      {"an external parameter refuses a local of its type", false, {T::Int, Storage::External}, L,
       T::Int},
  };
  // Parallel to the table above, one line per group: 8 free adoptions, 10 adoptions at 1, 10
  // conversions at 2, 4 array and pointer fits, 7 refusals. The lone 1 in the fourth line is the
  // BYTE pointer given a WORD pointer. A row added above needs its score at the same position
  // here.
  const std::vector<int64_t> scores = {0, 0, 0, 0, 0, 0, 0, 0,                 //
                                       1, 1, 1, 1, 1, 1, 1, 1, 1, 1,           //
                                       2, 2, 2, 2, 2, 2, 2, 2, 2, 2,           //
                                       0, 0, 1, 0,                             //
                                       -1, -1, -1, -1, -1, -1, -1};
  // The loop indexes scores with the positions of cases, so a missing entry would be read past the
  // end. The assertion stops the test first, but it cannot notice two scores that are swapped.
  ASSERT_EQ(cases.size(), scores.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(RuleScore(cases[i]), scores[i]);
  }
}

// An argument of the parameter's own type binds as it is in the default
// form, whatever the type and whether a variable, a temporary or a
// constant gives it; only native code counts a signed QWORD given to a
// signed QWORD as a width adoption, and the checks after the adoption
// still refuse.
TEST(CallBindingRules, AnArgumentOfTheParametersOwnType) {
  constexpr int64_t L = OperandKind::Local;
  constexpr int64_t FT = OperandKind::FrameTemp;
  // The score sits beside its row here, so this table cannot drift apart the way two parallel
  // lists can.
  struct Row {
    RuleCase k;
    int64_t score;
  };
  // The rows to watch are the signed QWORD pair: the same variable and parameter score 0 in the
  // default form and 1 in native code. The last row shows that equal types do not end the judging,
  // because the external storage still refuses the local.
  const Row rows[] = {
      {{"an int variable", false, {T::Int}, L, T::Int}, 0},
      {{"an int constant", false, {T::Int}, T::Int}, 0},
      {{"a QWORD variable", false, {T::Qword}, L, T::Qword}, 0},
      {{"a DWORD temporary", false, {T::Dword}, FT, T::Dword}, 0},
      {{"a WORD variable", false, {T::Word}, L, T::Word}, 0},
      {{"a float variable", false, {T::Float}, L, T::Float}, 0},
      {{"a C double variable", false, {T::CDouble}, L, T::CDouble}, 0},
      {{"a string variable", false, {T::String}, L, T::String}, 0},
      {{"a variant variable", false, {T::Variant}, L, T::Variant}, 0},
      {{"a vector variable", false, {T::Vector}, L, T::Vector}, 0},
      {{"a byte pointer of its pointee", false, PointerTo(T::Byte), L, T::Pointer, 1, T::Byte}, 0},
      {{"a signed QWORD variable", false, {T::SQword}, L, T::SQword}, 0},
      {{"native: a QWORD variable", true, {T::Qword}, L, T::Qword}, 0},
      {{"native: a signed QWORD variable by width", true, {T::SQword}, L, T::SQword}, 1},
      {{"native: an int variable", true, {T::Int}, L, T::Int}, 0},
      {{"an external parameter refuses a local of its type", false, {T::Int, Storage::External}, L,
        T::Int},
       -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.k.what);
    EXPECT_EQ(RuleScore(row.k), row.score);
  }
}

// Checks what the judging gets to see, before any rule is applied: type, indirection, count and
// pointee of an operand that is a member, an array, a constant, a call result or the current
// object.
TEST(CallBindingRules, TheArgumentDescriptorFollowsTheOperand) {
  struct Case {
    const char* what;
    bool native;
    int64_t type, indirection, count, pointee;
  };
  // A BYTE-pointer member reached through a pointer variable.
  for (const Case& k : std::vector<Case>{{"native", true, T::Pointer, 1, 0, T::Byte},
                                         {"default form", false, T::Byte, 1, 0, 0}}) {
    SCOPED_TRACE(k.what);
    BindingFixture f(k.native);
    // The variable points to a struct, and the argument is its member. Setting MmbrVar makes the
    // descriptor follow the member's record, so StructType appears in neither expectation. Native
    // code reports a pointer with pointee BYTE; the default form reports type BYTE at indirection
    // 1 and pointee 0.
    VarRecord* object = f.Var(T::Pointer, 1, T::StructType);
    VarRecord* member = f.Var(T::Pointer, 1, T::Byte);
    ExprOperand* arg = f.Local(object);
    arg->MmbrVar = reinterpret_cast<uint64_t>(member);
    FuncRecord* fn = f.Func("f", {PointerTo(T::Byte)});
    binding::BindState s;
    s.compiler = f.c();
    s.native = k.native;
    binding::ArgDescriptor d;
    binding::DescribeArgument(s, arg, fn->params, 1, &d);
    EXPECT_EQ(d.type, k.type);
    EXPECT_EQ(d.indirection, k.indirection);
    EXPECT_EQ(d.count, k.count);
    EXPECT_EQ(d.pointee, k.pointee);
  }
  {
    // A constant after an array argument has no level and no count.
    BindingFixture f;
    FuncRecord* fn = f.Func("f", {PointerTo(T::Int), {T::Int}});
    VarRecord* array = f.Var(T::Int);
    f.pool.SetArray(array, {4});
    ExprOperand* a = f.Local(array);
    ExprOperand* b = f.IntConst(3);
    f.Args({a, b});
    binding::BindState s;
    s.compiler = f.c();
    // One descriptor serves both calls on purpose of the check: the array leaves a count of 1 in
    // it, and the constant described next must come out with 0. With a descriptor of its own, the
    // second call could not show a stale value.
    binding::ArgDescriptor d;
    binding::DescribeArgument(s, a, fn->params, 1, &d);
    // The count is 1 although the array has 4 elements, so it is not the length.
    EXPECT_EQ(d.count, 1);
    binding::DescribeArgument(s, b, fn->params->next, 2, &d);
    EXPECT_EQ(d.type, T::Int);
    EXPECT_EQ(d.indirection, 0);
    EXPECT_EQ(d.count, 0);
  }
  {
    // The value of the last call is typed by the compiler's LastCallType;
    // the current object is an object reference.
    BindingFixture f;
    // Has to be set before the operand is described, since the operand itself has no type. The
    // same result operand is described three times below and comes out as a string, a variant and
    // a pointer, following this field each time.
    f.c()->LastCallType = T::String;
    FuncRecord* fn = f.Func("f", {{T::String}, {T::Object}});
    ExprOperand* result = f.IntConst(0, kCallResultKind);
    ExprOperand* self = f.IntConst(0, kCurrentObjectKind);
    binding::BindState s;
    s.compiler = f.c();
    binding::ArgDescriptor d;
    binding::DescribeArgument(s, result, fn->params, 1, &d);
    EXPECT_EQ(d.type, T::String);
    binding::DescribeArgument(s, self, fn->params->next, 2, &d);
    EXPECT_EQ(d.type, T::Object);
    EXPECT_TRUE(d.objectRef);
    // A result typed only at run time is a variant; a pointer the callee
    // left in the result register is a pointer.
    f.c()->LastCallType = kCallTypeAtRunTime;
    binding::DescribeArgument(s, result, fn->params, 1, &d);
    EXPECT_EQ(d.type, T::Variant);
    f.c()->LastCallType = kCallTypePointerInResult;
    binding::DescribeArgument(s, result, fn->params, 1, &d);
    EXPECT_EQ(d.type, T::Pointer);
  }
}

// Goes one step further than the descriptor check above and runs the whole bind. The variant is
// converted to the parameter's type, so afterwards the call's first argument is a frame temporary
// of type string. The fixture is opened inside a function, as in the other tests that expect a
// temporary.
TEST(CallBinding, ACallResultTypedAtRunTimeBindsAsAVariant) {
  BindingFixture f(false, true);
  f.c()->LastCallType = kCallTypeAtRunTime;
  FuncRecord* fn = f.Func("f", {{T::String}});
  f.Args({f.IntConst(0, kCallResultKind)});
  ASSERT_EQ(f.Bind(fn), 1) << (f.c()->messages.empty() ? "" : f.c()->messages[0]);
  EXPECT_EQ(f.First()->valueKind, OperandKind::FrameTemp);
  EXPECT_EQ(reinterpret_cast<TempVarRecord*>(f.First()->valueWords[0])->type, T::String);
}

// ---------------------------------------------------------------------------
// The read-only rule and the by-reference width rule
// ---------------------------------------------------------------------------

TEST(CallBinding, AReadOnlyVariableNeedsAReadOnlyParameter) {
  for (int64_t storage : {int64_t{0}, int64_t{Storage::ByRef}}) {
    for (uint8_t paramConst : {uint8_t{0}, uint8_t{1}}) {
      SCOPED_TRACE(::testing::Message() << "storage " << storage << " const " << int{paramConst});
      BindingFixture f;
      FuncRecord* fn = f.Func("f", {ParamSpec{T::Int, storage, 0, 0, paramConst}});
      VarRecord* v = f.Var(T::Int);
      v->isConst = 1;
      f.Args({f.Local(v)});
      // The expected result of the bind, 1 or 0, is the constness flag itself, so all four
      // combinations share this line.
      EXPECT_EQ(f.Bind(fn), paramConst);
      if (paramConst == 0) {
        EXPECT_EQ(f.c()->messages, std::vector<std::string>{"Read-only variable can not be modified"});
      }
    }
  }
}

// Builds the expected report. The parameter's width appears twice in it, the argument's once, so
// swapped arguments change the text. For an int local given to a DWORD the call is (1, 4, 8).
std::string ByRefMessage(int arg, int paramBytes, int argBytes) {
  return "by-reference parameter " + std::to_string(arg) + " (" + std::to_string(paramBytes) +
         " bytes) given a variable / element / member of another type (" +
         std::to_string(argBytes) + " bytes): the callee would read and write " +
         std::to_string(paramBytes) +
         " bytes there, or its write is lost (C++: no binding); pass a variable of the "
         "parameter's type (int v = x; f(v); x = v;) or declare the parameter with the "
         "argument's type";
}

// Widths that agree but a float against an integer: the message names the
// mix, not two equal byte counts.
std::string FloatMixMessage(int arg) {
  return "by-reference parameter " + std::to_string(arg) +
         " is a float and is given an integer variable / element / member, or the other way "
         "round: the callee would read its 8 bytes as the other type (C++: no binding); give the "
         "argument the parameter's type, as in f((float)x) or f((int)x)";
}

// The width compared is that of the storage the argument names. An int local has 8 bytes against
// the 4 of a DWORD and is refused; a float against an int64 has equal widths and needs the other
// message. A constant or a temporary names no storage of the script's, so the rule does not apply.
TEST(CallBinding, ByReferenceParametersTakeOnlyStorageOfTheirWidth) {
  struct Case {
    const char* what;
    ParamSpec param;
    int argShape;  // 0 an int local, 1 a float local, 2 an int constant, 3 a frame temporary,
                   // 4 an element of a WORD pointer, 5 an int local in native code
    std::string message;  // empty: bound
  };
  const std::vector<Case> cases = {
      {"an int local to a DWORD", ByRef(T::Dword), 0, ByRefMessage(1, 4, 8)},
      {"a float local to an int64", ByRef(T::Int64), 1, FloatMixMessage(1)},
      {"an int local to a float", ByRef(T::Float), 0, FloatMixMessage(1)},
      {"a constant is no storage", ByRef(T::Dword), 2, ""},
      {"a temporary is no named storage", ByRef(T::Dword), 3, ""},
      {"an element of a WORD pointer", ByRef(T::Dword), 4, ByRefMessage(1, 4, 2)},
      {"native code has no such rule", ByRef(T::Dword), 5, ""},
      {"a read-only parameter takes a copy", ByRef(T::Dword, 1), 0, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Shape 5 differs from shape 0 just in this flag; both create the same int local below, which
    // makes the form the sole cause of the different outcome.
    BindingFixture f(k.argShape == 5, true);
    FuncRecord* fn = f.Func("f", {k.param});
    ExprOperand* arg = nullptr;
    switch (k.argShape) {
      case 0:
      case 5:
        arg = f.Local(f.Var(T::Int));
        break;
      case 1:
        arg = f.Local(f.Var(T::Float));
        break;
      case 2:
        arg = f.IntConst(4);
        break;
      case 3:
        arg = f.FrameTemp(f.Temp(T::Int));
        break;
      default:
        arg = f.Local(f.Var(T::Pointer, 1, T::Word));
        // With one subscript the argument is the element and not the pointer. That is why the
        // report says 2 bytes, the width of a WORD.
        arg->IdxCnt = 1;
        break;
    }
    f.Args({arg});
    EXPECT_EQ(f.Bind(fn), k.message.empty() ? 1 : 0);
    if (!k.message.empty()) {
      EXPECT_EQ(f.c()->messages, std::vector<std::string>{k.message});
    }
  }
}

// The read-only parameter escapes the width refusal because the callee gets a temporary in place
// of the variable. The operand handed in is itself rewritten, and the temporary has the
// parameter's type DWORD, not the variable's int, so the callee finds the 4 bytes it reads.
TEST(CallBinding, AReadOnlyByReferenceParameterGetsACopyOfTheArgument) {
  BindingFixture f(false, true);
  FuncRecord* fn = f.Func("f", {ByRef(T::Dword, 1)});
  ExprOperand* arg = f.Local(f.Var(T::Int));
  f.Args({arg});
  ASSERT_EQ(f.Bind(fn), 1);
  ASSERT_EQ(arg->valueKind, OperandKind::FrameTemp);
  EXPECT_EQ(reinterpret_cast<TempVarRecord*>(arg->valueWords[0])->type, T::Dword);
}

// Puts the parameter that needs a copy at the last position, once at 64 and once at 65. The 63 or
// 64 ints before it fit as they are and merely move it along.
TEST(CallBinding, OnlyTheFirst64ArgumentsCanPassThroughACopy) {
  for (int n : {64, 65}) {
    SCOPED_TRACE(n);
    BindingFixture f(false, true);
    FuncRecord* fn = f.Func("f", {});
    std::vector<ExprOperand*> args;
    // Starts at 1 so that n - 1 int parameters are made. The by-reference one added after the loop
    // is then number n.
    for (int i = 1; i < n; ++i) {
      f.AddParam(fn, {T::Int});
      args.push_back(f.IntConst(i));
    }
    f.AddParam(fn, ByRef(T::Dword, 1));
    ExprOperand* last = f.Local(f.Var(T::Int));
    args.push_back(last);
    // Links the list by hand because its length is known at run time only and Args takes an
    // initializer list. Both directions have to be set, and the last item must lead to the
    // terminator, where the walk over the arguments ends.
    ExprOperand* prev = f.CallOperand();
    for (ExprOperand* a : args) {
      prev->base.next = &a->base;
      a->base.prev = &prev->base;
      prev = a;
    }
    prev->base.next = &f.Terminator()->base;
    f.Terminator()->base.prev = &prev->base;
    if (n == 64) {
      EXPECT_EQ(f.Bind(fn), 1);
      EXPECT_EQ(last->valueKind, OperandKind::FrameTemp);
    } else {
      // Without a copy the read-only parameter falls under the width rule like a plain one, so the
      // report is the usual one for 4 against 8 bytes, with position 65.
      EXPECT_EQ(f.Bind(fn), 0);
      EXPECT_EQ(f.c()->messages, std::vector<std::string>{ByRefMessage(65, 4, 8)});
    }
  }
}

// ---------------------------------------------------------------------------
// Width forms of the atomic built-ins (native code)
// ---------------------------------------------------------------------------

TEST(CallBindingAtomic, TheWidthFormFollowsTheFirstArgumentsPointee) {
  // A row describes the first argument, and chosen names the record expected in the callee slot.
  struct Case {
    const char* what;
    int shape;  // 0 a pointer temporary, 1 a pointer local, 2 an array of pointers
    int64_t level, pointee;
    uint64_t subscripts;
    const char* chosen;  // null: refused as no pointer to an integer
  };
  // The width comes from what the address points to: DWORD gives the form ending in 4 and int the
  // one ending in 8. At level 2 the target is itself a pointer, so the form is 8 even with a float
  // as the last pointee. The array of pointers counts just when a subscript selects an element.
  const std::vector<Case> cases = {
      {"the address of a DWORD", 0, 1, T::Dword, 0, "__sync_fetch_and_add_4"},
      {"the address of a QWORD", 0, 1, T::Qword, 0, "__sync_fetch_and_add_8"},
      {"the address of an int", 0, 1, T::Int, 0, "__sync_fetch_and_add_8"},
      {"the address of a BYTE", 0, 1, T::Byte, 0, "__sync_fetch_and_add_1"},
      {"a WORD pointer", 1, 1, T::Word, 0, "__sync_fetch_and_add_2"},
      {"a pointer to a pointer", 1, 2, T::Float, 0, "__sync_fetch_and_add_8"},
      {"an element of an array of BYTE pointers", 2, 1, T::Byte, 1, "__sync_fetch_and_add_1"},
      {"the whole array of pointers", 2, 1, T::Byte, 0, nullptr},
      {"a float pointer", 1, 1, T::Float, 0, nullptr},
      {"a string pointer", 1, 1, T::String, 0, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    BindingFixture f(true);
    std::vector<FuncRecord*> forms;
    for (const char* name : {"__sync_fetch_and_add_1", "__sync_fetch_and_add_2",
                             "__sync_fetch_and_add_4", "__sync_fetch_and_add_8"}) {
      // All four forms take the same parameters, so scoring alone would end in a tie and keep the
      // first, the one ending in 1. Any other choice below must come from the pointee's width.
      forms.push_back(f.Func(name, {PointerTo(T::Byte), {T::Int}}));
    }
    // The returned head is not needed, as it is forms[0].
    BindingFixture::Chain({forms[0], forms[1], forms[2], forms[3]});
    ExprOperand* first = nullptr;
    if (k.shape == 0) {
      first = f.FrameTemp(f.Temp(T::Pointer, k.level, k.pointee));
    } else {
      VarRecord* v = f.Var(T::Pointer, k.level, k.pointee);
      if (k.shape == 2) f.pool.SetArray(v, {4});
      first = f.Local(v);
      first->IdxCnt = k.subscripts;
    }
    f.Args({first, f.IntConst(1)});
    if (k.chosen == nullptr) {
      EXPECT_EQ(f.Bind(forms[0]), 0);
      EXPECT_EQ(f.c()->messages, std::vector<std::string>{kMsgAtomicNoWidth});
      continue;
    }
    ASSERT_EQ(f.Bind(forms[0]), 1) << (f.c()->messages.empty() ? "" : f.c()->messages[0]);
    ASSERT_NE(f.callee, nullptr);
    EXPECT_STREQ(f.callee->name, k.chosen);
    EXPECT_EQ(FuncNextOverload(f.callee), nullptr);
  }
}

TEST(CallBindingAtomic, AMissingWidthOrAnUntypedAddressIsRefused) {
  {
    // A BYTE address needs the 1-byte form. The chain offers 4 and 8, and the call is refused
    // rather than bound to a wider form that would touch neighbouring bytes.
    BindingFixture f(true);
    FuncRecord* w4 = f.Func("__atomic_load_n_4", {PointerTo(T::Byte), {T::Int}});
    FuncRecord* w8 = f.Func("__atomic_load_n_8", {PointerTo(T::Byte), {T::Int}});
    f.Args({f.FrameTemp(f.Temp(T::Pointer, 1, T::Byte)), f.IntConst(0)});
    EXPECT_EQ(f.Bind(BindingFixture::Chain({w4, w8})), 0);
    EXPECT_EQ(f.c()->messages, std::vector<std::string>{kMsgAtomicNoWidth});
  }
  {
    BindingFixture f(true);
    FuncRecord* w4 = f.Func("__sync_lock_release_4", {PointerTo(T::Byte)});
    // The temporary says DWORD and the form for 4 bytes is there, so the call would fit. The mark
    // set on the next line overrides that type, and the refusal has its own message, different
    // from the one for a missing width.
    TempVarRecord* untyped = f.Temp(T::Pointer, 1, T::Dword);
    MarkUntypedPointeeTemp(f.c(), untyped, 1);
    f.Args({f.FrameTemp(untyped)});
    EXPECT_EQ(f.Bind(w4), 0);
    MarkUntypedPointeeTemp(f.c(), untyped, 0);
    EXPECT_EQ(f.c()->messages, std::vector<std::string>{kMsgAtomicUnknownPointee});
  }
  {
    // A call without arguments has no width.
    BindingFixture f(true);
    // The empty list is reported as having no width and not as a wrong number of arguments, so the
    // width check comes before the count.
    FuncRecord* w4 = f.Func("__sync_lock_release_4", {PointerTo(T::Byte)});
    f.Args({});
    EXPECT_EQ(f.Bind(w4), 0);
    EXPECT_EQ(f.c()->messages, std::vector<std::string>{kMsgAtomicNoWidth});
  }
}

// The argument points to a DWORD, for which native code would take the form ending in 4. Here the
// two candidates tie and the earlier one stays, so the order of the chain decides.
TEST(CallBindingAtomic, TheDefaultFormBindsTheWidthFormsLikeOtherOverloads) {
  BindingFixture f(false);
  FuncRecord* w8 = f.Func("__sync_fetch_and_add_8", {PointerTo(T::Byte), {T::Int}});
  FuncRecord* w4 = f.Func("__sync_fetch_and_add_4", {PointerTo(T::Byte), {T::Int}});
  f.Args({f.FrameTemp(f.Temp(T::Pointer, 1, T::Dword)), f.IntConst(1)});
  ASSERT_EQ(f.Bind(BindingFixture::Chain({w8, w4})), 1);
  EXPECT_EQ(f.callee, w8);
}

TEST(CallBindingAtomic, WidthFormNamesAndPointeeWidths) {
  // The suffix must be a lone 1, 2, 4 or 8 after an underscore, on a name of the known families.
  // In "_16" the last digit follows another digit and gives 0. A matching start and digit are
  // still not enough, as "__atomic_fetch_or_8" shows.
  const std::vector<std::pair<const char*, int64_t>> names = {
      {"__sync_fetch_and_add_4", 4},      {"__atomic_compare_exchange_n_8", 8},
      {"__sync_lock_release_1", 1},       {"__atomic_store_n_2", 2},
      {"__sync_fetch_and_add_3", 0},      {"__sync_fetch_and_add_16", 0},
      {"__sync_fetch_and_add_x", 0},      {"__sync_fetch_and_add", 0},
      {"__atomic_fetch_or_8", 0},         {"platform_cas32_4", 0},
      {"_4", 0},
  };
  for (const auto& [name, width] : names) EXPECT_EQ(AtomicNameSuffixWidth(name), width) << name;
  EXPECT_EQ(AtomicNameSuffixWidth(nullptr), 0);
  // The two helpers disagree on float: as a pointee it has no usable width and gives 0, while
  // AtomicOperandWidth gives 8. The level comes first in PointeeWidthBytes; level 2 gives 8 for a
  // BYTE, and level 0 is no pointer and gives 0.
  EXPECT_EQ(PointeeWidthBytes(1, T::Float), 0);
  EXPECT_EQ(PointeeWidthBytes(2, T::Byte), 8);
  EXPECT_EQ(PointeeWidthBytes(0, T::Dword), 0);
  EXPECT_EQ(PointeeWidthBytes(1, T::SWord), 2);
  EXPECT_EQ(AtomicOperandWidth(T::Float), 8);
  EXPECT_EQ(AtomicOperandWidth(T::String), 0);
  EXPECT_EQ(AtomicOperandWidth(T::SDword), 4);
}

// ---------------------------------------------------------------------------
// Default arguments (native code)
// ---------------------------------------------------------------------------

// The values of the argument list as the call compiler sees it.
std::vector<int64_t> Values(const BindingFixture& f) {
  // Walks from the call operand to the terminator, so items the binder inserted are included. The
  // value words are unsigned and are read back as signed numbers.
  std::vector<int64_t> v;
  for (ExprOperand* it : f.List()) v.push_back(static_cast<int64_t>(it->valueWords[0]));
  return v;
}

// A missing argument is filled in by adding items to the call's own list, so the test compares the
// list after the bind. The defaults of different overloads must never mix in it.
TEST(CallBindingDefaults, MissingTrailingArgumentsTakeTheDefaultsOfOneOverload) {
  struct Case {
    const char* what;
    std::vector<std::vector<ParamSpec>> overloads;
    // One entry per overload, read with the same index; a shorter list would be read past its end.
    std::vector<int64_t> variadic;
    int args;  // 0 or 1 (the constant 1)
    size_t chosen;
    std::vector<int64_t> values;  // the list afterwards; empty: refused
  };
  // In the row with two completable overloads, f(1) becomes {1, 5}: the first one is completed and
  // the 7 and 9 of the second are not used. With a later variadic overload that already takes one
  // argument, nothing is inserted. With an earlier variadic one that lacks an argument, the call
  // is refused although the second overload could be completed with 5.
  const std::vector<Case> cases = {
      {"f(a, b = 5) as f(1)", {{{T::Int}, Defaulted(T::Int, 5)}}, {0}, 1, 0, {1, 5}},
      {"f(a = 1, b = 2) as f()", {{Defaulted(T::Int, 1), Defaulted(T::Int, 2)}}, {0}, 0, 0, {1, 2}},
      {"an overload that takes one argument", {{{T::Int}}, {{T::Int}, Defaulted(T::Int, 5)}}, {0, 0},
       1, 0, {1}},
      {"only the first completable overload", {{{T::Int}, Defaulted(T::Int, 5)},
                                               {{T::Int}, Defaulted(T::Int, 7), Defaulted(T::Int, 9)}},
       {0, 0}, 1, 0, {1, 5}},
      {"a parameter without a default", {{{T::Int}, {T::Int}}}, {0}, 1, 0, {}},
      {"a later variadic overload", {{{T::Int}, Defaulted(T::Int, 5)}, {{T::Int}}}, {0, 1}, 1, 1,
       {1}},
      {"an earlier variadic overload", {{{T::Int}, {T::Int}}, {{T::Int}, Defaulted(T::Int, 5)}}, {1, 0},
       1, 0, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    BindingFixture f(true);
    std::vector<FuncRecord*> fs;
    for (size_t i = 0; i < k.overloads.size(); ++i) {
      FuncRecord* fn = f.Func("f", {}, 0, k.variadic[i]);
      for (const ParamSpec& p : k.overloads[i]) f.AddParam(fn, p);
      if (!fs.empty()) SetFuncNextOverload(fs.back(), fn);
      fs.push_back(fn);
    }
    if (k.args == 1) {
      f.Args({f.IntConst(1)});
    } else {
      f.Args({});
    }
    const int64_t bound = f.Bind(fs[0]);
    if (k.values.empty()) {
      EXPECT_EQ(bound, 0);
      ASSERT_EQ(f.c()->messages.size(), 1u);
      // The 34 characters reach up to the function's name. The rest of the hint depends on the
      // overload and is left out of the comparison.
      EXPECT_EQ(f.c()->messages[0].substr(0, 34), "Incorrect parameter number\nHint: f");
      continue;
    }
    ASSERT_EQ(bound, 1) << (f.c()->messages.empty() ? "" : f.c()->messages[0]);
    EXPECT_EQ(f.callee, fs[k.chosen]);
    EXPECT_EQ(Values(f), k.values);
    // The count includes the inserted items, so code that relies on it agrees with the list.
    EXPECT_EQ(f.count, k.values.size());
  }
}

TEST(CallBindingDefaults, InsertedItemsAreIntConstantsLinkedBeforeTheTerminator) {
  BindingFixture f(true);
  // The inserted items have no source text of their own. The value is set on the terminator before
  // the bind and must turn up in both of them.
  f.Terminator()->base.depth = 42;  // the source position the diagnostics show
  FuncRecord* fn = f.Func("f", {Defaulted(T::Int, -1), Defaulted(T::Int, 2)});
  f.Args({});
  ASSERT_EQ(f.Bind(fn), 1);
  const std::vector<ExprOperand*> items = f.List();
  ASSERT_EQ(items.size(), 2u);
  for (ExprOperand* it : items) {
    EXPECT_EQ(it->valueKind, T::Int);
    // State 0 makes the item a plain constant, like those IntConst creates, so the later steps
    // treat a default as if it had been written in the call. Sym has to repeat the value word.
    EXPECT_EQ(it->base.kind, 0u);
    EXPECT_EQ(it->Sym, it->valueWords[0]);
    EXPECT_EQ(it->base.depth, 42u);
  }
  EXPECT_EQ(static_cast<int64_t>(items[0]->valueWords[0]), -1);
  // The walk in List follows the next links, so the previous links need checks of their own: the
  // first item must lead back to the call operand and the terminator to the second item.
  EXPECT_EQ(AsOperand(items[0]->base.prev), f.CallOperand());
  EXPECT_EQ(AsOperand(f.Terminator()->base.prev), items[1]);
  EXPECT_EQ(f.count, 2u);
}

// The default 5 is there but is not used. The call fails on the count, the hint still says 2
// arguments, and the list is left with its single item.
TEST(CallBindingDefaults, TheDefaultFormInsertsNothing) {
  BindingFixture f(false);
  FuncRecord* fn = f.Func("f", {{T::Int}, Defaulted(T::Int, 5)});
  f.Args({f.IntConst(1)});
  EXPECT_EQ(f.Bind(fn), 0);
  EXPECT_EQ(Values(f), std::vector<int64_t>{1});
  EXPECT_EQ(f.c()->messages, std::vector<std::string>{"Incorrect parameter number\nHint: f takes 2 "
                                                       "arguments (int, int), and this call gives 1"});
}

// ---------------------------------------------------------------------------
// Diagnostics
// ---------------------------------------------------------------------------

TEST(CallBindingDiagnostics, EachCauseReportsItsMessageInItsOrder) {
  {
    // The char-data finding of the first overload outranks the last one's
    // count.
    BindingFixture f;
    // The string fails on the first overload for its type and on the second for the count, 1
    // against 2. The report is the first one's, although the second is judged later.
    FuncRecord* a = f.Func("f", {PointerTo(T::Byte)});
    FuncRecord* b = f.Func("f", {{T::Int}, {T::Int}});
    f.Args({f.IntConst(0, T::String)});
    EXPECT_EQ(f.Bind(BindingFixture::Chain({a, b})), 0);
    EXPECT_EQ(f.c()->messages,
              std::vector<std::string>{
                  "parameter 1 is a BYTE* / char*: an ZAV string is not char data here; pass "
                  "MakeCharFromStr(s) (no implicit string -> char*, as C++)"});
  }
  {
    // The by-reference width of the first overload outranks the string
    // mismatch of the last.
    BindingFixture f;
    // Both overloads refuse the int local, one for the width of 4 against 8 bytes and one for the
    // type. A single report is expected, so the finding about the width replaces the general one.
    FuncRecord* a = f.Func("f", {ByRef(T::Dword)});
    FuncRecord* b = f.Func("f", {{T::String}}, kBuiltin);
    f.Args({f.Local(f.Var(T::Int))});
    EXPECT_EQ(f.Bind(BindingFixture::Chain({a, b})), 0);
    EXPECT_EQ(f.c()->messages, std::vector<std::string>{ByRefMessage(1, 4, 8)});
  }
  {
    // Native code: only built-ins with string parameters.
    BindingFixture f(true);
    // The string would fit both parameters by type, so the refusal comes from the form alone. With
    // several such built-ins the report names the last of the chain.
    FuncRecord* a = f.Func("s_first", {{T::String}}, kBuiltin);
    FuncRecord* b = f.Func("s_second", {{T::String}}, kBuiltin);
    f.Args({f.IntConst(0, T::String)});
    EXPECT_EQ(f.Bind(BindingFixture::Chain({a, b})), 0);
    EXPECT_EQ(f.c()->messages,
              std::vector<std::string>{"s_second: an ZAV-High built-in with string parameters is "
                                       "not callable natively (declare the C function)"});
  }
  {
    // A string given to a built-in's plain int parameter.
    BindingFixture f;
    // The first argument fits, so the report must carry position 2. A script function and a
    // built-in give the same text for this mismatch.
    FuncRecord* a = f.Func("f", {{T::Int}, {T::Int}}, kBuiltin);
    f.Args({f.IntConst(1), f.IntConst(0, T::String)});
    EXPECT_EQ(f.Bind(a), 0);
    EXPECT_EQ(f.c()->messages,
              std::vector<std::string>{"cannot convert parameter 2 to function operand type\n" + kCastHint});
  }
  {
    BindingFixture f;
    // The types agree and the storage is what refuses the local. This cause gives two reports, the
    // specific one first.
    FuncRecord* a = f.Func("f", {{T::Int, Storage::External}});
    f.Args({f.Local(f.Var(T::Int))});
    EXPECT_EQ(f.Bind(a), 0);
    EXPECT_EQ(f.c()->messages, (std::vector<std::string>{"parameter 1 is a special variable",
                                                         "Incorrect operand type is used"}));
  }
  {
    BindingFixture f;
    f.Args({f.IntConst(1)});
    // A null chain is a valid input: the bind reports it and returns 0 without looking at the
    // argument.
    EXPECT_EQ(f.Bind(nullptr), 0);
    EXPECT_EQ(f.c()->messages, std::vector<std::string>{"Unknown form of function"});
  }
}

TEST(CallBindingDiagnostics, AVeryLongNameIsCutToTheMessageBuffer) {
  // Declared before the fixture, because the function record keeps the pointer to these characters
  // and does not copy them. The length has to stay above the buffer size for the name to be cut.
  const std::string name(5000, 'n');
  BindingFixture f(true);
  FuncRecord* a = f.Func(name.c_str(), {{T::String}}, kBuiltin);
  f.Args({f.IntConst(0, T::String)});
  EXPECT_EQ(f.Bind(a), 0);
  ASSERT_EQ(f.c()->messages.size(), 1u);
  const std::string& text = f.c()->messages[0];
  // One byte of the buffer is left for the terminating zero. The name comes first in this message
  // and fills the rest, so none of the fixed text after it survives.
  EXPECT_EQ(text.size(), static_cast<size_t>(kReportBufferBytes - 1));
  EXPECT_EQ(text, name.substr(0, kReportBufferBytes - 1));
  // Cutting the text must not cost the error itself: the compiler is still marked as having
  // failed.
  EXPECT_TRUE(f.c()->errorSeen);
}

}  // namespace
}  // namespace zav::codegen_test
