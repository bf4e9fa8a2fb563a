// The option directives through the parser: the switches their numbers
// set, where they are refused, set_inclusion, uniform, #pragma pack and its
// stack, the native switch and the number hook (native octal literals,
// numbers as define arguments).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/front_context.h"
#include "tests/frontend/frontend_test_util.h"
#include "tests/frontend/parse_dump.h"
#include "tests/parse/sym_parser.h"

namespace zav::frontend_test {
namespace {

// The compiler's native_only_flag keyword, as the compiler registers it.
int64_t NativeOnlyFlag(TSyntax* record, IrpNode*) {
  if (record->context != 1) {
    return ReportUnexpected(record, "Unexpected Directive: 'native_only_flag'");
  }
  PushContext(record, PardexOf(record)->ctxNativeOnlyValue, 0);
  return ScanDone;
}

int g_hookCalls = 0;
void CountNativeSwitch(TPardex*) { ++g_hookCalls; }

// A parser of the compile path: native_only_flag is known, and the native
// switch's process-wide words are put back after each test.
class Options : public ::testing::Test {
 protected:
  void SetUp() override {
    AddIrp(f.parser->scanner, "native_only_flag", &NativeOnlyFlag, f.parser->ownerNumber2);
    saved_ = *f.parser->exprWords;
  }
  void TearDown() override {
    *f.parser->exprWords = saved_;
    SetNativeModeHook = nullptr;
  }
  ParseFixture f;

 private:
  ExprGlobals saved_{};
};

struct SwitchRow {
  const char* source;
  uint64_t cppMode, callConv, dollarPlain, showIncluded;
};

// Only 1 turns cpp_mode and show_included on; dollar_inside 0 makes "$"
// plain text, any other number keeps interpolation.
TEST(OptionDirectives, TheSwitchesTheirNumbersSet) {
  const SwitchRow rows[] = {
      {"cpp_mode 1", 1, 1, 0, 0},
      {"cpp_mode 1\ncpp_mode 0", 0, 0, 0, 0},
      {"cpp_mode 2", 0, 0, 0, 0},
      {"dollar_inside 0", 0, 0, 1, 0},
      {"dollar_inside 0\ndollar_inside 2", 0, 0, 0, 0},
      {"show_included 1", 0, 0, 0, 1},
      {"show_included 1\nshow_included 2", 0, 0, 0, 0},
  };
  for (const SwitchRow& row : rows) {
    ParseFixture f;
    f.Parse(row.source);
    TPardex* p = f.parser;
    EXPECT_EQ(p->cppMode, row.cppMode) << row.source;
    EXPECT_EQ(p->callConv, row.callConv) << row.source;
    EXPECT_EQ(p->dollarPlain, row.dollarPlain) << row.source;
    EXPECT_EQ(p->showIncluded, row.showIncluded) << row.source;
    EXPECT_EQ(p->scanner->context, 1u) << row.source;
    EXPECT_TRUE(f.messages.empty()) << row.source;
  }
}

// A plain "$" after dollar_inside 0; interpolation again after 2.
TEST(OptionDirectives, DollarInsideDecidesWhatADollarIs) {
  ParseFixture f;
  f.Parse("string s; string t;\ndollar_inside 0\nt = \"a$s\";\ndollar_inside 2\nt = \"a$s\";");
  EXPECT_EQ(f.Tree(),
            "tree:\n  stmt @1: decl:18:s\n  stmt @1: decl:18:t\n  stmt @3: 18:t = \"a$s\"\n"
            "  stmt @5: 18:t = \"a\" + 18:s + \"\"\n");
}

// The directive words stand at file or statement level, never after "#"
// or inside a statement.
TEST(OptionDirectives, WhereTheyAreRefused) {
  const struct {
    const char* source;
    const char* message;
  } rows[] = {
      {"#cpp_mode 1", "error: Unexpected Directive: 'cpp_mode'"},
      {"x = cpp_mode", "error: Unexpected Directive: 'cpp_mode'"},
      {"#dollar_inside 1", "error: Unexpected Directive: 'dollar_inside'"},
      {"#show_included 1", "error: Unexpected Directive: 'show_included'"},
      {"#set_lib \"x\"", "error: Unexpected Directive: 'set_lib'"},
      {"#set_inclusion A \"x\"", "error: Unexpected Directive: 'set_inclusion'"},
      {"x = uniform", "error: Unexpected 'uniform'"},
  };
  for (const auto& row : rows) {
    ParseFixture f;
    f.Parse(row.source);
    ASSERT_FALSE(f.messages.empty()) << row.source;
    EXPECT_EQ(f.messages.front(), row.message) << row.source;
    EXPECT_EQ(f.parser->cppMode, 0u) << row.source;
  }
}

// The newest record of a name is the one inclusion reads; its value is the
// text between the quotes as it stands.
TEST(OptionDirectives, SetInclusionRecords) {
  ParseFixture f;
  f.Parse("set_inclusion LIB \"/usr/a\"\nset_inclusion LIB \"c:\\\\b\\\\\"\nint x;");
  InclusionNameNode* newest = f.parser->inclusionNames;
  ASSERT_NE(newest, nullptr);
  EXPECT_STREQ(newest->name, "LIB");
  EXPECT_STREQ(newest->value, "c:\\\\b\\\\");
  ASSERT_NE(newest->next, nullptr);
  EXPECT_STREQ(newest->next->value, "/usr/a");
  EXPECT_EQ(f.Tree(), "tree:\n  stmt @3: decl:18:x\n");
  EXPECT_TRUE(f.messages.empty());
}

// uniform opens the declaration it stands before; the type word closes it.
TEST(OptionDirectives, Uniform) {
  ParseFixture f;
  f.Parse("uniform float a;\nuniform const float b;");
  EXPECT_EQ(f.Tree(), "tree:\n  stmt @1: decl:18:a\n  stmt @2: decl:18:b\n");
  EXPECT_TRUE(f.messages.empty());

  TestParser t;
  t.p->conditionFlag = BlockKind::Shader;
  t.p->depth = 1;
  PushContext(t.s(), t.p->bracketContext, 0);
  EXPECT_EQ(OnUniform(t.s(), nullptr), ScanDone);
  EXPECT_EQ(t.s()->context, t.p->ctxUniformWord);
  PopContext(t.s(), 1);
  t.p->depth = 2;
  EXPECT_EQ(OnUniform(t.s(), nullptr), ScanError);
  EXPECT_EQ(t.messages, std::vector<std::string>{"Unexpected 'uniform'"});
}

struct PackRow {
  const char* source;
  uint64_t packStack;
  uint64_t packDepth;
  std::vector<std::string> messages;
};

TEST(OptionDirectives, PragmaPack) {
  const PackRow rows[] = {
      {"#pragma pack(push, 1)\n#pragma pack(push,1)\n#pragma pack(pop)\n", 1, 1, {}},
      {"#pragma pack(push, 1)\n#pragma pack(push, 1)\n#pragma pack(pop)\n#pragma pack(pop)\n", 0,
       0, {}},
      {"#pragma   pack ( push , 1 ) trailing text\nint x;", 1, 1, {}},
      {"#pragma pack(pop)\nint x;", 0, 0, {"error: #pragma pack(pop) without a pack(push, 1)"}},
      {"#pragma pack(push, 10)\nint x;", 0, 0,
       {"error: #pragma pack: only pack(push, 1) and pack(pop) are supported"}},
      {"#pragma pack(push, 2)\n", 0, 0,
       {"error: #pragma pack: only pack(push, 1) and pack(pop) are supported"}},
      {"#pragma pack(1)\n", 0, 0,
       {"error: #pragma pack: only pack(push, 1) and pack(pop) are supported"}},
      {"#pragma pack()\n", 0, 0,
       {"error: #pragma pack: only pack(push, 1) and pack(pop) are supported"}},
      {"#pragma pack\n", 0, 0,
       {"error: #pragma pack: only pack(push, 1) and pack(pop) are supported"}},
      {"#pragma packed(push, 1)\n", 0, 0,
       {"out: Warning: #pragma ignored, File: , String: 1, Offset in string: 7"}},
      {"#pragma once\nint x;", 0, 0,
       {"out: Warning: #pragma ignored, File: , String: 1, Offset in string: 7"}},
      {"#pragma\nint x;", 0, 0,  // nothing after the word on its line
       {"out: Warning: #pragma ignored, File: , String: 2, At the end of string"}},
      {"pragma = 1;", 0, 0, {}},  // without "#" an ordinary word
  };
  for (const PackRow& row : rows) {
    ParseFixture f;
    f.Parse(row.source);
    EXPECT_EQ(f.parser->packStack, row.packStack) << row.source;
    EXPECT_EQ(f.parser->packDepth, row.packDepth) << row.source;
    if (row.messages.empty() || row.messages[0].rfind("out:", 0) == 0) {
      EXPECT_EQ(f.messages, row.messages) << row.source;
    } else {
      ASSERT_FALSE(f.messages.empty()) << row.source;
      EXPECT_EQ(f.messages.front(), row.messages.front()) << row.source;
    }
    // The rest of the line is skipped; the next one is source again.
    EXPECT_EQ(f.parser->onDirectiveLine, 0u) << row.source;
  }
  ParseFixture g;
  g.Parse("#pragma pack(push, 1)\nint x;\n#pragma pack(pop)\nint y;");
  EXPECT_EQ(g.Tree(), "tree:\n  stmt @2: decl:18:x\n  stmt @4: decl:18:y\n");
}

// Every level of packStack is kept: the 65th push is refused, and popping
// the 64 levels reads packed down to the last one.
TEST(OptionDirectives, PackDeeperThanItsStackIsRefused) {
  std::string source;
  for (int i = 0; i < 65; ++i) source += "#pragma pack(push, 1)\n";
  ParseFixture f;
  f.Parse(source);
  EXPECT_EQ(f.messages,
            std::vector<std::string>{"error: #pragma pack(push, 1) nested more than 64 deep"});
  EXPECT_EQ(f.parser->packDepth, 64u);
  for (int i = 64; i > 0; --i) {
    EXPECT_EQ(f.parser->packStack & 1, 1u) << i;
    f.Parse("#pragma pack(pop)\n");
  }
  EXPECT_EQ(f.parser->packDepth, 0u);
  EXPECT_EQ(f.parser->packStack, 0u);
}

// native_only_flag: 1 and 2 switch native code on (2 with the native class
// layout), anything else off; the expression parser's words follow, the
// compiler's hook runs, and the removed words are names from then on.
TEST_F(Options, TheNativeSwitch) {
  SetNativeModeHook = &CountNativeSwitch;
  g_hookCalls = 0;
  f.parser->frontContext->Decl.cppClassSemantics = 0;
  f.Parse("native_only_flag 1\nint color; int exp; int point; int vector; int normal;");
  EXPECT_EQ(f.parser->nativeMode, 1u);
  EXPECT_EQ(f.parser->exprWords->NativeCodeFlag, 1u);
  EXPECT_EQ(f.parser->exprWords->NativePrefixMark, 18u);
  EXPECT_EQ(f.parser->frontContext->Decl.cppClassSemantics, 0u);
  EXPECT_EQ(g_hookCalls, 1);
  EXPECT_TRUE(f.messages.empty());
  EXPECT_EQ(f.Tree(),
            "tree:\n  stmt @2: decl:18:color\n  stmt @2: decl:18:exp\n  stmt @2: decl:18:point\n"
            "  stmt @2: decl:18:vector\n  stmt @2: decl:18:normal\n");

  f.Parse("native_only_flag 0");
  EXPECT_EQ(f.parser->nativeMode, 0u);
  EXPECT_EQ(f.parser->exprWords->NativeCodeFlag, 0u);
  EXPECT_EQ(g_hookCalls, 1);
  f.Parse("native_only_flag 2");
  EXPECT_EQ(f.parser->nativeMode, 1u);
  EXPECT_EQ(f.parser->frontContext->Decl.cppClassSemantics, 1u);
}

// The native switch is the words of its parse only: an expression parser
// made while a native parse lives keeps the default rules, and its own
// switch leaves the parse's words alone.
TEST_F(Options, TheNativeSwitchStaysWithItsParse) {
  f.Parse("native_only_flag 1");
  ASSERT_EQ(f.parser->exprWords->NativeCodeFlag, 1u);
  parse_test::SymParser other;
  other.Parse("a %= b");  // a compound operator of native code only
  EXPECT_EQ(other.messages, std::vector<std::string>{"Unexpected operator after an operator"});
  f.Parse("native_only_flag 0");
  {
    parse_test::NativeMode on(other);
    other.Parse("a %= b");
    EXPECT_TRUE(other.messages.empty());
    EXPECT_EQ(f.parser->exprWords->NativeCodeFlag, 0u);
  }
}

// Native code reads 0 and octal digits as octal unless a decimal digit,
// point or exponent follows; the default form reads them in decimal.
TEST_F(Options, NativeOctalLiterals) {
  f.Parse("native_only_flag 1\nint a = 010; int b = 0777; int c = 08; int d = 09;\n"
          "float e = 0.5; int g = 0; int h = 0x10;");
  EXPECT_EQ(f.Tree(),
            "tree:\n  stmt @2: decl:18:a = 8\n  stmt @2: decl:18:b = 511\n  stmt @2: decl:18:c = 8\n"
            "  stmt @2: decl:18:d = 9\n  stmt @3: decl:18:e = 0.5\n  stmt @3: decl:18:g = 0\n"
            "  stmt @3: decl:18:h = 16\n");
  ParseFixture plain;
  plain.Parse("int a = 010;");
  EXPECT_EQ(plain.Tree(), "tree:\n  stmt @1: decl:18:a = 10\n");
}

// The slot number of __slot goes to the next function declaration.
TEST(OptionDirectives, SlotNumber) {
  TestParser t;
  PushContext(t.s(), t.p->ctxSlotNumber, 0);
  EXPECT_EQ(OnNumber(t.s(), nullptr, 1, 12), ScanDone);
  EXPECT_EQ(t.p->explicitSlot, 12);
  EXPECT_EQ(t.s()->context, 1u);
}

}  // namespace
}  // namespace zav::frontend_test
