// MD5 compression: four rounds of sixteen steps over the block's sixteen
// little-endian words, each step's constant and shift count from the tables.
#include "crypto/detail/digest_internal.h"

namespace zav::crypto_detail {

namespace {

// floor(abs(sin(i + 1)) * 2^32) for step i.
constexpr uint32_t kMd5Sine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

constexpr uint32_t kMd5Shift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                    5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// The message word of step i: i, then (5i + 1), (3i + 5) and 7i, mod 16.
constexpr uint32_t WordOfStep(uint32_t i) {
  return i < 16 ? i : i < 32 ? (5 * i + 1) % 16 : i < 48 ? (3 * i + 5) % 16 : (7 * i) % 16;
}

}  // namespace

void Md5Block(uint32_t state[4], const uint8_t block[64]) {
  uint32_t m[16];
  for (uint32_t i = 0; i < 16; ++i) m[i] = LoadLe32(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  // Fully unrolled by the compiler: the step number is a constant in each
  // copy, so the round function, table entries and word index fold away.
#pragma GCC unroll 64
  for (uint32_t i = 0; i < 64; ++i) {
    uint32_t f;
    if (i < 16)
      f = d ^ (b & (c ^ d));  // (b & c) | (~b & d)
    else if (i < 32)
      f = c ^ (d & (b ^ c));  // (d & b) | (~d & c)
    else if (i < 48)
      f = b ^ c ^ d;
    else
      f = c ^ (b | ~d);
    const uint32_t next = b + RotL32(a + f + kMd5Sine[i] + m[WordOfStep(i)], kMd5Shift[i]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace zav::crypto_detail
