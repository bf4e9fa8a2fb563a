// Lookups by name for calls and accesses that compiled code resolves at run
// time: the global function of a name over all modules (service 120), the
// once-only binding of a module's imported globals (service 112), the
// method of a name in a class and through its bases, and the empty value of
// a failed member read.
//
// A class's method list and base-class list are read through the image's
// record views (ImageMethodRecord, ImageClassLink in exec/modules/module_image.h);
// a base's class number counts in the class's own module.
#include "exec/detail/exec_internal.h"
#include "exec/detail/late_binding_internal.h"
#include "text/text.h"

namespace zav {
namespace {

constexpr uint64_t kSplitScan = 256;
constexpr int64_t kReportBytes = 4000;
constexpr uint64_t kMaxBaseDepth = 16;

alignas(16) uint8_t g_EmptyMemberArea[64];

// The source name of the not-found report: the running module's name, else
// the thread's site source, else "?".
const char* ReportSource(const ExecTableBlock* g) {
  if (const char* running = exec::ScriptRunningSource()) return running;
  const auto* site = reinterpret_cast<const char*>(g->SiteSource);
  if (site != nullptr && site[0] != 0) return site;
  return "?";
}

// A call site's cells in the module's data: the callee's descriptor and the
// index of the module it was found in. Compiled code reaches them through
// its context's data word; the same offset in the context's function-pointer
// table holds the thread's own pair for the call, which the declaration
// check reads, and the two words after it the call target.
constexpr uint64_t kCallSiteEntryBytes = 32;
constexpr uint64_t kCellFloorReports = 10;
uint64_t g_CellFloorReports = 0;

// The cells keep a callee found outside the first module for every later
// call of the site; they are filled once, under the lock, the descriptor
// before the module index, and read in the opposite order, so a module
// index that is not 0 always comes with its own descriptor. Cells whose
// words are not aligned are read under the lock too. A thread's copy of
// the module's data takes each word whole but in no order of these two:
// a copy may hold either without the other, and a pair with a 0 in it is
// no callee (the name is looked up again and the copy's cells filled).
PlatformMutex g_CalleeCacheLock = {};
void LockCalleeCache() { platform_pthread_mutex_lock(&g_CalleeCacheLock); }
void UnlockCalleeCache() { platform_pthread_mutex_unlock(&g_CalleeCacheLock); }
// A child of a fork goes on with the cells as the forking thread left them,
// which held the lock across the fork.
void CalleeCacheForkChild() { g_CalleeCacheLock = {}; }
const int kCalleeCacheForkHandler =
    platform_pthread_atfork(LockCalleeCache, UnlockCalleeCache, CalleeCacheForkChild);

bool Aligned(const uint64_t* cell) { return (reinterpret_cast<uint64_t>(cell) & 7) == 0; }

bool TakeCachedCallee(uint64_t* descriptor, uint64_t* module, uint64_t* pair) {
  if (descriptor == nullptr || module == nullptr) return false;
  uint64_t d = 0;
  uint64_t m = 0;
  if (Aligned(descriptor) && Aligned(module)) {
    m = __atomic_load_n(module, __ATOMIC_ACQUIRE);
    if (m == 0) return false;
    d = __atomic_load_n(descriptor, __ATOMIC_RELAXED);
  } else {
    LockCalleeCache();
    m = LoadWordAt(module);
    d = LoadWordAt(descriptor);
    UnlockCalleeCache();
  }
  if (m == 0 || d == 0 || d == ~uint64_t{0}) return false;
  StoreWordAt(pair, d);
  StoreWordAt(pair + 1, m);
  return true;
}

void CacheCallee(uint64_t* descriptor, uint64_t* module, uint64_t found, uint64_t index) {
  if (descriptor == nullptr || module == nullptr) return;
  LockCalleeCache();
  if (LoadWordAt(module) == 0) {
    if (Aligned(descriptor) && Aligned(module)) {
      __atomic_store_n(descriptor, found, __ATOMIC_RELAXED);
      __atomic_store_n(module, index, __ATOMIC_RELEASE);
    } else {
      StoreWordAt(descriptor, found);
      StoreWordAt(module, index);
    }
  }
  UnlockCalleeCache();
}

}  // namespace

namespace exec {

uint64_t* ThreadSiteWords(const ThreadContext* tc, const uint64_t* cells, uint64_t bytes) {
  if (tc == nullptr || cells == nullptr) return nullptr;
  const uint64_t data = tc->ModuleData;
  const uint64_t at = reinterpret_cast<uint64_t>(cells);
  if (data == 0 || at < data) return nullptr;
  const uint64_t offset = at - data;
  const uint64_t size = GetThreadFptSize(tc);
  if (tc->FptPtr != 0 && size >= bytes && offset <= size - bytes)
    return reinterpret_cast<uint64_t*>(tc->FptPtr + offset);
  return nullptr;
}

uint64_t* ThreadCallSiteCells(const ThreadContext* tc, const uint64_t* cells, uint64_t line) {
  if (tc == nullptr || cells == nullptr || tc->ModuleData == 0 ||
      reinterpret_cast<uint64_t>(cells) < tc->ModuleData)
    return nullptr;
  if (uint64_t* own = ThreadSiteWords(tc, cells, kCallSiteEntryBytes)) return own;
  const uint64_t offset = reinterpret_cast<uint64_t>(cells) - tc->ModuleData;
  const uint64_t size = GetThreadFptSize(tc);
  if (__atomic_fetch_add(&g_CellFloorReports, 1, __ATOMIC_RELAXED) < kCellFloorReports) {
    platform_fprintf(platform_stderr,
                     "[FPT-FLOOR] call-site cell off=0x%lx is past this thread's func-ptr table "
                     "(%lu B) - call refused (string %lu)\n",
                     static_cast<unsigned long>(offset), static_cast<unsigned long>(size),
                     static_cast<unsigned long>(line));
  }
  ReportHaltError("Incorrect function call", static_cast<int64_t>(line));
  FatalScriptStop();
  return nullptr;
}

ModuleClassRecord* ClassOfModule(TScriptExec* exec, uint64_t fi, uint64_t number) {
  if (exec == nullptr || exec->ModuleTable == nullptr || fi >= exec->ModuleCount) return nullptr;
  const ModuleRecord& m = exec->ModuleTable[fi];
  if (number == 0 || number > m.classCount || m.classes == 0) return nullptr;
  return reinterpret_cast<ModuleClassRecord*>(m.classes) + (number - 1);
}

int64_t FindMethodInClass(const ModuleClassRecord* c, const char* name) {
  if (c == nullptr || c->methods == 0 || name == nullptr) return -1;
  ImageMethodRecord m{c->methods + kImageTableCountBytes};
  const uint64_t count = ImageU64(c->methods);
  for (uint64_t i = 0; i < count; ++i, m.Next()) {
    const char* text = m.Name();
    if (g_StrUtil.CmpPrefix(&text, name, m.NameLength(), 1) == 1)
      return static_cast<int64_t>(m.Offset());
  }
  return -1;
}

ModuleClassRecord* FindMethodInBases(TScriptExec* exec, const ModuleClassRecord* c,
                                     const char* name, uint64_t* out, uint64_t depth) {
  if (exec == nullptr || c == nullptr || c->bases == 0 || depth > kMaxBaseDepth) return nullptr;
  const uint64_t fi = c->module;
  if (fi >= exec->ModuleCount) return nullptr;
  const ModuleRecord& m = exec->ModuleTable[fi];
  const uint64_t count = ImageU64(c->bases);
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t number = ClassBaseNumber(c, i);
    if (number == 0 || number > m.classCount) continue;
    ModuleClassRecord* b = reinterpret_cast<ModuleClassRecord*>(m.classes) + (number - 1);
    if (b->sharing == kShareShared) {
      ModuleClassRecord* def =
          ClassOfModule(exec, b->defModule, static_cast<uint64_t>(b->defClassNo));
      if (b->defClassNo > 0 && def != nullptr) b = def;
    }
    const int64_t off = FindMethodInClass(b, name);
    if (off != -1 && off != 0) {
      if (out != nullptr) *out = static_cast<uint64_t>(off);
      return b;
    }
    ModuleClassRecord* found = FindMethodInBases(exec, b, name, out, depth + 1);
    if (found != nullptr) return found;
  }
  return nullptr;
}

}  // namespace exec
}  // namespace zav

using namespace zav;

extern "C" {

void ResolveGlobalFuncByNameWith(const char* name, uint64_t* descriptor, uint64_t* module,
                                 uint64_t line, ThreadContext* tc) {
  char head[kSplitScan];
  const char* lookup = name;
  const char* caller = nullptr;
  if (name != nullptr) {
    for (uint64_t i = 0; i < kSplitScan && name[i] != 0; ++i) {
      if (name[i] != 1) continue;
      CopyBytes(head, name, i);
      head[i] = 0;
      lookup = head;
      caller = name + i + 1;
      break;
    }
  }
  // Called from compiled code, the two words are the call site's cells in
  // the module's data, which every thread running the call shares: the
  // answer of this call goes to the thread's own pair, and the cells keep
  // only what every later call may take.
  uint64_t* pair = exec::ThreadCallSiteCells(tc, descriptor, line);
  if (pair != nullptr && TakeCachedCallee(descriptor, module, pair)) return;
  TScriptExec* exec = GetCurExec();
  uint64_t found = ~uint64_t{0};
  uint64_t index = 0;
  if (exec != nullptr && lookup != nullptr) found = exec->FindFuncByName(lookup, &index);
  if (pair == nullptr) {
    if (descriptor != nullptr) StoreWordAt(descriptor, found);
    if (found != ~uint64_t{0} && module != nullptr) StoreWordAt(module, index);
  } else {
    StoreWordAt(pair, found == ~uint64_t{0} ? 0 : found);
    StoreWordAt(pair + 1, index);
    if (found != ~uint64_t{0} && index != 0) CacheCallee(descriptor, module, found, index);
  }
  if (found != ~uint64_t{0}) return;

  if (pair == nullptr && descriptor != nullptr) StoreWordAt(descriptor, 0);
  const ExecTableBlock* g = ExecThreadGlobals();
  const char* shown = (lookup == nullptr || lookup[0] == 0) ? "<empty name>" : lookup;
  const char* source = ReportSource(g);
  auto* text = static_cast<char*>(PgAllocSized(kReportBytes));
  if (text != nullptr) {
    if (caller != nullptr && caller[0] != 0) {
      platform_snprintf(text, kReportBytes,
                        "%s %s (called from %s; no global function and no method of the calling "
                        "class or its bases has this name; %s)",
                        "The function not found", shown, caller, source);
    } else {
      platform_snprintf(text, kReportBytes,
                        "%s %s (no global function and no method of the calling class or its "
                        "bases has this name; %s)",
                        "The function not found", shown, source);
    }
    ReportHaltError(text, static_cast<int64_t>(line));
    PgFreeSized(text);
  } else {
    ReportHaltError("The function not found", static_cast<int64_t>(line));
  }
  FatalScriptStop();
}

void LinkImportedGlobalsOnceWith(uint64_t count, uint64_t offset, uint64_t mode,
                                 ExecFuncTable* table) {
  if (mode > 1) return;
  TScriptExec* exec = GetCurExec();
  if (exec == nullptr || exec->ModuleTable == nullptr) return;
  const uint64_t fi = ExecThreadGlobals()->CurModuleFI;
  if (fi >= exec->ModuleCount) return;
  const uint64_t data = exec->ModuleTable[fi].data;
  if (data == 0) return;
  auto* flag = reinterpret_cast<uint8_t*>(data + offset);
  if (mode == 0 && *flag != 0) return;
  const uint64_t globals = table != nullptr ? table->RunWord : 0;
  (void)exec->LinkImportedGlobals(count, data + offset + 1, fi, globals);  // a conflict is reported where found
  *flag = 1;
}

void* EmptyMemberValue() {
  platform_memset(g_EmptyMemberArea, 0, sizeof(g_EmptyMemberArea));
  return g_EmptyMemberArea;
}

}  // extern "C"
