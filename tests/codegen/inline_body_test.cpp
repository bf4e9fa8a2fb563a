// Calls of a function whose body is one int operation: which bodies the
// front end notes so (bodyOperation), and which call sites take the
// operation in their place instead of the call.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "codegen/compile_context.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/target.h"
#include "compiler_fixture.h"
#include "frontend/records/body_reads.h"
#include "memory/memory.h"

namespace zav::codegen_test {
namespace {

FuncRecord* Named(TYantCompiler* c, const char* name) {
  for (FuncRecord* f = c->funcList; IsRecord(f); f = f->next) {
    if (f->name != nullptr && std::strcmp(f->name, name) == 0 && f->bodyFirst != nullptr) return f;
  }
  return nullptr;
}

struct BodyRow {
  const char* source;  // the function looked at is f
  bool noted;
  uint8_t form[4];     // when noted: operator, left, right, parameter count
  int32_t constant;
};

// The one body noted is a return of one non-faulting operation of two
// operands (a parameter or an int constant within 32 bits, not both
// constants, no parameter twice) in a function of int parameters and an
// int result; every other body, and each thing around it, is refused.
TEST(InlineBody, WhichBodiesAreNotedAsOneOperation) {
  const BodyRow rows[] = {
      {"int f(int a, int b) { return a + b; }\n", true, {ExprOp::Plus, 1, 2, 2}, 0},
      {"int f(int a, int b) { return b - a; }\n", true, {ExprOp::Minus, 2, 1, 2}, 0},
      {"int f(int a) { return a * 7; }\n", true, {ExprOp::Mul, 1, kBodyConstant, 1}, 7},
      {"int f(int a) { return 255 & a; }\n", true, {ExprOp::And, kBodyConstant, 1, 1}, 255},
      {"int f(int a, int b, int c) { return c | b; }\n", true, {ExprOp::Bior, 3, 2, 3}, 0},
      {"int f(int a, int b) { return a ^ b; }\n", true, {ExprOp::Beor, 1, 2, 2}, 0},
      {"int f(int a, int n) { return a << n; }\n", true, {ExprOp::LShift, 1, 2, 2}, 0},
      {"int f(int a, int n) { return a >> n; }\n", true, {ExprOp::RShift, 1, 2, 2}, 0},
      {"int f(int a) { return a + 2147483647; }\n", true, {ExprOp::Plus, 1, kBodyConstant, 1}, 2147483647},
      // Refused: operators that fault or give another type, more than one
      // operation, brackets, two constants, a parameter read twice, a
      // constant beyond 32 bits, other types, a local, two statements,
      // dynamic and exported functions.
      {"int f(int a, int b) { return a / b; }\n", false, {}, 0},
      {"int f(int a, int b) { return a % b; }\n", false, {}, 0},
      {"int f(int a, int b) { return a < b; }\n", false, {}, 0},
      {"int f(int a, int b) { return a && b; }\n", false, {}, 0},
      {"int f(int a, int b) { return a + b + 1; }\n", false, {}, 0},
      {"int f(int a, int b) { return (a + b); }\n", false, {}, 0},
      {"int f(int a) { return -a; }\n", false, {}, 0},
      {"int f(int a) { return a; }\n", false, {}, 0},
      {"int f(int a) { return 1 + 2; }\n", false, {}, 0},
      {"int f(int a) { return a + a; }\n", false, {}, 0},
      {"int f(int a) { return a + 4294967296; }\n", false, {}, 0},
      {"int f(int a) { return a + 1.5; }\n", false, {}, 0},
      {"double f(double a, double b) { return a + b; }\n", false, {}, 0},
      {"int64 f(int64 a, int64 b) { return a + b; }\n", false, {}, 0},
      {"int f(int a, int64 b) { return a + b; }\n", false, {}, 0},
      {"double f(int a, int b) { return a + b; }\n", false, {}, 0},
      {"int f(int a, double b) { return a + a; }\n", false, {}, 0},
      {"int f(int a, int b) { int t; return a + b; }\n", false, {}, 0},
      {"int f(int a, int b) { a = 1; return a + b; }\n", false, {}, 0},
      {"int f(int a, int b) { if (a > 0) return a + b; return b; }\n", false, {}, 0},
      {"int gi;\nint f(int a) { return a + gi; }\n", false, {}, 0},
      {"int f(int a, int b) { return a + f(a, b); }\n", false, {}, 0},
      {"dynamic int f(int a, int b) { return a + b; }\n", false, {}, 0},
      {"export int f(int a, int b) { return a + b; }\n", false, {}, 0},
  };
  for (const BodyRow& row : rows) {
    SCOPED_TRACE(row.source);
    CompilerFixture<> fx;
    fx.Parse(row.source);
    FuncRecord* f = Named(fx.c, "f");
    ASSERT_NE(f, nullptr);
    if (row.noted) {
      EXPECT_EQ(f->bodyOperation[0], row.form[0]);
      EXPECT_EQ(f->bodyOperation[1], row.form[1]);
      EXPECT_EQ(f->bodyOperation[2], row.form[2]);
      EXPECT_EQ(f->bodyOperation[3], row.form[3]);
      int32_t constant = 0;
      std::memcpy(&constant, f->bodyConstant, 4);
      EXPECT_EQ(constant, row.constant);
    } else {
      for (int i = 0; i < 4; ++i) EXPECT_EQ(f->bodyOperation[i], 0) << i;
    }
    fx.c->firstNode = fx.c->lastNode = nullptr;
  }
}

// Whether g, which makes the call, compiled one: a caller of int
// parameters and locals whose body compiled no call may take its frame
// on the machine stack (FuncWord::LeafFrame), so the word tells a call
// taken in line from a call made.
bool CallerMadeNoCall(const std::string& source, const std::function<void(TYantCompiler*)>& change) {
  const int64_t quiet = EngineQuietFlag;
  EngineQuietFlag = 1;
  bool leaf = false;
  {
    CompilerFixture<> fx;
    fx.Parse(source);
    if (change) change(fx.c);
    uint64_t size = 0;
    uint8_t* image = fx.c->Compile(&size, nullptr);
    fx.c->firstNode = fx.c->lastNode = nullptr;
    EXPECT_NE(image, nullptr);
    if (image != nullptr) (void)PgMemoryFree(image);
    EXPECT_TRUE(fx.log.texts.empty()) << (fx.log.texts.empty() ? "" : fx.log.texts.front());
    FuncRecord* g = Named(fx.c, "g");
    EXPECT_NE(g, nullptr);
    leaf = g != nullptr && FuncWordOf(g, FuncWord::LeafFrame) == 1;
  }
  EngineQuietFlag = quiet;
  return leaf;
}

struct SiteRow {
  const char* name;
  const char* callee;  // the function f
  const char* call;    // g's value, of its int parameters x, y and int local s
  std::function<void(TYantCompiler*)> change;
  bool taken;
};

// The call sites that take the operation: arguments that are int locals,
// parameters, constants and what +, -, *, &, |, ^, shifts and grouping
// make of them; every other argument, and every condition of the callee
// and of the compilation, keeps the call.
TEST(InlineBody, WhichCallSitesTakeTheOperation) {
  const char* add = "int f(int a, int b) { return a + b; }\n";
  const auto set = [](const char* name, std::function<void(FuncRecord*)> step) {
    return [name, step](TYantCompiler* c) {
      for (FuncRecord* f = c->funcList; IsRecord(f); f = f->next) {
        if (f->name != nullptr && std::strcmp(f->name, name) == 0) step(f);
      }
    };
  };
  const SiteRow rows[] = {
      {"locals", add, "f(x, s)", nullptr, true},
      {"shifted and masked", add, "f(x << 2, (y & 3) | 1)", nullptr, true},
      {"negated", add, "f(-x, ~y)", nullptr, true},
      {"a constant", add, "f(x, 7)", nullptr, true},
      {"a constant of the body", "int f(int a) { return a * 3; }\n", "f(y)", nullptr, true},
      {"in an expression", add, "f(x, y) * 2 + f(s, 1)", nullptr, true},
      {"nested", add, "f(f(x, y), s)", nullptr, false},
      {"two constants", add, "f(3, 4)", nullptr, false},
      {"a constant and the body's", "int f(int a) { return a * 3; }\n", "f(5)", nullptr, false},
      {"an increment", add, "f(x++, y)", nullptr, false},
      {"an assignment", add, "f(x = 2, y)", nullptr, false},
      {"a division", add, "f(x / 2, y)", nullptr, false},
      {"a comparison", add, "f(x < 2, y)", nullptr, false},
      {"a call", "int h(int a) { int t; t = a; return t; }\nint f(int a, int b) { return a + b; }\n", "f(h(x), y)",
       nullptr, false},
      {"a global", "int gi;\nint f(int a, int b) { return a + b; }\n", "f(x, gi)", nullptr, false},
      {"a double", add, "f(x, 2.5)", nullptr, false},
      {"an overload", "int f(int a, int b) { return a + b; }\nint f(int a) { return a; }\n", "f(x, y)", nullptr,
       false},
      {"a body of two operations", "int f(int a, int b) { return a + b + 1; }\n", "f(x, y)", nullptr, false},
      {"traced", add, "f(x, y)", [](TYantCompiler* c) { c->TraceOn = 1; }, false},
      {"profiled", add, "f(x, y)", [](TYantCompiler* c) { c->ProfileOn = 1; }, false},
      {"a thread body", add, "f(x, y)", set("f", [](FuncRecord* f) { f->thread = 1; }), false},
      {"dynamic", add, "f(x, y)", set("f", [](FuncRecord* f) { f->dynamic = 1; }), false},
      {"exported", add, "f(x, y)", set("f", [](FuncRecord* f) { f->exported = 1; }), false},
      {"variadic", add, "f(x, y)", set("f", [](FuncRecord* f) { f->variadicKind = 1; }), false},
      {"virtual", add, "f(x, y)", set("f", [](FuncRecord* f) { f->virtualKind = 1; }), false},
      {"imported", add, "f(x, y)", set("f", [](FuncRecord* f) { FuncWordRef(f, FuncWord::Imported) = 1; }), false},
      {"own frame", add, "f(x, y)", set("f", [](FuncRecord* f) { FrameWordRef(f, FrameWord::OwnFrame) = 1; }), false},
      {"no form", add, "f(x, y)", set("f", [](FuncRecord* f) { f->bodyOperation[0] = 0; }), false},
  };
  for (const SiteRow& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string source = std::string(row.callee) + "int g(int x, int y)\n{\n   int s;\n   s = 5;\n   return " +
                               row.call + ";\n}\n";
    EXPECT_EQ(CallerMadeNoCall(source, row.change), row.taken);
  }
}

// The x86-64 target takes the operation; ARM64 keeps its calls.
TEST(InlineBody, OnlyTheX64TargetTakesTheOperation) {
  EXPECT_TRUE(kX64Target.inlineSmallBodies);
  EXPECT_FALSE(kArm64Target.inlineSmallBodies);
  EXPECT_TRUE(kX64Target.inlineVirtualBodies);
  EXPECT_FALSE(kArm64Target.inlineVirtualBodies);
}

// ---- Virtual methods ----

FuncRecord* Method(TYantCompiler* c, const char* cls, const char* name) {
  for (ClassRecord* k = c->classList; IsRecord(k); k = k->nextClass) {
    if (k->name == nullptr || std::strcmp(k->name, cls) != 0) continue;
    for (FuncRecord* m = k->methods; IsRecord(m); m = m->next) {
      if (m->name != nullptr && std::strcmp(m->name, name) == 0 && m->bodyFirst != nullptr) return m;
    }
  }
  return nullptr;
}

// A virtual method's body is noted as one operation as a plain function's
// is, one parameter read twice too; a method that is not virtual, or one
// that reads a member, is not.
TEST(InlineBody, WhichMethodBodiesAreNotedAsOneOperation) {
  const BodyRow rows[] = {
      {"class A { virtual int f(int x) { return x * x; } }\n", true, {ExprOp::Mul, 1, 1, 1}, 0},
      {"class A { virtual int f(int x) { return x + x; } }\n", true, {ExprOp::Plus, 1, 1, 1}, 0},
      {"class A { virtual int f(int a, int b) { return b - a; } }\n", true, {ExprOp::Minus, 2, 1, 2}, 0},
      {"class A { virtual int f(int x) { return 1000 - x; } }\n", true, {ExprOp::Minus, kBodyConstant, 1, 1}, 1000},
      {"class A { virtual int f(int x) { return 1 + 2; } }\n", false, {}, 0},
      {"class A { virtual int f(int x) { return x; } }\n", false, {}, 0},
      {"class A { int f(int x) { return x * x; } }\n", false, {}, 0},
      {"class A { int k; virtual int f(int x) { return x + k; } }\n", false, {}, 0},
      {"class A { virtual int f(int x) { int t; return x + 1; } }\n", false, {}, 0},
      {"class A { virtual double f(int x) { return x + 1; } }\n", false, {}, 0},
  };
  for (const BodyRow& row : rows) {
    SCOPED_TRACE(row.source);
    CompilerFixture<> fx;
    fx.Parse(row.source);
    FuncRecord* f = Method(fx.c, "A", "f");
    ASSERT_NE(f, nullptr);
    if (row.noted) {
      EXPECT_EQ(f->bodyOperation[0], row.form[0]);
      EXPECT_EQ(f->bodyOperation[1], row.form[1]);
      EXPECT_EQ(f->bodyOperation[2], row.form[2]);
      EXPECT_EQ(f->bodyOperation[3], row.form[3]);
      int32_t constant = 0;
      std::memcpy(&constant, f->bodyConstant, 4);
      EXPECT_EQ(constant, row.constant);
    } else {
      for (int i = 0; i < 4; ++i) EXPECT_EQ(f->bodyOperation[i], 0) << i;
    }
    fx.c->firstNode = fx.c->lastNode = nullptr;
  }
}

// How many method bodies g's code tests the object's table entry against:
// the compare of the entry with a body's code offset (cmp r11, imm32; je)
// once per body.
int64_t BodiesTested(const std::string& source, const std::function<void(TYantCompiler*)>& change) {
  const int64_t quiet = EngineQuietFlag;
  EngineQuietFlag = 1;
  int64_t tests = -1;
  {
    CompilerFixture<> fx;
    fx.Parse(source);
    if (change) change(fx.c);
    uint64_t size = 0;
    uint8_t* image = fx.c->Compile(&size, nullptr);
    fx.c->firstNode = fx.c->lastNode = nullptr;
    EXPECT_NE(image, nullptr);
    EXPECT_TRUE(fx.log.texts.empty()) << (fx.log.texts.empty() ? "" : fx.log.texts.front());
    if (image != nullptr) {
      static constexpr uint8_t kCompare[] = {0x49, 0x81, 0xFB};
      static constexpr uint8_t kJumpIfEqual[] = {0x0F, 0x84};
      tests = 0;
      for (uint64_t i = 0; i + 9 <= size; ++i) {
        if (std::memcmp(image + i, kCompare, 3) == 0 && std::memcmp(image + i + 7, kJumpIfEqual, 2) == 0) ++tests;
      }
      (void)PgMemoryFree(image);
    }
  }
  EngineQuietFlag = quiet;
  return tests;
}

struct VirtualSiteRow {
  const char* name;
  const char* classes;  // Shape and its derived classes
  const char* call;     // g's value, of its Shape parameter p, int parameters x, y and Shape local o
  std::function<void(TYantCompiler*)> change;
  int64_t bodies;
};

// The virtual calls that test their object's table entry: an object that
// is a local or parameter, int arguments as a plain call's, and a body of
// one operation in the called class or a class derived from it (the
// base's own body too); other objects, other arguments, bodies of other
// forms, classes outside the called one's line and a traced or profiled
// compilation keep the call alone.
TEST(InlineBody, WhichVirtualCallsTestTheirBodies) {
  const char* shapes =
      "class Shape { int k; virtual int area(int x) { return x; } }\n"
      "class Square : public Shape { virtual int area(int x) { return x * x; } }\n"
      "class Twice : public Shape { virtual int area(int x) { return x + x; } }\n";
  const char* deeper =
      "class Shape { int k; virtual int area(int x) { return x - 1; } }\n"
      "class Square : public Shape { virtual int area(int x) { return x * x; } }\n"
      "class Cube : public Square { virtual int area(int x) { return x * 3; } }\n"
      "class Other { virtual int area(int x) { return x * 5; } }\n";
  const char* others =
      "class Shape { int k; virtual int area(int x) { return x; } }\n"
      "class Counted : public Shape { virtual int area(int x) { k = k + 1; return x + k; } }\n"
      "class Square : public Shape { virtual int area(int x) { return x + 1 + 1; } }\n";
  const VirtualSiteRow rows[] = {
      {"a local object", shapes, "o.area(x)", nullptr, 2},
      {"a parameter object", shapes, "p.area(y)", nullptr, 2},
      {"computed arguments", shapes, "o.area((x & 3) + y) + p.area(7)", nullptr, 4},
      {"the called class and those below it", deeper, "o.area(x)", nullptr, 3},
      {"calls of a derived class", deeper, "s.area(x)", nullptr, 2},
      {"no body of one operation", others, "o.area(x)", nullptr, 0},
      {"a member object", shapes, "q.m.area(x)", nullptr, 0},
      {"a call as argument", shapes, "o.area(o.area(x))", nullptr, 2},
      {"a double argument", shapes, "o.area(2.5)", nullptr, 0},
      {"an increment", shapes, "o.area(x++)", nullptr, 0},
      {"traced", shapes, "o.area(x)", [](TYantCompiler* c) { c->TraceOn = 1; }, 0},
      {"profiled", shapes, "o.area(x)", [](TYantCompiler* c) { c->ProfileOn = 1; }, 0},
  };
  for (const VirtualSiteRow& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string source = std::string(row.classes) +
                               "class Holder { Shape m; }\n"
                               "int g(Shape p, int x, int y)\n{\n   Shape o = new Shape;\n"
                               "   Holder q = new Holder;\n   Square s = new Square;\n   return " +
                               row.call + ";\n}\n";
    EXPECT_EQ(BodiesTested(source, row.change), row.bodies);
  }
}

}  // namespace
}  // namespace zav::codegen_test
