// Whole-file readers and path tests, the file API of handles, the line
// readers and memory files.
//
// Failures are results, never crashes: a reader answers null or 0 and
// leaves the host's error number where its comment says.
#pragma once

#include <cstddef>
#include <cstdint>

#include "text/str_util.h"

extern "C" {

// ===========================================================================
// Whole-file readers and path tests
// ===========================================================================
//
// A name that begins with "." is taken relative to the executable's folder.
// The name "mem://" (any letter case), its NUL, an 8-byte address and an
// 8-byte size names a buffer already in memory, which is returned as it is.

// The whole file and a NUL in a zero-filled buffer (mode 0: an S-heap block
// of size + 2 bytes; otherwise a page block): *size_slot = bytes read + 1.
// Null when the file cannot be opened (*size_slot = the error number) or a
// read fails (*size_slot unchanged).
[[nodiscard]] char* PgReadFileToBuf(const char* name, int64_t* size_slot, int64_t mode);
[[nodiscard]] char* ReadFileToBuf(const char* name, int64_t* size_slot);
[[nodiscard]] char* ReadFileToBufAlt(const char* name, int64_t* size_slot);
[[nodiscard]] char* ReadFileToBufS(const char* name, int64_t* size_slot);
// The *size_slot bytes PgReadFileToBuf would give (a file's NUL among
// them) handed to each in order, a piece at a time, without a buffer the
// size of the file: 1, or 0 where PgReadFileToBuf would give null (each
// may have had the first pieces then).
int64_t ReadFileInChunks(const char* name, void (*each)(void* context, const void* bytes, uint64_t n),
                         void* context);
// The same for a file already open as fd and size bytes long: its bytes up
// to the size or an early end, then a NUL, handed to each; 1, or 0 on a
// read error. The handle stays open and its position is moved.
int64_t ReadOpenFileInChunks(int fd, uint64_t size, void (*each)(void* context, const void* bytes, uint64_t n),
                             void* context);
// 1 when the name exists and is not a directory.
int64_t FileExists(const char* name);
int64_t DirExists(const char* name);
// 0 for an existing directory, else 1.
int64_t IsNotDir(const char* name);
// The size, 0 when the name cannot be examined.
int64_t FileSizeOf(const char* name);
// Reads count bytes at offset into buffer: 1 when opened and read (also a
// short read), else 0.
int64_t ReadFileRange(const char* name, void* buffer, int64_t offset, int64_t count);

}  // extern "C"

namespace zav {

// Keeps one whole-file buffer.
class FileHolder {
 public:
  char* Buffer = nullptr;
  // Reads the file with ReadFileToBuf into Buffer; null on failure.
  char* Load(const char* name);
  void Nop() {}
};

}  // namespace zav

// ===========================================================================
// The file API of handles
// ===========================================================================
//
// A handle is a POSIX descriptor (-1: none). Writers take handle 0 as
// standard output, readers as standard input. Every successful WriteFile
// with the quiet flag 0 to a regular file above descriptor 2 ends with a
// data sync, unless the file was opened with the mode letter n.

extern "C" {

// Mode letters: r read (the file must exist and not be a folder), w write
// (create, truncate unless r, a or +), a append (create), + (see the
// table in file_api.cpp), n no data sync; other letters have no effect.
// A path that begins with "." is taken relative to the executable's
// folder; a failed open for writing creates the missing folders of the path
// and tries once more. -1 on failure.
[[nodiscard]] int64_t FileOpen(const char* path, const char* mode);
// A file made by this call, open for writing without the data sync:
// created with permission bits 0600 only where nothing (a symbolic link
// included) has the name. The handle, or -1.
[[nodiscard]] int64_t FileCreateNew(const char* path);
int64_t FileClose(int64_t handle);
// 1 on success, 0 on failure (reported on standard output unless quiet or
// the engine is quiet); *written holds the bytes written in every case.
int64_t WriteFile(int64_t handle, const void* buffer, uint64_t n, uint64_t* written,
                  int64_t quiet);
[[nodiscard]] int64_t FileWrite(int64_t handle, const void* buffer, uint64_t n);
// True while the last byte written to descriptor 1 was not a line end: a
// report printed now would land inside the script's line.
bool StdoutLineOpen();
int64_t FileWriteQuiet(int64_t handle, const void* buffer, uint64_t n);
// FileWrite without the data sync; a failed write is still reported.
int64_t FileWriteNoSync(int64_t handle, const void* buffer, uint64_t n);
[[nodiscard]] int64_t FileWriteAt(int64_t handle, int64_t offset, const void* buffer, uint64_t n);
[[nodiscard]] int64_t FileWriteItems(int64_t handle, const void* buffer, uint64_t item_size, int64_t count);
int64_t FileWriteByteN(int64_t handle, uint64_t value, int64_t count);
int64_t FileWriteDwordN(int64_t handle, uint64_t value, int64_t count);
int64_t FileWriteQwordN(int64_t handle, uint64_t value, int64_t count);
int64_t FileWriteDwordNAt(int64_t handle, int64_t offset, uint64_t value, int64_t count);
// One read: 1 with *count_read stored, 0 on a read error (nothing stored).
int64_t ReadFileData(int64_t handle, void* buffer, uint64_t n, uint64_t* count_read,
                     int64_t unused);
int64_t FileReadBlock(void* buffer, uint64_t item_size, int64_t count, int64_t handle);
int64_t FileReadItems(void* buffer, uint64_t item_size, int64_t count, int64_t handle,
                      uint64_t* bytes);
int64_t FileReadAt(int64_t handle, int64_t offset, void* buffer, uint64_t n);
int64_t FileReadU32(int64_t handle, uint32_t* value);
// 0 on success, 1 on failure.
int64_t FileSeek(int64_t handle, int64_t offset, int64_t whence);
int64_t FileSeekAlt(int64_t handle, int64_t offset, int64_t whence);
int64_t FileSeekSet(int64_t handle, int64_t offset);
int64_t FileTell(int64_t handle);
int64_t FilePos(int64_t handle);
int64_t FileLength(int64_t handle);
int64_t FileAtEnd(int64_t handle);
int64_t FileTruncate(int64_t handle, int64_t length);
int64_t FileNoOp(uint64_t a, uint64_t b, uint64_t c);

// Per descriptor 0..4095: 1 when writes are not followed by a data sync.
extern volatile uint8_t NoSyncFlags[4096];

// ===========================================================================
// Line reading and memory files
// ===========================================================================

// Reads one line from *handle (0: standard input) up to a CR or LF of
// delims. *length 0: *dest is a string variable's text word, made or grown
// with the chunk heap; otherwise *dest is a caller buffer of *length bytes
// (the NUL included). Returns the line's bytes, 0 (nothing read or a read
// error) or 2 (the line does not fit the caller buffer). The handle is left
// after the line ending.
int64_t FileReadLine(uint64_t* dest, int64_t* length, const char* delims, int64_t* handle);
// The line (without its ending) in *var, its length in *length; 0.
int64_t FileGetLine(uint64_t* var, int64_t* length, const char* delims, int64_t* handle);
// Up to *max - 1 bytes up to and with one CR LF into buffer, NUL-terminated;
// the buffer, or null when nothing was read. *max becomes the line's length
// when a line end ended it (0 for an empty read) and stays otherwise.
char* FileGetLineMax(char* buffer, int64_t* max, int64_t* handle);
// The same read into a buffer of at least max + 1 bytes: the count of the
// bytes read, line end included (0 at the end, on a read error or for a
// max below 2), and a NUL after them.
int64_t FileReadLineMax(char* buffer, int64_t max, int64_t handle);
// What a reader of an unseekable handle takes first: the line readers
// stop right after a line ending's first byte, and its second byte (LF
// after CR, CR after LF) belongs to that ending. When such a byte may be
// pending, one byte is read: the ending's partner is dropped (0), any
// other byte is data the caller must deliver first (1, the byte in *out).
// 0 when nothing is pending.
int64_t FileTakePendingByte(int64_t handle, char* out);
int64_t FileReadLineCrLf(uint64_t* dest, uint64_t unused);

}  // extern "C"

namespace zav {

// A memory file: a block of memory (or a descriptor) that reads, writes,
// seeks and tells like a file.
struct MemFile {
  uint64_t Data;      // the data address (memory kind) or the descriptor
  uint64_t Kind;      // 1 memory, 0 file
  uint64_t Size;      // bytes of data
  uint64_t Position;  // current position, from 0
};
static_assert(sizeof(MemFile) == 32);

}  // namespace zav

extern "C" {

// "mem://" followed by the raw 8-byte address and 8-byte size, or a path
// opened with FileOpen. Null on failure.
[[nodiscard]] zav::MemFile* MemFileOpen(const char* path, const char* mode);
zav::MemFile* MemFileFromBuffer(void* data, uint64_t size);
int64_t MemFileClose(zav::MemFile* file);
int64_t MemFileRead(zav::MemFile* file, void* buffer, uint64_t item_size, uint64_t count);
int64_t MemFileWrite(zav::MemFile* file, const void* buffer, uint64_t item_size, uint64_t count);
int64_t MemFileSeek(zav::MemFile* file, int64_t offset, int64_t whence);
int64_t MemFileTell(zav::MemFile* file);
uint64_t MemFileSize(zav::MemFile* file, uint64_t* high);

}  // extern "C"
