// Line readers over the file API, and memory files.
//
// The line readers read a block, find the line ending in it and put the
// handle back right after what the line consumed, so a file is read in
// 4000-byte steps rather than byte by byte. A descriptor that cannot seek
// (a pipe, a terminal) cannot be put back: there the readers take one byte
// at a time, so nothing behind the line is consumed, and the second byte of
// a two-byte line ending is stepped over when the next line is read.
#include <cstring>

#include "memory/memory.h"
#include "text/fileio/line_ends.h"
#include "text/text.h"
#include "platform/base/large_data.h"

namespace {

constexpr uint64_t kChunkBytes = 4000;
constexpr int64_t kSkipTableSize = 4096;

// Per unseekable descriptor: the byte that would complete the last line's
// ending (LF after CR, CR after LF), or 0.
volatile uint8_t g_SkipNext[kSkipTableSize] ZAV_LARGE_ZEROED = {};

bool IsEnding(char c) { return c == '\r' || c == '\n'; }

char PartnerOf(char c) { return c == '\r' ? '\n' : '\r'; }

// Reads one byte of an unseekable descriptor, first stepping over the
// pending second byte of the previous line ending. 1 with the byte, 0 at
// the end, -1 on a read error.
int ReadOneByte(int64_t h, char* out) {
  for (;;) {
    uint64_t got = 0;
    if (ReadFileData(h, out, 1, &got, 0) == 0) return -1;
    if (got == 0) return 0;
    if (h >= 0 && h < kSkipTableSize && g_SkipNext[h] != 0) {
      char skip = static_cast<char>(g_SkipNext[h]);
      g_SkipNext[h] = 0;
      if (*out == skip) continue;
    }
    return 1;
  }
}

void NoteEnding(int64_t h, char ending) {
  if (h >= 0 && h < kSkipTableSize) g_SkipNext[h] = static_cast<uint8_t>(PartnerOf(ending));
}

// Makes room for size bytes in the string variable's chunk.
char* GrowVariable(uint64_t* var, uint64_t size) {
  if (*var == 0 || *var == ~uint64_t{0}) return AllocCh(var, static_cast<int64_t>(size));
  ReallocCh(var, static_cast<int64_t>(size));
  return reinterpret_cast<char*>(*var);
}

// Adds bytes to the line: into the caller buffer of capacity cap (the NUL
// included) or the string variable. False when the caller buffer is full;
// it then holds what fitted, unterminated.
bool AddToLine(uint64_t* dest, int64_t cap, uint64_t total, const char* bytes, uint64_t n) {
  char* text;
  if (cap != 0) {
    uint64_t room = static_cast<uint64_t>(cap);
    text = reinterpret_cast<char*>(*dest);
    if (total + n >= room) {
      if (room > total) zav::g_StrUtil.MemCopy(text + total, bytes, room - total);
      return false;
    }
  } else {
    text = GrowVariable(dest, total + n + 1);
  }
  zav::g_StrUtil.MemCopy(text + total, bytes, n);
  return true;
}

// The byte-at-a-time form for descriptors that cannot seek.
int64_t ReadLineBytes(uint64_t* dest, int64_t* length, const char* delims, int64_t h) {
  int64_t cap = *length;
  uint64_t total = 0;
  char run[kChunkBytes];
  uint64_t held = 0;
  for (;;) {
    char c;
    int r = ReadOneByte(h, &c);
    if (r < 0) return 0;
    bool ends = false;
    if (r == 1) {
      const char* p = &c;
      ends = zav::g_StrUtil.FindSetCharN(&p, delims, 1) == 1 && IsEnding(c);
      if (!ends) run[held++] = c;
    }
    if (ends || r == 0 || held == sizeof run) {
      if (held != 0) {
        if (!AddToLine(dest, cap, total, run, held)) return 2;
        total += held;
        held = 0;
      }
      if (ends) NoteEnding(h, c);
      if (ends || r == 0) break;
    }
  }
  if (total != 0) {
    reinterpret_cast<char*>(*dest)[total] = 0;
    *length = static_cast<int64_t>(total);
  }
  return static_cast<int64_t>(total);
}

void* TakeRecord() {
  auto hook = MemAllocHook;
  if (hook != nullptr) return hook(sizeof(zav::MemFile), 0);
  return AllocS(sizeof(zav::MemFile));
}

int64_t ReleaseRecord(zav::MemFile* file) {
  auto hook = MemFreeHook;
  if (hook != nullptr) {
    hook(file, 0);
    return 0;
  }
  return FreeS(file);
}

}  // namespace

namespace zav::text_detail {

void ForgetLineEnd(int64_t handle) {
  if (handle >= 0 && handle < kSkipTableSize) g_SkipNext[handle] = 0;
}

}  // namespace zav::text_detail

extern "C" {

int64_t FileReadLine(uint64_t* dest, int64_t* length, const char* delims, int64_t* handle) {
  int64_t h = *handle;
  int64_t position = FileTell(h);
  if (position == -1) return ReadLineBytes(dest, length, delims, h);
  int64_t cap = *length;
  // On the stack, as the byte reader's run is: a block of the page
  // allocator would cost two protection changes of the host a line.
  char chunk[kChunkBytes];
  uint64_t total = 0;
  for (;;) {
    uint64_t got = 0;
    if (ReadFileData(h, chunk, kChunkBytes, &got, 0) == 0) return 0;
    if (got == 0) break;
    const char* c = chunk;
    uint64_t line_bytes = got;
    uint64_t ending = 0;
    if (zav::g_StrUtil.FindSetCharN(&c, delims, got) == 1 && IsEnding(*c)) {
      line_bytes = static_cast<uint64_t>(c - chunk);
      ending = 1;
      if (line_bytes + 1 < got && c[1] == PartnerOf(*c)) ending = 2;
    }
    if (!AddToLine(dest, cap, total, chunk, line_bytes)) return 2;
    total += line_bytes;
    position += static_cast<int64_t>(line_bytes);
    FileSeek(h, position + static_cast<int64_t>(ending), 0);
    if (ending != 0) break;
  }
  if (total != 0) {
    reinterpret_cast<char*>(*dest)[total] = 0;
    *length = static_cast<int64_t>(total);
  }
  return static_cast<int64_t>(total);
}

int64_t FileGetLine(uint64_t* var, int64_t* length, const char* delims, int64_t* handle) {
  *var = 0;
  int64_t len = 0;
  (void)FileReadLine(var, &len, delims, handle);
  *length = len;
  return 0;
}

namespace {

// The bounded line reader: up to m - 1 bytes up to and with the first line
// end into buffer, NUL-terminated. The bytes read in *count, whether a line
// end ended them in *ended; -1 on a read error, else 0.
int ReadLineMax(char* buffer, int64_t m, int64_t h, uint64_t* count, bool* ended) {
  uint64_t want = m > 1 ? static_cast<uint64_t>(m - 1) : 0;
  int64_t position = FileTell(h);
  uint64_t got = 0;
  *ended = false;
  *count = 0;
  if (position == -1) {
    // One byte at a time: stop behind the first CR or LF.
    for (; got < want;) {
      char c;
      int r = ReadOneByte(h, &c);
      if (r < 0) return -1;
      if (r == 0) break;
      buffer[got++] = c;
      if (IsEnding(c)) {
        if (c == '\r') NoteEnding(h, c);  // a following LF belongs to this ending
        *ended = true;
        break;
      }
    }
  } else {
    if (ReadFileData(h, buffer, want, &got, 0) == 0) return -1;
    uint64_t i = 0;
    while (i < got && !IsEnding(buffer[i])) ++i;
    if (i < got) {
      uint64_t j = i;
      if (buffer[j] == '\r') ++j;
      if (j < got && buffer[j] == '\n') ++j;
      FileSeek(h, position + static_cast<int64_t>(j), 0);
      got = j;
      *ended = true;
    }
  }
  if (got != 0) buffer[got] = 0;
  *count = got;
  return 0;
}

}  // namespace

char* FileGetLineMax(char* buffer, int64_t* max, int64_t* handle) {
  uint64_t got = 0;
  bool ended = false;
  if (ReadLineMax(buffer, *max, *handle, &got, &ended) != 0) return nullptr;
  if (got == 0) {
    *max = 0;
    return nullptr;
  }
  if (ended) *max = static_cast<int64_t>(got);
  return buffer;
}

int64_t FileReadLineMax(char* buffer, int64_t max, int64_t handle) {
  uint64_t got = 0;
  bool ended = false;
  if (ReadLineMax(buffer, max, handle, &got, &ended) != 0) got = 0;
  buffer[got] = 0;
  return static_cast<int64_t>(got);
}

int64_t FileTakePendingByte(int64_t handle, char* out) {
  if (handle < 0 || handle >= kSkipTableSize || g_SkipNext[handle] == 0) return 0;
  const char skip = static_cast<char>(g_SkipNext[handle]);
  g_SkipNext[handle] = 0;
  uint64_t got = 0;
  if (ReadFileData(handle, out, 1, &got, 0) == 0 || got == 0) return 0;
  return *out == skip ? 0 : 1;
}

// Reads from standard input: the routine names no handle of its own.
int64_t FileReadLineCrLf(uint64_t* dest, uint64_t) {
  int64_t length = 0;
  int64_t standard_input = 0;
  if (FileReadLine(dest, &length, "\r\n", &standard_input) == 0) return 0;
  return length;
}

zav::MemFile* MemFileOpen(const char* path, const char* mode) {
  auto* file = static_cast<zav::MemFile*>(TakeRecord());
  if (file == nullptr) return nullptr;
  const char* p = path;
  if (path != nullptr && zav::g_StrUtil.CmpPrefix(&p, "mem://", 6, 1) == 1) {
    std::memcpy(&file->Data, path + 6, 8);
    std::memcpy(&file->Size, path + 14, 8);
    file->Kind = 1;
    file->Position = 0;
    return file;
  }
  int64_t fd = FileOpen(path, mode);
  if (fd == 0 || fd == -1) {
    ReleaseRecord(file);
    return nullptr;
  }
  *file = zav::MemFile{static_cast<uint64_t>(fd), 0, 0, 0};
  return file;
}

zav::MemFile* MemFileFromBuffer(void* data, uint64_t size) {
  auto* file = static_cast<zav::MemFile*>(TakeRecord());
  if (file == nullptr) return nullptr;
  *file = zav::MemFile{reinterpret_cast<uint64_t>(data), 1, size, 0};
  return file;
}

int64_t MemFileClose(zav::MemFile* file) {
  if (file == nullptr) return 0;
  if (file->Kind == 0) FileClose(static_cast<int64_t>(file->Data));
  return ReleaseRecord(file);
}

int64_t MemFileRead(zav::MemFile* file, void* buffer, uint64_t item_size, uint64_t count) {
  if (file == nullptr) return 0;
  if (file->Kind == 0) {
    return FileReadBlock(buffer, item_size, static_cast<int64_t>(count),
                         static_cast<int64_t>(file->Data));
  }
  uint8_t* out = static_cast<uint8_t*>(buffer);
  const uint8_t* data = reinterpret_cast<const uint8_t*>(file->Data);
  uint64_t items = 0;
  for (; items < count; ++items) {
    if (file->Position > file->Size || item_size > file->Size - file->Position) break;
    std::memcpy(out + items * item_size, data + file->Position, item_size);
    file->Position += item_size;
  }
  return static_cast<int64_t>(items);
}

int64_t MemFileWrite(zav::MemFile* file, const void* buffer, uint64_t item_size, uint64_t count) {
  if (file == nullptr) return 0;
  if (file->Kind == 0) {
    return FileWriteItems(static_cast<int64_t>(file->Data), buffer, item_size,
                          static_cast<int64_t>(count));
  }
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  uint8_t* data = reinterpret_cast<uint8_t*>(file->Data);
  uint64_t items = 0;
  for (; items < count; ++items) {
    if (file->Position > file->Size || item_size > file->Size - file->Position) break;
    std::memcpy(data + file->Position, in + items * item_size, item_size);
    file->Position += item_size;
  }
  return static_cast<int64_t>(items);
}

int64_t MemFileSeek(zav::MemFile* file, int64_t offset, int64_t whence) {
  if (file == nullptr) return 0;
  if (file->Kind == 0) return FileSeek(static_cast<int64_t>(file->Data), offset, whence);
  int64_t target;
  switch (whence) {
    case 0: target = offset; break;
    case 1: target = static_cast<int64_t>(file->Position) + offset; break;
    case 2:
      file->Position = file->Size - static_cast<uint64_t>(offset);
      return 0;
    default: return 1;
  }
  if (target < 0 || static_cast<uint64_t>(target) > file->Size) return 1;
  file->Position = static_cast<uint64_t>(target);
  return 0;
}

int64_t MemFileTell(zav::MemFile* file) {
  if (file == nullptr) return 0;
  if (file->Kind == 0) return FileTell(static_cast<int64_t>(file->Data));
  return static_cast<int64_t>(file->Position);
}

uint64_t MemFileSize(zav::MemFile* file, uint64_t* high) {
  if (file == nullptr) return 0;
  if (file->Kind == 0) {
    uint32_t hi = 0;
    uint64_t low = FileSizeParts(static_cast<int64_t>(file->Data), &hi);
    if (high != nullptr) *high = hi;
    return low;
  }
  if (high != nullptr) *high = file->Size >> 32;
  return file->Size & 0xFFFFFFFFu;
}

}  // extern "C"
