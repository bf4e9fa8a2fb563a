// The second pass of a binding: every argument of the chosen overload made
// to fit its parameter.
//
// An argument whose type differs from its parameter's is converted into a
// temporary of the parameter's type, and its item is rewritten to name the
// temporary, so that the call sequence passes it as it stands. The surplus
// arguments of a variant variadic part become variant temporaries. In the
// default form the value of a nested call is parked in a temporary first,
// and an argument that goes to a by-reference parameter through a copy is
// copied. This pass emits nothing itself: the code comes from the
// conversion and temporary services, in the order of the arguments. Its
// own descriptor is derived anew from each operand.
#include "codegen/operators/materialize.h"
#include "codegen/calls/binding_forms.h"
#include "codegen/calls/members.h"
#include "codegen/classes/class_layout.h"
#include "codegen/classes/classify.h"
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/detail/requests.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/shared_layout.h"
#include "codegen/target.h"
#include "codegen/operands/operand_services.h"
#include "codegen/operands/operands.h"

namespace zav::binding {

namespace {

// The variadic kind whose surplus arguments go as variants.
constexpr int64_t kVariantVariadic = 4;
// The state of an item that holds an operand of its own (with a variable
// kind: a named variable).
constexpr uint64_t kNamedItemState = 4;

constexpr const char* kMsgNoArgumentTemp = "internal: no temporary for an argument of the call";
// The refusal of a typed array given whole where a variant stands.
constexpr const char* kMsgWholeTypedArray =
    "Incorrect array operation\nHint: a typed array (int a[16]) goes whole only to an array parameter of its "
    "type (int a[]); count, is_array and a variant parameter take a variant array (variant a; a[0] = 1;), "
    "and a typed array's size is its bound";
// The words of the object assignment's own report of a class that is
// none of the object's parts.
constexpr const char* kMsgNoTargetParent = "The target parent is not found in the object";

struct Converted {
  int64_t type = 0;         // T
  int64_t indirection = 0;  // L
  int64_t count = 0;        // N
  int64_t storage = 0;      // S
  bool byValueObject = false;
};

int64_t VariableStorageCode(int64_t kind) {
  switch (kind) {
    case OperandKind::Global:
    case OperandKind::Shared:
      return StorageCode::ModuleData;
    case OperandKind::Local:
    case OperandKind::LookupLocal:
      return StorageCode::Frame;
    case OperandKind::Param:
      return StorageCode::Param;
    case OperandKind::RefParam:
      return StorageCode::RefParam;
    default:
      return StorageCode::External;
  }
}

void TakeOwn(Converted* d, const VarRecord* v) {
  d->type = v->type;
  d->count = v->dims;
  d->indirection = v->level;
}

Converted Describe(const BindState& s, const ExprOperand* item) {
  Converted d;
  const int64_t kind = item->valueKind;
  const VarRecord* m = ArgMember(item);
  if (IsVariableOperandKind(kind)) {
    d.storage = VariableStorageCode(kind);
    const auto* v = ArgRecord<VarRecord>(item);
    if (v == nullptr) return d;
    d.byValueObject = v->type == kCurrentObjectKind && m == nullptr;
    if (v->type == TypeCode::Pointer && m != nullptr) {
      d.type = m->pointee != 0 ? m->pointee : m->type;
      d.count = m->dims;
      d.indirection = m->level;
    } else if (m != nullptr && (v->type == TypeCode::Object ||
                                (v->type == TypeCode::Variant && v->dims == -1 &&
                                 IsRecord(v->classRecord)))) {
      TakeOwn(&d, m);
    } else {
      TakeOwn(&d, v);
    }
  } else if (IsMemberRecordKind(kind)) {
    d.storage = kind == OperandKind::StaticTemp  ? StorageCode::ModuleData
                : kind == OperandKind::FrameTemp ? StorageCode::Frame
                                                 : StorageCode::Param;
    if (m != nullptr) {
      TakeOwn(&d, m);
    } else if (const auto* t = ArgRecord<TempVarRecord>(item)) {
      d.type = t->type;
      d.count = t->dims;
      d.indirection = t->level;
    }
  } else {
    // A constant or computed value: no pointer level, no dimensions.
    d.storage = StorageCode::Constant;
    d.type = kind;
    const int64_t last = s.compiler->LastCallType;
    if (!s.native && kind == kCallResultKind &&
        (last == TypeCode::Variant || last == kCallTypeAtRunTime)) {
      d.type = TypeCode::Variant;
    }
  }
  return d;
}

// The argument's value converted into a new temporary of the type; the
// item names the temporary afterwards (its state stays), and when it stood
// for the pending call result, the temporary holds that result now.
// A variant made of an object, a string or an array counts what it holds
// (or owns its text): its statement gives it back at its end. Left to the
// temporaries, a later fill of the same temporary (a call's value moved
// in, which gives back nothing the temporary held) would lose that count.
// A variant's value that the converter does not turn into a number (an
// array, an object, nothing) leaves the number temporary as it was: what
// an earlier conversion put there, or on a new frame whatever its memory
// held. The temporary is emptied first, so such a value reads as 0 (the
// moves use the first three argument registers, which the conversion's
// call takes anyway).
int64_t ConvertInto(BindState& s, ExprOperand* item, int64_t type, int64_t storage, const Converted& from) {
  TYantCompiler* c = s.compiler;
  const bool inFunction = InFunction(c);
  TempVarRecord* temp = inFunction ? GetLocalTemp(c, type) : GetStaticTemp(c, type);
  if (temp == nullptr) {
    c->ReportError(kMsgNoArgumentTemp);
    return 0;
  }
  if (!s.native && from.type == TypeCode::Variant && c->RightReady != 1 &&
      (type == TypeCode::Int || type == TypeCode::Int64 || type == TypeCode::Float)) {
    EmptyTempFirstWord(c, temp);
  }
  // A string temporary keeps its text from one call to the next, and the
  // conversion leaves it as it is for a variant that holds an array: such
  // a value is converted as no value, so the callee gets the empty string.
  if (!s.native && type == TypeCode::String) c->bArrayAsNoText = 1;
  // The item is read: an element's cell through ArrayGet, not made.
  const uint64_t readOperand = c->bReadOperand;
  c->bReadOperand = 1;
  (void)ConvertValue(c, temp->offset, type, item, storage, inFunction ? 1 : 0);  // reports its own failures
  c->bReadOperand = readOperand;
  c->bArrayAsNoText = 0;
  if (IsTempKind(item->valueKind)) {
    ReleaseTemporary(c, ArgRecord<TempVarRecord>(item));
  }
  if (c->CallResultOperand == item) c->CallResultOperand = nullptr;
  ReleaseOperandSubscripts(item);
  item->valueKind = inFunction ? OperandKind::FrameTemp : OperandKind::StaticTemp;
  item->valueWords[0] = reinterpret_cast<uint64_t>(temp);
  const bool counted = from.type == TypeCode::Object || from.type == TypeCode::String || from.count != 0;
  if (!s.native && type == TypeCode::Variant && counted) c->HoldStatementTemp(temp, true);
  // An object temporary counted the object it took (a variant's, a cell's):
  // its statement gives it back and empties it, as it does for new. Kept,
  // it would also be there for the next conversion into the same
  // temporary, which leaves the temporary as it is when the value holds no
  // object (a number, nothing), and the callee would get the old object.
  if (!s.native && type == TypeCode::Object) c->HoldStatementTemp(temp, false);
  return 1;
}

// ---- An object given to a parameter of another class ----------------------

// A class of script code (not an nclass, not a binary class).
bool ScriptObjectClass(const ClassRecord* k) {
  return IsRecord(k) && k != reinterpret_cast<const ClassRecord*>(~uintptr_t{0}) &&
         k->kind == ClassKind::Class && k->native == 0;
}

// The declared class of an object argument with no pointer level: the
// member's where the item reaches one, the method's class for the object
// itself, else its variable's or its temporary's; null when the compile
// does not know it.
const ClassRecord* ArgObjectClass(const TYantCompiler* c, const ExprOperand* item) {
  const int64_t kind = item->valueKind;
  const VarRecord* m = ArgMember(item);
  if (m != nullptr) return m->type == TypeCode::Object && m->level == 0 ? m->classRecord : nullptr;
  const auto* self = IsVariableOperandKind(kind) ? ArgRecord<VarRecord>(item) : nullptr;
  if (kind == kCurrentObjectKind || (self != nullptr && self->type == kCurrentObjectKind)) {
    return InFunction(c) ? c->currentFunction->ownerClass : nullptr;
  }
  if (IsVariableOperandKind(kind)) {
    const auto* v = ArgRecord<VarRecord>(item);
    return v != nullptr && v->type == TypeCode::Object && v->level == 0 && item->IdxCnt == 0 ? v->classRecord
                                                                                               : nullptr;
  }
  if (IsTempKind(kind)) {
    const auto* t = ArgRecord<TempVarRecord>(item);
    return t != nullptr && t->type == TypeCode::Object && t->level == 0 ? t->classRecord : nullptr;
  }
  return nullptr;
}

enum class ObjectFit { AsItIs, ThroughAssignment, Unrelated };

// How an object of class arg reaches a parameter of class param: as it is
// (the same class, or a parent whose part starts the object: the part the
// assignment's lookup finds then starts where the argument points), through
// the object assignment's part lookup (a parent whose part lies further
// in, or a derived class, whose part the object may be at run time), or
// not at all.
ObjectFit FitObjectToParam(const ClassRecord* arg, const ClassRecord* param) {
  if (arg == param) return ObjectFit::AsItIs;
  if (const AncestorRecord* part = ClassAncestor(arg, param)) {
    return part->Offset == 0 ? ObjectFit::AsItIs : ObjectFit::ThroughAssignment;
  }
  if (ClassAncestor(param, arg) != nullptr) return ObjectFit::ThroughAssignment;
  return ObjectFit::Unrelated;
}

// The class of an element of an array of objects (arr[i], not a member's
// array), whose cell is the variant that holds the object; null for any
// other item.
const ClassRecord* ArgElementObjectClass(const ExprOperand* item) {
  if (!IsVariableOperandKind(item->valueKind) || item->IdxCnt == 0 || ArgMember(item) != nullptr) return nullptr;
  const auto* v = ArgRecord<VarRecord>(item);
  return v != nullptr && v->type == TypeCode::Object && v->level == 0 && v->dims != 0 ? v->classRecord : nullptr;
}

// An object argument of a known script class given to a by-value or
// by-reference object parameter of another: passed as the parent part
// the assignment finds; an unrelated class is refused. An element of an
// array of objects is first read from its cell into an object temporary
// of the array's class, which the assignment then takes. 1, or 0 after a
// report.
int64_t FitObjectArgument(BindState& s, ExprOperand* item, const VarRecord* param, const Converted& d) {
  if (s.native || param->type != TypeCode::Object || param->level != 0 || param->dims != 0) return 1;
  const ClassRecord* want = param->classRecord;
  const ClassRecord* element = ArgElementObjectClass(item);
  const ClassRecord* have = element != nullptr ? element : ArgObjectClass(s.compiler, item);
  if (!ScriptObjectClass(want) || !ScriptObjectClass(have)) return 1;
  switch (FitObjectToParam(have, want)) {
    case ObjectFit::AsItIs:
      return 1;
    case ObjectFit::ThroughAssignment:
      if (element != nullptr) {
        Converted cell = d;
        cell.type = TypeCode::Variant;
        if (ConvertInto(s, item, TypeCode::Object, d.storage, cell) == 0) return 0;
        ArgRecord<TempVarRecord>(item)->classRecord = const_cast<ClassRecord*>(element);
      }
      return AssignObjectIntoClassTemp(s.compiler, item, want);
    case ObjectFit::Unrelated:
      break;
  }
  s.compiler->ReportError(kMsgNoTargetParent);
  return 0;
}

// A variant's object (its class known only when the code runs) given to an
// object parameter of a class that some class holds as a later part: the
// object, taken from the variant, is passed as the part the assignment's
// search finds.
bool HeldObjectTakesPart(const BindState& s, const VarRecord* param) {
  return !s.native && param->level == 0 && param->dims == 0 && ScriptObjectClass(param->classRecord) &&
         ClassIsLaterPart(s.compiler, param->classRecord);
}

// A value the callee takes as it is, though its type word differs.
bool PassesUnchanged(const BindState& s, const VarRecord* param, const Converted& d) {
  const int64_t P = param->type;
  const auto L = static_cast<uint64_t>(d.indirection);
  const auto N = static_cast<uint64_t>(d.count);
  if (P == TypeCode::Pointer && L == 0 && N != 0) return true;  // an array given to a pointer
  if (P == TypeCode::Pointer && (L != 0 || N != 0) &&
      (static_cast<uint64_t>(param->level) == L || static_cast<uint64_t>(param->level) == N) &&
      param->pointee == d.type) {
    return true;  // a pointer of the parameter's level and pointee
  }
  if (s.native && d.type == TypeCode::Object && d.storage != StorageCode::Constant &&
      (d.indirection == 1 || d.byValueObject) &&
      ((P == TypeCode::Pointer && param->level == 1 &&
        (param->pointee == TypeCode::Byte || param->pointee == TypeCode::Char)) ||
       P == TypeCode::Qword || P == TypeCode::SQword)) {
    return true;  // an object's address to a byte pointer or a 64-bit word
  }
  return false;
}

// The default form's element of an array of script values (an array
// variable's, or a class object's member array's), whose cell is a
// variant whatever the array's declared type.
bool IsVariantCellItem(const BindState& s, const ExprOperand* item) {
  if (s.native || !IsVariableOperandKind(item->valueKind)) return false;
  if (MemberElementType(s.compiler, item) != 0) return true;
  const auto* v = ArgRecord<VarRecord>(item);
  return v != nullptr && item->IdxCnt != 0 && ArgMember(item) == nullptr && v->level == 0 &&
         v->dims != 0 && v->type != TypeCode::Variant && v->type < static_cast<int64_t>(TypeCode::Byte);
}

// The default form's element of a member array of C values (o.dv[i]),
// every dimension of the member subscripted.
bool IsCMemberElementItem(const BindState& s, const ExprOperand* item) {
  if (s.native || !IsVariableOperandKind(item->valueKind) || item->MmbrIdxCnt == 0) return false;
  const VarRecord* m = ArgMember(item);
  if (m == nullptr || m->level != 0 || m->dims <= 0 || item->MmbrIdxCnt != static_cast<uint64_t>(m->dims)) {
    return false;
  }
  const int64_t t = m->type;
  return IsUnsignedCInt(t) || IsSignedCInt(t) || t == TypeCode::CFloat || t == TypeCode::CDouble;
}

// The default form's member of an element of an array of objects
// (qa[i].m), a value of its own: the passing reached the element's cell as
// if it were the object, and handed the callee a word of the cell's
// address for the member's value.
bool IsObjectElementMemberItem(const BindState& s, const ExprOperand* item) {
  if (s.native || !IsVariableOperandKind(item->valueKind) || item->IdxCnt == 0 || item->MmbrIdxCnt != 0) return false;
  const auto* v = ArgRecord<VarRecord>(item);
  const VarRecord* m = ArgMember(item);
  return v != nullptr && m != nullptr && v->type == TypeCode::Object && v->level == 0 && v->dims != 0 &&
         m->level == 0 && m->dims == 0 && m->type != TypeCode::Object && m->type != TypeCode::Variant;
}

// The default form's typed script array named whole (int a[4] given as a),
// not an element of it. Converted by its element type into a variant it
// would arrive as its slot's words read as a value, so it is refused.
bool IsWholeTypedArrayItem(const BindState& s, const ExprOperand* item) {
  if (s.native || !IsVariableOperandKind(item->valueKind)) return false;
  if (item->IdxCnt != 0 || ArgMember(item) != nullptr) return false;
  const auto* v = ArgRecord<VarRecord>(item);
  return v != nullptr && v->level == 0 && v->dims != 0 && v->type != TypeCode::Variant &&
         v->type < static_cast<int64_t>(TypeCode::Byte);
}

}  // namespace

int64_t ConvertArguments(BindState& s, ExprOperand* first, const FuncRecord* chosen) {
  TYantCompiler* c = s.compiler;
  const int64_t inFunction = InFunction(c) ? 1 : 0;
  const VarRecord* param = chosen->params;
  uint64_t counter = 0;
  for (ExprOperand* item = first; !IsListEnd(item); item = NextItem(item)) {
    ++counter;
    if (item->valueKind == OperandKind::Unresolved && LookupVariable(c, item) == 0) {
      c->ReportError(kMsgVariableUnknown);
      return 0;
    }
    if (param == nullptr && chosen->variadicKind != kVariantVariadic) break;

    // Native code: a named variable given to a by-reference pointer
    // parameter goes as it is.
    if (s.native && param != nullptr && param->storage == Storage::ByRef &&
        param->type == TypeCode::Pointer && param->level >= 1 &&
        (ItemState(item) == kNamedItemState || ItemState(item) == kOperandBound) &&
        IsVariableOperandKind(item->valueKind)) {
      param = param->next;
      continue;
    }
    if (!s.native && item->valueKind == kCallResultKind) {
      const bool object = c->LastCallType == TypeCode::Object;
      (void)MaterializeOperand(c, item, inFunction, 0);
      if (object) HoldParkedCallObject(c, item);
      if (c->CallResultOperand == item) c->CallResultOperand = nullptr;
    }
    // The element of a pointer cast (*(int*)p) goes as the int it is read
    // as: handed on as the temporary's element, the callee got the
    // temporary's address for the value.
    if (IsPointerCastElement(c, item)) (void)MaterializeOperand(c, item, inFunction, 0);
    if (!s.native && param != nullptr && counter <= kByRefCopyArgs &&
        (s.chosenByRefMask >> (counter - 1) & 1) != 0) {
      OperandStorageCode(c, param->type, item);
    }
    if (item->valueKind == OperandKind::StaticTemp && param != nullptr &&
        param->storage == Storage::ByRef) {
      (void)MaterializeOperand(c, item, inFunction, 0);
    }

    Converted d = Describe(s, item);
    if (param == nullptr) {
      // A surplus argument of a variant variadic part.
      if (d.type != TypeCode::Variant && ConvertInto(s, item, TypeCode::Variant, d.storage, d) == 0) {
        return 0;
      }
      continue;
    }
    const int64_t P = param->type;
    if (P == TypeCode::Variant && param->level == 0 && IsWholeTypedArrayItem(s, item)) {
      c->ReportError(kMsgWholeTypedArray);
      return 0;
    }
    int64_t& T = d.type;
    if ((P == TypeCode::Vector && T == TypeCode::Color) || (P == TypeCode::Color && T == TypeCode::Vector)) {
      T = P;
    }
    if ((P == TypeCode::Dword || P == TypeCode::SDword || P == TypeCode::Qword ||
         P == TypeCode::SQword) && T == TypeCode::Int) {
      T = P;
    }
    if (P == TypeCode::CDouble && T == TypeCode::Float) T = P;
    if ((P == TypeCode::Int || P >= TypeCode::Byte) && T == TypeCode::Pointer) T = P;
    if (T == kCurrentObjectKind) T = TypeCode::Object;
    // A float element goes to a by-value float parameter as its cell's
    // value converted (the cell may hold an int): its declared type is not
    // what the cell holds.
    const bool byValue = BindingParamStorage(chosen, param) != BindStorage::ByRef && param->level == 0;
    const bool floatCell = (P == TypeCode::Float || P == TypeCode::CDouble || P == TypeCode::CFloat) &&
                           IsVariantCellItem(s, item) && byValue;
    if (floatCell) T = TypeCode::Variant;
    // An element of a member array of C values goes to a by-value parameter
    // as its value in a temporary of the parameter's type: the passing
    // reaches such an element through its object, not as a value.
    if (byValue && (IsCMemberElementItem(s, item) || IsObjectElementMemberItem(s, item))) T = TypeCode::Variant;
    // An element of an int or float array goes to a by-value variant
    // parameter as the number its cell holds: a cell never stored is 0,
    // where passed as the cell it arrived as an empty variant.
    if (byValue && P == TypeCode::Variant && !s.native && item->IdxCnt != 0) {
      const int64_t cell = ElementCellType(c, item);
      if (cell == TypeCode::Int || cell == TypeCode::Float) {
        if (ConvertInto(s, item, cell, d.storage, d) == 0) return 0;
        d = Describe(s, item);
      }
    }
    if (T != P && !PassesUnchanged(s, param, d) && ConvertInto(s, item, P, d.storage, d) == 0) {
      return 0;
    }
    if (T == P && P == TypeCode::Object && FitObjectArgument(s, item, param, d) == 0) return 0;
    if (T == TypeCode::Variant && P == TypeCode::Object && HeldObjectTakesPart(s, param) &&
        AssignObjectIntoClassTemp(s.compiler, item, param->classRecord) == 0) {
      return 0;
    }
    param = param->next;
  }
  return 1;
}

}  // namespace zav::binding
