// Private: the zlib binding's function list, cells and library handle.
#pragma once

#include <atomic>

#include "crypto/detail/binding_internal.h"

// Every bound zlib function, X(kind, name, count).
#define ZAV_ZLIB_FUNCTIONS(X) \
  X(Ptr, zlibVersion, 0)      \
  X(Int, inflateInit2_, 4)    \
  X(Int, inflate, 2)          \
  X(Int, inflateEnd, 1)       \
  X(Int, deflateInit2_, 8)    \
  X(Int, deflate, 2)          \
  X(Int, deflateEnd, 1)       \
  X(ULong, crc32, 3)

namespace zav::crypto_detail {

// zlib's z_stream on a 64-bit host, as the Init2_ functions are told.
constexpr uint64_t kZlibStreamSize = 112;

struct ZlibFunctionCells {
  ZAV_ZLIB_FUNCTIONS(ZAV_BIND_CELL)
};
extern ZlibFunctionCells g_ZlibCells;
extern std::atomic<void*> g_ZlibLibraryHandle;
// The loader calls of the zlib binding.
extern BindingHostOps g_ZlibHost;

// Tests only: clears every cell and the handle and restores the host calls.
void ZlibBindingResetForTest();

}  // namespace zav::crypto_detail
