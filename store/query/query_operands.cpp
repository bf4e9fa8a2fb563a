// The comparison routines of stored field values by field type, the two
// operand types of the condition evaluator (unsigned integers and texts)
// and the word "BP", which is accepted and ignored.
#include <cstring>

#include "memory/heaps.h"
#include "store/query/query_parser.h"

namespace zav {

namespace {

// Orders stored values and evaluates condition operators on operand cells. The comparators take
// two-word values, read the number or text pointer from one of the words and answer 1 for equal, 2
// for first greater and 3 for first less; FieldComparators selects one by field type. The operator
// functions follow a reference cell, then leave a truth value or a new value in the left operand.
// Their two tables are filled by the Setup functions, which InitKeywords runs before it registers
// the tables. The "=" operators depend on the parser's assigning flag, which turns a comparison
// into a store.
int64_t Order(uint64_t a, uint64_t b) { return a > b ? 2 : (a < b ? 3 : 1); }

// Zero and all ones both stand for "no text", so this test has to come before a word is used as a
// pointer.
bool MissingText(uint64_t word) { return word == 0 || word == ~uint64_t{0}; }

uint8_t Lower(uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + 32) : c; }

// Reads a decimal number at *text up to a byte of the ends (or a NUL).
void ReadNumber(const char** text, const char* ends, uint64_t* out) {
  uint64_t v = 0;
  const char* t = *text;
  while (*t != 0 && std::strchr(ends, *t) == nullptr) {
    // Other bytes are skipped without ending the number: "1a2" gives 12, and a stretch without
    // digits gives 0.
    if (*t >= '0' && *t <= '9') v = v * 10 + static_cast<uint64_t>(*t - '0');
    ++t;
  }
  *out = v;
  *text = t;
}

}  // namespace

int64_t CompareLowU64(void*, const uint64_t* first, const uint64_t* second) { return Order(first[0], second[0]); }

int64_t CompareHighU64Ordered(void*, const uint64_t* first, const uint64_t* second) {
  return Order(first[1], second[1]);
}

int64_t CompareHighS64U32(void*, const uint64_t* first, const uint64_t* second) {
  const int64_t a = static_cast<int64_t>(first[1]);
  // The mask keeps b within 0 to 4294967295, while a is a full signed word; the two sides are
  // therefore not interchangeable.
  const int64_t b = static_cast<int64_t>(second[1] & 0xFFFFFFFFu);
  return a > b ? 2 : (a < b ? 3 : 1);
}

int64_t CompareHighS64(void*, const uint64_t* first, const uint64_t* second) {
  const auto a = static_cast<int64_t>(first[1]);
  const auto b = static_cast<int64_t>(second[1]);
  return a > b ? 2 : (a < b ? 3 : 1);
}

int64_t CompareTextNoCase(void*, const uint64_t* first, const uint64_t* second) {
  // A missing text equals another missing one and sorts before any present text, even an empty
  // one.
  if (MissingText(first[1])) return MissingText(second[1]) ? 1 : 3;
  if (MissingText(second[1])) return 2;
  const auto* a = reinterpret_cast<const uint8_t*>(first[1]);
  const auto* b = reinterpret_cast<const uint8_t*>(second[1]);
  for (;; ++a, ++b) {
    // A text that ends first is the lesser, so "ab" against "ABC" gives 3.
    if (*a == 0) return *b == 0 ? 1 : 3;
    if (*b == 0) return 2;
    // Only A to Z are folded; bytes above 127 compare by their unsigned value.
    const uint8_t x = Lower(*a);
    const uint8_t y = Lower(*b);
    if (x < y) return 3;
    if (x > y) return 2;
  }
}

// Stops with 0 at the first missing dash, leaving the later outputs untouched; callers must set
// them beforehand. "2024-03-05" gives 2024, 3 and 5.
int64_t ParseDateText(const char* text, uint64_t* year, uint64_t* month, uint64_t* day) {
  ReadNumber(&text, "- ", year);
  if (*text != '-') return 0;
  ++text;
  ReadNumber(&text, "- ", month);
  if (*text != '-') return 0;
  ++text;
  ReadNumber(&text, " ", day);
  return 1;
}

int64_t ParseTimeText(const char* text, uint64_t* a, uint64_t* b, uint64_t* c) {
  ReadNumber(&text, ":-", a);
  if (*text != '-') return 0;
  ++text;
  ReadNumber(&text, ":-", b);
  if (*text != '-') return 0;
  ++text;
  ReadNumber(&text, " ", c);
  return 1;
}

int64_t CompareDateTimeTexts(void*, const uint64_t* first, const uint64_t* second) {
  if (MissingText(first[1])) return MissingText(second[1]) ? 1 : 3;
  if (MissingText(second[1])) return 2;
  uint64_t x[6] = {};
  uint64_t y[6] = {};
  const auto* a = reinterpret_cast<const char*>(first[1]);
  const auto* b = reinterpret_cast<const char*>(second[1]);
  (void)ParseDateText(a, &x[0], &x[1], &x[2]);
  (void)ParseTimeText(a, &x[3], &x[4], &x[5]);
  (void)ParseDateText(b, &y[0], &y[1], &y[2]);
  (void)ParseTimeText(b, &y[3], &y[4], &y[5]);
  for (int i = 0; i < 6; ++i) {
    if (x[i] != y[i]) return x[i] > y[i] ? 2 : 3;
  }
  return 1;
}

// Types 10 to 14 have no comparator, so an entry must be checked for null before it is called.
const FieldComparator FieldComparators[17] = {
    &CompareLowU64,         &CompareLowU64,  &CompareLowU64, &CompareHighU64Ordered,
    &CompareLowU64,         &CompareLowU64,  &CompareLowU64, &CompareHighU64Ordered,
    &CompareHighS64U32,     &CompareHighS64, nullptr,        nullptr,
    nullptr,                nullptr,         nullptr,        &CompareTextNoCase,
    &CompareDateTimeTexts,
};

// ---- Operand types of conditions ----------------------------------------------------

EvalOpTable UIntOperandType = {};
EvalOpTable TextOperandType = {};

namespace {

// Kind 3 holds the address of another cell in its value. Only one such step is taken.
QueryOperandCell* Follow(void* cell) {
  auto* c = static_cast<QueryOperandCell*>(cell);
  return c->kind == 3 ? reinterpret_cast<QueryOperandCell*>(c->value) : c;
}

// The cast is unchecked: a non-null evaluator passed to these operators must be a TQueryParser. A
// null one means comparison.
bool Assigning(TEvaluator* parser) {
  return parser != nullptr && static_cast<TQueryParser*>(parser)->assigning == 1;
}

void SetResult(void* left, bool holds) { static_cast<QueryOperandCell*>(left)->value = holds ? 1 : 0; }

// Only kind 2 owns its text; with other kinds the text belongs elsewhere and must not be freed
// here.
void ReleaseOwnedText(QueryOperandCell* cell) {
  if (cell->kind == 2 && !MissingText(cell->second)) (void)FreeCh(&cell->second);
}

bool TextsEqual(const QueryOperandCell* a, const QueryOperandCell* b) {
  // Equal lengths are needed before memcmp can use one length for both. Unlike CompareTextNoCase,
  // case matters here.
  if (a->value != b->value) return false;
  if (MissingText(a->second)) return true;
  // An all-ones length marks no length and must never reach memcmp as a size.
  if (a->value == 0 || a->value == ~uint64_t{0}) return true;
  if (MissingText(b->second)) return false;
  return std::memcmp(reinterpret_cast<const void*>(a->second), reinterpret_cast<const void*>(b->second),
                     a->value) == 0;
}

}  // namespace

// Serves both "=" and "==". With the assigning flag at 1, a right value of 5 is stored; otherwise
// the left cell gets 1 or 0.
void UIntEq(void* left, void* right, TEvaluator* parser) {
  QueryOperandCell* l = Follow(left);
  QueryOperandCell* r = Follow(right);
  if (Assigning(parser)) {
    const uint64_t v = r->value;
    l->value = v;
    static_cast<QueryOperandCell*>(left)->value = v;
    return;
  }
  SetResult(left, l->value == r->value);
}

void UIntNotEq(void* left, void* right, TEvaluator*) { SetResult(left, Follow(left)->value != Follow(right)->value); }
void UIntMoreEq(void* left, void* right, TEvaluator*) { SetResult(left, Follow(left)->value >= Follow(right)->value); }
void UIntMore(void* left, void* right, TEvaluator*) { SetResult(left, Follow(left)->value > Follow(right)->value); }
void UIntLessEq(void* left, void* right, TEvaluator*) { SetResult(left, Follow(left)->value <= Follow(right)->value); }
void UIntLess(void* left, void* right, TEvaluator*) { SetResult(left, Follow(left)->value < Follow(right)->value); }

void SetupUIntOperandType() {
  // The fill comes first, since it would otherwise overwrite the unsigned operators set below.
  FillIntOpTable(&UIntOperandType);
  UIntOperandType.op[ExprOp::Eq] = &UIntEq;
  UIntOperandType.op[ExprOp::EqEq] = &UIntEq;
  UIntOperandType.op[ExprOp::NotEq] = &UIntNotEq;
  UIntOperandType.op[ExprOp::MoreEq] = &UIntMoreEq;
  UIntOperandType.op[ExprOp::More] = &UIntMore;
  UIntOperandType.op[ExprOp::LessEq] = &UIntLessEq;
  UIntOperandType.op[ExprOp::Less] = &UIntLess;
}

void TextEq(void* left, void* right, TEvaluator* parser) {
  QueryOperandCell* l = Follow(left);
  QueryOperandCell* r = Follow(right);
  if (Assigning(parser)) {
    const uint64_t n = r->value;
    ReleaseOwnedText(l);
    l->value = n;
    const bool copies = n != 0 && n != ~uint64_t{0} && !MissingText(r->second);
    // The target gets its own copy, so it doesn't depend on the source's lifetime. With nothing to
    // copy, one byte is still allocated.
    char* text = AllocCh(&l->second, static_cast<int64_t>(copies ? n + 1 : 1));
    if (copies) std::memcpy(text, reinterpret_cast<const void*>(r->second), n);
    // Kind 2 records the ownership that ReleaseOwnedText looks for.
    l->kind = 2;
    return;
  }
  // Compared before the release below, which may free the very text being read.
  const bool equal = TextsEqual(l, r);
  auto* cell = static_cast<QueryOperandCell*>(left);
  ReleaseOwnedText(cell);
  cell->value = equal ? 1 : 0;
  // Leaving kind 2 keeps a later ReleaseOwnedText from freeing the same text again.
  cell->kind = 1;
}

void TextNotEq(void* left, void* right, TEvaluator*) {
  const bool equal = TextsEqual(Follow(left), Follow(right));
  auto* cell = static_cast<QueryOperandCell*>(left);
  ReleaseOwnedText(cell);
  cell->value = equal ? 0 : 1;
  cell->kind = 1;
}

void TextConcat(void* left, void* right, TEvaluator*) {
  QueryOperandCell* l = Follow(left);
  QueryOperandCell* r = Follow(right);
  // A missing text or an all-ones length counts as empty, so neither enters the size sum.
  const uint64_t ln = MissingText(l->second) || l->value == ~uint64_t{0} ? 0 : l->value;
  const uint64_t rn = MissingText(r->second) || r->value == ~uint64_t{0} ? 0 : r->value;
  uint64_t joined = 0;
  // The joined text is built apart because the left text is still a source. Lengths 2 and 3
  // allocate 6 bytes, the right part is copied to offset 2, and the new length is 5.
  char* text = AllocCh(&joined, static_cast<int64_t>(ln + rn + 1));
  if (ln != 0) std::memcpy(text, reinterpret_cast<const void*>(l->second), ln);
  if (rn != 0) std::memcpy(text + ln, reinterpret_cast<const void*>(r->second), rn);
  ReleaseOwnedText(l);
  (void)MoveCh(&joined, &l->second);
  l->value = ln + rn;
  l->kind = 2;
}

// Operators not set here keep the table's empty initial entry; there is no integer fill as for
// UIntOperandType.
void SetupTextOperandType() {
  TextOperandType.op[ExprOp::PlusEq] = &TextConcat;
  TextOperandType.op[ExprOp::Eq] = &TextEq;
  TextOperandType.op[ExprOp::EqEq] = &TextEq;
  TextOperandType.op[ExprOp::NotEq] = &TextNotEq;
}

// Returns 2, as the parser's handlers do for an accepted token, and leaves the context unchanged.
int64_t OnBpWord(TSyntax*, IrpNode*) { return 2; }

}  // namespace zav
