// The object writer's tables of a compilation (module_tables.h) and the
// method tables and static storage of the module's data.
#include "codegen/image/module_tables.h"

#include "codegen/code_buffer/code_buffer.h"
#include "codegen/compile_context.h"
#include "codegen/image/image_context.h"
#include "codegen/detail/requests.h"
#include "codegen/image/relocations.h"
#include "platform/platform.h"
#include "text/text.h"

namespace zav {

namespace {

constexpr uint64_t kDataFuncFirst = 64;
constexpr uint64_t kFnTableFirst = 32;
constexpr uint64_t kExternFixupFirst = 16;
constexpr uint64_t kExternRefFirst = 32;
constexpr uint64_t kDataBaseFirst = 32;
constexpr uint64_t kAllOnes = ~uint64_t{0};

// The tables of the compilation the compiler runs.
ModuleTables& Tables(const TYantCompiler* c) { return c->Context->Image->ModuleTables; }

// Room for one more entry: the first capacity, then twice the old one,
// the old entries copied (the new array zero-filled first when asked).
// False when the allocation fails; the table is then unchanged.
bool Grow(const ModuleTables& tables, GrowTable& t, uint64_t entrySize, uint64_t first, bool zeroed) {
  if (t.count + 1 <= t.capacity) return true;
  const uint64_t capacity = t.capacity == 0 ? first : t.capacity * 2;
  void* (*alloc)(uint64_t) = tables.Alloc != nullptr ? tables.Alloc : platform_malloc;
  void* entries = capacity > kAllOnes / entrySize ? nullptr : alloc(capacity * entrySize);
  if (entries == nullptr) return false;
  if (zeroed) g_StrUtil.ZeroMem(entries, capacity * entrySize);
  if (t.count != 0) CopyBytes(entries, t.entries, t.count * entrySize);
  platform_free(t.entries);
  t.entries = entries;
  t.capacity = capacity;
  return true;
}

template <typename T>
T* Entries(const GrowTable& t) {
  return static_cast<T*>(t.entries);
}

// The compilation fails: the entry cannot be kept.
void CannotGrow(TYantCompiler* c) {
  if (c != nullptr) c->ReportError(kMsgTableCannotGrow);
}

void Free(GrowTable& t) {
  platform_free(t.entries);
  t = GrowTable{};
}

int64_t AppendDataFuncFixup(TYantCompiler* c, uint64_t offset, FuncRecord* f, uint64_t flag) {
  GrowTable& t = Tables(c).DataFuncFixups;
  if (!Grow(Tables(c), t, sizeof(DataFuncFixup), kDataFuncFirst, false)) {
    CannotGrow(c);
    return 0;
  }
  Entries<DataFuncFixup>(t)[t.count++] = DataFuncFixup{offset, f, flag};
  return 1;
}

bool SameName(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return false;
  while (*a != 0 && *a == *b) ++a, ++b;
  return *a == *b;
}

bool Present(const void* p) { return reinterpret_cast<uintptr_t>(p) >= 4096; }

}  // namespace

// ---- Data-function fixups and the function table ---------------------------

int64_t AddDataFuncFixup(TYantCompiler* c, uint64_t offset, FuncRecord* f) {
  return AppendDataFuncFixup(c, offset, f, 0);
}

int64_t AddInitFuncFixup(TYantCompiler* c, uint64_t offset, FuncRecord* f) {
  return AppendDataFuncFixup(c, offset, f, 1);
}

uint64_t GetDataFuncFixupCount(const TYantCompiler* c) { return Tables(c).DataFuncFixups.count; }

uint64_t GetDataFuncFixupOffset(const TYantCompiler* c, uint64_t i) {
  const GrowTable& t = Tables(c).DataFuncFixups;
  return i < t.count ? Entries<DataFuncFixup>(t)[i].DataOffset : kAllOnes;
}

FuncRecord* GetDataFuncFixupFunc(const TYantCompiler* c, uint64_t i) {
  const GrowTable& t = Tables(c).DataFuncFixups;
  return i < t.count ? Entries<DataFuncFixup>(t)[i].Func : nullptr;
}

uint64_t GetDataFuncFixupFlag(const TYantCompiler* c, uint64_t i) {
  const GrowTable& t = Tables(c).DataFuncFixups;
  return i < t.count ? Entries<DataFuncFixup>(t)[i].FromInitializer : 0;
}

int64_t AddFnTableSlot(TYantCompiler* c, FuncRecord* f) {
  if (f == nullptr || f->name == nullptr) return -1;
  GrowTable& t = Tables(c).FnTableSlots;
  for (uint64_t i = 0; i < t.count; ++i) {
    if (SameName(Entries<FuncRecord*>(t)[i]->name, f->name)) return static_cast<int64_t>(i);
  }
  if (!Grow(Tables(c), t, sizeof(FuncRecord*), kFnTableFirst, true)) return -1;
  Entries<FuncRecord*>(t)[t.count] = f;
  return static_cast<int64_t>(t.count++);
}

FuncRecord* GetFnTableSlotFunc(const TYantCompiler* c, uint64_t i) {
  const GrowTable& t = Tables(c).FnTableSlots;
  return i < t.count ? Entries<FuncRecord*>(t)[i] : nullptr;
}

uint64_t GetFnTableSlotCount(const TYantCompiler* c) { return Tables(c).FnTableSlots.count; }

void ClearFnTableSlots(TYantCompiler* c) { Free(Tables(c).FnTableSlots); }

// ---- Extern data and the data base ------------------------------------------

void AddExternDataFixup(TYantCompiler* c, const VarRecord* var, uint64_t offset) {
  if (var == nullptr) return;
  GrowTable& t = Tables(c).ExternFixups;
  if (!Grow(Tables(c), t, sizeof(ExternDataFixup), kExternFixupFirst, false)) return CannotGrow(c);
  Entries<ExternDataFixup>(t)[t.count++] = ExternDataFixup{var, offset};
}

uint64_t GetExternDataFixupCount(const TYantCompiler* c) { return Tables(c).ExternFixups.count; }

const VarRecord* GetExternDataFixupVar(const TYantCompiler* c, uint64_t i) {
  const GrowTable& t = Tables(c).ExternFixups;
  return i < t.count ? Entries<ExternDataFixup>(t)[i].Var : nullptr;
}

uint64_t GetExternDataFixupOffset(const TYantCompiler* c, uint64_t i) {
  const GrowTable& t = Tables(c).ExternFixups;
  return i < t.count ? Entries<ExternDataFixup>(t)[i].DataOffset : kAllOnes;
}

void AddExternDataRef(TYantCompiler* c, const VarRecord* var, uint64_t site) {
  if (var == nullptr) return;
  GrowTable& t = Tables(c).ExternRefs;
  if (!Grow(Tables(c), t, sizeof(ExternDataRef), kExternRefFirst, false)) return CannotGrow(c);
  Entries<ExternDataRef>(t)[t.count++] = ExternDataRef{var, site};
}

uint64_t GetExternDataRefCount(const TYantCompiler* c) { return Tables(c).ExternRefs.count; }

const VarRecord* GetExternDataRefVar(const TYantCompiler* c, uint64_t i) {
  const GrowTable& t = Tables(c).ExternRefs;
  return i < t.count ? Entries<ExternDataRef>(t)[i].Var : nullptr;
}

uint64_t GetExternDataRefSite(const TYantCompiler* c, uint64_t i) {
  const GrowTable& t = Tables(c).ExternRefs;
  return i < t.count ? Entries<ExternDataRef>(t)[i].Site : kAllOnes;
}

void ResetExternDataRefs(CompileContext& cx) {
  cx.Image->ModuleTables.ExternRefs.count = 0;
  cx.Image->PendingRefs.ExternCount = 0;
}

void AddDataBaseSite(TYantCompiler* c, uint64_t site) {
  if (c->CodePos != c->CodeSize) return;
  GrowTable& t = Tables(c).DataBaseSites;
  if (!Grow(Tables(c), t, sizeof(uint64_t), kDataBaseFirst, true)) return CannotGrow(c);
  Entries<uint64_t>(t)[t.count++] = site;
}

uint64_t GetDataBaseSiteCount(const TYantCompiler* c) { return Tables(c).DataBaseSites.count; }

uint64_t GetDataBaseSite(const TYantCompiler* c, uint64_t i) {
  const GrowTable& t = Tables(c).DataBaseSites;
  return i < t.count ? Entries<uint64_t>(t)[i] : kAllOnes;
}

void ResetDataBaseSites(TYantCompiler* c) { Free(Tables(c).DataBaseSites); }

ClassRecord* GetClassList(const TYantCompiler* c) { return c->classList; }

DllImportRecord* GetDllTableList(const TYantCompiler* c) { return c->dllRecords; }

CallRecord* GetImportRefList(const TYantCompiler* c) { return c->ImportRefList; }

void FreeModuleTables(ModuleTables& tables) {
  Free(tables.DataFuncFixups);
  Free(tables.FnTableSlots);
  Free(tables.ExternFixups);
  Free(tables.ExternRefs);
  Free(tables.DataBaseSites);
}

// ---- Method tables and static storage --------------------------------------

uint64_t PlaceDataConstant(TYantCompiler* c, ClassRecord* cls) {
  if (!IsNativeCode(c) || !Present(cls)) return 0;
  const int64_t n = cls->virtualCount;
  if (n < 1) return 0;
  if (cls->methodTablePlaced != 0) return cls->methodTableOff;
  const auto slots = static_cast<uint64_t>(n);
  ReserveDataSpace(c, (slots + 2) * 8);
  if (c->DataBuf == nullptr) return 0;
  while (c->DataSize % 8 != 0) c->DataBuf[c->DataSize++] = 0;
  const uint64_t off = c->DataSize;
  g_StrUtil.ZeroMem(c->DataBuf + off, slots * 8);
  c->DataSize += slots * 8;
  cls->methodTableOff = off;
  cls->methodTablePlaced = 1;
  uint64_t visited = 0;
  for (FuncRecord* m = cls->methods; Present(m) && visited < 100000; m = m->next, ++visited) {
    const int64_t slot = m->virtualNumber;
    const bool takes = m->virtualKind == 1 || (m->virtualKind == 0 && slot >= 1);
    if (!takes || slot < 1 || slot > n) continue;
    FuncRecord* f = m;
    for (int steps = 0; Present(f) && !(Present(f->name) && Present(FuncImportSource(f))) &&
                        FuncOverrides(f) != nullptr && steps < 64;
         ++steps) {
      f = FuncOverrides(f);
    }
    if (!Present(f) || f->pureVirtual != 0) continue;
    if (!Present(f->name) || !Present(FuncImportSource(f))) continue;
    if (AddDataFuncFixup(c, off + static_cast<uint64_t>(slot - 1) * 8, f) == 0) return off;
  }
  return off;
}

// The block lies at BssEnd. In native code the globals live in the
// initialised data and constants follow them there, so a block placed
// behind them would overlap what is appended later: native code takes its
// block at the end of the data, zero-filled, and the data grows over it.
uint64_t ReserveBssSpace(TYantCompiler* c, uint64_t size) {
  if (IsNativeCode(c) && c->DataSize != 0) {
    if (c->DataSize > c->BssEnd) c->BssEnd = c->DataSize;
    const uint64_t offset = c->BssEnd;
    c->BssEnd += size;
    ReserveDataSpace(c, c->BssEnd - c->DataSize);
    if (c->DataBuf == nullptr) return offset;
    g_StrUtil.ZeroMem(c->DataBuf + c->DataSize, c->BssEnd - c->DataSize);
    c->DataSize = c->BssEnd;
    return offset;
  }
  const uint64_t old = c->BssEnd;
  c->BssEnd = old + size;
  return old;
}

}  // namespace zav
