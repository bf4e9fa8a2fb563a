// The math names: their signatures by id, the one declaration per id and
// compile, the call items they make, the script's own names that hide
// them, and the syntax error where no operand may begin.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exec/executive/math_ids.h"
#include "frontend/frontend.h"
#include "tests/frontend/decl_test_util.h"
#include "tests/frontend/frontend_test_util.h"
#include "tests/frontend/parse_dump.h"

namespace zav::frontend_test {
namespace {

// The math built-ins of the function list, head first, as "id:ret(types)".
std::string MathDeclarations(const TPardex* p) {
  std::string out;
  for (const FuncRecord* f = p->funcList; f != nullptr; f = f->next) {
    if (f->kind != 3 || f->id < 1 || f->id > kLastMathId) continue;
    if (!out.empty()) out += " ";
    out += std::to_string(f->id) + ":" + std::to_string(f->returnType) + "(";
    for (const VarRecord* v = f->params; v != nullptr; v = v->next) {
      out += std::to_string(v->type) + (v->storage == 19 ? "p" : "") + (v->next != nullptr ? "," : "");
    }
    out += ")";
    if (f->name != nullptr) out += "named";
  }
  return out;
}

// Every id a math name leads to, with its row; the reserved and the
// unassigned ids have none.
TEST(MathCalls, SignaturesById) {
  struct Row {
    int64_t id;
    std::vector<std::string> fields;  // return type, then the parameter types
  };
  const std::vector<std::string> C = {"float", "float ptr"};
  const std::vector<std::string> G = {"float", "float ptr", "float ptr"};
  const std::vector<Row> rows = {
      {kMathAbsI, {"int", "int ptr"}},         {kMathAbsI64, {"int64", "int64 ptr"}},
      {kMathAbs, C},                           {kMathAbsVec, {"vector", "vector ptr"}},
      {kMathAbsI64_3, {"int64_3", "int64_3 ptr"}},
      {kMathAcos, C}, {kMathAsin, C}, {kMathAtan, C}, {kMathJ0, C}, {kMathJ1, C},
      {kMathJn, {"float", "int ptr", "float ptr"}}, {kMathY0, C}, {kMathY1, C},
      {kMathYn, {"float", "int ptr", "float ptr"}}, {kMathCeil, C}, {kMathCos, C},
      {kMathCosh, C}, {kMathDegrees, C}, {kMathExp, C}, {kMathFloor, C}, {kMathFrac, C},
      {kMathHypot, G}, {kMathLdexp, {"float", "float ptr", "int ptr"}}, {kMathLog, C},
      {kMathLog10, C}, {kMathMinI, {"int", "int ptr", "int ptr"}},
      {kMathMaxI, {"int", "int ptr", "int ptr"}}, {kMathMin, G}, {kMathMax, G},
      {kMathMinI64, {"int64", "int64 ptr", "int64 ptr"}},
      {kMathMaxI64, {"int64", "int64 ptr", "int64 ptr"}}, {kMathRadians, C},
      {kMathScalb, {"float", "float ptr", "int ptr"}}, {kMathSin, C}, {kMathSinh, C},
      {kMathSqrt, C}, {kMathTan, C}, {kMathTanh, C}, {kMathMod, G},
      {kMathSmoothstep, {"float", "float ptr", "float ptr", "float ptr"}},
  };
  for (const Row& r : rows) {
    const char* const* sig = MathSignature(r.id);
    ASSERT_NE(sig, nullptr) << r.id;
    std::vector<std::string> got = {sig[0]};
    EXPECT_STREQ(sig[1], "") << r.id;
    for (const char* const* p = sig + 2; *p != nullptr; ++p) got.emplace_back(*p);
    EXPECT_EQ(got, r.fields) << r.id;
  }
  for (int64_t id : {0, 9, 27, 28, 29, 36, 44, 47, -1}) EXPECT_EQ(MathSignature(id), nullptr) << id;
}

// Parses the source and compares the tree, the math declarations and the
// messages.
struct MathCase {
  const char* source;
  const char* tree;  // null: not compared (function bodies)
  const char* declarations;
  std::vector<std::string> messages;
};

void ExpectMath(const MathCase& row) {
  ParseFixture f;
  f.parser->driverCompile = 1;
  f.Parse(row.source);
  if (row.tree != nullptr) {
    EXPECT_EQ(f.Tree(), row.tree) << row.source;
  }
  EXPECT_EQ(MathDeclarations(f.parser), row.declarations) << row.source;
  EXPECT_EQ(f.messages, row.messages) << row.source;
}

// One nameless declaration per id and compile, found again by its id by
// every later call, the two names of one id included; a call with
// constant arguments stays a call.
TEST(MathCalls, OneDeclarationPerId) {
  const MathCase rows[] = {
      {"float a = max(1.0, 2.0);\nfloat b = max(3.0, 4.0);\n",
       "tree:\n  stmt @1: decl:18:a = ?( 1.0@1 ,@1 2.0@1 )@1\n"
       "  stmt @2: decl:18:b = ?( 3.0@1 ,@1 4.0@1 )@1\n",
       "33:4(4p,4p)", {}},
      {"float a = DEG(1.0) + degrees(2.0) * RAD(3.0) - radians(4.0);\n",
       "tree:\n  stmt @1: decl:18:a = ?( 1.0@1 )@1 + ?( 2.0@1 )@1 * ?( 3.0@1 )@1 - ?( 4.0@1 )@1\n",
       "37:4(4p) 19:4(4p)", {}},
      {"int a = absI(-5);\nint64 b = absI64(b);\nvector v;\nv = absVec(v);\n",
       "tree:\n  stmt @1: decl:18:a = ?( neg@1 5@1 )@1\n"
       "  stmt @2: decl:18:b = ?( 18:b@1 )@1\n  stmt @3: decl:18:v\n  stmt @4: 18:v = ?( 18:v@1 )@1\n",
       "4:3(3p) 2:5(5p) 1:6(6p)", {}},
      {"float a = jn(1, 2.0) + ldexp(1.5, 3) + smoothstep(0.0, 1.0, 0.5);\n",
       "tree:\n  stmt @1: decl:18:a = ?( 1@1 ,@1 2.0@1 )@1 + ?( 1.5@1 ,@1 3@1 )@1 + "
       "?( 0.0@1 ,@1 1.0@1 ,@1 0.5@1 )@1\n",
       "46:4(4p,4p,4p) 24:4(4p,6p) 12:4(6p,4p)", {}},
      // Nested, inside a call's bracket, after a comma, after an assignment.
      {"float a;\na = sqrt(sin(0.5) + cos(0.25));\n",
       "tree:\n  stmt @1: decl:18:a\n  stmt @2: 18:a = ?( ?(@1 0.5@2 )@2 +@1 ?(@1 0.25@2 )@2 )@1\n",
       "17:4(4p) 39:4(4p) 41:4(4p)", {}},
      // The declaration's type is no declarator's after a nested call's ")".
      {"float a = min(floor(1.5), ceil(2.5));\n",
       "tree:\n  stmt @1: decl:18:a = ?( ?(@1 1.5@2 )@2 ,@1 ?(@1 2.5@2 )@2 )@1\n",
       "16:4(4p) 21:4(4p) 32:4(4p,4p)", {}},
      // A statement that begins with the name.
      {"sin(1.0);\n", "tree:\n  stmt @1: ?( 1.0@1 )@1\n", "39:4(4p)", {}},
      {"float a = 1.0;\n", "tree:\n  stmt @1: decl:18:a = 1.0\n", "", {}},
  };
  for (const MathCase& row : rows) ExpectMath(row);
}

// A name the script declared is that declaration wherever it is visible;
// elsewhere, and before it, the name is the math function.
TEST(MathCalls, TheScriptsOwnNamesHideMathNames) {
  const MathCase rows[] = {
      // A global: after its declaration only.
      {"float y = frac(2.5);\nfloat frac = 1.0;\nfloat z = frac;\n",
       "tree:\n  stmt @1: decl:18:y = ?( 2.5@1 )@1\n  stmt @2: decl:18:frac = 1.0\n"
       "  stmt @3: decl:18:z = 18:frac\n",
       "22:4(4p)", {}},
      // A declaration's name is the declared one (the declaration type is set).
      {"float sin;\nsin = 2.0;\n", "tree:\n  stmt @1: decl:18:sin\n  stmt @2: 18:sin = 2.0\n", "", {}},
      // A local: in its function only.
      {"void f()\n{\n   float sin = 2.5;\n   float a = sin;\n}\nvoid g()\n{\n   float b = sin(0.5);\n}\n",
       nullptr, "39:4(4p)", {}},
      // A parameter.
      {"float f(float cos)\n{\n   return cos * 2;\n}\n", nullptr, "", {}},
      // A member variable hides the name in its class's body; a method does not.
      {"class C\n{\n   float mod;\n   float Get() { return mod; }\n}\n", nullptr, "", {}},
      {"class D\n{\n   float mod(float a) { return a; }\n   float Get() { return mod(5.5, 2.0); }\n}\n",
       nullptr, "45:4(4p,4p)", {}},
      // After a dot the word is a member's name.
      {"class E\n{\n   float mod;\n}\nE e = new E;\ne.mod = 1.5;\n", nullptr, "", {}},
      // Only the names as written are math names.
      {"float a = Sqrt;\n", "tree:\n  stmt @1: decl:18:a = 1282:Sqrt\n", "", {}},
  };
  for (const MathCase& row : rows) ExpectMath(row);
}

// The declaration service takes the empty name of a math signature as no
// name, and still reads the parameters.
TEST(MathCalls, AMathSignatureDeclaresANamelessBuiltin) {
  TestParser t;
  FuncRecord* f = DeclareBuiltin(t.p, nullptr, MathSignature(kMathLdexp), kMathLdexp, nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f, t.p->funcList);
  EXPECT_EQ(f->name, nullptr);
  EXPECT_EQ(f->kind, 3);
  EXPECT_EQ(f->id, kMathLdexp);
  EXPECT_EQ(MathDeclarations(t.p), "24:4(4p,6p)");
  EXPECT_EQ(f->paramBytes, 16);
}

// Where no operand may begin, a math name is a syntax error with no text:
// the hook's answer is the handler's result.
TEST(MathCalls, ANameDirectlyAfterAnOperand) {
  TestParser t;
  TSyntax* s = t.s();
  PushContext(s, t.p->operandContext, 0);
  EXPECT_EQ(BeginMathCall(s, kMathSin, 1), 3);
  EXPECT_EQ(t.messages, (std::vector<std::string>{"(null)"}));
  t.hookAnswer = 7;
  EXPECT_EQ(BeginMathCall(s, kMathSin, 1), 7);
  t.p->errorHook = nullptr;
  EXPECT_EQ(BeginMathCall(s, kMathSin, 1), 0);
  EXPECT_EQ(t.p->ItemFirst(), nullptr);
  EXPECT_EQ(MathDeclarations(t.p), "");
  EXPECT_EQ(s->context, t.p->operandContext);
}

// Where an operand may begin (the statement's start, after an operator,
// after "(", after a comma, and as print's value) the handler makes the
// call item and pushes the call context with the id; after an operator
// the operator's context goes first, and as print's value its pair
// context goes with print's operator context below it (left there, an
// element later in the value was refused).
TEST(MathCalls, TheContextsWhereACallBegins) {
  TestParser t;
  TSyntax* s = t.s();
  const uint64_t contexts[] = {1, t.p->operatorContext, t.p->bracketContext, t.p->argContext,
                               t.p->pairContext};
  for (uint64_t c : contexts) {
    ClearContexts(s);
    t.p->FreeExprItems();
    if (c == t.p->pairContext) PushContext(s, t.p->operatorContext, 0);  // as print pushes them
    if (c != 1) PushContext(s, c, 0);
    ASSERT_EQ(BeginMathCall(s, kMathHypot, 2), ScanDone) << c;
    EXPECT_EQ(s->context, t.p->callContext) << c;
    EXPECT_EQ(s->contextData, static_cast<uint64_t>(kMathHypot)) << c;
    ExprOperand* e = t.p->ItemLast();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->base.kind, ItemOpen);
    EXPECT_EQ(e->base.parsedKind, ItemOpen);
    EXPECT_EQ(e->base.count, 2);
    EXPECT_EQ(e->operandKind, 24);
    auto* callee = reinterpret_cast<FuncRecord*>(ItemRecord(e));
    ASSERT_NE(callee, nullptr);
    EXPECT_EQ(callee, t.p->funcList) << "one declaration for every call";
    EXPECT_EQ(callee->id, kMathHypot);
    EXPECT_EQ(callee->name, nullptr);
    PopContext(s, 1);
    EXPECT_EQ(s->context, c == t.p->operatorContext || c == t.p->pairContext ? 1 : c)
        << "the context below the call's";
  }
  EXPECT_TRUE(t.messages.empty());
}

// The name test by exact name over the visible lists: byte for byte,
// case-sensitive, neither name a prefix of the other.
TEST(MathCalls, FindNameInList) {
  TestParser t;
  AddGlobal(t.p, "sinh");
  AddGlobal(t.p, "tan");
  EXPECT_EQ(FindNameInList(t.p->globalVars, "tan"), 1);
  EXPECT_EQ(FindNameInList(t.p->globalVars, "sinh"), 1);
  EXPECT_EQ(FindNameInList(t.p->globalVars, "sin"), 0);
  EXPECT_EQ(FindNameInList(t.p->globalVars, "tanh"), 0);
  EXPECT_EQ(FindNameInList(t.p->globalVars, "Tan"), 0);
  EXPECT_EQ(IsUserDeclaredName(t.p, "tan"), 1);
  EXPECT_EQ(IsUserDeclaredName(t.p, "cos"), 0);
}

}  // namespace
}  // namespace zav::frontend_test
