// Type and storage classification of variables and operands.
//
// The rule of the file: each predicate tests its conditions in the order
// given and answers false at the first that fails, so a record pointer is
// never followed before it was found present (above 0xFFFF; the two class
// rules accept class records from 4096). Nothing here depends on the native
// target; only the native class semantics and the callers' flags enter.
#include "codegen/classes/classify.h"
#include "exec/exec.h"
#include "frontend/front_context.h"

namespace zav {

namespace {

// The two class rules that accept lower class pointers than the others.
constexpr uint64_t kClassPointerFloor = 0x1000;
// Bases followed before a walk gives up, so a cyclic chain ends.
constexpr int64_t kMaxBaseWalk = 64;

constexpr uint64_t kAllOnes = ~uint64_t{0};

uint64_t Word(const void* p) { return reinterpret_cast<uintptr_t>(p); }


// Bytes of one value of a type code (the prelude's table, code - 1).
uint64_t TypeBytes(int64_t type) { return GetTypeSize(static_cast<uint64_t>(type) - 1); }

// A struct or class instance held by value: type 769, no pointer level,
// pointee 771 or 772, a class record.
bool IsInstanceByValue(const VarRecord* v) {
  return v->type == TypeCode::Pointer && v->level == 0 &&
         (v->pointee == TypeCode::StructType || v->pointee == TypeCode::ClassType) &&
         IsRecord(v->classRecord);
}

// The common head of the two struct-variable rules.
bool IsPlainStructValue(const VarRecord* v) {
  return IsRecord(v) && v->type == TypeCode::Pointer && v->level == 0 && v->dims == 0;
}


// The type, pointer level and pointee of a temporary or member result.
const TempVarRecord* ValueRecord(const ExprOperand* op) {
  return reinterpret_cast<const TempVarRecord*>(OperandValue(op));
}

bool IsValueRecordKind(int64_t kind) {
  return kind == OperandKind::StaticTemp || kind == OperandKind::FrameTemp ||
         kind == OperandKind::StaticMemberTemp || kind == OperandKind::FrameMemberTemp;
}

// MmbrVar names no member: 0 or all ones.
bool NoMember(uint64_t member) { return member == 0 || member == kAllOnes; }

}  // namespace

// ---- Record words -----------------------------------------------------------

const ClassRecord* ClassBase(const ClassRecord* cls) {
  for (const BaseEntry* e = cls->basesFirst; IsRecord(e); e = e->next) {
    if (IsRecord(e->classRecord)) return e->classRecord;
  }
  return nullptr;
}

// ---- Variables ----------------------------------------------------------------

namespace {
// An object of a class of kind 1 itself: type 10, no pointer level, no
// array.
bool IsObjectItself(const VarRecord* v) {
  return v != nullptr && IsRecord(v) && v->type == TypeCode::Object && v->level == 0 && v->dims == 0 &&
         IsRecord(v->classRecord) && v->classRecord->kind == ClassKind::Class;
}

// ... or of an nclass, whose C-style record native code holds in place the
// same way: nothing else would ever make an object for its reference.
bool IsObjectHeldInPlace(const VarRecord* v) {
  return IsObjectItself(v) || (v != nullptr && IsRecord(v) && v->type == TypeCode::Object && v->level == 0 &&
                               v->dims == 0 && IsRecord(v->classRecord) &&
                               v->classRecord->kind == ClassKind::NativeClass);
}
}  // namespace

bool IsNativeObjectInstance(const VarRecord* v) {
  return v != nullptr && Fx().Decl.cppClassSemantics == 1 && IsObjectItself(v);
}

bool IsFrameObjectInstance(bool native, const VarRecord* v) {
  return native && IsObjectHeldInPlace(v) && v->storage == Storage::Local && VarBinding(v) == nullptr;
}

bool IsDataObjectInstance(bool native, const VarRecord* v) {
  return native && IsObjectHeldInPlace(v) && v->storage != Storage::Local && v->storage != Storage::ByRef &&
         VarBinding(v) == nullptr;
}

bool IsClassObjectArray(const VarRecord* v) {
  return v != nullptr && IsRecord(v) && v->type == TypeCode::Object && v->level == 0 && v->dims != 0 &&
         IsRecord(v->classRecord) &&
         (v->classRecord->kind == ClassKind::Class || v->classRecord->kind == ClassKind::NativeClass);
}

bool IsLocalObjectInstance(const VarRecord* v) {
  return IsNativeObjectInstance(v) && v->storage == Storage::Local && VarBinding(v) == nullptr;
}

bool IsGlobalObjectInstance(const VarRecord* v) {
  return IsNativeObjectInstance(v) && v->storage != Storage::Local &&
         v->storage != Storage::ByRef && VarBinding(v) == nullptr;
}

bool IsNonLocalVar(const VarRecord* v) {
  return IsRecord(v) && v->storage != Storage::Local && v->storage != Storage::ByRef &&
         VarBinding(v) == nullptr;
}

bool IsLocalStructVar(const VarRecord* v) {
  return IsPlainStructValue(v) && v->storage == Storage::Local && VarBinding(v) == nullptr &&
         IsStructClass(v->classRecord);
}

bool IsGlobalStructVar(const VarRecord* v) {
  return IsPlainStructValue(v) && v->storage != Storage::Local && v->storage != Storage::ByRef &&
         VarBinding(v) == nullptr && IsStructClass(v->classRecord);
}

bool IsRefBlockParam(const VarRecord* v) {
  return IsRecord(v) && v->storage == Storage::ByRef && v->dimList == nullptr && IsPlainStructValue(v) &&
         IsStructClass(v->classRecord);
}

bool IsStructVarWithBinding(const VarRecord* v) {
  return IsPlainStructValue(v) &&
         (v->pointee == TypeCode::StructType || v->pointee == TypeCode::ClassType) &&
         IsStructClass(v->classRecord) && IsRecord(VarBinding(v));
}

bool IsLocalPlainArray(const VarRecord* v) {
  return IsRecord(v) && !NoArrayDims(v->dims) && v->dimList != nullptr &&
         v->storage == Storage::Local && VarBinding(v) == nullptr &&
         v->type != TypeCode::Variant && v->type != TypeCode::Object &&
         v->type != TypeCode::String;
}

bool IsUnsizedArrayVar(const VarRecord* v) {
  return IsRecord(v) && static_cast<uint64_t>(v->dims) >= 2 && v->dims != -1 &&
         v->dimList != nullptr && v->dimList[0] == 0;
}

bool IsUnsizedArrayNonMember(const VarRecord* v) {
  if (!IsRecord(v) || NoArrayDims(v->dims) || v->dimList == nullptr || v->dimList[0] != 0) {
    return false;
  }
  const ClassRecord* b = VarBinding(v);
  const bool member = IsRecord(b) && (b->kind == ClassKind::Struct || b->kind == ClassKind::Class ||
                                      b->kind == ClassKind::NativeClass);
  return !member;
}

// ---- Operands -----------------------------------------------------------------

bool IsObjectPointerOperand(bool native, const ExprOperand* op) {
  if (!native || op == nullptr) return false;
  const int64_t kind = OperandKindOf(op);
  if (kind == OperandKind::StaticTemp || kind == OperandKind::FrameTemp) {
    const TempVarRecord* t = ValueRecord(op);
    return IsRecord(t) && t->type == TypeCode::Object;
  }
  if (IsVariableKind(kind)) {
    const auto* v = reinterpret_cast<const VarRecord*>(OperandValue(op));
    return IsRecord(v) && v->type == TypeCode::Object && v->level != 0;
  }
  return false;
}

bool IsObjectPointerMember(bool native, const ExprOperand* op) {
  if (!native || op == nullptr) return false;
  const uint64_t word = OperandMemberVar(op);
  if (NoMember(word)) return false;
  const auto* m = reinterpret_cast<const VarRecord*>(word);
  return IsRecord(m) && m->type == TypeCode::Object && m->level != 0;
}

// The dimension count of an array declared without fixed bounds.
constexpr int64_t kOpenBoundsDims = -1;

bool IsIndexedPointerOperand(const ExprOperand* op, int64_t* elementType) {
  if (op == nullptr) return false;
  const int64_t kind = OperandKindOf(op);
  const uint64_t n = OperandIdxCount(op);
  if (IsValueRecordKind(kind)) {
    if (n == 0 || !NoMember(OperandMemberVar(op))) return false;
    const TempVarRecord* t = ValueRecord(op);
    if (!IsRecord(t)) return false;
    if (t->type == TypeCode::Pointer && static_cast<uint64_t>(t->level) == n) {
      *elementType = t->pointee;
      return true;
    }
    return false;
  }
  if (IsVariableKind(kind) && kind != OperandKind::External) {
    if (n == 0 || !NoMember(OperandMemberVar(op))) return false;
    const auto* v = reinterpret_cast<const VarRecord*>(OperandValue(op));
    if (!IsRecord(v)) return false;
    if (v->dimList != nullptr && v->level == 0 && static_cast<uint64_t>(v->dims) == n) {
      *elementType = v->type;
      return true;
    }
    if (v->dimList == nullptr && v->type == TypeCode::Pointer &&
        static_cast<uint64_t>(v->level) == n) {
      *elementType = v->pointee;
      return true;
    }
    // An array of a C type without fixed bounds (a double v[] parameter):
    // one subscript reaches its element.
    if (v->dims == kOpenBoundsDims && v->dimList == nullptr && v->level == 0 && n == 1 &&
        v->type >= TypeCode::Byte) {
      *elementType = v->type;
      return true;
    }
    return false;
  }
  return false;
}

bool IsIndexedDoublePtrOperand(const ExprOperand* op, int64_t accessMode, int64_t type) {
  if (accessMode == 0) return type == TypeCode::Float || type == TypeCode::CDouble;
  if (accessMode != 1) return false;
  int64_t element = 0;
  return IsIndexedPointerOperand(op, &element) &&
         (element == TypeCode::Float || element == TypeCode::CDouble);
}

bool IsStructArrayMember(const ExprOperand* op) {
  if (op == nullptr) return false;
  const uint64_t word = OperandMemberVar(op);
  if (NoMember(word) || OperandMemberIdxCount(op) == 0) return false;
  const auto* m = reinterpret_cast<const VarRecord*>(word);
  if (!IsRecord(m) || NoArrayDims(m->dims) || m->dimList == nullptr || m->level != 0) return false;
  const auto* v = reinterpret_cast<const VarRecord*>(OperandValue(op));
  return IsRecord(v) && IsStructClass(v->classRecord);
}

bool IsVariantArrayMember(const VarRecord* m, bool native) {
  return !native && IsRecord(m) && m->dims != 0 && m->type != TypeCode::Variant &&
         static_cast<uint64_t>(m->type) < TypeCode::Byte;
}

bool IsVariantMemberElement(bool native, const ExprOperand* op) {
  if (native || op == nullptr || OperandMemberIdxCount(op) == 0) return false;
  const uint64_t word = OperandMemberVar(op);
  if (NoMember(word)) return false;
  return IsVariantArrayMember(reinterpret_cast<const VarRecord*>(word), native) && !IsStructArrayMember(op);
}

// ---- Types and classes ----------------------------------------------------------

bool IsDoubleType(int64_t type, double value, double* out) {
  if (type != TypeCode::CDouble && type != TypeCode::Float) return false;
  *out = value;
  return true;
}

bool IsIntegerType(int64_t type) { return TypeFactsOf(type).integer; }

bool IsImportedClassChain(const ClassRecord* cls) {
  for (int64_t steps = 0; steps < kMaxBaseWalk && cls != nullptr && Word(cls) >= kClassPointerFloor;
       ++steps) {
    if (ClassIsImported(cls)) return true;
    const ClassRecord* base = ClassBase(cls);
    if (base == nullptr || base == cls) break;
    cls = base;
  }
  return false;
}

bool HasConstructor(const TYantCompiler*, const ClassRecord* cls) {
  return cls != nullptr && Word(cls) >= kClassPointerFloor && cls->constructorMark != 0;
}

bool ArrayCountFlag(int64_t a, int64_t b, int64_t c) {
  if (b == 1 && c == 0) return false;
  return a == 3 || c == 1 || (a == 2 && b == 0);
}

// ---- Sizes --------------------------------------------------------------------

uint64_t VarByteSize(const VarRecord* v, bool classFlag) {
  if (classFlag && IsInstanceByValue(v) && v->classRecord->size > 0) {
    return static_cast<uint64_t>(v->classRecord->size);
  }
  return TypeBytes(v->type);
}

uint64_t VarAlignment(const VarRecord* v) {
  if (IsInstanceByValue(v) && v->classRecord->alignment > 0) return v->classRecord->alignment;
  const uint64_t s = TypeBytes(v->type);
  if (s >= 8) return 8;
  if (s >= 4) return 4;
  if (s >= 2) return 2;
  return 1;
}

// The class word is read only when it holds a record: 0, -1 and the small
// codes of the front end all count as no class.
uint64_t ArrayElemSize(uint64_t i, uint64_t p, uint64_t d, const ClassRecord* c, int64_t t) {
  if (p > i - d + 1) return 8;
  if (IsRecord(c) && Word(c) != kAllOnes) return static_cast<uint64_t>(c->size);
  if (t == 0) return 8;
  return TypeBytes(t);
}

}  // namespace zav
