// Raw reads for the SMBIOS reader: a file from an offset, a byte range of
// a device or file (physical memory), and a read of an exact count. Every
// failure but a missing file says so on standard error and gives no data.
#include <cerrno>

#include "builtins/engine/engine_services.h"
#include "memory/memory.h"
#include "platform/platform.h"
#include "text/text.h"

namespace {

// "<path>: " and the system error line of a failed step, as one line.
void StepError(const char* path, const char* step) {
  const int64_t saved = *platform_errno_location();
  platform_fprintf(platform_stderr, "%s: ", path);
  *platform_errno_location() = saved;
  platform_perror(step);
}

void CloseReporting(int fd, const char* path) {
  if (platform_close(fd) != 0) platform_perror(path);
}

}  // namespace

extern "C" {

int ReadExactly(int fd, uint8_t* buffer, uint64_t count, const char* name) {
  uint64_t done = 0;
  while (done < count) {
    const int64_t n = platform_read(fd, buffer + done, count - done);
    if (n < 0) {
      if (*platform_errno_location() == EINTR) continue;
      platform_perror(name);
      return -1;
    }
    if (n == 0) break;
    done += static_cast<uint64_t>(n);
  }
  if (done < count) {
    platform_fprintf(platform_stderr, "%s: Unexpected end of file\n", name);
    return -1;
  }
  return 0;
}

uint8_t* ReadWholeFile(int64_t offset, uint64_t* size, const char* path) {
  const int fd = platform_open(path, PLATFORM_O_RDONLY | PLATFORM_O_CLOEXEC, 0);
  if (fd < 0) {
    if (*platform_errno_location() != ENOENT) platform_perror(path);
    return nullptr;
  }
  PlatformStatInfo info{};
  if (platform_fstat(fd, &info) == 0) {
    if (offset >= info.size) {
      platform_fprintf(platform_stderr, "%s: Can't read data beyond EOF\n", path);
      (void)platform_close(fd);
      return nullptr;
    }
    if (*size > static_cast<uint64_t>(info.size - offset)) *size = static_cast<uint64_t>(info.size - offset);
  }
  auto* block = static_cast<uint8_t*>(platform_malloc(*size != 0 ? *size : 1));
  if (block == nullptr) {
    platform_perror("malloc");
    (void)platform_close(fd);
    return nullptr;
  }
  if (platform_lseek(fd, offset, 0) < 0) {
    StepError(path, "lseek");
    platform_free(block);
    (void)platform_close(fd);
    return nullptr;
  }
  if (ReadExactly(fd, block, *size, path) != 0) {
    platform_free(block);
    (void)platform_close(fd);
    return nullptr;
  }
  CloseReporting(fd, path);
  return block;
}

uint8_t* ReadPhysicalRange(uint64_t offset, uint64_t length, const char* path) {
  const int fd = platform_open(path, PLATFORM_O_RDONLY | PLATFORM_O_CLOEXEC, 0);
  if (fd < 0) {
    platform_perror(path);
    return nullptr;
  }
  auto* block = static_cast<uint8_t*>(platform_malloc(length != 0 ? length : 1));
  if (block == nullptr) {
    platform_perror("malloc");
    (void)platform_close(fd);
    return nullptr;
  }
  PlatformStatInfo info{};
  if (platform_fstat(fd, &info) != 0) {
    StepError(path, "stat");
    platform_free(block);
    (void)platform_close(fd);
    return nullptr;
  }
  if (platform_s_isreg(static_cast<uint32_t>(info.mode)) != 0 &&
      offset + length > static_cast<uint64_t>(info.size)) {
    platform_fprintf(platform_stderr, "mmap: Can't map beyond end of file %s\n", path);
    platform_free(block);
    (void)platform_close(fd);
    return nullptr;
  }
  const uint64_t page = static_cast<uint64_t>(platform_sysconf(29));
  const uint64_t shift = page != 0 ? offset % page : 0;
  const uint64_t mapped = platform_map_file_shared_ro(fd, shift + length, static_cast<int64_t>(offset - shift));
  if (mapped != 0) {
    CopyBytes(block, reinterpret_cast<const void*>(mapped + shift), length);
    if (platform_page_unmap(mapped, shift + length) != 0) StepError(path, "munmap");
  } else {
    if (platform_lseek(fd, static_cast<int64_t>(offset), 0) < 0) {
      StepError(path, "lseek");
      platform_free(block);
      (void)platform_close(fd);
      return nullptr;
    }
    if (ReadExactly(fd, block, length, path) != 0) {
      platform_free(block);
      (void)platform_close(fd);
      return nullptr;
    }
  }
  CloseReporting(fd, path);
  return block;
}

}  // extern "C"
