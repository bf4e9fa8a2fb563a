// A link state made by hand for the tests of the phases that replace its
// tables: every table is a link block as the linker's own (so a phase may
// free and grow it), named symbols and imports are interned into its
// string table, and whatever the state holds at the end is released.
#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "link/linker/link_phases.h"
#include "link/linker/unresolved_register.h"
#include "link/link_io.h"

namespace zav::link::test {

// Limits the address space to half of what is mapped, so that every new
// mapping fails; false when that cannot be done. Only for a death test's
// child process.
inline bool LimitAddressSpaceToHalf() {
  long pages = 0;
  FILE* statm = fopen("/proc/self/statm", "r");
  if (statm == nullptr) return false;
  const bool read = fscanf(statm, "%ld", &pages) == 1;
  fclose(statm);
  struct rlimit lim;
  lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(pages) * 4096 / 2;
  return read && setrlimit(RLIMIT_AS, &lim) == 0;
}

class BlockState {
 public:
  // One input of codeSize code bytes and dataSize data bytes, of arch.
  BlockState(uint64_t codeSize, uint64_t dataSize, uint32_t arch = kSbinArchX64) {
    paths_ = {"in.sbin"};
    s.inputPaths = paths_.data();
    s.inputCount = 1;
    s.arch = arch;
    s.headerWord12 = 1;
    StrTabInit(&s.strtab);
    s.codeSize = codeSize;
    s.dataSize = dataSize;
    if (codeSize > 0) s.code = static_cast<uint8_t*>(LinkAlloc(codeSize));
    if (dataSize > 0) s.data = static_cast<uint8_t*>(LinkAlloc(dataSize));
    s.moduleCodeOffset = Table<uint64_t>(1);
    s.moduleDataOffset = Table<uint64_t>(1);
    s.moduleFnTableOffset = Table<uint64_t>(1);
    s.moduleFnTableSize = Table<uint64_t>(1);
    s.moduleImportBase = Table<uint32_t>(1);
    s.moduleHeaders = Table<SbinHeader>(1);
    s.moduleHeaders[0] = MakeSbinObjectHeader(arch);
    s.moduleHeaders[0].codeSize = codeSize;
    s.moduleHeaders[0].dataSize = dataSize;
    s.unresolvedNames = Table<UnresolvedName>(kUnresolvedNameRoom);
    s.unresolvedSites = Table<UnresolvedSite>(kUnresolvedSiteRoom);
  }
  ~BlockState() {
    void* blocks[] = {s.code, s.data, s.symbols, s.imports, s.relocs, s.moduleCodeOffset, s.moduleDataOffset,
                      s.moduleFnTableOffset, s.moduleFnTableSize, s.moduleImportBase, s.moduleHeaders,
                      s.unresolvedNames, s.unresolvedSites};
    for (void* b : blocks) {
      if (b != nullptr) LinkFree(b);
    }
    StrTabFree(&s.strtab);
  }
  BlockState(const BlockState&) = delete;
  BlockState& operator=(const BlockState&) = delete;

  uint32_t Name(const std::string& name) { return StrTabAdd(&s.strtab, name.c_str()); }
  void Symbol(const std::string& name, uint32_t kind, uint32_t visibility, uint64_t value, uint64_t size = 0) {
    symbols_.push_back(SbinSymbol{Name(name), kind, visibility, kSbinSectionCode, value, size});
    Replace(&s.symbols, symbols_);
    s.symbolTotal = static_cast<uint32_t>(symbols_.size());
  }
  void Import(const std::string& name, uint32_t flags, uint32_t site) {
    imports_.push_back(SbinImport{Name(name), 0, flags, site});
    Replace(&s.imports, imports_);
    s.importTotal = static_cast<uint32_t>(imports_.size());
    s.moduleHeaders[0].importCount = s.importTotal;
  }
  void Unresolved(const std::string& name, uint32_t kind, uint64_t site) {
    RecordUnresolvedImport(s.unresolvedNames, &s.unresolvedNameCount, s.unresolvedSites, &s.unresolvedSiteCount,
                           &s.strtab, Name(name), 0, kind, site);
  }
  std::vector<SbinReloc> Relocs() const { return {s.relocs, s.relocs + s.relocTotal}; }

  LinkState s{};

 private:
  template <typename T>
  static T* Table(uint64_t n) {
    return static_cast<T*>(LinkCalloc(n, sizeof(T)));
  }
  template <typename T>
  static void Replace(T** table, const std::vector<T>& records) {
    if (*table != nullptr) LinkFree(*table);
    *table = Table<T>(records.size());
    LinkMemCpy(*table, records.data(), records.size() * sizeof(T));
  }
  std::vector<const char*> paths_;
  std::vector<SbinSymbol> symbols_;
  std::vector<SbinImport> imports_;
};

}  // namespace zav::link::test
