// The floating-point arithmetic groups: left += right (GenFloatAdd) and
// left *= right, left /= right, left -= right (GenFloatMulDivSub), on IEEE
// doubles, every load and store 64 bits wide, the result stored back into
// the left operand. No check is emitted: division by zero and overflow
// give infinities and NaNs.
//
// Two paths: on ARM64, with both operands bound (a constant's State is 0)
// and no one-shot request, four fixed words around the operand code; else
// the general path of both targets and forms, which on x86-64 computes
// with scalar SSE2 in both forms. The default form always reads the right
// operand through its address. The
// subtraction and division keep the right operand in r15 / x23 while the
// left operand is resolved, so that the result is left op right; on
// x86-64, where the left operand is a double temporary of the frame and
// the right one's address is in the result register, the left double is
// read from its slot first and the operation reads the right one through
// the result register instead (LeftSlotFirst), the same value stored.
//
// Where the target keeps them (x86-64), an operation of the default form
// into a whole double temporary leaves the value in xmm0 as well, and the
// operation compiled right after it takes that value from xmm0 where it
// is one of its operands (the right one, or the left one of a
// multiplication, division or subtraction) and the other resolves to an
// address without a call (a whole variable or temporary, or a double
// member of the object a plain local or global object variable holds).
// A double copied into a double temporary is held the same way
// (operators_float.cpp); where the copy finds another temporary held, that
// value moves into xmm1 first, and the operation right after the copy
// that takes the copy as its left operand and that temporary as its right
// one reads both from the registers (a.vx = a.vx - dx * b.mass * mag: the
// product is not read back from its temporary). The operand order of
// every operator stays as the general path has it, so the result is the
// same bit for bit.
#include <cstring>

#include "codegen/operators/float_ops.h"
#include "codegen/compile_context.h"
#include "codegen/operands/operand_services.h"
#include "codegen/operands/operands_context.h"
#include "codegen/operators/operators_context.h"
#include "codegen/operators/operators_float.h"
#include "codegen/operators/operator_groups.h"
#include "codegen/target.h"
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/detail/relocations.h"

#include "codegen/classes/classify.h"
namespace zav {

using namespace float_ops;

namespace {

namespace Code {
enum : int64_t { MulEq = 3, DivEq = 4, MinusEq = 5, PlusEq = 6 };
}  // namespace Code


FloatArith OperationOf(int64_t code) {
  switch (code) {
    case Code::MulEq: return FloatArith::Mul;
    case Code::DivEq: return FloatArith::Div;
    case Code::MinusEq: return FloatArith::Sub;
    default: return FloatArith::Add;
  }
}

// The target's fast path, where it has one: right value into the second
// float register, left value from its address, the operation stored at
// the left address.
int64_t FastPath(TYantCompiler* c, const TargetOps& t, int64_t code, ExprOperand* left, ExprOperand* right,
                 int64_t rightClass) {
  Seq s(c);
  s.Prepare(right, LoadMode::Value, rightClass);
  const bool value = c->Context->Operands->OperandState.ResultState == ResultReg::Value;
  s.Fixed([&](uint8_t* out) { return t.FloatRightIntoSecond(out, value); });
  s.Resolve(left);
  s.Fixed([&](uint8_t* out) { return t.FloatOperateAtResult(out, OperationOf(code)); });
  return s.Finish(left, right, true);
}

bool TakesFastPath(const TYantCompiler* c, const TargetOps& t, const ExprOperand* left, const ExprOperand* right) {
  return t.FloatOperateAtResult != nullptr && c->RightReady == 0 && c->LeftReady == 0 && OperandForm(left) != 0 &&
         OperandForm(right) != 0;
}

// Step 1 of the general path: the right operand prepared (unless it is
// ready); whether its value (1) or its address (2) is in the result
// register. The default form reads through the address.
int64_t PrepareRight(Seq& s, ExprOperand* right, int64_t rightClass) {
  TYantCompiler* c = s.c();
  if (Take(c->RightReady)) return ResultReg::Address;
  s.Prepare(right, LoadMode::Value, rightClass);
  if (!IsNativeCode(c)) return ResultReg::Address;
  return s.c()->Context->Operands->OperandState.ResultState == ResultReg::Value ? ResultReg::Value : ResultReg::Address;
}

// Step 3: the left operand's address into the result register.
void ResolveLeft(Seq& s, ExprOperand* left) {
  if (Take(s.c()->LeftReady)) {
    s.Mov(AsmReg::Rax, AsmReg::Rcx);
  } else {
    s.Resolve(left);
  }
}

bool NoCondLevelOpen(const TYantCompiler* c) { return c->Context->Operators->CondLevels.CondDepth == 0; }

// Both operands reached by loads alone (so that no position inside the
// sequence is recorded): the right slot goes into r15 at once.
void ShortenRight(Seq& s, const TargetOps& t, const ExprOperand* left, const ExprOperand* right) {
  TYantCompiler* c = s.c();
  if (t.ShortenFloatRight == nullptr || IsNativeCode(c) || !s.ok() || !ResolvesWithoutCall(left) ||
      !ResolvesWithoutCall(right)) {
    return;
  }
  *s.count() = t.ShortenFloatRight(c->InstrBuf, *s.count());
}

// The left operand a double temporary of the frame: from the move of the
// right operand's address into r15 on (rightAt in the sequence, nothing
// flushed since), the left double is read from its slot at once and the
// operation reads the right one through the result register, which still
// holds its address (an element's refusals come back with a scratch
// address there); the slot's address and the store follow as before.
void LeftSlotFirst(Seq& s, const TargetOps& t, uint64_t rightAt, uint64_t rightPos, const ExprOperand* left) {
  TYantCompiler* c = s.c();
  if (t.LeftSlotFirst == nullptr || IsNativeCode(c) || !s.ok() || c->CodePos != rightPos ||
      *s.count() < rightAt || *s.count() + 1 > kInstrBufRoom || DoubleTempOf(left) == nullptr) {
    return;
  }
  *s.count() = rightAt + t.LeftSlotFirst(c->InstrBuf + rightAt, *s.count() - rightAt);
}

// The double value of the call made last, which the operand loaders reach
// with lea rax, [context + result] alone (no float register written):
// named whole, still the operand that stands for that call's result.
bool DoubleCallResult(const TYantCompiler* c, const ExprOperand* op) {
  return op->valueKind == kCallResultKind && c->CallResultOperand == op && c->LastCallType == TypeCode::Float &&
         op->IdxCnt == 0 && op->MmbrVar == 0 && op->MmbrIdxCnt == 0;
}

// Which operand of this operation the last one left in xmm0: 2 the right,
// 1 the left, 0 neither (see TakeHeldFloat). With callRight, a held left
// value also takes the double value of the call made last on the right.
int64_t HeldOperand(TYantCompiler* c, const TargetOps& t, bool allowLeft, const ExprOperand* left,
                    const ExprOperand* right, bool callRight = false) {
  const TempVarRecord* held = TakeHeldFloat(c);
  if (held == nullptr || t.FloatOperateHeld == nullptr) return 0;
  if (DoubleTempOf(right) == held && ResolvesWithoutCall(left) && IsDoubleCode(OperandFloatType(left))) return 2;
  if (allowLeft && DoubleTempOf(left) == held &&
      ((ResolvesWithoutCall(right) && IsDoubleCode(OperandFloatType(right))) ||
       (callRight && DoubleCallResult(c, right)))) {
    return 1;
  }
  return 0;
}

// The held right temporary is read by this operation alone, from xmm0,
// so the store the operation before made into it can be taken back: the
// left operand is reached by loads alone and is another place; the
// binary compiler's result names the left operand's place in the right
// operand's stead and releases the temporary right after the operation,
// so no later item names it. A pinned temporary (the old value of a
// postfix step) is never released and keeps its store.
bool RightTempEndsHere(const ExprOperand* left, const ExprOperand* right) {
  const TempVarRecord* t = DoubleTempOf(right);
  return t != nullptr && t->pinned == 0 && DoubleTempOf(left) != t;
}

// The temporary held in the second float register beside the one this
// operation took from the first (MoveHeldAside), else null: taken once.
const TempVarRecord* TakeSecond(TYantCompiler* c) {
  OperatorsContext& o = *c->Context->Operators;
  const TempVarRecord* second = o.FloatSecondTaken;
  o.FloatSecondTaken = nullptr;
  return second;
}

// Whether the operand op is that temporary and the other one is not.
bool InSecond(const TempVarRecord* second, const ExprOperand* op, const ExprOperand* other) {
  return second != nullptr && DoubleTempOf(op) == second && DoubleTempOf(other) != second;
}

// The store MoveHeldAside kept the place of, taken out of the code where
// it is still there: nothing since recorded a site or flushed the buffer.
// Nothing read the temporary since (the code after it reads the value from
// the second register) and the code after it does not read the register
// the store's lea wrote; positions kept past it move with the code.
void TakeOutAsideStore(TYantCompiler* c, const TempVarRecord* second) {
  OperatorsContext& o = *c->Context->Operators;
  const uint64_t tail = o.FloatAsideTail;
  const uint64_t at = o.FloatAsideAt;
  const uint64_t pos = o.FloatAsidePos;
  o.FloatAsideTail = 0;
  if (tail == 0 || o.FloatAsideTemp != second || c->MeasurePass == 1 || c->CodeBuf == nullptr ||
      c->CodeSize < at + tail || c->CodePos < pos + tail || c->CodePos - pos != c->CodeSize - at ||
      NewestRelocEnd(c) > at) {
    return;
  }
  std::memmove(c->CodeBuf + at, c->CodeBuf + at + tail, c->CodeSize - at - tail);
  c->CodeSize -= tail;
  c->CodePos -= tail;
  if (o.KeptMemberVar != 0 && o.KeptMemberSize >= at + tail && o.KeptMemberPos >= pos + tail) {
    o.KeptMemberSize -= tail;
    o.KeptMemberPos -= tail;
  }
}

// Both values in float registers: the operation, then its store into the
// left operand (reached by loads alone). The store of the value moved
// aside is taken out where nothing reads its temporary after this
// operation: the right one, released with it, or the left one, which
// takes the result.
int64_t BothHeld(TYantCompiler* c, const TargetOps& t, int64_t code, bool leftInSecond, ExprOperand* left,
                 ExprOperand* right) {
  const TempVarRecord* second = DoubleTempOf(leftInSecond ? left : right);
  if (leftInSecond || RightTempEndsHere(left, right)) TakeOutAsideStore(c, second);
  Seq s(c);
  t.FloatOperateSecond(s, OperationOf(code), leftInSecond);
  s.Resolve(left);
  s.Fixed(t.StoreDoubleHeld);
  const int64_t done = s.Finish(left, right, true);
  if (done != 0) RecordHeldResult(c, left);
  return done;
}

// Whether left is the running sum the loop in compile keeps in a float
// register of its own beside its slot (LoadRunningSum, target.h), named
// whole.
bool IsRunningSum(const TYantCompiler* c, const TargetOps& t, const ExprOperand* left) {
  const OperandProcessState& st = c->Context->Operands->OperandState;
  return st.RunningSumVar != 0 && t.AddToRunningSum != nullptr && t.StoreDoubleHeld != nullptr &&
         OperandKindOf(left) == OperandKind::Local && OperandValue(left) == st.RunningSumVar && left->IdxCnt == 0 &&
         left->MmbrVar == 0 && left->MmbrIdxCnt == 0;
}

// The held term added to the running sum: the sum read from its register
// instead of its slot, then the store into the slot, which keeps it too.
// The add is its statement's one operation into the sum, so its root:
// where nothing reads the statement's value, the store goes straight into
// the slot.
int64_t RunningSumAdd(TYantCompiler* c, const TargetOps& t, ExprOperand* left, ExprOperand* right) {
  {
    Seq add(c);
    add.Fixed(t.AddToRunningSum);
    if (add.Finish(nullptr, nullptr, false) == 0) return 0;
  }
  Seq s(c);
  s.Resolve(left);
  if (c->RootValueUnused != 0 && t.StoreHeldAtAddress != nullptr) {
    if (s.ok() && InstrFits(c, *s.count())) *s.count() = t.StoreHeldAtAddress(c->InstrBuf, *s.count());
  } else {
    s.Fixed(t.StoreDoubleHeld);
  }
  const int64_t done = s.Finish(left, right, true);
  if (done != 0) RecordHeldResult(c, left);
  return done;
}

// The operation with one operand held in xmm0 (which, 2 right or 1 left).
// The right one held: the left operand's address, then the operation. The
// left one held: the right operand's address into r15 as the general path
// leaves it, then the left's address; neither loads a double, so xmm0 is
// kept.
int64_t HeldPath(TYantCompiler* c, const TargetOps& t, int64_t code, int64_t which, ExprOperand* left,
                 ExprOperand* right, int64_t rightClass) {
  // The held left temporary takes the result again: nothing reads what
  // the operation before stored into it (the right operand is another one,
  // reached by loads alone).
  if (which == 1 || RightTempEndsHere(left, right)) DropHeldStore(c);
  const TempVarRecord* second = TakeSecond(c);
  if (which == 2 && code == Code::PlusEq && IsRunningSum(c, t, left)) return RunningSumAdd(c, t, left, right);
  if (t.StoreDoubleHeld != nullptr && which == 1 && InSecond(second, right, left)) {
    return BothHeld(c, t, code, false, left, right);
  }
  if (t.StoreDoubleHeld != nullptr && which == 2 && InSecond(second, left, right)) {
    return BothHeld(c, t, code, true, left, right);
  }
  Seq s(c);
  if (which == 1 && t.FloatOperateHeldAtRight != nullptr && t.StoreDoubleHeld != nullptr) {
    // The left operand is the held temporary, whose address is a lea: the
    // right double is applied where its preparation leaves it, then the
    // temporary's address is taken for the store.
    s.Prepare(right, LoadMode::Value, rightClass);
    const uint64_t at = s.size();
    t.FloatOperateHeldAtRight(s, OperationOf(code));
    s.Resolve(left);
    // A member's offset goes into the operation; a slot is read at once.
    if (FoldMember(s, right, at, false) == 0 && t.ShortenFloatCopy != nullptr && s.ok()) {
      *s.count() = t.ShortenFloatCopy(c->InstrBuf, *s.count());
    }
    s.Fixed(t.StoreDoubleHeld);
    const int64_t done = s.Finish(left, right, true);
    if (done != 0) {
      RecordHeldResult(c, left);
      // Nothing here writes the second float register: its value stays
      // held there for the next operation.
      KeepAside(c, left, second);
    }
    return done;
  }
  if (which == 1) {
    s.Prepare(right, LoadMode::Value, rightClass);
    s.Mov(AsmReg::R15, AsmReg::Rax);
  }
  s.Resolve(left);
  if (which == 1) ShortenRight(s, t, left, right);
  t.FloatOperateHeld(s, OperationOf(code), which == 2);
  const int64_t done = s.Finish(left, right, true);
  if (done != 0) RecordHeldResult(c, left);
  return done;
}

// The add into the held left temporary: the right operand's preparation,
// the target's add of its double to the held value (right + left, as the
// general path adds), then the temporary's address and the store. The
// store the operation before made into the temporary is taken back, as
// for the other operations whose held left temporary takes the result.
int64_t HeldLeftAdd(TYantCompiler* c, const TargetOps& t, ExprOperand* left, ExprOperand* right,
                    int64_t rightClass) {
  DropHeldStore(c);
  if (InSecond(TakeSecond(c), right, left)) return BothHeld(c, t, Code::PlusEq, false, left, right);
  Seq s(c);
  s.Prepare(right, LoadMode::Value, rightClass);
  const uint64_t at = s.size();
  if (s.ok() && InstrFits(c, *s.count())) *s.count() = t.FloatAddHeldLeft(c->InstrBuf, *s.count());
  s.Resolve(left);
  (void)FoldMember(s, right, at, false);
  s.Fixed(t.StoreDoubleHeld);
  const int64_t done = s.Finish(left, right, true);
  if (done != 0) RecordHeldResult(c, left);
  return done;
}

// The operand's variable and member where it is a double member of the
// object a plain local object variable holds (its address the same
// wherever in one statement it is resolved); false else.
bool LocalObjectMember(const ExprOperand* op, uint64_t* var, uint64_t* member) {
  if (!PlainObjectMember(op) || op->valueKind != OperandKind::Local) return false;
  *var = op->valueWords[0];
  *member = op->MmbrVar;
  return true;
}

}  // namespace

namespace float_ops {

int64_t FoldMember(Seq& s, const ExprOperand* op, uint64_t at, bool endFree) {
  const TargetOps& t = CompileTarget();
  TYantCompiler* c = s.c();
  if (t.FoldMemberOffset == nullptr || !s.ok() || !PlainObjectMember(op)) return 0;
  int64_t disp = 0;
  *s.count() = t.FoldMemberOffset(c->InstrBuf, *s.count(), at, endFree, &disp);
  return disp;
}

void RecordKeptMember(TYantCompiler* c, const ExprOperand* right, int64_t disp) {
  OperatorsContext& o = *c->Context->Operators;
  o.KeptMemberVar = 0;
  const TargetOps& t = CompileTarget();
  uint64_t var = 0;
  uint64_t member = 0;
  if (t.KeepsResultAddress == nullptr || c->MeasurePass == 1 || c->CodeBuf == nullptr ||
      !LocalObjectMember(right, &var, &member)) {
    return;
  }
  // The held store's tail is the temporary's lea and the store; right
  // before it the member's double was loaded through its address.
  const uint64_t tail = o.FloatHeldTail;
  const uint64_t length = disp == 0 ? 4 : disp < 128 ? 5 : 8;
  if ((tail != 8 && tail != 11) || c->CodeSize < tail + length || c->CodePos < tail) return;
  const uint8_t* load = c->CodeBuf + c->CodeSize - tail - length;
  const uint8_t modrm = disp == 0 ? 0x00 : disp < 128 ? 0x40 : 0x80;
  if (load[0] != 0xF2 || load[1] != 0x0F || load[2] != 0x10 || load[3] != modrm) return;
  if (disp != 0 && (disp < 128 ? load[4] != disp : static_cast<int64_t>(LoadLe32(load + 4)) != disp)) return;
  o.KeptMemberDisp = disp;
  o.KeptMemberVar = var;
  o.KeptMemberField = member;
  o.KeptMemberSize = c->CodeSize - tail;
  o.KeptMemberPos = c->CodePos - tail;
}

bool MemberAddressKept(TYantCompiler* c, const ExprOperand* left, int64_t* disp) {
  *disp = 0;
  OperatorsContext& o = *c->Context->Operators;
  const uint64_t keptVar = o.KeptMemberVar;
  o.KeptMemberVar = 0;
  const TargetOps& t = CompileTarget();
  uint64_t var = 0;
  uint64_t member = 0;
  if (keptVar == 0 || t.KeepsResultAddress == nullptr || c->MeasurePass == 1 || c->CodeBuf == nullptr ||
      !NoCondLevelOpen(c) || !LocalObjectMember(left, &var, &member) || var != keptVar ||
      member != o.KeptMemberField) {
    return false;
  }
  // Nothing was flushed or taken back past the position, no site was
  // recorded after it, and the code since leaves the register as it is.
  const uint64_t at = o.KeptMemberSize;
  if (c->CodeSize < at || c->CodePos < o.KeptMemberPos || c->CodePos - o.KeptMemberPos != c->CodeSize - at ||
      NewestRelocEnd(c) > at) {
    return false;
  }
  if (!t.KeepsResultAddress(c->CodeBuf + at, c->CodeSize - at)) return false;
  if (o.KeptMemberDisp != 0 && t.StoreHeldAtDisp == nullptr) return false;
  *disp = o.KeptMemberDisp;
  return true;
}

bool ResolvesWithoutCall(const ExprOperand* op) {
  if (op->IdxCnt != 0 || op->MmbrIdxCnt != 0) return false;
  const int64_t k = op->valueKind;
  if (op->MmbrVar != 0) return PlainObjectMember(op);
  return k == OperandKind::Local || k == OperandKind::Global || k == OperandKind::Param ||
         k == OperandKind::FrameTemp || k == OperandKind::StaticTemp;
}

bool PlainParameterCopy(const ExprOperand* op) {
  if (op->valueKind != OperandKind::LookupLocal || op->IdxCnt != 0 || op->MmbrIdxCnt != 0 || op->MmbrVar != 0 ||
      op->CastClass != nullptr) {
    return false;
  }
  const auto* v = reinterpret_cast<const VarRecord*>(op->valueWords[0]);
  return IsRecord(v) && IsDoubleCode(v->type) && v->level == 0 && v->dims == 0 && v->dimList == nullptr &&
         v->storage != Storage::ByRef && v->storage != Storage::External;
}

bool PlainObjectMember(const ExprOperand* op) {
  if (op->IdxCnt != 0 || op->MmbrIdxCnt != 0 || op->CastClass != nullptr) return false;
  const VarRecord* m = OperandMember(op);
  if (m == nullptr || !IsDoubleCode(m->type) || m->level != 0 || m->dims != 0 || m->dimList != nullptr) return false;
  const int64_t k = op->valueKind;
  if (k != OperandKind::Local && k != OperandKind::Global) return false;
  const auto* v = reinterpret_cast<const VarRecord*>(op->valueWords[0]);
  return IsRecord(v) && v->type == TypeCode::Object && v->level == 0 && v->dims == 0 && v->dimList == nullptr &&
         v->storage != Storage::ByRef && v->storage != Storage::External;
}

const TempVarRecord* DoubleTempOf(const ExprOperand* op) {
  const int64_t k = op->valueKind;
  if (k != OperandKind::FrameTemp && k != OperandKind::StaticTemp) return nullptr;
  if (op->IdxCnt != 0 || op->MmbrIdxCnt != 0 || op->MmbrVar != 0) return nullptr;
  if (!IsDoubleCode(OperandFloatType(op))) return nullptr;
  return reinterpret_cast<const TempVarRecord*>(op->valueWords[0]);
}

void RecordHeldResult(TYantCompiler* c, const ExprOperand* left) {
  c->Context->Operators->FloatSecondTemp = nullptr;
  if (IsNativeCode(c) || !CompileTarget().floatOpsKeepHeldResult || !NoCondLevelOpen(c)) return;
  const TempVarRecord* t = DoubleTempOf(left);
  if (t == nullptr) return;
  OperatorsContext& o = *c->Context->Operators;
  o.FloatHeldTemp = t;
  o.FloatHeldEnd = c->CodePos;
  // The store's bytes are read back where this pass emits them.
  const TargetOps& target = CompileTarget();
  o.FloatHeldTail = target.HeldStoreTail != nullptr && t->isFrameTemp == 1 && c->MeasurePass != 1 &&
                            c->CodeBuf != nullptr
                        ? target.HeldStoreTail(c->CodeBuf, c->CodeSize, t->offset)
                        : 0;
}

void DropHeldStore(TYantCompiler* c) {
  OperatorsContext& o = *c->Context->Operators;
  const uint64_t tail = o.FloatHeldTakenTail;
  o.FloatHeldTakenTail = 0;
  if (tail == 0 || c->CodeSize < tail || NewestRelocEnd(c) > c->CodeSize - tail) return;
  (void)TakeBackCode(c, tail);
}

const TempVarRecord* TakeHeldFloat(TYantCompiler* c) {
  OperatorsContext& o = *c->Context->Operators;
  const TempVarRecord* held = o.FloatHeldTemp;
  const uint64_t end = o.FloatHeldEnd;
  const uint64_t tail = o.FloatHeldTail;
  const TempVarRecord* second = o.FloatSecondTemp;
  o.FloatHeldTemp = nullptr;
  o.FloatHeldEnd = 0;
  o.FloatHeldTail = 0;
  o.FloatHeldTakenTail = 0;
  o.FloatSecondTemp = nullptr;
  o.FloatSecondTaken = nullptr;
  if (held == nullptr || end != c->CodePos || IsNativeCode(c) || !CompileTarget().floatOpsKeepHeldResult ||
      c->RightReady != 0 || c->LeftReady != 0 || !NoCondLevelOpen(c)) {
    o.KeptMemberVar = 0;
    return nullptr;
  }
  o.FloatHeldTakenTail = tail;
  o.FloatSecondTaken = second;
  return held;
}

const TempVarRecord* MoveHeldAside(TYantCompiler* c, const TempVarRecord* held, const ExprOperand* right) {
  const TargetOps& t = CompileTarget();
  if (held == nullptr || t.HeldIntoSecond == nullptr || t.FloatOperateSecond == nullptr ||
      DoubleTempOf(right) == held || !(ResolvesWithoutCall(right) || PlainParameterCopy(right))) {
    return nullptr;
  }
  // The store the held value's operation made stays for now: the
  // temporary may be read again, and its bytes no longer end the code. Its
  // place is kept for the operation that reads the value from the second
  // register (TakeOutAsideStore).
  OperatorsContext& o = *c->Context->Operators;
  const uint64_t tail = o.FloatHeldTakenTail;
  o.FloatHeldTakenTail = 0;
  o.FloatAsideTemp = held;
  o.FloatAsideTail = 0;
  if (tail != 0 && c->MeasurePass != 1 && c->CodeBuf != nullptr && c->CodeSize >= tail && c->CodePos >= tail &&
      NewestRelocEnd(c) <= c->CodeSize - tail) {
    o.FloatAsideTail = tail;
    o.FloatAsideAt = c->CodeSize - tail;
    o.FloatAsidePos = c->CodePos - tail;
  }
  Seq s(c);
  s.Fixed(t.HeldIntoSecond);
  return s.Finish(nullptr, nullptr, false) != 0 ? held : nullptr;
}

void KeepAside(TYantCompiler* c, const ExprOperand* left, const TempVarRecord* aside) {
  OperatorsContext& o = *c->Context->Operators;
  if (aside != nullptr && o.FloatHeldTemp != nullptr && o.FloatHeldTemp == DoubleTempOf(left) &&
      o.FloatHeldTemp != aside) {
    o.FloatSecondTemp = aside;
  }
}

}  // namespace float_ops

int64_t GenFloatAdd(TYantCompiler* c, int64_t code, ExprOperand* left, ExprOperand* right,
                    int64_t rightClass) {
  const TargetOps& t = FloatTarget(c);
  if (TakesFastPath(c, t, left, right)) return FastPath(c, t, code, left, right, rightClass);
  // A held left value is taken where the target adds the right double to
  // it with the right one still the first operand.
  const int64_t held = HeldOperand(c, t, t.FloatAddHeldLeft != nullptr && t.StoreDoubleHeld != nullptr, left, right);
  if (held == 1) return HeldLeftAdd(c, t, left, right, rightClass);
  if (held != 0) return HeldPath(c, t, code, held, left, right, rightClass);
  const bool native = IsNativeCode(c);
  Seq s(c);
  const int64_t rightForm = PrepareRight(s, right, rightClass);
  t.FloatAddRight(s, rightForm == ResultReg::Value, native);
  ResolveLeft(s, left);
  ShortenRight(s, t, left, right);
  t.FloatAddLeft(s, native);
  const int64_t done = s.Finish(left, right, true);
  if (done != 0) RecordHeldResult(c, left);
  return done;
}

int64_t GenFloatMulDivSub(TYantCompiler* c, int64_t code, ExprOperand* left, ExprOperand* right,
                          int64_t rightClass) {
  const TargetOps& t = FloatTarget(c);
  if (TakesFastPath(c, t, left, right)) return FastPath(c, t, code, left, right, rightClass);
  // The right one may be a double call's value where the target applies
  // it to the held value where its preparation leaves its address.
  const int64_t held = HeldOperand(c, t, true, left, right, t.FloatOperateHeldAtRight != nullptr);
  if (held != 0) return HeldPath(c, t, code, held, left, right, rightClass);
  Seq s(c);
  const int64_t rightForm = PrepareRight(s, right, rightClass);
  const uint64_t rightAt = s.size();
  const uint64_t rightPos = c->CodePos;
  s.Mov(AsmReg::R15, AsmReg::Rax);
  ResolveLeft(s, left);
  ShortenRight(s, t, left, right);
  t.FloatOperateLeft(s, OperationOf(code), rightForm == ResultReg::Value, IsNativeCode(c));
  LeftSlotFirst(s, t, rightAt, rightPos, left);
  const int64_t done = s.Finish(left, right, true);
  if (done != 0) RecordHeldResult(c, left);
  return done;
}

}  // namespace zav
