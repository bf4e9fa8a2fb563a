// Base64 in the RFC 4648 alphabet with "=" padding: no line breaks, no
// URL-safe alphabet, no whitespace skipping. The decoder stops at the first
// "=" or byte outside the alphabet and drops the rest.
#include "builtins/string_args.h"
#include "builtins/text/text_builtins.h"
#include "text/text.h"

using namespace zav;
using namespace zav::strings;

namespace {

constexpr const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool IsBase64Char(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

uint8_t AlphabetIndex(uint8_t c) {
  if (c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 'a' + 26);
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0' + 52);
  return c == '+' ? 62 : 63;
}

// The encoder's chunk for length input bytes: ample for 4 characters per
// started group of three.
uint64_t EncodedRoom(uint64_t length) { return length / 3 * 8 + 10; }

// Encodes into the result string; an input too long for the string limit
// (or a negative length) gives the empty string.
void EncodeInto(uint64_t* result, const uint8_t* source, uint64_t length, bool escapes) {
  ClearResultString(result);
  if (result == nullptr || length > kStrLengthLimit / 2) return;
  char* out = StoreRoom(ResultString(result), EncodedRoom(length));
  if (out == nullptr) return;
  const uint64_t n = Base64Encode(source, length, out, escapes ? 1 : 0);
  out[n] = 0;
  SetSlotLength(ResultString(result), n);
}

}  // namespace

extern "C" {

void Base64EncodeBlock(const uint8_t in[3], char out[4], uint64_t count) {
  out[0] = kAlphabet[in[0] >> 2];
  out[1] = kAlphabet[((in[0] & 0x03) << 4) | (in[1] >> 4)];
  out[2] = count > 1 ? kAlphabet[((in[1] & 0x0F) << 2) | (in[2] >> 6)] : '=';
  out[3] = count > 2 ? kAlphabet[in[2] & 0x3F] : '=';
}

uint64_t Base64Encode(const uint8_t* source, uint64_t length, char* out, int64_t escapes) {
  if (source == nullptr) return 0;
  uint64_t i = 0;
  uint64_t n = 0;
  while (i < length) {
    uint8_t group[3] = {0, 0, 0};
    uint64_t counted = 0;
    for (int slot = 0; slot < 3 && i < length; ++slot) {
      if (escapes != 0 && source[i] == '\\' && i + 1 < length && source[i + 1] == '0') {
        ++i;
        group[slot] = 0;
      } else {
        group[slot] = source[i];
      }
      ++counted;
      ++i;
    }
    Base64EncodeBlock(group, out + n, counted);
    n += 4;
  }
  return n;
}

uint64_t Base64Decode(const char* text, uint64_t length, uint8_t* out) {
  uint64_t n = 0;
  if (length != 0 && text != nullptr) {
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    uint8_t group[4];
    int k = 0;
    for (; *p != '=' && IsBase64Char(*p); ++p) {
      group[k++] = AlphabetIndex(*p);
      if (k < 4) continue;
      out[n++] = static_cast<uint8_t>((group[0] << 2) + ((group[1] & 0x30) >> 4));
      out[n++] = static_cast<uint8_t>(((group[1] & 0x0F) << 4) + ((group[2] & 0x3C) >> 2));
      out[n++] = static_cast<uint8_t>(((group[2] & 0x03) << 6) + group[3]);
      k = 0;
    }
    if (k >= 2) out[n++] = static_cast<uint8_t>((group[0] << 2) + ((group[1] & 0x30) >> 4));
    if (k >= 3) out[n++] = static_cast<uint8_t>(((group[1] & 0x0F) << 4) + ((group[2] & 0x3C) >> 2));
  }
  out[n] = 0;
  return n;
}

// The string's bytes as Base64, the pair backslash and digit zero read as
// one byte 0.
ZAV_ENTRY int64_t Bi_EncBase64(uint64_t* const* args, int64_t, uint64_t* result) {
  const StringSlot* s = StrArg(args, 0);
  const uint64_t length = StrNoBuffer(SlotBuffer(s)) ? 0 : SlotLength(s);
  EncodeInto(result, StrBytes(s), length, true);
  return 0;
}

// length bytes at an address as Base64, without the escape; a null
// address or a length of 0 gives the empty string.
ZAV_ENTRY int64_t Bi_EncBase64Buf(uint64_t* const* args, int64_t, uint64_t* result) {
  const auto* source = reinterpret_cast<const uint8_t*>(WordArg(args, 0));
  EncodeInto(result, source, source != nullptr ? WordArg(args, 1) : 0, false);
  return 0;
}

// The bytes of a Base64 text (zero bytes counted in the length).
ZAV_ENTRY int64_t Bi_DecBase64(uint64_t* const* args, int64_t, uint64_t* result) {
  ClearResultString(result);
  const StringSlot* s = StrArg(args, 0);
  if (result == nullptr) return 0;
  const uint64_t length = StrNoBuffer(SlotBuffer(s)) ? 0 : SlotLength(s);
  char* out = StoreRoom(ResultString(result), length);
  if (out == nullptr) return 0;
  SetSlotLength(ResultString(result),
                Base64Decode(length != 0 ? StrText(s) : nullptr, length, reinterpret_cast<uint8_t*>(out)));
  return 0;
}

}  // extern "C"
