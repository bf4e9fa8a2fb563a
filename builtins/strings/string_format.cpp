// Text made rather than taken apart: the print formatter into a string,
// quote-style escaping, line-end and blank normalisation, and the format
// in which the executive reads text as a number.
#include "builtins/string_args.h"
#include "builtins/strings/strings.h"
#include "text/text.h"

using namespace zav;
using namespace zav::strings;

namespace {

// Bytes of the escaped form of one byte (backslash and double quote get a
// backslash, 1 to 31 the six-byte \u00XX form); writes them when out is set.
uint64_t QuoteByte(uint8_t c, char* out) {
  if (c == '\\' || c == '"') {
    if (out != nullptr) {
      out[0] = '\\';
      out[1] = static_cast<char>(c);
    }
    return 2;
  }
  if (c >= 1 && c <= 31) {
    if (out != nullptr) {
      out[0] = '\\';
      out[1] = 'u';
      out[2] = '0';
      out[3] = '0';
      out[4] = c < 16 ? '0' : '1';
      out[5] = "0123456789ABCDEF"[c & 15];
    }
    return 6;
  }
  if (out != nullptr) out[0] = static_cast<char>(c);
  return 1;
}

// The normalised form of text[0, n): CR (with an LF after it) becomes CR LF,
// a run of a space and following spaces and tabs one space (dropped before
// a CR), and with mode 1 A to Z are lowered. Its length; written when out
// is set.
uint64_t Relax(const uint8_t* text, uint64_t n, bool lower, char* out) {
  uint64_t w = 0;
  auto put = [&](uint8_t c) {
    if (out != nullptr) out[w] = static_cast<char>(c);
    ++w;
  };
  uint64_t i = 0;
  while (i < n) {
    const uint8_t c = text[i];
    if (c == ' ') {
      uint64_t j = i + 1;
      while (j < n && (text[j] == ' ' || text[j] == '\t')) ++j;
      if (j < n && text[j] == 13) {
        i = j;
        continue;
      }
      put(' ');
      i = j;
      continue;
    }
    if (c == 13) {
      put(13);
      put(10);
      i += (i + 1 < n && text[i + 1] == 10) ? 2 : 1;
      continue;
    }
    put(lower ? LowerAscii(c) : c);
    ++i;
  }
  return w;
}

// The bytes of a source read up to its NUL or its length.
uint64_t SourceLength(const StringSlot* s) {
  return strnlen(StrText(s), SlotLength(s));
}

}  // namespace

extern "C" {

// The print formatter's output for the format and the values, as a string.
ZAV_ENTRY int64_t Bi_s_Print(uint64_t* const* args, int64_t count, uint64_t* result) {
  if (result == nullptr) return 0;
  ClearResultString(result);
  FormatPrintArgsOf("s_Print", 2, reinterpret_cast<uint64_t>(result), args, count + 1, nullptr, 4);
  return static_cast<int64_t>(result[kBuiltinStringLength]);
}

// The same into the destination string (its old text goes, its buffer stays).
ZAV_ENTRY int64_t Bi_s_print(uint64_t* const* args, int64_t count, uint64_t* result) {
  StringSlot* dest = OutStrArg(args, 0);
  SetSlotLength(dest, 0);
  FormatPrintArgsOf("s_print", 3, reinterpret_cast<uint64_t>(dest), args + 1, count, nullptr, 4);
  if (result != nullptr) result[0] = SlotLength(dest);
  return static_cast<int64_t>(SlotLength(dest));
}

// Appends the source to the destination with backslash escaping; no quotes
// are added around it. The value word is not written.
ZAV_ENTRY int64_t Bi_s_QuoteAdd(uint64_t* const* args, int64_t, uint64_t* result) {
  if (result != nullptr) result[0] = 0;
  StringSlot* dest = OutStrArg(args, 0);
  const StringSlot* source = StrArg(args, 1);
  if (StrEmpty(source)) return 0;
  const uint8_t* text = StrBytes(source);
  const uint64_t n = SourceLength(source);
  uint64_t extra = 0;
  for (uint64_t i = 0; i < n; ++i) extra += QuoteByte(text[i], nullptr);
  const uint64_t old = StrNoBuffer(SlotBuffer(dest)) ? 0 : SlotLength(dest);
  const bool made = StrNoBuffer(SlotBuffer(dest))
                        ? AllocCh(SlotBufferWord(dest), static_cast<int64_t>(old + extra + 1)) != nullptr
                        : ReallocCh(SlotBufferWord(dest), static_cast<int64_t>(old + extra + 1)) == 0;
  if (!made || StrNoBuffer(SlotBuffer(dest))) return 0;
  char* out = reinterpret_cast<char*>(SlotBuffer(dest)) + old;
  for (uint64_t i = 0; i < n; ++i) out += QuoteByte(text[i], out);
  *out = 0;
  SetSlotLength(dest, old + extra);
  return 0;
}

// The destination becomes the normalised source (mode 1 lowers A to Z).
// The result record is not written.
ZAV_ENTRY int64_t Bi_s_Relaxed(uint64_t* const* args, int64_t, uint64_t*) {
  const StringSlot* source = StrArg(args, 0);
  StringSlot* dest = OutStrArg(args, 1);
  const bool lower = IntArg(args, 2) == 1;
  if (StrEmpty(source)) {
    SetSlotLength(dest, 0);
    if (!StrNoBuffer(SlotBuffer(dest))) reinterpret_cast<char*>(SlotBuffer(dest))[0] = 0;
    return 0;
  }
  const uint8_t* text = StrBytes(source);
  const uint64_t n = SourceLength(source);
  char* out = StoreRoom(dest, Relax(text, n, lower, nullptr));
  if (out != nullptr) Relax(text, n, lower, out);
  return 0;
}

// The format of later text-to-number conversions, for every thread until
// the next call; the value word is not written.
ZAV_ENTRY int64_t Bi_s_SetFormat(uint64_t* const* args, int64_t, uint64_t*) {
  const int64_t format = IntArg(args, 0);
  NumberFormatMode = format;
  return format;
}

}  // extern "C"
