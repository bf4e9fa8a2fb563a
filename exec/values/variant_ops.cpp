// The VARIANT column of the typed operations (every row but Eq, which is
// variant_assign.cpp) and logical not of a variant.
//
// Each cell looks at the type code of its left variant at run time and
// calls the cell of the same row in the column of that type, through the
// caller's function table. The routine of the type gets the variant's
// value: the value block (the address in the value word) for the three-
// component types 1..3, the address of the value word for 4..7.
//
// A right operand of another type is first converted into a temporary of
// the left's type with ExecConvert; a right variant that holds nothing is a
// zero of the left's type (the empty text for a string), as it is when the
// left is a typed value. One that cannot be converted (an array, an object)
// leaves the left variant unchanged. An empty left variant takes the type of
// a right operand that holds a value and works on a zero of it; with both
// empty nothing changes. A comparison (and a logical and or or) leaves its 1 or 0 in
// the value word and the variant becomes that int: for the three-component
// types the block is freed, for a string the routine of the type already
// freed the text and put the truth in the length word, for the numbers it
// is the value word. A float or string variant that kept its type would
// read the truth as the bits of a double, or as a text without bytes.
#include "exec/detail/array_internal.h"
#include "exec/detail/values_internal.h"

using namespace zav;
using namespace zav::exec;

namespace {

// The right operand as the cells of a value type read it.
struct Operand {
  const void* value;  // its storage (a value block for 1..3), null when none
  uint64_t type;      // its value type (1..7), or 0, 9, 10 for none
  uint64_t scratch;   // a C-typed value read into a word of its own
  bool empty;         // a variant that holds nothing: a zero of the left's type
};

// Resolves the right operand: a variant (type code 8, its value word's
// address given) by the type it holds; C-typed values into int, int64 or
// double.
void ResolveRight(const void* right, uint64_t right_type, Operand* out) {
  out->value = right;
  out->type = right_type;
  out->scratch = 0;
  out->empty = false;
  if (right == nullptr) {
    out->type = kTypeEmpty;
    return;
  }
  if (right_type == kTypeVariant) {
    const auto* v = reinterpret_cast<const Variant*>(static_cast<const char*>(right) - 8);
    const uint64_t t = VariantTypeCode(v);
    out->type = t;
    out->empty = t == kTypeEmpty;
    if (IsTripleType(t)) {
      out->value = reinterpret_cast<const void*>(v->value);
      if (v->value < kPlausibleAddressMin) out->type = kTypeEmpty;
    } else if (t > kTypeString) {
      out->type = kTypeEmpty;  // arrays, objects and anything else
    }
    return;
  }
  if (right_type == kRawDouble) {
    out->type = kTypeFloat;
  } else if (right_type == kRawFloat32) {
    StoreD(&out->scratch, ReadRawFloat32(right));
    out->value = &out->scratch;
    out->type = kTypeFloat;
  } else if (IsRawNumType(right_type) != 0) {
    out->scratch = ReadRawInt(right, right_type);
    out->value = &out->scratch;
    out->type = right_type == kRawQword || right_type == kRawInt64 || right_type == kRawPtr
                    ? kTypeInt64
                    : kTypeInt;
  } else if (right_type < kTypeI64_3 || right_type > kTypeString) {
    out->type = kTypeEmpty;
  }
}

// Types whose values the same routines read alike.
inline bool SameLayout(uint64_t a, uint64_t b) {
  return a == b || ((a == kTypeColor || a == kTypeVector) && (b == kTypeColor || b == kTypeVector));
}

// The value a type's routine works on: the block for 1..3, else the value
// word; null for a three-component variant without a block.
void* LeftValue(Variant* v, uint64_t t) {
  if (!IsTripleType(t)) return VariantWord(v, offsetof(Variant, value));
  const uint64_t block = VariantValue(v);
  return block >= kPlausibleAddressMin ? reinterpret_cast<void*>(block) : nullptr;
}

// A temporary of any value type: 24 bytes, a StringSlot in its first two.
union Temp {
  uint64_t words[3];
  StringSlot slot;
};

bool IsUpdateRow(uint64_t row) {
  return row == RowMulEq || row == RowDivEq || row == RowMinusEq || row == RowPlusEq;
}

// The rows whose routines leave a truth value 1 or 0.
bool IsTruthRow(uint64_t row) {
  switch (row) {
    case RowLogOr:
    case RowLogAnd:
    case RowNotEq:
    case RowEqEq:
    case RowMoreEq:
    case RowMore:
    case RowLessEq:
    case RowLess:
      return true;
    default:
      return false;
  }
}

// The variant becomes the int of its truth value, its lock bit kept.
void BecomeTruth(Variant* v, uint64_t truth) {
  uint64_t* type = VariantWord(v, offsetof(Variant, type));
  StoreWordAt(type, (LoadWordAt(type) & kVariantLockBit) | kTypeInt);
  StoreWordAt(VariantWord(v, offsetof(Variant, value)), truth);
  StoreWordAt(VariantWord(v, offsetof(Variant, value2)), 0);
}

// An int variant's division and remainder by zero raise the integer
// division fault, as compiled integer code does (the INT column's own
// routine leaves its left operand, which the evaluator keeps).
inline void FaultOnZeroIntDivisor(uint64_t row, uint64_t t, const void* divisor) {
  if (t != kTypeInt || (row != RowDivEq && row != RowMod) || LoadI(divisor) != 0) return;
  int64_t rest = 0;
  (void)TrapDivide(1, 0, &rest);
}

// ArrAfterAssign after an update, with its common ends in line: nothing
// pending, or the pending element's hold ended as ArrAfterAssignCommon
// ends it for the updated cell.
[[gnu::always_inline]] inline void AfterUpdate(Variant* left, const void* right) {
  const ThreadContext* tc = platform_installed_tc();
  if (tc != nullptr && tc->ExecTable != 0) {
    auto* g = reinterpret_cast<ExecTableBlock*>(tc->ExecTable);
    if (ArrAfterAssignCommon(g, left)) return;
  }
  ArrAfterAssign(left, right);
}

// The plain routines of the sum and difference cells of the float, int64
// and int columns (row RowPlusEq or RowMinusEq, type t 4..6).
[[gnu::always_inline]] inline uint64_t PlainSum(uint64_t row, uint64_t t) {
  using Update = void (*)(void*, const void*);
  static constexpr Update kPlus[] = {&ExecPlusEq_FLOAT, &COP_ExecPlusEq_INT64, &COP_ExecPlusEq_INT};
  static constexpr Update kMinus[] = {&ExecMinusEq_FLOAT, &COP_ExecMinusEq_INT64, &COP_ExecMinusEq_INT};
  return reinterpret_cast<uint64_t>(row == RowPlusEq ? kPlus[t - kTypeFloat] : kMinus[t - kTypeFloat]);
}

// The common case of Binary in one pass: a left variant holding a number
// (float, int64 or int) and a right operand of that same type, given as
// itself or as a variant holding it (its value word's address). The way
// below comes to the same for it: no conversion, the cell of the left's
// type on the two value words (a plain sum or difference made in line), a
// float's or an int64's truth made an int.
// False, with nothing done, for every other case.
[[gnu::always_inline]] inline bool SameNumberBinary(ExecFuncTable* table, uint64_t row, Variant* left,
                                                    const void* right, uint64_t right_type) {
  const uint64_t t = VariantTypeCode(left);
  if (t - kTypeFloat > 2 || right == nullptr) return false;
  if (right_type != t) {
    if (right_type != kTypeVariant) return false;
    const auto* v = reinterpret_cast<const Variant*>(static_cast<const char*>(right) - 8);
    if (VariantTypeCode(v) != t) return false;
  }
  const uint64_t routine = CellRoutine(table, row, t);
  if ((row == RowPlusEq || row == RowMinusEq) && routine == PlainSum(row, t)) {
    // The plain sum or difference of the cell, made here.
    // The left variant may lie misaligned (a packed frame): its value word
    // is read and written by copy.
    const uint64_t r = LoadU(right);
    uint64_t* lv = VariantWord(left, offsetof(Variant, value));
    if (t == kTypeFloat) {
      StoreD(lv, row == RowPlusEq ? LoadD(lv) + LoadD(right) : LoadD(lv) - LoadD(right));
    } else {
      StoreWordAt(lv, row == RowPlusEq ? LoadU(lv) + r : LoadU(lv) - r);
    }
  } else if (routine != 0) {
    FaultOnZeroIntDivisor(row, t, right);
    ExecCallCell(routine, table, reinterpret_cast<uint64_t>(VariantWord(left, offsetof(Variant, value))),
                 reinterpret_cast<uint64_t>(right), right_type, 0);
    if (t != kTypeInt && IsTruthRow(row)) BecomeTruth(left, VariantValue(left));
  }
  if (IsUpdateRow(row)) AfterUpdate(left, right);
  return true;
}

// Not in line: its callers make the common case first (each r12 entry's
// body with its row known), then come here.
__attribute__((noinline)) int64_t Binary(ExecFuncTable* table, uint64_t row, Variant* left,
                                         const void* right, uint64_t right_type) {
  Operand r;
  ResolveRight(right, right_type, &r);
  uint64_t t = VariantTypeCode(left);
  if (r.type != kTypeEmpty || (r.empty && t != kTypeEmpty)) {
    if (t == kTypeEmpty) {
      // The left variant becomes a zero of the right operand's type.
      t = r.type;
      if (IsTripleType(t)) {
        void* block = AllocSFill(kValueBlockBytes, 0);
        if (block == nullptr) return 0;
        StoreWordAt(VariantWord(left, offsetof(Variant, value)), reinterpret_cast<uint64_t>(block));
      }
      StoreWordAt(VariantWord(left, offsetof(Variant, type)), t);
    }
    const uint64_t routine = t >= kTypeI64_3 && t <= kTypeString ? CellRoutine(table, row, t) : 0;
    void* lv = routine != 0 ? LeftValue(left, t) : nullptr;
    if (lv != nullptr) {
      const uint64_t l = reinterpret_cast<uint64_t>(lv);
      if (SameLayout(r.type, t)) {
        FaultOnZeroIntDivisor(row, t, r.value);
        ExecCallCell(routine, table, l, reinterpret_cast<uint64_t>(r.value), right_type, 0);
      } else {
        Temp temp = {};  // an empty right stays this zero
        if (!r.empty)
          ExecConvertWith(table, &temp, r.value, static_cast<int64_t>(t), static_cast<int64_t>(r.type));
        FaultOnZeroIntDivisor(row, t, &temp);
        ExecCallCell(routine, table, l, reinterpret_cast<uint64_t>(&temp), t, 0);
        if (t == kTypeString && !StrNoBuffer(temp.slot.buffer)) FreeCh(&temp.slot.buffer);
      }
      if (IsTripleType(t) && (row == RowEqEq || row == RowNotEq)) {
        // The truth value moves into the value word; the variant is an int.
        const uint64_t truth = LoadU(lv);
        FreeS(lv);
        BecomeTruth(left, truth);
      } else if (!IsTripleType(t) && t != kTypeInt && IsTruthRow(row)) {
        BecomeTruth(left, VariantValue(left));  // a string's length word is its value word
      }
    }
  }
  if (IsUpdateRow(row)) ArrAfterAssign(left, right);
  return 0;
}

// Increment and decrement of an empty variant give the int 1 and -1.
int64_t Unary(ExecFuncTable* table, uint64_t row, Variant* v) {
  const uint64_t t = VariantTypeCode(v);
  if (t == kTypeEmpty && (row == RowInc || row == RowDec)) {
    StoreWordAt(VariantWord(v, offsetof(Variant, type)), kTypeInt);
    StoreWordAt(VariantWord(v, offsetof(Variant, value)), row == RowInc ? 1 : ~uint64_t{0});
  } else if (t >= kTypeI64_3 && t <= kTypeString) {
    const uint64_t routine = CellRoutine(table, row, t);
    void* value = LeftValue(v, t);
    if (routine != 0 && value != nullptr)
      ExecCallCell(routine, table, reinterpret_cast<uint64_t>(value), 0, 0, 0);
  }
  if (row == RowInc || row == RowDec) ArrAfterAssign(v, nullptr);
  return 0;
}

// The logical-not routine of type code t: the caller's service table, or
// for a table without one the routines the service tables hold.
uint64_t LogNotRoutine(const ExecFuncTable* table, uint64_t t) {
  if (table->ServiceTable != 0)
    return reinterpret_cast<const ExecServiceTable*>(table->ServiceTable)->LogNot[t];
  switch (t) {
    case kTypeI64_3:
      return reinterpret_cast<uint64_t>(&ExecLogNot_I64_3);
    case kTypeColor:
    case kTypeVector:
      return reinterpret_cast<uint64_t>(&ExecLogNot_COLOR);
    case kTypeFloat:
      return reinterpret_cast<uint64_t>(&ExecLogNot_FLOAT);
    case kTypeInt64:
      return reinterpret_cast<uint64_t>(&ExecLogNot_INT64);
    case kTypeInt:
      return reinterpret_cast<uint64_t>(&ExecLogNot_INT);
    default:
      return 0;
  }
}

}  // namespace

namespace zav {

int64_t VariantOpWith(ExecFuncTable* table, uint64_t row, Variant* left, const void* right,
                      uint64_t right_type) {
  table = TableOrTemplate(table);
  switch (row) {
    case RowEq:
      return ExecEqVariantWith(table, left, right, right_type, 0);
    case RowUnNot:
    case RowUnMinus:
    case RowUnPlus:
    case RowInc:
    case RowDec:
      return Unary(table, row, left);
    default:
      if (row >= kTypedOpRows) return 0;
      if (SameNumberBinary(table, row, left, right, right_type)) return 0;
      return Binary(table, row, left, right, right_type);
  }
}

int64_t VariantLogNotWith(ExecFuncTable* table, Variant* operand) {
  table = TableOrTemplate(table);
  const uint64_t t = VariantTypeCode(operand);
  if (t < kTypeI64_3 || t > kTypeString) return 0;
  const uint64_t routine = LogNotRoutine(table, t);
  void* value = LeftValue(operand, t);
  if (routine != 0 && value != nullptr)
    ExecCallCell(routine, table, reinterpret_cast<uint64_t>(value), 0, 0, 0);
  return 0;
}

}  // namespace zav

extern "C" {

// The bodies of the r12 entries (value_thunks.S).
#define ZAV_VARIANT_BINARY_BODY(name, row)                                             \
  ZAV_ENTRY int64_t name##_Body(Variant* left, const void* right, uint64_t right_type, \
                                ExecFuncTable* table) {                                \
    table = PlausibleTable(table);                                                     \
    if (SameNumberBinary(table, row, left, right, right_type)) return 0;               \
    return Binary(table, row, left, right, right_type);                                \
  }
#define ZAV_VARIANT_UNARY_BODY(name, row)                                 \
  ZAV_ENTRY int64_t name##_Body(Variant* operand, ExecFuncTable* table) { \
    return Unary(PlausibleTable(table), row, operand);                    \
  }
ZAV_VARIANT_BINARY_OPS(ZAV_VARIANT_BINARY_BODY)
ZAV_VARIANT_UNARY_OPS(ZAV_VARIANT_UNARY_BODY)
#undef ZAV_VARIANT_BINARY_BODY
#undef ZAV_VARIANT_UNARY_BODY

ZAV_ENTRY int64_t ExecLogNot_VARIANT_Body(Variant* operand, ExecFuncTable* table) {
  return VariantLogNotWith(PlausibleTable(table), operand);
}

}  // extern "C"
