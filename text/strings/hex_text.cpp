#include "text/strings/hex_text.h"

namespace {

constexpr const char kHexDigits[] = "0123456789abcdef";

}  // namespace

extern "C" {

void BytesToHex(const uint8_t* bytes, uint64_t n, char* out) {
  for (uint64_t i = 0; i < n; ++i) {
    out[2 * i] = kHexDigits[bytes[i] >> 4];
    out[2 * i + 1] = kHexDigits[bytes[i] & 0x0F];
  }
}

void BytesToHexReversed(const uint8_t* bytes, uint64_t n, char* out) {
  for (uint64_t i = 0; i < n; ++i) {
    const uint8_t b = bytes[n - 1 - i];
    out[2 * i] = kHexDigits[b >> 4];
    out[2 * i + 1] = kHexDigits[b & 0x0F];
  }
}

}  // extern "C"
