// Character-set tests and skips, and the C-style comparisons.
#include "builtins/string_args.h"
#include "builtins/strings/string_sets.h"
#include "builtins/strings/strings.h"
#include "text/text.h"

namespace zav::strings {
namespace {

// Whether c is a member of the skip set; *fold turns on at "\C" and stays
// on. with_nul: the reader knows "\0".
bool SkipMember(uint8_t c, const char* set, bool* fold, bool with_nul) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(set);
  while (*s != 0) {
    uint8_t member = *s;
    bool named = true;
    if (*s == '\\') {
      const uint8_t e = s[1];
      if (e == 0) return false;
      ++s;
      switch (e) {
        case '\\': member = '\\'; break;
        case 'D': member = 0x0D; break;
        case 'A': member = 0x0A; break;
        case 't': member = 0x09; break;
        case 'B': member = 0x0B; break;
        case '0': member = 0; named = with_nul; break;
        case 'C': *fold = true; named = false; break;
        default: named = false; break;
      }
    }
    ++s;
    if (!named) continue;
    if (*fold ? LowerAscii(c) == LowerAscii(member) : c == member) return true;
  }
  return false;
}

}  // namespace

const char* SkipForward(const char* text, const char* set) {
  bool fold = false;
  while (*text != 0 && SkipMember(static_cast<uint8_t>(*text), set, &fold, false)) ++text;
  return text;
}

const char* SkipBackward(const char* bound, const char* cursor, const char* set) {
  bool fold = false;
  while (cursor > bound && SkipMember(static_cast<uint8_t>(*cursor), set, &fold, true)) --cursor;
  return cursor;
}

}  // namespace zav::strings

using namespace zav;
using namespace zav::strings;

namespace {

// The byte comparison of the four C forms: unsigned bytes of the two
// NUL-terminated texts (a string without buffer is the empty text), at
// most limit of them, A to Z lowered on both sides when fold is set.
int64_t StrCompareN(const StringSlot* a, const StringSlot* b, uint64_t limit, bool fold) {
  const uint8_t* x = StrNoBuffer(SlotBuffer(a)) ? reinterpret_cast<const uint8_t*>("") : StrBytes(a);
  const uint8_t* y = StrNoBuffer(SlotBuffer(b)) ? reinterpret_cast<const uint8_t*>("") : StrBytes(b);
  for (uint64_t i = 0; i < limit; ++i) {
    const uint8_t c = fold ? LowerAscii(x[i]) : x[i];
    const uint8_t d = fold ? LowerAscii(y[i]) : y[i];
    if (c != d) return c < d ? -1 : 1;
    if (c == 0) return 0;
  }
  return 0;
}

int64_t Compared(uint64_t* result, int64_t value) {
  SetResultInt(result, value);
  return value;
}

// A negative count is no limit.
uint64_t CountLimit(int64_t n) { return n < 0 ? ~uint64_t{0} : static_cast<uint64_t>(n); }

}  // namespace

extern "C" {

// ---- Set tests -----------------------------------------------------------------

// 1 when every byte of the string is a byte of the set (no escapes), else 0.
ZAV_ENTRY int64_t Bi_s_CheckSymbols(uint64_t* const* args, int64_t, uint64_t* result) {
  SetResultInt(result, -1);
  const StringSlot* s = StrArg(args, 0);
  const StringSlot* set = StrArg(args, 1);
  if (StrEmpty(s) || StrEmpty(set)) return 0;
  const char* cursor = StrText(s);
  return Compared(result, g_StrUtil.AllCharsIn(&cursor, StrText(set), SlotLength(s)));
}

// 1 when n >= 1 and the first n bytes are all bytes of the set.
ZAV_ENTRY int64_t Bi_s_CheckSymbolsNm(uint64_t* const* args, int64_t, uint64_t* result) {
  SetResultInt(result, -1);
  const StringSlot* s = StrArg(args, 0);
  const StringSlot* set = StrArg(args, 1);
  if (StrEmpty(s) || StrEmpty(set)) return 0;
  const int64_t n = IntArg(args, 2);
  if (n <= 0) return Compared(result, 0);
  const char* cursor = StrText(s);
  return Compared(result, g_StrUtil.AllCharsIn(&cursor, StrText(set), static_cast<uint64_t>(n)));
}

// 1 when the text is bytes of the set up to a terminator: the first other
// byte decides. Terminators know "\0" and "\\"; a terminator string without
// buffer is the end of the text alone.
ZAV_ENTRY int64_t Bi_s_CheckSymbolsL(uint64_t* const* args, int64_t, uint64_t* result) {
  SetResultInt(result, -1);
  const StringSlot* s = StrArg(args, 0);
  const StringSlot* set = StrArg(args, 1);
  if (StrEmpty(s) || StrEmpty(set)) return 0;
  const StringSlot* terms = StrArg(args, 2);
  const char* cursor = StrText(s);
  (void)g_StrUtil.AllCharsIn(&cursor, StrText(set), 0);
  const uint8_t stop = static_cast<uint8_t>(*cursor);
  if (StrNoBuffer(SlotBuffer(terms))) return Compared(result, stop == 0 ? 1 : 0);
  for (const char* t = StrText(terms); *t != 0; ++t) {
    uint8_t member = static_cast<uint8_t>(*t);
    if (member == '\\') {
      if (t[1] == 0) break;
      ++t;
      if (*t == '0') member = 0;
      else if (*t == '\\') member = '\\';
      else continue;
    }
    if (member == stop) return Compared(result, 1);
  }
  return Compared(result, 0);
}

// ---- Skips ---------------------------------------------------------------------

ZAV_ENTRY int64_t Bi_s_SkipSymbols(uint64_t* const* args, int64_t, uint64_t* result) {
  SetResultInt(result, -1);
  const StringSlot* s = StrArg(args, 0);
  const StringSlot* set = StrArg(args, 1);
  if (StrEmpty(s) || StrEmpty(set)) return 0;
  return Compared(result, SkipForward(StrText(s), StrText(set)) - StrText(s));
}

ZAV_ENTRY int64_t Bi_s_LSkipSymbols(uint64_t* const* args, int64_t, uint64_t* result) {
  SetResultInt(result, -1);
  const StringSlot* s = StrArg(args, 0);
  const StringSlot* set = StrArg(args, 1);
  const uint64_t p = WordArg(args, 2);
  if (StrEmpty(s) || StrEmpty(set) || p >= SlotLength(s)) return 0;
  return Compared(result, SkipForward(StrText(s) + p, StrText(set)) - StrText(s));
}

// Back from p over members; position 0 is never tested.
ZAV_ENTRY int64_t Bi_s_LSkipSymbolsB(uint64_t* const* args, int64_t, uint64_t* result) {
  SetResultInt(result, -1);
  const StringSlot* s = StrArg(args, 0);
  const StringSlot* set = StrArg(args, 1);
  const uint64_t p = WordArg(args, 2);
  if (StrEmpty(s) || StrEmpty(set) || p >= SlotLength(s) || p == 0) return 0;
  return Compared(result, SkipBackward(StrText(s), StrText(s) + p, StrText(set)) - StrText(s));
}

// ---- Comparisons ---------------------------------------------------------------

ZAV_ENTRY int64_t Bi_strcmp(uint64_t* const* args, int64_t, uint64_t* result) {
  return Compared(result, StrCompareN(StrArg(args, 0), StrArg(args, 1), ~uint64_t{0}, false));
}

ZAV_ENTRY int64_t Bi_strncmp(uint64_t* const* args, int64_t, uint64_t* result) {
  return Compared(result, StrCompareN(StrArg(args, 0), StrArg(args, 1), CountLimit(IntArg(args, 2)), false));
}

ZAV_ENTRY int64_t Bi_strcasecmp(uint64_t* const* args, int64_t, uint64_t* result) {
  return Compared(result, StrCompareN(StrArg(args, 0), StrArg(args, 1), ~uint64_t{0}, true));
}

ZAV_ENTRY int64_t Bi_strncasecmp(uint64_t* const* args, int64_t, uint64_t* result) {
  return Compared(result, StrCompareN(StrArg(args, 0), StrArg(args, 1), CountLimit(IntArg(args, 2)), true));
}

}  // extern "C"
