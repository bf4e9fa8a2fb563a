// The function's frame, its head and its exits: what CompileFunction
// (module/function_compile.cpp) builds a function from.
//
// The frame, from the frame register (rbp / x29 native, r14 / x22 in the
// default form):
//   0, 8     saved frame pointer and return address (native)
//   16       the object pointer of a method
//   32 ..    the locals, in list order
//   LocVarSize ..  the parameter slots, in parameter order
//   then     the hidden result slot (native, a struct returned in memory)
//            and the temporaries of the body
// In the default form the temporaries of a measured body lie between the
// locals and the parameter slots.
//
// The words a function record keeps for this compiler: StackSize is
// FuncWord::FrameSize (FuncFrameSize(f) of records.h), LocVarSize
// FuncWord::LocVarSize, EntryOff FuncWord::CodeOffset; the rest are the
// FrameWord words below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codegen/classes/classify.h"
#include "codegen/compiler/compiler.h"
#include "codegen/records.h"
#include "codegen/shared_layout.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/lowering/shared_names.h"
#include "codegen/operands/param_slots.h"

namespace zav {

// ---------------------------------------------------------------------------
// The frame words of a FuncRecord
// ---------------------------------------------------------------------------


// OwnFrame's bit that keeps the own-frame entry out (the function sets up
// its frame itself).
constexpr uint64_t kOwnFrameNoEntry = 0x4000;

// ---------------------------------------------------------------------------
// Per-function state shared with the prologues and the return statement
// ---------------------------------------------------------------------------


// ---------------------------------------------------------------------------
// Frame layout and frame size
// ---------------------------------------------------------------------------

// The locals of CurFunc get their offsets from 32 (StackSize, and
// OwnFrameSize for OwnFrame 1, start there); in native code each takes at
// least 8 bytes and the locals end on an 8-byte boundary. False after a
// reported refusal.
bool LayoutLocals(TYantCompiler* compiler);
// The parameter slots of CurFunc from StackSize on; ParamSize becomes their
// sum.
void LayoutParamSlots(TYantCompiler* compiler);
// Native code, a struct returned in memory: the hidden result slot at
// StackSize and the prologue's store of the result address aimed at it.
// False after a reported refusal.
bool PlaceHiddenResultSlot(TYantCompiler* compiler);
// The bytes a native prologue reserves below its saved registers: the
// larger of StackSize and BodyStackSize, plus ParamSize, rounded up to 16,
// plus 8 in native x86-64 code. 0 for a null record. (The record accessor
// of the same name, records.h, is the StackSize word.)
uint64_t FuncFrameSize(const TYantCompiler* compiler, const FuncRecord* f);
// The offset of parameter index's slot from the frame register in native
// code, by the native layout rules (an index past the last parameter: just
// past the last slot).
uint64_t ParamFrameOffset(const TYantCompiler* compiler, const FuncRecord* f, uint64_t index);

inline constexpr const char* kMsgLocalArrayWithoutSize = "Local array without a size";
inline constexpr const char* kMsgLocalVirtualInstance =
    "A local instance of a class with virtual methods and no constructor is not supported yet";
inline constexpr const char* kMsgHiddenSlotRange =
    "struct return: the hidden result slot is out of the str range (internal)";
inline constexpr const char* kMsgTooManyHfaParams =
    "too many struct-by-value floating-point parameters in one function (cause 9)";

// ---------------------------------------------------------------------------
// Exits
// ---------------------------------------------------------------------------

// The complete exit at CodePos: the disarms of the try blocks around the
// statement, the clean-up of strings, variants and objects (default form),
// the own frame given back, the native result and frame restore (with its
// frame-size placeholder listed as a return site), the link register and
// the return. Nothing while measuring. The new CodePos.
uint64_t CompileReturnSequence(TYantCompiler* compiler);
// Default form: one call of the executive's clean-up routine of the type
// (7 strings, 8 variants, 10 objects) with the list of the frame offsets of
// every variable of that type; nothing when there is none. 0.
int64_t EmitLocalsCleanup(TYantCompiler* compiler, int64_t type);
// Whether a list of any clean-up type (strings, variants, objects) takes a
// slot of the function: a parameter, a local or a temporary, the slots
// objects were parked in aside; as EmitLocalsCleanup's three lists would
// find, in one walk.
bool HoldsCleanupSlot(const TYantCompiler* compiler, const FuncRecord* f);
// Whether the exits of the body may leave the new's object temporaries
// out of their release lists: default form, statements that give back
// what they hold, and no try, catch, assembler block or breakpoint, so
// that no statement is left mid-way with the function going on.
bool ExitsMaySkipNewTemps(const TYantCompiler* compiler, const BlockNode* body);
// Whether any statement of the body, at any depth, is one `hit` answers
// for; a tree too deep or too large to walk counts as one.
bool AnyBodyStatement(const BlockNode* first, bool (*hit)(const BlockNode*));
// The clean-up type of a variable: 8 for an array of script values (any
// type below the C types but variant, with dimensions and no pointer
// level), held in one variant, else its type.
int64_t CleanupTypeOfVar(const VarRecord* v);
// ARM64: reserves A = 8 x count rounded up to 16 bytes of stack and stores
// the words there from sp; *area = A. The bytes written.
uint64_t EmitArmStackList(uint8_t* out, const uint64_t* words, uint64_t count, uint64_t* area);

// The frame record of a function (default form, a frame from the stack
// block): the entry stores the address of the record into word 1 of the
// frame (EmitFrameRecordStore, once the by-value stub has taken its
// references; the site the target's PatchFrameRecord aims at the record,
// 0 when none is stored), and the
// record follows the function's last exit (EmitFrameRecord): a mark and
// the frame offsets of its objects, strings and variants as its exit
// releases them, which a fault that unwinds the frame gives back.
uint64_t EmitFrameRecordStore(TYantCompiler* compiler, const BlockNode* body);
// Whether the calls of a compiled function may take its frame on the
// machine stack instead of the stack block (FuncWord::LeafFrame): a plain
// script function of the default form whose parameters, locals and
// temporaries hold only numbers (nothing to give back), whose body
// compiled no call (FunctionState::CallsCompiled: so it never nests a
// frame of its own kind and the machine stack holds at most one), and that
// has no try, no assembler block and no breakpoint.
bool FunctionHasLeafFrame(const TYantCompiler* compiler, const FuncRecord* f, const BlockNode* body);
void EmitFrameRecord(TYantCompiler* compiler, uint64_t site);

// The own-frame entry of an OwnFrame function: the frame register pushed,
// OwnFrameSize bytes below it addressed through the frame register, which
// also becomes the thread context's frame word. Nothing while measuring.
void EmitOwnFrameEntry(TYantCompiler* compiler);

// ---------------------------------------------------------------------------
// Object parameters received by value (default form)
// ---------------------------------------------------------------------------

// The entry stub that takes one more reference on each object parameter
// received by value, built into out for the current target (windows: the
// Windows x86-64 convention); its length, 0 when the function gets none.
uint64_t BuildByValIncStub(const TYantCompiler* compiler, const FuncRecord* f, uint8_t* out, bool windows);
// Whether the stub of the function takes the references: the one rule that
// the stub and the clean-up of the object parameters share.
bool ByValStubTakesReferences(const TYantCompiler* compiler, const FuncRecord* f);
// The stub's limit (kByValStubMaxParams, lowering/backend_records.h): more
// qualifying parameters give no stub at all.
// The stub's buffer.
constexpr uint64_t kByValStubBytes = 1024;

// ---------------------------------------------------------------------------
// Debug records of functions and variables
// ---------------------------------------------------------------------------

// The named record of the debug side file: 50 bytes, then the name.
struct NamedDgRecord {
  uint64_t Kind;     // 13 function, 14 variable
  uint64_t Words[5];
  uint16_t NameLength;
};
constexpr uint64_t kNamedDgHeadBytes = 50;
constexpr uint64_t kNamedDgNameLimit = 4000;
constexpr uint64_t kDgFunctionRecord = 13;
constexpr uint64_t kDgVariableRecord = 14;

// Writes the record and its name (L bytes, L at most 4000, and the byte
// after them) at the file's position; nothing for handle 0 or a null
// name. The bytes of the name written, or -1 after a short write.
int64_t WriteNamedDgRecord(int64_t handle, uint64_t kind, const uint64_t words[5], const char* name);
// The function's record and a record per parameter and per local; false
// after a short write.
bool WriteFuncDebugRecords(int64_t handle, const FuncRecord* f, uint64_t end);

// ---------------------------------------------------------------------------
// Return, break and continue
// ---------------------------------------------------------------------------

inline constexpr const char* kMsgStructReturnNoHiddenSlot =
    "struct return by value: no hidden result pointer (internal)";
inline constexpr const char* kMsgStructReturnNoTemporary =
    "struct return by value: the address of the struct is not in a frame temporary (internal)";

}  // namespace zav
