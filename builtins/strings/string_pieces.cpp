// Substrings, single bytes and characters, repeated bytes, hexadecimal and
// decimal text of integers, and character counts.
#include <cstring>

#include "builtins/string_args.h"
#include "builtins/strings/strings.h"
#include "memory/memory.h"
#include "text/text.h"

namespace zav::strings {

char* StoreRoom(StringSlot* slot, uint64_t n) {
  if (slot == nullptr) return nullptr;
  SetSlotLength(slot, 0);
  if (n >= kStrLengthLimit) return nullptr;
  const bool made = StrNoBuffer(SlotBuffer(slot))
                        ? AllocCh(SlotBufferWord(slot), static_cast<int64_t>(n + 1)) != nullptr
                        : ReallocCh(SlotBufferWord(slot), static_cast<int64_t>(n + 1)) == 0;
  if (!made || StrNoBuffer(SlotBuffer(slot))) return nullptr;
  char* buffer = reinterpret_cast<char*>(SlotBuffer(slot));
  buffer[n] = 0;
  SetSlotLength(slot, n);
  return buffer;
}

namespace {

// The digits of value in base 16 (lower case) or 10, most significant first,
// into out; their count (at least one: 0 gives "0").
uint64_t UnsignedDigits(uint64_t value, uint64_t base, char out[24]) {
  char work[24];
  uint64_t n = 0;
  do {
    work[n++] = "0123456789abcdef"[value % base];
    value /= base;
  } while (value != 0);
  for (uint64_t i = 0; i < n; ++i) out[i] = work[n - 1 - i];
  return n;
}

}  // namespace
}  // namespace zav::strings

using namespace zav;
using namespace zav::strings;

extern "C" {

// ---- Integer text and character counts -----------------------------------------

// The decimal digits of n read as unsigned (-1 gives the twenty digits of
// 2^64 - 1); no sign is ever written.
ZAV_ENTRY int64_t Bi_s_Int2Asc(uint64_t* const* args, int64_t, uint64_t* result) {
  char digits[24];
  const uint64_t n = UnsignedDigits(WordArg(args, 0), 10, digits);
  StoreResult(result, digits, n);
  return static_cast<int64_t>(n);
}

// One byte: the low 8 bits of c (a NUL byte included).
ZAV_ENTRY int64_t Bi_s_Int2Str(uint64_t* const* args, int64_t, uint64_t* result) {
  const char byte = static_cast<char>(WordArg(args, 0) & 0xFF);
  StoreResult(result, &byte, 1);
  return 0;
}

// The UTF-8 characters of the text up to its first NUL.
ZAV_ENTRY int64_t Bi_s_Len(uint64_t* const* args, int64_t, uint64_t* result) {
  SetResultInt(result, 0);
  const StringSlot* s = StrArg(args, 0);
  if (StrEmpty(s)) return 0;
  const int64_t n = g_StrUtil.StrLenU(StrText(s));
  SetResultInt(result, n);
  return n;
}

// The UTF-8 characters of the NUL-terminated text at an address; 0 for null.
ZAV_ENTRY int64_t Bi_b_Len(uint64_t* const* args, int64_t, uint64_t* result) {
  const int64_t n = g_StrUtil.StrLenU(reinterpret_cast<const char*>(WordArg(args, 0)));
  SetResultInt(result, n);
  return n;
}

// ---- Substrings ---------------------------------------------------------------

namespace {

// The result string cleared, then the string argument when arguments 1 and
// 2 name a range a < b within its length; null otherwise.
const StringSlot* ByteRangeArgs(uint64_t* const* args, uint64_t* result, uint64_t* a, uint64_t* b) {
  ClearResultString(result);
  const StringSlot* s = StrArg(args, 0);
  *a = WordArg(args, 1);
  *b = WordArg(args, 2);
  if (StrEmpty(s) || *a > SlotLength(s) || *b > SlotLength(s) || *a >= *b) return nullptr;
  return s;
}

}  // namespace

// The first n bytes (n <= length).
ZAV_ENTRY int64_t Bi_s_Left(uint64_t* const* args, int64_t, uint64_t* result) {
  ClearResultString(result);
  const StringSlot* s = StrArg(args, 0);
  const uint64_t n = WordArg(args, 1);
  if (StrEmpty(s) || n > SlotLength(s)) return 0;
  StoreResult(result, StrText(s), n);
  return 0;
}

// The last n bytes (n <= length).
ZAV_ENTRY int64_t Bi_s_Right(uint64_t* const* args, int64_t, uint64_t* result) {
  ClearResultString(result);
  const StringSlot* s = StrArg(args, 0);
  const uint64_t n = WordArg(args, 1);
  if (StrEmpty(s) || n > SlotLength(s)) return 0;
  StoreResult(result, StrText(s) + (SlotLength(s) - n), n);
  return 0;
}

// The bytes from p to the end (p <= length).
ZAV_ENTRY int64_t Bi_s_RightL(uint64_t* const* args, int64_t, uint64_t* result) {
  ClearResultString(result);
  const StringSlot* s = StrArg(args, 0);
  const uint64_t p = WordArg(args, 1);
  if (StrEmpty(s) || p > SlotLength(s)) return 0;
  StoreResult(result, StrText(s) + p, SlotLength(s) - p);
  return 0;
}

// The bytes from a up to b (a < b, both within the length).
ZAV_ENTRY int64_t Bi_s_Get(uint64_t* const* args, int64_t, uint64_t* result) {
  uint64_t a = 0, b = 0;
  const StringSlot* s = ByteRangeArgs(args, result, &a, &b);
  if (s == nullptr) return 0;
  StoreResult(result, StrText(s) + a, b - a);
  return 0;
}

// The string without the bytes from a up to b (a < b, both within the length).
ZAV_ENTRY int64_t Bi_s_ExclGet(uint64_t* const* args, int64_t, uint64_t* result) {
  uint64_t a = 0, b = 0;
  const StringSlot* s = ByteRangeArgs(args, result, &a, &b);
  if (s == nullptr) return 0;
  char* out = StoreRoom(ResultString(result), SlotLength(s) - (b - a));
  if (out == nullptr) return 0;
  if (a != 0) CopyBytes(out, StrText(s), a);
  if (SlotLength(s) != b) CopyBytes(out + a, StrText(s) + b, SlotLength(s) - b);
  return 0;
}

// The n bytes from p, cut at the end of the string (p <= length); a
// negative n takes the rest. A string without buffer counts as length 0.
ZAV_ENTRY int64_t Bi_substr(uint64_t* const* args, int64_t, uint64_t* result) {
  ClearResultString(result);
  const StringSlot* s = StrArg(args, 0);
  const uint64_t length = StrNoBuffer(SlotBuffer(s)) ? 0 : SlotLength(s);
  const uint64_t p = WordArg(args, 1);
  uint64_t n = WordArg(args, 2);
  if (p > length) return 0;
  if (n > length - p) n = length - p;
  StoreResult(result, length != 0 ? StrText(s) + p : "", n);
  return 0;
}

// The b - a raw bytes at address + a; the caller answers for them being
// readable. An end below the start, or address 0, gives the empty string.
ZAV_ENTRY int64_t Bi_b_Get(uint64_t* const* args, int64_t, uint64_t* result) {
  ClearResultString(result);
  const char* address = reinterpret_cast<const char*>(WordArg(args, 0));
  const int64_t a = IntArg(args, 1);
  const int64_t b = IntArg(args, 2);
  if (address == nullptr || b < a) return 0;
  const uint64_t n = static_cast<uint64_t>(b) - static_cast<uint64_t>(a);
  char* out = StoreRoom(ResultString(result), n);
  if (out != nullptr && n != 0) CopyBytes(out, address + a, n);
  return 0;
}

// n copies of the string's first byte; an empty string leaves the result
// as it was, a negative n gives the empty string.
ZAV_ENTRY int64_t Bi_s_RepeatSym(uint64_t* const* args, int64_t, uint64_t* result) {
  const StringSlot* s = StrArg(args, 0);
  if (StrEmpty(s) || result == nullptr) return 0;
  const int64_t n = IntArg(args, 1);
  ClearResultString(result);
  if (n < 0) return 0;
  char* out = StoreRoom(ResultString(result), static_cast<uint64_t>(n));
  if (out != nullptr) std::memset(out, StrText(s)[0], static_cast<uint64_t>(n));
  return 0;
}

// The 64-bit word as lower-case hexadecimal digits without leading zeros
// (the entry of s_Hex, s_ObjAdr and s_Pointer); the number of digits.
ZAV_ENTRY int64_t Bi_s_Hex(uint64_t* const* args, int64_t, uint64_t* result) {
  char digits[24];
  const uint64_t n = UnsignedDigits(WordArg(args, 0), 16, digits);
  StoreResult(result, digits, n);
  return static_cast<int64_t>(n);
}

// The UTF-8 character that starts at byte p when it is whole and fits the
// string, else the single byte at p; nothing at or past the end. An empty
// string leaves the result as it was.
ZAV_ENTRY int64_t Bi_s_One(uint64_t* const* args, int64_t, uint64_t* result) {
  const StringSlot* s = StrArg(args, 0);
  if (StrEmpty(s) || result == nullptr) return 0;
  ClearResultString(result);
  const uint64_t p = WordArg(args, 1);
  if (p >= SlotLength(s)) return 0;
  const uint8_t* text = StrBytes(s);
  uint64_t n = Utf8LeadLength(text[p]);
  if (p + n > SlotLength(s)) n = 1;
  for (uint64_t i = 1; i < n; ++i) {
    if ((text[p + i] & 0xC0) != 0x80) n = 1;
  }
  StoreResult(result, StrText(s) + p, n);
  return 0;
}

// The byte at p (0 to 255); 0 at and past the end. An empty string leaves
// the value word as it was.
ZAV_ENTRY int64_t Bi_s_Byte(uint64_t* const* args, int64_t, uint64_t* result) {
  const StringSlot* s = StrArg(args, 0);
  if (StrEmpty(s)) return 0;
  const uint64_t p = WordArg(args, 1);
  const int64_t byte = p < SlotLength(s) ? StrBytes(s)[p] : 0;
  SetResultInt(result, byte);
  return byte;
}

}  // extern "C"
