// Whole-file input of the decoders that decode from memory (GIF, JPEG).
//
// The file is read straight into one block of exactly its size, as counted
// when it was opened, with as few reads as the system needs. Every failure
// gives null: the descriptor, once open, is closed on every path, and the
// block never outlives a failed call.
#include "image/image.h"
#include "platform/platform.h"

namespace zav {
namespace {
constexpr int kSeekSet = 0;
constexpr int kSeekEnd = 2;
}  // namespace

// Steps: open read-only; size by seeking to the end (a file that cannot
// seek or is empty or over the limit is refused before any allocation);
// back to the start; one block of the size; read until it is full or a read
// gives nothing; close; refuse a short count.
uint8_t* ReadImageFile(const char* path, int64_t* size_out) {
  const int fd = platform_open(path, PLATFORM_O_RDONLY | PLATFORM_O_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  const int64_t size = platform_lseek(fd, 0, kSeekEnd);
  if (size <= 0 || size > kImageFileLimit) {
    (void)platform_close(fd);
    return nullptr;
  }
  (void)platform_lseek(fd, 0, kSeekSet);
  auto* block = static_cast<uint8_t*>(platform_malloc(static_cast<uint64_t>(size)));
  if (block == nullptr) {
    (void)platform_close(fd);
    return nullptr;
  }
  int64_t got = 0;
  while (got < size) {
    const int64_t n = platform_read(fd, block + got, static_cast<uint64_t>(size - got));
    if (n < 1) break;
    got += n;
  }
  (void)platform_close(fd);
  if (got != size) {
    platform_free(block);
    return nullptr;
  }
  *size_out = size;
  return block;
}

}  // namespace zav
