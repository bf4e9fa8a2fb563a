// The arena catalog: one text file of "uuid id path" lines that lets
// scripts name arenas by id. Mount checks that the file found at the path
// is the arena recorded, by its id and its uuid, so a replaced or copied
// file is refused. The catalog is process-wide and unguarded: callers
// serialise CatalogLoad, CreateInCatalog and Mount. The file is rewritten
// whole through a sibling "<path>.tmp" that is flushed before the rename,
// so a reader never sees a partly written catalog.
//
// Also here: ArenaSyncAllAtExit, the flush of every open arena file that
// the fault and termination paths run before the process ends.
#include <cstring>

#include "persist/detail/arena_internal.h"

namespace zav {

namespace {

constexpr uint64_t kReadBufferBytes = 1048576;  // one buffer of 1 MiB; the last byte is never filled
constexpr uint64_t kReadLimit = kReadBufferBytes - 1;
constexpr uint64_t kLineFieldsBytes = 36;  // 32 digits, a space, a digit, a space, and more
constexpr uint64_t kUuidDigits = 32;
constexpr uint64_t kLineLimit = 318;  // path bytes are copied while the line holds fewer
constexpr uint64_t kLineBytes = kLineLimit + 1;
constexpr char kHexDigits[] = "0123456789abcdef";

ArenaCatalogState& Catalog() { return g_Arena.catalog; }

// At most 255 bytes of text up to its NUL (or of length bytes), then a NUL;
// no text is the empty text.
void CopyBounded(char* out, const char* text, uint64_t length) {
  uint64_t n = 0;
  for (; text != nullptr && n < kArenaPathBytes - 1 && n < length && text[n] != 0; ++n) out[n] = text[n];
  out[n] = 0;
}

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// One line (without its line feed) into the entry at index count; false
// when it is malformed.
bool ParseLine(const uint8_t* line, uint64_t length, ArenaCatalogEntry* e) {
  if (length < kLineFieldsBytes || line[kUuidDigits] != ' ') return false;
  if (ArenaUuidParse(reinterpret_cast<const char*>(line), e->uuid) == 0) return false;
  uint64_t q = kUuidDigits + 1;
  uint64_t id = 0;
  while (q < length && IsDigit(line[q])) {
    id = id * 10 + (line[q] - '0');
    if (id > kArenaMaxId) id = kArenaMaxId + 1;  // stays too large, whatever digits follow
    ++q;
  }
  if (q == length || line[q] != ' ' || id == 0 || id > kArenaMaxId) return false;
  ++q;
  uint64_t n = 0;
  for (; q < length && n < kArenaPathBytes - 1; ++q) e->path[n++] = static_cast<char>(line[q]);
  e->path[n] = 0;
  e->id = id;
  return true;
}

uint64_t FormatLine(const ArenaCatalogEntry& e, char* line) {
  ArenaUuidFormat(e.uuid, line);
  uint64_t n = kUuidDigits;
  line[n++] = ' ';
  char digits[20];
  uint64_t k = 0;
  uint64_t id = e.id;
  do {
    digits[k++] = static_cast<char>('0' + id % 10);
    id /= 10;
  } while (id != 0);
  while (k != 0) line[n++] = digits[--k];
  line[n++] = ' ';
  for (uint64_t i = 0; e.path[i] != 0 && i < kArenaPathBytes && n < kLineLimit; ++i) line[n++] = e.path[i];
  line[n++] = '\n';
  return n;
}

}  // namespace

int64_t ArenaHexDigit(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

uint64_t ArenaUuidParse(const char* text, uint8_t* out) {
  for (uint64_t i = 0; i < 16; ++i) {
    const int64_t hi = ArenaHexDigit(static_cast<uint8_t>(text[2 * i]));
    const int64_t lo = ArenaHexDigit(static_cast<uint8_t>(text[2 * i + 1]));
    if (hi < 0 || lo < 0) return 0;
    out[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return 1;
}

void ArenaUuidFormat(const uint8_t* bytes, char* out) {
  for (uint64_t i = 0; i < 16; ++i) {
    out[2 * i] = kHexDigits[bytes[i] >> 4];
    out[2 * i + 1] = kHexDigits[bytes[i] & 15];
  }
  out[kUuidDigits] = 0;
}

// Whatever the result, the path is set and the table holds the well-formed
// lines read: a missing file makes an empty catalog that the next create
// writes. Malformed lines are skipped and make the result -1.
int64_t ArenaCatalogRead(const char* path) {
  ArenaCatalogState& c = Catalog();
  CopyBounded(c.ArenaCatalogPath, path, kArenaPathBytes);
  c.count = 0;
  const int fd = platform_open(c.ArenaCatalogPath, PLATFORM_O_RDONLY | PLATFORM_O_CLOEXEC, 0);
  if (fd < 0) return 0;
  const uint64_t buffer = platform_page_map(kReadBufferBytes);
  if (buffer == 0) {
    (void)platform_close(fd);
    return -1;
  }
  auto* bytes = reinterpret_cast<uint8_t*>(buffer);
  uint64_t total = 0;
  while (total < kReadLimit) {
    const int64_t got = platform_read(fd, bytes + total, kReadLimit - total);
    if (got < 1) break;
    total += static_cast<uint64_t>(got);
  }
  (void)platform_close(fd);

  bool malformed = false;
  uint64_t pos = 0;
  while (pos < total && c.count < kArenaCatalogEntries) {
    uint64_t end = pos;
    while (end < total && bytes[end] != '\n') ++end;
    if (end > pos) {
      if (ParseLine(bytes + pos, end - pos, &c.entries[c.count])) {
        c.count += 1;
      } else {
        malformed = true;
      }
    }
    pos = end + 1;
  }
  (void)platform_page_unmap(buffer, kReadBufferBytes);
  return malformed ? -1 : static_cast<int64_t>(c.count);
}

uint64_t ArenaCatalogSave() {
  ArenaCatalogState& c = Catalog();
  if (c.ArenaCatalogPath[0] == 0) return 0;
  char temp[kArenaPathBytes + sizeof(".tmp")];
  uint64_t n = 0;
  for (; c.ArenaCatalogPath[n] != 0; ++n) temp[n] = c.ArenaCatalogPath[n];
  std::memcpy(temp + n, ".tmp", sizeof(".tmp"));
  const int fd =
      platform_open(temp, PLATFORM_O_WRONLY | PLATFORM_O_CREAT | PLATFORM_O_TRUNC | PLATFORM_O_CLOEXEC, 0644);
  if (fd < 0) return 0;
  for (uint64_t i = 0; i < c.count; ++i) {
    char line[kLineBytes];
    const uint64_t length = FormatLine(c.entries[i], line);
    if (platform_write(fd, line, length) != static_cast<int64_t>(length)) {
      (void)platform_close(fd);
      return 0;
    }
  }
  (void)platform_fsync(fd);
  (void)platform_close(fd);
  return platform_rename(temp, c.ArenaCatalogPath) == 0 ? 1 : 0;
}

ArenaCatalogEntry* ArenaCatalogFindId(uint64_t id) {
  ArenaCatalogState& c = Catalog();
  for (uint64_t i = 0; i < c.count; ++i) {
    if (c.entries[i].id == id) return &c.entries[i];
  }
  return nullptr;
}

// The lowest id that neither the catalog nor an open arena uses. A failed
// rewrite drops the entry again and closes the new arena; its file stays
// on disk outside the catalog.
ArenaRecord* ArenaCatalogCreate(const char* path, uint64_t size, uint64_t flags) {
  ArenaCatalogState& c = Catalog();
  if (c.ArenaCatalogPath[0] == 0 || c.count >= kArenaCatalogEntries) return nullptr;
  uint64_t id = 1;
  while (id <= kArenaMaxId && (ArenaCatalogFindId(id) != nullptr || ArenaRegistryLookup(id) != nullptr)) ++id;
  if (id > kArenaMaxId) return nullptr;
  ArenaRecord* record = ArenaCreateFile(path, size, id, flags);
  if (record == nullptr) return nullptr;
  ArenaCatalogEntry& e = c.entries[c.count];
  std::memcpy(e.uuid, HeaderForRead(record)->arenaUuid, sizeof e.uuid);
  e.id = id;
  CopyBounded(e.path, path, kArenaPathBytes);
  c.count += 1;
  if (ArenaCatalogSave() == 1) return record;
  c.count -= 1;
  ArenaCloseFile(record);
  return nullptr;
}

ArenaRecord* ArenaCatalogMount(uint64_t id, uint64_t flags, uint64_t windowBudget) {
  const ArenaCatalogEntry* e = ArenaCatalogFindId(id);
  if (e == nullptr) return nullptr;
  ArenaRecord* record = ArenaOpenFile(e->path, flags, windowBudget);
  if (record == nullptr) return nullptr;
  const ArenaHeader* h = HeaderForRead(record);
  if (h != nullptr && h->arenaId == id && std::memcmp(h->arenaUuid, e->uuid, sizeof e->uuid) == 0) return record;
  ArenaCloseFile(record);
  ArenaReportRefusal(e->path, "it is not the arena the catalog names");
  return nullptr;
}

// Runs on the thread that handles the fault or the signal: no lock, only
// the pool's in-use words and two fields of each record are read.
int64_t ArenaSyncAllAtExit() {
  const ArenaRecordPool& pool = g_Arena.pool;
  for (uint64_t i = 1; i < kArenaRecordSlots; ++i) {
    if (pool.inUse[i] == 0) continue;
    const ArenaRecord& r = pool.records[i];
    if (r.fd >= 0 && r.ramMode == 0) (void)platform_fsync(static_cast<int>(r.fd));
  }
  return 0;
}

}  // namespace zav
