// Operand typing of the binary-expression compiler: the type codes of both
// sides, where the left operand lives, which side is reached through an
// address, the right storage code and the class numbers. It emits no code;
// it refuses object variables, misused arrays and read-only targets, and
// routes function references and member access to the call compilers.
#include "codegen/operators/materialize.h"
#include "codegen/expressions/binary_expr.h"
#include "codegen/compile_context.h"
#include "codegen/expressions/expressions_context.h"
#include "codegen/expressions/binary_forms.h"
#include "codegen/calls/members.h"
#include "memory/memory.h"

namespace zav::binary {

namespace {

constexpr int64_t kObjectVarKind = 10;
constexpr int64_t kThisObject = 31;
constexpr int64_t kObjectLike = 32;
constexpr int64_t kFunctionPtr = 1280;
constexpr int64_t kCallPointer = 1285;
constexpr int64_t kAnyCallType = -4;

// The variable kinds as one word of bits: each operand of every operation
// asks, so the test is a shift and a mask.
constexpr uint64_t KindBit(int64_t k) { return uint64_t{1} << k; }
static_assert(OperandKind::Global < 64 && OperandKind::Local < 64 && OperandKind::LookupLocal < 64 &&
              OperandKind::Param < 64 && OperandKind::RefParam < 64 && OperandKind::External < 64 &&
              kObjectLike < 64 && OperandKind::Shared < 64);
constexpr uint64_t kLeftVarKinds = KindBit(OperandKind::Global) | KindBit(OperandKind::Local) |
                                   KindBit(OperandKind::LookupLocal) | KindBit(OperandKind::Param) |
                                   KindBit(OperandKind::RefParam) | KindBit(OperandKind::External) |
                                   KindBit(kObjectLike) | KindBit(OperandKind::Shared);
constexpr uint64_t kRightVarKinds = kLeftVarKinds & ~KindBit(kObjectLike);
inline bool IsLeftVarKind(int64_t k) {
  return static_cast<uint64_t>(k) < 64 && ((kLeftVarKinds >> k) & 1) != 0;
}
inline bool IsRightVarKind(int64_t k) {
  return static_cast<uint64_t>(k) < 64 && ((kRightVarKinds >> k) & 1) != 0;
}

bool IsRecordPtr(const void* p) { return IsRecordWord(reinterpret_cast<uint64_t>(p)); }
int64_t ClassNumber(const ClassRecord* cls) { return IsRecordPtr(cls) ? cls->number : 0; }

int64_t VarStorageCode(int64_t kind) {
  switch (kind) {
    case OperandKind::Global: return 1;
    case OperandKind::Local: case OperandKind::LookupLocal: return 3;
    case OperandKind::Param: return 6;
    case OperandKind::RefParam: return 7;
    default: return 4;
  }
}

bool IsIntegerCode(int64_t t) { return TypeFactsOf(t).integer; }

// 3.2: a variable on the left.
Outcome TypeLeftVariable(TYantCompiler* c, CaseState& s, ExprOperand* left, ExprOperand* right) {
  BinaryOperatorState& b = c->Context->Expressions->BinaryState;
  const bool native = NativeForm(c);
  VarRecord* v = VarOf(left);
  if (v == nullptr) {
    c->LeftType = Kind(left);
    return kGoOn;
  }
  s.leftVar = v;
  const int64_t k = Kind(left);
  b.LeftLocation = (k == OperandKind::Global || k == OperandKind::Shared) ? 13 : k == OperandKind::Local ? 16 : 0;
  s.leftBinding = VarBinding(v);
  if (v->type >= TypeCode::Byte && v->dims != 0) b.LeftPtr = 1;
  VarRecord* m = MemberOf(left);
  ClassRecord* cls = m != nullptr ? m->classRecord : v->classRecord;
  if (m != nullptr) b.LeftLocation = 10;
  if (!IsRecordPtr(cls)) cls = nullptr;
  s.leftOpClass = cls;
  if (cls != nullptr) {
    s.leftClassNo = cls->number;
    if (cls->kind == 1) {
      c->LeftType = TypeCode::Object;
      if (m != nullptr) s.leftMemberObject = true;
    }
  }
  if (m == nullptr && v->dims == -1 && s.code != ExprOp::Subscript && s.code != ExprOp::Member &&
      v->type == TypeCode::Variant) {
    s.wholeVariantArray = true;
  }
  if (!(cls != nullptr && cls->kind == 1)) c->LeftType = v->type;
  const uint64_t subs = left->IdxCnt;
  if (v->type == TypeCode::Pointer && c->LeftType != TypeCode::Object) {
    c->LeftType = TypeCode::Int;
    const int64_t d = native ? (v->dims == -1 ? 1 : v->dims) : 0;
    if (static_cast<uint64_t>(v->level + d) < subs) {
      c->ReportError("Incorrect array operation");
      return Finish(0);
    }
    if (static_cast<uint64_t>(v->level + (native ? v->dims : 0)) == subs) c->PointeeType = v->pointee;
    if (m != nullptr) {
      c->LeftType = m->type;
      if (native && v->level == 0 && v->dims == 0) {
        c->PointeeType = m->type == TypeCode::Pointer ? m->pointee : 0;
        if (m->type == TypeCode::Pointer && static_cast<int64_t>(left->MmbrIdxCnt) < m->level) {
          c->PointeeType = 0;
          c->PointerLevel = m->level - static_cast<int64_t>(left->MmbrIdxCnt);
        }
      }
      s.leftOpClass = m->classRecord;
      c->LeftClass = m->classRecord;
      if (m->type == TypeCode::Pointer) b.LeftPtr = 1;
    } else {
      s.leftOpClass = v->classRecord;
      c->LeftClass = v->classRecord;
      b.LeftPtr = 1;
      c->PointeeType = v->pointee;
      c->PointerLevel = v->level;
    }
    if (IsRecordPtr(s.leftOpClass)) s.leftClassNo = s.leftOpClass->number;
  } else {
    FuncRecord* f = c->currentFunction;
    if (native && v->type == kThisObject && s.code == ExprOp::Member && InFunction(c) &&
        IsRecordPtr(f->ownerClass) && m == nullptr) {
      s.leftOpClass = f->ownerClass;
      c->LeftClass = f->ownerClass;
      b.LeftPtr = 1;
      c->LeftType = TypeCode::Pointer;
      s.leftClassNo = f->ownerClass->number;
    } else if (m != nullptr &&
               (v->type == TypeCode::Object || v->type == kObjectLike ||
                (v->type == TypeCode::Variant && v->dims == -1 && IsRecordPtr(v->classRecord)) ||
                (native && v->type == kThisObject))) {
      c->LeftType = m->type;
      // An element of a member array of script values is a variant cell,
      // as an element of an array variable is.
      if (IsVariantMemberElement(native, left)) c->LeftType = TypeCode::Variant;
      if (v->dims == -1) s.dynMember = true;
    } else if (subs != 0 && left->Idx != nullptr) {
      if (IsObjectPointerOperand(native, left)) {
        c->LeftType = TypeCode::Int;
        b.LeftPtr = 1;
      } else if (v->type < TypeCode::Byte) {
        c->LeftType = TypeCode::Variant;
      }
    } else {
      c->LeftType = v->type;
    }
  }
  // 9. Array check.
  if (b.LeftPtr == 0 && c->LeftType != TypeCode::Variant && !SubscriptsReachElement(v->dims, subs) &&
      s.code != ExprOp::Subscript && !s.dynMember &&
      !(native && s.code == ExprOp::Eq && subs == 0 && IsInitializerListOperand(right))) {
    c->ReportError("Incorrect array operation");
    return Finish(0);
  }
  if (subs != 0) b.LeftLocation = 9;
  return kGoOn;
}

// 3.3: a temporary or member-access result on the left.
void TypeLeftTemp(TYantCompiler* c, CaseState& s, ExprOperand* left) {
  BinaryOperatorState& b = c->Context->Expressions->BinaryState;
  const bool native = NativeForm(c);
  TempVarRecord* t = TempOf(left);
  if (t == nullptr) {
    c->LeftType = Kind(left);
    return;
  }
  VarRecord* m = MemberOf(left);
  ClassRecord* cls = native && m != nullptr ? m->classRecord : t->classRecord;
  s.leftOpClass = IsRecordPtr(cls) ? cls : nullptr;
  c->LeftClass = s.leftOpClass;
  s.leftBinding = nullptr;
  c->LeftType = t->type;
  c->PointeeType = t->pointee;
  c->PointerLevel = t->level;
  bool skipRule5 = false;
  if (t->type == TypeCode::Object && m != nullptr) {
    c->LeftType = IsVariantMemberElement(native, left) ? int64_t{TypeCode::Variant} : m->type;
    if (IsRecordPtr(m->classRecord)) s.leftClassNo = m->classRecord->number;
    if (native && m->type == TypeCode::Pointer) b.LeftPtr = 1;
  } else if (native && t->type == TypeCode::Pointer &&
             (t->pointee == TypeCode::StructType || t->pointee == TypeCode::OwnerVar ||
              t->pointee == TypeCode::ClassType) &&
             m != nullptr) {
    c->LeftType = m->type;
    c->PointeeType = 0;
    c->PointerLevel = 0;
    s.leftClassNo = ClassNumber(s.leftOpClass);
    if (c->LeftType == TypeCode::Pointer) b.LeftPtr = 1;
    skipRule5 = true;
  } else {
    c->LeftType = t->type;
    s.leftClassNo = ClassNumber(s.leftOpClass);
  }
  b.LeftLocation = t->isFrameTemp == 1 ? 15 : 14;
  if (t->objectRef == 1) s.leftMemberObject = true;
  if (!skipRule5 && c->LeftType == TypeCode::Pointer) {
    c->LeftType = TypeCode::Int;
    b.LeftPtr = 1;
  }
}

// 5.1: a variable on the right.
Outcome TypeRightVariable(TYantCompiler* c, CaseState& s, ExprOperand* right) {
  BinaryOperatorState& b = c->Context->Expressions->BinaryState;
  const bool native = NativeForm(c);
  VarRecord* w = VarOf(right);
  if (w == nullptr) {
    c->RightType = Kind(right);
    s.rightStorage = 2;
    return kGoOn;
  }
  s.rightVar = w;
  // 5.1.1: an element of the left variable goes into a temporary first
  // (not an object of an array of objects in the default form: no
  // temporary holds one, and the object assignment reads the element
  // before it stores).
  if (w == s.leftVar && right->IdxCnt != 0 && (native || w->type != TypeCode::Object)) {
    const int64_t savedLocation = b.LeftLocation;
    const int64_t savedType = c->LeftType;
    if (Materialize(c, right, native ? 0 : 1) == 0) return Finish(0);
    c->LeftType = savedType;
    if (!native) b.LeftLocation = savedLocation;
    s.rightStorage = 1;
    TempVarRecord* t = TempOf(right);
    if (t == nullptr) {
      c->RightType = Kind(right);
      return kGoOn;
    }
    // A variant temporary holds a counted copy of the element (an object or
    // an array counted once more, a text of its own), which the left one
    // counts again: its statement gives the copy back at its end.
    if (!native && t->type == TypeCode::Variant) c->HoldStatementTemp(t, true);
    s.rightOpClass = IsRecordPtr(t->classRecord) ? t->classRecord : nullptr;
    VarRecord* m = MemberOf(right);
    if (t->type == TypeCode::Object && m != nullptr) {
      c->RightType = m->type;
      if (s.rightOpClass != nullptr && IsRecordPtr(m->classRecord)) s.rightClassNo = m->classRecord->number;
    } else {
      c->RightType = t->type;
      if (s.rightOpClass != nullptr) s.rightClassNo = s.rightOpClass->number;
    }
    return kGoOn;
  }
  VarRecord* m = MemberOf(right);
  ClassRecord* cls = m != nullptr && IsRecordPtr(m->classRecord) ? m->classRecord : w->classRecord;
  s.rightOpClass = IsRecordPtr(cls) ? cls : nullptr;
  if (s.rightOpClass != nullptr) s.rightClassNo = s.rightOpClass->number;
  const uint64_t subs = right->IdxCnt;
  if (m != nullptr && (w->type == TypeCode::Object || w->type == TypeCode::Pointer || w->type == kObjectLike ||
                       (w->type == TypeCode::Variant && w->dims == -1 && IsRecordPtr(w->classRecord)) ||
                       (native && w->type == kThisObject))) {
    c->RightType = IsVariantMemberElement(native, right) ? int64_t{TypeCode::Variant} : m->type;
    if (w->dims == -1) s.dynMember = true;
  } else if (subs != 0 && right->Idx != nullptr) {
    c->RightType = (w->type >= TypeCode::Byte && (w->level != 0 || w->dims != 0)) || w->type == TypeCode::Pointer
                      ? TypeCode::Pointer
                      : TypeCode::Variant;
  } else if (w->dims != 0 && subs < static_cast<uint64_t>(w->dims) && w->type >= TypeCode::Byte) {
    c->RightType = TypeCode::Pointer;
    b.RightArrayAddr = 1;
    c->RightIsPointer = 2;
  } else {
    c->RightType = w->type == kThisObject ? TypeCode::Object : w->type;
  }
  if (c->RightType == TypeCode::Pointer && c->RightIsPointer != 2) {
    c->RightType = TypeCode::Int;
    c->RightIsPointer = 1;
    s.rightPtrMark = true;
  }
  if (w->type == TypeCode::Pointer) s.rightOpClass = IsRecordPtr(w->classRecord) ? w->classRecord : nullptr;
  if (w->level != 0 && static_cast<uint64_t>(w->level + (native ? w->dims : 0)) == subs) {
    c->PointeeType = w->pointee;
    c->PointerLevel = w->level;
  }
  if (c->RightType != TypeCode::Variant && !SubscriptsReachElement(w->dims, subs) && s.code != ExprOp::Subscript &&
      !s.rightPtrMark && !s.dynMember && c->RightIsPointer != 2) {
    // A typed array named whole (variant v = a; return a;) gets the form
    // that holds an array as a value.
    c->ReportError(subs == 0 && w->dims > 0
                       ? "Incorrect array operation\nHint: a typed array (int a[3]) is no value to assign, return or "
                         "compute with: its cells are (a[0]); an array kept as a value is a variant (variant a; "
                         "a[0] = 1;), and a typed array goes whole only to an array parameter of its type (int a[])"
                       : "Incorrect array operation");
    return Finish(0);
  }
  s.rightStorage = VarStorageCode(Kind(right));
  return kGoOn;
}

// 5.2: a temporary or member-access result on the right.
void TypeRightTemp(TYantCompiler* c, CaseState& s, ExprOperand* right) {
  s.rightStorage = Kind(right) == OperandKind::FrameTemp ? 3 : 1;
  TempVarRecord* t = TempOf(right);
  if (t == nullptr) {
    c->RightType = Kind(right);
    return;
  }
  s.rightOpClass = IsRecordPtr(t->classRecord) ? t->classRecord : nullptr;
  VarRecord* m = MemberOf(right);
  if (NativeForm(c) && t->type == TypeCode::Pointer && m != nullptr && m->type != TypeCode::Pointer &&
      m->type != TypeCode::CFloat && m->level == 0 && m->dimList == nullptr) {
    c->RightType = m->type;
  } else if (t->type == TypeCode::Pointer) {
    c->RightType = TypeCode::Int;
    c->RightIsPointer = 1;
    s.rightPtrMark = true;
  } else if (t->type == TypeCode::Object && m != nullptr) {
    c->RightType = IsVariantMemberElement(NativeForm(c), right) ? int64_t{TypeCode::Variant} : m->type;
    if (IsRecordPtr(m->classRecord)) s.rightClassNo = m->classRecord->number;
    if (c->RightType == TypeCode::Pointer) {
      c->RightType = TypeCode::Int;
      c->RightIsPointer = 1;
      s.rightPtrMark = true;
    }
  } else {
    c->RightType = t->type;
    if (s.rightOpClass != nullptr) s.rightClassNo = s.rightOpClass->number;
  }
}

// A whole int local or parameter slot: no dimensions, pointer level,
// class, member or subscript.
VarRecord* PlainIntVariable(const ExprOperand* op) {
  const int64_t k = Kind(op);
  if ((k != OperandKind::Local && k != OperandKind::LookupLocal) || op->MmbrVar != 0 || op->IdxCnt != 0) {
    return nullptr;
  }
  VarRecord* v = VarOf(op);
  if (v == nullptr || v->type != TypeCode::Int || v->dims != 0 || v->level != 0 || IsRecordPtr(v->classRecord)) {
    return nullptr;
  }
  return v;
}

// A whole int frame temporary of no class.
const TempVarRecord* PlainIntTemp(const ExprOperand* op) {
  if (Kind(op) != OperandKind::FrameTemp || op->MmbrVar != 0 || op->IdxCnt != 0) return nullptr;
  const TempVarRecord* t = TempOf(op);
  if (t == nullptr || t->type != TypeCode::Int || IsRecordPtr(t->classRecord)) return nullptr;
  return t;
}

}  // namespace

bool TypePlainInts(TYantCompiler* c, CaseState& s, const ExprOperand* left, const ExprOperand* right) {
  if (NativeForm(c) || s.code == ExprOp::Member || s.code == ExprOp::Subscript || IsRecordPtr(right->CastClass)) {
    return false;
  }
  VarRecord* lv = PlainIntVariable(left);
  const TempVarRecord* lt = lv == nullptr ? PlainIntTemp(left) : nullptr;
  if ((lv == nullptr && lt == nullptr) || (lv != nullptr && lv->isConst != 0)) return false;
  const int64_t rk = Kind(right);
  VarRecord* rv = nullptr;
  if (rk != OperandKind::IntConst && (rv = PlainIntVariable(right)) == nullptr && PlainIntTemp(right) == nullptr) {
    return false;
  }
  BinaryOperatorState& b = c->Context->Expressions->BinaryState;
  // TypeOperands' resets, and the left operand as TypeLeftVariable or
  // TypeLeftTemp types it.
  c->LeftClass = nullptr;
  s.dynMember = false;
  s.wholeVariantArray = false;
  s.leftOpClass = nullptr;
  c->LeftType = TypeCode::Int;
  if (lv != nullptr) {
    s.leftVar = lv;
    b.LeftLocation = Kind(left) == OperandKind::Local ? 16 : 0;
    s.leftBinding = VarBinding(lv);
    c->PointeeType = 0;
    c->PointerLevel = 0;
  } else {
    s.leftBinding = nullptr;
    c->PointeeType = lt->pointee;
    c->PointerLevel = lt->level;
    s.leftClassNo = 0;
    b.LeftLocation = lt->isFrameTemp == 1 ? 15 : 14;
    if (lt->objectRef == 1) s.leftMemberObject = true;
  }
  // The right operand as TypeRightVariable or TypeRightTemp types it, or a
  // constant.
  s.rightPtrMark = false;
  if (rk == OperandKind::IntConst) {
    c->RightType = rk;
    s.rightStorage = 2;
    return true;
  }
  if (rv != nullptr) s.rightVar = rv;
  s.rightOpClass = nullptr;
  c->RightType = TypeCode::Int;
  s.rightStorage = rv != nullptr ? VarStorageCode(rk) : 3;
  return true;
}

Outcome TypeOperands(TYantCompiler* c, CaseState& s, ExprOperand* left, ExprOperand* right) {
  const bool native = NativeForm(c);
  // 1. Resets.
  c->RightType = 0;
  c->PointeeType = 0;
  c->PointerLevel = 0;
  c->LeftClass = nullptr;
  s.dynMember = false;
  s.wholeVariantArray = false;
  // 2.
  if (Kind(left) == kObjectVarKind || Kind(right) == kObjectVarKind) {
    c->ReportError("Incorrect using of object variable");
    return Finish(0);
  }
  // 3. The left operand.
  const int64_t lk = Kind(left);
  if (lk == kCallResultKind) {
    c->LeftType = c->LastCallType;
  } else if (IsLeftVarKind(lk)) {
    Outcome o = TypeLeftVariable(c, s, left, right);
    if (o.done) return o;
  } else if (IsTempOrMemberKind(lk)) {
    TypeLeftTemp(c, s, left);
  } else {
    c->LeftType = lk;
  }
  // 4. Read-only targets. The "=" of a declaration gives a constant its
  // value: its left operand is the item that declares the name.
  const bool initialises = s.code == ExprOp::Eq && left->declMark == 1 && s.leftVar != nullptr;
  if (!IsTempOrMemberKind(lk) && (s.leftVar == nullptr || s.leftVar->isConst == 1) && s.opClass != 3 &&
      s.code != ExprOp::Subscript && s.code != ExprOp::Member && !initialises) {
    c->ReportError("Variable is read-only");
    return Finish(0);
  }
  // 5. The right operand.
  s.rightPtrMark = false;
  s.dynMember = false;
  const int64_t rk = Kind(right);
  if (IsRightVarKind(rk)) {
    Outcome o = TypeRightVariable(c, s, right);
    if (o.done) return o;
  } else if (IsTempOrMemberKind(rk)) {
    TypeRightTemp(c, s, right);
  } else {
    c->RightType = rk;
    s.rightStorage = 2;
  }
  // 6. One-character strings compared with integers (native).
  if (native && c->RightType == TypeCode::String && s.rightStorage == 2 && s.opClass == 3 &&
      IsIntegerCode(c->LeftType)) {
    const auto* text = reinterpret_cast<const uint8_t*>(Value(right));
    if (IsRecordWord(Value(right)) && text[0] != 0 && text[1] == 0) {
      const uint8_t letter = text[0];
      ReleaseConstantText(right);
      right->valueKind = TypeCode::Int;
      right->valueWords[0] = letter;
      c->RightType = TypeCode::Int;
    }
  }
  // 7.
  if (IsRecordPtr(right->CastClass)) {
    s.rightOpClass = right->CastClass;
    s.rightClassNo = right->CastClass->number;
  }
  // 8.
  if (s.wholeVariantArray && c->RightType != TypeCode::Object && s.leftOpClass != s.rightOpClass) {
    c->ReportError("Incorrect operation");
    return Finish(0);
  }
  // 9. A call result on the right. One whose type comes with it at run
  // time (a call found at run time) goes into a variant temporary first
  // when a variant, a number or a string is on the left: read where it
  // stands as the left's type, a value in another type's slot would be
  // lost (a variant's type word read as an int, its words as a string).
  const int64_t lt = c->LeftType;
  const bool takesRunTimeResult = lt == TypeCode::Variant || lt == TypeCode::Int || lt == TypeCode::Int64 ||
                                  lt == TypeCode::Float || lt == TypeCode::String;
  if (c->RightType == kCallResultKind && c->LastCallType == kAnyCallType && takesRunTimeResult &&
      !NativeForm(c)) {
    (void)MaterializeOperand(c, right, InFunction(c) ? 1 : 0, 0);
    if (c->CallResultOperand == right) c->CallResultOperand = nullptr;
    c->LeftType = lt;  // the temporary's own store typed its left as a variant
    c->RightType = TypeCode::Variant;
    s.rightStorage = Kind(right) == OperandKind::FrameTemp ? 3 : 1;
  }
  if (c->RightType == kCallResultKind) {
    c->RightType = c->LastCallType == kAnyCallType ? c->LeftType : c->LastCallType;
    if (c->RightType == TypeCode::Pointer || c->RightType == kCallPointer) {
      c->RightIsPointer = 1;
      s.rightPtrMark = true;
      c->RightType = TypeCode::Int;
    }
    s.rightStorage = 1;
  }
  // 10. Function references on the right.
  if (c->RightType == OperandKind::FunctionName) {
    const int64_t l = c->LeftType;
    if (l == kFunctionPtr ||
        (native && (l == TypeCode::Qword || l == TypeCode::SQword || l == TypeCode::Int64 ||
                    l == TypeCode::Pointer || l == TypeCode::Dword || l == TypeCode::SDword ||
                    l == TypeCode::Int))) {
      PublishOperandWords(c, s.code);  // the function-pointer compiler reads the left type
      return Finish(CompileFunctionPointer(c, left, right));
    }
    c->ReportError("Incorrect operation");
    return Finish(0);
  }
  // 11. Member access.
  if (s.code == ExprOp::Member) {
    if (native && IsRecordPtr(left->CastClass)) {
      s.leftOpClass = left->CastClass;
      c->LeftClass = left->CastClass;
      s.leftClassNo = left->CastClass->number;
    }
    PublishOperandWords(c, s.code);  // the member-access compiler reads the left type
    return Finish(CompileMemberAccess(c, left, right, s.leftOpClass));
  }
  return kGoOn;
}

}  // namespace zav::binary
