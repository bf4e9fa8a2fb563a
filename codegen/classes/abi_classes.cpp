// C ABI classification of aggregates and floating-point values: in which
// register file, in how many registers or through memory a struct or a
// floating-point value crosses a native call.
//
// The answers come from the declaration records alone and from the
// compiler's target (ARM64 or x86-64), never from the output form. Links
// count as present above 0xFFFF, except in FindSizedBaseClass (from 4096);
// every walk along base or declaration links, and the nesting of
// HasFloatMember, is bounded.
#include "codegen/classes/classify.h"
#include "codegen/target.h"

namespace zav {

namespace {

constexpr uint64_t kSizedWalkFloor = 0x1000;
constexpr int64_t kMaxSizedWalk = 64;
constexpr int64_t kMaxHfaMembers = 4;
constexpr int64_t kMaxFloatNesting = 8;
// A struct of up to this many bytes may travel in registers.
constexpr int64_t kRegisterStructBytes = 16;

constexpr uint64_t kAllOnes = ~uint64_t{0};



// The element kind of a homogeneous aggregate's member: 1 for 64-bit and
// 2 for 32-bit floating point, 0 otherwise.
int64_t HfaElementKind(int64_t type) {
  if (type == TypeCode::Float || type == TypeCode::CDouble) return FloatClass::Double;
  if (type == TypeCode::CFloat) return FloatClass::Single;
  return FloatClass::None;
}

int64_t FloatClassOfType(int64_t type) { return HfaElementKind(type); }

// A struct value outside any class: type 769, level 0, no array, a struct
// class; the storage test is the caller's.
bool IsStructValueVar(const VarRecord* v) {
  return v->type == TypeCode::Pointer && v->level == 0 && v->dims == 0 && v->dimList == nullptr &&
         VarBinding(v) == nullptr && IsStructClass(v->classRecord);
}

}  // namespace

int64_t HfaMemberCount(const ClassRecord* cls, int64_t* single) {
  if (!IsRecord(cls) || cls->packed == 1) return 0;
  int64_t count = 0;
  int64_t kind = FloatClass::None;
  for (const VarRecord* m = cls->membersFirst; IsRecord(m); m = m->next) {
    if (m->level != 0 || !NoArrayDims(m->dims)) return 0;
    const int64_t k = HfaElementKind(m->type);
    if (k == FloatClass::None) return 0;
    if (count > 0 && k != kind) return 0;
    kind = k;
    if (++count > kMaxHfaMembers) return 0;
  }
  if (count == 0) return 0;
  const int64_t memberBytes = kind == FloatClass::Single ? 4 : 8;
  if (cls->size != count * memberBytes) return 0;
  if (single != nullptr) *single = kind == FloatClass::Single ? 1 : 0;
  return count;
}

int64_t HasFloatMember(const ClassRecord* cls, int64_t depth) {
  if (!IsRecord(cls) || depth > kMaxFloatNesting) return 0;
  for (const VarRecord* m = cls->membersFirst; IsRecord(m); m = m->next) {
    if (m->level == 0 && (m->type == TypeCode::Float || m->type == TypeCode::CFloat ||
                          m->type == TypeCode::CDouble)) {
      return 1;
    }
    if (m->type == TypeCode::Pointer && m->level == 0 && IsRecord(m->classRecord) &&
        m->classRecord != cls && HasFloatMember(m->classRecord, depth + 1) == 1) {
      return 1;
    }
  }
  return 0;
}

int64_t ReturnsStructByValue(const FuncRecord* f) {
  if (!IsRecord(f)) return 0;
  const bool aggregate = (f->returnType == TypeCode::Pointer && f->returnLevel == 0) ||
                         f->returnType == TypeCode::StructType ||
                         f->returnType == TypeCode::ClassType;
  return aggregate && IsStructClass(f->returnClass) && f->returnClass->size > 0 ? 1 : 0;
}

int64_t StructReturnClass(const FuncRecord* f) {
  if (ReturnsStructByValue(f) == 0) return StructReturn::None;
  const ClassRecord* c = f->returnClass;
  if (CompileTarget().hfaReturns && HfaMemberCount(c, nullptr) > 0) return StructReturn::Hfa;
  if (c->size > kRegisterStructBytes) return StructReturn::Memory;
  if (c->packed == 1 || HasFloatMember(c, 0) == 1) return StructReturn::Unsupported;
  return StructReturn::IntRegs;
}

int64_t X86StructParamRegs(const VarRecord* v) {
  if (!CompileTarget().structRegPairs) return 0;
  if (!IsRecord(v) || !IsStructValueVar(v)) return 0;
  if (v->storage == Storage::Local || v->storage == Storage::ByRef ||
      IsValueParamStorage(v->storage)) {
    return 0;
  }
  const ClassRecord* c = v->classRecord;
  if (c->size == 0 || c->size > kRegisterStructBytes || c->packed == 1 ||
      HasFloatMember(c, 0) == 1) {
    return 0;
  }
  return (c->size + 7) / 8;
}

int64_t IsMemoryStructVar(const VarRecord* v) {
  if (!IsRecord(v) || !IsStructValueVar(v)) return 0;
  if (v->storage == Storage::Local || v->storage == Storage::ByRef) return 0;
  if (v->classRecord->size <= 0) return 0;
  return X86StructParamRegs(v) == 0 ? 1 : 0;
}

int64_t X86IntRegsForParams(const FuncRecord* f, int64_t n) {
  if (!CompileTarget().structRegPairs) return n;
  int64_t count = StructReturnClass(f) == StructReturn::Memory ? 1 : 0;
  const VarRecord* p = IsRecord(f) ? f->params : nullptr;
  for (int64_t i = 0; i < n; ++i) {
    const bool pair = IsRecord(p) && X86StructParamRegs(p) == 2;
    count += pair ? 2 : 1;
    if (IsRecord(p)) p = p->next;
  }
  return count;
}

int64_t VarFloatClass(const VarRecord* v) {
  if (!IsRecord(v) || v->level != 0 || !NoArrayDims(v->dims)) return FloatClass::None;
  if (v->storage == Storage::ByRef || IsValueParamStorage(v->storage)) return FloatClass::None;
  if (v->type == TypeCode::Pointer && v->storage != Storage::Local && VarBinding(v) == nullptr &&
      IsStructClass(v->classRecord) && HfaMemberCount(v->classRecord, nullptr) > 0) {
    return FloatClass::Hfa;
  }
  return FloatClassOfType(v->type);
}

int64_t CParamFloatClass(const VarRecord* v) {
  if (!IsRecord(v) || v->level != 0 || !NoArrayDims(v->dims) || v->storage == Storage::ByRef) {
    return FloatClass::None;
  }
  return FloatClassOfType(v->type);
}

int64_t OperandFloatClass(int64_t kind, const ExprOperand* op, int64_t fpConst) {
  if (fpConst != 0) return FloatClass::Double;
  if (op == nullptr) return FloatClass::None;
  int64_t type = 0;
  if (kind == OperandKind::FrameTemp || kind == OperandKind::StaticMemberTemp ||
      kind == OperandKind::FrameMemberTemp) {
    const auto* r = reinterpret_cast<const TempVarRecord*>(OperandValue(op));
    if (IsRecord(r)) type = r->type;
  } else if (kind == OperandKind::Global || kind == OperandKind::Local ||
             kind == OperandKind::Param || kind == OperandKind::RefParam) {
    const uint64_t member = OperandMemberVar(op);
    const auto* v = reinterpret_cast<const VarRecord*>(
        member != kAllOnes && IsRecord(reinterpret_cast<const void*>(member)) ? member
                                                                                : OperandValue(op));
    if (IsRecord(v) && v->level == 0 && v->dimList == nullptr) type = v->type;
  }
  return FloatClassOfType(type);
}

const ClassRecord* FindSizedBaseClass(const ClassRecord* cls) {
  for (int64_t steps = 0; steps < kMaxSizedWalk && reinterpret_cast<uintptr_t>(cls) >= kSizedWalkFloor;
       ++steps) {
    if (cls->size != 0) return cls;
    const ClassRecord* base = ClassBase(cls);
    if (reinterpret_cast<uintptr_t>(base) < kSizedWalkFloor || base == cls) return cls;
    cls = base;
  }
  return cls;
}

const FuncRecord* FindSizedBaseClass(const FuncRecord* f) {
  for (int64_t steps = 0; steps < kMaxSizedWalk && reinterpret_cast<uintptr_t>(f) >= kSizedWalkFloor;
       ++steps) {
    if (f->params != nullptr) return f;
    const FuncRecord* next = f->declLink;
    if (reinterpret_cast<uintptr_t>(next) < kSizedWalkFloor || next == f) return f;
    f = next;
  }
  return f;
}

}  // namespace zav
