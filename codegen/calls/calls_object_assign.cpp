// Object assignment: left = right for object references, and a variant on
// the left that receives one. Native code stores the machine pointer; the
// default form (and a variant on the left in either form) calls the
// executive: ExecEqObjFast, ExecEqObj with a cast class, or the variant
// assignment of the ExecFuncTable, with the addresses of both storages.
#include "codegen/operands/operand_services.h"
#include "codegen/classes/classify.h"
#include "codegen/compile_context.h"
#include "codegen/operands/operands_context.h"
#include "codegen/calls/call_args.h"
#include "codegen/calls/call_forms.h"
#include "codegen/calls/members.h"
#include "codegen/shared_layout.h"
#include "codegen/target.h"

namespace zav {

using namespace callseq;

namespace {

constexpr int64_t kRuntimeStackRoom = 1024;
constexpr const char* kMsgNoPartTemp = "internal: no temporary for the part of an object";
constexpr const char* kMsgObjectSlotReadLost =
    "internal: the jump of a cell read into an object slot lies outside the module code";

// A forward jump of the pending code, its displacement open until landed
// (positions in the instruction buffer: nothing is flushed in between).
struct ForwardJump {
  uint64_t at = 0;
  uint64_t length = 0;
};
ForwardJump OpenJump(TYantCompiler* c, uint64_t* n, uint8_t shortOpcode) {
  ForwardJump j{*n, CodeTarget(c).OpenForwardJump(c, *n, shortOpcode)};
  *n += j.length;
  return j;
}
void LandJump(TYantCompiler* c, const ForwardJump& j, uint64_t target) {
  CodeTarget(c).LandForwardJump(c, j.at, j.length, target);
}

bool IsObjectPointerMember(const VarRecord* m) {
  return m->type == TypeCode::Object && m->level >= 1;
}

// The class of an operand that names a native variable holding an nclass
// object in place (a C-style record, not a reference) whole; null for
// anything else.
const ClassRecord* InPlaceNativeClassObject(const ExprOperand* op) {
  if (op->IdxCnt != 0 || OperandMember(op) != nullptr) return nullptr;
  const int64_t kind = OperandKindOf(op);
  if (kind != OperandKind::Global && (kind < 16 || kind > 19)) return nullptr;
  const auto* v = reinterpret_cast<const VarRecord*>(op->valueWords[0]);
  if (!IsRecord(v) || !IsRecord(v->classRecord) || v->classRecord->kind != ClassKind::NativeClass ||
      v->classRecord->size <= 0) {
    return nullptr;
  }
  return IsFrameObjectInstance(true, v) || IsDataObjectInstance(true, v) ? v->classRecord : nullptr;
}

// One nclass object held in place given to another of its class: the
// record is copied whole, as a struct's is.
bool CopyInPlaceObject(TYantCompiler* c, ExprOperand* left, ExprOperand* right) {
  const ClassRecord* cls = InPlaceNativeClassObject(left);
  if (cls == nullptr || InPlaceNativeClassObject(right) != cls) return false;
  const TargetOps& t = CodeTarget(c);
  const auto size = static_cast<uint64_t>(cls->size);
  if (size >= t.structCopyLimit) {
    c->ReportError(kMsgStructCopyLimit);
    return true;
  }
  uint64_t n = 0;
  (void)LoadVarOperand(c, left, &n, LoadMode::Address);
  n += t.PushResult(c->InstrBuf + n);
  (void)LoadVarOperand(c, right, &n, LoadMode::Address);
  t.CopyStructToPushed(c->InstrBuf, &n, size);
  FlushMemberCode(c, &n);
  return true;
}

int64_t NativeObjectAssignment(TYantCompiler* c, ExprOperand* left, ExprOperand* right) {
  if (CopyInPlaceObject(c, left, right)) return 1;
  MemberAccessState& st = MemberStateOf(c);
  uint64_t n = 0;
  Seq q(c, &n);
  const TargetOps& t = CompileTarget();
  st.MemberNameEval = 1;
  if (right->valueKind == OperandKind::IntConst && right->base.kind == 0) {
    q.RegImm(OpMov, Rax, static_cast<int64_t>(right->valueWords[0]));
  } else {
    GetIOpr(c, right, &n, 2, 0);
    const VarRecord* member = OperandMember(right);
    const bool keepAddress = member != nullptr && !IsObjectPointerMember(member) &&
                             right->valueKind != kCallResultKind;
    if (!keepAddress) {
      q.Fixed(t.LoadResultWord);
    }
  }
  st.MemberNameEval = 0;
  q.Fixed(t.PushResult);
  const auto* var = reinterpret_cast<const VarRecord*>(left->valueWords[0]);
  if (left->valueKind == OperandKind::Global && IsRecord(var) && var->threadLocal == 1) {
    q.RegMem(OpLea, Rcx, R13, var->offset);
  } else {
    (void)LoadVarOperand(c, left, &n, 0);
    q.RegReg(OpMov, Rcx, Rax);
  }
  q.Fixed(t.PopResult);
  q.Fixed(t.StoreResultAtPtrReg);
  FlushMemberCode(c, &n);
  return 1;
}

// An element of an array variable through one subscript that is an int
// constant or a variable of its own, with no member: loading it reads
// that one cell and no other.
bool OneCellElement(const ExprOperand* op) {
  const auto plain = [](int64_t kind) {
    return kind == OperandKind::Local || kind == OperandKind::Global || kind == OperandKind::Param;
  };
  if (!plain(OperandKindOf(op))) return false;
  if (op->IdxCnt != 1 || op->Idx == nullptr || op->MmbrIdxCnt != 0 || op->MmbrVar != 0) return false;
  if (OperandMember(op) != nullptr) return false;
  const ExprOperand* sub = &op->Idx[0];
  if (sub->IdxCnt != 0 || sub->MmbrIdxCnt != 0 || sub->MmbrVar != 0) return false;
  return OperandKindOf(sub) == TypeCode::Int || plain(OperandKindOf(sub));
}

}  // namespace

void ArmObjectSlotRead(TYantCompiler* c, const ExprOperand* left, const ExprOperand* right, bool on) {
  OperandProcessState& ops = c->Context->Operands->OperandState;
  if (!on) {
    ops.ObjectSlotReadArmed = false;
    return;
  }
  ops.ObjectSlotReadPastAt = 0;
  const VarRecord* slotVar = PlainFrameObjectSlot(c, left);
  if (slotVar == nullptr || !OneCellElement(right) || CodeTarget(c).ElementObjectReadInline == nullptr) return;
  ops.ObjectSlotReadArmed = true;
  ops.ObjectSlotReadSlot = static_cast<int32_t>(slotVar->offset);
}

int64_t CompileObjectAssignment(TYantCompiler* c, ExprOperand* left, ExprOperand* right,
                                uint64_t castClass) {
  if (IsNativeCode(c) && c->LeftType != TypeCode::Variant) return NativeObjectAssignment(c, left, right);

  MemberAccessState& st = MemberStateOf(c);
  const CArgRegs a = TargetArgRegs();
  const bool variantLeft = c->LeftType == TypeCode::Variant;
  const int64_t routine = CompileTarget().routineReg;
  uint64_t n = 0;
  Seq q(c, &n);
  // The right operand's address already in the result register (an
  // object's word that a variant holds, tested in line): it is counted,
  // never moved.
  const bool rightReady = c->RightReady == 1 && !variantLeft && c->LeftType == TypeCode::Object;
  if (rightReady) c->RightReady = 0;
  // A value the statement holds is moved: no count taken here, none given
  // back at the statement's end.
  const bool move = !variantLeft && !rightReady && castClass == 0 && c->LeftType == TypeCode::Object &&
                    c->RightType == TypeCode::Object && HeldObjectMovable(c, left, right);
  // The object a new just made, moved into an empty variable of the frame:
  // its reference stored and the temporary emptied, as the move would,
  // with no call. A variable that holds an object takes the call, which
  // releases that object after the new one was made, as before; so does
  // every move while the table says the moves must call (count traces).
  const TempVarRecord* fresh = move ? FreshObjectIntoLocal(c, left, right) : nullptr;
  ForwardJump toCall;
  ForwardJump tracedCall;
  ForwardJump past;
  if (fresh != nullptr) {
    const int64_t slot = reinterpret_cast<const VarRecord*>(left->valueWords[0])->offset;
    q.RegMem(OpMov, Rax, R14, slot);
    q.RegImm(OpCmp, Rax, 0);
    toCall = OpenJump(c, &n, ShortJump::Jne);
    q.RegMem(OpMov, Rax, R12, kEftMovesCall);
    q.RegImm(OpCmp, Rax, 0);
    tracedCall = OpenJump(c, &n, ShortJump::Jne);
    q.RegMem(OpMov, Rax, R14, fresh->offset);
    q.MemReg(OpMov, R14, slot, Rax);
    q.MemImm(OpMov, R14, fresh->offset, 0, 64);
    past = OpenJump(c, &n, ShortJump::Jmp);
    LandJump(c, toCall, n);
    LandJump(c, tracedCall, n);
  }

  // `return v;` of an object variable of the frame: both slots are known
  // set and apart, and the move's kind is not read, so the return's own
  // move takes the two addresses straight.
  if (move && fresh == nullptr && CompileTarget().returnsLocalByAddress && left == &c->ReturnOperand &&
      right->valueKind == OperandKind::Local) {
    const auto* v = reinterpret_cast<const VarRecord*>(right->valueWords[0]);
    q.RegMem(OpLea, a.a[0], R13, c->ReturnVar.offset);
    q.RegMem(OpLea, a.a[1], R14, v->offset);
    q.RegMem(OpMov, Rbx, R12, kEftServiceTable);
    q.RegMem(OpMov, routine, Rbx, kSvcExecReturnObj);
    q.RegImm(OpSub, Rsp, kRuntimeStackRoom);
    q.Fixed(CodeTarget(c).SpillThreeArgRegs);
    (void)c->OnRuntimeRoutine("eq_object", c->CodePos + n, 1);
    q.Reg(OpCall, routine);
    q.RegImm(OpAdd, Rsp, kRuntimeStackRoom);
    FlushMemberCode(c, &n);
    DropMovedHold(c, right);
    right->valueKind = left->valueKind;
    right->valueWords[0] = left->valueWords[0];
    right->IdxCnt = left->IdxCnt;
    return 1;
  }

  // Both addresses first, the right one kept on the stack while the left
  // one is loaded, and the immediates last: the operand loads use the
  // argument registers of the target as scratch.
  c->SkipNextIndexCheck = 0;
  st.MemberNameEval = 1;
  // An object reference into a plain object slot of the frame: the
  // target's in-line form finishes the common cases and jumps past the
  // call (x86-64; ARM64 writes nothing and calls).
  const VarRecord* slotVar = !variantLeft && !move && castClass == 0 &&
                                     c->LeftType == TypeCode::Object && c->RightType == TypeCode::Object
                                 ? PlainFrameObjectSlot(c, left)
                                 : nullptr;
  if (!rightReady) GetIOpr(c, right, &n, 0, 0);
  // The read of the variant that a cell of the right operand holds may
  // have finished the assignment itself (ArmObjectSlotRead): it jumps past
  // the call as well. Its jump lies in code already emitted.
  OperandProcessState& ops = c->Context->Operands->OperandState;
  const uint64_t readPastAt = ops.ObjectSlotReadPastAt;
  const int32_t readSlot = ops.ObjectSlotReadSlot;
  ops.ObjectSlotReadPastAt = 0;
  if (readPastAt != 0 && (!rightReady || slotVar == nullptr || readSlot != slotVar->offset)) {
    c->ReportError(kMsgObjectSlotReadLost);
    return 0;
  }
  uint64_t inLineAt = 0;
  uint64_t pastAt = 0;
  uint64_t inLineSize = 0;
  if (slotVar != nullptr) {
    inLineAt = n;
    q.Fixed([&](uint8_t* out) {
      inLineSize = CodeTarget(c).ObjectIntoFrameSlot(out, static_cast<int32_t>(slotVar->offset), &pastAt);
      return inLineSize;
    });
  }
  q.Reg(OpPush, Rax);
  st.MemberNameEval = 0;
  if (variantLeft) {
    c->SkipNextIndexCheck = 1;
    c->bArgLoad = 1;  // the variant's own storage, not what it holds
  }
  // An element on the left is the store's: its cell is made (ArraySet). A
  // read (ArrayGet) gave the cell of an element not stored yet, the one
  // empty cell that every such read shares, and the object went there.
  const uint64_t materialize = c->bMaterialize;
  const uint64_t readOperand = c->bReadOperand;
  if (left->IdxCnt != 0 || left->MmbrIdxCnt != 0) {
    c->bMaterialize = 1;
    c->bReadOperand = 0;
  }
  GetIOpr(c, left, &n, 0, 0);
  c->bMaterialize = materialize;
  c->bReadOperand = readOperand;
  q.RegReg(OpMov, a.a[0], Rax);
  q.Reg(OpPop, a.a[1]);
  q.RegImm(OpMov, variantLeft ? a.a[3] : a.a[2], st.ObjAssignMode);
  if (variantLeft) q.RegImm(OpMov, a.a[2], c->RightType);

  if (!variantLeft) {
    if (castClass != 0) q.RegImm(OpMov, a.a[2], static_cast<int64_t>(castClass));
    q.RegMem(OpMov, Rbx, R12, kEftServiceTable);
    q.RegMem(OpMov, routine, Rbx, castClass != 0 ? kSvcExecEqObj : move ? kSvcExecMoveObj : kSvcExecEqObjFast);
    q.RegImm(OpSub, Rsp, kRuntimeStackRoom);
    q.Fixed(CodeTarget(c).SpillThreeArgRegs);
  } else {
    q.RegMem(OpMov, routine, R12, kEftVariantAssign);
    if (ShadowSpace()) q.RegImm(OpSub, Rsp, 32);
  }
  (void)c->OnRuntimeRoutine("eq_object", c->CodePos + n, 1);
  q.Reg(OpCall, routine);
  if (!variantLeft) {
    q.RegImm(OpAdd, Rsp, kRuntimeStackRoom);
  } else if (ShadowSpace()) {
    q.RegImm(OpAdd, Rsp, 32);
  }
  if (inLineSize != 0) {
    const uint64_t rel = inLineAt + pastAt;
    StoreLe32(c->InstrBuf + rel, static_cast<uint32_t>(n - (rel + 4)));
  }
  if (readPastAt != 0 && c->MeasurePass == 0) {
    const uint64_t end = c->CodePos + n;
    if (c->CodeBuf == nullptr || readPastAt + 4 > c->CodeSize || c->CodePos != c->CodeSize) {
      c->ReportError(kMsgObjectSlotReadLost);
      return 0;
    }
    StoreLe32(c->CodeBuf + readPastAt, static_cast<uint32_t>(end - (readPastAt + 4)));
  }
  if (fresh != nullptr) LandJump(c, past, n);
  FlushMemberCode(c, &n);
  if (move) DropMovedHold(c, right);

  if (right->valueKind == OperandKind::StaticTemp || right->valueKind == OperandKind::FrameTemp) {
    ReleaseTemporary(c, reinterpret_cast<TempVarRecord*>(right->valueWords[0]));
  }
  right->valueKind = left->valueKind;
  right->valueWords[0] = left->valueWords[0];
  right->IdxCnt = left->IdxCnt;
  return 1;
}

int64_t AssignObjectIntoClassTemp(TYantCompiler* c, ExprOperand* item, const ClassRecord* cls) {
  const bool inFunction = InFunction(c);
  TempVarRecord* temp = inFunction ? GetLocalTemp(c, TypeCode::Object) : GetStaticTemp(c, TypeCode::Object);
  if (temp == nullptr) {
    c->ReportError(kMsgNoPartTemp);
    return 0;
  }
  temp->classRecord = const_cast<ClassRecord*>(cls);
  ExprOperand left{};
  left.valueKind = inFunction ? OperandKind::FrameTemp : OperandKind::StaticTemp;
  left.valueWords[0] = reinterpret_cast<uint64_t>(temp);
  MemberAccessState& st = MemberStateOf(c);
  const int64_t leftType = c->LeftType;
  const int64_t rightType = c->RightType;
  const int64_t mode = st.ObjAssignMode;
  c->LeftType = TypeCode::Object;
  c->RightType = TypeCode::Object;
  st.ObjAssignMode = inFunction ? OperandKind::FrameTemp : OperandKind::StaticTemp;
  const int64_t done = CompileObjectAssignment(c, &left, item, static_cast<uint64_t>(cls->number));
  c->LeftType = leftType;
  c->RightType = rightType;
  st.ObjAssignMode = mode;
  if (c->CallResultOperand == item) c->CallResultOperand = nullptr;
  ReleaseOperandSubscripts(item);
  item->valueKind = left.valueKind;
  item->valueWords[0] = reinterpret_cast<uint64_t>(temp);
  c->HoldStatementTemp(temp, false);
  return done;
}

// The binary-expression compiler's object assignment: the mode the
// executive receives is where the left operand lives; a class argument
// names the left side's class when the two classes differ.
int64_t CompileObjectEquality(TYantCompiler* c, ExprOperand* left, ExprOperand* right, int64_t classArgument,
                              int64_t leftLocation) {
  PublishOperandWords(c, c->CurOperator);  // the assignment reads the operand types
  MemberStateOf(c).ObjAssignMode = leftLocation;
  return CompileObjectAssignment(c, left, right, static_cast<uint64_t>(classArgument));
}

}  // namespace zav
