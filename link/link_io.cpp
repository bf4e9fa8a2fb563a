// The raw and link layers of the file, string and memory primitives.
#include "link/link_io.h"

#include "platform/net.h"
#include "platform/platform.h"

namespace zav::link {
namespace {

constexpr uint64_t kPage = 4096;
constexpr uint64_t kBlockHead = 16;
constexpr uint32_t kWrittenMode = 0644;
constexpr uint32_t kExecutableMode = 0755;
// Mapping results in the last 4095 values of the address space are failures.
constexpr uint64_t kMapFailedFloor = 0xFFFFFFFFFFFFF000;
constexpr uint64_t kMapFailed = ~uint64_t{0};

int Fd(int64_t handle) { return static_cast<int>(handle - 1); }

// An output written under a temporary name beside its own: the descriptor,
// the temporary name and the output's name, in one LinkAlloc block.
struct PendingOutput {
  int fd;
  char* temp;
  char* target;
};
constexpr int kPendingOutputs = 32;
PendingOutput g_pending[kPendingOutputs] = {};
int g_pendingLock = 0;

void LockPending() {
  while (__atomic_exchange_n(&g_pendingLock, 1, __ATOMIC_ACQUIRE) != 0) {
  }
}
void UnlockPending() { __atomic_store_n(&g_pendingLock, 0, __ATOMIC_RELEASE); }

// Whether an output goes through a temporary name: a name that holds
// nothing yet or a plain file (whose permission bits the new file takes,
// as a file written over in place keeps its own; else *mode stays). A
// device, a pipe or a symbolic link is written through as it stands.
bool ReplacedWhole(const char* path, uint32_t* mode) {
  PlatformStatTimes st{};
  if (platform_stat_times(path, &st) != 0) return *platform_errno_location() == PLATFORM_ENOENT;
  if (platform_s_isreg(static_cast<uint32_t>(st.mode)) == 0) return false;
  *mode = static_cast<uint32_t>(st.mode) & 0777;
  return true;
}

// Whether tail ends a temporary name of an output: what follows
// "NAME.PID." is the decimal number of the try and ".tmp".
int IsTemporaryTail(const char* tail) {
  const char* digits = tail;
  while (*tail >= '0' && *tail <= '9') ++tail;
  if (tail == digits) return 0;
  return RawStrDiffers(tail, ".tmp") == 0 ? 1 : 0;
}

// Opens a new temporary file beside path and keeps its names; the handle,
// or 0 when there is no room for one (the caller then writes in place).
int64_t OpenPendingOutput(const char* path, uint32_t mode) {
  const uint64_t n = LinkStrLen(path);
  // What writers of path killed half way left goes first (a live writer's stays).
  platform_remove_stale_temps(path, IsTemporaryTail);
  constexpr uint64_t kSuffix = 48;  // "." pid "." try ".tmp", with room to spare
  auto* names = static_cast<char*>(LinkAlloc(2 * (n + kSuffix)));
  if (names == nullptr) return 0;
  char* target = names;
  char* temp = names + n + kSuffix;
  LinkMemCpy(target, path, n + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    (void)platform_snprintf(temp, n + kSuffix, "%s.%d.%d.tmp", path, static_cast<int>(platform_getpid()), attempt);
    const int fd = platform_open(temp, PLATFORM_O_WRONLY | PLATFORM_O_CREAT | PLATFORM_O_EXCL | PLATFORM_O_CLOEXEC, kWrittenMode);
    if (fd < 0) {
      if (*platform_errno_location() == PLATFORM_EEXIST) continue;
      break;
    }
    if (mode != kWrittenMode) (void)platform_fchmod(fd, mode);
    LockPending();
    for (PendingOutput& slot : g_pending) {
      if (slot.temp != nullptr) continue;
      slot = PendingOutput{fd, temp, target};
      UnlockPending();
      return int64_t{fd} + 1;
    }
    UnlockPending();
    (void)platform_close(fd);
    (void)platform_unlink(temp);
    break;
  }
  LinkFree(names);
  return 0;
}

// The names of a handle's pending output, taken from the table (one
// block: LinkFree the output's name), or nulls for a handle without one.
struct PendingNames {
  char* temp;
  char* target;
};

PendingNames TakePendingOutput(int64_t handle) {
  PendingNames names{nullptr, nullptr};
  LockPending();
  for (PendingOutput& slot : g_pending) {
    if (slot.temp == nullptr || slot.fd != Fd(handle)) continue;
    names = PendingNames{slot.temp, slot.target};
    slot = PendingOutput{};
    break;
  }
  UnlockPending();
  return names;
}

int64_t Compare(uint8_t a, uint8_t b) { return a > b ? 1 : -1; }

uint64_t BlockLength(const void* block) {
  const auto* head = static_cast<const uint8_t*>(block) - kBlockHead;
  uint64_t length = 0;
  LinkMemCpy(&length, head, sizeof length);
  return length;
}

}  // namespace

int (*LinkOutputSync)(int fd) = platform_fdatasync;

// ---- The raw layer ---------------------------------------------------------

namespace {

// An executable output has its mode from its first byte on, so that the
// name never holds the image without it.
int64_t OpenFile(const char* path, int64_t write, bool executable) {
  uint32_t mode = kWrittenMode;
  if (write != 0 && path != nullptr && ReplacedWhole(path, &mode)) {
    const int64_t pending = OpenPendingOutput(path, executable ? kExecutableMode : mode);
    if (pending != 0) return pending;
  }
  const int32_t flags =
      PLATFORM_O_CLOEXEC | (write != 0 ? PLATFORM_O_WRONLY | PLATFORM_O_CREAT | PLATFORM_O_TRUNC : PLATFORM_O_RDONLY);
  const int fd = platform_open(path, flags, write == 0 ? 0 : executable ? kExecutableMode : kWrittenMode);
  return fd < 0 ? 0 : int64_t{fd} + 1;
}

}  // namespace

int64_t RawFileOpen(const char* path, int64_t write) { return OpenFile(path, write, false); }

int64_t RawFileClose(int64_t handle) {
  const PendingNames names = TakePendingOutput(handle);
  // A pending output's bytes reach the disk before its name does: a rename
  // that a power cut kept without the data would leave an empty or torn
  // file under the name. A failed sync may have lost a write.
  const bool synced = names.temp == nullptr || LinkOutputSync(Fd(handle)) == 0;
  const int closed = platform_close(Fd(handle));
  if (names.temp == nullptr) return closed == 0 ? 0 : -1;
  // The output takes its name only now, whole; a failed sync or close may
  // have lost a write, and then the name keeps what it had.
  const bool done = synced && closed == 0 && platform_rename(names.temp, names.target) == 0;
  if (!done) (void)platform_unlink(names.temp);
  LinkFree(names.target);
  return done ? 0 : -1;
}

int64_t RawFileDiscard(int64_t handle) {
  const PendingNames names = TakePendingOutput(handle);
  (void)platform_close(Fd(handle));
  if (names.temp == nullptr) return 0;
  (void)platform_unlink(names.temp);
  LinkFree(names.target);
  return 1;
}

int64_t RawFileRead(int64_t handle, void* buffer, uint64_t count) {
  return platform_read(Fd(handle), buffer, count);
}

int64_t RawFileWrite(int64_t handle, const void* buffer, uint64_t count) {
  return platform_write(Fd(handle), buffer, count);
}

int64_t RawFileSeek(int64_t handle, int64_t offset, int64_t whence) {
  return platform_lseek(Fd(handle), offset, static_cast<int>(whence));
}

int64_t RawFileTell(int64_t handle) { return platform_lseek(Fd(handle), 0, 1); }

int64_t RawStrDiffers(const char* a, const char* b) {
  while (*a != 0 && *b != 0) {
    if (*a != *b) return 1;
    ++a, ++b;
  }
  return *a != *b ? 1 : 0;
}

int64_t RawPutStr(const char* text) { return platform_write(2, text, LinkStrLen(text)); }

int64_t RawPutHex64(uint64_t value) {
  char digits[18] = {'0', 'x'};
  for (int i = 0; i < 16; ++i) {
    const auto d = static_cast<char>((value >> (60 - 4 * i)) & 0xF);
    digits[2 + i] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
  }
  return platform_write(2, digits, sizeof digits);
}

int64_t RawPutNewline() {
  const char lf = '\n';
  return platform_write(2, &lf, 1);
}

int64_t RawReport(const char* text, uint64_t value) {
  (void)RawPutStr(text);
  (void)RawPutHex64(value);
  return RawPutNewline();
}

// ---- The link layer: files -------------------------------------------------

int64_t LinkFOpen(const char* path, int64_t write) { return RawFileOpen(path, write); }

int64_t LinkFOpenExecutable(const char* path) { return OpenFile(path, 1, true); }

int64_t LinkFOpenInPlace(const char* path) {
  const int fd = platform_open(path, PLATFORM_O_WRONLY | PLATFORM_O_CLOEXEC, 0);
  return fd < 0 ? 0 : int64_t{fd} + 1;
}

int64_t LinkFClose(int64_t handle) { return RawFileClose(handle); }

int64_t LinkFDiscard(int64_t handle) { return RawFileDiscard(handle); }

uint64_t LinkFRead(void* buffer, uint64_t size, uint64_t count, int64_t handle) {
  if (size == 0) return 0;
  const int64_t n = RawFileRead(handle, buffer, size * count);
  return n < 0 ? 0 : static_cast<uint64_t>(n) / size;
}

uint64_t LinkFWrite(const void* buffer, uint64_t size, uint64_t count, int64_t handle) {
  if (size * count == 0) return count;
  const int64_t n = RawFileWrite(handle, buffer, size * count);
  return n < 0 ? 0 : static_cast<uint64_t>(n) / size;
}

int64_t LinkFPuts(int64_t handle, const char* text) {
  const uint64_t n = LinkStrLen(text);
  return LinkFWrite(text, 1, n, handle) == n ? 1 : 0;
}

int64_t LinkFSeek(int64_t handle, int64_t offset, int64_t whence) {
  (void)RawFileSeek(handle, offset, whence);
  return 0;
}

int64_t LinkFTell(int64_t handle) { return RawFileTell(handle); }

uint64_t LinkFBytesHeld(int64_t handle, uint64_t offset, uint64_t limit) {
  const int64_t at = RawFileTell(handle);
  const int64_t end = at >= 0 ? RawFileSeek(handle, 0, 2) : -1;
  if (at >= 0) (void)RawFileSeek(handle, at, 0);
  if (end < 0) return limit;
  const auto size = static_cast<uint64_t>(end);
  if (offset >= size) return 0;
  return size - offset < limit ? size - offset : limit;
}

LinkWholeRead LinkReadWholeFile(const char* path, uint64_t least, uint64_t extra, uint8_t** out,
                                uint64_t* size) {
  *out = nullptr;
  const int64_t file = LinkFOpen(path, 0);
  if (file == 0) return LinkWholeRead::kNotOpened;
  (void)LinkFSeek(file, 0, 2);
  const int64_t end = LinkFTell(file);
  (void)LinkFSeek(file, 0, 0);
  const uint64_t n = end > 0 ? static_cast<uint64_t>(end) : 0;
  LinkWholeRead found = LinkWholeRead::kRead;
  uint8_t* bytes = nullptr;
  if (end >= 0) *size = n;
  if (end < 0) {
    found = LinkWholeRead::kShortRead;
  } else if (n < least) {
    found = LinkWholeRead::kTooShort;
  } else if (bytes = static_cast<uint8_t*>(LinkAlloc(n + extra)); bytes == nullptr) {
    found = LinkWholeRead::kNoBuffer;
  } else if (LinkFRead(bytes, 1, n, file) != n) {
    LinkFree(bytes);
    found = LinkWholeRead::kShortRead;
  } else {
    *out = bytes;
  }
  (void)LinkFClose(file);
  return found;
}

int64_t LinkRemoveFailedOutput(const char* path) {
  PlatformStatTimes st{};
  if (path == nullptr || platform_stat_times(path, &st) != 0) return 0;
  if (platform_s_isreg(static_cast<uint32_t>(st.mode)) == 0) return 0;
  return platform_unlink(path) == 0 ? 1 : 0;
}

int64_t LinkMakeExecutable(const char* path) { return platform_chmod(path, kExecutableMode); }

// ---- The link layer: memory ------------------------------------------------

void* LinkAlloc(uint64_t size) {
  if (size > ~uint64_t{0} - (kBlockHead + kPage - 1)) return nullptr;
  const uint64_t length = (size + kBlockHead + kPage - 1) / kPage * kPage;
  const uint64_t map = LinkMapAnon(length);
  if (map > kMapFailedFloor) return nullptr;
  auto* head = reinterpret_cast<uint8_t*>(map);
  LinkMemCpy(head, &length, sizeof length);
  return head + kBlockHead;
}

void* LinkCalloc(uint64_t count, uint64_t size) {
  if (size != 0 && count > ~uint64_t{0} / size) return nullptr;
  return LinkAlloc(count * size);
}

void* LinkRealloc(void* old, uint64_t size) {
  void* fresh = LinkAlloc(size);
  if (fresh == nullptr || old == nullptr) return fresh;
  uint64_t n = BlockLength(old) - kBlockHead;
  if (size < n) n = size;
  LinkMemCpy(fresh, old, n);
  LinkFree(old);
  return fresh;
}

void LinkFree(void* block) {
  if (block == nullptr) return;
  const uint64_t length = BlockLength(block);
  (void)LinkUnmap(reinterpret_cast<uint64_t>(static_cast<uint8_t*>(block) - kBlockHead), length);
}

void LinkMemSet(void* destination, int64_t value, uint64_t count) {
  auto* d = static_cast<uint8_t*>(destination);
  for (uint64_t i = 0; i < count; ++i) d[i] = static_cast<uint8_t>(value);
}

void LinkMemCpy(void* destination, const void* source, uint64_t count) {
  auto* d = static_cast<uint8_t*>(destination);
  const auto* s = static_cast<const uint8_t*>(source);
  uint64_t i = 0;
  for (; i + 8 <= count; i += 8) {
    uint64_t word;
    __builtin_memcpy(&word, s + i, 8);
    __builtin_memcpy(d + i, &word, 8);
  }
  for (; i < count; ++i) d[i] = s[i];
}

int64_t LinkMemCmp(const void* a, const void* b, uint64_t count) {
  const auto* p = static_cast<const uint8_t*>(a);
  const auto* q = static_cast<const uint8_t*>(b);
  for (uint64_t i = 0; i < count; ++i) {
    if (p[i] != q[i]) return Compare(p[i], q[i]);
  }
  return 0;
}

uint64_t LinkStrLen(const char* s) {
  uint64_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

int64_t LinkStrCmp(const char* a, const char* b) {
  const auto* p = reinterpret_cast<const uint8_t*>(a);
  const auto* q = reinterpret_cast<const uint8_t*>(b);
  while (*p != 0 && *p == *q) ++p, ++q;
  return *p == *q ? 0 : Compare(*p, *q);
}

int64_t LinkStrNCmp(const char* a, const char* b, uint64_t maximum) {
  const auto* p = reinterpret_cast<const uint8_t*>(a);
  const auto* q = reinterpret_cast<const uint8_t*>(b);
  for (uint64_t i = 0; i < maximum; ++i) {
    if (p[i] != q[i]) return Compare(p[i], q[i]);
    if (p[i] == 0) return 0;
  }
  return 0;
}

const char* LinkStrStr(const char* haystack, const char* needle) {
  const uint64_t m = LinkStrLen(needle);
  for (uint64_t i = 0;; ++i) {
    if (LinkStrNCmp(haystack + i, needle, m) == 0) return haystack + i;
    if (haystack[i] == 0) return nullptr;
  }
}

void LinkPassThrough() {}

uint64_t LinkMapAnon(uint64_t length) {
  const uint64_t map = platform_page_map(length);
  return map == 0 ? kMapFailed : map;
}

int64_t LinkUnmap(uint64_t address, uint64_t length) { return platform_page_unmap(address, length); }

}  // namespace zav::link
