// The module compilation: from a finished parse to the module's code, data
// and tables.
//
// CompileLL runs its stages in a fixed order: the target and its argument
// registers, class layout, the placement of the global variables, the
// library table slots and the external variables, the module's start code
// (entry, one loader block per library table, the file-scope statements,
// exit) at code offset 0, every global function and every method, the
// completion of the calls whose callee had no code yet, and the labels of
// file scope. What it leaves: CodeBuf/CodeSize, DataBuf/DataSize, BssEnd,
// the relocation table and the offsets in the function, variable and
// class records.
//
// Where the module's variables live: in native code the variable space is
// the start of the initialised data, zero bytes [0, BssEnd) followed by all
// data placed later; the library slots and the external variables are part
// of it, so nothing placed later shares their offsets. In the default form
// the variables have a space of their own, BssEnd bytes long. Native Linux
// x86-64 modules put large variables (4096 bytes and more) into a separate
// zero-initialised area: their offsets are 0x40000000 + the offset there.
#pragma once

#include <cstdint>

#include "codegen/compiler/compiler.h"
#include "codegen/records.h"
#include "codegen/shared_layout.h"

namespace zav {

// ---------------------------------------------------------------------------
// Words of the module compilation (its context)
// ---------------------------------------------------------------------------

// Argument-register codes of the C convention (request numbering).
constexpr int64_t kArmRegBase = 64;  // request number of x0

struct ModuleProcessState {
  int64_t CArgRegs[4];           // first to fourth integer argument register of the target
  VarRecord* ActiveGlobalVars;   // the global variables of the compilation in progress
  uint64_t BssAreaSize;          // size of the large-variable area (native Linux x86-64)
  int64_t NoBssSetting;          // D530_NOBSS: -1 not read yet, 1 set, 0 not set
  int64_t CCallbackArgFlag;      // 1 while a function is passed by name to a C call
  const char* OutputName;        // the -onm output name (the compile driver sets it; null none)
};

// The first offset of the large-variable area.
constexpr uint64_t kLargeAreaBase = 0x40000000;
// A native Linux x86-64 variable of this size or more goes to that area.
constexpr uint64_t kLargeVarBytes = 4096;

// ---------------------------------------------------------------------------
// Module compilation
// ---------------------------------------------------------------------------

// Compiles the module. 1, also when statements reported errors (HasErrors
// is set then); 0 only when a global variable was refused, right after the
// report.
[[nodiscard]] int64_t CompileLL(TYantCompiler* compiler);
// Compiles the methods of a class list and of the classes nested in them.
void CompileClassMethods(TYantCompiler* compiler, ClassRecord* first);
// Completes every call record of ImportRefList (after all code exists).
void ResolveCallRecords(TYantCompiler* compiler);

// The first file-scope statement once the parse closed every level.
inline BlockNode* GlobalStatements(const TYantCompiler* compiler) { return compiler->levelFirst; }


// The message of a frame-size placeholder that is not a movz/movk sequence.
inline constexpr const char* kMsgArmPlaceholder =
    "ARM call fixup: the stack-size / LocVarSize placeholder is not a movz/movk sequence (a "
    "compiler bug)";

// The bytes of the trace record at code[0..available) that stands before a
// traced function's first instruction: 42 (a ring entry of the number), 53
// (with the two halves of the time-stamp counter) or 0 for none.
uint64_t TraceRecordLength(const uint8_t* code, uint64_t available);

// ---------------------------------------------------------------------------
// Placement of the module's variables
// ---------------------------------------------------------------------------

// Gives every global variable its offset and size (both forms) and, in
// native code, turns the variable space into zero data. 0 after a refused
// variable (reported), else 1.
int64_t PlaceGlobalVars(TYantCompiler* compiler);
// Gives every library table its 8-byte slot and lays out its functions'
// frames.
void PlaceLibraryTables(TYantCompiler* compiler);
// Native code: the data buffer reaches BssEnd with zero bytes, so that data
// placed later never shares an offset with a variable or slot.
void SealVariableSpace(TYantCompiler* compiler);

inline constexpr const char* kMsgVirtualInstanceNoCtor =
    "A global instance of a class with virtual methods and no constructor is not supported yet";

// External variables (storage 22), a tree of records: a group (type 27) has
// no slot, only its children. Each other record gets an 8-byte slot head
// and its value behind it, from BssEnd; the walk order is a record, its
// children, then the next record of its level.
void PlaceExternVars(TYantCompiler* compiler, VarRecord* first, uint64_t* count);
// The (identifier, slot offset) table entries, 16 bytes each, at *cursor.
void FillExternVarTable(TYantCompiler* compiler, uint8_t** cursor, VarRecord* first);
// The same entries to a file. 1, or 0 when a write failed.
int64_t WriteExternVarTable(TYantCompiler* compiler, int64_t handle, VarRecord* first);
// The value offsets of the string-typed slots at *cursor (8 bytes each),
// counted into *bytes.
void CollectExternStringSlots(TYantCompiler* compiler, VarRecord* first, uint8_t** cursor,
                              uint64_t* bytes);
void CountExternStrings(TYantCompiler* compiler, VarRecord* first, uint64_t* counter);

// ---------------------------------------------------------------------------
// Start code
// ---------------------------------------------------------------------------

// The module's first instruction, and its last two (after the file-scope
// statements).
void EmitStartEntry(TYantCompiler* compiler);
void EmitStartExit(TYantCompiler* compiler);
// One loader block per library table of DllTableList that has functions
// and a library name: the names into the data, the call of the executive's
// library loader into the code.
void EmitLoaderBlocks(TYantCompiler* compiler);

// ---------------------------------------------------------------------------
// Labels and jumps
// ---------------------------------------------------------------------------

// Try bodies are numbered as they are compiled (from 1; 0 stands for
// outside every body), each with the body it lies in, so that a jump can be
// told whether the body of its label holds it. EnterTryBody makes a new
// body the current one (TryBody, one deeper in TryDepth) and gives back the
// one around it, which LeaveTryBody makes current again; ReleaseTryBodies
// frees the numbering with the compiler.
uint64_t EnterTryBody(TYantCompiler* compiler);
void LeaveTryBody(TYantCompiler* compiler, uint64_t outer);
void ReleaseTryBodies(TYantCompiler* compiler);
// A label at the current code position, at the head of *list (nothing in a
// measuring pass).
void AddLabelEntry(TYantCompiler* compiler, LabelEntry** list, const char* name);
// A jump of the given form whose first byte is at site, at the head of
// *list (nothing in a measuring pass).
void AddGotoEntry(TYantCompiler* compiler, GotoEntry** list, const char* name, uint64_t site,
                  int64_t form);
// Patches every jump of the goto list to the newest label of its name. 1
// when all were resolved, 0 when at least one was not (each reported): a
// label that is not found, a displacement that does not fit, and a label
// inside a try body that the jump is not in.
int64_t ResolveLabels(TYantCompiler* compiler, GotoEntry* gotos, LabelEntry* labels);
void FreeLabelEntries(LabelEntry* first);
void FreeGotoEntries(GotoEntry* first);

inline constexpr const char* kMsgShortJump = "Jump above 0xFF bytes";

// The global function of that exact name that is not imported, or null.
FuncRecord* FindGlobalFunction(TYantCompiler* compiler, const char* name);
// The native symbol name of the function: the name, "$$", the parameter
// count and one pointer-depth digit and type letter per parameter (a name
// that holds "$$" is taken as it stands), cut to the buffer and always
// ended by a zero byte. The name or the record may be null.
void MakeNativeSymbolName(TYantCompiler* compiler, const char* name, const FuncRecord* f, char* buffer,
                          uint64_t size);

// ---------------------------------------------------------------------------
// Routines of the other code-generator rooms that the module compilation
// calls
// ---------------------------------------------------------------------------

// The parents of a class list laid out (native and default form).
void LayoutClassParents(TYantCompiler* compiler, ClassRecord* first, int64_t flag);
// The layout of the variable's struct or class, when it has one.
void EnsureStructLayout(TYantCompiler* compiler, VarRecord* var);
// Compiles the body of CurFunc.
int64_t CompileFunction(TYantCompiler* compiler, BlockNode* body);
// Compiles a statement list; 1 on success.
int64_t CompileStatements(TYantCompiler* compiler, BlockNode* first, int64_t label, int64_t release);

}  // namespace zav
