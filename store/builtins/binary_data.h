// The binary data of store objects as scripts and plug-ins reach it through
// the handle an OPEN_BIN statement delivers (the address of a
// BinaryHandle): its size, link, reads, writes and cuts.
#pragma once

#include <cstdint>

namespace zav {

// The script forms. handle is the int a script holds (0: none). The
// status words, when given, receive what the call's result record keeps
// besides the result.
// The size of the data into *size (0 for an unusable handle).
void CorvGetBinSizeOf(int64_t handle, int64_t* size);
// The link (the store position) of the data; 0 unusable or empty.
int64_t CorvGetBinLink(int64_t handle, uint64_t* status);
// Moves *length bytes between the buffer and the data at offset; *length
// receives the count the store reports (for a read past the end, the
// data's size). The count, or 0 when refused.
int64_t CorvWriteBuf(int64_t handle, int64_t buffer, int64_t* length, int64_t offset, uint64_t* status);
int64_t CorvReadBuf(int64_t handle, int64_t buffer, int64_t* length, int64_t offset, uint64_t* status);
// Cuts the data to size: the store status; 0 when the handle is refused.
int64_t CorvTruncateBin(int64_t handle, int64_t size);

// The plug-in entries: 1 and the size; the length moved; 0 when refused.
uint64_t CorvGetBinSize(void* handle, uint64_t* size);
uint64_t CorvWriteBinData(void* handle, const void* buffer, uint64_t length, uint64_t offset);
uint64_t CorvReadBinData(void* handle, void* buffer, uint64_t length, uint64_t offset);

}  // namespace zav
