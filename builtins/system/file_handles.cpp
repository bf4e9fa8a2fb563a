// The file-handle built-ins: lines, strings and raw memory read from a
// handle of fopen, strings and memory written to it, its position, length,
// sync and status flags, and chmod of a path.
//
// Handle -1 (a failed open) is answered without a host call. A handle that
// cannot be positioned (a pipe, a terminal, standard input) loses nothing
// between readers: the line readers take it one byte at a time and stop at
// the line end, and the second byte of a two-byte line end that they could
// not look at yet is settled by whichever reader comes next
// (FileTakePendingByte), exactly as a positioned file would have skipped it.
#include <cstring>

#include "builtins/string_args.h"
#include "builtins/system/system_builtins.h"
#include "memory/memory.h"
#include "platform/platform.h"
#include "text/text.h"

using namespace zav;
using namespace zav::strings;

namespace {

constexpr int64_t kNoHandle = -1;
constexpr uint64_t kRawPage = 16384;
constexpr uint64_t kLowestAddress = 4096;

// The text of a string argument as a NUL-terminated path; null without a chunk.
const char* PathArg(uint64_t* const* args, int i) { return StrTextOrNull(StrArg(args, i)); }

// Reads up to n bytes into buffer with one read of the host, after the
// byte a line reader may have left pending: the bytes delivered, or -1 on
// a read error with nothing delivered.
int64_t ReadAfterPending(int64_t handle, char* buffer, uint64_t n) {
  if (n == 0) return 0;
  uint64_t taken = 0;
  if (FileTakePendingByte(handle, buffer) == 1) {
    taken = 1;
    if (n == 1) return 1;
  }
  uint64_t got = 0;
  if (ReadFileData(handle, buffer + taken, n - taken, &got, 0) == 0) return taken != 0 ? 1 : -1;
  return static_cast<int64_t>(taken + got);
}

}  // namespace

extern "C" {

ZAV_ENTRY int64_t Bi_feof(uint64_t* const* args, int64_t, uint64_t* result) {
  const int64_t h = IntArg(args, 0);
  SetResultInt(result, h == kNoHandle ? 1 : FileAtEnd(h));
  return 0;
}

ZAV_ENTRY int64_t Bi_fgets(uint64_t* const* args, int64_t, uint64_t* result) {
  int64_t h = IntArg(args, 0);
  StringSlot* out = ResultString(result);
  if (!StrNoBuffer(SlotBuffer(out))) FreeCh(SlotBufferWord(out));
  SetSlotLength(out, 0);
  SetSlotBuffer(out, 0);
  if (h == kNoHandle) return 0;
  int64_t length = 0;
  (void)FileGetLine(SlotBufferWord(out), &length, "\r\n", &h);
  if (StrNoBuffer(SlotBuffer(out))) length = 0;
  SetSlotLength(out, static_cast<uint64_t>(length));
  if (length != 0) reinterpret_cast<char*>(SlotBuffer(out))[length] = 0;
  return 0;
}

// A maximum below 1 asks for no room at all: the result is empty and
// nothing is read.
ZAV_ENTRY int64_t Bi_fgets_max(uint64_t* const* args, int64_t, uint64_t* result) {
  const int64_t h = IntArg(args, 0);
  const int64_t max = IntArg(args, 1);
  StringSlot* out = ResultString(result);
  if (h == kNoHandle || max < 1) {
    BuiltinStoreString(out, "", 0);
    return 0;
  }
  char* room = StoreRoom(out, static_cast<uint64_t>(max));
  if (room == nullptr) return 0;
  SetSlotLength(out, static_cast<uint64_t>(FileReadLineMax(room, max, h)));
  return 0;
}

// A negative count reads nothing: the result is empty.
ZAV_ENTRY int64_t Bi_fread(uint64_t* const* args, int64_t, uint64_t* result) {
  const int64_t h = IntArg(args, 0);
  const int64_t n = IntArg(args, 1);
  StringSlot* out = ResultString(result);
  if (h == kNoHandle || n <= 0) {
    BuiltinStoreString(out, "", 0);
    return 0;
  }
  char* room = StoreRoom(out, static_cast<uint64_t>(n));
  if (room == nullptr) return 0;
  int64_t got = ReadAfterPending(h, room, static_cast<uint64_t>(n));
  if (got < 0) got = 0;
  SetSlotLength(out, static_cast<uint64_t>(got));
  room[got] = 0;
  return 0;
}

// An address below 4096 or a count below 1 reads nothing (0).
ZAV_ENTRY int64_t Bi_fread_buf(uint64_t* const* args, int64_t, uint64_t* result) {
  const int64_t h = IntArg(args, 0);
  const uint64_t address = WordArg(args, 1);
  const int64_t n = IntArg(args, 2);
  int64_t got = 0;
  if (h != kNoHandle && address >= kLowestAddress && n > 0) {
    got = ReadAfterPending(h, reinterpret_cast<char*>(address), static_cast<uint64_t>(n));
    if (got < 0) got = 0;
  }
  SetResultInt(result, got);
  return 0;
}

ZAV_ENTRY int64_t Bi_fread_file(uint64_t* const* args, int64_t, uint64_t* result) {
  const int64_t h = IntArg(args, 0);
  SetResultInt(result, 0);
  if (h == kNoHandle) return 0;
  const uint64_t size = FileSizeParts(h, nullptr);
  StoreIntArg(args, 1, static_cast<int64_t>(size));
  if (size == 0) return 0;
  const uint64_t pages = (size + kRawPage - 1) / kRawPage;
  void* block = PgMemoryAlloc(static_cast<int64_t>(pages));
  if (block == nullptr) return 0;
  SetResultInt(result, static_cast<int64_t>(reinterpret_cast<uint64_t>(block)));
  (void)FileReadBlock(block, size, 1, h);
  return 0;
}

// The declared string result is not written.
ZAV_ENTRY int64_t Bi_fwrite(uint64_t* const* args, int64_t, uint64_t*) {
  const int64_t h = IntArg(args, 0);
  const StringSlot* text = StrArg(args, 1);
  if (h == kNoHandle || StrEmpty(text)) return 0;
  (void)FileWrite(h, StrText(text), SlotLength(text));
  return 0;
}

ZAV_ENTRY int64_t Bi_fwrite_buf(uint64_t* const* args, int64_t, uint64_t* result) {
  const int64_t h = IntArg(args, 0);
  const uint64_t address = WordArg(args, 1);
  const int64_t n = IntArg(args, 2);
  int64_t written = 0;
  if (h != kNoHandle && address >= kLowestAddress && n > 0)
    written = FileWriteNoSync(h, reinterpret_cast<const void*>(address), static_cast<uint64_t>(n));
  SetResultInt(result, written);
  return 0;
}

ZAV_ENTRY int64_t Bi_fwrite_buf2(uint64_t* const* args, int64_t, uint64_t* result) {
  const int64_t h = IntArg(args, 0);
  const uint64_t address = WordArg(args, 1);
  const int64_t n = IntArg(args, 2);
  const int64_t noSync = IntArg(args, 3);
  int64_t written = 0;
  if (h != kNoHandle && address >= kLowestAddress && n > 0) {
    const void* from = reinterpret_cast<const void*>(address);
    written = noSync != 0 ? FileWriteNoSync(h, from, static_cast<uint64_t>(n))
                          : FileWrite(h, from, static_cast<uint64_t>(n));
  }
  SetResultInt(result, written);
  return 0;
}

ZAV_ENTRY int64_t Bi_fseek(uint64_t* const* args, int64_t, uint64_t* result) {
  const int64_t h = IntArg(args, 0);
  const int64_t offset = IntArg(args, 1);
  const uint64_t origin = WordArg(args, 2);
  int64_t value = -1;
  if (h != kNoHandle && origin <= 2) {
    value = FileSeek(h, offset, static_cast<int64_t>(origin)) == 0 ? 0 : -1;
  }
  SetResultInt(result, value);
  return 0;
}

ZAV_ENTRY int64_t Bi_ftell(uint64_t* const* args, int64_t, uint64_t* result) {
  const int64_t h = IntArg(args, 0);
  SetResultInt(result, h == kNoHandle ? 0 : FileTell(h));
  return 0;
}

ZAV_ENTRY int64_t Bi_fset_pos(uint64_t* const* args, int64_t, uint64_t* result) {
  const int64_t h = IntArg(args, 0);
  SetResultInt(result, h == kNoHandle ? 0 : FileSeekSet(h, IntArg(args, 1)));
  return 0;
}

ZAV_ENTRY int64_t Bi_ftruncate(uint64_t* const* args, int64_t, uint64_t* result) {
  const int64_t h = IntArg(args, 0);
  SetResultInt(result, h == kNoHandle ? 0 : (platform_ftruncate(static_cast<int>(h), IntArg(args, 1)) == 0 ? 0 : -1));
  return 0;
}

ZAV_ENTRY int64_t Bi_fsync(uint64_t* const* args, int64_t, uint64_t* result) {
  const int64_t h = IntArg(args, 0);
  SetResultInt(result, h == kNoHandle ? -1 : (platform_fsync(static_cast<int>(h)) == 0 ? 0 : -1));
  return 0;
}

ZAV_ENTRY int64_t Bi_fflush(uint64_t* const* args, int64_t, uint64_t* result) {
  const int64_t h = IntArg(args, 0);
  SetResultInt(result, h == kNoHandle ? 0 : (platform_fdatasync(static_cast<int>(h)) == 0 ? 0 : -1));
  return 0;
}

ZAV_ENTRY int64_t Bi_fset_async(uint64_t* const* args, int64_t, uint64_t* result) {
  SetResultInt(result, platform_set_nonblocking(static_cast<int>(IntArg(args, 0))) == 0 ? 0 : -1);
  return 0;
}

ZAV_ENTRY int64_t Bi_chmod(uint64_t* const* args, int64_t, uint64_t* result) {
  const char* path = PathArg(args, 0);
  const uint32_t mode = static_cast<uint32_t>(WordArg(args, 1) & 07777);
  SetResultInt(result, path == nullptr ? -1 : (platform_chmod(path, mode) == 0 ? 0 : -1));
  return 0;
}

}  // extern "C"
