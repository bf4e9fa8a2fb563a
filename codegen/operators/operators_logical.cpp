// The logical operators: GenLogicalOp, the && of two operands that are
// both compiled already, and the short-circuit && and || that the parser
// hands over in two steps.
//
// Short circuit: the first step tests the left operand and jumps over the
// rest of the first step when the left operand does not decide (|| jumps
// when it is zero, && when it is not); what follows the test presets the
// result (1 for ||, 0 for &&) and jumps to the end. The right operand's
// code lands after that jump; the second step stores its truth value and
// lands the end jump. So the right operand runs only when the left one
// does not decide. Both steps compile their assignments and comparisons
// as values (CondMode 0 for the step, the caller's put back on every
// exit).
#include <initializer_list>

#include "codegen/operators/materialize.h"
#include "codegen/compile_context.h"
#include "codegen/operators/jumps.h"
#include "codegen/classes/classify.h"
#include "codegen/operators/operators_context.h"
#include "codegen/target.h"
#include "codegen/operators/conditional_logic.h"
#include "codegen/detail/requests.h"
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/operands/operand_services.h"
#include "codegen/operands/operands.h"
#include "codegen/operators/operators_binary.h"
#include "codegen/shared_layout.h"

#include "codegen/operands/operand_services.h"
namespace zav {

namespace {

constexpr int64_t kCondTaken = 2;   // CondMode: the operation is the whole condition
constexpr int64_t kCondDone = 3;

// CondMode 0 for the length of a step.
class ValueContext {
 public:
  explicit ValueContext(TYantCompiler* c) : c_(c), saved_(c->CondMode) { c->CondMode = 0; }
  ~ValueContext() { c_->CondMode = saved_; }
  ValueContext(const ValueContext&) = delete;
  ValueContext& operator=(const ValueContext&) = delete;

 private:
  TYantCompiler* c_;
  int64_t saved_;
};

// The fixed instructions of the operator, written by the target at
// InstrBuf + *count.
void Put(TYantCompiler* c, uint64_t* count, uint64_t (*TargetOps::*op)(uint8_t*)) {
  *count += (CodeTarget(c).*op)(c->InstrBuf + *count);
}

// The two stores of one outcome: [rcx] = value, LastCondFalse = the other.
void StoreOutcome(TYantCompiler* c, uint64_t* count, int64_t value) {
  uint8_t* out = c->InstrBuf + *count;
  *count += CodeTarget(c).StoreLogicalOutcome(out, value != 0);
}

// A jump record to the condition's false label for the branch whose
// patch field is at patch (module positions).
void RecordFalseJump(TYantCompiler* c, uint64_t patch, uint64_t end) {
  JumpRecord* r = AddJumpRecord(c, 0, static_cast<uint64_t>(c->CondFalseLabel));
  if (r == nullptr) return;  // none while measuring
  r->IsCond = 1;
  r->PatchOff = patch;
  r->EndOff = end;
}

// Points the unconditional jump at InstrBuf + at to InstrBuf + target.
void PatchLongJump(TYantCompiler* c, uint64_t at, uint64_t target) {
  CodeTarget(c).AimJumpAt(c->InstrBuf + at, static_cast<int64_t>(target - at));
}

// The operand's value type as the default form reads it: a variable's (its
// member's when it reaches one), a temporary's; else 0.
int64_t HighValueType(const ExprOperand* op) {
  const int64_t k = OperandKindOf(op);
  const uint64_t value = OperandValue(op);
  if (value == 0) return 0;
  if (k == OperandKind::Global || k == OperandKind::Local || k == OperandKind::LookupLocal ||
      k == OperandKind::Param || k == OperandKind::RefParam || k == OperandKind::External) {
    if (OperandMember(op) != nullptr) return OperandMember(op)->type;
    const auto* v = reinterpret_cast<const VarRecord*>(value);
    return IsRecord(v) ? v->type : 0;
  }
  if (k == OperandKind::StaticTemp || k == OperandKind::FrameTemp) {
    const auto* t = reinterpret_cast<const TempVarRecord*>(value);
    return IsRecord(t) ? t->type : 0;
  }
  return 0;
}

// The left operand's address into the pointer register (rcx / x1).
void LeftAddressIntoRcx(TYantCompiler* c, ExprOperand* left, uint64_t* count) {
  if (c->bPtrOperand == 1) c->bArgLoad = 1;
  GetIOpr(c, left, count, LoadMode::Value, 0);
  c->bArgLoad = 0;
  Put(c, count, &TargetOps::MovResultToPtrReg);
}

bool IsOr(const ExprOperand* node) { return node != nullptr && OperandOp(node) == ExprOp::LogOr; }

// The assignment target = source through the binary-expression compiler,
// the target's record made here and freed after.
int64_t AssignTo(TYantCompiler* c, VarRecord* target, ExprOperand* source) {
  ExprOperand* dest = NewLocalVarOperand(c, target);
  if (dest == nullptr || source == nullptr) {
    FreeOperand(dest);
    return 0;
  }
  const int64_t ok = c->BinaryOp(ExprOp::Eq, dest, source);
  FreeOperand(dest);
  return ok;
}

// The left operand tested with the recorded jump of the level about to
// open (je for ||, jne for &&), then the level opened; a call result still
// waiting is stored before the jump.
void TestAndOpen(TYantCompiler* c, ExprOperand* left, bool isOr) {
  CondLevelStack& s = c->Context->Operators->CondLevels;
  SpillWaitingCallResult(c);
  s.CondJumpPending = 1;
  s.CondJumpOpcode = isOr ? LongJump::Je : LongJump::Jne;
  (void)c->TestOperand(left);
  s.CondJumpPending = 0;
  s.CondJumpOpcode = LongJump::Je;
  ++s.CondDepth;
}

// The truth value of the right operand into zero (a constant folds).
int64_t TruthInto(TYantCompiler* c, ExprOperand* right, ExprOperand* zero) {
  if (OperandForm(right) == 0) {
    zero->valueWords[0] = OperandValue(right) != 0 ? 1 : 0;
    return 1;
  }
  return c->BinaryOp(ExprOp::NotEq, right, zero);
}

// Kind and Val of the result; no subscripts, no member (the lists are
// dropped from the record, not freed), State 5.
void BindResult(ExprOperand* op, int64_t kind, uint64_t value) {
  op->valueKind = kind;
  op->valueWords[0] = value;
  op->IdxCnt = 0;
  op->Idx = nullptr;
  op->MmbrIdxCnt = 0;
  op->MmbrIdx = nullptr;
  op->MmbrVar = 0;
  op->base.kind = kOperandBound;
}

bool CloseLevelOpen(TYantCompiler* c) {
  if (c->Context->Operators->CondLevels.CondDepth != 0) return true;
  c->ReportError("internal: a logical operator ends where none is open");
  return false;
}

}  // namespace

int64_t GenLogicalOp(TYantCompiler* c, ExprOperand* left, ExprOperand* right, int64_t rightMode) {
  const bool native = IsNativeCode(c);
  const TargetOps& t = CodeTarget(c);
  const bool jumpForm = c->CondMode == kCondTaken;
  uint64_t count = 0;

  // 1. A right operand already in the result register is kept in r15 / x23.
  const bool rightReady = c->RightReady != 0;
  if (rightReady) Put(c, &count, &TargetOps::KeepRightResult);

  // 2. The left operand's address into the pointer register.
  if (c->LeftReady != 0) {
    c->LeftReady = 0;
  } else {
    LeftAddressIntoRcx(c, left, &count);
  }

  // 3. The left test, unless the condition tests it itself or the left
  // operand's test left a pending jump.
  bool leftTest = false;
  uint64_t l = 0;
  if (!jumpForm && c->Context->Operators->LogicalTests.PendingJumpPos == 0) {
    leftTest = true;
    l = count + t.leftZeroJumpAt;
    Put(c, &count, &TargetOps::LeftZeroJump);
  }

  // 4, 5. The right operand and its test. A right operand without storage
  // (mode 2) is prepared as a constant too: the test reads it through the
  // result register like every other.
  int64_t testReg = AsmReg::Rax;
  bool nativeTest = false;
  if (rightReady) {
    c->RightReady = 0;
    testReg = AsmReg::R15;
  } else {
    PrepareOperand(c, right, &count, LoadMode::Value, rightMode, 0);
    c->bMove = 0;
    nativeTest = native;
  }
  const int64_t rk = OperandKindOf(right);
  const bool held = native && (rk == OperandKind::FrameTemp || rk == OperandKind::Param) &&
                    right->MmbrVar == 0 && right->IdxCnt == 0;
  if (nativeTest) {
    EmitResultZeroTest(c, &count, c->RightType, held ? 1 : 0);
  } else if (testReg == AsmReg::R15) {
    const bool viaAddress = !held;
    count += t.KeptRightZeroTest(c->InstrBuf + count, viaAddress);
  } else {
    // Held, or in the integer result state: the register holds the value
    // itself (the preparation loaded it); else it holds its address.
    const bool viaAddress = !(held || IsIntResultState(c));
    const int64_t width = viaAddress ? NarrowElementTestWidth(right) : 0;
    count += width != 0 ? t.ResultZeroTest(c->InstrBuf + count, width) : t.ZeroCompare(c->InstrBuf + count, viaAddress);
  }

  // 6. J.
  const uint64_t j = count;
  uint64_t& pending = c->Context->Operators->LogicalTests.PendingJumpPos;

  if (jumpForm) {
    // 7. The condition's jump to its false label; a pending jump of the
    // left test gets a record of its own.
    (void)EmitCondJumpLong(c, LongJump::Je, &count);
    RecordFalseJump(c, c->CodePos + count - 4, c->CodePos + count);
    if (pending != 0) {
      RecordFalseJump(c, pending + t.jumpFieldAt, pending + t.jumpOriginAt);
    }
    PopPendingJump(c);
    c->CondMode = kCondDone;
  } else {
    // 8. The value: 1 or 0 into the left operand's storage.
    count += EmitCondJumpShort(c, count, ShortJump::Je);
    StoreOutcome(c, &count, 1);
    const uint64_t e = count;
    Put(c, &count, &TargetOps::JumpPlaceholder);
    // The pending jump of the left test was emitted before the left
    // operand came into its storage (its temporary may hold a value of an
    // earlier statement): it lands here, where the storage is taken again
    // and given the 0.
    uint64_t pad = 0;
    if (pending != 0) {
      pad = count;
      LeftAddressIntoRcx(c, left, &count);
    }
    const uint64_t f = count;
    PatchJumpTarget(c, j, f);
    if (leftTest) {
      t.AimCondJumpAt(c->InstrBuf + l, static_cast<int64_t>(f - l));
    }
    StoreOutcome(c, &count, 0);
    const uint64_t p = count;
    if (pending != 0 && c->MeasurePass == 0) {
      if (c->CodeBuf == nullptr || pending + t.jumpBytes > c->CodeSize) {
        c->ReportError("internal: the pending jump of a logical and lies outside the module code");
      } else {
        t.AimJumpAt(c->CodeBuf + pending, static_cast<int64_t>(c->CodePos + pad - pending));
        NoteJumpLanding(c, c->CodePos + pad);
      }
    }
    PopPendingJump(c);
    PatchLongJump(c, e, p);
  }

  // 9.
  (void)EmitCodeHere(c, c->InstrBuf, count);
  c->CodePos += count;
  return 1;
}

int64_t CompileLogicalAndOr(TYantCompiler* c, ExprOperand* node, ExprOperand* left, ExprOperand* right) {
  if (!IsNativeCode(c)) return CompileLogicalAndOrHigh(c, node, left, right);
  ValueContext values(c);
  CondLevelStack& s = c->Context->Operators->CondLevels;
  const bool isOr = IsOr(node);

  if (right == nullptr) {
    // First step.
    if (!InFunction(c)) {
      c->ReportError(kMsgLogicalOutsideFunction);
      return 0;
    }
    if (s.CondDepth >= kCondLevelLimit) {
      c->ReportError(kMsgLogicalNestedTooDeeply);
      return 0;
    }
    if (left == nullptr) return 0;
    ExprOperand* tested = left;
    ExprOperand* stored = nullptr;
    if (OperandForm(left) == 0) {
      // A constant is stored into an int local, which is tested.
      VarRecord* v = NewFrameResultVar(c, TypeCode::Int);
      if (v == nullptr || AssignTo(c, v, left) == 0) return 0;
      stored = NewLocalVarOperand(c, v);
      if (stored == nullptr) return 0;
      tested = stored;
    }
    TestAndOpen(c, tested, isOr);
    FreeOperand(stored);
    const uint64_t level = s.CondDepth - 1;
    VarRecord* h = NewFrameResultVar(c, TypeCode::Int);
    s.CondResultVar[level] = h;
    ExprOperand* preset = NewIntConstOperand(c, isOr ? 1 : 0);
    const int64_t ok = h != nullptr ? AssignTo(c, h, preset) : 0;
    FreeOperand(preset);
    s.CondEndSite[level] = EmitEndOfBranchJump(c);
    (void)PatchJumpToHere(c, s.CondFalseSite[level]);
    return ok;
  }

  // Second step.
  if (!CloseLevelOpen(c)) return 0;
  const uint64_t level = s.CondDepth - 1;
  VarRecord* h = s.CondResultVar[level];
  ExprOperand* zero = NewIntConstOperand(c, 0);
  if (zero == nullptr || TruthInto(c, right, zero) == 0) {
    FreeOperand(zero);
    return 0;
  }
  const int64_t ok = AssignTo(c, h, zero);
  FreeOperand(zero);
  (void)PatchJumpToHere(c, s.CondEndSite[level]);
  --s.CondDepth;
  BindResult(right, OperandKind::Local, reinterpret_cast<uint64_t>(h));
  return ok;
}

int64_t CompileLogicalAndOrHigh(TYantCompiler* c, ExprOperand* node, ExprOperand* left,
                                ExprOperand* right) {
  ValueContext values(c);
  CondLevelStack& s = c->Context->Operators->CondLevels;
  const int64_t local = InFunction(c) ? 1 : 0;

  if (right == nullptr) {
    // First step.
    if (s.CondDepth >= kCondLevelLimit) {
      c->ReportError(kMsgLogicalNestedTooDeeply);
      return 0;
    }
    if (left == nullptr) return 0;
    if (OperandForm(left) == 0) (void)MaterializeOperand(c, left, local, 0);
    if (HighValueType(left) == TypeCode::Variant) OperandStorageCode(c, TypeCode::Int, left);
    TestAndOpen(c, left, IsOr(node));
    const uint64_t level = s.CondDepth - 1;
    ExprOperand* preset = NewIntConstOperand(c, IsOr(node) ? 1 : 0);
    if (preset == nullptr) return 0;
    (void)MaterializeOperand(c, preset, local, 0);
    const int64_t kind = OperandKindOf(preset);
    const uint64_t temp = OperandValue(preset);
    FreeOperand(preset);
    if ((kind != OperandKind::StaticTemp && kind != OperandKind::FrameTemp) || !IsRecord(reinterpret_cast<void*>(temp))) {
      c->ReportError("internal: the preset of a logical operator is in no temporary");
      return 0;
    }
    s.CondHighIsObject[level] = 0;
    s.CondHighTemp[level] = reinterpret_cast<TempVarRecord*>(temp);
    s.CondHighTempKind[level] = static_cast<uint64_t>(kind);
    s.CondEndSite[level] = EmitEndOfBranchJump(c);
    (void)PatchJumpToHere(c, s.CondFalseSite[level]);
    return 1;
  }

  // Second step.
  if (!CloseLevelOpen(c)) return 0;
  if (HighValueType(right) == TypeCode::Variant) OperandStorageCode(c, TypeCode::Int, right);
  ExprOperand* zero = NewIntConstOperand(c, 0);
  if (zero == nullptr || TruthInto(c, right, zero) == 0) {
    FreeOperand(zero);
    return 0;
  }
  const int64_t ok = CompileConditionalHigh(c, node, nullptr, zero);
  BindResult(right, OperandKindOf(zero), OperandValue(zero));
  FreeOperand(zero);
  return ok;
}

}  // namespace zav
