// Declared variable records: what CheckBinaryClassDecl makes of a name in
// each scope, with the statement's modifiers, the thread-local targets,
// arena pointers, the binary-class rule and native array typedefs; and the
// variable rules of native code (block shadowing, extern inside functions)
// and of parameter lists.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frontend/frontend.h"
#include "frontend/front_context.h"
#include "memory/memory.h"
#include "tests/frontend/decl_test_util.h"
#include "tests/frontend/frontend_test_util.h"
#include "tests/frontend/parse_dump.h"

namespace zav::frontend_test {
namespace {

// Every test starts on the default target and leaves it so.
class VarRecords : public ::testing::Test {
 protected:
  void SetUp() override { ResetTargetSettings(); }
  void TearDown() override {
    ResetTargetSettings();
    t.p->frontContext->ArrayTypedefTable.count = 0;
  }
  VarRecord* Declare(const char* name, int64_t type = 6, int64_t level = 0,
                     int64_t pointee = 0) {
    kind = -1;
    return CheckBinaryClassDecl(t.p, name, type, level, pointee, &kind);
  }
  TestParser t;
  int64_t kind = -1;
};

// tls makes a global thread-local on the targets that have them: every
// system but Windows on ARM64, none given, Linux or Windows elsewhere.
TEST_F(VarRecords, ThreadLocalTargets) {
  struct Row {
    uint64_t arch;  // 1 x64, 2 arm64
    uint64_t os;    // 0 none, 1 linux, 2 windows, 3 macos, 4 android, 5 ios
    uint8_t threadLocal;
  };
  const Row rows[] = {{1, 0, 1}, {1, 1, 1}, {1, 2, 1}, {1, 3, 0}, {1, 4, 0}, {1, 5, 0},
                      {2, 0, 1}, {2, 1, 1}, {2, 2, 0}, {2, 3, 1}, {2, 4, 1}, {2, 5, 1}};
  t.p->frontContext->DeclWords.threadLocal = 1;
  for (const Row& row : rows) {
    g_TargetSettings.targetArch = row.arch;
    g_TargetSettings.targetOs = row.os;
    EXPECT_EQ(Declare("g")->threadLocal, row.threadLocal) << row.arch << " " << row.os;
  }
  ResetTargetSettings();
  t.p->currentFunction = AddFunction(t.p, "main");
  EXPECT_EQ(Declare("l")->threadLocal, 0);
  t.p->currentFunction = nullptr;
  t.p->currentClass = AddClass(t.p, "C");
  EXPECT_EQ(Declare("m")->threadLocal, 0);
  t.p->currentClass = nullptr;
  t.p->frontContext->DeclWords.threadLocal = 0;
}

// A script of many small functions holds a variable record for each of
// their parameters, locals and globals: each takes a block of at most 288
// bytes of the S heap (the heap's header in front of it and the guard
// included), so that fourteen fill one of its class pages; the one-byte
// marks share one word and each still reads as the declaration gave it.
TEST_F(VarRecords, ARecordTakesASmallBlock) {
  const auto blockBytes = [](const VarRecord* v) {
    return reinterpret_cast<const SHeader*>(reinterpret_cast<const uint8_t*>(v) - 8)->total;
  };
  ClassRecord* s = AddClass(t.p, "Node", 6);
  s->arenaStruct = 1;
  struct Row {
    const char* scope;
    FuncRecord* function;
    ClassRecord* cls;
    uint8_t threadLocalWord;
    uint8_t threadLocal;
    uint8_t arenaPointer;
  };
  const Row rows[] = {{"global", nullptr, nullptr, 0, 0, 0},
                      {"thread-local global", nullptr, nullptr, 1, 1, 0},
                      {"local", AddFunction(t.p, "main"), nullptr, 0, 0, 0},
                      {"arena member", nullptr, s, 0, 0, 1}};
  for (const Row& row : rows) {
    t.p->currentFunction = row.function;
    t.p->currentClass = row.cls;
    t.p->frontContext->DeclWords.threadLocal = row.threadLocalWord;
    VarRecord* v = Declare("v", TypeCode::Pointer, 1, TypeCode::Int);
    ASSERT_NE(v, nullptr) << row.scope;
    EXPECT_LE(blockBytes(v), 288u) << row.scope;
    EXPECT_EQ(v->threadLocal, row.threadLocal) << row.scope;
    EXPECT_EQ(v->arenaPointer, row.arenaPointer) << row.scope;
    EXPECT_EQ(v->isConst | v->sealed | v->numbered | v->atMark, 0) << row.scope;
  }
  t.p->currentFunction = nullptr;
  t.p->currentClass = nullptr;
  t.p->frontContext->DeclWords.threadLocal = 0;
}

// A pointer member of an ar_struct class is an arena pointer without
// ar_ptr; a member that is no pointer is not.
TEST_F(VarRecords, ArenaPointers) {
  ClassRecord* s = AddClass(t.p, "Node", 6);
  s->arenaStruct = 1;
  t.p->currentClass = s;
  EXPECT_EQ(Declare("next", TypeCode::Pointer, 1, TypeCode::Int)->arenaPointer, 1);
  EXPECT_EQ(Declare("value")->arenaPointer, 0);
  t.p->currentClass = nullptr;
  EXPECT_EQ(Declare("p", TypeCode::Pointer, 1, TypeCode::Int)->arenaPointer, 0);
  t.p->frontContext->DeclWords.arenaPointer = 1;
  EXPECT_EQ(Declare("q", TypeCode::Pointer, 1, TypeCode::Int)->arenaPointer, 1);
  EXPECT_EQ(Declare("r")->arenaPointer, 0);
  t.p->frontContext->DeclWords.arenaPointer = 0;
}

// The default form refuses a binary class as the declared class, once per
// name, and still makes the record; inside a binary class, one of its
// methods, or in native code it is accepted.
TEST_F(VarRecords, TheBinaryClassRule) {
  ClassRecord* file = AddClass(t.p, "V_File", 2);
  t.p->lookupClass = file;
  VarRecord* f = Declare("f", TypeCode::Object);
  EXPECT_EQ(f->classRecord, file);
  EXPECT_EQ(kind, 13);
  Declare("");
  EXPECT_EQ(t.messages,
            (std::vector<std::string>{
                "V_File is a binary class: declare f with your derived script class (class T : "
                "public V_File {}), not with V_File itself",
                "V_File is a binary class: declare the reference with your derived script class "
                "(class T : public V_File {}), not with V_File itself"}));
  t.messages.clear();
  FuncRecord* m = AddFunction(t.p, "Open");
  m->ownerClass = file;
  t.p->currentFunction = m;
  Declare("inside");
  t.p->currentFunction = nullptr;
  t.p->currentClass = file;
  Declare("member");
  t.p->currentClass = nullptr;
  t.p->nativeMode = 1;
  Declare("native");
  EXPECT_TRUE(t.messages.empty());
  file->name = nullptr;  // a class without a name prints "?"; the name is not the record's
  t.p->nativeMode = 0;
  Declare("x");
  file->name = const_cast<char*>("V_File");
  ASSERT_EQ(t.messages.size(), 1u);
  EXPECT_EQ(t.messages[0],
            "? is a binary class: declare x with your derived script class (class T : public ? "
            "{}), not with ? itself");
  t.p->lookupClass = nullptr;
}

// Parameters in declaration order, locals and globals newest first,
// members in declaration order with the statement's member words.
TEST_F(VarRecords, ScopesAndTheirOrders) {
  FuncRecord* fn = AddFunction(t.p, "f");
  ExprOperand* decl = AsOperand(t.p->NewNode());
  decl->operandKind = 25;
  ItemRecord(decl) = reinterpret_cast<uint64_t>(fn);
  t.p->conditionFlag = BlockKind::FuncDecl;
  Declare("a");
  EXPECT_EQ(kind, 17);
  t.p->byRefMark = 1;
  Declare("b");
  t.p->byRefMark = 0;
  t.p->conditionFlag = 0;
  EXPECT_STREQ(fn->params->name, "a");
  EXPECT_STREQ(fn->params->next->name, "b");
  EXPECT_EQ(fn->params->next->storage, 19);

  t.p->currentFunction = fn;
  Declare("x");
  EXPECT_EQ(kind, 16);
  Declare("y");
  EXPECT_STREQ(fn->locals->name, "y");
  t.p->byRefMark = 1;
  EXPECT_EQ(Declare("r")->storage, 19);
  t.p->callSeen = 1;
  EXPECT_EQ(Declare("s")->storage, 16);  // ptr inside a call's brackets is no reference
  t.p->callSeen = 0;
  t.p->byRefMark = 0;
  t.p->currentFunction = nullptr;

  ClassRecord* c = AddClass(t.p, "C");
  c->kind = 1;
  t.p->currentClass = c;
  t.p->sectionAccess = 1;
  Declare("first");
  t.p->memberAccess = 3;
  t.p->memberSealed = 1;
  t.p->memberVirtual = 1;
  t.p->callConv = 1;
  Declare("second");
  EXPECT_EQ(kind, 13);
  t.p->byRefMark = 1;
  Declare("third");
  t.p->byRefMark = 0;
  t.p->currentClass = nullptr;
  VarRecord* first = c->membersFirst;
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->name, "first");
  EXPECT_EQ(first->access, 1);
  EXPECT_EQ(first->owner, c);
  VarRecord* second = first->next;
  EXPECT_EQ(second->access, 3);
  EXPECT_EQ(second->sealed, 1);
  EXPECT_EQ(second->virtualMark, 1);
  EXPECT_EQ(second->memberMode, 1);
  EXPECT_EQ(c->membersLast->prev, second);
  EXPECT_EQ(t.messages, std::vector<std::string>{"Unexpected 'ptr'"});
}

// A shader's parameters go to the head of the current function's list; ptr
// is refused there.
TEST_F(VarRecords, ShaderParameters) {
  FuncRecord* shader = AddFunction(t.p, "s");
  t.p->currentFunction = shader;
  t.p->conditionFlag = BlockKind::Shader;
  Declare("a");
  EXPECT_EQ(kind, -1);
  t.p->byRefMark = 1;
  Declare("b");
  t.p->byRefMark = 0;
  t.p->conditionFlag = 0;
  t.p->currentFunction = nullptr;
  EXPECT_STREQ(shader->params->name, "b");
  EXPECT_EQ(t.messages, std::vector<std::string>{"Unexpected 'ptr'"});
}

// Globals: infile keeps a record out of the slots; a numbered record takes
// storage 33 and the next number of the parser's sequence.
TEST_F(VarRecords, NumberedGlobals) {
  t.p->infileFlag = 1;
  t.p->numberedDecl = 1;
  VarRecord* a = Declare("a");
  EXPECT_EQ(a->storage, 33);
  EXPECT_EQ(kind, 33);
  EXPECT_EQ(a->number, 0);
  EXPECT_EQ(a->slotAssigned, 0);
  EXPECT_EQ(t.p->numberedDecl, 0u);
  t.p->numberedDecl = 1;
  EXPECT_EQ(Declare("b")->number, 1);
  EXPECT_EQ(Declare("c")->storage, 13);
  t.p->infileFlag = 0;
  t.p->numberedDecl = 1;
  VarRecord* d = Declare("d");
  EXPECT_EQ(d->storage, 18);
  EXPECT_EQ(d->number, 2);
  EXPECT_EQ(kind, 33);
}

// The const word, struct pointee codes and native by-reference numbers.
TEST_F(VarRecords, TypesOfTheRecord) {
  t.p->constMark = 1;
  EXPECT_EQ(Declare("k")->isConst, 1);
  t.p->constMark = 0;
  ClassRecord* s = AddClass(t.p, "S", 6);
  VarRecord* v = Declare("v", TypeCode::StructType, 0, reinterpret_cast<int64_t>(s));
  EXPECT_EQ(v->type, TypeCode::Pointer);
  EXPECT_EQ(v->pointee, TypeCode::StructType);
  EXPECT_EQ(v->classRecord, s);
  t.p->nativeMode = 1;
  t.p->byRefMark = 1;
  VarRecord* r = Declare("r", TypeCode::Int);
  EXPECT_EQ(r->type, TypeCode::Pointer);
  EXPECT_EQ(r->pointee, TypeCode::Int);
  EXPECT_EQ(r->level, 1);
  EXPECT_EQ(Declare("str", TypeCode::String)->type, TypeCode::String);
  t.p->byRefMark = 0;
}

// Native array typedefs: two names of one statement both take the bounds;
// a parameter of a one-dimensional typedef becomes a pointer to its element
// (int as 516, float as 262); one of two dimensions an array with an
// unsized first dimension.
TEST_F(VarRecords, ArrayTypedefs) {
  t.p->nativeMode = 1;
  t.p->frontContext->ArrayTypedefTable.count = 3;
  t.p->frontContext->ArrayTypedefTable.entries[0] =
      ArrayTypedefEntry{nullptr, t.p, 0, 2, {3, 4, 0, 0}};
  t.p->frontContext->ArrayTypedefTable.entries[1] =
      ArrayTypedefEntry{nullptr, t.p, 0, 1, {8, 0, 0, 0}};
  t.p->frontContext->ArrayTypedefTable.entries[2] =
      ArrayTypedefEntry{nullptr, t.p, 0, 3, {2, 5, 7, 0}};
  t.p->frontContext->DeclWords.pendingArrayTypedef = 0;
  VarRecord* a = Declare("a", TypeCode::Int);
  VarRecord* b = Declare("b", TypeCode::Int);
  for (VarRecord* v : {a, b}) {
    ASSERT_EQ(v->dims, 2);
    EXPECT_EQ(v->dimList[0], 3);
    EXPECT_EQ(v->dimList[1], 4);
    EXPECT_EQ(v->type, TypeCode::SQword);
  }
  EXPECT_EQ(t.p->frontContext->DeclWords.pendingArrayVar, b);

  FuncRecord* fn = AddFunction(t.p, "f");
  ExprOperand* decl = AsOperand(t.p->NewNode());
  decl->operandKind = 25;
  ItemRecord(decl) = reinterpret_cast<uint64_t>(fn);
  t.p->conditionFlag = BlockKind::FuncDecl;
  t.p->frontContext->DeclWords.pendingArrayTypedef = 1;
  VarRecord* p = Declare("p", TypeCode::Float);
  EXPECT_EQ(p->type, TypeCode::Pointer);
  EXPECT_EQ(p->level, 1);
  EXPECT_EQ(p->pointee, TypeCode::CDouble);
  EXPECT_EQ(p->dims, 0);
  EXPECT_EQ(t.p->frontContext->DeclWords.pendingArrayTypedef, -1);
  EXPECT_EQ(t.p->frontContext->DeclWords.pendingArrayLevel, 1);
  t.p->frontContext->DeclWords.pendingArrayTypedef = 0;
  VarRecord* m = Declare("m", TypeCode::Int);
  EXPECT_EQ(m->level, 0);
  EXPECT_EQ(m->type, TypeCode::SQword);
  ASSERT_EQ(m->dims, 2);
  EXPECT_EQ(m->dimList[0], 0);
  EXPECT_EQ(m->dimList[1], 4);
  t.p->frontContext->DeclWords.pendingArrayTypedef = 2;
  VarRecord* c = Declare("c", TypeCode::Int);
  ASSERT_EQ(c->dims, 3);
  EXPECT_EQ(c->dimList[0], 0);
  EXPECT_EQ(c->dimList[1], 5);
  EXPECT_EQ(c->dimList[2], 7);
  t.p->conditionFlag = 0;
  // A record with more levels than the typedef becomes a pointer to the
  // array: the element type at the typedef's level, the dimensions (0, 8).
  t.p->frontContext->DeclWords.pendingArrayTypedef = 1;
  VarRecord* deep = Declare("deep", TypeCode::Pointer, 2, TypeCode::Int);
  EXPECT_EQ(deep->type, TypeCode::SQword);
  EXPECT_EQ(deep->level, 0);
  ASSERT_EQ(deep->dims, 2);
  EXPECT_EQ(deep->dimList[0], 0);
  EXPECT_EQ(deep->dimList[1], 8);
  EXPECT_EQ(t.p->frontContext->DeclWords.pendingArrayTypedef, -1);
  EXPECT_EQ(t.p->frontContext->DeclWords.pendingArrayVar, nullptr);
}

// ---- Variable rules through the parser ---------------------------------------------

VarRecord* Local(FuncRecord* f, const char* name) {
  for (VarRecord* v = f->locals; v != nullptr; v = v->next) {
    if (std::strcmp(v->name, name) == 0) return v;
  }
  return nullptr;
}

int CountLocals(FuncRecord* f, const char* name) {
  int n = 0;
  for (VarRecord* v = f->locals; v != nullptr; v = v->next) n += std::strcmp(v->name, name) == 0;
  return n;
}

// Native code: a declaration in an inner block shadows a local of an outer
// one; declared again in the same block it is the same variable. A
// parameter is the same variable in the function's first block and
// shadowed in a nested one.
TEST(VariableRules, NativeBlockShadowing) {
  ParseFixture f;
  f.parser->nativeMode = 1;
  FuncRecord* fn = AddFunction(f.parser, "main");
  AddParam(fn, "p");
  f.parser->currentFunction = fn;
  ResetNativeScopes(*f.parser->frontContext);
  f.parser->frontContext->NativeScopes.nativeBlockDepth = 1;
  f.parser->frontContext->NativeScopes.blockVarMarks[0] = nullptr;
  f.Parse("int x;\nint p;");
  EXPECT_EQ(CountLocals(fn, "x"), 1);
  EXPECT_EQ(Local(fn, "p"), nullptr);  // the parameter, reused
  f.parser->frontContext->NativeScopes.nativeBlockDepth = 2;
  f.parser->frontContext->NativeScopes.blockVarMarks[1] = fn->locals;
  f.Parse("int x;\nint x;\nint p;");
  EXPECT_EQ(CountLocals(fn, "x"), 2);
  EXPECT_EQ(CountLocals(fn, "p"), 1);
  EXPECT_TRUE(f.messages.empty());
  f.parser->currentFunction = nullptr;
  ResetNativeScopes(*f.parser->frontContext);
}

// Native code: extern inside a function refers to the global of the name;
// without one it declares a global known while its block is open.
TEST(VariableRules, NativeExternInsideAFunction) {
  ParseFixture f;
  f.parser->nativeMode = 1;
  f.Parse("int g;");
  VarRecord* g = f.parser->globalVars;
  FuncRecord* fn = AddFunction(f.parser, "main");
  f.parser->currentFunction = fn;
  ResetNativeScopes(*f.parser->frontContext);
  f.parser->frontContext->NativeScopes.nativeBlockDepth = 2;
  f.Parse("extern int g;\nextern int h;");
  EXPECT_EQ(fn->locals, nullptr);
  EXPECT_EQ(f.parser->globalVars->next, g);  // h is new, g was found
  EXPECT_STREQ(f.parser->globalVars->name, "h");
  ASSERT_EQ(f.parser->frontContext->NativeScopes.externCount, 1);
  EXPECT_EQ(f.parser->frontContext->NativeScopes.externs[0].record, f.parser->globalVars);
  EXPECT_EQ(f.parser->frontContext->NativeScopes.externs[0].level, 2);
  f.parser->currentFunction = nullptr;
  ResetNativeScopes(*f.parser->frontContext);
}

// In a parameter list an untyped unknown word after const is a value not
// found (directly in the brackets it is the type of a class not declared
// yet); a struct name sets the parameter's type; a $ name declares a
// variant; typed names are declared in order.
TEST(VariableRules, ParameterNames) {
  TestParser t;
  FuncRecord* fn = AddFunction(t.p, "f");
  ExprOperand* decl = AsOperand(t.p->NewNode());
  decl->operandKind = 25;
  ItemRecord(decl) = reinterpret_cast<uint64_t>(fn);
  t.p->conditionFlag = BlockKind::FuncDecl;
  PushContext(t.s(), t.p->bracketContext, 0);
  PushContext(t.s(), t.p->ctxConstWord, 0);
  EXPECT_EQ(detect_request_type(t.s(), nullptr, "nothing", 7), ScanDone);
  EXPECT_EQ(t.messages, std::vector<std::string>{"Value is not found: nothing"});
  PopContext(t.s(), 1);
  t.p->pendingType = 6;
  EXPECT_EQ(detect_request_type(t.s(), nullptr, "a", 1), ScanDone);
  EXPECT_EQ(t.s()->context, t.p->operandContext);
  PopContext(t.s(), 1);
  t.p->pendingType = 0;
  PushContext(t.s(), t.p->ctxDollar, 0);
  EXPECT_EQ(detect_request_type(t.s(), nullptr, "v", 1), ScanDone);
  PopContext(t.s(), 1);
  ASSERT_NE(fn->params, nullptr);
  EXPECT_STREQ(fn->params->name, "a");
  EXPECT_EQ(fn->params->type, 6);
  EXPECT_STREQ(fn->params->next->name, "v");
  EXPECT_EQ(fn->params->next->type, 8);
  // A name that already exists, written without a type outside the
  // brackets, declares nothing; with the re-include flag it is declared.
  AddGlobal(t.p, "g");
  PopContext(t.s(), 1);
  EXPECT_EQ(t.p->pendingType, TypeCode::Variant);  // the "$" left its type
  t.p->pendingType = 0;
  EXPECT_EQ(detect_request_type(t.s(), nullptr, "g", 1), ScanDone);
  EXPECT_EQ(fn->params->next->next, nullptr);
  PopContext(t.s(), 1);
  t.p->frontContext->Preprocessor.reincludeMode = 1;
  PushContext(t.s(), t.p->ctxDollar, 0);
  EXPECT_EQ(detect_request_type(t.s(), nullptr, "g", 1), ScanDone);
  t.p->frontContext->Preprocessor.reincludeMode = 0;
  ASSERT_NE(fn->params->next->next, nullptr);
  EXPECT_STREQ(fn->params->next->next->name, "g");
  EXPECT_EQ(t.messages.size(), 1u);
}

}  // namespace
}  // namespace zav::frontend_test
