// The ARM64 back end's routines: the entries of its target table
// (kArm64Target, filled in codegen/arm64/target.cpp) and the helpers the folder's
// files share. Only codegen/arm64/ includes this header (and the unit tests
// that check its code); the shared rooms reach these routines
// through the table of codegen/target.h alone.
#pragma once

#include <cstdint>

#include "codegen/target.h"

namespace zav {

namespace gen_arm64 {

uint64_t StartEntry(TYantCompiler* c);
uint64_t StartExit(TYantCompiler* c);
uint64_t LoaderBlock(TYantCompiler* c, const LoaderBlockWords& words);
// Whether code[0..available) starts with a function body's first
// instruction: 1 it does, 0 it does not, 2 too few bytes to tell.
int BodyStartsAt(const uint8_t* code, uint64_t available);
// The try statement (statements_try.cpp): the call through the service
// entry just loaded (rax / x0), the test of the arm service's answer, the
// arguments of the context save, and its call with the test of its answer.
uint64_t CallLoadedEntry(uint8_t* out);
uint64_t TryArmTest(uint8_t* out);
uint64_t ContextSaveArgs(uint8_t* out);
uint64_t ContextSaveCall(uint8_t* out);
// The placeholders of a call's completion: x0 by movz and three movk of
// all ones, and the frame x22 moved by x17 (movz, movk, add); the rewrite
// starts at the first word of each.
uint64_t SizePlaceholder(uint8_t* out);
uint64_t FrameOffsetPlaceholder(uint8_t* out);
constexpr uint64_t kSizePlaceholderAt = 0;
constexpr uint64_t kFrameOffsetPlaceholderAt = 0;
// The default form's frame register x22 saved on the stack around a call
// (str x22, [sp, #-16]! / ldr x22, [sp], #16).
uint64_t SaveFrameReg(uint8_t* out);
uint64_t RestoreFrameReg(uint8_t* out);
// Object creation: the method table (x1) into the new object's word 8
// (x0); the struct allocator's arguments, the temporary's address (x1) and
// the size, on the stack and in x0 and x1; the page count at [sp].
uint64_t StoreObjectTable(uint8_t* out);
// A method's adjusting entry: ldr x16, [x22, #16]; sub x16, x16, #low;
// sub x16, x16, #high, lsl 12; str x16, [x22, #16].
constexpr uint64_t kPartEntryBytes = 16;
uint64_t PartEntry(uint8_t* out, uint64_t offset);
uint64_t StructAllocArgs(uint8_t* out, uint32_t size);
uint64_t PagesArg(uint8_t* out, uint32_t pages);
// The call of a script function in the default form: the entry (x0)
// called through x16 with the frame (x22), the argument count and the
// thread context (x21) as its arguments.
uint64_t ScriptCall(uint8_t* out, uint32_t argCount);
// The 1-based virtual slot of a method call in progress into its
// thread-context word (through x16).
uint64_t StorePendingSlot(uint8_t* out, uint32_t slot);
// A native call through a variable: x16 = the code address in the frame
// slot [x29 + offset] (through x17 when the scaled load does not reach
// it), or at [x9]; then blr x16.
uint64_t LoadFrameCallTarget(uint8_t* out, int64_t offset);
uint64_t LoadDataCallTarget(uint8_t* out);
constexpr uint32_t kBlrX16 = 0xD63F0200;   // blr x16
// bl with d bytes from the bl word (kBl: bl #0, for a later fixup).
constexpr uint32_t kBl = 0x94000000;
inline uint32_t BlWord(int64_t d) { return kBl | (static_cast<uint32_t>(d >> 2) & 0x3FFFFFF); }
// The integer element an argument names, by its type code, from the
// element x0 addresses into x3 (as the x86-64 form loads rsi).
uint64_t IntElementArgLoad(uint8_t* out, int64_t type);
// The compile-time built-ins of native code, each ending in the store of
// its value into the result slot: the frame size (a placeholder of the
// frame-size fixups at *site; 0 bytes where the target has none), the
// frame address (the frame register plus the frame size and the saved
// words; a placeholder at *site), the return address levels frames up, and
// a line number.
uint64_t FrameSizeValue(uint8_t* out, uint64_t* site);
uint64_t FrameAddressValue(uint8_t* out, uint64_t* site);
uint64_t ReturnAddressValue(uint8_t* out, uint64_t levels);
uint64_t LineValue(uint8_t* out, uint64_t line);
// A function's address into x23, PC-relative (adrp and add, the fixup at
// the first word), and its low four bytes stored through x0.
uint64_t FuncAddress(uint8_t* out);
constexpr uint64_t kFuncAddressAt = 0;
uint64_t StoreFuncAddress32(uint8_t* out);
// The address in x0 kept on the stack while the function's address is
// made, then taken back into x1 and x23 stored through it: its low four
// bytes when four, else all eight.
uint64_t PushResultAddress(uint8_t* out);
uint64_t StoreFuncAddressThroughPushed(uint8_t* out, bool four);

uint64_t ExtendResult(uint8_t* out, int64_t width, bool sign);
uint64_t ExtendReg(uint8_t* out, int64_t type, int64_t selector);
// The result slot [x21, #0x18] by the return type: doubles and floats
// stored from d0 or s0, C integers loaded narrow and stored back widened.
uint64_t CReturnExtend(uint8_t* out, int64_t type);
uint64_t NarrowMemCompare(uint8_t* out, int64_t leftType, int64_t rightType, int64_t operand,
                          int64_t immediate);

// Branches, d in bytes from the branch word:
//   B       0x14000000 | imm26            B.cond  0x54000000 | imm19 << 5 | cond
constexpr uint32_t kB = 0x14000000;
constexpr uint32_t kBCond = 0x54000000;
constexpr uint32_t kNop = 0xD503201F;   // nop
constexpr uint32_t kCondEq = 0;
constexpr uint32_t kCondNe = 1;
constexpr int64_t kImm19Reach = int64_t{1} << 20;   // B.cond: +-1 MiB
constexpr int64_t kImm26Reach = int64_t{1} << 27;   // B: +-128 MiB
inline uint32_t BranchWord(int64_t d) { return kB | static_cast<uint32_t>((d >> 2) & 0x3FFFFFF); }
inline uint32_t CondBranchWord(int64_t d, uint32_t cond) {
  return kBCond | static_cast<uint32_t>(((d >> 2) & 0x7FFFF) << 5) | cond;
}

// The words of the statement code's fixed requests (the request lowering
// of the assembler does not take them on ARM64):
//   the line store: movz x16, #line (movk for wider lines); str x16, [x21, #0x1a8]
uint64_t LineStore(uint8_t* out, uint64_t line);
//   the zero test of x0, or of the word x0 addresses: cmp x0, #0 /
//   ldr x16, [x0]; cmp x16, #0
uint64_t ZeroCompare(uint8_t* out, bool viaAddress);
// x1 = the 1-, 2- or 4-byte C integer at [x1], widened by its sign
// (nothing for any other type code).
uint64_t NarrowElementLoad(uint8_t* out, int64_t type);
// The outcome of a logical operator: [x1] = value (0 or 1), the thread
// context's comparison flag = the other (through x16).
uint64_t StoreLogicalOutcome(uint8_t* out, bool value);
// The casts to floating point: x0 = the double of the integer (single:
// the 32-bit float) in x0 (inRegister) or at [x0]; x0 = the 32-bit
// float, in its low half, of the value of type code source in x0 or at
// [x0].
uint64_t CastToDouble(uint8_t* out, bool single, bool inRegister);
uint64_t CastToSingle(uint8_t* out, int64_t source, bool inRegister);
// x1 = the width bytes (1, 2 or 4) at [x0], widened by sign.
uint64_t LoadNarrowIntoPtrReg(uint8_t* out, int64_t width, bool sign);
//   a service entry into xr: ldr xr, [x20, #0x708]; ldr xr, [xr, #offset]
uint64_t ServiceLoad(uint8_t* out, uint32_t r, uint64_t offset);

// Operand primitives (operands.h): the result register x0, the pointer
// register x1.
uint64_t LoadThroughPtrReg(uint8_t* out, int64_t width, bool sign);
// No typed store or read in line on ARM64: 0.
uint64_t TypedStoreInline(uint8_t* out, int64_t type, uint64_t* doneAt);
uint64_t ElementReadInline(uint8_t* out, uint64_t* doneAt);
uint64_t StoreThroughPtrReg(uint8_t* out, int64_t width);
uint64_t PushResult(uint8_t* out);
uint64_t PopResult(uint8_t* out);
uint64_t AddImmToResult(uint8_t* out, uint64_t immediate);
// A floating-point constant (its double's bits, built in x16) stored
// through the address in x0, or into the frame slot [x29 + offset];
// single: as a C float (through s16), else the 8 bytes as they are.
uint64_t StoreConstThroughResult(uint8_t* out, uint64_t bits, bool single);
uint64_t StoreConstToFrame(uint8_t* out, uint64_t bits, bool single, uint64_t offset);
uint64_t LoadThroughResult(uint8_t* out, int64_t type, int64_t level);
// x0 = width bytes (1, 2, 4; any other 8) at [x0], extended by sign.
uint64_t LoadThroughResultWidth(uint8_t* out, int64_t width, bool sign);
// movz x16 (and movk x16, lsl #16 when the high half is set) of a 32-bit
// offset, then add x0, x21, x16: the address of a thread-context word.
uint64_t ContextWordAddress(uint8_t* out, uint64_t offset);
// x16 = the variant type word at [x0] without its lock bit, compared with
// value (0 to 4095).
uint64_t CompareMaskedType(uint8_t* out, uint32_t value);

uint64_t ReloadThroughPtrReg(uint8_t* out, RightReload form);
// ldr d0, [x1]; fcvtzs x19|x23, d0 (single: ldr s0, [x1]; fcvtzs x19|x23,
// s0; fcvtzu for an unsigned target).
uint64_t DoubleToIntThroughPtrReg(uint8_t* out, bool rbxReg, bool single, bool toUnsigned);

// The logical operators (operators_logical.cpp): mov x1, x0; the right
// operand kept in x23 (mov x23, x0) and its zero test (cmp x23, #0, or
// ldr x16, [x23] and cmp x16, #0); the left test, ldr x16, [x1] and
// cbz x16, its cbz kLeftZeroJumpAt bytes in.
uint64_t MovResultToPtrReg(uint8_t* out);
uint64_t KeepRightResult(uint8_t* out);
uint64_t KeptRightZeroTest(uint8_t* out, bool viaAddress);
uint64_t LeftZeroJump(uint8_t* out);
constexpr uint64_t kLeftZeroJumpAt = 4;
// A cbz or b.cond word w given the displacement d (bytes from the word).
inline uint32_t WithImm19(uint32_t w, int64_t d) {
  return (w & 0xFF00001F) | ((static_cast<uint32_t>(d >> 2) & 0x7FFFF) << 5);
}

// The inline conversions (operands_conversion.cpp), the source's address
// in the second argument register and the destination's in the first:
// the type words' argument registers kept around an address computation;
// an integer of type code source (Dword, SDword, else 8 bytes) converted
// to a double; a double truncated to an 8-byte integer; an integer stored
// as a variant of type word variantType (the value in word 1, word 2
// cleared); a floating-point value of width sourceBytes (4 or 8) stored
// at width targetBytes, widened or rounded as it must.
uint64_t SaveTypeRegs(uint8_t* out);
uint64_t RestoreTypeRegs(uint8_t* out);
uint64_t IntToDoubleInline(uint8_t* out, int64_t source);
uint64_t DoubleToIntInline(uint8_t* out);
uint64_t IntToVariantInline(uint8_t* out, int64_t source, uint32_t variantType);
uint64_t FloatToFloatInline(uint8_t* out, int64_t sourceBytes, int64_t targetBytes);

// The initialisers (expressions_initializers.cpp): x17 = x0, the
// destination of a copy; the copy of size bytes from the address in x0;
// str x1, [x0]; str x0, [x1]; x23 = x1 + k stored at [x0]; x1 = the
// thread context's constant base.
uint64_t CopyDestFromResult(uint8_t* out);
uint64_t CopyFromResult(uint8_t* out, uint64_t size);
uint64_t StorePtrRegAtResult(uint8_t* out);
uint64_t StoreResultAtPtrReg(uint8_t* out);
uint64_t StoreOffsetAddress(uint8_t* out, uint64_t k);
uint64_t LoadConstBaseIntoPtrReg(uint8_t* out);

// Inline array access (operands_arrays_inline.cpp): the element base
// (x4) kept around an index's preparation (str x4, [sp, #-16]! / ldr x4,
// [sp], #16).
uint64_t KeepElementBase(uint8_t* out);
uint64_t TakeElementBase(uint8_t* out);
// The bound check of the default form: cmp x0, #bound (through x16 from
// 4096 up) or cmp x0, x9, then b.hs to the refusal; the refusal keeps x1
// to x3, x5 to x7, x9 and x10 around its report, the index already in x0.
uint64_t BoundCompare(uint8_t* out, uint32_t bound);
uint64_t BoundCompareScratch(uint8_t* out);
uint64_t BoundJump(uint8_t* out);
uint64_t SaveRefusalRegs(uint8_t* out);
uint64_t RestoreRefusalRegs(uint8_t* out);
uint64_t RefusalIndexArg(uint8_t* out);
// A computed subscript's step has no short form here: nothing written, 0
// answered, and the caller multiplies through x3 as before.
uint64_t ScaledIndexAdd(uint8_t* out, int64_t stride);

// The word of the frame slot [x29 + from] copied to [x29 + to] through x0.
uint64_t CopyFrameWord(uint8_t* out, uint64_t from, uint64_t to);
// x0 = the word at [x0] (the counterpart of the x86-64 form's
// LoadResultWord).
uint64_t LoadResultWord(uint8_t* out);

// The in-place unary operators (operators_inplace.cpp) of the 8 bytes the
// result register addresses: not, neg, and the sign bit flipped.
uint64_t InPlaceNot(uint8_t* out);
uint64_t InPlaceNeg(uint8_t* out);
uint64_t InPlaceFlipSign(uint8_t* out);

// Operator groups (operator_groups.h). The zero test of x0 (width 0) or of
// the width bytes at [x0] (through x16).
uint64_t ResultZeroTest(uint8_t* out, int64_t width);
// [x29 + offset] = its signed value widened (x17 the address, x16 the value).
uint64_t LoadLocalSigned(uint8_t* out, int64_t type, uint64_t offset);

// Branch words: b.cond with a zero displacement by x86 condition, b.
uint32_t CondBranchWord(uint8_t x86ShortOpcode);
constexpr uint32_t kBranchWord = 0x14000000;       // b #0
constexpr uint32_t kCondBranchWord = 0x54000000;   // b.eq #0 (the condition in bits 0-3)

// Jumps, as gen_x64's.
uint64_t JumpPlaceholder(uint8_t* out);
uint64_t JumpAimed(uint8_t* out, int64_t d);
void AimJumpAt(uint8_t* jump, int64_t d);
uint64_t CondJumpPlaceholder(uint8_t* out, uint8_t opcode);
uint64_t CondJumpAimed(uint8_t* out, uint64_t target, uint64_t start, bool ifZero);
uint64_t CondJumpShort(uint8_t* out, uint8_t opcode);
bool BranchReaches(int64_t d, bool conditional);
bool PatchJumpHere(uint8_t* at, int64_t distance);
bool PatchShortJump(uint8_t* at, int64_t distance, int64_t* reported);
uint64_t RecordedJumpField(bool isShort);
JumpPatch PatchRecordedJump(uint8_t* at, int64_t fromPatch, int64_t fromEnd, bool isShort);
uint64_t PadNops(uint8_t* out, uint64_t pad);
void AimCondJumpAt(uint8_t* jump, int64_t d);
bool OperandZeroTest(TYantCompiler* c, uint64_t* n, bool viaAddress);
// A sequence's unconditional jump (jmp rel32 / b) and its patch.
uint64_t SequenceJump(uint8_t* out);
bool PatchSequenceJump(uint8_t* at, int64_t distance, int64_t* reported);
// [result] -= [pointer register], both doubles.
void DoubleSubInPlaceAt(TYantCompiler* c, uint64_t* count);

uint64_t MulScratch(uint8_t* out);
void LoadScratchConst(TYantCompiler* c, uint64_t* count, int64_t value);
void Divide(TYantCompiler* c, uint64_t* count, bool divUnsigned);
uint64_t DivNegReport(uint8_t* out, uint32_t line);

// The conditional operator, as gen_x64's.
uint64_t ClearFrameSlot(uint8_t* out, int64_t offset);
uint64_t TempAddress(uint8_t* out, const TempVarRecord* t, int64_t reg);
void MoveGroup(uint8_t* out, uint64_t* n, uint32_t k);
void StringFixup(uint8_t* out, uint64_t* n);

// The store into a static temporary at file scope (reg 0 the result
// register, 1 the pointer register); the truncation of a floating value
// into the frame slot at offset.
uint64_t StoreStaticTemp(uint8_t* out, int64_t reg, int64_t offset);
void TruncateIntoFrame(TYantCompiler* c, uint64_t* n, bool single, bool inReg, int64_t offset, bool toUnsigned);

// The numeric conversion (operands_convert.cpp): the result register = a
// constant; = the bits of the double of the integer it holds (type code
// source); = the integer (type code target, narrow: 32 bits) of the double
// whose bits it holds; the converted value kept, then stored width bytes
// through the address the result register holds.
void LoadResultImm(TYantCompiler* c, uint64_t* count, int64_t value);
uint64_t IntToDoubleBits(uint8_t* out, int64_t source);
uint64_t DoubleBitsToInt(uint8_t* out, int64_t target, bool narrow);
uint64_t KeepConverted(uint8_t* out);
uint64_t StoreKeptThroughResult(uint8_t* out, int64_t width);

// The high-level argument stores (calls_high_stores.cpp): the result
// register moved to its variant's payload; the type word of an empty cell
// it addresses set; reg = the stack pointer; the branch over a cell that
// holds the type already and its patch (d bytes from the branch's field).
uint64_t AddResultPayload(uint8_t* out);
uint64_t TypeEmptyCell(uint8_t* out, uint32_t type);
void MovFromSp(TYantCompiler* c, uint64_t* n, int64_t reg);
uint64_t CellTypeBranch(uint8_t* out, uint32_t type);
void PatchCellTypeBranch(uint8_t* field, uint64_t d);

// Frames and members: the frame's words cleared (rcx / x1 of them from
// r14 / x22 up); the result register = the address of the member at
// offset of the current object; the qword it addresses cleared; an arena
// pointer member read through the pointer register translated.
void ZeroFillFrame(TYantCompiler* c, uint64_t* count);
void ObjectMemberAddress(TYantCompiler* c, uint64_t* count, int64_t offset);
void ClearResultWord(TYantCompiler* c, uint64_t* count);
void ArenaMemberDeref(TYantCompiler* c, uint64_t* n);
void ArenaResolveSubscriptBase(TYantCompiler* c, uint64_t* count);

// The frames of a script function: the own frame's entry and exit; the
// frame record's address stored into word 1 of the default form's frame
// (adr x16, record; str x16, [x22, #8]: *at the adr, which
// PatchFrameRecord aims, within a megabyte; a record farther away is
// reached through the two words of FrameRecordIsland after it) and cleared
// (str xzr, [x22, #8]); the return of a default-form function.
void OwnFrameEntryAt(TYantCompiler* c, bool native, uint64_t size);
void OwnFrameExitAt(TYantCompiler* c, bool native, uint64_t size);
void ScriptReturn(TYantCompiler* c);
uint64_t FrameRecordStore(uint8_t* out, uint64_t* at);
uint64_t FrameRecordClear(uint8_t* out);
bool PatchFrameRecord(uint8_t* site, int64_t distance);
uint64_t FrameRecordIsland(uint8_t* site, uint8_t* out, int64_t islandFromSite, int64_t recordFromIsland);

// The binary operators' fixed sequences: the conversion for a store; the
// unsigned select of the result register or the scratch register by the
// flags (less: below, else above or equal); rbx / x19 (rbxReg) or
// r15 / x23 = a 64-bit constant, all its bytes written.
uint64_t ConvertForStore(uint8_t* out, StoreConversion form);
uint64_t SelectUnsigned(uint8_t* out, bool less);
uint64_t LoadConst64(uint8_t* out, bool rbxReg, uint64_t v);

// The address of module data into reg (a request number) at offset, or
// of a thread-local's slot (tls); *field the place of the word its
// relocation rewrites.
uint64_t DataRef(uint8_t* out, int64_t reg, uint64_t offset, bool tls, uint64_t* field);

// The frame (native: the native frame register, else the default form's)
// stored as the thread context's frame link.
void StoreFrameLink(Requests* q, bool native);

// The default form's releases at the end of a statement (as gen_x64's):
// a word of the thread context cleared (str xzr, [x21, #offset]); the
// object or variant a holder keeps given back through the executive's
// release of object or variant locals, with the list {1, the holder's
// offset from the frame word} at sp (x4) and the thread context (x5). The
// holder lies at base + disp, base the thread context (x21), the frame
// (x22) or the module's data (its word of the context, through x9); an
// object is moved to a stack holder first and its place emptied.
uint64_t ClearContextWord(uint8_t* out, int64_t offset);
void HeldRelease(Requests* q, bool object, HeldBase base, int64_t disp);

// The calls of a DLL_LoadFunctions block (AAPCS64): the C function's
// address from the block's table (x9 = [[x21 + module word] + slot] +
// 8 * index); the pushed arguments (16 bytes each, the first on top)
// popped into x0 up, a floating-point one into d0 up (floats[i]); blr x9;
// the result x0, or d0 for a floating-point type, into the result slot.
// The engine's registers x19 to x22 are the callee's to keep. The loader
// call of a block: x0 the library name's address (already there), x1 the
// function count, x2 the names in the constants, x3 and x4 the table's
// word and the handle record in the module data, through the service
// table.
uint64_t DllCall(uint8_t* out, uint64_t slot, uint64_t index, const bool* floats, uint64_t count,
                 bool floatResult);
uint64_t DllLoaderCall(uint8_t* out, uint64_t count, uint64_t names, uint64_t slot, uint64_t record);

// The statement code's line store, service load, arena resolution and
// object member address (the table's LineStore, ServiceLoad, ArenaResolve,
// BaseOffsetAddress).
uint64_t LineStoreAt(TYantCompiler* c, uint64_t line);
void ServiceLoadInto(Requests* q, int64_t serviceOffset);
int64_t ArenaResolve(uint8_t* buffer, uint64_t* count);
void BaseOffsetAddress(TYantCompiler* c, uint64_t* count, int64_t offset);
// The forward jumps of a sequence (the table's OpenForwardJump,
// LandForwardJump).
uint64_t OpenForwardJump(TYantCompiler* c, uint64_t at, uint8_t shortOpcode);
void LandForwardJump(TYantCompiler* c, uint64_t at, uint64_t length, uint64_t target);
// The foreach loop's head (the table's ForeachHead).
uint64_t ForeachHead(TYantCompiler* c, uint64_t n, const VarAddress& position, const VarAddress& output,
                     bool variantOutput);

// Nothing: the ARM64 call reads its arguments from their registers.
uint64_t SpillThreeArgRegs(uint8_t* out);
// Nothing: ARM64 calls every object assignment.
uint64_t ObjectIntoFrameSlot(uint8_t* out, int32_t slot, uint64_t* pastAt);

// The function's code offset added to the code base in r15 / x23; the
// module position of the field a call record patches (0: none).
uint64_t AddCodeOffset(TYantCompiler* c, uint64_t* n, int64_t known);

// The result register = the object member at offset of the current
// object: the pointer it holds (member), else its address.
void CurrentObjectMember(TYantCompiler* c, uint64_t* count, int64_t offset, bool member);

// The 4 bytes that aim the prologue's store of the hidden result address
// at its frame slot (false: the slot is out of the store's reach).
bool HiddenSlotField(uint8_t* field, uint64_t slot);

// The argument area of a native call reserved, size bytes.
void ReserveArgArea(uint8_t* buffer, uint64_t* pending, uint64_t size);

// The result register = the word of module data at offset in one load,
// *field the place its relocation rewrites (0: no such form, the address
// is loaded first).
uint64_t DataValueLoad(uint8_t* out, uint64_t offset, uint64_t* field);

// The payload step of a variant in the result register: the jumps taken
// to its inline form (their positions into jumps; answered: how many), and
// the compare of its value word with 0.
int InlinePayloadTest(uint8_t* out, uint64_t* count, uint64_t* jumps);
void ValueWordZeroTest(TYantCompiler* c, uint64_t* count);
uint64_t ObjectTypeTest(TYantCompiler* c, uint64_t* count, uint32_t type);

// Calls, prologues and frames of the calls and functions rooms.
// The native prologue (the table's entries of the same names).
uint64_t AlignStack16(uint8_t* out);
uint64_t BindParamReg(uint8_t* out, uint64_t r, int64_t floatClass, uint64_t d);
uint64_t BindStackParam(uint8_t* out, uint64_t d);
uint64_t BindHfaMember(uint8_t* out, uint64_t r, bool single);
uint64_t BindHfaArea(uint8_t* out, uint64_t d);
uint64_t MethodObjectToFrame(uint8_t* out, uint64_t at, PrologueSites* sites);
uint64_t MakeMethodObjectCurrent(uint8_t* out);
uint64_t NativeFrameTail(uint8_t* out, uint64_t at, PrologueSites* sites, bool hidden, uint64_t start,
                         uint64_t words, bool loop);
// The trace record of a traced function: the number into the ring that
// x20's table addresses, with the virtual counter when stamps is set
// (x16 and x17 scratch); and the bytes of that record at
// code[0..available): 44, 60 with the counter, or 0 for none.
uint64_t TraceRecord(uint8_t* out, uint32_t number, bool stamps);
uint64_t TraceRecordLength(const uint8_t* code, uint64_t available);
// The arguments of a native call (the table's entries of the same names).
uint64_t StructCopyToFrame(uint8_t* out, uint64_t temp, uint64_t copy, uint64_t size);
uint64_t StoreArgSlot(uint8_t* out, uint64_t d, bool zero);
uint64_t LoadResultImm64(uint8_t* out, uint64_t value);
uint64_t LoadResultBits64(uint8_t* out, uint64_t bits);
uint64_t LoadFrameWord(uint8_t* out, int32_t offset);
uint64_t FuncAddressIntoResult(uint8_t* out);
uint64_t WidenFloatResult(uint8_t* out);
uint64_t NarrowDoubleResult(uint8_t* out);
uint64_t KeepVarArgsArea(uint8_t* out, int32_t offset);
// The run-time lookup's block and the argument area given back (the
// table's entries of the same names).
uint64_t LookupBlockCopy(uint8_t* out, int64_t words, int64_t frame);
uint64_t ReleaseArgs(uint8_t* out, uint32_t size);

// The target of a call (the table's entries of the same names).
uint64_t LoadVirtualTarget(uint8_t* out, uint32_t slotOffset);
uint64_t CallThroughTarget(uint8_t* out);
uint64_t CallBranch(uint8_t* out, int64_t d);
uint64_t StoreRegPairResult(uint8_t* out, uint64_t offset, uint64_t size);

// The argument block (the table's entries of the same names).
uint64_t ResultPlusOne(uint8_t* out);
uint64_t ResultMinusOne(uint8_t* out);
// The high-level argument stores (the table's entries of the same names).
uint64_t LoadArgDword(uint8_t* out);
uint64_t CopyArgBytes(uint8_t* out, uint64_t size);
// The call sequences (the table's entries of the same names).
uint64_t StackTopIntoArg4(uint8_t* out);
// The late-bound member access (the table's entries of the same names).
uint64_t KeepLookupArgs(uint8_t* out);
uint64_t TakeLookupArgs(uint8_t* out);

// Operators, operands, expressions and statements.
bool ReleaseHeldValue(TYantCompiler* c, Requests* q, bool object, HeldBase at, int64_t disp);
bool CallsNothingIn(const uint8_t* code, uint64_t n);
uint64_t Breakpoint(uint8_t* out);
uint64_t GotoPatchBytes(int64_t form);
JumpPatch PatchGoto(uint8_t* at, int64_t form, int64_t d);
int64_t GotoCallField(const uint8_t* at, int64_t form);
void SkipDisarmCalls(uint8_t* at, uint64_t skip);
bool LibraryLoaderCall(TYantCompiler* c, uint64_t* n, uint64_t count, uint64_t names, uint64_t slot,
                       uint64_t record);
void AllocatorCall(TYantCompiler* c, uint64_t* n, CallRecord* r, FuncRecord* callee, bool bySymbol);
void CreationRoutineLoad(TYantCompiler* c, uint64_t* n, CallRecord* r, int64_t service);
void CreationRoutineCall(TYantCompiler* c, uint64_t* n, CallRecord* r, bool spill);
uint64_t HoldFloatConverted(uint8_t* out, bool fromSingle, bool inRegister);
uint64_t StoreHeldFloat(uint8_t* out, bool single);
uint64_t RelationBranch(uint8_t* out, Relation r, bool unsign, bool far);
void SignExtendDwordLoad(uint8_t* code, uint64_t n);
uint64_t KeepSpilledAddress(uint8_t* code, uint64_t n);
uint64_t NoShortForm(uint8_t* code, uint64_t n);

void CopyStructToPushed(uint8_t* buf, uint64_t* n, uint64_t size);
uint64_t IntToFloatHeld(uint8_t* out, bool integer, bool sourceDouble, bool single, bool* viaSse);
uint64_t StoreFloatHeld(uint8_t* out, bool single, bool viaSse);
uint64_t HoldSingle(uint8_t* out, bool inRegister);
uint64_t StoreHeldSingle(uint8_t* out);
void FloatAddRight(float_ops::Seq& s, bool value, bool native);
void FloatAddLeft(float_ops::Seq& s, bool native);
void FloatOperateLeft(float_ops::Seq& s, FloatArith op, bool value, bool native);
uint64_t FloatRightIntoSecond(uint8_t* out, bool value);
uint64_t FloatOperateAtResult(uint8_t* out, FloatArith op);
void FloatRightHeld(float_ops::Seq& s, bool inRegister, bool single);
bool FloatEqualityValue(float_ops::Seq& s, bool leftSingle, int64_t equal);
void FloatRelationRight(float_ops::Seq& s, bool value, bool native, bool single);
void FloatRelationLeft(float_ops::Seq& s, bool leftSingle, Relation r);

// Operands, records and the remaining top-level sequences.
CallRegs CallRegsOf(bool windows);
uint64_t SaveLeftAddress(uint8_t* out);
uint64_t RestoreLeftAddress(uint8_t* out);
uint64_t SubscriptPairsArg(uint8_t* out);
void AimDirectCall(uint8_t* site, int64_t distance);

// Function heads and exits (frames.cpp).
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

// The address of a temporary into x0 (reg 0) or x1 (reg 1): frame
// temporaries from x22, data-area temporaries from the thread-context word
// 0x1E8. The bytes written.
uint64_t EmitArmTempAddress(uint8_t* out, const TempVarRecord* temp, int64_t reg);
// The host operands' addresses of a query, pushed one per 16-byte slot,
// moved into consecutive 8-byte words from sp (count - 1 load and store
// pairs).
void EmitQueryRepack(uint8_t* out, uint64_t* n, uint64_t count);

}  // namespace zav
