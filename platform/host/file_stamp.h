// The status of an open file that a cache check needs, in one host call.
#pragma once

#include <cstdint>

extern "C" {

// The mode word of the open handle (file-type bits 0xF000 included) and
// its last write in whole seconds since 1970: 0, or -1 with errno (both
// values then 0).
int FileModeAndWritten(int64_t handle, uint32_t* mode, uint64_t* writtenSeconds);

}  // extern "C"
