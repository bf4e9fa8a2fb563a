// Helpers of the built-in tests: one call's frame (argument addresses and a
// result record that gives its string back) and a string slot over a chunk
// of its own.
#pragma once

#include <cstring>
#include <string>
#include <type_traits>

#include "builtins/builtins.h"
#include "memory/memory.h"

namespace zav_test {

// Argument addresses and a result record of 12 words.
struct Call {
  uint64_t* args[8] = {};
  uint64_t result[12] = {};
  template <class T>
  void Arg(int i, T* at) {
    args[i] = reinterpret_cast<uint64_t*>(const_cast<std::remove_const_t<T>*>(at));
  }
  int64_t Int() const { return static_cast<int64_t>(result[3]); }
  std::string Text() const {
    return zav::StrNoBuffer(result[1]) ? std::string()
                                       : std::string(reinterpret_cast<const char*>(result[1]), result[0]);
  }
  ~Call() {
    if (!zav::StrNoBuffer(result[1])) FreeCh(&result[1]);
  }
};

// A string slot over a chunk of its own (none for the default one).
struct Str {
  zav::StringSlot slot{0, 0};
  Str() = default;
  explicit Str(const std::string& text) {
    char* chunk = AllocCh(&slot.buffer, static_cast<int64_t>(text.size() + 1));
    std::memcpy(chunk, text.data(), text.size());
    chunk[text.size()] = 0;
    slot.length = text.size();
  }
  Str(const Str&) = delete;
  Str& operator=(const Str&) = delete;
  ~Str() {
    if (!zav::StrNoBuffer(slot.buffer)) FreeCh(&slot.buffer);
  }
  std::string Text() const {
    return zav::StrNoBuffer(slot.buffer) ? std::string()
                                         : std::string(reinterpret_cast<const char*>(slot.buffer), slot.length);
  }
};

}  // namespace zav_test
