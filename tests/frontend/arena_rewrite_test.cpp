// The arena-pointer rewriting as a text function, and ar_new and ar_ptr
// through a parse.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/front_context.h"
#include "platform/host.h"
#include "tests/frontend/parse_dump.h"

namespace zav::frontend_test {
namespace {

// The rewritten text, or "(unchanged)" when the rewriting finds nothing.
std::string Rewrite(const std::string& source) {
  TPardex* p = TPardex::Create();
  uint64_t size = 0;
  char* out = RewriteArenaPointers(p, source.data(), source.size(), &size);
  ReleaseParser(p);
  if (out == nullptr) return "(unchanged)";
  std::string text(out, size);
  EXPECT_EQ(out[size], 0);
  platform_free(out);
  return text;
}

// One step of a chain through an arena offset.
std::string Kind1(const std::string& type, const std::string& arena, const std::string& e) {
  return "((" + type + "*)((" + arena + ")->Mode == 0 ? (" + arena + ")->Base + (" + e +
         ") : aptr_resolve((" + arena + "), (" + e + "))))";
}

struct RewriteCase {
  const char* source;
  std::string expected;
};

TEST(ArenaRewrite, DeclarationsAndChains) {
  const std::string head = Kind1("Node", "pool", "head");
  const RewriteCase cases[] = {
      {"int a; a->b = 1;", "(unchanged)"},
      {"int arena; arena = 1;", "(unchanged)"},
      {"arena(pool) ptr Node *head; head->next = 0;", "QWORD head; " + head + "->next = 0;"},
      {"arena ( pool ) /*c*/ ptr Node * head;", "QWORD head;"},
      {"arena(pool) ptr Node **pp;", "arena(pool) ptr Node **pp;"},
      {"xptr Node *x; x->val = 1;", "QWORD x; ((Node*)xptr_resolve(x))->val = 1;"},
      // A bare aptr outside a struct declares the word; its uses stay.
      {"aptr Node *p; p->next = 0;", "QWORD p; p->next = 0;"},
      // Only in comments and literals: both passes copy them unchanged.
      {"// aptr Node *p;\n\"aptr Node *q\" 'x'", "// aptr Node *p;\n\"aptr Node *q\" 'x'"},
      // Member names are no variables.
      {"xptr N *head; a.head->next; a->head->next;", "QWORD head; a.head->next; a->head->next;"},
      // A use before the declaration, and after the block that holds it.
      {"x->a; { xptr N *x; x->b; } x->c;",
       "x->a; { QWORD x; ((N*)xptr_resolve(x))->b; } x->c;"},
      // Blanks and line breaks inside a chain are not copied.
      {"xptr N *x;\nx \n -> /* c */ a;", "QWORD x;\n((N*)xptr_resolve(x))->a;"},
      // Of two variables of one name in scope the first recorded wins.
      {"xptr A *v; { xptr B *v; v->f; }", "QWORD v; { QWORD v; ((A*)xptr_resolve(v))->f; }"},
  };
  for (const RewriteCase& c : cases) EXPECT_EQ(Rewrite(c.source), c.expected) << c.source;
}

// The words that start a rewriting are found wherever they stand among
// other a and x bytes: at the very end of the text, after a run of them,
// inside longer words (which start nothing), and in texts too short. A text
// in which one is found comes back rewritten, if only to itself.
TEST(ArenaRewrite, TheStartingWordsAmongOtherBytes) {
  const RewriteCase cases[] = {
      {"aptr", "aptr"},
      {"abc", "(unchanged)"},
      {"xa", "(unchanged)"},
      {"axaxa xptr N *y; y->v;", "axaxa QWORD y; ((N*)xptr_resolve(y))->v;"},
      {"data xax ax arena", "(unchanged)"},
      {"arenaarena(pool) ptr Node *h;", "(unchanged)"},
      {"int aaaa; xxxx; aptrx; xaptr; aptr N *q;", "int aaaa; xxxx; aptrx; xaptr; QWORD q;"},
      {"x; a; arena (pool) ptr Node *h; h->next = 0;",
       "x; a; QWORD h; " + Kind1("Node", "pool", "h") + "->next = 0;"},
      {"int a; a = 1; // xptr", "int a; a = 1; // xptr"},
  };
  for (const RewriteCase& c : cases) EXPECT_EQ(Rewrite(c.source), c.expected) << c.source;
}

TEST(ArenaRewrite, StructMembersContinueTheChain) {
  const std::string source =
      "struct Node { aptr Node *next; int val; };\n"
      "arena(pool) ptr Node *head;\n"
      "head->next->val; head->val->x;";
  const std::string step1 = Kind1("Node", "pool", "head");
  const std::string step2 = Kind1("Node", "pool", step1 + "->next");
  EXPECT_EQ(Rewrite(source),
            "struct Node { QWORD next; int val; };\n"
            "QWORD head;\n" +
                step2 + "->val; " + step1 + "->val->x;");
}

TEST(ArenaRewrite, ScopesAndStructs) {
  // A parameter of a function at file level is known to the end of the text.
  EXPECT_EQ(Rewrite("void f(xptr N *p) { p->a; } p->b;"),
            "void f(QWORD p) { ((N*)xptr_resolve(p))->a; } ((N*)xptr_resolve(p))->b;");
  // After the "}" of a nested struct the outer body's members are no
  // members of either struct: an xptr one is then recorded as a variable.
  EXPECT_EQ(Rewrite("struct O { struct I { int z; }; xptr N *m; };\nxptr O *o;\no->m->k;"),
            "struct O { struct I { int z; }; QWORD m; };\nQWORD o;\n"
            "((O*)xptr_resolve(o))->m->k;")
      << "m is no member of O, so the chain ends after it";
  // An aptr member continues a chain; a member of another struct does not.
  EXPECT_EQ(Rewrite("struct A { xptr B *b; };\nstruct C { xptr D *d; };\nxptr A *a;\na->d->x;"),
            "struct A { QWORD b; };\nstruct C { QWORD d; };\nQWORD a;\n"
            "((A*)xptr_resolve(a))->d->x;");
}

// The 257th variable of a text is not recorded: its uses stay as written.
TEST(ArenaRewrite, FullTablesDropFurtherRecords) {
  std::string source;
  for (int i = 0; i < 257; ++i) source += "xptr N *v" + std::to_string(i) + ";\n";
  source += "v255->a; v256->a;";
  const std::string out = Rewrite(source);
  EXPECT_NE(out.find("((N*)xptr_resolve(v255))->a;"), std::string::npos);
  EXPECT_NE(out.find(" v256->a;"), std::string::npos);
  EXPECT_NE(out.find("QWORD v256;"), std::string::npos) << "the declaration is still rewritten";
}

TEST(ArenaRewrite, LongNamesAreCutTo63) {
  const std::string longName(80, 'v');
  const std::string cut(63, 'v');
  EXPECT_EQ(Rewrite("xptr N *" + longName + ";"), "QWORD " + cut + ";");
}

// The expression doubles at every kind-1 step; the chain text grows with
// it instead of stopping at a fixed block.
TEST(ArenaRewrite, LongChainsGrow) {
  std::string source = "struct N { aptr N *n; };\narena(pool) ptr N *h;\nh";
  const int steps = 14;
  for (int i = 0; i < steps; ++i) source += "->n";
  source += ";";
  const std::string out = Rewrite(source);
  ASSERT_NE(out, "(unchanged)");
  EXPECT_GT(out.size(), 8192u * 4);
  EXPECT_EQ(out.find("->n->"), std::string::npos) << "every step is rewritten";
  EXPECT_EQ(out.back(), ';');
}

TEST(ArenaRewrite, ThePreludeCopiesOnlyWhatItRewrites) {
  TPardex* p = TPardex::Create();
  std::string plain = "int a;";
  uint64_t size = plain.size();
  EXPECT_EQ(DeclareArenaPrelude(p, plain.data(), &size), plain.data());
  EXPECT_EQ(size, plain.size());

  std::string arena = "xptr N *x;";
  size = arena.size();
  char* copy = DeclareArenaPrelude(p, arena.data(), &size);
  ASSERT_NE(copy, arena.data());
  EXPECT_EQ(std::string(copy, size), "QWORD x;");
  EXPECT_EQ(copy[size], 0);
  EXPECT_EQ(arena, "xptr N *x;") << "the text given is not changed";
  PgFreeSized(copy);
  ReleaseParser(p);
}

// A parse context holds no room for the rewriting's tables until a text
// keeps a record: the context's block is mostly untouched memory, and the
// tables' block comes with the first kept record.
TEST(ArenaRewrite, TheTablesAreMadeByTheFirstKeptRecord) {
  TPardex* p = TPardex::Create();
  FrontEndContext& fx = *p->frontContext;
  const uint64_t host = 4096;
  const auto start = reinterpret_cast<uint64_t>(&fx) & ~(host - 1);
  const uint64_t end = reinterpret_cast<uint64_t>(&fx) + sizeof(FrontEndContext);
  std::vector<unsigned char> in((end - start + host - 1) / host);
  ASSERT_EQ(mincore(reinterpret_cast<void*>(start), end - start, in.data()), 0);
  uint64_t resident = 0;
  for (unsigned char page : in) resident += (page & 1) != 0 ? host : 0;
  EXPECT_LE(resident, 96u * 1024) << "a new context writes no table of the rewriting";

  uint64_t size = 0;
  struct Case {
    const char* text;
    bool keeps;  // a record is kept, so the tables' block is made
  } const cases[] = {
      {"int a; a = 1;", false},
      {"QWORD v = xptr_resolve(a); aptr;", false},
      {"struct N { aptr N *n; };", true},
      {"xptr N *x; x->a;", true},
  };
  for (const Case& c : cases) {
    ReleaseParser(p);
    p = TPardex::Create();
    char* out = RewriteArenaPointers(p, c.text, std::strlen(c.text), &size);
    EXPECT_EQ(p->frontContext->ArenaRewrite.tables != nullptr, c.keeps) << c.text;
    if (out != nullptr) platform_free(out);
  }
  char* out = RewriteArenaPointers(p, "xptr N *x; x->a;", 16, &size);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::string(out, size), "QWORD x; ((N*)xptr_resolve(x))->a;");
  platform_free(out);
  ReleaseParser(p);
}

TEST(ArenaNew, ScansTheGeneratedCall) {
  struct Case {
    const char* source;
    std::vector<std::string> messages;
  } const cases[] = {
      {"ar_new(pool, Node);", {}},
      {"ar_new (pool, Node);", {}},
      {"ar_new(pool, Node, 1);", {"error: ar_new: the second argument must be an ar_struct type name"}},
      {"ar_new(pool,);", {"error: ar_new: an empty argument"}},
      {"ar_new( , Node);", {"error: ar_new: an empty argument"}},
      {"ar_new(pool);", {"error: ar_new: ar_new(ArenaObject, ArStructType) expected"}},
      {"ar_new;", {"error: ar_new: '(' expected: ar_new(ArenaObject, ArStructType)"}},
  };
  for (const Case& c : cases) {
    ParseFixture f;
    f.Parse(c.source);
    if (c.messages.empty()) {
      // The generated text names pool, New and Node: the parse reports
      // what it cannot resolve, never the ar_new forms.
      for (const std::string& m : f.messages) {
        EXPECT_EQ(m.find("ar_new"), std::string::npos) << c.source << ": " << m;
      }
    } else {
      ASSERT_GE(f.messages.size(), 1u) << c.source;
      EXPECT_EQ(f.messages[0], c.messages[0]) << c.source;
    }
  }
}

TEST(ArenaNew, TheCallTextReachesTheParse) {
  ParseFixture same;
  same.Parse("x = ((Node*)pool->New(\"Node\", sizeof(Node)));");
  ParseFixture generated;
  generated.Parse("x = ar_new(pool, Node);");
  EXPECT_EQ(generated.Tree(), same.Tree());
  EXPECT_NE(same.Tree().find("New"), std::string::npos) << same.Tree();
  EXPECT_EQ(generated.messages, same.messages);
}

TEST(ArPtr, MarksTheNextDeclarationAtStatementLevel) {
  ParseFixture f;
  f.Parse("ar_ptr");
  EXPECT_EQ(f.parser->frontContext->DeclWords.arenaPointer, 1u);
  EXPECT_TRUE(f.messages.empty());
  ParseFixture g;
  g.parser->frontContext->DeclWords.arenaPointer = 0;
  g.Parse("(ar_ptr");
  EXPECT_EQ(g.parser->frontContext->DeclWords.arenaPointer, 0u);
  ASSERT_FALSE(g.messages.empty());
  EXPECT_EQ(g.messages[0], "error: Unexpected 'ar_ptr'");
}

}  // namespace
}  // namespace zav::frontend_test
