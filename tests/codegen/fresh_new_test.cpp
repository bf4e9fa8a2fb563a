// Which classes a new makes without running code of their own, so that
// the move of the new object into an empty variable needs no call.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "codegen/classes/class_layout.h"
#include "codegen/expressions/keyword_operators.h"
#include "codegen/target.h"
#include "compiler_fixture.h"

namespace zav::codegen_test {
namespace {

ClassRecord* NamedClass(TYantCompiler* c, const char* name) {
  for (ClassRecord* k = c->classList; IsRecord(k); k = k->nextClass) {
    if (k->name != nullptr && std::strcmp(k->name, name) == 0) return k;
  }
  return nullptr;
}

struct Row {
  const char* source;  // the class looked at is T
  bool withoutCode;
};

// A constructor of the class or of any base, a member the creation makes
// (@), a shared, native or forward class and a struct each keep the call.
TEST(FreshNew, WhichClassesANewMakesWithoutCode) {
  const Row rows[] = {
      {"class T { int v; T left; }\n", true},
      {"class T { int v; }\nT::~T() { print v; }\n", true},
      {"class T { int v; int m() { return v; } }\n", true},
      {"class B { int b; }\nclass T : public B { int v; }\n", true},
      {"class A { int a; }\nclass B : public A { int b; }\nclass T : public B { int v; }\n", true},
      {"class T { int v; }\nT::T() { v = 1; }\n", false},
      {"class B { int b; }\nB::B() { b = 1; }\nclass T : public B { int v; }\n", false},
      {"class A { int a; }\nA::A() { a = 1; }\nclass B : public A { int b; }\nclass T : public B { int v; }\n",
       false},
      {"class In { int k; }\nclass T { int v; In @m; }\n", false},
      {"class In { int k; }\nclass B { In @m; }\nclass T : public B { int v; }\n", false},
      {"shared class T { int v; }\n", false},
      {"struct T { int v; }\n", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.source);
    CompilerFixture<> fx;
    fx.Parse(row.source);
    LayoutClassParents(fx.c, fx.c->classList, 0);  // the bases resolved, as before any body is compiled
    ClassRecord* t = NamedClass(fx.c, "T");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(NewMakesObjectWithoutCode(t), row.withoutCode);
    fx.c->firstNode = fx.c->lastNode = nullptr;
  }
}

// The marks a class takes while it is not known whole, or is not a
// script class of this module, each keep the call.
TEST(FreshNew, AClassNotKnownWholeKeepsTheCall) {
  enum Change { None, Forward, Native, Header, BodyOpen, Binary, ImportedBase };
  for (const Change change : {None, Forward, Native, Header, BodyOpen, Binary, ImportedBase}) {
    SCOPED_TRACE(change);
    CompilerFixture<> fx;
    fx.Parse("class B { int b; }\nclass T : public B { int v; }\n");
    LayoutClassParents(fx.c, fx.c->classList, 0);
    ClassRecord* t = NamedClass(fx.c, "T");
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(IsRecord(t->basesFirst));
    switch (change) {
      case None: break;
      case Forward: t->forward = 1; break;
      case Native: t->native = 1; break;
      case Header: t->modifier = 1; break;
      case BodyOpen: t->bodyState = 1; break;
      case Binary: t->basesFirst->classRecord->kind = 2; break;
      case ImportedBase: t->basesFirst->imported = 1; break;
    }
    EXPECT_EQ(NewMakesObjectWithoutCode(t), change == None);
    fx.c->firstNode = fx.c->lastNode = nullptr;
  }
}

// The in-line move is x86-64's: ARM64 keeps the move's call.
TEST(FreshNew, OnlyX64MovesANewObjectInLine) {
  EXPECT_TRUE(kX64Target.newObjectsMoveInLine);
  EXPECT_FALSE(kArm64Target.newObjectsMoveInLine);
}

}  // namespace
}  // namespace zav::codegen_test
