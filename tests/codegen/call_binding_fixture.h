// Helpers of the call binding tests: a compiler that keeps every message
// it reports, declarations and argument lists made by hand, and the
// binding run on them.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

#include "codegen/codegen.h"
#include "compiler_fixture.h"
#include "records_fixture.h"

namespace zav::codegen_test {

// A compiler whose reports are kept as the generators hand them over,
// before the one-error-per-line rule.
class BindingProbe : public TYantCompiler {
 public:
  void ReportError(const char* message) override {
    messages.emplace_back(message != nullptr ? message : "");
    TYantCompiler::ReportError(message);
  }
  std::vector<std::string> messages;
};

// One parameter of a declaration.
struct ParamSpec {
  int64_t type;
  int64_t storage = 0;  // 0 by value, 19 by reference, 22 external, 769 a C pointer
  int64_t level = 0;
  int64_t pointee = 0;
  uint8_t isConst = 0;
  int64_t defaultValue = 0;
  bool hasDefault = false;
};
inline ParamSpec ByRef(int64_t type, uint8_t isConst = 0) {
  return ParamSpec{type, Storage::ByRef, 0, 0, isConst};
}
inline ParamSpec Defaulted(int64_t type, int64_t value) {
  ParamSpec p{type};
  p.defaultValue = value;
  p.hasDefault = true;
  return p;
}
inline ParamSpec PointerTo(int64_t pointee, int64_t level = 1) {
  return ParamSpec{TypeCode::Pointer, 0, level, pointee};
}

class BindingFixture {
 public:
  // In the default form or native code; inside a function or at file scope.
  explicit BindingFixture(bool native = false, bool inFunction = false) {
    c()->nativeMode = native ? uint64_t{kNativeForm} : uint64_t{0};
    if (inFunction) c()->currentFunction = pool.Func();
    call_ = pool.Operand(0);
    end_ = pool.Operand(0);
    end_->base.kind = 3;
    end_->base.parsedKind = 3;
    Link(call_, end_);
  }

  BindingProbe* c() { return compiler.c; }

  // A declaration of the name with the parameters; kind 0 a script
  // function, 3 a registered built-in.
  FuncRecord* Func(const char* name, std::initializer_list<ParamSpec> params, int64_t kind = 0,
                   int64_t variadicKind = 0) {
    FuncRecord* f = pool.Func();
    f->name = const_cast<char*>(name);
    f->kind = kind;
    f->variadicKind = variadicKind;
    for (const ParamSpec& s : params) AddParam(f, s);
    return f;
  }
  VarRecord* AddParam(FuncRecord* f, const ParamSpec& s) {
    VarRecord* p = pool.Param(f, s.type, s.storage);
    p->level = s.level;
    p->pointee = s.pointee;
    p->isConst = s.isConst;
    if (s.hasDefault) {
      p->initKind = TypeCode::Int;
      p->initValue = s.defaultValue;
    }
    return p;
  }
  // Links the declarations into one overload chain, in this order.
  static FuncRecord* Chain(std::initializer_list<FuncRecord*> fs) {
    FuncRecord* prev = nullptr;
    for (FuncRecord* f : fs) {
      if (prev != nullptr) SetFuncNextOverload(prev, f);
      prev = f;
    }
    return fs.size() == 0 ? nullptr : *fs.begin();
  }

  // Argument items: constants are plain items (state 0), named operands
  // are bound (state 5) and were parsed as operands.
  ExprOperand* IntConst(int64_t value, int64_t kind = TypeCode::Int) {
    ExprOperand* op = pool.Operand(kind);
    op->operandKind = kind;
    op->valueWords[0] = static_cast<uint64_t>(value);
    return op;
  }
  ExprOperand* Named(int64_t kind, const void* record) {
    ExprOperand* op = pool.Operand(kind, record);
    op->base.kind = kOperandBound;
    return op;
  }
  ExprOperand* Local(VarRecord* v) { return Named(OperandKind::Local, v); }
  ExprOperand* FrameTemp(TempVarRecord* t) {
    ExprOperand* op = Named(OperandKind::FrameTemp, t);
    op->base.parsedKind = kOperandBound;
    return op;
  }
  // A name the parser left open: its record's first word is the text.
  ExprOperand* Unresolved(const char* name) {
    ExprOperand* op = pool.Operand(OperandKind::Unresolved);
    names.push_back(name);
    ItemRecord(op) = op->valueWords[0] = reinterpret_cast<uint64_t>(&names.back());
    return op;
  }
  std::deque<const char*> names;
  VarRecord* Var(int64_t type, int64_t level = 0, int64_t pointee = 0) {
    VarRecord* v = pool.Var(type);
    v->level = level;
    v->pointee = pointee;
    return v;
  }
  TempVarRecord* Temp(int64_t type, int64_t level = 0, int64_t pointee = 0) {
    TempVarRecord* t = pool.Temp(type, level, pointee);
    t->allocType = type;
    t->isFrameTemp = 1;
    t->inUse = 1;
    return t;
  }

  // The call's arguments, in order, before the terminator.
  void Args(std::initializer_list<ExprOperand*> args) {
    ExprOperand* prev = call_;
    for (ExprOperand* a : args) {
      Link(prev, a);
      prev = a;
    }
    Link(prev, end_);
  }
  ExprOperand* First() const { return AsOperand(call_->base.next); }
  ExprOperand* CallOperand() const { return call_; }
  ExprOperand* Terminator() const { return end_; }
  // The items between the call operand and the terminator, as the call
  // compiler walks them.
  std::vector<ExprOperand*> List() const {
    std::vector<ExprOperand*> items;
    for (ExprOperand* it = First(); it != nullptr && it != end_; it = AsOperand(it->base.next)) {
      items.push_back(it);
    }
    return items;
  }

  // Binds the call to the chain from first; the callee slot and the count
  // are kept.
  int64_t Bind(FuncRecord* first) {
    callee = first;
    count = ~uint64_t{0};
    return BindCallParams(c(), &callee, First(), &count);
  }

  CompilerFixture<BindingProbe> compiler;
  RecordPool pool;
  FuncRecord* callee = nullptr;
  uint64_t count = 0;

 private:
  static void Link(ExprOperand* a, ExprOperand* b) {
    a->base.next = &b->base;
    b->base.prev = &a->base;
  }
  ExprOperand* call_;
  ExprOperand* end_;
};

}  // namespace zav::codegen_test
