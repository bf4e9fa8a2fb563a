// Process and system information, executable memory, the memory
// manager's host services, framework bindings, host hooks and the basic
// operating-system services under the engine's own names.
//
// Code memory is never writable and executable at once: it is written
// read-write and sealed read-execute. Services this host lacks answer as
// their callers expect of a missing service.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "platform/files.h"
#include "platform/sync.h"
#include "platform/threads.h"

extern "C" {

// ---------------------------------------------------------------------------
// Process and system information
// ---------------------------------------------------------------------------

// Null for a process running with changed user or group identity.
char* platform_secure_getenv(const char* name);
// posix_spawn; an envp that is null or equals the cached environment is
// replaced by the current one. Returns 0 or an error number.
int64_t platform_posix_spawn(int32_t* pid, const char* path, const void* file_actions,
                             const void* attributes, char* const* argv, char* const* envp);
int64_t platform_personality(uint64_t persona);
// The process id.
int32_t platform_getpid();

// Wait-status decoding of the Linux encoding.
int64_t platform_wifexited(int32_t status);
int64_t platform_wexitstatus(int32_t status);
int64_t platform_wexitstatus_alt(int32_t status);
int64_t platform_wifsignaled(int32_t status);
int64_t platform_wtermsig(int32_t status);
int64_t platform_wifstopped(int32_t status);

// Writes the argument count and vector of the calling thread's context;
// 0 when the count is non-zero, else -1.
int platform_main_args(uint64_t* count, uint64_t* vector);
// The running executable's path, NUL-terminated; its length, or -1 when the
// buffer cannot hold the path and its NUL. The first argument is ignored.
int64_t platform_exe_path(const char* link, char* buffer, uint64_t size);

// Names: 29 page size, 83 processors configured, 84 processors online;
// platform_sysconf_ex adds 75, the minimum thread stack (16384).
int64_t platform_sysconf(int64_t name);
int64_t platform_sysconf_ex(int64_t name);

// The Linux sysinfo record, sizes in bytes (mem_unit 1).
struct PlatformSysinfo {
  int64_t uptime;
  uint64_t loads[3];   // load averages x 65536
  uint64_t totalram;
  uint64_t freeram;
  uint64_t sharedram;  // 0
  uint64_t bufferram;  // 0
  uint64_t totalswap;
  uint64_t freeswap;
  uint16_t procs;      // processes, at most 0xFFFF
  uint8_t pad0[6];
  uint64_t totalhigh;  // 0
  uint64_t freehigh;   // 0
  uint32_t mem_unit;   // 1
  uint8_t pad1[4];
};
static_assert(sizeof(PlatformSysinfo) == 112);
int platform_sysinfo(PlatformSysinfo* info);
// Fills the buffer from the host's entropy source; length, or -1.
int64_t platform_getrandom(void* buffer, uint64_t length, uint32_t flags);

// ---------------------------------------------------------------------------
// Executable memory, page advice and the per-thread globals block
// ---------------------------------------------------------------------------

// Code memory is never writable and executable at once. A region from
// platform_jit_alloc starts read-write; platform_jit_write_end switches the
// written pages to read-execute, and they stay so until platform_jit_free.
// The protocol: alloc, write_begin, copy, write_end, (run), free.
void* platform_jit_alloc(uint64_t length);
void platform_jit_write_begin();
// 0, or -1 with errno when the pages could not be made executable.
int platform_jit_write_end(void* address, uint64_t length);
void platform_icache_flush(void* address, uint64_t length);
int64_t platform_jit_free(void* address, uint64_t length);
// platform_jit_alloc whose mapping lies wholly inside [low, high) (so that
// code reaches data there with 32-bit displacements), tried first at hint
// and then at addresses stepping away from it; null with errno ENOMEM when
// no such range is free.
void* platform_jit_alloc_within(uint64_t length, uint64_t low, uint64_t high, uint64_t hint);

// Linux advice numbers 0-4, 8 (free) and 21 (page out); others EINVAL.
int64_t platform_madvise(void* address, uint64_t length, int64_t advice);
// Asks the host to back [address, address + length) with large pages (large
// 1) or with plain ones again (large 0); the range's whole 2 MB pieces only.
// Advice the host does not know is ignored: it changes speed, not contents.
void platform_advise_large_pages(void* address, uint64_t length, int large);
// Asks the host to make the pages of [address, address + length) present
// and writable in one step, ahead of a write over all of them, instead of
// a fault at each page's first write. Contents never change; a host
// without the advice, or a range it refuses, is left to fault as before.
void platform_prefault_write(void* address, uint64_t length);


// The calling thread's per-thread globals block (ThreadContext::ExecTable).
uint64_t platform_thread_globals();


// ---------------------------------------------------------------------------
// Host services of the memory manager (page reservations and access)
// ---------------------------------------------------------------------------

// Access bits of platform_page_protect; 0 is no access.
enum : int32_t {
  PLATFORM_PAGE_READ = 1,
  PLATFORM_PAGE_WRITE = 2,
};

// Reserves length bytes of address space without access (private and
// anonymous), starting on a multiple of alignment (a power of two; smaller
// values mean the host page). 0 when the host refuses, with errno set.
uint64_t platform_page_reserve(uint64_t length, uint64_t alignment);
// mprotect: 0, or -1 with errno.
int platform_page_protect(uint64_t address, uint64_t length, int32_t access);
// A fresh read-write private anonymous mapping; 0 when the host refuses.
uint64_t platform_page_map(uint64_t length);
int platform_page_unmap(uint64_t address, uint64_t length);
// Moves the pages of [from, from + length) to [to, to + length) without
// copying their bytes: both host-page aligned, apart, each inside private
// anonymous memory with read and write access, and `to` holding nothing
// its owner still needs (its bytes are given up). Afterwards `to` holds
// what `from` held and `from` holds fresh zero pages with read and write
// access. Pieces of 2 MB at the same offset in both keep their large pages.
// 0; or -1 with errno, and `from` as it was and `to` zero.
int platform_move_pages(uint64_t from, uint64_t to, uint64_t length);
int platform_pthread_atfork(void (*prepare)(), void (*parent)(), void (*child)());
// Installs a plain handler (restarting interrupted calls); 0 or -1.
int platform_signal_handler(int32_t signal_number, void (*handler)(int32_t));
extern const int32_t PLATFORM_SIGTRAP;
extern const int32_t PLATFORM_SIGUSR2;
// The name of the symbol that holds an address, or null.
const char* platform_symbol_name(const void* address);

// ---------------------------------------------------------------------------
// System framework bindings: certificate trust and the resolver
// ---------------------------------------------------------------------------

// This host has no platform trust service: trust is never available and an
// evaluation always answers -1 (not evaluated), so callers verify with
// OpenSSL's default store. Never "trust all".
int platform_trust_load();
int platform_trust_available();
int64_t platform_trust_call(int32_t entry, int32_t count, uint64_t a1, uint64_t a2, uint64_t a3,
                            uint64_t a4);
// 1 trusted, 0 not trusted, -1 not evaluated; reason: an OpenSSL
// verification result code (1 unspecified).
int platform_trust_evaluate(const uint8_t* const* certificates, const uint32_t* lengths,
                            int32_t count, const char* host, int64_t* reason, char* message,
                            int64_t message_size);

// The resolver (libresolv.so.2), bound on first use. Every wrapper gives -1
// when it cannot be bound (platform_res_nclose then does nothing).
int platform_resolv_load();
// Calls slot 0..6 (ninit, nclose, nsearch, ns_initparse, ns_parserr,
// ns_sprintrr, dn_expand) with the six words; the result is cut to a signed 32-bit int.
int64_t platform_resolv_call(int32_t slot, uint64_t count, uint64_t a1, uint64_t a2, uint64_t a3,
                             uint64_t a4, uint64_t a5, uint64_t a6);
int64_t platform_res_ninit(void* state);
void platform_res_nclose(void* state);
int64_t platform_res_nsearch(void* state, const char* name, int32_t klass, int32_t type,
                             uint8_t* answer, int32_t answer_size);
int64_t platform_ns_initparse(const uint8_t* message, int32_t length, void* handle);
int64_t platform_ns_parserr(void* handle, int32_t section, int32_t index, void* record);
int64_t platform_ns_sprintrr(const void* handle, const void* record, const char* name_context,
                             const char* origin, char* buffer, uint64_t size);
// Room for the resolver's state, parsed-message handle and record form.
enum : uint64_t {
  PLATFORM_RES_STATE_BYTES = 640,
  PLATFORM_NS_MSG_BYTES = 128,
  PLATFORM_NS_RR_BYTES = 1088,
};
// The length of the compressed name at source, its expansion in out; -1
// when it cannot be expanded or the resolver cannot be bound.
int64_t platform_dn_expand(const uint8_t* message, const uint8_t* end, const uint8_t* source, char* out,
                           int32_t size);
// Fields of a parsed message (the handle of platform_ns_initparse) and of
// a record (filled by platform_ns_parserr).
int32_t platform_ns_msg_count(const void* handle, int32_t section);
const uint8_t* platform_ns_msg_base(const void* handle);
const uint8_t* platform_ns_msg_end(const void* handle);
void platform_ns_rr_view(const void* record, int32_t* klass, int32_t* type, const uint8_t** data,
                         int32_t* length);

// ---------------------------------------------------------------------------
// Host hooks: NFC scanning, the key store, opening URLs
// ---------------------------------------------------------------------------

// An embedding application registers its functions here; a null pointer
// clears a slot. Without a hook an operation reports "not available" (-1,
// -2 for opening a URL); bad arguments give -3 (-1 for a URL) first.
typedef int64_t (*PlatformNfcStartHook)();
typedef int64_t (*PlatformNfcPollHook)(char* buffer, int64_t size);
typedef int64_t (*PlatformNfcStopHook)();
typedef int64_t (*PlatformKeyStoreGetHook)(const char* name, int64_t size, void* output);
typedef int64_t (*PlatformKeyStoreDeleteHook)(const char* name);
typedef int64_t (*PlatformOpenUrlHook)(const char* url);

int platform_set_nfc_hooks(PlatformNfcStartHook start, PlatformNfcPollHook poll,
                           PlatformNfcStopHook stop);
int platform_set_keystore_hooks(PlatformKeyStoreGetHook get_or_create,
                                PlatformKeyStoreDeleteHook remove);
int platform_set_open_url_hook(PlatformOpenUrlHook open);
int64_t platform_nfc_scan_start();
int64_t platform_nfc_scan_poll(char* buffer, int64_t size);
int64_t platform_nfc_scan_stop();
int64_t platform_keystore_get_or_create(const char* name, int64_t size, void* output);
int64_t platform_keystore_delete(const char* name);
int64_t platform_open_url(const char* url);

// ---------------------------------------------------------------------------
// Basic operating-system services (Win32-flavoured names of the engine)
// ---------------------------------------------------------------------------

// Broken-down time: years since 1900, month 0-11, weekday 0-6 (0 Sunday),
// day 1-31, hour, minute, second 0-60, milliseconds (always 0).
struct TimeParts {
  uint16_t year;
  uint16_t month;
  uint16_t weekday;
  uint16_t day;
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint16_t millisecond;
};
static_assert(sizeof(TimeParts) == 16);

// Whole seconds since 1970-01-01 00:00 UTC, low half first.
struct FileTimePair {
  uint32_t low;
  uint32_t high;
};
static_assert(sizeof(FileTimePair) == 8);

// The host thread handle of the calling thread (pthread_self), which
// objects and arrays store as their owner.
uint64_t CurThreadId();
// Gives the processor to another ready thread (sched_yield), as spin locks
// do between attempts; 0, or -1 with errno.
int platform_sched_yield();
// 0 sets errno EINVAL and returns at once; interruptions sleep on.
int64_t SleepMsec(uint64_t milliseconds);
void SleepMsecPrecise(uint64_t milliseconds);
// Milliseconds of the monotonic clock; only differences mean anything.
int64_t MonotonicMs();
// The same clock as the kernel last updated it: a few times cheaper to
// read, never ahead of MonotonicMs and never going back, but behind it by
// an amount that nothing bounds (on a loaded machine many times the clock's
// resolution): a reading is a lower bound of the time, never an upper one.
int64_t MonotonicCoarseMs();
// Seconds of the wall clock since 1970-01-01 00:00 UTC (time).
int64_t WallSeconds();
void LocalTimeParts(TimeParts* out);
void UtcTimeParts(TimeParts* out);
// The TimeParts of the given seconds since 1970, in the local time zone
// (local 1) or in UTC (local 0).
void TimePartsAt(int64_t seconds, int local, TimeParts* out);
// The C library's broken-down time: second 0-60, minute, hour, day of the
// month 1-31, month 0-11, years since 1900, weekday 0-6 (0 Sunday), day of
// the year 0-365, and the daylight-saving flag (positive: in force, 0: not,
// negative: unknown, the library decides when it converts back).
struct CalendarTime {
  int32_t second;
  int32_t minute;
  int32_t hour;
  int32_t day;
  int32_t month;
  int32_t year;
  int32_t weekday;
  int32_t yearDay;
  int32_t daylight;
};
// Breaks the seconds since 1970 down in the local time zone (local 1,
// localtime) or in UTC (local 0, gmtime), with the reentrant forms. 1 with
// out filled; 0 when the library gives no breakdown (out untouched).
int CalendarFromSeconds(int64_t seconds, int local, CalendarTime* out);
// The seconds since 1970 of the fields read as local time (local 1,
// mktime, which also normalises the fields) or as UTC (local 0, timegm);
// -1 when the library cannot represent them.
int64_t SecondsFromCalendar(CalendarTime* fields, int local);
// The size of an open file: its low 32 bits with the high half stored
// through high, or the whole size when high is null; 0 on failure. The
// handle's position is kept.
uint64_t FileSizeParts(int64_t handle, uint32_t* high);
// 1, or 0 when a creation time is asked for (the host keeps none).
int FileTimes(int64_t handle, FileTimePair* creation, FileTimePair* last_access,
              FileTimePair* last_write);
int UnlinkFile(const char* path);
// 1 when the close did not fail, else 0.
int CloseFileHandle(int64_t handle);
int64_t LastErrno();
int64_t ExePathName(void* module, char* buffer, uint64_t size);
// Null with "dlopen failed: <reason>" on the standard-error stream.
void* DlOpen(const char* path);
void* DlSymbol(void* library, const char* name);
int DlClose(void* library);
int ConsoleMessageBox(void* owner, const char* text, const char* caption, uint32_t type);
// The code point at *index, advancing the index past it; 0 (index kept) at
// the end of the text or for a broken sequence.
uint32_t Utf8DecodeAt(const char* text, int64_t* index);
// 0 when it advanced past one character, non-zero otherwise.
int Utf8SkipChar(const char* text, int64_t* index);

// Windowing stubs: there is no window system here.
uint64_t CreateFontCursor(uint64_t display, uint64_t shape);
// The cursor of a name; 0 (there are no cursor objects).
uint64_t LoadCursorByName(uint64_t display, const char* name);
// The windowing layer's display handle; nothing sets it here (0).
extern uint64_t WindowDisplayHandle;
uint64_t DefineCursor(uint64_t display, uint64_t cursor);
uint64_t DisplayNoop(uint64_t value);
uint32_t SysColor(int64_t index);
uint64_t PassValue(uint64_t value);

}  // extern "C"
