// The x86-64 back end's routines: the entries of its target table
// (kX64Target, filled in codegen/x64/target.cpp) and the helpers the folder's
// files share. Only codegen/x64/ includes this header (and the unit tests
// that check its code); the shared rooms reach these routines
// through the table of codegen/target.h alone.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "codegen/target.h"

namespace zav {

namespace gen_x64 {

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
// The guarded frame pair's common case for a block the calling thread
// owns, in line before the call of its entry, which it jumps past (System
// V; rdi the block, and for the allocation rsi the size and rdx the
// function index, as the entry takes them). The allocation: the thread's
// key the block's owner, the thread outside a try block, a size of 5 to
// 252 bytes (a frame of 16 to 256) that fits the block; the frame cleared, its trailer, the new
// top and the take's return address (the one stack-data word of the
// thread's that fault reports read) stored, rax the frame.
// noteIndex: the function index in rdx is noted in the calling table, as
// the entry notes one that is not 0. The release: the thread's key the
// block's owner; the top set back by the topmost trailer, rax 0. Every
// other case falls through to the call, with the arguments as they came.
// Land* points the last jump (and the allocation's return-address word)
// past the call of callBytes bytes that follows the sequence's end.
uint64_t FrameTakeInline(uint8_t* out, bool noteIndex);
void LandFrameTakeInline(uint8_t* end, uint64_t callBytes);
uint64_t FrameGiveBackInline(uint8_t* out);
void LandFrameGiveBackInline(uint8_t* end, uint64_t callBytes);
// The in-line take for a block size the completion has written: code
// points just past the size's immediate (SizePlaceholderRsi) and holds
// length bytes. Where the bytes there are the rest of the set-up and the
// take as FrameTakeInline wrote it (or as this made it for another size),
// its size rounding and range check become the rounded size itself, an
// immediate of the new top's lea and of the trailer's store (no register
// holds it), and its clearing the stores that size needs, each word stored as before
// (a size the entry alone takes: a jump to the entry's call); answers
// whether it rewrote them.
bool FixFrameTakeSize(uint8_t* code, uint64_t length, uint64_t size);
// The take FixFrameTakeSize made for size (code as there), where the code
// from its D to the callee's entry is the frame's link, argument stores of
// whole words from the caller's frames and the call: its clearing leaves
// out the words those stores write where that saves a store
// (ReadDirectEntry says why no one reads them before), and the frame is
// linked and the callee entered with r14 alone, which saves the moves
// through r15. Answers whether it made the call so.
bool TrimDirectCallEntry(uint8_t* code, uint64_t length, uint64_t size);
bool MachineStackFrame(uint8_t* code, uint64_t length, uint64_t giveBackAt, uint64_t size, bool leaf);
// The direct call whose callee's offset (callee, from the module code's
// start) lies at site in code (length bytes): where the code base's load
// and add before it and the moves and the call after it are as the call
// compiler made them, the callee is reached by call rel32 on both ways of
// the alignment test, the bare call returning where it returned, and the
// bytes the code base took become a filler neither way runs. The module's
// code moves as one piece, so the distance holds wherever it is loaded.
// Answers whether it made the call so.
bool CallCalleeDirectly(uint8_t* code, uint64_t length, uint64_t site, uint64_t callee);
// The in-line take of a call whose block size is read at run time (a
// virtual method's, from the object's table), take at the first byte
// FrameTakeInline wrote (the index noted or not) and length bytes of
// module code from there: for size (5 to 252), the take
// FixFrameTakeSize makes, behind a check that sends a larger size in rsi
// to the entry's call (a smaller one gets the frame for size); for another
// size, the take as FrameTakeInline wrote it again. Answers whether it
// made the take for size.
bool GuardedFrameTake(uint8_t* take, uint64_t length, uint64_t size);
// The in-line give-back of a call whose take FixFrameTakeSize made for
// size, give at its first byte and length bytes of module code from
// there: past the owner check, the top goes down by the size's rounded
// frame (sub $s2,8(%rdi)) and a jump past the entry's call follows, int3
// after it; for a size the take does not make (not 5 to 252), the
// give-back as FrameGiveBackInline wrote it again. Answers whether it
// made the give-back for size; false, and no byte changed, where the
// bytes are neither form.
bool FixFrameGiveBackSize(uint8_t* give, uint64_t length, uint64_t size);
// A call with the stack aligned to 16 bytes: r14 saved and holding the
// stack pointer before the alignment, and the way back.
uint64_t AlignedCallEnter(uint8_t* out);
uint64_t AlignedCallLeave(uint8_t* out);
// The placeholders a call's completion rewrites: the size of the argument
// block into the result register (mov rax, imm64 of all ones) and the
// default form's frame moved by a 4-byte offset (add r14, imm32); the
// rewritten value lies the given bytes into each. SizePlaceholderRsi puts
// the size straight into the allocation's size argument (System V).
uint64_t SizePlaceholder(uint8_t* out);
uint64_t SizePlaceholderRsi(uint8_t* out);
uint64_t FrameOffsetPlaceholder(uint8_t* out);
constexpr uint64_t kSizePlaceholderAt = 2;
constexpr uint64_t kFrameOffsetPlaceholderAt = 3;
// mov qword [r13 + offset], 0: a thread-context word below 128 cleared.
uint64_t ClearContextWord(uint8_t* out, int64_t offset);

// Stores the bytes of a list at out; their count.
inline uint64_t PutBytes(uint8_t* out, std::initializer_list<uint8_t> bytes) {
  uint64_t n = 0;
  for (uint8_t b : bytes) out[n++] = b;
  return n;
}

// Reading back code this back end wrote: whether the left bytes at p
// begin with bytes and hold at least need of them (0: as many as bytes
// has), and the little-endian 32-bit displacement stored at p.
inline bool BytesAt(const uint8_t* p, uint64_t left, std::initializer_list<uint8_t> bytes, uint64_t need = 0) {
  if (left < bytes.size() || left < need) return false;
  uint64_t i = 0;
  for (uint8_t b : bytes) {
    if (p[i++] != b) return false;
  }
  return true;
}
inline int64_t Disp32At(const uint8_t* p) {
  uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
               static_cast<uint32_t>(p[3]) << 24;
  return static_cast<int32_t>(v);
}

// Widening of rax by width (1, 2 or 4 bytes) and sign.
uint64_t ExtendResult(uint8_t* out, int64_t width, bool sign);
// Widening of rax, rcx or r11 (selector) by a C integer type.
uint64_t ExtendReg(uint8_t* out, int64_t type, int64_t selector);
// The re-widening of the result slot [r13 + 0x18] by a C integer type.
uint64_t CReturnExtend(uint8_t* out, int64_t type);
// cmp of the narrow integer at [rax] (through r11) with a register or an
// immediate (through r10 when it needs 64 bits).
uint64_t NarrowMemCompare(uint8_t* out, int64_t leftType, int64_t rightType, int64_t operand,
                          int64_t immediate);

// Jumps: E9 rel32 (jmp, 5 bytes), 0F 84/85 rel32 (je/jne, 6 bytes), 90
// (nop); d counts from the end of the jump.
constexpr uint8_t kJmpRel32 = 0xE9;
constexpr uint8_t kJccPrefix = 0x0F;
constexpr uint8_t kJeRel32 = 0x84;
constexpr uint8_t kJneRel32 = 0x85;
constexpr uint8_t kNop = 0x90;
constexpr uint64_t kJmpBytes = 5;
constexpr uint64_t kJccBytes = 6;
// Writes the jump with displacement d at out; the bytes written.
uint64_t JmpRel32(uint8_t* out, int64_t d);
uint64_t JccRel32(uint8_t* out, uint8_t cc, int64_t d);
// The zero test of rax, or of the qword rax addresses: cmp rax, 0 /
// cmp qword ptr [rax], 0.
uint64_t ZeroCompare(uint8_t* out, bool viaAddress);
// rcx = the 1-, 2- or 4-byte C integer at [rcx], widened by its sign
// (nothing for any other type code).
uint64_t NarrowElementLoad(uint8_t* out, int64_t type);
// r11 = value (mov r11, simm32, or movabs r11, imm64 when it needs 64 bits).
uint64_t LoadScratchImm(uint8_t* out, int64_t value);
// The n bytes are the spill of rax into the context's scratch word
// (mov [r13 + 0x218], rax) and then only loads of an address into rax
// through r14, r13 or rax itself (lea or mov with a displacement): no
// other register and no memory word is written after the spill.
bool SpillThenAddressLoad(const uint8_t* code, uint64_t n);
// The spill of rax that SpillThenAddressLoad recognises, and its
// replacement, rcx = rax (mov rcx, rax).
constexpr uint64_t kScratchSpillBytes = 7;
uint64_t KeepInRcx(uint8_t* out);
// The n bytes of a kept right address, lea rax, [s]; mov rcx, rax;
// lea rax, [d]; mov r15, [rcx]; op [rax], r15 (s and d slots through r14 or
// r13, op a mov, add, sub, and, or, xor or cmp), rewritten in place as
// mov r15, [s]; lea rax, [d]; op [rax], r15: rax and r15 end as before, rcx
// is left as it was. Answers the new length (n for any other bytes).
uint64_t ShortenSlotCopy(uint8_t* code, uint64_t n);
// The 13 bytes mov rbx, imm64; op [rax], rbx (op as above) of an immediate
// that fits 32 signed bits, rewritten as op qword [rax], simm32 (rbx left
// as it was); the new length, n for any other bytes.
uint64_t ShortenImmediateOperation(uint8_t* code, uint64_t n);
// The default form's operation on an int frame slot written at once in
// the form the rewrites above leave: the right value a frame slot
// (source SlotSource::Frame: mov r15, [r14 + right]) or a 32-bit immediate
// (SlotSource::Immediate: right itself),
// opcode the operation's r/m, reg opcode (89 mov, 01 add, 29 sub, 21 and,
// 09 or, 31 xor, 39 cmp), then op [r14 + left], ... on the slot itself (onSlot)
// or lea rax, [r14 + left]; op [rax], .... Displacements of 1 to 127 take
// a disp8 and all others but 0 a disp32, as the encoder lays them out.
// Answers the length; *lastAt is where the general sequence's last
// request, the operation through rax, began before the rewrites.
// A right value from the thread context (source SlotSource::Context) is
// read from [r13 + right].
uint64_t WriteSlotOperation(uint8_t* out, uint8_t opcode, int32_t left, uint8_t source, int32_t right,
                            bool onSlot, uint64_t* lastAt);
// The same on a slot of the thread context: [r13 + left] for [r14 + left].
uint64_t WriteContextSlotOperation(uint8_t* out, uint8_t opcode, int32_t left, uint8_t source, int32_t right,
                                   bool onSlot, uint64_t* lastAt);
// The same on an int variable whose word at left in module data holds its
// address, as the general sequence leaves it (never on the slot itself):
// the right value's address taken first and kept in rcx (lea rax, [r14 +
// right] or [r13 + right]; mov rcx, rax), then mov rax, [r13 + module
// data]; mov rax, [rax + left]; mov r15, [rcx]; op [rax], r15, or with an
// immediate mov rax, [r13 + module data]; mov rax, [rax + left]; op qword
// [rax], simm32. left is not 0.
uint64_t WriteDataSlotOperation(uint8_t* out, uint8_t opcode, int32_t left, uint8_t source, int32_t right,
                                uint64_t* lastAt);
// The default form's shift of an int frame slot by a constant count of 2
// to 63 as the general sequence writes it: lea rax, [r14 + left];
// shl / shr qword [rax], count (rightward: shr). Answers the length; the
// shift begins at *lastAt.
uint64_t WriteSlotShift(uint8_t* out, bool rightward, int32_t left, uint8_t count, uint64_t* lastAt);
// The default form's multiplication, division or remainder (form) of the
// int frame slot [r14 + left] by a constant, as GenMulDivMod's requests
// write it: push r12; lea rax, [r14 + left]; mov r11, value; mov rcx, rax;
// mov rax, [rcx]; xor rdx, rdx; then mul r11, or (the report of a negative
// operand first where reportLine is not -1) cqo; idiv r11; then
// mov [rcx], rax (the remainder: rdx); pop r12. *lastAt: where the last
// request (pop r12) begins.
uint64_t WriteSlotMulDiv(uint8_t* out, uint8_t form, int32_t left, int64_t value, int64_t reportLine,
                         uint64_t* lastAt);
// The n bytes of a comparison of a slot through r14 or r13 whose address
// was taken into rax for it alone, lea rax, [d]; cmp qword [rax], simm32
// or mov r15, [s]; lea rax, [d]; cmp [rax], r15, rewritten as
// cmp qword [d], simm32 / mov r15, [s]; cmp [d], r15: the flags and r15
// end as before, rax is left as it was. The new length (n for any other
// bytes).
uint64_t FoldSlotCompare(uint8_t* code, uint64_t n);
// The n bytes of an operation whose result nothing reads, on a slot whose
// address was taken into rax: lea rax, [r14 | r13 + disp]; then one of
// mov/add/sub/and/or/xor [rax], r15 (the right value read from its slot
// into r15 first, or not), mov/add/or/and/sub/xor qword [rax], simm32, or
// inc/dec qword [rax]. Rewritten as the same operation on [base + disp],
// the bytes before the lea kept; rax is no longer set. The new length (n
// for any other bytes).
uint64_t FoldSlotOperation(uint8_t* code, uint64_t n);
// The n bytes of a default-form argument copied from the caller's frame:
// mov rcx, [r13 + 0x240]; mov rcx, [rcx + 0x18] (the caller's frame,
// through the new frame's link); lea rax, [rcx + d]; mov rsi, [rax];
// mov [r14], rsi; add r14, 8. Rewritten in place with mov rsi, [rcx + d]
// for the lea and the load, and without the two loads of rcx where
// frameInRcx says the argument before left the caller's frame in rcx;
// where frameInRax says rax holds it (and frameInRcx does not say rcx
// does), the load is mov rsi, [rax + d] and rcx is not written.
// Answers the new length (n for any other bytes) and sets *frameLeft to
// whether the caller's frame is still where the next argument finds it
// after the bytes (only after a rewrite): in rax where it was read through
// rax (the bytes write no rax), else in rcx.
// frameInNewFrame (CallerFrameInNewFrame) takes it as mov rcx, [r15 + 0x18].
uint64_t ShortenFrameArgument(uint8_t* code, uint64_t n, bool frameInRcx, bool frameInRax, bool frameInNewFrame,
                              bool* frameLeft);
// The bytes ShortenFrameArgument takes, for the slot at disp (1 to
// 2^31 - 1): mov rcx, [r13 + 0x240]; mov rcx, [rcx + 0x18]; lea rax,
// [rcx + disp8 | disp32]; mov rsi, [rax]; mov [r14], rsi; add r14, 8
// (imm32). Answers their length, 0 (nothing written) for any other disp.
uint64_t FrameSlotArgument(uint8_t* out, int64_t disp);
// Two arguments of one call in ShortenFrameArgument's short form, one
// after the other in code (the second from split on, up to n, and nothing
// but it): the first's add r14, s left out, the second stored at r14 + s
// and stepped by s + 8, so that a run of such arguments advances r14 once.
// Answers the new length (n where the bytes are any others, or s would
// pass 112).
uint64_t JoinFrameArgumentSteps(uint8_t* code, uint64_t split, uint64_t n);
// The n bytes of such a run (one argument or several joined) without the
// add r14, s that ends it, behind its store mov [r14], rsi or
// mov [r14 + d8], rsi: the new length (n for any other bytes).
uint64_t DropArgumentStep(uint8_t* code, uint64_t n);
// The two units of the default form that make an int operation of a frame
// slot and a constant in a temporary: mov r15, [r14 + slot]; mov [r14 +
// temp], r15, then add or sub qword [r14 + temp], simm32.
// True and *op filled (its operation the /digit), false for any other bytes.
bool FindTempSlotOperation(const uint8_t* copy, uint64_t copyBytes, const uint8_t* operation, uint64_t operationBytes,
                           TempSlotOperation* op);
// The n bytes are mov r15, [r14 | r13 + source]; mov [r14 + destination],
// r15, the destination neither op.slot nor op.temp and the source not
// [r14 + op.temp].
bool CopyBesideTempOperation(const uint8_t* code, uint64_t n, const TempSlotOperation& op);
// An argument in ShortenFrameArgument's short form whose load is mov rsi,
// [rcx | rax + op.temp]: the load reads op.slot instead and op rsi, imm8 |
// imm32 follows it, before the store (JoinFrameArgumentSteps and
// FoldArgumentOffset take such an argument too). The new length, n for any
// other bytes.
uint64_t ArgumentFromSlotOperation(uint8_t* code, uint64_t n, const TempSlotOperation& op);
// length bytes that do nothing, as one instruction: a long nop up to 8
// bytes, past that a jump over int3 to their end.
void BlankCode(uint8_t* code, uint64_t length);
// At a call's completion: add r14, L (the imm32 placeholder at add, L the
// callee's locals, 0 to 127) followed by one run of such arguments that
// steps r14 nowhere (DropArgumentStep's) and then the call's set-up
// (mov rax, [r13 + 0x288]). The add is left out and every store of the
// run lands L bytes further; the add's 7 bytes go to longer encodings of
// the run's loads and stores, so the run ends where it ended. False (the
// bytes untouched) for any other bytes.
bool FoldArgumentOffset(uint8_t* add, uint64_t length, uint64_t offset);
// The at bytes before a call's first argument end with the new frame made
// current while rax holds the caller's frame: mov rax, [r13 + 0x240];
// mov [r15 + 0x18], rax; mov [r13 + 0x240], r15, then at most an add of
// r14 (the argument pointer). The first argument's loads of the caller's
// frame are then reads through rax (ShortenFrameArgument's frameInRax).
bool CallerFrameInRax(const uint8_t* code, uint64_t at);
// The at bytes before a call's first argument are the new frame made
// current (as above) followed only by a method's object stored into it and
// the argument pointer moved on (mov rcx, rax; mov rax, [rcx + d], or
// mov rax, [rax + d]; mov [r15 + 0x10], rax; mov rcx, [rax + 8]; mov rcx, [rcx + d];
// add r14, rcx, or the loads of rcx through the context): r15 is still the
// new frame, whose link word holds the caller's frame.
bool CallerFrameInNewFrame(const uint8_t* code, uint64_t at);
// The object of a method call whose frame size its table gives, read
// before the allocation: the n bytes mov rax, [r13 + 0x240];
// mov rcx, [r13 + 0x240]; lea rax, [rcx + d]; mov rcx, [rax] rewritten in
// place as mov rcx, [r13 + 0x240]; mov rcx, [rcx + d] (rcx ends as before;
// rax is not written: the caller writes it next). The new length, n for
// any other bytes.
uint64_t ShortenLateObjectLoad(uint8_t* code, uint64_t n);
// The object read through the new frame's link: the n bytes
// mov rcx, [r13 + 0x240]; mov rcx, [rcx + 0x18]; lea rax, [rcx + d];
// mov rax, [rax] with the last two as mov rax, [rcx + d] (the same rax and
// rcx), and the first two as mov rcx, rax where frameInRax says rax holds
// the caller's frame (CallerFrameInRax); all four as mov rax, [rax + d]
// where rcxWrittenNext says too that the code after them writes rcx before
// it reads it. The new length, n for any other bytes.
uint64_t ShortenLinkedObjectLoad(uint8_t* code, uint64_t n, bool frameInRax, bool rcxWrittenNext = false);
// The call of the report of a division with a negative operand at the
// line (67 bytes): skipped unless rax or r11 is negative; every register
// the division reads is kept.
uint64_t DivNegReport(uint8_t* out, uint32_t line);
// The outcome of a logical operator: the qword at [rcx] = value (0 or 1),
// the thread context's comparison flag = the other.
uint64_t StoreLogicalOutcome(uint8_t* out, bool value);
// The casts to floating point: rax = the double of the integer (single:
// the 32-bit float) in rax (inRegister) or at [rax]; rax = the 32-bit
// float, in its low half, of the value of type code source in rax or at
// [rax].
uint64_t CastToDouble(uint8_t* out, bool single, bool inRegister);
uint64_t CastToSingle(uint8_t* out, int64_t source, bool inRegister);
// rcx = the width bytes (1, 2 or 4) at [rax], widened by sign.
uint64_t LoadNarrowIntoPtrReg(uint8_t* out, int64_t width, bool sign);
// size bytes copied from the address in rax to the address pushed before:
// mov rsi, rax; pop rdi; mov rcx, size; rep movsb.
uint64_t CopyToPushedAddress(uint8_t* out, uint32_t size);
// The default form's frame register r14 saved on the stack around a call
// (push r14 / pop r14).
uint64_t SaveFrameReg(uint8_t* out);
uint64_t RestoreFrameReg(uint8_t* out);
// The four System V argument registers rdi, rsi, rdx, rcx into the call
// area at [rsp], [rsp + 8], [rsp + 16], [rsp + 24].
uint64_t SpillArgRegs(uint8_t* out);
// The first three of them (rdi, rsi, rdx).
uint64_t SpillThreeArgRegs(uint8_t* out);
// An object reference assigned into the frame slot in line ahead of the
// assignment's call, which it jumps past (the rel32 *pastAt bytes in) when
// it finished the assignment (calls.cpp).
uint64_t ObjectIntoFrameSlot(uint8_t* out, int32_t slot, uint64_t* pastAt);
// add rax, imm32 (the 4-byte field kAddResultImmAt bytes in, for a patch).
uint64_t AddResultImm32(uint8_t* out, uint32_t imm);
constexpr uint64_t kAddResultImmAt = 2;
// Object creation: the method table (rcx) into the new object's word 8
// (rax); the struct allocator's arguments, the temporary's address (rcx)
// and the size, on the stack and in rdi and rsi; the page count of a
// created object at [rsp]; lea rax, [rip + 0] (its field the last 4 bytes,
// for the call fixup).
uint64_t StoreObjectTable(uint8_t* out);
// A method's adjusting entry: sub qword [r14 + 16], offset (imm32).
constexpr uint64_t kPartEntryBytes = 8;
uint64_t PartEntry(uint8_t* out, uint64_t offset);
uint64_t StructAllocArgs(uint8_t* out, uint32_t size);
uint64_t PagesArg(uint8_t* out, uint32_t pages);
uint64_t LeaRipPlaceholder(uint8_t* out);
// The integer element an argument names, by its type code, from the
// element rax addresses into rsi: the 1-, 2- and 4-byte C integers widened
// by their sign, an int from word 1 of its cell, any other 8 bytes.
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
// A function's address into r15, PC-relative (lea r15, [rip + rel32],
// its field kFuncAddressAt bytes in for the fixup), and its low four bytes
// stored through rax (mov [rax], r15d).
uint64_t FuncAddress(uint8_t* out);
constexpr uint64_t kFuncAddressAt = 3;
uint64_t StoreFuncAddress32(uint8_t* out);
// The address in rax kept on the stack while the function's address is
// made (push rax), then taken back into rcx and the address in r15 stored
// through it: its low four bytes when four, else all eight.
uint64_t PushResultAddress(uint8_t* out);
uint64_t StoreFuncAddressThroughPushed(uint8_t* out, bool four);
// r15 += a function's code offset (add r15, imm32; the field
// kAddFuncOffsetAt bytes in).
uint64_t AddFuncOffset(uint8_t* out, uint32_t offset);
constexpr uint64_t kAddFuncOffsetAt = 3;
// The call of a script function in the default form: rax called with the
// stack aligned to 16 bytes through rbp (push rbp; mov rbp, rsp; and rsp,
// -16; call rax; mov rsp, rbp; pop rbp).
uint64_t ScriptCall(uint8_t* out);
// The same call on the System V target, where the stack is aligned only
// where it is not already: test spl, 15 sends a stack that lies on a
// 16-byte boundary straight to a bare call rax (jz), any other to the
// aligned call above, which then jumps past the bare one. Either way the
// callee is entered 8 bytes below a 16-byte boundary with rbp and rsp as
// the caller left them, and both calls return to the same next byte.
uint64_t ScriptCallWhereUnaligned(uint8_t* out);
constexpr uint64_t kScriptCallWhereUnalignedBytes = 24;
// The 1-based virtual slot of a method call in progress into its
// thread-context word.
uint64_t StorePendingSlot(uint8_t* out, uint32_t slot);
// A native call through a variable: rax = the frame word [rbp + offset]
// (mov rax, [rbp + disp32]), or the word at the address in rax.
uint64_t LoadFrameWord(uint8_t* out, int32_t offset);
uint64_t LoadResultWord(uint8_t* out);
// The argument area of a native call given back: add rsp, imm32.
uint64_t ReleaseArgs(uint8_t* out, uint32_t size);
// rax = the object member at offset of the current object ([rbp + 16]):
// its address when the member is held inline, else the pointer it holds.
uint64_t LoadMemberObject(uint8_t* out, uint32_t offset, bool inlineObject);
// The object of a native method call kept below the stack pointer
// (mov [rsp - 16], rax).
uint64_t KeepMethodObject(uint8_t* out);
// rax = the method of a native method table at slotOffset, through the
// object kept at [rsp - 16] (its word 8 the table).
uint64_t LoadVirtualMethod(uint8_t* out, uint32_t slotOffset);
// The C calls of DLL_LoadFunctions functions: xmm f = the double at
// [rsp] (movsd), and the double result xmm0 into the result slot
// [r13 + 24] (movsd).
uint64_t LoadXmmFromStack(uint8_t* out, uint64_t f);
uint64_t StoreXmm0Result(uint8_t* out);

// The register arguments of a native script call (the least form of the
// call lowering, calls_least_forms.cpp): the area reserved (sub rsp,
// imm32); a qword slot [rsp + d] cleared or given rax; rax = a 64-bit
// immediate; argument register i (rdi, rsi, rdx, rcx, r8, r9) = its slot
// [rsp + 8 i].
uint64_t ReserveArgs(uint8_t* out, uint32_t size);
uint64_t StoreArgSlot(uint8_t* out, uint64_t d, bool zero);
uint64_t LoadResultImm64(uint8_t* out, uint64_t value);
uint64_t LoadArgReg(uint8_t* out, uint64_t i);

// Operand primitives (operands.h): the result register rax, the pointer
// register rcx.
uint64_t LoadThroughPtrReg(uint8_t* out, int64_t width, bool sign);
uint64_t StoreThroughPtrReg(uint8_t* out, int64_t width);
uint64_t PushResult(uint8_t* out);
uint64_t PopResult(uint8_t* out);
uint64_t AddImmToResult(uint8_t* out, uint64_t immediate);
// A floating-point constant (its double's bits) stored through the address
// in rax, or into the frame slot [rbp + offset]; single: as a C float
// (through xmm0), else the 8 bytes as they are.
uint64_t StoreConstThroughResult(uint8_t* out, uint64_t bits, bool single);
uint64_t StoreConstToFrame(uint8_t* out, uint64_t bits, bool single, uint64_t offset);
// rax = the value at [rax] by type code (level above 0: 8 bytes).
uint64_t LoadThroughResult(uint8_t* out, int64_t type, int64_t level);
uint64_t ArenaResolveCall(uint8_t* out);
// rax = width bytes (1, 2, 4; any other 8) at [rax], extended by sign.
uint64_t LoadThroughResultWidth(uint8_t* out, int64_t width, bool sign);
// rcx = [rbp + 16] + offset.
uint64_t BaseOffsetAddr(uint8_t* out, int32_t offset);
// The common case of the typed store of a number of type (float, int64,
// int) into an array cell, in line, ahead of the store's call sequence
// (the array variant in rax, the source's address in rsi, the index in
// r10): a cell in use of an array as the typed store's first checks find
// it, or the one next cell within the block appended under the slot's
// grow lock biased to this thread, in slot words biased to this thread,
// whose hold word is free and which holds a number or nothing, takes the
// number in the slot words' biased section, and rax is 0; the last jump
// (its rel32 at *doneAt, from the end of the sequence) is to be pointed
// past the whole call sequence. Every other case falls through to the call
// sequence that follows, before anything changed, with rax, rsi and the
// stack as they came. 0 for another type.
uint64_t TypedStoreInline(uint8_t* out, int64_t type, uint64_t* doneAt);
// TypedStoreInline for a source whose address nothing set yet: an int
// constant (value, written as an immediate) or a number in a frame slot
// (fromSlot: value is the slot's displacement off r14, read there); rsi
// is set by `reload` (reloadSize bytes, at *reloadAt in the sequence)
// ahead of the threaded sequence, so that only the cases that leave the
// one-thread form set it; the call sequence that follows sets it again
// first. 0 for another type.
uint64_t TypedStoreSourceInline(uint8_t* out, int64_t type, bool fromSlot, int32_t value, const uint8_t* reload,
                                uint64_t reloadSize, uint64_t* reloadAt, uint64_t* doneAt);
// TypedStoreSourceInline's int constant form as a counted loop's whole
// body (CellRun, target.h).
uint64_t TypedStoreRunInline(uint8_t* out, int64_t type, int32_t value, const uint8_t* reload, uint64_t reloadSize,
                             const CellRun& run, uint64_t* reloadAt, uint64_t* doneAt);
// The bytes that set rsi to the source's address without rax, from its
// preparation into rsi: a constant's (mov rbx, [r13 + 0x1f8]; lea rax,
// [rbx + disp32]; mov rsi, rax; its displacement at *dispAt, fromSlot
// false) or a frame slot's (lea rax, [r14 + disp]; mov rsi, rax; the
// displacement into *slot, fromSlot true); 0 for any other preparation.
uint64_t StoreSourceReload(const uint8_t* prep, uint64_t n, uint8_t* out, uint64_t* dispAt, bool* fromSlot,
                           int32_t* slot);
// The common case of the read of one cell (the read entry's count 1 with
// the read flag) in line, ahead of the read's call sequence (the array
// variant in rax, the index in r10): a cell in use of an array as the
// entry's first checks find it, in slot words biased to this thread, whose
// hold word is free or this thread's, is copied inside the slot words'
// biased section into the thread's next ring cell, whose address rax
// gets; the last jump (its rel32 at *doneAt) is to be pointed past the
// whole call sequence. Every other case falls through to the call sequence
// that follows, before anything changed, with rax and the stack as they
// came; rdi, rsi, rdx and rcx are left alone. It uses xmm0, as the entry
// does.
uint64_t ElementReadInline(uint8_t* out, uint64_t* doneAt);
uint64_t ElementTestReadInline(uint8_t* out, uint64_t* doneAt);
uint64_t ElementObjectReadInline(uint8_t* out, int32_t slot, uint64_t* doneAt, uint64_t* pastAt);
// rax = the current object's pointer [rbp + 16] (load), or the slot's
// address; rax = the thread-context word [r13 + offset] or its address;
// rax = the module data word [rip + disp32] or its address, the field
// kRipDataAt bytes in.
uint64_t ObjectSlot(uint8_t* out, bool load);
uint64_t ContextWordOrAddress(uint8_t* out, int32_t offset, bool load);
uint64_t RipDataOrAddress(uint8_t* out, int32_t offset, bool load);
constexpr uint64_t kRipDataAt = 3;
// The variant type word at [rax] without its lock bit: test of the low
// dword against a mask, compare of the low dword with a value, test of the
// high dword's type bits (ZF set when they are all 0).
uint64_t TestTypeLow(uint8_t* out, uint32_t mask);
uint64_t CompareTypeLow(uint8_t* out, uint32_t value);
uint64_t TestTypeHigh(uint8_t* out);

uint64_t ReloadThroughPtrReg(uint8_t* out, RightReload form);
// cvttsd2si rbx|r15, [rcx] (single: cvttss2si rbx|r15, dword [rcx]); for
// an unsigned target the value through xmm0 and the unsigned sequence.
uint64_t DoubleToIntThroughPtrReg(uint8_t* out, bool rbxReg, bool single, bool toUnsigned);
// mov dst, src of 64-bit registers by hardware number (dst below 8).
uint64_t MovReg(uint8_t* out, uint32_t dst, uint32_t src);
constexpr uint32_t kRcxNumber = 1;
constexpr uint32_t kRbxNumber = 3;

// The logical operators (operators_logical.cpp): mov rcx, rax; the right
// operand kept in r15 (mov r15, rax) and its zero test (cmp r15, 0, or
// cmp qword ptr [r15], 0); the left test, cmp qword ptr [rcx], 0 and je
// rel32, its jump kLeftZeroJumpAt bytes in.
uint64_t MovResultToPtrReg(uint8_t* out);
uint64_t KeepRightResult(uint8_t* out);
uint64_t KeptRightZeroTest(uint8_t* out, bool viaAddress);
uint64_t LeftZeroJump(uint8_t* out);
constexpr uint64_t kLeftZeroJumpAt = 4;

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
uint64_t InlineRowIntoFrame(uint8_t* out, InlineRow row, int64_t source, int64_t target, int64_t disp);

// The initialisers (expressions_initializers.cpp): rdi = rax, the
// destination of a copy; the copy of size bytes from the address in rax
// (mov rsi, rax; mov rcx, size; rep movsb); mov [rax], rcx; mov [rcx],
// rax; r15 = rcx + k stored at [rax]; rcx = the thread context's constant
// base.
uint64_t CopyDestFromResult(uint8_t* out);
uint64_t CopyFromResult(uint8_t* out, uint64_t size);
uint64_t StorePtrRegAtResult(uint8_t* out);
uint64_t StoreResultAtPtrReg(uint8_t* out);
uint64_t StoreOffsetAddress(uint8_t* out, uint64_t k);
uint64_t LoadConstBaseIntoPtrReg(uint8_t* out);

// Inline array access (operands_arrays_inline.cpp): the element base
// (rdi) kept around an index's preparation (push rdi / pop rdi); the
// bound check of the default form, cmp rax, imm32 or cmp rax, r11, then
// jae rel32 (its field kBoundJumpAt bytes in); the caller-saved registers
// a refusal keeps (push rcx, rdx, rsi, r8 to r11 / their pops).
uint64_t KeepElementBase(uint8_t* out);
uint64_t TakeElementBase(uint8_t* out);
uint64_t BoundCompare(uint8_t* out, uint32_t bound);
uint64_t BoundCompareScratch(uint8_t* out);
uint64_t BoundJump(uint8_t* out);
constexpr uint64_t kBoundJumpAt = 2;
uint64_t SaveRefusalRegs(uint8_t* out);
uint64_t RestoreRefusalRegs(uint8_t* out);
// rdi += rax * stride: lea rdi, [rdi + rax * s] for a stride of 1, 2, 4 or
// 8, else imul rax, rax, imm8 or imm32 and add rdi, rax; 0 (nothing
// written) for a stride outside 1 to INT32_MAX.
uint64_t ScaledIndexAdd(uint8_t* out, int64_t stride);
uint64_t ScaledIndexIntoResult(uint8_t* out, int64_t stride);
// mov rax, [r15]; movsd xmm0, [rax]; sqrtsd xmm0, xmm0;
// movsd [r13 + resultOffset], xmm0; movq rax, xmm0.
uint64_t SqrtFromArgArea(uint8_t* out, int32_t resultOffset);
// The bytes at buf + n - k, where k is their length: push r14; push r12;
// mov r14, [r13 + 0x238]; mov r15, r14; mov rcx, [r13 + 0x240];
// lea rax, [rcx + disp8|disp32]; mov [r14], rax; add r14, 8 (the in-line
// root's set-up and a frame slot's address as the argument) become
// mov rcx, [r13 + 0x240]; sqrtsd xmm0, [rcx + disp]; movsd [r13 +
// resultOffset], xmm0; movq rax, xmm0, the bytes before them kept: the
// new count, else 0 (nothing written).
uint64_t SqrtFromFrameSlot(uint8_t* buf, uint64_t n, int32_t resultOffset);
constexpr uint32_t kRaxNumber = 0;
constexpr uint32_t kRdiNumber = 7;

// The word of the frame slot [rbp + from] copied to [rbp + to] through rax.
uint64_t CopyFrameWord(uint8_t* out, uint64_t from, uint64_t to);

// The in-place unary operators (operators_inplace.cpp) of the 8 bytes the
// result register addresses: not, neg, and the sign bit flipped.
uint64_t InPlaceNot(uint8_t* out);
uint64_t InPlaceNeg(uint8_t* out);
uint64_t InPlaceFlipSign(uint8_t* out);

// Operator groups (operator_groups.h). The zero test of rax (width 0) or
// of the width bytes at [rax] (through r11).
uint64_t ResultZeroTest(uint8_t* out, int64_t width);
// [rbp + offset] = its 1-, 2- or 4-byte signed value widened (through r11).
uint64_t LoadLocalSigned(uint8_t* out, int64_t type, int32_t offset);

// Jumps (x64/jumps.cpp, arm64/jumps.cpp). d counts from the jump's first
// byte. A placeholder jump, and one aimed d bytes away (its reach not
// checked); an emitted jump at jump re-aimed d bytes away; the conditional
// placeholder of an x86 long-form opcode (0x84 ...); the conditional jump
// on the zero flag (ifZero: taken when the compared value was 0) to
// target from start, a placeholder when target is 0; the short conditional
// jump of an x86 short opcode (0x74 ...). BranchReaches: whether a branch
// of d bytes reaches. The patches: a jump at site aimed distance bytes on
// (false: out of reach); a short jump of a sequence (false, *reported the
// distance to report); a recorded jump of the statement code (fromPatch
// and fromEnd: the target less its field, less its end). The bytes of a
// recorded jump's field, and nops filling pad bytes.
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
bool TurnBranchBack(uint8_t* end, int64_t d);
void AimCondJumpAt(uint8_t* jump, int64_t d);
bool OperandZeroTest(TYantCompiler* c, uint64_t* n, bool viaAddress);
// A sequence's unconditional jump (jmp rel32 / b) and its patch.
uint64_t SequenceJump(uint8_t* out);
bool PatchSequenceJump(uint8_t* at, int64_t distance, int64_t* reported);
// [result] -= [pointer register], both doubles.
void DoubleSubInPlaceAt(TYantCompiler* c, uint64_t* count);

// The integer operator group (operators_muldiv.cpp): the product of the
// result register and the scratch register (r11 / x9); the scratch given a
// constant; the division of the result register by the scratch (the
// remainder in rdx / x2); the widening of the result register by a C
// integer type; the report of a division with a negative operand at the
// line (x86-64 only: ARM64 writes nothing).
uint64_t MulScratch(uint8_t* out);
void LoadScratchConst(TYantCompiler* c, uint64_t* count, int64_t value);
void Divide(TYantCompiler* c, uint64_t* count, bool divUnsigned);
uint64_t ExtendResultByType(uint8_t* out, int64_t type);

// The conditional operator (operators_conditional.cpp): the frame slot
// [rbp + offset] cleared; the address of a temporary into the result (reg
// 0) or pointer register (reg 1); one 8-byte word k bytes into a value
// moved from the temporary the result register addresses to the one the
// pointer register addresses, and cleared at its source; the back link of
// a moved string set.
uint64_t ClearFrameSlot(uint8_t* out, int64_t offset);
uint64_t TempAddress(uint8_t* out, const TempVarRecord* t, int64_t reg);
void MoveGroup(uint8_t* out, uint64_t* n, uint32_t k);
void StringFixup(uint8_t* out, uint64_t* n);

// The store into a static temporary at file scope (reg 0 the result
// register, 1 the pointer register); the truncation of a floating value
// into the frame slot at offset.
uint64_t StoreStaticTemp(uint8_t* out, int64_t reg, int64_t offset);
void TruncateIntoFrame(TYantCompiler* c, uint64_t* n, bool single, bool inReg, int64_t offset, bool toUnsigned);
// rax = the double in xmm0 converted toward zero to an unsigned 64-bit
// integer (rcx and xmm1 as scratch).
uint64_t UnsignedTruncation(uint8_t* out);
void QueryRepack(uint8_t* out, uint64_t* n, uint64_t count);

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
// frame record's address stored into the frame (*at the field of its
// displacement, which PatchFrameRecord fills) and cleared; the return of a
// default-form function.
void OwnFrameEntryAt(TYantCompiler* c, bool native, uint64_t size);
void OwnFrameExitAt(TYantCompiler* c, bool native, uint64_t size);
void ScriptReturn(TYantCompiler* c);
uint64_t FrameRecordStore(uint8_t* out, uint64_t* at);
uint64_t FrameRecordClear(uint8_t* out);
bool PatchFrameRecord(uint8_t* site, int64_t distance);
// The store and a clear of a record that lists nothing, as one nop each
// (a clear right before the return: the return in its short form).
bool FrameRecordStoreAsNop(uint8_t* code, uint64_t size, uint64_t site);
bool FrameRecordClearAsNop(uint8_t* code, uint64_t size, uint64_t at);

// The binary operators' fixed sequences: the conversion for a store; the
// unsigned select of the result register or the scratch register by the
// flags (less: below, else above or equal); rbx / x19 (rbxReg) or
// r15 / x23 = a 64-bit constant, all its bytes written.
uint64_t ConvertForStore(uint8_t* out, StoreConversion form);
uint64_t SelectUnsigned(uint8_t* out, bool less);
uint64_t LoadConst64(uint8_t* out, bool rbxReg, uint64_t v);

// movq xmm0, rax; movq xmm1, r15; op xmm0, qword ptr [r15] (op the SSE
// opcode byte of mulsd, divsd or subsd).
uint64_t MovqXmm0FromRax(uint8_t* out);
uint64_t MovqXmm1FromR15(uint8_t* out);
uint64_t SseOpFromR15(uint8_t* out, uint8_t op);

// The address of module data into reg (a request number) at offset, or
// of a thread-local's slot (tls); *field the place of the word its
// relocation rewrites.
uint64_t DataRef(uint8_t* out, int64_t reg, uint64_t offset, bool tls, uint64_t* field);

// The frame (native: the native frame register, else the default form's)
// stored as the thread context's frame link.
void StoreFrameLink(Requests* q, bool native);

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

// The function's code offset added to the code base in r15 / x23; the
// module position of the field a call record patches (0: none).
uint64_t AddCodeOffset(TYantCompiler* c, uint64_t* n, int64_t known);
// cmp r11, a function's code offset (imm32, the field 3 bytes in); the
// module position of the field.
uint64_t CompareCodeOffset(TYantCompiler* c, uint64_t* n, int64_t known);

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
uint64_t MethodObjectToFrame(uint8_t* out, uint64_t at, PrologueSites* sites);
uint64_t MakeMethodObjectCurrent(uint8_t* out);
uint64_t NativeFrameTail(uint8_t* out, uint64_t at, PrologueSites* sites, bool hidden, uint64_t start,
                         uint64_t words, bool loop);
// The arguments of a native call (the table's entries of the same names).
uint64_t StructCopyToFrame(uint8_t* out, uint64_t temp, uint64_t copy, uint64_t size);
uint64_t CopyStructIntoSlots(uint8_t* out, uint64_t temp, uint64_t offset, uint64_t size);
uint64_t StoreResultAreaArg(uint8_t* out, uint64_t temp);
uint64_t KeepVarArgsArea(uint8_t* out, int32_t offset);
// The argument block (the table's entries of the same names).
uint64_t ResultPlusOne(uint8_t* out);
uint64_t ResultMinusOne(uint8_t* out);
// The engine's calls (the table's entries of the same names).
uint64_t LoadFrameCallTarget(uint8_t* out, int64_t offset);
uint64_t StoreRegPairResult(uint8_t* out, uint64_t offset, uint64_t size);

// The high-level argument stores (the table's entries of the same names).
uint64_t LoadArgDword(uint8_t* out);
uint64_t CopyBytesForward(uint8_t* out);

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
void AimShortBranch(uint8_t* at, int64_t d);
uint64_t RefusalIndexArg(uint8_t* out);
uint64_t MovRequestReg(uint8_t* out, int64_t dst, int64_t src);
void SignExtendDwordLoad(uint8_t* code, uint64_t n);
uint64_t KeepSpilledAddress(uint8_t* code, uint64_t n);

void CopyStructToPushed(uint8_t* buf, uint64_t* n, uint64_t size);
uint64_t IntToFloatHeld(uint8_t* out, bool integer, bool sourceDouble, bool single, bool* viaSse);
uint64_t StoreFloatHeld(uint8_t* out, bool single, bool viaSse);
uint64_t HoldSingle(uint8_t* out, bool inRegister);
uint64_t StoreHeldSingle(uint8_t* out);
void FloatAddRight(float_ops::Seq& s, bool value, bool native);
void FloatAddLeft(float_ops::Seq& s, bool native);
void FloatOperateLeft(float_ops::Seq& s, FloatArith op, bool value, bool native);
void FloatOperateHeld(float_ops::Seq& s, FloatArith op, bool rightHeld);
void FloatOperateHeldAtRight(float_ops::Seq& s, FloatArith op);
uint64_t HeldFloatIntoCopyReg(uint8_t* out);
uint64_t LoadDoubleHeld(uint8_t* out);
uint64_t ShortenFloatRight(uint8_t* code, uint64_t n);
uint64_t ShortenFloatCopy(uint8_t* code, uint64_t n);
uint64_t LeftSlotFirst(uint8_t* code, uint64_t n);
uint64_t StoreDoubleHeld(uint8_t* out);
uint64_t HeldStoreTail(const uint8_t* code, uint64_t size, int64_t frameOffset);
uint64_t FloatAddHeldLeft(uint8_t* code, uint64_t n);
uint64_t HeldIntoSecond(uint8_t* out);
void FloatOperateSecond(float_ops::Seq& s, FloatArith op, bool leftInSecond);
uint64_t LoadRunningSum(uint8_t* out, int32_t disp);
uint64_t AddToRunningSum(uint8_t* out);
uint64_t StoreHeldAtAddress(uint8_t* code, uint64_t n);
uint64_t FoldMemberOffset(uint8_t* code, uint64_t n, uint64_t at, bool endFree, int64_t* disp);
uint64_t StoreHeldAtDisp(uint8_t* out, int64_t disp);
bool KeepsResultAddress(const uint8_t* code, uint64_t n);
void FloatRightHeld(float_ops::Seq& s, bool inRegister, bool single);
bool FloatEqualityValue(float_ops::Seq& s, bool leftSingle, int64_t equal);
void FloatRelationRight(float_ops::Seq& s, bool value, bool native, bool single);
void FloatRelationLeft(float_ops::Seq& s, bool leftSingle, Relation r);

// Operands, records and the remaining top-level sequences.
CallRegs CallRegsOf(bool windows);

// Function heads and exits (frames.cpp).
// The trace record of a traced function: the number into the ring that
// r12's table addresses, with the time-stamp counter when stamps is set.
uint64_t TraceRecord(uint8_t* out, uint32_t number, bool stamps);
// The bytes of that record at code[0..available): 42 (a ring entry of the
// number), 53 (with the two halves of the time-stamp counter) or 0 for none.
uint64_t TraceRecordLength(const uint8_t* code, uint64_t available);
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
// An asm instruction's global (the table's AsmNativeGlobal and
// AsmHighGlobal): [rip + disp32] rewritten for native code or the default
// form (statements.cpp).
AsmGlobalReloc AsmNativeGlobal(uint8_t* out, uint64_t* count, const VarRecord* v, uint64_t* field);
bool AsmHighGlobal(uint8_t* out, uint64_t* count, const VarRecord* v);
}  // namespace gen_x64

// The address of a temporary into rax (reg 0) or rcx (reg 1): frame
// temporaries from r14, data-area temporaries from the thread-context word
// 0x1E8. The bytes written.
uint64_t EmitX86TempAddress(uint8_t* out, const TempVarRecord* temp, int64_t reg);

}  // namespace zav
