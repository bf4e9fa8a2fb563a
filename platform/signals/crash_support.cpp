// What the crash-report writer asks of the host: the crash directory, the
// fault's code, address and registers, the system's name and the faulting
// thread's stack. The fault helpers run inside the fault handler, on the
// alternate signal stack: they keep no state and allocate nothing.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform/settings/settings.h"
#include "platform/signals.h"

namespace {

// A base folder from the environment: only an absolute path counts. A
// relative one would put the folders wherever it leads from the working
// directory, so it is passed over as if unset (as the XDG rules say).
const char* AbsoluteSetting(const char* name) {
  const char* v = getenv(name);
  return v != nullptr && v[0] == '/' ? v : nullptr;
}

}  // namespace

extern "C" {

int64_t platform_path_append(char* buffer, int64_t size, int64_t position, const char* text) {
  // A position outside the buffer writes nothing at all.
  if (position < 0 || position >= size) return position;
  if (text != nullptr) {
    while (*text != '\0' && position < size - 1) buffer[position++] = *text++;
  }
  buffer[position] = '\0';
  return position;
}

int platform_mkdir_p(const char* path) {
  char work[511];
  int n = 0;
  for (; n < 510 && path[n] != '\0'; ++n) {
    char c = path[n];
    work[n] = c;
    if ((c == '/' || c == '\\') && n > 0 && work[n - 1] != ':') {
      work[n] = '\0';
      mkdir(work, 0755);
      work[n] = c;
    }
  }
  work[n] = '\0';
  mkdir(work, 0755);
  return 0;
}

int platform_crash_dir(const char* app, char* buffer, int64_t size) {
  if (platform_crash_dir_path(app, buffer, size) == 0) return 0;
  platform_mkdir_p(buffer);
  return 1;
}

int platform_crash_dir_path(const char* app, char* buffer, int64_t size) {
  int64_t pos = 0;
  const char* root = zav::platform_detail::EnvStateRoot();
  if (root != nullptr && root[0] == '/') {  // only an absolute root counts
    pos = platform_path_append(buffer, size, pos, root);
    pos = platform_path_append(buffer, size, pos, "/crash");
  } else {
    const char* xdg = AbsoluteSetting("XDG_STATE_HOME");
    if (xdg != nullptr) {
      pos = platform_path_append(buffer, size, pos, xdg);
    } else {
      const char* home = AbsoluteSetting("HOME");
      if (home == nullptr) return 0;
      pos = platform_path_append(buffer, size, pos, home);
      pos = platform_path_append(buffer, size, pos, "/.local/state");
    }
    pos = platform_path_append(buffer, size, pos, "/zav/");
    pos = platform_path_append(buffer, size, pos, app);
    pos = platform_path_append(buffer, size, pos, "/crash");
  }
  return 1;
}

int platform_fault_info(const void* siginfo, int64_t* code, uint64_t* address,
                        uint64_t* exception) {
  *code = 0;
  *address = 0;
  *exception = 0;
  if (siginfo == nullptr) return 0;
  const siginfo_t* si = static_cast<const siginfo_t*>(siginfo);
  *code = si->si_code;
  // Only a fault the kernel raised (a positive code) carries its address;
  // a signal that a process sent (kill, raise, abort) holds the sender's
  // id in that place instead.
  if (si->si_code > 0 && platform_signal_has_address(si->si_signo) == 1)
    *address = reinterpret_cast<uint64_t>(si->si_addr);
  return 1;
}

int platform_signal_has_address(int64_t signal_number) {
  return signal_number == SIGSEGV || signal_number == SIGBUS || signal_number == SIGILL ||
                 signal_number == SIGFPE || signal_number == SIGTRAP
             ? 1
             : 0;
}

int64_t platform_fault_access() { return -1; }

const char* platform_os_name() { return "linux"; }

const char* platform_arch_name() {
#if defined(__aarch64__)
  return "arm64";
#else
  return "x86_64";
#endif
}

int platform_fault_regs(const void* context, FaultRegs* out) {
  if (context == nullptr) return 0;
  *out = FaultRegs{};
  out->pc = platform_uc_pc(context);
  out->sp = platform_uc_sp(context);
  out->fp = platform_uc_fp(context);
  out->lr = platform_uc_lr(context);
  out->flags = platform_uc_reg(context, PLATFORM_REG_FLAGS);
  out->arch = PLATFORM_FAULT_ARCH_HOST;
  out->count = PLATFORM_FAULT_GENERAL_REGS;
  for (int i = 0; i < PLATFORM_FAULT_GENERAL_REGS; ++i) out->regs[i] = platform_uc_reg(context, i);
  return 1;
}

}  // extern "C"

namespace {

// Copies up to count bytes (within one page) from address through a pipe;
// the count copied, or -1.
ssize_t ReadThroughPipe(uint64_t address, void* buffer, uint64_t count) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return -1;
  ssize_t n = write(ends[1], reinterpret_cast<const void*>(address), count);
  if (n > 0) n = read(ends[0], buffer, static_cast<size_t>(n));
  close(ends[0]);
  close(ends[1]);
  return n;
}

}  // namespace

// The fault handler's own calls: immediate exit, the watchdog alarm, the
// symbol of an address and a read that cannot fault.
extern "C" {

void platform_exit_now(int64_t code) { _exit(static_cast<int>(code)); }

uint32_t platform_alarm(uint32_t seconds) { return alarm(seconds); }

int platform_symbol_of(uint64_t address, const char** name, uint64_t* start) {
  Dl_info info = {};
  if (address == 0 || dladdr(reinterpret_cast<void*>(address), &info) == 0) return 0;
  if (info.dli_sname == nullptr) return 0;
  *name = info.dli_sname;
  *start = reinterpret_cast<uint64_t>(info.dli_saddr);
  return 1;
}

// process_vm_readv on the process itself stops at the first unreadable
// byte instead of raising a fault; the reads go page by page so that a
// readable start before an unmapped page still comes back.
uint64_t platform_read_memory(uint64_t address, void* buffer, uint64_t count) {
  uint64_t done = 0;
  int through_pipe = 0;
  while (done < count) {
    const uint64_t at = address + done;
    uint64_t piece = 4096 - (at & 4095);
    if (piece > count - done) piece = count - done;
    iovec local = {static_cast<char*>(buffer) + done, piece};
    iovec remote = {reinterpret_cast<void*>(at), piece};
    ssize_t n = through_pipe != 0 ? -1 : process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    if (n < 0 && (through_pipe != 0 || errno == ENOSYS)) {
      // A host without the call (qemu-user has none): the kernel's write
      // of the range into a pipe reads it as safely, EFAULT where unmapped.
      through_pipe = 1;
      n = ReadThroughPipe(at, local.iov_base, piece);
    }
    if (n <= 0) break;
    done += static_cast<uint64_t>(n);
    if (static_cast<uint64_t>(n) < piece) break;
  }
  return done;
}

}  // extern "C"
