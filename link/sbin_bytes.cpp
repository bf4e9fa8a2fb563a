// Byte access, the SBIN string table and the progress byte.
#include "link/sbin_bytes.h"

#include "link/link_io.h"
#include "memory/heaps.h"
#include "platform/files.h"

namespace zav::link {
namespace {

constexpr uint64_t kFirstCapacity = 4096;
constexpr uint64_t kFirstSlots = 1024;

void PutBytes(uint8_t* buffer, uint64_t offset, uint64_t value, int count) {
  for (int i = 0; i < count; ++i) buffer[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint8_t* Bytes(const SbinStrTab* table) {
  return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(table->data));
}

// The lookup index of a table: open-addressed slots, each the offset of a
// stored string or 0 when free, never more than half of them in use. Its
// address sits in the 8 bytes just past `capacity` of the table bytes, so
// the record keeps its three fields. A table without an index (none built
// yet, or none could be had) is searched by walking it.
struct StrIndex {
  uint64_t slots;  // a power of two
  uint64_t count;  // slots in use
};

uint32_t* Slots(StrIndex* index) { return reinterpret_cast<uint32_t*>(index + 1); }

StrIndex* IndexOf(const SbinStrTab* table) {
  if (table->data == 0) return nullptr;
  return reinterpret_cast<StrIndex*>(static_cast<uintptr_t>(SbinGet64(Bytes(table), table->capacity)));
}

void SetIndex(SbinStrTab* table, StrIndex* index) {
  SbinPut64(Bytes(table), table->capacity, reinterpret_cast<uintptr_t>(index));
}

uint64_t HashName(const char* s) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (; *s != 0; ++s) h = (h ^ static_cast<uint8_t>(*s)) * 0x100000001b3ull;
  return h;
}

// The slot holding s, or the free slot where it belongs.
uint32_t* Probe(StrIndex* index, const uint8_t* bytes, const char* s, uint64_t hash) {
  const uint64_t mask = index->slots - 1;
  for (uint64_t i = hash & mask;; i = (i + 1) & mask) {
    uint32_t* slot = &Slots(index)[i];
    if (*slot == 0 || RawStrDiffers(reinterpret_cast<const char*>(bytes + *slot), s) == 0) return slot;
  }
}

// A fresh index of every string stored, with room for at least one more;
// null when none can be had.
StrIndex* BuildIndex(const SbinStrTab* table) {
  const uint8_t* bytes = Bytes(table);
  uint64_t count = 0;
  for (uint64_t at = 1; at < table->size; at += LinkStrLen(reinterpret_cast<const char*>(bytes + at)) + 1) ++count;
  uint64_t slots = kFirstSlots;
  while (slots < 2 * (count + 1)) slots *= 2;
  auto* index = static_cast<StrIndex*>(AllocSFill(static_cast<int64_t>(sizeof(StrIndex) + 4 * slots), 0));
  if (index == nullptr) return nullptr;
  index->slots = slots;
  index->count = count;
  for (uint64_t at = 1; at < table->size;) {
    const char* stored = reinterpret_cast<const char*>(bytes + at);
    *Probe(index, bytes, stored, HashName(stored)) = static_cast<uint32_t>(at);
    at += LinkStrLen(stored) + 1;
  }
  return index;
}

// Records the string just appended at `at`: a table whose index would be
// more than half full, or that has none, gets a fresh one.
void IndexAdd(SbinStrTab* table, uint32_t at, uint64_t hash) {
  StrIndex* index = IndexOf(table);
  if (index != nullptr && 2 * (index->count + 1) <= index->slots) {
    *Probe(index, Bytes(table), reinterpret_cast<const char*>(Bytes(table) + at), hash) = at;
    ++index->count;
    return;
  }
  if (index != nullptr) FreeS(index);
  SetIndex(table, BuildIndex(table));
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
  const uint64_t hash = HashName(s);
  uint8_t* bytes = Bytes(table);
  StrIndex* index = IndexOf(table);
  if (index != nullptr) {
    const uint32_t found = *Probe(index, bytes, s, hash);
    if (found != 0) return found;
  } else {
    for (uint64_t at = 1; at < table->size;) {
      const char* stored = reinterpret_cast<const char*>(bytes + at);
      if (RawStrDiffers(stored, s) == 0) return static_cast<uint32_t>(at);
      at += LinkStrLen(stored) + 1;
    }
  }
  const uint64_t inUse = table->size != 0 ? table->size : 1;
  if (inUse + n > table->capacity) {
    uint64_t capacity = table->capacity != 0 ? table->capacity * 2 : kFirstCapacity;
    if (capacity < inUse + n) capacity = inUse + n;
    // The 8 bytes past the capacity hold the index's address.
    auto* grown = static_cast<uint8_t*>(AllocSFill(static_cast<int64_t>(capacity + 8), 0));
    if (grown == nullptr) return 0;
    if (table->size != 0) LinkMemCpy(grown, bytes, table->size);
    if (bytes != nullptr) FreeS(bytes);
    bytes = grown;
    table->data = reinterpret_cast<uintptr_t>(grown);
    table->capacity = capacity;
    SetIndex(table, index);
  }
  if (table->size == 0) {
    bytes[0] = 0;
    table->size = 1;
  }
  const uint64_t at = table->size;
  LinkMemCpy(bytes + at, s, n);
  table->size += n;
  IndexAdd(table, static_cast<uint32_t>(at), hash);
  return static_cast<uint32_t>(at);
}

void StrTabFree(SbinStrTab* table) {
  if (table->data != 0) {
    StrIndex* index = IndexOf(table);
    if (index != nullptr) FreeS(index);
    FreeS(Bytes(table));
  }
  StrTabInit(table);
}

int64_t RawPutChar(uint8_t byte) { return platform_write(2, &byte, 1); }

void SayForObject(const char* writer, const char* sbin, bool* named, const char* format, va_list ap) {
  if (!*named && sbin != nullptr) {
    platform_fprintf(platform_stderr, "%s: in '%s':\n", writer, sbin);
    *named = true;
  }
  (void)platform_vfprintf(platform_stderr, format, ap);
}

}  // namespace zav::link
