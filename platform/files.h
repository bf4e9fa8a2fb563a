// Descriptor operations, file operations by descriptor and by path, files
// used as memory, the event loop and unbuffered streams.
//
// System-call style: -1 and errno (platform_errno_location) on failure,
// with the host's <errno.h> numbers. Formatted output to descriptors and
// the errno word lie on the ground (platform/base/base.h), which this
// header includes.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "platform/base/base.h"
#include "platform/sync.h"

extern "C" {

// ---------------------------------------------------------------------------
// Descriptor operations
// ---------------------------------------------------------------------------

// Closes a descriptor after dropping whatever the event loop still remembers
// about it, so that a later descriptor with the same number starts clean.
int platform_close(int fd);
// dup: a new descriptor for what fd refers to, or -1 with errno.
int platform_dup(int fd);
// dup2: to becomes a duplicate of from; to, or -1 with errno.
int platform_dup2(int from, int to);
// Registers fn to run when the process ends through exit; 0 or -1.
int platform_atexit(void (*fn)());
int64_t platform_lseek(int fd, int64_t offset, int whence);
int platform_ftruncate(int fd, int64_t length);
int platform_fsync(int fd);
int platform_s_isdir(uint32_t mode);
int platform_s_isreg(uint32_t mode);
// The Linux-style 64-bit device number of a major and minor pair.
uint64_t platform_makedev(uint32_t major, uint32_t minor);

// ---------------------------------------------------------------------------
// File operations by descriptor and by path
// ---------------------------------------------------------------------------

// Open flags in the Linux numbering.
enum : int32_t {
  PLATFORM_O_RDONLY = 0,
  PLATFORM_O_WRONLY = 1,
  PLATFORM_O_RDWR = 2,
  PLATFORM_O_CREAT = 0x40,
  PLATFORM_O_EXCL = 0x80,
  PLATFORM_O_TRUNC = 0x200,
  PLATFORM_O_APPEND = 0x400,
  PLATFORM_O_NONBLOCK = 0x800,
  PLATFORM_O_NOFOLLOW = 0x20000,
  PLATFORM_O_CLOEXEC = 0x80000,
};

// What the status calls report: the mode word (file-type bits 0xF000) and
// the size in bytes.
struct PlatformStatInfo {
  uint64_t mode;
  int64_t size;
};

// One host call each; -1 with errno on failure (EFAULT for a null path).
int platform_open(const char* path, int32_t flags, uint32_t mode);
int64_t platform_read(int fd, void* buffer, uint64_t count);
int64_t platform_write(int fd, const void* buffer, uint64_t count);
int platform_fdatasync(int fd);
// 1 when a write to fd can never be read: the other end of its pipe or
// socket is closed (the poll reports an error or a hang-up), else 0. Safe
// in a signal handler.
int platform_output_reader_gone(int fd);
int platform_fstat(int fd, PlatformStatInfo* out);
int platform_stat(const char* path, PlatformStatInfo* out);
int platform_mkdir(const char* path, uint32_t mode);
// Renames from over to (replacing a file there in one step); 0 or -1.
int platform_rename(const char* from, const char* to);
// A new regular file in the folder that has no name yet (O_TMPFILE), open
// for reading and writing with the permission bits of mode: it goes with
// its last descriptor unless platform_name_unnamed_file names it. -1 with
// errno where the folder's file system makes none.
int platform_open_unnamed(const char* folder, uint32_t mode);
// Gives the file of fd, one platform_open_unnamed made, the name path; a
// name that is taken is never replaced (EEXIST). 0 or -1 with errno.
int platform_name_unnamed_file(int fd, const char* path);
// A path that opens the file of fd, a file without a name too, written
// into buffer (NUL-terminated); 0, or -1 when buffer is too small.
int platform_open_file_path(int fd, char* buffer, uint64_t size);
// Sets the permission bits of an open file; 0 or -1.
int platform_fchmod(int fd, uint32_t mode);
// The text of a symbolic link, not NUL-terminated: its byte count (at most
// size), or -1 with errno (EINVAL when the path is no link).
int64_t platform_readlink(const char* path, char* buffer, uint64_t size);
// The device and inode of the file a path names (symbolic links followed).
int platform_stat_id(const char* path, uint64_t* device, uint64_t* inode);
// The modification time in seconds of the file a path names; 0 or -1.
int platform_stat_mtime(const char* path, int64_t* seconds);
// The status a folder walk reports: mode word, size and the three times
// in seconds since 1970.
struct PlatformStatTimes {
  uint64_t mode;
  int64_t size;
  int64_t changeSeconds;  // status change
  int64_t accessSeconds;
  int64_t modifySeconds;
};
// lstat of a path (a symbolic link reports itself); 0, or -1 with errno
// and the record untouched.
int platform_stat_times(const char* path, PlatformStatTimes* out);
// A folder listing: null when the folder cannot be opened. Each next call
// gives the next entry's name (valid until the following call), null at the
// end. The names "." and ".." come as the host lists them.
void* platform_dir_open(const char* path);
const char* platform_dir_next(void* listing);
void platform_dir_close(void* listing);
// Files used as memory (file_map.cpp). Whole-file advisory locks take the
// operation bits in the Linux numbering; a lock belongs to the open file and
// ends with its last descriptor.
enum : int32_t {
  PLATFORM_LOCK_SH = 1,
  PLATFORM_LOCK_EX = 2,
  PLATFORM_LOCK_NB = 4,
  PLATFORM_LOCK_UN = 8,
};
int platform_flock(int fd, int32_t operation);
// pread: the bytes read at offset (0 at the end of the file), or -1.
int64_t platform_pread(int fd, void* buffer, uint64_t count, int64_t offset);
// A shared read-write mapping of length bytes of the file from offset (a
// multiple of the host page); 0 when the host refuses, with errno set.
uint64_t platform_map_file_shared(int fd, uint64_t length, int64_t offset);
// pwrite: the bytes written at offset, or -1.
int64_t platform_pwrite(int fd, const void* buffer, uint64_t count, int64_t offset);
// One piece of a gathered write: its bytes and their count.
struct PlatformWritePiece {
  const void* bytes;
  uint64_t count;
};
// pwritev: the pieces (at most 1024) written one after another from offset,
// as one write; the bytes written, or -1.
int64_t platform_pwritev(int fd, const PlatformWritePiece* pieces, int count, int64_t offset);
// Writes the changed pages of a shared file mapping back and waits for them
// (msync with MS_SYNC); 0 or -1.
int platform_msync(uint64_t address, uint64_t length);
// Maps length bytes of the file from offset 0 again over the range at
// address, read-write, private (copy-on-write), fixed and populated at once;
// the address of the mapping, or 0 when the host refuses.
uint64_t platform_map_file_private_over(int fd, uint64_t address, uint64_t length);
// An anonymous file that lives while a descriptor or mapping refers to it
// (memfd_create); -1 with errno where the host has none. The flags are
// memfd_create's: PLATFORM_MFD_CLOEXEC makes the descriptor close-on-exec.
enum : uint32_t { PLATFORM_MFD_CLOEXEC = 1 };
int platform_memfd_create(const char* name, uint32_t flags);
// Locks the host pages of a range in RAM, and unlocks them; 0 or -1. The
// host does not count locks: one unlock frees a page however often locked.
int platform_mlock(uint64_t address, uint64_t length);
int platform_munlock(uint64_t address, uint64_t length);
// Sets an environment variable; an existing one is kept unless overwrite
// is 1. 0 or -1.
int platform_setenv(const char* name, const char* value, int overwrite);

// ---------------------------------------------------------------------------
// Event loop: epoll instances, eventfd and accept4 (Linux numbers)
// ---------------------------------------------------------------------------

enum : uint32_t {
  PLATFORM_EPOLLIN = 0x1,
  PLATFORM_EPOLLPRI = 0x2,          // counts as read interest; never reported
  PLATFORM_EPOLLOUT = 0x4,
  PLATFORM_EPOLLERR = 0x8,          // always reported
  PLATFORM_EPOLLHUP = 0x10,         // always reported
  PLATFORM_EPOLLRDHUP = 0x2000,
  PLATFORM_EPOLLONESHOT = 0x40000000,
  PLATFORM_EPOLLET = 0x80000000,
  PLATFORM_EPOLL_CLOEXEC = 0x80000, // also EFD_CLOEXEC and SOCK_CLOEXEC
  PLATFORM_EFD_NONBLOCK = 0x800,    // also SOCK_NONBLOCK
  PLATFORM_EFD_SEMAPHORE = 0x1,     // refused
};
enum : int32_t {
  PLATFORM_EPOLL_CTL_ADD = 1,
  PLATFORM_EPOLL_CTL_DEL = 2,
  PLATFORM_EPOLL_CTL_MOD = 3,
};

// What platform_epoll_wait fills and platform_epoll_ctl reads.
struct EpollEventRecord {
  uint32_t events;
  uint32_t pad;      // not written by the wait
  uint64_t data;     // the registration's user data
};
static_assert(sizeof(EpollEventRecord) == 16);

// An instance remembers one registration per descriptor; a wait gives at
// most one record per registration, and a one-shot registration reports
// once per arming. Closing a descriptor with platform_close drops its
// registrations; closing an instance drops all of the instance's.
int platform_epoll_create1(uint32_t flags);
int platform_epoll_create(int32_t size);
int platform_epoll_ctl(int instance, int operation, int fd, const EpollEventRecord* event);
// Negative timeout: no limit. Results that the registered mask drops do not
// end the wait early: it waits again for the time that remains.
int platform_epoll_wait(int instance, EpollEventRecord* events, int capacity, int timeout_ms);
// A wake-up counter: every write adds, a read gives the sum and resets it.
int platform_eventfd(uint64_t initial, uint32_t flags);
int platform_eventfd_write(int fd, uint64_t value);
int platform_eventfd_read(int fd, uint64_t* value);
int platform_accept4(int listener, void* address, uint32_t* address_length, uint32_t flags);

// ---------------------------------------------------------------------------
// Unbuffered streams
// ---------------------------------------------------------------------------

// A stream is a descriptor and two flags; every operation goes straight to
// the descriptor, so flushing and buffering requests have nothing to do.
struct PlatformFile {
  int64_t fd;       // the descriptor
  int64_t pending;  // 0 empty, else a byte value + 1 delivered before the next read
  int64_t eof;      // 1 once a read found the end
  int64_t error;    // 1 once a read or write failed or came up short
};
static_assert(sizeof(PlatformFile) == 32);

// The three standard streams (descriptors 0, 1 and 2), valid from process
// start; platform_stdio_init fills them again at start-up.
extern PlatformFile* platform_stdin;
extern PlatformFile* platform_stdout;
extern PlatformFile* platform_stderr;

void platform_stdio_init();
// Mode: first character r, w or a; then any of + (read-write), x (exclusive
// creation with w or a), e (close-on-exec); other characters are ignored.
PlatformFile* platform_fopen(const char* path, const char* mode);
PlatformFile* platform_fdopen(int fd, const char* mode);
int platform_fclose(PlatformFile* file);
char* platform_fgets(char* buffer, int size, PlatformFile* file);
// The C library's scan of a text: the number of items assigned.
int platform_sscanf(const char* text, const char* format, ...) __attribute__((format(scanf, 2, 3)));
uint64_t platform_fread(void* destination, uint64_t size, uint64_t count, PlatformFile* file);
uint64_t platform_fwrite(const void* source, uint64_t size, uint64_t count, PlatformFile* file);
int platform_fputs(const char* text, PlatformFile* file);
int platform_fputc(int byte, PlatformFile* file);
// Whole messages of at most 1024 characters leave in one write.
int32_t platform_fprintf(PlatformFile* file, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
int32_t platform_vfprintf(PlatformFile* file, const char* format, va_list ap);
int platform_fseek(PlatformFile* file, int64_t offset, int whence);
int64_t platform_ftell(PlatformFile* file);
int platform_fileno(PlatformFile* file);
int platform_fflush(PlatformFile* file);
// Mode 0 full, 1 line, 2 none: accepted (0) and ignored; others -1.
int platform_setvbuf(PlatformFile* file, char* buffer, int mode, uint64_t size);
int platform_setlinebuf(PlatformFile* file);
void platform_clearerr(PlatformFile* file);
int platform_ferror(PlatformFile* file);
int platform_feof(PlatformFile* file);

}  // extern "C"
