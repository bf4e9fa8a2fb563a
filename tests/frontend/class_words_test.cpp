// The word handler's class and context steps, the dot and the operator
// keyword, through the real parser: class declarations by name and their
// duplicate rule, base lists, attributes, labels, class names as types and
// qualifiers, scoped names, member selection, the operand of new and the
// context-driven words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/front_context.h"
#include "tests/frontend/class_test_util.h"
#include "tests/frontend/decl_test_util.h"
#include "tests/frontend/frontend_test_util.h"
#include "tests/frontend/heap_count.h"
#include "tests/frontend/parse_dump.h"

namespace zav::frontend_test {
namespace {

using Messages = std::vector<std::string>;

// A typedef keyword for the tests: it opens the typedef's context as the
// typedef reader does, so that the class steps inside it can be read.
int64_t TestTypedef(TSyntax* record, IrpNode*) {
  PushContext(record, PardexOf(record)->ctxTypedef, 0);
  return ScanDone;
}

// ---- Class declarations by name -----------------------------------------------------

// A second declaration of a class is refused with the first one's source
// name; the new record stays. Shared classes, mdl_reinclude and, in native
// code, built-in classes are exempt.
TEST(ClassDeclarations, TheDuplicateRule) {
  ParseFixture f;
  f.parser->scanner->fileName = "first.zav";
  f.Parse("class A { };");
  f.parser->scanner->fileName = "second.zav";
  f.Parse("class A { int x; };");
  EXPECT_EQ(f.messages,
            Messages{"error: Property or class A with the same name already defined in first.zav"});
  int count = 0;
  for (ClassRecord* c = f.parser->classList; c != nullptr; c = c->nextClass) {
    count += std::string(c->name) == "A" ? 1 : 0;
  }
  EXPECT_EQ(count, 2);
  EXPECT_STREQ(f.parser->classList->sourceName, "second.zav");
  ASSERT_NE(f.parser->classList->membersFirst, nullptr);  // the body went to the new record

  ClassSource shared("shared class S { };\nshared class S { };");
  EXPECT_TRUE(shared.f.messages.empty());
  EXPECT_EQ(shared.Count("S"), 2);

  ClassSource again("");
  again.p()->frontContext->Preprocessor.reincludeMode =
      1;  // after the construction, which starts a compilation
  again.f.Parse("class A { };\nclass A { };");
  again.p()->frontContext->Preprocessor.reincludeMode = 0;
  EXPECT_TRUE(again.f.messages.empty());

  for (uint64_t native : {0, 1}) {
    ParseFixture b;
    b.parser->nativeMode = native;
    AddClass(b.parser, "V_Builtin", 2);
    b.Parse("class V_Builtin { };");
    EXPECT_EQ(b.messages.empty(), native == 1) << native;
  }
}

// A name used as a parameter's type before its class is declared makes a
// forward record, which the declaration completes: one record, a class id
// only then.
TEST(ClassDeclarations, AForwardRecordIsReused) {
  ClassSource s("void f(Fwd a);\nclass Fwd { int x; };");
  EXPECT_TRUE(s.f.messages.empty());
  EXPECT_EQ(s.Count("Fwd"), 1);
  ClassRecord* fwd = s.Class("Fwd");
  EXPECT_EQ(ClassLine(fwd), "Fwd kind=1 id=3 members=(x:1)");
  ASSERT_NE(s.p()->funcList, nullptr);
  ASSERT_NE(s.p()->funcList->params, nullptr);
  EXPECT_EQ(s.p()->funcList->params->classRecord, fwd);
  EXPECT_EQ(s.p()->funcList->params->type, TypeCode::Object);
}

// A type word nothing declared yet, after extern at the top level, is a
// forward class (as a parameter's type is, above); and after a qualifier
// the qualifier's nested class is found before the parser's classes.
TEST(ClassDeclarations, AForwardClassOfAnExternAndANestedClassAfterItsQualifier) {
  const std::string kThread = "  Thr type=32 class=TThread\n";
  const std::string kForwardThread = "  TThread kind=1 id=2 forward\n";
  struct Row {
    const char* source;
    std::string parsed;
  };
  const Row rows[] = {
      {"extern Fwd g;", "tree:\n  stmt @1: decl:18:g\nglobals:\n  g type=10 class=Fwd storage=18\n" + kThread +
                            "externs:\nfunctions:\nclasses:\n  Fwd kind=1 id=0 forward\n" + kForwardThread},
      {"class A { class B { int q; }; };\nint k = sizeof(A::B);",
       "tree:\n  stmt @2: decl:18:k = sizeof( )@1\nglobals:\n  k type=6 storage=18\n" + kThread +
           "externs:\nfunctions:\nclasses:\n  A kind=1 id=3\n" + kForwardThread},
  };
  for (const Row& r : rows) {
    ClassSource s(r.source);
    EXPECT_EQ(DumpParser(s.p()), r.parsed) << r.source;
    EXPECT_TRUE(s.f.messages.empty()) << r.source << ": " << s.f.messages.front();
  }
}

// body declares nothing: the class must exist, and the statement ends
// either way.
TEST(ClassDeclarations, TheBodyDirective) {
  ClassSource known("class Y { };\nbody class Y;");
  EXPECT_EQ(ClassLine(known.Class("Y")), "Y kind=1 id=3 body");
  EXPECT_TRUE(known.f.messages.empty());
  ClassSource unknown("body class X;\nint y;");
  EXPECT_EQ(unknown.f.messages,
            Messages{"error: Property or class X must be define to use the directvie body"});
  EXPECT_EQ(unknown.Class("X"), nullptr);
  EXPECT_EQ(unknown.f.Tree(), "tree:\n  stmt @2: decl:18:y\n");
}

// import class with one name or with First::Name: without an engine
// module that defines it, the class is not found; the statement ends.
TEST(ClassDeclarations, ImportClassNotFound) {
  ClassSource one("import class A;\nint y = 5;");
  EXPECT_EQ(one.f.messages, Messages{"error: import class: A not found in loaded modules"});
  EXPECT_EQ(one.f.Tree(), "tree:\n  stmt @2: decl:18:y = 5\n");
  ClassSource two("import class A::B;\nint y;");
  EXPECT_EQ(two.f.messages, Messages{"error: import class: A::B not found in loaded modules"});
  EXPECT_EQ(two.p()->importName, nullptr);
  EXPECT_EQ(two.p()->importMode, 0u);
  EXPECT_EQ(two.p()->conditionFlag, 0u);
  EXPECT_EQ(two.f.Tree(), "tree:\n  stmt @2: decl:18:y\n");
  EXPECT_EQ(two.p()->importedClasses, nullptr);
}

// A typedef'd struct: its alias after the body must be its tag; a typedef
// of a known class only names it.
TEST(ClassDeclarations, TypedefStructAliases) {
  ParseFixture f;
  f.parser->driverCompile = 1;
  ASSERT_NE(AddIrp(f.parser->scanner, "typedef", &TestTypedef, f.parser->ownerNumber2), nullptr);
  f.Parse("typedef struct P { int x; } P;\ntypedef struct Q { int y; }\n  R;");
  EXPECT_EQ(f.messages, Messages{"error: typedef struct Q { ... } R: an alias name different from "
                                 "the struct name is not supported"});
  ClassRecord* q = f.parser->classList;
  ClassRecord* pRecord = q->nextClass;
  EXPECT_EQ(ClassLine(pRecord), "P kind=6 members=(x:1)");
  EXPECT_EQ(ClassLine(q), "Q kind=6 members=(y:1)");
  EXPECT_EQ(pRecord->bodyState, 2);

  ParseFixture known;
  ASSERT_NE(AddIrp(known.parser->scanner, "typedef", &TestTypedef, known.parser->ownerNumber2),
            nullptr);
  AddClass(known.parser, "P", 6)->bodyState = 2;
  known.Parse("typedef struct P");
  EXPECT_EQ(known.parser->scanner->context, known.parser->ctxTypedef);
  EXPECT_EQ(known.parser->scanner->contextData, 2u);
  known.Parse(";");
  EXPECT_EQ(known.parser->scanner->context, 1u);
  EXPECT_TRUE(known.messages.empty());
}

// Native code: inside a function a struct keyword before the tag of a
// complete outer struct only qualifies the type; a body after it would
// hide the outer type.
TEST(ClassDeclarations, NativeStructTags) {
  ClassSource s("struct S { int a; };\nint f() { struct S v; }", 1);
  EXPECT_TRUE(s.f.messages.empty());
  EXPECT_EQ(s.Count("S"), 1);
  ASSERT_NE(s.p()->funcList, nullptr);
  const VarRecord* v = s.p()->funcList->locals;
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v->name, "v");
  EXPECT_EQ(v->type, TypeCode::Pointer);
  EXPECT_EQ(v->pointee, TypeCode::ClassType);

  // A type inside the body of a function-local struct.
  ParseFixture nested;
  nested.parser->nativeMode = 1;
  ClassRecord* local = AddClass(nested.parser, "L", 6);
  local->bodyState = 1;
  nested.parser->currentClass = local;
  nested.parser->frontContext->DeclWords.localStruct = local;
  nested.Parse("struct T { int c; };");
  nested.parser->frontContext->DeclWords.localStruct = nullptr;
  nested.parser->currentClass = nullptr;
  ASSERT_FALSE(nested.messages.empty());
  EXPECT_EQ(nested.messages[0],
            "error: a type defined inside a function-local struct is not supported natively yet "
            "(T429)");
  ASSERT_NE(local->nested, nullptr);  // the record stays linked
  EXPECT_STREQ(local->nested->name, "T");

  ClassSource hiding("struct S { int a; };\nint f() { struct S { int b; }; }", 1);
  ASSERT_FALSE(hiding.f.messages.empty());
  EXPECT_EQ(hiding.f.messages[0],
            "error: a function-local struct with the tag of an outer type (a redefinition that "
            "hides it) is not supported natively yet (T429)");
}

// Natively a struct defined in a function after its first statement, with
// the tag of a parameter's type named before (a forward class of the
// file), is a type of the function: the forward class stays forward, the
// struct's "}" gives the function's level back, and the function's "}"
// ends the function with that level as its body, no level current after
// it. (Completed instead, the struct's "}" ended the function and its last
// "}" made the function's body current again, to be freed twice.)
TEST(ClassDeclarations, ANativeLocalStructHidesAForwardParameterType) {
  ClassSource s("int pick(S s){ return 1; }\nint main() { a;", 1);
  TPardex* p = s.p();
  FuncRecord* main = p->currentFunction;
  ASSERT_NE(main, nullptr);
  BlockNode* level = p->levelFirst;
  ASSERT_NE(level, nullptr);
  ClassRecord* fwd = s.Class("S");
  ASSERT_NE(fwd, nullptr);
  s.f.Parse(" struct S { int a; };");
  EXPECT_EQ(p->currentFunction, main);
  EXPECT_EQ(p->levelFirst, level);
  EXPECT_EQ(fwd->forward, 1);
  EXPECT_EQ(fwd->membersFirst, nullptr);
  s.f.Parse(" b; }");
  EXPECT_TRUE(s.f.messages.empty()) << s.f.messages[0];
  EXPECT_EQ(p->currentFunction, nullptr);
  EXPECT_EQ(p->levelFirst, nullptr);
  EXPECT_EQ(main->bodyFirst, level);
  EXPECT_EQ(s.Count("S"), 1);  // the local type has a name of its own
}

// ---- Base lists, attributes, labels, constants, shader names -------------------------

TEST(ContextWords, BaseListsAndTheDefaultAccess) {
  struct Row {
    const char* bases;
    const char* line;
    Messages messages;
  };
  const Row rows[] = {
      {"B", "D kind=1 id=3 bases=(B:1)", {"out: Warning: Public access is set as default for D"}},
      {"private A, B", "D kind=1 id=3 bases=(A:3, B:3)",
       {"out: Warning: Public access is set as default for D"}},
      {"public A, protected B", "D kind=1 id=3 bases=(A:1, B:2)", {}},
      {"import A, import B", "D kind=1 id=3 bases=(A:1i, B:1i)",
       {"out: Warning: Public access is set as default for D",
        "out: Warning: Public access is set as default for D"}},
  };
  for (const Row& row : rows) {
    ClassSource s((std::string("class D : ") + row.bases + " { };").c_str());
    EXPECT_EQ(ClassLine(s.Class("D")), row.line) << row.bases;
    EXPECT_EQ(s.f.messages, row.messages) << row.bases;
  }
}

TEST(ContextWords, GotoLabels) {
  ClassSource s("goto L;\nx = 1;");
  EXPECT_EQ(s.f.Tree(), "tree:\n  goto @1: \"L\"\n  stmt @2: 1282:x = 1\n");
  const ExprOperand* label = s.p()->levelFirst->items;
  EXPECT_EQ(label->base.parsedKind, ItemNamed);
  EXPECT_EQ(label->base.count, -1);
  EXPECT_TRUE(s.f.messages.empty());
}

// A constant of a constant file is its number, as if written in its place.
TEST(ContextWords, ConstantsOfConstantFiles) {
  ParseFixture f;
  auto* entry = static_cast<ConstFileEntry*>(AllocSFill(sizeof(ConstFileEntry), 0));
  entry->name = HeapName("LIMIT");
  entry->value = 42;
  entry->kind = 1;
  f.parser->constList = entry;
  f.Parse("x = LIMIT;");
  EXPECT_EQ(f.Tree(), "tree:\n  stmt @1: 1282:x = 42\n");
}

// Native code: the word after "." and its member-access operator is a name
// operand, bound to the member of the variable's class when there is one.
TEST(ContextWords, NativeMemberNames) {
  ClassSource s("struct S { int a; };\nint f() { S s; y = s.a; z = s.b; }", 1);
  EXPECT_TRUE(s.f.messages.empty());
  const BlockNode* body = s.p()->funcList->bodyFirst;
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(DumpTree(body),
            "  stmt @2: kw20 decl:16:s\n  stmt @2: 1282:y = 16:s -> \"a\"\n"
            "  stmt @2: 1282:z = 16:s -> \"b\"\n");
  const ExprOperand* a = body->next->itemsLast;
  const ExprOperand* b = body->next->next->itemsLast;
  ASSERT_NE(a->memberChain, nullptr);
  EXPECT_STREQ(a->memberChain->member->name, "a");
  EXPECT_EQ(b->memberChain, nullptr);
}

// ---- Class names, qualifiers and scoped names -----------------------------------------

// In a class's body its own name comes before a nested class of that name.
TEST(ScopedNames, TheCurrentClassComesFirst) {
  ParseFixture f;
  ClassRecord* outer = AddClass(f.parser, "C");
  ClassRecord* inner = AddClass(f.parser, "C", 1, outer);
  f.parser->currentClass = outer;
  outer->bodyState = 1;
  f.Parse("C member;");
  ASSERT_NE(outer->membersFirst, nullptr);
  EXPECT_EQ(outer->membersFirst->classRecord, outer);
  EXPECT_NE(outer->membersFirst->classRecord, inner);
  f.parser->currentClass = nullptr;
}

// Native code: inside a function a local named like a struct is the local.
TEST(ScopedNames, ANativeLocalWinsOverAStruct) {
  ParseFixture f;
  f.parser->nativeMode = 1;
  AddClass(f.parser, "S", 6)->bodyState = 2;
  FuncRecord* fn = AddFunction(f.parser, "main");
  AddLocal(fn, "S");
  f.parser->currentFunction = fn;
  f.Parse("S = 1;");
  EXPECT_EQ(f.Tree(), "tree:\n  stmt @1: 16:S = 1\n");
  f.parser->currentFunction = nullptr;
}

// Name::~Name and Name::Name name the destructor and the constructor; the
// destructor of another class and a constructor with a type are refused.
TEST(ScopedNames, DestructorsAndConstructors) {
  ClassSource s("class C { };\nC::~C() { }\nC::C() { }");
  EXPECT_TRUE(s.f.messages.empty());
  ClassRecord* c = s.Class("C");
  EXPECT_EQ(ClassLine(c), "C kind=1 id=3 methods=(C, ~C)");
  // The marks of the names; the finished declarations then take them.
  EXPECT_EQ(c->constructorMark, reinterpret_cast<int64_t>(c->methods));
  EXPECT_EQ(c->destructorMark, reinterpret_cast<int64_t>(c->methods->next));

  ClassSource other("class C { };\nclass D { };\nD::~C() { }");
  ASSERT_FALSE(other.f.messages.empty());
  EXPECT_EQ(other.f.messages[0], "error: Incorrect syntax (C)");
  EXPECT_EQ(other.Class("C")->destructorMark, 0);

  ClassSource typed("class A { class B { }; };\nint A::B::B() { }");
  ASSERT_FALSE(typed.f.messages.empty());
  EXPECT_EQ(typed.f.messages[0], "error: Incorrect class definition (B)");
}

// A::B::f with B declared inside A: B is the qualifier before f is read,
// and f becomes B's method.
TEST(ScopedNames, NestedQualifiers) {
  ClassSource s("class A { class B { int q; }; };\nint A::B::f() { }");
  EXPECT_TRUE(s.f.messages.empty());
  ClassRecord* a = s.Class("A");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a->nested, nullptr);
  EXPECT_EQ(ClassLine(a->nested), "B kind=1 id=4 members=(q:1) methods=(f)");
  EXPECT_EQ(a->methods, nullptr);
}

// Inside a method, Base::f(...) is a late-bound call of a qualified
// reference; its call item counts its bracket.
TEST(ScopedNames, QualifiedReferencesInAMethod) {
  ClassSource s("class Base { int f(); };\nclass C : public Base { int g(); };\n"
                "int C::g() { Base::f(1); }");
  EXPECT_TRUE(s.f.messages.empty());
  EXPECT_EQ(s.p()->depth, 0u);
  ClassRecord* c = s.Class("C");
  const BlockNode* body = c->methods->bodyFirst;
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(DumpItems(body->items), "f( 1@1 )@1");
  const ExprOperand* call = body->items;
  EXPECT_EQ(call->operandKind, 23);
  const auto* ref = reinterpret_cast<const QualifiedRef*>(call->origWords[0]);
  ASSERT_EQ(ref, s.p()->qualifiedRefs);
  EXPECT_STREQ(ref->name, "f");
  EXPECT_EQ(ref->qualifier, s.Class("Base"));
  EXPECT_EQ(ref->state, 1);
  EXPECT_EQ(ref->currentClass, nullptr);
}

// Inside a method Outer::Inner v declares v as an object of the nested
// class; a name that is no class nested in the qualifier is refused.
TEST(ScopedNames, AnObjectOfANestedClass) {
  ClassSource s("class Outer { class Inner { int q; }; };\nclass C { int g(); };\n"
                "int C::g() { Outer::Inner v; }");
  EXPECT_TRUE(s.f.messages.empty());
  EXPECT_EQ(s.p()->depth, 0u);
  ClassRecord* c = s.Class("C");
  const VarRecord* v = c->methods->locals;
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v->name, "v");
  EXPECT_EQ(v->type, TypeCode::Object);
  EXPECT_EQ(v->classRecord, s.Class("Outer")->nested);
  EXPECT_EQ(s.p()->qualifiedRefs->resolution, -1);

  ClassSource missing("class Outer { };\nclass C { int g(); };\nint C::g() { Outer::Missing v; }");
  EXPECT_EQ(missing.f.messages, Messages{"error: Class doesn't exist (v)"});
  EXPECT_EQ(missing.p()->depth, 0u);
}

// ---- Class names as types and qualifiers ---------------------------------------------

struct TypeRow {
  const char* source;
  uint64_t native;
  bool afterName;      // ctxAfterName is left pushed
  int64_t pendingType;
};

// At the start of a statement a class name leaves the type open in the
// default form and is the type at once in native code and cpp_mode; a
// struct or namespace name is not a class type.
TEST(ClassTypes, AClassNameAtTheStartOfAStatement) {
  const TypeRow rows[] = {
      {"class P { };\nP", 0, true, 0},
      {"class P { };\nP", 1, false, TypeCode::Object},
      {"cpp_mode 1\nclass P { };\nP", 0, false, TypeCode::Object},
      {"class P { };\nshared P", 0, false, TypeCode::Object},
      {"struct S { };\nS", 0, false, TypeCode::Pointer},  // a struct's declarator record waits
  };
  for (const TypeRow& row : rows) {
    ClassSource s(row.source, row.native);
    EXPECT_EQ(s.p()->scanner->context == s.p()->ctxAfterName, row.afterName) << row.source;
    EXPECT_EQ(s.p()->pendingType, row.pendingType) << row.source;
  }
  ClassSource numbered("class P { };\nshared P q;");
  EXPECT_EQ(numbered.p()->globalVars->numbered, 1);
  EXPECT_EQ(numbered.p()->globalVars->classRecord, numbered.Class("P"));
}

// The word after a class name is an object of that class; "@" after the
// class name marks it.
TEST(ClassTypes, ObjectDeclarations) {
  ClassSource s("class P { };\nP a;\nP @b;\nP c;");
  EXPECT_TRUE(s.f.messages.empty());
  const VarRecord* c = s.p()->globalVars;
  const VarRecord* b = c->next;
  const VarRecord* a = b->next;
  for (const VarRecord* v : {a, b, c}) {
    EXPECT_EQ(v->type, TypeCode::Object) << v->name;
    EXPECT_EQ(v->classRecord, s.Class("P")) << v->name;
  }
  EXPECT_EQ(a->atMark, 0);
  EXPECT_EQ(b->atMark, 1);
  EXPECT_EQ(c->atMark, 0);
}

// A class name after a return type qualifies what the declaration defines;
// in a parameter list it is the parameter's type.
TEST(ClassTypes, QualifiersAndParameterTypes) {
  ClassSource s("class P { int x; };\nint P::f() { }\nint g(P a, P b, P c) { }");
  EXPECT_TRUE(s.f.messages.empty());
  EXPECT_EQ(ClassLine(s.Class("P")), "P kind=1 id=3 members=(x:1) methods=(f)");
  const FuncRecord* g = s.p()->funcList;
  ASSERT_NE(g, nullptr);
  EXPECT_STREQ(g->name, "g");
  ASSERT_NE(g->params, nullptr);
  ASSERT_NE(g->params->next, nullptr);
  EXPECT_EQ(g->params->classRecord, s.Class("P"));
  for (const VarRecord* v = g->params; v != nullptr; v = v->next) {
    EXPECT_EQ(v->classRecord, s.Class("P")) << v->name;
    EXPECT_EQ(v->type, TypeCode::Object) << v->name;
  }
  EXPECT_EQ(DumpFunction(g), "g kind=1 ret=6 params=(a type=10 class=P, b type=10 class=P, c type=10 "
                             "class=P) locals=()");
}

// ---- Member selection ------------------------------------------------------------

// An object or namespace variable: its methods first (a call of a method
// returning cycle makes the statement a loop), then its data members.
TEST(MemberSelection, OfAnObjectOrNamespaceVariable) {
  ParseFixture f;
  f.parser->driverCompile = 1;
  VarRecord* ns = AddGlobal(f.parser, "ns", TypeCode::OwnerVar);
  const char* run[] = {"int", "run", "int", nullptr};
  const char* rows[] = {"cycle", "rows", nullptr};
  ASSERT_NE(DeclareBuiltin(f.parser, ns, run, 50, nullptr), nullptr);
  ASSERT_NE(DeclareBuiltin(f.parser, ns, rows, 51, nullptr), nullptr);
  DeclareExternalVariable(f.parser, ns, "size", TypeCode::Int, 3);
  DeclareExternalVariable(f.parser, ns, "run", TypeCode::Int, 4);
  f.Parse("x = ns.run(1); y = ns.size;");
  EXPECT_EQ(f.Tree(), "tree:\n  stmt @1: 1282:x = run( 1@1 )@1\n  stmt @1: 1282:y = 13:size\n");
  EXPECT_EQ(f.parser->levelFirst->items->listNext->listNext->operandKind, 24);
  EXPECT_TRUE(f.messages.empty());

  TestParser t;
  VarRecord* owner = AddGlobal(t.p, "ns", TypeCode::OwnerVar);
  DeclareBuiltin(t.p, owner, rows, 51, nullptr);
  t.Named(13, owner);
  PushContext(t.s(), t.p->ctxQualifiedMember, 0);
  EXPECT_EQ(detect_request_type(t.s(), nullptr, "rows", 4), ScanDone);
  EXPECT_EQ(t.p->conditionFlag, 18u);
  EXPECT_EQ(t.s()->context, t.p->callContext);
  PushContext(t.s(), t.p->ctxQualifiedMember, 0);
  EXPECT_EQ(detect_request_type(t.s(), nullptr, "nothing", 7), ScanError);
  EXPECT_EQ(t.messages, Messages{"Object/Namespace has not such member (nothing)"});
  EXPECT_EQ(t.s()->context, t.p->callContext);
}

// The word after a dot that follows a variable: a member of its class,
// exactly by name; the messages of a variable without members and of an
// unknown member.
TEST(MemberSelection, OfAnObject) {
  ParseFixture f;  // the default form, outside the compile path
  ClassRecord* q = AddClass(f.parser, "Q");
  VarRecord* count = AddMember(q, "count");
  VarRecord* counter = AddMember(q, "counter");
  FuncRecord* fn = AddFunction(f.parser, "main");
  VarRecord* local = AddLocal(fn, "q", TypeCode::Object);
  local->classRecord = q;
  AddLocal(fn, "n");
  f.parser->currentFunction = fn;
  f.Parse("a = q.count; b = q.counter; c = q.cou; d = n.x; e = 5 . x;");
  EXPECT_EQ(f.Tree(),
            "tree:\n  stmt @1: 1282:a = 16:count\n  stmt @1: 1282:b = 16:counter\n"
            "  stmt @1: 1282:c = 16:q\n  stmt @1: 1282:d = 16:n\n  stmt @1: 1282:e = 5\n");
  EXPECT_EQ(f.messages, (Messages{"error: Variable not found (cou)",
                                  "error: Variable is not namespace (x)",
                                  "error: Variable is not namespace (x)"}));
  EXPECT_NE(count, counter);
  f.parser->currentFunction = nullptr;
}

// Native code: every selection through a class leaves a link on the
// element, the newest first.
TEST(MemberSelection, NativeChainsThroughClasses) {
  TestParser t;
  t.p->nativeMode = 1;
  ClassRecord* inner = AddClass(t.p, "Inner");
  VarRecord* c = AddMember(inner, "c");
  ClassRecord* outer = AddClass(t.p, "Outer");
  VarRecord* b = AddMember(outer, "b", TypeCode::Object);
  b->classRecord = inner;
  VarRecord* a = AddGlobal(t.p, "a", TypeCode::Object);
  a->storage = 0;
  a->classRecord = outer;
  ExprOperand* e = t.Named(13, a);
  PushContext(t.s(), t.p->memberContext, 0);
  EXPECT_EQ(detect_request_type(t.s(), nullptr, "b", 1), ScanDone);
  PushContext(t.s(), t.p->memberContext, 0);
  EXPECT_EQ(detect_request_type(t.s(), nullptr, "c", 1), ScanDone);
  EXPECT_EQ(ItemRecord(e), reinterpret_cast<uint64_t>(c));
  ASSERT_NE(e->memberChain, nullptr);
  EXPECT_EQ(e->memberChain->member, b);
  ASSERT_NE(e->memberChain->next, nullptr);
  EXPECT_EQ(e->memberChain->next->member, a);
  EXPECT_EQ(e->memberChain->next->next, nullptr);
  EXPECT_TRUE(t.messages.empty());
}

// ---- The operand of new ------------------------------------------------------------

TEST(NewOperand, ClassNamesAndVariables) {
  ClassSource known("class Point { int x; int y; };\np = new Point(1, 2);");
  EXPECT_TRUE(known.f.messages.empty());
  const ExprOperand* item = known.p()->levelFirst->items;
  item = item->listNext->listNext;  // p =
  EXPECT_EQ(DumpItem(item), "new/6");
  const ExprOperand* cls = item->listNext;
  EXPECT_EQ(cls->operandKind, TypeCode::Object);
  EXPECT_EQ(cls->origWords[0], reinterpret_cast<uint64_t>(known.Class("Point")));
  const ExprOperand* open = cls->listNext;
  EXPECT_EQ(open->base.parsedKind, ItemOpen);
  EXPECT_EQ(open->base.aux, 1u);
  EXPECT_EQ(DumpItems(open), "( 1@1 ,@1 2@1 )@1");

  ClassSource unknown("p = new Unknown;");
  EXPECT_EQ(unknown.f.Tree(), "tree:\n  stmt @1: 1282:p = new \"Unknown\"\n");
  EXPECT_TRUE(unknown.f.messages.empty());

  ParseFixture vars;
  vars.parser->driverCompile = 1;
  AddGlobal(vars.parser, "g", TypeCode::String)->storage = 0;
  FuncRecord* fn = AddFunction(vars.parser, "main");
  AddLocal(fn, "l", TypeCode::String);
  vars.parser->currentFunction = fn;
  vars.Parse("a = new $g; b = new $l; c = new $x;");
  EXPECT_EQ(vars.Tree(), "tree:\n  stmt @1: 1282:a = new 13:g\n  stmt @1: 1282:b = new 16:l\n"
                         "  stmt @1: 1282:c = new _\n");
  EXPECT_EQ(vars.messages, Messages{"error: Couldn't find variable for 'new' operation (x)"});
  vars.parser->currentFunction = nullptr;
}

// clone's operand is the variable to copy, never a class name.
TEST(NewOperand, CloneTakesAVariable) {
  ClassSource s("string y;\nx = clone y;");
  EXPECT_EQ(s.f.Tree(), "tree:\n  stmt @1: decl:18:y\n  stmt @2: 1282:x = clone 18:y\n");
}

// ---- Context-driven words ------------------------------------------------------------

// A struct or namespace name and then a name without "*": an object
// creation element before the variable, sub-code 20 for a struct, 1000
// otherwise.
TEST(ContextDrivenWords, StructTypedDeclarators) {
  ClassSource s("struct S { int a; };\nnamespace M { int b; }\nS x;\nM y;");
  EXPECT_EQ(s.f.Tree(), "tree:\n  stmt @3: kw20 decl:18:x\n  stmt @4: kw1000 decl:18:y\n");
  const VarRecord* y = s.p()->globalVars;
  const VarRecord* x = y->next;
  EXPECT_STREQ(x->name, "x");
  EXPECT_EQ(x->classRecord, s.Class("S"));
  EXPECT_EQ(y->classRecord, s.Class("M"));
  EXPECT_EQ(s.p()->pendingClassVar, nullptr);
  EXPECT_TRUE(s.f.messages.empty());
}

// The name after function (or void as a function's word) names the
// function being declared.
TEST(ContextDrivenWords, AFunctionNameAfterFunction) {
  ClassSource s("function f(int a) { }");
  EXPECT_TRUE(s.f.messages.empty());
  ASSERT_NE(s.p()->funcList, nullptr);
  EXPECT_EQ(DumpFunction(s.p()->funcList), "f kind=1 ret=8 params=(a type=6) locals=()");
}

// A word right after an access label of a class body (public k) and a name
// after ClassName[] are taken by the context-driven step's own branches: the
// label's context goes, and the name is an array of objects. Taken as a
// plain operand they are refused.
TEST(ContextDrivenWords, AWordAfterAnAccessLabelOrAClassArray) {
  const std::string kThread = "  Thr type=32 class=TThread\n";
  const std::string kNoFunctions = "externs:\nfunctions:\nclasses:\n";
  const std::string kForward = "  TThread kind=1 id=2 forward\n";
  struct Row {
    const char* source;
    std::string parsed;
  };
  const Row rows[] = {
      {"class C { public x; };", "tree:\nglobals:\n" + kThread + kNoFunctions + "  C kind=1 id=3\n" + kForward},
      {"class C { int k; public k = 3; };",
       "tree:\nglobals:\n" + kThread + kNoFunctions + "  C kind=1 id=3 members=(k type=6)\n" + kForward},
      {"class P { int a; };\nP[] list;",
       "tree:\n  stmt @2: decl:18:list\nglobals:\n  list type=8 class=P storage=18 dims=-1\n" + kThread +
           kNoFunctions + "  P kind=1 id=3 members=(a type=6)\n" + kForward},
      {"class P { int a; };\nvoid f() { P[] list; }",
       "tree:\nglobals:\n" + kThread +
           "externs:\nfunctions:\n  f kind=1 ret=257 params=() locals=(list type=8 class=P storage=16 dims=-1) "
           "body=1\nclasses:\n  P kind=1 id=3 members=(a type=6)\n" + kForward},
  };
  for (const Row& r : rows) {
    ClassSource s(r.source);
    EXPECT_EQ(DumpParser(s.p()), r.parsed) << r.source;
    EXPECT_TRUE(s.f.messages.empty()) << r.source << ": " << s.f.messages.front();
  }
}

// A second word directly after a single operand, and a word inside the
// arguments of a compile-time built-in.
TEST(ContextDrivenWords, ValuesNotFoundAndBuiltinArguments) {
  ClassSource s("int a;\na b;");
  EXPECT_EQ(s.f.messages, Messages{"error: Value is not found: b"});
  ParseFixture f;
  const char* size[] = {"int", "sizeof", "variant", nullptr};
  DeclareBuiltin(f.parser, kCompileTimeOwner, size, 47, nullptr);
  f.Parse("x = sizeof(anything);");
  EXPECT_EQ(f.Tree(), "tree:\n  stmt @1: 1282:x = sizeof( \"anything\"@1 )@1\n");
  EXPECT_TRUE(f.messages.empty());
  // In native code a class name there is its text too.
  ParseFixture n;
  n.parser->nativeMode = 1;
  DeclareBuiltin(n.parser, kCompileTimeOwner, size, 47, nullptr);
  AddClass(n.parser, "Point");
  n.Parse("x = sizeof(Point);");
  EXPECT_EQ(n.Tree(), "tree:\n  stmt @1: 1282:x = sizeof( \"Point\"@1 )@1\n");
}

// ---- The dot ------------------------------------------------------------------------

struct DotRow {
  const char* source;
  uint64_t native;
  uint64_t driver;
  const char* tree;
};

TEST(MemberAccess, WhatADotIs) {
  const DotRow rows[] = {
      // A vector: component access.
      {"int f() { vector v; x = v.x; }", 0, 1, "  stmt @1: decl:16:v\n  stmt @1: 1282:x = 16:v . 1282:x\n"},
      // An object: member access in both forms when compiling.
      {"class P { int x; };\nint f() { P p; y = p.x; }", 1, 1,
       "  stmt @2: decl:16:p\n  stmt @2: 1282:y = 16:p -> \"x\"\n"},
      {"class P { int x; };\nint f() { P p; y = p.x; }", 0, 1,
       "  stmt @2: decl:16:p\n  stmt @2: 1282:y = 16:p -> \"x\"\n"},
      // After a closing bracket: member access in native code only.
      {"int f() { y = (z).w; }", 1, 1, "  stmt @1: 1282:y = ( 1282:z@1 )@1 -> \"w\"\n"},
      {"int f() { y = (z).w; }", 0, 1, "  stmt @1: 1282:y = ( 1282:z@1 )@1 + 1282:w\n"},
      // A variant in the default form: member access before a name and
      // "(" and before a name no variable has; the joining dot before a
      // variable or a string.
      {"int f() { variant v; y = v.run(1); }", 0, 1,
       "  stmt @1: decl:16:v\n  stmt @1: 1282:y = 16:v -> run( 1@1 )@1\n"},
      {"int f() { variant v; y = v.count; }", 0, 1,
       "  stmt @1: decl:16:v\n  stmt @1: 1282:y = 16:v -> \"count\"\n"},
      {"int f() { variant v; string s; y = v.s; }", 0, 1,
       "  stmt @1: decl:16:v\n  stmt @1: decl:16:s\n  stmt @1: 1282:y = 16:v + 16:s\n"},
      {"int f() { variant v; y = v.\"t\"; }", 0, 1, "  stmt @1: decl:16:v\n  stmt @1: 1282:y = 16:v + \"t\"\n"},
  };
  for (const DotRow& row : rows) {
    ClassSource s(row.source, row.native, row.driver);
    const FuncRecord* f = s.p()->funcList;
    ASSERT_NE(f, nullptr) << row.source;
    EXPECT_EQ(DumpTree(f->bodyFirst), row.tree) << row.source << " native " << row.native;
    EXPECT_TRUE(s.f.messages.empty()) << row.source;
  }
}

// A "+" written as a dot carries the mark ".."; a "+" does not.
TEST(MemberAccess, TheDotMarkedPlus) {
  ClassSource s("a = \"s\" . \"t\";\nb = \"s\" + \"t\";");
  EXPECT_EQ(s.f.Tree(), "tree:\n  stmt @1: 1282:a = \"s\" + \"t\"\n  stmt @2: 1282:b = \"s\" + \"t\"\n");
  const ExprOperand* dot = s.p()->levelFirst->itemsLast->listPrev;
  const ExprOperand* plus = s.p()->levelLast->itemsLast->listPrev;
  EXPECT_EQ(dot->base.aux, 0x2e2eu);
  EXPECT_EQ(plus->base.aux, 0u);
  ClassSource bad("x = (.);");
  ASSERT_FALSE(bad.f.messages.empty());
  EXPECT_EQ(bad.f.messages[0], "error: Unexpected '.'");
}

// "..." ends a parameter list with a variable argument list.
TEST(MemberAccess, VariableArgumentLists) {
  ClassSource s("int f(int a, ...);\nint g(...);");
  EXPECT_TRUE(s.f.messages.empty());
  const FuncRecord* g = s.p()->funcList;
  const FuncRecord* f = g->next;
  for (const FuncRecord* fn : {f, g}) {
    EXPECT_EQ(fn->variadicKind, 1) << fn->name;
    EXPECT_EQ(fn->variadicVariants, 1) << fn->name;
  }
  EXPECT_EQ(DumpFunction(f), "f kind=1 ret=6 params=(a type=6) locals=()");
}

// ---- The operator keyword ------------------------------------------------------------

TEST(OperatorKeyword, OperatorNames) {
  ClassSource s("class Vec { int x; };\nint Vec::operator  +(Vec a) { }\nint Vec::operator-(Vec a);");
  EXPECT_TRUE(s.f.messages.empty());
  EXPECT_EQ(ClassLine(s.Class("Vec")), "Vec kind=1 id=3 members=(x:1) methods=(operator-, operator+)");
  // Two characters: the name takes the first, the assignment handler the
  // second.
  ClassSource twice("class Vec { };\nint Vec::operator==(Vec a) { }");
  EXPECT_EQ(ClassLine(twice.Class("Vec")), "Vec kind=1 id=3 methods=(operator=)");
  // Without Class:: the word is refused; elsewhere every special symbol is
  // the symbol's own.
  ClassSource bare("class Vec { int operator+(Vec a); };");
  ASSERT_FALSE(bare.f.messages.empty());
  EXPECT_EQ(bare.f.messages[0], "error: Unexpected 'operator'");
  TestParser t;
  EXPECT_EQ(OnOperatorSymbol(t.s(), nullptr, "+", 1), ScanPass);
}

// ---- Release ---------------------------------------------------------------------

// Base entries, attributes of classes and members, pending attributes,
// cast records, member links and a query's parameter node all go with the
// parser.
TEST(ClassRelease, WhatTheClassWordsMakeGoesWithTheParser) {
  {
    // The process's this-object variable, what the first warning printed
    // makes for the output, and the tables of the set that holds the
    // locals' records (its first local makes them) exist before the count.
    ClassSource warm("class W : V { int f(); };\nint W::f() { int k; y = this_obj; }");
  }
  const HeapUse before = MeasureHeap();
  {
    ClassSource s(
        "class B { int g(); };\nclass attrib(a, b) D : public B, E { int attrib(c, \"t\") x; int f(); };\n"
        "int D::f() { y = this->x; B::g(1); z = this_obj; }\nstruct S { int a; };\nS s;\n"
        "p = new Q;\nclass attrib(p, q)");
    EXPECT_NE(s.p()->pendingAttribs, nullptr);
    // A copy of a member (as the class layout makes for inherited members)
    // shares the member's attribute list.
    ClassRecord* d = s.Class("D");
    ASSERT_NE(d, nullptr);
    ASSERT_NE(d->membersFirst->attributes, nullptr);
    AddMember(d, "copy")->attributes = d->membersFirst->attributes;
    ClassSource n("struct S { int a; };\nint f() { S s; y = s.a; }", 1);
    TestParser t;
    ClassRecord* point = AddClass(t.p, "Point");
    PushContext(t.s(), t.p->callContext, 0);
    char word[] = "Point";
    EXPECT_EQ(detect_request_type(t.s(), nullptr, word, 5), ScanDone);
    EXPECT_EQ(t.p->ItemLast()->operandKind, 29);
    EXPECT_NE(point, nullptr);
    t.p->queryParams = static_cast<BlockNode*>(AllocSFill(sizeof(BlockNode), 0));
    t.p->queryParams->items = static_cast<ExprOperand*>(AllocSFill(sizeof(ExprOperand), 0));
  }
  EXPECT_EQ(MeasureHeap(), before);
}

}  // namespace
}  // namespace zav::frontend_test
