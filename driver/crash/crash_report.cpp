// The crash report: when a fault ends the process, one small text file in
// the crash directory, named <time>_<pid>.zavcrash, whose first line is
// "ZAVCRASH 2". CrashReportSetup settles at start whether reports are
// written, the application name and the directory; WriteCrashReport runs in
// the fault handler on the faulting thread, on the alternate stack. It
// allocates nothing and calls no formatted-print routine: the appenders
// below build the text in a static buffer, which one write puts into a file
// created exclusively (each report a fresh file).
//
// Several threads may fault at once: the atomic exchange on the written
// flag lets exactly one of them use the buffer; the others return at once.
#include <cstdlib>

#include "driver/driver.h"
#include "platform/base/large_data.h"

namespace {

constexpr uint64_t kAppNameBytes = 128;
constexpr uint64_t kAppNameMax = 120;
constexpr int64_t kCrashDirBytes = 512;
constexpr int64_t kCrashDirAsk = 500;
constexpr uint64_t kReportBytes = 16384;
constexpr uint64_t kReportLimit = 16300;
constexpr uint64_t kMainCodeSpan = 0x40000000;  // 1 GiB
constexpr uint64_t kFallbackStack = 0x10000000; // 256 MiB
constexpr uint64_t kMaxFrames = 64;
constexpr uint64_t kFileNameBytes = 600;
constexpr uint64_t kFileNameDirMax = 520;
constexpr uint64_t kLowestContextAddress = 0xFFFF;

struct CrashReportState {
  char appName[kAppNameBytes];
  char crashDir[kCrashDirBytes];
  uint64_t reportsOff;
  uint64_t written;
  uint64_t length;
  char buffer[kReportBytes];
};

CrashReportState g_Crash ZAV_LARGE_ZEROED;

void Text(const char* text) {
  if (text == nullptr) text = "?";
  for (; *text != 0; ++text) {
    if (g_Crash.length >= kReportLimit) return;
    g_Crash.buffer[g_Crash.length++] = *text;
  }
}

void Char(char c) {
  if (g_Crash.length >= kReportLimit) return;
  g_Crash.buffer[g_Crash.length++] = c;
}

void Dec(uint64_t value) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) Char(digits[--n]);
}

const char kHex[] = "0123456789abcdef";

void Hex(uint64_t value) {
  Text("0x");
  char digits[16];
  int n = 0;
  do {
    digits[n++] = kHex[value & 15];
    value >>= 4;
  } while (value != 0);
  while (n > 0) Char(digits[--n]);
}

void HexByte(uint8_t byte) {
  Char(kHex[byte >> 4]);
  Char(kHex[byte & 15]);
}

void Reg(const char* name, uint64_t value) {
  Text("reg ");
  Text(name);
  Char('=');
  Hex(value);
  Char('\n');
}

// The interrupted thread's line (FaultInterruptedLine: read through r13
// only when the pc lies in generated code), with the report's own
// plausibility test of the context address.
uint64_t CrashInterruptedLine(const void* context) {
  if (context == nullptr || platform_uc_reg(context, PLATFORM_REG_CONTEXT) <= kLowestContextAddress) return 0;
  return FaultInterruptedLine(context);
}

// The words of an x86-64 record's registers (their encoding numbers) in
// report order: rax rbx rcx rdx rsi rdi rbp rsp r8 to r15.
const int32_t kX64RegNumbers[16] = {0, 3, 1, 2, 6, 7, 5, 4, 8, 9, 10, 11, 12, 13, 14, 15};

void FaultLine(int64_t signal_number, const void* info) {
  int64_t code = 0;
  uint64_t address = 0;
  uint64_t exception = 0;
  (void)platform_fault_info(info, &code, &address, &exception);  // the words stay 0 when unknown
  if (exception == 0) {
    Text("fault kind=signal sig=");
    Dec(static_cast<uint64_t>(signal_number));
    Text(" name=");
    Text(CrashSignalName(signal_number));
    Text(" code=");
    Dec(static_cast<uint32_t>(code));
    // A signal without a fault address (an abort, a signal another process
    // sent) shows none.
    if (platform_signal_has_address(signal_number) == 1) {
      Text(" addr=");
      Hex(address);
    }
  } else {
    Text("fault kind=exception code=");
    Hex(exception);
    Text(" sig=");
    Dec(static_cast<uint64_t>(signal_number));
    Text(" addr=");
    Hex(address);
    const int64_t access = platform_fault_access();
    if (access == 0) Text(" access=r");
    if (access == 1) Text(" access=w");
    if (access == 8) Text(" access=x");
  }
  Char('\n');
}

void RegisterLines(const FaultRegs& regs) {
  if (regs.arch == PLATFORM_FAULT_ARCH_ARM64) {
    Reg("pc", regs.pc);
    Reg("sp", regs.sp);
    Reg("fp", regs.fp);
    Reg("lr", regs.lr);
    Reg("cpsr", regs.flags);
    for (uint64_t i = 0; i < 29 && i < regs.count; ++i) {
      char name[4] = {'x', 0, 0, 0};
      if (i < 10) {
        name[1] = static_cast<char>('0' + i);
      } else {
        name[1] = static_cast<char>('0' + i / 10);
        name[2] = static_cast<char>('0' + i % 10);
      }
      Reg(name, regs.regs[i]);
    }
    return;
  }
  Reg("rip", regs.pc);
  for (int i = 0; i < 16; ++i) Reg(CrashX64RegName(i), regs.regs[kX64RegNumbers[i]]);
  Reg("rflags", regs.flags);
}

void SiteLine(const zav::ExecTableBlock* g, const void* context, uint64_t pc) {
  const uint64_t base = zav::g_ExecRun.MainCodeOff;
  const bool in_main = base != 0 && base <= pc && pc - base < kMainCodeSpan;
  const auto* exec = g->CurExec != 0 ? reinterpret_cast<const zav::TScriptExec*>(g->CurExec) : zav::g_ProcessExec;
  const char* included = LineWordSourceFile(
      exec, g->SiteFI, in_main && CrashInterruptedLine(context) != 0 ? FaultInterruptedLineWord(context) : 0);
  const char* source = included != nullptr ? included : reinterpret_cast<const char*>(g->SiteSource);
  Text("zav src=");
  Text(in_main && source != nullptr && source[0] != 0 ? source : "?");
  Text(" line=");
  Dec(CrashInterruptedLine(context));
  if (!in_main) Text(" line_of=image");
  Text(" funcoff=");
  Hex(g->SiteCodeOff);
  Text(" maincodeoff=");
  Hex(base);
  Text(" lastfunc=");
  Hex(g->SdLastAllocRA);
  Text(" prevfunc=");
  Hex(0);  // the executive keeps no previous function
  Text(" bytes=");
  uint64_t lo = 0;
  uint64_t hi = 0;
  if (pc != 0 && platform_text_bounds(&lo, &hi) == 1 && lo <= pc && pc + 32 <= hi) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(pc);
    for (int i = 0; i < 32; ++i) HexByte(bytes[i]);
  }
  Char('\n');
}

void FrameLine(uint64_t index, uint64_t pc, uint64_t fp) {
  Text("bt ");
  Dec(index);
  Text(" pc=");
  Hex(pc);
  Text(" fp=");
  Hex(fp);
  Char('\n');
}

void UnwalkableNote(uint64_t* count) {
  if (*count == 0) return;
  Text("note jit_frames=");
  Dec(*count);
  Text(" unwalkable\n");
  *count = 0;
}

void Backtrace(const FaultRegs& regs) {
  const uint64_t sp = regs.sp;
  uint64_t lo = 0;
  uint64_t hi = 0;
  if (platform_thread_stack_bounds(&lo, &hi) != 1) {
    lo = sp;
    hi = sp + kFallbackStack;
  }
  if (lo < sp) lo = sp;
  const bool arm = regs.arch == PLATFORM_FAULT_ARCH_ARM64;
  FrameLine(0, regs.pc, regs.fp);
  uint64_t next = 1;
  uint64_t prev_pc = regs.pc;
  if (arm && regs.lr != 0) {
    FrameLine(1, regs.lr, regs.fp);
    next = 2;
    prev_pc = regs.lr;
  }
  uint64_t unwalkable = 0;
  bool first = true;
  uint64_t frame = regs.fp;
  while (next < kMaxFrames && frame != 0 && frame % 8 == 0 && lo <= frame && frame + 16 <= hi) {
    const auto* record = reinterpret_cast<const uint64_t*>(frame);
    const uint64_t caller_fp = record[0];
    const uint64_t ret = record[1];
    if (ret == 0) break;
    const bool repeats_lr = first && arm && regs.lr != 0 && ret == regs.lr;
    first = false;
    if (!repeats_lr) {
      if (ret == prev_pc) {
        ++unwalkable;
      } else {
        UnwalkableNote(&unwalkable);
        FrameLine(next, ret, caller_fp);
        ++next;
        prev_pc = ret;
      }
    }
    if (caller_fp <= frame) break;
    frame = caller_fp;
  }
  UnwalkableNote(&unwalkable);
}

}  // namespace

using namespace zav;

extern "C" {

const char* CrashSignalName(int64_t signal_number) {
  switch (signal_number) {
    case PLATFORM_SIGNAL_ILL: return "SIGILL";
    case PLATFORM_SIGNAL_TRAP: return "SIGTRAP";
    case PLATFORM_SIGNAL_ABRT: return "SIGABRT";
    case PLATFORM_SIGNAL_FPE: return "SIGFPE";
    case PLATFORM_SIGNAL_BUS: return "SIGBUS";
    case PLATFORM_SIGNAL_SEGV: return "SIGSEGV";
    default: return "?";
  }
}

const char* CrashX64RegName(int64_t index) {
  static const char* const kNames[16] = {"rax", "rbx", "rcx", "rdx", "rsi", "rdi", "rbp", "rsp",
                                         "r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15"};
  return index >= 0 && index < 16 ? kNames[index] : "?";
}

int32_t CrashReportSetup(const char* program) {
  if (EnvCrashReportsOff() == 1) {
    g_Crash.reportsOff = 1;
    return 0;
  }
  const char* base = program;
  if (base != nullptr) {
    for (const char* p = program; *p != 0; ++p) {
      if (*p == '/' || *p == '\\') base = p + 1;
    }
  }
  uint64_t n = 0;
  if (base != nullptr) {
    while (n < kAppNameMax && base[n] != 0 && base[n] != '.') {
      g_Crash.appName[n] = base[n];
      ++n;
    }
  }
  g_Crash.appName[n] = 0;
  if (n == 0) {
    const char zav_name[] = "zav";
    for (uint64_t i = 0; i < sizeof zav_name; ++i) g_Crash.appName[i] = zav_name[i];
  }
  g_Crash.crashDir[0] = 0;
  char dir[kCrashDirBytes];
  // Only the path: the folders are made when the first report is written.
  if (platform_crash_dir_path(g_Crash.appName, dir, kCrashDirAsk) == 1) {
    for (int64_t i = 0; i < kCrashDirAsk; ++i) {
      g_Crash.crashDir[i] = dir[i];
      if (dir[i] == 0) break;
    }
  }
  return 0;
}

const char* CrashReportBuild(int64_t signal_number, const void* info, const void* context, uint64_t time,
                             uint64_t pid, uint64_t tid, uint64_t* length) {
  const ExecTableBlock* g = ExecThreadGlobals();
  g_Crash.length = 0;
  Text("ZAVCRASH 2\n");
  Text("os=");
  Text(platform_os_name());
  Text(" arch=");
  Text(platform_arch_name());
  Char('\n');
  Text("app=");
  Text(g_Crash.appName);
  Text(" time=");
  Dec(time);
  Text(" pid=");
  Dec(pid);
  Text(" tid=");
  Hex(tid);
  Char('\n');

  char id[40];
  id[0] = 0;
  const bool have_id = platform_image_id(id) == 1;
  const uint64_t image = platform_image_header();
  const uint64_t link = platform_link_base();
  Text("image id=");
  Text(have_id ? id : "0");
  Text(" name=");
  Text(g_Crash.appName);
  Text(" base=");
  Hex(image);
  Text(" link_base=");
  Hex(link);
  Text(" slide=");
  Hex(image - link);
  Text(" map=");
  Text(g_Crash.appName);
  Text(".emap\n");
  if (!have_id) Text("note id=unavailable\n");

  FaultLine(signal_number, info);
  FaultRegs regs = {};
  if (platform_fault_regs(context, &regs) == 1) {
    RegisterLines(regs);
  } else {
    regs = FaultRegs{};
    regs.arch = PLATFORM_FAULT_ARCH_HOST;
  }
  SiteLine(g, context, regs.pc);
  Backtrace(regs);
  Text("end\n");
  *length = g_Crash.length;
  return g_Crash.buffer;
}

int32_t WriteCrashReport() {
  const ExecTableBlock* g = ExecThreadGlobals();
  if (g_Crash.reportsOff == 1 || g_Crash.crashDir[0] == 0 || g->FaultSignal == 0) return 0;
  if (__sync_lock_test_and_set(&g_Crash.written, 1) != 0) return 0;
  const uint64_t time = static_cast<uint64_t>(WallSeconds());
  const uint64_t pid = static_cast<uint64_t>(platform_getpid());
  const uint64_t tid = static_cast<uint64_t>(platform_syscall(PLATFORM_SYS_gettid));
  uint64_t length = 0;
  // The build always leaves a report, cut to the buffer when it must be.
  (void)CrashReportBuild(g->FaultSignal, reinterpret_cast<const void*>(g->FaultInfo),
                         reinterpret_cast<const void*>(g->FaultContext), time, pid, tid, &length);

  // The file name: the directory, "/", time "_" pid ".zavcrash".
  char name[kFileNameBytes];
  uint64_t n = 0;
  for (const char* p = g_Crash.crashDir; *p != 0 && n < kFileNameDirMax; ++p) name[n++] = *p;
  const auto put_dec = [&](uint64_t value) {
    char digits[24];
    int k = 0;
    do {
      digits[k++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (k > 0) name[n++] = digits[--k];
  };
  name[n++] = '/';
  put_dec(time);
  name[n++] = '_';
  put_dec(pid);
  for (const char* p = ".zavcrash"; *p != 0; ++p) name[n++] = *p;
  name[n] = 0;

  platform_mkdir_p(g_Crash.crashDir);
  const int fd = platform_open(name, PLATFORM_O_WRONLY | PLATFORM_O_CREAT | PLATFORM_O_EXCL | PLATFORM_O_CLOEXEC,
                               0644);
  if (fd < 0) return 0;
  // The process is going down: a report that cannot be written is lost.
  (void)platform_write(fd, g_Crash.buffer, length);
  (void)platform_close(fd);
  return 0;
}

const char* CrashReportAppName() { return g_Crash.appName; }
const char* CrashReportDir() { return g_Crash.crashDir; }

void CrashReportReset() {
  g_Crash.appName[0] = 0;
  g_Crash.crashDir[0] = 0;
  g_Crash.reportsOff = 0;
  g_Crash.written = 0;
  g_Crash.length = 0;
}

}  // extern "C"
