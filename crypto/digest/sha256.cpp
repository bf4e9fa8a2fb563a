// SHA-256 compression: a 64-word schedule from the block's big-endian
// words, then 64 steps. Two forms with the same results: the portable one,
// and one on the processor's SHA instructions (two steps per instruction),
// which Sha256Block takes when the processor has them.
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <atomic>

#include "crypto/detail/digest_internal.h"
#include "platform/cpu.h"

namespace zav::crypto_detail {

namespace {

// The first 32 bits of the fractional parts of the cube roots of the first
// 64 primes.
alignas(16) constexpr uint32_t kSha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Whether Sha256Block takes the instruction form: decided on first use.
// -1 not yet decided, 0 portable, 1 instructions.
std::atomic<int> g_useHw{-1};

int UseHw() {
  int use = g_useHw.load(std::memory_order_relaxed);
  if (use < 0) {
    use = Sha256HwAvailable() ? 1 : 0;
    g_useHw.store(use, std::memory_order_relaxed);
  }
  return use;
}

}  // namespace

void Sha256BlockPortable(uint32_t state[8], const uint8_t block[64]) {
  uint32_t w[64];
  for (uint32_t i = 0; i < 16; ++i) w[i] = LoadBe32(block + 4 * i);
  for (uint32_t i = 16; i < 64; ++i) {
    const uint32_t s0 = RotR32(w[i - 15], 7) ^ RotR32(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const uint32_t s1 = RotR32(w[i - 2], 17) ^ RotR32(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
#pragma GCC unroll 64
  for (uint32_t i = 0; i < 64; ++i) {
    const uint32_t s1 = RotR32(e, 6) ^ RotR32(e, 11) ^ RotR32(e, 25);
    const uint32_t ch = g ^ (e & (f ^ g));  // (e & f) ^ (~e & g)
    const uint32_t t1 = h + s1 + ch + kSha256K[i] + w[i];
    const uint32_t s0 = RotR32(a, 2) ^ RotR32(a, 13) ^ RotR32(a, 22);
    const uint32_t maj = (a & b) | (c & (a | b));
    const uint32_t t2 = s0 + maj;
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
bool Sha256HwAvailable() {
  return PLATFORM_CPU_HAS(kSha) && PLATFORM_CPU_HAS(kSse41) && PLATFORM_CPU_HAS(kSsse3);
}

// The instruction form keeps the state as two vectors, ABEF and CDGH, the
// order that sha256rnds2 takes; each group of four steps adds four schedule
// words (made by sha256msg1 and sha256msg2 from the previous sixteen) to
// their constants and runs two double steps.
__attribute__((target("sha,sse4.1,ssse3"))) void Sha256BlocksHw(uint32_t state[8],
                                                                const uint8_t* blocks,
                                                                uint64_t count) {
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  // Lanes from lane 0 up: [a b c d] [e f g h] -> [b a d c] [h g f e] ->
  // ABEF [f e b a] and CDGH [h g d c].
  __m128i abcd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  __m128i efgh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
  const __m128i t0 = _mm_shuffle_epi32(abcd, 0xB1);
  const __m128i t1 = _mm_shuffle_epi32(efgh, 0x1B);
  __m128i abef = _mm_alignr_epi8(t0, t1, 8);
  __m128i cdgh = _mm_blend_epi16(t1, t0, 0xF0);

  for (uint64_t n = 0; n < count; ++n) {
    const uint8_t* block = blocks + 64 * n;
    const __m128i abefStart = abef;
    const __m128i cdghStart = cdgh;
    __m128i m[4];
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) {
      __m128i& cur = m[i % 4];
      if (i < 4) {
        cur = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i)),
                               byteSwap);
      } else {
        // W[t] = W[t-16] + s0(W[t-15]) + W[t-7] + s1(W[t-2]), four at a time.
        const __m128i prev = m[(i + 3) % 4];
        __m128i t = _mm_sha256msg1_epu32(cur, m[(i + 1) % 4]);
        t = _mm_add_epi32(t, _mm_alignr_epi8(prev, m[(i + 2) % 4], 4));
        cur = _mm_sha256msg2_epu32(t, prev);
      }
      __m128i k =
          _mm_add_epi32(cur, _mm_load_si128(reinterpret_cast<const __m128i*>(kSha256K + 4 * i)));
      // Each double step gives the new ABEF; the old ABEF is the new CDGH.
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, k);
      k = _mm_shuffle_epi32(k, 0x0E);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, k);
    }
    abef = _mm_add_epi32(abef, abefStart);
    cdgh = _mm_add_epi32(cdgh, cdghStart);
  }

  // Back: [a b e f] [g h c d] -> [a b c d] [e f g h].
  const __m128i t2 = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i t3 = _mm_shuffle_epi32(cdgh, 0xB1);
  abcd = _mm_blend_epi16(t2, t3, 0xF0);
  efgh = _mm_alignr_epi8(t3, t2, 8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), abcd);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), efgh);
}
#else
// The instruction form is x86-64's; other hosts take the portable one.
bool Sha256HwAvailable() { return false; }
void Sha256BlocksHw(uint32_t state[8], const uint8_t* blocks, uint64_t count) {
  for (uint64_t n = 0; n < count; ++n) Sha256BlockPortable(state, blocks + 64 * n);
}
#endif

bool Sha256UseHw(bool use) {
  const bool before = UseHw() == 1;
  g_useHw.store(use && Sha256HwAvailable() ? 1 : 0, std::memory_order_relaxed);
  return before;
}

void Sha256Block(uint32_t state[8], const uint8_t block[64]) { Sha256Blocks(state, block, 1); }

void Sha256Blocks(uint32_t state[8], const uint8_t* blocks, uint64_t count) {
  if (UseHw() == 1) {
    Sha256BlocksHw(state, blocks, count);
    return;
  }
  for (uint64_t n = 0; n < count; ++n) Sha256BlockPortable(state, blocks + 64 * n);
}

}  // namespace zav::crypto_detail
