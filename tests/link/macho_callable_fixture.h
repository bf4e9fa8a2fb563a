// Helpers of the tests of C-callable functions and thread-local storage in
// Mach-O images: an ARM64 object built word by word, a run stopped after a
// chosen phase, and the facts of a written image that the checks need.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

#include <cstring>
#include <string>
#include <vector>

#include "link/macho/macho_state.h"
#include "tests/fd_capture.h"
#include "tests/link/sbin_fixture.h"

namespace zav::macho::test {

using link::test::SbinBuilder;

constexpr uint32_t kRet = 0xD65F03C0;
constexpr uint32_t kBl = 0x94000000;
constexpr uint32_t kAdrpX0 = 0x90000000;     // adrp x0, 0
constexpr uint32_t kAddX0 = 0x91000000;      // add x0, x0, #0
constexpr uint32_t kStubNop = 0xD503201F;

inline uint32_t Le32(const std::vector<uint8_t>& f, uint64_t at) {
  uint32_t v = 0;
  std::memcpy(&v, f.data() + at, 4);
  return v;
}
inline uint64_t Le64(const std::vector<uint8_t>& f, uint64_t at) {
  uint64_t v = 0;
  std::memcpy(&v, f.data() + at, 8);
  return v;
}

// An ARM64 object built word by word; every name gets its string.
struct Arm64Object : SbinBuilder {
  Arm64Object() { h = link::MakeSbinObjectHeader(link::kSbinArchArm64); }
  uint32_t Here() const { return static_cast<uint32_t>(code.size()); }
  Arm64Object& Word(uint32_t word) {
    for (int i = 0; i < 4; ++i) code.push_back(static_cast<uint8_t>(word >> (8 * i)));
    return *this;
  }
  // A function of `words` returns at the code's end.
  Arm64Object& Function(const std::string& name, uint32_t words = 1) {
    Symbol(name, link::kSbinKindFunction, link::kSbinGlobal, link::kSbinSectionCode, Here(), 4 * words);
    for (uint32_t i = 1; i < words; ++i) Word(kStubNop);
    return Word(kRet);
  }
  // adrp x0, name; add x0, x0, #lo: the address of a function.
  Arm64Object& TakeAddress(const std::string& name) {
    Import(name, link::kSbinKindFunction | link::kImportPcrel | link::kImportAddress, Here());
    return Word(kAdrpX0).Word(kAddX0);
  }
  Arm64Object& Call(const std::string& name) {
    Import(name, link::kSbinKindFunction | link::kImportPcrel, Here());
    return Word(kBl);
  }
  // A data word holding the code offset value.
  Arm64Object& CodePointer(uint64_t value) {
    const auto site = static_cast<uint32_t>(data.size());
    for (int i = 0; i < 8; ++i) data.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return static_cast<Arm64Object&>(Reloc(site, link::kRelocCodeBase, link::kSbinNoSymbol, link::kSbinSectionData));
  }
};

// Runs one phase in a death-test child whose address space has no page to
// spare, so that its next block cannot be had; the child exits with 0 when
// the phase failed.
inline void RunWithoutPages(MachORun& run, int64_t (*phase)(MachORun&)) {
  long mapped = 0;
  FILE* statm = fopen("/proc/self/statm", "r");
  if (statm == nullptr || fscanf(statm, "%ld", &mapped) != 1) exit(4);
  fclose(statm);
  struct rlimit lim;
  lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(mapped) * 4096;
  if (setrlimit(RLIMIT_AS, &lim) != 0) exit(5);
  exit(phase(run) == 0 ? 0 : 1);
}

// A writer test in a scratch folder with the settings at their defaults.
class MachOCallable : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override {
    ReleaseMachORun(run);
    Reset();
  }
  static void Reset() {
    g_MachOSettings = MachOSettings{};
    ResetSymbolLists();
  }
  std::string Put(const SbinBuilder& b) {
    sbin = dir / "in.sbin";
    link::test::WriteAll(sbin, b.Bytes());
    return sbin;
  }
  std::string Out() const { return dir / "out.macho"; }
  std::string Named(const std::string& message) const {
    return link::test::NamedFailure("SbinToMachO", dir / "in.sbin", message);
  }

  // Runs the phases from the intake to `last` (0 intake, 1 C imports, 2
  // entry table, 3 binding, 4 thread-local storage, 5 layout); 1 when all
  // passed. err holds what they printed.
  int64_t Phases(const SbinBuilder& b, int last) {
    ReleaseMachORun(run);
    run = MachORun{};
    Put(b);
    run.sbinPath = sbin.c_str();
    run.outPath = "x.macho";
    int64_t ok = 0;
    err = zav_test::Capture(2, [&] {
      using Phase = int64_t (*)(MachORun&);
      const Phase phases[] = {ReadMachOSbin,   CollectCImports,    BuildEntryTable,
                              BindCImports,    PlaceThreadLocals,  ComputeMachOLayout};
      ok = 1;
      for (int p = 0; p <= last && ok != 0; ++p) ok = phases[p](run);
    });
    return ok;
  }
  // The whole writer; err holds what it printed.
  int64_t Write(const SbinBuilder& b) {
    Put(b);
    int64_t result = 0;
    err = zav_test::Capture(2, [&] { result = SbinToMachO(sbin.c_str(), Out().c_str(), nullptr); });
    return result;
  }

  link::test::Scratch dir;
  std::string sbin;
  std::string err;
  MachORun run;
};

// The facts of a written image: its __text section and its __DATA segment.
struct WrittenImage {
  std::vector<uint8_t> f;
  uint64_t textAddress = 0, textSize = 0, textOffset = 0;
  uint64_t dataAddress = 0, dataMemorySize = 0, dataOffset = 0;

  explicit WrittenImage(const std::string& path) : f(link::test::ReadAll(path)) {
    uint64_t at = 32;
    for (uint32_t i = 0; f.size() >= 32 && i < Le32(f, 16); ++i) {
      if (Le32(f, at) == 0x19) {  // LC_SEGMENT_64
        const std::string seg(reinterpret_cast<const char*>(&f[at + 8]));
        if (seg == "__TEXT") {  // its first section is __text
          textAddress = Le64(f, at + 72 + 32);
          textSize = Le64(f, at + 72 + 40);
          textOffset = Le32(f, at + 72 + 48);
        } else if (seg == "__DATA") {
          dataAddress = Le64(f, at + 24);
          dataMemorySize = Le64(f, at + 32);
          dataOffset = Le64(f, at + 40);
        }
      }
      at += Le32(f, at + 4);
    }
  }
  uint32_t Word(uint64_t address) const { return Le32(f, textOffset + (address - textAddress)); }
  uint64_t DataWord(uint64_t offset) const { return Le64(f, dataOffset + offset); }
};

// The targets that PC-relative words name.
inline uint64_t AdrpTarget(uint32_t adrp, uint32_t add, uint64_t site) {
  int64_t pages = static_cast<int64_t>(((adrp >> 5) & 0x7FFFF) << 2 | ((adrp >> 29) & 3));
  if (pages & (1 << 20)) pages -= 1 << 21;
  return (site & ~0xFFFull) + static_cast<uint64_t>(pages * 4096) + ((add >> 10) & 0xFFF);
}
inline uint64_t BranchTarget(uint32_t w, uint64_t site) {
  int64_t imm = w & 0x3FFFFFF;
  if (imm & (1 << 25)) imm -= 1 << 26;
  return site + static_cast<uint64_t>(imm * 4);
}

}  // namespace zav::macho::test
