// Child processes at the host: fork and exec, the descriptor work a child
// does between them, waits, signals, the trace interface and the
// monotonic clock's reading, and the sweep of the temporary files that
// writers killed half way left. (Threads, with the start that keeps their
// identity, are in platform/threads.h, which this header includes.)
//
// Everything a forked child calls before its exec is async-signal-safe:
// one host call each, no lock, no allocation.
#pragma once

#include <cstdint>

#include "platform/sync.h"
#include "platform/threads.h"

extern "C" {

// The host's fork: the child's id in the parent, 0 in the child, -1.
int64_t platform_fork();
// Runs the program found along PATH with the vector (null-ended); returns
// only when that failed (-1).
int platform_execvp(const char* file, char* const* argv);
// Runs the program at path (no PATH search) with the vector (null-ended);
// returns only when that failed (-1).
int platform_execv(const char* path, char* const* argv);
// Wait options in the Linux numbering.
enum : int32_t {
  PLATFORM_WNOHANG = 1,
  PLATFORM_WUNTRACED = 2,
};
// waitpid: the id that changed state, 0 with WNOHANG when none did, -1.
int32_t platform_waitpid(int32_t pid, int32_t* status, int32_t options);
// kill: 0, or -1 with errno.
int platform_kill(int32_t pid, int32_t signal_number);
// 1 when no process of the id exists (a kill of signal 0 finds none), else 0.
int platform_process_gone(int32_t pid);
// pipe: 0 with the read end in fds[0] and the write end in fds[1], or -1.
// Both ends are close-on-exec: a child is given an end by a dup2 onto the
// descriptor it is to use.
int platform_pipe(int32_t fds[2]);
// Adds the non-blocking flag to the descriptor's status flags; 0 or -1.
int platform_set_nonblocking(int32_t fd);
// close without the event loop's bookkeeping (for a forked child).
int platform_close_raw(int32_t fd);
// Closes every descriptor from first upward with the range-closing system
// call; 0, or -1 when the host lacks it.
int platform_close_from(int32_t first);
// The soft limit of open files, or -1 when it cannot be read.
int64_t platform_open_file_limit();
// The host's text for an error number.
const char* platform_strerror(int64_t error_number);
// The trace call: the request as the Linux numbers give it, the process,
// the address and the data word; the host's result (for a read request the
// word read, -1 with errno on failure).
int64_t platform_ptrace(int64_t request, int32_t pid, uint64_t address, uint64_t data);
// The traced process's general registers as the Linux x86-64 trace
// interface lays them out (27 words); 0 or -1.
int platform_ptrace_getregs(int32_t pid, uint64_t regs[27]);
// The calling thread's own request to be traced by its parent; 0 or -1.
int platform_ptrace_traceme();
// The monotonic clock's reading, seconds and nanoseconds.
void platform_monotonic_now(PlatformTimespec* out);

// The test of what follows "base.PID." in a folder entry's name: 1 when it
// ends one of the caller's temporary names, else 0.
typedef int (*PlatformTempTail)(const char* tail);
// Removes what writers of path killed half way left beside it: the plain
// files in path's folder named base "." PID "." tail, where base is path's
// last part, PID (decimal) the id of a process that is gone and tail a text
// that is_tail accepts. A live process's temporary (this process's
// included), every other name and what is no plain file (a folder, a
// symbolic link) stay. A folder that cannot be listed loses nothing.
void platform_remove_stale_temps(const char* path, PlatformTempTail is_tail);

}  // extern "C"
