// The declaration helpers: default argument values, native declaration
// lists, initializer slots, the sizeof pairs, the word handler's type
// names and name tests, the merge of an extern structure declaration, the
// made-up names of anonymous structures and function-local types.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/detail/decl_internal.h"
#include "frontend/front_context.h"
#include "tests/frontend/decl_test_util.h"
#include "tests/frontend/frontend_test_util.h"
#include "tests/frontend/heap_count.h"
#include "tests/frontend/parse_dump.h"

namespace zav::frontend_test {
namespace {

const FuncRecord* Function(const TPardex* p, const char* name) {
  for (const FuncRecord* f = p->funcList; f != nullptr; f = f->next) {
    if (f->name != nullptr && std::strcmp(f->name, name) == 0) return f;
  }
  return nullptr;
}

const VarRecord* Var(const VarRecord* first, const char* name) {
  for (const VarRecord* v = first; v != nullptr; v = v->next) {
    if (v->name != nullptr && std::strcmp(v->name, name) == 0) return v;
  }
  return nullptr;
}

int CountVars(const VarRecord* first, const char* name) {
  int n = 0;
  for (const VarRecord* v = first; v != nullptr; v = v->next) {
    n += v->name != nullptr && std::strcmp(v->name, name) == 0 ? 1 : 0;
  }
  return n;
}

const ClassRecord* ClassNamed(const TPardex* p, const char* name) {
  for (const ClassRecord* c = p->classList; c != nullptr; c = c->nextClass) {
    if (c->name != nullptr && std::strcmp(c->name, name) == 0) return c;
  }
  return nullptr;
}

// Native integer defaults are recorded and leave the header; anything
// else stays for the other handlers.
// Names compare whole and byte for byte, bytes over 127 alike; a missing
// name equals nothing, not even another missing one.
TEST(DeclHelpers, NameEqualsComparesWholeNames) {
  const char* names[] = {"", "a", "b", "ab", "abc", "abd", "bbc", "abcd", "A", "_a",
                         "\xc3\xa9", "\xc3\xa8", "\xff", "\x7f", "a\xff", "a\x7f"};
  for (const char* x : names) {
    for (const char* y : names) {
      SCOPED_TRACE(std::string("\"") + x + "\" \"" + y + "\"");
      EXPECT_EQ(decl::NameEquals(x, y), std::strcmp(x, y) == 0);
    }
    EXPECT_FALSE(decl::NameEquals(x, nullptr));
    EXPECT_FALSE(decl::NameEquals(nullptr, x));
  }
  EXPECT_FALSE(decl::NameEquals(nullptr, nullptr));
}

TEST(DefaultArguments, IntegerDefaults) {
  ParseFixture f;
  f.parser->nativeMode = 1;
  f.parser->driverCompile = 1;
  f.Parse("int f(int a = 5, int b = -1, int c);");
  const FuncRecord* fn = Function(f.parser, "f");
  ASSERT_NE(fn, nullptr);
  const VarRecord* a = Var(fn->params, "a");
  const VarRecord* b = Var(fn->params, "b");
  const VarRecord* c = Var(fn->params, "c");
  ASSERT_TRUE(a != nullptr && b != nullptr && c != nullptr);
  EXPECT_EQ(a->initKind, 6);
  EXPECT_EQ(a->initValue, 5);
  EXPECT_EQ(b->initKind, 6);
  EXPECT_EQ(b->initValue, -1);
  EXPECT_EQ(c->initKind, 0);
  EXPECT_TRUE(f.messages.empty());

  // The default form records nothing.
  ParseFixture g;
  g.parser->driverCompile = 1;
  g.Parse("int f(int a = 5);");
  const FuncRecord* gn = Function(g.parser, "f");
  ASSERT_NE(gn, nullptr);
  ASSERT_NE(gn->params, nullptr);
  EXPECT_EQ(gn->params->initKind, 0);
}

// f(int a = 2 + 3): the constant before "," follows "+", not "=".
TEST(DefaultArguments, OnlyAPlainConstant) {
  TestParser t;
  TPardex* p = t.p;
  p->nativeMode = 1;
  p->conditionFlag = BlockKind::FuncDecl;
  FuncRecord* f = NewFunc("f");
  VarRecord* a = AddParam(f, "a");
  p->declFunction = f;
  ASSERT_EQ(t.Open(), ScanDone);
  t.Op(ExprOp::Eq);
  t.Int(2);
  t.Op(ExprOp::Plus);
  t.Int(3);
  PushContext(t.s(), p->operandContext, 0);
  EXPECT_EQ(TakeDefaultArgument(p), 0);
  EXPECT_EQ(a->initKind, 0);
  p->declFunction = nullptr;
  FreeFuncRecord(p, f);
}

// Native Foo *a, *b, c;: each declarator after a comma starts from Foo.
TEST(DeclHelpers, NativeDeclarationLists) {
  ParseFixture f;
  f.parser->nativeMode = 1;
  f.Parse("struct Foo { int a; }; Foo *a, *b, c; Foo d, *e;");
  const VarRecord* g = f.parser->globalVars;
  const struct {
    const char* name;
    int64_t level;
  } rows[] = {{"a", 1}, {"b", 1}, {"c", 0}, {"d", 0}, {"e", 1}};
  for (const auto& row : rows) {
    const VarRecord* v = Var(g, row.name);
    ASSERT_NE(v, nullptr) << row.name;
    EXPECT_EQ(v->level, row.level) << row.name;
    EXPECT_EQ(v->classRecord, ClassNamed(f.parser, "Foo")) << row.name;
  }
  EXPECT_TRUE(f.messages.empty());
}

TEST(DeclHelpers, ElementSlots) {
  TestParser t;
  VarRecord* m = NewVar("m");
  m->dims = 2;
  m->dimList = static_cast<int64_t*>(AllocS(16));
  m->dimList[0] = 2;
  m->dimList[1] = 3;
  EXPECT_EQ(ElementSlotCount(m, 0), 6u);
  EXPECT_EQ(ElementSlotCount(m, 1), 3u);
  m->dims = -1;
  EXPECT_EQ(ElementSlotCount(m, 0), 1u);
  m->dims = 0;
  EXPECT_EQ(ElementSlotCount(m, 0), 1u);
  // A structure by value: int a; int b[4]; is 5 slots; an empty one 1.
  ClassRecord* s = AddClass(t.p, "S", 6);
  AddMember(s, "a");
  VarRecord* b = AddMember(s, "b");
  b->dims = 1;
  b->dimList = static_cast<int64_t*>(AllocS(8));
  b->dimList[0] = 4;
  m->dims = 1;
  m->dimList[0] = 2;
  m->type = TypeCode::Pointer;
  m->pointee = TypeCode::StructType;
  m->classRecord = s;
  EXPECT_EQ(ElementSlotCount(m, 0), 10u);
  ClassRecord* e = AddClass(t.p, "E", 6);
  m->classRecord = e;
  EXPECT_EQ(ElementSlotCount(m, 0), 2u);
  FreeDeclList(t.p, m, 0);
}

TEST(DeclHelpers, SizeofPairs) {
  TestParser t;
  ASSERT_EQ(t.p->frontContext->SizeofLocals.count, 0u);  // a new parser starts empty
  ExprOperand items[70] = {};
  VarRecord vars[70] = {};
  for (int i = 0; i < 70; ++i) RegisterSizeofLocal(t.p, &items[i], &vars[i]);
  RegisterSizeofLocal(t.p, &items[3], &vars[9]);  // a key keeps its first variable
  EXPECT_EQ(t.p->frontContext->SizeofLocals.count, 70u);
  EXPECT_EQ(t.p->frontContext->SizeofLocals.capacity, 128u);
  EXPECT_EQ(RemovePairByKey(t.p, &items[3]), &vars[3]);
  EXPECT_EQ(t.p->frontContext->SizeofLocals.count, 69u);
  EXPECT_EQ(t.p->frontContext->SizeofLocals.keys[3], &items[69]);  // the last pair took its place
  EXPECT_EQ(RemovePairByKey(t.p, &items[3]), nullptr);
  EXPECT_EQ(RemovePairByKey(t.p, &items[69]), &vars[69]);
  // The next compilation starts without them: an item at a reused address
  // finds nothing.
  TestParser next;
  EXPECT_EQ(next.p->frontContext->SizeofLocals.count, 0u);
  EXPECT_EQ(RemovePairByKey(next.p, &items[5]), nullptr);
}

TEST(DeclHelpers, TypeNamesAndByReference) {
  TestParser t;
  ClassRecord* point = AddClass(t.p, "Point");
  EXPECT_STREQ(TypeNameText(10, point), "Point");
  EXPECT_STREQ(TypeNameText(10, nullptr), "object");
  EXPECT_STREQ(TypeNameText(22, nullptr), "another type");
  EXPECT_STREQ(TypeNameText(516, nullptr), "SQWORD");
  EXPECT_STREQ(TypeNameText(261, nullptr), "m_float");
  VarRecord* i = NewVar("i", TypeCode::Int);
  ByRefScalarToPointer(i);
  EXPECT_EQ(i->type, TypeCode::Pointer);
  EXPECT_EQ(i->level, 1);
  EXPECT_EQ(i->pointee, TypeCode::Int);
  VarRecord* s = NewVar("s", TypeCode::String);
  ByRefScalarToPointer(s);
  EXPECT_EQ(s->type, TypeCode::String);
  EXPECT_EQ(s->level, 0);
  FreeDeclList(t.p, i, 0);
  FreeDeclList(t.p, s, 0);
}

// Native: a local, a declared name after its type and a function may bear
// a class's name.
TEST(DeclHelpers, NamesThatAreNoClass) {
  TestParser t;
  TPardex* p = t.p;
  p->nativeMode = 1;
  FuncRecord* g = AddFunction(p, "Point");
  AddLocal(g, "Shape");
  EXPECT_EQ(IsGlobalFunctionName(p, "Point", 5), 1);
  EXPECT_EQ(IsGlobalFunctionName(p, "Poin", 4), 0);
  EXPECT_EQ(IsLocalVariableName(p, "Shape", 5), 0);  // no body open
  p->currentFunction = g;
  EXPECT_EQ(IsLocalVariableName(p, "Shape", 5), 1);
  p->currentFunction = nullptr;
  p->pendingType = TypeCode::Int;
  t.s()->wordEnd = ':';
  EXPECT_EQ(IsDeclaredNameAfterType(p, t.s()), 0);
  t.s()->wordEnd = ' ';
  EXPECT_EQ(IsDeclaredNameAfterType(p, t.s()), 1);
  p->nativeMode = 0;
  EXPECT_EQ(IsDeclaredNameAfterType(p, t.s()), 0);
  EXPECT_EQ(IsGlobalFunctionName(p, "Point", 5), 0);
}

// The same answers from a function list long enough for its name index:
// the first, a middle and the last function, one added after a lookup,
// names that only begin alike, and a word that is a prefix of the text
// it stands in (no NUL after it).
TEST(DeclHelpers, NamesOfManyFunctionsAreNoClass) {
  TestParser t;
  TPardex* p = t.p;
  p->nativeMode = 1;
  for (int i = 0; i < 40; ++i) AddFunction(p, ("fn" + std::to_string(i)).c_str());
  EXPECT_EQ(IsGlobalFunctionName(p, "fn0", 3), 1);
  EXPECT_EQ(IsGlobalFunctionName(p, "fn17", 4), 1);
  EXPECT_EQ(IsGlobalFunctionName(p, "fn39", 4), 1);
  EXPECT_EQ(IsGlobalFunctionName(p, "fn40", 4), 0);
  EXPECT_EQ(IsGlobalFunctionName(p, "fn", 2), 0);
  EXPECT_EQ(IsGlobalFunctionName(p, "Point", 5), 0);
  AddFunction(p, "Point");
  EXPECT_EQ(IsGlobalFunctionName(p, "Point", 5), 1);
  EXPECT_EQ(IsGlobalFunctionName(p, "Pointer", 5), 1);
  EXPECT_EQ(IsGlobalFunctionName(p, "fn170", 4), 1);
  EXPECT_EQ(IsGlobalFunctionName(p, "fn170", 5), 0);
}

// extern S g; S g; leaves one record with the definition's linkage (the
// merged-away record is freed: the release finds nothing twice); a
// definition of another structure type stays a variable of its own.
TEST(DeclHelpers, ExternStructureRedeclaration) {
  MakeTheSharedTables();
  const HeapUse before = MeasureHeap();
  {
    ParseFixture f;
    f.parser->nativeMode = 1;
    f.Parse("struct S { int a; }; extern S g; S g; g.a = 1;");
    EXPECT_EQ(CountVars(f.parser->globalVars, "g"), 1);
    const VarRecord* g = Var(f.parser->globalVars, "g");
    ASSERT_NE(g, nullptr);
    EXPECT_NE(g->linkage, 1);  // the definition's linkage, no longer extern
    EXPECT_TRUE(f.messages.empty());
  }
  EXPECT_EQ(MeasureHeap(), before);

  ParseFixture h;
  h.parser->nativeMode = 1;
  h.Parse("struct S { int a; }; struct T { int a; }; extern S g; T g;");
  EXPECT_EQ(CountVars(h.parser->globalVars, "g"), 2);
}

// Native anonymous structures in a class body: __anonT<n> and a member
// that uses it; "struct { ... };" declares the member __anon<n>.
TEST(AnonymousStructures, InAClassBody) {
  ParseFixture f;
  f.parser->nativeMode = 1;
  const int64_t first = g_TypeNameCounters.anonTypeCounter + 1;
  f.Parse("class C { struct { int a; } pos; struct { int b; }; };");
  const ClassRecord* c = ClassNamed(f.parser, "C");
  ASSERT_NE(c, nullptr);
  const VarRecord* pos = Var(c->membersFirst, "pos");
  ASSERT_NE(pos, nullptr);
  ASSERT_NE(pos->classRecord, nullptr);
  EXPECT_EQ(std::string(pos->classRecord->name), "__anonT" + std::to_string(first));
  const std::string member = "__anon" + std::to_string(first + 1);
  const VarRecord* anon = Var(c->membersFirst, member.c_str());
  ASSERT_NE(anon, nullptr) << member;
  EXPECT_EQ(std::string(anon->classRecord->name), "__anonT" + std::to_string(first + 1));
  EXPECT_TRUE(IsAnonTypeName(anon->classRecord->name));
  EXPECT_FALSE(IsAnonTypeName("__anon"));
  EXPECT_TRUE(f.messages.empty());

  // The default form and a file-scope "struct {" make no name.
  ParseFixture g;
  const int64_t before = g_TypeNameCounters.anonTypeCounter;
  g.Parse("class C { struct { int a; } pos; };");
  ParseFixture h;
  h.parser->nativeMode = 1;
  h.Parse("struct { int a; } x;");
  EXPECT_EQ(g_TypeNameCounters.anonTypeCounter, before);
}

// The lookahead of typedef struct { ... } Name;, with the scanner at "{"
// in the typedef context a class keyword marked.
struct TypedefRow {
  const char* text;        // from the "{" on
  const char* message;     // null: the name is injected
};

TEST(AnonymousStructures, TypedefLookahead) {
  const std::string longName(251, 'n');
  const std::string maxName(250, 'n');
  const std::string tooLong = "{ int x; } " + longName + ";";
  const std::string longest = "{ int x; } " + maxName + ";";
  const TypedefRow rows[] = {
      {"{ int x; char c; } Point;", nullptr},
      {"{ char c = '}'; char *s = \"}\"; /* } */ // }\n } T\n ;", nullptr},
      {"{ int x; } *PPoint;",
       "typedef struct { ... }: a name must follow the } (typedef struct { ... } Name;); a pointer "
       "typedef of an anonymous struct is not supported: give it a tag"},
      {"{ int x; } Pts[4];",
       "typedef struct { ... } Name[N]: an array typedef of an anonymous struct is not supported: "
       "give it a tag (typedef struct T { ... } T;)"},
      {"{ int x; } P, *PP;",
       "typedef struct { ... } Name: only one name is supported (no `, *PName`), then ;"},
      {"{ int x; ", "typedef struct { ... }: the closing } is missing"},
      {tooLong.c_str(), "typedef struct { ... } Name: the name is too long"},
      {longest.c_str(), nullptr},
  };
  for (const TypedefRow& row : rows) {
    TestParser t;
    TPardex* p = t.p;
    std::string text = row.text;
    SetScanBuf(t.s(), text.data(), text.size());
    t.s()->offset = 0;
    PushContext(t.s(), p->ctxTypedef, 1);
    const int64_t r = TakeAnonTypedefStruct(p, t.s());
    if (row.message == nullptr) {
      EXPECT_EQ(r, 0) << row.text;
      // The injected name was read as a word: nothing was refused.
      EXPECT_TRUE(t.messages.empty() || t.messages[0].find("typedef struct") == std::string::npos)
          << row.text;
    } else {
      EXPECT_EQ(r, -1) << row.text;
      ASSERT_EQ(t.messages.size(), 1u) << row.text;
      EXPECT_EQ(t.messages[0], row.message);
    }
  }
  // Outside a typedef nothing is looked at.
  TestParser u;
  EXPECT_EQ(TakeAnonTypedefStruct(u.p, u.s()), 0);
}

// Function-local types get __loc_<function>_<n>_<tag>; the sequence is
// global, each function sees its own tag, and a new compilation empties
// the table but goes on numbering.
TEST(FunctionLocalTypes, GeneratedNames) {
  ParseFixture f;
  f.parser->nativeMode = 1;
  f.parser->driverCompile = 1;
  const int64_t n = g_TypeNameCounters.localTypeSeq;
  f.Parse("void main() { struct P { int x; }; P p; }\nvoid F() { struct P { int y; }; P q; }");
  const std::string first = "__loc_main_" + std::to_string(n + 1) + "_P";
  const std::string second = "__loc_F_" + std::to_string(n + 2) + "_P";
  ASSERT_NE(ClassNamed(f.parser, first.c_str()), nullptr) << first;
  ASSERT_NE(ClassNamed(f.parser, second.c_str()), nullptr) << second;
  const VarRecord* p = Var(Function(f.parser, "main")->locals, "p");
  const VarRecord* q = Var(Function(f.parser, "F")->locals, "q");
  ASSERT_TRUE(p != nullptr && q != nullptr);
  EXPECT_EQ(p->classRecord, ClassNamed(f.parser, first.c_str()));
  EXPECT_EQ(q->classRecord, ClassNamed(f.parser, second.c_str()));
  EXPECT_STREQ(LocalStructSourceName(f.parser, p->classRecord), "P");
  EXPECT_EQ(f.parser->frontContext->NativeScopes.localStructCount, 2);
  EXPECT_TRUE(f.messages.empty());

  ParseFixture g;
  EXPECT_EQ(g.parser->frontContext->NativeScopes.localStructCount, 0);
  g.parser->nativeMode = 1;
  g.parser->driverCompile = 1;
  g.Parse("void main() { struct P { int x; }; P p; }");
  const std::string third = "__loc_main_" + std::to_string(n + 3) + "_P";
  EXPECT_NE(ClassNamed(g.parser, third.c_str()), nullptr) << third;
}

// The 257th local type of a compilation is refused.
TEST(FunctionLocalTypes, TableLimit) {
  TestParser t;
  TPardex* p = t.p;
  p->nativeMode = 1;
  FuncRecord* f = AddFunction(p, "h");
  p->currentFunction = f;
  std::vector<ClassRecord*> made;
  for (int i = 0; i < 257; ++i) {
    ClassRecord* c = AddClass(p, "T");
    const int64_t r = EnterFunctionLocalType(p, c, "T", 1);
    EXPECT_EQ(r, i < 256 ? ScanDone : ScanError) << i;
  }
  EXPECT_EQ(t.messages, std::vector<std::string>{"too many function-local struct definitions (T429)"});
  // Mapped back by its tag in its function.
  char* name = const_cast<char*>("T");
  char* mapped = MapLocalStructName(p, &name);
  ASSERT_NE(mapped, nullptr);
  EXPECT_EQ(name, mapped);
  EXPECT_EQ(std::string(mapped).rfind("__loc_h_", 0), 0u);
  FreeBlock(mapped);
  p->currentFunction = nullptr;
  p->frontContext->DeclWords.newestLocalType = nullptr;
  p->frontContext->DeclWords.pendingLocalStruct = nullptr;
}

}  // namespace
}  // namespace zav::frontend_test
