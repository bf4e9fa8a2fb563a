// The executive module's process-wide words, the per-thread execTable
// block, the current executive, the module initialiser and the readers of
// the thread context.
#include "exec/detail/array_internal.h"
#include "exec/detail/exec_internal.h"
#include "text/text.h"

namespace zav {

ExecProcessState g_ExecState = {};
void* volatile g_PluginRegistry = nullptr;
const void* volatile g_BuiltinPlugins = nullptr;
volatile int64_t TraceOn = 0;
ExecSettings g_ExecSettings = {0, 0, 20, 0, 20, 0};

namespace {

constexpr ExecTableBlock MakeExecTableTemplate() {
  ExecTableBlock block{};
  block.PendingTargetFI = -1;
  block.IsWorkerThread = -1;
  for (uint64_t way = 0; way < sizeof(block.ArrAloneNums) / sizeof(uint64_t); ++way)
    block.ArrAloneNums[way] = ArrAloneNoEntry(way);
  return block;
}

// A print whose format refused a value is a run-time error of the script:
// the run goes on, and it ends as a failed one. Its report names the
// statement's file and line.
void CountPrintRefusal(const char** source, uint64_t* line) {
  __atomic_add_fetch(&HaltErrorCount, 1, __ATOMIC_RELAXED);
  *source = exec::ScriptSiteName();
  *line = exec::ScriptCallerLine();
}

// The block of a thread whose context came without one (a thread that was
// not entered through the enter routine), made when it is first asked for:
// in the static thread-local block its 12 KB would be cleared at the start
// of every thread. It lives as long as the thread.
struct OwnBlock {
  ExecTableBlock* at = nullptr;
  ~OwnBlock() {
    if (at == nullptr) return;
    ThreadContext* tc = platform_current_tc();
    if (tc->ExecTable == reinterpret_cast<uint64_t>(at)) tc->ExecTable = 0;
    ExecTableGiveBack(at);
    platform_free(at);
    at = nullptr;
  }
};
thread_local OwnBlock tls_own_block;

[[noreturn]] void NoOwnBlock() {
  platform_fprintf(platform_stderr, "ZAV: no memory for a thread's execTable block (%lu bytes)\n",
                   static_cast<unsigned long>(sizeof(ExecTableBlock)));
  platform_fflush(platform_stderr);
  platform_exit(70);
}

}  // namespace

constinit const ExecTableBlock ExecTableTemplate = MakeExecTableTemplate();

namespace exec {

namespace {
int64_t HostNowMs() { return MonotonicMs(); }
int64_t HostNowSeconds() { return MonotonicMs() / 1000; }
}  // namespace

ExecHostOps ExecDefaultHost() { return ExecHostOps{HostNowMs, HostNowSeconds}; }
ExecHostOps ExecHost = ExecDefaultHost();

ThreadContext* OtherEntryContext(const ThreadContext* calling) {
  const auto aligned = [](uint64_t a) { return a > kPlausibleAddressMin && (a & 7) == 0; };
  uint64_t link = calling != nullptr ? calling->EntryFrame : 0;
  for (int i = 0; i < 16 && aligned(link); ++i) {
    const auto* frame = reinterpret_cast<const NativeEntryFrame*>(link);
    const uint64_t tc = frame->CallerContext;
    if (aligned(tc) && tc != reinterpret_cast<uint64_t>(calling) &&
        reinterpret_cast<const ThreadContext*>(tc)->SelfPtr == tc) {
      return reinterpret_cast<ThreadContext*>(tc);
    }
    link = frame->PrevEntryFrame;
  }
  return nullptr;
}

}  // namespace exec
}  // namespace zav

using namespace zav;

extern "C" {

void ExecTableReset(ExecTableBlock* block) {
  CopyBytes(block, &ExecTableTemplate, sizeof(ExecTableBlock));
}

void ExecTableGiveBack(ExecTableBlock* block) {
  if (block == nullptr) return;
  if (block->ThreadWorkBlock != 0) (void)FreeS(reinterpret_cast<void*>(block->ThreadWorkBlock));
  block->ThreadWorkBlock = 0;
  if (block->ThrStackBuf != 0) (void)PgMemoryFree(reinterpret_cast<void*>(block->ThrStackBuf));
  block->ThrStackBuf = 0;
  block->ThrStackTop = 0;
  block->ThrStackCap = 0;
  if (block->Arr.ScratchBlock != 0) (void)FreeS(reinterpret_cast<void*>(block->Arr.ScratchBlock));
  block->Arr.ScratchBlock = 0;
  block->Arr.ScratchCapacity = 0;
}

// A thread without a context of its own gets its 16 KB context here; only
// when every slot is taken does it keep a block of its own.
ExecTableBlock* ExecThreadGlobals() {
  ThreadContext* tc = platform_current_tc();
  if (tc->ExecTable != 0) return reinterpret_cast<ExecTableBlock*>(tc->ExecTable);
  if (!platform_tc_installed()) {
    ThreadContext* own = ExecEnsureThreadContext();
    if (own != nullptr && own->ExecTable != 0) return reinterpret_cast<ExecTableBlock*>(own->ExecTable);
    tc = platform_current_tc();
  }
  OwnBlock& own = tls_own_block;
  if (own.at == nullptr) own.at = static_cast<ExecTableBlock*>(platform_calloc(1, sizeof(ExecTableBlock)));
  if (own.at == nullptr) NoOwnBlock();
  ExecTableBlock* block = own.at;
  ExecTableReset(block);
  tc->ExecTable = reinterpret_cast<uint64_t>(block);
  return block;
}

TScriptExec* GetCurExec() { return reinterpret_cast<TScriptExec*>(ExecThreadGlobalsHere()->CurExec); }

void SetCurExec(TScriptExec* exec) { PutCurExec(ExecThreadGlobals(), reinterpret_cast<uint64_t>(exec)); }

void PutCurExec(ExecTableBlock* g, uint64_t exec) {
  g->CurExec = exec;
  exec::ArrAloneForgetAll(g);
}

const char* GetEngineVersion() { return "3.0.1"; }

// The address is read through a volatile word so that the compiler emits
// the store as written; nothing is ever mapped at it.
void ExecRaiseFault() {
  static volatile uint64_t invalid_address = 0x10;
  *reinterpret_cast<volatile uint64_t*>(invalid_address) = 0;
  __builtin_trap();
}

// Resets, in the module's own order, the variables that must not keep a
// value from the image; the heap learns to name script sites from here on.
void ExecModuleStart() {
  ExecTableBlock* g = ExecThreadGlobals();
  g->ThreadObject = 0;
  g->SiteSource = reinterpret_cast<uint64_t>("");
  g_ExecState.BuiltinTable = nullptr;
  PutCurExec(g, 0);
  g->CurFuncTable = 0;
  g->RunWord = 0;
  g_ExecState.BadLastBlokReported = 0;
  for (uint64_t& word : g_ExecState.SimplePrint) word = 0;
  g->DispatchCheckWord = 0;
  g_ExecState.FreeObjectLocalsWord = 0;
  g_ExecState.FuncTableFree = 0;
  g->ThrStackBuf = 0;
  g->UnwindWord = 0;
  g_PluginRegistry = nullptr;
  g_BuiltinPlugins = nullptr;
  g_ExecState.CallContextWord = 0;
  ExecReadSwitches();
  ExecSiteInfoHook = GetExecSiteInfo;
  PrintRefusalHook = CountPrintRefusal;
}

uint64_t GetEntryReturnAddress() {
  uint64_t frame = platform_current_tc()->EntryFrame;
  if (frame == 0) return 0;
  return reinterpret_cast<const NativeEntryFrame*>(frame)->ReturnAddress;
}

uint64_t* GetEntryArgs() {
  uint64_t frame = platform_current_tc()->EntryFrame;
  if (frame == 0) return nullptr;
  return reinterpret_cast<NativeEntryFrame*>(frame)->StackArgs;
}

// The enter routine records the context that was current when the entry
// was made: the r13 it saved belongs to a C++ caller and names nothing.
ThreadContext* GetEntryCallerContext() {
  ThreadContext* tc = platform_current_tc();
  if (tc->EntryFrame == 0) return tc;
  uint64_t caller = reinterpret_cast<const NativeEntryFrame*>(tc->EntryFrame)->CallerContext;
  return caller != 0 ? reinterpret_cast<ThreadContext*>(caller) : tc;
}

// The heap calls this on every thread that frees a block: a thread without
// a block reports no site rather than taking a context slot.
uint64_t GetExecSiteInfo(const char** source, uint64_t* code_offset, uint64_t* module_index) {
  static const ExecTableBlock kNoSite = {};
  const uint64_t own = platform_current_tc()->ExecTable;
  const ExecTableBlock* g = own != 0 ? reinterpret_cast<const ExecTableBlock*>(own) : &kNoSite;
  if (source != nullptr) {
    *source = g->SiteSource != 0 ? reinterpret_cast<const char*>(g->SiteSource) : "";
  }
  if (code_offset != nullptr) *code_offset = g->SiteCodeOff;
  if (module_index != nullptr) *module_index = g->SiteFI;
  return 0;
}

}  // extern "C"
