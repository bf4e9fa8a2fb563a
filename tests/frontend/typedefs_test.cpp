// typedef in native code: the two shapes the reader takes, the refusals,
// the array typedefs and their use by declarations; the default form and
// the other shapes go to the declarations code.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/front_context.h"
#include "tests/frontend/parse_dump.h"

namespace zav::frontend_test {
namespace {

const SymbolRecord* Alias(TPardex* p, const char* name) {
  return FindTypedefRecord(p, name);
}

const VarRecord* Global(TPardex* p, const char* name) {
  for (const VarRecord* v = p->globalVars; v != nullptr; v = v->next) {
    if (v->name != nullptr && std::strcmp(v->name, name) == 0) return v;
  }
  return nullptr;
}

std::vector<int64_t> Dims(const VarRecord* v) {
  std::vector<int64_t> dims;
  for (int64_t i = 0; v != nullptr && i < v->dims && v->dimList != nullptr; ++i) {
    dims.push_back(v->dimList[i]);
  }
  return dims;
}

// A parse in native code.
void ParseNative(ParseFixture& f, const std::string& source) {
  f.parser->nativeMode = kNativeForm;
  f.Parse(source);
}

TEST(NativeTypedefs, AliasesTheReaderTakes) {
  struct Case {
    const char* source;
    const char* alias;
    const char* value;
  } const cases[] = {
      {"typedef int (*Handler)(int a, char *b);", "Handler", "CVN_UINT"},
      {"typedef int (Handler)(int);", "Handler", "CVN_UINT"},
      {"typedef struct S T;", "T", "S"},
      {"typedef struct S *PS;", "PS", "S *"},
      {"typedef int * * PP;", "PP", "int * *"},
      {"typedef int A[ 3 ];", "A", "int"},
  };
  for (const Case& c : cases) {
    ParseFixture f;
    ParseNative(f, c.source);
    const SymbolRecord* r = Alias(f.parser, c.alias);
    ASSERT_NE(r, nullptr) << c.source;
    EXPECT_STREQ(r->value, c.value) << c.source;
    EXPECT_EQ(r->line, 1);
    EXPECT_TRUE(f.messages.empty()) << c.source << ": " << f.messages.front();
    EXPECT_EQ(f.parser->scanner->context, 1u) << c.source;
  }
}

TEST(NativeTypedefs, Refusals) {
  const std::string several =
      "error: typedef: only `typedef <type> [*] Name [[N]];` is supported natively (no "
      "function-pointer, several declarators)";
  const std::string bounds =
      "error: typedef: only `typedef <type> [*] Name [[N]];` is supported natively (the bounds: "
      "integer constants)";
  const std::string oneWord =
      "error: typedef: only `typedef <type> [*] Name [[N]];` is supported natively (one type "
      "word, one name)";
  struct Case {
    const char* source;
    std::string first;
  } const cases[] = {
      {"typedef int (*H)(int) x;", several},
      {"typedef int a, b;", several},
      {"typedef unsigned int U;", oneWord},
      {"typedef int A[0];", bounds},
      {"typedef int A[N];", bounds},
      {"typedef int A[4][4][4][4][4];", bounds},
      {"typedef int A[2000000000000];", bounds},
      {"typedef int A[2] x;", bounds},
      {"typedef int A[2][3];\ntypedef A *PA;",
       "error: typedef: a pointer to / an array of an array typedef is not supported natively yet "
       "(pointer-to-array variables: T377)"},
      {"x = (typedef", "error: Unexpected 'typedef'"},
  };
  for (const Case& c : cases) {
    ParseFixture f;
    ParseNative(f, c.source);
    ASSERT_FALSE(f.messages.empty()) << c.source;
    EXPECT_EQ(f.messages[0], c.first) << c.source;
  }
}

// The shapes the reader leaves go to the declarations code in ctxTypedef.
TEST(NativeTypedefs, OtherShapesAreLeftToTheDeclarations) {
  for (const char* source : {"typedef struct S;", "typedef struct { int a; } S;",
                             "typedef int\nI;"}) {
    ParseFixture f;
    ParseNative(f, source);
    EXPECT_EQ(Alias(f.parser, "S"), nullptr) << source;
    EXPECT_EQ(Alias(f.parser, "I"), nullptr) << source;
  }
  ParseFixture high;
  high.Parse("typedef int X;");
  EXPECT_EQ(Alias(high.parser, "X"), nullptr) << "the default form never reads natively";
}

TEST(NativeTypedefs, ArrayTypedefs) {
  ParseFixture f;
  ParseNative(f, "typedef int *IP;\ntypedef IP Arr[4];\ntypedef int Row[2][3];\n");
  const int64_t arr = FindArrayTypedefIndex(f.parser, "Arr");
  ASSERT_GE(arr, 0);
  EXPECT_EQ(f.parser->frontContext->ArrayTypedefTable.entries[arr].elementLevel, 1);
  EXPECT_EQ(f.parser->frontContext->ArrayTypedefTable.entries[arr].boundCount, 1);
  EXPECT_EQ(f.parser->frontContext->ArrayTypedefTable.entries[arr].bounds[0], 4);
  const int64_t row = FindArrayTypedefIndex(f.parser, "Row");
  ASSERT_GE(row, 0);
  EXPECT_EQ(f.parser->frontContext->ArrayTypedefTable.entries[row].boundCount, 2);
  EXPECT_EQ(f.parser->frontContext->ArrayTypedefTable.entries[row].elementLevel, 0);
  EXPECT_EQ(TypedefPointerDepth(f.parser, "Arr"), 1);
  EXPECT_EQ(FindArrayTypedefIndex(f.parser, "IP"), -1);
}

TEST(NativeTypedefs, DeclarationsWithAnArrayTypedef) {
  ParseFixture f;
  ParseNative(f, "typedef int Arr[4];\nArr x;\nArr a, b;\nArr c; int d;\n");
  const VarRecord* x = Global(f.parser, "x");
  ASSERT_NE(x, nullptr) << f.Dump();
  EXPECT_EQ(x->type, TypeCode::SQword);
  EXPECT_EQ(Dims(x), std::vector<int64_t>{4});
  EXPECT_EQ(Dims(Global(f.parser, "a")), std::vector<int64_t>{4});
  EXPECT_EQ(Dims(Global(f.parser, "b")), std::vector<int64_t>{4});
  EXPECT_EQ(Dims(Global(f.parser, "c")), std::vector<int64_t>{4});
  EXPECT_TRUE(Dims(Global(f.parser, "d")).empty()) << "a \";\" ends the typedef's effect";
  EXPECT_TRUE(f.messages.empty()) << f.messages.front();
}

TEST(NativeTypedefs, DeclarationStart) {
  struct Case {
    const char* text;  // the typedef name is the last word
    int64_t start;
  } const cases[] = {
      {"Arr", 1},          {"x; Arr", 1},        {"const Arr", 1},   {"static  Arr", 1},
      {"return Arr", 0},   {"a.Arr", 0},         {"p->Arr", 0},      {"*Arr", 0},
      {"&Arr", 0},         {"a > Arr", 1},       {"x = Arr", 1},     {"(Arr", 1},
      {"typedef Arr", 1},  {"tls Arr", 1},       {"sizeof\tArr", 0},
  };
  for (const Case& c : cases) {
    ParseFixture f;
    std::string text = c.text;
    TSyntax* s = f.parser->scanner;
    s->buffer = text.data();
    s->bufferLength = text.size() + 1;
    const char* word = text.data() + text.size() - 3;
    EXPECT_EQ(IsDeclarationStart(s, word), c.start) << c.text;
  }
}

// The tables hold the typedefs of one compilation: a new parser sees none
// of an earlier one's, whatever address it gets.
TEST(NativeTypedefs, TablesBelongToOneCompilation) {
  {
    ParseFixture f;
    ParseNative(f, "typedef int Arr[4];\ntypedef int I;\n");
    ASSERT_NE(FindTypedefRecord(f.parser, "I"), nullptr);
  }
  ParseFixture g;
  EXPECT_EQ(g.parser->frontContext->TypedefRegistry.count, 0u);
  EXPECT_EQ(g.parser->frontContext->ArrayTypedefTable.count, 0u);
  EXPECT_EQ(FindTypedefRecord(g.parser, "I"), nullptr);
  EXPECT_EQ(FindArrayTypedefIndex(g.parser, "Arr"), -1);
}

TEST(NativeTypedefs, PointerToAnArrayTypedef) {
  TPardex* p = TPardex::Create();
  p->frontContext->ArrayTypedefTable.count = 1;
  p->frontContext->ArrayTypedefTable.entries[0] =
      ArrayTypedefEntry{nullptr, nullptr, 1, 2, {3, 5, 0, 0}};
  VarRecord v{};
  v.type = TypeCode::Float;
  ApplyArrayTypedef(p, &v, 0);
  EXPECT_EQ(v.type, TypeCode::Pointer);
  EXPECT_EQ(v.level, 1);
  EXPECT_EQ(v.pointee, TypeCode::Float);
  EXPECT_EQ(Dims(&v), (std::vector<int64_t>{0, 3, 5}));
  FreeBlock(v.dimList);
  ApplyArrayTypedef(p, &v, 1);  // no such entry: nothing changes
  EXPECT_EQ(v.level, 1);
  p->frontContext->ArrayTypedefTable.count = 0;

  p->frontContext->DeclWords.pendingArrayVar = &v;
  p->frontContext->DeclWords.pendingArrayLevel = 1;
  EXPECT_EQ(IsPendingArrayTypedef(p, &v), 0);
  v.level = 2;
  EXPECT_EQ(IsPendingArrayTypedef(p, &v), 1);
  EXPECT_EQ(p->frontContext->DeclWords.pendingArrayVar, nullptr);
  ReleaseParser(p);
}

}  // namespace
}  // namespace zav::frontend_test
