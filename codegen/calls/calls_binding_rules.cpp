// The rules of the overload walk: the descriptor of each argument, the
// read-only and by-reference width rules, the adoption of the parameter's
// type, the verdict on types that still differ, the string, external and
// pointee checks, and the score of a candidate.
//
// Nothing here reports: every rule records its finding in the binding's
// state, and the report follows only when no candidate is acceptable. The
// rows of each table are tested in their order; several hold in one form
// only (High: the default form, native: native_only_flag).
#include <initializer_list>

#include "codegen/calls/binding_forms.h"
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/detail/requests.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/shared_layout.h"
#include "codegen/operands/operand_services.h"
#include "codegen/operands/operands.h"

namespace zav::binding {

namespace {

constexpr int64_t kRegisteredBuiltinKind = 3;
// The type of a function's address used as a value.
constexpr int64_t kFunctionAddressType = 1281;
// A record word counts for an import descriptor from this value on.
constexpr uintptr_t kImportRecordFloor = 4096;

bool In(int64_t t, std::initializer_list<int64_t> codes) {
  for (int64_t c : codes) {
    if (t == c) return true;
  }
  return false;
}

// A pointer parameter, or an object parameter with a pointer level.
bool PointerLikeParam(const VarRecord* p) {
  return p->type == TypeCode::Pointer || (p->type == TypeCode::Object && p->level >= 1);
}

// A native parameter declared `T& x`: a pointer of level 1 to T.
bool IsByRefTo(const VarRecord* p, int64_t type) {
  return p->storage == Storage::ByRef && p->type == TypeCode::Pointer && p->level == 1 && p->pointee == type &&
         type != 0;
}

// An item that is a plain operand (its state, or its state as built, 0).
bool IsPlainItem(const ExprOperand* item) {
  return ItemState(item) == 0 || ItemInitState(item) == 0;
}
// The constant a plain item carries in its value word, any other item in
// its constant word.
uint64_t ItemConstant(const ExprOperand* item) {
  return ItemState(item) == 0 ? item->valueWords[0] : ItemConstValue(item);
}

// A method of a shared class imported from another module whose import
// has a sequence number.
bool IsNumberedImportMethod(const FuncRecord* f) {
  const ClassRecord* cls = f->ownerClass;
  if (reinterpret_cast<uintptr_t>(cls) < kImportRecordFloor) return false;
  return ClassIsImported(cls) && cls->number != 0;
}

// The character width class of a pointee: 1 bytes and chars, 2 words.
int64_t CharWidthClass(int64_t t) {
  if (t == TypeCode::Byte || t == TypeCode::Char) return 1;
  if (t == TypeCode::Word) return 2;
  return 0;
}

// The type a call's value is described by: its result type, with a value
// typed only at run time taken as a variant and a pointer the callee left
// in the result register as a pointer.
int64_t CallResultArgType(int64_t lastCallType) {
  if (lastCallType == kCallTypeAtRunTime) return TypeCode::Variant;
  if (lastCallType == kCallTypePointerInResult) return TypeCode::Pointer;
  return lastCallType;
}

bool IsLvalueKind(int64_t kind) { return IsVariableOperandKind(kind) || IsMemberRecordKind(kind); }

}  // namespace

void DescribeArgument(BindState& s, const ExprOperand* item, const VarRecord* param,
                      uint64_t argIndex, ArgDescriptor* d) {
  *d = ArgDescriptor{};
  const int64_t kind = item->valueKind;
  const VarRecord* m = ArgMember(item);
  if (IsVariableOperandKind(kind)) {
    const auto* v = ArgRecord<VarRecord>(item);
    if (v != nullptr && v->isConst == 1 && param->isConst == 0) {
      s.readOnlyMismatch = true;
      s.readOnlyMismatchArg = argIndex;
    }
    if (v != nullptr && v->type == TypeCode::Pointer && m != nullptr) {
      // A member reached through a pointer variable: described by what the
      // member holds.
      d->type = m->pointee != 0 ? m->pointee : m->type;
      d->count = m->dims;
      d->indirection = m->level;
      d->cls = m->classRecord;
      if (s.native && m->type == TypeCode::Pointer && d->indirection >= 1 && d->count == 0) {
        d->type = TypeCode::Pointer;
        d->pointee = m->pointee;
      }
    } else if (m != nullptr) {
      d->type = m->type;
      d->count = m->dims;
      d->indirection = m->level;
      d->cls = m->classRecord;
    } else if (v != nullptr) {
      d->type = v->type;
      d->count = v->dims;
      d->indirection = v->level;
      d->pointee = v->pointee;
      if (s.native && d->type == TypeCode::Object && d->indirection >= 2) {
        d->pointee = TypeCode::Object;
        d->type = TypeCode::Pointer;
      }
    }
  } else if (IsMemberRecordKind(kind)) {
    if (m != nullptr) {
      d->type = m->type;
      d->count = m->dims;
      d->indirection = m->level;
      d->cls = m->classRecord;
    } else if (const auto* t = ArgRecord<TempVarRecord>(item)) {
      d->type = t->type;
      d->count = t->dims;
      d->indirection = t->level;
    }
  } else {
    d->type = kind;
    const auto* f = reinterpret_cast<const FuncRecord*>(item->valueWords[0]);
    if (kind == OperandKind::FunctionName && param->type == TypeCode::String && s.functionNameArg == 0 &&
        IsRecord(f) && HasRealName(f->name)) {
      s.functionNameArg = argIndex;
      s.functionName = f->name;
    }
  }
  if (d->type == kCallResultKind) d->type = CallResultArgType(s.compiler->LastCallType);
  if (d->type == kCurrentObjectKind) {
    d->type = TypeCode::Object;
    d->objectRef = true;
  }
  // Native code: a pointer to a struct or class of the parameter's class
  // and level is the parameter's pointer type.
  if (s.native && param->type == TypeCode::Pointer && IsRecord(d->cls) &&
      d->cls == param->classRecord && d->indirection == param->level &&
      In(d->type, {TypeCode::StructType, TypeCode::ClassType}) &&
      In(param->pointee, {TypeCode::StructType, TypeCode::ClassType})) {
    d->type = TypeCode::Pointer;
  }

  // The by-reference width rule of the default form: the callee reads and
  // writes as many bytes as its parameter's type has, at the address of the
  // argument's storage.
  if (s.native || param->storage != Storage::ByRef) return;
  int64_t wArg = AtomicOperandWidth(d->type);
  const int64_t wPar = AtomicOperandWidth(param->type);
  const bool lvalue = IsLvalueKind(kind);
  bool named = lvalue && (kind == OperandKind::StaticMemberTemp ||
                          kind == OperandKind::FrameMemberTemp || m != nullptr);
  if (lvalue && d->type == TypeCode::Pointer && item->IdxCnt > 0 && d->indirection <= 1) {
    wArg = AtomicOperandWidth(d->pointee);  // an element through a pointer
    named = true;
  }
  const bool applies = named || (lvalue && !IsTempKind(kind));
  const bool floatMix = wArg == 8 && wPar == 8 &&
                        ((d->type == TypeCode::Float) != (param->type == TypeCode::Float));
  if (!applies || wArg == 0 || wPar == 0 || (wArg == wPar && !floatMix)) return;
  if (param->isConst == 1 && argIndex <= kByRefCopyArgs) {
    s.byRefMask |= uint64_t{1} << (argIndex - 1);
    s.widthAdopted = true;
    return;
  }
  s.Verdict(ConvLevel::Impossible);
  if (s.byRefSizeArg == 0) {
    s.byRefSizeArg = argIndex;
    s.byRefArgBytes = static_cast<uint64_t>(wArg);
    s.byRefParamBytes = static_cast<uint64_t>(wPar);
    s.byRefFloatMix = wArg == wPar && floatMix;
  }
}

void JudgeByRefKind(BindState& s, const FuncRecord* candidate, const ExprOperand* item,
                    const VarRecord* param, uint64_t argIndex, const ArgDescriptor& d) {
  if (s.native || param->storage != Storage::ByRef || param->isConst == 1 || param->level != 0 ||
      param->dims != 0 || !DeclaredInScript(candidate)) {
    return;
  }
  const int64_t kind = item->valueKind;
  const bool named = kind == OperandKind::StaticMemberTemp || kind == OperandKind::FrameMemberTemp ||
                     ArgMember(item) != nullptr;
  const bool lvalue = (IsLvalueKind(kind) && kind != OperandKind::External) && (named || !IsTempKind(kind));
  const bool element = item->IdxCnt != 0 || item->MmbrIdxCnt != 0;
  if (!lvalue || d.indirection != 0 || (d.count != 0 && !element)) return;
  const int64_t T = d.type;
  const int64_t P = param->type;
  const std::initializer_list<int64_t> kinds = {TypeCode::Int, TypeCode::Float, TypeCode::String, TypeCode::Variant};
  if (T == P || !In(T, kinds) || !In(P, kinds)) return;
  // An int and a float have the width rule's own report.
  if (In(T, {TypeCode::Int, TypeCode::Float}) && In(P, {TypeCode::Int, TypeCode::Float})) return;
  s.Verdict(ConvLevel::Impossible);
  if (s.byRefKindArg == 0) {
    s.byRefKindArg = argIndex;
    s.byRefKindArgType = T;
    s.byRefKindParamType = P;
  }
}

namespace {

// The adoption table: the argument takes the parameter's type where the
// two are the same value to the callee. Rows A1 and A2 stand alone, A3 to
// A15 form one chain (the first row that matches applies), A16 stands
// alone after it.
void Adopt(BindState& s, const FuncRecord* candidate, const ExprOperand* item,
           const VarRecord* param, ArgDescriptor* d) {
  const int64_t P = param->type;
  int64_t& T = d->type;
  const bool native = s.native;
  // In the default form no row changes an argument of the parameter's own
  // type or marks an adoption for it (the one row that would, A8, holds in
  // native code only): the common case ends here.
  if (!native && T == P) return;
  if (P == TypeCode::CFloat && T == TypeCode::Float) T = P;                           // A1
  if (native && P == TypeCode::Float && T == TypeCode::CDouble && d->indirection == 0) T = P;  // A2

  using namespace TypeCode;
  if (P == CDouble && T == Float) {                                                    // A3
    T = P;
  } else if (P == Dword && In(T, {Dword, SDword, Int})) {                             // A4
    T = P;
  } else if (P == Qword && In(T, {Qword, SQword, Int})) {                             // A5
    T = P;
  } else if (P == Int && In(T, {Qword, SQword, Dword, SDword, Int})) {                // A6
    T = P;
  } else if (native && P == Int64 && In(T, {Qword, SQword})) {                        // A6'
    // An element of a native int or int64 array is a 64-bit C integer: the
    // same value as the parameter's. Counted as an adoption, so that an
    // int overload, which A6 takes at no cost, keeps its place.
    T = P;
    s.widthAdopted = true;
  } else if (In(P, {Dword, SDword, Word, Byte, Char, SWord}) &&
             (In(T, {Qword, SQword}) || (native && T == Int))) {                      // A7
    T = P;
    s.widthAdopted = true;
  } else if (In(P, {Qword, SQword}) &&
             (In(T, {Dword, SDword, Word, Byte, Char}) ||
              (native && In(T, {Int, Qword, SQword})))) {                             // A8
    T = P;
    s.widthAdopted = true;
  } else if (native && In(P, {Dword, SDword, Word, SWord, Byte, Char}) && P != T &&
             In(T, {Dword, SDword, Word, SWord, Byte, Char})) {                       // A9
    T = P;
    s.widthAdopted = true;
  } else if (native && In(P, {Int, Int64}) && In(T, {Byte, Char, Word, SWord})) {     // A10
    T = P;
    s.widthAdopted = true;
  } else if (!native && PointerLikeParam(param) && IsNumberedImportMethod(candidate) &&
             T == Int && IsPlainItem(item) && ItemConstant(item) == 0) {              // A11
    T = P;
    s.pointerAdopted = true;
  } else if (native && IsByRefTo(param, T) && d->indirection == 0 && IsLvalueKind(item->valueKind) &&
             (d->count == 0 || item->IdxCnt == static_cast<uint64_t>(d->count))) {  // A12 (by reference)
    // A variable, element or member of any scalar type given to a
    // parameter that takes that type by reference: its address goes, as
    // for an int.
    T = P;
    s.pointerAdopted = true;
  } else if (native && PointerLikeParam(param) && In(T, {Int, Int64}) && IsPlainItem(item)) {  // A12
    T = P;
    s.pointerAdopted = true;
  } else if (native && PointerLikeParam(param) && In(T, {Qword, SQword, Int64, Int}) &&
             d->indirection == 0 && d->count == 0) {                                  // A13
    T = P;
    s.pointerAdopted = true;
  } else if ((P == Int || (P >= Byte && P < Pointer)) &&
             (T == Pointer ||
              (native && In(T, {ClassType, StructType}) && d->indirection >= 1))) {    // A14
    T = P;
    s.pointerAdopted = true;
  } else if (P == Vector && T == Color) {                                             // A15
    T = Vector;
  }
  if (P == Color && T == Vector) T = Color;                                           // A16
}

// The verdict on types that still differ (rows V3 to V12), after the two
// silent acceptances of arrays and pointers.
void JudgeDifferingTypes(BindState& s, const FuncRecord* candidate, const ExprOperand* item,
                         const VarRecord* param, uint64_t argIndex, const ArgDescriptor& d) {
  using namespace TypeCode;
  const int64_t P = param->type;
  const int64_t T = d.type;
  const bool native = s.native;
  const auto ind = static_cast<uint64_t>(d.indirection);
  const auto count = static_cast<uint64_t>(d.count);
  if (P == Pointer && ind == 0 && count != 0) return;  // an array given to a pointer
  if (P == Pointer && (ind != 0 || count != 0) &&
      (static_cast<uint64_t>(param->level) == ind || static_cast<uint64_t>(param->level) == count) &&
      param->pointee == T) {
    return;  // a pointer of the parameter's level and pointee
  }
  const bool plainValueArg = In(T, {Int, Int64}) && IsPlainItem(item);
  if (P >= Int64x3 && P <= Int && T >= Int64x3 && T <= Int) {                          // V3
    s.Verdict(ConvLevel::Costly);
  } else if (!native && P == Pointer && candidate->kind != kRegisteredBuiltinKind &&
             T == String) {                                                           // V4
    s.Verdict(ConvLevel::Impossible);
    if (s.charDataArg == 0) s.charDataArg = argIndex;
  } else if ((P == Pointer && T == String) || (P == String && T == Pointer)) {         // V5, V5'
    s.Verdict(ConvLevel::Costly);
  } else if (native && In(P, {Qword, SQword, Int64, Pointer, Dword, SDword, Int}) &&
             T == kFunctionAddressType) {                                                             // V6
    s.Verdict(ConvLevel::Costly);
  } else if (native && P == Object && param->level >= 1 && (plainValueArg || T == Pointer)) {  // V7, V8
    s.Verdict(ConvLevel::Costly);
  } else if (native && In(P, {Qword, SQword, Dword, SDword}) && In(T, {Int64, Int})) {  // V9
    s.Verdict(ConvLevel::Costly);
  } else if (native &&
             ((P == Pointer && param->level == 1 && In(param->pointee, {Byte, Char})) ||
              In(P, {Qword, SQword})) &&
             T == Object && (ind == 1 || d.objectRef)) {                              // V10
    s.Verdict(ConvLevel::Costly);
  } else if (native && In(P, {CDouble, CFloat}) &&
             (In(T, {Int, Int64}) || IsUnsignedCInt(T) || IsSignedCInt(T)) &&
             (item->valueKind == T || (ind == 0 && count == 0))) {                    // V11
    s.Verdict(ConvLevel::Costly);
  } else {                                                                            // V12
    s.Verdict(ConvLevel::Impossible);
    s.unconvertibleArg = argIndex;
  }
}

}  // namespace

void JudgeArgument(BindState& s, const FuncRecord* candidate, const ExprOperand* item,
                   const VarRecord* param, uint64_t argIndex, ArgDescriptor* d) {
  Adopt(s, candidate, item, param, d);
  const int64_t P = param->type;
  const int64_t T = d->type;
  if (P == TypeCode::Variant && T != TypeCode::Variant) {            // V1
    s.Verdict(ConvLevel::Costly);
  } else if (T == TypeCode::Variant && P != TypeCode::Variant) {     // V2
    s.Verdict(ConvLevel::Costly);
  } else if (P != T) {
    JudgeDifferingTypes(s, candidate, item, param, argIndex, *d);
    // C1, the string rule: a string goes to a pointer, a by-value or a
    // by-reference parameter; a string parameter takes a pointer or an int.
    if (P == TypeCode::String || T == TypeCode::String) {
      const int64_t storage = BindingParamStorage(candidate, param);
      const bool ok =
          (T == TypeCode::String &&
           (P == TypeCode::Pointer || storage == BindStorage::ByValue || storage == BindStorage::ByRef)) ||
          (P == TypeCode::String && In(T, {TypeCode::Pointer, TypeCode::Int, TypeCode::Int64}));
      if (!ok) {
        s.stringMismatch = true;
        s.stringMismatchArg = argIndex;
      }
    }
  }
  if (T == TypeCode::String && s.textPointerArg == 0 &&
      (P == TypeCode::Pointer || BindingParamStorage(candidate, param) == BindStorage::CPointer)) {
    s.textPointerArg = argIndex;
  }
  // C2, the external rule: an external parameter takes an external variable.
  if (param->storage == Storage::External && item->valueKind != OperandKind::External) {
    s.externalMismatch = true;
    s.externalMismatchArg = argIndex;
  }
  // C3, the pointee width class of two pointers of one level.
  if (P == TypeCode::Pointer && T == TypeCode::Pointer && d->pointee != 0 &&
      param->level == d->indirection &&
      CharWidthClass(d->pointee) != CharWidthClass(param->pointee)) {
    s.pointeeClassDiffers = true;
  }
}

int64_t CandidateScore(const BindState& s) {
  if (s.countMismatch || s.stringMismatch || s.externalMismatch || s.readOnlyMismatch ||
      s.convLevel == ConvLevel::Impossible) {
    return -1;
  }
  if (s.convLevel == ConvLevel::Costly) return 2;
  return s.pointerAdopted || s.pointeeClassDiffers || s.widthAdopted ? 1 : 0;
}

}  // namespace zav::binding
