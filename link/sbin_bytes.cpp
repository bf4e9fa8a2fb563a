// Byte access, the SBIN string table and the progress byte.
#include "link/sbin_bytes.h"

#include "link/link_io.h"
#include "memory/heaps.h"
#include "platform/files.h"

namespace zav::link {
namespace {

constexpr uint64_t kFirstCapacity = 4096;

void PutBytes(uint8_t* buffer, uint64_t offset, uint64_t value, int count) {
  for (int i = 0; i < count; ++i) buffer[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint8_t* Bytes(const SbinStrTab* table) {
  return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(table->data));
}

}  // namespace

uint32_t SbinGet32(const uint8_t* buffer, uint64_t offset) {
  const uint8_t* p = buffer + offset;
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

uint64_t SbinGet64(const uint8_t* buffer, uint64_t offset) {
  return uint64_t{SbinGet32(buffer, offset)} | uint64_t{SbinGet32(buffer, offset + 4)} << 32;
}

void SbinPut16(uint8_t* buffer, uint64_t offset, uint64_t value) { PutBytes(buffer, offset, value, 2); }
void SbinPut32(uint8_t* buffer, uint64_t offset, uint64_t value) { PutBytes(buffer, offset, value, 4); }
void SbinPut64(uint8_t* buffer, uint64_t offset, uint64_t value) { PutBytes(buffer, offset, value, 8); }

void StrTabInit(SbinStrTab* table) { *table = SbinStrTab{0, 0, 0}; }

uint32_t StrTabAdd(SbinStrTab* table, const char* s) {
  if (s == nullptr || s[0] == 0) return 0;
  const uint64_t n = LinkStrLen(s) + 1;
  uint8_t* bytes = Bytes(table);
  for (uint64_t at = 1; at < table->size;) {
    const char* stored = reinterpret_cast<const char*>(bytes + at);
    if (RawStrDiffers(stored, s) == 0) return static_cast<uint32_t>(at);
    at += LinkStrLen(stored) + 1;
  }
  const uint64_t inUse = table->size != 0 ? table->size : 1;
  if (inUse + n > table->capacity) {
    uint64_t capacity = table->capacity != 0 ? table->capacity * 2 : kFirstCapacity;
    if (capacity < inUse + n) capacity = inUse + n;
    auto* grown = static_cast<uint8_t*>(AllocSFill(static_cast<int64_t>(capacity), 0));
    if (grown == nullptr) return 0;
    if (table->size != 0) LinkMemCpy(grown, bytes, table->size);
    if (bytes != nullptr) FreeS(bytes);
    bytes = grown;
    table->data = reinterpret_cast<uintptr_t>(grown);
    table->capacity = capacity;
  }
  if (table->size == 0) {
    bytes[0] = 0;
    table->size = 1;
  }
  const uint64_t at = table->size;
  LinkMemCpy(bytes + at, s, n);
  table->size += n;
  return static_cast<uint32_t>(at);
}

void StrTabFree(SbinStrTab* table) {
  if (table->data != 0) FreeS(Bytes(table));
  StrTabInit(table);
}

int64_t RawPutChar(uint8_t byte) { return platform_write(2, &byte, 1); }

}  // namespace zav::link
