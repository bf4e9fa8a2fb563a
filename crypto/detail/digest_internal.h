// Private: the block drivers and transforms behind the one-shot digests,
// open to the digest files and their tests.
#pragma once

#include <cstdint>

namespace zav::crypto_detail {

// The algorithm that the shared 64-byte-block driver runs.
enum DigestKind : uint32_t {
  kDigestSha1 = 1,
  kDigestSha256 = 2,
  kDigestMd5 = 3,
};

constexpr uint64_t kBlock64 = 64;    // MD5, SHA-1, SHA-256
constexpr uint64_t kBlock128 = 128;  // SHA-512

inline uint32_t RotL32(uint32_t x, uint32_t n) { return (x << n) | (x >> (32 - n)); }
inline uint32_t RotR32(uint32_t x, uint32_t n) { return (x >> n) | (x << (32 - n)); }
inline uint64_t RotR64(uint64_t x, uint32_t n) { return (x >> n) | (x << (64 - n)); }

// Message words gathered byte by byte: no alignment is needed.
inline uint32_t LoadBe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}
inline uint32_t LoadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t LoadBe64(const uint8_t* p) {
  return static_cast<uint64_t>(LoadBe32(p)) << 32 | LoadBe32(p + 4);
}
inline void StoreBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
inline void StoreLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
inline void StoreBe64(uint8_t* p, uint64_t v) {
  StoreBe32(p, static_cast<uint32_t>(v >> 32));
  StoreBe32(p + 4, static_cast<uint32_t>(v));
}

// One compression of one block, added into the state words.
void Md5Block(uint32_t state[4], const uint8_t block[64]);
void Sha1Block(uint32_t state[5], const uint8_t block[64]);
void Sha256Block(uint32_t state[8], const uint8_t block[64]);
void Sha512Block(uint64_t state[8], const uint8_t block[128]);
// The SHA-512 compression as plain code; Sha512Block takes the same code
// built for the processor's BMI2 rotates when it has them.
void Sha512BlockPortable(uint64_t state[8], const uint8_t block[128]);

// The portable SHA-256 compression, and the one built on the processor's
// SHA instructions (same results; used by Sha256Block when the processor
// has them). Sha256BlocksHw runs count consecutive blocks.
void Sha256BlockPortable(uint32_t state[8], const uint8_t block[64]);
bool Sha256HwAvailable();
void Sha256BlocksHw(uint32_t state[8], const uint8_t* blocks, uint64_t count);
// Test seam: false makes Sha256Block use the portable compression; gives
// the previous setting.
bool Sha256UseHw(bool use);
// count consecutive blocks through Sha256Block's choice of form.
void Sha256Blocks(uint32_t state[8], const uint8_t* blocks, uint64_t count);

// 1: Sha1Block, 2: Sha256Block, any other kind: Md5Block.
void DigestBlock(uint32_t kind, uint32_t* state, const uint8_t* block);
// Runs every whole block of data, then lays out the tail (the rest, 0x80,
// zeros, the bit length) and runs its one or two blocks.
void DigestRun(uint32_t* state, uint32_t kind, const uint8_t* data, uint64_t length);

}  // namespace zav::crypto_detail
