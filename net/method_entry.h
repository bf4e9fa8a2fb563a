// The entry form through which the host calls the methods of the
// library's classes.
//
// The host enters a class method with three words, the call block, the
// argument count and the calling thread context, on a stack that may lie
// 8 bytes off 16-byte alignment, and takes the result from the context's
// result words. The library's methods take the call block, a word they do
// not read and the context, and answer only through the context. A method
// table row therefore names HostMethodEntry<method>, which realigns the
// stack and hands the three words on unchanged.
#pragma once

#include <cstdint>

#include "exec/values.h"

namespace zav::net {

// A method of the library's classes: call block, unused word, context.
using LibraryMethod = void (*)(uint64_t* call, uint64_t unused, void* thread_context);
// The form the host calls: call block, argument count, context.
using HostMethod = int64_t (*)(uint64_t* call, int64_t count, void* thread_context);

template <LibraryMethod Method>
ZAV_ENTRY int64_t HostMethodEntry(uint64_t* call, int64_t count, void* thread_context) {
  Method(call, static_cast<uint64_t>(count), thread_context);
  return 0;
}

// One row of a class's method table: the signature words and the entry.
struct HostMethodRow {
  const char* signature;
  HostMethod entry;
};
static_assert(sizeof(HostMethodRow) == 16);

#define VN_METHOD_ROW(signature, method) \
  { signature, &::zav::net::HostMethodEntry<method> }

}  // namespace zav::net
