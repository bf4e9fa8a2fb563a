// The unary operation of the compiler (UnaryOp, slot 24):
// its entry and dispatch, and the generic unary operators.
//
// The entry first rewrites what no branch takes as it stands (an unsized
// array under ++, --, * or a cast in native code, a function under !, an
// unresolved name, a call result printed or included, a variant under ++
// or -- in the default form), then sums the operand up (OperandSummary)
// and picks the branch: keyword operators, address-of, dereference, the
// generic operators, the cast. Every branch answers 0 after a reported
// error and nonzero otherwise; the evaluator stops the expression at 0.
//
// The generic operators fold into constants where they can (minus and
// plus of any number, ~ and ! of an int), refuse the operands no
// operation takes, rewrite ++ and -- of doubles as += and -= 1.0, work on
// a copy for every operator but ++ and --, and then emit the operator's
// typed operation: natively where the compiler has a handler for its
// slot, as the executive's typed operation in the default form, or not at
// all in native code (the NATIVE-MISS line and an error).
#include "codegen/operators/materialize.h"
#include "codegen/calls/call_binding.h"
#include "codegen/calls/members.h"
#include "codegen/compile_context.h"
#include "codegen/operands/operands_context.h"
#include "codegen/operators/conditional_logic.h"
#include "codegen/expressions/keyword_operators.h"
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/detail/requests.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/shared_layout.h"
#include "codegen/operands/operand_services.h"
#include "codegen/operands/operand_forms.h"
#include "codegen/expressions/unary_forms.h"
#include "codegen/operands/high_operations.h"
#include "codegen/operators/operator_groups.h"
#include "codegen/operands/operands.h"
#include "memory/memory.h"
#include "platform/platform.h"
#include "text/text.h"

namespace zav {

using operand_forms::IsTempKind;
using operand_forms::IsVarKind;

namespace {

constexpr const char* kMsgNativePostfixArray =
    "a postfix ++ / -- of a pointer to an array whose value is used is not supported natively yet "
    "(write p += 1)";
constexpr const char* kMsgNativeMiss =
    "Operator not supported in native mode (no Intel handler ?????? likely a variant/object operation)";

bool IsFloatingType(int64_t type) { return TypeFactsOf(type).floating; }

// The variable kinds of the summary. A shared variable (33, in the thread's
// work block) is one as well: summed up as any other operand it went to the
// operand loader as a constant of type 33, and print printed nothing.
bool IsSummaryVarKind(int64_t kind) { return IsVarKind(kind) || kind == OperandKind::Shared; }

int64_t InFunctionFlag(const TYantCompiler* c) { return InFunction(c) ? 1 : 0; }

// ++ (35) becomes += (6), -- (34) becomes -= (5).
int64_t CompoundOf(int64_t code) { return code == ExprOp::Inc ? ExprOp::PlusEq : ExprOp::MinusEq; }

// The element record of an object operand: the member it selects.
VarRecord* ElementRecord(const ExprOperand* op) { return OperandMember(op); }

OperandSummary Summarize(TYantCompiler* c, int64_t code, ExprOperand* op) {
  OperandSummary s;
  const int64_t kind = OperandKindOf(op);
  VarRecord* element = ElementRecord(op);
  if (IsSummaryVarKind(kind) && IsRecord(reinterpret_cast<void*>(OperandValue(op)))) {
    s.var = reinterpret_cast<VarRecord*>(OperandValue(op));
    const VarRecord* from = s.var->type == TypeCode::Object && element != nullptr ? element : s.var;
    s.valueType = from->type;
    s.classRecord = from->classRecord;
    s.level = from->level;
    s.category = kCategoryVariable;
  } else if (IsTempKind(kind) && IsRecord(reinterpret_cast<void*>(OperandValue(op)))) {
    s.temp = reinterpret_cast<TempVarRecord*>(OperandValue(op));
    if (s.temp->type == TypeCode::Object && element != nullptr) {
      s.valueType = element->type;
      s.classRecord = element->classRecord;
      s.level = element->level;
    } else {
      s.valueType = s.temp->type;
      s.classRecord = s.temp->classRecord;
      s.level = s.temp->level;
    }
    s.category = kCategoryVariable;
  } else {
    s.valueType = kind;
    // A constant's second value word is a copy of its value, never a class.
    const bool constant = kind >= TypeCode::Int64x3 && kind <= TypeCode::String;
    s.classRecord = constant ? nullptr : reinterpret_cast<ClassRecord*>(op->valueWords[1]);
    if (kind == TypeCode::String) {
      s.classRecord = nullptr;
      if (IsNativeCode(c) && code == kOpKeyword && c->unaryAux == KeywordOperatorId::New) {
        const char* name = reinterpret_cast<const char*>(
            op->valueWords[0] != 0 ? op->valueWords[0] : op->valueWords[1]);
        ClassRecord* found = name != nullptr ? LookupName(c, c->classList, 1, name) : nullptr;
        if (IsStructClass(found)) s.classRecord = found;
      }
    }
    // The front end names the class of `new Point` by an object operand
    // whose first value word is the class record.
    if (kind == TypeCode::Object && !IsRecord(s.classRecord)) {
      s.classRecord = reinterpret_cast<ClassRecord*>(op->valueWords[0]);
    }
    if (!IsRecord(s.classRecord)) s.classRecord = nullptr;
    s.level = 0;
    s.category = kCategoryOther;
  }
  // An element of a member array of script values is a variant cell.
  if (s.category == kCategoryVariable && IsVariantMemberElement(IsNativeCode(c), op)) {
    s.valueType = TypeCode::Variant;
  }
  c->RightType = s.valueType;
  return s;
}

// Step 1: ++ or -- of an unsized array in native code, as p += 1 or p -= 1.
int64_t UnsizedArrayStep(TYantCompiler* c, int64_t code, ExprOperand* op) {
  if (PostfixValueUsed(op, code)) {
    c->ReportError(kMsgNativePostfixArray);
    return 0;
  }
  ExprOperand* one = NewIntLiteralOperand(1);
  if (one == nullptr) {
    c->ReportError(kMsgUnaryNoMemory);
    return 0;
  }
  const int64_t r = c->BinaryOp(CompoundOf(code), op, one);
  FreeOperand(one);
  return r;
}

// The frame slot that holds the old value of a used postfix step: a copy
// that holds no count of what the variable holds, so it is kept from
// every other use (never cached for a later store, which would release
// what it names) and from the function's clean-up (which would release
// it a second time).
void KeepOldValueSlot(const ExprOperand* op) {
  if (OperandKindOf(op) != OperandKind::FrameTemp) return;
  auto* t = reinterpret_cast<TempVarRecord*>(op->valueWords[0]);
  if (!IsRecord(t)) return;
  t->pinned = 1;
  t->allocType = 0;
}

// op takes the result the binary compiler left in result, keeping its own
// links in the node and operand lists; result's words now belong to op.
void TakeResultOperand(ExprOperand* op, ExprOperand* result) {
  ExprNode* prev = op->base.prev;
  ExprNode* next = op->base.next;
  ExprOperand* listPrev = op->listPrev;
  ExprOperand* listNext = op->listNext;
  ReleaseOperandSubscripts(op);
  CopyBytes(op, result, sizeof(ExprOperand));
  op->base.prev = prev;
  op->base.next = next;
  op->listPrev = listPrev;
  op->listNext = listNext;
  (void)FreeS(result);
}

// Step 10: ++ or -- of a variant variable in the default form: += or -= 1,
// after which the operand stands for the constant (with its own links). A
// postfix step whose value is used saves the old value into a temporary
// first, which the operand then stands for; the step applies to a copy
// naming the variable.
int64_t VariantStep(TYantCompiler* c, int64_t code, ExprOperand* op) {
  ExprOperand* one = NewIntConstOperand(c, 1);
  if (one == nullptr) {
    c->ReportError(kMsgUnaryNoMemory);
    return 0;
  }
  one->valueWords[1] = 1;
  if (PostfixValueUsed(op, code)) {
    bool complete = true;
    ExprOperand copy = CopyOperandDeep(op, &complete);
    if (!complete) {
      FreeOperandCopy(&copy);
      FreeOperand(one);
      c->ReportError(kMsgUnaryNoMemory);
      return 0;
    }
    // The old value goes into a frame temporary in a function: a static one
    // would be shared by every call running this code (a recursive call,
    // another thread), which could overwrite it before it is used.
    // It is a plain copy: an ordered comparison compiled before (a loop's
    // condition) must not make it a conversion, which keeps no object.
    const uint64_t ordered = c->OrderedCompare;
    c->OrderedCompare = 0;
    // It counts nothing: its slot is kept from the exit's list.
    (void)MaterializeUncounted(c, op, InFunctionFlag(c));
    c->OrderedCompare = ordered;
    KeepOldValueSlot(op);
    const int64_t r = c->BinaryOp(CompoundOf(code), &copy, one);
    FreeOperandCopy(&copy);
    FreeOperand(one);
    return r;
  }
  if (c->BinaryOp(CompoundOf(code), op, one) == 0) {
    FreeOperand(one);
    return 0;
  }
  TakeResultOperand(op, one);
  return 1;
}

// Step 7: an unresolved name; a cast chain of the default form keeps the
// name for the member access after it. The statement's item list runs in
// source order, so the chain of v.(int)x reads, backwards from the name,
// the cast and then the member access.
int64_t ResolveName(TYantCompiler* c, int64_t code, ExprOperand* op) {
  const ExprOperand* cast = op->listPrev;
  const ExprOperand* member = cast != nullptr ? cast->listPrev : nullptr;
  const bool chain = !IsNativeCode(c) && code == kOpCast && cast != nullptr &&
                     cast->base.kind == KindOperator && cast->base.code == kOpCast && member != nullptr &&
                     member->base.kind == KindOperator && member->base.code == ExprOp::Member;
  if (chain) {
    // The cast type travels in the operand's second value word until the
    // member access resolves the name.
    op->valueWords[1] = c->unaryAux;
    op->valueKind = kKindUnresolvedCast;
    return 1;
  }
  // v.(int)x++ increments the name before the cast and the member access
  // take it: say how to write it instead of reporting an unknown variable.
  const bool postfix = !IsNativeCode(c) && (code == ExprOp::Inc || code == ExprOp::Dec) &&
                       cast != nullptr && cast->base.kind == KindOperator && cast->base.code == kOpCast &&
                       member != nullptr && member->base.kind == KindOperator &&
                       member->base.code == ExprOp::Member;
  if (postfix) {
    c->ReportError(
        "A ++ or -- after a member named with its type through a variant applies to the name: write "
        "(v.(int)x)++ or ++v.(int)x");
    return 0;
  }
  return LookupVariable(c, op);
}

bool IsPrintOrInclude(int64_t id) {
  return id == KeywordOperatorId::Print || id == KeywordOperatorId::Include ||
         id == KeywordOperatorId::Reinclude;
}

}  // namespace

ExprNode* PostfixOperatorOf(const ExprOperand* operand, int64_t code) {
  ExprNode* node = operand->base.next;
  if (node == nullptr || node->kind != KindOperator || node->code != code || node->unary != 1) {
    return nullptr;
  }
  return node;
}

bool PostfixValueUsed(const ExprOperand* operand, int64_t code) {
  const ExprNode* node = PostfixOperatorOf(operand, code);
  return node != nullptr && (operand->base.prev != nullptr || node->next != nullptr);
}

ExprOperand CopyOperandDeep(const ExprOperand* operand, bool* complete) {
  ExprOperand copy = *operand;
  const auto list = [](const ExprOperand* from, uint64_t n) -> ExprOperand* {
    if (from == nullptr || n == 0) return nullptr;
    auto* to = static_cast<ExprOperand*>(AllocSFill(static_cast<int64_t>(n * sizeof(ExprOperand)), 0));
    if (to != nullptr) CopyBytes(to, from, n * sizeof(ExprOperand));
    return to;
  };
  copy.Idx = list(operand->Idx, operand->IdxCnt);
  copy.MmbrIdx = list(operand->MmbrIdx, operand->MmbrIdxCnt);
  *complete = (copy.Idx != nullptr || operand->Idx == nullptr || operand->IdxCnt == 0) &&
              (copy.MmbrIdx != nullptr || operand->MmbrIdx == nullptr || operand->MmbrIdxCnt == 0);
  if (copy.Idx == nullptr) copy.IdxCnt = 0;
  if (copy.MmbrIdx == nullptr) copy.MmbrIdxCnt = 0;
  return copy;
}

void FreeOperandCopy(ExprOperand* copy) {
  if (copy->Idx != nullptr) (void)FreeS(copy->Idx);
  if (copy->MmbrIdx != nullptr) (void)FreeS(copy->MmbrIdx);
  copy->Idx = copy->MmbrIdx = nullptr;
  copy->IdxCnt = copy->MmbrIdxCnt = 0;
}

ExprOperand* NewDoubleConstOperand(double value) {
  auto* op = static_cast<ExprOperand*>(AllocSFill(sizeof(ExprOperand), 0));
  if (op == nullptr) return nullptr;
  op->valueKind = OperandKind::FloatConst;
  op->operandKind = OperandKind::FloatConst;
  CopyBytes(&op->valueWords[0], &value, sizeof value);
  CopyBytes(&op->valueWords[1], &value, sizeof value);
  return op;
}

int64_t TYantCompiler::UnaryOp(int64_t code, ExprNode* node) {
  ExprOperand* op = AsOperand(node);
  const bool native = IsNativeCode(this);
  const auto id = static_cast<int64_t>(unaryAux);

  // 1-3. Arrays declared without a size, in native code.
  if (native && (code == ExprOp::Inc || code == ExprOp::Dec) && UnsizedArrayOperandVar(op) != nullptr) {
    return UnsizedArrayStep(this, code, op);
  }
  if (native && code == ExprOp::Deref && IsUnsizedArrayMemberOperand(op)) {
    if (LocalizeUnsizedArrayMember(this, op) == 0) return 0;
  }
  if (native && code == kOpCast && UnsizedArrayOperandVar(op) != nullptr) {
    if (EmitPushOperandValue(this, op) == 0) return 0;
  }
  // 4. The logical not of a function is the not of its address.
  if (code == ExprOp::LogNot && SpillOperandToTemp(this, op) == 0) return 0;
  // 5, 6.
  if (OperandKindOf(op) == kKindRefused) {
    ReportError(kMsgIncorrectOperandType);
    return 0;
  }
  if (native && code == kOpCast && OperandKindOf(op) == OperandKind::FunctionName) return 1;
  // 7.
  if (OperandKindOf(op) == OperandKind::Unresolved) {
    const int64_t r = ResolveName(this, code, op);
    if (r == 0 || OperandKindOf(op) == kKindUnresolvedCast) return r;
  }
  // A call of a function declared void gives no value to work on.
  if (!native && ReportVoidCallValue(this, op)) return 0;
  // 8. A call's value leaves the result slot before print or include.
  if (!native && code == kOpKeyword && IsPrintOrInclude(id) && OperandKindOf(op) == kCallResultKind) {
    (void)MaterializeOperand(this, op, InFunctionFlag(this), 0);
    if (CallResultOperand == op) CallResultOperand = nullptr;
  }
  // 9.
  const OperandSummary s = Summarize(this, code, op);
  // 10.
  if (!native && s.var != nullptr && (code == ExprOp::Inc || code == ExprOp::Dec) &&
      s.valueType == TypeCode::Variant) {
    return VariantStep(this, code, op);
  }
  // A member found through a variant when the code runs is the object's
  // own storage: a used postfix value is the value before the step.
  const bool lateMember = (OperandKindOf(op) == OperandKind::StaticMemberTemp ||
                           OperandKindOf(op) == OperandKind::FrameMemberTemp) &&
                          op->MmbrVar == kMemberAccessTemp;
  if (!native && lateMember && s.valueType == TypeCode::Variant && PostfixValueUsed(op, code)) {
    return VariantStep(this, code, op);
  }
  // An element of a float array is a variant cell too: the typed float step
  // would change the cell's type word, not its value. An element of an int
  // array steps as its compound assignment as well, which stores into the
  // element's own cell (ArraySet makes it): the typed step read the cell,
  // and an element not stored yet gave the shared empty cell, which the
  // step then changed for every later read past the end.
  const int64_t cell = native ? 0 : ElementCellType(this, op);
  if ((code == ExprOp::Inc || code == ExprOp::Dec) && (cell == TypeCode::Float || cell == TypeCode::Int)) {
    return VariantStep(this, code, op);
  }
  // A number member of the object a temporary holds (o.subs[i].n, the
  // element of an object's member array) steps as its compound
  // assignment, which reaches the member: the typed step took the
  // temporary's object type and was refused.
  if (!native && (code == ExprOp::Inc || code == ExprOp::Dec) && IsTempKind(OperandKindOf(op)) &&
      s.temp != nullptr && s.temp->type == TypeCode::Object) {
    const VarRecord* m = ElementRecord(op);
    if (IsRecord(m) && m->level == 0 && m->dims == 0 &&
        (m->type == TypeCode::Int || m->type == TypeCode::Int64 || m->type == TypeCode::Float)) {
      return VariantStep(this, code, op);
    }
  }

  // The dispatch.
  if (code == kOpKeyword) {
    // new and declared objects, clone, corvane, print, include, reinclude,
    // the class-name cast; -1 for an id none of them takes.
    const KeywordOperand k{op, s.valueType, s.classRecord, s.var, s.category};
    const int64_t r = CompileKeywordOperator(this, id, k);
    if (r != -1) return r;
  }
  if (code == ExprOp::AddrOf) return CompileAddressOf(this, op, s);
  if (code == ExprOp::Deref) return CompileDereference(this, op);
  if (code != kOpCast) {
    if (code == kOpKeyword && DllListOfOperator(this) != nullptr) return CompileDllFunctionList(this, op, s.category);
    return CompileGenericUnary(this, code, op);
  }
  return CompileCast(this, op, s);
}

// ---------------------------------------------------------------------------
// The generic unary operators
// ---------------------------------------------------------------------------

namespace {

// Step 1: the operators that fold into a constant operand. False when the
// constant stays as it is (the checks refuse it).
bool FoldConstant(int64_t code, ExprOperand* op) {
  const int64_t kind = OperandKindOf(op);
  uint64_t& v = op->valueWords[0];
  if (code == ExprOp::Minus || code == ExprOp::UnMinus) {
    if (kind == OperandKind::IntConst || kind == TypeCode::Int64) {
      v = 0 - v;  // two's complement negation, defined for the smallest value too
      return true;
    }
    if (kind == OperandKind::FloatConst) {
      double d;
      CopyBytes(&d, &v, sizeof d);
      d = -d;
      CopyBytes(&v, &d, sizeof d);
      CopyBytes(&op->valueWords[1], &d, sizeof d);
      return true;
    }
    return false;
  }
  // Unary plus of a number is the number.
  if (code == ExprOp::UnPlus || code == ExprOp::Plus) {
    return kind == OperandKind::IntConst || kind == TypeCode::Int64 || kind == OperandKind::FloatConst;
  }
  if (kind != OperandKind::IntConst) return false;
  if (code == ExprOp::UnNot) {
    v = ~v;
    return true;
  }
  if (code == ExprOp::LogNot) {
    v = v == 0 ? 1 : 0;
    return true;
  }
  return false;
}

bool IsGenericValueKind(int64_t kind) {
  return (kind >= OperandKind::Global && kind <= OperandKind::External) || kind == kCallResultKind;
}

int64_t StorageCodeOf(int64_t kind) {
  switch (kind) {
    case OperandKind::Global:
    case kCallResultKind:
      return StorageCode::ModuleData;
    case OperandKind::Local:
    case OperandKind::LookupLocal:
      return StorageCode::Frame;
    case OperandKind::Param:
    case OperandKind::StaticMemberTemp:
    case OperandKind::FrameMemberTemp:
      return StorageCode::Param;
    case OperandKind::RefParam:
      return StorageCode::RefParam;
    default:
      return StorageCode::External;
  }
}

// ++ or -- as the compound assignment of 1.0; a used postfix value is
// saved into a temporary first, which the operand then stands for.
int64_t DoubleStep(TYantCompiler* c, int64_t code, ExprOperand* op, bool savePostfix) {
  ExprOperand* one = NewDoubleConstOperand(1.0);
  if (one == nullptr) {
    c->ReportError(kMsgUnaryNoMemory);
    return 0;
  }
  int64_t r = 0;
  if (savePostfix) {
    bool complete = true;
    ExprOperand copy = CopyOperandDeep(op, &complete);
    if (!complete) {
      FreeOperandCopy(&copy);
      FreeOperand(one);
      c->ReportError(kMsgUnaryNoMemory);
      return 0;
    }
    (void)MaterializeOperand(c, op, InFunctionFlag(c), 0);
    r = c->BinaryOp(CompoundOf(code), &copy, one);
    FreeOperandCopy(&copy);
  } else {
    r = c->BinaryOp(CompoundOf(code), op, one);
  }
  FreeOperand(one);
  return r;
}

// Unary minus of a 32-bit C float in the default form: its copy keeps the
// float's 4 bytes, which the negation of a double (its sign bit 63) left as
// they were. The value is multiplied by -1.0 instead (the binary compiler
// widens it; 0 gives -0, a NaN stays one), and the operand then stands for
// the product.
int64_t NegateSingle(TYantCompiler* c, ExprOperand* op) {
  ExprOperand* minusOne = NewDoubleConstOperand(-1.0);
  if (minusOne == nullptr) {
    c->ReportError(kMsgUnaryNoMemory);
    return 0;
  }
  if (c->BinaryOp(ExprOp::Mul, op, minusOne) == 0) {
    FreeOperand(minusOne);
    return 0;
  }
  TakeResultOperand(op, minusOne);
  return 1;
}

// Step 8's normalisation: the front end's minus and plus become the unary
// codes.
int64_t NormalizedCode(int64_t code) {
  if (code == ExprOp::Minus) return ExprOp::UnMinus;
  if (code == ExprOp::Plus) return ExprOp::UnPlus;
  return code;
}

enum class Verdict { Emit, NoOp, Refused };

// Whether the operation (its code normalised) on a value of the type is
// emitted, emits nothing (native unary plus) or is refused (reported here,
// with the NATIVE-MISS line in native code); the typed-operation slot in
// *slot when emitted. Nothing is emitted here.
Verdict JudgeOperation(TYantCompiler* c, int64_t code, int64_t type, int64_t* slot) {
  const bool native = IsNativeCode(c);
  if (native && code == ExprOp::UnPlus) return Verdict::NoOp;
  *slot = TypedOpSlot(c, code, type);
  // A type without a column has no typed operation (the code that comes
  // back would name a cell of another operator), and the logical not has
  // typed operations for integers only: its other columns fall on the
  // cells of other operators.
  const bool noColumn = *slot == code;
  if (noColumn || (code == ExprOp::LogNot && *slot != kSlotLogNotInt64 && *slot != kSlotLogNotInt)) {
    c->ReportError(kMsgIncorrectOperandType);
    return Verdict::Refused;
  }
  const bool handled = *slot > 0 && *slot < kTypedOpCells && c->Context->OperatorTables->NativeOpTable[*slot] != 0;
  if (native && !handled) {
    (void)platform_fprintf(platform_stderr, "[NATIVE-MISS] unop Cop=%d ScrCop=%d Vtype=%d\n",
                           static_cast<int>(code), static_cast<int>(*slot), static_cast<int>(type));
    c->ReportError(kMsgNativeMiss);
    return Verdict::Refused;
  }
  return Verdict::Emit;
}

// The default form's logical not of an object link: the link's word (the
// object's body, 0 when the variable holds no object) is copied as it
// stands into an int temporary, which the operand then names, and the not
// of an int applies to it. The object's own count is not touched, and the
// temporary is no object for the statement's release to free. False when
// the temporary could not be made (nothing emitted then).
bool ObjectLinkAsInt(TYantCompiler* c, ExprOperand* op) {
  ExprOperand* word = NewIntConstOperand(c, 0);
  if (word == nullptr) return false;
  (void)MaterializeOperand(c, word, InFunctionFlag(c), 0);
  const int64_t kind = OperandKindOf(word);
  const uint64_t temp = OperandValue(word);
  if (!IsTempKind(kind) || !IsRecord(reinterpret_cast<void*>(temp))) {
    FreeOperand(word);
    return false;
  }
  // The link first (reaching a member may call the executive), its word
  // kept on the stack while the temporary's address is loaded.
  uint64_t count = 0;
  PrepareOperand(c, op, &count, LoadMode::Value, StorageCodeOf(OperandKindOf(op)), 0);
  (void)EmitRequest(c, &count, {.op = OpMov, .operands = 2, .reg1 = AsmReg::Rax, .reg2 = AsmReg::Rax, .mem2 = 1});
  (void)operand_forms::Push(c, &count, AsmReg::Rax);
  PrepareOperand(c, word, &count, LoadMode::Value, StorageCodeOf(kind), 0);
  (void)operand_forms::Pop(c, &count, AsmReg::Rcx);
  (void)EmitRequest(c, &count, {.op = OpMov, .operands = 2, .reg1 = AsmReg::Rax, .mem1 = 1, .reg2 = AsmReg::Rcx});
  (void)EmitCodeHere(c, c->InstrBuf, count);
  c->CodePos += count;
  FreeOperand(word);
  op->valueKind = kind;
  op->valueWords[0] = temp;
  op->IdxCnt = 0;
  op->MmbrIdxCnt = 0;
  op->MmbrVar = 0;
  op->base.kind = kOperandBound;
  c->LeftType = TypeCode::Int;
  c->LeftIsPointer = 0;
  return true;
}

}  // namespace

int64_t CompileGenericUnary(TYantCompiler* c, int64_t code, ExprOperand* op) {
  const bool native = IsNativeCode(c);
  // Only the unary operators come here; a binary or member operator left
  // with one operand by a broken source (`int ->f(...)`) has no cell of
  // its own, and its binary generator would read the missing right operand.
  const bool unary = code == ExprOp::Minus || code == ExprOp::Plus ||
                     (code >= ExprOp::UnPlus && code <= ExprOp::UnMinus);
  if (!unary) {
    c->ReportError(kMsgIncorrectOperandType);
    return 0;
  }
  // 1.
  if (OperandForm(op) == KindValue && FoldConstant(code, op)) return 1;
  // 2.
  const int64_t kind = OperandKindOf(op);
  if (OperandForm(op) != kOperandBound || !IsGenericValueKind(kind)) {
    c->ReportError(kMsgIncorrectOperandType);
    return 0;
  }
  // 3.
  VarRecord* entryVar = IsVarKind(kind) ? reinterpret_cast<VarRecord*>(OperandValue(op)) : nullptr;
  if (entryVar != nullptr && !IsRecord(entryVar)) entryVar = nullptr;
  const bool tempKind = IsTempKind(kind);
  VarRecord* element = OperandMember(op);
  if (kind == kCallResultKind) {
    c->LeftType = c->LastCallType;
  } else if (tempKind) {
    const auto* t = reinterpret_cast<const TempVarRecord*>(OperandValue(op));
    c->LeftType = IsRecord(t) ? t->type : 0;
  } else {
    const int64_t own = entryVar != nullptr ? entryVar->type : 0;
    c->LeftType = own == TypeCode::Object && element != nullptr ? element->type : own;
  }
  int64_t valueType = c->LeftType;
  if (element != nullptr) valueType = element->type;
  int64_t indexed = 0;
  if (op->IdxCnt != 0 && IsIndexedPointerOperand(op, &indexed)) valueType = indexed;

  // 4. ++ and -- of doubles (variables only).
  const bool step = code == ExprOp::Inc || code == ExprOp::Dec;
  const bool variable = !tempKind && kind != kCallResultKind;
  if (variable && step) {
    const bool postfixUsed = PostfixValueUsed(op, code);
    if (native && IsFloatingType(valueType) && !(op->IdxCnt != 0 && postfixUsed)) {
      return DoubleStep(c, code, op, postfixUsed);
    }
    // The default form steps a C double in place too, a variable or an
    // element of a C double array, so its used postfix value is saved
    // first as a float's is: the step's own operand read the new value.
    const bool doubleValue =
        (c->LeftType == TypeCode::Float && op->IdxCnt == 0) ||
        (c->LeftType == TypeCode::CDouble && (op->IdxCnt == 0 || indexed == TypeCode::CDouble));
    if (!native && doubleValue && postfixUsed) {
      return DoubleStep(c, code, op, true);
    }
    // A 32-bit C float has no step of its own in the default form (the
    // integer or double step wrote over its 4 bytes): it is stepped as the
    // compound assignment of 1.0, which widens and narrows it.
    const bool singleValue =
        c->LeftType == TypeCode::CFloat && (op->IdxCnt == 0 || indexed == TypeCode::CFloat);
    if (!native && singleValue) return DoubleStep(c, code, op, postfixUsed);
  }
  if (!native && variable && valueType == TypeCode::CFloat && NormalizedCode(code) == ExprOp::UnMinus) {
    return NegateSingle(c, op);
  }
  // 5. Every other operator works on a copy. The operation on the copy's
  // type is judged first: an operator refused for it, or native unary plus
  // (which emits nothing), leaves no copy behind.
  // The default form's ! of an object link tests it for empty.
  const bool objectLink = c->LeftType == TypeCode::Object && op->IdxCnt == 0;
  // So does an element read through a temporary, straight off a call's
  // variant (-Id(list)[0]) or a dereferenced cast (-*(int*)p): its
  // temporary names the array's cell, the shared empty cell or the value
  // pointed at, which the operation changed in place.
  bool calledElement = false;
  if (!native && tempKind && op->IdxCnt != 0 && element == nullptr) {
    calledElement = IsRecord(reinterpret_cast<const TempVarRecord*>(OperandValue(op)));
  }
  if (!native && objectLink && NormalizedCode(code) == ExprOp::LogNot) {
    if (!ObjectLinkAsInt(c, op)) return 0;
  } else if ((variable || calledElement) && !step) {
    // The default form copies a 1- or 2-byte C integer into an int, as the
    // binary compiler does for arithmetic: the minus or ~ of the 64-bit
    // copy was read back by its narrow width (-b of a BYTE 3 read 253, yet
    // -b + 10 gave 7).
    const int64_t normalized = NormalizedCode(code);
    const bool promote = !native && (normalized == ExprOp::UnMinus || normalized == ExprOp::UnNot);
    OperandServiceState& services = c->Context->Operands->OperandServices;
    if (promote) services.PromoteSmallInts = 1;
    if (!native) services.ElementValues = 1;
    int64_t ignored = 0;
    const uint64_t saved64 = c->b64Operand;  // the copy's store is not the operation
    const Verdict v = JudgeOperation(c, normalized, MaterializedType(c, op), &ignored);
    c->b64Operand = saved64;
    if (v != Verdict::Emit) {
      services.PromoteSmallInts = 0;
      services.ElementValues = 0;
      c->b64Operand = 0;
      return v == Verdict::NoOp ? 1 : 0;
    }
    (void)MaterializeOperand(c, op, InFunctionFlag(c), 0);
    services.PromoteSmallInts = 0;
    services.ElementValues = 0;
    if (IsTempKind(OperandKindOf(op))) {
      const auto* t = reinterpret_cast<const TempVarRecord*>(OperandValue(op));
      if (IsRecord(t)) c->LeftType = t->type;
    }
  }
  // 6, 7.
  const int64_t storage = StorageCodeOf(OperandKindOf(op));
  if (!IsTempKind(OperandKindOf(op)) && entryVar != nullptr && entryVar->isConst == 1) {
    c->ReportError(kMsgReadOnlyVariable);
    return 0;
  }
  // 8, 9. A value in a temporary is no pointer, whatever operand the
  // compiler's pointer flag was left from (an element stored by the
  // statement before): the typed slot would be the integer column's, and
  // the minus of a double the negation of its bits.
  if (IsTempKind(OperandKindOf(op))) {
    const auto* t = reinterpret_cast<const TempVarRecord*>(OperandValue(op));
    if (IsRecord(t) && t->level == 0 && t->type != TypeCode::Pointer) c->LeftIsPointer = 0;
  }
  // So is an element of a C double array in the default form, which ++
  // and -- step as the double it is: the integer column stepped its bits.
  if (!native && !IsTempKind(OperandKindOf(op)) && op->IdxCnt != 0 && indexed == TypeCode::CDouble) {
    c->LeftIsPointer = 0;
  }
  code = NormalizedCode(code);
  c->CurOperator = code;
  c->bMaterialize = 0;
  int64_t slot = 0;
  const Verdict v = JudgeOperation(c, code, c->LeftType, &slot);
  if (v != Verdict::Emit) {
    c->b64Operand = 0;
    return v == Verdict::NoOp ? 1 : 0;
  }
  if (slot > 0 && slot < kTypedOpCells && c->Context->OperatorTables->NativeOpTable[slot] != 0) {
    if (DispatchOperator(c, static_cast<uint64_t>(slot), op, nullptr, storage) == 0) {
      c->b64Operand = 0;
      return 0;
    }
    if (native && step) EmitLoadLocalSigned(c, op);
  } else {
    EmitHighOperation(c, static_cast<uint64_t>(slot), op, nullptr, storage);
  }
  c->b64Operand = 0;
  return 1;
}

}  // namespace zav
