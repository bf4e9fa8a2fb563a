// SHA-512 compression: 80 steps over a schedule of 64-bit words made from
// the block's sixteen big-endian words.
#include "crypto/detail/digest_internal.h"
#include "platform/cpu.h"

namespace zav::crypto_detail {

namespace {

// The first 64 bits of the fractional parts of the cube roots of the first
// 80 primes.
constexpr uint64_t kSha512K[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc,
    0x3956c25bf348b538, 0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118,
    0xd807aa98a3030242, 0x12835b0145706fbe, 0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2,
    0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235, 0xc19bf174cf692694,
    0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5,
    0x983e5152ee66dfab, 0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4,
    0xc6e00bf33da88fc2, 0xd5a79147930aa725, 0x06ca6351e003826f, 0x142929670a0e6e70,
    0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed, 0x53380d139d95b3df,
    0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30,
    0xd192e819d6ef5218, 0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8,
    0x19a4c116b8d2d0c8, 0x1e376c085141ab53, 0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8,
    0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373, 0x682e6ff3d6b2b8a3,
    0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b,
    0xca273eceea26619c, 0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178,
    0x06f067aa72176fba, 0x0a637dc5a2c898a6, 0x113f9804bef90dae, 0x1b710b35131c471b,
    0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc, 0x431d67c49c100d4c,
    0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817};

// The compression, written once and compiled twice: plainly, and for
// processors with the BMI2 rotates, which take one instruction and leave
// their source alone. The schedule is kept as a window of sixteen words,
// word i made just before step i needs it: the same words as a schedule of
// eighty built first, without the trip of each through memory.
__attribute__((always_inline)) inline void Sha512Compress(uint64_t state[8],
                                                          const uint8_t block[128]) {
  uint64_t w[16];
  for (uint32_t i = 0; i < 16; ++i) w[i] = LoadBe64(block + 8 * i);
  uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
#pragma GCC unroll 80
  for (uint32_t i = 0; i < 80; ++i) {
    uint64_t wi;
    if (i < 16) {
      wi = w[i];
    } else {
      // W[i] = s1(W[i-2]) + W[i-7] + s0(W[i-15]) + W[i-16]
      const uint64_t x = w[(i - 15) & 15], y = w[(i - 2) & 15];
      const uint64_t s0 = RotR64(x, 1) ^ RotR64(x, 8) ^ (x >> 7);
      const uint64_t s1 = RotR64(y, 19) ^ RotR64(y, 61) ^ (y >> 6);
      wi = w[i & 15] = w[i & 15] + s0 + w[(i - 7) & 15] + s1;
    }
    const uint64_t s1 = RotR64(e, 14) ^ RotR64(e, 18) ^ RotR64(e, 41);
    const uint64_t ch = g ^ (e & (f ^ g));  // (e & f) ^ (~e & g)
    const uint64_t t1 = h + s1 + ch + kSha512K[i] + wi;
    const uint64_t s0 = RotR64(a, 28) ^ RotR64(a, 34) ^ RotR64(a, 39);
    const uint64_t maj = ((a ^ b) & (b ^ c)) ^ b;  // (a & b) ^ (a & c) ^ (b & c)
    const uint64_t t2 = s0 + maj;
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

#if defined(__x86_64__)
#define ZAV_BMI2 __attribute__((target("bmi2")))
#else
#define ZAV_BMI2
#endif
ZAV_BMI2 void Sha512BlockBmi2(uint64_t state[8], const uint8_t block[128]) {
  Sha512Compress(state, block);
}

}  // namespace

void Sha512BlockPortable(uint64_t state[8], const uint8_t block[128]) {
  Sha512Compress(state, block);
}

void Sha512Block(uint64_t state[8], const uint8_t block[128]) {
  static const bool kBmi2 = PLATFORM_CPU_HAS(kBmi2);
  if (kBmi2)
    Sha512BlockBmi2(state, block);
  else
    Sha512BlockPortable(state, block);
}

}  // namespace zav::crypto_detail
