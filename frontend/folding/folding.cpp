// The constant-folding routines the three operator tables name.
//
// A binary routine is called with (left, right) and leaves its result in
// the right operand: its valueKind and valueWords are what the caller reads
// back. A unary routine is called with (operand, null) and leaves the
// result in that operand. The assignment family (=, the compound forms, ++
// and --) writes into the value cell a named left operand refers to
// (itemClass 5, the cell in its first parsed word) and leaves the right
// operand as it was. Every routine answers 1 when it folded and 0 when the
// rules do not cover the operands, changing nothing then; none reports.
//
// Integers are computed in the full 64-bit word with wrapping arithmetic
// (unsigned C++ arithmetic, so overflow is defined). Ordering, division and
// remainder of int64 and the integer triple are unsigned; the int kind
// divides signed. Division and remainder by zero give 0. The bitwise
// operators and the shifts refuse the double kinds (2, 3, 4), so that no
// expression takes the right operand's value by a fold that did nothing.
#include <cmath>
#include <cstring>

#include "exec/values.h"
#include "frontend/folding/fold_operators.h"
#include "frontend/folding/folding.h"
#include "frontend/pardex.h"
#include "memory/heaps.h"
#include "text/printf.h"
#include "text/str_util.h"

namespace zav {

namespace {

constexpr uint64_t kNumberTextBuffer = 4000;  // scratch of a number's text form

double D(uint64_t w) {
  double d;
  std::memcpy(&d, &w, sizeof d);
  return d;
}
uint64_t W(double d) {
  uint64_t w;
  std::memcpy(&w, &d, sizeof w);
  return w;
}

bool IsTriple(int64_t k) { return k == TypeCode::Int64x3 || k == TypeCode::Color || k == TypeCode::Vector; }
bool IsDoubleTriple(int64_t k) { return k == TypeCode::Color || k == TypeCode::Vector; }
bool IsNumber(int64_t k) { return k >= TypeCode::Int64x3 && k <= TypeCode::Int; }
bool IsScalarInt(int64_t k) { return k == TypeCode::Int64 || k == TypeCode::Int; }

// Both operands of a binary routine hold one kind (the double triples 2
// and 3 count as one): the kind, or 0 when they do not.
int64_t CommonKind(const ExprOperand* left, const ExprOperand* right) {
  if (left == nullptr || right == nullptr) return 0;
  const int64_t a = left->valueKind;
  const int64_t b = right->valueKind;
  if (a == b) return a;
  if (IsDoubleTriple(a) && IsDoubleTriple(b)) return a;
  return 0;
}

// The value cell a named operand refers to, or null: the load step keeps
// it beside the loaded value (AssignedCell).
ValueCell* CellOf(ExprOperand* op) {
  if (op == nullptr || op->base.kind != ItemNamed) return nullptr;
  ValueCell* cell = AssignedCell(op);
  return IsRecord(cell) ? cell : nullptr;
}


// ---- Arithmetic -----------------------------------------------------------------

enum class Arith { Add, Sub, Mul, Div, Mod };

uint64_t IntArith(Arith op, uint64_t a, uint64_t b, bool signedDiv) {
  switch (op) {
    case Arith::Add: return a + b;
    case Arith::Sub: return a - b;
    case Arith::Mul: return a * b;
    case Arith::Div:
      if (b == 0) return 0;
      if (signedDiv) {
        if (static_cast<int64_t>(b) == -1) return 0 - a;  // wraps: the most negative stays
        return static_cast<uint64_t>(static_cast<int64_t>(a) / static_cast<int64_t>(b));
      }
      return a / b;
    case Arith::Mod:
      if (b == 0) return 0;
      if (signedDiv) {
        if (static_cast<int64_t>(b) == -1) return 0;
        return static_cast<uint64_t>(static_cast<int64_t>(a) % static_cast<int64_t>(b));
      }
      return a % b;
  }
  return 0;
}

double DoubleArith(Arith op, double a, double b) {
  switch (op) {
    case Arith::Add: return a + b;
    case Arith::Sub: return a - b;
    case Arith::Mul: return a * b;
    case Arith::Div: return a / b;
    case Arith::Mod: return std::fmod(a, b);
  }
  return 0.0;
}

// out := a op b in the kind k; false for a kind the arithmetic does not
// cover. signedInt: the int kind divides signed (the plain operators; the
// compound /= divides every integer kind unsigned).
bool ArithWords(Arith op, int64_t k, const uint64_t* a, const uint64_t* b, uint64_t* out,
                bool signedInt) {
  switch (k) {
    case TypeCode::Int64:
      out[0] = IntArith(op, a[0], b[0], false);
      return true;
    case TypeCode::Int:
      out[0] = IntArith(op, a[0], b[0], signedInt);
      return true;
    case TypeCode::Float:
      out[0] = W(DoubleArith(op, D(a[0]), D(b[0])));
      return true;
    case TypeCode::Int64x3:
      for (int i = 0; i < 3; ++i) out[i] = IntArith(op, a[i], b[i], false);
      return true;
    case TypeCode::Color:
    case TypeCode::Vector:
      for (int i = 0; i < 3; ++i) out[i] = W(DoubleArith(op, D(a[i]), D(b[i])));
      return true;
    default:
      return false;
  }
}

int64_t FoldArith(Arith op, ExprOperand* left, ExprOperand* right) {
  const int64_t k = CommonKind(left, right);
  uint64_t out[3] = {right != nullptr ? right->valueWords[0] : 0,
                     right != nullptr ? right->valueWords[1] : 0,
                     right != nullptr ? right->valueWords[2] : 0};
  if (k == 0 || !ArithWords(op, k, left->valueWords, right->valueWords, out, true)) return 0;
  std::memcpy(right->valueWords, out, sizeof out);
  return 1;
}

// The compound assignments: the cell := left op right; the right operand
// stays. /= divides the integer kinds unsigned.
int64_t FoldCompound(Arith op, ExprOperand* left, ExprOperand* right) {
  ValueCell* cell = CellOf(left);
  const int64_t k = CommonKind(left, right);
  if (cell == nullptr || k == 0) return 0;
  uint64_t out[3] = {cell->words[0], cell->words[1], cell->words[2]};
  if (!ArithWords(op, k, left->valueWords, right->valueWords, out, false)) return 0;
  if (IsTriple(k)) {
    std::memcpy(cell->words, out, sizeof out);
  } else {
    cell->words[0] = out[0];
  }
  return 1;
}

// ---- Comparisons ----------------------------------------------------------------

// A comparison or logical operator gives the int 1 or 0, whatever the
// operands' kind, as its code at run time does.
void SetTruth(ExprOperand* right, bool truth) {
  right->valueKind = TypeCode::Int;
  right->valueWords[0] = truth ? 1 : 0;
}

// The C integer kinds without a sign compare as unsigned; every other
// integer (int, int64, the signed C kinds) as signed, as at run time.
bool UnsignedKind(int64_t k) {
  const TypeFacts f = TypeFactsOf(k);
  return f.integer && !f.isSigned;
}

int64_t FoldEquality(ExprOperand* left, ExprOperand* right, bool wantEqual) {
  const int64_t k = CommonKind(left, right);
  const uint64_t* a = left != nullptr ? left->valueWords : nullptr;
  if (k == 0) return 0;
  const uint64_t* b = right->valueWords;
  if (IsScalarInt(k)) {
    SetTruth(right, (a[0] == b[0]) == wantEqual);
    return 1;
  }
  if (k == TypeCode::Float) {
    SetTruth(right, (D(a[0]) == D(b[0])) == wantEqual);
    return 1;
  }
  if (!IsTriple(k)) return 0;
  bool all = true;
  for (int i = 0; i < 3; ++i) {
    all = all && (k == TypeCode::Int64x3 ? a[i] == b[i] : D(a[i]) == D(b[i]));
  }
  right->valueWords[0] = all == wantEqual ? 1 : 0;
  right->valueWords[1] = right->valueWords[2] = 0;
  right->valueKind = TypeCode::Int;
  return 1;
}

enum class Order { Less, LessEq, More, MoreEq };

template <typename T>
bool Compare(Order o, T a, T b) {
  switch (o) {
    case Order::Less: return a < b;
    case Order::LessEq: return a <= b;
    case Order::More: return a > b;
    case Order::MoreEq: return a >= b;
  }
  return false;
}

int64_t FoldOrder(Order o, ExprOperand* left, ExprOperand* right) {
  const int64_t k = CommonKind(left, right);
  if (k == TypeCode::Float) {
    SetTruth(right, Compare(o, D(left->valueWords[0]), D(right->valueWords[0])));
    return 1;
  }
  if (IsScalarInt(k)) {
    const uint64_t a = left->valueWords[0];
    const uint64_t b = right->valueWords[0];
    SetTruth(right,
             UnsignedKind(k) ? Compare(o, a, b)
                             : Compare(o, static_cast<int64_t>(a), static_cast<int64_t>(b)));
    return 1;
  }
  return 0;
}

// smaller 1: right := the smaller of the two (FoldNotMore); else the larger.
int64_t FoldPick(bool smaller, ExprOperand* left, ExprOperand* right) {
  const int64_t k = CommonKind(left, right);
  bool take = false;
  if (k == TypeCode::Float) {
    const double a = D(left->valueWords[0]);
    const double b = D(right->valueWords[0]);
    take = smaller ? b > a : b < a;  // false whenever either is NaN
  } else if (IsScalarInt(k) && UnsignedKind(k)) {
    const uint64_t a = left->valueWords[0];
    const uint64_t b = right->valueWords[0];
    take = smaller ? b > a : b < a;
  } else if (IsScalarInt(k)) {
    const auto a = static_cast<int64_t>(left->valueWords[0]);
    const auto b = static_cast<int64_t>(right->valueWords[0]);
    take = smaller ? b > a : b < a;
  } else {
    return 0;
  }
  if (take) right->valueWords[0] = left->valueWords[0];
  return 1;
}

int64_t FoldLogical(bool isAnd, ExprOperand* left, ExprOperand* right) {
  const int64_t k = CommonKind(left, right);
  bool a = false;
  bool b = false;
  if (k == TypeCode::Float) {
    a = D(left->valueWords[0]) != 0.0;
    b = D(right->valueWords[0]) != 0.0;
  } else if (IsScalarInt(k)) {
    a = left->valueWords[0] != 0;
    b = right->valueWords[0] != 0;
  } else {
    return 0;
  }
  SetTruth(right, isAnd ? a && b : a || b);
  return 1;
}

// ---- Bitwise operators and shifts -------------------------------------------------

enum class Bits { Or, Xor, And, Shr, Shl };

uint64_t BitOp(Bits op, uint64_t a, uint64_t b) {
  switch (op) {
    case Bits::Or: return a | b;
    case Bits::Xor: return a ^ b;
    case Bits::And: return a & b;
    case Bits::Shr: return a >> (b & 63);
    case Bits::Shl: return a << (b & 63);
  }
  return 0;
}

int64_t FoldBits(Bits op, ExprOperand* left, ExprOperand* right) {
  const int64_t k = CommonKind(left, right);
  if (IsScalarInt(k)) {
    right->valueWords[0] = BitOp(op, left->valueWords[0], right->valueWords[0]);
    return 1;
  }
  if (k == TypeCode::Int64x3) {
    for (int i = 0; i < 3; ++i) {
      right->valueWords[i] = BitOp(op, left->valueWords[i], right->valueWords[i]);
    }
    return 1;
  }
  return 0;  // the double kinds have no bits to combine
}

// ---- Texts ------------------------------------------------------------------------

// A text's chunk: the variable word, its length and its room.
char* TextOf(const uint64_t* words) { return reinterpret_cast<char*>(words[0]); }

// Gives the chunk variable room for size bytes, keeping its text; false
// when the heap has none.
bool EnsureRoom(uint64_t* var, uint64_t size) {
  if (*var == 0) return AllocCh(var, static_cast<int64_t>(size)) != nullptr;
  ReallocCh(var, static_cast<int64_t>(size));
  return *var != 0;
}

// The text form of a number for a join or an assignment into a text:
// negative ints are logged, and written signed or unsigned as the
// engine's integer text is. The length, or -1 for a kind without one.
int64_t NumberText(const ExprOperand* op, char* out, bool logNegative) {
  const uint64_t* v = op->valueWords;
  switch (op->valueKind) {
    case TypeCode::Int64x3:
      return PrintfToString(out, "%m'4000'%6, %6, %6", v[0], v[1], v[2]);
    case TypeCode::Color:
    case TypeCode::Vector:
      return PrintfToString(out, "%m'4000'%f, %f, %f", D(v[0]), D(v[1]), D(v[2]));
    case TypeCode::Float:
      return PrintfToString(out, "%m'4000'%f", D(v[0]));
    case TypeCode::Int64:
      return PrintfToString(out, "%m'4000'%6", v[0]);
    case TypeCode::Int:
      if (!logNegative) return PrintfToString(out, "%m'4000'%i", v[0]);
      if (static_cast<int64_t>(v[0]) < 0) NegTextLog("constant", static_cast<int64_t>(v[0]));
      return PrintfToString(out, SignedIntText() == 1 ? "%m'4000'%i" : "%m'4000'%d", v[0]);
    default:
      out[0] = 0;
      return -1;
  }
}

// The operator character in front of a text operand: "+x", "-x", "~x".
int64_t PrefixText(ExprOperand* op, char c) {
  uint64_t* v = op->valueWords;
  const uint64_t length = v[0] != 0 ? v[1] : 0;
  const uint64_t newLength = length + 1;
  uint64_t capacity = v[2];
  if (newLength >= capacity || v[0] == 0) capacity = newLength + 2;
  if (!EnsureRoom(&v[0], capacity + 1)) return 0;
  char* text = TextOf(v);
  std::memmove(text + 1, text, length);
  text[0] = c;
  text[newLength] = 0;
  v[1] = newLength;
  v[2] = capacity;
  return 1;
}

}  // namespace

// ---- The numeric table ---------------------------------------------------------------

int64_t FoldPlus(ExprOperand* left, ExprOperand* right) { return FoldArith(Arith::Add, left, right); }
int64_t FoldMinus(ExprOperand* left, ExprOperand* right) { return FoldArith(Arith::Sub, left, right); }
int64_t FoldMul(ExprOperand* left, ExprOperand* right) { return FoldArith(Arith::Mul, left, right); }
int64_t FoldDiv(ExprOperand* left, ExprOperand* right) { return FoldArith(Arith::Div, left, right); }
int64_t FoldMod(ExprOperand* left, ExprOperand* right) { return FoldArith(Arith::Mod, left, right); }

int64_t FoldEqEq(ExprOperand* left, ExprOperand* right) { return FoldEquality(left, right, true); }
int64_t FoldNotEq(ExprOperand* left, ExprOperand* right) { return FoldEquality(left, right, false); }
int64_t FoldLess(ExprOperand* left, ExprOperand* right) { return FoldOrder(Order::Less, left, right); }
int64_t FoldLessEq(ExprOperand* left, ExprOperand* right) {
  return FoldOrder(Order::LessEq, left, right);
}
int64_t FoldMore(ExprOperand* left, ExprOperand* right) { return FoldOrder(Order::More, left, right); }
int64_t FoldMoreEq(ExprOperand* left, ExprOperand* right) {
  return FoldOrder(Order::MoreEq, left, right);
}
int64_t FoldNotMore(ExprOperand* left, ExprOperand* right) { return FoldPick(true, left, right); }
int64_t FoldNotLess(ExprOperand* left, ExprOperand* right) { return FoldPick(false, left, right); }
int64_t FoldLogAnd(ExprOperand* left, ExprOperand* right) { return FoldLogical(true, left, right); }
int64_t FoldLogOr(ExprOperand* left, ExprOperand* right) { return FoldLogical(false, left, right); }

int64_t FoldBior(ExprOperand* left, ExprOperand* right) { return FoldBits(Bits::Or, left, right); }
int64_t FoldBeor(ExprOperand* left, ExprOperand* right) { return FoldBits(Bits::Xor, left, right); }
int64_t FoldAnd(ExprOperand* left, ExprOperand* right) { return FoldBits(Bits::And, left, right); }
int64_t FoldRShift(ExprOperand* left, ExprOperand* right) { return FoldBits(Bits::Shr, left, right); }
int64_t FoldLShift(ExprOperand* left, ExprOperand* right) { return FoldBits(Bits::Shl, left, right); }

// The right operand, converted to the left's kind, goes into the cell.
int64_t FoldEq(ExprOperand* left, ExprOperand* right) {
  ValueCell* cell = CellOf(left);
  const int64_t k = CommonKind(left, right);
  if (cell == nullptr || k == 0 || !IsNumber(k)) return 0;
  if (IsTriple(k)) {
    std::memcpy(cell->words, right->valueWords, sizeof cell->words);
  } else {
    cell->words[0] = right->valueWords[0];
  }
  return 1;
}

int64_t FoldMulEq(ExprOperand* left, ExprOperand* right) {
  return FoldCompound(Arith::Mul, left, right);
}
int64_t FoldDivEq(ExprOperand* left, ExprOperand* right) {
  return FoldCompound(Arith::Div, left, right);
}
int64_t FoldMinusEq(ExprOperand* left, ExprOperand* right) {
  return FoldCompound(Arith::Sub, left, right);
}
int64_t FoldPlusEq(ExprOperand* left, ExprOperand* right) {
  return FoldCompound(Arith::Add, left, right);
}

namespace {

// ++ (step 1) and -- (step -1) on the cell, in place. A text cell grows
// over the byte after its text or shrinks by one; a text of length 0 does
// not shrink (not folded).
int64_t StepCell(ExprOperand* op, int64_t step) {
  ValueCell* cell = CellOf(op);
  if (cell == nullptr) return 0;
  const uint64_t delta = static_cast<uint64_t>(step);
  switch (cell->type) {
    case TypeCode::Int64:
    case TypeCode::Int:
      cell->words[0] += delta;
      return 1;
    case TypeCode::Int64x3:
      for (uint64_t& w : cell->words) w += delta;
      return 1;
    case TypeCode::Float:
      cell->words[0] = W(D(cell->words[0]) + static_cast<double>(step));
      return 1;
    case TypeCode::Color:
    case TypeCode::Vector:
      for (uint64_t& w : cell->words) w = W(D(w) + static_cast<double>(step));
      return 1;
    case TypeCode::String: {
      if (step < 0) {
        if (cell->words[1] == 0) return 0;
        --cell->words[1];
        return 1;
      }
      const uint64_t length = cell->words[1] + 1;
      if (length >= cell->words[2] || cell->words[0] == 0) {
        if (!EnsureRoom(&cell->words[0], length + 2)) return 0;
        cell->words[2] = length + 2;
      }
      cell->words[1] = length;
      return 1;
    }
    default:
      return 0;
  }
}

}  // namespace

int64_t FoldInc(ExprOperand* left, ExprOperand*) { return StepCell(left, 1); }
int64_t FoldDec(ExprOperand* left, ExprOperand*) { return StepCell(left, -1); }

int64_t FoldUnPlus(ExprOperand* left, ExprOperand*) {
  if (left == nullptr) return 0;
  if (left->valueKind == TypeCode::String) return PrefixText(left, '+');
  return IsNumber(left->valueKind) ? 1 : 0;
}

int64_t FoldUnMinus(ExprOperand* left, ExprOperand*) {
  if (left == nullptr) return 0;
  uint64_t* v = left->valueWords;
  const uint64_t sign = uint64_t{1} << 63;
  switch (left->valueKind) {
    case TypeCode::Int64:
    case TypeCode::Int: v[0] = 0 - v[0]; return 1;
    case TypeCode::Int64x3: for (int i = 0; i < 3; ++i) v[i] = 0 - v[i]; return 1;
    case TypeCode::Float: v[0] ^= sign; return 1;
    case TypeCode::Color:
    case TypeCode::Vector: for (int i = 0; i < 3; ++i) v[i] ^= sign; return 1;
    case TypeCode::String: return PrefixText(left, '-');
    default: return 0;
  }
}

int64_t FoldTilde(ExprOperand* left, ExprOperand*) {
  if (left == nullptr) return 0;
  uint64_t* v = left->valueWords;
  auto invert = [](uint64_t w) {
    return W(static_cast<double>(~TruncateToInt(D(w))));
  };
  switch (left->valueKind) {
    case TypeCode::Int64:
    case TypeCode::Int: v[0] = ~v[0]; return 1;
    case TypeCode::Int64x3: for (int i = 0; i < 3; ++i) v[i] = ~v[i]; return 1;
    case TypeCode::Float: v[0] = invert(v[0]); return 1;
    case TypeCode::Color:
    case TypeCode::Vector: for (int i = 0; i < 3; ++i) v[i] = invert(v[i]); return 1;
    case TypeCode::String: return PrefixText(left, '~');
    default: return 0;
  }
}

// ---- The text tables ---------------------------------------------------------------

// The left operand is a text. A text right operand takes the joined text
// (the left's buffer moves into it); a number right operand takes the left
// text followed by the number's text form.
int64_t FoldStrPlus(ExprOperand* left, ExprOperand* right) {
  if (left == nullptr || right == nullptr) return 0;
  uint64_t* l = left->valueWords;
  uint64_t* r = right->valueWords;
  const uint64_t ll = l[0] != 0 ? l[1] : 0;
  if (right->valueKind == TypeCode::String) {
    const uint64_t rl = r[0] != 0 ? r[1] : 0;
    const uint64_t total = ll + rl;
    if (!EnsureRoom(&l[0], total + 1)) return 0;
    if (rl > 0) std::memcpy(TextOf(l) + ll, TextOf(r), rl);
    TextOf(l)[total] = 0;
    if (r[0] != 0) FreeChOwnWord(&r[0]);
    MoveCh(&l[0], &r[0]);
    l[1] = l[2] = 0;
    r[1] = r[2] = total;
    return 1;
  }
  auto* number = static_cast<char*>(PgAllocSized(kNumberTextBuffer));
  if (number == nullptr) return 0;
  int64_t n = NumberText(right, number, true);
  if (n < 0) n = 0;  // a kind without a text form joins as nothing
  const uint64_t total = ll + static_cast<uint64_t>(n);
  uint64_t fresh = 0;
  if (AllocCh(&fresh, static_cast<int64_t>(total + 1)) == nullptr) {
    PgFreeSized(number);
    return 0;
  }
  if (ll > 0) std::memcpy(reinterpret_cast<char*>(fresh), TextOf(l), ll);
  std::memcpy(reinterpret_cast<char*>(fresh) + ll, number, static_cast<uint64_t>(n));
  reinterpret_cast<char*>(fresh)[total] = 0;
  PgFreeSized(number);
  if (l[0] != 0) FreeChOwnWord(&l[0]);
  l[1] = l[2] = 0;
  MoveCh(&fresh, &r[0]);
  r[1] = r[2] = total;
  right->valueKind = TypeCode::String;
  return 1;
}

// The right operand is a text, the left a number: the number's text goes
// in front of it. A left operand without a text form is not folded.
int64_t FoldPlusStr(ExprOperand* left, ExprOperand* right) {
  if (left == nullptr || right == nullptr) return 0;
  auto* number = static_cast<char*>(PgAllocSized(kNumberTextBuffer));
  if (number == nullptr) return 0;
  const int64_t n = NumberText(left, number, false);
  if (n < 0) {
    PgFreeSized(number);
    return 0;
  }
  uint64_t* r = right->valueWords;
  const uint64_t rl = r[0] != 0 ? r[1] : 0;
  const uint64_t total = rl + static_cast<uint64_t>(n);
  if (!EnsureRoom(&r[0], total + 1)) {
    PgFreeSized(number);
    return 0;
  }
  char* text = TextOf(r);
  std::memmove(text + n, text, rl);
  std::memcpy(text, number, static_cast<uint64_t>(n));
  text[total] = 0;
  r[1] = r[2] = total;
  PgFreeSized(number);
  return 1;
}

// The left operand refers to a text cell: the right text (or a number's
// text form) becomes the cell's text.
int64_t FoldStrAssign(ExprOperand* left, ExprOperand* right) {
  ValueCell* cell = CellOf(left);
  if (cell == nullptr || right == nullptr) return 0;
  const char* source = nullptr;
  uint64_t length = 0;
  char* number = nullptr;
  if (right->valueKind == TypeCode::String) {
    source = TextOf(right->valueWords);
    length = source != nullptr ? right->valueWords[1] : 0;
  } else {
    number = static_cast<char*>(PgAllocSized(kNumberTextBuffer));
    if (number == nullptr) return 0;
    const int64_t n = NumberText(right, number, true);
    source = number;
    length = n > 0 ? static_cast<uint64_t>(n) : 0;
  }
  const bool room = EnsureRoom(&cell->words[0], length + 1);
  if (room) {
    char* text = reinterpret_cast<char*>(cell->words[0]);
    if (length > 0) std::memcpy(text, source, length);
    text[length] = 0;
    cell->words[1] = cell->words[2] = length;
  }
  if (number != nullptr) PgFreeSized(number);
  return room ? 1 : 0;
}

// The left operand refers to a text cell, the right is a text or refers to
// one: 1 in the right operand (kind int) when the escape-aware match of the
// right text against the left text succeeds.
int64_t FoldStrEqEq(ExprOperand* left, ExprOperand* right) {
  ValueCell* cell = CellOf(left);
  if (cell == nullptr || cell->type != TypeCode::String || right == nullptr) return 0;
  ValueCell* rightCell = CellOf(right);
  const char* rightText = nullptr;
  if (rightCell != nullptr) {
    if (rightCell->type != TypeCode::String) return 0;
    rightText = reinterpret_cast<const char*>(rightCell->words[0]);
  } else if (right->valueKind == TypeCode::String) {
    rightText = TextOf(right->valueWords);
  } else {
    return 0;
  }
  const char* leftText = reinterpret_cast<const char*>(cell->words[0]);
  uint64_t result = 0;
  if (leftText != nullptr && rightText != nullptr) {
    const char* cursor = leftText;
    result = TStrUtil().MatchWord(&cursor, rightText, nullptr) == 1 ? 1 : 0;
  } else if (rightCell != nullptr && leftText == nullptr && rightText == nullptr) {
    result = 1;
  }
  // The right operand's own text (inline, or a loaded copy of its cell's)
  // gives way to the result.
  if (right->valueKind == TypeCode::String && right->valueWords[0] != 0 &&
      (rightCell == nullptr || right->valueWords[0] != rightCell->words[0])) {
    FreeChOwnWord(&right->valueWords[0]);
  }
  right->valueWords[0] = result;
  right->valueWords[1] = right->valueWords[2] = 0;
  right->valueKind = TypeCode::Int;
  return 1;
}

}  // namespace zav
