// Text between script strings and raw memory, and between UTF-8 and the
// Cyrillic code page Windows-1251; and a machine word read as a double.
//
// Raw sources are addresses the caller answers for; 0 and all ones are the
// only ones refused. Where a raw source lies inside the destination's own
// chunk (an address StrToChar gave), its bytes are copied aside before the
// chunk is resized. A count that is negative, or a text that would pass the
// string limit, changes nothing.
#include "builtins/string_args.h"
#include "builtins/text/text_builtins.h"
#include "exec/arrays.h"
#include "memory/memory.h"
#include "text/text.h"

using namespace zav;
using namespace zav::strings;

namespace {

constexpr uint64_t kAllOnes = ~uint64_t{0};

bool NoSource(uint64_t address) { return address == 0 || address == kAllOnes; }

// A variant the built-in may write: not the static cell a failed array
// read hands out, not an address below 4096.
Variant* WritableVariant(uint64_t* const* args, int i) {
  auto* v = reinterpret_cast<Variant*>(args[i]);
  if (reinterpret_cast<uint64_t>(v) < 4096 || v == &StaticEmptyCell) return nullptr;
  return v;
}

// The string view of a variant of type 7: its length and buffer words.
StringSlot* VariantString(Variant* v) { return reinterpret_cast<StringSlot*>(&v->value); }

// Puts n bytes from source at offset at of the destination (at = 0
// replaces the text, at = the old length appends), length at + n.
void PlaceBytes(StringSlot* destination, uint64_t at, const char* source, uint64_t n) {
  const uint64_t buffer = SlotBuffer(destination);
  const bool inside = !StrNoBuffer(buffer) && reinterpret_cast<uint64_t>(source) + n > buffer &&
                      reinterpret_cast<uint64_t>(source) <= buffer + SlotLength(destination);
  char* aside = nullptr;
  if (inside && n != 0) {
    aside = static_cast<char*>(PgAllocSized(static_cast<int64_t>(n)));
    if (aside == nullptr) return;
    CopyBytes(aside, source, n);
    source = aside;
  }
  if (at == 0) {
    BuiltinStoreString(destination, source, n);
  } else {
    char* text = SizeChunk(destination, at + n);
    if (text != nullptr) {
      CopyBytes(text + at, source, n);
      text[at + n] = 0;
      SetSlotLength(destination, at + n);
    }
  }
  if (aside != nullptr) PgFreeSized(aside);
}

// Windows-1251 from 0x80 to 0xBF (0x98, which the code page leaves
// unassigned, maps to U+0000); 0xC0 to 0xFF are U+0410 to U+044F.
constexpr uint16_t kCp1251High[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0000, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

// Bytes of the well-formed UTF-8 sequence at p (i of n bytes read), 0 when
// none starts there.
uint64_t WellFormedLength(const uint8_t* p, uint64_t i, uint64_t n) {
  const uint64_t length = Utf8LeadLength(p[i]);
  if (length < 2 || length > n - i) return 0;
  for (uint64_t k = 1; k < length; ++k) {
    if ((p[i + k] & 0xC0) != 0x80) return 0;
  }
  return length;
}

}  // namespace

extern "C" {

uint32_t Cp1251ToUnicode(uint8_t byte) {
  if (byte < 0x80) return byte;
  if (byte >= 0xC0) return 0x410u + (byte - 0xC0u);
  return kCp1251High[byte - 0x80];
}

// The m_ptr's 64 bits as the float result, unchanged.
ZAV_ENTRY int64_t Bi_m_double_to_float(uint64_t* const* args, int64_t, uint64_t* result) {
  const uint64_t bits = WordArg(args, 0);
  if (result != nullptr) result[kBuiltinScalar] = bits;
  return static_cast<int64_t>(bits);
}

// A new S-heap block with the string's bytes and a NUL, which the script
// releases with free; 0 for a string without a buffer.
ZAV_ENTRY int64_t Bi_MakeCharFromStr(uint64_t* const* args, int64_t, uint64_t* result) {
  SetResultInt(result, 0);
  const StringSlot* s = StrArg(args, 0);
  if (StrNoBuffer(SlotBuffer(s)) || SlotLength(s) >= kStrLengthLimit) return 0;
  auto* block = static_cast<char*>(AllocSFill(static_cast<int64_t>(SlotLength(s) + 1), 0));
  if (block == nullptr) return 0;
  CopyBytes(block, StrText(s), SlotLength(s));
  block[SlotLength(s)] = 0;
  SetResultInt(result, static_cast<int64_t>(reinterpret_cast<uint64_t>(block)));
  return 0;
}

// The string's own buffer address (0 or all ones without one).
ZAV_ENTRY int64_t Bi_StrToChar(uint64_t* const* args, int64_t, uint64_t* result) {
  SetResultInt(result, static_cast<int64_t>(SlotBuffer(StrArg(args, 0))));
  return 0;
}

// The buffer address of a variant whose type word is exactly 7, else 0.
ZAV_ENTRY int64_t Bi_StrToCharV(uint64_t* const* args, int64_t, uint64_t* result) {
  const auto* v = reinterpret_cast<const Variant*>(args[0]);
  SetResultInt(result, v->type == kTypeString ? static_cast<int64_t>(v->value2) : 0);
  return 0;
}

// The NUL-terminated text at the address replaces the string.
ZAV_ENTRY int64_t Bi_CharToStr(uint64_t* const* args, int64_t, uint64_t*) {
  const uint64_t source = WordArg(args, 0);
  if (NoSource(source)) return 0;
  const char* text = reinterpret_cast<const char*>(source);
  const auto n = static_cast<uint64_t>(g_StrUtil.StrLen(text));
  if (n >= kStrLengthLimit) return 0;
  PlaceBytes(OutStrArg(args, 1), 0, text, n);
  return 0;
}

// Exactly count bytes at the address (NULs included) replace the string.
ZAV_ENTRY int64_t Bi_CharToStrL(uint64_t* const* args, int64_t, uint64_t*) {
  const uint64_t source = WordArg(args, 0);
  const uint64_t count = WordArg(args, 1);
  if (NoSource(source) || count >= kStrLengthLimit) return 0;
  PlaceBytes(OutStrArg(args, 2), 0, reinterpret_cast<const char*>(source), count);
  return 0;
}

// The variant is released and becomes the string of the NUL-terminated
// text at the address; the empty string for an address of 0 or all ones.
ZAV_ENTRY int64_t Bi_CharToStrV(uint64_t* const* args, int64_t, uint64_t*) {
  Variant* v = WritableVariant(args, 1);
  if (v == nullptr) return 0;
  const uint64_t source = WordArg(args, 0);
  const char* text = NoSource(source) ? "" : reinterpret_cast<const char*>(source);
  const auto n = static_cast<uint64_t>(g_StrUtil.StrLen(text));
  if (n >= kStrLengthLimit) return 0;
  // The text may lie in the chunk the variant gives back: copy it first.
  char* aside = static_cast<char*>(PgAllocSized(static_cast<int64_t>(n + 1)));
  if (aside == nullptr) return 0;
  CopyBytes(aside, text, n);
  ClearVariantLocked(v);
  v->type = kTypeString;
  BuiltinStoreString(VariantString(v), aside, n);
  PgFreeSized(aside);
  return 0;
}

// Appends exactly count bytes at the address to the string.
ZAV_ENTRY int64_t Bi_AddCharToStrL(uint64_t* const* args, int64_t, uint64_t*) {
  const uint64_t source = WordArg(args, 0);
  const uint64_t count = WordArg(args, 1);
  StringSlot* s = OutStrArg(args, 2);
  if (NoSource(source)) return 0;
  const uint64_t old = StrNoBuffer(SlotBuffer(s)) ? 0 : SlotLength(s);
  if (count >= kStrLengthLimit || old + count >= kStrLengthLimit) return 0;
  PlaceBytes(s, old, reinterpret_cast<const char*>(source), count);
  return 0;
}

// Appends exactly count bytes at the address to the variant's string; a
// variant that holds neither nothing nor a string is released first.
ZAV_ENTRY int64_t Bi_AddCharToStrLV(uint64_t* const* args, int64_t, uint64_t*) {
  const uint64_t source = WordArg(args, 0);
  const uint64_t count = WordArg(args, 1);
  Variant* v = WritableVariant(args, 2);
  if (NoSource(source) || v == nullptr || count >= kStrLengthLimit) return 0;
  if (v->type != kTypeString) {
    if (v->type != kTypeEmpty) ClearVariantLocked(v);
    v->value = 0;
    v->value2 = 0;
  }
  v->type = kTypeString;
  StringSlot* s = VariantString(v);
  const uint64_t old = StrNoBuffer(SlotBuffer(s)) ? 0 : SlotLength(s);
  if (old + count >= kStrLengthLimit) return 0;
  PlaceBytes(s, old, reinterpret_cast<const char*>(source), count);
  return 0;
}

// UTF-8 to single bytes: ASCII stays; a well-formed two-byte character
// becomes (lead x 64 + second + 48) mod 256, which gives the Cyrillic
// letters U+0410 to U+044F their Windows-1251 bytes; a well-formed three-
// or four-byte character becomes one '?', and so does a byte of 0x80 or
// more that starts none, consuming only itself. The source is read up to
// its first NUL.
ZAV_ENTRY int64_t Bi_Utf8ToAscii(uint64_t* const* args, int64_t, uint64_t*) {
  const StringSlot* source = StrArg(args, 0);
  StringSlot* destination = OutStrArg(args, 1);
  if (StrNoBuffer(SlotBuffer(source))) {
    BuiltinStoreString(destination, "", 0);
    return 0;
  }
  const uint8_t* p = StrBytes(source);
  const auto n = static_cast<uint64_t>(g_StrUtil.StrLen(StrText(source)));
  ConvertInto(destination, n, [&](char* out) {
    uint64_t m = 0;
    for (uint64_t i = 0; i < n;) {
      if (p[i] < 0x80) {
        out[m++] = static_cast<char>(p[i++]);
        continue;
      }
      const uint64_t length = WellFormedLength(p, i, n);
      if (length == 2) {
        out[m++] = static_cast<char>((p[i] * 64u + p[i + 1] + 48u) & 0xFF);
      } else {
        out[m++] = '?';
      }
      i += length == 0 ? 1 : length;
    }
    return m;
  });
  return 0;
}

// Windows-1251 to UTF-8 over the source's stored length; 0x98 gives a zero
// byte inside the text.
ZAV_ENTRY int64_t Bi_AsciiToUtf8(uint64_t* const* args, int64_t, uint64_t*) {
  const StringSlot* source = StrArg(args, 0);
  StringSlot* destination = OutStrArg(args, 1);
  const uint64_t n = StrNoBuffer(SlotBuffer(source)) ? 0 : SlotLength(source);
  const uint8_t* p = StrBytes(source);
  uint64_t room = 0;
  for (uint64_t i = 0; i < n && room < kStrLengthLimit; ++i) {
    const uint32_t cp = Cp1251ToUnicode(p[i]);
    room += cp < 0x80 ? 1 : cp < 0x800 ? 2 : 3;
  }
  ConvertInto(destination, room, [&](char* out) {
    uint64_t m = 0;
    for (uint64_t i = 0; i < n; ++i) {
      char bytes[5];
      const auto k = static_cast<uint64_t>(Utf8Encode(Cp1251ToUnicode(p[i]), bytes));
      if (k == 0) {
        out[m++] = 0;  // U+0000: Utf8Encode writes only the NUL
        continue;
      }
      for (uint64_t j = 0; j < k; ++j) out[m++] = bytes[j];
    }
    return m;
  });
  return 0;
}

}  // extern "C"
