// Splitting a text into an array of strings, joining an array's strings,
// and trimming blanks and line ends off both ends of a string.
#include <cstring>

#include "builtins/string_args.h"
#include "builtins/strings/strings.h"
#include "exec/arrays.h"
#include "memory/memory.h"
#include "text/text.h"

using namespace zav;
using namespace zav::strings;

namespace {

// Does the text at t begin with the delimiter, A to Z matching a to z?
bool DelimiterAt(const uint8_t* t, const uint8_t* d, uint64_t m) {
  for (uint64_t i = 0; i < m; ++i) {
    if (t[i] == 0 || LowerAscii(t[i]) != LowerAscii(d[i])) return false;
  }
  return true;
}

// The next position from cur, at character starts, where the delimiter
// begins; end when none does before the end.
const uint8_t* NextDelimiter(const uint8_t* cur, const uint8_t* end, const uint8_t* d, uint64_t m) {
  while (cur < end) {
    if (DelimiterAt(cur, d, m)) return cur;
    const uint8_t b = *cur;
    const int n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    for (int i = 0; i < n && cur < end; ++i) ++cur;
  }
  return end;
}

// The trim set: space, NUL, line feed, carriage return, tab, vertical tab.
bool TrimMember(uint8_t c) { return c == ' ' || c == 0 || c == 10 || c == 13 || c == 9 || c == 11; }

}  // namespace

// The piece lengths of a split: the first five in place, then a list on the
// S heap that doubles each time it is full, so a split into n pieces copies
// the lengths about log2(n / 5) times, not n / 5 times.
void zav::strings::PieceLengths::Add(uint64_t length) {
  if (count == room) {
    const uint64_t grownRoom = room * 2;
    auto* grown = static_cast<uint64_t*>(AllocSFill(static_cast<int64_t>(grownRoom * 8), 0));
    std::memcpy(grown, Data(), count * 8);
    if (list != nullptr) FreeS(list);
    list = grown;
    room = grownRoom;
    ++grows;
  }
  (list != nullptr ? list : local)[count++] = length;
}

zav::strings::PieceLengths::~PieceLengths() {
  if (list != nullptr) FreeS(list);
}

extern "C" {

// The pieces of the text s between the occurrences of the delimiter d (ASCII
// case-blind, taken from the left without overlap), as a new array of
// strings. The text ends at its first NUL; a delimiter at its very end adds
// no empty last piece; an empty text gives one empty string, and so does an
// empty delimiter give one copy of the text.
ZAV_ENTRY int64_t Bi_explode(uint64_t* const* args, int64_t, uint64_t* result) {
  if (result == nullptr) return 0;
  const StringSlot* d = StrArg(args, 0);
  const StringSlot* s = StrArg(args, 1);
  const uint8_t* text = StrNoBuffer(SlotBuffer(s)) ? reinterpret_cast<const uint8_t*>("") : StrBytes(s);
  const uint64_t length = StrNoBuffer(SlotBuffer(s)) ? 0 : SlotLength(s);
  const uint8_t* end = text + strnlen(reinterpret_cast<const char*>(text), length);
  const uint8_t* delim = StrNoBuffer(SlotBuffer(d)) ? nullptr : StrBytes(d);
  const uint64_t m = delim == nullptr ? 0 : strnlen(reinterpret_cast<const char*>(delim), SlotLength(d));
  PieceLengths pieces;
  const uint8_t* cur = text;
  if (m == 0) {
    pieces.Add(static_cast<uint64_t>(end - text));
  } else {
    for (;;) {
      const uint8_t* at = NextDelimiter(cur, end, delim, m);
      if (at == end) {
        if (cur != end || pieces.count == 0) pieces.Add(static_cast<uint64_t>(end - cur));
        break;
      }
      pieces.Add(static_cast<uint64_t>(at - cur));
      cur = at + m;
    }
  }
  auto* v = reinterpret_cast<Variant*>(result + kBuiltinVariant);
  return VarrayFromPieces(v, reinterpret_cast<const char*>(text), pieces.Data(), pieces.count, m);
}

// The string elements of an array joined in order, nothing between them;
// other elements are skipped, and a value that is no array gives the empty
// string.
ZAV_ENTRY int64_t Bi_implode(uint64_t* const* args, int64_t, uint64_t* result) {
  if (result == nullptr) return 0;
  ClearResultString(result);
  const Variant* v = reinterpret_cast<const Variant*>(args[0]);
  if (VariantTypeCode(v) != kTypeArray) return 0;
  VarrayHeader* h = VarrayHeaderOfNumber(v->value);
  const uint64_t count = h != nullptr ? h->ArrNum : 0;
  const Variant* cells = h != nullptr ? VarrayCells(h) : nullptr;
  uint64_t total = 0;
  for (uint64_t i = 0; i < count; ++i) {
    if (VariantTypeCode(&cells[i]) == kTypeString && !StrNoBuffer(cells[i].value2)) total += cells[i].value;
  }
  char* out = StoreRoom(ResultString(result), total);
  if (out == nullptr) return 0;
  for (uint64_t i = 0; i < count; ++i) {
    if (VariantTypeCode(&cells[i]) != kTypeString || StrNoBuffer(cells[i].value2)) continue;
    std::memcpy(out, reinterpret_cast<const char*>(cells[i].value2), cells[i].value);
    out += cells[i].value;
  }
  return 0;
}

// The string without the space, NUL, line feed, carriage return, tab and
// vertical tab at its two ends; inner ones stay.
ZAV_ENTRY int64_t Bi_trim(uint64_t* const* args, int64_t, uint64_t* result) {
  ClearResultString(result);
  const StringSlot* s = StrArg(args, 0);
  if (StrEmpty(s)) return 0;
  const uint8_t* text = StrBytes(s);
  uint64_t start = 0;
  while (start < SlotLength(s) && TrimMember(text[start])) ++start;
  if (start == SlotLength(s)) return 0;
  uint64_t last = SlotLength(s) - 1;
  while (last > start && TrimMember(text[last])) --last;
  StoreResult(result, StrText(s) + start, last - start + 1);
  return 0;
}

}  // extern "C"
