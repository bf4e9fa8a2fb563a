// Whole-file readers and path tests.
//
// PgReadFileToBuf reads a file into one buffer taken at its final size (an
// S-heap block or a page block) with a NUL behind the contents. A name that
// begins with "." is taken relative to the executable's folder, and the
// pseudo-name "mem://" hands over a buffer already in memory.
#include <cstring>

#include "memory/memory.h"
#include "platform/platform.h"
#include "text/text.h"

namespace {

// The path to open: the name, or a new block for a name beginning with "."
// (in local, when the caller has one and the path fits it).
struct OpenName {
  const char* path;
  char* combined = nullptr;
  explicit OpenName(const char* name, char* local = nullptr, uint64_t localBytes = 0) : path(name) {
    if (name[0] != '.') return;
    if (local != nullptr && CombinePathInto(local, localBytes, ExeDirText(), name) == 1) {
      path = local;
      return;
    }
    combined = CombinePath(ExeDirText(), name);
    path = combined;
  }
  ~OpenName() {
    if (combined != nullptr) PgFreeSized(combined);
  }
  OpenName(const OpenName&) = delete;
  OpenName& operator=(const OpenName&) = delete;
};

void ReleaseBuffer(char* buffer, int64_t mode) {
  if (mode == 0) {
    FreeS(buffer);
  } else {
    PgMemoryFree(buffer);
  }
}

// The pseudo-name "mem://" followed by a buffer's address and size: true
// and the two, for such a name.
bool MemoryName(const char* name, uint64_t* address, int64_t* size) {
  const char* cursor = name;
  const zav::TStrUtil local;
  if (local.MatchWord(&cursor, "mem://", "\\C\\0") != 1) return false;
  std::memcpy(address, name + 7, 8);
  std::memcpy(size, name + 15, 8);
  return true;
}

// Opens path for reading and measures it: the descriptor and the size, or
// -1 when the open fails (the host's error number stays for the caller).
// A folder opens but cannot be read; its end position means nothing here,
// so it is closed and answers -2 without a size. A plain file's size is
// the status just read, and a file just opened reads from its start; any
// other kind is measured by its own means.
int OpenMeasured(const char* path, int64_t* size) {
  const int fd = platform_open(path, PLATFORM_O_RDONLY | PLATFORM_O_CLOEXEC, 0);
  if (fd == -1) return -1;
  PlatformStatInfo info{};
  const bool stated = platform_fstat(fd, &info) == 0;
  if (stated && platform_s_isdir(static_cast<uint32_t>(info.mode))) {
    CloseFileHandle(fd);
    return -2;
  }
  if (stated && platform_s_isreg(static_cast<uint32_t>(info.mode))) {
    *size = info.size;
  } else {
    *size = static_cast<int64_t>(FileSizeParts(fd, nullptr));
    platform_lseek(fd, 0, 0);
  }
  return fd;
}

}  // namespace

extern "C" {

// Reads until the whole size has arrived or a read finds the end: a short
// read (a pipe, a slow file system, a signal) is continued, not taken for
// the end of the file. A file that shrank leaves the rest of the buffer
// zero and the size slot tells the bytes actually read.
char* PgReadFileToBuf(const char* name, int64_t* size_slot, int64_t mode) {
  if (name == nullptr) return nullptr;
  uint64_t address;
  int64_t size;
  if (MemoryName(name, &address, &size)) {
    *size_slot = size;
    return reinterpret_cast<char*>(address);
  }
  OpenName open_name(name);
  const int fd = OpenMeasured(open_name.path, &size);
  if (fd == -1) {
    *size_slot = LastErrno();
    return nullptr;
  }
  if (fd == -2) return nullptr;
  char* buffer;
  if (mode == 0) {
    buffer = static_cast<char*>(AllocSFill(size + 2, 0));
  } else {
    buffer = static_cast<char*>(PgMemoryAlloc((size + 2 + 4095) / 4096));
  }
  uint64_t total = 0;
  bool failed = false;
  while (total < static_cast<uint64_t>(size)) {
    uint64_t got = 0;
    if (ReadFileData(fd, buffer + total, static_cast<uint64_t>(size) - total, &got, 0) == 0) {
      failed = true;
      break;
    }
    if (got == 0) break;
    total += got;
  }
  buffer[total] = 0;
  CloseFileHandle(fd);
  if (failed) {
    ReleaseBuffer(buffer, mode);
    return nullptr;
  }
  *size_slot = static_cast<int64_t>(total) + 1;
  return buffer;
}

int64_t ReadFileInChunks(const char* name, void (*each)(void* context, const void* bytes, uint64_t n),
                         void* context) {
  if (name == nullptr) return 0;
  uint64_t address;
  int64_t size;
  if (MemoryName(name, &address, &size)) {
    each(context, reinterpret_cast<const void*>(address), static_cast<uint64_t>(size));
    return 1;
  }
  char path[1024];
  OpenName open_name(name, path, sizeof path);
  // Sized and read as PgReadFileToBuf does, through a buffer in this frame.
  const int fd = OpenMeasured(open_name.path, &size);
  if (fd < 0) return 0;
  const int64_t read = ReadOpenFileInChunks(fd, static_cast<uint64_t>(size), each, context);
  CloseFileHandle(fd);
  return read;
}

}  // extern "C"

namespace {

// The reading of ReadOpenFileInChunks through a buffer of kChunk bytes in
// this frame.
template <uint64_t kChunk>
[[gnu::noinline]] int64_t ReadThroughChunk(int fd, uint64_t size,
                                           void (*each)(void* context, const void* bytes, uint64_t n),
                                           void* context) {
  char chunk[kChunk];
  uint64_t total = 0;
  while (total < size) {
    const uint64_t left = size - total;
    uint64_t got = 0;
    if (ReadFileData(fd, chunk, left < sizeof chunk ? left : sizeof chunk, &got, 0) == 0) return 0;
    if (got == 0) break;
    each(context, chunk, got);
    total += got;
  }
  const char nul = 0;
  each(context, &nul, 1);
  return 1;
}

}  // namespace

extern "C" {

// A small file (a script, a settings file) is read through a small
// buffer: the large one's frame would reach stack pages that a short run
// touches nowhere else.
int64_t ReadOpenFileInChunks(int fd, uint64_t size, void (*each)(void* context, const void* bytes, uint64_t n),
                             void* context) {
  if (size <= 1024) return ReadThroughChunk<1024>(fd, size, each, context);
  return ReadThroughChunk<16384>(fd, size, each, context);
}

char* ReadFileToBuf(const char* name, int64_t* size_slot) {
  return PgReadFileToBuf(name, size_slot, 1);
}

char* ReadFileToBufAlt(const char* name, int64_t* size_slot) {
  return PgReadFileToBuf(name, size_slot, 1);
}

char* ReadFileToBufS(const char* name, int64_t* size_slot) {
  return PgReadFileToBuf(name, size_slot, 0);
}

int64_t FileExists(const char* name) {
  PlatformStatInfo info{};
  if (platform_stat(name, &info) != 0) return 0;
  return platform_s_isdir(static_cast<uint32_t>(info.mode)) ? 0 : 1;
}

int64_t DirExists(const char* name) {
  PlatformStatInfo info{};
  if (platform_stat(name, &info) != 0) return 0;
  return platform_s_isdir(static_cast<uint32_t>(info.mode)) ? 1 : 0;
}

int64_t IsNotDir(const char* name) {
  PlatformStatInfo info{};
  (void)platform_stat(name, &info);
  return platform_s_isdir(static_cast<uint32_t>(info.mode)) ? 0 : 1;
}

int64_t FileSizeOf(const char* name) {
  PlatformStatInfo info{};
  if (platform_stat(name, &info) != 0) return 0;
  return info.size;
}

int64_t ReadFileRange(const char* name, void* buffer, int64_t offset, int64_t count) {
  if (name == nullptr) return 0;
  int fd = platform_open(name, PLATFORM_O_RDONLY | PLATFORM_O_CLOEXEC, 0);
  if (fd == -1) return 0;
  platform_lseek(fd, offset, 0);
  int64_t got = count > 0 ? platform_read(fd, buffer, static_cast<uint64_t>(count)) : 0;
  platform_close(fd);
  return got == -1 ? 0 : 1;
}

}  // extern "C"

namespace zav {

char* FileHolder::Load(const char* name) {
  int64_t size = 0;
  Buffer = ReadFileToBuf(name, &size);
  return Buffer;
}

}  // namespace zav
