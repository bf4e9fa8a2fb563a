/* A journal of every change a process makes to one file, for the store's
 * kill and power-loss checks (tools/store_writes.py builds and preloads it).
 *
 * With ZAV_WRITE_JOURNAL naming the journal and ZAV_WRITE_TARGET the file's
 * base name, every write, positioned write, gathered write and size change
 * of that file is recorded after it was made, with the bytes it put there,
 * and every completed data sync of it; the standard output's writes are
 * recorded too, so the journal tells which lines the process had printed
 * before each change reached the file. One record:
 *   'W' offset(u64) length(u64) bytes    a write that reached the file
 *   'Z' offset(u64) length(u64)          the same of zero bytes only
 *   'T' length(u64)                      the file cut or grown to a length
 *   'Y' number(u64)                      a data sync of the file begun
 *   'S' number(u64)                      that sync completed: every write
 *                                        recorded before its 'Y' is durable
 *   'O' length(u64) bytes                text written to standard output
 * Records are appended under one lock, in the order the calls completed.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static int g_journal = -2; /* -2 not opened yet, -1 none */
static const char* g_target = NULL;

static void put(const void* bytes, size_t n) {
  const char* p = (const char*)bytes;
  while (n > 0) {
    const long w = syscall(SYS_write, g_journal, p, n);
    if (w <= 0) return;
    p += w;
    n -= (size_t)w;
  }
}

static void put_u64(uint64_t v) { put(&v, 8); }

/* Opens the journal on first use; 1 when there is one. Under g_lock. */
static int journal_on(void) {
  if (g_journal == -2) {
    const char* path = getenv("ZAV_WRITE_JOURNAL");
    g_target = getenv("ZAV_WRITE_TARGET");
    g_journal = -1;
    if (path != NULL && g_target != NULL) {
      g_journal = (int)syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (g_journal < 0) g_journal = -1;
    }
  }
  return g_journal >= 0;
}

/* 1 when fd names the tracked file (its path ends in "/" + target). */
static int tracked(int fd) {
  if (fd < 0 || fd == g_journal) return 0;
  char link[64];
  char path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const long n = syscall(SYS_readlinkat, AT_FDCWD, link, path, sizeof path - 1);
  if (n <= 0) return 0;
  path[n] = 0;
  const size_t t = strlen(g_target);
  return (size_t)n > t && path[n - t - 1] == '/' && strcmp(path + n - t, g_target) == 0;
}

#define REAL(name, type) \
  static type real_##name = NULL; \
  if (real_##name == NULL) real_##name = (type)dlsym(RTLD_NEXT, #name)

typedef ssize_t (*pwrite_fn)(int, const void*, size_t, off_t);
typedef ssize_t (*pwritev_fn)(int, const struct iovec*, int, off_t);
typedef ssize_t (*write_fn)(int, const void*, size_t);
typedef int (*trunc_fn)(int, off_t);
typedef int (*sync_fn)(int);

static int all_zero(const unsigned char* p, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) {
    if (p[i] != 0) return 0;
  }
  return 1;
}

static void note_write(uint64_t offset, const void* bytes, uint64_t n) {
  const int zero = all_zero((const unsigned char*)bytes, n);
  put(zero ? "Z" : "W", 1);
  put_u64(offset);
  put_u64(n);
  if (!zero) put(bytes, n);
}

static ssize_t do_pwrite(pwrite_fn real, int fd, const void* buf, size_t n, off_t off) {
  pthread_mutex_lock(&g_lock);
  const int on = journal_on() && tracked(fd);
  const ssize_t r = real(fd, buf, n, off);
  if (on && r > 0) note_write((uint64_t)off, buf, (uint64_t)r);
  pthread_mutex_unlock(&g_lock);
  return r;
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t off) {
  REAL(pwrite, pwrite_fn);
  return do_pwrite(real_pwrite, fd, buf, n, off);
}
ssize_t pwrite64(int fd, const void* buf, size_t n, off_t off) {
  REAL(pwrite64, pwrite_fn);
  return do_pwrite(real_pwrite64, fd, buf, n, off);
}

static ssize_t do_pwritev(pwritev_fn real, int fd, const struct iovec* v, int count, off_t off) {
  pthread_mutex_lock(&g_lock);
  const int on = journal_on() && tracked(fd);
  const ssize_t r = real(fd, v, count, off);
  if (on && r > 0) {
    uint64_t left = (uint64_t)r;
    uint64_t at = (uint64_t)off;
    for (int i = 0; i < count && left > 0; ++i) {
      const uint64_t part = v[i].iov_len < left ? v[i].iov_len : left;
      note_write(at, v[i].iov_base, part);
      at += part;
      left -= part;
    }
  }
  pthread_mutex_unlock(&g_lock);
  return r;
}

ssize_t pwritev(int fd, const struct iovec* v, int count, off_t off) {
  REAL(pwritev, pwritev_fn);
  return do_pwritev(real_pwritev, fd, v, count, off);
}
ssize_t pwritev64(int fd, const struct iovec* v, int count, off_t off) {
  REAL(pwritev64, pwritev_fn);
  return do_pwritev(real_pwritev64, fd, v, count, off);
}

ssize_t write(int fd, const void* buf, size_t n) {
  REAL(write, write_fn);
  pthread_mutex_lock(&g_lock);
  const int on = journal_on();
  const int file = on && tracked(fd);
  const off_t at = file ? lseek(fd, 0, SEEK_CUR) : 0;
  const ssize_t r = real_write(fd, buf, n);
  if (r > 0 && file) note_write((uint64_t)at, buf, (uint64_t)r);
  if (r > 0 && on && fd == 1) {
    put("O", 1);
    put_u64((uint64_t)r);
    put(buf, (size_t)r);
  }
  pthread_mutex_unlock(&g_lock);
  return r;
}

static int do_truncate(trunc_fn real, int fd, off_t length) {
  pthread_mutex_lock(&g_lock);
  const int on = journal_on() && tracked(fd);
  const int r = real(fd, length);
  if (on && r == 0) {
    put("T", 1);
    put_u64((uint64_t)length);
  }
  pthread_mutex_unlock(&g_lock);
  return r;
}

int ftruncate(int fd, off_t length) {
  REAL(ftruncate, trunc_fn);
  return do_truncate(real_ftruncate, fd, length);
}
int ftruncate64(int fd, off_t length) {
  REAL(ftruncate64, trunc_fn);
  return do_truncate(real_ftruncate64, fd, length);
}

/* The sync runs outside the lock (it may take long): its begin and its end
 * are recorded, and only the writes recorded before its begin count as
 * covered by it. */
static uint64_t g_syncs = 0;
static int do_sync(sync_fn real, int fd) {
  pthread_mutex_lock(&g_lock);
  const int on = journal_on() && tracked(fd);
  const uint64_t number = ++g_syncs;
  if (on) {
    put("Y", 1);
    put_u64(number);
  }
  pthread_mutex_unlock(&g_lock);
  const int r = real(fd);
  if (on && r == 0) {
    pthread_mutex_lock(&g_lock);
    put("S", 1);
    put_u64(number);
    pthread_mutex_unlock(&g_lock);
  }
  return r;
}

int fdatasync(int fd) {
  REAL(fdatasync, sync_fn);
  return do_sync(real_fdatasync, fd);
}
int fsync(int fd) {
  REAL(fsync, sync_fn);
  return do_sync(real_fsync, fd);
}
