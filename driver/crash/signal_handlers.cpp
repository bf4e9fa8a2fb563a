// The handlers of the asynchronous and debugging signals and the shutdown
// work they share with the fault handler's crash path.
//
// SIGTERM and SIGINT only hand their number to the termination thread
// (StartTermWaiter), which waits on a futex word for it: the drain of the
// queued store commits, the arena sync, the plug-ins' exit callbacks and
// the log flush take locks and time, so they run there, never inside a
// handler on whatever thread the signal interrupted. The first signal
// wins; a later one finds the word taken and is dropped. Without that
// thread (it could not be started) the handler does the work itself.
//
// SIGPIPE of a closed standard stream ends the run the same way, any other
// is reported and survived; SIGTRAP is reported (with -dbg the
// thread first waits for a debugger). The exception log writer and the
// small entries of other layers live here too.
//
// The termination thread also starts the heap's housekeeping thread when
// that thread's first tick falls due (HousekeepingDeferHook), so that a run
// shorter than a tick starts one thread, not two.
#include <cstdlib>

#include "driver/crash/fault_callees.h"
#include "driver/driver.h"
#include "memory/heaps.h"
#include "persist/persist.h"
#include "store/collections/connections.h"
#include "store/high/ulmar_hl.h"
#include "platform/base/large_data.h"

using namespace zav;

namespace {

constexpr uint64_t kTermWaiterStack = 256 * 1024;

volatile uint32_t g_TermSignal = 0;
volatile int64_t g_TermWaiterRunning = 0;
// Moved by every request to the waiter (a signal, the housekeeping start),
// which sleeps on it: a request made while it is awake is never missed.
volatile uint32_t g_WaiterWake = 0;
// The monotonic time in ms at which the waiter next looks whether the
// heap has asked for its housekeeping thread; 0 when it has nothing to look
// at. The waiter's start sets it a tick ahead, so that a heap that asks
// within that tick (every run's heap starts in its first milliseconds)
// finds the look already due and wakes nobody.
volatile int64_t g_HousekeepingDueMs = 0;
// 1 once the heap has asked for its housekeeping thread; 2 once the waiter
// has started it.
volatile uint32_t g_HousekeepingAsked = 0;

// The monotonic time a tick from now, never 0 (which stands for no look).
int64_t TickFromNow() {
  const int64_t due = MonotonicMs() + static_cast<int64_t>(HeapTickMs);
  return due == 0 ? 1 : due;
}

void WakeWaiter() {
  (void)__atomic_add_fetch(&g_WaiterWake, 1, __ATOMIC_ACQ_REL);
  (void)platform_futex_wake(&g_WaiterWake, 1);
}

// Between its waits the waiter does nothing but start the heap's
// housekeeping thread once, so that no lock or semaphore another thread
// holds can keep it from a signal. (The heap's housekeeping tick, which
// waits for the heap's semaphores, runs on the heap's own thread for that
// reason.)
// Set on the termination thread, whose own shutdown work must never wait
// for itself (a plug-in's exit callback that ends the process).
thread_local bool t_onTermWaiter = false;

[[noreturn]] void TermWaiter(void*) {
  t_onTermWaiter = true;
  for (;;) {
    const uint32_t wake = __atomic_load_n(&g_WaiterWake, __ATOMIC_ACQUIRE);
    const uint32_t signal_number = __atomic_load_n(&g_TermSignal, __ATOMIC_ACQUIRE);
    if (signal_number != 0) TermShutdown(static_cast<int32_t>(signal_number));
    const int64_t due = __atomic_load_n(&g_HousekeepingDueMs, __ATOMIC_ACQUIRE);
    if (due == 0) {
      (void)platform_futex_wait(&g_WaiterWake, wake);  // any wake-up reads the words again
      continue;
    }
    const int64_t now = MonotonicMs();
    if (now >= due) {
      // The look is taken back before the ask is read, and the heap asks
      // before it reads the look (both in one order for all threads): an
      // ask that finds the look still set is seen here.
      __atomic_store_n(&g_HousekeepingDueMs, 0, __ATOMIC_SEQ_CST);
      uint32_t asked = 1;
      if (__atomic_compare_exchange_n(&g_HousekeepingAsked, &asked, 2u, false, __ATOMIC_SEQ_CST,
                                      __ATOMIC_SEQ_CST))
        StartHousekeepingThreadDue();
      continue;
    }
    (void)platform_futex_wait_ms(&g_WaiterWake, wake, due - now);
  }
}

// The heap's start asks for its housekeeping thread, which the waiter
// starts at its next look: the one it already has due (at most a tick
// away), or one a tick from now.
int64_t DeferHousekeeping() {
  if (__atomic_load_n(&g_TermWaiterRunning, __ATOMIC_ACQUIRE) != 1) return 0;
  uint32_t fresh = 0;
  if (!__atomic_compare_exchange_n(&g_HousekeepingAsked, &fresh, 1u, false, __ATOMIC_SEQ_CST,
                                   __ATOMIC_SEQ_CST))
    return 1;  // asked before
  if (__atomic_load_n(&g_HousekeepingDueMs, __ATOMIC_SEQ_CST) != 0) return 1;
  __atomic_store_n(&g_HousekeepingDueMs, TickFromNow(), __ATOMIC_SEQ_CST);
  WakeWaiter();
  return 1;
}

// The exit hook: a run that ends by its own exit while the termination
// thread is ending it after a signal.
void AwaitTermShutdownOnExit(int64_t) { AwaitTermShutdown(); }

void PassToWaiter(int32_t signal_number) {
  if (__atomic_load_n(&g_TermWaiterRunning, __ATOMIC_ACQUIRE) != 1) TermShutdown(signal_number);
  uint32_t expected = 0;
  if (__atomic_compare_exchange_n(&g_TermSignal, &expected, static_cast<uint32_t>(signal_number), false,
                                  __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
    WakeWaiter();
}

}  // namespace

extern "C" {

char g_ExceptLogMessage[kExceptLogMessageBytes] ZAV_LARGE_ZEROED;
const char* volatile g_ExceptLogPath = nullptr;

int64_t StartTermWaiter() {
  if (__atomic_load_n(&g_TermWaiterRunning, __ATOMIC_ACQUIRE) == 1) return 1;
  __atomic_store_n(&g_HousekeepingDueMs, TickFromNow(), __ATOMIC_SEQ_CST);
  // Queued on this processor: on a busy machine a thread put on another
  // one may not have run yet when a short run ends, and the process ends
  // only once that thread has had its turn.
  if (platform_thread_start_detached_here(TermWaiter, nullptr, kTermWaiterStack) != 0) {
    __atomic_store_n(&g_HousekeepingDueMs, 0, __ATOMIC_SEQ_CST);
    return 0;
  }
  __atomic_store_n(&g_TermWaiterRunning, 1, __ATOMIC_RELEASE);
  HousekeepingDeferHook = DeferHousekeeping;
  if (platform_exit_hook == nullptr) platform_exit_hook = AwaitTermShutdownOnExit;
  return 1;
}

// A signal interrupts the wait of the thread it lands on (an event's
// WaitFor answers -1, a read ends), and the main code may run on to its end
// before the termination thread has drained and flushed. That end must not
// end the process first with the script's own status, which would make an
// interrupted run look like a success: once a signal has been handed over,
// the ending thread waits for the termination thread's exit.
void AwaitTermShutdown() {
  if (__atomic_load_n(&g_TermWaiterRunning, __ATOMIC_ACQUIRE) != 1) return;
  if (__atomic_load_n(&g_TermSignal, __ATOMIC_ACQUIRE) == 0 || t_onTermWaiter) return;
  for (;;) (void)platform_pause();
}

void SigTermHandler(int32_t signal_number) { PassToWaiter(signal_number); }

void SigIntHandler(int32_t signal_number) { PassToWaiter(signal_number); }

// The exit status is the shell's for a process that a signal ended (128
// and the number: 143 SIGTERM, 130 SIGINT, 141 SIGPIPE), so that whoever
// started the run never takes an interrupted one for a success. A closed
// standard output ends the run without a word, as command-line tools end.
void TermShutdown(int32_t signal_number) {
  const bool term = signal_number == PLATFORM_SIGNAL_TERM;
  const bool pipe = signal_number == PLATFORM_SIGNAL_PIPE;
  (void)DrainQueuedCommits(term ? "SIGTERM" : pipe ? "SIGPIPE" : "SIGINT");  // best effort: the process ends next
  ExitFlush();
  ShmNoteSignal(signal_number, nullptr, nullptr);
  if (term) FlushExecLog(1);
  if (term) {
    platform_fprintf(platform_stderr, "Caught signal SIGTERM %d\n", signal_number);
  } else if (!pipe) {
    platform_fprintf(platform_stderr, "Caught signal SIGPINT(quit) %d\n", signal_number);
  }
  platform_exit_now(128 + signal_number);
}

// A write into standard output or standard error that nobody reads any
// more (`zav x.zav | head -1` once head has gone) ends the run: the signal
// is ignored from then on, so writes of other threads fail instead of
// raising it, the writing thread waits, and the termination thread ends the
// process quietly with a failure status.
//
// Any other broken pipe or socket is reported and survived (the write
// fails). The report may go to the very pipe that broke. Its own failed
// write raises the signal again, which waits, blocked while the handler
// runs, and would come back at its end for ever: the report is written with
// the signal ignored, and ignoring it once more afterwards discards the one
// that waits; then the handler is put back.
void SigPipeHandler(int32_t signal_number) {
  (void)platform_signal_ignore(PLATFORM_SIGNAL_PIPE);
  if (platform_output_reader_gone(1) == 1 || platform_output_reader_gone(2) == 1) {
    PassToWaiter(signal_number);
    // The writer goes no further, so that the run cannot end as a success
    // before the termination thread has ended it.
    for (;;) (void)platform_pause();
  }
  platform_fprintf(platform_stderr, "Caught signal SIGPIPE %d\n", signal_number);
  (void)platform_signal_ignore(PLATFORM_SIGNAL_PIPE);
  (void)platform_signal_plain(PLATFORM_SIGNAL_PIPE, SigPipeHandler);
}

// The program goes on after the breakpoint: x86-64 reports int3 with the
// saved rip already past the instruction, AArch64 reports brk with the pc
// on it, which is stepped over (else the return would stop on it again
// for ever).
void SigTrapHandler(int32_t signal_number, void*, void* context) {
  if (context != nullptr) (void)platform_uc_step_over_break(context);
  platform_fprintf(platform_stderr, "Caught signal SIGTRAP(bp) %d\n", signal_number);
  if (g_EngineSettings.dbgPause != 0) (void)platform_pause();  // waits for any signal
}


int64_t DrainQueuedCommits(const char* signal_name) {
  const int64_t budget = TermDrainBudgetMs();
  if (budget < 1) return 0;
  const int64_t left = DrainStoreCommits(budget);
  if (left != 0) {
    platform_fprintf(platform_stderr, "[CVN_TXN] %s: %d commit(s) still queued after %d ms (not durable)\n",
                     signal_name, static_cast<int>(left), static_cast<int>(budget));
  }
  return left;
}

void ExitFlush() {
  (void)ArenaSyncAllAtExit();
  if (g_PluginRegistry != nullptr) RunPluginExitCallbacks(g_PluginRegistry);
}

int64_t ExceptLogDate(char* out) {
  TimeParts t = {};
  LocalTimeParts(&t);
  return platform_sprintf(out, "date: %.2d-%.2d-%.4d %.2d:%.2d:%.2d\n", t.day, t.month, t.year + 1900, t.hour,
                          t.minute, t.second);
}

void ExceptLogWrite(uint64_t length) {
  if (length > kExceptLogMessageBytes) length = kExceptLogMessageBytes;
  const char* path = g_ExceptLogPath != nullptr ? g_ExceptLogPath
                     : ExceptLogPath[0] != 0    ? ExceptLogPath
                                                : "except.log";
  // Never through a symbolic link, and readable by the engine's user only:
  // the log may lie in a folder others can write (/tmp/).
  const int fd = platform_open(
      path, PLATFORM_O_RDWR | PLATFORM_O_CREAT | PLATFORM_O_APPEND | PLATFORM_O_CLOEXEC | PLATFORM_O_NOFOLLOW, 0600);
  if (fd < 0) return;
  char date[64];
  const int64_t n = ExceptLogDate(date);
  // The log is written from a handler: a short write cannot be reported.
  (void)platform_write(fd, g_ExceptLogMessage, length);
  if (n > 0) (void)platform_write(fd, date, static_cast<uint64_t>(n));
  (void)platform_close(fd);
}

int64_t NetFaultInstallNote() { return 0; }
int64_t NetFaultNote(int64_t, void*, void*) { return 0; }
void ExitHandlerNoop() {}
int64_t DriverStartHook() { return 0; }
int64_t DriverInitConstant() { return 5; }

}  // extern "C"
