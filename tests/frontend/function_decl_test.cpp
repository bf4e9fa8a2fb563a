// Function headers and their finish: the FuncRecord a declarator becomes,
// where it is entered, and the duplicate rule (a prototype merges with its
// definition, a second definition is refused), through the real parser.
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

// The compile path: globals are shared (kind 18), as the compile driver
// parses.
struct Source {
  explicit Source(uint64_t native = 0) {
    f.parser->driverCompile = 1;
    f.parser->nativeMode = native;
  }
  ParseFixture f;
  TPardex* p() const { return f.parser; }
  std::string Functions() const {
    std::string out;
    for (const FuncRecord* fn = p()->funcList; fn != nullptr; fn = fn->next) {
      out += DumpFunction(fn) + "\n";
    }
    return out;
  }
  FuncRecord* Function(const char* name) const {
    for (FuncRecord* fn = p()->funcList; fn != nullptr; fn = fn->next) {
      if (std::string(fn->name) == name) return fn;
    }
    return nullptr;
  }
  int Count(const char* name) const {
    int n = 0;
    for (const FuncRecord* fn = p()->funcList; fn != nullptr; fn = fn->next) {
      n += std::string(fn->name) == name ? 1 : 0;
    }
    return n;
  }
};

const std::string kDuplicate = "error: Error: Functions with same name was defined: f\n";
const std::string kOtherResult =
    "error: Error: Function declared before with another result type: f\n";

// A definition: the declarator's variable is gone from the globals; the
// function holds its parameters in order and its body as a tree.
TEST(FunctionHeaders, ADefinitionBecomesAFunctionWithItsBody) {
  Source s;
  s.f.Parse("int f(int a, string b) { return a; }\nx = f(1, \"t\");");
  EXPECT_EQ(s.Functions(),
            "f kind=1 ret=6 params=(a type=6, b type=7) locals=() body=1\n");
  FuncRecord* fn = s.Function("f");
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(DumpTree(fn->bodyFirst), "  return @1\n    stmt @1: 17:a\n");
  EXPECT_EQ(fn->withoutBody, 0);
  EXPECT_EQ(fn->declLine, 1);
  EXPECT_EQ(s.p()->globalVars->next, nullptr);  // only Thr
  EXPECT_EQ(s.f.Tree(), "tree:\n  stmt @2: 1282:x = f( 1@1 ,@1 \"t\"@1 )@1\n");
  EXPECT_EQ(s.p()->currentFunction, nullptr);
  EXPECT_EQ(s.p()->declFunction, nullptr);
  EXPECT_TRUE(s.f.messages.empty());
}

struct DuplicateRow {
  uint64_t native;
  const char* source;
  const char* functions;  // the funcList, head first
  std::vector<std::string> messages;
};

// The duplicate rule: names and parameters of the same type, storage,
// pointee and level; names of parameters and the return type do not count
// (but a prototype and its definition must agree on the result).
TEST(FunctionHeaders, TheDuplicateRule) {
  const DuplicateRow rows[] = {
      // A prototype merges with its definition (either order).
      {0, "int f(int a);\nint f(int b) { return b; }",
       "f kind=1 ret=6 params=(a type=6) locals=() body=1\n", {}},
      {0, "int f(int a) { return a; }\nint f(int b);",
       "f kind=1 ret=6 params=(a type=6) locals=() body=1\n", {}},
      {0, "int f(int a);\nint f(int a);\nint f(int c) { }",
       "f kind=1 ret=6 params=(a type=6) locals=()\n", {}},
      // A second definition, whatever its return type.
      {0, "int f(int a) { return a; }\nint f(int b) { return b; }\nint q;",
       "f kind=1 ret=6 params=(a type=6) locals=() body=1\n", {kDuplicate}},
      {0, "int f(int a) { return a; }\nfloat f(int b) { return b; }",
       "f kind=1 ret=6 params=(a type=6) locals=() body=1\n", {kDuplicate}},
      // A prototype promises the result: a definition or another
      // prototype with another one is refused (the records still merge).
      {0, "int f(int a);\nstring f(int b) { return \"s\"; }",
       "f kind=1 ret=6 params=(a type=6) locals=() body=1\n", {kOtherResult}},
      {0, "string f(int a) { return \"s\"; }\nint f(int b);",
       "f kind=1 ret=7 params=(a type=6) locals=() body=1\n", {kOtherResult}},
      {0, "void f(int a);\nint f(int a);", "f kind=1 ret=257 params=(a type=6) locals=()\n",
       {kOtherResult}},
      {0, "class B { int w; }\nclass O { int v; }\nB f(int a);\nO f(int a) { }",
       "f kind=1 ret=10 params=(a type=6) locals=()\n", {kOtherResult}},
      {0, "class B { int w; }\nB f(int a);\nB f(int a) { }",
       "f kind=1 ret=10 params=(a type=6) locals=()\n", {}},
      // Other parameters: another function.
      {0, "int f(int a) { }\nint f(int64 a) { }\nint f(int a, int b) { }",
       "f kind=1 ret=6 params=(a type=6, b type=6) locals=()\n"
       "f kind=1 ret=6 params=(a type=5) locals=()\n"
       "f kind=1 ret=6 params=(a type=6) locals=()\n",
       {}},
      // Native code: the definition's parameter names.
      {1, "int f(int a);\nint f(int b) { return b; }",
       "f kind=1 ret=6 params=(b type=6) locals=() body=1\n", {}},
  };
  for (const DuplicateRow& row : rows) {
    Source s(row.native);
    s.f.Parse(row.source);
    EXPECT_EQ(s.Functions(), row.functions) << row.source;
    EXPECT_EQ(s.f.messages, row.messages) << row.source;
  }
}

// After a refused second definition its body is read and dropped: the
// parse goes on at file scope, and the kept definition keeps its body.
TEST(FunctionHeaders, ARefusedDefinitionsBodyIsReadAndDropped) {
  Source s;
  s.f.Parse("int f(int a) { return a; }\nint f(int b) { if (b) { return 2; } }\nint q;\nq = 1;");
  EXPECT_EQ(s.f.messages, std::vector<std::string>{kDuplicate});
  EXPECT_EQ(s.f.Tree(), "tree:\n  stmt @3: decl:18:q\n  stmt @4: 18:q = 1\n");
  EXPECT_EQ(DumpTree(s.Function("f")->bodyFirst), "  return @1\n    stmt @1: 17:a\n");
  EXPECT_EQ(s.p()->droppedBodies, nullptr);
  EXPECT_EQ(s.p()->currentFunction, nullptr);
}

// With mdl_reinclude in force a repeated definition keeps the first one,
// without an error.
TEST(FunctionHeaders, RepeatsUnderReincludeAreDroppedSilently) {
  Source s;
  s.p()->frontContext->Preprocessor.reincludeMode = 1;
  s.f.Parse("int f(int a) { return a; }\nint f(int a) { return 7; }\nint f(int a);");
  s.p()->frontContext->Preprocessor.reincludeMode = 0;
  EXPECT_EQ(s.Count("f"), 1);
  EXPECT_EQ(DumpTree(s.Function("f")->bodyFirst), "  return @1\n    stmt @1: 17:a\n");
  EXPECT_TRUE(s.f.messages.empty());
}

// In native code a script function may repeat a built-in's signature.
TEST(FunctionHeaders, NativeFunctionsBesideABuiltinOfTheSameSignature) {
  for (uint64_t native : {0, 1}) {
    Source s(native);
    FuncRecord* builtin = AddFunction(s.p(), "twice");
    builtin->kind = 3;
    AddParam(builtin, "v", 6);
    s.f.Parse("int twice(int v) { return v; }");
    EXPECT_EQ(s.Count("twice"), native == 1 ? 2 : 1) << native;
    // The default form warns where the function is declared (its calls
    // would reach the built-in), then refuses the repeated signature.
    const std::vector<std::string> expected =
        native == 1 ? std::vector<std::string>{}
                    : std::vector<std::string>{
                          "out: Warning: Function with system name declared (twice)",
                          "out: Hint: calls of twice reach the built-in twice, not the function declared at "
                          "string 1; give the function another name",
                          "error: Error: Functions with same name was defined: twice\n"};
    EXPECT_EQ(s.f.messages, expected) << native;
  }
}

// A repeat that is dropped while its statement's items still name it: the
// items name the record that stays and its parameters.
TEST(FunctionHeaders, ItemsOfADroppedRepeatNameTheKeptRecord) {
  Source s;
  s.f.Parse("int f(int a) { return a; }\nint f(int b);");
  FuncRecord* f = s.Function("f");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(s.f.Tree(), "tree:\n  stmt @2: decl:25:f\n");
  EXPECT_EQ(ItemRecord(s.p()->levelFirst->items), reinterpret_cast<uint64_t>(f));
}

// The native void return: the return type 257 and the void mark, for the
// declaration that began with void only.
TEST(FunctionHeaders, NativeVoidFunctions) {
  Source s(1);
  s.f.Parse("void f(void);\nBYTE g();");
  EXPECT_EQ(s.Function("f")->returnType, TypeCode::Byte);
  EXPECT_EQ(s.Function("f")->returnTag, 11);
  EXPECT_EQ(s.Function("f")->params, nullptr);
  EXPECT_EQ(s.Function("g")->returnType, TypeCode::Byte);
  EXPECT_EQ(s.Function("g")->returnTag, 0);
}

// Native structs in headers: a function returning a struct by value takes
// the struct as its return class, and a struct parameter may stand before
// and between others.
TEST(FunctionHeaders, NativeStructResultsAndParameters) {
  Source s(1);
  s.f.Parse("struct S { int a; };\nS make(int k);\nint both(S x, int k, S y);\nS g;");
  ASSERT_TRUE(s.f.messages.empty()) << s.f.messages.front();
  const FuncRecord* make = s.Function("make");
  ASSERT_NE(make, nullptr);
  ASSERT_TRUE(IsRecord(make->returnClass));
  EXPECT_STREQ(make->returnClass->name, "S");
  const FuncRecord* both = s.Function("both");
  ASSERT_NE(both, nullptr);
  std::vector<std::string> names;
  for (const VarRecord* v = both->params; v != nullptr; v = v->next) {
    names.push_back(std::string(v->name) + (IsRecord(v->classRecord) ? ":S" : ""));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"x:S", "k", "y:S"}));
}

// A local function declarator leaves the locals; kind and attributes come
// from the declarator.
TEST(FunctionHeaders, DeclaratorsOfEveryScopeLeaveTheirList) {
  Source s;
  s.f.Parse("int a;\nint f(int x) { int l; int g(int y); int m; }\nint b;");
  FuncRecord* f = s.Function("f");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(DumpVar(f->locals), "m type=6 storage=16");
  EXPECT_EQ(DumpVar(f->locals->next), "l type=6 storage=16");
  EXPECT_EQ(f->locals->next->next, nullptr);
  EXPECT_NE(s.Function("g"), nullptr);
  std::string globals;
  for (const VarRecord* v = s.p()->globalVars; v != nullptr; v = v->next) {
    globals += std::string(v->name) + " ";
    if (v->next != nullptr) {
      EXPECT_EQ(v->next->prev, v);
    }
  }
  EXPECT_EQ(globals, "b a Thr ");
}

// A prototype inside a nested block leaves the block and the function
// as they were.
TEST(FunctionHeaders, APrototypeInsideABlock) {
  Source s;
  s.f.Parse("void f() { if (a) { int g(int y); b; } c; }");
  EXPECT_EQ(FunctionBody(s.p(), "f"),
            "  if @1: ( 1282:a@1 )@1\n    stmt @1: 1282:b\n  stmt @1: 1282:c\n");
  EXPECT_NE(s.Function("g"), nullptr);
  EXPECT_EQ(s.p()->currentFunction, nullptr);
  EXPECT_TRUE(s.f.messages.empty());
}

// A declarator at the head of its list whose storage names no list (a
// by-reference local, storage 19) leaves the head all the same.
TEST(FunctionHeaders, ADeclaratorLeavesTheHeadOfItsListWhateverItsStorage) {
  MakeTheSharedTables();
  const HeapUse before = MeasureHeap();
  {
    Source s;
    s.f.Parse("void f() { int ptr g(int a); int m; }");
    FuncRecord* f = s.Function("f");
    ASSERT_NE(f, nullptr);
    ASSERT_NE(f->locals, nullptr);
    EXPECT_EQ(DumpVar(f->locals), "m type=6 storage=16");
    EXPECT_EQ(f->locals->next, nullptr);
    EXPECT_NE(s.Function("g"), nullptr);
    EXPECT_TRUE(s.f.messages.empty());
  }
  EXPECT_EQ(MeasureHeap(), before);
}

// A class whose body is being read, as the class keyword and its name
// leave it: current, kind 1, body state 1, the level saved.
ClassRecord* OpenClassBody(TPardex* p, const char* name) {
  ClassRecord* c = AddClass(p, name);
  c->bodyState = 1;
  c->savedFirst = p->levelFirst;
  c->savedLast = p->levelLast;
  p->currentClass = c;
  p->classKind = 1;
  return c;
}

std::string Methods(const ClassRecord* c) {
  std::string out;
  for (const FuncRecord* m = c->methods; m != nullptr; m = m->next) out += DumpFunction(m) + "\n";
  return out;
}

std::string Members(const ClassRecord* c) {
  std::string out;
  for (const VarRecord* v = c->membersFirst; v != nullptr; v = v->next) {
    out += std::string(v->name) + " ";
    if (v->next != nullptr) {
      EXPECT_EQ(v->next->prev, v);
    }
  }
  if (c->membersLast != nullptr) {
    EXPECT_EQ(c->membersLast->next, nullptr);
  }
  return out;
}

// Methods declared in a class body leave its member list, first, middle or
// last; a method defined there keeps the class body open, and its "}"
// closes it.
TEST(MethodHeaders, MethodsInAClassBody) {
  const struct {
    const char* body;
    const char* members;
  } rows[] = {
      {"int m(int a); int x; int y; }", "x y "},
      {"int x; int m(int a); int y; }", "x y "},
      {"int x; int y; int m(int a); }", "x y "},
      {"int x; int m(int a) { return a; } int y; }", "x y "},
  };
  for (const auto& row : rows) {
    Source s;
    ClassRecord* c = OpenClassBody(s.p(), "C");
    s.f.Parse(row.body);
    EXPECT_EQ(Members(c), row.members) << row.body;
    ASSERT_NE(c->methods, nullptr) << row.body;
    EXPECT_STREQ(c->methods->name, "m");
    EXPECT_EQ(c->methods->kind, 4);
    EXPECT_EQ(c->methods->ownerClass, c);
    EXPECT_EQ(c->bodyState, 2) << row.body;
    EXPECT_EQ(s.p()->currentClass, nullptr) << row.body;
    EXPECT_EQ(s.p()->funcList, nullptr) << row.body;
    EXPECT_TRUE(s.f.messages.empty()) << row.body;
  }
}

TEST(MethodHeaders, AMethodDefinedTwice) {
  Source s;
  ClassRecord* c = OpenClassBody(s.p(), "C");
  s.f.Parse("int m(int a) { } int m(int b) { } }");
  EXPECT_EQ(s.f.messages,
            std::vector<std::string>{"error: Error: Functions with same name was defined: C::m\n"});
  EXPECT_EQ(Methods(c), "m kind=4 ret=6 params=(a type=6) locals=()\n");
  EXPECT_EQ(c->bodyState, 2);
}

// A virtual and a container form of one method are both kept, each the
// other's twin.
TEST(MethodHeaders, VirtualAndContainerPairs) {
  Source s;
  ClassRecord* c = OpenClassBody(s.p(), "C");
  s.p()->memberVirtual = 1;
  s.f.Parse("int m(int a) { }");
  s.p()->memberVirtual = 2;
  s.f.Parse("int m(int a) { } }");
  ASSERT_NE(c->methods, nullptr);
  FuncRecord* container = c->methods;
  FuncRecord* virt = container->next;
  ASSERT_NE(virt, nullptr);
  EXPECT_EQ(container->virtualKind, 2);
  EXPECT_EQ(virt->virtualKind, 1);
  EXPECT_EQ(container->twin, virt);
  EXPECT_EQ(virt->twin, container);
  EXPECT_EQ(container->pairClass, c);
  EXPECT_EQ(virt->pairClass, c);
  EXPECT_TRUE(s.f.messages.empty());
}

// A method finished while its class waits for its constructor becomes the
// constructor record; a method of a name that has no member record here
// is named by the last word read.
TEST(MethodHeaders, ConstructorsAndNamesFromTheLastWord) {
  Source s;
  ClassRecord* c = OpenClassBody(s.p(), "C");
  c->constructorMark = -1;
  s.f.Parse("C::C(int a);");
  ASSERT_NE(c->methods, nullptr);
  EXPECT_EQ(c->constructorMark, reinterpret_cast<int64_t>(c->methods));

  // A global record heads the globals: it goes, and the name is lastWord.
  TestParser t;
  ClassRecord* d = OpenClassBody(t.p, "D");
  VarRecord* g = AddGlobal(t.p, "g", 6);
  t.Named(18, g);
  PushContext(t.s(), t.p->operandContext, 0);
  t.p->pendingType = 6;
  ChunkText(reinterpret_cast<char**>(&t.p->lastWord), "later");
  EXPECT_EQ(DeclareFunctionHeader(t.p), ScanDone);
  FuncRecord* f = t.p->declFunction;
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f->name, "later");
  EXPECT_EQ(f->kind, 4);
  EXPECT_EQ(f->ownerClass, d);
  EXPECT_EQ(t.p->methodScope, 1u);
  EXPECT_EQ(t.p->methodScopeSet, 1u);
  EXPECT_STREQ(t.p->globalVars->name, "Thr");
  EXPECT_EQ(t.p->conditionFlag, static_cast<uint64_t>(BlockKind::FuncDecl));
  EXPECT_EQ(t.p->depth, 1u);
  EXPECT_EQ(t.s()->context, t.p->bracketContext);
}

// A header refused: a member of another class than the open one, outside
// DLL braces; nothing is made and the item keeps kind 25.
TEST(MethodHeaders, AMemberOfAnotherClassIsRefused) {
  TestParser t;
  ClassRecord* other = AddClass(t.p, "Other");
  VarRecord* m = AddMember(other, "m");
  OpenClassBody(t.p, "C");
  ExprOperand* item = t.Named(13, m);
  t.p->pendingType = 6;
  EXPECT_EQ(DeclareFunctionHeader(t.p), ScanError);
  EXPECT_EQ(t.messages, std::vector<std::string>{"Unexpected call"});
  EXPECT_EQ(item->operandKind, 25);
  EXPECT_EQ(t.p->declFunction, nullptr);
  EXPECT_EQ(t.p->pendingType, 6);
  EXPECT_EQ(other->membersFirst, m);
  // Inside DLL braces it is taken.
  t.messages.clear();
  t.p->dllState = 2;
  t.p->dllRecords = static_cast<DllImportRecord*>(AllocSFill(sizeof(DllImportRecord), 0));
  item->operandKind = 13;
  EXPECT_EQ(DeclareFunctionHeader(t.p), ScanDone);
  EXPECT_TRUE(t.messages.empty());
  EXPECT_EQ(t.p->dllRecords->firstFunction, t.p->declFunction);
  t.p->dllState = 0;
}

// Native code: a declarator of a pointer to an array is reported, and the
// header is still made.
TEST(FunctionHeaders, ANativePointerToAnArrayIsReported) {
  TestParser t;
  t.p->nativeMode = 1;
  VarRecord* r = AddGlobal(t.p, "f", TypeCode::Pointer);
  r->dims = 1;
  r->dimList = static_cast<int64_t*>(AllocSFill(sizeof(int64_t), 0));
  t.Named(13, r);
  t.p->pendingType = TypeCode::Pointer;
  EXPECT_EQ(DeclareFunctionHeader(t.p), ScanDone);
  EXPECT_EQ(t.messages, std::vector<std::string>{
                            "a function returning a pointer to an array is not supported natively "
                            "yet (T377 step 2)"});
  EXPECT_NE(t.p->declFunction, nullptr);
}

TEST(FunctionHeaders, AFinishWithoutAFunction) {
  TestParser t;
  EXPECT_EQ(FinishFunctionDecl(t.p, 1), 0);
  EXPECT_EQ(t.messages, std::vector<std::string>{"Unexpected function declaration finish"});
}

// The ")" of a header that is no function's.
TEST(FunctionHeaders, AClosingBracketWithNoFunctionToClose) {
  Source s;
  s.p()->conditionFlag = BlockKind::FuncDecl;
  s.f.Parse(", )");
  EXPECT_EQ(s.f.messages.back(),
            "error: Unexpected closing round bracket: no function declaration to close");
}

// DLL_LoadFunctions: each function of its braces goes to the front of the
// block's list as a DLL import; the block records its text and its
// library, and its "}" gives the calling convention back.
TEST(DllBlocks, FunctionsOfTheBraces) {
  Source s;
  s.p()->cppMode = 1;
  ChunkText(reinterpret_cast<char**>(&s.p()->pendingLibName), "libm.so.6");
  s.f.Parse("DLL_LoadFunctions { double cos(double x); double sin(double x); }\n"
            "DLL_LoadFunctions { int rand(); }");
  DllImportRecord* second = s.p()->dllRecords;
  ASSERT_NE(second, nullptr);
  DllImportRecord* first = second->next;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->next, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(first->libraryName), "libm.so.6");
  EXPECT_EQ(second->libraryName, 0u);
  EXPECT_EQ(s.p()->pendingLibName, 0u);
  ASSERT_NE(first->firstFunction, nullptr);
  EXPECT_STREQ(first->firstFunction->name, "sin");
  EXPECT_STREQ(first->firstFunction->dllNext->name, "cos");
  EXPECT_EQ(first->firstFunction->dllNext->dllNext, nullptr);
  EXPECT_STREQ(second->firstFunction->name, "rand");
  for (const FuncRecord* f = s.p()->funcList; f != nullptr; f = f->next) {
    EXPECT_EQ(f->kind, TypeCode::DllFunction) << f->name;
    EXPECT_EQ(f->callConv & 0xFF, 1u) << f->name;
  }
  EXPECT_EQ(s.Function("sin")->ownerLink, first);
  EXPECT_EQ(std::string(first->textStart, 7), " double");
  EXPECT_EQ(*first->textEnd, '\n');
  EXPECT_EQ(s.p()->dllState, 0u);
  EXPECT_EQ(s.p()->callConv, 1u);  // cpp_mode 1: the statement's default
  EXPECT_EQ(s.f.Tree(),
            "tree:\n  dll @1: dll\n    decl @1: decl:25:cos\n    decl @1: decl:25:sin\n"
            "  dll @2: dll\n    decl @2: decl:25:rand\n");
  EXPECT_TRUE(s.f.messages.empty());
}

// A repeated import inside one block is dropped: the block's list and the
// node of the repeat name the first record.
TEST(DllBlocks, ARepeatedImportIsMerged) {
  Source s;
  s.f.Parse("DLL_LoadFunctions { int rand(); int rand(); }");
  EXPECT_EQ(s.Count("rand"), 1);
  FuncRecord* kept = s.Function("rand");
  ASSERT_NE(s.p()->dllRecords, nullptr);
  EXPECT_EQ(s.p()->dllRecords->firstFunction, kept);
  EXPECT_EQ(kept->dllNext, nullptr);
  const BlockNode* repeat = s.p()->levelFirst->lastChild;
  EXPECT_EQ(ItemRecord(repeat->items), reinterpret_cast<uint64_t>(kept));
}

TEST(DllBlocks, BracesWhereNoneMayStand) {
  Source s;
  s.f.Parse("DLL_LoadFunctions { { }");
  EXPECT_EQ(s.f.messages.front(), "out: Incorrect syntax '{'");
  Source t;
  t.p()->dllState = 1;
  t.f.Parse("{");
  EXPECT_EQ(t.f.messages, std::vector<std::string>{"out: Incorrect syntax"});
}

// Everything a parse of functions makes is freed with the parser:
// dropped repeats and definitions, DLL records, a header never finished.
TEST(FunctionHeaders, ReleaseFreesEveryRecord) {
  MakeTheSharedTables();
  const HeapUse before = MeasureHeap();
  {
    Source s;
    ChunkText(reinterpret_cast<char**>(&s.p()->pendingLibName), "lib");
    s.f.Parse("int f(int a);\nint f(int b) { return (int)b; }\nint f(int c) { return c; }\n"
              "DLL_LoadFunctions { int r(); int r(); }\nint g(int a, ");
  }
  EXPECT_EQ(MeasureHeap(), before);
  {
    Source s;
    s.f.Parse("int h(int a) { if (a) { return 1; ");  // a body left open
  }
  EXPECT_EQ(MeasureHeap(), before);
}

}  // namespace
}  // namespace zav::frontend_test
