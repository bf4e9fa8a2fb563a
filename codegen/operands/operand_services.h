// Operand services of the expression compilers: temporaries with their
// per-type caches, the typed-operation slot of an operator and a type, the
// conversion of a value to a type (both forms), the evaluation of an
// operand into a fresh temporary, the release of a temporary's text, the
// lookup of a name the parser left open, the run-time preparation of
// variant operands, and a few small operand helpers.
//
// Temporaries. A TempVarRecord (classify.h) names a slot in the frame of
// the function being compiled (GetLocalTemp) or in the module's data area
// (GetStaticTemp, file scope). Records are recycled by allocation type:
// every type code splits into a family and a low part (TempFamilyOf), and
// only low parts 0 to 33 are cached. The release is the statement
// compiler's (ReleaseTemporary, below): in the default form a
// released record is handed out again at once; in native code a frame
// record waits for the next statement.
//
// The data area has two ends: BssEnd, where globals and static temporaries
// are placed, and DataSize, the bytes used in DataBuf (constants). In
// native code a new static temporary is placed behind both.
//
// One-shot requests that the conversion reads (set by the caller right
// before the call, cleared by the conversion where it acts on them):
// bDeferEmit with DeferLen (assemble after DeferLen, emit nothing),
// RightReady (rax holds the source address), RunTimeTarget (the target
// type is the word at [rcx]); ConvSource is reset by the caller.
#pragma once

#include <cstdint>

#include "codegen/compiler/compiler.h"
#include "codegen/shared_layout.h"

namespace zav {

class Requests;

struct TempVarRecord;

// ---------------------------------------------------------------------------
// Temporaries
// ---------------------------------------------------------------------------

// The cache rows and the low parts a cache holds.
constexpr int64_t kTempFamilies = 4;
constexpr int64_t kTempCachedLowParts = 34;
// Bytes of a frame temporary: one slot holds a value of any type; native
// code gives integer-register types a single word.
constexpr int64_t kTempSlotBytes = 24;
constexpr int64_t kTempWordBytes = 8;
// The temporaries one native statement registers at most.
constexpr uint64_t kRegisteredTempLimit = 2048;

// The family (0 to 3) and low part of a type code: 0-34 family 0, 35-511
// family 1 (code - 256), 512-767 family 2 (code - 512), from 768 family 3
// (code - 768). A code from 35 to 255 has a negative low part.
void TempFamilyOf(int64_t type, int64_t* family, int64_t* lowPart);
// 1 in native code for the types held in one integer register (5, 6, and
// 257 to 1023 but 261 and 262); 0 otherwise and in the default form.
int64_t IsIntRegisterType(const TYantCompiler* compiler, int64_t type);
// Adds the record to the temporaries of the statement (native code), once;
// a full list takes nothing more.
void RegisterNativeTemp(TYantCompiler* compiler, TempVarRecord* temp);
// Zeroes the record but its allocation type, family, offset, local flag
// and function link.
void ResetTempRecord(TempVarRecord* temp);
// GetLocalTemp and GetStaticTemp are declared in operands.h. This is
// GetStaticTemp with the size of a new record chosen: fullTypeSize 1 takes
// the storage size of the type itself (the materialisation's rule), 0 the
// low part's (one word for the C types and pointers).
TempVarRecord* AcquireStaticTemp(TYantCompiler* compiler, int64_t type, bool fullTypeSize);
// The frame temporary of a new's object (default form): taken from the
// list of such temporaries given back, else made new and marked
// statementNew, so that no other use ever shares its slot. Native code
// takes GetLocalTemp's.
TempVarRecord* GetLocalNewTemp(TYantCompiler* compiler);

// ---------------------------------------------------------------------------
// Typed-operation slots
// ---------------------------------------------------------------------------

// Columns of the executive's typed-operation table.
namespace OpColumn {
enum : int64_t { I64x3 = 0, Color = 1, Vector = 2, Float = 3, Int64 = 4, Int = 5, String = 6, Variant = 7 };
}  // namespace OpColumn
// The typed-operation slot of the operator for the type: OpSlotBase[op] +
// the type's column (the INT column for 769 and while LeftIsPointer is
// set; the INT64 column also sets b64Operand). A type of no column gives
// the operator code itself.
int64_t TypedOpSlot(TYantCompiler* compiler, int64_t op, int64_t type);

// ---------------------------------------------------------------------------
// Operator dispatch (the operator generators)
// ---------------------------------------------------------------------------

// DispatchOperator (conditional_logic.h) generates the operation of a slot
// natively on destination and source.

// ---------------------------------------------------------------------------
// Value conversion
// ---------------------------------------------------------------------------

// Converts the source's value to the type and stores it into the
// destination operand, or without one into the temporary at destOffset (a
// frame offset when local is 1, a data offset when 0). storage 2: the
// source is a constant. Always 0; a conversion that no rule covers is
// reported ("Conversion is not supported").
int64_t ConvertValueEx(TYantCompiler* compiler, int64_t destOffset, int64_t type,
                       ExprOperand* destination, ExprOperand* source, int64_t storage,
                       int64_t local);
// ConvertValue is ConvertValueEx without a destination operand:
// Emits the conversion of the source's value to the type into the
// temporary at destOffset (a frame offset when inFunction is 1, a data
// offset when 0); storage is the source's storage code (2 a constant). 0.
int64_t ConvertValue(TYantCompiler* compiler, int64_t destOffset, int64_t type, ExprOperand* source,
                     int64_t storage, int64_t inFunction);
// The operand converted into a new temporary of the type, and rewritten to
// name it (kind 15 in a function, 14 at file scope, no subscripts, no
// member).
void OperandStorageCode(TYantCompiler* compiler, int64_t type, ExprOperand* op);
// The element type of the operand (a variable's or temporary's type, its
// member's for an object; a constant's kind) and 0 for storage, or 2 for a
// constant or computed value.
void OperandElementType(TYantCompiler* compiler, const ExprOperand* op, int64_t* type,
                        int64_t* storage);
inline constexpr const char* kMsgNoConversion = "Conversion is not supported";
inline constexpr const char* kMsgIncorrectSyntax = "Incorrect syntax";

// ---------------------------------------------------------------------------
// The operand services' own state
// ---------------------------------------------------------------------------

// The flag of the binary-expression compiler: 1 while it
// materialises a left operand whose narrow C integers become int.
// ElementValues: 1 while the default form's unary operators copy their
// operand, whose copy of a C element through a pointer is that element's
// value, not a pointer. BeginCompilation resets them (ResetOperandState).
struct OperandServiceState {
  int64_t PromoteSmallInts;
  int64_t ElementValues;
};
// The message of an operand a jump cannot test.
inline constexpr const char* kMsgIncorrectOperandType = "Incorrect operand type";
// The refusals of a temporary's store and of its record.
inline constexpr const char* kMsgNoTempStore = "Cannot store this value into a temporary";
inline constexpr const char* kMsgNoTempMemory = "No memory for a temporary variable";


// ---------------------------------------------------------------------------
// Variant operands
// ---------------------------------------------------------------------------

// Emits the run-time settling of a binary operation with a variant operand
// at InstrBuf + *count: compares the variant's type word with the other
// operand's type, converts on a mismatch, and leaves the right operand's
// address in rax (RightReady) and, with a variant on the left, the left
// variant's address in rcx (LeftReady). Emits and flushes; the new count
// (0 after a flush, unchanged when no case applies).
uint64_t PrepareVariantOperands(TYantCompiler* compiler, int64_t op, ExprOperand* left,
                                ExprOperand* right, int64_t rightStorage, uint64_t* count);

// ---------------------------------------------------------------------------
// Small operand helpers
// ---------------------------------------------------------------------------

// A new int constant (kind 6) whose value and integer-value words are the
// number; the caller owns it (FreeOperand). Null without memory.
ExprOperand* NewIntLiteralOperand(int64_t number);
// The operand reaches, without member subscripts, a member that is an
// unsized array (two or more dimensions, the first without a size).
bool IsUnsizedArrayMemberOperand(const ExprOperand* op);
// The unsized array a bound variable operand (13, 16, 18, 19, 22) names
// without subscripts, directly or as its member; null otherwise.
VarRecord* UnsizedArrayOperandVar(const ExprOperand* op);
// Native code: the address an unsized-array operand holds copied into a
// new pointer temporary, which the operand names afterwards. 1.
int64_t EmitPushOperandValue(TYantCompiler* compiler, ExprOperand* op);
// Native code in a function: an unsized-array member copied into a new
// local declared like it, which the operand names afterwards. 1; 0 on
// failure.
int64_t LocalizeUnsizedArrayMember(TYantCompiler* compiler, ExprOperand* op);
// Native code in a function: a function reference (kind 1281) stored into
// a new int local, which the operand names afterwards. 1; 0 when the
// assignment failed.
[[nodiscard]] int64_t SpillOperandToTemp(TYantCompiler* compiler, ExprOperand* op);
// Bytes of one row of an array: the element size times every dimension
// after the first.
uint64_t ArrayRowSize(const VarRecord* var);
// The operand's temporary becomes a pointer to bytes.
void RetypeAsBytePointer(ExprOperand* op);

// ---------------------------------------------------------------------------
// Operands of variables, the operator front door, pooled text
// ---------------------------------------------------------------------------

// A new local-variable operand (kind 16, State 5) naming var, in no chain
// of the parser; the caller owns it (FreeOperand). Null without a block.
ExprOperand* NewLocalVarOperand(TYantCompiler* compiler, VarRecord* var);
// The same, but kind 13 (module data) for a variable that is no local.
ExprOperand* NewVarOperand(TYantCompiler* compiler, VarRecord* var);


// An operation handed over to the generators (defined with the binary
// state, expressions/expressions_binary.cpp): the operator code and the
// left pointer mark published into the compiler's operand words (see
// expressions/binary_expr.h for the words).
void PublishOperandWords(TYantCompiler* compiler, int64_t code);

// The executive's translation of the arena pointer in rax into an address
// (x86-64); false, with nothing written, where it has none.
bool EmitArenaPtrTranslate(TYantCompiler* compiler, uint64_t* pending);

// The run-time call of a service: its address loaded through the
// ExecServiceTable, the run-time hook told, then the call words.
void EmitServiceLoad(TYantCompiler* c, Requests* q, int64_t serviceOffset, const char* name);

// ---------------------------------------------------------------------------
// Release of temporaries (operands_release.cpp)
// ---------------------------------------------------------------------------

// The cache place of a type code: rows 0 to 3 (plain codes, unsigned C
// codes from 256, signed C codes from 512, pointer codes from 768), index
// 0 to 33 within the row. False for a code that is never cached.
bool TempCachePlace(int64_t typeCode, uint64_t* row, uint64_t* index);
// The list head of the cache (frame or static temporaries) for a type
// code; null for a code that is never cached. GetLocalTemp and
// GetStaticTemp take their records from these heads.
TempVarRecord** TempCacheHead(TYantCompiler* compiler, bool frameTemp, int64_t typeCode);
// Makes the record available again for its type (see operands_release.cpp
// for the two forms' rules). Null and values below 4096 are no record.
void ReleaseTemporary(TYantCompiler* compiler, TempVarRecord* temp);
// Puts the record on its cache list and clears InUse.
void CacheTemporary(TYantCompiler* compiler, TempVarRecord* temp);
// Native form: the statement boundary; every frame temporary released or
// handed out since the last one becomes available.
void RecycleStatementTemps(TYantCompiler* compiler);
// Native form: registers a frame temporary handed out during the statement
// (GetLocalTemp calls it); false when the 2048 places are taken.
bool NoteStatementTemp(TYantCompiler* compiler, TempVarRecord* temp);
// Empties ReleasedTemps and StmtTemps (the function compiler at the start
// and end of a function and after its measuring pass).
void ResetStatementTemps(TYantCompiler* compiler);
// Clears every list head of the frame-temporary cache (a new's object
// temporaries' list too).
void ClearLocalTempCache(TYantCompiler* compiler);

// ---------------------------------------------------------------------------
// Counted values held to the end of a statement (operands_held.cpp)
// ---------------------------------------------------------------------------

// The operand kind of a call's result, already in the result register.
constexpr int64_t kCallResultKind = 30;

// mov dword [thread context + 0x1a8], line: the source line word of the
// statement, which the fault reports and the logs name (with the number
// of its included file, MakeLineWord, in the default form).
void EmitLineStore(TYantCompiler* c, const BlockNode* statement);
// The word that line store writes for the statement.
uint64_t StatementLineWord(const TYantCompiler* c, const BlockNode* statement);
// After a call that may run script code (which stores lines of its own):
// the line word of the statement being compiled again.
void EmitStatementLineAgain(TYantCompiler* c);
// The counted values a condition holds in the default form, until the
// code that gives them back is emitted.
struct ConditionHold {
  uint64_t calls = 0;
  uint64_t count = 0;
  // The first count entries are the temporaries held; the rest are never
  // read (left unset: a hold is made for every condition and return).
  TempVarRecord* temps[TYantCompiler::kHeldNewTempMax];
  uint8_t isVariant[TYantCompiler::kHeldNewTempMax];
  // True when the condition left anything to give back.
  bool Any() const { return calls != 0 || count != 0; }
  // Holds nothing.
  void Clear() {
    calls = 0;
    count = 0;
  }
};
// The counted values a condition holds in the default form (the results of
// its calls, the temporaries of its new and clone), taken over from the
// statement's list once the condition's value has been tested. They are
// given back twice in the code: where the true path goes on (Release right
// after the test) and where the false jumps land (Release there, then
// Done). Their temporaries stay pinned until Done, so that no statement of
// a body in between puts another value into them.
void TakeConditionHold(TYantCompiler* c, ConditionHold* h);
void ReleaseConditionHold(TYantCompiler* c, const ConditionHold& h);
void DoneConditionHold(TYantCompiler* c, ConditionHold* h);
// In the default form: the object variable into which a call's object
// value was parked (OP names it now, once the next call or the binding of
// an argument took the value out of the result slot) gives its count back
// at the end of the statement, like a temporary of new. Nothing else gives
// it back: the value lived for good.
void HoldParkedCallObject(TYantCompiler* c, const ExprOperand* op);
// In the default form: the variant a call left in the value slot, copied
// into the variant temporary T, moves there: the slot's type word is
// cleared (its reference is the temporary's now, and a later call of the
// statement no longer gives it back), and the end of the statement gives
// back the temporary.
void HoldCallVariant(TYantCompiler* c, TempVarRecord* t);
// After the store of a return statement's value: the counts its value
// took that nothing else gives back (the objects parked for arguments, the
// object result slot of a call when the function's value is no object).
// Every return sequence calls it; it emits nothing when the statement held
// nothing.
void EmitReturnValueReleases(TYantCompiler* c);
// The statement's end: the values it held given back, and its temporaries
// unpinned and (release set) handed back to later statements.
void EmitHeldResultReleases(TYantCompiler* c);
void ForgetHeldValues(TYantCompiler* c, bool release = true);
// In the default form: whether the object assignment of LEFT = RIGHT may
// move RIGHT into its target. RIGHT must be a value the statement holds
// and nothing else does (the temporary of a new, listed once, or the
// object result slot of the statement's last call), read whole (no member,
// subscript or cast), and the assignment the whole statement (the root of
// its expression, outside a condition), so that the reference it gives
// the target is the held one and the object lives exactly as long as
// before. DropMovedHold then forgets what the statement held: the move
// emptied it, and its end gives nothing back for it.
//
// A return statement moves as well: `return n;` of a local object variable
// n of the function, the whole statement, stores n's reference as the
// function's value and empties n, and the return's exit leaves n's slot
// out of its releases. ReturnMovableLocal names the local (nullptr: the
// return assigns); the return statement puts it in ReturnMoveCandidate
// while the value is stored, and DropMovedHold in ReturnMovedLocal once
// the move is compiled.
bool HeldObjectMovable(const TYantCompiler* c, const ExprOperand* left, const ExprOperand* right);
void DropMovedHold(TYantCompiler* c, const ExprOperand* right);
// Of a move that HeldObjectMovable allowed: the temporary of RIGHT when it
// holds the object its new just made, which no code has seen (counted
// once, owned by no thread), and LEFT is a plain object variable of the
// function's frame. The move then needs no call while LEFT is empty: the
// code stores the reference and empties the temporary, and calls the move
// only for a LEFT that holds an object, or while the function table's
// MovesCall word is set (the counts traced). nullptr: the move is called.
const TempVarRecord* FreshObjectIntoLocal(const TYantCompiler* c, const ExprOperand* left, const ExprOperand* right);
// The left side of an object assignment when it is a plain object slot of
// the frame (no pointer, no array, read whole): its variable, else null.
const VarRecord* PlainFrameObjectSlot(const TYantCompiler* c, const ExprOperand* left);
const VarRecord* ReturnMovableLocal(const TYantCompiler* c, const ExprOperand* value);
// A return statement's values, kept (ReturnHold) for its exit to give back
// once the function's value is stored.
void KeepReturnHold(TYantCompiler* c);
// What the result register holds after the last operand load: 1 the value,
// 2 its address (ResultReg).
int64_t OperandResultState(const TYantCompiler* compiler);

}  // namespace zav
