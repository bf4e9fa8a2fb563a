// The printf family: PrintfStdout, PrintfHandle and PrintfToString.
//
// One driver walks the format and hands every piece to FmtOut: literal text
// as whole runs from one "%" to the next, each directive's piece once the
// scan has seen whether a group in single quotes follows it (the group sets
// the widths, the precision or the repeat count of the piece in front of
// it). The three entry points differ only in their fixed parameters, their
// sink, the CGI header and whether a fill count may be v.
//
// Arguments come in 8-byte slots: from a C va_list for C++ callers, or from
// the argument block that generated code passes.
#include <cstdarg>
#include <cstring>

#include <string.h>

#include "platform/platform.h"
#include "text/format/printf_internal.h"
#include "text/text.h"

extern "C" {

volatile int64_t CgiMode = 0;
volatile int64_t CgiHeaderSent = 0;
zav::FmtHook volatile StdoutHook = nullptr;

}  // extern "C"

namespace {

using zav::FmtState;
using zav::text_detail::AreaOf;
using zav::text_detail::FmtArea;

// Arguments from a C va_list: integers and pointers as 64-bit words.
struct VaArgs {
  va_list ap;
  int64_t Long() { return va_arg(ap, int64_t); }
  double Double() { return va_arg(ap, double); }
};

// Arguments from consecutive 8-byte slots.
struct BlockArgs {
  const uint64_t* cursor;
  int64_t Long() { return platform_va_arg_long(&cursor); }
  double Double() { return platform_va_arg_double(&cursor); }
};

constexpr const char* kNumberStops = "<>'\\0";  // modifier numbers end here
constexpr const char* kQuoteStop = "'\\0";

inline const char* ScanToPercent(const char* p) { return strchrnul(p, '%'); }
inline const char* ScanToQuote(const char* p) { return strchrnul(p, '\''); }

// Reads the modifier items of a group from s (the first character inside
// it). Returns where the scan resumes: behind the closing quote, or at the
// character that ended the group early (the rest is then ordinary text).
// A number that does not read leaves its field alone and ends the group at
// its first character.
template <class Args>
const char* ReadModifiers(FmtState* st, const char* s, Args& args) {
  for (;;) {
    uint64_t* field;
    switch (*s) {
      case '<': field = &st->MinDigits; break;
      case '>': field = &st->MaxWidth; break;
      case '.': field = &st->Precision; break;
      default: return s;
    }
    if (*s == '.') {
      // The precision item is "." and two further characters, then the
      // operand ("...3"); never past the end of the format.
      for (int i = 0; i < 3 && *s != 0; ++i) ++s;
    } else {
      ++s;
    }
    if (*s == 'v') {
      *field = static_cast<uint64_t>(args.Long());
      ++s;
    } else {
      const char* t = s;
      int64_t n = 0;
      if (zav::FmtStrUtil.StrToNumber(&t, kNumberStops, &n, nullptr) != 0) return s;
      *field = static_cast<uint64_t>(n);
      s = t;
    }
    if (*s == '\'') return s + 1;
    if (*s != '<' && *s != '>' && *s != '.') return s;
  }
}

// The number of a repeat or limit group [from, to); false when it does not
// read. A negative repeat count repeats nothing.
bool GroupNumber(const char* from, const char* to, int64_t* out) {
  return zav::FmtStrUtil.ScanNumber(from, static_cast<uint64_t>(to - from), out, nullptr) == 0;
}

inline void SetText(FmtState* st, const char* text, uint64_t len) {
  st->Kind = zav::PieceText;
  st->Text = reinterpret_cast<uint64_t>(text);
  st->TextLen = len;
}

inline char* IntPosition(FmtState* st) {
  FmtArea a = AreaOf(st);
  return a.base + a.size - 1;
}

inline void IntPiece(FmtState* st, int64_t count) {
  st->Kind = zav::PieceInt;
  st->Lead = static_cast<uint64_t>(count);
}

// The walk over the format; the record's sinks are set. Returns Written and
// gives the record back.
template <class Args>
int64_t Drive(FmtState* st, const char* format, Args& args, bool v_fill) {
  const char* cur = format;
  bool group_done = false;
  for (;;) {
    const char* p = cur;
    if (*p != '\'') p = ScanToPercent(p);

    if (st->Kind == zav::PieceLimit) {
      if (*p != '\'') break;
      const char* q = ScanToQuote(p + 1);
      if (*q == 0) break;
      int64_t n;
      if (GroupNumber(p + 1, q, &n)) st->Capacity = static_cast<uint64_t>(n) - 1;
      cur = q + 1;
      group_done = true;
    } else if (st->Kind != zav::PieceNone) {
      if (*p == '\'') {
        const char* q = ScanToQuote(p + 1);
        if (*q == 0) break;  // no closing quote: the pending piece is dropped
        uint64_t k = st->Kind;
        if (k == zav::PieceSpan || k == zav::PieceFill || k == zav::PieceInline) {
          int64_t n;
          if (GroupNumber(p + 1, q, &n)) st->Repeat = n < 0 ? 0 : static_cast<uint64_t>(n);
          cur = q + 1;
        } else {
          cur = ReadModifiers(st, p + 1, args);
        }
        group_done = true;
      }
      if (st->Kind == zav::PieceFixed || st->Kind == zav::PieceExp) {
        double d = args.Double();
        uint64_t precision = st->Precision != 0 ? st->Precision : 7;
        zav::text_detail::LayFloat(st, d, precision, st->Kind == zav::PieceExp, false);
      }
      FmtOut(st);
      st->MaxWidth = 0;
      st->Precision = 0;
      st->MinDigits = 0;
    } else if (*p == '\'') {
      // A quote at the start of the format or behind a group is text.
      SetText(st, p, 1);
      FmtOut(st);
      cur = p + 1;
      st->Kind = zav::PieceNone;
      continue;
    }

    if (group_done) {
      group_done = false;
      st->Kind = zav::PieceNone;
      continue;
    }
    if (p > cur) {
      SetText(st, cur, static_cast<uint64_t>(p - cur));
      FmtOut(st);
    }
    if (*p == 0) break;

    char conv;
    const char* r = FmtParseSpec(p, &conv);
    const char* next = r + 2;
    uint64_t v;
    switch (conv) {
      case 'u':
      case 'd':
        v = static_cast<uint64_t>(args.Long());
        IntPiece(st, FmtHex(v, 10, IntPosition(st)));
        break;
      case 'i':
      case '+':  // a signed decimal, as i
        v = static_cast<uint64_t>(args.Long());
        IntPiece(st, FmtDecimal(static_cast<int64_t>(v), IntPosition(st), 0));
        break;
      case '6':
        v = static_cast<uint64_t>(args.Long());
        IntPiece(st, FmtDecimalFromPtr(&v, IntPosition(st), 1));
        break;
      case 'Q':
        v = static_cast<uint64_t>(args.Long());
        IntPiece(st, FmtDecimalFromPtr(&v, IntPosition(st), 0));
        break;
      case 'h':
        IntPiece(st, FmtHex(static_cast<uint64_t>(args.Long()), 16, IntPosition(st)));
        break;
      case 'H':
        IntPiece(st, FmtHex(static_cast<uint64_t>(args.Long()), 250, IntPosition(st)));
        break;
      case 'x':
        IntPiece(st, FmtHexEx(static_cast<uint64_t>(args.Long()), 248, IntPosition(st)));
        break;
      case 'X':
        IntPiece(st, FmtHexEx(static_cast<uint64_t>(args.Long()), 247, IntPosition(st)));
        break;
      case 'b':
        IntPiece(st, FmtHex(static_cast<uint64_t>(args.Long()), 2, IntPosition(st)));
        break;
      case 'B':
        IntPiece(st, FmtHexEx(static_cast<uint64_t>(args.Long()), 245, IntPosition(st)));
        break;
      case 'o':
        IntPiece(st, FmtHex(static_cast<uint64_t>(args.Long()), 8, IntPosition(st)));
        break;
      case 'O':
        IntPiece(st, FmtHexEx(static_cast<uint64_t>(args.Long()), 8, IntPosition(st)));
        break;
      case 's':
      case 'S':
        st->Text = static_cast<uint64_t>(args.Long());
        st->TextLen = ~uint64_t{0};
        st->Kind = conv == 's' ? zav::PieceText : zav::PieceNoForm;
        break;
      case 'f':
        st->Kind = zav::PieceFixed;
        break;
      case 'e':
        st->Kind = zav::PieceExp;
        break;
      case 'R':
        st->Text = static_cast<uint64_t>(args.Long());
        st->Kind = zav::PieceInline;
        break;
      case 'm':
        st->Kind = zav::PieceLimit;
        break;
      case '%':
        SetText(st, "%", 1);
        break;
      case 'q':
        SetText(st, "'", 1);
        break;
      case 'r': {
        // "%r", the fill character, a quote, the count, a quote.
        const char* c = r + 2;
        if (*c == 0 || *c == '\'' || c[1] == 0) goto finish;  // "%r'" has no fill form
        const char* count_text = c + 2;
        uint64_t count = 0;
        if (v_fill && count_text[0] == 'v' && count_text[1] == '\'') {
          int64_t n = args.Long();
          count = n < 0 ? 0 : static_cast<uint64_t>(n);
          next = count_text + 2;
        } else {
          const char* q = ScanToQuote(count_text);
          if (*q == 0) goto finish;
          const char* t = count_text;
          int64_t n = 0;
          // A count that does not read, or a negative one, fills nothing.
          if (zav::FmtStrUtil.StrToNumber(&t, kQuoteStop, &n, nullptr) == 0 && n > 0) {
            count = static_cast<uint64_t>(n);
          }
          next = q + 1;
        }
        st->Digits[0] = *c;
        st->Text = reinterpret_cast<uint64_t>(st->Digits);
        st->TextLen = count;
        st->Kind = zav::PieceFill;
        break;
      }
      default:
        goto finish;  // C-style flags and widths, c, p, the end of the format
    }
    cur = next;
  }
finish:
  int64_t written = static_cast<int64_t>(st->Written);
  FmtReleaseState(st);
  return written;
}

void SetStdoutSink(FmtState* st) {
  zav::FmtHook hook = StdoutHook;
  if (hook != nullptr) {
    st->Hook = hook;
  } else {
    st->Handle = 1;
  }
}

// Exactly length bytes to the standard-output hook or descriptor 1.
void WriteStdout(const char* text, uint64_t length) {
  zav::FmtHook hook = StdoutHook;
  if (hook != nullptr) {
    hook(0, text, length);
  } else {
    uint64_t discarded = 0;
    (void)WriteFile(1, text, length, &discarded, 1);
  }
}

}  // namespace

namespace zav::text_detail {

// The header goes out once per process while the switch is on. The first
// caller moves CgiHeaderSent from 0 to 2 (sending), writes the header and
// stores 1; a caller that finds 2 waits until the header is out, so that no
// output of another thread can come in front of it.
void CgiHeaderOnce() {
  if (CgiMode != 1) return;
  int64_t state = CgiHeaderSent;
  if (state == 1) return;
  if (state == 0 && __sync_bool_compare_and_swap(&CgiHeaderSent, 0, 2)) {
    static const char kHeader[] = "Content-type: text/html\n\n";
    WriteStdout(kHeader, sizeof kHeader - 1);
    __atomic_store_n(&CgiHeaderSent, 1, __ATOMIC_RELEASE);
    return;
  }
  while (__atomic_load_n(&CgiHeaderSent, __ATOMIC_ACQUIRE) == 2) platform_usleep(20);
}

void StdoutEmit(const char* text, uint64_t length) {
  CgiHeaderOnce();
  WriteStdout(text, length);
}

}  // namespace zav::text_detail

extern "C" {

PLATFORM_REALIGN_STACK int64_t PrintfStdout(const char* format, ...) {
  if (format == nullptr) return 0;
  zav::text_detail::CgiHeaderOnce();
  VaArgs args;
  va_start(args.ap, format);
  FmtState* st = FmtAcquireState();
  SetStdoutSink(st);
  int64_t r = Drive(st, format, args, false);
  va_end(args.ap);
  return r;
}

PLATFORM_REALIGN_STACK int64_t PrintfHandle(int64_t handle, const char* format,
                                                              ...) {
  if (format == nullptr) return 0;
  VaArgs args;
  va_start(args.ap, format);
  FmtState* st = FmtAcquireState();
  st->Handle = handle;
  int64_t r = Drive(st, format, args, true);
  va_end(args.ap);
  return r;
}

PLATFORM_REALIGN_STACK int64_t PrintfToString(char* destination,
                                                                const char* format, ...) {
  if (format == nullptr) return 0;
  VaArgs args;
  va_start(args.ap, format);
  FmtState* st = FmtAcquireState();
  st->OutBuf = destination;
  int64_t r = Drive(st, format, args, false);
  va_end(args.ap);
  return r;
}

PLATFORM_REALIGN_STACK int64_t PrintfStdoutArgs(const uint64_t* block) {
  const char* format = reinterpret_cast<const char*>(block[0]);
  if (format == nullptr) return 0;
  zav::text_detail::CgiHeaderOnce();
  BlockArgs args{block + 1};
  FmtState* st = FmtAcquireState();
  SetStdoutSink(st);
  return Drive(st, format, args, false);
}

PLATFORM_REALIGN_STACK int64_t PrintfHandleArgs(const uint64_t* block) {
  const char* format = reinterpret_cast<const char*>(block[1]);
  if (format == nullptr) return 0;
  BlockArgs args{block + 2};
  FmtState* st = FmtAcquireState();
  st->Handle = static_cast<int64_t>(block[0]);
  return Drive(st, format, args, true);
}

PLATFORM_REALIGN_STACK int64_t PrintfToStringArgs(const uint64_t* block) {
  const char* format = reinterpret_cast<const char*>(block[1]);
  if (format == nullptr) return 0;
  BlockArgs args{block + 2};
  FmtState* st = FmtAcquireState();
  st->OutBuf = reinterpret_cast<char*>(block[0]);
  return Drive(st, format, args, false);
}

}  // extern "C"
