// Letter case in place: upper, lower, word, sentence and exchange case over
// single bytes, for a whole string or for a byte range (the O forms), and
// lower and upper case of a whole string read as UTF-8. The length and the
// chunk never change.
//
// Single bytes: 0xC0 to 0xDF and A to Z are upper-case letters, 0xE0 to
// 0xFE and a to z lower-case letters (0xFF is none); a case change adds or
// takes 0x20. The UTF-8 forms map the code points of Latin-1, Latin
// Extended-A, Greek and Cyrillic by the table of CaseMapped, and rewrite
// only two-byte characters into two-byte characters.
#include "builtins/string_args.h"
#include "builtins/strings/strings.h"

using namespace zav;
using namespace zav::strings;

namespace {

bool IsUpperByte(uint8_t b) { return (b >= 0xC0 && b <= 0xDF) || (b >= 'A' && b <= 'Z'); }
bool IsLowerByte(uint8_t b) { return (b >= 0xE0 && b <= 0xFE) || (b >= 'a' && b <= 'z'); }

enum class CaseOp { kUpper, kLower, kWord, kSentence, kExchange };

void ChangeCase(uint8_t* p, uint64_t n, CaseOp op) {
  bool wordStart = true;
  bool firstLetter = true;
  for (uint64_t i = 0; i < n; ++i) {
    const uint8_t b = p[i];
    const bool upper = IsUpperByte(b);
    const bool lower = !upper && IsLowerByte(b);
    if (!upper && !lower) {
      wordStart = true;
      continue;
    }
    switch (op) {
      case CaseOp::kUpper:
        if (lower) p[i] = static_cast<uint8_t>(b - 0x20);
        break;
      case CaseOp::kLower:
        if (upper) p[i] = static_cast<uint8_t>(b + 0x20);
        break;
      case CaseOp::kWord:
        if (lower && wordStart) p[i] = static_cast<uint8_t>(b - 0x20);
        break;
      case CaseOp::kSentence:
        if (firstLetter) {
          if (lower) p[i] = static_cast<uint8_t>(b - 0x20);
        } else if (upper) {
          p[i] = static_cast<uint8_t>(b + 0x20);
        }
        break;
      case CaseOp::kExchange:
        p[i] = static_cast<uint8_t>(upper ? b + 0x20 : b - 0x20);
        break;
    }
    wordStart = false;
    firstLetter = false;
  }
}

// The whole string.
int64_t CaseWhole(uint64_t* const* args, CaseOp op) {
  StringSlot* s = OutStrArg(args, 0);
  if (StrEmpty(s)) return 0;
  ChangeCase(reinterpret_cast<uint8_t*>(SlotBuffer(s)), SlotLength(s), op);
  return 0;
}

// The bytes from..to, to limited to the length: nothing past the text is
// the string's to change. Nothing when to <= from.
int64_t CaseRange(uint64_t* const* args, CaseOp op) {
  StringSlot* s = OutStrArg(args, 0);
  if (StrEmpty(s)) return 0;
  const uint64_t from = WordArg(args, 1);
  uint64_t to = WordArg(args, 2);
  if (to > SlotLength(s)) to = SlotLength(s);
  if (to <= from) return 0;
  ChangeCase(reinterpret_cast<uint8_t*>(SlotBuffer(s)) + from, to - from, op);
  return 0;
}

// A pair of Latin Extended-A: the upper-case letter on the given parity
// inside [first, last], its lower case the code point after it.
bool InPairRange(uint32_t cp, uint32_t first, uint32_t last) { return cp >= first && cp <= last && ((cp - first) & 1) == 0; }

// The image of a code point: its lower case (toUpper false) or its upper
// case; a code point the table does not name maps to itself.
uint32_t CaseMapped(uint32_t cp, bool toUpper) {
  if (!toUpper) {
    if (cp >= 0x41 && cp <= 0x5A) return cp + 0x20;
    if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) return cp + 0x20;
    if (cp == 0x178) return 0xFF;
    if (InPairRange(cp, 0x100, 0x136) || InPairRange(cp, 0x139, 0x147) || InPairRange(cp, 0x14A, 0x176) ||
        InPairRange(cp, 0x179, 0x17D)) {
      return cp + 1;
    }
    if (cp == 0x386) return 0x3AC;
    if (cp >= 0x388 && cp <= 0x38A) return cp + 0x25;
    if (cp == 0x38C) return 0x3CC;
    if (cp >= 0x38E && cp <= 0x38F) return cp + 0x3F;
    if (cp >= 0x391 && cp <= 0x3A9 && cp != 0x3A2) return cp + 0x20;
    if (cp >= 0x410 && cp <= 0x42F) return cp + 0x20;
    if (cp >= 0x400 && cp <= 0x40F) return cp + 0x50;
    return cp;
  }
  if (cp >= 0x61 && cp <= 0x7A) return cp - 0x20;
  if (cp >= 0xE0 && cp <= 0xFE && cp != 0xF7) return cp - 0x20;
  if (cp == 0xFF) return 0x178;
  if (InPairRange(cp, 0x101, 0x137) || InPairRange(cp, 0x13A, 0x148) || InPairRange(cp, 0x14B, 0x177) ||
      InPairRange(cp, 0x17A, 0x17E)) {
    return cp - 1;
  }
  if (cp == 0x3AC) return 0x386;
  if (cp >= 0x3AD && cp <= 0x3AF) return cp - 0x25;
  if (cp == 0x3CC) return 0x38C;
  if (cp >= 0x3CD && cp <= 0x3CE) return cp - 0x3F;
  if (cp == 0x3C2) return 0x3A3;
  if (cp >= 0x3B1 && cp <= 0x3C9) return cp - 0x20;
  if (cp >= 0x430 && cp <= 0x44F) return cp - 0x20;
  if (cp >= 0x450 && cp <= 0x45F) return cp - 0x50;
  return cp;
}

int64_t CaseUtf8(uint64_t* const* args, bool toUpper) {
  StringSlot* s = OutStrArg(args, 0);
  if (StrEmpty(s)) return 0;
  uint8_t* p = reinterpret_cast<uint8_t*>(SlotBuffer(s));
  const uint64_t n = SlotLength(s);
  uint64_t i = 0;
  while (i < n) {
    const uint8_t b = p[i];
    if (b < 0x80) {
      p[i] = static_cast<uint8_t>(CaseMapped(b, toUpper));
      ++i;
      continue;
    }
    const uint64_t length = Utf8LeadLength(b);
    bool whole = length > 1 && length <= n - i;
    for (uint64_t k = 1; whole && k < length; ++k) whole = (p[i + k] & 0xC0) == 0x80;
    if (!whole) {
      ++i;
      continue;
    }
    if (length == 2) {
      const uint32_t cp = (static_cast<uint32_t>(b & 0x1F) << 6) | (p[i + 1] & 0x3F);
      const uint32_t image = CaseMapped(cp, toUpper);
      if (image != cp && image >= 0x80 && image <= 0x7FF) {
        p[i] = static_cast<uint8_t>(0xC0 | (image >> 6));
        p[i + 1] = static_cast<uint8_t>(0x80 | (image & 0x3F));
      }
    }
    i += length;
  }
  return 0;
}

}  // namespace

extern "C" {

ZAV_ENTRY int64_t Bi_s_UCase(uint64_t* const* args, int64_t, uint64_t*) { return CaseWhole(args, CaseOp::kUpper); }
ZAV_ENTRY int64_t Bi_s_LCase(uint64_t* const* args, int64_t, uint64_t*) { return CaseWhole(args, CaseOp::kLower); }
ZAV_ENTRY int64_t Bi_s_WCase(uint64_t* const* args, int64_t, uint64_t*) { return CaseWhole(args, CaseOp::kWord); }
ZAV_ENTRY int64_t Bi_s_SCase(uint64_t* const* args, int64_t, uint64_t*) { return CaseWhole(args, CaseOp::kSentence); }
ZAV_ENTRY int64_t Bi_s_XCase(uint64_t* const* args, int64_t, uint64_t*) { return CaseWhole(args, CaseOp::kExchange); }

ZAV_ENTRY int64_t Bi_s_UCaseO(uint64_t* const* args, int64_t, uint64_t*) { return CaseRange(args, CaseOp::kUpper); }
ZAV_ENTRY int64_t Bi_s_LCaseO(uint64_t* const* args, int64_t, uint64_t*) { return CaseRange(args, CaseOp::kLower); }
ZAV_ENTRY int64_t Bi_s_WCaseO(uint64_t* const* args, int64_t, uint64_t*) { return CaseRange(args, CaseOp::kWord); }
ZAV_ENTRY int64_t Bi_s_SCaseO(uint64_t* const* args, int64_t, uint64_t*) { return CaseRange(args, CaseOp::kSentence); }
ZAV_ENTRY int64_t Bi_s_XCaseO(uint64_t* const* args, int64_t, uint64_t*) { return CaseRange(args, CaseOp::kExchange); }

ZAV_ENTRY int64_t Bi_s_UCaseU(uint64_t* const* args, int64_t, uint64_t*) { return CaseUtf8(args, true); }
ZAV_ENTRY int64_t Bi_s_LCaseU(uint64_t* const* args, int64_t, uint64_t*) { return CaseUtf8(args, false); }

}  // extern "C"
