// The relocation and import records of an object (object_records.h).
#include "link/objects/object_records.h"

#include <algorithm>

#include "codegen/classes/symbol_names.h"
#include "codegen/image/module_tables.h"
#include "codegen/image/relocations.h"
#include "codegen/module/module.h"
#include "frontend/declarations/decl_words.h"
#include "link/link_io.h"
#include "link/objects/method_symbols.h"
#include "link/sbin_format.h"
#include "memory/heaps.h"

namespace zav::link {
namespace {

constexpr uint64_t kComposedBytes = 1024;
constexpr uint64_t kSymbolNameBytes = 1152;
constexpr uint64_t kNone = ~uint64_t{0};

uint8_t* g_SbinImports = nullptr;

// The name buffers of one build, given back on every way out.
struct NameBuffers {
  char* composed = static_cast<char*>(PgAllocSized(kComposedBytes));
  char* symbol = static_cast<char*>(PgAllocSized(kSymbolNameBytes));
  ~NameBuffers() {
    if (composed != nullptr) (void)PgFreeSized(composed);
    if (symbol != nullptr) (void)PgFreeSized(symbol);
  }
  NameBuffers() = default;
  NameBuffers(const NameBuffers&) = delete;
  NameBuffers& operator=(const NameBuffers&) = delete;
  bool ok() const { return composed != nullptr && symbol != nullptr; }
};

// The positions, ascending, of the code-base relocations whose section and
// site an earlier code-base relocation of the table has, written to
// `order` (room for n); their number.
uint64_t RepeatedCodeBase(const SbinReloc* table, uint64_t n, uint64_t* order) {
  uint64_t m = 0;
  for (uint64_t i = 0; i < n; ++i) {
    if (table[i].kind == kRelocCodeBase) order[m++] = i;
  }
  const auto key = [table](uint64_t i) { return uint64_t{table[i].siteSection} << 32 | table[i].site; };
  std::stable_sort(order, order + m, [&key](uint64_t x, uint64_t y) { return key(x) < key(y); });
  uint64_t repeats = 0;
  for (uint64_t k = 1; k < m; ++k) {
    if (key(order[k]) == key(order[k - 1])) order[repeats++] = order[k];
  }
  std::sort(order, order + repeats);
  return repeats;
}

bool Named(const FuncRecord* f) { return Present(f) && Present(f->name); }
bool Named(const VarRecord* v) { return Present(v) && Present(v->name); }

}  // namespace

// ---- Relocations -----------------------------------------------------------

void AddTableCodeBaseRelocs(TYantCompiler* compiler, uint64_t codeSize, uint64_t dataSize) {
  uint8_t* data = compiler->DataBuf;
  if (data == nullptr) return;
  for (const FuncRecord* f = compiler->funcList; Present(f); f = f->next) {
    const int64_t code = FuncCodeOffset(f);
    if (code <= 0 || static_cast<uint64_t>(code) >= codeSize || f->slot <= 0) continue;
    const uint64_t slot = 8 * static_cast<uint64_t>(f->slot);
    if (slot + 8 > dataSize || SbinGet64(data, slot) != 0) continue;
    SbinPut64(data, slot, static_cast<uint64_t>(code));
    AddRelocation(compiler, slot, kRelocCodeBase, 0, kSbinSectionData);
  }
}

uint64_t BuildSbinRelocs(TYantCompiler* compiler, uint64_t codeSize, uint64_t dataSize) {
  for (uint64_t i = 0; i < GetDataBaseSiteCount(compiler); ++i) {
    AddRelocation(compiler, GetDataBaseSite(compiler, i), kRelocRipData, kSbinNoSymbol, kSbinSectionCode);
  }
  AddTableCodeBaseRelocs(compiler, codeSize, dataSize);
  const uint64_t n = GetRelocCount(compiler);
  if (n == 0) return 0;
  SbinReloc* table = GetRelocTable(compiler);
  auto* repeats = static_cast<uint64_t*>(AllocS(static_cast<int64_t>(n * 8)));
  const uint64_t repeatCount = repeats != nullptr ? RepeatedCodeBase(table, n, repeats) : 0;
  uint64_t out = 0;
  uint64_t next = 0;
  for (uint64_t i = 0; i < n; ++i) {
    bool repeat = false;
    if (repeats != nullptr) {
      repeat = next < repeatCount && repeats[next] == i;
      if (repeat) ++next;
    } else if (table[i].kind == kRelocCodeBase) {
      for (uint64_t j = 0; j < out && !repeat; ++j) {
        repeat = table[j].kind == kRelocCodeBase && table[j].siteSection == table[i].siteSection &&
                 table[j].site == table[i].site;
      }
    }
    if (repeat) continue;
    if (out != i) table[out] = table[i];
    ++out;
  }
  if (repeats != nullptr) FreeS(repeats);
  SetRelocCount(compiler, out);
  return out;
}

// ---- Imports ---------------------------------------------------------------

int64_t IsImportedCall(const CallRecord* call) {
  const FuncRecord* f = call->Callee;
  if (!Named(f)) return 0;
  if (FuncCodeOffset(f) != -1 && !FuncMarkedExternal(f)) return 0;
  if (call->Site == -1 || call->Site == 0) return 0;
  return 1;
}

void MakeImportName(TYantCompiler* compiler, const FuncRecord* f, char* name, char* out) {
  uint64_t n = SbinStrLen(f->name);
  uint64_t pos = 0;
  const ClassRecord* cls = f->ownerClass;
  if (Present(cls) && Present(cls->name)) {
    const uint64_t classLength = SbinStrLen(cls->name);
    if (classLength + 2 + n < kComposedBytes) {
      LinkMemCpy(name, cls->name, classLength);
      name[classLength] = ':';
      name[classLength + 1] = ':';
      pos = classLength + 2;
    }
  }
  if (pos + n >= kComposedBytes) n = kComposedBytes - 1 - pos;
  LinkMemCpy(name + pos, f->name, n);
  name[pos + n] = 0;
  MakeNativeSymbolName(compiler, name, f, out, kSymbolNameBytes);
}

void PutSbinImport(uint8_t* array, uint64_t index, uint32_t name, uint32_t flags, uint64_t site) {
  uint8_t* r = array + index * kSbinImportBytes;
  SbinPut32(r, 0, name);
  SbinPut32(r, 4, 0);
  SbinPut32(r, 8, flags);
  SbinPut32(r, 12, site);
}

const uint8_t* SbinImportRecords() { return g_SbinImports; }

uint64_t BuildSbinImports(TYantCompiler* compiler, SbinStrTab* strtab) {
  uint64_t calls = 0;
  for (const CallRecord* r = GetImportRefList(compiler); Present(r); r = r->Next) calls += IsImportedCall(r);
  const uint64_t nativeSlots = GetFnTableSlotCount(compiler);
  const uint64_t fixups = GetCallFixupCount(compiler);
  const uint64_t fnSlots = GetDataFuncFixupCount(compiler);
  const uint64_t dataRefs = GetExternDataRefCount(compiler);
  const uint64_t dataSlots = GetExternDataFixupCount(compiler);
  const uint64_t total = calls + nativeSlots + fixups + fnSlots + dataRefs + dataSlots;
  if (total == 0) return 0;

  NameBuffers names;
  auto* records = static_cast<uint8_t*>(AllocSFill(static_cast<int64_t>(total * kSbinImportBytes), 0));
  if (records == nullptr || !names.ok()) {
    if (records != nullptr) (void)FreeS(records);
    return kImportBuildFailed;
  }
  LinkMemSet(records, 0, total * kSbinImportBytes);
  if (g_SbinImports != nullptr) (void)FreeS(g_SbinImports);
  g_SbinImports = records;

  uint64_t k = 0;
  auto functionName = [&](const FuncRecord* f) {
    MakeImportName(compiler, f, names.composed, names.symbol);
    return StrTabAdd(strtab, names.symbol);
  };
  for (const CallRecord* r = GetImportRefList(compiler); Present(r); r = r->Next) {
    if (IsImportedCall(r) == 0) continue;
    PutSbinImport(records, k++, functionName(r->Callee), kSbinKindFunction, static_cast<uint64_t>(r->Site));
  }
  for (uint64_t i = 0; i < nativeSlots; ++i) {
    const FuncRecord* f = GetFnTableSlotFunc(compiler, i);
    if (!Named(f)) continue;
    PutSbinImport(records, k++, functionName(f), kImportNativeSlot | kSbinKindFunction, 8 * i);
  }
  for (uint64_t i = 0; i < fixups; ++i) {
    const FuncRecord* f = GetCallFixupFunc(compiler, i);
    if (!Named(f)) continue;
    uint32_t flags = kImportPcrel | kSbinKindFunction;
    if (GetCallFixupTarget(compiler, i) != 0) {
      flags |= kImportAddress;
      if (IsWeakName(compiler, f->name) != 0) flags |= kImportWeak;
    }
    PutSbinImport(records, k++, functionName(f), flags, GetCallFixupSite(compiler, i));
  }
  for (uint64_t i = 0; i < dataSlots; ++i) {
    const VarRecord* v = GetExternDataFixupVar(compiler, i);
    const uint64_t site = GetExternDataFixupOffset(compiler, i);
    if (!Named(v) || site == kNone) continue;
    PutSbinImport(records, k++, StrTabAdd(strtab, v->name), kImportDataSlot | kSbinKindData, site);
  }
  for (uint64_t i = 0; i < dataRefs; ++i) {
    const VarRecord* v = GetExternDataRefVar(compiler, i);
    const uint64_t site = GetExternDataRefSite(compiler, i);
    if (!Named(v) || site == kNone) continue;
    const uint32_t kind = v->threadLocal != 0 ? kSbinKindTls : kSbinKindData;
    PutSbinImport(records, k++, StrTabAdd(strtab, v->name), kImportPcrel | kind, site);
  }
  for (uint64_t i = 0; i < fnSlots; ++i) {
    const FuncRecord* f = GetDataFuncFixupFunc(compiler, i);
    const uint64_t site = GetDataFuncFixupOffset(compiler, i);
    if (!Named(f) || site == kNone) continue;
    uint32_t flags = kImportDataSlot | kSbinKindFunction;
    if (GetDataFuncFixupFlag(compiler, i) != 0) flags |= kImportAddress;
    PutSbinImport(records, k++, functionName(f), flags, site);
  }
  return k;
}

}  // namespace zav::link
