// The variable loader of native code, LoadVarOperand: the address or the
// value of a variable operand in the result register, and the state word
// that says which (ResultState).
//
// Three steps: the base of the variable by its kind (frame variables and
// temporaries, data temporaries, the current object, and the variables
// reached through their records: thread-context residents, members of the
// current object, data-section and thread-local globals), then its
// subscripts and the selected member (with the member's own subscripts
// addressed inline), then the push of modes 1 and 3. Kinds it does not
// know go to GetIOpr, which then owns the result.
//
// A by-reference parameter's frame slot holds the address of the variable
// it stands for; that address is the parameter's address here.
#include <cstring>
#include <initializer_list>

#include "codegen/compile_context.h"
#include "codegen/operands/operands_context.h"
#include "codegen/operands/operand_forms.h"
#include "codegen/detail/requests.h"
#include "codegen/target.h"
#include "codegen/code_buffer/emitters.h"
#include "codegen/operands/operands.h"

#include "codegen/classes/class_layout.h"
#include "codegen/classes/classify.h"
#include "codegen/image/relocations.h"
namespace zav {

using namespace operand_forms;

namespace {

constexpr int64_t kObjectItselfType = 31;
// The longest base-class chain the member search follows.
constexpr int kClassChainLimit = 64;
// Constant member-subscript offsets are immediates of this reach.
constexpr int64_t kImmediateReach = 2147483647;

// What the loader knows about the result register while it works.
struct LoadState {
  int64_t resultType = 0;
  bool valueLoaded = false;
  bool variantElement = false;
};

// The load of width bytes through the address in the result register.
void LoadWidth(TYantCompiler* c, uint64_t* count, int64_t width, bool sign) {
  if (!InstrFits(c, *count)) return;
  uint8_t* out = c->InstrBuf + *count;
  *count += CompileTarget().LoadThroughResultWidth(out, width, sign);
}

// The load by type code; a pointer level loads 8 bytes whatever the code.
void LoadByType(TYantCompiler* c, uint64_t* count, int64_t type, int64_t level) {
  const int64_t width = level == 0 && IsNarrowInteger(type) ? TypeFactsOf(type).width : 8;
  LoadWidth(c, count, width, IsNarrowSignedCType(type));
}

// The bytes a target routine writes, at InstrBuf + *count.
template <class Write>
void PutFixed(TYantCompiler* c, uint64_t* count, Write write) {
  if (!InstrFits(c, *count)) return;
  *count += write(c->InstrBuf + *count);
}

// ---- Members of the current object -----------------------------------------------

// The method's class or one of its bases lists v itself among its members.
bool FoundInClassChain(const ClassRecord* cls, const VarRecord* v, bool compareNames,
                       const ClassRecord** where) {
  for (int depth = 0; IsRecord(cls) && depth < kClassChainLimit; ++depth) {
    for (const VarRecord* m = cls->membersFirst; m != nullptr; m = m->next) {
      if (m != v) continue;
      if (compareNames && !(HasRealName(m->name) && std::strcmp(m->name, v->name) == 0)) continue;
      *where = cls;
      return true;
    }
    const BaseEntry* base = cls->basesFirst;
    if (!IsRecord(base) || base->classRecord == nullptr) break;
    cls = base->classRecord;
  }
  return false;
}

// Kinds 13, 18 and 19: a member of the current object (the binding may be
// written: the method's class).
bool RecordVarIsObjectMember(TYantCompiler* c, VarRecord* v, bool contextResident, bool member) {
  ClassRecord* owner = OwnerClassOf(c);
  if (contextResident || owner == nullptr) return false;
  if (MembersThroughObject(c, VarBinding(v))) return true;
  if (member || !IsRecord(owner) || IsRecord(v->owner) || !HasRealName(v->name)) return false;
  const ClassRecord* where = nullptr;
  if (!FoundInClassChain(owner, v, true, &where)) return false;
  v->owner = owner;
  return true;
}

// Kinds 16 and 17: the same question; a local found in the class chain is
// bound to the class it was found in.
bool FrameVarIsObjectMember(TYantCompiler* c, int64_t kind, VarRecord* v) {
  ClassRecord* owner = OwnerClassOf(c);
  if (owner == nullptr) return false;
  if (MembersThroughObject(c, VarBinding(v))) return true;
  if (kind != OperandKind::Local || IsRecord(v->owner) || !HasRealName(v->name)) return false;
  const ClassRecord* where = nullptr;
  if (!FoundInClassChain(owner, v, false, &where)) return false;
  v->owner = const_cast<ClassRecord*>(where);
  return true;
}

// ---- The bases -----------------------------------------------------------------

void FrameVariable(TYantCompiler* c, ExprOperand* op, uint64_t* count, VarRecord* v, bool member,
                   LoadState* s) {
  const int64_t kind = OperandKindOf(op);
  const bool native = IsNativeCode(c);
  s->resultType = v->type;
  if (native && FrameVarIsObjectMember(c, kind, v)) {
    CompileTarget().CurrentObjectMember(c, count, v->offset, member);
    return;
  }
  const bool inlineInstance =
      native && ((kind == OperandKind::Local && (IsLocalStructVar(v) || IsFrameObjectInstance(native, v))) ||
                 (kind == OperandKind::LookupLocal && X86StructParamRegs(v) != 0));
  const bool indirectStruct = native && kind == OperandKind::LookupLocal && IsMemoryStructVar(v) != 0;
  const bool load = (member && !inlineInstance) || indirectStruct;
  if (v->storage == Storage::ByRef) {
    // The address the slot holds, then what the variable itself would give;
    // in native code a struct taken by reference has its block there, read
    // in place.
    (void)Load(c, count, AsmReg::Rax, FrameReg(c), v->offset);
    if (load && !(native && IsRefBlockParam(v))) (void)Load(c, count, AsmReg::Rax, AsmReg::Rax, 0);
    return;
  }
  (void)LoadOrLea(c, count, load, AsmReg::Rax, FrameReg(c), v->offset);
}

// Kinds 13, 18 and 19: the four places a variable reached through its
// record may live, in this order.
void RecordVariable(TYantCompiler* c, ExprOperand* op, uint64_t* count, int64_t mode, VarRecord* v,
                    bool member, LoadState* s) {
  const bool native = IsNativeCode(c);
  const TargetOps& target = CompileTarget();
  const bool fixed = target.memoryOperands;
  const bool valueWanted = native && !member && op->IdxCnt == 0 && v->dimList == nullptr &&
                           mode == LoadMode::Value &&
                           (target.doublesLoadByValue ||
                            (v->type != TypeCode::Float && v->type != TypeCode::CDouble));
  const bool resident = native && VarHasFlag(v, VarFlag::ContextResident);
  const int64_t width = valueWanted ? OperandWidthBytes(v) : 8;
  const bool narrow = valueWanted && !member && width != 8;
  const bool sign = IsSignExtendedVar(v);
  const uint64_t start = *count;
  const bool objectMember = native && RecordVarIsObjectMember(c, v, resident, member);
  s->resultType = v->type;
  s->valueLoaded = valueWanted;

  if (resident) {
    if (!fixed) {
      *count += target.ContextWordAddress(c->InstrBuf + start, static_cast<uint64_t>(v->offset));
      if (member || valueWanted) LoadWidth(c, count, 8, false);
    } else if (narrow) {
      *count += EmitX86NarrowLoad(c->InstrBuf + start, width, LoadBase::ThreadContext,
                                  static_cast<int32_t>(v->offset), nullptr, sign);
    } else {
      const bool load = (member || valueWanted) && !IsNativeObjectInstance(v);
      const auto offset = static_cast<int32_t>(v->offset);
      PutFixed(c, count, [&](uint8_t* out) { return target.ContextWordOrAddress(out, offset, load); });
    }
    return;
  }
  if (native && v->type == kObjectItselfType) {
    const bool load = member || valueWanted;
    if (!fixed) {
      (void)LoadOrLea(c, count, load, AsmReg::Rax, AsmReg::Rbp, kObjectSlot);
    } else {
      PutFixed(c, count, [&](uint8_t* out) { return target.ObjectSlot(out, load); });
    }
    return;
  }
  const bool wideLoad = (member || valueWanted) && !IsNativeObjectInstance(v) && !IsStructVarWithBinding(v);
  if (objectMember) {
    if (!fixed) {
      (void)Load(c, count, AsmReg::Rax, AsmReg::Rbp, kObjectSlot);
      if (v->offset != 0) (void)AddImm(c, count, AsmReg::Rax, v->offset);
      if (narrow) {
        LoadWidth(c, count, width, sign);
      } else if (wideLoad) {
        LoadWidth(c, count, 8, false);
      }
    } else {
      if (narrow) {
        PutFixed(c, count, [&](uint8_t* out) { return target.ObjectSlot(out, true); });
        *count += EmitX86NarrowLoad(c->InstrBuf + *count, width, LoadBase::Rax,
                                    static_cast<int32_t>(v->offset), nullptr, sign);
      } else {
        const auto offset = static_cast<uint32_t>(v->offset);
        PutFixed(c, count, [&](uint8_t* out) { return target.LoadMemberObject(out, offset, !wideLoad); });
      }
    }
    return;
  }
  const bool loadWanted = ((member && !IsGlobalStructVar(v)) || valueWanted) &&
                          !(native && (IsNativeObjectInstance(v) || IsDataObjectInstance(native, v)));
  if (!fixed) {
    *count += EmitArmDataRef(c, AsmReg::Rax, c->InstrBuf, *count, static_cast<uint64_t>(v->offset), v);
    if (loadWanted) LoadWidth(c, count, valueWanted && !member ? width : 8, sign);
    return;
  }
  if (native && v->threadLocal != 0) {
    *count += EmitArmDataRef(c, AsmReg::Rax, c->InstrBuf, *count, static_cast<uint64_t>(v->offset), v);
    if (narrow) {
      *count += EmitX86NarrowLoad(c->InstrBuf + *count, width, LoadBase::Rax, 0, nullptr, sign);
    } else if (loadWanted) {
      *count += EmitX86NarrowLoad(c->InstrBuf + *count, 8, LoadBase::Rax, 0, nullptr, false);
    }
    return;
  }
  uint64_t n;
  uint64_t p;
  if (narrow) {
    n = EmitX86NarrowLoad(c->InstrBuf + start, width, LoadBase::Rip, static_cast<int32_t>(v->offset),
                          &p, sign);
  } else {
    n = target.RipDataOrAddress(c->InstrBuf + start, static_cast<int32_t>(v->offset), loadWanted);
    p = target.ripDataAt;
  }
  if (native && v->linkage == 1) {
    // Reached through its symbol: the field holds the offset inside it.
    StoreLe32(c->InstrBuf + start + p, 0);
    AddDataReloc(c, *count + p, v);
  } else {
    (void)QueueArmDataReloc(c, *count + p);
  }
  *count += n;
}

// ---- Subscripts and the selected member ------------------------------------------

// A: the variable's own subscripts.
void OwnSubscripts(TYantCompiler* c, ExprOperand* op, uint64_t* count, int64_t mode, LoadState* s) {
  const bool native = IsNativeCode(c);
  const bool temp = IsTempKind(OperandKindOf(op));
  if (static_cast<uint64_t>(s->resultType) >= TypeCode::Byte || IsObjectPointerOperand(native, op)) {
    CompileArrayAccess(c, op, count, ElementForm::CElement, 0, temp ? 1 : 0, 0);
  } else {
    CompileArrayAccess(c, op, count, ElementForm::Variant, 0, temp ? 1 : 0, 0);
    s->resultType = TypeCode::Variant;
  }
  // The shape the subscripts leave: a variable record, or a temporary's.
  int64_t level = 0;
  int64_t dims = 0;
  const int64_t* dimList = nullptr;
  int64_t type = 0;
  int64_t pointee = 0;
  bool shape = false;
  const uint64_t value = OperandValue(op);
  if (IsRecord(reinterpret_cast<const void*>(value))) {
    shape = true;
    if (temp) {
      const auto* t = reinterpret_cast<const TempVarRecord*>(value);
      level = t->level, dims = t->dims, dimList = t->dimList, type = t->type, pointee = t->pointee;
    } else {
      const auto* v = reinterpret_cast<const VarRecord*>(value);
      level = v->level, dims = v->dims, dimList = v->dimList, type = v->type, pointee = v->pointee;
    }
  }
  const bool partial = shape && dimList != nullptr && dims != -1 &&
                       static_cast<int64_t>(op->IdxCnt) < dims;
  if (s->resultType != TypeCode::Variant && mode == LoadMode::Value && !partial) {
    int64_t width = 8;
    bool sign = false;
    const int64_t levels = shape ? level + (dimList != nullptr ? dims : 0) - static_cast<int64_t>(op->IdxCnt) : 0;
    const int64_t element = !shape ? 0 : (level > 0 || type == TypeCode::Pointer ? pointee : type);
    const bool scalar = (element >= TypeCode::Byte && element <= 768) || element == TypeCode::Int ||
                        element == TypeCode::Int64;
    if (levels <= 0 && scalar) {
      const uint64_t size = GetTypeSize(static_cast<uint64_t>(element) - 1);
      if (size == 1 || size == 2 || size == 4) {
        width = static_cast<int64_t>(size);
        sign = IsNarrowSignedCType(element);
      }
    }
    LoadWidth(c, count, width, sign);
  }
  if (s->resultType == TypeCode::Variant) {
    s->variantElement = true;
    s->valueLoaded = false;
  } else {
    s->valueLoaded = mode == LoadMode::Value;
  }
}

// B.3: the member's own subscripts, inline.
void MemberSubscripts(TYantCompiler* c, ExprOperand* op, uint64_t* count, int64_t mode,
                      const VarRecord* m, LoadState* s) {
  const auto n = static_cast<int64_t>(op->MmbrIdxCnt);
  const int64_t dims = m->dimList != nullptr ? m->dims : 0;
  if (dims + m->level < n) return;
  const int64_t element = m->level >= 1 ? m->pointee : m->type;
  const auto size = static_cast<int64_t>(
      ElementByteSize(element == TypeCode::Pointer ? m->pointee : element, m));
  const int64_t lastStride = m->level >= 1 ? 8 : size;
  for (int64_t i = 0; i < n; ++i) {
    ExprOperand* x = &op->MmbrIdx[i];
    int64_t stride;
    if (i < dims) {
      stride = lastStride;
      for (int64_t k = i + 1; k < dims; ++k) stride *= m->dimList[k];
    } else {
      LoadWidth(c, count, 8, false);  // the level is a pointer
      stride = i + 1 < dims + m->level ? 8 : size;
    }
    if (OperandKindOf(x) == TypeCode::Int) {
      const int64_t d = static_cast<int64_t>(OperandValue(x)) * stride;
      if (d == 0) continue;
      if (d > kImmediateReach || d < -kImmediateReach) {
        // No member lies that far: the subscript is outside any array.
        c->ReportError(kMsgIncorrectArrayIndex);
        continue;
      }
      if (d > 0) {
        (void)AddImm(c, count, AsmReg::Rax, d);
      } else {
        (void)SubImm(c, count, AsmReg::Rax, -d);
      }
      continue;
    }
    (void)MovReg(c, count, AsmReg::Rdi, AsmReg::Rax);
    const uint64_t savedIndexLoad = c->bIndexLoad;
    c->bIndexLoad = 1;
    c->bMove = 1;
    GetIOpr(c, x, count, LoadMode::Address, 1);
    c->bMove = 0;
    c->bIndexLoad = savedIndexLoad;
    if (IndexValueNeedsLoad(x, c->currentFunction)) (void)Load(c, count, AsmReg::Rax, AsmReg::Rax, 0);
    *count += EmitIndexExtend(c->InstrBuf + *count, x);
    (void)MovImm(c, count, AsmReg::Rsi, stride);
    (void)EmitRequest(c, count, {.op = OpMul, .operands = 1, .reg1 = AsmReg::Rsi});
    (void)AddReg(c, count, AsmReg::Rdi, AsmReg::Rax);
    (void)MovReg(c, count, AsmReg::Rax, AsmReg::Rdi);
  }
  s->resultType = n < dims + m->level ? TypeCode::Pointer : element;
  if (mode == LoadMode::Value && n >= dims && !(m->type == TypeCode::CDouble && m->level == 0)) {
    LoadByType(c, count, s->resultType, n < dims + m->level ? 1 : 0);
  }
}

bool MemberValueLoads(int64_t type) {
  if (TypeFactsOf(type).integer || type == TypeCode::Pointer || type == TypeCode::Object) return true;
  return CompileTarget().doublesLoadByValue && type == TypeCode::Float;
}

// B: the selected member.
void SelectedMember(TYantCompiler* c, ExprOperand* op, uint64_t* count, int64_t mode, LoadState* s) {
  const auto* m = reinterpret_cast<const VarRecord*>(op->MmbrVar);
  if (!IsRecord(m)) return;
  const bool native = IsNativeCode(c);
  s->resultType = m->type;
  if (m->offset != 0) (void)AddImm(c, count, AsmReg::Rax, m->offset);
  if (native && op->IdxCnt == 0 && op->MmbrIdxCnt > 0 && op->MmbrIdx != nullptr) {
    MemberSubscripts(c, op, count, mode, m, s);
  } else if (native && mode == LoadMode::Value && op->IdxCnt == 0 && op->MmbrIdxCnt == 0 &&
             m->dimList == nullptr && (m->level > 0 || MemberValueLoads(m->type))) {
    LoadByType(c, count, m->type, m->level);
  }
  s->valueLoaded = mode == LoadMode::Value;
  const bool scalarLevel = m->level == 0 && m->dimList == nullptr;
  if ((m->type == TypeCode::CDouble && m->level == 0) ||
      (!CompileTarget().doublesLoadByValue && m->type == TypeCode::Float && scalarLevel) ||
      (m->type == TypeCode::CFloat && scalarLevel)) {
    s->valueLoaded = false;
  }
}

bool IsArenaCheckedKind(int64_t kind) {
  return IsVarKind(kind);
}

}  // namespace

uint64_t LoadVarOperand(TYantCompiler* c, ExprOperand* op, uint64_t* count, int64_t mode) {
  if (op == nullptr) return ResultReg::None;
  const int64_t kind = OperandKindOf(op);
  const bool member = HasMember(op);
  auto* v = reinterpret_cast<VarRecord*>(OperandValue(op));

  // 1. Native code cannot follow an arena pointer yet; the load is still
  // emitted, so the counts stay consistent.
  if (IsArenaCheckedKind(kind) && IsRecord(v) && v->level >= 1 && ArenaPtrLevelMask(v) != 0 &&
      (member || op->IdxCnt > 0)) {
    c->ReportError(kMsgArenaNative);
  }

  LoadState s;
  switch (kind) {
    case OperandKind::Local:
    case OperandKind::LookupLocal:
      if (!IsRecord(v)) break;
      FrameVariable(c, op, count, v, member, &s);
      goto tail;
    case OperandKind::FrameTemp: {
      const auto* t = reinterpret_cast<const TempVarRecord*>(v);
      if (!IsRecord(t)) break;
      const bool wanted = IsNativeCode(c) && !member && op->IdxCnt == 0 && mode == LoadMode::Value &&
                          t->type != TypeCode::Float && t->type != TypeCode::CDouble &&
                          t->type != TypeCode::CFloat;
      (void)LoadOrLea(c, count, wanted || member, AsmReg::Rax, FrameReg(c), t->offset);
      s.resultType = t->type;
      s.valueLoaded = wanted;
      goto tail;
    }
    case OperandKind::StaticTemp:
    case OperandKind::StaticMemberTemp:
    case OperandKind::FrameMemberTemp: {
      const auto* t = reinterpret_cast<const TempVarRecord*>(v);
      if (!IsRecord(t)) break;
      if (!IsNativeCode(c) && kind != OperandKind::FrameMemberTemp) {
        // The default form's module data is reached through the thread
        // context, not next to the code (the in-place operators of the
        // main code wrote into the code itself).
        (void)Load(c, count, AsmReg::Rax, AsmReg::R13, kCtxModuleData);
        (void)LoadOrLea(c, count, member, AsmReg::Rax, AsmReg::Rax, t->offset);
      } else if (!CompileTarget().memoryOperands) {
        *count += EmitArmDataRef(c, AsmReg::Rax, c->InstrBuf, *count, static_cast<uint64_t>(t->offset), nullptr);
        if (member) LoadWidth(c, count, 8, false);
      } else {
        const TargetOps& target = CompileTarget();
        (void)QueueArmDataReloc(c, *count + target.ripDataAt);
        const auto offset = static_cast<int32_t>(t->offset);
        PutFixed(c, count, [&](uint8_t* out) { return target.RipDataOrAddress(out, offset, member); });
      }
      s.resultType = t->type;
      goto tail;
    }
    case kCurrentObjectKind:
      (void)Lea(c, count, AsmReg::Rax, FrameReg(c), kObjectSlot);
      s.resultType = TypeCode::Object;
      goto tail;
    case OperandKind::Global:
    case OperandKind::Param:
    case OperandKind::RefParam:
      if (!IsRecord(v)) break;
      if (v->storage == Storage::ByRef) {
        // A parameter passed by reference lives in the frame, whatever kind
        // names it.
        FrameVariable(c, op, count, v, member, &s);
        goto tail;
      }
      RecordVariable(c, op, count, mode, v, member, &s);
      goto tail;
    default:
      break;
  }
  c->Context->Operands->OperandState.ResultState = ResultReg::None;
  GetIOpr(c, op, count, mode, 0);
  return ResultReg::None;

tail:
  if (op->IdxCnt > 0) OwnSubscripts(c, op, count, mode, &s);
  if (member) SelectedMember(c, op, count, mode, &s);
  if (IsPushMode(mode)) EmitPushResult(c->InstrBuf, count);
  uint64_t state = ResultReg::Address;
  if (s.variantElement) {
    state = ResultReg::VariantElement;
  } else if (s.valueLoaded) {
    state = s.resultType == TypeCode::Object ? ResultReg::ObjectValue : ResultReg::Value;
  }
  c->Context->Operands->OperandState.ResultState = state;
  return state;
}

}  // namespace zav
