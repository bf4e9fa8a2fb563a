// The evaluator of native array bounds: recursive descent over the raw
// characters of the bound, with the parser's parameterless defines
// expanded as nested texts.
//
// Values are 64-bit two's complement: sums, differences, products,
// negation and digit accumulation are computed on unsigned words, so an
// overflow wraps and is never undefined. A shift count is taken modulo 64;
// the right shift keeps the sign. The most negative value divided by -1
// wraps to itself (remainder 0). Nothing is reported: the first failure
// clears ok, and the caller falls back to the scanner.
#include "frontend/front_context.h"
#include "frontend/preprocessor/preprocessor.h"
#include "frontend/types/array_bounds.h"

namespace zav {

namespace {

int64_t Wrap(uint64_t v) { return static_cast<int64_t>(v); }
uint64_t U(int64_t v) { return static_cast<uint64_t>(v); }

int64_t Fail(BoundCursor* c) {
  c->ok = 0;
  return 0;
}

bool IsNameStart(char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_';
}
bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }
bool IsNameChar(char ch) { return IsNameStart(ch) || IsDigit(ch); }

int HexDigit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

uint64_t TextLength(const char* text) {
  uint64_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

// A number: hexadecimal after 0x or 0X, else decimal (a leading 0 is no
// octal mark), then any run of the suffix letters u, U, l, L.
int64_t ReadNumber(BoundCursor* c) {
  uint64_t v = 0;
  if (c->text[c->pos] == '0' && c->pos + 1 < c->length &&
      (c->text[c->pos + 1] == 'x' || c->text[c->pos + 1] == 'X')) {
    c->pos += 2;
    for (int d; c->pos < c->length && (d = HexDigit(c->text[c->pos])) >= 0; ++c->pos) {
      v = v * 16 + static_cast<uint64_t>(d);
    }
  } else {
    for (; c->pos < c->length && IsDigit(c->text[c->pos]); ++c->pos) {
      v = v * 10 + static_cast<uint64_t>(c->text[c->pos] - '0');
    }
  }
  while (c->pos < c->length) {
    const char ch = c->text[c->pos];
    if (ch != 'u' && ch != 'U' && ch != 'l' && ch != 'L') break;
    ++c->pos;
  }
  return Wrap(v);
}

// A name: the value text of the first parameterless define of that exact
// name, evaluated as a whole in a cursor of its own one level deeper.
int64_t ReadName(BoundCursor* c) {
  const uint64_t start = c->pos;
  while (c->pos < c->length && IsNameChar(c->text[c->pos])) ++c->pos;
  const uint64_t n = c->pos - start;
  if (c->depth > kMaxBoundDefineDepth) return Fail(c);
  for (const SymbolRecord* d = c->parser != nullptr ? SymbolList(c->parser) : nullptr;
       d != nullptr; d = d->next) {
    if (d->name == nullptr || d->firstParam != nullptr || d->value == nullptr) continue;
    uint64_t i = 0;
    while (i < n && d->name[i] == c->text[start + i]) ++i;
    if (i != n || d->name[n] != 0) continue;
    BoundCursor inner{d->value, TextLength(d->value), 0, c->depth + 1, c->parser, 1};
    const int64_t v = EvalBoundExpr(&inner);
    SkipBoundSpace(&inner);
    if (inner.ok == 0 || inner.pos != inner.length) return Fail(c);
    return v;
  }
  return Fail(c);
}

}  // namespace

void SkipBoundSpace(BoundCursor* c) {
  while (c->pos < c->length) {
    const char ch = c->text[c->pos];
    if (ch != ' ' && ch != '\t' && ch != '\r' && ch != '\n') return;
    ++c->pos;
  }
}

int64_t EvalBoundExpr(BoundCursor* c) {
  int64_t v = EvalBoundSum(c);
  for (;;) {
    SkipBoundSpace(c);
    if (c->pos + 1 >= c->length || c->ok == 0) return v;  // a shift needs two characters
    const char a = c->text[c->pos];
    const char b = c->text[c->pos + 1];
    if (a == '<' && b == '<') {
      c->pos += 2;
      const int64_t r = EvalBoundSum(c);
      v = Wrap(U(v) << (U(r) & 63));
    } else if (a == '>' && b == '>') {
      c->pos += 2;
      const int64_t r = EvalBoundSum(c);
      v = v >> (U(r) & 63);  // arithmetic: the sign is kept
    } else {
      return v;
    }
  }
}

int64_t EvalBoundSum(BoundCursor* c) {
  int64_t v = EvalBoundTerm(c);
  for (;;) {
    SkipBoundSpace(c);
    if (c->pos >= c->length || c->ok == 0) return v;
    const char op = c->text[c->pos];
    if (op != '+' && op != '-') return v;
    ++c->pos;
    const int64_t r = EvalBoundTerm(c);
    v = op == '+' ? Wrap(U(v) + U(r)) : Wrap(U(v) - U(r));
  }
}

int64_t EvalBoundTerm(BoundCursor* c) {
  int64_t v = EvalBoundFactor(c);
  for (;;) {
    SkipBoundSpace(c);
    if (c->pos >= c->length || c->ok == 0) return v;
    const char op = c->text[c->pos];
    if (op != '*' && op != '/' && op != '%') return v;
    ++c->pos;
    const int64_t r = EvalBoundFactor(c);
    if (op == '*') {
      v = Wrap(U(v) * U(r));
      continue;
    }
    if (r == 0) return Fail(c);
    // The one quotient that does not fit: INT64_MIN / -1 wraps to itself.
    const bool wraps = v == INT64_MIN && r == -1;
    const int64_t q = wraps ? INT64_MIN : v / r;
    v = op == '/' ? q : Wrap(U(v) - U(q) * U(r));
  }
}

int64_t EvalBoundFactor(BoundCursor* c) {
  SkipBoundSpace(c);
  if (c->pos >= c->length) return Fail(c);
  const char ch = c->text[c->pos];
  if (ch == '(') {
    if (c->parser->frontContext->BracketNest >= kMaxBoundBracketDepth) return Fail(c);
    ++c->pos;
    ++c->parser->frontContext->BracketNest;
    const int64_t v = EvalBoundExpr(c);
    --c->parser->frontContext->BracketNest;
    SkipBoundSpace(c);
    if (c->pos >= c->length || c->text[c->pos] != ')') return Fail(c);
    ++c->pos;
    return v;
  }
  if (ch == '-') {
    ++c->pos;
    return Wrap(0 - U(EvalBoundFactor(c)));
  }
  if (ch == '+') {
    ++c->pos;
    return EvalBoundFactor(c);
  }
  if (IsDigit(ch)) return ReadNumber(c);
  if (IsNameStart(ch)) return ReadName(c);
  return Fail(c);
}

int64_t EvalBoundText(TPardex* parser, const char* text, uint64_t length, int64_t* value) {
  BoundCursor c{text, length, 0, 0, parser, 1};
  parser->frontContext->BracketNest = 0;
  const int64_t v = EvalBoundExpr(&c);
  SkipBoundSpace(&c);
  if (c.ok != 1 || c.pos != c.length) return 0;
  *value = v;
  return 1;
}

}  // namespace zav
