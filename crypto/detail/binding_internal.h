// Private: what the run-time bindings (OpenSSL, zlib) share: their host
// calls, the fatal line, and the pieces from which they expand their plain
// wrappers from one list each.
//
// A list names every bound function as X(kind, name, count): the kind of
// its C result, its exact C name and the number of its C arguments. A
// plain wrapper of kind K, name F and count N expands to
//
//   ResultK <prefix>F(BindingWord a1, ..., BindingWord aN) {
//     return ShapeK(call through the cell of F, looked up as "F" on first use);
//   }
//
// where up to six arguments go through dl_native_call6 (the count, then six
// words, 0 in the unused ones) and seven or eight through dl_native_call8
// (0 as the eighth word of a seven-argument function).
//
// Kinds: Int (a C int: the low 32 bits, sign-extended), Ptr (a pointer,
// unchanged), Long (a C long, unchanged), ULong (an unsigned long or 64-bit
// mask, unchanged), Void (no result). Wrappers of the kinds Record (a
// record result by value) and Double (a double argument) are written by
// hand; the list still gives them their cells.
#pragma once

#include <atomic>
#include <cstdint>

#include "crypto/crypto.h"
#include "platform/platform.h"

namespace zav::crypto_detail {

// The C int in the low 32 bits of a result word, as a signed number.
inline int64_t IntOfWord(uint64_t value) {
  return static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(value)));
}

// A function's cell: null until the wrapper's first call, then the address
// for good. Racing first calls store the same address.
using BindingCell = std::atomic<const void*>;

// The loader calls of a binding, so tests can stand in a library of their
// own or a missing one.
struct BindingHostOps {
  void* (*open)(const char* path, int64_t flags);
  void* (*symbol)(void* handle, const char* name);
  const char* (*error)();  // the loader's last error text, or null
};
BindingHostOps BindingDefaultHost();

// The cell's address, looked up through Resolve (which never returns null)
// on first use.
template <const void* (*Resolve)(const char*)>
inline const void* CellAddress(BindingCell& cell, const char* name) {
  const void* fn = cell.load(std::memory_order_acquire);
  if (fn == nullptr) {
    fn = Resolve(name);
    cell.store(fn, std::memory_order_release);
  }
  return fn;
}

// The fatal line of a binding on descriptor 2: the prefix, the message, the
// detail when not null, a newline; straight to the descriptor, outside the
// engine's streams, results not looked at (the process ends next).
void WriteBindingFatalLine(const char* prefix, const char* message, const char* detail);

// The symbol through the binding's host call; a null address ends the
// process through fatal with "missing symbol " and the name.
const void* ResolveOrFail(void* (*symbol)(void*, const char*), void* handle, const char* name,
                          void (*fatal)(const char*, const char*));

}  // namespace zav::crypto_detail

#define ZAV_BIND_RESULT_Int int64_t
#define ZAV_BIND_RESULT_Ptr void*
#define ZAV_BIND_RESULT_Long int64_t
#define ZAV_BIND_RESULT_ULong uint64_t
#define ZAV_BIND_RESULT_Void void

#define ZAV_BIND_SHAPE_Int(w) ::zav::crypto_detail::IntOfWord(w)
#define ZAV_BIND_SHAPE_Ptr(w) reinterpret_cast<void*>(w)
#define ZAV_BIND_SHAPE_Long(w) static_cast<int64_t>(w)
#define ZAV_BIND_SHAPE_ULong(w) static_cast<uint64_t>(w)
#define ZAV_BIND_SHAPE_Void(w) static_cast<void>(w)

#define ZAV_BIND_PARAMS_0
#define ZAV_BIND_PARAMS_1 BindingWord a1
#define ZAV_BIND_PARAMS_2 ZAV_BIND_PARAMS_1, BindingWord a2
#define ZAV_BIND_PARAMS_3 ZAV_BIND_PARAMS_2, BindingWord a3
#define ZAV_BIND_PARAMS_4 ZAV_BIND_PARAMS_3, BindingWord a4
#define ZAV_BIND_PARAMS_5 ZAV_BIND_PARAMS_4, BindingWord a5
#define ZAV_BIND_PARAMS_6 ZAV_BIND_PARAMS_5, BindingWord a6
#define ZAV_BIND_PARAMS_7 ZAV_BIND_PARAMS_6, BindingWord a7
#define ZAV_BIND_PARAMS_8 ZAV_BIND_PARAMS_7, BindingWord a8

#define ZAV_BIND_CALL_0(fn) dl_native_call6(fn, 0, 0, 0, 0, 0, 0, 0)
#define ZAV_BIND_CALL_1(fn) dl_native_call6(fn, 1, a1.word, 0, 0, 0, 0, 0)
#define ZAV_BIND_CALL_2(fn) dl_native_call6(fn, 2, a1.word, a2.word, 0, 0, 0, 0)
#define ZAV_BIND_CALL_3(fn) dl_native_call6(fn, 3, a1.word, a2.word, a3.word, 0, 0, 0)
#define ZAV_BIND_CALL_4(fn) dl_native_call6(fn, 4, a1.word, a2.word, a3.word, a4.word, 0, 0)
#define ZAV_BIND_CALL_5(fn) dl_native_call6(fn, 5, a1.word, a2.word, a3.word, a4.word, a5.word, 0)
#define ZAV_BIND_CALL_6(fn) \
  dl_native_call6(fn, 6, a1.word, a2.word, a3.word, a4.word, a5.word, a6.word)
#define ZAV_BIND_CALL_7(fn) \
  dl_native_call8(fn, a1.word, a2.word, a3.word, a4.word, a5.word, a6.word, a7.word, 0)
#define ZAV_BIND_CALL_8(fn) \
  dl_native_call8(fn, a1.word, a2.word, a3.word, a4.word, a5.word, a6.word, a7.word, a8.word)

// The cell member of a list's cell record.
#define ZAV_BIND_CELL(kind, name, count) ::zav::crypto_detail::BindingCell name;

// One plain wrapper; resolve(cell, "name") gives the cell's address,
// looking it up on first use. Record and Double wrappers expand to nothing.
#define ZAV_BIND_DEFINE(prefix, resolve, cells, kind, name, count) \
  ZAV_BIND_DEFINE_##kind(prefix, resolve, cells, kind, name, count)
#define ZAV_BIND_DEFINE_PLAIN(prefix, resolve, cells, kind, name, count)             \
  extern "C" ZAV_BIND_RESULT_##kind prefix##name(ZAV_BIND_PARAMS_##count) {          \
    return ZAV_BIND_SHAPE_##kind(ZAV_BIND_CALL_##count(resolve(cells.name, #name))); \
  }
#define ZAV_BIND_DEFINE_Int ZAV_BIND_DEFINE_PLAIN
#define ZAV_BIND_DEFINE_Ptr ZAV_BIND_DEFINE_PLAIN
#define ZAV_BIND_DEFINE_Long ZAV_BIND_DEFINE_PLAIN
#define ZAV_BIND_DEFINE_ULong ZAV_BIND_DEFINE_PLAIN
#define ZAV_BIND_DEFINE_Void ZAV_BIND_DEFINE_PLAIN
#define ZAV_BIND_DEFINE_Record(prefix, resolve, cells, kind, name, count)
#define ZAV_BIND_DEFINE_Double(prefix, resolve, cells, kind, name, count)
