// The library loader of a stand-alone x86-64 ELF whose native code loads
// libraries (DLL_LoadFunctions): the image becomes dynamically linked
// against the C library. The system's loader (the interpreter) maps
// libc.so.6 and fills six import slots before the start-up code runs:
// dlopen, calloc, dlsym, dlerror, dprintf and exit. The start-up code
// holds the loader routine, which the code reaches where the executive's
// loader stands (its service table, the image's AdvTable), and ends the
// process through exit, so that what the C library buffered is written.
//
// The dynamic part lies in a read-write segment of its own after the rest
// of the image: the import slots, the interpreter's path, the string,
// symbol and hash tables, the relocations that fill the slots and the
// dynamic table. The image stays linked at its fixed address.
#include "link/elfpe/detail/run.h"
#include "link/elfpe/elfpe.h"
#include "link/link_io.h"
#include "link/sbin_bytes.h"
#include "platform/net.h"

namespace zav::elfpe {

using namespace zav::link;

namespace {

constexpr uint64_t kPage = 4096;

// The imports in slot order.
constexpr const char* kImportNames[kLoaderImports] = {"dlopen", "calloc", "dlsym", "dlerror", "dprintf", "exit"};
constexpr uint32_t kSlotExit = 5;
constexpr char kInterpreter[] = "/lib64/ld-linux-x86-64.so.2";
constexpr char kLibrary[] = "libc.so.6";

// The loader routine, called as the executive's BindLibraryImports is:
// rdi the library path's value {length, characters}, rsi the number of
// names, rdx the names one after the other, rcx the block's table word,
// r8 the handle record (the handle in its fourth word). It opens the
// library with RTLD_NOW, allocates the table, finds every name in it and
// leaves the table in the table word. A library or name that is not
// found ends the process with 127 after one line on standard error
// ("zav: DLL_LoadFunctions: " and the C library's reason): a call through
// an empty table word would fault with no word of why. Each call of an
// import is movabs rax, slot; call [rax] (rcx for dprintf, whose
// arguments hold rax).
constexpr uint8_t kLoader[] = {
    0x53, 0x55, 0x41, 0x54, 0x41, 0x55, 0x41, 0x56, 0x41, 0x57, 0x48, 0x89, 0xE5, 0x48, 0x83, 0xE4,
    0xF0, 0x49, 0x89, 0xF4, 0x49, 0x89, 0xD5, 0x49, 0x89, 0xCE, 0x4D, 0x89, 0xC7, 0x48, 0x8B, 0x7F,
    0x08, 0xBE, 0x02, 0x00, 0x00, 0x00, 0x48, 0xB8, 0x00, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
    0xFF, 0x10, 0x49, 0x89, 0x47, 0x18, 0x48, 0x85, 0xC0, 0x74, 0x65, 0x48, 0x89, 0xC3, 0x49, 0x8D,
    0x7C, 0x24, 0x01, 0xBE, 0x08, 0x00, 0x00, 0x00, 0x48, 0xB8, 0x01, 0x11, 0x11, 0x11, 0x11, 0x11,
    0x11, 0x11, 0xFF, 0x10, 0x48, 0x85, 0xC0, 0x74, 0x47, 0x49, 0x89, 0x06, 0x49, 0x89, 0xC6, 0x4D,
    0x85, 0xE4, 0x74, 0x2E, 0x48, 0x89, 0xDF, 0x4C, 0x89, 0xEE, 0x48, 0xB8, 0x02, 0x11, 0x11, 0x11,
    0x11, 0x11, 0x11, 0x11, 0xFF, 0x10, 0x48, 0x85, 0xC0, 0x74, 0x25, 0x49, 0x89, 0x06, 0x49, 0x83,
    0xC6, 0x08, 0x41, 0x8A, 0x45, 0x00, 0x49, 0xFF, 0xC5, 0x84, 0xC0, 0x75, 0xF5, 0x49, 0xFF, 0xCC,
    0xEB, 0xCD, 0x48, 0x89, 0xEC, 0x41, 0x5F, 0x41, 0x5E, 0x41, 0x5D, 0x41, 0x5C, 0x5D, 0x5B, 0xC3,
    0x48, 0xB8, 0x03, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0xFF, 0x10, 0x48, 0x89, 0xC2, 0x48,
    0x85, 0xD2, 0x75, 0x07, 0x48, 0x8D, 0x15, 0x49, 0x00, 0x00, 0x00, 0xBF, 0x02, 0x00, 0x00, 0x00,
    0x48, 0x8D, 0x35, 0x21, 0x00, 0x00, 0x00, 0x31, 0xC0, 0x48, 0xB9, 0x04, 0x11, 0x11, 0x11, 0x11,
    0x11, 0x11, 0x11, 0xFF, 0x11, 0xBF, 0x7F, 0x00, 0x00, 0x00, 0x48, 0xB8, 0x05, 0x11, 0x11, 0x11,
    0x11, 0x11, 0x11, 0x11, 0xFF, 0x10, 0x0F, 0x0B, 0x7A, 0x61, 0x76, 0x3A, 0x20, 0x44, 0x4C, 0x4C,
    0x5F, 0x4C, 0x6F, 0x61, 0x64, 0x46, 0x75, 0x6E, 0x63, 0x74, 0x69, 0x6F, 0x6E, 0x73, 0x3A, 0x20,
    0x25, 0x73, 0x0A, 0x00, 0x6E, 0x6F, 0x20, 0x6D, 0x65, 0x6D, 0x6F, 0x72, 0x79, 0x20, 0x66, 0x6F,
    0x72, 0x20, 0x74, 0x68, 0x65, 0x20, 0x74, 0x61, 0x62, 0x6C, 0x65, 0x20, 0x6F, 0x66, 0x20, 0x69,
    0x74, 0x73, 0x20, 0x66, 0x75, 0x6E, 0x63, 0x74, 0x69, 0x6F, 0x6E, 0x73, 0x00,
};
static_assert(sizeof kLoader == 301);
// Where the routine's movabs immediates stand, and the slot of each.
constexpr struct {
  uint64_t at;
  uint32_t slot;
} kLoaderSlots[] = {{40, 0}, {74, 1}, {108, 2}, {162, 3}, {203, 4}, {220, 5}};

// Records a movabs immediate at p of the start-up code that receives the
// address of an import slot once the layout is known.
void SlotSite(ElfRun& run, uint64_t p, uint32_t slot) {
  run.slotSites[run.slotSiteCount] = p;
  run.slotSiteSlot[run.slotSiteCount] = slot;
  ++run.slotSiteCount;
}

// The parts of the dynamic segment, as offsets from its start.
struct DynamicLayout {
  uint64_t slots, interp, strtab, strsz, symtab, hash, rela, dynamic, size;
  uint64_t names[kLoaderImports], library;
};

DynamicLayout LayDynamic() {
  DynamicLayout d{};
  d.slots = 0;
  d.interp = 8 * kLoaderImports;
  d.strtab = d.interp + sizeof kInterpreter;
  uint64_t s = 1;
  d.library = s;
  s += sizeof kLibrary;
  for (uint64_t i = 0; i < kLoaderImports; ++i) {
    d.names[i] = s;
    s += LinkStrLen(kImportNames[i]) + 1;
  }
  d.strsz = s;
  d.symtab = (d.strtab + d.strsz + 7) / 8 * 8;
  d.hash = d.symtab + 24 * (kLoaderImports + 1);
  d.rela = (d.hash + 4 * (2 + 1 + kLoaderImports + 1) + 7) / 8 * 8;
  d.dynamic = d.rela + 24 * kLoaderImports;
  d.size = d.dynamic + 16 * kDynamicEntries;
  return d;
}

}  // namespace

uint64_t RoundUpPage(uint64_t v) { return (v + kPage - 1) / kPage * kPage; }

bool WantsLibraryLoader(const ElfRun& run) { return (run.h.flags & kSbinFlagLibraryLoader) != 0; }

uint64_t LibraryLoaderBytes() { return sizeof kLoader + 64; }

uint64_t EmitLibraryLoader(ElfRun& run, uint8_t* b, uint64_t p) {
  while (p % 16 != 0) b[p++] = 0xCC;
  run.loaderAt = p;
  LinkMemCpy(b + p, kLoader, sizeof kLoader);
  for (const auto& s : kLoaderSlots) SlotSite(run, p + s.at, s.slot);
  return p + sizeof kLoader;
}

uint64_t EmitLibraryExit(ElfRun& run, uint8_t* b, uint64_t p) {
  // mov edi, [r13+0x18]; and rsp, -16; movabs rax, slot; call [rax]
  static const uint8_t kHead[] = {0x41, 0x8B, 0x7D, 0x18, 0x48, 0x83, 0xE4, 0xF0, 0x48, 0xB8};
  LinkMemCpy(b + p, kHead, sizeof kHead);
  p += sizeof kHead;
  SlotSite(run, p, kSlotExit);
  SbinPut64(b, p, 0);
  p += 8;
  b[p++] = 0xFF;
  b[p++] = 0x10;
  return p;
}

int64_t BuildDynamicPart(ElfRun& run) {
  const DynamicLayout d = LayDynamic();
  // In memory the part follows the bss; in the file it follows the image's
  // own bytes, so that the bss is not written out as zeros. Both are page
  // starts, so offset and address agree modulo the page.
  run.dynOffset = RoundUpPage(run.end);
  run.dynShift = RoundUpPage(run.h.bssSize != 0 ? run.bssOffset + run.h.bssSize : run.end) - run.dynOffset;
  run.dynSize = d.size;
  run.dynamic = static_cast<uint8_t*>(LinkCalloc(1, d.size));
  if (run.dynamic == nullptr) {
    RunSay(run, "SbinToElf: out of memory for the dynamic imports\n");
    return 0;
  }
  uint8_t* m = run.dynamic;
  const uint64_t base = kImageBase + run.dynOffset + run.dynShift;
  LinkMemCpy(m + d.interp, kInterpreter, sizeof kInterpreter);
  LinkMemCpy(m + d.strtab + d.library, kLibrary, sizeof kLibrary);
  for (uint64_t i = 0; i < kLoaderImports; ++i) {
    const uint64_t n = LinkStrLen(kImportNames[i]) + 1;
    LinkMemCpy(m + d.strtab + d.names[i], kImportNames[i], n);
    // Symbol i + 1: a global function, undefined here.
    uint8_t* sym = m + d.symtab + 24 * (i + 1);
    SbinPut32(sym, 0, d.names[i]);
    sym[4] = 0x12;
    // R_X86_64_GLOB_DAT of the symbol into slot i.
    uint8_t* rel = m + d.rela + 24 * i;
    SbinPut64(rel, 0, base + d.slots + 8 * i);
    SbinPut64(rel, 8, ((i + 1) << 32) | 6);
  }
  // One bucket, every chain ending: a search walks to its end and finds
  // no symbol defined here.
  SbinPut32(m, d.hash, 1);
  SbinPut32(m, d.hash + 4, kLoaderImports + 1);
  const uint64_t entries[kDynamicEntries][2] = {
      {1, d.library},            // DT_NEEDED
      {4, base + d.hash},        // DT_HASH
      {5, base + d.strtab},      // DT_STRTAB
      {6, base + d.symtab},      // DT_SYMTAB
      {10, d.strsz},             // DT_STRSZ
      {11, 24},                  // DT_SYMENT
      {7, base + d.rela},        // DT_RELA
      {8, 24 * kLoaderImports},  // DT_RELASZ
      {9, 24},                   // DT_RELAENT
      {30, 8},                   // DT_FLAGS: BIND_NOW
      {0x6FFFFFFB, 1},           // DT_FLAGS_1: NOW
      {21, 0},                   // DT_DEBUG
      {0, 0},                    // DT_NULL
  };
  for (uint64_t i = 0; i < kDynamicEntries; ++i) {
    SbinPut64(m, d.dynamic + 16 * i, entries[i][0]);
    SbinPut64(m, d.dynamic + 16 * i + 8, entries[i][1]);
  }
  run.interpOffset = run.dynOffset + d.interp;
  run.interpSize = sizeof kInterpreter;
  run.dynTableOffset = run.dynOffset + d.dynamic;
  run.dynTableSize = 16 * kDynamicEntries;
  for (uint32_t i = 0; i < run.slotSiteCount; ++i)
    SbinPut64(run.generated, run.slotSites[i], base + d.slots + 8 * uint64_t{run.slotSiteSlot[i]});
  return 1;
}

}  // namespace zav::elfpe
