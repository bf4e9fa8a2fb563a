// The start-up code of a stub-mode image, StubStart: it makes the process's
// first thread the program's main thread (its ThreadContext, a copy of the
// data and the first frame area in one StartFrame on the stack), takes a
// 1 MiB work block from the system, points the stub-init slots at their
// cells, then calls the runtime initialiser, the module initialisers and the
// entry function and ends the process with the entry's result. ELF images
// reach Linux through system calls, PE images KERNEL32 through the import
// directory that follows the code in the same buffer.
//
// A default-form global is reached through the context's module data word:
// a symbol's value is its offset in the module's global block, not in the
// data, whose words are the program's constants. With stub initialisation
// the block lies in StartFrame, zeroed, between the first frame area and
// the cells, so that no slot shares a word with a constant (a slot written
// over a constant, or a global read out of one, crashed the image).
//
// The buffer is sized for what the code needs (the stub-init code grows by
// 19 bytes a slot), so nothing is ever generated past it; a frame or an
// image too large for the code's 32-bit fields fails the run.
#include <algorithm>
#include <initializer_list>

#include "link/elfpe/detail/run.h"
#include "link/elfpe/elfpe.h"
#include "link/link_io.h"
#include "link/sbin_bytes.h"
#include "platform/files.h"
#include "platform/net.h"

namespace zav::elfpe {

using namespace zav::link;

namespace {

constexpr uint64_t kContextBytes = 1024;
constexpr uint64_t kFrameAreaBytes = 8192;
constexpr uint64_t kCellBytes = 32;
// A default-form global's record in the module's global block: its slot
// word and two words more.
constexpr uint64_t kGlobalRecordBytes = 24;
constexpr uint64_t kPage = 4096;
// Everything but the stub-init code and the import directory stays below
// this (284 bytes in the ELF form, a little less in the PE one).
constexpr uint64_t kFixedBudget = 512;
constexpr uint64_t kStubInitFixed = 18, kStubInitPerSlot = 19;

constexpr char kDataAnchor[] = "_data_anchor";
constexpr char kThreadWord[] = "Thr";

uint64_t RoundUp(uint64_t v, uint64_t to) { return (v + to - 1) / to * to; }

bool StubInitOn() { return platform_getenv("STUBINIT_ON") != nullptr; }

// A SYM_DATA symbol of the data section, and whether it names the data
// anchor or the thread word (a symbol whose name lies outside the string
// table names neither).
bool IsDataSymbol(const SbinSymbol& s) { return s.kind == kSbinKindData && s.section == kSbinSectionData; }
bool Named(const SbinSymbol& s, const SymbolTables& t, const char* name) {
  return s.name < t.namesLength && LinkStrCmp(t.names + s.name, name) == 0;
}

// A global-block word that the image gives a start-up cell: every SYM_DATA
// symbol of the data section but the data anchor and the thread word. The
// block starts zeroed, so each such word reads 0 at start, whatever
// constant the data holds at the same offset.
bool IsStubInitCandidate(const SbinSymbol& s, const SymbolTables& t) {
  return IsDataSymbol(s) && !Named(s, t, kDataAnchor) && !Named(s, t, kThreadWord);
}

struct Emitter {
  uint8_t* b;
  uint64_t p = 0;
  void Put(std::initializer_list<uint8_t> bytes) {
    for (uint8_t x : bytes) b[p++] = x;
  }
  void U32(uint64_t v) {
    SbinPut32(b, p, v);
    p += 4;
  }
};

// A 32-bit field filled once G is known: its buffer position and the
// target's offset from the text start less G (call targets are code
// offsets; the other targets are fixed from the layout).
enum class Target { Data, ExecTable, Code, Call, Tls };
struct Patch {
  uint64_t at;
  Target kind;
  uint64_t codeOffset;
};

}  // namespace

uint64_t PeAlignCallFrame(uint8_t* buffer, uint64_t p) {
  static const uint8_t kAlign[] = {0x48, 0x83, 0xE4, 0xF0, 0x48, 0x83, 0xEC, 0x20};
  LinkMemCpy(buffer + p, kAlign, sizeof kAlign);
  return p + sizeof kAlign;
}

uint64_t PeEmitImportCall(uint8_t* buffer, uint64_t p, uint64_t index, uint64_t* sites, uint64_t* indices,
                          uint64_t* count) {
  buffer[p] = 0xFF;
  buffer[p + 1] = 0x15;
  SbinPut32(buffer, p + 2, 0);
  sites[*count] = p + 2;
  indices[*count] = index;
  *count += 1;
  return p + 6;
}

int64_t CollectStubInitSlots(ElfRun& run, const SymbolTables& t) {
  uint64_t candidates = 0;
  for (uint64_t k = 0; k < t.count; ++k)
    if (IsStubInitCandidate(t.syms[k], t)) ++candidates;
  if (candidates == 0) return 1;
  run.slots = static_cast<uint32_t*>(LinkCalloc(candidates, sizeof(uint32_t)));
  if (run.slots == nullptr) {
    RunSay(run, "SbinToElf: out of memory for %llu stub-init slots\n",
           static_cast<unsigned long long>(candidates));
    return 0;
  }
  for (uint64_t k = 0; k < t.count; ++k) {
    const SbinSymbol& s = t.syms[k];
    const bool thread = IsDataSymbol(s) && Named(s, t, kThreadWord);
    if (!thread && !IsStubInitCandidate(s, t)) continue;
    const auto offset = static_cast<uint32_t>(s.value);
    if (uint64_t{offset} + kGlobalRecordBytes > run.globalBytes) run.globalBytes = offset + kGlobalRecordBytes;
    if (thread) continue;
    bool seen = false;
    for (uint32_t i = 0; i < run.slotCount && !seen; ++i) seen = run.slots[i] == offset;
    if (!seen) run.slots[run.slotCount++] = offset;
  }
  platform_eprintf("SbinToElf: collected %u SYM_DATA slots for stub-init (BSS only)\n", run.slotCount);
  return 1;
}

int64_t StubStart(ElfRun& run) {
  const SbinHeader& h = run.h;
  const bool pe = run.mode == 1;
  const uint64_t c = h.codeSize, d = h.dataSize, gap = CodeToDataGap(c);
  // Stub initialisation serves default-form code, whose globals live behind
  // the module data word. A native object's globals are in the image's
  // data, reached RIP-relative: it gets neither cells nor a block, which
  // would only hold its data a second time in StartFrame (megabytes of
  // initialised data would pass the stack). An object that does not say
  // its form is served as default-form code.
  const bool stubInit = StubInitOn() && (h.flags & kSbinFlagNativeForm) == 0;
  uint64_t n = stubInit ? run.slotCount : 0;
  // With stub initialisation the module's global block lies in StartFrame
  // right below the cells. It holds the module's whole variable space: past
  // the last named global the code keeps its file-scope temporaries,
  // conditional results and call-site cells, which the symbols do not name
  // but the header's bss counts (the data and the bss together reach the
  // space's end). A program with no named global still has that space when
  // its file-scope code keeps temporaries there: left at the data, they
  // would land on the constants.
  const uint64_t globalBlock = stubInit ? RoundUp(std::max(run.globalBytes, d + h.bssSize), 16) : 0;
  const uint64_t frame = RoundUp(kContextBytes + d + kFrameAreaBytes + globalBlock + kCellBytes * n, 16);
  if (frame > INT32_MAX) {
    RunSay(run,
           "SbinToElf: ERROR a start-up frame of %llu bytes (%llu data bytes, %llu stub-init slots) is "
           "larger than the start-up code can reserve\n",
           static_cast<unsigned long long>(frame), static_cast<unsigned long long>(d),
           static_cast<unsigned long long>(n));
    return 0;
  }
  const uint64_t cells = frame - kCellBytes * n, globals = cells - globalBlock;
  const uint64_t budget =
      RoundUp(kFixedBudget + kStubInitFixed + kStubInitPerSlot * n + (pe ? 8 + kPeImportDirectoryBytes : 0) +
                  (run.loader ? LibraryLoaderBytes() : 0),
              kPage);
  Emitter e{static_cast<uint8_t*>(LinkAlloc(budget))};
  if (e.b == nullptr) {
    RunSay(run, "SbinToElf: out of memory for the start-up code (%llu bytes)\n",
           static_cast<unsigned long long>(budget));
    return 0;
  }
  Patch patches[12];
  int patchCount = 0;
  auto later = [&](Target kind, uint64_t codeOffset) {
    patches[patchCount++] = Patch{e.p, kind, codeOffset};
    e.U32(0);
  };
  uint64_t sites[8], indices[8], siteCount = 0;
  // Entry state: the argument count and vector (none under Windows, whose
  // loader leaves its return address: 8 bytes off the 16-byte alignment).
  if (pe) e.Put({0x48, 0x83, 0xEC, 0x08, 0x31, 0xDB, 0x45, 0x31, 0xD2});
  else e.Put({0x48, 0x8B, 0x1C, 0x24, 0x4C, 0x8D, 0x54, 0x24, 0x08});
  // The frame; r13 the context, r14 the frame area, r15 the data, r12 the
  // exec table.
  e.Put({0x48, 0x81, 0xEC});
  e.U32(frame);
  e.Put({0x49, 0x89, 0xE5, 0x4C, 0x8D, 0xB4, 0x24});
  e.U32(kContextBytes + d);
  e.Put({0x4C, 0x8D, 0x3D});
  later(Target::Data, 0);
  e.Put({0x4C, 0x8D, 0x25});
  later(Target::ExecTable, 0);
  if (d != 0) {
    e.Put({0x4C, 0x89, 0xFE, 0x49, 0x8D, 0xBD, 0x00, 0x04, 0x00, 0x00, 0xB9});
    e.U32(d);
    e.Put({0xF3, 0xA4});
  }
  e.p = X64EmitStoreQwordSib(e.b, e.p, 0xAC, 229);
  e.p = X64EmitStoreQwordSib(e.b, e.p, 0xB4, 227);
  e.p = X64EmitStoreQwordSib(e.b, e.p, 0xBC, 228);
  e.p = X64EmitStoreQword(e.b, e.p, 0xA5, 60);
  if (globalBlock == 0) {
    e.p = X64EmitStoreQword(e.b, e.p, 0xBD, 61);
  } else {
    e.Put({0x49, 0x8D, 0x85});  // lea rax, [r13 + global block]
    e.U32(globals);
    e.Put({0x49, 0x89, 0x85, 0xE8, 0x01, 0x00, 0x00});  // mov [r13+488], rax
  }
  e.p = X64EmitStoreQword(e.b, e.p, 0xBD, 63);
  e.p = X64EmitStoreQword(e.b, e.p, 0xB5, 72);
  e.p = X64EmitStoreQword(e.b, e.p, 0xAD, 74);
  e.Put({0x49, 0x89, 0x9D, 0xC0, 0x02, 0x00, 0x00, 0x4D, 0x89, 0x95, 0xC8, 0x02, 0x00, 0x00});
  // A program with thread-local variables gets the main thread's block:
  // no C library sets one up, so the start-up code takes a block from the
  // system, copies the TLS image into it and makes the word past the image
  // the thread pointer (which holds its own address, as fs:[0] must).
  if (!pe && !run.loader && run.tls != nullptr) {
    if (run.tlsSize > INT32_MAX - kPage) {
      RunSay(run,
             "SbinToElf: ERROR a TLS image of %llu bytes is larger than the start-up code can place\n",
             static_cast<unsigned long long>(run.tlsSize));
      LinkFree(e.b);
      return 0;
    }
    e.Put({0x57, 0x56, 0x52, 0xB8, 0x09, 0x00, 0x00, 0x00, 0x31, 0xFF, 0xBE});
    e.U32(RoundUp(run.tlsSize + 8, kPage));
    e.Put({0xBA, 0x03, 0x00, 0x00, 0x00, 0x41, 0xBA, 0x22, 0x00, 0x00, 0x00, 0x49, 0xC7, 0xC0, 0xFF, 0xFF, 0xFF,
           0xFF, 0x45, 0x31, 0xC9, 0x0F, 0x05, 0x48, 0x89, 0xC7, 0x48, 0x8D, 0x35});
    later(Target::Tls, 0);
    e.Put({0xB9});
    e.U32(run.tlsSize);
    // rep movsb; mov [rdi], rdi; mov rsi, rdi; arch_prctl(ARCH_SET_FS, rsi).
    e.Put({0xF3, 0xA4, 0x48, 0x89, 0x3F, 0x48, 0x89, 0xFE, 0xBF, 0x02, 0x10, 0x00, 0x00, 0xB8, 0x9E, 0x00, 0x00,
           0x00, 0x0F, 0x05, 0x5A, 0x5E, 0x5F});
  }
  // The 1 MiB work block, read-write.
  if (pe) {
    e.Put({0x52, 0x55, 0x48, 0x89, 0xE5});
    e.p = PeAlignCallFrame(e.b, e.p);
    e.Put({0x31, 0xC9, 0xBA, 0x00, 0x00, 0x10, 0x00, 0x41, 0xB8, 0x00, 0x30, 0x00, 0x00, 0x41, 0xB9, 0x04, 0x00,
           0x00, 0x00});
    e.p = PeEmitImportCall(e.b, e.p, 1, sites, indices, &siteCount);
    e.Put({0x48, 0x89, 0xEC, 0x5D, 0x5A});
  } else {
    e.Put({0x57, 0x56, 0x52, 0x48, 0xC7, 0xC0, 0x09, 0x00, 0x00, 0x00, 0x48, 0x31, 0xFF, 0x48, 0xC7, 0xC6,
           0x00, 0x00, 0x10, 0x00, 0x48, 0xC7, 0xC2, 0x03, 0x00, 0x00, 0x00, 0x49, 0xC7, 0xC2, 0x22, 0x00,
           0x00, 0x00, 0x49, 0xC7, 0xC0, 0xFF, 0xFF, 0xFF, 0xFF, 0x4D, 0x31, 0xC9, 0x0F, 0x05, 0x5A, 0x5E, 0x5F});
  }
  e.Put({0x48, 0x8D, 0x88, 0x00, 0x10, 0x00, 0x00, 0x49, 0x89, 0x8D, 0xB8, 0x02, 0x00, 0x00, 0x49, 0x89,
         0x85, 0x38, 0x02, 0x00, 0x00});
  e.Put({0x48, 0x8D, 0x05});
  later(Target::Code, 0);
  e.Put({0x49, 0x89, 0x85, 0x88, 0x02, 0x00, 0x00});
  // Stub initialisation: zero the global block and the cells, point every
  // slot at its cell and give each cell the data address in its third word.
  if (globalBlock != 0) {
    e.Put({0x48, 0x8D, 0xBC, 0x24});  // lea rdi, [rsp + global block]
    e.U32(globals);
    e.Put({0xB9});  // mov ecx, words of the block and the cells
    e.U32((globalBlock + kCellBytes * n) / 8);
    e.Put({0x31, 0xC0, 0xF3, 0x48, 0xAB});  // xor eax, eax; rep stosq
    for (uint64_t i = 0; i < n; ++i) {
      e.Put({0x48, 0x8D, 0x94, 0x24});  // lea rdx, [rsp + cell i]
      e.U32(cells + kCellBytes * i);
      e.Put({0x49, 0x89, 0x95});  // mov [r13 + global block + slot i], rdx
      e.U32(globals + run.slots[i]);
      e.Put({0x4C, 0x89, 0x7A, 0x10});  // mov [rdx+16], r15
    }
  }
  if (run.runtimeInitFound) {
    e.Put({0xE8});
    later(Target::Call, run.runtimeInit);
  }
  // The runtime initialiser may have moved r12, r14 and r15; the arguments
  // go into the frame area.
  e.Put({0x4D, 0x8B, 0xA5, 0xE0, 0x01, 0x00, 0x00, 0x4C, 0x8D, 0x3D});
  later(Target::Data, 0);
  e.Put({0x4D, 0x8B, 0xB5, 0x40, 0x02, 0x00, 0x00, 0x49, 0x8B, 0x85, 0xC0, 0x02, 0x00, 0x00, 0x49, 0x89,
         0x46, 0x20, 0x49, 0x8B, 0x85, 0xC8, 0x02, 0x00, 0x00, 0x49, 0x89, 0x46, 0x28});
  static const uint8_t kInitStart[] = {0x48, 0x81, 0xEC, 0x08, 0x00, 0x00, 0x00, 0x49};
  const bool initAtZero =
      run.entry != 0 && run.code != nullptr && c >= 8 && LinkMemCmp(run.code, kInitStart, sizeof kInitStart) == 0;
  if (run.initChainFound || initAtZero) {
    e.Put({0xE8});
    later(Target::Call, run.initChainFound ? run.initChain : 0);
  }
  e.Put({0xE8});
  later(Target::Call, run.entry);
  // The end of the process with the low half of the result word.
  if (pe) {
    e.Put({0x41, 0x8B, 0x4D, 0x18});
    e.p = PeAlignCallFrame(e.b, e.p);
    e.p = PeEmitImportCall(e.b, e.p, 0, sites, indices, &siteCount);
    e.Put({0xCC});
    while (e.p % 8 != 0) e.b[e.p++] = 0xCC;
    e.p = WritePeImportDirectory(e.b, e.p, kTextOffset, sites, indices, siteCount, &run.importRva, &run.importSize,
                                 &run.iatRva, &run.iatSize);
  } else if (run.loader) {
    // Through the C library's exit, which writes what its streams hold.
    e.p = EmitLibraryExit(run, e.b, e.p);
    e.p = EmitLibraryLoader(run, e.b, e.p);
  } else {
    e.Put({0x41, 0x8B, 0x7D, 0x18, 0xB8, 0xE7, 0x00, 0x00, 0x00, 0x0F, 0x05});
  }
  while (e.p % 16 != 0) e.b[e.p++] = 0xCC;
  while (e.p % kPage != 0) e.b[e.p++] = 0xCC;
  const uint64_t g = e.p;
  // Displacements to the module code, the data and the exec table, each
  // counted from the end of its field.
  for (int i = 0; i < patchCount; ++i) {
    const Patch& q = patches[i];
    uint64_t target = g;
    if (q.kind == Target::Data) target = g + c + gap;
    else if (q.kind == Target::ExecTable) target = g + c + gap + d + kZeroBlockBytes;
    else if (q.kind == Target::Call) target = g + q.codeOffset;
    else if (q.kind == Target::Tls) target = TlsImageOffset(run, g);
    const int64_t disp = static_cast<int64_t>(target) - static_cast<int64_t>(q.at + 4);
    if (disp < INT32_MIN || disp > INT32_MAX) {
      RunSay(run, "SbinToElf: ERROR the image is too large for the start-up code to reach\n");
      LinkFree(e.b);
      return 0;
    }
    SbinPut32(e.b, q.at, static_cast<uint64_t>(disp));
  }
  run.generated = e.b;
  run.g = g;
  run.frame = frame;
  return 1;
}

}  // namespace zav::elfpe
