// The native debugger of -debug: runs a debug-built x86-64 ELF program of
// the toolchain as a traced child, lets it run, and when it stops on a
// crash signal prints its registers and a best-effort backtrace, each frame
// mapped through the DBGE section that ends the file.
//
// The child runs at its link address (code at 0x401000, no address
// randomisation), so a code address less 0x401000 is the code offset that
// the section's rows count in.
#include "driver/faults.h"
#include "link/debug/dbge.h"
#include "platform/processes.h"

namespace {

using zav::link::DbgeFuncRow;
using zav::link::DbgeHeader;
using zav::link::DbgeLineRow;
using zav::link::kDbgeFuncRowBytes;
using zav::link::kDbgeHeaderBytes;
using zav::link::kDbgeLineRowBytes;

constexpr uint64_t kCodeAddress = 0x401000;
constexpr uint64_t kDefaultCodeExtent = 0x8000000;  // no function rows
constexpr uint32_t kUnsizedLastFunction = 0x1000;
constexpr uint64_t kNoRandomise = 0x0040000;

// The trace requests and the option of the Linux numbering.
constexpr int64_t kTraceContinue = 7;
constexpr int64_t kTraceKill = 8;
constexpr int64_t kTraceSetOptions = 0x4200;
constexpr uint64_t kTraceExitKill = 0x100000;

// The words of the x86-64 register record.
constexpr int kRegR15 = 0, kRegR13 = 2, kRegRbp = 4, kRegRip = 16, kRegRsp = 19;

// The stack scan: how far above rsp it looks and how many frames it prints.
constexpr uint64_t kScanBytes = 0x2000;
constexpr int64_t kFrameLimit = 24;

// The NUL-terminated name at offset in the pool, "?" when there is no pool
// or the name does not end inside it.
const char* PoolName(const char* pool, uint64_t poolSize, uint32_t offset) {
  if (pool == nullptr || offset >= poolSize) return "?";
  for (uint64_t i = offset; i < poolSize; ++i)
    if (pool[i] == 0) return pool + offset;
  return "?";
}

bool IsCrashSignal(int64_t signal_number) {
  switch (signal_number) {
    case PLATFORM_SIGNAL_SEGV:
    case PLATFORM_SIGNAL_ILL:
    case PLATFORM_SIGNAL_BUS:
    case PLATFORM_SIGNAL_FPE:
    case PLATFORM_SIGNAL_ABRT: return true;
    default: return false;
  }
}

// 1 when the 8 bytes before a return address end in a call: a call with a
// 32-bit displacement (0xE8 five bytes back) or an indirect call through a
// register (0xFF, then 0xD0 to 0xD7).
bool EndsInCall(const uint8_t before[8]) {
  return before[3] == 0xE8 || (before[6] == 0xFF && (before[7] & 0xF8) == 0xD0);
}

void PrintFrame(int64_t frame, uint64_t address, const DbgeSectionView& s, int64_t hasSection) {
  DebugPrintFrame(frame, address, s.funcs, s.funcCount, s.lines, s.lineCount, s.pool, s.poolSize, hasSection);
}

// The crash report of a child stopped by a crash signal; kills the child.
int64_t ReportCrash(int32_t pid, int64_t signal_number, const DbgeSectionView& s, int64_t hasSection,
                    uint64_t codeLimit) {
  uint64_t regs[27] = {};
  (void)platform_ptrace_getregs(pid, regs);
  PlatformFile* err = platform_stderr;
  platform_fprintf(err, "\n==== ZAV native crash: %s ====\n", FaultSignalName(signal_number));
  platform_fprintf(err, "  rip = 0x%lx   rbp = 0x%lx   rsp = 0x%lx\n", static_cast<unsigned long>(regs[kRegRip]),
                   static_cast<unsigned long>(regs[kRegRbp]), static_cast<unsigned long>(regs[kRegRsp]));
  platform_fprintf(err, "  r13 = 0x%lx   r15 = 0x%lx\n", static_cast<unsigned long>(regs[kRegR13]),
                   static_cast<unsigned long>(regs[kRegR15]));
  platform_fprintf(err, "  backtrace (best-effort):\n");
  PrintFrame(0, regs[kRegRip], s, hasSection);

  int64_t frame = 1;
  const uint64_t rsp = regs[kRegRsp];
  for (uint64_t step = 0; step < kScanBytes && frame < kFrameLimit; step += 8) {
    uint64_t word = 0;
    if (DebugReadChildMem(pid, rsp + step, &word, 8) != 8) break;
    if (word < kCodeAddress || word >= codeLimit) continue;
    uint8_t before[8];
    if (DebugReadChildMem(pid, word - 8, before, 8) != 8 || !EndsInCall(before)) continue;
    PrintFrame(frame, word - 1, s, hasSection);
    ++frame;
  }
  if (frame == 1) platform_fprintf(err, "  (no caller frames recovered ?????? leaf crash or stack scrubbed)\n");
  platform_fprintf(err, "================================\n");
  (void)platform_fflush(err);
  (void)platform_ptrace(kTraceKill, pid, 0, 0);
  int32_t status = 0;
  (void)platform_waitpid(pid, &status, 0);
  return 70;
}

// Runs the program under tracing until it exits, is killed or crashes.
int64_t RunChild(char** argv, const DbgeSectionView& s, int64_t hasSection, uint64_t codeLimit) {
  const int64_t pid64 = platform_fork();
  if (pid64 < 0) {
    platform_fprintf(platform_stderr, "-debug: fork failed\n");
    return 2;
  }
  if (pid64 == 0) {
    (void)platform_personality(kNoRandomise);
    (void)platform_ptrace_traceme();
    (void)platform_execv(argv[2], argv + 2);
    platform_exit_now(127);
  }
  const int32_t pid = static_cast<int32_t>(pid64);
  int32_t status = 0;
  // A traced child stops at its exec; one that ends first never ran.
  if (platform_waitpid(pid, &status, 0) == pid && !platform_wifstopped(status)) {
    if (platform_wifexited(status) != 0) {
      platform_fprintf(platform_stderr, "-debug: cannot run '%s'\n", argv[2]);
      return 127;
    }
    platform_fprintf(platform_stderr, "-debug: child killed by signal %d\n",
                     static_cast<int>(platform_wtermsig(status)));
    return 70;
  }
  (void)platform_ptrace(kTraceSetOptions, pid, 0, kTraceExitKill);
  (void)platform_ptrace(kTraceContinue, pid, 0, 0);
  for (;;) {
    if (platform_waitpid(pid, &status, 0) < 0) return 0;
    if (platform_wifexited(status) != 0) {
      const int64_t code = platform_wexitstatus(status);
      platform_fprintf(platform_stderr, "-debug: child exited, code %d\n", static_cast<int>(code));
      return code;
    }
    if (platform_wifsignaled(status) != 0) {
      platform_fprintf(platform_stderr, "-debug: child killed by signal %d\n",
                       static_cast<int>(platform_wtermsig(status)));
      return 70;
    }
    if (platform_wifstopped(status) == 0) {
      (void)platform_ptrace(kTraceContinue, pid, 0, 0);
      continue;
    }
    const int64_t signal_number = platform_wexitstatus_alt(status);
    if (IsCrashSignal(signal_number)) return ReportCrash(pid, signal_number, s, hasSection, codeLimit);
    const uint64_t deliver = signal_number == PLATFORM_SIGNAL_TRAP ? 0 : static_cast<uint64_t>(signal_number);
    (void)platform_ptrace(kTraceContinue, pid, 0, deliver);
  }
}

// The program file read whole into a new block; its size through size.
// Null after the failure's message.
uint8_t* ReadProgram(const char* path, uint64_t* size) {
  PlatformFile* f = platform_fopen(path, "rbe");
  if (f == nullptr) {
    platform_fprintf(platform_stderr, "-debug: cannot open '%s'\n", path);
    return nullptr;
  }
  (void)platform_fseek(f, 0, 2);
  const int64_t length = platform_ftell(f);
  (void)platform_fseek(f, 0, 0);
  if (length < 1) {
    (void)platform_fclose(f);
    platform_fprintf(platform_stderr, "-debug: empty ELF\n");
    return nullptr;
  }
  auto* bytes = static_cast<uint8_t*>(platform_malloc(static_cast<uint64_t>(length)));
  if (bytes == nullptr) {
    (void)platform_fclose(f);
    platform_fprintf(platform_stderr, "-debug: OOM\n");
    return nullptr;
  }
  if (platform_fread(bytes, 1, static_cast<uint64_t>(length), f) < static_cast<uint64_t>(length)) {
    (void)platform_fclose(f);
    platform_free(bytes);
    platform_fprintf(platform_stderr, "-debug: short read\n");
    return nullptr;
  }
  (void)platform_fclose(f);
  *size = static_cast<uint64_t>(length);
  return bytes;
}

}  // namespace

extern "C" {

int64_t DbgeFindLine(const uint8_t* rows, uint64_t count, uint32_t codeOffset) {
  return zav::link::DbgeFindFloor(rows, count, kDbgeLineRowBytes, offsetof(DbgeLineRow, codeOff), codeOffset);
}

int64_t DbgeFindFunc(const uint8_t* rows, uint64_t count, uint32_t codeOffset) {
  const int64_t at =
      zav::link::DbgeFindFloor(rows, count, kDbgeFuncRowBytes, offsetof(DbgeFuncRow, start), codeOffset);
  if (at < 0) return -1;
  const DbgeFuncRow f = zav::link::DecodeDbgeFuncRow(rows + static_cast<uint64_t>(at) * kDbgeFuncRowBytes);
  if (f.size != 0 && static_cast<uint32_t>(f.start + f.size) <= codeOffset) return -1;
  return at;
}

int64_t DebugFindSection(const uint8_t* file, uint64_t size, DbgeSectionView* out) {
  *out = DbgeSectionView{};
  if (file == nullptr || size < kDbgeHeaderBytes) return 0;
  for (uint64_t at = size - kDbgeHeaderBytes + 1; at-- > 0;) {
    DbgeHeader h{};
    if (!zav::link::DecodeDbgeHeader(file + at, kDbgeHeaderBytes, &h)) continue;
    const uint64_t span = size - at;
    if (uint64_t{h.poolOff} + h.poolSize != span) continue;
    // Rows that would run past the file are no section of this file.
    if (h.lineOff + uint64_t{h.lineCount} * kDbgeLineRowBytes > span ||
        h.funcOff + uint64_t{h.funcCount} * kDbgeFuncRowBytes > span)
      continue;
    out->offset = at;
    out->lines = file + at + h.lineOff;
    out->lineCount = h.lineCount;
    out->funcs = file + at + h.funcOff;
    out->funcCount = h.funcCount;
    out->pool = reinterpret_cast<const char*>(file + at + h.poolOff);
    out->poolSize = h.poolSize;
    return 1;
  }
  return 0;
}

uint64_t DebugCodeLimit(const DbgeSectionView* s) {
  uint32_t extent = 0;
  if (s->funcCount != 0) {
    const DbgeFuncRow last = zav::link::DecodeDbgeFuncRow(s->funcs + (s->funcCount - 1) * kDbgeFuncRowBytes);
    extent = last.start + (last.size != 0 ? last.size : kUnsizedLastFunction);
  }
  return kCodeAddress + (extent != 0 ? extent : kDefaultCodeExtent);
}

void DebugPrintFrame(int64_t frame, uint64_t address, const uint8_t* funcs, uint64_t funcCount, const uint8_t* lines,
                     uint64_t lineCount, const char* pool, uint64_t poolSize, int64_t hasSection) {
  PlatformFile* err = platform_stderr;
  const int n = static_cast<int>(frame);
  if (address < kCodeAddress) {
    platform_fprintf(err, "  #%-2d 0x%lx  (below code vaddr ?????? loader/stub or bad jump)\n", n,
                     static_cast<unsigned long>(address));
    return;
  }
  const auto offset = static_cast<uint32_t>(address - kCodeAddress);
  const int64_t f = hasSection != 0 ? DbgeFindFunc(funcs, funcCount, offset) : -1;
  const int64_t l = hasSection != 0 ? DbgeFindLine(lines, lineCount, offset) : -1;
  if (f < 0) {
    platform_fprintf(err, "  #%-2d code_off=0x%-8x  (no DBGE function row ?????? stub / data?)\n", n, offset);
    return;
  }
  const DbgeFuncRow fn = zav::link::DecodeDbgeFuncRow(funcs + static_cast<uint64_t>(f) * kDbgeFuncRowBytes);
  const char* name = PoolName(pool, poolSize, fn.nameOff);
  bool usable = false;
  DbgeLineRow line{};
  if (l >= 0) {
    line = zav::link::DecodeDbgeLineRow(lines + static_cast<uint64_t>(l) * kDbgeLineRowBytes);
    usable = line.codeOff >= fn.start && (fn.size == 0 || line.codeOff < static_cast<uint32_t>(fn.start + fn.size));
  }
  if (usable) {
    platform_fprintf(err, "  #%-2d code_off=0x%-8x %s:%u  in %s  (+0x%x)\n", n, offset,
                     PoolName(pool, poolSize, fn.srcOff), static_cast<unsigned>(line.line), name, offset - fn.start);
  } else {
    platform_fprintf(err, "  #%-2d code_off=0x%-8x in %s  (+0x%x)\n", n, offset, name, offset - fn.start);
  }
}

int64_t DebugReadChildMem(int32_t pid, uint64_t address, void* destination, uint64_t length) {
  char path[64];
  (void)platform_snprintf(path, sizeof path, "/proc/%d/mem", static_cast<int>(pid));
  const int fd = platform_open(path, PLATFORM_O_RDONLY | PLATFORM_O_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int64_t n = platform_pread(fd, destination, length, static_cast<int64_t>(address));
  (void)platform_close(fd);
  return n;
}

int64_t NativeDebugger(int64_t argc, char** argv) {
  if (argc < 3) {
    platform_fprintf(platform_stderr, "usage: zav -debug <native-elf> [args...]\n");
    return 2;
  }
  const char* path = argv[2];
  uint64_t size = 0;
  uint8_t* file = ReadProgram(path, &size);
  if (file == nullptr) return 2;
  DbgeSectionView s{};
  const int64_t hasSection = DebugFindSection(file, size, &s);
  if (hasSection == 0) {
    platform_fprintf(platform_stderr, "-debug: no DBGE v2 section in '%s' (not a debug-built native ELF?)\n", path);
    platform_fprintf(platform_stderr, "-debug: running without source mapping; will print raw rip on crash.\n");
  } else {
    platform_fprintf(platform_stderr, "-debug: DBGE v2 @0x%lx  lines=%u funcs=%u strpool=%u bytes\n",
                     static_cast<unsigned long>(s.offset), static_cast<unsigned>(s.lineCount),
                     static_cast<unsigned>(s.funcCount), static_cast<unsigned>(s.poolSize));
  }
  const int64_t code = RunChild(argv, s, hasSection, DebugCodeLimit(&s));
  platform_free(file);
  return code;
}

}  // extern "C"
