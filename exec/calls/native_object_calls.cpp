// Native calls into script code: how code that is not compiled script code
// (plug-ins, built-ins, tokenizer callbacks, arenas, the network plug-in)
// calls methods of script objects. By a descriptor looked up by name
// (GetFuncOff) on a context of its own (AllocTC, CallZAV); by a virtual
// slot looked up by name (GetVirtualSlot, or the cached form) through the
// object's virtual table (CallZAVBySlot); through the executive's call
// family on the calling thread (PluginCallFunc, the plug-in entry
// "CallFunc"); and as protected calls (ThrCallFunc, ExecThrCallFunc).
// Also the two helpers that every plug-in entry and the module runners
// rely on: EnsureCurExec and EnsureThreadWorkBlock.
//
// The executive semaphore is held only while the object and class tables
// are read; script code runs without it. The virtual-slot cache has its
// own spin lock; the slot computation on a miss runs outside it.
//
// A CallZAV call runs on the calling thread's own execTable block, and on
// the module's own function table only on the thread that owns that table.
// Any other thread (a server's event loop, its listener) runs its calls on
// a function table of its own: the words its calls write (the frame the
// name-call service prepares, the active frame, the module words, the
// thread call stack on its block) are then nobody else's, and two threads
// running one module's code at once never see each other's frames.
//
// A context (AllocTC) is one thread's while that thread has a CallZAV call
// running on it: its frame link, result words, stack block and per-thread
// tables are written by the call's code. A second thread that calls on it
// meanwhile runs its call on a context of its own, made the first time it
// needs one for that context and kept for its later calls until the thread
// ends or the executive does; the thread already running on it runs
// nested calls on it as before.
#include "exec/detail/exec_internal.h"
#include "exec/detail/spin_list.h"
#include "text/text.h"
#include "platform/base/large_data.h"

namespace zav {
namespace {

constexpr uint64_t kWorkBlockBytes = 768;
constexpr uint64_t kFrameSlack = 128;
constexpr uint64_t kVcountLimit = 100000;
constexpr uint64_t kSlotCacheMax = 1024;

struct SlotCache {
  uint64_t classes[kSlotCacheMax];
  char* names[kSlotCacheMax];
  int64_t slots[kSlotCacheMax];
  uint64_t count;
  volatile uint64_t lock;
  uint64_t fullReported;
};
SlotCache g_slot_cache ZAV_LARGE_ZEROED = {};

void CacheLock() {
  while (__atomic_exchange_n(&g_slot_cache.lock, 1, __ATOMIC_ACQUIRE) != 0) {
    while (__atomic_load_n(&g_slot_cache.lock, __ATOMIC_RELAXED) != 0) platform_cpu_relax(0);
  }
}

void CacheUnlock() { __atomic_store_n(&g_slot_cache.lock, 0, __ATOMIC_RELEASE); }

bool SameText(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (*a != *b) return false;
    if (*a == 0) return true;
  }
}

// The function table on which a thread that does not own a module's table
// runs its CallZAV calls: taken from the free list of tables at its first
// call, reused by each later one, given back when the thread ends. A call
// inside such a call on the same thread finds it busy and takes a table
// for itself alone.
struct ForeignCallTable {
  ExecFuncTable* table = nullptr;
  bool busy = false;
  ForeignCallTable() = default;
  ForeignCallTable(const ForeignCallTable&) = delete;
  ForeignCallTable& operator=(const ForeignCallTable&) = delete;
  ~ForeignCallTable() {
    if (table == nullptr || busy || exec::ExecProcessEnding()) return;
    FreeExecFuncTable(table);
  }
};
thread_local ForeignCallTable t_foreign;

// The class record of the object's entry, under the executive semaphore;
// null when there is none.
ModuleClassRecord* ObjectClass(TScriptExec* exec, uint64_t object) {
  const uint64_t number = *reinterpret_cast<const uint64_t*>(object);
  ExecSemScope scope = ExecSemEnter(exec, false, true);
  const ObjEntry* entry = exec->GetObject(number - 1);
  auto* record = entry != nullptr ? reinterpret_cast<ModuleClassRecord*>(entry->Class) : nullptr;
  ExecSemLeave(exec, scope);
  return record;
}

}  // namespace

namespace exec {

bool ForeignTable(const ExecFuncTable* t) {
  const uint64_t owner = __atomic_load_n(&t->OwnerThread, __ATOMIC_RELAXED);
  return owner != 0 && owner != CurThreadId();
}

ExecFuncTable* TakeForeignTable(TScriptExec* exec, const ModuleRecord& m, uint64_t fi, uint64_t object,
                                const uint64_t stack_words[3], ExecTableBlock* g, ThreadContext* c) {
  ExecFuncTable* t;
  if (!t_foreign.busy && t_foreign.table != nullptr) {
    t = t_foreign.table;
    t->OwnerThread = CurThreadId();
  } else {
    t = AllocExecFuncTable(exec->GuardedStack);
  }
  if (!t_foreign.busy) {
    t_foreign.table = t;
    t_foreign.busy = true;
  }
  t->PreparedFrame = 0;
  t->ActiveFrame = 0;
  t->ModuleDataBase = m.data;
  t->RunWord = m.globals;
  t->ModuleCodeBase = m.codeBase;
  t->FreeStackData = stack_words[0];
  t->AllocStackData = stack_words[1];
  t->StackBlock = stack_words[2];
  t->MathTable = reinterpret_cast<uint64_t>(exec->MathTable);
  t->ExtLocData = m.extLocData;
  t->CallObject = object;
  t->ModuleFI = fi;
  t->PushMark = 0;
  t->ThreadObjectVar = reinterpret_cast<uint64_t>(&g->ThreadObject);
  t->RunContext = reinterpret_cast<uint64_t>(c);
  return t;
}

void GiveBackForeignTable(ExecFuncTable* t) {
  if (t == t_foreign.table) {
    t_foreign.busy = false;
    return;
  }
  FreeExecFuncTable(t);
}

}  // namespace exec

namespace {

// The contexts that CallZAV calls run on now: which thread, how many calls
// deep. Few at once (one or two a thread), looked up by a scan under a
// spin lock; an entry goes when its last call ends.
struct ContextClaim {
  const ThreadContext* context;
  uint64_t thread;
  uint64_t depth;
};

// The contexts of its own that a thread made for contexts other threads
// were running on, one for each such context of an executive, kept for its
// later calls. They go when the thread ends, or when their executive does
// (another one made at the same address must not find them).
struct OwnContext {
  uint64_t thread;
  const ThreadContext* shared;
  const TScriptExec* exec;
  ThreadContext* own;
};
constexpr uint64_t kOwnContexts = 16;

struct ContextTables {
  exec::SpinWord lock;
  exec::GrowList<ContextClaim> claims;
  exec::GrowList<OwnContext> owns;
};
ContextTables g_contexts = {};

// Gives back a context AllocTC made: its two tables, its stack block and
// itself. Nothing runs on it.
void FreeTC(ThreadContext* tc) {
  FreeThreadTables(tc);
  if (tc->ContextOwnerData != 0) FreeExecPages(reinterpret_cast<ExecPageBlock*>(tc->ContextOwnerData));
  FreeS(tc);
}

// Takes out (under the lock) up to n of the own contexts that match, into out.
template <typename Match>
uint64_t TakeOwns(Match match, ThreadContext** out, uint64_t n) {
  uint64_t taken = 0;
  for (uint64_t i = 0; i < g_contexts.owns.count && taken < n;) {
    if (!match(g_contexts.owns[i])) {
      ++i;
      continue;
    }
    out[taken++] = g_contexts.owns[i].own;
    g_contexts.owns.RemoveAt(i);
  }
  return taken;
}

template <typename Match>
void FreeOwns(Match match) {
  if (g_contexts.owns.Count() == 0) return;
  for (;;) {
    ThreadContext* batch[kOwnContexts];
    g_contexts.lock.Lock();
    const uint64_t n = TakeOwns(match, batch, kOwnContexts);
    g_contexts.lock.Unlock();
    for (uint64_t i = 0; i < n; ++i) FreeTC(batch[i]);
    if (n < kOwnContexts) return;
  }
}

// The end of a thread that made own contexts gives them back; at the
// process's end they go with the process.
struct OwnContextsEnd {
  uint64_t thread = 0;
  ~OwnContextsEnd() {
    if (thread == 0 || exec::ExecProcessEnding()) return;
    const uint64_t self = thread;
    FreeOwns([self](const OwnContext& o) { return o.thread == self; });
  }
};
thread_local OwnContextsEnd t_ownEnd;

// True when the calling thread may run a call on c now: nobody else runs
// one on it (the claim is this thread's then, one call deeper).
bool ClaimContext(const ThreadContext* c) {
  const uint64_t self = CurThreadId();
  g_contexts.lock.Lock();
  for (uint64_t i = 0; i < g_contexts.claims.count; ++i) {
    ContextClaim& e = g_contexts.claims[i];
    if (e.context != c) continue;
    const bool mine = e.thread == self;
    if (mine) e.depth += 1;
    g_contexts.lock.Unlock();
    return mine;
  }
  g_contexts.claims.Push(ContextClaim{c, self, 1});
  g_contexts.lock.Unlock();
  return true;
}

void ReleaseContext(const ThreadContext* c) {
  g_contexts.lock.Lock();
  for (uint64_t i = 0; i < g_contexts.claims.count; ++i) {
    ContextClaim& e = g_contexts.claims[i];
    if (e.context != c) continue;
    if (--e.depth == 0) g_contexts.claims.RemoveAt(i);
    break;
  }
  g_contexts.lock.Unlock();
}

// The calling thread's own context for shared, made for module fi the first
// time; null when none can be made (a module the executive lacks) or the
// thread keeps as many as it can already.
ThreadContext* OwnContextFor(const ThreadContext* shared, uint64_t fi) {
  const uint64_t self = CurThreadId();
  const TScriptExec* exec = EnsureCurExec();
  uint64_t mine = 0;
  g_contexts.lock.Lock();
  for (uint64_t i = 0; i < g_contexts.owns.count; ++i) {
    const OwnContext& o = g_contexts.owns[i];
    if (o.thread != self) continue;
    if (o.shared == shared && o.exec == exec) {
      ThreadContext* own = o.own;
      g_contexts.lock.Unlock();
      return own;
    }
    mine += 1;
  }
  g_contexts.lock.Unlock();
  if (mine == kOwnContexts) return nullptr;
  ThreadContext* own = AllocTC(fi);
  if (own == nullptr) return nullptr;
  t_ownEnd.thread = self;
  g_contexts.lock.Lock();
  g_contexts.owns.Push(OwnContext{self, shared, exec, own});
  g_contexts.lock.Unlock();
  return own;
}

}  // namespace

namespace exec {

void ExecForgetOwnContexts(const TScriptExec* exec) {
  FreeOwns([exec](const OwnContext& o) { return o.exec == exec; });
}

uint64_t ExecOwnContextsForTest(uint64_t thread) {
  g_contexts.lock.Lock();
  uint64_t n = 0;
  for (uint64_t i = 0; i < g_contexts.owns.count; ++i) n += g_contexts.owns[i].thread == thread ? 1 : 0;
  g_contexts.lock.Unlock();
  return n;
}

}  // namespace exec
}  // namespace zav

using namespace zav;

extern "C" {

TScriptExec* EnsureCurExec() {
  ExecTableBlock* g = ExecThreadGlobals();
  if (g->CurExec == 0) PutCurExec(g, reinterpret_cast<uint64_t>(g_ProcessExec));
  return reinterpret_cast<TScriptExec*>(g->CurExec);
}

uint64_t EnsureThreadWorkBlock() {
  ExecTableBlock* g = ExecThreadGlobals();
  if (g->ThreadWorkBlock == 0) {
    void* block = AllocSFill(kWorkBlockBytes, 0);
    g_StrUtil.ZeroMem(block, kWorkBlockBytes);
    g->ThreadWorkBlock = reinterpret_cast<uint64_t>(block);
    g->WorkBlockAux = 0;
  }
  return g->ThreadWorkBlock;
}

ThreadContext* AllocTC(uint64_t fi) {
  TScriptExec* exec = EnsureCurExec();
  if (exec == nullptr || fi >= exec->ModuleCount) return nullptr;
  ExecTableBlock* g = ExecThreadGlobals();
  const ModuleRecord& m = exec->ModuleTable[fi];
  auto* tc = static_cast<ThreadContext*>(AllocSLocked(kExecContextBytes));
  g_StrUtil.ZeroMem(tc, kExecContextBytes);
  tc->ExecTable = reinterpret_cast<uint64_t>(g);
  AllocThreadFptFloor(tc, exec);
  AllocThreadExtLocFloor(tc, exec);
  tc->ModuleData = m.globals;
  tc->ConstBase = m.data;
  tc->CodeBase = m.codeBase;
  tc->CurFI = fi;
  tc->EntryFI = fi;
  const uint64_t block = reinterpret_cast<uint64_t>(AllocExecPages(kStackBlockBytes));
  tc->ContextOwnerData = block;
  tc->StackDataRec = block;
  tc->SelfPtr = reinterpret_cast<uint64_t>(tc);
  tc->ThreadObjPtr = reinterpret_cast<uint64_t>(&g->ThreadObject);
  return tc;
}

uint64_t GetFuncOff(uint64_t object, const char* name) {
  Variant v = {kTypeObject, object, 0};
  uint64_t pair[2] = {~uint64_t{0}, 0};
  (void)GetObjMemberByName(&v, reinterpret_cast<uint64_t>(name), nullptr, pair, 1);
  // The lookup gives the address of the method's descriptor, the handle
  // that CallZAV, ExecThrCallFunc and CallFunc take.
  return pair[1];
}

int64_t GetVirtualSlot(uint64_t object, const char* name) {
  TScriptExec* exec = EnsureCurExec();
  if (object == 0 || *reinterpret_cast<const uint64_t*>(object) == 0 || exec == nullptr || name == nullptr)
    return -1;
  const uint64_t number = *reinterpret_cast<const uint64_t*>(object);
  ExecSemScope scope = ExecSemEnter(exec, false, true);
  const ObjEntry* entry = exec->GetObject(number - 1);
  const auto* record = entry != nullptr ? reinterpret_cast<const ModuleClassRecord*>(entry->Class) : nullptr;
  uint64_t slot_word = 0;
  bool matched = false;
  if (record != nullptr && record->methods != 0) {
    const auto* at = reinterpret_cast<const uint8_t*>(record->methods);
    uint64_t count;
    CopyBytes(&count, at, 8);
    at += 8;
    const uint64_t name_length = g_StrUtil.StrLen(name);
    for (uint64_t i = 0; i < count; ++i) {
      uint16_t length;
      CopyBytes(&length, at, 2);
      const auto* text = reinterpret_cast<const char*>(at + 2);
      const uint8_t* words = at + 2 + length + 1;
      if (length == name_length && g_StrUtil.MemCmp(text, name, length) == 1) {
        CopyBytes(&slot_word, words + 8, 8);
        matched = true;
        break;
      }
      at = words + 16;
    }
  }
  ExecSemLeave(exec, scope);
  return matched && slot_word != 0 ? static_cast<int64_t>(slot_word - 1) : -1;
}

int64_t VObj_GetVirtualSlotCached(uint64_t object, const char* name) {
  TScriptExec* exec = EnsureCurExec();
  if (object == 0 || *reinterpret_cast<const uint64_t*>(object) == 0 || exec == nullptr || name == nullptr)
    return -1;
  const uint64_t klass = reinterpret_cast<uint64_t>(ObjectClass(exec, object));
  if (klass == 0) return -1;
  CacheLock();
  for (uint64_t i = 0; i < g_slot_cache.count; ++i) {
    if (g_slot_cache.classes[i] == klass && SameText(g_slot_cache.names[i], name)) {
      const int64_t slot = g_slot_cache.slots[i];
      CacheUnlock();
      return slot;
    }
  }
  CacheUnlock();
  const int64_t slot = GetVirtualSlot(object, name);
  CacheLock();
  if (g_slot_cache.count < kSlotCacheMax) {
    const uint64_t length = g_StrUtil.StrLen(name);
    auto* copy = static_cast<char*>(AllocS(static_cast<int64_t>(length + 1)));
    CopyBytes(copy, name, length + 1);
    const uint64_t i = g_slot_cache.count;
    g_slot_cache.classes[i] = klass;
    g_slot_cache.names[i] = copy;
    g_slot_cache.slots[i] = slot;
    g_slot_cache.count = i + 1;
  } else if (g_slot_cache.fullReported == 0) {
    g_slot_cache.fullReported = 1;
    PrintfStdout("VObj_GetVirtualSlotCached: cache full (VSC_MAX=1024) ?????? uncached fallback\n");
  }
  CacheUnlock();
  return slot;
}

}  // extern "C"

namespace {

uint64_t CallZAVOn(ThreadContext* c, uint64_t object, uint64_t fi, const FuncDescriptor* at, const uint64_t* args,
                   uint64_t count);

// The module a context of the calling thread's own is made for: the call's,
// or the thread's current one where the call names none of the executive.
uint64_t OwnContextModule(uint64_t fi) {
  const TScriptExec* exec = EnsureCurExec();
  return exec != nullptr && fi < exec->ModuleCount ? fi : ExecThreadGlobals()->CurModuleFI;
}

}  // namespace

extern "C" {

uint64_t CallZAV(ThreadContext* c, uint64_t object, uint64_t fi, const FuncDescriptor* at,
                 const uint64_t* args, uint64_t count) {
  if (c == nullptr) return 0;
  if (ClaimContext(c)) {
    const uint64_t result = CallZAVOn(c, object, fi, at, args, count);
    ReleaseContext(c);
    return result;
  }
  // Another thread runs a call on c: this one runs on a context of its own.
  ThreadContext* own = OwnContextFor(c, OwnContextModule(fi));
  if (own == nullptr) {
    PrintfStdout("CallZAV: the context %p runs a call of another thread, and this thread has none of its own - "
                 "call refused\n",
                 static_cast<const void*>(c));
    return 0;
  }
  (void)ClaimContext(own);
  const uint64_t result = CallZAVOn(own, object, fi, at, args, count);
  ReleaseContext(own);
  return result;
}

}  // extern "C"

namespace {

uint64_t CallZAVOn(ThreadContext* c, uint64_t object, uint64_t fi, const FuncDescriptor* at, const uint64_t* args,
                   uint64_t count) {
  (void)EnsureSigAltStack();  // a thread that has one keeps it
  TScriptExec* exec = EnsureCurExec();
  if (exec == nullptr || c == nullptr || at == nullptr) return 0;
  const FuncDescriptor d = ReadFuncDescriptor(at);
  ExecTableBlock* g = ExecThreadGlobals();

  if (fi != g->CurModuleFI && object != 0) {
    const uint64_t body_table = reinterpret_cast<const uint64_t*>(object)[3];
    const bool accepted = body_table != 0 &&
                          reinterpret_cast<const ExecFuncTable*>(body_table)->ModuleFI == fi &&
                          fi < exec->ModuleCount && exec->ModuleTable[fi].funcTable != nullptr &&
                          exec->ModuleTable[fi].codeBase != 0;
    if (!accepted) fi = g->CurModuleFI;
  }
  if (fi >= exec->ModuleCount) fi = g->CurModuleFI;
  if (fi >= exec->ModuleCount || exec->ModuleTable[fi].funcTable == nullptr) return 0;
  g->CurModuleFI = fi;

  uint64_t size = d.LocVar + 16 * count;
  if (d.StackSize > size) size = d.StackSize;
  size += kFrameSlack;

  const ModuleRecord& m = exec->ModuleTable[fi];
  ExecFuncTable* const own = m.funcTable;
  // The stack-data pair and block: the module table's, or, when it has no
  // block, those of the first module table that has one.
  uint64_t stack_words[3] = {own->FreeStackData, own->AllocStackData, own->StackBlock};
  if (stack_words[2] == 0) {
    for (uint64_t i = 0; i < 16 && i < exec->ModuleCount; ++i) {
      const ExecFuncTable* other = exec->ModuleTable[i].funcTable;
      if (other == nullptr) break;
      if (other->StackBlock != 0) {
        stack_words[0] = other->FreeStackData;
        stack_words[1] = other->AllocStackData;
        stack_words[2] = other->StackBlock;
        break;
      }
    }
  }
  const bool foreign = zav::exec::ForeignTable(own);
  ExecFuncTable* t = own;
  if (foreign) {
    t = zav::exec::TakeForeignTable(exec, m, fi, object, stack_words, g, c);
  } else if (own->StackBlock == 0) {
    own->FreeStackData = stack_words[0];
    own->AllocStackData = stack_words[1];
    own->StackBlock = stack_words[2];
  }
  // The call runs on this thread's execTable block: its call stack, its
  // try records, its semaphore words are this thread's, whichever thread
  // made the context.
  const uint64_t saved_block = c->ExecTable, saved_thread_object = c->ThreadObjPtr;
  c->ExecTable = reinterpret_cast<uint64_t>(g);
  c->ThreadObjPtr = reinterpret_cast<uint64_t>(&g->ThreadObject);
  if (foreign && (g->SiteSource == 0 || reinterpret_cast<const char*>(g->SiteSource)[0] == 0)) {
    // A thread that has run no script code yet names the module's script
    // in its fault reports and logs.
    g->SiteFI = fi;
    g->SiteCodeOff = static_cast<uint64_t>(d.CodeOffset);
    g->SiteCodeBase = m.codeBase;
    g->SiteSource = reinterpret_cast<uint64_t>(m.name);
  }

  const uint64_t saved_data = c->ModuleData, saved_const = c->ConstBase, saved_cur_fi = c->CurFI,
                 saved_entry_fi = c->EntryFI, saved_code = c->CodeBase;
  const uint64_t saved_228 = t->ModuleDataBase, saved_229 = t->RunWord, saved_260 = t->ModuleFI;
  c->ModuleData = m.globals;
  c->ConstBase = m.data;
  c->CurFI = fi;
  c->EntryFI = fi;
  c->CodeBase = m.codeBase;
  t->RunWord = m.globals;
  t->ModuleDataBase = m.data;
  t->ModuleFI = fi;

  ExecPageBlock* borrowed = nullptr;
  if (c->StackDataRec == 0) {
    borrowed = exec->GetStackBlock(0);
    c->StackDataRec = reinterpret_cast<uint64_t>(borrowed);
  }

  const uint64_t saved_active = t->ActiveFrame;
  const uint64_t old_link = c->FrameLink;
  const uint64_t s = c->StackDataRec != 0 ? c->StackDataRec : t->StackBlock;
  if (c->StackDataRec == 0 && t->StackBlock > kPlausibleAddressMin &&
      reinterpret_cast<const uint64_t*>(t->StackBlock)[1] != 0)
    ReportLocDataSkew(3, t->StackBlock, c->StackDataRec, 0, 0);

  const uint64_t frame = CallExecEntry(t->AllocStackData, t, c, s, size, 0, 0);
  const uint64_t w = s != 0 ? reinterpret_cast<const uint64_t*>(s)[1] : 0;
  uint64_t result = 0;
  if (frame != 0) {
    auto* words = reinterpret_cast<uint64_t*>(frame);
    for (uint64_t i = 0; i < size / 8; ++i) words[i] = 0;
    words[3] = old_link;
    t->ActiveFrame = frame;
    words[2] = object;
    if (count != 0 && args != nullptr) CopyBytes(reinterpret_cast<void*>(frame + d.LocVar), args, 8 * count);

    result = CallWithContext(m.codeBase + static_cast<uint64_t>(d.CodeOffset), t, c, frame,
                             c->ConstBase, frame, 0, reinterpret_cast<uint64_t>(c));
    result = c->Result;

    if (s != 0 && w != 0 && reinterpret_cast<const uint64_t*>(s)[1] == w)
      (void)CallExecEntry(t->FreeStackData, t, c, s, 0, 0, 0);
  }

  t->ActiveFrame = old_link;
  c->FrameLink = old_link;
  if (old_link == 0) t->ActiveFrame = saved_active;
  if (borrowed != nullptr) {
    c->StackDataRec = 0;
    exec->PutStackBlock(borrowed, 0);
  }
  c->ModuleData = saved_data;
  c->ConstBase = saved_const;
  c->CurFI = saved_cur_fi;
  c->EntryFI = saved_entry_fi;
  c->CodeBase = saved_code;
  t->ModuleDataBase = saved_228;
  t->RunWord = saved_229;
  t->ModuleFI = saved_260;
  c->ExecTable = saved_block;
  c->ThreadObjPtr = saved_thread_object;
  if (foreign) zav::exec::GiveBackForeignTable(t);
  c->Result = result;
  return result;
}

}  // namespace

extern "C" {

uint64_t CallZAVBySlot(ThreadContext* c, uint64_t object, uint64_t slot, const uint64_t* args,
                       uint64_t count) {
  TScriptExec* exec = EnsureCurExec();
  if (object == 0 || *reinterpret_cast<const uint64_t*>(object) == 0) {
    PrintfStdout("VObj_CallZAVBySlot: NULL body\n");
    platform_exit(1);
  }
  if (exec == nullptr) return 0;
  const uint64_t number = *reinterpret_cast<const uint64_t*>(object);
  ExecSemScope scope = ExecSemEnter(exec, false, true);
  const ModuleClassRecord* record = nullptr;
  if (number >= 1 && number <= exec->ObjBytesUsed / sizeof(ObjEntry)) {
    const ObjEntry* entry = exec->GetObject(number - 1);
    if (entry != nullptr && entry->Class != 0 && entry->Body == object)
      record = reinterpret_cast<const ModuleClassRecord*>(entry->Class);
  }
  if (record == nullptr || record->vtable == 0 || record->vcount > kVcountLimit || slot >= record->vcount) {
    ExecSemLeave(exec, scope);
    return 0;
  }
  uint64_t fi = record->module;
  if (record->slotOwners != nullptr) {
    const uint64_t owner = record->slotOwners[slot];
    if (owner != fi && owner < exec->ModuleCount && exec->ModuleTable[owner].codeBase != 0) fi = owner;
  }
  if (fi >= exec->ModuleCount) {
    ExecSemLeave(exec, scope);
    return 0;
  }
  FuncDescriptor d = {};
  d.CodeOffset = static_cast<int64_t>(ClassSlotWord(record, slot, 0) - exec->ModuleTable[fi].codeBase);
  d.StackSize = ClassSlotWord(record, slot, 1);
  d.LocVar = ClassSlotWord(record, slot, 2);
  ExecSemLeave(exec, scope);

  ExecTableBlock* g = ExecThreadGlobals();
  const uint64_t saved_fi = g->CurModuleFI;
  g->CurModuleFI = fi;
  const uint64_t result = CallZAV(c, object, fi, &d, args, count);
  ExecThreadGlobals()->CurModuleFI = saved_fi;
  return result;
}

uint64_t PluginCallFunc(uint64_t call_object, uint64_t fi, const FuncDescriptor* d,
                        const uint64_t* args, uint64_t count) {
  (void)EnsureSigAltStack();  // a thread that has one keeps it
  TScriptExec* exec = EnsureCurExec();
  if (exec == nullptr || fi >= exec->ModuleCount) return 0;
  const uint64_t globals = exec->ModuleTable[fi].globals;
  exec->CallObject = call_object;
  exec->CallFunc(d, args, count, reinterpret_cast<uint64_t*>(globals), fi);
  exec->CallObject = 0;
  return globals != 0 ? reinterpret_cast<const uint64_t*>(globals)[3] : 0;
}

uint64_t ThrCallFunc(uint64_t object, uint64_t fi, const FuncDescriptor* d, const uint64_t* args,
                     uint64_t count) {
  TScriptExec* exec = EnsureCurExec();
  if (exec == nullptr || d == nullptr) return 0;
  ExecThreadGlobals()->ThreadObject = ~uint64_t{0};
  uint64_t result[16] = {};
  (void)ExecProtectedCall(exec, d, args, count, result, 2, fi, object);  // a dropped call leaves 0
  return result[0];
}

uint64_t ExecThrCallFunc(TScriptExec* exec, uint64_t object, uint64_t fi, const FuncDescriptor* d,
                         const uint64_t* args, uint64_t count) {
  if (exec == nullptr) {
    exec = g_ProcessExec;
    SetCurExec(exec);
  }
  if (exec == nullptr || d == nullptr) return 0;
  uint64_t result[16] = {};
  (void)ExecProtectedCall(exec, d, args, count, result, 2, fi, object);  // a dropped call leaves 0
  return result[0];
}

}  // extern "C"
