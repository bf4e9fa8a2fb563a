// Helpers of the built-in tests: one call's frame (argument addresses and a
// result record that gives its string back), a string slot over a chunk
// of its own, and a script object of a built-in class whose methods are
// called by signature.
#pragma once

#include <cstring>
#include <initializer_list>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "builtins/builtins.h"
#include "memory/memory.h"
#include "tests/exec/exec_test_util.h"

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

// Makes one quiet executive current on the calling thread, for the
// variant assignments (whose typed operations the executive fills in).
inline void UseQuietExec() {
  static zav::TScriptExec* exec = exec_test::NewQuietExec();
  SetCurExec(exec);
}

// A script object of a built-in class and the calls of its methods by
// signature: word 2 of the call block is the object, whose word 2 holds the
// private record; word 4 + i is argument i.
class ScriptObject {
 public:
  using Method = int64_t (*)(uint64_t* args, uint64_t count, uint64_t* result);

  explicit ScriptObject(const zav::BinaryClassDesc* d) : desc(d) {
    body[2] = reinterpret_cast<uint64_t (*)()>(d->Constructor)();
  }
  Method Find(const char* line) const {
    for (const uint64_t* m = desc->Methods; m[0] != 0; m += 2) {
      if (std::strcmp(reinterpret_cast<const char*>(m[0]), line) == 0) return reinterpret_cast<Method>(m[1]);
    }
    return nullptr;
  }
  // The integer result of the method called with these argument words (an
  // int parameter without "ptr" is its value, any other the address).
  int64_t CallWords(const char* line, std::initializer_list<uint64_t> words) {
    uint64_t args[24] = {};
    args[2] = reinterpret_cast<uint64_t>(body);
    uint64_t n = 0;
    for (uint64_t w : words) args[4 + n++] = w;
    Method m = Find(line);
    EXPECT_NE(m, nullptr) << line;
    if (m == nullptr) return -999;
    (void)m(args, n, result);
    return static_cast<int64_t>(result[3]);
  }
  // The integer result of the method called with these argument addresses.
  int64_t Call(const char* line, std::initializer_list<void*> arguments) {
    uint64_t args[24] = {};
    args[2] = reinterpret_cast<uint64_t>(body);
    uint64_t n = 0;
    for (void* a : arguments) args[4 + n++] = reinterpret_cast<uint64_t>(a);
    Method m = Find(line);
    EXPECT_NE(m, nullptr) << line;
    if (m == nullptr) return -999;
    (void)m(args, n, result);
    return static_cast<int64_t>(result[3]);
  }
  template <class T>
  T* Record() const {
    return reinterpret_cast<T*>(body[2]);
  }
  const zav::BinaryClassDesc* desc;
  uint64_t body[8] = {};
  uint64_t result[128] = {};
};

}  // namespace zav_test
