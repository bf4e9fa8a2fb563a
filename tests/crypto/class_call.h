// The script classes of the crypto folder through their descriptors, as the
// executive calls them: the constructor entry, a method with the call's
// argument block (word 2 the script object, whose word 2 is the native
// state; word 4 + i the address of argument i) and the result record, and
// the destructor entry (the result record is the calling thread's
// context, as in compiled code). String variables are (length, chunk address)
// pairs; the ones a method writes own string-heap chunks, which Var frees.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "crypto/crypto.h"
#include "exec/exec.h"
#include "memory/memory.h"
#include "platform/platform.h"

namespace crypto_test {

using Method = int64_t (*)(uint64_t* const* args, int64_t count, uint64_t* result);

class ClassObject {
 public:
  explicit ClassObject(const zav::BinaryClassDesc* d) : desc(d) {
    body[2] = reinterpret_cast<uint64_t (*)()>(d->Constructor)();
  }
  ~ClassObject() {
    if (desc->Destructor != 0) reinterpret_cast<uint64_t (*)(uint64_t)>(desc->Destructor)(body[2]);
  }
  ClassObject(const ClassObject&) = delete;
  ClassObject& operator=(const ClassObject&) = delete;

  Method Find(const char* name) const {
    for (const uint64_t* m = desc->Methods; m[0] != 0; m += 2) {
      const char* line = reinterpret_cast<const char*>(m[0]);
      const char* word = std::strchr(line, ' ');
      if (word == nullptr) continue;
      ++word;
      const size_t n = std::strlen(name);
      if (std::strncmp(word, name, n) == 0 && (word[n] == ' ' || word[n] == 0))
        return reinterpret_cast<Method>(m[1]);
    }
    return nullptr;
  }
  // The int result of the named method called with these argument
  // addresses.
  int64_t Call(const char* name, std::initializer_list<const void*> arguments) {
    uint64_t* args[16] = {};
    args[2] = body;
    int i = 0;
    for (const void* a : arguments) args[4 + i++] = static_cast<uint64_t*>(const_cast<void*>(a));
    Method m = Find(name);
    EXPECT_NE(m, nullptr) << name;
    result[3] = 0xDEAD;
    if (m != nullptr) (void)m(args, i, result);
    return static_cast<int64_t>(result[3]);
  }
  void* State() const { return reinterpret_cast<void*>(body[2]); }

  const zav::BinaryClassDesc* desc;
  uint64_t body[8] = {};
  // The result record is the thread's context, as compiled code passes it:
  // every library call a method makes also leaves its result there.
  uint64_t* result = reinterpret_cast<uint64_t*>(zav::platform_current_tc());
};

// A script string variable: an input points at bytes of the test, an
// output receives a chunk of the string heap.
struct Var {
  uint64_t slot[2] = {0, 0};
  std::string held;  // the bytes an input points at
  Var() = default;
  explicit Var(const std::string& bytes) : held(bytes) {
    slot[0] = held.size();
    slot[1] = reinterpret_cast<uint64_t>(held.data());
  }
  Var(const Var&) = delete;
  Var& operator=(const Var&) = delete;
  ~Var() { Release(); }
  // Drops a chunk a method wrote (an input's bytes are the test's own).
  void Release() {
    if (Owned()) FreeCh(&slot[1]);
    slot[0] = 0;
    slot[1] = 0;
  }
  bool Owned() const {
    return slot[1] != 0 && slot[1] != ~uint64_t{0} && slot[1] != reinterpret_cast<uint64_t>(held.data());
  }
  std::string Bytes() const {
    if (slot[1] == 0 || slot[1] == ~uint64_t{0}) return std::string();
    return std::string(reinterpret_cast<const char*>(slot[1]), slot[0]);
  }
};

}  // namespace crypto_test
