// The word handler's step index against the full walk: every source of the
// script and driver cases, the example, and a table of sources that reach
// the steps of rarer contexts, parsed in both forms (default and native
// code) with the index and with every step called. The dumps and messages
// are the same, no step the index passes over would have taken a word, and
// every variable lookup the word handler keeps from its known-name step for
// its variable step is the one a second lookup gives.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <regex>
#include <string>
#include <vector>

#include "frontend/classes/class_semantics.h"
#include "frontend/declarations/declarations.h"
#include "frontend/detail/word_handler.h"
#include "frontend/front_context.h"
#include "tests/frontend/decl_test_util.h"
#include "tests/frontend/parse_dump.h"

namespace zav::frontend_test {
namespace {

struct Source {
  std::string name;
  std::string text;
};

// The ".zav" file sections of every case in the folder.
void AddCaseSources(const std::string& folder, std::vector<Source>* out) {
  DIR* d = opendir(folder.c_str());
  ASSERT_NE(d, nullptr) << folder;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n.size() > 5 && n.compare(n.size() - 5, 5, ".case") == 0) names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    std::ifstream in(folder + "/" + n, std::ios::binary);
    std::string line, file, text;
    bool inFile = false;
    auto flush = [&] {
      if (inFile && file.size() > 4 && file.compare(file.size() - 4, 4, ".zav") == 0) {
        out->push_back({n + ":" + file, text});
      }
      inFile = false;
      text.clear();
    };
    while (std::getline(in, line)) {
      if (line.rfind("--- ", 0) == 0) {
        flush();
        if (line.rfind("--- file ", 0) == 0) {
          inFile = true;
          file = line.substr(9);
        }
        continue;
      }
      if (inFile) text += line + "\n";
    }
    flush();
  }
}

struct Outcome {
  int64_t result;
  std::string dump;
  std::vector<std::string> messages;
  uint64_t pendingConstructors;  // classes queued for an implicit constructor
  uint64_t misses;
  std::string lastMissed;
  uint64_t lookupsChecked;  // kept lookups that were looked up again
  uint64_t lookupMisses;    // ... and that the second lookup contradicted
};

using ParserSetup = void (*)(TPardex*);

Outcome ParseOnce(const std::string& text, uint64_t native, bool fullWalk, ParserSetup setup) {
  g_WordStepCheck = {fullWalk ? 1u : 0u, 0, nullptr, 0, 0};
  Outcome o{};
  {
    ParseFixture f;
    f.parser->nativeMode = native;
    f.parser->driverCompile = 1;
    if (setup != nullptr) setup(f.parser);
    o.result = f.Parse(text);
    o.dump = f.Dump();
    o.messages = f.messages;
    o.pendingConstructors = f.parser->frontContext->PendingCtorClasses.count;
  }
  o.misses = g_WordStepCheck.misses;
  o.lastMissed = g_WordStepCheck.lastMissed != nullptr ? g_WordStepCheck.lastMissed : "";
  o.lookupsChecked = g_WordStepCheck.lookupsChecked;
  o.lookupMisses = g_WordStepCheck.lookupMisses;
  g_WordStepCheck = {};
  return o;
}

// The kept lookups the full walks checked, over every source compared.
uint64_t g_LookupsChecked = 0;

// Function-local types are numbered process-wide, so the second parse of a
// source numbers its local types past the first parse's.
std::string LocalTypesUnnumbered(const std::string& dump) {
  static const std::regex number("(__loc_[A-Za-z0-9_]*?)_[0-9]+_");
  return std::regex_replace(dump, number, "$1_#_");
}

void ExpectSameAsFullWalk(const Source& s, ParserSetup setup = nullptr) {
  for (uint64_t native : {0u, 1u}) {
    SCOPED_TRACE(s.name + (native != 0 ? " (native)" : ""));
    const Outcome indexed = ParseOnce(s.text, native, false, setup);
    const Outcome walked = ParseOnce(s.text, native, true, setup);
    EXPECT_EQ(walked.misses, 0u) << "last taken by a passed-over step: " << walked.lastMissed;
    EXPECT_EQ(walked.lookupMisses, 0u) << "a kept variable lookup differs from a second one";
    g_LookupsChecked += walked.lookupsChecked;
    EXPECT_EQ(indexed.result, walked.result);
    EXPECT_EQ(LocalTypesUnnumbered(indexed.dump), LocalTypesUnnumbered(walked.dump));
    EXPECT_EQ(indexed.messages, walked.messages);
    EXPECT_EQ(indexed.pendingConstructors, walked.pendingConstructors);
  }
}

TEST(WordStepIndex, CaseSourcesParseAsWithTheFullWalk) {
  std::vector<Source> sources;
  AddCaseSources(ZAV_TEST_SOURCE_DIR "/tests/scripts", &sources);
  AddCaseSources(ZAV_TEST_SOURCE_DIR "/tests/driver/cases", &sources);
  std::ifstream hello(ZAV_TEST_SOURCE_DIR "/examples/hello.zav", std::ios::binary);
  std::stringstream text;
  text << hello.rdbuf();
  sources.push_back({"examples/hello.zav", text.str()});
  ASSERT_GT(sources.size(), 100u);
  g_LookupsChecked = 0;
  for (const Source& s : sources) ExpectSameAsFullWalk(s);
  EXPECT_GT(g_LookupsChecked, 100u) << "the uses of locals and parameters keep their lookups";
}

// Words in the contexts of the steps most words never reach: defines and
// their parameters and arguments, directives, labels, base lists,
// attributes, inclusion names, "$", members after "." and "::", class
// names in their declarations, typedef'd structs and their aliases,
// destructors, casts, sizeof, new, content text and its variables, and
// words that no step knows.
TEST(WordStepIndex, RareContextsParseAsWithTheFullWalk) {
  const char* const sources[] = {
      "#define N 5\nint x; int y;\ndefine_f MAX(a, b) { a > b }\nx = MAX(y, N);\n"
      "define_f F(a) { a }\ny = F(1.25);\nvoid f() { x = MAX(y, 2); }\n",
      "#ifdef N\nint a;\n#endif\n#ifndef M\nint b;\n#endif\n#if defined(N)\nint c;\n#endif\n",
      "void f() { int i; i = 0; again: i++; if (i < 3) goto again; }\n",
      "class A { int x; };\nclass B : public A { int y; };\nclass C : A, B { };\n",
      "struct P { int x; int y; };\ntypedef struct Q { int z; } Q;\nvoid f() { P p; p.x = 1; }\n",
      "class K { int v; K(); ~K(); void m(); };\nK::K() { v = 1; }\nK::~K() { }\nvoid K::m() { v = 2; }\n",
      "class K { int v; };\nvoid f() { K* k; k = new K; k->v = 3; delete k; }\n",
      "struct S { int a; };\nvoid f() { int n; n = sizeof(S); }\n",
      "class K { int v; };\nvoid f() { variant a; K* k; k = (K*)a; }\n",
      "void f() { string s; int v; v = 4; s = \"value $v and more\"; $w = 5; }\n",
      "class attrib(db_col, people) Person { variant attrib(db, d_string) Name; "
      "int attrib(label, \"A text\") Age; };\n",
      "void f() { int q; q = unknown_name + 1; }\n",
      "set_inclusion NAME = \"x\";\nint z;\n",
      "namespace N { int a; }\nvoid f() { N::a = 1; }\n",
      "enum E { ONE, TWO };\nvoid f() { int e; e = TWO; }\n",
      "int a[3];\nvoid f() { a[1] = a[0] + a[2]; }\nvoid g() { f(); }\n",
      "class T { int m; void set(int v) { this->m = v; } };\n",
      "void f() { int x; x = y z; }\n",
      "light L(vector P) { }\nsurface M(vector Q) { }\n",
      "class Y { };\nbody class Y;\nbody class X;\nint y;\n",
      "class C { int x; };\nvoid g() { C c; c.C(); }\n",
      "class Point { int x; int y; };\np = new Point(1, 2);\nq = new Unknown;\n",
      "class Point { int x; };\nvoid f() { variant v; Point p; p = (Point)v; }\n",
      "class Point { int x; };\nvoid g(variant a) { }\nvoid f() { variant v; g(Point v); g(Point(v)); "
      "g(Point); }\n",
      "struct P { int x; };\nstruct P q;\nvoid f() { struct P r; r.x = 2; }\n",
      // Names of parameters and locals where a step between the known-name
      // test and the variable step declares or retypes: a declarator of a
      // struct type and an array of objects named as a parameter is, a
      // local declared again, method locals that meet members, a global
      // used where a local of its name is declared later, and names that
      // begin like keywords.
      "struct P { int x; };\nvoid f(int p) { struct P p; p.x = 1; }\n",
      "class K { int v; };\nvoid f(int k) { K k[2]; k[0].v = 1; k = 3; }\n",
      "void f(int a) { int a; int b; b = a; { int b; b = a + 1; } a = b; }\n",
      "class K { int v; void m(int u) { int w; int v; w = u + v; v = w; } };\n",
      "int g;\nvoid f() { g = 1; int g; g = 2; }\nvoid h() { g = 3; }\n",
      "void f() { int integer; int int64x; int ifs; integer = int64x + ifs; ifs = integer; }\n",
      // Declarations after a lookup: of a name no scope has, of a member of
      // a base class, of a global's name, and of a local declared twice.
      "class B { int m; };\nclass D : B { void f() { int m; int n; m = n; } };\n",
      "int g;\nvoid f() { int g; int h; int h; g = h; }\n",
  };
  for (const char* text : sources) ExpectSameAsFullWalk({text, text});
}

// The members of an object or namespace variable, after its name and ".".
TEST(WordStepIndex, ObjectMembersParseAsWithTheFullWalk) {
  const ParserSetup owner = [](TPardex* p) {
    VarRecord* ns = AddGlobal(p, "ns", TypeCode::OwnerVar);
    const char* rows[] = {"cycle", "rows", nullptr};
    DeclareBuiltin(p, ns, rows, 51, nullptr);
    DeclareExternalVariable(p, ns, "size", TypeCode::Int, 3);
  };
  ExpectSameAsFullWalk({"owner", "x = ns.rows(1); y = ns.size; z = ns.nothing;\n"}, owner);
}

// The constants of a constant file, where a value or a bound stands.
TEST(WordStepIndex, ConstantsParseAsWithTheFullWalk) {
  const ParserSetup constants = [](TPardex* p) {
    auto* entry = static_cast<ConstFileEntry*>(AllocSFill(sizeof(ConstFileEntry), 0));
    entry->name = HeapName("LIMIT");
    entry->value = 42;
    entry->kind = 1;
    p->constList = entry;
  };
  ExpectSameAsFullWalk({"constants", "x = LIMIT;\nint a[LIMIT];\nvoid f() { int b; b = LIMIT + 1; }\n"},
                       constants);
}

// Class names as the arguments of built-ins, compile-time ones too.
TEST(WordStepIndex, ClassNamesAfterBuiltinsParseAsWithTheFullWalk) {
  const ParserSetup builtins = [](TPardex* p) {
    const char* size[] = {"int", "sizeof", "variant", nullptr};
    DeclareBuiltin(p, kCompileTimeOwner, size, 47, nullptr);
    const char* conv[] = {"int", "conv", "variant", nullptr};
    DeclareBuiltin(p, nullptr, conv, 48, nullptr);
  };
  ExpectSameAsFullWalk({"builtins", "class Point { int x; };\nx = conv Point(1);\ny = conv(Point);\n"
                                    "z = sizeof Point;\nw = sizeof(Point);\nv = sizeof(other);\n"},
                       builtins);
}

}  // namespace
}  // namespace zav::frontend_test
