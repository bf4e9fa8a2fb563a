// The fault log and the call-trace dump: the two outputs of the fatal fault
// paths besides the crash report. The fault log crashinfo.log (in the
// working directory) gets the fault line of every fault without a recovery
// point, the crash block of the crash path and the nested-fault line; each
// record also goes to standard error. TraceDump prints the last 32 calls
// that traced code recorded in each module. Everything here runs inside
// the fault handler: fixed buffers, bounded formatting, raw writes.
#include "driver/driver.h"

namespace {

constexpr uint64_t kFaultLineBytes = 600;
constexpr uint64_t kCrashBlockBytes = 1024;
constexpr uint64_t kCodeBytes = 80;
constexpr uint64_t kCodeRow = 20;
constexpr int kTraceCalls = 32;

const char kCrashHeader[] =
    "%s at 0x%lx\n \tMainCodeOff: 0x%lx\n\tPrevLastExecutedFunc: 0x%lx\n"
    "\tLastExecutedFunc: 0x%lx\n\tZAV Source: %s\n\tZAV FuncOff: 0x%lx (FileIndex %lu)\n"
    "\tZAV Line (per-stmt): %lu\n Execution bytes: \n";

// The code bytes at pc that can be read (at most 80): a jump to an
// unmapped address leaves none instead of faulting inside the handler.
uint64_t ReadCodeBytes(uint64_t pc, uint8_t* out) {
  return pc == 0 ? 0 : platform_read_memory(pc, out, kCodeBytes);
}

const char* ByteFormat(uint8_t byte) { return byte >= 16 ? "%lx " : "0%lx "; }

}  // namespace

using namespace zav;

extern "C" {

// The log lies in the working folder, which another user may be able to
// write: a link planted there is not followed (the fault's details would go
// into whatever file it names), and a new log is for its owner alone.
void FaultLogAppend(const char* bytes, uint64_t length, int64_t sync) {
  const int fd = platform_open(
      "crashinfo.log",
      PLATFORM_O_WRONLY | PLATFORM_O_CREAT | PLATFORM_O_APPEND | PLATFORM_O_CLOEXEC | PLATFORM_O_NOFOLLOW, 0600);
  if (fd < 0) return;
  // The log is forensics on a fault path: a short write cannot be reported.
  (void)platform_write(fd, bytes, length);
  if (sync != 0) (void)platform_fsync(fd);
  (void)platform_close(fd);
}

uint64_t WriteFaultLine(int64_t signal_number, const void* info, uint64_t pc, uint64_t line,
                        int64_t freeze_note) {
  const ExecTableBlock* g = ExecThreadGlobals();
  int64_t code = 0;
  uint64_t address = 0;
  uint64_t exception = 0;
  (void)platform_fault_info(info, &code, &address, &exception);  // the words stay 0 when unknown
  char text[kFaultLineBytes];
  const int n = platform_snprintf(
      text, sizeof text,
      "segv forensics (pid %d tid %ld): %s (%d) at RIP 0x%lx, fault addr %p, MainCodeOff 0x%lx, "
      "PrevLastExecutedFunc 0x%lx, LastExecutedFunc 0x%lx, ZAV Source %s, FuncOff 0x%lx (FileIndex %lu), "
      "Line %lu%s\n",
      platform_getpid(), static_cast<long>(platform_gettid()), FaultSignalName(signal_number),
      static_cast<int>(signal_number), static_cast<unsigned long>(pc), reinterpret_cast<void*>(address),
      static_cast<unsigned long>(g_ExecRun.MainCodeOff), 0ul, static_cast<unsigned long>(g->SdLastAllocRA),
      FaultSourceNameOf(g, line), static_cast<unsigned long>(g->SiteCodeOff), static_cast<unsigned long>(g->SiteFI),
      static_cast<unsigned long>(LineWordLine(line)), freeze_note != 0 ? " (-segv: this thread freezes now)" : "");
  if (n < 1) return 0;
  const uint64_t length = static_cast<uint64_t>(n) >= kFaultLineBytes ? kFaultLineBytes - 1 : static_cast<uint64_t>(n);
  (void)platform_write(2, text, length);  // the error stream is the last resort
  FaultLogAppend(text, length, 0);
  return length;
}

void CrashBlockToStderr(int64_t signal_number, uint64_t pc, uint64_t line) {
  const ExecTableBlock* g = ExecThreadGlobals();
  const uint64_t main_code = g_ExecRun.MainCodeOff;
  platform_fprintf(platform_stderr, kCrashHeader, FaultHeading(signal_number), static_cast<unsigned long>(pc),
                   static_cast<unsigned long>(main_code), 0ul, static_cast<unsigned long>(g->SdLastAllocRA),
                   FaultSourceNameOf(g, line), static_cast<unsigned long>(g->SiteCodeOff),
                   static_cast<unsigned long>(g->SiteFI), static_cast<unsigned long>(LineWordLine(line)));
  uint8_t code[kCodeBytes];
  const uint64_t count = ReadCodeBytes(pc, code);
  if (count >= 2 && code[0] == 0x0F && code[1] == 0x0B) {
    platform_fprintf(platform_stderr, "\n*** ZAV JIT NULL OBJECT REFERENCE ***\n");
    platform_fprintf(platform_stderr, "    A class method was called on an uninitialized object reference.\n");
    platform_fprintf(platform_stderr,
                     "    Most common cause: a class member field declared without initialization.\n");
    platform_fprintf(platform_stderr,
                     "        WRONG:  TGit Git;             // member is NULL until first assignment\n");
    platform_fprintf(platform_stderr,
                     "        FIX A:  TGit @Git;            // shorthand auto-creates on first use\n");
    platform_fprintf(platform_stderr,
                     "        FIX B:  Git = new TGit;       // explicit init in constructor / Init\n");
    platform_fprintf(platform_stderr, "    JIT crash address: 0x%lx (raw IP). MainCodeOff: 0x%lx.\n",
                     static_cast<unsigned long>(pc), static_cast<unsigned long>(main_code));
    platform_fprintf(platform_stderr,
                     "    The address is in a plugin/dynamic module if it lies outside "
                     "[MainCodeOff, MainCodeOff+code_size].\n\n");
    platform_fflush(platform_stderr);
  }
  for (uint64_t i = 0; i < count; ++i) {
    platform_fprintf(platform_stderr, ByteFormat(code[i]), static_cast<unsigned long>(code[i]));
    if (i % kCodeRow == kCodeRow - 1 || i + 1 == count) platform_fprintf(platform_stderr, "\n");
  }
}

uint64_t FormatCrashBlock(char* out, int64_t signal_number, uint64_t pc, uint64_t line) {
  const ExecTableBlock* g = ExecThreadGlobals();
  const uint64_t last = kCrashBlockBytes - 1;
  int n = platform_snprintf(out, kCrashBlockBytes, kCrashHeader, FaultHeading(signal_number),
                            static_cast<unsigned long>(pc),
                            static_cast<unsigned long>(g_ExecRun.MainCodeOff), 0ul,
                            static_cast<unsigned long>(g->SdLastAllocRA), FaultSourceNameOf(g, line),
                            static_cast<unsigned long>(g->SiteCodeOff), static_cast<unsigned long>(g->SiteFI),
                            static_cast<unsigned long>(LineWordLine(line)));
  uint64_t length = n < 0 ? 0 : static_cast<uint64_t>(n);
  if (length > last) length = last;
  const auto add = [&](const char* format, unsigned long value) {
    if (length >= last) return;
    const int k = platform_snprintf(out + length, kCrashBlockBytes - length, format, value);
    if (k > 0) length += static_cast<uint64_t>(k);
    if (length > last) length = last;
  };
  uint8_t code[kCodeBytes];
  const uint64_t count = ReadCodeBytes(pc, code);
  for (uint64_t i = 0; i < count; ++i) {
    add(ByteFormat(code[i]), code[i]);
    if (i % kCodeRow == kCodeRow - 1 || i + 1 == count) add("\n", 0);
  }
  return length;
}

void TraceDump() {
  TScriptExec* exec = g_ProcessExec;
  if (TraceOn != 1 || exec == nullptr) return;
  const bool profile = TraceTimestamps == 1;
  const uint64_t stride = profile ? 4 : 1;
  platform_fprintf(platform_stderr, "\n=== Function %s (last 32 calls per FileInd) ===\n",
                   profile ? "Profile" : "Trace");
  platform_fflush(platform_stderr);
  const uint32_t count = static_cast<uint32_t>(exec->ModuleCount);
  for (uint32_t fi = 0; fi < count; ++fi) {
    const ExecFuncTable* t = exec->ModuleTable[fi].funcTable;
    if (t == nullptr || t->TraceBuf == 0 || t->TraceMask == 0) continue;
    const auto* ring = reinterpret_cast<const uint32_t*>(t->TraceBuf);
    const uint64_t mask = t->TraceMask;
    const uint64_t pos = t->TracePos;
    platform_fprintf(platform_stderr, "  FileInd=%d (pos=%lu):\n", static_cast<int>(fi),
                     static_cast<unsigned long>(pos));
    uint64_t prev_stamp = 0;
    for (int i = 1; i <= kTraceCalls; ++i) {
      const uint64_t at = (pos - static_cast<uint64_t>(i) * stride) & mask;
      const uint32_t func = ring[at];
      if (func == 0) break;
      if (!profile) {
        platform_fprintf(platform_stderr, "    func=%u\n", func);
        continue;
      }
      const uint64_t stamp = static_cast<uint64_t>(ring[(at + 2) & mask]) << 32 | ring[(at + 1) & mask];
      const uint64_t delta = prev_stamp == 0 ? 0 : prev_stamp - stamp;
      platform_fprintf(platform_stderr, "    func=%u  tsc=%lu  +%lu cycles\n", func,
                       static_cast<unsigned long>(stamp), static_cast<unsigned long>(delta));
      prev_stamp = stamp;
    }
  }
  platform_fprintf(platform_stderr, "=== Map: trace.map ===\n");
  platform_fflush(platform_stderr);
}

}  // extern "C"
