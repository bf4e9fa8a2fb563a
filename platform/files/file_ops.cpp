// Descriptor and path operations for the engine's file API: open, read,
// write, data sync, status by descriptor and by path, folder creation, and
// files made without a name and named later.
//
// They pass straight to the host, one system call each, and report failures
// the Linux way: -1 and the calling thread's errno. Open flags are the Linux
// numbers (PLATFORM_O_*), which on this host are the host's own.
#include <errno.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"

static_assert(PLATFORM_O_RDONLY == O_RDONLY && PLATFORM_O_WRONLY == O_WRONLY &&
              PLATFORM_O_RDWR == O_RDWR && PLATFORM_O_CREAT == O_CREAT && PLATFORM_O_EXCL == O_EXCL &&
              PLATFORM_O_TRUNC == O_TRUNC && PLATFORM_O_APPEND == O_APPEND &&
              PLATFORM_O_CLOEXEC == O_CLOEXEC && PLATFORM_O_NONBLOCK == O_NONBLOCK,
              "the open flags are passed to the host unchanged");
// O_NOFOLLOW alone has another value on AArch64 Linux (0x8000, x86-64's
// O_DIRECTORY); the engine's flags keep x86-64's, and open translates it.
#if defined(__x86_64__)
static_assert(PLATFORM_O_NOFOLLOW == O_NOFOLLOW, "the open flags are passed to the host unchanged");
#endif

namespace {

void FillStat(const struct stat& st, PlatformStatInfo* out) {
  out->mode = static_cast<uint64_t>(st.st_mode);
  out->size = static_cast<int64_t>(st.st_size);
}

// stat of a path; a null path fails with EFAULT.
int StatPath(const char* path, struct stat* st) {
  if (path == nullptr) {
    errno = EFAULT;
    return -1;
  }
  return stat(path, st);
}

}  // namespace

extern "C" {

int platform_open(const char* path, int32_t flags, uint32_t mode) {
  if (path == nullptr) {
    errno = EFAULT;
    return -1;
  }
#if !defined(__x86_64__)
  if ((flags & PLATFORM_O_NOFOLLOW) != 0) flags = (flags & ~PLATFORM_O_NOFOLLOW) | O_NOFOLLOW;
#endif
  return open(path, flags, static_cast<mode_t>(mode));
}

int64_t platform_read(int fd, void* buffer, uint64_t count) {
  return static_cast<int64_t>(read(fd, buffer, static_cast<size_t>(count)));
}

int64_t platform_write(int fd, const void* buffer, uint64_t count) {
  return static_cast<int64_t>(write(fd, buffer, static_cast<size_t>(count)));
}

int platform_fdatasync(int fd) { return fdatasync(fd); }

int platform_fstat(int fd, PlatformStatInfo* out) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  FillStat(st, out);
  return 0;
}

int platform_stat(const char* path, PlatformStatInfo* out) {
  struct stat st;
  if (StatPath(path, &st) != 0) return -1;
  FillStat(st, out);
  return 0;
}

int platform_mkdir(const char* path, uint32_t mode) {
  if (path == nullptr) {
    errno = EFAULT;
    return -1;
  }
  return mkdir(path, static_cast<mode_t>(mode));
}

int platform_rename(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) {
    errno = EFAULT;
    return -1;
  }
  return rename(from, to);
}

int platform_open_unnamed(const char* folder, uint32_t mode) {
  if (folder == nullptr) {
    errno = EFAULT;
    return -1;
  }
  return open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, static_cast<mode_t>(mode));
}

int platform_open_file_path(int fd, char* buffer, uint64_t size) {
  const int n = snprintf(buffer, static_cast<size_t>(size), "/proc/self/fd/%d", fd);
  return n > 0 && static_cast<uint64_t>(n) < size ? 0 : -1;
}

// Linked through the descriptor's entry in /proc, which needs no more right
// than the folder's own (AT_EMPTY_PATH on the descriptor would).
int platform_name_unnamed_file(int fd, const char* path) {
  if (path == nullptr) {
    errno = EFAULT;
    return -1;
  }
  char self[64];
  if (platform_open_file_path(fd, self, sizeof self) != 0) {
    errno = EINVAL;
    return -1;
  }
  return linkat(AT_FDCWD, self, AT_FDCWD, path, AT_SYMLINK_FOLLOW);
}

int platform_fchmod(int fd, uint32_t mode) { return fchmod(fd, static_cast<mode_t>(mode)); }

int64_t platform_readlink(const char* path, char* buffer, uint64_t size) {
  if (path == nullptr || buffer == nullptr) {
    errno = EFAULT;
    return -1;
  }
  return static_cast<int64_t>(readlink(path, buffer, static_cast<size_t>(size)));
}

int platform_stat_id(const char* path, uint64_t* device, uint64_t* inode) {
  struct stat st;
  if (StatPath(path, &st) != 0) return -1;
  *device = static_cast<uint64_t>(st.st_dev);
  *inode = static_cast<uint64_t>(st.st_ino);
  return 0;
}

int platform_stat_mtime(const char* path, int64_t* seconds) {
  struct stat st;
  if (StatPath(path, &st) != 0) return -1;
  *seconds = static_cast<int64_t>(st.st_mtime);
  return 0;
}

void* platform_dir_open(const char* path) {
  if (path == nullptr) {
    errno = EFAULT;
    return nullptr;
  }
  return opendir(path);
}

const char* platform_dir_next(void* listing) {
  struct dirent* entry = readdir(static_cast<DIR*>(listing));
  return entry != nullptr ? entry->d_name : nullptr;
}

void platform_dir_close(void* listing) {
  if (listing != nullptr) (void)closedir(static_cast<DIR*>(listing));
}

int platform_setenv(const char* name, const char* value, int overwrite) {
  if (name == nullptr || value == nullptr) {
    errno = EFAULT;
    return -1;
  }
  return setenv(name, value, overwrite);
}

}  // extern "C"
