// Hexadecimal text of byte blocks, shared by the digest built-ins, the
// identity built-ins and the crypto classes.
#pragma once

#include <cstdint>

extern "C" {

// 2n lower-case digits, high half first, no NUL: the bytes in order, or
// from the last to the first.
void BytesToHex(const uint8_t* bytes, uint64_t n, char* out);
void BytesToHexReversed(const uint8_t* bytes, uint64_t n, char* out);

}  // extern "C"
