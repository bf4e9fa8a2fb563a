// The parse phase: template sources becoming output statements around their
// code sections, the inline-assembler block marks and the native-code
// directive.
//
// The front end's own statement keywords are not what these tests are
// about, so the code of the sections is kept to words the tests register
// themselves ("probe", numbers) and to the "?" of a close mark, whose
// statement-level meaning (the context after "?") the fixture gives the
// parser's "?" here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../frontend/parse_dump.h"
#include "codegen/codegen.h"
#include "codegen/wiring/wiring.h"
#include "compiler_fixture.h"

namespace zav::codegen_test {
namespace {

struct Probe {
  std::vector<uint64_t> keywordLines;  // scan line of every "probe"
  std::vector<uint64_t> numbers;       // numbers the parser's owner read
};
Probe* g_probe = nullptr;

int64_t ProbeKeyword(TSyntax* s, IrpNode*) {
  if (g_probe != nullptr) g_probe->keywordLines.push_back(GetScanLine(s));
  return ScanDone;
}

int64_t ProbeNumber(TSyntax*, IrpNode*, int64_t, uint64_t value) {
  if (g_probe != nullptr) g_probe->numbers.push_back(value);
  return ScanDone;
}

// "?" at statement level opens the context after "?" (elsewhere it is not
// the fixture's business).
int64_t StatementQuestion(TSyntax* s, IrpNode*) {
  TPardex* p = PardexOf(s);
  if (s->context != 1) return ScanPass;
  PushContext(s, p->ctxAfterQuestion, 0);
  return ScanDone;
}

// A compiler for template sources with the probes above.
class TemplateFixture : public CompilerFixture<> {
 public:
  explicit TemplateFixture(uint64_t templateMode = 1) {
    c->TemplateMode = templateMode;
    TSyntax* sc = s();
    (void)AddIrp(sc, "probe", &ProbeKeyword, c->ownerNumber2);
    (void)AddChifrIrp(sc, &ProbeNumber, c->ownerNumber2);
    IrpNode* question = FindKeyword(sc, "?", c->ownerNumber2);
    if (question != nullptr) question->handler = reinterpret_cast<AnyHandler>(&StatementQuestion);
    g_probe = &probe;
  }
  ~TemplateFixture() { g_probe = nullptr; }

  // Every statement's items in their parsed form, filed or still pending,
  // one after the other.
  std::string Statements() const {
    std::string out;
    auto add = [&](const ExprOperand* items) {
      if (items == nullptr) return;
      if (!out.empty()) out += ' ';
      out += frontend_test::DumpItems(items);
    };
    for (const BlockNode* n = c->levelFirst; n != nullptr; n = n->next) add(n->items);
    bool filed = false;
    for (const BlockNode* n = c->levelFirst; n != nullptr; n = n->next) filed |= n->items == c->ItemFirst();
    if (!filed) add(c->ItemFirst());
    return out;
  }

  Probe probe;
};

struct TemplateCase {
  const char* source;
  const char* statements;
};

TEST(Template, TextRunsBecomeOutputStatements) {
  const TemplateCase rows[] = {
      // No open mark: the whole text at the end of the buffer, without the
      // terminating zero byte the caller counted.
      {"Hello, world\n", R"(print "Hello, world\n")"},
      {"Hello", R"(print "Hello")"},
      // A tag-like run and a "?" in text are text.
      {"<b>bold</b> & more\n", R"(print "<b>bold</b> & more\n")"},
      {"Why? Because.", R"(print "Why? Because.")"},
      {"a < b > c", R"(print "a < b > c")"},
      // The run before a code section ends at its "<"; the section does not
      // end before the buffer does, and nothing is output twice.
      {"Page <?php", R"(print "Page ")"},
      {"Page <? probe", R"(print "Page ")"},
      // Line ends and symbols alone are no text.
      {"\n\n", ""},
      {"<?php", ""},
  };
  for (const TemplateCase& row : rows) {
    TemplateFixture f;
    EXPECT_EQ(f.Parse(row.source), 1);
    EXPECT_EQ(f.Statements(), row.statements) << "source: " << row.source;
    EXPECT_TRUE(f.log.texts.empty()) << "source: " << row.source;
  }
}

TEST(Template, CodeBeginsAfterTheOpenMarkWithOrWithoutPhp) {
  for (const char* source : {"A<?php probe", "A<? probe", "A<?\tprobe", "A<?probe"}) {
    TemplateFixture f;
    f.Parse(source);
    EXPECT_EQ(f.Statements(), R"(print "A")") << source;
    EXPECT_EQ(f.probe.keywordLines, (std::vector<uint64_t>{1})) << source;
    EXPECT_EQ(f.c->InCodeSection, 1u) << source;
    EXPECT_EQ(f.s()->currentOwner, f.c->ownerNumber2) << source;
  }
}

TEST(Template, AWordOrNumberRightAfterTheMarkIsReadAgainAsCode) {
  // Both words reach the parser and see the lines they see in code read
  // directly: the line end after the first word is counted once.
  TemplateFixture code(0);
  code.Parse("probe\r\nprobe\n");
  TemplateFixture f;
  f.Parse("<?probe\r\nprobe\n");
  EXPECT_EQ(f.probe.keywordLines.size(), 2u);
  EXPECT_EQ(f.probe.keywordLines, code.probe.keywordLines);
  EXPECT_EQ(f.Statements(), "");

  TemplateFixture g;
  g.Parse("x<?7 ");
  EXPECT_EQ(g.probe.numbers, (std::vector<uint64_t>{7}));
  EXPECT_EQ(g.Statements(), R"(print "x")");
}

TEST(Template, TheCloseMarkReturnsToText) {
  const TemplateCase rows[] = {
      {"<?php ?>", ""},
      {"<?php ?>\n\n", ""},  // line ends after the close mark are no text
      {"<?php ?>tail", R"(print "tail")"},
      {"<? probe ?> tail\n", R"(print " tail\n")"},
  };
  for (const TemplateCase& row : rows) {
    TemplateFixture f;
    f.Parse(row.source);
    EXPECT_EQ(f.Statements(), row.statements) << "source: " << row.source;
    EXPECT_TRUE(f.log.texts.empty()) << "source: " << row.source;
  }
  TemplateFixture f;
  f.Parse("<?php ?>");
  EXPECT_EQ(f.c->InCodeSection, 0u);
  EXPECT_EQ(f.c->TemplateTextPending, 0u);
  EXPECT_EQ(f.s()->currentOwner, f.c->TemplateOwner);
}

TEST(Template, TextBeforeAndAfterACodeSection) {
  TemplateFixture f;
  f.Parse("A<?php ?>B");
  EXPECT_EQ(f.Statements(), R"(print "A" print "B")");
}

TEST(Template, AnOpenMarkAtTheVeryEndOfAnUnterminatedBuffer) {
  TemplateFixture f;
  char text[] = "Hi <?";
  f.c->ParseBuffer(text, sizeof text - 1);
  EXPECT_EQ(f.Statements(), R"(print "Hi ")");
}

TEST(Template, AnOpenMarkInsideAnotherContextIsRefused) {
  TemplateFixture f;
  f.Parse("a <<? b");
  EXPECT_EQ(f.log.texts, (std::vector<std::string>{"Incorrect syntax"}));
  EXPECT_EQ(f.s()->scanOk, 0);
}

TEST(Template, ASourceThatIsNoTemplateIsCodeFromTheStart) {
  TemplateFixture f(0);
  f.Parse("probe 5 <b> text");
  EXPECT_EQ(f.probe.keywordLines, (std::vector<uint64_t>{1}));
  EXPECT_EQ(f.probe.numbers, (std::vector<uint64_t>{5}));
  EXPECT_EQ(f.Statements().find("print"), std::string::npos);
  EXPECT_EQ(f.c->InCodeSection, 0u);
}

// ---- Inline-assembler block marks ------------------------------------------------

struct AsmCase {
  const char* source;
  std::vector<std::string> messages;
  bool backInCode;  // the block ended before the source did: the parser read "probe"
};

TEST(AsmBlockMarks, OpenAndCloseAndTheirRefusals) {
  const std::string syntax = "Syntax error";
  const std::string open = "asm: unbalanced braces";  // the source ends inside the block
  const AsmCase rows[] = {
      {"asm { } probe", {}, true},
      {"__asma { get } probe", {syntax, open}, false},  // "}" outside the block's base context
      {"_asm { { } probe", {syntax}, true},             // "{" not right after the keyword
      {"asm { get GET", {syntax, open}, false},         // "get" in a nested context
  };
  for (const AsmCase& row : rows) {
    TemplateFixture f(0);
    f.Parse(row.source);
    EXPECT_EQ(f.log.texts, row.messages) << row.source;
    EXPECT_EQ(f.c->errorSeen, row.messages.empty() ? 0 : 1) << row.source;
    // The parser's owner is current again: after the block, or where the
    // source ends inside it.
    EXPECT_EQ(f.s()->currentOwner, f.c->ownerNumber2) << row.source;
    EXPECT_EQ(f.c->AsmBin->blockState, 0) << row.source;
    EXPECT_EQ(f.s()->caseInsensitive, 0) << row.source;
    EXPECT_EQ(f.probe.keywordLines.size(), row.backInCode ? 1u : 0u) << row.source;
  }
}

// ---- The native-code directive ---------------------------------------------------

TEST(NativeOnlyFlag, OnlyAtStatementLevel) {
  TemplateFixture f(0);
  TSyntax* s = f.s();
  char text[] = "native_only_flag 2";
  SetScanBuf(s, text, sizeof text);
  BeginScan(s);
  EXPECT_EQ(OnNativeOnlyFlag(s, nullptr), ScanDone);
  EXPECT_EQ(s->context, f.c->ctxNativeOnlyValue);  // the parser's number hook takes the value
  EXPECT_TRUE(f.log.texts.empty());
  // Inside a function body (any context but the statement level) it is refused.
  EXPECT_EQ(OnNativeOnlyFlag(s, nullptr), ScanError);
  EXPECT_EQ(f.log.texts, (std::vector<std::string>{"Unexpected Directive: 'native_only_flag'"}));
  EndScan(s);
}

}  // namespace
}  // namespace zav::codegen_test
