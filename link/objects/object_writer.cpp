// The object writer CompileToSbin (object_writer.h).
#include "link/objects/object_writer.h"

#include <algorithm>

#include "codegen/classes/symbol_names.h"
#include "codegen/compile_context.h"
#include "codegen/image/image_context.h"
#include "codegen/image/relocations.h"
#include "codegen/module/module.h"
#include "codegen/records.h"
#include "link/arm64/arm64_code.h"
#include "link/debug/dbge.h"
#include "link/link_io.h"
#include "link/objects/method_symbols.h"
#include "link/objects/object_records.h"
#include "link/sbin_bytes.h"
#include "link/sbin_format.h"
#include "memory/heaps.h"
#include "parse/scanner/syntax.h"
#include "platform/net.h"
#include "platform/platform.h"
#include "text/files.h"
#include "text/print_builtins.h"

namespace zav::link {
namespace {

constexpr uint64_t kSideNameBytes = 512;
constexpr char kSideSuffix[] = ".dbg.tmp";
constexpr uint64_t kSymbolNameBytes = 1152;
// Native code places a global of the bss at this offset + its bss offset.
constexpr uint64_t kBssBase = 0x40000000;
constexpr uint64_t kBssLimit = 0x80000000;
constexpr const char* kMsgUnsuccessful = "Compilation unsuccesful";

void DefaultReport(const char* text) {
  platform_fprintf(platform_stderr, "%s\n", text);
  (void)platform_fflush(platform_stderr);
}

SbinErrorReport g_Report = &DefaultReport;

void Trace(const char* text) { (void)RawPutStr(text); }

void TraceHex(const char* label, uint64_t value) {
  Trace(label);
  (void)RawPutHex64(value);
}

bool CountsAsFunction(const FuncRecord* f) {
  return (f->kind == 1 || f->kind == 4) && !FuncMarkedExternal(f);
}

bool CountsAsData(const VarRecord* v, bool native) { return !(native && v->linkage == 1); }

// A global array of the default form keeps its elements in the engine's
// run-time, reached through services that no image written from an object
// carries (there they return at once, and the program reads wrong values or
// crashes). Each is named with its file and line, and the object is not
// written: true when there is none.
bool RefuseDefaultFormArrays(const TYantCompiler* c) {
  bool none = true;
  for (const VarRecord* v = c->globalVars; Present(v); v = v->next) {
    if (v->dims == 0 || v->dims == -1) continue;
    char text[kSideNameBytes + 256];
    (void)platform_snprintf(text, sizeof text,
                            "%s: A global array of the default form cannot be written to an object: its elements "
                            "live in the engine's run-time, which an image does not carry (declare it in a module "
                            "with native_only_flag 1), string: %lld",
                            v->sourceName != nullptr ? v->sourceName : "", static_cast<long long>(v->sourceLine));
    g_Report(text);
    none = false;
  }
  if (!none) g_Report(kMsgUnsuccessful);
  return none;
}

// The side file's name, when it fits the buffer.
bool MakeSideName(const char* path, char* out) {
  const uint64_t n = LinkStrLen(path);
  if (n + sizeof kSideSuffix > kSideNameBytes) return false;
  LinkMemCpy(out, path, n);
  LinkMemCpy(out + n, kSideSuffix, sizeof kSideSuffix);
  return true;
}

// Everything one call holds, given back on every way out.
struct Work {
  TYantCompiler* c;
  const char* path;
  char side[kSideNameBytes];
  bool sideMade = false;
  SbinStrTab strings{0, 0, 0};
  SbinSymbol* first = nullptr;
  SbinSymbol* final = nullptr;
  uint8_t* symbolBytes = nullptr;
  uint8_t* relocBytes = nullptr;
  uint8_t* sideBytes = nullptr;
  char* nameBuffer = nullptr;
  int64_t out = 0;  // the output's link handle
  bool internFailed = false;

  Work(TYantCompiler* compiler, const char* outputPath) : c(compiler), path(outputPath) {}
  Work(const Work&) = delete;
  Work& operator=(const Work&) = delete;
  ~Work() {
    if (out != 0) {
      // An output still open here is incomplete: a file of its own goes,
      // anything else the path named (a device) is only closed.
      PlatformStatInfo st{};
      const bool regular = platform_fstat(static_cast<int>(out - 1), &st) == 0 && platform_s_isreg(st.mode) != 0;
      (void)RawFileDiscard(out);
      if (regular) (void)platform_unlink(path);
    }
    if (sideMade) (void)platform_unlink(side);
    StrTabFree(&strings);
    for (void* p : {static_cast<void*>(first), static_cast<void*>(final), static_cast<void*>(symbolBytes),
                    static_cast<void*>(relocBytes), static_cast<void*>(sideBytes)}) {
      if (p != nullptr) (void)FreeS(p);
    }
    if (nameBuffer != nullptr) (void)PgFreeSized(nameBuffer);
  }

  // The offset of a name; a non-empty name the table cannot take fails
  // the object.
  uint32_t Intern(const char* s) {
    const uint32_t at = StrTabAdd(&strings, s);
    if (at == 0 && s != nullptr && s[0] != 0) internFailed = true;
    return at;
  }

  void* Block(uint64_t bytes) {
    void* p = AllocSFill(static_cast<int64_t>(bytes), 0);
    if (p != nullptr) LinkMemSet(p, 0, bytes);
    return p;
  }

  // Every byte written, going on after short writes.
  bool Put(const void* bytes, uint64_t n) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    while (n > 0) {
      const int64_t w = RawFileWrite(out, p, n);
      if (w <= 0) return false;
      p += w;
      n -= static_cast<uint64_t>(w);
    }
    return true;
  }

  // The failure goes to the compile's error report, so it counts among
  // the compilation's errors.
  int64_t Fail(const char* why) {
    char text[kSideNameBytes + 64];
    (void)platform_snprintf(text, sizeof text, "SBIN: %s: %s", why, path);
    g_Report(text);
    return 0;
  }
};

// The side file's bytes, or null when it is empty, unreadable or short.
uint8_t* ReadSide(const char* side, uint64_t* size) {
  const int64_t h = RawFileOpen(side, 0);
  if (h == 0) return nullptr;
  uint8_t* bytes = nullptr;
  const int64_t end = RawFileSeek(h, 0, 2);
  if (end > 0 && RawFileSeek(h, 0, 0) == 0) {
    bytes = static_cast<uint8_t*>(AllocSFill(end, 0));
    uint64_t got = 0;
    while (bytes != nullptr && got < static_cast<uint64_t>(end)) {
      const int64_t r = RawFileRead(h, bytes + got, static_cast<uint64_t>(end) - got);
      if (r <= 0) break;
      got += static_cast<uint64_t>(r);
    }
    if (bytes != nullptr && got != static_cast<uint64_t>(end)) {
      (void)FreeS(bytes);
      bytes = nullptr;
    }
  }
  (void)RawFileClose(h);
  *size = bytes != nullptr ? static_cast<uint64_t>(end) : 0;
  return bytes;
}

// Stable sort by value: records of equal value keep their order.
void SortByValue(SbinSymbol* s, uint64_t n) {
  std::stable_sort(s, s + n, [](const SbinSymbol& x, const SbinSymbol& y) { return x.value < y.value; });
}

// The distance from each symbol of the section to the next one above it,
// or to end; records from `from` on take part (the anchor of the bss
// counts only as its own start).
void SizeSection(SbinSymbol* s, uint64_t n, uint32_t section, uint64_t end, uint64_t from, uint64_t skip) {
  for (uint64_t i = 0; i < n; ++i) {
    if (s[i].section != section || i == skip) continue;
    uint64_t next = end;
    for (uint64_t j = from; j < n; ++j) {
      if (j != i && s[j].section == section && s[j].value > s[i].value && s[j].value < next) next = s[j].value;
    }
    s[i].size = next > s[i].value ? next - s[i].value : 0;
  }
}

}  // namespace

uint32_t MoveBssReferences(TYantCompiler* c, uint64_t relocCount, uint64_t codeSize, uint64_t dataSize) {
  const bool arm = g_CompilerState.TargetArm64 != 0;
  uint32_t moved = 0;
  SbinReloc* table = GetRelocTable(c);
  for (uint64_t i = 0; i < relocCount; ++i) {
    SbinReloc& r = table[i];
    if (r.symbol != 0) continue;
    if (arm && r.siteSection == kSbinSectionCode && r.kind == kRelocRipData) {
      // An ARM64 data reference is an adrp+add pair whose page and offset
      // fields hold the data offset until the image writer binds it.
      uint64_t v = 0;
      if (uint64_t{r.site} + 8 <= codeSize && c->CodeBuf != nullptr &&
          ReadAdrpAddPair(c->CodeBuf + r.site, &v) == 0 && v >= kBssBase && v < kBssLimit &&
          PatchAdrpAddPair(c->CodeBuf + r.site, v - kBssBase) == 0) {
        r.symbol = 1;
        ++moved;
      }
    } else if (r.siteSection == kSbinSectionCode && (r.kind == kRelocRipData || r.kind == kRelocWpF) &&
               uint64_t{r.site} + 4 <= codeSize && c->CodeBuf != nullptr) {
      const uint32_t v = SbinGet32(c->CodeBuf, r.site);
      if (v >= kBssBase && v < kBssLimit) {
        SbinPut32(c->CodeBuf, r.site, v - kBssBase);
        r.symbol = 1;
        ++moved;
      }
    } else if (r.siteSection == kSbinSectionData && r.kind == kRelocAbs64 && uint64_t{r.site} + 8 <= dataSize &&
               c->DataBuf != nullptr) {
      const uint64_t v = SbinGet64(c->DataBuf, r.site);
      if (v >= kBssBase && v < kBssLimit) {
        SbinPut64(c->DataBuf, r.site, v - kBssBase);
        r.symbol = 1;
        ++moved;
      }
    }
  }
  return moved;
}

uint64_t SizeFunctionSymbols(SbinSymbol* symbols, uint64_t count, const uint8_t* code, uint64_t codeSize) {
  uint64_t kept = 0;
  for (uint64_t i = 0; i < count; ++i) {
    if (symbols[i].value < codeSize) symbols[kept++] = symbols[i];
  }
  if (kept >= 2) {
    SortByValue(symbols, kept);
    for (uint64_t i = 0; i + 1 < kept; ++i) symbols[i].size = symbols[i + 1].value - symbols[i].value;
  }
  if (kept >= 1) symbols[kept - 1].size = codeSize - symbols[kept - 1].value;
  for (uint64_t i = 0; i < kept; ++i) {
    SbinSymbol& s = symbols[i];
    if (s.visibility == kSbinLocal && s.size > 1 && HasAddRsp8Ret(code, s.value, s.size, codeSize) == 0) {
      s.visibility = kSbinGlobal;
    }
  }
  return kept;
}

void SetSbinErrorReport(SbinErrorReport report) { g_Report = report != nullptr ? report : &DefaultReport; }

int64_t CompileToSbin(TYantCompiler* c, const char* outputPath) {
  Work w(c, outputPath);

  // ---- The compilation, with the side file for its debug records ----
  c->DgFile = 0;
  if (MakeSideName(outputPath, w.side)) {
    (void)platform_unlink(w.side);  // a file left at the name is not written through
    const int64_t h = FileCreateNew(w.side);
    if (h >= 0) w.sideMade = true;
    if (h > 0) {
      c->DgFile = h;
    } else if (h == 0) {
      (void)FileClose(h);  // descriptor 0 is standard output to the writers
    }
  }
  c->Context->OutsideExecutive = true;
  const int64_t compiled = CompileLL(c);
  // The compile leaves the parser's item chain on items that the last
  // statement's node owns; the release must not free them through it.
  c->firstNode = c->lastNode = nullptr;
  if (c->DgFile != 0) {
    (void)FileClose(c->DgFile);
    c->DgFile = 0;
  }
  if (compiled == 0) return 0;
  if (g_ScannerCounters.syntaxErrorCount != 0 || c->errorSeen != 0) {
    g_Report(kMsgUnsuccessful);
    return 0;
  }

  // ---- Counting ----
  const bool native = c->nativeMode == kNativeForm;
  if (!native && !RefuseDefaultFormArrays(c)) return 0;
  uint64_t functions = 0;
  for (const FuncRecord* f = c->funcList; Present(f); f = f->next) functions += CountsAsFunction(f) ? 1 : 0;
  uint64_t globals = 0;
  for (const VarRecord* v = c->globalVars; Present(v); v = v->next) globals += CountsAsData(v, native) ? 1 : 0;
  uint64_t total = functions + globals + CountMethodSymbols(c);
  Trace("~1");
  StrTabInit(&w.strings);
  Trace("~2");
  if (total > 0) {
    w.first = static_cast<SbinSymbol*>(w.Block(total * sizeof(SbinSymbol)));
    if (w.first == nullptr) return w.Fail("out of memory");
  }
  Trace("~3");

  // ---- Function symbols ----
  const uint64_t codeSize = c->CodeSize;
  w.nameBuffer = static_cast<char*>(PgAllocSized(kSymbolNameBytes));
  if (w.nameBuffer == nullptr) return w.Fail("out of memory");
  uint64_t filled = 0;
  for (const FuncRecord* f = c->funcList; Present(f); f = f->next) {
    if (!CountsAsFunction(f)) continue;
    MakeNativeSymbolName(c, f->name, f, w.nameBuffer, kSymbolNameBytes);
    w.first[filled++] = SbinSymbol{w.Intern(w.nameBuffer), kSbinKindFunction,
                                   f->exported != 0 ? kSbinGlobal : kSbinLocal, kSbinSectionCode,
                                   static_cast<uint64_t>(FuncCodeOffset(f)), 0};
  }
  Trace("~4");
  const uint64_t kept = SizeFunctionSymbols(w.first, filled, c->CodeBuf, codeSize);
  total -= filled - kept;
  Trace("~5");

  // ---- Data and method symbols ----
  filled = kept;
  for (const VarRecord* v = c->globalVars; Present(v); v = v->next) {
    if (!CountsAsData(v, native)) continue;
    SbinSymbol s{w.Intern(v->name), kSbinKindData, v->linkage == 2 || v->linkage == 3 ? kSbinGlobal : kSbinCommon,
                 kSbinSectionData, static_cast<uint64_t>(v->offset), 0};
    if (native && s.value >= kBssBase) {
      s.section = kSbinSectionBss;
      s.value -= kBssBase;
    }
    if (native && v->threadLocal != 0) {
      s.kind = kSbinKindTls;
      s.size = static_cast<uint64_t>(VarTlsSize(v));
    }
    w.first[filled++] = s;
  }
  const uint64_t methodsFrom = filled;
  if (w.first != nullptr) filled = AddMethodSymbols(c, w.first, filled, &w.strings);
  for (uint64_t i = methodsFrom; i < filled; ++i) w.internFailed = w.internFailed || w.first[i].name == 0;
  total = filled;
  Trace("~6");

  // ---- Sizes, anchors and the final symbols ----
  const uint64_t dataSize = c->DataSize;
  uint64_t bssSize;
  if (native) {
    bssSize = (c->Context->Image->ModuleState.BssAreaSize + 7) / 8 * 8;
  } else {
    bssSize = c->BssEnd > dataSize ? c->BssEnd - dataSize : 0;
  }
  const uint64_t anchors = native && bssSize > 0 ? 2 : 1;
  const uint64_t symbolCount = total + anchors;
  w.final = static_cast<SbinSymbol*>(w.Block(symbolCount * sizeof(SbinSymbol)));
  if (w.final == nullptr) return w.Fail("out of memory");
  w.final[0] = SbinSymbol{w.Intern(kSbinDataAnchor), kSbinKindData, kSbinLocal, kSbinSectionData, 0, 0};
  if (anchors == 2) {
    w.final[1] = SbinSymbol{w.Intern(kSbinBssAnchor), kSbinKindData, kSbinLocal, kSbinSectionBss, 0, 0};
  }
  for (uint64_t i = 0; i < total; ++i) w.final[anchors + i] = w.first[i];
  SizeSection(w.final, symbolCount, kSbinSectionData, anchors == 1 ? dataSize + bssSize : dataSize, 0, symbolCount);
  if (anchors == 2) SizeSection(w.final, symbolCount, kSbinSectionBss, bssSize, 2, 1);
  TraceHex("[cts] 4 post-CompileLL sizes: codeSize=", codeSize);
  TraceHex(" dataSize=", dataSize);
  TraceHex(" bssSize=", bssSize);
  TraceHex(" totalSymbols=", total);
  (void)RawPutNewline();

  // ---- Imports and relocations ----
  const uint64_t importCount = BuildSbinImports(c, &w.strings);
  if (importCount == kImportBuildFailed || w.internFailed) return w.Fail("out of memory");
  const uint64_t relocCount = BuildSbinRelocs(c, codeSize, dataSize);
  if (anchors == 2 && relocCount > 0) {
    const uint32_t moved = MoveBssReferences(c, relocCount, codeSize, dataSize);
    if (EngineQuietFlag == 0) {
      platform_fprintf(platform_stderr, "SBIN: bss %llu bytes, %u references on _bss_anchor\n",
                       static_cast<unsigned long long>(bssSize), moved);
      (void)platform_fflush(platform_stderr);
    }
  }

  // ---- The file ----
  SbinHeader header = MakeSbinObjectHeader(g_CompilerState.TargetArm64 != 0 ? kSbinArchArm64 : kSbinArchX64);
  header.codeSize = codeSize;
  header.dataSize = dataSize;
  header.bssSize = bssSize;
  header.relocCount = static_cast<uint32_t>(relocCount);
  header.symbolCount = static_cast<uint32_t>(symbolCount);
  header.importCount = static_cast<uint32_t>(importCount);
  header.stringsSize = static_cast<uint32_t>(w.strings.size);
  if (c->nativeMode == kNativeForm && IsRecord(DllTableList(c))) header.flags |= kSbinFlagLibraryLoader;
  header.flags |= c->nativeMode != kNativeForm ? kSbinFlagDefaultForm : kSbinFlagNativeForm;
  uint8_t headerBytes[kSbinHeaderBytes];
  EncodeSbinHeader(header, headerBytes);
  Trace("~7");
  Trace("PATH=");
  Trace(outputPath);
  (void)RawPutNewline();
  w.symbolBytes = static_cast<uint8_t*>(w.Block(symbolCount * kSbinSymbolBytes));
  if (relocCount > 0) w.relocBytes = static_cast<uint8_t*>(w.Block(relocCount * kSbinRelocBytes));
  if (w.symbolBytes == nullptr || (relocCount > 0 && w.relocBytes == nullptr)) return w.Fail("out of memory");
  for (uint64_t i = 0; i < symbolCount; ++i) EncodeSbinSymbol(w.final[i], w.symbolBytes + i * kSbinSymbolBytes);
  for (uint64_t i = 0; i < relocCount; ++i) {
    EncodeSbinReloc(GetRelocTable(c)[i], w.relocBytes + i * kSbinRelocBytes);
  }

  w.out = RawFileOpen(outputPath, 1);
  Trace("~8");
  Trace("f=");
  (void)RawPutChar(static_cast<uint8_t>('0' + w.out));
  (void)RawPutNewline();
  if (w.out == 0) {
    Trace("z");
    return w.Fail("cannot open for writing");
  }
  if (!w.Put(headerBytes, sizeof headerBytes)) return w.Fail("cannot write");
  Trace("~9");
  Trace("[cts] 5 write header: 64 bytes\n");
  if (codeSize > 0 && c->CodeBuf != nullptr) {
    if (!w.Put(c->CodeBuf, codeSize)) return w.Fail("cannot write");
    TraceHex("[cts] 6 write code section: ", codeSize);
    Trace(" bytes\n");
  } else {
    TraceHex("[cts] 6 write code section: SKIPPED (codeSize=", codeSize);
    TraceHex(" CodeBuf=", reinterpret_cast<uint64_t>(c->CodeBuf));
    Trace(")\n");
  }
  bool ok = true;
  if (dataSize > 0 && c->DataBuf != nullptr) ok = w.Put(c->DataBuf, dataSize);
  if (ok && relocCount > 0) ok = w.Put(w.relocBytes, relocCount * kSbinRelocBytes);
  ok = ok && w.Put(w.symbolBytes, symbolCount * kSbinSymbolBytes);
  if (ok && importCount > 0) ok = w.Put(SbinImportRecords(), importCount * kSbinImportBytes);
  const auto* strtab = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(w.strings.data));
  if (ok && w.strings.size > 0 && strtab != nullptr) ok = w.Put(strtab, w.strings.size);
  if (!ok) return w.Fail("cannot write");
  Trace("~a");

  if (w.sideMade) {
    uint64_t sideSize = 0;
    w.sideBytes = ReadSide(w.side, &sideSize);
    if (w.sideBytes != nullptr) {
      const int64_t appended = WriteDbgeSection(w.out, w.sideBytes, sideSize, outputPath, codeSize, w.symbolBytes,
                                                symbolCount, strtab, w.strings.size);
      if (appended < 0) return w.Fail("cannot write");
      if (appended > 0 && MarkSbinDebugSection(w.out, &header) < 0) return w.Fail("cannot write");
    }
  }
  if (w.sideMade) {
    (void)platform_unlink(w.side);
    w.sideMade = false;
  }
  // The close is checked too: a file system may report a lost write only
  // there.
  const int64_t closed = RawFileClose(w.out);
  w.out = 0;
  if (closed != 0) {
    (void)LinkRemoveFailedOutput(outputPath);
    return w.Fail("cannot write");
  }
  Trace("~b");
  uint32_t exported = 0;
  for (uint64_t i = 0; i < total; ++i) exported += w.final[anchors + i].visibility == kSbinGlobal ? 1 : 0;
  Trace("~c");
  platform_fprintf(platform_stderr, "SBIN written: %s (%u bytes code, %u bytes data, %u symbols, %u exported, %u WP-F relocs)\n",
                   outputPath, static_cast<uint32_t>(codeSize), static_cast<uint32_t>(dataSize),
                   static_cast<uint32_t>(symbolCount), exported, static_cast<uint32_t>(relocCount));
  (void)platform_fflush(platform_stderr);
  Trace("~d");
  return 1;
}

}  // namespace zav::link
