// The call frame of the global built-ins: what every built-in entry
// receives and where it leaves its result, and the helpers that read its
// arguments and store its results the one way all built-ins share.
//
// An entry is called with the argument array (one 64-bit word per
// argument, each the address of the argument's storage, whatever the
// signature's type word says), the argument count and the caller's result
// record (compiled code passes its thread context; a native caller of a
// void built-in may pass 0). Results go only into the result record and the
// arguments it writes; the entry's own return value carries nothing for
// the script.
#pragma once

#include <cstddef>
#include <cstdint>

#include "exec/values.h"
#include "platform/thread_context.h"

namespace zav {

// Words of the result record.
constexpr uint64_t kBuiltinStringLength = 0;  // with word 1: a string result (a StringSlot)
constexpr uint64_t kBuiltinStringBuffer = 1;
constexpr uint64_t kBuiltinScalar = 3;        // int, int64, m_ptr, float bits, object; 3 to 5 three doubles
constexpr uint64_t kBuiltinVariant = 9;       // 9 to 11: a variant result
constexpr uint64_t kBuiltinCallerFile = 33;   // read only: the calling code's module
constexpr uint64_t kBuiltinCallerLine = 53;   // read only: the calling code's source line

// The result record a native caller hands a built-in. Compiled code hands
// its thread context, and a built-in may read or write any word of the
// context's head (the result words, the caller's module and line, the
// copy of errno), so a native caller hands a whole head, zeroed. Callers
// keep one of these rather than a bare array so that a record too short
// for the words a built-in writes cannot be written.
struct BuiltinResultFrame {
  static constexpr uint64_t kWords = kExecContextBytes / 8;
  uint64_t words[kWords] = {};

  uint64_t* Record() { return words; }
  uint64_t Scalar() const { return words[kBuiltinScalar]; }
};
static_assert(BuiltinResultFrame::kWords > kBuiltinCallerLine);

// Calls a built-in entry from native code with a frame of its own.
template <typename Entry>
int64_t CallBuiltin(Entry entry, uint64_t* const* args, int64_t count, BuiltinResultFrame& frame) {
  return entry(args, count, frame.Record());
}

// An argument word below this is no address: the type word of a variant
// (of an inline variant of a variadic tail, of a variant that holds an
// object), never an object reference or the address of storage.
constexpr uint64_t kBuiltinAddressFloor = 65536;

}  // namespace zav

extern "C" {

// The object an "object ptr" argument names: the word at the address when
// it is a reference (an object variable), the reference a variant of type
// 10 holds (locked or not), else 0 (no object).
uint64_t BuiltinObjectArg(const uint64_t* address);
// The variants of a "...variant" tail from argument `first` on, of `count`
// arguments in all: an entry of 65536 or more is the address of a variant
// (one word); one below is the type word of a variant laid out in the
// array itself (three words). Up to `room` addresses go to out; the number
// of tail arguments.
uint64_t BuiltinTailVariants(uint64_t* const* args, uint64_t first, uint64_t count,
                             const zav::Variant** out, uint64_t room);
// A string result (or a string argument the built-in writes): the length,
// then the chunk made (no buffer) or resized (a buffer) to n + 1 bytes, the
// n bytes and a NUL. The empty text is a chunk holding only the NUL. A
// failed allocation leaves the empty string.
void BuiltinStoreString(zav::StringSlot* slot, const char* text, uint64_t n);
// A variant result: what the result variant holds is released, then the
// value is assigned as a script assignment counts and copies it.
void BuiltinStoreVariant(zav::Variant* result, const zav::Variant* value);
// The caller's source line and module for diagnostics; 0 for a record of
// 0 (a native caller's).
uint64_t BuiltinCallerLine(const uint64_t* result);
uint64_t BuiltinCallerFile(const uint64_t* result);

}  // extern "C"
