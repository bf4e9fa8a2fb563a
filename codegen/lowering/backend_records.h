// Codegen's lowest floor: the records and small helpers that the back
// ends (x64/, arm64/) and the shared rooms both take, kept here so that a
// back end includes no room's header. The assembler's request numbers,
// the kinds of a variable's address, the records of a function's frame
// (by-value offsets, a struct result's copy), and the lowering's part of
// the compile context. Everything here is data or a few lines in line;
// the rooms' own headers include it where they used to define it.
#pragma once

#include <cstdint>

#include "codegen/compile_context.h"
#include "codegen/compiler/compiler.h"
#include "codegen/records.h"

namespace zav {

// Request numbers of the assembler (AsmEmit operations and registers).
enum : int64_t {
  kAsmMov = 1, kAsmAdd = 5, kAsmSub = 6, kAsmCall = 15, kAsmLea = 16, kAsmCmp = 19,
};
enum : int64_t {
  kRegResult = 1,   // rax / x0
  kRegBx = 4,       // rbx / x19
  kRegFrame = 6,    // rbp / x29: the native frame
  kRegScratch = 24, // r11 / x9
  kRegExecTable = 25,  // r12 / x20: the module's ExecFuncTable
  kRegContext = 26,    // r13 / x21: the thread context
  kRegHighFrame = 27,  // r14 / x22: the default form's frame
};

// The shortest statement stretch the debug side file records.
constexpr uint64_t kMinArmStretch = 12;
constexpr uint64_t kMinX64Stretch = 10;

// A variable's address as a sequence forms it: from the thread context,
// the native frame or the default form's frame, or from the globals' base
// loaded first into the register the address goes to; the slot holds the
// address itself (a shared global) or is the variable.
struct VarAddress {
  enum class Base { Context, Frame, HighFrame, ModuleData } base;
  bool slotHoldsAddress;
  int64_t offset;
};

inline bool NativeForm(const TYantCompiler* c) { return c->nativeMode == kNativeForm; }
inline bool InFunction(const TYantCompiler* c) {
  return c->currentFunction != nullptr && c->currentFunction != kNoFunction;
}

// Whether the n bytes at module offset site lie in the code buffer (site
// 0: no such place).
inline bool SiteInCode(const TYantCompiler* c, uint64_t site, uint64_t n) {
  return site != 0 && c->CodeBuf != nullptr && site + n <= c->CodeSize;
}

// The by-value stub's limit: more qualifying parameters give no stub at all.
constexpr uint64_t kByValStubMaxParams = 40;

// The offsets a by-value stub takes a reference at, at most
// kByValStubMaxParams of them.
struct ByValOffsets {
  uint64_t offsets[kByValStubMaxParams];
  uint64_t count;
  // The function is entered only by the script call, which hands it its
  // arguments in its frame: no register holds anything the stub's calls
  // must keep for it.
  bool frameEntryOnly = false;
};

// A struct copied to where the native convention returns it.
struct StructReturnCopy {
  int64_t returnClass;   // StructReturn: Memory, IntRegs or Hfa
  uint64_t size;         // the struct's bytes
  uint64_t source;       // frame offset of the temporary that holds the struct's address
  uint64_t hiddenSlot;   // Memory: frame offset of the caller's result buffer pointer
  uint64_t copyArea;     // IntRegs, Hfa: frame offset of the copy area
};

// ---------------------------------------------------------------------------
// The compilation's records that the back ends read and write
// ---------------------------------------------------------------------------

// One placeholder pair of a floating-point aggregate received by value
// (ARM64): its code offset, the member's byte offset in the copy area and
// the aggregate's index.
struct HfaSite {
  uint64_t Site;
  uint64_t Member;
  uint64_t Index;
};
constexpr int64_t kHfaSiteCapacity = 64;
constexpr int64_t kHfaParamCapacity = 16;
constexpr uint64_t kStackParamSites = 64;

// What the native prologue records for the patching at the end of the
// function: module code offsets, 0 where it emitted no such placeholder
// (no placeholder ever lies at offset 0, the start code).
struct PrologueSites {
  uint64_t DataBase;      // the adrp x19 word / the displacement of lea rbx, [rip + disp32]
  uint64_t FrameSize;     // movz/movk x16 / the imm32 of sub rsp
  uint64_t ReturnAddress; // x86-64: the displacement of mov r11, [rbp + disp32]
  uint64_t ObjectPointer; // x86-64: the displacement of a method's object-pointer load
  uint64_t HiddenResult;  // the store of the hidden result address
  uint64_t StackParams[kStackParamSites];  // per parameter (ARM64) or register slot (x86-64)
  uint64_t StackParamCount;                // entries the patching visits
};

// The words of the function being compiled (the compilation's context;
// CompileFunction starts them anew for every function).
struct FunctionState {
  int64_t HfaParamCount;
  int64_t HfaSiteCount;
  HfaSite HfaSites[kHfaSiteCapacity];
  uint64_t HiddenSlotOff;         // frame offset of the hidden result slot; 0 none
  uint64_t RetX1Slot;             // ARM64: the slot of the second result word of a struct
  uint64_t RetHfaArea;            // ARM64: the area of a floating-point aggregate result
  const ClassRecord* RetHfaClass; // ... and its class
  PrologueSites Prologue;
  // The bytes the own-frame entry allocated (every exit gives them back);
  // 0 when the function has no entry of its own.
  uint64_t OwnFrameAllocated;
  // The displacement of the frame record's address that the entry stores
  // (EmitFrameRecordStore); 0 when the frame has no record. Every exit
  // clears the frame's record word before it gives the frame back.
  uint64_t FrameRecordSite;
  // Where the exits cleared the record word (code positions of the
  // clears), the first kRecordClearMax of them, and how many exits did:
  // a record that lists nothing has its store and these clears taken out
  // (EmitFrameRecord).
  static constexpr uint64_t kRecordClearMax = 16;
  uint64_t FrameRecordClears[kRecordClearMax];
  uint64_t FrameRecordClearCount;
  // The frame slots into which the body's statements parked the objects
  // calls returned (HoldParkedCallObject): no local and no temporary, so
  // only the frame record lists them, for a fault caught mid-statement.
  static constexpr uint64_t kParkedSlotMax = 256;
  uint64_t ParkedSlots[kParkedSlotMax];
  uint64_t ParkedSlotCount;
  // ZAV_NO_BYVAL_INC: -1 not read yet, 0 not set, 1 set (read once per
  // process).
  int64_t NoByValIncSetting;
  // The calls the function's body compiled so far (every call the call
  // compiler makes, implicit calls of constructors and methods among
  // them): a function that compiled none may have its frame on the
  // machine stack.
  uint64_t CallsCompiled;
  // The local object variable that the return being compiled may move into
  // the function's value (ReturnMovableLocal), while its value is stored;
  // and the one it moved, whose emptied slot the return's exit then does
  // not give back. nullptr outside such a return.
  const VarRecord* ReturnMoveCandidate;
  const VarRecord* ReturnMovedLocal;
  // The frame temporaries of new's objects given back (GetLocalNewTemp),
  // kept apart from the other object temporaries: each statement that
  // holds one gives it back emptied (moved, or released at its end), so
  // a normal exit of a body that catches no fault finds it empty and
  // leaves it out of its release list (the frame record keeps it).
  TempVarRecord* NewTempCache;
  // Whether the exits may leave those temporaries out: no try, catch,
  // assembler block or breakpoint in the body (CompileFunction).
  bool ExitSkipsNewTemps;
  // The new's temporaries that the return being compiled leaves to its
  // own exit (KeepReturnHold); the exit lists them.
  static constexpr uint64_t kExitKeptMax = 64;
  const TempVarRecord* ExitKeptTemps[kExitKeptMax];
  uint64_t ExitKeptCount;
  // The code of the bodiless method compiled last (CompileFunction): its
  // entry and its exit, which depend on nothing of the method, the bytes
  // the assembler encoded for them, and the code position and assembler
  // count right after it. While nothing was emitted since, the next such
  // method is these bytes again.
  struct BodilessCode {
    static constexpr uint64_t kBytes = 32;
    uint8_t bytes[kBytes];
    uint64_t length;        // 0: none kept
    int64_t encoded;        // what the code advanced the assembler's count by
    uint64_t endPos;        // CodePos after the code
    int64_t endCount;       // the assembler's count after the code
  } Bodiless;
};

// The words of one native call (the compilation's context).
// The call compiler sets the two offsets for the call at hand; the C ABI
// lowering fills the kinds for the C call it lowers. EmitArmLoadCallArgs
// consumes and clears all of them, so no call sees another's.
constexpr int64_t kCallArgKindSlots = 64;
struct CallTransferState {
  uint64_t ArmArgBlockBase;       // byte offset of argument 0's slot above sp
  uint64_t ArmIndirectResultOff;  // frame offset of the struct result buffer (x8); 0 none
  int64_t CallArgKindsSet;        // 1: CallArgKinds holds the kinds of this call
  int64_t CallArgKinds[kCallArgKindSlots];  // 1: argument i is passed as a double
};

// The lowering's part of the compilation's context (compile_context.h):
// the words of the function being compiled, of the native call being
// lowered, and the target's first four C argument registers (the module
// compile sets them).
struct LoweringContext {
  // The switch of the by-value stub starts unread.
  zav::FunctionState FunctionState = [] {
    zav::FunctionState s{};
    s.NoByValIncSetting = -1;
    return s;
  }();
  CallTransferState CallTransfer{};
  int64_t CArgRegs[4]{};
};

// The parts a back end takes. A routine handed the compiler reads its
// context's; the two that are handed none (the native exit's words, the
// native call's transfer) reach the thread's current compilation.
inline FunctionState& CompiledFunctionState(const TYantCompiler* c) { return c->Context->Lowering->FunctionState; }
inline FunctionState& CompiledFunctionState() { return Cx().Lowering->FunctionState; }
inline CallTransferState& CompiledCallTransfer() { return Cx().Lowering->CallTransfer; }
inline const int64_t* CompiledCArgRegs(const TYantCompiler* c) { return c->Context->Lowering->CArgRegs; }

}  // namespace zav
