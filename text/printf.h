// The runtime's printf family, its format records and the piece writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "text/str_util.h"

// ===========================================================================
// Formatted output: the runtime's own printf family
// ===========================================================================
//
// The format language looks like C's but is the engine's own: literal text,
// "%" directives of one letter (length letters h, hh, l, z, j, t are read and
// ignored; a length letter turns d into i), and an optional group in single
// quotes written directly behind a directive: "%h'<6'" at least six hex
// digits, "%d'>2'" the last two characters, "%f'...3'" three fraction digits,
// "%r-'10'" ten minus signs, "%m'80'" at most 79 characters into a string.
// d and u are unsigned, i and 6 signed, Q unsigned, h/X hex in small
// letters, H/x hex in capitals, b/B binary, o/O octal, s a text, f and e a
// double (digits cut, never rounded), R eight bytes as text, q a quote.
//
// Every argument is one 64-bit slot: integers are read as 64-bit values
// (int64_t, uint64_t, pointers) and floating-point values as double. C++
// callers reach the variadic entry points through the overloads at the end
// of this file, which widen each argument to its slot: a narrower integer
// passed as it is would leave the slot's upper half undefined (AArch64
// stores a stack argument of 32 bits in half its slot).

namespace zav {

// The kind of the piece that a format record holds ready for FmtOut.
enum FmtPieceKind : uint64_t {
  PieceNone = 0,
  PieceInt = 1,       // integer text ending at the integer anchor, Lead characters
  PieceFixed = 2,     // float text in fixed layout around the float anchor
  PieceExp = 3,       // float text in exponent layout around the float anchor
  PieceText = 4,      // TextLen characters at Text; all ones: up to the NUL
  PieceSpan = 5,      // exactly TextLen characters at Text
  PieceFill = 6,      // the character at Text, TextLen times
  PieceInline = 7,    // the bytes of the Text field itself, up to a zero byte, at most 8
  PieceLimit = 8,     // nothing: a limit directive waits for its group
  PieceNoForm = 9,    // the %S directive's piece, which has no output form
  PieceFixedSep = 10, // as PieceFixed, then one space
};

// A sink hook: receives every piece (context, text, length).
typedef void (*FmtHook)(uint64_t context, const char* text, uint64_t length);

// The format state record of one printf call (128 bytes of fields, then the
// 200-byte digit area). The script-level format interpreter fills it the
// same way, so the layout is fixed.
struct FmtState {
  uint64_t MaxWidth;    // integer pieces keep at most this many rightmost characters; 0 none
  uint64_t MinDigits;   // integer pieces are filled with '0' on the left to this many
  uint64_t Precision;   // fraction digits of float pieces (the drivers use 7 for 0)
  uint64_t Lead;        // integer: converter count; float: characters up to and with the point
  uint64_t Trail;       // float: characters after the point
  uint64_t Repeat;      // times the piece is emitted; FmtOut sets it back to 1
  uint64_t Kind;        // FmtPieceKind of the ready piece
  uint64_t Text;        // text pointer, or the inline bytes of PieceInline
  uint64_t TextLen;     // text length (all ones: to the NUL); PieceFill: the count
  int64_t Handle;       // file sink; 0 none
  uint64_t Written;     // characters emitted by the string and file sinks
  uint64_t Capacity;    // most characters the string sink may hold; 0 unbounded
  FmtHook Hook;         // called with every piece in addition to the sinks; 0 none
  uint64_t HookCtx;     // context handed to Hook
  char* BigBuf;         // 4000-byte digit buffer (a sized page block), made on demand
  char* OutBuf;         // string sink; 0 none
  char Digits[200];     // the record's own digit area
};
static_assert(sizeof(FmtState) == 328);
static_assert(offsetof(FmtState, Repeat) == 40 && offsetof(FmtState, Kind) == 48 &&
              offsetof(FmtState, Text) == 56 && offsetof(FmtState, Handle) == 72 &&
              offsetof(FmtState, Written) == 80 && offsetof(FmtState, Capacity) == 88 &&
              offsetof(FmtState, Hook) == 96 && offsetof(FmtState, BigBuf) == 112 &&
              offsetof(FmtState, OutBuf) == 120 && offsetof(FmtState, Digits) == 128);

// Digit-area geometry: the integer anchor is the last byte of the area in
// use, the float anchor byte 100 of Digits or byte 2000 of BigBuf.
constexpr uint64_t kFmtDigitsSize = 200;
constexpr uint64_t kFmtDigitsFloatAnchor = 100;
constexpr uint64_t kFmtBigBufSize = 4000;
constexpr uint64_t kFmtBigBufFloatAnchor = 2000;
// A float above this magnitude is laid out in BigBuf.
constexpr double kFmtBigFloat = 1e14;

// The format engine's own text-support object (decimal number mode).
extern const TStrUtil FmtStrUtil;

}  // namespace zav

extern "C" {

// ---- Directive letters and integer converters -----------------------------
// The converters write backwards: the last character at position, earlier
// ones before it; they return the count and store no NUL.

// Reads the length letters and the conversion letter behind position (the
// "%"); stores the letter (d as i after a length letter, h for a lone h or
// hh before any other letter) and returns the character before it.
const char* FmtParseSpec(const char* position, char* conversion);
int64_t FmtDecimal(int64_t value, char* position, int64_t unused);
int64_t FmtDecimalFromPtr(const uint64_t* value, char* position, int64_t is_signed);
// code 16 hex small, 250 hex capitals, otherwise the radix (2..36).
int64_t FmtHex(uint64_t value, uint64_t code, char* position);
// code 247 hex small, 248 hex capitals, 246 radix 16, 245 radix 2,
// otherwise the radix.
int64_t FmtHexEx(uint64_t value, uint64_t code, char* position);
// The value of the decimal digits at the start of text (0 for none).
uint64_t FmtParseDecimal(const char* text);

// ---- Floating point --------------------------------------------------------

// The exact decimal digits of *value around anchor, cut at precision (low
// 16 bits; fixed at most 1400, exponent at most 999); form 0 fixed, else
// exponent with a four-digit exponent. Returns lead << 16 | trail: lead the
// characters up to and with the point, trail those after it. The caller
// gives the room: fixed 310 before the anchor and max(8, digits + 1) from
// it; exponent 3 before and digits + 7 from it.
uint64_t FmtFloat(const double* value, char* anchor, uint64_t precision, uint64_t form);
double FmtAbs(double value);

// ---- Format records and sinks ------------------------------------------------

// A record with every field before Digits zero except Repeat = 1; never null.
zav::FmtState* FmtAcquireState();
// Gives the record back (and frees its BigBuf).
void FmtReleaseState(zav::FmtState* state);
// Emits the ready piece Repeat times to the hook and to the string sink, or
// else the file sink; then Repeat is 1 again.
void FmtOut(zav::FmtState* state);

// ---- The printf entry points -----------------------------------------------

// Each returns Written: the characters handed to the string or file sink.
// PrintfStdout sends "Content-type: text/html\n\n" once per process first
// while CgiMode is 1; with StdoutHook set, standard output goes to the hook.
int64_t PrintfStdout(const char* format, ...);
// Handle 0 writes nothing; no handle is translated to standard output. A
// fill count may be v ("%r 'v'"): the next argument.
int64_t PrintfHandle(int64_t handle, const char* format, ...);
// Stores the text and a NUL after every piece into destination; the caller
// sizes it, or bounds the text with "%m'N'" (at most N - 1 characters).
int64_t PrintfToString(char* destination, const char* format, ...);
// The argument-block forms that generated code uses: block holds every
// argument of the call in 8-byte slots, the fixed parameters first.
int64_t PrintfStdoutArgs(const uint64_t* block);
int64_t PrintfHandleArgs(const uint64_t* block);
int64_t PrintfToStringArgs(const uint64_t* block);

// Process-wide words of formatted output. CgiMode 1: standard output carries
// a CGI response (nothing in the engine sets it). CgiHeaderSent: 1 once the
// header went out (or a script sent its own), 2 while it is being sent;
// never cleared. StdoutHook: when set, takes standard output over from
// descriptor 1 (context 0).
extern volatile int64_t CgiMode;
extern volatile int64_t CgiHeaderSent;
extern zav::FmtHook volatile StdoutHook;

}  // extern "C"

namespace zav::text_detail {

// One argument as the 64-bit slot the printf family reads: an integer of
// any width widened by its own signedness (an enumeration by its
// underlying type), a floating-point value as double, the rest unchanged.
template <typename T>
constexpr auto PrintfSlot(T value) {
  if constexpr (std::is_enum_v<T>) {
    return PrintfSlot(static_cast<std::underlying_type_t<T>>(value));
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    return static_cast<int64_t>(value);
  } else if constexpr (std::is_integral_v<T>) {
    return static_cast<uint64_t>(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    return static_cast<double>(value);
  } else {
    return value;
  }
}

using PrintfStdoutFn = int64_t (*)(const char*, ...);
using PrintfHandleFn = int64_t (*)(int64_t, const char*, ...);
using PrintfToStringFn = int64_t (*)(char*, const char*, ...);

}  // namespace zav::text_detail

// The C++ callers' entry points: with at least one argument after the
// format these are chosen over the variadic ones, and pass every argument
// in its full slot.
template <typename... A>
inline int64_t PrintfStdout(const char* format, A... args) {
  return static_cast<zav::text_detail::PrintfStdoutFn>(&PrintfStdout)(format,
                                                                     zav::text_detail::PrintfSlot(args)...);
}
template <typename... A>
inline int64_t PrintfHandle(int64_t handle, const char* format, A... args) {
  return static_cast<zav::text_detail::PrintfHandleFn>(&PrintfHandle)(handle, format,
                                                                     zav::text_detail::PrintfSlot(args)...);
}
template <typename... A>
inline int64_t PrintfToString(char* destination, const char* format, A... args) {
  return static_cast<zav::text_detail::PrintfToStringFn>(&PrintfToString)(destination, format,
                                                                         zav::text_detail::PrintfSlot(args)...);
}
