// The file API of handles: open with a mode string, write with a data sync
// by default, write at an offset, write repeated values, read blocks and
// items, seek, tell, test for the end, truncate and close.
//
// A handle is the descriptor itself; there is no handle table. The one
// piece of state is NoSyncFlags, one byte per descriptor below 4096 that
// exempts a file opened with the letter n from the data sync.
//
// Mode strings (each letter counts wherever it stands):
//
//   mode    access      O_CREAT  O_TRUNC  O_APPEND  must exist
//   r       read-only   no       no       no        yes
//   r+      read-write  no       no       no        yes
//   rw      read-write  yes      no       no        yes
//   w, wn   write-only  yes      yes      no        no
//   w+      write-only  yes      no       yes       no
//   a       write-only  yes      no       yes       no
//   a+      read-write  yes      no       yes       no
#include <cerrno>
#include <cstring>

#include "memory/memory.h"
#include "platform/platform.h"
#include "text/fileio/line_ends.h"
#include "text/text.h"
#include "platform/base/large_data.h"

extern "C" {

volatile uint8_t NoSyncFlags[4096] ZAV_LARGE_ZEROED = {};

}  // extern "C"

namespace {

constexpr int64_t kSyncTableSize = 4096;
constexpr uint32_t kCreateMode = 0666;
constexpr uint32_t kPrivateCreateMode = 0600;
// A staging block of the repeated-value writers holds at most this many
// bytes; longer runs go out in several writes of it.
constexpr uint64_t kMaxStageBytes = 1 << 20;

bool HasLetter(const char* mode, char c) { return std::strchr(mode, c) != nullptr; }

bool HasSeparator(const char* path) {
  return std::strchr(path, '/') != nullptr || std::strchr(path, '\\') != nullptr;
}

int Fd(int64_t handle) { return static_cast<int>(handle); }

// Whether a completed write to this descriptor is followed by a data sync:
// only above descriptor 2, not for a file opened with n, and only where a
// sync means something: a regular file. Pipes, sockets and terminals are
// never synced, so a write to them is not reported as a failed sync.
bool WantsSync(int64_t handle) {
  if (static_cast<uint64_t>(handle) <= 2) return false;
  if (handle >= 0 && handle < kSyncTableSize && NoSyncFlags[handle] == 1) return false;
  PlatformStatInfo info;
  if (platform_fstat(Fd(handle), &info) != 0) return false;
  return platform_s_isreg(static_cast<uint32_t>(info.mode)) != 0;
}

bool Quiet() { return EngineQuietFlag != 0; }

// The repeated-value writers: count copies of the width-byte value.
int64_t WriteRepeated(int64_t handle, uint64_t value, int64_t count, uint64_t width) {
  if (handle == 0) handle = 1;
  uint64_t written = 0;
  if (count <= 1) {
    if (width == 1 && count == 0) return 0;
    uint8_t bytes[8];
    std::memcpy(bytes, &value, 8);  // little-endian: the low bytes first
    (void)WriteFile(handle, bytes, width, &written, 0);
    return 0;
  }
  uint64_t per_stage = kMaxStageBytes / width;
  uint64_t total = static_cast<uint64_t>(count);
  uint64_t items = total < per_stage ? total : per_stage;
  uint8_t* stage = static_cast<uint8_t*>(PgAllocSized(static_cast<int64_t>(items * width)));
  switch (width) {
    case 1: zav::g_StrUtil.FillMem(stage, static_cast<uint8_t>(value), items); break;
    case 4: zav::g_StrUtil.FillMemDw(stage, static_cast<uint32_t>(value), items); break;
    default:
      // Whole 64-bit copies of the value.
      for (uint64_t i = 0; i < items; ++i) std::memcpy(stage + 8 * i, &value, 8);
      break;
  }
  while (total > 0) {
    uint64_t n = total < items ? total : items;
    if (WriteFile(handle, stage, n * width, &written, 0) == 0) break;
    total -= n;
  }
  return PgFreeSized(stage);
}

}  // namespace

extern "C" {

int64_t FileOpen(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr) return -1;
  char* combined = nullptr;
  const char* open_path = path;
  if (path[0] == '.') {
    combined = CombinePath(ExeDirText(), path);
    open_path = combined;
  }
  bool r = HasLetter(mode, 'r'), w = HasLetter(mode, 'w'), a = HasLetter(mode, 'a');
  bool plus = HasLetter(mode, '+');
  int64_t fd = -1;
  if ((r && FileExists(open_path) != 1) || !(r || w || a)) {
    if (combined != nullptr) PgFreeSized(combined);
    return -1;
  }
  int32_t access = PLATFORM_O_RDONLY;
  bool writing = false;
  if (w) {
    access = r ? PLATFORM_O_RDWR : PLATFORM_O_WRONLY;
    writing = true;
  }
  if (a) {
    access = plus ? PLATFORM_O_RDWR : PLATFORM_O_WRONLY;
    writing = true;
  }
  bool append = a || plus;
  if (plus && r && !w && !a) {
    access = PLATFORM_O_RDWR;
    append = false;
  }
  // The engine's files are its own: a child process is given none of them.
  int32_t flags = access | PLATFORM_O_CLOEXEC;
  if (append) flags |= PLATFORM_O_APPEND;
  if (writing && !r && !append) flags |= PLATFORM_O_TRUNC;
  if (writing) {
    flags |= PLATFORM_O_CREAT;
    fd = platform_open(open_path, flags, kCreateMode);
    if (fd == -1) {
      // The folders come from the path as given, relative to the working
      // directory; the open uses the resolved path.
      if (HasSeparator(path)) CreateDirChain(path);
      fd = platform_open(open_path, flags, kCreateMode);
    }
  } else {
    fd = platform_open(open_path, flags, 0);
  }
  if (combined != nullptr) PgFreeSized(combined);
  if (fd == -1) return -1;
  if (fd >= 0 && fd < kSyncTableSize) {
    NoSyncFlags[fd] = 0;
    if (HasLetter(mode, 'n')) NoSyncFlags[fd] = 1;
  }
  return fd;
}

int64_t FileCreateNew(const char* path) {
  if (path == nullptr) return -1;
  const int fd = platform_open(path, PLATFORM_O_WRONLY | PLATFORM_O_CREAT | PLATFORM_O_EXCL | PLATFORM_O_NOFOLLOW | PLATFORM_O_CLOEXEC,
                               kPrivateCreateMode);
  if (fd < 0) return -1;
  if (fd < kSyncTableSize) NoSyncFlags[fd] = 1;
  return fd;
}

int64_t FileClose(int64_t handle) {
  if (handle >= 0 && handle < kSyncTableSize) NoSyncFlags[handle] = 0;
  zav::text_detail::ForgetLineEnd(handle);
  return platform_close(Fd(handle));
}

namespace {

// Whether the last byte that reached descriptor 1 was no line end.
constinit uint8_t g_StdoutLineOpen = 0;

// Writes all n bytes, going on after partial writes and after writes that
// a signal interrupted; false after a failed write.
bool WriteAll(int64_t handle, const void* buffer, uint64_t n, uint64_t* written, int64_t quiet) {
  *written = 0;
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  uint64_t remaining = n;
  if (Fd(handle) == 1 && n > 0) __atomic_store_n(&g_StdoutLineOpen, p[n - 1] != '\n' ? 1 : 0, __ATOMIC_RELAXED);
  for (;;) {
    int64_t got = platform_write(Fd(handle), p, remaining);
    if (got == -1) {
      int64_t err = *platform_errno_location();
      if (err == EINTR) continue;
      if (quiet == 0 && !Quiet()) PrintfStdout("WriteFile: write failed %d\n", err);
      return false;
    }
    *written += static_cast<uint64_t>(got);
    if (*written >= n) break;
    if (got == 0) {
      // No progress on a descriptor that accepts nothing: a failure, not a
      // loop without end.
      if (quiet == 0 && !Quiet()) PrintfStdout("WriteFile: write failed %d\n", int64_t{EIO});
      return false;
    }
    p += got;
    remaining -= static_cast<uint64_t>(got);
  }
  return true;
}

}  // namespace

bool StdoutLineOpen() { return __atomic_load_n(&g_StdoutLineOpen, __ATOMIC_RELAXED) != 0; }

// WriteAll, then a data sync where that applies (WantsSync).
int64_t WriteFile(int64_t handle, const void* buffer, uint64_t n, uint64_t* written,
                  int64_t quiet) {
  if (!WriteAll(handle, buffer, n, written, quiet)) return 0;
  if (quiet == 0 && WantsSync(handle)) {
    if (platform_fdatasync(Fd(handle)) == -1) {
      PrintfStdout("WriteFile: fsync failed\n");
      return 0;
    }
  }
  return 1;
}

int64_t FileWrite(int64_t handle, const void* buffer, uint64_t n) {
  if (handle == 0 || handle == -2) handle = 1;
  uint64_t written = 0;
  (void)WriteFile(handle, buffer, n, &written, 0);
  return static_cast<int64_t>(written);
}

int64_t FileWriteNoSync(int64_t handle, const void* buffer, uint64_t n) {
  if (handle == 0 || handle == -2) handle = 1;
  uint64_t written = 0;
  (void)WriteAll(handle, buffer, n, &written, 0);
  return static_cast<int64_t>(written);
}

int64_t FileWriteQuiet(int64_t handle, const void* buffer, uint64_t n) {
  if (handle == 0 || handle == -2) handle = 1;
  uint64_t written = 0;
  (void)WriteFile(handle, buffer, n, &written, 1);
  return static_cast<int64_t>(written);
}

int64_t FileWriteAt(int64_t handle, int64_t offset, const void* buffer, uint64_t n) {
  if (handle == 0) handle = 1;
  int64_t saved = platform_lseek(Fd(handle), 0, 1);
  platform_lseek(Fd(handle), offset, 0);
  uint64_t written = 0;
  (void)WriteFile(handle, buffer, n, &written, 0);
  return platform_lseek(Fd(handle), saved, 0);
}

int64_t FileWriteItems(int64_t handle, const void* buffer, uint64_t item_size, int64_t count) {
  if (handle == 0) handle = 1;
  uint64_t written = 0;
  if (count <= 1) {
    (void)WriteFile(handle, buffer, item_size, &written, 0);
    return static_cast<int64_t>(written);
  }
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  int64_t items = 0;
  for (; items < count; ++items) {
    (void)WriteFile(handle, p + static_cast<uint64_t>(items) * item_size, item_size, &written,
                    0);
    if (written != item_size) break;
  }
  return items;
}

int64_t FileWriteByteN(int64_t handle, uint64_t value, int64_t count) {
  return WriteRepeated(handle, value, count, 1);
}

int64_t FileWriteDwordN(int64_t handle, uint64_t value, int64_t count) {
  return WriteRepeated(handle, value, count, 4);
}

int64_t FileWriteQwordN(int64_t handle, uint64_t value, int64_t count) {
  return WriteRepeated(handle, value, count, 8);
}

int64_t FileWriteDwordNAt(int64_t handle, int64_t offset, uint64_t value, int64_t count) {
  if (handle == 0) handle = 1;
  int64_t saved = platform_lseek(Fd(handle), 0, 1);
  platform_lseek(Fd(handle), offset, 0);
  (void)WriteRepeated(handle, value, count, 4);
  return platform_lseek(Fd(handle), saved, 0);
}

int64_t ReadFileData(int64_t handle, void* buffer, uint64_t n, uint64_t* count_read, int64_t) {
  int64_t got = platform_read(Fd(handle), buffer, n);
  if (got == -1) return 0;
  *count_read = static_cast<uint64_t>(got);
  return 1;
}

int64_t FileReadBlock(void* buffer, uint64_t item_size, int64_t count, int64_t handle) {
  uint8_t* p = static_cast<uint8_t*>(buffer);
  int64_t total = 0;
  for (int64_t i = 0; i < count; ++i) {
    uint64_t got = 0;
    if (ReadFileData(handle, p + static_cast<uint64_t>(i) * item_size, item_size, &got, 0) == 0 ||
        got == 0) {
      return total;
    }
    total += static_cast<int64_t>(got);
  }
  return total;
}

int64_t FileReadItems(void* buffer, uint64_t item_size, int64_t count, int64_t handle,
                      uint64_t* bytes) {
  uint8_t* p = static_cast<uint8_t*>(buffer);
  for (int64_t i = 0; i < count; ++i) {
    uint64_t got = 0;
    if (ReadFileData(handle, p + static_cast<uint64_t>(i) * item_size, item_size, &got, 0) == 0 ||
        got == 0) {
      *bytes = item_size * static_cast<uint64_t>(i);
      return 2;
    }
  }
  *bytes = item_size * static_cast<uint64_t>(count < 0 ? 0 : count);
  return 1;
}

int64_t FileReadAt(int64_t handle, int64_t offset, void* buffer, uint64_t n) {
  platform_lseek(Fd(handle), offset, 0);
  uint64_t got = 0;
  if (ReadFileData(handle, buffer, n, &got, 0) == 0) return 0;
  return static_cast<int64_t>(got);
}

int64_t FileReadU32(int64_t handle, uint32_t* value) {
  *value = 0;
  uint64_t got = 0;
  return ReadFileData(handle, value, 4, &got, 0) == 1 && got == 4 ? 1 : 0;
}

int64_t FileSeek(int64_t handle, int64_t offset, int64_t whence) {
  return platform_lseek(Fd(handle), offset, static_cast<int>(whence)) == -1 ? 1 : 0;
}

int64_t FileSeekAlt(int64_t handle, int64_t offset, int64_t whence) {
  return FileSeek(handle, offset, whence);
}

int64_t FileSeekSet(int64_t handle, int64_t offset) {
  return platform_lseek(Fd(handle), offset, 0);
}

int64_t FileTell(int64_t handle) { return platform_lseek(Fd(handle), 0, 1); }

int64_t FilePos(int64_t handle) { return FileTell(handle); }

int64_t FileLength(int64_t handle) {
  int64_t position = platform_lseek(Fd(handle), 0, 1);
  if (position == -1) return 0;
  int64_t end = platform_lseek(Fd(handle), 0, 2);
  platform_lseek(Fd(handle), position, 0);
  return end == -1 ? 0 : end;
}

// A regular file's end is its size, read without moving the handle; any
// other kind is measured by seeking to its end and back.
int64_t FileAtEnd(int64_t handle) {
  int64_t position = platform_lseek(Fd(handle), 0, 1);
  PlatformStatInfo info;
  if (position != -1 && platform_fstat(Fd(handle), &info) == 0 &&
      platform_s_isreg(static_cast<uint32_t>(info.mode)) != 0)
    return position < info.size ? 0 : 1;
  int64_t end = platform_lseek(Fd(handle), 0, 2);
  if (position < end) {
    platform_lseek(Fd(handle), position, 0);
    return 0;
  }
  return 1;
}

int64_t FileTruncate(int64_t handle, int64_t length) {
  return platform_ftruncate(Fd(handle), length);
}

int64_t FileNoOp(uint64_t, uint64_t, uint64_t) { return 0; }

}  // extern "C"
