// The driver's fault handling: the fault handler and its recovery, the fault
// log, the termination and debugging signals, and the crash report.
//
// Everything that runs inside a signal handler formats into fixed buffers
// and writes with raw descriptor writes.
#pragma once

#include <cstdint>

#include "exec/exec.h"
#include "platform/platform.h"

extern "C" {

// ---- Fault handling -----------------------------------------------------------------
//
// fault_handler.cpp, fault_log.cpp, signal_handlers.cpp, crash_report.cpp.
// Everything that runs inside a signal handler formats into fixed buffers
// and writes with raw descriptor writes.

// The one handler of SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT: resumes
// the thread's recovery point (a try record or the base net of a protected
// call) after releasing what the thread holds; without one it freezes a
// worker (-segv), ends the process with 70 for a respawn
// (-segv_worker_exit), or takes the crash path (exit code 70). Returns only
// when a plug-in's pre-hook handled the fault.
void FaultHandler(int32_t signal_number, void* info, void* context);
// A fault while the handler runs on the thread: one line, the fault log,
// the crash report and exit code 70.
[[noreturn]] void FaultInsideHandler(int64_t signal_number);
// 1 when the calling thread has a recovery point.
int64_t HasRecoveryFrame();
// The allocator-fault guard (and the memory manager's question whether a
// recovery point exists); the driver calls it once before the handlers.
void ArmAllocFaultGuard();
// The size of the alternate signal stack that the driver hands in.
constexpr uint64_t kSignalAltStackBytes = 524288;
// The driver's signal set-up: SIGPIPE, SIGINT, SIGTRAP, SIGTERM, SIGHUP
// ignored, the termination waiter, the crash reports' program name, the
// alternate stack (kSignalAltStackBytes, owned by the caller and living as
// long as the process), the allocator-fault guard and the fault handler.
void InstallSignalHandlers(const char* program, void* altStack);
// The fault hooks the handler offers a fault to and calls before a fatal
// end are the executive's one pair (g_FaultPreHook, g_FaultExitHook, set
// by SetFaultHooks, exec/plugins.h).
// Workers frozen for good since the start (atomic).
extern volatile int64_t g_FrozenWorkers;
// "SIGSEGV", "SIGILL", "SIGABRT", "SIGFPE", "SIGBUS", else "signal".
const char* FaultSignalName(int64_t signal_number);
// What the crash block's first line calls the signal: "Illegal
// instruction", "Segmentation fault", "Bus error", "Arithmetic fault",
// "Abort", else "Fault signal".
const char* FaultHeading(int64_t signal_number);
// The source line of the interrupted code: when the interrupted pc lies in
// the code of a module of the thread's executive (generated code, which
// keeps its thread context in r13), the current-line word of the thread
// context in the interrupted r13 when that is plausible; in engine code,
// which uses r13 for its own ends, that of the thread's current context
// (the line of the statement that called into the engine); else 0.
uint64_t FaultInterruptedLine(const void* context);
// The same context's whole line word (LineWordLine and LineWordFile read
// it), 0 where it holds no line.
uint64_t FaultInterruptedLineWord(const void* context);
// 1 when the address lies in the code of a module of the thread's
// executive (the process executive when the thread has none).
int64_t FaultInGeneratedCode(uint64_t address);
// The thread's site source name for the fault messages: "?" when there is
// none or it is empty (the main thread's starts empty).
const char* FaultSourceName(const zav::ExecTableBlock* g);
// The file a line word names, when the script's compile took it in with
// #include, else FaultSourceName.
const char* FaultSourceNameOf(const zav::ExecTableBlock* g, uint64_t lineWord);
// The reminder period of frozen workers in seconds (ZAV_FROZEN_REMIND_S, 600).
int64_t FrozenRemindSeconds();

// The fault log crashinfo.log in the working directory: one open with
// create and append, one write, (with sync, a flush to disk) and a close
// per record; a failed open costs only the record.
void FaultLogAppend(const char* bytes, uint64_t length, int64_t sync);
// The fault line of a fault without a recovery point, to standard error and
// the fault log; its length (0 when nothing was written). The line given to
// it and to the crash block is the interrupted line word (with the number
// of an included file, which they name).
uint64_t WriteFaultLine(int64_t signal_number, const void* info, uint64_t pc, uint64_t line,
                        int64_t freeze_note);
// The crash block: header (headed by the signal's heading), hint for a UD2
// and the 80 code bytes at pc on standard error; into the 1024-byte record
// for the fault log (its length).
void CrashBlockToStderr(int64_t signal_number, uint64_t pc, uint64_t line);
uint64_t FormatCrashBlock(char* out, int64_t signal_number, uint64_t pc, uint64_t line);
// The last 32 calls of each traced module on standard error (-trace,
// -profile), then the trace.map heading.
void TraceDump();

// Termination and the other signals. SIGTERM and SIGINT hand their work to
// a waiting thread (StartTermWaiter), which drains the queued commits,
// flushes, notes the signal and ends the process (143 after SIGTERM, 130
// after SIGINT).
void SigPipeHandler(int32_t signal_number);
void SigIntHandler(int32_t signal_number);
void SigTermHandler(int32_t signal_number);
void SigTrapHandler(int32_t signal_number, void* info, void* context);
// Starts the thread that does the shutdown work of SIGTERM and SIGINT; 1
// when it runs. It also fills the process's exit hook with AwaitTermShutdown.
int64_t StartTermWaiter();
// Returns at once unless a SIGTERM or SIGINT has been handed to the
// termination thread; then waits for that thread to end the process. The
// run's own exits call it, so that they never end a signalled run with
// their status.
void AwaitTermShutdown();
// The shutdown of SIGTERM or SIGINT on the calling thread; never returns.
[[noreturn]] void TermShutdown(int32_t signal_number);
// The commits still queued after the drain (0 when draining is off).
int64_t DrainQueuedCommits(const char* signal_name);
// The budget of the drain in ms: ZAV_TERM_DRAIN_MS's leading digits, 8000 unset.
int64_t TermDrainBudgetMs();
void ExitFlush();
// The exception log: the first length bytes of g_ExceptLogMessage and a
// date line appended to g_ExceptLogPath (except.log when unset).
constexpr uint64_t kExceptLogMessageBytes = 4096;
extern char g_ExceptLogMessage[kExceptLogMessageBytes];
extern const char* volatile g_ExceptLogPath;
void ExceptLogWrite(uint64_t length);
int64_t ExceptLogDate(char* out);
int64_t NetFaultInstallNote();
int64_t NetFaultNote(int64_t signal_number, void* info, void* context);
void ExitHandlerNoop();
int64_t DriverStartHook();
int64_t DriverInitConstant();

// The crash report: at most one "ZAVCRASH 2" file per process in the crash
// directory, written without allocating.
int32_t CrashReportSetup(const char* program);
int32_t WriteCrashReport();
// The report text of a fault into the report buffer (what WriteCrashReport
// writes); the buffer and its length.
const char* CrashReportBuild(int64_t signal_number, const void* info, const void* context,
                             uint64_t time, uint64_t pid, uint64_t tid, uint64_t* length);
// The set-up's results, and the state back to before the set-up (tests).
const char* CrashReportAppName();
const char* CrashReportDir();
void CrashReportReset();
const char* CrashSignalName(int64_t signal_number);
const char* CrashX64RegName(int64_t index);

// ---- Native debugger (native_debugger.cpp) ------------------------------------------
//
// -debug <program> [args...]: runs a debug-built x86-64 ELF program of the
// toolchain under process tracing and, when it stops on a crash signal,
// prints its registers and a backtrace mapped through the DBGE section
// that ends the file. Everything goes to the error stream.

// The DBGE section of a program file as the debugger reads it: its offset
// in the file, the line rows (8 bytes), the function rows (20 bytes) and
// the string pool, all inside the file's block. Zero when there is none.
struct DbgeSectionView {
  uint64_t offset;
  const uint8_t* lines;
  uint64_t lineCount;
  const uint8_t* funcs;
  uint64_t funcCount;
  const char* pool;
  uint64_t poolSize;
};
// argv[1] is -debug, argv[2] the program, the rest its arguments (argv
// null-ended after argc words); the exit code: 2 a wrong command line or
// unreadable program, 127 a program that cannot be run, the child's own
// code when it exits, 70 when it is killed or crashes.
int64_t NativeDebugger(int64_t argc, char** argv);
// The section whose header lies nearest the end of the file and whose
// pool ends the file exactly, its tables inside it; 1, or 0 (out zeroed).
int64_t DebugFindSection(const uint8_t* file, uint64_t size, DbgeSectionView* out);
// The end of the child's code as an address: past the last function row
// (an unsized one counts 0x1000 bytes); 0x8000000 bytes of code without
// function rows.
uint64_t DebugCodeLimit(const DbgeSectionView* section);
// One backtrace line for the frame's code address on the error stream.
void DebugPrintFrame(int64_t frame, uint64_t address, const uint8_t* funcs, uint64_t funcCount,
                     const uint8_t* lines, uint64_t lineCount, const char* pool, uint64_t poolSize,
                     int64_t hasSection);
// Reads length bytes at address in the child through its /proc mem file;
// the bytes read, or -1.
int64_t DebugReadChildMem(int32_t pid, uint64_t address, void* destination, uint64_t length);
// The last line row at or below the code offset; -1 when none.
int64_t DbgeFindLine(const uint8_t* rows, uint64_t count, uint32_t codeOffset);
// The last function row at or below the code offset, unless it is sized
// and ends at or before it; -1 when none.
int64_t DbgeFindFunc(const uint8_t* rows, uint64_t count, uint32_t codeOffset);

}  // extern "C"
