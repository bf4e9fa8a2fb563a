// The instruction-operand resolver GetIOpr: every variable-like operand of
// both compile forms into the result register, as its address or, where
// the kind and bMove ask, its value, then its subscripts and member, then
// the push of modes 1 and 3.
//
// Order of the variable branch (kinds 13, 16 to 19, 22 and 31): the
// default form's member search of the method's class, a variable reached
// through the thread context's word 608, a member of `this` named by the
// operand, the object itself, a member of the method's class, a member
// through a native class binding; then the plain sequences by kind.
// Everything else is a record operand: frame and data temporaries and the
// results of member access. Call results go to LoadCallResultOperand.
//
// A by-reference parameter's slot holds the address of the variable it
// stands for: that address, never the slot's own, is the parameter's
// address, so a store through it reaches the caller's variable.

#include "codegen/compile_context.h"
#include "codegen/operands/operands_context.h"
#include "codegen/operands/operand_forms.h"
#include "codegen/target.h"
#include "codegen/operands/operands.h"
#include "codegen/shared_layout.h"

#include "codegen/classes/classify.h"
#include "codegen/image/relocations.h"
namespace zav {

using namespace operand_forms;

namespace {

constexpr int64_t kObjectItselfType = 31;  // a variable that is the current object
constexpr int64_t kContextWordType = 32;   // a variable reached through the context word 608

bool PlainObject(const VarRecord* v) {
  return v->type == TypeCode::Object && v->level == 0 && v->dimList == nullptr && v->dims == 0;
}
bool PlainStructPointer(const VarRecord* v) {
  return v->type == TypeCode::Pointer && v->level == 0 &&
         (v->pointee == TypeCode::StructType || v->pointee == TypeCode::ClassType) &&
         v->dimList == nullptr && v->dims == 0;
}
bool VariantArray(const VarRecord* v, const ExprOperand* op) {
  return v->type == TypeCode::Variant && v->dims != 0 && !HasMember(op);
}
// A member of the object an element of an array holds (the default
// form): the completion subscripts the array's own slot, so the slot's
// address is taken, never the word it holds.
bool ElementMember(const TYantCompiler* c, const VarRecord* v, const ExprOperand* op) {
  return !IsNativeCode(c) && HasMember(op) && op->IdxCnt != 0 && v->dims != 0 && v->level == 0;
}
bool ContextResident(const VarRecord* v) { return VarHasFlag(v, VarFlag::ContextResident); }

void Tail(TYantCompiler* c, ExprOperand* op, uint64_t* count, int64_t via, int64_t type,
          int64_t pointerFlag, int64_t resultMode) {
  EmitSubscriptAndMember(c, op, count, via, type, 0, pointerFlag);
  PushIfAsked(c, count, resultMode);
}

// The pointer flag of a member of the method's class.
int64_t ClassMemberPointerFlag(const TYantCompiler* c, const VarRecord* v) {
  return IsNativeCode(c) && IsStructVarWithBinding(v) ? 0 : 1;
}

// ---- Members and `this` ------------------------------------------------------

// Step 1: in the default form a global named like a member of the method's
// class stands for that member. The replacement is written into the
// operand.
VarRecord* DefaultFormMemberSearch(TYantCompiler* c, ExprOperand* op, VarRecord* v) {
  const ClassRecord* owner = OwnerClassOf(c);
  if (IsNativeCode(c) || OperandKindOf(op) != OperandKind::Global || owner == nullptr ||
      !IsRecord(v) || VarBinding(v) == owner || v->name == nullptr) {
    return v;
  }
  for (VarRecord* m = owner->membersFirst; m != nullptr; m = m->next) {
    if (m->name != nullptr && std::strcmp(m->name, v->name) == 0 && m->owner == owner) {
      op->valueWords[0] = reinterpret_cast<uint64_t>(m);
      return m;
    }
  }
  return v;
}

// Steps 2 to 6; true when one of them produced the code.
bool ObjectSequences(TYantCompiler* c, ExprOperand* op, uint64_t* count, int64_t resultMode,
                     int64_t via, VarRecord* v) {
  const int64_t kind = OperandKindOf(op);
  const bool native = IsNativeCode(c);
  const ClassRecord* owner = OwnerClassOf(c);
  const bool isThis = kind == kCurrentObjectKind || (IsRecord(v) && v->type == kObjectItselfType);

  if (kind != kCurrentObjectKind && IsRecord(v) && v->type == kContextWordType) {
    (void)Load(c, count, AsmReg::Rax, AsmReg::R13, kCtxThreadObjPtr);
    Tail(c, op, count, via, v->type, 1, resultMode);
    return true;
  }
  if (native && via == 0 && isThis && owner != nullptr && HasMember(op) && op->IdxCnt == 0 &&
      op->MmbrIdxCnt == 0) {
    const auto* m = reinterpret_cast<const VarRecord*>(op->MmbrVar);
    (void)Load(c, count, AsmReg::Rax, AsmReg::Rbp, kObjectSlot);
    (void)AddImm(c, count, AsmReg::Rax, IsRecord(m) ? m->offset : 0);
    c->Context->Operands->OperandState.ResultState = ResultReg::Address;
    PushIfAsked(c, count, resultMode);
    return true;
  }
  if (isThis) {
    if (via == 0) {
      (void)Lea(c, count, AsmReg::Rax, FrameReg(c), kObjectSlot);
    } else {
      FrameViaContext(c, count, AsmReg::Rcx);
      (void)Lea(c, count, AsmReg::Rax, AsmReg::Rcx, kObjectSlot);
    }
    PushIfAsked(c, count, resultMode);
    return true;
  }
  if (!IsRecord(v)) return false;
  const ClassRecord* binding = VarBinding(v);
  if (owner != nullptr && binding == owner && MembersThroughObject(c, owner)) {
    if (via == 0) {
      (void)Load(c, count, AsmReg::Rax, FrameReg(c), kObjectSlot);
    } else {
      FrameViaContext(c, count, AsmReg::Rbx);
      (void)Load(c, count, AsmReg::Rax, AsmReg::Rbx, kObjectSlot);
    }
    TraceSiteLine(c, TraceSite::ClassMember, v);
    (void)AddImm(c, count, AsmReg::Rax, v->offset);
    Tail(c, op, count, via, v->type, ClassMemberPointerFlag(c, v), resultMode);
    return true;
  }
  if (native && (kind == OperandKind::Global || kind == OperandKind::Param ||
                 kind == OperandKind::RefParam) &&
      MembersThroughObject(c, binding) && MembersThroughObject(c, owner)) {
    CompileTarget().ObjectMemberAddress(c, count, v->offset);
    Tail(c, op, count, via, v->type, ClassMemberPointerFlag(c, v), resultMode);
    return true;
  }
  return false;
}

// ---- Plain variables -----------------------------------------------------------

void GlobalVar(TYantCompiler* c, ExprOperand* op, uint64_t* count, int64_t resultMode, int64_t via,
               const VarRecord* v) {
  const bool native = IsNativeCode(c);
  const bool member = HasMember(op) && !ElementMember(c, v, op);
  const bool va = VariantArray(v, op);
  if (via == 0) {
    const bool resident = ContextResident(v);
    if (native) {
      // The start of the module's data (a PC-relative reference); the
      // variable's offset is the displacement of the next instruction.
      *count += EmitArmDataRef(c, AsmReg::Rax, c->InstrBuf, *count, 0, nullptr);
    } else if (!resident) {
      (void)Load(c, count, AsmReg::Rax, AsmReg::R13, kCtxModuleData);
    }
    const int64_t base = resident ? AsmReg::R13 : AsmReg::Rax;
    TraceSiteLine(c, TraceSite::Global, v);
    TraceGlobalLine(v, op, c->bMove, va);
    const bool lea = (!member && (c->bMove == 0 || va)) ||
                     (native && !PlainObject(v) && !PlainStructPointer(v));
    (void)LoadOrLea(c, count, !lea, AsmReg::Rax, base, v->offset);
  } else {
    if (native) {
      *count += EmitArmDataRef(c, AsmReg::Rcx, c->InstrBuf, *count, 0, nullptr);
    } else {
      (void)Load(c, count, AsmReg::Rcx, AsmReg::R13, kCtxModuleData);
    }
    TraceSiteLine(c, TraceSite::GlobalViaContext, v);
    const bool lea = (!member && (c->bMove == 0 || va)) || native;
    (void)LoadOrLea(c, count, !lea, AsmReg::Rax, AsmReg::Rcx, v->offset);
  }
  Tail(c, op, count, via, v->type, 0, resultMode);
}

void LocalVar(TYantCompiler* c, ExprOperand* op, uint64_t* count, int64_t resultMode, int64_t via,
              const VarRecord* v) {
  const bool native = IsNativeCode(c);
  const bool member = HasMember(op) && !ElementMember(c, v, op);
  const int64_t kind = OperandKindOf(op);
  const bool byRef = v->storage == Storage::ByRef;
  const bool plainAddress = !member && c->bMove == 0 && !byRef;

  const bool indexed = (c->bIndexLoad == 1 && op->IdxCnt == 0) ||
                       (member && op->IdxCnt == 0 &&
                        (native || (IsRecord(reinterpret_cast<const void*>(op->MmbrVar)) &&
                                    reinterpret_cast<const VarRecord*>(op->MmbrVar)->offset != 0)));
  const int64_t pointerFlag =
      indexed && (v->storage == Storage::Shared || byRef || (native && v->level > 0)) ? 1 : 0;

  int64_t base = FrameReg(c);
  bool lea;
  if (via == 0) {
    TraceSiteLine(c, TraceSite::Local, v);
    const bool inlineValue =
        native && ((kind == OperandKind::Local && (IsLocalStructVar(v) || IsFrameObjectInstance(native, v))) ||
                   (kind == OperandKind::LookupLocal && X86StructParamRegs(v) != 0));
    lea = plainAddress || inlineValue || (native && !PlainObject(v) && !PlainStructPointer(v));
  } else {
    FrameViaContext(c, count, AsmReg::Rcx);
    base = AsmReg::Rcx;
    TraceSiteLine(c, TraceSite::LocalViaContext, v);
    lea = plainAddress || native;
  }
  // The slot's own address is never the by-reference parameter's: unless
  // the completion loads through it for a member, take the address the
  // slot holds.
  const bool followRef = byRef && lea && (pointerFlag == 0 || !member);
  if (followRef) lea = false;
  (void)LoadOrLea(c, count, !lea, AsmReg::Rax, base, v->offset);
  Tail(c, op, count, via, v->type, followRef ? 0 : pointerFlag, resultMode);
}

void RefParam(TYantCompiler* c, ExprOperand* op, uint64_t* count, int64_t resultMode, int64_t via,
              const VarRecord* v) {
  int64_t base = FrameReg(c);
  if (via != 0) {
    FrameViaContext(c, count, AsmReg::Rcx);
    base = AsmReg::Rcx;
    TraceSiteLine(c, TraceSite::RefParamViaContext, v);
  }
  // The address of the variable the parameter stands for, in every mode.
  (void)Load(c, count, AsmReg::Rax, base, v->offset);
  Tail(c, op, count, via, v->type, 0, resultMode);
}

void ExternalVar(TYantCompiler* c, uint64_t* count, int64_t resultMode, int64_t via,
                 const VarRecord* v) {
  if (via == 0) {
    (void)Load(c, count, AsmReg::Rcx, AsmReg::R13, kCtxModuleData);
    TraceSiteLine(c, TraceSite::External, v);
  } else {
    if (IsNativeCode(c)) {
      *count += EmitArmDataRef(c, AsmReg::Rcx, c->InstrBuf, *count, 0, nullptr);
    } else {
      (void)Load(c, count, AsmReg::Rcx, AsmReg::R13, kCtxModuleData);
    }
    TraceSiteLine(c, TraceSite::ExternalViaContext, v);
  }
  (void)Lea(c, count, AsmReg::Rcx, AsmReg::Rcx, v->offset);
  (void)Push(c, count, AsmReg::Rcx);
  (void)c->OnRuntimeRoutine("GetExtVar", c->CodePos + *count, 1);
  (void)EmitRequest(c, count, {.op = OpCall, .operands = 1, .reg1 = AsmReg::R12, .mem1 = 1,
                               .imm1 = kEftCallRegisteredHandler});
  // The pushed slot: 8 bytes, or the 16 of an ARM64 push.
  (void)AddImm(c, count, AsmReg::Rsp, CompileTarget().pushBytes);
  switch (resultMode) {
    case LoadMode::PushAlso:
      (void)Push(c, count, AsmReg::Rcx);
      break;
    case LoadMode::Value:
      (void)AddImm(c, count, AsmReg::Rcx, 8);
      (void)MovReg(c, count, AsmReg::Rax, AsmReg::Rcx);
      break;
    case LoadMode::Push:
      (void)AddImm(c, count, AsmReg::Rcx, 8);
      (void)Push(c, count, AsmReg::Rcx);
      break;
    default:
      break;
  }
}

// ---- Record operands -------------------------------------------------------------

void FrameRecord(TYantCompiler* c, ExprOperand* op, uint64_t* count, int64_t resultMode, int64_t via,
                 const TempVarRecord* r) {
  const bool member = HasMember(op);
  if (via == 0 && c->bMove == 0) {
    (void)LoadOrLea(c, count, member, AsmReg::Rax, FrameReg(c), r->offset);
  } else {
    FrameViaContext(c, count, AsmReg::Rcx);
    const bool lea = (!member && c->bMove == 0) || IsNativeCode(c);
    (void)LoadOrLea(c, count, !lea, AsmReg::Rax, AsmReg::Rcx, r->offset);
  }
  EmitSubscriptAndMember(c, op, count, 0, r->type, 0, 0);
  PushIfAsked(c, count, resultMode);
}

// False when the record is missing (no code; bArgLoad left as it is).
bool DataRecord(TYantCompiler* c, ExprOperand* op, uint64_t* count, int64_t resultMode, int64_t via) {
  // Values up to 0xFFFF are codes: no record lies there.
  const uint64_t value = OperandValue(op);
  if (!IsRecord(reinterpret_cast<const void*>(value))) return false;
  const auto* r = reinterpret_cast<const TempVarRecord*>(value);
  const bool native = IsNativeCode(c);
  const bool lea = (!HasMember(op) && c->bMove == 0) || native;
  if (via == 0) {
    if (native && CompileTarget().nativeRecordByDataRef) {
      *count += EmitArmDataRef(c, AsmReg::Rax, c->InstrBuf, *count, static_cast<uint64_t>(r->offset),
                               nullptr);
    } else {
      (void)Load(c, count, AsmReg::Rax, AsmReg::R13, kCtxModuleData);
      (void)LoadOrLea(c, count, !lea, AsmReg::Rax, AsmReg::Rax, r->offset);
    }
  } else {
    if (native) {
      *count += EmitArmDataRef(c, AsmReg::Rcx, c->InstrBuf, *count, 0, nullptr);
    } else {
      (void)Load(c, count, AsmReg::Rcx, AsmReg::R13, kCtxModuleData);
    }
    (void)LoadOrLea(c, count, !lea, AsmReg::Rax, AsmReg::Rcx, r->offset);
  }
  Tail(c, op, count, via, r->type, 0, resultMode);
  return true;
}

void SharedBlockVar(TYantCompiler* c, ExprOperand* op, uint64_t* count, int64_t resultMode,
                    int64_t via, const VarRecord* v) {
  (void)Load(c, count, AsmReg::Rax, AsmReg::R13, kCtxThreadWorkBlock);
  TraceSiteLine(c, TraceSite::SharedBlock, v);
  (void)Lea(c, count, AsmReg::Rax, AsmReg::Rax, v->offset);
  Tail(c, op, count, via, v->type, 0, resultMode);
}

}  // namespace

void GetIOpr(TYantCompiler* c, ExprOperand* op, uint64_t* count, int64_t resultMode,
             int64_t viaContextFrame) {
  c->LastSubCount = 0;
  if (op == nullptr) return;
  c->Context->Operands->OperandState.ResultState = ResultReg::None;
  // The one-shot address request: the variable itself, so a variant is not
  // stepped to its payload.
  if (c->LoadAddrOnce == 1) c->bArgLoad = 1;
  const int64_t kind = OperandKindOf(op);
  auto* v = reinterpret_cast<VarRecord*>(OperandValue(op));

  switch (kind) {
    case kCallResultKind:
      (void)LoadCallResultOperand(c, count, resultMode, viaContextFrame);
      return;
    case OperandKind::Shared:
      if (!IsRecord(v)) return;
      SharedBlockVar(c, op, count, resultMode, viaContextFrame, v);
      break;
    case OperandKind::Global:
    case OperandKind::Local:
    case OperandKind::LookupLocal:
    case OperandKind::Param:
    case OperandKind::RefParam:
    case OperandKind::External:
    case kCurrentObjectKind: {
      if (kind == kCurrentObjectKind) v = nullptr;
      v = DefaultFormMemberSearch(c, op, v);
      if (ObjectSequences(c, op, count, resultMode, viaContextFrame, v)) break;
      if (!IsRecord(v)) return;  // a variable operand without its record: nothing to address
      switch (kind) {
        case OperandKind::Global:
          GlobalVar(c, op, count, resultMode, viaContextFrame, v);
          break;
        case OperandKind::Local:
        case OperandKind::LookupLocal:
          LocalVar(c, op, count, resultMode, viaContextFrame, v);
          break;
        case OperandKind::Param:
          LoadBasedVarOperand(c, op, count, resultMode, viaContextFrame, v->offset,
                              v->type == TypeCode::Pointer ? v->pointee : v->type, v->storage);
          break;
        case OperandKind::RefParam:
          RefParam(c, op, count, resultMode, viaContextFrame, v);
          break;
        default:
          ExternalVar(c, count, resultMode, viaContextFrame, v);
          break;
      }
      break;
    }
    case OperandKind::StaticMemberTemp:
    case OperandKind::FrameMemberTemp: {
      const auto* r = reinterpret_cast<const TempVarRecord*>(v);
      if (!IsRecord(r)) return;
      LoadBasedVarOperand(c, op, count, resultMode, viaContextFrame, r->offset, r->type, 0, 1,
                          kind == OperandKind::FrameMemberTemp ? 1 : 0);
      break;
    }
    case OperandKind::FrameTemp: {
      const auto* r = reinterpret_cast<const TempVarRecord*>(v);
      if (!IsRecord(r)) return;
      FrameRecord(c, op, count, resultMode, viaContextFrame, r);
      break;
    }
    default:
      if (!DataRecord(c, op, count, resultMode, viaContextFrame)) return;
      break;
  }
  c->bArgLoad = 0;
  c->LoadAddrOnce = 0;  // the one-shot address request is met by every sequence above
}

void GetWrittenOperand(TYantCompiler* c, ExprOperand* op, uint64_t* count) {
  const auto* v = op != nullptr && IsVarKind(OperandKindOf(op))
                      ? reinterpret_cast<const VarRecord*>(OperandValue(op))
                      : nullptr;
  if (IsNativeCode(c) && IsRecord(v) && v->storage == Storage::ByRef && op->MmbrVar != 0 &&
      op->MmbrVar != kMemberAccessTemp) {
    const uint64_t savedLoadMode = c->NativeLoadMode;
    c->NativeLoadMode = 1;
    (void)LoadVarOperand(c, op, count, LoadMode::Address);
    c->NativeLoadMode = savedLoadMode;
    c->bArgLoad = 0;
    return;
  }
  GetIOpr(c, op, count, LoadMode::Value, 0);
}

}  // namespace zav
