// Searches: the StrFind family looks for a pattern (compared byte for byte,
// a backslash included; flag 1 folds A to Z), the SymFind family for a byte
// of a character set (member test: "\0", "\D"/"\d", "\A"/"\a", "\t", "\B",
// a backslash before any other byte that byte), and b_SkipSymbols measures
// a run of set members. Every search writes -1 first and replaces it by the
// offset of what it found.
#include "builtins/string_args.h"
#include "builtins/strings/string_sets.h"
#include "builtins/strings/strings.h"
#include "text/text.h"

namespace zav::strings {
namespace {

// Does the text at t begin with the whole NUL-terminated pattern? The text
// is NUL-terminated, so a mismatch at its NUL ends the comparison.
bool MatchHere(const uint8_t* t, const uint8_t* pattern, bool fold) {
  for (; *pattern != 0; ++t, ++pattern) {
    const uint8_t a = fold ? LowerAscii(*t) : *t;
    const uint8_t b = fold ? LowerAscii(*pattern) : *pattern;
    if (a != b) return false;
  }
  return true;
}

// The UTF-8 step of the forward searches: by the lead byte (below 0xC0 one,
// to 0xDF two, to 0xEF three, else four), ending early on a NUL.
const uint8_t* StepChar(const uint8_t* t) {
  const uint8_t b = *t;
  const int n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  ++t;
  for (int i = 1; i < n && *t != 0; ++i) ++t;
  return t;
}

// Tries the pattern at start, then at each following character start, at
// most limit positions; fails at the NUL. The offset from text, or -1.
int64_t SearchForward(const uint8_t* text, uint64_t start, const uint8_t* pattern, uint64_t limit,
                      bool fold) {
  const uint8_t* cur = text + start;
  for (uint64_t tried = 0; tried < limit; ++tried) {
    if (MatchHere(cur, pattern, fold)) return cur - text;
    cur = StepChar(cur);
    if (*cur == 0) return -1;
  }
  return -1;
}

// Tries the pattern at start and at every byte before it down to bound.
int64_t SearchBackward(const uint8_t* text, uint64_t start, uint64_t bound, const uint8_t* pattern,
                       bool fold) {
  for (uint64_t cur = start;; --cur) {
    if (MatchHere(text + cur, pattern, fold)) return static_cast<int64_t>(cur);
    if (cur <= bound) return -1;
  }
}

// The first member of set from start, up to and including the NUL.
int64_t SetForward(const uint8_t* text, uint64_t start, const char* set) {
  for (uint64_t i = start;; ++i) {
    if (CharInSet(text[i], set) != 0) return static_cast<int64_t>(i);
    if (text[i] == 0) return -1;
  }
}

// The first member among the bytes from start up to end (exclusive).
int64_t SetForwardN(const uint8_t* text, uint64_t start, uint64_t end, const char* set) {
  for (uint64_t i = start; i < end; ++i) {
    if (CharInSet(text[i], set) != 0) return static_cast<int64_t>(i);
  }
  return -1;
}

// The last member from start down to bound, both tested.
int64_t SetBackward(const uint8_t* text, uint64_t start, uint64_t bound, const char* set) {
  for (uint64_t i = start;; --i) {
    if (CharInSet(text[i], set) != 0) return static_cast<int64_t>(i);
    if (i <= bound) return -1;
  }
}

int64_t Found(uint64_t* result, int64_t at) {
  SetResultInt(result, at);
  return at >= 0 ? at : 0;
}

// The shared refusal of the string members: -1 stored, and false when the
// text or the pattern or set is empty.
bool TwoStrings(uint64_t* const* args, uint64_t* result) {
  SetResultInt(result, -1);
  return !StrEmpty(StrArg(args, 0)) && !StrEmpty(StrArg(args, 1));
}

constexpr uint64_t kNoLimit = ~uint64_t{0};

}  // namespace
}  // namespace zav::strings

using namespace zav;
using namespace zav::strings;

#define ZAV_TEXT(i) StrBytes(StrArg(args, i))
#define ZAV_LENGTH(i) SlotLength(StrArg(args, i))
#define ZAV_SET(i) StrText(StrArg(args, i))

extern "C" {

// ---- Patterns ------------------------------------------------------------------

ZAV_ENTRY int64_t Bi_s_StrFind(uint64_t* const* args, int64_t, uint64_t* result) {
  if (!TwoStrings(args, result)) return 0;
  return Found(result, SearchForward(ZAV_TEXT(0), 0, ZAV_TEXT(1), kNoLimit, IntArg(args, 2) == 1));
}

ZAV_ENTRY int64_t Bi_s_LStrFind(uint64_t* const* args, int64_t, uint64_t* result) {
  if (!TwoStrings(args, result)) return 0;
  const uint64_t l = WordArg(args, 2);
  if (l >= ZAV_LENGTH(0)) return 0;
  return Found(result, SearchForward(ZAV_TEXT(0), l, ZAV_TEXT(1), kNoLimit, IntArg(args, 3) == 1));
}

// Forward from 0, at most R positions (s_RStrFindB is the same search).
ZAV_ENTRY int64_t Bi_s_RStrFind(uint64_t* const* args, int64_t, uint64_t* result) {
  if (!TwoStrings(args, result)) return 0;
  const uint64_t r = WordArg(args, 2);
  if (r >= ZAV_LENGTH(0)) return 0;
  return Found(result, SearchForward(ZAV_TEXT(0), 0, ZAV_TEXT(1), r, IntArg(args, 3) == 1));
}

ZAV_ENTRY int64_t Bi_s_RStrFindB(uint64_t* const* args, int64_t count, uint64_t* result) {
  return Bi_s_RStrFind(args, count, result);
}

ZAV_ENTRY int64_t Bi_s_LRStrFind(uint64_t* const* args, int64_t, uint64_t* result) {
  if (!TwoStrings(args, result)) return 0;
  const uint64_t l = WordArg(args, 2);
  const uint64_t r = WordArg(args, 3);
  if (l >= ZAV_LENGTH(0) || r >= ZAV_LENGTH(0) || r <= l) return 0;
  return Found(result, SearchForward(ZAV_TEXT(0), l, ZAV_TEXT(1), r - l, IntArg(args, 4) == 1));
}

ZAV_ENTRY int64_t Bi_s_StrFindB(uint64_t* const* args, int64_t, uint64_t* result) {
  if (!TwoStrings(args, result)) return 0;
  return Found(result, SearchBackward(ZAV_TEXT(0), ZAV_LENGTH(0), 0, ZAV_TEXT(1), IntArg(args, 2) == 1));
}

ZAV_ENTRY int64_t Bi_s_LStrFindB(uint64_t* const* args, int64_t, uint64_t* result) {
  if (!TwoStrings(args, result)) return 0;
  const uint64_t l = WordArg(args, 2);
  if (l >= ZAV_LENGTH(0)) return 0;
  return Found(result, SearchBackward(ZAV_TEXT(0), l, 0, ZAV_TEXT(1), IntArg(args, 3) == 1));
}

ZAV_ENTRY int64_t Bi_s_LRStrFindB(uint64_t* const* args, int64_t, uint64_t* result) {
  if (!TwoStrings(args, result)) return 0;
  const uint64_t l = WordArg(args, 2);
  const uint64_t r = WordArg(args, 3);
  if (l >= ZAV_LENGTH(0) || r >= ZAV_LENGTH(0) || l <= r) return 0;
  return Found(result, SearchBackward(ZAV_TEXT(0), l, r, ZAV_TEXT(1), IntArg(args, 4) == 1));
}

// The pattern among the n bytes at an address, the whole occurrence inside
// them: no byte at or past address + n is read; a NUL ends the search.
ZAV_ENTRY int64_t Bi_b_StrFind(uint64_t* const* args, int64_t, uint64_t* result) {
  SetResultInt(result, -1);
  const uint8_t* area = reinterpret_cast<const uint8_t*>(WordArg(args, 0));
  const StringSlot* p = StrArg(args, 1);
  if (area == nullptr || StrEmpty(p)) return 0;
  const uint64_t n = WordArg(args, 2);
  const uint8_t* pattern = StrBytes(p);
  uint64_t m = 0;
  while (pattern[m] != 0) ++m;
  const bool fold = IntArg(args, 3) == 1;
  for (uint64_t at = 0; at < n && n - at >= m; ++at) {
    uint64_t k = 0;
    while (k < m && (fold ? LowerAscii(area[at + k]) == LowerAscii(pattern[k])
                          : area[at + k] == pattern[k])) {
      ++k;
    }
    if (k == m) return Found(result, static_cast<int64_t>(at));
    if (at + 1 >= n || area[at + 1] == 0) break;
  }
  return 0;
}

// ---- Character sets ------------------------------------------------------------

ZAV_ENTRY int64_t Bi_s_SymFind(uint64_t* const* args, int64_t, uint64_t* result) {
  if (!TwoStrings(args, result)) return 0;
  return Found(result, SetForward(ZAV_TEXT(0), 0, ZAV_SET(1)));
}

ZAV_ENTRY int64_t Bi_s_LSymFind(uint64_t* const* args, int64_t, uint64_t* result) {
  if (!TwoStrings(args, result)) return 0;
  const uint64_t l = WordArg(args, 2);
  if (l >= ZAV_LENGTH(0)) return 0;
  return Found(result, SetForward(ZAV_TEXT(0), l, ZAV_SET(1)));
}

ZAV_ENTRY int64_t Bi_s_RSymFind(uint64_t* const* args, int64_t, uint64_t* result) {
  if (!TwoStrings(args, result)) return 0;
  const uint64_t r = WordArg(args, 2);
  if (r >= ZAV_LENGTH(0)) return 0;
  return Found(result, SetForwardN(ZAV_TEXT(0), 0, r, ZAV_SET(1)));
}

ZAV_ENTRY int64_t Bi_s_LRSymFind(uint64_t* const* args, int64_t, uint64_t* result) {
  if (!TwoStrings(args, result)) return 0;
  const uint64_t l = WordArg(args, 2);
  const uint64_t r = WordArg(args, 3);
  if (l >= ZAV_LENGTH(0) || r >= ZAV_LENGTH(0)) return 0;
  return Found(result, SetForwardN(ZAV_TEXT(0), l, r, ZAV_SET(1)));
}

ZAV_ENTRY int64_t Bi_s_SymFindB(uint64_t* const* args, int64_t, uint64_t* result) {
  if (!TwoStrings(args, result)) return 0;
  return Found(result, SetBackward(ZAV_TEXT(0), ZAV_LENGTH(0), 0, ZAV_SET(1)));
}

// L equal to the length is allowed: the terminating NUL is tested first.
ZAV_ENTRY int64_t Bi_s_LSymFindB(uint64_t* const* args, int64_t, uint64_t* result) {
  if (!TwoStrings(args, result)) return 0;
  const uint64_t l = WordArg(args, 2);
  if (l > ZAV_LENGTH(0)) return 0;
  return Found(result, SetBackward(ZAV_TEXT(0), l, 0, ZAV_SET(1)));
}

ZAV_ENTRY int64_t Bi_s_RSymFindB(uint64_t* const* args, int64_t, uint64_t* result) {
  if (!TwoStrings(args, result)) return 0;
  const uint64_t r = WordArg(args, 2);
  if (r >= ZAV_LENGTH(0)) return 0;
  return Found(result, SetBackward(ZAV_TEXT(0), ZAV_LENGTH(0), r, ZAV_SET(1)));
}

ZAV_ENTRY int64_t Bi_s_LRSymFindB(uint64_t* const* args, int64_t, uint64_t* result) {
  if (!TwoStrings(args, result)) return 0;
  const uint64_t l = WordArg(args, 2);
  const uint64_t r = WordArg(args, 3);
  if (l >= ZAV_LENGTH(0) || r >= ZAV_LENGTH(0) || l <= r) return 0;
  return Found(result, SetBackward(ZAV_TEXT(0), l, r, ZAV_SET(1)));
}

ZAV_ENTRY int64_t Bi_b_SymFind(uint64_t* const* args, int64_t, uint64_t* result) {
  SetResultInt(result, -1);
  const uint8_t* text = reinterpret_cast<const uint8_t*>(WordArg(args, 0));
  if (text == nullptr || StrEmpty(StrArg(args, 1))) return 0;
  return Found(result, SetForward(text, 0, ZAV_SET(1)));
}

// The bytes at an address that belong to the set (forward skip reader).
ZAV_ENTRY int64_t Bi_b_SkipSymbols(uint64_t* const* args, int64_t, uint64_t* result) {
  SetResultInt(result, -1);
  const char* text = reinterpret_cast<const char*>(WordArg(args, 0));
  if (text == nullptr || StrEmpty(StrArg(args, 1))) return 0;
  return Found(result, static_cast<int64_t>(SkipForward(text, ZAV_SET(1)) - text));
}

}  // extern "C"
