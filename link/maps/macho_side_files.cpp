// The side files of a Mach-O image: the SBIN's debug section beside it
// (".dbge"), with its code offsets moved to count from the image's
// code_base, and its "ZAVMAP 1" map (".emap").
//
// The debug file is written only for a section that is there and whole: a
// missing, short, foreign or other-version section, or one whose tables
// run past the end of the SBIN, leaves no ".dbge" and the map then has no
// dbge field. Every failure to create or fill a file fails the call after
// its message; a ".dbge" already written stays.
#include "link/arm64/arm64_code.h"
#include "link/debug/dbge.h"
#include "link/link_io.h"
#include "link/maps/maps.h"
#include "platform/files.h"

namespace zav::maps {

using namespace zav::link;

namespace {

constexpr uint64_t kSideLineBytes = 1024;
constexpr uint64_t kSidePathSuffix = 6;  // ".emap" or ".dbge" and the NUL

using ull = unsigned long long;

const char* AfterLastSlash(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != 0; ++p)
    if (*p == '/') name = p + 1;
  return name;
}

// One table of the section: count records of size bytes at offset (from
// the section start), each with code offsets at the given record offsets.
struct DbgeTable {
  uint64_t offset;
  uint64_t count;
  uint64_t size;
};

bool TableInside(const DbgeTable& t, uint64_t sectionBytes) {
  return t.offset <= sectionBytes && t.count * t.size <= sectionBytes - t.offset;
}

void Shift(uint8_t* at, uint32_t by) { (void)LinkPut32(at, 0, LinkGet32(at) + by); }

// The section's offset in the SBIN when it is there and whole, else -1.
int64_t UsableDbge(const uint8_t* sbin, uint64_t sbinSize, uint64_t stringTableOffset) {
  if (sbinSize < kSbinHeaderBytes || (LinkGet32(sbin + 60) & kSbinFlagDebug) == 0) return -1;
  const uint64_t at = stringTableOffset + LinkGet32(sbin + 52);
  if (at + kDbgeHeaderBytes >= sbinSize) return -1;
  const uint8_t* s = sbin + at;
  if (LinkGet32(s) != kDbgeMagic || LinkGet32(s + 4) != kDbgeVersion) return -1;
  const uint64_t bytes = sbinSize - at;
  const DbgeTable tables[3] = {{LinkGet32(s + 8), LinkGet32(s + 12), kDbgeLineRowBytes},
                               {LinkGet32(s + 16), LinkGet32(s + 20), kDbgeFuncRowBytes},
                               {LinkGet32(s + 24), LinkGet32(s + 28), kDbgeVarRowBytes}};
  for (const DbgeTable& t : tables)
    if (!TableInside(t, bytes)) return -1;
  return static_cast<int64_t>(at);
}

// Every code offset of the section + by.
void MoveDbgeOffsets(uint8_t* s, uint32_t by) {
  for (uint64_t i = 0, at = LinkGet32(s + 8); i < LinkGet32(s + 12); ++i) Shift(s + at + 8 * i, by);
  for (uint64_t i = 0, at = LinkGet32(s + 16); i < LinkGet32(s + 20); ++i) Shift(s + at + 20 * i + 4, by);
  for (uint64_t i = 0, at = LinkGet32(s + 24); i < LinkGet32(s + 28); ++i) {
    uint8_t* row = s + at + 20 * i;
    Shift(row + 12, by);
    if (LinkGet32(row + 16) != 0) Shift(row + 16, by);
  }
}

int64_t WriteDbgeFile(const char* path, const uint8_t* bytes, uint64_t size) {
  const int64_t h = LinkFOpen(path, 1);
  if (h == 0) {
    platform_fprintf(platform_stderr, "SbinToMachO: cannot write '%s'\n", path);
    return 0;
  }
  const bool whole = LinkFWrite(bytes, 1, size, h) == size;
  LinkFClose(h);
  if (whole) return 1;
  platform_fprintf(platform_stderr, "SbinToMachO: write error '%s'\n", path);
  return 0;
}

// The map's lines: the paths go out as they are, the numbers through the
// line buffer, so no line is cut however long a path is.
struct MapLines {
  int64_t file = 0;
  bool whole = true;
  char line[kSideLineBytes] = {};

  void Put(const char* text) { whole = LinkFPuts(file, text) != 0 && whole; }
  void Put(const char* text, uint64_t n) { whole = LinkFWrite(text, 1, n, file) == n && whole; }
  void PutLine() { Put(line); }
};

}  // namespace

int64_t WriteMachOSideFiles(const char* outPath, const char* sbinPath, uint8_t* sbin, uint64_t sbinSize,
                            uint64_t stringTableOffset, const uint8_t* imageId, uint64_t linkBase,
                            uint64_t textStart, uint64_t textSegmentSize, uint64_t entryArea, uint64_t cImportArea,
                            uint64_t stubArea, uint64_t codeAddress, uint64_t codeSize, uint64_t dataConstAddress,
                            uint64_t dataConstSize, uint64_t dataAddress, uint64_t dataMemorySize,
                            uint64_t dataBssSize) {
  const uint64_t pathLength = LinkStrLen(outPath);
  if (pathLength + kSidePathSuffix >= kSideLineBytes) {
    platform_fprintf(platform_stderr, "SbinToMachO: output path too long for the side files\n");
    return 0;
  }
  char id[33];
  for (int i = 0; i < 16; ++i) platform_snprintf(id + 2 * i, 3, "%02x", imageId[i]);
  const char* name = AfterLastSlash(outPath);
  char path[kSideLineBytes];

  bool dbge = false;
  const int64_t section = UsableDbge(sbin, sbinSize, stringTableOffset);
  if (section >= 0) {
    const auto at = static_cast<uint64_t>(section);
    MoveDbgeOffsets(sbin + at, static_cast<uint32_t>(entryArea + cImportArea + stubArea));
    platform_snprintf(path, sizeof path, "%s.dbge", outPath);
    if (WriteDbgeFile(path, sbin + at, sbinSize - at) == 0) return 0;
    dbge = true;
  }

  platform_snprintf(path, sizeof path, "%s.emap", outPath);
  MapLines map;
  map.file = LinkFOpen(path, 1);
  if (map.file == 0) {
    platform_fprintf(platform_stderr, "SbinToMachO: cannot write '%s'\n", path);
    return 0;
  }
  map.Put("ZAVMAP 1\n");
  map.Put("image fmt=macho arch=arm64 id=");
  map.Put(id);
  map.Put(" name=");
  map.Put(name);
  platform_snprintf(map.line, sizeof map.line, " link_base=0x%llx code_base=0x%llx", static_cast<ull>(linkBase),
                    static_cast<ull>(textStart));
  map.PutLine();
  if (dbge) {
    map.Put(" dbge=");
    map.Put(name);
    map.Put(".dbge");
  }
  map.Put("\n");
  platform_snprintf(map.line, sizeof map.line, "seg name=__TEXT vaddr=0x%llx size=0x%x fileoff=0x0 prot=rx\n",
                    static_cast<ull>(linkBase), static_cast<unsigned>(textSegmentSize));
  map.PutLine();
  if (dataConstSize != 0) {
    platform_snprintf(map.line, sizeof map.line,
                      "seg name=__DATA_CONST vaddr=0x%llx size=0x%x fileoff=0x%llx prot=r\n",
                      static_cast<ull>(dataConstAddress), static_cast<unsigned>(dataConstSize),
                      static_cast<ull>(dataConstAddress - linkBase));
    map.PutLine();
  }
  platform_snprintf(map.line, sizeof map.line, "seg name=__DATA vaddr=0x%llx size=0x%x fileoff=0x%llx prot=rw\n",
                    static_cast<ull>(dataAddress), static_cast<unsigned>(dataMemorySize),
                    static_cast<ull>(dataAddress - linkBase));
  map.PutLine();
  // The module is the SBIN's file name without a final ".sbin" (a bare
  // ".sbin" keeps it).
  const char* module = AfterLastSlash(sbinPath);
  uint64_t moduleLength = LinkStrLen(module);
  if (moduleLength > 5 && LinkStrCmp(module + moduleLength - 5, ".sbin") == 0) moduleLength -= 5;
  map.Put("mod idx=0 name=");
  map.Put(module, moduleLength);
  map.Put(" sbin=");
  map.Put(sbinPath);
  platform_snprintf(map.line, sizeof map.line,
                    " sbin_mod=1 code_vaddr=0x%llx code_size=0x%x data_vaddr=0x%llx data_size=0x%x\n",
                    static_cast<ull>(codeAddress), static_cast<unsigned>(codeSize), static_cast<ull>(dataAddress),
                    static_cast<unsigned>(dataBssSize));
  map.PutLine();
  platform_snprintf(map.line, sizeof map.line, "gap kind=entry vaddr=0x%llx size=0x%x\n",
                    static_cast<ull>(textStart), static_cast<unsigned>(entryArea));
  map.PutLine();
  if (cImportArea != 0) {
    platform_snprintf(map.line, sizeof map.line, "gap kind=stubs vaddr=0x%llx size=0x%x\n",
                      static_cast<ull>(textStart + entryArea), static_cast<unsigned>(cImportArea));
    map.PutLine();
  }
  if (stubArea != 0) {
    platform_snprintf(map.line, sizeof map.line, "gap kind=thunk vaddr=0x%llx size=0x%x\n",
                      static_cast<ull>(textStart + entryArea + cImportArea), static_cast<unsigned>(stubArea));
    map.PutLine();
  }
  map.Put("end\n");
  LinkFClose(map.file);
  if (map.whole) return 1;
  platform_fprintf(platform_stderr, "SbinToMachO: write error '%s'\n", path);
  return 0;
}

}  // namespace zav::maps
