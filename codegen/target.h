// The target interface of the code generator: the fixed sequences that
// x64/ and arm64/ implement file for file (target, emit, jumps, frames,
// operands, operators, calls, statements, start) for the shared rooms.
// The routines write at a write position and answer the bytes written (0:
// nothing for this case), like the public emitters they serve.
//
// A shared room reaches them through TargetOps, the table of one target's
// operations and facts at the end of this header: CodeTarget(compiler)
// gives the table of the code the assembler object encodes,
// CompileTarget() the table of the compilation's target word (target.cpp
// is the one place that reads either flag). The routines that fill the
// tables are declared in each back end's own header (codegen/x64/x64.h,
// codegen/arm64/arm64.h), which only its folder includes.
#pragma once

#include <initializer_list>

#include "codegen/lowering/backend_records.h"
#include "codegen/lowering/shared_names.h"
#include "codegen/lowering/type_facts.h"
#include "codegen/records.h"

namespace zav {

struct ByValOffsets;
struct StructReturnCopy;
struct VarAddress;
class Requests;

// The start code (start_code.cpp): the entry and the exit around the
// file-scope statements, and one library table's loader block, which hands
// the executive's library loader a string value of the library name (type
// kLoaderStringType, the name at data offset nameOff), the function count,
// the function names (at namesOff), the table slot and the handle record.
// Each target writes at the compiler's instruction buffer and answers the
// bytes written, 0 when a request was refused.
constexpr int64_t kLoaderStringType = 7;
struct LoaderBlockWords {
  uint64_t nameOff;
  uint64_t namesOff;
  uint64_t functionCount;
  uint64_t handleSlot;
};

// The reload of a binary operator's right operand through the pointer
// register by its source type (rcx / x1 = the value at [rcx] / [x1]):
// a signed byte or word widened, a double truncated to an integer, the
// whole qword, a dword zero- or sign-extended, a word zero-extended.
enum class RightReload { SignedByte, SignedWord, DoubleToInt, Qword, Dword, SignedDword, Word, CFloatToInt };

// The conversion of a value in the result register for the store into a
// C double or float element, or from one into an integer.
// An unsigned 64-bit integer takes its own forms (CFloatToQword,
// DoubleToQword): the signed conversion gives no value from 2^63 up.
enum class StoreConversion { None, IntToCDouble, IntToCFloat, CFloatToInt, DoubleToInt, CFloatToQword, DoubleToQword };

// What the patch of a recorded jump came to.
enum class JumpPatch { Done, OutOfReach, ShortTooFar };

// Where a counted value a statement leaves behind is held: a slot of the
// thread context, of the frame, or of the module's data.
enum class HeldBase { Context, Frame, ModuleData };

// A floating-point operation of the arithmetic assignments.
enum class FloatArith { Add, Sub, Mul, Div };

// The inline row of a conversion between known types; None when the pair
// is called.
enum class InlineRow { None, IntToDouble, DoubleToInt, FloatToFloat, IntToVariant };

namespace float_ops {
class Seq;
}  // namespace float_ops

// A relation of the last compare's operands, for the branch taken on it.
enum class Relation { Eq, Ne, Less, More, LessEq, MoreEq };

// The architecture an asm block is tagged with: asm(x64), asm(ARM64).
constexpr int64_t kAsmArchX64 = 0;
constexpr int64_t kAsmArchArm64 = 1;

// The relocation of the field of an asm instruction's global rewritten for
// native code: the variable's data relocation (an external), the
// thread-local block's, or the module data's; None: not rewritten.
enum class AsmGlobalReloc { None, Data, ThreadLocal, ModuleData };

// The most bytes a target's StoreSourceReload writes.
constexpr uint64_t kSourceReloadMax = 16;

// The most bytes a target's ArgumentFromSlotOperation adds to an argument.
constexpr uint64_t kTempOperationGrowth = 10;

// The four argument registers of a call (request numbers) and the
// registers the run-time array form keeps around its call, in push order.
struct CallRegs {
  int64_t arg[4];
  int64_t saved[4];
};

// ---------------------------------------------------------------------------
// The target interface
// ---------------------------------------------------------------------------

// A counted for loop whose body is one store of an int constant into a
// cell of an array through the loop's variable: for (v = ...; v <= limit
// (v < limit: below); v++, v += step or v = v + step) a[v] = constant,
// v an int local, the limit and the step int constants, int locals or
// int parameters passed by value (their frame displacements where *Slot),
// none of them v.
struct CellRun {
  int32_t index;  // v's frame displacement
  int32_t limit;
  int32_t step;
  bool limitSlot;
  bool stepSlot;
  bool below;
};

// An int operation of a frame slot and a constant made in a temporary of
// the frame: the slot's value copied into the temporary, then the
// operation applied to the temporary in place (temp = slot; temp op=
// value, a sum or a difference). The frame displacements of both, the
// operation's code as the target writes it (x86-64: the /digit of op
// r/m64, imm) and the constant.
struct TempSlotOperation {
  int32_t temp;
  int32_t slot;
  int32_t value;
  uint8_t operation;
};

// One target's operations, a table each of x64/ and arm64/ fills
// (x64/target.cpp, arm64/target.cpp). A shared room takes the table once,
// by CodeTarget(compiler) where its sequence is the one the assembler object
// encodes, or by CompileTarget() where it follows the compilation's target
// word, and calls through it; no shared room tests the target itself. The
// routines write at out and answer the bytes written, as the gen_x64 and
// gen_arm64 routines (x64/x64.h, arm64/arm64.h) that they are.
// The operation of WriteSlotMulDiv.
namespace SlotMulDiv {
enum : uint8_t { Multiply = 0, Divide = 1, Remainder = 2 };
}  // namespace SlotMulDiv

// Where the right value of a slot operation (WriteSlotOperation) comes
// from: the instruction's immediate, a frame slot, or a slot of the thread
// context (the value of the call made last).
namespace SlotSource {
enum : uint8_t { Immediate = 0, Frame = 1, Context = 2 };
}  // namespace SlotSource

struct TargetOps {
  // Facts of the target's code: the register a routine's address is loaded
  // into before its call (request numbers), the bytes one push takes from
  // the stack.
  int64_t routineReg;
  int64_t pushBytes;
  // A register that is neither of the first two argument registers nor the
  // target's memory-arithmetic scratch: rax on either x86-64 convention, x3
  // (request 7) on ARM64, where x0 and x1 are the arguments and x16 the
  // memory add's own.
  int64_t argFreeReg;
  // Module data is reached by RIP-relative 32-bit fields (x86-64), not by
  // adrp and add pairs (ARM64).
  bool ripRelative;
  // The image's code starts at a multiple of codeAlign bytes past its
  // header (x86-64 64, its Windows code 16, ARM64 16: the executable copy starts on a page, so
  // a loop head the walk aligns lies on such a boundary in memory whatever
  // the tables before the code hold, such as the name of a published
  // global, and on x86-64 a for loop's body starts a cache line of its
  // own wherever the loop stands); a struct result of
  // floating members only comes back in floating registers (hfaReturns);
  // a small struct by value takes a pair of integer registers
  // (structRegPairs, System V x86-64); the default form reads a member's
  // object's first byte before it reaches the member, so that no object
  // faults there (probesMemberObject).
  uint64_t codeAlign;
  bool hfaReturns;
  bool structRegPairs;
  bool probesMemberObject;
  // The hidden address of a struct result goes in a register of its own
  // (x8), not in the first argument register; the default form checks a
  // subscript's bound in line (inlineBoundCheck); the default form's
  // locals start at multiples of 8 bytes, as the words a string or an
  // object keeps are read with exclusive loads, which fault misaligned
  // (alignsLocals).
  bool indirectResultReg;
  bool inlineBoundCheck;
  bool alignsLocals;
  // The default form's frame slots of a word or more (a variant, a string,
  // an object, an int, the cells of an array) start at multiples of this,
  // whatever narrow locals lie before them, and a parameter slot takes a
  // multiple of it: the executive's routines read and write such a slot
  // as the value it holds, which they need at its natural alignment.
  uint64_t frameSlotAlign;
  // The inline conversion rows (IntToDoubleInline ... IntToVariantInline)
  // take both types from the compile, so that a conversion one of them
  // makes loads no type into the third and fourth argument registers and
  // keeps none around its address computations (x86-64); ARM64 loads and
  // keeps them still.
  bool inlineRowsReadNoTypes;
  // The default form's floating-point operations read a C double element
  // on their right where it lies, through the address their own
  // preparation of it leaves, instead of from a float temporary it is
  // copied into first (x86-64); ARM64 copies it still.
  bool floatOpsReadRightElements;
  // The default form's floating-point operation into a temporary leaves
  // the temporary's value in the float result register, and the operation
  // compiled right after it, with no code between, takes it from there
  // instead of reading it back (x86-64, through FloatOperateHeld); ARM64
  // reads it back.
  bool floatOpsKeepHeldResult;
  // The default form reads a C element's plain frame-variable subscript
  // through the frame register where no call's argument block holds it
  // (x86-64); ARM64 reads it through the thread context's frame word.
  bool subscriptsReadThroughFrameReg;
  // The default form loads an element access's base straight into the
  // pointer register where the operand's own load of it is the last
  // instruction before the subscripts (x86-64); ARM64 moves it there.
  bool elementBaseLoadsIntoPtrReg;
  // A plain function that only reads its parameters borrows its callers'
  // by-value objects: no entry stub takes a reference on them and its exits
  // give none back (x86-64); ARM64 takes and gives them still.
  bool readersBorrowObjects;
  // A new object whose class's making runs no code, moved into an empty
  // object variable of the frame, is stored there by the assignment's own
  // code with no call of the move (x86-64); ARM64 calls the move.
  bool newObjectsMoveInLine;
  // `return v;` of an object variable of the frame calls the return's own
  // move with the two slots' addresses and no kind (x86-64); ARM64 calls
  // the move.
  bool returnsLocalByAddress;
  // A traced function's entry writes its trace record.
  bool traceRecords;
  // A method call pushes the thread context: the bytes
  // reserved below it to keep the stack aligned (x86-64 8), and where the
  // argument block then starts from the stack pointer (ARM64 16; 0: the
  // transfer's own base stays).
  int64_t contextPushPad;
  uint64_t argBlockAfterContext;
  // A default-form method call that the executive does not enter pushes
  // no thread context: its target keeps r13 (x86-64); ARM64 pushes it.
  bool methodCallsKeepContext;
  // The in-line give-back of a call whose take was made for a known frame
  // size lowers the block's top by that size instead of by the topmost
  // frame's trailer (x86-64; ARM64 keeps its pair as written).
  bool giveBackKnowsFrameSize;
  // A direct call of the default form is a bl written with the call and
  // aimed when the callee is placed (ARM64), not an offset added to the
  // code base.
  bool deferredDirectCall;
  // Native code loads a data record of the module (an operand's temporary
  // record) by its data reference (ARM64), not from the thread context's
  // module data word.
  bool nativeRecordByDataRef;
  // The error service's two arguments go in the argument registers too,
  // not on the stack alone; a default-form member of a variant that holds
  // no object is read from a blank body of its own (blankMemberBody).
  bool errorArgsInRegs;
  bool blankMemberBody;
  // Native code loads a double's value, of a variable or a scalar member,
  // into the result register (ARM64), not its address alone.
  bool doublesLoadByValue;
  // The bytes a native frame takes beyond its size rounded to 16 (x86-64
  // 8, ARM64 none).
  uint64_t nativeFramePad;
  // The emit map (a debugging aid) records this target's emissions
  // (ARM64 only).
  bool emitMapRecords;
  // The default form compiles "v = v op e" of a number v as "v op= e"
  // where e only reads (x86-64; ARM64 keeps its sequence as it stands).
  bool numbersInPlace;
  // A loop's head (where its backward jump lands) starts at a multiple of
  // loopHeadAlign bytes from the module code's start, padded with
  // no-operations before it (x86-64 16; ARM64 1: its words stay as they
  // are), so that where a loop lies does not move with the code before it.
  uint64_t loopHeadAlign;
  // The same for a head that the code before it jumps past (a for loop
  // that tests its condition at its foot), whose padding never runs: a
  // whole cache line on x86-64 (64), so that the loop's body lies on its
  // lines alike wherever the loop stands; ARM64 1.
  uint64_t jumpedLoopHeadAlign;
  // The in-line cell access (TypedStoreInline, ElementReadInline) loads a
  // plain frame variable's subscript straight into r10 from its slot,
  // where the operand's own preparation would only take the slot's
  // address, leaving the result register (the array's variant) alone
  // (x86-64); ARM64 has no in-line cell access and keeps its words.
  bool cellSubscriptsLoadStraight;
  // A default-form comparison in the branch form reads its left frame or
  // context slot in the compare itself where the operand only took the
  // slot's address into the result register (FoldSlotCompare, x86-64);
  // ARM64 keeps its words.
  bool slotComparesFold;
  // A default-form operation that is its statement's only one, on a frame
  // or context slot whose address it took into the result register, works
  // on the slot itself (FoldSlotOperation, x86-64): no later code reads
  // that register. ARM64 keeps its words.
  bool unusedResultsFold;

  // The start code.
  uint64_t (*StartEntry)(TYantCompiler* c);
  uint64_t (*StartExit)(TYantCompiler* c);
  uint64_t (*LoaderBlock)(TYantCompiler* c, const LoaderBlockWords& words);
  int (*BodyStartsAt)(const uint8_t* code, uint64_t available);

  // Widening and casts.
  uint64_t (*ExtendResult)(uint8_t* out, int64_t width, bool sign);
  uint64_t (*ExtendReg)(uint8_t* out, int64_t type, int64_t selector);
  uint64_t (*CReturnExtend)(uint8_t* out, int64_t type);
  uint64_t (*LoadNarrowIntoPtrReg)(uint8_t* out, int64_t width, bool sign);
  uint64_t (*CastToDouble)(uint8_t* out, bool single, bool inRegister);
  uint64_t (*CastToSingle)(uint8_t* out, int64_t source, bool inRegister);

  // Operand primitives.
  uint64_t (*LoadThroughPtrReg)(uint8_t* out, int64_t width, bool sign);
  // The common cases of a cell's number store and value read, ahead of the
  // run-time array form's call sequence, the array's variant in the result
  // register and the index in the pointer-arithmetic scratch register the
  // back end names (null where the target has none).
  uint64_t (*TypedStoreInline)(uint8_t* out, int64_t type, uint64_t* doneAt);
  uint64_t (*ElementReadInline)(uint8_t* out, uint64_t* doneAt);
  // The read in line of a value that a test reads at once (a condition's
  // lone element), which needs no copy of its own past the test (null
  // where the target has none: the plain read then stands for it).
  uint64_t (*ElementTestReadInline)(uint8_t* out, uint64_t* doneAt);
  // The read in line of a cell whose value goes straight into a plain
  // object slot of the frame (`slot`, its displacement): where the thread
  // runs alone and the cell holds an object the assignment's own in-line
  // form would take, the count steps are taken and the slot written from
  // the cell itself, and the sequence jumps past the assignment (the rel32
  // *pastAt bytes in, which the assignment points); every other cell is
  // read as ElementReadInline reads it (null where the target has none).
  uint64_t (*ElementObjectReadInline)(uint8_t* out, int32_t slot, uint64_t* doneAt, uint64_t* pastAt);
  // The typed store in line of an int constant (value, an immediate) or
  // of a number in a frame slot (fromSlot: value its displacement), the
  // source's address set (by `reload`, from StoreSourceReload, at
  // *reloadAt) only where the one-thread form is left; the caller sets it
  // again past the sequence. Both null where the target has none.
  uint64_t (*TypedStoreSourceInline)(uint8_t* out, int64_t type, bool fromSlot, int32_t value, const uint8_t* reload,
                                     uint64_t reloadSize, uint64_t* reloadAt, uint64_t* doneAt);
  // The same store of an int constant as the whole body of a counted for
  // loop (CellRun): once the one-thread form stored a cell that held a
  // number of the type, it goes on with the loop's next rounds itself
  // while the condition holds and each next cell is one in use holding a
  // number of the type, and leaves the rest to the loop (null where the
  // target has none: TypedStoreSourceInline stands for it).
  uint64_t (*TypedStoreRunInline)(uint8_t* out, int64_t type, int32_t value, const uint8_t* reload, uint64_t reloadSize,
                                  const CellRun& run, uint64_t* reloadAt, uint64_t* doneAt);
  // The bytes (at most kSourceReloadMax) that set the second argument
  // register to the source's address, leaving the result register alone,
  // from the n bytes of its preparation into that register, and whether
  // that source is a frame slot (its displacement into *slot) or a
  // constant (its data displacement's field at *dispAt); 0 where they are
  // not in a form the target knows.
  uint64_t (*StoreSourceReload)(const uint8_t* prep, uint64_t n, uint8_t* out, uint64_t* dispAt, bool* fromSlot,
                                int32_t* slot);
  uint64_t (*StoreThroughPtrReg)(uint8_t* out, int64_t width);
  uint64_t (*PushResult)(uint8_t* out);
  uint64_t (*PopResult)(uint8_t* out);
  uint64_t (*AddImmToResult)(uint8_t* out, uint64_t immediate);
  uint64_t (*LoadThroughResult)(uint8_t* out, int64_t type, int64_t level);
  uint64_t (*LoadThroughResultWidth)(uint8_t* out, int64_t width, bool sign);
  uint64_t (*StoreConstThroughResult)(uint8_t* out, uint64_t bits, bool single);
  uint64_t (*StoreConstToFrame)(uint8_t* out, uint64_t bits, bool single, uint64_t offset);
  uint64_t (*CopyFrameWord)(uint8_t* out, uint64_t from, uint64_t to);
  uint64_t (*SaveTypeRegs)(uint8_t* out);
  uint64_t (*RestoreTypeRegs)(uint8_t* out);
  uint64_t (*KeepElementBase)(uint8_t* out);
  uint64_t (*TakeElementBase)(uint8_t* out);

  // Tests and outcomes.
  uint64_t (*ZeroCompare)(uint8_t* out, bool viaAddress);
  uint64_t (*ResultZeroTest)(uint8_t* out, int64_t width);
  uint64_t (*StoreLogicalOutcome)(uint8_t* out, bool value);

  // Initialisers.
  uint64_t (*StorePtrRegAtResult)(uint8_t* out);
  uint64_t (*StoreResultAtPtrReg)(uint8_t* out);
  uint64_t (*StoreOffsetAddress)(uint8_t* out, uint64_t k);
  uint64_t (*LoadConstBaseIntoPtrReg)(uint8_t* out);

  // Calls and exits.
  uint64_t (*StorePendingSlot)(uint8_t* out, uint32_t slot);
  uint64_t (*StoreFuncAddress32)(uint8_t* out);
  uint64_t (*IntElementArgLoad)(uint8_t* out, int64_t type);
  uint64_t (*ResultStore)(uint8_t* out);
  // The compile-time built-ins (as gen_x64's).
  uint64_t (*FrameSizeValue)(uint8_t* out, uint64_t* site);
  uint64_t (*FrameAddressValue)(uint8_t* out, uint64_t* site);
  uint64_t (*ReturnAddressValue)(uint8_t* out, uint64_t levels);
  uint64_t (*LineValue)(uint8_t* out, uint64_t line);
  // The native result and frame restore of f; *site the index of the
  // frame size's placeholder.
  uint64_t (*NativeExit)(uint8_t* out, const FuncRecord* f, uint64_t frameSize, uint64_t* site);
  // The bytes of one disarm call of a try block.
  uint64_t disarmCallBytes;
  // The clean-up call of the default form's exit: the routine of the type
  // handed the list {n, the last offset taken, ..., the first} (words =
  // n + 1), appended at the module code.
  void (*LocalsCleanup)(TYantCompiler* c, int64_t type, const uint64_t* list, uint64_t words);
  // A native function's struct value copied to where the convention
  // returns it, appended at the module code; false after a report.
  bool (*ReturnStructCopy)(TYantCompiler* c, const FuncRecord* f, const StructReturnCopy& copy);
  // A native function's frame completed once its body is compiled: the
  // areas above the body's frame placed, then the frame size written into
  // the prologue's sites, the returns' and the other uses' placeholders.
  void (*PlaceFrameAreas)(TYantCompiler* c, FuncRecord* f);
  void (*PatchFrameSites)(TYantCompiler* c, uint64_t size);

  // Jumps (as gen_x64's), and the fewest bytes of a stretch of code that a
  // patch may rewrite (PadCode), the bytes of a short conditional jump.
  uint64_t (*JumpPlaceholder)(uint8_t* out);
  uint64_t (*JumpAimed)(uint8_t* out, int64_t d);
  void (*AimJumpAt)(uint8_t* jump, int64_t d);
  uint64_t (*CondJumpPlaceholder)(uint8_t* out, uint8_t opcode);
  uint64_t (*CondJumpAimed)(uint8_t* out, uint64_t target, uint64_t start, bool ifZero);
  uint64_t (*CondJumpShort)(uint8_t* out, uint8_t opcode);
  bool (*BranchReaches)(int64_t d, bool conditional);
  bool (*PatchJumpHere)(uint8_t* at, int64_t distance);
  bool (*PatchShortJump)(uint8_t* at, int64_t distance, int64_t* reported);
  uint64_t (*RecordedJumpField)(bool isShort);
  JumpPatch (*PatchRecordedJump)(uint8_t* at, int64_t fromPatch, int64_t fromEnd, bool isShort);
  uint64_t (*PadNops)(uint8_t* out, uint64_t pad);
  // The conditional branch (x86-64 jcc rel32) whose bytes end at end,
  // taken on the other outcome and aimed d bytes from its end; false where
  // no such branch ends there. Null: for loops keep their condition at
  // their head (ARM64: its words stay as they are).
  bool (*TurnBranchBack)(uint8_t* end, int64_t d);
  uint64_t minStretch;
  uint64_t shortCondJumpBytes;
  // A jump's bytes, where its displacement field lies in it and where the
  // displacement counts from; an emitted conditional jump at jump re-aimed
  // d bytes away.
  uint64_t jumpBytes;
  uint64_t jumpFieldAt;
  uint64_t jumpOriginAt;
  void (*AimCondJumpAt)(uint8_t* jump, int64_t d);
  // A forward jump of a sequence at InstrBuf + at by its short opcode
  // (ShortJump; x86-64: its rel32 form), its displacement open, and its
  // length; the jump of that length landed at target (positions in the
  // instruction buffer).
  uint64_t (*OpenForwardJump)(TYantCompiler* c, uint64_t at, uint8_t shortOpcode);
  void (*LandForwardJump)(TYantCompiler* c, uint64_t at, uint64_t length, uint64_t target);
  // The logical operators.
  uint64_t (*MovResultToPtrReg)(uint8_t* out);
  uint64_t (*KeepRightResult)(uint8_t* out);
  uint64_t (*KeptRightZeroTest)(uint8_t* out, bool viaAddress);
  uint64_t (*LeftZeroJump)(uint8_t* out);
  uint64_t leftZeroJumpAt;
  // The integer operator group (as gen_x64's).
  uint64_t (*MulScratch)(uint8_t* out);
  void (*LoadScratchConst)(TYantCompiler* c, uint64_t* count, int64_t value);
  void (*Divide)(TYantCompiler* c, uint64_t* count, bool divUnsigned);
  uint64_t (*ExtendResultByType)(uint8_t* out, int64_t type);
  uint64_t (*DivNegReport)(uint8_t* out, uint32_t line);
  // The conditional operator (as gen_x64's).
  uint64_t (*ClearFrameSlot)(uint8_t* out, int64_t offset);
  uint64_t (*TempAddress)(uint8_t* out, const TempVarRecord* t, int64_t reg);
  void (*MoveGroup)(uint8_t* out, uint64_t* n, uint32_t k);
  void (*StringFixup)(uint8_t* out, uint64_t* n);
  // A sequence's unconditional jump and its patch; the double decrement in
  // place (as gen_x64's).
  uint64_t (*SequenceJump)(uint8_t* out);
  bool (*PatchSequenceJump)(uint8_t* at, int64_t distance, int64_t* reported);
  void (*DoubleSubInPlace)(TYantCompiler* c, uint64_t* count);
  uint64_t (*InPlaceNot)(uint8_t* out);
  uint64_t (*InPlaceNeg)(uint8_t* out);
  uint64_t (*InPlaceFlipSign)(uint8_t* out);
  // Stores into temporaries and locals (unary.h, expressions_cast.cpp,
  // expressions_initializers.cpp): the default form's store into a static
  // temporary; the truncation of a floating value into a frame slot; the
  // copy of an initialiser's bytes into a local, and the size from which
  // that copy is refused.
  uint64_t (*StoreStaticTemp)(uint8_t* out, int64_t reg, int64_t offset);
  void (*TruncateIntoFrame)(TYantCompiler* c, uint64_t* n, bool single, bool inReg, int64_t offset, bool toUnsigned);
  uint64_t (*CopyDestFromResult)(uint8_t* out);
  uint64_t (*CopyFromResult)(uint8_t* out, uint64_t size);
  uint64_t localCopyLimit;
  // The query block's pushed host addresses moved to where the call reads
  // them (EmitQueryRepack on ARM64; nothing on x86-64).
  void (*QueryRepack)(uint8_t* out, uint64_t* n, uint64_t count);
  // The numeric conversion (as gen_x64's).
  void (*LoadResultImm)(TYantCompiler* c, uint64_t* count, int64_t value);
  uint64_t (*IntToDoubleBits)(uint8_t* out, int64_t source);
  uint64_t (*DoubleBitsToInt)(uint8_t* out, int64_t target, bool narrow);
  uint64_t (*KeepConverted)(uint8_t* out);
  uint64_t (*StoreKeptThroughResult)(uint8_t* out, int64_t width);
  // The high-level argument stores (as gen_x64's); the branch's field lies
  // cellTypeBranchAt bytes into CellTypeBranch's bytes.
  uint64_t (*AddResultPayload)(uint8_t* out);
  uint64_t (*TypeEmptyCell)(uint8_t* out, uint32_t type);
  void (*MovFromSp)(TYantCompiler* c, uint64_t* n, int64_t reg);
  uint64_t (*CellTypeBranch)(uint8_t* out, uint32_t type);
  uint64_t cellTypeBranchAt;
  void (*PatchCellTypeBranch)(uint8_t* field, uint64_t d);
  // Frames and members (as gen_x64's).
  void (*ZeroFillFrame)(TYantCompiler* c, uint64_t* count);
  void (*ObjectMemberAddress)(TYantCompiler* c, uint64_t* count, int64_t offset);
  void (*ClearResultWord)(TYantCompiler* c, uint64_t* count);
  void (*ArenaMemberDeref)(TYantCompiler* c, uint64_t* n);
  // The arena pointer of a variable subscript's base (rdi) resolved in
  // place, the result register kept (refused with a report where the
  // target resolves none).
  void (*ArenaResolveSubscriptBase)(TYantCompiler* c, uint64_t* count);
  // The frames of a script function (as gen_x64's); a target without
  // frame records has FrameRecordStore, FrameRecordClear and
  // PatchFrameRecord null. PatchFrameRecord aims the store whose site
  // FrameRecordStore answered in *at at the record distance bytes from
  // that site; false where the record lies out of its reach.
  void (*OwnFrameEntry)(TYantCompiler* c, bool native, uint64_t size);
  void (*OwnFrameExit)(TYantCompiler* c, bool native, uint64_t size);
  uint64_t (*FrameRecordStore)(uint8_t* out, uint64_t* at);
  uint64_t (*FrameRecordClear)(uint8_t* out);
  bool (*PatchFrameRecord)(uint8_t* site, int64_t distance);
  // Where PatchFrameRecord refuses, the record is reached through an island
  // written at out, islandFromSite bytes after the store's site and
  // recordFromIsland bytes from the record (the store at site turned
  // toward it): the island's bytes, 0 where none reaches. Null where the
  // store reaches every record.
  uint64_t (*FrameRecordIsland)(uint8_t* site, uint8_t* out, int64_t islandFromSite, int64_t recordFromIsland);
  // A record that lists nothing left out (code holds size bytes): the
  // store whose site FrameRecordStore answered, and a clear FrameRecordClear
  // wrote at at, become no-operations of their length; false, with nothing
  // written, where the bytes there are not that store or clear. Null where
  // the target keeps them.
  bool (*FrameRecordStoreAsNop)(uint8_t* code, uint64_t size, uint64_t site);
  bool (*FrameRecordClearAsNop)(uint8_t* code, uint64_t size, uint64_t at);
  void (*ScriptReturn)(TYantCompiler* c);
  uint64_t (*CallLoadedEntry)(uint8_t* out);
  uint64_t (*StoreObjectTable)(uint8_t* out);
  // A method's adjusting entry, right before its code: the default form's
  // `this` (frame word 16 of the frame register at entry) less offset
  // (below 2^24); partEntryBytes bytes, falling into the method.
  uint64_t (*PartEntry)(uint8_t* out, uint64_t offset);
  uint64_t partEntryBytes;
  // The binary operators (as gen_x64's).
  uint64_t (*ConvertForStore)(uint8_t* out, StoreConversion form);
  uint64_t (*SelectUnsigned)(uint8_t* out, bool less);
  uint64_t (*LoadConst64)(uint8_t* out, bool rbxReg, uint64_t v);
  // The address of module data (as gen_x64's).
  uint64_t (*DataRef)(uint8_t* out, int64_t reg, uint64_t offset, bool tls, uint64_t* field);
  // The entry stub of object parameters received by value; the inline
  // conversions (as gen_x64's); x0 / rax = the word it addresses.
  uint64_t (*ByValStub)(uint8_t* out, const ByValOffsets& params, bool windows);
  uint64_t (*IntToDoubleInline)(uint8_t* out, int64_t source);
  uint64_t (*DoubleToIntInline)(uint8_t* out);
  uint64_t (*IntToVariantInline)(uint8_t* out, int64_t source, uint32_t variantType);
  uint64_t (*FloatToFloatInline)(uint8_t* out, int64_t sourceBytes, int64_t targetBytes);
  // A row into a frame slot: the source read at the result register's
  // address, the value stored at [frame + disp] (frame: r14), no argument
  // register written. 0 for a row it does not write (IntToVariant); null
  // where the target keeps its rows' registers.
  uint64_t (*InlineRowIntoFrame)(uint8_t* out, InlineRow row, int64_t source, int64_t target, int64_t disp);
  uint64_t (*LoadResultWord)(uint8_t* out);
  // The try statement (as gen_x64's); the frame (native: rbp / x29, else
  // r14 / x22) stored as the thread context's frame link.
  uint64_t (*TryArmTest)(uint8_t* out);
  uint64_t (*ContextSaveArgs)(uint8_t* out);
  uint64_t (*ContextSaveCall)(uint8_t* out);
  void (*StoreFrameLink)(Requests* q, bool native);
  // The first three argument registers spilled into the call area before a
  // run-time call (nothing on ARM64).
  uint64_t (*SpillThreeArgRegs)(uint8_t* out);
  // An object reference assigned into a plain object slot of the frame in
  // line, ahead of the assignment's call, which it jumps past when it
  // finished (the rel32 *pastAt bytes in; x86-64); 0, nothing written, on
  // ARM64, which calls.
  uint64_t (*ObjectIntoFrameSlot)(uint8_t* out, int32_t slot, uint64_t* pastAt);
  // Function addresses (calls_func_pointer.cpp, as gen_x64's).
  uint64_t (*FuncAddress)(uint8_t* out);
  uint64_t funcAddressAt;
  uint64_t (*PushResultAddress)(uint8_t* out);
  uint64_t (*StoreFuncAddressThroughPushed)(uint8_t* out, bool four);
  uint64_t (*AddCodeOffset)(TYantCompiler* c, uint64_t* n, int64_t known);
  // The compare of r11 (an offset from the code base) with a function's
  // code offset; answers the module position of the field a call record
  // patches (x86-64; none on ARM64, whose calls take no such test).
  uint64_t (*CompareCodeOffset)(TYantCompiler* c, uint64_t* n, int64_t known);
  void (*CurrentObjectMember)(TYantCompiler* c, uint64_t* count, int64_t offset, bool member);
  bool (*HiddenSlotField)(uint8_t* field, uint64_t slot);
  // The least form of the native call lowering: the argument area
  // reserved; whether it passes register arguments on this target.
  void (*ReserveArgArea)(uint8_t* buffer, uint64_t* pending, uint64_t size);
  bool registerArgLowering;
  uint64_t (*DataValueLoad)(uint8_t* out, uint64_t offset, uint64_t* field);
  // The call of a script function in the default form (argCount: the
  // arguments its block holds).
  uint64_t (*ScriptCall)(uint8_t* out, uint32_t argCount);
  // The payload step of a variant (as gen_x64's).
  int (*InlinePayloadTest)(uint8_t* out, uint64_t* count, uint64_t* jumps);
  void (*ValueWordZeroTest)(TYantCompiler* c, uint64_t* count);
  // The test that the variant in the result register holds an object (its
  // type word's low dword the type code, its high dword's type bits clear):
  // the position of the jump taken when it does, for its patch.
  uint64_t (*ObjectTypeTest)(TYantCompiler* c, uint64_t* count, uint32_t type);
  // The statement code: the line store (0: nothing to append); a service
  // entry into the result register through the service table; the arena
  // pointer resolution's call (0 where the target has none); the pointer
  // register = the current object's pointer + offset. The default form
  // gives back the counted results a statement leaves behind
  // (releasesHeldResults).
  uint64_t (*LineStore)(TYantCompiler* c, uint64_t line);
  void (*ServiceLoad)(Requests* q, int64_t serviceOffset);
  int64_t (*ArenaResolve)(uint8_t* buffer, uint64_t* count);
  void (*BaseOffsetAddress)(TYantCompiler* c, uint64_t* count, int64_t offset);
  bool releasesHeldResults;
  // The zero test of the result register, or of the word it addresses, of
  // a statement's jump on an operand (false after a refusal).
  bool (*OperandZeroTest)(TYantCompiler* c, uint64_t* n, bool viaAddress);
  // The foreach loop's head after the collection's load (n bytes at the
  // instruction buffer): the call of ForeachStep on the collection, the
  // position's address, the variant flag and the output's address, the
  // test of its answer and the je to be patched; the bytes of the whole
  // head (0: refused).
  uint64_t (*ForeachHead)(TYantCompiler* c, uint64_t n, const VarAddress& position, const VarAddress& output,
                          bool variantOutput);
  // [frame + offset] = the signed local of type code type widened.
  uint64_t (*LoadLocalSigned)(uint8_t* out, int64_t type, int64_t offset);

  // Calls, prologues and frames of the calls and functions rooms.
  // The native prologue after its first instruction (native_prologue.cpp).
  // Its fixed head at module offset at, the fields to patch recorded in
  // sites; the stack aligned to 16 bytes for a function that asks it (and
  // rsp, -16; nothing on ARM64, whose sp stays aligned).
  uint64_t (*NativePrologueHead)(uint8_t* out, uint64_t at, PrologueSites* sites);
  uint64_t (*AlignStack16)(uint8_t* out);
  // The native convention gives integer, floating and aggregate parameters
  // registers of their own kinds (AAPCS64: x0 to x7 and v0 to v7), not one
  // run of word slots (x86-64: rdi to r9, then the caller's block); the
  // registers of each kind.
  bool paramsByClass;
  uint64_t intParamRegs;
  uint64_t floatParamRegs;
  // A parameter's argument register r of its FloatClass (None, Double or
  // Single; x86-64: the word slots, whatever the class) stored into the
  // frame slot d; a parameter's word of the caller's argument block copied
  // into the frame slot d, the block offset a placeholder stackParamFieldAt
  // bytes in (patched with the frame size).
  uint64_t (*BindParamReg)(uint8_t* out, uint64_t r, int64_t floatClass, uint64_t d);
  uint64_t (*BindStackParam)(uint8_t* out, uint64_t d);
  uint64_t stackParamFieldAt;
  // A floating-point aggregate received in v registers (null where the
  // convention has none): member register r stored into its copy area,
  // whose place is a placeholder at the first byte; then the copy area's
  // address (the same placeholder) stored into the frame slot d.
  uint64_t (*BindHfaMember)(uint8_t* out, uint64_t r, bool single);
  uint64_t (*BindHfaArea)(uint8_t* out, uint64_t d);
  // A method's object pointer stored into frame slot 16 (x86-64: from the
  // caller's block, its field recorded in sites; ARM64: from x0), and the
  // object made the current object (x86-64 through frame slot 16);
  // objectCurrentFirst: the object is made current before a constructor
  // stores its method table (StoreObjectTable), not after.
  uint64_t (*MethodObjectToFrame)(uint8_t* out, uint64_t at, PrologueSites* sites);
  uint64_t (*MakeMethodObjectCurrent)(uint8_t* out);
  bool objectCurrentFirst;
  // The prologue's end at module offset at: the hidden result address kept
  // (hidden; its field recorded in sites) and the locals' words cleared
  // from frame offset start, one store each or in a loop, in this target's
  // order.
  uint64_t (*NativeFrameTail)(uint8_t* out, uint64_t at, PrologueSites* sites, bool hidden, uint64_t start,
                              uint64_t words, bool loop);
  // The trace record of a traced function (traceRecords; null elsewhere):
  // its number into the trace ring, with the time stamp when stamps is set.
  uint64_t (*TraceRecord)(uint8_t* out, uint32_t number, bool stamps);
  // The bytes of the trace record that stands at code[0..available) before
  // a traced function's first instruction (0 for none; null where
  // TraceRecord is).
  uint64_t (*TraceRecordLength)(const uint8_t* code, uint64_t available);
  // The arguments of a native call (calls_native_args.cpp), in 8-byte
  // slots at the stack pointer. A struct whose address frame slot temp
  // holds copied (size bytes, a multiple of 8) into the frame area copy,
  // whose address then replaces it in temp; a struct of two integer
  // registers (structRegPairs) copied from that address into its slots at
  // offset (null elsewhere); the address of the frame area temp, a struct
  // result's, into slot 0 (null where the hidden address has a register of
  // its own, indirectResultReg).
  uint64_t (*StructCopyToFrame)(uint8_t* out, uint64_t temp, uint64_t copy, uint64_t size);
  uint64_t (*CopyStructIntoSlots)(uint8_t* out, uint64_t temp, uint64_t offset, uint64_t size);
  uint64_t (*StoreResultAreaArg)(uint8_t* out, uint64_t temp);
  // The slot at offset d from the stack pointer cleared (zero) or given the
  // result register.
  uint64_t (*StoreArgSlot)(uint8_t* out, uint64_t d, bool zero);
  // The result register = a 64-bit value (x86-64 mov rax, imm64; ARM64 the
  // fewest movz and movk), or its 64 bits with every part written (a
  // double's bits); = the frame word at offset.
  uint64_t (*LoadResultImm64)(uint8_t* out, uint64_t value);
  uint64_t (*LoadResultBits64)(uint8_t* out, uint64_t bits);
  uint64_t (*LoadFrameWord)(uint8_t* out, int32_t offset);
  // The result register = a function's address, PC-relative, its field
  // resultFuncAddressAt bytes in; funcAddressByCallFixup: the field is aimed
  // by the call fixups when the callee is placed (ARM64's adrp and add),
  // not by a function-address reference.
  uint64_t (*FuncAddressIntoResult)(uint8_t* out);
  uint64_t resultFuncAddressAt;
  bool funcAddressByCallFixup;
  // The C float in the result register's low half widened to a double's
  // bits, and a double's bits narrowed to a C float (null where floating
  // arguments travel in the integer slots).
  uint64_t (*WidenFloatResult)(uint8_t* out);
  uint64_t (*NarrowDoubleResult)(uint8_t* out);
  // The argument register i (below intParamRegs) = its slot, where the
  // lowering loads the registers itself (registerArgLowering; null where the
  // call compiler loads them at the branch); the address of slot 0 of a
  // variadic call kept in the thread-context word at offset.
  uint64_t (*LoadArgReg)(uint8_t* out, uint64_t i);
  uint64_t (*KeepVarArgsArea)(uint8_t* out, int32_t offset);
  // The argument area of a call given back, size bytes.
  uint64_t (*ReleaseArgs)(uint8_t* out, uint32_t size);
  // The run-time lookup of a call (calls_lookup.cpp): each push keeps 16
  // bytes (ARM64), so the object waits on the stack while the argument
  // registers are set and the pushed words are copied into one block of
  // 8-byte words before the check (lookupBlockCopied); the copy of words
  // words, pushed frame bytes above the block (null where no copy is made).
  bool lookupBlockCopied;
  uint64_t (*LookupBlockCopy)(uint8_t* out, int64_t words, int64_t frame);
  // The call of a DLL_LoadFunctions function (calls_dll.cpp). Written whole
  // from the pushed arguments where the C convention keeps the engine's
  // registers and the stack's alignment (AAPCS64, as gen_arm64::DllCall);
  // null where the call is built from requests with the floating argument
  // f loaded from the pushed word at the stack pointer and the floating
  // result stored into the result slot (x86-64: movsd).
  uint64_t (*DllCall)(uint8_t* out, uint64_t slot, uint64_t index, const bool* floats, uint64_t count,
                      bool floatResult);
  uint64_t (*LoadFloatArgFromStack)(uint8_t* out, uint64_t f);
  uint64_t (*StoreFloatResult)(uint8_t* out);
  // The target of a call. branchWithTarget: the branch is written with the
  // target's load (ARM64: the argument registers loaded from their slots,
  // then blr or bl), not left to one call through the result register
  // (x86-64). The method at slotOffset of the native method table of the
  // object kept for the call (x86-64 into rax, at [rsp - 16]; ARM64 into
  // x16, from x0); the argument registers of a native call loaded by the
  // callee's declared parameters (as EmitArmLoadCallArgs; null where the
  // lowering loads them itself); the branch through the loaded target; a
  // branch d bytes on from its first byte (0: aimed later by a call fixup
  // or the call's patch). The last three are null where a call goes
  // through the result register.
  bool branchWithTarget;
  uint64_t (*LoadVirtualTarget)(uint8_t* out, uint32_t slotOffset);
  uint64_t (*LoadCallArgs)(uint8_t* out, uint64_t argCount, int64_t objectPointer, const FuncRecord* callee);
  uint64_t (*CallThroughTarget)(uint8_t* out);
  uint64_t (*CallBranch)(uint8_t* out, int64_t d);
  // The code base in the result register moved to a callee by a 4-byte
  // immediate addResultImmAt bytes in (add rax, imm32; null where a direct
  // call is a branch, branchWithTarget).
  uint64_t (*AddResultImm32)(uint8_t* out, uint32_t imm);
  uint64_t addResultImmAt;
  // The engine's calls (calls_engine.cpp). shortCallSetUp: the default
  // form's call gives its frame register, its module word and a method's
  // target their values where they are read, so the loads before them are
  // left out, and its bytes are rewritten in their short forms (x86-64,
  // the Shorten routines below).
  bool shortCallSetUp;
  // inlineSmallBodies: a call of a plain function of this module whose
  // body is one operation of two int operands takes that operation in its
  // place (calls_inline_body.cpp); x86-64 only, ARM64 keeps its calls.
  bool inlineSmallBodies;
  // inlineVirtualBodies: a virtual call through a local object whose
  // slot this module's methods fill with one-operation int bodies tests
  // the object's table entry against each of them and takes the body of
  // the one it finds, the call itself only for any other entry
  // (calls_inline_body.cpp); x86-64 only, ARM64 keeps its calls.
  bool inlineVirtualBodies;
  // A native call through a variable: the code address from the frame slot
  // at offset, or from the module data word whose address routineReg holds,
  // into the register the call goes through (x86-64 rax, ARM64 x16).
  uint64_t (*LoadFrameCallTarget)(uint8_t* out, int64_t offset);
  uint64_t (*LoadDataCallTarget)(uint8_t* out);
  // An atomic built-in in line (op and width as ClassifyAtomicBuiltin
  // answers them, base the home area's bytes), null where none is inlined.
  uint64_t (*InlineAtomic)(uint8_t* out, int64_t op, int64_t width, int64_t base);
  // A struct result that came back in a pair of integer registers stored at
  // the frame offset; one of floating members only (hfaReturns; null
  // elsewhere) stored from its floating registers.
  uint64_t (*StoreRegPairResult)(uint8_t* out, uint64_t offset, uint64_t size);
  uint64_t (*StoreHfaResult)(uint8_t* out, uint64_t offset, const ClassRecord* cls);
  // The guarded frame pair's common case in line (as gen_x64's; null where
  // the target has none).
  uint64_t (*FrameTakeInline)(uint8_t* out, bool noteIndex);
  void (*LandFrameTakeInline)(uint8_t* end, uint64_t callBytes);
  uint64_t (*FrameGiveBackInline)(uint8_t* out);
  void (*LandFrameGiveBackInline)(uint8_t* end, uint64_t callBytes);
  // The in-line take made for the block size a call's completion writes
  // (code just past the size's immediate, length bytes of module code
  // from there); false where the bytes there are not such a take.
  bool (*FixFrameTakeSize)(uint8_t* code, uint64_t length, uint64_t size);
  // That take's clearing without the argument words the call stores
  // before its callee can read them, and the frame's link without the
  // moves no one reads (code as there, once the argument offset is
  // folded; as gen_x64's TrimDirectCallEntry; null where the call
  // keeps the take and the link as made).
  bool (*TrimDirectCallEntry)(uint8_t* code, uint64_t length, uint64_t size);
  // The call's frame pair for a callee whose frame may live on the machine
  // stack (FuncWord::LeafFrame): with leaf, the in-line take and give-back
  // (code as for FixFrameTakeSize, the give-back giveBackAt bytes on) become
  // a frame of size bytes below the stack pointer, cleared, and its
  // release; without, a pair made so before is made the stack block's
  // again. False where the bytes are not such a pair or leaf is false
  // (FixFrameTakeSize then writes the size); null where the target keeps
  // every frame in the stack block.
  bool (*MachineStackFrame)(uint8_t* code, uint64_t length, uint64_t giveBackAt, uint64_t size, bool leaf);
  // A completed direct call (the callee's offset written at site, code
  // the module's code of length bytes) made to reach its callee without
  // the code base (as gen_x64's CallCalleeDirectly; null where the call
  // keeps its form, as on targets whose call already is relative).
  bool (*CallCalleeDirectly)(uint8_t* code, uint64_t length, uint64_t site, uint64_t callee);
  // The in-line take of a call that reads its block size at run time,
  // made for the largest size a method its table entry may name has, the
  // read size checked against it (as gen_x64's GuardedFrameTake; null
  // where the target keeps the take as written).
  bool (*GuardedFrameTake)(uint8_t* take, uint64_t length, uint64_t size);
  // The in-line give-back (give at its first byte, length bytes of module
  // code from there) of a call whose take FixFrameTakeSize made for size:
  // made for that size (5 to 252), or, for any other size, as
  // FrameGiveBackInline wrote it again (null where the target keeps it).
  bool (*FixFrameGiveBackSize)(uint8_t* give, uint64_t length, uint64_t size);
  // The object of a native method call: rax = the member at offset of the
  // current object, its address when held inline (null where requests load
  // it); the object kept below the stack pointer for the method's load
  // (null where it stays in the first argument register).
  uint64_t (*LoadMemberObject)(uint8_t* out, uint32_t offset, bool inlineObject);
  uint64_t (*KeepMethodObject)(uint8_t* out);
  // The script function's argument block (calls_arg_block.cpp). The
  // placeholders a call's completion rewrites, the value lying
  // sizePlaceholderAt and frameOffsetPlaceholderAt bytes in: the block's
  // size into the result register, or straight into the allocation's size
  // argument (null where the target has no such form); the frame register
  // moved by a 4-byte offset.
  uint64_t (*SizePlaceholder)(uint8_t* out);
  uint64_t (*SizePlaceholderRsi)(uint8_t* out);
  uint64_t sizePlaceholderAt;
  uint64_t (*FrameOffsetPlaceholder)(uint8_t* out);
  uint64_t frameOffsetPlaceholderAt;
  // A method's index in the result register made 1-based, and back
  // (x86-64 on its low 32 bits).
  uint64_t (*ResultPlusOne)(uint8_t* out);
  uint64_t (*ResultMinusOne)(uint8_t* out);
  // The default form's call bytes rewritten in their short forms before
  // they reach the module (as gen_x64's; all null where the target keeps
  // its sequences): a late method's object, an object read through the
  // new frame's link, an argument copied from the caller's frame, two such
  // arguments that follow each other joined under one step of the argument
  // pointer, and the tests of where the caller's frame lies after the
  // set-up.
  uint64_t (*ShortenLateObjectLoad)(uint8_t* code, uint64_t n);
  uint64_t (*ShortenLinkedObjectLoad)(uint8_t* code, uint64_t n, bool frameInRax, bool rcxWrittenNext);
  uint64_t (*ShortenFrameArgument)(uint8_t* code, uint64_t n, bool frameInRcx, bool frameInRax,
                                   bool frameInNewFrame, bool* frameLeft);
  // The argument that ShortenFrameArgument takes, written at out for the
  // slot at disp (1 to 2^31 - 1) of the caller's frame, as the operand
  // loader and the word copy write it: the bytes (0: disp out of that
  // range).
  uint64_t (*FrameSlotArgument)(uint8_t* out, int64_t disp);
  uint64_t (*JoinFrameArgumentSteps)(uint8_t* code, uint64_t split, uint64_t n);
  // Such a run of arguments without its step of the argument pointer, where
  // nothing reads the pointer after them: the new length (n for any other
  // bytes).
  uint64_t (*DropArgumentStep)(uint8_t* code, uint64_t n);
  // At a call's completion, the argument pointer's move past the callee's
  // locals (offset, the placeholder at add) folded into the stores of such
  // a run that holds every argument, in the same bytes; false where it is
  // not made (the caller then completes the placeholder).
  bool (*FoldArgumentOffset)(uint8_t* add, uint64_t length, uint64_t offset);
  bool (*CallerFrameInRax)(const uint8_t* code, uint64_t at);
  bool (*CallerFrameInNewFrame)(const uint8_t* code, uint64_t at);
  // A temporary's int operation of a slot and a constant in the bytes of
  // the default form's two units that made it (the copy, copyBytes long,
  // then the operation, operationBytes long): true and *op filled, false
  // for any other bytes. An argument in ShortenFrameArgument's short form
  // that copies that temporary from the caller's frame, computing the
  // operation from the slot itself in the register it copies through
  // instead: the new length, at most kTempOperationGrowth bytes more (n
  // for any other bytes). length bytes made instructions that do nothing.
  bool (*FindTempSlotOperation)(const uint8_t* copy, uint64_t copyBytes, const uint8_t* operation,
                                uint64_t operationBytes, TempSlotOperation* op);
  // The n bytes are a unit of the default form that copies a frame or
  // context slot into a frame slot and does nothing else, and it neither
  // writes op's slot or temporary nor reads its temporary.
  bool (*CopyBesideTempOperation)(const uint8_t* code, uint64_t n, const TempSlotOperation& op);
  uint64_t (*ArgumentFromSlotOperation)(uint8_t* code, uint64_t n, const TempSlotOperation& op);
  // length bytes of code that do nothing, as gen_x64's BlankCode.
  void (*BlankCode)(uint8_t* code, uint64_t length);
  // The high-level argument stores (calls_high_stores.cpp): the 4 bytes the
  // result register addresses, zero-extended, into the register of the
  // stored argument word (request Rsi: x86-64 rsi, ARM64 x3); size bytes
  // from the result register's address to the frame register's, which ends
  // past them, in one loop (null where requests set up the string move of
  // CopyBytesForward, x86-64's rep movsb of rcx bytes from rsi to rdi).
  uint64_t (*LoadArgDword)(uint8_t* out);
  uint64_t (*CopyArgBytes)(uint8_t* out, uint64_t size);
  uint64_t (*CopyBytesForward)(uint8_t* out);
  // The call sequences of built-ins and library bindings
  // (calls_sequences.cpp): a call with the stack aligned to 16 bytes, the
  // stack pointer before the alignment kept in the frame register, and the
  // way back (x86-64: r14 saved and holding it; null where the stack stays
  // aligned); the address of the word
  // at the stack pointer into the fourth argument register (AAPCS64's x3;
  // null where the convention passes no such address).
  uint64_t (*AlignedCallEnter)(uint8_t* out);
  uint64_t (*AlignedCallLeave)(uint8_t* out);
  uint64_t (*StackTopIntoArg4)(uint8_t* out);
  // The square root of a built-in's first argument in line, in place of
  // the routine's call: the double the first word of the argument area
  // points to (x86-64: r15 holds the area), its root into the value word
  // of the result record at the thread context's resultOffset and into
  // the result register, as the routine leaves them. Null where the
  // target calls the routine.
  uint64_t (*SqrtFromArgArea)(uint8_t* out, int32_t resultOffset);
  // The same root where the call's bytes so far, the n at buf, end with the
  // in-line root's set-up and the address of a slot of the frame as its one
  // argument: those bytes become the root read from the slot itself, and
  // the new count is answered (no argument area, nothing pushed, so no pops
  // follow); 0 where they end otherwise. Null where the target has no such
  // form.
  uint64_t (*SqrtFromFrameSlot)(uint8_t* buf, uint64_t n, int32_t resultOffset);
  // The late-bound member access (calls_members_late.cpp): the argument
  // registers loaded so far (the first, third and fourth) kept on the stack
  // around the evaluation of the member's name, and taken back (null where
  // requests push and pop them one by one).
  uint64_t (*KeepLookupArgs)(uint8_t* out);
  uint64_t (*TakeLookupArgs)(uint8_t* out);
  // The width word of a call record whose site is a function's code offset
  // (func pointers): 0 for the add's 4-byte immediate (x86-64), else the
  // record's mark of the target's form (ARM64's movz and movk pair).
  int32_t codeOffsetSiteWidth;

  // Operators, operands, expressions and statements.
  // A thread-context word cleared (mov qword [r13 + offset], 0 / str xzr,
  // [x21, #offset]); the release of the counted value held at base + disp
  // (FreeObjectLocals or FreeVariants, noted as the routine it calls), false
  // where the requests refused it.
  uint64_t (*ClearContextWord)(uint8_t* out, int64_t offset);
  bool (*ReleaseHeldValue)(TYantCompiler* c, Requests* q, bool object, HeldBase base, int64_t disp);
  // The n bytes of code call nothing (no call's opcode among them), so no
  // callee stored a line of its own; a target that cannot tell answers false.
  bool (*CallsNothingIn)(const uint8_t* code, uint64_t n);
  // The breakpoint (int3 / brk #0). An asm block's call, or its pop of the
  // thread context's register, in native code is followed by the frame link
  // stored again (StoreFrameLink; asmCallsRelinkFrame, x86-64).
  uint64_t (*Breakpoint)(uint8_t* out);
  bool asmCallsRelinkFrame;
  // The goto of a form (GotoForm) at a site: the bytes its patch rewrites;
  // its displacement set to d bytes from the site; the offset of a native
  // call's displacement field where the jump site is a call of a function
  // named like the label (-1: no call); the first of a chain of disarm calls
  // rewritten as a jump over skip bytes of them.
  uint64_t (*GotoPatchBytes)(int64_t form);
  JumpPatch (*PatchGoto)(uint8_t* at, int64_t form, int64_t d);
  int64_t (*GotoCallField)(const uint8_t* at, int64_t form);
  void (*SkipDisarmCalls)(uint8_t* at, uint64_t skip);
  // DLL_LoadFunctions: the call of the executive's library loader on the
  // value's address that the n bytes at the instruction buffer load (count
  // functions, their names at the constant offset names, the table slot
  // and the handle record in the module's data); n becomes the bytes of
  // the whole; false after a report.
  bool (*LibraryLoaderCall)(TYantCompiler* c, uint64_t* n, uint64_t count, uint64_t names, uint64_t slot,
                            uint64_t record);
  // Native code may load a library and call its functions: the target's
  // executable writer puts a library loader in the image, in the place the
  // executive's loader has in its service table (the x86-64 ELF).
  bool nativeLibraryLoader;
  // new: the frame register saved on the stack around the allocator's
  // call and restored; its arguments, a struct's (the temporary's address
  // in the pointer register and the size) or the page count of an object
  // (the count already in allocPagesReg, the first argument register of
  // the allocator: rdi / x0); the call, by the allocator's symbol (its call
  // fixup, r->Site -1) or aimed at r->Site, flushing the n bytes where it
  // writes the module itself.
  uint64_t (*SaveFrameReg)(uint8_t* out);
  uint64_t (*RestoreFrameReg)(uint8_t* out);
  uint64_t (*StructAllocArgs)(uint8_t* out, uint32_t size);
  uint64_t (*PagesArg)(uint8_t* out, uint32_t pages);
  int64_t allocPagesReg;
  void (*AllocatorCall)(TYantCompiler* c, uint64_t* n, CallRecord* r, FuncRecord* callee, bool bySymbol);
  // The executive's creation routine of new and CreateObject: loaded by
  // its symbol (r, its site noted in r->Site where the load holds it) or
  // as the service at its offset in the service table (rbx / x19 holds the
  // table); then the four argument registers spilled into the call area
  // (spill) and its call (not spill).
  void (*CreationRoutineLoad)(TYantCompiler* c, uint64_t* n, CallRecord* r, int64_t service);
  void (*CreationRoutineCall)(TYantCompiler* c, uint64_t* n, CallRecord* r, bool spill);
  // A 32-bit float widened to a double, or a double narrowed to a float,
  // for a store: the value of the result register (inRegister, its bits)
  // or the float it addresses (4 bytes fromSingle, else 8) held in the
  // float register converted (the x87 stack / d0 or s0); the held value
  // stored at the address in the result register as a float (single) or a
  // double.
  uint64_t (*HoldFloatConverted)(uint8_t* out, bool fromSingle, bool inRegister);
  uint64_t (*StoreHeldFloat)(uint8_t* out, bool single);
  // The branch taken on a relation of the last compare (unsign: of
  // unsigned operands), its displacement 0: far, a jump that reaches any
  // place in the module (x86-64 0F 8x rel32), else the short form the
  // value form of a comparison jumps over a store with (7x rel8); ARM64 has
  // one b.cond for both. The short branch at at re-aimed d bytes away (the
  // rel8 / the b.cond's imm19).
  uint64_t (*RelationBranch)(uint8_t* out, Relation r, bool unsign, bool far);
  void (*AimShortBranch)(uint8_t* at, int64_t d);
  // The compare of a narrow integer at the result register's address with
  // a register or an immediate (as gen_x64's NarrowMemCompare; 0 where the
  // target has no such form for the types).
  uint64_t (*NarrowMemCompare)(uint8_t* out, int64_t leftType, int64_t rightType, int64_t operand,
                               int64_t immediate);
  // The in-line bound check of a subscript in the result register (where
  // inlineBoundCheck holds; null elsewhere): the compare with a bound of 32
  // bits or with the scratch register holding it, the jump to the refusal
  // (its 32-bit field boundJumpAt bytes in); the refusal's caller-saved
  // registers kept and given back around the report, and the index as the
  // report's first argument.
  uint64_t (*BoundCompare)(uint8_t* out, uint32_t bound);
  uint64_t (*BoundCompareScratch)(uint8_t* out);
  uint64_t (*BoundJump)(uint8_t* out);
  uint64_t boundJumpAt;
  uint64_t (*SaveRefusalRegs)(uint8_t* out);
  uint64_t (*RestoreRefusalRegs)(uint8_t* out);
  uint64_t (*RefusalIndexArg)(uint8_t* out);
  // A computed subscript's step added to the element address: the address
  // register plus the index in the result register times stride, in the
  // target's short form for that stride (x86-64: lea rdi, [rdi + rax * s]
  // for a stride of 1, 2, 4 or 8, imul rax, rax, imm and add rdi, rax up to
  // a 32-bit stride); 0 where it has none (ARM64, or a wider stride), and
  // the caller multiplies through the stride register then.
  uint64_t (*ScaledIndexAdd)(uint8_t* out, int64_t stride);
  // The same step with the sum into the result register instead of the
  // pointer register (x86-64: lea rax, [rdi + rax * s], or imul and add
  // rax, rdi), for an access's last subscript where nothing reads the
  // pointer register after it; 0 where the target has none.
  uint64_t (*ScaledIndexIntoResult)(uint8_t* out, int64_t stride);
  // The generic binary path: the narrow element at the pointer register's
  // address into it widened (as gen_x64's NarrowElementLoad); the right
  // operand reloaded through it (as gen_x64's ReloadThroughPtrReg); the n
  // bytes of a 64-bit load through it rewritten as a sign-extending 32-bit
  // load where they are one.
  uint64_t (*NarrowElementLoad)(uint8_t* out, int64_t type);
  uint64_t (*ReloadThroughPtrReg)(uint8_t* out, RightReload form);
  // The double (single: the 32-bit float) at the pointer register's
  // address converted toward zero into rbx (rbxReg) or r15, to an
  // unsigned 64-bit integer when toUnsigned, the pointer register kept (as
  // gen_x64's DoubleToIntThroughPtrReg).
  uint64_t (*DoubleToIntThroughPtrReg)(uint8_t* out, bool rbxReg, bool single, bool toUnsigned);
  void (*SignExtendDwordLoad)(uint8_t* code, uint64_t n);
  // The short forms of a default-form operation just written (as
  // gen_x64's ShortenSlotCopy, ShortenImmediateOperation: the new length,
  // n where there is none), and the spill of the right address into the
  // context's scratch word kept in the pointer register instead (the bytes
  // the rewrite saved, 0 where it does not apply).
  uint64_t (*ShortenSlotCopy)(uint8_t* code, uint64_t n);
  uint64_t (*ShortenImmediateOperation)(uint8_t* code, uint64_t n);
  // The n bytes of such a comparison, the slot's address taken into the
  // result register first, rewritten as the comparison of the slot (as
  // gen_x64's FoldSlotCompare: the new length, n where it does not apply).
  uint64_t (*FoldSlotCompare)(uint8_t* code, uint64_t n);
  // The n bytes of an operation on a slot through the result register
  // (as gen_x64's FoldSlotOperation: the new length, n where it does not
  // apply).
  uint64_t (*FoldSlotOperation)(uint8_t* code, uint64_t n);
  uint64_t (*KeepSpilledAddress)(uint8_t* code, uint64_t n);
  // The default form's operation on an int frame slot, from an immediate
  // or from a slot of the frame or of the thread context (source, one of
  // SlotSource), written at once in its short form (as gen_x64's
  // WriteSlotOperation); null where the target has no such form and the
  // operation takes the general sequence. The same on an int slot of the
  // thread context (WriteContextSlotOperation), null with it.
  uint64_t (*WriteSlotOperation)(uint8_t* out, uint8_t opcode, int32_t left, uint8_t source, int32_t right,
                                 bool onSlot, uint64_t* lastAt);
  uint64_t (*WriteContextSlotOperation)(uint8_t* out, uint8_t opcode, int32_t left, uint8_t source, int32_t right,
                                        bool onSlot, uint64_t* lastAt);
  // The same on an int variable whose word in module data holds its
  // address (a parameter slot an argument is stored into), through that
  // word (as gen_x64's WriteDataSlotOperation); null with
  // WriteSlotOperation.
  uint64_t (*WriteDataSlotOperation)(uint8_t* out, uint8_t opcode, int32_t left, uint8_t source, int32_t right,
                                     uint64_t* lastAt);
  // Its shift of such a slot by a constant count (as gen_x64's
  // WriteSlotShift); null with WriteSlotOperation.
  uint64_t (*WriteSlotShift)(uint8_t* out, bool rightward, int32_t left, uint8_t count, uint64_t* lastAt);
  // Its multiplication, division or remainder (form, one of SlotMulDiv) of
  // such a slot by a constant, as the general sequence of GenMulDivMod
  // writes it, a division's report of a negative operand included where
  // reportLine is not -1 (as gen_x64's WriteSlotMulDiv); null with
  // WriteSlotOperation.
  uint64_t (*WriteSlotMulDiv)(uint8_t* out, uint8_t form, int32_t left, int64_t value, int64_t reportLine,
                              uint64_t* lastAt);
  // The source register of a narrow store or of a shift count where the
  // instruction cannot take it: a store of 1 to 4 bytes only from the
  // registers below r8 (narrowStoreLowRegs), a shift counting in CL
  // (shiftCountInCl, both x86-64); mov dst, src of request registers, for
  // the move into such a register (null where neither holds).
  bool narrowStoreLowRegs;
  bool shiftCountInCl;
  uint64_t (*MovRequestReg)(uint8_t* out, int64_t dst, int64_t src);
  // A native struct assignment: the copy of size bytes from the address in
  // the result register to the address pushed before it (PushResult),
  // appended at n; the size from which the target refuses the copy.
  void (*CopyStructToPushed)(uint8_t* buf, uint64_t* n, uint64_t size);
  uint64_t structCopyLimit;
  // The floating-point assignment: the value of the result register (an
  // integer, or a float's bits of its own width: sourceDouble) converted
  // for a store into a float (single) or a double, the way it was held
  // (*viaSse: x86-64 xmm0, else the x87 stack / s0 or d0) and its store at
  // the result register's address; a 4-byte float held from the result
  // register (inRegister) or from its address, and stored at the address.
  uint64_t (*IntToFloatHeld)(uint8_t* out, bool integer, bool sourceDouble, bool single, bool* viaSse);
  uint64_t (*StoreFloatHeld)(uint8_t* out, bool single, bool viaSse);
  uint64_t (*HoldSingle)(uint8_t* out, bool inRegister);
  uint64_t (*StoreHeldSingle)(uint8_t* out);
  // The arithmetic assignments of doubles (+= -= *= /=). Where the target
  // has a fast path for two plain operands (null elsewhere): the right
  // value, or the double at its address, into the second float register,
  // then the operation on the double at the left address, stored back. The
  // general path appends to the sequence: the right value (or the double
  // at its address) held, then at the left address the add stored there;
  // for the other operations the left double taken and the right one (its
  // value or address kept in r15 / x23) applied; native: native code.
  uint64_t (*FloatRightIntoSecond)(uint8_t* out, bool value);
  uint64_t (*FloatOperateAtResult)(uint8_t* out, FloatArith op);
  void (*FloatAddRight)(float_ops::Seq& s, bool value, bool native);
  void (*FloatAddLeft)(float_ops::Seq& s, bool native);
  void (*FloatOperateLeft)(float_ops::Seq& s, FloatArith op, bool value, bool native);
  // The default form's general path where one operand's value is already
  // in the float result register (the last operation left it there) and
  // the left address is in the result register: rightHeld, the right
  // value is held (the left double read and the operation applied in the
  // general path's operand order); else the left value is held and the
  // right double's address is in r15. The result stored at the left
  // address and left in the register. Null where the target has none.
  void (*FloatOperateHeld)(float_ops::Seq& s, FloatArith op, bool rightHeld);
  // The same with the left value held and the left operand a temporary:
  // the operation applied with the right double at the result register's
  // address, before the temporary's address is taken (its store follows
  // through StoreDoubleHeld). Null where the target has none.
  void (*FloatOperateHeldAtRight)(float_ops::Seq& s, FloatArith op);
  // The default form's copy of a double whose value the last operation
  // left in the float result register: that value into the copy register
  // (rbx), as the copy's load would leave it. Null where the target has
  // none.
  uint64_t (*HeldFloatIntoCopyReg)(uint8_t* out);
  // The default form's copy of a double into a double temporary, through
  // the float result register so that the operation after it finds the
  // value held there: the double at the result register's address into
  // the float register (LoadDoubleHeld), then the register stored at the
  // address (StoreDoubleHeld). Null where the target has none.
  uint64_t (*LoadDoubleHeld)(uint8_t* out);
  // The default form's float operation whose operands are both reached by
  // loads alone, its bytes from the sequence's start: the right slot's
  // address (or its value, for the add) taken into r15 at once instead of
  // through the result register (x86-64, as gen_x64's ShortenFloatRight:
  // the new length, n where it does not apply). Null where the target has
  // none.
  uint64_t (*ShortenFloatRight)(uint8_t* code, uint64_t n);
  // The same for the copy of a double from a slot into a temporary (its
  // load through LoadDoubleHeld): the double read from the slot at once
  // (gen_x64's ShortenFloatCopy). Null where the target has none.
  uint64_t (*ShortenFloatCopy)(uint8_t* code, uint64_t n);
  // The default form's multiplication, division or subtraction whose right
  // operand's address the result register holds and whose left one is a
  // double temporary of the frame, its bytes from the move of the right
  // address into r15 on: the left double read from its slot at once and
  // the operation applied through the result register, then the slot's
  // address and the store (gen_x64's LeftSlotFirst: the new length, one
  // byte more than n at most; n where the bytes are others). Null where
  // the target has none.
  uint64_t (*LeftSlotFirst)(uint8_t* code, uint64_t n);
  uint64_t (*StoreDoubleHeld)(uint8_t* out);
  // The length of the default form's store of the double held in the
  // float result register into the frame temporary at frameOffset, where
  // the size bytes of code end with it: the store through the result
  // register, with the temporary's lea into that register right before it
  // where it is there (x86-64: movsd qword [rax], xmm0 after lea rax,
  // [r14 + frameOffset]); 0 for any other end. Null where the target has
  // none.
  uint64_t (*HeldStoreTail)(const uint8_t* code, uint64_t size, int64_t frameOffset);
  // The default form's add whose left operand is the value held in the
  // float result register, where the n bytes of code are the right
  // operand's preparation (its address in the result register): the right
  // double added with itself the first operand, as the general path adds,
  // the sum in the float result register (x86-64: into xmm1, addsd xmm1,
  // xmm0, movapd xmm0, xmm1; a lone slot lea read from the slot at once).
  // The new length. Null where the target has none.
  uint64_t (*FloatAddHeldLeft)(uint8_t* code, uint64_t n);
  // The value held in the float result register copied into the second
  // float register, where a copy into another held temporary is about to
  // take the result register (x86-64: movapd xmm1, xmm0). Null where the
  // target has none.
  uint64_t (*HeldIntoSecond)(uint8_t* out);
  // The default form's operation of the value held in the float result
  // register with the one HeldIntoSecond moved into the second register
  // (leftInSecond: that one is the left operand, else the right one): the
  // result in the float result register, the operands in the general
  // path's order (x86-64, the left one held: op xmm0, xmm1, the add as
  // addsd xmm1, xmm0 and movapd xmm0, xmm1, the right value first; the
  // right one held: addsd xmm0, xmm1, or op xmm1, xmm0 and movapd xmm0,
  // xmm1). Null where the target has none.
  void (*FloatOperateSecond)(float_ops::Seq& s, FloatArith op, bool leftInSecond);
  // A double frame local that a counted loop's one statement sums into
  // (s = s + term, the term read by loads alone) kept in a float register
  // of its own across the loop's rounds as well as in its slot: its load
  // from the slot at disp (before the loop, and after each refusal of a
  // subscript inside it, whose call does not keep the float registers),
  // and the add of the term held in the float result register to it (the
  // term first, as the general path adds), the sum left in both registers
  // for the store into the slot (x86-64: movsd xmm2, [r14 + disp]; addsd
  // xmm0, xmm2 and movapd xmm2, xmm0). Null where the target has none.
  uint64_t (*LoadRunningSum)(uint8_t* out, int32_t disp);
  uint64_t (*AddToRunningSum)(uint8_t* out);
  // The default form's store of the value held in the float result
  // register at the address the n bytes of code (a destination's
  // resolution) leave in the result register, where nothing reads the
  // copy register after it (x86-64: movsd qword [rax], xmm0; a lone slot
  // lea becomes the store into the slot). The new length. Null where the
  // target has none.
  uint64_t (*StoreHeldAtAddress)(uint8_t* code, uint64_t n);
  // The default form's float sequence of n bytes in which a member's
  // resolution ends at at and the next instruction alone uses the address
  // (after it the result register is written anew, or, where endFree,
  // code ends and nothing reads it): the member's offset folded into that
  // instruction, the result register left with the object's address
  // (x86-64: the add rax, imm32 left out). The new length, the offset in
  // *disp (0: nothing changed). Null where the target has none.
  uint64_t (*FoldMemberOffset)(uint8_t* code, uint64_t n, uint64_t at, bool endFree, int64_t* disp);
  // The store of the value held in the float result register at the
  // result register's address plus disp. Null where the target has none.
  uint64_t (*StoreHeldAtDisp)(uint8_t* out, int64_t disp);
  // Whether the n bytes of the default form's float code are only
  // instructions that leave the result register as it is and write no
  // memory, so that an address it held before them is held after them.
  // Null where the target has none.
  bool (*KeepsResultAddress)(const uint8_t* code, uint64_t n);
  // The comparisons of doubles and floats, appended to the sequence.
  // Equality: the right value held (inRegister: the result register's
  // value, else the float at its address; single: 4 bytes), then with the
  // left address in the result register (and the pointer register) the
  // left value compared and 1 or 0 stored there by equal (false after a
  // refusal). The relations: the right value held (value: the loader left
  // it, native: native code), then the left value at the address compared
  // and the relation's truth value stored.
  void (*FloatRightHeld)(float_ops::Seq& s, bool inRegister, bool single);
  bool (*FloatEqualityValue)(float_ops::Seq& s, bool leftSingle, int64_t equal);
  void (*FloatRelationRight)(float_ops::Seq& s, bool value, bool native, bool single);
  void (*FloatRelationLeft)(float_ops::Seq& s, bool leftSingle, Relation r);

  // Operands, records and the remaining top-level sequences.
  // The argument registers of a call and the registers the run-time array
  // form keeps around its call (windows: the Microsoft x64 convention, else
  // System V; ARM64 has one).
  CallRegs (*CallRegsOf)(bool windows);
  // Where the pointer register is the second argument register (ARM64), a
  // first operand's address ready in it waits on the stack while the
  // second operand is loaded and comes back as the first argument (null
  // where it is not).
  uint64_t (*SaveLeftAddress)(uint8_t* out);
  uint64_t (*RestoreLeftAddress)(uint8_t* out);
  // The register a typed operation of the service table is called through,
  // one that carries no argument (x86-64 rax, ARM64 x11).
  int64_t serviceCallReg;
  // A push leaves the argument registers alone (x86-64): the run-time
  // array form keeps the array's address in the second one while plain
  // subscripts are pushed.
  bool pushesKeepArgRegs;
  // The address of the pushed subscript pairs into the run-time array
  // form's fifth argument register (ARM64 x4; null where the convention
  // hands it otherwise).
  uint64_t (*SubscriptPairsArg)(uint8_t* out);
  // An instruction takes a memory operand with a 32-bit displacement
  // (x86-64): a record variable is loaded, or its address taken (load
  // false), by one fixed instruction: the thread context's word, the
  // object slot, module data RIP-relative (its field ripDataAt bytes in).
  // Elsewhere (ARM64) the address is built, the context word's by
  // ContextWordAddress, and loaded by requests.
  bool memoryOperands;
  uint64_t (*ContextWordOrAddress)(uint8_t* out, int32_t offset, bool load);
  uint64_t (*ContextWordAddress)(uint8_t* out, uint64_t offset);
  uint64_t (*ObjectSlot)(uint8_t* out, bool load);
  uint64_t (*RipDataOrAddress)(uint8_t* out, int32_t offset, bool load);
  uint64_t ripDataAt;
  // The call sites are instruction words (ARM64: a bl, or a movz/movk pair
  // of the callee's offset, with movz/movk placeholders of the frame
  // sizes) that the call completion rewrites, a bl aimed distance bytes
  // away by AimDirectCall; not address fields that a code-base relocation
  // completes (x86-64; AimDirectCall null).
  bool callSiteWords;
  void (*AimDirectCall)(uint8_t* site, int64_t distance);
  // The tag of the asm blocks this target's code assembles (kAsmArch...).
  int64_t asmArch;
  // An x86-64 asm instruction of count bytes at out that reaches a global
  // by a RIP-relative memory operand, rewritten in place: for native code
  // its field set, with *field where the relocation the answer names goes
  // (AsmNativeGlobal); for the default form through the thread context's
  // static-data base (AsmHighGlobal). None / false: no such operand, or
  // the rewritten instruction would be too long. Null on ARM64, whose asm
  // nodes reach a global through x16.
  AsmGlobalReloc (*AsmNativeGlobal)(uint8_t* out, uint64_t* count, const VarRecord* v, uint64_t* field);
  bool (*AsmHighGlobal)(uint8_t* out, uint64_t* count, const VarRecord* v);
};

// The table of the floating-point groups: ARM64's where either the
// compilation's target word or the assembler's encoding is ARM64.
const TargetOps& FloatTarget(const TYantCompiler* c);

extern const TargetOps kX64Target;
extern const TargetOps kArm64Target;

// The target of the code the assembler object encodes; whether that is
// ARM64 (the encoder of an asm block's nodes follows it).
// The refusal of a whole-record copy of structCopyLimit bytes or more.
inline constexpr const char* kMsgStructCopyLimit =
    "a struct assignment of 32 KB or more is not supported natively on ARM64";

// Inline: nearly every generator asks, most of them several times a
// statement.
inline bool CodeIsArm64(const TYantCompiler* c) { return c->AsmBin != nullptr && c->AsmBin->arm64Code != 0; }
inline const TargetOps& CodeTarget(const TYantCompiler* c) { return CodeIsArm64(c) ? kArm64Target : kX64Target; }
// The compiler's assembler object set to encode ARM64 (the compilation's
// target is ARM64).
void EncodeArm64(TYantCompiler* c);

// Patches the immediates of n consecutive 64-bit movz/movk words (hw 0 to
// n - 1) at words with the 16-bit pieces of value. 1, or 0 with nothing
// written when the words are not that sequence (arm64/calls.cpp).
int64_t PatchArmMovImm(uint8_t* words, int64_t n, uint64_t value);
// The target of the compilation's target word (the driver's switch).
const TargetOps& CompileTarget();

// The width in bytes (1, 2, 4 or 8) and the sign of a type code as the
// widening reads it: the codes of the C range by CRangeWidth, but a C float,
// which the widening takes as 8 bytes; every other code 8 bytes.
inline int64_t NarrowWidth(int64_t type) { return type == TypeCode::CFloat ? 8 : CRangeWidth(type); }
inline bool NarrowSigned(int64_t type) { return type >= TypeCode::Char; }

}  // namespace zav
