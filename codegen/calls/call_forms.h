// Private to codegen/: the state of one call that TYantCompiler::CallNode
// carries through its stages, and the routines the stages share.
//
// The stages, in their order (each file holds the ones named):
//   calls_compile.cpp   the entry, its dispatch and the common end;
//   calls_callee.cpp    the callee: calls by name, process_content, callees
//                       the front end bound, their overload chains;
//   calls_prepare.cpp   the call site: spills, binding, refusals, the call
//                       record, the side-file record, the head of the call
//                       block (argument area, struct results);
//   calls_engine.cpp    engine-convention calls: set-up, target, the call
//                       instruction, the restore after it, and the object
//                       of a native method call.
// A stage answers false after the call was refused (reported); the entry
// then gives the call up and drops the bytes it assembled.
#pragma once

#include <cstdint>

#include "codegen/detail/requests.h"
#include "codegen/operands/operand_services.h"
#include "codegen/operands/operands.h"

namespace zav {

// Call kinds of the callee (FuncRecord::kind) that steer the stages.
namespace CallKind {
enum : int64_t {
  Script = 0,
  PointerCallee = 1,  // synthetic callee of a native call through a function pointer
  Library = 2,        // a library-binding function
  Builtin = 3,        // an engine built-in from the registration tables
  Method = 4,         // a method of an imported class; a vcall's callee
  RunTime = 5,        // target found at run time (a variable, an undeclared name)
  RunTimeOperand = 6,
  Macro = 7,          // compile-time macro function (sizeof)
  NoBinding = 8,      // takes no parameter binding
  DllFunction = 1284, // a function of a DLL_LoadFunctions block
};
}  // namespace CallKind

// Operand kinds of a call request.
namespace CallOperandKind {
enum : int64_t {
  ByName = 23,
  ProcessContent = 2048,
};
}  // namespace CallOperandKind

// The state word of an evaluated item.
constexpr int64_t kEvaluatedState = 5;
// The state word of the item that ends a call's argument list.
constexpr uint64_t kArgListEnd = 3;
// The front end's bracket mark of a call right after a parenthesised operand.
constexpr uint64_t kCallThroughOperandMark = 20041;

// Thread-context words of the call sequences.
namespace CallCtx {
enum : int64_t {
  Result = 0x18,
  ModuleWord = 488,
  DataBase = 504,
  FnPointerTable = 560,
  FrameWord = 576,
  StackData = 584,
  CodeBase = 648,
  VirtualSlot = 656,
};
}  // namespace CallCtx
// Words of the module's ExecFuncTable that the call sequences call or write.
namespace CallTable {
enum : int64_t {
  FreeStackData = 1856,
  SavedWord = 2016,
  ThrCallPop = 2104,
  ThrCallPush = 2112,
};
}  // namespace CallTable

// A pointer word names a record only above 0xFFFF; a name or a class only
// from 4096 on (the resolution's looser test).
inline bool AtLeastPage(const void* p) { return reinterpret_cast<uintptr_t>(p) >= 4096; }
inline bool NamesObject(const ExprOperand* object) {
  return object != nullptr && object != reinterpret_cast<const ExprOperand*>(~uintptr_t{0});
}

// One call in the works.
struct CallState {
  TYantCompiler* c = nullptr;
  ExprOperand* call = nullptr;
  FuncRecord* callee = nullptr;
  CallRecord* record = nullptr;   // the call's record, or none
  bool recordLinked = false;      // the record is in ImportRefList (else it is freed at the end)
  bool viaForwarding = false;     // the callee came through a forwarding link
  bool builtCallee = false;       // the callee record is the call's own (through a pointer): arguments are counted
  uint64_t argCount = 0;
  uint64_t formatClassWords = 0;  // the last arguments are a print format's classes words
  int64_t baseVersion = 0;        // 1: the overridden version of the current method is called
  uint64_t len = 0;               // bytes assembled in InstrBuf for this call
  uint64_t extraBytes = 0;        // bytes of the argument values
  uint64_t allocResult = 0;       // what the argument block set-up handed back (library calls)
  int64_t structResult = 0;       // frame offset of a struct returned by value; 0 none
  // Flags of the engine-convention stages.
  bool direct = false;            // a function of this module, reached by its code offset
  bool execCall = false;          // through the executive's thread call stack
  bool callEmitted = false;       // the call instruction is written
  bool nativeIndirect = false;    // a native call through an operand that holds the address
  bool deferredBl = false;        // High form on ARM64: the bl is written at the call
  int64_t atomicOp = 0;           // non-zero: inline atomic code replaces the call
  int64_t atomicWidth = 0;
  uint64_t skipJumpSite = 0;      // short jump of the run-time check that bypasses the call
  bool hasSkipJump = false;
};

// Requests at the call's position; the position follows them.
class CallRequests {
 public:
  explicit CallRequests(CallState& s) : s_(s), q_(s.c, s.len) {}
  ~CallRequests() { s_.len = q_.size(); }
  CallRequests(const CallRequests&) = delete;
  CallRequests& operator=(const CallRequests&) = delete;
  Requests& q() { return q_; }

 private:
  CallState& s_;
  Requests q_;
};

inline bool CallIsNative(const TYantCompiler* c) { return c->nativeMode == kNativeForm; }
// The target code: 1 Windows x64, 2 System V, 3 ARM64 (none chosen: 2),
// the TargetConv of the compilation's target.
inline int64_t CallTargetCode() { return TargetKind(); }
// The first three integer argument registers of the target (request
// numbers; on ARM64 rax, rcx and rdx stand for x0, x1 and x2).
int64_t CallArgRegister(int64_t index);

// Appends the assembled bytes to the module code and starts a new run.
void FlushCall(CallState& s);
// Appends raw bytes or a little-endian word at the call's position.
void PutCallBytes(CallState& s, std::initializer_list<uint8_t> bytes);
void PutCallWord32(CallState& s, uint32_t word);
void PutCallLe32(CallState& s, uint32_t value);

// ---- The stages ----
// Callee resolution; 0, 1 or 2 finish the call with that result, -1 goes on.
int64_t ResolveCallee(CallState& s);
bool PrepareCallSite(CallState& s);
// A call of a function whose body is one int operation of its parameters
// and constants (FuncRecord::bodyOperation) that may take that operation
// in its place (calls_inline_body.cpp), with its arguments; then the
// operation over them, the call's item holding its value (1; 0 refused).
bool CallTakesBody(const CallState& s, ExprOperand* args[2]);
int64_t CompileBodyInLine(CallState& s, ExprOperand* args[2]);
// A virtual call that may take the one-operation bodies of the methods of
// this module that fill its slot (calls_inline_body.cpp): those methods
// and the call's int arguments.
struct VirtualBodies {
  FuncRecord* bodies[4] = {};
  uint64_t count = 0;
  ExprOperand* args[2] = {nullptr, nullptr};
};
bool VirtualCallTakesBodies(const CallState& s, VirtualBodies* v);
// After the call site is prepared: the test of the object's table entry
// against each body and the bodies, each storing its value into the
// call's result; the call that follows is made for any other entry. The
// label where the bodies' ways meet the call's end (0 after a report).
uint64_t EmitVirtualBodies(CallState& s, const VirtualBodies& v);
bool EmitCallBlockHead(CallState& s);
bool EmitEngineCall(CallState& s);

// The object of a native method call into rax (x0); 1 when its copy is at
// [rsp - 16] (x86-64). Sets Cx().Calls->CallObject.Loaded.
uint64_t LoadMethodObject(TYantCompiler* compiler, ExprOperand* call, FuncRecord* callee,
                          uint64_t* position);
struct CallObjectState {
  int64_t Loaded;  // 1: the last LoadMethodObject loaded the object
};

// The pending target of a native call through a variable or an operand
// that holds the code address (set by the callee stage of such calls).
struct PendingIndirectCall {
  void* Target;    // VarRecord or TempVarRecord; null none
  int64_t Kind;    // its operand kind
  int64_t Pending;
};

// ---- Routines of other rooms the stages call ----
// The argument block, the arguments and the built-in and library-binding
// sequences are the call sequences of call_binding.h.
// Gives back the register-argument area of a native call after it: 8 bytes
// per register slot, rounded up to 16, at least 16 (the long form on ARM64
// from 4096 bytes).
void ReleaseArgumentArea(CallState& s);
// The frame offset of the struct-result area the lowering reserved for
// the current call (0 none).
// The pushed arguments of a DLL_LoadFunctions function.
void PushDllArguments(CallState& s);
// The refusals of a call of a DLL_LoadFunctions function (native code, the
// ARM64 target), and its call sequence after the block head and the
// pushed arguments: the target from the block's table, the arguments in
// their registers, the call and its result; false after a report.
bool DllFunctionCall(CallState& s);
bool DllCallSequence(CallState& s);
// Compile-time built-ins of calls by name (native code): -1 not one of
// them, else the call's result.
int64_t CompileTimeBuiltin(CallState& s, CallRecord* record);
// Calls through a parenthesised operand (the operand rewritten) and through
// function-pointer variables (the synthetic callee); false after a report.
bool IndirectOperandCall(CallState& s);
bool FunctionPointerCallee(CallState& s);
// The run-time lookup of a call's target (default form), after an earlier
// call's waiting result has moved to its temporary: the new pending count,
// also stored through position; 0 after "Incorrect syntax".
uint64_t EmitGetFuncOff(TYantCompiler* compiler, ExprOperand* call, FuncRecord* callee, CallRecord* record,
                    uint64_t* position, VarRecord* variable);
// A parenthesised list of numbers as a vector or colour value; 0 after
// "Incorrect vector/color definition".
int64_t CompileVectorLiteral(TYantCompiler* compiler, ExprOperand* call);
// The machine-function sequence (a callee with a foreign convention), the
// native method protocol, and the declaration check of run-time calls.
bool MachineFunctionCall(CallState& s);
bool NativeMethodCall(CallState& s);
bool RuntimeDeclarationCheck(CallState& s);
// The jump of a refused run-time check, patched to the code after the call.
void PatchRunTimeSkip(CallState& s);
// Words of the declarations that the front end does not keep yet.
uint64_t FuncAbiWord(const FuncRecord* f);
int64_t FuncScopedDefinition(const FuncRecord* f);
// The further words of a function record that the call stages keep.
inline uint64_t& FuncHomeAreaAdded(FuncRecord* f) { return FuncExtraWords(f)[kFuncExtraWordCount - 1]; }

}  // namespace zav
