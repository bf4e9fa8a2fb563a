// The braces: the levels "{" opens for statement bodies, function bodies,
// plain blocks and brace initializers, the contexts it pushes for class,
// switch, query and shader bodies, and how "}" closes each and says what
// may follow.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/front_context.h"
#include "tests/frontend/decl_test_util.h"
#include "tests/frontend/frontend_test_util.h"
#include "tests/frontend/heap_count.h"
#include "tests/frontend/parse_dump.h"

namespace zav::frontend_test {
namespace {

TEST(Braces, StatementBodies) {
  const BodyCase rows[] = {
      // The if level its header opened is the body: no second level.
      {0, "if (a) { b; c; } else { d; }",
       "  if @2: ( 1282:a@1 )@1\n    stmt @2: 1282:b\n    stmt @2: 1282:c\n"
       "  else @2\n    stmt @2: 1282:d\n",
       {}},
      // A plain block is a level of kind 0. (A node "{" opens has the line
      // of its brace: no item of its own starts the statement.)
      {0, "{ a; } b;", "  stmt @2\n    stmt @2: 1282:a\n  stmt @2: 1282:b\n", {}},
      // The body of a loop is a level whose node closes the loop with it.
      {0, "for (;;) { a; } b;",
       "  for @2\n    stmt @2\n    stmt @2\n    stmt @2\n    stmt implicit @2\n"
       "      stmt @2: 1282:a\n  stmt @2: 1282:b\n",
       {}},
      {0, "switch (x) { case 1: a; default: b; } c;",
       "  switch @2: ( 1282:x@1 )@1\n    case @2: 1\n      stmt @2: 1282:a\n"
       "    default @2\n      stmt @2: 1282:b\n  stmt @2: 1282:c\n",
       {}},
      {0, "try { a; } catch (e) { b; }",
       "  try @2\n    stmt @2: 1282:a\n  catch @2: ( 1282:e@1 )@1\n    stmt @2: 1282:b\n", {}},
      {0, "do { a; } while (b); c;",
       "  do @2\n    stmt @2: 1282:a\n  dowhile @2: ( 1282:b@1 )\n  stmt @2: 1282:c\n", {}},
      // A brace-less body that holds a braced one ends with its "}": the
      // else, switch and plain levels keep the enclosing body's state.
      {0, "while (c) if (a) x; else { y; } z;",
       "  while @2: ( 1282:c@1 )@1\n    if implicit @2: ( 1282:a@1 )@1\n      stmt @2: 1282:x\n"
       "    else implicit @2\n      stmt @2: 1282:y\n  stmt @2: 1282:z\n",
       {}},
      {0, "if (a) switch (x) { case 1: b; } z;",
       "  if @2: ( 1282:a@1 )@1\n    switch implicit @2: ( 1282:x@1 )@1\n      case @2: 1\n"
       "        stmt @2: 1282:b\n  stmt @2: 1282:z\n",
       {}},
      // A block after an if whose brace-less body has ended is a plain
      // block of its own.
      {0, "if (a) x; { y; } z;",
       "  if @2: ( 1282:a@1 )@1\n    stmt @2: 1282:x\n  stmt @2\n    stmt @2: 1282:y\n"
       "  stmt @2: 1282:z\n",
       {}},
      // A native do body keeps the enclosing body open until its while.
      {1, "if (a) do { b; } while (c); d;",
       "  if @2: ( 1282:a@1 )@1\n    do implicit @2\n      stmt @2: 1282:b\n"
       "    dowhile @2: ( 1282:c@1 )\n  stmt @2: 1282:d\n",
       {}},
  };
  for (const BodyCase& row : rows) ExpectBody(row, "\n");
}

// What "}" tells the statement keywords: else may follow an if, catch a
// try, while (in ctxDoTail) a do.
TEST(Braces, WhatMayFollowAClosedBlock) {
  ParseFixture f;
  TPardex* p = f.parser;
  p->driverCompile = 1;
  f.Parse("void g() { if (a) { b; }");
  EXPECT_EQ(p->elseMayFollow, 1u);
  f.Parse(" try { c; }");
  EXPECT_EQ(p->catchMayFollow, 1u);
  f.Parse(" do { d; }");
  EXPECT_EQ(p->scanner->context, p->ctxDoTail);
  f.Parse(" while (e); }");
  EXPECT_TRUE(f.messages.empty());
}

TEST(Braces, ClosingBracesThatFindNothingToClose) {
  const struct {
    const char* source;
    std::vector<std::string> messages;
  } rows[] = {
      {"}", {"error: Unexpected '}'"}},
      {"void g() { a }", {"error: Unexpected '}', ';' missed?"}},
      {"void g() { f(1 }", {"error: Unexpected '}', ';' missed?", "error: ) is not closed?"}},
  };
  for (const auto& row : rows) {
    ParseFixture f;
    f.parser->driverCompile = 1;
    f.Parse(row.source);
    EXPECT_EQ(f.messages, row.messages) << row.source;
    EXPECT_EQ(f.parser->depth, 0u) << row.source;
    EXPECT_EQ(f.parser->currentFunction, nullptr) << row.source;
    EXPECT_EQ(f.parser->ItemFirst(), nullptr) << row.source;
  }
}

// Brace initializers: one marker item and one level per brace; each
// element is a node. In native code an unsized array gets its length
// (loose values make elements, a group is one) and its element type.
TEST(Braces, BraceInitializers) {
  const struct {
    uint64_t native;
    const char* source;
    const char* tree;
    const char* globals;
  } rows[] = {
      {0, "int v[] = { 1, 2 };",
       "tree:\n  stmt @1: decl:18:v = _\n    stmt @1: 1\n    stmt @1: 2\n", "v type=6 storage=18 dims=-1"},
      {1, "int v[] = { 1, 2, 3 };",
       "tree:\n  stmt @1: decl:18:v = _\n    stmt @1: 1\n    stmt @1: 2\n    stmt @1: 3\n",
       "v type=516 storage=18 dims=1"},
      {1, "float m[] = { {1, 2}, 3, 4, {5} };",
       "tree:\n  stmt @1: decl:18:m = _\n    stmt @1: _\n      stmt @1: 1\n      stmt @1: 2\n"
       "    stmt @1: 3\n    stmt @1: 4\n    stmt @1: _\n      stmt @1: 5\n",
       "m type=262 storage=18 dims=1"},
  };
  for (const auto& row : rows) {
    ParseFixture f;
    f.parser->driverCompile = 1;
    f.parser->nativeMode = row.native;
    f.Parse(row.source);
    EXPECT_EQ(f.Tree(), row.tree) << row.source;
    const VarRecord* v = f.parser->globalVars;
    EXPECT_EQ(DumpVar(v), row.globals) << row.source;
    EXPECT_TRUE(f.messages.empty()) << row.source;
    EXPECT_EQ(f.parser->initOpen, 0u);
    EXPECT_EQ(f.parser->frontContext->Punctuation.initDepth, 0);
  }
  ParseFixture f;
  f.parser->nativeMode = 1;
  f.parser->driverCompile = 1;
  f.Parse("int a[] = { 1, 2, 3 }; int b[] = { {1}, 2, 3, {4, 5} };");
  ASSERT_EQ(f.parser->globalVars->dims, 1);
  EXPECT_EQ(f.parser->globalVars->dimList[0], 4);
  EXPECT_EQ(f.parser->globalVars->initialised, 1);
  ASSERT_EQ(f.parser->globalVars->next->dims, 1);
  EXPECT_EQ(f.parser->globalVars->next->dimList[0], 3);
}

// In native code an array whose first dimension is open keeps it open (0)
// at file scope, as a parameter's is; an initializer counts its rows.
TEST(Braces, OpenFirstDimensionsOfNativeArrays) {
  ParseFixture f;
  f.parser->nativeMode = 1;
  f.parser->driverCompile = 1;
  f.Parse("int g[][3]; int t[][3] = { 1, 2, 3, 4, 5, 6 }; int u[][2] = { 1, 2, 3, 4, 5 };");
  EXPECT_TRUE(f.messages.empty());
  const VarRecord* u = f.parser->globalVars;
  ASSERT_TRUE(u != nullptr && u->next != nullptr && u->next->next != nullptr);
  const VarRecord* t = u->next;
  const VarRecord* g = t->next;
  ASSERT_EQ(g->dims, 2);
  EXPECT_EQ(g->dimList[0], 0);
  EXPECT_EQ(g->dimList[1], 3);
  EXPECT_EQ(g->type, TypeCode::SQword);
  ASSERT_EQ(t->dims, 2);
  EXPECT_EQ(t->dimList[0], 2);
  EXPECT_EQ(t->dimList[1], 3);
  ASSERT_EQ(u->dims, 2);
  EXPECT_EQ(u->dimList[0], 3) << "five loose values fill three rows of two";
  EXPECT_EQ(u->dimList[1], 2);
}

// The inner "}" of a group stands as an operand; only the outermost one
// ends the initializer (ctxInitClosed). A "{" after "=" in a function
// starts an initializer too.
TEST(Braces, NestedGroupsAndInitializersInFunctions) {
  TestParser t;
  TPardex* p = t.p;
  PushContext(t.s(), p->operatorContext, ExprOp::Eq);
  EXPECT_EQ(OnLeftBrace(t.s(), nullptr), ScanDone);
  EXPECT_EQ(p->initOpen, 1u);
  EXPECT_EQ(p->frontContext->Punctuation.initDepth, 1);
  EXPECT_EQ(OnLeftBrace(t.s(), nullptr), ScanDone);
  EXPECT_EQ(p->frontContext->Punctuation.initDepth, 2);
  t.Int(1);
  EXPECT_EQ(OnRightBrace(t.s(), nullptr), ScanDone);
  EXPECT_EQ(t.s()->context, p->operandContext);
  EXPECT_EQ(p->initOpen, 1u);
  EXPECT_EQ(p->frontContext->Punctuation.initDepth, 1);
  ClearContexts(t.s());
  EXPECT_EQ(OnRightBrace(t.s(), nullptr), ScanDone);
  EXPECT_EQ(t.s()->context, p->ctxInitClosed);
  EXPECT_EQ(p->initOpen, 0u);
  EXPECT_EQ(p->frontContext->Punctuation.initDepth, 0);

  ParseFixture f;
  f.parser->driverCompile = 1;
  f.Parse("void g() { int v[] = { 1 }; }");
  ASSERT_NE(f.parser->funcList, nullptr);
  EXPECT_EQ(DumpTree(f.parser->funcList->bodyFirst), "  stmt @1: decl:16:v = _\n    stmt @1: 1\n");
  EXPECT_TRUE(f.messages.empty());
}

// Class bodies open no level: "{" after the header or the base list only
// takes its context; the class's "}" brings its own level back (the nodes
// its member declarations left are freed).
TEST(Braces, ClassBodies) {
  MakeTheSharedTables();
  const HeapUse heap = MeasureHeap();
  {
    ParseFixture f;
    TPardex* p = f.parser;
    p->driverCompile = 1;
    f.Parse("a;");
    BlockNode* before = p->levelLast;
    ClassRecord* c = AddClass(p, "C");
    c->bodyState = 1;
    c->savedFirst = p->levelFirst;
    c->savedLast = p->levelLast;
    p->currentClass = c;
    p->classKind = 1;
    p->conditionFlag = 19;
    PushContext(p->scanner, p->ctxClassHeader, 0);
    f.Parse("{ int x = 1; int y; } b;");
    EXPECT_EQ(c->bodyState, 2);
    EXPECT_EQ(p->currentClass, nullptr);
    EXPECT_EQ(p->classKind, 0);
    EXPECT_EQ(before->next, p->levelLast);
    EXPECT_EQ(f.Tree(), "tree:\n  stmt @1: 1282:a\n  stmt @1: 1282:b\n");
    ASSERT_NE(c->membersFirst, nullptr);
    EXPECT_EQ(c->membersFirst->initKind, 6);
    EXPECT_EQ(c->membersFirst->initValue, 1);
    EXPECT_TRUE(f.messages.empty());
  }
  EXPECT_EQ(MeasureHeap(), heap);

  TestParser t;
  PushContext(t.s(), t.p->ctxBaseList, 2);
  t.p->conditionFlag = 19;
  EXPECT_EQ(OnLeftBrace(t.s(), nullptr), ScanDone);
  EXPECT_EQ(t.s()->context, 1u);
  EXPECT_EQ(t.p->conditionFlag, 0u);
  EXPECT_EQ(t.p->levelFirst, nullptr);
}

// The body of a struct a typedef declared opens when only blanks stand
// between its name and the brace.
TEST(Braces, TheBodyOfATypedefStruct) {
  for (const char* source : {"  \t\n{ int a; }", "/* c */ { int a; }"}) {
    ParseFixture f;
    f.parser->driverCompile = 1;
    ClassRecord* s = AddClass(f.parser, "S", 6);
    s->forward = 1;
    f.parser->frontContext->Punctuation.pendingTypedefStruct = s;
    f.parser->frontContext->Punctuation.pendingTypedefPos = 0;
    f.Parse(source);
    const bool opened = source[0] == ' ';
    EXPECT_EQ(s->forward, opened ? 0 : 1) << source;
    EXPECT_EQ(s->bodyState, opened ? 2 : 0) << source;
    EXPECT_EQ(f.parser->frontContext->Punctuation.typedefStructOpen, opened ? 1u : 0u) << source;
    EXPECT_EQ(f.parser->frontContext->Punctuation.typedefStructRecord, opened ? s : nullptr)
        << source;
    EXPECT_EQ(f.parser->frontContext->Punctuation.pendingTypedefStruct, nullptr) << source;
    EXPECT_EQ(s->membersFirst != nullptr, opened) << source;
  }
}

TEST(Braces, QueryTextAndDefineBodies) {
  TestParser t;
  PushContext(t.s(), t.p->ctxQueryBlock, 0);
  t.p->queryCount = 4;
  EXPECT_EQ(OnLeftBrace(t.s(), nullptr), ScanDone);
  EXPECT_EQ(t.s()->context, t.p->ctxQueryText);
  EXPECT_EQ(t.p->queryOpen, 1u);
  EXPECT_EQ(t.p->queryCount, 0u);
  EXPECT_EQ(t.s()->marking, 1);
}

// Native code: every brace of a function records the locals' head for its
// depth, below 256; its "}" retires the locals declared inside.
TEST(Braces, NativeBlockScopes) {
  ParseFixture f;
  f.parser->driverCompile = 1;
  f.parser->nativeMode = 1;
  f.Parse("void g() { int a; { int b; ");
  EXPECT_EQ(f.parser->frontContext->NativeScopes.nativeBlockDepth, 2);
  FuncRecord* g = f.parser->currentFunction;
  ASSERT_NE(g, nullptr);
  ASSERT_STREQ(g->locals->name, "b");
  EXPECT_EQ(f.parser->frontContext->NativeScopes.blockVarMarks[1], g->locals->next);
  f.Parse("} ");
  EXPECT_EQ(f.parser->frontContext->NativeScopes.nativeBlockDepth, 1);
  EXPECT_EQ(IsPointerListed(f.parser, g->locals), 1);
  EXPECT_EQ(IsPointerListed(f.parser, g->locals->next), 0);
  f.Parse("}");
  EXPECT_EQ(f.parser->frontContext->NativeScopes.nativeBlockDepth, 0);
  EXPECT_EQ(f.parser->frontContext->NativeScopes.retiredCount, 0);

  TestParser t;
  t.p->nativeMode = 1;
  FuncRecord* fn = AddFunction(t.p, "h");
  t.p->currentFunction = fn;
  t.p->frontContext->NativeScopes.nativeBlockDepth = kMaxBlockDepth - 1;
  EXPECT_EQ(OnLeftBrace(t.s(), nullptr), ScanDone);
  EXPECT_EQ(t.p->frontContext->NativeScopes.nativeBlockDepth, kMaxBlockDepth);
  EXPECT_EQ(OnLeftBrace(t.s(), nullptr), ScanDone);
  EXPECT_EQ(t.p->frontContext->NativeScopes.nativeBlockDepth, kMaxBlockDepth);
  t.p->currentFunction = nullptr;
  ResetNativeScopes(*t.p->frontContext);
}

// A member function of a function-local struct is refused in native code.
TEST(Braces, MethodsOfAFunctionLocalStruct) {
  TestParser t;
  t.p->nativeMode = 1;
  ClassRecord* local = AddClass(t.p, "L", 6);
  t.p->frontContext->DeclWords.localStruct = local;
  t.p->currentClass = local;
  t.p->conditionFlag = BlockKind::FuncDecl;
  EXPECT_EQ(OnLeftBrace(t.s(), nullptr), ScanError);
  EXPECT_EQ(t.messages, std::vector<std::string>{
                            "a member function of a function-local struct is not supported "
                            "natively yet (T429)"});
  t.p->frontContext->DeclWords.localStruct = nullptr;
  t.p->currentClass = nullptr;
}

// The "}" of a function-local struct gives back the function context
// SaveDeclState kept; in native code the declarators after it are read as
// of the struct's type ("; S " is scanned first), unless ";" follows.
TEST(Braces, TheEndOfAFunctionLocalStruct) {
  for (const char* rest : {"} s1;", "};"}) {
    ParseFixture f;
    TPardex* p = f.parser;
    p->driverCompile = 1;
    p->nativeMode = 1;
    f.Parse("void g() { a;");
    FuncRecord* g = p->currentFunction;
    BlockNode* level = p->levelFirst;
    ClassRecord* s = AddClass(p, "S", 6);
    s->bodyState = 1;
    s->savedFirst = p->levelFirst;
    s->savedLast = p->levelLast;
    SaveDeclState(p, s);
    p->currentClass = s;
    EXPECT_EQ(p->currentFunction, nullptr);
    f.Parse(rest);
    EXPECT_EQ(p->currentFunction, g) << rest;
    EXPECT_EQ(p->levelFirst, level) << rest;
    EXPECT_EQ(p->frontContext->DeclWords.localStruct, nullptr) << rest;
    const std::string tree = DumpTree(p->levelFirst);
    // s1 is an object of the struct: its creation element, then its name.
    EXPECT_EQ(tree.find("kw20 decl:16:s1") != std::string::npos, rest[1] != ';')
        << rest << "\n" << tree;
    f.Parse("}");
  }
}

// The "}" of an embedded expression in a string: "+", and the string goes
// on.
TEST(Braces, TheEndOfAnExpressionEmbeddedInAString) {
  ParseFixture f;
  f.Parse("x = \"a{\" \"x{b}y\";");
  EXPECT_EQ(f.Tree(), "tree:\n  stmt @1: 1282:x = \"a{x\" + 1282:b + \"y\"\n");
  EXPECT_TRUE(f.messages.empty());
}

}  // namespace
}  // namespace zav::frontend_test
