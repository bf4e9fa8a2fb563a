// The C interface handed to plug-ins: ZavPluginApi, 37 pairs {name, entry}
// in their fixed order and a null pair. Every entry is a plain C function
// of the platform convention; any thread may call any entry (a thread
// without a context gets one from the executive on first use).
//
// The entries that read the executive's tables ensure a current executive
// first; GetArrCount, GetArrItem and GetObjFileInd hold the executive
// semaphore only while they read. IncObjRef ensures a current executive and
// stays lock-free; TryToFreeObject ensures one and holds the executive
// semaphore around the release, as the object layer expects of its callers.
#include "exec/detail/exec_internal.h"
#include "text/text.h"

namespace zav {
namespace {

constexpr uint64_t kPage = 4096;

// The header of the array a variant names, under the semaphore; null when
// the variant is no array or names none.
VarrayHeader* ArrayHeader(TScriptExec* exec, const Variant* v) {
  if ((v->type & kVariantTypeMask) != kTypeArray || v->value == 0) return nullptr;
  if (v->value > exec->VarrayCount || exec->VarrayTbl == 0) return nullptr;
  const uint64_t word = reinterpret_cast<const uint64_t*>(exec->VarrayTbl)[v->value - 1];
  return VarrayHdrUsable(word) != 0 ? reinterpret_cast<VarrayHeader*>(word) : nullptr;
}

}  // namespace
}  // namespace zav

using namespace zav;

extern "C" {

FaultPreHook volatile g_FaultPreHook = nullptr;
FaultExitHook volatile g_FaultExitHook = nullptr;
PluginBinaryDataHooks g_PluginBinaryData = {nullptr, nullptr, nullptr};

uint64_t Plugin_GetArrCount(const Variant* v) {
  TScriptExec* exec = EnsureCurExec();
  if (exec == nullptr || v == nullptr || (v->type & kVariantTypeMask) != kTypeArray || v->value == 0) return 0;
  ExecSemScope scope = ExecSemEnter(exec, false, true);
  const VarrayHeader* h = ArrayHeader(exec, v);
  const uint64_t count = h != nullptr ? h->ArrNum : 0;
  ExecSemLeave(exec, scope);
  return count;
}

uint64_t Plugin_GetArrItem(const Variant* v, int64_t index, uint64_t* address, uint64_t* type) {
  TScriptExec* exec = EnsureCurExec();
  if (exec == nullptr || v == nullptr || (v->type & kVariantTypeMask) != kTypeArray || v->value == 0) return 0;
  ExecSemScope scope = ExecSemEnter(exec, false, true);
  VarrayHeader* h = ArrayHeader(exec, v);
  uint64_t found = 0;
  if (h != nullptr && index >= 0 && static_cast<uint64_t>(index) < h->ArrNum) {
    Variant* cell = VarrayCells(h) + index;
    const uint64_t t = cell->type & kVariantTypeMask;
    if (t != 0) {
      if (type != nullptr) *type = t;
      if (address != nullptr) *address = reinterpret_cast<uint64_t>(&cell->value);
      found = 1;
    }
  }
  ExecSemLeave(exec, scope);
  return found;
}

uint64_t Plugin_GetFileInd() { return ExecThreadGlobals()->CurModuleFI; }

uint64_t Plugin_GetObjFileInd(uint64_t, uint64_t object) {
  TScriptExec* exec = EnsureCurExec();
  if (exec == nullptr || object == 0) return 0;
  const uint64_t number = *reinterpret_cast<const uint64_t*>(object);
  ExecSemScope scope = ExecSemEnter(exec, false, true);
  const ObjEntry* entry = number != 0 ? exec->GetObject(number - 1) : nullptr;
  const auto* record = entry != nullptr ? reinterpret_cast<const ModuleClassRecord*>(entry->Class) : nullptr;
  const uint64_t fi = record != nullptr ? record->module : 0;
  ExecSemLeave(exec, scope);
  return fi;
}

uint64_t Plugin_GetWindDescr(uint64_t) { return 0; }

void* Plugin_alloc(uint64_t size) { return AllocS(static_cast<int64_t>(size)); }
int64_t Plugin_free(void* block) { return FreeS(block); }
void* Plugin_alloc_ma(uint64_t size, uint64_t, uint64_t) { return AllocS(static_cast<int64_t>(size)); }
int64_t Plugin_free_ma(void* block, uint64_t, uint64_t) { return FreeS(block); }

void* Plugin_alloc_buf(uint64_t size) {
  return PgMemoryAlloc(static_cast<int64_t>(size / kPage + (size % kPage != 0 ? 1 : 0)));
}
int64_t Plugin_free_buf(void* block) { return PgMemoryFree(block); }
void* Plugin_alloc_buf_ma(uint64_t size, uint64_t, uint64_t) { return Plugin_alloc_buf(size); }
int64_t Plugin_free_buf_ma(void* block, uint64_t, uint64_t) { return PgMemoryFree(block); }

void* Plugin_realloc(void* block, uint64_t size) {
  void* fresh = AllocS(static_cast<int64_t>(size));
  if (block == nullptr) return fresh;
  // The S heap's header before the payload: magic, total (payload, guard).
  const uint32_t total = reinterpret_cast<const uint32_t*>(block)[-1];
  const uint64_t usable = total > 16 ? total - 16 : 0;
  CopyBytes(fresh, block, usable < size ? usable : size);
  FreeS(block);
  return fresh;
}

// The store's binary data, through the entries the store layer set.
uint64_t Plugin_CorvReadBinData(void* handle, void* buffer, uint64_t length, uint64_t offset) {
  auto* read = __atomic_load_n(&g_PluginBinaryData.read, __ATOMIC_ACQUIRE);
  return read != nullptr ? read(handle, buffer, length, offset) : 0;
}
uint64_t Plugin_CorvWriteBinData(void* handle, const void* buffer, uint64_t length, uint64_t offset) {
  auto* write = __atomic_load_n(&g_PluginBinaryData.write, __ATOMIC_ACQUIRE);
  return write != nullptr ? write(handle, buffer, length, offset) : 0;
}
uint64_t Plugin_CorvGetBinSize(void* handle, uint64_t* size) {
  auto* getSize = __atomic_load_n(&g_PluginBinaryData.getSize, __ATOMIC_ACQUIRE);
  return getSize != nullptr ? getSize(handle, size) : 0;
}

char* Plugin_alloc_ch(uint64_t* var, uint64_t size) { return AllocCh(var, static_cast<int64_t>(size)); }
int64_t Plugin_realloc_ch(uint64_t* var, uint64_t size) {
  if (*var == 0 || *var == ~uint64_t{0}) {
    *var = 0;
    return AllocCh(var, static_cast<int64_t>(size)) != nullptr ? 0 : -1;
  }
  return ReallocCh(var, static_cast<int64_t>(size));
}
int64_t Plugin_free_ch(uint64_t* var) { return FreeCh(var); }

void* Plugin_memcpy(void* dst, const void* src, uint64_t count) {
  CopyBytes(dst, src, count);
  return dst;
}

uint64_t Plugin_ExecEq_Variant(Variant* dst, const Variant* src) {
  (void)EnsureCurExec();
  (void)ExecEq_Variant(dst, src);
  return 0;
}

uint64_t Plugin_GetCurExec(TScriptExec** out) {
  *out = reinterpret_cast<TScriptExec*>(ExecThreadGlobals()->CurExec);
  return 0;
}
uint64_t Plugin_SetCurExec(TScriptExec* exec) {
  PutCurExec(ExecThreadGlobals(), reinterpret_cast<uint64_t>(exec));
  return 0;
}

uint64_t Plugin_CeWaitForSemaphore(uint64_t sem) { return CeWaitForSemaphore(sem); }
uint64_t Plugin_CeSetSemaphore(uint64_t sem, uint64_t code) {
  return CeSetSemaphore(sem, static_cast<uint32_t>(code));
}

uint64_t Plugin_IncObjRef(uint64_t object) {
  (void)EnsureCurExec();
  (void)IncObjRef(object);
  return 0;
}

uint64_t Plugin_TryToFreeObject(uint64_t object) {
  TScriptExec* exec = EnsureCurExec();
  if (exec == nullptr) return 0;
  ExecSemScope scope = ExecSemEnter(exec, false, true);
  const uint64_t result = TryToFreeObject(object);
  ExecSemLeave(exec, scope);
  return result;
}

int64_t SetFaultHooks(FaultPreHook pre_hook, FaultExitHook exit_hook) {
  g_FaultPreHook = pre_hook;
  g_FaultExitHook = exit_hook;
  return 1;
}

#define ZAV_API(name, fn) {name, reinterpret_cast<uint64_t>(&fn)}
const ZavPluginApiPair ZavPluginApi[38] = {
    ZAV_API("GetArrItem", Plugin_GetArrItem),
    ZAV_API("GetArrCount", Plugin_GetArrCount),
    ZAV_API("GetFuncOff", GetFuncOff),
    ZAV_API("CallFunc", PluginCallFunc),
    ZAV_API("GetFileInd", Plugin_GetFileInd),
    ZAV_API("GetObjFileInd", Plugin_GetObjFileInd),
    ZAV_API("ExecThrCallFunc", ExecThrCallFunc),
    ZAV_API("ThrCallFunc", ThrCallFunc),
    ZAV_API("CallZAV", CallZAV),
    ZAV_API("GetVirtualSlot", GetVirtualSlot),
    ZAV_API("CallZAVBySlot", CallZAVBySlot),
    ZAV_API("AllocTC", AllocTC),
    ZAV_API("GetWindDescr", Plugin_GetWindDescr),
    ZAV_API("alloc", Plugin_alloc),
    ZAV_API("free", Plugin_free),
    ZAV_API("alloc_ma", Plugin_alloc_ma),
    ZAV_API("free_ma", Plugin_free_ma),
    ZAV_API("alloc_buf", Plugin_alloc_buf),
    ZAV_API("free_buf", Plugin_free_buf),
    ZAV_API("alloc_buf_ma", Plugin_alloc_buf_ma),
    ZAV_API("free_buf_ma", Plugin_free_buf_ma),
    ZAV_API("realloc", Plugin_realloc),
    ZAV_API("CorvReadBinData", Plugin_CorvReadBinData),
    ZAV_API("CorvWriteBinData", Plugin_CorvWriteBinData),
    ZAV_API("CorvGetBinSize", Plugin_CorvGetBinSize),
    ZAV_API("alloc_ch", Plugin_alloc_ch),
    ZAV_API("realloc_ch", Plugin_realloc_ch),
    ZAV_API("free_ch", Plugin_free_ch),
    ZAV_API("memcpy", Plugin_memcpy),
    ZAV_API("ExecEq_Variant", Plugin_ExecEq_Variant),
    ZAV_API("GetCurExec", Plugin_GetCurExec),
    ZAV_API("SetCurExec", Plugin_SetCurExec),
    ZAV_API("CeWaitForSemaphore", Plugin_CeWaitForSemaphore),
    ZAV_API("CeSetSemaphore", Plugin_CeSetSemaphore),
    ZAV_API("IncObjRef", Plugin_IncObjRef),
    ZAV_API("TryToFreeObject", Plugin_TryToFreeObject),
    ZAV_API("SetFaultHooks", SetFaultHooks),
    {nullptr, 0},
};
#undef ZAV_API
static_assert(sizeof(ZavPluginApi) == 608);

}  // extern "C"
