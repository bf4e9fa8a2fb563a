// The conditional operator c ? a : b, in three steps on the level stack:
// the opening step tests c with a jump to the second branch, the middle
// step stores a into the result and jumps to the end, the closing step
// stores b and lands the jumps.
//
// Native code keeps the result in a new 24-byte local H whose type the
// first branch gives; when the second branch needs a wider numeric type
// (CommonNumericType), a second local N of that type takes both values,
// the first one converted on its own path:
//   test c, jcc L1 | H = a | jmp L2 | L1: [clear N] N = b | jmp L3 |
//   L2: [clear N] N = H | L3: result N
// The default form keeps the result in the temporary of the first branch:
// the second branch is converted to its type and evaluated into a
// temporary of its own, whose words are then moved into the first one by
// inline code (and cleared, so that the value has one owner); an object
// first branch gets a result variable that both branches are assigned to.
#include <initializer_list>

#include "codegen/operators/materialize.h"
#include "codegen/compile_context.h"
#include "codegen/classes/classify.h"
#include "codegen/operators/operators_context.h"
#include "codegen/operators/conditional_logic.h"
#include "codegen/detail/requests.h"
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/operands/operand_services.h"
#include "codegen/operands/operands.h"
#include "codegen/shared_layout.h"
#include "codegen/target.h"

#include "codegen/operands/operand_services.h"
namespace zav {

namespace {

constexpr uint64_t kResultSlotBytes = 24;
constexpr uint64_t kMoveWordLimit = 120;     // the move copies at most 15 words

// What the value of an operand is declared as: a temporary's or member
// result's record, a variable's (its member's when it reaches one).
struct ValueShape {
  int64_t type = 0;
  int64_t level = 0;
  int64_t pointee = 0;
  bool array = false;
  ClassRecord* cls = nullptr;
};

// The shape a temporary's or a variable's record declares.
template <typename Record>
ValueShape ShapeOfRecord(const Record* r) {
  ValueShape s;
  s.type = r->type;
  s.level = r->level;
  s.pointee = r->pointee;
  s.array = r->dimList != nullptr;
  s.cls = r->classRecord;
  return s;
}

ValueShape ShapeOf(const ExprOperand* op) {
  const int64_t k = OperandKindOf(op);
  const uint64_t value = OperandValue(op);
  if (IsMemberRecordKind(k)) {
    const auto* t = reinterpret_cast<const TempVarRecord*>(value);
    if (!IsRecord(t)) return {};
    // A member read through an object that a temporary holds (o.q.n: the
    // temporary holds o.q) has the member's shape, not the object's.
    const VarRecord* m = OperandMember(op);
    if (t->type == TypeCode::Object && m != nullptr) return ShapeOfRecord(m);
    return ShapeOfRecord(t);
  }
  if (IsVariableOperandKind(k)) {
    const VarRecord* v = OperandMember(op);
    if (v == nullptr) v = reinterpret_cast<const VarRecord*>(value);
    if (!IsRecord(v)) return {};
    return ShapeOfRecord(v);
  }
  return {};
}

bool IsPlainTemp(const ExprOperand* op) {
  const int64_t k = OperandKindOf(op);
  return (k == OperandKind::StaticTemp || k == OperandKind::FrameTemp) && op->MmbrVar == 0 &&
         op->IdxCnt == 0;
}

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

// target = source through the binary-expression compiler (the target's
// operand is made here and freed after).
int64_t AssignVar(TYantCompiler* c, VarRecord* target, ExprOperand* source, bool anyStorage) {
  ExprOperand* dest = anyStorage ? NewVarOperand(c, target) : NewLocalVarOperand(c, target);
  if (dest == nullptr || source == nullptr) {
    FreeOperand(dest);
    return 0;
  }
  const int64_t ok = c->BinaryOp(ExprOp::Eq, dest, source);
  FreeOperand(dest);
  return ok;
}

// mov qword ptr [rbp + offset], 0 (ARM64 str xzr, [x29, #offset]).
void EmitClearFrameSlot(TYantCompiler* c, int64_t offset) {
  uint8_t* out = c->InstrBuf;
  const uint64_t n = CodeTarget(c).ClearFrameSlot(out, offset);
  (void)EmitCodeHere(c, out, n);
  c->CodePos += n;
}

// The value of the call compiled last, a variant, still in the result
// slot (default form).
bool IsPendingCallVariant(const TYantCompiler* c, const ExprOperand* op) {
  return !NativeForm(c) && OperandKindOf(op) == kCallResultKind && c->LastCallType == TypeCode::Variant;
}

bool LevelOpen(TYantCompiler* c) {
  if (c->Context->Operators->CondLevels.CondDepth != 0) return true;
  c->ReportError("internal: a '?:' step comes where none is open");
  return false;
}

// The native preparation of every step: names resolved, special operands
// spilled.
bool PrepareStepOperands(TYantCompiler* c, ExprOperand* left, ExprOperand* right) {
  for (ExprOperand* op : {left, right}) {
    if (op != nullptr && OperandKindOf(op) == OperandKind::Unresolved && LookupVariable(c, op) == 0) {
      return false;
    }
  }
  for (ExprOperand* op : {left, right}) {
    if (op != nullptr && SpillOperandToTemp(c, op) == 0) return false;
  }
  return true;
}

// The condition's test with the recorded jump of the level about to
// open; then the level is open. A call result still waiting is stored
// before the jump.
void TestAndOpen(TYantCompiler* c, ExprOperand* condition) {
  CondLevelStack& s = c->Context->Operators->CondLevels;
  SpillWaitingCallResult(c);
  s.CondJumpPending = 1;
  (void)c->TestOperand(condition);
  s.CondJumpPending = 0;
  ++s.CondDepth;
}

}  // namespace

VarRecord* NewFrameResultVar(TYantCompiler* c, int64_t type) {
  FuncRecord* f = c->currentFunction;
  if (!IsRecord(f)) return nullptr;
  auto* v = static_cast<VarRecord*>(AllocS(sizeof(VarRecord)));
  if (v == nullptr) return nullptr;
  g_StrUtil.ZeroMem(v, sizeof(VarRecord));
  v->storage = Storage::Local;
  v->type = type;
  v->offset = static_cast<int64_t>(FuncStackSize(f));
  FuncStackSize(f) += kResultSlotBytes;
  FuncOwnFrameSize(f) += kResultSlotBytes;
  return v;
}

// ---- Type rules -------------------------------------------------------------------

int64_t OperandScalarType(const ExprOperand* op, int64_t lastCallType) {
  if (op == nullptr) return 0;
  const int64_t k = OperandKindOf(op);
  if (OperandForm(op) == 0) {
    if (k == TypeCode::Float) return TypeCode::Float;
    return k == TypeCode::Int || k == TypeCode::Int64 ? int64_t{TypeCode::Int} : 0;
  }
  if (k == TypeCode::String) return 0;
  if (k == kCallResultKind) {
    return lastCallType == TypeCode::Pointer || lastCallType == kCallTypeAtRunTime || lastCallType == -1
               ? int64_t{0}
               : lastCallType;
  }
  int64_t element = 0;
  if (IsIndexedPointerOperand(op, &element)) return element;
  if (op->IdxCnt != 0 || op->MmbrIdxCnt != 0) return 0;
  if (op->MmbrVar != 0 && op->MmbrVar != kMemberAccessTemp) {
    const auto* m = reinterpret_cast<const VarRecord*>(op->MmbrVar);
    if (!IsRecord(m)) return 0;
    return m->level > 0 || m->dimList != nullptr ? 0 : m->type;
  }
  const uint64_t value = OperandValue(op);
  if (k == OperandKind::Global || k == OperandKind::Local || k == OperandKind::LookupLocal ||
      k == OperandKind::Param || k == OperandKind::RefParam) {
    const auto* v = reinterpret_cast<const VarRecord*>(value);
    if (!IsRecord(v)) return 0;
    return v->level > 0 || v->dimList != nullptr ? 0 : v->type;
  }
  if (k == OperandKind::StaticTemp || k == OperandKind::FrameTemp) {
    const auto* t = reinterpret_cast<const TempVarRecord*>(value);
    if (!IsRecord(t)) return 0;
    return t->level != 0 || t->dimList != nullptr ? 0 : t->type;
  }
  return 0;
}

namespace {

bool IsDouble(int64_t t) { return TypeFactsOf(t).floating && TypeFactsOf(t).width == 8; }
bool IsNumeric(int64_t t) { return IsDouble(t) || t == TypeCode::CFloat || IsIntegerType(t); }
bool EitherIs(int64_t a, int64_t b, std::initializer_list<int64_t> set) {
  for (int64_t s : set) {
    if (a == s || b == s) return true;
  }
  return false;
}

}  // namespace

int64_t CommonNumericType(int64_t t1, int64_t t2) {
  if (!IsNumeric(t1) || !IsNumeric(t2)) return 0;
  if (IsDouble(t1)) return t1;
  if (IsDouble(t2)) return t2;
  if (EitherIs(t1, t2, {TypeCode::CFloat})) return TypeCode::CFloat;
  if (EitherIs(t1, t2, {TypeCode::Qword})) return TypeCode::Qword;
  if (EitherIs(t1, t2, {TypeCode::Int, TypeCode::Int64, TypeCode::SQword})) return TypeCode::Int;
  if (EitherIs(t1, t2, {TypeCode::Dword})) return TypeCode::Dword;
  return TypeCode::Int;
}

bool SameValueType(int64_t m, int64_t t) {
  if (IsDouble(m)) return IsDouble(t);
  if (m == TypeCode::Int) return t == TypeCode::Int || t == TypeCode::Int64 || t == TypeCode::SQword;
  return t == m;
}

// ---- Native steps ----------------------------------------------------------------

int64_t CompileConditional(TYantCompiler* c, ExprOperand* node, ExprOperand* left, ExprOperand* right) {
  if (!IsNativeCode(c)) return CompileConditionalHigh(c, node, left, right);
  if (!PrepareStepOperands(c, left, right)) return 0;
  CondLevelStack& s = c->Context->Operators->CondLevels;
  const bool question = node != nullptr && OperandOp(node) == ExprOp::CondQuest;

  if (question && right == nullptr) {
    // Opening step.
    if (!InFunction(c)) {
      c->ReportError(kMsgCondOutsideFunction);
      return 0;
    }
    if (s.CondDepth >= kCondLevelLimit) {
      c->ReportError(kMsgCondNestedTooDeeply);
      return 0;
    }
    if (left == nullptr) return 0;
    TestAndOpen(c, left);
    return 1;
  }

  if (right == nullptr || !LevelOpen(c)) return 0;
  const uint64_t level = s.CondDepth - 1;

  if (question) {
    // Middle step: H takes the first branch.
    VarRecord* h = NewFrameResultVar(c, TypeCode::Int);
    if (h == nullptr) return 0;
    s.CondValueType[level] = 0;
    const int64_t k = OperandKindOf(right);
    if (k == TypeCode::String && OperandForm(right) == 0) {
      h->type = TypeCode::Pointer;
      h->level = 1;
      h->pointee = TypeCode::Byte;
    } else if (OperandForm(right) == 0) {
      h->type = k == TypeCode::Float ? TypeCode::Float : TypeCode::Int;
      if (k == TypeCode::Float) s.CondValueType[level] = TypeCode::Float;
      if (k == TypeCode::Int || k == TypeCode::Int64) s.CondValueType[level] = TypeCode::Int;
    } else {
      (void)MaterializeOperand(c, right, 1, 0);
      const ValueShape t = ShapeOf(right);
      s.CondValueType[level] = t.level != 0 || t.array ? 0 : t.type;
      const bool narrow = t.type >= TypeCode::Byte && t.type <= 768 && t.type != TypeCode::CFloat &&
                          t.type != TypeCode::CDouble;
      h->type = narrow ? TypeCode::Int : t.type;
      h->pointee = t.pointee;
      h->level = t.level;
      h->classRecord = t.cls;
    }
    s.CondResultVar[level] = h;
    if (AssignVar(c, h, right, false) == 0) return 0;
    s.CondEndSite[level] = EmitEndOfBranchJump(c);
    (void)PatchJumpToHere(c, s.CondFalseSite[level]);
    return 1;
  }

  // Closing step.
  VarRecord* h = s.CondResultVar[level];
  const int64_t f = OperandScalarType(right, c->LastCallType);
  const int64_t m = CommonNumericType(static_cast<int64_t>(s.CondValueType[level]), f);
  if (m == 0 || SameValueType(m, h->type)) {
    if (AssignVar(c, h, right, false) == 0) return 0;
    (void)PatchJumpToHere(c, s.CondEndSite[level]);
  } else {
    VarRecord* nv = NewFrameResultVar(c, m);
    if (nv == nullptr) return 0;
    const bool clear = m == TypeCode::Dword;  // the store writes 4 of the 8 bytes that are read back
    if (clear) EmitClearFrameSlot(c, nv->offset);
    if (AssignVar(c, nv, right, false) == 0) return 0;
    const uint64_t skip = EmitEndOfBranchJump(c);
    (void)PatchJumpToHere(c, s.CondEndSite[level]);
    if (clear) EmitClearFrameSlot(c, nv->offset);
    ExprOperand* first = NewLocalVarOperand(c, h);
    const int64_t ok = AssignVar(c, nv, first, false);
    FreeOperand(first);
    if (ok == 0) return 0;
    (void)PatchJumpToHere(c, skip);
    h = nv;
  }
  --s.CondDepth;
  BindResult(right, OperandKind::Local, reinterpret_cast<uint64_t>(h));
  return 1;
}

// ---- The default form's steps ---------------------------------------------------------

int64_t CompileConditionalHigh(TYantCompiler* c, ExprOperand* node, ExprOperand* left,
                               ExprOperand* right) {
  CondLevelStack& s = c->Context->Operators->CondLevels;
  const bool question = node != nullptr && OperandOp(node) == ExprOp::CondQuest;
  const int64_t local = InFunction(c) ? 1 : 0;

  if (question && right == nullptr) {
    // Opening step (file scope too).
    if (s.CondDepth >= kCondLevelLimit) {
      c->ReportError(kMsgCondNestedTooDeeply);
      return 0;
    }
    if (left == nullptr) return 0;
    if (OperandValue(left) != 0 && ShapeOf(left).type == TypeCode::Variant) {
      OperandStorageCode(c, TypeCode::Int, left);
    }
    TestAndOpen(c, left);
    return 1;
  }

  if (right == nullptr || !LevelOpen(c)) return 0;
  const uint64_t level = s.CondDepth - 1;

  if (question) {
    // Middle step.
    ValueShape t = OperandValue(right) != 0 ? ShapeOf(right) : ValueShape{};
    // A call that returns an object is an object branch too: its result
    // has no record to read the shape from, but the call left its type and
    // class behind (no temporary takes an object).
    if (OperandKindOf(right) == kCallResultKind && c->LastCallType == TypeCode::Object) {
      t = ValueShape{};
      t.type = TypeCode::Object;
      t.cls = c->LeftClass;
    }
    s.CondHighIsObject[level] = t.type == TypeCode::Object ? 1 : 0;
    if (t.type == TypeCode::Object) {
      auto* h = static_cast<VarRecord*>(AllocS(sizeof(VarRecord)));
      if (h == nullptr) return 0;
      g_StrUtil.ZeroMem(h, sizeof(VarRecord));
      h->type = TypeCode::Object;
      h->classRecord = t.cls;
      if (local == 1) {
        FuncRecord* f = c->currentFunction;
        h->storage = Storage::Local;
        h->offset = static_cast<int64_t>(FuncStackSize(f));
        FuncStackSize(f) += kResultSlotBytes;
        FuncOwnFrameSize(f) += kResultSlotBytes;
      } else {
        h->storage = Storage::Global;
        h->offset = static_cast<int64_t>(c->BssEnd);
        c->BssEnd += kResultSlotBytes;
      }
      s.CondResultVar[level] = h;
      if (AssignVar(c, h, right, true) == 0) return 0;
      // A call's object is now the result variable's: the next call (the
      // second branch) must not find it pending and park it again.
      if (c->CallResultOperand == right) c->CallResultOperand = nullptr;
    } else {
      // A call's variant moves into the branches' temporary, which gives
      // it back at the statement's end: a copy beside the result slot
      // would hold the object uncounted, and the function's exit gives
      // that temporary back once more.
      if (IsPendingCallVariant(c, right)) {
        MoveCallVariant(c, right);
        if (c->CallResultOperand == right) c->CallResultOperand = nullptr;
      } else if (IsStoredVariant(c, right)) {
        // A variable's variant is copied counted, so that the branches'
        // temporary owns what it holds on either path: the statement's end
        // gives it back, and the function's exit finds it empty.
        CopyCountedVariant(c, right);
      }
      if (!IsPlainTemp(right)) (void)MaterializeOperand(c, right, local, 0);
      if (!IsPlainTemp(right)) {
        c->ReportError("internal: the first branch of '?:' is in no temporary");
        return 0;
      }
      s.CondHighTemp[level] = reinterpret_cast<TempVarRecord*>(OperandValue(right));
      s.CondHighTempKind[level] = static_cast<uint64_t>(OperandKindOf(right));
    }
    s.CondEndSite[level] = EmitEndOfBranchJump(c);
    (void)PatchJumpToHere(c, s.CondFalseSite[level]);
    return 1;
  }

  // Closing step (also of the default form's && and ||).
  if (s.CondHighIsObject[level] == 1) {
    VarRecord* h = s.CondResultVar[level];
    if (AssignVar(c, h, right, true) == 0) return 0;
    if (c->CallResultOperand == right) c->CallResultOperand = nullptr;
    (void)PatchJumpToHere(c, s.CondEndSite[level]);
    --s.CondDepth;
    BindResult(right, h->storage == Storage::Local ? OperandKind::Local : OperandKind::Global,
               reinterpret_cast<uint64_t>(h));
    // The result variable counted the object it took; the end of the
    // statement gives that count back (and clears the variable), once what
    // keeps the value has counted it: the function's clean-up knows no such
    // variable, so its object lived on.
    HoldParkedCallObject(c, right);
    return 1;
  }
  TempVarRecord* r = s.CondHighTemp[level];
  // A ':' that the parse joined with no first branch of its level (a
  // bracket closed between the '?' and the ':').
  if (r == nullptr) {
    c->ReportError("Incorrect using of '?:'");
    return 0;
  }
  const auto kind = static_cast<int64_t>(s.CondHighTempKind[level]);
  const int64_t rt = r->type;
  // The level closes: the first branch's jump lands after the second, and
  // the value is the first branch's temporary.
  const auto close = [&] {
    (void)PatchJumpToHere(c, s.CondEndSite[level]);
    --s.CondDepth;
    BindResult(right, kind, reinterpret_cast<uint64_t>(r));
    return int64_t{1};
  };
  // A variant as the second branch goes into the first one's temporary
  // itself: a call's is moved there (no second temporary holds it beside
  // that one), a variable's copied counted.
  if (rt == TypeCode::Variant) {
    if (IsPendingCallVariant(c, right)) {
      MoveCallVariant(c, right, r);
      if (c->CallResultOperand == right) c->CallResultOperand = nullptr;
      r->inUse = 1;
      return close();
    }
    if (IsStoredVariant(c, right)) {
      CopyCountedVariant(c, right, r);
      r->inUse = 1;
      return close();
    }
  }
  int64_t f = OperandKindOf(right);
  if (IsMemberRecordKind(f) || IsVariableOperandKind(f)) f = ShapeOf(right).type;
  // The second branch becomes a value of the first one's type, a variant
  // too: the move takes as many words as that type has, and must not read
  // past the second branch's temporary.
  if (f != rt && rt != TypeCode::Object) OperandStorageCode(c, rt, right);
  if (!IsPlainTemp(right)) (void)MaterializeOperand(c, right, local, 0);
  if (!IsPlainTemp(right)) {
    c->ReportError("internal: the second branch of '?:' is in no temporary");
    return 0;
  }
  const auto* src = reinterpret_cast<const TempVarRecord*>(OperandValue(right));
  r->inUse = 1;
  uint64_t bytes = GetTypeSize(static_cast<uint64_t>(rt) - 1);
  if (bytes < 8) bytes = 8;
  bytes = (bytes + 7) / 8 * 8;
  const TargetOps& t = CodeTarget(c);
  uint8_t* out = c->InstrBuf;
  uint64_t n = t.TempAddress(out, r, 1);
  n += t.TempAddress(out + n, src, 0);
  for (uint64_t k = 0; k < bytes && k < kMoveWordLimit; k += 8) t.MoveGroup(out, &n, static_cast<uint32_t>(k));
  if (rt == TypeCode::String) t.StringFixup(out, &n);
  (void)EmitCodeHere(c, out, n);
  c->CodePos += n;
  return close();
}

}  // namespace zav
