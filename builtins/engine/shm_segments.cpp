// Named shared-memory segments: files below /dev/shm/tessmark that
// processes map shared, the making and testing of their directories, the
// removal of the segments of processes that are gone, and the monotonic
// clock that the status segments carry.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "builtins/engine/engine_services.h"
#include "platform/platform.h"

using namespace zav;

namespace {

// The type bits hold one value, not independent flags, so they are masked and compared whole; the
// group and other write bits are tested separately.
constexpr uint32_t kModeTypeMask = 0xF000;
constexpr uint32_t kModeDirectory = 0x4000;
constexpr uint32_t kModeGroupOtherWrite = 0022;
constexpr uint32_t kDirMode = 0755;
constexpr uint32_t kFileMode = 0600;

// A name component ".." (between slashes or at either end).
bool HasParentComponent(const char* name) {
  // Each pass measures one component. "a/../b" is caught at its second component, while "a..b" and
  // "..." pass because their length is not 2.
  for (const char* p = name; *p != 0;) {
    const char* end = p;
    while (*end != 0 && *end != '/') ++end;
    if (end - p == 2 && p[0] == '.' && p[1] == '.') return true;
    p = *end == '/' ? end + 1 : end;
  }
  return false;
}

// A directory one may keep segments in: a real directory, owned by the
// effective user or root, writable by nobody else.
bool DirectoryTrusted(const char* path) {
  uint32_t mode = 0, uid = 0;
  // A path that cannot be examined, for instance because it does not exist, counts as not trusted.
  if (platform_lstat_owner(path, &mode, &uid) != 0) return false;
  if ((mode & kModeTypeMask) != kModeDirectory) return false;
  if (uid != platform_geteuid() && uid != 0) return false;
  return (mode & kModeGroupOtherWrite) == 0;
}

// Whether the first n characters of path name the segment directory or a
// directory below it.
bool AtOrBelowSegmentDir(const char* path, uint64_t n) {
  // n is the length of the prefix under test. The check of path[d] keeps a sibling whose name
  // merely starts the same, such as "/dev/shm/tessmark2", from counting as inside.
  const uint64_t d = std::strlen(kShmDirectory);
  return n >= d && std::strncmp(path, kShmDirectory, d) == 0 && (n == d || path[d] == '/');
}

}  // namespace

extern "C" {

// Cuts a copy of the path at each slash in turn and tests every ancestor that is the segment
// directory or lies below it. For "/dev/shm/tessmark/a/b" that is "/dev/shm/tessmark" and then
// "/dev/shm/tessmark/a"; the last component, the segment itself, is not tested. A path too long
// for the buffer is refused.
int ShmSegmentDirsTrusted(const char* path) {
  char work[kShmPathBytes];
  const uint64_t n = std::strlen(path);
  if (n >= sizeof work) return 0;
  std::memcpy(work, path, n + 1);
  const char* last = std::strrchr(work, '/');
  if (last == nullptr) return 1;
  const uint64_t end = static_cast<uint64_t>(last - work);
  for (uint64_t i = 1; i <= end; ++i) {
    if (work[i] != '/' && i != end) continue;
    const char keep = work[i];
    work[i] = 0;
    const bool ok = !AtOrBelowSegmentDir(work, i) || DirectoryTrusted(work);
    work[i] = keep;
    if (!ok) return 0;
  }
  return 1;
}

}  // extern "C"

namespace {

// The number after "<base>-" in a directory entry, atol-style; 0 when the
// entry has another form.
int32_t SegmentPid(const char* entry, const char* base, uint64_t baseLength) {
  // Equality over baseLength characters proves the entry is at least that long, so reading
  // entry[baseLength] stays inside it. With base "job", "job-42" gives 42 and "job-a-42" gives 0.
  if (std::strncmp(entry, base, baseLength) != 0 || entry[baseLength] != '-') return 0;
  const long n = std::atol(entry + baseLength + 1);
  return n >= 1 ? static_cast<int32_t>(n) : 0;
}

// Signal 0 delivers nothing and only asks whether the process exists. A failure for lack of
// permission means that it does, so only ESRCH counts as gone.
bool ProcessGone(int32_t pid) {
  return platform_kill(pid, 0) != 0 && *platform_errno_location() == ESRCH;
}

}  // namespace

extern "C" {

// out must have room for kShmPathBytes characters.
int ShmSegmentPath(char* out, const char* name) {
  if (name == nullptr || HasParentComponent(name)) return -1;
  const int n = platform_snprintf(out, kShmPathBytes, "%s/%s", kShmDirectory, name);
  // snprintf returns the length the whole text needs, so a result of kShmPathBytes or more means
  // the path was cut and would name another file.
  return n < 0 || static_cast<uint64_t>(n) >= kShmPathBytes ? -1 : 0;
}

int ShmProcessPath(char* out, const char* name, int32_t pid) {
  if (name == nullptr || HasParentComponent(name)) return -1;
  const int n = platform_snprintf(out, kShmPathBytes, "%s/%s-%d", kShmDirectory, name, pid);
  return n < 0 || static_cast<uint64_t>(n) >= kShmPathBytes ? -1 : 0;
}

// Makes every missing ancestor of path from the top down, never the last component. Returns 0 on
// success, also when there is no parent to make, and -1 at the first directory that fails.
int ShmMakeParentDirs(const char* path) {
  const uint64_t n = std::strlen(path);
  if (n >= kShmPathBytes) return -1;
  char work[kShmPathBytes];
  std::memcpy(work, path, n + 1);
  char* last = std::strrchr(work, '/');
  if (last == nullptr || last == work) return 0;
  *last = 0;
  const uint64_t end = static_cast<uint64_t>(last - work);
  for (uint64_t i = 1; i <= end; ++i) {
    // The terminator put over the last slash is accepted as well, so the deepest directory gets
    // its turn at i == end.
    if (work[i] != '/' && work[i] != 0) continue;
    const char keep = work[i];
    work[i] = 0;
    const bool made = platform_mkdir(work, kDirMode) == 0;
    // A directory made here has mode 0755 whatever the process's mask.
    if (made) (void)platform_chmod(work, kDirMode);
    // errno is read only when mkdir failed, so the chmod after a successful mkdir cannot disturb
    // the test. An existing directory is fine here.
    bool ok = made || *platform_errno_location() == EEXIST;
    // Below the segment directory a directory that someone else controls
    // would let them redirect the segment: each is tested before the next
    // one is made inside it.
    if (ok && AtOrBelowSegmentDir(work, i)) ok = DirectoryTrusted(work);
    work[i] = keep;
    if (!ok) return -1;
  }
  return 0;
}

// Returns the address of a shared writable mapping, or 0 on failure. An existing file of that name
// is reused and resized, not refused.
uint64_t ShmCreateSegment(const char* name, int64_t size) {
  char path[kShmPathBytes];
  if (ShmSegmentPath(path, name) != 0) return 0;
  if (ShmMakeParentDirs(path) != 0) return 0;
  const int fd = platform_open(path, PLATFORM_O_RDWR | PLATFORM_O_CREAT | PLATFORM_O_NOFOLLOW | PLATFORM_O_CLOEXEC,
                               kFileMode);
  if (fd < 0) return 0;
  if (platform_ftruncate(fd, size) != 0) {
    (void)platform_close(fd);
    return 0;
  }
  // The mapping outlives the descriptor, which is therefore closed either way. A size of 0 leaves
  // an empty file and returns 0, as an empty range cannot be mapped.
  const uint64_t address = size > 0 ? platform_map_file_shared(fd, static_cast<uint64_t>(size), 0) : 0;
  (void)platform_close(fd);
  return address;
}

// Unlike ShmCreateSegment, this makes no directories: a missing one fails the directory test.
// size_out is written only on success.
uint64_t ShmOpenSegmentRO(const char* name, int64_t* size_out) {
  char path[kShmPathBytes];
  if (ShmSegmentPath(path, name) != 0 || ShmSegmentDirsTrusted(path) == 0) return 0;
  const int fd = platform_open(path, PLATFORM_O_RDONLY | PLATFORM_O_NOFOLLOW | PLATFORM_O_CLOEXEC, 0);
  if (fd < 0) return 0;
  PlatformStatInfo info{};
  // The size is taken from the open descriptor, not the path, so it belongs to the very file that
  // gets mapped.
  if (platform_fstat(fd, &info) != 0) {
    (void)platform_close(fd);
    return 0;
  }
  const uint64_t address =
      info.size > 0 ? platform_map_file_shared_ro(fd, static_cast<uint64_t>(info.size), 0) : 0;
  (void)platform_close(fd);
  if (address == 0) return 0;
  if (size_out != nullptr) *size_out = info.size;
  return address;
}

int64_t ShmUnmapSegment(uint64_t address, uint64_t length) {
  if (address == 0) return 0;
  return platform_page_unmap(address, length) == 0 ? 1 : 0;
}

// Returns 1 when the name was removed. Processes that already mapped the segment keep their
// mapping.
int64_t ShmUnlinkSegment(const char* name) {
  char path[kShmPathBytes];
  if (ShmSegmentPath(path, name) != 0 || ShmSegmentDirsTrusted(path) == 0) return 0;
  return UnlinkFile(path) == 0 ? 1 : 0;
}

// Best effort: the answer is 0 even if nothing could be listed or removed. ShmStatusSetup calls it
// after ShmMakeParentDirs has accepted the directories.
int ShmReapStaleSegments(const char* directory, const char* base) {
  void* listing = platform_dir_open(directory);
  if (listing == nullptr) return 0;
  const uint64_t baseLength = std::strlen(base);
  const int32_t self = platform_getpid();
  for (const char* entry = platform_dir_next(listing); entry != nullptr; entry = platform_dir_next(listing)) {
    const int32_t pid = SegmentPid(entry, base, baseLength);
    if (pid == 0 || pid == self || !ProcessGone(pid)) continue;
    char path[512];
    // An entry whose joined path would not fit is skipped, since the cut path could name a
    // different file.
    if (platform_snprintf(path, sizeof path, "%s/%s", directory, entry) < static_cast<int>(sizeof path))
      (void)UnlinkFile(path);
  }
  platform_dir_close(listing);
  return 0;
}

int64_t ShmMonotonicNs() {
  PlatformClockReading r{};
  platform_monotonic_reading(&r);
  return r.seconds * 1000000000 + r.nanoseconds;
}

// Answers 0 when no live process has a segment of this name, 2 when it noted a signal, exit or
// stop, 3 when the live process is not the one in *pid, and 4 when its ticks have ceased. 1 covers
// the rest: running normally, invalid arguments, or a status that could not be read.
int ShmProbeSegment(const char* name, int64_t* pid) {
  if (name == nullptr || name[0] == 0 || pid == nullptr) return 1;
  int32_t newest = 0;
  if (void* listing = platform_dir_open(kShmDirectory); listing != nullptr) {
    const uint64_t nameLength = std::strlen(name);
    for (const char* entry = platform_dir_next(listing); entry != nullptr; entry = platform_dir_next(listing)) {
      const int32_t candidate = SegmentPid(entry, name, nameLength);
      // Among several live processes the highest process id wins; start times are not compared.
      if (candidate != 0 && !ProcessGone(candidate) && candidate > newest) newest = candidate;
    }
    platform_dir_close(listing);
  }
  if (newest == 0) return 0;
  // A caller starts with *pid at 0 and gets the id filled in without the block being read; later
  // calls with that id check its state.
  if (*pid == 0) {
    *pid = newest;
    return 1;
  }
  if (*pid != newest) return 3;
  char path[kShmPathBytes];
  if (ShmProcessPath(path, name, newest) != 0) return 1;
  const int fd = platform_open(path, PLATFORM_O_RDONLY | PLATFORM_O_NOFOLLOW | PLATFORM_O_CLOEXEC, 0);
  if (fd < 0) return 1;
  ShmStatusBlock block;
  const int64_t got = platform_read(fd, &block, sizeof block);
  (void)platform_close(fd);
  // ShmStatusSetup creates the file before it sizes and fills it, so a short read or a missing
  // magic can be a set-up still under way.
  if (got != static_cast<int64_t>(sizeof block) || block.magic != kShmStatusMagic) return 1;
  // Signal and exit come before the tick test, because ShmStatusAtExit also stops the tick thread
  // and the old tick would otherwise read as 4.
  if (block.signal != 0) return 2;
  if ((block.flags & (kShmFlagExited | kShmFlagStopped)) != 0) return 2;
  const uint64_t interval = block.tickInterval != 0 ? block.tickInterval : 1000000;
  const auto now = static_cast<uint64_t>(ShmMonotonicNs());
  // The interval is in microseconds and the ticks in nanoseconds, so the limit is ten intervals:
  // 1000000 gives 10000000000 ns, or 10 seconds. Requiring lastTick < now keeps the unsigned
  // subtraction from wrapping when a tick lands after now was read.
  if (block.lastTick != 0 && block.lastTick < now && now - block.lastTick > interval * 1000 * 10) return 4;
  return 1;
}

}  // extern "C"
