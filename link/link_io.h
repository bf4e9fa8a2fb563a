// The file, string and memory primitives of the object writer, the module
// linker and the image writers: nothing here uses the engine heap, a
// buffered stream or a C-runtime string routine.
//
// Two layers. The raw layer wraps one system call each (open, read, write,
// lseek, the platform close), writes diagnostic text straight to
// descriptor 2 and tests two strings for inequality. The link layer shapes
// file calls like the C stream calls (item size and count, unbuffered),
// hands out page-granular blocks of anonymous mappings and offers the byte
// and string routines.
//
// Contract: a link handle is the descriptor + 1, so 0 means no file (the
// failure of the open calls) and every call subtracts 1 before the system
// sees it. A LinkAlloc block is one private anonymous read-write mapping,
// a multiple of 4096 bytes long, zero-filled; its first 8 bytes hold that
// length, the next 8 are zero and the caller's pointer is 16 bytes past the
// mapping start, so LinkFree needs nothing but the pointer. Byte
// comparisons take bytes as unsigned and answer exactly -1, 0 or 1. The one
// state kept between calls is the table of outputs written under a
// temporary name, and nothing prints but the three raw writers.
#pragma once

#include <cstdint>

namespace zav::link {

// ---- The raw layer ---------------------------------------------------------

// Read-only for a write flag of 0; otherwise write-only, permission bits
// 0644 for a new file (a file written over keeps its own). An output whose
// name holds nothing yet or a plain file is written under a temporary name
// beside it ("NAME.PID.N.tmp") and renamed over the name when its handle
// closes, so that a writer that dies half way leaves
// the name with what it had (the temporaries that writers of the same name
// left when they died, their process gone, are removed at the open); a
// device, a pipe or a symbolic link (and a
// folder that takes no new file) is written in place, created and
// truncated. The handle, or 0.
int64_t RawFileOpen(const char* path, int64_t write);
// Closes the handle's descriptor, and gives a pending output its name
// once its data is synced: 0, or -1 when the sync, the close or the rename
// failed (the output's name then keeps what it had).
int64_t RawFileClose(int64_t handle);
// The data sync of a pending output before its rename (fdatasync; tests
// put one of their own here).
extern int (*LinkOutputSync)(int fd);
// Closes the handle of an output that is not whole: a pending one goes
// with its temporary name (1), and the output's name keeps what it had; a
// handle written in place is only closed (0).
int64_t RawFileDiscard(int64_t handle);

// One read or write: the bytes moved, or -1.
int64_t RawFileRead(int64_t handle, void* buffer, uint64_t count);
int64_t RawFileWrite(int64_t handle, const void* buffer, uint64_t count);
// whence: 0 from the start, 1 from the current position, 2 from the end.
// The new offset, or -1.
int64_t RawFileSeek(int64_t handle, int64_t offset, int64_t whence);
int64_t RawFileTell(int64_t handle);
// 0 when the two strings hold the same bytes, else 1.
int64_t RawStrDiffers(const char* a, const char* b);
// One write each to descriptor 2: the text (no line feed added); "0x" and
// 16 lowercase hex digits; a line feed. The write's result.
int64_t RawPutStr(const char* text);
int64_t RawPutHex64(uint64_t value);
int64_t RawPutNewline();
// RawPutStr, RawPutHex64 and RawPutNewline in turn; the last one's result.
int64_t RawReport(const char* text, uint64_t value);

// ---- The link layer: files -------------------------------------------------

int64_t LinkFOpen(const char* path, int64_t write);
// For writing an image that is to run: as LinkFOpen, but the file has the
// executable mode (0755) from the start, so that a writer killed after the
// image took its name (before its id is stamped or its mode set) leaves a
// program that runs. The handle, or 0.
int64_t LinkFOpenExecutable(const char* path);
// Write-only in place: the existing file, neither created nor truncated.
// The handle, or 0.
int64_t LinkFOpenInPlace(const char* path);
int64_t LinkFClose(int64_t handle);
int64_t LinkFDiscard(int64_t handle);
// One read of size × count bytes: the whole items read; 0 for an item size
// of 0 or a failed read.
uint64_t LinkFRead(void* buffer, uint64_t size, uint64_t count, int64_t handle);
// One write of size × count bytes: the whole items written (count when
// there is nothing to write; 0 for a failed write). A result other than
// count is a failed or short write.
uint64_t LinkFWrite(const void* buffer, uint64_t size, uint64_t count, int64_t handle);
// The NUL-terminated text in one write: 1 when every byte was written
// (also for an empty text), else 0.
int64_t LinkFPuts(int64_t handle, const char* text);
// Always 0 (a failed seek is not reported).
int64_t LinkFSeek(int64_t handle, int64_t offset, int64_t whence);
int64_t LinkFTell(int64_t handle);
// The bytes the file holds from offset on, at most limit: what a table
// whose size a header names can take from it, told before any block is
// asked for it. The file's position stays; limit where the file's size
// cannot be told (a pipe).
uint64_t LinkFBytesHeld(int64_t handle, uint64_t offset, uint64_t limit);
// What LinkReadWholeFile found: the file read, or why not.
enum class LinkWholeRead { kRead, kNotOpened, kTooShort, kNoBuffer, kShortRead };
// The whole file at path in one read into a new LinkAlloc block of its
// length + extra zero bytes (the caller frees it): kRead with *out set;
// else *out is null, nothing is kept and the handle is closed. *size is
// the length wherever it was told. A file shorter than least bytes is
// kTooShort before any block is asked for; one whose length cannot be told
// (a pipe) is kShortRead.
LinkWholeRead LinkReadWholeFile(const char* path, uint64_t least, uint64_t extra, uint8_t** out,
                                uint64_t* size);
// Sets the file's permission bits to exactly 0755: 0, or -1.
int64_t LinkMakeExecutable(const char* path);
// Removes what a failed write left at path where path names a regular
// file; a device, a pipe or anything else the path names is left as it is
// (a write that failed on /dev/full must not take the device away): 1 when
// a file went, 0 otherwise.
int64_t LinkRemoveFailedOutput(const char* path);

// ---- The link layer: memory ------------------------------------------------

// A zero-filled block of at least size bytes; 0 when the mapping fails or
// the size cannot be mapped.
void* LinkAlloc(uint64_t size);
// LinkAlloc of count × size; 0 when the product overflows.
void* LinkCalloc(uint64_t count, uint64_t size);
// A new block with the old one's usable bytes (up to the new size) copied
// and the old one freed; 0 when the new block cannot be had, the old block
// then untouched and still valid. An old pointer of 0 is a plain LinkAlloc.
void* LinkRealloc(void* old, uint64_t size);
void LinkFree(void* block);
void LinkMemSet(void* destination, int64_t value, uint64_t count);
// Forward copy (8-byte words, then single bytes); overlap is not supported.
void LinkMemCpy(void* destination, const void* source, uint64_t count);
int64_t LinkMemCmp(const void* a, const void* b, uint64_t count);
uint64_t LinkStrLen(const char* s);
int64_t LinkStrCmp(const char* a, const char* b);
int64_t LinkStrNCmp(const char* a, const char* b, uint64_t maximum);
// The first occurrence of the needle in the haystack, or null; an empty
// needle matches at the haystack's start.
const char* LinkStrStr(const char* haystack, const char* needle);
// Does nothing; a fixed point some link steps pass.
void LinkPassThrough();
// A private anonymous read-write mapping: its address, or all ones.
uint64_t LinkMapAnon(uint64_t length);
int64_t LinkUnmap(uint64_t address, uint64_t length);

}  // namespace zav::link
