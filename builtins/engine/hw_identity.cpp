// The machine's identity text: firmware facts of the SMBIOS structure
// table (found through the sysfs entry point, the EFI system table or a
// scan of the BIOS area of physical memory) followed by the model and
// serial numbers of the ATA disks that answer the drive-identify request.
// Nothing is read past the bytes a read gave, and the text never passes its
// buffer.
#include <cstdlib>
#include <cstring>

#include "builtins/engine/engine_services.h"
#include "platform/platform.h"
#include "text/text.h"

using namespace zav;

namespace zav {

const HwSources kHostHwSources = {
    "/sys/firmware/dmi/tables/smbios_entry_point",
    "/sys/firmware/dmi/tables/DMI",
    "/sys/firmware/efi/systab",
    "/proc/efi/systab",
    "/dev/mem",
    {"/dev/sda", "/dev/dba"},
};

}  // namespace zav

namespace {

constexpr uint64_t kEntryReadBytes = 32;
constexpr uint64_t kLongestEntry = 0x20;
constexpr uint64_t kScanBase = 0xF0000;
constexpr uint64_t kScanBytes = 0x10000;
constexpr uint64_t kSmbios3Bytes = 24;
constexpr uint64_t kSmbios2Bytes = 31;
constexpr uint64_t kLegacyBytes = 15;

// The drive-identify block: one per process, shared by every probe under
// its lock.
uint8_t g_DriveIdBlock[512];
PlatformMutex g_DriveIdLock = {};

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) { return U16(p) | static_cast<uint32_t>(U16(p + 2)) << 16; }
uint64_t U64(const uint8_t* p) { return U32(p) | static_cast<uint64_t>(U32(p + 4)) << 32; }

bool StartsWith(const uint8_t* bytes, uint64_t count, const char* anchor) {
  const uint64_t n = std::strlen(anchor);
  return count >= n && std::memcmp(bytes, anchor, n) == 0;
}

void ReadSmbiosTable(uint64_t address, uint32_t length, uint16_t count, const char* path, int from_file,
                     IdentityText* id) {
  uint8_t* table = nullptr;
  uint64_t got = length;
  if (from_file != 0) {
    table = ReadWholeFile(0, &got, path);
  } else {
    table = ReadPhysicalRange(address, length, path);
  }
  if (table == nullptr) {
    platform_fprintf(platform_stderr, "Failed to read table, sorry.\n");
    return;
  }
  WalkSmbiosTable(table, static_cast<uint32_t>(got), count, id);
  platform_free(table);
}

void AppendStructureFields(uint8_t* s, IdentityText* id) {
  const uint8_t type = s[0];
  const uint8_t length = s[1];
  auto str = [&](uint64_t at) { (void)IdentityAppend(id, SmbiosString(s, length, s[at])); };
  switch (type) {
    case 0:
      if (length < 0x12) return;
      str(0x04), str(0x05), str(0x08);
      return;
    case 2:
      if (length < 8) return;
      str(0x05), str(0x04), str(0x07);
      return;
    case 4: {
      if (length < 0x1A) return;
      str(0x10);
      char text[64];
      const uint16_t speed = U16(s + 0x14);
      if (speed != 0) {
        (void)platform_snprintf(text, sizeof text, "%u", static_cast<unsigned>(speed));
        (void)IdentityAppend(id, text);
      }
      const uint8_t* p = s + 0x08;
      (void)platform_snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X%02X%02X ", p[0], p[1], p[2], p[3],
                              p[4], p[5], p[6], p[7]);
      (void)IdentityAppend(id, text);
      return;
    }
    case 17:
      if (length < 0x1B) return;
      str(0x17), str(0x18);
      return;
    default:
      return;
  }
}

// Tries an entry point found in memory at one anchor; 1 accepted.
int TryMemoryEntry(const uint8_t* bytes, uint64_t available, const HwSources* src, IdentityText* id) {
  if (StartsWith(bytes, available, "_SM3_")) return DecodeSmbios3Entry(bytes, available, src->memory, 0, id);
  if (StartsWith(bytes, available, "_SM_")) return DecodeSmbiosEntry(bytes, available, src->memory, 0, id);
  return 0;
}

}  // namespace

extern "C" {

int IdentityAppend(IdentityText* id, const char* text) {
  const uint64_t n = std::strlen(text);
  if (id->length + n + 1 > id->capacity) return 0;
  std::memcpy(id->text + id->length, text, n + 1);
  id->length += n;
  return 1;
}

int EntryChecksumOk(const uint8_t* bytes, uint64_t count) {
  uint8_t sum = 0;
  for (uint64_t i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  return sum == 0 ? 1 : 0;
}

int DecodeSmbios3Entry(const uint8_t* entry, uint64_t count, const char* table_path, int from_file,
                       IdentityText* id) {
  const uint8_t length = entry[6];
  if (length > kLongestEntry) {
    platform_fprintf(platform_stderr, "Entry point length too large (%u bytes, expected %u).\n",
                     static_cast<unsigned>(length), static_cast<unsigned>(kSmbios3Bytes));
    return 0;
  }
  // The fields read below lie within the first 24 bytes; a length byte
  // that claims more than were read rejects the entry point.
  if (length > count || count < kSmbios3Bytes || EntryChecksumOk(entry, length) == 0) return 0;
  ReadSmbiosTable(U64(entry + 0x10), U32(entry + 0x0C), 0, table_path, from_file, id);
  return 1;
}

int DecodeSmbiosEntry(const uint8_t* entry, uint64_t count, const char* table_path, int from_file,
                      IdentityText* id) {
  const uint8_t length = entry[5];
  if (length > kLongestEntry) {
    platform_fprintf(platform_stderr, "Entry point length too large (%u bytes, expected %u).\n",
                     static_cast<unsigned>(length), static_cast<unsigned>(kSmbios2Bytes));
    return 0;
  }
  if (length > count || count < kSmbios2Bytes || EntryChecksumOk(entry, length) == 0 ||
      std::memcmp(entry + 0x10, "_DMI_", 5) != 0 || EntryChecksumOk(entry + 0x10, 15) == 0)
    return 0;
  ReadSmbiosTable(U32(entry + 0x18), U16(entry + 0x16), U16(entry + 0x1C), table_path, from_file, id);
  return 1;
}

int DecodeLegacyEntry(const uint8_t* entry, uint64_t count, const char* table_path, int from_file,
                      IdentityText* id) {
  if (count < kLegacyBytes || EntryChecksumOk(entry, kLegacyBytes) == 0) return 0;
  ReadSmbiosTable(U32(entry + 0x08), U16(entry + 0x06), U16(entry + 0x0C), table_path, from_file, id);
  return 1;
}

const char* SmbiosString(uint8_t* structure, uint8_t formatted_length, uint8_t index) {
  if (index == 0) return "Not Specified";
  auto* p = reinterpret_cast<char*>(structure + formatted_length);
  while (index > 1 && *p != 0) {
    p += std::strlen(p) + 1;
    --index;
  }
  if (*p == 0) return "<BAD INDEX>";
  for (auto* b = reinterpret_cast<uint8_t*>(p); *b != 0; ++b)
    if (*b < 0x20 || *b >= 0x7F) *b = '.';
  return p;
}

void WalkSmbiosTable(uint8_t* table, uint32_t length, uint16_t count, IdentityText* id) {
  uint64_t at = 0;
  uint32_t seen = 0;
  while ((count == 0 || seen < count) && at + 4 <= length) {
    const uint8_t type = table[at];
    const uint8_t formatted = table[at + 1];
    if (formatted < 4) return;
    ++seen;
    if (type == 127) return;
    uint64_t next = at + formatted;
    while (next + 1 < length && (table[next] != 0 || table[next + 1] != 0)) ++next;
    next += 2;
    if (next > length) return;
    if (type != 126) AppendStructureFields(table + at, id);
    at = next;
  }
}

int FindEfiSmbiosAddress(const HwSources* sources, uint64_t* address) {
  const char* path = sources->efiSystab;
  PlatformFile* file = platform_fopen(path, "re");
  if (file == nullptr) {
    path = sources->procSystab;
    file = platform_fopen(path, "re");
  }
  if (file == nullptr) return -1;
  int result = -2;
  *address = 0;
  char line[63];
  while (platform_fgets(line, sizeof line, file) != nullptr) {
    char* equals = std::strchr(line, '=');
    if (equals == nullptr) continue;
    *equals = 0;
    if (std::strcmp(line, "SMBIOS3") == 0 || std::strcmp(line, "SMBIOS") == 0) {
      *address = std::strtoull(equals + 1, nullptr, 0);
      result = 0;
      break;
    }
  }
  if (platform_fclose(file) != 0) platform_perror(path);
  if (result == -2) platform_fprintf(platform_stderr, "%s: SMBIOS entry point missing\n", path);
  return result;
}

void AppendSmbiosIdentity(const HwSources* src, IdentityText* id) {
  (void)platform_setlinebuf(platform_stdout);
  (void)platform_setlinebuf(platform_stderr);
  uint64_t size = kEntryReadBytes;
  if (uint8_t* entry = ReadWholeFile(0, &size, src->entryPoint); entry != nullptr) {
    int accepted = 0;
    if (size >= kSmbios3Bytes && StartsWith(entry, size, "_SM3_")) {
      accepted = DecodeSmbios3Entry(entry, size, src->table, 1, id);
    } else if (size >= kSmbios2Bytes && StartsWith(entry, size, "_SM_")) {
      accepted = DecodeSmbiosEntry(entry, size, src->table, 1, id);
    } else if (size >= kLegacyBytes && StartsWith(entry, size, "_DMI_")) {
      accepted = DecodeLegacyEntry(entry, size, src->table, 1, id);
    }
    platform_free(entry);
    if (accepted != 0) return;
  }
  uint64_t address = 0;
  const int efi = FindEfiSmbiosAddress(src, &address);
  if (efi == -2) return;
  if (efi == 0) {
    uint8_t* entry = ReadPhysicalRange(address, kEntryReadBytes, src->memory);
    if (entry == nullptr) return;
    (void)TryMemoryEntry(entry, kEntryReadBytes, src, id);
    platform_free(entry);
    return;
  }
  uint8_t* area = ReadPhysicalRange(kScanBase, kScanBytes, src->memory);
  if (area == nullptr) return;
  bool done = false;
  for (uint64_t at = 0; at <= 0xFFE0 && !done; at += 16)
    if (StartsWith(area + at, kScanBytes - at, "_SM3_") &&
        DecodeSmbios3Entry(area + at, kScanBytes - at, src->memory, 0, id) != 0)
      done = true;
  for (uint64_t at = 0; at <= 0xFFF0 && !done; at += 16) {
    const uint64_t available = kScanBytes - at;
    if (StartsWith(area + at, available, "_SM_") && at <= 0xFFE0) {
      done = DecodeSmbiosEntry(area + at, available, src->memory, 0, id) != 0;
    } else if (StartsWith(area + at, available, "_DMI_")) {
      done = DecodeLegacyEntry(area + at, available, src->memory, 0, id) != 0;
    }
  }
  platform_free(area);
}

int AppendDiskIdentity(const char* device, IdentityText* id) {
  const int fd = platform_open(device, PLATFORM_O_RDONLY | PLATFORM_O_NONBLOCK | PLATFORM_O_CLOEXEC, 0);
  if (fd < 0) return 1;
  (void)platform_pthread_mutex_lock(&g_DriveIdLock);
  const int refused = platform_drive_identify(fd, g_DriveIdBlock);
  (void)platform_close(fd);
  if (refused != 0) {
    (void)platform_pthread_mutex_unlock(&g_DriveIdLock);
    return 1;
  }
  char field[100] = {};
  CopyBytes(field, g_DriveIdBlock + 54, 40);
  (void)IdentityAppend(id, field);
  std::memset(field, 0, sizeof field);
  CopyBytes(field, g_DriveIdBlock + 20, 20);
  (void)IdentityAppend(id, field);
  (void)platform_pthread_mutex_unlock(&g_DriveIdLock);
  return 0;
}

int CollectHwIdentity(const HwSources* sources, uint32_t euid, IdentityText* id) {
  std::memset(id->text, 0, id->capacity < 8 ? id->capacity : 8);
  id->length = 0;
  if (euid != 0) {
    (void)platform_write_cstr(1, "ERROR: Must be root to use\n");
    return 0;
  }
  AppendSmbiosIdentity(sources, id);
  // Each scan steps the final letter of its name (sda, sdb, ...) and ends
  // at the first name that does not answer.
  for (const char* first : sources->diskScans) {
    char device[kShmPathBytes] = {};
    const uint64_t n = std::strlen(first);
    if (n == 0 || n >= sizeof device) continue;
    std::memcpy(device, first, n);
    while (AppendDiskIdentity(device, id) == 0) device[n - 1] = static_cast<char>(device[n - 1] + 1);
  }
  return 1;
}

}  // extern "C"
