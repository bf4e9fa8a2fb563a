// Child processes, native libraries and the last error (builtins/system/processes.h).
//
// Between fork and exec the child uses only descriptor calls, the trace
// call and direct writes of exact lengths: it carries only the forking
// thread, whose locks and heaps may be in any state.
#include "builtins/system/processes.h"

#include "exec/values.h"
#include "memory/memory.h"
#include "platform/net.h"  // platform_dup_from
#include "platform/platform.h"
#include "text/text.h"

using namespace zav;

namespace {

constexpr int64_t kOptionsForm = 3;         // argument count of CreateProcessF
constexpr int32_t kDescriptorLimit = 65536;  // descriptors closed one by one at most below this
constexpr uint64_t kWaitPollMs = 500;
constexpr int32_t kSyscallTraceStop = 133;  // SIGTRAP | 0x80 in the status' stop byte
constexpr int32_t kExecFailedCode = 127;
constexpr uint64_t kRegisterWords = 18;

// The option codes of CreateProcessF.
enum : uint64_t {
  kOptStderrFile = 1,
  kOptStdoutFile = 2,
  kOptTrace = 3,
  kOptPipe = 4,
  kOptWorkDir = 5,
};

struct Options {
  const char* stderrPath = nullptr;
  const char* stdoutPath = nullptr;
  bool trace = false;
  uint64_t* pipeRecord = nullptr;
  int32_t pipeFds[2] = {-1, -1};
  const char* workDir = nullptr;
};

uint64_t Word(uint64_t* const* args, int64_t count, int64_t i) {
  return args != nullptr && count > i && args[i] != nullptr ? LoadWordAt(args[i]) : 0;
}

const char* Text(const StringSlot* s) {
  return s != nullptr && SlotBuffer(s) != 0 && SlotBuffer(s) != ~uint64_t{0} ? reinterpret_cast<const char*>(SlotBuffer(s))
                                                                     : nullptr;
}

const VarrayHeader* ArrayOf(const Variant* v) {
  if (v == nullptr || v->type != kTypeArray) return nullptr;
  return VarrayHeaderOfNumber(v->value);
}

// Reads the option records; false when the pipe could not be made.
bool ReadOptions(const VarrayHeader* h, Options* o) {
  const Variant* cells = VarrayCells(const_cast<VarrayHeader*>(h));
  for (uint64_t i = 0; i < h->ArrNum; ++i) {
    if (cells[i].type != kTypeInt || cells[i].value < kBuiltinAddressFloor) continue;
    auto* record = reinterpret_cast<uint64_t*>(cells[i].value);
    const auto path = reinterpret_cast<const char*>(record[1]);
    switch (record[0]) {
      case kOptStderrFile: o->stderrPath = path; break;
      case kOptStdoutFile: o->stdoutPath = path; break;
      case kOptTrace: o->trace = true; break;
      case kOptWorkDir: o->workDir = path; break;
      case kOptPipe: {
        int32_t fds[2];
        if (platform_pipe(fds) != 0) return false;
        record[1] = static_cast<uint64_t>(fds[0]);
        record[2] = static_cast<uint64_t>(fds[1]);
        // Only the script's read end is non-blocking: the write end becomes
        // the child's output, and a program whose writes failed whenever
        // the pipe was full would lose its output and fail, where it should
        // wait for the script to read.
        (void)platform_set_nonblocking(fds[0]);  // the descriptor works either way
        o->pipeRecord = record;
        o->pipeFds[0] = fds[0];
        o->pipeFds[1] = fds[1];
        break;
      }
      default: break;
    }
  }
  return true;
}

void WriteText(int fd, const char* text) { (void)platform_write_cstr(fd, text); }

// The child's redirect of fd to the file at path (appending, created).
void RedirectTo(const char* path, int32_t fd, const char* what) {
  const int opened = platform_open(path, PLATFORM_O_WRONLY | PLATFORM_O_APPEND | PLATFORM_O_CREAT, 0666);
  if (opened < 0) {
    const char* reason = platform_strerror(*platform_errno_location());
    WriteText(2, "CreateProcess: cannot open the ");
    WriteText(2, what);
    WriteText(2, " redirect '");
    WriteText(2, path);
    WriteText(2, "': ");
    WriteText(2, reason);
    WriteText(2, " (");
    WriteText(2, what);
    WriteText(2, " not redirected)\n");
    return;
  }
  if (opened != fd) {
    (void)platform_dup2(opened, fd);
    (void)platform_close_raw(opened);
  }
}

// A child whose working folder cannot be entered runs nothing: the program
// would otherwise work on the parent's folder. It says why on its error
// output (the pipe's, when there is one) and ends as a failed exec does.
void EnterWorkDir(const Options& o) {
  if (o.workDir == nullptr || platform_chdir(o.workDir) == 0) return;
  const char* reason = platform_strerror(*platform_errno_location());
  if (o.pipeRecord != nullptr) (void)platform_dup2(o.pipeFds[1], 2);
  WriteText(2, "CreateProcess: cannot enter the working folder '");
  WriteText(2, o.workDir);
  WriteText(2, "': ");
  WriteText(2, reason);
  WriteText(2, " (the program is not run)\n");
  platform_exit_now(kExecFailedCode);
}

[[noreturn]] void RunChild(const char* program, char* const* argv, const Options& o) {
  EnterWorkDir(o);
  if (o.pipeRecord != nullptr) {
    (void)platform_close_raw(o.pipeFds[0]);
    // The pipe's ends are close-on-exec. A dup2 onto another descriptor
    // gives a copy without the flag; one onto itself keeps it, so an end
    // that took the place of a closed output is moved away first.
    int32_t out = o.pipeFds[1];
    if (out < 3) {
      const int moved = platform_dup_from(out, 3);
      if (moved >= 0) out = moved;
    }
    if (platform_dup2(out, 2) < 0) WriteText(2, "CreateProcess: cannot set the error output\n");
    if (platform_dup2(out, 1) < 0) WriteText(2, "CreateProcess: cannot set the output\n");
  } else {
    if (o.stderrPath != nullptr) RedirectTo(o.stderrPath, 2, "stderr");
    if (o.stdoutPath != nullptr) RedirectTo(o.stdoutPath, 1, "stdout");
  }
  if (o.trace && platform_ptrace_traceme() != 0) WriteText(2, "CreateProcess: ptrace(PTRACE_TRACEME) failed\n");
  if (platform_close_from(3) != 0) {
    int64_t limit = kDescriptorLimit;
    const int64_t soft = platform_open_file_limit();
    if (soft > 0 && soft < limit) limit = soft;
    for (int32_t fd = 3; fd < limit; ++fd) (void)platform_close_raw(fd);
  }
  (void)platform_execvp(program != nullptr ? program : "", argv);
  platform_exit_now(kExecFailedCode);
}

// The wait status word of an exited child.
int64_t ExitWord(int32_t status) {
  const int64_t code = platform_wexitstatus(status);
  return code == 0 ? 1 : (code << 32) + 1;
}

void NoteSignalEnd(int32_t status) {
  if (platform_wtermsig(status) != 0) WriteText(2, "WTERMSIG\n");
  if (((status >> 8) & 0xFF) != 0) WriteText(2, "WSTOPSIG\n");
}

}  // namespace

extern "C" {

ZAV_BUILTIN_ENTRY(Bi_CreateProcess) {
  if (args == nullptr || count < 2) return 0;
  Options o;
  if (count >= kOptionsForm) {
    const VarrayHeader* h = ArrayOf(reinterpret_cast<const Variant*>(args[2]));
    if (h == nullptr || !ReadOptions(h, &o)) {
      BuiltinSetInt(result, 0);
      return 0;
    }
  }
  const char* program = Text(reinterpret_cast<const StringSlot*>(args[0]));
  // The argument vector: the strings' own buffers; only an array's vector
  // is allocated.
  static char kEmpty[] = "";
  char* single[2] = {nullptr, nullptr};
  char** argv = single;
  const auto* v = reinterpret_cast<const Variant*>(args[1]);
  if (v != nullptr && v->type == kTypeString) {
    single[0] = v->value2 != 0 && v->value2 != ~uint64_t{0} ? reinterpret_cast<char*>(v->value2) : kEmpty;
  } else if (const VarrayHeader* h = ArrayOf(v); h != nullptr) {
    argv = static_cast<char**>(AllocSFill(static_cast<int64_t>((h->ArrNum + 1) * sizeof(char*)), 0));
    if (argv == nullptr) {
      BuiltinSetInt(result, -1);
      return 0;
    }
    const Variant* cells = VarrayCells(const_cast<VarrayHeader*>(h));
    for (uint64_t i = 0; i < h->ArrNum; ++i) {
      const bool text = cells[i].type == kTypeString && cells[i].value2 != 0 && cells[i].value2 != ~uint64_t{0};
      argv[i] = text ? reinterpret_cast<char*>(cells[i].value2) : kEmpty;
    }
  }
  platform_fflush(platform_stdout);  // what the script printed is not printed twice by the child
  const int64_t pid = platform_fork();
  if (pid == 0) RunChild(program, argv, o);
  if (o.pipeRecord != nullptr) (void)platform_close(o.pipeFds[1]);
  if (argv != single) (void)FreeS(argv);  // a release: nothing to act on if it fails
  BuiltinSetInt(result, pid);
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_WaitForProcessExit) {
  if (args == nullptr || count < 1 || args[0] == nullptr) return 0;
  // A constant's word in the call's argument area may sit at any byte.
  const auto pid = static_cast<int32_t>(LoadWordAt(args[0]));
  for (;;) {
    int32_t status = 0;
    const int32_t r = platform_waitpid(pid, &status, PLATFORM_WNOHANG | PLATFORM_WUNTRACED);
    if (r < 0 || (pid == -1 && r == 0)) {
      BuiltinSetInt(result, -1);
      return 0;
    }
    if (pid == -1) {
      if (platform_wifexited(status) != 0) {
        StoreWordAt(args[0], static_cast<uint64_t>(ExitWord(status)));
      } else if (platform_wifsignaled(status) != 0) {
        NoteSignalEnd(status);
        StoreWordAt(args[0], 2);
      }
      BuiltinSetInt(result, r);
      return 0;
    }
    if (r != 0) {
      if (platform_wifexited(status) != 0) {
        BuiltinSetInt(result, ExitWord(status));
        return 0;
      }
      if (platform_wifsignaled(status) != 0) {
        NoteSignalEnd(status);
        BuiltinSetInt(result, 2);
        return 0;
      }
      if (platform_wifstopped(status) != 0 || ((status >> 8) & 0xFF) == kSyscallTraceStop) {
        BuiltinSetInt(result, 3);
        return 0;
      }
      continue;  // any other status: poll again
    }
    (void)SleepMsec(kWaitPollMs);
  }
}

ZAV_BUILTIN_ENTRY(Bi_ProcessTrace) {
  const auto pid = static_cast<int32_t>(Word(args, count, 1));
  const uint64_t address = Word(args, count, 2);
  // The Linux x86-64 request numbers.
  enum : int64_t { kPeekText = 1, kContinue = 7, kSingleStep = 9 };
  switch (Word(args, count, 0)) {
    case 1: (void)platform_ptrace(kContinue, pid, 0, 0); break;
    case 2: (void)platform_ptrace(kSingleStep, pid, 0, 0); break;
    case 3: {
      uint64_t regs[27];
      if (address < kBuiltinAddressFloor || platform_ptrace_getregs(pid, regs) != 0) break;
      // rax rcx rbx rdx rsi rdi rbp rip r8 .. r15 rsp eflags, from the
      // register block's order (r15 r14 r13 r12 rbp rbx r11 r10 r9 r8 rax
      // rcx rdx rsi rdi orig_rax rip cs eflags rsp ...).
      static constexpr uint8_t kFrom[kRegisterWords] = {10, 11, 5, 12, 13, 14, 4, 16, 9, 8, 7, 6, 3, 2, 1, 0, 19, 18};
      auto* out = reinterpret_cast<uint64_t*>(address);
      for (uint64_t i = 0; i < kRegisterWords; ++i) out[i] = regs[kFrom[i]];
      break;
    }
    case 4: BuiltinSetInt(result, platform_ptrace(kPeekText, pid, address, 0)); break;
    default: break;
  }
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_Fork) {
  (void)args, (void)count;
  platform_fflush(platform_stdout);
  BuiltinSetInt(result, platform_fork());
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_TerminateProcess) {
  const auto pid = static_cast<int32_t>(Word(args, count, 0));
  const auto sig = static_cast<int32_t>(Word(args, count, 1));
  BuiltinSetInt(result, platform_kill(pid, sig) == 0 ? 1 : 0);
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_CreateTextFile) {
  BuiltinSetInt(result, 0);
  if (args == nullptr || count < 2) return 0;
  const char* path = Text(reinterpret_cast<const StringSlot*>(args[0]));
  PlatformFile* f = path != nullptr ? platform_fopen(path, "we") : nullptr;
  if (f == nullptr) return 0;
  const char* text = Text(reinterpret_cast<const StringSlot*>(args[1]));
  if (text != nullptr) (void)platform_fputs(text, f);
  (void)platform_fclose(f);
  BuiltinSetInt(result, 1);
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_ShellExecute) {
  (void)args, (void)count, (void)result;
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_NoEffect) {
  (void)args, (void)count, (void)result;
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_DLL_Load) {
  const char* path = args != nullptr && count >= 1 ? Text(reinterpret_cast<const StringSlot*>(args[0])) : nullptr;
  constexpr int64_t kLazyBinding = 1;
  BuiltinSetInt(result, static_cast<int64_t>(reinterpret_cast<uint64_t>(dl_open(path, kLazyBinding))));
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_DLL_GetAdr) {
  void* handle = reinterpret_cast<void*>(Word(args, count, 0));
  const char* name = args != nullptr && count >= 2 ? Text(reinterpret_cast<const StringSlot*>(args[1])) : nullptr;
  void* address = name != nullptr ? dl_sym(handle, name) : nullptr;
  BuiltinSetInt(result, static_cast<int64_t>(reinterpret_cast<uint64_t>(address)));
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_GetLastError) {
  (void)args, (void)count;
  BuiltinSetInt(result, *platform_errno_location());
  return 0;
}

}  // extern "C"
