// The general library's text, digest and date built-ins: Base64, backslash
// doubling and the thread-id slot, XML character references, text between
// strings and raw memory, UTF-8 and Windows-1251, the digest and hex
// built-ins, dates and time stamps; and the engine routines behind them
// that other parts of the engine call (the encoders, the calendar).
//
// Every entry takes the call frame of exec/builtin_frame.h and raises no
// script error: a refusal shows only in its result or in an argument left
// as it was, as each routine's comment says.
#pragma once

#include <cstdint>

#include "exec/values.h"
#include "text/strings/hex_text.h"

#define ZAV_SYSTEM_TEXT_BUILTINS(X)                                                     \
  /* Base64, backslash doubling, the thread-id slot, XML references */                 \
  X(EncBase64) X(EncBase64Buf) X(DecBase64) X(s_escape) X(put_thr_id)                  \
  X(XMLCharsToSymbols) X(XMLSymbolsToChars)                                             \
  /* strings and raw memory, encodings */                                              \
  X(m_double_to_float) X(MakeCharFromStr) X(StrToChar) X(StrToCharV) X(CharToStr)      \
  X(CharToStrL) X(CharToStrV) X(AddCharToStrL) X(AddCharToStrLV) X(Utf8ToAscii)        \
  X(AsciiToUtf8)                                                                        \
  /* digests and hex */                                                                \
  X(sha1) X(sha256) X(sha512) X(b_md5) X(b_sha256) X(b_sha512) X(binhex)               \
  /* dates and time stamps */                                                          \
  X(GetDate) X(GetFullDate) X(UnixTimeToFullDate) X(CheckForDate) X(Db_GetCurTime)     \
  X(GetNumberOfDays) X(GetDayOfWeek) X(GetTickCount) X(UnixTimeStamp)                  \
  X(UnixTimeStampByCustomDate) X(LocTimeToUTC)

#define ZAV_DECLARE_SYSTEM_TEXT_BUILTIN(name) \
  ZAV_ENTRY int64_t Bi_##name(uint64_t* const* args, int64_t count, uint64_t* result);

extern "C" {
ZAV_SYSTEM_TEXT_BUILTINS(ZAV_DECLARE_SYSTEM_TEXT_BUILTIN)

// ---- Base64 (RFC 4648 alphabet, "=" padding) ------------------------------------

// Writes the Base64 text of length bytes at source into out (no NUL) and
// gives its length; with escapes on, the pair backslash and digit zero is
// one byte 0. A null source gives 0. out needs 4 bytes per started group
// of three.
uint64_t Base64Encode(const uint8_t* source, uint64_t length, char* out, int64_t escapes);
// One group of count (1 to 3) bytes as four characters, "=" for the
// missing ones.
void Base64EncodeBlock(const uint8_t in[3], char out[4], uint64_t count);
// Decodes text up to its first "=" or byte outside the alphabet (its NUL at
// the latest; length 0 reads nothing) into out, then a zero byte; the
// bytes before it. A final group of one character gives nothing, of two
// one byte, of three two. out needs length + 1 bytes.
uint64_t Base64Decode(const char* text, uint64_t length, uint8_t* out);

// ---- Hexadecimal text -----------------------------------------------------------

// BytesToHex and BytesToHexReversed: text/strings/hex_text.h.

// ---- Windows-1251 -------------------------------------------------------------------

// The code point of a byte of the code page (0x98, unassigned, gives 0).
uint32_t Cp1251ToUnicode(uint8_t byte);

// ---- The calendar -------------------------------------------------------------------
//
// Dates are day, month 1 to 12 and the full year; a year is a leap year
// when divisible by 4, except that after 1582 a century year must be
// divisible by 400.

// The days of the month, -1 for a month outside 1 to 12.
int64_t DaysInMonth(int64_t month, int64_t year);
// 0 Sunday to 6 Saturday; Gregorian from 15 October 1582, a fixed
// correction of 3 days before (the Julian weekday from March 1500 on).
int64_t DayOfWeek(int64_t day, int64_t month, int64_t year);
// 3 when the first date is earlier, 2 later, 1 equal (years, then months,
// then days, compared unsigned).
int64_t CompareDates(int64_t day1, int64_t month1, int64_t year1, int64_t day2, int64_t month2, int64_t year2);
// The days from the second date to the first; -1 when the first is earlier.
int64_t DaysBetweenDates(int64_t day1, int64_t month1, int64_t year1, int64_t day2, int64_t month2,
                         int64_t year2);
// Adds days (negative ones go back) to the date in place.
void AddDaysToDate(int64_t* day, int64_t* month, int64_t* year, int64_t days);
// 1 when the month is 1 to 12 and the day 1 to the month's length, else 0.
int64_t IsValidDate(int64_t day, int64_t month, int64_t year);

// ---- The date built-ins' clock --------------------------------------------------------

// Seconds since 1970 that the date built-ins take for "now"; null (the
// start) reads the system's wall clock. Gives the clock it replaces.
using DateClock = int64_t (*)();
DateClock SetDateClock(DateClock clock);

}  // extern "C"
