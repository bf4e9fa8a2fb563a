// The word handler's define and macro words: definitions, their parameter
// lists, set_inclusion names, macro calls and their arguments, and the
// expansion of defined names with its recursion guard.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frontend/frontend.h"
#include "frontend/front_context.h"
#include "memory/memory.h"
#include "tests/frontend/decl_test_util.h"
#include "tests/frontend/frontend_test_util.h"
#include "tests/frontend/parse_dump.h"

namespace zav::frontend_test {
namespace {

ParamRecord* AddParameter(SymbolRecord* r, const char* name, const char* arg = nullptr) {
  auto* param = static_cast<ParamRecord*>(AllocSFill(sizeof(ParamRecord), 0));
  ChunkText(&param->name, name);
  if (arg != nullptr) ChunkText(&param->argText, arg);
  if (r->lastParam == nullptr) {
    r->firstParam = param;
  } else {
    r->lastParam->next = param;
  }
  r->lastParam = param;
  return param;
}

std::string Tree(const ParseFixture& f) {
  const std::string dump = f.Dump();
  return dump.substr(0, dump.find("globals:"));
}

// The word after define: a record at the head of the list with the source
// name and line, the body context with the define's data word, and the
// value's mark right after the name; after define_f no mark.
TEST(MacroWords, DefinitionNames) {
  for (uint64_t data : {0u, 1u}) {
    TestParser t;
    t.s()->fileName = "main.zav";
    t.s()->line = 7;
    std::string text = "NAME rest";
    SetScanBuf(t.s(), text.data(), text.size());
    t.s()->offset = 4;
    PushContext(t.s(), t.p->ctxDefine, data);
    EXPECT_EQ(detect_request_type(t.s(), nullptr, "NAME", 4), ScanDone);
    SymbolRecord* r = SymbolList(t.p);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->name, "NAME");
    EXPECT_STREQ(r->fileName, "main.zav");
    EXPECT_EQ(r->line, 7);
    EXPECT_EQ(r->value, nullptr);
    EXPECT_EQ(t.s()->context, t.p->ctxMacroDefName);
    EXPECT_EQ(t.s()->contextData, data);
    EXPECT_EQ(t.s()->marking, data == 0 ? 1 : 0);
    if (data == 0) {
      EXPECT_EQ(t.s()->markOffset, 4);
    }
    EndMark(t.s(), nullptr);
  }
}

// The parameter names of a definition go to the newest define, in order.
TEST(MacroWords, DefinitionParameters) {
  TestParser t;
  Define(t.p, "OLD", "1");
  SymbolRecord* max = Define(t.p, "MAX", nullptr);
  for (const char* name : {"a", "b"}) {
    PushContext(t.s(), t.p->ctxMacroDefParams, 0);
    EXPECT_EQ(detect_request_type(t.s(), nullptr, name, 1), ScanDone);
    EXPECT_EQ(t.s()->context, t.p->ctxMacroDefParamRead);
    PopContext(t.s(), 1);
  }
  ASSERT_NE(max->firstParam, nullptr);
  EXPECT_STREQ(max->firstParam->name, "a");
  EXPECT_STREQ(max->lastParam->name, "b");
  EXPECT_EQ(max->firstParam->next, max->lastParam);
  EXPECT_EQ(max->next->firstParam, nullptr);
}

// A macro with parameters: its name opens the call, each argument binds
// the next parameter (replacing an earlier argument), a surplus one is
// reported with the word and dropped.
TEST(MacroWords, MacroCallArguments) {
  TestParser t;
  SymbolRecord* m = Define(t.p, "M", "a b");
  AddParameter(m, "a", "old");
  AddParameter(m, "b");
  EXPECT_EQ(detect_request_type(t.s(), nullptr, "M", 1), ScanDone);
  EXPECT_EQ(t.s()->context, t.p->ctxMacroUseName);
  EXPECT_EQ(t.p->macroUse, reinterpret_cast<uint64_t>(m));
  for (const char* arg : {"x", "y", "z"}) {
    PushContext(t.s(), t.p->ctxMacroUseArgs, 0);
    EXPECT_EQ(detect_request_type(t.s(), nullptr, arg, 1), ScanDone);
    EXPECT_EQ(t.s()->context, t.p->ctxMacroUseArgRead);
    PopContext(t.s(), 1);
  }
  EXPECT_STREQ(m->firstParam->argText, "x");
  EXPECT_STREQ(m->lastParam->argText, "y");
  EXPECT_EQ(t.p->macroArgCursor, nullptr);
  EXPECT_EQ(t.messages, std::vector<std::string>{"Incorrect definition parameters number (z)"});
}

// A defined name is scanned as its value text; the newest define of a
// name wins; a define's own name inside its text is a plain word.
TEST(MacroWords, DefinedNamesExpand) {
  ParseFixture f;
  Define(f.parser, "TARGET", "old");
  Define(f.parser, "TARGET", "left = right");
  Define(f.parser, "SELF", "SELF");
  f.Parse("TARGET;\nSELF;");
  // A statement begun in a value and ended in the text stands at the line
  // that uses the define.
  EXPECT_EQ(Tree(f), "tree:\n  stmt @1: 1282:left = 1282:right\n  stmt @2: 1282:SELF\n");
  EXPECT_TRUE(f.messages.empty());
}

// Two defines that name each other: A gives B, whose A is on the
// expansion stack and stays a word.
TEST(MacroWords, MutualDefinesStopAtTheStack) {
  ParseFixture f;
  Define(f.parser, "A", "B");
  Define(f.parser, "B", "A");
  f.Parse("A;");
  EXPECT_EQ(Tree(f), "tree:\n  stmt @1: 1282:A\n");
  EXPECT_EQ(IsMacroExpanding(f.parser, SymbolList(f.parser)), 0);  // the stack is empty again
}

// While a define's text is scanned its parameters are replaced by their
// arguments, even where a define has the parameter's name.
TEST(MacroWords, ParametersReplacedDuringTheExpansion) {
  TestParser t;
  Define(t.p, "a", "wrong");
  SymbolRecord* m = Define(t.p, "M", "a = b");
  AddParameter(m, "a", "first");
  AddParameter(m, "b", "second");
  EXPECT_EQ(ExpandSymbol(t.p, m), ScanDone);
  EXPECT_EQ(DumpItems(t.p->ItemFirst()), "1282:first = 1282:second");
  EXPECT_EQ(t.p->macroExpansion, nullptr);
  EXPECT_TRUE(t.messages.empty());
}

// Messages of an expanded text name the define: the redeclaration warning
// shows "Def: NAME" as its source.
TEST(MacroWords, TheSourceNameOfAnExpansion) {
  ParseFixture f;
  f.parser->scanner->fileName = "main.zav";
  Define(f.parser, "REDECLARE", "string x;");
  f.Parse("int x;\nREDECLARE\nx;");
  EXPECT_EQ(f.messages,
            std::vector<std::string>{"out: [ZAV-REDECL] Def: REDECLARE:0: variable x redeclared as "
                                     "string, was int (line 1) - the first declaration is "
                                     "reused"});
  EXPECT_EQ(f.parser->levelLast->line, 3u);  // the outer scan's lines go on
}

// set_inclusion names, newest first.
TEST(MacroWords, InclusionNames) {
  TestParser t;
  for (const char* name : {"first", "second"}) {
    PushContext(t.s(), t.p->ctxSetInclusion, 0);
    EXPECT_EQ(detect_request_type(t.s(), nullptr, name, std::strlen(name)), ScanDone);
    EXPECT_EQ(t.s()->context, t.p->ctxInclusionValue);
    PopContext(t.s(), 1);
  }
  ASSERT_NE(t.p->inclusionNames, nullptr);
  EXPECT_STREQ(t.p->inclusionNames->name, "second");
  EXPECT_STREQ(t.p->inclusionNames->next->name, "first");
}

// Native code: the name of an array typedef inside the brackets of sizeof
// is a name operand; elsewhere it is expanded and its index is pending for
// the declarator.
TEST(MacroWords, ArrayTypedefNames) {
  TestParser t;
  t.p->nativeMode = 1;
  SymbolRecord* vec = Define(t.p, "Vec3", "int");
  t.p->frontContext->ArrayTypedefTable.count = 1;
  t.p->frontContext->ArrayTypedefTable.entries[0] = ArrayTypedefEntry{vec, t.p, 0, 1, {3, 0, 0, 0}};
  t.p->frontContext->TypedefRegistry.count = 1;
  t.p->frontContext->TypedefRegistry.entries[0] = TypedefEntry{t.p, vec};

  FuncRecord* size = AddFunction(t.p, "sizeof");
  size->kind = 7;
  ExprOperand* call = AsOperand(t.p->NewNode());
  call->base.kind = call->base.parsedKind = ItemOpen;
  ItemRecord(call) = reinterpret_cast<uint64_t>(size);
  PushContext(t.s(), t.p->bracketContext, 0);
  EXPECT_EQ(detect_request_type(t.s(), nullptr, "Vec3", 4), ScanDone);
  EXPECT_EQ(DumpItem(t.p->ItemLast()), "\"Vec3\"");
  EXPECT_EQ(t.p->frontContext->DeclWords.pendingArrayTypedef, -1);

  ParseFixture f;
  f.parser->nativeMode = 1;
  SymbolRecord* arr = Define(f.parser, "Arr", "");
  f.parser->frontContext->ArrayTypedefTable.count = 1;
  f.parser->frontContext->ArrayTypedefTable.entries[0] =
      ArrayTypedefEntry{arr, f.parser, 0, 1, {3, 0, 0, 0}};
  f.Parse("Arr");
  EXPECT_EQ(f.parser->frontContext->DeclWords.pendingArrayTypedef, 0);
  f.parser->frontContext->ArrayTypedefTable.count = 0;
  f.parser->frontContext->TypedefRegistry.count = 0;
}

}  // namespace
}  // namespace zav::frontend_test
