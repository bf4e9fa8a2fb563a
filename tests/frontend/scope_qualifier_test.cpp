// The global scope qualifier "::" and the member paths of sizeof operands
// in native code.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/front_context.h"
#include "tests/frontend/decl_test_util.h"
#include "tests/frontend/frontend_test_util.h"
#include "tests/frontend/parse_dump.h"

namespace zav::frontend_test {
namespace {

// Returns the first entry of the parser's list with this name, or null when there is none. Entries
// without a name are skipped, since strcmp must not be given a null pointer.
const QualifiedRef* Ref(TPardex* p, const char* name) {
  for (const QualifiedRef* r = p->qualifiedRefs; r != nullptr; r = r->next) {
    if (r->name != nullptr && std::strcmp(r->name, name) == 0) return r;
  }
  return nullptr;
}

// Compared whole, with its "error: " prefix, so a change of wording in the parser has to be made
// here too.
const char kRefused[] =
    "error: The global scope qualifier :: is supported before a function call or a cast's type "
    "only (::Name(...), (::T)x)";

TEST(GlobalScope, CallsOfTheGlobalScope) {
  for (const char* source : {"::Print(x);", ":: Print (x);"}) {
    ParseFixture f;
    f.parser->nativeMode = kNativeForm;
    f.Parse(source);
    const QualifiedRef* r = Ref(f.parser, "Print");
    ASSERT_NE(r, nullptr) << source << f.Dump();
    EXPECT_EQ(r->globalMark, 1) << source;
    EXPECT_EQ(r->qualifier, nullptr);
    EXPECT_EQ(r->currentClass, nullptr);
    // The mark is used up by the call it stands before; left set, it would apply to a later name.
    EXPECT_EQ(f.parser->frontContext->DeclWords.globalScopeMark, 0u);
    // Other messages are tolerated here; only one that speaks of the qualifier fails the row.
    for (const std::string& m : f.messages) {
      EXPECT_EQ(m.find("global scope qualifier"), std::string::npos) << source << ": " << m;
    }
  }
}

TEST(GlobalScope, CastsAndRefusals) {
  struct Case {
    const char* source;
    bool refused;
  } const cases[] = {
      {"x = (::Point)v;", false},  {"x = (::Point *)p;", false}, {"x = (::Point)(v);", false},
      {"x = (::Point) 5;", true},  {"::count = 1;", true},       {"::", true},
      {"x = ::;", true},
  };
  // Point is a declared class in each row, so "(::Point) 5" is refused for the literal after the
  // bracket: the same cast before a name or a "(" is accepted.
  for (const Case& c : cases) {
    ParseFixture f;
    f.parser->nativeMode = kNativeForm;
    AddClass(f.parser, "Point");
    f.Parse(c.source);
    bool reported = false;
    for (const std::string& m : f.messages) reported = reported || m == kRefused;
    EXPECT_EQ(reported, c.refused) << c.source;
    // Holds for accepted and refused rows alike.
    EXPECT_EQ(f.parser->frontContext->DeclWords.globalScopeMark, 0u) << c.source;
  }
}

TEST(GlobalScope, TheMarkedNameMustBeTheCalledOne) {
  TestParser t;
  std::string buffer = "::abc(";
  t.p->frontContext->DeclWords.globalScopeMark = 1;
  // In "::abc(" the name abc starts at index 2 and is 3 characters long. The state points into
  // buffer, which therefore has to outlive the calls below.
  t.p->frontContext->GlobalScope = GlobalScopeState{buffer.data(), 2, 3};
  QualifiedRef ref{};
  // A nonzero start makes the reset to 0 by the accepted call visible.
  ref.state = 1;
  // "abd" has the length of "abc" and differs in the last character only, so comparing lengths
  // would not be enough.
  EXPECT_EQ(OnGlobalScopeQualifier(t.p, &ref, "abd", 3), ScanError);
  EXPECT_EQ(t.p->frontContext->DeclWords.globalScopeMark, 0u);
  EXPECT_EQ(ref.globalMark, 0);
  EXPECT_EQ(t.messages, std::vector<std::string>{
                            "The global scope qualifier :: is supported before a function "
                            "call only (::Name(...))"});
  // The refused call cleared the mark, so it is set again; the name's position is still the one
  // stored above.
  t.p->frontContext->DeclWords.globalScopeMark = 1;
  EXPECT_EQ(OnGlobalScopeQualifier(t.p, &ref, "abc", 3), ScanDone);
  EXPECT_EQ(ref.globalMark, 1);
  EXPECT_EQ(ref.state, 0);
  // Without a mark nothing is looked at.
  EXPECT_EQ(OnGlobalScopeQualifier(t.p, &ref, "zzz", 3), ScanDone);
}

TEST(SizeofOperand, MemberPathsJoinTheOperandText) {
  struct Case {
    uint64_t native;
    const char* source;
    const char* tree;
  } const cases[] = {
      {1, "x = sizeof(v.pos.x);", "tree:\n  stmt @1: 1282:x = sizeof( \"v.pos.x\"@1 )@1\n"},
      {1, "x = sizeof(v . pos );", "tree:\n  stmt @1: 1282:x = sizeof( \"v.pos\"@1 )@1\n"},
      {1, "x = sizeof(Point);", "tree:\n  stmt @1: 1282:x = sizeof( \"Point\"@1 )@1\n"},
  };
  const char* size[] = {"int", "sizeof", "variant", nullptr};
  for (const Case& c : cases) {
    ParseFixture f;
    f.parser->nativeMode = c.native;
    DeclareBuiltin(f.parser, kCompileTimeOwner, size, 47, nullptr);
    f.Parse(c.source);
    EXPECT_EQ(f.Tree(), c.tree) << c.source;
  }
  // Paths that do not end at the bracket, and the default form, are left
  // to the ordinary "." handling.
  for (const auto& [native, source] : std::vector<std::pair<uint64_t, const char*>>{
           {1, "x = sizeof(v.);"}, {1, "x = sizeof(v.a b);"}, {0, "x = sizeof(v.a);"}}) {
    ParseFixture f;
    f.parser->nativeMode = native;
    DeclareBuiltin(f.parser, kCompileTimeOwner, size, 47, nullptr);
    f.Parse(source);
    // A joined path is dumped in quotes, as in the trees above, so a quote directly before v.a
    // would mean that the path was taken.
    EXPECT_EQ(f.Tree().find("\"v.a"), std::string::npos) << source << f.Tree();
  }
}

// The arrow of a path (the "-" handler's call): blanks are left out.
TEST(SizeofOperand, ArrowPaths) {
  const char* size[] = {"int", "sizeof", "variant", nullptr};
  ParseFixture f;
  f.parser->nativeMode = kNativeForm;
  DeclareBuiltin(f.parser, kCompileTimeOwner, size, 47, nullptr);
  // The text ends inside the bracket, which leaves p as the last item for the path to extend.
  f.Parse("x = sizeof(p");
  ExprOperand* operand = f.parser->ItemLast();
  ASSERT_NE(operand, nullptr);
  TSyntax* s = f.parser->scanner;
  std::string rest = "-> next . m )";
  s->buffer = rest.data();
  // The length counts the terminating null as well.
  s->bufferLength = rest.size() + 1;
  s->offset = 0;
  EXPECT_EQ(ExtendSizeofMemberPath(f.parser, s), 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(ItemRecord(operand)), "p->next.m");
  EXPECT_EQ(operand->origWords[1], 9u);
  // The text has 13 characters with ")" at index 12; the offset stops at 11, the blank before it.
  EXPECT_EQ(s->offset, rest.size() - 2) << "the \")\" is scanned next";
  std::string open = "-> next + 1)";
  s->buffer = open.data();
  s->bufferLength = open.size() + 1;
  s->offset = 0;
  // After "next" comes "+" and not ")", so the path is refused whole and the operand keeps the
  // text of the first call.
  EXPECT_EQ(ExtendSizeofMemberPath(f.parser, s), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(ItemRecord(operand)), "p->next.m");
  // The fixture is declared before both strings and so destroyed after them; the scanner must not
  // keep a pointer into their memory.
  f.parser->scanner->buffer = nullptr;
  s->bufferLength = 0;
}

}  // namespace
}  // namespace zav::frontend_test
