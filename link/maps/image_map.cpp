// The "ZAVMAP 1" text maps written beside ELF and PE images: where the
// segments, the linked module's code and data, the generated glue and the
// embedded debug data lie. A write that falls short fails the map, so the
// caller's warning tells that the map on disk is incomplete.
#include "link/link_io.h"
#include "link/maps/maps.h"
#include "platform/files.h"

namespace zav::maps {

using namespace zav::link;

namespace {

constexpr uint64_t kPathLimit = 1000;
constexpr uint64_t kLineBytes = 1200;

using ull = unsigned long long;

const char* FileNameOf(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != 0; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  return name;
}

struct MapFile {
  int64_t file = 0;
  bool complete = true;
  void Put(const char* text) {
    const uint64_t n = LinkStrLen(text);
    if (n != 0 && LinkFWrite(text, n, 1, file) != 1) complete = false;
  }
};

int64_t OpenMap(const char* outPath, MapFile& map) {
  if (LinkStrLen(outPath) > kPathLimit) return 0;
  char path[kPathLimit + 8];
  platform_snprintf(path, sizeof path, "%s.emap", outPath);
  map.file = LinkFOpen(path, 1);
  return map.file != 0 ? 1 : 0;
}

int64_t CloseMap(MapFile& map, char* line, uint64_t dbgeOffset, uint64_t dbgeSize) {
  if (dbgeSize != 0) {
    platform_snprintf(line, kLineBytes, "dbge in=image fileoff=0x%llx size=0x%llx\n", static_cast<ull>(dbgeOffset),
                      static_cast<ull>(dbgeSize));
    map.Put(line);
  }
  map.Put("end\n");
  LinkFClose(map.file);
  return map.complete ? 1 : 0;
}

void PutModule(MapFile& map, char* line, const char* sbinPath, uint64_t codeAddress, uint64_t codeSize,
               uint64_t dataAddress, uint64_t dataSize) {
  platform_snprintf(line, kLineBytes,
                    "mod idx=0 name=linked sbin=%s sbin_mod=1 code_vaddr=0x%llx code_size=0x%llx data_vaddr=0x%llx "
                    "data_size=0x%llx\n",
                    sbinPath, static_cast<ull>(codeAddress), static_cast<ull>(codeSize),
                    static_cast<ull>(dataAddress), static_cast<ull>(dataSize));
  map.Put(line);
}

}  // namespace

int64_t WriteElfEmap(const char* outPath, const char* sbinPath, const char* id, const char* arch,
                     uint64_t linkBase, uint64_t codeBase, const char* segments, const char* gaps,
                     uint64_t codeAddress, uint64_t codeSize, uint64_t dataAddress, uint64_t dataSize,
                     uint64_t dbgeOffset, uint64_t dbgeSize) {
  MapFile map;
  if (OpenMap(outPath, map) == 0) return 0;
  char line[kLineBytes];
  platform_snprintf(line, sizeof line,
                    "ZAVMAP 1\nimage fmt=elf arch=%s id=%s name=%s link_base=0x%llx code_base=0x%llx dbge=%s\n",
                    arch, id, FileNameOf(outPath), static_cast<ull>(linkBase), static_cast<ull>(codeBase),
                    dbgeSize != 0 ? "embedded" : "none");
  map.Put(line);
  if (segments != nullptr) map.Put(segments);
  PutModule(map, line, sbinPath, codeAddress, codeSize, dataAddress, dataSize);
  if (gaps != nullptr) map.Put(gaps);
  return CloseMap(map, line, dbgeOffset, dbgeSize);
}

int64_t WritePeEmap(const char* outPath, const char* sbinPath, const char* id, uint64_t imageBase,
                    uint64_t codeBase, uint64_t entrySize, uint64_t codeSize, uint64_t dataAddress,
                    uint64_t dataSize, uint64_t textSize, uint64_t dbgeOffset, uint64_t dbgeSize) {
  MapFile map;
  if (OpenMap(outPath, map) == 0) return 0;
  char line[kLineBytes];
  platform_snprintf(line, sizeof line,
                    "ZAVMAP 1\nimage fmt=pe arch=x86_64 id=%s name=%s link_base=0x%llx code_base=0x%llx dbge=%s\n",
                    id, FileNameOf(outPath), static_cast<ull>(imageBase), static_cast<ull>(codeBase),
                    dbgeSize != 0 ? "embedded" : "none");
  map.Put(line);
  platform_snprintf(line, sizeof line,
                    "seg name=headers vaddr=0x%llx size=0x%x fileoff=0x0 prot=r\nseg name=.text vaddr=0x%llx "
                    "size=0x%llx fileoff=0x%llx prot=rwx\n",
                    static_cast<ull>(imageBase), 0x1000u, static_cast<ull>(codeBase), static_cast<ull>(textSize),
                    static_cast<ull>(codeBase - imageBase));
  map.Put(line);
  PutModule(map, line, sbinPath, codeBase + entrySize, codeSize, dataAddress, dataSize);
  if (entrySize != 0) {
    platform_snprintf(line, sizeof line, "gap kind=entry vaddr=0x%llx size=0x%llx\n", static_cast<ull>(codeBase),
                      static_cast<ull>(entrySize));
    map.Put(line);
  }
  return CloseMap(map, line, dbgeOffset, dbgeSize);
}

}  // namespace zav::maps
