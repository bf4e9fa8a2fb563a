// How the methods of the image classes read their call: the argument block,
// the argument count and the result cell of the built-in class method call.
//
//   argument block:  word 2 the object (its word 2: the native record that
//                    the class's constructor entry returned), words 4, 5, ...
//                    one pointer per argument, in signature order
//   result cell:     word 3 an int, m_ptr or address result; words 0 and 1
//                    a string result (length, text)
#pragma once

#include <cstdint>

#include "exec/exec.h"
#include "exec/values.h"
#include "image/image.h"
#include "text/text.h"

namespace zav::image_detail {

constexpr int64_t kArgObjectWord = 2;     // the object in the argument block
constexpr int64_t kObjectNativeWord = 2;  // the native record in the object
constexpr int64_t kArgFirstWord = 4;      // the first argument pointer
constexpr int64_t kCellValueWord = 3;     // an int or address result

// One row of a class's method table: the signature text and its entry.
struct MethodRow {
  const char* Signature;
  ScriptBuiltin Entry;
};
static_assert(sizeof(MethodRow) == 16);

// The native record of the call's object; null without an object or when
// its constructor had no record to give.
inline void* NativeRecordOf(uint64_t* const* args) {
  if (args == nullptr) return nullptr;
  const uint64_t* object = args[kArgObjectWord];
  if (object == nullptr) return nullptr;
  return reinterpret_cast<void*>(object[kObjectNativeWord]);
}

inline ImgBuf* ImgBufOf(uint64_t* const* args) {
  return static_cast<ImgBuf*>(NativeRecordOf(args));
}

// The pointer of argument i (from 0); null past the call's arguments.
inline uint64_t* ArgPointer(uint64_t* const* args, int64_t count, int64_t i) {
  if (args == nullptr || i < 0 || i >= count) return nullptr;
  return args[kArgFirstWord + i];
}

// Argument i read as a 64-bit integer or address; 0 when it is missing.
inline int64_t IntArg(uint64_t* const* args, int64_t count, int64_t i) {
  const uint64_t* p = ArgPointer(args, count, i);
  return p != nullptr ? static_cast<int64_t>(LoadWordAt(p)) : 0;
}

inline void SetIntResult(uint64_t* cell, int64_t value) {
  if (cell != nullptr) cell[kCellValueWord] = static_cast<uint64_t>(value);
}

// A method that has no result of its own stores 0 in the result cell: a
// script that reads it (print im.Crop(...)) sees the same 0 on every
// engine, not whatever the cell held before the call.
template <ScriptBuiltin Method>
ZAV_ENTRY int64_t NoResult(uint64_t* const* args, int64_t count, uint64_t* cell) {
  SetIntResult(cell, 0);
  return Method(args, count, cell);
}

inline void SetAddressResult(uint64_t* cell, const void* address) {
  if (cell != nullptr) cell[kCellValueWord] = reinterpret_cast<uint64_t>(address);
}

// The empty string result: no length, no text.
inline void SetEmptyStringResult(uint64_t* cell) {
  if (cell == nullptr) return;
  cell[0] = 0;
  cell[1] = 0;
}

// A class descriptor over a method table (rows ending with an empty one),
// with the entry the executive calls with the constructor's word when an
// object goes (none when null).
inline BinaryClassDesc MakeClassDesc(const char* name, uint64_t (*constructor)(),
                                     const MethodRow* rows, uint64_t (*destructor)(uint64_t) = nullptr) {
  BinaryClassDesc d{};
  d.Name = name;
  d.Constructor = reinterpret_cast<uint64_t>(constructor);
  d.Destructor = reinterpret_cast<uint64_t>(destructor);
  d.Methods = reinterpret_cast<const uint64_t*>(rows);
  return d;
}

}  // namespace zav::image_detail
