// Materialisation of an operand into a fresh temporary, the conversion of
// an operand into a temporary of a chosen type, the release of a string
// temporary's text, and the lookup of a name the parser left open.
//
// MaterializeOperand works out the type and shape of the value the operand
// stands for (a member reached through an object, an element reached by
// subscripts, a call result), takes a temporary of that type, stores the
// value into it and rewrites the operand to name the temporary. The store
// is the typed assignment of the value's column: the dispatcher's float or
// integer assignment, or the default form's typed operation of the Eq row.
// Native code has no store for the other columns; a value that nothing
// would write is an error rather than an unwritten temporary. The left and
// right pointer flags are the caller's again on return.
#include "codegen/operators/materialize.h"
#include "codegen/classes/class_layout.h"
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/compile_context.h"
#include "codegen/operands/operands_context.h"
#include "codegen/operands/operand_forms.h"
#include "codegen/detail/requests.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/shared_layout.h"
#include "codegen/operands/operand_services.h"
#include "codegen/operands/operands.h"
#include "codegen/operands/high_operations.h"
#include "codegen/target.h"
#include "codegen/operands/operand_services.h"
#include "memory/memory.h"
#include "text/text.h"

namespace zav {

using namespace operand_forms;

namespace {

constexpr int64_t kNativeObjectKind = 31;     // a native object value
constexpr uint64_t kObjectVarBytes = 24;      // an object variable's slot
constexpr int64_t kEqRowFirstSlot = 32;       // Eq row: slot 32 + low part
constexpr int64_t kSlotEqFloat = 36;
constexpr int64_t kSlotEqInt = 38;
// Left location codes of the temporary being filled.
constexpr int64_t kLocationStaticPinned = 13;
constexpr int64_t kLocationStatic = 14;
constexpr int64_t kLocationFrame = 15;
constexpr int64_t kLocationFramePinned = 16;
// The mode of a frame temporary into which a call's variant moves: the
// executive counts nothing into it (not even an array reference), as it
// counts nothing into a static temporary. The result slot is emptied
// after the fill, so the temporary takes over the slot's one count, which
// its statement's end gives back; the frame mode would count an array
// once more, and that count was never given back (the array and what it
// held were never freed).
constexpr int64_t kLocationMovedFrame = kLocationStatic;
constexpr uintptr_t kNameAddressFloor = 4096;

bool IsObjectPointee(int64_t pointee) {
  return pointee == TypeCode::StructType || pointee == TypeCode::OwnerVar || pointee == TypeCode::ClassType;
}
bool IsCScalarPointee(int64_t pointee) {
  return pointee >= TypeCode::Byte && pointee != TypeCode::StructType && pointee != TypeCode::ClassType;
}

// The storage code the store of the materialisation reads the source by.
int64_t MaterializeStorage(int64_t kind) {
  switch (kind) {
    case OperandKind::Global:
    case OperandKind::StaticTemp:
    case kCallResultKind:
      return StorageCode::ModuleData;
    case OperandKind::Local:
    case OperandKind::LookupLocal:
    case OperandKind::FrameTemp:
      return StorageCode::Frame;
    case OperandKind::External:
      return StorageCode::External;
    case OperandKind::Param:
    case OperandKind::StaticMemberTemp:
      return StorageCode::Param;
    case OperandKind::RefParam:
    case OperandKind::FrameMemberTemp:
      return StorageCode::RefParam;
    default:
      return StorageCode::Constant;
  }
}

// Step 1 of the default form: a call result of type 10 goes into a new
// object variable, assigned through the binary-expression compiler.
void CallObjectIntoVariable(TYantCompiler* c, ExprOperand* op, bool inFunction) {
  auto* v = static_cast<VarRecord*>(AllocS(sizeof(VarRecord)));
  if (v == nullptr) {
    c->ReportError(kMsgNoTempMemory);
    return;
  }
  g_StrUtil.ZeroMem(v, sizeof(VarRecord));
  v->type = TypeCode::Object;
  v->classRecord = c->LeftClass;
  FuncRecord* f = c->currentFunction;
  if (inFunction) {
    v->storage = Storage::Local;
    v->offset = static_cast<int64_t>(FuncStackSize(f));
    FuncStackSize(f) += kObjectVarBytes;
    FuncOwnFrameSize(f) += kObjectVarBytes;
  } else {
    v->storage = Storage::Global;
    v->offset = static_cast<int64_t>(c->BssEnd);
    c->BssEnd += kObjectVarBytes;
  }
  ExprOperand* target = NewVarOperand(c, v);
  if (target == nullptr) {
    c->ReportError(kMsgNoTempMemory);
    return;
  }
  (void)c->BinaryOp(ExprOp::Eq, target, op);                 // reports its own failures
  FreeOperand(target);
  ReleaseOperandSubscripts(op);
  op->valueKind = v->storage == Storage::Local ? OperandKind::Local : OperandKind::Global;
  op->valueWords[0] = reinterpret_cast<uint64_t>(v);
  op->IdxCnt = 0;
  op->MmbrIdxCnt = 0;
  op->MmbrVar = 0;
  op->base.kind = kOperandBound;
}

// The value's shape, steps 2 and 3.
struct Shape {
  int64_t type = 0;
  int64_t level = 0;
  int64_t* dimList = nullptr;
  int64_t dims = 0;
  uint64_t subscripts = 0;
  ClassRecord* cls = nullptr;
};

void ShapeOfVariable(TYantCompiler* c, const ExprOperand* op, bool native, Shape* s) {
  const auto* v = reinterpret_cast<const VarRecord*>(OperandValue(op));
  if (!IsRecord(v)) return;
  const VarRecord* m = OperandMember(op);
  const bool objectLike = v->type == TypeCode::Object || (v->type == TypeCode::Pointer && IsObjectPointee(v->pointee)) ||
                          (native && v->type == kNativeObjectKind);
  const VarRecord* r = objectLike && m != nullptr ? m : v;
  s->type = r->type;
  s->level = r->level;
  s->dimList = r->dimList;
  s->dims = r->dims;
  s->cls = r->classRecord;
  s->subscripts = r == m ? op->MmbrIdxCnt : op->IdxCnt;
  if (r == v && native && OperandKindOf(op) == OperandKind::LookupLocal && v->storage == Storage::ByRef &&
      v->level > 0 && s->subscripts == 0) {
    s->level -= 1;
    if (s->level == 0 && s->type == TypeCode::Pointer && IsCScalarPointee(v->pointee)) s->type = v->pointee;
  }
  c->PointeeType = s->type == TypeCode::Pointer ? r->pointee : s->type < TypeCode::Byte ? 0 : s->type;
}

void ShapeOfTemp(TYantCompiler* c, const ExprOperand* op, bool native, Shape* s) {
  const auto* t = reinterpret_cast<const TempVarRecord*>(OperandValue(op));
  if (!IsRecord(t)) return;
  const VarRecord* m = OperandMember(op);
  const bool objectLike =
      t->type == TypeCode::Object || (native && t->type == TypeCode::Pointer && IsObjectPointee(t->pointee));
  if (objectLike && m != nullptr) {
    s->type = m->type;
    s->level = m->level;
    s->dimList = m->dimList;
    s->dims = m->dims;
    c->PointeeType = m->pointee;
    s->subscripts = op->MmbrIdxCnt;
    s->cls = native ? m->classRecord : t->classRecord;
    return;
  }
  s->type = t->type;
  s->level = t->level;
  c->PointeeType = t->pointee;
  s->dimList = t->dimList;
  s->dims = t->dims;
  s->cls = t->classRecord;
  s->subscripts = op->IdxCnt;
  // As a pointer the copy of a pointer cast's element printed as an
  // unsigned number.
  if (!native && IsPointerCastElement(c, op)) {
    s->type = TypeCode::Int;
    c->PointeeType = 0;
  }
}

// The type and shape of the value, steps 2 and 3 (PointeeType follows the
// value).
void ShapeOfOperand(TYantCompiler* c, const ExprOperand* op, bool native, Shape* s) {
  const int64_t kind = OperandKindOf(op);
  if (IsVarKind(kind)) {
    ShapeOfVariable(c, op, native, s);
  } else if (IsTempKind(kind)) {
    ShapeOfTemp(c, op, native, s);
  } else if (op->base.kind == 0) {
    c->PointeeType = 0;
  }
  // The default form keeps a pointer's type on the copy of its element
  // (b[1], (b + 1)[0]): the minus of a BYTE 9 printed as an unsigned
  // number, of a double as its bits. Where asked, the copy is the element.
  int64_t element = 0;
  if (!native && c->Context->Operands->OperandServices.ElementValues == 1 && s->type == TypeCode::Pointer &&
      IsIndexedPointerOperand(op, &element) && IsCScalarPointee(element) && element != TypeCode::Pointer) {
    s->type = element;
    s->level = 0;
    c->PointeeType = element;
  }
  // The depth native subscripts leave.
  if (native && s->subscripts != 0) {
    const int64_t left = s->level + (s->dimList != nullptr ? s->dims : 0) - static_cast<int64_t>(s->subscripts);
    s->level = left > 0 ? left : 0;
    if (left == 0 && s->type == TypeCode::Pointer && IsCScalarPointee(c->PointeeType)) s->type = c->PointeeType;
  }
}

// The narrow C integers become int while the binary-expression compiler
// asks for it.
// True when a narrow integer became int (the promotion of the binary
// expression compiler's arithmetic).
bool PromoteSmallInt(const TYantCompiler* c, Shape* s) {
  if (c->Context->Operands->OperandServices.PromoteSmallInts == 1 &&
      (s->type == TypeCode::Byte || s->type == TypeCode::Word || s->type == TypeCode::Char || s->type == TypeCode::SWord)) {
    s->type = TypeCode::Int;
    return true;
  }
  return false;
}

// The store of step 8 into the temporary that dest names.
void StoreIntoTemp(TYantCompiler* c, TempVarRecord* t, ExprOperand* dest, ExprOperand* op, int64_t storage,
                   int64_t type, bool variantCall, bool inFunction, int64_t level) {
  const bool native = NativeForm(c);
  int64_t family = 0, low = 0;
  TempFamilyOf(type, &family, &low);
  c->LeftType = c->RightType = low == TypeCode::Variant ? int64_t{TypeCode::Variant} : 0;
  if (low == TypeCode::Variant && (variantCall || c->OrderedCompare == 1)) {
    // A call's value whose type comes with it at run time is converted
    // into the variant the temporary is (the conversion gives no value for
    // a target type of -1). A refused call leaves no value, which the
    // conversion does not write: the temporary is emptied first (its type
    // and value words), so that it reads as nothing, not as what an
    // earlier statement left in it.
    if (variantCall) {
      if (!native && c->RightReady != 1) EmptyTempFirstWord(c, t, 2);
      c->ConvSource = -1;
    }
    (void)ConvertValue(c, t->offset, variantCall ? int64_t{TypeCode::Variant} : -1, op, 0, inFunction ? 1 : 0);
    c->ConvSource = 0;
    return;
  }
  c->PointerLevel = level;
  if (type == TypeCode::Pointer || type >= TypeCode::Byte) low = TypeCode::Int;
  if (native && (low == TypeCode::Int64 || low == TypeCode::Object)) low = TypeCode::Int;
  // An int64 is the int's 64 bits: its store reads an array cell's value
  // word as the int store does, not the cell's first (type) word.
  if (!native && low == TypeCode::Int64) low = TypeCode::Int;
  // The inline stores load their source under the store flag: it is read
  // (an array cell through ArrayGet, which makes no cell), never stored.
  const uint64_t savedRead = c->bReadOperand;
  if (low == TypeCode::Float) {
    c->bReadOperand = 1;
    (void)DispatchOperator(c, kSlotEqFloat, dest, op, storage);
    c->bReadOperand = savedRead;
  } else if (low == TypeCode::Int) {
    c->bReadOperand = 1;
    // The operand is rewritten to name the temporary: what reads it next
    // takes the slot's address itself.
    const uint64_t savedUnused = c->TempStoreAddressUnused;
    c->TempStoreAddressUnused = native ? 0 : 1;
    (void)DispatchOperator(c, kSlotEqInt, dest, op, storage);
    c->TempStoreAddressUnused = savedUnused;
    c->bReadOperand = savedRead;
  } else if (native) {
    // Native code has no store for these values: the temporary would be
    // read unwritten.
    if (low == TypeCode::Int64x3 || low == TypeCode::Color || low == TypeCode::Vector || low == TypeCode::String ||
        low == TypeCode::Variant) {
      c->ReportError(kMsgNoTempStore);
    }
  } else if (low < TypeCode::Int64x3 || low > TypeCode::Variant) {
    // The Eq row has columns for the types 1 to 8 only; any other slot
    // number would name another operator's operation.
    c->ReportError(kMsgNoTempStore);
  } else {
    const int64_t savedOp = c->CurOperator;
    c->CurOperator = ExprOp::Eq;
    EmitHighOperation(c, static_cast<uint64_t>(kEqRowFirstSlot + low), dest, op, storage);
    c->CurOperator = savedOp;
  }
}

// Whether the class's member list holds a member of the name.
VarRecord* FindMember(const ClassRecord* cls, const char* name) {
  if (!IsRecord(cls)) return nullptr;
  for (VarRecord* m = cls->membersFirst; IsRecord(m); m = m->next) {
    if (HasRealName(m->name) && NamesEqual(m->name, name)) return m;
  }
  return nullptr;
}

// A local found by the lookup that also stands among the members of the
// class chain (the owner class, then the class of each first base entry).
bool InClassChain(const ClassRecord* owner, const char* name) {
  constexpr int kChainLimit = 4096;  // a chain longer than this is a cycle
  const ClassRecord* cls = owner;
  for (int i = 0; i < kChainLimit && IsRecord(cls); ++i) {
    if (FindMember(cls, name) != nullptr) return true;
    const BaseEntry* first = cls->basesFirst;
    if (!IsRecord(first) || !IsRecord(first->classRecord)) return false;
    cls = first->classRecord;
  }
  return false;
}

// MaterializeOperand; moved: the operand is the call's variant that
// MoveCallVariant moves out of the result slot, into the temporary into
// when that is given.
int64_t Materialize(TYantCompiler* c, ExprOperand* op, int64_t local, int64_t pinned, bool moved,
                    TempVarRecord* into) {
  if (op == nullptr) return 0;
  const bool native = NativeForm(c);
  const bool inFunction = local == 1 && IsRecord(c->currentFunction);
  // A name the parser left open (the high form's switch on an undeclared
  // name) carries its name record, an address of this compiler process: as
  // a constant it would reach the image, differ from compile to compile
  // and give the script a pointer. It reads as the integer 0 instead.
  if (OperandKindOf(op) == OperandKind::Unresolved) {
    op->valueKind = OperandKind::IntConst;
    op->valueWords[0] = 0;
  }
  const int64_t kind = OperandKindOf(op);
  bool variantCall = false;
  Shape s;
  s.type = kind;

  // 1. The result of the call compiled last.
  if (kind == kCallResultKind) {
    s.type = c->LastCallType;
    if (s.type == TypeCode::Void) return 0;
    if (s.type == kCallTypeAtRunTime) {
      s.type = TypeCode::Variant;
      variantCall = true;
    }
    if (s.type != TypeCode::Pointer && s.type != TypeCode::Variant && s.type != TypeCode::Object) {
      const bool cType = (s.type >= TypeCode::Byte && s.type <= TypeCode::CDouble) ||
                         (s.type >= TypeCode::Char && s.type <= TypeCode::SQword);
      c->PointeeType = cType ? s.type : 0;
    }
    if (!native && s.type == TypeCode::Object) {
      CallObjectIntoVariable(c, op, inFunction);
      return 0;
    }
  }

  // 2, 3. Type and shape.
  const uint64_t savedLeftPointer = c->LeftIsPointer;
  const int64_t savedRightPointer = c->RightIsPointer;
  ShapeOfOperand(c, op, native, &s);

  // 4. Shortcuts.
  bool promoted = false;
  if (c->CondCompare == 1 && s.type == TypeCode::Int && op->IdxCnt == 0 && op->base.kind != 0) return 0;
  promoted = PromoteSmallInt(c, &s) && s.level == 0;

  // 5. The temporary.
  TempVarRecord* t = into != nullptr ? into : inFunction ? GetLocalTemp(c, s.type) : AcquireStaticTemp(c, s.type, true);
  if (t == nullptr) {
    c->ReportError(kMsgNoTempMemory);
    return 0;
  }
  t->type = t->allocType = s.type;
  t->inUse = 0;

  // 6. Flags and the left location code.
  const int64_t storage = MaterializeStorage(kind);
  t->objectRef = 0;
  t->pinned = pinned != 0 ? 1 : 0;
  t->isFrameTemp = inFunction ? 1 : 0;
  if (inFunction) {
    c->TempMode = pinned != 0 ? kLocationFramePinned : moved ? kLocationMovedFrame : kLocationFrame;
  } else {
    c->TempMode = pinned != 0 ? kLocationStaticPinned : kLocationStatic;
  }

  // 7. The temporary describes the value.
  t->pointee = c->PointeeType;
  t->level = s.level;
  t->classRecord = s.cls;
  ExprOperand dest{};
  dest.valueKind = inFunction ? OperandKind::FrameTemp : OperandKind::StaticTemp;
  dest.valueWords[0] = reinterpret_cast<uint64_t>(t);
  dest.base.kind = kOperandBound;
  if (t->type == TypeCode::Pointer) {
    c->LeftIsPointer = 1;
    c->RightIsPointer = 1;
  }

  // 8. The store.
  const uint64_t savedStore = c->bMaterialize;
  const uint64_t savedAssign = c->AssignFlag;
  c->bMaterialize = 1;
  c->AssignFlag = 1;
  StoreIntoTemp(c, t, &dest, op, storage, s.type, variantCall, inFunction, s.level);
  c->AssignFlag = savedAssign;
  c->bMaterialize = savedStore;
  // The value of a call whose type is known only at run time is converted
  // into a variant temporary, which counts the object or array it holds (or
  // owns its text) once more than the result slot: the statement gives it
  // back at its end, as it gives back the slot.
  if (variantCall && !native) c->HoldStatementTemp(t, true);

  // 9. The operand names the temporary.
  ReleaseOperandSubscripts(op);
  op->valueWords[0] = reinterpret_cast<uint64_t>(t);
  op->valueKind = inFunction ? OperandKind::FrameTemp : OperandKind::StaticTemp;
  op->IdxCnt = 0;
  op->MmbrIdxCnt = 0;
  op->MmbrVar = 0;
  op->base.kind = kOperandBound;
  t->type = s.type;
  t->inUse = 1;
  // A narrow C integer widened to int: the store read the source by its
  // narrow type, but the temporary holds an int and names no C element
  // type, or the operation that follows works on the narrow width (a BYTE
  // 200 plus 100 gave 44).
  if (promoted) t->pointee = 0;
  c->LeftIsPointer = savedLeftPointer;
  c->RightIsPointer = savedRightPointer;
  return 0;
}

// The default form's type of the value the operand stands for, as
// ShapeOfOperand gives it, read straight from the record: the default form
// has no subscript depth to work out, and the question is only whether the
// value is a variant (the narrow C integers, which promotion widens, are
// not). Asked before every materialisation inside a function, so it skips
// the rest of the shape and the pointee word.
int64_t DefaultFormType(const ExprOperand* op) {
  const int64_t kind = OperandKindOf(op);
  if (IsVarKind(kind)) {
    const auto* v = reinterpret_cast<const VarRecord*>(OperandValue(op));
    if (!IsRecord(v)) return kind;
    const VarRecord* m = OperandMember(op);
    const bool objectLike = v->type == TypeCode::Object || (v->type == TypeCode::Pointer && IsObjectPointee(v->pointee));
    return objectLike && m != nullptr ? m->type : v->type;
  }
  if (IsTempKind(kind)) {
    const auto* t = reinterpret_cast<const TempVarRecord*>(OperandValue(op));
    if (!IsRecord(t)) return kind;
    const VarRecord* m = OperandMember(op);
    return t->type == TypeCode::Object && m != nullptr ? m->type : t->type;
  }
  return kind;
}

}  // namespace

bool IsPointerCastElement(const TYantCompiler* c, const ExprOperand* op) {
  if (NativeForm(c) || !IsTempKind(OperandKindOf(op)) || op->IdxCnt == 0 || OperandMember(op) != nullptr) {
    return false;
  }
  const auto* t = reinterpret_cast<const TempVarRecord*>(OperandValue(op));
  return IsRecord(t) && t->type == TypeCode::Pointer && t->level == 0;
}

bool IsStoredVariant(TYantCompiler* c, const ExprOperand* op) {
  if (NativeForm(c) || op == nullptr || OperandValue(op) == 0) return false;
  const int64_t k = OperandKindOf(op);
  const bool temp = k == OperandKind::StaticTemp || k == OperandKind::FrameTemp;
  if (temp && op->MmbrVar == 0 && op->IdxCnt == 0) return false;  // a temporary's own value
  if (!IsVariableOperandKind(k) && !IsMemberRecordKind(k)) return false;
  return DefaultFormType(op) == TypeCode::Variant;
}

int64_t MaterializeOperand(TYantCompiler* c, ExprOperand* op, int64_t local, int64_t pinned) {
  // Inside a function a frame temporary is given back by the exit as an
  // owner: a variable's variant copied into one uncounted (an object is
  // not counted by the frame fill) lost a count the variable still held
  // at every exit, and the object died while the variable named it.
  if (pinned == 0 && local == 1 && InFunction(c) && IsStoredVariant(c, op)) {
    CopyCountedVariant(c, op);
    return 0;
  }
  return Materialize(c, op, local, pinned, false, nullptr);
}

int64_t MaterializeUncounted(TYantCompiler* c, ExprOperand* op, int64_t local) {
  return Materialize(c, op, local, 0, false, nullptr);
}

void MoveCallVariant(TYantCompiler* c, ExprOperand* op, TempVarRecord* into) {
  (void)Materialize(c, op, InFunction(c) ? 1 : 0, 0, true, into);
  if (NativeForm(c)) return;
  if (op->valueKind == (InFunction(c) ? OperandKind::FrameTemp : OperandKind::StaticTemp)) {
    HoldCallVariant(c, reinterpret_cast<TempVarRecord*>(op->valueWords[0]));
  }
}

void EmptyTempFirstWord(TYantCompiler* c, const TempVarRecord* t, uint32_t words) {
  const TargetOps& target = CodeTarget(c);
  uint8_t* out = c->InstrBuf;
  uint64_t n = target.TempAddress(out, t, 1);
  n += target.TempAddress(out + n, t, 0);
  for (uint32_t w = 0; w < words; ++w) target.MoveGroup(out, &n, 8 * w);
  AppendInstr(c, n);
}

void CopyCountedVariant(TYantCompiler* c, ExprOperand* op, TempVarRecord* into) {
  const bool inFunction = InFunction(c);
  TempVarRecord* t = into;
  if (t == nullptr) t = inFunction ? GetLocalTemp(c, TypeCode::Variant) : AcquireStaticTemp(c, TypeCode::Variant, true);
  if (t == nullptr) {
    c->ReportError(kMsgNoTempMemory);
    return;
  }
  EmptyTempFirstWord(c, t);
  // The pinned modes count an object and an array into the temporary.
  (void)Materialize(c, op, inFunction ? 1 : 0, 1, false, t);
  if (NativeForm(c) || op->valueWords[0] != reinterpret_cast<uint64_t>(t)) return;
  for (uint64_t i = 0; i < c->HeldNewTempCount; ++i) {
    if (c->HeldNewTemps[i] == t) return;  // held already (the other branch)
  }
  c->HoldStatementTemp(t, true);
}

ExprOperand* TakeWaitingCallResult(TYantCompiler* c) {
  ExprOperand* op = c->CallResultOperand;
  c->CallResultOperand = nullptr;
  // An operation that read the value straight from the result slot leaves
  // its own result in the operand's record (a temporary, a variable), and
  // a materialisation rewrites it to name its temporary: the record no
  // longer stands for the slot then, and a second store of it would copy
  // what it names now (an object temporary cannot be stored so at all).
  if (op == nullptr || OperandKindOf(op) != kCallResultKind) return nullptr;
  return op;
}

void SpillWaitingCallResult(TYantCompiler* c) {
  ExprOperand* op = TakeWaitingCallResult(c);
  if (op == nullptr) return;
  const bool object = c->LastCallType == TypeCode::Object;
  const bool variant = c->LastCallType == TypeCode::Variant && !NativeForm(c);
  // A variant value moves into its temporary, which the statement's end
  // gives back: the next call of the statement stores its own value into
  // the result slot, and the release of what the slot held there would
  // free an array or an object that the temporary still names (a later
  // array could then take the freed one's number, and two arguments
  // would share one array).
  if (variant) {
    MoveCallVariant(c, op);
  } else {
    (void)MaterializeOperand(c, op, InFunction(c) ? 1 : 0, 0);
    if (object) HoldParkedCallObject(c, op);
  }
}

int64_t MaterializeOrReport(TYantCompiler* c, ExprOperand* op, int64_t local, int64_t pinned) {
  // The error mark is sticky for the compilation: it is set aside so that
  // only a report of this materialisation counts, then joined again.
  const uint8_t seenBefore = c->errorSeen;
  c->errorSeen = 0;
  (void)MaterializeOperand(c, op, local, pinned);
  const bool reported = c->errorSeen != 0;
  c->errorSeen = static_cast<uint8_t>(seenBefore | c->errorSeen);
  return reported || op == nullptr ? 0 : 1;
}

int64_t MaterializedType(TYantCompiler* c, const ExprOperand* op) {
  if (op == nullptr) return 0;
  const int64_t kind = OperandKindOf(op);
  if (!IsVarKind(kind) && !IsTempKind(kind)) return kind;
  const int64_t savedPointee = c->PointeeType;
  Shape s;
  s.type = kind;
  ShapeOfOperand(c, op, NativeForm(c), &s);
  (void)PromoteSmallInt(c, &s);  // only the type is asked for
  c->PointeeType = savedPointee;
  return s.type;
}

void OperandStorageCode(TYantCompiler* c, int64_t type, ExprOperand* op) {
  // 1. The source's storage code. A constant keeps its own value word,
  // which the conversion reads as a constant only under code 2.
  const int64_t kind = OperandKindOf(op);
  int64_t storage = StorageCode::External;
  if (kind == OperandKind::Global) {
    storage = StorageCode::ModuleData;
  } else if (kind == OperandKind::Local || kind == OperandKind::LookupLocal) {
    storage = StorageCode::Frame;
  } else if (kind == OperandKind::Param) {
    storage = StorageCode::Param;
  } else if (kind == OperandKind::RefParam) {
    storage = StorageCode::RefParam;
  } else if (kind >= TypeCode::Int64x3 && kind <= TypeCode::Variant) {
    storage = StorageCode::Constant;
  }
  // 2 to 5.
  const bool inFunction = InFunction(c);
  TempVarRecord* t = inFunction ? GetLocalTemp(c, type) : GetStaticTemp(c, type);
  if (t == nullptr) {
    c->ReportError(kMsgNoTempMemory);
    return;
  }
  const uint64_t savedStore = c->bMaterialize;
  c->bMaterialize = 1;
  (void)ConvertValue(c, t->offset, type, op, storage, inFunction ? 1 : 0);
  c->bMaterialize = savedStore;
  // 6.
  ReleaseOperandSubscripts(op);
  op->valueKind = inFunction ? OperandKind::FrameTemp : OperandKind::StaticTemp;
  op->valueWords[0] = reinterpret_cast<uint64_t>(t);
  op->IdxCnt = 0;
  op->MmbrIdxCnt = 0;
  op->MmbrVar = 0;
}

namespace {

// Where a name the parse left undeclared is found when the code is
// compiled: in a method, a member of its class or of a direct base (3 and
// 4), else the function's own variables (5). Nothing is changed.
struct NameHit {
  VarRecord* var = nullptr;
  bool member = false;  // a member, or a local that the class chain also names
};

NameHit FindUndeclaredName(const TYantCompiler* c, const char* name) {
  NameHit h;
  FuncRecord* f = c->currentFunction;
  ClassRecord* owner = IsRecord(f) ? f->ownerClass : nullptr;
  if (name == nullptr || !IsRecord(owner)) return h;
  h.var = FindMember(owner, name);
  for (BaseEntry* e = owner->basesFirst; h.var == nullptr && IsRecord(e); e = e->next) {
    h.var = FindMember(e->classRecord, name);
  }
  if (h.var != nullptr) {
    h.member = true;
    return h;
  }
  for (VarRecord* v = f->locals; IsRecord(v); v = v->next) {
    if (!HasRealName(v->name) || !NamesEqual(v->name, name)) continue;
    h.var = v;
    h.member = InClassChain(owner, name);
    return h;
  }
  return h;
}

// A variable of the name that the parse had not met where the name stood:
// a local of the function or a global declared further down. Null when
// the script declares none.
const VarRecord* LaterDeclared(const TYantCompiler* c, const char* name) {
  if (name == nullptr) return nullptr;
  const auto named = [name](const VarRecord* v) {
    return HasRealName(v->name) && NamesEqual(v->name, name) && v->sourceLine > 0;
  };
  if (InFunction(c)) {
    for (const VarRecord* v = c->currentFunction->locals; IsRecord(v); v = v->next) {
      if (named(v)) return v;
    }
  }
  for (const VarRecord* v = c->globalVars; IsRecord(v); v = v->next) {
    if (named(v)) return v;
  }
  return nullptr;
}

}  // namespace

bool ParsedNameFound(const TYantCompiler* c, const ExprOperand* item) {
  ExprOperand probe = *item;
  probe.valueWords[0] = probe.origWords[0];
  return FindUndeclaredName(c, UnresolvedNameText(&probe)).var != nullptr;
}

int64_t LookupVariable(TYantCompiler* c, ExprOperand* op) {
  const char* name = UnresolvedNameText(op);
  const bool realName = name != nullptr;
  const NameHit h = FindUndeclaredName(c, name);
  if (h.var != nullptr) {
    if (h.member) h.var->owner = c->currentFunction->ownerClass;
    op->valueWords[0] = reinterpret_cast<uint64_t>(h.var);
    op->valueKind = h.member ? OperandKind::Global : OperandKind::LookupLocal;
    return 1;
  }
  // 7. Not found: the parser's report, then the compiler's, unless the
  // parse reported the name at its refused declaration.
  if (realName && ReportedAtRefusedDeclaration(c, name)) {
    c->MarkStatementReported();
    return 0;
  }
  const char* shown = realName ? name : "";
  (void)c->ReportValueNotFound(shown, 1);
  auto* text = static_cast<char*>(PgAllocSized(kReportBufferBytes));
  if (text == nullptr) {
    c->ReportError("Uknown variable");
    return 0;
  }
  // The bound cuts a name too long for the buffer.
  const VarRecord* later = LaterDeclared(c, name);
  if (const char* note = UnknownNameAfterDotNote(c->CurrentNode, name); note != nullptr)
    PrintfToString(text, "%m'4000'Uknown variable %s\nHint: %s", shown, note);
  else if (later != nullptr && later->sourceName != nullptr && later->sourceName[0] != 0)
    PrintfToString(text,
                   "%m'4000'Uknown variable %s\nHint: %s is declared further down (%s, string %d): a variable is "
                   "known from its declaration on, so declare it above its first use",
                   shown, shown, later->sourceName, later->sourceLine);
  else if (later != nullptr)
    PrintfToString(text,
                   "%m'4000'Uknown variable %s\nHint: %s is declared further down (string %d): a variable is "
                   "known from its declaration on, so declare it above its first use",
                   shown, shown, later->sourceLine);
  else
    PrintfToString(text, "%m'4000'Uknown variable %s", shown);
  c->ReportError(text);
  (void)PgFreeSized(text);  // our own block
  return 0;
}

int64_t EmitFreeTempString(TYantCompiler* c, const ExprOperand* op) {
  if (NativeForm(c) || c->MeasurePass == 1 || op == nullptr) return 0;
  const auto* t = reinterpret_cast<const TempVarRecord*>(OperandValue(op));
  if (!IsRecord(t) || (t->type != TypeCode::String && t->type != TypeCode::Variant)) return 0;
  const int64_t base = OperandKindOf(op) == OperandKind::StaticTemp ? kCtxModuleData : kCtxFrameLink;
  const bool windows = TargetKind() == TargetConv::Windows;
  uint64_t count = 0;
  uint64_t skip = 0;
  const bool variant = t->type == TypeCode::Variant;
  (void)MovImm(c, &count, AsmReg::Rax, t->offset);
  (void)Load(c, &count, AsmReg::Rcx, AsmReg::R13, base);
  if (variant) {
    (void)AddReg(c, &count, AsmReg::Rax, AsmReg::Rcx);  // rax = the variant
    (void)EmitRequest(c, &count, {.op = OpCmp, .operands = 2, .reg1 = AsmReg::Rax, .mem1 = 1, .imm2 = TypeCode::String,
                                  .size = 32, .force32 = true});
    skip = count;
    count += EmitCondJumpShort(c, count, ShortJump::Jne);
    (void)AddImm(c, &count, AsmReg::Rax, 16);
  } else {
    (void)AddReg(c, &count, AsmReg::Rax, AsmReg::Rcx);
    (void)AddImm(c, &count, AsmReg::Rax, 8);  // rax = the text pointer word
  }
  (void)Push(c, &count, AsmReg::Rax);
  (void)MovReg(c, &count, ArgReg(0), AsmReg::Rax);
  if (windows) (void)SubImm(c, &count, AsmReg::Rsp, 32);
  (void)c->OnRuntimeRoutine("free_ch", c->CodePos + count, 1);
  (void)EmitRequest(c, &count, {.op = OpCall, .operands = 1, .reg1 = AsmReg::R12, .mem1 = 1, .imm1 = kEftFreeCh});
  if (windows) (void)AddImm(c, &count, AsmReg::Rsp, 32);
  (void)Pop(c, &count, AsmReg::Rax);
  // The whole pointer word is cleared: a 32-bit store would leave the
  // high half of a 64-bit address behind.
  CompileTarget().ClearResultWord(c, &count);
  if (variant) PatchJumpTarget(c, skip, count);
  (void)EmitCodeHere(c, c->InstrBuf, count);
  c->CodePos += count;
  return 0;
}

}  // namespace zav
