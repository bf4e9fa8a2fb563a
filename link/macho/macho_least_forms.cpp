// Stand-ins for the parts of the Mach-O writer that other pieces bring.
#include "link/arm64_code.h"
#include "link/leaf_linker.h"
#include "link/link_io.h"
#include "link/macho/macho_state.h"
#include "link/symbol_index.h"
#include "platform/files.h"

namespace zav::macho {

using namespace zav::link;

// Least form: BuildEntryTable, the functions that C code can call; the
// table stays empty, and an image that needs it (a compiled function's
// address taken, or stored in the data) is refused.
int64_t BuildEntryTable(MachORun& run) {
  bool needed = false;
  for (uint32_t i = 0; i < run.importCount && !needed; ++i) {
    const uint8_t* rec = run.image + run.importOff + 16 * i;
    const uint32_t nameOff = LinkGet32(rec), flags = LinkGet32(rec + 8);
    if ((flags & kImportKindMask) != kSbinKindFunction || (flags & kImportPcrel) == 0) continue;
    if (IsAdrpImportSite(rec, run.code, run.codeSize) == 0 || nameOff >= run.stringsSize) continue;
    const char* name = reinterpret_cast<const char*>(run.image + run.stringOff + nameOff);
    needed = LinkFindSymbol(run.image, run.symbolOff, run.stringOff, run.symbolCount, name, LinkStrLen(name)) >= 0;
  }
  for (uint32_t i = 0; i < run.relocCount && !needed; ++i) {
    const uint8_t* rec = run.image + run.relocOff + 16 * i;
    const uint32_t site = LinkGet32(rec);
    if (LinkGet32(rec + 12) != kSbinSectionData || LinkGet32(rec + 4) != kRelocCodeBase) continue;
    if (static_cast<uint64_t>(site) + 8 > run.dataSize) continue;
    uint64_t word = 0;
    LinkMemCpy(&word, run.data + site, 8);
    for (uint32_t s = 0; s < run.symbolCount && !needed; ++s) {
      const uint8_t* sym = run.image + run.symbolOff + 32 * s;
      uint64_t value = 0;
      LinkMemCpy(&value, sym + 16, 8);
      needed = LinkGet32(sym + 4) == kSbinKindFunction && LinkGet32(sym + 12) == kSbinSectionCode && value == word;
    }
  }
  if (!needed) return 1;
  platform_fprintf(platform_stderr, "SbinToMachO: this build has no C-callable entry stubs yet\n");
  return 0;
}

// Least form: the thread-local storage step (slots, TLS image, patched
// references, g_zav_image_base); an image without thread-local variables
// or references passes with TLS size 0 and no image base, any other is
// refused.
int64_t PlaceThreadLocals(MachORun& run) {
  bool used = false;
  for (uint32_t i = 0; i < run.symbolCount && !used; ++i) {
    const uint8_t* sym = run.image + run.symbolOff + 32 * i;
    uint64_t size = 0;
    LinkMemCpy(&size, sym + 24, 8);
    used = LinkGet32(sym + 4) == kSbinKindTls && LinkGet32(sym + 12) == kSbinSectionData && size != 0;
  }
  for (uint32_t i = 0; i < run.relocCount && !used; ++i) {
    const uint8_t* rec = run.image + run.relocOff + 16 * i;
    used = LinkGet32(rec + 4) == kRelocTlsLe && LinkGet32(rec + 12) == kSbinSectionCode;
  }
  for (uint32_t i = 0; i < run.importCount && !used; ++i)
    used = (LinkGet32(run.image + run.importOff + 16 * i + 8) & kImportKindMask) == kSbinKindTls;
  if (!used) return 1;
  platform_fprintf(platform_stderr, "SbinToMachO: this build has no thread-local storage for Mach-O images yet\n");
  return 0;
}

// Least form: the TLS image's bytes; never reached with a TLS size.
void WriteTlsImage(MachORun&) {}

// Least form: EntryStub; never reached with an empty entry table.
void WriteEntryStubs(MachORun&) {}

}  // namespace zav::macho
