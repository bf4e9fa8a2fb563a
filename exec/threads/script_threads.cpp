// Script threads: CreateThread and CreateObjThread start a detached thread
// that calls a global function, or a method of an object, named by a
// string, with one variant as its argument, on the run's executive; the
// thread ends when the function returns (also after a fault its protected
// call caught) or through ExitThread. Beside them, the process-wide store
// of permanent values under a pair of keys.
//
// The start record passes from the creator to the new thread, which frees
// it with the name copy once the function has run; the argument moves with
// it (the creator's variable is left empty) into the function's variant
// parameter, which the function's exit gives back.
#include "exec/detail/exec_internal.h"
#include "exec/library_builtins.h"
#include "memory/memory.h"
#include "platform/processes.h"
#include "text/text.h"

using namespace zav;

namespace {

// What the creating thread hands to the new one (S heap).
struct ThreadStartRecord {
  char* name;          // NUL-terminated copy of the function's name
  uint64_t object;     // the object reference of a method thread, 0 for a function
  uint64_t hasArg;     // 1 when a variant was given
  Variant arg;         // the variant moved to the thread
  uint64_t fileIndex;  // the module the function runs under
  uint64_t line;       // the script line of the call that started the thread
  const char* source;  // the file of that line (an included file's own), or null
};
static_assert(sizeof(ThreadStartRecord) == 72);

constexpr int64_t kObjectForm = 3;        // argument count of CreateObjThread

// Set on a thread that CreateThread started, with the thread's own context:
// only there does ExitThread give back the call it leaves.
constinit thread_local bool t_ScriptThread = false;
constinit thread_local ThreadContext* t_ScriptThreadContext = nullptr;
constexpr uint64_t kNotFoundBytes = 4000;  // the "not found" report's buffer
constexpr uint64_t kByReferenceStorage = 19;  // a parameter pair's storage word: taken by reference

// One entry of the permanent values (S heap, never freed).
struct PermanentEntry {
  int64_t key1;
  int64_t key2;
  uint64_t value;
  PermanentEntry* next;
};
static_assert(sizeof(PermanentEntry) == 32);

PermanentEntry* g_PermanentHead = nullptr;
uint64_t g_PermanentLock = 0;  // serialises walks and insertions

void PermanentLock() {
  while (__atomic_exchange_n(&g_PermanentLock, 1, __ATOMIC_ACQUIRE) != 0)
    while (__atomic_load_n(&g_PermanentLock, __ATOMIC_RELAXED) != 0) platform_cpu_relax(0);
}
void PermanentUnlock() { __atomic_store_n(&g_PermanentLock, 0, __ATOMIC_RELEASE); }

int64_t IntArg(uint64_t* const* args, int64_t count, int64_t i) {
  return args != nullptr && count > i && args[i] != nullptr ? static_cast<int64_t>(LoadWordAt(args[i])) : 0;  // a packed member may be unaligned
}

// The module index whose function table the object's body names, or -1.
int64_t ObjectModule(const TScriptExec* exec, uint64_t object) {
  if (object < kBuiltinAddressFloor || exec == nullptr) return -1;
  const uint64_t table = reinterpret_cast<const uint64_t*>(object)[3];
  if (table < kBuiltinAddressFloor) return -1;
  const uint64_t fi = reinterpret_cast<const ExecFuncTable*>(table)->ModuleFI;
  return fi < exec->ModuleCount ? static_cast<int64_t>(fi) : -1;
}

// The module whose image holds the function descriptor, or -1.
int64_t DescriptorModule(const TScriptExec* exec, uint64_t descriptor) {
  for (uint64_t i = 0; i < exec->ModuleCount; ++i) {
    const ModuleRecord& m = exec->ModuleTable[i];
    if (m.image != 0 && descriptor >= m.image + ImageWord(m.image, kImageFuncRecordsAt) &&
        descriptor < m.image + ImageWord(m.image, kImageFuncDirAt))
      return static_cast<int64_t>(i);
  }
  return -1;
}

// The file of the statement that calls CreateThread: the included file
// that statement was read from, else the calling module's name; null when
// the module has none. Module names and the included files' names live as
// long as the executive, so the record may keep the pointer.
const char* CallerSource(const TScriptExec* exec, uint64_t fi) {
  if (exec == nullptr || exec->ModuleTable == nullptr || fi >= exec->ModuleCount) return nullptr;
  const char* name = exec->ModuleTable[fi].name;
  if (name == nullptr || name[0] == 0) return nullptr;
  return exec::ScriptSourceIn(fi, name);
}

// "Function NAME WHAT (FILE)", with the file and the line of the call that
// named the function ("?" when the call's module has no name): a halt
// error, counted, and the script goes on.
void ReportThreadHalt(const ThreadStartRecord* r, const char* what) {
  const char* source = r->source != nullptr && r->source[0] != 0 ? r->source : "?";
  auto* text = static_cast<char*>(AllocSFill(kNotFoundBytes, 0));
  if (text == nullptr) return;
  (void)platform_snprintf(text, kNotFoundBytes, "Function %s %s (%s)", r->name, what, source);
  ReportHaltErrorLine(text, static_cast<int64_t>(r->line));
  (void)FreeS(text);
}

// "Function NAME is not found (FILE)".
void ReportThreadFunctionMissing(const ThreadStartRecord* r) {
  ReportThreadHalt(r, "is not found");
}

// The thread hands its function the three words of one variant. A
// function whose first parameter is no variant taken by value would read
// those words as another type (an int gets the type code, a string or a
// reference gets the type code as an address), so it is not run:
// "Function NAME cannot run as a thread: its parameter must be a variant
// (FILE)", with the line of the call, a halt error as above; the creator
// says so and starts no thread (the new thread checks again what it finds).
bool TakesThreadArgument(uint64_t descriptor) {
  if (ReadFuncDescriptor(descriptor).PairWords < 2) return true;  // no parameter: the words are not read
  const FuncDescriptorPair first = ReadFuncDescriptorPair(descriptor, 0);
  return first.Type == kTypeVariant && first.Storage != kByReferenceStorage;
}

void ReportThreadParameter(const ThreadStartRecord* r) {
  ReportThreadHalt(r, "cannot run as a thread: its parameter must be a variant");
}

void FreeStartRecord(ThreadStartRecord* r) {
  if (r->name != nullptr) (void)FreeS(r->name);  // a release: nothing to act on if it fails
  (void)FreeS(r);
}

// The descriptor of the record's method of its object, 0 or all ones when
// the class has none of that name.
uint64_t MethodDescriptor(const ThreadStartRecord* r) {
  Variant v = {kTypeObject, r->object, 0};
  uint64_t pair[2] = {~uint64_t{0}, 0};
  (void)GetObjMemberByName(&v, reinterpret_cast<uint64_t>(r->name), nullptr, pair, 1);  // pair[1] says
  return pair[1];
}

// The method's descriptor for a method thread, after the class's module
// became the record's file index for objects the executive counts.
uint64_t FindMethod(TScriptExec* exec, ThreadStartRecord* r) {
  Variant v = {kTypeObject, r->object, 0};
  uint64_t pair[2] = {~uint64_t{0}, 0};
  (void)GetObjMemberByName(&v, reinterpret_cast<uint64_t>(r->name), nullptr, pair, 1);  // pair[1] says
  const uint64_t descriptor = pair[1];
  const uint64_t number = *reinterpret_cast<const uint64_t*>(r->object);
  if (number >= kFirstCountedObject) {
    ExecSemScope scope = ExecSemEnter(exec, false, true);
    const ObjEntry* e = exec->GetObject(number - 1);
    if (e->Body != 0 && e->Class != 0) {
      const uint64_t classFI = reinterpret_cast<const ModuleClassRecord*>(e->Class)->module;
      uint64_t code = 0;
      const int64_t at = descriptor != 0 ? DescriptorModule(exec, descriptor) : -1;
      if (at >= 0) {
        const FuncDescriptor d = ReadFuncDescriptor(reinterpret_cast<const FuncDescriptor*>(descriptor));
        code = exec->ModuleTable[at].codeBase + static_cast<uint64_t>(d.CodeOffset);
      }
      const uint64_t code0 = exec->ModuleCount > 0 ? exec->ModuleTable[0].codeBase : 0;
      const uint64_t codeFI = classFI < exec->ModuleCount ? exec->ModuleTable[classFI].codeBase : 0;
      platform_fprintf(platform_stderr,
                       "Corvane_CreateThread: classFI=%d callerFI=%d func=%s Dw=%ld Code0=%p CodeFI=%p\n",
                       static_cast<int>(classFI), static_cast<int>(r->fileIndex), r->name,
                       static_cast<long>(code), reinterpret_cast<void*>(code0), reinterpret_cast<void*>(codeFI));
      platform_fflush(platform_stderr);
      r->fileIndex = classFI;
      ExecThreadGlobals()->CurModuleFI = classFI;
    }
    ExecSemLeave(exec, scope);
  }
  return descriptor;
}

// The value of the key pair into found; false for an unknown pair.
bool FindPermanent(uint64_t* const* args, int64_t count, uint64_t* found) {
  const int64_t k1 = IntArg(args, count, 0), k2 = IntArg(args, count, 1);
  bool known = false;
  PermanentLock();
  for (const PermanentEntry* e = g_PermanentHead; e != nullptr; e = e->next) {
    if (e->key1 != k1 || e->key2 != k2) continue;
    *found = e->value;
    known = true;
    break;
  }
  PermanentUnlock();
  return known;
}

// The token under which the creator reserves the new thread's context:
// the record's address, odd, unique while the record lives.
uint64_t StartToken(const ThreadStartRecord* r) { return reinterpret_cast<uint64_t>(r) | 1; }

// The body of every thread started here.
void Corvane_CreateThread(void* start) {
  auto* r = static_cast<ThreadStartRecord*>(start);
  TScriptExec* exec = g_ProcessExec;
  (void)ExecTakeReservedContext(StartToken(r));
  if (ExecEnsureThreadContext() == nullptr || exec == nullptr) {
    platform_fprintf(platform_stderr, "zav: CreateThread %s: no thread context is free; not run\n", r->name);
    __atomic_add_fetch(&HaltErrorCount, 1, __ATOMIC_RELAXED);
    ArrElemRelease(&r->arg, 17);
    FreeStartRecord(r);
    ScriptThreadEnd(0);
  }
  SetCurExec(exec);
  t_ScriptThread = true;
  t_ScriptThreadContext = platform_current_tc();
  ExecThreadGlobals()->CurModuleFI = r->fileIndex;
  uint64_t descriptor = 0;
  if (r->object != 0) {
    descriptor = FindMethod(exec, r);
  } else {
    // The function runs under the module that holds it, which need not be
    // the caller's: a function of an included script runs on that
    // script's code, with its globals.
    uint64_t found = r->fileIndex;
    descriptor = exec->FindFuncByName(r->name, &found);
    if (descriptor != 0 && descriptor != ~uint64_t{0} && found < exec->ModuleCount) {
      r->fileIndex = found;
      ExecThreadGlobals()->CurModuleFI = found;
    }
  }
  if (descriptor == 0 || descriptor == ~uint64_t{0}) {
    ReportThreadFunctionMissing(r);
    ClearVariant(&r->arg);
    FreeStartRecord(r);
    ScriptThreadEnd(0);
  }
  if (!TakesThreadArgument(descriptor)) {
    ReportThreadParameter(r);
    ClearVariant(&r->arg);
    FreeStartRecord(r);
    ScriptThreadEnd(0);
  }
  uint64_t callResult[16] = {};
  (void)ExecProtectedCallVariant(exec, reinterpret_cast<const FuncDescriptor*>(descriptor), &r->arg, callResult, 0,
                                 r->fileIndex, r->object);  // a caught fault ends the thread as a return does
  ArrFaultReset();
  FreeStartRecord(r);
  ScriptThreadEnd(0);
}

}  // namespace

extern "C" {

void (*volatile g_ThreadStoreRelease)() = nullptr;

void ReleaseThreadStoreConnections() {
  if (g_ThreadStoreRelease != nullptr) g_ThreadStoreRelease();
}

void ScriptThreadEnd(uint64_t code) {
  ReleaseThreadStoreConnections();
  // The next thread the system starts may be given this one's number: it
  // takes copies of its own of the modules' data, not this thread's.
  if (TScriptExec* exec = GetCurExec()) exec->DropThreadModuleData(CurThreadId());
  platform_thread_exit(code);
}

ZAV_BUILTIN_ENTRY(Bi_CreateThread) {
  BuiltinSetInt(result, 0);
  if (args == nullptr || count < 1) return 0;
  ExecTableBlock* g = ExecThreadGlobals();
  auto* r = static_cast<ThreadStartRecord*>(AllocSFill(sizeof(ThreadStartRecord), 0));
  if (r == nullptr) return 0;
  // The context is reserved before anything moves to the thread: without
  // one the thread could not run, and the caller learns it from the 0
  // with its argument left as it was.
  if (ExecReserveThreadContext(StartToken(r)) == 0) {
    (void)FreeS(r);
    return 0;
  }
  r->fileIndex = g->CurModuleFI;
  r->line = exec::ScriptCallerLine();
  r->source = CallerSource(GetCurExec(), r->fileIndex);
  const StringSlot* name = nullptr;
  if (count >= kObjectForm) {
    name = reinterpret_cast<const StringSlot*>(args[1]);
    r->object = BuiltinObjectArg(args[0]);
    const int64_t fi = ObjectModule(GetCurExec(), r->object);
    if (fi >= 0) {
      platform_fprintf(platform_stderr, "CreateObjThread FI fix: caller=%d obj=%d\n", static_cast<int>(r->fileIndex),
                       static_cast<int>(fi));
      platform_fflush(platform_stderr);
      r->fileIndex = static_cast<uint64_t>(fi);
    }
  } else {
    name = reinterpret_cast<const StringSlot*>(args[0]);
  }
  const bool hasText = name != nullptr && !StrNoBuffer(SlotBuffer(name));
  const uint64_t n = hasText ? SlotLength(name) : 0;
  r->name = static_cast<char*>(AllocSFill(static_cast<int64_t>(n + 1), 0));
  if (r->name == nullptr) {
    ExecDropReservedContext(StartToken(r));
    (void)FreeS(r);
    return 0;
  }
  if (n != 0) CopyBytes(r->name, reinterpret_cast<const char*>(SlotBuffer(name)), n);
  // A function that no module has is reported here, at the caller's line,
  // and no thread starts: the caller learns it from the 0, its argument
  // left as it was. (A method is looked up on the new thread.)
  if (count < kObjectForm) {
    const uint64_t found = g_ProcessExec != nullptr ? g_ProcessExec->FindFuncByName(r->name, nullptr) : 0;
    if (found == 0 || found == ~uint64_t{0}) {
      ReportThreadFunctionMissing(r);
      ExecDropReservedContext(StartToken(r));
      FreeStartRecord(r);
      return 0;
    }
    if (!TakesThreadArgument(found)) {
      ReportThreadParameter(r);
      ExecDropReservedContext(StartToken(r));
      FreeStartRecord(r);
      return 0;
    }
  } else if (r->object >= kBuiltinAddressFloor) {
    const uint64_t method = MethodDescriptor(r);
    if (method != 0 && method != ~uint64_t{0} && !TakesThreadArgument(method)) {
      ReportThreadParameter(r);
      ExecDropReservedContext(StartToken(r));
      FreeStartRecord(r);
      return 0;
    }
  }
  const int64_t argAt = count >= kObjectForm ? 2 : 1;
  if (count > argAt && args[argAt] != nullptr) {
    auto* v = reinterpret_cast<Variant*>(args[argAt]);
    if (v != &StaticEmptyCell) {
      // The variant is read and cleared at any byte: a packed frame may put
      // the argument's temporary right after a narrow local.
      uint64_t* type = VariantWord(v, offsetof(Variant, type));
      uint64_t* value = VariantWord(v, offsetof(Variant, value));
      uint64_t* value2 = VariantWord(v, offsetof(Variant, value2));
      r->arg = Variant{LoadWordAt(type), LoadWordAt(value), LoadWordAt(value2)};
      r->hasArg = 1;
      // What the variant held belongs to the new thread now; a string's
      // chunk names its new holder.
      if (VariantTypeCode(v) == kTypeString && !StrNoBuffer(LoadWordAt(value2))) (void)MoveCh(value2, &r->arg.value2);
      StoreWordAt(type, 0);
      StoreWordAt(value, 0);
      StoreWordAt(value2, 0);
    }
  }
  // The element this thread last read or wrote through stays held until
  // its next array access; the new thread may want that element at once
  // while this one goes on (or waits for it) without one, so it is given
  // back here. The argument has moved to the record already.
  (void)ArrDrainPendingElem();
  const ScriptThreadAttr* attr = GetScriptThreadAttr();
  uint64_t id = 0;
  platform_thread_exit_prepare();  // the thread ends through platform_thread_exit
  if (platform_thread_start_detached_id(Corvane_CreateThread, r,
                                        attr != nullptr ? attr->StackSize : kScriptThreadStack, &id) != 0) {
    ExecDropReservedContext(StartToken(r));
    ClearVariant(&r->arg);
    FreeStartRecord(r);
    return 0;
  }
  BuiltinSetInt(result, static_cast<int64_t>(id));
  return 0;
}

uint64_t ReleaseLeftCall(ThreadContext* context) {
  if (context == nullptr || context->SelfPtr != reinterpret_cast<uint64_t>(context) ||
      ExecContextSlot(context) >= 0)
    return 0;
  auto* exec = reinterpret_cast<TScriptExec*>(context->EntryExec);
  auto* block = reinterpret_cast<ExecPageBlock*>(context->EntryStackBlock);
  // Only a block this thread claimed for the call alone goes back: the
  // executive's shared block and a module table's own block stay where
  // they are, for the code that runs on after this thread.
  bool own = exec != nullptr && block != nullptr && reinterpret_cast<uint64_t>(block) != exec->StackBlock &&
             block->Owner == platform_thread_key();
  if (own && context->EntryFI < exec->ModuleCount) {
    const ExecFuncTable* table = exec->ModuleTable[context->EntryFI].funcTable;
    own = table == nullptr || table->StackBlock != reinterpret_cast<uint64_t>(block);
  }
  // A private run (the call of a thread, a callback) had a function table,
  // its external-location block and a module data block of its own; a
  // module's own table stays.
  auto* table = reinterpret_cast<ExecFuncTable*>(context->FuncTable);
  bool privateTable = exec != nullptr && table != nullptr && table->RunContext == reinterpret_cast<uint64_t>(context);
  for (uint64_t fi = 0; privateTable && fi < exec->ModuleCount; ++fi)
    if (exec->ModuleTable[fi].funcTable == table) privateTable = false;
  if (privateTable) {
    const uint64_t data = table->RunWord;
    if (table->ExtLocData != 0) FreeS(reinterpret_cast<void*>(table->ExtLocData));
    table->ExtLocData = 0;
    table->RunContext = 0;
    FreeExecFuncTable(table);
    if (data != 0) exec->FreeModuleDataBlock(reinterpret_cast<ModuleDataBlock*>(data) - 1, 1);
  }
  (void)ReleaseContextTables(context);
  if (!own) return 0;
  block->Top = 0;
  exec->PutStackBlock(block, 1);
  return 1;
}

// The call it leaves never returns, so what its return would have given
// back goes back here, before the thread ends; the thread's view is its
// own context again, not the released one.
//
// On the process's main thread it ends the run with the code, as the end
// of the main code ends it: the main thread alone would leave the engine's
// own threads running, and the process would never end.
ZAV_BUILTIN_ENTRY(Bi_ExitThread) {
  (void)result;
  const uint64_t code = static_cast<uint64_t>(IntArg(args, count, 0));
  if (!t_ScriptThread && platform_gettid() == platform_getpid()) ExecExitBuiltin(static_cast<int64_t>(code));
  if (t_ScriptThread && platform_tc_installed()) {
    ThreadContext* left = platform_current_tc();
    if (ExecContextSlot(left) < 0) {
      platform_set_current_tc(t_ScriptThreadContext);
      (void)ReleaseLeftCall(left);
    }
  }
  ScriptThreadEnd(code);
}

ZAV_BUILTIN_ENTRY(Bi_set_permanent) {
  BuiltinSetInt(result, 1);
  if (args == nullptr || count < 3 || args[2] == nullptr) return 0;
  const int64_t k1 = IntArg(args, count, 0), k2 = IntArg(args, count, 1);
  const uint64_t value = LoadWordAt(args[2]);
  PermanentLock();
  PermanentEntry* e = g_PermanentHead;
  while (e != nullptr && (e->key1 != k1 || e->key2 != k2)) e = e->next;
  if (e != nullptr) {
    e->value = value;
  } else {
    e = static_cast<PermanentEntry*>(AllocSFill(sizeof(PermanentEntry), 0));
    if (e != nullptr) {
      *e = PermanentEntry{k1, k2, value, g_PermanentHead};
      g_PermanentHead = e;
    }
  }
  PermanentUnlock();
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_get_permanent) {
  BuiltinSetInt(result, 0);
  uint64_t value = 0;
  if (args == nullptr || count < 3 || args[2] == nullptr || !FindPermanent(args, count, &value)) return 0;
  StoreWordAt(args[2], value);  // at any byte, as a constant's
  BuiltinSetInt(result, 1);
  return 0;
}

// The stored reference is not counted; the variable that receives it is
// assigned as a script assignment does (counted, its old object given
// back), so an object released since it was stored is refused there and
// the variable holds no object.
ZAV_BUILTIN_ENTRY(Bi_get_permanent_obj) {
  BuiltinSetInt(result, 0);
  uint64_t value = 0;
  if (args == nullptr || count < 3 || args[2] == nullptr || !FindPermanent(args, count, &value)) return 0;
  if (value == 0) {
    args[2][0] = 0;
  } else {
    (void)ExecEqObjFast(args[2], &value, 0);  // it reports a reference it refuses
  }
  BuiltinSetInt(result, 1);
  return 0;
}

}  // extern "C"
