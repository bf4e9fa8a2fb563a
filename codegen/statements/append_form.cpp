// The in-place forms of "x = x + e" statements (append_form.h).
//
// The text form is taken only where the in-place append is sure to give
// what the statement as written gives: the right side's operands are read
// without side effects (no call, no assignment, no increment, no bracket
// that could hold one), and none of them can reach the text being grown.
// Two names reach the same text when they are one variable, when both are
// members of one name (two object variables may hold one object, a method's
// own member is a member of whatever object it runs on) and when both are
// elements of string arrays (two array variables may hold one array);
// a parameter by reference or an external is never taken.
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
  return type == TypeCode::String || type == TypeCode::Int || type == TypeCode::Float ||
         type == TypeCode::CDouble;
}

// One run of items of the statement, from first to last inclusive.
struct Span {
  Item* first = nullptr;
  Item* last = nullptr;
  int count = 0;
};

// Adds to the span the subscript "[ ... ]" that follows a Subscript
// operator, from its opening bracket at: int literals and plain int
// variables joined by +, - and *. False when the subscript is not of that
// form.
bool SkipPlainSubscript(Item* at, Span& span) {
  if (at == nullptr || at->base.parsedKind != ItemOpen || at->operandKind != 0) return false;
  Item* r = at->listNext;
  span.count += 1;
  bool wantOperand = true;
  for (; r != nullptr && r->base.parsedKind != ItemClose; r = r->listNext) {
    span.count += 1;
    if (wantOperand) {
      const bool literal = r->base.parsedKind == ItemOperand && r->operandKind == TypeCode::Int;
      const VarRecord* v = literal ? nullptr : NamedVariable(r, true);
      if (!literal && (v == nullptr || v->type != TypeCode::Int || v->dims != 0)) return false;
    } else if (!IsBinaryOperator(r, ExprOp::Plus) && !IsBinaryOperator(r, ExprOp::Minus) &&
               !IsBinaryOperator(r, ExprOp::Mul)) {
      return false;
    }
    wantOperand = !wantOperand;
  }
  if (r == nullptr || wantOperand || r->operandKind != 0) return false;
  span.count += 1;
  span.last = r;
  return true;
}

// What the text being grown is: the variable the statement names first
// (the array of an element, the object variable of a member) and, for a
// member, its name.
struct Target {
  const VarRecord* base = nullptr;
  const char* memberName = nullptr;  // a member, reached through o. or named alone
  bool element = false;
};

// The target before the "=": a string variable, "o.m" of a string member
// m, or "v[i]" of a one-dimensional string array. The item after it, or
// nullptr.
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
    if (v->type != TypeCode::String || v->dims != 1) return nullptr;
    span.count += 1;
    if (!SkipPlainSubscript(next->listNext, span)) return nullptr;
    next = span.last->listNext;
    t.element = true;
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

// One operand of the right side, from first: a literal, a variable, "v[i]"
// or "o.m", which cannot reach the target's text. False when the items
// there are not one.
bool TakePiece(Item* first, const Target& t, Span& span) {
  if (first == nullptr) return false;
  span.first = first;
  span.last = first;
  span.count = 1;
  if (first->base.parsedKind == ItemOperand) {
    const int64_t k = first->operandKind;
    return k == TypeCode::String || k == TypeCode::Int || k == TypeCode::Float;
  }
  const VarRecord* v = NamedVariable(first, true);
  if (v == nullptr) return false;
  Item* next = first->listNext;
  if (IsBinaryOperator(next, ExprOp::Member)) {
    // Any member but one of the target member's name, whichever object
    // variable reaches it (the target's own too).
    const VarRecord* m = MemberReached(next->listNext);
    if (v->type != TypeCode::Object || v->dims != 0 || m == nullptr || !AppendableType(m->type)) return false;
    if (t.memberName != nullptr && SameName(m->name, t.memberName)) return false;
    span.count = 3;
    span.last = next->listNext;
    return true;
  }
  if (v == t.base) return false;
  if (IsBinaryOperator(next, ExprOp::Subscript)) {
    if (v->dims != 1 || !AppendableType(v->type)) return false;
    if (t.element && v->type == TypeCode::String) return false;
    span.count += 1;
    return SkipPlainSubscript(next->listNext, span);
  }
  if (v->dims != 0 || !AppendableType(v->type)) return false;
  return t.memberName == nullptr || !IsOwnMember(first, v) || !SameName(v->name, t.memberName);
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

bool AppendForm::Take(BlockNode* n) {
  if (n->items == nullptr || n->itemsLast == nullptr) return false;
  int k = 0;
  for (Item* r = n->items; r != nullptr; r = r->listNext) {
    if (++k > kMostItems) return false;
    if (r->base.depth != n->items->base.depth) return false;
  }
  return TakeInt(n) || TakeText(n);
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

// "s = s + e" and "s = s + a + b" of a text s.
bool AppendForm::TakeText(BlockNode* n) {
  Target t;
  Span target;
  Item* assign = TakeTarget(n->items, target, t);
  if (!IsBinaryOperator(assign, ExprOp::Eq)) return false;
  Span repeat;
  Item* plus1 = TakeRepeat(assign->listNext, target, repeat);
  if (!IsBinaryOperator(plus1, ExprOp::Plus)) return false;
  Span first;
  if (!TakePiece(plus1->listNext, t, first)) return false;
  Item* const plus2 = first.last->listNext;
  Span second;
  if (plus2 != nullptr) {
    if (!IsBinaryOperator(plus2, ExprOp::Plus) || !TakePiece(plus2->listNext, t, second)) return false;
    if (second.last->listNext != nullptr) return false;
  }
  Save(n);
  // t += first: the "=" becomes the append and links to the first piece.
  assign->base.code = ExprOp::PlusEq;
  assign->listNext = first.first;
  first.first->listPrev = assign;
  if (plus2 == nullptr) return true;
  // Two parts: "t += first" ends at the first piece, and "t += second"
  // is the repeated target whose "+" becomes the append.
  first.last->listNext = nullptr;
  repeat.first->listPrev = nullptr;
  plus1->base.code = ExprOp::PlusEq;
  plus1->listNext = second.first;
  second.first->listPrev = plus1;
  parts[0][0] = target.first;
  parts[0][1] = first.last;
  parts[1][0] = repeat.first;
  parts[1][1] = second.last;
  partCount = 2;
  return true;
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
