// Functions whose bodies only read their parameters: which bodies the
// front end marks so (onlyReadsParams), and which of the marked functions
// then take no reference on their by-value object parameters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "codegen/functions/functions.h"
#include "codegen/target.h"
#include "compiler_fixture.h"

namespace zav::codegen_test {
namespace {

const char* const kClasses =
    "class Node\n{\n   Node left;\n   Node right;\n   int v;\n   double w;\n   string s;\n   int m();\n}\n"
    "int Node::m() { return v; }\n"
    "int gi;\n";

FuncRecord* Named(TYantCompiler* c, const char* name) {
  for (FuncRecord* f = c->funcList; IsRecord(f); f = f->next) {
    if (f->name != nullptr && std::strcmp(f->name, name) == 0 && f->bodyFirst != nullptr) return f;
  }
  return nullptr;
}

struct Row {
  const char* source;  // after kClasses; the function looked at is f
  bool marked;         // the body only reads
  bool borrows;        // the function takes no reference
};

// The forms a body may hold and each thing that keeps the references:
// a store, an increment, a local, an object result, a call of anything
// but the function itself, a method call, a new, a print, an object
// compared or grouped, a loop, a global, a string parameter, an overload.
TEST(ParamReads, WhichBodiesOnlyReadAndWhichFunctionsBorrow) {
  const Row rows[] = {
      {"int f(Node n, int d)\n{\n   if (d == 0) return 1;\n   return 1 + f(n.left, d - 1) + f(n.right, d - 1);\n}\n",
       true, true},
      {"int f(Node n) { return n.v; }\n", true, true},
      // A member read on from a member is typed only later: not followed.
      {"int f(Node n) { return n.left.v; }\n", false, false},
      {"int f(Node n, int d) { if (d == 4) { if (d > 0) return 1; } return 0; }\n", true, true},
      {"int f(Node n, int d) { if (d == 4) { return 1; } return 0; }\n", true, true},
      {"double f(Node n, double x) { if (x > 0.5 && n.v != 2) return n.w * x; else return x / 2.0; }\n", true,
       true},
      {"int f(Node n, Node o, int d) { if (d < 1 || o.v > 3) return o.v % 7; return f(o.left, n, d - 1); }\n", true,
       true},
      {"void f(Node n, int d) { if (d > 0) f(n.right, d - 1); }\n", true, true},
      {"int f(Node n, int d) { return f((n.left), d); }\n", false, false},
      {"double f(Node n, double x) { return x; }\n", true, true},
      {"double f(Node n, double x) { return 2.0; }\n", true, true},
      {"int f(Node n, int x) { if (x > 1 && n.v != 2) return 1; return 0; }\n", true, true},
      {"int f(Node n, int x) { if (x > 1) return 1; else return 0; }\n", true, true},
      {"double f(Node n, double x) { return n.w; }\n", true, true},
      {"int f(Node n) { n.v = 1; return 0; }\n", false, false},
      // Long bodies, whose first statements are packed before the "}".
      {"int f(Node n, int d)\n{\n   n.v = 1;\n   if (d == 1) return 1;\n   if (d == 2) return 2;\n"
       "   if (d == 3) return 3;\n   return f(n, d - 1);\n}\n",
       false, false},
      {"int f(Node n, int d)\n{\n   if (d == 4) { if (d > 0) print n.v; }\n   if (d == 1) return n.v;\n"
       "   if (d == 2) return 2;\n   if (d == 3) return 3;\n   return f(n.right, d - 1);\n}\n",
       false, false},
      {"int f(Node n, int d)\n{\n   if (d == 4) { if (d > 0) return n.v; }\n   if (d == 1) return n.v;\n"
       "   if (d == 2) return 2;\n   if (d == 3) return 3;\n   return f(n.right, d - 1);\n}\n",
       true, true},
      {"int f(Node n, int d)\n{\n   if (d == 9) return gi;\n   if (d == 1) return n.v;\n"
   "   if (d == 2) return 2;\n   if (d == 3) return 3;\n   return f(n.right, d - 1);\n}\n",
       false, false},
      {"int f(Node n, int d)\n{\n   if (d == 9) return n.left;\n   if (d == 1) return n.v;\n"
   "   if (d == 2) return 2;\n   if (d == 3) return 3;\n   return f(n.right, d - 1);\n}\n",
       false, false},
      {"int f(Node n, int d)\n{\n   if (d == 9) d++;\n   if (d == 1) return n.v;\n"
   "   if (d == 2) return 2;\n   if (d == 3) return 3;\n   return f(n.right, d - 1);\n}\n",
       false, false},
      {"int f(Node n, int d)\n{\n   if (d == 9) return f(n.left.right, 1);\n   if (d == 1) return n.v;\n"
   "   if (d == 2) return 2;\n   if (d == 3) return 3;\n   return f(n.right, d - 1);\n}\n",
       false, false},
      {"int f(Node n, int d)\n{\n   if (d == 9) return f(new Node, 1);\n   if (d == 1) return n.v;\n"
   "   if (d == 2) return 2;\n   if (d == 3) return 3;\n   return f(n.right, d - 1);\n}\n",
       false, false},
      {"int f(Node n, int d)\n{\n   if (d == 9) return n.s == \"a\";\n   if (d == 1) return n.v;\n"
   "   if (d == 2) return 2;\n   if (d == 3) return 3;\n   return f(n.right, d - 1);\n}\n",
       false, false},
      {"int f(Node n) { Node o; n = o; return 0; }\n", false, false},
      {"int f(Node n, int d) { d++; return d; }\n", false, false},
      {"int f(Node n, int d) { d = d + 1; return d; }\n", false, false},
      {"int f(Node n) { int x = n.v; return x; }\n", false, false},
      {"Node f(Node n) { return n.left; }\n", false, false},
      {"int g(Node n) { return n.v; }\nint f(Node n) { return g(n); }\n", false, false},
      {"int f(Node n) { return n.m(); }\n", false, false},
      {"int f(Node n) { return f(new Node); }\n", false, false},
      {"int f(Node n) { print n.v; return 0; }\n", false, false},
      {"int f(Node n) { if (n.left == n.right) return 1; return 0; }\n", false, false},
      {"int f(Node n, int d) { while (d > 0) return 1; return 0; }\n", false, false},
      {"int f(Node n) { return gi; }\n", false, false},
      {"int f(Node n) { return n.s == \"a\"; }\n", false, false},
      {"int f(Node n, string s) { return n.v; }\n", true, false},
      {"int f(Node n) { return n.v; }\nint f(Node n, int k) { return k; }\n", true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.source);
    CompilerFixture<> fx;
    fx.Parse(std::string(kClasses) + row.source);
    FuncRecord* f = Named(fx.c, "f");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->onlyReadsParams, row.marked ? 1 : 0);
    EXPECT_EQ(ByValStubTakesReferences(fx.c, f), !row.borrows);
    fx.c->firstNode = fx.c->lastNode = nullptr;
  }
}

// Whether another function bears the name is answered the same way in a
// long list (through its name index) as in a short one: an overload
// declared before or after the function, however far from it, keeps the
// references, and a name that only begins like it does not.
TEST(ParamReads, AnOverloadAnywhereInALongListKeepsTheReferences) {
  const char* const body = "int f(Node n) { return n.v; }\n";
  struct Case {
    const char* before;  // declared before f
    const char* after;   // declared after f
    bool borrows;
  };
  const Case cases[] = {
      {"", "", true},
      {"int f(Node n, int k) { return k; }\n", "", false},
      {"", "int f(Node n, int k) { return k; }\n", false},
      {"int ff(Node n) { return 1; }\nint f1(Node n) { return 1; }\n", "int fx(int k) { return k; }\n", true},
  };
  for (const bool longList : {false, true}) {
    std::string many;
    for (int i = 0; longList && i < 40; ++i) many += "int g" + std::to_string(i) + "(int k) { return k; }\n";
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(longList ? "long: " : "short: ") + k.before + body + k.after);
      CompilerFixture<> fx;
      fx.Parse(std::string(kClasses) + many + k.before + many + body + many + k.after + many);
      FuncRecord* f = Named(fx.c, "f");
      ASSERT_NE(f, nullptr);
      ASSERT_EQ(f->onlyReadsParams, 1);
      EXPECT_EQ(ByValStubTakesReferences(fx.c, f), !k.borrows);
      EXPECT_EQ(HasListIndex(fx.c->nameIndexes, &fx.c->funcList), longList);
      fx.c->firstNode = fx.c->lastNode = nullptr;
    }
  }
}

// A marked function still takes its references where it is more than a
// plain function entered by the script call, where a parameter's class is
// shared between threads, where its result is an object, and where it is
// compiled for ARM64, which keeps the reference pair.
TEST(ParamReads, AMarkedBodyBorrowsOnlyInAPlainFunction) {
  const char* source = "int f(Node n, int d) { if (d == 0) return n.v; return f(n.left, d - 1); }\n";
  enum Change { None, Thread, Dynamic, Virtual, Exported, SharedClass, ObjectResult, Arm64 };
  const int64_t arm = g_CompilerState.TargetArm64;
  for (const Change change : {None, Thread, Dynamic, Virtual, Exported, SharedClass, ObjectResult, Arm64}) {
    SCOPED_TRACE(change);
    CompilerFixture<> fx;
    fx.Parse(std::string(kClasses) + source);
    FuncRecord* f = Named(fx.c, "f");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->onlyReadsParams, 1);
    switch (change) {
      case None: break;
      case Thread: f->thread = 1; break;
      case Dynamic: f->dynamic = 1; break;
      case Virtual: f->virtualKind = 1; break;
      case Exported: f->exported = 1; break;
      case SharedClass: f->params->classRecord->modifier = 4; break;
      case ObjectResult: f->returnType = TypeCode::Object; break;
      case Arm64: g_CompilerState.TargetArm64 = 1; break;
    }
    // A dynamic function gets no stub and gives nothing back either way.
    const bool takes = change != None && change != Dynamic;
    EXPECT_EQ(ByValStubTakesReferences(fx.c, f), takes);
    g_CompilerState.TargetArm64 = arm;
    fx.c->firstNode = fx.c->lastNode = nullptr;
  }
  EXPECT_TRUE(kX64Target.readersBorrowObjects);
  EXPECT_FALSE(kArm64Target.readersBorrowObjects);
}

}  // namespace
}  // namespace zav::codegen_test
