// The storage, linkage and attribute words through the parser: where each
// is refused, what it records, the global blocks of outfile and GLOBAL,
// the language strings after extern and the GNU attribute lists of native
// code with their two lists.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frontend/frontend.h"
#include "frontend/front_context.h"
#include "tests/frontend/decl_test_util.h"
#include "tests/frontend/frontend_test_util.h"
#include "tests/frontend/parse_dump.h"

namespace zav::frontend_test {
namespace {

std::string Tree(const ParseFixture& f) {
  const std::string dump = f.Dump();
  return dump.substr(0, dump.find("globals:"));
}

struct RefusalRow {
  const char* source;
  bool inBody;  // parsed inside a function body
  const char* message;
};

// The first condition that fails refuses the word with its message.
TEST(LinkageWords, RefusedWhereTheyCannotStand) {
  const RefusalRow rows[] = {
      {"export extern int f;", false, "error: Unexpected 'extern'"},
      {"extern export int f;", false, "error: Unexpected 'export'"},
      {"infile extern int f;", false, ""},
      {"extern infile int f;", false, "error: Unexpected 'infile'"},
      {"extern GLOBAL x;", false, "error: Unexpected 'GLOBAL'"},
      {"extern outfile x;", false, "error: Unexpected 'outfile'"},
      {"infile outfile x;", false, "error: Unexpected 'outfile'"},
      {"export import int f;", false, "error: Unexpected 'import'"},
      {"export int f;", true, "error: Unexpected 'export'"},
      {"infile int f;", true, "error: Unexpected 'infile'"},
      {"thread int f;", true, "error: Unexpected 'thread'"},
      {"dynamic int f;", true, "error: Unexpected 'dynamic'"},
      {"x = tls", false, "error: Unexpected 'tls'"},
      {"x = export", false, "error: Unexpected 'export'"},
  };
  for (const RefusalRow& row : rows) {
    ParseFixture f;
    if (row.inBody) f.parser->currentFunction = AddFunction(f.parser, "main");
    f.Parse(row.source);
    const std::vector<std::string> expected =
        row.message[0] != 0 ? std::vector<std::string>{row.message} : std::vector<std::string>{};
    EXPECT_EQ(f.messages, expected) << row.source;
    f.parser->currentFunction = nullptr;
  }
}

// infile then extern is accepted (import mode does not test infile), and
// the global takes infile's linkage, the first rule of the table.
TEST(LinkageWords, InfileThenExtern) {
  ParseFixture f;
  f.Parse("infile extern int f;");
  ASSERT_STREQ(f.parser->globalVars->name, "f");
  EXPECT_EQ(f.parser->globalVars->linkage, 0);
  EXPECT_EQ(f.parser->globalVars->storage, 18);
}

// The process-wide words: tls makes the statement's globals thread-local
// (on the default target), dynamic waits for the next function; both and
// the parser's words end with the statement.
TEST(LinkageWords, TlsAndThreadUntilTheStatementEnds) {
  ResetTargetSettings();
  ParseFixture f;
  f.Parse("tls int a;\nint b;\nthread dynamic");
  VarRecord* b = f.parser->globalVars;
  ASSERT_STREQ(b->name, "b");
  EXPECT_EQ(b->threadLocal, 0);
  EXPECT_EQ(b->next->threadLocal, 1);
  EXPECT_EQ(f.parser->threadFlag, 1u);
  EXPECT_EQ(f.parser->frontContext->DeclWords.dynamic, 1u);
  EXPECT_TRUE(f.messages.empty());
}

// outfile and GLOBAL open a global block: a node of kind 20 whose items
// are the variables the statement declares; GLOBAL declares variants.
TEST(LinkageWords, GlobalBlocks) {
  ParseFixture f;
  f.parser->currentFunction = AddFunction(f.parser, "main");
  f.Parse("GLOBAL counter;\noutfile int total;");
  EXPECT_EQ(Tree(f),
            "tree:\n  global @1: 18:counter\n  stmt @1: decl:18:counter\n"
            "  global @2: 18:total\n  stmt @2: decl:18:total\n");
  VarRecord* total = f.parser->globalVars;
  ASSERT_STREQ(total->name, "total");
  EXPECT_EQ(total->type, 6);
  EXPECT_EQ(total->next->type, 8);
  EXPECT_EQ(total->slotAssigned, 1);
  EXPECT_EQ(f.parser->currentFunction->locals, nullptr);  // globals, not locals
  EXPECT_EQ(f.parser->globalBlock, nullptr);
  EXPECT_EQ(f.parser->globalBlockFlag, 0u);
  f.parser->currentFunction = nullptr;
}

// import in a base list marks the next base; anywhere else it is extern.
TEST(LinkageWords, ImportInABaseList) {
  TestParser t;
  for (uint64_t data : {0u, 3u}) {
    PushContext(t.s(), t.p->ctxBaseList, data);
    EXPECT_EQ(OnImport(t.s(), nullptr), ScanDone);
    EXPECT_EQ(t.p->importedFlag, 1u);
    EXPECT_EQ(t.p->importMode, 0u);
    t.p->importedFlag = 0;
    PopContext(t.s(), 1);
  }
  PushContext(t.s(), t.p->ctxBaseList, 2);
  EXPECT_EQ(OnImport(t.s(), nullptr), ScanError);
  EXPECT_EQ(t.messages, std::vector<std::string>{"Unexpected 'import'"});
}

// Native code: extern "C" and extern "C++" before one declaration are
// extern and the scan goes on after the string; the block form is refused;
// without a blank the string is not looked at.
TEST(LinkageWords, LanguageStringsAfterExtern) {
  const DumpCase rows[] = {
      {"extern \"C\" int f;", "tree:\n  stmt @1: decl:18:f\n", {}},
      {"extern  \"C++\"\tint g;", "tree:\n  stmt @1: decl:18:g\n", {}},
      {"extern \"C\" {", "tree:\n",
       {"error: extern \"C\" { .. } blocks are not supported natively (declare each one extern)"}},
  };
  for (const DumpCase& row : rows) {
    ParseFixture f;
    f.parser->nativeMode = 1;
    f.Parse(row.source);
    const std::string tree = Tree(f);
    EXPECT_EQ(tree.substr(0, std::strlen(row.dump)), row.dump) << row.source;
    EXPECT_EQ(f.messages, row.messages) << row.source;
    if (row.messages.empty()) {
      EXPECT_EQ(f.parser->globalVars->linkage, 1) << row.source;
    }
  }
  // The scan resumed after the string, and the byte that ended extern is
  // back in the text.
  TestParser t;
  t.p->nativeMode = 1;
  std::string source = "extern \"C\" int f;";
  SetScanBuf(t.s(), source.data(), source.size());
  ScanBuffer(t.s());
  EXPECT_EQ(source, "extern \"C\" int f;");
  EXPECT_TRUE(t.messages.empty());
  // The default form leaves the string to the literal handlers.
  ParseFixture d;
  d.Parse("extern \"C\" int f;");
  EXPECT_NE(d.messages, std::vector<std::string>{});
}

// extern "C" makes the function it declares a function of C, and only
// that one: extern "C++", plain extern and a prototype do not, and the
// mark does not outlast its statement. A function declared twice keeps
// the mark of either declaration.
TEST(LinkageWords, ExternCMarksTheFunctionItDeclares) {
  ParseFixture f;
  f.parser->driverCompile = 1;  // the compile path
  f.parser->nativeMode = 1;
  f.Parse("extern \"C\" double c1(double x, int n);\nextern \"C++\" double cpp(double x);\n"
          "extern double plain(double x);\ndouble proto(double x);\nextern \"C\" int v;\ndouble after(double x);\n"
          "double twice(double x);\nextern \"C\" double twice(double x);\n");
  EXPECT_EQ(f.messages, std::vector<std::string>{});
  const struct {
    const char* name;
    int cLinkage;
  } rows[] = {{"c1", 1}, {"cpp", 0}, {"plain", 0}, {"proto", 0}, {"after", 0}, {"twice", 1}};
  for (const auto& row : rows) {
    const FuncRecord* found = nullptr;
    for (const FuncRecord* r = f.parser->funcList; r != nullptr; r = r->next) {
      if (r->name != nullptr && std::strcmp(r->name, row.name) == 0) found = r;
    }
    ASSERT_NE(found, nullptr) << row.name;
    EXPECT_EQ(found->cLinkage, row.cLinkage) << row.name;
    EXPECT_EQ(found->withoutBody, 1) << row.name;
  }
}

// The attribute lists of native code.
struct AttributeRow {
  const char* source;
  const char* message;  // "" when accepted
  uint64_t bits;        // pending after the word
};

TEST(LinkageWords, AttributeLists) {
  const AttributeRow rows[] = {
      {"__attribute__((weak))", "", kAttrWeak},
      {"__attribute__ ((force_align_arg_pointer))", "", kAttrForceAlign},
      {"__attribute__((__noinline__, __weak__))", "", kAttrWeak},
      {"__attribute__((noinline))", "", 0},
      {"__attribute__((always_inline))",
       "error: Unsupported GNU attribute (native: noinline, force_align_arg_pointer, weak)", 0},
      // The force-align bit of an earlier name stays.
      {"__attribute__((force_align_arg_pointer, cold))",
       "error: Unsupported GNU attribute (native: noinline, force_align_arg_pointer, weak)",
       kAttrForceAlign},
      {"__attribute__(weak)", "error: __attribute__ needs its ((list))", 0},
      {"__attribute__ weak", "error: __attribute__ needs its ((list))", 0},
      {"__attribute__((weak)", "error: __attribute__((list)) not closed", 0},
      {"__attribute__((weak, (1))) ", "", kAttrWeak},
  };
  for (const AttributeRow& row : rows) {
    ParseFixture f;
    f.parser->nativeMode = 1;
    f.Parse(row.source);
    const std::vector<std::string> expected =
        row.message[0] != 0 ? std::vector<std::string>{row.message} : std::vector<std::string>{};
    EXPECT_EQ(f.messages, expected) << row.source;
    EXPECT_EQ(f.parser->frontContext->DeclWords.attributeBits, row.bits) << row.source;
  }
}

TEST(LinkageWords, AttributesRefusedInTheirPlaces) {
  const RefusalRow rows[] = {
      {"int __attribute__((weak)) f;", false, "error: Unexpected '__attribute__'"},
      {"__attribute__((weak))", true, "error: Unexpected '__attribute__'"},
  };
  for (const RefusalRow& row : rows) {
    ParseFixture f;
    f.parser->nativeMode = 1;
    if (row.inBody) f.parser->currentFunction = AddFunction(f.parser, "main");
    f.Parse(row.source);
    ASSERT_FALSE(f.messages.empty()) << row.source;
    EXPECT_EQ(f.messages[0], row.message) << row.source;
    EXPECT_EQ(f.parser->frontContext->DeclWords.attributeBits, 0u) << row.source;
    f.parser->currentFunction = nullptr;
  }
  ParseFixture d;
  d.Parse("__attribute__((weak))");
  EXPECT_EQ(d.messages,
            std::vector<std::string>{"error: Unexpected '__attribute__' (native code only)"});
}

// The handler of __attribute__ on a text of its own, called as the scanner
// calls it: at the byte after the word, which stands as a zero meanwhile.
int64_t AttributeIn(TestParser& t, std::string& text) {
  const uint64_t at = text.find("__attribute__") + 13;
  SetScanBuf(t.s(), text.data(), text.size());
  t.s()->offset = at;
  t.s()->wordEnd = static_cast<uint8_t>(text[at]);
  text[at] = 0;
  return OnAttribute(t.s(), nullptr);
}

// weak after a declarator names the function just declared at once; before
// one it waits for ApplyPendingAttributes on the function declared next.
TEST(LinkageWords, WeakFunctions) {
  TestParser t;
  t.p->nativeMode = 1;
  FuncRecord* g = AddFunction(t.p, "g");
  t.p->declFunction = g;
  std::string after = "int g(void) __attribute__((weak));";
  EXPECT_EQ(AttributeIn(t, after), ScanAgain);
  EXPECT_EQ(t.s()->offset, after.find(";"));
  EXPECT_EQ(after, "int g(void) __attribute__((weak));");  // the "(" is back
  EXPECT_TRUE(t.messages.empty());
  EXPECT_EQ(IsWeakName(t.p, "g"), 1);
  EXPECT_EQ(t.p->frontContext->DeclWords.attributeBits, 0u);

  t.p->declFunction = nullptr;
  std::string none = "int g(void)\t __attribute__ ((weak));";
  EXPECT_EQ(AttributeIn(t, none), ScanError);
  EXPECT_EQ(t.messages, std::vector<std::string>{"__attribute__((weak)) after a declarator: no "
                                                 "function declared"});

  std::string before = "__attribute__((weak, force_align_arg_pointer)) int h(void);";
  EXPECT_EQ(AttributeIn(t, before), ScanAgain);
  FuncRecord* h = AddFunction(t.p, "h");
  ApplyPendingAttributes(t.p, h);
  EXPECT_EQ(IsWeakName(t.p, "h"), 1);
  EXPECT_EQ(IsForceAlignFunction(t.p, h), 1);
  EXPECT_EQ(t.p->frontContext->DeclWords.attributeBits, 0u);
  // Nothing pending: nothing listed.
  FuncRecord* k = AddFunction(t.p, "k");
  ApplyPendingAttributes(t.p, k);
  EXPECT_EQ(IsWeakName(t.p, "k"), 0);
  EXPECT_EQ(IsForceAlignFunction(t.p, k), 0);
  // A weak function declared twice is listed once.
  AddWeakName(t.p, h);
  EXPECT_EQ(t.p->frontContext->WeakNameList.count, 2u);
  EXPECT_EQ(IsWeakName(t.p, nullptr), 0);
}

// Both lists only grow, to 512 entries; a full list takes no more, and
// nothing is reported.
TEST(LinkageWords, FullAttributeLists) {
  TestParser t;
  for (uint64_t i = 0; i < kAttributeListCapacity + 3; ++i) {
    FuncRecord* f = AddFunction(t.p, ("w" + std::to_string(i)).c_str());
    t.p->frontContext->DeclWords.attributeBits = kAttrWeak | kAttrForceAlign;
    ApplyPendingAttributes(t.p, f);
  }
  EXPECT_EQ(t.p->frontContext->WeakNameList.count, kAttributeListCapacity);
  EXPECT_EQ(t.p->frontContext->ForceAlignList.count, kAttributeListCapacity);
  EXPECT_EQ(IsWeakName(t.p, "w511"), 1);
  EXPECT_EQ(IsWeakName(t.p, "w512"), 0);
  EXPECT_TRUE(t.messages.empty());
}

// A new compilation empties both lists, so that no entry of an earlier one
// points into records that its release has freed.
TEST(LinkageWords, ANewCompilationStartsWithEmptyLists) {
  {
    ParseFixture f;
    f.parser->nativeMode = 1;
    f.Parse("__attribute__((weak, force_align_arg_pointer))");
    ApplyPendingAttributes(f.parser, AddFunction(f.parser, "old"));
    ASSERT_EQ(IsWeakName(f.parser, "old"), 1);
    f.parser->frontContext->DeclWords.threadLocal = 1;
  }
  ParseFixture next;
  EXPECT_EQ(next.parser->frontContext->WeakNameList.count, 0u);
  EXPECT_EQ(next.parser->frontContext->ForceAlignList.count, 0u);
  EXPECT_EQ(IsWeakName(next.parser, "old"), 0);
  EXPECT_EQ(next.parser->frontContext->DeclWords.threadLocal, 0u);
  EXPECT_EQ(next.parser->frontContext->DeclWords.pendingArrayTypedef, -1);
}

}  // namespace
}  // namespace zav::frontend_test
