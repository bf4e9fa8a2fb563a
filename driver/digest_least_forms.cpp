// Least forms of the digests that the app manifest and production mode
// use, until the digest library is there: plain MD5 (RFC 1321) and
// SHA-256 (FIPS 180-4) over a buffer in memory.
#include <cstring>

#include "driver/driver.h"

namespace {

// The count n must lie in 1 to 31, because n = 0 would shift a 32-bit word by 32, which is
// undefined. The callers here pass 2 to 25.
uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// The message with its padding: 0x80, zeros, and the bit length in 8 bytes
// (little-endian for MD5, big-endian for SHA-256), processed block by block.
template <typename Block>
void Blocks(const uint8_t* data, uint64_t length, bool bigEndianLength, Block&& block) {
  // Whole blocks are handed over straight from the caller's buffer. Only the last 0 to 63 bytes
  // are copied, so the message is never held twice.
  uint64_t full = length / 64;
  for (uint64_t i = 0; i < full; ++i) block(data + 64 * i);
  uint8_t tail[128] = {};
  const uint64_t rest = length - 64 * full;
  std::memcpy(tail, data + 64 * full, rest);
  // rest is at most 63, so the marker always fits. A message of exact block length, or an empty
  // one, still gets a padding block that starts with it.
  tail[rest] = 0x80;
  // The marker and the length need 9 bytes after the rest: 55 left over gives 64 and one block, 56
  // gives 65 and a second block.
  const uint64_t tailBlocks = rest + 9 <= 64 ? 1 : 2;
  const uint64_t bits = length * 8;
  // This is offset 56 or 120. The gap after the marker is already zero from the array's
  // initializer.
  uint8_t* lenAt = tail + 64 * tailBlocks - 8;
  // For a 3-byte message bits is 24, so 0x18 lands in the first of the eight bytes for MD5 and in
  // the last for SHA-256.
  for (int i = 0; i < 8; ++i)
    lenAt[i] = static_cast<uint8_t>(bigEndianLength ? bits >> (56 - 8 * i) : bits >> (8 * i));
  for (uint64_t i = 0; i < tailBlocks; ++i) block(tail + 64 * i);
}

constexpr uint32_t kMd5K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr int kMd5S[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                           5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                           4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                           6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

constexpr uint32_t kShaK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

}  // namespace

extern "C" {

// Least form: the digest library's MD5.
uint8_t* Md5Digest(const void* data, uint64_t length, uint8_t* out) {
  uint32_t s[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  Blocks(static_cast<const uint8_t*>(data), length, false, [&](const uint8_t* b) {
    uint32_t m[16];
    // Building words from bytes gives the same result on any host byte order and needs no
    // alignment of the data. The casts come before the shifts because a byte would otherwise
    // promote to signed int.
    for (int i = 0; i < 16; ++i)
      m[i] = static_cast<uint32_t>(b[4 * i]) | static_cast<uint32_t>(b[4 * i + 1]) << 8 |
             static_cast<uint32_t>(b[4 * i + 2]) << 16 | static_cast<uint32_t>(b[4 * i + 3]) << 24;
    uint32_t a = s[0], bb = s[1], c = s[2], d = s[3];
    for (int i = 0; i < 64; ++i) {
      uint32_t f;
      int g;
      // Each group of 16 steps visits all 16 words in its own order: 0, 1, 2 first, then 1, 6, 11
      // from step 16, 5, 8, 11 from step 32, and 0, 7, 14 from step 48.
      if (i < 16) {
        f = (bb & c) | (~bb & d);
        g = i;
      } else if (i < 32) {
        f = (d & bb) | (~d & c);
        g = (5 * i + 1) % 16;
      } else if (i < 48) {
        f = bb ^ c ^ d;
        g = (3 * i + 5) % 16;
      } else {
        f = c ^ (bb | ~d);
        g = (7 * i) % 16;
      }
      // Computed before the four variables move along, since it needs the old value of each.
      const uint32_t next = bb + Rotl(a + f + kMd5K[i] + m[g], kMd5S[i]);
      a = d;
      d = c;
      c = bb;
      bb = next;
    }
    // s is captured by reference, so the sums carry over into the next block. Blocks must
    // therefore run in message order.
    s[0] += a;
    s[1] += bb;
    s[2] += c;
    s[3] += d;
  });
  // Low byte first: out[5] is s[1] >> 8. The caller provides 16 bytes.
  for (int i = 0; i < 16; ++i) out[i] = static_cast<uint8_t>(s[i / 4] >> (8 * (i % 4)));
  return out;
}

// Least form: the digest library's SHA-256.
void Sha256Digest(const void* data, uint64_t length, uint8_t* out) {
  uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  Blocks(static_cast<const uint8_t*>(data), length, true, [&](const uint8_t* b) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
      w[i] = static_cast<uint32_t>(b[4 * i]) << 24 | static_cast<uint32_t>(b[4 * i + 1]) << 16 |
             static_cast<uint32_t>(b[4 * i + 2]) << 8 | static_cast<uint32_t>(b[4 * i + 3]);
    // Each new word depends only on earlier ones, w[16] on w[0], w[1], w[9] and w[14], so the loop
    // must ascend.
    for (int i = 16; i < 64; ++i) {
      const uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t v[8];
    std::memcpy(v, h, sizeof v);
    for (int i = 0; i < 64; ++i) {
      const uint32_t S1 = Rotr(v[4], 6) ^ Rotr(v[4], 11) ^ Rotr(v[4], 25);
      const uint32_t ch = (v[4] & v[5]) ^ (~v[4] & v[6]);
      const uint32_t t1 = v[7] + S1 + ch + kShaK[i] + w[i];
      const uint32_t S0 = Rotr(v[0], 2) ^ Rotr(v[0], 13) ^ Rotr(v[0], 22);
      const uint32_t maj = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
      const uint32_t t2 = S0 + maj;
      // Runs from the top down so that no value is overwritten before it is copied. Afterwards
      // v[4] holds the old v[3], to which t1 is added, and v[0] is replaced.
      for (int j = 7; j > 0; --j) v[j] = v[j - 1];
      v[4] += t1;
      v[0] = t1 + t2;
    }
    for (int i = 0; i < 8; ++i) h[i] += v[i];
  });
  // High byte first, unlike MD5: out[5] is h[1] >> 16. The caller provides 32 bytes.
  for (int i = 0; i < 32; ++i) out[i] = static_cast<uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
}

}  // extern "C"
