// The script print format: FormatPrintArgs, the one formatting engine
// behind the print built-ins and the string built-ins s_Print and s_print.
//
// It shares the directive letters, the piece kinds and the piece writer
// FmtOut with the runtime's printf family, but takes its values from the
// script's argument array (one pointer per value, in call order), has the
// vector directives P and p and no u, and reads its groups in its own way:
// a quote right behind a directive opens its modifier, and the piece is
// written as soon as the modifier has been read.
#include <cstring>

#include <string.h>

#include "memory/memory.h"
#include "platform/platform.h"
#include "text/format/printf_internal.h"
#include "text/text.h"

namespace {

// Set while a print into a string has been refused: a count or a text past
// kPrintStringLimit. The writer appends nothing more, and the walk's end
// empties the string.
thread_local bool t_appendRefused = false;

bool IntoString(const zav::FmtState* st) { return st->Hook == PrintAppendWriter; }

// A repeat or fill count for a print into a string that reaches the limit
// refuses the print; 0 stands for it then.
uint64_t CheckedCount(const zav::FmtState* st, uint64_t count) {
  if (!IntoString(st) || count < kPrintStringLimit) return count;
  t_appendRefused = true;
  return 0;
}

using zav::FmtState;
using zav::text_detail::AreaOf;
using zav::text_detail::FmtArea;
using zav::text_detail::LayFloat;

constexpr uint64_t kBufferLimit = 4000;
constexpr const char* kNumberStops = "<>'\\0";
constexpr const char* kQuoteStop = "'\\0";

// The values of the call: entries 1 .. count - 2 of the argument array
// (before the classes words, when the compile gave them); the print
// built-in's name and the argument number of the first value (null and 0
// when the caller names none), for a refusal.
struct Values {
  uint64_t* const* args;
  int64_t next = 1;
  int64_t end;  // one past the last value
  const char* name = nullptr;
  int64_t first = 0;
  uint64_t* const* classWords = nullptr;  // the compile's classes words, or null: all Unknown
  bool twoBitClasses = false;             // one classes word of the first form
  int64_t refused = 0;  // the place of the first value refused, from 1 (0: none)
  // Why it was refused: the directive letter and the hint's ends, or null
  // for a %s value whose class is not known and that holds no text.
  char refusedLetter = 0;
  const char* refusedTakes = nullptr;
  const char* refusedMend = nullptr;
  const uint64_t* Take() { return next < end ? args[next++] : nullptr; }
  // The class the compile gave the value taken last (Unknown when it gave none).
  uint64_t LastGiven() const;
  // The class of the value taken last, a variant's and a text cell's read
  // from the type word in front of the value.
  uint64_t LastClass() const;
  // The three doubles of the vector value taken last (v): a variant holds
  // them in a value block its value word points to.
  const uint64_t* LastVector(const uint64_t* v) const;
  void Refuse(char letter, const char* takes, const char* mend) {
    if (refused != 0) return;
    refused = next - 1;
    refusedLetter = letter;
    refusedTakes = takes;
    refusedMend = mend;
  }
};

int64_t ReadInt(const uint64_t* p) {
  int64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

double ReadDouble(const uint64_t* p, int index) {
  double v;
  std::memcpy(&v, reinterpret_cast<const char*>(p) + 8 * index, 8);
  return v;
}

// The text of a string variable, or null when it has none.
const char* VariableText(const uint64_t* var) {
  uint64_t t;
  std::memcpy(&t, var + 1, sizeof t);  // the variable may lie misaligned
  return t == 0 || t == ~uint64_t{0} ? nullptr : reinterpret_cast<const char*>(t);
}

// The type codes of a variant that the print format tells apart (the
// type word's lock bit cleared).
constexpr uint64_t kVariantLockBit = uint64_t{1} << 62;
constexpr uint64_t kVariantColor = 2;
constexpr uint64_t kVariantVector = 3;
constexpr uint64_t kVariantFloat = 4;
constexpr uint64_t kVariantInt64 = 5;
constexpr uint64_t kVariantInt = 6;
constexpr uint64_t kVariantString = 7;
constexpr uint64_t kVariantArray = 9;

uint64_t Values::LastGiven() const {
  const int64_t place = next - 2;  // from 0
  if (classWords == nullptr || place < 0) return PrintValueUnknown;
  if (twoBitClasses) return place < 32 ? (static_cast<uint64_t>(ReadInt(classWords[0])) >> (2 * place)) & 3 : 0;
  const uint64_t word = static_cast<uint64_t>(ReadInt(classWords[place / PRINT_CLASSES_PER_WORD]));
  return (word >> (PRINT_CLASS_BITS * (place % PRINT_CLASSES_PER_WORD))) & 15;
}

// The type code of the variant whose value word is v (its type word lies
// before it), the lock bit cleared.
uint64_t VariantTypeBefore(const uint64_t* v) {
  uint64_t type = 0;
  std::memcpy(&type, reinterpret_cast<const char*>(v) - 8, sizeof type);
  return type & ~kVariantLockBit;
}

uint64_t Values::LastClass() const {
  const uint64_t given = LastGiven();
  if (given != PrintValueVariant && given != PrintValueTextCell) return given;
  // The value is the value word of a variant: its type word lies before it.
  const uint64_t type = VariantTypeBefore(args[next - 1]);
  if (type == kVariantString) return PrintValueText;
  if (given == PrintValueTextCell) return PrintValueUnknown;  // a text array's cell that holds no text yet
  if (type == kVariantInt || type == kVariantInt64) {
    // An int 0 is what an element never stored reads as; its zero words
    // print as 0 under every directive (0.0, no text), and it is not refused.
    return ReadInt(args[next - 1]) == 0 ? PrintValueUnknown : PrintValueInt;
  }
  if (type == kVariantFloat) return PrintValueFloat;
  if (type == kVariantArray) return PrintValueArray;
  return PrintValueUnknown;
}

const uint64_t* Values::LastVector(const uint64_t* v) const {
  if (LastGiven() != PrintValueVariant) return v;
  const uint64_t type = VariantTypeBefore(v);
  if (type != kVariantVector && type != kVariantColor) return v;
  const uint64_t block = static_cast<uint64_t>(ReadInt(v));
  // A vector variant without its block yet holds no numbers: it prints as zeros.
  static const uint64_t kNoVector[3] = {0, 0, 0};
  return block == 0 ? kNoVector : reinterpret_cast<const uint64_t*>(block);
}

// Below this no word is the address of a text.
constexpr uint64_t kLowestText = 0x10000;
constexpr uint64_t kProbePage = 4096;

// Whether the bytes from t up to a NUL can be read: within the allocated
// run of the page allocator that holds t, or, for an address outside its
// reserve, page by page as far as each page reads without a fault.
bool ReadableText(uint64_t t) {
  if (t < kLowestText) return false;
  if (PgIsDataAddress(t) != 0) {
    // With the allocator's lock: t is any word a script gave, and a run freed
    // by another thread meanwhile gives back the table pages a walk without
    // the lock would read.
    const uint64_t run = PgRunBytesFrom(t);
    return run != 0 && std::memchr(reinterpret_cast<const void*>(t), 0, run) != nullptr;
  }
  for (uint64_t at = t;;) {
    const uint64_t room = kProbePage - (at & (kProbePage - 1));
    char byte = 0;
    if (platform_read_memory(at, &byte, 1) != 1) return false;
    if (std::memchr(reinterpret_cast<const void*>(at), 0, room) != nullptr) return true;
    at += room;
  }
}

// Refusals reported before the rest are passed over in silence (a print
// in a loop would repeat the same one).
constexpr uint64_t kRefusalReports = 20;
uint64_t g_refusalsReported = 0;

// The first value of the walk given to %s that held no text: the run-time
// form of the compile's refusal of a constant format, reported once the
// walk is over (on a line of its own after what it wrote to standard
// output).
void ReportRefusedValue(const Values& values, int64_t mode) {
  if (values.refused == 0) return;
  const char* source = nullptr;
  uint64_t line = 0;
  if (void (*count)(const char**, uint64_t*) = PrintRefusalHook; count != nullptr) count(&source, &line);
  if (__atomic_fetch_add(&g_refusalsReported, 1, __ATOMIC_RELAXED) >= kRefusalReports) return;
  const char* lead = mode == 0 ? "\r\n" : "";
  const char letter[2] = {values.refusedLetter, 0};
  // Where the print stands: " (FILE, string N)" after the error's first
  // sentence, as the other run-time errors of a value name it.
  char site[320] = "";
  if (source != nullptr && source[0] != 0 && line != 0)
    PrintfToString(site, "%m'320' (%s, string %d)", source, static_cast<int64_t>(line));
  if (values.refusedMend != nullptr && values.name != nullptr) {
    const int64_t arg = values.first + values.refused - 1;
    PrintfStdout(
        "%sRun-time error: cannot convert parameter %d to function operand type%s\r\nHint: %%%s in the format "
        "of %s takes %s, and argument %d is %s\r\n",
        lead, arg, site, letter, values.name, values.refusedTakes, arg, values.refusedMend);
  } else if (values.refusedMend != nullptr) {
    PrintfStdout("%sRun-time error: %%%s in a print format takes %s, and value %d is %s%s\r\n", lead, letter,
                 values.refusedTakes, values.refused, values.refusedMend, site);
  } else if (values.name != nullptr) {
    const int64_t arg = values.first + values.refused - 1;
    PrintfStdout(
        "%sRun-time error: cannot convert parameter %d to function operand type%s\r\nHint: %%s in the format "
        "of %s takes a text, and argument %d is not one: print a number with %%d, %%i or %%f\r\n",
        lead, arg, site, values.name, arg);
  } else {
    PrintfStdout(
        "%sRun-time error: %%s in a print format takes a text, and value %d is not one: print a number "
        "with %%d, %%i or %%f%s\r\n",
        lead, values.refused, site);
  }
}

// The text of a value given to %s: null when it holds none (nothing is
// written) and when its second word is no text that can be read, which is
// refused.
const char* ValueText(const uint64_t* var, Values& values) {
  const char* t = VariableText(var);
  if (t == nullptr || values.LastClass() == PrintValueText || ReadableText(reinterpret_cast<uint64_t>(t))) return t;
  values.Refuse('s', nullptr, nullptr);
  return nullptr;
}

// A value the compile knows to be of another kind than the directive
// takes: refused, and the directive writes nothing.
bool RefusedByClass(char letter, Values& values) {
  const uint64_t given = values.LastClass();
  uint64_t wanted = PrintValueUnknown;
  if (given == PrintValueUnknown || !PrintDirectiveTakes(letter, &wanted)) return false;
  const char* takes = nullptr;
  const char* mend = PrintValueMismatch(wanted, given, &takes);
  if (mend == nullptr) return false;
  if (wanted == PrintValueText && given != PrintValueArray) {
    values.Refuse(letter, nullptr, nullptr);  // the wording of a %s value that holds no text
  } else {
    values.Refuse(letter, takes, mend);
  }
  return true;
}

// What the pending directive still needs when it is written.
struct Pending {
  const uint64_t* value = nullptr;  // f, e: the double; P, p: three doubles
  bool vector = false;
  bool commas = false;
};

enum class Step { Go, End, EndUnknown };

// Reads the modifier items from s (the first character inside the group).
// *resume: behind the closing quote, or the character that ended the group
// early. End when a v item finds no value left.
Step ReadItems(FmtState* st, const char* s, Values& values, const char** resume) {
  for (;;) {
    uint64_t* field;
    switch (*s) {
      case '\'':
        *resume = s + 1;
        return Step::Go;
      case '<': field = &st->MinDigits; break;
      case '>': field = &st->MaxWidth; break;
      case '.': field = &st->Precision; break;
      default:
        *resume = s;
        return Step::Go;
    }
    if (*s == '.') {
      for (int i = 0; i < 3 && *s != 0; ++i) ++s;  // ".", then two more: "...3"
      const char* t = s;
      int64_t n = 0;
      if (zav::g_StrUtil.StrToNumber(&t, kNumberStops, &n, nullptr) == 0) {
        *field = static_cast<uint64_t>(n);
        s = t;
      }
    } else {
      ++s;
      if (*s == 'v') {
        const uint64_t* v = values.Take();
        if (v == nullptr) return Step::End;
        *field = static_cast<uint64_t>(ReadInt(v));
        ++s;
      } else {
        const char* t = s;
        int64_t n = 0;
        if (zav::g_StrUtil.StrToNumber(&t, kNumberStops, &n, nullptr) == 0) {
          *field = static_cast<uint64_t>(n);
          s = t;
        }
      }
    }
    if (*s == '\'') {
      *resume = s + 1;
      return Step::Go;
    }
    if (*s != '<' && *s != '>' && *s != '.') {
      *resume = s;
      return Step::Go;
    }
  }
}

// The number of a repeat or limit group, from its first character up to
// the closing quote, in the forms of the text support's default mode
// ("0x" hexadecimal, a leading 0 octal, else decimal).
bool GroupNumber(const char* from, int64_t* out) {
  const char* t = from;
  return zav::g_StrUtil.StrToNumber(&t, kQuoteStop, out, nullptr) == 0;
}

void ResetModifiers(FmtState* st) {
  st->MinDigits = 0;
  st->MaxWidth = 0;
  st->Precision = 0;
}

void TextPiece(FmtState* st, const char* text, uint64_t len) {
  st->Kind = zav::PieceText;
  st->Text = reinterpret_cast<uint64_t>(text);
  st->TextLen = len;
  FmtOut(st);
}

// Writes the pending piece with the modifier read so far.
void WritePending(FmtState* st, const Pending& pending) {
  uint64_t precision = st->Precision != 0 ? st->Precision : 7;
  if (pending.vector) {
    for (int k = 0; k < 3; ++k) {
      LayFloat(st, ReadDouble(pending.value, k), precision, false, true);
      st->Kind = zav::PieceFixedSep;
      FmtOut(st);
      ResetModifiers(st);
      precision = 7;
      if (pending.commas && k < 2) TextPiece(st, ",", 1);
    }
    return;
  }
  if (st->Kind == zav::PieceFixed || st->Kind == zav::PieceExp) {
    LayFloat(st, ReadDouble(pending.value, 0), precision, st->Kind == zav::PieceExp, false);
  }
  FmtOut(st);
}

// Applies a limit group's number to the character-buffer sink. The limit
// can only go down from where it is: %m'1' stores nothing more, %m'0' (whose
// limit would wrap to the largest count) and larger numbers change nothing.
void ApplyLimit(FmtState* st, int64_t n) {
  if (st->OutBuf == nullptr || n <= 0) return;
  uint64_t limit = static_cast<uint64_t>(n) - 1;
  if (limit == 0) {
    st->OutBuf = nullptr;  // nothing more is stored; the text stays terminated
    return;
  }
  if (limit < st->Capacity) st->Capacity = limit;
}

char* IntPosition(FmtState* st) {
  FmtArea a = AreaOf(st);
  return a.base + a.size - 1;
}

void IntPiece(FmtState* st, int64_t count) {
  st->Kind = zav::PieceInt;
  st->Lead = static_cast<uint64_t>(count);
}

// Reads the directive at cur ("%" and its letter) and makes it pending.
// *lit: where the literal text resumes.
Step Dispatch(FmtState* st, const char* cur, Values& values, Pending& pending, const char** lit) {
  *lit = cur + 2;
  char letter = cur[1];
  const uint64_t* v = nullptr;
  switch (letter) {
    case 'd': case 'i': case '6': case 'Q': case 'h': case 'H': case 'x': case 'X':
    case 'b': case 'B': case 'o': case 'O': case '+': case 'R':
    case 's': case 'S': case 'f': case 'e': case 'P': case 'p':
      v = values.Take();
      if (v == nullptr) return Step::End;  // all values are used
      if (values.classWords != nullptr && RefusedByClass(letter, values)) {
        st->Kind = zav::PieceText;  // an empty text: a modifier after it is read and has no effect
        st->Text = reinterpret_cast<uint64_t>("");
        st->TextLen = 0;
        return Step::Go;
      }
      break;
    default:
      break;
  }
  uint64_t value = v != nullptr ? static_cast<uint64_t>(ReadInt(v)) : 0;
  switch (letter) {
    case 'd': IntPiece(st, FmtHex(value, 10, IntPosition(st))); break;
    case 'i':
    case '+':  // a signed decimal, as i
      IntPiece(st, FmtDecimal(static_cast<int64_t>(value), IntPosition(st), 0));
      break;
    case '6': IntPiece(st, FmtDecimalFromPtr(&value, IntPosition(st), 1)); break;
    case 'Q': IntPiece(st, FmtDecimalFromPtr(&value, IntPosition(st), 0)); break;
    case 'h': IntPiece(st, FmtHex(value, 16, IntPosition(st))); break;
    case 'H': IntPiece(st, FmtHex(value, 250, IntPosition(st))); break;
    case 'x': IntPiece(st, FmtHexEx(value, 248, IntPosition(st))); break;
    case 'X': IntPiece(st, FmtHexEx(value, 247, IntPosition(st))); break;
    case 'b': IntPiece(st, FmtHex(value, 2, IntPosition(st))); break;
    case 'B': IntPiece(st, FmtHexEx(value, 245, IntPosition(st))); break;
    case 'o': IntPiece(st, FmtHex(value, 8, IntPosition(st))); break;
    case 'O': IntPiece(st, FmtHexEx(value, 8, IntPosition(st))); break;
    case 's':
    case 'S':
      st->Kind = letter == 's' ? zav::PieceText : zav::PieceNoForm;
      // 'S' writes nothing: its value's text is not read.
      st->Text = reinterpret_cast<uint64_t>(letter == 's' ? ValueText(v, values) : VariableText(v));
      st->TextLen = ~uint64_t{0};
      break;
    case 'R':
      st->Kind = zav::PieceInline;
      st->Text = value;
      break;
    case 'f':
    case 'e':
      st->Kind = letter == 'f' ? zav::PieceFixed : zav::PieceExp;
      pending.value = v;
      break;
    case 'P':
    case 'p':
      st->Kind = zav::PieceFixedSep;
      pending.value = values.LastVector(v);
      pending.vector = true;
      pending.commas = letter == 'p';
      break;
    case '%':
    case 'q':
      st->Kind = zav::PieceText;
      st->Text = reinterpret_cast<uint64_t>(letter == '%' ? "%" : "'");
      st->TextLen = 1;
      break;
    case 'm':
      st->Kind = zav::PieceLimit;
      break;
    case 'r': {
      char c = cur[2];
      // "%r'" has no settled form; it ends the walk like the end of the text.
      if (c == 0 || c == '\'' || cur[3] == 0) return Step::End;
      uint64_t count = 0;
      if (cur[3] == '\'' && cur[4] == 'v' && cur[5] == '\'') {
        const uint64_t* n = values.Take();
        if (n == nullptr) return Step::End;
        int64_t k = ReadInt(n);
        count = k < 0 ? 0 : static_cast<uint64_t>(k);
        *lit = cur + 6;
      } else {
        const char* t = cur + 4;
        const char* q = strchrnul(t, '\'');
        if (*q == 0) return Step::End;
        int64_t k = 0;
        // A count that does not read, or a negative one, fills nothing.
        if (zav::g_StrUtil.StrToNumber(&t, kQuoteStop, &k, nullptr) == 0 && k > 0) {
          count = static_cast<uint64_t>(k);
        }
        *lit = q + 1;
      }
      st->Digits[0] = c;
      st->Text = reinterpret_cast<uint64_t>(st->Digits);
      st->TextLen = CheckedCount(st, count);
      st->Kind = zav::PieceFill;
      break;
    }
    default:
      return Step::EndUnknown;  // 'u', 'c', the end of the text, any other letter
  }
  return Step::Go;
}

}  // namespace

extern "C" {

bool PrintDirectiveTakes(char letter, uint64_t* wanted) {
  switch (letter) {
    case 'd': case 'i': case 'Q': case '6':  // decimal digits of an int
      *wanted = PrintValueInt;
      return true;
    case 'h': case 'H': case 'x': case 'X': case 'b': case 'B': case 'o': case 'O': case 'R':  // a word's bits
      *wanted = PrintValueAnyNumber;
      return true;
    case 'f': case 'e':
      *wanted = PrintValueFloat;
      return true;
    case 's':
      *wanted = PrintValueText;
      return true;
    case 'P': case 'p': case 'S':  // vectors and 'S' (which writes nothing) are not checked
      *wanted = PrintValueUnknown;
      return true;
    default:
      return false;
  }
}

const char* PrintValueMismatch(uint64_t wanted, uint64_t given, const char** takes) {
  if (wanted == PrintValueUnknown || given == PrintValueUnknown || given == PrintValueVariant ||
      given == PrintValueTextCell) {
    return nullptr;
  }
  if (given == PrintValueArray) {
    *takes = wanted == PrintValueText ? "a text" : "a number";
    return "an array: print its cells one at a time";
  }
  if (wanted == PrintValueText) {
    *takes = "a text";
    return given == PrintValueText ? nullptr : "a number: print a number with %d, %i or %f";
  }
  *takes = "a number";
  if (given == PrintValueText) return "a text: print a text with %s";
  if (wanted == PrintValueInt && given == PrintValueFloat) {
    *takes = "an int";
    return "a float: print a float with %f or %e";
  }
  if (wanted == PrintValueFloat && given == PrintValueInt) {
    *takes = "a float";
    return "an int: print an int with %d or %i";
  }
  return nullptr;
}

void (*volatile PrintRefusalHook)(const char**, uint64_t*) = nullptr;

int64_t FormatPrintArgs(uint64_t target, uint64_t* const* args, int64_t count, uint64_t* cell,
                        int64_t mode) {
  return FormatPrintArgsOf(nullptr, 0, target, args, count, cell, mode);
}

int64_t FormatPrintArgsOf(const char* name, int64_t first, uint64_t target, uint64_t* const* args,
                          int64_t count, uint64_t* cell, int64_t mode) {
  FmtState* st = FmtAcquireState();
  switch (mode) {
    case 0: st->Hook = PrintStdoutWriter; break;
    case 1: st->Handle = static_cast<int64_t>(target); break;
    case 4:
      st->Hook = PrintAppendWriter;
      st->HookCtx = target;
      break;
    default:
      st->OutBuf = reinterpret_cast<char*>(target);
      st->Capacity = kBufferLimit;
      break;
  }
  const bool outerRefused = t_appendRefused;
  t_appendRefused = false;
  Values values{args, 1, count - 1, name, first};
  if ((count & PRINT_VALUE_CLASSES_FLAG) != 0) {
    count &= ~PRINT_VALUE_CLASSES_FLAG;
    // The classes words are no values.
    const int64_t entries = count - 2;
    values.end = 1;
    if (entries >= 1) {
      values.end += static_cast<int64_t>(PrintValuesBefore(static_cast<uint64_t>(entries)));
      values.classWords = args + values.end;
    }
  } else if ((count & PRINT_VALUE_CLASSES_FLAG_TWO_BITS) != 0) {
    count &= ~PRINT_VALUE_CLASSES_FLAG_TWO_BITS;
    values.end = count - 2;  // the classes word is not a value
    if (values.end >= 1) {
      values.classWords = args + values.end;
      values.twoBitClasses = true;
    }
  }
  Pending pending;
  Step outcome = Step::Go;
  const char* lit = args != nullptr && args[0] != nullptr ? VariableText(args[0]) : nullptr;
  while (lit != nullptr) {
    const char* cur = lit;
    if (*cur != '\'') cur = strchrnul(cur, '%');
    if (st->Kind == zav::PieceLimit) {
      if (*cur != '\'') break;
      const char* q = strchrnul(cur + 1, '\'');
      if (*q == 0) break;
      int64_t n = 0;
      if (GroupNumber(cur + 1, &n)) ApplyLimit(st, n);
      st->Kind = zav::PieceNone;
      lit = q + 1;
      continue;
    }
    if (st->Kind != zav::PieceNone && *cur == '\'') {
      const char* q = strchrnul(cur + 1, '\'');
      if (*q == 0) break;  // no closing quote: the pending piece is not written
      uint64_t k = st->Kind;
      const char* resume;
      if (k == zav::PieceSpan || k == zav::PieceFill || k == zav::PieceInline) {
        int64_t n = 0;
        if (GroupNumber(cur + 1, &n)) st->Repeat = CheckedCount(st, n < 0 ? 0 : static_cast<uint64_t>(n));
        resume = q + 1;
      } else if (ReadItems(st, cur + 1, values, &resume) == Step::End) {
        break;
      }
      WritePending(st, pending);
      ResetModifiers(st);
      st->Kind = zav::PieceNone;
      pending = Pending{};
      lit = resume;
      continue;
    }
    if (st->Kind != zav::PieceNone) {
      WritePending(st, pending);
      ResetModifiers(st);
      st->Kind = zav::PieceNone;
      pending = Pending{};
    }
    if (cur > lit) TextPiece(st, lit, static_cast<uint64_t>(cur - lit));
    st->Kind = zav::PieceNone;
    if (*cur == 0 || *cur == '\'') break;  // the end, or a quote at the literal start
    outcome = Dispatch(st, cur, values, pending, &lit);
    if (outcome != Step::Go) break;
  }
  int64_t written = static_cast<int64_t>(st->Written);
  if (mode == 4 && t_appendRefused) {
    auto* var = reinterpret_cast<uint64_t*>(target);
    var[0] = 0;
    if (var[1] != 0 && var[1] != ~uint64_t{0}) reinterpret_cast<char*>(var[1])[0] = 0;
    written = 0;
  }
  t_appendRefused = outerRefused;
  FmtReleaseState(st);
  ReportRefusedValue(values, mode);
  if (cell != nullptr) cell[0] = static_cast<uint64_t>(written);
  return outcome == Step::EndUnknown ? 0 : written;
}

void PrintStdoutWriter(uint64_t, const char* text, uint64_t length) {
  zav::text_detail::StdoutEmit(text, length);
}

// Appends the piece to the string variable {length, text} at context,
// growing its chunk to the new length and a NUL.
void PrintAppendWriter(uint64_t context, const char* text, uint64_t length) {
  uint64_t* var = reinterpret_cast<uint64_t*>(context);
  if (t_appendRefused) return;
  uint64_t old = var[0];
  if (length >= kPrintStringLimit - old) {
    t_appendRefused = true;
    return;
  }
  uint64_t n = old + length;
  char* t;
  if (var[1] == 0 || var[1] == ~uint64_t{0}) {
    t = AllocCh(&var[1], static_cast<int64_t>(n + 1));
  } else {
    ReallocCh(&var[1], static_cast<int64_t>(n + 1));
    t = reinterpret_cast<char*>(var[1]);
  }
  var[0] = n;
  CopyBytes(t + old, text, length);
  t[n] = 0;
}

}  // extern "C"
