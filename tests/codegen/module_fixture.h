// Helpers of the module compilation tests: a compiler with the target and
// form chosen, declaration records made as the front end makes them and
// hung on the compiler's lists (so the parser's release frees them), code
// placed directly in the module code, and byte texts.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codegen/codegen.h"
#include "codegen/compile_context.h"
#include "codegen/image/image_context.h"
#include "compiler_fixture.h"
#include "frontend/front_context.h"
#include "records_fixture.h"
#include "memory/memory.h"

namespace zav::codegen_test {

enum class Target { X64, Arm64 };

// "48 81 EC" from bytes.
inline std::string Hex(const uint8_t* p, uint64_t n) {
  std::string out;
  char b[4];
  for (uint64_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02X", p[i]);
    if (!out.empty()) out += ' ';
    out += b;
  }
  return out;
}

inline uint32_t Word(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

// A compiler for one target and form; the process-wide words it changes
// come back on destruction.
class ModuleFixture {
 public:
  explicit ModuleFixture(Target target = Target::X64, bool native = false) {
    saved_ = g_CompilerState;
    savedModule_ = Cx().Image->ModuleState;
    savedSemantics_ = Fx().Decl.cppClassSemantics;
    g_CompilerState.TargetArm64 = target == Target::Arm64 ? 1 : 0;
    g_CompilerState.TargetArch = target == Target::Arm64 ? 3 : 2;
    if (target == Target::Arm64) f.c->AsmBin->arm64Code = 1;
    if (native) f.c->nativeMode = kNativeForm;
    Cx().Image->ModuleState.NoBssSetting = 0;
    // The parser's own globals (Thr) wait aside, so a test's variables
    // start the list; they come back for the release.
    parserGlobals_ = f.c->globalVars;
    f.c->globalVars = nullptr;
  }
  ~ModuleFixture() {
    for (DllImportRecord* t = dll_; t != nullptr;) {
      DllImportRecord* next = t->next;
      for (FuncRecord* fn = t->firstFunction; fn != nullptr;) {
        FuncRecord* after = FuncDllNext(fn);
        FreeFuncRecord(c(), fn);
        fn = after;
      }
      if (t->libraryName != 0) (void)FreeS(reinterpret_cast<void*>(t->libraryName));
      (void)FreeS(t);
      t = next;
    }
    c()->dllRecords = nullptr;
    VarRecord** tail = &c()->globalVars;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = parserGlobals_;
    g_CompilerState.TargetArm64 = saved_.TargetArm64;
    g_CompilerState.TargetArch = saved_.TargetArch;
    g_CompilerState.TraceCounter = saved_.TraceCounter;
    Cx().Image->ModuleState = savedModule_;
    Fx().Decl.cppClassSemantics = savedSemantics_;
  }
  ModuleFixture(const ModuleFixture&) = delete;
  ModuleFixture& operator=(const ModuleFixture&) = delete;

  TYantCompiler* c() const { return f.c; }
  const std::vector<std::string>& errors() const { return f.log.texts; }
  std::string AllErrors() const {
    std::string all;
    for (const std::string& t : f.log.texts) all += t;
    return all;
  }

  // ---- Records --------------------------------------------------------------

  static char* HeapName(const char* name) {
    const size_t n = std::strlen(name);
    auto* text = static_cast<char*>(AllocSFill(static_cast<int64_t>(n + 1), 0));
    std::memcpy(text, name, n);
    return text;
  }
  static FuncRecord* NewFunc(const char* name) {
    auto* fn = static_cast<FuncRecord*>(AllocSFill(sizeof(FuncRecord), 0));
    if (name != nullptr) {
      const size_t n = std::strlen(name);
      char* chunk = AllocCh(reinterpret_cast<uint64_t*>(&fn->name), static_cast<int64_t>(n + 1));
      std::memcpy(chunk, name, n + 1);
    }
    return fn;
  }
  static VarRecord* NewVar(const char* name, int64_t type) {
    auto* v = static_cast<VarRecord*>(AllocSFill(sizeof(VarRecord), 0));
    if (name != nullptr) v->name = HeapName(name);
    v->type = type;
    return v;
  }
  // A parameter appended to the function's list.
  static VarRecord* AddParam(FuncRecord* fn, const char* name, int64_t type) {
    VarRecord* p = NewVar(name, type);
    VarRecord** at = &fn->params;
    while (*at != nullptr) at = &(*at)->next;
    *at = p;
    return p;
  }
  // An array's dimensions (a heap block, as the front end keeps them).
  static void SetDims(VarRecord* v, std::initializer_list<int64_t> dims) {
    v->dims = static_cast<int64_t>(dims.size());
    v->dimList = static_cast<int64_t*>(AllocSFill(static_cast<int64_t>(dims.size() * 8), 0));
    int64_t i = 0;
    for (int64_t d : dims) v->dimList[i++] = d;
  }

  // Global variables and functions in list order (appended).
  VarRecord* Global(const char* name, int64_t type) {
    VarRecord* v = NewVar(name, type);
    v->storage = Storage::Global;
    VarRecord** at = &c()->globalVars;
    while (*at != nullptr) at = &(*at)->next;
    *at = v;
    return v;
  }
  FuncRecord* Function(const char* name) {
    FuncRecord* fn = NewFunc(name);
    FuncRecord** at = &c()->funcList;
    while (*at != nullptr) at = &(*at)->next;
    *at = fn;
    return fn;
  }
  // A class at the end of the class list, and a method at the end of its
  // method list.
  ClassRecord* Class(const char* name, int64_t kind = ClassKind::Class) {
    auto* cls = static_cast<ClassRecord*>(AllocSFill(sizeof(ClassRecord), 0));
    cls->name = HeapName(name);
    cls->kind = kind;
    cls->virtualCount = -1;
    ClassRecord** at = &c()->classList;
    while (*at != nullptr) at = &(*at)->nextClass;
    *at = cls;
    return cls;
  }
  static FuncRecord* Method(ClassRecord* cls, const char* name) {
    FuncRecord* fn = NewFunc(name);
    fn->ownerClass = cls;
    FuncRecord** at = &cls->methods;
    while (*at != nullptr) at = &(*at)->next;
    *at = fn;
    return fn;
  }
  static VarRecord* Member(ClassRecord* cls, const char* name, int64_t type) {
    VarRecord* v = NewVar(name, type);
    v->owner = cls;
    VarRecord** at = &cls->membersFirst;
    while (*at != nullptr) at = &(*at)->next;
    *at = v;
    cls->membersLast = v;
    return v;
  }
  // An external variable at the end of a level of the tree.
  VarRecord* External(VarRecord* parent, const char* name, int64_t type, int64_t id) {
    VarRecord* v = NewVar(name, type);
    v->storage = Storage::External;
    v->externalValue = id;
    v->owner = parent;
    VarRecord** at = parent != nullptr ? &parent->ownVariables : &c()->externVars;
    while (*at != nullptr) at = &(*at)->next;
    *at = v;
    return v;
  }
  // A DLL_LoadFunctions block at the end of the list, with its functions.
  DllImportRecord* Library(const char* name, std::initializer_list<const char*> functions) {
    auto* t = static_cast<DllImportRecord*>(AllocSFill(sizeof(DllImportRecord), 0));
    t->libraryName = name != nullptr ? reinterpret_cast<uint64_t>(HeapName(name)) : 0;
    FuncRecord* last = nullptr;
    for (const char* fn : functions) {
      FuncRecord* r = NewFunc(fn);
      r->kind = TypeCode::DllFunction;
      if (last == nullptr) {
        t->firstFunction = r;
      } else {
        SetFuncDllNext(last, r);
      }
      last = r;
    }
    DllImportRecord** at = &dll_;
    while (*at != nullptr) at = &(*at)->next;
    *at = t;
    c()->dllRecords = dll_;
    return t;
  }
  // A call record at the head of ImportRefList, as the call compiler
  // pushes it.
  CallRecord* Call(FuncRecord* callee, int64_t site, const char* name = nullptr) {
    auto* r = static_cast<CallRecord*>(AllocSFill(sizeof(CallRecord), 0));
    r->Callee = callee;
    r->Site = site;
    if (name != nullptr) {
      const size_t n = std::strlen(name);
      char* chunk = AllocCh(reinterpret_cast<uint64_t*>(&r->Name), static_cast<int64_t>(n + 1));
      std::memcpy(chunk, name, n + 1);
    }
    r->Next = c()->ImportRefList;
    if (r->Next != nullptr) r->Next->Prev = r;
    c()->ImportRefList = r;
    return r;
  }

  // ---- Code -------------------------------------------------------------------

  // Appends bytes to the module code as a generator does.
  uint64_t Put(const std::vector<uint8_t>& bytes) {
    const uint64_t at = c()->CodeSize;
    (void)EmitCode(c(), bytes.data(), bytes.size(), 1, kEmitSiteFile);
    c()->CodePos = c()->CodeSize;
    return at;
  }
  uint64_t PutWords(const std::vector<uint32_t>& words) {
    std::vector<uint8_t> bytes(words.size() * 4);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    return Put(bytes);
  }
  // n bytes of nop (x86-64) or n / 4 nop words (ARM64).
  uint64_t Pad(uint64_t n, Target target = Target::X64) {
    if (target == Target::Arm64) return PutWords(std::vector<uint32_t>(n / 4, 0xD503201F));
    return Put(std::vector<uint8_t>(n, 0x90));
  }
  std::string CodeHex(uint64_t at, uint64_t n) const { return Hex(c()->CodeBuf + at, n); }
  std::string CodeHex() const { return Hex(c()->CodeBuf, c()->CodeSize); }
  uint32_t CodeWord(uint64_t at) const { return Word(c()->CodeBuf + at); }

  std::vector<SbinReloc> Relocs() const {
    return std::vector<SbinReloc>(c()->RelocTable, c()->RelocTable + c()->RelocCount);
  }

  CompilerFixture<> f;

 private:
  CompilerProcessState saved_{};
  ModuleProcessState savedModule_{};
  uint64_t savedSemantics_ = 0;
  DllImportRecord* dll_ = nullptr;
  VarRecord* parserGlobals_ = nullptr;
};

// The x86-64 function head and exit of the function compiler's least form,
// which the start code shares: sub rsp, 8; add rsp, 8; ret.
inline constexpr const char* kX64EmptyBody = "48 81 EC 08 00 00 00 48 81 C4 08 00 00 00 C3";

}  // namespace zav::codegen_test
