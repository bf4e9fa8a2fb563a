// Services of files that are used as memory: shared and private mappings
// of a file's bytes, their write-back, whole-file advisory locks, positioned
// reads and writes, anonymous files,
// locking pages in RAM and giving up the processor.
//
// Each is one host call that reports failure the Linux way (-1 and the
// thread's errno), except the mapping, which answers 0 for a refusal so
// that callers test one value whatever the host's failure marker.
#include <errno.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform/files.h"

extern "C" {

int platform_flock(int fd, int32_t operation) { return flock(fd, operation); }

int64_t platform_pread(int fd, void* buffer, uint64_t count, int64_t offset) {
  return static_cast<int64_t>(pread(fd, buffer, static_cast<size_t>(count), static_cast<off_t>(offset)));
}

int64_t platform_pwritev(int fd, const PlatformWritePiece* pieces, int count, int64_t offset) {
  constexpr int kMostPieces = 1024;
  if (count < 0 || count > kMostPieces) {
    errno = EINVAL;
    return -1;
  }
  struct iovec spans[kMostPieces];
  for (int i = 0; i < count; ++i) {
    spans[i].iov_base = const_cast<void*>(pieces[i].bytes);
    spans[i].iov_len = static_cast<size_t>(pieces[i].count);
  }
  return static_cast<int64_t>(pwritev(fd, spans, count, static_cast<off_t>(offset)));
}

uint64_t platform_map_file_shared(int fd, uint64_t length, int64_t offset) {
  void* p =
      mmap(nullptr, static_cast<size_t>(length), PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(offset));
  return p == MAP_FAILED ? 0 : reinterpret_cast<uint64_t>(p);
}

int64_t platform_pwrite(int fd, const void* buffer, uint64_t count, int64_t offset) {
  return static_cast<int64_t>(pwrite(fd, buffer, static_cast<size_t>(count), static_cast<off_t>(offset)));
}

int platform_msync(uint64_t address, uint64_t length) {
  return msync(reinterpret_cast<void*>(address), static_cast<size_t>(length), MS_SYNC);
}

uint64_t platform_map_file_private_over(int fd, uint64_t address, uint64_t length) {
  void* p = mmap(reinterpret_cast<void*>(address), static_cast<size_t>(length), PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_FIXED | MAP_POPULATE, fd, 0);
  return p == MAP_FAILED ? 0 : reinterpret_cast<uint64_t>(p);
}

int platform_memfd_create(const char* name, uint32_t flags) {
  if (name == nullptr) {
    errno = EFAULT;
    return -1;
  }
  return memfd_create(name, flags);
}

int platform_mlock(uint64_t address, uint64_t length) {
  return mlock(reinterpret_cast<const void*>(address), static_cast<size_t>(length));
}

int platform_munlock(uint64_t address, uint64_t length) {
  return munlock(reinterpret_cast<const void*>(address), static_cast<size_t>(length));
}

}  // extern "C"
