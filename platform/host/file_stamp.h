// The status of an open file that a cache check needs, in one host call.
#pragma once

#include <cstdint>

extern "C" {

// The mode word of the open handle (file-type bits 0xF000 included), its
// last write in whole seconds since 1970 and its size in bytes: 0, or -1
// with errno (all three values then 0).
int FileModeAndWritten(int64_t handle, uint32_t* mode, uint64_t* writtenSeconds, uint64_t* size);

}  // extern "C"
