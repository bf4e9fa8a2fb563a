// ExecConvert: the conversion of one value into a value of another type,
// for the casts and implicit conversions that compiled code does not make
// inline, and for the services that turn a value into text.
//
// Type codes: 0 no value, 1..10 the value types (8 a variant: the three-
// component types keep their components in a value block), the C-typed
// codes of raw memory (0x101-0x106, 0x201-0x204, 0x301), and -1 as a target
// only: a typed value record (a type word, then the value in place).
//
// Numbers and three-component values become text through the printf
// family (at most 512 characters); text becomes numbers through the number
// reader of the text support, each read in a mode of its own (typed
// reading, or for the int target the process's NumberFormatMode), so that
// no conversion reads in a mode another thread chose. Assignment "by type
// t" is the Eq cell of column t - 1 of the caller's function table, which
// nested conversions pass on. A pair that no rule lists leaves the target
// unchanged; text that is not a number gives 0, never an error.
#include "exec/detail/values_internal.h"
#include "text/text.h"

extern "C" {
volatile int64_t NumberFormatMode = 0;
}

using namespace zav;
using namespace zav::exec;

namespace {

// Number ends for the readers (the CharInSet notation: \\ a backslash, \0
// the end of the text). The int64 and int targets stop at a point, the
// double and three-component targets read through it.
constexpr const char* kConvDelimsWithPoint = "*{}[]();.-><\"':`!@#$%^&=+/|?,~ \\\\\\0";
constexpr const char* kConvDelimsNoPoint = "*{}[]();-><\"':`!@#$%^&=+/|?,~ \\\\\\0";

constexpr uint64_t kTextMax = 512;
constexpr uint64_t kWorkBytes = 520;
constexpr int64_t kRecordTarget = -1;

inline bool Between(int64_t v, uint64_t lo, uint64_t hi) {
  return v >= static_cast<int64_t>(lo) && v <= static_cast<int64_t>(hi);
}

inline bool IsIntTarget(int64_t t) {
  return t == kTypeInt || t == kTypeInt64 ||
         (IsRawNumType(static_cast<uint64_t>(t)) != 0 && t != static_cast<int64_t>(kRawPtr));
}

// Whether c ends a number under delims (the CharInSet notation of the
// lists above: \\ a backslash, \0 the end of the text).
bool EndsNumber(char c, const char* delims) {
  if (c == 0) return true;
  for (const char* q = delims; *q != 0; ++q) {
    if (*q != '\\') {
      if (*q == c) return true;
      continue;
    }
    if (q[1] == 0) break;
    ++q;
    if (*q == '\\' && c == '\\') return true;
  }
  return false;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The end of a number written with a signed exponent ("1e-5", "2.5e+3"),
// whose sign the lists would take for the end of the number: the first
// character after the exponent's digits, when that ends the number under
// delims; null for every other text.
const char* SignedExponentEnd(const char* p, const char* delims) {
  if (*p == '-') ++p;
  if (p[0] == '0' && p[1] == 'x') return nullptr;  // hexadecimal: an e is a digit
  const char* q = p;
  while (!EndsNumber(*q, delims)) ++q;
  if ((*q != '-' && *q != '+') || q - p < 2 || q[-1] != 'e' || !(IsDigit(q[-2]) || q[-2] == '.') ||
      !IsDigit(q[1])) {
    return nullptr;
  }
  q += 2;
  while (IsDigit(*q)) ++q;
  return EndsNumber(*q, delims) ? q : nullptr;
}

// One number read from text: 0 when none, 1 an integer (in i), 2 a
// floating-point number (in d).
int ReadTyped(const char** cursor, const char* delims, int64_t* i, double* d) {
  if (**cursor == 0) return 0;
  int64_t kind = 0;
  uint64_t bits = 0;
  // The exponent's sign is read as part of the number: the number is read
  // from a copy of its own characters, which runs to the copy's end.
  char copy[400];
  const char* end = SignedExponentEnd(*cursor, delims);
  if (end != nullptr && end - *cursor < static_cast<int64_t>(sizeof copy)) {
    const auto n = static_cast<size_t>(end - *cursor);
    std::memcpy(copy, *cursor, n);
    copy[n] = 0;
    const char* c = copy;
    if (TStrUtil(10).StrToNumber(&c, nullptr, &kind, &bits) != 0) return 0;
    *cursor += c - copy;
  } else if (TStrUtil(10).StrToNumber(cursor, delims, &kind, &bits) != 0) {
    return 0;
  }
  if (kind == 2) {
    std::memcpy(d, &bits, 8);
    return 2;
  }
  *i = static_cast<int64_t>(bits);
  return 1;
}

// The text of a string slot, null when it has none (no buffer, or a
// damaged slot). The slot is read at any byte: a packed frame may put a
// string parameter right after a narrow local.
const char* TextOf(const StringSlot* s) {
  const uint64_t buffer = SlotBuffer(s);
  if (StrNoBuffer(buffer) || SlotLength(s) > kStrLengthLimit || (buffer & 7) != 0) return nullptr;
  return reinterpret_cast<const char*>(buffer);
}

// Three numbers from text: component by component, one character skipped
// after each number read; a failed read and the end of the text make the
// rest 0. as_int: an I64_3 target (floating-point numbers truncated), else
// three doubles (integers converted as signed values).
void TripleFromText(void* target, const StringSlot* s, bool as_int) {
  const char* p = TextOf(s);
  bool reading = p != nullptr;
  for (int c = 0; c < 3; ++c) {
    int64_t i = 0;
    double d = 0.0;
    int got = reading ? ReadTyped(&p, kConvDelimsNoPoint, &i, &d) : 0;
    if (got == 0) reading = false;
    if (as_int) {
      StoreI(At(target, c), got == 2 ? TruncToInt64(d) : (got == 1 ? i : 0));
    } else {
      StoreD(At(target, c), got == 1 ? static_cast<double>(i) : (got == 2 ? d : 0.0));
    }
    if (reading && *p != 0) ++p;
  }
}

// (c0 + c1 + c2) summed as doubles in that order.
double Sum3(const void* src, uint64_t s) {
  double a[3];
  for (int c = 0; c < 3; ++c)
    a[c] = s == kTypeI64_3 ? static_cast<double>(LoadI(At(src, c))) : LoadD(At(src, c));
  double sum = a[0] + a[1];
  return sum + a[2];
}

// The integer average of three components: the sum truncated, divided by
// 3.0 and truncated again.
int64_t Average3(const void* src, uint64_t s) {
  const int64_t t = TruncToInt64(Sum3(src, s));
  return TruncToInt64(static_cast<double>(t) / 3.0);
}

// Targets 1, 2 and 3.
void ToTriple(int64_t target_type, void* target, const void* src, uint64_t s) {
  const bool to_int = target_type == kTypeI64_3;
  switch (s) {
    case kTypeI64_3:  // to three doubles
      for (int c = 0; c < 3; ++c) StoreD(At(target, c), static_cast<double>(LoadI(At(src, c))));
      return;
    case kTypeColor:
    case kTypeVector:
      for (int c = 0; c < 3; ++c) {
        if (to_int) {
          StoreI(At(target, c), TruncToInt64(LoadD(At(src, c))));
        } else {
          StoreU(At(target, c), LoadU(At(src, c)));  // the other three-double type
        }
      }
      return;
    case kTypeFloat:
      for (int c = 0; c < 3; ++c) {
        if (to_int) {
          StoreI(At(target, c), TruncToInt64(LoadD(src)));
        } else {
          StoreD(At(target, c), LoadD(src));
        }
      }
      return;
    case kTypeInt64:
    case kTypeInt:
      for (int c = 0; c < 3; ++c) {
        if (to_int) {
          StoreI(At(target, c), LoadI(src));
        } else {
          StoreD(At(target, c), static_cast<double>(LoadI(src)));
        }
      }
      return;
    case kTypeString:
      TripleFromText(target, static_cast<const StringSlot*>(src), to_int);
      return;
    default:
      return;
  }
}

// The int target from text: the integer reading of NumberFormatMode (in
// typed reading, the integer or the truncated floating-point number).
void IntFromText(void* target, const StringSlot* s) {
  StoreI(target, 0);
  const char* p = TextOf(s);
  if (p == nullptr) return;
  const int64_t mode = NumberFormatMode;
  if (mode == 10) {
    int64_t i = 0;
    double d = 0.0;
    const int got = ReadTyped(&p, kConvDelimsWithPoint, &i, &d);
    StoreI(target, got == 1 ? i : (got == 2 ? TruncToInt64(d) : 0));
    return;
  }
  int64_t value = 0;
  if (TStrUtil(mode).StrToNumber(&p, kConvDelimsWithPoint, &value, nullptr) == 0)
    StoreI(target, value);
}

// Targets 4, 5 and 6.
void ToScalar(int64_t target_type, void* target, const void* src, uint64_t s) {
  if (IsRawNumType(s) != 0) {
    const uint64_t v = ReadRawInt(src, s);
    if (target_type == kTypeFloat) {
      StoreD(target, static_cast<double>(static_cast<int64_t>(v)));
    } else {
      StoreU(target, v);
    }
    return;
  }
  switch (s) {
    case kTypeI64_3:
    case kTypeColor:
    case kTypeVector:
      if (target_type == kTypeFloat) {
        StoreD(target, Sum3(src, s) / 3.0);
      } else {
        StoreI(target, Average3(src, s));
      }
      return;
    case kTypeFloat:
      StoreI(target, TruncToInt64(LoadD(src)));
      return;
    case kTypeInt64:
    case kTypeInt:
      if (target_type == kTypeFloat) {
        StoreD(target, static_cast<double>(LoadI(src)));
      } else {
        StoreU(target, LoadU(src));
      }
      return;
    case kTypeString: {
      const auto* slot = static_cast<const StringSlot*>(src);
      if (target_type == kTypeInt) {
        IntFromText(target, slot);
        return;
      }
      const char* p = TextOf(slot);
      int64_t i = 0;
      double d = 0.0;
      const bool to_double = target_type == kTypeFloat;
      const int got =
          p != nullptr
              ? ReadTyped(&p, to_double ? kConvDelimsNoPoint : kConvDelimsWithPoint, &i, &d)
              : 0;
      if (to_double) {
        StoreD(target, got == 1 ? static_cast<double>(i) : (got == 2 ? d : 0.0));
      } else {
        StoreI(target, got == 1 ? i : (got == 2 ? TruncToInt64(d) : 0));
      }
      return;
    }
    case kTypeObject:
      if (target_type == kTypeInt) StoreU(target, LoadU(src));
      return;
    default:
      return;
  }
}

// Puts the text into a new chunk of the target slot, replacing its old
// one under the slot's address stripe.
void PutSlotText(void* target, const char* text, int64_t length) {
  auto* slot = static_cast<StringSlot*>(target);
  uint32_t first = 0;
  uint32_t second = 0;
  const uint64_t a = reinterpret_cast<uint64_t>(target);
  AddrStripeLockPair(a, a, &first, &second);
  SetSlotLength(slot, static_cast<uint64_t>(length));
  uint64_t* const buffer = SlotBufferWord(slot);
  if (!StrNoBuffer(LoadWordAt(buffer))) {
    if ((LoadWordAt(buffer) & 7) == 0) {
      FreeCh(buffer);
    } else {
      StoreWordAt(buffer, 0);  // a damaged word: its chunk is abandoned
    }
  }
  char* chunk = AllocCh(buffer, length + 1);
  if (chunk != nullptr) {
    MemCopy_Ch(chunk, text, static_cast<uint64_t>(length), "ExecConvert");
    chunk[length] = 0;
  } else {
    SetSlotLength(slot, 0);
  }
  AddrStripeUnlockPair(first, second);
}

// Target 7: the text of the value in a new chunk of the target slot,
// replaced under the slot's address stripe.
void ToText(void* target, const void* src, uint64_t s) {
  if ((s == kTypeInt || s == kTypeInt64) && LoadI(src) >= 0) {
    // A number of no sign reads the same under every integer format: its
    // decimal digits, made here without the format engine's work buffer.
    char digits[24];
    const int64_t count = FmtDecimal(LoadI(src), digits + sizeof digits - 1, 0);
    PutSlotText(target, digits + sizeof digits - count, count);
    return;
  }
  auto* work = static_cast<char*>(AllocSFill(kWorkBytes, 0));
  if (work == nullptr) return;
  int64_t length = 0;
  // "%m'513'" bounds the text to 512 characters.
  switch (s) {
    case kTypeColor:
    case kTypeVector:
      length = PrintfToString(work, "%m'513'%f %f %f", LoadD(At(src, 0)), LoadD(At(src, 1)),
                              LoadD(At(src, 2)));
      break;
    case kTypeI64_3:
      length = PrintfToString(work, "%m'513'%Q %Q %Q", LoadU(At(src, 0)), LoadU(At(src, 1)),
                              LoadU(At(src, 2)));
      break;
    case kTypeFloat:
      length = PrintfToString(work, "%m'513'%f", LoadD(src));
      break;
    case kTypeInt64:
    case kTypeInt: {
      const int64_t v = LoadI(src);
      if (v < 0) NegTextLog(nullptr, 0);
      const bool sign = SignedIntText() != 0;
      const char* format =
          s == kTypeInt64 ? (sign ? "%m'513'%6" : "%m'513'%Q") : (sign ? "%m'513'%i" : "%m'513'%d");
      length = PrintfToString(work, format, v);
      break;
    }
    default:
      if (IsRawNumType(s) != 0) {
        const uint64_t v = ReadRawInt(src, s);
        length =
            PrintfToString(work, s >= kRawChar && s <= kRawInt64 ? "%m'513'%i" : "%m'513'%d", v);
      }
      break;
  }
  if (length < 0) length = 0;
  if (static_cast<uint64_t>(length) > kTextMax) length = static_cast<int64_t>(kTextMax);
  PutSlotText(target, work, length);
  FreeS(work);
}

// True when the source's storage lies inside the target variant (its three
// words or its value block).
bool InsideVariant(const Variant* v, const void* src) {
  const auto a = reinterpret_cast<uint64_t>(src);
  const auto base = reinterpret_cast<uint64_t>(v);
  if (a >= base && a < base + sizeof(Variant)) return true;
  if (IsTripleType(VariantTypeCode(v)) && v->value >= kPlausibleAddressMin)
    return a >= v->value && a < v->value + kValueBlockBytes;
  return false;
}

// Assignment into a variant through the table's variant Eq cell, with the
// source's own type code and destination kind 0 (which gives back what the
// variant held).
void AssignIntoVariant(ExecFuncTable* table, Variant* target, const void* src, uint64_t s) {
  const uint64_t routine = CellRoutine(table, RowEq, kTypeVariant);
  if (routine != 0)
    ExecCallCell(routine, table, reinterpret_cast<uint64_t>(target),
                 reinterpret_cast<uint64_t>(src), s, 0);
}

// The object path: the variant target (T = 8) is cleared under the
// executive semaphore and takes the reference; a reference word (T = 10)
// takes it by object assignment.
void ObjectInto(int64_t target_type, void* target, const void* src) {
  if (target_type == kTypeObject) {
    ExecEqObjFast(static_cast<uint64_t*>(target), static_cast<const uint64_t*>(src), 15);
    return;
  }
  auto* v = static_cast<Variant*>(target);
  ClearVariantLocked(v);
  v->type = kTypeObject;
  ExecEqObjFast(&v->value, static_cast<const uint64_t*>(src), 15);
}

// Target 8. The variant's previous contents are given back first; a source
// that lies inside the variant goes through a temporary variant.
void ToVariant(ExecFuncTable* table, Variant* target, const void* src, uint64_t s) {
  uint64_t temp = 0;
  if (IsRawNumType(s) != 0) {
    temp = ReadRawInt(src, s);
    src = &temp;
    s = s == kRawQword || s == kRawInt64 || s == kRawPtr ? kTypeInt64 : kTypeInt;
  }
  if (s == kTypeObject) {
    ObjectInto(kTypeVariant, target, src);
    return;
  }
  if (s < kTypeI64_3 || s > kTypeString) return;
  if (InsideVariant(target, src)) {
    Variant copy = {};
    AssignIntoVariant(table, &copy, src, s);
    AssignIntoVariant(table, target, &copy, kTypeVariant);
    ClearVariant(&copy);
    return;
  }
  AssignIntoVariant(table, target, src, s);
}

// Target -1: a type word, then the value in place.
void ToRecord(ExecFuncTable* table, void* target, const void* src, uint64_t s) {
  // The record may lie misaligned (a variant in a packed frame): its words
  // are written by copy.
  uint64_t* words = static_cast<uint64_t*>(target);
  if (s == kTypeString) {
    StoreWordAt(&words[0], kTypeInt64);
    StoreWordAt(&words[1], 0);
    const char* p = TextOf(static_cast<const StringSlot*>(src));
    if (p == nullptr) return;
    int64_t i = 0;
    double d = 0.0;
    const int got = ReadTyped(&p, kConvDelimsWithPoint, &i, &d);
    if (got == 1) {
      StoreI(&words[1], i);
    } else if (got == 2) {
      StoreWordAt(&words[0], kTypeFloat);
      StoreD(&words[1], d);
    }
    return;
  }
  uint64_t temp = 0;
  if (IsRawNumType(s) != 0) {
    temp = ReadRawInt(src, s);
    src = &temp;
    s = s == kRawQword || s == kRawInt64 || s == kRawPtr ? kTypeInt64 : kTypeInt;
  }
  if (s < kTypeI64_3 || s > kTypeVariant) return;
  StoreWordAt(&words[0], s);
  AssignByType(table, s, &words[1], src);
}

// C-typed targets: through an int (or, for the raw floats, a double)
// temporary converted by a nested ExecConvert, stored at the target's
// width.
void ToRaw(ExecFuncTable* table, int64_t target_type, void* target, const void* src, int64_t s) {
  if (target_type == kRawFloat32 || target_type == kRawDouble) {
    double d = 0.0;
    ExecConvertWith(table, &d, src, kTypeFloat, s);
    if (target_type == kRawDouble) {
      StoreD(target, d);
    } else {
      const float f = static_cast<float>(d);
      std::memcpy(target, &f, 4);
    }
    return;
  }
  int64_t i = 0;
  ExecConvertWith(table, &i, src, kTypeInt, s);
  std::memcpy(target, &i, RawWidth(static_cast<uint64_t>(target_type)));
}

// The empty source (code 0): the target becomes an empty value of its type.
void Clear(ExecFuncTable* table, int64_t target_type, void* target) {
  if (target_type == kTypeString) {
    const StringSlot empty = {0, 0};
    AssignByType(table, kTypeString, target, &empty);
    return;
  }
  // A typed value record (the copy of an empty variant that an ordered
  // comparison works on) becomes the empty record, as it does for a
  // variant source that holds nothing: left as it was, it kept what an
  // earlier operation had left in the temporary (a truth value read as
  // the zero that the empty operand stands for).
  if (target_type == kRecordTarget) {
    uint64_t* words = static_cast<uint64_t*>(target);
    StoreWordAt(&words[0], 0);
    StoreWordAt(&words[1], 0);
    return;
  }
  uint64_t bytes = 0;
  if (IsTripleType(static_cast<uint64_t>(target_type))) {
    bytes = 24;
  } else if (target_type == kTypeFloat || target_type == kTypeInt64 || target_type == kTypeInt) {
    bytes = 8;
  } else if (target_type == kRawFloat32 || target_type == kRawDouble ||
             IsRawNumType(static_cast<uint64_t>(target_type)) != 0) {
    bytes = RawWidth(static_cast<uint64_t>(target_type));
  }
  if (bytes != 0) std::memset(target, 0, bytes);
}

}  // namespace

namespace zav {

int64_t ExecConvertWith(ExecFuncTable* table, void* target, const void* source, int64_t target_type,
                        int64_t source_type) {
  table = TableOrTemplate(table);
  int64_t T = target_type;
  int64_t S = source_type;
  const auto uS = [&] { return static_cast<uint64_t>(S); };

  // 1. An array read as an integer is logged.
  if (S == kTypeArray && IsIntTarget(T)) Obj2IntLog(kTypeArray);
  // 2. The empty source clears the target.
  if (S == kTypeEmpty && reinterpret_cast<uint64_t>(target) >= kPlausibleAddressMin) {
    Clear(table, T, target);
    return 0;
  }
  // 3. Nothing to read.
  if (S == kTypeEmpty || S == kTypeArray) return 0;
  if (reinterpret_cast<uint64_t>(target) < kPlausibleAddressMin || reinterpret_cast<uint64_t>(source) < kPlausibleAddressMin)
    return 0;
  // 4. No target type: the target takes the source's type.
  if (T == kTypeEmpty) {
    if (Between(S, kTypeI64_3, kTypeVariant)) {
      AssignByType(table, uS(), target, source);
    } else if (S == kTypeObject) {
      ObjectInto(kTypeObject, target, source);
    } else if (RawWidth(uS()) != 0) {
      std::memcpy(target, source, RawWidth(uS()));
    }
    return 0;
  }
  // 5. Equal types: a plain assignment.
  if (T == S) {
    if (S == kTypeObject) {
      ObjectInto(kTypeObject, target, source);
    } else if (Between(S, kTypeI64_3, kTypeVariant)) {
      if (S == kTypeVariant) {
        AssignIntoVariant(table, static_cast<Variant*>(target), source, kTypeVariant);
      } else {
        AssignByType(table, uS(), target, source);
      }
    } else if (RawWidth(uS()) != 0) {
      std::memcpy(target, source, RawWidth(uS()));
    }
    return 0;
  }
  // 6. An array or object held by a variant, read as an integer.
  const auto* var = static_cast<const Variant*>(source);
  const uint64_t t = S == kTypeVariant ? VariantTypeCode(var) : uS();
  if ((t == kTypeArray || t == kTypeObject) && IsIntTarget(T)) Obj2IntLog(t);

  // 7. A variant source converts as the value it holds.
  if (S == kTypeVariant) {
    // The variant may lie misaligned (a packed frame): its words are read
    // by copy.
    if (IsTripleType(t)) {
      const uint64_t block = VariantValue(var);
      if (block < kPlausibleAddressMin) return 0;
      source = reinterpret_cast<const void*>(block);
      S = static_cast<int64_t>(t);
    } else if (t >= kTypeFloat && t <= kTypeString) {
      source = reinterpret_cast<const char*>(var) + offsetof(Variant, value);
      S = static_cast<int64_t>(t);
    } else if (t == kTypeEmpty) {
      if (T == kTypeString) {
        Clear(table, T, target);
      } else if (T == kTypeVariant) {
        ClearVariant(static_cast<Variant*>(target));
      } else if (T == kRecordTarget) {
        static_cast<uint64_t*>(target)[0] = 0;
        static_cast<uint64_t*>(target)[1] = 0;
      }
      return 0;
    } else if (t >= kPlausibleAddressMin) {
      S = kTypeInt;  // a bare object reference where a variant was expected
    } else if (IsRawNumType(t) != 0 || t == kRawFloat32 || t == kRawDouble) {
      source = &var->value;  // a C-typed code in the type word
      S = static_cast<int64_t>(t);
    } else if (t == kTypeObject) {
      if (T == kTypeVariant) {
        AssignIntoVariant(table, static_cast<Variant*>(target), source, kTypeVariant);
        return 0;
      }
      source = &var->value;
      S = kTypeObject;
    } else if (t == kTypeArray) {
      if (T == kTypeVariant)
        AssignIntoVariant(table, static_cast<Variant*>(target), source, kTypeVariant);
      return 0;
    } else {
      return 0;
    }
    if (S == T) {
      if (S == kTypeObject) {
        ObjectInto(kTypeObject, target, source);
      } else if (Between(S, kTypeI64_3, kTypeString)) {
        AssignByType(table, uS(), target, source);
      } else if (RawWidth(uS()) != 0) {
        std::memcpy(target, source, RawWidth(uS()));
      }
      return 0;
    }
  }

  // The raw floats convert as doubles.
  double widened = 0.0;
  if (S == kRawDouble) {
    S = kTypeFloat;
  } else if (S == kRawFloat32) {
    widened = ReadRawFloat32(source);
    source = &widened;
    S = kTypeFloat;
  }
  if (S == T && S == kTypeFloat) {
    AssignByType(table, kTypeFloat, target, source);
    return 0;
  }

  // 8. By the target type.
  if (T == kRawFloat32 || T == kRawDouble || IsRawNumType(static_cast<uint64_t>(T)) != 0) {
    ToRaw(table, T, target, source, S);
  } else if (T == kTypeI64_3 || T == kTypeColor || T == kTypeVector) {
    ToTriple(T, target, source, uS());
  } else if (T == kTypeFloat || T == kTypeInt64 || T == kTypeInt) {
    ToScalar(T, target, source, uS());
  } else if (T == kTypeString) {
    ToText(target, source, uS());
  } else if (T == kTypeVariant) {
    ToVariant(table, static_cast<Variant*>(target), source, uS());
  } else if (T == kRecordTarget) {
    ToRecord(table, target, source, uS());
  }
  return 0;
}

}  // namespace zav

extern "C" {

// The r12 entry's body (value_thunks.S).
ZAV_ENTRY int64_t ExecConvert_Body(void* target, const void* source, int64_t target_type,
                                   int64_t source_type, ExecFuncTable* table) {
  return ExecConvertWith(PlausibleTable(table), target, source, target_type, source_type);
}

}  // extern "C"
