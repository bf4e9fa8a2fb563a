// Private to ui/: reading the calls of built-in class methods.
//
// A method is entered with the call's argument block, an unused word and
// the result slot. Word 2 of the block is the script object, whose word 2
// holds the native record its constructor made; word 4 + i is the address
// of the storage of declared argument i (every argument by address). A
// script string's storage is {byte length, address of the bytes}. The
// script's integer result goes to word 3 of the result slot.
#pragma once

#include <cstdint>
#include <cstring>

#include "exec/values.h"
#include "ui/ui.h"

namespace zav {

// The vgm_state of the object the method is called on, or null.
inline vgm_state* vgm_record_of(uint64_t* args) {
  const auto* object = reinterpret_cast<const uint64_t*>(args[2]);
  return object != nullptr ? reinterpret_cast<vgm_state*>(object[2]) : nullptr;
}

// The 64-bit word stored for argument i (0 when the call passed no storage).
inline uint64_t vgm_arg_value(uint64_t* args, int i) {
  const auto* storage = reinterpret_cast<const uint64_t*>(args[4 + i]);
  return storage != nullptr ? LoadWordAt(storage) : 0;
}

namespace ui_detail {

struct ScriptString {
  const char* bytes;
  uint64_t length;
};

inline uint64_t ArgWord(uint64_t* args, int i) { return vgm_arg_value(args, i); }

// An int argument: the low 32 bits of its word, sign-extended.
inline int64_t ArgInt32(uint64_t* args, int i) {
  return static_cast<int32_t>(static_cast<uint32_t>(vgm_arg_value(args, i)));
}

inline double ArgDouble(uint64_t* args, int i) {
  const uint64_t bits = vgm_arg_value(args, i);
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

inline ScriptString ArgString(uint64_t* args, int i) {
  const auto* storage = reinterpret_cast<const uint64_t*>(args[4 + i]);
  if (storage == nullptr) return {nullptr, 0};
  return {reinterpret_cast<const char*>(storage[1]), storage[0]};
}

// An out argument: a 64-bit store at the argument's address (a constant's
// word there may sit at any byte).
inline void SetArgWord(uint64_t* args, int i, uint64_t value) {
  auto* storage = reinterpret_cast<uint64_t*>(args[4 + i]);
  if (storage != nullptr) StoreWordAt(storage, value);
}

inline void SetResult(uint64_t* result, int64_t value) { result[3] = static_cast<uint64_t>(value); }

// A method that has no result of its own answers 0 once it has run: a
// script that reads it (print f.Hide()) sees 0 on every engine, not
// whatever the result slot held before the call.
template <int64_t (*Method)(uint64_t* args, uint64_t unused, uint64_t* result)>
ZAV_ENTRY int64_t AnswerZero(uint64_t* args, uint64_t unused, uint64_t* result) {
  const int64_t r = Method(args, unused, result);
  SetResult(result, 0);
  return r;
}

}  // namespace ui_detail
}  // namespace zav
