// Operand access: how a generator turns one expression operand into code
// that leaves the operand's value or address in the result register.
//
// The operand record is the front end's ExprOperand (frontend/records/parse_tree.h
// gives the generators' names of its words). The road of an operand:
// PrepareOperand places a constant in the module's data and loads it, and
// hands every other operand to the variable loader (native code) or to the
// instruction-operand resolver. What the result register holds afterwards
// is Cx().Operands->OperandState.ResultState. The small emitters below write one
// instruction or a fixed short sequence; the jump pair writes a short
// forward jump and later points it at its target, both inside the
// instruction buffer before the bytes go to EmitCode.
//
// Register roles of the emitted code (x86-64 / ARM64): rax / x0 the result
// register, rcx / x1 the pointer register, r11 / x9 the second operand,
// r12 / x20 the module's ExecFuncTable, r13 / x21 the thread context, rbp
// / x29 the native frame, r14 / x22 the default form's frame; x16 and x17
// are ARM64 scratch.
//
// Two calling styles, as in emitters.h: a write position (the address to
// write at; the result is the bytes written), or the buffer's start and
// the address of the caller's byte count, which grows. Routines that take
// the compiler write into its InstrBuf at the count they are given.
#pragma once

#include <cstdint>

#include "codegen/code_buffer/emitters.h"
#include "codegen/compiler/compiler.h"
#include "codegen/lowering/shared_names.h"
#include "codegen/target.h"

namespace zav {

struct TempVarRecord;

// ---------------------------------------------------------------------------
// The operand record
// ---------------------------------------------------------------------------

// State of an operand bound to storage (a local, a temporary, a call
// result, a member access, a resolved name).
constexpr uint64_t kOperandBound = 5;
// Item class of an operator (or comma) item of the expression list.
constexpr uint64_t kItemOperator = 1;
// MmbrVar of the temporaries that a member access makes.
constexpr uint64_t kMemberAccessTemp = ~uint64_t{0};

// The member the operand reaches: a variable record, or null for none and
// for the member-access mark.
inline VarRecord* OperandMember(const ExprOperand* op) {
  return IsRecord(reinterpret_cast<const void*>(op->MmbrVar)) && op->MmbrVar != kMemberAccessTemp
             ? reinterpret_cast<VarRecord*>(op->MmbrVar)
             : nullptr;
}

// A new int constant (kind 6, State 0) holding value, every other word 0,
// in no chain of the parser; its maker owns it (FreeOperand). Null when
// the heap has no block.
ExprOperand* NewIntConstOperand(TYantCompiler* compiler, int64_t value);
// Rebinds the operand to storage: Kind and Val, State 5, no subscripts on
// the variable, no member; dropLists also frees both subscript lists.
void RebindOperand(ExprOperand* op, int64_t kind, uint64_t value, bool dropLists);
// Frees a record the compiler made (NewIntConstOperand, NewLocalVarOperand)
// with its subscript lists.
void FreeOperand(ExprOperand* op);

// ---------------------------------------------------------------------------
// Operand queries
// ---------------------------------------------------------------------------

// What the result register holds after the latest operand service.
namespace ResultReg {
enum : uint64_t {
  None = 0,
  Value = 1,           // the operand's value
  Address = 2,         // the address of its storage
  ObjectValue = 3,     // the value of an object (type 10)
  VariantElement = 4,  // the address of a variant element
};
}  // namespace ResultReg

// The operand services' words (the compilation's context;
// BeginCompilation resets them). ResultState is meaningful only right
// after an operand service returns: the latest service wins.
struct OperandProcessState {
  uint64_t ResultState;
  // The class of the binary operator in work (OperatorClassEntry::opClass:
  // 1 compound assignment, 2 "=", 3 comparison or logic, 0 other); the
  // binary-expression compiler copies it before it compiles the operands.
  int64_t CurOperatorClass;
  // ArenaIndex: an arena pointer being indexed, from the start of one array
  // access to its end (always None between accesses).
  int64_t ArenaIndexState;
  // The destination operand of a typed operation whose call sets every
  // argument register but the second again after the destination is
  // loaded: its own run-time element access keeps only that register
  // (EmitHighOperation sets it around the load; the access clears it).
  const ExprOperand* SecondArgOnlyLive;
  // The number type (float, int64, int) that an assignment to that
  // destination stores, where its access may call the typed store with the
  // source's address still in the second argument register (0: it may
  // not); TypedStoreMade tells the caller that the access did, so the
  // assignment that follows runs only where the typed store answers a cell.
  int64_t TypedStoreType;
  bool TypedStoreMade;
  // Where the typed store was made with a sequence in line ahead of its
  // call, the position of that sequence's last jump's rel32 in the
  // instruction buffer (0: none). A store the sequence made answers 0, so
  // the caller points the jump where its own test of the answer goes on
  // that way, past the assignment.
  uint64_t TypedStoreInlineDone;
  // A source of that store whose address was not put into the second
  // argument register, an int constant (SourceValue) or a number in a
  // frame slot (SourceFromSlot, SourceValue its displacement): the typed
  // store writes the number itself and sets the register (SourceReload; a
  // constant's displacement field SourceReloadDisp bytes in carries its
  // data relocation) where it goes on past its one-thread form; whoever
  // takes the source clears SourceDeferred.
  bool SourceDeferred;
  bool SourceFromSlot;
  const ExprOperand* SourceOwner;  // the destination whose store takes it
  int32_t SourceValue;
  uint8_t SourceReload[16];  // kSourceReloadMax
  uint64_t SourceReloadSize;
  uint64_t SourceReloadDisp;
  // The operand being loaded is an element that a zero test reads right
  // after the load, with nothing run between (the tests of a lone
  // condition and of the operands of &&, || and ?: set it around the
  // load): the first read of one cell in line that sees it takes it and
  // copies the cell where only that test reads it.
  bool ReadTestedAtOnce;
  // The operand being loaded is an element whose value an object
  // assignment takes straight into a plain object slot of the frame
  // (ObjectSlotReadSlot, its displacement; ArmObjectSlotRead sets it
  // around the load of the variant the cell holds): the first read of one
  // cell in line that sees it takes it, reads the cell with the
  // assignment's in-line form fused in (ElementObjectReadInline) and
  // leaves in ObjectSlotReadPastAt the module code position of the rel32
  // the assignment points past its call (0 none).
  bool ObjectSlotReadArmed;
  int32_t ObjectSlotReadSlot;
  uint64_t ObjectSlotReadPastAt;
  // The for loop in compile is a counted one whose body is one store of
  // an int constant through its variable (CellRun, target.h): its
  // statement compiler sets CellRunArmed around the body, and the first
  // in-line store that sees it takes it, which makes the run where it is
  // that store (the subscript read straight from the variable's slot).
  bool CellRunArmed;
  CellRun CellRunWanted;
  // The for loop in compile keeps a double frame local that its one
  // statement sums into in a float register of its own across its rounds
  // (LoadRunningSum, target.h): the local's record (0 none) and slot while
  // the loop compiles. The add into it reads the register, and a refusal
  // of a subscript inside the loop loads the register again after its call.
  uint64_t RunningSumVar;
  int32_t RunningSumSlot;
};
void ResetOperandState(CompileContext& cx);

// Operand kinds whose value word is a VarRecord (13, 16 to 19, 22, 33),
// and those whose value word is a temporary's or member result's record
// (14, 15, 20, 21).
bool IsVariableOperandKind(int64_t kind);
bool IsMemberRecordKind(int64_t kind);
// The width of loads and stores of the variable: 8 for none, a pointer or
// an array; else 1, 2 or 4 by the type size of a C scalar, int or int64
// type; 8 otherwise.
int64_t OperandWidthBytes(const VarRecord* var);
// 513, 514 and 515: the signed C integers narrower than 64 bits.
bool IsNarrowSignedCType(int64_t type);
// A variable of such a type with no pointer level and no dimension list.
bool IsSignExtendedVar(const VarRecord* var);
// The class record of a struct or class pointer operand (its member's when
// it reaches one); null for other operands.
const ClassRecord* OperandClassRecord(const ExprOperand* op);
// The byte step of pointer arithmetic on the operand (op null: the left
// operand the expression compiler noted in LeftClass and PointeeType).
int64_t PointerStepSize(const TYantCompiler* compiler, const ExprOperand* op);
// The C scalar type (257 to 768) of the element that the operand's
// subscripts reach, or 0.
int64_t SubscriptResultType(const TYantCompiler* compiler, const ExprOperand* op);
// The result register holds the operand's value.
bool IsIntResultState(const TYantCompiler* compiler);

// ---------------------------------------------------------------------------
// Result and pointer register primitives
// ---------------------------------------------------------------------------

// x86-64: rax = width bytes at [base + disp32], zero- or sign-extended.
// *dispPosition (when given) becomes the displacement's position in out.
// 6 to 8 bytes.
uint64_t EmitX86NarrowLoad(uint8_t* out, int64_t width, int64_t base, int32_t displacement,
                           uint64_t* dispPosition, bool sign);
// The result register = width bytes at [pointer register], extended.
uint64_t EmitLoadThroughPtrReg(uint8_t* out, int64_t width, bool sign);
// [pointer register] = the low width bytes of the result register (any
// width but 1, 2 and 4 stores 8).
void EmitStoreThroughPtrReg(uint8_t* buffer, uint64_t* count, int64_t width);
// Push and pop of the result register (a 16-byte slot on ARM64).
void EmitPushResult(uint8_t* buffer, uint64_t* count);
void EmitPopResult(uint8_t* buffer, uint64_t* count);
// The result register += immediate (1 to 0x7FFFFFFF).
void EmitAddImmToResult(uint8_t* buffer, uint64_t* count, uint64_t immediate);
// Native code, while the result register holds the address of a variable
// that is no array: the load of its value by its type (ResultState becomes
// Value). Nothing otherwise.
void EmitLoadThroughResult(TYantCompiler* compiler, uint8_t* buffer, uint64_t* count, const ExprOperand* op,
                           int64_t native);
// The 64-bit extension of a just-loaded narrow C integer variable (or
// member) without subscripts; 0 when nothing applies.
uint64_t EmitIndexExtend(uint8_t* out, const ExprOperand* op);
// The pointer register = the current object (saved at [frame + 16]) plus
// offset.
void EmitBaseOffsetAddr(TYantCompiler* compiler, uint64_t* count, int64_t offset);
// The pointer register = the address of module data at dataOffset (var:
// the variable there, or null for a static temporary), with its
// relocation; the result register is left alone.
void EmitGlobalVarAddr(TYantCompiler* compiler, uint64_t* count, uint64_t dataOffset,
                       const VarRecord* var);
// A variable holding an arena pointer of one level, used without
// subscripts.
bool IsPlainArenaPointer(const ExprOperand* op);
// After a subscript operand was loaded with bMove set: whether the result
// register still holds an address.
bool IndexValueNeedsLoad(const ExprOperand* op, const FuncRecord* currentFunction);
// Bytes of one element of the type (771/772: the class's instance size).
uint64_t ElementByteSize(int64_t type, const VarRecord* record);
uint64_t ElementByteSize(int64_t type, const TempVarRecord* record);

// The short jumps inside one instruction sequence are the code buffer's
// (code_buffer/emitters.h).

// ---------------------------------------------------------------------------
// Operand preparation
// ---------------------------------------------------------------------------

// Storage codes of an operand, from its kind.
namespace StorageCode {
enum : int64_t {
  ModuleData = 1,  // kinds 13, 14
  Constant = 2,    // no storage: the value is the operand's
  Frame = 3,       // kinds 15, 16, 17
  External = 4,    // kind 22
  Param = 6,       // kinds 18, 20, 21
  RefParam = 7,    // kind 19
};
}  // namespace StorageCode
// Result modes of PrepareOperand and the loaders.
namespace LoadMode {
enum : int64_t {
  Address = 0,  // the address (or the value where the operand is loaded by value)
  Push = 1,     // as 0, then pushed
  Value = 2,
  PushAlso = 3,
};
}  // namespace LoadMode

// Makes the operand usable by the next instruction, at InstrBuf + *count.
// A constant (storage 2) is placed at the end of the module's data and
// its address, or its value when bMove is set for a non-pointer, goes to
// the result register with the relocation it needs; a string constant's
// register holds its string value (or, for a pointer operand in native
// code, its characters). Everything else goes to the variable loader in
// native code or to the instruction-operand resolver.
void PrepareOperand(TYantCompiler* compiler, ExprOperand* op, uint64_t* count, int64_t resultMode,
                    int64_t storage, int64_t viaContextFrame);
// The variable loader of native code: the operand's address or value in
// the result register; the ResultState it leaves.
uint64_t LoadVarOperand(TYantCompiler* compiler, ExprOperand* op, uint64_t* count,
                        int64_t resultMode);
// The instruction-operand resolver of both forms: the operand's address
// (or, where its kind and bMove ask, its value) in the result register,
// pushed in modes 1 and 3. viaContextFrame 1 reaches frame variables
// through the frame word of the thread context (CallFrameState: the frame
// one level out) and globals through the pointer register. Clears
// LastSubCount and ResultState, and bArgLoad on its ordinary exits.
void GetIOpr(TYantCompiler* compiler, ExprOperand* op, uint64_t* count, int64_t resultMode,
             int64_t viaContextFrame);
// The address of an operand that an operation writes through, in the
// result register: GetIOpr's in value mode, but in native code a member of
// a parameter passed by reference (S ptr s, s->m) is addressed by the
// variable loader, which reads the struct's address from the frame once
// (the resolver reads through that address a second time).
void GetWrittenOperand(TYantCompiler* compiler, ExprOperand* op, uint64_t* count);
// A variable at a fixed offset from a base: in native code a module global
// (frameBased 0, PC-relative with its relocation), else a slot of the
// module's data block or of a frame reached through the thread context;
// then its subscripts and member, and the push of modes 1 and 3. storage
// is the variable's storage word (18 and 19 load through while bIndexLoad
// is set), 0 for member records. Consumes LoadAddrOnce.
void LoadBasedVarOperand(TYantCompiler* compiler, ExprOperand* op, uint64_t* count,
                         int64_t resultMode, int64_t viaContextFrame, int64_t offset, int64_t type,
                         int64_t storage, int64_t memberRecord = 0, int64_t frameBased = 0);
// What the operand still asks for once its base address is in the result
// register: its own subscripts, the step through a pointer, the member's
// offset and subscripts, and the variant payload or object check.
// pointerFlag 1: the register holds the address of a pointer that is
// loaded before the member's offset applies.
void EmitSubscriptAndMember(TYantCompiler* compiler, ExprOperand* op, uint64_t* count,
                            int64_t viaContextFrame, int64_t type, int64_t memberFlag,
                            int64_t pointerFlag);

// ---------------------------------------------------------------------------
// Array element access
// ---------------------------------------------------------------------------

// Element types of CompileArrayAccess: a variant element through the
// executive's array routines, or a C element addressed inline.
namespace ElementForm {
enum : int64_t {
  Variant = 8,  // and every code up to 34
  CElement = 769,
};
}  // namespace ElementForm
// ArenaIndexState.
namespace ArenaIndex {
enum : int64_t {
  None = 0,
  Constants = 1,  // an arena pointer indexed only by int constants
  Computed = 2,   // ... with at least one computed subscript
};
}  // namespace ArenaIndex
// The messages of the arena forms that are refused.
inline constexpr const char* kMsgArenaNative =
    "arena pointer dereference in native code is not supported yet (arena: ZAV High only)";
inline constexpr const char* kMsgArenaPhaseC =
    "arena pointer index: unsupported operand form (arena phase C)";
inline constexpr const char* kMsgIncorrectArrayIndex = "Incorrect array index";
// Bit 30 of the run-time routine's count: the element is only read.
constexpr uint64_t kArrayReadFlag = 0x40000000;
// A read's count flag: a missing cell is made (as a store makes it) and
// its address answered, not the shared empty cell.
constexpr uint64_t kArrayMakeFlag = 0x80000000;
// A cell handed to a script function's & parameter, which holds it for the
// call: a store's count flag, and a making read's read flag beside its make
// flag. The block is kept with its array when it is replaced.
constexpr uint64_t kArrayStoreBindFlag = 0x80000000;

// The result register holds the address of the array variable (or of the
// member, memberFlag 1); afterwards it holds the element's address. level
// 0 takes the operand's own subscripts, 1 the member's. Variant elements
// (elementType 8 or at most 34) go through ArrayGet / ArraySet of the
// executive's service table with the subscripts pushed as (tag, value)
// pairs; C elements are addressed inline, constant subscripts folded.
// Stores the subscript count into LastSubCount.
void CompileArrayAccess(TYantCompiler* compiler, ExprOperand* op, uint64_t* count,
                        int64_t elementType, int64_t viaContextFrame, int64_t memberFlag,
                        int64_t level);

// ---------------------------------------------------------------------------
// Temporaries (the function compiler's)
// ---------------------------------------------------------------------------

// A temporary of the type in the current function's frame, or in the
// module's data area; ReleaseTemporary (codegen/statements/statements.h) gives it
// back.
TempVarRecord* GetLocalTemp(TYantCompiler* compiler, int64_t type);
TempVarRecord* GetStaticTemp(TYantCompiler* compiler, int64_t type);

// ---------------------------------------------------------------------------
// Variant payloads, the inline object check and call results
// ---------------------------------------------------------------------------

// Modes of EmitRuntimeCheck.
namespace RuntimeCheck {
enum : int64_t {
  ObjectMember = 0,  // the object check when the operand reaches a member
  Payload = 1,
};
}  // namespace RuntimeCheck
// The result register holds a Variant's address. Payload: it moves to the
// payload (the value word for types above 3, the block that the value word
// names for 0 to 3), unless bArgLoad asks for the variant itself (then
// nothing is emitted and the flag is consumed). Object check (an operand
// that reaches a member, mode 0): a variant that does not hold an object
// calls the executive's error routine with code 2 and the statement's
// line; then the register steps to the member inside the object. The lock
// bit of the type word is never part of the type.
int64_t EmitRuntimeCheck(TYantCompiler* compiler, const ExprOperand* op, uint64_t* count,
                         int64_t mode);
// LastCallType of a result type known only at run time, and of a pointer
// the callee already left in the result register.
constexpr int64_t kCallTypeAtRunTime = -4;
constexpr int64_t kCallTypePointerInResult = 1285;
// The result of the last compiled call (an operand of kind 30): the
// address of the thread context's result slot for its type, or in native
// code the value of a scalar; pushed in modes 1 and 3. 0.
int64_t LoadCallResultOperand(TYantCompiler* compiler, uint64_t* count, int64_t resultMode,
                              int64_t viaContextFrame);

}  // namespace zav
