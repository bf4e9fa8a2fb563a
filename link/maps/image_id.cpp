// Image ids and the stamping of the ELF build-id.
#include "link/maps/maps.h"

#include "crypto/crypto.h"
#include "link/link_io.h"
#include "link/sbin_bytes.h"

namespace zav::maps {

using namespace zav::link;

namespace {

void PutU32(uint8_t* p, uint32_t v) { SbinPut32(p, 0, v); }
uint32_t GetU32(const uint8_t* p) { return SbinGet32(p, 0); }

void HexText(const uint8_t* bytes, uint64_t n, char* out) {
  static const char kDigits[] = "0123456789abcdef";
  for (uint64_t i = 0; i < n; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  out[2 * n] = 0;
}

}  // namespace

int64_t ComputeImageId(const void* data, uint64_t length, uint8_t* digestOut, uint8_t* uuidOut,
                       char* hexOut) {
  Sha1Digest(data, length, digestOut);
  const uint8_t* source = digestOut;
  uint64_t n = kBuildIdBytes;
  if (uuidOut != nullptr) {
    LinkMemCpy(uuidOut, digestOut, 16);
    uuidOut[6] = static_cast<uint8_t>((digestOut[6] & 0x0F) | 0x50);
    uuidOut[8] = static_cast<uint8_t>((digestOut[8] & 0x3F) | 0x80);
    source = uuidOut;
    n = 16;
  }
  if (hexOut != nullptr) HexText(source, n, hexOut);
  return 1;
}

int64_t InitBuildIdNote(uint8_t* note) {
  LinkMemSet(note, 0, kBuildIdNoteBytes);
  PutU32(note, 4);
  PutU32(note + 4, kBuildIdBytes);
  PutU32(note + 8, 3);
  note[12] = 'G';
  note[13] = 'N';
  note[14] = 'U';
  return kBuildIdNoteBytes;
}

namespace {

// The whole file at path into a new block; its size into *size. 0 when it
// cannot be opened, is shorter than least bytes or cannot be read.
uint8_t* ReadImage(const char* path, uint64_t least, uint64_t* size) {
  uint8_t* image = nullptr;
  (void)LinkReadWholeFile(path, least > 0 ? least : 1, 0, &image, size);
  return image;
}

// Writes only the id bytes, so a failed write leaves the image as it was.
bool PlaceId(const char* path, uint64_t at, const uint8_t* id, uint64_t n) {
  const int64_t out = LinkFOpenInPlace(path);
  if (out == 0) return false;
  LinkFSeek(out, static_cast<int64_t>(at), 0);
  const bool placed = LinkFTell(out) == static_cast<int64_t>(at) && LinkFWrite(id, n, 1, out) == 1;
  LinkFClose(out);
  return placed;
}

}  // namespace

int64_t StampElfBuildId(const char* path, uint64_t descOff, uint64_t hashLimit, char* hexOut) {
  hexOut[0] = 0;
  if (descOff < 16) return 0;
  uint64_t bytes = 0;
  uint8_t* image = ReadImage(path, descOff + kBuildIdBytes, &bytes);
  if (image == nullptr) return 0;
  const uint8_t* head = image + descOff - 16;
  if (GetU32(head) != 4 || GetU32(head + 4) != kBuildIdBytes || GetU32(head + 8) != 3 ||
      LinkMemCmp(head + 12, "GNU", 4) != 0) {
    LinkFree(image);
    return 0;
  }
  LinkMemSet(image + descOff, 0, kBuildIdBytes);
  uint64_t length = bytes;
  if (hashLimit > 0 && hashLimit < bytes && hashLimit >= descOff + kBuildIdBytes) length = hashLimit;
  uint8_t digest[kBuildIdBytes];
  char text[2 * kBuildIdBytes + 1];
  ComputeImageId(image, length, digest, nullptr, text);
  LinkFree(image);
  if (!PlaceId(path, descOff, digest, kBuildIdBytes)) return 0;
  LinkMemCpy(hexOut, text, sizeof text);
  return 1;
}

int64_t StampPeImageId(const char* path, uint64_t hashLimit, char* hexOut) {
  constexpr uint64_t kGuid = 3620, kAge = 3636;
  hexOut[0] = 0;
  uint64_t bytes = 0;
  uint8_t* image = ReadImage(path, 4096, &bytes);
  if (image == nullptr) return 0;
  LinkMemSet(image + kGuid, 0, 16);
  uint64_t length = bytes;
  if (hashLimit > 0 && hashLimit < bytes && hashLimit > kAge) length = hashLimit;
  uint8_t digest[kBuildIdBytes], uuid[16];
  char text[33];
  ComputeImageId(image, length, digest, uuid, text);
  LinkFree(image);
  if (!PlaceId(path, kGuid, uuid, sizeof uuid)) return 0;
  LinkMemCpy(hexOut, text, sizeof text);
  return 1;
}

}  // namespace zav::maps
