// Declaration records built by hand for the lookup and walk tests, owned by
// a parser so that its release frees them: classes at the head of its
// class list (or nested in another class), members appended, bases
// appended, methods pushed at the head, functions with parameters and
// locals.
#pragma once

#include <cstring>
#include <string>

#include "frontend/frontend.h"
#include "memory/memory.h"

namespace zav::frontend_test {

inline char* HeapName(const char* name) {
  const uint64_t n = std::strlen(name);
  auto* copy = static_cast<char*>(AllocS(static_cast<int64_t>(n + 1)));
  std::memcpy(copy, name, n + 1);
  return copy;
}

inline void ChunkName(FuncRecord* f, const char* name) {
  const uint64_t n = std::strlen(name);
  char* chunk = AllocCh(reinterpret_cast<uint64_t*>(&f->name), static_cast<int64_t>(n + 1));
  std::memcpy(chunk, name, n + 1);
}

// A class at the head of the parser's class list, or of the nested list of
// an enclosing class.
inline ClassRecord* AddClass(TPardex* p, const char* name, int64_t kind = 1,
                             ClassRecord* enclosing = nullptr) {
  auto* c = static_cast<ClassRecord*>(AllocSFill(sizeof(ClassRecord), 0));
  c->name = HeapName(name);
  c->kind = kind;
  c->number = ++p->classCount;
  if (enclosing != nullptr) {
    c->enclosing = enclosing;
    c->nextClass = enclosing->nested;
    enclosing->nested = c;
  } else {
    c->nextClass = p->classList;
    p->classList = c;
  }
  return c;
}

// A class in no list, freed by the test through FreeClassList.
inline ClassRecord* LooseClass(const char* name, int64_t kind = 1) {
  auto* c = static_cast<ClassRecord*>(AllocSFill(sizeof(ClassRecord), 0));
  c->name = HeapName(name);
  c->kind = kind;
  return c;
}

inline VarRecord* AddMember(ClassRecord* c, const char* name, int64_t type = 6,
                            bool owned = true) {
  auto* v = static_cast<VarRecord*>(AllocSFill(sizeof(VarRecord), 0));
  v->name = HeapName(name);
  v->type = type;
  if (owned) v->owner = c;
  if (c->membersLast == nullptr) {
    c->membersFirst = v;
  } else {
    c->membersLast->next = v;
    v->prev = c->membersLast;
  }
  c->membersLast = v;
  return v;
}

// A base entry naming a class by name and, when given, by record.
inline BaseEntry* AddBase(ClassRecord* c, const char* name, ClassRecord* resolved = nullptr) {
  auto* b = static_cast<BaseEntry*>(AllocSFill(sizeof(BaseEntry), 0));
  if (name != nullptr) b->name = HeapName(name);
  b->classRecord = resolved;
  b->access = 1;
  if (c->basesLast == nullptr) {
    c->basesFirst = b;
  } else {
    c->basesLast->next = b;
  }
  c->basesLast = b;
  return b;
}

inline FuncRecord* NewFunc(const char* name) {
  auto* f = static_cast<FuncRecord*>(AllocSFill(sizeof(FuncRecord), 0));
  if (name != nullptr) ChunkName(f, name);
  return f;
}

inline FuncRecord* AddMethod(ClassRecord* c, const char* name, int64_t virtualKind = 0) {
  FuncRecord* f = NewFunc(name);
  f->virtualKind = virtualKind;
  f->ownerClass = c;
  f->next = c->methods;
  if (c->methods != nullptr) c->methods->prev = f;
  c->methods = f;
  return f;
}

// A function at the head of the parser's function list.
inline FuncRecord* AddFunction(TPardex* p, const char* name) {
  FuncRecord* f = NewFunc(name);
  f->next = p->funcList;
  if (p->funcList != nullptr) p->funcList->prev = f;
  p->funcList = f;
  return f;
}

inline VarRecord* NewNamedVar(const char* name, int64_t type) {
  auto* v = static_cast<VarRecord*>(AllocSFill(sizeof(VarRecord), 0));
  if (name != nullptr) v->name = HeapName(name);
  v->type = type;
  return v;
}

// Parameters are appended, locals pushed at the head.
inline VarRecord* AddParam(FuncRecord* f, const char* name, int64_t type = 6) {
  VarRecord* v = NewNamedVar(name, type);
  v->storage = 0;
  if (f->params == nullptr) {
    f->params = v;
  } else {
    VarRecord* last = f->params;
    while (last->next != nullptr) last = last->next;
    last->next = v;
    v->prev = last;
  }
  return v;
}

inline VarRecord* AddLocal(FuncRecord* f, const char* name, int64_t type = 6) {
  VarRecord* v = NewNamedVar(name, type);
  v->storage = 16;
  v->next = f->locals;
  if (f->locals != nullptr) f->locals->prev = v;
  f->locals = v;
  return v;
}

inline VarRecord* AddGlobal(TPardex* p, const char* name, int64_t type = 6) {
  VarRecord* v = NewNamedVar(name, type);
  v->storage = 13;
  v->next = p->globalVars;
  if (p->globalVars != nullptr) p->globalVars->prev = v;
  p->globalVars = v;
  return v;
}

inline VarRecord* AddExternal(TPardex* p, const char* name, int64_t type = 6) {
  VarRecord* v = NewNamedVar(name, type);
  v->storage = 22;
  v->next = p->externVars;
  if (p->externVars != nullptr) p->externVars->prev = v;
  p->externVars = v;
  return v;
}

}  // namespace zav::frontend_test

#include "text/text.h"

namespace zav::frontend_test {

// Standard output of the engine (PrintfStdout and what prints through it)
// while the capture lives.
class StdoutCapture {
 public:
  StdoutCapture() {
    text_.clear();
    StdoutHook = &Take;
  }
  ~StdoutCapture() { StdoutHook = nullptr; }
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;
  const std::string& text() const { return text_; }

 private:
  static void Take(uint64_t, const char* text, uint64_t length) { text_.append(text, length); }
  static inline std::string text_;
};

}  // namespace zav::frontend_test
