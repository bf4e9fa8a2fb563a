// Private to codegen/: what the floating-point groups, the in-place unary
// operators and the vector assignment share: one sequence built in
// InstrBuf from offset 0 (the sequences of FloatTarget's table, operand
// services and assembler requests in order), the type codes they test,
// and the common end (EmitCode, CodePos, the default form's external
// write-back).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <source_location>

#include "codegen/code_buffer/code_buffer.h"
#include "codegen/detail/requests.h"
#include "codegen/lowering/requests.h"
#include "codegen/operands/operands.h"
#include "codegen/operators/operations.h"
#include "codegen/shared_layout.h"

namespace zav::float_ops {

inline bool IsDoubleCode(int64_t t) { return TypeFactsOf(t).floating && TypeFactsOf(t).width == 8; }
inline bool IsFloatCode(int64_t t) { return TypeFactsOf(t).floating; }
// The integer right types of the conversion to floating point: the C
// integers of every width, int and int64.
inline bool IsIntCode(int64_t t) { return TypeFactsOf(t).integer; }

// The steps of a floating-point sequence (float_ops::Seq,
// lowering/requests.h) that call the operand services.
inline void Seq::Prepare(ExprOperand* op, int64_t mode, int64_t storage) {
  if (ok()) PrepareOperand(c_, op, &n_, mode, storage, 0);
}
inline void Seq::Resolve(ExprOperand* op) {
  if (ok()) GetWrittenOperand(c_, op, &n_);
}
inline int64_t Seq::Finish(ExprOperand* left, ExprOperand* right, bool storeHigh, std::source_location site) {
  if (!ok()) return 0;
  (void)EmitCodeHere(c_, c_->InstrBuf, n_, site);
  c_->CodePos += n_;
  if (storeHigh) StoreHighResult(c_, left, right);
  return 1;
}

// A whole local, global, by-value parameter or temporary (no subscript,
// no member), or a plain object member (below): its resolution is an
// address computation alone, with no call, so the float registers are
// kept across it.
bool ResolvesWithoutCall(const ExprOperand* op);
// A by-value double parameter read through its local copy (no subscript,
// member or cast): its resolution is the address of its frame slot.
bool PlainParameterCopy(const ExprOperand* op);
// A double member (no subscript, no cast) of the object a local or global
// object variable holds (not by reference, not another module's): its
// resolution loads the variable's word, probes the object's first byte
// and adds the member's offset, in the result register alone.
bool PlainObjectMember(const ExprOperand* op);
// The record of a whole temporary of a double, else null.
const TempVarRecord* DoubleTempOf(const ExprOperand* op);
// The temporary whose value the default form's last floating-point
// operation left in xmm0 as well, where it still is there (nothing was
// emitted since, no ?:, && or || level is open now or was then, no
// one-shot request is pending, and the target keeps such values), else
// null. The record is cleared either way: the next operation takes it.
const TempVarRecord* TakeHeldFloat(TYantCompiler* c);
// The store of the value TakeHeldFloat gave, which the operation before
// made into the temporary, taken back from the code (nothing is emitted
// in between): for an operation that reads the value from the register
// and after which nothing reads what that store wrote. Kept where the
// target does not know the store's bytes, in the measuring pass, and
// where a relocation site lies in them.
void DropHeldStore(TYantCompiler* c);
// Before a double (right) is copied into a held temporary while the last
// operation's temporary is held in the float result register: that value
// moved into the second float register (the target's HeldIntoSecond),
// where the copy's right operand is reached by loads alone (or is a plain
// parameter's copy) and is another place. The temporary moved aside, else null (nothing emitted).
const TempVarRecord* MoveHeldAside(TYantCompiler* c, const TempVarRecord* held, const ExprOperand* right);
// After that copy recorded its temporary (left) as held: the temporary
// moved aside is held in the second register for the next operation,
// which may read it from there where it is that operation's right operand.
void KeepAside(TYantCompiler* c, const ExprOperand* left, const TempVarRecord* aside);
// After an operation of the default form into a whole double temporary
// (left) that leaves its value in xmm0 as well: the next operation may
// take it from there (see TakeHeldFloat).
void RecordHeldResult(TYantCompiler* c, const ExprOperand* left);
// After a double member (right) of the object a plain local object
// variable holds was copied into a held temporary: the member and the
// code position where the result register still holds its address (the
// load right before the temporary's store; disp: the member's offset the
// load took as its displacement, the register holding the object's
// address), where the target keeps such positions; else no member is kept.
void RecordKeptMember(TYantCompiler* c, const ExprOperand* right, int64_t disp);
// Whether the result register holds the address of the left operand now
// (less *disp, the offset to store at):
// the member RecordKeptMember kept, with nothing emitted since that writes
// the register or memory (the target's KeepsResultAddress), no site
// recorded and no ?:, && or || level open. The kept member is cleared.
bool MemberAddressKept(TYantCompiler* c, const ExprOperand* left, int64_t* disp);
// Where op is a plain object member whose resolution ends at position at
// of the sequence and the instruction there alone uses its address: the
// member's offset folded into that instruction (the target's
// FoldMemberOffset; endFree: nothing after the sequence reads the result
// register). The offset folded, 0 for none.
int64_t FoldMember(Seq& s, const ExprOperand* op, uint64_t at, bool endFree);

}  // namespace zav::float_ops
