// Host services of the shared-memory segments and of the machine's
// identity (see identity_services.h).
#include "platform/host/identity_services.h"

#include <errno.h>
#include <linux/hdreg.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

extern "C" {

uint64_t platform_map_file_shared_ro(int fd, uint64_t length, int64_t offset) {
  void* p = mmap(nullptr, static_cast<size_t>(length), PROT_READ, MAP_SHARED, fd, static_cast<off_t>(offset));
  // mmap reports failure as MAP_FAILED, which is not a null pointer, so it is turned into 0 here
  // for callers that test for zero.
  return p == MAP_FAILED ? 0 : reinterpret_cast<uint64_t>(p);
}

int platform_stat_owner(const char* path, uint32_t* mode, uint32_t* uid) {
  // A null path is answered here with the errno a bad address would give. On this and any other
  // failure mode and uid keep what the caller had in them.
  if (path == nullptr) {
    errno = EFAULT;
    return -1;
  }
  struct stat st {};
  if (stat(path, &st) != 0) return -1;
  *mode = static_cast<uint32_t>(st.st_mode);
  *uid = static_cast<uint32_t>(st.st_uid);
  return 0;
}

int platform_lstat_owner(const char* path, uint32_t* mode, uint32_t* uid) {
  if (path == nullptr) {
    errno = EFAULT;
    return -1;
  }
  struct stat st {};
  if (lstat(path, &st) != 0) return -1;
  *mode = static_cast<uint32_t>(st.st_mode);
  *uid = static_cast<uint32_t>(st.st_uid);
  return 0;
}

int platform_fstat_owner(int fd, uint32_t* mode, uint32_t* uid) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return -1;
  *mode = static_cast<uint32_t>(st.st_mode);
  *uid = static_cast<uint32_t>(st.st_uid);
  return 0;
}

uint32_t platform_geteuid() { return static_cast<uint32_t>(geteuid()); }

int platform_boottime_seconds(int64_t* seconds) {
  timespec t{};
  *seconds = 0;
  // The fraction of a second is dropped, so 12.9 seconds after boot reads as 12.
  if (clock_gettime(CLOCK_BOOTTIME, &t) != 0) return -1;
  *seconds = static_cast<int64_t>(t.tv_sec);
  return 0;
}

int platform_fs_counts(const char* path, uint64_t* blocks, uint64_t* free_nodes) {
  struct statvfs s {};
  *blocks = 0;
  *free_nodes = 0;
  // f_blocks counts units of f_frsize, not bytes: a 1 GiB file system with 4096-byte units gives
  // 262144.
  if (statvfs(path, &s) != 0) return -1;
  *blocks = static_cast<uint64_t>(s.f_blocks);
  *free_nodes = static_cast<uint64_t>(s.f_ffree);
  return 0;
}

int platform_drive_identify(int fd, void* block512) {
  // Stops the build if the system header's request number differs from this one. The request
  // carries no length, so block512 must have room for all 512 bytes.
  static_assert(HDIO_GET_IDENTITY == 0x030D);
  return ioctl(fd, HDIO_GET_IDENTITY, block512);
}

}  // extern "C"
