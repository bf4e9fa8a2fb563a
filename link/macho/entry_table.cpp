// The entry table of a Mach-O image: the compiled functions whose address
// can reach C code, each of which gets an entry stub.
//
// A function belongs in it when compiled code forms its address (an import
// record at an ADRP site that the image itself defines) or when a data word
// holds its code offset (a RELOC_CODE_BASE word equal to a function
// symbol's value). Address-forming sites are all looked at before any data
// word, and an offset is held once, at its first discovery. A C caller
// passes at most eight integer-class arguments in registers, so a function
// whose address is taken with more is refused. With any entry the enter
// routine needs the thread-key functions, which join the C imports here,
// before the binding.
#include <algorithm>

#include "link/arm64/arm64_code.h"
#include "link/arm64/entry_adapter.h"
#include "link/link_io.h"
#include "link/macho/macho_state.h"
#include "link/sbin_format.h"
#include "link/arm64/symbol_index.h"
#include "platform/files.h"

namespace zav::macho {

using namespace zav::link;

namespace {

// Integer-class parameters that the C calling convention passes in x0-x7.
constexpr int64_t kCRegisterParams = 8;

uint64_t Get64(const uint8_t* p) {
  uint64_t v = 0;
  LinkMemCpy(&v, p, 8);
  return v;
}

void AddEntry(MachORun& run, uint64_t offset) {
  for (uint32_t i = 0; i < run.entryCount; ++i) {
    if (run.entries[i] == offset) return;
  }
  run.entries[run.entryCount++] = offset;
}


// The functions whose address compiled code forms; 0 after the message of
// one with too many integer-class parameters.
int64_t AddAddressTaken(MachORun& run) {
  for (uint32_t i = 0; i < run.importCount; ++i) {
    const uint8_t* rec = run.image + run.importOff + kSbinImportBytes * i;
    const uint32_t nameOff = LinkGet32(rec), flags = LinkGet32(rec + 8);
    if ((flags & kImportKindMask) != kSbinKindFunction || (flags & kImportPcrel) == 0) continue;
    if (IsAdrpImportSite(rec, run.code, run.codeSize) == 0 || nameOff >= run.stringsSize) continue;
    const char* name = LinkImageName(run.image, run.stringOff, nameOff);
    const int64_t offset =
        LinkFindSymbol(run.image, run.symbolOff, run.stringOff, run.symbolCount, name, LinkStrLen(name));
    if (offset < 0) continue;  // an undefined C function: refused with the C imports
    // A method's object pointer is one more integer-class parameter.
    const int64_t n = IntegerClassParamCount(name) + (LinkStrStr(name, "::") != nullptr ? 1 : 0);
    if (n > kCRegisterParams) {
      MachOSay(run,
               "SbinToMachO: '%s' is called from C (its address is taken) with %d integer-class "
               "parameters: more than 8 is not supported on Darwin yet (arm64 cause 10)\n",
               name, static_cast<int>(n));
      return 0;
    }
    AddEntry(run, static_cast<uint64_t>(offset));
  }
  return 1;
}

// The functions whose code offset a data word holds; the starts of the
// code's functions are sorted once, so each word is one search. 0 when
// that list cannot be had.
int64_t AddFunctionPointers(MachORun& run) {
  auto* starts = static_cast<uint64_t*>(LinkCalloc(static_cast<uint64_t>(run.symbolCount) + 1, sizeof(uint64_t)));
  if (starts == nullptr) return 0;
  uint64_t n = 0;
  for (uint32_t s = 0; s < run.symbolCount; ++s) {
    const uint8_t* sym = run.image + run.symbolOff + kSbinSymbolBytes * s;
    if (LinkGet32(sym + 4) == kSbinKindFunction && LinkGet32(sym + 12) == kSbinSectionCode)
      starts[n++] = Get64(sym + 16);
  }
  std::sort(starts, starts + n);
  for (uint32_t r = 0; r < run.relocCount; ++r) {
    const uint8_t* rec = run.image + run.relocOff + kSbinRelocBytes * r;
    const uint32_t site = LinkGet32(rec);
    if (LinkGet32(rec + 12) != kSbinSectionData || LinkGet32(rec + 4) != kRelocCodeBase) continue;
    if (static_cast<uint64_t>(site) + 8 > run.dataSize) continue;
    const uint64_t word = Get64(run.data + site);
    if (std::binary_search(starts, starts + n, word)) AddEntry(run, word);
  }
  LinkFree(starts);
  return 1;
}

// The argument adapters of the entries whose functions take
// floating-point values (a C caller passes those in d registers) or more
// than 8 parameters; 0 after the message of one that no adapter can serve.
// Darwin packs stack arguments at their natural size. A C caller passes an
// integer-class parameter (64 bits wide) in a word of its stack as Linux
// does, so the adapters that copy the caller's stack in words serve those.
// A floating-point value after the eighth comes on the stack in 4 bytes or
// 8 (a C float or a double), which its descriptor does not tell: such a
// function is refused.
int64_t PlanAdapters(MachORun& run) {
  run.adapterCount = 0;
  for (uint32_t i = 0; i < run.entryCount; ++i) {
    const LinkA64Plan p = LinkA64AdapterPlan(run.image, run.symbolOff, run.stringOff, run.symbolCount, run.entries[i]);
    uint32_t stacked = LinkA64StackFloats(p.plan);
    if (p.tooMany != nullptr) {  // a plan too long for its mask: the floating-point ones from the descriptor
      const int64_t ints = IntegerClassParamCount(p.tooMany);
      if (ints >= 0 && p.count > static_cast<uint64_t>(ints) + 8) stacked = p.count - static_cast<uint32_t>(ints) - 8;
    }
    if (stacked != 0) {
      const char* who = p.name != nullptr ? p.name : p.tooMany;
      MachOSay(run,
               "SbinToMachO: '%.*s' is called from C with %u floating-point parameters: more than 8 is not "
               "supported on Darwin (the caller passes the last %u on its stack in 4 or 8 bytes each, which "
               "the function's descriptor does not tell)\n",
               static_cast<int>(SymbolBaseLength(who)), who, stacked + 8, stacked);
      return 0;
    }
    run.entryPlans[i] = p.plan;
    if (p.plan != 0) run.adapterCount += LinkA64AdapterSlots(p.plan);
    if (p.tooMany != nullptr) {
      platform_fprintf(platform_stderr,
                       "SbinToMachO: WARNING '%.*s' takes %u parameters: a C caller's floating-point arguments "
                       "reach it only when it takes at most %u\n",
                       static_cast<int>(SymbolBaseLength(p.tooMany)), p.tooMany, p.count, kA64MixedMostParameters);
    }
  }
  return 1;
}

}  // namespace

int64_t BuildEntryTable(MachORun& run) {
  run.entryCount = run.adapterCount = 0;
  run.entryPlans = nullptr;
  const uint64_t capacity = static_cast<uint64_t>(run.importCount) + run.relocCount + 2;
  // The adapter plans share the block, after the offsets.
  run.entries = static_cast<uint64_t*>(LinkCalloc(capacity, 2 * sizeof(uint64_t)));
  if (run.entries == nullptr) {
    MachOSay(run, "SbinToMachO: out of memory for the entry table\n");
    return 0;
  }
  if (AddAddressTaken(run) == 0) return 0;
  if (AddFunctionPointers(run) == 0) {
    MachOSay(run, "SbinToMachO: out of memory for the entry table\n");
    return 0;
  }
  if (run.entryCount == 0) return 1;
  run.entryPlans = run.entries + capacity;
  if (PlanAdapters(run) == 0) return 0;
  static constexpr char kKeyCreate[] = "pthread_key_create", kSetSpecific[] = "pthread_setspecific";
  run.keyCreateIndex = AddCImport(run, kKeyCreate, sizeof kKeyCreate - 1);
  run.setSpecificIndex = AddCImport(run, kSetSpecific, sizeof kSetSpecific - 1);
  return 1;
}

}  // namespace zav::macho
