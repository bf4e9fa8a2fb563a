// Parses through the dump fixture, and the dump format itself on trees and
// declaration lists built by hand.
#include <gtest/gtest.h>

#include <cstring>

#include "frontend/frontend.h"
#include "tests/frontend/frontend_test_util.h"
#include "tests/frontend/parse_dump.h"

namespace zav::frontend_test {
namespace {

// What a fresh parser declares itself.
#define FRESH_DECLS                                  \
  "globals:\n  Thr type=32 class=TThread\n"          \
  "externs:\nfunctions:\n"                           \
  "classes:\n  TThread kind=1 id=2 forward\n"

// A parse makes items through the base's operator and bracket handlers,
// the statement keywords, the word handler, the number intake and the
// statement end; unknown words become unresolved names, numbers constant
// operands.
const DumpCase kParses[] = {
    {"", "tree:\n" FRESH_DECLS, {}},
    // The if header opens its level, whose body the braces hold; the else
    // that return follows gets its node, the return node under it.
    {"a = b;\nif (a) { b; } else return;",
     "tree:\n  stmt @1: 1282:a = 1282:b\n  if @2: ( 1282:a@1 )@1\n    stmt @2: 1282:b\n"
     "  else @2\n    return implicit @2\n" FRESH_DECLS,
     {}},
    {"- x", "tree:\npending: neg 1282:x\n" FRESH_DECLS, {}},
    {"~~", "tree:\npending: ~ ~\n" FRESH_DECLS, {}},
    {"( )", "tree:\npending: ( )@1\n" FRESH_DECLS, {}},
    {"a )", "tree:\npending: 1282:a )\n" FRESH_DECLS, {}},
    {"-)", "tree:\npending: neg\n" FRESH_DECLS, {"error: Unexpected ')'"}},
    {"( a , b )", "tree:\npending: ( 1282:a@1 ,@1 1282:b@1 )@1\n" FRESH_DECLS, {}},
    {"1", "tree:\npending: 1\n" FRESH_DECLS, {}},
    // A second word after a single operand is a value not found, and so is
    // a number for the operand intake.
    {"a\nb\n 7",
     "tree:\npending: 1282:a\n" FRESH_DECLS,
     {"error: Value is not found: b", "error: Value unexpected"}},
    {"`",
     "tree:\n" FRESH_DECLS,
     {"out: Warning: There are not an interpretator for the special symbol, File: , String: 1, "
      "At the end of string"}},
};

TEST(ParseDump, ParsesOfTheCurrentVocabulary) {
  for (const DumpCase& row : kParses) ExpectDump(row);
}

TEST(ParseDump, ParseBufferStartsEveryParseClean) {
  ParseFixture f;
  f.parser->errorSeen = 1;
  EXPECT_EQ(f.Parse(" ; ;"), 1);
  EXPECT_EQ(f.parser->errorSeen, 0);
  EXPECT_EQ(f.parser->sourceStart, f.parser->stmtTextStart);
  EXPECT_EQ(f.parser->scanner->printMessages, 1);
  EXPECT_EQ(f.parser->scanner->currentOwner, f.parser->ownerNumber2);
  EXPECT_EQ(f.Parse("-)"), 1);
  EXPECT_EQ(f.parser->errorSeen, 1);  // the fixture's hook marks it, as the compiler's does
  EXPECT_EQ(f.parser->scanner->contextStack, nullptr);  // the scan was ended
}

// A tree and items of every form, built the way the handlers will build
// them, with two levels left open and a statement unfinished.
TEST(ParseDump, TreeAndItemForms) {
  TestParser t;
  TPardex* p = t.p;
  VarRecord* var = NewVar("count");
  var->next = p->globalVars;
  p->globalVars = var;

  t.s()->line = 1;
  t.Named(13, var)->declMark = 1;
  t.Op(ExprOp::Eq);
  t.Int(-5);
  t.Op(ExprOp::Plus);
  t.Operand(5, 7);
  t.Op(ExprOp::Mul);
  t.Float(2.5);
  t.Op(ExprOp::Minus);
  t.Float(1.0);
  t.Op(ExprOp::Bior);
  t.Text("a\"b\n\x01");
  NewBlockNode(p, 0);

  t.s()->line = 2;
  t.Open();
  t.Operand(1, 1, static_cast<uint64_t>(-2), 3);
  t.Close();
  p->conditionFlag = BlockKind::If;
  p->OnHeaderClosed();

  t.s()->line = 3;
  uint64_t v[3];
  const double d[3] = {1.0, 2.5, -0.5};
  std::memcpy(v, d, sizeof v);
  t.Operand(3, v[0], v[1], v[2]);
  NewBlockNode(p, 0);
  CloseImplicitBlocks(p);

  t.s()->line = 4;
  NewBlockNode(p, 1);  // a braced block: no items, the line of its brace
  p->parentNode->kind = BlockKind::Statement;
  p->implicitBody = 0;
  t.s()->line = 5;
  t.Operand(0, 0);
  ExprOperand* op = t.Op(ExprOp::Minus);
  op->base.code = 2;  // as a prefix keyword makes it
  op->base.aux = 1;
  t.Operand(9, 42);
  NewBlockNode(p, 0);
  p->levelLast->kind = BlockKind::Return;
  p->conditionFlag = BlockKind::While;
  p->OnHeaderClosed();
  p->conditionFlag = BlockKind::ElseIf;
  p->OnHeaderClosed();
  t.Op(ExprOp::UnNot);

  EXPECT_EQ(DumpParser(p),
            "tree:\n"
            "  stmt @1: decl:13:count = -5 + 7L * 2.5 - 1.0 | \"a\\\"b\\n\\x01\"\n"
            "  if @2: ( i(1,-2,3)@1 )@1\n"
            "    stmt @3: v(1.0,2.5,-0.5)\n"
            "  stmt @4\n"
            "    return @5: _ new k9:42\n"
            "    while @5\n"
            "      elseif implicit @5\n"
            "pending: ~\n"
            "open levels: 3\n"
            "globals:\n"
            "  count type=6\n"
            "  Thr type=32 class=TThread\n"
            "externs:\nfunctions:\n"
            "classes:\n  TThread kind=1 id=2 forward\n");
}

TEST(ParseDump, DeclarationLists) {
  TestParser t;
  TPardex* p = t.p;
  VarRecord* ptr = NewVar("p", 769);
  ptr->storage = 13;
  ptr->level = 2;
  ptr->dims = -1;
  ptr->classRecord = p->classList;
  ptr->next = p->globalVars;
  p->globalVars = ptr;
  p->externVars = NewVar("ext", 8);
  p->externVars->storage = 22;

  auto* f = static_cast<FuncRecord*>(AllocSFill(sizeof(FuncRecord), 0));
  std::memcpy(AllocCh(reinterpret_cast<uint64_t*>(&f->name), 4), "sum", 3);
  f->kind = 3;
  f->returnType = 6;
  f->params = NewVar("a");
  f->params->next = NewVar("b", 4);
  f->locals = NewVar("tmp", 7);
  p->funcList = f;
  NewBlockNode(p, 0);
  NewBlockNode(p, 0);
  f->bodyFirst = p->levelFirst;  // the body level goes to its function
  f->bodyLast = p->levelLast;
  p->levelFirst = p->levelLast = nullptr;
  NewBlockNode(p, 0);

  p->classList->membersFirst = NewVar("id", 5);
  auto* m = static_cast<FuncRecord*>(AllocSFill(sizeof(FuncRecord), 0));
  std::memcpy(AllocCh(reinterpret_cast<uint64_t*>(&m->name), 4), "Run", 3);
  p->classList->methods = m;

  EXPECT_EQ(DumpParser(p),
            "tree:\n  stmt @1\n"
            "globals:\n"
            "  p type=769 class=TThread storage=13 level=2 dims=-1\n"
            "  Thr type=32 class=TThread\n"
            "externs:\n  ext type=8 storage=22\n"
            "functions:\n"
            "  sum kind=3 ret=6 params=(a type=6, b type=4) locals=(tmp type=7) body=2\n"
            "classes:\n  TThread kind=1 id=2 forward members=(id type=5) methods=(Run)\n");
}

}  // namespace
}  // namespace zav::frontend_test
