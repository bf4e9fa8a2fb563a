// The floating-point assignment (GenFloatAssign): the right operand's value
// stored into the left operand's storage, converted on the way.
//
// Four cases, tried in order; the first three need both one-shot requests
// clear:
//   1. an integer into a float, C float or C double: the value converted
//      as a signed 64-bit integer (a QWORD of 2^63 or more comes out
//      negative), in both forms, so an integer is never copied as bits;
//   2. a C float into a double or the reverse: widened exactly, or rounded
//      to single precision;
//   3. a C float into a C float: 4 bytes;
//   4. everything else: the value copied unchanged, 8 bytes (4 bytes into
//      a C float, so the bytes after it stay as they were).
// Every case writes an external destination back in the default form.
#include "codegen/operators/float_ops.h"
#include "codegen/compile_context.h"
#include "codegen/operands/operands_context.h"
#include "codegen/target.h"
#include "codegen/operators/operators_float.h"

namespace zav {

using namespace float_ops;

namespace {

bool ValueInResult(const TYantCompiler* c) { return c->Context->Operands->OperandState.ResultState == ResultReg::Value; }

// Case 1: the integer value into the result register, converted, stored.
int64_t IntegerToFloat(TYantCompiler* c, ExprOperand* left, ExprOperand* right, int64_t rightClass) {
  const TargetOps& t = FloatTarget(c);
  const bool single = c->LeftType == TypeCode::CFloat;
  Seq s(c);
  s.Prepare(right, LoadMode::Value, rightClass);
  if (!s.ok()) return 0;
  EmitLoadThroughResult(c, c->InstrBuf, s.count(), right, IsNativeCode(c) ? 1 : 0);
  const int64_t rt = OperandFloatType(right);
  if (!ValueInResult(c)) {
    // The default form (and a native element the loader left as an
    // address): the value is read by the right operand's width and sign.
    const int64_t width = rt == TypeCode::CFloat ? 4 : rt != 0 ? 8 : NarrowWidth(c->RightType);
    const bool sign = rt == 0 && NarrowSigned(c->RightType);
    uint8_t* out = c->InstrBuf + *s.count();
    *s.count() += t.LoadThroughResultWidth(out, width, sign);
  }
  bool sse = false;
  s.Fixed([&](uint8_t* out) { return t.IntToFloatHeld(out, rt == 0, IsDoubleCode(rt), single, &sse); });
  s.Resolve(left);
  s.Fixed([&](uint8_t* out) { return t.StoreFloatHeld(out, single, sse); });
  return s.Finish(left, right, true);
}

// Case 2: a single widened to a double or a double rounded to a single.
int64_t SingleAndDouble(TYantCompiler* c, ExprOperand* left, ExprOperand* right, int64_t rightClass) {
  const TargetOps& t = FloatTarget(c);
  const bool rightSingle = c->RightType == TypeCode::CFloat;
  Seq s(c);
  s.Prepare(right, LoadMode::Value, rightClass);
  s.Fixed([&](uint8_t* out) { return t.HoldFloatConverted(out, rightSingle, ValueInResult(c)); });
  s.Resolve(left);
  s.Fixed([&](uint8_t* out) { return t.StoreHeldFloat(out, c->LeftType == TypeCode::CFloat); });
  return s.Finish(left, right, true);
}

// Case 3: a single into a single, 4 bytes.
int64_t SingleToSingle(TYantCompiler* c, ExprOperand* left, ExprOperand* right, int64_t rightClass) {
  const TargetOps& t = FloatTarget(c);
  Seq s(c);
  s.Prepare(right, LoadMode::Value, rightClass);
  s.Fixed([&](uint8_t* out) { return t.HoldSingle(out, ValueInResult(c)); });
  s.Resolve(left);
  s.Fixed(t.StoreHeldSingle);
  return s.Finish(left, right, true);
}

// Case 4: the value copied through rbx / x19 (a double into a double
// temporary through xmm0 where the target keeps held values).
int64_t CopyValue(TYantCompiler* c, ExprOperand* left, ExprOperand* right, int64_t rightClass) {
  const bool single = c->LeftType == TypeCode::CFloat;
  const TargetOps& t = FloatTarget(c);
  const TempVarRecord* held = TakeHeldFloat(c);
  if (held != nullptr && t.HeldFloatIntoCopyReg != nullptr && !single && DoubleTempOf(right) == held &&
      ResolvesWithoutCall(left)) {
    // The temporary's value is still in the float register the operation
    // that stored it left it in: it goes to rbx from there. The root of a
    // statement whose value nothing reads (a plain destination, the
    // temporary the expression's last operand) leaves the temporary read
    // by nothing, and its store is taken back; nothing reads rbx after it
    // either, so the value is stored from the float register itself.
    const bool root = c->RootValueUnused != 0 && left->base.prev == nullptr && right->base.next == nullptr &&
                      left->IdxCnt == 0 && left->MmbrIdxCnt == 0;
    if (root) DropHeldStore(c);
    // The member the chain began by reading is the destination: its
    // address is still in rax where nothing since wrote it.
    int64_t disp = 0;
    const bool kept = MemberAddressKept(c, left, &disp);
    Seq s(c);
    if (root && t.StoreHeldAtAddress != nullptr) {
      if (kept && disp != 0) {
        s.Fixed([&](uint8_t* out) { return t.StoreHeldAtDisp(out, disp); });
        return s.Finish(left, right, true);
      }
      if (!kept) s.Resolve(left);
      const uint64_t at = s.size();
      if (s.ok() && InstrFits(c, *s.count())) *s.count() = t.StoreHeldAtAddress(c->InstrBuf, *s.count());
      // Nothing reads rax after the statement's last store.
      if (!kept) (void)FoldMember(s, left, at, true);
      return s.Finish(left, right, true);
    }
    s.Fixed(t.HeldFloatIntoCopyReg);
    if (!kept) s.Resolve(left);
    s.Store(AsmReg::Rax, 0, AsmReg::Rbx, false);
    return s.Finish(left, right, true);
  }
  if (t.LoadDoubleHeld != nullptr && t.StoreDoubleHeld != nullptr && !single && !IsNativeCode(c) &&
      c->RightReady == 0 && c->LeftReady == 0 && IsDoubleCode(OperandFloatType(right)) &&
      DoubleTempOf(left) != nullptr) {
    // A double into a double temporary: through the float register, where
    // the operation that reads the temporary next finds it held; a value
    // held there before is moved aside first.
    const TempVarRecord* aside = MoveHeldAside(c, held, right);
    Seq s(c);
    s.Prepare(right, LoadMode::Value, rightClass);
    const uint64_t at = s.size();
    s.Fixed(t.LoadDoubleHeld);
    s.Resolve(left);
    // A whole variable or temporary read straight from its slot (the
    // temporary's resolution, a lea, writes rax at once; no position of
    // the sequence is recorded); a member's offset taken by the load.
    const int64_t disp = FoldMember(s, right, at, false);
    if (disp == 0 && t.ShortenFloatCopy != nullptr && s.ok() && ResolvesWithoutCall(right)) {
      *s.count() = t.ShortenFloatCopy(c->InstrBuf, *s.count());
    }
    s.Fixed(t.StoreDoubleHeld);
    const int64_t done = s.Finish(left, right, true);
    if (done != 0) {
      RecordHeldResult(c, left);
      KeepAside(c, left, aside);
      RecordKeptMember(c, right, disp);
    }
    return done;
  }
  Seq s(c);
  if (!Take(c->RightReady)) {
    // A constant is placed as a 32-bit float for a C float destination; a
    // variable keeps its kind (its storage is what the loader reads).
    if (single && rightClass == StorageCode::Constant) right->valueKind = TypeCode::CFloat;
    s.Prepare(right, LoadMode::Value, rightClass);
  }
  if (IsNativeCode(c) && ValueInResult(c)) {
    s.Mov(AsmReg::Rbx, AsmReg::Rax);
  } else {
    s.Load(AsmReg::Rbx, AsmReg::Rax, 0, single);
  }
  // A subscripted destination is reached through calls of the executive
  // that use rbx: the value waits in the context's scratch word meanwhile.
  const bool spill = !IsNativeCode(c) && c->LeftReady == 0 && left->IdxCnt != 0;
  if (spill) s.Store(AsmReg::R13, kCtxScratch, AsmReg::Rbx);
  if (Take(c->LeftReady)) {
    s.Mov(AsmReg::Rax, AsmReg::Rcx);
  } else {
    s.Resolve(left);
  }
  if (spill) s.Load(AsmReg::Rbx, AsmReg::R13, kCtxScratch);
  s.Store(AsmReg::Rax, 0, AsmReg::Rbx, single);
  return s.Finish(left, right, true);
}

}  // namespace

int64_t GenFloatAssign(TYantCompiler* c, ExprOperand* left, ExprOperand* right, int64_t rightClass) {
  const int64_t lt = c->LeftType;
  const int64_t rt = c->RightType;
  const bool noRequests = c->RightReady == 0 && c->LeftReady == 0;
  if (noRequests && IsFloatCode(lt) && IsIntCode(rt)) return IntegerToFloat(c, left, right, rightClass);
  if (noRequests && ((lt == TypeCode::CFloat && IsDoubleCode(rt)) ||
                     (IsDoubleCode(lt) && rt == TypeCode::CFloat))) {
    return SingleAndDouble(c, left, right, rightClass);
  }
  if (noRequests && lt == TypeCode::CFloat && rt == TypeCode::CFloat) {
    return SingleToSingle(c, left, right, rightClass);
  }
  return CopyValue(c, left, right, rightClass);
}

}  // namespace zav
