// Packed values through a connection: a plain frame (u64 L, then L bytes of
// a PackedVariant), and a frame whose payload carries a public value in the
// clear and, after it, a second value enciphered with AES-256-CBC:
//
//   L | public PackedVariant (p) | P | C | C bytes of ciphertext | 8 zero bytes
//
// The plaintext is a 16-byte check marker and the secret PackedVariant (P
// bytes), completed with zeros to whole cipher blocks (C = P rounded up to
// 16); the receiver reads no further than P. The receiver keeps the words
// after a frame's root item as the thread's attachment (tag P, length C,
// the ciphertext) until OpenCipheredPart deciphers them; the attachment's
// length is checked against the payload before anything is copied.
#include "persist/detail/pack_internal.h"

namespace zav::pack {
namespace {

constexpr uint64_t kLengthWordBytes = 8;
constexpr uint64_t kCipherBlockBytes = 16;
constexpr uint64_t kCipherFrameExtra = 88;  // the words around the two parts, with room to spare
constexpr uint8_t kCheckMarker[kPackCheckMarkerBytes] = {'Z', 'A', 'V', ' ', 'p', 'a', 'c', 'k',
                                                         'e', 'd', ' ', 's', 'e', 'c', 'r', '1'};

struct Attachment {
  uint64_t tag;
  uint64_t length;
  uint8_t* buffer;  // a page-allocator block, null for none
};
thread_local Attachment t_Attachment = {0, 0, nullptr};

uint8_t* PageBlock(uint64_t bytes) {
  const uint64_t pages = (bytes + kPgPageSize - 1) / kPgPageSize;
  return static_cast<uint8_t*>(PgMemoryAlloc(static_cast<int64_t>(pages != 0 ? pages : 1)));
}

void StoreWord(uint8_t* at, uint64_t w) { std::memcpy(at, &w, 8); }
uint64_t LoadWord(const uint8_t* at) {
  uint64_t w;
  std::memcpy(&w, at, 8);
  return w;
}

void Refuse(PackStreamPort* port, void* socket, const char* line) {
  platform_fprintf(platform_stderr, "%s", line);
  if (port->markFailed != nullptr) port->markFailed(port, socket);
}

// The value's PackedVariant into [at, at + bytes) with a fresh class list
// (its size measured from `start` before at): the list, or false.
bool PackInto(const Variant* value, uint64_t start, uint8_t* (*block)(uint64_t), uint8_t** out, uint64_t* total,
              uint64_t offset) {
  PackClassNode* list = nullptr;
  bool ok = PackMeasure(value, &list, start, total) == 1;
  if (ok) {
    *out = block(*total);
    PackCursor cursor{*out + offset, *out + *total};
    ok = *out != nullptr && PackWrite(value, &cursor, list, kPackLayoutPlain) == 1 && cursor.at == *out + *total;
  }
  PackFreeClassList(&list);
  return ok;
}

uint8_t* ZeroBlock(uint64_t bytes) { return static_cast<uint8_t*>(AllocSFill(static_cast<int64_t>(bytes), 0)); }

}  // namespace
}  // namespace zav::pack

using namespace zav;
using namespace zav::pack;

extern "C" {

int64_t SendPackedVariant(const Variant* value, PackStreamPort* port, void* socket, uint64_t mode) {
  if (port == nullptr || port->write == nullptr || mode != kPackLayoutPlain) return 0;
  uint8_t* frame = nullptr;
  uint64_t total = 0;
  if (!PackInto(value, 2 * kLengthWordBytes, &PageBlock, &frame, &total, kLengthWordBytes)) {
    if (frame != nullptr) (void)PgMemoryFree(frame);
    return 0;
  }
  StoreWord(frame, total - kLengthWordBytes);
  uint64_t count = total;
  const int64_t written = port->write(port, socket, frame, &count);
  (void)PgMemoryFree(frame);
  return written == 0 ? 1 : 0;
}

int64_t SendPackedVariantCiphered(const Variant* open, const Variant* secret, PackStreamPort* port, void* socket,
                                  VCryptoState* crypto, uint64_t mode) {
  if (port == nullptr || port->write == nullptr || crypto == nullptr || mode != kPackLayoutPlain) return 0;
  uint8_t* publicPart = nullptr;
  uint8_t* plain = nullptr;
  uint8_t* frame = nullptr;
  uint64_t p = 0, plainLength = 0;
  int64_t result = 0;
  // The plaintext block has room for the whole last cipher block; what
  // completes it stays zero.
  const auto plainBlock = [](uint64_t bytes) {
    return PageBlock((bytes + kCipherBlockBytes - 1) / kCipherBlockBytes * kCipherBlockBytes);
  };
  if (PackInto(open, kLengthWordBytes, &ZeroBlock, &publicPart, &p, 0) &&
      PackInto(secret, 3 * kLengthWordBytes, plainBlock, &plain, &plainLength, kPackCheckMarkerBytes)) {
    std::memcpy(plain, kCheckMarker, kPackCheckMarkerBytes);
    const uint64_t rounded = (plainLength + kCipherBlockBytes - 1) / kCipherBlockBytes * kCipherBlockBytes;
    frame = PageBlock(p + rounded + kCipherFrameExtra);
    std::memcpy(frame + kLengthWordBytes, publicPart, p);
    auto cipherLength = static_cast<int64_t>(rounded);
    if (VCryptoAesEncrypt(crypto, &cipherLength, plain, frame + 24 + p) == 1 &&
        static_cast<uint64_t>(cipherLength) == rounded) {
      StoreWord(frame + 8 + p, plainLength);
      StoreWord(frame + 16 + p, rounded);
      StoreWord(frame + 24 + p + rounded, 0);
      const uint64_t payload = p + rounded + 24;
      StoreWord(frame, payload);
      uint64_t count = kLengthWordBytes + payload;
      result = port->write(port, socket, frame, &count) == 0 ? 1 : 0;
    }
  }
  if (publicPart != nullptr) (void)FreeS(publicPart);
  if (plain != nullptr) {
    std::memset(plain, 0, plainLength);
    (void)PgMemoryFree(plain);
  }
  if (frame != nullptr) (void)PgMemoryFree(frame);
  return result;
}

int64_t ReceivePackedVariant(Variant* dest, PackStreamPort* port, void* socket, uint64_t mode) {
  if (port == nullptr || port->read == nullptr || dest == nullptr || mode != kPackLayoutPlain) return 0;
  uint8_t word[kLengthWordBytes] = {};
  uint64_t count = kLengthWordBytes;
  const int64_t got = port->read(port, socket, word, &count);
  const uint64_t length = LoadWord(word);
  if (got != 0 || count != kLengthWordBytes || length == 0 || length > kPackFrameLimit) {
    Refuse(port, socket, "ArrayProto:791\n");
    return 0;
  }
  uint8_t* payload = PageBlock(length);
  count = length;
  if (port->read(port, socket, payload, &count) != 0 || count != length) {
    (void)PgMemoryFree(payload);
    Refuse(port, socket, "ArrayProto:800\n");
    return 0;
  }
  PackCursor cursor{payload, payload + length};
  int64_t result = UnpackVariant(&cursor, dest, mode);
  const auto left = static_cast<uint64_t>(cursor.end - cursor.at);
  if (result == 1 && left >= 2 * kLengthWordBytes && LoadWord(cursor.at) != 0) {
    const uint64_t tag = LoadWord(cursor.at);
    const uint64_t bytes = LoadWord(cursor.at + kLengthWordBytes);
    if (bytes > left - 2 * kLengthWordBytes) {
      result = 0;  // an attachment longer than the payload: damage
    } else {
      PackDropAttachment();
      t_Attachment.tag = tag;
      t_Attachment.length = bytes;
      t_Attachment.buffer = PageBlock(bytes);
      std::memcpy(t_Attachment.buffer, cursor.at + 2 * kLengthWordBytes, bytes);
    }
  }
  (void)PgMemoryFree(payload);
  return result;
}

int64_t OpenCipheredPart(Variant* dest, VCryptoState* crypto, uint64_t mode) {
  if (t_Attachment.buffer == nullptr) return 0;
  if (dest == nullptr || mode != kPackLayoutPlain) return 0;
  uint8_t* work = PageBlock(t_Attachment.length);
  auto produced = static_cast<int64_t>(t_Attachment.length);
  const int64_t deciphered = VCryptoAesDecrypt(crypto, &produced, t_Attachment.buffer, work);
  if (deciphered != 1 || produced <= 0 || static_cast<uint64_t>(produced) > t_Attachment.length) {
    (void)PgMemoryFree(work);
    return -1;
  }
  const uint64_t tag = t_Attachment.tag;
  PackDropAttachment();
  int64_t result = 0;
  const uint64_t plain = tag < static_cast<uint64_t>(produced) ? tag : static_cast<uint64_t>(produced);
  if (plain >= kPackCheckMarkerBytes && std::memcmp(work, kCheckMarker, kPackCheckMarkerBytes) == 0) {
    PackCursor cursor{work + kPackCheckMarkerBytes, work + plain};
    result = UnpackVariant(&cursor, dest, mode);
  }
  std::memset(work, 0, static_cast<uint64_t>(produced));
  (void)PgMemoryFree(work);
  return result;
}

void PackDropAttachment() {
  if (t_Attachment.buffer != nullptr) (void)PgMemoryFree(t_Attachment.buffer);
  t_Attachment = Attachment{0, 0, nullptr};
}

}  // extern "C"
