// The in-place forms of "x = x + e" statements (append_form.h).
//
// The text form is taken only where the in-place appends are sure to give
// what the statement as written gives. The sum reads the text first and
// then each piece, left to right, and assigns at the end; the appends read
// each piece and grow the text at once. So no piece may read or write the
// text: its operands are literals, variables, elements and members that
// cannot reach it, its operators only compute values (no assignment,
// increment, address or dereference), and its calls are of built-ins that
// only compute a value from arguments that cannot reach it, or of script
// functions where the text is a frame's own that nothing else can reach.
// A piece after the first must not fault where a catch could see the text
// partly grown. Two names reach the same text when they are one variable,
// when both are members of one name (two object variables may hold one
// object, a method's own member is a member of whatever object it runs
// on); a parameter by reference, an external or a variant is never taken.
// Nor is an element of a string array: its cell is a variant, which may
// be empty or hold a number, and an append to such a cell adds numbers
// (an empty cell plus 5 and 6 held 11, where the sum wrote "56").
#include "codegen/statements/append_form.h"

#include <cstring>

#include "codegen/classes/classify.h"
#include "frontend/front_context.h"

namespace zav {

namespace {

using Item = ExprOperand;

bool IsBinaryOperator(const Item* r, int64_t code) {
  return r != nullptr && r->base.parsedKind == ItemOperator && r->base.unary == 0 && r->base.code == code;
}

const VarRecord* RecordOf(const Item* item) { return reinterpret_cast<const VarRecord*>(item->origWords[0]); }

// A plain int variable of the frame or the module data.
const VarRecord* PlainIntVariable(const Item* item) {
  if (item->base.parsedKind != ItemNamed || item->memberChain != nullptr) return nullptr;
  if (item->operandKind != OperandKind::Global && item->operandKind != OperandKind::Local) return nullptr;
  const VarRecord* v = RecordOf(item);
  if (!IsRecord(v) || v->type != TypeCode::Int || v->level != 0 || v->dims != 0 || v->isConst != 0 ||
      v->dimList != nullptr)
    return nullptr;
  if (v->storage != Storage::Global && v->storage != Storage::Local) return nullptr;
  return v;
}

// A member of a class named alone in one of its methods.
bool IsOwnMember(const Item* item, const VarRecord* v) {
  return item->operandKind == OperandKind::Global && v->storage == 0 && v->owner != nullptr;
}

// A variable named alone whose storage the item reaches itself: a global
// (of the file or shared by the script's files), a local, a member named
// in its method; with params also a parameter's value. No pointer, no
// constant, no reference, no external.
const VarRecord* NamedVariable(const Item* item, bool params) {
  if (item == nullptr || item->base.parsedKind != ItemNamed || item->memberChain != nullptr) return nullptr;
  const VarRecord* v = RecordOf(item);
  if (!IsRecord(v) || v->level != 0 || v->isConst != 0) return nullptr;
  switch (item->operandKind) {
    case OperandKind::Global:
      return v->storage == Storage::Global || IsOwnMember(item, v) ? v : nullptr;
    case OperandKind::Local:
      return v->storage == Storage::Local ? v : nullptr;
    case OperandKind::LookupLocal:
      return params && v->storage == 0 ? v : nullptr;
    case OperandKind::Param:
      return v->storage == Storage::Shared || (params && v->storage == 0) ? v : nullptr;
    default:
      return nullptr;
  }
}

// The member a member name reaches after "o.": one link, no array, no
// pointer, no constant.
const VarRecord* MemberReached(const Item* item) {
  if (item == nullptr || item->base.parsedKind != ItemNamed || item->operandKind != OperandKind::MemberText)
    return nullptr;
  const MemberLink* chain = item->memberChain;
  if (chain == nullptr || chain->next != nullptr || !IsRecord(chain->member)) return nullptr;
  const VarRecord* m = chain->member;
  if (m->level != 0 || m->isConst != 0 || m->dims != 0 || m->name == nullptr) return nullptr;
  return m;
}

// The types an operand of an append may have (its text is the same whether
// it is added or appended).
bool AppendableType(int64_t type) {
  switch (type) {
    case TypeCode::String:
    case TypeCode::Int:
    case TypeCode::Int64:
    case TypeCode::Float:
    case TypeCode::Byte:
    case TypeCode::Word:
    case TypeCode::Dword:
    case TypeCode::Qword:
    case TypeCode::Char:
    case TypeCode::SWord:
    case TypeCode::SDword:
    case TypeCode::SQword:
    case TypeCode::CFloat:
    case TypeCode::CDouble:
      return true;
    default:
      return false;
  }
}

// One run of items of the statement, from first to last inclusive.
struct Span {
  Item* first = nullptr;
  Item* last = nullptr;
  int count = 0;
};

// What the text being grown is: the variable the statement names first
// (the object variable of a member) and, for a member, its name.
struct Target {
  const VarRecord* base = nullptr;
  const char* memberName = nullptr;  // a member, reached through o. or named alone
};

// The target before the "=": a string variable or "o.m" of a string member
// m. The item after it, or nullptr.
Item* TakeTarget(Item* first, Span& span, Target& t) {
  const VarRecord* v = NamedVariable(first, false);
  if (v == nullptr) return nullptr;
  span.first = first;
  span.last = first;
  span.count = 1;
  Item* next = first->listNext;
  if (IsBinaryOperator(next, ExprOp::Member)) {
    const VarRecord* m = MemberReached(next->listNext);
    if (v->type != TypeCode::Object || v->dims != 0 || m == nullptr || m->type != TypeCode::String) return nullptr;
    t.memberName = m->name;
    span.count = 3;
    span.last = next->listNext;
    next = span.last->listNext;
  } else if (IsBinaryOperator(next, ExprOp::Subscript)) {
    return nullptr;
  } else {
    if (v->type != TypeCode::String || v->dims != 0) return nullptr;
    if (IsOwnMember(first, v)) t.memberName = v->name;
  }
  t.base = v;
  return next;
}

// The repetition of the target after the "=", item for item. The item
// after it, or nullptr.
Item* TakeRepeat(Item* first, const Span& target, Span& span) {
  span.first = first;
  span.count = target.count;
  const Item* t = target.first;
  Item* r = first;
  for (int i = 0; i < target.count; ++i, t = t->listNext, r = r->listNext) {
    if (r == nullptr || !SameItem(t, r)) return nullptr;
    span.last = r;
  }
  return r;
}

bool SameName(const char* a, const char* b) { return a != nullptr && b != nullptr && std::strcmp(a, b) == 0; }

// What a piece of the right side may do beyond reading values.
struct PieceFacts {
  bool mayFault = false;     // a call, a member read through an object, a division
  bool callsScript = false;  // a call of a function of the script
};

// The built-ins a piece may call: routines that only compute a value from
// their arguments, run no script code, keep no argument and read no
// memory through a pointer: the math words and the string routines that
// take and give texts and numbers.
bool PureBuiltin(const FuncRecord* f) {
  constexpr int64_t kBuiltinKind = 3;
  constexpr int64_t kMathWordsLast = 46;
  constexpr int64_t kStringsFirst = 414;
  constexpr int64_t kStringsLast = 507;
  // Of the string routines, those reading through a pointer (b_Len,
  // b_SymFind, b_StrFind, b_SkipSymbols, b_Get, Dbl2Float, Float2Dbl,
  // s_Pointer) or an object (s_ObjAdr).
  constexpr int64_t kThroughPointers[] = {420, 439, 448, 462, 472, 476, 477, 486, 487};
  if (!IsRecord(f) || f->kind != kBuiltinKind) return false;
  if (f->returnType != TypeCode::String && f->returnType != TypeCode::Int && f->returnType != TypeCode::Float)
    return false;
  if (f->id >= 1 && f->id <= kMathWordsLast) return true;
  if (f->id < kStringsFirst || f->id > kStringsLast) return false;
  for (const int64_t id : kThroughPointers)
    if (f->id == id) return false;
  return true;
}

// A literal divisor that cannot be an integer zero.
bool SafeDivisor(const Item* r) {
  if (r == nullptr || r->base.parsedKind != ItemOperand) return false;
  return r->operandKind == TypeCode::Float || (r->operandKind == TypeCode::Int && r->origWords[0] != 0);
}

// The operators a piece may hold outside any bracket: those that bind
// tighter than "+", so that the piece is one operand of the sum.
bool TightOperator(const Item* r) {
  if (r->base.unary != 0)
    return r->base.code == ExprOp::UnMinus || r->base.code == ExprOp::UnPlus || r->base.code == ExprOp::LogNot ||
           r->base.code == ExprOp::UnNot;
  return r->base.code == ExprOp::Mul || r->base.code == ExprOp::Div || r->base.code == ExprOp::Mod;
}

// The operators a piece may hold inside brackets: those that only compute
// a value (no assignment, step, address or dereference).
bool ValueOperator(const Item* r) {
  if (TightOperator(r)) return true;
  if (r->base.unary != 0) return false;
  const int64_t k = r->base.code;
  return (k >= ExprOp::LogOr && k <= ExprOp::Plus) || k == ExprOp::CondQuest || k == ExprOp::CondColon;
}

// A cast to a type whose value joins a text as it does when appended.
bool AppendableCast(const Item* r) {
  constexpr int64_t kCast = 32;
  return r->base.unary != 0 && r->base.code == kCast && AppendableType(static_cast<int64_t>(r->base.aux));
}

// One piece of the right side, from first to the item before the next
// "+" outside brackets (or the statement's end): any expression of
// literals, variables, elements and members that cannot reach the
// target's text, with value operators, casts and calls of pure built-ins
// or of script functions. Its last item, or nullptr when the items there
// are not such a piece.
Item* TakePiece(Item* first, const Target& t, PieceFacts& facts) {
  enum Bracket : uint8_t { Group, Subscript, Call };
  constexpr int kMostBrackets = 16;
  Bracket open[kMostBrackets];
  int depth = 0;
  Item* last = nullptr;
  bool wantOperand = true;
  for (Item* r = first; r != nullptr; r = r->listNext) {
    if (depth == 0 && !wantOperand && IsBinaryOperator(r, ExprOp::Plus)) break;
    last = r;
    switch (r->base.parsedKind) {
      case ItemOperand: {
        const int64_t k = r->operandKind;
        if (!wantOperand || (k != TypeCode::String && k != TypeCode::Int && k != TypeCode::Float)) return nullptr;
        wantOperand = false;
        break;
      }
      case ItemNamed: {
        if (!wantOperand) return nullptr;
        const VarRecord* v = NamedVariable(r, true);
        if (v == nullptr || v->type == TypeCode::Variant) return nullptr;
        Item* next = r->listNext;
        if (IsBinaryOperator(next, ExprOp::Member)) {
          // Any member but one of the target member's name, whichever
          // object variable reaches it (the target's own too).
          const VarRecord* m = MemberReached(next->listNext);
          if (v->type != TypeCode::Object || v->dims != 0 || m == nullptr || !AppendableType(m->type)) return nullptr;
          if (t.memberName != nullptr && SameName(m->name, t.memberName)) return nullptr;
          r = next->listNext;
          last = r;
          next = r->listNext;
          if (IsBinaryOperator(next, ExprOp::Member) || IsBinaryOperator(next, ExprOp::Subscript)) return nullptr;
          // The object may be empty, unless it is the target's own, which
          // the first append has read already.
          facts.mayFault = facts.mayFault || v != t.base;
        } else if (v == t.base) {
          return nullptr;
        } else if (IsBinaryOperator(next, ExprOp::Subscript)) {
          if (v->dims != 1 || !AppendableType(v->type)) return nullptr;
          // The subscript's bracket comes next and is scanned as a group.
          r = next;
          last = r;
          Item* bracket = r->listNext;
          if (bracket == nullptr || bracket->base.parsedKind != ItemOpen || bracket->operandKind != 0) return nullptr;
          if (depth == kMostBrackets) return nullptr;
          open[depth++] = Subscript;
          r = bracket;
          last = r;
          continue;
        } else {
          if (v->dims != 0 || !AppendableType(v->type)) return nullptr;
          if (t.memberName != nullptr && IsOwnMember(r, v) && SameName(v->name, t.memberName)) return nullptr;
        }
        wantOperand = false;
        break;
      }
      case ItemOperator:
        if (r->base.unary != 0) {
          if (!wantOperand || (!TightOperator(r) && !AppendableCast(r))) return nullptr;
          break;
        }
        if (wantOperand) return nullptr;
        if (IsBinaryOperator(r, ExprOp::Comma)) {
          if (depth == 0 || open[depth - 1] != Call) return nullptr;
        } else if (depth == 0 ? !TightOperator(r) : !ValueOperator(r)) {
          return nullptr;
        }
        if ((r->base.code == ExprOp::Div || r->base.code == ExprOp::Mod) && !SafeDivisor(r->listNext))
          facts.mayFault = true;
        wantOperand = true;
        break;
      case ItemOpen: {
        if (!wantOperand || depth == kMostBrackets) return nullptr;
        Bracket b = Group;
        if (r->operandKind == OperandKind::RecordCall) {
          if (!PureBuiltin(reinterpret_cast<const FuncRecord*>(r->origWords[0]))) return nullptr;
          b = Call;
        } else if (r->operandKind == OperandKind::FunctionName) {
          facts.callsScript = true;
          facts.mayFault = true;
          b = Call;
        } else if (r->operandKind != 0 || r->origWords[0] != 0 || r->base.aux != 0) {
          return nullptr;
        }
        open[depth++] = b;
        // A call may have no arguments.
        if (b == Call && r->listNext != nullptr && r->listNext->base.parsedKind == ItemClose) {
          r = r->listNext;
          last = r;
          --depth;
          wantOperand = false;
        }
        break;
      }
      case ItemClose:
        if (wantOperand || depth == 0 || r->operandKind != 0) return nullptr;
        --depth;
        wantOperand = false;
        break;
      default:
        return nullptr;
    }
  }
  return depth == 0 && !wantOperand ? last : nullptr;
}

}  // namespace

bool SameItem(const ExprOperand* item, const ExprOperand* again) {
  if (item->base.parsedKind != again->base.parsedKind || item->base.code != again->base.code ||
      item->base.unary != again->base.unary || item->operandKind != again->operandKind)
    return false;
  // A member name's words are its text, made anew for each naming: the
  // member it reaches is compared instead.
  if (item->base.parsedKind == ItemNamed && item->operandKind == OperandKind::MemberText)
    return item->memberChain != nullptr && again->memberChain != nullptr &&
           item->memberChain->member == again->memberChain->member;
  return item->base.aux == again->base.aux && item->memberChain == nullptr && again->memberChain == nullptr &&
         again->declMark == 0 && item->origWords[0] == again->origWords[0] &&
         item->origWords[1] == again->origWords[1];
}

void AppendForm::Save(BlockNode* n) {
  node = n;
  before = n->items->listPrev;
  count = 0;
  for (Item* r = n->items; r != nullptr; r = r->listNext) {
    items[count] = r;
    codes[count] = r->base.code;
    ++count;
  }
}

bool OneIntOperation(const BlockNode* n) {
  const Item* a = n->items;
  const Item* b = a != nullptr ? a->listNext : nullptr;
  if (b == nullptr) return false;
  const Item* e = b->listNext;
  const auto step = [](const Item* r) {
    return r->base.parsedKind == ItemOperator && (r->base.code == ExprOp::Inc || r->base.code == ExprOp::Dec);
  };
  if (e == nullptr) {
    return (step(a) && PlainIntVariable(b) != nullptr) || (step(b) && PlainIntVariable(a) != nullptr);
  }
  if (e->listNext != nullptr || PlainIntVariable(a) == nullptr) return false;
  if (!IsBinaryOperator(b, ExprOp::Eq) && !IsBinaryOperator(b, ExprOp::PlusEq) &&
      !IsBinaryOperator(b, ExprOp::MinusEq))
    return false;
  const bool literal = e->base.parsedKind == ItemOperand && e->operandKind == TypeCode::Int;
  return literal || PlainIntVariable(e) != nullptr;
}

namespace {

// An item of an int value made of plain int variables and int literals by
// sums, differences and bit operations, in brackets of their own: none of
// them calls, reads an element or member, or changes a variable.
bool PlainIntTerm(const Item* r) {
  switch (r->base.parsedKind) {
    case ItemOperand:
      return r->operandKind == TypeCode::Int;
    case ItemNamed:
      return PlainIntVariable(r) != nullptr;
    case ItemOperator:
      return r->base.unary == 0 && (r->base.code == ExprOp::Plus || r->base.code == ExprOp::Minus ||
                                    r->base.code == ExprOp::And || r->base.code == ExprOp::Bior ||
                                    r->base.code == ExprOp::Beor);
    case ItemOpen:
      return r->base.aux == 0;  // a bracket, not a call or a constructor
    case ItemClose:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool IntValueUnusedForm(const BlockNode* n) {
  if (OneIntOperation(n)) return true;
  const Item* a = n->items;
  const Item* b = a != nullptr ? a->listNext : nullptr;
  if (b == nullptr || b->listNext == nullptr || PlainIntVariable(a) == nullptr) return false;
  if (!IsBinaryOperator(b, ExprOp::Eq) && !IsBinaryOperator(b, ExprOp::PlusEq) &&
      !IsBinaryOperator(b, ExprOp::MinusEq))
    return false;
  for (const Item* r = b->listNext; r != nullptr; r = r->listNext) {
    if (!PlainIntTerm(r)) return false;
  }
  return true;
}

bool AppendForm::Take(BlockNode* n, const AppendPlace& place) {
  if (n->items == nullptr || n->itemsLast == nullptr) return false;
  int k = 0;
  for (Item* r = n->items; r != nullptr; r = r->listNext)
    if (++k > kMostItems) return false;
  return TakeInt(n) || TakeText(n, place);
}

// "n = n + e", "n = n - e" of plain int variables and int literals.
bool AppendForm::TakeInt(BlockNode* n) {
  Item* s = n->items;
  Item* a = s->listNext;
  Item* s2 = a != nullptr ? a->listNext : nullptr;
  Item* p = s2 != nullptr ? s2->listNext : nullptr;
  Item* e = p != nullptr ? p->listNext : nullptr;
  if (e == nullptr || e->listNext != nullptr) return false;
  if (!IsBinaryOperator(a, ExprOp::Eq) || p->base.parsedKind != ItemOperator || p->base.unary != 0) return false;
  const VarRecord* num = PlainIntVariable(s);
  if (num == nullptr) return false;
  if (p->base.code != ExprOp::Plus && p->base.code != ExprOp::Minus) return false;
  if (PlainIntVariable(s2) != num) return false;
  const bool literal = e->base.parsedKind == ItemOperand && e->operandKind == TypeCode::Int;
  if (!literal && PlainIntVariable(e) == nullptr) return false;
  Save(n);
  a->base.code = p->base.code == ExprOp::Minus ? ExprOp::MinusEq : ExprOp::PlusEq;
  a->listNext = e;
  e->listPrev = a;
  return true;
}

// "s = s + p1 + ... + pn" of a text s.
bool AppendForm::TakeText(BlockNode* n, const AppendPlace& place) {
  Target t;
  Span target;
  Item* assign = TakeTarget(n->items, target, t);
  if (!IsBinaryOperator(assign, ExprOp::Eq)) return false;
  Span repeat;
  Item* plus = TakeRepeat(assign->listNext, target, repeat);
  if (!IsBinaryOperator(plus, ExprOp::Plus)) return false;
  // A piece after the first that may fault would leave the text partly
  // grown where the sum leaves it as it was: it is taken only where no
  // catch can see the text afterwards, outside every try of the main code
  // (a fault there ends the run) or of a function for a string of its
  // frame (which the fault takes away). A call of the script could read or
  // write the text, even a frame's own through bytes a call was once given
  // (what the function's other statements do is not all there to look at
  // while its body is read back statement by statement): it keeps the sum.
  bool faults = false;
  bool scriptCalls = false;
  int pieces = 0;
  for (Item* join = plus; join != nullptr;) {
    PieceFacts facts;
    Item* last = TakePiece(join->listNext, t, facts);
    if (last == nullptr) return false;
    faults = faults || (pieces != 0 && facts.mayFault);
    scriptCalls = scriptCalls || facts.callsScript;
    joins[pieces] = join;
    pieceFirst[pieces] = join->listNext;
    pieceLast[pieces] = last;
    ++pieces;
    join = last->listNext;
  }
  const bool frameText = place.function != nullptr && n->items->operandKind == OperandKind::Local &&
                         t.base->storage == Storage::Local && t.memberName == nullptr;
  if (faults && (place.inTry || (place.function != nullptr && !frameText))) return false;
  if (scriptCalls) return false;
  Save(n);
  targetFirst = target.first;
  repeatFirst = repeat.first;
  repeatLast = repeat.last;
  partCount = pieces;
  // t += p1: the "=" becomes the append and links to the first piece; the
  // other parts are linked when their turn comes (LinkPart).
  assign->base.code = ExprOp::PlusEq;
  assign->listNext = pieceFirst[0];
  pieceFirst[0]->listPrev = assign;
  pieceLast[0]->listNext = nullptr;
  return true;
}

void AppendForm::LinkPart(int part) {
  if (part == 0) return;
  // "t += pk": the repeated target, the "+" before the piece as the
  // append, and the piece.
  Item* join = joins[part];
  repeatFirst->listPrev = nullptr;
  repeatLast->listNext = join;
  join->listPrev = repeatLast;
  join->base.code = ExprOp::PlusEq;
  join->listNext = pieceFirst[part];
  pieceFirst[part]->listPrev = join;
  pieceLast[part]->listNext = nullptr;
}

void AppendForm::Undo() {
  if (node == nullptr) return;
  for (int i = 0; i < count; ++i) {
    items[i]->base.code = codes[i];
    items[i]->listPrev = i > 0 ? items[i - 1] : before;
    items[i]->listNext = i + 1 < count ? items[i + 1] : nullptr;
  }
  node = nullptr;
  count = 0;
  partCount = 1;
}

}  // namespace zav
