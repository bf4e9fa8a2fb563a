// Helpers of the classification and emitter tests: front-end records made
// by hand (zero-filled, at addresses a record can have), operands over
// them, the process-wide words the rules read, set for one test, and the
// byte and word texts the emitters are compared with.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "codegen/codegen.h"
#include "frontend/front_context.h"

namespace zav::codegen_test {

// Records that live as long as the pool; every field starts at 0.
class RecordPool {
 public:
  VarRecord* Var(int64_t type, int64_t storage = Storage::Local) {
    VarRecord* v = &vars_.emplace_back();
    v->type = type;
    v->storage = storage;
    return v;
  }
  // A struct (or class) held by value: type 769, pointee 771.
  VarRecord* StructVar(ClassRecord* cls, int64_t storage = Storage::Global) {
    VarRecord* v = Var(TypeCode::Pointer, storage);
    v->pointee = TypeCode::StructType;
    v->classRecord = cls;
    return v;
  }
  ClassRecord* Class(int64_t kind, int64_t size = 0, const char* name = nullptr) {
    ClassRecord* c = &classes_.emplace_back();
    c->kind = kind;
    c->size = size;
    c->name = const_cast<char*>(name);
    return c;
  }
  // A struct of the given member types, its size the sum of theirs (8 for
  // a nested struct when nested is given for that member).
  ClassRecord* Struct(std::initializer_list<int64_t> types, int64_t size = -1) {
    ClassRecord* c = Class(ClassKind::Struct);
    int64_t sum = 0;
    for (int64_t t : types) {
      VarRecord* m = Member(c, t);
      sum += static_cast<int64_t>(GetTypeSize(static_cast<uint64_t>(t) - 1));
      (void)m;
    }
    c->size = size >= 0 ? size : sum;
    return c;
  }
  // A member appended to the class (its owner is the class).
  VarRecord* Member(ClassRecord* c, int64_t type, const char* name = nullptr) {
    VarRecord* m = Var(type, 0);
    m->owner = c;
    m->name = const_cast<char*>(name);
    if (c->membersFirst == nullptr) {
      c->membersFirst = m;
    } else {
      c->membersLast->next = m;
    }
    c->membersLast = m;
    return m;
  }
  // The class's first base.
  void SetBase(ClassRecord* c, ClassRecord* base) {
    BaseEntry* e = &bases_.emplace_back();
    e->classRecord = base;
    c->basesFirst = e;
    c->basesLast = e;
  }
  FuncRecord* Func(int64_t returnType = TypeCode::Int) {
    FuncRecord* f = &funcs_.emplace_back();
    f->returnType = returnType;
    return f;
  }
  // A parameter appended to the function (plain parameters have storage 0).
  VarRecord* Param(FuncRecord* f, int64_t type, int64_t storage = 0) {
    VarRecord* p = Var(type, storage);
    if (f->params == nullptr) {
      f->params = p;
    } else {
      VarRecord* last = f->params;
      while (last->next != nullptr) last = last->next;
      last->next = p;
    }
    return p;
  }
  // Dimension lists that live as long as the pool.
  int64_t* Dims(std::initializer_list<int64_t> sizes) {
    std::vector<int64_t>& d = dims_.emplace_back(sizes);
    return d.data();
  }
  void SetArray(VarRecord* v, std::initializer_list<int64_t> sizes) {
    v->dims = static_cast<int64_t>(sizes.size());
    v->dimList = Dims(sizes);
  }
  TempVarRecord* Temp(int64_t type, int64_t level = 0, int64_t pointee = 0) {
    TempVarRecord* t = &temps_.emplace_back();
    t->type = type;
    t->level = level;
    t->pointee = pointee;
    return t;
  }
  // An operand of the kind whose first value word is the record.
  ExprOperand* Operand(int64_t kind, const void* record = nullptr) {
    ExprOperand* op = &operands_.emplace_back();
    op->valueKind = kind;
    op->valueWords[0] = reinterpret_cast<uint64_t>(record);
    return op;
  }

 private:
  std::deque<VarRecord> vars_;
  std::deque<ClassRecord> classes_;
  std::deque<BaseEntry> bases_;
  std::deque<FuncRecord> funcs_;
  std::deque<std::vector<int64_t>> dims_;
  std::deque<TempVarRecord> temps_;
  std::deque<ExprOperand> operands_;
};

// The compiler's target for one test: ARM64 or Linux x86-64, both target
// words, whatever the host's own target is.
class TargetGuard {
 public:
  explicit TargetGuard(bool arm64) : arm64_(g_CompilerState.TargetArm64), arch_(g_CompilerState.TargetArch) {
    g_CompilerState.TargetArm64 = arm64 ? 1 : 0;
    g_CompilerState.TargetArch = arm64 ? 3 : 2;
  }
  ~TargetGuard() {
    g_CompilerState.TargetArm64 = arm64_;
    g_CompilerState.TargetArch = arch_;
  }
  TargetGuard(const TargetGuard&) = delete;
  TargetGuard& operator=(const TargetGuard&) = delete;

 private:
  int64_t arm64_;
  int64_t arch_;
};

// The native class semantics (native_only_flag 2) for one test.
class ClassSemanticsGuard {
 public:
  explicit ClassSemanticsGuard(uint64_t on) : saved_(Fx().Decl.cppClassSemantics) {
    Fx().Decl.cppClassSemantics = on;
  }
  ~ClassSemanticsGuard() { Fx().Decl.cppClassSemantics = saved_; }
  ClassSemanticsGuard(const ClassSemanticsGuard&) = delete;
  ClassSemanticsGuard& operator=(const ClassSemanticsGuard&) = delete;

 private:
  uint64_t saved_;
};

// "48 89 C8" for bytes.
inline std::string HexBytes(const uint8_t* p, uint64_t n) {
  std::string s;
  char b[4];
  for (uint64_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, i == 0 ? "%02X" : " %02X", p[i]);
    s += b;
  }
  return s;
}

// The little-endian 32-bit words of a buffer.
inline std::vector<uint32_t> Words(const uint8_t* p, uint64_t n) {
  std::vector<uint32_t> w;
  for (uint64_t i = 0; i + 4 <= n; i += 4) {
    w.push_back(static_cast<uint32_t>(p[i]) | static_cast<uint32_t>(p[i + 1]) << 8 |
                static_cast<uint32_t>(p[i + 2]) << 16 | static_cast<uint32_t>(p[i + 3]) << 24);
  }
  return w;
}

}  // namespace zav::codegen_test
