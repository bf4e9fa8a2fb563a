// The x86-64 writer core: reads and checks the SBIN, runs the code passes,
// generates the start-up code in stub mode, fixes the layout and writes the
// ELF executable or PE image in one pass, then stamps its id, writes its
// map and prints the summary.
//
// Every write of the output is checked: a short write or a working buffer
// that cannot be had prints a message and fails the run, so a truncated
// image is never reported as written.
#include <cstdarg>

#include "link/elfpe/a64_helpers.h"
#include "link/elfpe/detail/run.h"
#include "link/elfpe/elfpe.h"
#include "link/link_io.h"
#include "link/maps/maps.h"
#include "link/sbin_bytes.h"
#include "platform/files.h"
#include "platform/net.h"

namespace zav::elfpe {

using namespace zav::link;

void RunSay(const ElfRun& run, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  SayForObject("SbinToElf", run.sbinPath, &run.objectNamed, format, ap);
  va_end(ap);
}

namespace {

constexpr uint64_t kProgramHeaderBytes = 56;
// The word of the service table (the AdvTable of an image) that holds the
// library loader.
constexpr uint64_t kLibraryLoaderWord = 19;
constexpr uint32_t kDbgeMagic = 0x45474244;  // "DBGE"

void PutU16(uint8_t* p, uint16_t v) { SbinPut16(p, 0, v); }
void PutU32(uint8_t* p, uint32_t v) { SbinPut32(p, 0, v); }
void PutU64(uint8_t* p, uint64_t v) { SbinPut64(p, 0, v); }
uint32_t U32(const uint8_t* p) { return SbinGet32(p, 0); }

void Release(ElfRun& run) {
  LinkFree(run.code);
  LinkFree(run.data);
  LinkFree(run.relocs);
  LinkFree(run.symbols);
  LinkFree(run.dbge);
  LinkFree(run.tls);
  LinkFree(run.peFixups);
  LinkFree(run.generated);
  LinkFree(run.slots);
  LinkFree(run.dynamic);
  run = ElfRun{};
}

// Reads header, code, data and the two tables. 1, or 0 after a message
// with the file closed and every buffer released.
int64_t Intake(ElfRun& run, int64_t file) {
  SbinHeader& h = run.h;
  if (h.codeSize != 0) {
    run.code = static_cast<uint8_t*>(LinkAlloc(h.codeSize));
    if (run.code == nullptr) {
      RunSay(run, "SbinToElf: out of memory for code (%llu bytes)\n",
             static_cast<unsigned long long>(h.codeSize));
      return 0;
    }
    if (LinkFRead(run.code, 1, h.codeSize, file) < h.codeSize) {
      RunSay(run, "SbinToElf: short read on code section\n");
      return 0;
    }
  }
  if (h.dataSize != 0) {
    run.data = static_cast<uint8_t*>(LinkAlloc(h.dataSize));
    if (run.data == nullptr) {
      RunSay(run, "SbinToElf: out of memory for data (%llu bytes)\n",
             static_cast<unsigned long long>(h.dataSize));
      return 0;
    }
    if (LinkFRead(run.data, 1, h.dataSize, file) < h.dataSize) {
      RunSay(run, "SbinToElf: short read on data section\n");
      return 0;
    }
  }
  if (h.relocCount > 0 && h.symbolCount > 0 && run.code != nullptr) {
    // Tables that run past the file's end would read short: they are
    // skipped as that read is, before blocks of the sizes the header
    // names are asked for.
    if (!RelocationTablesHeld(file, h)) return 1;
    run.relocs = static_cast<SbinReloc*>(LinkCalloc(h.relocCount, kSbinRelocBytes));
    run.symbols = static_cast<SbinSymbol*>(LinkCalloc(h.symbolCount, kSbinSymbolBytes));
    if (run.relocs == nullptr || run.symbols == nullptr ||
        LinkFRead(run.relocs, kSbinRelocBytes, h.relocCount, file) < h.relocCount ||
        LinkFRead(run.symbols, kSbinSymbolBytes, h.symbolCount, file) < h.symbolCount) {
      LinkFree(run.relocs);
      LinkFree(run.symbols);
      run.relocs = nullptr;
      run.symbols = nullptr;
    }
  }
  return 1;
}

// The length of a symbol name up to its first "$$", or the whole length.
uint64_t SymbolBaseLength(const char* name) {
  const char* mark = LinkStrStr(name, "$$");
  return mark != nullptr ? static_cast<uint64_t>(mark - name) : LinkStrLen(name);
}

uint64_t StringTableOffset(const SbinHeader& h) {
  return kSbinHeaderBytes + h.codeSize + h.dataSize + uint64_t{h.relocCount} * kSbinRelocBytes +
         uint64_t{h.symbolCount} * kSbinSymbolBytes + uint64_t{h.importCount} * kSbinImportBytes;
}

// A call of another module's function that no link bound: its import
// record names a plain call site whose field still reads 0 (the linker
// writes the distance to the callee, or to a trap stub, there). Such an
// image would run into the bytes after the call, so it is not written.
// The same holds for a function's address taken PC-relative (a PCREL
// import, lea r15, [rip + 0] until a link binds it, also when the module
// defines the function itself): a call through that address would enter
// the code right after the lea. 1 when every site is bound, else 0 after
// one line per site.
int64_t CheckBoundCalls(const ElfRun& run, int64_t file) {
  const SbinHeader& h = run.h;
  if (h.importCount == 0 || run.code == nullptr) return 1;
  const uint64_t at = StringTableOffset(h) - uint64_t{h.importCount} * kSbinImportBytes;
  // Import records past the file's end leave every site unchecked, as a
  // short read of them does; names past it read as none.
  const uint64_t recordBytes = uint64_t{h.importCount} * kSbinImportBytes;
  if (LinkFBytesHeld(file, at, recordBytes) < recordBytes) return 1;
  const uint64_t held = LinkFBytesHeld(file, StringTableOffset(h), h.stringsSize);
  auto* records = static_cast<uint8_t*>(LinkCalloc(h.importCount, kSbinImportBytes));
  auto* names = static_cast<char*>(LinkAlloc(held + 1));
  int64_t result = 1;
  if (records != nullptr && names != nullptr) {
    LinkFSeek(file, static_cast<int64_t>(at), 0);
    const bool read = LinkFRead(records, kSbinImportBytes, h.importCount, file) == h.importCount;
    LinkFSeek(file, static_cast<int64_t>(StringTableOffset(h)), 0);
    const uint64_t got = held != 0 ? LinkFRead(names, 1, held, file) : 0;
    names[got] = 0;
    constexpr uint32_t kOtherForms = kImportNativeSlot | kImportDataSlot;
    for (uint32_t k = 0; read && k < h.importCount; ++k) {
      const SbinImport imp = DecodeSbinImport(records + kSbinImportBytes * k);
      if ((imp.flags & kImportKindMask) != kSbinKindFunction || (imp.flags & kOtherForms) != 0 || imp.site == 0 ||
          uint64_t{imp.site} + 4 > h.codeSize || U32(run.code + imp.site) != 0)
        continue;
      const char* tool = run.mode == 1 ? "SbinToPe" : "SbinToElf";
      const char* name = imp.name < got ? names + imp.name : "?";
      const int length = static_cast<int>(SymbolBaseLength(name));
      if ((imp.flags & kImportPcrel) != 0 && run.code[imp.site - 1] != 0xE8) {
        platform_fprintf(platform_stderr,
                         "%s: ERROR %s takes the address of %.*s (code 0x%x), which no link bound: link the "
                         "object first (-sbin with every module, one alone too)\n",
                         tool, run.sbinPath, length, name, imp.site);
      } else {
        ReportUndefinedCall(tool, run.sbinPath, name, length, imp.site);
      }
      result = 0;
    }
  }
  LinkFree(records);
  LinkFree(names);
  return result;
}

// The input's symbol table and its string table into two new blocks, as
// far as the file holds them: the whole records there (a header may name
// any count, and nothing is asked for past the file's end) and the names
// read, NUL-ended behind them. True when both blocks could be had; the
// caller frees them (FreeSymbolTables), whatever the answer.
bool ReadSymbolTables(int64_t file, const SbinHeader& h, SymbolTables* t) {
  const uint64_t symbolsAt = kSbinHeaderBytes + h.codeSize + h.dataSize + uint64_t{h.relocCount} * kSbinRelocBytes;
  t->count = LinkFBytesHeld(file, symbolsAt, uint64_t{h.symbolCount} * kSbinSymbolBytes) / kSbinSymbolBytes;
  const uint64_t held = LinkFBytesHeld(file, StringTableOffset(h), h.stringsSize);
  t->syms = static_cast<SbinSymbol*>(LinkCalloc(t->count, kSbinSymbolBytes));
  t->names = static_cast<char*>(LinkAlloc(held + 1));
  if (t->syms == nullptr || t->names == nullptr) return false;
  LinkFSeek(file, static_cast<int64_t>(symbolsAt), 0);
  t->count = t->count != 0 ? LinkFRead(t->syms, kSbinSymbolBytes, t->count, file) : 0;
  LinkFSeek(file, static_cast<int64_t>(StringTableOffset(h)), 0);
  t->namesLength = held != 0 ? LinkFRead(t->names, 1, held, file) : 0;
  t->names[t->namesLength] = 0;
  return true;
}

void FreeSymbolTables(SymbolTables& t) {
  LinkFree(t.syms);
  LinkFree(t.names);
  t = SymbolTables{};
}

void ReadDbge(ElfRun& run, int64_t file) {
  if ((run.h.flags & kSbinFlagDebug) == 0) return;
  const uint64_t start = StringTableOffset(run.h) + run.h.stringsSize;
  LinkFSeek(file, 0, 2);
  const int64_t size = LinkFTell(file);
  if (size <= 0 || start >= static_cast<uint64_t>(size)) return;
  const uint64_t length = static_cast<uint64_t>(size) - start;
  run.dbge = static_cast<uint8_t*>(LinkAlloc(length));
  if (run.dbge == nullptr) return;
  LinkFSeek(file, static_cast<int64_t>(start), 0);
  if (LinkFRead(run.dbge, 1, length, file) < length) {
    LinkFree(run.dbge);
    run.dbge = nullptr;
    return;
  }
  run.dbgeLength = length;
}

// The entry symbol, the initialiser chain and the runtime initialiser, then
// the stub-init slots from the same tables: 1, or 0 when the slots' list
// cannot be had (message printed).
int64_t FindEntry(ElfRun& run, int64_t file, const char* entryName) {
  const SbinHeader& h = run.h;
  run.entry = h.entryOffset;
  if (entryName == nullptr || entryName[0] == 0 || h.symbolCount == 0 || h.stringsSize == 0) return 1;
  SymbolTables t;
  const bool tables = ReadSymbolTables(file, h, &t);
  bool found = false;
  int64_t result = 1;
  if (tables) {
    const uint64_t wanted = LinkStrLen(entryName);
    for (uint64_t k = 0; k < t.count; ++k) {
      const SbinSymbol& s = t.syms[k];
      if (s.kind != kSbinKindFunction || s.section != kSbinSectionCode || s.name >= t.namesLength) continue;
      const char* name = t.names + s.name;
      const uint64_t base = SymbolBaseLength(name);
      if (!found && base == wanted && LinkStrNCmp(name, entryName, base) == 0) {
        run.entry = s.value;
        found = true;
        platform_eprintf("SbinToElf: entry symbol '%s' resolved to offset 0x%llx\n", entryName,
                         static_cast<unsigned long long>(run.entry));
      }
      if (!run.initChainFound && base == 18 && LinkStrNCmp(name, "__zav_module_inits", 18) == 0) {
        run.initChain = s.value;
        run.initChainFound = true;
      }
      if (!run.runtimeInitFound && base == 16 && LinkStrNCmp(name, "zav_runtime_init", 16) == 0) {
        run.runtimeInit = s.value;
        run.runtimeInitFound = true;
        platform_eprintf("SbinToElf: zav_runtime_init resolved to offset 0x%llx (pre-call)\n",
                         static_cast<unsigned long long>(run.runtimeInit));
      }
    }
    result = CollectStubInitSlots(run, t);
  }
  if (!found) RunSay(run, "SbinToElf: entry symbol '%s' not found\n", entryName);
  FreeSymbolTables(t);
  return result;
}

// The code offsets the image starts at or its start calls (the entry, and
// under -stub the module initialisers' chain and the runtime initialiser)
// come from the object's header and symbols; one at or past the end of
// the code would make an image that starts in its data, or outside
// itself. An entry of 0 names the code's start and stands. 1 when every
// one lies in the code, else 0 after a message.
int64_t CallTargetsInCode(const ElfRun& run) {
  const struct {
    bool present;
    uint64_t offset;
    const char* what;
  } kTargets[] = {{run.entry != 0, run.entry, "the entry"},
                  {run.stub != 0 && run.initChainFound, run.initChain, "__zav_module_inits"},
                  {run.stub != 0 && run.runtimeInitFound, run.runtimeInit, "zav_runtime_init"}};
  for (const auto& t : kTargets) {
    if (!t.present || t.offset < run.h.codeSize) continue;
    platform_fprintf(platform_stderr, "%s: ERROR %s: %s at code+0x%llx is not in the code (%llu bytes)\n",
                     run.mode == 1 ? "SbinToPe" : "SbinToElf", run.sbinPath, t.what,
                     static_cast<unsigned long long>(t.offset), static_cast<unsigned long long>(run.h.codeSize));
    return 0;
  }
  return 1;
}

// The output file with every write checked; the first failure sticks.
struct Output {
  int64_t file = 0;
  bool failed = false;
  void Put(const void* bytes, uint64_t n) {
    if (!failed && n != 0 && LinkFWrite(bytes, n, 1, file) != 1) failed = true;
  }
  void Fill(uint8_t byte, uint64_t n) {
    uint8_t chunk[256];
    LinkMemSet(chunk, byte, sizeof chunk);
    while (n > 0 && !failed) {
      const uint64_t k = n < sizeof chunk ? n : sizeof chunk;
      Put(chunk, k);
      n -= k;
    }
  }
  // Zero bytes up to the file offset; a position past it is a failure.
  void ZeroTo(uint64_t offset) {
    const int64_t at = LinkFTell(file);
    if (at < 0 || static_cast<uint64_t>(at) > offset) failed = true;
    if (!failed) Fill(0, offset - static_cast<uint64_t>(at));
  }
};

struct Segment {
  uint32_t type, flags;
  uint64_t offset, address, fileSize, memSize, align;
};

// The start of the data when it has a segment of its own, else 0.
uint64_t SeparateDataOffset(const ElfRun& run) {
  const uint64_t dataOff = kTextOffset + run.g + run.h.codeSize + run.gap;
  return run.stub != 0 && run.mode != 1 && dataOff % 4096 == 0 && dataOff < run.end ? dataOff : 0;
}

uint64_t Segments(const ElfRun& run, Segment* out) {
  uint64_t n = 0;
  // The interpreter's path comes before every loaded segment.
  if (run.dynamic != nullptr)
    out[n++] = Segment{3, 4, run.interpOffset, kImageBase + run.interpOffset + run.dynShift, run.interpSize,
                       run.interpSize, 1};
  const uint64_t dataOff = SeparateDataOffset(run);
  if (dataOff != 0) {
    out[n++] = Segment{1, 5, 0, kImageBase, dataOff, dataOff, 0x1000};
    out[n++] = Segment{1, 6, dataOff, kImageBase + dataOff, run.end - dataOff, run.end - dataOff, 0x1000};
  } else {
    out[n++] = Segment{1, 7, 0, kImageBase, run.end, run.end, 0x1000};
  }
  if (run.tls != nullptr)
    out[n++] = Segment{7, 4, kTextOffset + run.tlsOffset, kTextAddress + run.tlsOffset, run.tlsSize,
                       run.tlsSize, 16};
  if (run.h.bssSize != 0)
    out[n++] = Segment{1, 6, run.bssOffset, kImageBase + run.bssOffset, 0, run.h.bssSize, 0x1000};
  if (run.dynamic != nullptr) {
    out[n++] = Segment{1, 6, run.dynOffset, kImageBase + run.dynOffset + run.dynShift, run.dynSize, run.dynSize,
                       0x1000};
    out[n++] = Segment{2, 6, run.dynTableOffset, kImageBase + run.dynTableOffset + run.dynShift, run.dynTableSize,
                       run.dynTableSize, 8};
  }
  out[n++] = Segment{4, 4, kNoteOffset, kImageBase + kNoteOffset, maps::kBuildIdNoteBytes,
                     maps::kBuildIdNoteBytes, 4};
  return n;
}

void BuildHeaderPage(const ElfRun& run, uint8_t* page) {
  Segment segs[9];
  const uint64_t count = Segments(run, segs);
  static const uint8_t kIdent[] = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0};
  LinkMemCpy(page, kIdent, sizeof kIdent);
  PutU16(page + 16, 2);
  PutU16(page + 18, 62);
  PutU32(page + 20, 1);
  PutU64(page + 24, kTextAddress + (run.stub != 0 ? 0 : run.entry));
  PutU64(page + 32, 64);
  PutU16(page + 52, 64);
  PutU16(page + 54, kProgramHeaderBytes);
  PutU16(page + 56, static_cast<uint16_t>(count));
  for (uint64_t i = 0; i < count; ++i) {
    uint8_t* p = page + 64 + i * kProgramHeaderBytes;
    PutU32(p, segs[i].type);
    PutU32(p + 4, segs[i].flags);
    PutU64(p + 8, segs[i].offset);
    PutU64(p + 16, segs[i].address);
    PutU64(p + 24, segs[i].address);
    PutU64(p + 32, segs[i].fileSize);
    PutU64(p + 40, segs[i].memSize);
    PutU64(p + 48, segs[i].align);
  }
  maps::InitBuildIdNote(page + kNoteOffset);
}

uint64_t RoundUp(uint64_t v, uint64_t to) { return (v + to - 1) / to * to; }

// What the bss adds behind the image end in a PE section's virtual size.
uint64_t PeBssExtra(const ElfRun& run) {
  return run.h.bssSize != 0 ? run.bssOffset - run.end + run.h.bssSize : 0;
}

// The PE header page with the TLS descriptor when there is a TLS image.
void BuildPePage(const ElfRun& run, uint8_t* page) {
  const uint64_t entryRva = kTextOffset + (run.stub != 0 ? 0 : run.entry);
  const uint64_t codePart = run.stub != 0 ? run.g + run.h.codeSize + run.gap : 0;
  BuildPeHeaders(page, entryRva, run.end - kTextOffset, PeBssExtra(run), RoundUp(run.frame + 0x10000000, 0x100000),
                 0x800000, run.importRva, run.importSize, run.iatRva, run.iatSize, codePart);
  if (run.tls == nullptr) return;
  uint64_t c = kPeTlsDescriptor;
  PePut32(page, c, 0x5756415A);  // "ZAVW"
  PePut32(page, c, 0x31534C54);  // "TLS1"
  PePut32(page, c, kTextOffset + run.tlsOffset);
  PePut32(page, c, run.tlsSize);
  PePut32(page, c, run.peFixupCount);
  PePut32(page, c, kTextOffset + run.fixupOffset);
}

// The bss size is the one part of the header no file bytes stand behind,
// so a damaged or hostile object can name any size there; so is the size
// of a thread-local variable, whose slot the TLS image holds whether or
// not the data has its bytes. A PE image gives its extent in memory in 32
// bits and an ELF image loads below the top of the user address space: an
// image, or a bss after it, that ends past either would be written as an
// image that no loader can take (or with its sizes cut short), gigabytes
// of it in the file for a TLS image. 1 when it fits, else 0 after a
// message, before anything is written.
int64_t ImageFits(const ElfRun& run) {
  constexpr uint64_t kPeExtentLimit = 0xFFFFF000;           // SizeOfImage, page-rounded, in 32 bits
  constexpr uint64_t kElfExtentLimit = 0x800000000000 - kImageBase;  // the x86-64 user half
  const uint64_t limit = run.mode == 1 ? kPeExtentLimit : kElfExtentLimit;
  const char* writer = run.mode == 1 ? "SbinToPe" : "SbinToElf";
  // A thread's block of thread-local variables is placed from a 32-bit
  // size: by the start-up code's own block, or by the C library from the
  // TLS segment of an image that carries the library loader.
  constexpr uint64_t kElfTlsLimit = INT32_MAX - 4096;  // the start-up code keeps a page for the thread word
  if (run.mode != 1 && run.tlsSize > kElfTlsLimit) {
    platform_fprintf(platform_stderr,
                     "SbinToElf: ERROR %s: a TLS image of %llu bytes is larger than a thread's block can take (%llu "
                     "at most)\n",
                     run.sbinPath, static_cast<unsigned long long>(run.tlsSize),
                     static_cast<unsigned long long>(kElfTlsLimit));
    return 0;
  }
  if (run.tlsSize > limit || run.bssOffset > limit) {
    platform_fprintf(platform_stderr, "%s: ERROR %s: an image of %llu bytes is larger than its format can hold\n",
                     writer, run.sbinPath, static_cast<unsigned long long>(run.tlsSize > limit ? run.tlsSize : run.end));
    return 0;
  }
  const uint64_t bss = run.h.bssSize;
  if (bss <= limit - run.bssOffset) return 1;
  platform_fprintf(platform_stderr, "%s: ERROR %s: a bss of %llu bytes does not fit the image\n", writer,
                   run.sbinPath, static_cast<unsigned long long>(bss));
  return 0;
}

// Code offsets in the debug section count from this image's code base.
void RebaseDbge(ElfRun& run) {
  uint8_t* d = run.dbge;
  const uint64_t n = run.dbgeLength;
  if (d == nullptr || n < 40 || U32(d) != kDbgeMagic || U32(d + 4) != 2 || run.g == 0) return;
  auto shift = [&](uint64_t at) {
    if (at + 4 <= n) PutU32(d + at, U32(d + at) + static_cast<uint32_t>(run.g));
  };
  const struct {
    uint64_t head, record, field, second;
  } kTables[] = {{8, 8, 0, 0}, {16, 20, 4, 0}, {24, 20, 12, 16}};
  for (const auto& t : kTables) {
    const uint64_t offset = U32(d + t.head), count = U32(d + t.head + 4);
    for (uint64_t i = 0; i < count; ++i) {
      const uint64_t r = offset + i * t.record;
      // A count that the section cannot hold is rebased as far as the
      // section goes, not walked to its end record by record.
      if (r >= n) break;
      shift(r + t.field);
      if (t.second != 0 && r + t.second + 4 <= n && U32(d + r + t.second) != 0) shift(r + t.second);
    }
  }
}

// The link map named by LINKMAP: one line per SBIN symbol with its
// address in this image.
void WriteLinkMap(const ElfRun& run) {
  const char* path = platform_getenv("LINKMAP");
  const SbinHeader& h = run.h;
  if (path == nullptr || h.symbolCount == 0) return;
  const int64_t map = LinkFOpen(path, 1);
  const int64_t file = LinkFOpen(run.sbinPath, 0);
  SymbolTables t;
  if (map != 0 && file != 0 && ReadSymbolTables(file, h, &t)) {
    const uint64_t k = t.count;
    const uint64_t b = t.namesLength;
    const SbinSymbol* syms = t.syms;
    const char* names = t.names;
    const uint64_t codeAddress = kTextAddress + run.g;
    const uint64_t dataAddress = codeAddress + h.codeSize + run.gap;
    char line[1024];
    for (uint64_t i = 0; i < k; ++i) {
      const SbinSymbol& s = syms[i];
      const bool function = s.kind == kSbinKindFunction;
      const uint64_t address = function                        ? codeAddress + s.value
                               : s.section == kSbinSectionBss ? kImageBase + run.bssOffset + s.value
                                                               : dataAddress + s.value;
      platform_snprintf(line, sizeof line, "0x%llx 0x%llx %c %c %s\n", static_cast<unsigned long long>(address),
                        static_cast<unsigned long long>(s.size), function ? 'T' : 'D', s.visibility == 1 ? 'E' : 'L',
                        s.name < b ? names + s.name : "?");
      LinkFWrite(line, LinkStrLen(line), 1, map);
    }
    platform_eprintf("SbinToElf: LINKMAP written: %s (%u symbols)\n", path, static_cast<unsigned>(k));
  }
  FreeSymbolTables(t);
  if (map != 0) LinkFClose(map);
  if (file != 0) LinkFClose(file);
}

// Binds the exec-table words named after module functions to them.
void ResolveCopSlots(const ElfRun& run, uint64_t* exec, uint64_t codeBase) {
  const int64_t file = LinkFOpen(run.sbinPath, 0);
  if (file == 0) return;
  SbinHeader h{};
  uint8_t raw[kSbinHeaderBytes];
  if (LinkFRead(raw, kSbinHeaderBytes, 1, file) == 1) LinkMemCpy(&h, raw, kSbinHeaderBytes);
  if (h.symbolCount == 0 || h.stringsSize == 0) {
    LinkFClose(file);
    return;
  }
  SymbolTables t;
  const bool tables = ReadSymbolTables(file, h, &t);
  int resolved = 0;
  if (tables) {
    for (uint64_t k = 0; k < t.count; ++k) {
      const SbinSymbol& s = t.syms[k];
      if (s.kind != kSbinKindFunction || s.section != kSbinSectionCode) continue;
      const char* name = s.name < t.namesLength ? t.names + s.name : "";
      const int64_t slot = CopSlotOfName(name, SymbolBaseLength(name));
      if (slot < 0) continue;
      exec[slot] = codeBase + s.value;
      ++resolved;
    }
    if (resolved >= 1) platform_eprintf("SbinToElf: resolved %d COP slots to native functions\n", resolved);
  }
  FreeSymbolTables(t);
  LinkFClose(file);
}

// Writes the whole image; the debug section's file offset, or -1 after a
// failed write or a buffer that could not be had (message printed).
int64_t WriteImage(ElfRun& run, Output& out) {
  const SbinHeader& h = run.h;
  auto* page = static_cast<uint8_t*>(LinkAlloc(kTextOffset));
  auto* block = static_cast<uint8_t*>(LinkAlloc(kRoutineBlockBytes));
  auto* exec = static_cast<uint64_t*>(LinkCalloc(kExecTableWords, 8));
  auto* adv = static_cast<uint64_t*>(LinkCalloc(kAdvTableWords, 8));
  auto* builtins = static_cast<uint64_t*>(LinkCalloc(kBuiltinTableWords, 8));
  int64_t debugOffset = -1;
  if (page == nullptr || block == nullptr || exec == nullptr || adv == nullptr || builtins == nullptr) {
    RunSay(run, "SbinToElf: out of memory for the image tables\n");
  } else {
    const uint64_t codeBase = kTextAddress + run.g;
    const uint64_t routines = codeBase + h.codeSize;
    const uint64_t dataBase = routines + run.gap;
    const uint64_t execAddress = dataBase + h.dataSize + kZeroBlockBytes;
    if (run.mode == 1) BuildPePage(run, page);
    else BuildHeaderPage(run, page);
    out.Put(page, kTextOffset);
    out.Put(run.generated, run.g);
    if (run.code != nullptr) out.Put(run.code, h.codeSize);
    BuildRoutineBlock(block);
    out.Put(block, kRoutineBlockBytes);
    out.Fill(0xC3, run.gap - kRoutineBlockBytes);
    if (run.data != nullptr) out.Put(run.data, h.dataSize);
    out.Fill(0, kZeroBlockBytes);
    BuildExecTable(exec, routines, execAddress, dataBase, codeBase);
    if (run.stub != 0) ResolveCopSlots(run, exec, codeBase);
    out.Put(exec, kExecTableWords * 8);
    BuildAdvTable(adv, routines);
    // The service table's BindLibraryImports word: the image's own loader.
    if (run.loader) adv[kLibraryLoaderWord] = kTextAddress + run.loaderAt;
    out.Put(adv, kAdvTableWords * 8);
    BuildBuiltinTable(builtins, routines);
    out.Put(builtins, kBuiltinTableWords * 8);
    if (run.tls != nullptr) {
      out.ZeroTo(kTextOffset + run.tlsOffset);
      out.Put(run.tls, run.tlsSize);
    }
    if (run.mode == 1) {
      if (run.tls != nullptr) {
        out.ZeroTo(kTextOffset + run.fixupOffset);
        for (uint32_t i = 0; i < run.peFixupCount; ++i) {
          uint8_t entry[4];
          PutU32(entry, static_cast<uint32_t>(kTextOffset + run.g + run.peFixups[i]));
          out.Put(entry, 4);
        }
      }
      out.ZeroTo(kTextOffset + RoundUp(run.end - kTextOffset, 512));
    }
    if (run.dynamic != nullptr) {
      out.ZeroTo(run.dynOffset);
      out.Put(run.dynamic, run.dynSize);
    }
    RebaseDbge(run);
    const int64_t at = LinkFTell(out.file);
    out.Put(run.dbge, run.dbgeLength);
    if (!out.failed && at >= 0) debugOffset = at;
    if (out.failed) platform_fprintf(platform_stderr, "SbinToElf: short write on '%s'\n", run.outPath);
  }
  LinkFree(page);
  LinkFree(block);
  LinkFree(exec);
  LinkFree(adv);
  LinkFree(builtins);
  return debugOffset;
}

// Without -stub the loader jumps straight into the entry function, which
// expects a caller to return to and the engine's tables in r12 and r13
// that only the stub's start sets up: such an image cannot run on its own.
// It is still written as asked; the writer says what it is.
void SayNoStub(const ElfRun& run) {
  if (run.stub != 0) return;
  platform_eprintf("%s: %s was written without -stub and cannot run on its own: its code needs the start that "
                   "-stub adds\n",
                   run.mode == 1 ? "SbinToPe" : "SbinToElf", run.outPath);
}

// The PE image's id, map and summary line.
void ClosePe(ElfRun& run, uint64_t debugOffset) {
  char id[33];
  const uint64_t hashLimit = run.dbgeLength != 0 ? debugOffset : 0;
  if (maps::StampPeImageId(run.outPath, hashLimit, id) == 0) {
    platform_fprintf(platform_stderr, "SbinToPe: WARNING image id not written (%s)\n", run.outPath);
    id[0] = '0';
    id[1] = 0;
  }
  const uint64_t codeBase = kTextAddress + run.g;
  const uint64_t textSize = run.end - kTextOffset + PeBssExtra(run);
  if (maps::WritePeEmap(run.outPath, run.sbinPath, id, kImageBase, kTextAddress, run.g, run.h.codeSize,
                        codeBase + run.h.codeSize + run.gap, run.h.dataSize, textSize, debugOffset,
                        run.dbgeLength) != 0)
    platform_eprintf("PE id %s, map %s.emap\n", id, run.outPath);
  else
    platform_fprintf(platform_stderr, "SbinToPe: WARNING %s.emap not written\n", run.outPath);
  LinkMakeExecutable(run.outPath);
  platform_eprintf("PE written: %s (image %llu bytes, entry rva 0x%llx, %llu code, %llu data, stack %llu)\n",
                   run.outPath, static_cast<unsigned long long>(run.end),
                   static_cast<unsigned long long>(kTextOffset + (run.stub != 0 ? 0 : run.entry)),
                   static_cast<unsigned long long>(run.h.codeSize), static_cast<unsigned long long>(run.h.dataSize),
                   static_cast<unsigned long long>(run.frame));
  SayNoStub(run);
}

void Close(ElfRun& run, uint64_t debugOffset) {
  if (run.mode == 1) {
    ClosePe(run, debugOffset);
    return;
  }
  char id[2 * maps::kBuildIdBytes + 1];
  const uint64_t hashLimit = run.dbgeLength != 0 ? debugOffset : 0;
  if (maps::StampElfBuildId(run.outPath, kBuildIdOffset, hashLimit, id) == 0) {
    platform_fprintf(platform_stderr, "SbinToElf: WARNING build-id not written (%s)\n", run.outPath);
    id[0] = '0';
    id[1] = 0;
  } else {
    platform_eprintf("ELF build-id %s\n", id);
  }
  using ull = unsigned long long;
  const uint64_t dataOff = SeparateDataOffset(run);
  char segments[600], gaps[200], line[200];
  platform_snprintf(segments, sizeof segments, "seg name=text vaddr=0x%llx size=0x%llx fileoff=0x0 prot=%s\n",
                    static_cast<ull>(kImageBase), static_cast<ull>(dataOff != 0 ? dataOff : run.end),
                    dataOff != 0 ? "rx" : "rwx");
  if (dataOff != 0) {
    platform_snprintf(line, sizeof line, "seg name=data vaddr=0x%llx size=0x%llx fileoff=0x%llx prot=rw\n",
                      static_cast<ull>(kImageBase + dataOff), static_cast<ull>(run.end - dataOff),
                      static_cast<ull>(dataOff));
    platform_snprintf(segments + LinkStrLen(segments), sizeof segments - LinkStrLen(segments), "%s", line);
  }
  if (run.h.bssSize != 0) {
    platform_snprintf(line, sizeof line, "seg name=bss vaddr=0x%llx size=0x%llx fileoff=0x%llx prot=rw\n",
                      static_cast<ull>(kImageBase + run.bssOffset), static_cast<ull>(run.h.bssSize),
                      static_cast<ull>(run.bssOffset));
    platform_snprintf(segments + LinkStrLen(segments), sizeof segments - LinkStrLen(segments), "%s", line);
  }
  if (run.dynamic != nullptr) {
    platform_snprintf(line, sizeof line, "seg name=dynamic vaddr=0x%llx size=0x%llx fileoff=0x%llx prot=rw\n",
                      static_cast<ull>(kImageBase + run.dynOffset + run.dynShift), static_cast<ull>(run.dynSize),
                      static_cast<ull>(run.dynOffset));
    platform_snprintf(segments + LinkStrLen(segments), sizeof segments - LinkStrLen(segments), "%s", line);
  }
  gaps[0] = 0;
  if (run.g != 0)
    platform_snprintf(gaps, sizeof gaps, "gap kind=entry vaddr=0x%llx size=0x%llx\n", static_cast<ull>(kTextAddress),
                      static_cast<ull>(run.g));
  const uint64_t codeBase = kTextAddress + run.g;
  if (maps::WriteElfEmap(run.outPath, run.sbinPath, id, "x86_64", kImageBase, kTextAddress, segments, gaps, codeBase,
                         run.h.codeSize, codeBase + run.h.codeSize + run.gap, run.h.dataSize, debugOffset,
                         run.dbgeLength) == 0)
    platform_fprintf(platform_stderr, "SbinToElf: WARNING %s.emap not written\n", run.outPath);
  LinkMakeExecutable(run.outPath);
  platform_eprintf("ELF written: %s (%llu bytes total, entry 0x%llx, %llu code, %llu data, %llu execTable)\n",
                   run.outPath, static_cast<unsigned long long>(run.end),
                   static_cast<unsigned long long>(kTextAddress + (run.stub != 0 ? 0 : run.entry)),
                   static_cast<unsigned long long>(run.h.codeSize),
                   static_cast<unsigned long long>(run.h.dataSize),
                   static_cast<unsigned long long>(kExecTableWords * 8));
  SayNoStub(run);
}

}  // namespace

int64_t SbinToElfPe(const char* sbinPath, const char* outPath, const char* entryName, int64_t stubFlag,
                    int64_t mode) {
  const int64_t file = LinkFOpen(sbinPath, 0);
  if (file == 0) {
    platform_fprintf(platform_stderr, "SbinToElf: cannot open '%s'\n", sbinPath);
    return 0;
  }
  ElfRun run;
  run.sbinPath = sbinPath;
  run.outPath = outPath;
  run.stub = stubFlag;
  run.mode = mode;
  SbinHeader& h = run.h;
  uint8_t raw[kSbinHeaderBytes];
  if (LinkFRead(raw, kSbinHeaderBytes, 1, file) != 1) {
    RunSay(run, "SbinToElf: short read on header\n");
    LinkFClose(file);
    return 0;
  }
  LinkMemCpy(&h, raw, kSbinHeaderBytes);
  if (h.magic != kSbinMagic) {
    RunSay(run, "SbinToElf: bad magic 0x%08X (expected 0x%08X)\n", h.magic, kSbinMagic);
    LinkFClose(file);
    return 0;
  }
  if (h.version != kSbinVersion) {
    RunSay(run, "SbinToElf: unsupported version %u\n", h.version);
    LinkFClose(file);
    return 0;
  }
  if (h.arch == kSbinArchArm64) {
    LinkFClose(file);
    return SbinToElfArm64(sbinPath, outPath, entryName);
  }
  if (h.arch != kSbinArchX64) {
    RunSay(run, "SbinToElf: unsupported arch %u (only x64=%u)\n", h.arch, kSbinArchX64);
    LinkFClose(file);
    return 0;
  }
  auto fail = [&]() {
    LinkFClose(file);
    Release(run);
    return int64_t{0};
  };
  if (Intake(run, file) == 0) return fail();
  if (CheckBoundCalls(run, file) == 0) return fail();
  if (run.relocs != nullptr) {
    ApplyCodeRelocations(run);
    if (mode == 1 && CheckPeStackFrames(run) == 0) return fail();
    if (PlaceThreadLocals(run, file) == 0) return fail();
    if (run.wpfCode > 0 || run.wpfData > 0 || run.ripData > 0)
      platform_eprintf(
          "SbinToElf: applied %u WP-F code-section relocs, %u data-section relocs, %u RIP_DATA relocs (%u "
          "synth-init patched)\n",
          run.wpfCode, run.wpfData, run.ripData, run.synthInit);
    LinkFree(run.relocs);
    LinkFree(run.symbols);
    run.relocs = nullptr;
    run.symbols = nullptr;
  }
  ReadDbge(run, file);
  if (FindEntry(run, file, entryName) == 0 || CallTargetsInCode(run) == 0) return fail();
  LinkFClose(file);
  if (WantsLibraryLoader(run)) {
    // Only a stand-alone ELF gets the loader, linked against the C library.
    if (mode == 1 || stubFlag == 0) {
      platform_fprintf(platform_stderr,
                       "%s: ERROR %s loads libraries (DLL_LoadFunctions), and only an ELF image written with -stub "
                       "carries a library loader\n",
                       mode == 1 ? "SbinToPe" : "SbinToElf", sbinPath);
      Release(run);
      return 0;
    }
    run.loader = true;
  }
  if (stubFlag != 0 && StubStart(run) == 0) {
    Release(run);
    return 0;
  }
  ComputeLayout(run);
  if (ImageFits(run) == 0) {
    Release(run);
    return 0;
  }
  PlaceBss(run);
  if (run.loader && BuildDynamicPart(run) == 0) {
    Release(run);
    return 0;
  }
  WriteLinkMap(run);
  if (ApplyDataPointerRelocations(run) == 0) {
    Release(run);
    return 0;
  }
  Output out;
  out.file = LinkFOpenExecutable(outPath);
  if (out.file == 0) {
    platform_fprintf(platform_stderr, "SbinToElf: cannot open '%s' for writing\n", outPath);
    Release(run);
    return 0;
  }
  const int64_t debugOffset = WriteImage(run, out);
  if (debugOffset < 0) {
    (void)LinkFDiscard(out.file);  // not whole: the name keeps what it had
    Release(run);
    return 0;
  }
  if (LinkFClose(out.file) != 0) {
    platform_fprintf(platform_stderr, "%s: cannot write '%s'\n", run.mode == 1 ? "SbinToPe" : "SbinToElf", outPath);
    Release(run);
    return 0;
  }
  Close(run, static_cast<uint64_t>(debugOffset));
  Release(run);
  return 1;
}

int64_t SbinToElf(const char* sbinPath, const char* outPath, const char* entryName, int64_t stubFlag) {
  return SbinToElfPe(sbinPath, outPath, entryName, stubFlag, 0);
}

int64_t SbinToPe(const char* sbinPath, const char* outPath, const char* entryName, int64_t stubFlag) {
  return SbinToElfPe(sbinPath, outPath, entryName, stubFlag, 1);
}

int64_t SbinToElfDefault(const char* sbinPath, const char* outPath) {
  return SbinToElf(sbinPath, outPath, nullptr, 0);
}

}  // namespace zav::elfpe
