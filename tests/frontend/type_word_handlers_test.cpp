// The type words of source text, the machine type words, ptr, const, "$"
// and "@": the codes they record, where each is accepted, declines or is
// refused with its message, and the contexts they open and close.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/front_context.h"
#include "tests/frontend/decl_test_util.h"
#include "tests/frontend/frontend_test_util.h"
#include "tests/frontend/parse_dump.h"

namespace zav::frontend_test {
namespace {

using Ctx = uint64_t TPardex::*;

// The state a row sets up before its word.
struct WordState {
  Ctx context = nullptr;  // pushed; null: the statement level
  uint64_t data = 0;
  Ctx below = nullptr;    // pushed first, under context
  bool item = false;      // an operand gathered before the word
  int64_t classKind = 0;
  int64_t pending = 0;    // pendingState
  uint64_t dll = 0;
  uint64_t cpp = 0;
  uint64_t driver = 0;
  uint64_t native = 0;
  uint64_t depth = 0;     // the bracket depth
};

struct WordRow {
  const char* label;
  ScanHandler handler;
  WordState setup;
  int64_t result;
  int64_t type;           // pendingType afterwards (savedType too when accepted)
  const char* message;    // null: none
  Ctx after;              // the context afterwards; null: the statement level
};

constexpr Ctx kBracket = &TPardex::bracketContext;
constexpr Ctx kOperator = &TPardex::operatorContext;
constexpr Ctx kComma = &TPardex::argContext;

void Prepare(TestParser& t, const WordState& s) {
  TPardex* p = t.p;
  ClearContexts(t.s());
  if (s.item) t.Int(1);
  if (s.below != nullptr) PushContext(t.s(), p->*s.below, 0);
  if (s.context != nullptr) PushContext(t.s(), p->*s.context, s.data);
  p->classKind = s.classKind;
  p->conditionFlag = static_cast<uint64_t>(s.pending);
  p->dllState = s.dll;
  p->cppMode = s.cpp;
  p->driverCompile = s.driver;
  p->nativeMode = s.native;
  p->depth = s.depth;
}

void RunRows(const std::vector<WordRow>& rows) {
  for (const WordRow& row : rows) {
    SCOPED_TRACE(row.label);
    TestParser t;
    Prepare(t, row.setup);
    EXPECT_EQ(row.handler(t.s(), nullptr), row.result);
    EXPECT_EQ(t.p->pendingType, row.type);
    if (row.result == ScanDone && row.type != 0) {
      EXPECT_EQ(t.p->savedType, row.type);
    }
    if (row.message != nullptr) {
      EXPECT_EQ(t.messages, std::vector<std::string>{row.message});
    } else {
      EXPECT_TRUE(t.messages.empty());
    }
    EXPECT_EQ(t.s()->context, row.after != nullptr ? t.p->*row.after : 1u);
  }
}

WordState At(Ctx context, uint64_t data = 0) {
  WordState s;
  s.context = context;
  s.data = data;
  return s;
}
WordState With(WordState s, int64_t classKind, int64_t pending = 0, uint64_t dll = 0) {
  s.classKind = classKind;
  s.pending = pending;
  s.dll = dll;
  return s;
}
WordState Cpp(WordState s) {
  s.cpp = 1;
  return s;
}

TEST(TypeWordHandlers, CodesAndPositions) {
  const WordState S{};
  const WordState afterOp = At(kOperator, ExprOp::Eq);
  RunRows({
      {"variant", &OnVariantType, S, ScanDone, 8, nullptr, nullptr},
      {"string", &OnStringType, S, ScanDone, 7, nullptr, nullptr},
      {"object", &OnObjectType, S, ScanDone, 10, nullptr, nullptr},
      {"float", &OnFloatType, S, ScanDone, 4, nullptr, nullptr},
      {"color records 2", &OnColorType, S, ScanDone, 2, nullptr, nullptr},
      {"vector", &OnVectorType, S, ScanDone, 3, nullptr, nullptr},
      {"point", &OnPointType, S, ScanDone, 3, nullptr, nullptr},
      {"int64", &OnInt64Type, S, ScanDone, 5, nullptr, nullptr},
      {"int", &OnIntType, S, ScanDone, 6, nullptr, nullptr},
      {"int after (", &OnIntType, At(kBracket), ScanDone, 6, nullptr, kBracket},
      {"string after ( ,", &OnStringType, [] {
         WordState s = At(kComma);
         s.below = kBracket;
         return s;
       }(), ScanDone, 7, nullptr, kBracket},
      {"int after an item", &OnIntType, [] {
         WordState s;
         s.item = true;
         return s;
       }(), ScanError, 0, "Unexpected 'int'", &TPardex::operandContext},
      {"variant after =", &OnVariantType, afterOp, ScanError, 0, "Unexpected 'variant'", kOperator},
      {"variant after = in a class", &OnVariantType, With(afterOp, 1), ScanDone, 8, nullptr, kOperator},
      {"object in a class", &OnObjectType, With(afterOp, 4), ScanDone, 10, nullptr, kOperator},
      {"float in a class", &OnFloatType, With(afterOp, 6), ScanDone, 4, nullptr, kOperator},
      {"color in a class", &OnColorType, With(afterOp, 1), ScanDone, 2, nullptr, kOperator},
      {"vector: a class is not enough", &OnVectorType, With(afterOp, 1), ScanError, 0,
       "Unexpected 'vector'", kOperator},
      {"normal reports vector", &OnVectorType, afterOp, ScanError, 0, "Unexpected 'vector'", kOperator},
      {"vector, class pending", &OnVectorType, With(afterOp, 0, 19), ScanDone, 3, nullptr, kOperator},
      {"point, class pending", &OnPointType, With(afterOp, 0, 19), ScanDone, 3, nullptr, kOperator},
      {"point as a shader default value", &OnPointType, [] {
         WordState s = At(kOperator, ExprOp::Eq);
         s.pending = BlockKind::Shader;
         s.depth = 1;
         return s;
       }(), ScanDone, 0, nullptr, &TPardex::ctxPointWord},
      {"int, class pending", &OnIntType, With(afterOp, 0, 19), ScanDone, 6, nullptr, kOperator},
      {"float in DLL braces", &OnFloatType, With(afterOp, 0, 0, 2), ScanDone, 4, nullptr, kOperator},
      {"string in DLL braces", &OnStringType, With(afterOp, 0, 0, 2), ScanError, 0,
       "Unexpected 'string'", kOperator},
      {"string in attrib", &OnStringType, At(&TPardex::ctxAttrib), ScanPass, 0, nullptr,
       &TPardex::ctxAttrib},
      {"variant in attrib", &OnVariantType, At(&TPardex::ctxAttrib), ScanError, 0,
       "Unexpected 'variant'", &TPardex::ctxAttrib},
      {"variant in attrib of a class", &OnVariantType, With(At(&TPardex::ctxAttrib), 1), ScanDone,
       8, nullptr, &TPardex::ctxAttrib},
  });
}

// Without cpp_mode int and int64 keep their codes and leave unsigned where
// it is; with it they are machine integers, unsigned after unsigned.
TEST(TypeWordHandlers, CppModeAndUnsigned) {
  const WordState U = At(&TPardex::ctxUnsigned, 1);
  RunRows({
      {"int after unsigned", &OnIntType, U, ScanDone, 6, nullptr, &TPardex::ctxUnsigned},
      {"cpp int", &OnIntType, Cpp({}), ScanDone, 515, nullptr, nullptr},
      {"cpp int64", &OnInt64Type, Cpp({}), ScanDone, 516, nullptr, nullptr},
      {"cpp unsigned int", &OnIntType, Cpp(U), ScanDone, 259, nullptr, nullptr},
      {"cpp unsigned int64", &OnInt64Type, Cpp(U), ScanDone, 260, nullptr, nullptr},
      {"cpp unsigned char", &OnCharType, Cpp(U), ScanError, 0, "Unexpected the machine type word",
       &TPardex::ctxUnsigned},
      {"cpp unsigned char in a class declaration", &OnCharType, With(Cpp(U), 0, 19), ScanDone, 513,
       nullptr, &TPardex::ctxUnsigned},
      {"unsigned", &OnUnsigned, {}, ScanError, 0, "Unexpected 'unsigned'", nullptr},
      {"cpp unsigned", &OnUnsigned, Cpp({}), ScanDone, 0, nullptr, &TPardex::ctxUnsigned},
      {"cpp unsigned after =", &OnUnsigned, Cpp(At(kOperator)), ScanError, 0,
       "Unexpected 'unsigned'", kOperator},
  });
  // unsigned twice, then int: the second stands in the first's context,
  // and one is left after int.
  ParseFixture f;
  f.Parse("cpp_mode 1\nunsigned unsigned int");
  EXPECT_EQ(f.parser->pendingType, 259);
  EXPECT_EQ(f.parser->scanner->context, f.parser->ctxUnsigned);
  PopContext(f.parser->scanner, 1);
  EXPECT_EQ(f.parser->scanner->context, 1u);
}

// function and void: the function form, the machine type and the reserved
// word refusals.
TEST(TypeWordHandlers, FunctionAndVoid) {
  WordState driver;
  driver.driver = 1;
  RunRows({
      {"function outside the compile path", &OnFunctionWord, {}, ScanError, 0,
       "Unexpected 'function'. Reserved word.", nullptr},
      {"function", &OnFunctionWord, driver, ScanDone, 8, nullptr, &TPardex::ctxFunctionName},
      {"function after items", &OnFunctionWord, [] {
         WordState s;
         s.driver = 1;
         s.item = true;
         return s;
       }(), ScanError, 0, "Unexpected 'function'. Reserved word.", &TPardex::operandContext},
      {"function in brackets", &OnFunctionWord, [] {
         WordState s = At(kBracket);
         s.driver = 1;
         return s;
       }(), ScanError, 0, "Unexpected 'function'. Reserved word.", kBracket},
      {"void at the start", &OnVoidType, {}, ScanDone, 257, nullptr, nullptr},
      {"void after (", &OnVoidType, At(kBracket), ScanDone, 257, nullptr, kBracket},
      {"void after =", &OnVoidType, At(kOperator), ScanError, 0,
       "Unexpected 'void'. Reserved word.", kOperator},
      {"void after = in DLL braces", &OnVoidType, With(At(kOperator), 0, 0, 2), ScanDone, 8,
       nullptr, &TPardex::ctxFunctionName},
  });
  // At the statement level after other items, function stays the word
  // and void becomes it.
  for (ScanHandler h : {&OnFunctionWord, &OnVoidType}) {
    TestParser t;
    t.p->driverCompile = 1;
    ASSERT_NE(AsOperand(t.p->NewNode()), nullptr);
    EXPECT_EQ(h(t.s(), nullptr), ScanDone);
    EXPECT_EQ(t.p->pendingType, 8);
    EXPECT_EQ(t.s()->context, t.p->ctxFunctionName);
  }
}

// Native: a declaration that begins with void returns nothing, and a void
// right after a header's "(" is marked for the ")" that may drop it; any
// machine word clears the pending return.
TEST(TypeWordHandlers, NativeVoidMarks) {
  TestParser t;
  t.p->nativeMode = 1;
  EXPECT_EQ(OnVoidType(t.s(), nullptr), ScanDone);
  EXPECT_EQ(t.p->frontContext->Declarators.voidReturnPending, 1u);
  EXPECT_EQ(OnByteType(t.s(), nullptr), ScanDone);
  EXPECT_EQ(t.p->frontContext->Declarators.voidReturnPending, 0u);
  t.p->conditionFlag = BlockKind::FuncDecl;
  PushContext(t.s(), t.p->bracketContext, 0);
  t.s()->offset = 7;
  EXPECT_EQ(OnVoidType(t.s(), nullptr), ScanDone);
  EXPECT_EQ(t.p->frontContext->Declarators.typeWordMark, t.s()->buffer);
  EXPECT_EQ(t.p->frontContext->Declarators.typeWordMarkOffset, 7u);
  EXPECT_EQ(t.p->pendingType, 257);
  ResetDeclarators(*t.p->frontContext);
  EXPECT_EQ(t.p->frontContext->Declarators.typeWordMark, nullptr);
}

// The prologue: a section prefix ends with the words that end it, an access
// context gives its level, const and uniform go before the type.
TEST(TypeWordHandlers, ThePrologue) {
  {
    TestParser t;
    PushContext(t.s(), t.p->ctxLinkage, 0);
    EXPECT_EQ(OnIntType(t.s(), nullptr), ScanDone);
    EXPECT_EQ(t.p->numberedDecl, 1u);
    EXPECT_EQ(t.s()->context, 1u);
  }
  for (ScanHandler h : {&OnVectorType, &OnDwordType}) {
    TestParser t;
    PushContext(t.s(), t.p->ctxLinkage, 0);
    EXPECT_EQ(h(t.s(), nullptr), ScanError);
    EXPECT_EQ(t.p->numberedDecl, 0u);
    EXPECT_EQ(t.s()->context, t.p->ctxLinkage);
    EXPECT_EQ(t.messages.size(), 1u);
  }
  {
    TestParser t;
    PushContext(t.s(), t.p->ctxAccessLabel, 3);
    EXPECT_EQ(OnFloatType(t.s(), nullptr), ScanDone);
    EXPECT_EQ(t.p->memberAccess, 3);
    EXPECT_EQ(t.s()->context, 1u);
  }
  {
    TestParser t;
    PushContext(t.s(), t.p->ctxUniformWord, 0);
    EXPECT_EQ(OnConst(t.s(), nullptr), ScanDone);
    EXPECT_EQ(t.s()->context, t.p->ctxConstWord);
    EXPECT_EQ(OnFloatType(t.s(), nullptr), ScanDone);
    EXPECT_EQ(t.s()->context, 1u);
    EXPECT_EQ(t.p->constMark, 1u);
  }
  {
    // A refused word keeps what its steps did before the test.
    TestParser t;
    PushContext(t.s(), t.p->operatorContext, 0);
    PushContext(t.s(), t.p->ctxAccessLabel, 2);
    t.p->depth = 3;
    EXPECT_EQ(OnStringType(t.s(), nullptr), ScanError);
    EXPECT_EQ(t.p->memberAccess, 2);
    EXPECT_EQ(t.p->castDepth, 3u);
    EXPECT_EQ(t.s()->context, t.p->operatorContext);
  }
}

// Directly inside sizeof's brackets the words whose size is a question
// decline (the word handler reads them as the operand); after another "("
// they are types. The integer machine words have no such test.
TEST(TypeWordHandlers, InsideSizeof) {
  for (bool sizeofCall : {true, false}) {
    TestParser t;
    FuncRecord* f = AddFunction(t.p, sizeofCall ? "sizeof" : "other");
    f->kind = 3;
    ExprOperand* call = AsOperand(t.p->NewNode());
    call->base.kind = call->base.parsedKind = ItemOpen;
    ItemRecord(call) = reinterpret_cast<uint64_t>(f);
    PushContext(t.s(), t.p->bracketContext, 0);
    const int64_t want = sizeofCall ? ScanPass : ScanDone;
    for (ScanHandler h : {&OnIntType, &OnInt64Type, &OnFloatType, &OnDoubleType, &OnMDoubleType,
                          &OnMFloatType}) {
      t.p->pendingType = 0;
      EXPECT_EQ(h(t.s(), nullptr), want) << sizeofCall;
    }
    EXPECT_EQ(OnQwordType(t.s(), nullptr), ScanDone);
    EXPECT_EQ(t.p->pendingType, 260);
  }
}

TEST(TypeWordHandlers, MachineWords) {
  const WordState S{};
  RunRows({
      {"BYTE", &OnByteType, S, ScanDone, 257, nullptr, nullptr},
      {"WORD", &OnWordType, S, ScanDone, 258, nullptr, nullptr},
      {"DWORD", &OnDwordType, S, ScanDone, 259, nullptr, nullptr},
      {"QWORD", &OnQwordType, S, ScanDone, 260, nullptr, nullptr},
      {"CVN_UINT", &OnCvnUintType, S, ScanDone, 260, nullptr, nullptr},
      {"char and SBYTE", &OnCharType, S, ScanDone, 513, nullptr, nullptr},
      {"SWORD", &OnSwordType, S, ScanDone, 514, nullptr, nullptr},
      {"SDWORD", &OnSdwordType, S, ScanDone, 515, nullptr, nullptr},
      {"SQWORD", &OnSqwordType, S, ScanDone, 516, nullptr, nullptr},
      {"CVN_INT", &OnCvnIntType, S, ScanDone, 516, nullptr, nullptr},
      {"m_float", &OnMFloatType, S, ScanDone, 261, nullptr, nullptr},
      {"double", &OnDoubleType, S, ScanDone, 262, nullptr, nullptr},
      {"m_double", &OnMDoubleType, S, ScanDone, 262, nullptr, nullptr},
      {"after (", &OnWordType, At(kBracket), ScanDone, 258, nullptr, kBracket},
      {"after =", &OnByteType, At(kOperator), ScanError, 0, "Unexpected the machine type word",
       kOperator},
      {"a class body is not enough", &OnByteType, With(At(kOperator), 1), ScanError, 0,
       "Unexpected the machine type word", kOperator},
      {"class pending", &OnByteType, With(At(kOperator), 1, 19), ScanDone, 257, nullptr, kOperator},
      {"DLL braces", &OnDoubleType, With(At(kOperator), 0, 0, 2), ScanDone, 262, nullptr, kOperator},
  });
}

// Native: the first argument of a compile-time built-in names the type as
// a text operand; the floating words have no name and are types there.
TEST(TypeWordHandlers, TheTypeNameOperand) {
  TestParser t;
  t.p->nativeMode = 1;
  FuncRecord* f = AddFunction(t.p, "bits");
  f->kind = 7;
  t.p->builtinCall = f;
  PushContext(t.s(), t.p->bracketContext, 0);
  EXPECT_EQ(OnSdwordType(t.s(), nullptr), ScanDone);
  ExprOperand* name = t.p->ItemLast();
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->base.parsedKind, ItemNamed);
  EXPECT_EQ(name->operandKind, TypeCode::String);
  EXPECT_STREQ(reinterpret_cast<const char*>(name->origWords[0]), "DWORD");
  EXPECT_EQ(name->origWords[1], 5u);
  EXPECT_EQ(t.p->pendingType, 0);
  ClearContexts(t.s());
  PushContext(t.s(), t.p->bracketContext, 0);
  EXPECT_EQ(OnMFloatType(t.s(), nullptr), ScanDone);
  EXPECT_EQ(t.p->pendingType, 261);
  t.p->builtinCall = nullptr;
}

// ptr marks the declarator, is the declared name, or makes a pointer
// assignment, by what stands around it.
TEST(TypeWordHandlers, Ptr) {
  const struct {
    const char* source;
    const char* tree;
    const char* message;  // null: none
    int64_t storage;      // of the local named x, 0: none expected
  } rows[] = {
      {"int ptr x;", "tree:\n  stmt @1: decl:16:x\n", nullptr, 19},
      {"int ptr\n\tx;", "tree:\n  stmt @2: decl:16:x\n", nullptr, 19},
      {"int ptr = 0;", "tree:\n  stmt @1: decl:16:ptr = 0\n", nullptr, 0},
      {"int ptr ;", "tree:\n  stmt @1: decl:16:ptr\n", nullptr, 0},
      {"int ptr\n  int x;", "tree:\n  stmt @2: decl:16:ptr\n", "error: Unexpected 'int'", 0},
      {"int ptr;\nx = 1;", "tree:\n  stmt @2: 1282:x = 1\n", nullptr, 0},
      {"int x; x = ptr y;", "tree:\n  stmt @1: decl:16:x\n  stmt @1: 16:x op0 1282:y\n",
       nullptr, 16},
      {"int x; x + ptr y;", "tree:\n  stmt @1: decl:16:x\n  stmt @1: 16:x + 1282:y\n",
       "error: Unexpected 'ptr'", 16},
      {"x ptr", "tree:\npending: 1282:x\n", "error: Value is not found: ptr", 0},
  };
  for (const auto& row : rows) {
    ParseFixture f;
    f.parser->currentFunction = AddFunction(f.parser, "main");
    f.Parse(row.source);
    const std::string tree = f.Tree();
    EXPECT_EQ(tree.substr(0, std::string(row.tree).size()), row.tree) << row.source;
    if (row.message != nullptr) {
      ASSERT_FALSE(f.messages.empty()) << row.source;
      EXPECT_EQ(f.messages.front(), row.message) << row.source;
    } else {
      EXPECT_TRUE(f.messages.empty()) << row.source;
    }
    if (row.storage != 0) {
      const VarRecord* x = f.parser->currentFunction->locals;
      while (x != nullptr && std::string(x->name) != "x") x = x->next;
      ASSERT_NE(x, nullptr) << row.source;
      EXPECT_EQ(x->storage, row.storage) << row.source;
    }
    f.parser->currentFunction = nullptr;
  }
  // The pointer assignment's item keeps the mark the compiler reads.
  ParseFixture f;
  f.Parse("a = ptr b");
  ExprOperand* assign = f.parser->ItemFirst()->listNext;
  ASSERT_NE(assign, nullptr);
  EXPECT_EQ(assign->base.parsedKind, ItemOperator);
  EXPECT_EQ(assign->base.code, 0);
  EXPECT_EQ(assign->origWords[0], 1u);
}

// With no type pending ptr declines where it names something: a declared
// variable, a member after "->", the value of point.
TEST(TypeWordHandlers, PtrAsAName) {
  TestParser t;
  AddGlobal(t.p, "ptr");
  EXPECT_EQ(OnPtr(t.s(), nullptr), ScanPass);
  TestParser u;
  u.Int(1);
  EXPECT_NE(u.Op(ExprOp::Member), nullptr);
  EXPECT_EQ(OnPtr(u.s(), nullptr), ScanPass);
  TestParser v;
  PushContext(v.s(), v.p->ctxPointWord, 0);
  EXPECT_EQ(OnPtr(v.s(), nullptr), ScanPass);
  TestParser w;
  EXPECT_EQ(OnPtr(w.s(), nullptr), ScanError);
  EXPECT_EQ(w.messages, std::vector<std::string>{"Unexpected 'ptr'"});
}

TEST(TypeWordHandlers, Const) {
  ParseFixture f;
  f.Parse("const int a; int const b;\nx = const");
  const VarRecord* b = f.parser->globalVars;
  ASSERT_STREQ(b->name, "b");
  EXPECT_EQ(b->isConst, 0);
  ASSERT_STREQ(b->next->name, "a");
  EXPECT_EQ(b->next->isConst, 1);
  EXPECT_EQ(b->next->type, 6);
  EXPECT_EQ(f.messages, std::vector<std::string>{"error: Unexpected 'const'"});

  // A parameter after a comma may begin with const, which does nothing.
  TestParser t;
  t.p->conditionFlag = BlockKind::FuncDecl;
  PushContext(t.s(), t.p->argContext, 0);
  EXPECT_EQ(OnConst(t.s(), nullptr), ScanDone);
  EXPECT_EQ(t.p->constMark, 0u);
  EXPECT_EQ(t.s()->context, t.p->argContext);
}

// "$": a variant variable on the compile path; a by-reference variant
// after "&" in a header or a parameter list.
TEST(TypeWordHandlers, Dollar) {
  {
    TestParser t;
    EXPECT_EQ(OnDollar(t.s(), nullptr), ScanError);
    EXPECT_EQ(t.messages, std::vector<std::string>{"Unexpected '$'"});
  }
  {
    TestParser t;
    t.p->driverCompile = 1;
    EXPECT_EQ(OnDollar(t.s(), nullptr), ScanDone);
    EXPECT_EQ(t.s()->context, t.p->ctxDollar);
  }
  {
    TestParser t;
    PushContext(t.s(), t.p->ctxRefHeader, 0);
    EXPECT_EQ(OnDollar(t.s(), nullptr), ScanDone);
    EXPECT_EQ(t.p->pendingType, 8);
    EXPECT_EQ(t.p->savedType, 8);
    EXPECT_EQ(t.p->byRefMark, 1u);
    EXPECT_EQ(t.s()->context, 1u);
  }
  {
    TestParser t;
    PushContext(t.s(), t.p->ctxRefParam, 0);
    EXPECT_EQ(OnDollar(t.s(), nullptr), ScanDone);
    EXPECT_EQ(t.s()->context, t.p->ctxDollar);
  }
  ParseFixture f;
  f.parser->driverCompile = 1;
  f.Parse("$count;");
  EXPECT_STREQ(f.parser->globalVars->name, "count");
  EXPECT_EQ(f.parser->globalVars->type, 8);
}

// "@" after a class name used as a type: once, as a prefix operator item.
TEST(TypeWordHandlers, At) {
  TestParser t;
  ClassRecord* c = AddClass(t.p, "Foo");
  t.p->lookupClass = c;
  PushContext(t.s(), t.p->ctxAfterName, 0);
  EXPECT_EQ(OnAt(t.s(), nullptr), ScanDone);
  EXPECT_EQ(t.p->classAtMark, 1u);
  ExprOperand* at = t.p->ItemLast();
  ASSERT_NE(at, nullptr);
  EXPECT_EQ(at->base.parsedKind, ItemOperator);
  EXPECT_EQ(at->base.unary, 1);
  EXPECT_EQ(at->base.code, 2);
  EXPECT_EQ(at->base.aux, 1000u);
  EXPECT_EQ(OnAt(t.s(), nullptr), ScanError);
  EXPECT_EQ(t.messages, std::vector<std::string>{"Unexpected '@'"});
  t.p->lookupClass = nullptr;

  TestParser u;
  u.Int(1);
  EXPECT_EQ(OnAt(u.s(), nullptr), ScanDone);
  EXPECT_EQ(u.messages, std::vector<std::string>{"Value is not found: @"});
}

}  // namespace
}  // namespace zav::frontend_test
