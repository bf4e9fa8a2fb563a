// The end of a statement: the nodes and kinds EndStatement gives, the
// places where ";" is refused with its messages, the state it clears, and
// the follow-up statements OnSemicolon generates and rescans.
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

std::string Tree(const ParseFixture& f) {
  const std::string dump = f.Dump();
  return dump.substr(0, dump.find("globals:"));
}

// Opens a level beneath a node of the kind, as a statement keyword's
// header does.
void OpenLevel(TPardex* p, int64_t kind) {
  NewBlockNode(p, 1);
  p->parentNode->kind = kind;
}

// A ";" at the current context, through the scanner's handler.
int64_t Semicolon(TestParser& t) { return OnSemicolon(t.s(), nullptr); }

TEST(StatementEnd, BreakAndContinueNodes) {
  TestParser t;
  PushContext(t.s(), t.p->ctxBreak, 0);
  EXPECT_EQ(Semicolon(t), ScanDone);
  PushContext(t.s(), t.p->ctxContinue, 0);
  EXPECT_EQ(Semicolon(t), ScanDone);
  EXPECT_EQ(DumpTree(t.p->levelFirst), "  break @1\n  continue @1\n");
  EXPECT_EQ(t.s()->context, 1u);
}

// Both ";" of a for header make a node each and count a part; break in a
// header is refused.
TEST(StatementEnd, TheForHeader) {
  ParseFixture f;
  OpenLevel(f.parser, BlockKind::For);
  f.parser->conditionFlag = BlockKind::For;
  f.parser->forSeparators = 0;
  f.Parse("i = a; i != b;");
  EXPECT_EQ(f.parser->forSeparators, 2u);
  EXPECT_TRUE(f.messages.empty());
  EXPECT_EQ(DumpTree(f.parser->parentNode->firstChild),
            "  stmt @1: 1282:i = 1282:a\n  stmt @1: 1282:i != 1282:b\n");
  TestParser t;
  t.p->conditionFlag = BlockKind::For;
  PushContext(t.s(), t.p->ctxBreak, 0);
  EXPECT_EQ(Semicolon(t), ScanError);
  EXPECT_EQ(t.messages, std::vector<std::string>{"Unexpected ';'"});
}

// At the first ";" of a for header the further initialisations go under
// the first one.
TEST(StatementEnd, ForInitialisationsGroupUnderTheFirst) {
  TestParser t;
  TPardex* p = t.p;
  OpenLevel(p, BlockKind::For);
  BlockNode* forNode = p->parentNode;
  for (int i = 0; i < 3; ++i) NewBlockNode(p, 0);
  p->conditionFlag = BlockKind::For;
  p->forSeparators = 0;
  t.Int(1);
  EXPECT_EQ(Semicolon(t), ScanDone);
  BlockNode* first = forNode->firstChild;
  EXPECT_EQ(first->next, nullptr);
  EXPECT_EQ(forNode->lastChild, first);
  EXPECT_EQ(p->levelLast, first);
  EXPECT_EQ(DumpTree(first), "  stmt @1\n    stmt @1\n    stmt @1\n    stmt @1: 1\n");
  EXPECT_EQ(first->firstChild->prev, nullptr);
  EXPECT_EQ(first->firstChild->savedParentNode, first);
}

// A do body of one statement pushes the do's end; the ";" after the
// condition is accepted there.
TEST(StatementEnd, DoBodiesAndConditions) {
  ParseFixture f;
  f.Parse("do a;");
  EXPECT_EQ(Tree(f), "tree:\n  do @1: 1282:a\n");
  EXPECT_EQ(f.parser->scanner->contextStack, nullptr);  // the scan ended
  TestParser t;
  t.p->conditionFlag = BlockKind::Do;
  t.Int(1);
  EXPECT_EQ(Semicolon(t), ScanDone);
  EXPECT_EQ(t.s()->context, t.p->ctxDoTail);
  PopContext(t.s(), 1);
  PushContext(t.s(), t.p->ctxDoWhileEnd, 0);
  EXPECT_EQ(Semicolon(t), ScanDone);
  EXPECT_EQ(t.s()->context, 1u);
  EXPECT_TRUE(t.messages.empty());
}

// A lone ";" makes no node and still clears the statement's words.
TEST(StatementEnd, AnEmptyStatement) {
  ParseFixture f;
  f.parser->memberSealed = 1;
  f.parser->currentClass = AddClass(f.parser, "C");
  f.Parse("int ;");
  EXPECT_EQ(Tree(f), "tree:\n");
  EXPECT_EQ(f.parser->pendingType, 0);
  EXPECT_EQ(f.parser->memberSealed, 0u);
  EXPECT_EQ(f.parser->savedType, 6);  // the base type stays for an empty statement
  f.parser->currentClass = nullptr;
}

struct RefusedRow {
  const char* what;
  const char* source;
  const char* message;
};

// The places where ";" is refused.
TEST(StatementEnd, RefusedSemicolons) {
  const RefusedRow rows[] = {
      {"after a binary operator", "a = ;", "error: Unexpected ';'"},
  };
  for (const RefusedRow& row : rows) {
    ParseFixture f;
    f.Parse(row.source);
    EXPECT_EQ(f.messages, std::vector<std::string>{row.message}) << row.what;
    EXPECT_EQ(f.parser->levelFirst, nullptr) << row.what;
  }
  // After a prefix operator, whose item is complete, ";" is accepted.
  ParseFixture prefix;
  prefix.Parse("- ;");
  EXPECT_TRUE(prefix.messages.empty());
  // In a context that ends no statement the contexts are cleared.
  {
    TestParser t;
    PushContext(t.s(), t.p->ctxClassHeader, 0);
    EXPECT_EQ(Semicolon(t), ScanError);
    EXPECT_EQ(t.messages, std::vector<std::string>{"Unexpected ';'"});
    EXPECT_EQ(t.s()->context, 1u);
  }
  TestParser t;
  t.p->conditionFlag = BlockKind::Case;
  t.Int(1);
  EXPECT_EQ(Semicolon(t), ScanError);
  EXPECT_EQ(t.messages, std::vector<std::string>{"Incorrect syntax for operator 'case'"});
  EXPECT_EQ(t.s()->context, 1u);
}

// A word that still waits to resolve to a variable: only its own context
// and the call arguments around it are unwound.
TEST(StatementEnd, AVariableThatCouldNotBeFound) {
  TestParser t;
  t.p->depth = 2;
  PushContext(t.s(), t.p->ctxDoTail, 0);  // stays: below the unwound contexts
  PushContext(t.s(), t.p->callContext, 0);
  PushContext(t.s(), t.p->operandContext, 0);
  PushContext(t.s(), t.p->ctxUnresolvedMember, 0);
  EXPECT_EQ(Semicolon(t), ScanError);
  EXPECT_EQ(t.messages, std::vector<std::string>{"Variable couldn't be found"});
  EXPECT_EQ(t.s()->context, t.p->ctxDoTail);
  EXPECT_EQ(t.p->depth, 0u);
}

// Member words outside a class are an error unless the function is a
// method; the statement is still made.
TEST(StatementEnd, MemberWordsOutsideAClass) {
  TestParser t;
  t.p->memberVirtual = 1;
  t.Int(1);
  EXPECT_EQ(Semicolon(t), ScanDone);
  EXPECT_EQ(t.messages, std::vector<std::string>{"Incorrect class operator using"});
  EXPECT_NE(t.p->levelFirst, nullptr);
  FuncRecord* m = AddFunction(t.p, "m");
  m->ownerClass = AddClass(t.p, "C");
  t.p->currentFunction = m;
  t.p->memberAccess = 2;
  t.Int(1);
  EXPECT_EQ(Semicolon(t), ScanDone);
  EXPECT_EQ(t.messages.size(), 1u);
  t.p->currentFunction = nullptr;
}

// The statement that is a class name: an element of type 10 for the
// class, or the class refused inside a class definition.
TEST(StatementEnd, AClassNameStatement) {
  TestParser t;
  ClassRecord* c = AddClass(t.p, "Point");
  t.p->lookupClass = c;
  PushContext(t.s(), t.p->ctxAfterName, 0);
  EXPECT_EQ(Semicolon(t), ScanDone);
  ASSERT_NE(t.p->levelLast, nullptr);
  ExprOperand* e = t.p->levelLast->items;
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->operandKind, TypeCode::Object);
  EXPECT_EQ(ItemRecord(e), reinterpret_cast<uint64_t>(c));
  EXPECT_EQ(t.p->lookupClass, nullptr);

  t.p->currentClass = c;
  t.p->pendingType = 6;
  PushContext(t.s(), t.p->ctxAfterName, 1);
  EXPECT_EQ(Semicolon(t), ScanError);
  EXPECT_EQ(t.messages, std::vector<std::string>{"Incorrect syntax for the class"});
  EXPECT_EQ(t.p->currentClass, nullptr);
}

// With cpp_mode every statement end sets the m_stack flag, which the next
// member declaration carries; without it the flag goes back to 0.
TEST(StatementEnd, TheMStackFlagOfCppMode) {
  ParseFixture f;
  ClassRecord* c = AddClass(f.parser, "C");
  f.parser->currentClass = c;
  f.parser->cppMode = 1;
  f.Parse("int a; int b;");
  ASSERT_NE(c->membersFirst, nullptr);
  EXPECT_EQ(c->membersFirst->memberMode, 0);
  EXPECT_EQ(c->membersFirst->next->memberMode, 1);
  EXPECT_EQ(f.parser->callConv, 1u);
  f.parser->cppMode = 0;
  f.Parse("int d;");
  EXPECT_EQ(f.parser->callConv, 0u);
  f.parser->currentClass = nullptr;
}

// A member declared with a value in its class takes it as its initial value.
TEST(StatementEnd, AMemberInitialiser) {
  ParseFixture f;
  ClassRecord* c = AddClass(f.parser, "C");
  f.parser->currentClass = c;
  f.parser->classKind = 1;
  f.Parse("int a = true;");
  ASSERT_NE(c->membersFirst, nullptr);
  EXPECT_EQ(c->membersFirst->initKind, 6);
  EXPECT_EQ(c->membersFirst->initValue, 1);
  f.parser->currentClass = nullptr;
}

// A class being declared with a type pending: no node, the items go.
TEST(StatementEnd, AClassDeclarationWithATypePending) {
  TestParser t;
  t.p->classKind = 1;
  t.p->pendingType = 6;
  t.Int(1);
  EXPECT_EQ(Semicolon(t), ScanDone);
  EXPECT_EQ(t.p->levelFirst, nullptr);
  EXPECT_EQ(t.p->ItemFirst(), nullptr);
  EXPECT_EQ(t.p->pendingType, 0);
}

// import class with one name that no loaded module defines.
TEST(StatementEnd, ImportClassOfAnUnknownName) {
  TestParser t;
  t.p->importMode = 1;
  t.p->importName = static_cast<char*>(AllocS(8));
  std::memcpy(t.p->importName, "Nowhere", 8);
  const ClassRecord* before = t.p->classList;
  PushContext(t.s(), t.p->ctxClassName, 0);
  EXPECT_EQ(Semicolon(t), ScanDone);
  EXPECT_EQ(t.messages, std::vector<std::string>{"import class: Nowhere not found in loaded "
                                                 "modules"});
  EXPECT_EQ(t.p->classList, before);
  EXPECT_EQ(t.p->importedClasses, nullptr);
  EXPECT_EQ(t.p->importName, nullptr);
  EXPECT_EQ(t.p->importMode, 0u);
  EXPECT_EQ(t.s()->context, 1u);
}

// Native code: an unsized byte array initialised with a text gets the
// text's length plus one.
TEST(StatementEnd, AStringSizesAnUnsizedByteArray) {
  for (int64_t type : {TypeCode::Char, TypeCode::Byte, TypeCode::Int}) {
    TestParser t;
    t.p->nativeMode = 1;
    VarRecord* v = AddGlobal(t.p, "s", type);
    v->dims = -1;
    ExprOperand* name = t.Named(13, v);
    name->base.kind = name->base.parsedKind = ItemNamed;
    t.Op(ExprOp::Eq);
    t.Text("abc");
    EXPECT_EQ(Semicolon(t), ScanDone);
    if (type == TypeCode::Int) {
      EXPECT_EQ(v->dims, -1);
    } else {
      ASSERT_EQ(v->dims, 1);
      EXPECT_EQ(v->dimList[0], 4);
    }
  }
}

// ---- Follow-up statements ----------------------------------------------------------

// The default form: a plain variable declared without a value in a loop
// body gets its empty value each time: "%s = \"\";" for a string,
// "unset(%s);" for a variant, "%s = 0;" for the others.
struct LoopRow {
  int64_t loop;          // the kind of the enclosing node; 0 none
  const char* source;    // the declaration
  const char* followUp;  // what shows the generated statement; "" none
};

TEST(FollowUps, LoopBodiesResetTheirVariables) {
  const LoopRow rows[] = {
      {BlockKind::While, "string s;", "stmt @1: 18:s = \"\""},
      {BlockKind::Do, "variant v;", "stmt @1: unset( 18:v@1 )@1"},
      {BlockKind::For, "int n;", "stmt @1: 18:n = 0"},
      {BlockKind::While, "BYTE b;", "stmt @1: 18:b = 0"},
      {BlockKind::Foreach, "int n;", ""},
      {0, "int n;", ""},
      {BlockKind::While, "int n = true;", ""},
      {BlockKind::While, "object o;", ""},
  };
  for (const LoopRow& row : rows) {
    ParseFixture f;
    if (row.loop != 0) OpenLevel(f.parser, row.loop);
    OpenLevel(f.parser, BlockKind::Statement);  // a plain block inside the loop
    f.Parse(row.source);
    std::string seen = DumpTree(f.parser->levelFirst);
    for (const std::string& m : f.messages) seen += m + "\n";
    if (row.followUp[0] != 0) {
      EXPECT_NE(seen.find(row.followUp), std::string::npos) << row.source << "\n" << seen;
    } else {
      EXPECT_EQ(f.parser->levelFirst->next, nullptr) << row.source << "\n" << seen;
      EXPECT_TRUE(f.messages.empty()) << row.source << "\n" << seen;
    }
  }
}

// A generated statement's node keeps its text after the statement has
// ended: the compile reads it (the flow check of a function's end, the
// listing, the reports). The generated text itself is freed at once, and
// its pages lose their access: the node's text lies in the copy that the
// parser keeps.
TEST(FollowUps, AGeneratedStatementKeepsItsText) {
  ParseFixture f;
  OpenLevel(f.parser, BlockKind::For);
  OpenLevel(f.parser, BlockKind::Statement);
  f.Parse("int n; string s;");
  std::string texts;
  for (const BlockNode* n = f.parser->levelFirst; n != nullptr; n = n->next) {
    ASSERT_NE(n->textStart, nullptr);
    texts += std::string(n->textStart, static_cast<size_t>(n->textPos - n->textStart)) + "|";
  }
  EXPECT_NE(texts.find("|n = 0|"), std::string::npos) << texts;
  EXPECT_NE(texts.find("|s = \"\"|"), std::string::npos) << texts;
}

// A name of 200 bytes or more, or an array, gets no follow-up.
TEST(FollowUps, LongNamesAndArraysGetNone) {
  ParseFixture f;
  OpenLevel(f.parser, BlockKind::While);
  f.Parse("int " + std::string(200, 'n') + ";");
  EXPECT_EQ(f.parser->levelFirst->next, nullptr);
  TestParser t;
  OpenLevel(t.p, BlockKind::While);
  VarRecord* a = AddGlobal(t.p, "a", 6);
  a->dims = 1;
  t.Named(18, a)->declMark = 1;
  EXPECT_EQ(Semicolon(t), ScanDone);
  EXPECT_EQ(t.p->levelFirst->next, nullptr);
}

// Native code with class semantics: an object variable of a class with a
// constructor is followed by the call of its constructor, at file scope
// and in a function; extern declares it without one. The default form and
// native code without class semantics generate nothing.
class ConstructorCalls : public ::testing::Test {
 protected:
  // The items of the statements after the declaration, as dumped.
  static std::string After(const ParseFixture& f) {
    const BlockNode* first = f.parser->levelFirst;
    return first != nullptr ? DumpTree(first->next) : "";
  }
};

TEST_F(ConstructorCalls, OfAnObjectVariable) {
  struct Row {
    uint64_t native;
    uint64_t semantics;
    bool inFunction;
    const char* source;
    bool generated;
  };
  const Row rows[] = {
      {1, 1, false, "object w;", true},
      {1, 1, true, "object w;", true},
      {1, 1, false, "extern object w;", false},
      {1, 0, false, "object w;", false},
      {0, 1, false, "object w;", false},
  };
  for (const Row& row : rows) {
    ParseFixture f;
    f.parser->frontContext->Decl.cppClassSemantics = row.semantics;
    f.parser->nativeMode = row.native;
    ClassRecord* widget = AddClass(f.parser, "Widget");
    widget->constructorMark = 1;
    if (row.inFunction) f.parser->currentFunction = AddFunction(f.parser, "main");
    f.parser->lookupClass = widget;
    f.Parse(row.source);
    const std::string after = After(f);
    // The generated text is w.Widget();: the constructor is called through
    // the variable (the member access, then the call of its name).
    EXPECT_EQ(after.find(":w -> Widget( )@1") != std::string::npos, row.generated)
        << row.source << " native " << row.native << " semantics " << row.semantics << "\n"
        << after;
    f.parser->currentFunction = nullptr;
  }
}

// The text a structure body left is scanned first, then the declaration's
// own follow-up; a refused statement scans neither and frees both.
TEST(FollowUps, PendingStructureTextComesFirst) {
  ParseFixture f;
  OpenLevel(f.parser, BlockKind::While);
  auto* text = static_cast<char*>(PgAllocSized(64));
  std::memcpy(text, "first;", 7);
  f.parser->frontContext->DeclWords.pendingStructText = text;
  f.Parse("string s;");
  EXPECT_EQ(DumpTree(f.parser->levelFirst),
            "  stmt @1: decl:18:s\n  stmt @1: 1282:first\n  stmt @1: 18:s = \"\"\n");
  EXPECT_EQ(f.parser->frontContext->DeclWords.pendingStructText, nullptr);

  ParseFixture refused;
  text = static_cast<char*>(PgAllocSized(64));
  std::memcpy(text, "second;", 8);
  refused.parser->frontContext->DeclWords.pendingStructText = text;
  refused.Parse("a = ;");
  EXPECT_EQ(refused.parser->frontContext->DeclWords.pendingStructText, nullptr);
  EXPECT_EQ(refused.parser->qualifiedRefs->next, nullptr);  // "second" was never scanned
}

// Every ";" forgets the pending array typedef, refused or not.
TEST(FollowUps, EverySemicolonResetsTheMarkers) {
  TestParser t;
  t.p->frontContext->DeclWords.pendingArrayTypedef = 3;
  t.p->frontContext->DeclWords.pendingArrayVar = reinterpret_cast<VarRecord*>(t.p->globalVars);
  t.p->interpState = kInterpLiteral;
  t.p->conditionFlag = BlockKind::Case;
  EXPECT_EQ(Semicolon(t), ScanError);
  EXPECT_EQ(t.p->frontContext->DeclWords.pendingArrayTypedef, -1);
  EXPECT_EQ(t.p->frontContext->DeclWords.pendingArrayVar, nullptr);
  EXPECT_EQ(t.p->interpState, kInterpNone);
}

}  // namespace
}  // namespace zav::frontend_test
