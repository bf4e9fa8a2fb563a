// Conditions of #if and #elif: the grammar and its values, where a
// condition stops, symbols and the predefined names of each target, and
// the name test after #ifdef, #ifndef and #undef.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/front_context.h"
#include "memory/memory.h"
#include "tests/frontend/frontend_test_util.h"
#include "tests/frontend/parse_dump.h"

namespace zav::frontend_test {
namespace {

void FreeSymbols(TPardex* p) {
  for (SymbolRecord* r = SymbolList(p); r != nullptr;) {
    SymbolRecord* next = r->next;
    FreeCh(reinterpret_cast<uint64_t*>(&r->name));
    if (r->value != nullptr) FreeCh(reinterpret_cast<uint64_t*>(&r->value));
    FreeS(r);
    r = next;
  }
  SymbolList(p) = nullptr;
}

// Every test leaves the target words and the re-include flag as it found
// them.
class Conditions : public ::testing::Test {
 protected:
  void SetUp() override { ResetTargetSettings(); }
  void TearDown() override {
    ResetTargetSettings();
    t.p->frontContext->Preprocessor.reincludeMode = 0;
    FreeSymbols(t.p);
  }
  int64_t Eval(const char* text, std::string* rest = nullptr) {
    const char* cursor = text;
    const int64_t v = EvalOrExpr(t.p, &cursor);
    if (rest != nullptr) *rest = cursor;
    return v;
  }
  TestParser t;
};

struct ValueRow {
  const char* condition;
  int64_t value;
  const char* rest;  // where the grammar stopped
};

const ValueRow kValues[] = {
    {"", 0, ""},
    {"0x1F == 31", 1, ""},
    {"0X1f", 31, ""},
    {"0x", 0, ""},
    {"0xg", 0, "g"},
    {"010 == 8", 1, ""},
    {"08 == 8", 1, ""},
    {"0789 == 0", 7, "89 == 0"},
    {"0777", 511, ""},
    {"18446744073709551615 == -1", 1, ""},
    {"18446744073709551617", 1, ""},
    {"9223372036854775807 + 1", INT64_MIN, ""},
    {"-9223372036854775807 * 3", INT64_MIN + 3, ""},
    {"-7 / 2 == -3", 1, ""},
    {"-7 % 2 == -1", 1, ""},
    {"7 % -2", 1, ""},
    {"5 / 0", 0, ""},
    {"5 % 0", 0, ""},
    {"(-9223372036854775807 - 1) / -1", INT64_MIN, ""},
    {"(-9223372036854775807 - 1) % -1", 0, ""},
    {"1 + 2 * 3", 7, ""},
    {"(1 + 2) * 3", 9, ""},
    {"10 - 4 - 3", 3, ""},
    {"100 / 10 / 5", 2, ""},
    {"1 || 0 && 0", 1, ""},
    {"(1 || 0) && 0", 0, ""},
    {"2 || 3", 1, ""},
    {"2 && 3", 1, ""},
    {"1 == 1 == 1", 1, ""},
    {"3 != 4", 1, ""},
    {"-1 < 0", 1, ""},
    {"2 <= 2", 1, ""},
    {"3 >= 4", 0, ""},
    {"1 > 0", 1, ""},
    {"!0", 1, ""},
    {"!7", 0, ""},
    {"~0 == -1", 1, ""},
    {"- -5", 5, ""},
    {"+5", 5, ""},
    {"!!2", 1, ""},
    {"(1", 1, ""},
    {"  ( 2 ) ", 2, ""},
    {"\t1\r", 1, ""},
    {"1 foo", 1, "foo"},
    {", 1", 0, ", 1"},
    {"2 << 1 == 0", 2, "<< 1 == 0"},
    {"2 >> 1", 2, ">> 1"},
    {"3 & 0", 3, "& 0"},
    {"3 | 0", 3, "| 0"},
    {"1 ? 2 : 3", 1, "? 2 : 3"},
    {"'a'", 0, "'a'"},
    {"10u", 10, "u"},
    {"1 = 1", 1, "= 1"},
    {"1\n+ 1", 1, "\n+ 1"},
    {"UNDEFINED_NAME == 0", 1, ""},
    {"defined", 0, ""},
    {"defined()", 0, ""},
};

TEST_F(Conditions, TheGrammarAndItsValues) {
  for (const ValueRow& row : kValues) {
    std::string rest;
    EXPECT_EQ(Eval(row.condition, &rest), row.value) << row.condition;
    EXPECT_EQ(rest, row.rest) << row.condition;
    EXPECT_EQ(EvalCondition(t.p, row.condition), row.value != 0 ? 1 : 0) << row.condition;
  }
}

TEST_F(Conditions, SymbolsInConditions) {
  Define(t.p, "B", "3");
  Define(t.p, "A", "B");
  Define(t.p, "EMPTY", "");
  Define(t.p, "NOVALUE", nullptr);
  Define(t.p, "ZERO", "0");
  Define(t.p, "Foo", "5");
  Define(t.p, "TAIL", "2 junk");
  Define(t.p, "_WIN", "1");
  Define(t.p, "EXPR", "defined(ZERO) && (B + 1) * 2");
  EXPECT_EQ(Eval("A == 3"), 1);
  EXPECT_EQ(Eval("A * A"), 9);
  EXPECT_EQ(Eval("EMPTY"), 1);
  EXPECT_EQ(Eval("NOVALUE"), 1);
  EXPECT_EQ(Eval("ZERO"), 0);
  EXPECT_EQ(Eval("defined ZERO"), 1);
  EXPECT_EQ(Eval("defined(ZERO) && defined ( NOVALUE )"), 1);
  EXPECT_EQ(Eval("FOO"), 0);  // names used as operands match case-sensitively
  EXPECT_EQ(Eval("defined(FOO)"), 0);
  EXPECT_EQ(Eval("defined(Foo)"), 1);
  EXPECT_EQ(Eval("TAIL + 1"), 3);  // the rest of a value text is ignored
  EXPECT_EQ(Eval("EXPR"), 1);
  EXPECT_EQ(Eval("defined(_WIN) && _WIN"), 1);  // a user symbol on every target
  // Newest first: a name defined again is the newer value.
  Define(t.p, "B", "4");
  EXPECT_EQ(Eval("A"), 4);
}

// A symbol whose value names itself, directly or through others, gives 0
// instead of recursing without end; so does a chain of values deeper than
// the limit, while a shorter chain is followed to its end.
TEST_F(Conditions, SymbolValuesThatNameThemselves) {
  Define(t.p, "SELF", "SELF");
  Define(t.p, "GROW", "GROW + 1");
  Define(t.p, "PING", "PONG * 2");
  Define(t.p, "PONG", "PING + 1");
  EXPECT_EQ(Eval("SELF"), 0);
  EXPECT_EQ(Eval("GROW"), 0);
  EXPECT_EQ(Eval("PING"), 0);
  EXPECT_EQ(Eval("GROW + 7"), 7);
  EXPECT_EQ(Eval("defined(SELF) && 2"), 1);

  char name[16];
  char value[16];
  std::snprintf(name, sizeof name, "S%d", 10);
  Define(t.p, name, "42");
  for (int i = 9; i >= 0; --i) {
    std::snprintf(name, sizeof name, "S%d", i);
    std::snprintf(value, sizeof value, "S%d", i + 1);
    Define(t.p, name, value);
  }
  EXPECT_EQ(Eval("S0"), 42);
  std::snprintf(name, sizeof name, "D%d", 100);
  Define(t.p, name, "42");
  for (int i = 99; i >= 0; --i) {
    std::snprintf(name, sizeof name, "D%d", i);
    std::snprintf(value, sizeof value, "D%d", i + 1);
    Define(t.p, name, value);
  }
  EXPECT_EQ(Eval("D0 + 1"), 1);
  EXPECT_EQ(Eval("D40"), 42);
}

// Operands nest to a depth far beyond any source and then read as
// nothing, so that the condition stops there instead of running out of
// stack.
TEST_F(Conditions, DeepNestingStops) {
  std::string deep(200, '(');
  deep += "1";
  deep += std::string(200, ')');
  EXPECT_EQ(Eval(deep.c_str()), 1);
  std::string deeper(1000, '(');
  deeper += "1";
  deeper += std::string(1000, ')');
  std::string rest;
  EXPECT_EQ(Eval(deeper.c_str(), &rest), 0);
  EXPECT_EQ(rest.size(), deeper.size() - 256);
  EXPECT_EQ(Eval(std::string(5000, '!').c_str()), 0);
  EXPECT_EQ(Eval((std::string(100, '!') + "0").c_str()), 0);
  EXPECT_EQ(Eval((std::string(101, '!') + "0").c_str()), 1);
}

// The defined names of each target: the Linux x86-64 set by default;
// -arch arm64, -arch win and the -target values select the others.
TEST_F(Conditions, PredefinedNamesOfEachTarget) {
  const char* const names[] = {
      "_M64",        "_ARM",          "_WIN",       "_LIN",        "_GUI",
      "_OBJ_NUM_BASE", "_ENGINE_DESK_UI", "_ZAV_SECRETRANDHEX", "_ZAV_NATIVE", "_ARM64",
      "_ANDROID",    "_MACOS",        "_IOS",       "_WIN64",      "__linux__",
      "__x86_64__",  "__amd64__",     "__aarch64__",
  };
  struct Target {
    std::vector<const char*> arch;
    std::vector<const char*> target;
    std::set<std::string> defined;
  };
  const std::set<std::string> common = {"_M64", "_OBJ_NUM_BASE", "_ENGINE_DESK_UI",
                                        "_ZAV_SECRETRANDHEX", "_ZAV_NATIVE"};
  auto with = [&](std::initializer_list<const char*> more) {
    std::set<std::string> s = common;
    for (const char* n : more) s.insert(n);
    return s;
  };
  const Target targets[] = {
      {{}, {}, with({"_LIN", "__linux__", "__x86_64__", "__amd64__"})},
      {{"arm64"}, {}, with({"_ARM", "_LIN", "_ARM64", "__linux__", "__aarch64__"})},
      {{"win"}, {}, with({"_WIN", "__linux__", "__x86_64__", "__amd64__"})},
      {{"win"}, {"windows"}, with({"_WIN", "_WIN64", "__x86_64__", "__amd64__"})},
      {{"arm64"}, {"windows"}, with({"_ARM", "_LIN", "_ARM64", "__aarch64__"})},
      {{}, {"macos"}, with({"_LIN", "_MACOS", "__x86_64__", "__amd64__"})},
      {{}, {"ios"}, with({"_ARM", "_LIN", "_ARM64", "_IOS", "__aarch64__"})},
      {{}, {"android"}, with({"_ARM", "_LIN", "_ARM64", "_ANDROID", "__linux__", "__aarch64__"})},
      {{"arm64", "x64"}, {}, with({"_LIN", "__linux__", "__x86_64__", "__amd64__"})},
      {{"ios"}, {}, with({"_ARM", "_LIN", "_ARM64", "_IOS", "__aarch64__"})},
  };
  for (const Target& target : targets) {
    ResetTargetSettings();
    std::string label;
    for (const char* a : target.arch) {
      EXPECT_EQ(ApplyArchSwitch(a), 1) << a;
      label += std::string(" -arch ") + a;
    }
    for (const char* v : target.target) {
      EXPECT_EQ(ApplyTargetSwitch(v), 1) << v;
      label += std::string(" -target ") + v;
    }
    std::set<std::string> defined;
    for (const char* n : names) {
      const uint64_t length = std::strlen(n);
      const int64_t d = IsSymbolDefined(t.p, n, length);
      if (d == 1) defined.insert(n);
      // As an operand the flags give their word, the others 1 or 0.
      EXPECT_EQ(SymbolValue(t.p, n, length) != 0, d == 1) << n << label;
      const std::string test = std::string("defined(") + n + ") == (" + n + " != 0)";
      EXPECT_EQ(EvalCondition(t.p, test.c_str()), 1) << test << label;
    }
    EXPECT_EQ(defined, target.defined) << label;
  }
  ResetTargetSettings();
  EXPECT_EQ(ApplyArchSwitch("linux"), 0);
  EXPECT_EQ(ApplyArchSwitch("sparc"), 0);
  EXPECT_EQ(ApplyTargetSwitch("beos"), 0);
  g_TargetSettings.zavNative = 0;
  EXPECT_EQ(IsSymbolDefined(t.p, "_ZAV_NATIVE", 11), 0);
  EXPECT_EQ(StdPlatformSymbol("__linux", 7), -1);
  EXPECT_EQ(StdPlatformSymbol("__linux__", 9), 1);
}

// A condition that stops before the end of its line keeps its value and
// is warned about, naming the file, the line and the text where it stopped.
const DumpCase kStops[] = {
    {"\n#if 2 << 1 == 0 \n\"A\"\n#endif",
     "tree:\npending: \"A\"\n",
     {"out: Warning: cond.zav: #if at line 2: the condition stops before '<< 1 == 0', the rest "
      "of the line is ignored"}},
    {"#if 0\n#elif 3 & 0 // why\n\"B\"\n#endif",
     "tree:\npending: \"B\"\n",
     {"out: Warning: cond.zav: #elif at line 2: the condition stops before '& 0', the rest of "
      "the line is ignored"}},
    {"#if , 1\n\"A\"\n#endif\n\"C\"",
     "tree:\npending: \"C\"\n",
     {"out: Warning: cond.zav: #if at line 1: the condition stops before ', 1', the rest of the "
      "line is ignored"}},
    // A branch already taken: the condition is not evaluated at all.
    {"#if 1\n#elif 2 << 1\n\"B\"\n#endif\n\"C\"", "tree:\npending: \"C\"\n", {}},
    {"#if (1 + /* c */ 2) // x y\n\"A\"\n#endif", "tree:\npending: \"A\"\n", {}},
};

TEST_F(Conditions, AConditionThatStopsBeforeTheEndOfItsLine) {
  for (const DumpCase& row : kStops) {
    ParseFixture f;
    f.parser->scanner->fileName = "cond.zav";
    f.Parse(row.source);
    EXPECT_EQ(f.Dump().substr(0, f.Dump().find("globals:")), row.dump) << row.source;
    EXPECT_EQ(f.messages, row.messages) << row.source;
  }
}

// Operands may nest 255 levels deep. A condition that nests deeper (through
// brackets, prefix operators or symbol values) is false as a whole, and an
// #if or #elif says so in the form of the warning above.
TEST_F(Conditions, AConditionNestedDeeperThan255LevelsIsFalseWithAWarning) {
  const std::string warning =
      "out: Warning: cond.zav: #%s at line %d: the condition nests deeper than 255 levels and "
      "is taken as false";
  auto deep = [](int n) { return std::string(n, '(') + "1" + std::string(n, ')'); };
  auto warned = [&](const char* directive, int line) {
    char text[200];
    std::snprintf(text, sizeof text, warning.c_str(), directive, line);
    return std::vector<std::string>{text};
  };
  struct Row {
    std::string condition;
    const char* branch;  // the branch compiled
    std::vector<std::string> messages;
  };
  const Row rows[] = {
      {deep(255), "A", {}},
      {deep(256), "B", warned("if", 1)},
      {deep(300) + " || 1", "B", warned("if", 1)},
      {std::string(255, '-') + "1", "A", {}},
      {std::string(257, '-') + "1", "B", warned("if", 1)},  // once read as 0 - 1: true
      {std::string(256, '!') + "0", "B", warned("if", 1)},
      {"DEEP", "B", warned("if", 1)},
      {"DEEP == 0", "B", warned("if", 1)},
  };
  for (const Row& row : rows) {
    ParseFixture f;
    f.parser->scanner->fileName = "cond.zav";
    Define(f.parser, "DEEP", deep(260).c_str());
    f.Parse("#if " + row.condition + "\n\"A\"\n#else\n\"B\"\n#endif");
    const std::string dump = f.Dump();
    EXPECT_EQ(dump.substr(0, dump.find("globals:")),
              std::string("tree:\npending: \"") + row.branch + "\"\n")
        << row.condition.substr(0, 40);
    EXPECT_EQ(f.messages, row.messages) << row.condition.substr(0, 40);
    FreeSymbols(f.parser);
  }
  ParseFixture f;
  f.parser->scanner->fileName = "cond.zav";
  f.Parse("#if 0\n#elif " + deep(256) + "\n\"A\"\n#endif");
  EXPECT_EQ(f.messages, warned("elif", 2));
  // The entries give 0 for such a condition, with no message.
  EXPECT_EQ(EvalCondition(t.p, deep(256).c_str()), 0);
  EXPECT_EQ(Eval((std::string(257, '-') + "1").c_str()), 0);
  EXPECT_EQ(Eval(deep(255).c_str()), 1);
  Define(t.p, "DEEP", deep(256).c_str());
  EXPECT_EQ(SymbolValue(t.p, "DEEP", 4), 0);
}

struct NameRow {
  const char* source;
  const char* taken;  // the text of the branches compiled
};

// #ifdef and #ifndef fold the letters of user and predefined names; the
// conditions do not.
TEST_F(Conditions, TheNameTest) {
  const NameRow rows[] = {
      {"#ifdef FOO\n\"A\"\n#endif", "A"},
      {"#ifdef foo\n\"A\"\n#endif", "A"},
      {"#ifndef Foo\n\"A\"\n#else\n\"B\"\n#endif", "B"},
      {"#if defined(FOO)\n\"A\"\n#else\n\"B\"\n#endif", "B"},
      {"#ifdef _m64\n\"A\"\n#endif", "A"},
      {"#if defined(_m64)\n\"A\"\n#else\n\"B\"\n#endif", "B"},
      {"#ifdef __LINUX__\n\"A\"\n#else\n\"B\"\n#endif", "B"},  // standard names are exact
      {"#ifdef _ARM\n\"A\"\n#else\n\"B\"\n#endif", "B"},
      {"#ifndef _ARM\n\"A\"\n#endif", "A"},
      {"#ifdef ZERO\n\"A\"\n#endif\n#if ZERO\n\"B\"\n#endif", "A"},
      {"#ifdef NOVALUE\n\"A\"\n#endif\n#if NOVALUE\n\"B\"\n#endif", "AB"},
      {"#if 1\n#elif 1\n#else\n#endif\n#ifdef FOO\n\"A\"\n#endif", "A"},
  };
  Define(t.p, "Foo", "5");
  Define(t.p, "ZERO", "0");
  Define(t.p, "NOVALUE", nullptr);
  for (const NameRow& row : rows) {
    ParseFixture f;
    SymbolList(f.parser) = SymbolList(t.p);
    f.Parse(row.source);
    SymbolList(f.parser) = nullptr;
    EXPECT_EQ(DumpItems(f.parser->ItemFirst()), std::string("\"") + row.taken + "\"")
        << row.source;
    EXPECT_TRUE(f.messages.empty()) << row.source;
  }
}

// While re-include mode is on the symbol list is not consulted; the
// predefined names still are.
TEST_F(Conditions, TheNameTestInReincludeMode) {
  Define(t.p, "GUARD", nullptr);
  ParseFixture f;
  f.parser->frontContext->Preprocessor.reincludeMode =
      1;  // after the construction, which starts a compilation
  SymbolList(f.parser) = SymbolList(t.p);
  f.Parse("#ifndef GUARD\n\"A\"\n#endif\n#ifdef _M64\n\"B\"\n#endif\n#if defined(GUARD)\n\"C\"\n#endif");
  SymbolList(f.parser) = nullptr;
  EXPECT_EQ(DumpItems(f.parser->ItemFirst()), "\"ABC\"");
}

// #undef: the record it pushed waits for the name, which removes the
// first symbol it names (letters folded) and pops the record; a
// predefined name stays defined.
TEST_F(Conditions, TheNameAfterUndef) {
  Define(t.p, "other", "1");
  Define(t.p, "Foo", "5");
  Define(t.p, "FOO2", "5");
  for (const char* word : {"FOO", "_M64", "missing"}) {
    auto* record = static_cast<CondRecord*>(AllocSFill(sizeof(CondRecord), 0));
    record->kind = 3;
    OpenIfs(t.p) = record;
    PushContext(t.s(), t.p->ctxDirectiveName, 0);
    EXPECT_EQ(TestDirectiveName(t.p, word, std::strlen(word)), ScanDone);
    EXPECT_EQ(OpenIfs(t.p), nullptr);
    EXPECT_EQ(t.s()->context, t.p->ctxSkipBranch);
    PopContext(t.s(), 1);
  }
  std::vector<std::string> left;
  for (SymbolRecord* r = SymbolList(t.p); r != nullptr; r = r->next) left.push_back(r->name);
  EXPECT_EQ(left, (std::vector<std::string>{"FOO2", "other"}));
  EXPECT_EQ(IsSymbolDefined(t.p, "_M64", 4), 1);
}

}  // namespace
}  // namespace zav::frontend_test
