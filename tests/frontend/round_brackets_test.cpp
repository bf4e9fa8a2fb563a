// The round brackets: the calls, casts, loop headers and declarator
// brackets "(" and ")" take beyond the expression's grouping, through the
// real parser where the families they rely on are built, and from the
// parser state their contexts describe where they are not.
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

// What a bracket after an operand opens.
TEST(OpeningBrackets, CallsTheParserRecognises) {
  const BodyCase rows[] = {
      // A variable, a declared function and an unresolved name become the
      // call bracket themselves.
      {0, "int cb; cb(x);",
       "  stmt @2: decl:16:cb\n  stmt @2: cb( 1282:x@1 )@1\n", {}},
      {0, "y = h(1, 2);", "  stmt @2: 1282:y = h( 1@1 ,@1 2@1 )@1\n", {}},
      // A name after a member access is a method call.
      {0, "a->m(x);", "  stmt @2: 1282:a -> m( 1282:x@1 )@1\n", {}},
      // A grouping bracket is the base's.
      {0, "y = (a + b) * c;",
       "  stmt @2: 1282:y = ( 1282:a@1 +@1 1282:b@1 )@1 * 1282:c\n", {}},
      // Native code: a bracketed callee becomes the group of the call.
      {1, "(f)(a, b);", "  stmt @2: ( 1282:f@1 ,@1 1282:a@1 ,@1 1282:b@1 )@1\n", {}},
      {1, "(f)();", "  stmt @2: ( 1282:f@1 )@1\n", {}},
      {1, "((f))(a);", "  stmt @2: ( (@1 1282:f@2 )@2 ,@1 1282:a@1 )@1\n", {}},
  };
  for (const BodyCase& row : rows) ExpectBody(row, "\n");
  // An empty group, and a group whose "(" is a call, are left to the base,
  // which takes no "(" after an operand.
  for (const char* source : {"void g() { ()(a); }", "void g() { f(x)(a); }"}) {
    EXPECT_EQ(FirstMessage(source, 1), "error: Unexpected '('") << source;
  }
}

// The group of a native call is marked on its "(".
TEST(OpeningBrackets, ANativeGroupCallIsMarked) {
  ParseFixture f;
  f.parser->driverCompile = 1;
  f.parser->nativeMode = 1;
  f.Parse("void g() { (f)(a); (f)(); }");
  FuncRecord* g = f.parser->funcList;
  ASSERT_NE(g, nullptr);
  for (const BlockNode* n = g->bodyFirst; n != nullptr; n = n->next) {
    EXPECT_EQ(n->items->base.aux, 0x4E49u);
    EXPECT_EQ(n->items->base.parsedKind, ItemOpen);
  }
}

// The header bracket of for and foreach opens the loop node and is not
// counted; the ")" sorts the parts.
TEST(OpeningBrackets, LoopHeaders) {
  const BodyCase rows[] = {
      {0, "for (i = 0; i < n; i++) x;",
       "  for @2\n    stmt @2: 1282:i = 0\n    stmt @2: 1282:i < 1282:n\n"
       "    stmt @2: 1282:i ++\n    stmt @2: 1282:x\n",
       {}},
      // The extra expressions of the initialisation and the step are the
      // children of their part's first node.
      {0, "for (i = 0, j = 0; i < n; i++, j++) x;",
       "  for @2\n    stmt @2: 1282:i = 0\n      stmt @2: 1282:j = 0\n"
       "    stmt @2: 1282:i < 1282:n\n    stmt @2: 1282:i ++\n      stmt @2: 1282:j ++\n"
       "    stmt @2: 1282:x\n",
       {}},
      // Empty parts: nodes without items (at the line of their ";" or ")").
      {0, "for (;;) x;", "  for @2\n    stmt @2\n    stmt @2\n    stmt @2\n    stmt @2: 1282:x\n", {}},
      {0, "foreach (a; b; c) x;",
       "  foreach @2\n    stmt @2: 1282:a\n    stmt @2: 1282:b\n    stmt @2: 1282:c\n"
       "    stmt @2: 1282:x\n",
       {}},
  };
  for (const BodyCase& row : rows) ExpectBody(row, "\n");
}

TEST(ClosingBrackets, LoopHeadersWithoutTwoSemicolons) {
  const struct {
    const char* source;
    const char* message;
  } rows[] = {
      {"void g() { for (a; b) x; }", "error: Syntax error in operator 'for'"},
      {"void g() { for (a; b; c; d) x; }", "error: Syntax error in operator 'for'"},
      {"void g() { foreach (a; b) x; }", "error: Syntax error in operator 'foreach'"},
  };
  for (const auto& row : rows) EXPECT_EQ(FirstMessage(row.source), row.message) << row.source;
}

// A cast: a type and no operand in the bracket. The bracket's own item
// becomes the cast operator (code 32, the type as its argument).
TEST(ClosingBrackets, Casts) {
  const BodyCase rows[] = {
      {0, "y = (int)x;", "  stmt @2: 1282:y = cast6 1282:x\n", {}},
      {0, "y = (string)x + 1;", "  stmt @2: 1282:y = cast7 1282:x + 1\n", {}},
      {1, "y = (char)x;", "  stmt @2: 1282:y = cast513 1282:x\n", {}},
  };
  for (const BodyCase& row : rows) ExpectBody(row, "\n");
}

// A native cast to a pointer carries its target {0, pointee, level},
// which goes with the item.
TEST(ClosingBrackets, ANativePointerCast) {
  MakeTheSharedTables();
  const HeapUse before = MeasureHeap();
  {
    TestParser t;
    t.p->nativeMode = 1;
    ASSERT_EQ(t.Open(), ScanDone);
    t.p->pendingType = TypeCode::Pointer;
    t.p->pendingPointee = TypeCode::Char;
    t.p->pointerPrefixCount = 1;
    t.p->castDepth = 1;
    EXPECT_EQ(t.p->OnRightRBracket(), ScanDone);
    ExprOperand* cast = t.p->ItemLast();
    ASSERT_NE(cast, nullptr);
    EXPECT_EQ(cast->base.code, 32);
    EXPECT_EQ(cast->base.unary, 1);
    EXPECT_EQ(cast->base.aux, static_cast<uint64_t>(TypeCode::Pointer));
    EXPECT_EQ(cast->operandKind, 29);
    const auto* target = reinterpret_cast<const int64_t*>(ItemRecord(cast));
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target[0], 0);
    EXPECT_EQ(target[1], TypeCode::Char);
    EXPECT_EQ(target[2], 1);
    EXPECT_EQ(t.p->depth, 0u);
    EXPECT_EQ(t.p->pendingType, 0);
    EXPECT_EQ(t.p->pointerPrefixCount, 0u);
    EXPECT_EQ(t.s()->context, t.p->operatorContext);
    EXPECT_EQ(t.s()->contextData, 32u);
  }
  EXPECT_EQ(MeasureHeap(), before);
}

// Native parameter lists: (void) declares nothing; a type without a name
// is an unnamed parameter, at the comma and at the ")".
TEST(ClosingBrackets, NativeParameterLists) {
  ParseFixture f;
  f.parser->nativeMode = 1;
  f.parser->driverCompile = 1;
  f.Parse("void a(void);\nvoid b(void );\nint c(int, char);\nint d(void x);");
  std::string functions;
  for (const FuncRecord* fn = f.parser->funcList; fn != nullptr; fn = fn->next) {
    functions += DumpFunction(fn) + "\n";
  }
  EXPECT_EQ(functions,
            "d kind=1 ret=6 params=(x type=257) locals=()\n"
            "c kind=1 ret=6 params=( type=6,  type=513) locals=()\n"
            "b kind=1 ret=257 params=() locals=()\n"
            "a kind=1 ret=257 params=() locals=()\n");
  EXPECT_TRUE(f.messages.empty());
}

// print: the known built-in's call bracket; without one the bracket begins
// print's value, and an empty one is the counted error line.
TEST(OpeningBrackets, Print) {
  for (bool declared : {true, false}) {
    ParseFixture f;
    f.parser->driverCompile = 1;
    if (declared) AddFunction(f.parser, "print")->kind = 3;
    f.Parse("void g() { print(x); if (a) x; else print(y); }");
    if (declared) {
      EXPECT_EQ(FunctionBody(f.parser, "g"),
                "  stmt @1: print( 1282:x@1 )@1\n  if @1: ( 1282:a@1 )@1\n    stmt @1: 1282:x\n"
                "  else @1: print( 1282:y@1 )@1\n");
    } else {
      // The print operator before a group, not a call.
      EXPECT_EQ(FunctionBody(f.parser, "g"),
                "  stmt @1: print ( 1282:x@1 )@1\n  if @1: ( 1282:a@1 )@1\n    stmt @1: 1282:x\n"
                "  else @1: print ( 1282:y@1 )@1\n");
    }
    EXPECT_TRUE(f.messages.empty());
  }
  for (const char* empty : {"print();", "print( \n\t);"}) {
    ParseFixture f;
    f.Parse(empty);
    ASSERT_FALSE(f.messages.empty()) << empty;
    EXPECT_EQ(f.messages.front(), "out: Incorrect using of 'print'") << empty;
  }
}

// A counted error line goes to the compile driver's printer when one is
// installed.
TEST(OpeningBrackets, CountedErrorLinesGoToTheDriversPrinter) {
  static std::vector<std::string> lines;
  lines.clear();
  CompilerErrorLineHook = [](const char* text) { lines.emplace_back(text); };
  ParseFixture f;
  f.Parse("print();");
  CompilerErrorLineHook = nullptr;
  EXPECT_EQ(lines, std::vector<std::string>{"Incorrect using of 'print'"});
}

// The brackets of declarations whose families are not built yet, from the
// state their keywords leave.
class BracketStates : public ::testing::Test {
 protected:
  TPardex* p() { return t.p; }
  TSyntax* s() { return t.s(); }
  int64_t Open() { return p()->OnLeftRBracket(); }
  int64_t Close() { return p()->OnRightRBracket(); }
  TestParser t;
};

// new, a class name and "(": the new item takes arguments, the class and
// the constructor bracket follow.
TEST_F(BracketStates, TheConstructorArgumentsOfNew) {
  EXPECT_EQ(OnNew(s(), nullptr), ScanDone);
  ClassRecord* point = AddClass(p(), "Point");
  p()->lookupClass = point;
  PushContext(s(), p()->ctxAfterName, 0);
  EXPECT_EQ(Open(), ScanDone);
  EXPECT_EQ(DumpItems(p()->ItemFirst()), "new/6 k10:" + std::to_string(reinterpret_cast<uint64_t>(point)) + " (");
  ExprOperand* open = p()->ItemLast();
  EXPECT_EQ(open->base.aux, 1u);
  EXPECT_EQ(open->base.count, -1);
  EXPECT_EQ(ItemRecord(open->listPrev), reinterpret_cast<uint64_t>(point));
  EXPECT_EQ(p()->depth, 1u);
  EXPECT_EQ(p()->callSeen, 1u);
  EXPECT_EQ(s()->context, p()->bracketContext);
}

// clone and print items do not take the constructor case.
TEST_F(BracketStates, CloneIsNoConstructor) {
  EXPECT_EQ(OnClone(s(), nullptr), ScanDone);
  PushContext(s(), p()->ctxAfterName, 0);
  EXPECT_EQ(Open(), ScanPass);
  EXPECT_EQ(p()->ItemFirst()->base.parsedKind, ItemOperator);
}

TEST_F(BracketStates, AttribBrackets) {
  PushContext(s(), p()->ctxAttrib, kAttribOpened);
  EXPECT_EQ(Open(), ScanDone);
  EXPECT_EQ(s()->contextData, static_cast<uint64_t>(kAttribBracket));
  PopContext(s(), 1);
  PushContext(s(), p()->ctxAttrib, kAttribValue);
  EXPECT_EQ(Close(), ScanDone);
  EXPECT_EQ(s()->context, 1u);
  EXPECT_EQ(p()->depth, 0u);
}

// A function-pointer declaration in the default form: the ")" of (*name)
// makes the signature's record, the second "(" is taken silently, its ")"
// files the declaration.
TEST_F(BracketStates, AFunctionPointerDeclaration) {
  VarRecord* cb = AddGlobal(p(), "cb", 6);
  t.Named(18, cb);
  PushContext(s(), p()->ctxFuncDeclName, 0);
  p()->pendingType = 6;
  p()->fnPtrState = 1;
  EXPECT_EQ(Close(), ScanDone);
  FuncRecord* f = p()->declFunction;
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f->name, "cb");
  EXPECT_EQ(f->ownerLink, cb);
  EXPECT_EQ(p()->globalVars, cb);  // the variable stays declared
  EXPECT_EQ(p()->fnPtrState, 2u);
  EXPECT_EQ(s()->context, p()->bracketContext);
  const uint64_t depth = p()->depth;
  EXPECT_EQ(Open(), ScanDone);
  EXPECT_EQ(p()->fnPtrState, 3u);
  EXPECT_EQ(p()->depth, depth);
  EXPECT_EQ(Close(), ScanDone);
  ASSERT_NE(p()->levelLast, nullptr);
  EXPECT_EQ(p()->levelLast->kind, BlockKind::FuncDecl);
  EXPECT_EQ(ItemRecord(p()->levelLast->items), reinterpret_cast<uint64_t>(f));
  EXPECT_EQ(p()->fnPtrState, 0u);
  EXPECT_EQ(p()->depth, 0u);
}

// A member name that did not resolve: the report, and no bracket context
// or depth of that call left.
TEST_F(BracketStates, AnUnresolvedMembersCall) {
  PushContext(s(), p()->bracketContext, 0);
  PushContext(s(), p()->operandContext, 0);
  p()->depth = 2;
  PushContext(s(), p()->ctxUnresolvedMember, 0);
  EXPECT_EQ(Close(), ScanError);
  EXPECT_EQ(t.messages, std::vector<std::string>{"Variable couldn't be found"});
  EXPECT_EQ(s()->context, 1u);
  EXPECT_EQ(p()->depth, 0u);
}

TEST_F(BracketStates, ClassNamesInsideBrackets) {
  p()->depth = 1;
  PushContext(s(), p()->ctxBracketTypeName, 0);
  EXPECT_EQ(Close(), ScanDone);
  EXPECT_EQ(p()->depth, 0u);
  PushContext(s(), p()->ctxClassOperand, 0);
  EXPECT_EQ(Open(), ScanDone);
  EXPECT_EQ(p()->depth, 1u);
  EXPECT_EQ(p()->callSeen, 1u);
  EXPECT_EQ(s()->context, p()->bracketContext);
}

// Native: "(" before "*" in a header parameter is a declarator bracket
// (blanks and tabs may stand between, a line break may not); its ")"
// makes the parameter a pointer to an open array.
TEST_F(BracketStates, ANativeBracketedPointerDeclarator) {
  const struct {
    const char* text;
    bool declarator;
  } rows[] = {{"(*p)", true}, {"( \t*p)", true}, {"(\n*p)", false}};
  for (const auto& row : rows) {
    TestParser local;
    TPardex* q = local.p;
    std::string text = row.text;
    SetScanBuf(local.s(), text.data(), text.size());
    local.s()->offset = 0;
    q->nativeMode = 1;
    q->conditionFlag = BlockKind::FuncDecl;
    q->pendingType = 6;
    PushContext(local.s(), q->bracketContext, 0);
    q->frontContext->Punctuation.starDeclaratorPending = 0;
    EXPECT_EQ(q->OnLeftRBracket(), row.declarator ? ScanDone : ScanPass) << row.text;
    EXPECT_EQ(q->frontContext->Punctuation.starDeclaratorPending, row.declarator ? 1u : 0u)
        << row.text;
    EXPECT_EQ(q->depth, 0u);
  }
  TestParser::current = &t;
  p()->nativeMode = 1;
  p()->conditionFlag = BlockKind::FuncDecl;
  FuncRecord* f = NewFunc("h");
  VarRecord* param = AddParam(f, "p", TypeCode::Pointer);
  param->pointee = 6;
  param->level = 1;
  p()->declFunction = f;
  p()->frontContext->Punctuation.starDeclaratorPending = 1;
  EXPECT_EQ(Close(), ScanDone);
  EXPECT_EQ(p()->frontContext->Punctuation.starDeclaratorPending, 0u);
  EXPECT_EQ(param->level, 0);
  EXPECT_EQ(param->type, TypeCode::SQword);
  EXPECT_EQ(param->dims, 1);
  p()->declFunction = nullptr;
  FreeFuncRecord(p(), f);
}

// The condition of a do-while ends with its node of kind 14, and only ";"
// may follow.
TEST(ClosingBrackets, TheConditionOfADoWhile) {
  ParseFixture f;
  f.parser->driverCompile = 1;
  f.Parse("void g() { do x; while (y); z; }");
  EXPECT_EQ(FunctionBody(f.parser, "g"),
            "  do @1: 1282:x\n  dowhile @1: ( 1282:y@1 )\n  stmt @1: 1282:z\n");
  EXPECT_TRUE(f.messages.empty());
}

// A shader: its header opens the node of kind 15 with two levels, its ")"
// replaces the inner one, its "{" opens the body and its "}" closes both.
TEST_F(BracketStates, AShaderFunction) {
  p()->conditionFlag = BlockKind::Shader;
  p()->pendingType = 1;
  ChunkText(reinterpret_cast<char**>(&p()->shaderName), "glow");
  PushContext(s(), p()->nativeStartContext, BlockKind::Shader);
  EXPECT_EQ(Open(), ScanDone);
  FuncRecord* f = p()->funcList;
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f->name, "glow");
  EXPECT_EQ(f->kind, 1);
  EXPECT_EQ(p()->shaderName, 0u);
  // Two levels: the shader's, and one beneath its first child.
  ASSERT_NE(p()->parentNode, nullptr);
  BlockNode* shader = p()->parentNode->savedParentNode;
  ASSERT_NE(shader, nullptr);
  EXPECT_EQ(shader->kind, BlockKind::Shader);
  EXPECT_EQ(ItemRecord(shader->items), reinterpret_cast<uint64_t>(f));
  EXPECT_EQ(shader->itemsLast, nullptr);
  EXPECT_EQ(shader->firstChild, p()->parentNode);
  EXPECT_EQ(p()->depth, 0u);
  EXPECT_EQ(Close(), ScanDone);
  EXPECT_NE(shader->lastChild, shader->firstChild);  // the body's level replaced the header's
  EXPECT_EQ(s()->context, p()->ctxShaderBody);
  EXPECT_EQ(OnLeftBrace(s(), nullptr), ScanDone);
  EXPECT_EQ(p()->shaderBody, 1u);
  EXPECT_EQ(OnRightBrace(s(), nullptr), ScanDone);
  EXPECT_EQ(p()->shaderBody, 0u);
  EXPECT_EQ(p()->parentNode, nullptr);
  EXPECT_EQ(p()->levelFirst, shader);
  EXPECT_EQ(p()->levelLast, shader);
}

// Brackets that are the expression's go to the base.
TEST_F(BracketStates, OrdinaryBracketsAreTheBases) {
  EXPECT_EQ(Open(), ScanPass);
  PushContext(s(), p()->bracketContext, 0);
  EXPECT_EQ(Close(), ScanPass);
  p()->conditionFlag = BlockKind::If;
  PushContext(s(), p()->nativeStartContext, BlockKind::If);
  EXPECT_EQ(Open(), ScanPass);
  EXPECT_TRUE(t.messages.empty());
}

}  // namespace
}  // namespace zav::frontend_test

namespace zav::frontend_test {
namespace {

// A constructor written inside its class's body is reported once, naming
// the form the language takes, and passed over whole: the members after it
// (a method with a body, a variable) are read as they stand.
TEST(OpeningBrackets, AConstructorInsideItsClassIsReportedOnce) {
  const char* kReport =
      "error: Unexpected '(': a constructor is not written inside its class; define it after the class "
      "as Point::Point(...) { ... }";
  const char* sources[] = {
      "class Point { int x; Point(int a) { x = a; } int get() { return x; } }",
      "class Point { int x; Point(int a); int get() { return x; } }",
      // Brackets inside the body's strings and comments do not end it.
      "class Point { int x; Point() { string s = \"}\"; /* } */ x = 1; // }\n } int get() { return x; } }",
  };
  for (const char* source : sources) {
    ParseFixture f;
    f.parser->driverCompile = 1;
    f.Parse(source);
    EXPECT_EQ(f.messages, std::vector<std::string>{kReport}) << source;
  }
  // A member of the class's own type stays a declaration.
  EXPECT_EQ(FirstMessage("class Point { int x; Point next; int get() { return x; } }"), "");
}

}  // namespace
}  // namespace zav::frontend_test
