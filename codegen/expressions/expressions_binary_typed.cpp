// The later cases of the binary-expression compiler: the subscript
// operator, objects and variants, the typed operand preparation, the
// conversion of the right operand, the emission of the typed operation and
// the result of the operation.
#include <cstdint>

#include "codegen/operators/materialize.h"
#include "codegen/operands/operand_services.h"
#include "codegen/operators/conditional_logic.h"
#include "codegen/compile_context.h"
#include "codegen/expressions/expressions_context.h"
#include "codegen/expressions/binary_expr.h"
#include "codegen/calls/call_binding.h"
#include "codegen/classes/class_layout.h"
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/expressions/binary_forms.h"
#include "codegen/compiler/settings.h"
#include "codegen/operators/operations.h"
#include "codegen/operators/operator_groups.h"
#include "codegen/operators/operators_float.h"
#include "codegen/target.h"
#include "exec/exec.h"
#include "frontend/front_context.h"
#include "memory/memory.h"
#include "platform/platform.h"

namespace zav {

int64_t TypeValueSize(int64_t type) {
  if ((type >= 1 && type <= 3) || type == TypeCode::Variant) return 24;
  if (type == TypeCode::String || type == 9) return 16;
  if (type <= 0 || type >= 769 || (type >= 4 && type <= 6) || (type >= 10 && type <= 35)) return 8;
  if (type == TypeCode::CFloat) return 4;
  if (type == TypeCode::CDouble) return 8;
  switch ((type - 1) & 0xF) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 4;
    default: return 8;
  }
}

int64_t ConversionStorageCode(int64_t kind) {
  switch (kind) {
    case OperandKind::Global: case OperandKind::StaticTemp: return 1;
    case OperandKind::FrameTemp: case OperandKind::Local: case OperandKind::LookupLocal: return 3;
    case OperandKind::External: return 4;
    case OperandKind::Param: case OperandKind::StaticMemberTemp: case OperandKind::FrameMemberTemp: return 6;
    case OperandKind::RefParam: return 7;
    default: return 2;
  }
}

int64_t EmissionStorageCode(int64_t kind) {
  if (kind == kCallResultKind || kind == OperandKind::Shared) return 1;
  return ConversionStorageCode(kind);
}

bool HasNativeHandler(const TYantCompiler* c, int64_t slot) {
  return slot > 0 && slot < kTypedOpCells && c->Context->OperatorTables->NativeOpTable[slot] != 0;
}

namespace binary {

namespace {

bool IsVarIndexKind(int64_t k) {
  return k == OperandKind::Global || k == OperandKind::Local || k == OperandKind::LookupLocal ||
         k == OperandKind::Param || k == OperandKind::RefParam;
}
bool IsFloatCode(int64_t t) { return TypeFactsOf(t).floating && TypeFactsOf(t).width == 8; }
bool IsNarrowCInt(int64_t t) { return IsNarrowInteger(t); }
bool IsAnyFloat(int64_t t) { return TypeFactsOf(t).floating; }
bool IsCIntegerCode(int64_t t) {
  return IsNarrowCInt(t) || t == TypeCode::Qword || t == TypeCode::SQword;
}
bool Is64Code(int64_t t) {
  return t == TypeCode::Int || t == TypeCode::Int64 || t == TypeCode::Qword || t == TypeCode::SQword;
}
bool IsArithOrCompare(int64_t code) {
  switch (code) {
    case ExprOp::Plus: case ExprOp::Minus: case ExprOp::Mul: case ExprOp::Div: case ExprOp::EqEq:
    case ExprOp::NotEq: case ExprOp::Less: case ExprOp::More: case ExprOp::LessEq: case ExprOp::MoreEq:
      return true;
    default:
      return false;
  }
}
bool IsCompare(int64_t code) {
  return code == ExprOp::EqEq || code == ExprOp::NotEq || code == ExprOp::Less || code == ExprOp::More ||
         code == ExprOp::LessEq || code == ExprOp::MoreEq;
}
bool IsCompoundArith(int64_t code) {
  return code == ExprOp::PlusEq || code == ExprOp::MinusEq || code == ExprOp::MulEq || code == ExprOp::DivEq;
}
bool IsArithOrCompound(int64_t code) {
  return code == ExprOp::Plus || code == ExprOp::Minus || code == ExprOp::Mul || code == ExprOp::Div ||
         IsCompoundArith(code);
}
bool IsConcat(const TYantCompiler* c, int64_t code) {
  return code == ExprOp::Plus && c->frontContext->Expr.BinaryAux == kConcatToken;
}

// Grows one of the operand's subscript lists by the record.
bool AppendSubscript(uint64_t* count, ExprOperand** list, const ExprOperand* index) {
  const uint64_t n = *count + 1;
  auto* grown = static_cast<ExprOperand*>(AllocSFill(n * sizeof(ExprOperand), 0));
  if (grown == nullptr) return false;
  if (*list != nullptr) {
    CopyBytes(grown, *list, (n - 1) * sizeof(ExprOperand));
    (void)FreeS(*list);  // the list is ours
  }
  CopyBytes(&grown[n - 1], index, sizeof(ExprOperand));
  *list = grown;
  *count = n;
  return true;
}

void ConvertIntoTemp(TYantCompiler* c, ExprOperand* op, int64_t type, bool releaseOld);

// An element of an int or float array read into a temporary of the
// array's type, as print reads it (default form): a cell never stored is
// 0, not the empty text of an empty cell. The answer is the type the
// operand then has, 0 when it is no such element (and stays as it was).
int64_t ElementAsNumberFirst(TYantCompiler* c, ExprOperand* op) {
  const int64_t cell = ElementCellType(c, op);
  if (cell != TypeCode::Int && cell != TypeCode::Float) return 0;
  const uint64_t readOperand = c->bReadOperand;
  c->bReadOperand = 1;  // the cell is read (ArrayGet), not made
  ConvertIntoTemp(c, op, cell, true);
  c->bReadOperand = readOperand;
  return cell;
}

// The operand converted into a new temporary of the type.
void ConvertIntoTemp(TYantCompiler* c, ExprOperand* op, int64_t type, bool releaseOld) {
  TempVarRecord* t = TempHere(c, type);
  if (t == nullptr) return;
  (void)ConvertValue(c, t->offset, type, op, ConversionStorageCode(Kind(op)), LocalFlag(c));
  if (releaseOld && IsTempKind(Kind(op))) ReleaseTemporary(c, TempOf(op));
  Retarget(c, op, t);
}

bool IndexedElement(const ExprOperand* op, int64_t* type) { return IsIndexedPointerOperand(op, type); }

// An element of a C double array reached through its pointer.
bool CDoubleElement(const ExprOperand* op) {
  int64_t e = 0;
  return IndexedElement(op, &e) && e == TypeCode::CDouble;
}

// The effective type of the left operand: its element's through a pointer.
bool EffectiveLeftType(TYantCompiler* c, const ExprOperand* left, int64_t* type) {
  *type = c->LeftType;
  if (c->Context->Expressions->BinaryState.LeftPtr == 1 && NativeForm(c)) {
    int64_t e = 0;
    if (!IndexedElement(left, &e)) return false;
    *type = e;
  }
  return true;
}

// Steps 5 and 6 of the preparation: a 32-bit float widened to a double
// temporary that replaces the operand.
void WidenFloat(TYantCompiler* c, ExprOperand* op, bool releaseOld) {
  const TargetOps& target = CodeTarget(c);
  uint8_t* buf = c->InstrBuf;
  uint64_t at = 0;
  PrepareOperand(c, op, &at, 2, ConversionStorageCode(Kind(op)), 0);
  at += target.HoldFloatConverted(buf + at, true, IsIntResultState(c));
  TempVarRecord* t = TempHere(c, TypeCode::CDouble);
  if (t == nullptr) return;
  if (releaseOld && IsTempKind(Kind(op))) ReleaseTemporary(c, TempOf(op));
  Retarget(c, op, t);
  GetIOpr(c, op, &at, 2, 0);
  at += target.StoreHeldFloat(buf + at, false);
  AppendInstr(c, at);
}

bool NoSkip64(const TYantCompiler* c) {
  const int64_t forced = c->Context->Expressions->BinaryState.NoSkip64Override;
  if (forced != 0) return forced == 2;
  return EnvNoSkip64();
}

}  // namespace

// ---------------------------------------------------------------------------
// The subscript operator
// ---------------------------------------------------------------------------

namespace {

// A member of the current method's object named alone (n inside a method
// of its class), or null.
const VarRecord* OwnMemberOf(const TYantCompiler* c, const ExprOperand* op) {
  const VarRecord* v = Kind(op) == OperandKind::Global ? VarOf(op) : nullptr;
  const ClassRecord* owner = c->currentFunction != nullptr ? c->currentFunction->ownerClass : nullptr;
  if (v == nullptr || !IsRecordWord(reinterpret_cast<uint64_t>(owner)) || v->storage == Storage::External) {
    return nullptr;
  }
  return v->owner == owner ? v : nullptr;
}

// An array of script values (its cells are variants, whatever its
// declared type): a variable's or a member's.
bool ScriptValueArray(const ExprOperand* left) {
  const VarRecord* v = HasMember(left) ? MemberOf(left) : IsVarIndexKind(Kind(left)) ? VarOf(left) : nullptr;
  return v != nullptr && v->dims != 0 && v->level == 0 && v->type < TypeCode::Byte;
}

}  // namespace

// Whether a string of one value, not an array, is being subscripted: a
// variable or a member of type string without pointer levels whose array
// dimensions (none, or all of them) are used up. An array without fixed
// bounds takes any number of subscripts.
bool PlainStringIndexed(const ExprOperand* left) {
  const VarRecord* v = HasMember(left) ? MemberOf(left) : IsVarIndexKind(Kind(left)) ? VarOf(left) : nullptr;
  if (v == nullptr || v->type != TypeCode::String || v->level != 0 || v->dims < 0) return false;
  const uint64_t subs = HasMember(left) ? left->MmbrIdxCnt : left->IdxCnt;
  return v->dims == 0 || subs >= static_cast<uint64_t>(v->dims);
}

// Whether a number, a vector or an object of one value is being
// subscripted in the default form: a variable or a member of type int,
// int64, float, vector or object with neither pointer levels nor array
// dimensions. Its element would be reached as a cell of the executive's
// arrays, which it is not: a store overwrote the number (or the object
// variable's handle, whose next member access then faulted) and a read
// gave 0, both without a word.
bool PlainValueIndexed(const ExprOperand* left) {
  const VarRecord* v = HasMember(left) ? MemberOf(left) : IsVarIndexKind(Kind(left)) ? VarOf(left) : nullptr;
  if (v == nullptr || v->level != 0 || v->dims != 0) return false;
  return v->type == TypeCode::Int || v->type == TypeCode::Int64 || v->type == TypeCode::Float ||
         v->type == TypeCode::Vector || v->type == TypeCode::Object;
}

Outcome Subscript(TYantCompiler* c, CaseState&, ExprOperand* left, ExprOperand* right) {
  const bool native = NativeForm(c);
  // A cast to a pointer subscripted at once (((double*)p)[i]): the
  // default form keeps no pointee on its value, and the element was read
  // and stepped as 8 bytes whatever the type (a double's bits, an int*'s
  // element 1 at byte 8); a store left nothing stored.
  PointerCastMark cast;
  if (!native && left->IdxCnt == 0 && TakePointerCastMark(c, left, &cast)) {
    const int64_t after = AssignmentAfter(right->base.next);
    if (after == ExprOp::Eq || (after != 0 && !StepsByWholeWords(cast))) {
      c->ReportError(kMsgStoreThroughPointerCast);
      return Finish(0);
    }
    if (!StepsByWholeWords(cast)) {
      c->ReportError(kMsgElementThroughPointerCast);
      return Finish(0);
    }
  }
  // 0. Default form: the variant a call returns (Id(list)[1]) moves into a
  // temporary of the statement, whose element is then reached like any
  // variant's: left in the result slot, the call's operand reads no
  // subscript, and the whole value stood for its element.
  // A value whose type the call learns at run time is converted into a
  // variant temporary first; a call's string has no elements, as a
  // string variable has none.
  if (!native && Kind(left) == kCallResultKind) {
    if (c->LastCallType == TypeCode::String) {
      c->ReportError(kMsgStringSubscript);
      return Finish(0);
    }
    if (c->LastCallType == TypeCode::Variant) {
      MoveCallVariant(c, left);
    } else if (c->LastCallType == kCallTypeAtRunTime) {
      const int64_t r = c->RightType;
      if (Materialize(c, left) == 0) return Finish(0);
      c->LeftType = TypeCode::Variant;
      c->RightType = r;
    }
    if (Kind(left) != kCallResultKind && c->CallResultOperand == left) c->CallResultOperand = nullptr;
  }
  // 1. Default form: a subscripted index is evaluated first.
  if (!native && IsVarIndexKind(Kind(right)) && right->IdxCnt != 0 && !HasMember(right)) {
    const VarRecord* v = VarOf(right);
    if (v != nullptr && v->type != TypeCode::Variant) {
      const int64_t saved = c->LeftType;
      if (Materialize(c, right) == 0) return Finish(0);
      c->LeftType = saved;
      if (const TempVarRecord* t = TempOf(right)) c->RightType = t->type;
    }
  }
  // A member as the index of a C array's element (g[o.n], vals[n] in a
  // method) is evaluated first too: the element's address is computed
  // from the index's value, which the member's operand leaves as its
  // address.
  if (!native && c->LeftType != TypeCode::Variant && !ScriptValueArray(left) && right->IdxCnt == 0 &&
      right->MmbrIdxCnt == 0 &&
      (IsVarIndexKind(Kind(right)) || Kind(right) == OperandKind::FrameTemp ||
       Kind(right) == OperandKind::StaticTemp)) {
    const VarRecord* m = HasMember(right) ? MemberOf(right) : OwnMemberOf(c, right);
    if (m != nullptr && m->dims == 0 && m->level == 0 && m->type != TypeCode::Variant &&
        m->type != TypeCode::String) {
      const int64_t saved = c->LeftType;
      if (Materialize(c, right) == 0) return Finish(0);
      c->LeftType = saved;
      if (const TempVarRecord* t = TempOf(right)) c->RightType = t->type;
    }
  }
  // An array of script values takes an int or a string as its index (or a
  // variant): another integer is converted to an int first, or the
  // executive would read its bytes as a variant. The element of a C array
  // is reached by the index's eight bytes: a 4-byte integer is widened to
  // an int first.
  const int64_t indexType = c->RightType;
  const bool wideInt =
      indexType == TypeCode::Int64 || indexType == TypeCode::Qword || indexType == TypeCode::SQword;
  const bool dwordInt = indexType == TypeCode::Dword || indexType == TypeCode::SDword;
  if (!native && (dwordInt || (wideInt && ScriptValueArray(left)))) {
    const int64_t saved = c->LeftType;
    OperandStorageCode(c, TypeCode::Int, right);
    c->LeftType = saved;
    c->RightType = TypeCode::Int;
  }
  // 2. The index type.
  const int64_t t = c->RightType;
  const bool integer = t == TypeCode::Int || t == TypeCode::Int64 || t == TypeCode::Qword || t == TypeCode::Dword ||
                       t == TypeCode::SQword || t == TypeCode::SDword;
  if (c->LeftType == TypeCode::Variant) {
    if (!integer && t != TypeCode::String && t != TypeCode::Variant) {
      c->ReportError("Index must be an integer or a string");
      return Finish(0);
    }
  } else if (!integer && !(native && (t == TypeCode::Byte || t == TypeCode::Char || t == TypeCode::Word ||
                                      t == TypeCode::SWord))) {
    c->ReportError("Index must be an integer");
    return Finish(0);
  }
  // A string that is no array (or an element of a string array) has no
  // elements: the subscript would read the empty cell as 0 without a word.
  if (PlainStringIndexed(left)) {
    c->ReportError(kMsgStringSubscript);
    return Finish(0);
  }
  if (!native && PlainValueIndexed(left)) {
    c->ReportError("Incorrect array operation");
    return Finish(0);
  }
  // 3. Indexes whose value must be fixed first. A call's value goes to a
  // temporary of its own in both forms: left in the call's result slot it
  // would be read as the wrong type at the access, and a later call would
  // take the slot (and this record, which becomes the indexed operand).
  auto fix = [&]() {
    const int64_t l = c->LeftType;
    const int64_t r = c->RightType;
    const int64_t ok = Materialize(c, right);
    c->LeftType = l;
    c->RightType = r;
    return ok != 0;
  };
  if (Kind(right) == kCallResultKind) {
    if (!fix()) return Finish(0);
    if (c->CallResultOperand == right) c->CallResultOperand = nullptr;
  }
  if (native) {
    const int64_t k = Kind(right);
    if ((k == OperandKind::Param || k == OperandKind::Global || k == OperandKind::External) && right->IdxCnt != 0 &&
        !HasMember(right) && IsNonLocalVar(VarOf(right))) {
      if (!fix()) return Finish(0);
    }
    const int64_t k2 = Kind(right);
    if ((k2 == OperandKind::FrameTemp || k2 == OperandKind::StaticTemp || IsVarIndexKind(k2)) && HasMember(right) &&
        right->IdxCnt == 0 && right->MmbrIdxCnt == 0) {
      if (!fix()) return Finish(0);
    }
  }
  // 4. The subscript joins the list of the variable or of its member.
  const bool ok = HasMember(left) ? AppendSubscript(&left->MmbrIdxCnt, &left->MmbrIdx, right)
                                  : AppendSubscript(&left->IdxCnt, &left->Idx, right);
  if (!ok) {
    c->ReportError("A subscript could not be recorded: out of memory");
    return Finish(0);
  }
  // 5. The right record takes the indexed operand over.
  right->valueWords[0] = left->valueWords[0];
  right->valueKind = left->valueKind;
  right->IdxCnt = left->IdxCnt;
  right->Idx = left->Idx;
  right->MmbrIdxCnt = left->MmbrIdxCnt;
  right->MmbrIdx = left->MmbrIdx;
  right->MmbrVar = left->MmbrVar;
  left->MmbrVar = 0;
  left->IdxCnt = 0;
  left->Idx = nullptr;
  left->MmbrIdxCnt = 0;
  left->MmbrIdx = nullptr;
  right->base.kind = kOperandBound;
  return Finish(1);
}

// ---------------------------------------------------------------------------
// Objects and variants
// ---------------------------------------------------------------------------

// A variant given to a cell of an array of a class that some class holds
// as a later part: the object the variant holds is first taken into an
// object temporary of the array's class through the search of its parts,
// and the cell keeps that (copied as a variant, the cell kept the whole
// object, whose first parent's words the cell's members then read). Any
// other value leaves the temporary empty, and the cell as it was, as for
// an object variable. False where the case does not apply.
bool HeldObjectIntoClassCell(TYantCompiler* c, CaseState& s, ExprOperand* left, ExprOperand* right) {
  const ClassRecord* cls = s.leftOpClass;
  if (s.opClass != 2 || c->LeftType != TypeCode::Variant || c->RightType != TypeCode::Variant ||
      (left->IdxCnt == 0 && left->MmbrIdxCnt == 0) || !IsRecordWord(reinterpret_cast<uint64_t>(cls)) ||
      cls->kind != ClassKind::Class || cls->native != 0 || !ClassIsLaterPart(c, cls)) {
    return false;
  }
  TempVarRecord* temp = TempHere(c, TypeCode::Object);
  if (temp == nullptr) return false;
  temp->classRecord = const_cast<ClassRecord*>(cls);
  ExprOperand part{};
  part.valueKind = TempKindHere(c);
  part.valueWords[0] = reinterpret_cast<uint64_t>(temp);
  c->LeftType = TypeCode::Object;
  uint64_t count = 0;
  (void)PrepareVariantOperands(c, s.code, &part, right, s.rightStorage, &count);
  c->RightType = TypeCode::Object;
  (void)CompileObjectEquality(c, &part, right, cls->number, part.valueKind);
  ReleaseOperandSubscripts(right);
  right->valueKind = part.valueKind;
  right->valueWords[0] = reinterpret_cast<uint64_t>(temp);
  c->HoldStatementTemp(temp, false);
  c->LeftType = TypeCode::Variant;
  c->RightType = TypeCode::Object;
  s.rightOpClass = const_cast<ClassRecord*>(cls);
  s.rightClassNo = cls->number;
  return true;
}

// Every case below asks for an object or a variant on one side: a case
// that does not must widen HasObjectOrVariant, which gates the call.
Outcome ObjectsAndVariants(TYantCompiler* c, CaseState& s, ExprOperand* left, ExprOperand* right,
                           bool* skipConversion) {
  BinaryOperatorState& b = c->Context->Expressions->BinaryState;
  const bool native = NativeForm(c);
  // 1.
  if (native && s.opClass == 3) {
    if (c->LeftType == TypeCode::Object) c->LeftType = TypeCode::Int;
    if (c->RightType == TypeCode::Object) c->RightType = TypeCode::Int;
  }
  // An object given to a C number narrower than its reference word (BYTE,
  // WORD, DWORD, a C float) takes the reference's address as an int, as
  // a variant that holds the object converts: the object store wrote the
  // whole word over the slot and what lies after it, and first read the
  // word there as an object to give back.
  if (!native && s.opClass == 2 && c->RightType == TypeCode::Object && TypeFactsOf(c->LeftType).width < 8 &&
      (TypeFactsOf(c->LeftType).integer || TypeFactsOf(c->LeftType).floating)) {
    c->RightType = TypeCode::Int;
  }
  if (!native) (void)HeldObjectIntoClassCell(c, s, left, right);
  // 2. Objects.
  if (c->LeftType == TypeCode::Object || c->RightType == TypeCode::Object) {
    if (native && s.opClass != 2) {
      c->ReportError("object binary operation not allowed in native mode");
      return Finish(0);
    }
    // A dot after the call of a function declared further down joins
    // texts (its result's class is not known where the dot is read), so
    // k * make(3).name() arrives here as an object in arithmetic.
    const bool arithmetic = s.code == ExprOp::Plus || s.code == ExprOp::Minus ||
                            (s.code >= ExprOp::Mod && s.code <= ExprOp::Div);
    if (s.opClass != 2 && arithmetic) {
      c->ReportError(
          "Bad operation\n"
          "Hint: an object takes no arithmetic and no join; a dot after a call reaches a member of the object "
          "it returns only where the function (or its prototype) is declared above the call, elsewhere the "
          "dot joins texts");
      return Finish(0);
    }
    if (s.opClass != 2) {
      c->ReportError(
          "Bad operation\n"
          "Hint: an object is tested with !n (empty) or !!n (set), as in if (!!n), and is not compared "
          "with == or !=");
      return Finish(0);
    }
    // An nclass object is its members alone (no object header, no object
    // number): a variant, which reaches objects through their header, can
    // not hold one.
    const ClassRecord* held = c->LeftType == TypeCode::Variant    ? s.rightOpClass
                              : c->RightType == TypeCode::Variant ? s.leftOpClass
                                                                 : nullptr;
    if (!native && held != nullptr && held->kind == ClassKind::NativeClass) {
      c->ReportError("An object of an nclass can not be held in a variant");
      return Finish(0);
    }
    // Nor can an object variable of a script class, whose reference the
    // executive finds through the same header.
    const auto record = [](const ClassRecord* r) { return IsRecordWord(reinterpret_cast<uint64_t>(r)); };
    const auto nclass = [](const ClassRecord* r) { return r->kind == ClassKind::NativeClass; };
    if (!native && c->LeftType == TypeCode::Object && c->RightType == TypeCode::Object &&
        record(s.leftOpClass) && record(s.rightOpClass) && nclass(s.leftOpClass) != nclass(s.rightOpClass)) {
      c->ReportError("Different object types");
      return Finish(0);
    }
    if (!native && c->LeftType == TypeCode::Object && c->RightType != TypeCode::Variant &&
        c->RightType != TypeCode::Object) {
      c->ReportError("Different object types");
      return Finish(0);
    }
    // Natively an object takes an object or a number (an address, or 0 for
    // none); a floating value is neither, and its bits are no record.
    if (native && c->LeftType == TypeCode::Object && IsAnyFloat(c->RightType)) {
      c->ReportError("Different object types");
      return Finish(0);
    }
    // An object given to a cell of an array of a class its own holds as a
    // later part: the cell, a variant, keeps that part, which the search of
    // the object's parts gives an object temporary first. Stored whole, the
    // cell's members read the first parent's words.
    if (!native && c->LeftType == TypeCode::Variant && c->RightType == TypeCode::Object && record(s.leftOpClass) &&
        record(s.rightOpClass) && s.leftOpClass != s.rightOpClass && s.leftOpClass->kind == ClassKind::Class) {
      const AncestorRecord* part = ClassAncestor(s.rightOpClass, s.leftOpClass);
      if (part != nullptr && part->Offset != 0 && AssignObjectIntoClassTemp(c, right, s.leftOpClass) == 0) {
        return Finish(0);
      }
    }
    int64_t classArg = 0;
    const auto rc = reinterpret_cast<uint64_t>(s.rightOpClass);
    // An element of an array of objects comes as the variant cell that
    // holds it, its class the array's: given to a variable of another class
    // (one of its bases), it is taken as that base's part all the same.
    const bool classedCell = c->RightType == TypeCode::Variant && c->LeftType == TypeCode::Object &&
                             right->IdxCnt != 0 && s.rightVar != nullptr && s.rightVar->type == TypeCode::Object;
    if (c->LeftType != TypeCode::Variant && (c->RightType != TypeCode::Variant || classedCell) && rc != 0 &&
        rc != ~uint64_t{0} && s.leftClassNo != s.rightClassNo) {
      classArg = s.leftClassNo;
    }
    // A variant's object, of a class known only when the code runs, given
    // to a variable of a script class: the executive's search finds the
    // variable's part of it (a later part where some class holds the
    // variable's class so), and reports an object of a class that neither
    // is nor derives from it, as it does for an object variable of such a
    // class. Taken as it stood, the object's words were read as members
    // of a class it does not have.
    if (!native && classArg == 0 && c->LeftType == TypeCode::Object && c->RightType == TypeCode::Variant &&
        !classedCell && record(s.leftOpClass) && s.leftOpClass->kind == ClassKind::Class && s.leftClassNo != 0) {
      classArg = s.leftClassNo;
    }
    // A member found when the code runs (through a variant) is an object's
    // storage, not a temporary: the store counts the reference it keeps.
    const bool lateMember = (Kind(left) == OperandKind::StaticMemberTemp ||
                             Kind(left) == OperandKind::FrameMemberTemp) &&
                            left->MmbrVar == kMemberAccessTemp;
    if (s.leftBinding != nullptr || s.leftMemberObject || lateMember) b.LeftLocation = 10;
    // A variant given to an object (a variable, a member, a returned value)
    // gives it the object it holds; any other value (a number, a string,
    // nothing) leaves the object as it was. Handed the variant's value word
    // whatever it held, the object store took a number for a reference.
    // The variant's type word is tested in line, as for a variant on the
    // right of any typed operand: an object's value word is the right
    // operand itself; every other value goes through the conversion, which
    // leaves its object temporary empty. Either way the right operand's
    // address is in the result register (RightReady) for the assignment.
    if (!native && c->LeftType == TypeCode::Object && c->RightType == TypeCode::Variant) {
      uint64_t count = 0;
      // A cell taken as a base's part goes through the executive's search
      // of the part: no in-line store into the slot.
      if (classArg == 0) ArmObjectSlotRead(c, left, right, true);
      (void)PrepareVariantOperands(c, s.code, left, right, s.rightStorage, &count);
      if (classArg == 0) ArmObjectSlotRead(c, left, right, false);
      c->RightType = TypeCode::Object;
    }
    return Finish(CompileObjectEquality(c, left, right, classArg, b.LeftLocation));
  }
  const bool concat = c->frontContext->Expr.BinaryAux == kConcatToken;
  // An element of an array of C doubles given to a variant or a string
  // (a variable or a cell) is read as the float it is first: the variant
  // operation took the element for an int and kept its bits.
  if (!native && c->RightIsPointer == 1 && CDoubleElement(right) &&
      (c->LeftType == TypeCode::Variant || c->LeftType == TypeCode::String)) {
    ConvertIntoTemp(c, right, TypeCode::Float, true);
    c->RightType = TypeCode::Float;
    c->RightIsPointer = 0;
    s.rightPtrMark = false;
    c->PointeeType = 0;
  }
  // So is an element of an array of a narrow C integer, as the int its
  // own bytes make: the variant operation read 8 bytes from it.
  if (!native && c->RightIsPointer == 1 && right->IdxCnt != 0 && IsNarrowCInt(SubscriptResultType(c, right)) &&
      (c->LeftType == TypeCode::Variant || c->LeftType == TypeCode::String)) {
    ConvertIntoTemp(c, right, TypeCode::Int, true);
    c->RightType = TypeCode::Int;
    c->RightIsPointer = 0;
    s.rightPtrMark = false;
    c->PointeeType = 0;
  }
  // An element of an int or float array joined to a string on its left
  // (a string, or an element of a string array, whose cell is a variant):
  // its cell is read as a number first, as print reads it, so that a cell
  // never stored joins as 0 and not as the empty text of an empty cell.
  const bool textLeft = c->LeftType == TypeCode::String ||
                        (c->LeftType == TypeCode::Variant && ElementCellType(c, left) == TypeCode::String);
  if (!native && (s.code == ExprOp::Plus || s.code == ExprOp::PlusEq) && textLeft &&
      c->RightType == TypeCode::Variant) {
    if (const int64_t cell = ElementAsNumberFirst(c, right); cell != 0) c->RightType = cell;
  }
  // An element of an int or float array given to a variant: the variant
  // takes the number the cell holds, a cell never stored the 0 it reads as
  // (copied as a cell, such a cell left the variant empty, printed as "").
  if (!native && s.code == ExprOp::Eq && c->LeftType == TypeCode::Variant && c->RightType == TypeCode::Variant &&
      s.leftVar != nullptr && s.leftVar->type == TypeCode::Variant && left->MmbrIdxCnt == 0 &&
      OperandMember(left) == nullptr) {
    if (const int64_t cell = ElementAsNumberFirst(c, right); cell != 0) c->RightType = cell;
  }
  // An element of a float array on the right of an integer value in
  // arithmetic or a comparison is read as the float its array holds: the
  // variant operation took the integer's type for the result and cut the
  // element to an int (5 + 0.5 gave 5). The typed operation then widens
  // the integer as it does for a float variable.
  if (!native && b.LeftPtr == 0 && IsIntegerType(c->LeftType) && IsArithOrCompare(s.code) && !concat &&
      c->RightType == TypeCode::Variant && ElementCellType(c, right) == TypeCode::Float) {
    if (const int64_t cell = ElementAsNumberFirst(c, right); cell != 0) c->RightType = cell;
  }
  // 3.
  if (!native && s.code == ExprOp::PlusEq && concat && c->LeftType == TypeCode::Variant &&
      c->RightType != TypeCode::String) {
    OperandStorageCode(c, TypeCode::String, right);
    c->RightType = TypeCode::String;
  }
  // 4.
  if (s.code == ExprOp::LogAnd && c->LeftType == TypeCode::Variant) {
    OperandStorageCode(c, TypeCode::Int, left);
    if (c->RightType != TypeCode::Int) OperandStorageCode(c, TypeCode::Int, right);
    c->LeftType = TypeCode::Int;
    c->RightType = TypeCode::Int;
    *skipConversion = true;
    return kGoOn;
  }
  // 5.
  if (!native && s.code == ExprOp::Plus && concat &&
      (c->LeftType == TypeCode::Variant || c->RightType == TypeCode::Variant)) {
    if (c->LeftType != TypeCode::String) OperandStorageCode(c, TypeCode::String, left);
    if (c->RightType != TypeCode::String) OperandStorageCode(c, TypeCode::String, right);
    c->LeftType = TypeCode::String;
    c->RightType = TypeCode::String;
    *skipConversion = true;
    return kGoOn;
  }
  // 6.
  if (c->LeftType == TypeCode::Variant || c->RightType == TypeCode::Variant) {
    if (native && !InFunction(c)) {
      c->ReportError("top-level variant operation not yet supported in native mode");
      return Finish(0);
    }
    uint64_t count = 0;
    // The preparation reads the operand types from the compiler object and
    // leaves its register marks there: the marks go on with the operator
    // state, so that the operation's generator takes the registers.
    PublishOperandWords(c, s.code);
    (void)PrepareVariantOperands(c, s.code, left, right, s.rightStorage, &count);
    *skipConversion = true;
  }
  return kGoOn;
}

// ---------------------------------------------------------------------------
// Typed operand preparation
// ---------------------------------------------------------------------------

void PrepareTyped(TYantCompiler* c, CaseState& s, ExprOperand* left, ExprOperand* right) {
  BinaryOperatorState& b = c->Context->Expressions->BinaryState;
  const bool native = NativeForm(c);
  const int64_t code = s.code;
  // 1.
  if (c->LeftType == TypeCode::Color) c->LeftType = TypeCode::Vector;
  if (c->RightType == TypeCode::Color) c->RightType = TypeCode::Vector;
  if (c->LeftType == TypeCode::RefDecl) c->LeftType = TypeCode::Int;
  // 2. A float constant assigned to an integer target.
  s.effLeftType = c->LeftType;
  // An element of a C double array is no integer target in the default
  // form either: the constant keeps its fraction (2.4 was stored as 2.0).
  if (b.LeftPtr == 1 && (native || CDoubleElement(left))) {
    int64_t e = 0;
    if (IndexedElement(left, &e)) s.effLeftType = e;
  }
  if (code == ExprOp::Eq && s.rightStorage == 2 && Kind(right) == TypeCode::Float && IsIntegerType(s.effLeftType)) {
    double d = 0;
    CopyBytes(&d, &right->valueWords[0], sizeof d);
    // By the one rule of every conversion: a constant outside the 64-bit
    // range (or not a number) gives the lowest int. The compiler's own
    // cast of it was undefined and followed its host: the lowest int on
    // x86-64, the nearest end of the range on AArch64.
    const auto n = static_cast<uint64_t>(TruncateToInt(d));
    right->valueWords[0] = n;
    right->origWords[0] = n;
    right->valueKind = TypeCode::Int;
    c->RightType = TypeCode::Int;
  }
  // A float constant that a compound operator applies to a C integer in
  // the default form becomes the integer it truncates to, as it does for
  // an int: the conversion below is made for script types only, and the
  // operator took the double's bits as the integer.
  if (!native && IsCompoundArith(code) && s.rightStorage == 2 && Kind(right) == TypeCode::Float &&
      (IsCIntegerCode(c->LeftType) || IsCIntegerCode(SubscriptResultType(c, left)))) {
    double d = 0;
    CopyBytes(&d, &right->valueWords[0], sizeof d);
    const auto n = static_cast<uint64_t>(TruncateToInt(d));
    right->valueWords[0] = n;
    right->origWords[0] = n;
    right->valueKind = TypeCode::Int;
    c->RightType = TypeCode::Int;
  }
  // An element of an array of C doubles (or of 32-bit C floats) on the
  // right of an integer value or element (default form) is read into a
  // double first: the element is reached through its pointer, which the
  // integer operation took for an int and added as bits. The integer then
  // meets the double as it would meet a double variable.
  int64_t leftElem = 0;
  const bool integerLeft = b.LeftPtr == 0 ? IsIntegerType(c->LeftType)
                                          : b.LeftPtr == 1 && IndexedElement(left, &leftElem) &&
                                                IsIntegerType(leftElem);
  int64_t rightElem = 0;
  const bool floatingElement = c->RightIsPointer == 1 && IndexedElement(right, &rightElem) &&
                               (rightElem == TypeCode::CDouble || rightElem == TypeCode::CFloat);
  // An element of a 32-bit float array given to an integer goes the same
  // way: the store copied its bits as the integer.
  const bool floatElementStore = code == ExprOp::Eq && b.LeftPtr == 0 && rightElem == TypeCode::CFloat;
  if (!native && integerLeft && floatingElement &&
      (IsArithOrCompare(code) || IsCompoundArith(code) || floatElementStore)) {
    ConvertIntoTemp(c, right, TypeCode::CDouble, true);
    c->RightType = TypeCode::CDouble;
    c->RightIsPointer = 0;
    s.rightPtrMark = false;
  }
  // A 32-bit float on the right (default form) is widened to a double
  // first, as native code widens it, when it meets a double, an integer,
  // a 32-bit float that step 5 widens (arithmetic and compound operators)
  // or an element of a C double array it is stored into: the double
  // operation read its 4 bytes and the next 4 as a double, the integer one
  // took its bits for an integer. The double then meets the left operand
  // as a double variable would.
  const bool widenable = IsArithOrCompare(code) || IsCompoundArith(code) ||
                         (code == ExprOp::Eq && b.LeftPtr == 0 && IsIntegerType(c->LeftType)) ||
                         (code == ExprOp::Eq && b.LeftPtr == 1 && CDoubleElement(left));
  const bool singleLeft = b.LeftPtr == 0 ? c->LeftType == TypeCode::CFloat
                                         : b.LeftPtr == 1 && leftElem == TypeCode::CFloat;
  const bool widenedLeft = singleLeft && IsArithOrCompound(code);
  if (!native && c->RightIsPointer == 0 && c->RightType == TypeCode::CFloat && c->RightReady == 0 &&
      c->LeftReady == 0 && (IsFloatCode(c->LeftType) || integerLeft || widenedLeft) && widenable) {
    WidenFloat(c, right, true);
    c->RightType = TypeCode::CDouble;
  }
  // 3. The floating element behind a right pointer.
  int64_t elem = c->RightType;
  bool elemFlag = false;
  if (native && c->RightIsPointer == 1) {
    int64_t e = 0;
    if (IndexedElement(right, &e)) {
      elemFlag = true;
      elem = e;
    } else if (Kind(right) == OperandKind::Param || Kind(right) == OperandKind::RefParam) {
      const int64_t f = OperandFloatType(right);
      if (f != 0) {
        elemFlag = true;
        elem = f;
      }
    }
    if (elemFlag && !IsFloatCode(elem)) {
      elemFlag = false;
      elem = c->RightType;
    }
  }
  // 4. An integer left operand with a floating right operand.
  if (IsArithOrCompare(code) && (c->RightIsPointer == 0 || elemFlag) && (native || b.LeftPtr == 0) && IsFloatCode(elem)) {
    int64_t eff = 0;
    if (EffectiveLeftType(c, left, &eff) && IsIntegerType(eff)) {
      ConvertIntoTemp(c, left, native ? TypeCode::CDouble : TypeCode::Float, true);
      c->LeftType = native ? TypeCode::CDouble : TypeCode::Float;
      c->PointeeType = 0;
      b.LeftPtr = 0;
      if (elemFlag) {
        c->RightIsPointer = 0;
        c->RightType = elem;
      }
    }
  }
  // 5. A 32-bit float on the left is widened.
  if (c->RightReady == 0 && c->LeftReady == 0 && IsArithOrCompound(code)) {
    int64_t eff = c->LeftType;
    bool ok = true;
    if (b.LeftPtr == 1) ok = IndexedElement(left, &eff);
    if (ok && eff == TypeCode::CFloat) {
      if (IsCompoundArith(code)) {
        s.savedLeft = static_cast<ExprOperand*>(AllocSFill(sizeof(ExprOperand), 0));
        if (s.savedLeft != nullptr) CopyBytes(s.savedLeft, left, sizeof(ExprOperand));
      }
      WidenFloat(c, left, !IsCompoundArith(code));
      c->LeftType = TypeCode::CDouble;
      c->PointeeType = 0;
      b.LeftPtr = 0;
    }
  }
  // 6. ... and on the right (native).
  if (native && c->RightReady == 0 && c->LeftReady == 0 && IsFloatCode(c->LeftType) &&
      IsArithOrCompound(code)) {
    int64_t eff = c->RightType;
    bool ok = c->RightIsPointer == 0 || c->RightIsPointer == 1;
    if (ok && c->RightIsPointer == 1) ok = IndexedElement(right, &eff);
    if (ok && eff == TypeCode::CFloat) {
      WidenFloat(c, right, true);
      c->RightType = TypeCode::CDouble;
      c->RightIsPointer = 0;
    }
  }
  // 7. A double element reached through a left pointer (native; in the
  // default form an element of a C double array too).
  s.leftDoubleElem = false;
  if (b.LeftPtr == 1 && (native || CDoubleElement(left))) {
    int64_t e = 0;
    if (IsCompoundArith(code) && IndexedElement(left, &e) && IsFloatCode(e)) {
      c->LeftType = TypeCode::CDouble;
      c->PointeeType = 0;
      s.leftDoubleElem = true;
    }
    if (code == ExprOp::Eq && !s.leftDoubleElem) {
      int64_t rv = c->RightType;
      bool ok = c->RightIsPointer == 0 || c->RightIsPointer == 1;
      if (ok && c->RightIsPointer == 1) ok = IndexedElement(right, &rv);
      // In the default form a double is stored into the element as a
      // double too: with the integer target it was converted to an
      // integer and the integer's bits were stored.
      const bool source = IsIntegerType(rv) || (!native && IsFloatCode(rv));
      if (ok && source && IndexedElement(left, &e) && IsFloatCode(e)) {
        c->LeftType = TypeCode::CDouble;
        c->PointeeType = 0;
        s.leftDoubleElem = true;
      }
    }
  }
  // 8. The left operand of a concatenation becomes a string (default form),
  // a C number's too: added instead, a double joined with a text gave the
  // double and dropped the text (d . "y" gave 2.5000000).
  if (!native && IsConcat(c, code) && b.LeftPtr == 0 &&
      ((c->LeftType >= 1 && c->LeftType <= 6) || IsIntegerType(c->LeftType) || IsFloatCode(c->LeftType))) {
    ConvertIntoTemp(c, left, TypeCode::String, true);
    c->LeftType = TypeCode::String;
  }
  // 9. The conversion flag.
  const int64_t l = c->LeftType;
  const int64_t r = c->RightType;
  const bool rightStringConst = r == TypeCode::String && s.rightStorage == 2;
  if (c->PointeeType != 0 && !(!native && l == TypeCode::String) &&
      (r == TypeCode::Int || r >= TypeCode::Byte || rightStringConst)) {
    s.convert = false;
  } else if (native && b.LeftPtr == 1 && rightStringConst) {
    s.convert = false;
  } else if (l == TypeCode::Int && r >= TypeCode::Byte) {
    s.convert = false;
  } else {
    s.convert = l != r && !(b.LeftPtr == 1 && c->RightIsPointer == 1) && l < TypeCode::Variant;
  }
}

bool PlainIntOperands(const TYantCompiler* c, const ExprOperand* right, int64_t code) {
  const BinaryOperatorState& b = c->Context->Expressions->BinaryState;
  return c->LeftType == TypeCode::Int && c->RightType == TypeCode::Int && b.LeftPtr == 0 &&
         c->RightIsPointer == 0 && c->PointeeType == 0 && Kind(right) != TypeCode::Float && !NativeForm(c) &&
         !IsConcat(c, code);
}

// ---------------------------------------------------------------------------
// Conversion of the right operand
// ---------------------------------------------------------------------------

// A left operand whose resolution is an address computation alone: a
// temporary or a whole local, global or by-value parameter, with no
// subscript and no member. Nothing it runs can write memory.
bool PlainLeftOperand(const ExprOperand* left) {
  if (left->IdxCnt != 0 || left->MmbrIdxCnt != 0 || left->MmbrVar != 0) return false;
  const int64_t k = Kind(left);
  return k == OperandKind::Local || k == OperandKind::Global || k == OperandKind::Param ||
         k == OperandKind::FrameTemp || k == OperandKind::StaticTemp;
}

// Whether the floating-point operation reads its C double element on the
// right where it lies (default form, where the target says so) instead of
// from a float temporary: an arithmetic operator or its assignment with a
// double on the left that is a plain operand. The operation computes the
// element's address, keeps it while the left operand's address is
// computed, and reads it then: the element is read after its subscripts,
// as the copy read it, and nothing between can change it.
bool RightElementInPlace(const TYantCompiler* c, const CaseState& s, const ExprOperand* left,
                         const ExprOperand* right) {
  const BinaryOperatorState& b = c->Context->Expressions->BinaryState;
  return CompileTarget().floatOpsReadRightElements && IsArithOrCompound(s.code) && !IsConcat(c, s.code) &&
         b.LeftPtr == 0 && (c->LeftType == TypeCode::Float || c->LeftType == TypeCode::CDouble) &&
         PlainLeftOperand(left) && c->RightIsPointer == 1 && c->RightReady == 0 && c->LeftReady == 0 &&
         IsVariableKind(Kind(right)) && right->MmbrIdxCnt == 0 && right->MmbrVar == 0 && CDoubleElement(right);
}

bool ConvertRight(TYantCompiler* c, CaseState& s, ExprOperand* left, ExprOperand* right) {
  BinaryOperatorState& b = c->Context->Expressions->BinaryState;
  const bool native = NativeForm(c);
  const int64_t code = s.code;
  bool& flag = s.convert;
  bool doubleTarget = false;
  // A string given to an element of an array of a narrow C integer is the
  // number it holds, as for an int (the low bytes of the string's address
  // were stored).
  if (!native && code == ExprOp::Eq && left->IdxCnt != 0 &&
      IsNarrowCInt(SubscriptResultType(c, left)) && c->RightIsPointer == 0 && c->RightType == TypeCode::String) {
    ConvertIntoTemp(c, right, TypeCode::Int, true);
    c->RightType = TypeCode::Int;
    flag = false;
    return false;
  }
  // 1.
  if (native && flag && !NoSkip64(c) && Is64Code(c->LeftType) && Is64Code(c->RightType) &&
      TypeValueSize(c->LeftType) == TypeValueSize(c->RightType)) {
    flag = false;
  }
  // 2.
  if (flag && IsFloatCode(c->LeftType) && IsFloatCode(c->RightType)) flag = false;
  // 3.
  if (native && flag && IsArithOrCompare(code)) {
    int64_t lv = c->LeftType;
    int64_t rv = c->RightType;
    (void)IndexedElement(left, &lv);
    bool rightElem = IndexedElement(right, &rv);
    if (!rightElem && (Kind(right) == OperandKind::Param || Kind(right) == OperandKind::RefParam)) {
      const int64_t f = OperandFloatType(right);
      if (f != 0) {
        rv = f;
        rightElem = true;
      }
    }
    if (IsAnyFloat(lv) && IsAnyFloat(rv) && (lv == TypeCode::CFloat || rv == TypeCode::CFloat || rightElem)) {
      flag = false;
      if (rightElem) {
        c->RightIsPointer = 0;
        c->RightType = rv;
      }
    }
  }
  // 4.
  if (native && flag && b.LeftPtr == 1 && IsFloatCode(s.effLeftType) && IsFloatCode(c->RightType)) flag = false;
  // 5.
  if (native && flag && code == ExprOp::Eq && b.LeftPtr == 1 && s.effLeftType == TypeCode::CFloat &&
      IsIndexedDoublePtrOperand(right, c->RightIsPointer, c->RightType)) {
    flag = false;
  }
  // 6 and 7.
  if (native && flag && code == ExprOp::Eq && b.LeftPtr == 0 && c->RightIsPointer == 1 && IsFloatCode(c->LeftType)) {
    int64_t e = 0;
    if (IndexedElement(right, &e) && IsFloatCode(e)) {
      flag = false;
    } else if (IndexedElement(right, &e) && e == TypeCode::CFloat) {
      flag = false;
      s.rightFloatMark = true;
    }
  }
  // 8 and 9.
  if (native) {
    int64_t rv = c->RightType;
    bool rightElem = false;
    if (c->RightIsPointer == 1) rightElem = IndexedElement(right, &rv);
    const bool op8 = code == ExprOp::Eq || IsArithOrCompare(code) || IsCompoundArith(code);
    if ((b.LeftPtr == 0 || s.leftDoubleElem) && (c->RightIsPointer == 0 || rightElem) && IsFloatCode(c->LeftType) &&
        IsIntegerType(rv) && op8) {
      flag = true;
      if (rightElem) c->RightIsPointer = 0;
    }
    if (b.LeftPtr == 0 && (c->RightIsPointer == 0 || rightElem) && c->LeftType == TypeCode::CFloat && IsIntegerType(rv) &&
        IsCompare(code)) {
      flag = true;
      if (rightElem) c->RightIsPointer = 0;
      doubleTarget = true;
    }
    // 10.
    if (code == ExprOp::Eq && b.LeftPtr == 0 && c->RightIsPointer == 0 && IsFloatCode(c->RightType) &&
        IsIntegerType(c->LeftType)) {
      flag = true;
    }
    // 11.
    if (code == ExprOp::Eq && b.LeftPtr == 0 && c->RightIsPointer == 1 && IsIntegerType(c->LeftType) &&
        IsIndexedDoublePtrOperand(right, c->RightIsPointer, c->RightType)) {
      flag = true;
      c->RightIsPointer = 0;
    }
  } else {
    // 12. A C double meeting an integer of any width: the 1- and 2-byte C
    // integers too, whose bytes the double operation read as a double.
    if ((c->RightType == TypeCode::CDouble && IsIntegerType(c->LeftType)) ||
        (c->LeftType == TypeCode::CDouble && IsIntegerType(c->RightType))) {
      flag = true;
    }
    if (c->LeftType == TypeCode::CDouble && c->RightType == TypeCode::String) flag = true;
    // A string given to a C integer: converted to the number it holds, as
    // for an int (the string's address was stored as a whole word, over
    // the variables laid out after a narrow one).
    if (code == ExprOp::Eq && b.LeftPtr == 0 && c->RightIsPointer == 0 && IsCIntegerCode(c->LeftType) &&
        c->RightType == TypeCode::String) {
      flag = true;
    }
    // A float given to a C integer by a compound operator: converted to
    // the integer first, as it is for an int (the operation of the C
    // integer's own type took the float's bits for *= and /=).
    if (IsCompoundArith(code) && IsCIntegerCode(c->LeftType) && c->RightType == TypeCode::Float) flag = true;
    // An integer compared with a 32-bit float on its left: converted to a
    // double, as in native code (the comparison read the integer's bits).
    if (b.LeftPtr == 0 && c->RightIsPointer == 0 && c->LeftType == TypeCode::CFloat && IsIntegerType(c->RightType) &&
        IsCompare(code)) {
      flag = true;
      doubleTarget = true;
    }
    // An element of an array of C doubles given to an integer: converted,
    // as in the native form (its bits were copied as the integer).
    if (code == ExprOp::Eq && b.LeftPtr == 0 && c->RightIsPointer == 1 && IsIntegerType(c->LeftType) &&
        CDoubleElement(right)) {
      flag = true;
    }
  }
  if (!native && flag && RightElementInPlace(c, s, left, right)) {
    flag = false;
    c->RightIsPointer = 0;
    c->RightType = TypeCode::CDouble;
    s.rightPtrMark = false;
    c->PointeeType = 0;
  }
  if (!flag) return false;
  // A 32-bit float given to an int64 is widened to a double first: the
  // numeric conversion takes doubles only (the store was refused).
  if (native && code == ExprOp::Eq && b.LeftPtr == 0 && c->RightIsPointer == 0 && c->RightReady == 0 &&
      c->LeftReady == 0 && c->RightType == TypeCode::CFloat && IsIntegerType(c->LeftType)) {
    WidenFloat(c, right, true);
    c->RightType = TypeCode::CDouble;
  }
  const int64_t storage = ConversionStorageCode(Kind(right));
  if (code == ExprOp::Eq) {
    PublishOperandWords(c, b.CurOperator);
    (void)ConvertValueEx(c, 0, c->LeftType, left, right, storage, LocalFlag(c));
    return true;
  }
  const int64_t target = doubleTarget ? TypeCode::CDouble : c->LeftType;
  TempVarRecord* t = TempHere(c, target);
  if (t == nullptr) return false;
  (void)ConvertValue(c, t->offset, target, right, storage, LocalFlag(c));
  if (IsTempKind(Kind(right))) ReleaseTemporary(c, TempOf(right));
  right->MmbrVar = 0;
  if (native) {
    right->IdxCnt = 0;
    right->MmbrIdxCnt = 0;
  }
  right->valueKind = TempKindHere(c);
  right->valueWords[0] = reinterpret_cast<uint64_t>(t);
  c->RightType = target;
  // The temporary holds the converted value of the element itself: its
  // subscripts are spent, and it is no pointer (an element of a local
  // double array added to a double was indexed again from its value).
  if (!native && (target == TypeCode::String || right->IdxCnt != 0)) {
    c->RightIsPointer = 0;
    s.rightPtrMark = false;
    c->PointeeType = 0;
    right->IdxCnt = 0;
    right->MmbrIdxCnt = 0;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Emission
// ---------------------------------------------------------------------------

namespace {

// After a compound operation on a 32-bit float: the double result narrowed
// and stored into the float that the operation assigns.
void StoreBackFloat(TYantCompiler* c, ExprOperand* left, ExprOperand* saved) {
  const TargetOps& target = CodeTarget(c);
  uint8_t* buf = c->InstrBuf;
  uint64_t at = 0;
  PrepareOperand(c, left, &at, 2, InFunction(c) ? 3 : 1, 0);
  at += target.HoldFloatConverted(buf + at, false, IsIntResultState(c));
  GetIOpr(c, saved, &at, 2, 0);
  at += target.StoreHeldFloat(buf + at, true);
  AppendInstr(c, at);
}

bool IsPlainLocal(const ExprOperand* op) {
  return (Kind(op) == OperandKind::Local || Kind(op) == OperandKind::LookupLocal) && op->IdxCnt == 0 &&
         op->MmbrIdxCnt == 0 && !HasMember(op);
}

}  // namespace

Outcome Emit(TYantCompiler* c, CaseState& s, ExprOperand* left, ExprOperand* right) {
  BinaryOperatorState& b = c->Context->Expressions->BinaryState;
  const bool native = NativeForm(c);
  const int64_t code = s.code;
  // 1. Narrow integer comparisons (native).
  if (native && b.LeftPtr == 0 && c->RightIsPointer == 0 &&
      (code == ExprOp::Less || code == ExprOp::More || code == ExprOp::LessEq || code == ExprOp::MoreEq)) {
    const int64_t l = c->LeftType;
    const int64_t r = c->RightType;
    if (IsNarrowInteger(l) &&
        (r == TypeCode::Int || r == TypeCode::Int64 || r == TypeCode::SQword) && right->base.kind != 0) {
      if (!IsPlainLocal(left)) {
        const int64_t saved = c->RightType;
        if (Materialize(c, left) == 0) return Finish(0);
        c->RightType = saved;
      }
      c->LeftType = TypeCode::Int;
      c->PointeeType = 0;
    }
  }
  // 2. QWORD arithmetic on a temporary (native).
  if (native && b.LeftPtr == 0 && c->RightIsPointer == 0 && c->RightType == TypeCode::Qword && IsTempKind(Kind(left)) &&
      (c->LeftType == TypeCode::Int || c->LeftType == TypeCode::Int64 || c->LeftType == TypeCode::SQword)) {
    switch (code) {
      case ExprOp::Plus: case ExprOp::Minus: case ExprOp::Mul: case ExprOp::Div: case ExprOp::Mod:
      case ExprOp::And: case ExprOp::Bior: case ExprOp::Beor:
        if (TempVarRecord* t = TempOf(left); t != nullptr && t->level == 0) {
          t->type = TypeCode::Qword;
          c->LeftType = TypeCode::Qword;
        }
        break;
      default:
        break;
    }
  }
  // 3. An assignment to a 32-bit float element (native).
  bool floatElem = false;
  if (native && code == ExprOp::Eq && b.LeftPtr == 1 &&
      (IsIndexedDoublePtrOperand(right, c->RightIsPointer, c->RightType) ||
       (c->RightIsPointer == 0 && c->RightType == TypeCode::CFloat)) &&
      Kind(right) != TypeCode::Float) {
    int64_t e = 0;
    if (IndexedElement(left, &e) && e == TypeCode::CFloat) {
      c->LeftType = TypeCode::CFloat;
      floatElem = true;
      if (c->RightIsPointer == 1) c->RightType = TypeCode::CDouble;
    }
  }
  // The default form: a double or an integer (a variable, an element or an
  // integer constant) stored into an element of a C float array is
  // converted by the FLOAT store, as in native code: the integer store
  // through the element's pointer copied 4 bytes of the double's bits or
  // of the integer. A float constant keeps its own path (it is placed as
  // a 32-bit float).
  int64_t storedElem = 0;
  const bool storedSource = s.rightStorage != 2 || Kind(right) == TypeCode::Int;
  if (!native && code == ExprOp::Eq && b.LeftPtr == 1 && storedSource && IndexedElement(left, &storedElem) &&
      storedElem == TypeCode::CFloat &&
      ((c->RightIsPointer == 0 && (IsFloatCode(c->RightType) || IsIntegerType(c->RightType))) ||
       IsIndexedDoublePtrOperand(right, c->RightIsPointer, c->RightType))) {
    c->LeftType = TypeCode::CFloat;
    floatElem = true;
    if (c->RightIsPointer == 1) c->RightType = TypeCode::CDouble;
  }
  // 4. The slot.
  const int64_t base = code >= 0 && code < kOperatorCodes ? c->Context->OperatorTables->OpSlotBase[code] : 0;
  // TypedOpSlot reads the left pointer flag from the compiler object.
  PublishOperandWords(c, code);
  s.slot = TypedOpSlot(c, code, c->LeftType);
  if (floatElem) s.slot = base + 3;
  // 5. Compound arithmetic on a double element (native; in the default
  // form an element of a C double array too, whose cell an integer
  // operation would add to as bits).
  if (b.LeftPtr == 1 && !floatElem && IsCompoundArith(code) && (native || CDoubleElement(left))) {
    int64_t e = 0;
    if (IndexedElement(left, &e) && IsFloatCode(e)) s.slot = base + 3;
  }
  // 6.
  if (s.rightFloatMark) c->RightType = TypeCode::CFloat;
  // 7.
  s.rightStorage = EmissionStorageCode(Kind(right));
  // 8. A pointer difference (native).
  if (native && code == ExprOp::Minus && b.LeftPtr == 1 && c->RightIsPointer == 1) {
    s.ptrDiffSize = PointerStepSize(c, left);
    c->LeftClass = nullptr;
  }
  // 9.
  b.Slot = s.slot;
  if (HasNativeHandler(c, s.slot)) {
    PublishOperandWords(c, code);
    (void)DispatchOperator(c, s.slot, left, right, s.rightStorage);
    if (s.savedLeft != nullptr) {
      StoreBackFloat(c, left, s.savedLeft);
      (void)FreeS(s.savedLeft);  // our copy; its lists belong to the original
      s.savedLeft = nullptr;
    }
    if (native && (s.opClass == 1 || s.opClass == 2)) EmitLoadLocalSigned(c, left);
    return kGoOn;
  }
  if (native) {
    platform_eprintf("[NATIVE-MISS] binop Cop=%d ScrCop=%d Lvtype=%d\n", static_cast<int32_t>(code),
                     static_cast<int32_t>(s.slot), static_cast<int32_t>(c->LeftType));
    // A string or a variant is a value of the default form alone: the hint
    // names what native code writes instead.
    const bool defaultFormValue = c->LeftType == TypeCode::String || c->LeftType == TypeCode::Variant;
    c->ReportError(defaultFormValue
                       ? "Binary operator not supported in native mode (no Intel handler ?????? likely a "
                         "variant/object operation)\nHint: in the native form a string or a variant takes no operator: a "
                         "text is a char* (char* s = \"x\"), a number an int, an int64 or a double"
                       : "Binary operator not supported in native mode (no Intel handler ?????? likely a "
                         "variant/object operation)");
    c->b64Operand = 0;
    return Finish(0);
  }
  // An operation the type has no routine for (a string times a string, a
  // vector compared or combined bit by bit) is refused: its cell is empty.
  if (s.slot >= 1 && static_cast<uint64_t>(s.slot) <= kTypedOpCellCount &&
      ExecTypedCellFilled(static_cast<uint64_t>(s.slot)) == 0) {
    // A text on the left of arithmetic (s * 2, s - 1) is a text a newcomer
    // meant as its number.
    const bool textArithmetic = c->LeftType == TypeCode::String &&
                                (s.code == ExprOp::Minus || (s.code >= ExprOp::Mod && s.code <= ExprOp::Div));
    c->ReportError(textArithmetic ? "Incorrect operation\n"
                                    "Hint: a text takes + or . to join and the comparisons; other operators take "
                                    "numbers: read the text's number first, as in (int)s * 2 or (float)s / 2"
                                  : "Incorrect operation");
    c->b64Operand = 0;
    return Finish(0);
  }
  b.CurOperator = code;
  PublishOperandWords(c, code);
  EmitHighOperation(c, static_cast<uint64_t>(s.slot), left, right, s.rightStorage);
  if (s.savedLeft != nullptr) {
    (void)FreeS(s.savedLeft);
    s.savedLeft = nullptr;
  }
  return kGoOn;
}

// ---------------------------------------------------------------------------
// The result
// ---------------------------------------------------------------------------

int64_t Result(TYantCompiler* c, CaseState& s, ExprOperand* left, ExprOperand* right, bool clearMark) {
  BinaryOperatorState& b = c->Context->Expressions->BinaryState;
  // 1.
  if (clearMark) c->b64Operand = 0;
  // 2.
  if (IsTempKind(Kind(right))) {
    EmitFreeTempString(c, right);
    ReleaseTemporary(c, TempOf(right));
  }
  // 3.
  if (Kind(right) == TypeCode::String && Value(right) != 0) ReleaseConstantText(right);
  // 4. Kind and type of the result.
  const int64_t lk = Kind(left);
  constexpr int64_t kDotFirst = 209;
  constexpr int64_t kDotLast = 216;
  if (s.code != ExprOp::Eq && s.slot >= kDotFirst && s.slot <= kDotLast) {
    if (lk >= 10) {
      if (IsTempOrMemberKind(lk)) {
        if (TempVarRecord* t = TempOf(left)) t->type = TypeCode::Float;
      } else if (VarRecord* v = VarOf(left)) {
        v->type = TypeCode::Float;
      }
      right->valueKind = lk;
    } else {
      right->valueKind = TypeCode::Float;
    }
  } else if (s.opClass == 3) {
    if (lk >= 10) {
      if (IsTempOrMemberKind(lk) && c->LeftType != TypeCode::Variant) {
        if (TempVarRecord* t = TempOf(left)) t->type = TypeCode::Int;
      }
      right->valueKind = lk;
    } else {
      right->valueKind = TypeCode::Int;
    }
  } else {
    right->valueKind = lk;
  }
  // 5. The place of the result; the left operand's subscript lists go with
  // it, so that the record the count describes is the one it holds.
  right->valueWords[0] = left->valueWords[0];
  if (left->IdxCnt != 0 || left->MmbrIdxCnt != 0) {
    if (right->Idx != left->Idx || right->MmbrIdx != left->MmbrIdx) ReleaseOperandSubscripts(right);
    right->Idx = left->Idx;
    right->MmbrIdx = left->MmbrIdx;
    right->MmbrIdxCnt = left->MmbrIdxCnt;
    left->Idx = nullptr;
    left->MmbrIdx = nullptr;
    left->MmbrIdxCnt = 0;
  }
  right->IdxCnt = left->IdxCnt;
  right->MmbrVar = left->MmbrVar;
  // 6. A byte array plus or minus an integer is a pointer to its element.
  if (s.byteArray != nullptr && IsTempKind(Kind(right))) {
    if (TempVarRecord* t = TempOf(right)) {
      t->type = TypeCode::Pointer;
      t->pointee = s.byteArray->type;
      t->level = 1;
    }
    right->MmbrVar = 0;
  }
  // 7.
  right->base.kind = kOperandBound;
  b.LeftPtr = 0;
  c->RightIsPointer = 0;
  c->PointeeType = 0;
  b.RightArrayAddr = 0;
  // 8. A pointer difference counts elements.
  if (s.ptrDiffSize > 1 && IsTempKind(Kind(right))) {
    if (TempVarRecord* t = TempOf(right)) {
      t->type = TypeCode::Int;
      t->allocType = TypeCode::Int;
      t->level = 0;
      t->pointee = 0;
      t->classRecord = nullptr;
    }
    ExprOperand* size = NewIntConstOperand(c, s.ptrDiffSize);
    if (size == nullptr) return 0;
    const int64_t r = c->BinaryOp(ExprOp::Div, right, size);
    if (r != 0) {
      right->valueKind = size->valueKind;
      right->valueWords[0] = size->valueWords[0];
      right->IdxCnt = size->IdxCnt;
      right->MmbrVar = size->MmbrVar;
      right->base.kind = kOperandBound;
    }
    FreeOperand(size);
    if (r == 0) return 0;
  }
  return 1;
}

}  // namespace binary

}  // namespace zav
