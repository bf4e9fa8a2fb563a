// The fault handler: the one handler of the synchronous fault signals
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT). A fault inside a script's try
// block resumes in the block's catch: the handler finds the thread's
// recovery point (the innermost live try record, or the base net of a
// protected call), releases every lock and semaphore the thread may hold
// and jumps there. Without a recovery point a worker is frozen for good
// (-segv), ends the process with 70 for a supervisor (-segv_worker_exit, or
// when it holds a variant-array lock), or the process takes the crash path:
// crash report, fault log, trace dump, exit code 70.
//
// The handler runs on the faulting thread, on its alternate stack, with the
// signal not blocked, so a fault inside it re-enters it and is caught by
// the thread's in-handler flag. Everything per fault lives in the thread's
// execTable; the only process-wide writes are the frozen-worker count and
// the worker-exit word (0 to 1 only). Memory taken from the interrupted
// thread (its thread context, its stack words, the code bytes) is read
// through platform_read_memory, so a wild address costs a field, not the
// report.
#include <cstdlib>

#include "driver/crash/fault_callees.h"
#include "driver/driver.h"
#include "memory/memory.h"

using namespace zav;

namespace {

constexpr uint64_t kTargetBytes = 200;
constexpr uint64_t kNestedLineBytes = 96;
constexpr uint64_t kLineWordMax = 1000000;  // a plain line word at or above it holds no line
constexpr int kStackWords = 16;
// A try record's saved context word at or below this is no address (an
// unarmed record keeps 0 there): the catch then stays on the current context.
constexpr uint64_t kLowestContextAddress = 0x10000;
constexpr uint64_t kFaultExitCode = 70;
#if defined(__aarch64__)
constexpr uint32_t kDivisionTrapWord = 0x0000FE08;  // udf #0xfe08
#endif

// The engine-wide words written during start-up and read here.
const EngineSettings& Settings() { return g_EngineSettings; }

bool IsWorker() { return platform_gettid() != platform_getpid(); }

uint64_t ReadWord(uint64_t address, bool* ok) {
  uint64_t value = 0;
  *ok = platform_read_memory(address, &value, sizeof value) == sizeof value;
  return value;
}

TScriptExec* CurrentExec(const ExecTableBlock* g) {
  auto* exec = reinterpret_cast<TScriptExec*>(g->CurExec);
  return exec != nullptr ? exec : g_ProcessExec;
}

// The executive semaphore is released only when this thread holds it: a
// release on behalf of a thread that does not would let two threads in.
void ReleaseExecSemaphore(ExecTableBlock* g) {
  TScriptExec* exec = CurrentExec(g);
  if (exec != nullptr && g->ExecSemHeld != 0) exec->ForceReleaseSemaphore();
}

void Flush() { platform_fflush(platform_stderr); }

[[noreturn]] void FatalExit() {
  platform_fflush(platform_stderr);
  platform_fflush(platform_stdout);
  platform_exit_now(kFaultExitCode);
}

void CallExitHook(int64_t signal_number) {
  FaultExitHook hook = g_FaultExitHook;
  if (hook != nullptr) hook(signal_number);
}

// The module of the executive whose code holds address: its file index and
// the offset into its code; false when none does.
bool ModuleOfAddress(const TScriptExec* exec, uint64_t address, uint64_t* fi, uint64_t* offset) {
  for (uint64_t i = 0; i < exec->ModuleCount; ++i) {
    const ModuleRecord& m = exec->ModuleTable[i];
    if (m.codeBase == 0 || address < m.codeBase || address - m.codeBase >= m.codeSize) continue;
    *fi = i;
    *offset = address - m.codeBase;
    return true;
  }
  return false;
}

void VerboseLines(const void* context, uint64_t pc, uint64_t sp) {
  const char* name = nullptr;
  uint64_t start = 0;
  if (platform_symbol_of(pc, &name, &start) == 1 && name != nullptr) {
    platform_fprintf(platform_stderr, "Caught-RECOVERED rip-sym=%s+0x%lx\n", name,
                     static_cast<unsigned long>(pc - start));
  }
  if (sp != 0 && sp % 8 == 0) {
    uint64_t words[kStackWords] = {};
    const uint64_t got = platform_read_memory(sp, words, sizeof words) / 8;
    platform_fprintf(platform_stderr, "Caught-RECOVERED stack:");
    for (uint64_t i = 0; i < got; ++i) platform_fprintf(platform_stderr, " 0x%lx", static_cast<unsigned long>(words[i]));
    platform_fprintf(platform_stderr, "\n");
    platform_fprintf(platform_stderr, "Caught-RECOVERED stack-syms:");
    for (uint64_t i = 0; i < got; ++i) {
      if (platform_symbol_of(words[i], &name, &start) == 1 && name != nullptr)
        platform_fprintf(platform_stderr, " [%d]%s+0x%lx", static_cast<int>(i), name,
                         static_cast<unsigned long>(words[i] - start));
    }
    platform_fprintf(platform_stderr, "\n");
    const TScriptExec* exec = CurrentExec(ExecThreadGlobals());
    if (exec != nullptr && exec->ModuleTable != nullptr) {
      platform_fprintf(platform_stderr, "Caught-RECOVERED stack-fi:");
      for (uint64_t i = 0; i < got; ++i) {
        uint64_t fi = 0;
        uint64_t offset = 0;
        if (ModuleOfAddress(exec, words[i], &fi, &offset))
          platform_fprintf(platform_stderr, " [%d]FI%lu+0x%lx", static_cast<int>(i), static_cast<unsigned long>(fi),
                           static_cast<unsigned long>(offset));
      }
      platform_fprintf(platform_stderr, "\n");
    }
  }
  // The first four argument registers, by the host's names.
#if defined(__aarch64__)
  const char* const format = "Caught-RECOVERED regs x0=0x%llx x1=0x%llx x2=0x%llx x3=0x%llx\n";
#else
  const char* const format = "Caught-RECOVERED regs rdi=0x%llx rsi=0x%llx rdx=0x%llx rcx=0x%llx\n";
#endif
  platform_fprintf(platform_stderr, format,
                   static_cast<unsigned long long>(platform_uc_reg(context, PLATFORM_REG_ARG0)),
                   static_cast<unsigned long long>(platform_uc_reg(context, PLATFORM_REG_ARG1)),
                   static_cast<unsigned long long>(platform_uc_reg(context, PLATFORM_REG_ARG2)),
                   static_cast<unsigned long long>(platform_uc_reg(context, PLATFORM_REG_ARG3)));
}

[[noreturn]] void Recover(ExecTableBlock* g, int64_t signal_number, const void* info, const void* context,
                          uint64_t pc, uint64_t sp) {
  if (InAllocatorText(pc) == 1) {
    int64_t code = 0;
    uint64_t address = 0;
    uint64_t exception = 0;
    (void)platform_fault_info(info, &code, &address, &exception);  // the words stay 0 when unknown
    platform_fprintf(platform_stderr,
                     "[ALLOC-FAULT] sig=%d tid=%d rip=0x%lx addr=%p: fault inside the allocator - NOT resuming "
                     "the ZAV catch (allocator state unknown); fatal\n",
                     static_cast<int>(signal_number), platform_gettid(), static_cast<unsigned long>(pc),
                     reinterpret_cast<void*>(address));
    platform_fflush(platform_stderr);
    platform_fflush(platform_stdout);
    (void)WriteCrashReport();  // best effort: the process ends next
    platform_exit_now(kFaultExitCode);
  }
  char target[kTargetBytes];
  target[0] = 0;
  (void)DescribeTryChain(target, sizeof target, sp);  // the text is what counts, cut to the buffer
  platform_fprintf(platform_stderr, "RECOVER-TO %s\n", target);
  Flush();
  g->LastCrashSignal = signal_number;

  // The releases below answer how much they gave back; the recovery goes on
  // whatever that was.
  (void)ReleaseHeldSpinLocks();
  ReleaseExecSemaphore(g);
  (void)CeReleaseThreadSemaphores();
  (void)CatchUnwindModules();
  ReleaseExecLogLockIfOwner();
  // The cell a read left pending (an element handed to the call that
  // faulted) is given back before its record is forgotten: forgotten with
  // its element lock still taken by the thread, the cell read 0 after the
  // array's next store.
  ArrFaultReset();
  ArrThreadStateReset();
  ReleaseStackDataSem();
  if (Settings().noTxnGateRelease == 0) ReleaseTxnGate();
  (void)ReleaseBusyMarksOfThread();
  (void)StrStripeReleaseAll();
  (void)AddrStripeReleaseAll();

  platform_fprintf(platform_stderr,
                   "Caught-RECOVERED sig=%d (tid=%d) at 0x%lx MainCodeOff=0x%lx LastFn=0x%lx ZAVSrc=%s "
                   "FuncOff=0x%lx FI=%lu -> ZAV catch\n",
                   static_cast<int>(signal_number), platform_gettid(), static_cast<unsigned long>(pc),
                   static_cast<unsigned long>(g_ExecRun.MainCodeOff), static_cast<unsigned long>(g->SdLastAllocRA),
                   FaultSourceNameOf(g, FaultInterruptedLineWord(context)), static_cast<unsigned long>(g->SiteCodeOff),
                   static_cast<unsigned long>(g->SiteFI));
  if (Settings().segvVerbose != 0) VerboseLines(context, pc, sp);
  Flush();
  (void)CatchRestoreSite();  // 0 when the site was the try's already

  const uint64_t point = g->CurTryRecord;
  g->CurTryRecord = 0;
  auto* record = reinterpret_cast<TryRecord*>(point);
  const bool innermost = g->TryDepth > 0 && g->TryDepth <= kMaxTryRecords && record == &g->TryRecords[g->TryDepth - 1];
  (void)RestoreGuardRecord(record);  // the guards a record holds are restored or were none
  // The catch runs on the context that armed its try block.
  if (innermost && record->Saved[kTryContext] > kLowestContextAddress)
    platform_set_current_tc(reinterpret_cast<ThreadContext*>(record->Saved[kTryContext]));
  g->FaultInHandler = 0;
  g->FaultSignal = 0;
  platform_siglongjmp(reinterpret_cast<JumpContext*>(point), 1);
}

[[noreturn]] void Freeze(const ExecTableBlock* g) {
  const int64_t n = __atomic_add_fetch(&g_FrozenWorkers, 1, __ATOMIC_SEQ_CST);
  const int tid = platform_gettid();
  platform_fprintf(platform_stderr,
                   "[FROZEN-WORKER] #%d tid=%d is frozen for good (ZAVSrc=%s FuncOff=0x%lx). Its work stops; "
                   "restart the process to recover, or run with -segv_worker_exit to exit for a respawn "
                   "instead.\n",
                   static_cast<int>(n), tid, FaultSourceName(g), static_cast<unsigned long>(g->SiteCodeOff));
  Flush();
  const uint64_t period = static_cast<uint64_t>(FrozenRemindSeconds()) * 100;
  uint64_t ticks = 0;
  for (;;) {
    (void)SleepMsec(10);  // a frozen worker only waits
    if (++ticks % period == 0) {
      platform_fprintf(platform_stderr,
                       "[FROZEN-WORKER] tid=%d still frozen (%d frozen in this process); restart the process to "
                       "recover\n",
                       tid, static_cast<int>(__atomic_load_n(&g_FrozenWorkers, __ATOMIC_SEQ_CST)));
      Flush();
    }
  }
}

[[noreturn]] void NoRecovery(ExecTableBlock* g, int64_t signal_number, const void* info, const void* context,
                             uint64_t pc) {
  const char* name = FaultSignalName(signal_number);
  platform_fprintf(platform_stderr, "Caught %s (%d), PgAllocated: %d\n", name, static_cast<int>(signal_number),
                   static_cast<int>(__atomic_load_n(&PgAllocated, __ATOMIC_RELAXED)));
  const bool segv_mode = Settings().segvRecover != 0;
  const bool worker = IsWorker();
  uint64_t line = FaultInterruptedLineWord(context);
  // The line is forensics: its length is not needed here.
  (void)WriteFaultLine(signal_number, info, pc, line,
                       segv_mode && g_EngineSettings.segvWorkerExit == 0 && worker ? 1 : 0);

  if (segv_mode) {
    // The releases answer how much they gave back; the crash path goes on.
    ReleaseHeapSemaphores();
    ReleaseExecSemaphore(g);
    (void)CeReleaseThreadSemaphores();
    ArrThreadStateReset();
    ReleaseStackDataSem();
    (void)StrStripeReleaseAll();
    (void)AddrStripeReleaseAll();
    if (Settings().noTxnGateRelease == 0) ReleaseTxnGate();
    if (worker) {
      const int64_t kind = ArrHeldLockKind();
      if (kind != 0 && g_EngineSettings.segvWorkerExit == 0) {
        platform_fprintf(platform_stderr,
                         "Caught %s in worker thread (tid=%d) while holding the variant-array %s lock - a frozen "
                         "worker would wedge the process: _exit(70) for supervisor respawn\n",
                         name, platform_gettid(), kind == 1 ? "free-list" : kind == 2 ? "grow" : "element");
        Flush();
        __atomic_store_n(&g_EngineSettings.segvWorkerExit, 1, __ATOMIC_SEQ_CST);
      }
      if (__atomic_load_n(&g_EngineSettings.segvWorkerExit, __ATOMIC_SEQ_CST) != 0) {
        platform_fprintf(platform_stderr,
                         "Caught %s in worker thread (tid=%d) - -segv_worker_exit: _exit(70) for supervisor "
                         "respawn\n",
                         name, platform_gettid());
        Flush();
        (void)WriteCrashReport();  // best effort: the process ends next
        CallExitHook(signal_number);
        platform_exit_now(kFaultExitCode);
      }
      Freeze(g);
    }
  }

  // The crash path: each step is best effort, the process ends next.
  (void)WriteCrashReport();
  (void)platform_signal_default(PLATFORM_SIGNAL_ALRM);
  (void)platform_alarm(10);
  CallExitHook(signal_number);
  ExitFlush();
  pc = platform_uc_pc(context);
  line = FaultInterruptedLineWord(context);
  CrashBlockToStderr(signal_number, pc, line);
  platform_fprintf(platform_stderr, "writing to crashinfo.log\n");
  char block[1024];
  const uint64_t length = FormatCrashBlock(block, signal_number, pc, line);
  FaultLogAppend(block, length, 1);
  FlushExecLog(1);
  __atomic_store_n(&g_ExecLog.LockOwner, 0, __ATOMIC_RELAXED);
  DumpTraceRing();
  TraceDump();
  platform_fprintf(platform_stderr, "seg handler _exit(70)\n");
  FatalExit();
}

}  // namespace

extern "C" {

volatile int64_t g_FrozenWorkers = 0;

const char* FaultSignalName(int64_t signal_number) {
  switch (signal_number) {
    case PLATFORM_SIGNAL_SEGV: return "SIGSEGV";
    case PLATFORM_SIGNAL_ILL: return "SIGILL";
    case PLATFORM_SIGNAL_ABRT: return "SIGABRT";
    case PLATFORM_SIGNAL_FPE: return "SIGFPE";
    case PLATFORM_SIGNAL_BUS: return "SIGBUS";
    default: return "signal";
  }
}

const char* FaultHeading(int64_t signal_number) {
  switch (signal_number) {
    case PLATFORM_SIGNAL_SEGV: return "Segmentation fault";
    case PLATFORM_SIGNAL_ILL: return "Illegal instruction";
    case PLATFORM_SIGNAL_ABRT: return "Abort";
    case PLATFORM_SIGNAL_FPE: return "Arithmetic fault";
    case PLATFORM_SIGNAL_BUS: return "Bus error";
    default: return "Fault signal";
  }
}

const char* FaultSourceName(const ExecTableBlock* g) {
  const char* s = reinterpret_cast<const char*>(g->SiteSource);
  return s != nullptr && s[0] != 0 ? s : "?";
}

const char* FaultSourceNameOf(const ExecTableBlock* g, uint64_t lineWord) {
  const char* included = LineWordSourceFile(CurrentExec(g), g->SiteFI, lineWord);
  return included != nullptr ? included : FaultSourceName(g);
}

int64_t FaultInGeneratedCode(uint64_t address) {
  const TScriptExec* exec = CurrentExec(ExecThreadGlobals());
  if (exec == nullptr || exec->ModuleTable == nullptr) return 0;
  uint64_t fi = 0;
  uint64_t offset = 0;
  return ModuleOfAddress(exec, address, &fi, &offset) ? 1 : 0;
}

uint64_t FaultInterruptedLine(const void* context) { return LineWordLine(FaultInterruptedLineWord(context)); }

uint64_t FaultInterruptedLineWord(const void* context) {
  if (context == nullptr) return 0;
  // In generated code r13 (x21 on AArch64) is the thread context. A fault
  // inside an engine routine that a script called (a service handed a null
  // object, say) finds it put to the routine's own use: the thread's
  // current context is the one the calling statement stored its line into.
  uint64_t tc = platform_uc_reg(context, PLATFORM_REG_CONTEXT);
  if (FaultInGeneratedCode(platform_uc_pc(context)) != 1) tc = reinterpret_cast<uint64_t>(platform_current_tc());
  if (tc == 0 || tc % 8 != 0) return 0;
  bool ok = false;
  const uint64_t word = ReadWord(tc + offsetof(ThreadContext, SourceLine), &ok);
  if (!ok) return 0;
  if (word < kLineWordMax) return word;
  const ExecTableBlock* g = ExecThreadGlobals();
  return LineWordSourceFile(CurrentExec(g), g->SiteFI, word) != nullptr ? word : 0;
}

int64_t HasRecoveryFrame() { return ExecThreadGlobals()->CurTryRecord != 0 ? 1 : 0; }

void ArmAllocFaultGuard() {
  HasRecoveryFrameHook = HasRecoveryFrame;
  AllocatorTextCheck();
}

void FaultInsideHandler(int64_t signal_number) {
  char line[kNestedLineBytes];
  uint64_t n = 0;
  const auto put = [&](const char* text) {
    for (; *text != 0 && n < kNestedLineBytes - 1; ++text) line[n++] = *text;
  };
  put("segv: a fault INSIDE the fault handler (sig ");
  const uint64_t value = static_cast<uint64_t>(signal_number) % 100;
  if (value >= 10) line[n++] = static_cast<char>('0' + value / 10);
  line[n++] = static_cast<char>('0' + value % 10);
  put(") -> _exit(70), no resume (T735-F5)\n");
  // Best effort: the process ends next.
  (void)platform_write(2, line, n);
  FaultLogAppend(line, n, 0);
  (void)WriteCrashReport();
  platform_exit_now(kFaultExitCode);
}

void FaultHandler(int32_t signal_number, void* info, void* context) {
  ExecTableBlock* g = ExecThreadGlobals();
  g->FaultSignal = signal_number;
  g->FaultInfo = reinterpret_cast<uint64_t>(info);
  g->FaultContext = reinterpret_cast<uint64_t>(context);
  FaultPreHook pre = g_FaultPreHook;
  if (pre != nullptr && pre(signal_number, info, context) == 1) {
    g->FaultSignal = 0;
    return;
  }
  // x86-64 raises SIGFPE itself for an integer division by zero: there is
  // no division trap arriving as SIGILL to take for one. AArch64 divides by
  // zero to 0, so compiled code tests the divisor and reaches its division
  // trap word (udf #0xfe08) instead: that SIGILL goes on as SIGFPE, its
  // signal information saying so too (code 1, FPE_INTDIV).
#if defined(__aarch64__)
  if (signal_number == PLATFORM_SIGNAL_ILL && context != nullptr) {
    // An illegal instruction lies in mapped code: its word reads directly.
    const uint64_t pc = platform_uc_pc(context);
    if (pc >= 65536 && *reinterpret_cast<const uint32_t*>(pc) == kDivisionTrapWord) {
      signal_number = PLATFORM_SIGNAL_FPE;
      if (info != nullptr) {
        auto* fields = static_cast<int32_t*>(info);  // si_signo, si_errno, si_code
        fields[0] = PLATFORM_SIGNAL_FPE;
        fields[2] = 1;
      }
    }
  }
#endif
  if (g->FaultInHandler != 0) FaultInsideHandler(signal_number);
  g->FaultInHandler = 1;
  ShmNoteSignal(signal_number, info, context);
  ReleaseExecLogLockIfOwner();
  const uint64_t sp = context != nullptr ? platform_uc_sp(context) : 0;
  const uint64_t pc = context != nullptr ? platform_uc_pc(context) : 0;
  if (sp != 0) {
    const uint64_t popped = UnwindTryRecordsBelow(sp);
    if (popped > 0) {
      platform_fprintf(platform_stderr,
                       "[TRY-STALE] popped %d dead try frame(s) (a return inside try never disarmed) before "
                       "recovery\n",
                       static_cast<int>(popped));
      Flush();
    }
  }
  if (g->CurTryRecord != 0) Recover(g, signal_number, info, context, pc, sp);
  NoRecovery(g, signal_number, info, context, pc);
}

}  // extern "C"
