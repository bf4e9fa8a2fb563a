// Host services of the general library's process, file-system, terminal
// and network built-ins: one host call (or a short fixed sequence) each,
// answering in the system-call style (0 or a value, -1 with errno) unless
// the comment says otherwise.
#pragma once

#include <cstdint>

extern "C" {

// ---------------------------------------------------------------------------
// Processes, environment, clocks
// ---------------------------------------------------------------------------

int32_t platform_getppid();
// 1 when signal 0 reaches the process or fails only for lack of permission
// (the process exists but is someone else's), else 0.
int platform_process_exists(int32_t pid);
// The value of an environment variable, null when it is not set: the
// scripts' own look-ups (the engine's settings read theirs in each folder's
// settings.cpp).
const char* platform_env_value(const char* name);
// Milliseconds since 1970-01-01 00:00 UTC by the real-time clock.
int64_t platform_realtime_ms();
// A clock reading: whole seconds, then nanoseconds.
struct PlatformClockReading {
  int64_t seconds;
  int64_t nanoseconds;
};
static_assert(sizeof(PlatformClockReading) == 16);
void platform_monotonic_reading(PlatformClockReading* out);
// The realtime clock's reading, seconds and nanoseconds since 1970.
void platform_realtime_reading(PlatformClockReading* out);
// The seconds from start to stop as a double; either record absent, or
// start after stop, is reported on standard error and gives -0.000000001.
double ElapsedSeconds(const PlatformClockReading* stop, const PlatformClockReading* start);
// The C library's generator: seeding and the next number.
void platform_c_srand(uint32_t seed);
int32_t platform_c_rand();
// The free bytes (all free blocks, the superuser's reserve included, in the
// unit statvfs counts them in) of the file system that holds path; 0 or -1.
int platform_fs_free_bytes(const char* path, uint64_t* bytes);
// Blocks the calling thread for good on a condition nothing signals.
[[noreturn]] void platform_block_forever();

// ---------------------------------------------------------------------------
// Files and folders by path
// ---------------------------------------------------------------------------

int platform_symlink(const char* target, const char* link_path);
int platform_chmod(const char* path, uint32_t mode);
int platform_rmdir(const char* path);
// The modification time (stat, links followed) in seconds and nanoseconds.
int platform_stat_mtime_ns(const char* path, int64_t* seconds, int64_t* nanoseconds);
// Sets the access and modification times of path to now; 0 or -1.
int platform_touch_times(const char* path);
// (platform_set_nonblocking, for fset_async: platform/processes.h.)
// The record-lock test of the whole file from the current position:
// 0 free (or locked by this process), 1 locked by another process,
// -1 another failure (errno set).
int platform_lockf_test(int fd);
// Takes the record lock (waits until granted); 0 or -1.
int platform_lockf_lock(int fd);
// The C library's perror: the prefix, ": " and the text of errno on
// standard error.
void platform_perror(const char* prefix);

// ---------------------------------------------------------------------------
// The terminal of standard input
// ---------------------------------------------------------------------------

// Saves the current settings and switches to raw key reading (no line
// editing, no echo, reads return at once); 0 or -1.
int platform_terminal_raw();
// Applies the settings the last raw switch saved; nothing (0) when none
// were saved.
int platform_terminal_restore();
// Turns the echo of standard input on (nonzero) or off, at once; 0, or -1
// when the settings cannot be read or written (not a terminal).
int platform_terminal_echo(int on);

// ---------------------------------------------------------------------------
// Network
// ---------------------------------------------------------------------------

// Connects a non-blocking IPv4 TCP socket to host (a dotted address, else
// the first IPv4 address of its lookup) and port, waits for the
// connection at most timeout_ms milliseconds and closes the socket:
// 1 connected, 0 in every other case.
int platform_tcp_probe(const char* host, uint16_t port, int32_t timeout_ms);

}  // extern "C"
