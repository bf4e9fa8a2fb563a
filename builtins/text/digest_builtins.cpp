// MD5, SHA-1, SHA-256 and SHA-512 for scripts, over strings (hexadecimal or
// raw results) and memory blocks (the digest written to an address), and
// the hexadecimal text of a memory block. The digests are crypto/'s own.
#include "builtins/string_args.h"
#include "builtins/text/text_builtins.h"
#include "crypto/crypto.h"

using namespace zav;
using namespace zav::strings;

namespace {

using DigestFn = uint8_t* (*)(const void*, uint64_t, uint8_t*);

// A string's digest: raw when exactly two arguments came and the second is
// 1, else hexadecimal, lower case. A string without a buffer is the empty
// message.
int64_t StringDigest(uint64_t* const* args, int64_t count, uint64_t* result, DigestFn digest, uint64_t size) {
  if (result == nullptr) return 0;
  const bool raw = count == 2 && IntArg(args, 1) == 1;
  const StringSlot* s = StrArg(args, 0);
  const bool empty = StrNoBuffer(SlotBuffer(s));
  const void* data = empty ? "" : StrText(s);
  const uint64_t length = empty ? 0 : SlotLength(s);
  char* out = StoreRoom(ResultString(result), raw ? size : 2 * size);
  if (out == nullptr) return 0;
  if (raw) {
    digest(data, length, reinterpret_cast<uint8_t*>(out));
    return 0;
  }
  uint8_t bytes[64];
  digest(data, length, bytes);
  BytesToHex(bytes, size, out);
  return 0;
}

// A memory block's digest written at the third argument's address; nothing
// for a null data address or a negative length. The integer result is not
// set.
int64_t BlockDigest(uint64_t* const* args, DigestFn digest) {
  const auto* data = reinterpret_cast<const uint8_t*>(WordArg(args, 0));
  const int64_t length = IntArg(args, 1);
  auto* out = reinterpret_cast<uint8_t*>(WordArg(args, 2));
  if (data == nullptr || length < 0) return 0;
  digest(data, static_cast<uint64_t>(length), out);
  return 0;
}

}  // namespace

extern "C" {

ZAV_ENTRY int64_t Bi_sha1(uint64_t* const* args, int64_t count, uint64_t* result) {
  return StringDigest(args, count, result, Sha1Digest, 20);
}
ZAV_ENTRY int64_t Bi_sha256(uint64_t* const* args, int64_t count, uint64_t* result) {
  return StringDigest(args, count, result, Sha256Digest, 32);
}
ZAV_ENTRY int64_t Bi_sha512(uint64_t* const* args, int64_t count, uint64_t* result) {
  return StringDigest(args, count, result, Sha512Digest, 64);
}

ZAV_ENTRY int64_t Bi_b_md5(uint64_t* const* args, int64_t, uint64_t*) { return BlockDigest(args, Md5Digest); }
ZAV_ENTRY int64_t Bi_b_sha256(uint64_t* const* args, int64_t, uint64_t*) { return BlockDigest(args, Sha256Digest); }
ZAV_ENTRY int64_t Bi_b_sha512(uint64_t* const* args, int64_t, uint64_t*) { return BlockDigest(args, Sha512Digest); }

// length bytes at the address as 2 x length lower-case hexadecimal digits;
// the empty string for a null address, a negative length or a text past
// the string limit.
ZAV_ENTRY int64_t Bi_binhex(uint64_t* const* args, int64_t, uint64_t* result) {
  ClearResultString(result);
  const auto* bytes = reinterpret_cast<const uint8_t*>(WordArg(args, 0));
  const int64_t length = IntArg(args, 1);
  if (result == nullptr || length < 0 || static_cast<uint64_t>(length) >= kStrLengthLimit / 2) return 0;
  if (bytes == nullptr && length != 0) return 0;
  char* out = StoreRoom(ResultString(result), 2 * static_cast<uint64_t>(length));
  if (out != nullptr) BytesToHex(bytes, static_cast<uint64_t>(length), out);
  return 0;
}

}  // extern "C"
