// Native class semantics: implicit constructors and their queue, the
// constructor calls of structure members, constructor initializer lists,
// deferred initializers of globals, and the member-shadowing warnings.
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "frontend/classes/class_semantics.h"
#include "frontend/front_context.h"
#include "tests/frontend/class_test_util.h"
#include "tests/frontend/frontend_test_util.h"

namespace zav::frontend_test {
namespace {

// Class semantics (native_only_flag 2) for the length of a scope.
// It is set while no parser lives, in the thread's own context, and a
// parse made for the test (ClassSource, Initializer) takes it from there.
struct ClassSemantics {
  explicit ClassSemantics(uint64_t on) { ThreadOwnFrontEndContext().Decl.cppClassSemantics = on; }
  ~ClassSemantics() { ThreadOwnFrontEndContext().Decl.cppClassSemantics = saved; }
  uint64_t saved = ThreadOwnFrontEndContext().Decl.cppClassSemantics;
};

std::string QueueText(TPardex* p) {
  const PendingCtorQueue& q = p->frontContext->PendingCtorClasses;
  std::string out;
  for (uint64_t i = 0; i < q.count; ++i) {
    out += (out.empty() ? "" : " ") + std::string(q.classes[i]->name);
  }
  return out;
}

// The class's constructor is the method named like it.
bool HasGeneratedConstructor(const ClassRecord* c) {
  if (c == nullptr || !IsRecord(reinterpret_cast<void*>(c->constructorMark))) return false;
  const auto* f = reinterpret_cast<const FuncRecord*>(c->constructorMark);
  return f->name != nullptr && std::string(f->name) == c->name;
}

// ---- Implicit constructors --------------------------------------------------------------

TEST(ImplicitConstructors, QueuedByUseAndGeneratedBaseFirst) {
  struct Row {
    const char* source;
    uint64_t native;
    const char* queued;             // the queue after the parse
    std::vector<const char*> made;  // classes with a generated constructor afterwards
  };
  const Row rows[] = {
      {"class A { virtual void f() { } };\nvoid g() { A a; }\n", 1, "A", {"A"}},
      // The base is queued, and generated, before the derived class.
      {"class A { virtual void f() { } };\nclass B : public A { int x; };\nvoid g() { B b; }\n", 1,
       "A B", {"A", "B"}},
      // A class that needs no constructor and is only declared.
      {"class C { int x; };\nvoid g() { C c; }\n", 1, "", {}},
      // An explicit call queues it all the same.
      {"class C { int x; };\nvoid g() { C c; c.C(); }\n", 1, "C", {"C"}},
      // A class with a constructor of its own.
      {"class E { virtual void f() { } E(); };\nE::E() { }\nvoid g() { E e; }\n", 1, "", {}},
      // The default form queues nothing.
      {"class A { virtual void f() { } };\nvoid g() { A a; }\n", 0, "", {}},
  };
  ClassSemantics on(1);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.source);
    ClassSource c(r.source, r.native);
    EXPECT_EQ(c.f.messages, std::vector<std::string>{});
    EXPECT_EQ(QueueText(c.p()), r.queued);
    DeclareImplicitConstructor(c.p());
    EXPECT_EQ(c.p()->frontContext->PendingCtorClasses.count,
              r.native == 1 ? 0u : c.p()->frontContext->PendingCtorClasses.count);
    EXPECT_EQ(c.f.messages, std::vector<std::string>{});
    for (const char* name : r.made) EXPECT_TRUE(HasGeneratedConstructor(c.Class(name))) << name;
    if (r.made.empty()) {
      for (ClassRecord* k = c.p()->classList; k != nullptr; k = k->nextClass) {
        EXPECT_FALSE(HasGeneratedConstructor(k) && std::string(k->name) != "E") << k->name;
      }
    }
  }
}

// A table of classes made by hand: each needs a constructor (a virtual
// method) and has none.
struct HandClasses {
  explicit HandClasses(int n) {
    for (int i = 0; i < n; ++i) {
      names.push_back("K" + std::to_string(i));
      FuncRecord& f = methods.emplace_back();
      f.virtualKind = 1;
      ClassRecord& c = classes.emplace_back();
      c.kind = 1;
      c.name = names.back().data();
      c.methods = &f;
    }
  }
  std::deque<std::string> names;
  std::deque<FuncRecord> methods;
  std::deque<ClassRecord> classes;
};

TEST(ImplicitConstructors, TheQueueIsBoundedAndSkipsWhatGotAConstructor) {
  ClassSemantics on(1);
  TestParser t;
  t.p->nativeMode = kNativeForm;
  HandClasses k(65);
  for (ClassRecord& c : k.classes) WalkClassMembers(t.p, &c, 0);
  EXPECT_EQ(t.p->frontContext->PendingCtorClasses.count,
            kPendingCtorCapacity);  // the 65th is dropped
  EXPECT_EQ(t.p->frontContext->PendingCtorClasses.classes[63], &k.classes[63]);
  // Walking a queued class again adds nothing.
  WalkClassMembers(t.p, &k.classes[0], 0);
  EXPECT_EQ(t.p->frontContext->PendingCtorClasses.count, kPendingCtorCapacity);

  // Not at file scope: the queue waits.
  t.p->depth = 1;
  DeclareImplicitConstructor(t.p);
  EXPECT_EQ(t.p->frontContext->PendingCtorClasses.count, kPendingCtorCapacity);
  t.p->depth = 0;

  ResetClassSemantics(*t.p->frontContext);
  EXPECT_EQ(t.p->frontContext->PendingCtorClasses.count, 0u);
}

// A queued class whose constructor is declared before the queue is taken
// gets none generated.
TEST(ImplicitConstructors, AClassThatGotAConstructorIsSkipped) {
  ClassSemantics on(1);
  ClassSource c("class A { virtual void f() { } };\nvoid g() { A a; }\n", 1);
  ClassRecord* a = c.Class("A");
  ASSERT_EQ(QueueText(c.p()), "A");
  FuncRecord own{};
  a->constructorMark = reinterpret_cast<int64_t>(&own);
  const FuncRecord* methods = a->methods;
  DeclareImplicitConstructor(c.p());
  EXPECT_EQ(c.p()->frontContext->PendingCtorClasses.count, 0u);
  EXPECT_EQ(a->methods, methods);
  a->constructorMark = 0;
}

TEST(ImplicitConstructors, ANewParserStartsWithAnEmptyQueue) {
  ClassSemantics on(1);
  TestParser t;
  t.p->nativeMode = kNativeForm;
  HandClasses k(3);
  for (ClassRecord& c : k.classes) WalkClassMembers(t.p, &c, 0);
  EXPECT_EQ(t.p->frontContext->PendingCtorClasses.count, 3u);
  TPardex* next = TPardex::Create();
  EXPECT_EQ(next->frontContext->PendingCtorClasses.count, 0u);
  ReleaseParser(next);
}

// The uses that walk a class: new's operand, and the generated
// constructor calls of objects and structure members held by value.
TEST(ImplicitConstructors, UsesWalkTheClassAndCallItsConstructor) {
  struct Row {
    const char* source;
    const char* queued;
    const char* body;  // g's body, dumped
    std::vector<std::string> messages;
  };
  const Row rows[] = {
      {"class A { virtual void f() { } };\nvoid g() { A a; }\n", "A",
       "  stmt @2: decl:16:a\n  stmt @2: 16:a -> A( )@1\n", {}},
      {"class T { virtual void f() { } };\nstruct S { T t; int y; };\nvoid g() { S s; }\n", "T",
       "  stmt @3: kw20 decl:16:s\n  stmt @3: 16:s -> \"t\" -> T( )@1\n", {}},
      {"class A { virtual void f() { } };\nvoid g() { A* p; p = new A(); }\n", "A", nullptr, {}},
      // At file scope the member calls are refused and dropped.
      {"class T { virtual void f() { } };\nstruct S { T t; int y; };\nS s;\n", "T", nullptr,
       {"error: A global struct value with a member that needs a constructor is not supported "
        "yet (make it a class, or a local)"}},
  };
  ClassSemantics on(1);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.source);
    ClassSource c(r.source, 1);
    EXPECT_EQ(QueueText(c.p()), r.queued);
    if (r.body != nullptr) {
      EXPECT_EQ(FunctionBody(c.p(), "g"), r.body);
    }
    EXPECT_EQ(c.f.messages, r.messages);
  }
  // new's operand walks the class only with class semantics.
  ClassSemantics off(0);
  ClassSource plain("class A { virtual void f() { } };\nvoid g() { A* p; p = new A(); }\n", 1);
  EXPECT_EQ(QueueText(plain.p()), "");
}

// ---- Constructor calls of structure members ---------------------------------------------

struct Members {
  ClassRecord* Struct(const char* name) {
    ClassRecord& c = classes.emplace_back();
    c.kind = 6;
    c.name = const_cast<char*>(name);
    return &c;
  }
  VarRecord* Add(ClassRecord* owner, const char* name) {
    VarRecord& v = vars.emplace_back();
    v.name = const_cast<char*>(name);
    v.owner = owner;
    if (owner->membersLast != nullptr) {
      owner->membersLast->next = &v;
    } else {
      owner->membersFirst = &v;
    }
    owner->membersLast = &v;
    return &v;
  }
  VarRecord* Object(ClassRecord* owner, const char* name, ClassRecord* cls) {
    VarRecord* v = Add(owner, name);
    v->type = TypeCode::Object;
    v->classRecord = cls;
    return v;
  }
  VarRecord* Nested(ClassRecord* owner, const char* name, ClassRecord* cls) {
    VarRecord* v = Add(owner, name);
    v->type = TypeCode::Pointer;
    v->pointee = TypeCode::StructType;
    v->classRecord = cls;
    return v;
  }
  std::deque<ClassRecord> classes;
  std::deque<VarRecord> vars;
};

TEST(MemberConstructorCalls, OneCallPerObjectDepthFirst) {
  TestParser t;
  Members m;
  ClassRecord* T = &m.classes.emplace_back();
  T->kind = 1;
  T->name = const_cast<char*>("T");
  FuncRecord ctor{};
  T->constructorMark = reinterpret_cast<int64_t>(&ctor);
  ClassRecord* P = &m.classes.emplace_back();  // needs no constructor
  P->kind = 1;
  P->name = const_cast<char*>("P");
  ClassRecord* S = m.Struct("S");
  ClassRecord* U = m.Struct("U");
  ClassRecord* other = m.Struct("O");
  m.Object(S, "t", T);
  m.Object(S, "p", P);
  m.Object(S, "ptr", T)->level = 1;
  m.Object(S, "arr", T)->dims = 1;
  m.Object(S, "inherited", T)->owner = other;
  m.Nested(S, "u", U);
  m.Object(U, "t2", T);
  char text[4000] = {0};
  AppendMemberCtorCalls(t.p, S, "s", text, sizeof text, 0);
  EXPECT_STREQ(text, "s.t.T();s.u.t2.T();");

  // A call that does not fit is left out; a shorter one after it fits.
  Members n;
  ClassRecord* W = n.Struct("W");
  n.Object(W, "a_rather_long_member_name", T);
  n.Object(W, "b", T);
  char small[20] = {0};
  AppendMemberCtorCalls(t.p, W, "w", small, sizeof small, 0);
  EXPECT_STREQ(small, "w.b.T();");

  // Ten structures deep: depths 0 to 8 get their calls.
  Members deep;
  ClassRecord* level[10];
  for (int i = 0; i < 10; ++i) level[i] = deep.Struct("N");
  for (int i = 0; i < 10; ++i) {
    deep.Object(level[i], "t", T);
    if (i < 9) deep.Nested(level[i], "n", level[i + 1]);
  }
  char chain[4000] = {0};
  AppendMemberCtorCalls(t.p, level[0], "x", chain, sizeof chain, 0);
  std::string expected;
  std::string prefix = "x";
  for (int i = 0; i < 9; ++i) {
    expected += prefix + ".t.T();";
    prefix += ".n";
  }
  EXPECT_EQ(std::string(chain), expected);

  // A prefix and member name of 254 bytes or more stop the descent.
  std::string longPrefix(250, 'q');
  Members stop;
  ClassRecord* V = stop.Struct("V");
  stop.Nested(V, "nest", S);
  char none[4000] = {0};
  AppendMemberCtorCalls(t.p, V, longPrefix.c_str(), none, sizeof none, 0);
  EXPECT_STREQ(none, "");
}

// ---- Constructor initializer lists ------------------------------------------------------

// The text after a constructor header's ")" read by ParseCtorInitializer
// directly: the header D(...) of class D with the direct bases B1 and B2.
struct Initializer {
  Initializer() {
    cls.name = const_cast<char*>("D");
    cls.kind = 1;
    b1.name = const_cast<char*>("B1");
    b2.name = const_cast<char*>("B2");
    b1.next = &b2;
    cls.basesFirst = &b1;
    f.name = const_cast<char*>("D");
    f.ownerClass = &cls;
    t.p->declFunction = &f;
    t.p->nativeMode = kNativeForm;
    // The class semantics the test chose (ClassSemantics, with no parser
    // alive) belong to this parse.
    t.p->frontContext->Decl.cppClassSemantics = ThreadOwnFrontEndContext().Decl.cppClassSemantics;
  }
  ~Initializer() { t.p->declFunction = nullptr; }
  // Scans from the ")" that starts text; the result and where the scan
  // goes on (the index after the position left).
  int64_t Run(const std::string& text, uint64_t* resume) {
    source = text;
    SetScanBuf(t.s(), source.data(), source.size() + 1);
    t.s()->offset = 0;
    const int64_t r = ParseCtorInitializer(t.p, t.s());
    *resume = t.s()->offset + 1;
    return r;
  }
  TestParser t;
  ClassRecord cls{};
  BaseEntry b1{}, b2{};
  FuncRecord f{};
  std::string source;
};

TEST(CtorInitializers, ListsAreCheckedAndSkipped) {
  ClassSemantics on(1);
  struct Row {
    const char* text;
    int64_t result;
    const char* message;  // "" none
    int64_t resumeAt;     // index of the character the scan resumes at; -1 unchanged
  };
  const Row rows[] = {
      {") : B1(), B2() { }", ScanDone, "", 15},
      {")\n\t: B1( ) {", ScanDone, "", 11},
      {") :: x", ScanDone, "", -1},
      {") const", ScanDone, "", -1},
      {") /* c */ : B1() {", ScanDone, "", -1},
      {") : m() { }", ScanError,
       "A constructor initializer that is not a direct base class is not supported (member "
       "initializers: assign in the body)",
       8},
      {") : B1(1) { }", ScanError,
       "A constructor initializer with arguments is not supported (only an empty base "
       "initializer, Base())",
       10},
      {") : B1() ;", ScanError,
       "A constructor initializer list must be followed by the constructor's body", 9},
      {") : B1()", ScanError,
       "A constructor initializer list must be followed by the constructor's body", -1},
      {") : B1(), B1() {", ScanError,
       "A base class is initialized twice in a constructor initializer list", 15},
      {") : B1(), {", ScanError, "Incorrect constructor initializer list", 10},
      {") : B1() B2() {", ScanError, "Incorrect constructor initializer list", 14},
      {") : 9() {", ScanError, "Incorrect constructor initializer list", 8},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    Initializer in;
    uint64_t resume = 0;
    EXPECT_EQ(in.Run(r.text, &resume), r.result);
    EXPECT_EQ(in.t.messages, *r.message != 0 ? std::vector<std::string>{r.message}
                                             : std::vector<std::string>{});
    EXPECT_EQ(static_cast<int64_t>(resume), r.resumeAt >= 0 ? r.resumeAt : 1);
  }
}

TEST(CtorInitializers, OnlyOnAConstructorWithClassSemantics) {
  {
    ClassSemantics off(0);
    Initializer in;
    uint64_t resume = 0;
    EXPECT_EQ(in.Run(") : B1() { }", &resume), ScanError);
    EXPECT_EQ(in.t.messages, std::vector<std::string>{"A constructor initializer list needs C++ "
                                                      "class semantics (native_only_flag 2)"});
  }
  ClassSemantics on(1);
  {
    Initializer in;
    in.t.p->nativeMode = kHighForm;
    uint64_t resume = 0;
    EXPECT_EQ(in.Run(") : B1() { }", &resume), ScanError);
    EXPECT_EQ(in.t.messages.size(), 1u);
  }
  {
    Initializer in;
    in.f.name = const_cast<char*>("Dx");  // a method, not the constructor
    uint64_t resume = 0;
    EXPECT_EQ(in.Run(") : B1() { }", &resume), ScanError);
    EXPECT_EQ(in.t.messages,
              std::vector<std::string>{"An initializer list is allowed on a constructor "
                                       "definition only"});
  }
  {
    Initializer in;
    in.f.ownerClass = nullptr;  // a function of no class
    uint64_t resume = 0;
    EXPECT_EQ(in.Run(") : B1() { }", &resume), ScanError);
    EXPECT_EQ(in.t.messages.size(), 1u);
  }
  // Through the parse of an out-of-class definition.
  ClassSource c("class B1 { int x; };\nclass D : public B1 { D(); };\nD::D() : B1() { }\n", 1);
  EXPECT_EQ(c.f.messages, std::vector<std::string>{});
}

// ---- Deferred initializers --------------------------------------------------------------

struct DeferCase {
  const char* source;  // parsed in native code without its last ";"
  const char* text;    // the deferred text the initializer's "}" left
  uint64_t elements;
};

TEST(DeferredInits, ElementsThatNeedTheRunTimeBecomeAssignments) {
  const DeferCase rows[] = {
      {"int g; int a[3] = {1, g, 3}", "a[1] = g; ", 1},
      {"int g; struct S { int x; int y; }; int f() { return 1; } S s = {f(), 2}", "s.x = f(); ",
       1},
      {"int g; struct S { int x; int y; }; S s = {3, g}", "s.y = g; ", 1},
      // Written as data: the address of a variable, an array, a function,
      // a literal.
      {"int g; int arr[2]; int f() { return 1; } int a[4] = {&g, arr, f, 7}", "", 0},
      // An element over several lines is one line.
      {"int g; int a[2] = {1, g\n+\r\n1}", "a[1] = g +  1; ", 1},
      // A member that is an array takes its element and is never deferred.
      {"int g; struct S { int m[2]; int y; }; S s = {g, g}", "s.y = g; ", 1},
      // Nothing inside a function.
      {"int g; void h() { int a[2] = {g, g}; } int z[1] = {5}", "", 0},
  };
  for (const DeferCase& r : rows) {
    SCOPED_TRACE(r.source);
    ClassSource c(r.source, 1);
    EXPECT_EQ(c.f.messages, std::vector<std::string>{});
    EXPECT_EQ(std::string(c.p()->frontContext->DeferredInits.text != nullptr
                              ? c.p()->frontContext->DeferredInits.text
                              : ""),
              r.text);
    EXPECT_EQ(c.p()->frontContext->DeferredInits.count, r.elements);
    for (uint64_t i = 0; i < c.p()->frontContext->DeferredInits.count; ++i) {
      EXPECT_EQ(IsDeferredInitElement(c.p(), c.p()->frontContext->DeferredInits.elements[i]), 1);
    }
  }
  // The default form defers nothing.
  ClassSource high("int g; int a[3] = {1, g, 3}", 0);
  EXPECT_EQ(high.p()->frontContext->DeferredInits.text, nullptr);
  EXPECT_EQ(high.p()->frontContext->DeferredInits.count, 0u);
}

TEST(DeferredInits, NothingIsDeferredOutsideANativeGlobal) {
  // A member's initializer in a class body belongs to no global's data.
  ClassSource member("int g; class K { int m[2] = {g, g}; };", 1);
  EXPECT_EQ(member.p()->frontContext->DeferredInits.count, 0u);
  // A name longer than 200 bytes.
  const std::string name(201, 'v');
  ClassSource longName(("int g; int " + name + "[2] = {g, g}").c_str(), 1);
  EXPECT_EQ(longName.p()->frontContext->DeferredInits.count, 0u);
}

TEST(DeferredInits, TheStatementEndScansTheAssignments) {
  ClassSource c("int g; struct S { int x; int y; }; int f() { return 1; } S s = {f(), 2};", 1);
  EXPECT_EQ(c.p()->frontContext->DeferredInits.text, nullptr);
  EXPECT_EQ(c.p()->frontContext->DeferredInits.count, 1u);  // the writer still leaves it out
  const std::string tree = c.f.Tree();
  EXPECT_NE(tree.find("stmt @1: 18:s -> \"x\" = f( )@1\n"), std::string::npos) << tree;
}

TEST(DeferredInits, TheListIsBoundedAndBelongsToOneCompilation) {
  TestParser t;
  const char* source = "value";
  BlockNode element{};
  element.textStart = source;
  element.textPos = source + 5;
  // An empty span is not deferred.
  BlockNode empty{};
  empty.textStart = empty.textPos = source;
  EXPECT_EQ(DeferElementInit(t.p, &empty, "a[0]"), nullptr);
  t.p->frontContext->DeferredInits.count = kDeferredElementCapacity - 1;
  EXPECT_EQ(DeferElementInit(t.p, &element, "a[0]"), &element);
  EXPECT_STREQ(t.p->frontContext->DeferredInits.text, "a[0] = value; ");
  EXPECT_EQ(DeferElementInit(t.p, &element, "a[1]"), nullptr);  // the 513th
  EXPECT_STREQ(t.p->frontContext->DeferredInits.text, "a[0] = value; ");
  // A new compilation starts with neither text nor elements.
  TPardex* next = TPardex::Create();
  EXPECT_EQ(next->frontContext->DeferredInits.text, nullptr);
  EXPECT_EQ(next->frontContext->DeferredInits.count, 0u);
  EXPECT_EQ(IsDeferredInitElement(next, &element), 0);
  ReleaseParser(next);
}

// ---- Member-shadowing warnings ------------------------------------------------------------

TEST(ShadowWarnings, EachPairAndLocalOnce) {
  std::vector<std::string> out;
  CapturedStdout capture(&out);
  TestParser t;
  ClassRecord a{};
  a.name = const_cast<char*>("A");
  FuncRecord m1{}, m2{};
  m1.name = const_cast<char*>("m1");
  m1.ownerClass = &a;
  m2.name = const_cast<char*>("m2");
  VarRecord member{};
  EXPECT_EQ(WarnLocalIsMember(t.p, &member, &m1, &a, "count", "s.zav", 7), 1);
  EXPECT_EQ(WarnLocalIsMember(t.p, &member, &m1, &a, "count", "s.zav", 9), 0);
  EXPECT_EQ(WarnLocalIsMember(t.p, &member, &m2, nullptr, "count", nullptr, 3), 1);
  VarRecord local{};
  local.name = const_cast<char*>("n");
  local.sourceLine = 4;
  EXPECT_EQ(WarnLocalShadowsMember(t.p, &local, &m1), 1);
  EXPECT_EQ(WarnLocalShadowsMember(t.p, &local, &m1), 0);
  EXPECT_EQ(WarnLocalShadowsMember(t.p, &local, nullptr), 0);
  VarRecord other{};
  other.name = const_cast<char*>("k");
  EXPECT_EQ(WarnLocalShadowsMember(t.p, &other, &m2), 1);
  EXPECT_EQ(out, (std::vector<std::string>{
                     "Warning: s.zav:7: local count shadows member count of class A: ZAV High "
                     "uses the MEMBER (no local is created; the declaration writes the object). "
                     "Rename the local.",
                     "Warning: ?:3: local count shadows member count of class ?: ZAV High uses "
                     "the MEMBER (no local is created; the declaration writes the object). Rename "
                     "the local.",
                     "[shadow] ?:4 A::m1: local n shadows a class member",
                     "[shadow] ?:0 ?::m2: local k shadows a class member"}));
}

TEST(ShadowWarnings, FullTablesWarnEveryTime) {
  std::vector<std::string> out;
  CapturedStdout capture(&out);
  TestParser t;
  std::deque<VarRecord> locals(kShadowLocalCapacity + 1);
  FuncRecord f{};
  for (VarRecord& v : locals) EXPECT_EQ(WarnLocalShadowsMember(t.p, &v, &f), 1);
  EXPECT_EQ(WarnLocalShadowsMember(t.p, &locals.back(), &f), 1);   // not remembered
  EXPECT_EQ(WarnLocalShadowsMember(t.p, &locals.front(), &f), 0);  // remembered
  std::deque<FuncRecord> functions(kShadowPairWords / 2 + 1);
  VarRecord member{};
  for (FuncRecord& g : functions) {
    EXPECT_EQ(WarnLocalIsMember(t.p, &member, &g, nullptr, "x", nullptr, 1), 1);
  }
  EXPECT_EQ(WarnLocalIsMember(t.p, &member, &functions.back(), nullptr, "x", nullptr, 1), 1);
  EXPECT_EQ(WarnLocalIsMember(t.p, &member, &functions.front(), nullptr, "x", nullptr, 1), 0);
}

// The cut message still ends its line: each is a line of its own.
TEST(ShadowWarnings, ALongNameIsCutToTheBlock) {
  std::vector<std::string> out;
  CapturedStdout capture(&out);
  TestParser t;
  const std::string name(6000, 'n');
  VarRecord member{};
  FuncRecord f{};
  EXPECT_EQ(WarnLocalIsMember(t.p, &member, &f, nullptr, name.c_str(), nullptr, 1), 1);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].size(), static_cast<uint64_t>(kShadowMessageBlock - 2));
  EXPECT_EQ(out[0].rfind("Warning: ?:1: local nnn", 0), 0u);
  VarRecord local{};
  local.name = const_cast<char*>(name.c_str());
  EXPECT_EQ(WarnLocalShadowsMember(t.p, &local, &f), 1);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].size(), static_cast<uint64_t>(kShadowMessageBlock - 2));
}

}  // namespace
}  // namespace zav::frontend_test
