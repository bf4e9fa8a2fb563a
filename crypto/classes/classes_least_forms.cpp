// Least forms of the routines that later work builds for the two script
// classes: the general library's hexadecimal writer of random bytes.
#include "crypto/detail/classes_internal.h"

namespace zav::crypto_detail {

// Least form: BytesToHexReversed of the general library (the sha1
// built-in's writer), which V_Crypto's GetStrRandom shares; the whole
// routine, kept here until the general library holds it.
void BytesToHexReversed(const uint8_t* data, uint64_t count, char* out) {
  static const char kDigits[] = "0123456789abcdef";
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t byte = data[count - 1 - i];
    out[2 * i] = kDigits[byte >> 4];
    out[2 * i + 1] = kDigits[byte & 15];
  }
}

}  // namespace zav::crypto_detail
