// A LinkState made by hand for the tests of single linker phases: merged
// code, symbols, imports and relocations as given, one input per block of
// imports, the register of unresolved imports and the thunk state.
#pragma once

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "link/linker/link_phases.h"
#include "link/link_io.h"
#include "tests/fd_capture.h"

namespace zav::link::test {

class PhaseState {
 public:
  PhaseState() {
    StrTabInit(&s.strtab);
    names_.resize(kUnresolvedNameRoom);
    sites_.resize(kUnresolvedSiteRoom);
    s.arch = kSbinArchX64;
    s.headerWord12 = 1;
    symbols.reserve(16);  // a link always has a symbol table, if an empty one
  }
  ~PhaseState() {
    if (s.relocs != nullptr) LinkFree(s.relocs);
    StrTabFree(&s.strtab);
    ForeignThunkState& t = g_ForeignThunkState;
    t = ForeignThunkState{-1, nullptr, nullptr, nullptr, 0, 0, 0};
  }
  PhaseState(const PhaseState&) = delete;
  PhaseState& operator=(const PhaseState&) = delete;

  uint32_t Name(const std::string& name) { return name.empty() ? 0 : StrTabAdd(&s.strtab, name.c_str()); }
  PhaseState& Symbol(const std::string& name, uint32_t kind, uint32_t visibility, uint32_t section, uint64_t value,
                     uint64_t size) {
    symbols.push_back(SbinSymbol{Name(name), kind, visibility, section, value, size});
    return *this;
  }
  PhaseState& Function(const std::string& name, uint64_t value, uint64_t size) {
    return Symbol(name, kSbinKindFunction, kSbinGlobal, kSbinSectionCode, value, size);
  }
  PhaseState& Import(const std::string& name, uint32_t flags, uint32_t site) {
    imports.push_back(SbinImport{Name(name), 0, flags, site});
    return *this;
  }
  PhaseState& Reloc(uint32_t site, uint32_t kind, uint32_t section) {
    relocs.push_back(SbinReloc{site, kind, 0, section});
    return *this;
  }
  void Put(uint64_t at, const std::vector<uint8_t>& bytes) {
    if (code.size() < at + bytes.size()) code.resize(at + bytes.size(), 0x90);
    for (size_t k = 0; k < bytes.size(); ++k) code[at + k] = bytes[k];
  }
  void PutWord(uint64_t at, uint32_t word) {
    Put(at, {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word >> 16),
             static_cast<uint8_t>(word >> 24)});
  }
  std::vector<uint8_t> Bytes(uint64_t at, size_t n) const {
    return std::vector<uint8_t>(code.begin() + static_cast<ptrdiff_t>(at), code.begin() + static_cast<ptrdiff_t>(at + n));
  }
  uint32_t Word(uint64_t at) const { return SbinGet32(code.data(), at); }
  // A thunk area at offset area with room for capacity thunks; natTc is
  // the index of g_NatTC, or -1.
  void Thunks(uint64_t area, uint32_t capacity, int64_t natTc) {
    thunkTargets_.assign(capacity, 0);
    thunkLoads_.assign(capacity, 0);
    thunkStores_.assign(capacity, 0);
    if (code.size() < area + kForeignThunkBytes * capacity) code.resize(area + kForeignThunkBytes * capacity, 0xCC);
    g_ForeignThunkState = ForeignThunkState{natTc,          thunkStores_.data(), thunkLoads_.data(),
                                            thunkTargets_.data(), 0, capacity, area};
  }

  // Fills the state's tables from what was given: imports[0, counts[0]) are
  // input 0's, the next counts[1] input 1's, and so on (all of them input
  // 0's when counts is empty).
  void Finish(std::vector<uint32_t> counts = {}) {
    if (counts.empty()) counts = {static_cast<uint32_t>(imports.size())};
    headers_.assign(counts.size(), SbinHeader{});
    bases_.assign(counts.size(), 0);
    uint32_t base = 0;
    for (size_t i = 0; i < counts.size(); ++i) {
      headers_[i].importCount = counts[i];
      bases_[i] = base;
      base += counts[i];
    }
    s.code = code.empty() ? nullptr : code.data();
    s.codeSize = code.size();
    s.symbols = symbols.data();
    s.symbolTotal = static_cast<uint32_t>(symbols.size());
    s.imports = imports.empty() ? nullptr : imports.data();
    s.importTotal = static_cast<uint32_t>(imports.size());
    if (!relocs.empty()) {
      s.relocs = static_cast<SbinReloc*>(LinkCalloc(relocs.size(), sizeof(SbinReloc)));
      for (size_t k = 0; k < relocs.size(); ++k) s.relocs[k] = relocs[k];
    }
    s.relocTotal = static_cast<uint32_t>(relocs.size());
    s.inputCount = static_cast<int64_t>(counts.size());
    s.moduleHeaders = headers_.data();
    s.moduleImportBase = bases_.data();
    s.unresolvedNames = names_.data();
    s.unresolvedSites = sites_.data();
  }
  // Runs a phase; what it printed, and its answer in *ok.
  std::string Run(bool (*phase)(LinkState*), bool* ok) {
    std::string err = zav_test::Capture(2, [&] { *ok = phase(&s); });
    return err;
  }
  std::string NameOf(uint32_t offset) const { return LinkStateName(s, offset); }

  LinkState s{};
  std::vector<uint8_t> code;
  std::vector<SbinSymbol> symbols;
  std::vector<SbinImport> imports;
  std::vector<SbinReloc> relocs;

 private:
  std::vector<SbinHeader> headers_;
  std::vector<uint32_t> bases_;
  std::vector<UnresolvedName> names_;
  std::vector<UnresolvedSite> sites_;
  std::vector<uint64_t> thunkTargets_;
  std::vector<uint32_t> thunkLoads_;
  std::vector<uint32_t> thunkStores_;
};

// Limits the address space to half of what the process has mapped, so
// that the next mapping fails; false when the limit cannot be set. For the
// child of a death test only.
inline bool LimitAddressSpaceBelowMapped() {
  long pages = 0;
  FILE* statm = fopen("/proc/self/statm", "r");
  if (statm == nullptr) return false;
  const bool read = fscanf(statm, "%ld", &pages) == 1;
  fclose(statm);
  struct rlimit lim;
  lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(pages) * 4096 / 2;
  return read && setrlimit(RLIMIT_AS, &lim) == 0;
}

// Sets an environment variable for one scope (unset when value is null)
// and puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (had_) {
      setenv(name_.c_str(), old_.c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool had_ = false;
};

}  // namespace zav::link::test
