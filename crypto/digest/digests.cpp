// The one-shot digests over a buffer in memory, and the driver that feeds
// whole blocks and then the padded tail to a transform.
//
// The tail: the last partial block, the byte 0x80, zeros, and the message
// length in bits (8 bytes; 16 for SHA-512, whose upper half stays zero) at
// the end of one block, or of two when the rest leaves no room for them.
// MD5 writes its length and digest little-endian, the SHA family
// big-endian. Nothing is allocated and nothing outlives a call.
#include <cstring>

#include "crypto/crypto.h"
#include "crypto/detail/digest_internal.h"
#include "text/text.h"

namespace zav::crypto_detail {

namespace {

constexpr uint32_t kMd5Init[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
constexpr uint32_t kSha1Init[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
constexpr uint32_t kSha256Init[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
constexpr uint64_t kSha512Init[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                     0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                     0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};

// Copies the rest of the message to the zero-filled tail, marks its end
// with 0x80 and clears what follows up to tailLength; gives tailLength,
// one block when the mark and a length field of lengthBytes still fit,
// else two.
uint64_t LayTail(uint8_t* tail, const uint8_t* rest, uint64_t restLength, uint64_t block,
                 uint64_t lengthBytes) {
  if (restLength != 0) std::memcpy(tail, rest, restLength);
  tail[restLength] = 0x80;
  const uint64_t tailLength = restLength + 1 + lengthBytes <= block ? block : 2 * block;
  g_StrUtil.ZeroMem(tail + restLength + 1, tailLength - restLength - 1);
  return tailLength;
}

uint32_t* Init(uint32_t* state, const uint32_t* init, int words) {
  for (int i = 0; i < words; ++i) state[i] = init[i];
  return state;
}

}  // namespace

void DigestBlock(uint32_t kind, uint32_t* state, const uint8_t* block) {
  if (kind == kDigestSha1)
    Sha1Block(state, block);
  else if (kind == kDigestSha256)
    Sha256Block(state, block);
  else
    Md5Block(state, block);
}

void DigestRun(uint32_t* state, uint32_t kind, const uint8_t* data, uint64_t length) {
  uint64_t offset = 0;
  if (kind == kDigestSha256) {
    // One call for the whole run: the instruction form keeps its state in
    // registers from block to block.
    Sha256Blocks(state, data, length / kBlock64);
    offset = length - length % kBlock64;
  } else {
    for (; length - offset >= kBlock64; offset += kBlock64) DigestBlock(kind, state, data + offset);
  }
  uint8_t tail[2 * kBlock64] = {};
  const uint64_t tailLength = LayTail(tail, data + offset, length - offset, kBlock64, 8);
  const uint64_t bits = length * 8;  // wraps for lengths of 2^61 bytes or more
  uint8_t* field = tail + tailLength - 8;
  if (kind == kDigestMd5) {
    StoreLe32(field, static_cast<uint32_t>(bits));
    StoreLe32(field + 4, static_cast<uint32_t>(bits >> 32));
  } else {
    StoreBe64(field, bits);
  }
  DigestBlock(kind, state, tail);
  if (tailLength == 2 * kBlock64) DigestBlock(kind, state, tail + kBlock64);
}

}  // namespace zav::crypto_detail

using namespace zav::crypto_detail;

extern "C" {

uint8_t* Md5Digest(const void* data, uint64_t length, uint8_t* out) {
  if (out == nullptr) return nullptr;
  uint32_t state[4];
  DigestRun(Init(state, kMd5Init, 4), kDigestMd5, static_cast<const uint8_t*>(data), length);
  for (int i = 0; i < 4; ++i) StoreLe32(out + 4 * i, state[i]);
  return out;
}

uint8_t* Sha1Digest(const void* data, uint64_t length, uint8_t* out) {
  if (out == nullptr) return nullptr;
  uint32_t state[5];
  DigestRun(Init(state, kSha1Init, 5), kDigestSha1, static_cast<const uint8_t*>(data), length);
  for (int i = 0; i < 5; ++i) StoreBe32(out + 4 * i, state[i]);
  return out;
}

uint8_t* Sha256Digest(const void* data, uint64_t length, uint8_t* out) {
  if (out == nullptr) return nullptr;
  uint32_t state[8];
  DigestRun(Init(state, kSha256Init, 8), kDigestSha256, static_cast<const uint8_t*>(data), length);
  for (int i = 0; i < 8; ++i) StoreBe32(out + 4 * i, state[i]);
  return out;
}

uint8_t* Sha512Digest(const void* data, uint64_t length, uint8_t* out) {
  if (out == nullptr) return nullptr;
  uint64_t state[8];
  for (int i = 0; i < 8; ++i) state[i] = kSha512Init[i];
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  uint64_t offset = 0;
  for (; length - offset >= kBlock128; offset += kBlock128) Sha512Block(state, bytes + offset);
  uint8_t tail[2 * kBlock128] = {};
  const uint64_t tailLength = LayTail(tail, bytes + offset, length - offset, kBlock128, 16);
  StoreBe64(tail + tailLength - 8, length * 8);  // the upper 8 bytes of the field stay zero
  Sha512Block(state, tail);
  if (tailLength == 2 * kBlock128) Sha512Block(state, tail + kBlock128);
  for (int i = 0; i < 8; ++i) StoreBe64(out + 8 * i, state[i]);
  return out;
}

}  // extern "C"
