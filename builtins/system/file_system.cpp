// The file-system built-ins by path: removing, linking and permission
// letters, sizes and folder listings, the command line, directory tests,
// creation, renaming and removal, modification times, whole-file locks,
// atomic renames and touches; and the terminal's raw key mode and the
// script's own response header.
//
// Paths are byte strings handed to the host unchanged (relative ones
// against the working directory); a path string without a chunk has no
// text and fails as each built-in says.
#include <cerrno>
#include <cstring>

#include "builtins/string_args.h"
#include "builtins/system/system_builtins.h"
#include "exec/exec.h"
#include "memory/memory.h"
#include "platform/platform.h"
#include "text/text.h"

using namespace zav;
using namespace zav::strings;

namespace {

constexpr uint64_t kListingBytes = 65536;
constexpr uint32_t kTypeBits = 0xF000;
constexpr uint32_t kDirectoryType = 0x4000;

// The NUL-terminated text of a string argument; null without a chunk.
const char* PathArg(uint64_t* const* args, int i) { return StrTextOrNull(StrArg(args, i)); }
// The text of a string argument that is not empty; null otherwise.
const char* NonEmptyPathArg(uint64_t* const* args, int i) {
  const StringSlot* s = StrArg(args, i);
  return StrEmpty(s) ? nullptr : StrText(s);
}

// A host call on the two path arguments: 0 when both are there and the
// call succeeds, else -1.
int64_t TwoPathCall(uint64_t* const* args, uint64_t* result, int (*call)(const char*, const char*)) {
  const char* first = PathArg(args, 0);
  const char* second = PathArg(args, 1);
  SetResultInt(result, first != nullptr && second != nullptr && call(first, second) == 0 ? 0 : -1);
  return 0;
}

bool IsDirectory(const char* path) {
  PlatformStatInfo info = {};
  return platform_stat(path, &info) == 0 && (static_cast<uint32_t>(info.mode) & kTypeBits) == kDirectoryType;
}

// The permission bits a letter string grants one class: r read, w write,
// e execute, at the class's shift (6 owner, 3 group, 0 others).
uint32_t LetterBits(const StringSlot* s, int shift) {
  if (StrEmpty(s)) return 0;
  uint32_t bits = 0;
  const char* t = StrText(s);
  for (uint64_t i = 0; i < SlotLength(s); ++i) {
    if (t[i] == 'r') bits |= 4;
    if (t[i] == 'w') bits |= 2;
    if (t[i] == 'e') bits |= 1;
  }
  return bits << shift;
}

}  // namespace

extern "C" {

int64_t g_Argc = 0;
char** g_Argv = nullptr;

ZAV_ENTRY int64_t Bi_fremove(uint64_t* const* args, int64_t, uint64_t* result) {
  const char* path = NonEmptyPathArg(args, 0);
  SetResultInt(result, path != nullptr && UnlinkFile(path) == 0 ? 0 : -1);
  return 0;
}

ZAV_ENTRY int64_t Bi_symlink(uint64_t* const* args, int64_t, uint64_t* result) {
  return TwoPathCall(args, result, &platform_symlink);
}

// The result is not written.
ZAV_ENTRY int64_t Bi_SetFilePriv(uint64_t* const* args, int64_t, uint64_t*) {
  const char* path = PathArg(args, 0);
  if (path == nullptr) return 0;
  const uint32_t mode = LetterBits(StrArg(args, 1), 6) | LetterBits(StrArg(args, 2), 3) | LetterBits(StrArg(args, 3), 0);
  (void)platform_chmod(path, mode);
  return 0;
}

ZAV_ENTRY int64_t Bi_filesize(uint64_t* const* args, int64_t, uint64_t* result) {
  const char* path = PathArg(args, 0);
  int64_t size = 0;
  if (path != nullptr) {
    const int64_t h = FileOpen(path, "r");
    if (h != -1) {
      size = static_cast<int64_t>(FileSizeParts(h, nullptr));
      (void)FileClose(h);
    }
  }
  SetResultInt(result, size);
  return 0;
}

ZAV_ENTRY int64_t Bi_GetDirFiles(uint64_t* const* args, int64_t, uint64_t* result) {
  const char* folder = PathArg(args, 0);
  const StringSlot* suffix = StrArg(args, 1);
  const uint64_t suffixLength = StrEmpty(suffix) ? 0 : SlotLength(suffix);
  void* listing = folder != nullptr ? platform_dir_open(folder) : nullptr;
  if (listing == nullptr) {
    StoreResult(result, "", 0);
    return 0;
  }
  char* text = static_cast<char*>(PgAllocSized(kListingBytes));
  uint64_t used = 0;
  bool first = true;
  if (text != nullptr) {
    for (const char* name = platform_dir_next(listing); name != nullptr; name = platform_dir_next(listing)) {
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      const uint64_t n = std::strlen(name);
      if (suffixLength != 0 &&
          (n < suffixLength || std::memcmp(name + n - suffixLength, StrText(suffix), suffixLength) != 0))
        continue;
      const uint64_t separator = first ? 0 : 1;
      if (used + separator + n + 1 >= kListingBytes) break;
      if (separator != 0) text[used++] = '\n';
      std::memcpy(text + used, name, n);
      used += n;
      first = false;
    }
  }
  platform_dir_close(listing);
  StoreResult(result, text != nullptr ? text : "", used);
  if (text != nullptr) PgFreeSized(text);
  return 0;
}

// The result is not written. A restore before any raw switch leaves the
// terminal alone.
ZAV_ENTRY int64_t Bi_set_terminal_mode(uint64_t* const* args, int64_t, uint64_t*) {
  if (IntArg(args, 0) == 1) {
    (void)platform_terminal_raw();
  } else {
    (void)platform_terminal_restore();
  }
  return 0;
}

// The result is not written.
ZAV_ENTRY int64_t Bi_header(uint64_t* const* args, int64_t, uint64_t*) {
  const char* text = PathArg(args, 0);
  (void)ScriptHeader(text != nullptr ? text : "");
  return 0;
}

// The object variable keeps what it held when no loaded module declares the
// class. The new object is counted once more than its holders, so that it
// outlives the variable it was made into.
ZAV_ENTRY int64_t Bi_Factory(uint64_t* const* args, int64_t, uint64_t* result) {
  SetResultInt(result, 0);
  const char* name = NonEmptyPathArg(args, 0);
  auto* out = reinterpret_cast<uint64_t*>(args[1]);
  TScriptExec* exec = GetCurExec();
  if (name == nullptr || exec == nullptr || reinterpret_cast<uint64_t>(out) < kBuiltinAddressFloor) return 0;
  ModuleClassRecord* c = exec->FindClassByName(name, ~uint64_t{0}, 0);
  if (c == nullptr) return 0;
  ExecTableBlock* g = ExecThreadGlobals();
  const uint64_t saved = g->CurModuleFI;
  g->CurModuleFI = c->module;
  // A constructed creation by class number runs the class's initialiser
  // code and makes the members its table flags; a binary class is refused
  // as new refuses it.
  Variant number = {kTypeInt, c->classNo, 0};
  (void)NewObject(out, reinterpret_cast<uint64_t>(&number), c->origin == 2 ? kNewBinaryClass : kNewFromVariant, 0);
  g->CurModuleFI = saved;
  const uint64_t body = *out;
  if (body < kBuiltinAddressFloor || body == ~uint64_t{0}) return 0;
  if (*reinterpret_cast<const uint64_t*>(body) != 0) (void)IncObjRef(body);
  SetResultInt(result, 1);
  return 0;
}

ZAV_ENTRY int64_t Bi_GetCommandLine(uint64_t* const* args, int64_t, uint64_t*) {
  StringSlot* out = OutStrArg(args, 0);
  uint64_t length = 0;
  for (int64_t i = 0; i < g_Argc; ++i) length += std::strlen(g_Argv[i]) + (i != 0 ? 1 : 0);
  char* room = StoreRoom(out, length);
  if (room == nullptr) return 0;
  uint64_t at = 0;
  for (int64_t i = 0; i < g_Argc; ++i) {
    if (i != 0) room[at++] = ' ';
    const uint64_t n = std::strlen(g_Argv[i]);
    CopyBytes(room + at, g_Argv[i], n);
    at += n;
  }
  room[at] = 0;
  return 0;
}

ZAV_ENTRY int64_t Bi_GetModificationTime(uint64_t* const* args, int64_t, uint64_t* result) {
  const char* path = PathArg(args, 0);
  int64_t seconds = 0, nanoseconds = 0;
  if (path == nullptr || platform_stat_mtime_ns(path, &seconds, &nanoseconds) != 0) seconds = 0;
  SetResultInt(result, seconds);
  return 0;
}

ZAV_ENTRY int64_t Bi_DoesDirectoryExist(uint64_t* const* args, int64_t count, uint64_t* result) {
  const char* path = count >= 1 ? PathArg(args, 0) : nullptr;
  SetResultInt(result, path != nullptr && IsDirectory(path) ? 1 : 0);
  return 0;
}

ZAV_ENTRY int64_t Bi_DoesFileExist(uint64_t* const* args, int64_t, uint64_t* result) {
  const char* path = PathArg(args, 0);
  SetResultInt(result, path != nullptr && FileExists(path) == 1 ? 1 : 0);
  return 0;
}

ZAV_ENTRY int64_t Bi_RenameDirectory(uint64_t* const* args, int64_t, uint64_t* result) {
  return TwoPathCall(args, result, &platform_rename);
}

ZAV_ENTRY int64_t Bi_DeleteDirectory(uint64_t* const* args, int64_t, uint64_t* result) {
  const char* path = PathArg(args, 0);
  SetResultInt(result, path != nullptr && platform_rmdir(path) == 0 ? 0 : -1);
  return 0;
}

ZAV_ENTRY int64_t Bi_CreateDirectory(uint64_t* const* args, int64_t count, uint64_t* result) {
  SetResultInt(result, 0);
  const char* path = count >= 1 ? PathArg(args, 0) : nullptr;
  if (path == nullptr) return 0;
  uint64_t n = std::strlen(path);
  if (n == 0) return 0;
  auto* copy = static_cast<char*>(platform_malloc(n + 1));
  if (copy == nullptr) return 0;
  CopyBytes(copy, path, n);
  copy[n] = 0;
  while (n > 1 && copy[n - 1] == '/') copy[--n] = 0;
  for (uint64_t i = 1; i < n; ++i) {
    if (copy[i] != '/') continue;
    copy[i] = 0;
    (void)platform_mkdir(copy, 0777);
    copy[i] = '/';
  }
  int64_t ok = platform_mkdir(copy, 0777) == 0 || *platform_errno_location() == EEXIST ? 1 : 0;
  if (ok == 1 && !IsDirectory(copy)) ok = 0;
  platform_free(copy);
  SetResultInt(result, ok);
  return 0;
}

ZAV_ENTRY int64_t Bi_LockF(uint64_t* const* args, int64_t, uint64_t* result) {
  SetResultInt(result, 0);
  const char* path = NonEmptyPathArg(args, 0);
  if (path == nullptr) return 0;
  int fd = platform_open(path, PLATFORM_O_RDWR | PLATFORM_O_CREAT | PLATFORM_O_EXCL | PLATFORM_O_CLOEXEC, 0700);
  if (fd == -1 && *platform_errno_location() == EEXIST) {
    PrintfStdout("File %s is exist, open as exclusive\n", path);
    fd = platform_open(path, PLATFORM_O_RDWR | PLATFORM_O_EXCL | PLATFORM_O_CLOEXEC, 0);
  }
  if (fd == -1) {
    PrintfStdout("File %s has problem with open\n", path);
    return 0;
  }
  // A granted lock keeps its descriptor for the rest of the process:
  // closing any descriptor of the file would end this process's record
  // locks on it. Where no lock was granted, this process holds none on the
  // file (its own would not have stood in the way), so the descriptor is
  // closed rather than left behind.
  if (platform_lockf_test(fd) == 1) {
    PrintfStdout("File %s is locked\n", path);
    platform_perror("lockf");
    (void)platform_close(fd);
    SetResultInt(result, 2);
    return 0;
  }
  if (platform_lockf_lock(fd) != 0) {
    PrintfStdout("File %s has problem with lock\n", path);
    platform_perror("flock");
    (void)platform_close(fd);
    return 0;
  }
  SetResultInt(result, 1);
  return 0;
}

ZAV_ENTRY int64_t Bi_GetFileMtimeMs(uint64_t* const* args, int64_t, uint64_t* result) {
  SetResultInt(result, 0);
  const char* path = NonEmptyPathArg(args, 0);
  int64_t seconds = 0, nanoseconds = 0;
  if (path != nullptr && platform_stat_mtime_ns(path, &seconds, &nanoseconds) == 0)
    SetResultInt(result, seconds * 1000 + nanoseconds / 1000000);
  return 0;
}

ZAV_ENTRY int64_t Bi_RenameAtomic(uint64_t* const* args, int64_t, uint64_t* result) {
  SetResultInt(result, 0);
  const char* from = NonEmptyPathArg(args, 0);
  const char* to = NonEmptyPathArg(args, 1);
  if (from != nullptr && to != nullptr && platform_rename(from, to) == 0) SetResultInt(result, 1);
  return 0;
}

ZAV_ENTRY int64_t Bi_Touch(uint64_t* const* args, int64_t, uint64_t* result) {
  SetResultInt(result, 0);
  const char* path = NonEmptyPathArg(args, 0);
  if (path == nullptr) return 0;
  const int fd = platform_open(path, PLATFORM_O_WRONLY | PLATFORM_O_CREAT | PLATFORM_O_CLOEXEC, 0644);
  if (fd == -1) return 0;
  (void)platform_close(fd);
  if (platform_touch_times(path) == 0) SetResultInt(result, 1);
  return 0;
}

}  // extern "C"
