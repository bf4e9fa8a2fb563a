// SHA-1 compression: an 80-word schedule from the block's big-endian words,
// then 80 steps in four groups of twenty with the round constants inline.
#include "crypto/detail/digest_internal.h"

namespace zav::crypto_detail {

void Sha1Block(uint32_t state[5], const uint8_t block[64]) {
  uint32_t w[80];
  for (uint32_t i = 0; i < 16; ++i) w[i] = LoadBe32(block + 4 * i);
  for (uint32_t i = 16; i < 80; ++i) w[i] = RotL32(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
#pragma GCC unroll 80
  for (uint32_t i = 0; i < 80; ++i) {
    uint32_t f, k;
    if (i < 20) {
      f = d ^ (b & (c ^ d));  // (b & c) | (~b & d)
      k = 0x5a827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ed9eba1;
    } else if (i < 60) {
      f = (b & c) | (d & (b | c));  // majority
      k = 0x8f1bbcdc;
    } else {
      f = b ^ c ^ d;
      k = 0xca62c1d6;
    }
    const uint32_t t = RotL32(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = RotL32(b, 30);
    b = a;
    a = t;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

}  // namespace zav::crypto_detail
