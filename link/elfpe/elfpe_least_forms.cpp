// Stand-ins for the parts of the x86-64 writer that a later piece brings.
#include "link/elfpe/detail/least_forms.h"

#include <initializer_list>

#include "link/elfpe/detail/run.h"
#include "link/elfpe/elfpe.h"
#include "link/link_io.h"
#include "link/sbin_bytes.h"
#include "platform/files.h"

namespace zav::elfpe {

using namespace zav::link;

// Least form: the PE header page, import directory and PE start-up code;
// says they are not there.
int64_t PeImageLeast(const char*) {
  platform_fprintf(platform_stderr, "SbinToPe: this build has no PE image writer yet\n");
  return 0;
}

// Least form: StubStart, the generated start-up code of a stub-mode image,
// in its ELF form without stub initialisation: builds the main thread's
// context on the stack, maps the 1 MiB block, calls the runtime
// initialiser, the module initialisers and the entry, and exits with the
// entry's result. PE images and stub initialisation come with the full form.
int64_t StubStartLeast(ElfRun& run) {
  if (run.mode == 1) return 0;
  constexpr uint64_t kBudget = 4096;
  auto* b = static_cast<uint8_t*>(LinkAlloc(kBudget));
  if (b == nullptr) {
    platform_fprintf(platform_stderr, "SbinToElf: out of memory for the start-up code\n");
    return 0;
  }
  const SbinHeader& h = run.h;
  const uint64_t c = h.codeSize, d = h.dataSize, gap = DataGapAfterCode(c);
  const uint64_t frame = (1024 + d + 8192 + 15) / 16 * 16;
  uint64_t p = 0;
  auto put = [&](std::initializer_list<uint8_t> bytes) {
    for (uint8_t x : bytes) b[p++] = x;
  };
  auto u32 = [&](uint64_t v) {
    for (int i = 0; i < 4; ++i) b[p++] = static_cast<uint8_t>(v >> (8 * i));
  };
  struct Patch {
    uint64_t at;
    int kind;  // 0 data, 1 exec table, 2 code, 3 call
    uint64_t target;
  } patches[8];
  int count = 0;
  auto later = [&](int kind, uint64_t target) {
    patches[count++] = Patch{p, kind, target};
    u32(0);
  };
  put({0x48, 0x8B, 0x1C, 0x24, 0x4C, 0x8D, 0x54, 0x24, 0x08});
  put({0x48, 0x81, 0xEC});
  u32(frame);
  put({0x49, 0x89, 0xE5, 0x4C, 0x8D, 0xB4, 0x24});
  u32(1024 + d);
  put({0x4C, 0x8D, 0x3D});
  later(0, 0);
  put({0x4C, 0x8D, 0x25});
  later(1, 0);
  if (d != 0) {
    put({0x4C, 0x89, 0xFE, 0x49, 0x8D, 0xBD, 0x00, 0x04, 0x00, 0x00, 0xB9});
    u32(d);
    put({0xF3, 0xA4});
  }
  p = EmitMovToR12Slot(b, p, 0xAC, 229);
  p = EmitMovToR12Slot(b, p, 0xB4, 227);
  p = EmitMovToR12Slot(b, p, 0xBC, 228);
  p = EmitMovToR13Slot(b, p, 0xA5, 60);
  p = EmitMovToR13Slot(b, p, 0xBD, 61);
  p = EmitMovToR13Slot(b, p, 0xBD, 63);
  p = EmitMovToR13Slot(b, p, 0xB5, 72);
  p = EmitMovToR13Slot(b, p, 0xAD, 74);
  put({0x49, 0x89, 0x9D, 0xC0, 0x02, 0x00, 0x00, 0x4D, 0x89, 0x95, 0xC8, 0x02, 0x00, 0x00});
  put({0x57, 0x56, 0x52, 0x48, 0xC7, 0xC0, 0x09, 0x00, 0x00, 0x00, 0x48, 0x31, 0xFF, 0x48, 0xC7, 0xC6,
       0x00, 0x00, 0x10, 0x00, 0x48, 0xC7, 0xC2, 0x03, 0x00, 0x00, 0x00, 0x49, 0xC7, 0xC2, 0x22, 0x00,
       0x00, 0x00, 0x49, 0xC7, 0xC0, 0xFF, 0xFF, 0xFF, 0xFF, 0x4D, 0x31, 0xC9, 0x0F, 0x05, 0x5A, 0x5E, 0x5F});
  put({0x48, 0x8D, 0x88, 0x00, 0x10, 0x00, 0x00, 0x49, 0x89, 0x8D, 0xB8, 0x02, 0x00, 0x00, 0x49, 0x89,
       0x85, 0x38, 0x02, 0x00, 0x00});
  put({0x48, 0x8D, 0x05});
  later(2, 0);
  put({0x49, 0x89, 0x85, 0x88, 0x02, 0x00, 0x00});
  if (run.runtimeInitFound) {
    put({0xE8});
    later(3, run.runtimeInit);
  }
  put({0x4D, 0x8B, 0xA5, 0xE0, 0x01, 0x00, 0x00, 0x4C, 0x8D, 0x3D});
  later(0, 0);
  put({0x4D, 0x8B, 0xB5, 0x40, 0x02, 0x00, 0x00, 0x49, 0x8B, 0x85, 0xC0, 0x02, 0x00, 0x00, 0x49, 0x89,
       0x46, 0x20, 0x49, 0x8B, 0x85, 0xC8, 0x02, 0x00, 0x00, 0x49, 0x89, 0x46, 0x28});
  static const uint8_t kInitStart[] = {0x48, 0x81, 0xEC, 0x08, 0x00, 0x00, 0x00, 0x49};
  const bool initAtZero = run.entry != 0 && run.code != nullptr && c >= 8 && LinkMemCmp(run.code, kInitStart, 8) == 0;
  if (run.initChainFound || initAtZero) {
    put({0xE8});
    later(3, run.initChainFound ? run.initChain : 0);
  }
  put({0xE8});
  later(3, run.entry);
  put({0x41, 0x8B, 0x7D, 0x18, 0xB8, 0xE7, 0x00, 0x00, 0x00, 0x0F, 0x05});
  while (p % kBudget != 0) b[p++] = 0xCC;
  const uint64_t g = p;
  for (int i = 0; i < count; ++i) {
    const Patch& q = patches[i];
    uint64_t target = 0;
    if (q.kind == 0) target = g + c + gap;
    else if (q.kind == 1) target = g + c + gap + d + kZeroBlockBytes;
    else if (q.kind == 2) target = g;
    else target = g + q.target;
    SbinPut32(b, q.at, static_cast<uint32_t>(target - (q.at + 4)));
  }
  run.generated = b;
  run.g = g;
  return 1;
}

// Least form: the data-section pointer relocations of a stub-mode image:
// data pointers get the image's data base added, function-table entries its
// code base. A file or table that cannot be read leaves the data as it is.
void ApplyDataPointerRelocationsLeast(ElfRun& run) {
  const SbinHeader& h = run.h;
  if (run.stub == 0 || h.dataSize == 0 || run.data == nullptr || h.relocCount == 0) return;
  const int64_t file = LinkFOpen(run.sbinPath, 0);
  if (file == 0) return;
  auto* relocs = static_cast<SbinReloc*>(LinkCalloc(h.relocCount, kSbinRelocBytes));
  LinkFSeek(file, static_cast<int64_t>(kSbinHeaderBytes + h.codeSize + h.dataSize), 0);
  if (relocs != nullptr && LinkFRead(relocs, kSbinRelocBytes, h.relocCount, file) == h.relocCount) {
    const uint64_t codeBase = kTextAddress + run.g;
    const uint64_t dataBase = codeBase + h.codeSize + DataGapAfterCode(h.codeSize);
    const struct {
      uint32_t kind;
      uint64_t base;
      const char* line;
    } kPasses[] = {{1, dataBase, "SbinToElf: applied %u data-section ABS64 relocs (data pointers)\n"},
                   {5, codeBase, "SbinToElf: applied %u data-section CODE_BASE relocs (fn_table function vaddrs)\n"}};
    for (const auto& pass : kPasses) {
      unsigned count = 0;
      for (uint32_t k = 0; k < h.relocCount; ++k) {
        const SbinReloc& r = relocs[k];
        if (r.kind != pass.kind || r.siteSection != kSbinSectionData ||
            uint64_t{r.site} + 8 > static_cast<uint32_t>(h.dataSize))
          continue;
        SbinPut64(run.data, r.site, SbinGet64(run.data, r.site) + pass.base);
        ++count;
      }
      if (count != 0) platform_eprintf(pass.line, count);
    }
  }
  LinkFree(relocs);
  LinkFClose(file);
}

}  // namespace zav::elfpe
