// Declarations through the real parser: the records, their storage and
// linkage, the block nodes of the statements, the redeclaration rule and
// the names that stay unresolved.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frontend/frontend.h"
#include "tests/frontend/decl_test_util.h"
#include "tests/frontend/frontend_test_util.h"
#include "tests/frontend/parse_dump.h"

namespace zav::frontend_test {
namespace {

VarRecord* Global(TPardex* p, const char* name) {
  for (VarRecord* v = p->globalVars; v != nullptr; v = v->next) {
    if (v->name != nullptr && std::strcmp(v->name, name) == 0) return v;
  }
  return nullptr;
}

std::string Tree(const ParseFixture& f) {
  const std::string dump = f.Dump();
  return dump.substr(0, dump.find("globals:"));
}

// Every script compile runs in the shared-globals mode: a global without
// linkage words is shared (storage 18, a slot, linkage 3); infile keeps it
// in the file, export exports it, extern imports it.
struct GlobalRow {
  const char* source;
  const char* name;
  int64_t type;
  int64_t storage;
  int64_t linkage;
  int slotAssigned;
};

TEST(Declarations, GlobalsTakeStorageAndLinkageFromTheirWords) {
  const GlobalRow rows[] = {
      {"int x;", "x", 6, 18, 3, 1},
      {"string s;", "s", 7, 18, 3, 1},
      {"variant v;", "v", 8, 18, 3, 1},
      {"$d;", "d", 8, 18, 3, 1},
      {"infile int x;", "x", 6, 13, 0, 0},
      {"infile export int x;", "x", 6, 13, 2, 0},
      {"export int x;", "x", 6, 18, 3, 1},
      {"extern int x;", "x", 6, 18, 1, 1},
      {"import float x;", "x", 4, 18, 1, 1},
  };
  for (const GlobalRow& row : rows) {
    ParseFixture f;
    f.parser->driverCompile = 1;  // "$" names a variant on the compile path
    f.Parse(row.source);
    VarRecord* v = Global(f.parser, row.name);
    ASSERT_NE(v, nullptr) << row.source;
    EXPECT_EQ(v->type, row.type) << row.source;
    EXPECT_EQ(v->storage, row.storage) << row.source;
    EXPECT_EQ(v->linkage, row.linkage) << row.source;
    EXPECT_EQ(v->slotAssigned, row.slotAssigned) << row.source;
    EXPECT_TRUE(f.messages.empty()) << row.source;
    // The statement's node holds the declared name, and the words are gone.
    EXPECT_EQ(Tree(f), "tree:\n  stmt @1: decl:" + std::to_string(v->storage) + ":" + row.name +
                           "\n")
        << row.source;
    EXPECT_EQ(f.parser->exportFlag | f.parser->importMode | f.parser->infileFlag, 0u);
    EXPECT_EQ(f.parser->pendingType, 0);
  }
}

// Slots are numbered in declaration order; the list is newest first; the
// source line is the declaration's.
TEST(Declarations, SlotsAndLines) {
  ParseFixture f;
  f.Parse("int a;\nstring b;\ninfile int c;\nvariant d;");
  VarRecord* a = Global(f.parser, "a");
  VarRecord* b = Global(f.parser, "b");
  VarRecord* d = Global(f.parser, "d");
  ASSERT_TRUE(a != nullptr && b != nullptr && d != nullptr);
  EXPECT_EQ(a->slot, 0);
  EXPECT_EQ(b->slot, 1);
  EXPECT_EQ(d->slot, 2);
  EXPECT_EQ(d->sourceLine, 4);
  EXPECT_EQ(f.parser->globalVars, d);
  EXPECT_EQ(Tree(f),
            "tree:\n  stmt @1: decl:18:a\n  stmt @2: decl:18:b\n  stmt @3: decl:13:c\n"
            "  stmt @4: decl:18:d\n");
}

// Inside a function the same declarations make locals, pushed at the head;
// a later use finds the local.
TEST(Declarations, LocalsOfTheCurrentFunction) {
  ParseFixture f;
  FuncRecord* fn = AddFunction(f.parser, "main");
  f.parser->currentFunction = fn;
  f.Parse("int n;\nstring s;\nn = s;");
  ASSERT_NE(fn->locals, nullptr);
  EXPECT_STREQ(fn->locals->name, "s");
  EXPECT_EQ(fn->locals->storage, 16);
  EXPECT_STREQ(fn->locals->next->name, "n");
  EXPECT_EQ(Global(f.parser, "n"), nullptr);
  EXPECT_EQ(Tree(f), "tree:\n  stmt @1: decl:16:n\n  stmt @2: decl:16:s\n  stmt @3: 16:n = 16:s\n");
  f.parser->currentFunction = nullptr;
}

// The first declaration of a global is reused; another type prints the
// warning, which names the file, the line, the word and both types.
TEST(Declarations, TheRedeclarationWarning) {
  ParseFixture f;
  f.parser->scanner->fileName = "main.zav";
  f.Parse("int x;\nint x;\nstring x;");
  EXPECT_EQ(f.messages,
            std::vector<std::string>{"out: [ZAV-REDECL] main.zav:3: variable x redeclared as "
                                     "string, was int (line 1) - the first declaration is "
                                     "reused"});
  VarRecord* x = Global(f.parser, "x");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->type, 6);
  EXPECT_EQ(x->next, f.parser->globalVars->next);  // one record only: Thr follows
  EXPECT_EQ(Tree(f), "tree:\n  stmt @1: decl:18:x\n  stmt @2: 18:x\n  stmt @3: 18:x\n");
}

// A source without a name prints "?"; a long word shows its first 190
// bytes.
TEST(Declarations, TheRedeclarationWarningOfALongName) {
  ParseFixture f;
  f.parser->scanner->fileName = nullptr;
  const std::string name(250, 'w');
  f.Parse("int " + name + ";\nfloat " + name + ";");
  ASSERT_EQ(f.messages.size(), 1u);
  EXPECT_EQ(f.messages[0], "out: [ZAV-REDECL] ?:2: variable " + name.substr(0, 190) +
                               " redeclared as float, was int (line 1) - the first declaration "
                               "is reused");
}

// Object declarations of two classes: the class names are the types.
TEST(Declarations, TheRedeclarationWarningNamesTheClasses) {
  ParseFixture f;
  ClassRecord* a = AddClass(f.parser, "A");
  ClassRecord* b = AddClass(f.parser, "B");
  f.parser->lookupClass = a;
  f.Parse("object x;");
  f.parser->lookupClass = b;
  f.Parse("object x;");
  EXPECT_EQ(f.messages, std::vector<std::string>{"out: [ZAV-REDECL] :1: variable x redeclared as "
                                                 "B, was A (line 1) - the first declaration is "
                                                 "reused"});
  EXPECT_EQ(Global(f.parser, "x")->classRecord, a);
}

// No warning for a numbered global or inside a function.
TEST(Declarations, NoWarningForNumberedGlobalsOrLocals) {
  {
    ParseFixture f;
    f.parser->numberedDecl = 1;
    f.Parse("infile int x;\nstring x;");
    EXPECT_TRUE(f.messages.empty());
  }
  {
    ParseFixture f;
    f.parser->currentFunction = AddFunction(f.parser, "main");
    f.Parse("int x;\nstring x;");
    EXPECT_TRUE(f.messages.empty());
    f.parser->currentFunction = nullptr;
  }
}

// A name that is no variable becomes an unresolved name: an operand of
// kind 1282 that refers to a new QualifiedRef, the newest at the head.
TEST(Declarations, UnresolvedNames) {
  ParseFixture f;
  f.Parse("later;\nthen;");
  EXPECT_EQ(Tree(f), "tree:\n  stmt @1: 1282:later\n  stmt @2: 1282:then\n");
  QualifiedRef* r = f.parser->qualifiedRefs;
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->name, "then");
  EXPECT_STREQ(r->next->name, "later");
  EXPECT_EQ(r->next->prev, r);
  EXPECT_EQ(r->state, 0);
  EXPECT_EQ(r->qualifier, nullptr);
  EXPECT_EQ(f.parser->levelFirst->items->base.count, -1);
}

// Where an unknown name is an error instead: the word's report, no
// reference made.
struct ErrorRow {
  const char* what;
  uint64_t native;
  int64_t classKind;  // 0: no current class
  uint64_t initOpen;
  const char* message;
};

TEST(Declarations, UnknownNamesThatAreErrors) {
  const ErrorRow rows[] = {
      {"struct body", 1, 6, 0, "Unknown type (Foo)"},
      {"class body", 1, 1, 0, "Unknown type (Foo)"},
      {"global initialiser", 1, 0, 1, "Undeclared identifier in initializer (Foo)"},
  };
  for (const ErrorRow& row : rows) {
    TestParser t;
    t.p->nativeMode = row.native;
    if (row.classKind != 0) t.p->currentClass = AddClass(t.p, "S", row.classKind);
    t.p->initOpen = row.initOpen;
    char word[] = "Foo";
    EXPECT_EQ(detect_request_type(t.s(), nullptr, word, 3), ScanError) << row.what;
    EXPECT_EQ(t.messages, std::vector<std::string>{row.message}) << row.what;
    EXPECT_EQ(t.p->qualifiedRefs, nullptr) << row.what;
    t.p->currentClass = nullptr;
  }
  // The same word inside a function body is an unresolved name.
  ParseFixture f;
  f.parser->nativeMode = 1;
  f.parser->currentClass = AddClass(f.parser, "S", 6);
  f.parser->currentFunction = AddFunction(f.parser, "m");
  f.parser->initOpen = 1;
  f.Parse("Foo;");
  EXPECT_TRUE(f.messages.empty());
  ASSERT_NE(f.parser->qualifiedRefs, nullptr);
  f.parser->currentClass = nullptr;
  f.parser->currentFunction = nullptr;
}

// true is 1, false and NULL are 0; == true compares != 0; != true and a
// left true stay as they are.
TEST(Declarations, ConstantWords) {
  const DumpCase rows[] = {
      {"x = true;", "tree:\n  stmt @1: 1282:x = 1\n", {}},
      {"x = false;", "tree:\n  stmt @1: 1282:x = 0\n", {}},
      {"x = NULL;", "tree:\n  stmt @1: 1282:x = 0\n", {}},
      {"x == true;", "tree:\n  stmt @1: 1282:x != 0\n", {}},
      {"x != true;", "tree:\n  stmt @1: 1282:x != 1\n", {}},
      {"true == x;", "tree:\n  stmt @1: 1 == 1282:x\n", {}},
  };
  for (const DumpCase& row : rows) {
    ParseFixture f;
    f.Parse(row.source);
    EXPECT_EQ(Tree(f), row.dump) << row.source;
    EXPECT_EQ(f.messages, row.messages) << row.source;
  }
}

// A declared function names itself: a function operand of kind 1281, and
// the recursive flag only inside its own body.
TEST(Declarations, FunctionNames) {
  ParseFixture f;
  FuncRecord* g = AddFunction(f.parser, "g");
  g->kind = 1;
  FuncRecord* h = AddFunction(f.parser, "h");
  h->kind = 1;
  f.parser->currentFunction = g;
  f.Parse("g;\nh;");
  EXPECT_EQ(Tree(f), "tree:\n  stmt @1: 1281:g\n  stmt @2: 1281:h\n");
  EXPECT_EQ(g->recursive, 1);
  EXPECT_EQ(h->recursive, 0);
  f.parser->currentFunction = nullptr;
}

// A built-in starts its call: the call element carries the record and the
// call arguments' context follows; a built-in that returns "cycle" makes
// the statement a loop driven by it.
TEST(Declarations, BuiltinCalls) {
  ParseFixture f;
  const char* print[] = {"int", "echo", "string", nullptr};
  const char* cycle[] = {"cycle", "rows", nullptr};
  FuncRecord* echo = DeclareBuiltin(f.parser, nullptr, print, 7, nullptr);
  FuncRecord* rows = DeclareBuiltin(f.parser, nullptr, cycle, 8, nullptr);
  ASSERT_TRUE(echo != nullptr && rows != nullptr);
  f.Parse("echo");
  ExprOperand* call = f.parser->ItemLast();
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(DumpItem(call), "echo(");
  EXPECT_EQ(call->operandKind, 24);
  EXPECT_EQ(f.parser->builtinCall, echo);
  ParseFixture g;
  DeclareBuiltin(g.parser, nullptr, cycle, 8, nullptr);
  TSyntax* s = g.parser->scanner;
  SetScanBuf(s, nullptr, 0);
  BeginScan(s);
  char word[] = "rows";
  EXPECT_EQ(detect_request_type(s, nullptr, word, 4), ScanDone);
  EXPECT_EQ(s->context, g.parser->callContext);
  EXPECT_EQ(g.parser->conditionFlag, 18u);
  EndScan(s);
}

// Where a type is pending at the top level of a class (or after the type
// words of a function, or in a built-in's arguments) a built-in's name is
// warned about and left to the declarations; outside classes it is not.
TEST(Declarations, AMethodWithASystemName) {
  TestParser t;
  const char* print[] = {"int", "echo", "string", nullptr};
  DeclareBuiltin(t.p, nullptr, print, 7, nullptr);
  t.p->pendingType = 6;
  std::vector<std::string> out;
  {
    CapturedStdout capture(&out);
    t.p->currentClass = AddClass(t.p, "C");
    EXPECT_EQ(CheckSystemFunctionName(t.p, "echo", 0), ScanPass);
    t.p->currentClass = nullptr;
    EXPECT_EQ(t.p->ItemFirst(), nullptr);
    // Outside classes the word starts the built-in's call.
    EXPECT_EQ(CheckSystemFunctionName(t.p, "echo", 0), ScanDone);
  }
  EXPECT_EQ(out, std::vector<std::string>{"Warning: Function with system name declared (echo)"});
}

// Native code: a script function declared under a built-in's name lies
// nearer the head of the function list and takes the calls of that name.
TEST(Declarations, ANativeScriptFunctionTakesABuiltinsName) {
  TestParser t;
  const char* print[] = {"int", "echo", "string", nullptr};
  DeclareBuiltin(t.p, nullptr, print, 7, nullptr);
  AddFunction(t.p, "echo")->kind = 1;
  EXPECT_EQ(CheckSystemFunctionName(t.p, "echo", 0), ScanDone);  // default form: the built-in
  t.p->FreeExprItems();
  PopContext(t.s(), 1);
  t.p->nativeMode = 1;
  EXPECT_EQ(CheckSystemFunctionName(t.p, "echo", 0), ScanPass);
}

}  // namespace
}  // namespace zav::frontend_test
