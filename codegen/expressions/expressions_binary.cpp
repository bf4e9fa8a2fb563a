// The binary-expression compiler's entry, the order of its cases, and the
// operand checks and materialisations that run before the typing.
//
// Every operation leaves its value in the place of its left operand, so the
// left operand of a value-producing operator or of a comparison is moved
// into a temporary first, while the left operand of an assignment must be
// a place that can be written.
#include "codegen/operators/conditional_logic.h"
#include "codegen/operators/materialize.h"
#include "codegen/expressions/binary_expr.h"
#include "codegen/calls/call_binding.h"
#include "codegen/calls/members.h"
#include "codegen/classes/layout.h"
#include "codegen/compile_context.h"
#include "codegen/expressions/expressions_context.h"
#include "codegen/operands/operands_context.h"
#include "codegen/expressions/binary_forms.h"
#include "codegen/operands/operand_services.h"
#include "frontend/front_context.h"
#include "memory/memory.h"

namespace zav {

void ResetBinaryState(CompileContext& cx) {
  const int64_t override = cx.Expressions->BinaryState.NoSkip64Override;
  cx.Expressions->BinaryState = BinaryOperatorState{};
  cx.Expressions->BinaryState.NoSkip64Override = override;
}

// The left pointer mark the binary expression compiler keeps in its state
// is published with the operator for the generators that read it (the
// declaration is the operand services', for the calls that publish too).
void PublishOperandWords(TYantCompiler* c, int64_t code) {
  const BinaryOperatorState& b = c->Context->Expressions->BinaryState;
  c->LeftIsPointer = b.LeftPtr == 1 ? 1 : 0;
  c->CurOperator = code;
}

namespace binary {

namespace {

constexpr int64_t kRefusedKind = 11;
constexpr int64_t kRefusedLeftKind = 31;
constexpr int64_t kInt64Min = static_cast<int64_t>(0x8000000000000000ULL);

bool IsArithmetic(int64_t code) {
  switch (code) {
    case ExprOp::Plus: case ExprOp::Minus: case ExprOp::Mul: case ExprOp::Div: case ExprOp::Mod:
    case ExprOp::And: case ExprOp::Bior: case ExprOp::Beor: case ExprOp::LShift: case ExprOp::RShift:
      return true;
    default:
      return false;
  }
}

bool IsAssignTarget(int64_t kind) {
  switch (kind) {
    case OperandKind::Global: case OperandKind::Local: case OperandKind::LookupLocal:
    case OperandKind::Param: case OperandKind::RefParam: case OperandKind::StaticMemberTemp:
    case OperandKind::FrameMemberTemp: case OperandKind::External: case OperandKind::Shared:
      return true;
    default:
      return false;
  }
}

bool IsVarKindForDoubleElement(int64_t kind) {
  return kind == OperandKind::Global || kind == OperandKind::Local || kind == OperandKind::LookupLocal ||
         kind == OperandKind::Param || kind == OperandKind::RefParam;
}

// A pointer temporary whose subscripts reach the pointed-to value.
bool IsDereferencedPointerTemp(const ExprOperand* op, const TempVarRecord** out) {
  if (!IsTempKind(Kind(op)) || op->IdxCnt == 0 || HasMember(op)) return false;
  const TempVarRecord* t = TempOf(op);
  if (t == nullptr || t->type != TypeCode::Pointer || static_cast<uint64_t>(t->level) != op->IdxCnt) {
    return false;
  }
  *out = t;
  return true;
}

// A temporary read through subscripts names memory the statement did not
// make: a variant's (a call's value, Id(list)[0]) names a cell of the array
// it holds, or the shared empty cell for an element that is not there, and
// any other's (a cast's value dereferenced, *(int*)p) the value its number
// points at. An operation worked on that place in place and wrote its
// result into the array, into every later missing element, or over the
// value pointed at.
bool IsSubscriptedTemp(const ExprOperand* op) {
  return IsTempKind(Kind(op)) && op->IdxCnt != 0 && !HasMember(op) && TempOf(op) != nullptr;
}

// Step 7.4: the left operand goes into a temporary.
Outcome MaterializeLeft(TYantCompiler* c, const CaseState& s, ExprOperand* left) {
  const int64_t k = Kind(left);
  const int64_t code = s.code;
  const bool native = NativeForm(c);
  const bool notSubOrMember = code != ExprOp::Subscript && code != ExprOp::Member;
  bool go = (!IsTempOrMemberKind(k) && notSubOrMember) ||
            (k == OperandKind::StaticMemberTemp && left->MmbrVar == kMemberAccessTemp) ||
            (k == OperandKind::FrameMemberTemp && left->MmbrVar == kMemberAccessTemp &&
             code != ExprOp::Subscript) ||
            (!native && IsTempOrMemberKind(k) && HasMember(left) && notSubOrMember) ||
            (!native && IsSubscriptedTemp(left) && notSubOrMember);
  if (!go) return kGoOn;
  if (k >= OperandKind::Global && !IsTempOrMemberKind(k) && k != kCallResultKind) {
    const VarRecord* v = VarOf(left);
    // A whole object takes part in no operation but the assignment in the
    // default form: it is left as it stands for the object operations to
    // refuse, not copied into a temporary that no object fits.
    if (!native && v != nullptr && v->type == TypeCode::Object && v->dims == 0 && left->IdxCnt == 0 &&
        !HasMember(left)) {
      return kGoOn;
    }
    if (v != nullptr && !SubscriptsReachElement(v->dims, left->IdxCnt) && v->type != TypeCode::Variant &&
        v->type != TypeCode::Pointer) {
      c->ReportError("Incorrect array operation");
      return Finish(0);
    }
  }
  // An element of an int64 array is a cell of the executive: its number is
  // converted out of the cell (read, not made); the typed copy took the
  // cell's type word for the number.
  if (Int64ArrayElement(c, left) != 0) {
    TempVarRecord* t = TempHere(c, TypeCode::Int64);
    if (t == nullptr) return Finish(0);
    const uint64_t readOperand = c->bReadOperand;
    c->bReadOperand = 1;
    (void)ConvertValue(c, t->offset, TypeCode::Int64, left, ConversionStorageCode(k), LocalFlag(c));
    c->bReadOperand = readOperand;
    Retarget(c, left, t);
    return kGoOn;
  }
  // So is an element reached through a double pointer (double* c; c[0]):
  // its 8 bytes are read as the double they hold, which the operation then
  // meets as a double variable (the pointer's operation took the element's
  // address for an int).
  int64_t element = 0;
  if (!native && IsIndexedPointerOperand(left, &element) && element == TypeCode::CDouble) {
    TempVarRecord* t = TempHere(c, TypeCode::CDouble);
    if (t == nullptr) return Finish(0);
    const uint64_t readOperand = c->bReadOperand;
    c->bReadOperand = 1;
    (void)ConvertValue(c, t->offset, TypeCode::CDouble, left, ConversionStorageCode(k), LocalFlag(c));
    c->bReadOperand = readOperand;
    Retarget(c, left, t);
    return kGoOn;
  }
  const bool promote = !native && IsArithmetic(code);
  if (promote) c->Context->Operands->OperandServices.PromoteSmallInts = 1;
  const bool intElement = !native && element != 0 && IsIntegerType(element) &&
                          IsIndexedPointerOperand(left, &element) && IsIntegerType(element);
  const int64_t r = Materialize(c, left);
  c->Context->Operands->OperandServices.PromoteSmallInts = 0;
  if (r != 0 && intElement && IsTempKind(Kind(left))) {
    // An integer element read through a pointer is a number of the
    // element's type widened to an int: the operation's value is an int
    // (signed where the element is; a text beside it is converted to a
    // number), not the pointer's word.
    if (auto* t = const_cast<TempVarRecord*>(TempOf(left)); t != nullptr && t->type == TypeCode::Pointer && t->level == 1) {
      t->type = TypeCode::Int;
      t->level = 0;
      t->pointee = 0;
    }
  }
  return r == 0 ? Finish(0) : kGoOn;
}

// The type the right operand of an assignment already has, when it is
// plain: a constant's kind, a whole variable's or temporary's type; 0 when
// it is an element, a member or anything else.
int64_t PlainRightType(const ExprOperand* right) {
  if (right->IdxCnt != 0 || HasMember(right)) return 0;
  if (IsConst(right)) return Kind(right);
  const int64_t k = Kind(right);
  if (IsTempKind(k)) {
    const TempVarRecord* t = TempOf(right);
    return t != nullptr && t->level == 0 ? t->type : 0;
  }
  if (IsVarKindForDoubleElement(k)) {
    const VarRecord* v = VarOf(right);
    return v != nullptr && v->level == 0 && v->dims == 0 ? v->type : 0;
  }
  return 0;
}

// A store into an element of an int or float array gives the cell the
// array's type: the value is converted first, so the typed reads of the
// element (which load the cell's value word as the array's type) find a
// value of that type, whatever was assigned (an int into a float array,
// a float or a text into an int array). The right operand of a compound
// assignment is converted too, so that a cell never stored (which takes
// the type of what the operation gives it) holds the array's type after
// it as well, and the step works as it does on a variable of that type.
bool ConvertElementStore(TYantCompiler* c, int64_t code, ExprOperand* left, ExprOperand* right) {
  const bool compound = code == ExprOp::PlusEq || code == ExprOp::MinusEq || code == ExprOp::MulEq ||
                        code == ExprOp::DivEq;
  if (NativeForm(c) || (code != ExprOp::Eq && !compound)) return true;
  // An operand without subscripts on itself or its member is no element:
  // its cell type is 0.
  if (left->IdxCnt == 0 && left->MmbrIdxCnt == 0) return true;
  const int64_t cell = ElementCellType(c, left);
  if (cell != TypeCode::Int && cell != TypeCode::Float) return true;
  if (PlainRightType(right) == cell) return true;
  // An element on the right is read (ArrayGet), not made.
  const uint64_t readOperand = c->bReadOperand;
  c->bReadOperand = 1;
  OperandStorageCode(c, cell, right);
  c->bReadOperand = readOperand;
  return IsTempKind(Kind(right));  // the conversion reported its failure
}

}  // namespace

void Retarget(TYantCompiler* c, ExprOperand* op, TempVarRecord* t) {
  op->MmbrVar = 0;
  op->IdxCnt = 0;
  op->MmbrIdxCnt = 0;
  op->valueKind = TempKindHere(c);
  op->valueWords[0] = reinterpret_cast<uint64_t>(t);
  op->base.kind = kOperandBound;
}

Outcome CheckOperands(TYantCompiler* c, CaseState& s, ExprOperand* left, ExprOperand* right) {
  BinaryOperatorState& b = c->Context->Expressions->BinaryState;
  const int64_t code = s.code;
  const bool native = NativeForm(c);
  // 1. Refused kinds.
  if (Kind(left) == kRefusedKind || Kind(right) == kRefusedKind || Kind(left) == kRefusedLeftKind) {
    c->ReportError("Incorrect operand type");
    return Finish(0);
  }
  // 2. Native function references in comparisons are first stored.
  if (native && InFunction(c) &&
      ((code >= ExprOp::NotEq && code <= ExprOp::Less) || code == ExprOp::LogAnd || code == ExprOp::LogOr ||
       code == ExprOp::CondQuest || code == ExprOp::CondColon)) {
    if (SpillOperandToTemp(c, left) == 0 || SpillOperandToTemp(c, right) == 0) return Finish(0);
  }
  // 3. A function reference on the left: this front end's function records
  // carry no function-pointer variable, so none names a place.
  if (Kind(left) == OperandKind::FunctionName) {
    c->ReportError("Incorrect operand type");
    return Finish(0);
  }
  // 4. The per-operation flags. No operand waits in a register yet.
  b.LeftPtr = 0;
  c->RightIsPointer = 0;
  c->RightReady = 0;
  c->LeftReady = 0;
  c->AssignFlag = 0;
  c->OrderedCompare = 0;
  b.RightArrayAddr = 0;
  // 5. Plain assignment: the left operand must be a place.
  if (s.opClass == 2) {
    c->AssignFlag = 1;
    const int64_t k = Kind(left);
    bool ok = left->base.kind == kOperandBound;
    if (ok && IsTempKind(k)) ok = left->MmbrVar != 0 || (native && left->IdxCnt != 0);
    else if (ok) ok = IsAssignTarget(k);
    if (!ok && !native && IsTempKind(k) && left->IdxCnt != 0) {
      // A cell of a value the statement computed: of a member read through
      // a variant (book[0].phones[0] = x) or of a call's result.
      c->ReportError(
          "Incorrect operand type\n"
          "Hint: the cell on the left of = belongs to a value read for the statement (a member reached through a "
          "variant, v.list[0], or a call's result), not to a variable: take the object into a variable of its "
          "class first (Item it = v; it.list[0] = x)");
      return Finish(0);
    }
    if (!ok) {
      c->ReportError("Incorrect operand type");
      return Finish(0);
    }
    return kGoOn;
  }
  // 6. Compound assignment: nothing here.
  if (s.opClass == 1) return kGoOn;
  // 7. Value-producing operators and comparisons.
  if (Kind(left) == OperandKind::Shared) {
    const VarRecord* v = VarOf(left);
    if (v == nullptr || v->type != TypeCode::Object || s.opClass != 0) {
      c->ReportError("Shared variables do not yet support arithmetic/comparison operations");
      return Finish(0);
    }
  }
  if (s.opClass == 3) {
    if (c->CondMode == 2) c->CondCompare = 1;
    if (code != ExprOp::NotEq && code != ExprOp::EqEq) c->OrderedCompare = 1;
  }
  const bool leftWasConst = IsConst(left);
  Outcome o = MaterializeLeft(c, s, left);
  c->CondCompare = 0;
  if (o.done) return o;
  const bool notSubOrMember = code != ExprOp::Subscript && code != ExprOp::Member;
  // 6. A double element on the right of a constant (native).
  if (native && leftWasConst && notSubOrMember && IsVarKindForDoubleElement(Kind(right)) &&
      right->IdxCnt != 0 && right->MmbrVar == 0) {
    const VarRecord* v = VarOf(right);
    if (v != nullptr && (v->type == TypeCode::CDouble || v->type == TypeCode::Float) && v->level == 0 &&
        static_cast<uint64_t>(v->dims) == right->IdxCnt) {
      const int64_t saved = c->LeftType;
      const int64_t r = Materialize(c, right);
      c->LeftType = saved;
      if (r == 0) return Finish(0);
    }
  }
  // 7-10. Members and dereferenced pointers held in temporaries.
  const int64_t k = Kind(left);
  bool again = false;
  if (IsTempKind(k) && HasMember(left) && left->IdxCnt == 0) {
    if (native && s.opClass == 3 && ((c->CondMode != 2 && c->CondMode != 3) || left->MmbrIdxCnt != 0)) {
      again = true;
    } else if (!native && s.opClass == 3) {
      again = true;
    } else if (native && IsArithmetic(code)) {
      again = true;
    }
  } else if (!native && s.opClass == 3 && IsTempOrMemberKind(k) && HasMember(left) && left->IdxCnt == 0) {
    again = true;
  }
  const TempVarRecord* t = nullptr;
  if (!again && native && IsDereferencedPointerTemp(left, &t)) {
    if (IsArithmetic(code)) {
      again = true;
    } else if (s.opClass == 3) {
      const int64_t p = t->pointee;
      again = (c->CondMode != 2 && c->CondMode != 3) || IsNarrowInteger(p);
    }
  }
  if (again && Materialize(c, left) == 0) return Finish(0);
  return kGoOn;
}

namespace {

// Entry step 1: an assigned array element whose value the enclosing
// assignment reads again.
int64_t ChainedAssignment(TYantCompiler* c, int64_t code, ExprOperand* left, ExprOperand* right) {
  if (!IsTempKind(Kind(right)) && Materialize(c, right) == 0) return 0;
  const int64_t kind = Kind(right);
  const uint64_t value = Value(right);
  const uint64_t state = right->base.kind;
  const int64_t r = c->BinaryOp(code, left, right);
  right->valueKind = kind;
  right->valueWords[0] = value;
  right->base.kind = state;
  right->MmbrVar = 0;
  right->IdxCnt = 0;
  if (!NativeForm(c) && IsTempKind(kind) && value > 4096) {
    auto* t = reinterpret_cast<TempVarRecord*>(value);
    if (t->inUse == 0) {
      TempVarRecord** head = TempCacheHead(c, t->isFrameTemp == 1, t->allocType);
      if (head != nullptr && *head == t) {
        *head = t->nextFree;
        t->nextFree = nullptr;
        t->inUse = 1;
      }
    }
  }
  return r;
}

// Whether a text starts with a number: a sign, then a digit (or a point
// and a digit). A number read from text takes no blank before it.
bool TextStartsWithNumber(const char* text, uint64_t length) {
  uint64_t i = 0;
  if (i < length && (text[i] == '-' || text[i] == '+')) ++i;
  if (i < length && text[i] == '.') ++i;
  return i < length && text[i] >= '0' && text[i] <= '9';
}

bool IsNumberType(int64_t t) {
  switch (t) {
    case TypeCode::Int: case TypeCode::Int64: case TypeCode::Float:
    case TypeCode::Byte: case TypeCode::Word: case TypeCode::Dword: case TypeCode::Qword:
    case TypeCode::CFloat: case TypeCode::CDouble:
    case TypeCode::Char: case TypeCode::SWord: case TypeCode::SDword: case TypeCode::SQword:
      return true;
    default:
      return false;
  }
}

// The file and line of the statement a warning was last printed for.
struct WarnedLine {
  const char* file = nullptr;
  uint64_t line = 0;
};

// Prints a warning for the compiler's statement unless `last` names its
// line already; the format's "%s%sstring %d" takes the file and the line.
template <size_t N>
void WarnOnceAtLine(TYantCompiler* c, WarnedLine& last, const char (&format)[N]) {
  const BlockNode* node = c->CurrentNode;
  if (node == nullptr) return;
  if (last.line == node->line && last.file == node->sourceFile) return;
  last.file = node->sourceFile;
  last.line = node->line;
  const bool named = node->sourceFile != nullptr && node->sourceFile[0] != 0;
  layout::WithText([](const char* t) { CompilerPrint(t); }, format, named ? node->sourceFile : "",
                   named ? ", " : "", static_cast<int>(node->line));
}

}  // namespace

// A number on the left of + adds numbers, so a text constant on its right
// that does not start with one (n + " files") counts as 0 where the script
// meant to join them. Warned once for a line, with the file; the code is as before.
// A vector (or a colour) on the left adds its three numbers to those the
// text gives in the same way: v + " cm" leaves v as it was.
// A dot after a vector is the dot product, whose text on the right counts
// as a vector the same way: v . "!" is 0.
// A dot that joins (n . " items") makes the number a text first: no warning.
void WarnNumberPlusText(TYantCompiler* c, int64_t code, const ExprOperand* left, const ExprOperand* right) {
  const bool triple = c->LeftType == TypeCode::Vector || c->LeftType == TypeCode::Color;
  const bool dotProduct = code == ExprOp::Dot && triple;
  if ((code != ExprOp::Plus && !dotProduct) || (code == ExprOp::Plus && c->frontContext->Expr.BinaryAux == kConcatToken) || NativeForm(c) || c->RightIsPointer != 0 ||
      IsConst(left) || !IsConst(right) || Kind(right) != TypeCode::String || (!IsNumberType(c->LeftType) && !triple)) {
    return;
  }
  const auto* text = reinterpret_cast<const char*>(right->valueWords[0]);
  if (text != nullptr && TextStartsWithNumber(text, right->valueWords[1])) return;
  static thread_local WarnedLine last;
  if (dotProduct) {
    WarnOnceAtLine(c, last,
                   "Warning: a vector on the left of . takes the dot product of vectors, and the text on its right "
                   "does not start with a number: it counts as (0, 0, 0) (%s%sstring %d); to join them start with "
                   "a text (\"\" + v + \"!\")\n");
    return;
  }
  if (triple) {
    WarnOnceAtLine(c, last,
                   "Warning: a vector on the left of + adds vectors, and the text on its right does not start "
                   "with a number: it counts as (0, 0, 0) (%s%sstring %d); to join them start with a text "
                   "(\"\" + v + \" cm\")\n");
    return;
  }
  WarnOnceAtLine(c, last,
                 "Warning: a number on the left of + adds numbers, and the text on its right does not start "
                 "with one: it counts as 0 (%s%sstring %d); to join them start with a text (\"\" + n + \" items\")\n");
}

// An ordering with a variant on the left reads a text the variant holds as
// a number, so a text on its right (w[i] < pivot with pivot a string)
// orders texts that are no numbers as equal, where the script meant to
// order them as texts. Warned once for a line, with the file; the code is
// as before.
void WarnVariantOrdersText(TYantCompiler* c, int64_t code, const ExprOperand* right) {
  if (code < ExprOp::MoreEq || code > ExprOp::Less || NativeForm(c) || c->LeftType != TypeCode::Variant ||
      c->RightType != TypeCode::String) {
    return;
  }
  if (IsConst(right) && Kind(right) == TypeCode::String) {
    const auto* text = reinterpret_cast<const char*>(right->valueWords[0]);
    if (text != nullptr && TextStartsWithNumber(text, right->valueWords[1])) return;
  }
  static thread_local WarnedLine last;
  WarnOnceAtLine(c, last,
                 "Warning: an ordering with a variant on the left reads a text it holds as a number, and a text "
                 "that is no number counts as 0 (%s%sstring %d); to order texts take the variant into a string "
                 "first (string t = v;)\n");
}

}  // namespace binary

int64_t TYantCompiler::BinaryOp(int64_t code, ExprNode* leftNode, ExprNode* rightNode) {
  using namespace binary;
  ExprOperand* left = leftNode != nullptr ? AsOperand(leftNode) : nullptr;
  ExprOperand* right = rightNode != nullptr ? AsOperand(rightNode) : nullptr;
  // The ordered-comparison mark is this operation's own: left set, a later
  // statement's temporary (a loop body's call value after the loop's
  // condition) was converted to no type instead of copied.
  struct OrderedMarkEnd {
    TYantCompiler* c;
    ~OrderedMarkEnd() { c->OrderedCompare = 0; }
  } orderedEnd{this};
  // 1. Chained assignment.
  if (frontContext->Expr.ChainedAssign != 0) {
    frontContext->Expr.ChainedAssign = 0;
    if (left != nullptr && right != nullptr && left->base.kind == kOperandBound && left->IdxCnt != 0) {
      return ChainedAssignment(this, code, left, right);
    }
  }
  // 2.
  if (left == nullptr || right == nullptr) {
    // A name that is a word of the language leaves its operand out.
    const char* word = LanguageWordAssignedIn(CurrentNode);
    if (word == nullptr) word = LanguageWordAssignedOnLine(scanner);
    if (word != nullptr) {
      layout::WithText([this](const char* text) { ReportError(text); },
                       "Invalid expression operand\nHint: %s is a word of the language: it names no variable or "
                       "function of a script (give yours another name)",
                       word);
    } else {
      ReportError("Invalid expression operand");
    }
    return 0;
  }
  DropPointerCastMark(this, code, left, right);
  CaseState s;
  s.code = code;
  s.opClass = OperatorClass(this, code);
  // 3.
  Context->Operands->OperandState.CurOperatorClass = s.opClass;
  // 4.
  if (NativeForm(this) && code == ExprOp::Subscript && IsTempKind(Kind(left)) && left->base.kind == 0 &&
      Value(left) != 0) {
    left->base.kind = kOperandBound;
  }
  // 5. An integer division that would trap is left to the generated code.
  if ((code == ExprOp::Div || code == ExprOp::Mod) && IsConst(left) && IsConst(right) &&
      Kind(left) == TypeCode::Int && Kind(right) == TypeCode::Int) {
    const auto divisor = static_cast<int64_t>(Value(right));
    if (divisor == 0 || (divisor == -1 && static_cast<int64_t>(Value(left)) == kInt64Min)) {
      if (Materialize(this, left) == 0) return 0;
    }
  }
  // 6. Folding. A comparison with a text constant is no fold: the parser's
  // text fold compares only a variable's text, so two constants are
  // compared as two strings are, at run time.
  const bool textCompare = code >= ExprOp::NotEq && code <= ExprOp::Less &&
                           ((IsConst(left) && Kind(left) == TypeCode::String) ||
                            (IsConst(right) && Kind(right) == TypeCode::String));
  if (!textCompare && left->base.kind != kOperandBound && right->base.kind != kOperandBound) {
    // A folded && or || has no code of its own to land its left test's
    // jump.
    if (code == ExprOp::LogAnd) (void)SettlePendingJumpOf(this, left);
    if (code == ExprOp::LogOr) (void)SettleOrJumpOf(this, left);
    // A text constant with an operator that texts have no fold for
    // ("a" - "b") is refused there without a word: name it here, as the
    // same operator over text variables is named.
    const bool numberOperator = (code >= ExprOp::Bior && code <= ExprOp::And) || code == ExprOp::RShift ||
                                code == ExprOp::LShift || code == ExprOp::Minus ||
                                (code >= ExprOp::Mod && code <= ExprOp::Div);
    const bool textConstant = numberOperator && ((IsConst(left) && Kind(left) == TypeCode::String) ||
                                                 (IsConst(right) && Kind(right) == TypeCode::String));
    const uint64_t errorsBefore = g_ScannerCounters.syntaxErrorCount;
    const int64_t folded = TPardex::BinaryOp(code, leftNode, rightNode);
    if (folded == 0 && textConstant && g_ScannerCounters.syntaxErrorCount == errorsBefore) {
      errorSeen = 1;
      ReportError(
          "Incorrect operation\n"
          "Hint: a text takes + or . to join and the comparisons; other operators take numbers");
    }
    return folded;
  }
  // 7. Names not yet resolved.
  if (Kind(left) == OperandKind::Unresolved && LookupVariable(this, left) == 0) return 0;
  if (Kind(right) == OperandKind::Unresolved && LookupVariable(this, right) == 0) return 0;

  // A call of a function declared void, on either side, gives no value:
  // its result word holds whatever the call left there.
  if (!NativeForm(this) && (ReportVoidCallValue(this, left) || ReportVoidCallValue(this, right))) return 0;
  if (!ConvertElementStore(this, code, left, right)) return 0;
  Outcome o = NativePointerRules(this, s, left, right);
  if (o.done) return o.result;
  o = CheckOperands(this, s, left, right);
  if (o.done) return o.result;
  if (!TypePlainInts(this, s, left, right)) {
    o = TypeOperands(this, s, left, right);
    if (o.done) return o.result;
    WarnNumberPlusText(this, code, left, right);
    WarnVariantOrdersText(this, code, right);
  }
  if (MayTakeInitializers(this, right)) {
    o = Initializers(this, s, left, right);
    if (o.done) return o.result;
  }
  if (code == ExprOp::Subscript) return Subscript(this, s, left, right).result;
  bool skipConversion = false;
  if (HasObjectOrVariant(this)) {
    o = ObjectsAndVariants(this, s, left, right, &skipConversion);
    if (o.done) return o.result;
  }
  if (!skipConversion) {
    if (PlainIntOperands(this, right, code)) {
      TakePlainInts(s);
    } else {
      PrepareTyped(this, s, left, right);
      if (ConvertRight(this, s, left, right)) return Result(this, s, left, right, false);
    }
  }
  o = Emit(this, s, left, right);
  if (o.done) return o.result;
  return Result(this, s, left, right, true);
}

}  // namespace zav
