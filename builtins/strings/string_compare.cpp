// Bounded comparisons: a string, or the part of it from a start position,
// up to an end position or between both, against a pattern. The codes are
// TStrUtil::MatchWord's (to the end of the text) and TStrUtil::CmpPrefix's
// (a window of n bytes): 1 equal, 2 the pattern ends first, 3 the text (or
// window) ends first, -(k + 1) the first difference at byte k. A refused
// call leaves the default in the result word (0 for s_StrCmp, -1 for the
// others) and returns 0; a comparison returns its code as well.
#include "builtins/string_args.h"
#include "builtins/strings/strings.h"
#include "text/text.h"

using namespace zav;
using namespace zav::strings;

namespace {

// The set that makes a comparison to the end of the text case-blind for
// single bytes: only the end of the text is a member.
constexpr const char* kFoldToEnd = "\\C\\0";

int64_t Compared(uint64_t* result, int64_t code) {
  SetResultInt(result, code);
  return code;
}

// The text of s from byte l (below the length) against p, with MatchWord
// reading list; the default -1 stays for an empty text or pattern and for
// a start out of range.
int64_t MatchFrom(uint64_t* const* args, uint64_t* result, uint64_t l, const char* list) {
  SetResultInt(result, -1);
  const StringSlot* s = StrArg(args, 0);
  const StringSlot* p = StrArg(args, 1);
  if (StrEmpty(s) || StrEmpty(p) || l >= SlotLength(s)) return 0;
  const char* cursor = StrText(s) + l;
  return Compared(result, g_StrUtil.MatchWord(&cursor, StrText(p), list));
}

// The window of bytes l to r - 1 of s (l <= r, both below the length)
// against p; flag 1 compares exactly, any other value folds A to Z. An
// empty window compares nothing: a pattern is longer (3).
int64_t MatchWindow(uint64_t* const* args, uint64_t* result, uint64_t l, uint64_t r, int64_t flag) {
  SetResultInt(result, -1);
  const StringSlot* s = StrArg(args, 0);
  const StringSlot* p = StrArg(args, 1);
  if (StrEmpty(s) || StrEmpty(p) || l >= SlotLength(s) || r >= SlotLength(s) || r < l) return 0;
  const char* cursor = StrText(s) + l;
  return Compared(result, g_StrUtil.CmpPrefix(&cursor, StrText(p), r - l, flag));
}

}  // namespace

extern "C" {

// The whole text against p; flag 1 compares case-blind (two-byte Cyrillic
// letters included), any other value exactly.
ZAV_ENTRY int64_t Bi_s_StrCmp(uint64_t* const* args, int64_t, uint64_t* result) {
  SetResultInt(result, 0);
  const StringSlot* s = StrArg(args, 0);
  const StringSlot* p = StrArg(args, 1);
  if (StrEmpty(s) || StrEmpty(p)) return 0;
  const char* cursor = StrText(s);
  const char* mode = IntArg(args, 2) == 1 ? kMatchWordFold : nullptr;
  return Compared(result, g_StrUtil.MatchWord(&cursor, StrText(p), mode));
}

// The text from byte l against p; flag 1 folds single bytes through the
// set "\C\0".
ZAV_ENTRY int64_t Bi_s_LStrCmp(uint64_t* const* args, int64_t, uint64_t* result) {
  return MatchFrom(args, result, WordArg(args, 2), IntArg(args, 3) == 1 ? kFoldToEnd : nullptr);
}

// The text from byte l against p, asking for a member of the set c right
// after it (a whole-word test). A set without a buffer compares exactly.
ZAV_ENTRY int64_t Bi_s_LStrCmpSym(uint64_t* const* args, int64_t, uint64_t* result) {
  return MatchFrom(args, result, WordArg(args, 2), StrTextOrNull(StrArg(args, 3)));
}

// The first r bytes against p (r below the length: the window ends inside
// the string).
ZAV_ENTRY int64_t Bi_s_RStrCmp(uint64_t* const* args, int64_t, uint64_t* result) {
  return MatchWindow(args, result, 0, WordArg(args, 2), IntArg(args, 3));
}

// The bytes l to r - 1 against p; the window must hold a byte (r > l).
ZAV_ENTRY int64_t Bi_s_LRStrCmp(uint64_t* const* args, int64_t, uint64_t* result) {
  const uint64_t l = WordArg(args, 2);
  const uint64_t r = WordArg(args, 3);
  if (r <= l) {
    SetResultInt(result, -1);
    return 0;
  }
  return MatchWindow(args, result, l, r, IntArg(args, 4));
}

}  // extern "C"
