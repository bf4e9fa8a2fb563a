// Thin wrappers around descriptor system calls and file-mode tests.
//
// They pass straight to the host and report failures the Linux way: -1 and
// the calling thread's errno. platform_close is the one with work of its
// own: it first makes the event loop forget the descriptor.
#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include "platform/files/event_registry.h"
#include "platform/files.h"

extern "C" {

int platform_close(int fd) {
  if (fd >= 0) zav::platform_detail::EpollForgetDescriptor(fd);
  return close(fd);
}

int platform_dup(int fd) { return dup(fd); }

int platform_dup2(int from, int to) {
  if (from != to && to >= 0) zav::platform_detail::EpollForgetDescriptor(to);
  return dup2(from, to);
}

int platform_atexit(void (*fn)()) { return atexit(fn) == 0 ? 0 : -1; }

int64_t platform_lseek(int fd, int64_t offset, int whence) {
  return static_cast<int64_t>(lseek(fd, static_cast<off_t>(offset), whence));
}

int platform_ftruncate(int fd, int64_t length) {
  return ftruncate(fd, static_cast<off_t>(length));
}

int platform_fsync(int fd) { return fsync(fd); }

int platform_output_reader_gone(int fd) {
  pollfd p = {fd, POLLOUT, 0};
  if (poll(&p, 1, 0) != 1) return 0;
  return (p.revents & (POLLERR | POLLHUP)) != 0 ? 1 : 0;
}

int platform_s_isdir(uint32_t mode) { return (mode & 0xf000) == 0x4000 ? 1 : 0; }

int platform_s_isreg(uint32_t mode) { return (mode & 0xf000) == 0x8000 ? 1 : 0; }

uint64_t platform_makedev(uint32_t major, uint32_t minor) {
  uint64_t ma = major, mi = minor;
  return ((ma & 0xfff) << 8) | ((ma & 0xfffff000) << 32) | (mi & 0xff) | ((mi & 0xffffff00) << 12);
}

}  // extern "C"
