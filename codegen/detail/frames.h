// Private to codegen/: the fixed sequences of function heads and exits per
// target (x64/frames.cpp, arm64/frames.cpp), written at a write position;
// each answers the bytes it wrote.
#pragma once

#include <cstdint>
#include <source_location>

#include "codegen/code_buffer.h"
#include "codegen/functions/functions.h"

namespace zav {

// Appends n bytes built at bytes (InstrBuf or a buffer of the caller's) to
// the module code, with the caller's line as the emit site, and advances
// CodePos.
inline void AppendCode(TYantCompiler* c, const uint8_t* bytes, uint64_t n,
                       std::source_location site = std::source_location::current()) {
  (void)EmitCode(c, bytes, n, static_cast<int64_t>(site.line()), kEmitSiteFile);
  c->CodePos += n;
}

// Whether the n bytes at module offset site lie in the code buffer (site
// 0: no such place).
inline bool SiteInCode(const TYantCompiler* c, uint64_t site, uint64_t n) {
  return site != 0 && c->CodeBuf != nullptr && site + n <= c->CodeSize;
}

// The offsets a by-value stub takes a reference at, at most
// kByValStubMaxParams of them.
struct ByValOffsets {
  uint64_t offsets[kByValStubMaxParams];
  uint64_t count;
};

// A struct copied to where the native convention returns it.
struct StructReturnCopy {
  int64_t returnClass;   // StructReturn: Memory, IntRegs or Hfa
  uint64_t size;         // the struct's bytes
  uint64_t source;       // frame offset of the temporary that holds the struct's address
  uint64_t hiddenSlot;   // Memory: frame offset of the caller's result buffer pointer
  uint64_t copyArea;     // IntRegs, Hfa: frame offset of the copy area
};

namespace gen_x64 {

// The trace record of a traced function: the number into the ring that
// r12's table addresses, with the time-stamp counter when stamps is set.
uint64_t TraceRecord(uint8_t* out, uint32_t number, bool stamps);
// mov [r13 + 0x18], rax.
uint64_t ResultStore(uint8_t* out);
// The native result and frame restore; *site is the index of the frame
// size's 32-bit placeholder in out.
uint64_t NativeExit(uint8_t* out, uint64_t frameSize, uint64_t* site);
uint64_t ByValStub(uint8_t* out, const ByValOffsets& params, bool windows);
uint64_t CopyStructResult(uint8_t* out, const StructReturnCopy& copy);
// The fixed head of a native prologue at module offset at (push rbx; lea
// rbx, [rip + data base]; push rbp; push r12; sub rsp, frame size; the
// frame and return-address words; the frame link [r13 + 0x240]), its
// data-base, frame-size and return-address fields recorded in sites.
uint64_t NativePrologueHead(uint8_t* out, uint64_t at, PrologueSites* sites);
// A parameter's register slot r (0 to 5: rdi, rsi, rdx, rcx, r8, r9)
// stored into the frame slot [rbp + d].
uint64_t StoreParamReg(uint8_t* out, uint64_t r, uint64_t d);
// A slot from the caller's argument block into [rbp + d]: mov rax,
// [rbp + disp32] (its field kStackParamLoadAt bytes in, patched once the
// frame size is known), then the store of rax.
uint64_t StoreStackParam(uint8_t* out, uint64_t d);
constexpr uint64_t kStackParamLoadAt = 3;
// mov [rbp + disp32], rdi: the hidden result address kept (its field
// kHiddenResultStoreAt bytes in).
uint64_t HiddenResultStore(uint8_t* out);
constexpr uint64_t kHiddenResultStoreAt = 3;

// The clean-up call of the default form's exit: the routine of the type
// handed the list {n, the offset of the last variable taken, ..., of the
// first} (words = n + 1), appended at the module code.
void LocalsCleanup(TYantCompiler* c, int64_t type, const uint64_t* list, uint64_t words);

// A native function's struct value copied to where the convention
// returns it, appended at the module code; false after a report.
bool ReturnStructCopy(TYantCompiler* c, const FuncRecord* f, const StructReturnCopy& copy);
// The areas above a native body's frame placed (none on x86-64), and the
// frame size written into the prologue's sites, the returns' and the other
// uses' placeholders.
void PlaceFrameAreas(TYantCompiler* c, FuncRecord* f);
void PatchFrameSites(TYantCompiler* c, uint64_t size);

}  // namespace gen_x64

namespace gen_arm64 {

uint64_t ResultStore(uint8_t* out);
// The native result moves (x0, x1, d0/s0, the aggregate's v registers) and
// the frame restore; *site is the index of the movz/movk x16 pair in out.
uint64_t NativeExit(uint8_t* out, const FuncRecord* f, uint64_t frameSize, uint64_t* site);
uint64_t ByValStub(uint8_t* out, const ByValOffsets& params);
// The call of a clean-up routine on the list at sp (x4), reached through
// the ExecFuncTable word or the ExecServiceTable entry of the type.
uint64_t CleanupCall(uint8_t* out, int64_t type);
// sp given back by the clean-up list's area.
uint64_t ReleaseStackArea(uint8_t* out, uint64_t area);
// The copy of the struct; false when the return class or size has no form.
uint64_t CopyStructResult(uint8_t* out, const StructReturnCopy& copy);
// The own frame: entry (frame register pushed and set, the area below it,
// the frame word) and exit (the area given back, the frame register
// popped and stored as the frame word).
uint64_t OwnFrameEntry(uint8_t* out, bool native, uint64_t size);
uint64_t OwnFrameExit(uint8_t* out, bool native, uint64_t size);
// The fixed head of a native prologue at module offset at (x19, x29 and
// x20 pushed, x19 the data base by adrp and add, sp lowered by the frame
// size in x16, the frame record and the frame link [x21, #0x240]), its
// data-base and frame-size words recorded in sites.
uint64_t NativePrologueHead(uint8_t* out, uint64_t at, PrologueSites* sites);
// str x8, [x29, #0]: the hidden result address kept (the word aimed at
// its slot later).
uint64_t HiddenResultStore(uint8_t* out);

// The clean-up call of the default form's exit (as gen_x64's).
void LocalsCleanup(TYantCompiler* c, int64_t type, const uint64_t* list, uint64_t words);

bool ReturnStructCopy(TYantCompiler* c, const FuncRecord* f, const StructReturnCopy& copy);
// The copy areas of the floating-point aggregates received by value
// placed, and the frame size patched (as gen_x64's).
void PlaceFrameAreas(TYantCompiler* c, FuncRecord* f);
void PatchFrameSites(TYantCompiler* c, uint64_t size);

}  // namespace gen_arm64

// ---------------------------------------------------------------------------
// Routines of later rooms that the function compiler calls
// ---------------------------------------------------------------------------

// Native code: the rest of the prologue after the first instruction,
// appended, with its placeholders recorded in Cx().FunctionState.Prologue
// (which it clears first) and HiddenSlotOff and the struct-result words
// set to 0. False after a reported refusal.
[[nodiscard]] bool EmitNativePrologue(TYantCompiler* compiler, FuncRecord* f);
// The constructor code of a constructor ahead of its body (the member
// initialisers only when initialisers is set).
void EmitConstructorCode(TYantCompiler* compiler, FuncRecord* f, bool initialisers);
// In a destructor, the call of the base class's destructor on the object
// being destroyed, once the destructor's own body is done (every return
// sequence of the destructor carries it). Nothing in other functions.
void EmitBaseDestructorCall(TYantCompiler* compiler);
// Whether a member's integer initial value (int n = 5;) is stored into
// new objects: a member of an integer script type.
bool HoldsIntegerInitialValue(const VarRecord* m);
// The request of [rax (x0) + offset] = value, a 64-bit word, appended at
// *n of the instruction buffer (through rcx (x1) when the value is wider
// than a sign-extended 32-bit immediate).
void EmitInitialValueStore(TYantCompiler* compiler, uint64_t* n, int64_t offset, int64_t value);
// The constructor calls of the class's object members held inline (native
// class layout), after the base constructor.
void ConstructEmbeddedMembers(TYantCompiler* compiler, ClassRecord* cls);
// 1 while the parser bars return statements (its brace handlers).
int64_t ReturnBarred(const TYantCompiler* compiler);
// The number of the source file in which the body begins: 0 the script,
// n the n-th file included.
uint64_t FuncSourceFileNo(const FuncRecord* f);

}  // namespace zav
