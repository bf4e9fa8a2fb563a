// Helpers of the function compiler's tests: a probe compiler whose
// assignment stores a constant into the thread context's result word (and
// records what it was asked), whose address-of hands out a frame
// temporary, whose "a + b" emits a marker or stands in for what other
// generators leave in a body; the statement fixture with that compiler and
// function, variable and class records made by hand.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codegen/codegen.h"
#include "codegen/compile_context.h"
#include "codegen/lowering/backend_records.h"
#include "compiler_fixture.h"
#include "frontend/front_context.h"
#include "memory/memory.h"
#include "module_fixture.h"
#include "statement_fixture.h"

namespace zav::codegen_test {

// What one assignment was asked to do.
struct AssignmentSeen {
  int64_t leftKind;
  const VarRecord* var;  // the left operand's variable
  VarRecord copy;        // ... as it stood then
  const ExprOperand* right;
  uint64_t valueUnused;  // the compiler's ValueUnused at the assignment
};

class FunctionProbe : public ProbeCompiler {
 public:
  // ExprOp 7: recorded; an int constant on the right is stored into the
  // result word (x86-64 mov qword [r13 + 0x18], imm32; ARM64 the marker of
  // its value).
  int64_t BinaryOp(int64_t code, ExprNode* left, ExprNode* right) override {
    if (code == ExprOp::Plus && StandIn(AsOperand(left)->valueWords[0])) return 1;
    if (code != 7) return ProbeCompiler::BinaryOp(code, left, right);
    const ExprOperand* l = AsOperand(left);
    const ExprOperand* r = AsOperand(right);
    if (assignmentCount < kMaxSeen) {
      AssignmentSeen& seen = assignments[assignmentCount];
      seen.leftKind = l->valueKind;
      seen.var = reinterpret_cast<const VarRecord*>(l->valueWords[0]);
      if (seen.var != nullptr) seen.copy = *seen.var;
      seen.right = r;
      seen.valueUnused = ValueUnused;
    }
    ++assignmentCount;
    if (r->valueKind == OperandKind::IntConst) {
      uint64_t n = 0;
      if (AsmBin->arm64Code != 0) {
        n = PutMarker(InstrBuf, true, r->valueWords[0]);
      } else {
        const uint8_t store[4] = {0x49, 0xC7, 0x45, 0x18};  // mov qword [r13 + 0x18], imm32
        std::memcpy(InstrBuf, store, 4);
        const auto v = static_cast<uint32_t>(r->valueWords[0]);
        std::memcpy(InstrBuf + 4, &v, 4);
        n = 8;
      }
      (void)EmitCodeHere(this, InstrBuf, n);
      CodePos += n;
    }
    return assignmentResult;
  }
  // ExprOp 37 with addressTemp set: the operand now names that frame
  // temporary; else the operation fails.
  int64_t UnaryOp(int64_t code, ExprNode* node) override {
    ++unaryCount;
    if (code != 37 || addressTemp == nullptr) return 0;
    ExprOperand* op = AsOperand(node);
    op->valueKind = addressKind;
    op->valueWords[0] = reinterpret_cast<uint64_t>(addressTemp);
    return 1;
  }

  // The markers that stand for what other generators leave in a body:
  enum : uint64_t {
    kFrameSizeUse = 9001,    // __builtin_native_frame_size: a listed frame-size load
    kStackParamLoad = 9002,  // a prologue's stack-parameter placeholder
    kObjectPtrLoad = 9003,   // an x86-64 method's object-pointer placeholder
    kFrameTemp = 9004,       // a new 16-byte frame temporary (its offset is noted)
  };
  bool StandIn(uint64_t what) {
    FunctionState& fs = Cx().Lowering->FunctionState;
    const bool arm64 = AsmBin->arm64Code != 0;
    uint64_t n = 0;
    uint64_t site = CodePos;
    const auto pair = [&](uint32_t reg) {  // movz / movk xreg, #0
      const uint32_t w[2] = {0xD2800000 | reg, 0xF2A00000 | reg};
      std::memcpy(InstrBuf, w, 8);
      n = 8;
    };
    const auto disp = [&](std::initializer_list<uint8_t> head) {  // head, disp32 0
      n = 0;
      for (uint8_t b : head) InstrBuf[n++] = b;
      site = CodePos + n;
      std::memset(InstrBuf + n, 0, 4);
      n += 4;
    };
    if (MeasurePass == 1 && what != kFrameTemp && what >= kFrameSizeUse && what < kFrameTemp) {
      return true;  // like every generator, nothing is recorded while measuring
    }
    switch (what) {
      case kFrameSizeUse:
        if (arm64) pair(0); else disp({0xB8});  // mov eax, imm32
        FrameSizeSites[FrameSizeSiteCount++] = site;
        break;
      case kStackParamLoad:
        if (arm64) pair(17); else disp({0x48, 0x8B, 0x85});  // mov rax, [rbp + disp32]
        fs.Prologue.StackParams[fs.Prologue.StackParamCount++] = site;
        break;
      case kObjectPtrLoad:
        if (arm64) return true;  // x86-64 only
        disp({0x48, 0x8B, 0x85});
        fs.Prologue.ObjectPointer = site;
        break;
      case kFrameTemp: {
        FuncRecord* fn = currentFunction;
        if (tempCount < kMaxSeen) tempOffsets[tempCount] = FuncStackSize(fn);
        ++tempCount;
        auto* t = static_cast<TempVarRecord*>(AllocSFill(sizeof(TempVarRecord), 0));
        t->type = t->allocType = TypeCode::Int;
        t->offset = static_cast<int64_t>(FuncStackSize(fn));
        t->isFrameTemp = 1;
        t->nextTemp = FuncTemps(fn);
        *FuncTempsHead(fn) = t;
        FuncStackSize(fn) += 16;
        return true;
      }
      default:
        return false;
    }
    (void)EmitCodeHere(this, InstrBuf, n);
    CodePos += n;
    return true;
  }

  // The run-time routines announced: names and code offsets.
  int64_t OnRuntimeRoutine(const char* routine, uint64_t word1, uint64_t word2) override {
    if (routineCount < kMaxRoutines) {
      routines[routineCount] = routine;
      routineOffsets[routineCount] = word1;
    }
    ++routineCount;
    (void)word2;
    return 0;
  }
  static constexpr int kMaxRoutines = 16;
  const char* routines[kMaxRoutines] = {};
  uint64_t routineOffsets[kMaxRoutines] = {};
  int routineCount = 0;

  static constexpr int kMaxSeen = 8;
  uint64_t tempOffsets[kMaxSeen] = {};
  int tempCount = 0;
  AssignmentSeen assignments[kMaxSeen];
  int assignmentCount = 0;
  int64_t assignmentResult = 1;
  TempVarRecord* addressTemp = nullptr;
  int64_t addressKind = OperandKind::FrameTemp;
  int unaryCount = 0;
};

// The statement fixture with the function probe, function, variable and
// class records made by hand, and the function compiler's process-wide
// words kept aside.
class FunctionFixture : public StatementFixtureOf<FunctionProbe> {
 public:
  explicit FunctionFixture(Target target = Target::X64, bool native = false)
      : StatementFixtureOf<FunctionProbe>(target, native) {
    savedFunction_ = Cx().Lowering->FunctionState;
    savedSemantics_ = Fx().Decl.cppClassSemantics;
    Cx().Lowering->FunctionState.NoByValIncSetting = 0;  // the switch is not set
  }
  ~FunctionFixture() {
    c()->currentFunction = nullptr;
    for (FuncRecord* fn : funcs_) {
      for (TempVarRecord* t = FuncTemps(fn); t != nullptr;) {
        TempVarRecord* next = t->nextTemp;
        (void)FreeS(t);
        t = next;
      }
    }
    for (void* p : bytes_) (void)FreeS(p);
    Cx().Lowering->FunctionState = savedFunction_;
    Fx().Decl.cppClassSemantics = savedSemantics_;
  }

  // ---- Records --------------------------------------------------------------

  template <typename T>
  T* Bytes(uint64_t n) {
    auto* p = static_cast<T*>(AllocSFill(static_cast<int64_t>(n), 0));
    bytes_.push_back(p);
    return p;
  }
  char* Text(const std::string& s) {
    char* t = Bytes<char>(s.size() + 1);
    std::memcpy(t, s.c_str(), s.size() + 1);
    return t;
  }
  FuncRecord* Func(const char* name = "f", int64_t returnType = TypeCode::Void) {
    auto* fn = Block<FuncRecord>();
    if (name != nullptr) fn->name = Text(name);
    fn->returnType = returnType;
    funcs_.push_back(fn);
    return fn;
  }
  VarRecord* NamedVar(const char* name, int64_t type, int64_t storage) {
    VarRecord* v = Var(name, type, storage);
    if (name != nullptr) v->name = Text(name);
    return v;
  }
  // Locals and parameters appended in the order given.
  VarRecord* Local(FuncRecord* fn, const char* name, int64_t type, int64_t storage = Storage::Local) {
    VarRecord* v = NamedVar(name, type, storage);
    Append(&fn->locals, v);
    return v;
  }
  VarRecord* Param(FuncRecord* fn, const char* name, int64_t type, int64_t storage = 0) {
    VarRecord* v = NamedVar(name, type, storage);
    Append(&fn->params, v);
    return v;
  }
  void Dims(VarRecord* v, std::initializer_list<int64_t> dims) {
    v->dims = static_cast<int64_t>(dims.size());
    v->dimList = Bytes<int64_t>(dims.size() * 8);
    int64_t i = 0;
    for (int64_t d : dims) v->dimList[i++] = d;
  }
  ClassRecord* Struct(int64_t size, uint64_t alignment = 8, int64_t kind = ClassKind::Struct) {
    auto* cls = Block<ClassRecord>();
    cls->kind = kind;
    cls->size = size;
    cls->alignment = alignment;
    cls->virtualCount = -1;
    return cls;
  }
  // A struct held by value (type 769, level 0).
  VarRecord* StructLocal(FuncRecord* fn, ClassRecord* cls) {
    VarRecord* v = Local(fn, "s", TypeCode::Pointer);
    v->pointee = TypeCode::StructType;
    v->classRecord = cls;
    return v;
  }
  // A function that returns a struct of the class by value.
  static void ReturnsStruct(FuncRecord* fn, ClassRecord* cls) {
    fn->returnType = TypeCode::Pointer;
    fn->returnClass = cls;
  }
  // A temporary on the function's list (the function compiler frees it).
  static TempVarRecord* Temp(FuncRecord* fn, int64_t type, int64_t offset, int64_t family = 0) {
    auto* t = static_cast<TempVarRecord*>(AllocSFill(sizeof(TempVarRecord), 0));
    t->type = t->allocType = type;
    t->family = family;
    t->offset = offset;
    t->isFrameTemp = 1;
    TempVarRecord** at = FuncTempsHead(fn);
    while (*at != nullptr) at = &(*at)->nextTemp;
    *at = t;
    return t;
  }

  // ---- Statement nodes ----------------------------------------------------------

  // return; or return v; of an int constant.
  BlockNode* Return(const int64_t* value = nullptr, uint64_t line = 0) {
    BlockNode* r = Node(BlockKind::Return, {}, line);
    if (value != nullptr) r->firstChild = Node(BlockKind::Statement, {Const(*value)}, line);
    return r;
  }
  BlockNode* ReturnValue(int64_t value, uint64_t line = 0) { return Return(&value, line); }

  // ---- Compiling ------------------------------------------------------------------

  int64_t Compile(FuncRecord* fn, BlockNode* body = nullptr) {
    c()->currentFunction = fn;
    fn->bodyFirst = body;
    return CompileFunction(c(), body);
  }
  const uint8_t* Code(uint64_t at = 0) const { return c()->CodeBuf + at; }
  uint64_t Size() const { return c()->CodeSize; }
  std::string CodeHex(uint64_t at, uint64_t n) const { return Hex(Code(at), n); }
  std::string CodeHex() const { return Hex(Code(), Size()); }
  std::vector<uint32_t> CodeWords(uint64_t at = 0) const { return Words(Code(at), Size() - at); }

 private:
  static void Append(VarRecord** head, VarRecord* v) {
    while (*head != nullptr) head = &(*head)->next;
    *head = v;
  }

  std::vector<void*> bytes_;
  std::vector<FuncRecord*> funcs_;
  FunctionState savedFunction_{};
  int64_t savedSemantics_ = 0;
};

}  // namespace zav::codegen_test
