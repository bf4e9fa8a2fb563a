// Compile-time sizeof on a constructed compiler: type words, class names,
// variables with subscripts and dereferences, member paths, array typedefs,
// and the messages of what cannot be measured (the call operand unchanged).
#include <gtest/gtest.h>

#include <string>

#include "compiler_fixture.h"
#include "frontend/front_context.h"
#include "records_fixture.h"

namespace zav::codegen_test {
namespace {

constexpr int64_t kOpDeref = 36;
constexpr int64_t kOpSubscript = 41;

class Sizeof : public ::testing::Test {
 protected:
  void SetUp() override {
    c()->nativeMode = kNativeForm;
    fn = pool.Func();
    c()->currentFunction = fn;
    saved = Fx().ArrayTypedefTable.count;
    ownClasses = c()->classList;
    ownGlobals = c()->globalVars;
  }
  // The records of this test are not the parser's to free.
  void TearDown() override {
    Fx().ArrayTypedefTable.count = saved;
    c()->currentFunction = nullptr;
    c()->classList = ownClasses;
    c()->globalVars = ownGlobals;
  }
  TYantCompiler* c() { return fx.c; }

  // An item of the chain: text operands, operators and closing items.
  ExprOperand* Item(uint64_t form, const char* text = nullptr, int64_t op = 0) {
    ExprOperand* it = &items.emplace_back();
    it->base.kind = form;
    it->base.code = op;
    OperandIdentifier(it) = reinterpret_cast<uint64_t>(text);
    if (last != nullptr) last->base.next = &it->base;
    last = it;
    return it;
  }
  // The call item and its argument chain: "a" "[" "1" "]" ... are given as
  // the words of a sizeof operand ("*" for a dereference).
  ExprOperand* Call(std::initializer_list<const char*> words) {
    last = nullptr;
    ExprOperand* call = Item(ItemOpen);
    call->valueKind = 99;
    call->valueWords[0] = 12345;
    for (const char* w : words) {
      const std::string s = w;
      if (s == "*") {
        Item(ItemOperator, nullptr, kOpDeref);
      } else if (s == "[") {
        Item(ItemOperator, nullptr, kOpSubscript);
      } else if (s == "]") {
        Item(ItemClose);
      } else {
        Item(ItemOperand, w);
      }
    }
    return call;
  }
  // sizeof of the words: the size, or -1 after an error (the call then
  // unchanged).
  int64_t Measure(std::initializer_list<const char*> words) {
    ExprOperand* call = Call(words);
    fx.log.texts.clear();
    if (zav::Sizeof(c(), call) != 1) {
      EXPECT_EQ(call->valueKind, 99) << "unchanged after an error";
      EXPECT_EQ(call->valueWords[0], 12345u);
      EXPECT_EQ(call->base.kind, ItemOpen);
      return -1;
    }
    EXPECT_EQ(call->valueKind, TypeCode::Int);
    EXPECT_EQ(call->base.kind, c()->nativeMode == kNativeForm ? 0u : 5u);
    return static_cast<int64_t>(call->valueWords[0]);
  }
  // The one message of the last measure.
  std::string Message() const {
    if (fx.log.texts.size() != 1) return "(" + std::to_string(fx.log.texts.size()) + " messages)";
    return fx.log.texts[0];
  }

  VarRecord* Local(const char* name, int64_t type) {
    VarRecord* v = pool.Var(type, Storage::Local);
    v->name = const_cast<char*>(name);
    v->next = fn->locals;
    fn->locals = v;
    return v;
  }
  VarRecord* Global(const char* name, int64_t type) {
    VarRecord* v = pool.Var(type, Storage::Global);
    v->name = const_cast<char*>(name);
    v->next = c()->globalVars;
    c()->globalVars = v;
    return v;
  }
  ClassRecord* Class(const char* name, int64_t kind, int64_t size) {
    ClassRecord* cls = pool.Class(kind, size, name);
    cls->nextClass = c()->classList;
    c()->classList = cls;
    return cls;
  }
  void Typedef(const char* name, const char* base, int64_t level,
               std::initializer_list<int64_t> bounds, TPardex* owner = nullptr) {
    SymbolRecord* r = &symbols.emplace_back();
    r->name = const_cast<char*>(name);
    r->value = const_cast<char*>(base);
    ArrayTypedefEntry& e = Fx().ArrayTypedefTable.entries[Fx().ArrayTypedefTable.count++];
    e = ArrayTypedefEntry{};
    e.record = r;
    e.owner = owner != nullptr ? owner : c();
    e.elementLevel = level;
    e.boundCount = static_cast<int64_t>(bounds.size());
    int64_t k = 0;
    for (int64_t b : bounds) e.bounds[k++] = b;
  }

  CompilerFixture<> fx;
  RecordPool pool;
  FuncRecord* fn = nullptr;
  std::deque<ExprOperand> items;
  std::deque<SymbolRecord> symbols;
  ExprOperand* last = nullptr;
  uint64_t saved = 0;
  ClassRecord* ownClasses = nullptr;
  VarRecord* ownGlobals = nullptr;
};

TEST_F(Sizeof, TypeWordsInBothForms) {
  struct Row {
    const char* word;
    int64_t size;
  };
  const Row rows[] = {{"BYTE", 1},   {"char", 1},   {"WORD", 2},     {"DWORD", 4},
                      {"int", 8},    {"float", 8},  {"QWORD", 8},    {"int64", 8},
                      {"double", 8}, {"CVN_UINT", 8}, {"m_float", 4}, {"m_double", 8}};
  for (uint64_t form : {uint64_t{kNativeForm}, uint64_t{0}}) {
    c()->nativeMode = form;
    for (const Row& r : rows) EXPECT_EQ(Measure({r.word}), r.size) << r.word << " " << form;
  }
  for (const char* other : {"Int", "string", "variant", "BYTES"}) {
    EXPECT_EQ(Measure({other}), -1) << other;
    EXPECT_EQ(Message(), std::string("Incorrect sizeof operand(") + other + ")");
  }
  EXPECT_EQ(Measure({}), -1);
  EXPECT_EQ(Message(), "Incorrect sizeof operand (NULL)");
}

TEST_F(Sizeof, ClassNamesInBothForms) {
  Class("Point", ClassKind::Struct, 24);
  Class("Shape", ClassKind::NativeClass, 40);
  for (uint64_t form : {uint64_t{kNativeForm}, uint64_t{0}}) {
    c()->nativeMode = form;
    EXPECT_EQ(Measure({"Point"}), 24);
    EXPECT_EQ(Measure({"Shape"}), 40);
  }
}

TEST_F(Sizeof, ArrayVariablesAndTheirRows) {
  VarRecord* a = Local("a", TypeCode::Int);  // int a[3][4]
  pool.SetArray(a, {3, 4});
  EXPECT_EQ(Measure({"a"}), 96);
  EXPECT_EQ(Measure({"a", "[", "1", "]"}), 32);
  EXPECT_EQ(Measure({"a", "[", "1", "]", "[", "2", "]"}), 8);
  EXPECT_EQ(Measure({"*", "a"}), 32);
  EXPECT_EQ(Measure({"*", "a", "[", "0", "]"}), 8);
  // A subscript whose own expression holds a subscript counts once; a
  // closing item without its opening ends the walk.
  EXPECT_EQ(Measure({"a", "[", "i", "[", "0", "]", "]"}), 8) << "the inner one counts too";
  EXPECT_EQ(Measure({"a", "]", "[", "1", "]"}), 96);

  VarRecord* u = Local("u", TypeCode::Word);  // no first size: a pointer
  pool.SetArray(u, {0, 4});
  EXPECT_EQ(Measure({"u"}), 8);
  EXPECT_EQ(Measure({"u", "[", "1", "]"}), 8);
  VarRecord* v = Local("v", TypeCode::Variant);  // variant arrays are not multiplied
  pool.SetArray(v, {3});
  EXPECT_EQ(Measure({"v"}), 24);
  VarRecord* g = Global("g", TypeCode::Byte);
  pool.SetArray(g, {10});
  EXPECT_EQ(Measure({"g"}), 10);
}

TEST_F(Sizeof, VariablesByTheirTypes) {
  ClassRecord* st = Class("S", ClassKind::Struct, 40);
  struct Row {
    const char* name;
    int64_t type;
    int64_t size;
  };
  const Row rows[] = {
      {"vi", TypeCode::Int, 8},      {"vl", TypeCode::Int64, 8},     {"vf", TypeCode::Float, 8},
      {"vo", TypeCode::Object, 8},   {"vs", TypeCode::String, 16},   {"vv", TypeCode::Variant, 24},
      {"va", TypeCode::Value16, 16}, {"vc", TypeCode::Vector, 24},   {"v3", TypeCode::Int64x3, 24},
      {"vb", TypeCode::Byte, 1},     {"vw", TypeCode::Word, 2},      {"vd", TypeCode::Dword, 4},
      {"vq", TypeCode::Qword, 8},    {"mf", TypeCode::CFloat, 4},    {"md", TypeCode::CDouble, 8},
  };
  for (const Row& r : rows) Local(r.name, r.type);
  for (const Row& r : rows) EXPECT_EQ(Measure({r.name}), r.size) << r.name;
  VarRecord* p = Local("p", TypeCode::Pointer);
  p->level = 1;
  p->pointee = TypeCode::Byte;
  EXPECT_EQ(Measure({"p"}), 8);
  VarRecord* s = pool.StructVar(st, Storage::Local);
  s->name = const_cast<char*>("s");
  s->next = fn->locals;
  fn->locals = s;
  EXPECT_EQ(Measure({"s"}), 40);
}

TEST_F(Sizeof, WhatTheVariableStepDoesNotMeasure) {
  Local("a", TypeCode::Int);
  VarRecord* param = pool.Param(fn, TypeCode::Int);
  param->name = const_cast<char*>("prm");
  // A parameter: the name is then no type word and no class.
  EXPECT_EQ(Measure({"prm"}), -1);
  EXPECT_EQ(Message(), "Incorrect sizeof operand(prm)");
  // At file scope, and in the default form.
  c()->currentFunction = nullptr;
  EXPECT_EQ(Measure({"a"}), -1);
  EXPECT_EQ(Message(), "Incorrect sizeof operand(a)");
  c()->currentFunction = fn;
  c()->nativeMode = 0;
  EXPECT_EQ(Measure({"a"}), -1);
  EXPECT_EQ(Message(), "Incorrect sizeof operand(a)");
  // A local that bears a type word's name is measured as the variable.
  c()->nativeMode = kNativeForm;
  Local("DWORD", TypeCode::String);
  EXPECT_EQ(Measure({"DWORD"}), 16);
}

TEST_F(Sizeof, MemberPaths) {
  ClassRecord* base = Class("B", ClassKind::Struct, 8);
  pool.Member(base, TypeCode::Word, "inherited");
  ClassRecord* inner = Class("I", ClassKind::Struct, 16);
  pool.Member(inner, TypeCode::Dword, "w");
  ClassRecord* st = Class("S", ClassKind::Struct, 96);
  pool.SetBase(st, base);
  pool.Member(st, TypeCode::Vector, "pos");
  VarRecord* arr = pool.Member(st, TypeCode::CDouble, "arr");
  pool.SetArray(arr, {4});
  VarRecord* vars = pool.Member(st, TypeCode::Variant, "vars");
  pool.SetArray(vars, {5});
  pool.Member(st, TypeCode::Int, "n");
  VarRecord* in = pool.Member(st, TypeCode::Pointer, "in");
  in->pointee = TypeCode::StructType;
  in->classRecord = inner;
  VarRecord* s = pool.StructVar(st, Storage::Local);
  s->name = const_cast<char*>("s");
  s->next = fn->locals;
  fn->locals = s;
  VarRecord* p = pool.Param(fn, TypeCode::Pointer);  // a struct parameter
  p->name = const_cast<char*>("p");
  p->classRecord = st;

  EXPECT_EQ(Measure({"s.pos"}), 24);
  EXPECT_EQ(Measure({"s.arr"}), 32);
  EXPECT_EQ(Measure({"s.vars"}), 24);
  EXPECT_EQ(Measure({"s->pos"}), 24);
  EXPECT_EQ(Measure({"s.inherited"}), 2) << "found through the first base";
  EXPECT_EQ(Measure({"s.in"}), 16);
  EXPECT_EQ(Measure({"s.in.w"}), 4);
  EXPECT_EQ(Measure({"s->in->w"}), 4);
  EXPECT_EQ(Measure({"p.arr"}), 32) << "a member path may start at a parameter";

  EXPECT_EQ(Measure({"s.n.m"}), -1);
  EXPECT_EQ(Message(), "Error: Using non-object in operation\r\n");
  EXPECT_EQ(Measure({"s.zz"}), -1);
  EXPECT_EQ(Message(), "Error: The class S has not a member zz\r\n");
  EXPECT_EQ(Measure({"s.zz.q"}), -1);
  EXPECT_EQ(Message(), "Error: The class S has not a member zz\r\n");
  EXPECT_EQ(Measure({"t.pos"}), -1);
  EXPECT_EQ(Message(), "Error: Uknown variable t\r\n");
  // A first name of 256 characters is no member path.
  const std::string longName = std::string(256, 'x') + ".pos";
  EXPECT_EQ(Measure({longName.c_str()}), -1);
  EXPECT_EQ(Message(), "Incorrect sizeof operand(" + longName + ")");
  // The default form measures no member path.
  c()->nativeMode = 0;
  EXPECT_EQ(Measure({"s.pos"}), -1);
  EXPECT_EQ(Message(), "Incorrect sizeof operand(s.pos)");
}

TEST_F(Sizeof, MemberSearchEndsOnACyclicBaseChain) {
  ClassRecord* a = Class("A", ClassKind::Struct, 8);
  ClassRecord* b = Class("B", ClassKind::Struct, 8);
  pool.SetBase(a, b);
  pool.SetBase(b, a);
  VarRecord* x = pool.StructVar(a, Storage::Local);
  x->name = const_cast<char*>("x");
  x->next = fn->locals;
  fn->locals = x;
  EXPECT_EQ(Measure({"x.none"}), -1);
  EXPECT_EQ(Message(), "Error: The class A has not a member none\r\n");
}

TEST_F(Sizeof, ArrayTypedefs) {
  Typedef("T3", "int", 0, {3});
  Typedef("P4", "BYTE", 1, {4});
  Typedef("G", "T3", 0, {2, 5});
  Typedef("M", "BYTE", 0, {2, 3, 4, 5});
  Class("Cell", ClassKind::Struct, 12);
  Typedef("C2", "Cell", 0, {2});
  RecordPool other;
  Typedef("X3", "int", 0, {3}, reinterpret_cast<TPardex*>(&other));
  EXPECT_EQ(Measure({"T3"}), 24);
  // Pointer elements: 8 bytes each; the form of the call is left as it was.
  ExprOperand* pointers = Call({"P4"});
  ASSERT_EQ(zav::Sizeof(c(), pointers), 1);
  EXPECT_EQ(pointers->valueKind, TypeCode::Int);
  EXPECT_EQ(pointers->valueWords[0], 32u);
  EXPECT_EQ(pointers->base.kind, ItemOpen);
  EXPECT_EQ(Measure({"G"}), 240) << "a typedef of a typedef";
  EXPECT_EQ(Measure({"M"}), 120);
  EXPECT_EQ(Measure({"C2"}), 24);
  EXPECT_EQ(Measure({"X3"}), -1) << "another compiler's typedef";
  EXPECT_EQ(Message(), "Incorrect sizeof operand(X3)");
  // The typedef's text is put back on the argument.
  ExprOperand* call = Call({"T3"});
  ASSERT_EQ(zav::Sizeof(c(), call), 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(OperandIdentifier(AsOperand(call->base.next))), "T3");
  // A base that cannot be measured reports it with the base's text, and
  // the argument keeps its own.
  Typedef("Bad", "nothing", 0, {2});
  call = Call({"Bad"});
  fx.log.texts.clear();
  EXPECT_EQ(zav::Sizeof(c(), call), 0);
  EXPECT_EQ(Message(), "Incorrect sizeof operand(nothing)");
  EXPECT_STREQ(reinterpret_cast<const char*>(OperandIdentifier(AsOperand(call->base.next))), "Bad");
  // Typedefs are measured in native code only.
  c()->nativeMode = 0;
  EXPECT_EQ(Measure({"T3"}), -1);
}

TEST_F(Sizeof, CyclicTypedefsEnd) {
  Typedef("A", "B", 0, {2});
  Typedef("B", "A", 0, {3});
  EXPECT_EQ(Measure({"A"}), -1);
  EXPECT_EQ(Message().rfind("Incorrect sizeof operand(", 0), 0u) << Message();
}

TEST_F(Sizeof, MacroFunctionsByName) {
  FuncRecord* sz = pool.Func();
  sz->name = const_cast<char*>("sizeof");
  sz->kind = kMacroFunctionKind;
  ExprOperand* call = Call({"DWORD"});
  EXPECT_EQ(EvalMacroFunction(c(), sz, call), 1);
  EXPECT_EQ(call->valueWords[0], 4u);
  FuncRecord* other = pool.Func();
  other->name = const_cast<char*>("sizeof2");
  other->kind = kMacroFunctionKind;
  fx.log.texts.clear();
  call = Call({"DWORD"});
  EXPECT_EQ(EvalMacroFunction(c(), other, call), 0);
  EXPECT_EQ(Message(), "Error: Unknown macro function\r\n");
  EXPECT_EQ(call->valueKind, 99);
  EXPECT_EQ(c()->errorSeen, 1);
}

}  // namespace
}  // namespace zav::codegen_test
